// PAN end to end: the daemon against the controller simulator, whose BNEP peers (on L2CAP
// peers) play the remote PANU, GN or NAP; checked on the control socket, on the PAN data
// sockets and on the BNEP bytes the peers receive. Uses the fixed port: run in a private
// network namespace.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "bnep_peer.h"
#include "control_client.h"
#include "daemon_fixture.h"
#include "l2cap_peer.h"
#include "pan_socket.h"
#include "sdp_peer.h"
#include "shell.h"

using namespace std::chrono_literals;
using namespace zivo::test;
namespace s = zivo::sdp;
using bnep::Addr;

namespace {

constexpr uint16_t kEnable = 2100, kDisable = 2101, kSetRole = 2102, kOpen = 2103,
                   kClose = 2104, kPfilt = 2105, kMfilt = 2106, kOpenEvt = 2107,
                   kCloseEvt = 2108, kPfiltEvt = 2109, kSetConfig = 101;
constexpr uint8_t kPanu = 1, kGn = 2, kNap = 4;
const Addr kUs = {0xC0, 0xFF, 0xEE, 0x00, 0x00, 0x01}; /* the simulator's controller */
const Addr kOther = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const Addr kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

Addr PeerAddr(uint8_t n) {
  return {0x00, 0x1B, 0xDC, 0x0F, 0x00, n};
}

CtlBytes Le16(uint16_t v) {
  return {uint8_t(v), uint8_t(v >> 8)};
}

/* Request 2102: the role with names, app ids 1 (PANU), 2 (GN), 3 (NAP) and no security. */
CtlBytes SetRoleReq(uint8_t role) {
  CtlBytes b(112, 0);
  b[0] = role;
  for (int i = 0; i < 3; i++)
    b[1 + 37 * i + 35] = uint8_t(i + 1);
  return b;
}

CtlBytes OpenReq(const Addr &a, uint8_t local, uint8_t peer) {
  CtlBytes b(a.begin(), a.end());
  b.push_back(local);
  b.push_back(peer);
  return b;
}

Bytes Payload(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++)
    b[i] = uint8_t(seed + i);
  return b;
}

class PanE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    Daemon::Options o;
    o.args = {"-b", "pan.cap"};
    o.connectable = true;
    ASSERT_TRUE(daemon_.Start(o)) << daemon_.trace();
    ASSERT_TRUE(c_.Connect(daemon_.socket_path()));
  }

  int Status(ControlClient &c, uint16_t id, const CtlBytes &req = {}) {
    auto r = c.Request(id, req, 10s);
    return r ? r->status() : -1;
  }

  /* PAN enabled with these roles; the reply to 2102 names them. */
  void Enable(uint8_t role) {
    ASSERT_EQ(0, Status(c_, kEnable));
    auto r = c_.Request(kSetRole, SetRoleReq(role), 10s);
    ASSERT_TRUE(r);
    ASSERT_EQ((CtlBytes{0, 0, role, 0}), r->payload);
  }

  /* A peer that pages the daemon (or is paged by it) with its BNEP side. */
  struct Remote {
    std::unique_ptr<L2capPeer> l2;
    std::unique_ptr<bnep::Peer> bnep;
    Addr addr;
  };
  Remote MakePeer(uint8_t n) {
    Remote r;
    r.addr = PeerAddr(n);
    r.l2 = std::make_unique<L2capPeer>(*daemon_.sim(), r.addr, uint16_t(0x0040 + n));
    r.bnep = std::make_unique<bnep::Peer>(*r.l2);
    return r;
  }
  /* The peer pages the daemon and connects as `src` to the daemon's `dst`; the 2107 event. */
  std::optional<ControlMsg> ConnectIn(Remote &r, uint16_t dst, uint16_t src) {
    EXPECT_TRUE(r.l2->ConnectIncoming(10s));
    auto code = r.bnep->Connect(dst, src);
    EXPECT_EQ(std::optional<uint16_t>(0), code);
    return c_.WaitEvent(kOpenEvt, 10s);
  }
  static uint16_t Handle(const ControlMsg &m) { return uint16_t(m.payload[10] | m.payload[11] << 8); }
  std::string SocketPath(const ControlMsg &open) {
    return daemon_.dir() + "/bt-pan-socket" + std::to_string(open.payload[12] - 48);
  }

  Daemon daemon_;
  ControlClient c_;
};

