// PAN end to end: the daemon against the controller simulator, whose BNEP peers (on L2CAP
// peers) play the remote PANU, GN or NAP; checked on the control socket, on the PAN data
// sockets and on the BNEP bytes the peers receive. Uses the fixed port: run in a private
// network namespace.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bnep_peer.h"
#include "btsnoop_capture.h"
#include "control_client.h"
#include "controller_emulator.h"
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

constexpr uint16_t kEnable = 2100, kDisable = 2101, kSetRole = 2102, kOpen = 2103, kClose = 2104,
                   kPfilt = 2105, kMfilt = 2106, kOpenEvt = 2107, kCloseEvt = 2108,
                   kPfiltEvt = 2109, kSetConfig = 101;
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
  static uint16_t Handle(const ControlMsg &m) {
    return uint16_t(m.payload[10] | m.payload[11] << 8);
  }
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
  ASSERT_TRUE(r.l2->SendSdu(
      *sdp_cid, s::ServiceSearchAttrReq(1, s::Seq({s::Uuid16(0x1116)}), 0xFFFF,
                                        s::Seq({s::AttrRange(0, 0xFFFF)}), s::NoCont())));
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
  uint16_t bnep_cid = 0;
  for (uint16_t cid = 0x0040; cid < 0x0050; cid++) {
    auto ch = r.l2->channel(cid);
    if (ch && ch->psm == bnep::kPsm)
      bnep_cid = cid;
  }
  ASSERT_NE(0, bnep_cid);
  /* The daemon's answer to the configuration of the BNEP channel. */
  auto cfg_rsp = [&]() -> std::optional<SigCmd> {
    while (auto c = r.l2->WaitSig(kSigConfigRsp))
      if (c->u16(0) == bnep_cid)
        return c;
    return std::nullopt;
  };
  auto cfg = cfg_rsp();
  ASSERT_TRUE(cfg);
  EXPECT_EQ(1, cfg->u16(4));
  EXPECT_EQ(std::optional<uint16_t>(1691),
            DecodeCfg(Bytes(cfg->data.begin() + 6, cfg->data.end())).mtu);
  uint16_t dcid = r.l2->channel(bnep_cid)->remote_cid;
  CfgOptions mtu1000;
  mtu1000.mtu = 1000;
  Bytes req = {uint8_t(dcid), uint8_t(dcid >> 8), 0, 0};
  Bytes enc = EncodeCfg(mtu1000);
  req.insert(req.end(), enc.begin(), enc.end());
  ASSERT_TRUE(r.l2->SendSig(kSigConfigReq, r.l2->NextId(), req));
  cfg = cfg_rsp();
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
  r.bnep->Use(bnep_cid);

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
      {kOther,
       PeerAddr(9),
       {0x00, 0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x09, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x08, 0x00}},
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

  // The trace's BNEP packet types, each way in order, are tshark's.
  auto got = TraceByDirection(daemon_.trace(),
                              R"(BNEP (RECV|SENT) Packet: .* \((0x[0-9a-f]+)\)  Ext: )", "RECV");
  auto want =
      TsharkByDirection(TsharkFields(cap, "btbnep", {"hci_h4.direction", "btbnep.bnep_type"}));
  for (int dir : {0, 1}) {
    EXPECT_FALSE(want[dir].empty()) << "direction " << dir;
    EXPECT_EQ(want[dir], got[dir]) << "direction " << dir;
  }
}

/* Bridged frames (neither address is this device or the peer: the full 15-byte header) cut out
 * of one socket write of two records, the first shorter: the first record gets a buffer of just
 * its size, whose room in front cannot take the header. For first frames at the top of each
 * small pool's size both reach the peer whole and every buffer comes back. */
