/* The lighting clients: light lightness, CTL, HSL, xyL and LC (mesh_model_clients.h). */
#include <string.h>

#include "mesh/models/mesh_model_client_int.h"

/* ---- light lightness ---- */

MC_CLIENT(light_lightness_client, "light_lightness_client")

void tavra_bt_mesh_model_light_lightness_client_init(
    UINT8 element_idx, tavra_bt_mesh_light_lightness_client_callback_t callback,
    tavra_bool_t is_provisioned) {
  // The callback is registered for one element; statuses for the lightness client reach it through
  // the table and handler below.
  mc_init_element(&light_lightness_client, element_idx, callback);
}

// Sends the opcode with an empty payload. The result is that of sending; the value itself arrives
// later as status 0x824E, which kLightnessStatus turns into a callback event.
tavra_result_t tavra_bt_mesh_model_light_lightness_client_send_get(tavra_bt_mesh_event_t *e) {
  return mc_send(&light_lightness_client, e, 0x824B, NULL, 0);
}
// d is dereferenced here without a check, so the caller must pass a valid pointer. This holds for
// the other setters that take values from d.
tavra_result_t tavra_bt_mesh_model_light_lightness_client_send_set(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_light_lightness_actual_set_t *d) {
  // The two opcodes are the acknowledged and the unacknowledged form of the same set. TRUE marks a
  // set that can run over time, so the transition time and delay go along with the single 16-bit
  // value.
  return mc_send_values(&light_lightness_client, e, 0x824C, 0x824D, &d->lightness_actual, 1, TRUE,
                        d->transition_time, d->delay);
}
tavra_result_t tavra_bt_mesh_model_light_lightness_client_send_linear_get(tavra_bt_mesh_event_t *e) {
  return mc_send(&light_lightness_client, e, 0x824F, NULL, 0);
}
// Same shape as the actual set, but the value is on the linear scale and the answer is 0x8252,
// reported under its own event.
tavra_result_t tavra_bt_mesh_model_light_lightness_client_send_linear_set(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_light_lightness_linear_set_t *d) {
  return mc_send_values(&light_lightness_client, e, 0x8250, 0x8251, &d->lightness_linear, 1, TRUE,
                        d->transition_time, d->delay);
}
// The last lightness can be read but has no setter in this client; the answer is 0x8254.
tavra_result_t tavra_bt_mesh_model_light_lightness_client_send_last_get(tavra_bt_mesh_event_t *e) {
  return mc_send(&light_lightness_client, e, 0x8253, NULL, 0);
}
tavra_result_t tavra_bt_mesh_model_light_lightness_client_send_default_get(
    tavra_bt_mesh_event_t *e) {
  return mc_send(&light_lightness_client, e, 0x8255, NULL, 0);
}
tavra_result_t tavra_bt_mesh_model_light_lightness_client_send_default_set(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_light_lightness_default_data_t *d) {
  // A default is stored rather than faded to, hence FALSE and zero times. The answer is 0x8256,
  // the same status that answers the default get.
  return mc_send_values(&light_lightness_client, e, 0x8259, 0x825A, &d->default_level, 1, FALSE, 0,
                        0);
}
tavra_result_t tavra_bt_mesh_model_light_lightness_client_send_range_get(tavra_bt_mesh_event_t *e) {
  return mc_send(&light_lightness_client, e, 0x8257, NULL, 0);
}
tavra_result_t tavra_bt_mesh_model_light_lightness_client_send_range_set(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_light_lightness_range_set_data_t *d) {
  // mc_send_values takes consecutive 16-bit values, so the two fields are gathered into an array
  // first. The array order is the order on the wire: minimum, then maximum.
  const UINT16 v[2] = {d->min_level, d->max_level};
  return mc_send_values(&light_lightness_client, e, 0x825B, 0x825C, v, 2, FALSE, 0, 0);
}

