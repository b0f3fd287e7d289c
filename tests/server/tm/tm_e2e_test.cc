// The test-mode module on the real bytes: control-socket frames in, HCI commands and H4
// diagnostic packets at the simulated controller, and back. Uses the fixed port: run in a
// private network namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "control_client.h"
#include "daemon_fixture.h"

using namespace zivo::test;
using namespace std::chrono_literals;

namespace {

constexpr uint16_t kSetTestMode = 1400, kMemUsage = 1401, kVsc = 1402, kPing = 1403,
                   kTraceLevel = 1404, kVersion = 1406, kVseReg = 1407, kVseDereg = 1408,
                   kGetHandle = 1409, kDiag = 1413, kLeTest = 1414, kCoex = 1415, kHci = 1416,
                   kVseEvt = 1417;

CtlBytes U16(uint16_t v) {
  return {uint8_t(v), uint8_t(v >> 8)};
}
uint16_t Get16(const CtlBytes &b, size_t at) {
  return uint16_t(b.at(at) | b.at(at + 1) << 8);
}

// tZIVO_TM_HCI_CMD / tZIVO_TM_VSC: opcode, length, status, (no_opcode_swap), data.
CtlBytes HciCmd(uint16_t opcode, bool no_swap, const CtlBytes &data, uint16_t length) {
  CtlBytes r = U16(opcode);
  auto l = U16(length);
  r.insert(r.end(), l.begin(), l.end());
  r.insert(r.end(), {0, 0, uint8_t(no_swap)});
  r.insert(r.end(), data.begin(), data.end());
  r.resize(262, 0);
  return r;
}
CtlBytes Vsc(uint16_t opcode, const CtlBytes &data) {
  CtlBytes r = U16(opcode);
  auto l = U16(uint16_t(data.size()));
  r.insert(r.end(), l.begin(), l.end());
  r.insert(r.end(), {0, 0});
  r.insert(r.end(), data.begin(), data.end());
  r.resize(262, 0);
  return r;
}

class TmE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(daemon_.Start()) << daemon_.trace();
    ASSERT_TRUE(a_.Connect(daemon_.socket_path()));
    sim_ = daemon_.sim();
  }
  // Client a_ leaves and b takes its slot (0), once the server task has seen both.
  void ReplaceA(ControlClient &b) {
    const char kGone[] = "zivo_sv_client_disconnection_hdlr: unregistered";
    const char kSlot0[] = "zivo_sv_client_connection_hdlr: c=0 registered";
    size_t gone = daemon_.CountTrace(kGone), slot0 = daemon_.CountTrace(kSlot0);
    a_.Close();
    ASSERT_TRUE(daemon_.WaitTraceCount(kGone, gone + 1));
    ASSERT_TRUE(b.Connect(daemon_.socket_path()));
    ASSERT_TRUE(daemon_.WaitTraceCount(kSlot0, slot0 + 1));
  }
  // The statistics request of an H4 diagnostic packet has reached the controller (the
  // stream's switch, F0 0x, is not one).
  bool WaitDiagPacket() {
    for (int i = 0; i < 100; i++) {
      for (const auto &p : sim_->Received())
        if (p.type == kH4Diag && p.bytes.size() == 1)
          return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  Daemon daemon_;
  ControlClient a_;
  CtrlSim *sim_ = nullptr;
};

// Raw HCI: the client's opcode is swapped unless it says not to; only the allowed command
// groups go out; the answer carries the opcode, the status and the rest of the return bytes.
TEST_F(TmE2e, RawHciCommands) {
  auto r = a_.Request(kHci, HciCmd(0x0910, false, {}, 0));
  ASSERT_TRUE(r);
  ASSERT_TRUE(sim_->WaitCommand(0x1009, 2s));
  ASSERT_EQ(r->payload.size(), 262u);
  EXPECT_EQ(Get16(r->payload, 0), 0x1009);
  EXPECT_EQ(Get16(r->payload, 2), 6);
  EXPECT_EQ(Get16(r->payload, 4), 0);
  auto addr = sim_->bd_addr();
  CtlBytes wire(addr.rbegin(), addr.rend());  // least significant byte first
  EXPECT_EQ(CtlBytes(r->payload.begin() + 7, r->payload.begin() + 13), wire);

  r = a_.Request(kHci, HciCmd(0x2400, true, {}, 0));
  ASSERT_TRUE(r);
  EXPECT_EQ(Get16(r->payload, 0), 0x2400);
  EXPECT_EQ(Get16(r->payload, 4), 1102);

  sim_->SetReturnParams(0xFC48, {0x00, 0x01, 0x02});
  r = a_.Request(kHci, HciCmd(0xFC48, true, {0x0B, 0x00}, 2));
  ASSERT_TRUE(r);
  auto cmd = sim_->WaitCommand(0xFC48, 2s);
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->params(), (Bytes{0x0B, 0x00}));
  EXPECT_EQ(Get16(r->payload, 4), 0);
  EXPECT_EQ(Get16(r->payload, 2), 2);
  // Reported once, even though a vendor command reaches the callback on two roads.
  EXPECT_FALSE(a_.WaitReply(kHci, 300ms));

  // A length beyond the 255-byte data field is refused.
  r = a_.Request(kHci, HciCmd(0x0C03, true, {}, 256));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->payload, U16(200));
}

