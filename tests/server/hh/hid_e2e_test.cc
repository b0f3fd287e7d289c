// HID host and HID device end to end: the daemon against the controller simulator, whose
// HIDP peer (SDP records, control and interrupt channels) plays a keyboard toward the HID host
// module or the host toward the HID device module. Checked on the control socket, on the HID
// report FIFO and on the L2CAP bytes the peer receives. Uses the fixed port: run in a private
// network namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "control_client.h"
#include "daemon_fixture.h"
#include "data_socket.h"
#include "hid_peer.h"
#include "l2cap_peer.h"
#include "sdp_peer.h"
#include "shell.h"

using namespace std::chrono_literals;
using namespace zivo::test;
namespace sdp = zivo::sdp;

namespace {

const std::array<uint8_t, 6> kKbd = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x01};
const Bytes kKbdAddr(kKbd.begin(), kKbd.end());
const Bytes kDescriptor = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x01, 0xC0};

Bytes Cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Le16(uint16_t v) {
  return {uint8_t(v), uint8_t(v >> 8)};
}

/* Request 412: the add request of 838 bytes. */
Bytes AddDev(const Bytes &addr, uint16_t attr_mask, uint8_t sub_class) {
  Bytes b = addr;
  b = Cat(b, Le16(attr_mask));
  b.push_back(sub_class);
  b.push_back(0);
  b.resize(838, 0);
  b[32] = uint8_t(kDescriptor.size());
  std::copy(kDescriptor.begin(), kDescriptor.end(), b.begin() + 34);
  return b;
}

class HidHostE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    Daemon::Options o;
    o.args = {"-b", "hid.cap"};
    o.connectable = true;
    ASSERT_TRUE(daemon_.Start(o)) << daemon_.trace();
    l2_ = std::make_unique<L2capPeer>(*daemon_.sim(), kKbd);
    hid_ = std::make_unique<HidPeer>(*l2_);
    hid_->SetRecords({sdp::DiRecord(0x10000, 0x0A12, 0x0001, 0x0100),
                      sdp::HidRecord(0x10001, 0x40, kDescriptor)});
    ASSERT_TRUE(c_.Connect(daemon_.socket_path()));
  }
  void TearDown() override {
    if (fifo_ >= 0)
      close(fifo_);
  }

  void Enable() {
    auto r = c_.Request(400, {0});
    ASSERT_TRUE(r);
    ASSERT_EQ(0, r->status());
    ASSERT_EQ(4u, r->payload.size());
    EXPECT_EQ(4, r->payload[2]);
    /* The report FIFO exists once enabled; the test reads it. */
    std::string path = daemon_.dir() + "/./bt-hh-fifo";
    for (int i = 0; i < 200 && fifo_ < 0; i++) {
      fifo_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
      if (fifo_ < 0)
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(fifo_, 0);
  }

  /* 402 for the keyboard; the OPEN event. */
  std::optional<ControlMsg> Open(uint8_t mode = 0) {
    auto r = c_.Request(402, Cat(kKbdAddr, {mode, 0, 0}));
    if (!r || r->status() != 0)
      return std::nullopt;
    return c_.WaitEvent(417, 20s);
  }

  /* The next FIFO record. */
  Bytes ReadRecord(std::chrono::milliseconds timeout = 5s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    Bytes buf(800);
    while (std::chrono::steady_clock::now() < end) {
      ssize_t n = read(fifo_, buf.data(), buf.size());
      if (n > 0)
        return Bytes(buf.begin(), buf.begin() + n);
      std::this_thread::sleep_for(10ms);
    }
    return {};
  }

  Daemon daemon_;
  std::unique_ptr<L2capPeer> l2_;
  std::unique_ptr<HidPeer> hid_;
  ControlClient c_;
  int fifo_ = -1;
};

