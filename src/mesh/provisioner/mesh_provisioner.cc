/* The provisioner library (mesh_provisioner.h): runs of the provisioning exchange carried in
 * remote provisioning messages, and the device-key table. */
#include "mesh/provisioner/mesh_provisioner.h"

#include <string.h>

#include "mesh/core/access_layer.h"
#include "mesh/core/ecdh.h"
#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/core/mesh_node.h"
#include "mesh/models/mesh_models_utils.h"

// The traces in this code print types, numbers, addresses and results, but no keys and no PDU
// contents.
#define PROV_TRACE(...) MESH_MODELS_TRACE(__VA_ARGS__)

/* Remote provisioning client messages. */
#define RPR_OP_LINK_OPEN 0x8059
#define RPR_OP_LINK_CLOSE 0x805A
#define RPR_OP_PDU_SEND 0x805D
#define RPR_CLIENT_MODEL_ID 0x0005

/* Provisioning PDU types. */
enum {
  PB_INVITE = 0,
  PB_CAPABILITIES = 1,
  PB_START = 2,
  PB_PUBLIC_KEY = 3,
  PB_INPUT_COMPLETE = 4,
  PB_CONFIRMATION = 5,
  PB_RANDOM = 6,
  PB_DATA = 7,
  PB_COMPLETE = 8,
  PB_FAILED = 9,
};

/* Link Close reasons. */
#define PB_CLOSE_SUCCESS 0
// Also used when the parent breaks off a run with tavra_bt_mesh_provision_disconnect.
#define PB_CLOSE_FAIL 2

/* Failed error codes the provisioner reports for the device. */
#define PB_ERR_INVALID_FORMAT 0x02
// These codes are combined by OR with MESH_PROV_RESULT_DEVICE_FAILED, in the same way as a code
// the device sends in its own Failed PDU.
#define PB_ERR_UNEXPECTED_PDU 0x03
#define PB_ERR_CONFIRMATION_FAILED 0x04

/* The longest provisioning PDU parameters a PDU Send carries. */
#define PB_PARAMS_MAX 64

// Holds one run per provisioner node: tavra_bt_mesh_provision_connect refuses a second one, so an
// address is enough to find the run.
static mesh_provisioner_state_t *p_provisioner_first;
static tavra_bt_mesh_provision_client_callback_t p_mesh_provisioner_parent_callback;

// Must be settled before the first key is stored: the table is allocated once with this size,
// while the full test and the wipe use the current value.
UINT8 tavra_bt_mesh_provision_dev_key_max_num = MESH_PROVISION_DEV_KEY_MAX_NUM;
// Allocated on the first stored key and kept from then on; clearing the keys does not give the
// memory back.
static tavra_bt_mesh_set_dev_key_data_t *tavra_bt_mesh_dev_key_data;
// Entries 0 to count - 1 are in use, in the order in which their addresses were first stored.
static UINT8 tavra_bt_mesh_dev_key_data_cnt;

static void provisioner_send_complete_callback(tavra_bt_mesh_event_t *p_event);
static void provisioner_provisioning_end(mesh_provisioner_state_t *p_state,
                                         tavra_bt_mesh_event_t *p_event, UINT8 result);

/* ---- runs ---- */

mesh_provisioner_state_t *mesh_provisioner_find_state(UINT16 provisioner_addr) {
  for (mesh_provisioner_state_t *p = p_provisioner_first; p != NULL; p = p->p_next)
    if (p->provisioner_addr == provisioner_addr)
      return p;
  return NULL;
}

/* The run's timer only marks the link's opening; its expiry has nothing to do. */
static void mesh_provisioner_timer_callback(uintptr_t param) {}

// The run is linked only after it has been zeroed and its timer set up, so a lookup cannot meet a
// half-built one.
static mesh_provisioner_state_t *mesh_provisioner_alloc_state(UINT16 provisioner_addr) {
  mesh_provisioner_state_t *p =
      (mesh_provisioner_state_t *)tavra_bt_get_buffer(sizeof(mesh_provisioner_state_t));
  if (p == NULL)
    return NULL;
  memset(p, 0, sizeof(*p));
  p->provisioner_addr = provisioner_addr;
  tavra_init_timer(&p->timer, mesh_provisioner_timer_callback, (uintptr_t)p, TAVRA_SECONDS_TIMER);
  p->p_next = p_provisioner_first;
  p_provisioner_first = p;
  return p;
}

// Once the run is unlinked, a completion callback that looks it up by address does not find it and
// just releases its event. The timer and the queue must be stopped before the memory goes, as both
// refer to it.
static void mesh_provisioner_free_state(mesh_provisioner_state_t *p_state) {
  for (mesh_provisioner_state_t **pp = &p_provisioner_first; *pp != NULL; pp = &(*pp)->p_next) {
    if (*pp == p_state) {
      *pp = p_state->p_next;
      break;
    }
  }
  if (tavra_is_timer_in_use(&p_state->timer))
    tavra_stop_timer(&p_state->timer);
  tavra_bt_mesh_models_utils_cancel_all(&p_state->p_out_event);
  // The run holds its private key, the shared secret and the device key, so it is wiped before the
  // buffer is returned.
  explicit_bzero(p_state, sizeof(*p_state));
  tavra_bt_free_buffer(p_state);
}

