/* The core's front: initialisation from the application's init record, start, shutdown and node
 * reset; what arrives (adverts by AD type, proxy PDU segments put together again, GATT
 * connection changes, secure network beacons); the scan control and the node's sleep. Runs on
 * the stack task. */
#include <string.h>

#include "mesh/core/access_layer.h"
#include "mesh/core/lower_transport.h"
#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/core/mesh_core_api.h"
#include "mesh/core/mesh_util.h"
#include "mesh/core/network_layer.h"
#include "mesh/core/pb_transport.h"
#include "mesh/core/provisioning.h"
#include "stack/tavra/tavra_bt_api.h"

// Turns received traffic into calls on the mesh layers and drives the node through its life.
// Adverts enter by tavra_bt_mesh_core_adv_packet and GATT segments by
// tavra_bt_mesh_core_proxy_packet; both paths meet at network_layer_handle and at the secure
// beacon handler, while split_proxy cuts outgoing PDUs into segments. The paths share
// mesh_core_ctx, the current connection identifier (0 for none) and two timers. Initialisation has
// to come before start, since it loads the node and sets the configuration and callbacks. Reset
// and shutdown recreate the node first, then reset the layers, and drop the connection last.
#define CORE_TRACE(d, ...) MESH_CORE_TRACE(MESH_CORE_FID_CORE, d, __VA_ARGS__)

MeshCtx mesh_core_ctx;
// Runs while a segmented PDU is incomplete; its expiry closes the connection.
tavra_timer_t mesh_core_proxy_timer;
// Delays the beacon update by one second after a peer connects to this node as its proxy.
static tavra_timer_t mesh_core_beacon_timer;
// Set once both timers have been prepared. Reset, shutdown or a proxy segment can come before
// initialisation, and the flag keeps them from stopping a timer that was not set up.
static BOOLEAN mesh_core_timers_ready;
UINT8 mesh_core_device_uuid[16];
UINT8 mesh_core_non_provisioned_bda[6];
UINT8 mesh_core_provisioned_bda[6];
tavra_bt_mesh_core_scan_callback_t mesh_core_scan_cb;
tavra_bt_mesh_core_proxy_send_callback_t mesh_core_proxy_send_cb;

// A node_id of 0 marks the unprovisioned device, so recreating the node with defaults is enough to
// turn this FALSE.
static BOOLEAN mesh_core_is_provisioned(void) {
  return node_nv_data.state.node_id != 0;
}

// Without a configuration the features read as 0, which lets the reset paths trace them before any
// initialisation.
static UINT16 mesh_core_features(void) {
  return mesh_core_config != NULL ? mesh_core_config->features : 0;
}

/* The address becomes the advertising address of the scheduler and the controller's LE random
 * address. */
void mesh_core_set_bdaddr(const UINT8 *bda) {
  UINT8 addr[6];
  memcpy(addr, bda, sizeof(addr));
  // The two top bits of the first octet mark a static random address: 0x12 becomes 0xD2. The
  // change is made on a copy, so the stored addresses keep the value the application gave.
  addr[0] |= 0xC0;
  mesh_util_set_local_bdaddr(addr, TAVRA_BT_ADDR_TYPE_RANDOM);
  tavra_bt_set_local_bdaddr(addr, TAVRA_BT_ADDR_TYPE_RANDOM);
}

// Drops whatever has been collected. handle_proxy_frag also calls this after a completed PDU,
// because that is what stops the timer.
static void mesh_core_proxy_abandon(void) {
  mesh_core_ctx.proxy_reassembly = FALSE;
  mesh_core_ctx.proxy_data.len = 0;
  if (mesh_core_timers_ready)
    tavra_stop_timer(&mesh_core_proxy_timer);
}

static void mesh_core_stop_timers(void) {
  mesh_core_proxy_abandon();
  if (mesh_core_timers_ready)
    tavra_stop_timer(&mesh_core_beacon_timer);
}

static void mesh_core_disconnect(void) {
  if (mesh_core_conn_id != 0)
    tavra_bt_gatt_disconnect(mesh_core_conn_id);
}

static void mesh_core_proxy_timer_callback(uintptr_t param) {
  CORE_TRACE(1, "reassembly timeout conn_id %x\n", mesh_core_conn_id);
  // The partial PDU is cleared before the disconnect, so nothing from it can be continued by a
  // later segment.
  mesh_core_ctx.proxy_reassembly = FALSE;
  mesh_core_ctx.proxy_data.len = 0;
  mesh_core_disconnect();
}

