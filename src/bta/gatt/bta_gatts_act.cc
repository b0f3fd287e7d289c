/* GATT server of the application layer: the actions run in the stack task, and the callbacks
 * the GATT layer calls for the module's registrations. */
#include <string.h>

#include "bta/gatt/bta_gatts_int.h"
#include "include/bt_trace.h"

// Carries out the server requests that applications post and passes GATT's events back to them. A
// registration block in p_cb->rcb holds an application's callback, UUID and gatt_if; a service
// block in p_cb->srvc_cb names its owner by index into that array, so results about a service
// reach the owner through rcb_idx. Registration comes first, because it enables the module and
// yields the server_if; creating a service then yields the service_id that the add, start, stop
// and delete requests refer to. The connection, request and congestion callbacks find the
// application by gatt_if, directly or through the conn_id.
static void bta_gatts_conn_cback(tGATT_IF gatt_if, BD_ADDR bda, UINT16 conn_id, BOOLEAN connected,
                                 tGATT_DISCONN_REASON reason, tBT_TRANSPORT transport);
static void bta_gatts_send_request_cback(UINT16 conn_id, UINT32 trans_id, tGATTS_REQ_TYPE req_type,
                                         tGATTS_DATA *p_data);
static void bta_gatts_cong_cback(UINT16 conn_id, BOOLEAN congested);
static void bta_gatts_nv_save_cback(BOOLEAN is_add, tGATTS_HNDL_RANGE *p_hndl_range);
static BOOLEAN bta_gatts_nv_srv_chg_cback(tGATTS_SRV_CHG_CMD cmd, tGATTS_SRV_CHG_REQ *p_req,
                                          tGATTS_SRV_CHG_RSP *p_rsp);

// Shared by all registrations, so the callbacks have to tell applications apart by the gatt_if or
// conn_id they receive. The initializer is positional: the three NULL slots keep the request and
// congestion callbacks in their places.
static tGATT_CBACK bta_gatts_cback = {
    bta_gatts_conn_cback, NULL, NULL, NULL, bta_gatts_send_request_cback, bta_gatts_cong_cback};
// Handed to GATTS_NVRegister when the module is enabled. Both entries forward to bta_gatts_co
// functions, the same family that bta_gatts_enable loads the handle ranges from.
static tGATT_APPL_INFO bta_gatts_nv_cback = {bta_gatts_nv_save_cback, bta_gatts_nv_srv_chg_cback};

static void bta_gatts_nv_save_cback(BOOLEAN is_add, tGATTS_HNDL_RANGE *p_hndl_range) {
  bta_gatts_co_update_handle_range(is_add, p_hndl_range);
}

static BOOLEAN bta_gatts_nv_srv_chg_cback(tGATTS_SRV_CHG_CMD cmd, tGATTS_SRV_CHG_REQ *p_req,
                                          tGATTS_SRV_CHG_RSP *p_rsp) {
  return bta_gatts_co_srv_chg(cmd, p_req, p_rsp);
}

// Runs from the first bta_gatts_register, and again from the first one after a disable, which
// zeroes the enabled flag. The memset wipes all registration and service blocks, so this must not
// run while the module is in use.
static void bta_gatts_enable(tBTA_GATTS_CB *p_cb) {
  memset(p_cb, 0, sizeof(*p_cb));
  p_cb->enabled = TRUE;
  tBTA_GATTS_HNDL_RANGE range;
  // Ranges are asked for by index until the load function returns FALSE: with two stored ranges, 0
  // and 1 are added and the call for 2 ends the loop. A range that GATT refuses is logged and the
  // next one is still tried.
  for (UINT8 index = 0; bta_gatts_co_load_handle_range(index, &range); index++) {
    if (!GATTS_AddHandleRange(&range))
      APPL_TRACE_ERROR("bta_gatts_enable: failed to add handle range %d", index);
  }
  if (!GATTS_NVRegister(&bta_gatts_nv_cback))
    APPL_TRACE_ERROR("BTA GATTS NV register failed.");
}