// An unknown keyboard: device identification, then the HID record, then the control and the
// interrupt channel; OPEN names handle 0 and channel 4. An input report becomes one FIFO
// record; a second open is refused; after a close the next open skips both searches. The
// capture decodes without complaint.
TEST_F(HidHostE2e, OpensAKeyboardAndWritesItsReportsToTheFifo) {
  Enable();
  auto open = Open();
  ASSERT_TRUE(open) << daemon_.trace();
  ASSERT_EQ(26u, open->payload.size());
  EXPECT_EQ(0, open->status());
  EXPECT_EQ(kKbdAddr, Bytes(open->payload.begin() + 2, open->payload.begin() + 8));
  EXPECT_EQ(0, open->payload[8]);  /* handle */
  EXPECT_EQ(4, open->payload[9]);  /* channel */
  EXPECT_EQ(0, open->payload[24]); /* le_hid */
  ASSERT_TRUE(hid_->WaitOpened());
  int searches = hid_->sdp_requests();
  EXPECT_GE(searches, 2);

  Bytes report = {0xA1, 0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  ASSERT_TRUE(hid_->SendIntr(report));
  Bytes rec = ReadRecord();
  ASSERT_EQ(25u, rec.size());
  EXPECT_EQ(25, rec[0] | rec[1] << 8);
  EXPECT_EQ(0, rec[2]);
  EXPECT_EQ(10, rec[12] | rec[13] << 8);
  EXPECT_EQ(Bytes(report.begin() + 1, report.end()), Bytes(rec.begin() + 14, rec.begin() + 24));

  auto again = c_.Request(402, Cat(kKbdAddr, {0, 0, 0}));
  ASSERT_TRUE(again);
  EXPECT_EQ(1703, again->status());

  auto close_r = c_.Request(403, {0});
  ASSERT_TRUE(close_r);
  EXPECT_EQ(0, close_r->status());
  auto closed = c_.WaitEvent(418, 10s);
  ASSERT_TRUE(closed);
  EXPECT_EQ(0, closed->status());
  auto reopen = Open();
  ASSERT_TRUE(reopen);
  EXPECT_EQ(0, reopen->status());
  EXPECT_EQ(searches, hid_->sdp_requests());

  if (Shell("which tshark btmon | wc -l").find('2') == std::string::npos)
    return;
  daemon_.Stop();
  std::string cap = daemon_.dir() + "/hid.cap";
  std::string ts = Shell("tshark -r " + cap + " 2>&1");
  EXPECT_NE(ts.find("HID"), std::string::npos) << ts;
  EXPECT_EQ(ts.find("alformed"), std::string::npos) << ts;
  std::string bm = Shell("btmon -r " + cap + " 2>&1");
  EXPECT_EQ(bm.find("alformed"), std::string::npos) << bm;
  EXPECT_EQ(bm.find("invalid"), std::string::npos) << bm;

  // The trace's HID transactions (the keyboard's reports; the host sends none here), each
  // way in order, are tshark's transaction types.
  std::string numbered = daemon_.trace();
  const char *const kNames[] = {
      "Handshake",   "Control",     "",        "",        "GetReport", "SetReport",
      "GetProtocol", "SetProtocol", "GetIdle", "SetIdle", "Data",      "DataC"};
  for (int t = 0; t < 12; t++)
    if (kNames[t][0] != '\0')
      numbered = std::regex_replace(numbered, std::regex(std::string(" - ") + kNames[t] + " +"),
                                    " - type " + std::to_string(t) + " ");
  auto got =
      TraceByDirection(numbered, R"(HID (?:Control|Data) +(RECV|SENT) - type (\d+) )", "RECV");
  auto want =
      TsharkByDirection(TsharkFields(cap, "bthid", {"hci_h4.direction", "bthid.transaction_type"}));
  EXPECT_FALSE(want[1].empty());
  for (int dir : {0, 1})
    EXPECT_EQ(want[dir], got[dir]) << "direction " << dir;
}

// Discovery failures: a sub-class outside the supported types ends the open with 417 and
// frees the entry; a record without the descriptor list with 414 (407 + SDP error).
TEST_F(HidHostE2e, UnsupportedOrIncompleteRecordsFailTheOpen) {
  Enable();
  hid_->SetRecords({sdp::DiRecord(0x10000, 1, 1, 1), sdp::HidRecord(0x10001, 0x04, kDescriptor)});
  auto open = Open();
  ASSERT_TRUE(open);
  EXPECT_EQ(417, open->status());
  /* The entry was freed: its handle is unknown. */
  auto close_r = c_.Request(403, {open->payload[8]});
  ASSERT_TRUE(close_r);
  EXPECT_EQ(200, close_r->status());

  hid_->SetRecords(
      {sdp::DiRecord(0x10000, 1, 1, 1), sdp::HidRecord(0x10001, 0x40, kDescriptor, false)});
  open = Open();
  ASSERT_TRUE(open);
  EXPECT_EQ(414, open->status());
}

// Requests the module refuses itself.
TEST_F(HidHostE2e, RefusesBadHandlesTypesAndASecondDescriptorRequest) {
  Enable();
  ASSERT_TRUE(Open());
  ASSERT_TRUE(hid_->WaitOpened());
  struct {
    uint16_t id;
    Bytes payload;
    int status;
  } cases[] = {
      {403, {5}, 200},                                        /* unknown handle */
      {411, Cat({0, 4}, Le16(1)), 200},                       /* report type 4 */
      {411, Cat(Cat({0, 2}, Le16(801)), Bytes(801, 0)), 200}, /* longer than 800 */
      {405, Cat(Cat({0, 2}, Le16(700)), Bytes(700, 0)), 200}, /* longer than 699 */
  };
  for (auto &cs : cases) {
    auto r = c_.Request(cs.id, cs.payload);
    ASSERT_TRUE(r) << cs.id;
    EXPECT_EQ(cs.status, r->status()) << cs.id;
  }
  EXPECT_TRUE(hid_->QuietIntr(200ms));
  auto first = c_.Request(414, {0});
  ASSERT_TRUE(first);
  EXPECT_EQ(0, first->status());
  auto dscp = c_.WaitEvent(429);
  ASSERT_TRUE(dscp);
  ASSERT_EQ(818u, dscp->payload.size());
  EXPECT_EQ(0, dscp->status());
  EXPECT_EQ(kDescriptor.size(), size_t(dscp->payload[16] | dscp->payload[17] << 8));
  EXPECT_EQ(kDescriptor, Bytes(dscp->payload.begin() + 18,
                               dscp->payload.begin() + 18 + long(kDescriptor.size())));
  /* A device added but not connected has no descriptor to give: refused at once with 405 (as
   * the generic request 4), and the next request is served. */
  Bytes other_addr = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x07};
  auto add = c_.Request(412, AddDev(other_addr, 0, 0x40));
  ASSERT_TRUE(add);
  ASSERT_EQ(0, add->status());
  for (auto &[id, req] : {std::pair<uint16_t, Bytes>{414, {add->payload[2]}},
                          std::pair<uint16_t, Bytes>{415, {4, add->payload[2]}}}) {
    auto unconnected = c_.Request(id, req);
    ASSERT_TRUE(unconnected) << id;
    EXPECT_EQ(405, unconnected->status()) << id;
  }
  EXPECT_FALSE(c_.WaitEvent(429, 300ms));
  auto again = c_.Request(414, {0});
  ASSERT_TRUE(again);
  EXPECT_EQ(0, again->status());
  ASSERT_TRUE(c_.WaitEvent(429));
  /* A request the service has not answered yet keeps the next one out: two in one write. */
  Bytes two = Cat(ControlClient::Frame(414, {0}), ControlClient::Frame(414, {0}));
  ASSERT_TRUE(c_.SendRaw(two));
  auto first_of_two = c_.WaitReply(414);
  ASSERT_TRUE(first_of_two);
  EXPECT_EQ(0, first_of_two->status());
  auto busy = c_.WaitReply(414);
  ASSERT_TRUE(busy);
  EXPECT_EQ(401, busy->status());
  ASSERT_TRUE(c_.WaitEvent(429));
  /* Another client is not the owner. */
  ControlClient other;
  ASSERT_TRUE(other.Connect(daemon_.socket_path()));
  auto r = other.Request(414, {0});
  ASSERT_TRUE(r);
  EXPECT_EQ(205, r->status());
}

