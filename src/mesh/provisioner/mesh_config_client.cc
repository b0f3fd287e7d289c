/* The configuration client (mesh_config_client.h): request builders, status parsing and
 * pairing, the completion of requests. */
#include "mesh/provisioner/mesh_config_client.h"

#include <string.h>

#include "mesh/models/mesh_models_utils.h"
#include "mesh/provisioner/mesh_provisioner.h"

// Builds configuration and remote-provisioning requests, sends them through one queue and turns
// the statuses that come back into events for the application. A builder packs its fields into a
// stack buffer and ends in mesh_config_client_send, which works on the queue in mesh_config_state.
// A received status enters at tavra_bt_mesh_config_client_message_handler, is checked and decoded
// by mesh_config_client_handle, ends the waiting request it answers and then goes to the stored
// callback; link and PDU reports go to the provisioner instead. tavra_bt_mesh_config_client_init
// has to store a callback first, since statuses are refused without one.
#define CFG_TRACE(...) MESH_MODELS_TRACE(__VA_ARGS__)

typedef struct {
  // Head of the list, linked through p_next, of requests that still wait; the models utilities
  // change it through its address.
  tavra_bt_mesh_event_t *p_out_event;
  // Receives decoded statuses and MESH_CFG_EVT_TX_COMPLETE and takes over the event passed with
  // them. It is NULL until init runs for a provisioned node.
  tavra_bt_mesh_config_client_callback_t p_parent_callback;
} mesh_config_state_t;

static mesh_config_state_t mesh_config_state;

/* Request opcodes. */
enum {
  OP_APPKEY_ADD = 0x0000,
  OP_APPKEY_UPDATE = 0x0001,
  OP_MODEL_PUB_SET = 0x0003,
  OP_APPKEY_DELETE = 0x8000,
  OP_APPKEY_GET = 0x8001,
  OP_COMPOSITION_DATA_GET = 0x8008,
  OP_BEACON_GET = 0x8009,
  OP_BEACON_SET = 0x800A,
  OP_DEFAULT_TTL_GET = 0x800C,
  OP_DEFAULT_TTL_SET = 0x800D,
  OP_FRIEND_GET = 0x800F,
  OP_FRIEND_SET = 0x8010,
  OP_GATT_PROXY_GET = 0x8012,
  OP_GATT_PROXY_SET = 0x8013,
  OP_KR_PHASE_GET = 0x8015,
  OP_KR_PHASE_SET = 0x8016,
  OP_MODEL_PUB_GET = 0x8018,
  OP_MODEL_PUB_VIRT_SET = 0x801A,
  OP_SUBS_ADD = 0x801B,
  OP_SUBS_DELETE = 0x801C,
  OP_SUBS_DELETE_ALL = 0x801D,
  OP_SUBS_OVERWRITE = 0x801E,
  OP_SUBS_VIRT_ADD = 0x8020,
  OP_SUBS_VIRT_DELETE = 0x8021,
  OP_SUBS_VIRT_OVERWRITE = 0x8022,
  OP_NET_TRANSMIT_GET = 0x8023,
  OP_NET_TRANSMIT_SET = 0x8024,
  OP_RELAY_GET = 0x8026,
  OP_RELAY_SET = 0x8027,
  OP_SIG_SUBS_GET = 0x8029,
  OP_VENDOR_SUBS_GET = 0x802B,
  OP_LPN_POLL_TIMEOUT_GET = 0x802D,
  OP_HB_PUB_GET = 0x8038,
  OP_HB_PUB_SET = 0x8039,
  OP_HB_SUBS_GET = 0x803A,
  OP_HB_SUBS_SET = 0x803B,
  OP_MODEL_APP_BIND = 0x803D,
  OP_MODEL_APP_UNBIND = 0x803F,
  OP_NETKEY_ADD = 0x8040,
  OP_NETKEY_DELETE = 0x8041,
  OP_NETKEY_GET = 0x8042,
  OP_NETKEY_UPDATE = 0x8045,
  OP_NODE_IDENTITY_GET = 0x8046,
  OP_NODE_IDENTITY_SET = 0x8047,
  OP_NODE_RESET = 0x8049,
  OP_SIG_MODEL_APP_GET = 0x804B,
  OP_VENDOR_MODEL_APP_GET = 0x804D,
  OP_SCAN_CAPS_GET = 0x804F,
  OP_SCAN_GET = 0x8051,
  OP_SCAN_START = 0x8052,
  OP_SCAN_STOP = 0x8053,
  OP_EXT_SCAN_START = 0x8056,
  OP_LINK_GET = 0x8058,
  OP_LINK_OPEN = 0x8059,
  OP_LINK_CLOSE = 0x805A,
};

/* Status opcodes. */
enum {
  ST_COMPOSITION_DATA = 0x0002,
  ST_HB_PUB = 0x0006,
  ST_APPKEY_LIST = 0x8002,
  ST_APPKEY = 0x8003,
  ST_BEACON = 0x800B,
  ST_DEFAULT_TTL = 0x800E,
  ST_FRIEND = 0x8011,
  ST_GATT_PROXY = 0x8014,
  ST_KR_PHASE = 0x8017,
  ST_MODEL_PUB = 0x8019,
  ST_SUBS = 0x801F,
  ST_NET_TRANSMIT = 0x8025,
  ST_RELAY = 0x8028,
  ST_SIG_SUBS_LIST = 0x802A,
  ST_VENDOR_SUBS_LIST = 0x802C,
  ST_LPN_POLL_TIMEOUT = 0x802E,
  ST_HB_SUBS = 0x803C,
  ST_MODEL_APP_BIND = 0x803E,
  ST_NETKEY_LIST = 0x8043,
  ST_NETKEY = 0x8044,
  ST_NODE_IDENTITY = 0x8048,
  ST_NODE_RESET = 0x804A,
  ST_SIG_MODEL_APP_LIST = 0x804C,
  ST_VENDOR_MODEL_APP_LIST = 0x804E,
  ST_SCAN_CAPS = 0x8050,
  ST_SCAN = 0x8054,
  ST_SCAN_REPORT = 0x8055,
  ST_EXT_SCAN_REPORT = 0x8057,
  ST_LINK = 0x805B,
  ST_LINK_REPORT = 0x805C,
  ST_PDU_OUTBOUND_REPORT = 0x805E,
  ST_PDU_REPORT = 0x805F,
};

// The opcodes the message handler claims. A status needs an entry here as well as a case in
// mesh_config_client_handle: with the case alone the handler answers FALSE before decoding, and
// with the entry alone the message is claimed and then dropped.
static const UINT16 kStatusOpcodes[] = {
    ST_COMPOSITION_DATA, ST_HB_PUB, ST_APPKEY_LIST, ST_APPKEY, ST_BEACON, ST_DEFAULT_TTL, ST_FRIEND,
    ST_GATT_PROXY, ST_KR_PHASE, ST_MODEL_PUB, ST_SUBS, ST_NET_TRANSMIT, ST_RELAY, ST_SIG_SUBS_LIST,
    ST_VENDOR_SUBS_LIST, ST_LPN_POLL_TIMEOUT, ST_HB_SUBS, ST_MODEL_APP_BIND, ST_NETKEY_LIST,
    ST_NETKEY, ST_NODE_IDENTITY, ST_NODE_RESET, ST_SIG_MODEL_APP_LIST, ST_VENDOR_MODEL_APP_LIST,
    ST_SCAN_CAPS, ST_SCAN, ST_SCAN_REPORT, ST_EXT_SCAN_REPORT, ST_LINK, ST_LINK_REPORT,
    ST_PDU_OUTBOUND_REPORT, ST_PDU_REPORT};

