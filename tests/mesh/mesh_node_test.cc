// The node record, its keys and its storage records, the replay list and the data-block
// cipher's bounds, through the recording storage callback of mesh_node_fixture.h.
#include <cstring>

#include "mesh/core/lower_transport.h"
#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/core/network_layer.h"
#include "mesh_node_fixture.h"

namespace zivo::mesh_test {
namespace {

const Bytes kNetKey(16, 0x5A);

using MeshNode = MeshNodeTest;

// With storage that keeps writes and reads nothing, a start from storage is a first start:
// defaults written, the trace says so, the node is not provisioned.
TEST_F(MeshNode, FirstStartFromEmptyStorage) {
  BOOLEAN authenticated = TRUE;
  std::string trace =
      MeshTraceOf([&] { ASSERT_TRUE(mesh_create_node(MESH_CREATE_NODE_LOAD, &authenticated)); });
  EXPECT_NE(trace.find("First node start\n"), std::string::npos) << trace;
  EXPECT_FALSE(authenticated);
  ASSERT_TRUE(storage().written.count(tavra_bt_mesh_core_nvm_idx_node_data));
  const Bytes &rec = storage().written[tavra_bt_mesh_core_nvm_idx_node_data];
  ASSERT_EQ(rec.size(), 128u);
  EXPECT_EQ(rec[0] | rec[1] << 8, 0);  // no address
  EXPECT_EQ(rec[20], 1);               // GATT proxy (feature set)
  EXPECT_EQ(rec[21], 1);               // secure network beacon
  EXPECT_EQ(rec[22], 1);               // relay (feature set)
  EXPECT_EQ(rec[23], 0x4A);
  EXPECT_EQ(rec[24], 7);
  EXPECT_EQ(rec[25], 0x4A);
  EXPECT_EQ(rec[27], 2);  // no friend feature
}

// A stored provisioned node comes back with its keys; a short key record leaves it
// unprovisioned.
TEST_F(MeshNode, LoadsAStoredNode) {
  Provision(0x1201, 0x12345678, kNetKey);
  ASSERT_EQ(mesh_set_app_key(2, 0, Bytes(16, 0x33).data(), 0x123), 0);
  storage().readable = storage().written;
  mesh_create_node(MESH_CREATE_NODE_MEMORY_ONLY, nullptr);
  BOOLEAN authenticated = FALSE;
  ASSERT_TRUE(mesh_create_node(MESH_CREATE_NODE_LOAD, &authenticated));
  EXPECT_TRUE(authenticated);
  EXPECT_EQ(tavra_bt_mesh_core_get_local_addr(), 0x1201);
  EXPECT_EQ(mesh_core_get_iv_index(), 0x12345678u);
  EXPECT_EQ(memcmp(node_nv_net_key[0].key, kNetKey.data(), 16), 0);
  EXPECT_EQ(node_nv_app_key[2].global_idx, 0x123);

  storage().readable[tavra_bt_mesh_core_nvm_idx_net_key_begin].resize(100);
  mesh_create_node(MESH_CREATE_NODE_MEMORY_ONLY, nullptr);
  std::string trace = MeshTraceOf([&] { mesh_create_node(MESH_CREATE_NODE_LOAD, &authenticated); });
  EXPECT_NE(trace.find("!create_node: key read failed, len = 100\n"), std::string::npos);
  EXPECT_FALSE(authenticated);
  EXPECT_EQ(tavra_bt_mesh_core_get_local_addr(), 0);
}

// Without relay, friend and proxy features: 2, 2, 2, and every key installed gets node
// identity state 2; with the proxy feature a key starts with node identity stopped.
TEST_F(MeshNode, FeaturesNotSupported) {
  SetFeatures(0);
  mesh_create_node(MESH_CREATE_NODE_MEMORY_ONLY, nullptr);
  EXPECT_EQ(node_nv_data.state.state_relay, 2);
  EXPECT_EQ(node_nv_data.state.state_friend, 2);
  EXPECT_EQ(node_nv_data.state.state_gatt_proxy, 2);
  for (uint8_t slot : {0, 3}) {
    node_nv_net_key[slot].state = 0xFF;
    ASSERT_EQ(mesh_set_net_key(slot, kNetKey.data(), slot), 0);
    EXPECT_EQ(node_nv_net_key[slot].state, 2) << int(slot);
  }
  SetFeatures(MESH_FEATURE_PROXY);
  mesh_create_node(MESH_CREATE_NODE_MEMORY_ONLY, nullptr);
  ASSERT_EQ(mesh_set_net_key(1, kNetKey.data(), 1), 0);
  EXPECT_EQ(node_nv_net_key[1].state, 0);
}

TEST_F(MeshNode, AddressIsSetOnce) {
  ASSERT_EQ(mesh_set_dev_addr(0x1201), 0);
  std::string trace = MeshTraceOf([] { EXPECT_EQ(mesh_set_dev_addr(0x0042), 134); });
  EXPECT_NE(trace.find("Set Addr: already provisioned dev id:1201\n"), std::string::npos);
  EXPECT_EQ(tavra_bt_mesh_core_get_local_addr(), 0x1201);
}

// Slots at or above the limits are refused, the key tables stay as they were.
TEST_F(MeshNode, SlotLimits) {
  std::string trace = MeshTraceOf([] { EXPECT_EQ(mesh_set_net_key(4, kNetKey.data(), 4), 255); });
  EXPECT_NE(trace.find("!Set Net Security: too big idx 4\n"), std::string::npos);
  EXPECT_EQ(mesh_set_net_key(4, nullptr, 4), 255);
  EXPECT_EQ(node_nv_data.state.net_key_bitmask, 0u);
  ASSERT_EQ(mesh_set_net_key(3, kNetKey.data(), 3), 0);
  EXPECT_EQ(mesh_set_app_key(8, 3, kNetKey.data(), 1), 255);
  EXPECT_EQ(mesh_set_app_key_and_id(8, 3, kNetKey.data(), 1, 1), 255);
  EXPECT_EQ(node_nv_data.app_key_bitmask, 0u);
  ASSERT_EQ(mesh_set_app_key(7, 3, kNetKey.data(), 0x5), 0);
  EXPECT_EQ(node_nv_data.app_key_bitmask, 0x80u);
  EXPECT_EQ(node_nv_app_key[7].global_net_key_idx, 3);
}

// The records as stored: IV index most significant octet first at offset 16; a key record of
// 142 octets with its material; a failed key write takes the slot back.
TEST_F(MeshNode, StoredRecords) {
  ASSERT_EQ(mesh_set_iv_index(0x12345678), 0);
  const Bytes &rec = storage().written[tavra_bt_mesh_core_nvm_idx_node_data];
  ASSERT_EQ(rec.size(), 128u);
  EXPECT_EQ(Bytes(rec.begin() + 16, rec.begin() + 20), (Bytes{0x12, 0x34, 0x56, 0x78}));

  ASSERT_EQ(mesh_set_net_key(1, kNetKey.data(), 0x2AB), 0);
  const Bytes &key = storage().written[tavra_bt_mesh_core_nvm_idx_net_key_begin + 1];
  ASSERT_EQ(key.size(), 142u);
  EXPECT_EQ(Bytes(key.begin(), key.begin() + 16), kNetKey);
  EXPECT_EQ(key[16], node_nv_net_key[1].sec_material.nid);
  EXPECT_EQ(key[106] | key[107] << 8, 0x2AB);
  EXPECT_EQ(storage().written[tavra_bt_mesh_core_nvm_idx_node_data][8], 0x02);

  storage().writes_fail = true;
  std::string trace = MeshTraceOf([] { EXPECT_EQ(mesh_set_net_key(2, kNetKey.data(), 2), 133); });
  EXPECT_NE(trace.find("Save NetKey failed: len = 0\n"), std::string::npos);
  EXPECT_EQ(node_nv_data.state.net_key_bitmask, 0x2u);
  EXPECT_EQ(mesh_set_dev_key(kNetKey.data(), TRUE), 133);
  EXPECT_EQ(node_nv_data.state_mask, 1);  // kept in memory
}

// Data longer than a record goes in 255-octet pieces at consecutive ids and comes back whole;
// a missing piece ends the read there.
TEST_F(MeshNode, LongDataInPieces) {
  Bytes data(600);
  for (size_t i = 0; i < data.size(); i++)
    data[i] = UINT8(i * 7);
  tavra_result_t res;
  EXPECT_EQ(mesh_write_node_info2(0x100, data.data(), UINT32(data.size()), &res), 600u);
  ASSERT_EQ(storage().written.size(), 3u);
  EXPECT_EQ(storage().written[0x100].size(), 255u);
  EXPECT_EQ(storage().written[0x102].size(), 90u);
  storage().readable = storage().written;
  Bytes back(600);
  EXPECT_EQ(mesh_read_node_info2(0x100, back.data(), UINT32(back.size()), &res), 600u);
  EXPECT_EQ(back, data);
  storage().readable.erase(0x101);
  EXPECT_EQ(mesh_read_node_info2(0x100, back.data(), UINT32(back.size()), &res), 255u);
}

// Mode 1 keeps the entries of the current IV index, in their order, now marked previous, and
// reports the clearing, then each survivor at its new place.
TEST_F(MeshNode, ReplayListClearedForANewIvIndex) {
  ASSERT_TRUE(lower_transport_layer_cache_valid(0x000A, 5, FALSE, FALSE, FALSE));
  ASSERT_TRUE(lower_transport_layer_cache_valid(0x000B, 6, TRUE, FALSE, FALSE));
  ASSERT_TRUE(lower_transport_layer_cache_valid(0x000C, 7, FALSE, FALSE, FALSE));
  seq_reports().clear();
  mesh_core_rpl_clear(MESH_RPL_CLEAR_KEEP_CURRENT_IV);
  ASSERT_EQ(seq_reports().size(), 3u);
  EXPECT_EQ(seq_reports()[0].addr, 0xFFFF);
  EXPECT_EQ(seq_reports()[1].addr, 0x000A);
  EXPECT_EQ(seq_reports()[1].rpl_entry_idx, 0);
  EXPECT_EQ(seq_reports()[2].addr, 0x000C);
  EXPECT_EQ(seq_reports()[2].rpl_entry_idx, 1);
  EXPECT_EQ(seq_reports()[2].seq, 7u);
  EXPECT_TRUE(seq_reports()[1].previous_iv_idx);
  EXPECT_TRUE(seq_reports()[2].previous_iv_idx);
  EXPECT_EQ(mesh_core_rpl_cnt, 2);
  // Any SEQ under the current IV index beats every one under the previous index, and no
  // message under the previous index is taken from a source heard under the current one.
  EXPECT_TRUE(lower_transport_layer_cache_valid(0x000A, 1, FALSE, FALSE, FALSE));
  EXPECT_FALSE(lower_transport_layer_cache_valid(0x000A, 1, FALSE, FALSE, FALSE));
  EXPECT_FALSE(lower_transport_layer_cache_valid(0x000A, 0xFFFFFF, TRUE, FALSE, FALSE));
  EXPECT_FALSE(lower_transport_layer_cache_valid(0x000C, 6, TRUE, FALSE, FALSE));
  EXPECT_TRUE(lower_transport_layer_cache_valid(0x000C, 8, TRUE, FALSE, FALSE));
}

// Restoring SEQ: the node's own for 0 or its address, ignored for a group, taken for another
// node even when it is not larger.
TEST_F(MeshNode, SetSeq) {
  Provision(0x1201, 0, kNetKey);
  EXPECT_TRUE(tavra_bt_mesh_core_set_seq(0x1201, 0x123456, FALSE));
  EXPECT_EQ(mesh_core_sequence_number, 0x123456u);
  EXPECT_TRUE(tavra_bt_mesh_core_set_seq(0, 0x1000000 | 7, FALSE));
  EXPECT_EQ(mesh_core_sequence_number, 7u);
  EXPECT_TRUE(tavra_bt_mesh_core_set_seq(0xC000, 99, FALSE));
  EXPECT_EQ(mesh_core_rpl_cnt, 0);
  EXPECT_TRUE(tavra_bt_mesh_core_set_seq(0x0002, 50, FALSE));
  EXPECT_TRUE(tavra_bt_mesh_core_set_seq(0x0002, 10, FALSE));
  EXPECT_EQ(mesh_core_rpl[0].seq & MESH_RPL_SEQ_MASK, 10u);
}

// The data-block cipher: a node without an address copies only into room enough; a
// provisioned node needs in + 9 octets and takes a SEQ only when it has them.
TEST_F(MeshNode, DataCipherBounds) {
  const Bytes in = {1, 2, 3, 4, 5, 6, 7};
  Bytes out(in.size() + 9, 0xEE);
  EXPECT_EQ(tavra_bt_mesh_core_crypt(TRUE, in.data(), UINT16(in.size()), out.data(), 6), 0);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(tavra_bt_mesh_core_crypt(TRUE, in.data(), UINT16(in.size()), out.data(), 7), 7);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 7), in);