// The HID host and the HID device use the same two PSMs: while one service is enabled the
// other's enable is refused with 1705 and the first keeps its channels (the host still opens
// the keyboard); once it is disabled the other may take them.
TEST_F(HidHostE2e, HostAndDeviceDoNotTakeEachOthersChannels) {
  Enable();
  const Bytes hd_enable = Cat({0}, Bytes(6, 0xFF));
  auto hd = c_.Request(1800, hd_enable, 10s);
  ASSERT_TRUE(hd);
  EXPECT_EQ(1705, hd->status());
  auto open = Open();
  ASSERT_TRUE(open);
  EXPECT_EQ(0, open->status());
  ASSERT_TRUE(hid_->WaitOpened());

  auto disable = c_.Request(401, {0, 0, 0, 0}, 10s);
  ASSERT_TRUE(disable);
  ASSERT_EQ(0, disable->status());
  hd = c_.Request(1800, hd_enable, 10s);
  ASSERT_TRUE(hd);
  EXPECT_EQ(0, hd->status());
  auto hh = c_.Request(400, {0}, 10s);
  ASSERT_TRUE(hh);
  EXPECT_EQ((Bytes{0xA9, 0x06, 0xFF, 0}), hh->payload); /* 1705, no channel */
  hd = c_.Request(1801, {0, 0, 0, 0}, 10s);
  ASSERT_TRUE(hd);
  ASSERT_EQ(0, hd->status());
  hh = c_.Request(400, {0}, 10s);
  ASSERT_TRUE(hh);
  EXPECT_EQ(0, hh->status());
}

// An owner leaves with its enable (or, enabled, at once) under way; another client enables at
// once, retrying while the module is being released: the service is disabled for the departed
// owner, the new owner's enable is its own and succeeds, and its disable is answered once. Many
// rounds, so that the race shows on a loaded machine.
TEST_F(HidHostE2e, OwnerEnablingAfterAnOwnerLeftHearsOnlyItsOwnSession) {
  auto enable = [&](ControlClient &c) {
    std::optional<ControlMsg> r;
    for (int i = 0; i < 1000 && (!r || r->status() == 203); i++)
      r = c.Request(400, {0}, 10s);
    return r;
  };
  for (int round = 0; round < 24; round++) {
    {
      ControlClient a;
      ASSERT_TRUE(a.Connect(daemon_.socket_path()));
      if (round % 2 == 0) {
        ASSERT_TRUE(a.Send(400, {0}));
      } else {
        auto r = enable(a);
        ASSERT_TRUE(r && r->status() == 0) << round;
      }
    }
    auto r = enable(c_);
    ASSERT_TRUE(r) << round;
    ASSERT_EQ(0, r->status()) << round << daemon_.trace();
    r = c_.Request(401, {0, 0, 0, 0}, 10s);
    ASSERT_TRUE(r) << round;
    EXPECT_EQ(0, r->status()) << round;
    for (auto &m : c_.pending())
      ADD_FAILURE() << "round " << round << ": message " << (m.id & 0x3FFF) << " not asked for";
    ASSERT_TRUE(c_.pending().empty());
  }
}

// A connect indication from an address in no slot is refused with result 3.
TEST_F(HidHostE2e, UnknownDeviceIsRefused) {
  Enable();
  ASSERT_TRUE(l2_->ConnectIncoming());
  ASSERT_TRUE(l2_->SendSig(kSigConnReq, 0x21, {0x11, 0x00, 0x50, 0x00}));
  /* A pending answer may come first, while the security check runs. */
  auto rsp = l2_->WaitSig(kSigConnRsp);
  ASSERT_TRUE(rsp);
  if (rsp->u16(4) == 1)
    rsp = l2_->WaitSig(kSigConnRsp);
  ASSERT_TRUE(rsp);
  EXPECT_EQ(3, rsp->u16(4));
}