TEST_F(PanE2e, BridgedFramesFromTightBuffersReachThePeerWhole) {
  Enable(kNap);
  Remote r = MakePeer(1);
  auto open = ConnectIn(r, bnep::kNap, bnep::kPanu);
  ASSERT_TRUE(open);
  uint16_t handle = Handle(*open);
  PanSocket sock;
  ASSERT_TRUE(sock.Connect(SocketPath(*open)));
  const Addr dst = PeerAddr(9);
  auto bridged = [&](const Bytes &pl) { return bnep::Data(0x00, dst, kOther, 0x0800, pl); };
  /* A first exchange settles the buffers a connection keeps once it carries data. */
  ASSERT_TRUE(sock.Send(PanSocket::Record(handle, kOther, dst, 0x0800, Payload(40, 0))));
  ASSERT_EQ(bridged(Payload(40, 0)), r.bnep->Wait(5s));
  PoolWatch pools(c_);
  ASSERT_EQ(10u, pools.baseline().size());

  for (size_t n : {29, 34, 93, 98, 625, 630}) {
    SCOPED_TRACE(n);
    Bytes first = Payload(n, uint8_t(n)), second = Payload(n + 50, uint8_t(n + 1));
    Bytes both = PanSocket::Record(handle, kOther, dst, 0x0800, first);
    Bytes rec2 = PanSocket::Record(handle, kOther, dst, 0x0800, second);
    both.insert(both.end(), rec2.begin(), rec2.end());
    ASSERT_TRUE(sock.Send(both));
    EXPECT_EQ(bridged(first), r.bnep->Wait(5s));
    EXPECT_EQ(bridged(second), r.bnep->Wait(5s));
  }
  std::vector<int> back = pools.WaitBack();
  EXPECT_EQ(pools.baseline(), back);
  EXPECT_EQ(std::string::npos, daemon_.trace().find("Corrupted"));
}

/* The server's refusals: a second client, a set-role of the wrong length, opens, closes and
 * filters that name nothing, more than ten filters, and Bluetooth off. */
TEST_F(PanE2e, ServerRefusesWhatItCannotServe) {
  ControlClient b;
  ASSERT_TRUE(b.Connect(daemon_.socket_path()));
  ASSERT_EQ(0, Status(c_, kEnable));
  EXPECT_EQ(205, Status(b, kEnable));
  EXPECT_EQ(205, Status(b, kSetRole, SetRoleReq(kNap)));
  auto r = c_.Request(kSetRole, CtlBytes(111, 0), 10s);
  ASSERT_TRUE(r);
  EXPECT_EQ((CtlBytes{200, 0, 0, 0}), r->payload);
  EXPECT_EQ(200, Status(c_, kOpen, CtlBytes(7, 0)));
  EXPECT_EQ(200, Status(c_, kClose, Le16(1)));
  CtlBytes pf(44, 0);
  pf[0] = 1;
  pf[2] = 1;
  EXPECT_EQ(200, Status(c_, kPfilt, pf));
  EXPECT_EQ(200, Status(c_, kMfilt, CtlBytes(124, 0)));
  EXPECT_EQ(200, Status(c_, kPfilt, CtlBytes(43, 0)));
  EXPECT_EQ(0, Status(c_, kDisable));
  ASSERT_EQ(0, Status(b, kSetConfig, CtlBytes(928, 0))); /* Bluetooth off */
  ASSERT_TRUE(b.WaitEvent(1001, 10s));
  EXPECT_EQ(208, Status(c_, kEnable));
}

/* An owner leaves with its role setting (and in half the rounds its enable) under way; another
 * client enables at once, retrying while the module is still held. The new owner gets its own
 * enable reply and role, never the departed owner's. Many rounds, so that the race shows on a
 * loaded machine. */
