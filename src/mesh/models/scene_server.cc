/* The scene server and scene setup server (scene_scheduler_server.h). The register record
 * lists the stored scenes with the record id of each; a scene's record holds what every store
 * hook of every element wrote, in element and model-table order. */
#include <string.h>

#include "mesh/core/mesh_core.h"
#include "mesh/models/generic_servers.h"
#include "mesh/models/mesh_model_server.h"
#include "mesh/models/mesh_models_utils.h"
#include "mesh/models/scene_scheduler_server.h"

// Answers scene get, recall, store and delete messages and keeps the current and target scene in
// this shared state. For a recall, store or delete, the handler sets the event's reply flag and
// passes the event on; the process function finds the scene in the register, acts on its record
// and either replies with the event or releases it. A recall hands the stored bytes back to the
// models in the order in which the store collected them. A recall with a transition time leaves
// the target pending until the timer callback makes it current. The init function must run first,
// because it prepares that timer.
mesh_scene_state_t mesh_scene_server_state;

#define REGISTER_ENTRIES_MAX (MESH_SCENE_RECORD_MAX / sizeof(scene_register_entry_t))

// Working copy of the register. Functions load it on their own stack and, after a change, write
// the used part back whole, so no cached copy has to be kept in step. Entries from num onwards
// hold no data.
typedef struct {
  UINT16 num;
  scene_register_entry_t entries[REGISTER_ENTRIES_MAX];
} scene_register_t;

static void scene_server_timer_callback(uintptr_t param);

// The stored form is the bare array without a count, so num comes from the bytes read; the
// division drops an incomplete last entry.
static void scene_register_read(scene_register_t *p_reg) {
  const UINT16 n = mesh_server_read_record(tavra_bt_mesh_scene_register_nvram_id, p_reg->entries,
                                           sizeof(p_reg->entries));
  p_reg->num = (UINT16)(n / sizeof(scene_register_entry_t));
}

static void scene_register_write(const scene_register_t *p_reg) {
  mesh_server_write_record(tavra_bt_mesh_scene_register_nvram_id, p_reg->entries,
                           (UINT16)(p_reg->num * sizeof(scene_register_entry_t)));
}

/* The register entry of a scene, or -1. */
static int scene_register_find(const scene_register_t *p_reg, UINT16 scene_number) {
  for (UINT16 i = 0; i < p_reg->num; i++)
    if (p_reg->entries[i].scene_number == scene_number)
      return i;
  return -1;
}

// *p_id is written just on TRUE, so a caller must test the result before using the id.
tavra_bool_t scene_server_find_nvram_id(UINT16 scene_number, UINT16 *p_id) {
  scene_register_t reg;
  scene_register_read(&reg);
  const int i = scene_register_find(&reg, scene_number);
  if (i < 0)
    return FALSE;
  *p_id = reg.entries[i].nvram_id;
  return TRUE;
}

/* A record id for a new scene: the lowest of the range that no entry uses, entered in the
 * register. FALSE when the register or the range is full. */
tavra_bool_t scene_server_allocate_nvram_id(UINT16 scene_number, UINT16 *p_id) {
  scene_register_t reg;
  scene_register_read(&reg);
  if (reg.num * sizeof(scene_register_entry_t) >= MESH_SCENE_REGISTER_MAX)
    return FALSE;
  // The end id is exclusive. If entries use start and start + 2, the first pass finds start taken
  // and the second returns start + 1.
  for (UINT16 id = tavra_bt_mesh_scene_nvram_id_start; id < tavra_bt_mesh_scene_nvram_id_end;
       id++) {
    BOOLEAN used = FALSE;
    for (UINT16 i = 0; i < reg.num && !used; i++)
      used = reg.entries[i].nvram_id == id;
    if (used)
      continue;
    reg.entries[reg.num].scene_number = scene_number;
    reg.entries[reg.num].nvram_id = id;
    reg.num++;
    // This reserves the id before the scene has a record; scene_server_process_store writes the
    // record under it later.
    scene_register_write(&reg);
    *p_id = id;
    return TRUE;
  }
  return FALSE;
}

/* Removes the scene from the register (the last entry takes its place) and deletes its
 * record. FALSE when it was not stored. */
tavra_bool_t scene_server_free_nvram_id(UINT16 scene_number) {
  scene_register_t reg;
  scene_register_read(&reg);
  const int i = scene_register_find(&reg, scene_number);
  if (i < 0)
    return FALSE;
  // Copied out first, because the next line overwrites the slot and the record is deleted by this
  // id further down.
  const UINT16 id = reg.entries[i].nvram_id;
  // Order is not kept: removing A from A, B, C leaves C, B. The last entry is copied onto itself
  // and dropped by the smaller num.
  reg.entries[i] = reg.entries[reg.num - 1];
  reg.num--;
  // The register goes first: if the second write never happens, an unlisted record remains, and
  // its id counts as free and can be overwritten by a later store.
  scene_register_write(&reg);
  mesh_server_write_record(id, NULL, 0);
  return TRUE;
}