// Segmentation at the device's MTU: 96 bytes at MTU 48 go as DATA 47, DATC 47, DATC 2; 94 bytes
// as DATA 47, DATC 47 and an empty DATC.
TEST_F(HidHostE2e, SendDataIsSegmentedAtThePeersMtu) {
  l2_->SetOurMtu(48);
  Enable();
  ASSERT_TRUE(Open());
  ASSERT_TRUE(hid_->WaitOpened());
  for (size_t n : {size_t(96), size_t(94)}) {
    Bytes data(n);
    for (size_t i = 0; i < n; i++)
      data[i] = uint8_t(i);
    auto r = c_.Request(411, Cat(Cat({0, 2}, Le16(uint16_t(n))), data));
    ASSERT_TRUE(r);
    ASSERT_EQ(0, r->status());
    auto frames = hid_->WaitTransaction(false, 48);
    ASSERT_EQ(3u, frames.size()) << n;
    EXPECT_EQ(48u, frames[0].size());
    EXPECT_EQ(0xA2, frames[0][0]);
    EXPECT_EQ(48u, frames[1].size());
    EXPECT_EQ(0xB2, frames[1][0]);
    EXPECT_EQ(n == 96 ? 3u : 1u, frames[2].size());
    EXPECT_EQ(0xB2, frames[2][0]);
    EXPECT_EQ(data, HidPeer::Join(frames));
  }
}

// A device MTU above 700 is taken as 700: a 699-byte SET_REPORT goes as one 700-byte frame
// and an empty DATC; the device's handshake completes it.
TEST_F(HidHostE2e, PeerMtuAbove700IsCapped) {
  l2_->SetOurMtu(1000);
  hid_->SetCtrlAnswer([](const Bytes &f) -> std::vector<Bytes> {
    if (!f.empty() && (f[0] >> 4) == 0xB)
      return {{0x00}};
    return {};
  });
  Enable();
  ASSERT_TRUE(Open());
  ASSERT_TRUE(hid_->WaitOpened());
  auto r = c_.Request(405, Cat(Cat({0, 3}, Le16(699)), Bytes(699, 0x5A)));
  ASSERT_TRUE(r);
  ASSERT_EQ(0, r->status());
  auto frames = hid_->WaitTransaction(true, 700);
  ASSERT_EQ(2u, frames.size());
  EXPECT_EQ(700u, frames[0].size());
  EXPECT_EQ(0x53, frames[0][0]);
  EXPECT_EQ((Bytes{0xB3}), frames[1]);
  auto ev = c_.WaitEvent(422);
  ASSERT_TRUE(ev);
  EXPECT_EQ(0, ev->status());
}

// Handshakes where data was due: 0 gives 410 (transaction not supported), 14 gives 412 (capped
// at the generic error).
TEST_F(HidHostE2e, GetReportAnsweredByAHandshake) {
  Enable();
  ASSERT_TRUE(Open());
  ASSERT_TRUE(hid_->WaitOpened());
  for (auto [hs, status] : {std::pair<uint8_t, int>{0x00, 410}, {0x0E, 412}}) {
    ASSERT_EQ(0, c_.Request(404, {0, 1, 0})->status());
    auto get = hid_->WaitCtrl();
    ASSERT_TRUE(get);
    EXPECT_EQ(0x49, (*get)[0]); /* input, buffer size follows */
    EXPECT_EQ((Bytes{0x49, 0xBB, 0x02}), *get);
    ASSERT_TRUE(hid_->SendCtrl({hs}));
    auto ev = c_.WaitEvent(421);
    ASSERT_TRUE(ev);
    ASSERT_EQ(706u, ev->payload.size());
    EXPECT_EQ(status, ev->status());
  }
}

// Boot mode asked at open and refused: the device is still reported open, in report mode.
TEST_F(HidHostE2e, RefusedBootModeOpensInReportMode) {
  hid_->SetCtrlAnswer([](const Bytes &f) -> std::vector<Bytes> {
    if (f == Bytes{0x70})
      return {{0x03}};
    return {};
  });
  Enable();
  auto open = Open(1);
  ASSERT_TRUE(open);
  EXPECT_EQ(0, open->status());
  EXPECT_EQ(0, open->payload[19]);
}

// Both channels closed by the device while its link stays up: a transaction goes
// connectionless on PSM 0x8001.
TEST_F(HidHostE2e, WithoutChannelsAControlGoesConnectionless) {
  l2_->SetExtFeatures(0x2B8);
  Enable();
  ASSERT_TRUE(Open());
  ASSERT_TRUE(hid_->WaitOpened());
  ASSERT_TRUE(l2_->Close(hid_->intr_cid()));
  ASSERT_TRUE(l2_->Close(hid_->ctrl_cid()));
  ASSERT_TRUE(c_.WaitEvent(418, 10s));
  auto r = c_.Request(406, {0});
  ASSERT_TRUE(r);
  ASSERT_EQ(0, r->status());
  auto pdu = l2_->WaitPdu(0x0002, 5s);
  ASSERT_TRUE(pdu) << daemon_.trace();
  EXPECT_EQ((Bytes{0x01, 0x80, 0x60}), pdu->payload);
}

