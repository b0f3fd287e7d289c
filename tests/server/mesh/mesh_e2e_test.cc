// The mesh on the real bytes. The daemon against the controller simulator: who owns the mesh,
// what each request is answered, and the coexistence commands on the line. The advertising
// scheduler in a stack child: its one-shot commands as the simulator's mesh peer sees them. The
// network layer in a stack child that observes: what reaches its lower transport (wrapped at
// link level to print it) and what it relays, checked with the OpenSSL mesh peer. The model
// servers in a stack child whose node configuration lists them, configured and driven over the
// air by the mesh peer. Uses the fixed port: run in a private network namespace.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "att_peer.h"
#include "btsnoop_capture.h"
#include "control_client.h"
#include "daemon_fixture.h"
#include "gki/gki.h"
#include "mesh/core/access_layer.h"
#include "mesh/core/foundation.h"
#include "mesh/core/lower_transport.h"
#include "mesh/core/mesh_core.h"
#include "mesh/core/mesh_node.h"
#include "mesh/core/mesh_util.h"
#include "mesh/core/network_layer.h"
#include "mesh/app/mesh_application.h"
#include "mesh/models/generic_servers.h"
#include "mesh/models/light_ctl_server.h"
#include "mesh/models/light_lightness_server.h"
#include "mesh/models/scene_scheduler_server.h"
#include "mesh_net_peer.h"
#include "rfcomm_peer.h"
#include "mesh_peer.h"
#include "mesh_prov_peer.h"
#include "mesh_transport_peer.h"
#include "shell.h"
#include "stack/tavra/tavra_bt_api.h"
#include "stack_child.h"

using namespace zivo::test;
using namespace std::chrono_literals;

namespace {

constexpr uint16_t kEnable = 2300, kDisable = 2301, kBtRate = 2302, kSendMsg = 2303;
constexpr uint16_t kDisabledEvt = 0x4900, kCoreEvt = 0x4901;
constexpr uint16_t kBtcx = 0xFDB1;
constexpr uint16_t kDiscStart = 200, kDiscAbort = 201, kInquiry = 0x0401;

CtlBytes SendMsg(const CtlBytes &cmd, uint16_t len, size_t size = 1028) {
  CtlBytes rec(1028, 0);
  std::copy(cmd.begin(), cmd.end(), rec.begin() + 2);
  rec[1026] = uint8_t(len);
  rec[1027] = uint8_t(len >> 8);
  rec.resize(size);
  return rec;
}

CtlBytes DiscStart() {
  CtlBytes b(40, 0);
  int32_t duration = 4;
  std::memcpy(&b[0], &duration, 4);
  b[32] = 0x01;
  return b;
}

class MeshE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(daemon_.Start()) << daemon_.trace();
    sim_ = daemon_.sim();
    ASSERT_TRUE(a_.Connect(daemon_.socket_path()));
    ASSERT_TRUE(b_.Connect(daemon_.socket_path()));
  }
  int Status(ControlClient &c, uint16_t id, const CtlBytes &payload = {}) {
    auto r = c.Request(id, payload);
    return r ? r->status() : -1;
  }
  Bytes BtcxParams() {
    auto cmd = sim_->WaitCommand(kBtcx, 3s);
    return cmd ? cmd->params() : Bytes{};
  }
  Daemon daemon_;
  CtrlSim *sim_ = nullptr;
  ControlClient a_, b_;
};

// One client owns the mesh from its enable to its disable; nobody else enables or disables
// it, and the coexistence scan setting follows.
TEST_F(MeshE2e, OneClientOwnsTheMesh) {
  auto r = a_.Request(kEnable, {0, 0});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->payload, (CtlBytes{0, 0}));
  EXPECT_EQ(BtcxParams(), (Bytes{0x30, 0x00, 0x64, 0x01}));

  EXPECT_EQ(Status(a_, kEnable, {0, 0}), 203);
  EXPECT_EQ(Status(b_, kEnable, {0, 0}), 203);
  EXPECT_EQ(Status(b_, kDisable, {0, 0, 0, 0}), 205);
  EXPECT_FALSE(b_.WaitMessage(kDisabledEvt, 300ms));
  EXPECT_FALSE(a_.WaitMessage(kDisabledEvt, 10ms));

  EXPECT_EQ(Status(a_, kDisable, {0, 0, 0, 0}), 0);
  auto evt = a_.WaitMessage(kDisabledEvt, 2s);
  ASSERT_TRUE(evt);
  EXPECT_EQ(ControlClient::Frame(evt->id, evt->payload),
            (CtlBytes{0x04, 0x00, 0x00, 0x49, 0x00, 0x00}));
  EXPECT_EQ(BtcxParams(), (Bytes{0x30, 0x00, 0x64, 0x03}));
  EXPECT_EQ(Status(a_, kDisable, {0, 0, 0, 0}), 205);
  EXPECT_EQ(Status(b_, kEnable, {0, 0}), 0);
}

// While a device discovery runs the mesh is not enabled, and stays unowned.
TEST_F(MeshE2e, NoEnableDuringADiscovery) {
  ASSERT_EQ(Status(b_, kDiscStart, DiscStart()), 0);
  ASSERT_TRUE(sim_->WaitCommand(kInquiry, 3s));
  EXPECT_EQ(Status(a_, kEnable, {0, 0}), 212);
  EXPECT_EQ(Status(a_, kDisable, {0, 0, 0, 0}), 205);
  EXPECT_EQ(sim_->CountCommands(kBtcx), 0u);
  Status(b_, kDiscAbort, CtlBytes(4, 0));
}

// Bit-rate and send-message requests are the owner's; a send-message request must carry its
// whole record with a length inside it; a command shorter than its header is still answered.
TEST_F(MeshE2e, RequestsOfTheOwner) {
  ASSERT_EQ(Status(a_, kEnable, {0, 0}), 0);
  EXPECT_EQ(Status(b_, kBtRate, {2, 1}), 205);
  EXPECT_EQ(Status(b_, kSendMsg, SendMsg({0x13, 0x16, 0, 0}, 4)), 205);

  EXPECT_EQ(Status(a_, kSendMsg, SendMsg({0x13, 0x16, 0, 0}, 4, 1027)), 200);
  EXPECT_EQ(Status(a_, kSendMsg, SendMsg({0x13, 0x16, 0, 0}, 1025)), 200);
  for (uint16_t len : {0, 1, 2, 3, 4}) {
    auto r = a_.Request(kSendMsg, SendMsg({0x13, 0x16, 0, 0}, len));
    ASSERT_TRUE(r) << len;
    EXPECT_EQ(r->id, 0x88FF);
    EXPECT_EQ(r->payload, (CtlBytes{0, 0})) << len;
  }
  EXPECT_EQ(Status(a_, kBtRate, {0, 1}), 200);
  EXPECT_EQ(Status(a_, kBtRate, {2, 1}), 0);
  EXPECT_EQ(Status(a_, kBtRate, {2}), 200);
  EXPECT_FALSE(a_.WaitMessage(kCoreEvt, 100ms));
}

// The owner leaving stops the mesh (the coexistence setting goes back) without a word to
// anyone; the mesh is free again, and the client that takes the slot gets nothing of it.
TEST_F(MeshE2e, TheOwnerLeaving) {
  ASSERT_EQ(Status(a_, kEnable, {0, 0}), 0);
  EXPECT_EQ(BtcxParams(), (Bytes{0x30, 0x00, 0x64, 0x01}));
  ASSERT_TRUE(a_.Send(kSendMsg, SendMsg({0x13, 0x16, 0, 0}, 4)));
  ASSERT_TRUE(a_.Send(kBtRate, {2, 1}));
  const char kGone[] = "zivo_sv_client_disconnection_hdlr: unregistered";
  size_t gone = daemon_.CountTrace(kGone);
  a_.Close();
  ASSERT_TRUE(daemon_.WaitTraceCount(kGone, gone + 1));
  EXPECT_EQ(BtcxParams(), (Bytes{0x30, 0x00, 0x64, 0x03}));

  ControlClient c;
  ASSERT_TRUE(c.Connect(daemon_.socket_path()));
  EXPECT_EQ(Status(b_, kEnable, {0, 0}), 0);
  EXPECT_FALSE(c.WaitMessage(kDisabledEvt, 300ms));
  EXPECT_TRUE(c.pending().empty());
  EXPECT_EQ(Status(c, kDisable, {0, 0, 0, 0}), 205);
}

// ---- the node the daemon runs ----

constexpr uint16_t kSetRandomAddr = 0x2005, kScanParams = 0x200B, kScanEnable = 0x200C;

// Enable starts a fresh node: a new random static address, passive observation, an
// unprovisioned core that takes no mesh message; the scan rate request restarts the scan with
// its parameters; disable and enable again give another address; the capture decodes cleanly.
TEST(MeshNodeStartE2e, EnableStartsAFreshNode) {
  Daemon daemon;
  Daemon::Options o;
  o.args = {"-b", "mesh.cap"};
  ASSERT_TRUE(daemon.Start(o)) << daemon.trace();
  CtrlSim *sim = daemon.sim();
  MeshPeer peer(*sim);
  ControlClient a;
  ASSERT_TRUE(a.Connect(daemon.socket_path()));
  auto status = [&](uint16_t id, const CtlBytes &payload) {
    auto r = a.Request(id, payload);
    return r ? r->status() : -1;
  };
  ASSERT_EQ(status(kEnable, {0, 0}), 0);
  auto addr1 = sim->WaitCommand(kSetRandomAddr, 3s);
  ASSERT_TRUE(addr1);
  ASSERT_EQ(addr1->params().size(), 6u);
  EXPECT_GE(addr1->params()[5], 0xC0) << "static random address";
  auto params = sim->WaitCommand(kScanParams, 3s);
  ASSERT_TRUE(params);
  EXPECT_EQ(params->params()[0], 0x00) << "passive";
  auto enable = sim->WaitCommand(kScanEnable, 3s);
  ASSERT_TRUE(enable);
  EXPECT_EQ(enable->params()[0], 0x01);
  EXPECT_TRUE(daemon.WaitTrace("Init Mesh core: returns:8109 state_gatt_proxy:2"));

  const std::array<uint8_t, 6> other = {0xC1, 0x02, 0x03, 0x04, 0x05, 0x06};
  ASSERT_TRUE(peer.SendReport(other, {{MeshPeer::kAdTypeMeshMessage, Bytes(20, 0x11)}}, -50));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(peer.Adverts().empty()) << "an unprovisioned node takes no mesh message";

  sim->ClearReceived();
  ASSERT_EQ(status(kBtRate, {2, 1}), 0);
  ASSERT_TRUE(sim->WaitCommandCount(kScanEnable, 2, 3s));
  std::vector<std::pair<uint16_t, Bytes>> scan;
  for (const HciPacket &c : sim->ReceivedCommands())
    if (c.opcode() == kScanParams || c.opcode() == kScanEnable)
      scan.push_back({c.opcode(), c.params()});
  ASSERT_EQ(scan.size(), 3u);
  EXPECT_EQ(scan[0].first, kScanEnable);
  EXPECT_EQ(scan[0].second[0], 0x00);
  EXPECT_EQ(scan[1].first, kScanParams);
  EXPECT_EQ(Bytes(scan[1].second.begin(), scan[1].second.begin() + 5),
            (Bytes{0x01, 0x60, 0x09, 0x30, 0x00}));
  EXPECT_EQ(scan[2].first, kScanEnable);
  EXPECT_EQ(scan[2].second[0], 0x01);

  // The stop makes the node's unprovisioned address current again; the next start sets a new
  // one.
  ASSERT_EQ(status(kDisable, {0, 0, 0, 0}), 0);
  std::this_thread::sleep_for(500ms);  // the stop's commands reach the line after its answer
  const size_t before = sim->CountCommands(kSetRandomAddr);
  ASSERT_EQ(status(kEnable, {0, 0}), 0);
  ASSERT_TRUE(sim->WaitCommandCount(kSetRandomAddr, before + 1, 3s));
  Bytes addr2;
  for (const HciPacket &c : sim->ReceivedCommands())
    if (c.opcode() == kSetRandomAddr)
      addr2 = c.params();
  ASSERT_EQ(addr2.size(), 6u);
  EXPECT_GE(addr2[5], 0xC0);
  EXPECT_NE(addr2, addr1->params()) << "a new address at every enable";
  ASSERT_TRUE(daemon.Stop());
  EXPECT_EQ("", TsharkMalformedLines(daemon.dir() + "/mesh.cap"));
}

