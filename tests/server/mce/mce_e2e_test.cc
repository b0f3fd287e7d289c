// Message access client end to end: the real daemon against the controller simulator, a control
// client driving the MCE module (1950-1963), and a simulated phone serving message access
// server records, accepting the daemon's OBEX sessions over L2CAP and connecting back to its
// notification server. The search and the record chosen, the owner and slot rules, the
// response timer, listings and event reports cut into client events, message bodies through
// the FIFOs, and tshark's view of the capture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "control_client.h"
#include "daemon_fixture.h"
#include "l2cap_peer.h"
#include "mas_peer.h"
#include "obex_peer.h"
#include "shell.h"

using namespace zivo::test;
using namespace std::chrono_literals;
using obxpeer::Bytes;
namespace op = obxpeer;

namespace {

constexpr uint16_t kEnable = 1950, kDisable = 1951, kMnStart = 1952, kOpen = 1955,
                   kClose = 1956, kPush = 1960, kAbort = 1961, kGet = 1962, kSet = 1963;
constexpr uint16_t kStartEvt = 1964, kOpenEvt = 1966, kCloseEvt = 1967, kDisableEvt = 1968,
                   kMnOpenEvt = 1969, kNotifEvt = 1971, kMsgListEvt = 1977, kGetMsgEvt = 1978,
                   kPushEvt = 1979, kDataReqEvt = 1980, kProgEvt = 1981, kInstancesEvt = 1986;
constexpr uint16_t kPsm = 0x1003;

uint16_t U16(const CtlBytes &b, size_t off) {
  return off + 1 < b.size() ? uint16_t(b[off] | b[off + 1] << 8) : 0xFFFF;
}
uint32_t U32(const CtlBytes &b, size_t off) { return U16(b, off) | uint32_t(U16(b, off + 2)) << 16; }
Bytes B(const std::string &s) { return Bytes(s.begin(), s.end()); }
Bytes TypeOf(const std::string &s) {
  Bytes b = B(s);
  b.push_back(0);
  return b;
}

/* The client's end of a slot's FIFOs: message bodies read from one, pushed bytes written to the
 * other. */
struct MceFifos {
  int rx = -1, tx = -1;
  ~MceFifos() {
    if (rx >= 0)
      close(rx);
    if (tx >= 0)
      close(tx);
  }
  bool Open(const std::string &dir, int slot) {
    std::string base = dir + "/./";
    for (int i = 0; i < 300 && (rx < 0 || tx < 0); i++) {
      if (rx < 0)
        rx = open((base + "bt-mce-rx-fifo-" + std::to_string(slot)).c_str(), O_RDONLY | O_NONBLOCK);
      if (tx < 0)
        tx = open((base + "bt-mce-tx-fifo-" + std::to_string(slot)).c_str(), O_WRONLY | O_NONBLOCK);
      if (rx < 0 || tx < 0)
        std::this_thread::sleep_for(10ms);
    }
    return rx >= 0 && tx >= 0;
  }
  std::string Read(size_t n, std::chrono::milliseconds timeout = 5s) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
      char buf[512];
      ssize_t got = read(rx, buf, sizeof(buf));
      if (got > 0)
        out.append(buf, size_t(got));
      else
        std::this_thread::sleep_for(5ms);
    }
    return out;
  }
  bool Write(const std::string &s) { return write(tx, s.data(), s.size()) == ssize_t(s.size()); }
};