// One marker serves vendor commands, raw HCI, handles and raw RSSI: while a vendor command
// waits, the others are answered "pending"; a vendor answer with a non-zero status gives 1101.
TEST_F(TmE2e, VendorCommandMarkerIsShared) {
  sim_->SetSilent(0xFC48);
  ASSERT_TRUE(a_.Send(kVsc, Vsc(0x0048, {0x01})));
  ASSERT_TRUE(sim_->WaitCommand(0xFC48, 2s));
  auto r = a_.Request(kVsc, Vsc(0x0049, {}));
  ASSERT_TRUE(r);
  EXPECT_EQ(Get16(r->payload, 0), 0x0049);
  EXPECT_EQ(Get16(r->payload, 4), 1100);
  CtlBytes handle_req(12, 0);
  r = a_.Request(kGetHandle, handle_req);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->payload.size(), 12u);
  EXPECT_EQ(r->status(), 1100);

  sim_->SendCommandComplete(0xFC48, {0x0C, 0xAA});
  r = a_.WaitReply(kVsc, 2s);
  ASSERT_TRUE(r);
  EXPECT_EQ(Get16(r->payload, 0), 0xFC48);
  EXPECT_EQ(Get16(r->payload, 2), 2);
  EXPECT_EQ(Get16(r->payload, 4), 1101);
  EXPECT_EQ(r->payload[6], 0x0C);
  EXPECT_EQ(r->payload[7], 0xAA);

  // Free again: a handle request goes through (no link: 200, handle 0xFFFF).
  r = a_.Request(kGetHandle, handle_req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 200);
  EXPECT_EQ(Get16(r->payload, 10), 0xFFFF);
}

// A client leaves while the controller holds its vendor command, and the next client of its slot
// sends a raw HCI command: the held answer is not the new client's, which gets its own answer.
TEST_F(TmE2e, AHeldVendorAnswerGoesToNoOneAfterItsClientLeft) {
  sim_->SetSilent(0xFCE9);
  ASSERT_TRUE(a_.Send(kVsc, Vsc(0x00E9, {0x01})));
  ASSERT_TRUE(sim_->WaitCommand(0xFCE9, 2s));
  ControlClient b;
  ReplaceA(b);
  ASSERT_TRUE(b.Send(kHci, HciCmd(0x0910, false, {}, 0)));
  ASSERT_TRUE(daemon_.WaitTrace("zivo_sv_client_rx_data_hdlr: msg=1416 from 0"));
  sim_->SetSilent(0xFCE9, false);
  ASSERT_TRUE(sim_->SendCommandComplete(0xFCE9, {0x00, 0x42}));
  auto r = b.WaitReply(kHci, 5s);
  ASSERT_TRUE(r);
  EXPECT_EQ(Get16(r->payload, 0), 0x1009);
  EXPECT_EQ(Get16(r->payload, 4), 0);
  EXPECT_FALSE(b.WaitReply(kVsc, 1s));
}

