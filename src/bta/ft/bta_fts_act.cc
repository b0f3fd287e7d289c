/* The file transfer server's actions: enable and disable, connection, authentication, close,
 * the application's access answers and the call-out answers. The requests that serve files
 * and folders and the listing are in bta_fts_utils.cc. */
#include <string.h>

#include "bta/fs/bta_fs_api.h"
#include "bta/ft/bta_fts_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/goep/goep_api.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/sdp/sdp_api.h"

// The same id goes to both BTM_SetSecurityLevel calls and to the BTM_SecClrService calls, so a
// change here has to reach the setting and the clearing alike.
#define BTA_FTS_SEC_SERVICE_ID 7
#define BTA_FTS_RFCOMM_PSM 3
#define BTA_FTS_RFCOMM_PROTO 3
#define BTA_FTS_COD_OBJ_TRANSFER 0x1000
#define UUID_SERVCLASS_OBEX_FILE_TRANSFER 0x1106
/* Longest path the application is shown in an access event. */
#define BTA_FTS_EVT_NAME_LEN 255

// Both target.len and the copy into the start parameters take their size from this array, so its
// length has to fit the target field of tOBX_TARGET.
const UINT8 bta_fts_target[16] = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                                  0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};

// Builds the control block from nothing, then starts the OBEX server and, once that runs,
// registers the service record. The block is wiped first, so it must hold no buffer, descriptor or
// server when this is called. A failed server start undoes the security entry, the channel number
// and the path buffer before the application gets BTA_FTS_ENABLE_EVT with BTA_FTS_FAIL.
void bta_fts_api_enable(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data) {
  tBTA_FTS_API_ENABLE *p_en = &p_data->api_enable;
  UINT16 max_path = p_bta_fs_cfg->max_path_len;
  memset(p_cb, 0, sizeof(tBTA_FTS_CB));
  // The wipe leaves 0, which counts as an open descriptor in the fd >= 0 tests of the cleanup
  // code; -1 marks that no file is open.
  p_cb->fd = -1;
  p_cb->file_length = BTA_FTS_LEN_UNKNOWN;
  // One buffer holds two paths, each with room for its terminator. With max_path 255 it is 512
  // bytes, the root at offset 0 and the working folder at offset 256. Freeing p_rootpath therefore
  // frees both, which is why p_workdir is set to NULL wherever that happens.
  p_cb->p_rootpath = (char *)GKI_getbuf((UINT16)(2 * (max_path + 1)));
  if (p_cb->p_rootpath == NULL) {
    APPL_TRACE_ERROR("Not enough Resources to run FTP Server");
    return;
  }
  p_cb->p_workdir = p_cb->p_rootpath + max_path + 1;
  p_cb->app_id = p_en->app_id;
  p_cb->p_cback = p_en->p_cback;
  p_cb->scn = BTM_AllocateSCN();
  // Without L2CAP support psm keeps the 0 from the wipe, and that 0 is what the server parameters
  // carry.
  if (p_bta_ft_cfg->over_l2cap) {
    p_cb->psm = L2CA_AllocatePSM();
    BTM_SetSecurityLevel(FALSE, p_en->servicename, BTA_FTS_SEC_SERVICE_ID, p_en->sec_mask,
                         p_cb->psm, 0, 0);
  }
  p_cb->auth_enabled = p_en->auth_enabled;
  // strncpy writes no terminator when the root path has max_path characters or more; the next line
  // adds it at the last byte of this half of the buffer.
  strncpy(p_cb->p_rootpath, p_en->p_root_path, max_path);
  p_cb->p_rootpath[max_path] = 0;
  /* A trailing separator would make the root compare unequal to the folders built below it. */
  size_t root_len = strlen(p_cb->p_rootpath);
  // "/data/ftp//" becomes "/data/ftp". The root_len > 1 test keeps a root that is just "/" from
  // turning into an empty string.
  while (root_len > 1 && p_cb->p_rootpath[root_len - 1] == p_bta_fs_cfg->path_separator)
    p_cb->p_rootpath[--root_len] = 0;
  // Done after the trimming, so that the working folder starts out identical to the root.
  strcpy(p_cb->p_workdir, p_cb->p_rootpath);
  BTM_SetSecurityLevel(FALSE, p_en->servicename, BTA_FTS_SEC_SERVICE_ID, p_en->sec_mask,
                       BTA_FTS_RFCOMM_PSM, BTA_FTS_RFCOMM_PROTO, p_cb->scn);

  tOBX_TARGET target;
  target.len = sizeof(bta_fts_target);
  memcpy(target.target, bta_fts_target, sizeof(bta_fts_target));
  tOBX_StartParams params;
  memset(&params, 0, sizeof(params));
  params.p_target = &target;
  params.p_cback = bta_fts_obx_cback;
  params.mtu = OBX_MAX_MTU;
  params.scn = p_cb->scn;
  params.authenticate = p_cb->auth_enabled;
  params.auth_option = p_bta_ft_cfg->userid_req ? OBX_AO_USR_ID : OBX_AO_NONE;
  params.realm_charset = p_bta_ft_cfg->realm_charset;
  params.p_realm = p_en->realm;
  params.realm_len = p_en->realm_len;
  params.max_sessions = 0;
  params.get_nonf = FALSE;
  params.psm = p_cb->psm;
  params.nonce = p_bta_ft_cfg->nonce;
  params.srm = p_bta_ft_cfg->srm;
  params.max_suspend = p_bta_ft_cfg->max_suspend;
  tOBX_STATUS status = OBX_StartServer(&params, &p_cb->obx_handle);
  tBTA_FTS data;
  memset(&data, 0, sizeof(data));
  if (status != OBX_SUCCESS) {
    APPL_TRACE_ERROR("OBX_StartServer returns error (%d)", status);
    /* Nothing runs: give back what the start took. */
    BTM_SecClrService(BTA_FTS_SEC_SERVICE_ID);
    BTM_FreeSCN(p_cb->scn);
    utl_freebuf((void **)&p_cb->p_rootpath);
    p_cb->p_workdir = NULL;
    data.status = BTA_FTS_FAIL;
  } else {
    // The record is registered after the server has started, so peers are not shown a service that
    // failed to start.
    bta_fts_sdp_register(p_cb, p_en->servicename);
    // With a nonce configured, the call-out is asked for a stored session and its answer arrives
    // as BTA_FTS_CI_SESSION_EVT. Without one, the same event is raised here with a failed status,
    // so the state machine gets its session answer either way.
    if (p_bta_ft_cfg->nonce != 0) {
      bta_fs_co_resume(BTA_FTS_CI_SESSION_EVT, p_cb->app_id);
    } else {
      tBTA_FTS_DATA resume;
      memset(&resume, 0, sizeof(resume));
      resume.resume_evt.hdr.event = BTA_FTS_CI_SESSION_EVT;
      resume.resume_evt.status = BTA_FS_CO_FAIL;
      bta_fts_sm_execute(p_cb, BTA_FTS_CI_SESSION_EVT, &resume);
    }
    data.status = BTA_FTS_OK;
  }
  // Reached after success and after a failed server start alike; data.status tells the application
  // which it was.
  if (p_cb->p_cback != NULL)
    p_cb->p_cback(BTA_FTS_ENABLE_EVT, &data);
}