// A device added with 412 whose page times out is paged again 2 s later; a second time-out
// ends the open with 413.
TEST_F(HidHostE2e, PageTimeoutIsRetriedOnce) {
  l2_->SetAcceptCreateConnection(false);
  CtrlSim &sim = *daemon_.sim();
  Enable();
  auto add = c_.Request(412, AddDev(kKbdAddr, 0, 0x40));
  ASSERT_TRUE(add);
  ASSERT_EQ(0, add->status());
  ASSERT_EQ(0x40, 0x40);
  auto r = c_.Request(402, Cat(kKbdAddr, {0, 0, 0}));
  ASSERT_TRUE(r);
  auto fail = [&] {
    auto cc = sim.WaitCommand(0x0405, 10s);
    if (!cc)
      return false;
    Bytes ev = {0x04};
    PutU16(ev, 0);
    PutBdAddr(ev, kKbd);
    PutBytes(ev, {0x01, 0x00});
    return sim.SendEvent(0x03, ev);
  };
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(fail());
  ASSERT_TRUE(fail());
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1500ms);
  auto open = c_.WaitEvent(417, 10s);
  ASSERT_TRUE(open);
  EXPECT_EQ(413, open->status());
}

// A link lost to a supervision time-out, of a normally connectable device that does not
// reconnect by itself, is paged twice before the close is reported.
TEST_F(HidHostE2e, SupervisionTimeoutRepagesTwice) {
  hid_->SetRecords({sdp::DiRecord(0x10000, 1, 1, 1),
                    sdp::HidRecord(0x10001, 0x40, kDescriptor, true, true, false)});
  Enable();
  ASSERT_TRUE(Open());
  ASSERT_TRUE(hid_->WaitOpened());
  l2_->SetAcceptCreateConnection(false);
  CtrlSim &sim = *daemon_.sim();
  size_t pages = sim.CountCommands(0x0405);
  ASSERT_TRUE(l2_->DropLink(0x08));
  for (size_t i = 1; i <= 2; i++) {
    ASSERT_TRUE(sim.WaitCommandCount(0x0405, pages + i, 10s)) << i;
    Bytes ev = {0x04};
    PutU16(ev, 0);
    PutBdAddr(ev, kKbd);
    PutBytes(ev, {0x01, 0x00});
    ASSERT_TRUE(sim.SendEvent(0x03, ev));
  }
  EXPECT_TRUE(c_.WaitEvent(418, 10s));
}

// Removing a connected device: the reply, then CLOSE with status 0.
TEST_F(HidHostE2e, RemovingAConnectedDeviceClosesIt) {
  Enable();
  ASSERT_TRUE(Open());
  ASSERT_TRUE(hid_->WaitOpened());
  auto r = c_.Request(413, Cat(kKbdAddr, {0}));
  ASSERT_TRUE(r);
  EXPECT_EQ(0, r->status());
  auto ev = c_.WaitEvent(418);
  ASSERT_TRUE(ev);
  EXPECT_EQ((Bytes{0, 0, 0, 0}), ev->payload);
}

// The keyboard reconnects by itself, its control channel up and its interrupt channel still to
// come, when the client opens it: the open waits for the keyboard's own connection and
// reports it open, and the keyboard stays known (its removal is done and closes it).
TEST_F(HidHostE2e, OpenRacingTheKeyboardsReconnectionWaitsForIt) {
  Enable();
  auto add = c_.Request(412, AddDev(kKbdAddr, 0, 0x40));
  ASSERT_TRUE(add);
  ASSERT_EQ(0, add->status());
  ASSERT_TRUE(l2_->ConnectIncoming());
  ASSERT_TRUE(l2_->Open(HidPeer::kCtrlPsm)) << daemon_.trace();
  auto r = c_.Request(402, Cat(kKbdAddr, {0, 0, 0}));
  ASSERT_TRUE(r);
  EXPECT_EQ(0, r->status());
  EXPECT_FALSE(c_.WaitEvent(417, 300ms)) << "the open ended before the keyboard's connection";
  ASSERT_TRUE(l2_->Open(HidPeer::kIntrPsm)) << daemon_.trace();
  auto open = c_.WaitEvent(417, 10s);
  ASSERT_TRUE(open) << daemon_.trace();
  EXPECT_EQ(0, open->status());
  auto rm = c_.Request(413, Cat(kKbdAddr, {0}));
  ASSERT_TRUE(rm);
  EXPECT_EQ(0, rm->status());
  EXPECT_TRUE(c_.WaitEvent(418, 5s));
}

