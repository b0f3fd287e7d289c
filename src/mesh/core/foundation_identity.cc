/* Node identity: one seconds timer serves every subnet; its target says whose proxy advert
 * carries a Node Identity (a key slot, 253 the primary subnet after provisioning, 254 every
 * subnet) or answers a proxy-on-demand request (0x80 + slot); 255 is none. Each subnet's state
 * lives in bits 0-1 of its key slot's state. Stack task only. */
#include "mesh/core/foundation_cfg.h"
#include "mesh/core/foundation_crt_msg.h"
#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/core/network_layer.h"

// Trace lines from this module go out under the identity feature id, so they can be filtered apart
// from the rest of the stack.
#define NI_TRACE(d, ...) MESH_CORE_TRACE(MESH_CORE_FID_IDENTITY, d, __VA_ARGS__)

// Current target of the timer. Callers must read it before changing it, since stopping the old
// target depends on the value still held here.
UINT8 foundation_node_identity_timer_net_key_idx = FND_NODE_IDENTITY_NONE;
// Tick count in milliseconds at which the running period ends; 0 while no period runs.
UINT64 foundation_node_identity_timer_end;
static tavra_timer_t node_identity_timer;
// Guards the timer: it is initialised once, and reset must not stop a timer that was never
// initialised.
static BOOLEAN node_identity_timer_inited;

static BOOLEAN ni_is_slot(UINT8 target) {
  return target < FND_NODE_IDENTITY_PROXY_ON_DEMAND;
}

static BOOLEAN ni_is_on_demand(UINT8 target) {
  return target >= FND_NODE_IDENTITY_PROXY_ON_DEMAND && target < FND_NODE_IDENTITY_AFTER_PROV;
}

// The limit of 64 keeps the shift within the 64-bit key bitmask; a target byte can be as high as
// 0x7F and still count as a slot.
static BOOLEAN ni_slot_has_key(UINT8 slot) {
  return node_nv_net_key != NULL && slot < tavra_bt_mesh_core_net_key_max_num && slot < 64 &&
         (node_nv_data.state.net_key_bitmask & ((UINT64)1 << slot)) != 0;
}

// Replaces only the identity bits and keeps the others: a state of 0x05 with identity 2 becomes
// 0x06. The caller must have checked that the slot holds a key.
static void ni_set_subnet_state(UINT8 slot, UINT8 identity) {
  MeshNvNetKey *k = &node_nv_net_key[slot];
  k->state = (UINT8)((k->state & ~MESH_NODE_IDENTITY_MASK) | identity);
  saveNodeNvNetKey(slot);
}

static void foundation_node_identity_timer_callback_(uintptr_t param) {
  // A copy is taken because the shared target is cleared below, while the last step still needs to
  // know what has expired.
  const UINT8 target = foundation_node_identity_timer_net_key_idx;
  NI_TRACE(3, "Node Identity timer: node_identity_timer_net_key_idx:%x\n", target);
  foundation_node_identity_timer_end = 0;
  if (target == FND_NODE_IDENTITY_NONE)
    return;
  // The key may have been deleted while the timer ran, so its slot is checked again before
  // anything is written and saved.
  if (ni_is_slot(target) && ni_slot_has_key(target))
    ni_set_subnet_state(target, MESH_NODE_IDENTITY_STOPPED);
  // The target is cleared before the beacon update, so that the update no longer sees the expired
  // identity as current.
  foundation_node_identity_timer_net_key_idx = FND_NODE_IDENTITY_NONE;
  mesh_core_update_beacon();
  // On a low power node, low power operation starts only here, once the advertising period after
  // provisioning has run out.
  if (target == FND_NODE_IDENTITY_AFTER_PROV && mesh_core_config != NULL &&
      (mesh_core_config->features & MESH_FEATURE_LOW_POWER))
    low_power_init(mesh_core_config);
}

static void ni_timer_prepare(void) {
  if (!node_identity_timer_inited) {
    tavra_init_timer(&node_identity_timer, foundation_node_identity_timer_callback_, 0,
                     TAVRA_SECONDS_TIMER);
    node_identity_timer_inited = TRUE;
  }
}

/* Stops a running target; a subnet it served has its identity stopped. */
static void ni_stop_target(void) {
  // The target itself is left unchanged, so each caller has to store a new one afterwards.
  const UINT8 old = foundation_node_identity_timer_net_key_idx;
  if (old == FND_NODE_IDENTITY_NONE)
    return;
  tavra_stop_timer(&node_identity_timer);
  foundation_node_identity_timer_end = 0;
  if (ni_is_slot(old) && ni_slot_has_key(old))
    ni_set_subnet_state(old, MESH_NODE_IDENTITY_STOPPED);
}

// Records the end for readers and starts the timer. Widening before the multiplication keeps long
// periods from overflowing 32 bits; 60 seconds adds 60000 ticks.
static void ni_start(UINT32 seconds) {
  foundation_node_identity_timer_end =
      tavra_bt_mesh_core_get_tick_count() + (UINT64)seconds * 1000;
  tavra_start_timer(&node_identity_timer, seconds);
}