// Publishes the service record and, when that succeeds, adds the service UUID to the system's
// list. On failure it just returns, and the caller still reports the enable as successful.
void bta_fts_sdp_register(tBTA_FTS_CB *p_cb, char *p_service_name) {
  UINT16 service = UUID_SERVCLASS_OBEX_FILE_TRANSFER;
  UINT16 version = p_bta_ft_cfg->over_l2cap ? 0x0103 : 0x0100;
  if (GOEP_Register(p_service_name, &p_cb->sdp_handle, p_cb->scn, 1, &service, service, version) ==
      GOEP_SUCCESS) {
    if (p_bta_ft_cfg->over_l2cap) {
      // SDP carries integers with the high byte first, so the PSM is split by hand: 0x1005 becomes
      // 0x10, 0x05 whatever the byte order of the processor.
      UINT8 psm[2] = {(UINT8)(p_cb->psm >> 8), (UINT8)p_cb->psm};
      SDP_AddAttribute(p_cb->sdp_handle, 0x0200, UINT_DESC_TYPE, 2, psm);
    }
    bta_sys_add_uuid(service);
    APPL_TRACE_DEBUG("FTS:  SDP Registered (handle 0x%08x)", p_cb->sdp_handle);
  }
}

// Runs on the session answer that follows an enable, whether it came from the call-out or was
// raised by bta_fts_api_enable. It adds the object transfer bit to the device class; the status is
// traced and has no other effect.
void bta_fts_ci_resume(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data) {
  tBTA_UTL_COD cod;
  memset(&cod, 0, sizeof(cod));
  cod.service = BTA_FTS_COD_OBJ_TRANSFER;
  utl_set_device_class(&cod, BTA_UTL_SET_COD_SERVICE_CLASS);
  /* Reliable sessions are off, so no suspended session is ever handed back here. */
  APPL_TRACE_DEBUG("bta_fts_ci_resume: status:%d", p_data->resume_evt.status);
}

// Handles two events. A session request puts the working folder back to the root, reports the
// session to the call-out and returns early. Otherwise the event is a connection: the peer's
// address and packet size are stored, the request is accepted unless no_rsp is set, and the
// application gets BTA_FTS_OPEN_EVT. Both paths free the packet.
void bta_fts_obx_connect(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data) {
  tBTA_FTS_OBX_EVENT *p_evt = &p_data->obx_evt;
  if (p_evt->obx_event == OBX_SESSION_REQ_EVT) {
    strcpy(p_cb->p_workdir, p_cb->p_rootpath);
    bta_fs_co_session_info(p_evt->param.sess.peer_addr, p_evt->param.sess.p_sess_info,
                           p_evt->param.sess.ssn, BTA_FS_CO_SESS_ST_ACTIVE, NULL, NULL,
                           p_cb->app_id);
    // A new session starts with no operation and waits in the listening state. Other session
    // operations leave the operation and the state as they were.
    if (p_evt->param.sess.sess_op == OBX_SESS_CREATE || p_evt->param.sess.sess_op == 0) {
      p_cb->obx_oper = BTA_FTS_OP_NONE;
      p_cb->state = BTA_FTS_LISTEN_ST;
    }
    goep_free_pkt(&p_evt->p_pkt);
    return;
  }
  p_cb->peer_mtu = p_evt->param.conn.mtu;
  bdcpy(p_cb->bd_addr, p_evt->param.conn.peer_addr);
  APPL_TRACE_EVENT("FTS Connect: peer mtu 0x%04x handle:0x%x", p_cb->peer_mtu, p_evt->handle);
  // With no_rsp set, no response is sent and the working folder stays where it is. Otherwise each
  // accepted connection begins at the root, so a folder chosen by the previous peer does not carry
  // over.
  if (!p_evt->param.conn.no_rsp) {
    OBX_ConnectRsp(p_evt->handle, OBX_RSP_OK, NULL);
    strcpy(p_cb->p_workdir, p_cb->p_rootpath);
    bta_fs_co_setdir(p_cb->p_workdir, p_cb->app_id);
  }
  bta_sys_conn_open(BTA_ID_FTS, p_cb->app_id, p_cb->bd_addr);
  tBTA_FTS data;
  memset(&data, 0, sizeof(data));
  bdcpy(data.bd_addr, p_cb->bd_addr);
  p_cb->p_cback(BTA_FTS_OPEN_EVT, &data);
  goep_free_pkt(&p_evt->p_pkt);
}