// The record ids are known from the register alone, so the register has to be deleted last.
void scene_server_delete_all(void) {
  scene_register_t reg;
  scene_register_read(&reg);
  for (UINT16 i = 0; i < reg.num; i++)
    mesh_server_write_record(reg.entries[i].nvram_id, NULL, 0);
  mesh_server_write_record(tavra_bt_mesh_scene_register_nvram_id, NULL, 0);
}

void tavra_bt_mesh_model_scene_server_init(tavra_bt_mesh_scene_server_callback_t p_callback,
                                           tavra_bool_t is_provisioned) {
  if (!is_provisioned)
    scene_server_delete_all();
  mesh_scene_state_t *p = &mesh_scene_server_state;
  // The memset below would wipe the timer structure while the timer is still running, so it is
  // stopped first.
  if (tavra_is_timer_in_use(&p->timer))
    tavra_stop_timer(&p->timer);
  memset(p, 0, sizeof(*p));
  p->p_parent_callback = p_callback;
  tavra_init_timer(&p->timer, scene_server_timer_callback, 0, TAVRA_MILLI_SECONDS_TIMER);
}

// Zero stands for no current scene, which works because the message handlers refuse scene number
// 0. A pending target and its timer are left alone.
void tavra_bt_mesh_model_scene_data_changed(void) {
  mesh_scene_server_state.current_scene = 0;
}

static void scene_server_timer_callback(uintptr_t param) {
  mesh_scene_state_t *p = &mesh_scene_server_state;
  p->current_scene = p->target_scene;
  p->target_scene = 0;
}

// Low byte first, as mesh model messages carry their 16-bit fields: 0x1234 becomes 0x34, 0x12.
static void put16(UINT8 *p, UINT16 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
}

// The timer selects the form: 3 bytes when it is idle, 6 with the target scene and remaining time
// while a recall runs.
void scene_server_send_status(tavra_bt_mesh_event_t *p_event, UINT8 status) {
  mesh_scene_state_t *p = &mesh_scene_server_state;
  UINT8 buf[6];
  UINT16 len = 3;
  buf[0] = status;
  put16(buf + 1, p->current_scene);
  if (tavra_is_timer_in_use(&p->timer)) {
    const UINT64 now = tavra_bt_mesh_core_get_tick_count();
    // The comparison keeps the unsigned subtraction from wrapping once the time has passed. With
    // completion at 5000, tick 4200 gives 800 ms and tick 5001 gives 0.
    const UINT64 left = p->recall_complete_time > now ? p->recall_complete_time - now : 0;
    put16(buf + 3, p->target_scene);
    buf[5] = mesh_time_ms_to_transtime((UINT32)left);
    len = 6;
  }
  mesh_server_send(p_event, MESH_OPCODE_SCENE_STATUS, buf, len);
}

void scene_server_register_status_send(tavra_bt_mesh_event_t *p_event, UINT8 status) {
  scene_register_t reg;
  scene_register_read(&reg);
  // Status, current scene, then two bytes per stored scene: three scenes make 3 + 2 * 3 = 9 bytes,
  // an empty register 3.
  UINT8 buf[3 + 2 * REGISTER_ENTRIES_MAX];
  buf[0] = status;
  put16(buf + 1, mesh_scene_server_state.current_scene);
  for (UINT16 i = 0; i < reg.num; i++)
    put16(buf + 3 + 2 * i, reg.entries[i].scene_number);
  mesh_server_send(p_event, MESH_OPCODE_SCENE_REGISTER_STATUS, buf, (UINT16)(3 + 2 * reg.num));
}

