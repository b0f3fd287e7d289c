/* The generic clients: on/off, level, default transition time, power on/off, power level,
 * battery, location and property (mesh_model_clients.h). */
#include <string.h>

#include "mesh/models/mesh_model_client_int.h"

// Builds the requests of several client models and turns the statuses that come back into
// application records. A send function chooses opcodes and parameters and passes them, with its
// client's state, to the shared mc_ helpers; a message handler goes the other way, from opcode to
// record to callback. Simple statuses are described by tables, while location and property
// messages are decoded by hand. Battery keeps its own callback and pending request. The on/off and
// level functions that take an element index first create a publication event and then join the
// ordinary send path.
#define SIG MESH_COMPANY_ID_BT_SIG

/* A remaining time from its transition-time byte. */
static UINT32 mc_remaining(UINT8 b) {
  return get_transtime_in_ms(b);
}

/* ---- on/off ---- */

MC_CLIENT(onoff_client, "onoff_client")

void tavra_bt_mesh_model_onoff_client_init(UINT8 element_idx,
                                           tavra_bt_mesh_onoff_client_callback_t callback,
                                           tavra_bool_t is_provisioned) {
  mc_init_element(&onoff_client, element_idx, callback);
}

tavra_result_t tavra_bt_mesh_model_onoff_client_send_get(tavra_bt_mesh_event_t *p_event) {
  return mc_send(&onoff_client, p_event, 0x8201, NULL, 0);
}

tavra_result_t tavra_bt_mesh_model_onoff_client_send_set(tavra_bt_mesh_event_t *p_event,
                                                         const tavra_bt_mesh_onoff_set_data_t *d) {
  // The record is read in the call below, so a missing one is turned down first; mc_refuse also
  // gets the event that will not be sent.
  if (d == NULL)
    return mc_refuse(p_event);
  // The two opcodes are the acknowledged and the unacknowledged form. The 1 after the value is its
  // width in octets; level uses 2 and delta 4.
  return mc_send_transition(&onoff_client, p_event, 0x8202, 0x8203, d->onoff, 1, FALSE,
                            d->transition_time, d->delay);
}

// Each row gives the opcode, the parameter lengths accepted, the event for the application and the
// function that builds the record. On/off has 1 octet for the present state alone, or 3 with the
// target state and remaining time.
static const mc_status_t kOnoffStatus[] = {
    {0x8204, {1, 3}, MESH_ONOFF_CLIENT_STATUS,
     mc_report_transition<tavra_bt_mesh_onoff_status_data_t, UINT8>},
};

tavra_bool_t tavra_bt_mesh_model_onoff_client_message_handler(tavra_bt_mesh_event_t *p_event,
                                                              const UINT8 *p, UINT16 len) {
  return mc_handle(&onoff_client, kOnoffStatus, MC_COUNT(kOnoffStatus), p_event, p, len);
}

/* ---- level ---- */

MC_CLIENT(level_client, "level_client")

void tavra_bt_mesh_model_level_client_init(UINT8 element_idx,
                                           tavra_bt_mesh_level_client_callback_t callback,
                                           tavra_bool_t is_provisioned) {
  mc_init_element(&level_client, element_idx, callback);
}

tavra_result_t tavra_bt_mesh_model_level_client_send_get(tavra_bt_mesh_event_t *p_event) {
  return mc_send(&level_client, p_event, 0x8205, NULL, 0);
}

tavra_result_t tavra_bt_mesh_model_level_client_send_set(tavra_bt_mesh_event_t *p_event,
                                                         const tavra_bt_mesh_level_set_level_t *d) {
  // The cast keeps a negative level to 16 bits: -2 becomes 0xFFFE and not 0xFFFFFFFE, which
  // matches the width of 2.
  return mc_send_transition(&level_client, p_event, 0x8206, 0x8207, (UINT16)d->level, 2, FALSE,
                            d->transition_time, d->delay);
}

