/* The stack's own GATT application: the GATT service (handles 1 to 5, Service Changed value at
 * handle 3) that tells clients when the set of services changed, and a small client that, after
 * a pairing, enables indications on a peer's own Service Changed characteristic. Two vendor
 * senders use its connection to a peer. */
#include <cstring>

#include "stack/gatt/gatt_int.h"

// The service declaration, the characteristic declaration and its value take the first three
// handles; nothing here adds an attribute to the last two.
#define GATT_PROFILE_NUM_HANDLES 5

static void gatt_profile_request_cback(UINT16 conn_id, UINT32 trans_id, tGATTS_REQ_TYPE type,
                                       tGATTS_DATA *p_data);
static void gatt_profile_connect_cback(tGATT_IF gatt_if, BD_ADDR bda, UINT16 conn_id,
                                       BOOLEAN connected, tGATT_DISCONN_REASON reason,
                                       tBT_TRANSPORT transport);
static void gatt_profile_disc_res_cback(UINT16 conn_id, tGATT_DISC_TYPE disc_type,
                                        tGATT_DISC_RES *p_data);
static void gatt_profile_disc_cmpl_cback(UINT16 conn_id, tGATT_DISC_TYPE disc_type,
                                         tGATT_STATUS status);
static void gatt_profile_cl_op_cmpl_cback(UINT16 conn_id, tGATTC_OPTYPE op, tGATT_STATUS status,
                                          tGATT_CL_COMPLETE *p_data);
static void gatt_cl_start_config_ccc(tGATT_PROFILE_CLCB *p_clcb);

// The entries are matched by position, so their order must follow tGATT_CBACK. One table serves
// both roles: the request callback belongs to the GATT service, the discovery and completion
// callbacks to the client of the peer's CCC.
static tGATT_CBACK gatt_profile_cback = {gatt_profile_connect_cback,  gatt_profile_cl_op_cmpl_cback,
                                         gatt_profile_disc_res_cback, gatt_profile_disc_cmpl_cback,
                                         gatt_profile_request_cback,  NULL};

/* ---- Client slots ---- */

tGATT_PROFILE_CLCB *gatt_profile_clcb_alloc(UINT16 conn_id, BD_ADDR bda, tBT_TRANSPORT transport) {
  // Takes the first free slot and gives NULL when all are in use. It does not look for a slot the
  // peer already has; a caller that wants to reuse one searches first.
  for (auto &clcb : gatt_cb.profile_clcb) {
    if (!clcb.in_use) {
      // Clearing comes before in_use is set, because it wipes the whole slot. It also puts
      // connected, ccc_stage and ccc_result back to zero.
      memset(&clcb, 0, sizeof(clcb));
      clcb.in_use = TRUE;
      clcb.conn_id = conn_id;
      clcb.transport = transport;
      memcpy(clcb.bda, bda, BD_ADDR_LEN);
      return &clcb;
    }
  }
  return NULL;
}

// Clearing is what frees a slot, since in_use goes to FALSE with the rest. The memory belongs to
// gatt_cb and the next allocation may hand it out again, so a caller must not use the pointer
// afterwards.
void gatt_profile_clcb_dealloc(tGATT_PROFILE_CLCB *p_clcb) {
  if (p_clcb != NULL)
    memset(p_clcb, 0, sizeof(tGATT_PROFILE_CLCB));
}

static tGATT_PROFILE_CLCB *gatt_profile_find_clcb_by_conn_id(UINT16 conn_id) {
  for (auto &clcb : gatt_cb.profile_clcb) {
    // in_use is tested as well because a cleared slot holds conn_id 0, and so does a slot whose
    // link is not open yet.
    if (clcb.in_use && clcb.conn_id == conn_id)
      return &clcb;
  }
  return NULL;
}

// The transport is part of the key, so a peer can have one slot for LE and another for BR/EDR.
// With connected_only FALSE the search also finds a slot that still waits for its link.
static tGATT_PROFILE_CLCB *gatt_profile_find_clcb_by_bd_addr(BD_ADDR bda, tBT_TRANSPORT transport,
                                                             BOOLEAN connected_only) {
  for (auto &clcb : gatt_cb.profile_clcb) {
    if (clcb.in_use && clcb.transport == transport && (!connected_only || clcb.connected) &&
        !memcmp(clcb.bda, bda, BD_ADDR_LEN))
      return &clcb;
  }
  return NULL;
}