// Shared by the recall message and the scheduler. It takes over p_event: whichever path is taken,
// the event becomes a reply or is released. transition_time is in milliseconds, and 0 makes the
// scene current at once.
void mesh_scene_server_execute_recall(tavra_bt_mesh_event_t *p_event, UINT16 scene_number,
                                      UINT32 transition_time, UINT32 delay) {
  mesh_scene_state_t *p = &mesh_scene_server_state;
  UINT16 id;
  // Tested before the timer is touched, so asking for an unknown scene does not disturb a recall
  // in progress.
  if (!scene_server_find_nvram_id(scene_number, &id)) {
    if (p_event->reply)
      scene_server_send_status(tavra_bt_mesh_create_reply_event(p_event),
                               MESH_SCENE_STATUS_NOT_FOUND);
    else
      tavra_bt_mesh_release_event(p_event);
    return;
  }
  // A new recall replaces a running one; the old timer would otherwise end the new transition too
  // early.
  if (tavra_is_timer_in_use(&p->timer))
    tavra_stop_timer(&p->timer);
  if (transition_time != 0) {
    p->current_scene = 0;
    p->target_scene = scene_number;
    p->recall_complete_time = tavra_bt_mesh_core_get_tick_count() + transition_time;
    tavra_start_timer(&p->timer, transition_time);
  } else {
    p->current_scene = scene_number;
    p->target_scene = 0;
  }
  // Sent after the state is set, so that the status shows the new scene. The event is given away
  // here and must not be used below.
  if (p_event->reply)
    scene_server_send_status(tavra_bt_mesh_create_reply_event(p_event), MESH_SCENE_STATUS_SUCCESS);
  else
    tavra_bt_mesh_release_event(p_event);

  UINT8 buf[MESH_SCENE_RECORD_MAX];
  UINT16 left = mesh_server_read_record(id, buf, sizeof(buf));
  if (tavra_bt_mesh_model_trace_enabled && left != 0)
    mesh_dump_hex(buf, left);
  UINT8 *pos = buf;
  // The record carries no model tags or lengths, so this walk must match the one in
  // scene_server_process_store. A hook added to or removed from the table shifts the bytes that
  // later models read from older records.
  for (UINT8 e = 0; e < mesh_server_elements_num() && left != 0; e++) {
    const tavra_bt_mesh_core_config_element_t *el = mesh_server_element_config(e);
    for (UINT8 m = 0; m < el->models_num && left != 0; m++) {
      if (el->models[m].p_scene_recall_handler == NULL)
        continue;
      // The hook returns the bytes it consumed. With 10 left and 4 used, the next hook gets 6; at
      // 0 the walk ends and later hooks are not called.
      UINT16 used = el->models[m].p_scene_recall_handler(e, pos, left, transition_time, delay);
      // A larger return value would wrap left and push pos past the data.
      if (used > left)
        used = left;
      pos += used;
      left = (UINT16)(left - used);
    }
  }
}

static void scene_server_process_store(tavra_bt_mesh_event_t *p_event, const UINT8 *p_data,
                                       UINT16 len) {
  // A wrong length is mapped to scene 0, so both cases share one exit, which drops the message
  // without a reply.
  const UINT16 scene = (UINT16)(len == 2 ? p_data[0] | p_data[1] << 8 : 0);
  if (scene == 0) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  UINT16 id;
  // Storing a known scene reuses its id and replaces its record; the allocation is tried just when
  // the lookup fails.
  if (!scene_server_find_nvram_id(scene, &id) && !scene_server_allocate_nvram_id(scene, &id)) {
    if (p_event->reply)
      scene_server_register_status_send(tavra_bt_mesh_create_reply_event(p_event),
                                        MESH_SCENE_STATUS_REGISTER_FULL);
    else
      tavra_bt_mesh_release_event(p_event);
    return;
  }
  mesh_scene_server_state.current_scene = scene;
  UINT8 buf[MESH_SCENE_RECORD_MAX];
  UINT16 used = 0;
  for (UINT8 e = 0; e < mesh_server_elements_num(); e++) {
    const tavra_bt_mesh_core_config_element_t *el = mesh_server_element_config(e);
    for (UINT8 m = 0; m < el->models_num; m++) {
      if (el->models[m].p_scene_store_handler == NULL)
        continue;
      UINT16 n = el->models[m].p_scene_store_handler(e, buf + used, (UINT16)(sizeof(buf) - used));
      // Keeps used within the buffer when a hook reports more than the space it was offered.
      if (n > sizeof(buf) - used)
        n = (UINT16)(sizeof(buf) - used);
      used = (UINT16)(used + n);
    }
  }
  mesh_server_write_record(id, buf, used);
  if (p_event->reply)
    scene_server_register_status_send(tavra_bt_mesh_create_reply_event(p_event),
                                      MESH_SCENE_STATUS_SUCCESS);
  else
    tavra_bt_mesh_release_event(p_event);
}

static void scene_server_process_delete(tavra_bt_mesh_event_t *p_event, const UINT8 *p_data,
                                        UINT16 len) {
  const UINT16 scene = (UINT16)(len == 2 ? p_data[0] | p_data[1] << 8 : 0);
  if (scene == 0) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  UINT8 status = MESH_SCENE_STATUS_NOT_FOUND;
  mesh_scene_state_t *p = &mesh_scene_server_state;
  if (scene_server_free_nvram_id(scene)) {
    status = MESH_SCENE_STATUS_SUCCESS;
    if (p->current_scene == scene)
      p->current_scene = 0;
    /* A scene deleted during its own recall never becomes current: the recall's end is
     * dropped (the models finish their transitions on their own). */
    if (p->target_scene == scene) {
      if (tavra_is_timer_in_use(&p->timer))
        tavra_stop_timer(&p->timer);
      p->target_scene = 0;
    }
  }
  if (p_event->reply)
    scene_server_register_status_send(tavra_bt_mesh_create_reply_event(p_event), status);
  else
    tavra_bt_mesh_release_event(p_event);
}

