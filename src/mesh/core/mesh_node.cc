/* The node record, the key tables, the replay protection list and their storage records
 * (mesh_node.h). Every change is written at once through the application's storage callback;
 * a failed key write takes the slot back, a failed node record write keeps the change in
 * memory. Traces name slots and indexes, never key material. */
#include "mesh/core/mesh_node.h"

#include <string.h>

#include "mesh/core/foundation.h"
#include "mesh/core/iv_updt.h"
#include "mesh/core/lower_transport.h"
#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/core/network_layer.h"

#define NODE_TRACE(...) MESH_CORE_TRACE(MESH_CORE_FID_CORE, 2, __VA_ARGS__)
#define NODE_DBG(...) MESH_CORE_TRACE(MESH_CORE_FID_CORE, 4, __VA_ARGS__)

// The records are stored as raw memory images, so these offsets are the storage format. A moved
// field would make records already stored load wrongly.
static_assert(sizeof(MeshNodeNvData) == 128, "node record is 128 bytes");
static_assert(offsetof(MeshNodeNvData, state.net_key_bitmask) == 8, "net_key_bitmask at 8");
static_assert(offsetof(MeshNodeNvData, state.net_iv_index) == 16, "IV index at 16");
static_assert(offsetof(MeshNodeNvData, state.state_friend) == 27, "friend state at 27");
static_assert(offsetof(MeshNodeNvData, state.df) == 28, "directed forwarding at 28");
static_assert(offsetof(MeshNodeNvData, app_key_bitmask) == 40, "app_key_bitmask at 40");
static_assert(offsetof(MeshNodeNvData, dev_key) == 48, "dev_key at 48");
static_assert(offsetof(MeshNodeNvData, heartbeat_publication) == 80, "publication at 80");
static_assert(offsetof(MeshNodeNvData, heartbeat_subs) == 96, "subscription at 96");
static_assert(offsetof(MeshNodeNvData, heartbeat_subs.count) == 102, "count at 102");
static_assert(offsetof(MeshNodeNvData, heartbeat_subs.min_hops) == 104, "min_hops at 104");
static_assert(offsetof(MeshNodeNvData, heartbeat_subs.start_time) == 112, "start_time at 112");
static_assert(offsetof(MeshNodeNvData, state_mask) == 120, "state_mask at 120");
static_assert(sizeof(MeshNvNetKey) == 142, "network key record is 142 bytes");
static_assert(offsetof(MeshNvNetKey, state) == 105, "state at 105");
static_assert(offsetof(MeshNvNetKey, global_idx) == 106, "global_idx at 106");
static_assert(offsetof(MeshNvNetKey, df_sec_material) == 108, "df material at 108");
static_assert(sizeof(MeshNvAppKey) == 22, "application key record is 22 bytes");
static_assert(offsetof(MeshNvAppKey, global_idx) == 18, "global_idx at 18");
static_assert(sizeof(MeshRplItem) == 12, "replay list entry is 12 bytes");

/* Until a node is created the scheduler still finds the default Network Transmit state. */
MeshNodeNvData node_nv_data = {
    .state = {.state_relay_retrans = 0x4A, .state_default_ttl = 7, .state_net_trans = 0x4A}};
// Slot i holds a key only while bit i of net_key_bitmask is set; app_key_bitmask does the same for
// the table below. Both pointers are NULL until mesh_node_alloc_key_tables runs.
MeshNvNetKey *node_nv_net_key;
MeshNvAppKey *node_nv_app_key;
static UINT8 node_net_key_slots; /* slots the tables were allocated for */
static UINT8 node_app_key_slots;

// The first mesh_core_rpl_cnt entries are in use, with one entry for each source address.
MeshRplItem *mesh_core_rpl;
UINT8 mesh_core_rpl_cnt;
static UINT16 mesh_core_rpl_size; /* entries allocated */
// The next SEQ to send with. It isn't part of the node record; each step is reported to the
// application.
UINT32 mesh_core_sequence_number;

// One callback serves both directions, with TRUE as first argument for a write. While it is NULL,
// reads and writes fail.
tavra_bt_core_nvram_access_t mesh_core_nvram_access_cb;

UINT16 tavra_bt_mesh_core_nvm_idx_node_data;
// The first of a run of ids: slot i is stored at this id plus i, so the run must not overlap other
// ids.
UINT16 tavra_bt_mesh_core_nvm_idx_net_key_begin;
UINT16 tavra_bt_mesh_core_nvm_idx_app_key_begin;
UINT16 tavra_bt_mesh_core_nvm_idx_cfg_data;
UINT16 tavra_bt_mesh_core_nvm_idx_virt_addr;
UINT16 tavra_bt_mesh_core_nvm_idx_frnd_state;
UINT16 tavra_bt_mesh_core_nvm_idx_lpn_state;
UINT16 tavra_bt_mesh_core_nvm_idx_health_state;
UINT16 mesh_nvm_idx_seq;

UINT16 mesh_core_beacon_interval;
UINT16 mesh_core_proxy_adv_interval;

#define MESH_NVRAM_PIECE 255
#define MESH_SLOT_LIMIT 64 /* bits of a key bitmask */

// The lowest of the configured maximum, the allocated slots and the 64 bitmask bits. The maximum
// may change after the allocation: with 8 slots, a maximum of 4 gives 4 and one of 10 still gives
// 8.
static UINT8 node_net_key_limit(void) {
  UINT8 n = tavra_bt_mesh_core_net_key_max_num < node_net_key_slots
                ? tavra_bt_mesh_core_net_key_max_num
                : node_net_key_slots;
  return n < MESH_SLOT_LIMIT ? n : MESH_SLOT_LIMIT;
}

