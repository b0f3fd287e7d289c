/* The Health Server: one server per element that carries the model (at most one per element,
 * and only when element 0 carries the first), each with its fault list, fast period divisor,
 * attention timer and Current Status publication timer. Faults and divisor are stored as one
 * record for all servers and written at every change. Stack task only. */
#include "mesh/core/health.h"

#include <stddef.h>
#include <string.h>

#include "mesh/core/access_layer.h"
#include "mesh/core/mesh_core_api.h"

#define HEALTH_TRACE(d, ...) MESH_CORE_TRACE(MESH_CORE_FID_HEALTH, d, __VA_ARGS__)

// Only meaningful together with MESH_COMPANY_ID_BT_SIG: a vendor model may carry the same number,
// so each match on this id also checks the company.
#define HEALTH_MODEL_ID 0x0002
// Opcodes below 0x80 take one octet on air and the 0x80xx ones two. Both fault-carrying statuses
// therefore have a 4-octet head (opcode, test id, two company octets) in front of the faults.
#define HEALTH_OP_CURRENT_STATUS 0x04
#define HEALTH_OP_FAULT_STATUS 0x05
#define HEALTH_OP_ATTENTION_GET 0x8004
#define HEALTH_OP_ATTENTION_SET 0x8005
#define HEALTH_OP_ATTENTION_SET_UNACKED 0x8006
#define HEALTH_OP_ATTENTION_STATUS 0x8007
#define HEALTH_OP_FAULT_CLEAR 0x802F
#define HEALTH_OP_FAULT_CLEAR_UNACKED 0x8030
#define HEALTH_OP_FAULT_GET 0x8031
#define HEALTH_OP_FAULT_TEST 0x8032
#define HEALTH_OP_FAULT_TEST_UNACKED 0x8033
#define HEALTH_OP_PERIOD_GET 0x8034
#define HEALTH_OP_PERIOD_SET 0x8035
#define HEALTH_OP_PERIOD_SET_UNACKED 0x8036
#define HEALTH_OP_PERIOD_STATUS 0x8037
// Returned by the application's fault test callback in place of a fault count. It has to be tested
// before health_faults_set_ sees it, since the clamp there would turn 0xFF into a full list of
// HEALTH_FAULTS_MAX faults.
#define HEALTH_TEST_NOT_SUPPORTED 0xFF

// The records are stored as raw bytes, one behind the other, so a changed layout would no longer
// match what is already in storage.
static_assert(sizeof(tHEALTH_NVM_STATE) == 21, "stored health state is 21 bytes");

// Two parallel arrays under one server index: elements[i] holds the run-time part and
// health_nvm_state[i] the stored part of the same server. health_init allocates both and
// health_free clears both, so neither may be resized or reordered alone.
tHEALTH_STATE *health_state_;
tHEALTH_NVM_STATE *health_nvm_state;

// Doubles as the guard against a missing state: with health_state_ NULL it gives 0, so loops and
// index checks built on it never touch the arrays.
static UINT8 health_count(void) {
  return health_state_ != NULL ? health_state_->count : 0;
}

// The server keeps its row as element plus model index and the address is worked out at each use.
// The caller must pass an entry that health_init_cb_ has filled.
static tFOUNDATION_NVM_MODEL *health_model(const tHEALTH_STATE_ELEMENT *e) {
  return foundation_element_models(e->p_elem) + e->model_idx;
}

static UINT8 health_element_idx(UINT8 idx) {
  return health_state_->elements[idx].p_elem->idx;
}

/* The server index of an element, or 0xFF. */
static UINT8 health_find_server(UINT8 element_idx) {
  for (UINT8 i = 0; i < health_count(); i++) {
    if (health_element_idx(i) == element_idx)
      return i;
  }
  return 0xFF;
}

// Matches by address, not content: p_model must point into the element's own model rows, and a
// copy of the row finds nothing.
tHEALTH_STATE_ELEMENT *health_find_state_element(const tFOUNDATION_NVM_MODEL *p_model) {
  for (UINT8 i = 0; i < health_count(); i++) {
    if (health_model(&health_state_->elements[i]) == p_model)
      return &health_state_->elements[i];
  }
  return NULL;
}