class MceE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    Daemon::Options o;
    o.args = {"-b", "mce.cap"};
    o.connectable = true;
    ASSERT_TRUE(d_.Start(o)) << d_.trace();
    ASSERT_TRUE(c_.Connect(d_.socket_path()));
    l2_ = std::make_unique<L2capPeer>(*d_.sim());
    ASSERT_TRUE(l2_->ConnectIncoming());
  }
  void Peer(const std::vector<MasPeer::Instance> &insts, std::vector<uint16_t> psms) {
    std::vector<zivo::sdp::Record> recs;
    for (size_t i = 0; i < insts.size(); i++)
      recs.push_back(MasPeer::Record(uint32_t(0x10000 + i), insts[i]));
    peer_ = std::make_unique<MasPeer>(*l2_, recs, psms);
  }
  static MasPeer::Instance Inst(int id, uint16_t psm) {
    MasPeer::Instance i;
    i.inst_id = id;
    i.psm = MasPeer::Psm(psm);
    return i;
  }
  int Status(ControlClient &c, uint16_t id, const CtlBytes &p) {
    auto r = c.Request(id, p, 10s);
    return r ? r->status() : -1;
  }
  CtlBytes Addr(size_t size, size_t at = 0) {
    CtlBytes p(size, 0);
    std::copy(l2_->addr().begin(), l2_->addr().end(), p.begin() + long(at));
    return p;
  }
  CtlBytes OpenReq(uint8_t inst) {
    CtlBytes p = Addr(8);
    p[6] = inst;
    return p;
  }
  /* 1955 accepted on `psm`: the session handle of the open event (0 on failure). */
  uint16_t Opened(uint8_t inst, uint16_t psm) {
    EXPECT_EQ(0, Status(c_, kOpen, OpenReq(inst)));
    auto cid = peer_->AcceptSession(psm);
    EXPECT_TRUE(cid) << d_.trace();
    if (!cid)
      return 0;
    cids_[inst] = *cid;
    auto ev = c_.WaitEvent(kOpenEvt, 10s);
    EXPECT_TRUE(ev) << d_.trace();
    if (!ev)
      return 0;
    EXPECT_EQ(0, U16(ev->payload, 0));
    EXPECT_EQ(inst, ev->payload[4]);
    EXPECT_EQ(42, ev->payload[12]);
    EXPECT_EQ(44, ev->payload[13]);
    return U16(ev->payload, 2);
  }
  CtlBytes GetReq(uint8_t type) { return Addr(type == 2 ? 8 + 816 : 8 + 14, 1); }
  CtlBytes SetReq() { return Addr(266, 1); }
  void Put16(CtlBytes &p, size_t at, uint16_t v) {
    p[at] = uint8_t(v);
    p[at + 1] = uint8_t(v >> 8);
  }
  /* The next request the peer gets on instance `inst`'s session, parsed. */
  op::Parsed Next(uint8_t inst, std::chrono::milliseconds timeout = 10s) {
    auto pkt = peer_->Next(cids_[inst], timeout);
    return pkt ? op::Parse(*pkt) : op::Parsed();
  }
  bool Answer(uint8_t inst, uint8_t code, const std::vector<Bytes> &hdrs = {}) {
    return peer_->Answer(cids_[inst], peer_->Rsp(code, hdrs));
  }
  /* 1952 with features 0x7F: the notification server's PSM, as the peer finds it in its
   * record (0 when it cannot). */
  uint16_t StartMns() {
    CtlBytes mn(156, 0);
    std::memcpy(mn.data(), "MAP MNS", 7);
    mn[152] = 0x7F;
    EXPECT_EQ(0, Status(c_, kMnStart, mn));
    auto started = c_.WaitEvent(kStartEvt, 10s);
    EXPECT_TRUE(started) << d_.trace();
    if (!started)
      return 0;
    EXPECT_EQ(0, U16(started->payload, 0));
    std::vector<zivo::sdp::Element> recs = peer_->serial().SearchDaemon(0x1133);
    EXPECT_EQ(1u, recs.size());
    if (recs.size() != 1)
      return 0;
    rec_ = recs[0];
    const zivo::sdp::Element *psm_attr = zivo::sdp::FindAttr(rec_, 0x0200);
    EXPECT_NE(nullptr, psm_attr);
    return psm_attr != nullptr ? uint16_t(psm_attr->UintValue()) : 0;
  }

  Daemon d_;
  ControlClient c_;
  std::unique_ptr<L2capPeer> l2_;
  std::unique_ptr<MasPeer> peer_;
  uint16_t cids_[8] = {0};
  zivo::sdp::Element rec_; /* the notification server's record */
};