// Looks at the LE transport only and opens nothing: a peer the built-in application has no LE
// connection to gives GATT_INVALID_CONN_ID.
UINT16 gatt_profile_find_conn_id_by_bd_addr(BD_ADDR bda) {
  UINT16 conn_id = GATT_INVALID_CONN_ID;
  if (!GATT_GetConnIdIfConnected(gatt_cb.gatt_if, bda, &conn_id, BT_TRANSPORT_LE))
    return GATT_INVALID_CONN_ID;
  return conn_id;
}

/* ---- The GATT service ---- */

void gatt_profile_db_init(void) {
  // The application registers under a 128-bit UUID of sixteen 0x81 bytes. Registration has to come
  // first, because the service and every later connection or discovery of this application is made
  // with the gatt_if it returns.
  tBT_UUID app_uuid;
  memset(&app_uuid, 0, sizeof(app_uuid));
  app_uuid.len = LEN_UUID_128;
  memset(app_uuid.uu.uuid128, 0x81, LEN_UUID_128);
  gatt_cb.gatt_if = GATT_Register(&app_uuid, &gatt_profile_cback);
  GATT_StartIf(gatt_cb.gatt_if);

  tBT_UUID uuid;
  memset(&uuid, 0, sizeof(uuid));
  uuid.len = LEN_UUID_16;
  uuid.uu.uuid16 = UUID_SERVCLASS_GATT_SERVER;
  UINT16 service_handle =
      GATTS_CreateService(gatt_cb.gatt_if, &uuid, 0, GATT_PROFILE_NUM_HANDLES, TRUE);

  gatt_cb.gattp_attr.uuid = GATT_UUID_GATT_SRV_CHGD;
  gatt_cb.gattp_attr.service_change = 0;
  // The structure that named the service is reused for the characteristic; its length is still
  // LEN_UUID_16.
  uuid.uu.uuid16 = GATT_UUID_GATT_SRV_CHGD;
  // The permissions are 0 and the only property is indicate, so clients learn the value through
  // indications alone. Both fields receive the same value handle.
  gatt_cb.gattp_attr.handle = gatt_cb.handle_of_h_r =
      GATTS_AddCharacteristic(service_handle, &uuid, 0, GATT_CHAR_PROP_BIT_INDICATE);
  GATT_TRACE_DEBUG("gatt_profile_db_init:  handle of new attribute 0x%04x", gatt_cb.handle_of_h_r);
  // The service is started only after its characteristic has been added, and on both transports.
  GATTS_StartService(gatt_cb.gatt_if, service_handle, GATT_TRANSPORT_LE_BR_EDR);
  GATT_TRACE_DEBUG("gatt_profile_db_init:  gatt_if=%d", gatt_cb.gatt_if);
}

/* Its value can be neither read nor written: the permission checks refuse before a request
 * gets here, and whatever comes is refused too. */
static void gatt_profile_request_cback(UINT16 conn_id, UINT32 trans_id, tGATTS_REQ_TYPE type,
                                       tGATTS_DATA *p_data) {
  // This start value is the answer for a request type the switch does not know, since the default
  // branch leaves it alone.
  tGATT_STATUS status = GATT_INVALID_PDU;
  tGATTS_RSP rsp_msg;
  memset(&rsp_msg, 0, sizeof(rsp_msg));
  switch (type) {
    case GATTS_REQ_TYPE_READ:
      status = GATT_READ_NOT_PERMIT;
      break;
    case GATTS_REQ_TYPE_WRITE:
      status = GATT_WRITE_NOT_PERMIT;
      break;
    // This event and the MTU event return before GATTS_SendRsp, so no response is sent from here
    // for them.
    case GATTS_REQ_TYPE_WRITE_EXEC:
      GATT_TRACE_EVENT("Ignore GATT_REQ_EXEC_WRITE/WRITE_CMD");
      return;
    case GATTS_REQ_TYPE_MTU:
      GATT_TRACE_EVENT("Get MTU exchange new mtu size: %d", p_data ? p_data->mtu : 0);
      return;
    default:
      GATT_TRACE_EVENT("Unknown/unexpected LE GAP ATT request: 0x%02x", type);
      break;
  }
  GATTS_SendRsp(conn_id, trans_id, status, &rsp_msg);
}