/* NAP only: the record a PANU's search finds, the MTU the daemon insists on, the setup, the
 * open event, header compression by addresses both ways, the socket records, and a capture
 * that tshark and btmon decode without complaint. */
TEST_F(PanE2e, NapServesItsRecordAcceptsAPanuAndCarriesFrames) {
  Enable(kNap);
  Remote r = MakePeer(1);
  ASSERT_TRUE(r.l2->ConnectIncoming(10s));

  auto sdp_cid = r.l2->Open(0x0001);
  ASSERT_TRUE(sdp_cid);
  ASSERT_TRUE(r.l2->SendSdu(*sdp_cid, s::ServiceSearchAttrReq(1, s::Seq({s::Uuid16(0x1116)}),
                                                               0xFFFF, s::Seq({s::AttrRange(0, 0xFFFF)}),
                                                               s::NoCont())));
  auto rsp = r.l2->WaitSdu(*sdp_cid);
  ASSERT_TRUE(rsp);
  s::AttrRspPiece piece = s::ParseAttrRsp(s::ParsePdu(*rsp));
  ASSERT_TRUE(piece.ok);
  s::Element lists;
  ASSERT_TRUE(s::ParseWhole(piece.list, &lists));
  ASSERT_EQ(1u, lists.children.size());
  const s::Element &rec = lists.children[0];
  const s::Element *proto = s::FindAttr(rec, 0x0004);
  ASSERT_TRUE(proto);
  Bytes proto_bytes(proto->value);
  EXPECT_EQ(s::Cat({s::Seq({s::Uuid16(0x0100), s::Uint16(0x000F)}),
                    s::Seq({s::Uuid16(0x000F), s::Uint16(0x0100),
                            s::Seq({s::Uint16(0x0800), s::Uint16(0x0806)})})}),
            proto_bytes);
  const s::Element *type = s::FindAttr(rec, 0x030B);
  ASSERT_TRUE(type);
  EXPECT_EQ(5u, type->UintValue());
  const s::Element *rate = s::FindAttr(rec, 0x030C);
  ASSERT_TRUE(rate);
  EXPECT_EQ((Bytes{0x00, 0x13, 0x12, 0xD0}), rate->value);
  r.l2->Close(*sdp_cid);

  /* A configuration without MTU, then one of 1000: refused, proposing 1691. */
  r.l2->SetOurMtu(0);
  EXPECT_FALSE(r.bnep->Open(1500ms));
  auto cfg = r.l2->WaitSig(kSigConfigRsp);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(1, cfg->u16(4));
  bool ok = false;
  CfgOptions opts = DecodeCfg(Bytes(cfg->data.begin() + 6, cfg->data.end()), &ok);
  EXPECT_EQ(std::optional<uint16_t>(1691), opts.mtu);
  uint16_t bnep_cid = 0;
  for (uint16_t cid = 0x0040; cid < 0x0050; cid++) {
    auto ch = r.l2->channel(cid);
    if (ch && ch->psm == bnep::kPsm)
      bnep_cid = cid;
  }
  ASSERT_NE(0, bnep_cid);
  uint16_t dcid = r.l2->channel(bnep_cid)->remote_cid;
  CfgOptions mtu1000;
  mtu1000.mtu = 1000;
  Bytes req = {uint8_t(dcid), uint8_t(dcid >> 8), 0, 0};
  Bytes enc = EncodeCfg(mtu1000);
  req.insert(req.end(), enc.begin(), enc.end());
  ASSERT_TRUE(r.l2->SendSig(kSigConfigReq, r.l2->NextId(), req));
  cfg = r.l2->WaitSig(kSigConfigRsp);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(1, cfg->u16(4));
  EXPECT_EQ(std::optional<uint16_t>(1691),
            DecodeCfg(Bytes(cfg->data.begin() + 6, cfg->data.end())).mtu);
  CfgOptions mtu1691;
  mtu1691.mtu = 1691;
  req.resize(4);
  enc = EncodeCfg(mtu1691);
  req.insert(req.end(), enc.begin(), enc.end());
  ASSERT_TRUE(r.l2->SendSig(kSigConfigReq, r.l2->NextId(), req));
  ASSERT_TRUE(r.l2->WaitOpen(bnep_cid));

  /* Setup PANU -> NAP: accepted, and the client hears of it. */
  ASSERT_TRUE(r.bnep->Send({0x01, 0x01, 0x02, 0x11, 0x16, 0x11, 0x15}));
  auto setup = r.bnep->WaitControl(0x02);
  ASSERT_TRUE(setup);
  EXPECT_EQ((Bytes{0x02, 0x00, 0x00}), setup->control);
  auto open = c_.WaitEvent(kOpenEvt, 10s);
  ASSERT_TRUE(open);
  ASSERT_EQ(14u, open->payload.size());
  EXPECT_EQ(0, open->status());
  EXPECT_EQ(CtlBytes(r.addr.begin(), r.addr.end()),
            CtlBytes(open->payload.begin() + 2, open->payload.begin() + 8));
  EXPECT_EQ(kNap, open->payload[8]);
  EXPECT_EQ(kPanu, open->payload[9]);
  EXPECT_EQ(48, open->payload[12]);
  uint16_t handle = Handle(*open);

  PanSocket sock;
  ASSERT_TRUE(sock.Connect(SocketPath(*open)));
  const Bytes pl = Payload(40, 1);
  struct {
    Addr src, dst;
    Bytes header; /* what the peer must receive in front of the payload */
  } cases[] = {
      {kUs, r.addr, {0x02, 0x08, 0x00}},
      {kUs, kOther, {0x04, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x08, 0x00}},
      {kOther, r.addr, {0x03, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x08, 0x00}},
      {kOther, PeerAddr(9), {0x00, 0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x09, 0x00, 0x11, 0x22, 0x33,
                             0x44, 0x55, 0x08, 0x00}},
  };
  for (auto &k : cases) {
    ASSERT_TRUE(sock.Send(PanSocket::Record(handle, k.src, k.dst, 0x0800, pl)));
    auto got = r.bnep->Wait(5s);
    ASSERT_TRUE(got);
    Bytes want = k.header;
    want.insert(want.end(), pl.begin(), pl.end());
    EXPECT_EQ(want, *got);
  }

  /* Received compressed: the peer is the source, this device the destination; NAP forwards. */
  Bytes in = {0x02, 0x08, 0x00};
  Bytes pl2 = Payload(100, 7);
  in.insert(in.end(), pl2.begin(), pl2.end());
  ASSERT_TRUE(r.bnep->Send(in));
  auto f = sock.Receive();
  ASSERT_TRUE(f);
  EXPECT_EQ(0, f->evt);
  EXPECT_EQ(22 + pl2.size(), f->len);
  EXPECT_EQ(handle, f->handle);
  EXPECT_EQ(3, f->app_id);
  EXPECT_EQ(r.addr, f->src);
  EXPECT_EQ(kUs, f->dst);
  EXPECT_EQ(0, f->reserved15);
  EXPECT_EQ(0x0800, f->proto);
  EXPECT_EQ(0, f->ext);
  EXPECT_EQ(1, f->forward);
  EXPECT_EQ(0, f->reserved20);
  EXPECT_EQ(pl2, f->payload);

  if (Shell("which tshark btmon | wc -l").find('2') == std::string::npos)
    return;
  daemon_.Stop();
  std::string cap = daemon_.dir() + "/pan.cap";
  std::string ts = Shell("tshark -r " + cap + " 2>&1");
  EXPECT_NE(ts.find("BNEP"), std::string::npos) << ts;
  EXPECT_EQ(TsharkMalformedLines(cap), "");
  std::string bm = Shell("btmon -r " + cap + " 2>&1");
  EXPECT_EQ(bm.find("alformed"), std::string::npos) << bm;
  EXPECT_EQ(bm.find("invalid"), std::string::npos) << bm;
}

}  // namespace