// Refuses the request, with a response that depends on its kind. The state is set before the
// response goes out, and an event of another kind just has its packet freed.
void bta_fts_session_req(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data) {
  tBTA_FTS_OBX_EVENT *p_evt = &p_data->obx_evt;
  if (p_evt->obx_event == OBX_CONNECT_REQ_EVT) {
    p_cb->state = BTA_FTS_CONN_ST;
    OBX_ConnectRsp(p_evt->handle, OBX_RSP_BAD_REQUEST, NULL);
  } else if (p_evt->obx_event == OBX_SESSION_REQ_EVT) {
    /* Reliable sessions are off: a session request is refused. */
    p_cb->state = BTA_FTS_CONN_ST;
    OBX_SessionRsp(p_evt->handle, OBX_RSP_FORBIDDEN, p_evt->param.sess.ssn, 0, NULL);
  }
  goep_free_pkt(&p_evt->p_pkt);
}

// Passes an authentication challenge on to the application, which answers through
// bta_fts_api_authrsp.
void bta_fts_obx_password(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data) {
  tBTA_FTS_OBX_EVENT *p_evt = &p_data->obx_evt;
  tBTA_FTS data;
  memset(&data, 0, sizeof(data));
  goep_read_auth(p_evt->p_pkt, &data.auth.p_userid, &data.auth.userid_len,
                 &data.auth.userid_required);
  /* The user id points into the packet: the packet goes after the report. */
  p_cb->p_cback(BTA_FTS_AUTH_EVT, &data);
  goep_free_pkt(&p_evt->p_pkt);
}

void bta_fts_api_authrsp(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data) {
  tBTA_FTS_API_AUTHRSP *p_rsp = &p_data->auth_rsp;
  // A zero length is turned into a NULL pointer, so an empty key or user id is passed as absent
  // rather than as a pointer to unused bytes.
  OBX_Password(p_cb->obx_handle, p_rsp->key_len != 0 ? p_rsp->key : NULL, p_rsp->key_len,
               p_rsp->userid_len != 0 ? p_rsp->userid : NULL, p_rsp->userid_len);
}

void bta_fts_obx_disc(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data) {
  tBTA_FTS_OBX_EVENT *p_evt = &p_data->obx_evt;
  // An event other than a disconnect request that is routed here is answered as a bad request.
  UINT8 rsp = p_evt->obx_event == OBX_DISCONNECT_REQ_EVT ? OBX_RSP_OK : OBX_RSP_BAD_REQUEST;
  OBX_DisconnectRsp(p_evt->handle, rsp, NULL);
  goep_free_pkt(&p_evt->p_pkt);
}

// The transport has closed. The session's cleanup is not done here but in bta_fts_close_complete,
// either at once through BTA_FTS_CLOSE_CMPL_EVT or later when the outstanding call-out answers,
// because that answer may still bring a descriptor to close.
void bta_fts_obx_close(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data) {
  if (p_data->obx_evt.p_pkt != NULL) {
    APPL_TRACE_WARNING("FTS: OBX CLOSE CALLED WITH non-NULL Packet!!!");
    goep_free_pkt(&p_data->obx_evt.p_pkt);
  }
  /* With a call-out answer outstanding, its arrival completes the close. */
  if (!p_cb->cout_active)
    bta_fts_sm_execute(p_cb, BTA_FTS_CLOSE_CMPL_EVT, p_data);
}

// Ends a session: settles a late descriptor, cleans up the operation in progress, frees names and
// packet, then reports BTA_FTS_CLOSE_EVT. p_data may be NULL, as bta_fts_api_close passes it, or
// may be a call-out answer, so its event code is checked before the open fields are read.
void bta_fts_close_complete(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data) {
  p_cb->cout_active = FALSE;
  /* An open answer that arrives after the close carries a descriptor only it knows of. */
  if (p_data != NULL && p_data->hdr.event == BTA_FTS_CI_OPEN_EVT &&
      p_data->open_evt.status == BTA_FS_CO_OK && p_data->open_evt.fd >= 0) {
    // A file open belonging to the current GET or PUT is adopted into p_cb->fd, so the transfer
    // cleanup below deals with it. If a descriptor is already held or the operation is another,
    // the late one is closed directly.
    if (p_cb->fd < 0 &&
        (p_cb->obx_oper == BTA_FTS_OP_GET_FILE || p_cb->obx_oper == BTA_FTS_OP_PUT_FILE))
      p_cb->fd = p_data->open_evt.fd;
    else
      bta_fs_co_close(p_data->open_evt.fd, p_cb->app_id);
  }
  if (p_cb->obx_oper == BTA_FTS_OP_GET_FILE || p_cb->obx_oper == BTA_FTS_OP_PUT_FILE)
    bta_fts_clean_getput(p_cb, TRUE);
  else if (p_cb->obx_oper == BTA_FTS_OP_LISTING)
    bta_fts_clean_list(p_cb);
  // The names go after the operation's cleanup, so the paths are still there while that runs.
  bta_fts_free_names(p_cb);
  goep_free_pkt(&p_cb->obx.p_pkt);
  p_cb->obx_oper = BTA_FTS_OP_NONE;
  p_cb->acc_active = BTA_FT_OPER_NONE;
  bta_sys_conn_close(BTA_ID_FTS, p_cb->app_id, p_cb->bd_addr);
  tBTA_FTS data;
  memset(&data, 0, sizeof(data));
  bdcpy(data.bd_addr, p_cb->bd_addr);
  // Cleared once the address has been copied into the event. bta_fts_disable_cleanup takes an
  // all-zero address to mean no connection, so a disable that follows does not report the
  // connection closed a second time.
  memset(p_cb->bd_addr, 0, BD_ADDR_LEN);
  if (p_cb->p_cback != NULL)
    p_cb->p_cback(BTA_FTS_CLOSE_EVT, &data);
  // A disable requested during the call-out was put off until now. It comes last, because the
  // cleanup it starts also drops the application's callback.
  if (p_cb->disabling)
    bta_fts_sm_execute(p_cb, BTA_FTS_DISABLE_CMPL_EVT, NULL);
}

