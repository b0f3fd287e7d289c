/* The time server and time setup server (time_server.h). */
#include <string.h>

#include "mesh/models/generic_servers.h"
#include "mesh/models/mesh_models_utils.h"
#include "mesh/models/time_server.h"

// Keeps one node-wide record of time, zone, TAI-UTC delta and role beside a real-time clock that
// holds local calendar time. Gets of the time convert the clock to TAI seconds with the stored
// zone and delta; Sets store their fields and then rewrite the clock or schedule a change. Because
// the clock holds local time, a new zone or delta alters what it means, so time_server_set_clock
// rewrites it from the TAI seconds. Scheduled changes go through time_server_change_check,
// straight after a Set and again at timer expiry. Init must run first, as the message handlers
// refuse to process messages without the record.
mesh_time_state_t *p_mesh_time_server_state;

#define SECONDS_PER_DAY 86400
#define ZONE_STEP_SECONDS 900

/* Days from 2000-01-01 to a date of the proleptic Gregorian calendar (negative before). */
static INT64 days_from_2000(INT64 y, UINT32 m, UINT32 d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last, where it shifts no other month.
  y -= m <= 2;
  // Integer division rounds towards zero, so a negative year is first moved down by 399 to make
  // the 400-year era round downwards.
  const INT64 era = (y >= 0 ? y : y - 399) / 400;
  const INT64 yoe = y - era * 400;
  // The 153 days in five months from March reproduce the pattern of 31 and 30 days: 1 March gives
  // 0 and 1 January gives (153 * 10 + 2) / 5 = 306.
  const INT64 doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const INT64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The constants move day 0 from 0000-03-01 to 1970-01-01 and then to 2000-01-01. For 2000-01-01
  // itself, era 4 and doe 146037 give 584388 + 146037 - 719468 - 10957 = 0.
  return era * 146097 + doe - 719468 - 10957;
}

// The inverse of days_from_2000, through the same March-based years: day 0 gives doe 146037, yoe
// 399, doy 306 and mp 10, which is 1 January 2000.
static void date_from_days(INT64 z, RtcTime *p_time) {
  z += 10957 + 719468; /* days since 0000-03-01 */
  const INT64 era = (z >= 0 ? z : z - 146096) / 146097;
  const INT64 doe = z - era * 146097;
  // The leap days already passed are taken out before dividing by 365; the last term keeps the
  // final day of an era in year 399 instead of 400.
  const INT64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const INT64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const INT64 mp = (5 * doy + 2) / 153;
  const INT64 d = doy - (153 * mp + 2) / 5 + 1;
  const INT64 m = mp < 10 ? mp + 3 : mp - 9;
  p_time->year = (UINT16)(yoe + era * 400 + (m <= 2));
  p_time->month = (UINT16)m;
  p_time->day = (UINT16)d;
}

static BOOLEAN time_delta_change_pending(const mesh_time_t *p_state) {
  return p_state->utc_delta.tai_of_delta_change != 0;
}

// The zone is taken off in steps of 900 s, then the delta is added. With zone 68 (+3600 s) and
// delta 287 (+32 s), 01:00:00 on 2000-01-01 becomes 32.
UINT64 local_utc_to_tai(const RtcTime *p_time, const mesh_time_t *p_state) {
  const INT64 base = days_from_2000(p_time->year, p_time->month, p_time->day) * SECONDS_PER_DAY +
                     (INT64)p_time->hour * 3600 + (INT64)p_time->minute * 60 + p_time->second -
                     ((INT64)p_state->time_state.time_zone_offset_current -
                      MESH_TIME_ZONE_OFFSET_ZERO) *
                         ZONE_STEP_SECONDS;
  INT64 tai = base + (INT64)p_state->time_state.tai_utc_delta_current - MESH_TAI_UTC_DELTA_ZERO;
  // The clock may already be past a change that its timer has not applied yet, so the new delta is
  // used as soon as the old one's result reaches the change point.
  if (time_delta_change_pending(p_state) && tai >= (INT64)p_state->utc_delta.tai_of_delta_change)
    tai = base + (INT64)p_state->utc_delta.tai_utc_delta_new - MESH_TAI_UTC_DELTA_ZERO;
  // A time before the epoch would wrap to a huge unsigned value; it becomes 0, which the Time
  // Status sends as no time.
  return tai < 0 ? 0 : (UINT64)tai;
}