static UINT8 node_app_key_limit(void) {
  UINT8 n = tavra_bt_mesh_core_app_key_max_num < node_app_key_slots
                ? tavra_bt_mesh_core_app_key_max_num
                : node_app_key_slots;
  return n < MESH_SLOT_LIMIT ? n : MESH_SLOT_LIMIT;
}

// Grows a table only when the configured maximum exceeds its slots, and drops the old contents.
// Both tables end up zeroed, so this has to run before mesh_create_node loads the keys.
BOOLEAN mesh_node_alloc_key_tables(void) {
  if (node_nv_net_key == NULL || node_net_key_slots < tavra_bt_mesh_core_net_key_max_num) {
    tavra_bt_free_buffer(node_nv_net_key);
    // Zero until the allocation succeeds, so that a failure leaves no slot usable.
    node_net_key_slots = 0;
    node_nv_net_key = (MeshNvNetKey *)tavra_bt_get_buffer(
        (UINT16)(sizeof(MeshNvNetKey) * tavra_bt_mesh_core_net_key_max_num));
    if (node_nv_net_key == NULL)
      return FALSE;
    node_net_key_slots = tavra_bt_mesh_core_net_key_max_num;
  }
  if (node_nv_app_key == NULL || node_app_key_slots < tavra_bt_mesh_core_app_key_max_num) {
    tavra_bt_free_buffer(node_nv_app_key);
    node_app_key_slots = 0;
    node_nv_app_key = (MeshNvAppKey *)tavra_bt_get_buffer(
        (UINT16)(sizeof(MeshNvAppKey) * tavra_bt_mesh_core_app_key_max_num));
    if (node_nv_app_key == NULL)
      return FALSE;
    node_app_key_slots = tavra_bt_mesh_core_app_key_max_num;
  }
  // Clears the full allocated size, also of a table that was kept. The bitmasks in the node record
  // aren't touched here.
  explicit_bzero(node_nv_net_key, sizeof(MeshNvNetKey) * node_net_key_slots);
  explicit_bzero(node_nv_app_key, sizeof(MeshNvAppKey) * node_app_key_slots);
  return TRUE;
}

/* ---- storage ---- */

UINT16 mesh_write_node_info(UINT16 id, const UINT8 *data, UINT16 len, tavra_result_t *p_result) {
  // Starts as an error so that a missing callback is reported as a failed write.
  tavra_result_t res = TAVRA_BT_ERROR;
  UINT16 n = 0;
  if (mesh_core_nvram_access_cb != NULL)
    n = mesh_core_nvram_access_cb(TRUE, id, (UINT8 *)data, len, &res);
  if (p_result != NULL)
    *p_result = res;
  // A count that comes with an error result is dropped, so callers need only compare the returned
  // length with the one they asked for.
  return res == 0 ? n : 0;
}

// Reads through a buffer of the largest record size, then copies at most len octets. A longer
// record is cut to len, and a shorter one returns its own length, which is how callers notice a
// mismatch.
UINT16 mesh_read_node_info(UINT16 id, UINT8 *data, UINT16 len, tavra_result_t *p_result) {
  tavra_result_t res = TAVRA_BT_ERROR;
  UINT8 buf[MESH_NVRAM_PIECE];
  UINT16 n = 0;
  if (mesh_core_nvram_access_cb != NULL)
    n = mesh_core_nvram_access_cb(FALSE, id, buf, sizeof(buf), &res);
  if (p_result != NULL)
    *p_result = res;
  // On an error the caller's data stays as it was.
  if (res != 0)
    return 0;
  // The count comes from the application, so it is held to the buffer before anything is copied.
  if (n > sizeof(buf))
    n = sizeof(buf);
  if (n > len)
    n = len;
  memcpy(data, buf, n);
  // The record may have held keys.
  explicit_bzero(buf, sizeof(buf));
  return n;
}

/* Data longer than one record, as 255-byte pieces at consecutive ids, the last one shorter. */
static UINT32 node_info_pieces(BOOLEAN write, UINT16 id, UINT8 *data, UINT32 len,
                               tavra_result_t *p_result) {
  // For 600 octets the pieces are 255, 255 and 90, at id, id + 1 and id + 2. The first short piece
  // ends the loop, and the total so far is returned. With len 0 no access is made and p_result
  // isn't set.
  UINT32 done = 0;
  while (done < len) {
    UINT16 piece = (UINT16)(len - done > MESH_NVRAM_PIECE ? MESH_NVRAM_PIECE : len - done);
    UINT16 n = write ? mesh_write_node_info(id, data + done, piece, p_result)
                     : mesh_read_node_info(id, data + done, piece, p_result);
    id++;
    done += n;
    if (n != piece)
      break;
  }
  return done;
}

UINT32 mesh_write_node_info2(UINT16 id, const UINT8 *data, UINT32 len, tavra_result_t *p_result) {
  return node_info_pieces(TRUE, id, (UINT8 *)data, len, p_result);
}

UINT32 mesh_read_node_info2(UINT16 id, UINT8 *data, UINT32 len, tavra_result_t *p_result) {
  return node_info_pieces(FALSE, id, data, len, p_result);
}