static void mesh_core_beacon_timer_callback(uintptr_t param) {
  // The connection is checked again because a second has passed since the timer was started.
  if (mesh_core_conn_id != 0)
    mesh_core_update_beacon();
}

/* Prepares the timers; ones still running from an earlier start leave their lists first. */
static void mesh_core_init_timers(void) {
  if (mesh_core_timers_ready) {
    tavra_stop_timer(&mesh_core_proxy_timer);
    tavra_stop_timer(&mesh_core_beacon_timer);
  }
  tavra_init_timer(&mesh_core_proxy_timer, mesh_core_proxy_timer_callback, 0, TAVRA_SECONDS_TIMER);
  tavra_init_timer(&mesh_core_beacon_timer, mesh_core_beacon_timer_callback, 0,
                   TAVRA_SECONDS_TIMER);
  mesh_core_timers_ready = TRUE;
}

/* ---- lifecycle ---- */

void mesh_start_mesh(void) {
  network_layer_cache_init();
  // The flag changes before the beacon update, so the update sees the new state; mesh_stop_mesh
  // keeps the same order. tavra_bt_mesh_core_connection_status also uses it to choose between
  // discovery and the running mesh.
  mesh_core_mesh_started = TRUE;
  mesh_core_update_beacon();
}

void mesh_stop_mesh(void) {
  mesh_core_mesh_started = FALSE;
  mesh_core_update_beacon();
}

void tavra_bt_mesh_core_stop_advert(void) {
  for (int i = 0; i < MESH_CORE_ADV_INSTANCES; i++) {
    mesh_stop_adv(mesh_core_beacon_instance[i]);
    mesh_stop_adv(mesh_core_proxy_adv_instance[i]);
    // Clearing the identifiers keeps a later stop from naming an advert that has already ended.
    mesh_core_beacon_instance[i] = 0;
    mesh_core_proxy_adv_instance[i] = 0;
  }
}

static void mesh_core_restart_in_place(BOOLEAN save);

/* A reset asked through initialisation without a record: fresh defaults in storage, then the
 * node starts again as an unprovisioned device. */
static void mesh_core_reset_by_init(void) {
  CORE_TRACE(1, "Reset Mesh core: features:%x", mesh_core_features());
  mesh_core_stop_timers();
  mesh_stop_mesh();
  /* Recreating the node forgets the connection; keep it so a connected peer is let go. */
  const UINT16 conn_id = mesh_core_conn_id;
  mesh_create_node(MESH_CREATE_NODE_WRITE_DEFAULTS, NULL);
  mesh_core_conn_id = conn_id;
  mesh_core_restart_in_place(TRUE);
}