// A row holds a status opcode, the payload lengths it may have, the event for the callback and the
// function that decodes it. Lengths {2, 5} mean a present value alone, or present (2) + target (2)
// + remaining time (1) = 5 bytes. The range status is 1 status byte + 2 * 2 = 5 bytes. Actual and
// linear statuses share one data type, so the event is what tells them apart.
static const mc_status_t kLightnessStatus[] = {
    {0x824E, {2, 5}, MESH_LIGHT_LIGHTNESS_CLIENT_STATUS,
     mc_report_transition<tavra_bt_mesh_light_lightness_status_data_t, UINT16>},
    {0x8252, {2, 5}, MESH_LIGHT_LIGHTNESS_CLIENT_LINEAR_STATUS,
     mc_report_transition<tavra_bt_mesh_light_lightness_status_data_t, UINT16>},
    {0x8254, {2}, MESH_LIGHT_LIGHTNESS_CLIENT_LAST_STATUS,
     mc_report_values<tavra_bt_mesh_light_lightness_last_data_t, 0>},
    {0x8256, {2}, MESH_LIGHT_LIGHTNESS_CLIENT_DEFAULT_STATUS,
     mc_report_values<tavra_bt_mesh_light_lightness_default_data_t, 0>},
    {0x8258, {5}, MESH_LIGHT_LIGHTNESS_CLIENT_RANGE_STATUS,
     mc_report_range<tavra_bt_mesh_light_lightness_range_status_data_t, 0, 1>},
};

// Receives the statuses that answer the gets and acknowledged sets above. A new status needs a row
// in kLightnessStatus and no change here, because MC_COUNT follows the table.
tavra_bool_t tavra_bt_mesh_model_light_lightness_client_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p, UINT16 len) {
  return mc_handle(&light_lightness_client, kLightnessStatus, MC_COUNT(kLightnessStatus), p_event,
                   p, len);
}

/* Passes the on/off, default transition time and power on/off statuses to the lightness
 * client's callback of the event's element. */
void light_lightness_client_message_handler(UINT16 event, tavra_bt_mesh_event_t *p_event,
                                            void *p_data) {
  // These events come from other clients, so they are matched by event code and not by opcode as
  // in kLightnessStatus.
  static const UINT16 kRelayed[] = {MESH_ONOFF_CLIENT_STATUS,
                                    MESH_DEFAULT_TRANSITION_TIME_CLIENT_STATUS,
                                    MESH_POWER_ONOFF_CLIENT_STATUS};
  mc_relay(&light_lightness_client, kRelayed, MC_COUNT(kRelayed), event, p_event, p_data);
}

/* ---- light CTL ---- */

MC_CLIENT(light_ctl_client, "light_ctl_client")

void tavra_bt_mesh_model_light_ctl_client_init(UINT8 element_idx,
                                               tavra_bt_mesh_light_ctl_client_callback_t callback,
                                               tavra_bool_t is_provisioned) {
  mc_init_element(&light_ctl_client, element_idx, callback);
}

// Answered by 0x8260, which carries lightness and temperature but no delta UV; that one needs the
// temperature get.
tavra_result_t tavra_bt_mesh_model_light_ctl_client_send_get(tavra_bt_mesh_event_t *e) {
  return mc_send(&light_ctl_client, e, 0x825D, NULL, 0);
}
tavra_result_t tavra_bt_mesh_model_light_ctl_client_send_set(tavra_bt_mesh_event_t *e,
                                                             const tavra_bt_mesh_light_ctl_set_t *d) {
  // The order is fixed by the receiver: ctl_process_set in the CTL server reads lightness at byte
  // 0, temperature at 2 and delta UV at 4. Delta UV travels as a plain 16-bit pattern that the
  // server casts to INT16, so 0xFFFF arrives as -1.
  const UINT16 v[3] = {d->target.lightness, d->target.temperature, d->target.delta_uv};
  return mc_send_values(&light_ctl_client, e, 0x825E, 0x825F, v, 3, TRUE, d->transition_time,
                        d->delay);
}
tavra_result_t tavra_bt_mesh_model_light_ctl_client_send_temperature_get(tavra_bt_mesh_event_t *e) {
  return mc_send(&light_ctl_client, e, 0x8261, NULL, 0);
}
// Changes temperature and delta UV and leaves lightness out. The message is for the element of the
// temperature server, which looks up its state by that element.
tavra_result_t tavra_bt_mesh_model_light_ctl_client_send_temperature_set(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_light_ctl_temperature_set_t *d) {
  // The server reads temperature at byte 0 and delta UV at byte 2, so these two must not be
  // swapped.
  const UINT16 v[2] = {d->target_temperature, d->target_delta_uv};
  return mc_send_values(&light_ctl_client, e, 0x8264, 0x8265, v, 2, TRUE, d->transition_time,
                        d->delay);
}
tavra_result_t tavra_bt_mesh_model_light_ctl_client_send_default_get(tavra_bt_mesh_event_t *e) {
  return mc_send(&light_ctl_client, e, 0x8267, NULL, 0);
}
tavra_result_t tavra_bt_mesh_model_light_ctl_client_send_default_set(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_light_ctl_default_data_t *d) {
  // Three values of 2 bytes give the 6 bytes that the server's default set requires. With FALSE
  // nothing may follow them, or the server would drop the message.
  const UINT16 v[3] = {d->lightness, d->temperature, d->delta_uv};
  return mc_send_values(&light_ctl_client, e, 0x8269, 0x826A, v, 3, FALSE, 0, 0);
}
tavra_result_t tavra_bt_mesh_model_light_ctl_client_send_temperature_range_get(
    tavra_bt_mesh_event_t *e) {
  return mc_send(&light_ctl_client, e, 0x8262, NULL, 0);
}
// The fields are named levels but carry the lowest and highest temperature. The CTL server drops
// the message if the first is greater than the second.
tavra_result_t tavra_bt_mesh_model_light_ctl_client_send_temperature_range_set(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_light_ctl_temperature_range_data_t *d) {
  const UINT16 v[2] = {d->min_level, d->max_level};
  return mc_send_values(&light_ctl_client, e, 0x826B, 0x826C, v, 2, FALSE, 0, 0);
}

