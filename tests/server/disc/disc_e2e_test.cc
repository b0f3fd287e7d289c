/* The discovery module end to end: searches and name reads of the real daemon, the peers'
 * answers played by the controller simulator. */
#include "control_client.h"
#include "daemon_fixture.h"
#include "l2cap_peer.h"
#include "sdp_peer.h"
#include "sdp_server.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using namespace zivo::test;
namespace sdp = zivo::sdp;

namespace {

constexpr uint16_t kStart = 200, kAbort = 201, kReadName = 202;
constexpr uint16_t kNewEvt = 203, kCmplEvt = 204, kDevInfoEvt = 205, kNameEvt = 206;
constexpr uint16_t kInquiry = 0x0401, kInquiryCancel = 0x0402, kRemoteName = 0x0419,
                   kWriteInqTxPower = 0x0C59;

CtlBytes Start(int32_t duration, uint8_t mode, uint8_t update, int8_t tx_power = 0) {
  CtlBytes b(40, 0);
  std::memcpy(&b[0], &duration, 4);
  b[32] = mode;
  b[36] = update;
  b[37] = uint8_t(tx_power);
  return b;
}

/* An address as HCI carries it (least significant byte first). */
Bytes Addr(uint8_t last) {
  return {last, 0x22, 0x33, 0x44, 0x55, 0x66};
}
/* The same in client records (most significant byte first). */
Bytes Rev(Bytes b) {
  return Bytes(b.rbegin(), b.rend());
}

/* An EIR of 240 bytes: flags, then the complete name when one is given. */
Bytes Eir(const std::string &name = "") {
  Bytes e = {0x02, 0x01, 0x06};
  if (!name.empty()) {
    e.push_back(uint8_t(name.size() + 1));
    e.push_back(0x09);
    e.insert(e.end(), name.begin(), name.end());
  }
  e.resize(240, 0);
  return e;
}

/* Request 200 for a device-identification discovery of a peer (address as records carry it). */
CtlBytes DevInfoStart(const std::array<uint8_t, 6> &peer) {
  CtlBytes b = Start(1, 0, 0);
  b[20] = 2; /* filter by address */
  std::memcpy(&b[21], peer.data(), 6);
  b[33] = 1; /* device information */
  return b;
}

uint16_t U16(const CtlBytes &b, size_t off) {
  return uint16_t(b[off] | b[off + 1] << 8);
}

bool SendExtInqResult(CtrlSim &sim, const Bytes &addr, const Bytes &eir) {
  Bytes p = {0x01};
  p.insert(p.end(), addr.begin(), addr.end());
  Bytes rest = {0x01, 0x00, 0x0C, 0x02, 0x5A, 0x00, 0x00, 0xC4};
  p.insert(p.end(), rest.begin(), rest.end());
  p.insert(p.end(), eir.begin(), eir.end());
  return sim.SendEvent(0x2F, p);
}

bool SendRemoteName(CtrlSim &sim, const Bytes &addr, const std::string &name) {
  Bytes p = {0x00};
  p.insert(p.end(), addr.begin(), addr.end());
  Bytes n(248, 0);
  std::memcpy(n.data(), name.data(), name.size());
  p.insert(p.end(), n.begin(), n.end());
  return sim.SendEvent(0x07, p);
}

/* The page of the peer (address in HCI order) fails: Connection Complete, page time-out. */
bool SendPageFailed(CtrlSim &sim, const Bytes &addr) {
  Bytes failed = {0x04, 0x00, 0x00};
  failed.insert(failed.end(), addr.begin(), addr.end());
  failed.insert(failed.end(), {0x01, 0x00});
  return sim.SendEvent(0x03, failed);
}

/* The services field of event 203. */
uint32_t Services(const ControlMsg &dev) {
  uint32_t found;
  std::memcpy(&found, &dev.payload[264], 4);
  return found;
}

/* The address of a peer in HCI order. */
Bytes Hci(const std::array<uint8_t, 6> &a) {
  return Bytes(a.rbegin(), a.rend());
}

/* A record offering one service class. */
sdp::Record ClassRecord(uint32_t handle, uint16_t uuid) {
  sdp::Record r;
  r.handle = handle;
  r.attrs = {{0x0000, sdp::Uint32(handle)}, {0x0001, sdp::Seq({sdp::Uuid16(uuid)})}};
  return r;
}

/* An SDP server that keeps every request unanswered until the test answers it. */
class SlowSdp {
 public:
  explicit SlowSdp(L2capPeer &l2) : l2_(l2) {
    l2_.Listen(1);
    l2_.SetSduHook([this](uint16_t cid, uint16_t psm, const Bytes &sdu) {
      if (psm != 1)
        return false;
      std::lock_guard<std::mutex> l(mu_);
      held_.push_back({cid, sdu});
      return true;
    });
  }
  ~SlowSdp() { l2_.SetSduHook(nullptr); }
  /* The first request held, once one has arrived. */
  std::optional<std::pair<uint16_t, Bytes>> WaitRequest(std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard<std::mutex> l(mu_);
        if (!held_.empty())
          return held_.front();
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

 private:
  L2capPeer &l2_;
  std::mutex mu_;
  std::vector<std::pair<uint16_t, Bytes>> held_;
};

class DiscE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(daemon_.Start()) << daemon_.trace();
    ASSERT_TRUE(c_.Connect(daemon_.socket_path()));
  }
  CtrlSim &sim() { return *daemon_.sim(); }
  int Request(uint16_t id, const CtlBytes &p) {
    auto r = c_.Request(id, p);
    return r ? r->status() : -1;
  }
  Daemon daemon_;
  ControlClient c_;
};