// The LE test and statistics markers: the request of a client that left keeps its marker only
// against a request its answer could be taken for, and that answer reaches nobody.
TEST_F(TmE2e, LeTestAndStatisticsAnswersOfAClientThatLeft) {
  sim_->SetSilent(0x201E);
  ASSERT_TRUE(a_.Send(kLeTest, {1, 7, 2, 37, 0, 0, 0, 0}));
  ASSERT_TRUE(sim_->WaitCommand(0x201E, 2s));
  ASSERT_TRUE(a_.Send(kDiag, {1}));
  ASSERT_TRUE(WaitDiagPacket());
  ControlClient b;
  ReplaceA(b);
  auto busy = b.Request(kLeTest, {0, 5, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->payload, U16(106));
  busy = b.Request(kDiag, {2});
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status(), 205);
  sim_->SetSilent(0x201E, false);
  ASSERT_TRUE(sim_->SendCommandComplete(0x201E, {0x00}));
  Bytes record = {0x07, 22};
  record.resize(2 + 62, 0x55);
  ASSERT_TRUE(sim_->SendRaw(record));
  EXPECT_FALSE(b.WaitReply(kLeTest, 1s));
  EXPECT_FALSE(b.WaitReply(kDiag, 10ms));
  // Both free again for the new client.
  auto r = b.Request(kLeTest, {0, 5, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->payload, (CtlBytes{0, 0, 0, 0}));
  r = b.Request(kDiag, {0});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 0);
}

// A statistics request the controller never answers is answered 209 after a while, and the
// marker is free for the next one.
TEST_F(TmE2e, UnansweredStatisticsRequestTimesOut) {
  ControlClient b;
  ASSERT_TRUE(b.Connect(daemon_.socket_path()));
  ASSERT_TRUE(a_.Send(kDiag, {1}));
  ASSERT_TRUE(WaitDiagPacket());
  auto r = b.Request(kDiag, {1});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 205);
  r = a_.WaitReply(kDiag, 6s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->payload, U16(209));
  r = b.Request(kDiag, {0});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 0);
}

// Vendor events of an owner that left: its sub-event set goes with it, so the next owner gets
// only what it registered.
TEST_F(TmE2e, VendorEventSetLeavesWithItsOwner) {
  auto r = a_.Request(kVseReg, U16(0xFFFF));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 0);
  ControlClient b;
  ReplaceA(b);
  r = b.Request(kVseReg, U16(0x24));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 0);
  sim_->SendEvent(0xFF, {0x25, 0xCC});
  EXPECT_FALSE(b.WaitEvent(kVseEvt, 500ms));
  sim_->SendEvent(0xFF, {0x24, 0xAA});
  auto e = b.WaitEvent(kVseEvt, 2s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->payload[1], 0x24);
}

// Vendor events reach their one owner, and only the registered sub-events.
TEST_F(TmE2e, VendorEventRouting) {
  ControlClient b;
  ASSERT_TRUE(b.Connect(daemon_.socket_path()));
  EXPECT_EQ(a_.Request(kVseReg, U16(0x100))->status(), 200);
  EXPECT_EQ(a_.Request(kVseReg, U16(0x24))->status(), 0);
  EXPECT_EQ(b.Request(kVseReg, U16(0x24))->status(), 205);

  sim_->SendEvent(0xFF, {0x24, 0xAA, 0xBB});
  auto e = a_.WaitEvent(kVseEvt, 2s);
  ASSERT_TRUE(e);
  ASSERT_EQ(e->payload.size(), 256u);
  EXPECT_EQ(e->payload[0], 2);
  EXPECT_EQ(e->payload[1], 0x24);
  EXPECT_EQ(e->payload[2], 0xAA);
  EXPECT_EQ(e->payload[3], 0xBB);
  EXPECT_EQ(e->payload[4], 0);
  sim_->SendEvent(0xFF, {0x25, 0xCC});  // not registered
  sim_->SendEvent(0xFF, {});            // no sub-event at all
  EXPECT_FALSE(a_.WaitEvent(kVseEvt, 300ms));
  EXPECT_FALSE(b.WaitEvent(kVseEvt, 10ms));

  EXPECT_EQ(a_.Request(kVseReg, U16(0xFFFF))->status(), 0);
  sim_->SendEvent(0xFF, {0x25, 0xCC});
  e = a_.WaitEvent(kVseEvt, 2s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->payload[1], 0x25);

  // Removing everything ends the routing and frees the owner.
  EXPECT_EQ(a_.Request(kVseDereg, U16(0xFFFF))->status(), 0);
  sim_->SendEvent(0xFF, {0x24, 0xAA, 0xBB});
  EXPECT_FALSE(a_.WaitEvent(kVseEvt, 300ms));
  EXPECT_EQ(b.Request(kVseReg, U16(0x24))->status(), 0);
}

