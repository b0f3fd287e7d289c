// Network maintenance on the configuration server's node: the core's test signals, IV update and
// recovery, key refresh (phase messages and beacons of the new key), heartbeat publication and
// subscription, node identity and the health server. Answers are read back as the network PDUs
// that leave, opened with the peer's keys; times on the mesh clock the test moves.
#include <cstring>

#include "mesh/core/foundation_crt_msg.h"
#include "mesh/core/health.h"
#include "mesh/core/iv_updt.h"
#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/core/network_layer.h"
#include "mesh_config_server_fixture.h"

namespace zivo::mesh_test {
namespace {

using namespace cfg_server;

// A transport control message the node sent, opened.
struct CtlPdu {
  uint64_t at;
  uint32_t seq;
  uint8_t ttl;
  uint16_t dst;
  Bytes transport;
};

class MeshMaintenance : public MeshConfigServer {
 protected:
  void TearDown() override {
    iv_updt_reset();
    MeshConfigServer::TearDown();
  }
  static tavra_result_t Signal(uint16_t opcode, const Bytes &params) {
    return tavra_bt_mesh_core_test_mode_signal(opcode, params.data(), uint16_t(params.size()));
  }
  // The control messages sent so far (each SEQ once), under the given network keys.
  std::vector<CtlPdu> Controls(const peer::NetKeys &keys, uint32_t iv = kIv) {
    std::vector<CtlPdu> out;
    std::set<uint32_t> seqs;
    for (const SentPdu &s : sent()) {
      auto net = peer::DecryptNetPdu(keys, iv, s.pdu);
      if (net && net->ctl && seqs.insert(net->seq).second)
        out.push_back({s.at, net->seq, net->ttl, net->dst, net->transport});
    }
    return out;
  }
  std::vector<CtlPdu> Heartbeats() {
    std::vector<CtlPdu> out;
    for (const CtlPdu &c : Controls(keys_))
      if (!c.transport.empty() && c.transport[0] == 0x0A)
        out.push_back(c);
    return out;
  }
  uint8_t IvState() { return node_nv_data.state.iv_update_state; }
};

// ---- test signals ----

// Every opcode of the table is taken, with wrong parameters too (nothing changes then); others
// go on to the application.
TEST_F(MeshMaintenance, SignalsTakenOrPassedOn) {
  iv_real() = true;
  struct Case {
    uint16_t opcode;
    Bytes params;
    tavra_result_t result;
  };
  Bytes faults17(3 + 17, 0x01);
  const Case cases[] = {
      {0x1603, {2}, 0},
      {0x1603, {0, 1}, 0},
      {0x16E7, faults17, 0},
      {0x16E5, {0}, 0},
      {0x16EC, {0, 1, 0}, 0},
      {0x1601, {0, 3, 0, 2}, 0},
      {0x0002, {}, 0},
      {0x16E3, {}, TAVRA_BT_ERROR},
      {0x16EE, {}, TAVRA_BT_ERROR},
      {0x16E0, {}, TAVRA_BT_ERROR},
  };
  const UINT32 seq = mesh_core_sequence_number;
  for (const Case &c : cases)
    EXPECT_EQ(Signal(c.opcode, c.params), c.result) << std::hex << c.opcode;
  stack_.Run(200);
  EXPECT_TRUE(iv_calls().empty());
  EXPECT_EQ(health_nvm_state[0].faults_number, 0);
  EXPECT_FALSE(tavra_bt_core_iv_update_test_mode);
  EXPECT_EQ(mesh_core_sequence_number, seq);
  EXPECT_TRUE(sent().empty());

  // An unprovisioned node takes the IV update signals and changes nothing.
  node_nv_data.state.node_id = 0;
  EXPECT_EQ(Signal(0x0000, {}), 0);
  node_nv_data.state.node_id = kNode;
  EXPECT_TRUE(iv_calls().empty());
  EXPECT_EQ(mesh_core_get_iv_index(), kIv);
}

// Access PDUs handed to the node's own handlers: a key index the node lacks is refused, an
// empty payload ignored, the device key reaches the configuration server, which answers.
TEST_F(MeshMaintenance, SignalAccessPdu) {
  const std::string trace = MeshTraceOf([] {
    EXPECT_EQ(Signal(0x16EA, Cat({{5}, Le16(0x0123), Le16(kClient), Le16(kNode), {0x80, 0x0C}})),
              0);
  });
  EXPECT_NE(trace.find("!signal_access_pdu: invalid appkey\n"), std::string::npos) << trace;
  EXPECT_TRUE(Replies().empty());
  EXPECT_EQ(Signal(0x16EA, Cat({{5}, Le16(0xFFFF), Le16(kClient), Le16(kNode), {0x80}})), 0);
  EXPECT_TRUE(Replies().empty());
  EXPECT_EQ(Signal(0x16EA, Cat({{5}, Le16(0xFFFF), Le16(kClient), Le16(kNode), {0x80, 0x0C}})), 0);
  auto r = Replies();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(ToHex(r[0]).substr(0, 4), "800e");
}

// The virtual address of a label UUID, from the peer's own CMAC.
uint16_t VirtualAddress(const Bytes &label) {
  const Bytes h = peer::Cmac(peer::S1(Bytes{'v', 't', 'a', 'd'}), label);
  return uint16_t(0x8000 | ((h[14] << 8 | h[15]) & 0x3FFF));
}

// The transport test send to a label UUID is encrypted with that label as additional data: under
// the device key; under the application key when another label of the same virtual address is
// in the node's table; and with the table full. The node's table is left as it was.
TEST_F(MeshMaintenance, SignalTransportSendToALabel) {
  const Bytes label = Hex("f0e1d2c3b4a5968778695a4b3c2d1e0f");
  const uint16_t virt = VirtualAddress(label);
  Bytes twin = label;  // another label of the same virtual address
  for (uint32_t i = 0; VirtualAddress(twin) != virt || twin == label; i++) {
    twin[12] = uint8_t(i >> 24), twin[13] = uint8_t(i >> 16);
    twin[14] = uint8_t(i >> 8), twin[15] = uint8_t(i);
  }
  const auto send = [&](const Bytes &to) {
    sent().clear();
    EXPECT_EQ(Signal(0x1602, Cat({{0, 5, 16}, to, {0}, Hex("8204aa")})), 0);
    stack_.Run(100);
  };
  const auto opened = [&](const Bytes &key, bool app_key, const Bytes &with) -> std::string {
    for (const SentPdu &s : sent()) {
      auto net = peer::DecryptNetPdu(keys_, kIv, s.pdu);
      if (!net || net->ctl)
        continue;
      EXPECT_EQ(net->dst, virt);
      auto lower = peer::ParseLower(net->transport, false);
      if (!lower)
        continue;
      auto plain = peer::DecryptAccess(key, app_key, net->seq, kNode, virt, kIv, lower->data, with);
      return plain ? ToHex(*plain) : "not opened";
    }
    return "nothing sent";
  };
  send(label);
  EXPECT_EQ(opened(kDevKey, false, label), "8204aa") << "device key";
  EXPECT_EQ(foundation_virt_addr.num, 0) << "the table is not touched";

  ASSERT_EQ(mesh_set_app_key(0, 0, kAppKey.data(), kAppKeyIdx), 0);
  ASSERT_NE(foundation_add_virt_addr_uuid(label.data()), 0);
  send(twin);
  EXPECT_EQ(opened(kAppKey, true, twin), "8204aa") << "its own label, not the table's";

  for (uint8_t i = 1; foundation_virt_addr.num < FOUNDATION_VIRT_ADDR_MAX; i++)
    ASSERT_NE(foundation_add_virt_addr_uuid(Bytes(16, i).data()), 0);
  send(twin);
  EXPECT_EQ(opened(kAppKey, true, twin), "8204aa") << "table full";
}

// SEQ restores: the node's own SEQ moves up only; another node's replay entry is set and reported
// as a SEQ change; a group address sets nothing. The network test send carries the SEQ.
TEST_F(MeshMaintenance, SignalSetSeqAndNetworkSend) {
  EXPECT_EQ(Signal(0x16EC, {0, 0x00, 0x10, 0x00, 0x00, 0x00}), 0);
  EXPECT_EQ(mesh_core_sequence_number, 0x001000u);
  EXPECT_EQ(Signal(0x1601, {1, 3, 0x00, 0x02, 0x0A, 0x05, 0x00, 0x00}), 0);
  stack_.Run(100);
  auto ctl = Controls(keys_);
  ASSERT_EQ(ctl.size(), 1u);
  EXPECT_EQ(ctl[0].seq, 0x001000u);
  EXPECT_EQ(ctl[0].ttl, 3);
  EXPECT_EQ(ctl[0].dst, 0x0002);
  EXPECT_EQ(ToHex(ctl[0].transport), "0a050000");

  EXPECT_EQ(Signal(0x16EC, {0, 0x00, 0x08, 0x00, 0x01, 0x12}), 0) << "own element address";
  EXPECT_EQ(mesh_core_sequence_number, 0x001001u) << "never lowered";

  seq_reports().clear();
  EXPECT_EQ(Signal(0x16EC, {0, 0x00, 0x01, 0x00, 0x02, 0x00}), 0);
  ASSERT_EQ(seq_reports().size(), 1u);
  EXPECT_EQ(seq_reports()[0].addr, 0x0002);
  EXPECT_EQ(seq_reports()[0].seq, 0x000100u);
  EXPECT_FALSE(seq_reports()[0].previous_iv_idx);
  EXPECT_FALSE(lower_transport_layer_cache_valid(0x0002, 0xFF, FALSE, FALSE, FALSE));
  EXPECT_TRUE(lower_transport_layer_cache_valid(0x0002, 0x101, FALSE, FALSE, FALSE));

  seq_reports().clear();
  EXPECT_EQ(Signal(0x16EC, {0, 0x00, 0x01, 0x00, 0x00, 0xC0}), 0);
  EXPECT_TRUE(seq_reports().empty());
  EXPECT_EQ(mesh_core_rpl_cnt, 1);

  EXPECT_EQ(Signal(0x16ED, Le16(0x0002)), 0);
  EXPECT_EQ(mesh_core_rpl_cnt, 0);
  lower_transport_layer_cache_valid(0x0003, 7, FALSE, FALSE, FALSE);
  const std::string trace = MeshTraceOf([] { EXPECT_EQ(Signal(0x16E4, {}), 0); });
  EXPECT_NE(trace.find("Clear RPL: mode:0 cnt:1\n"), std::string::npos) << trace;
  EXPECT_EQ(mesh_core_rpl_cnt, 0);
  ASSERT_FALSE(seq_reports().empty());
  EXPECT_EQ(seq_reports().back().addr, 0xFFFF);
}

// ---- IV update ----

// The node's own trigger: the SEQ above 0xFDE3FE or a replay list 90 % full, only in normal
// operation with no period running.
TEST_F(MeshMaintenance, IvUpdateOwnTrigger) {
  iv_real() = true;
  mesh_core_sequence_number = 0xFDE3FE;
  iv_updt_check();
  EXPECT_EQ(IvState(), 0);
  mesh_core_sequence_number = 0xFDE3FF;
  iv_updt_init();
  iv_updt_check();
  EXPECT_EQ(IvState(), 0) << "the 96 hours after start";
  iv_updt_reset();
  iv_updt_check();
  EXPECT_EQ(IvState(), 1);
  EXPECT_EQ(mesh_core_get_iv_index(), kIv + 1);
  EXPECT_EQ(iv_updt_timer_end - stack_.now(), 691200000u);
  EXPECT_EQ(mesh_core_sequence_number, 0xFDE3FFu) << "the SEQ counts on until the return";

  iv_updt_reset();
  node_nv_data.state.iv_update_state = 0;
  mesh_core_sequence_number = 0;
  ASSERT_EQ(cfg_.replay_cache_size, 200);
  for (uint16_t i = 0; i < 179; i++)
    ASSERT_TRUE(lower_transport_layer_cache_valid(uint16_t(0x100 + i), 1, FALSE, FALSE, FALSE));
  EXPECT_EQ(IvState(), 0);
  ASSERT_TRUE(lower_transport_layer_cache_valid(0x0300, 1, FALSE, FALSE, FALSE));
  EXPECT_EQ(IvState(), 1);
  EXPECT_EQ(mesh_core_get_iv_index(), kIv + 2);
}

// Beacons: far ahead ignored, two ahead starts recovery (then any higher index is taken); one
// ahead with the flag clear is taken in the first 20 s, ignored until 96 h, then recovery; the
// flag set is ignored while a period runs unless in test mode.
TEST_F(MeshMaintenance, IvUpdateBeaconWindows) {
  iv_real() = true;
  iv_updt_init();
  EXPECT_FALSE(iv_updt_handle(FALSE, kIv + 43, FALSE));
  EXPECT_FALSE(iv_updt_handle(TRUE, kIv + 1, FALSE));
  EXPECT_EQ(IvState(), 0);
  EXPECT_TRUE(iv_updt_handle(FALSE, kIv + 1, FALSE)) << "first 20 s";
  EXPECT_EQ(mesh_core_get_iv_index(), kIv + 1);
  EXPECT_EQ(IvState(), 0);

  stack_.Skip(3600 * 1000);
  EXPECT_FALSE(iv_updt_handle(FALSE, kIv + 2, FALSE));
  EXPECT_EQ(mesh_core_get_iv_index(), kIv + 1);
  stack_.Skip(96ull * 3600 * 1000);
  EXPECT_TRUE(iv_updt_handle(FALSE, kIv + 2, FALSE));
  EXPECT_EQ(IvState(), 2);
  EXPECT_FALSE(iv_updt_handle(FALSE, kIv + 3, FALSE)) << "recovery takes no beacon";
  EXPECT_FALSE(ivi_recovery_handle(kIv + 1));
  EXPECT_TRUE(ivi_recovery_handle(kIv + 30));
  EXPECT_EQ(mesh_core_get_iv_index(), kIv + 30);
  EXPECT_EQ(IvState(), 0);

  EXPECT_TRUE(iv_updt_handle(FALSE, kIv + 32, FALSE));
  EXPECT_EQ(IvState(), 2);
  EXPECT_TRUE(ivi_recovery_handle(kIv + 31));
  EXPECT_EQ(mesh_core_get_iv_index(), kIv + 31);

  EXPECT_FALSE(iv_updt_handle(TRUE, kIv + 32, FALSE)) << "a period runs";
  EXPECT_TRUE(iv_updt_handle(TRUE, kIv + 32, TRUE)) << "test mode";
  EXPECT_EQ(IvState(), 1);
  EXPECT_EQ(mesh_core_get_iv_index(), kIv + 32);
}

// In progress, a beacon of the same index with the flag clear returns to normal, but waits while
// segmented messages are being sent; the SEQ becomes 0 at that moment.
TEST_F(MeshMaintenance, IvUpdateReturnWaitsForSegments) {
  iv_real() = true;
  ASSERT_EQ(Signal(0x16E5, {}), 0);
  ASSERT_EQ(Signal(0x1603, {1}), 0);
  ASSERT_EQ(IvState(), 1);
  mesh_core_sequence_number = 0x100;
  const Bytes params(20, 0x33);
  ASSERT_TRUE(upper_transport_layer_send_ctrl(0x0B, params.data(), uint16_t(params.size()), 0,
                                              MESH_SEC_TYPE_NET, kNode, kClient, 5));
  ASSERT_TRUE(lower_transport_layer_is_sending_segments());
  EXPECT_FALSE(iv_updt_handle(FALSE, kIv + 1, FALSE));
  EXPECT_EQ(IvState(), 1);
  EXPECT_NE(mesh_core_sequence_number, 0u);
  seq_reports().clear();
  lower_transport_layer_reset();
  iv_updt_segments_sent();
  EXPECT_EQ(IvState(), 0);
  EXPECT_EQ(mesh_core_get_iv_index(), kIv + 1);
  EXPECT_EQ(mesh_core_sequence_number, 0u);
  ASSERT_FALSE(seq_reports().empty());
  EXPECT_EQ(seq_reports()[0].seq, 0u);
}

// During an IV update a beacon more than 42 above is ignored, as in normal operation; one
// above with the flag clear ends the update with that index.
TEST_F(MeshMaintenance, IvUpdateInProgressBounded) {
  iv_real() = true;
  ASSERT_EQ(Signal(0x16E5, {}), 0);
  ASSERT_EQ(Signal(0x1603, {1}), 0);
  ASSERT_EQ(IvState(), 1);
  const uint32_t ivi = mesh_core_get_iv_index();
  ASSERT_TRUE(lower_transport_layer_cache_valid(0x0100, 1, FALSE, FALSE, FALSE));
  const uint32_t rpl = mesh_core_rpl_cnt;
  EXPECT_TRUE(mesh_core_handle_sec_net_beacon(SecureBeacon(0, 0x00, ivi + 43).data()));
  EXPECT_EQ(IvState(), 1);
  EXPECT_EQ(mesh_core_get_iv_index(), ivi);
  EXPECT_EQ(mesh_core_rpl_cnt, rpl);
  EXPECT_TRUE(iv_updt_handle(FALSE, ivi + 1, FALSE));
  EXPECT_EQ(IvState(), 0);
  EXPECT_EQ(mesh_core_get_iv_index(), ivi + 1);
}

// Test mode: every period is 60 s (recovery of a low power node 11 s); the in-progress period
// ends in normal operation; recovery is refused while an update runs.
TEST_F(MeshMaintenance, IvUpdateTestModePeriods) {
  iv_real() = true;
  ASSERT_EQ(Signal(0x16E5, {}), 0);
  ASSERT_EQ(Signal(0x0000, {}), 0);
  EXPECT_EQ(IvState(), 1);
  EXPECT_EQ(iv_updt_timer_end - stack_.now(), 60000u);
  EXPECT_EQ(Signal(0x16E6, {}), 0);
  EXPECT_EQ(IvState(), 1) << "recovery refused";
  stack_.RunSecondsTimers(true);
  stack_.Run(61000);
  EXPECT_EQ(IvState(), 0);
  EXPECT_EQ(mesh_core_get_iv_index(), kIv + 1);
  EXPECT_EQ(iv_updt_timer_end - stack_.now(), 59000u);
  ASSERT_EQ(Signal(0x16E6, {}), 0);
  EXPECT_EQ(IvState(), 2);
  EXPECT_EQ(iv_updt_timer_end - stack_.now(), 60000u);
  cfg_.features |= MESH_FEATURE_LOW_POWER;
  iv_updt_reset();
  node_nv_data.state.iv_update_state = 0;
  ASSERT_TRUE(ivi_recovery_start(nullptr));
  EXPECT_EQ(iv_updt_timer_end - stack_.now(), 11000u);
}

// ---- key refresh ----

// Config Key Refresh Phase Get and Set through a refresh begun by NetKey Update; the finish puts
// the new network and application keys in place of the old ones.
TEST_F(MeshMaintenance, KeyRefreshPhaseMessages) {
  auto kr = [&](uint16_t opcode, const Bytes &params) {
    BOOLEAN update = FALSE;
    EXPECT_TRUE(
        key_refresh_handle(kClient, 5, opcode, params.data(), uint16_t(params.size()), &update));
    auto r = Replies();
    return r.size() == 1 ? ToHex(r[0]) : r.empty() ? "none" : "several";
  };
  EXPECT_EQ(kr(0x8015, Le16(5)),
            "8017040500"
            "00");
  EXPECT_EQ(kr(0x8016, {0, 0, 2}), "none") << "phase 0";
  EXPECT_EQ(Answer(0x00, KeyPair(0, 0x123, kKey2)), "800300003012");
  EXPECT_EQ(Answer(0x8045, Cat({Le16(0), kKey1})), "8044000000");
  EXPECT_EQ(Answer(0x01, KeyPair(0, 0x123, kKey1)), "800300003012");
  EXPECT_EQ(kr(0x8015, Le16(0)),
            "801700"
            "0000"
            "01");
  EXPECT_EQ(kr(0x8016, {0, 0, 1}), "none");
  EXPECT_EQ(kr(0x8016, {0, 0, 2, 0}), "none");
  EXPECT_EQ(kr(0x8015, {0}), "none");
  keys_ = peer::K2(kKey1, {0x00});  // phase 2: the node sends with the new key
  EXPECT_EQ(kr(0x8016, {0, 0, 2}),
            "801700"
            "0000"
            "02");
  EXPECT_EQ(key_refresh_get_phase(0), 2);
  EXPECT_EQ(kr(0x8016, {0, 0, 2}),
            "801700"
            "0000"
            "02");
  EXPECT_EQ(kr(0x8016, {0, 0, 3}),
            "801700"
            "0000"
            "00");
  EXPECT_EQ(NewKeys(), 0);
  EXPECT_EQ(Bytes(node_nv_net_key[0].key, node_nv_net_key[0].key + 16), kKey1);
  EXPECT_EQ(node_nv_net_key[0].global_idx, 0);
  int apps = 0;
  for (int i = 0; i < 8; i++) {
    if (!(node_nv_data.app_key_bitmask >> i & 1))
      continue;
    apps++;
    EXPECT_EQ(node_nv_app_key[i].global_idx, 0x123);
    EXPECT_EQ(Bytes(node_nv_app_key[i].key, node_nv_app_key[i].key + 16), kKey1);
  }
  EXPECT_EQ(apps, 1);
}

// Beacons move the phase only when the new key authenticated them: the flag set goes to phase
// 2, the flag clear finishes (replay entries of the old key dropped). A direct Set 3 in phase 1
// finishes as well.
TEST_F(MeshMaintenance, KeyRefreshBeacons) {
  ASSERT_TRUE(lower_transport_layer_cache_valid(0x0100, 1, FALSE, FALSE, FALSE));
  EXPECT_EQ(Answer(0x8045, Cat({Le16(0), kKey1})), "8044000000");
  ASSERT_TRUE(lower_transport_layer_cache_valid(0x0101, 1, FALSE, TRUE, FALSE));
  UINT8 fresh;
  ASSERT_TRUE(find_netkey_(MESH_KEY_IDX_NEW_KEY, &fresh));
  EXPECT_TRUE(mesh_core_handle_sec_net_beacon(SecureBeacon(0, 0x01, kIv).data()));
  EXPECT_EQ(key_refresh_get_phase(0), 1) << "the old key's beacon";
  EXPECT_TRUE(mesh_core_handle_sec_net_beacon(SecureBeacon(fresh, 0x01, kIv).data()));
  EXPECT_EQ(key_refresh_get_phase(0), 2);
  seq_reports().clear();
  EXPECT_TRUE(mesh_core_handle_sec_net_beacon(SecureBeacon(fresh, 0x00, kIv).data()));
  EXPECT_EQ(key_refresh_get_phase(0), 0);
  EXPECT_EQ(NewKeys(), 0);
  EXPECT_EQ(Bytes(node_nv_net_key[0].key, node_nv_net_key[0].key + 16), kKey1);
  ASSERT_EQ(mesh_core_rpl_cnt, 1);
  EXPECT_EQ(mesh_core_rpl[0].src, 0x0101);
  ASSERT_FALSE(seq_reports().empty());
  EXPECT_EQ(seq_reports()[0].addr, 0xFFFF);

  keys_ = peer::K2(kKey1, {0x00});
  EXPECT_EQ(Answer(0x8045, Cat({Le16(0), kKey2})), "8044000000");
  BOOLEAN update = FALSE;
  const Bytes set3 = {0, 0, 3};
  key_refresh_handle(kClient, 5, 0x8016, set3.data(), 3, &update);
  EXPECT_TRUE(update);
  keys_ = peer::K2(kKey2, {0x00});  // the answer leaves under the key now in place
  auto r = Replies();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(ToHex(r[0]),
            "801700"
            "0000"
            "00");
  EXPECT_EQ(Bytes(node_nv_net_key[0].key, node_nv_net_key[0].key + 16), kKey2);
}

// During a key refresh of the primary subnet a beacon under either of its keys moves the IV
// index (every node beacons under the new key in phase 2); one of another subnet does not.
TEST_F(MeshMaintenance, PrimarySubnetBeaconsUnderEitherKey) {
  EXPECT_EQ(Answer(0x8040, Cat({Le16(1), kKey2})), "8044000100");
  EXPECT_EQ(Answer(0x8045, Cat({Le16(0), kKey1})), "8044000000");
  UINT8 fresh, other;
  ASSERT_TRUE(find_netkey_(MESH_KEY_IDX_NEW_KEY, &fresh));
  ASSERT_TRUE(find_netkey_(1, &other));
  EXPECT_TRUE(mesh_core_handle_sec_net_beacon(SecureBeacon(fresh, 0x01, kIv).data()));
  ASSERT_EQ(key_refresh_get_phase(0), 2);
  const struct {
    const char *what;
    UINT8 slot;
    bool moves;
  } cases[] = {
      {"another subnet", other, false}, {"the new key", fresh, true}, {"the old key", 0, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    iv_calls().clear();
    const uint8_t flags = c.slot == other ? 0x02 : 0x03;
    EXPECT_TRUE(mesh_core_handle_sec_net_beacon(SecureBeacon(c.slot, flags, kIv + 1).data()));
    if (c.moves) {
      ASSERT_FALSE(iv_calls().empty());
      EXPECT_EQ(iv_calls()[0], (std::pair<uint8_t, uint32_t>{1, kIv + 1}));
    } else {
      EXPECT_TRUE(iv_calls().empty());
    }
  }
}

// ---- heartbeat ----

std::string HbPub(uint16_t dst, uint8_t count_log, uint8_t period_log, uint8_t ttl,
                  uint16_t features, uint16_t net_idx) {
  Bytes p = Cat({Le16(dst), {count_log, period_log, ttl}, Le16(features), Le16(net_idx)});
  return ToHex(p);
}

// Publication: CountLog 1 sends one heartbeat at once; 2 with PeriodLog 2 two heartbeats 2 s
// apart; 0xFF without end; PeriodLog 0 one now and then only on a feature change.
TEST_F(MeshMaintenance, HeartbeatPublication) {
  EXPECT_EQ(Answer(0x8039, Hex(HbPub(0x0002, 0x01, 0x02, 5, 0, 0))),
            "0600" + HbPub(0x0002, 0x01, 0x02, 5, 0, 0));
  stack_.Run(5000);
  auto hb = Heartbeats();
  ASSERT_EQ(hb.size(), 1u);
  EXPECT_EQ(hb[0].ttl, 5);
  EXPECT_EQ(hb[0].dst, 0x0002);
  EXPECT_EQ(ToHex(hb[0].transport), "0a050000");

  EXPECT_EQ(Answer(0x8039, Hex(HbPub(0x0003, 0x02, 0x02, 6, 0, 0))),
            "0600" + HbPub(0x0003, 0x02, 0x02, 6, 0, 0));
  stack_.Run(6000);
  hb = Heartbeats();
  ASSERT_EQ(hb.size(), 3u);
  EXPECT_EQ(hb[1].dst, 0x0003);
  EXPECT_NEAR(double(hb[2].at - hb[1].at), 2000, 20);
  EXPECT_EQ(Answer(0x8038, {}), "0600" + HbPub(0x0003, 0x00, 0x02, 6, 0, 0));

  EXPECT_EQ(Answer(0x8039, Hex(HbPub(0x0004, 0xFF, 0x01, 7, 0, 0))),
            "0600" + HbPub(0x0004, 0xFF, 0x01, 7, 0, 0));
  stack_.Run(5500);
  EXPECT_GE(Heartbeats().size(), 3u + 5u);
  EXPECT_EQ(node_nv_data.heartbeat_publication.count, 0xFFFF);

  // PeriodLog 0, CountLog 3 (4 heartbeats), relay configured: one now, then one per relay change.
  EXPECT_EQ(Answer(0x8039, Hex(HbPub(0x0005, 0x03, 0x00, 5, 0x0001, 0))).substr(0, 4), "0600");
  stack_.Run(3000);
  size_t n = Heartbeats().size();
  stack_.Run(3000);
  EXPECT_EQ(Heartbeats().size(), n);
  EXPECT_EQ(Answer(0x8027, {1, 0}),
            "802801"
            "00");
  stack_.Run(500);
  hb = Heartbeats();
  ASSERT_EQ(hb.size(), n + 1);
  EXPECT_EQ(ToHex(hb.back().transport), "0a050001") << "relay shown";
  EXPECT_EQ(node_nv_data.heartbeat_publication.count, 2) << "4, one at once, one on the change";
}

// Publication Set checks: ignored without reply for a wrong length, a virtual destination,
// CountLog 0x12-0xFE, PeriodLog or TTL out of range, a key index beyond 12 bits; only four
// feature bits kept; an absent key answers 0x04 with the values received; CountLog 0x11 keeps
// the largest count and reports 0x11.
TEST_F(MeshMaintenance, HeartbeatPublicationSetChecked) {
  const std::string dropped[] = {"0200010205000000",         HbPub(0x8000, 1, 2, 5, 0, 0),
                                 HbPub(2, 0x12, 2, 5, 0, 0), HbPub(2, 1, 0x12, 5, 0, 0),
                                 HbPub(2, 1, 2, 0x80, 0, 0), HbPub(2, 1, 2, 5, 0, 0x1000)};
  for (const std::string &p : dropped)
    EXPECT_TRUE(Ask(0x8039, Hex(p)).empty()) << p;
  EXPECT_EQ(Answer(0x8039, Hex(HbPub(0, 0, 0, 5, 0x0107, 0))), "0600" + HbPub(0, 0, 0, 5, 7, 0));
  EXPECT_EQ(Answer(0x8039, Hex(HbPub(2, 3, 4, 5, 0x0103, 7))), "0604" + HbPub(2, 3, 4, 5, 3, 7));
  EXPECT_EQ(Answer(0x8039, Hex(HbPub(2, 0x11, 0x10, 5, 0, 0))),
            "0600" + HbPub(2, 0x11, 0x10, 5, 0, 0));
  EXPECT_EQ(node_nv_data.heartbeat_publication.count, 0xFFFD) << "one sent at once";
  EXPECT_EQ(Answer(0x8038, {}), "0600" + HbPub(2, 0x11, 0x10, 5, 0, 0));
  EXPECT_TRUE(Ask(0x8038, {0}).empty());
}

// Subscription: a Set with the same source keeps the counters, another source restarts them; a
// Get 10 s into a 16 s period reports PeriodLog 4 and keeps the period; a source 0 stops it.
TEST_F(MeshMaintenance, HeartbeatSubscription) {
  const Bytes set = Cat({Le16(0x0042), Le16(kNode), {0x05}});
  EXPECT_EQ(Answer(0x803B, set),
            "803c00"
            "4200"
            "0112"
            "05"
            "00"
            "7f"
            "00");
  const Bytes hb = {5, 0, 0};
  upper_transport_layer_handle_heartbeat(hb.data(), 3, 0x0042, kNode, 3, -40, 0);
  EXPECT_EQ(Answer(0x803B, set),
            "803c00"
            "4200"
            "0112"
            "05"
            "01"
            "03"
            "03");
  stack_.Skip(10000);
  EXPECT_EQ(Answer(0x803A, {}),
            "803c00"
            "4200"
            "0112"
            "04"
            "01"
            "03"
            "03");
  EXPECT_EQ(node_nv_data.heartbeat_subs.period_log, 5);
  EXPECT_EQ(Answer(0x803B, Cat({Le16(0x0043), Le16(kNode), {0x05}})),
            "803c00"
            "4300"
            "0112"
            "05"
            "00"
            "7f"
            "00");
  const std::string ignored[] = {"42000112", "420001120512", "4280011205", "4200011212",
                                 "4200020005"};
  for (const std::string &p : ignored)
    EXPECT_TRUE(Ask(0x803B, Hex(p)).empty()) << p;
  EXPECT_EQ(Answer(0x803B, Cat({Le16(0), Le16(kNode), {0x05}})),
            "803c00"
            "0000"
            "0000"
            "00"
            "00"
            "7f"
            "00");
  EXPECT_EQ(Answer(0x803A, {}),
            "803c00"
            "0000"
            "0000"
            "00"
            "00"
            "00"
            "00");
}

// ---- node identity ----

// One subnet at a time, for 60 s; identity 3 or a requested 2 get no answer; an unknown key
// answers 0x04; a node without the proxy feature answers identity 2.
TEST_F(MeshMaintenance, NodeIdentity) {
  ASSERT_EQ(mesh_set_net_key(1, kKey1.data(), 1), 0);
  EXPECT_EQ(Answer(0x8047, {0, 0, 1}),
            "804800"
            "0000"
            "01");
  EXPECT_EQ(Answer(0x8047, {1, 0, 1}),
            "804800"
            "0100"
            "01");
  EXPECT_EQ(Answer(0x8046, {0, 0}),
            "804800"
            "0000"
            "00");
  EXPECT_EQ(foundation_node_identity_timer_net_key_idx, 1);
  EXPECT_TRUE(Ask(0x8047, {0, 0, 3}).empty());
  EXPECT_TRUE(Ask(0x8047, {0, 0, 2}).empty());
  EXPECT_EQ(Answer(0x8046, {5, 0}),
            "804804"
            "0500"
            "00");
  EXPECT_EQ(Answer(0x8047, {5, 0, 0}),
            "804804"
            "0500"
            "00");
  stack_.RunSecondsTimers(true);
  stack_.Run(61000);
  EXPECT_EQ(Answer(0x8046, {1, 0}),
            "804800"
            "0100"
            "00");
  EXPECT_EQ(foundation_node_identity_timer_net_key_idx, 255);

  EXPECT_EQ(Signal(0x16E9, {}), 0);
  EXPECT_EQ(foundation_node_identity_timer_net_key_idx, 254);
  EXPECT_TRUE(foundation_node_identity_is_active());

  node_nv_data.state.state_gatt_proxy = MESH_STATE_NOT_SUPPORTED;
  EXPECT_EQ(Answer(0x8047, {0, 0, 1}),
            "804800"
            "0000"
            "02");
}

// ---- health server ----

std::vector<Bytes> g_fault_results;
std::vector<std::pair<uint8_t, uint8_t>> g_attention;

UINT8 FaultTest(UINT8, UINT8, UINT16, UINT8 size, UINT8 *faults) {
  if (g_fault_results.empty())
    return 0;
  Bytes r = g_fault_results.front();
  g_fault_results.erase(g_fault_results.begin());
  if (r == Bytes{0xFF})
    return 0xFF;
  memcpy(faults, r.data(), std::min<size_t>(r.size(), size));
  return uint8_t(r.size());
}

void Attention(UINT8 element, UINT8 seconds) {
  g_attention.push_back({element, seconds});
}

// The health server of element 0 with an application key (0x123) bound to it; requests come
// from the client under that key, answers are read under it.
class MeshHealth : public MeshMaintenance {
 protected:
  void SetUp() override {
    MeshMaintenance::SetUp();
    g_fault_results.clear();
    g_attention.clear();
    ASSERT_EQ(mesh_set_app_key(0, 0, kKey2.data(), 0x123), 0);
    Model(0, 1)->app_bind[0] = 0x123;
    Model(0, 1)->app_bind_num = 1;
    ASSERT_TRUE(health_init(FaultTest, Attention));
  }
  // One request; the access messages the node sent under the application key since the last
  // call, with their times and destinations.
  std::vector<std::pair<uint64_t, Bytes>> Health(uint16_t opcode, const Bytes &params,
                                                 uint64_t run_ms = 600) {
    if (opcode != 0)
      foundation_handle(kNode, kClient, 0, 5, -40, opcode, 0xFFFF, FALSE, params.data(),
                        uint16_t(params.size()), MESH_SEC_TYPE_NET, 0);
    stack_.Run(run_ms);
    std::vector<std::pair<uint64_t, Bytes>> out;
    for (; hseen_ < sent().size(); hseen_++) {
      auto net = peer::DecryptNetPdu(keys_, kIv, sent()[hseen_].pdu);
      if (!net || net->ctl || !hseqs_.insert(net->seq).second)
        continue;
      auto lower = peer::ParseLower(net->transport, false);
      if (!lower || lower->seg)
        continue;
      auto access =
          peer::DecryptAccess(kKey2, true, net->seq, net->src, net->dst, kIv, lower->data);
      if (access)
        out.push_back({sent()[hseen_].at, *access});
    }
    return out;
  }
  std::string HAnswer(uint16_t opcode, const Bytes &params) {
    auto r = Health(opcode, params);
    return r.size() == 1 ? ToHex(r[0].second) : r.empty() ? "none" : "several";
  }
  size_t hseen_ = 0;
  std::set<uint32_t> hseqs_;
};

// Faults of one test accumulate; another test replaces them; Fault Get for another company
// shows none; an unsupported test changes nothing and gets no answer; Clear empties the list.
TEST_F(MeshHealth, FaultTests) {
  g_fault_results = {{0x01, 0x02}, {0x02, 0x03}, {0x04}, {0xFF}};
  EXPECT_EQ(HAnswer(0x8032, {0x01, 0xFF, 0x0F}),
            "0501ff0f"
            "0102");
  EXPECT_EQ(HAnswer(0x8032, {0x01, 0xFF, 0x0F}),
            "0501ff0f"
            "010203");
  EXPECT_EQ(HAnswer(0x8031, {0x01, 0x00}), "05010100");
  EXPECT_EQ(HAnswer(0x8033, {0x02, 0xFF, 0x0F}), "none");
  EXPECT_EQ(HAnswer(0x8031, {0xFF, 0x0F}),
            "0502ff0f"
            "04");
  EXPECT_EQ(HAnswer(0x8032, {0x03, 0xFF, 0x0F}), "none") << "test not supported";
  EXPECT_EQ(HAnswer(0x8031, {0xFF, 0x0F}),
            "0502ff0f"
            "04");
  EXPECT_EQ(HAnswer(0x8031, {0xFF}), "none") << "wrong length";
  EXPECT_EQ(HAnswer(0x802F, {0xFF, 0x0F}), "0502ff0f");
  EXPECT_EQ(health_nvm_state[0].faults_number, 0);
  EXPECT_EQ(HAnswer(0x8035, {16}), "none");
  EXPECT_EQ(HAnswer(0x8034, {}), "803700");
  EXPECT_EQ(storage().written.count(tavra_bt_mesh_core_nvm_idx_health_state), 1u);
}

// Current Status every publish period, divided by 2^divisor while faults are registered: 10 s,
// 2.5 s with faults and divisor 2, 10 s again after Fault Clear.
TEST_F(MeshHealth, CurrentStatusPublication) {
  tFOUNDATION_NVM_MODEL *m = Model(0, 1);
  m->publish.address = 0xC000;
  m->publish.app_key_idx = 0x123;
  m->publish.period = 0x4A;  // ten steps of 1 s
  m->publish.ttl = 5;
  health_on_publication_change(0, 0xFFFF, 0x0002);
  EXPECT_EQ(HAnswer(0x8035, {2}), "803702");
  auto st = Health(0, {}, 20500);
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(ToHex(st[0].second), "0400ff0f");
  EXPECT_NEAR(double(st[1].first - st[0].first), 10000, 50);

  const uint8_t codes[] = {0x07};
  ASSERT_TRUE(tavra_bt_mesh_core_health_set_faults(0, 1, 0x0002, 1, codes));
  st = Health(0, {}, 8000);
  ASSERT_GE(st.size(), 3u);
  EXPECT_EQ(ToHex(st[0].second), "0401020007");
  EXPECT_NEAR(double(st[2].first - st[1].first), 2500, 50);

  EXPECT_EQ(HAnswer(0x8030, {0x02, 0x00}), "none");
  st = Health(0, {}, 21000);
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(ToHex(st[0].second), "0401ff0f");
  EXPECT_NEAR(double(st[1].first - st[0].first), 10000, 50);
  EXPECT_FALSE(tavra_bt_mesh_core_health_set_faults(1, 1, 0x0002, 1, codes)) << "no server";
}

// Attention: Get reports the whole seconds left (at least 1); the end is always reported; Set 0
// while running answers 0 and tells the application.
TEST_F(MeshHealth, Attention) {
  EXPECT_EQ(HAnswer(0x8005, {5}), "800705");
  stack_.Run(2000);  // 2.4 s left (the answer took 600 ms)
  EXPECT_EQ(HAnswer(0x8004, {}), "800702");
  stack_.Run(1400);  // 0.4 s left
  EXPECT_EQ(HAnswer(0x8004, {}), "800701");
  using Calls = std::vector<std::pair<uint8_t, uint8_t>>;
  EXPECT_EQ(g_attention, (Calls{{0, 5}, {0, 0}})) << "the end";
  EXPECT_EQ(HAnswer(0x8004, {}), "800700");
  EXPECT_EQ(HAnswer(0x8005, {10}), "80070a");
  EXPECT_EQ(HAnswer(0x8005, {0}), "800700");
  EXPECT_EQ(g_attention, (Calls{{0, 5}, {0, 0}, {0, 10}, {0, 0}}));
  EXPECT_EQ(HAnswer(0x8006, {3}), "none");
  stack_.Run(3000);
  EXPECT_EQ(g_attention, (Calls{{0, 5}, {0, 0}, {0, 10}, {0, 0}, {0, 3}, {0, 0}}));
}

// A node whose first health server is on element 1 has no health server at all.
TEST_F(MeshHealth, FirstServerOnElement1) {
  models0_[1].model_id = 0x1001;
  models1_[0].model_id = 0x0002;
  EXPECT_FALSE(health_init(FaultTest, Attention));
  tavra_bt_mesh_event_t *e = tavra_bt_mesh_create_event(1, 0xFFFF, 0x0002, kNode + 1, 0x123);
  ASSERT_NE(e, nullptr);
  e->opcode = 0x8004;
  e->src = kClient;
  EXPECT_TRUE(health_handle(e, nullptr, 0));
  EXPECT_TRUE(Health(0, {}).empty());
  models0_[1].model_id = 0x0002;
  models1_[0].model_id = 0x1000;
}

}  // namespace
}  // namespace zivo::mesh_test