// Writes the records of all servers in one go, for example 42 bytes for two servers, and succeeds
// only when the full length was written.
tavra_bool_t health_write_config_(void) {
  const UINT16 len = (UINT16)(health_count() * sizeof(tHEALTH_NVM_STATE));
  tavra_result_t res;
  return mesh_write_node_info(tavra_bt_mesh_core_nvm_idx_health_state, (UINT8 *)health_nvm_state,
                              len, &res) == len;
}

/* ---- publication ---- */

static void health_update_timer(UINT8 idx) {
  tHEALTH_STATE_ELEMENT *e = &health_state_->elements[idx];
  tavra_stop_timer(&e->timer);
  e->timer_end = 0;
  const tFOUNDATION_NVM_MODEL *md = health_model(e);
  // No publish address, or a period whose low six bits are zero, means no periodic publication;
  // the timer has already been stopped above.
  if (md->publish.address == 0 || (md->publish.period & 0x3F) == 0)
    return;
  UINT32 interval = foundation_period_to_ms(md->publish.period);
  // The divisor counts as a power of two and only while faults are registered: 10000 ms with a
  // fast_period_log of 3 becomes 1250 ms. A short period can be shifted down to 0, as 100 ms is by
  // 7, and is then not armed.
  if (health_nvm_state[idx].faults_number != 0)
    interval >>= health_nvm_state[idx].fast_period_log;
  if (interval == 0)
    return;
  e->timer_end = tavra_bt_mesh_core_get_tick_count() + interval;
  tavra_start_timer(&e->timer, interval);
}

/* Current Status: the registered faults with their company, or none under the node's
 * company. */
static UINT16 health_build_current_status(UINT8 idx, UINT8 *msg) {
  const tHEALTH_NVM_STATE *st = &health_nvm_state[idx];
  const BOOLEAN faults = st->faults_number != 0;
  const UINT16 company =
      faults ? st->company_id : (mesh_core_config != NULL ? mesh_core_config->company_id : 0);
  UINT8 *p = msg;
  *p++ = HEALTH_OP_CURRENT_STATUS;
  *p++ = st->test_id;
  *p++ = (UINT8)company;
  *p++ = (UINT8)(company >> 8);
  if (faults) {
    memcpy(p, st->fault_array, st->faults_number);
    p += st->faults_number;
  }
  return (UINT16)(p - msg);
}

// Expects the local app key index, which the caller has looked up from the key index in the
// publication settings. Address, TTL and credentials come from the model's publication settings,
// not from a received message.
static void health_send_current_status_(UINT8 idx, UINT8 local_app_idx) {
  const tHEALTH_STATE_ELEMENT *e = &health_state_->elements[idx];
  const tFOUNDATION_NVM_MODEL *md = health_model(e);
  UINT8 msg[4 + HEALTH_FAULTS_MAX];
  const UINT16 len = health_build_current_status(idx, msg);
  access_layer_send(msg, len, local_app_idx, e->p_elem->idx, md->publish.address, md->publish.ttl,
                    md->publish.flags & FOUNDATION_PUB_FLAG_FRIEND_CRED, NULL, NULL);
}

// The timer carries the server index instead of a pointer, and the index is checked against the
// current count, so a callback arriving with no servers set up does nothing.
static void health_timer_callback(uintptr_t param) {
  const UINT8 idx = (UINT8)param;
  if (idx >= health_count())
    return;
  tHEALTH_STATE_ELEMENT *e = &health_state_->elements[idx];
  e->timer_end = 0;
  const tFOUNDATION_NVM_MODEL *md = health_model(e);
  UINT8 app, net;
  UINT16 net_global;
  // Without the key nothing is sent and the timer is not rearmed. Periodic publication rests until
  // something calls health_update_timer again, such as a publication change.
  if (!foundation_find_appkey_(md->publish.app_key_idx, &app, &net, &net_global)) {
    HEALTH_TRACE(2, "Health timer: no app key:%x\n", md->publish.app_key_idx);
    return;
  }
  health_send_current_status_(idx, app);
  // The timer is armed for one interval at a time, so each run schedules the next one and picks up
  // the fault state and divisor of that moment.
  health_update_timer(idx);
}

