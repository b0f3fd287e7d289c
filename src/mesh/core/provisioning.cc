/* The provisioning exchange for one context at a time: the device side of this node (over
 * PB-ADV or PB-GATT, or fed by the remote provisioning server in the self role) and the
 * client role that carries a provisioner's PDUs to a device over PB-ADV. The cryptography is
 * the security toolbox's; this file decides when each step runs, checks every PDU, keeps the
 * context and reports the outcome. Stack task only. No trace carries key material, AuthValues
 * or provisioning data. */
#include "mesh/core/provisioning.h"

#include <string.h>

#include "mesh/core/ecdh.h"
#include "mesh/core/foundation.h"
#include "mesh/core/mesh_core.h"
#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/core/mesh_core_api.h"
#include "mesh/core/mesh_util.h"
#include "mesh/core/pb_transport.h"

// Trace arguments are limited to types, lengths, states, errors, numbers and addresses, so keys
// and OOB values stay out of the log.
#define PROV_TRACE(d, ...) MESH_CORE_TRACE(MESH_CORE_FID_PROVISIONING, d, __VA_ARGS__)

// The one context, or NULL. Callbacks and sends can free it, so code that goes on after one
// compares this pointer with its own copy before touching the context.
mesh_core_provision_cb_t *p_provisioning_cb;
// The device's own key pair. The exchange reads its public key through p_pb_public_key, which may
// name another pair.
UINT8 pb_priv_key[32];
UINT8 pb_public_key[64];
UINT8 *p_pb_priv_key;
UINT8 *p_pb_public_key;
/* The private key whose public key the device publishes out of band (a setting). */
static UINT8 pb_oob_priv_key[32];

static tavra_bt_mesh_core_provision_started_cb_t provision_started_cb;
// Also the switch for the device side: while it is NULL, neither bearer creates a device context.
static tavra_bt_mesh_core_provision_end_cb_t provision_end_cb;
static tavra_bt_mesh_core_provision_get_capabilities_cb_t provision_get_capabilities_cb;
static tavra_bt_mesh_core_provision_get_oob_cb_t provision_get_oob_cb;
static tavra_bt_mesh_core_provision_gatt_send_cb_t provision_gatt_send_cb;
/* The sender of the PB-GATT segments being cut now. */
static tavra_bt_mesh_core_provision_gatt_send_cb_t pb_gatt_current_send_cb;

static tavra_timer_t provisioning_timer;
static BOOLEAN provisioning_timer_ready;

/* Self role: the device side's answers wait here and go to the client one per timer pass. */
typedef struct provisioning_rpr_self_data_t {
  // The entry is allocated with its PDU behind it, and data[1] is only the start of that.
  struct provisioning_rpr_self_data_t *next;
  UINT8 len;
  UINT8 data[1];
} provisioning_rpr_self_data_t;
static provisioning_rpr_self_data_t *provisioning_rpr_self_data_fst;
static tavra_timer_t provisioning_rpr_self_timer;
static BOOLEAN provisioning_rpr_self_timer_ready;

static void provision_handle(UINT32 conn_id, const UINT8 *packet, UINT16 len);
static void provisioning_abort(void);

// Every new device context calls this, because the pointers may still name the pair of another
// run.
void provisioning_use_own_keys(void) {
  p_pb_priv_key = pb_priv_key;
  p_pb_public_key = pb_public_key;
  ecdh_calc_secret_ptr = ecdh_calc_secret;
}

/* ---- the provisioning timer ---- */

static UINT32 provisioning_now_s(void) {
  // Whole seconds, the unit of the context's timeout field and of the provisioning timer.
  return (UINT32)(tavra_bt_mesh_core_get_tick_count() / 1000);
}

static void provisioning_timer_callback(uintptr_t param);

// Brings the timer in line with the context: stopped without a context or deadline, otherwise
// running for the time left. It must follow each change of either.
static void provisioning_timer_update(void) {
  if (!provisioning_timer_ready) {
    tavra_init_timer(&provisioning_timer, provisioning_timer_callback, 0, TAVRA_SECONDS_TIMER);
    provisioning_timer_ready = TRUE;
  }
  tavra_stop_timer(&provisioning_timer);
  if (p_provisioning_cb == NULL || p_provisioning_cb->timeout == 0)
    return;
  const UINT32 now = provisioning_now_s();
  // A deadline already reached gives 1 second, not zero or a wrapped difference: deadline 100 at
  // time 103 starts the timer with 1.
  const UINT32 left = p_provisioning_cb->timeout > now ? p_provisioning_cb->timeout - now : 1;
  tavra_start_timer(&provisioning_timer, left);
}

// Only moves the deadline; provisioning_timer_update has to follow for the timer to run by it.
static void provisioning_timer_set(void) {
  if (p_provisioning_cb != NULL)
    p_provisioning_cb->timeout = provisioning_now_s() + MESH_PROVISION_TIMEOUT_S;
}

/* ---- the context ---- */

static mesh_core_provision_cb_t *pb_alloc_conn(UINT32 conn_id, UINT8 pb_type, UINT8 type,
                                               UINT8 state) {
  // Does not look for an existing context, so the caller must have freed it or found none;
  // otherwise its pointer would be lost.
  mesh_core_provision_cb_t *p =
      (mesh_core_provision_cb_t *)tavra_bt_get_buffer(sizeof(mesh_core_provision_cb_t));
  if (p == NULL) {
    PROV_TRACE(1, "!Provisioning alloc ControlBlock: no mem len:%d\n",
               (int)sizeof(mesh_core_provision_cb_t));
    return NULL;
  }
  memset(p, 0, sizeof(*p));
  p->conn_id = conn_id;
  p->pb_type = pb_type;
  p->type = type;
  p->state = state;
  // Marks that no network key index has been received, since 0 is a valid index. It stays so in
  // the self role.
  p->net_key_idx = 0xFFFF;
  p_provisioning_cb = p;
  return p;
}

/* Frees the context: attention stopped, timer updated, key material wiped. */
static void pb_del_conn(void) {
  mesh_core_provision_cb_t *p = p_provisioning_cb;
  if (p == NULL)
    return;
  // A nonzero duration means that the Invite asked for attention, which must not outlive the
  // exchange.
  if (p->identify_duration != 0)
    health_handle_attention_set(0, 0);
  // Cleared before the timer update below, which then finds no context and leaves the timer
  // stopped.
  p_provisioning_cb = NULL;
  explicit_bzero(p, sizeof(*p));
  tavra_bt_free_buffer(p);
  provisioning_timer_update();
}

// Answers still waiting are dropped unsent and wiped, then the timer is stopped.
static void provisioning_rpr_self_clear_queue(void) {
  while (provisioning_rpr_self_data_fst != NULL) {
    provisioning_rpr_self_data_t *r = provisioning_rpr_self_data_fst;
    provisioning_rpr_self_data_fst = r->next;
    explicit_bzero(r->data, r->len);
    tavra_bt_free_buffer(r);
  }
  if (provisioning_rpr_self_timer_ready)
    tavra_stop_timer(&provisioning_rpr_self_timer);
}

