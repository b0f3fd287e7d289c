// File transfer server end to end: the real daemon against the controller simulator and
// control clients. The FTS requests (500-504) and their owner rules; then a simulated peer finds
// the File Transfer record over SDP, connects RFCOMM and OBEX with the Folder Browsing target,
// lists, gets, puts, deletes and copies while the client answers or auto-accepts, and leaves;
// tshark decodes the capture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

#include "at_peer.h"
#include "control_client.h"
#include "daemon_fixture.h"
#include "l2cap_peer.h"
#include "obex_dlc.h"
#include "obex_tcp_relay.h"
#include "obex_peer.h"
#include "rfcomm_session.h"
#include "sdp_peer.h"
#include "shell.h"

using namespace zivo::test;
using namespace std::chrono_literals;
using obxpeer::Bytes;

namespace {

constexpr uint16_t kEnable = 500, kDisable = 501, kClose = 502, kAuthRsp = 503, kAccess = 504;
constexpr uint16_t kOpenEvt = 505, kCloseEvt = 506, kAuthEvt = 507, kAccessEvt = 508,
                   kProgressEvt = 509, kPutCmplEvt = 510, kGetCmplEvt = 511, kDelCmplEvt = 512;

const Bytes kFtpTarget = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                          0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};

CtlBytes EnableReq(const std::string &root, bool authen = false) {
  CtlBytes p(520, 0);
  std::strcpy(reinterpret_cast<char *>(&p[1]), "OBEX File Transfer");
  std::memcpy(&p[151], root.data(), std::min<size_t>(root.size(), 254));
  p[406] = authen ? 1 : 0;
  std::strcpy(reinterpret_cast<char *>(&p[407]), "zivo");
  return p;
}

CtlBytes AccessReq(uint8_t oper, uint8_t access, uint8_t mask, const std::string &name = "") {
  CtlBytes p(259, 0);
  p[0] = oper;
  p[1] = access;
  p[2] = mask;
  std::memcpy(&p[3], name.data(), std::min<size_t>(name.size(), 255));
  return p;
}

std::string CStr(const CtlBytes &b, size_t off, size_t max) {
  std::string s;
  for (size_t i = off; i < b.size() && i < off + max && b[i] != 0; i++)
    s.push_back((char)b[i]);
  return s;
}

uint32_t U32(const CtlBytes &b, size_t off) {
  return off + 3 < b.size()
             ? uint32_t(b[off] | b[off + 1] << 8 | b[off + 2] << 16 | uint32_t(b[off + 3]) << 24)
             : 0xFFFFFFFF;
}