// Called for a change on any model; those other than the Health Server, and elements without a
// server, are passed over.
void health_on_publication_change(UINT8 element_idx, UINT16 company_id, UINT16 model_id) {
  if (company_id != MESH_COMPANY_ID_BT_SIG || model_id != HEALTH_MODEL_ID)
    return;
  const UINT8 idx = health_find_server(element_idx);
  if (idx != 0xFF)
    health_update_timer(idx);
}

UINT64 health_get_earliest_timer_end(void) {
  return 0;
}

/* ---- attention ---- */

static void health_attention_timer_callback(uintptr_t param) {
  const UINT8 idx = (UINT8)param;
  if (idx >= health_count())
    return;
  /* The application hears of the end even when the timer fires after the recorded end. */
  health_state_->elements[idx].attention_end = 0;
  if (health_state_->attention_cb != NULL)
    health_state_->attention_cb(health_element_idx(idx), 0);
}

// Whole seconds left, rounded down, but at least 1 while the end has not passed, so that 0 is
// reported only when attention is off: 2999 ms left gives 2 and 400 ms gives 1.
static UINT8 health_attention_remaining(UINT8 idx) {
  const UINT64 end = health_state_->elements[idx].attention_end;
  const UINT64 now = tavra_bt_mesh_core_get_tick_count();
  if (end == 0 || end < now)
    return 0;
  const UINT64 s = (end - now) / 1000;
  return s == 0 ? 1 : s > 255 ? 255 : (UINT8)s;
}

// Value is in seconds and replaces a running countdown instead of adding to it: 5 sets the end
// 5000 ms from now, 0 ends attention at once. An attention_end other than 0 marks it as running.
static void health_attention_set_(UINT8 idx, UINT8 value) {
  tHEALTH_STATE_ELEMENT *e = &health_state_->elements[idx];
  const BOOLEAN running = e->attention_end != 0;
  if (running) {
    tavra_stop_timer(&e->attention_timer);
    e->attention_end = 0;
  }
  if (value != 0) {
    e->attention_end = tavra_bt_mesh_core_get_tick_count() + (UINT64)value * 1000;
    tavra_start_timer(&e->attention_timer, (UINT32)value * 1000);
  }
  // The application hears of each new value and of a stop, but not of a 0 that arrives while
  // attention was already off.
  if ((running || value != 0) && health_state_->attention_cb != NULL)
    health_state_->attention_cb(e->p_elem->idx, value);
}

void health_handle_attention_set(UINT8 element_idx, UINT8 attention) {
  const UINT8 idx = health_find_server(element_idx);
  if (idx != 0xFF)
    health_attention_set_(idx, attention);
}

/* ---- faults ---- */

static BOOLEAN health_faults_set_(UINT8 idx, UINT8 test_id, UINT16 company_id, UINT8 n,
                                  const UINT8 *faults) {
  tHEALTH_NVM_STATE *st = &health_nvm_state[idx];
  const UINT8 before = st->faults_number;
  if (n > HEALTH_FAULTS_MAX)
    n = HEALTH_FAULTS_MAX;
  if (test_id == st->test_id && company_id == st->company_id) {
    // Adds only codes not yet listed: 1, 2 merged with 2, 3 gives 1, 2, 3. The search covers codes
    // added in this same loop, so repeats in the input are dropped too, as is whatever exceeds
    // HEALTH_FAULTS_MAX.
    for (UINT8 i = 0; i < n && st->faults_number < HEALTH_FAULTS_MAX; i++) {
      if (memchr(st->fault_array, faults[i], st->faults_number) == NULL)
        st->fault_array[st->faults_number++] = faults[i];
    }
    if (st->faults_number == before)
      return FALSE;
  } else {
    st->test_id = test_id;
    st->company_id = company_id;
    st->faults_number = n;
    if (n != 0)
      memcpy(st->fault_array, faults, n);
  }
  health_write_config_();
  // Only the step between no faults and some changes the publication interval. Going from 2 faults
  // to 3 leaves the running timer alone, so new faults do not keep pushing the next status back.
  if ((before == 0) != (st->faults_number == 0))
    health_update_timer(idx);
  return TRUE;
}

