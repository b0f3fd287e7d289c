/* What every model client shares (mesh_model_client_int.h). */
#include <string.h>

#include "mesh/core/foundation.h"
#include "mesh/models/mesh_model_client_int.h"

// Returns NULL until the matching init function has run, so the senders and receivers below treat
// a NULL state as a client that cannot work. In single mode the element index is ignored.
mesh_model_client_state_t *mc_state(mesh_model_client_t *c, UINT8 element_idx) {
  if (c->single)
    return c->ready ? &c->one : NULL;
  if (c->p_states == NULL || element_idx >= c->count)
    return NULL;
  return &c->p_states[element_idx];
}

void mc_init_element(mesh_model_client_t *c, UINT8 element_idx,
                     tavra_bt_mesh_model_client_callback_t callback) {
  // The array is allocated by the first call and kept by later ones. If allocation fails, p_states
  // stays NULL and the next call tries again.
  if (c->p_states == NULL) {
    // A missing configuration or an element count of zero still gives one slot, so element 0
    // remains usable.
    const UINT8 n = mesh_core_config != NULL && mesh_core_config->elements_num != 0
                        ? mesh_core_config->elements_num
                        : 1;
    c->p_states = (mesh_model_client_state_t *)tavra_memory_permanent_allocate(
        (UINT16)(n * sizeof(mesh_model_client_state_t)));
    if (c->p_states == NULL)
      return;
    c->count = n;
  }
  if (element_idx >= c->count)
    return;
  mesh_model_client_state_t *s = &c->p_states[element_idx];
  /* The dropped requests are released: nothing else refers to them once their sends and
   * timers are cancelled. */
  tavra_bt_mesh_models_utils_cancel_all(&s->p_out_event);
  s->element_idx = element_idx;
  s->transaction_id = 0;
  s->p_parent_callback = callback;
}

void mc_init_single(mesh_model_client_t *c, tavra_bt_mesh_model_client_callback_t callback) {
  tavra_bt_mesh_models_utils_cancel_all(&c->one.p_out_event);
  // From here on mc_state hands out the single state; before this it returns NULL.
  c->ready = TRUE;
  c->one.p_parent_callback = callback;
}

// Takes over the event: the caller must not touch it after this error return.
tavra_result_t mc_refuse(tavra_bt_mesh_event_t *p_event) {
  tavra_bt_mesh_release_event(p_event);
  return TAVRA_BT_ERROR;
}

UINT16 mc_opcode(const tavra_bt_mesh_event_t *p_event, UINT16 ack, UINT16 unack) {
  return p_event->reply ? ack : unack;
}

// Passes the element's p_out_event queue and the client's complete handler along with the event,
// so the request can be cancelled on re-initialisation and found again by mc_complete. Without a
// state there is no queue to hold the event, so it is released.
tavra_result_t mc_send(mesh_model_client_t *c, tavra_bt_mesh_event_t *p_event, UINT16 opcode,
                       const UINT8 *p_params, UINT16 len) {
  if (p_event == NULL)
    return TAVRA_BT_ERROR;
  mesh_model_client_state_t *s = mc_state(c, p_event->element_idx);
  if (s == NULL) {
    tavra_bt_mesh_release_event(p_event);
    return TAVRA_BT_ERROR;
  }
  MC_TRACE("%s: send opcode:%x dst:%x len:%d", c->name, opcode, p_event->dst, len);
  return tavra_bt_mesh_models_utils_send(p_event, &s->p_out_event, TRUE, opcode, p_params, len,
                                         c->complete);
}

tavra_result_t mc_send_values(mesh_model_client_t *c, tavra_bt_mesh_event_t *p_event, UINT16 ack,
                              UINT16 unack, const UINT16 *vals, UINT8 n, BOOLEAN tid, UINT32 tt,
                              UINT16 delay) {
  if (p_event == NULL)
    return TAVRA_BT_ERROR;
  mesh_model_client_state_t *s = mc_state(c, p_event->element_idx);
  if (s == NULL || vals == NULL || n > 4)
    return mc_refuse(p_event);
  // Sized for the largest message: four 16-bit values (8 bytes), one transaction id and two bytes
  // from mc_put_tt make 11. The n > 4 check above keeps the writes inside it.
  UINT8 buf[11];
  UINT8 *p = buf;
  for (UINT8 i = 0; i < n; i++)
    p = mc_put16(p, vals[i]);
  // Without tid, the transition time and delay are left out as well, whatever their values.
  if (tid) {
    *p++ = mc_tid(s, FALSE);
    p = mc_put_tt(p, tt, delay);
  }
  return mc_send(c, p_event, mc_opcode(p_event, ack, unack), buf, (UINT16)(p - buf));
}