TEST_F(PanE2e, OwnerEnablingAfterAnOwnerLeftHearsOnlyItsOwnSession) {
  ASSERT_EQ(0, Status(c_, kEnable));
  ASSERT_EQ(0, Status(c_, kDisable));
  auto enable = [&](ControlClient &c) {
    std::optional<ControlMsg> r;
    for (int i = 0; i < 1000 && (!r || r->status() == 205); i++)
      r = c.Request(kEnable, {}, 10s);
    return r;
  };
  for (int round = 0; round < 24; round++) {
    {
      ControlClient a;
      ASSERT_TRUE(a.Connect(daemon_.socket_path()));
      if (round % 2 == 0) {
        auto r = enable(a);
        ASSERT_TRUE(r && r->status() == 0) << round;
      } else {
        ASSERT_TRUE(a.Send(kEnable));
      }
      ASSERT_TRUE(a.Send(kSetRole, SetRoleReq(kPanu | kNap)));
    }
    auto r = enable(c_);
    ASSERT_TRUE(r && r->status() == 0) << round << daemon_.trace();
    r = c_.Request(kSetRole, SetRoleReq(kNap), 10s);
    ASSERT_TRUE(r) << round;
    EXPECT_EQ((CtlBytes{0, 0, kNap, 0}), r->payload) << round;
    ASSERT_EQ(0, Status(c_, kDisable)) << round;
    for (auto &m : c_.pending())
      ADD_FAILURE() << "round " << round << ": message " << (m.id & 0x3FFF) << " not asked for";
    ASSERT_TRUE(c_.pending().empty());
  }
}

/* A NAP opens connections to PANUs: one to an address already connected is refused at once,
 * a fifth fails; the data socket of a connection takes frames its client has not yet read,
 * filters set by the client and by the peer travel, malformed records are dropped, a client
 * that sends an impossible length is let go and the socket serves the next one; the owner's
 * departure closes every connection and socket. */
