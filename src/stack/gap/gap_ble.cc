/* GAP over LE: the values of the GAP service's characteristics with the rules that answer a
 * peer's reads and writes, and a small GATT client that reads a peer's device name,
 * preferred connection parameters and address-resolution support. Requests for one peer are
 * queued and run one at a time over one GATT connection, closed when the queue is empty.
 * Stack task only. */
#include <string.h>

#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/gap/gap_int.h"

// The one control block of GAP: the attribute table, the GATT interface and the client records
// used here, and the connection pool that gap_conn.cc works on.
tGAP_CB gap_cb;

/* A queued request: the characteristic and the completion callback. */
typedef struct {
  UINT16 uuid;
  tGAP_BLE_CMPL_CBACK *p_cback;
} tGAP_BLE_REQ;

// Declared ahead because the callback table below needs their addresses before they are defined.
static void gap_ble_c_connect_cback(tGATT_IF gatt_if, BD_ADDR bda, UINT16 conn_id,
                                    BOOLEAN connected, tGATT_DISCONN_REASON reason,
                                    tBT_TRANSPORT transport);
static void gap_ble_c_cmpl_cback(UINT16 conn_id, tGATTC_OPTYPE op, tGATT_STATUS status,
                                 tGATT_CL_COMPLETE *p_data);

static void gap_ble_s_attr_request_cback(UINT16 conn_id, UINT32 trans_id, tGATTS_REQ_TYPE type,
                                         tGATTS_DATA *p_data);

// The entries are positional, so their order must follow tGATT_CBACK. One registration serves both
// roles: connection and completion events drive the client, the request callback drives the
// server.
static tGATT_CBACK gap_cback = {
    gap_ble_c_connect_cback, gap_ble_c_cmpl_cback, NULL, NULL, gap_ble_s_attr_request_cback, NULL};

/* The GAP service: its declaration and four read-only characteristics of two handles each. */
#define GAP_SERVICE_NUM_HANDLES 9

// The position here is also the position in gap_cb.gatt_attr. Another characteristic needs
// GAP_MAX_CHAR_NUM raised and two more handles, 1 + 5 * 2 = 11, as well as a case in the read and
// update switches.
static const UINT16 gap_char_uuids[GAP_MAX_CHAR_NUM] = {
    GATT_UUID_GAP_DEVICE_NAME, GATT_UUID_GAP_ICON, GATT_UUID_GAP_PREF_CONN_PARAM,
    GATT_UUID_GAP_CENTRAL_ADDR_RESOL};

static tGAP_ATTR *gap_find_attr_by_uuid(UINT16 uuid) {
  for (int i = 0; i < GAP_MAX_CHAR_NUM; i++) {
    if (gap_cb.gatt_attr[i].uuid == uuid)
      return &gap_cb.gatt_attr[i];
  }
  return NULL;
}

// Builds the service in the order GATT needs: register to get gatt_if, create the service, add its
// characteristics, and only then start it. The client functions use the same gatt_if, so this must
// run before any peer is read.
void gap_attr_db_init(void) {
  memset(gap_cb.gatt_attr, 0, sizeof(gap_cb.gatt_attr));
  tBT_UUID app_uuid;
  memset(&app_uuid, 0, sizeof(app_uuid));
  app_uuid.len = LEN_UUID_128;
  memset(app_uuid.uu.uuid128, 0x82, LEN_UUID_128);
  gap_cb.gatt_if = GATT_Register(&app_uuid, &gap_cback);
  GATT_StartIf(gap_cb.gatt_if);

  tBT_UUID uuid;
  memset(&uuid, 0, sizeof(uuid));
  uuid.len = LEN_UUID_16;
  uuid.uu.uuid16 = UUID_SERVCLASS_GAP_SERVER;
  UINT16 service_handle =
      GATTS_CreateService(gap_cb.gatt_if, &uuid, 0, GAP_SERVICE_NUM_HANDLES, TRUE);
  for (int i = 0; i < GAP_MAX_CHAR_NUM; i++) {
    uuid.uu.uuid16 = gap_char_uuids[i];
    // The UUID is stored even if adding the characteristic yields handle 0. Lookups by handle skip
    // handle 0, so such an entry can be updated locally but is never matched by a peer's request.
    gap_cb.gatt_attr[i].uuid = gap_char_uuids[i];
    gap_cb.gatt_attr[i].handle =
        GATTS_AddCharacteristic(service_handle, &uuid, GATT_PERM_READ, GATT_CHAR_PROP_BIT_READ);
  }
  // Cannot be NULL here, because the loop above has just stored this UUID in the table.
  tGAP_ATTR *p_param = gap_find_attr_by_uuid(GATT_UUID_GAP_PREF_CONN_PARAM);
  // Both intervals are 6 * 1.25 ms = 7.5 ms, and the timeout below is 2000 * 10 ms = 20 s. They
  // hold until GAP_BleAttrDBUpdate replaces them.
  p_param->attr_value.conn_param.int_min = 6;
  p_param->attr_value.conn_param.int_max = 6;
  p_param->attr_value.conn_param.latency = 0;
  p_param->attr_value.conn_param.sp_tout = 2000;

  tGATT_STATUS status =
      GATTS_StartService(gap_cb.gatt_if, service_handle, GATT_TRANSPORT_LE_BR_EDR);
  GAP_TRACE_EVENT("GAP App gatt_if: %d  s_hdl = %d start_status=%d", gap_cb.gatt_if, service_handle,
                  status);
}