// Writes the whole record, whichever field changed. On FALSE the memory is ahead of the storage
// until a later save succeeds.
BOOLEAN mesh_save_node_nv_data(void) {
  tavra_result_t res;
  UINT16 n = mesh_write_node_info(tavra_bt_mesh_core_nvm_idx_node_data,
                                  (const UINT8 *)&node_nv_data, sizeof(node_nv_data), &res);
  if (n != sizeof(node_nv_data)) {
    NODE_TRACE("!save_node_nv_data failed: len = %d\n", n);
    return FALSE;
  }
  return TRUE;
}

// Stores the slot as it is, whether or not its bitmask bit is set; the bit is saved separately
// with the node record.
BOOLEAN saveNodeNvNetKey(UINT8 key_inx) {
  if (node_nv_net_key == NULL || key_inx >= node_net_key_limit())
    return FALSE;
  tavra_result_t res;
  UINT16 n =
      mesh_write_node_info((UINT16)(tavra_bt_mesh_core_nvm_idx_net_key_begin + key_inx),
                           (const UINT8 *)&node_nv_net_key[key_inx], sizeof(MeshNvNetKey), &res);
  if (n != sizeof(MeshNvNetKey)) {
    NODE_TRACE("Save NetKey failed: len = %d\n", n);
    return FALSE;
  }
  return TRUE;
}

BOOLEAN saveNodeNvAppKey(UINT8 key_inx) {
  if (node_nv_app_key == NULL || key_inx >= node_app_key_limit())
    return FALSE;
  tavra_result_t res;
  UINT16 n =
      mesh_write_node_info((UINT16)(tavra_bt_mesh_core_nvm_idx_app_key_begin + key_inx),
                           (const UINT8 *)&node_nv_app_key[key_inx], sizeof(MeshNvAppKey), &res);
  if (n != sizeof(MeshNvAppKey)) {
    NODE_TRACE("Save AppKey failed: len = %d\n", n);
    return FALSE;
  }
  return TRUE;
}

/* ---- node record ---- */

UINT8 mesh_core_net_trans_state(void) {
  return node_nv_data.state.state_net_trans;
}

// Resets to an unprovisioned node: address, keys and both bitmasks become zero, then the defaults
// go in. Without a configuration no feature counts as present, so relay, friend and proxy become
// not supported. Nothing is written to storage here.
void mesh_clear_node_nv_data(void) {
  const UINT16 features = mesh_core_config != NULL ? mesh_core_config->features : 0;
  const BOOLEAN client_only = mesh_core_config != NULL && mesh_core_config->gatt_client_only;
  explicit_bzero(&node_nv_data, sizeof(node_nv_data));
  mesh_core_node_state_t *s = &node_nv_data.state;
  // Off for a low power node or a GATT client only node, on for the others.
  s->state_sec_net_beacon = (features & MESH_FEATURE_LOW_POWER) || client_only ? 0 : 1;
  s->state_relay_retrans = 0x4A;
  s->state_default_ttl = 7;
  s->state_net_trans = 0x4A;
  s->state_relay = (features & MESH_FEATURE_RELAY) ? MESH_STATE_ON : MESH_STATE_NOT_SUPPORTED;
  s->state_friend = (features & MESH_FEATURE_FRIEND) ? MESH_STATE_ON : MESH_STATE_NOT_SUPPORTED;
  s->state_gatt_proxy = (features & MESH_FEATURE_PROXY) ? MESH_STATE_ON : MESH_STATE_NOT_SUPPORTED;
}

/* The node identity state a key gets from the node's GATT proxy state. */
static void node_fix_identity_state(MeshNvNetKey *k) {
  // Only the identity bits change; the rest of the state octet is kept. An identity that was
  // running when stored comes back as stopped, while one stored as not supported stays so.
  UINT8 st = k->state & MESH_NODE_IDENTITY_MASK;
  if (node_nv_data.state.state_gatt_proxy == MESH_STATE_NOT_SUPPORTED)
    st = MESH_NODE_IDENTITY_NOT_SUPPORTED;
  else if (st != MESH_NODE_IDENTITY_NOT_SUPPORTED)
    st = MESH_NODE_IDENTITY_STOPPED;
  k->state = (UINT8)((k->state & ~MESH_NODE_IDENTITY_MASK) | st);
}

