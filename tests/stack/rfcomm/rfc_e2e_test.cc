// RFCOMM on the real bytes: the daemon against the controller simulator, whose L2CAP peer
// opens PSM 3 and carries the scripted RFCOMM peer as the multiplexer's initiator. Every
// answer is compared octet by octet, and tshark and btmon decode the capture. Uses the fixed
// port: run in a private network namespace.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "daemon_fixture.h"
#include "l2cap_peer.h"
#include "shell.h"
#include "rfcomm_peer.h"

using namespace zivo::test;
using namespace std::chrono_literals;

namespace {

class RfcommE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    Daemon::Options o;
    o.args = {"-b", "rfcomm.cap"};
    o.connectable = true; /* the peer pages the daemon */
    ASSERT_TRUE(daemon_.Start(o)) << daemon_.trace();
    l2_ = std::make_unique<L2capPeer>(*daemon_.sim());
    ASSERT_TRUE(l2_->ConnectIncoming());
    auto cid = l2_->Open(3);
    ASSERT_TRUE(cid) << daemon_.trace();
    cid_ = *cid;
  }
  /* The daemon's answer to one frame, or empty when none comes in the time. */
  Bytes Exchange(const Bytes &frame, std::chrono::milliseconds wait = 3s) {
    EXPECT_TRUE(l2_->SendSdu(cid_, frame));
    auto sdu = l2_->WaitSdu(cid_, wait);
    return sdu ? *sdu : Bytes{};
  }
  Daemon daemon_;
  std::unique_ptr<L2capPeer> l2_;
  uint16_t cid_ = 0;
  rfcpeer::Peer rfc_{true};
};

TEST_F(RfcommE2e, MultiplexerAnswersTheInitiatingPeer) {
  // The daemon's configuration asks for an MTU of 1691.
  auto ch = l2_->channel(cid_);
  ASSERT_TRUE(ch);
  EXPECT_EQ(ch->their_mtu, 1691);
  bool found = false;
  for (auto c = l2_->WaitSig(kSigConfigReq, 0ms); c; c = l2_->WaitSig(kSigConfigReq, 0ms)) {
    Bytes opts(c->data.begin() + 4, c->data.end());
    found |= opts == Bytes{0x01, 0x02, 0x9B, 0x06};
  }
  EXPECT_TRUE(found);

  EXPECT_EQ(Exchange({0x03, 0x3F, 0x01, 0x1C}), (Bytes{0x03, 0x73, 0x01, 0xD7}));
  EXPECT_EQ(Exchange({0x03, 0xEF, 0x0B, 0x23, 0x07, 0x61, 0x62, 0x63, 0x70}),
            (Bytes{0x01, 0xEF, 0x0B, 0x21, 0x07, 0x61, 0x62, 0x63, 0xAA}));
  Bytes data(300);
  for (size_t i = 0; i < data.size(); i++)
    data[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(Exchange(rfc_.Test(true, data)), rfcpeer::Peer(false).Test(false, data));
  EXPECT_EQ(Exchange(rfc_.Mx(0x40, true, {})), (Bytes{0x01, 0xEF, 0x07, 0x11, 0x03, 0x43, 0xAA}));
  EXPECT_EQ(Exchange(rfc_.Pn(10, true, 22, 0xF0, 7)),
            rfcpeer::Peer(false).Mx(rfcpeer::kMxNsc, false, {0x83}));
  EXPECT_EQ(Exchange({0x03, 0xEF, 0x05, 0x63, 0x01, 0x70}),
            (Bytes{0x01, 0xEF, 0x05, 0x61, 0x01, 0xAA}));
  EXPECT_EQ(Exchange(rfc_.Sabm(4)), (Bytes{0x13, 0x1F, 0x01, 0xBC}));
  Bytes bad = rfc_.Sabm(6);
  bad.back() ^= 0x01;
  EXPECT_EQ(Exchange(bad, 500ms), Bytes{});
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Exchange(rfc_.Pn(10, true, 1000, 0xF0, 7)), (Bytes{0x2B, 0x0F, 0x01, 0xB3}));
  auto disc = l2_->WaitSdu(cid_, 5s);
  ASSERT_TRUE(disc);
  EXPECT_EQ(*disc, (Bytes{0x01, 0x53, 0x01, 0x9C}));
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, 1s);
  EXPECT_LE(waited, 4s);
  ASSERT_TRUE(l2_->SendSdu(cid_, rfc_.Ua(0)));
  EXPECT_TRUE(l2_->WaitClosed(cid_, 5s));

  if (Shell("which tshark btmon | wc -l").find('2') == std::string::npos)
    GTEST_SKIP() << "tshark or btmon missing";
  daemon_.Stop();
  std::string cap = daemon_.dir() + "/rfcomm.cap";
  std::string ts = Shell("tshark -r " + cap + " -V 2>&1");
  EXPECT_NE(ts.find("RFCOMM"), std::string::npos) << ts;
  EXPECT_EQ(ts.find("alformed"), std::string::npos) << ts;
  // Each frame's trace line has the type and DLCI tshark reads, each direction in order.
  std::array<std::vector<std::pair<std::string, unsigned long>>, 2> from_ts, from_trace;
  const std::map<unsigned long, std::string> names = {
      {0x2F, "SABME"}, {0x63, "UA"}, {0x0F, "DM"}, {0x43, "DISC"}, {0xEF, "UIH"}};
  for (const TsharkRow &row : TsharkFields(
           cap, "btrfcomm", {"hci_h4.direction", "btrfcomm.frame_type", "btrfcomm.dlci"})) {
    ASSERT_TRUE(!row[0].empty() && !row[1].empty() && !row[2].empty());
    auto type = names.find(std::stoul(row[1][0], nullptr, 0) & 0xEF);
    from_ts[std::stoul(row[0][0], nullptr, 0) != 0].push_back(
        {type == names.end() ? "????" : type->second, std::stoul(row[2][0], nullptr, 0)});
  }
  std::regex line_re(R"(RFCOMM (RECV|SENT)    - +(\S+) dlci: *(\d+) )");
  std::istringstream trace(daemon_.trace());
  for (std::string line; std::getline(trace, line);) {
    std::smatch m;
    if (std::regex_search(line, m, line_re))
      from_trace[m[1].str() == "RECV"].push_back({m[2].str(), std::stoul(m[3].str())});
  }
  for (int dir : {0, 1}) {
    EXPECT_GE(from_ts[dir].size(), 8u);
    EXPECT_EQ(from_ts[dir], from_trace[dir]) << "direction " << dir;
  }
  // The multiplexer's parameter negotiation for DLCI 10, with its eight parameters.
  EXPECT_NE(daemon_.trace().find("       Mx Ctrl -     PN dlci:10 [d:0, scn: 5] cr:1 pf:0 len:8"),
            std::string::npos);
  EXPECT_NE(daemon_.trace().find("    Win Size (K) - 7"), std::string::npos);

  std::string bm = Shell("btmon -r " + cap + " 2>&1");
  EXPECT_NE(bm.find("RFCOMM"), std::string::npos) << bm;
  EXPECT_EQ(bm.find("alformed"), std::string::npos) << bm;
  EXPECT_EQ(bm.find("invalid"), std::string::npos) << bm;
}

}  // namespace