void GAP_BleAttrDBUpdate(UINT16 attr_uuid, tGAP_BLE_ATTR_VALUE *p_value) {
  if (p_value == NULL)
    return;
  // A UUID outside the four built-in characteristics is ignored without a report to the caller.
  tGAP_ATTR *p_attr = gap_find_attr_by_uuid(attr_uuid);
  if (p_attr == NULL)
    return;
  switch (attr_uuid) {
    case GATT_UUID_GAP_DEVICE_NAME:
      // The name is not kept in the table. It goes to the device manager, and gap_read_attr_value
      // fetches it from there on each read, so there is no second copy to fall out of date.
      BTM_SetLocalDeviceName((char *)p_value->p_dev_name);
      break;
    case GATT_UUID_GAP_ICON:
      p_attr->attr_value.icon = p_value->icon;
      break;
    case GATT_UUID_GAP_PREF_CONN_PARAM:
      p_attr->attr_value.conn_param = p_value->conn_param;
      break;
    case GATT_UUID_GAP_CENTRAL_ADDR_RESOL:
      p_attr->attr_value.addr_resolution = p_value->addr_resolution;
      break;
    default:
      break;
  }
}

tGATT_STATUS gap_read_attr_value(UINT16 handle, UINT16 offset, BOOLEAN is_long, UINT8 *p_value,
                                 UINT16 *p_len) {
  tGAP_ATTR *p_attr = NULL;
  // Handle 0 marks a characteristic that was not added, so it must not match a request that
  // carries 0.
  for (int i = 0; i < GAP_MAX_CHAR_NUM; i++) {
    if (gap_cb.gatt_attr[i].handle != 0 && gap_cb.gatt_attr[i].handle == handle)
      p_attr = &gap_cb.gatt_attr[i];
  }
  *p_len = 0;
  if (p_attr == NULL)
    return GATT_NOT_FOUND;
  // Only the name can be longer than one response; the other values are at most 8 bytes. For those
  // the offset is not used.
  if (is_long && p_attr->uuid != GATT_UUID_GAP_DEVICE_NAME)
    return GATT_NOT_LONG;
  UINT8 *p = p_value;
  switch (p_attr->uuid) {
    case GATT_UUID_GAP_DEVICE_NAME: {
      char *p_name = NULL;
      UINT16 len = 0;
      // The length is capped at GATT_MAX_ATTR_LEN, which also bounds the copy into p_value. If the
      // name cannot be read, len stays 0 and a read at offset 0 succeeds with an empty value.
      if (BTM_ReadLocalDeviceName(&p_name) == BTM_SUCCESS && p_name)
        len = (UINT16)strnlen(p_name, GATT_MAX_ATTR_LEN);
      // With a 10-byte name, offset 4 returns the last 6 bytes, offset 10 succeeds with none,
      // which ends a long read, and offset 11 is an invalid offset.
      if (offset > len)
        return GATT_INVALID_OFFSET;
      if (len > offset)
        memcpy(p_value, p_name + offset, len - offset);
      *p_len = (UINT16)(len - offset);
      break;
    }
    case GATT_UUID_GAP_ICON:
      // The stream macros write the low byte first, as the attribute protocol requires, and move p
      // on: 0x1234 goes out as 34 12.
      UINT16_TO_STREAM(p, p_attr->attr_value.icon);
      *p_len = 2;
      break;
    case GATT_UUID_GAP_PREF_CONN_PARAM:
      // The order of these four writes is the layout of the characteristic, and
      // gap_ble_c_cmpl_cback reads a peer's value in the same order.
      UINT16_TO_STREAM(p, p_attr->attr_value.conn_param.int_min);
      UINT16_TO_STREAM(p, p_attr->attr_value.conn_param.int_max);
      UINT16_TO_STREAM(p, p_attr->attr_value.conn_param.latency);
      UINT16_TO_STREAM(p, p_attr->attr_value.conn_param.sp_tout);
      *p_len = 8;
      break;
    case GATT_UUID_GAP_CENTRAL_ADDR_RESOL:
      *p = p_attr->attr_value.addr_resolution;
      *p_len = 1;
      break;
    default:
      break;
  }
  return GATT_SUCCESS;
}