TEST_F(PanE2e, NapOpensToPanusAndServesTheirSockets) {
  Enable(kNap);
  /* The simulator serves the L2CAP peer made last: the fifth is made first and never pages. */
  Remote fifth = MakePeer(5);
  std::vector<Remote> peers;
  std::vector<ControlMsg> opens;
  for (uint8_t n = 1; n <= 4; n++) {
    peers.push_back(MakePeer(n));
    ASSERT_EQ(0, Status(c_, kOpen, OpenReq(peers.back().addr, kNap, kPanu)));
    auto open = c_.WaitEvent(kOpenEvt, 20s);
    ASSERT_TRUE(open) << daemon_.trace();
    ASSERT_EQ(0, open->status()) << int(n);
    EXPECT_EQ(48 + n - 1, open->payload[12]);
    opens.push_back(*open);
    ASSERT_TRUE(peers.back().bnep->WaitIncoming());
  }
  EXPECT_EQ(2002, Status(c_, kOpen, OpenReq(peers[0].addr, kNap, kPanu)));
  EXPECT_FALSE(c_.WaitEvent(kOpenEvt, 300ms));
  ASSERT_EQ(0, Status(c_, kOpen, OpenReq(fifth.addr, kNap, kPanu)));
  auto failed = c_.WaitEvent(kOpenEvt, 10s);
  ASSERT_TRUE(failed);
  EXPECT_EQ(2001, failed->status());

  Remote &r = peers[3];
  const ControlMsg &open = opens[3];
  uint16_t handle = Handle(open);
  /* Frames before the client connects wait for it. */
  for (uint8_t i = 0; i < 3; i++)
    ASSERT_TRUE(r.bnep->Send(bnep::Data(0x02, {}, {}, 0x0800, Payload(60, i))));
  std::this_thread::sleep_for(300ms);
  PanSocket sock;
  ASSERT_TRUE(sock.Connect(SocketPath(open)));
  for (uint8_t i = 0; i < 3; i++) {
    auto f = sock.Receive();
    ASSERT_TRUE(f) << int(i);
    EXPECT_EQ(Payload(60, i), f->payload);
  }

  /* A record split over two writes, two in one, one of another kind, one too short. */
  Bytes one = PanSocket::Record(handle, kUs, r.addr, 0x0800, Payload(30, 1));
  ASSERT_TRUE(sock.Send(Bytes(one.begin(), one.begin() + 7)));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(sock.Send(Bytes(one.begin() + 7, one.end())));
  Bytes two = PanSocket::Record(handle, kUs, r.addr, 0x0800, Payload(30, 2));
  Bytes three = PanSocket::Record(handle, kUs, r.addr, 0x0800, Payload(30, 3), 0, 1);
  Bytes four = PanSocket::Record(handle, kUs, r.addr, 0x0800, {});
  Bytes five = PanSocket::Record(handle, kUs, r.addr, 0x0800, Payload(30, 5));
  Bytes batch = two;
  for (auto *b : {&two, &three, &four, &five})
    batch.insert(batch.end(), b->begin(), b->end());
  ASSERT_TRUE(sock.Send(batch));
  for (uint8_t seed : {1, 2, 2, 5}) {
    auto got = r.bnep->WaitData();
    ASSERT_TRUE(got) << int(seed);
    EXPECT_EQ(Payload(30, seed), got->payload);
  }
  EXPECT_FALSE(r.bnep->WaitData(300ms)) << "the dropped records stay dropped";
  EXPECT_TRUE(daemon_.WaitTrace("zivo_sv_pan_uipc_rx_data_hdlr: Invalid data"));

  /* Filters: ours go to the peer (more than ten refused); the peer's reach the client. */
  CtlBytes pf(44, 0);
  pf[0] = uint8_t(handle);
  pf[2] = 11;
  EXPECT_EQ(200, Status(c_, kPfilt, pf));
  pf[2] = 1;
  pf[4] = 0x00, pf[5] = 0x08, pf[6] = 0x06, pf[7] = 0x08;
  EXPECT_EQ(0, Status(c_, kPfilt, pf));
  auto set = r.bnep->WaitControl(0x03);
  ASSERT_TRUE(set);
  EXPECT_EQ((Bytes{0x03, 0x00, 0x04, 0x08, 0x00, 0x08, 0x06}), set->control);
  auto answer = c_.WaitEvent(kPfiltEvt, 5s);
  ASSERT_TRUE(answer);
  ASSERT_EQ(48u, answer->payload.size());
  EXPECT_EQ(0, answer->payload[2]); /* the peer's answer to ours */
  EXPECT_EQ(0, answer->payload[4]);
  ASSERT_TRUE(r.bnep->Send(bnep::FilterNetSet({{0x0800, 0x0800}})));
  auto peer_set = c_.WaitEvent(kPfiltEvt, 5s);
  ASSERT_TRUE(peer_set);
  EXPECT_EQ(1, peer_set->payload[2]);
  EXPECT_EQ(4, peer_set->payload[6]);
  EXPECT_EQ((CtlBytes{0x08, 0x00, 0x08, 0x00}),
            CtlBytes(peer_set->payload.begin() + 8, peer_set->payload.begin() + 12));

  /* An impossible length: that client goes; the next one is served. */
  Bytes huge = {0, 0, 0xAE, 0x06}; /* 1710 */
  ASSERT_TRUE(sock.Send(huge));
  EXPECT_TRUE(sock.WaitClosed(5s));
  /* A frame that reaches the daemon before it has taken the next client may still go the way
   * of the departed one's queue: the peer sends once the daemon has accepted the connection. */
  const std::string kAccepted = "uipc_sv_socket_handle_new_connection: accepted";
  size_t accepted = daemon_.CountTrace(kAccepted);
  PanSocket next;
  ASSERT_TRUE(next.Connect(SocketPath(open)));
  ASSERT_TRUE(daemon_.WaitTraceCount(kAccepted, accepted + 1));
  ASSERT_TRUE(r.bnep->Send(bnep::Data(0x02, {}, {}, 0x0800, Payload(50, 9))));
  auto f = next.Receive();
  ASSERT_TRUE(f);
  EXPECT_EQ(Payload(50, 9), f->payload);
  /* A client that leaves: the next one gets the frames. */
  next.Close();
  std::this_thread::sleep_for(200ms);
  accepted = daemon_.CountTrace(kAccepted);
  PanSocket third;
  ASSERT_TRUE(third.Connect(SocketPath(open)));
  ASSERT_TRUE(daemon_.WaitTraceCount(kAccepted, accepted + 1));
  ASSERT_TRUE(r.bnep->Send(bnep::Data(0x02, {}, {}, 0x0800, Payload(50, 10))));
  f = third.Receive();
  ASSERT_TRUE(f);
  EXPECT_EQ(Payload(50, 10), f->payload);

  /* The owner leaves: every connection and socket closes. */
  c_.Close();
  EXPECT_TRUE(third.WaitClosed(10s));
  EXPECT_TRUE(r.l2->WaitClosed(r.bnep->cid(), 10s));
}