class FtE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.Start());
    sim_.SetFollowUp(0x0411, {{0x06, 0x03, 0x00, 0x42, 0x00}});
    sim_.SetFollowUp(0x0413, {{0x08, 0x04, 0x00, 0x42, 0x00, 0x01}});
    Daemon::Options o;
    o.start_sim = false;
    o.connectable = true;
    o.args = {"-b", "ft.cap"};
    ASSERT_TRUE(d_.Start(o)) << d_.trace();
    ASSERT_TRUE(c_.Connect(d_.socket_path()));
    l2_ = std::make_unique<L2capPeer>(sim_);
    root_ = d_.dir() + "/ftroot";
  }

  int Status(ControlClient &c, uint16_t id, const CtlBytes &payload = {}) {
    auto r = c.Request(id, payload, 10s);
    return r ? r->status() : -1;
  }

  void WriteFile(const std::string &rel, const std::string &text) {
    std::ofstream(root_ + "/" + rel, std::ios::binary) << text;
  }

  /* The peer pages the daemon, finds the File Transfer record and connects OBEX to it. */
  void ConnectPeer() {
    ASSERT_TRUE(l2_->ConnectIncoming());
    at_ = std::make_unique<AtPeer>(*l2_);
    auto rec = at_->SearchDaemon(0x1106);
    ASSERT_TRUE(rec) << d_.trace();
    const zivo::sdp::Element *cls = zivo::sdp::FindAttr(*rec, 0x0001);
    ASSERT_TRUE(cls && cls->children.size() == 1);
    EXPECT_EQ(cls->children[0].UintValue(), 0x1106u);
    const zivo::sdp::Element *prof = zivo::sdp::FindAttr(*rec, 0x0009);
    ASSERT_TRUE(prof && prof->children.size() == 1 && prof->children[0].children.size() == 2);
    EXPECT_EQ(prof->children[0].children[1].UintValue(), 0x0103u);
    const zivo::sdp::Element *psm = zivo::sdp::FindAttr(*rec, 0x0200);
    ASSERT_TRUE(psm);
    EXPECT_EQ(psm->UintValue() & 0x0101, 0x0001u);
    scn_ = AtPeer::Scn(*rec);
    ASSERT_NE(scn_, 0);
    ASSERT_TRUE(at_->Connect(scn_)) << d_.trace();
  }
  /* The peer pages the daemon, finds the File Transfer record's L2CAP PSM and uses enhanced
   * retransmission mode on it. */
  void L2capPsm(uint16_t *p_psm) {
    ASSERT_TRUE(l2_->ConnectIncoming());
    at_ = std::make_unique<AtPeer>(*l2_);
    auto rec = at_->SearchDaemon(0x1106);
    ASSERT_TRUE(rec) << d_.trace();
    const zivo::sdp::Element *psm_attr = zivo::sdp::FindAttr(*rec, 0x0200);
    ASSERT_TRUE(psm_attr);
    *p_psm = (uint16_t)psm_attr->UintValue();
    L2capPeer::Mode ertm;
    ertm.mode = 3;
    ertm.mps = 1000;
    l2_->SetMode(*p_psm, ertm);
  }
  RfcommSession &Rfc() { return at_->session(); }
  /* Sends an OBEX packet and waits for the next one from the daemon. */
  std::optional<Bytes> Ask(const Bytes &pkt, std::chrono::milliseconds timeout = 5s) {
    if (!Rfc().Send(std::string(pkt.begin(), pkt.end())))
      return std::nullopt;
    return Next(timeout);
  }
  std::optional<Bytes> Next(std::chrono::milliseconds timeout = 5s) {
    return NextObexPacket(Rfc(), asm_, timeout);
  }
  void ObexConnect() {
    auto rsp = Ask(client_.Connect({obxpeer::HdrBytes(obxpeer::kTarget, kFtpTarget)}));
    ASSERT_TRUE(rsp) << d_.trace();
    ASSERT_EQ((*rsp)[0], obxpeer::kOk);
    client_.OnConnectRsp(*rsp);
    obxpeer::Parsed p = obxpeer::Parse(*rsp, obxpeer::Kind::kConnect);
    const obxpeer::Header *who = p.Find(obxpeer::kWho);
    ASSERT_TRUE(who);
    EXPECT_EQ(who->value, kFtpTarget);
    auto open = c_.WaitEvent(kOpenEvt, 5s);
    ASSERT_TRUE(open) << d_.trace();
    ASSERT_EQ(open->payload.size(), 6u);
    EXPECT_TRUE(std::equal(l2_->addr().begin(), l2_->addr().end(), open->payload.begin()));
  }
  /* A GET answered through to its end; the body. */
  Bytes GetAll(const std::string &name) {
    Bytes body;
    Bytes req = client_.Get(true, {obxpeer::HdrText(obxpeer::kName, name)});
    for (int i = 0; i < 100; i++) {
      auto rsp = Ask(req);
      if (!rsp)
        break;
      obxpeer::Parsed p = obxpeer::Parse(*rsp);
      for (const obxpeer::Header &h : p.headers)
        if (h.id == obxpeer::kBody || h.id == obxpeer::kEndOfBody)
          body.insert(body.end(), h.value.begin(), h.value.end());
      if ((*rsp)[0] != obxpeer::kContinue)
        break;
      req = client_.Get(true, {});
    }
    return body;
  }

  CtrlSim sim_;
  Daemon d_;
  ControlClient c_;
  std::unique_ptr<L2capPeer> l2_;
  std::unique_ptr<AtPeer> at_;
  obxpeer::Client client_{4096};
  obxpeer::Assembler asm_;
  std::string root_;
  uint8_t scn_ = 0;
};