/* CTL and CTL temperature statuses: two values, then their targets and the remaining time in
 * the long form; the CTL status carries lightness and temperature, the temperature status
 * temperature and delta UV. */
static void ctl_status_report(mesh_model_client_state_t *s, UINT16 event,
                              tavra_bt_mesh_event_t *p_event, const UINT8 *p, UINT16 len) {
  // The length is not checked here: kCtlStatus admits 4 and 9 bytes for both opcodes, which covers
  // the reads below.
  mc_ack(s, p_event);
  tavra_bt_mesh_light_ctl_status_data_t r;
  // Neither status carries all three values, so the field that is missing, such as delta UV in a
  // CTL status, is reported as 0.
  memset(&r, 0, sizeof(r));
  const UINT16 a = mc_get16(p), b = mc_get16(p + 2);
  // In the short form no transition runs, so the target is the present value. A 4-byte CTL status
  // with 1000 and 3000 reports lightness 1000 and temperature 3000 as both present and target,
  // with 0 ms remaining.
  const UINT16 ta = len == 9 ? mc_get16(p + 4) : a, tb = len == 9 ? mc_get16(p + 6) : b;
  r.remaining_time = len == 9 ? get_transtime_in_ms(p[8]) : 0;
  // Both statuses have the same layout, and the opcode decides which fields the two values belong
  // to. A further opcode routed to this function would be read as a temperature status.
  if (p_event->opcode == 0x8260) {
    r.present.lightness = a;
    r.present.temperature = b;
    r.target.lightness = ta;
    r.target.temperature = tb;
  } else {
    r.present.temperature = a;
    r.present.delta_uv = b;
    r.target.temperature = ta;
    r.target.delta_uv = tb;
  }
  mc_report(s, event, p_event, &r);
}

// The first two rows share a decoder and accept 4 bytes (two values) or 9 (two values, two
// targets, one time byte). The default status is 3 * 2 = 6 bytes, and the range status is 1 status
// byte and two temperatures, 5 in all.
static const mc_status_t kCtlStatus[] = {
    {0x8260, {4, 9}, MESH_LIGHT_CTL_CLIENT_STATUS, ctl_status_report},
    {0x8266, {4, 9}, MESH_LIGHT_CTL_CLIENT_TEMPERATURE_STATUS, ctl_status_report},
    {0x8268, {6}, MESH_LIGHT_CTL_CLIENT_DEFAULT_STATUS,
     mc_report_values<tavra_bt_mesh_light_ctl_default_data_t, 0, 1, 2>},
    {0x8263, {5}, MESH_LIGHT_CTL_CLIENT_TEMPERATURE_RANGE_STATUS,
     mc_report_range<tavra_bt_mesh_light_ctl_temperature_range_status_data_t, 0, 1>},
};

// Statuses of the temperature server arrive here too, as 0x8266, and not in a client of their own.
tavra_bool_t tavra_bt_mesh_model_light_ctl_client_message_handler(tavra_bt_mesh_event_t *p_event,
                                                                  const UINT8 *p, UINT16 len) {
  return mc_handle(&light_ctl_client, kCtlStatus, MC_COUNT(kCtlStatus), p_event, p, len);
}