/* A 1400-byte payload that carries its sequence number in its first two bytes. */
Bytes SeqPayload(int seq) {
  Bytes pl = Payload(1400, uint8_t(seq));
  pl[0] = uint8_t(seq >> 8);
  pl[1] = uint8_t(seq);
  return pl;
}

/* Flow both ways: a client that stops reading holds the frames back without losing the one that
 * would have blocked, and beyond the bounded backlog the oldest go; while the link is stalled
 * the client's frames wait in the daemon and all go afterwards. */
TEST_F(PanE2e, FlowControlHoldsFramesBothWays) {
  Enable(kNap);
  Remote r = MakePeer(1);
  daemon_.sim()->CompletePowerModes(r.l2->handle());
  auto open = ConnectIn(r, bnep::kNap, bnep::kPanu);
  ASSERT_TRUE(open);
  uint16_t handle = Handle(*open);
  PanSocket sock;
  ASSERT_TRUE(sock.Connect(SocketPath(*open)));

  const std::string kBlocked = "UIPC_REQ_TX_READY", kReceived = "BNEP - rcv frame";
  int next = 0;
  auto send = [&]() { return r.bnep->Send(bnep::Data(0x02, {}, {}, 0x0800, SeqPayload(next++))); };
  /* Bytes the daemon wrote that the client has not read. */
  auto queued = [&]() {
    int n = 0;
    return ioctl(sock.fd(), FIONREAD, &n) == 0 ? size_t(n) : size_t(0);
  };
  /* The client reads nothing. Frames go with at most 8 of them not yet in the socket, so none
   * is dropped before the socket would block, which the daemon shows by asking for
   * transmit-ready. Returns the sequence number below which every frame is in the socket. */
  const size_t kRecord = 4 + 22 + 1400;
  auto fill_until_blocked = [&]() {
    size_t blocks = daemon_.CountTrace(kBlocked) + 1, base = queued(), last = base;
    int first = next;
    auto grew = std::chrono::steady_clock::now();
    for (;;) {
      size_t q = queued();
      auto now = std::chrono::steady_clock::now();
      if (q != last) {
        last = q;
        grew = now;
      }
      int landed = first + int((q - base) / kRecord);
      if (next - landed < 8) {
        if (next > 2000 || !send())
          return -1;
        continue;
      }
      if (now - grew > 100ms && daemon_.CountTrace(kBlocked) >= blocks)
        return landed;
      if (now - grew > 10s)
        return -1;
      std::this_thread::sleep_for(1ms);
    }
  };
  /* The frames the client reads until none comes for 2 s, by sequence number, each checked. */
  auto drain = [&]() {
    std::vector<int> seqs;
    while (auto f = sock.Receive(2s)) {
      EXPECT_EQ(1400u, f->payload.size());
      if (f->payload.size() < 2)
        continue;
      int seq = f->payload[0] << 8 | f->payload[1];
      EXPECT_EQ(SeqPayload(seq), f->payload) << "frame " << seq;
      EXPECT_TRUE(seqs.empty() || seq > seqs.back()) << "frame " << seq << " out of order";
      seqs.push_back(seq);
    }
    return seqs;
  };

  /* The socket blocks; ten more frames still fit in the backlog. Once the client reads, every frame
   * arrives, the one that would have blocked included. */
  ASSERT_GT(fill_until_blocked(), 0) << "the socket never blocked";
  for (int i = 0; i < 10; i++)
    ASSERT_TRUE(send());
  ASSERT_TRUE(daemon_.WaitTraceCount(kReceived, size_t(next), 10s));
  std::vector<int> got = drain();
  std::vector<int> all(static_cast<size_t>(next), 0);
  for (int i = 0; i < next; i++)
    all[size_t(i)] = i;
  EXPECT_EQ(all, got);

  /* Blocked again, a burst of 40: the frames in the socket all arrive; of the others the daemon
   * keeps about 5 at the server and 20 in the PAN service, dropping the oldest, so the newest
   * arrives. */
  int first = next;
  int landed = fill_until_blocked();
  ASSERT_GT(landed, first) << "the socket never blocked again";
  const int kBurst = 40;
  for (int i = 0; i < kBurst; i++)
    ASSERT_TRUE(send());
  ASSERT_TRUE(daemon_.WaitTraceCount(kReceived, size_t(next), 10s));
  got = drain();
  ASSERT_GE(got.size(), size_t(landed - first));
  for (int i = 0; i < landed - first; i++)
    ASSERT_EQ(first + i, got[size_t(i)]) << "frame " << first + i << " was in the socket";
  size_t backlog = got.size() - size_t(landed - first);
  EXPECT_GE(backlog, 20u);
  EXPECT_LE(backlog, 27u);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(next - 1, got.back()) << "the newest frame arrives";

  /* The link stalls: the controller gives no buffers back. */
  daemon_.sim()->SetAutoCompletedPackets(false);
  const int kOut = 60;
  for (int i = 0; i < kOut; i++)
    ASSERT_TRUE(
        sock.Send(PanSocket::Record(handle, kUs, r.addr, 0x0800, Payload(1000, uint8_t(i)))));
  std::this_thread::sleep_for(1s);
  int early = int(r.bnep->Pending().size());
  EXPECT_LT(early, kOut);
  daemon_.sim()->SetAutoCompletedPackets(true);
  for (int i = 0; i < 40; i++)
    daemon_.sim()->SendNumCompletedPackets(r.l2->handle(), 8);
  for (int i = 0; i < kOut; i++) {
    auto p = r.bnep->WaitData(10s);
    ASSERT_TRUE(p) << "frame " << i << " of " << kOut << " (" << early
                   << " before the stall ended)";
    EXPECT_EQ(Payload(1000, uint8_t(i)), p->payload);
  }
}

