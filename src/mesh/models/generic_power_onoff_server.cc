/* The generic power on/off server and setup server (generic_servers.h): the OnPowerUp state of
 * an element's on/off, applied when a provisioned node starts, and the last on/off target,
 * both in the element's storage record. */
#include <string.h>

#include "mesh/models/generic_servers.h"
#include "mesh/models/mesh_models_utils.h"

// Adds power-up behaviour on top of the generic on/off server, with one state per element. Init
// loads the stored record, starts the on/off server with a handler from this file, and on a
// provisioned node works out and applies the on/off value to start with. Later on/off reports pass
// through that handler, which saves a changed target and forwards the report to the parent
// callback. The setters delegate to the on/off server, and what this file publishes is the
// OnPowerUp value, not the on/off value.
mesh_power_onoff_state_t *p_mesh_power_onoff_server_states;

// Null before the first init has allocated the array or when the index is out of range.
mesh_power_onoff_state_t *mesh_power_onoff_server_find_state(UINT8 element_idx) {
  if (p_mesh_power_onoff_server_states == NULL || element_idx >= mesh_server_elements_num())
    return NULL;
  return &p_mesh_power_onoff_server_states[element_idx];
}

static void power_onoff_server_store_static_data(mesh_power_onoff_state_t *p) {
  mesh_server_write_record((UINT16)(tavra_bt_mesh_power_onoff_nvram_id_start + p->element_idx),
                           &p->static_data, sizeof(p->static_data));
}

// A record of the wrong size, or a node that is not provisioned, falls back to off and the
// configured OnPowerUp value. These are stored at once, replacing the old record.
static void power_onoff_server_init_static_data(mesh_power_onoff_state_t *p,
                                                tavra_bool_t is_provisioned) {
  if (is_provisioned &&
      mesh_server_read_record((UINT16)(tavra_bt_mesh_power_onoff_nvram_id_start + p->element_idx),
                              &p->static_data, sizeof(p->static_data)) == sizeof(p->static_data))
    return;
  p->static_data.onoff_last = 0;
  p->static_data.onpowerup = mesh_server_element_config(p->element_idx)->onpowerup_state;
  power_onoff_server_store_static_data(p);
}

static void power_onoff_server_send_status(mesh_power_onoff_state_t *p,
                                           tavra_bt_mesh_event_t *p_event) {
  mesh_server_send(p_event, MESH_OPCODE_ONPOWERUP_STATUS, &p->static_data.onpowerup, 1);
}

// The model id tells which of the two servers publishes; the payload is the same OnPowerUp byte.
// If no event can be created, the publication is simply skipped.
static void power_onoff_server_publish(mesh_power_onoff_state_t *p, UINT16 model_id) {
  tavra_bt_mesh_event_t *p_event =
      tavra_bt_mesh_create_event(p->element_idx, MESH_COMPANY_ID_BT_SIG, model_id, 0, 0);
  if (p_event != NULL)
    power_onoff_server_send_status(p, p_event);
}

/* The on/off server's reports: a new target becomes the last on/off, and the report goes on to
 * the application. */
static void power_onoff_server_onoff_message_handler(UINT8 element_idx, UINT16 event,
                                                     void *p_data) {
  mesh_power_onoff_state_t *p = mesh_power_onoff_server_find_state(element_idx);
  if (p == NULL || event != TAVRA_BT_MESH_ONOFF_STATUS)
    return;
  const tavra_bt_mesh_onoff_status_data_t *d = (const tavra_bt_mesh_onoff_status_data_t *)p_data;
  // The target is saved rather than the present value, so a restart in the middle of a transition
  // restores where it was heading. Comparing first means that a transition to on writes storage
  // once, on its first report, and not at each step.
  if (d->target_onoff != p->static_data.onoff_last) {
    p->static_data.onoff_last = d->target_onoff;
    power_onoff_server_store_static_data(p);
  }
  if (p->p_parent_callback != NULL)
    p->p_parent_callback(element_idx, event, p_data);
}

