/* Two daemons, A and B, each with its own controller on the independent controller emulator
 * (a standard virtual controller per TCP client on 127.0.0.1:54321; the controllers of one
 * emulator see each other), each with a control client, and their btsnoop captures read back.
 * The fixture skips when the emulator cannot run here. Uses the fixed port: run in a private
 * network namespace. */
#ifndef ZIVO_TESTS_SUPPORT_CONTROL_EMULATOR_PAIR_H
#define ZIVO_TESTS_SUPPORT_CONTROL_EMULATOR_PAIR_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "btsnoop_capture.h"
#include "control_client.h"
#include "controller_emulator.h"
#include "daemon_fixture.h"
#include "shell.h"

namespace zivo::test {

/* Request 300: IO capability display-yes-no, BR/EDR general bonding with MITM, LE bonding with
 * MITM and Secure Connections. */
inline const Bytes kAgent = {0x01, 0x03, 0x0D, 0x00};

/* Two daemons, A and B, each with its controller on one emulator, each with a client. */
class EmulatorPair : public ::testing::Test {
 protected:
  static constexpr uint16_t kSetSec = 300, kCfmReply = 305, kCfmReqEvt = 319;

  void SetUp() override {
    char tmpl[] = "/tmp/zivo_emu_XXXXXX";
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
    o.args = {"-b", dir_ + "/a.cap"};
    ASSERT_TRUE(a_.Start(o)) << a_.trace();
    o.args = {"-b", dir_ + "/b.cap"};
    ASSERT_TRUE(b_.Start(o)) << b_.trace();
    auto a_addr = LocalAddr(ReadCapture(dir_ + "/a.cap"));
    auto b_addr = LocalAddr(ReadCapture(dir_ + "/b.cap"));
    ASSERT_TRUE(a_addr && b_addr);
    a_addr_ = *a_addr;
    b_addr_ = *b_addr;
    /* The emulator pages and finds only a controller that scans. */
    ASSERT_TRUE(WaitCapture(dir_ + "/a.cap", ScansBoth));
    ASSERT_TRUE(WaitCapture(dir_ + "/b.cap", ScansBoth));
    ASSERT_TRUE(ca_.Connect(a_.socket_path()));
    ASSERT_TRUE(cb_.Connect(b_.socket_path()));
  }
  void TearDown() override {
    if (HasFailure() && emulator_.running() && !emulator_.Alive())
      ADD_FAILURE() << "the controller emulator's process died during the test (see dmesg)";
    ca_.Close();
    cb_.Close();
    a_.Stop();
    b_.Stop();
    EXPECT_TRUE(emulator_.Stop()) << "the emulator did not stop, or still listens";
    if (!HasFailure() && getenv("ZIVO_KEEP_TEMP") == nullptr)
      std::filesystem::remove_all(dir_);
  }
  int Status(ControlClient &c, uint16_t id, const Bytes &payload) {
    auto r = c.Request(id, payload, std::chrono::seconds(10));
    return r ? r->status() : -1;
  }
  /* Both clients become the security agents of their daemons. */
  void Agents() {
    ASSERT_EQ(Status(ca_, kSetSec, kAgent), 0);
    ASSERT_EQ(Status(cb_, kSetSec, kAgent), 0);
  }
  /* Both clients are asked to compare a number for the other's address: the same number, six
   * digits at most, not a just-works confirmation; `le` is what the events say of the
   * transport. B answers `b_accepts`, then A accepts. */
  void CompareNumbers(bool le, bool b_accepts) {
    auto cfm_a = ca_.WaitEvent(kCfmReqEvt, std::chrono::seconds(30));
    auto cfm_b = cb_.WaitEvent(kCfmReqEvt, std::chrono::seconds(30));
    ASSERT_TRUE(cfm_a && cfm_b) << a_.trace() << b_.trace();
    ASSERT_EQ(cfm_a->payload.size(), 268u);
    ASSERT_EQ(cfm_b->payload.size(), 268u);
    EXPECT_EQ(Bytes(cfm_a->payload.begin(), cfm_a->payload.begin() + 6), b_addr_);
    EXPECT_EQ(Bytes(cfm_b->payload.begin(), cfm_b->payload.begin() + 6), a_addr_);
    uint32_t num_a, num_b;
    memcpy(&num_a, &cfm_a->payload[260], 4);
    memcpy(&num_b, &cfm_b->payload[260], 4);
    EXPECT_EQ(num_a, num_b);
    EXPECT_LE(num_a, 999999u);
    for (auto *c : {&cfm_a, &cfm_b}) {
      EXPECT_EQ((*c)->payload[264], 0) << "not just works";
      EXPECT_EQ((*c)->payload[265], le ? 1 : 0);
    }
    /* Request 305: the peer, the answer, the transport as the event gave it. */
    auto answer = [](const ControlMsg &cfm, bool accept) {
      Bytes b(cfm.payload.begin(), cfm.payload.begin() + 6);
      b.push_back(uint8_t(accept));
      b.push_back(cfm.payload[265]);
      return b;
    };
    ASSERT_EQ(Status(cb_, kCfmReply, answer(*cfm_b, b_accepts)), 0);
    ASSERT_EQ(Status(ca_, kCfmReply, answer(*cfm_a, true)), 0);
  }

  std::string dir_;
  ControllerEmulator emulator_;
  Daemon a_, b_;
  Bytes a_addr_, b_addr_;
  ControlClient ca_, cb_;
};

}  // namespace zivo::test

#endif
