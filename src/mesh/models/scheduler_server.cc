/* The scheduler server and setup server (scene_scheduler_server.h): 16 stored entries, each
 * run when the application's seconds-to-event function says it is due. */
#include <string.h>

#include "mesh/models/generic_servers.h"
#include "mesh/models/mesh_models_utils.h"
#include "mesh/models/scene_scheduler_server.h"

// Keeps scheduler entries in one record per index and runs those that are due.
// scheduler_process_schedule does the planning: it reads the stored entries, asks the application
// for the seconds until each, executes those at 0 and arms a single timer for the nearest of the
// others. Init, the timer callback and the set handler all call it, and it plans afresh from
// storage. A due entry switches on/off servers or recalls a scene through the scene server. The
// calendar functions at the end step a time value and do not touch the scheduler's state.
#define SCHEDULER_NOT_DUE 0xFFFFFFFFu

mesh_scheduler_state_t mesh_scheduler_server_state;
tavra_bt_mesh_scheduler_seconds_to_event_t p_mesh_scheduler_seconds_to_event;
// Guards the one-time setup: a later init must not clear or set up again a timer that may be
// running.
static BOOLEAN scheduler_initialized;

static void scheduler_timer_callback(uintptr_t param) {
  scheduler_process_schedule(&mesh_scheduler_server_state);
}

static UINT16 scheduler_record_id(UINT8 index) {
  return (UINT16)(tavra_bt_mesh_scheduler_nvram_id_start + index);
}

/* An entry as stored; FALSE when it is empty (no record, or a short one). */
static BOOLEAN scheduler_read_entry(UINT8 index, scheduler_event_t *p_entry) {
  return mesh_server_read_record(scheduler_record_id(index), p_entry, sizeof(*p_entry)) ==
         sizeof(*p_entry);
}

void scheduler_delete_all(void) {
  for (UINT8 i = 0; i < tavra_bt_mesh_scheduler_events_max_num; i++)
    mesh_server_write_record(scheduler_record_id(i), NULL, 0);
}

UINT32 scheduler_get_seconds_to_event(const scheduler_event_t *p_entry) {
  return p_mesh_scheduler_seconds_to_event == NULL ? 0 : p_mesh_scheduler_seconds_to_event(p_entry);
}

/* Each pass runs every entry that is due at most once; without the application's function
 * nothing is ever due. The timer is armed for the nearest entry still to come. */
void scheduler_process_schedule(mesh_scheduler_state_t *p_state) {
  if (tavra_is_timer_in_use(&p_state->timer))
    tavra_stop_timer(&p_state->timer);
  if (p_mesh_scheduler_seconds_to_event == NULL)
    return;
  UINT32 executed = 0;
  for (;;) {
    // The same value is the starting point and the application's answer for an entry with no run
    // ahead; the strict comparison below never selects it.
    UINT32 best = SCHEDULER_NOT_DUE;
    int best_idx = -1;
    // The limit of 32 keeps 1u << i within the width of executed.
    for (UINT8 i = 0; i < tavra_bt_mesh_scheduler_events_max_num && i < 32; i++) {
      scheduler_event_t entry;
      if (!scheduler_read_entry(i, &entry))
        continue;
      const UINT32 secs = scheduler_get_seconds_to_event(&entry);
      // An entry that has just run may still report 0 seconds. Skipping it keeps the loop from
      // running it forever and lets other due entries have their turn.
      if (secs == 0 && (executed & (1u << i)))
        continue;
      // Ties go to the lowest index. If entries 2, 5 and 7 report 0, 0 and 30, then 2 runs, 5
      // runs, and the timer is set to 30 seconds.
      if (secs < best) {
        best = secs;
        best_idx = i;
      }
    }
    if (best_idx < 0 || best == SCHEDULER_NOT_DUE)
      return;
    if (best != 0) {
      tavra_start_timer(&p_state->timer, best);
      return;
    }
    executed |= 1u << best_idx;
    scheduler_execute_event((UINT8)best_idx);
  }
}

void scheduler_execute_event(UINT8 index) {
  scheduler_event_t entry;
  if (!scheduler_read_entry(index, &entry))
    return;
  mesh_server_write_record(scheduler_record_id(index), &entry, sizeof(entry));
  if (entry.action == MESH_SCHEDULER_ACTION_OFF || entry.action == MESH_SCHEDULER_ACTION_ON) {
    for (UINT8 e = 0; e < mesh_server_elements_num(); e++) {
      const tavra_bt_mesh_core_config_element_t *el = mesh_server_element_config(e);
      for (UINT8 m = 0; m < el->models_num; m++)
        if (el->models[m].company_id == MESH_COMPANY_ID_BT_SIG &&
            el->models[m].model_id == MESH_MODEL_ID_ONOFF_SRV) {
          // The action value doubles as the on/off state. The break leaves just the model loop, so
          // an element is switched once and the walk moves on to the next element.
          mesh_onoff_server_onoff_set(e, entry.action, entry.transition_time);
          break;
        }
    }
  } else if (entry.action == MESH_SCHEDULER_ACTION_SCENE_RECALL) {
    // The recall needs an event that it can consume, so one is created although no message
    // arrived.
    tavra_bt_mesh_event_t *p_event =
        tavra_bt_mesh_create_event(0, MESH_COMPANY_ID_BT_SIG, MESH_MODEL_ID_SCENE_SRV, 0, 0);
    if (p_event != NULL)
      mesh_scene_server_execute_recall(p_event, entry.scene_number, entry.transition_time, 0);
  }
}

