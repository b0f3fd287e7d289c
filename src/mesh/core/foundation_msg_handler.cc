/* The node's Configuration Server, node-wide half: the dispatcher of every configuration
 * message (parameter lengths checked before anything is read), the keys, node reset,
 * Composition Data and the node states. Every change is saved before its status leaves. */
#include <string.h>

#include "mesh/core/access_layer.h"
#include "mesh/core/foundation_cfg.h"
#include "mesh/core/foundation_crt_msg.h"
#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/core/mesh_util.h"
#include "mesh/core/network_layer.h"

#define FND_TRACE(d, ...) MESH_CORE_TRACE(MESH_CORE_FID_FOUNDATION_HANDLER, d, __VA_ARGS__)

// When set, NetKey Add refuses any index not already stored, as if no slot were free.
BOOLEAN mesh_core_use_one_net_key;
tavra_timer_t foundation_reset_timer;
// TRUE once the reset timer has been initialised, so that it is not stopped before that.
static BOOLEAN foundation_reset_timer_ready;

/* Any parameter length. */
#define FND_LEN_ANY 0xFF

static UINT16 fnd_le16(const UINT8 *p) {
  return (UINT16)(p[0] | (p[1] << 8));
}

// The state is passed by pointer to a local of the caller, and a key inside it may point into the
// received message, so both are valid only during the callback.
static void fnd_notify(tavra_bt_mesh_core_state_type_t type, tavra_bt_mesh_core_state_t *p_state) {
  if (mesh_core_state_changed_cb != NULL)
    mesh_core_state_changed_cb(type, p_state);
}

// Sends a reply under the node's own device key with its default TTL. The security type of the
// message being handled decides the credentials argument, so this has to be called while that
// message is still the current one.
BOOLEAN foundation_send_status_(UINT16 dst, const UINT8 *msg, UINT16 len) {
  return access_layer_send(msg, len, ACCESS_KEY_OWN_DEV, 0, dst,
                           node_nv_data.state.state_default_ttl,
                           foundation_rcv_sec_type >= MESH_SEC_TYPE_LPN, NULL, MESH_REPLY_MARKER);
}

/* A status of one opcode and one state byte. */
static void foundation_send_config_status_(UINT16 dst, UINT16 opcode, UINT8 state) {
  UINT8 msg[4];
  // mesh_core_op2be writes the opcode and returns the position after it; the message length is
  // then the distance from the start, here 2 octets of opcode plus 1 of state.
  UINT8 *p = mesh_core_op2be(msg, opcode);
  *p++ = state;
  foundation_send_status_(dst, msg, (UINT16)(p - msg));
}

// The index goes out in two octets, low one first: index 0x0123 is sent as 23 01.
static void foundation_send_netkey_status(UINT16 dst, UINT8 status, UINT16 net_key_idx) {
  UINT8 msg[5];
  UINT8 *p = mesh_core_op2be(msg, 0x8044);
  *p++ = status;
  *p++ = (UINT8)net_key_idx;
  *p++ = (UINT8)(net_key_idx >> 8);
  foundation_send_status_(dst, msg, (UINT16)(p - msg));
}

static void foundation_send_appkey_status(UINT16 dst, UINT8 status, UINT16 net_key_idx,
                                          UINT16 app_key_idx) {
  UINT8 msg[6];
  UINT8 *p = mesh_core_op2be(msg, 0x8003);
  *p++ = status;
  p = foundation_put_key_idx_pair(p, net_key_idx, app_key_idx);
  foundation_send_status_(dst, msg, (UINT16)(p - msg));
}

// Stores or, with a null key, deletes a network key and reports the outcome. The two indexes
// differ during a key refresh: the new key is stored under an index marked as new, while the
// client must see the plain index it sent.
static UINT8 mesh_set_netkey_and_respond(UINT16 dst, UINT8 slot, const UINT8 *key,
                                         UINT16 global_idx, UINT16 status_idx) {
  const UINT8 status = mesh_set_net_key(slot, key, global_idx) == MESH_NODE_RES_OK
                           ? FND_STATUS_SUCCESS
                           : FND_STATUS_STORAGE_FAILURE;
  foundation_send_netkey_status(dst, status, status_idx);
  return status;
}

// The application key counterpart: global_idx is what gets stored, possibly with the new-key mark,
// and app_key_idx is what the status shows.
static UINT8 mesh_set_appkey_and_respond(UINT16 dst, UINT8 slot, UINT8 net_slot, const UINT8 *key,
                                         UINT16 global_idx, UINT16 net_key_idx,
                                         UINT16 app_key_idx) {
  const UINT8 status = mesh_set_app_key(slot, net_slot, key, global_idx) == MESH_NODE_RES_OK
                           ? FND_STATUS_SUCCESS
                           : FND_STATUS_STORAGE_FAILURE;
  foundation_send_appkey_status(dst, status, net_key_idx, app_key_idx);
  return status;
}

// The slot must be below 64 for the shift to be defined; the loops that call this stop at 64 for
// that reason.
static BOOLEAN fnd_net_slot_used(UINT8 slot) {
  return node_nv_net_key != NULL && (node_nv_data.state.net_key_bitmask & ((UINT64)1 << slot));
}