/* ---- little helpers ---- */

static UINT8 *put16(UINT8 *p, UINT16 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
  return p + 2;
}

static UINT16 get16(const UINT8 *p) {
  return (UINT16)(p[0] | (p[1] << 8));
}

static UINT16 get16_be(const UINT8 *p) {
  return (UINT16)((p[0] << 8) | p[1]);
}

/* SIG model: its 2-byte id; vendor model: company then model. */
static UINT8 *put_model(UINT8 *p, UINT16 company_id, UINT16 model_id) {
  // The identifier takes 2 or 4 bytes, so callers reserve four: company 0x1234 with model 0x0001
  // gives 34 12 01 00, while SIG model 0x1000 gives just 00 10.
  if (company_id != MESH_COMPANY_ID_BT_SIG)
    p = put16(p, company_id);
  return put16(p, model_id);
}

/* A model identifier of 2 (SIG) or 4 (vendor) bytes: company and model. */
typedef struct {
  UINT16 company_id;
  UINT16 model_id;
} mesh_model_ident_t;

static mesh_model_ident_t get_model(const UINT8 *p, UINT8 len) {
  if (len == 4)
    return {get16(p), get16(p + 2)};
  return {MESH_COMPANY_ID_BT_SIG, get16(p)};
}

// Tells two address forms apart in a 16-byte array: one non-zero byte among bytes 3 to 15 makes it
// a virtual address, otherwise the callers take the first two bytes as a little-endian short
// address. A short address therefore has to be padded with zeros to the full 16 bytes, or all 16
// are sent.
tavra_bool_t is_virtual_addr(const UINT8 *addr) {
  for (int i = 3; i < 16; i++)
    if (addr[i] != 0)
      return TRUE;
  return FALSE;
}

/* A retransmit byte: transmissions - 1 in bits 0-2, interval steps of 10 ms - 1 in bits 3-7;
 * a count of 0 and an interval below one step give 0. */
static UINT8 mesh_retransmit_byte(UINT8 count, UINT16 interval_ms) {
  const UINT8 c = count == 0 ? 0 : (UINT8)((count - 1) & 0x07);
  const UINT8 s = interval_ms < 10 ? 0 : (UINT8)((interval_ms / 10 - 1) & 0x1F);
  return (UINT8)(c | (s << 3));
}

/* ---- sending ---- */

static void mesh_config_client_send_complete_callback(tavra_bt_mesh_event_t *p_event);

// The builders send through here. Their bytes lie on the stack, so tavra_bt_mesh_models_utils_send
// has to be finished with p_buffer when it returns. A NULL event gives FALSE, which covers a
// failed mesh_configure_create_event. The result tells only whether the send was started; the
// outcome arrives later through the completion callback or a status.
tavra_bool_t mesh_config_client_send(tavra_bt_mesh_event_t *p_event, UINT16 opcode,
                                     const UINT8 *p_buffer, UINT16 len) {
  if (p_event == NULL)
    return FALSE;
  CFG_TRACE("config_client: send opcode:%x dst:%x len:%d", opcode, p_event->dst, len);
  return tavra_bt_mesh_models_utils_send(p_event, &mesh_config_state.p_out_event, TRUE, opcode,
                                         p_buffer, len, mesh_config_client_send_complete_callback) ==
         TAVRA_BT_SUCCESS;
}

static BOOLEAN mesh_config_client_is_queued(const tavra_bt_mesh_event_t *p_event) {
  for (const tavra_bt_mesh_event_t *p = mesh_config_state.p_out_event; p != NULL; p = p->p_next)
    if (p == p_event)
      return TRUE;
  return FALSE;
}

/* Sent (status 0): the request waits for its status. Otherwise it is over: out of the queue
 * and reported as transmit complete. */
static void mesh_config_client_send_complete_callback(tavra_bt_mesh_event_t *p_event) {
  // Status 0 leaves the event in the queue, where mesh_config_client_pair looks for it when the
  // answer arrives; releasing it here would break that match.
  if (p_event->tx_status == 0)
    return;
  // The removal goes by destination address, not by event, so the queue is touched only when this
  // event is known to be in it; otherwise another request to the same node could be taken out.
  if (mesh_config_client_is_queued(p_event))
    tavra_bt_mesh_models_utils_send_complete(&mesh_config_state.p_out_event, p_event->dst);
  // A plain add or delete of a subscription that ends with tx_status 1 is passed on with NULL in
  // place of a status. This has to come before the next step, which gives the event away.
  if (p_event->tx_status == 1 &&
      (p_event->opcode == OP_SUBS_ADD || p_event->opcode == OP_SUBS_DELETE))
    mesh_fw_provider_process_sub_status(p_event, NULL);
  // Exactly one branch takes the event: the callback becomes its owner, or it is released here
  // when no callback is stored, so that it does not leak.
  if (mesh_config_state.p_parent_callback != NULL)
    mesh_config_state.p_parent_callback(MESH_CFG_EVT_TX_COMPLETE, p_event, NULL);
  else
    tavra_bt_mesh_release_event(p_event);
}

void tavra_bt_mesh_config_client_init(tavra_bt_mesh_config_client_callback_t callback,
                                      tavra_bool_t is_provisioned) {
  tavra_bt_mesh_models_utils_cancel_all(&mesh_config_state.p_out_event);
  // An unprovisioned node stores no callback even if one is passed: received statuses are then
  // refused and ended requests are just released.
  mesh_config_state.p_parent_callback = is_provisioned ? callback : NULL;
}

// The queue is emptied on a connect as well as on a disconnect, since is_connected is not looked
// at; requests queued before either change do not survive it.
void tavra_bt_mesh_config_client_connection_state_change(tavra_bool_t is_connected) {
  tavra_bt_mesh_models_utils_cancel_all(&mesh_config_state.p_out_event);
}

// Creates the event of a configuration request: SIG company, model 0x0001 and the device key
// index, addressed to dst. With retransmit set it also fills the retry and reply fields; otherwise
// they stay as tavra_bt_mesh_create_event left them. The result may be NULL, which
// mesh_config_client_send turns into FALSE.
tavra_bt_mesh_event_t *mesh_configure_create_event(UINT16 dst, tavra_bool_t retransmit) {
  tavra_bt_mesh_event_t *p_event =
      tavra_bt_mesh_create_event(0, MESH_COMPANY_ID_BT_SIG, 0x0001, dst, MESH_APP_KEY_IDX_DEV_KEY);
  if (p_event != NULL && retransmit) {
    p_event->retrans_cnt = 4;
    p_event->retrans_time = 20;
    p_event->reply = 1;
    p_event->reply_timeout = 200;
  }
  return p_event;
}

static tavra_bool_t send0(tavra_bt_mesh_event_t *p_event, UINT16 opcode) {
  return mesh_config_client_send(p_event, opcode, NULL, 0);
}

static tavra_bool_t send1(tavra_bt_mesh_event_t *p_event, UINT16 opcode, UINT8 v) {
  return mesh_config_client_send(p_event, opcode, &v, 1);
}

// The length is the distance between the two pointers, so optional fields need no separate count.
// Some callers pass put16's result as end: the argument fills the buffer and marks its end in one
// expression.
static tavra_bool_t send_buf(tavra_bt_mesh_event_t *p_event, UINT16 opcode, const UINT8 *start,
                             const UINT8 *end) {
  return mesh_config_client_send(p_event, opcode, start, (UINT16)(end - start));
}