void tavra_bt_mesh_model_power_onoff_server_init(
    UINT8 element_idx, tavra_bt_mesh_power_onoff_server_callback_t p_callback,
    tavra_bool_t is_provisioned) {
  const UINT8 n = mesh_server_elements_num();
  if (element_idx >= n)
    return;
  // Allocated once for all elements by whichever is initialised first. After a failure the pointer
  // stays null and later messages are declined.
  if (p_mesh_power_onoff_server_states == NULL) {
    p_mesh_power_onoff_server_states = (mesh_power_onoff_state_t *)
        tavra_memory_permanent_allocate((UINT16)(n * sizeof(mesh_power_onoff_state_t)));
    if (p_mesh_power_onoff_server_states == NULL)
      return;
  }
  mesh_power_onoff_state_t *p = &p_mesh_power_onoff_server_states[element_idx];
  memset(p, 0, sizeof(*p));
  p->element_idx = element_idx;
  p->p_parent_callback = p_callback;
  tavra_bt_mesh_model_default_transition_time_server_init(element_idx, NULL, is_provisioned);
  // Done before the on/off server is given its handler, because that handler compares reports with
  // onoff_last and may overwrite it.
  power_onoff_server_init_static_data(p, is_provisioned);
  tavra_bt_mesh_model_onoff_server_init(element_idx, power_onoff_server_onoff_message_handler,
                                        is_provisioned);
  // Without provisioning there is no power-up action: nothing is switched, published or reported
  // to the parent.
  if (!is_provisioned)
    return;
  // Off applies unless OnPowerUp says otherwise: the default setting switches on, and restore
  // takes the last saved target.
  UINT8 onoff = 0;
  if (p->static_data.onpowerup == MESH_ONPOWERUP_DEFAULT)
    onoff = 1;
  else if (p->static_data.onpowerup == MESH_ONPOWERUP_RESTORE)
    onoff = p->static_data.onoff_last;
  mesh_onoff_server_onoff_set(element_idx, onoff, 0);
  // Keeps the record in line with what was applied. With the default setting and a saved 0, the
  // element comes on and the record is rewritten with 1.
  if (p->static_data.onoff_last != onoff) {
    p->static_data.onoff_last = onoff;
    power_onoff_server_store_static_data(p);
  }
  power_onoff_server_publish(p, MESH_MODEL_ID_POWER_ONOFF_SRV);
  // The parent is called directly here. When the parent is the power level server, it ignores this
  // call because its own init is still running.
  if (p->p_parent_callback != NULL) {
    tavra_bt_mesh_onoff_status_data_t d = {onoff, onoff, 0};
    p->p_parent_callback(element_idx, TAVRA_BT_MESH_ONOFF_STATUS, &d);
  }
}

tavra_bool_t tavra_bt_mesh_model_power_onoff_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len) {
  const UINT16 op = p_event->opcode;
  // This model id marks a query about opcode ownership, answered without an element state and
  // without consuming the event.
  if (p_event->model_id == 0xFFFF)
    return op == MESH_OPCODE_ONPOWERUP_GET;
  mesh_power_onoff_state_t *p = mesh_power_onoff_server_find_state(p_event->element_idx);
  if (p == NULL || (op != MESH_OPCODE_ONPOWERUP_GET && op != MESH_OPCODE_LOCAL_GET))
    return FALSE;
  // A Get with parameters is dropped without an answer, yet reported as handled. The local Get is
  // answered whatever its length.
  if (op == MESH_OPCODE_ONPOWERUP_GET && data_len != 0)
    tavra_bt_mesh_release_event(p_event);
  else
    power_onoff_server_send_status(p, tavra_bt_mesh_create_reply_event(p_event));
  return TRUE;
}