// Ends everything without a report: neither the end callback nor the client hears of it.
void provisioning_reset(void) {
  pb_del_conn();
  provisioning_rpr_self_clear_queue();
  if (provisioning_timer_ready)
    tavra_stop_timer(&provisioning_timer);
}

tavra_bool_t provisioning_init(const UINT8 *priv_key) {
  pb_del_conn();
  ecdh_init_curve();
  // With NULL the out-of-band key set earlier stays in force.
  if (priv_key != NULL)
    memcpy(pb_oob_priv_key, priv_key, sizeof(pb_oob_priv_key));
  pb_adv_init();
  return TRUE;
}

// The callbacks may be NULL. Without get_capabilities_cb an Invite is answered with Failed,
// without get_oob_cb only No OOB can go on.
tavra_bool_t tavra_bt_mesh_core_provision_server_init(
    const UINT8 *priv_key, tavra_bt_mesh_core_provision_started_cb_t started_cb,
    tavra_bt_mesh_core_provision_end_cb_t end_cb,
    tavra_bt_mesh_core_provision_get_capabilities_cb_t get_capabilities_cb,
    tavra_bt_mesh_core_provision_get_oob_cb_t get_oob_cb,
    tavra_bt_mesh_core_provision_gatt_send_cb_t gatt_send_cb) {
  provisioning_init(priv_key);
  provision_started_cb = started_cb;
  provision_end_cb = end_cb;
  provision_get_capabilities_cb = get_capabilities_cb;
  provision_get_oob_cb = get_oob_cb;
  provision_gatt_send_cb = gatt_send_cb;
  return TRUE;
}

/* ---- device completion ---- */

static void provisioning_node_state_changed(tavra_bool_t provisioned) {
  if (mesh_core_state_changed_cb == NULL)
    return;
  tavra_bt_mesh_core_state_t st;
  memset(&st, 0, sizeof(st));
  st.node_state.provisioned = provisioned;
  st.node_state.proxy_on = node_nv_data.state.state_gatt_proxy == MESH_STATE_ON;
  mesh_core_state_changed_cb(TAVRA_BT_MESH_CORE_STATE_NODE_STATE, &st);
}

/* The node's device key as stored. */
static const UINT8 *provisioning_dev_key(void) {
  return node_nv_data.dev_key;
}

/* The end of a device context: result 0 makes the node a running member, anything else resets
 * it; the end callback hears the outcome. Client and self contexts get nothing here. */
static void tavra_bt_mesh_core_provision_end(UINT8 type, UINT32 conn_id, UINT16 addr,
                                             UINT16 net_key_idx, UINT8 result, BOOLEAN gatt,
                                             const UINT8 *dev_key) {
  // A client or self run must not reset or restart this node, which is already a member.
  if (type != MESH_PROVISION_TYPE_DEVICE)
    return;
  PROV_TRACE(2, "Provision end: conn_id:%x addr:%x result:%d\n", conn_id, addr, result);
  if (result != MESH_PROVISION_RESULT_SUCCESS) {
    /* An unprovisioned device again, its discovery adverts running. */
    mesh_core_reset(TRUE, TRUE);
    // A failure is reported without a key.
    dev_key = NULL;
  } else {
    mesh_core_set_bdaddr(mesh_core_provisioned_bda);
    mesh_discovery_stop();
    if (gatt)
      set_node_identity_timer_state(253);
    mesh_util_set_scan_response_data(0, NULL);
    mesh_start_mesh();
    // The node runs as a member before the state callback and the end callback are called, in this
    // order.
    provisioning_node_state_changed(TRUE);
  }
  if (provision_end_cb != NULL)
    provision_end_cb(conn_id, addr, net_key_idx, result, dev_key);
}

/* Frees the context; a PB-ADV link is closed with reason 2; a device context resets the node
 * and reports a failure. */
static void provisioning_abort(void) {
  // Safe to call with no context left, which lets callers abort after a send that may already have
  // ended it.
  mesh_core_provision_cb_t *p = p_provisioning_cb;
  if (p == NULL)
    return;
  // These three are needed after pb_del_conn has wiped and freed the context.
  const UINT32 conn_id = p->conn_id;
  const UINT8 pb_type = p->pb_type;
  const UINT8 type = p->type;
  PROV_TRACE(2, "Provisioning abort: conn_id:%x state:%d\n", conn_id, p->state);
  // The context goes first, so a pb_adv_link_closed raised during the reset finds nothing to end a
  // second time.
  pb_del_conn();
  tavra_bt_mesh_core_provision_end(type, conn_id, 0, 0, MESH_PROVISION_RESULT_FAILED, FALSE, NULL);
  /* The Link Close follows the end: a device's reset frees the link and empties the advert
   * queue, which would take a Link Close sent before it along. */
  if (pb_type == MESH_PROVISION_PB_ADV && !pb_adv_link_close(conn_id, PB_ADV_CLOSE_FAIL))
    pb_adv_send_link_close(conn_id, PB_ADV_CLOSE_FAIL);
}

static void tavra_bt_mesh_core_provision_started(UINT32 conn_id) {
  if (node_nv_data.state.node_id == 0)
    mesh_discovery_stop();
  if (provision_started_cb != NULL)
    provision_started_cb(conn_id);
}

/* ---- sending ---- */

static void provisioning_rpr_self_enqueue_msg(const UINT8 *packet, UINT16 len);
static void provision_packet_sent(mesh_core_provision_cb_t *p_cb);

/* Sends one PDU of the context on its bearer. */
static BOOLEAN tavra_bt_mesh_core_provision_send_packet_(mesh_core_provision_cb_t *p_cb,
                                                         const UINT8 *packet, UINT16 len) {
  PROV_TRACE(3, "Provision send: type:%d len:%d\n", packet[0], len);
  // Each send gives the exchange a full new time-out.
  provisioning_timer_set();
  provisioning_timer_update();
  const UINT32 conn_id = p_cb->conn_id;
  // The self role has no bearer. Its PDU is queued for the client and counts as sent at once, so
  // provision_packet_sent runs inside this call.
  if (p_cb->type == MESH_PROVISION_TYPE_SELF) {
    if (p_cb->state > MESH_PROVISION_STATE_LINK_OPENING && p_cb->client_cb != NULL) {
      provisioning_rpr_self_enqueue_msg(packet, len);
      provision_packet_sent(p_cb);
    }
    return TRUE;
  }
  // TRUE means only queued here; provision_packet_sent follows when the peer acknowledges. On the
  // other paths it runs before the return, which is why callers set the new state before they
  // send.
  if (p_cb->pb_type == MESH_PROVISION_PB_ADV)
    return pb_adv_send_packet(conn_id, packet, len);
  if (p_cb->type != MESH_PROVISION_TYPE_DEVICE)
    return FALSE;
  // The segments leave inside this call, through pb_transport_gatt_split_cb.
  pb_gatt_send_packet(provision_gatt_send_cb, packet, len);
  /* The connection's owner may have ended the context while the segments went out. */
  if (p_provisioning_cb == p_cb)
    provision_packet_sent(p_cb);
  return TRUE;
}

