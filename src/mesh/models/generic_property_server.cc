/* The generic property servers (generic_property_server.h). Properties are the element's
 * configuration records, searched in configuration order; the application owns their values
 * and applies every Set in its callback before the answer is built from the records. */
#include <string.h>

#include "mesh/models/generic_property_server.h"
#include "mesh/models/generic_servers.h"

// Serves the client, admin, manufacturer and user property models with one shared implementation.
// Each public handler passes its kind to property_server_handle, which matches the opcode against
// a table and calls the list, read or write routine. A write is checked against the configured
// property, handed to the application callback and then answered from the property record. All
// four kinds share one state per element, and so one callback. Init must have allocated the states
// before messages are accepted.
mesh_property_server_state_t *p_mesh_property_server_states;

// Both tables are indexed by property kind, in the order client, admin, manufacturer, user. They
// must stay in step with the MESH_PROPERTY_TYPE_ values and with property_opcodes.
const UINT16 tavra_bt_mesh_model_properties_type_to_status_opcode[4] = {
    MESH_OPCODE_CLIENT_PROPERTIES_STATUS, MESH_OPCODE_ADMIN_PROPERTIES_STATUS,
    MESH_OPCODE_MANUF_PROPERTIES_STATUS, MESH_OPCODE_USER_PROPERTIES_STATUS};
// The client entry is 0 because that kind only lists ids and has no message for a single property.
const UINT16 tavra_bt_mesh_model_property_type_to_status_opcode[4] = {
    0, MESH_OPCODE_ADMIN_PROPERTY_STATUS, MESH_OPCODE_MANUF_PROPERTY_STATUS,
    MESH_OPCODE_USER_PROPERTY_STATUS};

// May be called again for the same element, in which case the last callback given replaces the
// earlier one.
void tavra_bt_mesh_model_property_server_init(UINT8 element_idx,
                                              tavra_bt_mesh_property_server_callback_t p_callback) {
  const UINT8 n = mesh_server_elements_num();
  if (element_idx >= n)
    return;
  if (p_mesh_property_server_states == NULL) {
    p_mesh_property_server_states = (mesh_property_server_state_t *)
        tavra_memory_permanent_allocate((UINT16)(n * sizeof(mesh_property_server_state_t)));
    if (p_mesh_property_server_states == NULL)
      return;
    // Clearing the whole array at allocation leaves elements that are never initialised with a
    // null callback, which property_server_notify checks for.
    memset(p_mesh_property_server_states, 0, n * sizeof(mesh_property_server_state_t));
  }
  p_mesh_property_server_states[element_idx].element_idx = element_idx;
  p_mesh_property_server_states[element_idx].p_parent_callback = p_callback;
}

static mesh_property_server_state_t *property_server_find_state(UINT8 element_idx) {
  if (p_mesh_property_server_states == NULL || element_idx >= mesh_server_elements_num())
    return NULL;
  return &p_mesh_property_server_states[element_idx];
}

// User is not a type of its own here but a view of every property with some user access. An admin
// property with user_access 1 is thus listed by both the admin and the user server.
static BOOLEAN property_is_kind(const tavra_bt_mesh_core_config_property_t *p, UINT8 kind) {
  return kind == MESH_PROPERTY_TYPE_USER ? p->user_access != 0 : p->type == kind;
}

/* The element's property with the id, whatever its kind, or null. */
static tavra_bt_mesh_core_config_property_t *property_find(UINT8 element_idx, UINT16 id) {
  tavra_bt_mesh_core_config_element_t *el = mesh_server_element_config(element_idx);
  if (el == NULL || el->properties == NULL)
    return NULL;
  // If an id is configured twice, the first entry wins.
  for (UINT8 i = 0; i < el->properties_num; i++)
    if (el->properties[i].id == id)
      return &el->properties[i];
  return NULL;
}

// The event is used up in either case: sent on success, released when no buffer is available. The
// ids go out as 2 bytes each, low byte first, so three ids need 6 bytes.
tavra_result_t tavra_bt_mesh_model_property_server_send_properties_status(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_properties_status_data_t *p_data) {
  UINT8 *buf = (UINT8 *)tavra_bt_get_buffer((UINT16)(2 * p_data->properties_num));
  if (buf == NULL) {
    tavra_bt_mesh_release_event(p_event);
    return TAVRA_BT_ERROR;
  }
  for (UINT8 i = 0; i < p_data->properties_num; i++) {
    buf[2 * i] = (UINT8)p_data->p_ids[i];
    buf[2 * i + 1] = (UINT8)(p_data->p_ids[i] >> 8);
  }
  // The mask keeps the index within the four table entries.
  mesh_server_send_msg(p_event, tavra_bt_mesh_model_properties_type_to_status_opcode[p_data->type & 3],
                       buf, (UINT16)(2 * p_data->properties_num));
  tavra_bt_free_buffer(buf);
  return TAVRA_BT_SUCCESS;
}