/* ---- light HSL ---- */

MC_CLIENT(light_hsl_client, "light_hsl_client")

void tavra_bt_mesh_model_light_hsl_client_init(UINT8 element_idx,
                                               tavra_bt_mesh_light_hsl_client_callback_t callback,
                                               tavra_bool_t is_provisioned) {
  mc_init_element(&light_hsl_client, element_idx, callback);
}

tavra_result_t tavra_bt_mesh_model_light_hsl_client_send_get(tavra_bt_mesh_event_t *e) {
  return mc_send(&light_hsl_client, e, 0x826D, NULL, 0);
}
// Sets lightness, hue and saturation together; the hue and saturation setters further down change
// one of them. Answered by 0x8278.
tavra_result_t tavra_bt_mesh_model_light_hsl_client_send_set(tavra_bt_mesh_event_t *e,
                                                             const tavra_bt_mesh_light_hsl_set_t *d) {
  const UINT16 v[3] = {d->target.lightness, d->target.hue, d->target.saturation};
  return mc_send_values(&light_hsl_client, e, 0x8276, 0x8277, v, 3, TRUE, d->transition_time,
                        d->delay);
}
// The HSL status has no room for targets, so the values a transition is heading for are asked for
// separately and come back as 0x827A.
tavra_result_t tavra_bt_mesh_model_light_hsl_client_send_target_get(tavra_bt_mesh_event_t *e) {
  return mc_send(&light_hsl_client, e, 0x8279, NULL, 0);
}
tavra_result_t tavra_bt_mesh_model_light_hsl_client_send_default_get(tavra_bt_mesh_event_t *e) {
  return mc_send(&light_hsl_client, e, 0x827B, NULL, 0);
}
tavra_result_t tavra_bt_mesh_model_light_hsl_client_send_default_set(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_light_hsl_default_data_t *d) {
  // Lightness goes first, as in the HSL set, although hue and saturation give the model its other
  // two values.
  const UINT16 v[3] = {d->lightness, d->hue, d->saturation};
  return mc_send_values(&light_hsl_client, e, 0x827F, 0x8280, v, 3, FALSE, 0, 0);
}
tavra_result_t tavra_bt_mesh_model_light_hsl_client_send_range_get(tavra_bt_mesh_event_t *e) {
  return mc_send(&light_hsl_client, e, 0x827D, NULL, 0);
}
tavra_result_t tavra_bt_mesh_model_light_hsl_client_send_range_set(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_light_hsl_range_set_data_t *d) {
  // Each minimum is followed by its maximum, hue before saturation. These 8 bytes come back in
  // 0x827E behind a status byte, which makes its length 9.
  const UINT16 v[4] = {d->hue_min, d->hue_max, d->saturation_min, d->saturation_max};
  return mc_send_values(&light_hsl_client, e, 0x8281, 0x8282, v, 4, FALSE, 0, 0);
}
// Asks for the hue alone. The answer, 0x8271, can include the target and the remaining time,
// unlike the full HSL status.
tavra_result_t tavra_bt_mesh_model_light_hsl_client_send_hue_get(tavra_bt_mesh_event_t *e) {
  return mc_send(&light_hsl_client, e, 0x826E, NULL, 0);
}
tavra_result_t tavra_bt_mesh_model_light_hsl_client_send_hue_set(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_light_hsl_hue_set_t *d) {
  // level is the hue here; the opcode pair, and not the field, says which value is meant.
  return mc_send_values(&light_hsl_client, e, 0x826F, 0x8270, &d->level, 1, TRUE,
                        d->transition_time, d->delay);
}
tavra_result_t tavra_bt_mesh_model_light_hsl_client_send_saturation_get(tavra_bt_mesh_event_t *e) {
  return mc_send(&light_hsl_client, e, 0x8272, NULL, 0);
}
tavra_result_t tavra_bt_mesh_model_light_hsl_client_send_saturation_set(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_light_hsl_saturation_set_t *d) {
  // Same message shape as the hue set; 0x8273 and 0x8274 make the level a saturation, confirmed by
  // 0x8275.
  return mc_send_values(&light_hsl_client, e, 0x8273, 0x8274, &d->level, 1, TRUE,
                        d->transition_time, d->delay);
}