static void scene_server_process_recall(tavra_bt_mesh_event_t *p_event, const UINT8 *p_data,
                                        UINT16 len) {
  mesh_scene_state_t *p = &mesh_scene_server_state;
  UINT32 time, delay;
  const UINT16 scene = (UINT16)(len >= 2 ? p_data[0] | p_data[1] << 8 : 0);
  // The length is tested before p_data[2] is read. Three bytes carry no transition fields, so NULL
  // is passed for them.
  if ((len != 3 && len != 5) || scene == 0 ||
      !mesh_server_transition_params(len == 5 ? p_data + 3 : NULL, &time, &delay)) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  const UINT8 tid = p_data[2];
  // A repeated message gets a status but does not run the recall again, which would restart the
  // transition.
  if (mesh_server_is_repeated_transaction(&p->transaction_id, &p->src, &p->dst, &p->time_stamp,
                                          p_event, tid)) {
    if (p_event->reply)
      scene_server_send_status(tavra_bt_mesh_create_reply_event(p_event),
                               MESH_SCENE_STATUS_SUCCESS);
    else
      tavra_bt_mesh_release_event(p_event);
    return;
  }
  // Has to come before the recall, which gives p_event away.
  mesh_server_store_transaction(&p->transaction_id, &p->src, &p->dst, &p->time_stamp, p_event, tid);
  mesh_scene_server_execute_recall(p_event, scene, time, delay);
}

tavra_bool_t tavra_bt_mesh_model_scene_server_message_handler(tavra_bt_mesh_event_t *p_event,
                                                              const UINT8 *p_data,
                                                              UINT16 data_len) {
  const UINT16 op = p_event->opcode;
  // With model id 0xFFFF the call just asks whether the opcode belongs here, and the event is not
  // consumed. The range test relies on the recall opcodes lying between the two get opcodes.
  if (p_event->model_id == 0xFFFF)
    return op >= MESH_OPCODE_SCENE_GET && op <= MESH_OPCODE_SCENE_REGISTER_GET;
  switch (op) {
    case MESH_OPCODE_SCENE_GET:
    case MESH_OPCODE_LOCAL_GET:
    case MESH_OPCODE_SCENE_REGISTER_GET:
      if (op != MESH_OPCODE_LOCAL_GET && data_len != 0)
        tavra_bt_mesh_release_event(p_event);
      else if (op == MESH_OPCODE_SCENE_REGISTER_GET)
        scene_server_register_status_send(tavra_bt_mesh_create_reply_event(p_event),
                                          MESH_SCENE_STATUS_SUCCESS);
      else
        scene_server_send_status(tavra_bt_mesh_create_reply_event(p_event),
                                 MESH_SCENE_STATUS_SUCCESS);
      return TRUE;
    case MESH_OPCODE_SCENE_RECALL:
    case MESH_OPCODE_SCENE_RECALL_UNACKED:
      p_event->reply = op == MESH_OPCODE_SCENE_RECALL;
      scene_server_process_recall(p_event, p_data, data_len);
      return TRUE;
    default:
      return FALSE;
  }
}

tavra_bool_t tavra_bt_mesh_model_scene_setup_server_message_handler(tavra_bt_mesh_event_t *p_event,
                                                                    const UINT8 *p_data,
                                                                    UINT16 data_len) {
  const UINT16 op = p_event->opcode;
  const BOOLEAN store = op == MESH_OPCODE_SCENE_STORE || op == MESH_OPCODE_SCENE_STORE_UNACKED;
  const BOOLEAN del = op == MESH_OPCODE_SCENE_DELETE || op == MESH_OPCODE_SCENE_DELETE_UNACKED;
  // FALSE for a foreign opcode leaves the event with the caller; past this line the event is
  // consumed.
  if (p_event->model_id == 0xFFFF || (!store && !del))
    return p_event->model_id == 0xFFFF && (store || del);
  p_event->reply = op == MESH_OPCODE_SCENE_STORE || op == MESH_OPCODE_SCENE_DELETE;
  if (store)
    scene_server_process_store(p_event, p_data, data_len);
  else
    scene_server_process_delete(p_event, p_data, data_len);
  return TRUE;
}