void tai_to_utc_local_time(UINT64 tai_seconds, const mesh_time_t *p_state, RtcTime *p_time) {
  UINT16 delta = p_state->time_state.tai_utc_delta_current;
  BOOLEAN leap = FALSE;
  if (time_delta_change_pending(p_state)) {
    const UINT64 change = p_state->utc_delta.tai_of_delta_change;
    // From the change point on, the new delta holds. The second just before it is a leap second
    // when the delta grows. With deltas 287 and 288 and a change at 1000, 999 is that second.
    if (tai_seconds >= change)
      delta = p_state->utc_delta.tai_utc_delta_new;
    else if (tai_seconds + 1 == change && p_state->utc_delta.tai_utc_delta_new > delta)
      leap = TRUE;
  }
  // In the example, 998 gives 966, 999 gives 966 again and 1000 gives 967. Holding the leap second
  // back keeps it in the ending minute, where it is shown as second 60.
  INT64 local = (INT64)tai_seconds - (leap ? 1 : 0) - ((INT64)delta - MESH_TAI_UTC_DELTA_ZERO) +
                ((INT64)p_state->time_state.time_zone_offset_current - MESH_TIME_ZONE_OFFSET_ZERO) *
                    ZONE_STEP_SECONDS;
  INT64 days = local / SECONDS_PER_DAY;
  INT64 secs = local % SECONDS_PER_DAY;
  // The remainder of a negative time is negative: -1 becomes day -1 with 86399 s, which is
  // 23:59:59 on 1999-12-31.
  if (secs < 0) {
    secs += SECONDS_PER_DAY;
    days--;
  }
  date_from_days(days, p_time);
  p_time->hour = (UINT16)(secs / 3600);
  p_time->minute = (UINT16)(secs / 60 % 60);
  p_time->second = (UINT16)(leap ? 60 : secs % 60);
}

// The 40-bit times are little-endian on the wire, so the loop starts from the last, highest byte.
static UINT64 get40(const UINT8 *p) {
  UINT64 v = 0;
  for (int i = 4; i >= 0; i--)
    v = v << 8 | p[i];
  return v;
}

static void put40(UINT8 *p, UINT64 v) {
  for (int i = 0; i < 5; i++)
    p[i] = (UINT8)(v >> (8 * i));
}

/* The clock now, in TAI seconds. */
static UINT64 time_server_now(const mesh_time_t *p_state) {
  RtcTime now;
  memset(&now, 0, sizeof(now));
  rtc_getRTCTime(&now);
  return local_utc_to_tai(&now, p_state);
}

/* The Time state written to the clock and reported to the application. */
static void time_server_set_clock(mesh_time_state_t *p, tavra_bt_mesh_event_t *p_event) {
  // The zone, delta and tai_seconds must be stored before this call, as the calendar time is
  // derived from them. The callback gets a pointer to a local, valid only until it returns;
  // p_event is null for a scheduled change.
  RtcTime t;
  tai_to_utc_local_time(p->time.time_state.tai_seconds, &p->time, &t);
  rtc_setRTCTime(&t);
  if (p->p_parent_callback != NULL)
    p->p_parent_callback(TAVRA_BT_MESH_TIME_CHANGED, p_event, &t);
}

void tavra_bt_mesh_model_time_server_init(tavra_bt_mesh_time_server_callback_t p_callback,
                                          tavra_bool_t is_provisioned) {
  // A repeated call keeps the existing record, its timers and the first callback.
  if (p_mesh_time_server_state != NULL)
    return;
  p_mesh_time_server_state =
      (mesh_time_state_t *)tavra_memory_permanent_allocate(sizeof(mesh_time_state_t));
  if (p_mesh_time_server_state == NULL)
    return;
  mesh_time_state_t *p = p_mesh_time_server_state;
  memset(p, 0, sizeof(*p));
  p->p_parent_callback = p_callback;
  p->role = MESH_TIME_ROLE_RELAY;
  tavra_init_timer(&p->utc_delta_timer, timer_server_tai_utc_delta_change_timeout, 0,
                   TAVRA_SECONDS_TIMER);
  tavra_init_timer(&p->zone_change_timer, timer_server_zone_change_timeout, 0,
                   TAVRA_SECONDS_TIMER);
}