// Nothing is ever stored. The lookup serves only to tell a known, read-only attribute from a
// handle that does not exist.
tGATT_STATUS gap_proc_write_req(UINT16 handle) {
  for (int i = 0; i < GAP_MAX_CHAR_NUM; i++) {
    if (gap_cb.gatt_attr[i].handle != 0 && gap_cb.gatt_attr[i].handle == handle)
      return GATT_WRITE_NOT_PERMIT;
  }
  return GATT_NOT_FOUND;
}

/* A peer's request to the GAP service: reads are answered from the values above, writes are
 * refused, and the rest is acknowledged as the attribute protocol needs. */
static void gap_ble_s_attr_request_cback(UINT16 conn_id, UINT32 trans_id, tGATTS_REQ_TYPE type,
                                         tGATTS_DATA *p_data) {
  // This stays the answer when a request comes without data or has an unknown type.
  tGATT_STATUS status = GATT_INVALID_PDU;
  tGATTS_RSP rsp_msg;
  // Zeroed because the structure is sent for errors too, when most of its fields are never filled
  // in.
  memset(&rsp_msg, 0, sizeof(rsp_msg));
  switch (type) {
    case GATTS_REQ_TYPE_READ:
      if (p_data == NULL)
        break;
      rsp_msg.attr_value.handle = p_data->read_req.handle;
      if (p_data->read_req.is_long)
        rsp_msg.attr_value.offset = p_data->read_req.offset;
      status = gap_read_attr_value(p_data->read_req.handle, p_data->read_req.offset,
                                   p_data->read_req.is_long, rsp_msg.attr_value.value,
                                   &rsp_msg.attr_value.len);
      break;
    case GATTS_REQ_TYPE_WRITE:
      if (p_data == NULL)
        break;
      status = gap_proc_write_req(p_data->write_req.handle);
      /* A write command or signed write has no answer. */
      if (!p_data->write_req.need_rsp)
        return;
      break;
    case GATTS_REQ_TYPE_WRITE_EXEC:
      GAP_TRACE_EVENT("Ignore GATTS_REQ_TYPE_WRITE_EXEC");
      return;
    case GATTS_REQ_TYPE_MTU:
      GAP_TRACE_EVENT("Get MTU exchange new mtu size: %d", p_data ? p_data->mtu : 0);
      return;
    default:
      GAP_TRACE_EVENT("Unknown/unexpected LE GAP ATT request: 0x%02x", type);
      break;
  }
  GATTS_SendRsp(conn_id, trans_id, status, &rsp_msg);
}

/* ---- Client ---- */

static tGAP_CLCB *gap_find_clcb_by_bd_addr(BD_ADDR bda) {
  // There is at most one record per peer, since gap_ble_accept_cl_operation allocates only after
  // this search fails. That is what puts all requests for a peer in one queue.
  for (int i = 0; i < GAP_MAX_CL; i++) {
    if (gap_cb.clcb[i].in_use && bdcmp(gap_cb.clcb[i].bda, bda) == 0)
      return &gap_cb.clcb[i];
  }
  return NULL;
}