// Device Under Test mode: the commands that enter it, a refusal when already on, and the
// reset and new bring-up that leave it.
TEST_F(TmE2e, DeviceUnderTestMode) {
  sim_->ClearReceived();
  EXPECT_EQ(a_.Request(kSetTestMode, {1})->status(), 0);
  auto filter = sim_->WaitCommand(0x0C05, 2s);
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter->params(), (Bytes{0x02, 0x00, 0x02}));
  auto mask = sim_->WaitCommand(0x0C01, 2s);
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->params(), Bytes(8, 0));
  ASSERT_TRUE(sim_->WaitCommand(0x1803, 2s));
  EXPECT_EQ(a_.Request(kSetTestMode, {1})->status(), 200);

  EXPECT_EQ(a_.Request(kSetTestMode, {0})->status(), 0);
  ASSERT_TRUE(sim_->WaitCommand(0x0C03, 5s));
  ASSERT_TRUE(sim_->WaitCommand(0x1009, 5s));  // the bring-up runs again
  // Once the device is back up (208 while it is not), test mode is off.
  int status = 208;
  for (int i = 0; i < 100 && status == 208; i++) {
    status = a_.Request(kSetTestMode, {0})->status();
    if (status == 208)
      std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(status, 200);
}

// Test mode needs Bluetooth on: with it disabled the request is refused and nothing reaches
// the controller.
TEST_F(TmE2e, DeviceUnderTestModeNeedsBluetoothEnabled) {
  CtlBytes disable(928, 0);  // set configuration: enable FALSE
  ASSERT_EQ(a_.Request(101, disable, 10s)->status(), 0);
  ASSERT_TRUE(a_.WaitEvent(1001, 5s));
  sim_->ClearReceived();
  EXPECT_EQ(a_.Request(kSetTestMode, {1})->status(), 208);
  EXPECT_EQ(sim_->CountCommands(0x1803), 0u);
}

TEST_F(TmE2e, TraceLevels) {
  EXPECT_EQ(a_.Request(kTraceLevel, {6})->status(), 0);
  EXPECT_EQ(a_.Request(kTraceLevel, {7})->status(), 200);
  EXPECT_EQ(a_.Request(kTraceLevel, {2})->status(), 0);
}

