/* The scene, scheduler and time clients (mesh_model_clients.h). */
#include <string.h>

#include "mesh/models/mesh_model_client_int.h"

/* ---- scene ---- */

MC_CLIENT(scene_client, "scene_client")

void tavra_bt_mesh_model_scene_client_init(UINT8 element_idx,
                                           tavra_bt_mesh_scene_client_callback_t callback,
                                           tavra_bool_t is_provisioned) {
  mc_init_element(&scene_client, element_idx, callback);
}

/* Store, delete or get; any other kind of request is refused and nothing is sent. */
tavra_result_t tavra_bt_mesh_model_scene_client_send_request(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_scene_request_t *d) {
  // Without an event there is nothing to send or release, so this path returns before any helper
  // sees it. A missing request with a valid event goes through mc_refuse instead.
  if (e == NULL)
    return TAVRA_BT_ERROR;
  if (d == NULL)
    return mc_refuse(e);
  UINT8 buf[2];
  mc_put16(buf, d->scene_number);
  switch (d->type) {
    case MESH_SCENE_REQUEST_STORE:
      // The opcode pair is the acknowledged form followed by the unacknowledged one, and mc_opcode
      // picks between them from the event. The payload is the two-octet scene number.
      return mc_send(&scene_client, e, mc_opcode(e, 0x8246, 0x8247), buf, 2);
    case MESH_SCENE_REQUEST_DELETE:
      return mc_send(&scene_client, e, mc_opcode(e, 0x829E, 0x829F), buf, 2);
    case MESH_SCENE_REQUEST_GET: return mc_send(&scene_client, e, 0x8241, NULL, 0);
    default:
      // The event is not handed to mc_send on this path, so it has to be released here or it would
      // leak.
      tavra_bt_mesh_release_event(e);
      return TAVRA_BADARG;
  }
}

tavra_result_t tavra_bt_mesh_model_scene_client_send_recall(tavra_bt_mesh_event_t *e,
                                                            const tavra_bt_mesh_scene_recall_t *d) {
  return mc_send_values(&scene_client, e, 0x8242, 0x8243, &d->scene_number, 1, TRUE,
                        d->transition_time, d->delay);
}

tavra_result_t tavra_bt_mesh_model_scene_client_send_register_get(tavra_bt_mesh_event_t *e) {
  return mc_send(&scene_client, e, 0x8244, NULL, 0);
}

/* A Scene Status carries the target scene and the remaining time together (6 bytes) while a
 * recall runs; 5 bytes give the target without a remaining time. */
static void scene_status_report(mesh_model_client_state_t *s, UINT16 event,
                                tavra_bt_mesh_event_t *p_event, const UINT8 *p, UINT16 len) {
  mc_ack(s, p_event);
  tavra_bt_mesh_scene_status_data_t r;
  r.status_code = p[0];
  r.current_scene = mc_get16(p + 1);
  // The target falls back to the current scene and the remaining time to 0 when the message is too
  // short to carry them. A 3-octet status with scene 7 therefore reports current 7, target 7 and
  // no time left, while 5 octets replace the target and 6 also decode p[5].
  r.target_scene = len >= 5 ? mc_get16(p + 3) : r.current_scene;
  r.remaining_time = len == 6 ? get_transtime_in_ms(p[5]) : 0;
  mc_report(s, event, p_event, &r);
}

/* A status code, the current scene and whole scene numbers. */
static void scene_register_report(mesh_model_client_state_t *s, UINT16 event,
                                  tavra_bt_mesh_event_t *p_event, const UINT8 *p, UINT16 len) {
  // A valid length is 3 + 2n, which is always odd: 3 means no scenes and 7 means two, while 6
  // would cut a scene number in half. The drop comes before mc_ack, so a malformed status is not
  // taken as the answer to the pending request.
  if (len < 3 || (len & 1) == 0) {
    mc_drop(p_event);
    return;
  }
  mc_ack(s, p_event);
  tavra_bt_mesh_scene_register_status_data_t r;
  memset(&r, 0, sizeof(r));
  r.status_code = p[0];
  r.current_scene = mc_get16(p + 1);
  const UINT16 n = (UINT16)((len - 3) / 2);
  // The cap keeps the count within UINT8 and bounds the copy loop. A length of 511 gives n = 254,
  // of which the first 252 scenes are reported and the rest ignored.
  r.scene_num = (UINT8)(n < MESH_SCENE_REGISTER_MAX ? n : MESH_SCENE_REGISTER_MAX);
  for (UINT8 i = 0; i < r.scene_num; i++)
    r.scene[i] = mc_get16(p + 3 + 2 * i);
  mc_report(s, event, p_event, &r);
}