tavra_result_t mc_send_transition(mesh_model_client_t *c, tavra_bt_mesh_event_t *p_event,
                                  UINT16 ack, UINT16 unack, UINT32 value, UINT8 vlen,
                                  BOOLEAN repeat, UINT32 tt, UINT16 delay) {
  if (p_event == NULL)
    return TAVRA_BT_ERROR;
  mesh_model_client_state_t *s = mc_state(c, p_event->element_idx);
  if (s == NULL || vlen > 4)
    return mc_refuse(p_event);
  UINT8 buf[8];
  // Value 0x1234 with vlen 2, transaction id 5 and no transition time gives the bytes 34 12 05.
  // The longest case is 4 + 1 + 2 = 7 bytes.
  UINT8 *p = mc_put_le(buf, value, vlen);
  *p++ = mc_tid(s, repeat);
  p = mc_put_tt(p, tt, delay);
  return mc_send(c, p_event, mc_opcode(p_event, ack, unack), buf, (UINT16)(p - buf));
}

tavra_result_t mc_send_set(mesh_model_client_t *c, tavra_bt_mesh_event_t *p_event, UINT16 ack,
                           UINT16 unack, const UINT8 *p_params, UINT16 len) {
  // Checked here as well as in mc_send because mc_opcode reads the event first.
  if (p_event == NULL)
    return TAVRA_BT_ERROR;
  return mc_send(c, p_event, mc_opcode(p_event, ack, unack), p_params, len);
}

BOOLEAN mc_unlink(tavra_bt_mesh_event_t **p_queue, tavra_bt_mesh_event_t *p_event) {
  // Walks the links rather than the events, so removing the head needs no special case: *pp is
  // then the queue pointer itself.
  for (tavra_bt_mesh_event_t **pp = p_queue; *pp != NULL; pp = &(*pp)->p_next) {
    if (*pp != p_event)
      continue;
    *pp = p_event->p_next;
    p_event->p_next = NULL;
    // The timer is stopped only for an event found in this queue; on a FALSE return the event is
    // unchanged.
    if (tavra_is_timer_in_use(&p_event->timer))
      tavra_stop_timer(&p_event->timer);
    return TRUE;
  }
  return FALSE;
}

void mc_complete(mesh_model_client_t *c, tavra_bt_mesh_event_t *p_event) {
  // With a tx_status of zero the event stays queued and is neither reported nor released.
  if (p_event == NULL || p_event->tx_status == 0)
    return;
  mesh_model_client_state_t *s = mc_state(c, p_event->element_idx);
  // Unlinking comes before the callback, which receives the event and may release it; a released
  // event must not remain in the queue.
  if (s != NULL)
    mc_unlink(&s->p_out_event, p_event);
  MC_TRACE("%s: request done opcode:%x dst:%x tx_status:%d", c->name, p_event->opcode,
           p_event->dst, p_event->tx_status);
  if (s != NULL && s->p_parent_callback != NULL)
    s->p_parent_callback(MESH_MODEL_CLIENT_EVT_TX_COMPLETE, p_event, NULL);
  else
    tavra_bt_mesh_release_event(p_event);
}

BOOLEAN mc_opcode_in(UINT16 opcode, const UINT16 *ops, UINT8 n) {
  for (UINT8 i = 0; i < n; i++)
    if (ops[i] == opcode)
      return TRUE;
  return FALSE;
}

/* mc_front once it is known whether the opcode is one of the client's. */
static mesh_model_client_state_t *mc_front_ours(mesh_model_client_t *c, BOOLEAN ours,
                                                tavra_bt_mesh_event_t *p_event,
                                                tavra_bool_t *p_ret) {
  *p_ret = FALSE;
  if (p_event == NULL)
    return NULL;
  // Model id 0xFFFF only asks whether the opcode belongs to this client. The answer goes in p_ret,
  // and the NULL return stops the caller from handling the message.
  if (p_event->model_id == 0xFFFF) {
    *p_ret = ours;
    return NULL;
  }
  // p_ret is still FALSE here and the event is not released, so it stays with the caller.
  if (!ours)
    return NULL;
  mesh_model_client_state_t *s = mc_state(c, p_event->element_idx);
  if (s == NULL)
    return NULL;
  p_event->reply = 0;
  *p_ret = TRUE;
  MC_TRACE("%s: status opcode:%x src:%x", c->name, p_event->opcode, p_event->src);
  return s;
}

mesh_model_client_state_t *mc_front(mesh_model_client_t *c, const UINT16 *ops, UINT8 n,
                                    tavra_bt_mesh_event_t *p_event, tavra_bool_t *p_ret) {
  // The NULL test must come first, since the opcode is read from the event.
  const BOOLEAN ours = p_event != NULL && mc_opcode_in(p_event->opcode, ops, n);
  return mc_front_ours(c, ours, p_event, p_ret);
}

// Returns TRUE although nothing is reported: the opcode was the client's, so the message counts as
// handled and its event is gone.
tavra_bool_t mc_drop(tavra_bt_mesh_event_t *p_event) {
  tavra_bt_mesh_release_event(p_event);
  return TRUE;
}

/* Whether the row takes a status of `len` bytes; a row without lengths leaves the check to its
 * reporter. */
static BOOLEAN mc_length_taken(const mc_status_t *row, UINT16 len) {
  if (row->lens[0] == 0)
    return TRUE;
  // Zero entries are unused slots, so an empty status never matches a row that lists lengths.
  for (UINT8 i = 0; i < MC_COUNT(row->lens); i++)
    if (row->lens[i] != 0 && row->lens[i] == len)
      return TRUE;
  return FALSE;
}