/* ---- The client of a peer's Service Changed CCC ---- */

static void gatt_profile_connect_cback(tGATT_IF gatt_if, BD_ADDR bda, UINT16 conn_id,
                                       BOOLEAN connected, tGATT_DISCONN_REASON reason,
                                       tBT_TRANSPORT transport) {
  // The first four address bytes go into the eight-digit field and the last two into the
  // four-digit one: 11:22:33:44:55:66 is printed as 112233445566.
  GATT_TRACE_EVENT(
      "gatt_profile_connect_cback: from %08x%04x connected:%d conn_id=%d reason = 0x%04x",
      (bda[0] << 24) + (bda[1] << 16) + (bda[2] << 8) + bda[3], (bda[4] << 8) + bda[5], connected,
      conn_id, reason);
  // FALSE is needed here, because a slot waiting for its link is not marked connected yet. A link
  // that no slot belongs to is ignored.
  tGATT_PROFILE_CLCB *p_clcb = gatt_profile_find_clcb_by_bd_addr(bda, transport, FALSE);
  if (p_clcb == NULL)
    return;
  if (!connected) {
    // The link is gone or never opened, so the slot is only cleared and there is no
    // GATT_Disconnect as in gatt_profile_release.
    gatt_profile_clcb_dealloc(p_clcb);
    return;
  }
  // The slot may have been allocated with conn_id 0. The real one must be stored before the
  // procedure starts, because the discovery and write callbacks find the slot by it.
  p_clcb->conn_id = conn_id;
  p_clcb->connected = TRUE;
  // Only a slot left waiting by GATT_ConfigServiceChangeCCC goes on. The stage moves first, since
  // gatt_cl_start_config_ccc does nothing for GATT_CCC_CONNECTING.
  if (p_clcb->ccc_stage == GATT_CCC_CONNECTING) {
    p_clcb->ccc_stage = GATT_CCC_DISC_SRVC;
    gatt_cl_start_config_ccc(p_clcb);
  }
}

/* Lets go of the link and of the slot. */
static void gatt_profile_release(tGATT_PROFILE_CLCB *p_clcb) {
  // The disconnect reads conn_id from the slot, so it has to come before the clear.
  GATT_Disconnect(p_clcb->conn_id);
  gatt_profile_clcb_dealloc(p_clcb);
}