  Provision(0x1201, 0x12345678, kNetKey);
  mesh_core_sequence_number = 0x20;
  EXPECT_EQ(tavra_bt_mesh_core_crypt(TRUE, in.data(), UINT16(in.size()), out.data(),
                                     UINT16(in.size() + 8)),
            0);
  EXPECT_EQ(mesh_core_sequence_number, 0x20u);
  EXPECT_TRUE(seq_reports().empty());
  ASSERT_EQ(tavra_bt_mesh_core_crypt(TRUE, in.data(), UINT16(in.size()), out.data(),
                                     UINT16(out.size())),
            in.size() + 9);
  EXPECT_EQ(mesh_core_sequence_number, 0x21u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), (Bytes{0x00, 0x00, 0x20, 0x12, 0x01}));
  ASSERT_EQ(seq_reports().size(), 1u);
  EXPECT_EQ(seq_reports()[0].seq, 0x21u);

  Bytes plain(in.size());
  EXPECT_EQ(tavra_bt_mesh_core_crypt(FALSE, out.data(), UINT16(out.size()), plain.data(),
                                     UINT16(plain.size() - 1)),
            0);
  ASSERT_EQ(tavra_bt_mesh_core_crypt(FALSE, out.data(), UINT16(out.size()), plain.data(),
                                     UINT16(plain.size())),
            in.size());
  EXPECT_EQ(plain, in);
  out.back() ^= 0x10;
  EXPECT_EQ(tavra_bt_mesh_core_crypt(FALSE, out.data(), UINT16(out.size()), plain.data(),
                                     UINT16(plain.size())),
            0);
  EXPECT_EQ(plain, Bytes(in.size(), 0));
}

}  // namespace
}  // namespace zivo::mesh_test