void tavra_bt_mesh_provision_client_init(tavra_bt_mesh_provision_client_callback_t p_callback,
                                         tavra_bool_t is_provisioned) {
  // Each call unlinks the head, which is what ends this loop. Runs still open are dropped without
  // a Link Close and without a report to the parent.
  while (p_provisioner_first != NULL)
    mesh_provisioner_free_state(p_provisioner_first);
  p_mesh_provisioner_parent_callback = p_callback;
}

/* ---- sending ---- */

/* The context of a message to the run's provisioner node: remote provisioning client, under
 * that node's device key, segmented, repeated once and waiting 3 s for its answer. */
static tavra_bt_mesh_event_t *provisioner_create_event(const mesh_provisioner_state_t *p_state) {
  tavra_bt_mesh_event_t *p_event =
      tavra_bt_mesh_create_event(0, MESH_COMPANY_ID_BT_SIG, RPR_CLIENT_MODEL_ID,
                                 p_state->provisioner_addr, MESH_APP_KEY_IDX_DEV_KEY);
  if (p_event == NULL)
    return NULL;
  p_event->send_segmented = 1;
  p_event->retrans_cnt = 1;
  p_event->retrans_time = 20;
  p_event->reply = 1;
  // The 60 is the 3 s named above, so one unit is 50 ms.
  p_event->reply_timeout = 60;
  return p_event;
}

static BOOLEAN provisioner_send(mesh_provisioner_state_t *p_state, tavra_bt_mesh_event_t *p_event,
                                UINT16 opcode, const UINT8 *p_params, UINT16 len) {
  return tavra_bt_mesh_models_utils_send(p_event, &p_state->p_out_event, TRUE, opcode, p_params,
                                         len,
                                         provisioner_send_complete_callback) == TAVRA_BT_SUCCESS;
}

// Wraps a provisioning PDU into a PDU Send: the number, the type, then the parameters. The first
// PDU of a run, the Invite, goes out as 01 00 and the identify duration. FALSE means nothing is on
// its way, and most callers then fail the run.
static BOOLEAN provisioner_send_pdu(mesh_provisioner_state_t *p_state, UINT8 pdu_type,
                                    const UINT8 *p_data, UINT8 data_len) {
  // Keeps the copy below within the buffer; a public key of 64 bytes just fits.
  if (data_len > PB_PARAMS_MAX)
    return FALSE;
  tavra_bt_mesh_event_t *p_event = provisioner_create_event(p_state);
  if (p_event == NULL)
    return FALSE;
  UINT8 pdu[2 + PB_PARAMS_MAX];
  // The number is raised before the send because the delivery report is compared with it. It is a
  // UINT8 and wraps after 255.
  p_state->outbound_pdu_number++;
  pdu[0] = p_state->outbound_pdu_number;
  pdu[1] = pdu_type;
  if (data_len != 0)
    memcpy(pdu + 2, p_data, data_len);
  PROV_TRACE("provisioner: send pdu type:%d number:%d", pdu_type, pdu[0]);
  const BOOLEAN ok =
      provisioner_send(p_state, p_event, RPR_OP_PDU_SEND, pdu, (UINT16)(2 + data_len));
  // The buffer has held the Random or the provisioning data, so the stack copy is cleared.
  explicit_bzero(pdu, sizeof(pdu));
  return ok;
}

// Asks for the link to be closed. The run is not freed here: it lives on until the Link Report
// arrives and mesh_provisioner_process_event releases it.
static BOOLEAN provisioner_send_link_close(mesh_provisioner_state_t *p_state, UINT8 close_reason) {
  // The state changes even if the message cannot be created or sent, so later PDUs from the device
  // are no longer processed.
  p_state->state = MESH_PROV_ST_LINK_CLOSING;
  tavra_bt_mesh_event_t *p_event = provisioner_create_event(p_state);
  if (p_event == NULL)
    return FALSE;
  PROV_TRACE("provisioner: link close reason:%d", close_reason);
  return provisioner_send(p_state, p_event, RPR_OP_LINK_CLOSE, &close_reason, 1);
}

static BOOLEAN provisioner_send_link_open(mesh_provisioner_state_t *p_state,
                                          tavra_bt_mesh_event_t *p_event) {
  p_event->send_segmented = 1;
  // Procedure 0xFF selects a device by its 16-byte UUID; another value is sent as a single byte
  // and the UUID is left out.
  if (p_state->provision_procedure == 0xFF)
    return provisioner_send(p_state, p_event, RPR_OP_LINK_OPEN, p_state->uuid, 16);
  return provisioner_send(p_state, p_event, RPR_OP_LINK_OPEN, &p_state->provision_procedure, 1);
}

/* A message that ended without its normal answer (no answer in time, replaced, failed) is
 * released; one that was only sent stays queued for its answer. */
static void provisioner_send_complete_callback(tavra_bt_mesh_event_t *p_event) {
  if (p_event->tx_status == 0)
    return;
  mesh_provisioner_state_t *p_state = mesh_provisioner_find_state(p_event->dst);
  if (p_state != NULL) {
    // The completion call finds its message by destination only. It is made only when this very
    // event is still queued, so that a later message to the same node is not ended by mistake.
    for (tavra_bt_mesh_event_t *q = p_state->p_out_event; q != NULL; q = q->p_next) {
      if (q == p_event) {
        tavra_bt_mesh_models_utils_send_complete(&p_state->p_out_event, p_event->dst);
        break;
      }
    }
  }
  tavra_bt_mesh_release_event(p_event);
}

