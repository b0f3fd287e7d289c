/* The folder-browsing server's actions: enable and disable with the service record,
 * connection, authentication and close, the user's access answers and the file answers. */
#include <string.h>

#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/ftp/ftp_int.h"
#include "stack/gap/gap_api.h"
#include "stack/sdp/sdp_api.h"

// Starts and stops the server and carries a connection from request to close. Enabling takes the
// folder buffer, a channel number, the security entry, the OBEX server and the service record;
// disabling gives them back, whatever the connection was doing. In between, the state machine
// calls the other actions with the shared control block, and they answer the peer through OBEX and
// tell the user through ftp_report. An action that receives a packet has to free it, and only
// after the last use of anything that points into it.
#define FTP_SEC_SERVICE_ID 7
#define FTP_RFCOMM_PSM 3
#define FTP_RFCOMM_PROTO 3
#define UUID_SERVCLASS_OBEX_FILE_TRANSFER 0x1106
#define FTP_PROFILE_VERSION 0x0100
#define FTP_LANG_ENGLISH 0x656E
#define FTP_ENCODING_UTF8 106
#define FTP_LANG_BASE 0x0100
#define FTP_COD_OBJ_TRANSFER 0x1000

// Sent whole, all 16 bytes in this order, as the target of the OBEX server that ftp_srvr_enable
// starts.
const UINT8 ftp_srvr_target[16] = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                                   0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};

// The callback is whatever the enable call supplied, so it may be NULL. Enable, open and close are
// reported without data, which the user's callback must allow for.
static void ftp_report(tFTP_SRVR_CB *p_cb, UINT8 event, tFTP_SRVR *p_data) {
  if (p_cb->p_cback != NULL)
    p_cb->p_cback(event, p_data);
}

// A failed registration does not stop the server: it goes on listening without a record, and the
// handle of 0 tells ftp_srvr_api_disable that there is none to delete.
static void ftp_srvr_sdp_register(tFTP_SRVR_CB *p_cb, char *p_name) {
  UINT16 service = UUID_SERVCLASS_OBEX_FILE_TRANSFER;
  if (GOEP_Register(p_name, &p_cb->sdp_handle, p_cb->scn, 1, &service,
                    UUID_SERVCLASS_OBEX_FILE_TRANSFER, FTP_PROFILE_VERSION) != GOEP_SUCCESS) {
    FTP_TRACE_ERROR("ftp_srvr_sdp_register FAILED");
    p_cb->sdp_handle = 0;
    return;
  }
  // The language entry says how to read the service name, so a record without a name gets none.
  // The language code is the two ASCII letters "en", 0x65 and 0x6E.
  if (p_name != NULL && p_name[0] != 0)
    SDP_AddLanguageBaseAttrIDList(p_cb->sdp_handle, FTP_LANG_ENGLISH, FTP_ENCODING_UTF8,
                                  FTP_LANG_BASE);
}

