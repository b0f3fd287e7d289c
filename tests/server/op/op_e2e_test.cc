// Object push end to end: the real daemon against the controller simulator and control
// clients. The OPS requests (900-903) and OPC requests (950-955) with their owner rules; a
// simulated peer finds the object push record, pushes objects that the client answers or that
// land in the default folder, and pulls the default card; the OPC module pushes a file to the
// peer, found over SDP. tshark decodes the captures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

#include "control_client.h"
#include "daemon_fixture.h"
#include "emulator_pair.h"
#include "l2cap_peer.h"
#include "obex_op_scripts.h"
#include "obex_peer.h"
#include "rfcomm_session.h"
#include "sdp_peer.h"
#include "serial_peer.h"
#include "sdp_server.h"
#include "shell.h"

using namespace zivo::test;
using namespace std::chrono_literals;
using obxpeer::Bytes;

namespace {

constexpr uint16_t kOpsEnable = 900, kOpsDisable = 901, kOpsClose = 902, kOpsAccess = 903;
constexpr uint16_t kOpsOpenEvt = 904, kOpsProgressEvt = 905, kOpsObjectEvt = 906,
                   kOpsCloseEvt = 907, kOpsAccessEvt = 908;
constexpr uint16_t kOpcEnable = 950, kOpcDisable = 951, kOpcPush = 952, kOpcPull = 953,
                   kOpcExch = 954, kOpcClose = 955;
constexpr uint16_t kOpcOpenEvt = 958, kOpcProgressEvt = 959, kOpcObjectEvt = 960,
                   kOpcCloseEvt = 962;

CtlBytes OpsEnableReq(uint8_t formats) {
  CtlBytes p(168, 0);
  p[2] = formats;
  std::strcpy(reinterpret_cast<char *>(&p[3]), "OBEX Object Push");
  return p;
}

CtlBytes OpsAccessReq(uint8_t oper, uint8_t access, const std::string &name) {
  CtlBytes p(257, 0);
  p[0] = oper;
  p[1] = access;
  std::memcpy(&p[2], name.data(), std::min<size_t>(name.size(), 255));
  return p;
}

CtlBytes OpcEnableReq(bool single_op) {
  CtlBytes p(24, 0);
  p[16] = single_op ? 1 : 0;
  return p;
}

CtlBytes OpcPushReq(const std::array<uint8_t, 6> &addr, uint8_t format, const std::string &path) {
  CtlBytes p(262, 0);
  std::copy(addr.begin(), addr.end(), p.begin());
  p[6] = format;
  std::memcpy(&p[7], path.data(), std::min<size_t>(path.size(), 255));
  return p;
}

std::string CStr(const CtlBytes &b, size_t off, size_t max) {
  std::string s;
  for (size_t i = off; i < b.size() && i < off + max && b[i] != 0; i++)
    s.push_back((char)b[i]);
  return s;
}

uint32_t U32(const CtlBytes &b, size_t off) {
  return uint32_t(b[off] | b[off + 1] << 8 | b[off + 2] << 16 | uint32_t(b[off + 3]) << 24);
}

Bytes ReadAll(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class OpE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    Daemon::Options o;
    o.args = {"-b", "op.cap"};
    o.connectable = true;
    ASSERT_TRUE(d_.Start(o)) << d_.trace();
    ASSERT_TRUE(c_.Connect(d_.socket_path()));
    l2_ = std::make_unique<L2capPeer>(*d_.sim());
    in_ = d_.dir() + "/in/";
    ASSERT_EQ(0, mkdir(in_.c_str(), 0700));
  }
  int Status(ControlClient &c, uint16_t id, const CtlBytes &payload = {}) {
    auto r = c.Request(id, payload, 10s);
    return r ? r->status() : -1;
  }
  /* The peer pages the daemon, checks the object push record and connects OBEX without a
   * target. */
  void ConnectPeer() {
    ASSERT_TRUE(l2_->ConnectIncoming());
    peer_ = std::make_unique<SerialPeer>(*l2_);
    auto recs = peer_->SearchDaemon(0x1105);
    ASSERT_EQ(1u, recs.size()) << d_.trace();
    rec_ = recs[0];
    scn_ = SerialPeer::Scn(rec_);
    ASSERT_NE(0, scn_);
    ASSERT_TRUE(peer_->Connect(scn_)) << d_.trace();
    auto rsp = Ask(client_.Connect());
    ASSERT_TRUE(rsp) << d_.trace();
    ASSERT_EQ(obxpeer::kOk, (*rsp)[0]);
    client_.OnConnectRsp(*rsp);
    auto open = c_.WaitEvent(kOpsOpenEvt, 5s);
    ASSERT_TRUE(open) << d_.trace();
    ASSERT_EQ(528u, open->payload.size());
    EXPECT_TRUE(std::equal(l2_->addr().begin(), l2_->addr().end(), open->payload.begin()));
  }
  RfcommSession &Rfc() { return peer_->session(); }
  /* Sends a packet and pumps the session until all of it has gone. */
  bool SendAll(const Bytes &pkt) {
    if (!Rfc().Send(std::string(pkt.begin(), pkt.end())))
      return false;
    return Rfc().WaitUntil([&] { return Rfc().tx_pending() == 0; }, 5s);
  }
  std::optional<Bytes> Ask(const Bytes &pkt, std::chrono::milliseconds timeout = 5s) {
    if (!Rfc().Send(std::string(pkt.begin(), pkt.end())))
      return std::nullopt;
    return Next(timeout);
  }
  std::optional<Bytes> Next(std::chrono::milliseconds timeout = 5s) {
    std::optional<Bytes> got;
    Rfc().WaitUntil(
        [&] {
          std::string &rx = Rfc().rx();
          asm_.Feed(Bytes(rx.begin(), rx.end()));
          rx.clear();
          got = asm_.Next();
          return got.has_value();
        },
        timeout);
    return got;
  }
  /* Pulls the default card, Get after Get to its end: the body; `*p_last` the last response
   * code (0 none). */
  Bytes PullCard(uint8_t *p_last) {
    Bytes got;
    *p_last = 0;
    auto rsp = Ask(obxpeer::OpPullRequest(client_));
    for (int i = 0; i < 10 && rsp; i++) {
      *p_last = (*rsp)[0];
      obxpeer::Parsed p = obxpeer::Parse(*rsp);
      for (const obxpeer::Header &h : p.headers)
        if (h.id == obxpeer::kBody || h.id == obxpeer::kEndOfBody)
          got.insert(got.end(), h.value.begin(), h.value.end());
      if (*p_last != obxpeer::kContinue)
        break;
      rsp = Ask(client_.Get(true, {}));
    }
    if (!rsp)
      *p_last = 0;
    return got;
  }
  /* Pushes an object in packets of `chunk` body bytes; the last response code (0 none). */
  uint8_t Push(const std::string &name, const Bytes &body, size_t chunk = 4000) {
    auto pkts = obxpeer::OpPushPackets(client_, name, "text/x-vcard", body, chunk);
    uint8_t code = 0;
    for (const Bytes &p : pkts) {
      auto rsp = Ask(p);
      code = rsp ? (*rsp)[0] : 0;
      if (code != obxpeer::kContinue)
        break;
    }
    return code;
  }