/* Reports the run's end on a failure and closes the link. */
static void provisioner_fail(mesh_provisioner_state_t *p_state, tavra_bt_mesh_event_t *p_event,
                             UINT8 result) {
  // The end is reported first, since it uses up p_event, which may also be NULL. The close then
  // builds a message of its own.
  provisioner_provisioning_end(p_state, p_event, result);
  provisioner_send_link_close(p_state, PB_CLOSE_FAIL);
}

// Passes p_event to the parent or, without one, releases it; in both cases the caller has given it
// up.
static void provisioner_report(UINT16 event, tavra_bt_mesh_event_t *p_event, void *p_data) {
  if (p_mesh_provisioner_parent_callback != NULL)
    p_mesh_provisioner_parent_callback(event, p_event, p_data);
  else
    tavra_bt_mesh_release_event(p_event);
}

// Tells the parent how the run ended and uses up p_event. It changes neither the state nor the
// list, so the caller must close the link or free the run afterwards.
static void provisioner_provisioning_end(mesh_provisioner_state_t *p_state,
                                         tavra_bt_mesh_event_t *p_event, UINT8 result) {
  if (p_mesh_provisioner_parent_callback == NULL) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  // Failures found inside a parent's request have no incoming message to pass on, so a context is
  // created for the report.
  if (p_event == NULL)
    p_event = tavra_bt_mesh_create_event(0, MESH_COMPANY_ID_BT_SIG, RPR_CLIENT_MODEL_ID,
                                         p_state->provisioner_addr, p_state->app_key_idx);
  tavra_bt_mesh_provision_status_data_t d;
  memset(&d, 0, sizeof(d));
  d.provisioner_addr = p_state->provisioner_addr;
  d.addr = p_state->provision_data.node_id;
  d.net_key_idx = p_state->provision_data.net_key_idx;
  d.result = result;
  // The device key is filled in on success only; after a failure the field stays zero, since the
  // source may still hold a confirmation key.
  if (result == 0)
    memcpy(d.dev_key, p_state->provision_data.conf_key_or_dev_key, 16);
  PROV_TRACE("provisioner: end provisioner:%x addr:%x result:%x", d.provisioner_addr, d.addr,
             result);
  p_mesh_provisioner_parent_callback(MESH_PROV_EVT_END, p_event, &d);
  // The key copy is cleared as soon as the callback returns, so the parent must store it during
  // the call.
  explicit_bzero(&d, sizeof(d));
}

// Asks the parent for a value or tells it about input. Each caller has checked that the callback
// is set. A fresh context is used because the caller still releases the incoming one itself.
static void provisioner_oob_request(mesh_provisioner_state_t *p_state, UINT8 type, UINT8 size,
                                    UINT16 action) {
  tavra_bt_mesh_event_t *p_event =
      tavra_bt_mesh_create_event(0, MESH_COMPANY_ID_BT_SIG, RPR_CLIENT_MODEL_ID,
                                 p_state->provisioner_addr, p_state->app_key_idx);
  tavra_bt_mesh_provision_device_oob_request_data_t d = {p_state->provisioner_addr, type, size,
                                                         action};
  p_mesh_provisioner_parent_callback(MESH_PROV_EVT_OOB_REQUEST, p_event, &d);
}

/* The provisioner's authentication step with this run's own key pair: the core's key pointers
 * name the run's keys only for the computation, so that runs started later, or the node's own
 * device role, keep theirs. */
static BOOLEAN provisioner_calc_authentication(mesh_provisioner_state_t *p_state) {
  UINT8 *const saved_priv = p_pb_priv_key;
  UINT8 *const saved_pub = p_pb_public_key;
  p_pb_priv_key = p_state->pb_priv_key;
  p_pb_public_key = p_state->pb_public_key;
  const BOOLEAN ok = mesh_core_pb_calc_authentication(&p_state->provision_data, TRUE);
  // The pointers are put back before the result is looked at, so a failed computation restores
  // them too.
  p_pb_priv_key = saved_priv;
  p_pb_public_key = saved_pub;
  return ok;
}

/* Authentication computed, own Confirmation sent: state 9. */
static BOOLEAN provisioner_send_confirmation(mesh_provisioner_state_t *p_state) {
  // The state stays as it was if the computation fails; the caller decides how the run ends.
  if (!provisioner_calc_authentication(p_state))
    return FALSE;
  p_state->state = MESH_PROV_ST_CONFIRMATION_SENT;
  return provisioner_send_pdu(p_state, PB_CONFIRMATION, p_state->provision_data.confirmation, 16);
}

// The start parameters are stored as algorithm, public key type, authentication method, action and
// size, at indexes 0 to 4, by tavra_bt_mesh_provision_start.
static UINT8 provisioner_auth_method(const mesh_provisioner_state_t *p_state) {
  return p_state->provision_data.start[2];
}

static BOOLEAN provisioner_oob_public_key(const mesh_provisioner_state_t *p_state) {
  return p_state->provision_data.start[1] == 1;
}

/* After the device's public key (own or given out of band): authenticate at once without OOB
 * authentication, else ask the parent for the value. */
