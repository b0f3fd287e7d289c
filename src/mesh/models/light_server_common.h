/* What the light servers add to the generic servers' shared rules (generic_servers.h): the
 * transaction fields of a state, the undefined Transition Time, the status reply, the recall
 * without transition and the little-endian fields of their messages. Stack task only. */
#ifndef MESH_LIGHT_SERVER_COMMON_H
#define MESH_LIGHT_SERVER_COMMON_H

#include "mesh/core/mesh_event.h"
#include "mesh/models/generic_servers.h"

/* The transaction rule on a state's transaction_id, src, dst and time_stamp fields. */
#define LIGHT_IS_REPEAT(s, p_event, tid)                                                       \
  mesh_server_is_repeated_transaction(&(s)->transaction_id, &(s)->src, &(s)->dst,            \
                                      &(s)->time_stamp, (p_event), (tid))
#define LIGHT_STORE_TRANSACTION(s, p_event, tid)                                            \
  mesh_server_store_transaction(&(s)->transaction_id, &(s)->src, &(s)->dst, &(s)->time_stamp, \
                                (p_event), (tid))

/* A Transition Time octet with the undefined step count 0x3F. */
#define LIGHT_TRANSTIME_UNDEFINED(octet) (((octet) & 0x3F) == 0x3F)

/* The transition time that recalls a state at once, without a transition. */
#define MESH_LIGHT_NO_TRANSITION 0xFFFFFFFFu

/* Answers a message (a Get or an acknowledged Set) with a status; never to the node itself. */
static inline void light_server_reply(tavra_bt_mesh_event_t *p_event, UINT16 opcode,
                                      const UINT8 *p_data, UINT16 len) {
  mesh_server_send(tavra_bt_mesh_create_reply_event(p_event), opcode, p_data, len);
}

/* A record read back whole. */
static inline tavra_bool_t light_server_read_record(UINT16 id, void *p_data, UINT16 len) {
  return mesh_server_read_record(id, p_data, len) == len;
}

/* The list of a light server's states, each beginning with its p_next link: the state found
 * (which keeps its place) or a new one appended at the tail, cleared but for its link. NULL
 * without memory. */
void *light_server_state_prepare(void *pp_first, void *p_found, UINT16 size);

/* A colour component of a record: last, default, min and max follow each other. The HSL and
 * xyL servers keep two. */
#define LIGHT_COMPONENT_LAST 0
#define LIGHT_COMPONENT_DEFAULT 1
#define LIGHT_COMPONENT_MIN 2
#define LIGHT_COMPONENT_MAX 3
/* Sets the two last values; TRUE when either changed. */
tavra_bool_t light_server_pair_last_set(UINT16 *p_a, UINT16 *p_b, UINT16 a, UINT16 b);
/* A Default Set's two values (little-endian at p); TRUE when either changed. */
tavra_bool_t light_server_pair_default_set(UINT16 *p_a, UINT16 *p_b, const UINT8 *p);
/* A Range Set of two components, {min, max} each (8 bytes): FALSE, nothing set, when the length
 * is wrong or a max lies below its min; *p_changed tells whether any value changed. */
tavra_bool_t light_server_pair_range_set(UINT16 *p_a, UINT16 *p_b, const UINT8 *p_data,
                                         UINT16 len, tavra_bool_t *p_changed);
/* Range Status: 0x00, then min and max of each component (9 bytes). */
UINT16 light_server_pair_range_status(UINT8 *buf, const UINT16 *p_a, const UINT16 *p_b);
/* A lightness and two values, then the remaining time as a transition-time octet while it is
 * not 0: 6 or 7 bytes. */
UINT16 light_server_triple(UINT8 *buf, UINT16 lightness, UINT16 a, UINT16 b,
                           UINT32 remaining_time);

static inline UINT8 *light_put16(UINT8 *p, UINT16 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
  return p + 2;
}

static inline UINT16 light_get16(const UINT8 *p) {
  return (UINT16)(p[0] | (p[1] << 8));
}

#endif /* MESH_LIGHT_SERVER_COMMON_H */