// Success means that a provisioned node was loaded. TAVRA_BT_ERROR covers a failed step, a call
// without a record, and also a complete initialisation of a node that is not provisioned yet, so
// the caller cannot take it as a failure by itself.
tavra_result_t tavra_bt_mesh_core_init(const tavra_bt_mesh_core_init_t *p_init) {
  if (p_init == NULL || p_init->p_config_data == NULL) {
    mesh_core_reset_by_init();
    return TAVRA_BT_ERROR;
  }
  tavra_bt_mesh_core_adv_tx_power = 4;
  // The UUID and both addresses are copied, so these fields of the record may go away after the
  // call.
  memcpy(mesh_core_device_uuid, p_init->device_uuid, sizeof(mesh_core_device_uuid));
  memcpy(mesh_core_non_provisioned_bda, p_init->non_provisioned_bda, 6);
  memcpy(mesh_core_provisioned_bda, p_init->provisioned_bda, 6);
  CORE_TRACE(3, "Init Mesh core: uuid:");
  if (mesh_core_trace_level[MESH_CORE_FID_CORE] >= 3) {
    mesh_dump_hex(mesh_core_device_uuid, sizeof(mesh_core_device_uuid));
    CORE_TRACE(3, " non_provisioned_bda:");
    mesh_dump_hex(mesh_core_non_provisioned_bda, 6);
    CORE_TRACE(3, " provisioned_bda:");
    mesh_dump_hex(mesh_core_provisioned_bda, 6);
  }

  // Only the pointer is kept. The configuration must stay valid as long as the core is in use,
  // since adverts, scan control and resets read it later.
  mesh_core_config = p_init->p_config_data;
  /* The tables are allocated once and kept across restarts of the core. */
  if (!mesh_node_alloc_key_tables()) {
    CORE_TRACE(1, "!Init Mesh core: net_key malloc(%d) failed\n",
               (int)(tavra_bt_mesh_core_net_key_max_num * sizeof(MeshNvNetKey)));
    return TAVRA_BT_ERROR;
  }
  /* The proxy filter takes its address table at its first use (proxy_filter.cc). */
  mesh_proxy_out_flt.cnt = 0;
  mesh_proxy_out_flt.type = 0;

  mesh_core_init_timers();
  provisioning_use_own_keys();
  mesh_core_proxy_send_cb = p_init->proxy_send_callback;
  mesh_core_scan_cb = p_init->scan_callback;
  mesh_core_state_changed_cb = p_init->state_changed_cb;
  mesh_core_nvram_access_cb = p_init->nvram_access_callback;
  // 20 octets hold until a connection reports its own size.
  mesh_core_ctx.max_message_size = MESH_PROXY_PDU_SIZE_DEFAULT;
  mesh_core_ctx.proxy_reassembly = FALSE;
  mesh_core_ctx.proxy_data.len = 0;

  BOOLEAN provisioned = FALSE;
  // The load also reports whether stored provisioning was found; that decides the address and the
  // result below.
  if (!mesh_create_node(MESH_CREATE_NODE_LOAD, &provisioned))
    return TAVRA_BT_ERROR;

  mesh_core_tick_count_init();
  iv_updt_init();
  // The order is foundation, low power, friend, and the first failure skips the rest.
  if (!foundation_init(mesh_core_config, p_init->callback, p_init->pub_callback,
                       p_init->fault_test_cb, p_init->attention_cb) ||
      !low_power_init(mesh_core_config) || !friend_init(mesh_core_config))
    return TAVRA_BT_ERROR;
  mesh_util_init();

  mesh_core_set_bdaddr(provisioned ? mesh_core_provisioned_bda : mesh_core_non_provisioned_bda);
  // A node that is purely a GATT client gets no scan from here; others begin with a scan that is
  // not active.
  if (!mesh_core_config->gatt_client_only && mesh_core_scan_cb != NULL)
    mesh_core_scan_cb(TRUE, FALSE);

  // The origin is set again so that mesh time counts from the end of the initialisation.
  mesh_core_tick_count_init();
  const tavra_result_t res = provisioned ? TAVRA_BT_SUCCESS : TAVRA_BT_ERROR;
  CORE_TRACE(1, "Init Mesh core: returns:%d state_gatt_proxy:%d\n", res,
             node_nv_data.state.state_gatt_proxy);
  return res;
}

void tavra_bt_mesh_core_start(void) {
  // An unprovisioned device runs its discovery adverts and leaves the mesh stopped; connection
  // changes then go to the discovery code.
  if (!mesh_core_is_provisioned()) {
    mesh_discovery_start();
    return;
  }
  mesh_start_mesh();
}

/* What node reset and shutdown share after the node is recreated. */
static void mesh_core_reset_layers(BOOLEAN save) {
  low_power_reset(save);
  friend_reset(save);
  foundation_reset(save);
  foundation_msg_handler_reset();
  lower_transport_layer_reset();
  pb_transport_reset();
  provisioning_reset();
  kr_reset();
  iv_updt_reset();
  mesh_utils_reset();
  mesh_core_set_bdaddr(mesh_core_non_provisioned_bda);
  /* Last: the sends still kept end with their senders' completions, and what a sender sends
   * from there meets layers that are already reset. */
  access_layer_reset();
}

/* What follows the node's recreation in a reset: every layer reset, and with save the node
 * an unprovisioned device whose discovery adverts run; a GATT connection is let go. The
 * daemon cannot reboot, so a reset that asks for a reboot ends here too: the reboot's only
 * purpose is to start the layers afresh. */
static void mesh_core_restart_in_place(BOOLEAN save) {
  mesh_core_reset_layers(save);
  if (save) {
    mesh_discovery_start();
    if (mesh_core_state_changed_cb != NULL) {
      tavra_bt_mesh_core_state_t state;
      // The callback gets an all-zero state, the picture of a node that has just lost its
      // provisioning.
      memset(&state, 0, sizeof(state));
      mesh_core_state_changed_cb(TAVRA_BT_MESH_CORE_STATE_NODE_STATE, &state);
    }
  }
  // Comes after the layer resets and works because the callers put the connection identifier back
  // after recreating the node.
  mesh_core_disconnect();
}