tavra_result_t tavra_bt_mesh_model_time_server_status_send(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_time_state_msg_t *p_state) {
  const UINT8 role = p_mesh_time_server_state == NULL ? 0 : p_mesh_time_server_state->role;
  if (role != MESH_TIME_ROLE_AUTHORITY && role != MESH_TIME_ROLE_RELAY) {
    tavra_bt_mesh_release_event(p_event);
    return TAVRA_BADARG;
  }
  UINT8 buf[10];
  UINT16 len = 5;
  put40(buf, p_state->tai_seconds);
  if (p_state->tai_seconds != 0) {
    // Bit 0 is the authority flag and bits 1 to 15 hold the delta: authority 1 and delta 287 give
    // 575, sent as 3F 02.
    const UINT16 f = (UINT16)((p_state->time_authority & 1) | p_state->tai_utc_delta_current << 1);
    buf[5] = p_state->subsecond;
    buf[6] = p_state->uncertainty;
    buf[7] = (UINT8)f;
    buf[8] = (UINT8)(f >> 8);
    buf[9] = p_state->time_zone_offset_current;
    len = 10;
  }
  // TTL 0 keeps the message from being relayed further, so it reaches direct neighbours only.
  p_event->ttl = 0;
  mesh_server_send(p_event, MESH_OPCODE_TIME_STATUS, buf, len);
  return TAVRA_BT_SUCCESS;
}

void tavra_bt_mesh_model_time_server_zone_status_send(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_time_zone_status_t *p_state) {
  UINT8 buf[7];
  buf[0] = p_state->time_zone_offset_current;
  buf[1] = p_state->time_zone_offset_new;
  put40(buf + 2, p_state->tai_of_zone_change);
  mesh_server_send(p_event, MESH_OPCODE_TIME_ZONE_STATUS, buf, sizeof(buf));
}

void tavra_bt_mesh_model_time_server_tai_utc_delta_status_send(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_time_tai_utc_delta_status_t *p_state) {
  UINT8 buf[9];
  buf[0] = (UINT8)p_state->tai_utc_delta_current;
  // The delta has 15 bits; the mask keeps the padding bit above it zero.
  buf[1] = (UINT8)(p_state->tai_utc_delta_current >> 8 & 0x7F);
  buf[2] = (UINT8)p_state->tai_utc_delta_new;
  buf[3] = (UINT8)(p_state->tai_utc_delta_new >> 8 & 0x7F);
  put40(buf + 4, p_state->tai_of_delta_change);
  mesh_server_send(p_event, MESH_OPCODE_TAI_UTC_DELTA_STATUS, buf, sizeof(buf));
}

/* A scheduled change: applied once the clock has reached its (non-zero) change point, else the
 * timer waits for it, an hour at most at a time. */
static void time_server_change_check(mesh_time_state_t *p, BOOLEAN zone) {
  tavra_timer_t *timer = zone ? &p->zone_change_timer : &p->utc_delta_timer;
  // Any earlier wait is dropped first, so a new Set replaces it and a change point of 0 cancels
  // it.
  if (tavra_is_timer_in_use(timer))
    tavra_stop_timer(timer);
  const UINT64 change = zone ? p->time.zone_state.tai_of_zone_change
                             : p->time.utc_delta.tai_of_delta_change;
  if (change == 0)
    return;
  UINT64 now = time_server_now(&p->time);
  // Expiry runs this check again, so a wait of 5000 s is taken as 3600 s and then the rest. A Time
  // Set does not restart the timer; the cap bounds how long a moved clock goes unnoticed.
  if (now < change) {
    const UINT64 wait = change - now;
    tavra_start_timer(timer, (UINT32)(wait > MESH_TIME_CHANGE_CHECK_MAX_S
                                          ? MESH_TIME_CHANGE_CHECK_MAX_S
                                          : wait));
    return;
  }
  if (zone) {
    // The current offset is kept in two records, which must stay equal. The instant in now was
    // taken under the old zone, so only the calendar time shifts: from 64 to 68 it moves an hour
    // ahead.
    p->time.zone_state.time_zone_offset_current = p->time.zone_state.time_zone_offset_new;
    p->time.time_state.time_zone_offset_current = p->time.zone_state.time_zone_offset_new;
    p->time.zone_state.time_zone_offset_new = 0;
    p->time.zone_state.tai_of_zone_change = 0;
  } else {
    p->time.utc_delta.tai_utc_delta_current = p->time.utc_delta.tai_utc_delta_new;
    p->time.time_state.tai_utc_delta_current = p->time.utc_delta.tai_utc_delta_new;
    p->time.utc_delta.tai_utc_delta_new = 0;
    p->time.utc_delta.tai_of_delta_change = 0;
    // The clock is read again with the new delta as the current one, so the stored TAI seconds
    // match the delta they are converted back with.
    now = time_server_now(&p->time);
  }
  p->time.time_state.tai_seconds = now;
  time_server_set_clock(p, NULL);
}