tavra_result_t tavra_bt_mesh_model_level_client_send_delta_set(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_level_set_delta_t *d) {
  // A delta can span the whole level range in either direction, so it travels as 32 bits: -256
  // becomes 0xFFFFFF00. This is the one Set here that can be marked as a continuation; the others
  // pass FALSE.
  return mc_send_transition(&level_client, p_event, 0x8209, 0x820A, (UINT32)d->delta, 4,
                            d->continuation != 0, d->transition_time, d->delay);
}

tavra_result_t tavra_bt_mesh_model_level_client_send_move_set(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_level_set_move_t *d) {
  // The move's delta is 16 bits wide, unlike that of the delta set, so width and cast follow the
  // level set.
  return mc_send_transition(&level_client, p_event, 0x820B, 0x820C, (UINT16)d->delta, 2, FALSE,
                            d->transition_time, d->delay);
}

// Present level alone takes 2 octets; present level, target level and remaining time take 2 + 2 +
// 1 = 5. INT16 restores the sign that the send side cast away.
static const mc_status_t kLevelStatus[] = {
    {0x8208, {2, 5}, MESH_LEVEL_CLIENT_STATUS,
     mc_report_transition<tavra_bt_mesh_level_status_data_t, INT16>},
};

tavra_bool_t tavra_bt_mesh_model_level_client_message_handler(tavra_bt_mesh_event_t *p_event,
                                                              const UINT8 *p, UINT16 len) {
  return mc_handle(&level_client, kLevelStatus, MC_COUNT(kLevelStatus), p_event, p, len);
}

/* Publication: a context of the element's own, sent to the model's publication. */
static tavra_bt_mesh_event_t *mc_publication_event(UINT8 element_idx, UINT16 model_id) {
  return tavra_bt_mesh_create_event(element_idx, SIG, model_id, 0, 0);
}

tavra_result_t tavra_bt_mesh_model_onoff_client_get(UINT8 element_idx) {
  // 0x1001 is the on/off client model. Its publication supplies the destination, so the caller
  // gives none.
  tavra_bt_mesh_event_t *e = mc_publication_event(element_idx, 0x1001);
  if (e == NULL)
    return TAVRA_NOT_FOUND;
  return tavra_bt_mesh_model_onoff_client_send_get(e);
}

tavra_result_t tavra_bt_mesh_model_onoff_client_set(UINT8 element_idx,
                                                    const tavra_bt_mesh_onoff_set_data_t *d) {
  tavra_bt_mesh_event_t *e = mc_publication_event(element_idx, 0x1001);
  if (e == NULL)
    return TAVRA_NOT_FOUND;
  const mesh_model_client_state_t *s = mc_state(&onoff_client, element_idx);
  // An answer is requested only if someone will receive it and the destination is a single node.
  // From 0x8000 up lie virtual and group addresses, where many nodes could answer one request.
  if (s != NULL && s->p_parent_callback != NULL && e->dst < 0x8000)
    e->reply = 1;
  return tavra_bt_mesh_model_onoff_client_send_set(e, d);
}

tavra_result_t tavra_bt_mesh_model_level_client_get(UINT8 element_idx) {
  tavra_bt_mesh_event_t *e = mc_publication_event(element_idx, 0x1003);
  if (e == NULL)
    return TAVRA_NOT_FOUND;
  return tavra_bt_mesh_model_level_client_send_get(e);
}

// Shared by the three level publications. The answer is requested for the final message of a
// series only, so the intermediate steps of a moving slider do not each wait for a status, and
// never for a group destination.
static tavra_bt_mesh_event_t *level_publication_event(UINT8 element_idx, tavra_bool_t is_final) {
  tavra_bt_mesh_event_t *e = mc_publication_event(element_idx, 0x1003);
  if (e != NULL && is_final && e->dst < MESH_GROUP_ADDR_MIN)
    e->reply = 1;
  return e;
}

tavra_result_t tavra_bt_mesh_model_level_client_set(UINT8 element_idx, tavra_bool_t is_final,
                                                    const tavra_bt_mesh_level_set_level_t *d) {
  tavra_bt_mesh_event_t *e = level_publication_event(element_idx, is_final);
  // The missing event is caught before the send function runs, so TAVRA_NOT_FOUND means nothing
  // was attempted. The delta and move variants behave alike.
  return e == NULL ? TAVRA_NOT_FOUND : tavra_bt_mesh_model_level_client_send_set(e, d);
}