// The upper transport PDU of a node's lower transport PDU and its SEQ: at once for an
// unsegmented one; for a segment, once its message is complete, acknowledged to the node from
// `client` through the peer (nothing before, and nothing for a repeated segment after).
std::optional<std::pair<uint32_t, Bytes>> NodeUpper(
    const zivo::test::mesh::NetPdu &net, const zivo::test::mesh::LowerPdu &lower,
    std::map<uint16_t, zivo::test::mesh::Reassembly> *segmented,
    zivo::test::mesh::TransportPeer *client, MeshPeer *peer, const std::array<uint8_t, 6> &addr) {
  namespace m = zivo::test::mesh;
  if (!lower.seg)
    return std::make_pair(net.seq, lower.data);
  m::Reassembly &r = (*segmented)[lower.seq_zero];
  if (r.complete() || !r.Add(lower, false) || !r.complete())
    return std::nullopt;
  uint32_t seq = (net.seq & ~0x1FFFu) | lower.seq_zero;
  if (seq > net.seq)
    seq -= 0x2000;
  const Bytes ack = m::SegmentAck(lower.seq_zero, r.block_ack());
  peer->SendReport(addr, {{MeshPeer::kAdTypeMeshMessage,
                           client->Control(net.src, 0x00, Bytes(ack.begin() + 1, ack.end()))}},
                   -50);
  return std::make_pair(seq, r.upper());
}

// The node made a member of a network by the local device command; the mesh peer plays a
// Configuration Client under the node's device key and reads the answers off the air.
class MeshNodeE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(daemon_.Start(options_)) << daemon_.trace();
    peer_ = std::make_unique<MeshPeer>(*daemon_.sim());
    ASSERT_TRUE(a_.Connect(daemon_.socket_path()));
    auto r = a_.Request(kEnable, {0, 0});
    ASSERT_TRUE(r && r->status() == 0);
  }
  // 0x16E0: the status of its 0x1600 event (-1 without one).
  int LocalDeviceSet(uint16_t node, const Bytes &dev_key, const Bytes &net_key, uint16_t idx,
                     uint32_t iv, size_t len = 43) {
    node_ = node;
    dev_key_ = dev_key;
    keys_ = zivo::test::mesh::K2(net_key, {0x00});
    iv_ = iv;
    Bytes cmd = {0xE0, 0x16, uint8_t(len), 0, uint8_t(node), uint8_t(node >> 8)};
    cmd.insert(cmd.end(), dev_key.begin(), dev_key.end());
    cmd.insert(cmd.end(), net_key.begin(), net_key.end());
    const Bytes tail = {uint8_t(idx), uint8_t(idx >> 8), uint8_t(iv), uint8_t(iv >> 8),
                        uint8_t(iv >> 16), uint8_t(iv >> 24), 0, 0, 0};
    cmd.insert(cmd.end(), tail.begin(), tail.end());
    cmd.resize(4 + len);
    auto r = a_.Request(kSendMsg, SendMsg(cmd, uint16_t(cmd.size())));
    if (!r || r->status() != 0)
      return -1;
    // Other events (the SEQ changes of the new node) may come first.
    while (auto evt = a_.WaitMessage(kCoreEvt, 3s)) {
      if (evt->payload.size() >= 5 && (evt->payload[2] | evt->payload[3] << 8) == 0x1600)
        return evt->payload[4];
    }
    return -1;
  }
  // One access message from the client under the device key (none when empty); the node's
  // answers (access messages) within the wait, or as soon as `expect` came.
  std::vector<Bytes> Ask(const Bytes &access, size_t expect = 1,
                         std::chrono::milliseconds wait = 2000ms) {
    if (!access.empty())
      for (const Bytes &pdu : client_.Access(node_, access, dev_key_, false))
        peer_->SendReport(addr_, {{MeshPeer::kAdTypeMeshMessage, pdu}}, -50);
    std::vector<Bytes> out;
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end && (expect == 0 || out.size() < expect)) {
      std::this_thread::sleep_for(20ms);
      Collect(&out);
    }
    return out;
  }
  std::string Answer(const Bytes &access) {
    auto r = Ask(access);
    return r.size() == 1 ? zivo::test::mesh::ToHex(r[0]) : "";
  }
  // The node's access messages on air so far; segmented ones are acknowledged.
  void Collect(std::vector<Bytes> *out) {
    namespace m = zivo::test::mesh;
    const auto adverts = peer_->Adverts();
    for (; seen_ < adverts.size(); seen_++) {
      const MeshAdvert &a = adverts[seen_];
      if (a.ads.size() != 1 || a.ads[0].type != MeshPeer::kAdTypeMeshMessage)
        continue;
      auto net = m::DecryptNetPdu(keys_, iv_, a.ads[0].data);
      if (!net || net->src != node_ || !seqs_.insert(net->seq).second)
        continue;
      if (net->ctl) {
        ctl_.push_back(net->transport);
        continue;
      }
      EXPECT_EQ(net->ttl, ttl_);
      auto lower = m::ParseLower(net->transport, false);
      if (!lower)
        continue;
      auto upper = NodeUpper(*net, *lower, &segmented_, &client_, peer_.get(), addr_);
      if (!upper)
        continue;
      auto access =
          m::DecryptAccess(dev_key_, false, upper->first, node_, net->dst, iv_, upper->second);
      EXPECT_TRUE(access);
      if (access)
        out->push_back(*access);
    }
  }
  // A model command header to dst under the device key: reply wanted within `reply_timeout`.
  static Bytes Header(uint16_t dst, uint8_t reply_timeout = 200) {
    return {0xFF, uint8_t(dst), uint8_t(dst >> 8), 0xFF, 0xFF, 0, 1, 0, 0, reply_timeout, 0, 0};
  }
  static Bytes Cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  // One host command in a send-message request.
  void Host(uint16_t opcode, const Bytes &params) {
    Bytes cmd = {uint8_t(opcode), uint8_t(opcode >> 8), uint8_t(params.size()),
                 uint8_t(params.size() >> 8)};
    cmd.insert(cmd.end(), params.begin(), params.end());
    auto r = a_.Request(kSendMsg, SendMsg(cmd, uint16_t(cmd.size())));
    ASSERT_TRUE(r && r->status() == 0);
  }
  // The next host event but SEQ changes: opcode and parameters (opcode 0: none in time).
  std::pair<uint16_t, Bytes> Event(std::chrono::milliseconds wait = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
      auto evt = a_.WaitMessage(kCoreEvt, 100ms);
      if (!evt || evt->payload.size() < 1030)
        continue;
      const Bytes &p = evt->payload;
      const uint16_t op = uint16_t(p[2] | p[3] << 8);
      const size_t len = p[1028] | p[1029] << 8;
      if (op != 0x16FC)
        return {op, Bytes(p.begin() + 4, p.begin() + 4 + len)};
    }
    return {0, {}};
  }
  // The node's access messages heard within the wait, or as soon as `expect` came.
  std::vector<Bytes> Heard(size_t expect, std::chrono::milliseconds wait) {
    std::vector<Bytes> out;
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end && out.size() < expect) {
      std::this_thread::sleep_for(20ms);
      Collect(&out);
    }
    return out;
  }
  // The parameters of a message event behind its 13-byte header.
  static Bytes Tail(const Bytes &params) {
    return params.size() < 13 ? Bytes() : Bytes(params.begin() + 13, params.end());
  }
  Daemon::Options options_;
  Daemon daemon_;
  std::unique_ptr<MeshPeer> peer_;
  ControlClient a_;
  zivo::test::mesh::NetKeys keys_;
  zivo::test::mesh::TransportPeer client_;
  uint16_t node_ = 0;
  Bytes dev_key_;
  uint32_t iv_ = 0;
  uint8_t ttl_ = 7;
  size_t seen_ = 0;
  std::set<uint32_t> seqs_;
  std::map<uint16_t, zivo::test::mesh::Reassembly> segmented_;
  std::vector<Bytes> ctl_;
  const std::array<uint8_t, 6> addr_ = {0xC1, 0x02, 0x03, 0x04, 0x05, 0x06};
};

// The node's Configuration Server end to end: Composition Data, keys, node states, bindings,
// subscriptions and node reset, every answer at TTL 7 under the device key.
TEST_F(MeshNodeE2e, ConfigurationServer) {
  namespace m = zivo::test::mesh;
  const Bytes dev_key = m::Hex("00112233445566778899aabbccddeeff");
  const Bytes net_key = m::Hex("0f0e0d0c0b0a09080706050403020100");
  ASSERT_EQ(LocalDeviceSet(0x0001, dev_key, net_key, 0, 0x12345678, 42), 1) << "short command";
  ASSERT_EQ(LocalDeviceSet(0x0001, dev_key, net_key, 0, 0x12345678), 0);
  client_ = m::TransportPeer{keys_, iv_, 0x0100, 1, 5};

  std::string page0 = "0200" "ff0f" "1d30" "0100" "c800" "0000" "0601" "0e0a"
                      "0000" "0200" "0100" "0300" "0400" "0500" "0510" "0211" "0512" "0110"
                      "0310" "0213" "0513" "0913";
  for (int i = 0; i < 10; i++)
    page0 += "feff0000";
  EXPECT_EQ(Answer(m::Hex("8008ff")), page0);

  const std::string k1 = "000102030405060708090a0b0c0d0e0f", k2 = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
  EXPECT_EQ(Answer(m::Hex("00" "003012" + k1)), "800300003012");
  EXPECT_EQ(Answer(m::Hex("00" "003012" + k1)), "800300003012");
  EXPECT_EQ(Answer(m::Hex("00" "003012" + k2)), "800306003012");
  EXPECT_EQ(Answer(m::Hex("80410000")), "80440c0000");
  EXPECT_TRUE(Ask(m::Hex("800d01"), 0, 600ms).empty());
  EXPECT_TRUE(Ask(m::Hex("800900"), 0, 600ms).empty());
  EXPECT_EQ(Answer(m::Hex("801301")), "801402");

  EXPECT_EQ(Answer(m::Hex("00" "006045" + k2)), "800300006045");
  EXPECT_EQ(Answer(m::Hex("803d" "0100" "2301" "0110")), "803e00010023010110");
  EXPECT_EQ(Answer(m::Hex("803d" "0100" "5604" "0110")), "803e00010056040110");
  EXPECT_EQ(Answer(m::Hex("804b" "0100" "0110")), "804c0001000110236145");
  EXPECT_EQ(Answer(m::Hex("803d" "0100" "2301" "0000")), "803e0d010023010000");
  EXPECT_EQ(Answer(m::Hex("801b" "0100" "00c0" "0110")), "801f00010000c00110");
  EXPECT_EQ(Answer(m::Hex("8029" "0100" "0310")), "802a0001000310" "00c0");
  EXPECT_EQ(Answer(m::Hex("8029" "0100" "0200")), "802a0001000200");
  for (int g = 1; g < 8; g++)
    EXPECT_EQ(Answer(m::Hex("801b" "0100" + m::ToHex({uint8_t(g), 0xC0}) + "0110")).substr(0, 6),
              "801f00");
  EXPECT_EQ(Answer(m::Hex("801b" "0100" "08c0" "0110")), "801f05010008c00110");

  EXPECT_EQ(Answer(m::Hex("8049")), "804a");
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(Ask(m::Hex("8009"), 0, 1000ms).empty()) << "the node was reset";
}

// ---- the host's configuration client ----

// Host commands and events of the provision-client application on the control socket, with the
// mesh peer playing the nodes the client configures.
using MeshHostClientE2e = MeshNodeE2e;

// Configuring node 0x0002 (the peer): without its device key the request fails in the core
// (0x1601 status 1); with it, the node's Composition Data Status comes back as 0x16E2 after
// the request's 0x1601 status 2; a second request before the status ends the first (status 2);
// a request without a status ends with status 1 when its reply timer runs out.
TEST_F(MeshHostClientE2e, ConfigureANode) {
  namespace m = zivo::test::mesh;
  const Bytes net_key = m::Hex("0f0e0d0c0b0a09080706050403020100");
  ASSERT_EQ(LocalDeviceSet(0x0001, m::Hex("00112233445566778899aabbccddeeff"), net_key, 0, 0), 0);
  const Bytes node_key = m::Hex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");

  Host(0x1683, Cat(Header(0x0002), {0}));
  EXPECT_EQ(Event(), (std::pair<uint16_t, Bytes>{0x1600, {0}}));
  auto done = Event();
  EXPECT_EQ(done.first, 0x1601);
  EXPECT_EQ(m::ToHex(Tail(done.second)), "8316" "01" "0100" "0200");
  EXPECT_TRUE(daemon_.WaitTrace("! No dev key"));

  Host(0x16E1, Cat(Cat({0x02, 0x00}, node_key), {0x00, 0x00}));
  EXPECT_EQ(Event(), (std::pair<uint16_t, Bytes>{0x1600, {0}}));
  // The node's requests are read under node 0x0002's key; the peer answers as that node.
  dev_key_ = node_key;
  Host(0x1683, Cat(Header(0x0002), {0}));
  EXPECT_EQ(Event(), (std::pair<uint16_t, Bytes>{0x1600, {0}}));
  auto asked = Heard(1, 3000ms);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(m::ToHex(asked[0]), "800800");
  m::TransportPeer node{keys_, iv_, 0x0002, 1, 5};
  for (const Bytes &pdu : node.Access(0x0001, m::Hex("0200" "ff0f0100"), node_key, false))
    peer_->SendReport(addr_, {{MeshPeer::kAdTypeMeshMessage, pdu}}, -50);
  done = Event();
  EXPECT_EQ(done.first, 0x1601);
  EXPECT_EQ(m::ToHex(Tail(done.second)), "8316" "02" "0100" "0200");
  auto status = Event();
  EXPECT_EQ(status.first, 0x16E2);
  EXPECT_EQ(m::ToHex(Tail(status.second)), "00" "ff0f0100");
  EXPECT_EQ(m::ToHex(Bytes(status.second.begin(), status.second.begin() + 4)), "02000100");

  Host(0x1683, Cat(Header(0x0002), {0}));
  EXPECT_EQ(Event().first, 0x1600);
  Host(0x1683, Cat(Header(0x0002), {1}));
  done = Event();
  EXPECT_EQ(done.first, 0x1601);
  EXPECT_EQ(m::ToHex(Tail(done.second)), "8316" "02" "0100" "0200") << "the first ended";
  EXPECT_EQ(Event().first, 0x1600);
  done = Event(12000ms);
  EXPECT_EQ(done.first, 0x1601);
  EXPECT_EQ(m::ToHex(Tail(done.second)), "8316" "01" "0100" "0200") << "no status in time";
}