static BOOLEAN provisioner_after_public_keys(mesh_provisioner_state_t *p_state) {
  // Indexed by authentication method. Entry 0 is not used, because method 0 has returned before
  // the lookup, and the test for values above 3 keeps the index in range.
  static const UINT8 kOobType[4] = {0, MESH_PROV_OOB_STATIC, MESH_PROV_OOB_OUTPUT,
                                    MESH_PROV_OOB_INPUT};
  const UINT8 method = provisioner_auth_method(p_state);
  if (method == 0) {
    p_state->provision_data.oob_value_len = 0;
    return provisioner_send_confirmation(p_state);
  }
  if (method > 3 || p_mesh_provisioner_parent_callback == NULL)
    return FALSE;
  // Set before the request, so that the parent may call tavra_bt_mesh_provision_client_set_oob
  // from inside the callback.
  p_state->state = MESH_PROV_ST_WAIT_OOB_VALUE;
  const UINT8 *s = p_state->provision_data.start;
  // Static values have no action, so 0 is passed for it.
  if (method == 1)
    provisioner_oob_request(p_state, kOobType[method], s[4], 0);
  else
    provisioner_oob_request(p_state, kOobType[method], s[4], s[3]);
  return TRUE;
}

/* ---- the parent's requests ---- */

tavra_bool_t tavra_bt_mesh_provision_connect(tavra_bt_mesh_event_t *p_event,
                                             const tavra_bt_mesh_provision_connect_data_t *p_data) {
  if (p_event == NULL)
    return FALSE;
  if (mesh_provisioner_find_state(p_event->dst) != NULL) {
    tavra_bt_mesh_release_event(p_event);
    return FALSE;
  }
  mesh_provisioner_state_t *p_state = mesh_provisioner_alloc_state(p_event->dst);
  if (p_state == NULL) {
    tavra_bt_mesh_release_event(p_event);
    return FALSE;
  }
  // Kept for the contexts created later for the parent; messages to the node itself go under its
  // device key.
  p_state->app_key_idx = p_event->app_key_idx;
  p_state->provision_procedure = p_data->procedure;
  p_state->provision_data.identify_duration = p_data->identify_duration;
  memcpy(p_state->uuid, p_data->uuid, 16);
  tavra_start_timer(&p_state->timer, 10);
  // The state is set before the send, so that an early report finds the run ready for it.
  p_state->state = MESH_PROV_ST_LINK_OPENING;
  PROV_TRACE("provisioner: link open through:%x procedure:%x", p_state->provisioner_addr,
             p_data->procedure);
  if (!provisioner_send_link_open(p_state, p_event)) {
    // Without a Link Open no report will come to end the run, so it is removed here and the
    // address becomes free for another attempt.
    mesh_provisioner_free_state(p_state);
    return FALSE;
  }
  return TRUE;
}

// Chooses the parameters and the address once the capabilities are in, and sends Start. p_event
// only names the run by its destination; the PDU travels in a context of its own. The public key
// follows when delivery of Start is reported.
tavra_bool_t tavra_bt_mesh_provision_start(tavra_bt_mesh_event_t *p_event,
                                           const tavra_bt_mesh_provision_start_data_t *p_data) {
  if (p_event == NULL)
    return FALSE;
  mesh_provisioner_state_t *p_state = mesh_provisioner_find_state(p_event->dst);
  /* Every element the device reported takes an address from addr on: all must be unicast. */
  if (p_state == NULL || p_state->state != MESH_PROV_ST_CAPABILITIES ||
      !mesh_core_unicast_range_fits(p_data->addr, p_state->provision_data.capabilities[0]) ||
      !check_start(p_state->provision_data.capabilities, p_data->algorithm, p_data->public_key_type,
                   p_data->auth_method, p_data->auth_action, p_data->auth_size))
    return FALSE;
  mesh_core_provision_cb_t *cb = &p_state->provision_data;
  // Kept here because the final report to the parent takes the address and key index from this
  // structure.
  cb->node_id = p_data->addr;
  cb->net_key_idx = p_data->net_key_idx;
  cb->start[0] = p_data->algorithm;
  cb->start[1] = p_data->public_key_type;
  cb->start[2] = p_data->auth_method;
  cb->start[3] = p_data->auth_action;
  cb->start[4] = p_data->auth_size;
  // Eight random words make the 32-byte private key, new for each run. The copy in r is wiped once
  // it has been moved to the run.
  UINT32 r[8];
  tavra_hal_rand_gen_num_array(r, 8);
  memcpy(p_state->pb_priv_key, r, 32);
  explicit_bzero(r, sizeof(r));
  ecdh_create_pub_key(p_state->pb_priv_key, p_state->pb_public_key);
  p_state->state = MESH_PROV_ST_START_SENT;
  return provisioner_send_pdu(p_state, PB_START, cb->start, 5);
}

