/* Links, roles, signal strength, link policy and the extended inquiry response end to end: the
 * real daemon on the controller simulator, which pages it as one or two BR/EDR peers; a
 * control-socket client is the security client and sets the configuration. Uses the fixed
 * port: run in a private network namespace. */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "control_client.h"
#include "daemon_fixture.h"
#include "shell.h"

using namespace std::chrono_literals;
using namespace zivo::test;

namespace {

constexpr uint16_t kLinkSetConfig = 101, kLinkStatusEvt = 1001;
constexpr uint16_t kLinkUp = 313, kLinkDown = 314, kSigStrength = 330;
constexpr uint16_t kAccept = 0x0409, kReadFeatures = 0x041B, kSwitchRole = 0x080B,
                   kExitSniff = 0x0804, kWriteLinkPolicy = 0x080D, kReadRssi = 0x1405,
                   kRawRssi = 0xFC48, kLinkWriteEir = 0x0C52, kReadInqTxPower = 0x0C58;

/* A peer as the client gives it (most significant byte first) and its handle. */
struct Peer {
  Bytes addr;
  uint16_t handle;
  Bytes hci() const { return Bytes(addr.rbegin(), addr.rend()); }
};
const Peer kA = {{0x00, 0x1B, 0xDC, 0x0A, 0x00, 0x01}, 0x0051};
const Peer kB = {{0x00, 0x1B, 0xDC, 0x0B, 0x00, 0x02}, 0x0052};

Bytes LinkCat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes Le16(uint16_t v) {
  return {uint8_t(v), uint8_t(v >> 8)};
}

/* The 928-byte configuration record of request 101, Bluetooth kept on. */
struct LinkConfig {
  CtlBytes b = CtlBytes(928, 0);
  explicit LinkConfig(uint32_t mask) {
    for (int i = 0; i < 4; i++)
      b[i] = uint8_t(mask >> (8 * i));
    b[4] = 1;
  }
  LinkConfig &Put(size_t off, const Bytes &v) {
    std::copy(v.begin(), v.end(), b.begin() + off);
    return *this;
  }
};

/* The elements of an extended inquiry response (after the FEC byte): {type, data}. */
std::vector<std::pair<uint8_t, Bytes>> Elements(const Bytes &params) {
  std::vector<std::pair<uint8_t, Bytes>> out;
  size_t i = 1;
  while (i < params.size() && params[i] != 0) {
    size_t len = params[i];
    if (i + 1 + len > params.size())
      break;
    out.push_back({params[i + 1], Bytes(params.begin() + i + 2, params.begin() + i + 1 + len)});
    i += 1 + len;
  }
  return out;
}

class DmLinkE2e : public ::testing::Test {
 protected:
  void StartDaemon(const std::vector<std::string> &args = {}) {
    Daemon::Options o;
    o.connectable = true;
    o.args = args;
    ASSERT_TRUE(daemon_.Start(o)) << daemon_.trace();
    ASSERT_TRUE(daemon_.WaitTrace("BTM_IsDeviceUp() is true!", 20s)) << daemon_.trace();
    sim_ = daemon_.sim();
    ASSERT_TRUE(a_.Connect(daemon_.socket_path()));
    /* The start's inquiry TX power read is answered (0 dBm) before a configuration request,
     * which would otherwise wait for it. */
    ASSERT_TRUE(sim_->WaitCommandCount(kReadInqTxPower, 1, 10s));
    std::this_thread::sleep_for(100ms);
    auto sec = a_.Request(300, {0x01, 0x00, 0x0D, 0x00}); /* the security client */
    ASSERT_TRUE(sec);
    ASSERT_EQ(sec->status(), 0);
    /* The peers' pages are accepted with Connection Complete on their handles; the read of
     * their features is left to the test, which decides what happens before the link is up. */
    std::map<Bytes, uint16_t> handles = {{kA.hci(), kA.handle}, {kB.hci(), kB.handle}};
    sim_->SetCommandHook([handles](CtrlSim &s, const HciPacket &pkt) {
      Bytes p = pkt.params();
      if (pkt.opcode() == kReadFeatures) {
        s.SendCommandStatus(kReadFeatures, 0);
        return true;
      }
      if (pkt.opcode() != kAccept || p.size() < 7)
        return false;
      auto it = handles.find(Bytes(p.begin(), p.begin() + 6));
      if (it == handles.end())
        return false;
      s.SendCommandStatus(kAccept, 0);
      s.SendEvent(0x03,
                  LinkCat(LinkCat(LinkCat({0x00}, Le16(it->second)), it->first), {0x01, 0x00}));
      return true;
    });
  }
  void TearDown() override {
    if (sim_)
      sim_->SetCommandHook(nullptr);
  }
  int SetConfig(const LinkConfig &cfg) {
    auto r = a_.Request(kLinkSetConfig, cfg.b,
                        10s); /* the controller's commands may be slow under load */
    return r ? r->status() : -1;
  }
  /* The peer pages the daemon with this class; returns the role byte of the daemon's accept.
   * The link is not up until Features() answers the read of the peer's features. */
  int Page(const Peer &p, const Bytes &cls) {
    if (!sim_->SendEvent(0x04, LinkCat(LinkCat(p.hci(), cls), {0x01})))
      return -1;
    for (auto acc = sim_->WaitCommand(kAccept, 5s); acc; acc = sim_->WaitCommand(kAccept, 5s)) {
      Bytes prm = acc->params();
      if (prm.size() >= 7 && Bytes(prm.begin(), prm.begin() + 6) == p.hci())
        return prm[6];
    }
    return -1;
  }
  void Features(const Peer &p) {
    ASSERT_TRUE(sim_->WaitCommand(kReadFeatures, 5s));
    ASSERT_TRUE(sim_->SendEvent(0x0B, LinkCat(LinkCat({0x00}, Le16(p.handle)), Bytes(8, 0))));
  }
  void Up(const Peer &p) {
    ASSERT_GE(Page(p, {0x0C, 0x02, 0x5A}), 0);
    Features(p);
    auto up = a_.WaitEvent(kLinkUp);
    ASSERT_TRUE(up) << daemon_.trace();
    ASSERT_EQ(Bytes(up->payload.begin(), up->payload.begin() + 6), p.addr);
  }
  Daemon daemon_;
  CtrlSim *sim_ = nullptr;
  ControlClient a_;
};

/* The security client hears of an incoming link {address, class, BR/EDR} and of its end
 * {address, reason 0x13, BR/EDR}. The daemon, slave on one link, asks for no role switch;
 * slave on two, it asks each peer to take the slave role. */
TEST_F(DmLinkE2e, LinksReportedAndRolesSwitchedOnTheSecondLink) {
  StartDaemon();

  EXPECT_EQ(Page(kA, {0x0C, 0x02, 0x5A}), 0x01); /* the first link: stays slave */
  Features(kA);
  auto up = a_.WaitEvent(kLinkUp);
  ASSERT_TRUE(up) << daemon_.trace();
  EXPECT_EQ(up->payload, LinkCat(kA.addr, {0x5A, 0x02, 0x0C, 0x01}));
  EXPECT_FALSE(sim_->WaitCommand(kSwitchRole, 1500ms));

  /* The second link, accepted as master, turns slave before it is reported up. */
  EXPECT_EQ(Page(kB, {0x04, 0x04, 0x24}), 0x00);
  ASSERT_TRUE(sim_->WaitCommand(kReadFeatures, 5s));
  ASSERT_TRUE(sim_->SendEvent(0x12, LinkCat(LinkCat({0x00}, kB.hci()), {0x01})));
  ASSERT_TRUE(sim_->SendEvent(0x0B, LinkCat(LinkCat({0x00}, Le16(kB.handle)), Bytes(8, 0))));
  ASSERT_TRUE(a_.WaitEvent(kLinkUp));
  std::vector<Bytes> switched;
  for (int i = 0; i < 2; i++) {
    auto sw = sim_->WaitCommand(kSwitchRole, 5s);
    ASSERT_TRUE(sw) << daemon_.trace();
    Bytes prm = sw->params();
    ASSERT_EQ(prm.size(), 7u);
    switched.push_back(prm);
    ASSERT_TRUE(
        sim_->SendEvent(0x12, LinkCat(LinkCat({0x00}, Bytes(prm.begin(), prm.begin() + 6)), {0})));
  }
  std::sort(switched.begin(), switched.end());
  EXPECT_EQ(switched, (std::vector<Bytes>{LinkCat(kA.hci(), {0x00}), LinkCat(kB.hci(), {0x00})}));

  ASSERT_TRUE(sim_->SendEvent(0x05, LinkCat(LinkCat({0x00}, Le16(kB.handle)), {0x13})));
  auto down = a_.WaitEvent(kLinkDown);
  ASSERT_TRUE(down) << daemon_.trace();
  EXPECT_EQ(down->payload, LinkCat(kB.addr, {0x13, 0x01}));
}

/* Signal-strength monitoring every 2 s: each Read RSSI gives an event {mask 1, RSSI}, then the
 * raw RSSI read with the link's handle gives a second {mask 4, its value}; turning it off
 * stops the reads. */
TEST_F(DmLinkE2e, RssiMonitoredEveryPeriodUntilStopped) {
  StartDaemon();
  Up(kA);
  sim_->SetReturnParams(kReadRssi, LinkCat(LinkCat({0x00}, Le16(kA.handle)), {0xC4}));
  sim_->SetReturnParams(kRawRssi, LinkCat(LinkCat({0x00}, Le16(kA.handle)), {0xB0}));
  ASSERT_EQ(SetConfig(LinkConfig(0x80000).Put(896, {1, 0, 2, 0})), 0);

  std::chrono::steady_clock::time_point reads[4];
  for (auto &t : reads) {
    auto rssi = sim_->WaitCommand(kReadRssi, 5s);
    ASSERT_TRUE(rssi) << daemon_.trace();
    t = rssi->at;
    EXPECT_EQ(rssi->params(), Le16(kA.handle));
    auto e1 = a_.WaitEvent(kSigStrength);
    ASSERT_TRUE(e1);
    EXPECT_EQ(e1->payload, LinkCat(kA.addr, {0x01, 0xC4, 0x00, 0x00, 0x01}));
    auto raw = sim_->WaitCommand(kRawRssi, 5s);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->params(), Le16(kA.handle));
    auto e2 = a_.WaitEvent(kSigStrength);
    ASSERT_TRUE(e2);
    EXPECT_EQ(e2->payload, LinkCat(kA.addr, {0x04, 0x00, 0xB0, 0x00, 0x01}));
  }
  /* Three periods: one read held back by a loaded machine shortens only the gap after it, so
   * the span of three stays near 6 s however the reads fall. */
  auto span = reads[3] - reads[0];
  EXPECT_GT(span, 4500ms);
  EXPECT_LT(span, 10s);