/* A search finds a device without a name in its EIR, reads the name, reports it at the end. */
TEST_F(DiscE2e, SearchReportsDeviceWithItsReadName) {
  ASSERT_EQ(0, Request(kStart, Start(1, 0x01, 0)));
  auto txp = sim().WaitCommand(kWriteInqTxPower, 2s);
  ASSERT_TRUE(txp);
  EXPECT_EQ(Bytes{0x00}, txp->params());
  auto inq = sim().WaitCommand(kInquiry, 2s);
  ASSERT_TRUE(inq);
  EXPECT_EQ((Bytes{0x33, 0x8B, 0x9E, 0x01, 0x00}), inq->params());

  Bytes eir = Eir();
  ASSERT_TRUE(SendExtInqResult(sim(), Addr(0x11), eir));
  ASSERT_TRUE(sim().SendEvent(0x01, {0x00}));
  auto rnr = sim().WaitCommand(kRemoteName, 3s);
  ASSERT_TRUE(rnr);
  ASSERT_TRUE(SendRemoteName(sim(), Addr(0x11), "peer-a"));

  auto dev = c_.WaitEvent(kNewEvt);
  ASSERT_TRUE(dev);
  ASSERT_EQ(524u, dev->payload.size());
  EXPECT_EQ(Rev(Addr(0x11)), Bytes(dev->payload.begin(), dev->payload.begin() + 6));
  EXPECT_EQ((Bytes{0x5A, 0x02, 0x0C}), Bytes(dev->payload.begin() + 6, dev->payload.begin() + 9));
  EXPECT_EQ(std::string("peer-a"), std::string((const char *)&dev->payload[9]));
  EXPECT_EQ(eir, Bytes(dev->payload.begin() + 278, dev->payload.begin() + 518));
  EXPECT_EQ(1, dev->payload[518]); /* BR/EDR result */
  EXPECT_TRUE(c_.WaitEvent(kCmplEvt));
  /* Finished: a new start is accepted. */
  EXPECT_EQ(0, Request(kStart, Start(1, 0x01, 0)));
}

/* update 2: a device is reported again only when its EIR name changed; a full table replaces
 * its oldest entry. */