// Takes what the parent was asked for, and the state decides what it means: the device's public
// key or the authentication value. In other states the call is refused and the run goes on
// unchanged.
tavra_bool_t tavra_bt_mesh_provision_client_set_oob(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_provision_oob_value_data_t *p_data) {
  if (p_event == NULL)
    return FALSE;
  mesh_provisioner_state_t *p_state = mesh_provisioner_find_state(p_event->dst);
  if (p_state == NULL || p_data->data_size > MESH_PROV_OOB_VALUE_MAX)
    return FALSE;
  mesh_core_provision_cb_t *cb = &p_state->provision_data;
  if (p_state->state == MESH_PROV_ST_WAIT_OOB_PUB_KEY) {
    /* The device's public key, known out of band; the authentication value is asked for once
     * the own key is delivered. */
    if (p_data->data_size != 64)
      return FALSE;
    // The field holds the peer's public key now and the shared secret after the authentication
    // step, as its use with k1 later shows.
    memcpy(cb->peer_public_key_or_ecdh_secret, p_data->data, 64);
    // From here on the run takes the same path as with a key sent over the link, except that the
    // delivery report, not a PDU from the device, moves it on.
    p_state->state = MESH_PROV_ST_PUB_KEY_SENT;
    return provisioner_send_pdu(p_state, PB_PUBLIC_KEY, p_state->pb_public_key, 64);
  }
  if (p_state->state != MESH_PROV_ST_WAIT_OOB_VALUE)
    return FALSE;
  const UINT8 method = provisioner_auth_method(p_state);
  const UINT8 size = cb->start[4];
  if (method == 1 || method == 2) {
    // A static value may be up to 16 bytes long, an output value no longer than the size chosen in
    // Start.
    if (p_data->data_size > (method == 1 ? 16 : size))
      return FALSE;
    cb->oob_value_len = p_data->data_size < 16 ? p_data->data_size : 16;
    // Shorter values are padded behind with zeros: 3 bytes given leave the rest of the field zero,
    // while oob_value_len stays 3.
    memset(cb->oob_value, 0, sizeof(cb->oob_value));
    memcpy(cb->oob_value, p_data->data, cb->oob_value_len);
    if (!provisioner_send_confirmation(p_state)) {
      // The link is open and the device is waiting, so the run is ended here and not left in its
      // waiting state. There is no incoming message, hence the NULL event.
      provisioner_fail(p_state, NULL, MESH_PROV_RESULT_DEVICE_FAILED);
      return FALSE;
    }
    return TRUE;
  }
  if (method == 3) {
    if (p_data->data_size > size)
      return FALSE;
    cb->oob_value_len = p_data->data_size < 16 ? p_data->data_size : 16;
    memset(cb->oob_value, 0, sizeof(cb->oob_value));
    memcpy(cb->oob_value, p_data->data, cb->oob_value_len);
    // With input authentication the value is entered on the device, so nothing is sent yet: the
    // Confirmation waits for the device's Input Complete.
    p_state->state = MESH_PROV_ST_WAIT_INPUT_COMPLETE;
    return TRUE;
  }
  return FALSE;
}

// Breaks a run off in whatever state it is, unless its link is already closing. No end report is
// made here; the parent gets the Link Report when the link is down.
tavra_bool_t tavra_bt_mesh_provision_disconnect(tavra_bt_mesh_event_t *p_event) {
  if (p_event == NULL)
    return FALSE;
  mesh_provisioner_state_t *p_state = mesh_provisioner_find_state(p_event->dst);
  if (p_state == NULL || p_state->state == MESH_PROV_ST_LINK_CLOSING)
    return FALSE;
  return provisioner_send_link_close(p_state, PB_CLOSE_FAIL);
}

/* ---- what the provisioner node reports ---- */

/* The own PDU numbered outbound_pdu_number reached the device. */
static void provisioner_pdu_delivered(mesh_provisioner_state_t *p_state,
                                      tavra_bt_mesh_event_t *p_event) {
  // The report shows that the PDU Send has done its work, so it leaves the queue before the next
  // PDU is sent.
  tavra_bt_mesh_models_utils_cancel_send(&p_state->p_out_event, p_state->provisioner_addr);
  BOOLEAN ok = TRUE;
  switch (p_state->state) {
    // In these states the next move is the device's, so delivery alone changes nothing.
    case MESH_PROV_ST_INVITE_SENT:
    case MESH_PROV_ST_CONFIRMATION_SENT:
    case MESH_PROV_ST_RANDOM_SENT:
    case MESH_PROV_ST_DATA_SENT:
      break;
    case MESH_PROV_ST_START_SENT:
      if (provisioner_oob_public_key(p_state)) {
        if (p_mesh_provisioner_parent_callback == NULL) {
          ok = FALSE;
          break;
        }
        // The state comes before the request, because the parent may hand over the key from inside
        // the callback.
        p_state->state = MESH_PROV_ST_WAIT_OOB_PUB_KEY;
        provisioner_oob_request(p_state, MESH_PROV_OOB_PUBLIC_KEY, 0, 0);
      } else {
        p_state->state = MESH_PROV_ST_PUB_KEY_SENT;
        ok = provisioner_send_pdu(p_state, PB_PUBLIC_KEY, p_state->pb_public_key, 64);
      }
      break;
    case MESH_PROV_ST_PUB_KEY_SENT:
      // With a key given out of band the device sends no Public Key PDU, so delivery of the own
      // key is the signal to go on. Otherwise the run waits for the device's key.
      if (provisioner_oob_public_key(p_state)) {
        p_state->state = MESH_PROV_ST_WAIT_OOB_VALUE;
        ok = provisioner_after_public_keys(p_state);
      }
      break;
    // No PDU of the run should be on its way in the remaining states, so a delivery report there
    // counts as a failure.
    default:
      ok = FALSE;
      break;
  }
  if (!ok) {
    // The failure path uses up p_event, which is why it returns before the release below.
    provisioner_fail(p_state, p_event, MESH_PROV_RESULT_DEVICE_FAILED);
    return;
  }
  tavra_bt_mesh_release_event(p_event);
}