/* Sends Failed with the error; a Failed that cannot be sent aborts the context. */
static void provisioning_send_failed(mesh_core_provision_cb_t *p_cb, UINT8 error) {
  PROV_TRACE(1, "Provisioning failed: state:%d error:%d\n", p_cb->state, error);
  const UINT8 pdu[2] = {MESH_PROVISION_PDU_FAILED, error};
  // In this state each further PDU from the peer is answered with Failed again. The context stays
  // until the link closes or the timer runs out.
  p_cb->state = MESH_PROVISION_STATE_FAILED;
  if (!tavra_bt_mesh_core_provision_send_packet_(p_cb, pdu, sizeof(pdu)))
    provisioning_abort();
}

/* Sends a PDU of the device side; a send that fails ends in Failed 5. FALSE then. */
static BOOLEAN provisioning_send_or_fail(mesh_core_provision_cb_t *p_cb, const UINT8 *pdu,
                                         UINT16 len) {
  // TRUE does not mean that the context still exists: on PB-GATT a sent Complete frees it within
  // the call.
  if (tavra_bt_mesh_core_provision_send_packet_(p_cb, pdu, len))
    return TRUE;
  // The context may have ended during the send; then there is nobody left to tell.
  if (p_provisioning_cb == p_cb)
    provisioning_send_failed(p_cb, MESH_PROVISION_ERR_OUT_OF_RESOURCES);
  return FALSE;
}

tavra_bool_t pb_gatt_send_packet(tavra_bt_mesh_core_provision_gatt_send_cb_t gatt_send_cb,
                                 const UINT8 *packet, UINT16 len) {
  // The segment callback receives only octets and a length, so the sender is left here for it.
  pb_gatt_current_send_cb = gatt_send_cb;
  split_proxy(MESH_PROXY_PDU_PROVISIONING, packet, len);
  return TRUE;
}

void pb_transport_gatt_split_cb(const UINT8 *p_data, UINT16 len) {
  if (pb_gatt_current_send_cb == NULL || len > MESH_PROXY_PDU_SIZE_MAX)
    return;
  // A segment can go out without a context here; the connection is then the core's current one.
  const UINT32 conn_id = p_provisioning_cb != NULL ? p_provisioning_cb->conn_id : mesh_core_conn_id;
  pb_gatt_current_send_cb((UINT16)conn_id, p_data, len);
}

/* ---- the device side ---- */

/* Up to 32 random octets from the secure source. */
static void provisioning_random(UINT8 *out, UINT32 len) {
  UINT32 r[8];
  if (len > sizeof(r))
    len = sizeof(r);
  // The source delivers whole words, so the length is rounded up: 16 octets take 4 words, 32 take
  // 8. Requests above 32 fill only the first 32 octets of out.
  tavra_hal_rand_gen_num_array(r, (len + 3) / 4);
  memcpy(out, r, len);
  explicit_bzero(r, sizeof(r));
}

// Checks a Start against the capabilities this device sent. The 11 octets have the order that
// tavra_bt_mesh_core_provision_set_capabilities writes: elements, algorithms, key type, static
// OOB, then size and actions for output and for input.
BOOLEAN check_start(const UINT8 *capabilities, UINT8 algorithm, UINT8 public_key_oob_available,
                    UINT8 auth_method, UINT8 auth_action, UINT8 auth_size) {
  const UINT16 algorithms = (UINT16)((capabilities[1] << 8) | capabilities[2]);
  // Algorithm number 0 is the only one accepted, and the capabilities must have offered that one
  // alone.
  if (algorithm != 0 || algorithms != MESH_PROVISION_ALG_FIPS_P256) {
    PROV_TRACE(1, "check_start: algorithm:%d algorithms:%x\n", algorithm, algorithms);
    return FALSE;
  }
  if (public_key_oob_available > 1 || (public_key_oob_available == 1 && capabilities[3] != 1)) {
    PROV_TRACE(1, "check_start: public key oob:%d type:%d\n", public_key_oob_available,
               capabilities[3]);
    return FALSE;
  }
  BOOLEAN ok;
  switch (auth_method) {
    // Without an OOB value, action and size have no meaning and must be zero.
    case 0:
      ok = auth_action == 0 && auth_size == 0;
      break;
    case 1:
      ok = auth_action == 0 && auth_size == 0 && (capabilities[4] & 0x01) != 0;
      break;
    case 2:
    case 3: {
      // Output and input OOB follow the same rule on different octets: size in 5 and actions in 6
      // and 7, or size in 8 and actions in 9 and 10.
      const UINT8 size = auth_method == 2 ? capabilities[5] : capabilities[8];
      const UINT16 actions = auth_method == 2 ? (UINT16)((capabilities[6] << 8) | capabilities[7])
                                              : (UINT16)((capabilities[9] << 8) | capabilities[10]);
      // Action 3 needs bit 0x0008 in the offered mask. The bound of 16 keeps the shift inside the
      // mask, and the size may be smaller than offered but not larger.
      ok = auth_size >= 1 && auth_size <= 8 && auth_action < 16 &&
           (actions & (1u << auth_action)) != 0 && size >= auth_size;
      break;
    }
    default:
      ok = FALSE;
      break;
  }
  if (!ok)
    PROV_TRACE(1, "check_start: method:%d action:%d size:%d\n", auth_method, auth_action,
               auth_size);
  return ok;
}

/* Runs the authentication step: No OOB computes the confirmation now, the others ask the
 * application for the value. FALSE when nothing can go on. */
static BOOLEAN pb_provisioning_authenticate_(mesh_core_provision_cb_t *p_cb, UINT32 conn_id) {
  // Set before the application is asked, so it may give the value through
  // tavra_bt_mesh_core_provision_set_oob from within the callback.
  p_cb->state = MESH_PROVISION_STATE_OOB;
  // The stored Start holds algorithm, public key choice, method, action and size in octets 0 to 4.
  const UINT8 method = p_cb->start[2];
  if (method == 0) {
    p_cb->state = MESH_PROVISION_STATE_CONFIRMATION;
    return mesh_core_pb_calc_authentication(p_cb, FALSE);
  }
  if (provision_get_oob_cb == NULL)
    return FALSE;
  switch (method) {
    // A static value has neither action nor size; check_start made sure that start[4] is 0 here.
    case 1:
      return provision_get_oob_cb(conn_id, MESH_PROVISION_GET_OOB_STATIC, p_cb->start[4], 0);
    case 2:
      return provision_get_oob_cb(conn_id, MESH_PROVISION_GET_OOB_OUTPUT, p_cb->start[4],
                                  p_cb->start[3]);
    case 3:
      return provision_get_oob_cb(conn_id, MESH_PROVISION_GET_OOB_INPUT, p_cb->start[4],
                                  p_cb->start[3]);
    default:
      return FALSE;
  }
}