static BOOLEAN fnd_app_slot_used(UINT8 slot) {
  return node_nv_app_key != NULL && (node_nv_data.app_key_bitmask & ((UINT64)1 << slot));
}

/* ---- network keys ---- */

static void handle_provis_netkey_add_(UINT16 src, UINT16 idx, const UINT8 *key) {
  // An index with bits above the key index range is dropped without a status, which also keeps
  // clients from passing the internal new-key and free-slot values.
  if (idx > MESH_KEY_IDX_MASK)
    return;
  UINT8 slot;
  // Adding a stored index again is harmless if the key is the same: the client may have missed the
  // first status, so it gets success. A different key under that index is refused and the stored
  // one stays.
  if (find_netkey_(idx, &slot)) {
    foundation_send_netkey_status(src,
                                  memcmp(node_nv_net_key[slot].key, key, 16) == 0
                                      ? FND_STATUS_SUCCESS
                                      : FND_STATUS_KEY_INDEX_STORED,
                                  idx);
    return;
  }
  // Checked after the lookup, so a repeated add of the stored key still succeeds in the single-key
  // mode.
  if (mesh_core_use_one_net_key || !find_netkey_(MESH_NETKEY_FIND_FREE, &slot)) {
    foundation_send_netkey_status(src, FND_STATUS_INSUFFICIENT_RESOURCES, idx);
    return;
  }
  if (mesh_set_net_key(slot, key, idx) != MESH_NODE_RES_OK) {
    foundation_send_netkey_status(src, FND_STATUS_STORAGE_FAILURE, idx);
    return;
  }
  tavra_bt_mesh_core_state_t st;
  st.net_key.index = idx;
  st.net_key.key = key;
  fnd_notify(TAVRA_BT_MESH_CORE_STATE_NET_KEY_ADD, &st);
  // A new subnet needs its own beacon, so the beacon is rebuilt once the key is stored and before
  // success is reported.
  mesh_core_update_beacon();
  foundation_send_netkey_status(src, FND_STATUS_SUCCESS, idx);
}

/* The application keys bound to a network key that is being deleted go with it, with their
 * bindings: left behind they would hold their slots for good and be bound again to whatever
 * key is later added at that index. */
static void fnd_delete_bound_appkeys(UINT16 net_idx, UINT8 net_slot) {
  // The bitmask has 64 bits, so slots are scanned only up to that even if the configured maximum
  // is larger.
  for (UINT8 i = 0; i < tavra_bt_mesh_core_app_key_max_num && i < 64; i++) {
    if (!fnd_app_slot_used(i) ||
        (node_nv_app_key[i].global_net_key_idx & MESH_KEY_IDX_MASK) != net_idx)
      continue;
    // The index is copied out first, as the slot is being given up while the index is still needed
    // for the notification.
    const UINT16 app_idx = (UINT16)(node_nv_app_key[i].global_idx & MESH_KEY_IDX_MASK);
    // Model bindings and publications are dropped while the key is still stored, and no AppKey
    // status is sent; the client only gets the NetKey status of the delete it asked for.
    foundation_appkey_deleted(app_idx);
    mesh_set_app_key(i, net_slot, NULL, app_idx);
    tavra_bt_mesh_core_state_t st;
    st.app_key.net_key_index = net_idx;
    st.app_key.index = app_idx;
    st.app_key.key = NULL;
    fnd_notify(TAVRA_BT_MESH_CORE_STATE_APP_KEY_DELETE, &st);
  }
}