void timer_server_zone_change_timeout(uintptr_t param) {
  if (p_mesh_time_server_state != NULL)
    time_server_change_check(p_mesh_time_server_state, TRUE);
}

void timer_server_tai_utc_delta_change_timeout(uintptr_t param) {
  if (p_mesh_time_server_state != NULL)
    time_server_change_check(p_mesh_time_server_state, FALSE);
}

/* A received Time Status: a relay passes a set time on through its publication. */
static void time_server_process_time_status(mesh_time_state_t *p, tavra_bt_mesh_event_t *p_event,
                                            const UINT8 *p_data, UINT16 len) {
  /* Only a relay acts on it, and only on a status that carries a time (a status of 5 octets
   * carries none). */
  if (p->role == MESH_TIME_ROLE_RELAY && len == 10 && get40(p_data) != 0) {
    // The time goes out unchanged in a separate event, and the relay's own clock is not touched.
    // If no event can be made, the received one is still released below.
    tavra_bt_mesh_event_t *p_pub = tavra_bt_mesh_create_event(
        p_event->element_idx, MESH_COMPANY_ID_BT_SIG, MESH_MODEL_ID_TIME_SRV, 0, 0);
    if (p_pub != NULL) {
      p_pub->app_key_idx = p_event->app_key_idx;
      p_pub->ttl = 0;
      tavra_bt_mesh_models_utils_send(p_pub, NULL, FALSE, MESH_OPCODE_TIME_STATUS, p_data, len,
                                      NULL);
    }
  }
  tavra_bt_mesh_release_event(p_event);
}

tavra_bool_t tavra_bt_mesh_model_time_server_message_handler(tavra_bt_mesh_event_t *p_event,
                                                             const UINT8 *p_data,
                                                             UINT16 data_len) {
  const UINT16 op = p_event->opcode;
  const BOOLEAN own = op == MESH_OPCODE_TIME_GET || op == MESH_OPCODE_TIME_ZONE_GET ||
                      op == MESH_OPCODE_TAI_UTC_DELTA_GET || op == MESH_OPCODE_TIME_STATUS;
  // This model id marks a query whether the opcode belongs to the model; nothing is processed or
  // released.
  if (p_event->model_id == 0xFFFF)
    return own;
  mesh_time_state_t *p = p_mesh_time_server_state;
  if (p == NULL || (!own && op != MESH_OPCODE_LOCAL_GET))
    return FALSE;
  if (op == MESH_OPCODE_TIME_STATUS) {
    time_server_process_time_status(p, p_event, p_data, data_len);
    return TRUE;
  }
  // A Get that carries parameters is dropped without a reply but still counts as handled. The
  // local get skips this test and ends in the Time Status branch.
  if (op != MESH_OPCODE_LOCAL_GET && data_len != 0) {
    tavra_bt_mesh_release_event(p_event);
    return TRUE;
  }
  tavra_bt_mesh_event_t *p_reply = tavra_bt_mesh_create_reply_event(p_event);
  if (op == MESH_OPCODE_TIME_ZONE_GET) {
    tavra_bt_mesh_model_time_server_zone_status_send(p_reply, &p->time.zone_state);
  } else if (op == MESH_OPCODE_TAI_UTC_DELTA_GET) {
    tavra_bt_mesh_model_time_server_tai_utc_delta_status_send(p_reply, &p->time.utc_delta);
  } else {
    p->time.time_state.tai_seconds = time_server_now(&p->time);
    tavra_bt_mesh_model_time_server_status_send(p_reply, &p->time.time_state);
  }
  return TRUE;
}

