/* The device-management module end to end: the real daemon on the controller simulator, its
 * clients on the control socket. Records are built byte by byte at their wire offsets. */
#include "control_client.h"
#include "daemon_fixture.h"

#include <gtest/gtest.h>

#include <thread>

#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <string>

using namespace std::chrono_literals;
using namespace zivo::test;

namespace {

constexpr uint16_t kGetConfig = 100, kSetConfig = 101, kGetDi = 102, kSetDi = 103;
constexpr uint16_t kStatusEvt = 1001;
constexpr uint16_t kWriteLocalName = 0x0C13, kWriteScanEnable = 0x0C1A,
                   kWriteClassOfDevice = 0x0C24, kReadInqRspTxPower = 0x0C58;

/* The 928-byte configuration record. */
struct Config {
  CtlBytes b = CtlBytes(928, 0);
  Config &U8(size_t off, uint8_t v) {
    b[off] = v;
    return *this;
  }
  Config &U16(size_t off, uint16_t v) {
    b[off] = uint8_t(v);
    b[off + 1] = uint8_t(v >> 8);
    return *this;
  }
  Config &Mask(uint32_t m) {
    for (int i = 0; i < 4; i++)
      b[i] = uint8_t(m >> (8 * i));
    return *this;
  }
  Config &Enable(bool on) { return U8(4, on); }
  Config &Name(const std::string &n) {
    std::memcpy(&b[13], n.data(), n.size());
    return *this;
  }
};

class DmServerE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(daemon_.Start()) << daemon_.trace();
    ASSERT_TRUE(a_.Connect(daemon_.socket_path()));
    /* The start's transmit-power read has gone out and been answered (it can come after the
     * LE root keys' commands), so that a test may hold the next one. */
    for (int i = 0; i < 1000 && sim().CountCommands(kReadInqRspTxPower) == 0; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(sim().CountCommands(kReadInqRspTxPower), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  CtrlSim &sim() { return *daemon_.sim(); }
  int SetConfig(ControlClient &c, const Config &cfg, std::chrono::milliseconds t = 5s) {
    auto r = c.Request(kSetConfig, cfg.b, t);
    return r ? r->status() : -1;
  }
  /* Bluetooth off, answered and announced. */
  void Disable() {
    ASSERT_EQ(0, SetConfig(a_, Config().Enable(false)));
    auto e = a_.WaitEvent(kStatusEvt);
    ASSERT_TRUE(e);
    ASSERT_EQ(CtlBytes{0x00}, e->payload);
  }
  Daemon daemon_;
  ControlClient a_;
};

/* Start: the chip id is read; Bluetooth is enabled without a client asking; the defaults. */
TEST_F(DmServerE2e, StartEnablesAndReportsDefaults) {
  EXPECT_EQ(2u, sim().CountCommands(0xFC79)); /* bring-up's and the module's */
  auto r = a_.Request(kGetConfig);
  ASSERT_TRUE(r);
  ASSERT_EQ(936u, r->payload.size());
  EXPECT_EQ(0, r->status());
  const uint8_t *c = &r->payload[8];
  EXPECT_EQ(1, c[4]);        /* enabled */
  EXPECT_EQ(0, c[5] | c[6]); /* not visible */
  EXPECT_EQ(std::string("Quelmar Bluetooth Device"), std::string((const char *)&c[13]));
  EXPECT_EQ(0xFF, c[265]); /* no AFH range */
  EXPECT_EQ(0xFF, c[266]);
  EXPECT_EQ(0x0320, c[274] | c[275] << 8); /* page scan interval */
  EXPECT_EQ(0x0012, c[276] | c[277] << 8);
  EXPECT_EQ(0x0800, c[278] | c[279] << 8);
  EXPECT_EQ(0xFF, c[296]); /* tx power */
  EXPECT_EQ(0, c[884]);    /* no chip id recognised */
  /* The local address from the controller. */
  auto addr = sim().bd_addr();
  EXPECT_TRUE(std::equal(addr.begin(), addr.end(), c + 7));
}

/* Disable and enable with two clients: replies, status events to both, the HCI on the way. */
TEST_F(DmServerE2e, DisableThenEnableWithConfiguration) {
  ControlClient b;
  ASSERT_TRUE(b.Connect(daemon_.socket_path()));
  ASSERT_TRUE(daemon_.WaitTrace("zivo_sv_client_connection_hdlr: c=1 registered"));

  ASSERT_EQ(0, SetConfig(a_, Config().Enable(false)));
  for (ControlClient *c : {&a_, &b}) {
    auto e = c->WaitEvent(kStatusEvt);
    ASSERT_TRUE(e);
    EXPECT_EQ(CtlBytes{0x00}, e->payload);
  }
  EXPECT_EQ(208, SetConfig(a_, Config().Enable(false)));

  sim().ClearReceived();
  ASSERT_EQ(0,
            SetConfig(a_, Config().Enable(true).Mask(0x1 | 0x4).U8(5, 1).U8(6, 1).Name("dm-test")));
  auto name = sim().WaitCommand(kWriteLocalName, 10s);
  ASSERT_TRUE(name);
  EXPECT_EQ(std::string("dm-test"), std::string((const char *)name->params().data()));
  /* Discoverable, then also connectable: the last scan enable has both scans. */
  std::optional<HciPacket> scan;
  while ((scan = sim().WaitCommand(kWriteScanEnable, 10s)) && scan->params() != Bytes{0x03}) {
  }
  ASSERT_TRUE(scan);
  /* The status event follows the reply, to every client. */
  for (ControlClient *c : {&a_, &b}) {
    auto e = c->WaitEvent(kStatusEvt);
    ASSERT_TRUE(e);
    EXPECT_EQ(CtlBytes{0x01}, e->payload);
  }
  auto r = a_.Request(kGetConfig);
  ASSERT_TRUE(r);
  const uint8_t *c = &r->payload[8];
  EXPECT_EQ((CtlBytes{0, 0, 0, 0, 1, 1, 1}), CtlBytes(c, c + 7)); /* mask 0, on, visible */
  EXPECT_EQ(std::string("dm-test"), std::string((const char *)&c[13]));
  EXPECT_EQ(CtlBytes(200, 0), CtlBytes(c + 301, c + 501)); /* no additional EIR */
}

/* Every invalid request is refused with 200; the limits themselves pass. */
/* Service data in the advertising data carries its UUID whole, whichever its size: AD type
 * 0x16, 0x20 or 0x21 with 2, 4 or 16 UUID bytes, then the data. */
TEST_F(DmServerE2e, AdvertisingServiceDataKeepsItsWholeUuid) {
  const Bytes uuid128 = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                         0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
  struct {
    uint16_t len;
    Bytes uuid; /* as the record holds it, least significant byte first */
    uint8_t ad_type;
  } cases[] = {{2, {0x0D, 0x18}, 0x16}, {4, {0x78, 0x56, 0x34, 0x12}, 0x20}, {16, uuid128, 0x21}};
  const size_t adv = 544;
  for (auto &c : cases) {
    Config cfg = Config().Enable(1).Mask(0x8000).U16(adv + 36, 0x0100).U8(adv + 56, 2);
    cfg.U16(adv + 60, c.len).U8(adv + 80, 0xAB).U8(adv + 81, 0xCD);
    std::copy(c.uuid.begin(), c.uuid.end(), cfg.b.begin() + adv + 64);
    sim().ClearReceived();
    ASSERT_EQ(0, SetConfig(a_, cfg)) << c.len;
    auto cmd = sim().WaitCommand(0x2008, 5s);
    ASSERT_TRUE(cmd) << c.len;
    Bytes want = {uint8_t(1 + c.uuid.size() + 2), c.ad_type};
    want.insert(want.end(), c.uuid.begin(), c.uuid.end());
    want.insert(want.end(), {0xAB, 0xCD});
    Bytes data = cmd->params();
    ASSERT_FALSE(data.empty());
    data.erase(data.begin()); /* the length */
    EXPECT_NE(std::search(data.begin(), data.end(), want.begin(), want.end()), data.end()) << c.len;
  }
}

TEST_F(DmServerE2e, SetConfigValidation) {
  struct Case {
    const char *what;
    Config cfg;
    int status;
  } cases[] = {
      {"page window 0x10", Config().Enable(1).Mask(0x40).U16(274, 0x0800).U16(276, 0x0010), 200},
      {"page interval 0x1001", Config().Enable(1).Mask(0x40).U16(274, 0x1001).U16(276, 0x12), 200},
      {"inquiry window above interval",
       Config().Enable(1).Mask(0x80).U16(278, 0x0012).U16(280, 0x0013), 200},
      {"scan limits",
       Config().Enable(1).Mask(0xC0).U16(274, 0x12).U16(276, 0x11).U16(278, 0x12).U16(280, 0x11),
       0},
      {"AFH 20..79", Config().Enable(1).Mask(0x10).U8(265, 20).U8(266, 79), 200},
      {"AFH 20..78", Config().Enable(1).Mask(0x10).U8(265, 20).U8(266, 78), 0},
      {"dual stack with another bit", Config().Enable(1).Mask(0x401).U8(501, 1), 200},
      {"dual stack current mode", Config().Enable(1).Mask(0x400).U8(501, 0), 200},
      {"EIR length 201", Config().Enable(1).Mask(0x200).U8(300, 201), 200},
      {"EIR UUID length 2", Config().Enable(1).Mask(0x200000).U16(900 + 4, 2), 200},
      {"3D master and slave", Config().Enable(1).Mask(0x20).U16(298, 0x3), 200},
      {"advertising instance 5", Config().Enable(1).Mask(0x8000).U8(544 + 323, 5), 200},
      {"advertising manufacturer length 32", Config().Enable(1).Mask(0x8000).U8(544, 32), 200},
      {"advertising service data 32", Config().Enable(1).Mask(0x8000).U8(544 + 56, 32), 200},
      {"advertising 7 services", Config().Enable(1).Mask(0x8000).U8(544 + 42, 7), 200},
      {"advertising 6 proprietary elements", Config().Enable(1).Mask(0x8000).U8(544 + 152, 6), 200},
      {"advertising element length 33",
       Config().Enable(1).Mask(0x8000).U8(544 + 152, 1).U8(544 + 153 + 1, 33), 200},
      {"short record", Config(), 200},
  };
  cases[std::size(cases) - 1].cfg.b.resize(927);
  for (auto &c : cases) {
    EXPECT_EQ(c.status, SetConfig(a_, c.cfg)) << c.what;
  }
  /* A request for an unchanged class writes nothing. */
  sim().ClearReceived();
  EXPECT_EQ(0, SetConfig(a_, Config().Enable(1).Mask(0x8)));
  ASSERT_TRUE(a_.Request(1, CtlBytes(996, 0)));
  EXPECT_EQ(0u, sim().CountCommands(kWriteClassOfDevice));
  /* A new class is written. */
  EXPECT_EQ(0,
            SetConfig(a_, Config().Enable(1).Mask(0x8).U8(262, 0x0C).U8(263, 0x02).U8(264, 0x5A)));
  auto cod = sim().WaitCommand(kWriteClassOfDevice, 10s);
  ASSERT_TRUE(cod);
}

/* A set request waits for the inquiry TX power read that follows a disable; a second one is
 * refused with 203 meanwhile, and the first is answered once the read completes. */
TEST_F(DmServerE2e, SecondSetConfigWhileOneWaits) {
  sim().SetSilent(kReadInqRspTxPower);
  Disable();
  ASSERT_TRUE(sim().WaitCommand(kReadInqRspTxPower, 10s));
  ControlClient b;
  ASSERT_TRUE(b.Connect(daemon_.socket_path()));
  ASSERT_TRUE(a_.Send(kSetConfig, Config().Enable(true).Mask(0x1).U8(5, 1).b));
  EXPECT_FALSE(a_.WaitReply(kSetConfig, 500ms));
  auto second = b.Request(kSetConfig, Config().Enable(true).b);
  ASSERT_TRUE(second);
  EXPECT_EQ(203, second->status());
  sim().SetSilent(kReadInqRspTxPower, false);
  ASSERT_TRUE(sim().SendCommandComplete(kReadInqRspTxPower, {0x00, 0x04}));
  auto r = a_.WaitReply(kSetConfig);
  ASSERT_TRUE(r);
  EXPECT_EQ(0, r->status());
}

/* A set request is answered only once its own part ran: the inquiry TX power read that follows
 * a disable, completing just as the enable request arrives, neither answers it early nor drops
 * its configuration. Several rounds, since the two meet in the daemon's tasks by chance. */
TEST_F(DmServerE2e, EnableIsNotAnsweredByTheStepOfTheDisable) {
  for (int round = 0; round < 12; round++) {
    SCOPED_TRACE(round);
    sim().SetSilent(kReadInqRspTxPower);
    Disable();
    ASSERT_TRUE(sim().WaitCommand(kReadInqRspTxPower, 10s));
    sim().ClearReceived();
    std::string name = "round-" + std::to_string(round);
    ASSERT_TRUE(a_.Send(kSetConfig, Config().Enable(true).Mask(0x4).Name(name).b));
    if (round % 2)
      std::this_thread::sleep_for(std::chrono::microseconds(100 * round));
    sim().SetSilent(kReadInqRspTxPower, false);
    ASSERT_TRUE(sim().SendCommandComplete(kReadInqRspTxPower, {0x00, 0x04}));
    auto r = a_.WaitReply(kSetConfig, 10s);
    ASSERT_TRUE(r);
    EXPECT_EQ(0, r->status());
    /* The disable wrote the default name back first. */
    std::optional<HciPacket> written;
    while ((written = sim().WaitCommand(kWriteLocalName, 10s)) &&
           std::string((const char *)written->params().data()) != name) {
    }
    ASSERT_TRUE(written) << "no name write for the enable";
    auto e = a_.WaitEvent(kStatusEvt);
    ASSERT_TRUE(e);
    EXPECT_EQ(CtlBytes{0x01}, e->payload);
  }
}

/* A reply for a client that has left never reaches the next client in its slot. */
TEST_F(DmServerE2e, LateReplyIsNotSentToTheSlotsNextClient) {
  sim().SetSilent(kReadInqRspTxPower);
  Disable();
  ASSERT_TRUE(sim().WaitCommand(kReadInqRspTxPower, 10s));
  ASSERT_TRUE(a_.Send(kSetConfig, Config().Enable(true).Mask(0x4).Name("held").b));
  EXPECT_FALSE(a_.WaitReply(kSetConfig, 500ms));
  /* The probe of the start wrote both texts already: wait for this test's own. */
  const char kGone[] = "zivo_sv_client_disconnection_hdlr: unregistered";
  const char kSlot0[] = "zivo_sv_client_connection_hdlr: c=0 registered";
  size_t gone = daemon_.CountTrace(kGone), slot0 = daemon_.CountTrace(kSlot0);
  a_.Close();
  ASSERT_TRUE(daemon_.WaitTraceCount(kGone, gone + 1));
  ControlClient b;
  ASSERT_TRUE(b.Connect(daemon_.socket_path()));
  ASSERT_TRUE(daemon_.WaitTraceCount(kSlot0, slot0 + 1));
  sim().SetSilent(kReadInqRspTxPower, false);
  ASSERT_TRUE(sim().SendCommandComplete(kReadInqRspTxPower, {0x00, 0x04}));
  ASSERT_TRUE(daemon_.WaitTrace("gone, msg 101 dropped"));
  EXPECT_FALSE(b.WaitReply(kSetConfig, 500ms));
  /* The slot's new client is served as usual. */
  auto r = b.Request(kGetConfig);
  ASSERT_TRUE(r);
  EXPECT_EQ(0, r->status());
}

TEST_F(DmServerE2e, DeviceIdentificationRecord) {
  /* The primary record made at start. */
  auto first = a_.Request(kGetDi);
  ASSERT_TRUE(first);
  ASSERT_EQ(12u, first->payload.size());
  EXPECT_EQ(0, first->status());
  EXPECT_EQ(1, first->payload[8]); /* primary */

  CtlBytes di = {0x34, 0x12, 0x78, 0x56, 0x00, 0x01, 0x01, 0x00, 0x02, 0x00};
  auto set = a_.Request(kSetDi, di);
  ASSERT_TRUE(set);
  EXPECT_EQ(0, set->status());
  auto get = a_.Request(kGetDi);
  ASSERT_TRUE(get);
  EXPECT_EQ((CtlBytes{0x00, 0x00, 0x34, 0x12, 0x78, 0x56, 0x00, 0x01, 0x01, 0x00, 0x02, 0x00}),
            get->payload);
  auto shorter = a_.Request(kSetDi, CtlBytes(9, 0));
  ASSERT_TRUE(shorter);
  EXPECT_EQ(200, shorter->status());
}

/* The controller's supervision ends the daemon. */
TEST(DmServerE2eSupervision, ResetAndTimeoutEndTheDaemon) {
  {
    Daemon daemon;
    ASSERT_TRUE(daemon.Start()) << daemon.trace();
    ASSERT_TRUE(daemon.sim()->SendEvent(0x10, {0x00})); /* Hardware Error */
    ASSERT_TRUE(daemon.WaitTrace("Bluetooth Chip unexpectedly reset!!!"));
    ASSERT_TRUE(daemon.WaitTrace("Kill Bluetooth server/daemon"));
    auto st = daemon.WaitExit(5s);
    ASSERT_TRUE(st);
    EXPECT_TRUE(WIFSIGNALED(*st) && WTERMSIG(*st) == SIGTERM);
  }
  {
    Daemon daemon;
    ASSERT_TRUE(daemon.Start()) << daemon.trace();
    ControlClient c;
    ASSERT_TRUE(c.Connect(daemon.socket_path()));
    daemon.sim()->SetSilent(kWriteLocalName);
    Config cfg;
    cfg.Enable(true).Mask(0x4).Name("silent");
    ASSERT_TRUE(c.Send(kSetConfig, cfg.b));
    ASSERT_TRUE(daemon.WaitTrace("Bluetooth Chip HCI timeout", 12s));
    ASSERT_TRUE(daemon.WaitTrace("Kill Bluetooth server/daemon"));
    auto st = daemon.WaitExit(5s);
    ASSERT_TRUE(st);
    EXPECT_TRUE(WIFSIGNALED(*st) && WTERMSIG(*st) == SIGTERM);
  }
}

TEST(DmServerE2eSupervision, UnansweredChipIdEndsTheStart) {
  CtrlSim sim;
  /* Bring-up reads it first; the module's own read goes unanswered. */
  int reads = 0;
  sim.SetCommandHook(
      [&reads](CtrlSim &, const HciPacket &p) { return p.opcode() == 0xFC79 && ++reads > 1; });
  ASSERT_TRUE(sim.Start());
  Daemon daemon;
  Daemon::Options o;
  o.start_sim = false;
  o.wait_socket = false;
  ASSERT_TRUE(daemon.Start(o));
  /* The chip id wait is 5 s after the bring-up; the limits leave room for a loaded machine. */
  ASSERT_TRUE(daemon.WaitTrace("zivo_sv_dm_check_chip_id: chip id error", 60s));
  auto st = daemon.WaitExit(30s);
  ASSERT_TRUE(st);
  EXPECT_TRUE(WIFSIGNALED(*st) && WTERMSIG(*st) == SIGTERM);
  sim.Stop();
}

}  // namespace
