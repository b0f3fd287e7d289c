/* The top of the mesh message path: the core send with its access-level retransmissions, the
 * access layer (opcodes, keys, encryption and decryption of access messages), the upper
 * transport (segmentation choice, credentials, advert timing, control messages, received
 * heartbeats). */
#ifndef MESH_ACCESS_LAYER_H
#define MESH_ACCESS_LAYER_H

#include "mesh/core/mesh_event.h"

/* Access PDUs and upper transport PDUs. */
#define ACCESS_PDU_MAX 380
#define UPPER_TRANSPORT_PDU_MAX 384
#define UPPER_TRANSPORT_UNSEG_MAX 15
#define ACCESS_TRANS_MIC_LEN 4

/* Application key slot numbers between the layers besides the node's slots 0-7: a remote
 * node's device key, the node's own device key. */
#define ACCESS_KEY_REMOTE_DEV 254
#define ACCESS_KEY_OWN_DEV 255

/* Stands for the event of a foundation server's response: no event, nothing called back. */
#define MESH_REPLY_MARKER ((tavra_bt_mesh_event_t *)~(uintptr_t)0)
/* A real event (neither absent nor the reply marker). */
#define MESH_EVENT_IS_REAL(p) ((p) != NULL && (p) != MESH_REPLY_MARKER)

/* A remote node's device key by its address, with the global index of its network key. */
typedef const UINT8 *(*tavra_bt_mesh_core_get_dev_key_callback_t)(UINT16 addr,
                                                                  UINT16 *p_net_key_idx);
extern tavra_bt_mesh_core_get_dev_key_callback_t tavra_bt_mesh_core_get_dev_key_callback;
void tavra_bt_mesh_core_set_dev_key_callback(tavra_bt_mesh_core_get_dev_key_callback_t callback);

/* Sends the message the event describes; its completion follows exactly once. */
tavra_result_t tavra_bt_mesh_core_send(tavra_bt_mesh_event_t *p_event, const UINT8 *params,
                                       UINT16 params_len,
                                       tavra_bt_mesh_core_send_complete_callback_t complete_callback);
void tavra_bt_mesh_core_cancel_send(tavra_bt_mesh_event_t *p_event);

BOOLEAN access_layer_send(const UINT8 *payload, UINT16 payload_len, UINT8 local_app_key_idx,
                          UINT8 element_idx, UINT16 dst, UINT8 ttl, UINT8 credential_flag,
                          tavra_bt_mesh_core_send_complete_callback_t complete_callback,
                          tavra_bt_mesh_event_t *p_event);
/* An access send to the virtual address of label_uuid, the label the encryption's additional
 * data: nothing of the node's virtual address table is used or changed. */
BOOLEAN access_layer_send_to_label(const UINT8 *payload, UINT16 payload_len,
                                   UINT8 local_app_key_idx, UINT8 element_idx,
                                   const UINT8 *label_uuid, UINT8 ttl, UINT8 credential_flag);
BOOLEAN access_layer_handle(UINT8 akf, UINT8 aid, UINT8 szmic, const UINT8 *payload,
                            UINT16 payload_len, const UINT8 *iv_index, UINT8 net_key_idx,
                            const UINT8 *seq_src_dst, UINT8 ttl, INT8 rssi, int sec_type);
UINT8 access_layer_parse_payload(const UINT8 *payload, UINT16 payload_len, UINT16 *p_company_id,
                                 UINT16 *p_opcode);
/* The completion the layers below call for every event they hold: they never release one. */
void access_layer_send_complete_callback(tavra_bt_mesh_event_t *p_event);
BOOLEAN access_layer_is_idle(void);
/* Ends every send the core still keeps, each once (core reset): the layers below forget it,
 * then its sender's completion runs with tx_status 1, or its event is released when the sender
 * gave no completion. */
void access_layer_reset(void);

BOOLEAN upper_transport_layer_send(const UINT8 *payload, UINT16 payload_len, UINT8 szmic,
                                   UINT8 local_app_key_idx, UINT8 net_key_idx, UINT16 src,
                                   UINT16 dst, UINT8 ttl, UINT8 credential_flag,
                                   tavra_bt_mesh_core_send_complete_callback_t complete_callback,
                                   tavra_bt_mesh_event_t *p_event);
BOOLEAN upper_transport_layer_send_ctrl(UINT8 opcode, const UINT8 *params, UINT16 params_len,
                                        UINT8 net_key_idx, int sec_type, UINT16 src, UINT16 dst,
                                        UINT8 ttl);
void upper_transport_layer_handle_heartbeat(const UINT8 *payload, UINT16 payload_len, UINT16 src,
                                            UINT16 dst, UINT8 ttl, INT8 rssi, UINT8 net_key_idx);

#endif /* MESH_ACCESS_LAYER_H */