// Opens the provisioning data, stores it in the node and answers Complete. params must hold 33
// octets, 25 of data and 8 of MIC, which provision_handle has checked.
static void provision_handle_data(mesh_core_provision_cb_t *p_cb, const UINT8 *params) {
  static const UINT8 prsn[] = {'p', 'r', 's', 'n'};
  static const UINT8 prdk[] = {'p', 'r', 'd', 'k'};
  // Set early, so that the sent Complete and a later link close are handled as those of a finished
  // exchange. Each failure below replaces it with the failed state.
  p_cb->state = MESH_PROVISION_STATE_COMPLETE;
  UINT8 data[33], nonce[16];
  memcpy(data, params, sizeof(data));
  // k1 yields 16 octets and the nonce is the last 13 of them, hence nonce + 3. The data is
  // decrypted in place.
  const BOOLEAN opened =
      mesh_core_k1(p_cb->peer_public_key_or_ecdh_secret, 32, p_cb->prov_salt, 16, prsn,
                   sizeof(prsn), nonce) &&
      mesh_core_ccm_crypt_nonce(FALSE, p_cb->session_key, nonce + 3, data, 25, 8, NULL);
  explicit_bzero(nonce, sizeof(nonce));
  if (!opened) {
    explicit_bzero(data, sizeof(data));
    provisioning_send_failed(p_cb, MESH_PROVISION_ERR_DECRYPTION_FAILED);
    return;
  }
  // The opened 25 octets are the network key in 0 to 15, its index in 16 and 17, the flags in 18,
  // the IV index in 19 to 22 and the address in 23 and 24, high octets first.
  const UINT16 key_index = (UINT16)((data[16] << 8) | data[17]);
  const UINT8 flags = data[18];
  const UINT32 iv_index =
      ((UINT32)data[19] << 24) | ((UINT32)data[20] << 16) | ((UINT32)data[21] << 8) | data[22];
  const UINT16 addr = (UINT16)((data[23] << 8) | data[24]);
  p_cb->node_id = addr;
  /* Every element of the node takes the next address: the last one must still be unicast. */
  if (!mesh_core_unicast_range_fits(addr, mesh_core_elements_num()) || key_index > 0x0FFF) {
    explicit_bzero(data, sizeof(data));
    provisioning_send_failed(p_cb, MESH_PROVISION_ERR_INVALID_FORMAT);
    return;
  }
  // In the self role the node is a member already: only the device key is renewed, while network
  // key, IV index and address stay.
  const BOOLEAN self = p_cb->type == MESH_PROVISION_TYPE_SELF;
  // The confirmation key is no longer needed at this point, so the device key takes over its
  // field.
  BOOLEAN ok = mesh_core_k1(p_cb->peer_public_key_or_ecdh_secret, 32, p_cb->prov_salt, 16, prdk,
                            sizeof(prdk), p_cb->conf_key_or_dev_key) &&
               mesh_set_dev_key(p_cb->conf_key_or_dev_key, self) == MESH_NODE_RES_OK;
  if (ok && !self) {
    p_cb->net_key_idx = key_index;
    // The IV index is stored only if the network key was, and the flags below act on both.
    ok = mesh_set_net_key(0, data, key_index) == MESH_NODE_RES_OK &&
         mesh_set_iv_index(iv_index) == MESH_NODE_RES_OK;
    if (ok) {
      // Bit 1 says that an IV update is running, bit 0 that the network key is in its key refresh.
      // A value of 3 sets both.
      if (flags & 0x02)
        iv_updt_set_active_state();
      if (flags & 0x01)
        key_refresh_set_phase2(0);
      // Replay entries from earlier do not belong to the new membership; they go before the node
      // gets its address.
      mesh_core_rpl_clear(MESH_RPL_CLEAR_ALL);
      ok = mesh_set_dev_addr(addr) == MESH_NODE_RES_OK;
    }
    if (ok) {
      // The feature and foundation layers start only once keys, IV index and address are all
      // stored.
      low_power_init(NULL);
      friend_init(NULL);
      ok = foundation_init(NULL, NULL, NULL, NULL, NULL);
    }
  }
  explicit_bzero(data, sizeof(data));
  // Steps already stored are not undone here. The reset that follows a failed device context does
  // that when the link closes or the time runs out.
  if (!ok) {
    provisioning_send_failed(p_cb, MESH_PROVISION_ERR_OUT_OF_RESOURCES);
    return;
  }
  // Copied because the send below can free the context: on PB-GATT a sent Complete ends it at
  // once.
  const UINT32 conn_id = p_cb->conn_id;
  const UINT16 node_id = p_cb->node_id;
  const UINT16 net_key_idx = p_cb->net_key_idx;
  const UINT8 type = p_cb->type;
  const BOOLEAN gatt = p_cb->pb_type == MESH_PROVISION_PB_GATT;
  const UINT8 complete = MESH_PROVISION_PDU_COMPLETE;
  if (!provisioning_send_or_fail(p_cb, &complete, 1))
    return;
  // The device key comes from the node's store, since the context with its copy may be gone. On
  // PB-ADV this report comes before the peer has acknowledged Complete.
  tavra_bt_mesh_core_provision_end(type, conn_id, node_id, net_key_idx,
                                   MESH_PROVISION_RESULT_SUCCESS, gatt, provisioning_dev_key());
}