  Daemon d_;
  ControlClient c_;
  std::unique_ptr<L2capPeer> l2_;
  std::unique_ptr<SerialPeer> peer_;
  obxpeer::Client client_{4096};
  obxpeer::Assembler asm_;
  zivo::sdp::Element rec_;
  uint8_t scn_ = 0;
  std::string in_;
};

// Each module has one owner: a second enable gets 203, another client's requests 205 and
// change nothing, a short payload 200; an access answer with nothing pending gets 500.
TEST_F(OpE2e, RequestsAndOwnership) {
  ASSERT_EQ(0, Status(c_, kOpsEnable, OpsEnableReq(0x41))) << d_.trace();
  EXPECT_EQ(203, Status(c_, kOpsEnable, OpsEnableReq(0x41)));
  ASSERT_EQ(0, Status(c_, kOpcEnable, OpcEnableReq(true))) << d_.trace();
  EXPECT_EQ(203, Status(c_, kOpcEnable, OpcEnableReq(true)));
  ControlClient other;
  ASSERT_TRUE(other.Connect(d_.socket_path()));
  for (uint16_t id :
       {kOpsDisable, kOpsClose, kOpsAccess, kOpcDisable, kOpcPush, kOpcPull, kOpcExch, kOpcClose})
    EXPECT_EQ(205, Status(other, id, CtlBytes(600, 0))) << id;
  /* 903 from another client changed nothing: nothing is answered automatically. */
  EXPECT_EQ(205, Status(other, kOpsAccess, OpsAccessReq(1, 4, in_)));
  EXPECT_EQ(500, Status(c_, kOpsAccess, OpsAccessReq(1, 0, in_ + "x.vcf")));
  EXPECT_EQ(200, Status(c_, kOpsAccess, CtlBytes(256, 0)));
  EXPECT_EQ(200, Status(c_, kOpcPush, CtlBytes(261, 0)));
  EXPECT_EQ(200, Status(c_, kOpcExch, CtlBytes(516, 0)));
  /* A path without a terminator is read up to its field. */
  CtlBytes long_path(257, 'a');
  long_path[0] = 1;
  long_path[1] = 4;
  EXPECT_EQ(0, Status(c_, kOpsAccess, long_path));
  EXPECT_EQ(0, Status(c_, kOpsAccess, OpsAccessReq(1, 5, "")));

  ConnectPeer();
  /* The push waits for the owner: its access answer goes on. */
  auto pkts = obxpeer::OpPushPackets(client_, "a.vcf", "text/x-vcard", Bytes(10, 'a'), 100);
  ASSERT_TRUE(SendAll(pkts[0]));
  auto acc = c_.WaitEvent(kOpsAccessEvt, 5s);
  ASSERT_TRUE(acc) << d_.trace();
  EXPECT_EQ(1, acc->payload[525]);
  EXPECT_EQ(205, Status(other, kOpsAccess, OpsAccessReq(1, 0, in_ + "a.vcf")));
  EXPECT_EQ(std::nullopt, Next(300ms));
  EXPECT_EQ(0, Status(c_, kOpsAccess, OpsAccessReq(1, 0, in_ + "a.vcf")));
  auto rsp = Next();
  ASSERT_TRUE(rsp);
  EXPECT_EQ(obxpeer::kOk, (*rsp)[0]);
  EXPECT_EQ(Bytes(10, 'a'), ReadAll(in_ + "a.vcf"));
}