// save decides the outcome: TRUE writes defaults and leaves an unprovisioned device that
// advertises itself, FALSE recreates the node in memory and starts no discovery. reboot is merely
// traced.
void mesh_core_reset(BOOLEAN reboot, BOOLEAN save) {
  CORE_TRACE(1, "Reset Core: features:%x conn_id:%x", mesh_core_features(), mesh_core_conn_id);
  CORE_TRACE(1, " reboot:%d save:%d\n", reboot, save);
  if (!save)
    mesh_core_stop_timers();
  mesh_stop_mesh();
  const UINT16 conn_id = mesh_core_conn_id;
  mesh_create_node(save ? MESH_CREATE_NODE_WRITE_DEFAULTS : MESH_CREATE_NODE_MEMORY_ONLY, NULL);
  mesh_core_conn_id = conn_id;
  mesh_core_restart_in_place(save);
}

// Takes the same steps as mesh_core_reset with save FALSE: no defaults are written, no discovery
// starts and no state change is reported.
void tavra_bt_mesh_core_shutdown(void) {
  CORE_TRACE(1, "Reset Core: features:%x conn_id:%x", 0, 0);
  CORE_TRACE(1, " reboot:%d save:%d\n", 0, 0);
  mesh_core_stop_timers();
  mesh_stop_mesh();
  const UINT16 conn_id = mesh_core_conn_id;
  mesh_create_node(MESH_CREATE_NODE_MEMORY_ONLY, NULL);
  mesh_core_conn_id = conn_id;
  mesh_core_reset_layers(FALSE);
  mesh_core_disconnect();
}

/* ---- what arrives ---- */

BOOLEAN mesh_core_handle_sec_net_beacon(const UINT8 *b) {
  // 0xFF means that no key matched. Slots stop below 64 because net_key_bitmask has 64 bits, so
  // the marker cannot collide with a real slot.
  UINT8 found = 0xFF;
  BOOLEAN has_primary = FALSE;
  for (UINT8 slot = 0; slot < tavra_bt_mesh_core_net_key_max_num && slot < 64; slot++) {
    if (node_nv_net_key == NULL || !(node_nv_data.state.net_key_bitmask & ((UINT64)1 << slot)))
      continue;
    const MeshNvNetKey *k = &node_nv_net_key[slot];
    // The search goes on after a match, because has_primary depends on all held keys and not just
    // on those before the match.
    if ((k->global_idx & MESH_KEY_IDX_MASK) == 0)
      has_primary = TRUE;
    // Layout of the 22 octets: type at 0, flags at 1, network ID at 2 to 9, IV index at 10 to 13,
    // authentication value from 14. The cheap network ID comparison comes first, so the
    // authentication is computed just for keys that could fit.
    if (found == 0xFF && memcmp(k->network_id, b + 2, 8) == 0 &&
        mesh_core_check_beacon_auth(slot, b[1], b + 10, b + 14))
      found = slot;
  }
  if (found == 0xFF) {
    CORE_TRACE(1, "Received Sec Net Beacon: invalid net_key_idx:%d primary:%d\n", found,
               has_primary);
    return FALSE;
  }
  // Bit 0 of the flags is key refresh and bit 1, used below, is IV update.
  BOOLEAN update = key_refresh_handle_beacon((b[1] & 0x01) != 0, found);
  /* Only the primary subnet moves the IV index, whichever of its keys (the old one or, during a
   * key refresh, the new one) authenticated the beacon; any subnet when the node has no
   * primary. */
  if ((node_nv_net_key[found].global_idx & MESH_KEY_IDX_MASK) == 0 || !has_primary) {
    // The IV index arrives most significant octet first: 00 00 01 02 gives 0x102, or 258.
    const UINT32 ivi = ((UINT32)b[10] << 24) | ((UINT32)b[11] << 16) | ((UINT32)b[12] << 8) | b[13];
    // ivi_recovery_handle is tried when iv_updt_handle returns FALSE. If either returns TRUE, the
    // beacon update that the key refresh asked for is not made here.
    if (iv_updt_handle((b[1] & 0x02) != 0, ivi, tavra_bt_core_iv_update_test_mode) ||
        ivi_recovery_handle(ivi))
      update = FALSE;
  }
  CORE_TRACE(3, "Received Sec Net Beacon: update:%x\n", update);
  if (update)
    mesh_core_update_beacon();
  // TRUE says that a held key authenticated the beacon, not that anything changed.
  return TRUE;
}

