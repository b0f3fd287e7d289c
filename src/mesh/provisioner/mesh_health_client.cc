/* The health client (mesh_health_client.h): fault registers, self-tests, the fast period
 * divisor and the attention timer of remote health servers. */
#include "mesh/provisioner/mesh_health_client.h"

#include <string.h>

#include "mesh/models/mesh_models_utils.h"

// One queue holds the pending requests to all servers. A NULL callback means the client is
// switched off: incoming statuses are then refused.
typedef struct {
  tavra_bt_mesh_event_t *p_out_event;
  tavra_bt_mesh_health_client_callback_t p_parent_callback;
} mesh_health_state_t;

static mesh_health_state_t mesh_health_state;

enum {
  OP_ATTENTION_GET = 0x8004,
  OP_ATTENTION_SET = 0x8005,
  OP_ATTENTION_SET_UNACK = 0x8006,
  OP_ATTENTION_STATUS = 0x8007,
  OP_FAULT_CLEAR = 0x802F,
  OP_FAULT_CLEAR_UNACK = 0x8030,
  OP_FAULT_GET = 0x8031,
  OP_FAULT_TEST = 0x8032,
  OP_FAULT_TEST_UNACK = 0x8033,
  OP_PERIOD_GET = 0x8034,
  OP_PERIOD_SET = 0x8035,
  OP_PERIOD_SET_UNACK = 0x8036,
  OP_PERIOD_STATUS = 0x8037,
  // The two fault statuses have one-byte opcodes, the other messages two-byte ones. There is no
  // separate status for clear and test; OP_FAULT_STATUS answers them.
  OP_CURRENT_STATUS = 0x04,
  OP_FAULT_STATUS = 0x05,
};

// Compares pointers, not addresses: the queue may hold another request to the same destination.
static BOOLEAN mesh_health_client_is_queued(const tavra_bt_mesh_event_t *p_event) {
  for (const tavra_bt_mesh_event_t *p = mesh_health_state.p_out_event; p != NULL; p = p->p_next)
    if (p == p_event)
      return TRUE;
  return FALSE;
}

/* Sent (status 0): the request waits for its status. Otherwise it is over: out of the queue
 * and reported as transmit complete. */
static void mesh_health_client_send_complete_callback(tavra_bt_mesh_event_t *p_event) {
  if (p_event->tx_status == 0)
    return;
  // The completion call names the request only by destination, so it is made only if this event is
  // still queued; otherwise it could end a different request to that server.
  if (mesh_health_client_is_queued(p_event))
    tavra_bt_mesh_models_utils_send_complete(&mesh_health_state.p_out_event, p_event->dst);
  // The callback takes the event over; without one it has to be released here.
  if (mesh_health_state.p_parent_callback != NULL)
    mesh_health_state.p_parent_callback(MESH_CFG_EVT_TX_COMPLETE, p_event, NULL);
  else
    tavra_bt_mesh_release_event(p_event);
}

// The queue is emptied before the callback changes, so no request made under the old callback
// stays pending under the new one. An unprovisioned node gets no callback, which switches the
// status handler off.
void tavra_bt_mesh_health_client_init(tavra_bt_mesh_health_client_callback_t callback,
                                      tavra_bool_t is_provisioned) {
  tavra_bt_mesh_models_utils_cancel_all(&mesh_health_state.p_out_event);
  mesh_health_state.p_parent_callback = is_provisioned ? callback : NULL;
}

// The reply flag of the event picks the opcode: a fault clear goes out as 0x802F with reply set
// and as 0x8030 without. Requests that have no unacknowledged form pass the same opcode twice.
// TRUE means the request was accepted for sending; its outcome comes later through the callback.
static tavra_bool_t mesh_health_send(tavra_bt_mesh_event_t *p_event, UINT16 ack, UINT16 unack,
                                     const UINT8 *p_params, UINT16 len) {
  if (p_event == NULL)
    return FALSE;
  const UINT16 opcode = p_event->reply ? ack : unack;
  MESH_MODELS_TRACE("health_client: send opcode:%x dst:%x len:%d", opcode, p_event->dst, len);
  return tavra_bt_mesh_models_utils_send(p_event, &mesh_health_state.p_out_event, TRUE, opcode,
                                         p_params, len, mesh_health_client_send_complete_callback) ==
         TAVRA_BT_SUCCESS;
}

// Gives the event back when the parameters are missing, so that the caller has nothing to release
// after a FALSE for that reason.
static tavra_bool_t mesh_health_refuse(tavra_bt_mesh_event_t *p_event) {
  tavra_bt_mesh_release_event(p_event);
  return FALSE;
}

tavra_bool_t tavra_bt_mesh_health_fault_get(tavra_bt_mesh_event_t *p_event,
                                            const tavra_bt_mesh_health_fault_get_data_t *p_data) {
  if (p_data == NULL)
    return mesh_health_refuse(p_event);
  // The company id goes low byte first: 0x1234 is sent as 34 12.
  const UINT8 b[2] = {(UINT8)p_data->company_id, (UINT8)(p_data->company_id >> 8)};
  return mesh_health_send(p_event, OP_FAULT_GET, OP_FAULT_GET, b, 2);
}

tavra_bool_t tavra_bt_mesh_health_fault_clear(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_health_fault_clear_data_t *p_data) {
  if (p_data == NULL)
    return mesh_health_refuse(p_event);
  const UINT8 b[2] = {(UINT8)p_data->company_id, (UINT8)(p_data->company_id >> 8)};
  return mesh_health_send(p_event, OP_FAULT_CLEAR, OP_FAULT_CLEAR_UNACK, b, 2);
}

