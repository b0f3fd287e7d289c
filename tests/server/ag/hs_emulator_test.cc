// Two daemons on the independent controller emulator (a standard virtual controller per TCP
// client on 127.0.0.1:54321; the controllers of one emulator see each other): A is the audio
// gateway, B the hands-free unit. B opens A and both report the service-level connection; an
// open B cancels while it is pending is closed again once it succeeds, reported only by its
// close. Skipped when the emulator cannot run here. Uses the fixed port: run in a private
// network namespace.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "btsnoop_capture.h"
#include "control_client.h"
#include "controller_emulator.h"
#include "daemon_fixture.h"
#include "shell.h"
#include "voice_e2e.h"

using namespace std::chrono_literals;
using namespace zivo::test;
using namespace zivo::test::voice;

namespace {

constexpr uint16_t kAgEnable = 1300, kAgRegister = 1302, kAgResult = 1306, kAgOpenEvt = 1309,
                   kAgConnEvt = 1311, kAgCindEvt = 1322;
constexpr uint16_t kHsOpen = 1104, kHsCancel = 1106, kHsCloseEvt = 1112, kHsRegisterEvt = 1137;
/* Security: request 300 makes a client the agent (display and yes/no, bonding with MITM);
 * event 319 asks it to confirm a number, request 305 answers. */
constexpr uint16_t kSetSec = 300, kCfmReply = 305, kCfmReqEvt = 319;
const CtlBytes kAgent = {0x01, 0x03, 0x0D, 0x00};

class HsEmulator : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zivo_hs_emu_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
    for (const char *tool : {"btvirt", "socat"}) {
      if (Shell(std::string("command -v ") + tool).empty())
        GTEST_SKIP() << tool << " missing (packages bluez-test-tools, socat)";
    }
    std::string why = emulator_.Start(dir_);
    if (!why.empty())
      GTEST_SKIP() << why;
    Daemon::Options o;
    o.start_sim = false;
    o.connectable = true;
    o.args = {"-b", dir_ + "/ag.cap"};
    ASSERT_TRUE(ag_.Start(o)) << ag_.trace();
    o.args = {"-b", dir_ + "/hs.cap"};
    ASSERT_TRUE(hs_.Start(o)) << hs_.trace();
    auto addr = LocalAddr(ReadCapture(dir_ + "/ag.cap"));
    ASSERT_TRUE(addr);
    ag_addr_ = *addr;
    ASSERT_TRUE(WaitCapture(dir_ + "/ag.cap", ScansBoth));
    ASSERT_TRUE(ca_.Connect(ag_.socket_path()));
    ASSERT_TRUE(ch_.Connect(hs_.socket_path()));
    /* The link is encrypted before RFCOMM opens: both clients accept the pairing. */
    for (ControlClient *c : {&ca_, &ch_}) {
      auto r = c->Request(kSetSec, kAgent);
      ASSERT_TRUE(r && r->status() == 0);
    }

    // A: a hands-free gateway without features, voice on the controller.
    auto r = ca_.Request(kAgEnable);
    ASSERT_TRUE(r && r->status() == 0) << ag_.trace();
    CtlBytes reg(312, 0);
    reg[0] = 0x40;
    std::strcpy(reinterpret_cast<char *>(&reg[158]), "Gateway");
    r = ca_.Request(kAgRegister, reg);
    ASSERT_TRUE(r) << ag_.trace();
    ASSERT_EQ(r->payload, (CtlBytes{1, 0, 0, 0, 255, 0}));

