/* Key refresh: the phase of each network key lives in bits 14-15 of its slot's global_idx (0
 * normal, 1 phase 1, 2 phase 2); the new key of a running refresh sits in a companion slot
 * marked with bit 13. Beacons authenticated by the new key and the Config Key Refresh Phase
 * messages move the phase on; finishing copies the new keys over the old ones. Stack task
 * only. */
#include <string.h>

#include "mesh/core/foundation_cfg.h"
#include "mesh/core/foundation_crt_msg.h"
#include "mesh/core/friend.h"
#include "mesh/core/iv_updt.h"
#include "mesh/core/lower_transport.h"
#include "mesh/core/mesh_core_api.h"
#include "mesh/core/network_layer.h"

// Carries a network key and its bound application keys from old to new while both sit in slots of
// the node's tables. A beacon or a configuration message is first resolved to the old slot,
// because the phase is read and written there, not on the companion. Both paths then lead to
// kr_enter_phase2 or key_refresh_finish_, which also pass the change to the low power node.
// Callers learn from the result or from update_beacon that the beacons need refreshing.
#define KR_TRACE(d, ...) MESH_CORE_TRACE(MESH_CORE_FID_KEY_REFRESH, d, __VA_ARGS__)

#define KR_PHASE_SHIFT 14
#define KR_PHASE_MASK 0xC000
#define KR_PHASE_NORMAL 0
#define KR_PHASE_1 1
#define KR_PHASE_2 2
#define KR_TRANSITION_2 2
#define KR_TRANSITION_3 3

// The limit of 64 is the width of the bitmask; a shift by 64 or more would be undefined.
static BOOLEAN kr_net_slot_used(UINT8 slot) {
  return node_nv_net_key != NULL && slot < tavra_bt_mesh_core_net_key_max_num && slot < 64 &&
         (node_nv_data.state.net_key_bitmask & ((UINT64)1 << slot)) != 0;
}

// Does not check the range: the caller must keep slot below 64 and the table size, as the loops in
// key_refresh_finish_ do.
static BOOLEAN kr_app_slot_used(UINT8 slot) {
  return node_nv_app_key != NULL && (node_nv_data.app_key_bitmask & ((UINT64)1 << slot)) != 0;
}

UINT8 key_refresh_get_phase(UINT8 net_key_idx) {
  if (!kr_net_slot_used(net_key_idx))
    return KR_PHASE_NORMAL;
  return (UINT8)((node_nv_net_key[net_key_idx].global_idx & KR_PHASE_MASK) >> KR_PHASE_SHIFT);
}

// Index and new-key bit survive: 0x4003 in phase 1 becomes 0x8003 in phase 2. The slot must
// already be known to be in use.
static void kr_set_phase(UINT8 slot, UINT8 phase) {
  MeshNvNetKey *k = &node_nv_net_key[slot];
  k->global_idx = (UINT16)((k->global_idx & ~KR_PHASE_MASK) | (phase << KR_PHASE_SHIFT));
  saveNodeNvNetKey(slot);
}

static void kr_report(BOOLEAN kr_flag) {
  if (mesh_core_state_changed_cb == NULL)
    return;
  tavra_bt_mesh_core_state_t st;
  memset(&st, 0, sizeof(st));
  st.kr_flag = kr_flag ? 1 : 0;
  mesh_core_state_changed_cb(TAVRA_BT_MESH_CORE_STATE_KR, &st);
}

/* Phase 1 to phase 2: the node sends with the new key from now on. */
static void kr_enter_phase2(UINT8 old_slot) {
  kr_set_phase(old_slot, KR_PHASE_2);
  low_power_kr_set_phase_2(old_slot);
  kr_report(TRUE);
}

BOOLEAN key_refresh_new_key_slot(UINT8 old_slot, UINT8 *p_new_slot) {
  if (!kr_net_slot_used(old_slot) || key_refresh_get_phase(old_slot) == KR_PHASE_NORMAL)
    return FALSE;
  // The companion has the same 12-bit index plus bit 13, so the new key of index 3 is looked up as
  // 0x2003.
  return find_netkey_(
      (UINT16)((node_nv_net_key[old_slot].global_idx & MESH_KEY_IDX_MASK) | MESH_KEY_IDX_NEW_KEY),
      p_new_slot);
}

BOOLEAN key_refresh_is_phase2(UINT8 net_key_idx) {
  return key_refresh_get_phase(net_key_idx) == KR_PHASE_2;
}