/* Update, or Delete when key is null. */
static void handle_provis_netkey_update_(UINT16 src, UINT16 idx, const UINT8 *key) {
  if (idx > MESH_KEY_IDX_MASK)
    return;
  UINT8 slot;
  if (!find_netkey_(idx, &slot)) {
    // Deleting an index that is not stored counts as done, so a repeated delete succeeds; updating
    // one is an error.
    foundation_send_netkey_status(src, key != NULL ? FND_STATUS_INVALID_NETKEY : FND_STATUS_SUCCESS,
                                  idx);
    return;
  }
  MeshNvNetKey *k = &node_nv_net_key[slot];
  // The upper two bits of global_idx hold the refresh phase, so a value above 0x3FFF means a
  // refresh of this key is already under way. Index 0x0005 in phase 1 is stored as 0x4005.
  if (k->global_idx > 0x3FFF) {
    UINT8 status = FND_STATUS_CANNOT_REMOVE;
    if (key != NULL) {
      UINT8 new_slot;
      // During a refresh the same new key may be sent again and gets success, which covers a lost
      // status. Any other key is refused, because only one new key can exist per index.
      status = find_netkey_((UINT16)(idx | MESH_KEY_IDX_NEW_KEY), &new_slot) &&
                       memcmp(node_nv_net_key[new_slot].key, key, 16) == 0
                   ? FND_STATUS_SUCCESS
                   : FND_STATUS_CANNOT_UPDATE;
    }
    foundation_send_netkey_status(src, status, idx);
    return;
  }
  tavra_bt_mesh_core_state_t st;
  st.net_key.index = idx;
  if (key == NULL) {
    // The node must keep at least one network key, or it could no longer be reached for
    // configuration. The delete is refused unless some other slot is in use.
    BOOLEAN other = FALSE;
    for (UINT8 i = 0; i < tavra_bt_mesh_core_net_key_max_num && i < 64; i++)
      other = other || (i != slot && fnd_net_slot_used(i));
    if (!other) {
      foundation_send_netkey_status(src, FND_STATUS_CANNOT_REMOVE, idx);
      return;
    }
    // The bound application keys go before their network key, while the slot that ties them
    // together is still valid.
    fnd_delete_bound_appkeys(idx, slot);
    mesh_set_netkey_and_respond(src, slot, NULL, idx, idx);
    st.net_key.key = NULL;
    fnd_notify(TAVRA_BT_MESH_CORE_STATE_NET_KEY_DELETE, &st);
    return;
  }
  // An update needs a second slot, since the old and the new key live side by side until the
  // refresh ends. The check comes before the old key is marked, so a full table leaves it
  // unchanged.
  UINT8 free_slot;
  if (!find_netkey_(MESH_NETKEY_FIND_FREE, &free_slot)) {
    foundation_send_netkey_status(src, FND_STATUS_INSUFFICIENT_RESOURCES, idx);
    return;
  }
  network_layer_cache_init();
  // Marks the old key as being in phase 1 and keeps its index: 0x0005 becomes 0x4005. From now on
  // the branch above answers further updates of this index.
  k->global_idx = (UINT16)((k->global_idx & 0x3FFF) | 0x4000);
  saveNodeNvNetKey(slot);
  st.net_key.key = key;
  fnd_notify(TAVRA_BT_MESH_CORE_STATE_NET_KEY_UPDATE, &st);
  // The new key goes into the free slot with the new-key mark, so lookups by the plain index still
  // find the old one. The status carries the plain index.
  mesh_set_netkey_and_respond(src, free_slot, key, (UINT16)(idx | MESH_KEY_IDX_NEW_KEY), idx);
  // Low power and friend roles are told the slot of the new key, so this has to follow its
  // storing.
  low_power_kr_set_phase_1(free_slot);
  friend_kr_set_phase_1(free_slot);
}

static void handle_provis_netkey_get_(UINT16 src) {
  const UINT16 max = tavra_bt_mesh_core_net_key_max_num;
  // Two indexes pack into 3 octets and a last single one takes 2, after 2 octets of opcode. With 3
  // slots the size is (9 + 1) / 2 + 3 = 8, while 7 are needed.
  UINT8 *msg = (UINT8 *)tavra_bt_get_buffer((UINT16)((max * 3 + 1) / 2 + 3));
  if (msg == NULL)
    return;
  UINT16 idxs[64];
  UINT16 n = 0;
  for (UINT8 i = 0; i < max && i < 64; i++) {
    // The new copy of a key under refresh is skipped, so each index is listed once.
    if (fnd_net_slot_used(i) && !(node_nv_net_key[i].global_idx & MESH_KEY_IDX_NEW_KEY))
      idxs[n++] = (UINT16)(node_nv_net_key[i].global_idx & MESH_KEY_IDX_MASK);
  }
  UINT8 *p = mesh_core_op2be(msg, 0x8043);
  p += foundation_pack_key_idxs(p, idxs, n);
  foundation_send_status_(src, msg, (UINT16)(p - msg));
  tavra_bt_free_buffer(msg);
}

/* ---- application keys ---- */

static void handle_provis_appkey_add_(UINT16 src, UINT16 net_idx, UINT16 app_idx,
                                      const UINT8 *key) {
  UINT8 net_slot, app_slot, unused_net;
  UINT16 bound_net;
  // The network key is checked first: an application key cannot be stored without the slot it is
  // bound to.
  if (!find_netkey_(net_idx, &net_slot)) {
    foundation_send_appkey_status(src, FND_STATUS_INVALID_NETKEY, net_idx, app_idx);
    return;
  }
  // A stored index succeeds only if both the binding and the key match. A different network key is
  // reported before the key itself is compared.
  if (foundation_find_appkey_(app_idx, &app_slot, &unused_net, &bound_net)) {
    UINT8 status = FND_STATUS_SUCCESS;
    if (bound_net != net_idx)
      status = FND_STATUS_INVALID_NETKEY;
    else if (memcmp(node_nv_app_key[app_slot].key, key, 16) != 0)
      status = FND_STATUS_KEY_INDEX_STORED;
    foundation_send_appkey_status(src, status, net_idx, app_idx);
    return;
  }
  // The index 0xFFFF asks for a free slot instead of a key; app_slot then holds that slot.
  if (!foundation_find_appkey_(0xFFFF, &app_slot, &unused_net, &bound_net)) {
    foundation_send_appkey_status(src, FND_STATUS_INSUFFICIENT_RESOURCES, net_idx, app_idx);
    return;
  }
  mesh_set_appkey_and_respond(src, app_slot, net_slot, key, app_idx, net_idx, app_idx);
  tavra_bt_mesh_core_state_t st;
  st.app_key.net_key_index = net_idx;
  st.app_key.index = app_idx;
  st.app_key.key = key;
  fnd_notify(TAVRA_BT_MESH_CORE_STATE_APP_KEY_ADD, &st);
}