    // B: a hands-free unit without features.
    r = ch_.Request(kHsEnable);
    ASSERT_TRUE(r && r->status() == 0) << hs_.trace();
    CtlBytes hreg(316, 0);
    hreg[2] = 0x40;
    r = ch_.Request(kHsRegister, hreg);
    ASSERT_TRUE(r && r->status() == 0);
    auto e = ch_.WaitEvent(kHsRegisterEvt);
    ASSERT_TRUE(e) << hs_.trace();
    ASSERT_EQ(e->payload, (CtlBytes{0, 0, 1, 0, 255, 0}));
  }
  void TearDown() override {
    ca_.Close();
    ch_.Close();
    ag_.Stop();
    hs_.Stop();
    EXPECT_TRUE(emulator_.Stop()) << "the emulator did not stop, or still listens";
    if (!HasFailure() && getenv("ZIVO_KEEP_TEMP") == nullptr)
      std::filesystem::remove_all(dir_);
  }
  CtlBytes OpenReq() {
    CtlBytes open(12, 0);
    std::copy(ag_addr_.begin(), ag_addr_.end(), open.begin());
    open[10] = 0x40;  // hands-free
    return open;
  }
  // Both clients confirm the pairing the unit's connection starts.
  void Pair() {
    for (ControlClient *c : {&ch_, &ca_}) {
      auto cfm = c->WaitEvent(kCfmReqEvt, 30s);
      ASSERT_TRUE(cfm) << ag_.trace() << hs_.trace();
      ASSERT_GE(cfm->payload.size(), 266u);
      CtlBytes answer(cfm->payload.begin(), cfm->payload.begin() + 6);
      answer.push_back(1);
      answer.push_back(cfm->payload[265]);
      auto r = c->Request(kCfmReply, answer);
      ASSERT_TRUE(r && r->status() == 0);
    }
  }
  // A's client answers the indicator read of the handshake.
  void AnswerIndicators() {
    ASSERT_TRUE(ca_.WaitEvent(kAgCindEvt, 20s)) << ag_.trace() << hs_.trace();
    CtlBytes res(276, 0);
    res[0] = 1;
    res[2] = 3;
    std::strcpy(reinterpret_cast<char *>(&res[4]), "0,0,1,4,0,5,0,0");
    auto r = ca_.Request(kAgResult, res);
    ASSERT_TRUE(r && r->status() == 0);
  }

  std::string dir_;
  ControllerEmulator emulator_;
  Daemon ag_, hs_;
  std::vector<uint8_t> ag_addr_;
  ControlClient ca_, ch_;
};

TEST_F(HsEmulator, UnitOpensTheGatewayAndBothReportTheConnection) {
  auto r = ch_.Request(kHsOpen, OpenReq());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status(), 0);
  r = ch_.Request(kHsOpen, OpenReq());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 106) << "an open is pending";
  Pair();
  auto open = ch_.WaitEvent(kHsOpenEvt, 30s);
  ASSERT_TRUE(open) << hs_.trace();
  ASSERT_EQ(open->payload.size(), 20u);
  EXPECT_EQ(U16(open->payload, 8), 0);
  EXPECT_TRUE(std::equal(ag_addr_.begin(), ag_addr_.end(), open->payload.begin() + 2));
  EXPECT_EQ(open->payload[12], 22);
  EXPECT_EQ(open->payload[16], 1) << "the unit initiated";
  ASSERT_TRUE(ca_.WaitEvent(kAgOpenEvt, 10s));
  AnswerIndicators();
  auto hs_conn = ch_.WaitEvent(kHsConnEvt, 20s);
  ASSERT_TRUE(hs_conn) << hs_.trace();
  EXPECT_EQ(U16(hs_conn->payload, 0), 1);
  EXPECT_EQ(hs_conn->payload[12], 22);
  auto ag_conn = ca_.WaitEvent(kAgConnEvt, 10s);
  ASSERT_TRUE(ag_conn) << ag_.trace();
  EXPECT_EQ(ag_conn->payload[12], 0x40);
}

TEST_F(HsEmulator, OpenCancelledWhilePendingIsClosedOnceUp) {
  auto r = ch_.Request(kHsOpen, OpenReq());
  ASSERT_TRUE(r && r->status() == 0);
  r = ch_.Request(kHsCancel, CtlBytes(ag_addr_.begin(), ag_addr_.end()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 205) << "the cancel is recorded";
  Pair();
  auto ag_open = ca_.WaitEvent(kAgOpenEvt, 30s);
  ASSERT_TRUE(ag_open) << hs_.trace();
  auto closed = ch_.WaitEvent(kHsCloseEvt, 10s);
  ASSERT_TRUE(closed) << hs_.trace();
  // Timed on the unit's own clock, from the open it cancels to the close event it sends: the
  // test's wake-ups on a loaded machine do not shorten it.
  auto held = hs_.TraceInterval("ZIVO_SV_HS_CANCEL cancel connection",
                                "Msg_id:" + std::to_string(kHsCloseEvt) + "(");
  ASSERT_TRUE(held) << hs_.trace();
  EXPECT_GE(*held, 400ms);
  EXPECT_EQ(closed->payload, (CtlBytes{1, 0, 1, 0}));
  EXPECT_FALSE(ch_.WaitEvent(kHsOpenEvt, 200ms)) << "the cancelled open is not reported";
  // The entry is free again: a new open is taken.
  r = ch_.Request(kHsOpen, OpenReq());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 0);
}

}  // namespace