/* Id, access and, when asked, the value. */
static void property_send(tavra_bt_mesh_event_t *p_event, UINT8 kind, UINT16 id,
                          const tavra_bt_mesh_core_config_property_t *p_prop, BOOLEAN with_access,
                          BOOLEAN with_value) {
  // Room for the id (2 bytes), the access byte and a value of up to 255 bytes, so max_len must not
  // exceed 255.
  UINT8 buf[3 + 255];
  UINT16 len = 2;
  buf[0] = (UINT8)id;
  buf[1] = (UINT8)(id >> 8);
  // Without a property only the id goes out, which is how an unknown property is answered. The
  // value is never sent without the access byte before it, since the receiver finds it by
  // position.
  if (p_prop != NULL && with_access)
    buf[len++] = p_prop->user_access;
  if (p_prop != NULL && with_access && with_value && p_prop->value != NULL) {
    // The full configured length is sent, so a property with max_len 4 gives a message of 2 + 1 +
    // 4 = 7 bytes.
    memcpy(buf + len, p_prop->value, p_prop->max_len);
    len = (UINT16)(len + p_prop->max_len);
  }
  mesh_server_send_msg(p_event, tavra_bt_mesh_model_property_type_to_status_opcode[kind & 3], buf,
                       len);
}

// Sends access and value without looking at the access bits, so the caller decides whether the
// property may be read. p_prop must not be null.
void tavra_bt_mesh_model_property_server_send_property_status(
    tavra_bt_mesh_event_t *p_event, UINT8 kind, const tavra_bt_mesh_core_config_property_t *p_prop) {
  property_send(p_event, kind, p_prop->id, p_prop, TRUE, TRUE);
}

static void property_server_process_properties_get(tavra_bt_mesh_event_t *p_event, UINT8 kind,
                                                   const UINT8 *p_data, UINT16 len) {
  UINT16 start = 0;
  // Only the client list takes a parameter, the lowest id wanted. A client request of any length
  // other than 2 starts from 0 and so lists everything of its kind. The other kinds must come with
  // no parameters.
  if (kind == MESH_PROPERTY_TYPE_CLIENT) {
    if (len == 2)
      start = (UINT16)(p_data[0] | p_data[1] << 8);
  } else if (len != 0) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  const tavra_bt_mesh_core_config_element_t *el = mesh_server_element_config(p_event->element_idx);
  // Each configured property adds at most one id and the loop index is 8 bits wide, so 255 entries
  // are enough.
  UINT16 ids[255];
  tavra_bt_mesh_properties_status_data_t d = {kind, 0, ids};
  for (UINT8 i = 0; el != NULL && el->properties != NULL && i < el->properties_num; i++)
    if (property_is_kind(&el->properties[i], kind) && el->properties[i].id >= start)
      ids[d.properties_num++] = el->properties[i].id;
  tavra_bt_mesh_model_property_server_send_properties_status(
      tavra_bt_mesh_create_reply_event(p_event), &d);
}

static void property_server_process_property_get(tavra_bt_mesh_event_t *p_event, UINT8 kind,
                                                 const UINT8 *p_data, UINT16 len) {
  // Id 0 stands for both a message that is too short and a real id of 0, and both are dropped
  // below without an answer.
  const UINT16 id = (UINT16)(len >= 2 ? p_data[0] | p_data[1] << 8 : 0);
  if (id == 0) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  const tavra_bt_mesh_core_config_property_t *prop = property_find(p_event->element_idx, id);
  // The admin server may read any property it finds; the others need the read bit in user_access.
  // An unreadable property is answered with id and access but no value, an unknown one with the id
  // alone.
  const BOOLEAN readable =
      prop != NULL && (kind == MESH_PROPERTY_TYPE_ADMIN || (prop->user_access & 1));
  property_send(tavra_bt_mesh_create_reply_event(p_event), kind, id, prop, TRUE, readable);
}