/* The proxy-on-demand request: the node's company, 0x0077 and a held key's network ID. */
static void mesh_core_proxy_on_demand(const UINT8 *data, UINT8 len) {
  // The length 12 is two octets of company, two of code and eight of network ID, which is why the
  // fields below can be read without further checks.
  if (tavra_bt_mesh_core_proxy_on_demand_advert_to == 0 ||
      foundation_node_identity_timer_net_key_idx != 255 || len != 12 || mesh_core_config == NULL)
    return;
  // Both numbers arrive least significant octet first: 77 00 reads as 0x0077.
  const UINT16 company = (UINT16)(data[0] | (data[1] << 8));
  const UINT16 code = (UINT16)(data[2] | (data[3] << 8));
  UINT16 net_key_idx;
  if (company != mesh_core_config->company_id || code != 0x0077 ||
      !tavra_bt_mesh_core_is_valid_network_id(data + 4, &net_key_idx))
    return;
  UINT8 slot;
  if (!find_netkey_(net_key_idx, &slot))
    return;
  /* Node identity for that key, on its short timer. */
  if (set_node_identity_timer_state((UINT8)(slot | 0x80)))
    mesh_core_update_beacon();
  CORE_TRACE(3, " proxy on demand request net_key_idx:%x\n", net_key_idx);
}

// p_adv_data is one AD element: a length octet that counts the type and data, the type, then the
// data. No separate size is passed, so the caller must provide p_adv_data[0] + 1 octets. A length
// of 23 leaves 22 octets of data.
tavra_result_t tavra_bt_mesh_core_adv_packet(INT8 rssi, const UINT8 *p_adv_data) {
  if (p_adv_data == NULL || p_adv_data[0] == 0 || mesh_core_config == NULL)
    return TAVRA_BT_ERROR;
  const UINT8 len = (UINT8)(p_adv_data[0] - 1);
  const UINT8 type = p_adv_data[1];
  const UINT8 *data = p_adv_data + 2;
  const BOOLEAN no_adv = (mesh_core_features() & MESH_FEATURE_NO_ADV_BEARER) != 0;
  switch (type) {
    case MESH_AD_TYPE_PB_ADV:
      // A provisioning advert is ignored when the advertising bearer is off, yet reported as
      // success, unlike a mesh message in the same case.
      if (!no_adv)
        pb_adv_handle_packet(data, len);
      return TAVRA_BT_SUCCESS;
    case MESH_AD_TYPE_MESH_MESSAGE:
      if (!mesh_core_is_provisioned() || no_adv)
        return TAVRA_BT_ERROR;
      network_layer_handle(data, len, rssi, MESH_BEARER_ADV);
      return TAVRA_BT_SUCCESS;
    case MESH_AD_TYPE_MESH_BEACON:
      if (!mesh_core_is_provisioned())
        return TAVRA_BT_ERROR;
      // Other beacon types and lengths are ignored but still count as success; the exact length
      // lets the handler read all its fields.
      if (p_adv_data[0] == MESH_SECURE_BEACON_LEN + 1 && data[0] == 0x01)
        mesh_core_handle_sec_net_beacon(data);
      return TAVRA_BT_SUCCESS;
    case MESH_AD_TYPE_MANUFACTURER:
      if (!mesh_core_is_provisioned())
        return TAVRA_BT_ERROR;
      mesh_core_proxy_on_demand(data, len);
      return TAVRA_BT_SUCCESS;
    default:
      return TAVRA_BT_ERROR;
  }
}