// Runs outside the state table and sets the state itself: listening once OBEX has started,
// otherwise still idle, so that a later enable can try again. Needs an idle server, because
// clearing the control block would lose the buffers and handles of a running one.
void ftp_srvr_enable(tFTP_SRVR_ENABLE *p_info) {
  tFTP_SRVR_CB *p_cb = &ftp_cb.scb;
  if (p_cb->state != FTP_SRVR_IDLE_ST) {
    /* One server at a time: a second enable changes nothing. */
    FTP_TRACE_WARNING("FTP Server: already enabled");
    return;
  }
  memset(p_cb, 0, sizeof(*p_cb));
  p_cb->file_length = FTP_LEN_UNKNOWN;
  // One buffer of 514 bytes serves both folders: the root at offset 0, the working folder at 257.
  p_cb->p_rootpath = (char *)GKI_getbuf(2 * FTP_FOLDER_LEN);
  if (p_cb->p_rootpath == NULL) {
    FTP_TRACE_ERROR("Not enough Resources to run FTP Server");
    return;
  }
  p_cb->p_workdir = p_cb->p_rootpath + FTP_FOLDER_LEN;
  p_cb->p_cback = p_info->p_cback;
  p_cb->app_id = p_info->app_id;
  p_cb->auth_enabled = p_info->auth_enabled;
  p_cb->scn = BTM_AllocateSCN();
  strncpy(p_cb->p_rootpath, p_info->root_path, FTP_ROOT_PATH_LEN - 1);
  p_cb->p_rootpath[FTP_ROOT_PATH_LEN - 1] = 0;
  /* A trailing separator would make the root look unlike itself when backing up. */
  size_t n = strlen(p_cb->p_rootpath);
  // "/data//" is cut from 7 characters to the 5 of "/data", while a root of "/" alone is kept
  // because the loop stops at length 1.
  while (n > 1 && p_cb->p_rootpath[n - 1] == '/')
    p_cb->p_rootpath[--n] = 0;
  strcpy(p_cb->p_workdir, p_cb->p_rootpath);
  BTM_SetSecurityLevel(FALSE, p_info->servicename, FTP_SEC_SERVICE_ID, p_info->sec_mask,
                       FTP_RFCOMM_PSM, FTP_RFCOMM_PROTO, p_cb->scn);
  tOBX_TARGET target;
  memset(&target, 0, sizeof(target));
  target.len = sizeof(ftp_srvr_target);
  memcpy(target.target, ftp_srvr_target, sizeof(ftp_srvr_target));
  tOBX_StartParams params;
  memset(&params, 0, sizeof(params));
  params.p_target = &target;
  params.p_cback = ftp_srvr_obx_cback;
  params.mtu = OBX_MAX_MTU;
  params.scn = p_cb->scn;
  params.authenticate = p_info->auth_enabled;
  params.p_realm = p_info->realm_len != 0 ? p_info->realm : NULL;
  params.realm_len = p_info->realm_len;
  // A channel number of 0 means none was free. The start is then skipped and takes the same
  // cleanup path as an OBEX failure.
  tOBX_STATUS status =
      p_cb->scn != 0 ? OBX_StartServer(&params, &p_cb->obx_handle) : OBX_NO_RESOURCES;
  if (status == OBX_SUCCESS) {
    p_cb->state = FTP_SRVR_LISTEN_ST;
    tGAP_COD cod;
    memset(&cod, 0, sizeof(cod));
    cod.service = FTP_COD_OBJ_TRANSFER;
    GAP_SetDeviceClass(&cod, GAP_SET_COD_SERVICE_CLASS);
    ftp_srvr_sdp_register(p_cb, p_info->servicename);
  } else {
    /* Nothing runs: what the start took is given back. */
    FTP_TRACE_ERROR("OBX_StartServer returns error (%d)", status);
    BTM_SecClrService(FTP_SEC_SERVICE_ID);
    if (p_cb->scn != 0)
      BTM_FreeSCN(p_cb->scn);
    p_cb->scn = 0;
    GKI_freebuf(p_cb->p_rootpath);
    p_cb->p_rootpath = NULL;
    p_cb->p_workdir = NULL;
  }
  ftp_report(p_cb, FTP_SRVR_ENABLE_EVT, NULL);
}

// Reached from each state but idle, so an operation may be half done or absent. The operation is
// cleaned up first, while the paths and handles it may use still exist. The security entry is
// cleared before its channel number is given back for others to use.
void ftp_srvr_api_disable(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data) {
  if (p_cb->obx_oper == FTP_OP_LISTING)
    ftp_srvr_clean_list(p_cb);
  else
    ftp_srvr_clean_getput(p_cb, TRUE);
  goep_free_pkt(&p_cb->obx.p_pkt);
  ftp_srvr_free_names(p_cb);
  OBX_StopServer(p_cb->obx_handle);
  if (p_cb->sdp_handle != 0)
    SDP_DeleteRecord(p_cb->sdp_handle);
  p_cb->sdp_handle = 0;
  BTM_SecClrService(FTP_SEC_SERVICE_ID);
  if (p_cb->scn != 0)
    BTM_FreeSCN(p_cb->scn);
  p_cb->scn = 0;
  // Frees the working folder too, as both live in this buffer; hence both pointers are cleared.
  if (p_cb->p_rootpath != NULL)
    GKI_freebuf(p_cb->p_rootpath);
  p_cb->p_rootpath = NULL;
  p_cb->p_workdir = NULL;
  p_cb->cout_active = FALSE;
  p_cb->acc_active = FTP_OPER_NONE;
  memset(p_cb->bd_addr, 0, BD_ADDR_LEN);
}

// Accepts the peer and puts the working folder back to the root, so a new connection never starts
// in the folder where the last one ended.
void ftp_srvr_obx_connect(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data) {
  tFTP_SRVR_OBX_EVENT *p_evt = &p_data->obx_evt;
  p_cb->peer_mtu = p_evt->param.conn.mtu;
  memcpy(p_cb->bd_addr, p_evt->param.conn.peer_addr, BD_ADDR_LEN);
  FTP_TRACE_EVENT("FTS Connect: peer mtu 0x%04x", p_cb->peer_mtu);
  OBX_ConnectRsp(p_evt->handle, OBX_RSP_OK, NULL);
  strcpy(p_cb->p_workdir, p_cb->p_rootpath);
  ftp_report(p_cb, FTP_SRVR_OPEN_EVT, NULL);
  goep_free_pkt(&p_evt->p_pkt);
}

void ftp_srvr_conn_err_rsp(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data) {
  OBX_ConnectRsp(p_data->obx_evt.handle, OBX_RSP_BAD_REQUEST, NULL);
  goep_free_pkt(&p_data->obx_evt.p_pkt);
}

