/* The service engine: one GATT registration for the built-in services. It keeps a block per
 * connection, hands the GATT server's requests to the service that owns the handle and the
 * client's completions to the service whose procedure runs on that connection. */
#include <string.h>

#include "stack/srvc/srvc_int.h"

// Connects GATT to the battery and device information code through a fixed table of connection
// blocks in srvc_eng_cb. The connection callback fills and clears blocks. A server request is
// routed by handle and answered either at once or later through srvc_sr_rsp, which takes the
// transaction id kept in the block. A client procedure reserves a block with
// srvc_eng_request_channel, gets its completions by cur_srvc_id, and gives the block up with
// srvc_eng_release_channel. srvc_eng_init must succeed before the services are created, since they
// use its gatt_if.
tSRVC_ENG_CB srvc_eng_cb;
UINT8 srvc_trace_level = BT_TRACE_LEVEL_DEBUG;

static void srvc_eng_connect_cback(tGATT_IF gatt_if, BD_ADDR bda, UINT16 conn_id, BOOLEAN connected,
                                   tGATT_DISCONN_REASON reason, tBT_TRANSPORT transport);
static void srvc_eng_c_cmpl_cback(UINT16 conn_id, tGATTC_OPTYPE op, tGATT_STATUS status,
                                  tGATT_CL_COMPLETE *p_data);
static void srvc_eng_s_request_cback(UINT16 conn_id, UINT32 trans_id, tGATTS_REQ_TYPE type,
                                     tGATTS_DATA *p_data);

// Connection changes, client completions and server requests are taken; the null entries are
// events the engine does not handle.
static tGATT_CBACK srvc_gatt_cback = {
    srvc_eng_connect_cback, srvc_eng_c_cmpl_cback, NULL, NULL, srvc_eng_s_request_cback, NULL};

/* ---- Connection blocks ---- */

tSRVC_CLCB *srvc_eng_find_clcb_by_bd_addr(BD_ADDR bda, tBT_TRANSPORT transport) {
  // A transport of 0 matches any link. A peer connected over both LE and BR/EDR has a block for
  // each, so callers that care must name the transport.
  for (auto &clcb : srvc_eng_cb.clcb) {
    if (clcb.in_use && clcb.connected && !memcmp(clcb.bda, bda, BD_ADDR_LEN) &&
        (transport == 0 || clcb.transport == transport))
      return &clcb;
  }
  return NULL;
}

tSRVC_CLCB *srvc_eng_find_clcb_by_conn_id(UINT16 conn_id) {
  UINT8 idx = srvc_eng_find_clcb_idx_by_conn_id(conn_id);
  return idx < SRVC_MAX_APPS ? &srvc_eng_cb.clcb[idx] : NULL;
}

// SRVC_MAX_APPS means not found. It is one past the last valid index, so callers must test for it
// before using the table.
UINT8 srvc_eng_find_clcb_idx_by_conn_id(UINT16 conn_id) {
  for (UINT8 i = 0; i < SRVC_MAX_APPS; i++) {
    const tSRVC_CLCB &clcb = srvc_eng_cb.clcb[i];
    if (clcb.in_use && clcb.connected && clcb.conn_id == conn_id)
      return i;
  }
  return SRVC_MAX_APPS;
}

UINT16 srvc_eng_find_conn_id_by_bd_addr(BD_ADDR bda) {
  tSRVC_CLCB *p_clcb = srvc_eng_find_clcb_by_bd_addr(bda, 0);
  return p_clcb != NULL ? p_clcb->conn_id : SRVC_INVALID_CONN_ID;
}

// A conn_id of 0 makes a reservation for a link still to come. Such a block is marked connected as
// well, so an address lookup finds it before the link is up. Null means the table is full.
tSRVC_CLCB *srvc_eng_clcb_alloc(UINT16 conn_id, BD_ADDR bda, tBT_TRANSPORT transport) {
  for (auto &clcb : srvc_eng_cb.clcb) {
    if (!clcb.in_use) {
      memset(&clcb, 0, sizeof(clcb));
      clcb.in_use = TRUE;
      clcb.connected = TRUE;
      clcb.conn_id = conn_id;
      clcb.transport = transport;
      memcpy(clcb.bda, bda, BD_ADDR_LEN);
      return &clcb;
    }
  }
  return NULL;
}