TEST_F(DiscE2e, NameUpdatesAndFullTable) {
  ASSERT_EQ(0, Request(kStart, Start(4, 0x01, 2)));
  ASSERT_TRUE(sim().WaitCommand(kInquiry, 2s));
  ASSERT_TRUE(SendExtInqResult(sim(), Addr(0x01), Eir("peer-b")));
  auto first = c_.WaitEvent(kNewEvt);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::string("peer-b"), std::string((const char *)&first->payload[9]));
  ASSERT_TRUE(SendExtInqResult(sim(), Addr(0x01), Eir("peer-b")));
  EXPECT_FALSE(c_.WaitEvent(kNewEvt, 500ms));
  ASSERT_TRUE(SendExtInqResult(sim(), Addr(0x01), Eir("peer-c")));
  auto renamed = c_.WaitEvent(kNewEvt);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(std::string("peer-c"), std::string((const char *)&renamed->payload[9]));

  /* Twenty more devices: the twenty-first in the table replaces entry 0 (peer-c, the oldest). */
  for (uint8_t i = 2; i <= 21; i++) {
    ASSERT_TRUE(SendExtInqResult(sim(), Addr(i), Eir("n" + std::to_string(i))));
    ASSERT_TRUE(c_.WaitEvent(kNewEvt)) << int(i);
  }
  EXPECT_TRUE(daemon_.WaitTrace("Discovery DB full, replacing device: 0"));
  ASSERT_EQ(0, Request(kAbort, CtlBytes(4, 0)));
  ASSERT_TRUE(sim().WaitCommand(kInquiryCancel, 2s));
  EXPECT_TRUE(c_.WaitEvent(kCmplEvt));
}

/* Bad requests are refused and leave nothing running; the limits pass. */
TEST_F(DiscE2e, StartValidationAndState) {
  struct {
    const char *what;
    CtlBytes req;
    int status;
  } cases[] = {
      {"duration 0", Start(0, 1, 0), 200},        {"duration 49", Start(49, 1, 0), 200},
      {"tx power -71", Start(1, 1, 0, -71), 200}, {"tx power 21", Start(1, 1, 0, 21), 200},
      {"update 3", Start(1, 1, 3), 200},          {"short", CtlBytes(39, 0), 200},
  };
  for (auto &c : cases)
    EXPECT_EQ(c.status, Request(kStart, c.req)) << c.what;
  EXPECT_EQ(902, Request(kAbort, CtlBytes(4, 0)));

  ASSERT_EQ(0, Request(kStart, Start(1, 1, 0, -70)));
  EXPECT_EQ(900, Request(kStart, Start(1, 1, 0, 20)));
  EXPECT_EQ(900, Request(kReadName, CtlBytes(24, 0)));
  ASSERT_TRUE(sim().SendEvent(0x01, {0x00}));
  ASSERT_TRUE(c_.WaitEvent(kCmplEvt));
  ASSERT_EQ(0, Request(kStart, Start(1, 1, 0, 20)));
}

/* No Inquiry Complete within the guard time (2.5 s per unit): the inquiry is cancelled and the
 * client told. */
TEST_F(DiscE2e, GuardTimerCancelsTheInquiry) {
  ASSERT_EQ(0, Request(kStart, Start(1, 0x01, 0)));
  ASSERT_TRUE(sim().WaitCommand(kInquiry, 2s));
  EXPECT_FALSE(sim().WaitCommand(kInquiryCancel, 2s));
  ASSERT_TRUE(sim().WaitCommand(kInquiryCancel, 2s));
  EXPECT_TRUE(c_.WaitEvent(kCmplEvt, 3s));
}

/* A device-identification search lends its database to the SDP transaction until the transaction
 * ends. Its guard timer ends it for the client without cancelling that transaction, and no other
 * search may start (and take or free the database) before the transaction is over; the records
 * of a search given up reach nobody. */
TEST_F(DiscE2e, DeviceInfoDatabaseStaysWithItsTransaction) {
  const Bytes peer = Addr(0x77);
  CtlBytes di = Start(1, 0, 0);
  di[20] = 2; /* filter by address */
  Bytes rec_peer = Rev(peer);
  std::memcpy(&di[21], rec_peer.data(), 6);
  di[33] = 1; /* device information */
  ASSERT_EQ(0, Request(kStart, di));
  ASSERT_TRUE(sim().WaitCommand(0x0405, 5s)); /* SDP pages the peer; no answer yet */
  ASSERT_TRUE(daemon_.WaitTrace("zivo_sv_task: TIMER_0_EVT_MASK", 5s));
  EXPECT_EQ(900, Request(kStart, Start(1, 1, 0)));
  EXPECT_EQ(900, Request(kStart, di));
  /* The page fails: the transaction ends and gives the database back. */
  ASSERT_TRUE(SendPageFailed(sim(), peer));
  ASSERT_TRUE(c_.WaitEvent(kCmplEvt, 5s));
  EXPECT_FALSE(c_.WaitEvent(205, 10ms));
  EXPECT_EQ(0, Request(kStart, Start(1, 1, 0)));
}