/* As PANU: the daemon opens to a NAP; a second incoming connection is refused with code 1 and a
 * second outgoing one fails. */
TEST_F(PanE2e, PanuKeepsOneConnection) {
  Enable(kPanu);
  Remote nap = MakePeer(1);
  ASSERT_EQ(0, Status(c_, kOpen, OpenReq(nap.addr, kPanu, kNap)));
  auto open = c_.WaitEvent(kOpenEvt, 20s);
  ASSERT_TRUE(open) << daemon_.trace();
  EXPECT_EQ(0, open->status());
  EXPECT_EQ(kPanu, open->payload[8]);
  Remote other = MakePeer(2);
  ASSERT_TRUE(other.l2->ConnectIncoming(10s));
  EXPECT_EQ(std::optional<uint16_t>(1), other.bnep->Connect(bnep::kPanu, bnep::kNap));
  Remote third = MakePeer(3);
  ASSERT_EQ(0, Status(c_, kOpen, OpenReq(third.addr, kPanu, kNap)));
  auto failed = c_.WaitEvent(kOpenEvt, 10s);
  ASSERT_TRUE(failed);
  EXPECT_EQ(2001, failed->status());
}

/* The local address a daemon's capture shows. */
std::optional<Addr> CapturedLocalAddr(const std::string &path) {
  auto b = LocalAddr(ReadCapture(path));
  if (!b || b->size() != 6)
    return std::nullopt;
  Addr a;
  std::copy(b->begin(), b->end(), a.begin());
  return a;
}

/* Two daemons on the independent controller emulator, one a NAP, the other a PANU that opens
 * to it: a frame written to one's data socket comes out of the other's, both ways. Skipped
 * when the emulator cannot run here. */