BOOLEAN key_refresh_finish_(UINT8 old_net_key_idx, UINT8 new_net_key_idx) {
  const UINT8 phase = key_refresh_get_phase(old_net_key_idx);
  if (phase != KR_PHASE_1 && phase != KR_PHASE_2)
    return FALSE;
  if (!kr_net_slot_used(new_net_key_idx))
    return FALSE;
  // Taken before the copy below overwrites the entry that holds it.
  const UINT16 net_idx = (UINT16)(node_nv_net_key[old_net_key_idx].global_idx & MESH_KEY_IDX_MASK);
  KR_TRACE(1, "KR finish: net_key_idx:%x old:%d new:%d\n", net_idx, old_net_key_idx,
           new_net_key_idx);
  node_nv_net_key[old_net_key_idx] = node_nv_net_key[new_net_key_idx];
  // The copy brought the companion's bit 13 along; writing the bare index removes it and also sets
  // the phase to normal.
  node_nv_net_key[old_net_key_idx].global_idx = net_idx;
  saveNodeNvNetKey(old_net_key_idx);
  low_power_kr_finish(old_net_key_idx);
  friend_kr_finish(old_net_key_idx);
  node_nv_data.state.net_key_bitmask &= ~((UINT64)1 << new_net_key_idx);
  // explicit_bzero, unlike memset, is not optimised away, so the key does not linger in the freed
  // slot.
  explicit_bzero(&node_nv_net_key[new_net_key_idx], sizeof(MeshNvNetKey));

  for (UINT8 i = 0; i < tavra_bt_mesh_core_app_key_max_num && i < 64; i++) {
    if (!kr_app_slot_used(i))
      continue;
    MeshNvAppKey *nk = &node_nv_app_key[i];
    // Only new application keys bound to this network key take part; refreshes of other network
    // keys are left alone.
    if (!(nk->global_idx & MESH_KEY_IDX_NEW_KEY) || nk->global_net_key_idx != net_idx)
      continue;
    const UINT16 app_idx = (UINT16)(nk->global_idx & MESH_KEY_IDX_MASK);
    BOOLEAN found = FALSE;
    for (UINT8 j = 0; j < tavra_bt_mesh_core_app_key_max_num && j < 64 && !found; j++) {
      if (j == i || !kr_app_slot_used(j))
        continue;
      MeshNvAppKey *ok = &node_nv_app_key[j];
      // Matches the old entry: same index, bit 13 clear. The new key 0x2007 therefore replaces the
      // one stored as 0x0007.
      if ((ok->global_idx & (MESH_KEY_IDX_NEW_KEY | MESH_KEY_IDX_MASK)) != app_idx)
        continue;
      *ok = *nk;
      ok->global_idx = app_idx;
      saveNodeNvAppKey(j);
      found = TRUE;
    }
    if (!found)
      KR_TRACE(1, " not found old app_key for new_app_idx:%x\n", nk->global_idx);
    // The companion slot is freed even when no old key was found, and its key is then dropped.
    node_nv_data.app_key_bitmask &= ~((UINT64)1 << i);
    explicit_bzero(nk, sizeof(*nk));
  }
  // One save covers all the slots freed above, in both bitmasks.
  mesh_save_node_nv_data();
  lower_transport_layer_handle_kr_finish(new_net_key_idx, old_net_key_idx);
  mesh_core_rpl_clear(MESH_RPL_CLEAR_KEEP_NEW_KEY);
  kr_report(FALSE);
  return TRUE;
}

// net_key_idx is the slot whose key authenticated the beacon. Only a new-key slot moves the phase;
// the old key proves nothing about the refresh. TRUE means the phase changed.
BOOLEAN key_refresh_handle_beacon(BOOLEAN kr, UINT8 net_key_idx) {
  if (!kr_net_slot_used(net_key_idx) ||
      !(node_nv_net_key[net_key_idx].global_idx & MESH_KEY_IDX_NEW_KEY))
    return FALSE;
  UINT8 old_slot;
  if (!find_netkey_((UINT16)(node_nv_net_key[net_key_idx].global_idx & MESH_KEY_IDX_MASK),
                    &old_slot)) {
    KR_TRACE(1, "KR handle beacon: no old key\n");
    return FALSE;
  }
  if (kr) {
    // A repeated flag in phase 2 changes nothing, so it is not reported again.
    if (key_refresh_get_phase(old_slot) != KR_PHASE_1)
      return FALSE;
    kr_enter_phase2(old_slot);
    friend_on_updated_beacon();
    return TRUE;
  }
  // A cleared flag under the new key finishes the refresh, even straight from phase 1.
  if (!key_refresh_finish_(old_slot, net_key_idx))
    return FALSE;
  friend_on_updated_beacon();
  return TRUE;
}