// Moves the timer to a new target and tells whether the target differs from the old one. Setting
// the same target again restarts its period but returns FALSE. The beacon is not updated here;
// callers do that when they get TRUE.
tavra_bool_t set_node_identity_timer_state(UINT8 target) {
  ni_timer_prepare();
  const UINT8 old = foundation_node_identity_timer_net_key_idx;
  // An on-demand request must not cut short the period after provisioning, which also leads to the
  // low power start.
  if (ni_is_on_demand(target) && old == FND_NODE_IDENTITY_AFTER_PROV)
    return FALSE;
  // Must come before the new target is stored, because it finds the subnet to stop through the old
  // one.
  ni_stop_target();
  foundation_node_identity_timer_net_key_idx = target;
  if (target != FND_NODE_IDENTITY_NONE)
    ni_start(ni_is_on_demand(target) ? FND_NODE_IDENTITY_ON_DEMAND_S : FND_NODE_IDENTITY_S);
  return target != old;
}

void tavra_bt_mesh_core_set_node_identity(void) {
  ni_timer_prepare();
  const UINT8 old = foundation_node_identity_timer_net_key_idx;
  ni_stop_target();
  foundation_node_identity_timer_net_key_idx = FND_NODE_IDENTITY_ALL;
  ni_start(FND_NODE_IDENTITY_S);
  // When every subnet was already being advertised, only the period is extended and the beacon can
  // stay as it is.
  if (old != FND_NODE_IDENTITY_ALL)
    mesh_core_update_beacon();
}

// On-demand targets do not count, since they answer a proxy request and carry no Node Identity.
tavra_bool_t foundation_node_identity_is_active(void) {
  const UINT8 t = foundation_node_identity_timer_net_key_idx;
  return ni_is_slot(t) || t == FND_NODE_IDENTITY_AFTER_PROV || t == FND_NODE_IDENTITY_ALL;
}

// Drops the target without saving any subnet state or updating the beacon, unlike a stop through
// the target setter.
void foundation_node_identity_reset(void) {
  if (node_identity_timer_inited)
    tavra_stop_timer(&node_identity_timer);
  foundation_node_identity_timer_net_key_idx = FND_NODE_IDENTITY_NONE;
  foundation_node_identity_timer_end = 0;
}

// The result is dropped, so a caller that needs the beacon to follow must update it itself.
void foundation_node_identity_stop(void) {
  set_node_identity_timer_state(FND_NODE_IDENTITY_NONE);
}

void foundation_send_node_identity_status_(UINT16 src, UINT8 status, UINT16 net_key_idx,
                                           UINT8 identity) {
  // Address 0 is the unassigned address, so there is nobody to answer.
  if (src == 0)
    return;
  UINT8 msg[8];
  const UINT16 len = foundation_crt_node_identity_status_msg(msg, status, net_key_idx, identity);
  foundation_send_status_(src, msg, len);
}

void handle_node_identity_get_(UINT16 src, const UINT8 *params, UINT16 len) {
  if (len != 2)
    return;
  const UINT16 idx = (UINT16)((params[0] | (params[1] << 8)) & MESH_KEY_IDX_MASK);
  UINT8 slot;
  if (!find_netkey_(idx, &slot)) {
    foundation_send_node_identity_status_(src, FND_STATUS_INVALID_NETKEY, idx, 0);
    return;
  }
  foundation_send_node_identity_status_(src, FND_STATUS_SUCCESS, idx,
                                        node_nv_net_key[slot].state & MESH_NODE_IDENTITY_MASK);
}

void handle_node_identity_set_(UINT16 src, const UINT8 *params, UINT16 len) {
  if (len != 3)
    return;
  const UINT16 idx = (UINT16)((params[0] | (params[1] << 8)) & MESH_KEY_IDX_MASK);
  UINT8 identity = params[2];
  if (identity > MESH_NODE_IDENTITY_NOT_SUPPORTED)
    return;
  UINT8 slot;
  if (!find_netkey_(idx, &slot)) {
    // For an unknown key the status repeats the identity that was asked for, as there is no stored
    // state to report.
    foundation_send_node_identity_status_(src, FND_STATUS_INVALID_NETKEY, idx, identity);
    return;
  }
  // Without proxy support any accepted request turns into "not supported", which is then stored
  // and reported. With proxy support a client may not set that value, and its message gets no
  // reply.
  if (node_nv_data.state.state_gatt_proxy == MESH_STATE_NOT_SUPPORTED)
    identity = MESH_NODE_IDENTITY_NOT_SUPPORTED;
  else if (identity == MESH_NODE_IDENTITY_NOT_SUPPORTED)
    return;
  // A request for the state already held only gets a status; asking for Running twice does not
  // extend the period.
  if (identity != (node_nv_net_key[slot].state & MESH_NODE_IDENTITY_MASK)) {
    ni_set_subnet_state(slot, identity);
    BOOLEAN changed = FALSE;
    // Running takes the timer over from whatever it served. Stopping touches the timer only if it
    // serves this very slot, so another subnet's period goes on.
    if (identity == MESH_NODE_IDENTITY_RUNNING)
      changed = set_node_identity_timer_state(slot);
    else if (foundation_node_identity_timer_net_key_idx == slot)
      changed = set_node_identity_timer_state(FND_NODE_IDENTITY_NONE);
    if (changed)
      mesh_core_update_beacon();
  }
  // The state is read back from the slot, so the reply shows what is stored and not what was
  // requested.
  foundation_send_node_identity_status_(src, FND_STATUS_SUCCESS, idx,
                                        node_nv_net_key[slot].state & MESH_NODE_IDENTITY_MASK);
}