/* Update, or Delete when key is null. */
static void handle_provis_appkey_update_(UINT16 src, UINT16 net_idx, UINT16 app_idx,
                                         const UINT8 *key) {
  UINT8 net_slot, app_slot, unused_net;
  UINT16 bound_net;
  if (!find_netkey_(net_idx, &net_slot)) {
    foundation_send_appkey_status(src, FND_STATUS_INVALID_NETKEY, net_idx, app_idx);
    return;
  }
  if (!foundation_find_appkey_(app_idx, &app_slot, &unused_net, &bound_net)) {
    // As with network keys, deleting an absent key succeeds and updating one fails.
    foundation_send_appkey_status(src, key != NULL ? FND_STATUS_INVALID_APPKEY : FND_STATUS_SUCCESS,
                                  net_idx, app_idx);
    return;
  }
  // Must be tested before the lookups further down, because they reuse bound_net and overwrite it.
  if (bound_net != net_idx) {
    foundation_send_appkey_status(src, FND_STATUS_INVALID_BINDING, net_idx, app_idx);
    return;
  }
  MeshNvAppKey *ak = &node_nv_app_key[app_slot];
  // A phase in the upper bits means this key already has a new copy. A delete is then refused, and
  // an update succeeds only if it repeats the key already held by that copy.
  if (ak->global_idx > 0x3FFF) {
    UINT8 status = FND_STATUS_CANNOT_REMOVE;
    if (key != NULL) {
      UINT8 new_slot;
      status = foundation_find_appkey_((UINT16)(app_idx | MESH_KEY_IDX_NEW_KEY), &new_slot,
                                       &unused_net, &bound_net) &&
                       memcmp(node_nv_app_key[new_slot].key, key, 16) == 0
                   ? FND_STATUS_SUCCESS
                   : FND_STATUS_CANNOT_UPDATE;
    }
    foundation_send_appkey_status(src, status, net_idx, app_idx);
    return;
  }
  tavra_bt_mesh_core_state_t st;
  st.app_key.net_key_index = net_idx;
  st.app_key.index = app_idx;
  st.app_key.key = key;
  if (key == NULL) {
    /* The models' bindings and publications go first, so that an index added again later
     * starts unbound. */
    foundation_appkey_deleted(app_idx);
    mesh_set_appkey_and_respond(src, app_slot, net_slot, NULL, app_idx, net_idx, app_idx);
    fnd_notify(TAVRA_BT_MESH_CORE_STATE_APP_KEY_DELETE, &st);
    return;
  }
  // An application key may be replaced only while its network key is being refreshed. A network
  // key stored as 0x0005 is in no phase and the update is refused; at 0x4005 it goes on.
  if (node_nv_net_key[net_slot].global_idx <= 0x3FFF) {
    foundation_send_appkey_status(src, FND_STATUS_CANNOT_UPDATE, net_idx, app_idx);
    return;
  }
  UINT8 free_slot;
  if (!foundation_find_appkey_(0xFFFF, &free_slot, &unused_net, &bound_net)) {
    foundation_send_appkey_status(src, FND_STATUS_INSUFFICIENT_RESOURCES, net_idx, app_idx);
    return;
  }
  // The old key is marked and saved before the new copy is stored next to it, in the same way as
  // for a network key: index 0x0012 becomes 0x4012.
  ak->global_idx = (UINT16)((ak->global_idx & 0x3FFF) | 0x4000);
  saveNodeNvAppKey(app_slot);
  mesh_set_appkey_and_respond(src, free_slot, net_slot, key,
                              (UINT16)(app_idx | MESH_KEY_IDX_NEW_KEY), net_idx, app_idx);
  fnd_notify(TAVRA_BT_MESH_CORE_STATE_APP_KEY_UPDATE, &st);
}

static void handle_provis_appkey_get_(UINT16 src, UINT16 net_idx) {
  if (net_idx > MESH_KEY_IDX_MASK)
    return;
  const UINT16 max = tavra_bt_mesh_core_app_key_max_num;
  // Opcode, status and network key index take 5 octets, the packed indexes the rest: with 3 slots
  // (9 + 1) / 2 + 5 = 10.
  UINT8 *msg = (UINT8 *)tavra_bt_get_buffer((UINT16)((max * 3 + 1) / 2 + 5));
  if (msg == NULL)
    return;
  UINT8 slot;
  // An unknown network key still gets a full reply with its index and the error, only without a
  // list.
  const UINT8 status =
      find_netkey_(net_idx, &slot) ? FND_STATUS_SUCCESS : FND_STATUS_INVALID_NETKEY;
  UINT8 *p = mesh_core_op2be(msg, 0x8002);
  *p++ = status;
  *p++ = (UINT8)net_idx;
  *p++ = (UINT8)(net_idx >> 8);
  if (status == FND_STATUS_SUCCESS) {
    UINT16 idxs[64];
    UINT16 n = 0;
    for (UINT8 i = 0; i < max && i < 64; i++) {
      // Only keys bound to the requested network key are listed, and the new copy of a key under
      // refresh is left out.
      if (fnd_app_slot_used(i) && node_nv_app_key[i].global_net_key_idx == net_idx &&
          !(node_nv_app_key[i].global_idx & MESH_KEY_IDX_NEW_KEY))
        idxs[n++] = (UINT16)(node_nv_app_key[i].global_idx & MESH_KEY_IDX_MASK);
    }
    p += foundation_pack_key_idxs(p, idxs, n);
  }
  foundation_send_status_(src, msg, (UINT16)(p - msg));
  tavra_bt_free_buffer(msg);
}