// Resets the run-time state, then either keeps the defaults in memory, writes them, or loads the
// stored node, depending on the mode. node_authenticated becomes TRUE only when a load finds a
// nonzero address. FALSE is returned when the replay list can't be allocated, a key can't be read
// or the defaults can't be written in the mode that asks for it.
BOOLEAN mesh_create_node(UINT8 mode, BOOLEAN *node_authenticated) {
  if (node_authenticated != NULL)
    *node_authenticated = FALSE;
  mesh_core_conn_id = 0;
  mesh_core_connected_to_proxy = FALSE;
  mesh_core_connected_dev_id = 0;
  mesh_core_mesh_started = FALSE;
  memset(mesh_core_beacon_instance, 0, sizeof(mesh_core_beacon_instance));
  memset(mesh_core_proxy_adv_instance, 0, sizeof(mesh_core_proxy_adv_instance));
  // SEQ and the replay list start empty at each creation. Values restored with
  // tavra_bt_mesh_core_set_seq before this call would be lost.
  mesh_core_sequence_number = 0;
  mesh_core_receive_packet_time = 0;
  network_layer_cache_init();

  mesh_core_rpl_cnt = 0;
  UINT16 rpl_size = mesh_core_config != NULL ? mesh_core_config->replay_cache_size : 0;
  // Allocated once and kept for later calls. If the configured size grows afterwards,
  // mesh_core_rpl_room still holds the list to what was allocated here.
  if (mesh_core_rpl == NULL && rpl_size != 0) {
    mesh_core_rpl = (MeshRplItem *)tavra_bt_get_buffer((UINT16)(rpl_size * sizeof(MeshRplItem)));
    if (mesh_core_rpl == NULL) {
      NODE_TRACE("! RPL init: malloc(%d) failed\n", (int)(rpl_size * sizeof(MeshRplItem)));
      mesh_clear_node_nv_data();
      return FALSE;
    }
    mesh_core_rpl_size = rpl_size;
  }

  mesh_core_beacon_interval = 16000;
  mesh_core_proxy_adv_interval = 800;

  // Done in every mode, so the two early returns below leave a complete default record.
  mesh_clear_node_nv_data();
  if (mode == MESH_CREATE_NODE_MEMORY_ONLY)
    return TRUE;
  if (mode == MESH_CREATE_NODE_WRITE_DEFAULTS)
    return mesh_save_node_nv_data();

  tavra_result_t res;
  // A missing record and one of the wrong length are treated alike: the defaults are restored over
  // whatever was read and written out as a new node. The call succeeds even if that write fails.
  if (mesh_read_node_info(tavra_bt_mesh_core_nvm_idx_node_data, (UINT8 *)&node_nv_data,
                          sizeof(node_nv_data), &res) != sizeof(node_nv_data)) {
    mesh_clear_node_nv_data();
    mesh_save_node_nv_data();
    NODE_TRACE("First node start\n");
    return TRUE;
  }
  /* Slots beyond the tables this build has cannot be loaded. */
  const UINT8 app_limit = node_nv_app_key != NULL ? node_app_key_limit() : 0;
  const UINT8 net_limit = node_nv_net_key != NULL ? node_net_key_limit() : 0;
  // A limit of 4 gives the mask 0x0F, and a limit of 0 clears every bit. 64 needs its own case
  // because shifting a 64-bit value by 64 is undefined.
  node_nv_data.app_key_bitmask &= app_limit >= 64 ? ~(UINT64)0 : (((UINT64)1 << app_limit) - 1);
  node_nv_data.state.net_key_bitmask &=
      net_limit >= 64 ? ~(UINT64)0 : (((UINT64)1 << net_limit) - 1);
  for (UINT8 i = 0; i < app_limit; i++) {
    if (!(node_nv_data.app_key_bitmask & ((UINT64)1 << i)))
      continue;
    UINT16 n = mesh_read_node_info((UINT16)(tavra_bt_mesh_core_nvm_idx_app_key_begin + i),
                                   (UINT8 *)&node_nv_app_key[i], sizeof(MeshNvAppKey), &res);
    if (n != sizeof(MeshNvAppKey)) {
      // A node with a key missing must not run as provisioned, so the address is dropped in
      // memory. The stored record isn't rewritten here.
      node_nv_data.state.node_id = 0;
      NODE_TRACE("!create_node: key read failed, len = %d\n", n);
      return FALSE;
    }
  }
  for (UINT8 i = 0; i < net_limit; i++) {
    if (!(node_nv_data.state.net_key_bitmask & ((UINT64)1 << i)))
      continue;
    UINT16 n = mesh_read_node_info((UINT16)(tavra_bt_mesh_core_nvm_idx_net_key_begin + i),
                                   (UINT8 *)&node_nv_net_key[i], sizeof(MeshNvNetKey), &res);
    if (n != sizeof(MeshNvNetKey)) {
      // Handled as for an application key above.
      node_nv_data.state.node_id = 0;
      NODE_TRACE("!create_node: key read failed, len = %d\n", n);
      return FALSE;
    }
    // The stored identity state may not match the present proxy state, so it is adjusted for each
    // loaded key.
    node_fix_identity_state(&node_nv_net_key[i]);
  }
  if (node_authenticated != NULL)
    *node_authenticated = node_nv_data.state.node_id != 0;
  return TRUE;
}

// Sets the address only while it is 0. If the save fails, the address stays in memory, so a second
// call returns MESH_NODE_RES_ADDRESSED rather than trying again.
UINT8 mesh_set_dev_addr(UINT16 node_id) {
  if (node_nv_data.state.node_id != 0) {
    NODE_TRACE("Set Addr: already provisioned dev id:%04x\n", node_nv_data.state.node_id);
    return MESH_NODE_RES_ADDRESSED;
  }
  node_nv_data.state.node_id = node_id;
  if (!mesh_save_node_nv_data()) {
    NODE_TRACE("Set Addr: failed to save\n");
    return MESH_NODE_RES_SAVE_FAILED;
  }
  return MESH_NODE_RES_OK;
}

// Stored most significant octet first, whatever the processor's order: 0x12345678 becomes 12 34 56
// 78. mesh_core_get_iv_index reads it back the same way.
UINT8 mesh_set_iv_index(UINT32 iv_index) {
  UINT8 *p = node_nv_data.state.net_iv_index;
  p[0] = (UINT8)(iv_index >> 24);
  p[1] = (UINT8)(iv_index >> 16);
  p[2] = (UINT8)(iv_index >> 8);
  p[3] = (UINT8)iv_index;
  if (!mesh_save_node_nv_data()) {
    NODE_TRACE("!Set IV-INDEX: failed\n");
    return MESH_NODE_RES_SAVE_FAILED;
  }
  return MESH_NODE_RES_OK;
}