// The version of the controller as read at bring-up: LMP subversion 0x410E is 2.1.14, the
// configuration is the HCI revision's low 12 bits.
TEST(TmE2eVersion, VersionReport) {
  CtrlSim sim;
  sim.SetReturnParams(0x1001, {0x00, 0x09, 0x34, 0x12, 0x09, 0x0F, 0x00, 0x0E, 0x41});
  ASSERT_TRUE(sim.Start());
  Daemon daemon;
  Daemon::Options o;
  o.start_sim = false;
  ASSERT_TRUE(daemon.Start(o)) << daemon.trace();
  ControlClient c;
  ASSERT_TRUE(c.Connect(daemon.socket_path()));
  auto r = c.Request(kVersion, {0});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->payload.size(), 58u);
  EXPECT_EQ(r->status(), 0);
  EXPECT_EQ(r->payload[2], 2);
  EXPECT_EQ(r->payload[3], 1);
  EXPECT_EQ(r->payload[4], 14);
  EXPECT_EQ(Get16(r->payload, 6), 0x234);
  std::string text(reinterpret_cast<const char *>(&r->payload[8]));
  EXPECT_EQ(text.rfind("zivo_server", 0), 0u) << text;
  EXPECT_LT(text.size(), 50u);

  // The memory report: the four tasks by name, pools 0-9 with their sizes and counts.
  r = c.Request(kMemUsage, {0});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->payload.size(), 616u);
  std::vector<std::string> names;
  for (int i = 0; i < 15; i++) {
    const uint8_t *t = &r->payload[4 + 28 * i];
    if (t[0] && t[1] < 14)
      names.emplace_back(reinterpret_cast<const char *>(t + 8));
  }
  for (const char *n : {"ZIVO_SV", "HCI", "BTU", "SBC"})
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
  for (int pool = 0; pool < 16; pool++) {
    const uint8_t *q = &r->payload[424 + 12 * pool];
    EXPECT_EQ(q[0], pool < 10 ? 1 : 0) << pool;
    if (pool < 9) {
      EXPECT_GT(Get16(r->payload, 424 + 12 * pool + 2), 0) << pool;
      EXPECT_GT(Get16(r->payload, 424 + 12 * pool + 4), 0) << pool;
      EXPECT_EQ(q[10], pool);
    }
  }

  // A ping shorter than its 996 bytes echoes what came, zero-filled.
  r = c.Request(kPing, {1, 2, 3});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->payload.size(), 996u);
  EXPECT_EQ(r->payload[2], 3);
  EXPECT_EQ(r->payload[3], 0);
  EXPECT_EQ(r->payload[995], 0);
}

// LE RF tests: the command of each test, the packet count only from LE Test End, an unknown
// test refused, a second test while one waits refused.
TEST_F(TmE2e, LeTests) {
  CtlBytes rx = {0, 5, 0, 0, 0, 0, 0, 0};
  auto r = a_.Request(kLeTest, rx);
  ASSERT_TRUE(r);
  auto cmd = sim_->WaitCommand(0x201D, 2s);
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->params(), (Bytes{5}));
  EXPECT_EQ(r->payload, (CtlBytes{0, 0, 0, 0}));

  sim_->SetReturnParams(0x201F, {0x00, 0x34, 0x12});
  r = a_.Request(kLeTest, {4, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(r);
  ASSERT_TRUE(sim_->WaitCommand(0x201F, 2s));
  EXPECT_EQ(r->payload, (CtlBytes{0, 0, 0x34, 0x12}));

  r = a_.Request(kLeTest, {5, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->payload, (CtlBytes{204, 0, 0, 0}));

  sim_->SetSilent(0x201E);
  ASSERT_TRUE(a_.Send(kLeTest, {1, 7, 2, 37, 0, 0, 0, 0}));
  cmd = sim_->WaitCommand(0x201E, 2s);
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->params(), (Bytes{7, 37, 2}));
  r = a_.Request(kLeTest, rx);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->payload, U16(106));
}

// Statistics: the request goes out as an H4 diagnostic packet; the controller's statistics
// record comes back to the client, its 62 bytes zero-filled to 64.
TEST_F(TmE2e, LinkStatistics) {
  auto diag_packets = [&] {
    Bytes got;
    for (const auto &p : sim_->Received())
      if (p.type == kH4Diag && p.bytes.size() == 1)
        got.insert(got.end(), p.bytes.begin(), p.bytes.end());
    return got;
  };
  ASSERT_TRUE(a_.Send(kDiag, {1}));
  for (int i = 0; i < 100 && diag_packets().empty(); i++)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(diag_packets(), (Bytes{0xC1}));
  EXPECT_EQ(a_.Request(kDiag, {2})->status(), 205);

  Bytes record = {0x07, 22};
  for (int i = 0; i < 62; i++)
    record.push_back(uint8_t(0x80 + i));
  sim_->SendRaw(record);
  auto r = a_.WaitReply(kDiag, 2s);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->payload.size(), 68u);
  EXPECT_EQ(r->payload[0], 1);
  EXPECT_EQ(r->payload[4], 0x80);
  EXPECT_EQ(r->payload[65], 0x80 + 61);
  EXPECT_EQ(r->payload[66], 0);
  EXPECT_EQ(r->payload[67], 0);

  r = a_.Request(kDiag, {0});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->payload, U16(0));
}