// Lengths {6, 7} are three 16-bit values with or without one byte of remaining time, so the _tt
// decoders report no targets. Hue and saturation statuses use {2, 5} as lightness does: one value,
// or value, target and time.
static const mc_status_t kHslStatus[] = {
    {0x8278, {6, 7}, MESH_LIGHT_HSL_CLIENT_STATUS,
     mc_report_values_tt<tavra_bt_mesh_light_hsl_status_data_t, 0, 1, 2>},
    {0x827A, {6, 7}, MESH_LIGHT_HSL_CLIENT_TARGET_STATUS,
     mc_report_values_tt<tavra_bt_mesh_light_hsl_target_status_data_t, 0, 1, 2>},
    {0x827C, {6}, MESH_LIGHT_HSL_CLIENT_DEFAULT_STATUS,
     mc_report_values<tavra_bt_mesh_light_hsl_default_data_t, 0, 1, 2>},
    {0x827E, {9}, MESH_LIGHT_HSL_CLIENT_RANGE_STATUS,
     mc_report_range<tavra_bt_mesh_light_hsl_range_status_data_t, 0, 1, 2, 3>},
    {0x8271, {2, 5}, MESH_LIGHT_HSL_CLIENT_HUE_STATUS,
     mc_report_transition<tavra_bt_mesh_light_hsl_hue_status_data_t, UINT16>},
    {0x8275, {2, 5}, MESH_LIGHT_HSL_CLIENT_SATURATION_STATUS,
     mc_report_transition<tavra_bt_mesh_light_hsl_saturation_status_data_t, UINT16>},
};

tavra_bool_t tavra_bt_mesh_model_light_hsl_client_message_handler(tavra_bt_mesh_event_t *p_event,
                                                                  const UINT8 *p, UINT16 len) {
  return mc_handle(&light_hsl_client, kHslStatus, MC_COUNT(kHslStatus), p_event, p, len);
}

/* ---- light xyL ---- */

MC_CLIENT(light_xyl_client, "light_xyl_client")

void tavra_bt_mesh_model_light_xyl_client_init(UINT8 element_idx,
                                               tavra_bt_mesh_light_xyl_client_callback_t callback,
                                               tavra_bool_t is_provisioned) {
  mc_init_element(&light_xyl_client, element_idx, callback);
}

tavra_result_t tavra_bt_mesh_model_light_xyl_client_send_get(tavra_bt_mesh_event_t *e) {
  return mc_send(&light_xyl_client, e, 0x8283, NULL, 0);
}
// Sends lightness, x and y in this order, with transition time and delay; the acknowledged form is
// answered by 0x8286.
tavra_result_t tavra_bt_mesh_model_light_xyl_client_send_set(tavra_bt_mesh_event_t *e,
                                                             const tavra_bt_mesh_light_xyl_set_t *d) {
  const UINT16 v[3] = {d->target.lightness, d->target.x, d->target.y};
  return mc_send_values(&light_xyl_client, e, 0x8284, 0x8285, v, 3, TRUE, d->transition_time,
                        d->delay);
}
// Needed during a transition, since 0x8286 reports values and remaining time but no targets;
// answered by 0x8288.
tavra_result_t tavra_bt_mesh_model_light_xyl_client_send_target_get(tavra_bt_mesh_event_t *e) {
  return mc_send(&light_xyl_client, e, 0x8287, NULL, 0);
}
tavra_result_t tavra_bt_mesh_model_light_xyl_client_send_default_get(tavra_bt_mesh_event_t *e) {
  return mc_send(&light_xyl_client, e, 0x8289, NULL, 0);
}
tavra_result_t tavra_bt_mesh_model_light_xyl_client_send_default_set(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_light_xyl_default_data_t *d) {
  // Same value order as the set, but sent without transition data; answered by 0x828A.
  const UINT16 v[3] = {d->lightness, d->x, d->y};
  return mc_send_values(&light_xyl_client, e, 0x828D, 0x828E, v, 3, FALSE, 0, 0);
}
tavra_result_t tavra_bt_mesh_model_light_xyl_client_send_range_get(tavra_bt_mesh_event_t *e) {
  return mc_send(&light_xyl_client, e, 0x828B, NULL, 0);
}
tavra_result_t tavra_bt_mesh_model_light_xyl_client_send_range_set(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_light_xyl_range_set_data_t *d) {
  // The x pair comes before the y pair, minimum first in both; 0x828C returns four values behind a
  // status byte.
  const UINT16 v[4] = {d->x_min, d->x_max, d->y_min, d->y_max};
  return mc_send_values(&light_xyl_client, e, 0x828F, 0x8290, v, 4, FALSE, 0, 0);
}