static tGAP_CLCB *gap_ble_find_clcb_by_conn_id(UINT16 conn_id) {
  for (int i = 0; i < GAP_MAX_CL; i++) {
    // The connected test matters because a record still waiting for its link holds no valid
    // conn_id.
    if (gap_cb.clcb[i].in_use && gap_cb.clcb[i].connected && gap_cb.clcb[i].conn_id == conn_id)
      return &gap_cb.clcb[i];
  }
  return NULL;
}

static tGAP_CLCB *gap_clcb_alloc(BD_ADDR bda) {
  for (int i = 0; i < GAP_MAX_CL; i++) {
    if (!gap_cb.clcb[i].in_use) {
      // The record must be cleared before the queue is set up, or the clearing would wipe the
      // queue header.
      memset(&gap_cb.clcb[i], 0, sizeof(tGAP_CLCB));
      GKI_init_q(&gap_cb.clcb[i].pending_req_q);
      gap_cb.clcb[i].in_use = TRUE;
      bdcpy(gap_cb.clcb[i].bda, bda);
      return &gap_cb.clcb[i];
    }
  }
  return NULL;
}

/* Every queued request fails; the record is cleared and free again. */
static void gap_ble_dealloc_clcb(tGAP_CLCB *p_clcb) {
  // Covers only requests still in the queue; a read in progress has left it and must be reported
  // by gap_ble_cl_op_cmpl first. The record is cleared last because the callbacks are given its
  // address field.
  tGAP_BLE_REQ *p_req;
  while ((p_req = (tGAP_BLE_REQ *)GKI_dequeue(&p_clcb->pending_req_q)) != NULL) {
    if (p_req->p_cback)
      p_req->p_cback(FALSE, p_clcb->bda, 0, NULL);
    GKI_freebuf(p_req);
  }
  memset(p_clcb, 0, sizeof(tGAP_CLCB));
}

static BOOLEAN gap_ble_enqueue_request(tGAP_CLCB *p_clcb, UINT16 uuid,
                                       tGAP_BLE_CMPL_CBACK *p_cback) {
  tGAP_BLE_REQ *p_req = (tGAP_BLE_REQ *)GKI_getbuf(sizeof(tGAP_BLE_REQ));
  if (p_req == NULL)
    return FALSE;
  p_req->uuid = uuid;
  p_req->p_cback = p_cback;
  GKI_enqueue(&p_clcb->pending_req_q, p_req);
  return TRUE;
}

static BOOLEAN gap_ble_dequeue_request(tGAP_CLCB *p_clcb, UINT16 *p_uuid,
                                       tGAP_BLE_CMPL_CBACK **p_cback) {
  tGAP_BLE_REQ *p_req = (tGAP_BLE_REQ *)GKI_dequeue(&p_clcb->pending_req_q);
  if (p_req == NULL)
    return FALSE;
  *p_uuid = p_req->uuid;
  *p_cback = p_req->p_cback;
  GKI_freebuf(p_req);
  return TRUE;
}

// Moves the oldest request from the queue to the record and starts its read. FALSE means either
// that the queue was empty or that GATT refused the read; in both cases nothing is in progress
// afterwards.
static BOOLEAN gap_ble_send_cl_read_request(tGAP_CLCB *p_clcb) {
  UINT16 uuid = 0;
  tGAP_BLE_CMPL_CBACK *p_cback = NULL;
  if (!gap_ble_dequeue_request(p_clcb, &uuid, &p_cback))
    return FALSE;
  p_clcb->p_cback = p_cback;
  tGATT_READ_PARAM param;
  memset(&param, 0, sizeof(param));
  // Reading by type over the whole handle range finds the characteristic by its UUID, so no
  // service discovery is needed first.
  param.char_type.s_handle = 1;
  param.char_type.e_handle = 0xFFFF;
  param.char_type.uuid.len = LEN_UUID_16;
  param.char_type.uuid.uu.uuid16 = uuid;
  param.char_type.auth_req = GATT_AUTH_REQ_NONE;
  if (GATTC_Read(p_clcb->conn_id, GATT_READ_BY_TYPE, &param) != GATT_SUCCESS)
    return FALSE;
  // A nonzero cl_op_uuid marks a read in progress, so it is set only after GATT has accepted the
  // read.
  p_clcb->cl_op_uuid = uuid;
  return TRUE;
}

