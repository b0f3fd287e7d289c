// The mesh on the real bytes. The daemon against the controller simulator: who owns the mesh,
// what each request is answered, and the coexistence commands on the line. The advertising
// scheduler in a stack child: its one-shot commands as the simulator's mesh peer sees them. The
// network layer in a stack child that observes: what reaches its lower transport (wrapped at
// link level to print it) and what it relays, checked with the OpenSSL mesh peer. Uses the
// fixed port: run in a private network namespace.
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
#include <memory>
#include <sstream>
#include <string>
#include <thread>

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
#include "mesh_net_peer.h"
#include "mesh_peer.h"
#include "mesh_transport_peer.h"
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
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(got) << peer.Adverts().size() << " one-shot commands";

  std::vector<MeshAdvert> adv = peer.Adverts();
  ASSERT_EQ(adv.size(), 5u) << "nothing beyond the five transmissions";
  std::vector<std::chrono::steady_clock::time_point> first;
  for (const MeshAdvert &a : adv) {
    ASSERT_TRUE(a.well_formed);
    ASSERT_EQ(a.params.size(), 82u);
    ASSERT_EQ(a.ads.size(), 1u);
    EXPECT_EQ(a.ads[0].type, MeshPeer::kAdTypeMeshMessage);
    EXPECT_EQ(a.params[0], 0x03);
    EXPECT_EQ(a.params[15], 0x07);
    EXPECT_EQ(a.params[81], 0x04);
    if (a.ads[0].data[0] == 0x68)
      first.push_back(a.at);
  }
  // The first advert three times, 100 ms apart give or take its jitter and a timer tick; the
  // two others between its transmissions. The times are taken where the simulator reads the
  // line, so a loaded machine widens the window both ways.
  ASSERT_EQ(first.size(), 3u);
  for (size_t i = 1; i < first.size(); i++) {
    auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(first[i] - first[i - 1]);
    EXPECT_GE(gap.count(), 60) << i;
    EXPECT_LE(gap.count(), 200) << i;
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
            mesh_set_net_key(0, s("8.3.6", "NetKey").data(), 0) == 0 &&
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
         mesh_set_net_key(0, s("8.3.6", "NetKey").data(), 0) == 0 &&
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
// after the second. The line and the tasks can add tens of milliseconds on a loaded machine,
// so the upper bound only tells the completed message's short delay from the 250 ms timer of
// an incomplete one.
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
  ASSERT_EQ(pdus.size(), 1u) << "one acknowledgment, nothing else";
  EXPECT_EQ(pdus[0].ctl, 1);
  EXPECT_EQ(pdus[0].src, kNode);
  EXPECT_EQ(pdus[0].dst, kPeerAddr);
  EXPECT_EQ(pdus[0].transport, (zivo::test::Bytes{0x00, 0x26, 0xAC, 0x00, 0x00, 0x00, 0x03}));
  const double after = Ms(t1, peer_->Adverts()[0].at);
  EXPECT_GE(after, 20);
  EXPECT_LT(after, 200);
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