// The samples' published data: 0x16E0 makes the node 0x1201 of the sample network, and 8.3.6's
// two network PDUs get the acknowledgment and the AppKey Status, both opened by the peer.
TEST_F(MeshNodeE2e, SampleAppKeyAdd) {
  const zivo::test::mesh::Samples &S = zivo::test::mesh::Samples::Get();
  if (!S.loaded())
    GTEST_SKIP() << "../shared/data/mesh-samples.txt not available";
  ASSERT_EQ(LocalDeviceSet(0x1201, S("8.3.6", "DevKey"), S("8.3.6", "NetKey"), 0x456,
                           S.Num("8.3.6", "IVIndex")),
            0);
  client_ = zivo::test::mesh::TransportPeer{keys_, iv_, 0x0003, 0x3129AB, 4};
  peer_->SendReport(addr_, {{MeshPeer::kAdTypeMeshMessage, S("8.3.6", "NetworkPDU.0")}}, -50);
  std::this_thread::sleep_for(30ms);
  peer_->SendReport(addr_, {{MeshPeer::kAdTypeMeshMessage, S("8.3.6", "NetworkPDU.1")}}, -50);
  std::vector<Bytes> out;
  for (int i = 0; i < 100 && (out.empty() || ctl_.empty()); i++) {
    std::this_thread::sleep_for(20ms);
    Collect(&out);
  }
  ASSERT_EQ(ctl_.size(), 1u);
  EXPECT_EQ(ctl_[0], (Bytes{0x00, 0x26, 0xAC, 0x00, 0x00, 0x00, 0x03}));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (Bytes{0x80, 0x03, 0x00, 0x56, 0x34, 0x12}));
}

// ---- network maintenance ----

// The node made a member of the samples' network (8.2.2's NetKey at index 0, IV index
// 0x12345678) as address 0x0001; the peer reads its control messages and SEQ changes, and sends
// secure network beacons under 8.2.6's BeaconKey with 8.2.4's Network ID.
class MeshMaintenanceE2e : public MeshNodeE2e {
 protected:
  struct Ctl {
    std::chrono::steady_clock::time_point at;
    uint32_t seq;
    uint8_t ttl;
    uint16_t dst;
    Bytes transport;
  };
  // False (the test skips) without the sample data.
  bool Join() {
    const zivo::test::mesh::Samples &S = zivo::test::mesh::Samples::Get();
    if (!S.loaded())
      return false;
    EXPECT_EQ(LocalDeviceSet(0x0001, kDevKey, S("8.2.2", "NetKey"), 0, 0x12345678), 0);
    return true;
  }
  // The node's control messages on air under the IV index, each SEQ once.
  std::vector<Ctl> Controls(uint32_t iv) {
    std::vector<Ctl> out;
    std::set<uint32_t> seqs;
    for (const MeshAdvert &a : peer_->Adverts()) {
      if (a.ads.size() != 1 || a.ads[0].type != MeshPeer::kAdTypeMeshMessage)
        continue;
      auto net = zivo::test::mesh::DecryptNetPdu(keys_, iv, a.ads[0].data);
      if (net && net->ctl && net->src == node_ && seqs.insert(net->seq).second)
        out.push_back({a.at, net->seq, net->ttl, net->dst, net->transport});
    }
    return out;
  }
  // Waits for `n` control messages under the IV index.
  std::vector<Ctl> WaitControls(uint32_t iv, size_t n, std::chrono::milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    std::vector<Ctl> c;
    while ((c = Controls(iv)).size() < n && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(20ms);
    return c;
  }
  // The next SEQ change event (0x16FC) for the address: {addr, SEQ, previous IV, entry}.
  std::optional<Bytes> SeqChange(uint16_t addr, std::chrono::milliseconds wait = 3000ms) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
      auto evt = a_.WaitMessage(kCoreEvt, 100ms);
      if (!evt || evt->payload.size() < 1030)
        continue;
      const Bytes &p = evt->payload;
      if (uint16_t(p[2] | p[3] << 8) == 0x16FC && uint16_t(p[4] | p[5] << 8) == addr)
        return Bytes(p.begin() + 4, p.begin() + 4 + (p[1028] | p[1029] << 8));
    }
    return std::nullopt;
  }
  // A secure network beacon of the samples' key, authenticated with its BeaconKey.
  void Beacon(uint8_t flags, uint32_t iv) {
    namespace m = zivo::test::mesh;
    const m::Samples &S = m::Samples::Get();
    Bytes body = {flags};
    const Bytes id = S("8.2.4", "NetworkID");
    body.insert(body.end(), id.begin(), id.end());
    const Bytes ivb = {uint8_t(iv >> 24), uint8_t(iv >> 16), uint8_t(iv >> 8), uint8_t(iv)};
    body.insert(body.end(), ivb.begin(), ivb.end());
    const Bytes mac = m::Cmac(S("8.2.6", "BeaconKey"), body);
    Bytes beacon = {0x01};
    beacon.insert(beacon.end(), body.begin(), body.end());
    beacon.insert(beacon.end(), mac.begin(), mac.begin() + 8);
    ASSERT_TRUE(peer_->SendReport(addr_, {{0x2B, beacon}}, -50));
  }
  static Bytes Le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  }
  const Bytes kDevKey = zivo::test::mesh::Hex("00112233445566778899aabbccddeeff");
  const Bytes kTestSend = {1, 3, 0x00, 0x02, 0x0A, 0x05, 0x00, 0x00};
};

// Heartbeat publication set through the host's configuration client on the node itself: the
// status event, then exactly two heartbeats 2 s apart.
TEST_F(MeshMaintenanceE2e, HeartbeatPublication) {
  if (!Join())
    GTEST_SKIP() << "../shared/data/mesh-samples.txt not available";
  const Bytes set = Cat(Cat(Cat({0x02, 0x00}, Le32(2)), Le32(2)), {5, 0, 0, 0, 0, 0x00, 0x00});
  Host(0x168F, Cat(Header(0x0001), set));
  // The request's own events (0x1600, 0x1601) and the status, in whatever order.
  std::pair<uint16_t, Bytes> status;
  for (int i = 0; i < 3 && status.first != 0x16F3; i++)
    status = Event();
  ASSERT_EQ(status.first, 0x16F3);
  EXPECT_EQ(zivo::test::mesh::ToHex(Tail(status.second)),
            "00" "0200" "0200" "02000000" "05" "00000000" "0000");
  std::this_thread::sleep_for(4500ms);
  std::vector<Ctl> hb;
  for (const Ctl &c : Controls(iv_))
    if (!c.transport.empty() && c.transport[0] == 0x0A)
      hb.push_back(c);
  ASSERT_EQ(hb.size(), 2u);
  for (const Ctl &c : hb) {
    EXPECT_EQ(c.ttl, 5);
    EXPECT_EQ(c.dst, 0x0002);
    EXPECT_EQ(c.transport, (Bytes{0x0A, 0x05, 0x00, 0x00}));
  }
  const auto apart = std::chrono::duration_cast<std::chrono::milliseconds>(hb[1].at - hb[0].at);
  EXPECT_NEAR(double(apart.count()), 2000, 150);
}

// IV update in test mode from beacons: the flag set with the next index starts it (the replay
// list cleared, reported for 0xFFFF), test sends still go under the old index; the flag clear
// returns to normal with SEQ 0 under the new index. Without test mode the first beacon does
// nothing.
TEST_F(MeshMaintenanceE2e, IvUpdateFromBeacons) {
  if (!Join())
    GTEST_SKIP() << "../shared/data/mesh-samples.txt not available";
  Beacon(0x02, 0x12345679);
  EXPECT_FALSE(SeqChange(0xFFFF, 1000ms)) << "no test mode: the normal period runs";
  Host(0x16E5, {});
  Beacon(0x02, 0x12345679);
  ASSERT_TRUE(SeqChange(0xFFFF));
  Host(0x1601, kTestSend);
  auto sent = WaitControls(0x12345678, 1, 2000ms);
  ASSERT_EQ(sent.size(), 1u) << "sent under the previous IV index";
  EXPECT_EQ(sent[0].dst, 0x0002);
  EXPECT_EQ(sent[0].ttl, 3);
  EXPECT_EQ(sent[0].transport, (Bytes{0x0A, 0x05, 0x00, 0x00}));

  Beacon(0x00, 0x12345679);
  // The node's own SEQ changes (the test send's among them) until the reset to 0.
  auto seq = SeqChange(0x0000);
  while (seq && zivo::test::mesh::ToHex(Bytes(seq->begin(), seq->begin() + 6)) != "000000000000")
    seq = SeqChange(0x0000);
  ASSERT_TRUE(seq) << "SEQ 0 reported";
  iv_ = 0x12345679;
  Host(0x1601, kTestSend);
  sent = WaitControls(0x12345679, 1, 2000ms);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].seq, 0u);
}

// SEQ restores: the node's own SEQ, and a peer's replay entry, after which the peer's old SEQ is
// refused and the next one answered (with its SEQ change). No key sent in a host command reaches
// the daemon's output.
TEST_F(MeshMaintenanceE2e, SeqRestoreAndNoKeysInTheTrace) {
  namespace m = zivo::test::mesh;
  if (!Join())
    GTEST_SKIP() << "../shared/data/mesh-samples.txt not available";
  Host(0x16EC, {0, 0x00, 0x10, 0x00, 0x00, 0x00});
  Host(0x1601, kTestSend);
  auto sent = WaitControls(iv_, 1, 2000ms);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].seq, 0x001000u);

  Host(0x16EC, {0, 0x00, 0x01, 0x00, 0x02, 0x00});
  auto entry = SeqChange(0x0002);
  ASSERT_TRUE(entry);
  EXPECT_EQ(m::ToHex(Bytes(entry->begin(), entry->begin() + 7)), "0200" "00010000" "00");
  client_ = m::TransportPeer{keys_, iv_, 0x0002, 0x0000FF, 5};
  EXPECT_TRUE(Ask(m::Hex("800c"), 0, 1000ms).empty()) << "SEQ 0x0000FF replayed";
  client_.seq = 0x000101;
  EXPECT_EQ(Answer(m::Hex("800c")), "800e07");
  entry = SeqChange(0x0002);
  ASSERT_TRUE(entry);
  EXPECT_EQ(m::ToHex(Bytes(entry->begin(), entry->begin() + 6)), "0200" "01010000");

  const Bytes other_dev = m::Hex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  Host(0x16E1, Cat(Cat({0x02, 0x00}, other_dev), {0x00, 0x00}));
  const Bytes app_key = m::Hex("5a5b5c5d5e5f505152535455565758f9");
  Host(0x169D, Cat(Header(0x0001), Cat({0x00, 0x00, 0x00, 0x00}, app_key)));
  std::this_thread::sleep_for(1000ms);
  const std::string out = daemon_.trace();
  const Bytes keys[] = {kDevKey, m::Samples::Get()("8.2.2", "NetKey"), other_dev, app_key};
  // Whole, or in the 4-octet groups of a hex dump, with or without spaces, in either case.
  for (const Bytes &k : keys) {
    for (size_t i = 0; i < k.size(); i += 4) {
      const std::string plain = m::ToHex(Bytes(k.begin() + i, k.begin() + i + 4));
      std::string spaced;
      for (size_t j = 0; j < plain.size(); j += 2)
        spaced += (j ? " " : "") + plain.substr(j, 2);
      for (std::string form : {plain, spaced}) {
        EXPECT_EQ(out.find(form), std::string::npos) << form;
        for (char &c : form)
          c = char(toupper(c));
        EXPECT_EQ(out.find(form), std::string::npos) << form;
      }
    }
  }
}