tavra_bool_t tavra_bt_mesh_core_health_set_faults(UINT8 element_idx, UINT8 test_id,
                                                  UINT16 company_id, UINT8 faults_number,
                                                  const UINT8 *fault_array) {
  const UINT8 idx = health_find_server(element_idx);
  if (idx == 0xFF)
    return FALSE;
  // The result is ignored on purpose of the interface: the caller gets FALSE only for an element
  // without a server, and TRUE also when all faults were already listed.
  health_faults_set_(idx, test_id, company_id, faults_number, fault_array);
  return TRUE;
}

/* ---- messages ---- */

static void health_reply(const tavra_bt_mesh_event_t *p_event, UINT8 local_app_idx,
                         const UINT8 *msg, UINT16 len, UINT8 ttl) {
  access_layer_send(msg, len, local_app_idx, 0, p_event->src, ttl, p_event->credential_flag, NULL,
                    MESH_REPLY_MARKER);
}

// The buffer fits a two-octet opcode and one value, which suits the attention and period statuses;
// a longer status needs its own builder.
static void health_send_status_(const tavra_bt_mesh_event_t *p_event, UINT8 local_app_idx,
                                UINT16 opcode, UINT8 value) {
  UINT8 msg[3];
  UINT8 *p = mesh_core_op2be(msg, opcode);
  *p++ = value;
  health_reply(p_event, local_app_idx, msg, (UINT16)(p - msg), MESH_USE_DEFAULT_TTL);
}

/* Fault Status for the asked company: its faults only when they were registered for it. */
static void health_send_fault_status_(UINT8 idx, const tavra_bt_mesh_event_t *p_event,
                                      UINT8 local_app_idx, UINT16 company_id, UINT8 ttl) {
  const tHEALTH_NVM_STATE *st = &health_nvm_state[idx];
  UINT8 msg[4 + HEALTH_FAULTS_MAX];
  UINT8 *p = msg;
  *p++ = HEALTH_OP_FAULT_STATUS;
  *p++ = st->test_id;
  *p++ = (UINT8)company_id;
  *p++ = (UINT8)(company_id >> 8);
  if (st->faults_number != 0 && st->company_id == company_id) {
    memcpy(p, st->fault_array, st->faults_number);
    p += st->faults_number;
  }
  health_reply(p_event, local_app_idx, msg, (UINT16)(p - msg), ttl);
}

// Relies on the opcodes being numbered without gaps: 0x8004 to 0x8006 and 0x802F to 0x8036. The
// statuses 0x8007 and 0x8037 lie just outside, so the server does not take them as requests.
static BOOLEAN health_is_server_opcode(UINT16 opcode) {
  return (opcode >= HEALTH_OP_ATTENTION_GET && opcode <= HEALTH_OP_ATTENTION_SET_UNACKED) ||
         (opcode >= HEALTH_OP_FAULT_CLEAR && opcode <= HEALTH_OP_PERIOD_SET_UNACKED);
}

// The exact parameter length each request must have, which lets the handlers read params without
// checks of their own. The default covers the requests that carry just a company id; call it only
// for opcodes health_is_server_opcode accepts.
static UINT16 health_msg_len(UINT16 opcode) {
  switch (opcode) {
    case HEALTH_OP_ATTENTION_GET:
    case HEALTH_OP_PERIOD_GET:
      return 0;
    case HEALTH_OP_ATTENTION_SET:
    case HEALTH_OP_ATTENTION_SET_UNACKED:
    case HEALTH_OP_PERIOD_SET:
    case HEALTH_OP_PERIOD_SET_UNACKED:
      return 1;
    case HEALTH_OP_FAULT_TEST:
    case HEALTH_OP_FAULT_TEST_UNACKED:
      return 3;
    default:
      return 2;
  }
}