// Parallels kHslStatus without rows for single coordinates, as this client has no get or set for x
// or y alone.
static const mc_status_t kXylStatus[] = {
    {0x8286, {6, 7}, MESH_LIGHT_XYL_CLIENT_STATUS,
     mc_report_values_tt<tavra_bt_mesh_light_xyl_status_data_t, 0, 1, 2>},
    {0x8288, {6, 7}, MESH_LIGHT_XYL_CLIENT_TARGET_STATUS,
     mc_report_values_tt<tavra_bt_mesh_light_xyl_target_status_data_t, 0, 1, 2>},
    {0x828A, {6}, MESH_LIGHT_XYL_CLIENT_DEFAULT_STATUS,
     mc_report_values<tavra_bt_mesh_light_xyl_default_data_t, 0, 1, 2>},
    {0x828C, {9}, MESH_LIGHT_XYL_CLIENT_RANGE_STATUS,
     mc_report_range<tavra_bt_mesh_light_xyl_range_status_data_t, 0, 1, 2, 3>},
};

tavra_bool_t tavra_bt_mesh_model_light_xyl_client_message_handler(tavra_bt_mesh_event_t *p_event,
                                                                  const UINT8 *p, UINT16 len) {
  return mc_handle(&light_xyl_client, kXylStatus, MC_COUNT(kXylStatus), p_event, p, len);
}

/* ---- light LC ---- */

MC_CLIENT(light_lc_client, "light_lc_client")

void tavra_bt_mesh_model_light_lc_client_init(UINT8 element_idx,
                                              tavra_bt_mesh_light_lc_client_callback_t callback,
                                              tavra_bool_t is_provisioned) {
  mc_init_element(&light_lc_client, element_idx, callback);
}

// Answered by 0x8294, whose byte is checked in lc_mode_report before it is reported.
tavra_result_t tavra_bt_mesh_model_light_lc_client_send_mode_get(tavra_bt_mesh_event_t *e) {
  return mc_send(&light_lc_client, e, 0x8291, NULL, 0);
}
tavra_result_t tavra_bt_mesh_model_light_lc_client_send_mode_set(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_light_lc_mode_set_data_t *d) {
  // mode is one byte and is sent as it is, with no range check on this side. A mode set has no
  // transition time or delay.
  return mc_send_set(&light_lc_client, e, 0x8292, 0x8293, &d->mode, 1);
}
tavra_result_t tavra_bt_mesh_model_light_lc_client_send_occupancy_mode_get(
    tavra_bt_mesh_event_t *e) {
  return mc_send(&light_lc_client, e, 0x8295, NULL, 0);
}
tavra_result_t tavra_bt_mesh_model_light_lc_client_send_occupancy_mode_set(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_light_lc_occupancy_mode_set_data_t *d) {
  // Uses the same one-byte form as the mode set; the opcodes alone make it the occupancy mode, and
  // 0x8298 answers it.
  return mc_send_set(&light_lc_client, e, 0x8296, 0x8297, &d->mode, 1);
}
tavra_result_t tavra_bt_mesh_model_light_lc_client_send_light_onoff_get(tavra_bt_mesh_event_t *e) {
  return mc_send(&light_lc_client, e, 0x8299, NULL, 0);
}
tavra_result_t tavra_bt_mesh_model_light_lc_client_send_light_onoff_set(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_light_lc_light_onoff_set_data_t *d) {
  // The on/off value is one byte, so it goes through mc_send_transition and not through the helper
  // for 16-bit values.
  return mc_send_transition(&light_lc_client, e, 0x829A, 0x829B, d->light_onoff, 1, FALSE,
                            d->transition_time, d->delay);
}
tavra_result_t tavra_bt_mesh_model_light_lc_client_send_property_get(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_light_lc_property_get_data_t *d) {
  if (e == NULL)
    return TAVRA_BT_ERROR;
  // The request is just the 16-bit property identifier; the answer 0x64 repeats it in front of the
  // value.
  UINT8 buf[2];
  mc_put16(buf, d->id);
  return mc_send(&light_lc_client, e, 0x829D, buf, 2);
}
tavra_result_t tavra_bt_mesh_model_light_lc_client_send_property_set(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_light_lc_property_set_data_t *d) {
  // e is tested before mc_opcode uses it to choose between the two opcodes.
  if (e == NULL)
    return TAVRA_BT_ERROR;
  UINT8 buf[2 + MESH_LC_PROPERTY_VALUE_MAX];
  // The buffer holds the identifier and MESH_LC_PROPERTY_VALUE_MAX bytes, so a longer value is cut
  // to that size. The return value does not tell the caller about the cut.
  const UINT16 n = d->len < MESH_LC_PROPERTY_VALUE_MAX ? d->len : MESH_LC_PROPERTY_VALUE_MAX;
  mc_put16(buf, d->id);
  memcpy(buf + 2, d->value, n);
  // Property messages use one-byte opcodes: 0x62 acknowledged, 0x63 unacknowledged. The length is
  // that of the copied value plus 2 for the identifier, so 3 value bytes send 5.
  return mc_send(&light_lc_client, e, mc_opcode(e, 0x62, 0x63), buf, (UINT16)(2 + n));
}