// Sends the one request of the current stage and returns. gatt_profile_disc_res_cback stores the
// handles found, gatt_profile_disc_cmpl_cback moves to the next stage and calls this again, and
// the completed write ends the run. When a request cannot be started the slot is released here, so
// callers must not touch p_clcb afterwards.
static void gatt_cl_start_config_ccc(tGATT_PROFILE_CLCB *p_clcb) {
  tGATT_DISC_PARAM srvc_disc_param;
  memset(&srvc_disc_param, 0, sizeof(srvc_disc_param));
  tGATT_STATUS status;
  const char *p_err;
  GATT_TRACE_DEBUG("gatt_cl_start_config_ccc: stage: %d", p_clcb->ccc_stage);
  switch (p_clcb->ccc_stage) {
    case GATT_CCC_DISC_SRVC:
      srvc_disc_param.s_handle = 1;
      srvc_disc_param.e_handle = 0xFFFF;
      srvc_disc_param.service.len = LEN_UUID_16;
      srvc_disc_param.service.uu.uuid16 = UUID_SERVCLASS_GATT_SERVER;
      status = GATTC_Discover(p_clcb->conn_id, GATT_DISC_SRVC_BY_UUID, &srvc_disc_param);
      p_err = "ccc service error";
      break;
    case GATT_CCC_DISC_CHAR:
      srvc_disc_param.s_handle = 1;
      // The service stage kept only the end of the group, so the search runs from handle 1 up to
      // it. For a peer whose service ends at handle 5 that is 1 to 5.
      srvc_disc_param.e_handle = p_clcb->e_handle;
      srvc_disc_param.service.len = LEN_UUID_16;
      srvc_disc_param.service.uu.uuid16 = GATT_UUID_GATT_SRV_CHGD;
      status = GATTC_Discover(p_clcb->conn_id, GATT_DISC_CHAR, &srvc_disc_param);
      p_err = "ccc char error";
      break;
    case GATT_CCC_DISC_DSCR:
      // s_handle is now the value handle found by the characteristic stage. With the value at 3
      // and the service ending at 5, the descriptors are sought in 3 to 5.
      srvc_disc_param.s_handle = p_clcb->s_handle;
      srvc_disc_param.e_handle = p_clcb->e_handle;
      status = GATTC_Discover(p_clcb->conn_id, GATT_DISC_CHAR_DSCPT, &srvc_disc_param);
      p_err = "ccc char descriptor error";
      break;
    case GATT_CCC_WRITE: {
      tGATT_VALUE ccc_value;
      memset(&ccc_value, 0, sizeof(ccc_value));
      // By this stage s_handle holds the handle of the CCC descriptor, no longer that of the
      // value.
      ccc_value.handle = p_clcb->s_handle;
      ccc_value.len = 2;
      // The CCC is a little-endian 16-bit field. The second byte stays 0 from the memset, so the
      // two bytes 02 00 write 0x0002.
      ccc_value.value[0] = 0x02; /* indications on */
      status = GATTC_Write(p_clcb->conn_id, GATT_WRITE, &ccc_value);
      p_err = "write ccc error";
      break;
    }
    default:
      return;
  }
  if (status != GATT_SUCCESS) {
    GATT_TRACE_ERROR("%s", p_err);
    gatt_profile_release(p_clcb);
  }
}

void GATT_ConfigServiceChangeCCC(BD_ADDR remote_bda, BOOLEAN enable, tBT_TRANSPORT transport) {
  tGATT_PROFILE_CLCB *p_clcb = gatt_profile_find_clcb_by_bd_addr(remote_bda, transport, TRUE);
  if (p_clcb == NULL)
    p_clcb = gatt_profile_clcb_alloc(0, remote_bda, transport);
  if (p_clcb == NULL)
    return;
  // When the application already has the link, this also fills in conn_id, and the procedure can
  // start without waiting for a connect callback.
  if (GATT_GetConnIdIfConnected(gatt_cb.gatt_if, remote_bda, &p_clcb->conn_id, transport))
    p_clcb->connected = TRUE;
  /* The built-in application holds the link while it works on it. */
  GATT_Connect(gatt_cb.gatt_if, remote_bda, TRUE, transport);
  // A slot left in this stage is picked up by gatt_profile_connect_cback, which goes on from this
  // stage only.
  p_clcb->ccc_stage = GATT_CCC_CONNECTING;
  if (!p_clcb->connected)
    return; /* goes on when the link opens */
  p_clcb->ccc_stage = GATT_CCC_DISC_SRVC;
  gatt_cl_start_config_ccc(p_clcb);
}

static void gatt_profile_disc_res_cback(UINT16 conn_id, tGATT_DISC_TYPE disc_type,
                                        tGATT_DISC_RES *p_data) {
  tGATT_PROFILE_CLCB *p_clcb = gatt_profile_find_clcb_by_conn_id(conn_id);
  if (p_clcb == NULL || p_data == NULL)
    return;
  switch (disc_type) {
    case GATT_DISC_SRVC_BY_UUID:
      // Each stage stores its result over the one before, so with several results the last one
      // counts. ccc_result tells the completion callback that something was found.
      p_clcb->e_handle = p_data->group_value.e_handle;
      p_clcb->ccc_result++;
      break;
    case GATT_DISC_CHAR:
      p_clcb->s_handle = p_data->dclr_value.val_handle;
      p_clcb->ccc_result++;
      break;
    case GATT_DISC_CHAR_DSCPT:
      // The length is tested before uuid16 is read, as a 128-bit type shares the same union. Other
      // attributes in the range, the characteristic value among them, are passed over by this
      // test.
      if (p_data->char_descr_info.type.len == LEN_UUID_16 &&
          p_data->char_descr_info.type.uu.uuid16 == GATT_UUID_CHAR_CLIENT_CONFIG) {
        p_clcb->s_handle = p_data->char_descr_info.handle;
        p_clcb->ccc_result++;
      }
      break;
    default:
      break;
  }
}