void tavra_bt_mesh_model_scheduler_server_init(
    tavra_bt_mesh_scheduler_server_callback_t p_callback, tavra_bool_t is_provisioned) {
  mesh_scheduler_state_t *p = &mesh_scheduler_server_state;
  if (!is_provisioned)
    scheduler_delete_all();
  if (scheduler_initialized) {
    if (!is_provisioned && tavra_is_timer_in_use(&p->timer))
      tavra_stop_timer(&p->timer);
  } else {
    memset(p, 0, sizeof(*p));
    p->p_parent_callback = p_callback;
    scheduler_initialized = TRUE;
    // In seconds, the unit that scheduler_process_schedule passes when it starts the timer.
    tavra_init_timer(&p->timer, scheduler_timer_callback, 0, TAVRA_SECONDS_TIMER);
  }
  // Needs the timer to be set up. On a provisioned device this resumes the entries that are still
  // stored.
  scheduler_process_schedule(p);
}

/* The Scheduler Register Entry: index 0-3, year 4-10, month 11-22, day 23-27, hour 28-32,
 * minute 33-38, second 39-44, day of week 45-51, action 52-55, transition time 56-63, scene
 * 64-79, little-endian. */
static void scheduler_pack(UINT8 index, const scheduler_event_t *e, UINT8 *p) {
  // The fields are widened before the shift because many of them lie above bit 31. Index 2 and
  // year 24 with the rest 0 give 2 | 24 << 4 = 0x182, sent as 0x82, 0x01 and zeros.
  const UINT64 bits = (UINT64)(index & 0x0F) | (UINT64)(e->year & 0x7F) << 4 |
                      (UINT64)(e->month & 0x0FFF) << 11 | (UINT64)(e->day & 0x1F) << 23 |
                      (UINT64)(e->hour & 0x1F) << 28 | (UINT64)(e->minute & 0x3F) << 33 |
                      (UINT64)(e->second & 0x3F) << 39 | (UINT64)(e->day_of_week & 0x7F) << 45 |
                      (UINT64)(e->action & 0x0F) << 52 |
                      (UINT64)mesh_time_ms_to_transtime(e->transition_time) << 56;
  for (int i = 0; i < 8; i++)
    p[i] = (UINT8)(bits >> (8 * i));
  p[8] = (UINT8)e->scene_number;
  p[9] = (UINT8)(e->scene_number >> 8);
}

static void scheduler_server_action_status_send(tavra_bt_mesh_event_t *p_event, UINT8 index) {
  scheduler_event_t entry;
  UINT8 buf[10];
  // An empty slot is still answered, with zero fields and the action that means none.
  if (!scheduler_read_entry(index, &entry)) {
    memset(&entry, 0, sizeof(entry));
    entry.action = MESH_SCHEDULER_ACTION_NONE;
  }
  scheduler_pack(index, &entry, buf);
  mesh_server_send(p_event, MESH_OPCODE_SCHEDULER_ACTION_STATUS, buf, sizeof(buf));
}

static void scheduler_server_send_status(tavra_bt_mesh_event_t *p_event) {
  UINT16 mask = 0;
  // Bit i stands for slot i: entries in slots 0 and 3 give 0x0009, sent as 0x09, 0x00. A stored
  // entry whose action is none counts as empty.
  for (UINT8 i = 0; i < tavra_bt_mesh_scheduler_events_max_num && i < 16; i++) {
    scheduler_event_t entry;
    if (scheduler_read_entry(i, &entry) && entry.action != MESH_SCHEDULER_ACTION_NONE)
      mask = (UINT16)(mask | 1u << i);
  }
  const UINT8 buf[2] = {(UINT8)mask, (UINT8)(mask >> 8)};
  mesh_server_send(p_event, MESH_OPCODE_SCHEDULER_STATUS, buf, 2);
}