TEST_F(DiscE2e, ReadRemoteName) {
  CtlBytes req(24, 0);
  Bytes addr = Addr(0x42);
  Bytes rec_addr = Rev(addr);
  std::memcpy(req.data(), rec_addr.data(), 6);
  req[16] = 1; /* BR/EDR */
  ASSERT_EQ(0, Request(kReadName, req));
  auto rnr = sim().WaitCommand(kRemoteName, 2s);
  ASSERT_TRUE(rnr);
  Bytes params = rnr->params();
  EXPECT_EQ(addr, Bytes(params.begin(), params.begin() + 6));
  ASSERT_TRUE(SendRemoteName(sim(), addr, "peer-n"));
  auto e = c_.WaitEvent(kNameEvt);
  ASSERT_TRUE(e);
  ASSERT_EQ(260u, e->payload.size());
  EXPECT_EQ(0, e->status());
  EXPECT_EQ(rec_addr, Bytes(e->payload.begin() + 2, e->payload.begin() + 8));
  EXPECT_EQ(6, e->payload[8] | e->payload[9] << 8);
  EXPECT_EQ(std::string("peer-n"), std::string((const char *)&e->payload[10]));
  /* The module is free again. */
  EXPECT_EQ(0, Request(kStart, Start(1, 1, 0)));
}

/* A device-identification record whose number is another kind of element than the unsigned
 * integer of its size (a sequence, whose stored value is a pointer into the database) fails with
 * 209 and zero fields; the well-formed record before it is read whole. */
TEST_F(DiscE2e, DeviceInfoNumberOfAnotherTypeFailsItsRecord) {
  const std::array<uint8_t, 6> kPeer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x05};
  L2capPeer l2(sim(), kPeer);
  auto with = [](uint32_t handle, uint16_t id, const Bytes &value) {
    sdp::Record r = sdp::DiRecord(handle, 0x000A, 0x0B0C, 0x0102);
    for (auto &a : r.attrs)
      if (a.first == id)
        a.second = value;
    return r;
  };
  SdpServer server(l2, {sdp::DiRecord(0x10000, 0x000A, 0x0B0C, 0x0102),
                        with(0x10001, 0x0201, sdp::Seq({sdp::Uint16(0x1234)})),
                        with(0x10002, 0x0204, sdp::Seq({sdp::Bool(true)}))});
  ASSERT_EQ(0, Request(kStart, DevInfoStart(kPeer)));
  for (uint8_t index = 1; index <= 3; index++) {
    auto e = c_.WaitEvent(kDevInfoEvt, 10s);
    ASSERT_TRUE(e) << int(index);
    ASSERT_EQ(22u, e->payload.size());
    EXPECT_EQ(Bytes(kPeer.begin(), kPeer.end()),
              Bytes(e->payload.begin() + 2, e->payload.begin() + 8));
    EXPECT_EQ(index, e->payload[8]);
    if (index == 1) {
      EXPECT_EQ(0, e->status());
      EXPECT_EQ(0x0103, U16(e->payload, 10));
      EXPECT_EQ(1, e->payload[12]);
      EXPECT_EQ(0x000A, U16(e->payload, 14));
      EXPECT_EQ(1, U16(e->payload, 16));
      EXPECT_EQ(0x0B0C, U16(e->payload, 18));
      EXPECT_EQ(0x0102, U16(e->payload, 20));
    } else {
      EXPECT_EQ(209, e->status()) << int(index);
      EXPECT_EQ(CtlBytes(13, 0), CtlBytes(e->payload.begin() + 9, e->payload.end())) << int(index);
    }
  }
  EXPECT_TRUE(c_.WaitEvent(kCmplEvt, 5s));
}

/* A search given up (abort, or its guard timer) while a slow peer holds its SDP request; that
 * peer answers only while the next search runs its own SDP step. The late answer belongs to
 * nobody: the next search reports its own peer with that peer's services and ends normally. */
