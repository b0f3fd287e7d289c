/* The generic default transition time server (generic_servers.h): one time for the node, kept
 * by element 0 in its storage record. */
#include <string.h>

#include "mesh/models/generic_servers.h"
#include "mesh/models/mesh_models_utils.h"

// Holds one node-wide default transition time in milliseconds and serves it over get and set
// messages. Init loads it from the stored record or, failing that, from the configuration of
// element 0. The message handler then updates the value, writes a changed one back to the record,
// replies if asked and publishes the status. Other models read the value through
// mesh_default_transition_time_get, which gives 0 until the state has been allocated.
mesh_default_transition_time_state_t *p_mesh_def_trans_time_server_state;

static void def_trans_time_store(void) {
  mesh_server_write_record((UINT16)(tavra_bt_mesh_default_trans_time_nvram_id_start +
                                    p_mesh_def_trans_time_server_state->element_idx),
                           &p_mesh_def_trans_time_server_state->static_data,
                           sizeof(p_mesh_def_trans_time_server_state->static_data));
}

// Other servers call this for their own elements too, so an index other than 0 returns without
// effect. A further call for element 0 keeps the allocation but clears and reloads the state,
// callback included.
void tavra_bt_mesh_model_default_transition_time_server_init(
    UINT8 element_idx, tavra_bt_mesh_default_transition_time_server_callback_t p_callback,
    tavra_bool_t is_provisioned) {
  if (element_idx != 0 || mesh_server_element_config(0) == NULL)
    return;
  if (p_mesh_def_trans_time_server_state == NULL) {
    p_mesh_def_trans_time_server_state = (mesh_default_transition_time_state_t *)
        tavra_memory_permanent_allocate(sizeof(mesh_default_transition_time_state_t));
    if (p_mesh_def_trans_time_server_state == NULL)
      return;
  }
  mesh_default_transition_time_state_t *p = p_mesh_def_trans_time_server_state;
  memset(p, 0, sizeof(*p));
  p->p_parent_callback = p_callback;
  // A record counts just when its full size was read. Otherwise, or on an unprovisioned node, the
  // configured time is used and overwrites the record.
  if (is_provisioned &&
      mesh_server_read_record(tavra_bt_mesh_default_trans_time_nvram_id_start, &p->static_data,
                              sizeof(p->static_data)) == sizeof(p->static_data))
    return;
  p->static_data.time = mesh_server_element_config(0)->default_transition_time;
  def_trans_time_store();
}

UINT32 mesh_default_transition_time_get(void) {
  return p_mesh_def_trans_time_server_state == NULL
             ? 0
             : p_mesh_def_trans_time_server_state->static_data.time;
}

void default_transition_time_server_send_status(mesh_default_transition_time_state_t *p_state,
                                                tavra_bt_mesh_event_t *p_event) {
  const UINT8 octet = mesh_time_ms_to_transtime(p_state->static_data.time);
  mesh_server_send(p_event, MESH_OPCODE_DEF_TRANS_TIME_STATUS, &octet, 1);
}

tavra_bool_t tavra_bt_mesh_model_default_transition_time_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len) {
  const UINT16 op = p_event->opcode;
  // With model_id 0xFFFF the caller merely asks whether the opcode belongs here, so the event is
  // neither used nor released.
  if (p_event->model_id == 0xFFFF)
    return op >= MESH_OPCODE_DEF_TRANS_TIME_GET && op <= MESH_OPCODE_DEF_TRANS_TIME_SET_UNACKED;
  mesh_default_transition_time_state_t *p = p_mesh_def_trans_time_server_state;
  if (p == NULL)
    return FALSE;
  switch (op) {
    case MESH_OPCODE_DEF_TRANS_TIME_GET:
    case MESH_OPCODE_LOCAL_GET:
      default_transition_time_server_send_status(p, tavra_bt_mesh_create_reply_event(p_event));
      return TRUE;
    case MESH_OPCODE_DEF_TRANS_TIME_SET:
    case MESH_OPCODE_DEF_TRANS_TIME_SET_UNACKED: {
      p_event->reply = op == MESH_OPCODE_DEF_TRANS_TIME_SET;
      // The low six bits are the step count, and 0x3F means unknown, which cannot serve as a
      // default: 0x7F is dropped, 0x41 passes.
      if (data_len != 1 || (p_data[0] & 0x3F) == 0x3F) {
        tavra_bt_mesh_release_event(p_event);
        return TRUE;
      }
      const UINT32 time = get_transtime_in_ms(p_data[0]);
      // Skips the storage write when the time is unchanged.
      if (time != p->static_data.time) {
        p->static_data.time = time;
        def_trans_time_store();
      }
      // Copied first because both branches below give up the event, while the publication still
      // needs the index.
      const UINT8 element_idx = p_event->element_idx;
      if (p_event->reply)
        default_transition_time_server_send_status(p, tavra_bt_mesh_create_reply_event(p_event));
      else
        tavra_bt_mesh_release_event(p_event);
      tavra_bt_mesh_event_t *p_pub = tavra_bt_mesh_create_event(
          element_idx, MESH_COMPANY_ID_BT_SIG, MESH_MODEL_ID_DEFAULT_TRANSITION_TIME_SRV, 0, 0);
      if (p_pub != NULL)
        default_transition_time_server_send_status(p, p_pub);
      return TRUE;
    }
    default:
      return FALSE;
  }
}