tavra_result_t tavra_bt_mesh_model_level_client_delta_set(UINT8 element_idx, tavra_bool_t is_final,
                                                          const tavra_bt_mesh_level_set_delta_t *d) {
  tavra_bt_mesh_event_t *e = level_publication_event(element_idx, is_final);
  return e == NULL ? TAVRA_NOT_FOUND : tavra_bt_mesh_model_level_client_send_delta_set(e, d);
}

tavra_result_t tavra_bt_mesh_model_level_client_move_set(UINT8 element_idx, tavra_bool_t is_final,
                                                         const tavra_bt_mesh_level_set_move_t *d) {
  tavra_bt_mesh_event_t *e = level_publication_event(element_idx, is_final);
  return e == NULL ? TAVRA_NOT_FOUND : tavra_bt_mesh_model_level_client_send_move_set(e, d);
}

/* ---- default transition time (one instance) ---- */

MC_SINGLE_CLIENT(dtt_client, "default_transition_time_client")

void tavra_bt_mesh_model_default_transition_time_client_init(
    UINT8 element_idx, tavra_bt_mesh_default_transition_time_client_callback_t callback,
    tavra_bool_t is_provisioned) {
  // This client has one instance for the whole node: the element index is not used, and a second
  // call replaces the callback whichever element it names.
  mc_init_single(&dtt_client, callback);
}

tavra_result_t tavra_bt_mesh_model_default_transition_time_client_send_get(
    tavra_bt_mesh_event_t *p_event) {
  return mc_send(&dtt_client, p_event, 0x820D, NULL, 0);
}

tavra_result_t tavra_bt_mesh_model_default_transition_time_client_send_set(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_default_transition_time_data_t *d) {
  // Checked here because the event already takes part in choosing the opcode, before mc_send sees
  // it.
  if (p_event == NULL)
    return TAVRA_BT_ERROR;
  // Milliseconds are packed into a single octet, so not every time can be expressed exactly and
  // the status may report a different one.
  const UINT8 b = mesh_time_ms_to_transtime(d->time);
  return mc_send(&dtt_client, p_event, mc_opcode(p_event, 0x820E, 0x820F), &b, 1);
}

static void dtt_status_report(mesh_model_client_state_t *s, UINT16 event,
                              tavra_bt_mesh_event_t *p_event, const UINT8 *p, UINT16 len) {
  // The request is acknowledged before the application hears of the status, so the callback comes
  // after the bookkeeping. Reading p[0] relies on the table, which admits only a length of 1.
  mc_ack(s, p_event);
  tavra_bt_mesh_default_transition_time_data_t r = {mc_remaining(p[0])};
  mc_report(s, event, p_event, &r);
}

static const mc_status_t kDttStatus[] = {
    {0x8210, {1}, MESH_DEFAULT_TRANSITION_TIME_CLIENT_STATUS, dtt_status_report},
};

tavra_bool_t tavra_bt_mesh_model_default_transition_time_client_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p, UINT16 len) {
  return mc_handle(&dtt_client, kDttStatus, MC_COUNT(kDttStatus), p_event, p, len);
}

/* ---- power on/off ---- */

MC_CLIENT(power_onoff_client, "power_onoff_client")

void tavra_bt_mesh_model_power_onoff_client_init(UINT8 element_idx,
                                                 tavra_bt_mesh_power_onoff_client_callback_t callback,
                                                 tavra_bool_t is_provisioned) {
  mc_init_element(&power_onoff_client, element_idx, callback);
}

// The opcodes are not in get, set, status order here: 0x8211 is the Get, 0x8212 the status, and
// 0x8213 and 0x8214 the two forms of the Set.
tavra_result_t tavra_bt_mesh_model_power_onoff_client_send_onpowerup_get(
    tavra_bt_mesh_event_t *p_event) {
  return mc_send(&power_onoff_client, p_event, 0x8211, NULL, 0);
}

