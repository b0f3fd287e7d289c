/* Server health module: start-up and reset, the owning client, and its requests 1500-1510.
 * Enable, disable, register and deregister are answered when the health module confirms;
 * the other requests at once. */
#include "server/hl/zivo_sv_hl.h"

#include <string.h>

#include "include/bt_trace.h"
#include "server/dm/zivo_sv_dm.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"

tZIVO_SV_HL_CB zivo_sv_hl_cb;

static tMUTEX zivo_sv_hl_mutex = PTHREAD_MUTEX_INITIALIZER;

void zivo_sv_hl_lock(void) {
  lock_mutex(&zivo_sv_hl_mutex);
}

void zivo_sv_hl_unlock(void) {
  unlock_mutex(&zivo_sv_hl_mutex);
}

tZIVO_STATUS zivo_sv_hl_convert_bta2zivo_status(tBTA_HL_STATUS status) {
  return status == BTA_HL_STATUS_OK ? ZIVO_SUCCESS
                                    : (tZIVO_STATUS)(ZIVO_HL_BTA_STATUS_BASE + status);
}

/* Closes every data socket and clears what the session kept: channels 31 to 34. The owner
 * record stays: the session's end is the owner record's to tell. */
void zivo_sv_hl_reset(void) {
  APPL_TRACE_EVENT("zivo_sv_hl_init !");
  for (auto &u : zivo_sv_hl_cb.uipc_channels) {
    if (u.in_use) {
      APPL_TRACE_EVENT("zivo_sv_hl_init - close socket first !");
      zivo_sv_hl_uipc_close(&u);
    }
  }
  tZIVO_SV_OWNER owner = zivo_sv_hl_cb.owner;
  memset(&zivo_sv_hl_cb, 0, sizeof(zivo_sv_hl_cb));
  zivo_sv_hl_cb.owner = owner;
  for (int i = 0; i < ZIVO_HL_NUM_UIPC; i++)
    zivo_sv_hl_cb.uipc_channels[i].channel_id = (tUIPC_CH_ID)(UIPC_CH_ID_HL_FIRST + i);
  for (auto &r : zivo_sv_hl_cb.registered)
    r.app_handle = ZIVO_HL_APP_HANDLE_NONE;
}

void zivo_sv_hl_init(void) {
  zivo_sv_hl_lock();
  zivo_sv_owner_init(&zivo_sv_hl_cb.owner);
  zivo_sv_hl_reset();
  zivo_sv_hl_unlock();
}

void zivo_sv_hl_send_evt(tZIVO_MSG_ID id, const void *p_data, UINT16 len) {
  tZIVO_CONN_ID conn = zivo_sv_owner_conn(&zivo_sv_hl_cb.owner);
  if (conn == ZIVO_CONN_ID_NONE)
    return;
  zivo_sv_send_control_data_to_conn(conn, (tZIVO_MSG_ID)(id | ZIVO_MSGID_EVENT), (void *)p_data,
                                    len);
}

void zivo_sv_hl_send_reply_to_owner(tZIVO_MSG_ID id, const void *p_data, UINT16 len) {
  tZIVO_CONN_ID conn = zivo_sv_owner_conn(&zivo_sv_hl_cb.owner);
  if (conn == ZIVO_CONN_ID_NONE)
    return;
  zivo_sv_send_control_data_to_conn(conn, (tZIVO_MSG_ID)(id | ZIVO_MSGID_REPLY), (void *)p_data,
                                    len);
}

static void zivo_sv_hl_reply(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, tZIVO_STATUS status) {
  zivo_sv_send_control_status_to_client(client, (tZIVO_MSG_ID)(id | ZIVO_MSGID_REPLY), status);
}

/* A request to the health module that no buffer carried: no event will answer it, so the
 * module leaves the request it marked in progress and the client hears 206 and may ask again.
 * What the request allocated is released by its caller. */
static tZIVO_STATUS zivo_sv_hl_not_posted(void) {
  APPL_TRACE_ERROR("zivo_sv_hl: the request could not be posted");
  zivo_sv_hl_cb.state = ZIVO_SV_HL_STATE_IDLE;
  return ZIVO_HL_NO_RESOURCES;
}