// ---- the advertising scheduler in a stack child ----

constexpr char kChildVar[] = "ZIVO_MESH_E2E_CAPTURE";
constexpr uint16_t kDst = 0x0005;

void DoneNowhere(tavra_bt_mesh_event_t *) {}

/* In the child's stack task once the device is up: one advert with the Network Transmit
 * default (three transmissions 100 ms apart), then two to other nodes. */
void SubmitAdverts(BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
  mesh_core_tick_count_init();
  mesh_util_init();
  const uint8_t first[] = {6, 0x2A, 0x68, 0x01, 0x02, 0x03, 0x04};
  mesh_set_adv_params(0, 0, 0, MESH_ADV_FLAG_QUEUEABLE, kDst, 0);
  mesh_start_adv(first, sizeof(first), BTM_BLE_ADVERT_NONCONN_HIGH, FALSE, DoneNowhere, nullptr);
  for (uint8_t i = 0; i < 2; i++) {
    const uint8_t other[] = {3, 0x2A, 0x70, i};
    mesh_set_adv_params(0, 1, 0, MESH_ADV_FLAG_QUEUEABLE, uint16_t(0x0010 + i), 0);
    mesh_start_adv(other, sizeof(other), BTM_BLE_ADVERT_NONCONN_HIGH, FALSE, DoneNowhere, nullptr);
  }
}

[[maybe_unused]] const bool g_child = [] {
  const char *capture = getenv(kChildVar);
  if (capture != nullptr)
    RunStackChild(capture, SubmitAdverts, /*timers=*/true);
  return false;
}();