static void property_server_notify(UINT8 element_idx, UINT16 id, UINT8 access,
                                   const UINT8 *p_value, UINT16 len) {
  mesh_property_server_state_t *p = property_server_find_state(element_idx);
  // Without a callback the Set changes nothing, and the answer that follows shows the record as it
  // was.
  if (p == NULL || p->p_parent_callback == NULL)
    return;
  tavra_bt_mesh_property_set_data_t d;
  // Clearing the struct leaves the unused tail of the value at zero when a short value is copied
  // in.
  memset(&d, 0, sizeof(d));
  d.id = id;
  d.access = access;
  // A longer value is cut to what the struct can hold. The struct is on the stack, so the callback
  // must copy whatever it keeps.
  d.len = len > MESH_PROPERTY_VALUE_MAX ? MESH_PROPERTY_VALUE_MAX : len;
  if (p_value != NULL)
    memcpy(d.value, p_value, d.len);
  p->p_parent_callback(element_idx, TAVRA_BT_MESH_PROPERTY_SET, &d);
}

/* Answers a Set (the unacknowledged form is released). */
static void property_set_answer(tavra_bt_mesh_event_t *p_event, UINT8 kind, UINT16 id,
                                const tavra_bt_mesh_core_config_property_t *p_prop,
                                BOOLEAN with_access, BOOLEAN with_value) {
  if (!p_event->reply) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  property_send(tavra_bt_mesh_create_reply_event(p_event), kind, id, p_prop, with_access,
                with_value);
}

static void property_server_user_process_set(tavra_bt_mesh_event_t *p_event, const UINT8 *p_data,
                                             UINT16 len) {
  // Needs the id and at least one value byte. Anything shorter becomes id 0 and is dropped.
  const UINT16 id = (UINT16)(len > 2 ? p_data[0] | p_data[1] << 8 : 0);
  if (id == 0) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  const UINT8 element_idx = p_event->element_idx;
  const tavra_bt_mesh_core_config_property_t *prop = property_find(element_idx, id);
  if (prop == NULL) {
    property_set_answer(p_event, MESH_PROPERTY_TYPE_USER, id, NULL, FALSE, FALSE);
    return;
  }
  // A user write must fill the property exactly: with max_len 4 only a 6-byte message is accepted.
  if (len != 2 + prop->max_len) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  // A property without the write bit is not passed to the application. The answer then leaves out
  // the value, which tells the sender that the write was not taken.
  const BOOLEAN writable = (prop->user_access & MESH_PROPERTY_ACCESS_WRITE) != 0;
  if (writable)
    property_server_notify(element_idx, id, prop->user_access, p_data + 2, prop->max_len);
  property_set_answer(p_event, MESH_PROPERTY_TYPE_USER, id, prop, TRUE, writable);
}

static void property_server_admin_process_set(tavra_bt_mesh_event_t *p_event, const UINT8 *p_data,
                                              UINT16 len) {
  // The smallest valid message is id, access byte and one value byte, 4 bytes in all.
  const UINT16 id = (UINT16)(len > 3 ? p_data[0] | p_data[1] << 8 : 0);
  // The id test comes first and also covers short messages, so the access byte is read only when
  // it exists. Access uses two bits, 0 to 3.
  if (id == 0 || p_data[2] >= 4) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  const UINT8 element_idx = p_event->element_idx;
  const tavra_bt_mesh_core_config_property_t *prop = property_find(element_idx, id);
  const UINT16 value_len = (UINT16)(len - 3);
  // Unlike a user write, a shorter value is allowed: with max_len 4, a message of 5 bytes brings a
  // 2-byte value. A missing property, another type or a value that is too long is answered with
  // the id alone.
  if (prop == NULL || prop->type != MESH_PROPERTY_TYPE_ADMIN || prop->max_len < value_len) {
    property_set_answer(p_event, MESH_PROPERTY_TYPE_ADMIN, id, NULL, FALSE, FALSE);
    return;
  }
  // The access passed on is the new one from the message, while the answer below takes it from the
  // record, so the callback has to store it for the sender to see it.
  property_server_notify(element_idx, id, p_data[2], p_data + 3, value_len);
  property_set_answer(p_event, MESH_PROPERTY_TYPE_ADMIN, id, prop, TRUE, TRUE);
}