/* A client of the NFC relay's NCI socket: messages {UINT16 length + 2, UINT16 id, data}. */
class NciSocket : public DataSocket {
 public:
  bool SendMsg(uint16_t id, const Bytes &data) {
    Bytes b = Cat(Cat(Le16(uint16_t(data.size() + 2)), Le16(id)), data);
    return Send(b);
  }
  /* The next message as {id, data}. */
  std::optional<std::pair<uint16_t, Bytes>> Next(ms timeout = ms(5000)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (buf_.size() >= 4) {
        size_t len = size_t(buf_[0] | buf_[1] << 8) + 2;
        if (len >= 4 && buf_.size() >= len) {
          std::pair<uint16_t, Bytes> m{uint16_t(buf_[2] | buf_[3] << 8),
                                       Bytes(buf_.begin() + 4, buf_.begin() + long(len))};
          buf_.erase(buf_.begin(), buf_.begin() + long(len));
          return m;
        }
      }
      auto left = std::chrono::duration_cast<ms>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadMore(left))
        return std::nullopt;
    }
  }
};

// The NFC relay over a HID device: the interface is bound to the added device (output id 2,
// input id 1), the NCI client learns the link state, its packets go out as output reports, and
// only the device's NCI input reports reach it instead of the report FIFO.
// Once its interface is removed, a device's NCI reports go back to the report FIFO and the
// NCI client that was bound to it hears nothing more.
TEST_F(HidHostE2e, RemovedNciInterfaceLetsItsClientGo) {
  Enable();
  auto add = c_.Request(412, AddDev(kKbdAddr, 0, 0x40));
  ASSERT_TRUE(add);
  ASSERT_EQ(0, add->status());
  auto add_if = c_.Request(1600, Cat(Cat({3}, kKbdAddr), {0x02, 0x01, 0}));
  ASSERT_TRUE(add_if);
  ASSERT_EQ((Bytes{0, 0, 1, 0}), add_if->payload);
  NciSocket nci;
  ASSERT_TRUE(nci.Connect(daemon_.dir() + "/./bt-nci-socket"));
  ASSERT_TRUE(nci.SendMsg(5, {1}));
  auto m = nci.Next();
  ASSERT_TRUE(m);
  EXPECT_EQ(6, m->first);
  ASSERT_TRUE(nci.Next()); /* not connected yet */
  ASSERT_TRUE(Open()) << daemon_.trace();
  ASSERT_TRUE(hid_->WaitOpened());
  m = nci.Next();
  ASSERT_TRUE(m);
  EXPECT_EQ(3, m->first);

  auto remove_if = c_.Request(1601, {add_if->payload[2]});
  ASSERT_TRUE(remove_if);
  EXPECT_EQ((Bytes{0, 0}), remove_if->payload);
  const Bytes nci_report = {0xA1, 0x01, 0x10, 0x00, 0x02, 0x33, 0x44};
  ASSERT_TRUE(hid_->SendIntr(nci_report));
  Bytes rec = ReadRecord();
  ASSERT_GE(rec.size(), 14u + nci_report.size() - 1);
  EXPECT_EQ(Bytes(nci_report.begin() + 1, nci_report.end()),
            Bytes(rec.begin() + 14, rec.begin() + 14 + long(nci_report.size()) - 1));
  EXPECT_FALSE(nci.Next(200ms));
}

TEST_F(HidHostE2e, RelaysNciTrafficOfARegisteredDevice) {
  Enable();
  auto add = c_.Request(412, AddDev(kKbdAddr, 0, 0x40));
  ASSERT_TRUE(add);
  ASSERT_EQ(0, add->status());
  auto add_if = c_.Request(1600, Cat(Cat({3}, kKbdAddr), {0x02, 0x01, 0}));
  ASSERT_TRUE(add_if);
  EXPECT_EQ((Bytes{0, 0, 1, 0}), add_if->payload);

  NciSocket nci;
  ASSERT_TRUE(nci.Connect(daemon_.dir() + "/./bt-nci-socket"));
  ASSERT_TRUE(nci.SendMsg(5, {1}));
  auto m = nci.Next();
  ASSERT_TRUE(m);
  EXPECT_EQ(6, m->first);
  EXPECT_EQ(Bytes{0}, m->second);
  m = nci.Next(); /* not connected yet */
  ASSERT_TRUE(m);
  EXPECT_EQ(4, m->first);

  ASSERT_TRUE(Open()) << daemon_.trace();
  ASSERT_TRUE(hid_->WaitOpened());
  m = nci.Next();
  ASSERT_TRUE(m);
  EXPECT_EQ(3, m->first);

  /* An NCI packet: DATA output report with the output id in front. */
  ASSERT_TRUE(nci.SendMsg(7, {0x20, 0x00, 0x01, 0x00, 0x55}));
  auto out = hid_->WaitIntr();
  ASSERT_TRUE(out);
  EXPECT_EQ((Bytes{0xA2, 0x02, 0x20, 0x00, 0x01, 0x00, 0x55}), *out);

  /* An NCI input report reaches the client without its id, and not the FIFO. */
  ASSERT_TRUE(hid_->SendIntr({0xA1, 0x01, 0x10, 0x00, 0x02, 0x33, 0x44, 0, 0, 0}));
  m = nci.Next();
  ASSERT_TRUE(m);
  EXPECT_EQ(7, m->first);
  EXPECT_EQ((Bytes{0x10, 0x00, 0x02, 0x33, 0x44, 0, 0, 0}), m->second);
  /* Another message type, another report id, a report of the id alone: the FIFO's. */
  const Bytes others[] = {{0xA1, 0x01, 0x20, 0x00}, {0xA1, 0x03, 0x10, 0x00}, {0xA1, 0x01}};
  for (const Bytes &r : others) {
    SCOPED_TRACE(testing::PrintToString(r));
    ASSERT_TRUE(hid_->SendIntr(r));
    Bytes rec = ReadRecord();
    ASSERT_GE(rec.size(), 14u + r.size() - 1);
    EXPECT_EQ(Bytes(r.begin() + 1, r.end()),
              Bytes(rec.begin() + 14, rec.begin() + 14 + long(r.size()) - 1));
  }
  EXPECT_FALSE(nci.Next(200ms));

  /* The device closes: the client is told; its data then goes nowhere. */
  auto close_r = c_.Request(403, {add->payload[2]});
  ASSERT_TRUE(close_r);
  ASSERT_TRUE(c_.WaitEvent(418, 10s));
  m = nci.Next();
  ASSERT_TRUE(m);
  EXPECT_EQ(4, m->first);
  ASSERT_TRUE(nci.SendMsg(7, {0x20, 0x00, 0x00}));
  EXPECT_TRUE(hid_->QuietIntr(300ms));

  if (Shell("which tshark btmon | wc -l").find('2') == std::string::npos)
    return;
  daemon_.Stop();
  std::string cap = daemon_.dir() + "/hid.cap";
  /* tshark reads report id 1 as a boot keyboard: the peer's deliberately short reports are
   * malformed to it, so only what the daemon sent is checked there. */
  std::string ts = Shell("tshark -r " + cap + " -Y 'hci_h4.direction == 0x00' 2>&1");
  EXPECT_NE(ts.find("HID"), std::string::npos) << ts;
  EXPECT_EQ(ts.find("alformed"), std::string::npos) << ts;
  std::string bm = Shell("btmon -r " + cap + " 2>&1");
  EXPECT_EQ(bm.find("alformed"), std::string::npos) << bm;
  EXPECT_EQ(bm.find("invalid"), std::string::npos) << bm;
}

}  // namespace