tavra_result_t tavra_bt_mesh_model_power_onoff_client_send_onpowerup_set(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_power_onoff_data_t *d) {
  // One octet is sent straight from the record, with neither transition time nor delay.
  return mc_send_set(&power_onoff_client, p_event, 0x8213, 0x8214, &d->on_power_up, 1);
}

static const mc_status_t kPowerOnoffStatus[] = {
    {0x8212, {1}, MESH_POWER_ONOFF_CLIENT_STATUS,
     mc_report_byte<tavra_bt_mesh_power_onoff_data_t>},
};

tavra_bool_t tavra_bt_mesh_model_power_onoff_client_message_handler(tavra_bt_mesh_event_t *p_event,
                                                                    const UINT8 *p, UINT16 len) {
  return mc_handle(&power_onoff_client, kPowerOnoffStatus, MC_COUNT(kPowerOnoffStatus), p_event,
                   p, len);
}

/* Passes the on/off and default transition time statuses to the power on/off client's
 * callback of the event's element. */
void power_onoff_client_message_handler(UINT16 event, tavra_bt_mesh_event_t *p_event,
                                        void *p_data) {
  // Relaying a further status means adding its event to this list.
  static const UINT16 kRelayed[] = {MESH_ONOFF_CLIENT_STATUS,
                                    MESH_DEFAULT_TRANSITION_TIME_CLIENT_STATUS};
  mc_relay(&power_onoff_client, kRelayed, MC_COUNT(kRelayed), event, p_event, p_data);
}

/* ---- power level ---- */

MC_CLIENT(power_level_client, "power_level_client")

void tavra_bt_mesh_model_power_level_client_init(UINT8 element_idx,
                                                 tavra_bt_mesh_power_level_client_callback_t callback,
                                                 tavra_bool_t is_provisioned) {
  mc_init_element(&power_level_client, element_idx, callback);
}

tavra_result_t tavra_bt_mesh_model_power_level_client_send_get(tavra_bt_mesh_event_t *p_event) {
  return mc_send(&power_level_client, p_event, 0x8215, NULL, 0);
}

tavra_result_t tavra_bt_mesh_model_power_level_client_send_set(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_power_level_set_level_t *d) {
  // Power is unsigned, so it needs no cast, unlike the level set; the width is again 2 octets.
  return mc_send_transition(&power_level_client, p_event, 0x8216, 0x8217, d->level, 2, FALSE,
                            d->transition_time, d->delay);
}

tavra_result_t tavra_bt_mesh_model_power_level_client_send_last_get(tavra_bt_mesh_event_t *p_event) {
  return mc_send(&power_level_client, p_event, 0x8219, NULL, 0);
}

tavra_result_t tavra_bt_mesh_model_power_level_client_send_default_get(
    tavra_bt_mesh_event_t *p_event) {
  return mc_send(&power_level_client, p_event, 0x821B, NULL, 0);
}

tavra_result_t tavra_bt_mesh_model_power_level_client_send_default_set(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_power_default_data_t *d) {
  // The 1 counts 16-bit values, not octets as in mc_send_transition, so 2 octets of power are
  // sent. The default has no transition, hence the zeros at the end.
  return mc_send_values(&power_level_client, p_event, 0x821F, 0x8220, &d->power, 1, FALSE, 0,
                        0);
}

tavra_result_t tavra_bt_mesh_model_power_level_client_send_range_get(
    tavra_bt_mesh_event_t *p_event) {
  return mc_send(&power_level_client, p_event, 0x821D, NULL, 0);
}

tavra_result_t tavra_bt_mesh_model_power_level_client_send_range_set(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_power_level_range_set_data_t *d) {
  // Copied into an array so that minimum and maximum go out in this order whatever the layout of
  // the record.
  const UINT16 v[2] = {d->power_min, d->power_max};
  return mc_send_values(&power_level_client, p_event, 0x8221, 0x8222, v, 2, FALSE, 0, 0);
}