static void srvc_eng_clcb_clear(tSRVC_CLCB *p_clcb) {
  // The strings have to be freed first: zeroing the block would lose the only pointers to them.
  dis_free_value(&p_clcb->dis_value);
  memset(p_clcb, 0, sizeof(*p_clcb));
}

BOOLEAN srvc_eng_clcb_dealloc(UINT16 conn_id) {
  tSRVC_CLCB *p_clcb = srvc_eng_find_clcb_by_conn_id(conn_id);
  if (p_clcb == NULL)
    return FALSE;
  srvc_eng_clcb_clear(p_clcb);
  return TRUE;
}

/* The block a client procedure reserved for a peer it asked GATT to connect: in use, no
 * connection id yet, a procedure set. */
static tSRVC_CLCB *srvc_eng_find_connecting_clcb(BD_ADDR bda) {
  for (auto &clcb : srvc_eng_cb.clcb) {
    if (clcb.in_use && clcb.conn_id == 0 && clcb.cur_srvc_id != SRVC_ID_NONE &&
        !memcmp(clcb.bda, bda, BD_ADDR_LEN))
      return &clcb;
  }
  return NULL;
}

/* ---- Client channel ---- */

BOOLEAN srvc_eng_request_channel(BD_ADDR remote_bda, UINT8 srvc_id) {
  /* The client procedures read over LE: the peer's BR/EDR link, if any, is not theirs. */
  tSRVC_CLCB *p_clcb = srvc_eng_find_clcb_by_bd_addr(remote_bda, BT_TRANSPORT_LE);
  // With no LE block yet, one is reserved under conn_id 0; the connection callback fills in the
  // real id later.
  if (p_clcb == NULL)
    p_clcb = srvc_eng_clcb_alloc(0, remote_bda, BT_TRANSPORT_LE);
  if (p_clcb == NULL)
    return FALSE;
  // One procedure at a time per block, because completions are routed by cur_srvc_id alone.
  if (p_clcb->cur_srvc_id != SRVC_ID_NONE) {
    SRVC_TRACE_WARNING("srvc_eng_request_channel: channel busy with service %d",
                       p_clcb->cur_srvc_id);
    return FALSE;
  }
  p_clcb->cur_srvc_id = srvc_id;
  return TRUE;
}

void srvc_eng_release_channel(UINT16 conn_id) {
  tSRVC_CLCB *p_clcb = srvc_eng_find_clcb_by_conn_id(conn_id);
  if (p_clcb == NULL) {
    SRVC_TRACE_ERROR("srvc_eng_release_channel: invalid conn_id %d", conn_id);
    return;
  }
  // Cleared before the disconnect, so that the callback for the lost link finds no running
  // procedure and does not end the read a second time.
  p_clcb->cur_srvc_id = SRVC_ID_NONE;
  /* Gives up the engine's use of the link; others that hold it keep it open. */
  GATT_Disconnect(p_clcb->conn_id);
}

/* ---- Server answers ---- */

void srvc_sr_rsp(UINT8 clcb_idx, tGATT_STATUS st, tGATTS_RSP *p_rsp) {
  if (clcb_idx >= SRVC_MAX_APPS)
    return;
  tSRVC_CLCB *p_clcb = &srvc_eng_cb.clcb[clcb_idx];
  // A trans_id of 0 means nobody waits. An application that answers a write command after its
  // handling has finished ends here, and nothing is sent.
  if (!p_clcb->in_use || p_clcb->trans_id == 0)
    return;
  GATTS_SendRsp(p_clcb->conn_id, p_clcb->trans_id, st, p_rsp);
  // Each transaction is answered once; clearing the id makes a further answer do nothing.
  p_clcb->trans_id = 0;
}

void srvc_sr_notify(BD_ADDR remote_bda, UINT16 handle, UINT16 len, UINT8 *p_value) {
  UINT16 conn_id = srvc_eng_find_conn_id_by_bd_addr(remote_bda);
  // An address lookup can return a block still waiting for its link, whose conn_id is 0, and
  // nothing can be sent on that.
  if (conn_id == SRVC_INVALID_CONN_ID || conn_id == 0)
    return;
  GATTS_HandleValueNotification(conn_id, handle, len, p_value);
}

