/* GATT for the mesh code. Each mesh handler (the GATT client side and the node's server side)
 * has a registration of its own, side by side; the interfaces they receive are kept, events go
 * to the handler of the interface they name, and connections are started on the first
 * registration; without a registration they fail. */
#include <string.h>

#include "stack/btm/btm_int.h"
#include "stack/gatt/gatt_api.h"
#include "stack/tavra/tavra_bt_api.h"

/* Random numbers for the registration's application UUID (the mesh porting layer). */
void tavra_hal_rand_gen_num_array(UINT32 *randNumberArrayPtr, UINT32 length);

/* The mesh's registrations: the interface each received (0: free) and its handler. */
#define TAVRA_BT_GATT_USERS 2
typedef struct {
  tGATT_IF gatt_if;
  tavra_bt_gatt_handler_t handler;
} tavra_bt_gatt_user_t;
static tavra_bt_gatt_user_t tavra_bt_gatt_users[TAVRA_BT_GATT_USERS];

static tGATT_IF tavra_bt_gatt_register_if(tGATT_CBACK *p_gatt_cback) {
  UINT32 r[4];
  tavra_hal_rand_gen_num_array(r, 4);
  tBT_UUID uuid;
  memset(&uuid, 0, sizeof(uuid));
  uuid.len = LEN_UUID_128;
  memcpy(uuid.uu.uuid128, r, sizeof(r));
  return GATT_Register(&uuid, p_gatt_cback);
}

/* A registration without a handler of this layer: it takes every slot's place. A fresh random
 * 128-bit application UUID each time. */
tGATT_STATUS tavra_bt_gatt_register(tavra_bt_gatt_cback_t *p_gatt_cback) {
  tavra_bt_gatt_deregister();
  tavra_bt_gatt_users[0].gatt_if = tavra_bt_gatt_register_if(p_gatt_cback);
  return tavra_bt_gatt_users[0].gatt_if != 0 ? GATT_SUCCESS : GATT_NO_RESOURCES;
}

/* The interface connections are started on: the first registration's. */
static tGATT_IF tavra_bt_gatt_connect_if(void) {
  for (const tavra_bt_gatt_user_t &u : tavra_bt_gatt_users)
    if (u.gatt_if != 0)
      return u.gatt_if;
  return 0;
}

/* ---- the mesh's handlers of GATT events ---- */

static tavra_bt_gatt_handler_t tavra_gatt_handler_of(tGATT_IF gatt_if) {
  for (const tavra_bt_gatt_user_t &u : tavra_bt_gatt_users)
    if (gatt_if != 0 && u.gatt_if == gatt_if)
      return u.handler;
  return NULL;
}

/* The event of a connection goes to the handler whose interface the connection id names. */
static tGATT_STATUS tavra_gatt_event(tGATT_IF gatt_if, tavra_bt_gatt_evt_t event,
                                     tavra_bt_gatt_event_data_t *p_data) {
  tavra_bt_gatt_handler_t handler = tavra_gatt_handler_of(gatt_if);
  return handler != NULL ? handler(event, p_data) : GATT_ERROR;
}

static void tavra_gatt_conn_cb(tGATT_IF gatt_if, BD_ADDR bda, UINT16 conn_id, BOOLEAN connected,
                               tGATT_DISCONN_REASON reason, tBT_TRANSPORT transport) {
  tavra_bt_gatt_event_data_t d;
  memset(&d, 0, sizeof(d));
  d.connection_status.bd_addr = bda;
  d.connection_status.conn_id = conn_id;
  d.connection_status.connected = connected;
  d.connection_status.reason = reason;
  tavra_gatt_event(gatt_if, TAVRA_BT_GATT_CONNECTION_STATUS_EVT, &d);
}

static void tavra_gatt_cmpl_cb(UINT16 conn_id, tGATTC_OPTYPE op, tGATT_STATUS status,
                               tGATT_CL_COMPLETE *p_data) {
  tavra_bt_gatt_event_data_t d;
  memset(&d, 0, sizeof(d));
  d.operation_complete.conn_id = conn_id;
  d.operation_complete.op = op;
  d.operation_complete.status = status;
  d.operation_complete.p_data = p_data;
  tavra_gatt_event(GATT_GET_GATT_IF(conn_id), TAVRA_BT_GATT_OPERATION_CPLT_EVT, &d);
}

