/* The server's LE module: what its parts share to answer the client and to reach the stack
 * task. */
#include <string.h>

#include "bta/gatt/bta_gattc_int.h"
#include "bta/gatt/bta_gatts_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/ble/zivo_sv_ble_cl.h"
#include "server/ble/zivo_sv_ble_int.h"
#include "server/sys/zivo_sv_control.h"

/* The longest event the module forwards to the server task. */
#define ZIVO_BLE_FWD_MAX 1024

/* Stack task only. */
static tZIVO_CONN_ID zivo_sv_ble_stack_owner_conn;
/* The GATT client registrations a departed owner left (one bit per registration id): their
 * deregistration found no buffer. Written by the stack task, read by both tasks under the
 * scheduler lock. */
static UINT32 zivo_sv_ble_left_ifs;

// Id 5 gives 0x20. An id of 32 or more gives 0, which avoids an undefined shift: such an id is
// never marked as left and never tests as left.
static UINT32 zivo_sv_ble_if_bit(UINT8 gatt_if) {
  return gatt_if < 32 ? (UINT32)1 << gatt_if : 0;
}

// Changing the mask is a read, a change and a write, so the lock must span all three while the
// other task may read it.
void zivo_sv_ble_set_left(UINT8 gatt_if, BOOLEAN left) {
  GKI_sched_lock();
  if (left)
    zivo_sv_ble_left_ifs |= zivo_sv_ble_if_bit(gatt_if);
  else
    zivo_sv_ble_left_ifs &= ~zivo_sv_ble_if_bit(gatt_if);
  GKI_sched_unlock();
}

BOOLEAN zivo_sv_ble_is_left(UINT8 gatt_if) {
  GKI_sched_lock();
  BOOLEAN left = (zivo_sv_ble_left_ifs & zivo_sv_ble_if_bit(gatt_if)) != 0;
  GKI_sched_unlock();
  return left;
}

void zivo_sv_ble_status_reply(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, tZIVO_STATUS status) {
  zivo_sv_send_control_status_to_client(client, (tZIVO_MSG_ID)(id | ZIVO_MSGID_REPLY), status);
}

void zivo_sv_ble_reg_refused(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, tZIVO_STATUS status) {
  // The status goes low byte first, then server_if 0: 1602 is sent as 42 06 00 00. The client can
  // read a refusal like the reply to a completed registration.
  UINT8 rsp[4] = {(UINT8)status, (UINT8)(status >> 8), 0, 0};
  zivo_sv_send_control_data_to_client(client, (tZIVO_MSG_ID)(id | ZIVO_MSGID_REPLY), rsp,
                                      sizeof(rsp));
}

void zivo_sv_ble_status_to(tZIVO_CONN_ID conn_id, tZIVO_MSG_ID id, tZIVO_STATUS status) {
  zivo_sv_send_control_status_to_conn(conn_id, (tZIVO_MSG_ID)(id | ZIVO_MSGID_REPLY), status);
}

tZIVO_STATUS zivo_sv_ble_send_evt(tZIVO_CONN_ID conn_id, tZIVO_MSG_ID id, void *p_data,
                                  UINT16 length) {
  // Events can still arrive when no client owns the module; they are dropped here with
  // ZIVO_NO_CLIENT.
  if (conn_id == ZIVO_CONN_ID_NONE) {
    APPL_TRACE_DEBUG("zivo_sv_ble_send_evt: no owner, event %d dropped", id);
    return ZIVO_NO_CLIENT;
  }
  return zivo_sv_send_control_data_to_conn(conn_id, (tZIVO_MSG_ID)(id | ZIVO_MSGID_EVENT), p_data,
                                           length);
}

// Hands a request to the stack task as one buffer, the asking connection's id followed by a copy
// of the record. Once posted, the buffer belongs to p_cback, which must free it and answer the
// client. On failure both are done here, so the caller adds no reply.
void zivo_sv_ble_exec(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, tBTA_DM_EXEC_CBACK *p_cback,
                      const UINT8 *p_rec, UINT16 len) {
  UINT8 *p_copy = (UINT8 *)GKI_getbuf((UINT16)(sizeof(tZIVO_CONN_ID) + len));
  if (p_copy == NULL) {
    APPL_TRACE_ERROR("zivo_sv_ble_exec: msg=%d no buffer", id);
    zivo_sv_ble_status_reply(client, id, ZIVO_BLE_NO_RESOURCES);
    return;
  }
  // The connection is resolved now, while the request is being served, because the callback runs
  // later and answers by this id.
  tZIVO_CONN_ID conn_id = zivo_sv_client_conn_id(client);
  memcpy(p_copy, &conn_id, sizeof(conn_id));
  memcpy(p_copy + sizeof(conn_id), p_rec, len);
  if (!bta_dmexecutecallback(p_cback, p_copy)) {
    APPL_TRACE_ERROR("zivo_sv_ble_exec: msg=%d not posted", id);
    GKI_freebuf(p_copy);
    zivo_sv_ble_status_reply(client, id, ZIVO_BLE_NO_RESOURCES);
  }
}