static BOOLEAN zivo_sv_hl_is_owner(tZIVO_CLIENT_NB client) {
  return zivo_sv_owner_is(&zivo_sv_hl_cb.owner, client);
}

/* The health module's control callback (stack task): the enable and disable confirmations
 * go to the server task as events 50 and 51. */
static void zivo_sv_hl_ctrl_cback(tBTA_HL_CTRL_EVT event, tBTA_HL_CTRL *p_data) {
  UINT8 status = p_data != NULL ? p_data->enable_cfm.status : BTA_HL_STATUS_FAIL;
  zivo_sv_cback_forward(ZIVO_SV_MODULE_HL, (UINT16)(event + ZIVO_SV_HL_CTRL_EVT_BASE), &status,
                        sizeof(status));
}

/* The application callback (stack task): every event goes to the server task as its record;
 * the SDP result, valid only during this call, is copied by value. */
void zivo_sv_hl_cback(tBTA_HL_EVT event, tBTA_HL *p_data) {
  if (event == BTA_HL_SDP_QUERY_CFM_EVT) {
    static tZIVO_HL_SDP_QUERY_CFM cfm; /* stack task only; copied again by the forwarder */
    memset(&cfm, 0, sizeof(cfm));
    if (p_data != NULL) {
      cfm.status = p_data->sdp_query_cfm.status;
      cfm.app_id = p_data->sdp_query_cfm.app_id;
      cfm.app_handle = p_data->sdp_query_cfm.app_handle;
      bdcpy(cfm.bd_addr, p_data->sdp_query_cfm.bd_addr);
      if (p_data->sdp_query_cfm.p_sdp != NULL)
        cfm.sdp = *p_data->sdp_query_cfm.p_sdp;
    }
    zivo_sv_cback_forward(ZIVO_SV_MODULE_HL, event, &cfm, sizeof(cfm));
    return;
  }
  tBTA_HL data;
  memset(&data, 0, sizeof(data));
  if (p_data != NULL)
    data = *p_data;
  zivo_sv_cback_forward(ZIVO_SV_MODULE_HL, event, &data, sizeof(data));
}

/* ---- requests ---- */

static void zivo_sv_hl_enable_hdlr(tZIVO_CLIENT_NB client) {
  if (!zivo_sv_dm_is_bluetooth_enable()) {
    zivo_sv_hl_reply(client, ZIVO_HL_MSGID_ENABLE_CMD, ZIVO_HL_BT_NOT_ENABLED);
    return;
  }
  if (zivo_sv_hl_cb.owner.client_num != ZIVO_CLIENT_NONE && !zivo_sv_hl_is_owner(client)) {
    zivo_sv_hl_reply(client, ZIVO_HL_MSGID_ENABLE_CMD, ZIVO_NO_CLIENT);
    return;
  }
  /* The owner's repeat, enabled or with its enable still outstanding, or a session still being
   * ended: refused, and nothing reaches the service. */
  if (zivo_sv_owner_taken(&zivo_sv_hl_cb.owner)) {
    zivo_sv_hl_reply(client, ZIVO_HL_MSGID_ENABLE_CMD, ZIVO_HL_ALREADY_ENABLED);
    return;
  }
  /* Answered when the module confirms it (in this task, so after the owner is taken). */
  if (BTA_HlEnable(zivo_sv_hl_ctrl_cback) != BTA_SUCCESS) {
    zivo_sv_hl_reply(client, ZIVO_HL_MSGID_ENABLE_CMD, zivo_sv_hl_not_posted());
    return;
  }
  zivo_sv_owner_take(&zivo_sv_hl_cb.owner, client, TRUE);
}

static void zivo_sv_hl_register_reply(tZIVO_CLIENT_NB client, tZIVO_STATUS status) {
  tZIVO_HL_MSGID_REGISTER_CMD_RSP rsp;
  memset(&rsp, 0, sizeof(rsp));
  rsp.status = status;
  rsp.app_handle = ZIVO_HL_APP_HANDLE_NONE;
  zivo_sv_send_control_data_to_client(
      client, (tZIVO_MSG_ID)(ZIVO_HL_MSGID_REGISTER_CMD | ZIVO_MSGID_REPLY), &rsp, sizeof(rsp));
}