// The application asks to end the connection. With a peer still present, a disconnect response is
// sent and the rest happens when the close is indicated. With no peer and no close under way, the
// application gets the close event at once, with NULL data.
void bta_fts_api_close(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data) {
  BD_ADDR bd_addr;
  if (OBX_GetPeerAddr(p_cb->obx_handle, bd_addr) != 0) {
    /* The close indication follows. */
    OBX_DisconnectRsp(p_cb->obx_handle, OBX_RSP_SERVICE_UNAVAILABLE, NULL);
  } else if (p_cb->state == BTA_FTS_CLOSING_ST) {
    /* The link has gone and its close indication may not come in this state: the session
     * ends here as a peer's close ends it, once the call-out answer outstanding (if any) has
     * come, so that the answer closes its descriptor and removes a half-written file rather
     * than reaching the next session. */
    if (!p_cb->cout_active)
      bta_fts_sm_execute(p_cb, BTA_FTS_CLOSE_CMPL_EVT, NULL);
  } else {
    p_cb->p_cback(BTA_FTS_CLOSE_EVT, NULL);
  }
}

// Disables now, or marks the disable as pending while a call-out is outstanding. A pending one is
// completed by bta_fts_disable_pending or bta_fts_close_complete when the answer comes.
void bta_fts_api_disable(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data) {
  if (p_cb->cout_active) {
    p_cb->disabling = TRUE;
  } else {
    bta_fts_sm_execute(p_cb, BTA_FTS_DISABLE_CMPL_EVT, p_data);
  }
  // Done without waiting for a pending disable. These two calls use no field of the control block,
  // so they also work after the cleanup has emptied it.
  bta_sys_remove_uuid(UUID_SERVCLASS_OBEX_FILE_TRANSFER);
  BTM_SecClrService(BTA_FTS_SEC_SERVICE_ID);
}

void bta_fts_disable_cmpl(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data) {
  bta_fts_disable_cleanup(p_cb);
}

// Releases what the enable and a running operation hold, then reports BTA_FTS_DISABLE_EVT. Fields
// are reset as they are released, so the block ends with no descriptor, buffer or record left in
// it.
void bta_fts_disable_cleanup(tBTA_FTS_CB *p_cb) {
  static const BD_ADDR no_peer = {0, 0, 0, 0, 0, 0};
  if (bdcmp(p_cb->bd_addr, no_peer) != 0)
    bta_sys_conn_close(BTA_ID_FTS, p_cb->app_id, p_cb->bd_addr);
  bta_obx_stop_server(BTA_ID_FTS, p_cb->obx_handle);
  goep_free_pkt(&p_cb->obx.p_pkt);
  // The descriptor is closed before an unfinished PUT is ended. FALSE tells bta_fs_new_file_end
  // that the object is not complete. It needs p_path and p_new, so this has to stay ahead of
  // bta_fts_free_names.
  if (p_cb->fd >= 0) {
    bta_fs_co_close(p_cb->fd, p_cb->app_id);
    p_cb->fd = -1;
    if (p_cb->obx_oper == BTA_FTS_OP_PUT_FILE && p_cb->p_new != NULL)
      bta_fs_new_file_end(p_cb->p_new, p_cb->p_path, FALSE, p_cb->app_id);
  }
  // The folder is closed through the entry buffer, so the buffer can be freed only afterwards.
  if (p_cb->dir.p_entry != NULL)
    bta_fs_co_closedir(p_cb->dir.p_entry, p_cb->app_id);
  utl_freebuf((void **)&p_cb->dir.p_entry);
  bta_fts_free_names(p_cb);
  if (p_cb->sdp_handle != 0)
    SDP_DeleteRecord(p_cb->sdp_handle);
  p_cb->sdp_handle = 0;
  BTM_FreeSCN(p_cb->scn);
  utl_freebuf((void **)&p_cb->p_rootpath);
  p_cb->p_workdir = NULL;
  p_cb->obx.bytes_left = 0;
  p_cb->file_length = BTA_FTS_LEN_UNKNOWN;
  p_cb->obx_oper = BTA_FTS_OP_NONE;
  p_cb->acc_active = BTA_FT_OPER_NONE;
  p_cb->cout_active = FALSE;
  p_cb->disabling = FALSE;
  memset(p_cb->bd_addr, 0, BD_ADDR_LEN);
  // The callback is taken out of the block before it is called, and nothing here touches the block
  // after the call. An application that enables the server again from inside the callback
  // therefore does not have its new state overwritten.
  tBTA_FTS_CBACK *p_cback = p_cb->p_cback;
  p_cb->p_cback = NULL;
  if (p_cback != NULL)
    p_cback(BTA_FTS_DISABLE_EVT, NULL);
}