void SearchGivenUpDuringSdpThenNewSearch(ControlClient &c, CtrlSim &sim, bool abort) {
  const std::array<uint8_t, 6> kSlow = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x11};
  const std::array<uint8_t, 6> kNext = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x12};
  const uint32_t kServices = (1u << 1) | (1u << 5); /* serial port 0x1101, headset 0x1108 */
  L2capPeer slow(sim, kSlow, 0x0042);
  SlowSdp slow_sdp(slow);
  L2capPeer next(sim, kNext, 0x0043);
  SdpServer next_sdp(next, {ClassRecord(0x10000, 0x1101), ClassRecord(0x10001, 0x1108)});

  CtlBytes start = Start(abort ? 4 : 1, 0x01, 0);
  std::memcpy(&start[28], &kServices, 4);
  auto r = c.Request(kStart, start);
  ASSERT_TRUE(r && r->status() == 0);
  ASSERT_TRUE(sim.WaitCommand(kInquiry, 2s));
  ASSERT_TRUE(SendExtInqResult(sim, Hci(kSlow), Eir()));
  ASSERT_TRUE(sim.SendEvent(0x01, {0x00}));
  auto held = slow_sdp.WaitRequest(10s);
  ASSERT_TRUE(held);
  if (abort) {
    r = c.Request(kAbort, CtlBytes(4, 0));
    ASSERT_TRUE(r && r->status() == 0);
  }
  ASSERT_TRUE(c.WaitEvent(kCmplEvt, 10s));

  /* The next search reaches the SDP step of its own peer, whose page the test completes. */
  next.SetAcceptCreateConnection(false);
  sim.ClearReceived();
  std::optional<ControlMsg> again;
  for (int i = 0; i < 100 && !(again = c.Request(kStart, start), again && again->status() == 0);
       i++)
    std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(again && again->status() == 0);
  ASSERT_TRUE(sim.WaitCommand(kInquiry, 2s));
  ASSERT_TRUE(SendExtInqResult(sim, Hci(kNext), Eir()));
  ASSERT_TRUE(sim.SendEvent(0x01, {0x00}));
  auto paged = [&](const std::optional<HciPacket> &p) {
    Bytes prm = p ? p->params() : Bytes();
    return prm.size() >= 6 && Bytes(prm.begin(), prm.begin() + 6) == Hci(kNext);
  };
  std::optional<HciPacket> page;
  while ((page = sim.WaitCommand(0x0405, 10s)) && !paged(page)) {
  }
  ASSERT_TRUE(page);
  /* The slow peer answers now, on the channel of the search given up (if it is still open). */
  slow.SendSdu(held->first, sdp::AnswerRequest({ClassRecord(0x10000, 0x1101)}, held->second));
  slow.WaitClosed(held->first, 5s);
  ASSERT_TRUE(next.SendConnComplete(0));

  auto dev = c.WaitEvent(kNewEvt, 15s);
  ASSERT_TRUE(dev);
  EXPECT_EQ(Bytes(kNext.begin(), kNext.end()),
            Bytes(dev->payload.begin(), dev->payload.begin() + 6));
  EXPECT_EQ(std::string("zivo-peer"), std::string((const char *)&dev->payload[9]));
  EXPECT_EQ(kServices, Services(*dev));
  EXPECT_TRUE(c.WaitEvent(kCmplEvt, 15s));
  EXPECT_FALSE(c.WaitEvent(kNewEvt, 10ms));
}

TEST_F(DiscE2e, AbortDuringSlowSdpLeavesTheNextSearchItsOwnResults) {
  SearchGivenUpDuringSdpThenNewSearch(c_, sim(), true);
}

TEST_F(DiscE2e, GuardTimerDuringSlowSdpLeavesTheNextSearchItsOwnResults) {
  SearchGivenUpDuringSdpThenNewSearch(c_, sim(), false);
}

/* Client A starts some work of the device manager and gives it up (leaves, aborts, or lets
 * the guard timer expire); client B starts a search; A's work ends only afterwards. B never
 * sees A's events: its start is refused (900) until A's work has ended, and its search then
 * runs to its own results and its own 204. */