static void zivo_sv_hl_register_hdlr(tZIVO_CLIENT_NB client, const UINT8 *p) {
  tZIVO_HL_MSGID_REGISTER_CMD_REQ req;
  memcpy(&req, p, sizeof(req));
  UINT8 idx;
  tZIVO_STATUS st = zivo_sv_hl_register_add(&req, &idx);
  if (st != ZIVO_SUCCESS) {
    zivo_sv_hl_register_reply(client, st);
    return;
  }
  tBTA_HL_DEVICE_TYPE type;
  if (zivo_sv_hl_get_registered_dev_type(idx, &type) != ZIVO_SUCCESS) {
    zivo_sv_hl_app_free_by_idx(idx);
    zivo_sv_hl_register_reply(client, ZIVO_BAD_PARAM);
    return;
  }
  tZIVO_SV_HL_REG_CFG *c = &zivo_sv_hl_cb.registered[idx].registered_cfg;
  tBTA_HL_REG_PARAM reg = {type, c->sec_mask, c->service_name, c->service_desc, c->provider_name};
  /* Not posted: the slot is free again; the module's state is another request's (an open may
   * be under way) and stays. */
  if (BTA_HlRegister(idx, &reg, zivo_sv_hl_cback) != BTA_SUCCESS) {
    APPL_TRACE_ERROR("zivo_sv_hl: the registration could not be posted");
    zivo_sv_hl_app_free_by_idx(idx);
    zivo_sv_hl_register_reply(client, ZIVO_HL_NO_RESOURCES);
  }
}

/* Step 2 of open and reconnect: the device, its control connection of this application and a
 * new data connection. On a refusal, only what this request allocated is released. */
static tZIVO_STATUS zivo_sv_hl_alloc_path(const BD_ADDR bd_addr, UINT16 ctrl_psm,
                                          tBTA_HL_APP_HANDLE app_handle,
                                          tBTA_HL_MDEP_ID peer_mdep_id,
                                          tZIVO_SV_HL_DEV_CON **pp_dev,
                                          tZIVO_SV_HL_CTRL_CON **pp_ctrl,
                                          tZIVO_SV_HL_DATA_CON **pp_data, BOOLEAN *p_new_ctrl) {
  tZIVO_SV_HL_DEV_CON *p_dev = zivo_sv_hl_dev_con_get_by_bdaddr(bd_addr);
  BOOLEAN new_dev = FALSE;
  if (p_dev == NULL) {
    p_dev = zivo_sv_hl_dev_con_alloc(bd_addr);
    if (p_dev == NULL) {
      APPL_TRACE_ERROR("Cannot allocate Device connection");
      return ZIVO_HL_NO_RESOURCES;
    }
    new_dev = TRUE;
  }
  tZIVO_SV_HL_CTRL_CON *p_ctrl = zivo_sv_hl_ctrl_con_get_by_app_hdl(p_dev, app_handle);
  BOOLEAN new_ctrl = FALSE;
  if (p_ctrl == NULL) {
    p_ctrl = zivo_sv_hl_ctrl_con_alloc(p_dev, ctrl_psm, app_handle);
    if (p_ctrl == NULL) {
      APPL_TRACE_ERROR("Cannot allocate Control Connection");
      if (new_dev)
        zivo_sv_hl_dev_con_free(p_dev);
      return ZIVO_HL_NO_RESOURCES;
    }
    new_ctrl = TRUE;
  }
  tZIVO_SV_HL_DATA_CON *p_data = zivo_sv_hl_data_con_alloc(p_ctrl, peer_mdep_id);
  if (p_data == NULL) {
    APPL_TRACE_ERROR("Maximum number of Data connection reached");
    if (new_ctrl)
      zivo_sv_hl_ctrl_con_free(p_dev, p_ctrl);
    if (new_dev)
      zivo_sv_hl_dev_con_free(p_dev);
    return ZIVO_HL_NO_RESOURCES;
  }
  *pp_dev = p_dev;
  *pp_ctrl = p_ctrl;
  *pp_data = p_data;
  *p_new_ctrl = new_ctrl;
  return ZIVO_SUCCESS;
}

