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
/* Single-instance initialisation: queue dropped when `reset`, callback kept. */
void mc_init_single(mesh_model_client_t *c, tavra_bt_mesh_model_client_callback_t callback,
                    BOOLEAN reset);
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
/* Hands a decoded status to the callback, or releases the context without one. */
void mc_report(mesh_model_client_state_t *s, UINT16 event, tavra_bt_mesh_event_t *p_event,
               void *p_record);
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

#define MC_COUNT(a) ((UINT8)(sizeof(a) / sizeof((a)[0])))
#define MC_TRACE(...) MESH_MODELS_TRACE(__VA_ARGS__)

#endif /* MESH_MODEL_CLIENT_INT_H */
