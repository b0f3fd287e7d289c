/* What the light servers share: the transaction rule (a Set that repeats the last accepted
 * one's TID, source and destination within 5 seconds changes nothing), the optional Transition
 * Time and Delay of a Set, the status reply and the publication of a status. Stack task only. */
#ifndef MESH_LIGHT_SERVER_COMMON_H
#define MESH_LIGHT_SERVER_COMMON_H

#include "mesh/core/mesh_event.h"

/* The last accepted Set of a server. */
typedef struct {
  UINT8 transaction_id;
  UINT16 src;
  UINT16 dst;
  UINT32 time_stamp; /* whole seconds of the mesh clock */
} mesh_light_transaction_t;

/* The window within which a Set with the same TID, source and destination is a repeat. */
#define MESH_LIGHT_TRANSACTION_WINDOW_S 5
/* The delay octet counts in steps of this many milliseconds. */
#define MESH_LIGHT_DELAY_STEP_MS 5
/* The transition time that leaves a recalled state without a transition. */
#define MESH_LIGHT_NO_TRANSITION 0xFFFFFFFFu

/* The mesh clock in whole seconds. */
UINT32 light_server_now_s(void);
/* TRUE when the message repeats the last accepted transaction. */
tavra_bool_t light_server_is_repeat(const mesh_light_transaction_t *p_t,
                                    const tavra_bt_mesh_event_t *p_event, UINT8 tid);
/* Records the message as the last accepted transaction. */
void light_server_store_transaction(mesh_light_transaction_t *p_t,
                                    const tavra_bt_mesh_event_t *p_event, UINT8 tid);
/* TRUE when a Transition Time octet holds the undefined step count 0x3F. */
tavra_bool_t light_server_transtime_invalid(UINT8 transtime);
/* The transition time and delay of a Set: from its two optional octets when present, else the
 * node's default transition time and no delay. */
void light_server_timing(const UINT8 *p_opt, tavra_bool_t present, UINT32 *p_transition,
                         UINT32 *p_delay);
/* Answers a message with a status: the context turned into the reply and sent. not_to_self:
 * a reply whose source and destination are equal is released instead. */
void light_server_send_reply(tavra_bt_mesh_event_t *p_event, UINT16 opcode, const UINT8 *p_data,
                             UINT16 len, tavra_bool_t not_to_self);
/* Publishes a status through the model's publication; nothing without one. */
void light_server_publish(UINT8 element_idx, UINT16 model_id, UINT16 opcode,
                          const UINT8 *p_data, UINT16 len);
/* Writes a record when a storage id plan exists (the write result is not looked at). */
void light_server_write_record(UINT16 id, const void *p_data, UINT16 len);
/* Reads a record; TRUE when exactly len bytes came back. */
tavra_bool_t light_server_read_record(UINT16 id, void *p_data, UINT16 len);

/* Little-endian field writers; each returns the position after the field. */
UINT8 *light_put16(UINT8 *p, UINT16 v);
UINT16 light_get16(const UINT8 *p);

#endif /* MESH_LIGHT_SERVER_COMMON_H */