TEST(MeshSchedulerE2e, OneShotCommandsOnTheLine) {
  char tmpl[] = "/tmp/zivo_mesh_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  CtrlSim sim;
  ASSERT_TRUE(sim.Start()) << "port 54321 busy: run in a private network namespace";
  MeshPeer peer(sim);
  pid_t child = SpawnStackChild(kChildVar, dir + "/mesh.cap");
  ASSERT_GE(child, 0);
  bool got = peer.WaitAdverts(5, 20s);
  std::this_thread::sleep_for(300ms);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  /* The one-shot commands as the child wrote them to the line, at the child's own times. */
  std::vector<uint64_t> sent_us;
  for (const CapturedPacket &pk : ReadCapture(dir + "/mesh.cap"))
    if (!pk.received && pk.data.size() >= 3 && pk.data[0] == 0x01 &&
        (pk.data[1] | pk.data[2] << 8) == MeshPeer::kOneShotAdvOpcode)
      sent_us.push_back(pk.at_us);
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(got) << peer.Adverts().size() << " one-shot commands";

  std::vector<MeshAdvert> adv = peer.Adverts();
  ASSERT_EQ(adv.size(), 5u) << "nothing beyond the five transmissions";
  ASSERT_EQ(sent_us.size(), adv.size()) << "the capture holds the commands the line carried";
  std::vector<uint64_t> first;
  for (size_t i = 0; i < adv.size(); i++) {
    const MeshAdvert &a = adv[i];
    ASSERT_TRUE(a.well_formed);
    ASSERT_EQ(a.params.size(), 82u);
    ASSERT_EQ(a.ads.size(), 1u);
    EXPECT_EQ(a.ads[0].type, MeshPeer::kAdTypeMeshMessage);
    EXPECT_EQ(a.params[0], 0x03);
    EXPECT_EQ(a.params[15], 0x07);
    EXPECT_EQ(a.params[81], 0x04);
    if (a.ads[0].data[0] == 0x68)
      first.push_back(sent_us[i]);
  }
  // The first advert three times, 100 ms apart give or take its jitter and a timer tick; the
  // two others between its transmissions. The times are the child's, taken as it wrote each
  // command to the line: where the simulator reads it, the reader's own delays on a loaded
  // machine would stretch or squeeze the gaps.
  ASSERT_EQ(first.size(), 3u);
  for (size_t i = 1; i < first.size(); i++) {
    int64_t gap_ms = int64_t(first[i] - first[i - 1]) / 1000;
    EXPECT_GE(gap_ms, 60) << i;
    EXPECT_LE(gap_ms, 200) << i;
  }
  EXPECT_EQ(adv[0].ads[0].data, (Bytes{0x68, 0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ(adv[1].ads[0].data, (Bytes{0x70, 0x00}));
  EXPECT_EQ(adv[2].ads[0].data, (Bytes{0x70, 0x01}));
}

// ---- the network layer in a stack child ----

constexpr char kNetChildVar[] = "ZIVO_MESH_NET_E2E_CAPTURE";
constexpr uint16_t kNode = 0x1201;
constexpr uint16_t kRelayDst = 0x0777;
constexpr char kNodeUp[] = "MESH NODE UP";
constexpr char kLowerTransport[] = "LOWER TRANSPORT ";

tavra_bt_mesh_core_config_t g_net_cfg;

// The daemon's storage: writes are taken, reads find nothing.
UINT16 KeepNothing(BOOLEAN write, UINT16 id, UINT8 *data, UINT16 len, tavra_result_t *p_result) {
  *p_result = 0;
  return write ? len : 0;
}

void MeshReport(tBTM_BLE_SCAN_RESULT *p_result, UINT8 *p_adv_data) {
  UINT8 len = 0;
  UINT8 *p = tavra_bt_ble_check_advertising_data(p_adv_data, MeshPeer::kAdTypeMeshMessage, &len);
  if (p != nullptr && len != 0)
    network_layer_handle(p, len, p_result->rssi, MESH_BEARER_ADV);
}

/* In the child's stack task once the device is up: node 0x1201 of the sample network, a relay,
 * observing. */
void StartNetworkNode(BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
  const zivo::test::mesh::Samples &s = zivo::test::mesh::Samples::Get();
  tavra_bt_app_init();
  mesh_core_tick_count_init();
  mesh_util_init();
  g_net_cfg.replay_cache_size = 200;
  g_net_cfg.features = MESH_FEATURE_RELAY;
  g_net_cfg.elements_num = 1;
  mesh_core_config = &g_net_cfg;
  mesh_core_nvram_access_cb = KeepNothing;
  bool ok = mesh_node_alloc_key_tables() && mesh_create_node(MESH_CREATE_NODE_MEMORY_ONLY, nullptr) &&
            mesh_set_dev_addr(kNode) == 0 && mesh_set_iv_index(s.Num("8.3.6", "IVIndex")) == 0 &&
            mesh_set_net_key(0, s("8.3.6", "NetKey").data(), 0x456) == 0 &&
            tavra_bt_ble_observe(TRUE, 0, MeshReport) == BTM_CMD_STARTED;
  printf("%s %d\n", kNodeUp, ok);
  fflush(stdout);
}

[[maybe_unused]] const bool g_net_child = [] {
  const char *capture = getenv(kNetChildVar);
  if (capture != nullptr)
    RunStackChild(capture, StartNetworkNode, /*timers=*/true);
  return false;
}();

std::vector<std::string> TraceLines(const std::string &path, const std::string &prefix) {
  std::ifstream in(path);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find(prefix);
    if (at != std::string::npos)
      out.push_back(line.substr(at + prefix.size()));
  }
  return out;
}

bool WaitTrace(const std::string &path, const std::string &prefix, size_t count,
               std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (TraceLines(path, prefix).size() >= count)
      return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// 8.3.6's two network PDUs reach the lower transport as its segments, each once: a repeat is
// dropped and a copy with a flipped NetMIC bit never gets through; a PDU for another node is
// relayed with its TTL one less, and the peer opens the relayed adverts.
TEST(MeshNetworkE2e, SegmentsInRelayOut) {
  const zivo::test::mesh::Samples &S = zivo::test::mesh::Samples::Get();
  if (!S.loaded())
    GTEST_SKIP() << "../shared/data/mesh-samples.txt not available";
  char tmpl[] = "/tmp/zivo_mesh_net_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::string trace = dir + "/trace.txt";
  CtrlSim sim;
  ASSERT_TRUE(sim.Start()) << "port 54321 busy: run in a private network namespace";
  MeshPeer peer(sim);
  pid_t child = SpawnStackChild(kNetChildVar, dir + "/net.cap", trace);
  ASSERT_GE(child, 0);
  bool up = WaitTrace(trace, kNodeUp, 1, 20s) && sim.WaitCommand(0x200C, 5s).has_value();

  const std::array<uint8_t, 6> addr = {0xC1, 0x02, 0x03, 0x04, 0x05, 0x06};
  const zivo::test::Bytes pdu0 = S("8.3.6", "NetworkPDU.0"), pdu1 = S("8.3.6", "NetworkPDU.1");
  zivo::test::Bytes bad1 = pdu1;
  bad1.back() ^= 0x01;
  zivo::test::mesh::NetKeys keys = zivo::test::mesh::K2(S("8.3.6", "NetKey"), {0x00});
  const uint32_t iv = S.Num("8.3.6", "IVIndex");
  const zivo::test::Bytes relay_transport = {0x42, 0x01, 0x02, 0x03, 0x04};
  const zivo::test::Bytes relay_pdu = zivo::test::mesh::EncryptNetPdu(
      keys, iv, {0, 0x0B, 0x000777, 0x0003, kRelayDst, relay_transport});
  bool got = false, relayed = false;
  if (up) {
    for (const auto &pdu : {bad1, pdu0, pdu0, pdu1, bad1, relay_pdu}) {
      peer.SendReport(addr, {{MeshPeer::kAdTypeMeshMessage, pdu}}, -50);
      std::this_thread::sleep_for(30ms);
    }
    got = WaitTrace(trace, kLowerTransport, 2, 5s);
    relayed = peer.WaitAdverts(3, 5s);
    std::this_thread::sleep_for(300ms);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  std::vector<std::string> handed = TraceLines(trace, kLowerTransport);
  std::vector<std::string> up_lines = TraceLines(trace, kNodeUp);
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(up) << (up_lines.empty() ? "no start" : up_lines[0]);
  ASSERT_TRUE(got) << handed.size();

  using zivo::test::mesh::ToHex;
  const std::string head = "04";  // CTL 0, TTL 4
  ASSERT_EQ(handed.size(), 2u) << "each segment once, nothing else";
  EXPECT_EQ(handed[0], "68" + head + "3129ab" + "0003" + "1201" +
                           ToHex(S("8.3.6", "TransportPDU.0")) + " res:4");
  EXPECT_EQ(handed[1], "68" + head + "3129ac" + "0003" + "1201" +
                           ToHex(S("8.3.6", "TransportPDU.1")) + " res:4");

  ASSERT_TRUE(relayed) << peer.Adverts().size();
  std::vector<MeshAdvert> adv = peer.Adverts();
  ASSERT_EQ(adv.size(), 3u);
  for (const MeshAdvert &a : adv) {
    ASSERT_EQ(a.ads.size(), 1u);
    auto p = zivo::test::mesh::DecryptNetPdu(keys, iv, a.ads[0].data);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->ttl, 0x0A);
    EXPECT_EQ(p->src, 0x0003);
    EXPECT_EQ(p->dst, kRelayDst);
    EXPECT_EQ(p->transport, relay_transport);
  }
}

// ---- the transport layers in a stack child ----

constexpr char kRxChildVar[] = "ZIVO_MESH_RX_E2E_CAPTURE";
constexpr char kTxChildVar[] = "ZIVO_MESH_TX_E2E_CAPTURE";
constexpr uint16_t kPeerAddr = 0x0003;
bool g_real_lower_transport;

tavra_bt_mesh_core_config_model_t g_tr_models[] = {{0xFFFF, 0x0000, nullptr, nullptr, nullptr}};
tavra_bt_mesh_core_config_element_t g_tr_element;

/* Node 0x1201 of the sample network with its device key and the configuration server, its
 * lower transport the real one. */
bool StartTransportNode() {
  const zivo::test::mesh::Samples &s = zivo::test::mesh::Samples::Get();
  tavra_bt_app_init();
  mesh_core_tick_count_init();
  mesh_util_init();
  g_real_lower_transport = true;
  g_tr_element.models_num = 1;
  g_tr_element.models = g_tr_models;
  g_net_cfg.replay_cache_size = 200;
  g_net_cfg.elements_num = 1;
  g_net_cfg.elements = &g_tr_element;
  mesh_core_config = &g_net_cfg;
  mesh_core_nvram_access_cb = KeepNothing;
  return mesh_node_alloc_key_tables() &&
         mesh_create_node(MESH_CREATE_NODE_MEMORY_ONLY, nullptr) && mesh_set_dev_addr(kNode) == 0 &&
         mesh_set_iv_index(s.Num("8.3.6", "IVIndex")) == 0 &&
         mesh_set_net_key(0, s("8.3.6", "NetKey").data(), 0x456) == 0 &&
         mesh_set_dev_key(s("8.3.6", "DevKey").data(), FALSE) == 0 &&
         foundation_init(&g_net_cfg, nullptr, nullptr, nullptr, nullptr) &&
         tavra_bt_ble_observe(TRUE, 0, MeshReport) == BTM_CMD_STARTED;
}

void StartRxNode(BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
  printf("%s %d\n", kNodeUp, StartTransportNode());
  fflush(stdout);
}

/* The same node sends 30 octets to the peer: three segments. */
void StartTxNode(BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
  bool ok = StartTransportNode();
  uint8_t payload[30];
  for (uint8_t i = 0; i < sizeof(payload); i++)
    payload[i] = i;
  ok = ok && lower_transport_layer_send_seg_msg(0, 0, 0x00, payload, sizeof(payload), 0, 0, -2,
                                                kNode, kPeerAddr, 5, 0, nullptr, nullptr);
  printf("%s %d\n", kNodeUp, ok);
  fflush(stdout);
}

[[maybe_unused]] const bool g_transport_children = [] {
  if (const char *capture = getenv(kRxChildVar))
    RunStackChild(capture, StartRxNode, /*timers=*/true);
  if (const char *capture = getenv(kTxChildVar))
    RunStackChild(capture, StartTxNode, /*timers=*/true);
  return false;
}();

#define NEED_MESH_SAMPLES()                                                 \
  const zivo::test::mesh::Samples &S = zivo::test::mesh::Samples::Get(); \
  if (!S.loaded())                                                     \
  GTEST_SKIP() << "../shared/data/mesh-samples.txt not available"

// The proxy client against a proxy server played by an LE GATT peer: the node connects by
// address, sets the ATT MTU, discovers the Mesh Proxy service and enables its notifications;
// filter requests go out as proxy configuration PDUs written to Data In, the peer's Filter
// Status comes back as a notification. The capture decodes cleanly.
class MeshProxyE2e : public MeshNodeE2e {
 protected:
  MeshProxyE2e() { options_.args = {"-b", "proxy.cap"}; }
  // Every advert the node submitted so far that carries an unprovisioned beacon or the
  // provisioning service, as one-shot commands or as the controller's advertising data.
  size_t DiscoveryAdverts() {
    size_t n = 0;
    for (const MeshAdvert &a : peer_->Adverts())
      for (const AdStructure &ad : a.ads)
        if (ad.type == 0x2B || (ad.type == 0x16 && ad.data.size() >= 2 && ad.data[0] == 0x27 &&
                                ad.data[1] == 0x18))
          n++;
    for (const HciPacket &c : daemon_.sim()->ReceivedCommands()) {
      if (c.opcode() != 0x2008 || c.params().empty())
        continue;
      std::vector<AdStructure> ads;
      Bytes d(c.params().begin() + 1, c.params().begin() + 1 + std::min<size_t>(c.params()[0], 31));
      MeshPeer::ParseAds(d, &ads);
      for (const AdStructure &ad : ads)
        if (ad.type == 0x2B || (ad.type == 0x16 && ad.data.size() >= 2 && ad.data[0] == 0x27))
          n++;
    }
    return n;
  }
};

TEST_F(MeshProxyE2e, ConnectFilterAndDisconnect) {
  NEED_MESH_SAMPLES();
  namespace m = zivo::test::mesh;
  CtrlSim *sim = daemon_.sim();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(DiscoveryAdverts(), 0u) << "no discovery advert reaches the controller";
  ASSERT_EQ(LocalDeviceSet(0x0001, m::Hex("00112233445566778899aabbccddeeff"),
                           S("8.2.2", "NetKey"), 0, 0x12345678),
            0);

  constexpr uint16_t kLink = 0x0041;
  const std::array<uint8_t, 6> proxy = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  LeGattPeer gatt(*sim, kLink);
  gatt.AddMeshProxyService(0x0010);
  gatt.SetMtu(75);
  std::mutex mu;
  std::vector<std::pair<uint16_t, Bytes>> writes;
  gatt.SetWriteCommandHook([&](uint16_t h, const Bytes &v) {
    std::lock_guard<std::mutex> l(mu);
    writes.push_back({h, v});
  });
  gatt.Serve();
  // The peer's hooks go before the peer does, whatever ends the test.
  struct HooksOff {
    CtrlSim *sim;
    ~HooksOff() {
      sim->SetAclHook(nullptr);
      sim->SetCommandHook(nullptr);
    }
  } hooks_off{sim};
  AcceptLeConnections(*sim, kLink, proxy);

  Host(0x160E, Cat(Bytes(proxy.begin(), proxy.end()), {0x00, 0x00}));
  EXPECT_EQ(Event(), (std::pair<uint16_t, Bytes>{0x1600, {0}}));
  auto create = sim->WaitCommand(0x200D, 3s);
  ASSERT_TRUE(create);
  const Bytes create_params = create->params();
  ASSERT_GE(create_params.size(), 12u);
  EXPECT_EQ(create_params[5], 0x00) << "public peer address";
  EXPECT_EQ(Bytes(create_params.begin() + 6, create_params.begin() + 12),
            Bytes(proxy.begin(), proxy.end()));
  auto up = Event();
  EXPECT_EQ(up.first, 0x16E0);
  EXPECT_EQ(m::ToHex(Tail(up.second)), "000000000101");
  const std::vector<Bytes> reqs = gatt.requests();
  ASSERT_GE(reqs.size(), 1u);
  EXPECT_EQ(reqs[0], (Bytes{0x02, 75, 0})) << "ATT MTU 75 asked";
  bool desc_from_value_plus_one = false;
  for (const Bytes &r : reqs)
    if (r.size() >= 3 && r[0] == 0x04 && (r[1] | r[2] << 8) == 0x0015)
      desc_from_value_plus_one = true;
  EXPECT_TRUE(desc_from_value_plus_one) << "descriptors searched from the Data Out value + 1";
  EXPECT_EQ(gatt.value(0x0015), (Bytes{0x01, 0x00})) << "notifications on";

  // Add Addresses 0x0001 and 0xC000, reply wanted.
  Host(0x1611, Cat(Header(0x0000), {0x01, 0x00, 0x00, 0xC0}));
  EXPECT_EQ(Event(), (std::pair<uint16_t, Bytes>{0x1600, {0}}));
  Bytes written;
  for (int i = 0; i < 100 && written.empty(); i++) {
    std::this_thread::sleep_for(20ms);
    std::lock_guard<std::mutex> l(mu);
    for (const auto &[h, v] : writes) {
      EXPECT_EQ(h, 0x0012) << "written to Data In";
      if (!v.empty() && (v[0] & 0x3F) == 0x02)  // the node's beacons go first
        written = v;
    }
  }
  ASSERT_GE(written.size(), 2u);
  EXPECT_EQ(written[0], 0x02) << "complete proxy PDU of the proxy configuration type";
  auto net = m::DecryptNetPdu(keys_, iv_, Bytes(written.begin() + 1, written.end()), true);
  ASSERT_TRUE(net);
  EXPECT_EQ(net->ctl, 1);
  EXPECT_EQ(net->ttl, 0);
  EXPECT_EQ(net->dst, 0x0000);
  EXPECT_EQ(net->src, 0x0001);
  EXPECT_EQ(m::ToHex(net->transport), "010001c000");

  // The proxy's Filter Status: accept list, two addresses.
  m::NetPdu status{1, 0, 0x000100, 0x0002, 0x0000, m::Hex("03000002")};
  Bytes notif = {0x02};
  const Bytes enc = m::EncryptNetPdu(keys_, iv_, status, true);
  notif.insert(notif.end(), enc.begin(), enc.end());
  ASSERT_TRUE(gatt.Notify(0x0014, notif));
  std::map<uint16_t, Bytes> got;
  for (int i = 0; i < 2; i++) {
    auto e = Event();
    got[e.first] = e.second;
  }
  ASSERT_TRUE(got.count(0x16FB));
  EXPECT_EQ(m::ToHex(Tail(got[0x16FB])), "000200");
  ASSERT_TRUE(got.count(0x1601));
  EXPECT_EQ(m::ToHex(Tail(got[0x1601])).substr(0, 6), "111602") << "answered";

  // The simulator completes the disconnection by itself: the status and the event may come in
  // either order.
  Host(0x160F, {});
  ASSERT_TRUE(sim->WaitCommand(0x0406, 3s));
  got.clear();
  for (int i = 0; i < 2; i++) {
    auto e = Event();
    got[e.first] = e.second;
  }
  EXPECT_EQ(got[0x1600], (Bytes{0}));
  ASSERT_TRUE(got.count(0x16E0));
  EXPECT_EQ(m::ToHex(Tail(got[0x16E0])), "000000000001");

  ASSERT_TRUE(daemon_.Stop());
  EXPECT_EQ("", TsharkMalformedLines(daemon_.dir() + "/proxy.cap", "btatt"));
}

// A random-address proxy is paged with its address type.
TEST_F(MeshProxyE2e, RandomAddressProxyPagedAsRandom) {
  namespace m = zivo::test::mesh;
  ASSERT_EQ(LocalDeviceSet(0x0001, m::Hex("00112233445566778899aabbccddeeff"),
                           m::Hex("0f0e0d0c0b0a09080706050403020100"), 0, 0),
            0);
  const Bytes proxy = {0x11, 0x22, 0x33, 0x44, 0x55, 0xC6};
  Host(0x160E, Cat(proxy, {0x01, 0x00}));
  EXPECT_EQ(Event(), (std::pair<uint16_t, Bytes>{0x1600, {0}}));
  auto create = daemon_.sim()->WaitCommand(0x200D, 3s);
  ASSERT_TRUE(create);
  const Bytes params = create->params();
  ASSERT_GE(params.size(), 12u);
  EXPECT_EQ(params[5], 0x01);
  EXPECT_EQ(Bytes(params.begin() + 6, params.begin() + 12), proxy);
}

// A proxy search reports every connectable advert of a proxy of the node's network (Flags,
// the proxy service listed, its network ID); another network ID, or no Flags, is not reported.
TEST_F(MeshProxyE2e, SearchReportsProxiesOfTheNetwork) {
  NEED_MESH_SAMPLES();
  namespace m = zivo::test::mesh;
  ASSERT_EQ(LocalDeviceSet(0x0001, m::Hex("00112233445566778899aabbccddeeff"),
                           S("8.2.2", "NetKey"), 0, 0x12345678),
            0);
  Host(0x160D, {1});
  EXPECT_EQ(Event(), (std::pair<uint16_t, Bytes>{0x1600, {0}}));
  const Bytes id = S("8.2.4", "NetworkID");
  const AdStructure flags{0x01, {0x06}}, list{0x03, {0x28, 0x18}};
  auto svc = [](const Bytes &network_id) {
    Bytes d = {0x28, 0x18, 0x00};
    d.insert(d.end(), network_id.begin(), network_id.end());
    return AdStructure{0x16, d};
  };
  const std::array<uint8_t, 6> p1 = {0x01, 0x02, 0x03, 0x04, 0x05, 0xC6};
  for (int i = 0; i < 2; i++) {
    ASSERT_TRUE(peer_->SendReport(p1, {flags, list, svc(id)}, -40, 0x00));
    auto e = Event();
    EXPECT_EQ(e.first, 0x16B8);
    EXPECT_EQ(m::ToHex(Tail(e.second)), "c60504030201" "01" "d8" "0000") << "one report each";
  }
  ASSERT_TRUE(peer_->SendReport(p1, {flags, list, svc(m::Hex("0001020304050607"))}, -40, 0x00));
  ASSERT_TRUE(peer_->SendReport(p1, {list, svc(id)}, -40, 0x00));
  EXPECT_EQ(Event(1000ms).first, 0) << "another network, or no Flags";
}

class MeshTransportE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zivo::test::mesh::Samples::Get().loaded())
      GTEST_SKIP() << "../shared/data/mesh-samples.txt not available";
    char tmpl[] = "/tmp/zivo_mesh_tr_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_TRUE(sim_.Start()) << "port 54321 busy: run in a private network namespace";
    peer_ = std::make_unique<MeshPeer>(sim_);
    const zivo::test::mesh::Samples &S = zivo::test::mesh::Samples::Get();
    keys_ = zivo::test::mesh::K2(S("8.3.6", "NetKey"), {0x00});
    iv_ = S.Num("8.3.6", "IVIndex");
  }
  void TearDown() override {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    if (!dir_.empty())
      std::filesystem::remove_all(dir_);
  }
  bool Spawn(const char *var) {
    trace_ = dir_ + "/trace.txt";
    child_ = SpawnStackChild(var, dir_ + "/tr.cap", trace_);
    return child_ > 0 && WaitTrace(trace_, kNodeUp, 1, 20s) &&
           TraceLines(trace_, kNodeUp)[0] == " 1" && sim_.WaitCommand(0x200C, 5s).has_value();
  }
  // The lower transport PDUs of the adverts seen, opened with the peer's keys.
  std::vector<zivo::test::mesh::NetPdu> Opened() {
    std::vector<zivo::test::mesh::NetPdu> out;
    for (const MeshAdvert &a : peer_->Adverts()) {
      EXPECT_EQ(a.ads.size(), 1u);
      auto p = zivo::test::mesh::DecryptNetPdu(keys_, iv_, a.ads[0].data);
      EXPECT_TRUE(p);
      if (p)
        out.push_back(*p);
    }
    return out;
  }
  static double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  }
  std::string dir_, trace_;
  CtrlSim sim_;
  std::unique_ptr<MeshPeer> peer_;
  pid_t child_ = -1;
  zivo::test::mesh::NetKeys keys_;
  uint32_t iv_ = 0;
  const std::array<uint8_t, 6> addr_ = {0xC1, 0x02, 0x03, 0x04, 0x05, 0x06};
};