// The search and the record chosen, the Connect, owner and slot rules.
TEST_F(MceE2e, SessionsAndTheirRules) {
  MasPeer::Instance no_rfcomm = Inst(0, 0);
  no_rfcomm.version = 0x0100;
  no_rfcomm.psm.clear();
  Peer({no_rfcomm, Inst(0, 0x1002), Inst(0, 0x1101), Inst(0, kPsm), Inst(1, 0x1005),
        Inst(2, 0x1007), Inst(3, 0x1009), Inst(4, 0x100B)},
       {kPsm, 0x1005, 0x1007, 0x1009, 0x100B});
  ControlClient other;
  ASSERT_TRUE(other.Connect(d_.socket_path()));
  CtlBytes en(1, 0);
  ASSERT_EQ(0, Status(c_, kEnable, en)) << d_.trace();
  EXPECT_EQ(203, Status(other, kEnable, en));
  EXPECT_EQ(1853, Status(other, kOpen, OpenReq(0))) << "an open from another client";

  uint16_t s0 = Opened(0, kPsm);
  ASSERT_NE(0, s0);
  EXPECT_EQ(peer_->serial().LastSearchUuids(), std::vector<uint32_t>{0x1132});
  /* the attributes of the database, in ascending order as the search sends them */
  EXPECT_EQ(peer_->serial().LastSearchAttrs(),
            (std::vector<uint16_t>{0x0001, 0x0004, 0x0009, 0x0100, 0x0200, 0x0315, 0x0316, 0x0317}));
  op::Parsed conn = op::Parse(peer_->last_connect, op::Kind::kConnect);
  ASSERT_TRUE(conn.valid);
  ASSERT_NE(nullptr, conn.Find(op::kTarget));
  EXPECT_EQ(MasPeer::kMasTarget, conn.Find(op::kTarget)->value);
  int searches = peer_->serial().searches();

  /* requests of another client change nothing */
  CtlBytes close = Addr(8);
  Put16(close, 6, s0);
  EXPECT_EQ(205, Status(other, kClose, close));
  EXPECT_EQ(205, Status(other, 1954, close));
  EXPECT_EQ(205, Status(other, kAbort, OpenReq(0)));
  EXPECT_EQ(1853, Status(c_, kOpen, OpenReq(0))) << "instance 0 twice";

  /* further instances of the connected peer: no new search */
  for (uint8_t i = 1; i < 4; i++)
    ASSERT_NE(0, Opened(i, uint16_t(0x1003 + 2 * i)));
  EXPECT_EQ(searches, peer_->serial().searches());
  EXPECT_EQ(1853, Status(c_, kOpen, OpenReq(4))) << "a fifth instance";

  /* two requests on one slot: the second waits its turn */
  CtlBytes fl = GetReq(1);
  fl[0] = 1;
  Put16(fl, 8, s0);
  Put16(fl, 10, 10);
  ASSERT_EQ(0, Status(c_, kGet, fl));
  CtlBytes sf = SetReq();
  sf[0] = 1;
  Put16(sf, 8, s0);
  EXPECT_EQ(1863, Status(c_, kSet, sf));
  op::Parsed req = Next(0);
  EXPECT_EQ(TypeOf("x-obex/folder-listing"), req.Find(op::kType)->value);
  ASSERT_TRUE(Answer(0, op::kOk, {op::HdrBytes(op::kEndOfBody, B("<folder-listing/>"))}));
  ASSERT_TRUE(c_.WaitEvent(1976, 10s));

  /* a third peer while two slots hold peers */
  CtlBytes second = OpenReq(0);
  second[5] = 0x77;
  EXPECT_EQ(0, Status(c_, kOpen, second));
  CtlBytes third = OpenReq(0);
  third[5] = 0x78;
  EXPECT_EQ(1853, Status(c_, kOpen, third));
}