static void mesh_core_proxy_pdu(UINT8 type, const UINT8 *data, UINT8 len) {
  // Proxy configuration is handled before the state check, so it depends on provisioning alone.
  // 127 fills the RSSI argument, as a GATT PDU comes with no measurement.
  if (type == MESH_PROXY_PDU_CONFIG) {
    if (mesh_core_is_provisioned())
      network_layer_handle(data, len, 127, MESH_BEARER_PROXY_CFG);
    return;
  }
  // One of the three conditions is enough to let a PDU through: the proxy state is on, this node
  // is itself connected to a proxy, or the identity index is 253.
  if (node_nv_data.state.state_gatt_proxy != MESH_STATE_ON && !mesh_core_connected_to_proxy &&
      foundation_node_identity_timer_net_key_idx != 253) {
    CORE_TRACE(1, "Received GATT proxy packet: Drop invalid state\n");
    return;
  }
  if (type == MESH_PROXY_PDU_BEACON) {
    if (len == MESH_SECURE_BEACON_LEN && data[0] == 0x01)
      mesh_core_handle_sec_net_beacon(data);
  } else if (type == MESH_PROXY_PDU_NETWORK) {
    if (mesh_core_is_provisioned())
      network_layer_handle(data, len, 127, MESH_BEARER_GATT);
  } else {
    CORE_TRACE(1, "Received GATT proxy packet: Drop invalid PDU Type %x\n", type);
  }
}

BOOLEAN handle_proxy_frag(const UINT8 *p_data, UINT32 data_len, UINT8 *p_type, UINT8 *pdu,
                          UINT8 *p_len) {
  MeshProxyData *pd = &mesh_core_ctx.proxy_data;
  // The shortest segment is the header octet plus one octet of payload. A bad segment also ends
  // the reassembly in progress.
  if (p_data == NULL || data_len < 2) {
    CORE_TRACE(1, "!Received Proxy Segment: invalid len\n");
    mesh_core_proxy_abandon();
    return FALSE;
  }
  // A header of 0x81 splits into SAR 0x80, a continuation, and type 1.
  const UINT8 sar = p_data[0] & MESH_PROXY_SAR_MASK;
  const UINT8 type = p_data[0] & MESH_PROXY_TYPE_MASK;
  // A continuation or last segment must follow a first one of the same type, otherwise the
  // collected part is dropped with it.
  if (sar == MESH_PROXY_SAR_CONTINUATION || sar == MESH_PROXY_SAR_LAST) {
    if (!mesh_core_ctx.proxy_reassembly || pd->type != type) {
      CORE_TRACE(1,
                 "!Received Proxy Segment: invalid state. received_len:%d or type:%d "
                 "expected_type:%d\n",
                 pd->len, type, pd->type);
      mesh_core_proxy_abandon();
      return FALSE;
    }
  } else {
    // A first or complete segment starts from an empty buffer, discarding any unfinished PDU
    // without an error.
    pd->type = type;
    pd->len = 0;
  }
  const UINT32 n = data_len - 1;
  // With 60 octets held, 6 more just fill the 66 of the buffer, while 7 more are refused and the
  // whole PDU is dropped.
  if (pd->len + n > sizeof(pd->data)) {
    CORE_TRACE(1, "!Received Proxy Segment: invalid len:%d received_len:%d\n", (int)n, pd->len);
    mesh_core_proxy_abandon();
    return FALSE;
  }
  memcpy(pd->data + pd->len, p_data + 1, n);
  pd->len = (UINT8)(pd->len + n);
  // The timer is restarted by each of these segments, so the 20 seconds count from the latest one,
  // not from the first.
  if (sar == MESH_PROXY_SAR_FIRST || sar == MESH_PROXY_SAR_CONTINUATION) {
    mesh_core_ctx.proxy_reassembly = TRUE;
    if (!mesh_core_timers_ready)
      mesh_core_init_timers();
    tavra_stop_timer(&mesh_core_proxy_timer);
    tavra_start_timer(&mesh_core_proxy_timer, MESH_PROXY_REASSEMBLY_TIMEOUT_S);
    return FALSE;
  }
  *p_type = type;
  *p_len = pd->len;
  // The length and data must be taken before the abandon, which sets the collected length to 0.
  memcpy(pdu, pd->data, pd->len);
  mesh_core_proxy_abandon();
  return TRUE;
}

void tavra_bt_mesh_core_proxy_packet(const UINT8 *p_data, UINT32 data_len) {
  UINT8 pdu[MESH_PROXY_REASSEMBLY_MAX];
  UINT8 type, len;
  if (handle_proxy_frag(p_data, data_len, &type, pdu, &len))
    mesh_core_proxy_pdu(type, pdu, len);
}