// Automatic answers: a push lands as "<in>/a.vcf" without asking (908 says 0); the same name
// again finds the file there (908 says 2) and waits for the owner; every pull serves the card
// named with oper 2 (908 says 0). Events carry 528 bytes at their offsets.
TEST_F(OpE2e, AutomaticAnswers) {
  ASSERT_EQ(0, Status(c_, kOpsEnable, OpsEnableReq(0x41))) << d_.trace();
  std::string card = d_.dir() + "/me.vcf";
  Bytes vcard = {'B', 'E', 'G', 'I', 'N', ':', 'V', 'C', 'A', 'R', 'D', '\r', '\n'};
  std::ofstream(card, std::ios::binary).write((const char *)vcard.data(), vcard.size());
  ASSERT_EQ(0, Status(c_, kOpsAccess, OpsAccessReq(1, 4, in_)));
  ASSERT_EQ(0, Status(c_, kOpsAccess, OpsAccessReq(2, 4, card)));
  ConnectPeer();
  Bytes body(6000, 'v');
  EXPECT_EQ(obxpeer::kOk, Push("a.vcf", body));
  auto acc = c_.WaitEvent(kOpsAccessEvt, 5s);
  ASSERT_TRUE(acc) << d_.trace();
  ASSERT_EQ(528u, acc->payload.size());
  EXPECT_EQ("a.vcf", CStr(acc->payload, 0, 255));
  EXPECT_EQ(6000u, U32(acc->payload, 264));
  EXPECT_TRUE(std::equal(l2_->addr().begin(), l2_->addr().end(), acc->payload.begin() + 517));
  EXPECT_EQ(1, acc->payload[523]);
  EXPECT_EQ(1, acc->payload[524]);
  EXPECT_EQ(0, acc->payload[525]);
  EXPECT_EQ(body, ReadAll(in_ + "a.vcf"));
  auto prog = c_.WaitEvent(kOpsProgressEvt, 5s);
  ASSERT_TRUE(prog);
  ASSERT_EQ(528u, prog->payload.size());
  EXPECT_EQ(6000u, U32(prog->payload, 0));
  auto obj = c_.WaitEvent(kOpsObjectEvt, 5s);
  ASSERT_TRUE(obj);
  ASSERT_EQ(528u, obj->payload.size());
  EXPECT_EQ("a.vcf", CStr(obj->payload, 0, 255));
  EXPECT_EQ(1, obj->payload[255]);

  // Again: the file is there, so the push waits for the owner.
  auto pkts = obxpeer::OpPushPackets(client_, "a.vcf", "", Bytes(5, 'w'), 100);
  ASSERT_TRUE(SendAll(pkts[0]));
  acc = c_.WaitEvent(kOpsAccessEvt, 5s);
  ASSERT_TRUE(acc);
  EXPECT_EQ(2, acc->payload[525]);
  EXPECT_EQ(std::nullopt, Next(300ms));
  EXPECT_EQ(0, Status(c_, kOpsAccess, OpsAccessReq(1, 1, "")));
  auto rsp = Next();
  ASSERT_TRUE(rsp);
  EXPECT_EQ(obxpeer::kUnauthorized, (*rsp)[0]);
  EXPECT_EQ(body, ReadAll(in_ + "a.vcf"));

  // Pulls are served without asking.
  uint8_t last;
  EXPECT_EQ(vcard, PullCard(&last));
  EXPECT_EQ(obxpeer::kOk, last) << d_.trace();
  acc = c_.WaitEvent(kOpsAccessEvt, 5s);
  ASSERT_TRUE(acc);
  EXPECT_EQ(2, acc->payload[523]);
  EXPECT_EQ(0, acc->payload[525]);

  // Bad names create nothing.
  for (const char *bad : {"../../x.vcf", "/etc/x.vcf", "a/b.vcf", "a\\b.vcf"}) {
    EXPECT_EQ(obxpeer::kBadRequest, Push(bad, Bytes(3, 'x'))) << bad;
  }
  EXPECT_NE(0, access((d_.dir() + "/x.vcf").c_str(), F_OK));
  EXPECT_NE(0, access((in_ + "b.vcf").c_str(), F_OK));
}