// The phone closes one of two sessions: a request on the closed one is refused (104) and leaves
// the slot free, so that a request on the other is accepted and answered.
TEST_F(MceE2e, ARequestOnASessionThePhoneClosedIsRefused) {
  Peer({Inst(0, kPsm), Inst(1, 0x1005)}, {kPsm, 0x1005});
  ASSERT_EQ(0, Status(c_, kEnable, CtlBytes(1, 0))) << d_.trace();
  uint16_t s0 = Opened(0, kPsm), s1 = Opened(1, 0x1005);
  ASSERT_NE(0, s0);
  ASSERT_NE(0, s1);
  ASSERT_TRUE(peer_->l2().Close(cids_[0])) << d_.trace();
  auto closed = c_.WaitEvent(kCloseEvt, 10s);
  ASSERT_TRUE(closed) << d_.trace();
  EXPECT_EQ(s0, U16(closed->payload, 2));
  for (uint16_t s : {s0, s1}) {
    CtlBytes fl = GetReq(1);
    fl[0] = 1;
    Put16(fl, 8, s);
    Put16(fl, 10, 10);
    CtlBytes sf = SetReq();
    sf[0] = 1;
    Put16(sf, 8, s);
    if (s == s0) {
      EXPECT_EQ(104, Status(c_, kGet, fl));
      EXPECT_EQ(104, Status(c_, kSet, sf));
      continue;
    }
    ASSERT_EQ(0, Status(c_, kGet, fl));
    op::Parsed req = Next(1);
    ASSERT_NE(nullptr, req.Find(op::kType));
    EXPECT_EQ(TypeOf("x-obex/folder-listing"), req.Find(op::kType)->value);
    ASSERT_TRUE(Answer(1, op::kOk, {op::HdrBytes(op::kEndOfBody, B("<folder-listing/>"))}));
    auto listed = c_.WaitEvent(1976, 10s);
    ASSERT_TRUE(listed) << d_.trace();
  }
}

// Six records: the discovery lists four.
TEST_F(MceE2e, DiscoveryListsFourInstances) {
  std::vector<MasPeer::Instance> six;
  for (int i = 0; i < 6; i++)
    six.push_back(Inst(i, uint16_t(0x1003 + 2 * i)));
  Peer(six, {});
  ASSERT_EQ(0, Status(c_, kEnable, CtlBytes(1, 0))) << d_.trace();
  CtlBytes g = Addr(8 + 14, 8);
  g[0] = 4;
  ASSERT_EQ(0, Status(c_, kGet, g));
  auto ev = c_.WaitEvent(kInstancesEvt, 15s);
  ASSERT_TRUE(ev) << d_.trace();
  EXPECT_EQ(4u, U32(ev->payload, 0));
  EXPECT_EQ(0, U16(ev->payload, 4));
  for (int i = 0; i < 4; i++) {
    size_t at = 12 + size_t(i) * 32;
    EXPECT_EQ(i, ev->payload[at]);
    EXPECT_EQ("SMS/MMS", std::string((const char *)&ev->payload[at + 1], 7));
    EXPECT_EQ(0x0102, U16(ev->payload, at + 24));
    EXPECT_EQ(0x7Fu, U32(ev->payload, at + 28));
  }
}

// Unanswered Disconnect and Abort end on the response timer.
TEST_F(MceE2e, UnansweredDisconnectAndAbort) {
  Peer({Inst(0, kPsm)}, {kPsm});
  ASSERT_EQ(0, Status(c_, kEnable, CtlBytes(1, 0))) << d_.trace();
  uint16_t s0 = Opened(0, kPsm);
  ASSERT_NE(0, s0);
  CtlBytes close = Addr(8);
  Put16(close, 6, s0);
  ASSERT_EQ(0, Status(c_, kClose, close));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(op::kDisconnect, Next(0).code);
  auto ev = c_.WaitEvent(kCloseEvt, 10s);
  ASSERT_TRUE(ev) << d_.trace();
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, 1500ms);
  EXPECT_LE(waited, 10s) << "a loaded machine may be slow, but the timer ends it";
  EXPECT_EQ(255, ev->payload[12]);

  s0 = Opened(0, kPsm);
  ASSERT_NE(0, s0);
  CtlBytes g = GetReq(0);
  Put16(g, 8, s0);
  g[20] = 2;
  ASSERT_EQ(0, Status(c_, kGet, g));
  EXPECT_EQ(op::kGet | 0x80, Next(0).code);
  ASSERT_EQ(0, Status(c_, kAbort, OpenReq(0)));
  EXPECT_EQ(0xFF, Next(0).code) << "Abort";
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(op::kDisconnect, Next(0).code) << "after the Abort's time-out";
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1500ms);
  ev = c_.WaitEvent(kCloseEvt, 10s);
  ASSERT_TRUE(ev) << d_.trace();
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 3s);
}

