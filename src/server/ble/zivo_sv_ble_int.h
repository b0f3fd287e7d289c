/* The server's LE module inside: its control block, the request handlers of its parts and the
 * callbacks it gives the application layer. */
#ifndef ZIVO_SV_BLE_INT_H
#define ZIVO_SV_BLE_INT_H

#include <atomic>

#include "bta/dm/bta_dm_api.h"
#include "bta/gatt/bta_gatts_api.h"
#include "server/sys/zivo_status.h"
#include "server/sys/zivo_task.h"

typedef struct {
  BOOLEAN ble_enable;
  /* The owner's client number, for the checks of its requests. */
  std::atomic<tZIVO_CLIENT_NB> client_num;
} tZIVO_SV_BLE_CB;

extern tZIVO_SV_BLE_CB zivo_sv_ble_cb;

/* Controls: wake-up filters, advertising packet content filters, PHY. */
#define ZIVO_BLE_MSGID_WAKE_CFG_CMD 1702
#define ZIVO_BLE_MSGID_WAKE_ENABLE_CMD 1703
#define ZIVO_BLE_MSGID_APCF_CFG_CMD 1704
#define ZIVO_BLE_MSGID_APCF_ENABLE_CMD 1705
#define ZIVO_BLE_MSGID_READ_PHY_CMD 1706
#define ZIVO_BLE_MSGID_SET_PHY_CMD 1707

/* GATT server requests. */
#define ZIVO_BLE_SE_MSGID_REGISTER_CMD 1725
#define ZIVO_BLE_SE_MSGID_DEREGISTER_CMD 1726
#define ZIVO_BLE_SE_MSGID_OPEN_CMD 1727
#define ZIVO_BLE_SE_MSGID_CLOSE_CMD 1728
#define ZIVO_BLE_SE_MSGID_CREATE_CMD 1729
#define ZIVO_BLE_SE_MSGID_ADDCHAR_CMD 1730
#define ZIVO_BLE_SE_MSGID_SENDIND_CMD 1731
#define ZIVO_BLE_SE_MSGID_SENDRSP_CMD 1732
#define ZIVO_BLE_SE_MSGID_START_CMD 1733
#define ZIVO_BLE_SE_MSGID_STOP_CMD 1734

/* GATT server and control events. */
#define ZIVO_BLE_SE_MSGID_DEREGISTER_EVT 1748
#define ZIVO_BLE_SE_MSGID_CREATE_EVT 1749
#define ZIVO_BLE_SE_MSGID_ADDCHAR_EVT 1750
#define ZIVO_BLE_SE_MSGID_READ_EVT 1751
#define ZIVO_BLE_SE_MSGID_WRITE_EVT 1752
#define ZIVO_BLE_SE_MSGID_OPEN_EVT 1753
#define ZIVO_BLE_SE_MSGID_CLOSE_EVT 1754
#define ZIVO_BLE_SE_MSGID_MTU_EVT 1755
#define ZIVO_BLE_SE_MSGID_CONGEST_EVT 1756
#define ZIVO_BLE_SE_MSGID_START_EVT 1757
#define ZIVO_BLE_SE_MSGID_STOP_EVT 1758
#define ZIVO_BLE_SE_MSGID_CONFIRM_EVT 1759
#define ZIVO_BLE_SE_MSGID_EXEC_WRITE_EVT 1760
#define ZIVO_BLE_MSGID_APCF_CFG_EVT 1761
#define ZIVO_BLE_MSGID_APCF_ENABLE_EVT 1762
#define ZIVO_BLE_MSGID_PHY_INFO_EVT 1763
#define ZIVO_BLE_MSGID_PHY_UPDATE_EVT 1764
#define ZIVO_BLE_MSGID_CONN_PARAM_UPDATE_EVT 1765

/* No buffer to carry a request to the stack task, or the device manager had none. */
#define ZIVO_BLE_MSGID_ENABLE_CMD 1700
#define ZIVO_BLE_NO_RESOURCES 1602
/* A peer's write longer than the event's value field. */
#define ZIVO_BLE_VALUE_TOO_LONG 1603

/* Little-endian fields of request records and client messages. */
static inline UINT16 zivo_sv_ble_get16(const UINT8 *p) {
  return (UINT16)(p[0] | (p[1] << 8));
}
static inline void zivo_sv_ble_put16(UINT8 *p, UINT16 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
}

/* Replies and events that come after their request's handler has returned go to a connection:
 * the requester's, carried with the request's copy to the stack task, or the owner's as the
 * stack task knows it when it makes the event. A connection that has gone gets nothing, even
 * when its slot serves another client. */

/* Replies with a UINT16 status (id | 0x8000), to the client of the request being served. */
void zivo_sv_ble_status_reply(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, tZIVO_STATUS status);
/* A registration (1708 or its server twin) refused at once: the reply in the layout of the one
 * the registration's report makes, with no interface. */