class TwoClients : public DiscE2e {
 protected:
  void SetUp() override {
    DiscE2e::SetUp();
    ASSERT_TRUE(a_.Connect(daemon_.socket_path()));
  }
  void ALeaves() {
    a_.Close();
    ASSERT_TRUE(daemon_.WaitTrace("zivo_sv_disc_client_disconnected"));
  }
  void BSearchesAfter(const std::function<void()> &end_a_work) {
    const CtlBytes start = Start(4, 0x01, 0);
    int first = Request(kStart, start);
    EXPECT_TRUE(first == 0 || first == 900) << first;
    end_a_work();
    int status = first;
    for (int i = 0; i < 100 && status != 0; i++) {
      std::this_thread::sleep_for(50ms);
      status = Request(kStart, start);
    }
    ASSERT_EQ(0, status);
    ASSERT_TRUE(sim().WaitCommand(kInquiry, 5s));
    ASSERT_TRUE(SendExtInqResult(sim(), Addr(0x5B), Eir("peer-b")));
    ASSERT_TRUE(sim().SendEvent(0x01, {0x00}));
    auto dev = c_.WaitEvent(kNewEvt, 10s);
    ASSERT_TRUE(dev);
    EXPECT_EQ(Rev(Addr(0x5B)), Bytes(dev->payload.begin(), dev->payload.begin() + 6));
    EXPECT_EQ(std::string("peer-b"), std::string((const char *)&dev->payload[9]));
    EXPECT_TRUE(c_.WaitEvent(kCmplEvt, 10s));
    /* Nothing of A's reached B. */
    EXPECT_FALSE(c_.WaitEvent(kNameEvt, 500ms));
    EXPECT_FALSE(c_.WaitEvent(kNewEvt, 10ms));
    EXPECT_FALSE(c_.WaitEvent(kCmplEvt, 10ms));
  }
  /* A reads the name of Addr(0x4A); the controller holds the answer. */
  void AReadsName() {
    CtlBytes req(24, 0);
    Bytes rec_addr = Rev(Addr(0x4A));
    std::memcpy(req.data(), rec_addr.data(), 6);
    req[16] = 1; /* BR/EDR */
    auto r = a_.Request(kReadName, req);
    ASSERT_TRUE(r && r->status() == 0);
    ASSERT_TRUE(sim().WaitCommand(kRemoteName, 2s));
  }
  /* A discovers the services of Addr(0x4A) (guard timer 2.5 s); the page is held. */
  void ADiscoversOneDevice() {
    CtlBytes one = Start(1, 0, 0);
    one[20] = 2; /* filter by address */
    Bytes rec_peer = Rev(Addr(0x4A));
    std::memcpy(&one[21], rec_peer.data(), 6);
    const uint32_t services = 1u << 1;
    std::memcpy(&one[28], &services, 4);
    one[35] = 1; /* no name request */
    auto r = a_.Request(kStart, one);
    ASSERT_TRUE(r && r->status() == 0);
    ASSERT_TRUE(sim().WaitCommand(0x0405, 5s)); /* SDP pages the peer */
  }
  void PageFails() { ASSERT_TRUE(SendPageFailed(sim(), Addr(0x4A))); }
  ControlClient a_;
};

TEST_F(TwoClients, DepartedDuringNameRead) {
  AReadsName();
  ALeaves();
  BSearchesAfter([&] { ASSERT_TRUE(SendRemoteName(sim(), Addr(0x4A), "peer-a")); });
}

TEST_F(TwoClients, DepartedDuringCancelledSearch) {
  auto r = a_.Request(kStart, Start(4, 0x01, 1));
  ASSERT_TRUE(r && r->status() == 0);
  ASSERT_TRUE(sim().WaitCommand(kInquiry, 2s));
  ASSERT_TRUE(SendExtInqResult(sim(), Addr(0x4A), Eir("peer-a")));
  ASSERT_TRUE(a_.WaitEvent(kNewEvt));
  /* The cancel of A's inquiry: its Command Complete only once B has asked. */
  sim().SetSilent(kInquiryCancel);
  ALeaves();
  BSearchesAfter([&] {
    ASSERT_TRUE(sim().WaitCommand(kInquiryCancel, 5s));
    ASSERT_TRUE(sim().SendCommandComplete(kInquiryCancel, {0x00}));
  });
}

TEST_F(TwoClients, DepartedDuringOneDeviceDiscovery) {
  ADiscoversOneDevice();
  ALeaves();
  BSearchesAfter([&] { PageFails(); });
}