// Runs the device side for device and self contexts. Each PDU type is tied to one state and one
// length, checked before its handler runs, so the handlers can read their parameters freely.
static void provision_handle(UINT32 conn_id, const UINT8 *packet, UINT16 len) {
  mesh_core_provision_cb_t *p_cb = p_provisioning_cb;
  if (p_cb == NULL || len == 0)
    return;
  const UINT8 type = packet[0];
  const UINT16 plen = (UINT16)(len - 1);
  const UINT8 *params = packet + 1;
  PROV_TRACE(3, "Provision handle: type:%d len:%d state:%d\n", type, plen, p_cb->state);
  // An exchange without input OOB passes Invite, Start, Public Key, Confirmation, Random and Data
  // in this order; the states between them are set by our own answers.
  UINT8 expected_state, expected_len;
  switch (type) {
    case MESH_PROVISION_PDU_INVITE:
      expected_state = MESH_PROVISION_STATE_LINK_OPEN;
      expected_len = 1;
      break;
    case MESH_PROVISION_PDU_START:
      expected_state = MESH_PROVISION_STATE_CAPABILITIES;
      expected_len = 5;
      break;
    case MESH_PROVISION_PDU_PUBLIC_KEY:
      expected_state = MESH_PROVISION_STATE_START;
      expected_len = 64;
      break;
    case MESH_PROVISION_PDU_CONFIRMATION:
      expected_state = MESH_PROVISION_STATE_CONFIRMATION;
      expected_len = 16;
      break;
    case MESH_PROVISION_PDU_RANDOM:
      expected_state = MESH_PROVISION_STATE_CONFIRMATION_SENT;
      expected_len = 16;
      break;
    case MESH_PROVISION_PDU_DATA:
      expected_state = MESH_PROVISION_STATE_RANDOM_SENT;
      expected_len = 33;
      break;
    default:
      provisioning_send_failed(p_cb, MESH_PROVISION_ERR_INVALID_PDU);
      return;
  }
  // The order of the checks decides the error: unknown type first, then wrong state, then wrong
  // length.
  if (p_cb->state != expected_state) {
    provisioning_send_failed(p_cb, MESH_PROVISION_ERR_UNEXPECTED_PDU);
    return;
  }
  if (plen != expected_len) {
    provisioning_send_failed(p_cb, MESH_PROVISION_ERR_INVALID_FORMAT);
    return;
  }
  switch (type) {
    case MESH_PROVISION_PDU_INVITE:
      p_cb->identify_duration = params[0];
      // Set before the callback, because the application may give the capabilities from within it.
      p_cb->state = MESH_PROVISION_STATE_INVITE;
      // TRUE promises capabilities, now or later; until they come, the provisioning timer limits
      // the wait.
      if (provision_get_capabilities_cb == NULL || !provision_get_capabilities_cb(conn_id)) {
        if (p_provisioning_cb == p_cb)
          provisioning_send_failed(p_cb, MESH_PROVISION_ERR_INVALID_FORMAT);
        return;
      }
      // The callback may have ended the context, for instance with capabilities that were refused;
      // attention must not start then.
      if (p_provisioning_cb == p_cb && p_cb->identify_duration != 0)
        health_handle_attention_set(0, p_cb->identify_duration);
      return;
    case MESH_PROVISION_PDU_START:
      if (!check_start(p_cb->capabilities, params[0], params[1], params[2], params[3], params[4])) {
        provisioning_send_failed(p_cb, MESH_PROVISION_ERR_INVALID_FORMAT);
        return;
      }
      memcpy(p_cb->start, params, 5);
      // In the self role the keys are those of the provisioner run, and making a new pair here
      // would overwrite the device's own.
      if (p_cb->type != MESH_PROVISION_TYPE_SELF) {
        // A Start that chose the out-of-band key needs the private key behind the published one;
        // otherwise each exchange gets a fresh random key.
        if (p_cb->start[1])
          memcpy(pb_priv_key, pb_oob_priv_key, sizeof(pb_priv_key));
        else
          provisioning_random(pb_priv_key, sizeof(pb_priv_key));
        ecdh_create_pub_key(pb_priv_key, pb_public_key);
      }
      p_cb->state = MESH_PROVISION_STATE_START;
      // The user has identified the device by now, so attention ends when the method is chosen.
      if (p_cb->identify_duration != 0)
        health_handle_attention_set(0, 0);
      return;
    case MESH_PROVISION_PDU_PUBLIC_KEY: {
      /* A peer that sends our own key back is reflecting it (the self role's two sides share
       * the provisioner run's pair by design). */
      if (!ecdh_validate_pub_key(params) || p_pb_public_key == NULL ||
          (p_cb->type != MESH_PROVISION_TYPE_SELF && memcmp(params, p_pb_public_key, 64) == 0)) {
        PROV_TRACE(1, " invalid pub key\n");
        provisioning_send_failed(p_cb, MESH_PROVISION_ERR_INVALID_FORMAT);
        return;
      }
      // The field first holds the peer's 64-octet key and later the 32-octet shared secret, from
      // which provision_handle_data derives its keys.
      memcpy(p_cb->peer_public_key_or_ecdh_secret, params, 64);
      // Only a key that the peer does not have out of band is sent. Authentication then waits in
      // provision_packet_sent until the key has gone out.
      if (p_cb->start[1] == 0) {
        UINT8 pdu[65];
        pdu[0] = MESH_PROVISION_PDU_PUBLIC_KEY;
        memcpy(pdu + 1, p_pb_public_key, 64);
        // On PB-GATT and in the self role the send itself reports the PDU as sent, and that step
        // looks for this state.
        p_cb->state = MESH_PROVISION_STATE_PUB_KEY_SENT;
        provisioning_send_or_fail(p_cb, pdu, sizeof(pdu));
        return;
      }
      // With an out-of-band key there is nothing to send, so authentication starts right here.
      if (!pb_provisioning_authenticate_(p_cb, conn_id) && p_provisioning_cb == p_cb)
        provisioning_send_failed(p_cb, MESH_PROVISION_ERR_INVALID_FORMAT);
      return;
    }
    case MESH_PROVISION_PDU_CONFIRMATION: {
      UINT8 pdu[17];
      pdu[0] = MESH_PROVISION_PDU_CONFIRMATION;
      // Our own confirmation is saved for sending before the peer's takes its place in the
      // context, where the later check expects it.
      memcpy(pdu + 1, p_cb->confirmation, 16);
      /* A peer that sends our own confirmation back is reflecting it. */
      const BOOLEAN reflected = memcmp(params, p_cb->confirmation, 16) == 0;
      memcpy(p_cb->confirmation, params, 16);
      if (reflected) {
        explicit_bzero(pdu, sizeof(pdu));
        provisioning_send_failed(p_cb, MESH_PROVISION_ERR_CONFIRMATION_FAILED);
        return;
      }
      p_cb->state = MESH_PROVISION_STATE_CONFIRMATION_SENT;
      provisioning_send_or_fail(p_cb, pdu, sizeof(pdu));
      explicit_bzero(pdu, sizeof(pdu));
      return;
    }
    case MESH_PROVISION_PDU_RANDOM: {
      p_cb->state = MESH_PROVISION_STATE_RANDOM_SENT;
      // The peer's random must match the confirmation it sent before. Our own random goes out only
      // after that, so a peer that fails the check does not learn it.
      if (!mesh_core_pb_check_confirmation(p_cb, params, FALSE)) {
        provisioning_send_failed(p_cb, MESH_PROVISION_ERR_CONFIRMATION_FAILED);
        return;
      }
      UINT8 pdu[17];
      pdu[0] = MESH_PROVISION_PDU_RANDOM;
      memcpy(pdu + 1, p_cb->random, 16);
      provisioning_send_or_fail(p_cb, pdu, sizeof(pdu));
      explicit_bzero(pdu, sizeof(pdu));
      return;
    }
    case MESH_PROVISION_PDU_DATA:
      provision_handle_data(p_cb, params);
      return;
    default:
      return;
  }
}

// The application's answer to the capabilities request. A call in another state changes nothing,
// whereas values out of range abort the exchange.
void tavra_bt_mesh_core_provision_set_capabilities(
    UINT32 conn_id, const tavra_bt_mesh_core_provision_capabilities_t *c) {
  mesh_core_provision_cb_t *p_cb = p_provisioning_cb;
  if (p_cb == NULL || p_cb->state != MESH_PROVISION_STATE_INVITE) {
    PROV_TRACE(1, "Provision Set Capabilities: state:%d\n", p_cb == NULL ? -1 : (int)p_cb->state);
    return;
  }
  // At least one element, exactly the P-256 algorithm, flags of 0 or 1 and OOB sizes of at most 8;
  // a NULL pointer counts as a bad value.
  if (c == NULL || c->elements_num < 1 || c->algorithms != MESH_PROVISION_ALG_FIPS_P256 ||
      c->pub_key_type > 1 || c->static_oob_type > 1 || c->output_oob_size > 8 ||
      c->input_oob_size > 8) {
    provisioning_abort();
    return;
  }
  // Kept in the order in which they are sent, high octet first, because check_start reads this
  // array when the Start comes.
  UINT8 *d = p_cb->capabilities;
  d[0] = c->elements_num;
  d[1] = (UINT8)(c->algorithms >> 8);
  d[2] = (UINT8)c->algorithms;
  d[3] = c->pub_key_type;
  d[4] = c->static_oob_type;
  d[5] = c->output_oob_size;
  d[6] = (UINT8)(c->output_oob_action >> 8);
  d[7] = (UINT8)c->output_oob_action;
  d[8] = c->input_oob_size;
  d[9] = (UINT8)(c->input_oob_action >> 8);
  d[10] = (UINT8)c->input_oob_action;
  // Set before the send, so that the report of the sent PDU finds a state that waits for the
  // Start.
  p_cb->state = MESH_PROVISION_STATE_CAPABILITIES;
  UINT8 pdu[12];
  pdu[0] = MESH_PROVISION_PDU_CAPABILITIES;
  memcpy(pdu + 1, d, 11);
  if (!tavra_bt_mesh_core_provision_send_packet_(p_cb, pdu, sizeof(pdu)) &&
      p_provisioning_cb == p_cb)
    provisioning_abort();
}