tavra_bool_t tavra_bt_mesh_model_power_onoff_setup_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len) {
  const UINT16 op = p_event->opcode;
  if (p_event->model_id == 0xFFFF)
    return op == MESH_OPCODE_ONPOWERUP_SET || op == MESH_OPCODE_ONPOWERUP_SET_UNACKED;
  mesh_power_onoff_state_t *p = mesh_power_onoff_server_find_state(p_event->element_idx);
  if (p == NULL || (op != MESH_OPCODE_ONPOWERUP_SET && op != MESH_OPCODE_ONPOWERUP_SET_UNACKED))
    return FALSE;
  p_event->reply = op == MESH_OPCODE_ONPOWERUP_SET;
  // The length is tested first, so an empty message is never read. Values above
  // MESH_ONPOWERUP_RESTORE are dropped and leave the stored setting as it was.
  if (data_len != 1 || p_data[0] > MESH_ONPOWERUP_RESTORE) {
    tavra_bt_mesh_release_event(p_event);
    return TRUE;
  }
  // Repeating the current value causes no storage write, but it is still answered and published
  // below.
  if (p_data[0] != p->static_data.onpowerup) {
    p->static_data.onpowerup = p_data[0];
    power_onoff_server_store_static_data(p);
  }
  if (p_event->reply)
    power_onoff_server_send_status(p, tavra_bt_mesh_create_reply_event(p_event));
  else
    tavra_bt_mesh_release_event(p_event);
  // Published for the acknowledged and the unacknowledged form alike, under the setup server's
  // model id.
  power_onoff_server_publish(p, MESH_MODEL_ID_POWER_ONOFF_SETUP_SRV);
  return TRUE;
}

// For a change made at the device: it takes effect without a transition and is always followed by
// a publication. An element without a state here is left alone entirely.
void tavra_bt_mesh_model_power_onoff_server_onoff_changed(UINT8 element_idx, UINT8 onoff) {
  mesh_power_onoff_state_t *p = mesh_power_onoff_server_find_state(element_idx);
  if (p == NULL)
    return;
  mesh_onoff_server_onoff_set(element_idx, onoff, 0);
  power_onoff_server_publish(p, MESH_MODEL_ID_POWER_ONOFF_SRV);
}

// On/off is set even if this server has no state for the element; only the publication depends on
// it. Steps with time remaining are not published, so a transition publishes when it reaches 0.
void mesh_power_onoff_server_set_onoff(UINT8 element_idx, UINT8 onoff, UINT32 remaining_time) {
  mesh_power_onoff_state_t *p = mesh_power_onoff_server_find_state(element_idx);
  mesh_onoff_server_onoff_set(element_idx, onoff, remaining_time);
  if (p != NULL && remaining_time == 0)
    power_onoff_server_publish(p, MESH_MODEL_ID_POWER_ONOFF_SRV);
}

UINT8 mesh_power_onoff_server_get_onoff(UINT8 element_idx) {
  return mesh_onoff_server_get_onoff(element_idx);
}

UINT8 mesh_power_onoff_server_target_onoff_get(UINT8 element_idx) {
  return mesh_onoff_server_target_onoff_get(element_idx);
}

void mesh_power_onoff_server_present_onoff_set(UINT8 element_idx, UINT8 onoff) {
  mesh_onoff_server_present_onoff_set(element_idx, onoff);
}

void mesh_power_onoff_server_target_onoff_set(UINT8 element_idx, UINT8 onoff) {
  mesh_onoff_server_target_onoff_set(element_idx, onoff);
}

// An element without a state gives 0, which the caller cannot tell from a stored 0.
UINT8 mesh_power_onoff_server_onpowerup_get(UINT8 element_idx) {
  mesh_power_onoff_state_t *p = mesh_power_onoff_server_find_state(element_idx);
  return p == NULL ? 0 : p->static_data.onpowerup;
}

// Saves a changed value without publishing it. The range is checked only in the message handler,
// so callers must pass a value no higher than MESH_ONPOWERUP_RESTORE.
void mesh_power_onoff_server_onpowerup_set(UINT8 element_idx, UINT8 onpowerup) {
  mesh_power_onoff_state_t *p = mesh_power_onoff_server_find_state(element_idx);
  if (p == NULL || p->static_data.onpowerup == onpowerup)
    return;
  p->static_data.onpowerup = onpowerup;
  power_onoff_server_store_static_data(p);
}