TEST(PanEmulator, FramesCrossBetweenTwoDaemons) {
  for (const char *tool : {"btvirt", "socat"})
    if (Shell(std::string("command -v ") + tool).empty())
      GTEST_SKIP() << tool << " missing";
  char tmpl[] = "/tmp/zivo_pan_emu_XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  std::string dir = tmpl;
  ControllerEmulator emu;
  std::string why = emu.Start(dir);
  if (!why.empty())
    GTEST_SKIP() << why;
  {
    Daemon nap, panu;
    Daemon::Options o;
    o.start_sim = false;
    o.connectable = true;
    o.args = {"-b", dir + "/nap.cap"};
    ASSERT_TRUE(nap.Start(o)) << nap.trace();
    o.args = {"-b", dir + "/panu.cap"};
    ASSERT_TRUE(panu.Start(o)) << panu.trace();
    auto nap_addr = CapturedLocalAddr(dir + "/nap.cap");
    auto panu_addr = CapturedLocalAddr(dir + "/panu.cap");
    ASSERT_TRUE(nap_addr && panu_addr);
    /* The emulator pages only a controller that scans. */
    ASSERT_TRUE(WaitCapture(dir + "/nap.cap", ScansBoth));
    ControlClient cn, cp;
    ASSERT_TRUE(cn.Connect(nap.socket_path()));
    ASSERT_TRUE(cp.Connect(panu.socket_path()));
    for (auto [c, role] : {std::pair{&cn, kNap}, std::pair{&cp, kPanu}}) {
      auto r = c->Request(kEnable, {}, 10s);
      ASSERT_TRUE(r && r->status() == 0);
      r = c->Request(kSetRole, SetRoleReq(role), 10s);
      ASSERT_TRUE(r && r->status() == 0);
    }
    /* Both clients are security agents (display yes/no) and accept the pairing the link's
     * security asks for. */
    const CtlBytes agent = {0x01, 0x03, 0x0D, 0x00};
    for (auto *c : {&cn, &cp}) {
      auto a = c->Request(300, agent, 10s);
      ASSERT_TRUE(a && a->status() == 0);
    }
    auto r = cp.Request(kOpen, OpenReq(*nap_addr, kPanu, kNap), 10s);
    ASSERT_TRUE(r && r->status() == 0);
    for (auto *c : {&cn, &cp}) {
      auto cfm = c->WaitEvent(319, 30s);
      ASSERT_TRUE(cfm && cfm->payload.size() >= 266) << panu.trace() << nap.trace();
      CtlBytes answer(cfm->payload.begin(), cfm->payload.begin() + 6);
      answer.push_back(1);
      answer.push_back(cfm->payload[265]);
      auto a = c->Request(305, answer, 10s);
      ASSERT_TRUE(a && a->status() == 0);
    }
    auto open_p = cp.WaitEvent(kOpenEvt, 30s);
    auto open_n = cn.WaitEvent(kOpenEvt, 30s);
    ASSERT_TRUE(open_p && open_n) << panu.trace() << nap.trace();
    ASSERT_EQ(0, open_p->status());
    ASSERT_EQ(0, open_n->status());
    PanSocket sp, sn;
    ASSERT_TRUE(
        sp.Connect(panu.dir() + "/bt-pan-socket" + std::to_string(open_p->payload[12] - 48)));
    ASSERT_TRUE(
        sn.Connect(nap.dir() + "/bt-pan-socket" + std::to_string(open_n->payload[12] - 48)));
    uint16_t hp = uint16_t(open_p->payload[10] | open_p->payload[11] << 8);
    uint16_t hn = uint16_t(open_n->payload[10] | open_n->payload[11] << 8);
    Bytes pl = Payload(1200, 3);
    ASSERT_TRUE(sp.Send(PanSocket::Record(hp, *panu_addr, *nap_addr, 0x0800, pl)));
    auto f = sn.Receive(10s);
    ASSERT_TRUE(f) << nap.trace();
    EXPECT_EQ(pl, f->payload);
    EXPECT_EQ(*panu_addr, f->src);
    EXPECT_EQ(*nap_addr, f->dst);
    EXPECT_EQ(1, f->forward);
    ASSERT_TRUE(sn.Send(PanSocket::Record(hn, *nap_addr, kBroadcast, 0x0806, Payload(28, 9))));
    f = sp.Receive(10s);
    ASSERT_TRUE(f) << panu.trace();
    EXPECT_EQ(Payload(28, 9), f->payload);
    EXPECT_EQ(kBroadcast, f->dst);
    EXPECT_EQ(0, f->forward);
    cn.Close();
    cp.Close();
    nap.Stop();
    panu.Stop();
  }
  EXPECT_TRUE(emu.Stop());
  if (!::testing::Test::HasFailure())
    std::filesystem::remove_all(dir);
}

}  // namespace