/* An aborted name read is over for A at once (204); its result, when it comes, reaches nobody. */
TEST_F(TwoClients, AbortedNameRead) {
  AReadsName();
  auto r = a_.Request(kAbort, CtlBytes(4, 0));
  ASSERT_TRUE(r && r->status() == 0);
  ASSERT_TRUE(a_.WaitEvent(kCmplEvt));
  BSearchesAfter([&] { ASSERT_TRUE(SendRemoteName(sim(), Addr(0x4A), "peer-a")); });
  EXPECT_FALSE(a_.WaitEvent(kNameEvt, 10ms));
}

/* A one-device discovery past its guard timer: A hears of its end (204, no result) when the
 * device manager has finished it. */
TEST_F(TwoClients, OneDeviceDiscoveryPastItsGuardTimer) {
  ADiscoversOneDevice();
  ASSERT_TRUE(daemon_.WaitTrace("zivo_sv_task: TIMER_0_EVT_MASK", 10s));
  BSearchesAfter([&] {
    PageFails();
    EXPECT_TRUE(a_.WaitEvent(kCmplEvt, 10s));
  });
  EXPECT_FALSE(a_.WaitEvent(kNewEvt, 10ms));
}

/* A search over two peers whose first cannot be paged, its name request failing either way
 * the controller reports it (the completion's status, or the command's status): the search goes
 * on with an empty name for it, reads the second peer's name at once and ends. */
TEST_F(DiscE2e, FailedNameReadMovesTheSearchOn) {
  struct {
    const char *what;
    bool command_status;
  } cases[] = {{"page time-out", false}, {"refused command", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, Request(kStart, Start(4, 0x01, 0)));
    ASSERT_TRUE(sim().WaitCommand(kInquiry, 2s));
    ASSERT_TRUE(SendExtInqResult(sim(), Addr(0x61), Eir()));
    ASSERT_TRUE(SendExtInqResult(sim(), Addr(0x62), Eir()));
    if (c.command_status)
      sim().SetStatus(kRemoteName, 0x04, true);
    ASSERT_TRUE(sim().SendEvent(0x01, {0x00}));
    auto first = sim().WaitCommand(kRemoteName, 3s);
    ASSERT_TRUE(first);
    Bytes first_addr = first->params();
    first_addr.resize(6);
    if (!c.command_status) {
      Bytes failed = {0x04};
      failed.insert(failed.end(), first_addr.begin(), first_addr.end());
      failed.resize(1 + 6 + 248, 0);
      ASSERT_TRUE(sim().SendEvent(0x07, failed));
    }
    auto second = sim().WaitCommand(kRemoteName, 3s);
    ASSERT_TRUE(second);
    Bytes second_addr = second->params();
    second_addr.resize(6);
    EXPECT_NE(first_addr, second_addr);
    ASSERT_TRUE(SendRemoteName(sim(), second_addr, "peer-2"));
    std::map<Bytes, std::string> names;
    for (int i = 0; i < 2; i++) {
      auto dev = c_.WaitEvent(kNewEvt, 5s);
      ASSERT_TRUE(dev);
      names[Bytes(dev->payload.begin(), dev->payload.begin() + 6)] =
          std::string((const char *)&dev->payload[9]);
    }
    EXPECT_EQ(names[Rev(first_addr)], "");
    EXPECT_EQ(names[Rev(second_addr)], "peer-2");
    ASSERT_TRUE(c_.WaitEvent(kCmplEvt, 10s));
  }
}

/* A one-device discovery asks for no name read and always for SDP; a search after it takes
 * only its own options: the found device's name is read, and a service its inquiry response
 * lists is taken from there, the device not paged. */