/* A PDU from the device: type and parameters. The message's context is passed on or
 * released. */
static void provisioner_pdu_received(mesh_provisioner_state_t *p_state,
                                     tavra_bt_mesh_event_t *p_event, UINT8 type, const UINT8 *p,
                                     UINT16 len) {
  mesh_core_provision_cb_t *cb = &p_state->provision_data;
  const UINT8 st = p_state->state;
  // A break means that the event is released at the end, either because the PDU was handled or
  // because it does not fit the state and is ignored. A return means that the event has already
  // been passed on. New cases must keep to this, or the event is released twice or not at all.
  switch (type) {
    case PB_CAPABILITIES: {
      // The length is tested before the bytes are read. Multi-byte fields are high byte first, so
      // 00 01 in bytes 1 and 2 reads as 1. Capabilities that do not pass are ignored and the run
      // stays where it is.
      if (st != MESH_PROV_ST_INVITE_SENT || len != 11 || p[0] < 1 ||
          ((p[1] << 8) | p[2]) != MESH_PROVISION_ALG_FIPS_P256 || p[3] > 1 || p[4] > 1 ||
          p[5] > 8 || p[8] > 8)
        break;
      // The raw bytes are kept: tavra_bt_mesh_provision_start checks the chosen parameters and the
      // address range against them.
      memcpy(cb->capabilities, p, 11);
      // Set before the report, so that the parent may start the exchange from inside its callback.
      p_state->state = MESH_PROV_ST_CAPABILITIES;
      tavra_bt_mesh_provision_device_capabilities_data_t d;
      d.provisioner_addr = p_state->provisioner_addr;
      d.elements_num = p[0];
      d.algorithms = (UINT16)((p[1] << 8) | p[2]);
      d.pub_key_type = p[3];
      d.static_oob_type = p[4];
      d.output_oob_size = p[5];
      d.output_oob_action = (UINT16)((p[6] << 8) | p[7]);
      d.input_oob_size = p[8];
      d.input_oob_action = (UINT16)((p[9] << 8) | p[10]);
      provisioner_report(MESH_PROV_EVT_CAPABILITIES, p_event, &d);
      return;
    }
    case PB_PUBLIC_KEY:
      if (st != MESH_PROV_ST_PUB_KEY_SENT)
        break;
      /* The device's key was given out of band: a Public Key PDU over the link comes from
       * whoever answered the Link Open, and taking it would hand the provisioning data to that
       * device. The run fails. */
      if (provisioner_oob_public_key(p_state)) {
        provisioner_fail(p_state, p_event, MESH_PROV_RESULT_DEVICE_FAILED | PB_ERR_UNEXPECTED_PDU);
        return;
      }
      // A key that is not a valid curve point is refused before it is stored or used in a
      // computation.
      if (len != 64 || !ecdh_validate_pub_key(p)) {
        provisioner_fail(p_state, p_event, MESH_PROV_RESULT_DEVICE_FAILED | PB_ERR_INVALID_FORMAT);
        return;
      }
      /* A device that sends the provisioner's own key back would take part in the exchange
       * without a key pair of its own: the run fails as an authentication failure. */
      if (memcmp(p, p_state->pb_public_key, 64) == 0) {
        provisioner_fail(p_state, p_event,
                         MESH_PROV_RESULT_DEVICE_FAILED | PB_ERR_CONFIRMATION_FAILED);
        return;
      }
      memcpy(cb->peer_public_key_or_ecdh_secret, p, 64);
      if (!provisioner_after_public_keys(p_state)) {
        provisioner_fail(p_state, p_event, MESH_PROV_RESULT_DEVICE_FAILED);
        return;
      }
      break;
    case PB_INPUT_COMPLETE:
      if (st != MESH_PROV_ST_WAIT_INPUT_COMPLETE || len != 0)
        break;
      // This only informs the parent that the value was entered; the run does not wait for a reply
      // and goes on with the Confirmation.
      if (p_mesh_provisioner_parent_callback != NULL)
        provisioner_oob_request(p_state, MESH_PROV_OOB_INPUT_COMPLETE, cb->start[4], cb->start[3]);
      if (!provisioner_send_confirmation(p_state)) {
        provisioner_fail(p_state, p_event, MESH_PROV_RESULT_DEVICE_FAILED);
        return;
      }
      break;
    case PB_CONFIRMATION:
      if (st != MESH_PROV_ST_CONFIRMATION_SENT || len != 16)
        break;
      /* The provisioner's own Confirmation sent back would pass the check of the device's
       * Random (the provisioner's own Random sent back) without the device ever knowing the
       * authentication value: no Random, no Data, the run fails. */
      if (memcmp(p, cb->confirmation, 16) == 0) {
        provisioner_fail(p_state, p_event,
                         MESH_PROV_RESULT_DEVICE_FAILED | PB_ERR_CONFIRMATION_FAILED);
        return;
      }
      // This overwrites the own Confirmation, so the comparison above has to come first. The
      // device's value is needed when its Random arrives.
      memcpy(cb->confirmation, p, 16);
      // The own Random is revealed only now that the device's Confirmation is held, so the device
      // can no longer choose its value to fit.
      p_state->state = MESH_PROV_ST_RANDOM_SENT;
      if (!provisioner_send_pdu(p_state, PB_RANDOM, cb->random, 16)) {
        provisioner_fail(p_state, p_event, MESH_PROV_RESULT_DEVICE_FAILED);
        return;
      }
      break;
    case PB_RANDOM: {
      // A plain array, not a string, so sizeof gives the 4 characters without a terminator.
      static const UINT8 prdk[] = {'p', 'r', 'd', 'k'};
      if (st != MESH_PROV_ST_RANDOM_SENT || len != 16)
        break;
      /* A device that cannot confirm its value failed the authentication. */
      if (!mesh_core_pb_check_confirmation(cb, p, TRUE) ||
          !mesh_core_k1(cb->peer_public_key_or_ecdh_secret, 32, cb->prov_salt, 16, prdk,
                        sizeof(prdk), cb->conf_key_or_dev_key)) {
        provisioner_fail(p_state, p_event,
                         MESH_PROV_RESULT_DEVICE_FAILED | PB_ERR_CONFIRMATION_FAILED);
        return;
      }
      p_state->state = MESH_PROV_ST_DATA_SENT;
      // Room for 25 bytes of provisioning data and the 8-byte integrity check value behind them.
      UINT8 data[33];
      /* A network key the node does not hold cannot be handed out. */
      const BOOLEAN ok = mesh_core_pb_create_provisioning_data(cb, data) &&
                         provisioner_send_pdu(p_state, PB_DATA, data, sizeof(data));
      // Wiped before the result is looked at, so a failed send leaves no copy either.
      explicit_bzero(data, sizeof(data));
      if (!ok) {
        provisioner_fail(p_state, p_event, MESH_PROV_RESULT_DEVICE_FAILED);
        return;
      }
      break;
    }
    case PB_COMPLETE:
      if (st != MESH_PROV_ST_DATA_SENT || len != 0)
        break;
      // Result 0 makes the report carry the device key. It goes out before the close, while the
      // run still holds the key.
      provisioner_provisioning_end(p_state, p_event, 0);
      provisioner_send_link_close(p_state, PB_CLOSE_SUCCESS);
      return;
    case PB_FAILED:
      // A Failed PDU is accepted in each state that gets this far, because the device may give up
      // at any point. Its code becomes part of the result: 0x04 is reported as
      // MESH_PROV_RESULT_DEVICE_FAILED | 0x04.
      if (len != 1)
        break;
      provisioner_provisioning_end(p_state, p_event,
                                   (UINT8)(MESH_PROV_RESULT_DEVICE_FAILED | p[0]));
      provisioner_send_link_close(p_state, PB_CLOSE_FAIL);
      return;
    default:
      break;
  }
  tavra_bt_mesh_release_event(p_event);
}