static void health_handle_fault_clear_(UINT8 idx, const tavra_bt_mesh_event_t *p_event,
                                       UINT8 app, UINT16 company_id, BOOLEAN acked) {
  tHEALTH_NVM_STATE *st = &health_nvm_state[idx];
  // An already empty list costs no storage write and leaves the timer running as it is; the
  // acknowledged form is answered either way.
  if (st->faults_number != 0) {
    st->faults_number = 0;
    health_write_config_();
    health_update_timer(idx);
  }
  if (acked)
    health_send_fault_status_(idx, p_event, app, company_id, MESH_USE_DEFAULT_TTL);
}

static void health_handle_fault_test_(UINT8 idx, const tavra_bt_mesh_event_t *p_event, UINT8 app,
                                      const UINT8 *params, BOOLEAN acked) {
  const UINT8 test_id = params[0];
  const UINT16 company_id = (UINT16)(params[1] | (params[2] << 8));
  UINT8 faults[HEALTH_FAULTS_MAX];
  UINT8 n = 0;
  // Without a callback the test counts as run with no faults found. The count stays 0, so the
  // unset faults array is never read.
  if (health_state_->fault_test_cb != NULL)
    n = health_state_->fault_test_cb(health_element_idx(idx), test_id, company_id,
                                     HEALTH_FAULTS_MAX, faults);
  // An unsupported test changes nothing and gets no answer, even in its acknowledged form.
  if (n == HEALTH_TEST_NOT_SUPPORTED)
    return;
  health_faults_set_(idx, test_id, company_id, n, faults);
  if (acked)
    health_send_fault_status_(idx, p_event, app, company_id, MESH_USE_DEFAULT_TTL);
}

static void health_handle_period_set_(UINT8 idx, const tavra_bt_mesh_event_t *p_event, UINT8 app,
                                      UINT8 divisor, BOOLEAN acked) {
  // A divisor out of range is dropped without a status, which also keeps the shift in
  // health_update_timer within bounds for values set here.
  if (divisor > HEALTH_DIVISOR_MAX)
    return;
  tHEALTH_NVM_STATE *st = &health_nvm_state[idx];
  if (divisor != st->fast_period_log) {
    st->fast_period_log = divisor;
    health_write_config_();
    health_update_timer(idx);
  }
  if (acked)
    health_send_status_(p_event, app, HEALTH_OP_PERIOD_STATUS, st->fast_period_log);
}