/* A refused OOB value (or an authentication that cannot be computed with it) ends the context
 * as any local failure does: Link Close 2 on PB-ADV, and a device context resets the node and
 * reports the failure. */
static tavra_bool_t provisioning_refuse_oob(void) {
  provisioning_abort();
  return FALSE;
}

// Takes the OOB value and goes on to the confirmation. A call in another state is only refused,
// but a bad value ends the exchange, so the application cannot try a second one.
tavra_bool_t tavra_bt_mesh_core_provision_set_oob(const UINT8 *value, UINT8 len) {
  mesh_core_provision_cb_t *p_cb = p_provisioning_cb;
  if (p_cb == NULL || p_cb->state != MESH_PROVISION_STATE_OOB) {
    PROV_TRACE(1, "Provision Set OOB: state:%d\n", p_cb == NULL ? -1 : (int)p_cb->state);
    return FALSE;
  }
  const UINT8 method = p_cb->start[2];
  const UINT8 size = p_cb->start[4];
  // The longest value accepted: 16 octets for static OOB, the size chosen in the Start for output
  // and input. With size 6, seven octets are refused; fewer pass.
  UINT8 max;
  switch (method) {
    case 1:
      max = 16;
      break;
    case 2:
      max = size;
      break;
    case 3:
      max = size < 8 ? size : 8;
      break;
    default:
      max = 0;
      break;
  }
  if (value == NULL || len == 0 || len > max)
    return provisioning_refuse_oob();
  memcpy(p_cb->oob_value, value, len);
  p_cb->oob_value_len = len;
  p_cb->state = MESH_PROVISION_STATE_CONFIRMATION;
  if (!mesh_core_pb_calc_authentication(p_cb, FALSE))
    return provisioning_refuse_oob();
  // With input OOB the user typed the value on this device, so the peer is told that it is
  // complete. The state already waits for the peer's confirmation.
  if (method == 3) {
    const UINT8 pdu = MESH_PROVISION_PDU_INPUT_COMPLETE;
    if (!tavra_bt_mesh_core_provision_send_packet_(p_cb, &pdu, 1))
      return p_provisioning_cb == p_cb ? provisioning_refuse_oob() : FALSE;
  }
  return TRUE;
}

/* ---- bearer events ---- */

tavra_bool_t pb_adv_link_opened(UINT32 conn_id) {
  mesh_core_provision_cb_t *p_cb = p_provisioning_cb;
  if (p_cb == NULL) {
    // A device exchange needs someone to hear its end and a node without an address.
    if (provision_end_cb == NULL || node_nv_data.state.node_id != 0)
      return FALSE;
    if (pb_alloc_conn(conn_id, MESH_PROVISION_PB_ADV, MESH_PROVISION_TYPE_DEVICE,
                      MESH_PROVISION_STATE_LINK_OPEN) == NULL)
      return FALSE;
    /* The security functions may name a provisioner run's pair: this exchange is the
     * device's own. */
    provisioning_use_own_keys();
    tavra_bt_mesh_core_provision_started(conn_id);
    return TRUE;
  }
  /* A link only ever belongs to a PB-ADV context: a GATT run that happens to carry the same
   * number is not this link's. */
  if (p_cb->conn_id != conn_id || p_cb->pb_type != MESH_PROVISION_PB_ADV)
    return FALSE;
  if (p_cb->state == MESH_PROVISION_STATE_LINK_OPENING) {
    // The state changes before the event, so the client can send its first PDU from within the
    // callback.
    p_cb->state = MESH_PROVISION_STATE_LINK_OPEN;
    if (p_cb->client_cb != NULL) {
      // The event carries only the low 16 bits of the Link ID: 0x12345678 is reported as 0x5678.
      mesh_core_provision_link_up_t up = {(UINT16)conn_id};
      p_cb->client_cb(MESH_PROVISION_CLIENT_EVT_LINK_UP, (const UINT8 *)&up, sizeof(up));
    }
    return TRUE;
  }
  // A second opening of a link already in use ends the exchange.
  provisioning_abort();
  return FALSE;
}

// Called by the bearer when the link was closed by the peer, timed out or ended through
// pb_transport_close. The bearer has freed the link before.
void pb_adv_link_closed(UINT32 conn_id, UINT8 reason) {
  mesh_core_provision_cb_t *p_cb = p_provisioning_cb;
  if (p_cb == NULL || p_cb->conn_id != conn_id || p_cb->pb_type != MESH_PROVISION_PB_ADV)
    return;
  PROV_TRACE(2, "PB_ADV link closed: conn_id:%x reason:%d state:%d\n", conn_id, reason,
             p_cb->state);
  if (p_cb->type != MESH_PROVISION_TYPE_DEVICE) {
    // The callback is saved and the context freed before the client hears of it, so it can open a
    // new link from within the event.
    mesh_core_provision_client_cb_t cb = p_cb->client_cb;
    mesh_core_provision_link_down_t down = {(UINT16)conn_id, reason};
    pb_del_conn();
    if (cb != NULL)
      cb(MESH_PROVISION_CLIENT_EVT_LINK_DOWN, (const UINT8 *)&down, sizeof(down));
    return;
  }
  /* The node became a member when its Data was accepted; a close before that is a failure
   * whatever its reason. */
  const BOOLEAN completed = p_cb->state == MESH_PROVISION_STATE_COMPLETE;
  const UINT16 node_id = p_cb->node_id;
  const UINT16 net_key_idx = p_cb->net_key_idx;
  pb_del_conn();
  // Success was already reported when the data was accepted; a second report would contradict
  // nothing but repeat the end.
  if (completed)
    return;
  // A close with reason 0 before the data would read as success, so it is turned into a failure.
  // Other reasons pass through as the result.
  tavra_bt_mesh_core_provision_end(
      MESH_PROVISION_TYPE_DEVICE, conn_id, node_id, net_key_idx,
      reason == PB_ADV_CLOSE_SUCCESS ? MESH_PROVISION_RESULT_FAILED : reason, FALSE, NULL);
}

/* The context's last PDU went out (acknowledged on PB-ADV, handed to the connection on
 * PB-GATT, queued for the client in the self role). */