// FALSE means *p_status and *p_rsp hold the answer and the caller sends it. TRUE means the battery
// application has been asked and will answer through Battery_Rsp.
BOOLEAN srvc_eng_process_read_req(UINT8 clcb_idx, tGATT_READ_REQ *p_data, tGATTS_RSP *p_rsp,
                                  tGATT_STATUS *p_status) {
  p_rsp->attr_value.handle = p_data->handle;
  // The offset travels in the response, where dis_read_attr_value looks for it when it continues a
  // long string.
  if (p_data->is_long)
    p_rsp->attr_value.offset = p_data->offset;
  if (dis_valid_handle_range(p_data->handle)) {
    *p_status = dis_read_attr_value(clcb_idx, p_data->handle, &p_rsp->attr_value, p_data->is_long);
    return FALSE;
  }
  if (battery_valid_handle_range(p_data->handle))
    return battery_s_read_attr_value(clcb_idx, p_data->handle, &p_rsp->attr_value, p_data->is_long,
                                     p_status);
  *p_status = GATT_NOT_FOUND;
  return FALSE;
}

// Same meaning of the result as for reads. Device information handles are settled at once, as
// those values can never be written by a peer.
BOOLEAN srvc_eng_process_write_req(UINT8 clcb_idx, tGATT_WRITE_REQ *p_data, tGATTS_RSP *p_rsp,
                                   tGATT_STATUS *p_status) {
  p_rsp->attr_value.handle = p_data->handle;
  if (dis_valid_handle_range(p_data->handle)) {
    *p_status = dis_write_attr_value(p_data);
    return FALSE;
  }
  if (battery_valid_handle_range(p_data->handle))
    return battery_s_write_attr_value(clcb_idx, p_data, p_status);
  *p_status = GATT_NOT_FOUND;
  return FALSE;
}

/* ---- GATT callbacks ---- */

static void srvc_eng_s_request_cback(UINT16 conn_id, UINT32 trans_id, tGATTS_REQ_TYPE type,
                                     tGATTS_DATA *p_data) {
  // Reads always get a response, while a write says in need_rsp whether it wants one. Other
  // request types are only logged.
  BOOLEAN wants_rsp = FALSE;
  if (type == GATTS_REQ_TYPE_READ)
    wants_rsp = TRUE;
  else if (type == GATTS_REQ_TYPE_WRITE)
    wants_rsp = p_data->write_req.need_rsp;

  UINT8 clcb_idx = srvc_eng_find_clcb_idx_by_conn_id(conn_id);
  if (clcb_idx == SRVC_MAX_APPS) {
    /* Without a block the request has nowhere to wait for its answer: refuse it now. */
    SRVC_TRACE_ERROR("srvc_eng_s_request_cback: no block for conn_id %d", conn_id);
    if (wants_rsp)
      GATTS_SendRsp(conn_id, trans_id, GATT_NO_RESOURCES, NULL);
    return;
  }
  tSRVC_CLCB *p_clcb = &srvc_eng_cb.clcb[clcb_idx];
  // Stored before the request is handed on, because the battery application may answer from inside
  // its callback and srvc_sr_rsp needs the id by then.
  p_clcb->trans_id = trans_id;

  tGATTS_RSP rsp_msg;
  memset(&rsp_msg, 0, sizeof(rsp_msg));
  tGATT_STATUS status = GATT_INVALID_PDU;
  BOOLEAN pending = FALSE;
  switch (type) {
    case GATTS_REQ_TYPE_READ:
      pending = srvc_eng_process_read_req(clcb_idx, &p_data->read_req, &rsp_msg, &status);
      break;
    case GATTS_REQ_TYPE_WRITE:
      pending = srvc_eng_process_write_req(clcb_idx, &p_data->write_req, &rsp_msg, &status);
      break;
    case GATTS_REQ_TYPE_WRITE_EXEC:
      SRVC_TRACE_EVENT("srvc_eng_s_request_cback: execute write ignored");
      break;
    case GATTS_REQ_TYPE_MTU:
      SRVC_TRACE_EVENT("srvc_eng_s_request_cback: MTU %d", p_data->mtu);
      break;
    default:
      SRVC_TRACE_EVENT("srvc_eng_s_request_cback: unknown request type %d", type);
      break;
  }
  if (!wants_rsp) {
    /* Nothing answers a write command: no transaction is left waiting. */
    p_clcb->trans_id = 0;
    return;
  }
  // When pending is TRUE the answer belongs to the application, and it may already have been sent
  // during the call above.
  if (!pending)
    srvc_sr_rsp(clcb_idx, status, &rsp_msg);
}