tavra_bool_t tavra_bt_mesh_config_node_reset(tavra_bt_mesh_event_t *p_event) {
  return send0(p_event, OP_NODE_RESET);
}

tavra_bool_t tavra_bt_mesh_config_beacon_get(tavra_bt_mesh_event_t *p_event) {
  return send0(p_event, OP_BEACON_GET);
}

tavra_bool_t tavra_bt_mesh_config_beacon_set(tavra_bt_mesh_event_t *p_event,
                                             const tavra_bt_mesh_config_beacon_set_data_t *p_data) {
  return send1(p_event, OP_BEACON_SET, p_data->state);
}

tavra_bool_t tavra_bt_mesh_config_composition_data_get(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_config_composition_data_get_data_t *p_data) {
  return send1(p_event, OP_COMPOSITION_DATA_GET, p_data->page_number);
}

tavra_bool_t tavra_bt_mesh_config_default_ttl_get(tavra_bt_mesh_event_t *p_event) {
  return send0(p_event, OP_DEFAULT_TTL_GET);
}

tavra_bool_t tavra_bt_mesh_config_default_ttl_set(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_config_default_ttl_set_data_t *p_data) {
  return send1(p_event, OP_DEFAULT_TTL_SET, p_data->ttl);
}

tavra_bool_t tavra_bt_mesh_config_gatt_proxy_get(tavra_bt_mesh_event_t *p_event) {
  return send0(p_event, OP_GATT_PROXY_GET);
}

tavra_bool_t tavra_bt_mesh_config_gatt_proxy_set(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_config_gatt_proxy_set_data_t *p_data) {
  return send1(p_event, OP_GATT_PROXY_SET, p_data->state);
}

tavra_bool_t tavra_bt_mesh_config_relay_get(tavra_bt_mesh_event_t *p_event) {
  return send0(p_event, OP_RELAY_GET);
}

tavra_bool_t tavra_bt_mesh_config_relay_set(tavra_bt_mesh_event_t *p_event,
                                            const tavra_bt_mesh_config_relay_set_data_t *p_data) {
  const UINT8 b[2] = {p_data->state,
                      mesh_retransmit_byte(p_data->retransmit_count, p_data->retransmit_interval)};
  return mesh_config_client_send(p_event, OP_RELAY_SET, b, 2);
}

tavra_bool_t tavra_bt_mesh_config_friend_get(tavra_bt_mesh_event_t *p_event) {
  return send0(p_event, OP_FRIEND_GET);
}

tavra_bool_t tavra_bt_mesh_config_friend_set(tavra_bt_mesh_event_t *p_event,
                                             const tavra_bt_mesh_config_friend_set_data_t *p_data) {
  return send1(p_event, OP_FRIEND_SET, p_data->state);
}

tavra_bool_t tavra_bt_mesh_config_key_refresh_phase_get(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_config_key_refresh_phase_get_data_t *p_data) {
  UINT8 b[2];
  return send_buf(p_event, OP_KR_PHASE_GET, b, put16(b, p_data->net_key_idx));
}

tavra_bool_t tavra_bt_mesh_config_key_refresh_phase_set(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_config_key_refresh_phase_set_data_t *p_data) {
  UINT8 b[3];
  UINT8 *p = put16(b, p_data->net_key_idx);
  *p++ = p_data->transition;
  return send_buf(p_event, OP_KR_PHASE_SET, b, p);
}

tavra_bool_t tavra_bt_mesh_config_node_identity_get(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_config_node_identity_get_data_t *p_data) {
  UINT8 b[2];
  return send_buf(p_event, OP_NODE_IDENTITY_GET, b, put16(b, p_data->net_key_idx));
}

tavra_bool_t tavra_bt_mesh_config_node_identity_set(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_config_node_identity_set_data_t *p_data) {
  UINT8 b[3];
  UINT8 *p = put16(b, p_data->net_key_idx);
  *p++ = p_data->identity;
  return send_buf(p_event, OP_NODE_IDENTITY_SET, b, p);
}

tavra_bool_t tavra_bt_mesh_config_model_publication_get(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_config_model_publication_get_data_t *p_data) {
  UINT8 b[6];
  UINT8 *p = put16(b, p_data->element_addr);
  p = put_model(p, p_data->company_id, p_data->model_id);
  return send_buf(p_event, OP_MODEL_PUB_GET, b, p);
}

tavra_bool_t tavra_bt_mesh_config_model_publication_set(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_config_model_publication_set_data_t *p_data) {
  // Sized for the longest form: element address 2, virtual address 16, key index with flag 2, TTL,
  // period and retransmit byte 3, vendor model 4, in all 27 bytes. A short address with a SIG
  // model uses 11.
  UINT8 b[2 + 16 + 2 + 3 + 4];
  UINT8 *p = put16(b, p_data->element_addr);
  const BOOLEAN virt = is_virtual_addr(p_data->publish_addr);
  if (virt) {
    memcpy(p, p_data->publish_addr, 16);
    p += 16;
  } else {
    p = put16(p, get16(p_data->publish_addr));
  }
  // Key index in bits 0-11, credential flag in bit 12: index 0x005 with the flag gives 0x1005,
  // sent as 05 10. The mask keeps a larger index from setting the flag by accident.
  p = put16(p, (UINT16)((p_data->app_key_idx & 0x0FFF) |
                        (p_data->credential_flag ? 0x1000 : 0)));
  *p++ = p_data->publish_ttl;
  *p++ = mesh_time_ms_to_transtime(p_data->publish_period);
  // Unlike in mesh_retransmit_byte, a step is 50 ms and the count goes in as it is, without
  // subtracting one. A count of 2 and 150 ms give 2 | (2 << 3) = 0x12, which the publication
  // status decodes to 2 and 150; an interval below 50 ms gives step 0, which reads back as 50.
  const UINT16 iv = p_data->publish_retransmit_interval;
  *p++ = (UINT8)((p_data->publish_retransmit_count & 0x07) |
                 ((iv < 50 ? 0 : ((iv / 50 - 1) & 0x1F)) << 3));
  p = put_model(p, p_data->company_id, p_data->model_id);
  return send_buf(p_event, virt ? OP_MODEL_PUB_VIRT_SET : OP_MODEL_PUB_SET, b, p);
}

tavra_bool_t tavra_bt_mesh_config_model_subscription_change(
    tavra_bt_mesh_event_t *p_event,
    const tavra_bt_mesh_config_model_subscription_change_data_t *p_data) {
  // Row by operation, column by address form. The rows rely on the operation values 0, 1 and 2
  // meaning add, delete and overwrite; delete-all is handled apart, since it carries no address.
  static const UINT16 kOps[3][2] = {{OP_SUBS_ADD, OP_SUBS_VIRT_ADD},
                                    {OP_SUBS_DELETE, OP_SUBS_VIRT_DELETE},
                                    {OP_SUBS_OVERWRITE, OP_SUBS_VIRT_OVERWRITE}};
  // A larger operation would index past kOps. The event was handed over for sending, so it is
  // released before FALSE is returned, and the caller must not use it again.
  if (p_data->operation > MESH_SUBS_OP_DELETE_ALL) {
    tavra_bt_mesh_release_event(p_event);
    return FALSE;
  }
  UINT8 b[2 + 16 + 4];
  UINT8 *p = put16(b, p_data->element_addr);
  UINT16 opcode = OP_SUBS_DELETE_ALL;
  if (p_data->operation != MESH_SUBS_OP_DELETE_ALL) {
    const BOOLEAN virt = is_virtual_addr(p_data->addr);
    opcode = kOps[p_data->operation][virt ? 1 : 0];
    if (virt) {
      memcpy(p, p_data->addr, 16);
      p += 16;
    } else {
      p = put16(p, get16(p_data->addr));
    }
  }
  p = put_model(p, p_data->company_id, p_data->model_id);
  return send_buf(p_event, opcode, b, p);
}