// A candidate is kept beside the current key and marked in state_mask, leaving the current key in
// use. Setting the key itself removes the mark. dev_key must point to 16 octets.
UINT8 mesh_set_dev_key(const UINT8 *dev_key, BOOLEAN candidate) {
  if (candidate) {
    memcpy(node_nv_data.dev_key_candidate, dev_key, 16);
    node_nv_data.state_mask |= MESH_NODE_STATE_MASK_DEV_KEY_CANDIDATE;
  } else {
    memcpy(node_nv_data.dev_key, dev_key, 16);
    node_nv_data.state_mask &= (UINT8)~MESH_NODE_STATE_MASK_DEV_KEY_CANDIDATE;
  }
  if (!mesh_save_node_nv_data()) {
    NODE_TRACE("Set DevKey: failed\n");
    return MESH_NODE_RES_SAVE_FAILED;
  }
  return MESH_NODE_RES_OK;
}

UINT16 tavra_bt_mesh_core_get_local_addr(void) {
  return node_nv_data.state.node_id;
}

tavra_bool_t tavra_bt_mesh_core_is_proxy_enabled(void) {
  return node_nv_data.state.state_gatt_proxy == MESH_STATE_ON;
}

UINT32 mesh_core_get_iv_index(void) {
  const UINT8 *p = node_nv_data.state.net_iv_index;
  // The casts come before the shifts: an octet of 0x80 or more shifted by 24 wouldn't fit a signed
  // int.
  return ((UINT32)p[0] << 24) | ((UINT32)p[1] << 16) | ((UINT32)p[2] << 8) | p[3];
}

// At least 1, also without a configuration or with a count of 0, since the primary element always
// exists.
UINT16 mesh_core_elements_num(void) {
  const UINT16 count = mesh_core_config != NULL ? mesh_core_config->elements_num : 1;
  return count != 0 ? count : 1;
}

// With node 0x0100 and 3 elements, 0x0100 to 0x0102 are own addresses. An unprovisioned node has
// none. The sum is taken in 32 bits so that it can't wrap.
BOOLEAN mesh_core_is_own_addr(UINT16 addr) {
  const UINT16 first = node_nv_data.state.node_id;
  return first != 0 && addr >= first && (UINT32)addr < (UINT32)first + mesh_core_elements_num();
}

// 0x7FFF is the last unicast address: from 0x7FFE two elements fit and three don't. Address 0 and
// an empty range are refused.
BOOLEAN mesh_core_unicast_range_fits(UINT16 first, UINT16 count) {
  return first != 0 && count != 0 && (UINT32)first + count - 1 <= 0x7FFF;
}

/* ---- keys ---- */

UINT8 mesh_set_net_security(UINT8 key_idx, const UINT8 *net_key, UINT8 nid, const UINT8 *encr_key,
                            const UINT8 *privacy_key, const UINT8 *network_id,
                            const UINT8 *identity_key, const UINT8 *beacon_key,
                            const UINT8 *proxy_key, UINT8 df_nid, const UINT8 *df_encr_key,
                            const UINT8 *df_privacy_key, UINT16 global_idx) {
  // Checked before the shift and the table access below, both of which need a slot within the
  // limit.
  if (node_nv_net_key == NULL || key_idx >= node_net_key_limit()) {
    NODE_TRACE("!Set Net Security: too big idx %d\n", key_idx);
    return MESH_NODE_RES_BAD_SLOT;
  }
  const UINT64 bit = (UINT64)1 << key_idx;
  MeshNvNetKey *k = &node_nv_net_key[key_idx];
  // No key means removal. mesh_create_node loads only slots whose bit is set, so clearing the bit
  // in the node record is what removes the key; the other pointers aren't read and may be NULL.
  if (net_key == NULL) {
    node_nv_data.state.net_key_bitmask &= ~bit;
    explicit_bzero(k, sizeof(*k));
    NODE_DBG("Set Net Security: removed idx:%d\n", key_idx);
    // The result is held back so that the beacon is updated in either case, after the slot has
    // been cleared.
    UINT8 res = mesh_save_node_nv_data() ? MESH_NODE_RES_OK : MESH_NODE_RES_SAVE_FAILED;
    mesh_core_update_beacon();
    return res;
  }
  // Replaces the whole state octet, unlike node_fix_identity_state, which keeps the bits outside
  // the identity mask.
  k->state = node_nv_data.state.state_gatt_proxy == MESH_STATE_NOT_SUPPORTED
                 ? MESH_NODE_IDENTITY_NOT_SUPPORTED
                 : MESH_NODE_IDENTITY_STOPPED;
  node_nv_data.state.net_key_bitmask |= bit;
  memcpy(k->key, net_key, 16);
  k->sec_material.nid = nid;
  memcpy(k->sec_material.encr_key, encr_key, 16);
  memcpy(k->sec_material.privacy_key, privacy_key, 16);
  memcpy(k->network_id, network_id, 8);
  memcpy(k->identity_key, identity_key, 16);
  memcpy(k->beacon_key, beacon_key, 16);
  memcpy(k->proxy_key, proxy_key, 16);
  // Stored as given. Code that wants the plain key index masks it with MESH_KEY_IDX_MASK.
  k->global_idx = global_idx;
  k->df_sec_material.nid = df_nid;
  memcpy(k->df_sec_material.encr_key, df_encr_key, 16);
  memcpy(k->df_sec_material.privacy_key, df_privacy_key, 16);
  NODE_DBG("Set Net Security: idx:%d global_idx:%x nid:%x\n", key_idx, global_idx, nid);
  // The key record is written before the node record that carries its bit. If power fails in
  // between, the new key is just not listed; in the other order a listed key could have no record,
  // and mesh_create_node would fail.
  if (!saveNodeNvNetKey(key_idx)) {
    node_nv_data.state.net_key_bitmask &= ~bit;
    return MESH_NODE_RES_SAVE_FAILED;
  }
  return mesh_save_node_nv_data() ? MESH_NODE_RES_OK : MESH_NODE_RES_SAVE_FAILED;
}

