/* What the model clients share inside the library: the client descriptor with its per-element
 * (or single) states, the send through the outstanding-request queue, the end of a request,
 * the front of every status handler and the byte helpers. */
#ifndef MESH_MODEL_CLIENT_INT_H
#define MESH_MODEL_CLIENT_INT_H

#include "mesh/models/mesh_model_clients.h"
#include "mesh/models/mesh_models_utils.h"

/* One kind of client: its states (one per element of the node, or one for a single-instance
 * client) and the completion its requests are sent with. */
typedef struct {
  const char *name;
  tavra_bt_mesh_core_send_complete_callback_t complete;
  BOOLEAN single;
  BOOLEAN ready; /* single: initialised */
  UINT8 count;   /* per element: entries of p_states */
  mesh_model_client_state_t *p_states;
  mesh_model_client_state_t one;
} mesh_model_client_t;

/* The state of the element (any element for a single client); null before the first
 * initialisation or for an element the node does not have. */
mesh_model_client_state_t *mc_state(mesh_model_client_t *c, UINT8 element_idx);
/* Per-element initialisation: the array on first use, then the element's entry reset (TID 0,
 * outstanding requests dropped) with the callback. */
void mc_init_element(mesh_model_client_t *c, UINT8 element_idx,
                     tavra_bt_mesh_model_client_callback_t callback);
/* Single-instance initialisation: outstanding requests dropped (a status of the previous run
 * ends nothing), callback kept. */
void mc_init_single(mesh_model_client_t *c, tavra_bt_mesh_model_client_callback_t callback);
/* Sends the request into the state's queue of the context's element. A client with no state
 * for that element releases the context and answers TAVRA_BT_ERROR. */
tavra_result_t mc_send(mesh_model_client_t *c, tavra_bt_mesh_event_t *p_event, UINT16 opcode,
                       const UINT8 *p_params, UINT16 len);
/* Releases the context of a request that cannot be sent: TAVRA_BT_ERROR. */
tavra_result_t mc_refuse(tavra_bt_mesh_event_t *p_event);
/* A request of n 16-bit values; with `tid`, the element's TID and the transition bytes
 * follow. The opcode is chosen by the reply flag. */
tavra_result_t mc_send_values(mesh_model_client_t *c, tavra_bt_mesh_event_t *p_event, UINT16 ack,
                              UINT16 unack, const UINT16 *vals, UINT8 n, BOOLEAN tid, UINT32 tt,
                              UINT16 delay);
/* A request of a value of `vlen` bytes (at most 4), the element's TID (the previous one when
 * `repeat`) and the transition bytes. The opcode is chosen by the reply flag. */
tavra_result_t mc_send_transition(mesh_model_client_t *c, tavra_bt_mesh_event_t *p_event,
                                  UINT16 ack, UINT16 unack, UINT32 value, UINT8 vlen,
                                  BOOLEAN repeat, UINT32 tt, UINT16 delay);
/* A set of `len` parameter bytes, its opcode chosen by the reply flag; no context: TAVRA_BT_ERROR
 * and nothing sent. */
tavra_result_t mc_send_set(mesh_model_client_t *c, tavra_bt_mesh_event_t *p_event, UINT16 ack,
                           UINT16 unack, const UINT8 *p_params, UINT16 len);
/* The acknowledged opcode when the context asks for a reply, else the unacknowledged one. */
UINT16 mc_opcode(const tavra_bt_mesh_event_t *p_event, UINT16 ack, UINT16 unack);
/* The completion of a request: transmit status 0 keeps it waiting; 1 or 2 takes it out of its
 * queue and reports event 255 with it (released when there is no callback). */
void mc_complete(mesh_model_client_t *c, tavra_bt_mesh_event_t *p_event);
/* Unlinks the request from the queue when it is there, its reply timer stopped. */
BOOLEAN mc_unlink(tavra_bt_mesh_event_t **p_queue, tavra_bt_mesh_event_t *p_event);
/* The front of a status handler. For the ownership probe (model id 0xFFFF) *p_ret tells
 * whether the opcode is one of `ops`, and null comes back; so it does for an opcode not in the
 * list or a client without state for the element (*p_ret FALSE: not consumed). Otherwise the
 * context's reply flag is cleared, *p_ret is TRUE and the state comes back. */
mesh_model_client_state_t *mc_front(mesh_model_client_t *c, const UINT16 *ops, UINT8 n,
                                    tavra_bt_mesh_event_t *p_event, tavra_bool_t *p_ret);
/* Ends the request the status answers (the first queued one to its source). */
void mc_ack(mesh_model_client_state_t *s, const tavra_bt_mesh_event_t *p_event);
/* Releases a status that is not taken (wrong length or value): the handler has consumed it. */
tavra_bool_t mc_drop(tavra_bt_mesh_event_t *p_event);
/* Hands a decoded status to the callback, or releases the context without one. */
void mc_report(mesh_model_client_state_t *s, UINT16 event, tavra_bt_mesh_event_t *p_event,
               void *p_record);
/* Relays a status event of another client to this client's callback of the event's element
 * when it is one of `events`; any other event's context is released. */
void mc_relay(mesh_model_client_t *c, const UINT16 *events, UINT8 n, UINT16 event,
              tavra_bt_mesh_event_t *p_event, void *p_data);
/* The next TID of the state, counted on; with `repeat` the previous one, nothing counted. */
UINT8 mc_tid(mesh_model_client_state_t *s, BOOLEAN repeat);
/* The transition-time and delay bytes unless the time is MESH_TRANSITION_TIME_NONE; the delay
 * in 5 ms steps, saturating at 0xFF. */