/* ---- node reset and Composition Data ---- */

static void foundation_reset_timer_callback(uintptr_t param) {
  FND_TRACE(1, "delayed Node Reset:\n");
  tavra_bt_mesh_core_state_t st;
  // Clears the fields that are not set below, so that the application does not read stack
  // contents.
  memset(&st, 0, sizeof(st));
  st.node_state.provisioned = FALSE;
  st.node_state.proxy_on = FALSE;
  // The application hears that the node is no longer provisioned before the reset wipes the
  // stack's state.
  fnd_notify(TAVRA_BT_MESH_CORE_STATE_NODE_STATE, &st);
  mesh_core_reset(TRUE, TRUE);
}

static void handle_provis_node_reset_(UINT16 src) {
  UINT8 msg[2];
  // The status is sent before the delay starts, because it needs the keys that the reset removes.
  // The delay gives it time to leave the node.
  foundation_send_status_(src, msg, (UINT16)(mesh_core_op2be(msg, 0x804A) - msg));
  // A repeated request stops the pending timer first, so there is one reset, counted from the last
  // request.
  if (foundation_reset_timer_ready)
    tavra_stop_timer(&foundation_reset_timer);
  tavra_init_timer(&foundation_reset_timer, foundation_reset_timer_callback, 0,
                   TAVRA_MILLI_SECONDS_TIMER);
  foundation_reset_timer_ready = TRUE;
  tavra_start_timer(&foundation_reset_timer, FND_NODE_RESET_DELAY_MS);
}

// Cancels a pending delayed reset. Clearing the flag makes the next request initialise the timer
// afresh without stopping it first.
void foundation_msg_handler_reset(void) {
  if (foundation_reset_timer_ready)
    tavra_stop_timer(&foundation_reset_timer);
  foundation_reset_timer_ready = FALSE;
}

/* Page 0 whatever page is asked; a node whose page does not fit one access message gets no
 * reply. */
static void handle_config_compos_data_get_(UINT16 src, UINT8 page) {
  const tavra_bt_mesh_core_config_t *cfg = mesh_core_config;
  if (cfg == NULL)
    return;
  UINT8 msg[ACCESS_PDU_MAX];
  UINT16 n = 0;
  // Counts every octet but writes only those that fit, so after the page is built n is the length
  // it would need. This lets one check at the end replace one at each write.
  auto put8 = [&](UINT8 v) {
    if (n < sizeof(msg))
      msg[n] = v;
    n++;
  };
  auto put16 = [&](UINT16 v) {
    put8((UINT8)v);
    put8((UINT8)(v >> 8));
  };
  // One octet of opcode and then the page number 0. With the four identifiers and the feature bits
  // the fixed part is 12 octets long.
  put8(0x02);
  put8(0x00);
  put16(cfg->company_id);
  put16(cfg->product_id);
  put16(cfg->vendor_id);
  put16(cfg->replay_cache_size);
  // The feature bits on air have their own order, so the configuration flags are translated one by
  // one: relay and friend together give 0x05.
  UINT8 features = 0;
  if (cfg->features & MESH_FEATURE_RELAY)
    features |= 0x01;
  if (cfg->features & MESH_FEATURE_PROXY)
    features |= 0x02;
  if (cfg->features & MESH_FEATURE_FRIEND)
    features |= 0x04;
  if (cfg->features & MESH_FEATURE_LOW_POWER)
    features |= 0x08;
  put8(features);
  put8(0x00);
  for (UINT8 e = 0; e < cfg->elements_num; e++) {
    const tavra_bt_mesh_core_config_element_t *el = &cfg->elements[e];
    UINT8 nums = 0, numv = 0;
    // The counts precede the model lists in the page, so the models are gone through once for
    // counting and then twice for writing. Company id 0xFFFF marks a model that has no vendor.
    for (UINT8 m = 0; m < el->models_num; m++)
      (el->models[m].company_id == 0xFFFF ? nums : numv)++;
    put16(el->location);
    put8(nums);
    put8(numv);
    // Models without a vendor come first with 2 octets each, then vendor models with 4. An element
    // with two of the former and one of the latter takes 4 + 4 + 4 = 12 octets.
    for (UINT8 m = 0; m < el->models_num; m++) {
      if (el->models[m].company_id == 0xFFFF)
        put16(el->models[m].model_id);
    }
    for (UINT8 m = 0; m < el->models_num; m++) {
      if (el->models[m].company_id != 0xFFFF) {
        put16(el->models[m].company_id);
        put16(el->models[m].model_id);
      }
    }
  }
  // A cut page would mislead the client about the elements, so none is sent.
  if (n > sizeof(msg)) {
    FND_TRACE(1, "!Composition Data: %d bytes do not fit one message, not sent\n", n);
    return;
  }
  // Marked only when a complete page is about to be sent; the returns above leave the flag as it
  // was.
  foundation_static_config.state |= 0x01;
  access_layer_send(msg, n, ACCESS_KEY_OWN_DEV, 0, src, MESH_USE_DEFAULT_TTL,
                    foundation_rcv_sec_type >= MESH_SEC_TYPE_LPN, NULL, NULL);
}