// 500 creates a missing root (0700) and replies once the server runs; the module has one owner;
// others get 205 and change nothing; a short request gets 200; 501 replies at once and again
// when stopped; the owner's departure disables the server.
TEST_F(FtE2e, RequestsAndOwnership) {
  ASSERT_EQ(Status(c_, kEnable, EnableReq(root_)), 0) << d_.trace();
  struct stat st;
  ASSERT_EQ(stat(root_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(Status(c_, kEnable, EnableReq(root_)), 203);

  ControlClient other;
  ASSERT_TRUE(other.Connect(d_.socket_path()));
  EXPECT_EQ(Status(other, kEnable, EnableReq(root_)), 203);
  for (uint16_t id : {kDisable, kClose, kAuthRsp, kAccess})
    EXPECT_EQ(Status(other, id, CtlBytes(300, 0)), 205) << id;
  EXPECT_EQ(Status(other, 513), 202);
  EXPECT_EQ(Status(c_, kAccess, CtlBytes(258, 0)), 200);
  EXPECT_EQ(Status(c_, kAuthRsp, CtlBytes(39, 0)), 200);
  EXPECT_EQ(Status(c_, kClose), 0);

  // Disable: 0 at once, 0 again when stopped; then another client may own it.
  ASSERT_TRUE(c_.Send(kDisable));
  auto first = c_.WaitReply(kDisable, 5s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status(), 0);
  auto second = c_.WaitReply(kDisable, 5s);
  ASSERT_TRUE(second) << d_.trace();
  EXPECT_EQ(second->status(), 0);
  ASSERT_EQ(Status(other, kEnable, EnableReq(root_)), 0);
  EXPECT_EQ(Status(c_, kDisable), 205);

  // The owner leaves: the server stops and the first client may enable again. The wait is for
  // the server task's own handling of the stop (the stack's report of it comes earlier, on its
  // own task, and an enable served before the server task sees the stop is refused as busy).
  const std::string stopped = "zivo_sv_bta_fts_evt_hdlr event:BTA_FTS_DISABLE_EVT";
  const size_t stops = d_.CountTrace(stopped);
  other.Close();
  EXPECT_TRUE(d_.WaitTraceCount(stopped, stops + 1, 10s));
  EXPECT_EQ(Status(c_, kEnable, EnableReq(root_)), 0);
  // A root that cannot be made: 209 and no owner.
  ASSERT_EQ(Status(c_, kDisable), 0);
  ASSERT_TRUE(c_.WaitReply(kDisable, 5s));
  std::ofstream(d_.dir() + "/plainfile") << "x";
  EXPECT_EQ(Status(c_, kEnable, EnableReq(d_.dir() + "/plainfile/sub")), 209);
  EXPECT_EQ(Status(c_, kDisable), 205);
}

// The peer finds the service, connects, lists, gets a file the client allows, puts a file and
// is refused a delete under auto-accept, copies with the client's answer, and leaves.
TEST_F(FtE2e, APeerBrowsesGetsPutsAndLeaves) {
  ASSERT_EQ(Status(c_, kEnable, EnableReq(root_)), 0) << d_.trace();
  WriteFile("a.txt", "hello");
  ConnectPeer();
  ObexConnect();

  // A listing of the root.
  Bytes type = {'x', '-', 'o', 'b', 'e', 'x', '/', 'f', 'o', 'l', 'd',
                'e', 'r', '-', 'l', 'i', 's', 't', 'i', 'n', 'g', 0};
  auto list = Ask(client_.Get(true, {obxpeer::HdrBytes(obxpeer::kType, type)}));
  ASSERT_TRUE(list) << d_.trace();
  EXPECT_EQ((*list)[0], obxpeer::kOk);
  std::string doc(list->begin(), list->end());
  EXPECT_NE(doc.find("<file name=\"a.txt\" size=\"5\" user-perm=\"R\""), std::string::npos) << doc;

  // A GET waits for the client's answer.
  ASSERT_TRUE(Rfc().Send([&] {
    Bytes b = client_.Get(true, {obxpeer::HdrText(obxpeer::kName, "a.txt")});
    return std::string(b.begin(), b.end());
  }()));
  auto acc = c_.WaitEvent(kAccessEvt, 5s);
  ASSERT_TRUE(acc) << d_.trace();
  ASSERT_EQ(acc->payload.size(), 520u);
  EXPECT_EQ(CStr(acc->payload, 0, 256), root_ + "/a.txt");
  EXPECT_EQ(acc->payload[509], 2);
  EXPECT_EQ(acc->payload[516], 1);
  EXPECT_TRUE(std::equal(l2_->addr().begin(), l2_->addr().end(), acc->payload.begin() + 510));
  ASSERT_EQ(Status(c_, kAccess, AccessReq(2, 0, 0, CStr(acc->payload, 0, 256))), 0);
  auto first = Next();
  ASSERT_TRUE(first) << d_.trace();
  EXPECT_EQ(*first, (Bytes{0x90, 0x00, 0x08, 0xC3, 0x00, 0x00, 0x00, 0x05}));
  auto rest = Ask(client_.Get(true, {}));
  ASSERT_TRUE(rest);
  EXPECT_EQ((*rest)[0], obxpeer::kOk);
  auto prog = c_.WaitEvent(kProgressEvt, 5s);
  ASSERT_TRUE(prog);
  ASSERT_EQ(prog->payload.size(), 8u);
  EXPECT_EQ(U32(prog->payload, 0), 5u);
  EXPECT_EQ(U32(prog->payload, 4), 5u);
  auto got = c_.WaitEvent(kGetCmplEvt, 5s);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->payload.size(), 257u);
  EXPECT_EQ(CStr(got->payload, 0, 256), root_ + "/a.txt");
  EXPECT_EQ(got->payload[256], 0);

  // Auto-accept 0x83: put and get allowed, delete forbidden, without the client.
  ASSERT_EQ(Status(c_, kAccess, AccessReq(0, 0, 0x83)), 0);
  Bytes body(3000, 0x61);
  for (const Bytes &pkt : client_.PutObject("up.txt", body)) {
    auto rsp = Ask(pkt);
    ASSERT_TRUE(rsp) << d_.trace();
    ASSERT_TRUE((*rsp)[0] == obxpeer::kContinue || (*rsp)[0] == obxpeer::kOk);
  }
  auto put_acc = c_.WaitEvent(kAccessEvt, 5s);
  ASSERT_TRUE(put_acc);
  EXPECT_EQ(put_acc->payload[509], 1);
  EXPECT_EQ(put_acc->payload[516], 0);
  auto put = c_.WaitEvent(kPutCmplEvt, 5s);
  ASSERT_TRUE(put);
  EXPECT_EQ(put->payload[256], 0);
  std::ifstream in(root_ + "/up.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(3000, 'a'));

  auto del = Ask(client_.Put(true, {obxpeer::HdrText(obxpeer::kName, "a.txt")}));
  ASSERT_TRUE(del);
  EXPECT_EQ((*del)[0], obxpeer::kUnauthorized);
  auto del_acc = c_.WaitEvent(kAccessEvt, 5s);
  ASSERT_TRUE(del_acc);
  EXPECT_EQ(del_acc->payload[509], 3);
  EXPECT_EQ(del_acc->payload[516], 0);
  EXPECT_EQ(access((root_ + "/a.txt").c_str(), F_OK), 0);

  // A copy has no mask bit: the client answers it.
  Bytes copy = obxpeer::Request(
      obxpeer::kAction,
      {obxpeer::Hdr4(obxpeer::kConnectionId, *client_.conn_id()), obxpeer::Hdr1(0x94, 0),
       obxpeer::HdrText(obxpeer::kName, "a.txt"), obxpeer::HdrText(0x15, "b.txt")});
  ASSERT_TRUE(Rfc().Send(std::string(copy.begin(), copy.end())));
  auto copy_acc = c_.WaitEvent(kAccessEvt, 5s);
  ASSERT_TRUE(copy_acc);
  EXPECT_EQ(copy_acc->payload[509], 7);
  EXPECT_EQ(copy_acc->payload[516], 1);
  ASSERT_EQ(Status(c_, kAccess, AccessReq(7, 0, 0)), 0);
  auto copied = Next();
  ASSERT_TRUE(copied);
  EXPECT_EQ((*copied)[0], obxpeer::kOk);
  EXPECT_EQ(access((root_ + "/b.txt").c_str(), F_OK), 0);

  // The peer leaves.
  auto bye = Ask(client_.Disconnect());
  ASSERT_TRUE(bye);
  EXPECT_EQ((*bye)[0], obxpeer::kOk);
  Rfc().Disconnect();
  auto closed = c_.WaitEvent(kCloseEvt, 10s);
  ASSERT_TRUE(closed) << d_.trace();
  EXPECT_TRUE(std::equal(l2_->addr().begin(), l2_->addr().end(), closed->payload.begin()));
  EXPECT_EQ(c_.WaitEvent(kDelCmplEvt, 100ms), std::nullopt);

  c_.Close();
  d_.Stop();
  if (Shell("command -v tshark").empty())
    GTEST_SKIP() << "tshark missing";
  std::string cap = d_.dir() + "/ft.cap";
  std::string rule = "btrfcomm.dlci==" + std::to_string(scn_ * 2) + ",obex";
  std::string obex = Shell("tshark -r '" + cap + "' -d " + rule + " -Y obex 2>&1");
  EXPECT_NE(obex.find("Connect"), std::string::npos) << obex;
  EXPECT_NE(obex.find("Get"), std::string::npos) << obex;
  EXPECT_EQ(TsharkMalformedLines(cap, "", {rule}), "");
}

// The owner client stops reading its control socket while a peer pushes a file in small packets
// (one progress event each, far more than its socket holds): the push goes on at the peer's
// pace and arrives whole, the daemon never runs out of buffers for what the peer sends, and the
// client, once it reads again, finds the frames that carry state (the put's completion).
TEST_F(FtE2e, AClientThatStopsReadingCostsItsProgressNotThePeersData) {
  ASSERT_EQ(Status(c_, kEnable, EnableReq(root_)), 0) << d_.trace();
  ASSERT_EQ(Status(c_, kAccess, AccessReq(0, 0, 0x83)), 0);
  ConnectPeer();
  ObexConnect();
  client_.LimitPeerMtu(400);
  Bytes body(1500 * 360);
  for (size_t i = 0; i < body.size(); i++)
    body[i] = uint8_t(i * 7 + (i >> 9));
  std::vector<Bytes> pkts = client_.PutObject("slow.bin", body);
  ASSERT_GT(pkts.size(), 1200u);
  // From here on the client reads nothing.
  for (size_t i = 0; i < pkts.size(); i++) {
    auto rsp = Ask(pkts[i], 10s);
    ASSERT_TRUE(rsp) << "packet " << i << " of " << pkts.size() << " unanswered\n" << d_.trace();
    ASSERT_EQ((*rsp)[0], i + 1 == pkts.size() ? obxpeer::kOk : obxpeer::kContinue) << i;
  }
  auto put = c_.WaitEvent(kPutCmplEvt, 10s);
  ASSERT_TRUE(put) << d_.trace();
  EXPECT_EQ(CStr(put->payload, 0, 256), root_ + "/slow.bin");
  EXPECT_EQ(put->payload[256], 0);
  std::ifstream in(root_ + "/slow.bin", std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) ==
              std::string(body.begin(), body.end()));
  const std::string trace = d_.trace();
  EXPECT_EQ(trace.find("Unable to allocate"), std::string::npos);
  EXPECT_EQ(trace.find("out of buffers"), std::string::npos);
}

// The owner's answers match its asks: the answer to a PUT the peer aborted, arriving after the
// next PUT was asked, is dropped, and the second PUT waits for its own answer; an auto-accept
// set while a PUT waits answers that PUT by its mask, and the next one as well.
TEST_F(FtE2e, TheOwnersAnswersDecideOnlyTheirOwnAsks) {
  ASSERT_EQ(Status(c_, kEnable, EnableReq(root_)), 0) << d_.trace();
  ConnectPeer();
  ObexConnect();
  auto put = [&](const std::string &name) {
    Bytes b = client_.Put(true, {obxpeer::HdrText(obxpeer::kName, name),
                                 obxpeer::HdrBytes(obxpeer::kEndOfBody, {'x'})});
    return Rfc().Send(std::string(b.begin(), b.end()));
  };
  ASSERT_TRUE(put("a.txt"));
  ASSERT_TRUE(c_.WaitEvent(kAccessEvt, 5s)) << d_.trace();
  ASSERT_TRUE(Rfc().Send([&] {
    Bytes b = client_.Abort();
    return std::string(b.begin(), b.end());
  }()));
  /* The PUT the abort meets is answered first, then the abort. */
  for (;;) {
    auto rsp = Next();
    ASSERT_TRUE(rsp) << d_.trace();
    if ((*rsp)[0] == obxpeer::kOk)
      break;
  }
  ASSERT_TRUE(put("b.txt"));
  auto second = c_.WaitEvent(kAccessEvt, 5s);
  ASSERT_TRUE(second) << d_.trace();
  EXPECT_EQ(CStr(second->payload, 0, 256), root_ + "/b.txt");
  const std::string dropped = "OBX: the answer to an ask that has ended: dropped";
  ASSERT_EQ(Status(c_, kAccess, AccessReq(1, 0, 0, root_ + "/a.txt")), 0);
  EXPECT_TRUE(d_.WaitTrace(dropped, 5s)) << d_.trace();
  ASSERT_EQ(Status(c_, kAccess, AccessReq(1, 0, 0, root_ + "/b.txt")), 0);
  auto done = Next();
  ASSERT_TRUE(done) << d_.trace();
  EXPECT_EQ((*done)[0], obxpeer::kOk);
  EXPECT_EQ(access((root_ + "/a.txt").c_str(), F_OK), -1);
  EXPECT_EQ(access((root_ + "/b.txt").c_str(), F_OK), 0);

  // An auto-accept set while a PUT waits is its answer.
  ASSERT_TRUE(put("c.txt"));
  auto third = c_.WaitEvent(kAccessEvt, 5s);
  ASSERT_TRUE(third) << d_.trace();
  EXPECT_EQ(third->payload[516], 1);
  ASSERT_EQ(Status(c_, kAccess, AccessReq(0, 0, 0x81)), 0);
  auto c_done = Next();
  ASSERT_TRUE(c_done) << d_.trace();
  EXPECT_EQ((*c_done)[0], obxpeer::kOk);
  ASSERT_TRUE(put("d.txt"));
  auto d_done = Next();
  ASSERT_TRUE(d_done) << d_.trace();
  EXPECT_EQ((*d_done)[0], obxpeer::kOk);
  EXPECT_EQ(access((root_ + "/c.txt").c_str(), F_OK), 0);
  EXPECT_EQ(access((root_ + "/d.txt").c_str(), F_OK), 0);
}

// A copy has no mask bit, so the client is asked even while PUTs are answered by the mask. A
// peer asks a copy and leaves before the client answers; the next peer's PUT is answered by the
// mask at once; the client's late answer to the first copy, arriving after the next peer's copy
// was asked, decides nothing: that copy waits for its own answer. Over L2CAP, where a peer opens a
// new channel to the server.
TEST_F(FtE2e, AnAnswerOwedForACopyThatEndedHoldsBackNoAutomaticOne) {
  ASSERT_EQ(Status(c_, kEnable, EnableReq(root_)), 0) << d_.trace();
  ASSERT_EQ(Status(c_, kAccess, AccessReq(0, 0, 0x81)), 0);
  WriteFile("a.txt", "hello");
  uint16_t psm = 0;
  L2capPsm(&psm);
  ASSERT_NE(psm, 0);
  /* A channel with an OBEX connection on it; its peer's client. */
  auto open = [&](obxpeer::Client &client) -> std::optional<uint16_t> {
    std::optional<uint16_t> cid = l2_->Open(psm);
    if (!cid ||
        !l2_->SendSdu(*cid, client.Connect({obxpeer::HdrBytes(obxpeer::kTarget, kFtpTarget)})))
      return std::nullopt;
    auto rsp = l2_->WaitSdu(*cid, 10s);
    if (!rsp || (*rsp)[0] != obxpeer::kOk || !c_.WaitEvent(kOpenEvt, 5s))
      return std::nullopt;
    client.OnConnectRsp(*rsp);
    return cid;
  };
  auto put = [&](uint16_t cid, obxpeer::Client &client, const std::string &name) {
    return l2_->SendSdu(cid, client.Put(true, {obxpeer::HdrText(obxpeer::kName, name),
                                               obxpeer::HdrBytes(obxpeer::kEndOfBody, {'x'})}));
  };

  /* A copy of a.txt the client is asked. */
  auto copy = [&](uint16_t cid, obxpeer::Client &client, const std::string &dest) {
    Bytes req = obxpeer::Request(
        obxpeer::kAction,
        {obxpeer::Hdr4(obxpeer::kConnectionId, *client.conn_id()), obxpeer::Hdr1(0x94, 0),
         obxpeer::HdrText(obxpeer::kName, "a.txt"), obxpeer::HdrText(0x15, dest)});
    auto acc = l2_->SendSdu(cid, req) ? c_.WaitEvent(kAccessEvt, 5s) : std::nullopt;
    return acc && acc->payload[509] == 7 && acc->payload[516] == 1;
  };

  obxpeer::Client first(4096);
  std::optional<uint16_t> cid = open(first);
  ASSERT_TRUE(cid) << d_.trace();
  ASSERT_TRUE(copy(*cid, first, "b.txt")) << d_.trace();
  ASSERT_TRUE(l2_->Close(*cid));
  ASSERT_TRUE(c_.WaitEvent(kCloseEvt, 10s)) << d_.trace();

  obxpeer::Client second(4096);
  cid = open(second);
  ASSERT_TRUE(cid) << d_.trace();
  ASSERT_TRUE(put(*cid, second, "c.txt"));
  auto c_done = l2_->WaitSdu(*cid, 10s);
  ASSERT_TRUE(c_done) << "the PUT waits for the answer owed to the copy" << d_.trace();
  EXPECT_EQ((*c_done)[0], obxpeer::kOk);
  auto c_acc = c_.WaitEvent(kAccessEvt, 5s);
  ASSERT_TRUE(c_acc);
  EXPECT_EQ(c_acc->payload[516], 0);

  /* The second peer's copy is asked before the client's late answer to the first arrives:
   * that answer (allow) decides nothing; the copy waits for its own (forbid). */
  ASSERT_TRUE(copy(*cid, second, "e.txt")) << d_.trace();
  ASSERT_EQ(Status(c_, kAccess, AccessReq(7, 0, 0)), 0);
  EXPECT_EQ(l2_->WaitSdu(*cid, 300ms), std::nullopt);
  ASSERT_EQ(Status(c_, kAccess, AccessReq(7, 1, 0)), 0);
  auto copy2_done = l2_->WaitSdu(*cid, 10s);
  ASSERT_TRUE(copy2_done) << d_.trace();
  EXPECT_EQ((*copy2_done)[0], obxpeer::kUnauthorized);
  EXPECT_EQ(access((root_ + "/b.txt").c_str(), F_OK), -1);
  EXPECT_EQ(access((root_ + "/c.txt").c_str(), F_OK), 0);
  EXPECT_EQ(access((root_ + "/e.txt").c_str(), F_OK), -1);
}

// With authentication the Connect is challenged; the peer's answer reaches the client as 507,
// and the client's password lets the right digest in.
TEST_F(FtE2e, AuthenticatedConnect) {
  ASSERT_EQ(Status(c_, kEnable, EnableReq(root_, true)), 0) << d_.trace();
  ConnectPeer();
  Bytes target = obxpeer::HdrBytes(obxpeer::kTarget, kFtpTarget);
  auto challenge = Ask(client_.Connect({target}));
  ASSERT_TRUE(challenge) << d_.trace();
  ASSERT_EQ((*challenge)[0], obxpeer::kUnauthorized);
  auto answer = client_.Answer(*challenge, "pass1234", Bytes{'p', 'e', 'e', 'r', '1'});
  ASSERT_TRUE(answer);
  ASSERT_TRUE(Rfc().Send([&] {
    Bytes b = client_.Connect({target, *answer});
    return std::string(b.begin(), b.end());
  }()));
  auto auth = c_.WaitEvent(kAuthEvt, 5s);
  ASSERT_TRUE(auth) << d_.trace();
  ASSERT_EQ(auth->payload.size(), 520u);
  EXPECT_EQ(CStr(auth->payload, 0, 20), "peer1");
  EXPECT_EQ(auth->payload[20], 5);
  CtlBytes rsp(40, 0);
  std::memcpy(&rsp[0], "pass1234", 8);
  ASSERT_EQ(Status(c_, kAuthRsp, rsp), 0);
  auto ok = Next();
  ASSERT_TRUE(ok) << d_.trace();
  EXPECT_EQ((*ok)[0], obxpeer::kOk);
  EXPECT_TRUE(c_.WaitEvent(kOpenEvt, 5s));
}

// A peer on an L2CAP channel in enhanced retransmission mode that takes SDUs of the default 672
// bytes while its OBEX Connect offers 8000 pulls a 20 KB file (streamed in single response
// mode) and pushes one: both arrive whole, no SDU of the daemon exceeds 672 bytes, and tshark
// reads the capture with nothing malformed. (Frames carry whole SDUs: tshark cannot reassemble
// segmented ones and flags every start segment, whoever sends it.)
TEST_F(FtE2e, AnL2capPeerWithTheDefaultMtuPullsAndPushesWholeFiles) {
  ASSERT_EQ(Status(c_, kEnable, EnableReq(root_)), 0) << d_.trace();
  ASSERT_EQ(Status(c_, kAccess, AccessReq(0, 0, 0x83)), 0);
  std::string data(20480, 0);
  for (size_t i = 0; i < data.size(); i++)
    data[i] = (char)(i * 31 + i / 509);
  WriteFile("big.bin", data);
  uint16_t psm = 0;
  L2capPsm(&psm);
  ASSERT_NE(psm, 0);
  std::optional<uint16_t> cid = l2_->Open(psm);
  ASSERT_TRUE(cid) << d_.trace();
  size_t largest = 0;
  auto next = [&]() -> std::optional<Bytes> {
    std::optional<Bytes> sdu = l2_->WaitSdu(*cid, 10s);
    if (sdu)
      largest = std::max(largest, sdu->size());
    return sdu;
  };
  obxpeer::Client client(8000);
  ASSERT_TRUE(
      l2_->SendSdu(*cid, client.Connect({obxpeer::HdrBytes(obxpeer::kTarget, kFtpTarget)})));
  auto rsp = next();
  ASSERT_TRUE(rsp) << d_.trace();
  ASSERT_EQ((*rsp)[0], obxpeer::kOk);
  client.OnConnectRsp(*rsp);
  ASSERT_TRUE(c_.WaitEvent(kOpenEvt, 5s));

  // The pull: one Get asks for single response mode, the daemon streams the rest.
  ASSERT_TRUE(
      l2_->SendSdu(*cid, client.Get(true, {obxpeer::HdrText(obxpeer::kName, "big.bin")}, true)));
  std::string got;
  for (int i = 0; i < 200; i++) {
    rsp = next();
    ASSERT_TRUE(rsp) << i << d_.trace();
    obxpeer::Parsed p = obxpeer::Parse(*rsp);
    ASSERT_TRUE(p.valid);
    for (const obxpeer::Header &h : p.headers)
      if (h.id == obxpeer::kBody || h.id == obxpeer::kEndOfBody)
        got.append(h.value.begin(), h.value.end());
    if (p.code != obxpeer::kContinue)
      break;
  }
  EXPECT_EQ(got, data);
  EXPECT_LE(largest, 672u);
  ASSERT_TRUE(c_.WaitEvent(kGetCmplEvt, 5s));

  // The push, within what the daemon's channel and its Connect take.
  std::optional<L2capPeer::Channel> ch = l2_->channel(*cid);
  ASSERT_TRUE(ch);
  client.LimitPeerMtu(std::min<uint16_t>(ch->their_mtu, 672));
  std::string up(20480, 0);
  for (size_t i = 0; i < up.size(); i++)
    up[i] = (char)(i * 7 + 3);
  for (const Bytes &pkt : client.PutObject("up.bin", Bytes(up.begin(), up.end()))) {
    ASSERT_LE(pkt.size(), 672u);
    ASSERT_TRUE(l2_->SendSdu(*cid, pkt));
    rsp = next();
    ASSERT_TRUE(rsp) << d_.trace();
    ASSERT_TRUE((*rsp)[0] == obxpeer::kContinue || (*rsp)[0] == obxpeer::kOk);
  }
  ASSERT_TRUE(c_.WaitEvent(kPutCmplEvt, 5s));
  std::ifstream in(root_ + "/up.bin", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), up);
  EXPECT_LE(largest, 672u);

  ASSERT_TRUE(l2_->SendSdu(*cid, client.Disconnect()));
  ASSERT_TRUE(next());
  l2_->Close(*cid);
  ASSERT_TRUE(c_.WaitEvent(kCloseEvt, 10s));
  c_.Close();
  d_.Stop();
  if (Shell("command -v tshark").empty())
    GTEST_SKIP() << "tshark missing";
  std::string cap = d_.dir() + "/ft.cap";
  std::string rule = "btl2cap.psm==" + std::to_string(psm) + ",obex";
  std::string obex = Shell("tshark -r '" + cap + "' -d '" + rule + "' -Y obex 2>&1");
  EXPECT_NE(obex.find("Get"), std::string::npos) << obex;
  EXPECT_NE(obex.find("Put"), std::string::npos) << obex;
  EXPECT_EQ(TsharkMalformedLines(cap, "", {rule}), "");
}