// Each row gives an opcode, its accepted lengths, the event to report and the handler. The
// register row lists no lengths because its size varies, so scene_register_report checks the
// length itself, whereas scene_status_report reads p[0] to p[2] relying on the lengths listed
// here.
static const mc_status_t kSceneStatus[] = {
    {0x5E, {3, 5, 6}, MESH_SCENE_CLIENT_STATUS, scene_status_report},
    {0x8245, {}, MESH_SCENE_CLIENT_REGISTER_STATUS, scene_register_report},
};

tavra_bool_t tavra_bt_mesh_model_scene_client_message_handler(tavra_bt_mesh_event_t *p_event,
                                                              const UINT8 *p, UINT16 len) {
  return mc_handle(&scene_client, kSceneStatus, MC_COUNT(kSceneStatus), p_event, p, len);
}

/* ---- scheduler (one instance) ---- */

MC_SINGLE_CLIENT(scheduler_client, "scheduler_client")
/* The index of the last action asked or set. */
static UINT8 scheduler_action_number;

void tavra_bt_mesh_model_scheduler_client_init(tavra_bt_mesh_scheduler_client_callback_t callback,
                                               tavra_bool_t is_provisioned) {
  scheduler_action_number = 0;
  mc_init_single(&scheduler_client, callback);
}

tavra_result_t tavra_bt_mesh_model_scheduler_client_send_get(tavra_bt_mesh_event_t *e) {
  return mc_send(&scheduler_client, e, 0x8249, NULL, 0);
}

tavra_result_t tavra_bt_mesh_model_scheduler_client_send_action_get(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_scheduler_action_get_t *d) {
  if (d == NULL)
    return mc_refuse(e);
  // Recorded before sending, because scheduler_action_report compares the answer's index with this
  // value. Asking for another action replaces it, after which an answer for the earlier action is
  // dropped.
  scheduler_action_number = d->action_number;
  return mc_send(&scheduler_client, e, 0x8248, &d->action_number, 1);
}

/* Bits of a register entry, least significant first from byte 0. */
typedef struct {
  UINT8 *p;
  // Position of the next bit counted from the start of the buffer; it runs on across octet
  // boundaries.
  UINT16 bit;
} mc_bits_t;

// Appends the low n bits of v and moves the position on; higher bits of v are lost. It ORs ones in
// and never clears, so the buffer must start zeroed. Putting action 5 in 4 bits and then year 26
// in 7 bits sets bits 0 and 2, then 5, 7 and 8, giving octets 0xA5 0x01.
static void bits_put(mc_bits_t *b, UINT32 v, UINT8 n) {
  for (UINT8 i = 0; i < n; i++, b->bit++)
    if ((v >> i) & 1)
      b->p[b->bit / 8] |= (UINT8)(1u << (b->bit % 8));
}

// The inverse of bits_put: octets 0xA5 0x01 read as 4 and then 7 bits give 5 and 26. The caller's
// position advances by n, so fields must be read in the order they were written.
static UINT32 bits_get(const UINT8 *p, UINT16 *p_bit, UINT8 n) {
  UINT32 v = 0;
  for (UINT8 i = 0; i < n; i++, (*p_bit)++)
    if ((p[*p_bit / 8] >> (*p_bit % 8)) & 1)
      v |= 1u << i;
  return v;
}

tavra_result_t tavra_bt_mesh_model_scheduler_client_send_action_set(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_scheduler_action_data_t *d) {
  if (e == NULL)
    return TAVRA_BT_ERROR;
  if (d == NULL)
    return mc_refuse(e);
  UINT8 buf[10];
  // Needed because bits_put sets one bits and leaves zero bits untouched.
  memset(buf, 0, sizeof(buf));
  mc_bits_t b = {buf, 0};
  // The widths add up to 80 bits and fill the 10 octets exactly. Any change of order or width here
  // must be mirrored in scheduler_action_report.
  bits_put(&b, d->action_number, 4);
  bits_put(&b, d->year, 7);
  bits_put(&b, d->month, 12);
  bits_put(&b, d->day, 5);
  bits_put(&b, d->hour, 5);
  bits_put(&b, d->minute, 6);
  bits_put(&b, d->second, 6);
  bits_put(&b, d->day_of_week, 7);
  bits_put(&b, d->action, 4);
  // The time in milliseconds is squeezed into one octet, so the value read back through
  // get_transtime_in_ms can differ from the one given.
  bits_put(&b, mesh_time_ms_to_transtime(d->transition_time), 8);
  bits_put(&b, d->scene_number, 16);
  // A set is answered by the same action status as a get, so its index must be remembered too for
  // the answer to be accepted.
  scheduler_action_number = d->action_number;
  return mc_send(&scheduler_client, e, mc_opcode(e, 0x60, 0x61), buf, 10);
}