static void tavra_gatt_disc_res_cb(UINT16 conn_id, tGATT_DISC_TYPE disc_type,
                                   tGATT_DISC_RES *p_data) {
  tavra_bt_gatt_event_data_t d;
  memset(&d, 0, sizeof(d));
  d.discovery_result.conn_id = conn_id;
  d.discovery_result.discovery_type = disc_type;
  d.discovery_result.p_data = p_data;
  tavra_gatt_event(GATT_GET_GATT_IF(conn_id), TAVRA_BT_GATT_DISCOVERY_RESULT_EVT, &d);
}

static void tavra_gatt_disc_cmpl_cb(UINT16 conn_id, tGATT_DISC_TYPE disc_type,
                                    tGATT_STATUS status) {
  tavra_bt_gatt_event_data_t d;
  memset(&d, 0, sizeof(d));
  d.discovery_complete.conn_id = conn_id;
  d.discovery_complete.discovery_type = disc_type;
  d.discovery_complete.status = status;
  tavra_gatt_event(GATT_GET_GATT_IF(conn_id), TAVRA_BT_GATT_DISCOVERY_CPLT_EVT, &d);
}

/* A request is answered with the handler's result (and a read's value) through
 * tavra_bt_gatt_send_response. */
static void tavra_gatt_req_cb(UINT16 conn_id, UINT32 trans_id, tGATTS_REQ_TYPE type,
                              tGATTS_DATA *p_req) {
  UINT8 val[GATT_MAX_ATTR_LEN];
  UINT16 val_len = sizeof(val);
  tavra_bt_gatt_event_data_t d;
  memset(&d, 0, sizeof(d));
  d.attribute_request.conn_id = conn_id;
  d.attribute_request.trans_id = trans_id;
  d.attribute_request.request_type = type;
  d.attribute_request.p_req = p_req;
  d.attribute_request.p_val = val;
  d.attribute_request.p_val_len = &val_len;
  tavra_bt_gatt_handler_t handler = tavra_gatt_handler_of(GATT_GET_GATT_IF(conn_id));
  if (handler == NULL)
    return;
  const tGATT_STATUS st = handler(TAVRA_BT_GATT_ATTRIBUTE_REQUEST_EVT, &d);
  if (type == GATTS_REQ_TYPE_READ && p_req != NULL)
    tavra_bt_gatt_send_response(st, conn_id, p_req->read_req.handle,
                                st == GATT_SUCCESS ? val_len : 0, p_req->read_req.offset, val);
  else if (type == GATTS_REQ_TYPE_WRITE && p_req != NULL && p_req->write_req.need_rsp)
    tavra_bt_gatt_send_response(st, conn_id, p_req->write_req.handle, 0, 0, NULL);
  else if (type == GATTS_REQ_TYPE_WRITE_EXEC)
    tavra_bt_gatt_send_response(st, conn_id, 0, 0, 0, NULL);
}

static tGATT_CBACK tavra_gatt_handler_cback = {tavra_gatt_conn_cb,     tavra_gatt_cmpl_cb,
                                               tavra_gatt_disc_res_cb, tavra_gatt_disc_cmpl_cb,
                                               tavra_gatt_req_cb,      NULL};

tGATT_STATUS tavra_bt_gatt_register_handler(tavra_bt_gatt_handler_t handler) {
  if (handler == NULL)
    return GATT_ILLEGAL_PARAMETER;
  /* A handler registered again starts afresh in its own slot; another takes a free one. */
  tavra_bt_gatt_deregister_handler(handler);
  for (tavra_bt_gatt_user_t &u : tavra_bt_gatt_users) {
    if (u.gatt_if != 0)
      continue;
    u.handler = handler;
    u.gatt_if = tavra_bt_gatt_register_if(&tavra_gatt_handler_cback);
    if (u.gatt_if == 0) {
      u.handler = NULL;
      return GATT_NO_RESOURCES;
    }
    return GATT_SUCCESS;
  }
  return GATT_NO_RESOURCES;
}

void tavra_bt_gatt_deregister_handler(tavra_bt_gatt_handler_t handler) {
  for (tavra_bt_gatt_user_t &u : tavra_bt_gatt_users) {
    if (u.gatt_if == 0 || u.handler != handler)
      continue;
    GATT_Deregister(u.gatt_if);
    u = {};
  }
}

void tavra_bt_gatt_deregister(void) {
  for (tavra_bt_gatt_user_t &u : tavra_bt_gatt_users) {
    if (u.gatt_if != 0)
      GATT_Deregister(u.gatt_if);
    u = {};
  }
}