/* ---- node states ---- */

/* One-time advertising parameters for the heartbeat that a feature change may send. */
static void fnd_heartbeat_adv_params(void) {
  // These apply to a single send, so they must be set right before the heartbeat call that follows
  // a feature change.
  mesh_set_adv_params(255, 0, 0, 4, node_nv_data.heartbeat_publication.dst, 0);
}

/* A new value of a one-byte node state is kept and saved: TRUE then. */
static BOOLEAN fnd_state_store(UINT8 *cur, UINT8 value) {
  // An equal value saves nothing, which spares the storage a write and lets callers skip beacon
  // and heartbeat work.
  if (value == *cur)
    return FALSE;
  *cur = value;
  mesh_save_node_nv_data();
  return TRUE;
}

/* A state the node may lack: Set leaves it alone when either the node or the message says not
 * supported. */
static BOOLEAN fnd_feature_state_store(UINT8 *cur, UINT8 value) {
  // Evaluation stops at the first "not supported", so the store is reached only when both sides
  // allow it.
  return value != MESH_STATE_NOT_SUPPORTED && *cur != MESH_STATE_NOT_SUPPORTED &&
         fnd_state_store(cur, value);
}

static void handle_config_beacon_set_(UINT16 src, UINT8 value) {
  // An out-of-range value is dropped without a status. A valid one always gets the stored state
  // back, even when nothing changed.
  if (value > 1)
    return;
  if (fnd_state_store(&node_nv_data.state.state_sec_net_beacon, value))
    mesh_core_update_beacon();
  foundation_send_config_status_(src, 0x800B, node_nv_data.state.state_sec_net_beacon);
}

static void handle_config_default_ttl_set_(UINT16 src, UINT8 value) {
  // TTL 1 is not allowed as a default, and values from 0x80 on do not fit the 7-bit TTL. 0 and
  // 0x02 to 0x7F pass.
  if (value == 0x01 || value >= 0x80)
    return;
  fnd_state_store(&node_nv_data.state.state_default_ttl, value);
  foundation_send_config_status_(src, 0x800E, node_nv_data.state.state_default_ttl);
}

static void handle_config_proxy_set_(UINT16 src, UINT8 value) {
  if (value > 2)
    return;
  UINT8 *cur = &node_nv_data.state.state_gatt_proxy;
  // All follow-up work depends on a real change. A node without proxy support comes out here
  // unchanged and its status says so.
  if (fnd_feature_state_store(cur, value)) {
    fnd_heartbeat_adv_params();
    foundation_heartbeat_proxy_state_changed();
    if (value == MESH_STATE_OFF) {
      // With the proxy off no subnet can advertise its identity, so the identity bits of each
      // stored key are cleared. This comes before the beacon update, which then works from the new
      // states.
      for (UINT8 i = 0; i < tavra_bt_mesh_core_net_key_max_num && i < 64; i++) {
        if (fnd_net_slot_used(i) &&
            (node_nv_net_key[i].state & MESH_NODE_IDENTITY_MASK) != MESH_NODE_IDENTITY_STOPPED) {
          // Only the identity bits go; a slot whose bits are already at the stopped value is not
          // written again.
          node_nv_net_key[i].state &= (UINT8)~MESH_NODE_IDENTITY_MASK;
          saveNodeNvNetKey(i);
        }
      }
    }
    mesh_core_update_beacon();
  }
  foundation_send_config_status_(src, 0x8014, *cur);
}

static void handle_config_friend_set_(UINT16 src, UINT8 value) {
  if (value > 2)
    return;
  UINT8 *cur = &node_nv_data.state.state_friend;
  if (fnd_feature_state_store(cur, value)) {
    // Switching the feature off ends the friendships before the change is announced in a heartbeat
    // and the beacon is updated.
    if (value == MESH_STATE_OFF)
      friend_reset(TRUE);
    fnd_heartbeat_adv_params();
    foundation_heartbeat_friend_state_changed();
    mesh_core_update_beacon();
  }
  foundation_send_config_status_(src, 0x8011, *cur);
}

static void foundation_send_config_relay_status_(UINT16 src) {
  UINT8 msg[4];
  UINT8 *p = mesh_core_op2be(msg, 0x8028);
  *p++ = node_nv_data.state.state_relay;
  *p++ = node_nv_data.state.state_relay_retrans;
  foundation_send_status_(src, msg, (UINT16)(p - msg));
}

static void handle_config_relay_set_(UINT16 src, const UINT8 *params, UINT16 len) {
  // The table lets any length through for this message, so the length is checked here, and before
  // the parameters are read.
  if (len != 2 || params[0] > 2)
    return;
  mesh_core_node_state_t *s = &node_nv_data.state;
  // Relay state and retransmission are compared together: a change of either one saves both and
  // triggers the heartbeat.
  const BOOLEAN same = params[0] == s->state_relay && params[1] == s->state_relay_retrans;
  // If the node or the request says "not supported", neither value is stored, but the status below
  // is still sent.
  if (s->state_relay != MESH_STATE_NOT_SUPPORTED && params[0] != MESH_STATE_NOT_SUPPORTED &&
      !same) {
    s->state_relay = params[0];
    s->state_relay_retrans = params[1];
    mesh_save_node_nv_data();
    fnd_heartbeat_adv_params();
    foundation_heartbeat_relay_state_changed();
  }
  foundation_send_config_relay_status_(src);
}