// Applications get no BTA_GATTS_DEREG_EVT from a disable. The final memset drops their callbacks
// and service blocks and clears enabled, so the next registration goes through bta_gatts_enable
// again.
void bta_gatts_api_disable(tBTA_GATTS_CB *p_cb) {
  if (!p_cb->enabled) {
    APPL_TRACE_ERROR("GATTS not enabled");
    return;
  }
  // GATT has to be told before the memset below, which erases the in_use flags and gatt_if values
  // this loop reads.
  for (tBTA_GATTS_RCB &rcb : p_cb->rcb)
    if (rcb.in_use)
      GATT_Deregister(rcb.gatt_if);
  memset(p_cb, 0, sizeof(*p_cb));
}

// Answers with one BTA_GATTS_REG_EVT whatever the outcome, and server_if is 0 in it unless the
// registration succeeded. The checks run in turn: duplicate UUID, free block, GATT interface,
// buffer for the start message. A failure in the last two undoes what was done before it.
void bta_gatts_register(tBTA_GATTS_CB *p_cb, tBTA_GATTS_DATA *p_msg) {
  tBTA_GATTS cb_data;
  memset(&cb_data, 0, sizeof(cb_data));
  cb_data.reg_oper.status = BTA_GATT_OK;
  if (!p_cb->enabled)
    bta_gatts_enable(p_cb);

  for (tBTA_GATTS_RCB &rcb : p_cb->rcb) {
    // in_use is tested first because a freed block is zero-filled and its UUID means nothing. A
    // second registration with the same UUID is refused and leaves the first as it was.
    if (rcb.in_use && bta_gatts_uuid_compare(rcb.app_uuid, p_msg->api_reg.app_uuid)) {
      APPL_TRACE_ERROR("application already registered.");
      cb_data.reg_oper.status = BTA_GATT_APP_RSP;
      break;
    }
  }

  if (cb_data.reg_oper.status == BTA_GATT_OK) {
    tBTA_GATTS_RCB *p_rcb = NULL;
    for (tBTA_GATTS_RCB &rcb : p_cb->rcb)
      if (!rcb.in_use) {
        p_rcb = &rcb;
        break;
      }
    if (p_rcb == NULL) {
      cb_data.reg_oper.status = BTA_GATT_NO_RESOURCES;
    } else {
      p_rcb->in_use = TRUE;
      p_rcb->p_cback = p_msg->api_reg.p_cback;
      // The copy comes before GATT_Register, which is given a pointer to the block's UUID and not
      // to the one in the message.
      p_rcb->app_uuid = p_msg->api_reg.app_uuid;
      p_rcb->gatt_if = GATT_Register(&p_rcb->app_uuid, &bta_gatts_cback);
      cb_data.reg_oper.server_if = p_rcb->gatt_if;
      tBTA_GATTS_INT_START_IF *p_buf = NULL;
      // A gatt_if of 0 means that GATT refused the registration. p_buf then stays NULL, so this
      // case and a missing buffer share the cleanup branch below.
      if (p_rcb->gatt_if != 0)
        p_buf = (tBTA_GATTS_INT_START_IF *)GKI_getbuf(sizeof(tBTA_GATTS_INT_START_IF));
      if (p_buf != NULL) {
        memset(p_buf, 0, sizeof(*p_buf));
        p_buf->hdr.event = BTA_GATTS_INT_START_IF_EVT;
        p_buf->server_if = p_rcb->gatt_if;
        // The interface is started by a message and not here, so that the application learns its
        // server_if from BTA_GATTS_REG_EVT before GATT_StartIf runs and can bring events for that
        // interface.
        bta_sys_sendmsg(p_buf);
      } else {
        if (p_rcb->gatt_if != 0)
          GATT_Deregister(p_rcb->gatt_if);
        // Makes the block free for another registration. It follows GATT_Deregister, which still
        // needs the gatt_if stored there.
        memset(p_rcb, 0, sizeof(*p_rcb));
        cb_data.reg_oper.server_if = 0;
        cb_data.reg_oper.status = BTA_GATT_NO_RESOURCES;
      }
    }
  }
  // The callback is taken from the message because a refused registration has no block to take it
  // from.
  if (p_msg->api_reg.p_cback != NULL)
    p_msg->api_reg.p_cback(BTA_GATTS_REG_EVT, &cb_data);
}