tavra_bool_t mc_handle(mesh_model_client_t *c, const mc_status_t *rows, UINT8 n,
                       tavra_bt_mesh_event_t *p_event, const UINT8 *p, UINT16 len) {
  const mc_status_t *row = NULL;
  // The first row with the opcode wins. A NULL event skips the loop, leaves row NULL and is turned
  // away by mc_front_ours.
  for (UINT8 i = 0; p_event != NULL && row == NULL && i < n; i++)
    if (rows[i].opcode == p_event->opcode)
      row = &rows[i];
  tavra_bool_t ret;
  mesh_model_client_state_t *s = mc_front_ours(c, row != NULL, p_event, &ret);
  // Past this check row cannot be NULL, because a state is returned only when a row matched.
  if (s == NULL)
    return ret;
  if (p == NULL || !mc_length_taken(row, len))
    return mc_drop(p_event);
  row->report(s, row->event, p_event, p, len);
  return TRUE;
}

// Matches the pending request by the sender of the status, using its source address.
void mc_ack(mesh_model_client_state_t *s, const tavra_bt_mesh_event_t *p_event) {
  tavra_bt_mesh_models_utils_ack_received(&s->p_out_event, p_event->src);
}

// The event goes either to the parent callback or back to the pool of released events, so the
// caller must not use it afterwards.
void mc_report(mesh_model_client_state_t *s, UINT16 event, tavra_bt_mesh_event_t *p_event,
               void *p_record) {
  if (s != NULL && s->p_parent_callback != NULL)
    s->p_parent_callback(event, p_event, p_record);
  else
    tavra_bt_mesh_release_event(p_event);
}

void mc_relay(mesh_model_client_t *c, const UINT16 *events, UINT8 n, UINT16 event,
              tavra_bt_mesh_event_t *p_event, void *p_data) {
  mesh_model_client_state_t *s = p_event != NULL ? mc_state(c, p_event->element_idx) : NULL;
  // The opcode search serves here for event numbers; an event outside the list is released without
  // reaching the parent.
  if (mc_opcode_in(event, events, n))
    mc_report(s, event, p_event, p_data);
  else
    tavra_bt_mesh_release_event(p_event);
}

UINT8 mc_tid(mesh_model_client_state_t *s, BOOLEAN repeat) {
  // The counter holds the next id, so a repeat uses the one before it: after a send with id 5 the
  // counter is 6 and a repeat gives 5. The cast turns 0 - 1 into 255.
  if (repeat)
    return (UINT8)(s->transaction_id - 1);
  return s->transaction_id++;
}

UINT8 *mc_put_tt(UINT8 *p, UINT32 transition_time, UINT16 delay) {
  // Nothing is written in this case, so the delay is dropped too and the message is two bytes
  // shorter.
  if (transition_time == MESH_TRANSITION_TIME_NONE)
    return p;
  *p++ = mesh_time_ms_to_transtime(transition_time);
  // The delay is sent in steps of 5, rounded down and capped at one byte: 12 gives 2, and 1280
  // gives 256, which is sent as 255.
  const UINT16 steps = (UINT16)(delay / 5);
  *p++ = steps > 0xFF ? 0xFF : (UINT8)steps;
  return p;
}

// Low byte first: 0x1234 is stored as 34 12. The returned pointer is just past the value, which
// lets the writers be chained.
UINT8 *mc_put16(UINT8 *p, UINT16 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
  return p + 2;
}

UINT8 *mc_put32(UINT8 *p, UINT32 v) {
  return mc_put16(mc_put16(p, (UINT16)v), (UINT16)(v >> 16));
}

// Only the low 40 bits are kept; higher bits of v are lost.
UINT8 *mc_put40(UINT8 *p, UINT64 v) {
  p = mc_put32(p, (UINT32)v);
  *p++ = (UINT8)(v >> 32);
  return p;
}

UINT16 mc_get16(const UINT8 *p) {
  return (UINT16)(p[0] | (p[1] << 8));
}

UINT32 mc_get24(const UINT8 *p) {
  return (UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16);
}

UINT32 mc_get32(const UINT8 *p) {
  // The cast keeps the shift unsigned, so a top byte of 0x80 or more does not run into the sign
  // bit.
  return mc_get24(p) | ((UINT32)p[3] << 24);
}

UINT64 mc_get40(const UINT8 *p) {
  return (UINT64)mc_get32(p) | ((UINT64)p[4] << 32);
}

UINT32 mc_get_le(const UINT8 *p, UINT8 n) {
  UINT32 v = 0;
  // Bytes after the fourth are ignored, as they would not fit the result.
  for (UINT8 i = 0; i < n && i < 4; i++)
    v |= (UINT32)p[i] << (8 * i);
  return v;
}

UINT8 *mc_put_le(UINT8 *p, UINT32 v, UINT8 n) {
  // Positions past the fourth are filled with zero, which also avoids shifting a 32-bit value by
  // 32 or more.
  for (UINT8 i = 0; i < n; i++)
    *p++ = i < 4 ? (UINT8)(v >> (8 * i)) : 0;
  return p;
}
