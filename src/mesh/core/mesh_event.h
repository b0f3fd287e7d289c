/* The context of one mesh message, and the functions that create, turn, copy and release it.
 * One heap block per event; whoever holds an event frees it, and only with
 * tavra_bt_mesh_release_event. */
#ifndef MESH_EVENT_H
#define MESH_EVENT_H

#include "server/mesh/tavra_port.h"

struct tavra_bt_mesh_event_t;
typedef void (*tavra_bt_mesh_core_send_complete_callback_t)(struct tavra_bt_mesh_event_t *p_event);

/* Companies of an event: SIG models, and messages of the core itself. */
#define MESH_COMPANY_ID_BT_SIG 0xFFFF
#define MESH_COMPANY_ID_CORE 0xFFFE
/* An application key index that names the device key. */
#define MESH_APP_KEY_IDX_DEV_KEY 0xFFFF
/* A TTL that asks for the node's default TTL. */
#define MESH_USE_DEFAULT_TTL 0xFF

typedef struct tavra_bt_mesh_event_t {
  struct tavra_bt_mesh_event_t *p_next;
  tavra_bt_mesh_core_send_complete_callback_t complete_callback;
  UINT16 company_id;
  UINT16 model_id;
  UINT16 opcode;
  UINT16 hci_opcode;
  UINT8 element_idx;
  UINT8 ttl;
  UINT16 src;
  UINT16 dst;
  UINT16 app_key_idx;
  UINT16 num_in_group;
  UINT16 *group_list;
  UINT16 data_len;
  UINT8 credential_flag;
  UINT8 retrans_cnt;
  UINT8 retrans_time;
  UINT8 reply;
  UINT8 reply_timeout;
  tavra_timer_t timer;
  UINT8 tx_status;
  UINT16 friend_addr;
  UINT8 send_segmented;
  INT8 rssi;
} tavra_bt_mesh_event_t;

tavra_bt_mesh_event_t *tavra_bt_mesh_create_event(UINT8 element_idx, UINT16 company_id,
                                                  UINT16 model_id, UINT16 dst,
                                                  UINT16 app_key_idx);
tavra_bt_mesh_event_t *tavra_bt_mesh_create_reply_event(tavra_bt_mesh_event_t *p_event);
tavra_bt_mesh_event_t *tavra_bt_mesh_copy_event(tavra_bt_mesh_event_t *p_event);
void tavra_bt_mesh_release_event(tavra_bt_mesh_event_t *p_event);

#endif /* MESH_EVENT_H */