// Second half of a registration, run from the message bta_gatts_register sent. The interface is
// looked up again, since the application may have been deregistered while the message waited.
void bta_gatts_start_if(tBTA_GATTS_CB *p_cb, tBTA_GATTS_DATA *p_msg) {
  (void)p_cb;
  if (bta_gatts_find_app_rcb_by_app_if(p_msg->int_start_if.server_if) != NULL)
    GATT_StartIf(p_msg->int_start_if.server_if);
  else
    APPL_TRACE_ERROR("Unable to start app.: Unknown interface =%d", p_msg->int_start_if.server_if);
}

/* A registration leaves with its service blocks: GATT has stopped its services and keeps only
 * their handle ranges, and a block left behind would name the registration's index, which the
 * next application to register takes. */
void bta_gatts_deregister(tBTA_GATTS_CB *p_cb, tBTA_GATTS_DATA *p_msg) {
  // The loop keeps an index because service blocks refer to their owner by it: for a registration
  // found at i = 2, the service blocks with rcb_idx 2 are cleared and the others stay.
  for (UINT8 i = 0; i < BTA_GATTS_MAX_APP_NUM; i++) {
    tBTA_GATTS_RCB &rcb = p_cb->rcb[i];
    if (rcb.in_use && rcb.gatt_if == p_msg->api_dereg.server_if) {
      // Saved now because the memset erases it, while the event goes out after the cleanup.
      tBTA_GATTS_CBACK *p_cback = rcb.p_cback;
      // The block is still filled during this call, so a callback that GATT makes from inside it
      // can find the registration.
      GATT_Deregister(rcb.gatt_if);
      memset(&rcb, 0, sizeof(rcb));
      for (tBTA_GATTS_SRVC_CB &srvc : p_cb->srvc_cb) {
        if (srvc.in_use && srvc.rcb_idx == i)
          memset(&srvc, 0, sizeof(srvc));
      }
      if (p_cback != NULL) {
        tBTA_GATTS cb_data;
        memset(&cb_data, 0, sizeof(cb_data));
        // Read from the message, as rcb.gatt_if is already zero at this point.
        cb_data.reg_oper.server_if = p_msg->api_dereg.server_if;
        cb_data.reg_oper.status = BTA_GATT_OK;
        p_cback(BTA_GATTS_DEREG_EVT, &cb_data);
      }
      return;
    }
  }
  APPL_TRACE_ERROR("application not registered.");
}

// Reserves a service block for the owner, asks GATT for the service and answers with
// BTA_GATTS_CREATE_EVT. The status starts as BTA_GATT_ERROR and turns to BTA_GATT_OK when both
// steps succeed, so a full table and a refusal by GATT look alike to the application: an error
// with service_id 0.
void bta_gatts_create_srvc(tBTA_GATTS_CB *p_cb, tBTA_GATTS_DATA *p_msg) {
  tBTA_GATTS_API_CREATE_SRVC *p_api = &p_msg->api_create_svc;
  UINT8 rcb_idx = bta_gatts_find_app_rcb_idx_by_app_if(p_cb, p_api->server_if);
  if (rcb_idx == BTA_GATTS_INVALID_APP) {
    APPL_TRACE_ERROR("Application not registered");
    return;
  }
  tBTA_GATTS cb_data;
  memset(&cb_data, 0, sizeof(cb_data));
  cb_data.create.server_if = p_api->server_if;
  cb_data.create.status = BTA_GATT_ERROR;
  UINT8 srvc_idx = bta_gatts_alloc_srvc_cb(p_cb, rcb_idx);
  if (srvc_idx != BTA_GATTS_INVALID_APP) {
    tBTA_GATTS_SRVC_CB *p_srvc = &p_cb->srvc_cb[srvc_idx];
    UINT16 service_id = GATTS_CreateService(p_cb->rcb[rcb_idx].gatt_if, &p_api->service_uuid,
                                            p_api->inst, p_api->num_handle, p_api->is_pri);
    if (service_id != 0) {
      // UUID and instance are kept besides the id because bta_gatts_delete_service names the
      // service to GATT by those two.
      p_srvc->service_uuid = p_api->service_uuid;
      p_srvc->service_id = service_id;
      p_srvc->inst_num = p_api->inst;
      p_srvc->idx = srvc_idx;
      cb_data.create.service_id = service_id;
      cb_data.create.status = BTA_GATT_OK;
    } else {
      // Gives back the block that bta_gatts_alloc_srvc_cb reserved; otherwise it would stay taken
      // with no service behind it.
      memset(p_srvc, 0, sizeof(*p_srvc));
      APPL_TRACE_ERROR("service creation failed.");
    }
  }
  if (p_cb->rcb[rcb_idx].p_cback != NULL)
    p_cb->rcb[rcb_idx].p_cback(BTA_GATTS_CREATE_EVT, &cb_data);
}