/* The read in progress is over: report it and go on with the next, or close. */
static void gap_ble_cl_op_cmpl(tGAP_CLCB *p_clcb, BOOLEAN status, UINT16 len, UINT8 *p_value) {
  // Callback and operation are taken out and cleared before the callback runs, so a disconnection
  // that follows finds nothing in progress and does not report the same read twice.
  tGAP_BLE_CMPL_CBACK *p_cback = p_clcb->p_cback;
  UINT16 op = p_clcb->cl_op_uuid;
  p_clcb->p_cback = NULL;
  p_clcb->cl_op_uuid = 0;
  // A read of the preferred connection parameters has no callback and skips this.
  if (p_cback && op)
    p_cback(status, p_clcb->bda, len, (char *)p_value);
  // After a disconnection no further read may start, and gap_ble_c_connect_cback frees the record
  // itself once this returns.
  if (!p_clcb->connected)
    return;
  if (!gap_ble_send_cl_read_request(p_clcb)) {
    // The connection id is taken from the record, so the link must be dropped before the record is
    // cleared.
    GATT_Disconnect(p_clcb->conn_id);
    gap_ble_dealloc_clcb(p_clcb);
  }
}

static void gap_ble_c_connect_cback(tGATT_IF, BD_ADDR bda, UINT16 conn_id, BOOLEAN connected,
                                    tGATT_DISCONN_REASON, tBT_TRANSPORT) {
  // Events for peers without a record belong to no request made here and are ignored.
  tGAP_CLCB *p_clcb = gap_find_clcb_by_bd_addr(bda);
  if (p_clcb == NULL)
    return;
  if (connected) {
    p_clcb->conn_id = conn_id;
    p_clcb->connected = TRUE;
    gap_ble_send_cl_read_request(p_clcb);
    return;
  }
  // Cleared before the read is reported, which stops gap_ble_cl_op_cmpl from starting the next one
  // on a dead link.
  p_clcb->connected = FALSE;
  if (p_clcb->cl_op_uuid) {
    GAP_TRACE_DEBUG("calling gap_ble_cl_op_cmpl");
    gap_ble_cl_op_cmpl(p_clcb, FALSE, 0, NULL);
  }
  // Fails whatever is still queued. With three requests of which one is running, the running one
  // is reported above and the other two here.
  gap_ble_dealloc_clcb(p_clcb);
}

static void gap_ble_c_cmpl_cback(UINT16 conn_id, tGATTC_OPTYPE op, tGATT_STATUS status,
                                 tGATT_CL_COMPLETE *p_data) {
  tGAP_CLCB *p_clcb = gap_ble_find_clcb_by_conn_id(conn_id);
  if (p_clcb == NULL || op != GATTC_OPTYPE_READ)
    return;
  UINT16 uuid = p_clcb->cl_op_uuid;
  if (status != GATT_SUCCESS || p_data == NULL) {
    gap_ble_cl_op_cmpl(p_clcb, FALSE, 0, NULL);
    return;
  }
  // The length is limited once here, so the cases below can rely on it not exceeding
  // GATT_MAX_ATTR_LEN.
  UINT16 len = p_data->att_value.len;
  if (len > GATT_MAX_ATTR_LEN)
    len = GATT_MAX_ATTR_LEN;
  UINT8 *p = p_data->att_value.value;
  switch (uuid) {
    case GATT_UUID_GAP_PREF_CONN_PARAM: {
      /* Fewer than the four values is a failed read, not a record of stale bytes. */
      if (len < 8) {
        gap_ble_cl_op_cmpl(p_clcb, FALSE, 0, NULL);
        return;
      }
      UINT16 min, max, latency, tout;
      // Each macro takes two bytes, low byte first, and moves p on; the bytes 06 00 give 6. The
      // length check above covers all four reads.
      STREAM_TO_UINT16(min, p);
      STREAM_TO_UINT16(max, p);
      STREAM_TO_UINT16(latency, p);
      STREAM_TO_UINT16(tout, p);
      BTM_BleSetPrefConnParams(p_clcb->bda, min, max, latency, tout);
      gap_ble_cl_op_cmpl(p_clcb, TRUE, 0, NULL);
      break;
    }
    case GATT_UUID_GAP_CENTRAL_ADDR_RESOL:
      if (len < 1) {
        gap_ble_cl_op_cmpl(p_clcb, FALSE, 0, NULL);
        return;
      }
      gap_ble_cl_op_cmpl(p_clcb, TRUE, 1, p);
      break;
    case GATT_UUID_GAP_DEVICE_NAME: {
      UINT16 name_len = 0;
      // The name ends at the first zero byte or at the received length, and is then cut to
      // GAP_MAX_NAME_LEN. No terminator is added, so the callback must go by the length it is
      // given.
      while (name_len < len && p[name_len] != 0)
        name_len++;
      if (name_len > GAP_MAX_NAME_LEN)
        name_len = GAP_MAX_NAME_LEN;
      gap_ble_cl_op_cmpl(p_clcb, TRUE, name_len, p);
      break;
    }
    default:
      break;
  }
}