// Derives what the slot holds besides the key itself and hands it to mesh_set_net_security.
// Without a key it passes the removal on.
UINT8 mesh_set_net_key(UINT8 netkey_local_idx, const UINT8 *net_key, UINT16 netkey_global_idx) {
  if (node_nv_net_key == NULL || netkey_local_idx >= node_net_key_limit()) {
    NODE_TRACE("!Set Net Security: too big idx %d\n", netkey_local_idx);
    return MESH_NODE_RES_BAD_SLOT;
  }
  if (net_key == NULL)
    return mesh_set_net_security(netkey_local_idx, NULL, 0, NULL, NULL, NULL, NULL, NULL, NULL, 0,
                                 NULL, NULL, netkey_global_idx);
  // An extra input to k2 that gives the directed forwarding material values of its own from the
  // same network key.
  static const UINT8 p_df = 0x02;
  mesh_sec_material_t m, df;
  UINT8 network_id[8], identity_key[16], beacon_key[16], proxy_key[16];
  // Also the result when a derivation fails. Both derivations finish before the slot is touched,
  // so a failure leaves the previous key in place.
  UINT8 res = MESH_NODE_RES_SAVE_FAILED;
  if (mesh_core_calc_net_security(net_key, &m.nid, m.encr_key, m.privacy_key, network_id,
                                  identity_key, beacon_key, proxy_key) &&
      mesh_core_k2(net_key, &p_df, 1, &df.nid, df.encr_key, df.privacy_key)) {
    res = mesh_set_net_security(netkey_local_idx, net_key, m.nid, m.encr_key, m.privacy_key,
                                network_id, identity_key, beacon_key, proxy_key, df.nid,
                                df.encr_key, df.privacy_key, netkey_global_idx);
  } else {
    NODE_TRACE("!Set Net Security: key derivation failed idx:%d\n", netkey_local_idx);
  }
  // Wiped on success and failure alike. network_id isn't, as the node sends it openly in its
  // adverts.
  explicit_bzero(&m, sizeof(m));
  explicit_bzero(&df, sizeof(df));
  explicit_bzero(identity_key, sizeof(identity_key));
  explicit_bzero(beacon_key, sizeof(beacon_key));
  explicit_bzero(proxy_key, sizeof(proxy_key));
  return res;
}

// The network key slot is checked only when a key is set; a removal ignores it. aid must already
// be derived from app_key, as mesh_set_app_key does.
UINT8 mesh_set_app_key_and_id(UINT8 idx, UINT8 net_key_idx, const UINT8 *app_key, UINT8 aid,
                              UINT16 global_idx) {
  if (node_nv_app_key == NULL || idx >= node_app_key_limit() ||
      (app_key != NULL && (node_nv_net_key == NULL || net_key_idx >= node_net_key_limit()))) {
    NODE_TRACE("!Set AppKey: too big idx %d\n", idx);
    return MESH_NODE_RES_BAD_SLOT;
  }
  const UINT64 bit = (UINT64)1 << idx;
  MeshNvAppKey *k = &node_nv_app_key[idx];
  // As with network keys, the cleared bit in the saved node record is what removes the key.
  if (app_key == NULL) {
    node_nv_data.app_key_bitmask &= ~bit;
    explicit_bzero(k, sizeof(*k));
  } else {
    node_nv_data.app_key_bitmask |= bit;
    memcpy(k->key, app_key, 16);
    k->aid = aid;
    k->global_idx = global_idx;
    // The binding is kept as the network key's global index, not its slot, and is read from the
    // table. The network key must therefore be in its slot before its application keys are set.
    k->global_net_key_idx = node_nv_net_key[net_key_idx].global_idx & MESH_KEY_IDX_MASK;
    NODE_DBG("Set AppKey: idx:%d global_idx:%x net_key_idx:%d\n", idx, global_idx, net_key_idx);
    // The key record goes first here too, for the reason given in mesh_set_net_security.
    if (!saveNodeNvAppKey(idx)) {
      node_nv_data.app_key_bitmask &= ~bit;
      return MESH_NODE_RES_SAVE_FAILED;
    }
  }
  if (!mesh_save_node_nv_data()) {
    NODE_TRACE("Set AppKey: NVRAM failed\n");
    return MESH_NODE_RES_SAVE_FAILED;
  }
  return MESH_NODE_RES_OK;
}

// A removal skips the derivation and passes an aid of 0, which isn't used. If the derivation
// fails, the slot keeps its previous contents.
UINT8 mesh_set_app_key(UINT8 appkey_local_idx, UINT8 netkey_local_idx, const UINT8 *app_key,
                       UINT16 apkey_global_idx) {
  UINT8 aid = 0;
  if (app_key != NULL && !mesh_core_k4(app_key, &aid)) {
    NODE_TRACE("!Set AppKey: key derivation failed idx:%d\n", appkey_local_idx);
    return MESH_NODE_RES_SAVE_FAILED;
  }
  return mesh_set_app_key_and_id(appkey_local_idx, netkey_local_idx, app_key, aid,
                                 apkey_global_idx);
}