// Asks the application whether the peer may carry out the operation. The request is described from
// the names, permissions and length already in the control block, and the decision is acted on in
// bta_fts_access_decide, usually by way of bta_fts_api_accessrsp. The names in the event point at
// the block's own strings, so they last just as long as the request does.
void bta_fts_req_app_access(tBTA_FT_OPER oper, tBTA_FTS_CB *p_cb) {
  tBTA_FTS data;
  memset(&data, 0, sizeof(data));
  data.access.p_name = p_cb->p_path;
  data.access.p_dest_name = p_cb->p_dest;
  memcpy(data.access.perms, p_cb->perms, sizeof(p_cb->perms));
  data.access.size = p_cb->file_length;
  data.access.oper = oper;
  bdcpy(data.access.bd_addr, p_cb->bd_addr);
  const char *p_dev = BTM_SecReadDevName(p_cb->bd_addr);
  if (p_dev != NULL) {
    // dev_name needs BTA_FTS_BD_NAME_LEN + 1 bytes: strncpy may fill the first BTA_FTS_BD_NAME_LEN
    // without a terminator. An unknown device leaves the name empty from the memset.
    strncpy((char *)data.access.dev_name, p_dev, BTA_FTS_BD_NAME_LEN);
    data.access.dev_name[BTA_FTS_BD_NAME_LEN] = 0;
  }
  // Set before the callback runs, so an answer given from inside the callback already finds its
  // operation active.
  p_cb->acc_active = oper;
  // When the question may not be put, the request is denied on the spot. The empty name does no
  // harm, as a denial does not read it.
  if (!bta_obx_ask(&p_cb->asks)) {
    bta_fts_access_decide(p_cb, oper, FALSE, "");
    return;
  }
  APPL_TRACE_EVENT("ACCESS REQ: [%s]", p_cb->p_path != NULL ? p_cb->p_path : "");
  p_cb->p_cback(BTA_FTS_ACCESS_EVT, &data);
}

/* OBEX response for the status of a delete or a make folder. */
static UINT8 bta_fts_status_rsp(tBTA_FS_CO_STATUS status) {
  switch (status) {
    case BTA_FS_CO_OK:
      return OBX_RSP_OK;
    case BTA_FS_CO_EACCES:
      return OBX_RSP_UNAUTHORIZED;
    case BTA_FS_CO_ENOTEMPTY:
      return OBX_RSP_PRECONDITION_FAILED;
    default:
      return OBX_RSP_INTERNAL_SERVER_ERROR;
  }
}

/* The module answers a request itself: what the request held goes first. */
static void bta_fts_done(tBTA_FTS_CB *p_cb) {
  bta_fts_free_names(p_cb);
  p_cb->obx_oper = BTA_FTS_OP_NONE;
}

// Makes p_path the working folder and tells the call-out. It reads p_path, so callers run it
// before bta_fts_done frees the names.
static void bta_fts_enter_folder(tBTA_FTS_CB *p_cb) {
  UINT16 max_path = p_bta_fs_cfg->max_path_len;
  strncpy(p_cb->p_workdir, p_cb->p_path, max_path);
  p_cb->p_workdir[max_path] = 0;
  APPL_TRACE_EVENT("FTS: SET NEW PATH [%s]", p_cb->p_workdir);
  bta_fs_co_setdir(p_cb->p_workdir, p_cb->app_id);
}

/* The path the application names for a PUT: an empty name keeps the one asked for; another
 * must fit a path and stay inside the root. */
static BOOLEAN bta_fts_put_redirect(tBTA_FTS_CB *p_cb, const char *p_name) {
  /* The access event carries the path cut to 255 characters: that form names the same path. */
  size_t n = strlen(p_name);
  // For a 300-character path, an answer holding its first 255 characters has n equal to 255 and
  // matches as a prefix, so the full 300-character path is kept. A shorter prefix counts as a
  // different name and goes through the checks below.
  if (n == 0 || strcmp(p_name, p_cb->p_path) == 0 ||
      (n == BTA_FTS_EVT_NAME_LEN && strncmp(p_name, p_cb->p_path, n) == 0))
    return TRUE;
  // The length is tested before the copy, so p_path needs room for max_path_len characters and the
  // terminator. A name exactly max_path_len long is accepted.
  if (strlen(p_name) > p_bta_fs_cfg->max_path_len || !bta_fts_in_root(p_cb, p_name))
    return FALSE;
  strcpy(p_cb->p_path, p_name);
  return TRUE;
}

// Takes the application's answer. It is acted on if bta_obx_answer accepts it, given whether a
// request is waiting and whether the answer names the same operation; otherwise it is traced and
// dropped. A flag other than BTA_FT_ACCESS_ALLOW counts as a denial.
void bta_fts_api_accessrsp(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data) {
  tBTA_FTS_API_ACCESSRSP *p_rsp = &p_data->access_rsp;
  if (!bta_obx_answer(&p_cb->asks, p_cb->acc_active != BTA_FT_OPER_NONE,
                      p_rsp->oper == p_cb->acc_active)) {
    APPL_TRACE_WARNING("FTS ACCRSP: not match active:%d, rsp:%d", p_cb->acc_active, p_rsp->oper);
    return;
  }
  bta_fts_access_decide(p_cb, p_rsp->oper, p_rsp->flag == BTA_FT_ACCESS_ALLOW, p_rsp->p_name);
}