static void handle_config_net_transmit_set_(UINT16 src, UINT8 value) {
  // Every value of the octet is accepted, and nothing else has to be told when it changes.
  fnd_state_store(&node_nv_data.state.state_net_trans, value);
  foundation_send_config_status_(src, 0x8025, node_nv_data.state.state_net_trans);
}

static void handle_config_lpn_poll_timeout_get_(UINT16 src, const UINT8 *params) {
  const UINT16 lpn = fnd_le16(params);
  // A low power node is named by its unicast address, 0x0001 to 0x7FFF; anything else gets no
  // reply.
  if (lpn == 0 || lpn > 0x7FFF)
    return;
  const UINT32 to = friend_get_poll_timeout(lpn);
  // The reply has 2 octets of opcode, 2 of address and 3 of timeout, low octet first. Only the low
  // 24 bits of the timeout are sent: 0x012345 goes out as 45 23 01.
  UINT8 msg[7];
  UINT8 *p = mesh_core_op2be(msg, 0x802E);
  *p++ = (UINT8)lpn;
  *p++ = (UINT8)(lpn >> 8);
  *p++ = (UINT8)to;
  *p++ = (UINT8)(to >> 8);
  *p++ = (UINT8)(to >> 16);
  foundation_send_status_(src, msg, (UINT16)(p - msg));
}

/* ---- dispatch ---- */

/* A configuration message's handler, called with parameters of an accepted length. */
typedef void (*tFND_HANDLER)(UINT16 src, UINT16 opcode, const UINT8 *params, UINT16 len);

/* One configuration message: its opcode, the one or two parameter lengths it accepts (or
 * FND_LEN_ANY, for a handler that checks its own) and its handler. */
typedef struct {
  // Each opcode has one row; the dispatcher takes the first match.
  UINT16 opcode;
  // FND_LEN_ANY is looked for here only, so a row that uses it must have it in this field.
  UINT8 len1;
  // Equal to len1 when a single length is valid. Messages that name a model have two lengths,
  // since a vendor model id is 2 octets longer.
  UINT8 len2;
  // Runs only after the length check, so a row with fixed lengths may read that many octets
  // without checking again.
  tFND_HANDLER handler;
} tFND_MSG;

/* A row's handler: the requester, the opcode and the parameters. */
#define FND_ON                                                                 \
  []([[maybe_unused]] UINT16 src, [[maybe_unused]] UINT16 opcode,              \
     [[maybe_unused]] const UINT8 *p, [[maybe_unused]] UINT16 len) -> void

/* The NetKey and AppKey Index packed in 3 octets. */
static UINT16 fnd_net_idx(const UINT8 *p) {
  // The first index takes the first octet and the low half of the second: octets 23 61 45 give
  // 0x123.
  return (UINT16)(p[0] | ((p[1] & 0x0F) << 8));
}

static UINT16 fnd_app_idx(const UINT8 *p) {
  // The second index takes the high half of the second octet and the whole third: octets 23 61 45
  // give 0x456.
  return (UINT16)((p[1] >> 4) | (p[2] << 4));
}

// The Get rows read through this pointer when a message arrives, so they report the current state
// and not the one at startup.
static mesh_core_node_state_t *const fnd_state = &node_nv_data.state;