// TRUE means the event was consumed and released, so the caller must not touch it again; on FALSE
// it has not been released here.
tavra_bool_t health_handle(tavra_bt_mesh_event_t *p_event, const UINT8 *params,
                           UINT16 params_len) {
  if (p_event == NULL)
    return FALSE;
  // A model id of 0xFFFF only asks whether the opcode belongs to this server. Nothing is handled
  // or released, whatever the answer.
  if (p_event->model_id == 0xFFFF)
    return health_is_server_opcode(p_event->opcode);
  const UINT8 idx = health_find_server(p_event->element_idx);
  UINT8 app, net;
  UINT16 net_global;
  if (!foundation_find_appkey_(p_event->app_key_idx, &app, &net, &net_global)) {
    HEALTH_TRACE(1, "Received health msg: Drop no such appkey:%x\n", p_event->app_key_idx);
    return FALSE;
  }
  const UINT16 op = p_event->opcode;
  if (!health_is_server_opcode(op))
    return FALSE;
  HEALTH_TRACE(3, "Received health msg: opcode:%x len:%d\n", op, params_len);
  // A wrong length or an element without a server gets no answer, yet the message still counts as
  // taken and is released below.
  if (idx != 0xFF && params_len == health_msg_len(op)) {
    switch (op) {
      case HEALTH_OP_ATTENTION_GET:
        health_send_status_(p_event, app, HEALTH_OP_ATTENTION_STATUS,
                            health_attention_remaining(idx));
        break;
      case HEALTH_OP_ATTENTION_SET:
      case HEALTH_OP_ATTENTION_SET_UNACKED:
        health_attention_set_(idx, params[0]);
        if (op == HEALTH_OP_ATTENTION_SET)
          health_send_status_(p_event, app, HEALTH_OP_ATTENTION_STATUS, params[0]);
        break;
      case HEALTH_OP_FAULT_CLEAR:
      case HEALTH_OP_FAULT_CLEAR_UNACKED:
        health_handle_fault_clear_(idx, p_event, app, (UINT16)(params[0] | (params[1] << 8)),
                                   op == HEALTH_OP_FAULT_CLEAR);
        break;
      case HEALTH_OP_FAULT_GET:
        health_send_fault_status_(idx, p_event, app, (UINT16)(params[0] | (params[1] << 8)),
                                  p_event->ttl);
        break;
      case HEALTH_OP_FAULT_TEST:
      case HEALTH_OP_FAULT_TEST_UNACKED:
        health_handle_fault_test_(idx, p_event, app, params, op == HEALTH_OP_FAULT_TEST);
        break;
      case HEALTH_OP_PERIOD_GET:
        health_send_status_(p_event, app, HEALTH_OP_PERIOD_STATUS,
                            health_nvm_state[idx].fast_period_log);
        break;
      // Only the two Period Set opcodes can get here, because the opcode check above let through
      // nothing else that lacks a case.
      default:
        health_handle_period_set_(idx, p_event, app, params[0], op == HEALTH_OP_PERIOD_SET);
        break;
    }
  }
  // Must come last, since the replies above still read the source address and credentials from the
  // event.
  tavra_bt_mesh_release_event(p_event);
  return TRUE;
}

/* ---- set-up ---- */

typedef struct {
  UINT8 count;
  UINT8 last_element; /* element of the last server found, 0xFF: none yet */
  BOOLEAN refused;    /* the first server is not on element 0 */
} health_scan_t;

// The decision is made on the configuration row that the stored indices point to. The bounds
// checks keep indices that the configuration does not cover from reading past its arrays.
static BOOLEAN health_is_server_row(const tFOUNDATION_NVM_ELEMENT *p_element,
                                    const tFOUNDATION_NVM_MODEL *p_model) {
  if (mesh_core_config == NULL || p_element->idx >= mesh_core_config->elements_num)
    return FALSE;
  const tavra_bt_mesh_core_config_element_t *el = &mesh_core_config->elements[p_element->idx];
  if (p_model->idx >= el->models_num)
    return FALSE;
  const tavra_bt_mesh_core_config_model_t *row = &el->models[p_model->idx];
  return row->company_id == MESH_COMPANY_ID_BT_SIG && row->model_id == HEALTH_MODEL_ID;
}

// First pass: counts the servers so that health_init can size its buffers. Finding the first one
// on an element other than 0 refuses the whole set-up.
static int health_get_count_cb_(tFOUNDATION_NVM_ELEMENT *p_element, tFOUNDATION_NVM_MODEL *p_model,
                                void *ctx) {
  health_scan_t *s = (health_scan_t *)ctx;
  if (!health_is_server_row(p_element, p_model))
    return 0;
  if (s->count == 0 && p_element->idx != 0) {
    s->refused = TRUE;
    return 1;
  }
  s->count++;
  return 2;
}