static void provision_packet_sent(mesh_core_provision_cb_t *p_cb) {
  const UINT32 conn_id = p_cb->conn_id;
  if (p_cb->type != MESH_PROVISION_TYPE_DEVICE && p_cb->state > MESH_PROVISION_STATE_LINK_OPENING &&
      p_cb->client_pdu_sent) {
    // Cleared before the event, since the client may send its next PDU from within it and set the
    // flag again.
    p_cb->client_pdu_sent = 0;
    if (p_cb->client_cb != NULL) {
      mesh_core_provision_outbound_pdu_sent_t sent = {(UINT16)conn_id};
      p_cb->client_cb(MESH_PROVISION_CLIENT_EVT_PDU_SENT, (const UINT8 *)&sent, sizeof(sent));
    }
    return;
  }
  // Decides what follows our own PDU. Most states listed first wait for the peer's next one and
  // need nothing.
  switch (p_cb->state) {
    case MESH_PROVISION_STATE_CAPABILITIES:
    case MESH_PROVISION_STATE_CONFIRMATION:
    case MESH_PROVISION_STATE_CONFIRMATION_SENT:
    case MESH_PROVISION_STATE_RANDOM_SENT:
    case MESH_PROVISION_STATE_FAILED:
      return;
    case MESH_PROVISION_STATE_COMPLETE:
      // The Complete is still in the queue for the client; the self timer frees the context once
      // the queue is empty.
      if (p_cb->type == MESH_PROVISION_TYPE_SELF)
        return;
      {
        // On PB-ADV the acknowledged Complete is followed by a Link Close with reason 0. The
        // context goes first, and conn_id was copied for this.
        const UINT8 pb_type = p_cb->pb_type;
        pb_del_conn();
        if (pb_type == MESH_PROVISION_PB_ADV)
          pb_adv_link_close(conn_id, PB_ADV_CLOSE_SUCCESS);
      }
      return;
    case MESH_PROVISION_STATE_PUB_KEY_SENT:
      // The peer has our public key now, so the OOB value can be asked for or the confirmation
      // computed.
      if (!pb_provisioning_authenticate_(p_cb, conn_id) && p_provisioning_cb == p_cb)
        provisioning_abort();
      return;
    default:
      // No PDU of ours should be finishing in the remaining states, so the exchange cannot be
      // continued.
      provisioning_abort();
      return;
  }
}

void pb_adv_packet_sent(UINT32 conn_id) {
  mesh_core_provision_cb_t *p_cb = p_provisioning_cb;
  // An acknowledgement on a link whose context has ended or been replaced is dropped here.
  if (p_cb != NULL && p_cb->conn_id == conn_id && p_cb->pb_type == MESH_PROVISION_PB_ADV)
    provision_packet_sent(p_cb);
}

/* A PDU from a bearer: only the context of that bearer and number takes it. */
static void provision_received_packet(UINT8 pb_type, UINT32 conn_id, const UINT8 *packet,
                                      UINT16 len) {
  mesh_core_provision_cb_t *p_cb = p_provisioning_cb;
  if (len == 0 || p_cb == NULL || p_cb->conn_id != conn_id || p_cb->pb_type != pb_type)
    return;
  if (p_cb->type == MESH_PROVISION_TYPE_DEVICE) {
    provision_handle(conn_id, packet, len);
    return;
  }
  // The client role does not interpret PDUs: they go to the callback as they are, and only while
  // the link is open. A self context takes nothing from a bearer.
  if (p_cb->type == MESH_PROVISION_TYPE_CLIENT && p_cb->state == MESH_PROVISION_STATE_LINK_OPEN &&
      p_cb->client_cb != NULL)
    p_cb->client_cb(MESH_PROVISION_CLIENT_EVT_PDU, packet, len);
}

void pb_transport_received_packet(UINT32 conn_id, const UINT8 *packet, UINT16 len) {
  provision_received_packet(MESH_PROVISION_PB_ADV, conn_id, packet, len);
}

/* ---- PB-GATT ---- */

void tavra_bt_mesh_core_provision_gatt_packet(tavra_bool_t is_notification, UINT32 conn_id,
                                              const UINT8 *packet, UINT32 len) {
  // Segments are gathered first, and the function returns until a whole provisioning PDU is there.
  UINT8 pdu[MESH_PROXY_REASSEMBLY_MAX];
  UINT8 pdu_len = 0, type = 0;
  if (!handle_proxy_frag(packet, len, &type, pdu, &pdu_len) ||
      type != MESH_PROXY_PDU_PROVISIONING || pdu_len == 0)
    return;
  mesh_core_provision_cb_t *p_cb = p_provisioning_cb;
  // Notifications come from a device that this node serves as a client; writes come from a
  // provisioner for the device side.
  if (is_notification) {
    if (p_cb != NULL && p_cb->conn_id == conn_id && p_cb->pb_type == MESH_PROVISION_PB_GATT &&
        p_cb->type == MESH_PROVISION_TYPE_CLIENT && p_cb->client_cb != NULL)
      p_cb->client_cb(MESH_PROVISION_CLIENT_EVT_PDU, pdu, pdu_len);
    return;
  }
  if (p_cb == NULL) {
    // Only an Invite, its type and one parameter octet, may begin an exchange on an unprovisioned
    // node. Other first PDUs are dropped without an answer.
    if (provision_end_cb == NULL || pdu_len != 2 || pdu[0] != MESH_PROVISION_PDU_INVITE ||
        node_nv_data.state.node_id != 0)
      return;
    if (pb_alloc_conn(conn_id, MESH_PROVISION_PB_GATT, MESH_PROVISION_TYPE_DEVICE,
                      MESH_PROVISION_STATE_LINK_OPEN) == NULL)
      return;
    provisioning_use_own_keys();
    tavra_bt_mesh_core_provision_started(conn_id);
  } else if (p_cb->pb_type != MESH_PROVISION_PB_GATT || p_cb->conn_id != conn_id) {
    /* Another connection, or a PB-ADV link that happens to carry this number. */
    return;
  }
  // On PB-GATT received PDUs extend the time as well; on PB-ADV only our own sends do.
  provisioning_timer_set();
  provisioning_timer_update();
  provision_received_packet(MESH_PROVISION_PB_GATT, conn_id, pdu, pdu_len);
}

// TRUE tells the caller that an exchange was running on this connection and has been ended.
BOOLEAN provisioning_on_gatt_disconnect(UINT16 conn_id) {
  /* Only the exchange that ran on this connection ends with it. */
  if (p_provisioning_cb == NULL || p_provisioning_cb->pb_type != MESH_PROVISION_PB_GATT ||
      p_provisioning_cb->conn_id != conn_id)
    return FALSE;
  provisioning_abort();
  return TRUE;
}

/* ---- the timer ---- */

static void provisioning_timer_callback(uintptr_t param) {
  if (p_provisioning_cb == NULL)
    return;
  PROV_TRACE(1, "Provisioning timeout: state:%d\n", p_provisioning_cb->state);
  // Ends the exchange as any local failure does; for a device context this includes the reset and
  // the failure report.
  provisioning_abort();
}

/* ---- client and self roles ---- */

static void provisioning_rpr_self_timer_callback(uintptr_t param);