// Entry point for what the provisioner node sends back. The run is found by the source address,
// and its state decides which events count: a Link Report while opening, status and report while
// closing, and PDUs and delivery reports in between. The event is passed on or released on each
// path, so the caller must not use it afterwards.
void mesh_provisioner_process_event(UINT16 event, tavra_bt_mesh_event_t *p_event,
                                    const void *p_data) {
  if (p_event == NULL)
    return;
  mesh_provisioner_state_t *p_state = mesh_provisioner_find_state(p_event->src);
  if (p_state == NULL || p_state->state == MESH_PROV_ST_IDLE || p_data == NULL) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  const UINT8 *p = (const UINT8 *)p_data;
  const UINT8 st = p_state->state;
  PROV_TRACE("provisioner: event:%d state:%d", event, st);

  if (st == MESH_PROV_ST_LINK_OPENING) {
    if (event == MESH_CFG_EVT_LINK_REPORT) {
      const tavra_bt_mesh_provision_link_report_data_t *r =
          (const tavra_bt_mesh_provision_link_report_data_t *)p_data;
      if (r->link_status == 0) {
        // The parent's callback takes a pointer that is not const, so it gets a copy and cannot
        // change the caller's data.
        tavra_bt_mesh_provision_link_report_data_t copy = *r;
        provisioner_report(MESH_CFG_EVT_LINK_REPORT, p_event, &copy);
        p_state->state = MESH_PROV_ST_INVITE_SENT;
        provisioner_send_pdu(p_state, PB_INVITE, &p_state->provision_data.identify_duration, 1);
      } else {
        // The link was not opened, so there is nothing to close: the run is reported as ended and
        // freed at once.
        provisioner_provisioning_end(p_state, p_event, MESH_PROV_RESULT_LINK_NOT_OPENED);
        mesh_provisioner_free_state(p_state);
      }
      return;
    }
    tavra_bt_mesh_release_event(p_event);
    return;
  }

  if (st == MESH_PROV_ST_LINK_CLOSING) {
    if (event == MESH_CFG_EVT_LINK_STATUS) {
      // The status only answers the Link Close; the run still waits for the report that the link
      // is down.
      tavra_bt_mesh_models_utils_ack_received(&p_state->p_out_event, p_state->provisioner_addr);
      tavra_bt_mesh_release_event(p_event);
    } else if (event == MESH_CFG_EVT_LINK_REPORT) {
      tavra_bt_mesh_provision_link_report_data_t copy =
          *(const tavra_bt_mesh_provision_link_report_data_t *)p_data;
      provisioner_report(MESH_CFG_EVT_LINK_REPORT, p_event, &copy);
      // Freed after the report, and with it the address is free for a new
      // tavra_bt_mesh_provision_connect.
      mesh_provisioner_free_state(p_state);
    } else {
      tavra_bt_mesh_release_event(p_event);
    }
    return;
  }

  /* States 2 to 11. */
  switch (event) {
    case MESH_CFG_EVT_LINK_REPORT: {
      const UINT8 status =
          ((const tavra_bt_mesh_provision_link_report_data_t *)p_data)->link_status;
      // The link is already known to be open, so a repeated report of that changes nothing.
      if (status == 0) {
        tavra_bt_mesh_release_event(p_event);
        return;
      }
      // The link went down in the middle of the run. Its status is passed on unchanged as the
      // result, and no Link Close is sent.
      provisioner_provisioning_end(p_state, p_event, status);
      mesh_provisioner_free_state(p_state);
      return;
    }
    case MESH_CFG_EVT_PDU_OUTBOUND_REPORT:
      // Only the newest PDU counts. If the device's answer came first and the next PDU has already
      // been sent, the late report of the earlier one is ignored.
      if (p[0] != p_state->outbound_pdu_number)
        break;
      provisioner_pdu_delivered(p_state, p_event);
      return;
    case MESH_CFG_EVT_PDU_REPORT:
      // A number and a type are the minimum. Repeated PDUs and PDUs after a gap are dropped, so
      // none is processed twice. The cast matters at the wrap: after 255 the expected number is 0,
      // while the plain sum would be 256 and match nothing.
      if (p_event->data_len < 2 || p[0] != (UINT8)(p_state->inbound_pdu_number + 1))
        break;
      p_state->inbound_pdu_number = p[0];
      provisioner_pdu_received(p_state, p_event, p[1], p + 2, (UINT16)(p_event->data_len - 2));
      return;
    default:
      break;
  }
  tavra_bt_mesh_release_event(p_event);
}