/* The link is paged with the address type the device record holds: the caller's type is
 * recorded first, so that a random-address peer is not paged as public. */
BOOLEAN tavra_bt_gatt_le_connect(BD_ADDR bd_addr, UINT8 bd_addr_type, UINT8 conn_mode,
                                 BOOLEAN is_direct) {
  const tGATT_IF gatt_if = tavra_bt_gatt_connect_if();
  if (gatt_if == 0)
    return FALSE;
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  if (p_dev_rec != NULL) {
    p_dev_rec->ble.ble_addr_type = bd_addr_type;
    p_dev_rec->device_type |= BT_DEVICE_TYPE_BLE;
  } else if (!BTM_SecAddBleDevice(bd_addr, NULL, BT_DEVICE_TYPE_BLE, bd_addr_type)) {
    return FALSE;
  }
  return GATT_Connect(gatt_if, bd_addr, is_direct, BT_TRANSPORT_LE);
}

BOOLEAN tavra_bt_gatt_bredr_connect(BD_ADDR bd_addr) {
  return FALSE;
}

BOOLEAN tavra_bt_gatt_cancel_connect(BD_ADDR bd_addr, BOOLEAN is_direct) {
  const tGATT_IF gatt_if = tavra_bt_gatt_connect_if();
  if (gatt_if == 0)
    return FALSE;
  return GATT_CancelConnect(gatt_if, bd_addr, is_direct);
}

tGATT_STATUS tavra_bt_gatt_disconnect(UINT16 conn_id) {
  return GATT_Disconnect(conn_id);
}

tGATT_STATUS tavra_bt_gatt_configure_mtu(UINT16 conn_id, UINT16 mtu) {
  return GATTC_ConfigureMTU(conn_id, mtu);
}

tGATT_STATUS tavra_bt_gatt_send_discover(UINT16 conn_id, tGATT_DISC_TYPE disc_type,
                                         tavra_bt_gatt_discovery_param_t *p_param) {
  return GATTC_Discover(conn_id, disc_type, p_param);
}

tGATT_STATUS tavra_bt_gatt_send_read(UINT16 conn_id, tGATT_READ_TYPE type,
                                     tavra_bt_gatt_read_param_t *p_read) {
  return GATTC_Read(conn_id, type, p_read);
}

/* The mesh's value record becomes the stack's, the connection in front. */
tGATT_STATUS tavra_bt_gatt_send_write(UINT16 conn_id, tGATT_WRITE_TYPE type,
                                      tavra_bt_gatt_value_t *p_write) {
  if (p_write == NULL || p_write->len > GATT_MAX_ATTR_LEN)
    return GATT_ILLEGAL_PARAMETER;
  tGATT_VALUE value;
  memset(&value, 0, sizeof(value));
  value.conn_id = conn_id;
  value.handle = p_write->handle;
  value.offset = p_write->offset;
  value.len = p_write->len;
  value.auth_req = p_write->auth_req;
  memcpy(value.value, p_write->value, p_write->len);
  return GATTC_Write(conn_id, type, &value);
}

tGATT_STATUS tavra_bt_gatt_send_execute_write(UINT16 conn_id, BOOLEAN is_execute) {
  return GATTC_ExecuteWrite(conn_id, is_execute);
}

tGATT_STATUS tavra_bt_gatt_send_indication_confirm(UINT16 conn_id, UINT16 handle) {
  return GATTC_SendHandleValueConfirm(conn_id, handle);
}

tGATT_STATUS tavra_bt_gatt_send_notification(UINT16 conn_id, UINT16 attr_handle, UINT16 val_len,
                                             UINT8 *p_val) {
  return GATTS_HandleValueNotification(conn_id, attr_handle, val_len, p_val);
}

tGATT_STATUS tavra_bt_gatt_send_indication(UINT16 conn_id, UINT16 attr_handle, UINT16 val_len,
                                           UINT8 *p_val) {
  return GATTS_HandleValueIndication(conn_id, attr_handle, val_len, p_val);
}

/* The daemon's own GATT server answers requests; the mesh has no database there. */
tGATT_STATUS tavra_bt_gatt_send_response(tGATT_STATUS status, UINT16 conn_id, UINT16 attr_handle,
                                         UINT16 attr_len, UINT16 offset, UINT8 *p_attr) {
  return GATT_SUCCESS;
}

tavra_result_t tavra_bt_gatt_db_init(const UINT8 *p_db, UINT16 size) {
  return TAVRA_BT_SUCCESS;
}