// Answers are delivered later from the timer, so the client is not called with them while it is
// still inside provision_send_packet.
static void provisioning_rpr_self_enqueue_msg(const UINT8 *packet, UINT16 len) {
  provisioning_rpr_self_data_t *r =
      (provisioning_rpr_self_data_t *)tavra_bt_get_buffer((UINT16)(len + 9));
  if (r == NULL) {
    // The PDU is lost in this case; the caller gets no result and carries on as if it were queued.
    PROV_TRACE(1, "provisioning_rpr_self_enqueue_msg: tavra_bt_get_buffer(%d) failed\n", len + 9);
    return;
  }
  r->next = NULL;
  r->len = (UINT8)len;
  memcpy(r->data, packet, len);
  // Walks to the end of the list, so the client receives the answers in the order in which they
  // were made.
  provisioning_rpr_self_data_t **pp = &provisioning_rpr_self_data_fst;
  while (*pp != NULL)
    pp = &(*pp)->next;
  *pp = r;
  if (!provisioning_rpr_self_timer_ready) {
    tavra_init_timer(&provisioning_rpr_self_timer, provisioning_rpr_self_timer_callback, 0,
                     TAVRA_MILLI_SECONDS_TIMER);
    provisioning_rpr_self_timer_ready = TRUE;
  }
  // A running timer is left alone: its callback starts it again while entries remain.
  if (!tavra_is_timer_in_use(&provisioning_rpr_self_timer))
    tavra_start_timer(&provisioning_rpr_self_timer, 1);
}

static void provisioning_rpr_self_timer_callback(uintptr_t param) {
  mesh_core_provision_cb_t *p_cb = p_provisioning_cb;
  // Without a client to deliver to, the waiting answers are worthless and are wiped.
  if (p_cb == NULL || p_cb->state <= MESH_PROVISION_STATE_LINK_OPENING || p_cb->client_cb == NULL) {
    provisioning_rpr_self_clear_queue();
    return;
  }
  provisioning_rpr_self_data_t *r = provisioning_rpr_self_data_fst;
  if (r != NULL) {
    // Taken off the list before the callback, so a callback that clears the queue does not free
    // this entry under it.
    provisioning_rpr_self_data_fst = r->next;
    p_cb->client_cb(MESH_PROVISION_CLIENT_EVT_PDU, r->data, r->len);
    explicit_bzero(r->data, r->len);
    tavra_bt_free_buffer(r);
  }
  // The context is read afresh because the callback may have closed it. After Complete it is freed
  // only when the last answer has been delivered.
  if (p_provisioning_cb != NULL && p_provisioning_cb->state == MESH_PROVISION_STATE_COMPLETE &&
      provisioning_rpr_self_data_fst == NULL)
    pb_del_conn();
  if (provisioning_rpr_self_data_fst != NULL)
    tavra_start_timer(&provisioning_rpr_self_timer, 1);
}

// Starts a client or self run and replaces any context there was, without a report to its owner.
// uuid must have 16 octets.
tavra_bool_t provision_link_open(UINT32 conn_id, const UINT8 *uuid,
                                 mesh_core_provision_client_cb_t callback) {
  pb_del_conn();
  provisioning_rpr_self_clear_queue();
  // Our own UUID means that the node is to provision itself, which needs no link.
  const BOOLEAN self = memcmp(uuid, mesh_core_device_uuid, 16) == 0;
  mesh_core_provision_cb_t *p_cb = pb_alloc_conn(
      conn_id, MESH_PROVISION_PB_ADV, self ? MESH_PROVISION_TYPE_SELF : MESH_PROVISION_TYPE_CLIENT,
      MESH_PROVISION_STATE_CREATED);
  if (p_cb == NULL)
    return FALSE;
  p_cb->client_cb = callback;
  if (node_nv_data.state.node_id == 0) {
    PROV_TRACE(1, "Provision Link Open: bad local node:%x\n", node_nv_data.state.node_id);
    return FALSE;
  }
  if (self) {
    p_cb->state = MESH_PROVISION_STATE_LINK_OPENING;
    // Plays the part of the bearer: the client gets its link-up event before this function
    // returns.
    pb_adv_link_opened(conn_id);
    return TRUE;
  }
  if (!pb_adv_link_open(conn_id, uuid)) {
    PROV_TRACE(1, "!Provision Link Open: failed\n");
    pb_del_conn();
    return FALSE;
  }
  // The link-up event comes later, when pb_adv_link_opened finds the context in this state.
  p_cb->state = MESH_PROVISION_STATE_LINK_OPENING;
  return TRUE;
}

tavra_bool_t provision_send_packet(const UINT8 *packet, UINT16 len) {
  mesh_core_provision_cb_t *p_cb = p_provisioning_cb;
  if (p_cb == NULL || p_cb->state <= MESH_PROVISION_STATE_LINK_OPENING || packet == NULL ||
      len == 0) {
    PROV_TRACE(1, "Send Provisioning packet: invalid state:%d\n",
               p_cb == NULL ? -1 : (int)p_cb->state);
    return FALSE;
  }
  // In the self role the PDU goes straight to the device side of this node. It is reported as sent
  // first, so that event comes before the answer.
  if (p_cb->type == MESH_PROVISION_TYPE_SELF) {
    if (p_cb->client_cb != NULL) {
      mesh_core_provision_outbound_pdu_sent_t sent = {(UINT16)p_cb->conn_id};
      p_cb->client_cb(MESH_PROVISION_CLIENT_EVT_PDU_SENT, (const UINT8 *)&sent, sizeof(sent));
    }
    // The client may have closed the run in the event above.
    if (p_provisioning_cb == p_cb)
      provision_handle(p_cb->conn_id, packet, len);
    return TRUE;
  }
  if (p_cb->type != MESH_PROVISION_TYPE_CLIENT)
    return FALSE;
  // Tells provision_packet_sent that the finished PDU was the client's, so it raises the event and
  // leaves the device states alone.
  p_cb->client_pdu_sent = 1;
  return tavra_bt_mesh_core_provision_send_packet_(p_cb, packet, len);
}

// The client asked for the end, so it gets no link-down event. In the self role no link is found
// and only the context and its queue go.
tavra_bool_t provision_link_close(UINT32 conn_id, UINT8 reason) {
  pb_adv_link_close(conn_id, reason);
  // A device context is left alone, since it belongs to an exchange that the client does not own.
  if (p_provisioning_cb != NULL && p_provisioning_cb->type != MESH_PROVISION_TYPE_DEVICE)
    pb_del_conn();
  provisioning_rpr_self_clear_queue();
  return TRUE;
}

// The connection is already up, so no opening follows. The state stays created, and the device's
// PDUs reach the callback through notifications, which do not look at the state.
tavra_bool_t provision_gatt_link_opened(UINT32 conn_id, mesh_core_provision_client_cb_t callback) {
  pb_del_conn();
  mesh_core_provision_cb_t *p_cb = pb_alloc_conn(
      conn_id, MESH_PROVISION_PB_GATT, MESH_PROVISION_TYPE_CLIENT, MESH_PROVISION_STATE_CREATED);
  if (p_cb == NULL)
    return FALSE;
  p_cb->client_cb = callback;
  return TRUE;
}

tavra_bool_t provision_gatt_link_closed(UINT32 conn_id) {
  if (p_provisioning_cb != NULL) {
    // Cleared before the context goes, so that no event can reach the client for a connection that
    // it knows is closed.
    p_provisioning_cb->client_cb = NULL;
    pb_del_conn();
  }
  return TRUE;
}