/* ---- device keys ---- */

void tavra_bt_mesh_provision_set_dev_key(const tavra_bt_mesh_set_dev_key_data_t *p_data) {
  if (p_data == NULL) {
    // The whole table is wiped, not just the entries in use, because shifting entries can leave
    // old copies behind the last one.
    if (tavra_bt_mesh_dev_key_data != NULL)
      explicit_bzero(tavra_bt_mesh_dev_key_data, sizeof(tavra_bt_mesh_set_dev_key_data_t) *
                                                     tavra_bt_mesh_provision_dev_key_max_num);
    tavra_bt_mesh_dev_key_data_cnt = 0;
    return;
  }
  if (tavra_bt_mesh_dev_key_data == NULL) {
    tavra_bt_mesh_dev_key_data =
        (tavra_bt_mesh_set_dev_key_data_t *)tavra_memory_permanent_allocate(
            (UINT16)(sizeof(tavra_bt_mesh_set_dev_key_data_t) *
                     tavra_bt_mesh_provision_dev_key_max_num));
    if (tavra_bt_mesh_dev_key_data == NULL)
      return;
  }
  // Connects the table to the core, which can then look keys up by address. Doing it on each call
  // repeats the same setting.
  tavra_bt_mesh_core_set_dev_key_callback(tavra_bt_mesh_provision_get_dev_key_callback);
  for (UINT8 i = 0; i < tavra_bt_mesh_dev_key_data_cnt; i++) {
    // An address has at most one entry: a new key replaces the old one in place and the entry
    // keeps its position.
    if (tavra_bt_mesh_dev_key_data[i].dst == p_data->dst) {
      tavra_bt_mesh_dev_key_data[i] = *p_data;
      return;
    }
  }
  // A full table gives up its first entry. With room for 4 and A B C D stored, adding E leaves B C
  // D E.
  if (tavra_bt_mesh_dev_key_data_cnt == tavra_bt_mesh_provision_dev_key_max_num) {
    memmove(&tavra_bt_mesh_dev_key_data[0], &tavra_bt_mesh_dev_key_data[1],
            sizeof(tavra_bt_mesh_set_dev_key_data_t) * (tavra_bt_mesh_dev_key_data_cnt - 1u));
    tavra_bt_mesh_dev_key_data_cnt--;
  }
  tavra_bt_mesh_dev_key_data[tavra_bt_mesh_dev_key_data_cnt++] = *p_data;
}

// Returns a pointer into the table. It is good only until the next
// tavra_bt_mesh_provision_set_dev_key, which may shift, replace or wipe the entries.
const tavra_bt_mesh_set_dev_key_data_t *tavra_bt_mesh_provision_find_dev_key(UINT16 addr) {
  for (UINT8 i = 0; i < tavra_bt_mesh_dev_key_data_cnt; i++)
    if (tavra_bt_mesh_dev_key_data[i].dst == addr)
      return &tavra_bt_mesh_dev_key_data[i];
  return NULL;
}

// NULL means that no key is stored for the address, and *p_net_key_idx is then left unchanged. The
// returned key points into the table and has the same limited life.
const UINT8 *tavra_bt_mesh_provision_get_dev_key_callback(UINT16 addr, UINT16 *p_net_key_idx) {
  const tavra_bt_mesh_set_dev_key_data_t *p = tavra_bt_mesh_provision_find_dev_key(addr);
  if (p == NULL)
    return NULL;
  if (p_net_key_idx != NULL)
    *p_net_key_idx = p->net_key_idx;
  return p->dev_key;
}