/* Releases what a refused open or reconnect allocated: the data connection always, the
 * control connection and device only when they were new. */
static void zivo_sv_hl_undo_path(tZIVO_SV_HL_DEV_CON *p_dev, tZIVO_SV_HL_CTRL_CON *p_ctrl,
                                 tZIVO_SV_HL_DATA_CON *p_data, BOOLEAN new_ctrl) {
  zivo_sv_hl_data_con_free(p_ctrl, p_data);
  if (new_ctrl) {
    zivo_sv_hl_ctrl_con_free(p_dev, p_ctrl);
    zivo_sv_hl_dev_con_free(p_dev);
  }
}

/* The common start of open and reconnect: the application, the records of step 2 and, for a
 * new control connection, its channel opened (module state `ctrl_state`; the data channel
 * follows its confirmation). On an open control connection *pp_data is the new data
 * connection for the caller to start, *pp_ctrl its control connection; otherwise NULL. A
 * control connection still opening or deleting refuses with `busy`, releasing what this
 * request allocated. */
static tZIVO_STATUS zivo_sv_hl_begin(tBTA_HL_APP_HANDLE app_handle, const BD_ADDR bd_addr,
                                     UINT16 ctrl_psm, UINT8 sec_mask, tBTA_HL_MDEP_ID peer_mdep_id,
                                     tBTA_HL_MDL_ID mdl_id, tZIVO_SV_HL_STATE ctrl_state,
                                     tZIVO_STATUS busy, tZIVO_SV_HL_CTRL_CON **pp_ctrl,
                                     tZIVO_SV_HL_DATA_CON **pp_data) {
  *pp_ctrl = NULL;
  *pp_data = NULL;
  if (zivo_sv_hl_cb.state != ZIVO_SV_HL_STATE_IDLE)
    return ZIVO_HL_BUSY;
  UINT8 idx = zivo_sv_hl_app_get_by_app_hdl(app_handle);
  if (idx == ZIVO_HL_APP_NONE) {
    APPL_TRACE_ERROR("Application not registered");
    return ZIVO_HL_NOT_REGISTERED;
  }
  tZIVO_SV_HL_DEV_CON *p_dev;
  tZIVO_SV_HL_CTRL_CON *p_ctrl;
  tZIVO_SV_HL_DATA_CON *p_data;
  BOOLEAN new_ctrl;
  tZIVO_STATUS st = zivo_sv_hl_alloc_path(bd_addr, ctrl_psm, app_handle, peer_mdep_id, &p_dev,
                                          &p_ctrl, &p_data, &new_ctrl);
  if (st != ZIVO_SUCCESS)
    return st;
  p_data->mdl_id = mdl_id;
  if (new_ctrl) {
    zivo_sv_hl_cb.state = ctrl_state;
    p_ctrl->state = ZIVO_SV_HL_CTRL_CON_STATE_OPENING;
    tBTA_HL_CCH_OPEN_PARAM param;
    memset(&param, 0, sizeof(param));
    param.ctrl_psm = ctrl_psm;
    bdcpy(param.bd_addr, bd_addr);
    param.sec_mask = sec_mask;
    if (BTA_HlCchOpen(idx, app_handle, &param) != BTA_SUCCESS) {
      zivo_sv_hl_undo_path(p_dev, p_ctrl, p_data, TRUE);
      return zivo_sv_hl_not_posted();
    }
    return ZIVO_SUCCESS;
  }
  if (p_ctrl->state != ZIVO_SV_HL_CTRL_CON_STATE_OPENED) {
    APPL_TRACE_ERROR("Bad Control Connection state:%d", p_ctrl->state);
    zivo_sv_hl_undo_path(p_dev, p_ctrl, p_data, FALSE);
    return busy;
  }
  p_data->state = ZIVO_SV_HL_DATA_CON_STATE_OPENING;
  *pp_ctrl = p_ctrl;
  *pp_data = p_data;
  return ZIVO_SUCCESS;
}