// Also serves requests the server doesn't know, which ftp_srvr_obx_cback files under the
// disconnect event. The original OBEX event tells them apart: a true disconnect gets OK, the rest
// a bad request.
void ftp_srvr_obx_disc(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data) {
  tFTP_SRVR_OBX_EVENT *p_evt = &p_data->obx_evt;
  UINT8 rsp = p_evt->obx_event == OBX_DISCONNECT_REQ_EVT ? OBX_RSP_OK : OBX_RSP_BAD_REQUEST;
  OBX_DisconnectRsp(p_evt->handle, rsp, NULL);
  goep_free_pkt(&p_evt->p_pkt);
}

void ftp_srvr_obx_close(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data) {
  /* With a file answer outstanding, its arrival completes the close. */
  if (!p_cb->cout_active)
    ftp_srvr_sm_execute(p_cb, FTP_SRVR_CLOSE_CMPL_EVT, p_data);
  else
    goep_free_pkt(&p_data->obx_evt.p_pkt);
}

// Ends a connection from two sides: an OBEX close with no file answer outstanding, or a file
// answer that arrives while closing. The event in the message header tells which, and so which
// member of the union may be read.
void ftp_srvr_close_complete(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data) {
  UINT16 event = p_data != NULL ? p_data->hdr.event : 0;
  if (event >= FTP_SRVR_OBX_CONN_EVT && event <= FTP_SRVR_OBX_SETPATH_EVT &&
      p_data->obx_evt.p_pkt != NULL) {
    FTP_TRACE_WARNING("FTP Server: OBX CLOSE CALLED WITH non-NULL Packet!!!");
    goep_free_pkt(&p_data->obx_evt.p_pkt);
  }
  /* An open answer that arrives after the close carries a file only it knows of. */
  if (event == FTP_SRVR_CI_OPEN_EVT && p_data->open_rsp.status == GOEP_OK &&
      p_data->open_rsp.fd != FTP_FD_NONE) {
    // With no file on record, the late one is adopted so that the cleanup below deals with it. The
    // block has room for only one, so a second is closed at once.
    if (p_cb->fd == FTP_FD_NONE)
      p_cb->fd = p_data->open_rsp.fd;
    else if (ftp_cb.fs_cbacks.p_close != NULL)
      ftp_cb.fs_cbacks.p_close(p_data->open_rsp.fd, p_cb->app_id);
  }
  p_cb->cout_active = FALSE;
  memset(p_cb->bd_addr, 0, BD_ADDR_LEN);
  if (p_cb->obx_oper == FTP_OP_LISTING)
    ftp_srvr_clean_list(p_cb);
  else
    ftp_srvr_clean_getput(p_cb, TRUE);
  goep_free_pkt(&p_cb->obx.p_pkt);
  ftp_srvr_free_names(p_cb);
  // Reported last, when the operation and its names are gone and the state is already listening.
  ftp_report(p_cb, FTP_SRVR_CLOSE_EVT, NULL);
}

// Only asks OBEX to end the connection. The state is already closing, and the cleanup follows when
// the close event or a late file answer comes in.
void ftp_srvr_api_close(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data) {
  goep_free_pkt(&p_cb->obx.p_pkt);
  OBX_DisconnectRsp(p_cb->obx_handle, OBX_RSP_SERVICE_UNAVAILABLE, NULL);
}

// Cleans up the running operation before the answer goes out. With nothing to abort, the peer gets
// a bad request instead of OK.
void ftp_srvr_obx_abort(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data) {
  tFTP_SRVR_OBX_EVENT *p_evt = &p_data->obx_evt;
  goep_free_pkt(&p_evt->p_pkt);
  UINT8 rsp = OBX_RSP_OK;
  if (p_cb->obx_oper == FTP_OP_LISTING)
    ftp_srvr_clean_list(p_cb);
  else if (p_cb->obx_oper != FTP_OP_NONE)
    ftp_srvr_clean_getput(p_cb, TRUE);
  else
    rsp = OBX_RSP_BAD_REQUEST;
  OBX_AbortRsp(p_evt->handle, rsp, NULL);
}

void ftp_srvr_obx_password(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data) {
  tFTP_SRVR_OBX_EVENT *p_evt = &p_data->obx_evt;
  tFTP_SRVR data;
  memset(&data, 0, sizeof(data));
  goep_read_auth(p_evt->p_pkt, &data.auth.p_userid, &data.auth.userid_len,
                 &data.auth.userid_required);
  /* The user id points into the packet: the packet goes after the report. */
  ftp_report(p_cb, FTP_SRVR_AUTH_EVT, &data);
  goep_free_pkt(&p_evt->p_pkt);
}

// The user's message carries no OBEX handle, so the one from the server's start is used.
void ftp_srvr_api_authrsp(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data) {
  tFTP_SRVR_API_AUTHRSP *p_rsp = &p_data->auth_rsp;
  OBX_Password(p_cb->obx_handle, p_rsp->key_len != 0 ? p_rsp->key : NULL, p_rsp->key_len,
               p_rsp->userid_len != 0 ? p_rsp->userid : NULL, p_rsp->userid_len);
}