// The owner is asked about a push the peer then aborts; the pull that follows is answered
// automatically and served at once, not held back behind the answer the owner still owes, and
// the owner's late answer to the aborted push is refused and writes nothing.
TEST_F(OpE2e, AnAnswerOwedForAnAbortedPushHoldsBackNoAutomaticOne) {
  ASSERT_EQ(0, Status(c_, kOpsEnable, OpsEnableReq(0x41))) << d_.trace();
  std::string card = d_.dir() + "/me.vcf";
  Bytes vcard = {'B', 'E', 'G', 'I', 'N', ':', 'V', 'C', 'A', 'R', 'D', '\r', '\n'};
  std::ofstream(card, std::ios::binary).write((const char *)vcard.data(), vcard.size());
  ASSERT_EQ(0, Status(c_, kOpsAccess, OpsAccessReq(2, 4, card)));
  ConnectPeer();
  auto pkts = obxpeer::OpPushPackets(client_, "a.vcf", "", Bytes(5, 'w'), 100);
  ASSERT_TRUE(SendAll(pkts[0]));
  auto acc = c_.WaitEvent(kOpsAccessEvt, 5s);
  ASSERT_TRUE(acc) << d_.trace();
  EXPECT_EQ(1, acc->payload[525]);
  ASSERT_TRUE(SendAll(client_.Abort()));
  /* The push the abort meets is answered first, then the abort. */
  for (;;) {
    auto rsp = Next();
    ASSERT_TRUE(rsp) << d_.trace();
    if ((*rsp)[0] == obxpeer::kOk)
      break;
  }
  uint8_t last;
  EXPECT_EQ(vcard, PullCard(&last));
  ASSERT_EQ(obxpeer::kOk, last) << "the pull waits for the owner's answer to the push"
                                << d_.trace();
  /* The next push is asked before the owner's late answer to the first arrives: that answer
   * decides nothing, the next push waits for its own. */
  auto b_pkts = obxpeer::OpPushPackets(client_, "b.vcf", "", Bytes(5, 'v'), 100);
  ASSERT_TRUE(SendAll(b_pkts[0]));
  std::optional<ControlMsg> b_acc;
  do
    b_acc = c_.WaitEvent(kOpsAccessEvt, 5s); /* after the pull's, answered automatically */
  while (b_acc && CStr(b_acc->payload, 0, 255) != "b.vcf");
  ASSERT_TRUE(b_acc) << d_.trace();
  EXPECT_EQ(1, b_acc->payload[525]);
  EXPECT_EQ(500, Status(c_, kOpsAccess, OpsAccessReq(1, 0, in_ + "a.vcf")));
  EXPECT_EQ(std::nullopt, Next(300ms));
  EXPECT_NE(0, access((in_ + "a.vcf").c_str(), F_OK));
  ASSERT_EQ(0, Status(c_, kOpsAccess, OpsAccessReq(1, 1, "")));
  auto b_rsp = Next();
  ASSERT_TRUE(b_rsp) << d_.trace();
  EXPECT_NE(obxpeer::kContinue, (*b_rsp)[0]);
  EXPECT_NE(obxpeer::kOk, (*b_rsp)[0]);
  EXPECT_NE(0, access((in_ + "a.vcf").c_str(), F_OK));
  EXPECT_NE(0, access((in_ + "b.vcf").c_str(), F_OK));
}

