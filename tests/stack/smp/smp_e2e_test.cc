// LE legacy Just Works end to end: the real daemon as slave on the controller simulator, the
// simulator playing the master. The security client grants the pairing; the test computes
// c1 and s1 with OpenSSL and checks the daemon's confirm, its LTK reply and its keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "att_peer.h"
#include "control_client.h"
#include "daemon_fixture.h"
#include "shell.h"
#include "smp_ref.h"

using namespace std::chrono_literals;
using zivo::test::Bytes;
using zivo::test::ControlClient;
using zivo::test::Daemon;
using zivo::test::smp::C1;
using zivo::test::smp::Cat;
using zivo::test::smp::Rev;
using zivo::test::smp::S1;

namespace {

constexpr uint16_t kHandle = 0x0040;
constexpr uint16_t kLtkReply = 0x201A;

constexpr uint16_t kSmpCid = 0x0006;

// SMP PDUs on the LE link's fixed channel.
bool SendSmp(zivo::test::CtrlSim *sim, const Bytes &pdu) {
  return zivo::test::SendLeFixed(sim, kHandle, kSmpCid, pdu);
}
Bytes WaitSmp(zivo::test::CtrlSim *sim) {
  return zivo::test::NextLeFixed(sim, kHandle, kSmpCid, 10s);
}

TEST(SmpE2eTest, LegacyJustWorksAsSlave) {
  Daemon d;
  Daemon::Options o;
  o.args = {"-b", "smp.cap"};
  ASSERT_TRUE(d.Start(o)) << d.trace();
  auto *sim = d.sim();
  ControlClient c;
  ASSERT_TRUE(c.Connect(d.socket_path()));
  // The security client: no input no output, LE bonding.
  ASSERT_TRUE(c.Send(300, {0x03, 0x00, 0x01, 0x00}));
  ASSERT_TRUE(c.WaitReply(300, 5s));

  // LE Connection Complete: handle 0x0040, local role slave, public peer 66:55:44:33:22:11.
  const Bytes peer_lsb = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  ASSERT_TRUE(sim->SendLeMeta(
      0x01,
      Cat({{0x00, 0x40, 0x00, 0x01, 0x00}, peer_lsb, {0x18, 0x00, 0x00, 0x00, 0xD0, 0x07, 0x00}})));
  const Bytes preq = {0x01, 0x03, 0x00, 0x01, 0x07, 0x07, 0x07};
  ASSERT_TRUE(SendSmp(sim, preq));
  auto authorize = c.WaitEvent(318, 10s);
  ASSERT_TRUE(authorize) << d.trace();
  ASSERT_GE(authorize->payload.size(), 256u);
  EXPECT_EQ(authorize->payload[255], 31);
  ASSERT_TRUE(c.Send(306, Cat({Rev(peer_lsb), {31, 0}})));

  const Bytes pres = WaitSmp(sim);
  ASSERT_EQ(pres.size(), 7u) << d.trace();
  EXPECT_EQ(pres[0], 0x02);
  const auto local = sim->bd_addr();
  const Bytes local_lsb = Rev(Bytes(local.begin(), local.end()));
  const Bytes tk(16, 0), mrand = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const Bytes p1 = Cat({{0x00, 0x00}, preq, pres});
  const Bytes p2 = Cat({local_lsb, peer_lsb, {0, 0, 0, 0}});
  auto c1 = [&](const Bytes &r) { return C1(tk, r, p1, p2); };

  ASSERT_TRUE(SendSmp(sim, Cat({{0x03}, c1(mrand)})));
  const Bytes sconfirm = WaitSmp(sim);
  ASSERT_EQ(sconfirm.size(), 17u);
  ASSERT_TRUE(SendSmp(sim, Cat({{0x04}, mrand})));
  const Bytes srand_pdu = WaitSmp(sim);
  ASSERT_EQ(srand_pdu.size(), 17u);
  const Bytes srand(srand_pdu.begin() + 1, srand_pdu.end());
  EXPECT_EQ(Bytes(sconfirm.begin() + 1, sconfirm.end()), c1(srand));

  // LE Long Term Key Request (Rand 0, EDIV 0): answered with s1(0, Srand, Mrand), 7 bytes.
  ASSERT_TRUE(sim->SendLeMeta(0x05, {0x40, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  auto reply = sim->WaitCommand(kLtkReply, 5s);
  ASSERT_TRUE(reply) << d.trace();
  Bytes stk = S1(tk, mrand, srand);
  std::fill(stk.begin() + 7, stk.end(), 0);
  EXPECT_EQ(reply->params(), Cat({{0x40, 0x00}, stk}));

  // The values of the exchange: confirms, randoms and every distributed key.
  std::vector<Bytes> secrets = {c1(mrand), mrand, Bytes(sconfirm.begin() + 1, sconfirm.end()),
                                srand};

  // Encryption Change: the daemon distributes its keys, then takes the master's.
  ASSERT_TRUE(sim->SendEvent(0x08, {0x00, 0x40, 0x00, 0x01}));
  for (uint8_t code : {0x06, 0x07, 0x08, 0x09, 0x0A}) {
    Bytes pdu = WaitSmp(sim);
    ASSERT_FALSE(pdu.empty()) << d.trace();
    EXPECT_EQ(pdu[0], code);
    if (code == 0x07)
      secrets.push_back(Bytes(pdu.begin() + 3, pdu.end()));
    else if (code != 0x09)
      secrets.push_back(Bytes(pdu.begin() + 1, pdu.end()));
  }
  for (uint8_t b : {0xA1, 0xB2, 0xC3, 0xD4})
    secrets.push_back(Bytes(b == 0xB2 ? 8 : 16, b));
  ASSERT_TRUE(SendSmp(sim, Cat({{0x06}, Bytes(16, 0xA1)})));
  ASSERT_TRUE(SendSmp(sim, Cat({{0x07, 0x34, 0x12}, Bytes(8, 0xB2)})));
  ASSERT_TRUE(SendSmp(sim, Cat({{0x08}, Bytes(16, 0xC3)})));
  ASSERT_TRUE(SendSmp(sim, Cat({{0x09, 0x00}, peer_lsb})));
  ASSERT_TRUE(SendSmp(sim, Cat({{0x0A}, Bytes(16, 0xD4)})));
  auto cmpl = c.WaitEvent(316, 10s);
  ASSERT_TRUE(cmpl) << d.trace();
  ASSERT_GE(cmpl->payload.size(), 274u);
  EXPECT_EQ(cmpl->payload[273], 1);  // success

  // tshark decodes every SMP PDU of the pairing, both ways, and finds none malformed.
  const std::string capture = d.dir() + "/smp.cap";
  d.Stop();
  if (zivo::test::Shell("command -v tshark").empty())
    GTEST_SKIP() << "tshark missing";
  EXPECT_EQ(zivo::test::Shell("tshark -r '" + capture + "' -Y btsmp 2>/dev/null | wc -l"), "16\n");
  EXPECT_EQ(zivo::test::TsharkMalformedLines(capture), "");

  // Each SMP command in the trace, both ways, has tshark's code and length; no value of the
  // exchange is in the trace, every one is in the capture.
  const std::string trace = d.trace();
  auto ts = zivo::test::TsharkByDirection(zivo::test::TsharkFields(
      capture, "btsmp", {"hci_h4.direction", "btsmp.opcode", "btl2cap.length"}));
  auto tr = zivo::test::TraceByDirection(
      trace, R"(SMP (RECV|SEND) Command\. Name: .* \((0x[0-9a-f]+)\) len: (\d+))", "RECV");
  for (int dir : {0, 1}) {
    EXPECT_EQ(ts[dir].size(), 8u) << "direction " << dir;
    EXPECT_EQ(ts[dir], tr[dir]) << "direction " << dir;
  }
  std::ifstream cap_file(capture, std::ios::binary);
  const std::string cap_bytes((std::istreambuf_iterator<char>(cap_file)),
                              std::istreambuf_iterator<char>());
  auto hex = [](const Bytes &v, const char *fmt) {
    std::string s;
    char t[4];
    for (uint8_t b : v) {
      snprintf(t, sizeof(t), fmt, b);
      s += t;
    }
    return s;
  };
  for (const Bytes &v : secrets) {
    ASSERT_GE(v.size(), 8u);
    for (const char *fmt : {"%02x ", "%02x", "%02X"})
      EXPECT_EQ(trace.find(hex(Bytes(v.begin(), v.begin() + 8), fmt)), std::string::npos)
          << hex(v, "%02x ");
    EXPECT_NE(cap_bytes.find(std::string(v.begin(), v.end())), std::string::npos)
        << hex(v, "%02x ");
  }
}

}  // namespace