// clang-format off
static const tFND_MSG foundation_msgs[] = {
    {0x00, 19, 19,
     FND_ON { handle_provis_appkey_add_(src, fnd_net_idx(p), fnd_app_idx(p), p + 3); }},
    {0x01, 19, 19,
     FND_ON { handle_provis_appkey_update_(src, fnd_net_idx(p), fnd_app_idx(p), p + 3); }},
    {0x03, 11, 13, FND_ON { handle_config_publication_set_(FALSE, p, len, src); }},
    {0x8000, 3, 3,
     FND_ON { handle_provis_appkey_update_(src, fnd_net_idx(p), fnd_app_idx(p), NULL); }},
    {0x8001, 2, 2, FND_ON { handle_provis_appkey_get_(src, fnd_le16(p)); }},
    {0x8008, 1, 1, FND_ON { handle_config_compos_data_get_(src, p[0]); }},
    {0x8009, 0, 0,
     FND_ON { foundation_send_config_status_(src, 0x800B, fnd_state->state_sec_net_beacon); }},
    {0x800A, 1, 1, FND_ON { handle_config_beacon_set_(src, p[0]); }},
    {0x800C, 0, 0,
     FND_ON { foundation_send_config_status_(src, 0x800E, fnd_state->state_default_ttl); }},
    {0x800D, 1, 1, FND_ON { handle_config_default_ttl_set_(src, p[0]); }},
    {0x800F, 0, 0,
     FND_ON { foundation_send_config_status_(src, 0x8011, fnd_state->state_friend); }},
    {0x8010, 1, 1, FND_ON { handle_config_friend_set_(src, p[0]); }},
    {0x8012, 0, 0,
     FND_ON { foundation_send_config_status_(src, 0x8014, fnd_state->state_gatt_proxy); }},
    {0x8013, 1, 1, FND_ON { handle_config_proxy_set_(src, p[0]); }},
    {0x8018, 4, 6, FND_ON { handle_config_publication_get_(p, len, src); }},
    {0x801A, 25, 27, FND_ON { handle_config_publication_set_(TRUE, p, len, src); }},
    {0x801B, 6, 8, FND_ON { handle_config_subs_add_del_ovr_(opcode, src, p, len); }},
    {0x801C, 6, 8, FND_ON { handle_config_subs_add_del_ovr_(opcode, src, p, len); }},
    {0x801D, 4, 6, FND_ON { handle_config_subs_del_all_(src, p, len); }},
    {0x801E, 6, 8, FND_ON { handle_config_subs_add_del_ovr_(opcode, src, p, len); }},
    {0x8020, 20, 22, FND_ON { handle_config_subs_add_del_ovr_(opcode, src, p, len); }},
    {0x8021, 20, 22, FND_ON { handle_config_subs_add_del_ovr_(opcode, src, p, len); }},
    {0x8022, 20, 22, FND_ON { handle_config_subs_add_del_ovr_(opcode, src, p, len); }},
    {0x8023, 0, 0,
     FND_ON { foundation_send_config_status_(src, 0x8025, fnd_state->state_net_trans); }},
    {0x8024, 1, 1, FND_ON { handle_config_net_transmit_set_(src, p[0]); }},
    {0x8026, 0, 0, FND_ON { foundation_send_config_relay_status_(src); }},
    {0x8027, FND_LEN_ANY, FND_LEN_ANY, FND_ON { handle_config_relay_set_(src, p, len); }},
    {0x8029, 4, 4, FND_ON { handle_config_subs_get_(p, len, src); }},
    {0x802B, 6, 6, FND_ON { handle_config_subs_get_(p, len, src); }},
    {0x802D, 2, 2, FND_ON { handle_config_lpn_poll_timeout_get_(src, p); }},
    {0x8038, FND_LEN_ANY, FND_LEN_ANY,
     FND_ON { foundation_heartbeat_handle_publication_get(src, p, len); }},
    {0x8039, FND_LEN_ANY, FND_LEN_ANY,
     FND_ON { foundation_heartbeat_handle_publication_set(src, p, len); }},
    {0x803A, FND_LEN_ANY, FND_LEN_ANY,
     FND_ON { foundation_heartbeat_handle_subs_get(src, p, len); }},
    {0x803B, FND_LEN_ANY, FND_LEN_ANY,
     FND_ON { foundation_heartbeat_handle_subs_set(src, p, len); }},
    {0x803D, 6, 8, FND_ON { handle_provis_model_app_bind_(src, p, len); }},
    {0x803F, 6, 8, FND_ON { handle_provis_model_app_unbind_(src, p, len); }},
    {0x8040, 18, 18, FND_ON { handle_provis_netkey_add_(src, fnd_le16(p), p + 2); }},
    {0x8041, 2, 2, FND_ON { handle_provis_netkey_update_(src, fnd_le16(p), NULL); }},
    {0x8042, 0, 0, FND_ON { handle_provis_netkey_get_(src); }},
    {0x8045, 18, 18, FND_ON { handle_provis_netkey_update_(src, fnd_le16(p), p + 2); }},
    {0x8046, 2, 2, FND_ON { handle_node_identity_get_(src, p, len); }},
    {0x8047, 3, 3, FND_ON { handle_node_identity_set_(src, p, len); }},
    {0x8049, 0, 0, FND_ON { handle_provis_node_reset_(src); }},
    {0x804B, 4, 4, FND_ON { handle_provis_model_app_get_(src, p, len); }},
    {0x804D, 6, 6, FND_ON { handle_provis_model_app_get_(src, p, len); }},
};
// clang-format on

tavra_bool_t foundation_handle_int(UINT16 src_id, UINT8 ttl, UINT16 opcode, const UINT8 *params,
                                   UINT16 params_len) {
  // Stays null when the opcode is in no row; the caller then learns from FALSE that this is not a
  // configuration message and may treat it otherwise.
  const tFND_MSG *e = NULL;
  for (const tFND_MSG &m : foundation_msgs) {
    if (m.opcode == opcode) {
      e = &m;
      break;
    }
  }
  if (e == NULL)
    return FALSE;
  // Exactly the listed lengths pass, not the range between them: a row with 11 and 13 rejects 12.
  if (e->len1 != FND_LEN_ANY && params_len != e->len1 && params_len != e->len2) {
    FND_TRACE(2, "!foundation_handle_int: opcode:%x bad len:%d\n", opcode, params_len);
    // A message of a known opcode but wrong length counts as handled: it is dropped without a
    // reply, and the caller is not to look further.
    return TRUE;
  }
  FND_TRACE(4, "foundation_handle_int: src:%x opcode:%x len:%d\n", src_id, opcode, params_len);
  // The parameters are handed on without a copy, and keys in them are passed to the handlers as
  // pointers into this buffer, so it must stay valid until the call returns.
  e->handler(src_id, opcode, params, params_len);
  return TRUE;
}