void split_proxy(UINT8 type, const UINT8 *msg, UINT16 msg_len) {
  UINT16 size = mesh_core_ctx.max_message_size;
  // Below 2 there is no room for payload after the header, and above 75 a segment would not fit
  // buf.
  if (size < 2 || size > MESH_PROXY_PDU_SIZE_MAX)
    size = MESH_PROXY_PDU_SIZE_DEFAULT;
  // One octet goes to the header. With a size of 20, a message of 50 octets goes out as 19, 19 and
  // 12: first, continuation, last.
  const UINT16 piece = (UINT16)(size - 1);
  UINT8 buf[MESH_PROXY_PDU_SIZE_MAX];
  UINT16 off = 0;
  // The loop body runs before the test, so an empty message still sends one complete segment with
  // just the header.
  do {
    const UINT16 n = (UINT16)(msg_len - off > piece ? piece : msg_len - off);
    UINT8 sar;
    if (off == 0)
      sar = n == msg_len ? MESH_PROXY_SAR_COMPLETE : MESH_PROXY_SAR_FIRST;
    else
      sar = off + n == msg_len ? MESH_PROXY_SAR_LAST : MESH_PROXY_SAR_CONTINUATION;
    buf[0] = (UINT8)(sar | (type & MESH_PROXY_TYPE_MASK));
    if (n != 0)
      memcpy(buf + 1, msg + off, n);
    // Provisioning PDUs leave through the provisioning bearer; the others use the application's
    // sender and are dropped when none is set.
    if (type == MESH_PROXY_PDU_PROVISIONING)
      pb_transport_gatt_split_cb(buf, (UINT16)(n + 1));
    else if (mesh_core_proxy_send_cb != NULL)
      mesh_core_proxy_send_cb(mesh_core_conn_id, mesh_core_ctx.ref_data, buf, (UINT32)(n + 1));
    off = (UINT16)(off + n);
  } while (off < msg_len);
}

void tavra_bt_mesh_core_set_gatt_mtu(UINT16 gatt_mtu) {
  // Three octets of the GATT MTU go to the ATT header: 23 leaves 20, 69 leaves 66, and 100 would
  // leave 97 but is cut to 75.
  UINT16 size = gatt_mtu >= 23 ? (UINT16)(gatt_mtu - 3) : MESH_PROXY_PDU_SIZE_DEFAULT;
  if (size > MESH_PROXY_PDU_SIZE_MAX)
    size = MESH_PROXY_PDU_SIZE_MAX;
  mesh_core_ctx.max_message_size = size;
}

void tavra_bt_mesh_core_connection_status(UINT32 conn_id, tavra_bool_t connected_to_proxy,
                                          UINT32 ref_data, UINT16 mtu) {
  CORE_TRACE(3, "connection_status: conn_id:%x connected_to_proxy:%d\n", conn_id,
             connected_to_proxy);
  // Kept because provisioning has to be told which connection was lost after the current
  // identifier is already overwritten.
  const UINT16 prev_conn_id = mesh_core_conn_id;
  mesh_core_connected_dev_id = 0;
  mesh_core_conn_id = (UINT16)conn_id;
  // Segments of the old connection must not be continued by the new one, and a pending beacon
  // update belongs to the old peer.
  mesh_core_stop_timers();
  if (conn_id != 0) {
    foundation_static_config.state &= (UINT8)~0x01;
  } else {
    if (ref_data == 0x13 && (foundation_static_config.state & 0x01) &&
        foundation_node_identity_timer_net_key_idx == 253)
      foundation_node_identity_stop();
    // When provisioning claims the loss, the proxy flag, sizes and adverts stay as they were.
    if (prev_conn_id != 0 && provisioning_on_gatt_disconnect(prev_conn_id))
      return;
  }
  mesh_core_connected_to_proxy = connected_to_proxy;
  // Here mtu is taken as the PDU size itself, without the 3 octets that
  // tavra_bt_mesh_core_set_gatt_mtu subtracts; 0 selects the default of 20.
  mesh_core_ctx.max_message_size = mtu != 0 ? mtu : MESH_PROXY_PDU_SIZE_DEFAULT;
  if (mesh_core_ctx.max_message_size > MESH_PROXY_PDU_SIZE_MAX)
    mesh_core_ctx.max_message_size = MESH_PROXY_PDU_SIZE_MAX;
  mesh_core_ctx.ref_data = ref_data;
  tavra_bt_mesh_core_stop_advert();
  if (!mesh_core_mesh_started) {
    mesh_discovery_connection_state(conn_id);
    return;
  }
  // The filter starts empty for each connection change, so addresses set by one client do not
  // carry over to the next.
  mesh_proxy_out_flt.type = 0;
  mesh_proxy_out_flt.cnt = 0;
  // When the peer is the proxy client, the beacon update waits a second; when this node is the
  // client, it is made at once.
  if (conn_id != 0 && !connected_to_proxy) {
    tavra_start_timer(&mesh_core_beacon_timer, 1);
  } else if (conn_id != 0) {
    mesh_core_update_beacon();
  } else {
    CORE_TRACE(3, "connected_to_proxy:%d ref_data:%x mtu:%d\n", connected_to_proxy, ref_data, mtu);
    mesh_core_update_beacon();
    // After a lost connection the low power feature is restarted, following the beacon update.
    low_power_restart();
  }
}