// A cancelled open is closed once it is up, and only it; disable closes what is open first.
TEST_F(MceE2e, CancelAndDisable) {
  Peer({Inst(0, kPsm), Inst(1, 0x1005)}, {kPsm, 0x1005});
  ASSERT_EQ(0, Status(c_, kEnable, CtlBytes(1, 0))) << d_.trace();
  uint16_t s1 = Opened(1, 0x1005);
  ASSERT_NE(0, s1);
  ASSERT_EQ(0, Status(c_, kOpen, OpenReq(0)));
  CtlBytes cancel = OpenReq(0);
  cancel.resize(7);
  EXPECT_EQ(0, Status(c_, 1957, cancel));
  EXPECT_EQ(205, Status(c_, 1957, cancel)) << "already cancelled";
  auto cid = peer_->AcceptSession(kPsm);
  ASSERT_TRUE(cid) << d_.trace();
  cids_[0] = *cid;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(op::kDisconnect, Next(0).code);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms) << "closed after a pause";
  ASSERT_TRUE(Answer(0, op::kOk));
  auto closed = c_.WaitEvent(kCloseEvt, 10s);
  ASSERT_TRUE(closed) << d_.trace();
  EXPECT_EQ(0, closed->payload[4]);
  EXPECT_FALSE(c_.WaitEvent(kOpenEvt, 200ms)) << "the cancelled open is not reported open";

  /* the other instance stayed open; disable closes it, then reports */
  ASSERT_EQ(0, Status(c_, kDisable, CtlBytes(4, 0)));
  EXPECT_EQ(op::kDisconnect, Next(1).code);
  ASSERT_TRUE(Answer(1, op::kOk));
  closed = c_.WaitEvent(kCloseEvt, 10s);
  ASSERT_TRUE(closed) << d_.trace();
  EXPECT_EQ(s1, U16(closed->payload, 2));
  auto disabled = c_.WaitEvent(kDisableEvt, 10s);
  ASSERT_TRUE(disabled) << d_.trace();
  EXPECT_EQ(0, U16(disabled->payload, 0));
}

// A device without a message access session connects to the notification server twice and
// hangs up each time after the refusal: each refused block listens again once its channel has
// closed, so the phone's own notification Connect is accepted; and the refusals touch no slot:
// the phone's request still outstanding keeps its slot busy.
TEST_F(MceE2e, RefusedNotificationConnectsLeaveTheServerListening) {
  Peer({Inst(0, kPsm)}, {kPsm});
  ASSERT_EQ(0, Status(c_, kEnable, CtlBytes(1, 0))) << d_.trace();
  uint16_t mns_psm = StartMns();
  ASSERT_NE(0, mns_psm);
  uint16_t s0 = Opened(0, kPsm);
  ASSERT_NE(0, s0);
  CtlBytes fl = GetReq(1);
  fl[0] = 1;
  Put16(fl, 8, s0);
  ASSERT_EQ(0, Status(c_, kGet, fl));
  ASSERT_TRUE(Next(0).valid) << d_.trace();

  L2capPeer l2b(*d_.sim(), {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x02}, 0x0043);
  ASSERT_TRUE(l2b.ConnectIncoming());
  MasPeer stranger(l2b, {}, {});
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(0xC3, stranger.ConnectMns(mns_psm));
    auto refused = c_.WaitEvent(kMnOpenEvt, 10s);
    ASSERT_TRUE(refused);
    EXPECT_EQ(1851, U16(refused->payload, 0));
    ASSERT_TRUE(l2b.Close(stranger.mns_cid())) << d_.trace();
  }
  CtlBytes sf = SetReq();
  sf[0] = 1;
  Put16(sf, 8, s0);
  EXPECT_EQ(1863, Status(c_, kSet, sf)) << "the listing is still outstanding";
  ASSERT_TRUE(Answer(0, op::kOk, {op::HdrBytes(op::kEndOfBody, B("<folder-listing/>"))}));
  ASSERT_TRUE(c_.WaitEvent(1976, 10s));

  EXPECT_EQ(0xA0, peer_->ConnectMns(mns_psm)) << d_.trace();
  auto opened = c_.WaitEvent(kMnOpenEvt, 10s);
  ASSERT_TRUE(opened);
  EXPECT_EQ(0, U16(opened->payload, 0));
}