// 5(a): the record as a peer sees it, a two-packet push answered by the owner, the close on
// disconnect; tshark decodes the capture.
TEST_F(OpE2e, APeerPushesToTheOwner) {
  ASSERT_EQ(0, Status(c_, kOpsEnable, OpsEnableReq(0x41))) << d_.trace();
  ConnectPeer();
  const zivo::sdp::Element *cls = zivo::sdp::FindAttr(rec_, 0x0001);
  ASSERT_TRUE(cls && cls->children.size() == 1);
  EXPECT_EQ(0x1105u, cls->children[0].UintValue());
  const zivo::sdp::Element *prof = zivo::sdp::FindAttr(rec_, 0x0009);
  ASSERT_TRUE(prof && prof->children.size() == 1 && prof->children[0].children.size() == 2);
  EXPECT_EQ(0x1105u, prof->children[0].children[0].UintValue());
  EXPECT_EQ(0x0102u, prof->children[0].children[1].UintValue());
  const zivo::sdp::Element *psm = zivo::sdp::FindAttr(rec_, 0x0200);
  ASSERT_TRUE(psm);
  EXPECT_EQ(0x0001u, psm->UintValue() & 0x0101);
  const zivo::sdp::Element *fmts = zivo::sdp::FindAttr(rec_, 0x0303);
  ASSERT_TRUE(fmts);
  EXPECT_EQ(0x35, fmts->header);
  EXPECT_EQ(2u, fmts->header_len); /* 35 04 */
  EXPECT_EQ((Bytes{0x08, 0x01, 0x08, 0xFF}), Bytes(fmts->value.begin(), fmts->value.end()));

  Bytes body(3000, 0);
  for (size_t i = 0; i < body.size(); i++)
    body[i] = (uint8_t)(i * 13);
  auto pkts = obxpeer::OpPushPackets(client_, "n.vcf", "text/x-vcard", body, 2000);
  ASSERT_EQ(2u, pkts.size());
  ASSERT_TRUE(SendAll(pkts[0]));
  auto acc = c_.WaitEvent(kOpsAccessEvt, 5s);
  ASSERT_TRUE(acc) << d_.trace();
  EXPECT_EQ("n.vcf", CStr(acc->payload, 0, 255));
  EXPECT_EQ(1, acc->payload[525]);
  ASSERT_EQ(0, Status(c_, kOpsAccess, OpsAccessReq(1, 0, in_ + "n.vcf")));
  auto rsp = Next();
  ASSERT_TRUE(rsp);
  EXPECT_EQ(obxpeer::kContinue, (*rsp)[0]);
  rsp = Ask(pkts[1]);
  ASSERT_TRUE(rsp);
  EXPECT_EQ(obxpeer::kOk, (*rsp)[0]);
  /* a report per packet, or one sum of both when the first waited for the client */
  EXPECT_FALSE(WaitProgressTo(c_, kOpsProgressEvt, 4, 2, 3000, 5s).empty());
  auto obj = c_.WaitEvent(kOpsObjectEvt, 5s);
  ASSERT_TRUE(obj);
  EXPECT_EQ("n.vcf", CStr(obj->payload, 0, 255));
  EXPECT_EQ(body, ReadAll(in_ + "n.vcf"));
  rsp = Ask(client_.Disconnect());
  ASSERT_TRUE(rsp);
  EXPECT_EQ(obxpeer::kOk, (*rsp)[0]);
  Rfc().Disconnect();
  auto closed = c_.WaitEvent(kOpsCloseEvt, 10s);
  ASSERT_TRUE(closed) << d_.trace();
  EXPECT_EQ((CtlBytes{0, 0}), closed->payload);

  c_.Close();
  d_.Stop();
  if (Shell("command -v tshark").empty())
    GTEST_SKIP() << "tshark missing";
  std::string cap = d_.dir() + "/op.cap";
  std::string rule = "btrfcomm.dlci==" + std::to_string(scn_ * 2) + ",obex";
  std::string obex = Shell("tshark -r '" + cap + "' -d " + rule + " -Y obex 2>&1");
  EXPECT_NE(obex.find("Put"), std::string::npos) << obex;
  EXPECT_EQ(TsharkMalformedLines(cap, "", {rule}), "");
}