// An independent OBEX client (obexftp, over TCP through a relay onto the peer's RFCOMM link)
// lists the root, gets a file and puts one, the client auto-accepting gets and puts.
TEST_F(FtE2e, AStandardClientListsGetsAndPuts) {
  if (Shell("command -v obexftp").empty())
    GTEST_SKIP() << "obexftp missing";
  ASSERT_EQ(Status(c_, kEnable, EnableReq(root_)), 0) << d_.trace();
  ASSERT_EQ(Status(c_, kAccess, AccessReq(0, 0, 0x83)), 0);
  WriteFile("a.txt", "hello from the daemon");
  ConnectPeer();
  ObexTcpRelay relay;
  ASSERT_TRUE(relay.Listen(650));
  std::string work = d_.dir() + "/obexftp";
  ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
  std::ofstream(work + "/up.txt") << "sent by the standard client";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(work.c_str()) != 0)
      _exit(127);
    int fd = open("out.log", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    execlp("obexftp", "obexftp", "-n", "127.0.0.1", "-l", "-g", "a.txt", "-p", "up.txt",
           (char *)nullptr);
    _exit(127);
  }
  int status = -1;
  bool ended = relay.Serve(
      Rfc(), [&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30s);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  std::ifstream log(work + "/out.log");
  std::string out((std::istreambuf_iterator<char>(log)), {});
  ASSERT_TRUE(ended) << out;
  /* obexftp's exit status does not tell (it is not 0 after a clean run); its lines do. */
  for (const char *step :
       {"Connecting...", "Receiving \"a.txt\"...", "Sending \"up.txt\"...", "Disconnecting..."})
    EXPECT_NE(out.find(step), std::string::npos) << step << out;
  EXPECT_NE(out.find("<file name=\"a.txt\""), std::string::npos) << out;
  std::ifstream got(work + "/a.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(got), {}), "hello from the daemon") << out;
  std::ifstream put(root_ + "/up.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(put), {}), "sent by the standard client")
      << out;
  EXPECT_TRUE(c_.WaitEvent(kPutCmplEvt, 5s));
}

}  // namespace