// Common entry of the three peer reads: find or create the peer's record, ask for the link, queue
// the request, and start it at once if the link is up and idle.
static BOOLEAN gap_ble_accept_cl_operation(BD_ADDR peer_bda, UINT16 uuid,
                                           tGAP_BLE_CMPL_CBACK *p_cback) {
  BOOLEAN allocated = FALSE;
  tGAP_CLCB *p_clcb = gap_find_clcb_by_bd_addr(peer_bda);
  if (p_clcb == NULL) {
    p_clcb = gap_clcb_alloc(peer_bda);
    if (p_clcb == NULL)
      return FALSE;
    allocated = TRUE;
  }
  // A link that is already up is used as it is, which lets the request start without waiting for a
  // connection event.
  if (GATT_GetConnIdIfConnected(gap_cb.gatt_if, peer_bda, &p_clcb->conn_id, BT_TRANSPORT_LE))
    p_clcb->connected = TRUE;
  if (!GATT_Connect(gap_cb.gatt_if, peer_bda, TRUE, BT_TRANSPORT_LE)) {
    /* A refused peer must not keep a record: refused peers would use them all up. */
    if (allocated || (!p_clcb->connected && GKI_queue_is_empty(&p_clcb->pending_req_q) &&
                      p_clcb->cl_op_uuid == 0))
      gap_ble_dealloc_clcb(p_clcb);
    return FALSE;
  }
  if (!gap_ble_enqueue_request(p_clcb, uuid, p_cback)) {
    if (allocated && !p_clcb->connected)
      gap_ble_dealloc_clcb(p_clcb);
    return FALSE;
  }
  // Otherwise the request waits: gap_ble_c_connect_cback starts it when the link comes up, or
  // gap_ble_cl_op_cmpl does when the read before it ends.
  if (p_clcb->connected && p_clcb->cl_op_uuid == 0)
    return gap_ble_send_cl_read_request(p_clcb);
  return TRUE;
}

BOOLEAN GAP_BleReadPeerDevName(BD_ADDR peer_bda, tGAP_BLE_CMPL_CBACK *p_cback) {
  if (p_cback == NULL)
    return FALSE;
  return gap_ble_accept_cl_operation(peer_bda, GATT_UUID_GAP_DEVICE_NAME, p_cback);
}

BOOLEAN GAP_BleReadPeerPrefConnParams(BD_ADDR peer_bda) {
  // A NULL callback is allowed here because completion hands the values to
  // BTM_BleSetPrefConnParams instead.
  return gap_ble_accept_cl_operation(peer_bda, GATT_UUID_GAP_PREF_CONN_PARAM, NULL);
}

BOOLEAN GAP_BleReadPeerAddressResolutionCap(BD_ADDR peer_bda, tGAP_BLE_CMPL_CBACK *p_cback) {
  if (p_cback == NULL)
    return FALSE;
  return gap_ble_accept_cl_operation(peer_bda, GATT_UUID_GAP_CENTRAL_ADDR_RESOL, p_cback);
}

BOOLEAN GAP_BleCancelReadPeerDevName(BD_ADDR peer_bda) {
  tGAP_CLCB *p_clcb = gap_find_clcb_by_bd_addr(peer_bda);
  if (p_clcb == NULL) {
    GAP_TRACE_ERROR("Cannot cancel current op is not get dev name");
    return FALSE;
  }
  if (p_clcb->connected)
    return TRUE;
  // Applies only while the link is still being set up. TRUE names a direct attempt, matching the
  // GATT_Connect call in gap_ble_accept_cl_operation.
  if (GATT_CancelConnect(gap_cb.gatt_if, peer_bda, TRUE))
    return TRUE;
  GAP_TRACE_ERROR("Cannot cancel where No connection id");
  return FALSE;
}