// 5(b): the OPC module pushes a file to the peer found over SDP; single_op closes after it.
TEST_F(OpE2e, TheClientPushesToAPeer) {
  ASSERT_EQ(0, Status(c_, kOpcEnable, OpcEnableReq(true))) << d_.trace();
  ASSERT_TRUE(l2_->ConnectIncoming());
  SerialPeer::Service ops{0x1105, 5, "OBEX Object Push", {}};
  peer_ = std::make_unique<SerialPeer>(
      *l2_, std::vector<zivo::sdp::Record>{SerialPeer::Record(0x10000, ops)});
  std::string file = d_.dir() + "/card.vcf";
  Bytes card(5000, 0);
  for (size_t i = 0; i < card.size(); i++)
    card[i] = (uint8_t)('A' + i % 26);
  std::ofstream(file, std::ios::binary).write((const char *)card.data(), card.size());
  EXPECT_EQ(0, Status(c_, kOpcPush, OpcPushReq(l2_->addr(), 1, file)));
  ASSERT_TRUE(peer_->Accept(15s)) << d_.trace();
  EXPECT_EQ(5 * 2, Rfc().dlci());
  EXPECT_EQ(peer_->LastSearchUuids(), std::vector<uint32_t>{0x1105});
  obxpeer::OpServerScript script({}, "none.vcf", 4096);
  for (int i = 0; i < 50 && script.disconnects == 0; i++) {
    auto req = Next(5s);
    if (!req)
      break;
    Bytes rsp = script.Answer(*req);
    ASSERT_TRUE(Rfc().Send(std::string(rsp.begin(), rsp.end())));
  }
  EXPECT_EQ(1, script.connects);
  EXPECT_EQ("card.vcf", script.pushed_name);
  EXPECT_EQ("text/x-vcard", script.pushed_type);
  EXPECT_EQ(card.size(), script.pushed_length);
  EXPECT_EQ(card, script.pushed);
  EXPECT_TRUE(c_.WaitEvent(kOpcOpenEvt, 5s));
  EXPECT_TRUE(c_.WaitEvent(kOpcProgressEvt, 5s));
  auto obj = c_.WaitEvent(kOpcObjectEvt, 5s);
  ASSERT_TRUE(obj) << d_.trace();
  ASSERT_EQ(260u, obj->payload.size());
  EXPECT_EQ(file, CStr(obj->payload, 0, 255));
  EXPECT_EQ(0, obj->payload[256] | obj->payload[257] << 8);
  Rfc().Disconnect();
  auto closed = c_.WaitEvent(kOpcCloseEvt, 10s);
  ASSERT_TRUE(closed) << d_.trace();
  EXPECT_EQ((CtlBytes{0, 0}), closed->payload);

  c_.Close();
  d_.Stop();
  if (Shell("command -v tshark").empty())
    GTEST_SKIP() << "tshark missing";
  std::string cap = d_.dir() + "/op.cap";
  std::string rule = "btrfcomm.dlci==10,obex";
  std::string obex = Shell("tshark -r '" + cap + "' -d " + rule + " -Y obex 2>&1");
  EXPECT_NE(obex.find("Put"), std::string::npos) << obex;
  EXPECT_EQ(TsharkMalformedLines(cap, "", {rule}), "");
}