static void kr_send_status(UINT16 dst, UINT8 status, UINT16 net_key_idx, UINT8 phase) {
  UINT8 msg[8];
  const UINT16 len = key_refresh_crt_key_refresh_phase_status_msg(msg, status, net_key_idx, phase);
  foundation_send_status_(dst, msg, len);
}

BOOLEAN key_refresh_handle(UINT16 src_id, UINT8 ttl, UINT16 opcode, const UINT8 *params,
                           UINT16 params_len, BOOLEAN *update_beacon) {
  if (opcode != 0x8015 && opcode != 0x8016)
    return FALSE;
  const BOOLEAN set = opcode == 0x8016;
  // A wrong length is consumed without a reply, since the opcode does belong here.
  if (params_len != (set ? 3 : 2))
    return TRUE;
  // Least significant octet first: 03 01 is index 0x0103.
  const UINT16 idx = (UINT16)(params[0] | (params[1] << 8));
  UINT8 old_slot;
  /* Only a bare 12-bit index names an old slot (the lookup would take bit 13 for the new key). */
  if (idx > MESH_KEY_IDX_MASK || !find_netkey_(idx, &old_slot)) {
    kr_send_status(src_id, FND_STATUS_INVALID_NETKEY, idx, KR_PHASE_NORMAL);
    return TRUE;
  }
  if (!set) {
    kr_send_status(src_id, FND_STATUS_SUCCESS, idx, key_refresh_get_phase(old_slot));
    return TRUE;
  }
  BOOLEAN refresh = FALSE;
  const UINT8 transition = params[2];
  if (transition == KR_TRANSITION_2) {
    const UINT8 phase = key_refresh_get_phase(old_slot);
    // Phase 2 cannot be entered without a refresh running; no status is sent.
    if (phase == KR_PHASE_NORMAL)
      return TRUE;
    // When already in phase 2 the step is skipped but the status still goes out, so a repeated
    // request gets the same answer.
    if (phase == KR_PHASE_1) {
      kr_enter_phase2(old_slot);
      refresh = TRUE;
    }
    kr_send_status(src_id, FND_STATUS_SUCCESS, idx, KR_PHASE_2);
  } else if (transition == KR_TRANSITION_3) {
    UINT8 new_slot;
    // With no refresh running the lookup fails, and the reply is still success with the phase as
    // it stands, normally 0.
    if (find_netkey_((UINT16)(idx | MESH_KEY_IDX_NEW_KEY), &new_slot) &&
        key_refresh_finish_(old_slot, new_slot))
      refresh = TRUE;
    kr_send_status(src_id, FND_STATUS_SUCCESS, idx, key_refresh_get_phase(old_slot));
  } else {
    return TRUE;
  }
  if (refresh) {
    *update_beacon = TRUE;
    friend_on_updated_beacon();
  }
  return TRUE;
}

// Enters phase 2 directly, with a companion slot that holds the same key as the current one. FALSE
// when the slot is unused, none is free or the key cannot be set.
BOOLEAN key_refresh_set_phase2(UINT8 net_key_idx) {
  if (!kr_net_slot_used(net_key_idx))
    return FALSE;
  UINT8 free_slot;
  if (!find_netkey_(MESH_NETKEY_FIND_FREE, &free_slot))
    return FALSE;
  const UINT16 idx = (UINT16)(node_nv_net_key[net_key_idx].global_idx & MESH_KEY_IDX_MASK);
  UINT8 key[16];
  memcpy(key, node_nv_net_key[net_key_idx].key, sizeof(key));
  const UINT8 res = mesh_set_net_key(free_slot, key, (UINT16)(idx | MESH_KEY_IDX_NEW_KEY));
  explicit_bzero(key, sizeof(key));
  if (res != MESH_NODE_RES_OK)
    return FALSE;
  // The phase changes only after the companion exists, because key_refresh_new_key_slot and the
  // finish depend on it. Unlike kr_enter_phase2, this sends no report to the application.
  kr_set_phase(net_key_idx, KR_PHASE_2);
  low_power_kr_set_phase_2(net_key_idx);
  return TRUE;
}

void kr_reset(void) {
  KR_TRACE(3, "Reset KR:\n");
}