// The diagnostics level switches the controller's diagnostic stream at start-up (on at the
// default level, off at 2); while on, the copies of LMP and LE control PDUs that it brings are
// decoded in the trace.
std::vector<Bytes> StreamSwitches(CtrlSim *sim) {
  std::vector<Bytes> out;
  for (const auto &p : sim->Received())
    if (p.type == kH4Diag && p.bytes.size() == 2)
      out.push_back(p.bytes);
  return out;
}

/* A controller of the maker (status, then the version with manufacturer 15): only such a
 * controller is sent the stream switch. */
void MakersController(CtrlSim &sim) {
  sim.SetReturnParams(0x1001, {0x00, 0x09, 0x01, 0x00, 0x09, 0x0F, 0x00, 0x01, 0x00});
}

TEST(TmE2eDiag, StreamFollowsTheDiagnosticsLevel) {
  {
    /* Another maker's controller gets no packet of type 7. */
    Daemon d;
    ASSERT_TRUE(d.Start()) << d.trace();
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(StreamSwitches(d.sim()).empty());
  }
  {
    Daemon d;
    Daemon::Options o;
    o.sim_setup = MakersController;
    ASSERT_TRUE(d.Start(o)) << d.trace();
    CtrlSim *sim = d.sim();
    for (int i = 0; i < 100 && !sim->diag_stream_on(); i++)
      std::this_thread::sleep_for(20ms);
    EXPECT_EQ(StreamSwitches(sim), (std::vector<Bytes>{{0xF0, 0x01}}));
    sim->SetDiagScript({CtrlSim::DiagLmp(0, 0x4F, {0xFF, 0x0F, 0x07, 0, 0, 0, 0, 0}),
                        sim->DiagLe(0x81, 3, {0x0C, 0x09, 0x0F, 0x00, 0x34, 0x12})});
    EXPECT_TRUE(d.WaitTrace("Outgoing LMP msg 0x27 : lmp_features_req, Transaction Slave, "
                            "clock 0x1234, bdaddr ...0x5678"));
    EXPECT_TRUE(d.WaitTrace("         : power control"));
    auto a = sim->bd_addr();
    char le[96];
    snprintf(le, sizeof(le), "Incoming BLE msg: h=3, event 7, bdaddr %02X:%02X:%02X:%02X:%02X:%02X",
             a[0], a[1], a[2], a[3], a[4], a[5]);
    EXPECT_TRUE(d.WaitTrace(le));
    EXPECT_TRUE(d.WaitTrace("LL_VERSION_IND:"));
    EXPECT_TRUE(d.WaitTrace("SubVersNr : 4660 (0x1234)"));
  }
  Daemon d;
  Daemon::Options o;
  o.args = {"-diag=2"};
  o.sim_setup = MakersController;
  ASSERT_TRUE(d.Start(o)) << d.trace();
  CtrlSim *sim = d.sim();
  for (int i = 0; i < 100 && StreamSwitches(sim).empty(); i++)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(StreamSwitches(sim), (std::vector<Bytes>{{0xF0, 0x00}}));
  EXPECT_FALSE(sim->diag_stream_on());
  sim->SetDiagScript({CtrlSim::DiagLmp(0, 0x4F, {0xFF, 0x0F, 0x07})});
  EXPECT_FALSE(d.WaitTrace("Outgoing LMP msg", 300ms));
}

TEST_F(TmE2e, CoexistenceChannelParameters) {
  CtlBytes req = {0,    0,                    // ZIVO_DM_COEX_SET_MWS_CHAN, padding
                  1,    0,                    // channel_enable, padding
                  0x02, 0x09, 0x28, 0x0A,     // rx / tx centre frequency
                  0x14, 0x00, 0x15, 0x00, 2,  // rx / tx bandwidth, channel type
                  0};
  req.resize(106, 0);
  auto r = a_.Request(kCoex, req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->payload, U16(0));
  auto cmd = sim_->WaitCommand(0x0C6E, 2s);
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->params(), (Bytes{1, 0x02, 0x09, 0x28, 0x0A, 0x14, 0x00, 0x15, 0x00, 2}));
}