tavra_bool_t tavra_bt_mesh_config_model_subscription_get(
    tavra_bt_mesh_event_t *p_event,
    const tavra_bt_mesh_config_model_subscription_get_data_t *p_data) {
  UINT8 b[6];
  UINT8 *p = put16(b, p_data->element_addr);
  p = put_model(p, p_data->company_id, p_data->model_id);
  // SIG and vendor models have separate opcodes, chosen by the same company test that put_model
  // uses for the identifier's length, so opcode and length agree.
  return send_buf(p_event,
                  p_data->company_id == MESH_COMPANY_ID_BT_SIG ? OP_SIG_SUBS_GET : OP_VENDOR_SUBS_GET,
                  b, p);
}

tavra_bool_t tavra_bt_mesh_config_netkey_change(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_config_netkey_change_data_t *p_data) {
  static const UINT16 kOps[3] = {OP_NETKEY_ADD, OP_NETKEY_DELETE, OP_NETKEY_UPDATE};
  if (p_data->operation > 2) {
    tavra_bt_mesh_release_event(p_event);
    return FALSE;
  }
  UINT8 b[18];
  UINT8 *p = put16(b, p_data->net_key_idx);
  // Operation 1, the delete, carries the index alone, 2 bytes; add and update append the 16-byte
  // key, which fills b.
  if (p_data->operation != 1) {
    memcpy(p, p_data->net_key, 16);
    p += 16;
  }
  const tavra_bool_t ok = send_buf(p_event, kOps[p_data->operation], b, p);
  // Wipes the stack copy of the network key. A plain memset of a buffer about to go out of scope
  // may be optimized away, explicit_bzero may not. It has to come after the send, which reads b;
  // hence the result is kept in ok.
  explicit_bzero(b, sizeof(b));
  return ok;
}

tavra_bool_t tavra_bt_mesh_config_netkey_get(tavra_bt_mesh_event_t *p_event) {
  return send0(p_event, OP_NETKEY_GET);
}

/* Two 12-bit key indexes in three bytes. */
static UINT8 *put_key_idx_pair(UINT8 *p, UINT16 first, UINT16 second) {
  // Indexes 0x123 and 0x456 give 23 61 45: the middle byte holds the high four bits of the first
  // index in its low half and the low four bits of the second in its high half.
  // mesh_unpack_key_idx reverses this.
  p[0] = (UINT8)first;
  p[1] = (UINT8)(((first >> 8) & 0x0F) | ((second & 0x0F) << 4));
  p[2] = (UINT8)(second >> 4);
  return p + 3;
}

tavra_bool_t tavra_bt_mesh_config_appkey_change(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_config_appkey_change_data_t *p_data) {
  static const UINT16 kOps[3] = {OP_APPKEY_ADD, OP_APPKEY_DELETE, OP_APPKEY_UPDATE};
  if (p_data->operation > 2) {
    tavra_bt_mesh_release_event(p_event);
    return FALSE;
  }
  UINT8 b[19];
  UINT8 *p = put_key_idx_pair(b, p_data->net_key_idx, p_data->app_key_idx);
  if (p_data->operation != 1) {
    memcpy(p, p_data->app_key, 16);
    p += 16;
  }
  const tavra_bool_t ok = send_buf(p_event, kOps[p_data->operation], b, p);
  explicit_bzero(b, sizeof(b));
  return ok;
}

tavra_bool_t tavra_bt_mesh_config_appkey_get(tavra_bt_mesh_event_t *p_event,
                                             const tavra_bt_mesh_config_appkey_get_data_t *p_data) {
  UINT8 b[2];
  return send_buf(p_event, OP_APPKEY_GET, b, put16(b, p_data->net_key_idx));
}

tavra_bool_t tavra_bt_mesh_config_model_app_bind(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_config_model_app_bind_data_t *p_data) {
  UINT8 b[8];
  UINT8 *p = put16(b, p_data->element_addr);
  p = put16(p, p_data->app_key_idx);
  p = put_model(p, p_data->company_id, p_data->model_id);
  return send_buf(p_event, p_data->operation == 0 ? OP_MODEL_APP_BIND : OP_MODEL_APP_UNBIND, b,
                  p);
}

tavra_bool_t tavra_bt_mesh_config_model_app_get(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_config_model_app_get_data_t *p_data) {
  UINT8 b[6];
  UINT8 *p = put16(b, p_data->element_addr);
  p = put_model(p, p_data->company_id, p_data->model_id);
  return send_buf(
      p_event,
      p_data->company_id == MESH_COMPANY_ID_BT_SIG ? OP_SIG_MODEL_APP_GET : OP_VENDOR_MODEL_APP_GET,
      b, p);
}

tavra_bool_t tavra_bt_mesh_config_heartbeat_subscription_get(tavra_bt_mesh_event_t *p_event) {
  return send0(p_event, OP_HB_SUBS_GET);
}

tavra_bool_t tavra_bt_mesh_config_heartbeat_subscription_set(
    tavra_bt_mesh_event_t *p_event,
    const tavra_bt_mesh_config_heartbeat_subscription_set_data_t *p_data) {
  UINT8 b[5];
  UINT8 *p = put16(b, p_data->subscription_src);
  p = put16(p, p_data->subscription_dst);
  *p++ = uint32_to_log_heartbeat(p_data->period);
  return send_buf(p_event, OP_HB_SUBS_SET, b, p);
}

tavra_bool_t tavra_bt_mesh_config_heartbeat_publication_get(tavra_bt_mesh_event_t *p_event) {
  return send0(p_event, OP_HB_PUB_GET);
}

tavra_bool_t tavra_bt_mesh_config_heartbeat_publication_set(
    tavra_bt_mesh_event_t *p_event,
    const tavra_bt_mesh_config_heartbeat_publication_set_data_t *p_data) {
  // Nine bytes: destination 2, count and period as logarithms, TTL, features 2, network key index
  // 2. The features use only the low byte, from relay in bit 0 to low power in bit 3, so the high
  // byte is written as 0; relay with friend gives 05 00.
  UINT8 b[9];
  UINT8 *p = put16(b, p_data->publication_dst);
  *p++ = uint32_to_log_heartbeat(p_data->count);
  *p++ = uint32_to_log_heartbeat(p_data->period);
  *p++ = p_data->ttl;
  *p++ = (UINT8)((p_data->feature_relay ? 0x01 : 0) | (p_data->feature_proxy ? 0x02 : 0) |
                 (p_data->feature_friend ? 0x04 : 0) | (p_data->feature_low_power ? 0x08 : 0));
  *p++ = 0;
  p = put16(p, p_data->net_key_idx);
  return send_buf(p_event, OP_HB_PUB_SET, b, p);
}