static void property_server_manufacturer_process_set(tavra_bt_mesh_event_t *p_event,
                                                     const UINT8 *p_data, UINT16 len) {
  // Exactly id and access: a manufacturer property's value cannot be written by message. The
  // access may only be 0 or 1, which leaves out write access.
  const UINT16 id = (UINT16)(len == 3 ? p_data[0] | p_data[1] << 8 : 0);
  if (id == 0 || p_data[2] >= 2) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  const UINT8 element_idx = p_event->element_idx;
  const tavra_bt_mesh_core_config_property_t *prop = property_find(element_idx, id);
  if (prop == NULL || prop->type != MESH_PROPERTY_TYPE_MANUFACTURER) {
    property_set_answer(p_event, MESH_PROPERTY_TYPE_MANUFACTURER, id, NULL, FALSE, FALSE);
    return;
  }
  // The null value with length 0 tells the application that only the access changes.
  property_server_notify(element_idx, id, p_data[2], NULL, 0);
  property_set_answer(p_event, MESH_PROPERTY_TYPE_MANUFACTURER, id, prop, TRUE, TRUE);
}

/* The opcodes of one kind's server: properties get, property get, set, set unacknowledged
 * (0 where the kind has none). */
typedef struct {
  UINT16 properties_get, property_get, set, set_unacked;
} property_opcodes_t;
// Indexed by kind in the same order as the status tables above. The zeros of the client row mean
// "no such message".
static const property_opcodes_t property_opcodes[4] = {
    {MESH_OPCODE_CLIENT_PROPERTIES_GET, 0, 0, 0},
    {MESH_OPCODE_ADMIN_PROPERTIES_GET, MESH_OPCODE_ADMIN_PROPERTY_GET,
     MESH_OPCODE_ADMIN_PROPERTY_SET, MESH_OPCODE_ADMIN_PROPERTY_SET_UNACKED},
    {MESH_OPCODE_MANUF_PROPERTIES_GET, MESH_OPCODE_MANUF_PROPERTY_GET,
     MESH_OPCODE_MANUF_PROPERTY_SET, MESH_OPCODE_MANUF_PROPERTY_SET_UNACKED},
    {MESH_OPCODE_USER_PROPERTIES_GET, MESH_OPCODE_USER_PROPERTY_GET, MESH_OPCODE_USER_PROPERTY_SET,
     MESH_OPCODE_USER_PROPERTY_SET_UNACKED}};

static tavra_bool_t property_server_handle(UINT8 kind, tavra_bt_mesh_event_t *p_event,
                                           const UINT8 *p_data, UINT16 len) {
  const property_opcodes_t *ops = &property_opcodes[kind];
  const UINT16 op = p_event->opcode;
  // The test against 0 keeps an event with opcode 0 from matching the empty entries of the client
  // row.
  const BOOLEAN set = op != 0 && (op == ops->set || op == ops->set_unacked);
  const BOOLEAN own = op == ops->properties_get || (op != 0 && op == ops->property_get) || set;
  // Ownership query: answered before the state is looked up, so it works for elements that have
  // not been initialised, and the event is left alone.
  if (p_event->model_id == 0xFFFF)
    return own;
  if (property_server_find_state(p_event->element_idx) == NULL || !own)
    return FALSE;
  if (op == ops->properties_get) {
    property_server_process_properties_get(p_event, kind, p_data, len);
  } else if (op == ops->property_get) {
    property_server_process_property_get(p_event, kind, p_data, len);
  } else {
    // Tells the Set routines whether to answer or just release the event. The client kind never
    // gets here as it has no Set opcodes, so the last branch is always manufacturer.
    p_event->reply = op == ops->set;
    if (kind == MESH_PROPERTY_TYPE_USER)
      property_server_user_process_set(p_event, p_data, len);
    else if (kind == MESH_PROPERTY_TYPE_ADMIN)
      property_server_admin_process_set(p_event, p_data, len);
    else
      property_server_manufacturer_process_set(p_event, p_data, len);
  }
  return TRUE;
}

// The four entry points differ only in the kind they pass, which selects the opcodes, the property
// filter and the access rules.
tavra_bool_t tavra_bt_mesh_model_client_property_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len) {
  return property_server_handle(MESH_PROPERTY_TYPE_CLIENT, p_event, p_data, data_len);
}

tavra_bool_t tavra_bt_mesh_model_user_property_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len) {
  return property_server_handle(MESH_PROPERTY_TYPE_USER, p_event, p_data, data_len);
}

tavra_bool_t tavra_bt_mesh_model_admin_property_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len) {
  return property_server_handle(MESH_PROPERTY_TYPE_ADMIN, p_event, p_data, data_len);
}

tavra_bool_t tavra_bt_mesh_model_manufacturer_property_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len) {
  return property_server_handle(MESH_PROPERTY_TYPE_MANUFACTURER, p_event, p_data, data_len);
}