// Carries out or refuses the operation that was asked about, and is called with the application's
// answer or with a denial made by bta_fts_req_app_access. Deletes and folder requests finish here
// with their response. PUT, GET, copy, move and permission changes start a call-out when allowed,
// and their response follows from bta_fts_ci_open.
void bta_fts_access_decide(tBTA_FTS_CB *p_cb, tBTA_FT_OPER oper, BOOLEAN allow,
                           const char *p_name) {
  // Cleared before any work, so a second answer to the same request finds no operation active.
  p_cb->acc_active = BTA_FT_OPER_NONE;
  tOBX_HANDLE h = p_cb->obx_handle;
  switch (oper) {
    case BTA_FT_OPER_PUT:
      if (!allow) {
        bta_fts_clean_getput(p_cb, TRUE);
        OBX_PutRsp(h, OBX_RSP_UNAUTHORIZED, NULL);
      } else if (!bta_fts_put_redirect(p_cb, p_name)) {
        APPL_TRACE_ERROR("FTS ACCRSP: put path refused [%s]", p_name);
        bta_fts_clean_getput(p_cb, TRUE);
        OBX_PutRsp(h, OBX_RSP_BAD_REQUEST, NULL);
      } else {
        /* A file of that name stays as it is until the whole object has arrived; a name that
         * is a folder or a link takes no object. */
        UINT16 size = BTA_FS_NEW_PATH_SIZE(p_bta_fs_cfg->max_path_len);
        if (p_cb->p_new == NULL)
          p_cb->p_new = (char *)GKI_getbuf(size);
        // If there is no buffer or the file cannot be started, no call-out is outstanding:
        // cout_active stays clear and the peer gets the error right away.
        if (p_cb->p_new == NULL ||
            !bta_fs_new_file_start(p_cb->p_path, p_cb->p_new, size, p_cb->file_length,
                                   BTA_FTS_CI_OPEN_EVT, p_cb->app_id))
          bta_fts_put_file_rsp(OBX_RSP_INTERNAL_SERVER_ERROR, 0);
        else
          p_cb->cout_active = TRUE;
      }
      break;
    case BTA_FT_OPER_GET:
      if (!allow) {
        // The denial is sent without a packet, so the response packet prepared for the GET has to
        // be freed here.
        goep_free_pkt(&p_cb->obx.p_pkt);
        bta_fts_done(p_cb);
        OBX_GetRsp(h, OBX_RSP_UNAUTHORIZED, NULL);
      } else {
        // Set ahead of the call, so that an answer arriving while the call still runs clears the
        // flag and does not find it set again afterwards.
        p_cb->cout_active = TRUE;
        bta_fs_co_open(p_cb->p_path, BTA_FS_O_RDONLY, 0, BTA_FTS_CI_OPEN_EVT, p_cb->app_id);
      }
      break;
    case BTA_FT_OPER_DEL_FILE:
    case BTA_FT_OPER_DEL_DIR: {
      if (!allow) {
        bta_fts_done(p_cb);
        OBX_PutRsp(h, OBX_RSP_UNAUTHORIZED, NULL);
        break;
      }
      tBTA_FS_CO_STATUS status = oper == BTA_FT_OPER_DEL_FILE
                                     ? bta_fs_co_unlink(p_cb->p_path, p_cb->app_id)
                                     : bta_fs_co_rmdir(p_cb->p_path, p_cb->app_id);
      tBTA_FTS data;
      memset(&data, 0, sizeof(data));
      data.obj.p_name = p_cb->p_path;
      data.obj.status = status == BTA_FS_CO_OK ? BTA_FTS_OK : BTA_FTS_FAIL;
      // The event's name points at p_path, so the report goes out before bta_fts_done frees it.
      p_cb->p_cback(BTA_FTS_DEL_CMPL_EVT, &data);
      bta_fts_done(p_cb);
      OBX_PutRsp(h, bta_fts_status_rsp(status), NULL);
      break;
    }
    case BTA_FT_OPER_CHG_DIR:
      if (allow)
        bta_fts_enter_folder(p_cb);
      bta_fts_done(p_cb);
      OBX_SetPathRsp(h, allow ? OBX_RSP_OK : OBX_RSP_UNAUTHORIZED, NULL);
      break;
    case BTA_FT_OPER_MK_DIR: {
      UINT8 rsp = OBX_RSP_UNAUTHORIZED;
      // A folder that was made also becomes the working folder. If making it fails, the working
      // folder is unchanged and the status is mapped to the response.
      if (allow) {
        tBTA_FS_CO_STATUS status = bta_fs_co_mkdir(p_cb->p_path, p_cb->app_id);
        rsp = bta_fts_status_rsp(status);
        if (status == BTA_FS_CO_OK)
          bta_fts_enter_folder(p_cb);
      }
      bta_fts_done(p_cb);
      OBX_SetPathRsp(h, rsp, NULL);
      break;
    }
    case BTA_FT_OPER_COPY_ACT:
    case BTA_FT_OPER_MOVE_ACT:
    case BTA_FT_OPER_SET_PERM:
      if (!allow) {
        bta_fts_done(p_cb);
        OBX_ActionRsp(h, OBX_RSP_UNAUTHORIZED, NULL);
        break;
      }
      // These three call-outs answer with BTA_FTS_CI_OPEN_EVT as a file open does; bta_fts_ci_open
      // tells them apart by obx_oper.
      p_cb->cout_active = TRUE;
      if (oper == BTA_FT_OPER_COPY_ACT)
        bta_fs_co_copy(p_cb->p_path, p_cb->p_dest, p_cb->perms, BTA_FTS_CI_OPEN_EVT, p_cb->app_id);
      else if (oper == BTA_FT_OPER_MOVE_ACT)
        bta_fs_co_rename(p_cb->p_path, p_cb->p_dest, p_cb->perms, BTA_FTS_CI_OPEN_EVT,
                         p_cb->app_id);
      else
        bta_fs_co_set_perms(p_cb->p_path, p_cb->perms, BTA_FTS_CI_OPEN_EVT, p_cb->app_id);
      break;
    default:
      // An unknown operation gets no response, so the value cleared at the top is put back and the
      // request still counts as waiting.
      p_cb->acc_active = oper;
      APPL_TRACE_WARNING("FTS ACCRSP: Unknown tBTA_FT_OPER value (%d)", oper);
      break;
  }
}