tavra_bool_t tavra_bt_mesh_lpn_poll_timeout_get(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_lpn_poll_timeout_get_data_t *p_data) {
  UINT8 b[2];
  return send_buf(p_event, OP_LPN_POLL_TIMEOUT_GET, b, put16(b, p_data->lpn_addr));
}

tavra_bool_t tavra_bt_mesh_config_network_transmit_params_get(tavra_bt_mesh_event_t *p_event) {
  return send0(p_event, OP_NET_TRANSMIT_GET);
}

tavra_bool_t tavra_bt_mesh_config_network_transmit_params_set(
    tavra_bt_mesh_event_t *p_event,
    const tavra_bt_mesh_config_network_transmit_set_data_t *p_data) {
  return send1(p_event, OP_NET_TRANSMIT_SET, mesh_retransmit_byte(p_data->count, p_data->interval));
}

tavra_bool_t tavra_bt_mesh_provision_scan_capabilities_get(tavra_bt_mesh_event_t *p_event) {
  return send0(p_event, OP_SCAN_CAPS_GET);
}

tavra_bool_t tavra_bt_mesh_provision_scan_get(tavra_bt_mesh_event_t *p_event) {
  return send0(p_event, OP_SCAN_GET);
}

tavra_bool_t tavra_bt_mesh_provision_scan_start(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_provision_scan_start_data_t *p_data) {
  // The initializer sets limit and timeout and zeroes the rest. The UUID is copied, and counted in
  // len, only for a scan limited to one device: 18 bytes instead of 2.
  UINT8 b[18] = {p_data->scanned_items_limit, p_data->timeout};
  UINT8 len = 2;
  if (p_data->scan_single_uuid) {
    memcpy(b + 2, p_data->uuid, 16);
    len = 18;
  }
  return mesh_config_client_send(p_event, OP_SCAN_START, b, len);
}

tavra_bool_t tavra_bt_mesh_provision_scan_stop(tavra_bt_mesh_event_t *p_event) {
  return send0(p_event, OP_SCAN_STOP);
}

tavra_bool_t tavra_bt_mesh_provision_scan_extended_start(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_provision_scan_extended_start_t *p_data) {
  UINT8 b[1 + MESH_EXT_SCAN_AD_FILTERS_MAX + 16 + 1];
  UINT8 *p = b;
  *p++ = p_data->num_ad_filters;
  const UINT8 n = p_data->num_ad_filters < MESH_EXT_SCAN_AD_FILTERS_MAX
                      ? p_data->num_ad_filters
                      : MESH_EXT_SCAN_AD_FILTERS_MAX;
  memcpy(p, p_data->ad_filter_types, n);
  p += n;
  // UUID and timeout go together: without a UUID neither is sent and p_data->timeout has no
  // effect.
  if (p_data->uuid_present) {
    memcpy(p, p_data->uuid, 16);
    p += 16;
    *p++ = p_data->timeout;
  }
  return send_buf(p_event, OP_EXT_SCAN_START, b, p);
}

/* ---- receiving ---- */

/* Which requests a status answers. */
typedef struct {
  UINT16 status;
  UINT8 count;
  UINT16 requests[7];
} mesh_config_pairing_t;

// Scan reports, link reports and the two PDU reports have no row, so their arrival does not end a
// waiting request.
static const mesh_config_pairing_t kPairing[] = {
    {ST_NODE_RESET, 1, {OP_NODE_RESET}},
    {ST_BEACON, 2, {OP_BEACON_GET, OP_BEACON_SET}},
    {ST_COMPOSITION_DATA, 1, {OP_COMPOSITION_DATA_GET}},
    {ST_DEFAULT_TTL, 2, {OP_DEFAULT_TTL_GET, OP_DEFAULT_TTL_SET}},
    {ST_GATT_PROXY, 2, {OP_GATT_PROXY_GET, OP_GATT_PROXY_SET}},
    {ST_RELAY, 2, {OP_RELAY_GET, OP_RELAY_SET}},
    {ST_FRIEND, 2, {OP_FRIEND_GET, OP_FRIEND_SET}},
    {ST_KR_PHASE, 2, {OP_KR_PHASE_GET, OP_KR_PHASE_SET}},
    {ST_NODE_IDENTITY, 2, {OP_NODE_IDENTITY_GET, OP_NODE_IDENTITY_SET}},
    {ST_MODEL_PUB, 3, {OP_MODEL_PUB_GET, OP_MODEL_PUB_SET, OP_MODEL_PUB_VIRT_SET}},
    {ST_SUBS,
     7,
     {OP_SUBS_ADD, OP_SUBS_VIRT_ADD, OP_SUBS_DELETE, OP_SUBS_VIRT_DELETE, OP_SUBS_OVERWRITE,
      OP_SUBS_VIRT_OVERWRITE, OP_SUBS_DELETE_ALL}},
    {ST_SIG_SUBS_LIST, 2, {OP_SIG_SUBS_GET, OP_VENDOR_SUBS_GET}},
    {ST_VENDOR_SUBS_LIST, 2, {OP_SIG_SUBS_GET, OP_VENDOR_SUBS_GET}},
    {ST_NETKEY, 3, {OP_NETKEY_ADD, OP_NETKEY_UPDATE, OP_NETKEY_DELETE}},
    {ST_NETKEY_LIST, 1, {OP_NETKEY_GET}},
    {ST_APPKEY, 3, {OP_APPKEY_ADD, OP_APPKEY_UPDATE, OP_APPKEY_DELETE}},
    {ST_APPKEY_LIST, 1, {OP_APPKEY_GET}},
    {ST_MODEL_APP_BIND, 2, {OP_MODEL_APP_BIND, OP_MODEL_APP_UNBIND}},
    {ST_SIG_MODEL_APP_LIST, 1, {OP_SIG_MODEL_APP_GET}},
    {ST_VENDOR_MODEL_APP_LIST, 1, {OP_VENDOR_MODEL_APP_GET}},
    {ST_HB_SUBS, 2, {OP_HB_SUBS_GET, OP_HB_SUBS_SET}},
    {ST_HB_PUB, 2, {OP_HB_PUB_GET, OP_HB_PUB_SET}},
    {ST_LPN_POLL_TIMEOUT, 1, {OP_LPN_POLL_TIMEOUT_GET}},
    {ST_NET_TRANSMIT, 2, {OP_NET_TRANSMIT_GET, OP_NET_TRANSMIT_SET}},
    {ST_SCAN_CAPS, 1, {OP_SCAN_CAPS_GET}},
    {ST_SCAN, 3, {OP_SCAN_GET, OP_SCAN_START, OP_SCAN_STOP}},
    {ST_EXT_SCAN_REPORT, 1, {OP_EXT_SCAN_START}},
    {ST_LINK, 3, {OP_LINK_GET, OP_LINK_OPEN, OP_LINK_CLOSE}},
};

/* The request this status answers, if one waits, ends (its completion reports status 2). */
static void mesh_config_client_pair(UINT16 status_opcode, UINT16 src) {
  for (size_t i = 0; i < sizeof(kPairing) / sizeof(kPairing[0]); i++) {
    if (kPairing[i].status != status_opcode)
      continue;
    // The acknowledgement goes by address alone, so the opcode has to be checked first; without
    // that a late beacon status would end, say, a waiting key request to the same node.
    if (tavra_bt_mesh_models_utils_opcode_queued(&mesh_config_state.p_out_event, src,
                                                 kPairing[i].requests, kPairing[i].count))
      tavra_bt_mesh_models_utils_ack_received(&mesh_config_state.p_out_event, src);
    return;
  }
}