// Last and default power share one record type, and the application tells them apart by the event
// alone. The range status has 5 octets: a status code followed by the 16-bit minimum and maximum.
static const mc_status_t kPowerLevelStatus[] = {
    {0x8218, {2, 5}, MESH_POWER_LEVEL_CLIENT_STATUS,
     mc_report_transition<tavra_bt_mesh_power_level_status_data_t, UINT16>},
    {0x821A, {2}, MESH_POWER_LEVEL_CLIENT_LAST_STATUS,
     mc_report_values<tavra_bt_mesh_power_level_last_data_t, 0>},
    {0x821C, {2}, MESH_POWER_LEVEL_CLIENT_DEFAULT_STATUS,
     mc_report_values<tavra_bt_mesh_power_level_last_data_t, 0>},
    {0x821E, {5}, MESH_POWER_LEVEL_CLIENT_RANGE_STATUS,
     mc_report_range<tavra_bt_mesh_power_range_status_data_t, 0, 1>},
};

tavra_bool_t tavra_bt_mesh_model_power_level_client_message_handler(tavra_bt_mesh_event_t *p_event,
                                                                    const UINT8 *p, UINT16 len) {
  return mc_handle(&power_level_client, kPowerLevelStatus, MC_COUNT(kPowerLevelStatus), p_event,
                   p, len);
}

/* ---- battery (one instance, one pending request) ---- */

static tavra_bt_mesh_model_client_callback_t battery_callback;
// The Get most recently handed to the core, or null. It is compared by address, so the completion
// of an older Get leaves a newer one in place.
static tavra_bt_mesh_event_t *battery_pending;

void tavra_bt_mesh_model_battery_client_init(tavra_bt_mesh_battery_client_callback_t callback,
                                             tavra_bool_t is_provisioned) {
  battery_callback = callback;
}

/* The request is over once the core has finished with it. */
static void battery_client_send_complete_callback(tavra_bt_mesh_event_t *p_event) {
  // Only the bookkeeping depends on the match; the event is released in either case, since this
  // callback is where a sent Get ends.
  if (p_event == battery_pending)
    battery_pending = NULL;
  tavra_bt_mesh_release_event(p_event);
}

tavra_result_t tavra_bt_mesh_battery_client_send_get(tavra_bt_mesh_event_t *p_event) {
  if (p_event == NULL)
    return TAVRA_BT_ERROR;
  /* No reply timer: the completion releases the context. */
  p_event->reply_timeout = 0;
  // Recorded before the send so that the completion finds it even if it runs inside the call. A
  // failed send clears it again.
  battery_pending = p_event;
  const tavra_result_t res = tavra_bt_mesh_models_utils_send(
      p_event, NULL, TRUE, 0x8223, NULL, 0, battery_client_send_complete_callback);
  if (res != TAVRA_BT_SUCCESS)
    battery_pending = NULL;
  return res;
}

tavra_bool_t tavra_bt_mesh_model_battery_client_message_handler(tavra_bt_mesh_event_t *p_event,
                                                                const UINT8 *p, UINT16 len) {
  if (p_event == NULL)
    return FALSE;
  // The opcode is tested before the model: an event with model_id 0xFFFF only asks whether the
  // opcode belongs here, and nothing is released or reported for it.
  if (p_event->opcode != 0x8224)
    return FALSE;
  if (p_event->model_id == 0xFFFF)
    return TRUE;
  // A status is itself an answer and must not be answered.
  p_event->reply = 0;
  // A short status, or one nobody listens to, is consumed: the event is released and TRUE
  // returned. Eight octets are level, two 24-bit times and the flags; more is accepted and
  // ignored.
  if (p == NULL || len < 8 || battery_callback == NULL) {
    tavra_bt_mesh_release_event(p_event);
    return TRUE;
  }
  tavra_bt_mesh_battery_status_data_t r;
  r.battery_level = p[0];
  r.time_to_discharge = mc_get24(p + 1);
  r.time_to_charge = mc_get24(p + 4);
  // Two bits per field from the bottom up: 0xD9 is presence 1, level 2, charging 1, servicability
  // 3.
  r.presence = p[7] & 0x03;
  r.level_inidicator = (p[7] >> 2) & 0x03;
  r.charging = (p[7] >> 4) & 0x03;
  r.servicability = (p[7] >> 6) & 0x03;
  // The event goes to the application with the status and is not released here. The record lives
  // on the stack and is valid only during the call.
  battery_callback(MESH_BATTERY_CLIENT_STATUS, p_event, &r);
  return TRUE;
}

