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
#include <string>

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
  Bytes failed = {0x04, 0x00, 0x00};
  failed.insert(failed.end(), peer.begin(), peer.end());
  failed.insert(failed.end(), {0x01, 0x00});
  ASSERT_TRUE(sim().SendEvent(0x03, failed));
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

}  // namespace