namespace {

const std::array<uint8_t, 6> kHost = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x02};

class HidDeviceE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    Daemon::Options o;
    o.connectable = true;
    ASSERT_TRUE(daemon_.Start(o)) << daemon_.trace();
    l2_ = std::make_unique<L2capPeer>(*daemon_.sim(), kHost);
    hid_ = std::make_unique<HidPeer>(*l2_, false);
    daemon_.sim()->CompletePowerModes(l2_->handle());
    ASSERT_TRUE(c_.Connect(daemon_.socket_path()));
  }
  Daemon daemon_;
  std::unique_ptr<L2capPeer> l2_;
  std::unique_ptr<HidPeer> hid_;
  ControlClient c_;
};

// An owner leaves with its enable (or its session) under way; another client enables at once,
// retrying while the module is being released: it gets its own enable reply, stays the owner
// (its requests are served) and its disable is answered once. Many rounds, so that the race
// shows on a loaded machine.
TEST_F(HidDeviceE2e, OwnerEnablingAfterAnOwnerLeftHearsOnlyItsOwnSession) {
  const Bytes en = Cat({0}, Bytes(6, 0xFF));
  auto enable = [&](ControlClient &c) {
    std::optional<ControlMsg> r;
    for (int i = 0; i < 1000 && (!r || r->status() == 203); i++)
      r = c.Request(1800, en, 10s);
    return r;
  };
  for (int round = 0; round < 24; round++) {
    {
      ControlClient a;
      ASSERT_TRUE(a.Connect(daemon_.socket_path()));
      if (round % 2 == 0) {
        ASSERT_TRUE(a.Send(1800, en));
      } else {
        auto r = enable(a);
        ASSERT_TRUE(r && r->status() == 0) << round;
      }
    }
    auto r = enable(c_);
    ASSERT_TRUE(r && r->status() == 0) << round << daemon_.trace();
    EXPECT_EQ(0, c_.Request(1803, {})->status()) << round;
    r = c_.Request(1801, {0, 0, 0, 0}, 10s);
    ASSERT_TRUE(r) << round;
    EXPECT_EQ(0, r->status()) << round;
    for (auto &m : c_.pending())
      ADD_FAILURE() << "round " << round << ": message " << (m.id & 0x3FFF) << " not asked for";
    ASSERT_TRUE(c_.pending().empty());
  }
}