/* The entry of the action last asked or set; another action's entry drops the status. */
static void scheduler_action_report(mesh_model_client_state_t *s, UINT16 event,
                                    tavra_bt_mesh_event_t *p_event, const UINT8 *p, UINT16 len) {
  // The low four bits of the first octet are the action index, the first field packed: 0xA5
  // belongs to action 5. A mismatch is dropped before mc_ack, leaving the pending request open.
  if ((p[0] & 0x0F) != scheduler_action_number) {
    mc_drop(p_event);
    return;
  }
  mc_ack(s, p_event);
  tavra_bt_mesh_scheduler_action_data_t r;
  UINT16 bit = 0;
  r.action_number = (UINT8)bits_get(p, &bit, 4);
  r.year = (UINT8)bits_get(p, &bit, 7);
  r.month = (UINT16)bits_get(p, &bit, 12);
  r.day = (UINT8)bits_get(p, &bit, 5);
  r.hour = (UINT8)bits_get(p, &bit, 5);
  r.minute = (UINT8)bits_get(p, &bit, 6);
  r.second = (UINT8)bits_get(p, &bit, 6);
  r.day_of_week = (UINT8)bits_get(p, &bit, 7);
  r.action = (UINT8)bits_get(p, &bit, 4);
  r.transition_time = get_transtime_in_ms((UINT8)bits_get(p, &bit, 8));
  r.scene_number = (UINT16)bits_get(p, &bit, 16);
  mc_report(s, event, p_event, &r);
}

// The length of 10 on the action row is what keeps the 80 bits read by scheduler_action_report
// inside the message.
static const mc_status_t kSchedulerStatus[] = {
    {0x824A, {2}, MESH_SCHEDULER_CLIENT_STATUS,
     mc_report_values<tavra_bt_mesh_scheduler_status_t, 0>},
    {0x5F, {10}, MESH_SCHEDULER_CLIENT_ACTION_STATUS, scheduler_action_report},
};

tavra_bool_t tavra_bt_mesh_model_scheduler_client_message_handler(tavra_bt_mesh_event_t *p_event,
                                                                  const UINT8 *p, UINT16 len) {
  return mc_handle(&scheduler_client, kSchedulerStatus, MC_COUNT(kSchedulerStatus), p_event, p,
                   len);
}

/* ---- time (one instance, kept from its first initialisation) ---- */

MC_SINGLE_CLIENT(time_client, "time_client")

void tavra_bt_mesh_model_time_client_init(tavra_bt_mesh_time_client_callback_t callback,
                                          tavra_bool_t is_provisioned) {
  /* The first callback stays; every start drops the requests of the previous run. */
  mc_init_single(&time_client, time_client.ready ? time_client.one.p_parent_callback : callback);
}

tavra_result_t tavra_bt_mesh_model_time_client_time_get_send(tavra_bt_mesh_event_t *e) {
  return mc_send(&time_client, e, 0x8237, NULL, 0);
}

tavra_result_t tavra_bt_mesh_model_time_client_time_set_send(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_time_state_msg_t *d) {
  if (d == NULL)
    return mc_refuse(e);
  UINT8 buf[10];
  // The layout is five octets of TAI seconds, subsecond, uncertainty, a 16-bit word and the zone
  // offset, 10 in total. mc_put40 and mc_put16 return the position after what they wrote.
  UINT8 *p = mc_put40(buf, d->tai_seconds);
  *p++ = d->subsecond;
  *p++ = d->uncertainty;
  // Bit 0 holds the authority flag and the upper 15 bits the delta: authority 1 with delta 292
  // gives 585 (0x0249). The cast discards a delta bit that does not fit in 15 bits.
  p = mc_put16(p, (UINT16)((d->time_authority & 1) | (d->tai_utc_delta_current << 1)));
  *p = d->time_zone_offset_current;
  return mc_send(&time_client, e, 0x5C, buf, 10);
}

tavra_result_t tavra_bt_mesh_model_time_client_time_zone_get_send(tavra_bt_mesh_event_t *e) {
  return mc_send(&time_client, e, 0x823B, NULL, 0);
}

tavra_result_t tavra_bt_mesh_model_time_client_time_zone_set_send(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_time_zone_set_t *d) {
  if (d == NULL)
    return mc_refuse(e);
  UINT8 buf[6];
  buf[0] = d->time_zone_offset_new;
  mc_put40(buf + 1, d->tai_of_zone_change);
  return mc_send(&time_client, e, 0x823C, buf, 6);
}