/* ---- location (one instance, a queue for each of global and local) ---- */

MC_SINGLE_CLIENT(location_global, "location_client")
MC_SINGLE_CLIENT(location_local, "location_client")

void tavra_bt_mesh_model_location_client_init(tavra_bt_mesh_location_client_callback_t callback,
                                              tavra_bool_t is_provisioned) {
  // Both instances get the same callback; the event number tells the application which kind of
  // location arrived.
  mc_init_single(&location_global, callback);
  mc_init_single(&location_local, callback);
}

tavra_result_t tavra_bt_mesh_model_location_client_send_global_get(
    tavra_bt_mesh_event_t *p_event) {
  return mc_send(&location_global, p_event, 0x8225, NULL, 0);
}

tavra_result_t tavra_bt_mesh_model_location_client_send_local_get(tavra_bt_mesh_event_t *p_event) {
  return mc_send(&location_local, p_event, 0x8226, NULL, 0);
}

tavra_result_t tavra_bt_mesh_model_location_client_send_global_set(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_location_global_data_t *d) {
  if (p_event == NULL)
    return TAVRA_BT_ERROR;
  UINT8 buf[10];
  // Each put returns the position behind what it wrote, so the order of the calls is the message
  // layout: 4 + 4 + 2 = 10 octets.
  UINT8 *p = mc_put32(buf, d->global_latitude);
  p = mc_put32(p, d->global_longitude);
  mc_put16(p, d->global_altitude);
  // Global Set has one-octet opcodes, while its Get and the local messages use two-octet ones.
  return mc_send(&location_global, p_event, mc_opcode(p_event, 0x41, 0x42), buf, 10);
}

tavra_result_t tavra_bt_mesh_model_location_client_send_local_set(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_location_local_data_t *d) {
  if (p_event == NULL)
    return TAVRA_BT_ERROR;
  // Three 16-bit values and three single octets: 9. The last octet holds the update time in the
  // low nibble and the precision in the high one, so 7 and 2 give 39, or 0x27. An update time
  // above 15 would change the precision.
  UINT8 buf[9];
  UINT8 *p = mc_put16(buf, d->local_north);
  p = mc_put16(p, d->local_east);
  p = mc_put16(p, d->local_altitude);
  *p++ = d->floor_number;
  *p++ = d->is_mobile;
  *p = (UINT8)(d->update_time + 16 * d->precision);
  return mc_send(&location_local, p_event, mc_opcode(p_event, 0x8228, 0x8229), buf, 9);
}

static const UINT16 kLocationStatus[] = {0x40, 0x8227};

tavra_bool_t tavra_bt_mesh_model_location_client_message_handler(tavra_bt_mesh_event_t *p_event,
                                                                 const UINT8 *p, UINT16 len) {
  tavra_bool_t ret;
  // The opcode picks the instance, so a global status is never matched with a waiting local
  // request. A null event counts as local here and is left to mc_front.
  const BOOLEAN global = p_event != NULL && p_event->opcode == 0x40;
  mesh_model_client_state_t *s = mc_front(global ? &location_global : &location_local,
                                          kLocationStatus, MC_COUNT(kLocationStatus), p_event, &ret);
  // Without a state there is nothing to decode, and ret already holds the answer for the caller.
  if (s == NULL)
    return ret;
  // Checked before mc_ack, so a malformed status is dropped without acknowledging the request it
  // claims to answer.
  if (p == NULL || len < (global ? 10 : 9)) {
    tavra_bt_mesh_release_event(p_event);
    return TRUE;
  }
  mc_ack(s, p_event);
  if (global) {
    // Filled by position: latitude, longitude and altitude must keep this order in the structure.
    tavra_bt_mesh_location_global_data_t r = {mc_get32(p), mc_get32(p + 4), mc_get16(p + 8)};
    mc_report(s, MESH_LOCATION_CLIENT_GLOBAL_STATUS, p_event, &r);
  } else {
    // The last two octets read as one little-endian value: 00 27 is 0x2700, so not mobile, update
    // time 7, precision 2.
    const UINT16 u = mc_get16(p + 7);
    tavra_bt_mesh_location_local_data_t r;
    r.local_north = mc_get16(p);
    r.local_east = mc_get16(p + 2);
    r.local_altitude = mc_get16(p + 4);
    r.floor_number = p[6];
    r.is_mobile = (UINT8)(u & 0x01);
    r.update_time = (UINT8)((u >> 8) & 0x0F);
    r.precision = (UINT8)((u >> 12) & 0x0F);
    mc_report(s, MESH_LOCATION_CLIENT_LOCAL_STATUS, p_event, &r);
  }
  return TRUE;
}