/* Packed key indexes: pairs in three bytes, a last odd index in two. The number unpacked, or
 * -1 when the bytes are neither (a remainder of one byte). */
static int mesh_unpack_key_idx(const UINT8 *p, UINT16 len, UINT16 *p_out) {
  // Whole pairs leave a remainder of 0 and a last single index one of 2, so 1 cannot be valid. The
  // test comes before the loop, so nothing is written to p_out on failure.
  if (len % 3 == 1)
    return -1;
  int n = 0;
  while (len >= 3) {
    // The bytes 23 61 45 give 0x23 | (1 << 8) = 0x123 and 6 | (0x45 << 4) = 0x456.
    p_out[n++] = (UINT16)(p[0] | ((p[1] & 0x0F) << 8));
    p_out[n++] = (UINT16)((p[1] >> 4) | (p[2] << 4));
    p += 3;
    len = (UINT16)(len - 3);
  }
  if (len == 2)
    p_out[n++] = (UINT16)(get16(p) & 0x0FFF);
  return n;
}

/* A status that passed its checks: the request it answers ends first, then the status goes to
 * the application. */
static void mesh_config_client_report(UINT16 event, tavra_bt_mesh_event_t *p_event, void *p_data) {
  // Opcode and source are read before the callback runs, because the callback takes the event. The
  // callback pointer is not tested here: the message handler has already refused the message when
  // it is NULL.
  mesh_config_client_pair(p_event->opcode, p_event->src);
  mesh_config_state.p_parent_callback(event, p_event, p_data);
}

/* A list status: a buffer sized to the list, freed when the callback returns. */
static void *mesh_config_list_buffer(UINT16 header_size, UINT16 entries) {
  return tavra_bt_get_buffer((UINT16)(header_size + entries * 2u + 2u));
}