UINT8 *mc_put_tt(UINT8 *p, UINT32 transition_time, UINT16 delay);

UINT8 *mc_put16(UINT8 *p, UINT16 v);
UINT8 *mc_put32(UINT8 *p, UINT32 v);
UINT8 *mc_put40(UINT8 *p, UINT64 v);
UINT16 mc_get16(const UINT8 *p);
UINT32 mc_get24(const UINT8 *p);
UINT32 mc_get32(const UINT8 *p);
UINT64 mc_get40(const UINT8 *p);
/* Little-endian value of n bytes (at most 4). */
UINT32 mc_get_le(const UINT8 *p, UINT8 n);
UINT8 *mc_put_le(UINT8 *p, UINT32 v, UINT8 n);
BOOLEAN mc_opcode_in(UINT16 opcode, const UINT16 *ops, UINT8 n);

/* A per-element client `var` and its completion. */
#define MC_CLIENT(var, name)                                                    \
  static void var##_send_complete_callback(tavra_bt_mesh_event_t *p_event);    \
  static mesh_model_client_t var = {name, var##_send_complete_callback};       \
  static void var##_send_complete_callback(tavra_bt_mesh_event_t *p_event) {   \
    mc_complete(&var, p_event);                                                 \
  }

/* A single-instance client `var` and its completion. */
#define MC_SINGLE_CLIENT(var, name)                                                \
  static void var##_send_complete_callback(tavra_bt_mesh_event_t *p_event);       \
  static mesh_model_client_t var = {name, var##_send_complete_callback, TRUE};    \
  static void var##_send_complete_callback(tavra_bt_mesh_event_t *p_event) {      \
    mc_complete(&var, p_event);                                                    \
  }

/* Decodes and reports a status whose length is one its row takes, reading no further than the
 * shortest of those lengths allows. It ends the request the status answers (mc_ack) before it
 * reads the parameters; a reporter that checks a value drops the status (mc_drop) before that. */
typedef void (*mc_reporter_t)(mesh_model_client_state_t *s, UINT16 event,
                              tavra_bt_mesh_event_t *p_event, const UINT8 *p, UINT16 len);

/* A status a client takes: its opcode, the lengths it comes in (unused entries 0: none of these
 * statuses is empty; none at all: the reporter checks the length and drops the status itself),
 * the event it is reported with and its reporter. */
typedef struct {
  UINT16 opcode;
  UINT8 lens[3];
  UINT16 event;
  mc_reporter_t report;
} mc_status_t;

/* A status handler driven by the client's rows. The front is mc_front's over the rows'
 * opcodes; then a status without parameters or of a length its row does not take is dropped,
 * and any other goes to the row's reporter. */
tavra_bool_t mc_handle(mesh_model_client_t *c, const mc_status_t *rows, UINT8 n,
                       tavra_bt_mesh_event_t *p_event, const UINT8 *p, UINT16 len);

/* ---- reporters of the shapes several clients share; R is the status record ---- */

/* A present value of sizeof(V) bytes; in the long form (twice that and one more byte) the
 * target and the remaining time follow, in the short form the target is the present value and
 * nothing remains. */
template <typename R, typename V>
void mc_report_transition(mesh_model_client_state_t *s, UINT16 event,
                          tavra_bt_mesh_event_t *p_event, const UINT8 *p, UINT16 len) {
  constexpr UINT8 w = sizeof(V);
  const BOOLEAN full = len == 2 * w + 1;
  mc_ack(s, p_event);
  const V present = (V)mc_get_le(p, w);
  R r = {present, full ? (V)mc_get_le(p + w, w) : present,
         full ? get_transtime_in_ms(p[2 * w]) : 0};
  mc_report(s, event, p_event, &r);
}

/* The record's 16-bit values, one after another from the first byte. */
template <typename R, UINT8... I>
void mc_report_values(mesh_model_client_state_t *s, UINT16 event, tavra_bt_mesh_event_t *p_event,
                      const UINT8 *p, UINT16 len) {
  mc_ack(s, p_event);
  R r = {mc_get16(p + 2 * I)...};
  mc_report(s, event, p_event, &r);
}

/* 16-bit values, then the remaining time when a byte follows them. */
template <typename R, UINT8... I>
void mc_report_values_tt(mesh_model_client_state_t *s, UINT16 event,
                         tavra_bt_mesh_event_t *p_event, const UINT8 *p, UINT16 len) {
  constexpr UINT8 n = 2 * sizeof...(I);
  mc_ack(s, p_event);
  R r = {mc_get16(p + 2 * I)..., len == n + 1 ? get_transtime_in_ms(p[n]) : 0};
  mc_report(s, event, p_event, &r);
}

/* A status code, then the range's 16-bit values. */
template <typename R, UINT8... I>
void mc_report_range(mesh_model_client_state_t *s, UINT16 event, tavra_bt_mesh_event_t *p_event,
                     const UINT8 *p, UINT16 len) {
  mc_ack(s, p_event);
  R r = {p[0], mc_get16(p + 1 + 2 * I)...};
  mc_report(s, event, p_event, &r);
}

/* One byte. */
template <typename R>
void mc_report_byte(mesh_model_client_state_t *s, UINT16 event, tavra_bt_mesh_event_t *p_event,
                    const UINT8 *p, UINT16 len) {
  mc_ack(s, p_event);
  R r = {p[0]};
  mc_report(s, event, p_event, &r);
}

#define MC_COUNT(a) ((UINT8)(sizeof(a) / sizeof((a)[0])))
#define MC_TRACE(...) MESH_MODELS_TRACE(__VA_ARGS__)

#endif /* MESH_MODEL_CLIENT_INT_H */