tavra_bool_t tavra_bt_mesh_health_fault_test(tavra_bt_mesh_event_t *p_event,
                                             const tavra_bt_mesh_health_fault_test_data_t *p_data) {
  if (p_data == NULL)
    return mesh_health_refuse(p_event);
  // The test id comes before the company id, as in the status that answers it.
  const UINT8 b[3] = {p_data->id, (UINT8)p_data->company_id, (UINT8)(p_data->company_id >> 8)};
  return mesh_health_send(p_event, OP_FAULT_TEST, OP_FAULT_TEST_UNACK, b, 3);
}

tavra_bool_t tavra_bt_mesh_health_period_get(tavra_bt_mesh_event_t *p_event) {
  return mesh_health_send(p_event, OP_PERIOD_GET, OP_PERIOD_GET, NULL, 0);
}

tavra_bool_t tavra_bt_mesh_health_period_set(tavra_bt_mesh_event_t *p_event,
                                             const tavra_bt_mesh_health_period_set_data_t *p_data) {
  if (p_data == NULL)
    return mesh_health_refuse(p_event);
  return mesh_health_send(p_event, OP_PERIOD_SET, OP_PERIOD_SET_UNACK, &p_data->divisor, 1);
}

tavra_bool_t tavra_bt_mesh_health_attention_get(tavra_bt_mesh_event_t *p_event) {
  return mesh_health_send(p_event, OP_ATTENTION_GET, OP_ATTENTION_GET, NULL, 0);
}

tavra_bool_t tavra_bt_mesh_health_attention_set(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_health_attention_set_data_t *p_data) {
  if (p_data == NULL)
    return mesh_health_refuse(p_event);
  return mesh_health_send(p_event, OP_ATTENTION_SET, OP_ATTENTION_SET_UNACK, &p_data->timer, 1);
}

// A status is matched to the pending request by the address it came from.
static void mesh_health_ack(const tavra_bt_mesh_event_t *p_event) {
  tavra_bt_mesh_models_utils_ack_received(&mesh_health_state.p_out_event, p_event->src);
}

// Checks, acknowledges and reports a status. FALSE leaves the event with the caller. TRUE means it
// was passed to the callback or released, except for the 0xFFFF query.
tavra_bool_t tavra_bt_mesh_model_health_client_message_handler(tavra_bt_mesh_event_t *p_event,
                                                               const UINT8 *p_data,
                                                               UINT16 data_len) {
  if (p_event == NULL)
    return FALSE;
  const UINT16 op = p_event->opcode;
  const BOOLEAN ours = op == OP_CURRENT_STATUS || op == OP_FAULT_STATUS ||
                       op == OP_ATTENTION_STATUS || op == OP_PERIOD_STATUS;
  // The caller only asks whether the opcode is known here; the event is left as it is.
  if (p_event->model_id == 0xFFFF)
    return ours;
  if (mesh_health_state.p_parent_callback == NULL)
    return FALSE;
  // A status wants no answer. mesh_health_send reads this same flag, so a callback that reuses the
  // event for an acknowledged request must set it again.
  p_event->reply = 0;
  if (!ours)
    return FALSE;
  // Missing data becomes length 0, which both length checks below reject before p_data is read.
  if (p_data == NULL)
    data_len = 0;
  MESH_MODELS_TRACE("health_client: status opcode:%x src:%x len:%d", op, p_event->src, data_len);
  if (op == OP_CURRENT_STATUS || op == OP_FAULT_STATUS) {
    // A test id and a two-byte company id are the minimum; the fault list may be empty. A shorter
    // message is dropped without acknowledging the pending request.
    if (data_len < 3) {
      tavra_bt_mesh_release_event(p_event);
      return TRUE;
    }
    // The pending request is settled before the callback runs, so that a new request to the same
    // server made from the callback is not taken for the answered one.
    mesh_health_ack(p_event);
    tavra_bt_mesh_health_fault_status_data_t r;
    memset(&r, 0, sizeof(r));
    r.app_key_idx = p_event->app_key_idx;
    r.test_id = p_data[0];
    r.company_id = (UINT16)(p_data[1] | (p_data[2] << 8));
    const UINT16 n = (UINT16)(data_len - 3);
    // Faults beyond the array are dropped: 15 bytes carry 12 faults, of which 10 are kept and
    // counted. Entries past count stay zero.
    r.count = (UINT8)(n < MESH_HEALTH_FAULTS_MAX ? n : MESH_HEALTH_FAULTS_MAX);
    memcpy(r.fault_array, p_data + 3, r.count);
    // The report is on the stack, so the callback must copy what it keeps; the event becomes the
    // callback's.
    mesh_health_state.p_parent_callback(
        op == OP_CURRENT_STATUS ? MESH_HEALTH_EVT_CURRENT_STATUS : MESH_HEALTH_EVT_FAULT_STATUS,
        p_event, &r);
    return TRUE;
  }
  // Attention and period statuses both carry exactly one byte.
  if (data_len != 1) {
    tavra_bt_mesh_release_event(p_event);
    return TRUE;
  }
  mesh_health_ack(p_event);
  if (op == OP_ATTENTION_STATUS) {
    tavra_bt_mesh_health_attention_status_data_t r = {p_data[0]};
    mesh_health_state.p_parent_callback(MESH_HEALTH_EVT_ATTENTION_STATUS, p_event, &r);
  } else {
    // Only OP_PERIOD_STATUS is left here, since other opcodes were refused above.
    tavra_bt_mesh_health_period_status_data_t r = {p_event->app_key_idx, p_data[0]};
    mesh_health_state.p_parent_callback(MESH_HEALTH_EVT_PERIOD_STATUS, p_event, &r);
  }
  return TRUE;
}