  ASSERT_EQ(SetConfig(LinkConfig(0x80000).Put(896, {0, 0, 2, 0})), 0);
  size_t n = sim_->CountCommands(kReadRssi);
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(sim_->CountCommands(kReadRssi), n);
}

/* Clearing sniff from the policy of a link in sniff mode writes the policy without it, then
 * wakes the link. */
TEST_F(DmLinkE2e, ClearingSniffWakesTheLink) {
  StartDaemon();
  Up(kA);
  /* Mode Change: sniff, interval 0x20. */
  ASSERT_TRUE(sim_->SendEvent(0x14, LinkCat(LinkCat({0x00}, Le16(kA.handle)), {0x02, 0x20, 0x00})));
  std::this_thread::sleep_for(500ms);
  sim_->ClearReceived();
  ASSERT_EQ(SetConfig(LinkConfig(0x40000).Put(886, kA.addr).Put(892, {0x04, 0x00, 0x00})), 0);
  auto policy = sim_->WaitCommand(kWriteLinkPolicy, 5s);
  ASSERT_TRUE(policy) << daemon_.trace();
  Bytes prm = policy->params();
  ASSERT_EQ(prm.size(), 4u);
  EXPECT_EQ(Bytes(prm.begin(), prm.begin() + 2), Le16(kA.handle));
  EXPECT_EQ(prm[2] & 0x04, 0) << Hex(prm);
  auto exit = sim_->WaitCommand(kExitSniff, 5s);
  ASSERT_TRUE(exit) << daemon_.trace();
  EXPECT_EQ(exit->params(), Le16(kA.handle));
  EXPECT_LT(policy->seq, exit->seq);
}