TEST_F(DiscE2e, SearchAfterAOneDeviceDiscoveryHasItsOwnOptions) {
  const uint32_t kSpp = 1u << 1;
  CtlBytes one = Start(1, 0, 0);
  one[20] = 2; /* filter by address */
  Bytes rec_peer = Rev(Addr(0x4A));
  std::memcpy(&one[21], rec_peer.data(), 6);
  std::memcpy(&one[28], &kSpp, 4);
  one[35] = 1; /* no name request */
  ASSERT_EQ(0, Request(kStart, one));
  ASSERT_TRUE(sim().WaitCommand(0x0405, 10s));
  ASSERT_TRUE(SendPageFailed(sim(), Addr(0x4A)));
  ASSERT_TRUE(c_.WaitEvent(kCmplEvt, 10s));

  CtlBytes search = Start(1, 0x01, 0);
  std::memcpy(&search[28], &kSpp, 4);
  int status = Request(kStart, search);
  for (int i = 0; i < 100 && status == 900; i++) { /* the discovery's work may still be ending */
    std::this_thread::sleep_for(50ms);
    status = Request(kStart, search);
  }
  ASSERT_EQ(0, status);
  ASSERT_TRUE(sim().WaitCommand(kInquiry, 10s));
  /* No name; the complete list of 16-bit service classes: serial port. */
  Bytes eir = {0x02, 0x01, 0x06, 0x03, 0x03, 0x01, 0x11};
  eir.resize(240, 0);
  ASSERT_TRUE(SendExtInqResult(sim(), Addr(0x11), eir));
  ASSERT_TRUE(sim().SendEvent(0x01, {0x00}));
  ASSERT_TRUE(sim().WaitCommand(kRemoteName, 10s));
  ASSERT_TRUE(SendRemoteName(sim(), Addr(0x11), "peer-a"));
  auto dev = c_.WaitEvent(kNewEvt, 10s);
  ASSERT_TRUE(dev);
  EXPECT_EQ(Rev(Addr(0x11)), Bytes(dev->payload.begin(), dev->payload.begin() + 6));
  EXPECT_EQ(std::string("peer-a"), std::string((const char *)&dev->payload[9]));
  EXPECT_EQ(kSpp, Services(*dev));
  EXPECT_TRUE(c_.WaitEvent(kCmplEvt, 10s));
  EXPECT_EQ(1u, sim().CountCommands(0x0405)); /* the one-device discovery's page only */
}

/* A search with service discovery, whose one device cannot be paged for its SDP search: the
 * device is still reported (event 203 with its name and no service: the record has no field for
 * the failure), then the search ends. */
TEST_F(DiscE2e, SearchReportsADeviceWhoseServiceDiscoveryFailed) {
  const uint32_t kSpp = 1u << 1;
  CtlBytes search = Start(1, 0x01, 0);
  std::memcpy(&search[28], &kSpp, 4);
  ASSERT_EQ(0, Request(kStart, search));
  ASSERT_TRUE(sim().WaitCommand(kInquiry, 2s));
  ASSERT_TRUE(SendExtInqResult(sim(), Addr(0x71), Eir("peer-f")));
  ASSERT_TRUE(sim().SendEvent(0x01, {0x00}));
  ASSERT_TRUE(sim().WaitCommand(0x0405, 10s)); /* SDP pages the peer */
  ASSERT_TRUE(SendPageFailed(sim(), Addr(0x71)));
  auto dev = c_.WaitEvent(kNewEvt, 10s);
  ASSERT_TRUE(dev);
  EXPECT_EQ(Rev(Addr(0x71)), Bytes(dev->payload.begin(), dev->payload.begin() + 6));
  EXPECT_EQ(std::string("peer-f"), std::string((const char *)&dev->payload[9]));
  EXPECT_EQ(0u, Services(*dev));
  EXPECT_TRUE(c_.WaitEvent(kCmplEvt, 10s));
}

/* A name read of a peer that cannot be paged ends with event 206 carrying the failure. */
TEST_F(DiscE2e, ReadNameOfAnAbsentPeerFails) {
  CtlBytes req(24, 0);
  Bytes addr = Addr(0x43);
  Bytes rec_addr = Rev(addr);
  std::memcpy(req.data(), rec_addr.data(), 6);
  req[16] = 1; /* BR/EDR */
  ASSERT_EQ(0, Request(kReadName, req));
  ASSERT_TRUE(sim().WaitCommand(kRemoteName, 2s));
  Bytes failed = {0x04};
  failed.insert(failed.end(), addr.begin(), addr.end());
  failed.resize(1 + 6 + 248, 0);
  ASSERT_TRUE(sim().SendEvent(0x07, failed));
  auto e = c_.WaitEvent(kNameEvt, 3s);
  ASSERT_TRUE(e);
  EXPECT_NE(0, e->status());
  EXPECT_EQ(rec_addr, Bytes(e->payload.begin() + 2, e->payload.begin() + 8));
  EXPECT_EQ(0, e->payload[8] | e->payload[9] << 8);
  EXPECT_EQ(0, e->payload[10]);
  /* The module is free again. */
  EXPECT_EQ(0, Request(kStart, Start(1, 1, 0)));
}

}  // namespace