// 8.3.6's two network PDUs at node 0x1201: one acknowledgment of both segments, 20 to 52 ms
// after the second, and the configuration server's AppKey Status under the device key (the
// network transmit state sends it three times). The line and the tasks can add tens of
// milliseconds on a loaded machine, so the upper bound only tells the completed message's short
// delay from the 250 ms timer of an incomplete one.
TEST_F(MeshTransportE2e, SampleSegmentsAcknowledged) {
  ASSERT_TRUE(Spawn(kRxChildVar)) << TraceLines(trace_, kNodeUp).size();
  const zivo::test::mesh::Samples &S = zivo::test::mesh::Samples::Get();
  peer_->SendReport(addr_, {{MeshPeer::kAdTypeMeshMessage, S("8.3.6", "NetworkPDU.0")}}, -50);
  std::this_thread::sleep_for(30ms);
  const auto t1 = std::chrono::steady_clock::now();
  peer_->SendReport(addr_, {{MeshPeer::kAdTypeMeshMessage, S("8.3.6", "NetworkPDU.1")}}, -50);
  ASSERT_TRUE(peer_->WaitAdverts(1, 5s));
  std::this_thread::sleep_for(500ms);
  auto pdus = Opened();
  const auto adverts = peer_->Adverts();
  size_t acks = 0, statuses = 0;
  for (size_t i = 0; i < pdus.size(); i++) {
    EXPECT_EQ(pdus[i].src, kNode);
    EXPECT_EQ(pdus[i].dst, kPeerAddr);
    if (pdus[i].ctl == 1) {
      acks++;
      EXPECT_EQ(pdus[i].transport, (zivo::test::Bytes{0x00, 0x26, 0xAC, 0x00, 0x00, 0x00, 0x03}));
      const double after = Ms(t1, adverts[i].at);
      EXPECT_GE(after, 20);
      EXPECT_LT(after, 200);
      continue;
    }
    statuses++;
    auto lower = zivo::test::mesh::ParseLower(pdus[i].transport, false);
    ASSERT_TRUE(lower && !lower->seg);
    auto access = zivo::test::mesh::DecryptAccess(S("8.3.6", "DevKey"), false, pdus[i].seq, kNode,
                                                  kPeerAddr, iv_, lower->data);
    ASSERT_TRUE(access);
    EXPECT_EQ(*access, (zivo::test::Bytes{0x80, 0x03, 0x00, 0x56, 0x34, 0x12}));
  }
  EXPECT_EQ(acks, 1u) << "one acknowledgment";
  EXPECT_EQ(statuses, 3u) << "the status, three transmissions";
}

// The node's own three segments, never acknowledged: three transmissions 1000 ms apart and
// nothing after.
TEST_F(MeshTransportE2e, OwnSegmentsUnacknowledged) {
  ASSERT_TRUE(Spawn(kTxChildVar));
  ASSERT_TRUE(peer_->WaitAdverts(9, 6s)) << peer_->Adverts().size();
  std::this_thread::sleep_for(1500ms);
  auto adv = peer_->Adverts();
  ASSERT_EQ(adv.size(), 9u);
  auto pdus = Opened();
  for (size_t i = 0; i < 9; i++) {
    auto l = zivo::test::mesh::ParseLower(pdus[i].transport, false);
    ASSERT_TRUE(l && l->seg);
    EXPECT_EQ(l->seg_o, i % 3) << i;
    EXPECT_EQ(pdus[i].dst, kPeerAddr);
  }
  /* The times are taken where the peer reads the line: a loaded machine shifts them. */
  for (size_t b = 1; b < 3; b++)
    EXPECT_NEAR(Ms(adv[3 * (b - 1)].at, adv[3 * b].at), 1000, 150) << b;
}

// Segments the peer acknowledged are not sent again: after an acknowledgment of segments 0
// and 2 only segment 1 goes out, at once and then at the following transmissions.
TEST_F(MeshTransportE2e, AcknowledgedSegmentsNotResent) {
  ASSERT_TRUE(Spawn(kTxChildVar));
  ASSERT_TRUE(peer_->WaitAdverts(3, 5s));
  auto first = Opened();
  const uint16_t seq_zero = zivo::test::mesh::ParseLower(first[0].transport, false)->seq_zero;
  zivo::test::mesh::TransportPeer p{keys_, iv_, kPeerAddr, 0x000500, 5};
  const zivo::test::Bytes ack = zivo::test::mesh::SegmentAck(seq_zero, 0x5);
  peer_->SendReport(addr_,
                    {{MeshPeer::kAdTypeMeshMessage,
                      p.Control(kNode, 0x00, zivo::test::Bytes(ack.begin() + 1, ack.end()))}},
                    -50);
  ASSERT_TRUE(peer_->WaitAdverts(6, 5s)) << peer_->Adverts().size();
  std::this_thread::sleep_for(1500ms);
  auto pdus = Opened();
  ASSERT_EQ(pdus.size(), 6u);
  for (size_t i = 3; i < 6; i++)
    EXPECT_EQ(zivo::test::mesh::ParseLower(pdus[i].transport, false)->seg_o, 1) << i;
}

// ---- provisioning ----

namespace pm = zivo::test::mesh;