/* A call-out answer while a disable waits for it: the disable completes instead. Returns TRUE
 * when it did. */
static BOOLEAN bta_fts_disable_pending(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data) {
  // The outstanding call-out is over in either case. A handler that goes on to start another one
  // sets the flag again.
  p_cb->cout_active = FALSE;
  if (!p_cb->disabling)
    return FALSE;
  // A file opened for a GET or PUT is stored so that bta_fts_disable_cleanup closes it and, for a
  // PUT, ends the unfinished file.
  if (p_data->hdr.event == BTA_FTS_CI_OPEN_EVT && p_data->open_evt.status == BTA_FS_CO_OK &&
      p_data->open_evt.fd >= 0 && p_cb->fd < 0 &&
      (p_cb->obx_oper == BTA_FTS_OP_GET_FILE || p_cb->obx_oper == BTA_FTS_OP_PUT_FILE))
    p_cb->fd = p_data->open_evt.fd;
  bta_fts_sm_execute(p_cb, BTA_FTS_DISABLE_CMPL_EVT, p_data);
  return TRUE;
}

// Continues an operation once its call-out has answered. A GET sends its first response, a PUT
// writes the body that came with the first request, and the remaining case answers an action
// request.
void bta_fts_ci_open(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data) {
  if (bta_fts_disable_pending(p_cb, p_data))
    return;
  tBTA_FS_CI_OPEN_EVT *p_open = &p_data->open_evt;
  tOBX_HANDLE h = p_cb->obx_handle;
  if (p_cb->obx_oper == BTA_FTS_OP_GET_FILE) {
    if (p_open->status != BTA_FS_CO_OK) {
      UINT8 rsp = p_open->status == BTA_FS_CO_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND;
      goep_free_pkt(&p_cb->obx.p_pkt);
      bta_fts_done(p_cb);
      OBX_GetRsp(h, rsp, NULL);
      return;
    }
    p_cb->fd = p_open->fd;
    p_cb->file_length = p_open->file_size;
    // The packet is moved out of the control block before it is handed to OBX_GetRsp, so a later
    // cleanup does not free it a second time.
    BT_HDR *p_pkt = p_cb->obx.p_pkt;
    p_cb->obx.p_pkt = NULL;
    // A file of unknown size is sent without a length header.
    if (p_cb->file_length != BTA_FTS_LEN_UNKNOWN)
      OBX_AddLengthHdr(p_pkt, p_cb->file_length);
    // An empty file is complete in one response: an empty final body header with OBX_RSP_OK, and
    // no read is started. Otherwise the first response carries no body and asks the peer to
    // continue.
    if (p_cb->file_length == 0) {
      OBX_AddBodyHdr(p_pkt, NULL, 0, TRUE);
      OBX_GetRsp(h, OBX_RSP_OK, p_pkt);
      bta_fts_finish_transfer(p_cb);
    } else {
      OBX_GetRsp(h, OBX_RSP_CONTINUE, p_pkt);
    }
  } else if (p_cb->obx_oper == BTA_FTS_OP_PUT_FILE) {
    if (p_open->status != BTA_FS_CO_OK) {
      UINT8 rsp = p_open->status == BTA_FS_CO_EACCES     ? OBX_RSP_UNAUTHORIZED
                  : p_open->status == BTA_FS_CO_ENOSPACE ? OBX_RSP_DATABASE_FULL
                                                         : OBX_RSP_INTERNAL_SERVER_ERROR;
      bta_fts_put_file_rsp(rsp, 0);
      return;
    }
    p_cb->fd = p_open->fd;
    UINT8 *p_body = NULL;
    UINT16 len = 0;
    BOOLEAN end = FALSE;
    UINT8 num = OBX_ReadBodyHdr(p_cb->obx.p_pkt, &p_body, &len, &end);
    // More than one body header in the request is refused, and the transfer is cleaned up before
    // the response. One header with data is written; a missing or empty body skips the write and
    // is confirmed with 0 bytes.
    if (num > 1) {
      bta_fts_clean_getput(p_cb, TRUE);
      OBX_PutRsp(h, OBX_RSP_BAD_REQUEST, NULL);
    } else if (num == 1 && len != 0) {
      p_cb->cout_active = TRUE;
      // Holds the number of bytes handed to the write. For a 1000-byte body it is 1000, and
      // bta_fts_ci_write passes that figure to bta_fts_put_file_rsp once the write succeeds.
      p_cb->obx.offset = len;
      // p_body is passed on without a copy made here, so the request packet stays in
      // p_cb->obx.p_pkt while the write is outstanding.
      bta_fs_co_write(p_cb->fd, p_body, len, BTA_FTS_CI_WRITE_EVT, 0, p_cb->app_id);
    } else {
      bta_fts_put_file_rsp(OBX_RSP_OK, 0);
    }
  } else {
    /* The answer of a copy, move or permission change. */
    UINT8 rsp;
    switch (p_open->status) {
      case BTA_FS_CO_OK:
        rsp = OBX_RSP_OK;
        break;
      case BTA_FS_CO_EACCES:
        rsp = OBX_RSP_UNAUTHORIZED;
        break;
      case BTA_FS_CO_EIS_DIR:
        rsp = OBX_RSP_FORBIDDEN;
        break;
      default:
        rsp = OBX_RSP_INTERNAL_SERVER_ERROR;
        break;
    }
    bta_fts_done(p_cb);
    OBX_ActionRsp(h, rsp, NULL);
  }
}