// Notification server, listings, reports, bodies, close and disable; the capture decodes clean.
TEST_F(MceE2e, EndToEnd) {
  Peer({Inst(0, kPsm)}, {kPsm});
  ASSERT_EQ(0, Status(c_, kEnable, CtlBytes(1, 0))) << d_.trace();
  uint16_t mns_psm = StartMns();
  ASSERT_NE(0, mns_psm);

  /* the peer finds the notification server's record */
  const zivo::sdp::Element *prof = zivo::sdp::FindAttr(rec_, 0x0009);
  ASSERT_NE(nullptr, prof);
  ASSERT_EQ(1u, prof->children.size());
  ASSERT_EQ(2u, prof->children[0].children.size());
  EXPECT_EQ(0x1134u, prof->children[0].children[0].UintValue());
  EXPECT_EQ(0x0102u, prof->children[0].children[1].UintValue());
  const zivo::sdp::Element *feat = zivo::sdp::FindAttr(rec_, 0x0317);
  ASSERT_NE(nullptr, feat);
  EXPECT_EQ(0x7Fu, feat->UintValue());

  /* no message access session yet: refused */
  EXPECT_EQ(0xC3, peer_->ConnectMns(mns_psm));
  auto mopen = c_.WaitEvent(kMnOpenEvt, 10s);
  ASSERT_TRUE(mopen);
  EXPECT_EQ(1851, U16(mopen->payload, 0));

  uint16_t s0 = Opened(0, kPsm);
  ASSERT_NE(0, s0);
  MceFifos fifo;
  ASSERT_TRUE(fifo.Open(d_.dir(), 0)) << d_.trace();

  /* a listing of 1200 bytes in one response: events of 511, 511 and 178 bytes */
  CtlBytes ml = GetReq(2);
  ml[0] = 2;
  Put16(ml, 8, s0);
  std::memcpy(&ml[10], "inbox", 5);
  ASSERT_EQ(0, Status(c_, kGet, ml));
  op::Parsed req = Next(0);
  EXPECT_EQ(TypeOf("x-bt/MAP-msg-listing"), req.Find(op::kType)->value);
  std::string listing(1200, 'x');
  for (size_t i = 0; i < listing.size(); i++)
    listing[i] = char('a' + i % 26);
  ASSERT_TRUE(Answer(0, op::kOk,
                     {op::HdrTriplets(0x4C, {{0x12, {0x00, 0x05}}, {0x0D, {0x01}}}),
                      op::HdrBytes(op::kEndOfBody, B(listing))}));
  std::string joined;
  std::vector<uint16_t> lens;
  for (int i = 0; i < 3; i++) {
    auto ev = c_.WaitEvent(kMsgListEvt, 10s);
    ASSERT_TRUE(ev) << d_.trace();
    lens.push_back(U16(ev->payload, 518));
    joined.append((const char *)ev->payload.data(), U16(ev->payload, 518));
    EXPECT_EQ(0, ev->payload[U16(ev->payload, 518)]) << "terminated";
    EXPECT_EQ(i == 2 ? 1 : 0, ev->payload[520]);
    EXPECT_EQ(5, U16(ev->payload, 512));
    EXPECT_EQ(1, ev->payload[514]);
    EXPECT_EQ(0, U16(ev->payload, 522));
  }
  EXPECT_EQ((std::vector<uint16_t>{511, 511, 178}), lens);
  EXPECT_EQ(listing, joined);

  /* a message got in two responses: its bytes in order on the FIFO */
  CtlBytes g = GetReq(0);
  Put16(g, 8, s0);
  g[17] = 0x01;
  g[18] = 0x2a;
  g[20] = 2;
  ASSERT_EQ(0, Status(c_, kGet, g));
  req = Next(0);
  ASSERT_NE(nullptr, req.Find(op::kName));
  EXPECT_EQ(u"012a", op::UnicodeOf(req.Find(op::kName)->value).substr(0, 4));
  ASSERT_TRUE(Answer(0, op::kContinue, {op::HdrBytes(op::kBody, B("Hello "))}));
  /* a listing asked meanwhile reaches the session and is refused there; the get goes on */
  ASSERT_EQ(0, Status(c_, kAbort, [&] {
              CtlBytes a = OpenReq(9);
              return a;
            }()));
  ASSERT_EQ(0, Status(c_, kGet, ml));
  auto refused = c_.WaitEvent(kMsgListEvt, 10s);
  ASSERT_TRUE(refused);
  EXPECT_EQ(1851, U16(refused->payload, 522));
  req = Next(0);
  EXPECT_EQ(op::kGet | 0x80, req.code);
  ASSERT_TRUE(Answer(0, op::kOk, {op::HdrBytes(op::kEndOfBody, B("World"))}));
  EXPECT_EQ("Hello World", fifo.Read(11));
  auto p1 = c_.WaitEvent(kProgEvt, 10s), p2 = c_.WaitEvent(kProgEvt, 10s);
  ASSERT_TRUE(p1 && p2);
  EXPECT_EQ(6u, U32(p1->payload, 0));
  EXPECT_EQ(5u, U32(p2->payload, 0));
  auto got = c_.WaitEvent(kGetMsgEvt, 10s);
  ASSERT_TRUE(got) << d_.trace();
  EXPECT_EQ(0, U16(got->payload, 0));

  /* pushes: fewer bytes than asked end the message in one final Put */
  CtlBytes push(260, 0);
  Put16(push, 0, s0);
  std::memcpy(&push[2], "outbox", 6);
  push[257] = 0xFF;
  push[258] = 0xFF;
  push[259] = 1;
  auto push_once = [&](const std::string &msg, uint8_t want_code) -> CtlBytes {
    auto dr = c_.WaitEvent(kDataReqEvt, 10s);
    EXPECT_TRUE(dr) << d_.trace();
    if (!dr)
      return {};
    EXPECT_EQ(8u, dr->payload.size());
    EXPECT_EQ(s0, U16(dr->payload, 4));
    EXPECT_TRUE(fifo.Write(msg));
    auto pkt = peer_->Next(cids_[0]);
    EXPECT_TRUE(pkt);
    if (!pkt)
      return {};
    op::Parsed p = op::Parse(*pkt);
    EXPECT_EQ(want_code, p.code);
    const op::Header *body = p.Find(want_code == 0x82 ? op::kEndOfBody : op::kBody);
    EXPECT_NE(nullptr, body);
    if (body != nullptr) {
      EXPECT_EQ(B(msg), body->value);
    }
    return dr->payload;
  };
  ASSERT_EQ(0, Status(c_, kPush, push));
  push_once(std::string(1000, 'm'), 0x82);
  ASSERT_TRUE(Answer(0, op::kOk, {op::HdrText(op::kName, "1A2B3C4D5E6F7081")}));
  auto pushed = c_.WaitEvent(kPushEvt, 10s);
  ASSERT_TRUE(pushed) << d_.trace();
  EXPECT_EQ(0, U16(pushed->payload, 2));
  EXPECT_EQ((Bytes{0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x70, 0x81}),
            Bytes(pushed->payload.begin() + 4, pushed->payload.begin() + 12));

  /* 2500 bytes written at once reach the peer whole */
  ASSERT_EQ(0, Status(c_, kPush, push));
  push_once(std::string(2500, 'n'), 0x82);
  ASSERT_TRUE(Answer(0, op::kOk, {op::HdrText(op::kName, "0001")}));
  ASSERT_TRUE(c_.WaitEvent(kPushEvt, 10s));

  /* exactly what was asked: a further request follows */
  ASSERT_EQ(0, Status(c_, kPush, push));
  auto dr = c_.WaitEvent(kDataReqEvt, 10s);
  ASSERT_TRUE(dr);
  uint32_t asked = U32(dr->payload, 0);
  ASSERT_GT(asked, 0u);
  ASSERT_LT(asked, 8192u);
  ASSERT_TRUE(fifo.Write(std::string(asked, 'p')));
  auto pkt = peer_->Next(cids_[0]);
  ASSERT_TRUE(pkt);
  EXPECT_EQ(op::kPut, op::Parse(*pkt).code) << "not final";
  ASSERT_TRUE(Answer(0, op::kContinue));
  push_once("tail", 0x82);
  ASSERT_TRUE(Answer(0, op::kOk, {op::HdrText(op::kName, "0002")}));
  ASSERT_TRUE(c_.WaitEvent(kPushEvt, 10s));

  /* an event report in three Puts */
  ASSERT_EQ(0xA0, peer_->ConnectMns(mns_psm));
  mopen = c_.WaitEvent(kMnOpenEvt, 10s);
  ASSERT_TRUE(mopen);
  EXPECT_EQ(0, U16(mopen->payload, 0));
  std::vector<std::string> parts = {"<MAP-event-report version=\"1.0\">",
                                    "<event type=\"NewMessage\" handle=\"12\"/>",
                                    "</MAP-event-report>"};
  EXPECT_EQ(0x90, peer_->MnsSend(peer_->ReportPut(true, false, parts[0], true, 0)));
  EXPECT_EQ(0x90, peer_->MnsSend(peer_->ReportPut(false, false, parts[1])));
  EXPECT_EQ(0xA0, peer_->MnsSend(peer_->ReportPut(false, true, parts[2])));
  for (int i = 0; i < 3; i++) {
    auto ev = c_.WaitEvent(kNotifEvt, 10s);
    ASSERT_TRUE(ev) << d_.trace();
    EXPECT_EQ(parts[size_t(i)], std::string((const char *)ev->payload.data(), U16(ev->payload, 962)));
    EXPECT_EQ(i == 2 ? 1 : 0, ev->payload[964]);
    EXPECT_EQ(0, U16(ev->payload, 966));
  }
  /* without MASInstanceID: refused and reported failed */
  EXPECT_EQ(0xC0, peer_->MnsSend(peer_->ReportPut(true, true, "<x/>", false)));
  auto bad = c_.WaitEvent(kNotifEvt, 10s);
  ASSERT_TRUE(bad);
  EXPECT_EQ(1851, U16(bad->payload, 966));
  std::vector<Bytes> act;
  if (peer_->mns_client().conn_id())
    act.push_back(op::Hdr4(op::kConnectionId, *peer_->mns_client().conn_id()));
  act.push_back(op::Hdr1(0x94, 0));
  EXPECT_EQ(0xD1, peer_->MnsSend(op::Request(0x86, act)));

  /* close, then disable */
  CtlBytes close = Addr(8);
  Put16(close, 6, s0);
  ASSERT_EQ(0, Status(c_, kClose, close));
  EXPECT_EQ(op::kDisconnect, Next(0).code);
  ASSERT_TRUE(Answer(0, op::kOk));
  auto closed = c_.WaitEvent(kCloseEvt, 10s);
  ASSERT_TRUE(closed) << d_.trace();
  EXPECT_EQ(0, U16(closed->payload, 0));
  ASSERT_EQ(0, Status(c_, kDisable, CtlBytes(4, 0)));
  auto disabled = c_.WaitEvent(kDisableEvt, 10s);
  ASSERT_TRUE(disabled) << d_.trace();
  EXPECT_EQ(0, U16(disabled->payload, 0));

  c_.Close();
  d_.Stop();
  if (Shell("command -v tshark").empty())
    GTEST_SKIP() << "tshark missing";
  std::string cap = d_.dir() + "/mce.cap";
  std::vector<std::string> rules = {"btl2cap.psm==" + std::to_string(kPsm) + ",obex",
                                    "btl2cap.psm==" + std::to_string(mns_psm) + ",obex"};
  std::string obex = Shell("tshark -r '" + cap + "' -d " + rules[0] + " -d " + rules[1] +
                           " -Y obex 2>&1");
  EXPECT_NE(std::string::npos, obex.find("Connect")) << obex;
  /* tshark does not join segmented SDUs: the OBEX packets of whole frames are the ones read */
  EXPECT_EQ(TsharkMalformedLines(cap, "!(btl2cap.control_sar > 0)", rules), "");
}

}  // namespace