// Second pass: count serves as the next free slot. It accepts the same rows and returns the same
// values as the counting pass, which keeps it within the slots allocated; change both together.
static int health_init_cb_(tFOUNDATION_NVM_ELEMENT *p_element, tFOUNDATION_NVM_MODEL *p_model,
                           void *ctx) {
  health_scan_t *s = (health_scan_t *)ctx;
  if (!health_is_server_row(p_element, p_model))
    return 0;
  tHEALTH_STATE_ELEMENT *e = &health_state_->elements[s->count];
  e->p_elem = p_element;
  e->model_idx = p_model->idx;
  tavra_init_timer(&e->timer, health_timer_callback, s->count, TAVRA_MILLI_SECONDS_TIMER);
  tavra_init_timer(&e->attention_timer, health_attention_timer_callback, s->count,
                   TAVRA_MILLI_SECONDS_TIMER);
  s->count++;
  return 2;
}

/* Drops the servers of an earlier start, timers stopped. */
static void health_free(void) {
  // Timers have to be stopped while the entries that contain them still exist, so this precedes
  // the release of the buffers.
  health_reset();
  tavra_bt_free_buffer(health_state_);
  tavra_bt_free_buffer(health_nvm_state);
  health_state_ = NULL;
  health_nvm_state = NULL;
}

tavra_bool_t health_init(tavra_bt_mesh_core_fault_test_cb_t fault_test_cb,
                         tavra_bt_mesh_core_attention_cb_t attention_cb) {
  health_free();
  health_scan_t scan = {0, 0xFF, FALSE};
  foundation_scan_models(health_get_count_cb_, &scan);
  if (scan.refused || scan.count == 0) {
    HEALTH_TRACE(3, "Health init: no health server on element 0\n");
    return FALSE;
  }
  // The state ends in its elements array, so its size is the part before that array plus one entry
  // for each server counted.
  const UINT16 size =
      (UINT16)(offsetof(tHEALTH_STATE, elements) + scan.count * sizeof(tHEALTH_STATE_ELEMENT));
  health_state_ = (tHEALTH_STATE *)tavra_bt_get_buffer(size);
  if (health_state_ == NULL) {
    HEALTH_TRACE(1, "!Health init: malloc(%d) failed\n", size);
    return FALSE;
  }
  memset(health_state_, 0, size);
  health_state_->fault_test_cb = fault_test_cb;
  health_state_->attention_cb = attention_cb;
  const UINT16 nvm_size = (UINT16)(scan.count * sizeof(tHEALTH_NVM_STATE));
  health_nvm_state = (tHEALTH_NVM_STATE *)tavra_bt_get_buffer(nvm_size);
  if (health_nvm_state == NULL) {
    HEALTH_TRACE(1, "!Health init: malloc(%d) failed\n", nvm_size);
    // The count is still 0 here, so the reset inside health_free passes over the entries, whose
    // timers have not been initialised yet.
    health_free();
    return FALSE;
  }
  memset(health_nvm_state, 0, nvm_size);
  health_scan_t fill = {0, 0xFF, FALSE};
  foundation_scan_models(health_init_cb_, &fill);
  // Set only after all entries are filled; until then the lookups behave as if there were no
  // server.
  health_state_->count = fill.count;

  tavra_result_t res;
  if (mesh_read_node_info(tavra_bt_mesh_core_nvm_idx_health_state, (UINT8 *)health_nvm_state,
                          nvm_size, &res) == nvm_size)
    return TRUE;
  // The read may have left part of a record behind, so the state is cleared again before zeros are
  // stored as the starting point.
  memset(health_nvm_state, 0, nvm_size);
  if (!health_write_config_()) {
    // With the count at 0 the lookups find no server, so a failed start stays inactive. The
    // buffers remain until the next health_init frees them.
    health_state_->count = 0;
    return FALSE;
  }
  for (UINT8 i = 0; i < health_state_->count; i++)
    health_update_timer(i);
  return TRUE;
}

// Stops publication and attention without telling the application. Faults and divisors stay as
// they are, in memory and in storage, and the servers remain set up.
void health_reset(void) {
  for (UINT8 i = 0; i < health_count(); i++) {
    tHEALTH_STATE_ELEMENT *e = &health_state_->elements[i];
    tavra_stop_timer(&e->timer);
    tavra_stop_timer(&e->attention_timer);
    e->timer_end = 0;
    e->attention_end = 0;
  }
}