static void gatt_profile_disc_cmpl_cback(UINT16 conn_id, tGATT_DISC_TYPE disc_type,
                                         tGATT_STATUS status) {
  tGATT_PROFILE_CLCB *p_clcb = gatt_profile_find_clcb_by_conn_id(conn_id);
  if (p_clcb == NULL)
    return;
  // Success alone does not mean that anything was found: a discovery that runs out of attributes
  // also ends with GATT_SUCCESS. Hence the test of the count.
  if (status != GATT_SUCCESS || p_clcb->ccc_result == 0) {
    /* Nothing to configure: the hold on the link goes now rather than with the link. */
    GATT_TRACE_ERROR("ccc failure");
    gatt_profile_release(p_clcb);
    return;
  }
  // The increment relies on the stage values following one another as service, characteristic,
  // descriptor, write. The count goes back to 0 before the next request, so that it covers that
  // stage alone.
  p_clcb->ccc_stage++;
  p_clcb->ccc_result = 0;
  gatt_cl_start_config_ccc(p_clcb);
}

static void gatt_profile_cl_op_cmpl_cback(UINT16 conn_id, tGATTC_OPTYPE op, tGATT_STATUS status,
                                          tGATT_CL_COMPLETE *p_data) {
  tGATT_PROFILE_CLCB *p_clcb = gatt_profile_find_clcb_by_conn_id(conn_id);
  if (p_clcb == NULL)
    return;
  // The write is the last stage. Its status is only traced: a refused write is not tried again,
  // and the link and slot are let go either way.
  if (op == GATTC_OPTYPE_WRITE)
    GATT_TRACE_DEBUG("ccc write status : %d", status);
  gatt_profile_release(p_clcb);
}

/* ---- Vendor senders on the built-in application's connection ---- */

BOOLEAN gatt_send_ble_burst_data(BD_ADDR remote_bda, BT_HDR *p_buf) {
  UINT16 conn_id = gatt_profile_find_conn_id_by_bd_addr(remote_bda);
  // A missing connection and a connection without a control block both end as NULL here, so one
  // branch handles the two.
  tGATT_TCB *p_tcb = conn_id == GATT_INVALID_CONN_ID ? NULL : gatt_get_tcb_by_conn_id(conn_id);
  /* The buffer is ours whatever happens. Its payload stays where the caller put it, with
   * room before it for the L2CAP and HCI headers. */
  if (p_tcb == NULL) {
    GATT_TRACE_ERROR("No connection, can not send burst data");
    GKI_freebuf(p_buf);
    return FALSE;
  }
  if (p_buf->offset < L2CAP_MIN_OFFSET || p_buf->len == 0) {
    GATT_TRACE_ERROR("burst data without room for its headers");
    GKI_freebuf(p_buf);
    return FALSE;
  }
  // From here on the buffer is neither read nor freed, whatever the call returns. A congested
  // channel has still taken the data, so that counts as sent.
  tGATT_STATUS status = attp_send_msg_to_l2cap(p_tcb, p_buf);
  return status == GATT_SUCCESS || status == GATT_CONGESTED;
}

// TRUE means GATT_SUCCESS and nothing else; unlike the burst sender, a congested result is
// returned as FALSE.
BOOLEAN gatt_ble_send_qlmr_notify(BD_ADDR remote_bda, UINT16 handle, UINT16 len, UINT8 value) {
  UINT16 conn_id = gatt_profile_find_conn_id_by_bd_addr(remote_bda);
  if (conn_id == GATT_INVALID_CONN_ID) {
    GATT_TRACE_ERROR("No connection, can not send QLMR LE trigger");
    return FALSE;
  }
  /* The value is the one byte given. */
  return GATTS_HandleValueNotification(conn_id, handle, 1, &value) == GATT_SUCCESS;
}