// Two daemons on the independent controller emulator: B's OPC pushes a vCard to A's OPS, whose
// automatic answers are on, and then exchanges cards with it; the files match on both sides.
class OpEmulator : public EmulatorPair {
 protected:
  void WriteFile(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string Read(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
};

TEST_F(OpEmulator, PushAndExchangeBetweenTwoDaemons) {
  std::string in = a_.dir() + "/in/", rcv = b_.dir() + "/rcv";
  ASSERT_EQ(0, mkdir(in.c_str(), 0700));
  ASSERT_EQ(0, mkdir(rcv.c_str(), 0700));
  std::string a_card = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Daemon;A\r\nEND:VCARD\r\n";
  std::string b_card = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Daemon;B\r\nTEL:123\r\nEND:VCARD\r\n";
  WriteFile(a_.dir() + "/a.vcf", a_card);
  WriteFile(b_.dir() + "/b.vcf", b_card);
  WriteFile(b_.dir() + "/b2.vcf", b_card + b_card);
  Agents();
  ASSERT_EQ(0, Status(ca_, kOpsEnable, OpsEnableReq(0x7F))) << a_.trace();
  ASSERT_EQ(0, Status(ca_, kOpsAccess, OpsAccessReq(1, 4, in)));
  ASSERT_EQ(0, Status(ca_, kOpsAccess, OpsAccessReq(2, 4, a_.dir() + "/a.vcf")));
  ASSERT_EQ(0, Status(cb_, kOpcEnable, OpcEnableReq(true))) << b_.trace();
  std::array<uint8_t, 6> a_addr;
  std::copy(a_addr_.begin(), a_addr_.end(), a_addr.begin());

  ASSERT_EQ(0, Status(cb_, kOpcPush, OpcPushReq(a_addr, 1, b_.dir() + "/b.vcf")));
  // The link is paired first: both clients compare the number.
  CompareNumbers(false, true);
  if (HasFatalFailure())
    return;
  auto obj = cb_.WaitEvent(kOpcObjectEvt, 60s);
  ASSERT_TRUE(obj) << b_.trace() << a_.trace();
  EXPECT_EQ(0, obj->payload[256]);
  ASSERT_TRUE(cb_.WaitEvent(kOpcCloseEvt, 30s));
  EXPECT_EQ(b_card, Read(in + "b.vcf"));
  auto acc = ca_.WaitEvent(kOpsAccessEvt, 5s);
  ASSERT_TRUE(acc);
  EXPECT_EQ(0, acc->payload[525]);

  CtlBytes exch(517, 0);
  std::copy(a_addr.begin(), a_addr.end(), exch.begin());
  std::string send = b_.dir() + "/b2.vcf";
  std::memcpy(&exch[7], send.data(), send.size());
  std::memcpy(&exch[262], rcv.data(), rcv.size());
  ASSERT_EQ(0, Status(cb_, kOpcExch, exch));
  auto pushed = cb_.WaitEvent(kOpcObjectEvt, 60s);
  auto pulled = cb_.WaitEvent(kOpcObjectEvt, 30s);
  ASSERT_TRUE(pushed && pulled) << b_.trace() << a_.trace();
  EXPECT_EQ(0, pushed->payload[256]);
  EXPECT_EQ(0, pulled->payload[256]);
  EXPECT_EQ("a.vcf", CStr(pulled->payload, 0, 255));
  ASSERT_TRUE(cb_.WaitEvent(kOpcCloseEvt, 30s));
  EXPECT_EQ(b_card + b_card, Read(in + "b2.vcf"));
  EXPECT_EQ(a_card, Read(rcv + "/a.vcf"));
}

}  // namespace

// The stack's own object push and folder-browsing servers are built and started with the
// stack, but nothing enables them: with no client at all, a peer finds neither service.
TEST(OpStackServersE2e, APeerFindsNoObjectPushOrFileTransferRecordWithoutAClient) {
  Daemon d;
  Daemon::Options o;
  o.connectable = true;
  ASSERT_TRUE(d.Start(o)) << d.trace();
  L2capPeer l2(*d.sim());
  ASSERT_TRUE(l2.ConnectIncoming());
  for (uint16_t uuid : {0x1105, 0x1106}) {
    // The search is answered, and the answer holds no record.
    std::optional<zivo::sdp::Element> lists = SearchDaemon(l2, uuid, 5s);
    ASSERT_TRUE(lists) << std::hex << uuid << d.trace();
    EXPECT_TRUE(lists->children.empty()) << std::hex << uuid;
  }
}
