/* The model utilities the model libraries send through. */
#ifndef MESH_MODELS_UTILS_H
#define MESH_MODELS_UTILS_H

#include "mesh/core/mesh_event.h"

/* Sends the message the context describes, with the request queue (null: none); the result of
 * the core send, TAVRA_BT_ERROR for a null context. */
tavra_result_t tavra_bt_mesh_models_utils_send(
    tavra_bt_mesh_event_t *p_event, tavra_bt_mesh_event_t **p_queue, tavra_bool_t is_command,
    UINT16 opcode, const UINT8 *p_params, UINT16 params_len,
    tavra_bt_mesh_core_send_complete_callback_t complete_callback);

#endif /* MESH_MODELS_UTILS_H */