/* Reports an attribute added to a service to the service's owner. */
static void bta_gatts_add_result(tBTA_GATTS_SRVC_CB *p_srvc_cb, tBTA_GATTS_EVT event,
                                 UINT16 attr_id) {
  // The owner is reached through the global bta_gatts_cb, because the add actions are passed the
  // service block and not the control block.
  tBTA_GATTS_RCB *p_rcb = &bta_gatts_cb.rcb[p_srvc_cb->rcb_idx];
  tBTA_GATTS cb_data;
  memset(&cb_data, 0, sizeof(cb_data));
  cb_data.add_result.server_if = p_rcb->gatt_if;
  cb_data.add_result.service_id = p_srvc_cb->service_id;
  cb_data.add_result.attr_id = attr_id;
  // GATT returns 0 for an attribute it could not add, so the id itself carries the result.
  cb_data.add_result.status = attr_id != 0 ? BTA_GATT_OK : BTA_GATT_ERROR;
  if (p_rcb->p_cback != NULL)
    p_rcb->p_cback(event, &cb_data);
}

// Like the two add actions after it, this hands on whatever id GATT returns, 0 included, so a
// failed addition is reported to the owner too.
void bta_gatts_add_include_srvc(tBTA_GATTS_SRVC_CB *p_srvc_cb, tBTA_GATTS_DATA *p_msg) {
  UINT16 attr_id =
      GATTS_AddIncludeService(p_srvc_cb->service_id, p_msg->api_add_incl_srvc.included_service_id);
  bta_gatts_add_result(p_srvc_cb, BTA_GATTS_ADD_INCL_SRVC_EVT, attr_id);
}

void bta_gatts_add_char(tBTA_GATTS_SRVC_CB *p_srvc_cb, tBTA_GATTS_DATA *p_msg) {
  UINT16 attr_id = GATTS_AddCharacteristic(p_srvc_cb->service_id, &p_msg->api_add_char.char_uuid,
                                           p_msg->api_add_char.perm, p_msg->api_add_char.property);
  bta_gatts_add_result(p_srvc_cb, BTA_GATTS_ADD_CHAR_EVT, attr_id);
}

void bta_gatts_add_char_descr(tBTA_GATTS_SRVC_CB *p_srvc_cb, tBTA_GATTS_DATA *p_msg) {
  UINT16 attr_id = GATTS_AddCharDescriptor(p_srvc_cb->service_id, p_msg->api_add_char_descr.perm,
                                           &p_msg->api_add_char_descr.descr_uuid);
  bta_gatts_add_result(p_srvc_cb, BTA_GATTS_ADD_CHAR_DESCR_EVT, attr_id);
}

/* Reports a service operation to the service's owner. */
static void bta_gatts_srvc_result(tBTA_GATTS_RCB *p_rcb, tBTA_GATTS_EVT event, UINT16 service_id,
                                  tBTA_GATT_STATUS status) {
  tBTA_GATTS cb_data;
  memset(&cb_data, 0, sizeof(cb_data));
  cb_data.srvc_oper.server_if = p_rcb->gatt_if;
  cb_data.srvc_oper.service_id = service_id;
  cb_data.srvc_oper.status = status;
  if (p_rcb->p_cback != NULL)
    p_rcb->p_cback(event, &cb_data);
}