// Decodes one status by its opcode. TRUE means that the event was handed on and must not be
// touched again; FALSE means that the length or a value was refused, or no buffer was available,
// and the event still belongs to the caller. The length is checked before a byte is read, which
// also covers a NULL p, as it comes with length 0.
static BOOLEAN mesh_config_client_handle(tavra_bt_mesh_event_t *p_event, const UINT8 *p,
                                         UINT16 len) {
  const UINT16 op = p_event->opcode;
  switch (op) {
    case ST_NODE_RESET:
      if (len != 0)
        return FALSE;
      mesh_config_client_report(MESH_CFG_EVT_NODE_RESET_STATUS, p_event, NULL);
      return TRUE;
    case ST_BEACON:
    case ST_GATT_PROXY:
    case ST_FRIEND: {
      if (len != 1)
        return FALSE;
      // One structure serves three statuses, as each carries a single state octet; the event
      // number tells them apart, so the structures the callback reads have to share this layout.
      tavra_bt_mesh_config_beacon_status_data_t d = {p[0]};
      mesh_config_client_report(op == ST_BEACON       ? MESH_CFG_EVT_BEACON_STATUS
                                : op == ST_GATT_PROXY ? MESH_CFG_EVT_GATT_PROXY_STATUS
                                                      : MESH_CFG_EVT_FRIEND_STATUS,
                                p_event, &d);
      return TRUE;
    }
    case ST_COMPOSITION_DATA: {
      if (len < 1)
        return FALSE;
      // The block is sized from the message, so it grows with the page; len includes the page
      // number, which leaves len - 1 data bytes, possibly 0.
      tavra_bt_mesh_config_composition_data_status_data_t *d =
          (tavra_bt_mesh_config_composition_data_status_data_t *)tavra_bt_get_buffer(
              (UINT16)(sizeof(*d) + len));
      if (d == NULL)
        return FALSE;
      d->page_number = p[0];
      d->data_len = (UINT16)(len - 1);
      memcpy(d->data, p + 1, len - 1u);
      /* The callback frees the block. */
      mesh_config_client_report(MESH_CFG_EVT_COMPOSITION_DATA_STATUS, p_event, d);
      return TRUE;
    }
    case ST_DEFAULT_TTL: {
      if (len != 1)
        return FALSE;
      tavra_bt_mesh_config_default_ttl_status_data_t d = {p[0], p_event->ttl};
      mesh_config_client_report(MESH_CFG_EVT_DEFAULT_TTL_STATUS, p_event, &d);
      return TRUE;
    }
    case ST_RELAY: {
      if (len != 2)
        return FALSE;
      tavra_bt_mesh_config_relay_status_data_t d;
      d.state = p[0];
      // Reverses mesh_retransmit_byte: 0x0A gives a count of 3 and an interval of 20 ms, and a
      // byte of 0 reads as 1 and 10 ms.
      d.retransmit_count = (UINT8)((p[1] & 0x07) + 1);
      d.retransmit_interval = (UINT16)((p[1] >> 3) * 10 + 10);
      mesh_config_client_report(MESH_CFG_EVT_RELAY_STATUS, p_event, &d);
      return TRUE;
    }
    case ST_NET_TRANSMIT: {
      if (len != 1)
        return FALSE;
      tavra_bt_mesh_config_network_transmit_status_data_t d;
      d.count = (UINT8)((p[0] & 0x07) + 1);
      d.interval = (UINT32)((p[0] >> 3) * 10 + 10);
      mesh_config_client_report(MESH_CFG_EVT_NETWORK_TRANSMIT_STATUS, p_event, &d);
      return TRUE;
    }
    case ST_KR_PHASE:
    case ST_NODE_IDENTITY: {
      if (len != 4)
        return FALSE;
      // Both messages hold a status, a network key index and one state octet, so the node identity
      // state travels in phase.
      tavra_bt_mesh_config_key_refresh_phase_status_data_t d;
      d.status = p[0];
      d.net_key_idx = (UINT16)(get16(p + 1) & 0x0FFF);
      d.phase = p[3];
      mesh_config_client_report(
          op == ST_KR_PHASE ? MESH_CFG_EVT_KEY_REFRESH_PHASE_STATUS : MESH_CFG_EVT_NODE_IDENTITY_STATUS,
          p_event, &d);
      return TRUE;
    }
    case ST_MODEL_PUB: {
      if (len != 12 && len != 14)
        return FALSE;
      tavra_bt_mesh_config_model_publication_status_data_t d;
      d.status = p[0];
      d.element_addr = get16(p + 1);
      d.publish_addr = get16(p + 3);
      d.app_key_idx = (UINT16)(get16(p + 5) & 0x0FFF);
      d.credential_flag = (UINT8)((p[6] >> 4) & 0x01);
      d.publish_ttl = p[7];
      d.publish_period = get_transtime_in_ms(p[8]);
      d.publish_retransmit_count = (UINT8)(p[9] & 0x07);
      d.publish_retransmit_interval = (UINT16)((p[9] >> 3) * 50 + 50);
      {
        const mesh_model_ident_t mi = get_model(p + 10, (UINT8)(len - 10));
        d.company_id = mi.company_id;
        d.model_id = mi.model_id;
      }
      mesh_config_client_report(MESH_CFG_EVT_MODEL_PUB_STATUS, p_event, &d);
      return TRUE;
    }
    case ST_SUBS:
    case ST_MODEL_APP_BIND: {
      if (len != 7 && len != 9)
        return FALSE;
      // Subscription and bind statuses have the same layout; the 16-bit field at p + 3 is the
      // subscription address in one and the application key index in the other, so d.addr holds
      // the key index when b is filled.
      tavra_bt_mesh_config_model_subscription_status_data_t d;
      d.status = p[0];
      d.element_addr = get16(p + 1);
      d.addr = get16(p + 3);
      {
        const mesh_model_ident_t mi = get_model(p + 5, (UINT8)(len - 5));
        d.company_id = mi.company_id;
        d.model_id = mi.model_id;
      }
      if (op == ST_SUBS) {
        mesh_fw_provider_process_sub_status(p_event, &d);
        mesh_config_client_report(MESH_CFG_EVT_MODEL_SUBS_STATUS, p_event, &d);
      } else {
        tavra_bt_mesh_config_model_app_bind_status_data_t b = {d.status, d.element_addr,
                                                               d.company_id, d.model_id, d.addr};
        mesh_config_client_report(MESH_CFG_EVT_MODEL_APP_BIND_STATUS, p_event, &b);
      }
      return TRUE;
    }
    case ST_SIG_SUBS_LIST:
    case ST_VENDOR_SUBS_LIST: {
      const UINT8 model_len = op == ST_SIG_SUBS_LIST ? 2 : 4;
      // Status, element address and model take 5 or 7 bytes and each address 2, so a valid length
      // is odd. A SIG list of 9 bytes holds (9 - 3 - 2) / 2 = 2 addresses.
      if (len < 3 + model_len || (len & 1) == 0)
        return FALSE;
      const UINT16 n = (UINT16)((len - 3 - model_len) / 2);
      tavra_bt_mesh_config_model_subscription_list_data_t *d =
          (tavra_bt_mesh_config_model_subscription_list_data_t *)mesh_config_list_buffer(
              sizeof(*d), n);
      if (d == NULL)
        return FALSE;
      d->status = p[0];
      d->element_addr = get16(p + 1);
      {
        const mesh_model_ident_t mi = get_model(p + 3, model_len);
        d->company_id = mi.company_id;
        d->model_id = mi.model_id;
      }
      d->num_addr = (UINT8)n;
      for (UINT16 i = 0; i < n; i++) {
        const UINT16 a = get16(p + 3 + model_len + 2 * i);
        memcpy((UINT8 *)d->addr + 2 * i, &a, 2);
      }
      mesh_config_client_report(MESH_CFG_EVT_MODEL_SUBS_LIST, p_event, d);
      // Unlike the composition data block, this one is freed here, so the callback has to copy
      // what it wants to keep.
      tavra_bt_free_buffer(d);
      return TRUE;
    }
    case ST_NETKEY: {
      if (len != 3)
        return FALSE;
      tavra_bt_mesh_config_netkey_status_data_t d = {p[0], (UINT16)(get16(p + 1) & 0x0FFF)};
      mesh_config_client_report(MESH_CFG_EVT_NETKEY_STATUS, p_event, &d);
      return TRUE;
    }
    case ST_APPKEY: {
      if (len != 4)
        return FALSE;
      UINT16 idx[2];
      mesh_unpack_key_idx(p + 1, 3, idx);
      tavra_bt_mesh_config_appkey_status_data_t d = {p[0], idx[0], idx[1]};
      mesh_config_client_report(MESH_CFG_EVT_APPKEY_STATUS, p_event, &d);
      return TRUE;
    }
    case ST_NETKEY_LIST:
    case ST_APPKEY_LIST:
    case ST_SIG_MODEL_APP_LIST:
    case ST_VENDOR_MODEL_APP_LIST: {
      // Bytes before the packed indexes: none for network keys; 3 for application keys, the status
      // and a network key index; 5 or 7 for a model's keys, the status, element address and model.
      UINT16 head = 0;
      if (op == ST_APPKEY_LIST)
        head = 3;
      else if (op == ST_SIG_MODEL_APP_LIST)
        head = 5;
      else if (op == ST_VENDOR_MODEL_APP_LIST)
        head = 7;
      if (len < head)
        return FALSE;
      const UINT16 packed = (UINT16)(len - head);
      // An upper bound on the count: 5 packed bytes give 3, and 6 give 5 although 4 are used. The
      // added one also keeps the size above 0 for an empty list.
      const UINT16 max_keys = (UINT16)(packed / 3 * 2 + 1);
      UINT16 *keys = (UINT16 *)tavra_bt_get_buffer((UINT16)(max_keys * 2));
      if (keys == NULL)
        return FALSE;
      const int n = mesh_unpack_key_idx(p + head, packed, keys);
      if (n < 0) {
        tavra_bt_free_buffer(keys);
        return FALSE;
      }
      void *d = NULL;
      UINT16 event = 0;
      // Points at the index array of whichever structure is built below, so that one copy serves
      // all of them. It is set only when the block was obtained, hence the test of d before the
      // copy.
      UINT8 *list = NULL;
      if (op == ST_NETKEY_LIST) {
        tavra_bt_mesh_config_netkey_list_data_t *r =
            (tavra_bt_mesh_config_netkey_list_data_t *)mesh_config_list_buffer(sizeof(*r), (UINT16)n);
        if (r != NULL) {
          r->num_keys = (UINT8)n;
          list = (UINT8 *)r->net_key_idx;
        }
        d = r;
        event = MESH_CFG_EVT_NETKEY_LIST;
      } else if (op == ST_APPKEY_LIST) {
        tavra_bt_mesh_config_appkey_list_data_t *r =
            (tavra_bt_mesh_config_appkey_list_data_t *)mesh_config_list_buffer(sizeof(*r), (UINT16)n);
        if (r != NULL) {
          r->status = p[0];
          r->net_key_idx = (UINT16)(get16(p + 1) & 0x0FFF);
          r->num_keys = (UINT8)n;
          list = (UINT8 *)r->app_key_idx;
        }
        d = r;
        event = MESH_CFG_EVT_APPKEY_LIST;
      } else {
        tavra_bt_mesh_config_model_app_list_data_t *r =
            (tavra_bt_mesh_config_model_app_list_data_t *)mesh_config_list_buffer(sizeof(*r),
                                                                                  (UINT16)n);
        if (r != NULL) {
          r->status = p[0];
          r->element_addr = get16(p + 1);
          {
        const mesh_model_ident_t mi = get_model(p + 3, (UINT8)(head - 3));
        r->company_id = mi.company_id;
        r->model_id = mi.model_id;
      }
          r->num_keys = (UINT8)n;
          list = (UINT8 *)r->app_key_idx;
        }
        d = r;
        event = MESH_CFG_EVT_MODEL_APP_LIST;
      }
      if (d != NULL) {
        memcpy(list, keys, (size_t)n * 2);
        mesh_config_client_report(event, p_event, d);
      }
      tavra_bt_free_buffer(keys);
      tavra_bt_free_buffer(d);
      return d != NULL;
    }
    case ST_HB_SUBS: {
      // Logarithms and hop counts out of range are refused before uint32_from_log_heartbeat sees
      // them; the logarithm of the count may reach 0x10, so that the count fits 16 bits.
      if (len != 9 || p[5] > 0x11 || p[6] > 0x10 || p[7] > 0x7F || p[8] > 0x7F)
        return FALSE;
      tavra_bt_mesh_config_heartbeat_subscription_status_data_t d;
      d.status = p[0];
      d.subscription_src = get16(p + 1);
      d.subscription_dst = get16(p + 3);
      d.period = uint32_from_log_heartbeat(p[5]);
      d.count = (UINT16)uint32_from_log_heartbeat(p[6]);
      d.min_hops = p[7];
      d.max_hops = p[8];
      mesh_config_client_report(MESH_CFG_EVT_HEARTBEAT_SUBS_STATUS, p_event, &d);
      return TRUE;
    }
    case ST_HB_PUB: {
      /* A count log of 0x11 (more than 0xFFFE left) and 0xFF (without end) are what a node
       * reports for a publication set with those counts. */
      if (len != 10 || (p[3] > 0x11 && p[3] != 0xFF) || p[4] > 0x11 || p[5] > 0x7F)
        return FALSE;
      tavra_bt_mesh_config_heartbeat_publication_status_data_t d;
      d.status = p[0];
      d.publication_dst = get16(p + 1);
      // 0x11 stands for 2^16 = 0x10000, which the cast to UINT16 would turn into 0, so it is
      // reported as 0xFFFE instead.
      d.count = p[3] == 0x11 ? 0xFFFE : (UINT16)uint32_from_log_heartbeat(p[3]);
      d.period = uint32_from_log_heartbeat(p[4]);
      d.ttl = p[5];
      d.feature_relay = (UINT8)(p[6] & 0x01);
      d.feature_proxy = (UINT8)((p[6] >> 1) & 0x01);
      d.feature_friend = (UINT8)((p[6] >> 2) & 0x01);
      d.feature_low_power = (UINT8)((p[6] >> 3) & 0x01);
      d.net_key_idx = (UINT16)(get16(p + 8) & 0x0FFF);
      mesh_config_client_report(MESH_CFG_EVT_HEARTBEAT_PUB_STATUS, p_event, &d);
      return TRUE;
    }
    case ST_LPN_POLL_TIMEOUT: {
      if (len != 5)
        return FALSE;
      tavra_bt_mesh_lpn_poll_timeout_status_data_t d;
      d.lpn_addr = get16(p);
      // A 24-bit value, low byte first: 10 27 00 gives 0x2710 = 10000.
      d.poll_timeout = (UINT32)p[2] | ((UINT32)p[3] << 8) | ((UINT32)p[4] << 16);
      mesh_config_client_report(MESH_CFG_EVT_LPN_POLL_TIMEOUT_STATUS, p_event, &d);
      return TRUE;
    }
    case ST_SCAN_CAPS: {
      if (len != 2)
        return FALSE;
      tavra_bt_mesh_provision_scan_capabilities_status_data_t d = {p[0], p[1]};
      mesh_config_client_report(MESH_CFG_EVT_SCAN_CAPABILITIES_STATUS, p_event, &d);
      return TRUE;
    }
    case ST_SCAN: {
      if (len != 4)
        return FALSE;
      tavra_bt_mesh_provision_scan_status_data_t d = {p[0], p[1], p[2], p[3]};
      mesh_config_client_report(MESH_CFG_EVT_SCAN_STATUS, p_event, &d);
      return TRUE;
    }
    case ST_SCAN_REPORT: {
      // RSSI 1, UUID 16 and OOB 2 make 19 bytes; 23 adds a 4-byte URI hash, which is set to 0 when
      // absent. OOB and hash are read high byte first, unlike the other multi-byte numbers decoded
      // here.
      if (len != 19 && len != 23)
        return FALSE;
      tavra_bt_mesh_provision_scan_report_data_t d;
      d.rssi = (INT8)p[0];
      memcpy(d.uuid, p + 1, 16);
      d.oob = get16_be(p + 17);
      d.uri_hash = len == 23 ? ((UINT32)p[19] << 24 | (UINT32)p[20] << 16 | (UINT32)p[21] << 8 |
                                p[22])
                             : 0;
      mesh_config_client_report(MESH_CFG_EVT_SCAN_REPORT, p_event, &d);
      return TRUE;
    }
    case ST_EXT_SCAN_REPORT: {
      if (len < 17)
        return FALSE;
      tavra_bt_mesh_provision_scan_extended_report_data_t d;
      memset(&d, 0, sizeof(d));
      d.status = p[0];
      memcpy(d.uuid, p + 1, 16);
      const UINT16 rest = (UINT16)(len - 17);
      // The copy is capped at MESH_EXT_SCAN_ADV_DATA_MAX, so a longer report is cut; a message of
      // just 17 bytes gives length 0 and leaves adv_data zeroed.
      d.adv_data_len = (UINT8)(rest < MESH_EXT_SCAN_ADV_DATA_MAX ? rest : MESH_EXT_SCAN_ADV_DATA_MAX);
      memcpy(d.adv_data, p + 17, d.adv_data_len);
      mesh_config_client_report(MESH_CFG_EVT_SCAN_EXTENDED_REPORT, p_event, &d);
      return TRUE;
    }
    case ST_LINK:
      if (len != 2)
        return FALSE;
      // Link statuses go to the provisioner and not through mesh_config_client_report, so the
      // pairing is done here, before the event is given away.
      mesh_config_client_pair(op, p_event->src);
      mesh_provisioner_process_event(MESH_CFG_EVT_LINK_STATUS, p_event, p);
      return TRUE;
    case ST_LINK_REPORT: {
      if (len != 2 && len != 3)
        return FALSE;
      tavra_bt_mesh_provision_link_report_data_t d = {p[0], p[1], (UINT8)(len == 3 ? p[2] : 0)};
      mesh_provisioner_process_event(MESH_CFG_EVT_LINK_REPORT, p_event, &d);
      return TRUE;
    }
    case ST_PDU_OUTBOUND_REPORT:
      if (len != 1)
        return FALSE;
      mesh_provisioner_process_event(MESH_CFG_EVT_PDU_OUTBOUND_REPORT, p_event, p);
      return TRUE;
    case ST_PDU_REPORT:
      if (len < 1)
        return FALSE;
      // The PDU is passed as a bare pointer, so its length goes along in the event.
      p_event->data_len = len;
      mesh_provisioner_process_event(MESH_CFG_EVT_PDU_REPORT, p_event, p);
      return TRUE;
    default:
      return FALSE;
  }
}