// Returns the first match, with its global index rather than its slot. p_net_key_idx may be NULL
// when only the answer matters.
tavra_bool_t tavra_bt_mesh_core_is_valid_network_id(const UINT8 *p_network_id,
                                                    UINT16 *p_net_key_idx) {
  if (node_nv_net_key == NULL)
    return FALSE;
  for (UINT8 i = 0; i < node_net_key_limit(); i++) {
    // Slots without their bit are skipped, because a cleared slot has a network id of zeros that a
    // received id could equal.
    if ((node_nv_data.state.net_key_bitmask & ((UINT64)1 << i)) &&
        memcmp(node_nv_net_key[i].network_id, p_network_id, 8) == 0) {
      if (p_net_key_idx != NULL)
        *p_net_key_idx = node_nv_net_key[i].global_idx & MESH_KEY_IDX_MASK;
      return TRUE;
    }
  }
  return FALSE;
}

// Takes a global key index, which find_netkey_ turns into a slot. On FALSE network_id isn't
// written.
tavra_bool_t tavra_bt_mesh_core_get_network_id(UINT16 net_key_idx, UINT8 *network_id) {
  UINT8 slot;
  if (!find_netkey_(net_key_idx, &slot))
    return FALSE;
  memcpy(network_id, node_nv_net_key[slot].network_id, 8);
  return TRUE;
}

/* ---- replay list and SEQ ---- */

void mesh_core_seq_changed_callback(UINT16 addr, UINT32 seq, BOOLEAN prev_iv_idx,
                                    UINT16 rpl_entry_idx) {
  // The address tells the reports apart: 0 is the node's own SEQ, 0xFFFF the clearing of the
  // replay list, and other values are the source of the entry at rpl_entry_idx. Without a callback
  // nothing is reported.
  if (mesh_core_state_changed_cb == NULL)
    return;
  tavra_bt_mesh_core_state_t state;
  memset(&state, 0, sizeof(state));
  state.seq.addr = addr;
  state.seq.seq = seq;
  state.seq.previous_iv_idx = prev_iv_idx;
  state.seq.rpl_entry_idx = rpl_entry_idx;
  mesh_core_state_changed_cb(TAVRA_BT_MESH_CORE_STATE_TYPE_SEQ, &state);
}

// Splits the packed word into SEQ and IV state: an entry without the current IV mark belongs to
// the previous index. idx must be below mesh_core_rpl_cnt.
static void mesh_core_rpl_report(UINT8 idx) {
  const MeshRplItem *e = &mesh_core_rpl[idx];
  mesh_core_seq_changed_callback(e->src, e->seq & MESH_RPL_SEQ_MASK,
                                 (e->seq & MESH_RPL_CURRENT_IV) == 0, idx);
}

// Two modes keep the entries that carry a certain mark and take that mark off; any other mode
// empties the list.
void mesh_core_rpl_clear(UINT8 mode) {
  // Reported before the kept entries, so that an application which drops its copy on this report
  // gets them back from the reports at the end.
  mesh_core_seq_changed_callback(0xFFFF, 0, FALSE, 0);
  if (mode != MESH_RPL_CLEAR_KEEP_CURRENT_IV && mode != MESH_RPL_CLEAR_KEEP_NEW_KEY) {
    mesh_core_rpl_cnt = 0;
    return;
  }
  const UINT32 mark =
      mode == MESH_RPL_CLEAR_KEEP_CURRENT_IV ? MESH_RPL_CURRENT_IV : MESH_RPL_NEW_KEY;
  UINT8 kept = 0;
  // Packs the kept entries to the front, in order: if only the first and third of three carry the
  // mark, they end up at 0 and 1. kept never passes i, so no entry is overwritten before it is
  // read.
  for (UINT8 i = 0; i < mesh_core_rpl_cnt; i++) {
    if (!(mesh_core_rpl[i].seq & mark))
      continue;
    MeshRplItem *e = &mesh_core_rpl[kept++];
    *e = mesh_core_rpl[i];
    // An entry of the current IV index becomes one of the previous index. Unless a newer message
    // marks it again, the next clear in the same mode drops it.
    e->seq &= ~mark;
    /* SeqAuth carries the IV mark too: one of the current index becomes one of the previous,
     * one of the previous index is too old to compare with. */
    if (mode == MESH_RPL_CLEAR_KEEP_CURRENT_IV && e->seq_auth != 0xFFFFFFFF)
      e->seq_auth =
          (e->seq_auth & MESH_RPL_CURRENT_IV) ? e->seq_auth & ~MESH_RPL_CURRENT_IV : 0xFFFFFFFF;
  }
  // The count is set before the reports, which use the entries' new positions.
  mesh_core_rpl_cnt = kept;
  for (UINT8 i = 0; i < kept; i++)
    mesh_core_rpl_report(i);
}

// Reports the entry to the application, which does the storing. An address that isn't in the list
// is ignored.
void mesh_core_rpl_save(UINT16 addr) {
  for (UINT8 i = 0; i < mesh_core_rpl_cnt; i++) {
    if (mesh_core_rpl[i].src == addr) {
      mesh_core_rpl_report(i);
      return;
    }
  }
}