void zivo_sv_ble_reg_refused(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, tZIVO_STATUS status);
/* The same to a connection. */
void zivo_sv_ble_status_to(tZIVO_CONN_ID conn_id, tZIVO_MSG_ID id, tZIVO_STATUS status);
/* Sends an event (id | 0x4000) to a connection; dropped when it is none or has gone. */
tZIVO_STATUS zivo_sv_ble_send_evt(tZIVO_CONN_ID conn_id, tZIVO_MSG_ID id, void *p_data,
                                  UINT16 length);
/* Copies `len` bytes of a request, after the requester's connection, into a buffer of its own
 * and runs `p_cback` with it in the stack task, which frees it. With no buffer for the copy or
 * for the stack task's message the client gets 1602 and nothing runs. */
void zivo_sv_ble_exec(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, tBTA_DM_EXEC_CBACK *p_cback,
                      const UINT8 *p_rec, UINT16 len);
/* Stack task, in a function run by zivo_sv_ble_exec: the requester's connection and the copied
 * record. */
tZIVO_CONN_ID zivo_sv_ble_exec_conn(const void *p_param);
UINT8 *zivo_sv_ble_exec_rec(void *p_param);

/* TRUE when a GATT registration id (a client or server id, or the low byte of a connection id,
 * which names the registration the connection belongs to) is one of this module's own, on
 * either side: registered with the module's client or server callback. The HID host's and the
 * device manager's registrations, and any id not registered, are not. Any task: the
 * registrations are read under the scheduler lock. */
BOOLEAN zivo_sv_ble_own_gatt_if(UINT8 gatt_if);
/* The same for a GATT connection id, client or server side. */
BOOLEAN zivo_sv_ble_own_conn(UINT16 conn_id);
/* A GATT client registration a departed owner left, its deregistration having found no buffer
 * (or the mark taken off once it is deregistered): it is no owner's, so neither its id nor its
 * connections are the module's own above. Any task. */
void zivo_sv_ble_set_left(UINT8 gatt_if, BOOLEAN left);
BOOLEAN zivo_sv_ble_is_left(UINT8 gatt_if);

/* The owner as the stack task knows it. It is changed by a message to the stack task posted
 * after the work that ends or starts an ownership (the GATT modules' disable), so every event
 * the stack task makes for an owner's registrations names that owner. FALSE when the message
 * cannot be posted. */
BOOLEAN zivo_sv_ble_set_stack_owner(tZIVO_CONN_ID conn_id);
/* As zivo_sv_ble_set_stack_owner for a new owner, whose enable reply (status 0) the stack task
 * sends once it names the owner: an event the controller reports after the client has its reply
 * reaches the client, even when the stack task serves that event before its own messages. */
BOOLEAN zivo_sv_ble_take_stack_owner(tZIVO_CONN_ID conn_id);
/* Stack task. */
tZIVO_CONN_ID zivo_sv_ble_stack_owner(void);
/* Stack task: forwards an event to the server task with the owner's connection in front of its
 * data. */
void zivo_sv_ble_forward(tZIVO_MODULE_ID module, UINT16 event, const void *p_data, UINT16 length);
/* The same with a connection of the caller's choosing: the requester's for the answer of its
 * request. */
void zivo_sv_ble_forward_to(tZIVO_CONN_ID conn_id, tZIVO_MODULE_ID module, UINT16 event,
                            const void *p_data, UINT16 length);
/* Server task: the connection of an event forwarded so, and its data after it; FALSE when the
 * event is too short to hold one. */
BOOLEAN zivo_sv_ble_unstamp(void **pp_data, UINT16 *p_length, tZIVO_CONN_ID *p_conn_id);

/* Server task: requests 1702-1707 and 1725-1734, after the enable and owner checks and with
 * the whole record present. */
void zivo_sv_ble_ctrl_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer);
void zivo_sv_ble_se_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer);

/* Stack task: the device manager's LE and PHY reports, registered at enable. */
void zivo_sv_ble_cback(UINT8 event, tBTA_DM_BLE *p_data);
void zivo_sv_ble_phy_cback(UINT8 event, tBTA_DM_BLE_PHY *p_data);
/* Stack task: events of each GATT server registration. */
void zivo_sv_ble_se_cback(tBTA_GATTS_EVT event, tBTA_GATTS *p_data);
/* Encryption completions on LE links: traced only. */
void zivo_sv_ble_se_encrypt_cback(BD_ADDR bd_addr, UINT8 transport, UINT8 result);

/* The 32-bit transaction id of the request pending on the link of `conn_id` when its low 16
 * bits equal `trans_id`; otherwise `trans_id` as it is. */
UINT32 zivo_sv_ble_se_trans_id(UINT16 conn_id, UINT16 trans_id);

#endif /* ZIVO_SV_BLE_INT_H */