// Frees the service block if GATT deletes the service. On failure the block is kept, so the
// service can still be addressed by its id. The owner gets the event in both cases.
void bta_gatts_delete_service(tBTA_GATTS_SRVC_CB *p_srvc_cb, tBTA_GATTS_DATA *p_msg) {
  (void)p_msg;
  tBTA_GATTS_RCB *p_rcb = &bta_gatts_cb.rcb[p_srvc_cb->rcb_idx];
  // Read before the memset, which would turn the reported id into 0. The owner is looked up above
  // for the same reason: rcb_idx is erased too.
  UINT16 service_id = p_srvc_cb->service_id;
  tBTA_GATT_STATUS status = BTA_GATT_ERROR;
  if (GATTS_DeleteService(p_rcb->gatt_if, &p_srvc_cb->service_uuid, p_srvc_cb->inst_num)) {
    memset(p_srvc_cb, 0, sizeof(*p_srvc_cb));
    status = BTA_GATT_OK;
  }
  bta_gatts_srvc_result(p_rcb, BTA_GATTS_DELELTE_EVT, service_id, status);
}

void bta_gatts_start_service(tBTA_GATTS_SRVC_CB *p_srvc_cb, tBTA_GATTS_DATA *p_msg) {
  tBTA_GATTS_RCB *p_rcb = &bta_gatts_cb.rcb[p_srvc_cb->rcb_idx];
  // The detail of a GATT failure is not passed on: anything but GATT_SUCCESS becomes
  // BTA_GATT_ERROR.
  tGATT_STATUS result =
      GATTS_StartService(p_rcb->gatt_if, p_srvc_cb->service_id, p_msg->api_start.transport);
  bta_gatts_srvc_result(p_rcb, BTA_GATTS_START_EVT, p_srvc_cb->service_id,
                        result == GATT_SUCCESS ? BTA_GATT_OK : BTA_GATT_ERROR);
}

void bta_gatts_stop_service(tBTA_GATTS_SRVC_CB *p_srvc_cb, tBTA_GATTS_DATA *p_msg) {
  (void)p_msg;
  // The service block stays, so a stopped service can be started again or deleted by the same id.
  // The event reports BTA_GATT_OK in every case.
  GATTS_StopService(p_srvc_cb->service_id);
  bta_gatts_srvc_result(&bta_gatts_cb.rcb[p_srvc_cb->rcb_idx], BTA_GATTS_STOP_EVT,
                        p_srvc_cb->service_id, BTA_GATT_OK);
}