// An id is the module's own when its GATT client or server registration carries the module's
// callback and it is not marked as left by a departed owner. Id 0 is refused outright.
BOOLEAN zivo_sv_ble_own_gatt_if(UINT8 gatt_if) {
  if (gatt_if == 0)
    return FALSE;
  // The lock holds the registration tables and the left mask still, so that the answer comes from
  // one moment. The trace waits until it is released.
  GKI_sched_lock();
  tBTA_GATTC_RCB *p_crcb = bta_gattc_cl_get_regcb(gatt_if);
  tBTA_GATTS_RCB *p_srcb = bta_gatts_find_app_rcb_by_app_if(gatt_if);
  BOOLEAN own = ((p_crcb != NULL && p_crcb->p_cback == zivo_sv_ble_cl_cback) ||
                 (p_srcb != NULL && p_srcb->p_cback == zivo_sv_ble_se_cback)) &&
                (zivo_sv_ble_left_ifs & zivo_sv_ble_if_bit(gatt_if)) == 0;
  GKI_sched_unlock();
  if (!own)
    APPL_TRACE_ERROR("zivo_sv_ble: id %d is not one of the module's registrations", gatt_if);
  return own;
}

BOOLEAN zivo_sv_ble_own_conn(UINT16 conn_id) {
  // The low byte of a connection id is the registration: 0x0203 is link 2 of registration 3.
  return zivo_sv_ble_own_gatt_if(GATT_GET_GATT_IF(conn_id));
}

tZIVO_CONN_ID zivo_sv_ble_exec_conn(const void *p_param) {
  tZIVO_CONN_ID conn_id;
  memcpy(&conn_id, p_param, sizeof(conn_id));
  return conn_id;
}

// The pointer leads into the buffer and ends with it.
UINT8 *zivo_sv_ble_exec_rec(void *p_param) {
  return (UINT8 *)p_param + sizeof(tZIVO_CONN_ID);
}

static void zivo_sv_ble_set_stack_owner_excback(void *p_param) {
  // The id travels in the pointer value itself, so there is nothing to free.
  zivo_sv_ble_stack_owner_conn = (tZIVO_CONN_ID)(uintptr_t)p_param;
}

// Posting keeps the owner's variable in the stack task's hands. FALSE means that nothing was
// posted and the owner stays as it was.
BOOLEAN zivo_sv_ble_set_stack_owner(tZIVO_CONN_ID conn_id) {
  return bta_dmexecutecallback(zivo_sv_ble_set_stack_owner_excback, (void *)(uintptr_t)conn_id);
}

static void zivo_sv_ble_take_stack_owner_excback(void *p_param) {
  /* The module's GATT client registrations left now are a departed owner's: they go first. */
  zivo_sv_ble_cl_deregister_all();
  zivo_sv_ble_stack_owner_conn = (tZIVO_CONN_ID)(uintptr_t)p_param;
  // The reply follows the change of owner, so events raised after it are stamped for the new
  // client.
  zivo_sv_ble_status_to(zivo_sv_ble_stack_owner_conn, ZIVO_BLE_MSGID_ENABLE_CMD, ZIVO_SUCCESS);
}

// The callback answers the enable request. On FALSE it will not run, and no reply has been sent.
BOOLEAN zivo_sv_ble_take_stack_owner(tZIVO_CONN_ID conn_id) {
  return bta_dmexecutecallback(zivo_sv_ble_take_stack_owner_excback, (void *)(uintptr_t)conn_id);
}

tZIVO_CONN_ID zivo_sv_ble_stack_owner(void) {
  return zivo_sv_ble_stack_owner_conn;
}

// The event is stamped with the owner of this moment, so one still queued when the owner changes
// is not delivered to the new client.
void zivo_sv_ble_forward(tZIVO_MODULE_ID module, UINT16 event, const void *p_data, UINT16 length) {
  zivo_sv_ble_forward_to(zivo_sv_ble_stack_owner_conn, module, event, p_data, length);
}

void zivo_sv_ble_forward_to(tZIVO_CONN_ID conn_id, tZIVO_MODULE_ID module, UINT16 event,
                            const void *p_data, UINT16 length) {
  // An event without data is allowed, with length 0 and any pointer; a length with no data is
  // dropped.
  if (length > ZIVO_BLE_FWD_MAX || (length != 0 && p_data == NULL)) {
    APPL_TRACE_ERROR("zivo_sv_ble_forward: m=%d e=%d of %d bytes dropped", (int)module, event,
                     length);
    return;
  }
  UINT8 msg[sizeof(tZIVO_CONN_ID) + ZIVO_BLE_FWD_MAX];
  memcpy(msg, &conn_id, sizeof(tZIVO_CONN_ID));
  if (length != 0)
    memcpy(msg + sizeof(tZIVO_CONN_ID), p_data, length);
  zivo_sv_cback_forward(module, event, msg, (UINT16)(sizeof(tZIVO_CONN_ID) + length));
}

// Undoes the stamp of zivo_sv_ble_forward_to. On FALSE the outputs are untouched; on TRUE the
// remaining length may be 0, so callers check it before they read.
BOOLEAN zivo_sv_ble_unstamp(void **pp_data, UINT16 *p_length, tZIVO_CONN_ID *p_conn_id) {
  if (*pp_data == NULL || *p_length < sizeof(tZIVO_CONN_ID))
    return FALSE;
  // The id must be copied before the pointer moves past it.
  memcpy(p_conn_id, *pp_data, sizeof(tZIVO_CONN_ID));
  *pp_data = (UINT8 *)*pp_data + sizeof(tZIVO_CONN_ID);
  *p_length = (UINT16)(*p_length - sizeof(tZIVO_CONN_ID));
  return TRUE;
}