static tZIVO_STATUS zivo_sv_hl_open_hdlr(const tZIVO_HL_OPEN *p_req) {
  tZIVO_SV_HL_CTRL_CON *p_ctrl;
  tZIVO_SV_HL_DATA_CON *p_data;
  tZIVO_STATUS st = zivo_sv_hl_begin(p_req->app_handle, p_req->bd_addr, p_req->ctrl_psm,
                                     p_req->sec_mask, p_req->peer_mdep_id, ZIVO_HL_MDL_ID_NONE,
                                     ZIVO_SV_HL_STATE_CTRL_OPENING, ZIVO_HL_BUSY, &p_ctrl, &p_data);
  if (st != ZIVO_SUCCESS)
    return st;
  zivo_sv_hl_cb.request.open = *p_req;
  if (p_data == NULL)
    return ZIVO_SUCCESS; /* the control channel opens first */
  zivo_sv_hl_cb.state = ZIVO_SV_HL_STATE_DATA_OPENING;
  p_data->local_mdep_id = p_req->local_mdep_id;
  tBTA_HL_DCH_OPEN_PARAM param = {p_req->ctrl_psm, p_req->local_mdep_id, p_req->peer_mdep_id,
                                  p_req->channel_cfg, p_req->sec_mask};
  if (BTA_HlDchOpen(p_ctrl->mcl_handle, &param) != BTA_SUCCESS) {
    zivo_sv_hl_data_con_free(p_ctrl, p_data);
    return zivo_sv_hl_not_posted();
  }
  return ZIVO_SUCCESS;
}

static tZIVO_STATUS zivo_sv_hl_reconnect_hdlr(const tZIVO_HL_RECONNECT *p_req) {
  tZIVO_SV_HL_CTRL_CON *p_ctrl;
  tZIVO_SV_HL_DATA_CON *p_data;
  tZIVO_STATUS st = zivo_sv_hl_begin(
      p_req->app_handle, p_req->bd_addr, p_req->ctrl_psm, p_req->sec_mask, ZIVO_HL_MDEP_ID_NONE,
      p_req->mdl_id, ZIVO_SV_HL_STATE_CTRL_RECONNECTING, ZIVO_HL_FAIL, &p_ctrl, &p_data);
  if (st != ZIVO_SUCCESS)
    return st;
  zivo_sv_hl_cb.request.reconnect = *p_req;
  if (p_data == NULL)
    return ZIVO_SUCCESS;
  zivo_sv_hl_cb.state = ZIVO_SV_HL_STATE_DATA_RECONNECTING;
  tBTA_HL_DCH_RECONNECT_PARAM param = {p_req->ctrl_psm, p_req->mdl_id};
  if (BTA_HlDchReconnect(p_ctrl->mcl_handle, &param) != BTA_SUCCESS) {
    zivo_sv_hl_data_con_free(p_ctrl, p_data);
    return zivo_sv_hl_not_posted();
  }
  return ZIVO_SUCCESS;
}

static tZIVO_STATUS zivo_sv_hl_open_rsp_hdlr(const tZIVO_HL_OPEN_RSP *p_req) {
  if (p_req->channel_cfg >= 3) {
    APPL_TRACE_ERROR("Bad channel_cfg");
    return ZIVO_BAD_PARAM;
  }
  if (p_req->response_code > 1) {
    APPL_TRACE_ERROR("Bad response_code");
    return ZIVO_BAD_PARAM;
  }
  if (zivo_sv_hl_app_get_by_app_hdl(p_req->app_handle) == ZIVO_HL_APP_NONE)
    return ZIVO_HL_NOT_REGISTERED;
  tZIVO_SV_HL_CTRL_CON *p_ctrl = zivo_sv_hl_ctrl_con_get_by_client_mcl(p_req->mcl_handle);
  tZIVO_SV_HL_DATA_CON *p_data = zivo_sv_hl_data_con_get_setup_by_mdl_id(p_ctrl, p_req->mdl_id);
  if (p_ctrl == NULL || p_data == NULL)
    return ZIVO_BAD_PARAM;
  tBTA_HL_DCH_CREATE_RSP_PARAM param = {p_data->local_mdep_id, p_data->mdl_id, p_req->response_code,
                                        p_req->channel_cfg};
  /* Not posted: the peer's request still waits for the answer, which the client may give
   * again. */
  if (BTA_HlDchCreateRsp(p_ctrl->mcl_handle, &param) != BTA_SUCCESS)
    return ZIVO_HL_NO_RESOURCES;
  /* A refused create ends here: the health module reports nothing more of it. */
  if (p_req->response_code != BTA_HL_DCH_CREATE_RSP_SUCCESS)
    zivo_sv_hl_data_con_free(p_ctrl, p_data);
  else
    p_data->state = ZIVO_SV_HL_DATA_CON_STATE_OPENING;
  return ZIVO_SUCCESS;
}