/* ---- property ---- */

MC_CLIENT(property_client, "property_client")

void tavra_bt_mesh_model_property_client_init(UINT8 element_idx,
                                              tavra_bt_mesh_property_client_callback_t callback,
                                              tavra_bool_t is_provisioned) {
  mc_init_element(&property_client, element_idx, callback);
}

tavra_result_t tavra_bt_mesh_model_property_client_send_properties_get(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_properties_get_data_t *d) {
  // The event is checked up front for all four kinds; d is read without a check and must not be
  // null.
  if (p_event == NULL)
    return TAVRA_BT_ERROR;
  switch (d->type) {
    // Only the client property list is asked for from a starting id; the other three Gets have no
    // parameters.
    case MESH_PROPERTY_TYPE_CLIENT: {
      UINT8 buf[2];
      mc_put16(buf, d->starting_id);
      return mc_send(&property_client, p_event, 0x004F, buf, 2);
    }
    case MESH_PROPERTY_TYPE_ADMIN: return mc_send(&property_client, p_event, 0x822C, NULL, 0);
    case MESH_PROPERTY_TYPE_MANUFACTURER:
      return mc_send(&property_client, p_event, 0x822A, NULL, 0);
    // User properties, and also any type not named above.
    default: return mc_send(&property_client, p_event, 0x822E, NULL, 0);
  }
}

tavra_result_t tavra_bt_mesh_model_property_client_send_property_get(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_property_get_data_t *d) {
  if (p_event == NULL)
    return TAVRA_BT_ERROR;
  UINT8 buf[2];
  mc_put16(buf, d->id);
  // As with the lists, a type that is neither admin nor manufacturer is asked for as a user
  // property.
  const UINT16 op = d->type == MESH_PROPERTY_TYPE_ADMIN          ? 0x822D
                    : d->type == MESH_PROPERTY_TYPE_MANUFACTURER ? 0x822B
                                                                 : 0x822F;
  return mc_send(&property_client, p_event, op, buf, 2);
}

tavra_result_t tavra_bt_mesh_model_property_client_send_property_set(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_property_set_data_t *d) {
  if (p_event == NULL)
    return TAVRA_BT_ERROR;
  // Room for the largest message: a 2-octet id, 1 octet of access and the longest value.
  UINT8 buf[3 + MESH_PROPERTY_VALUE_MAX];
  UINT8 *p = mc_put16(buf, d->id);
  // A longer value is cut to the maximum without an error, which keeps the copies below inside
  // buf.
  const UINT16 n = d->len < MESH_PROPERTY_VALUE_MAX ? d->len : MESH_PROPERTY_VALUE_MAX;
  UINT16 op;
  switch (d->type) {
    // A manufacturer property's value cannot be set, so only id and access are sent, 3 octets
    // whatever d->len says.
    case MESH_PROPERTY_TYPE_MANUFACTURER:
      *p++ = d->access;
      op = mc_opcode(p_event, 0x44, 0x45);
      break;
    case MESH_PROPERTY_TYPE_ADMIN:
      *p++ = d->access;
      memcpy(p, d->value, n);
      p += n;
      op = mc_opcode(p_event, 0x48, 0x49);
      break;
    // A user may change the value but not the access, so the access octet is left out: a 4-octet
    // value makes 2 + 4 = 6 octets here and 7 for admin.
    case MESH_PROPERTY_TYPE_USER:
      memcpy(p, d->value, n);
      p += n;
      op = mc_opcode(p_event, 0x4C, 0x4D);
      break;
    default:
      // No message will be sent for an unknown type, so the event is given back here instead of by
      // the send path.
      tavra_bt_mesh_release_event(p_event);
      return TAVRA_ERROR;
  }
  // The write position gives the length, so each branch must advance p past everything it wrote.
  return mc_send(&property_client, p_event, op, buf, (UINT16)(p - buf));
}