void mesh_core_start_stop_scan(tavra_bool_t start, tavra_bool_t is_scan_active) {
  tavra_printf(NULL, 0, "core start stop :%d active:%d\n", start, is_scan_active);
  if (mesh_core_scan_cb == NULL)
    return;
  // A stop reaches the application unchanged just for a GATT client. On other nodes it becomes a
  // scan that is not active, so the node keeps hearing adverts.
  if (start || (mesh_core_config != NULL && mesh_core_config->gatt_client_only))
    mesh_core_scan_cb(start, is_scan_active);
  else
    mesh_core_scan_cb(TRUE, FALSE);
}

// On entry *p_sleep_time_ms holds the longest sleep the caller wants; on return it holds the time
// allowed, or 1000 with FALSE.
tavra_bool_t mesh_core_update_sleep(UINT32 *p_sleep_time_ms) {
  // One bit per reason to stay awake, so the trace shows them together: 0x0C means that adverts
  // and the lower transport are both busy.
  UINT8 busy = 0;
  if (mesh_core_timers_ready && tavra_is_timer_in_use(&mesh_core_proxy_timer))
    busy |= 0x01;
  if (mesh_core_timers_ready && tavra_is_timer_in_use(&mesh_core_beacon_timer))
    busy |= 0x02;
  if (!mesh_is_adv_idle())
    busy |= 0x04;
  if (!lower_transpor_layer_is_idle())
    busy |= 0x08;
  if (!access_layer_is_idle())
    busy |= 0x10;
  CORE_TRACE(4, "update_sleep: busy:%x\n", busy);
  if (busy != 0) {
    *p_sleep_time_ms = 1000;
    return FALSE;
  }
  const UINT64 now = tavra_bt_mesh_core_get_tick_count();
  // The limits are compared as absolute end times on the mesh clock, and the IV update code gets
  // the end by address so that it can change it.
  UINT64 end = now + *p_sleep_time_ms;
  if (!iv_updt_update_sleep(&end)) {
    *p_sleep_time_ms = 1000;
    return FALSE;
  }
  const UINT64 ends[2] = {foundation_get_earliest_timer_end(), health_get_earliest_timer_end()};
  // An end of 0 means no timer. With now at 5000, a wish of 10000, and ends of 8000 and 0, the end
  // drops from 15000 to 8000 and the node may sleep 3000 ms. An end already reached gives 1 ms,
  // which avoids a negative difference wrapping round.
  for (UINT64 e : ends) {
    if (e != 0 && e < end)
      end = e;
  }
  *p_sleep_time_ms = end > now ? (UINT32)(end - now) : 1;
  return TRUE;
}

tavra_bool_t tavra_bt_mesh_set_raw_scan_response_data(UINT8 num_elem,
                                                      const tavra_bt_ble_advert_elem_t *p_data) {
  const BOOLEAN ok = mesh_util_set_scan_response_data(num_elem, p_data);
  // The update runs whether or not the data was accepted; the result tells the caller which it
  // was.
  mesh_core_update_beacon();
  return ok;
}

UINT8 *mesh_core_op2be(UINT8 *p, UINT16 op) {
  // 0x8201 is written as 82 01 and 0x02 as the single octet 02, so p needs room for two octets.
  if (op >= 0x100)
    *p++ = (UINT8)(op >> 8);
  *p++ = (UINT8)op;
  return p;
}