static tZIVO_STATUS zivo_sv_hl_delete_hdlr(const tZIVO_HL_DELETE_MDL *p_req) {
  if (zivo_sv_hl_cb.state != ZIVO_SV_HL_STATE_IDLE)
    return ZIVO_HL_BUSY;
  tZIVO_SV_HL_CTRL_CON *p_ctrl = zivo_sv_hl_ctrl_con_get_by_client_mcl(p_req->mcl_handle);
  if (p_ctrl == NULL) {
    APPL_TRACE_ERROR("Control Connection not connected");
    return ZIVO_BAD_PARAM;
  }
  if (p_req->mdl_id != BTA_HL_DELETE_ALL_MDL_IDS &&
      zivo_sv_hl_data_con_get_by_mdl_id(p_ctrl, p_req->mdl_id) == NULL) {
    APPL_TRACE_ERROR("Data Connection not connected");
    return ZIVO_BAD_PARAM;
  }
  tZIVO_SV_HL_CTRL_CON_STATE ctrl_state = p_ctrl->state;
  zivo_sv_hl_cb.state = ZIVO_SV_HL_STATE_MDL_DELETING;
  p_ctrl->state = ZIVO_SV_HL_CTRL_CON_STATE_MDL_DELETING;
  if (BTA_HlDeleteMdl(p_ctrl->mcl_handle, p_req->mdl_id) != BTA_SUCCESS) {
    p_ctrl->state = ctrl_state;
    return zivo_sv_hl_not_posted();
  }
  return ZIVO_SUCCESS;
}

static tZIVO_STATUS zivo_sv_hl_mdep_cfg_hdlr(const tZIVO_HL_MSGID_MDEP_CFG_CMD_REQ *p_req) {
  if (p_req->mdep_index >= ZIVO_HL_NUM_MDEPS) {
    APPL_TRACE_ERROR("ERROR zivo_sv_hl_mdep_cfg_hdlr bad MDEP Index:%d", p_req->mdep_index);
    return ZIVO_BAD_PARAM;
  }
  if (p_req->num_of_mdep_data_types < 1 ||
      p_req->num_of_mdep_data_types >= ZIVO_HL_NUM_DATA_TYPES) {
    APPL_TRACE_ERROR("ERROR zivo_sv_hl_mdep_cfg_hdlr bad Num Data Types:%d",
                     p_req->num_of_mdep_data_types);
    return ZIVO_BAD_PARAM;
  }
  UINT8 idx = ZIVO_HL_APP_NONE;
  for (UINT8 i = 0; i < ZIVO_HL_NUM_APPS && idx == ZIVO_HL_APP_NONE; i++)
    if (!zivo_sv_hl_cb.registered[i].in_use)
      idx = i;
  if (idx == ZIVO_HL_APP_NONE) {
    APPL_TRACE_ERROR("zivo_sv_hl_app_alloc cannot allocate app");
    return ZIVO_HL_NO_RESOURCES;
  }
  return zivo_sv_hl_register_mdep_config_add(p_req, idx);
}

static tZIVO_STATUS zivo_sv_hl_sdp_query_hdlr(const UINT8 *p) {
  for (UINT8 i = 0; i < ZIVO_HL_NUM_APPS; i++) {
    tZIVO_SV_HL_REGISTERED *r = &zivo_sv_hl_cb.registered[i];
    if (r->in_use) {
      BD_ADDR bd_addr;
      memcpy(bd_addr, p, BD_ADDR_LEN);
      if (BTA_HlSdpQuery(i, r->app_handle, bd_addr) != BTA_SUCCESS)
        return ZIVO_HL_NO_RESOURCES;
      return ZIVO_SUCCESS;
    }
  }
  return ZIVO_HL_NOT_REGISTERED;
}