tavra_result_t tavra_bt_mesh_model_time_client_tai_utc_delta_get_send(tavra_bt_mesh_event_t *e) {
  return mc_send(&time_client, e, 0x823E, NULL, 0);
}

tavra_result_t tavra_bt_mesh_model_time_client_tai_utc_delta_set_send(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_time_tai_utc_delta_set_t *d) {
  if (d == NULL)
    return mc_refuse(e);
  UINT8 buf[7];
  // The delta is a 15-bit field, so the mask keeps the top bit of the word zero; the status
  // handler likewise rejects deltas with that bit set.
  mc_put16(buf, (UINT16)(d->tai_utc_delta_new & 0x7FFF));
  mc_put40(buf + 2, d->tai_of_delta_change);
  return mc_send(&time_client, e, 0x823F, buf, 7);
}

tavra_result_t tavra_bt_mesh_model_time_client_time_role_get_send(tavra_bt_mesh_event_t *e) {
  return mc_send(&time_client, e, 0x8238, NULL, 0);
}

tavra_result_t tavra_bt_mesh_model_time_client_time_role_set_send(
    tavra_bt_mesh_event_t *e, const tavra_bt_mesh_time_role_msg_t *d) {
  if (d == NULL)
    return mc_refuse(e);
  return mc_send(&time_client, e, 0x8239, &d->role, 1);
}

// This list and the switch in the handler must stay in step: 0x8240 has no case of its own and is
// parsed by the default branch, where any opcode added here without a case would also land.
static const UINT16 kTimeStatus[] = {0x5D, 0x823A, 0x823D, 0x8240};

/* Every time status ends the request of its source before it is checked. */
tavra_bool_t tavra_bt_mesh_model_time_client_message_handler(tavra_bt_mesh_event_t *p_event,
                                                             const UINT8 *p, UINT16 len) {
  tavra_bool_t ret;
  mesh_model_client_state_t *s =
      mc_front(&time_client, kTimeStatus, MC_COUNT(kTimeStatus), p_event, &ret);
  if (s == NULL)
    return ret;
  // With no data the length becomes 0, which fails the length check of each branch before p is
  // read.
  if (p == NULL)
    len = 0;
  mc_ack(s, p_event);
  switch (p_event->opcode) {
    case 0x5D: {
      // The short form carries just the TAI seconds; the other fields then stay at the zeros set
      // by memset.
      if (len != 5 && len != 10)
        return mc_drop(p_event);
      tavra_bt_mesh_time_state_msg_t r;
      memset(&r, 0, sizeof(r));
      r.tai_seconds = mc_get40(p);
      if (len == 10) {
        r.subsecond = p[5];
        r.uncertainty = p[6];
        r.time_authority = p[7] & 0x01;
        // The word at p[7] shares its lowest bit with the authority flag, so the shift leaves the
        // 15-bit delta, undoing the packing of the time set request.
        r.tai_utc_delta_current = (UINT16)(mc_get16(p + 7) >> 1);
        r.time_zone_offset_current = p[9];
      }
      mc_report(s, MESH_TIME_CLIENT_TIME_STATUS, p_event, &r);
      return TRUE;
    }
    case 0x823A: {
      // The length is tested first so that p[0] is read only when present. Roles run from 0 to 3,
      // and a larger value is dropped.
      if (len != 1 || p[0] > 3)
        return mc_drop(p_event);
      tavra_bt_mesh_time_role_msg_t r = {p[0]};
      mc_report(s, MESH_TIME_CLIENT_TIME_ROLE_STATUS, p_event, &r);
      return TRUE;
    }
    case 0x823D: {
      if (len != 7)
        return mc_drop(p_event);
      tavra_bt_mesh_time_zone_status_t r = {p[0], p[1], mc_get40(p + 2)};
      mc_report(s, MESH_TIME_CLIENT_TIME_ZONE_STATUS, p_event, &r);
      return TRUE;
    }
    default: {
      // The 9 octets are two 16-bit deltas and a 40-bit time. p[1] and p[3] are the high octets of
      // the deltas, whose top bit must be clear: FF 7F passes as 32767, while 00 80 drops the
      // message.
      if (len != 9 || (p[1] & 0x80) != 0 || (p[3] & 0x80) != 0)
        return mc_drop(p_event);
      tavra_bt_mesh_time_tai_utc_delta_status_t r = {mc_get16(p), mc_get16(p + 2),
                                                     mc_get40(p + 4)};
      mc_report(s, MESH_TIME_CLIENT_TAI_UTC_DELTA_STATUS, p_event, &r);
      return TRUE;
    }
  }
}