tavra_bool_t tavra_bt_mesh_config_client_message_handler(tavra_bt_mesh_event_t *p_event,
                                                         const UINT8 *p_data, UINT16 data_len) {
  if (p_event == NULL)
    return FALSE;
  BOOLEAN ours = FALSE;
  for (size_t i = 0; i < sizeof(kStatusOpcodes) / sizeof(kStatusOpcodes[0]); i++)
    if (kStatusOpcodes[i] == p_event->opcode)
      ours = TRUE;
  // A model_id of 0xFFFF asks only whether the opcode is handled: the answer is returned and the
  // event stays with the caller, even when it is TRUE.
  if (p_event->model_id == 0xFFFF || !ours)
    return ours;
  if (mesh_config_state.p_parent_callback == NULL)
    return FALSE;
  p_event->reply = 0;
  // With the length at 0, the length checks in mesh_config_client_handle keep a NULL pointer from
  // being read.
  if (p_data == NULL)
    data_len = 0;
  CFG_TRACE("config_client: status opcode:%x src:%x len:%d", p_event->opcode, p_event->src,
            data_len);
  const UINT16 op = p_event->opcode;
  // A refused status is released here and still answered with TRUE: the opcode is ours, and FALSE
  // would tell the caller that it still holds an event that is gone.
  if (!mesh_config_client_handle(p_event, p_data, data_len)) {
    CFG_TRACE("config_client: dropped opcode:%x len:%d", op, data_len);
    tavra_bt_mesh_release_event(p_event);
  }
  return TRUE;
}