// Turns a finished read into the next part of a GET. More data gives OBX_RSP_CONTINUE, the end of
// the file gives OBX_RSP_OK, and other statuses stay an internal error; num_read goes along in
// each case.
void bta_fts_ci_read(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data) {
  if (bta_fts_disable_pending(p_cb, p_data))
    return;
  tBTA_FS_CI_READ_EVT *p_read = &p_data->read_evt;
  // An answer for another operation or another descriptor is dropped, so it cannot be sent as part
  // of the current file.
  if (p_cb->obx_oper != BTA_FTS_OP_GET_FILE || p_read->fd != p_cb->fd)
    return;
  UINT8 rsp = OBX_RSP_INTERNAL_SERVER_ERROR;
  if (p_read->status == BTA_FS_CO_OK)
    rsp = OBX_RSP_CONTINUE;
  else if (p_read->status == BTA_FS_CO_EOF)
    rsp = OBX_RSP_OK;
  bta_fts_get_file_rsp(rsp, p_read->num_read);
}

// On success the byte count saved before the write goes to bta_fts_put_file_rsp, which takes the
// PUT further. On failure the transfer is cleaned up first and then refused, with a full device
// told apart from other errors.
void bta_fts_ci_write(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data) {
  if (bta_fts_disable_pending(p_cb, p_data))
    return;
  if (p_cb->obx_oper != BTA_FTS_OP_PUT_FILE)
    return;
  tBTA_FS_CO_STATUS status = p_data->write_evt.status;
  if (status == BTA_FS_CO_OK) {
    bta_fts_put_file_rsp(OBX_RSP_OK, p_cb->obx.offset);
    return;
  }
  bta_fts_clean_getput(p_cb, TRUE);
  OBX_PutRsp(p_cb->obx_handle,
             status == BTA_FS_CO_ENOSPACE ? OBX_RSP_DATABASE_FULL : OBX_RSP_INTERNAL_SERVER_ERROR,
             NULL);
}

// Takes one folder entry at a time into the listing. The end of the folder completes it with
// OBX_RSP_OK, and a folder that cannot be read ends it with OBX_RSP_NOT_FOUND.
void bta_fts_ci_direntry(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data) {
  if (bta_fts_disable_pending(p_cb, p_data))
    return;
  if (p_cb->obx_oper != BTA_FTS_OP_LISTING)
    return;
  switch (p_data->getdir_evt.status) {
    case BTA_FS_CO_OK: {
      // OBX_RSP_PARTIAL_CONTENT means that the listing goes on and nothing is sent from here.
      // Another code ends the listing and becomes its response.
      UINT8 rsp = bta_fts_add_list_entry();
      if (rsp != OBX_RSP_PARTIAL_CONTENT)
        bta_fts_end_of_list(rsp);
      break;
    }
    case BTA_FS_CO_EODIR:
      bta_fts_end_of_list(OBX_RSP_OK);
      break;
    case BTA_FS_CO_FAIL:
      bta_fts_end_of_list(OBX_RSP_NOT_FOUND);
      break;
    default:
      /* An entry whose attributes cannot be read is left out. */
      p_cb->cout_active = TRUE;
      // The next entry is read into the same buffer, so the unreadable one is overwritten and
      // leaves no trace in the listing.
      bta_fs_co_getdirentry(p_cb->p_path, FALSE, p_cb->dir.p_entry, BTA_FTS_CI_DIRENTRY_EVT,
                            p_cb->app_id);
      break;
  }
}

void bta_fts_appl_tout(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data) {}

// Refuses a connect request without changing the control block; the handle comes from the event
// rather than from p_cb.
void bta_fts_conn_err_rsp(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data) {
  OBX_ConnectRsp(p_data->obx_evt.handle, OBX_RSP_BAD_REQUEST, NULL);
  goep_free_pkt(&p_data->obx_evt.p_pkt);
}

void bta_fts_disc_err_rsp(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data) {
  OBX_DisconnectRsp(p_data->obx_evt.handle, OBX_RSP_BAD_REQUEST, NULL);
  goep_free_pkt(&p_data->obx_evt.p_pkt);
}

// Sends the refusal already chosen in rsp_code. The switch is needed because each kind of OBEX
// request has its own response function; an event without one here just has its packet freed.
void bta_fts_gasp_err_rsp(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data) {
  tBTA_FTS_OBX_EVENT *p_evt = &p_data->obx_evt;
  switch (p_evt->obx_event) {
    case OBX_PUT_REQ_EVT:
      OBX_PutRsp(p_evt->handle, p_evt->rsp_code, NULL);
      break;
    case OBX_GET_REQ_EVT:
      OBX_GetRsp(p_evt->handle, p_evt->rsp_code, NULL);
      break;
    case OBX_SETPATH_REQ_EVT:
      OBX_SetPathRsp(p_evt->handle, p_evt->rsp_code, NULL);
      break;
    case OBX_ABORT_REQ_EVT:
      OBX_AbortRsp(p_evt->handle, p_evt->rsp_code, NULL);
      break;
    case OBX_ACTION_REQ_EVT:
      OBX_ActionRsp(p_evt->handle, p_evt->rsp_code, NULL);
      break;
    default:
      break;
  }
  goep_free_pkt(&p_evt->p_pkt);
}

// Drops an event while still freeing the packet it carries. p_data may be NULL, since some events
// are raised without data.
void bta_fts_discard_data(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data) {
  if (p_data == NULL)
    return;
  UINT16 event = p_data->hdr.event;
  // The range test relies on the OBEX events from BTA_FTS_OBX_CONN_EVT to BTA_FTS_OBX_SETPATH_EVT
  // being numbered in a row, with the action event tested separately. A new event that carries a
  // packet must fall in the range or be added here, or its packet is leaked.
  if ((event >= BTA_FTS_OBX_CONN_EVT && event <= BTA_FTS_OBX_SETPATH_EVT) ||
      event == BTA_FTS_OBX_ACTION_EVT)
    goep_free_pkt(&p_data->obx_evt.p_pkt);
}