// The node provisioned over PB-ADV and its remote provisioning server, with the mesh peer as
// provisioner, device and Remote Provisioning Client (0x0100).
class MeshProvisioningE2e : public MeshNodeE2e {
 protected:
  void PbIn(const Bytes &msg) {
    peer_->SendReport(addr_, {{pm::kAdTypePbAdv, msg}}, -50);
  }
  // The node's PB-ADV messages since the last call (every transmission), with their time.
  std::vector<std::pair<std::chrono::steady_clock::time_point, pm::PbAdvMsg>> PbOut() {
    std::vector<std::pair<std::chrono::steady_clock::time_point, pm::PbAdvMsg>> out;
    const auto adverts = peer_->Adverts();
    for (; pb_seen_ < adverts.size(); pb_seen_++) {
      const MeshAdvert &a = adverts[pb_seen_];
      if (a.ads.size() == 1 && a.ads[0].type == pm::kAdTypePbAdv)
        if (auto m = pm::ParsePbAdv(a.ads[0].data))
          out.push_back({a.at, *m});
    }
    return out;
  }
  // Waits for the node's next provisioning PDU on the link, acknowledging it; the bearer
  // control and acknowledgement octets seen meanwhile are kept.
  Bytes NextPdu(std::chrono::milliseconds wait = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
      for (auto &[at, m] : PbOut()) {
        if (m.gpcf() == 3) {
          controls_.push_back(m.generic);
        } else if (m.gpcf() == 1) {
          acks_.push_back(m.trans);
        } else {
          if (m.gpcf() == 0)
            starts_.push_back(m);
          auto pdu = rx_.Add(m);
          if (pdu && m.trans != last_trans_) {
            last_trans_ = m.trans;
            PbIn(pm::PbTransactionAck(m.link, m.trans));
            return *pdu;
          }
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    return {};
  }
  void SendPdu(uint32_t link, const Bytes &pdu) {
    for (const Bytes &m : pm::PbTransaction(link, trans_++, pdu))
      PbIn(m);
  }
  bool WaitControl(const Bytes &generic, std::chrono::milliseconds wait = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + wait;
    do {
      NextPdu(50ms);
      for (const Bytes &c : controls_)
        if (c == generic)
          return true;
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }
  size_t pb_seen_ = 0;
  uint8_t trans_ = 0;
  int last_trans_ = -1;
  pm::PbReassembly rx_;
  std::vector<Bytes> controls_;
  std::vector<uint8_t> acks_;
  std::vector<pm::PbAdvMsg> starts_;
};

// Device role: the peer provisions the freshly enabled node by its UUID (from the node's
// initialisation trace), then reads Composition Data from the address it gave, under the
// device key it derived. Nothing of the exchange's secrets is in the daemon's output.
TEST_F(MeshProvisioningE2e, DeviceRole) {
  ASSERT_TRUE(daemon_.WaitTrace("Init Mesh core: returns:"));
  const std::string trace = daemon_.trace();
  const size_t at = trace.find("Init Mesh core: uuid:");
  ASSERT_NE(at, std::string::npos);
  Bytes uuid;
  std::istringstream hex(trace.substr(at + 21, 16 * 3));
  for (int i = 0; i < 16; i++) {
    unsigned v;
    hex >> std::hex >> v;
    uuid.push_back(uint8_t(v));
  }
  constexpr uint32_t kLink = 0x5A5A0001;
  PbIn(pm::PbLinkOpen(kLink, uuid));
  ASSERT_TRUE(WaitControl({0x07}));
  pm::ProvisioningSide prov(true);
  SendPdu(kLink, prov.Invite(0));
  const Bytes caps = NextPdu();
  EXPECT_EQ(pm::ToHex(caps), "010100010000000000000000");
  ASSERT_FALSE(starts_.empty());
  EXPECT_EQ(starts_.back().trans, 0x80);
  EXPECT_EQ(starts_.back().generic[3], 0xD6);
  EXPECT_EQ(starts_.back().generic[3], rfcpeer::Fcs(caps.data(), caps.size()));
  ASSERT_TRUE(prov.TakeCapabilities(caps));
  SendPdu(kLink, prov.Start());
  SendPdu(kLink, prov.PublicKey());
  ASSERT_TRUE(prov.TakePublicKey(NextPdu()));
  SendPdu(kLink, prov.Confirmation());
  ASSERT_TRUE(prov.TakeConfirmation(NextPdu()));
  SendPdu(kLink, prov.Random());
  ASSERT_TRUE(prov.TakeRandom(NextPdu())) << "the node's confirmation";
  const Bytes net_key = pm::Hex("0f0e0d0c0b0a09080706050403020100");
  SendPdu(kLink, prov.Data(net_key, 0, 0, 0, 0x0002));
  EXPECT_EQ(pm::ToHex(NextPdu()), "08");
  EXPECT_TRUE(WaitControl({0x0B, 0x00})) << "Link Close 0";

  node_ = 0x0002;
  dev_key_ = prov.dev_key();
  keys_ = pm::K2(net_key, {0x00});
  iv_ = 0;
  client_ = pm::TransportPeer{keys_, iv_, 0x0100, 1, 5};
  const std::string page0 = Answer(pm::Hex("8008ff"));
  EXPECT_EQ(page0.substr(0, 6), "0200ff") << page0;

  // The provisioner's Random travels in the clear (the HCI trace dumps the advert that carries
  // it): only what never goes on the air in the clear is looked for, in every hex form the
  // trace writes.
  const std::string out = daemon_.trace();
  for (const Bytes &secret : {prov.secret(), prov.session_key(), prov.dev_key(), net_key}) {
    std::string lower = pm::ToHex(Bytes(secret.begin(), secret.begin() + 6)), upper;
    for (char c : lower)
      upper += char(toupper(c));
    for (const std::string &hex : {lower, upper}) {
      std::string spaced;
      for (size_t i = 0; i < hex.size(); i += 2)
        spaced += hex.substr(i, 2) + " ";
      EXPECT_EQ(out.find(hex), std::string::npos) << hex;
      EXPECT_EQ(out.find(spaced), std::string::npos) << spaced;
    }
  }
}

// Client role: after 0x16E0 the peer plays a Remote Provisioning Client and the device; the
// node's server opens the PB-ADV link, relays a PDU each way and closes the link.
TEST_F(MeshProvisioningE2e, RemoteProvisioningServer) {
  const Bytes dev_key = pm::Hex("00112233445566778899aabbccddeeff");
  const Bytes net_key = pm::Hex("0f0e0d0c0b0a09080706050403020100");
  ASSERT_EQ(LocalDeviceSet(0x0001, dev_key, net_key, 0, 0), 0);
  client_ = pm::TransportPeer{keys_, iv_, 0x0100, 1, 5};
  EXPECT_EQ(Answer(pm::Hex("8052" "0b05")), "805401000000");
  const Bytes uuid = pm::Hex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  EXPECT_EQ(Answer(pm::Hex("8059" + pm::ToHex(uuid))), "805b0001");
  ASSERT_TRUE(WaitControl(pm::Hex("03" + pm::ToHex(uuid))));
  for (const MeshAdvert &a : peer_->Adverts()) {
    if (!a.ads.empty() && a.ads[0].type == pm::kAdTypePbAdv) {
      EXPECT_EQ(pm::ToHex(MeshPeer::BuildAds(a.ads)),
                "17290100000000" "03" + pm::ToHex(uuid));
      break;
    }
  }
  PbIn(pm::PbLinkAck(1));
  EXPECT_EQ(pm::ToHex(Ask({}, 1, 20000ms).at(0)), "805c0002");
  // The PDU Send goes out on the air as a transaction start (waited for with a generous limit:
  // a loaded machine delays it), acknowledged by the device; the client gets no answer to it.
  std::vector<Bytes> answers = Ask(pm::Hex("805d" "01" "0005"), 0, 0ms);
  bool seen = false;
  for (const auto end = std::chrono::steady_clock::now() + 20s;
       !seen && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(20ms);
    for (const MeshAdvert &a : peer_->Adverts())
      seen |= a.ads.size() == 1 && a.ads[0].type == pm::kAdTypePbAdv &&
              pm::ToHex(a.ads[0].data) == "0100000000" "00000282" "0005";
  }
  EXPECT_TRUE(seen) << "Transaction Start 00 00 02 82 00 05";
  for (const Bytes &m : Ask({}, 0, 1000ms))
    answers.push_back(m);
  EXPECT_TRUE(answers.empty()) << "no answer to PDU Send";
  PbIn(pm::PbTransactionAck(1, 0));
  auto outbound = Ask({}, 1, 20000ms);
  ASSERT_EQ(outbound.size(), 1u);
  EXPECT_EQ(pm::ToHex(outbound[0]), "805e01");
  const Bytes caps = pm::Hex("010100010000000000000000");
  for (const Bytes &m : pm::PbTransaction(1, 0x80, caps))
    PbIn(m);
  auto report = Ask({}, 1, 20000ms);
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(pm::ToHex(report[0]), "805f01" + pm::ToHex(caps));
  auto closed = Ask(pm::Hex("805a00"), 2, 20000ms);
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(pm::ToHex(closed[0]), "805b0004");
  EXPECT_EQ(pm::ToHex(closed[1]), "805c0000");
  EXPECT_TRUE(WaitControl({0x0B, 0x00})) << "PB-ADV Link Close 0";
}

// A Link Open that is never acknowledged: ten Link Opens 3 s apart, Link Close 1 at 30 s and
// Link Report {5, 0}.
TEST_F(MeshProvisioningE2e, LinkOpenNeverAcknowledged) {
  const Bytes dev_key = pm::Hex("00112233445566778899aabbccddeeff");
  const Bytes net_key = pm::Hex("0f0e0d0c0b0a09080706050403020100");
  ASSERT_EQ(LocalDeviceSet(0x0001, dev_key, net_key, 0, 0), 0);
  client_ = pm::TransportPeer{keys_, iv_, 0x0100, 1, 5};
  const Bytes uuid = pm::Hex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  EXPECT_EQ(Answer(pm::Hex("8059" + pm::ToHex(uuid))), "805b0001");
  auto report = Ask({}, 1, 33000ms);
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(pm::ToHex(report[0]), "805c0500");
  // Transmissions of one submission come within a few hundred ms; submissions 3 s apart.
  std::vector<std::chrono::steady_clock::time_point> opens, closes;
  for (auto &[at, m] : PbOut()) {
    auto &list = m.opcode() == 0 ? opens : closes;
    if (m.gpcf() == 3 && (list.empty() || at - list.back() > 1500ms))
      list.push_back(at);
    if (m.gpcf() == 3 && m.opcode() == 2) {
      EXPECT_EQ(m.generic, (Bytes{0x0B, 0x01}));
    }
  }
  ASSERT_EQ(opens.size(), 10u);
  ASSERT_EQ(closes.size(), 1u);
  for (size_t i = 1; i < opens.size(); i++) {
    EXPECT_GT(opens[i] - opens[i - 1], 2500ms) << i;
    EXPECT_LT(opens[i] - opens[i - 1], 3500ms) << i;
  }
  EXPECT_GT(closes[0] - opens[0], 29000ms);
  EXPECT_LT(closes[0] - opens[0], 31500ms);
}

// The main road: the node joins the client's network; a scan through its own remote
// provisioning server finds the peer's unprovisioned device by its beacon; the client opens a
// link to it, reads its capabilities, starts the exchange, and receives the device key the
// peer derived, then the link closes with reason 0.
TEST_F(MeshProvisioningE2e, ProvisionerMainRoad) {
  namespace m = zivo::test::mesh;
  const Bytes net_key = m::Hex("0f0e0d0c0b0a09080706050403020100");
  ASSERT_EQ(LocalDeviceSet(0x0001, m::Hex("00112233445566778899aabbccddeeff"), net_key, 0, 0), 0);

  Host(0x1606, Cat(Header(0x0001), {0, 5}));
  EXPECT_EQ(Event(), (std::pair<uint16_t, Bytes>{0x1600, {0}}));
  auto done = Event();
  EXPECT_EQ(done.first, 0x1601);
  EXPECT_EQ(m::ToHex(Tail(done.second)), "0616" "02" "0100" "0100");
  auto scan = Event();
  EXPECT_EQ(scan.first, 0x16B1);
  EXPECT_EQ(m::ToHex(Tail(scan.second)), "00010a05");

  const Bytes uuid = m::Hex("c0c1c2c3c4c5c6c7c8c9cacbcccdcecf");
  peer_->SendReport(addr_, {{0x2B, Cat(Cat({0x00}, uuid), {0x00, 0x00})}}, -42);
  auto report = Event();
  EXPECT_EQ(report.first, 0x16B2);
  EXPECT_EQ(m::ToHex(Tail(report.second)), "d6" + m::ToHex(uuid) + "0000" "00000000");

  Host(0x1608, Cat(Header(0x0001), Cat(uuid, {0, 0xFF})));
  EXPECT_EQ(Event(), (std::pair<uint16_t, Bytes>{0x1600, {0}}));
  ASSERT_TRUE(WaitControl(Cat({0x03}, uuid))) << "Link Open on air";
  uint32_t link = 0;
  for (const MeshAdvert &a : peer_->Adverts())
    if (a.ads.size() == 1 && a.ads[0].type == m::kAdTypePbAdv)
      if (auto msg = m::ParsePbAdv(a.ads[0].data); msg && msg->gpcf() == 3 && msg->opcode() == 0)
        link = msg->link;
  PbIn(m::PbLinkAck(link));
  auto opened = Event();
  EXPECT_EQ(opened.first, 0x16B4);
  EXPECT_EQ(m::ToHex(Tail(opened.second)), "0100" "00" "00" "01" "00");

  m::ProvisioningSide device(false);
  trans_ = 0x80;
  ASSERT_TRUE(device.TakeInvite(NextPdu()));
  SendPdu(link, device.Capabilities(m::Hex("0100010000000000000000")));
  auto caps = Event();
  EXPECT_EQ(caps.first, 0x16B6);
  EXPECT_EQ(m::ToHex(Tail(caps.second)), "0100" "01" "0100" "00" "00" "00" "0000" "00" "0000");

  Host(0x160A, Cat(Header(0x0001), {0x02, 0x00, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Event(), (std::pair<uint16_t, Bytes>{0x1600, {0}}));
  ASSERT_TRUE(device.TakeStart(NextPdu()));
  ASSERT_TRUE(device.TakePublicKey(NextPdu()));
  SendPdu(link, device.PublicKey());
  ASSERT_TRUE(device.TakeConfirmation(NextPdu()));
  SendPdu(link, device.Confirmation());
  ASSERT_TRUE(device.TakeRandom(NextPdu())) << "the provisioner's confirmation";
  SendPdu(link, device.Random());
  const Bytes data = device.TakeData(NextPdu());
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(m::ToHex(data), m::ToHex(net_key) + "0000" "00" "00000000" "0002");
  SendPdu(link, {0x08});
  auto end = Event();
  EXPECT_EQ(end.first, 0x16B5);
  EXPECT_EQ(m::ToHex(Tail(end.second)), "0100" "0200" "0000" "00" + m::ToHex(device.dev_key()));
  EXPECT_TRUE(WaitControl({0x0B, 0x00})) << "Link Close 0";
  auto closed = Event();
  EXPECT_EQ(closed.first, 0x16B4);
  EXPECT_EQ(m::ToHex(Tail(closed.second)), "0100" "00" "00" "00" "00");
}

// ---- the model servers in a stack child ----

constexpr char kServersChildVar[] = "ZIVO_MESH_SERVERS_E2E_CAPTURE";
constexpr uint16_t kServerNode = 0x0001, kServerClient = 0x0100, kServerGroup = 0xC000;
const Bytes kServerDevKey = zivo::test::mesh::Hex("00112233445566778899aabbccddeeff");
const Bytes kServerNetKey = zivo::test::mesh::Hex("0f0e0d0c0b0a09080706050403020100");
const Bytes kServerAppKey = zivo::test::mesh::Hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");

tavra_bt_mesh_core_config_model_t g_server_models[] = {
    {0xFFFF, 0x0000, nullptr, nullptr, nullptr},
    {0xFFFF, 0x0002, nullptr, nullptr, nullptr},
    {0xFFFF, 0x1000, tavra_bt_mesh_model_onoff_server_message_handler,
     tavra_bt_mesh_model_onoff_server_scene_store_handler,
     tavra_bt_mesh_model_onoff_server_scene_recall_handler},
    {0xFFFF, 0x1002, tavra_bt_mesh_model_level_server_message_handler,
     tavra_bt_mesh_model_level_server_scene_store_handler,
     tavra_bt_mesh_model_level_server_scene_recall_handler},
    {0xFFFF, 0x1203, tavra_bt_mesh_model_scene_server_message_handler, nullptr, nullptr},
    {0xFFFF, 0x1204, tavra_bt_mesh_model_scene_setup_server_message_handler, nullptr, nullptr}};
tavra_bt_mesh_core_config_element_t g_server_element;

/* The stack task's part of a servers' node: the application's node configuration is the
 * test's elements, the node is made a member of the network at 0x0001 without an exchange, and
 * the foundation layer takes the application library's lookup and publication callbacks. */
bool BringUpServersNode(BT_HDR *p_msg, tavra_bt_mesh_core_config_element_t *elements, UINT8 num) {
  GKI_freebuf(p_msg);
  tavra_bt_app_init();
  mesh_core_tick_count_init();
  mesh_util_init();
  g_real_lower_transport = true;
  mesh_config.replay_cache_size = 200;
  mesh_config.elements_num = num;
  mesh_config.elements = elements;
  mesh_core_config = &mesh_config;
  mesh_core_nvram_access_cb = KeepNothing;
  return mesh_node_alloc_key_tables() &&
         mesh_create_node(MESH_CREATE_NODE_MEMORY_ONLY, nullptr) &&
         mesh_set_dev_addr(kServerNode) == 0 && mesh_set_iv_index(0) == 0 &&
         mesh_set_net_key(0, kServerNetKey.data(), 0) == 0 &&
         mesh_set_dev_key(kServerDevKey.data(), FALSE) == 0 &&
         foundation_init(&mesh_config, get_msg_handler_callback, mesh_publication_callback,
                         mesh_fault_test, nullptr) &&
         tavra_bt_ble_observe(TRUE, 0, MeshReport) == BTM_CMD_STARTED;
}

/* In the child's stack task once the device is up: element 0 has the foundation models, the
 * on/off, level, scene and scene setup servers, which start as on a provisioned node. */
void StartServersNode(BT_HDR *p_msg) {
  g_server_element.models_num = sizeof(g_server_models) / sizeof(g_server_models[0]);
  g_server_element.models = g_server_models;
  const bool ok = BringUpServersNode(p_msg, &g_server_element, 1);
  tavra_bt_mesh_model_onoff_server_init(0, nullptr, TRUE);
  tavra_bt_mesh_model_level_server_init(0, nullptr, TRUE);
  printf("%s %d\n", kNodeUp, ok);
  fflush(stdout);
}

[[maybe_unused]] const bool g_servers_child = [] {
  if (const char *capture = getenv(kServersChildVar))
    RunStackChild(capture, StartServersNode, /*timers=*/true);
  return false;
}();

// The servers' node in a stack child, the mesh peer its Configuration Client (device key) and
// a Generic OnOff Client (application key 0); the node's messages are read off the air.
class MeshServersE2e : public ::testing::Test {
 protected:
  struct Heard {
    std::chrono::steady_clock::time_point at;
    uint16_t dst;
    Bytes access;
  };
  void SetUp() override {
    namespace m = zivo::test::mesh;
    char tmpl[] = "/tmp/zivo_mesh_srv_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_TRUE(sim_.Start()) << "port 54321 busy: run in a private network namespace";
    peer_ = std::make_unique<MeshPeer>(sim_);
    keys_ = m::K2(kServerNetKey, {0x00});
    client_ = m::TransportPeer{keys_, 0, kServerClient, 1, 5};
    trace_ = dir_ + "/trace.txt";
    child_ = SpawnStackChild(ChildVar(), dir_ + "/srv.cap", trace_);
    ASSERT_GT(child_, 0);
    ASSERT_TRUE(WaitTrace(trace_, kNodeUp, 1, 20s));
    ASSERT_EQ(TraceLines(trace_, kNodeUp)[0], " 1");
    ASSERT_TRUE(sim_.WaitCommand(0x200C, 5s).has_value());
  }
  void TearDown() override {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    if (!dir_.empty())
      std::filesystem::remove_all(dir_);
  }
  // The environment variable that selects the node configuration of the child.
  virtual const char *ChildVar() const { return kServersChildVar; }
  void Send(const Bytes &access, bool app_key, uint16_t dst = kServerNode) {
    const Bytes &key = app_key ? kServerAppKey : kServerDevKey;
    const uint8_t aid = app_key ? zivo::test::mesh::K4(kServerAppKey) : 0;
    for (const Bytes &pdu : client_.Access(dst, access, key, app_key, aid))
      peer_->SendReport(addr_, {{MeshPeer::kAdTypeMeshMessage, pdu}}, -50);
  }
  // The node's access messages heard so far (each once, whatever the repetitions on air).
  void Collect() {
    namespace m = zivo::test::mesh;
    const auto adverts = peer_->Adverts();
    for (; seen_ < adverts.size(); seen_++) {
      const MeshAdvert &a = adverts[seen_];
      if (a.ads.size() != 1 || a.ads[0].type != MeshPeer::kAdTypeMeshMessage)
        continue;
      auto net = m::DecryptNetPdu(keys_, 0, a.ads[0].data);
      // From any element of the node (its addresses follow the primary one).
      if (!net || uint16_t(net->src - kServerNode) >= 8 || net->ctl ||
          !seqs_.insert(net->seq).second)
        continue;
      auto lower = m::ParseLower(net->transport, false);
      if (!lower)
        continue;
      auto upper = NodeUpper(*net, *lower, &segmented_, &client_, peer_.get(), addr_);
      if (!upper)
        continue;
      const bool app_key = (lower->hdr & 0x40) != 0;  // AKF
      auto access = m::DecryptAccess(app_key ? kServerAppKey : kServerDevKey, app_key,
                                     upper->first, net->src, net->dst, 0, upper->second);
      EXPECT_TRUE(access);
      if (access)
        heard_.push_back({a.at, net->dst, *access});
    }
  }
  // The next message heard within the wait (to any destination).
  std::optional<Heard> Next(std::chrono::milliseconds wait = 3000ms) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (true) {
      Collect();
      if (taken_ < heard_.size())
        return heard_[taken_++];
      if (std::chrono::steady_clock::now() >= end)
        return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
  }
  std::string Answer(const Bytes &access, bool app_key, uint16_t dst = kServerNode) {
    Send(access, app_key, dst);
    auto h = Next();
    return h ? zivo::test::mesh::ToHex(h->access) : "";
  }
  std::string dir_, trace_;
  CtrlSim sim_;
  std::unique_ptr<MeshPeer> peer_;
  pid_t child_ = -1;
  zivo::test::mesh::NetKeys keys_;
  zivo::test::mesh::TransportPeer client_;
  size_t seen_ = 0, taken_ = 0;
  std::set<uint32_t> seqs_;
  std::map<uint16_t, zivo::test::mesh::Reassembly> segmented_;
  std::vector<Heard> heard_;
  const std::array<uint8_t, 6> addr_ = {0xC1, 0x02, 0x03, 0x04, 0x05, 0x06};
};

// AppKey Add, the on/off server bound and publishing to 0xC000 through the configuration
// server; then Generic OnOff Set {1, TID, 1 s, no delay} from the peer: the answer shows
// present 0, target 1, 1 s; a Get during the transition shows on with the time left; the end
// is published about 1 s after the Set.
TEST_F(MeshServersE2e, OnOffSetOverTheAir) {
  namespace m = zivo::test::mesh;
  EXPECT_EQ(Answer(m::Hex("00" "000000" "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"), false),
            "8003" "00" "000000");
  EXPECT_EQ(Answer(m::Hex("803d" "0100" "0000" "0010"), false), "803e" "00" "0100" "0000" "0010");
  EXPECT_EQ(Answer(m::Hex("03" "0100" "00c0" "0000" "05" "00" "00" "0010"), false),
            "8019" "00" "0100" "00c0" "0000" "05" "00" "00" "0010");

  Send(m::Hex("8202" "01" "21" "0a" "00"), true);
  const auto sent = std::chrono::steady_clock::now();
  auto answer = Next();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->dst, kServerClient);
  EXPECT_EQ(m::ToHex(answer->access), "8204" "00" "01" "0a");
  std::this_thread::sleep_for(300ms);
  Send(m::Hex("8201"), true);
  auto during = Next();
  ASSERT_TRUE(during);
  ASSERT_EQ(during->access.size(), 5u)
      << m::ToHex(during->access) << " to " << during->dst << " after "
      << std::chrono::duration<double, std::milli>(during->at - sent).count() << " ms";
  EXPECT_EQ(m::ToHex(Bytes(during->access.begin(), during->access.begin() + 4)), "8204" "01" "01");
  EXPECT_GE(during->access[4], 0x01);
  EXPECT_LE(during->access[4], 0x09);
  auto published = Next(3000ms);
  ASSERT_TRUE(published);
  EXPECT_EQ(published->dst, kServerGroup);
  EXPECT_EQ(m::ToHex(published->access), "8204" "01");
  const double ms = std::chrono::duration<double, std::milli>(published->at - sent).count();
  EXPECT_GT(ms, 900);
  EXPECT_LT(ms, 1600);
  EXPECT_EQ("", TsharkMalformedLines(dir_ + "/srv.cap"));
}

// The daemon's own node lists no server rows: the same Set, a Light Lightness Set and a CTL
// Temperature Get under a bound application key are left unanswered.
TEST_F(MeshNodeE2e, NoServerRowsNoAnswer) {
  namespace m = zivo::test::mesh;
  ASSERT_EQ(LocalDeviceSet(0x0001, kServerDevKey, kServerNetKey, 0, 0), 0);
  client_ = m::TransportPeer{keys_, iv_, 0x0100, 1, 5};
  EXPECT_EQ(Answer(m::Hex("00" "000000" "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff")), "8003" "00" "000000");
  for (const Bytes &access :
       {m::Hex("8202" "01" "21" "0a" "00"), m::Hex("824c" "0080" "22"), m::Hex("8261")})
    for (const Bytes &pdu :
         client_.Access(0x0001, access, kServerAppKey, true, m::K4(kServerAppKey)))
      peer_->SendReport(addr_, {{MeshPeer::kAdTypeMeshMessage, pdu}}, -50);
  EXPECT_TRUE(Ask({}, 0, 1500ms).empty());
}

// ---- the light servers in a stack child ----

constexpr char kLightChildVar[] = "ZIVO_MESH_LIGHT_E2E_CAPTURE";

tavra_bt_mesh_core_config_model_t g_light_models0[] = {
    {0xFFFF, 0x0000, nullptr, nullptr, nullptr},
    {0xFFFF, 0x0002, nullptr, nullptr, nullptr},
    {0xFFFF, 0x1000, tavra_bt_mesh_model_onoff_server_message_handler, nullptr, nullptr},
    {0xFFFF, 0x1002, tavra_bt_mesh_model_level_server_message_handler, nullptr, nullptr},
    {0xFFFF, 0x1300, tavra_bt_mesh_model_light_lightness_server_message_handler, nullptr, nullptr},
    {0xFFFF, 0x1301, tavra_bt_mesh_model_light_lightness_setup_server_message_handler, nullptr,
     nullptr},
    {0xFFFF, 0x1303, tavra_bt_mesh_model_light_ctl_server_message_handler,
     tavra_bt_mesh_model_light_ctl_server_scene_store_handler,
     tavra_bt_mesh_model_light_ctl_server_scene_recall_handler},
    {0xFFFF, 0x1304, tavra_bt_mesh_model_light_ctl_setup_server_message_handler, nullptr,
     nullptr}};
tavra_bt_mesh_core_config_model_t g_light_models1[] = {
    {0xFFFF, 0x1306, tavra_bt_mesh_model_light_ctl_temperature_server_message_handler, nullptr,
     nullptr},
    {0xFFFF, 0x1002, tavra_bt_mesh_model_level_server_message_handler, nullptr, nullptr}};
tavra_bt_mesh_core_config_element_t g_light_elements[2];

/* The light configuration: element 0 the foundation models, the generic on/off and level, the
 * lightness, CTL and their setup servers; element 1 the CTL temperature and its level, over
 * 800..20000 K. The CTL server brings up the rest. */
void StartLightNode(BT_HDR *p_msg) {
  g_light_elements[0].models_num = sizeof(g_light_models0) / sizeof(g_light_models0[0]);
  g_light_elements[0].models = g_light_models0;
  g_light_elements[0].range_max = 0xFFFF;
  g_light_elements[1].models_num = sizeof(g_light_models1) / sizeof(g_light_models1[0]);
  g_light_elements[1].models = g_light_models1;
  g_light_elements[1].default_level = 6500;
  g_light_elements[1].range_min = 800;
  g_light_elements[1].range_max = 20000;
  const bool ok = BringUpServersNode(p_msg, g_light_elements, 2);
  tavra_bt_mesh_model_light_ctl_server_init(0, nullptr, TRUE);
  printf("%s %d\n", kNodeUp, ok);
  fflush(stdout);
}

[[maybe_unused]] const bool g_light_child = [] {
  if (const char *capture = getenv(kLightChildVar))
    RunStackChild(capture, StartLightNode, /*timers=*/true);
  return false;
}();

class MeshLightE2e : public MeshServersE2e {
 protected:
  const char *ChildVar() const override { return kLightChildVar; }
};

// AppKey Add and the lightness, CTL and temperature servers bound to it; then the peer's Light
// Lightness Set {0x8000, TID} is answered with the new Actual, and after a CTL Set {0x8000,
// 3000 K, delta UV 0, TID} the temperature element answers a Temperature Get with 3000 K.
TEST_F(MeshLightE2e, LightnessAndCtlOverTheAir) {
  namespace m = zivo::test::mesh;
  EXPECT_EQ(Answer(m::Hex("00" "000000" "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"), false),
            "8003" "00" "000000");
  for (const char *bind : {"0100" "0000" "0013", "0100" "0000" "0313", "0200" "0000" "0613"})
    EXPECT_EQ(Answer(m::Hex(std::string("803d") + bind), false),
              std::string("803e" "00") + bind);
  EXPECT_EQ(Answer(m::Hex("824c" "0080" "05"), true), "824e" "0080");
  EXPECT_EQ(Answer(m::Hex("825e" "0080" "b80b" "0000" "06"), true), "8260" "0080" "b80b");
  EXPECT_EQ(Answer(m::Hex("8261"), true, kServerNode + 1), "8266" "b80b" "0000");
  EXPECT_EQ("", TsharkMalformedLines(dir_ + "/srv.cap"));
}


}  // namespace

// The lower transport's entry in the child: each PDU it is handed is printed, and goes on to the
// real one in the transport children.
extern "C" BOOLEAN __real__Z28lower_transport_layer_handlehPKhhS0_hhahih(
    UINT8 ctl, const UINT8 *msg, UINT8 msg_len, const UINT8 *iv_index, UINT8 net_key_idx,
    UINT8 ttl, INT8 rssi, UINT8 res, int sec_type, UINT8 bearer);
extern "C" BOOLEAN __wrap__Z28lower_transport_layer_handlehPKhhS0_hhahih(
    UINT8 ctl, const UINT8 *msg, UINT8 msg_len, const UINT8 *iv_index, UINT8 net_key_idx,
    UINT8 ttl, INT8 rssi, UINT8 res, int sec_type, UINT8 bearer) {
  zivo::test::Bytes pdu(msg, msg + msg_len);
  printf("%s%s res:%x\n", kLowerTransport, zivo::test::mesh::ToHex(pdu).c_str(), res);
  fflush(stdout);
  if (g_real_lower_transport)
    return __real__Z28lower_transport_layer_handlehPKhhS0_hhahih(ctl, msg, msg_len, iv_index,
                                                                 net_key_idx, ttl, rssi, res,
                                                                 sec_type, bearer);
  return TRUE;
}