// Sends an attribute value to a client, as an indication if need_confirm is set and as a
// notification if not. The attribute id must belong to a registered service, whose owner gets the
// event, and conn_id must be a known connection. If either lookup fails, the request is logged and
// no event follows.
void bta_gatts_indicate_handle(tBTA_GATTS_CB *p_cb, tBTA_GATTS_DATA *p_msg) {
  tBTA_GATTS_API_INDICATION *p_api = &p_msg->api_indicate;
  UINT16 conn_id = p_api->hdr.layer_specific;
  tBTA_GATTS_SRVC_CB *p_srvc_cb = bta_gatts_find_srvc_cb_by_attr_id(p_cb, p_api->attr_id);
  if (p_srvc_cb == NULL) {
    APPL_TRACE_ERROR("Not an registered servce attribute ID: 0x%04x", p_api->attr_id);
    return;
  }
  tGATT_IF gatt_if;
  BD_ADDR remote_bda;
  tBT_TRANSPORT transport;
  if (!GATT_GetConnectionInfor(conn_id, &gatt_if, remote_bda, &transport)) {
    APPL_TRACE_ERROR("Unknown connection ID: %d fail sending notification", conn_id);
    return;
  }
  tBTA_GATTS_RCB *p_rcb = &p_cb->rcb[p_srvc_cb->rcb_idx];
  GATT_Connect(gatt_if, remote_bda, TRUE, transport);
  // The limit is applied here as well as in BTA_GATTS_HandleValueIndication, so the send does not
  // depend on who filled the message.
  UINT16 len = p_api->len > GATT_MAX_ATTR_LEN ? GATT_MAX_ATTR_LEN : p_api->len;
  tGATT_STATUS status =
      p_api->need_confirm
          ? GATTS_HandleValueIndication(conn_id, p_api->attr_id, len, p_api->value)
          : GATTS_HandleValueNotification(conn_id, p_api->attr_id, len, p_api->value);
  if (transport == BT_TRANSPORT_BR_EDR) {
    // The send is a single burst, so the link is marked busy and at once idle again. LE links are
    // not reported.
    bta_sys_busy(BTA_ID_GATTS, BTA_GATTS_ALL_APP, remote_bda);
    bta_sys_idle(BTA_ID_GATTS, BTA_GATTS_ALL_APP, remote_bda);
  }
  // A notification is finished once sent, and a failed indication will see no confirmation, so
  // both are answered here. An indication that went out is answered when the client's confirmation
  // reaches bta_gatts_send_request_cback.
  if ((status != GATT_SUCCESS || !p_api->need_confirm) && p_rcb->p_cback != NULL) {
    tBTA_GATTS cb_data;
    memset(&cb_data, 0, sizeof(cb_data));
    cb_data.confirm.conn_id = conn_id;
    cb_data.confirm.status = status;
    cb_data.confirm.handle = p_api->attr_id;
    p_rcb->p_cback(BTA_GATTS_CONF_EVT, &cb_data);
  }
}

// trans_id is the one the application received with the request in bta_gatts_send_request_cback. A
// failed send is logged and raises no event.
void bta_gatts_send_rsp(tBTA_GATTS_CB *p_cb, tBTA_GATTS_DATA *p_msg) {
  (void)p_cb;
  if (GATTS_SendRsp(p_msg->api_rsp.hdr.layer_specific, p_msg->api_rsp.trans_id,
                    p_msg->api_rsp.status, p_msg->api_rsp.p_rsp) != GATT_SUCCESS)
    APPL_TRACE_ERROR("Sending response failed");
}

// Serves the events whose payload is a bare status: open, cancel open, close and listen. They
// carry no server_if or connection id.
static void bta_gatts_status_evt(tBTA_GATTS_RCB *p_rcb, tBTA_GATTS_EVT event,
                                 tBTA_GATT_STATUS status) {
  tBTA_GATTS cb_data;
  memset(&cb_data, 0, sizeof(cb_data));
  cb_data.status = status;
  if (p_rcb->p_cback != NULL)
    p_rcb->p_cback(event, &cb_data);
}

// The event tells whether the request was accepted, not whether a link came up; a new connection
// is reported by bta_gatts_conn_cback.
void bta_gatts_open(tBTA_GATTS_CB *p_cb, tBTA_GATTS_DATA *p_msg) {
  (void)p_cb;
  tBTA_GATTS_API_OPEN *p_api = &p_msg->api_open;
  tBTA_GATTS_RCB *p_rcb = bta_gatts_find_app_rcb_by_app_if(p_api->server_if);
  if (p_rcb == NULL) {
    APPL_TRACE_ERROR("Invalid server_if=%d", p_api->server_if);
    return;
  }
  tBTA_GATT_STATUS status = BTA_GATT_ERROR;
  if (GATT_Connect(p_rcb->gatt_if, p_api->remote_bda, p_api->is_direct, p_api->transport)) {
    UINT16 conn_id;
    // The returned conn_id is not used. The lookup just separates a connection that already
    // exists, BTA_GATT_ALREADY_OPEN, from one still to be made, BTA_GATT_OK.
    status =
        GATT_GetConnIdIfConnected(p_rcb->gatt_if, p_api->remote_bda, &conn_id, p_api->transport)
            ? BTA_GATT_ALREADY_OPEN
            : BTA_GATT_OK;
  }
  bta_gatts_status_evt(p_rcb, BTA_GATTS_OPEN_EVT, status);
}