// Controller packets of each kind cut into pieces with pauses between them, as a line may
// deliver them. From its type byte on, the receiver holds a buffer for the packet until the
// packet is whole (or skipped), so a memory report taken in a pause counts one buffer more;
// once the rest has arrived every buffer is back, and a watch taken in the pause does not wait
// for the one it counted. A vendor command's answer cut the same way reaches its client whole.
TEST_F(TmE2e, PacketsCutAcrossPausesGiveTheirBuffersBack) {
  struct Cut {
    const char *what;
    size_t pool; /* the pool of the receiver's buffer */
    std::vector<Bytes> pieces;
  };
  const Cut cuts[] = {
      {"completed packets event", 2, {{0x04}, {0x13, 0x05}, {0x01, 0x42}, {0x00, 0x01, 0x00}}},
      {"ACL data for no link", 3, {{0x02}, {0x42, 0x20, 0x05}, {0x00, 0x01, 0x00}, {0x41, 0x00, 0xAA}}},
      {"ACL continuation for no link", 3, {{0x02}, {0x42, 0x10}, {0x03, 0x00, 0x01}, {0x02, 0x03}}},
      {"ACL data too long for its buffer",
       3,
       {{0x02}, {0x41, 0x20, 0x88, 0x13}, Bytes(2500, 0xEE), Bytes(2500, 0xEE)}},
      {"SCO data for no link", 6, {{0x03}, {0x42, 0x00, 0x03}, {0x01, 0x02}, {0x03}}},
      {"diagnostics record", 1, {{kH4Diag}, Bytes(30, 0x11), Bytes(33, 0x22)}},
  };
  PoolWatch rest(a_);
  ASSERT_EQ(10u, rest.baseline().size());
  ASSERT_EQ(rest.baseline(), rest.WaitBack());
  for (const Cut &cut : cuts) {
    SCOPED_TRACE(cut.what);
    std::optional<PoolWatch> held;
    std::vector<int> now;
    ASSERT_TRUE(sim_->SendCut(cut.pieces, 20ms, [&] {
      for (int i = 0; i < 500; i++) {
        now = PoolsInUse(a_);
        if (now.size() == 10 && now[cut.pool] > rest.baseline()[cut.pool])
          break;
        std::this_thread::sleep_for(20ms);
      }
      held.emplace(a_);
    }));
    ASSERT_EQ(10u, now.size());
    EXPECT_EQ(rest.baseline()[cut.pool] + 1, now[cut.pool]);
    std::vector<int> back = rest.WaitBack();
    EXPECT_EQ(rest.baseline(), back);
    back = held->WaitBack();
    EXPECT_EQ(held->baseline(), back);
    EXPECT_EQ(rest.baseline(), held->baseline());
  }

  sim_->SetSilent(0xFC48);
  ASSERT_TRUE(a_.Send(kVsc, Vsc(0x0048, {0x01})));
  ASSERT_TRUE(sim_->WaitCommand(0xFC48, 2s));
  ASSERT_TRUE(sim_->SendCut({{0x04, 0x0E}, {0x06, 0x01, 0x48}, {0xFC, 0x00, 0xAB, 0xCD}}, 20ms));
  auto r = a_.WaitReply(kVsc, 5s);
  ASSERT_TRUE(r);
  EXPECT_EQ(Get16(r->payload, 0), 0xFC48);
  EXPECT_EQ(Get16(r->payload, 2), 3);
  EXPECT_EQ(Get16(r->payload, 4), 0);
  EXPECT_EQ(CtlBytes(r->payload.begin() + 6, r->payload.begin() + 9), (CtlBytes{0x00, 0xAB, 0xCD}));
  EXPECT_EQ(rest.baseline(), rest.WaitBack());
}

}  // namespace