static void srvc_eng_c_cmpl_cback(UINT16 conn_id, tGATTC_OPTYPE op, tGATT_STATUS status,
                                  tGATT_CL_COMPLETE *p_data) {
  tSRVC_CLCB *p_clcb = srvc_eng_find_clcb_by_conn_id(conn_id);
  SRVC_TRACE_EVENT("srvc_eng_c_cmpl_cback: conn_id %d op %d status 0x%02x", conn_id, op, status);
  if (p_clcb == NULL)
    return;
  // Completions that arrive after the channel was released find SRVC_ID_NONE and are dropped.
  if (p_clcb->cur_srvc_id == SRVC_ID_DIS)
    dis_c_cmpl_cback(p_clcb, op, status, p_data);
  else if (p_clcb->cur_srvc_id != SRVC_ID_NONE)
    battery_c_cmpl_cback(p_clcb, op, status, p_data);
}

static void srvc_eng_connect_cback(tGATT_IF, BD_ADDR bda, UINT16 conn_id, BOOLEAN connected,
                                   tGATT_DISCONN_REASON reason, tBT_TRANSPORT transport) {
  SRVC_TRACE_EVENT("srvc_eng_connect_cback: conn_id %d connected %d reason 0x%04x transport %d",
                   conn_id, connected, reason, transport);
  if (connected) {
    /* A read that had to connect first goes on now that the LE link is up. */
    tSRVC_CLCB *p_clcb = transport == BT_TRANSPORT_LE ? srvc_eng_find_connecting_clcb(bda) : NULL;
    if (p_clcb != NULL) {
      // The reserved block becomes the connection's own, so no second one is allocated. conn_id
      // must be set before the read starts, because dis_gatt_c_read_dis_req looks the block up by
      // it.
      p_clcb->conn_id = conn_id;
      p_clcb->connected = TRUE;
      if (p_clcb->cur_srvc_id == SRVC_ID_DIS)
        dis_gatt_c_read_dis_req(conn_id);
      return;
    }
    // With the table full the link stays up without a block, and its read requests are then
    // refused with GATT_NO_RESOURCES.
    if (srvc_eng_clcb_alloc(conn_id, bda, transport) == NULL)
      SRVC_TRACE_ERROR("srvc_eng_connect_cback: no block for conn_id %d", conn_id);
    return;
  }
  tSRVC_CLCB *p_clcb = srvc_eng_find_clcb_by_conn_id(conn_id);
  if (p_clcb == NULL && transport == BT_TRANSPORT_LE)
    p_clcb = srvc_eng_find_connecting_clcb(bda); /* the connection never came up */
  if (p_clcb == NULL)
    return;
  // The reader gets what was collected so far before the block is cleared; the other order would
  // lose both the values and the peer's address.
  if (p_clcb->cur_srvc_id == SRVC_ID_DIS)
    dis_c_link_lost(p_clcb);
  srvc_eng_clcb_clear(p_clcb);
}

/* ---- Start ---- */

tGATT_STATUS srvc_eng_init(void) {
  // Forgets all blocks without freeing strings they may hold, so this is meant for startup, before
  // any link exists.
  memset(&srvc_eng_cb, 0, sizeof(srvc_eng_cb));
  tBT_UUID app_uuid;
  memset(&app_uuid, 0, sizeof(app_uuid));
  app_uuid.len = LEN_UUID_16;
  app_uuid.uu.uuid16 = UUID_SERVCLASS_DEVICE_INFO;
  srvc_eng_cb.gatt_if = GATT_Register(&app_uuid, &srvc_gatt_cback);
  if (srvc_eng_cb.gatt_if == 0) {
    SRVC_TRACE_ERROR("srvc_eng_init: no GATT interface");
    return GATT_NO_RESOURCES;
  }
  GATT_StartIf(srvc_eng_cb.gatt_if);
  srvc_eng_cb.enabled = TRUE;
  // A zeroed index would mean that the first characteristic is being read, and DIS_ReadDISInfo
  // would then refuse each call.
  dis_cb.dis_read_uuid_idx = DIS_READ_IDLE;
  SRVC_TRACE_DEBUG("srvc_eng_init: gatt_if %d", srvc_eng_cb.gatt_if);
  return GATT_SUCCESS;
}