/* The record size of each request, 1500 to 1510. */
static UINT16 zivo_sv_hl_req_len(tZIVO_MSG_ID id) {
  switch (id) {
    case ZIVO_HL_MSGID_ENABLE_CMD:
      return ZIVO_HL_ENABLE_LEN;
    case ZIVO_HL_MSGID_DISABLE_CMD:
      return ZIVO_HL_DISABLE_LEN;
    case ZIVO_HL_MSGID_REGISTER_CMD:
      return sizeof(tZIVO_HL_MSGID_REGISTER_CMD_REQ);
    case ZIVO_HL_MSGID_DEREGISTER_CMD:
      return ZIVO_HL_DEREGISTER_LEN;
    case ZIVO_HL_MSGID_OPEN_CMD:
      return sizeof(tZIVO_HL_OPEN);
    case ZIVO_HL_MSGID_OPEN_RSP_CMD:
      return sizeof(tZIVO_HL_OPEN_RSP);
    case ZIVO_HL_MSGID_CLOSE_CMD:
      return ZIVO_HL_CLOSE_LEN;
    case ZIVO_HL_MSGID_RECONNECT_CMD:
      return sizeof(tZIVO_HL_RECONNECT);
    case ZIVO_HL_MSGID_DELETE_MDL_CMD:
      return sizeof(tZIVO_HL_DELETE_MDL);
    case ZIVO_HL_MSGID_MDEP_CFG_CMD:
      return sizeof(tZIVO_HL_MSGID_MDEP_CFG_CMD_REQ);
    default:
      return ZIVO_HL_SDP_QUERY_LEN;
  }
}