/* The extended inquiry response on the wire: the name set by request 101 leads it, the
 * inquiry TX power the controller reported (-4) is in it, a 128-bit UUID added by request 101
 * is listed and, once removed, gone; tshark decodes every write without a malformed packet. */
TEST_F(DmLinkE2e, ExtendedInquiryResponseFollowsTheConfiguration) {
  StartDaemon({"-b", "eir.cap"});
  /* Off and on again: the power is read again after the disable. */
  sim_->SetReturnParams(kReadInqTxPower, {0x00, 0xFC});
  size_t reads = sim_->CountCommands(kReadInqTxPower);
  ASSERT_EQ(SetConfig(LinkConfig(0).Put(4, {0})), 0);
  auto off = a_.WaitEvent(kLinkStatusEvt, 10s);
  ASSERT_TRUE(off);
  ASSERT_EQ(off->payload, Bytes{0x00});
  ASSERT_TRUE(sim_->WaitCommandCount(kReadInqTxPower, reads + 1, 10s)) << daemon_.trace();
  ASSERT_EQ(SetConfig(LinkConfig(0)), 0);
  auto on = a_.WaitEvent(kLinkStatusEvt, 10s);
  ASSERT_TRUE(on);
  ASSERT_EQ(on->payload, Bytes{0x01});
  const std::string name = "dm-test-device";
  ASSERT_EQ(SetConfig(LinkConfig(0x4).Put(13, Bytes(name.begin(), name.end()))), 0);

  const Bytes name_elt = LinkCat({0x0F, 0x09}, Bytes(name.begin(), name.end()));
  std::optional<HciPacket> eir;
  Bytes p;
  while ((eir = sim_->WaitCommand(kLinkWriteEir, 10s)) &&
         (p = eir->params()).size() > name_elt.size() &&
         !std::equal(name_elt.begin(), name_elt.end(), p.begin() + 1)) {
  }
  ASSERT_TRUE(eir) << daemon_.trace();
  ASSERT_EQ(eir->params().size(), 241u);
  EXPECT_EQ(eir->params()[0], 0x01); /* FEC required */
  auto elts = Elements(eir->params());
  EXPECT_NE(std::find(elts.begin(), elts.end(), std::make_pair(uint8_t(0x0A), Bytes{0xFC})),
            elts.end())
      << Hex(eir->params());

  /* 00001101-0000-1000-8000-00805F9B34FB, as the client gives it (most significant first). */
  const Bytes uuid = {0x00, 0x00, 0x11, 0x01, 0x00, 0x00, 0x10, 0x00,
                      0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
  const Bytes listed = LinkCat({0x11, 0x07}, Bytes(uuid.rbegin(), uuid.rend()));
  /* A request may rewrite the response more than once: its last write is the one that
   * stays, so each step waits for a write that shows it. */
  auto has_uuid = [&](const Bytes &prm) {
    return std::search(prm.begin(), prm.end(), listed.begin(), listed.end()) != prm.end();
  };
  for (uint8_t add : {1, 0}) {
    ASSERT_EQ(SetConfig(LinkConfig(0x200000).Put(900, {add}).Put(904, {16, 0}).Put(908, uuid)), 0);
    while ((eir = sim_->WaitCommand(kLinkWriteEir, 5s)) && has_uuid(eir->params()) != (add == 1)) {
    }
    ASSERT_TRUE(eir) << (add ? "never added" : "never removed");
    auto types = Elements(eir->params());
    EXPECT_EQ(std::count_if(types.begin(), types.end(), [](auto &e) { return e.first == 0x07; }),
              add)
        << Hex(eir->params());
  }

  std::string capture = daemon_.dir() + "/eir.cap";
  daemon_.Stop();
  /* The simulator has read the line to its end once it sees the daemon's side closed: every
   * write in the capture has reached it by then. */
  ASSERT_TRUE(sim_->WaitDisconnected(5s));
  size_t writes = sim_->CountCommands(kLinkWriteEir);
  if (Shell("which tshark").empty())
    GTEST_SKIP() << "tshark missing";
  /* One decoded frame per write, none malformed, the name decoded. */
  std::string summary = Shell("tshark -r " + capture + " -Y 'bthci_cmd.opcode == 0x0c52'");
  size_t frames = 0;
  for (size_t pos = summary.find("Write Extended Inquiry Response"); pos != std::string::npos;
       pos = summary.find("Write Extended Inquiry Response", pos + 1))
    frames++;
  /* The capture records a command before it is written: one caught as the daemon stopped may
   * never have left it. */
  EXPECT_GE(frames, writes) << summary;
  EXPECT_LE(frames, writes + 1) << summary;
  std::string ts = Shell("tshark -r " + capture + " -V -Y 'bthci_cmd.opcode == 0x0c52' 2>&1");
  EXPECT_EQ(ts.find("alformed"), std::string::npos) << ts;
  EXPECT_NE(ts.find("dm-test-device"), std::string::npos) << ts;
}

}  // namespace