// The daemon as a keyboard and mouse: its record, the host's connection, reports sent with
// and without automatic release, the host's requests answered, and an output report passed to
// the client.
TEST_F(HidDeviceE2e, ServesAHost) {
  auto early = c_.Request(1801, {0, 0, 0, 0});
  ASSERT_TRUE(early);
  EXPECT_EQ(1701, early->status());
  auto en = c_.Request(1800, Cat({0}, Bytes(6, 0xFF)), 10s);
  ASSERT_TRUE(en);
  ASSERT_EQ(0, en->status());

  ASSERT_TRUE(l2_->ConnectIncoming());
  auto sdp_cid = l2_->Open(1);
  ASSERT_TRUE(sdp_cid);
  Bytes list;
  Bytes cont = sdp::NoCont();
  for (uint16_t tid = 1; tid < 20; tid++) {
    ASSERT_TRUE(l2_->SendSdu(
        *sdp_cid, sdp::ServiceSearchAttrReq(tid, sdp::Seq({sdp::Uuid16(0x1124)}), 200,
                                            sdp::Seq({sdp::AttrRange(0, 0xFFFF)}), cont)));
    auto rsp = l2_->WaitSdu(*sdp_cid);
    ASSERT_TRUE(rsp);
    auto piece = sdp::ParseAttrRsp(sdp::ParsePdu(*rsp));
    ASSERT_TRUE(piece.ok);
    list = Cat(list, piece.list);
    if (piece.cont.empty())
      break;
    cont = Cat({uint8_t(piece.cont.size())}, piece.cont);
  }
  sdp::Element lists;
  ASSERT_TRUE(sdp::ParseWhole(list, &lists));
  ASSERT_EQ(1u, lists.children.size());
  const sdp::Element *cls = sdp::FindAttr(lists.children[0], 0x0001);
  ASSERT_TRUE(cls);
  EXPECT_EQ((Bytes{0x19, 0x11, 0x24}), Bytes(cls->value.begin(), cls->value.end()));
  const sdp::Element *dl = sdp::FindAttr(lists.children[0], 0x0206);
  ASSERT_TRUE(dl);
  ASSERT_EQ(151u, dl->value.size());
  EXPECT_EQ((Bytes{0x35, 0x95, 0x08, 0x22, 0x25, 0x91}),
            Bytes(dl->value.begin(), dl->value.begin() + 6));
  const sdp::Element *sc = sdp::FindAttr(lists.children[0], 0x0202);
  ASSERT_TRUE(sc);
  EXPECT_EQ(0xC0u, sc->UintValue());

  ASSERT_TRUE(hid_->OpenChannels());
  auto open = c_.WaitEvent(1805, 10s);
  ASSERT_TRUE(open);
  EXPECT_EQ(0, open->status());

  /* A key with automatic release, then a mouse report. */
  ASSERT_EQ(0, c_.Request(1804, {0, 0x02, 0x04, 1})->status());
  EXPECT_EQ((Bytes{0xA1, 0x01, 0x02, 0x00, 0x04, 0, 0, 0, 0, 0}), hid_->WaitIntr());
  EXPECT_EQ((Bytes{0xA1, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}), hid_->WaitIntr());
  ASSERT_EQ(0, c_.Request(1804, {2, 1, 0, 1, 5, 0xFD, 0})->status());
  EXPECT_EQ((Bytes{0xA1, 0x02, 0x05, 0x05, 0xFD, 0x00}), hid_->WaitIntr());

  /* GET_REPORT of the feature report with a buffer of 20: the descriptor in 20-byte frames. */
  ASSERT_TRUE(hid_->SendCtrl({0x4B, 0x00, 0x14, 0x00}));
  auto frames = hid_->WaitTransaction(true, 20);
  ASSERT_EQ(8u, frames.size());
  EXPECT_EQ(0xA3, frames[0][0]);
  for (size_t i = 1; i < 8; i++)
    EXPECT_EQ(0xB3, frames[i][0]);
  EXPECT_EQ(13u, frames[7].size());
  EXPECT_EQ(145u, HidPeer::Join(frames).size());

  struct {
    Bytes ask;
    Bytes answer;
  } cases[] = {
      {{0x41}, {0x03}},       /* GET_REPORT input: unsupported */
      {{0x90, 0x05}, {0x04}}, /* SET_IDLE 5: invalid parameter */
      {{0x90, 0x00}, {0x00}}, /* SET_IDLE 0 */
      {{0x17}, {0x04}},       /* HID_CONTROL 7 */
      {{0x70}, {0x00}},       /* SET_PROTOCOL boot */
      {{0x60}, {0xA0, 0x00}}, /* GET_PROTOCOL */
      {{0x52, 0x01}, {0x03}}, /* SET_REPORT: unsupported */
  };
  for (auto &cs : cases) {
    ASSERT_TRUE(hid_->SendCtrl(cs.ask));
    EXPECT_EQ(cs.answer, hid_->WaitCtrl()) << int(cs.ask[0]);
  }

  /* An output report (LEDs) reaches the client. */
  ASSERT_TRUE(hid_->SendIntr({0xA2, 0x01, 0x02}));
  auto data = c_.WaitEvent(1807);
  ASSERT_TRUE(data);
  ASSERT_EQ(804u, data->payload.size());
  EXPECT_EQ(0x01, data->payload[0]);
  EXPECT_EQ(0x02, data->payload[1]);
  EXPECT_EQ(2, data->payload[800] | data->payload[801] << 8);
  EXPECT_EQ(0, data->payload[802] | data->payload[803] << 8);

  /* Unknown key types and oversized sequences are refused; nothing is sent. */
  EXPECT_EQ(1702, c_.Request(1804, {4})->status());
  Bytes special(12, 0);
  special[0] = 1;
  special[1] = 10;
  EXPECT_EQ(200, c_.Request(1804, special)->status());
  EXPECT_TRUE(hid_->QuietIntr(200ms));
  ControlClient other;
  ASSERT_TRUE(other.Connect(daemon_.socket_path()));
  EXPECT_EQ(205, other.Request(1804, {0, 0, 4, 0})->status());
}

}  // namespace