// The first four are lists of ids, the last three single properties. A list opcode added here also
// has to join the test for list in the handler, or it would be decoded as a property.
static const UINT16 kPropertyStatus[] = {0x43, 0x47, 0x4B, 0x50, 0x46, 0x4A, 0x4E};

tavra_bool_t tavra_bt_mesh_model_property_client_message_handler(tavra_bt_mesh_event_t *p_event,
                                                                 const UINT8 *p, UINT16 len) {
  tavra_bool_t ret;
  mesh_model_client_state_t *s = mc_front(&property_client, kPropertyStatus,
                                          MC_COUNT(kPropertyStatus), p_event, &ret);
  if (s == NULL)
    return ret;
  const UINT16 op = p_event->opcode;
  const BOOLEAN list = op == 0x43 || op == 0x47 || op == 0x4B || op == 0x50;
  // A list is made of 2-octet ids, so its length must be even; an empty one is valid, even with a
  // null pointer. A single property needs at least its id. The upper limit bounds how much is
  // copied into the records below.
  if ((p == NULL && len != 0) || len > MESH_MODEL_CLIENT_PARAMS_MAX || (list && (len & 1) != 0) ||
      (!list && len < 2)) {
    tavra_bt_mesh_release_event(p_event);
    return TRUE;
  }
  mc_ack(s, p_event);
  if (list) {
    // Not cleared, so ids from properties_num onward are undefined and readers must stop at that
    // count.
    tavra_bt_mesh_properties_status_data_t r;
    r.type = op == 0x50   ? MESH_PROPERTY_TYPE_CLIENT
             : op == 0x47 ? MESH_PROPERTY_TYPE_ADMIN
             : op == 0x43 ? MESH_PROPERTY_TYPE_MANUFACTURER
                          : MESH_PROPERTY_TYPE_USER;
    r.properties_num = (UINT16)(len / 2);
    for (UINT16 i = 0; i < r.properties_num; i++)
      r.id[i] = mc_get16(p + 2 * i);
    // The property type doubles as the event number for lists, while single properties have events
    // of their own.
    mc_report(s, r.type, p_event, &r);
    return TRUE;
  }
  tavra_bt_mesh_property_status_data_t r;
  // Access, length and value stay zero when the status holds just the id, which is how a server
  // answers for a property it does not know.
  memset(&r, 0, sizeof(r));
  r.type = op == 0x4A ? MESH_PROPERTY_TYPE_ADMIN
           : op == 0x46 ? MESH_PROPERTY_TYPE_MANUFACTURER
                        : MESH_PROPERTY_TYPE_USER;
  r.id = mc_get16(p);
  // Octet 2 is the access and the rest is the value: a length of 7 gives 4 value octets, a length
  // of 3 an empty value.
  if (len > 2) {
    r.access = p[2];
    r.len = (UINT16)(len - 3);
    memcpy(r.value, p + 3, r.len);
  }
  mc_report(s,
            op == 0x4A   ? MESH_PROPERTY_CLIENT_ADMIN_PROPERTY_STATUS
            : op == 0x46 ? MESH_PROPERTY_CLIENT_MANUF_PROPERTY_STATUS
                         : MESH_PROPERTY_CLIENT_USER_PROPERTY_STATUS,
            p_event, &r);
  return TRUE;
}