tavra_bool_t tavra_bt_mesh_model_time_setup_server_message_handler(tavra_bt_mesh_event_t *p_event,
                                                                   const UINT8 *p_data,
                                                                   UINT16 data_len) {
  const UINT16 op = p_event->opcode;
  const BOOLEAN own = op == MESH_OPCODE_TIME_SET || op == MESH_OPCODE_TIME_ROLE_GET ||
                      op == MESH_OPCODE_TIME_ROLE_SET || op == MESH_OPCODE_TIME_ZONE_SET ||
                      op == MESH_OPCODE_TAI_UTC_DELTA_SET;
  if (p_event->model_id == 0xFFFF)
    return own;
  mesh_time_state_t *p = p_mesh_time_server_state;
  if (p == NULL || !own)
    return FALSE;
  switch (op) {
    case MESH_OPCODE_TIME_SET: {
      if (data_len != 10)
        break;
      tavra_bt_mesh_time_state_msg_t *t = &p->time.time_state;
      t->tai_seconds = get40(p_data);
      t->subsecond = p_data[5];
      t->uncertainty = p_data[6];
      const UINT16 f = (UINT16)(p_data[7] | p_data[8] << 8);
      t->time_authority = f & 1;
      // The delta and the zone are each stored twice, for the Time state and for their own status,
      // so both copies are set together.
      t->tai_utc_delta_current = p->time.utc_delta.tai_utc_delta_current = (UINT16)(f >> 1);
      t->time_zone_offset_current = p->time.zone_state.time_zone_offset_current = p_data[9];
      time_server_set_clock(p, p_event);
      tavra_bt_mesh_model_time_server_status_send(tavra_bt_mesh_create_reply_event(p_event), t);
      return TRUE;
    }
    case MESH_OPCODE_TIME_ROLE_GET:
    case MESH_OPCODE_TIME_ROLE_SET:
      if (op == MESH_OPCODE_TIME_ROLE_GET ? data_len != 0
                                          : data_len != 1 || p_data[0] > MESH_TIME_ROLE_CLIENT)
        break;
      if (op == MESH_OPCODE_TIME_ROLE_SET)
        p->role = p_data[0];
      mesh_server_send(tavra_bt_mesh_create_reply_event(p_event), MESH_OPCODE_TIME_ROLE_STATUS,
                       &p->role, 1);
      return TRUE;
    case MESH_OPCODE_TIME_ZONE_SET:
      if (data_len != 6)
        break;
      p->time.zone_state.time_zone_offset_new = p_data[0];
      p->time.zone_state.tai_of_zone_change = get40(p_data + 1);
      // The reply goes out before the check, which may apply the change at once and clear the new
      // offset and change point that the status reports.
      tavra_bt_mesh_model_time_server_zone_status_send(tavra_bt_mesh_create_reply_event(p_event),
                                                       &p->time.zone_state);
      time_server_change_check(p, TRUE);
      return TRUE;
    case MESH_OPCODE_TAI_UTC_DELTA_SET:
      // The top bit of the second byte is padding above the 15-bit delta, and a message that sets
      // it is dropped.
      if (data_len != 7 || (p_data[1] & 0x80))
        break;
      p->time.utc_delta.tai_utc_delta_new = (UINT16)(p_data[0] | p_data[1] << 8);
      p->time.utc_delta.tai_of_delta_change = get40(p_data + 2);
      tavra_bt_mesh_model_time_server_tai_utc_delta_status_send(
          tavra_bt_mesh_create_reply_event(p_event), &p->time.utc_delta);
      time_server_change_check(p, FALSE);
      return TRUE;
    default:
      break;
  }
  tavra_bt_mesh_release_event(p_event);
  return TRUE;
}