/* A mode is 0 or 1; any other value drops the status. */
static void lc_mode_report(mesh_model_client_state_t *s, UINT16 event,
                           tavra_bt_mesh_event_t *p_event, const UINT8 *p, UINT16 len) {
  // Reading p[0] relies on the length {1} in both rows of kLcStatus that lead here. The light
  // on/off status does not pass this check.
  if (p[0] > 1) {
    mc_drop(p_event);
    return;
  }
  mc_report_byte<tavra_bt_mesh_light_lc_mode_set_data_t>(s, event, p_event, p, len);
}

/* An identifier and a value of at most MESH_LC_PROPERTY_VALUE_MAX bytes. */
static void lc_property_report(mesh_model_client_state_t *s, UINT16 event,
                               tavra_bt_mesh_event_t *p_event, const UINT8 *p, UINT16 len) {
  // The table row for 0x64 lists no lengths, so both limits are enforced here. Below 2 bytes, len
  // - 2 would wrap (1 becomes 65535) and the copy would run far past the payload; above the upper
  // limit it would overflow r.value.
  if (len < 2 || len > 2 + MESH_LC_PROPERTY_VALUE_MAX) {
    mc_drop(p_event);
    return;
  }
  // Comes after the length check, so a malformed status is dropped without counting as the answer
  // to a request.
  mc_ack(s, p_event);
  tavra_bt_mesh_light_lc_property_status_data_t r;
  // Clears the bytes of value behind the received ones, so the callback does not see leftover
  // stack data.
  memset(&r, 0, sizeof(r));
  r.id = mc_get16(p);
  // A payload of 5 bytes gives a value of 3 bytes; one of 2 bytes is accepted and gives an empty
  // value.
  r.len = (UINT16)(len - 2);
  memcpy(r.value, p + 2, r.len);
  mc_report(s, event, p_event, &r);
}

// Both mode rows share a decoder and differ in their event. The on/off status is {1, 3} because
// its values are single bytes: present, or present, target and time. The empty length list of 0x64
// leaves the check to lc_property_report.
static const mc_status_t kLcStatus[] = {
    {0x8294, {1}, MESH_LIGHT_LC_CLIENT_MODE_STATUS, lc_mode_report},
    {0x8298, {1}, MESH_LIGHT_LC_CLIENT_OCCUPANCY_MODE_STATUS, lc_mode_report},
    {0x829C, {1, 3}, MESH_LIGHT_LC_CLIENT_LIGHT_ONOFF_STATUS,
     mc_report_transition<tavra_bt_mesh_light_lc_light_onoff_status_data_t, UINT8>},
    {0x64, {}, MESH_LIGHT_LC_CLIENT_PROPERTY_STATUS, lc_property_report},
};

// The length that matters for property statuses varies with the property, so len must be the exact
// payload size.
tavra_bool_t tavra_bt_mesh_model_light_lc_client_message_handler(tavra_bt_mesh_event_t *p_event,
                                                                 const UINT8 *p, UINT16 len) {
  return mc_handle(&light_lc_client, kLcStatus, MC_COUNT(kLcStatus), p_event, p, len);
}