static void zivo_sv_hl_request(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, UINT8 *p, UINT16 len) {
  if (id == ZIVO_HL_MSGID_REGISTER_CMD) {
    /* A refused register is answered with its own record. */
    if (len < sizeof(tZIVO_HL_MSGID_REGISTER_CMD_REQ)) {
      APPL_TRACE_ERROR("zivo_sv_hl_register_hdlr l=%d", len);
      zivo_sv_hl_register_reply(client, ZIVO_BAD_PARAM);
    } else if (!zivo_sv_hl_is_owner(client)) {
      zivo_sv_hl_register_reply(client, ZIVO_NO_CLIENT);
    } else {
      zivo_sv_hl_register_hdlr(client, p);
    }
    return;
  }
  if (!zivo_sv_check_req_length(client, id, len, zivo_sv_hl_req_len(id)))
    return;
  if (id == ZIVO_HL_MSGID_ENABLE_CMD) {
    zivo_sv_hl_enable_hdlr(client);
    return;
  }
  if (id == ZIVO_HL_MSGID_DISABLE_CMD && !zivo_sv_hl_cb.enable) {
    zivo_sv_hl_reply(client, id, ZIVO_HL_NOT_ENABLED);
    return;
  }
  if (!zivo_sv_hl_is_owner(client)) {
    if (id == ZIVO_HL_MSGID_MDEP_CFG_CMD)
      APPL_TRACE_ERROR("ERROR zivo_sv_hl_mdep_cfg_hdlr bad client");
    zivo_sv_hl_reply(client, id, ZIVO_NO_CLIENT);
    return;
  }
  tZIVO_STATUS st = ZIVO_SUCCESS;
  switch (id) {
    case ZIVO_HL_MSGID_DISABLE_CMD:
      /* Answered, and the session ended, by the service's confirmation. */
      if (zivo_sv_owner_releasing(&zivo_sv_hl_cb.owner)) {
        zivo_sv_hl_reply(client, id, ZIVO_HL_ALREADY_ENABLED);
        return;
      }
      /* A disable that could not be posted leaves the session as it was. The confirmation is
       * handled in this task, so after the marks below. */
      if (BTA_HlDisable() != BTA_SUCCESS) {
        st = ZIVO_HL_NO_RESOURCES;
        break;
      }
      zivo_sv_hl_cb.disable_pending = TRUE;
      zivo_sv_owner_release(&zivo_sv_hl_cb.owner, TRUE);
      return;
    case ZIVO_HL_MSGID_DEREGISTER_CMD:
      if (zivo_sv_hl_app_get_by_app_hdl(p[0]) == ZIVO_HL_APP_NONE) {
        st = ZIVO_BAD_PARAM;
        break;
      }
      /* Not posted: the application stays registered, here as below. */
      if (BTA_HlDeregister(0, p[0]) != BTA_SUCCESS) {
        st = ZIVO_HL_NO_RESOURCES;
        break;
      }
      zivo_sv_hl_app_free_by_hdl(p[0]);
      zivo_sv_hl_cb.deregister_pending = TRUE;
      return;
    case ZIVO_HL_MSGID_OPEN_CMD: {
      tZIVO_HL_OPEN req;
      memcpy(&req, p, sizeof(req));
      st = zivo_sv_hl_open_hdlr(&req);
      break;
    }
    case ZIVO_HL_MSGID_OPEN_RSP_CMD: {
      tZIVO_HL_OPEN_RSP req;
      memcpy(&req, p, sizeof(req));
      st = zivo_sv_hl_open_rsp_hdlr(&req);
      break;
    }
    case ZIVO_HL_MSGID_CLOSE_CMD: {
      UINT16 handle = (UINT16)(p[0] | p[1] << 8);
      tZIVO_SV_HL_DATA_CON *p_data = zivo_sv_hl_data_search_for_client_hdl(handle);
      if (p_data == NULL) {
        st = ZIVO_BAD_PARAM;
        break;
      }
      if (p_data->state != ZIVO_SV_HL_DATA_CON_STATE_OPENED)
        APPL_TRACE_ERROR("Data Connection was not Opened");
      if (BTA_HlDchClose(p_data->mdl_handle) != BTA_SUCCESS)
        st = ZIVO_HL_NO_RESOURCES;
      break;
    }
    case ZIVO_HL_MSGID_RECONNECT_CMD: {
      tZIVO_HL_RECONNECT req;
      memcpy(&req, p, sizeof(req));
      st = zivo_sv_hl_reconnect_hdlr(&req);
      break;
    }
    case ZIVO_HL_MSGID_DELETE_MDL_CMD: {
      tZIVO_HL_DELETE_MDL req;
      memcpy(&req, p, sizeof(req));
      st = zivo_sv_hl_delete_hdlr(&req);
      break;
    }
    case ZIVO_HL_MSGID_MDEP_CFG_CMD: {
      tZIVO_HL_MSGID_MDEP_CFG_CMD_REQ req;
      memcpy(&req, p, sizeof(req));
      st = zivo_sv_hl_mdep_cfg_hdlr(&req);
      break;
    }
    default: /* 1510 */
      st = zivo_sv_hl_sdp_query_hdlr(p);
      break;
  }
  zivo_sv_hl_reply(client, id, st);
}

void zivo_sv_hl_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                     UINT16 length) {
  if (message_id < ZIVO_HL_MSGID_ENABLE_CMD || message_id > ZIVO_HL_MSGID_LAST_CMD) {
    APPL_TRACE_ERROR("zivo_sv_hl_hdlr: msg=%d unsupported", message_id);
    return;
  }
  zivo_sv_hl_lock();
  zivo_sv_hl_display("zivo_sv_hl_hdlr start");
  zivo_sv_hl_request(client_num, message_id, p_buffer, length);
  zivo_sv_hl_display("zivo_sv_hl_hdlr end");
  zivo_sv_hl_unlock();
}

void zivo_sv_hl_client_disconnected(tZIVO_CLIENT_NB client_num) {
  APPL_TRACE_DEBUG("zivo_sv_hl_client_disconnected: c=%d", client_num);
  zivo_sv_hl_lock();
  /* The session ends with the service's disable confirmation, which reaches nobody. */
  BOOLEAN end = zivo_sv_owner_depart(&zivo_sv_hl_cb.owner, client_num, TRUE);
  if (end)
    zivo_sv_hl_reset();
  zivo_sv_hl_unlock();
  if (end)
    zivo_sv_owner_post_end(&zivo_sv_hl_cb.owner, BTA_HlDisable, TRUE);
}