void bta_gatts_cancel_open(tBTA_GATTS_CB *p_cb, tBTA_GATTS_DATA *p_msg) {
  (void)p_cb;
  tBTA_GATTS_API_CANCEL_OPEN *p_api = &p_msg->api_cancel_open;
  tBTA_GATTS_RCB *p_rcb = bta_gatts_find_app_rcb_by_app_if(p_api->server_if);
  if (p_rcb == NULL) {
    APPL_TRACE_ERROR("Invalid server_if=%d", p_api->server_if);
    return;
  }
  tBTA_GATT_STATUS status = BTA_GATT_OK;
  if (!GATT_CancelConnect(p_rcb->gatt_if, p_api->remote_bda, p_api->is_direct)) {
    APPL_TRACE_ERROR("bta_gatts_cancel_open failed for open request");
    status = BTA_GATT_ERROR;
  }
  bta_gatts_status_evt(p_rcb, BTA_GATTS_CANCEL_OPEN_EVT, status);
}

void bta_gatts_close(tBTA_GATTS_CB *p_cb, tBTA_GATTS_DATA *p_msg) {
  (void)p_cb;
  UINT16 conn_id = p_msg->hdr.layer_specific;
  tGATT_IF gatt_if;
  BD_ADDR remote_bda;
  tBT_TRANSPORT transport;
  // Interface, address and transport are fetched before GATT_Disconnect, as the connection may be
  // unknown to GATT afterwards.
  if (!GATT_GetConnectionInfor(conn_id, &gatt_if, remote_bda, &transport)) {
    APPL_TRACE_ERROR("Unknown connection ID: %d", conn_id);
    return;
  }
  tBTA_GATT_STATUS status = GATT_Disconnect(conn_id) == GATT_SUCCESS ? BTA_GATT_OK : BTA_GATT_ERROR;
  tBTA_GATTS_RCB *p_rcb = bta_gatts_find_app_rcb_by_app_if(gatt_if);
  if (p_rcb != NULL && p_rcb->p_cback != NULL) {
    if (transport == BT_TRANSPORT_BR_EDR)
      bta_sys_conn_close(BTA_ID_GATTS, BTA_GATTS_ALL_APP, remote_bda);
    bta_gatts_status_evt(p_rcb, BTA_GATTS_CLOSE_EVT, status);
  }
}

void bta_gatts_listen(tBTA_GATTS_CB *p_cb, tBTA_GATTS_DATA *p_msg) {
  (void)p_cb;
  // remote_bda is NULL if the caller named no target; otherwise it points into this same message.
  tBTA_GATTS_API_LISTEN *p_api = &p_msg->api_listen;
  tBTA_GATTS_RCB *p_rcb = bta_gatts_find_app_rcb_by_app_if(p_api->server_if);
  if (p_rcb == NULL) {
    APPL_TRACE_ERROR("Unknown GATTS application");
    return;
  }
  tBTA_GATT_STATUS status = BTA_GATT_OK;
  if (!GATT_Listen(p_api->server_if, p_api->start, p_api->remote_bda))
    status = BTA_GATT_ERROR;
  bta_gatts_status_evt(p_rcb, BTA_GATTS_LISTEN_EVT, status);
}

// Turns GATT's link reports into connect and disconnect events. A report for an interface with no
// registration or no callback ends here, before the system manager hears of it.
static void bta_gatts_conn_cback(tGATT_IF gatt_if, BD_ADDR bda, UINT16 conn_id, BOOLEAN connected,
                                 tGATT_DISCONN_REASON reason, tBT_TRANSPORT transport) {
  tBTA_GATTS_RCB *p_rcb = bta_gatts_find_app_rcb_by_app_if(gatt_if);
  if (p_rcb == NULL || p_rcb->p_cback == NULL) {
    APPL_TRACE_ERROR("bta_gatts_conn_cback server_if=%d not found", gatt_if);
    return;
  }
  if (transport == BT_TRANSPORT_BR_EDR) {
    if (connected)
      bta_sys_conn_open(BTA_ID_GATTS, BTA_GATTS_ALL_APP, bda);
    else
      bta_sys_conn_close(BTA_ID_GATTS, BTA_GATTS_ALL_APP, bda);
  }
  tBTA_GATTS cb_data;
  memset(&cb_data, 0, sizeof(cb_data));
  cb_data.conn.server_if = gatt_if;
  bdcpy(cb_data.conn.remote_bda, bda);
  cb_data.conn.conn_id = conn_id;
  cb_data.conn.reason = reason;
  cb_data.conn.transport = transport;
  p_rcb->p_cback(connected ? BTA_GATTS_CONNECT_EVT : BTA_GATTS_DISCONNECT_EVT, &cb_data);
}