/* The replay list's room: the configured size within what was allocated. */
static UINT16 mesh_core_rpl_room(void) {
  UINT16 size = mesh_core_config != NULL ? mesh_core_config->replay_cache_size : 0;
  if (size > mesh_core_rpl_size)
    size = mesh_core_rpl_size;
  // mesh_core_rpl_cnt is a UINT8: a configured and allocated size of 300 gives room for 255
  // entries.
  if (size > 255)
    size = 255;
  return mesh_core_rpl == NULL ? 0 : size;
}

// Asks whether a message would be accepted without changing the list.
// lower_transport_layer_cache_valid applies the same test and records the result.
BOOLEAN lower_transport_layer_replay_check(UINT16 src_id, UINT32 seq, BOOLEAN prev_iv_idx) {
  // Packs the IV state and SEQ into one number to compare, which needs MESH_RPL_CURRENT_IV to lie
  // above the SEQ bits. A message under the current index then beats an entry of the previous one,
  // even with SEQ 0x10 against 0x50.
  const UINT32 value = (seq & MESH_RPL_SEQ_MASK) | (prev_iv_idx ? 0 : MESH_RPL_CURRENT_IV);
  for (UINT8 i = 0; i < mesh_core_rpl_cnt; i++) {
    const MeshRplItem *e = &mesh_core_rpl[i];
    if (e->src != src_id)
      continue;
    // The value has to be higher, not equal: the same SEQ a second time is a replay. The new key
    // mark is left out of the comparison.
    if ((e->seq & (MESH_RPL_CURRENT_IV | MESH_RPL_SEQ_MASK)) < value)
      return TRUE;
    NODE_TRACE("! RPL: drop msg. cache-SEQ:%x", e->seq);
    return FALSE;
  }
  // A source not yet listed passes only if an entry could be added for it. With a full list its
  // replays couldn't be detected, so its messages are dropped.
  if (mesh_core_rpl_cnt < mesh_core_rpl_room())
    return TRUE;
  NODE_TRACE("! RPL: drop msg. RPL is full");
  return FALSE;
}

// Records the SEQ of a source, adding an entry for a new one. set_seq stores the value even when
// it is lower than the listed one, which restoring an entry needs. The application isn't told
// here; mesh_core_rpl_save does that.
BOOLEAN lower_transport_layer_cache_valid(UINT16 src_id, UINT32 seq, BOOLEAN prev_iv_idx,
                                          BOOLEAN new_netkey, BOOLEAN set_seq) {
  const UINT32 value = (seq & MESH_RPL_SEQ_MASK) | (prev_iv_idx ? 0 : MESH_RPL_CURRENT_IV);
  // The new key mark is stored but not compared. Each accepted message rewrites the whole word, so
  // the mark follows the key of the latest one.
  const UINT32 stored_value = value | (new_netkey ? MESH_RPL_NEW_KEY : 0);
  for (UINT8 i = 0; i < mesh_core_rpl_cnt; i++) {
    MeshRplItem *e = &mesh_core_rpl[i];
    if (e->src != src_id)
      continue;
    if (set_seq || (e->seq & (MESH_RPL_CURRENT_IV | MESH_RPL_SEQ_MASK)) < value) {
      e->seq = stored_value;
      return TRUE;
    }
    NODE_TRACE("! RPL: drop msg. cache-SEQ:%x", e->seq);
    return FALSE;
  }
  // Holds for set_seq too: a restored entry for a new source is refused when the list is full.
  if (mesh_core_rpl_cnt >= mesh_core_rpl_room()) {
    NODE_TRACE("! RPL: drop msg. RPL is full");
    return FALSE;
  }
  MeshRplItem *e = &mesh_core_rpl[mesh_core_rpl_cnt++];
  e->seq = stored_value;
  // No SeqAuth is known yet for this source; mesh_core_rpl_clear leaves this value as it is.
  e->seq_auth = 0xFFFFFFFF;
  e->src = src_id;
  // Runs only when a source has been added; an update of a listed one returns earlier.
  iv_updt_check();
  return TRUE;
}

// Hands out a SEQ and moves on at once, so that no two callers get the same one: at 0x10 it
// returns 0x10 and leaves 0x11.
UINT32 mesh_core_take_seq(void) {
  const UINT32 seq = mesh_core_sequence_number & MESH_SEQ_MASK;
  mesh_core_sequence_number = (seq + 1) & MESH_SEQ_MASK;
  // Reports the next SEQ, not the one handed out, so a node restored from it starts with an unused
  // value.
  mesh_core_seq_changed_callback(0, mesh_core_sequence_number, FALSE, 0);
  iv_updt_check();
  return seq;
}

// Meant for use after mesh_create_node, which resets SEQ and the list and loads the address that
// decides what counts as own. For an own address the value is set without comparing it with the
// present one, and prev_iv_idx is ignored; callers that must not go back check first, as
// sig_set_seq does.
tavra_bool_t tavra_bt_mesh_core_set_seq(UINT16 addr, UINT32 seq, tavra_bool_t prev_iv_idx) {
  if (addr == 0 || mesh_core_is_own_addr(addr)) {
    mesh_core_sequence_number = seq & MESH_SEQ_MASK;
    return TRUE;
  }
  // A message's source is a unicast address, so there is nothing to keep, and the call still
  // succeeds.
  if (MESH_ADDR_IS_GROUP_OR_VIRT(addr))
    return TRUE;
  // Overwrites a listed entry and clears its new key mark. FALSE means that the source is new and
  // the list has no room.
  return lower_transport_layer_cache_valid(addr, seq, prev_iv_idx ? TRUE : FALSE, FALSE, TRUE);
}