tavra_bool_t tavra_bt_mesh_model_scheduler_server_message_handler(tavra_bt_mesh_event_t *p_event,
                                                                  const UINT8 *p_data,
                                                                  UINT16 data_len) {
  const UINT16 op = p_event->opcode;
  if (p_event->model_id == 0xFFFF)
    return op == MESH_OPCODE_SCHEDULER_ACTION_GET || op == MESH_OPCODE_SCHEDULER_GET;
  if (op == MESH_OPCODE_SCHEDULER_GET || op == MESH_OPCODE_LOCAL_GET) {
    if (op == MESH_OPCODE_SCHEDULER_GET && data_len != 0)
      tavra_bt_mesh_release_event(p_event);
    else
      scheduler_server_send_status(tavra_bt_mesh_create_reply_event(p_event));
    return TRUE;
  }
  if (op != MESH_OPCODE_SCHEDULER_ACTION_GET)
    return FALSE;
  // The length is tested first, so p_data[0] is read just when it exists.
  if (data_len != 1 || p_data[0] > 15 || p_data[0] >= tavra_bt_mesh_scheduler_events_max_num)
    tavra_bt_mesh_release_event(p_event);
  else
    scheduler_server_action_status_send(tavra_bt_mesh_create_reply_event(p_event), p_data[0]);
  return TRUE;
}

tavra_bool_t tavra_bt_mesh_model_scheduler_setup_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len) {
  const UINT16 op = p_event->opcode;
  const BOOLEAN own =
      op == MESH_OPCODE_SCHEDULER_ACTION_SET || op == MESH_OPCODE_SCHEDULER_ACTION_SET_UNACKED;
  if (p_event->model_id == 0xFFFF || !own)
    return p_event->model_id == 0xFFFF && own;
  p_event->reply = op == MESH_OPCODE_SCHEDULER_ACTION_SET;
  // The low six bits of byte 7 are the step count of the transition time. Mesh reserves 0x3F for
  // an unknown time, which gives no duration to store.
  if (data_len != 10 || (p_data[7] & 0x3F) == 0x3F) {
    tavra_bt_mesh_release_event(p_event);
    return TRUE;
  }
  UINT64 bits = 0;
  for (int i = 0; i < 8; i++)
    bits |= (UINT64)p_data[i] << (8 * i);
  const UINT8 index = (UINT8)(bits & 0x0F);
  // Four bits allow 0 to 15, but the configured number of entries may be smaller, and the index
  // selects a record id.
  if (index >= tavra_bt_mesh_scheduler_events_max_num) {
    tavra_bt_mesh_release_event(p_event);
    return TRUE;
  }
  scheduler_event_t entry;
  // The struct is stored as raw bytes, so padding is cleared too.
  memset(&entry, 0, sizeof(entry));
  entry.year = (UINT8)((bits >> 4) & 0x7F);
  entry.month = (UINT16)((bits >> 11) & 0x0FFF);
  entry.day = (UINT8)((bits >> 23) & 0x1F);
  entry.hour = (UINT8)((bits >> 28) & 0x1F);
  entry.minute = (UINT8)((bits >> 33) & 0x3F);
  entry.second = (UINT8)((bits >> 39) & 0x3F);
  entry.day_of_week = (UINT8)((bits >> 45) & 0x7F);
  entry.action = (UINT8)((bits >> 52) & 0x0F);
  // Kept in milliseconds, the unit the on/off and scene calls take; scheduler_pack converts it
  // back for the status.
  entry.transition_time = get_transtime_in_ms(p_data[7]);
  entry.scene_number = (UINT16)(p_data[8] | p_data[9] << 8);
  mesh_server_write_record(scheduler_record_id(index), &entry, sizeof(entry));
  if (p_event->reply)
    scheduler_server_action_status_send(tavra_bt_mesh_create_reply_event(p_event), index);
  else
    tavra_bt_mesh_release_event(p_event);
  /* A new entry may be due before the one the timer waits for. */
  scheduler_process_schedule(&mesh_scheduler_server_state);
  return TRUE;
}

/* Calendar steps with carry; the caller keeps days_in_month and day_of_week. */
void next_month(tavra_bt_mesh_time_t *p_time) {
  // Months count from 0, so 11 is the last one and wraps into the next year.
  if (p_time->month == 11) {
    p_time->month = 0;
    p_time->year++;
  } else {
    p_time->month++;
  }
}

void next_day(tavra_bt_mesh_time_t *p_time) {
  // Days count from 0: in a month of 31 days, day 30 gives 31 >= 31 and wraps to 0. days_in_month
  // still describes the old month afterwards, so the caller has to refresh it before stepping
  // further.
  if (p_time->day + 1 >= p_time->days_in_month) {
    p_time->day = 0;
    next_month(p_time);
  } else {
    p_time->day++;
  }
}

void next_hour(tavra_bt_mesh_time_t *p_time) {
  if (p_time->hour == 23) {
    p_time->hour = 0;
    next_day(p_time);
  } else {
    p_time->hour++;
  }
}

void next_minute(tavra_bt_mesh_time_t *p_time) {
  if (p_time->minute == 59) {
    p_time->minute = 0;
    next_hour(p_time);
  } else {
    p_time->minute++;
  }
}

void next_second(tavra_bt_mesh_time_t *p_time) {
  // The carry travels through the functions above: 23:59:59 on the last day of month 11 becomes
  // 00:00:00 on day 0 of month 0 in the next year.
  if (p_time->second == 59) {
    p_time->second = 0;
    next_minute(p_time);
  } else {
    p_time->second++;
  }
}