// Delivers a client's request, or its confirmation of an indication, to the application behind the
// connection. The peer's address is written straight into cb_data, so the structure is cleared
// before the lookup.
static void bta_gatts_send_request_cback(UINT16 conn_id, UINT32 trans_id, tGATTS_REQ_TYPE req_type,
                                         tGATTS_DATA *p_data) {
  tBTA_GATTS cb_data;
  memset(&cb_data, 0, sizeof(cb_data));
  tGATT_IF gatt_if;
  tBT_TRANSPORT transport;
  if (!GATT_GetConnectionInfor(conn_id, &gatt_if, cb_data.req_data.remote_bda, &transport)) {
    APPL_TRACE_ERROR("request received on unknown connection ID: %d", conn_id);
    return;
  }
  if (req_type != GATTS_REQ_TYPE_MTU)
    GATT_Connect(gatt_if, cb_data.req_data.remote_bda, TRUE, transport);
  tBTA_GATTS_RCB *p_rcb = bta_gatts_find_app_rcb_by_app_if(gatt_if);
  if (p_rcb == NULL || p_rcb->p_cback == NULL) {
    APPL_TRACE_ERROR("connection request on gatt_if[%d] is not interested", gatt_if);
    return;
  }
  if (transport == BT_TRANSPORT_BR_EDR) {
    bta_sys_busy(BTA_ID_GATTS, BTA_GATTS_ALL_APP, cb_data.req_data.remote_bda);
    bta_sys_idle(BTA_ID_GATTS, BTA_GATTS_ALL_APP, cb_data.req_data.remote_bda);
  }
  if (req_type == GATTS_REQ_TYPE_CONF) {
    // confirm and req_data share storage in cb_data, so the address written above is wiped before
    // the confirm fields are set.
    memset(&cb_data, 0, sizeof(cb_data));
    cb_data.confirm.conn_id = conn_id;
    cb_data.confirm.status = BTA_GATT_OK;
    cb_data.confirm.handle = p_data != NULL ? p_data->handle : 0;
  } else {
    cb_data.req_data.trans_id = trans_id;
    cb_data.req_data.conn_id = conn_id;
    // The request data is passed as a pointer and not copied.
    cb_data.req_data.p_data = p_data;
  }
  // req_type is used as the event number without conversion, so the GATTS_REQ_TYPE values and the
  // matching BTA_GATTS events have to stay equal.
  p_rcb->p_cback(req_type, &cb_data);
}

// Lets the application hold back and resume sending as the connection's congestion changes. An
// unknown connection or interface is ignored without a log entry.
static void bta_gatts_cong_cback(UINT16 conn_id, BOOLEAN congested) {
  tGATT_IF gatt_if;
  BD_ADDR remote_bda;
  tBT_TRANSPORT transport;
  if (!GATT_GetConnectionInfor(conn_id, &gatt_if, remote_bda, &transport))
    return;
  tBTA_GATTS_RCB *p_rcb = bta_gatts_find_app_rcb_by_app_if(gatt_if);
  if (p_rcb == NULL || p_rcb->p_cback == NULL)
    return;
  tBTA_GATTS cb_data;
  memset(&cb_data, 0, sizeof(cb_data));
  cb_data.congest.conn_id = conn_id;
  cb_data.congest.congested = congested;
  p_rcb->p_cback(BTA_GATTS_CONGEST_EVT, &cb_data);
}
