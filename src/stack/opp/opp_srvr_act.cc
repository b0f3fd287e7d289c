/* The object push server's actions: enable and disable, connection and close, the
 * application's access answers, the file answers, pushes into files and pulls of the default
 * card. */
#include <string.h>

#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/opp/opp_int.h"
#include "stack/sdp/sdp_api.h"

#define OPP_SEC_SERVICE_ID 6
#define OPP_RFCOMM_PSM 3
#define OPP_RFCOMM_PROTO 3
#define OPP_OPEN_PUSH 0x1102 /* read-write, created, truncated */
#define OPP_OPEN_PULL 0x0000 /* read only */
#define OPP_VCARD_TYPE "text/x-vcard"

/* The event code a file answer comes back with: the session's handle rides along. */
static UINT16 opp_ci_event(tOPP_SESS_CB *p_cb, UINT8 event) {
  // For handle 3, a read answer comes back as 0x3900 | 0x05 | 0x60 = 0x3965. The file layer
  // returns the code unchanged, which is how the answer finds its session.
  return (UINT16)(OPP_SRVR_EVT_BASE | event | (p_cb->handle << OPP_SRVR_HDL_SHIFT));
}

// A NULL session reports handle 0, meaning the server as a whole. Without an application callback
// the event is dropped.
static void opp_report(tOPP_SESS_CB *p_cb, UINT8 event, tOPP_SRVR *p_data) {
  if (opp_cb.scb.p_cback != NULL)
    opp_cb.scb.p_cback(p_cb != NULL ? p_cb->handle : 0, event, p_data);
}

/* ---- enable and disable ---- */

void opp_srvr_enable(tOPP_SRVR_ENABLE *p_info) {
  tOPP_SRVR_CB *p_scb = &opp_cb.scb;
  tOPP_SRVR data;
  memset(&data, 0, sizeof(data));
  // The disabling test covers a server that still waits for a file answer: clearing the block
  // below would lose that session's file and path.
  if (p_scb->enabled || p_scb->disabling) {
    /* One server at a time: a second enable changes nothing. */
    OPP_TRACE_WARNING("OPP Server: already enabled");
    data.enable.status = OPP_FAIL;
    // The refusal goes to the callback in the new request, not to the one registered by the
    // running server.
    if (p_info->p_cback != NULL)
      p_info->p_cback(0, OPP_SRVR_ENABLE_EVT, &data);
    return;
  }
  memset(p_scb, 0, sizeof(*p_scb));
  p_scb->scn = BTM_AllocateSCN();
  p_scb->p_cback = p_info->p_cback;
  p_scb->formats = p_info->formats;
  p_scb->app_id = p_info->app_id;
  UINT8 started = 0;
  if (p_scb->scn != 0) {
    // Each pass starts a separate OBX server for one session on the shared channel, so the number
    // started is the number of peers served at once. The first failure ends the loop and leaves
    // the entries without gaps: if the third start fails, handles 1 and 2 are reported and the
    // server still runs.
    for (UINT8 i = 0; i < p_info->max_sessions && i < OPP_MAX_SRVR_SESS; i++) {
      tOBX_StartParams params;
      memset(&params, 0, sizeof(params));
      params.p_cback = opp_srvr_obx_cback;
      params.mtu = OBX_MAX_MTU;
      params.scn = p_scb->scn;
      params.max_sessions = 1;
      tOBX_HANDLE obx_handle = OBX_HANDLE_NULL;
      if (OBX_StartServer(&params, &obx_handle) != OBX_SUCCESS)
        break;
      OPP_TRACE_EVENT("OBX_StartServer: obx_handle = %d", obx_handle);
      tOPP_SESS_CB *p_cb = &p_scb->sess[i];
      memset(p_cb, 0, sizeof(*p_cb));
      p_cb->obx_handle = obx_handle;
      p_cb->handle = (tOPP_SRVR_HANDLE)(i + 1);
      p_cb->state = OPP_SRVR_LISTEN_ST;
      p_cb->file_length = OPP_LEN_UNKNOWN;
      p_cb->in_use = TRUE;
      data.enable.handle[i] = p_cb->handle;
      started++;
    }
  }
  p_scb->max_sessions = started;
  if (started != 0) {
    BTM_SetSecurityLevel(FALSE, "", OPP_SEC_SERVICE_ID, p_info->sec_mask, OPP_RFCOMM_PSM,
                         OPP_RFCOMM_PROTO, p_scb->scn);
    // The "any" bit alone would leave the specific bits clear, and a pull needs the vCard 2.1 bit.
    // Widening 0x40 to 0x7F sets all seven, which also makes the SDP record list every format.
    if (p_scb->formats & OPP_ANY_MASK)
      p_scb->formats = 0x7F;
    p_scb->enabled = TRUE;
    data.enable.status = OPP_OK;
    data.enable.scn = p_scb->scn;
    data.enable.num_handles = started;
  } else {
    // Without a single session the channel has no user, so it is given back before the failure is
    // reported.
    if (p_scb->scn != 0)
      BTM_FreeSCN(p_scb->scn);
    p_scb->scn = 0;
    data.enable.status = OPP_FAIL;
  }
  opp_report(NULL, OPP_SRVR_ENABLE_EVT, &data);
}

/* Takes every session that waits for no file answer out of use; once none waits, the server
 * is disabled and its channel freed. */
static void opp_srvr_disable_sessions(void) {
  tOPP_SRVR_CB *p_scb = &opp_cb.scb;
  for (tOPP_SESS_CB &s : p_scb->sess) {
    // A waiting session keeps its descriptor, packet and path, because the file layer may still
    // use them. Sessions already out of use are passed over, so this function can run again after
    // each late answer.
    if (!s.in_use || s.cout_active)
      continue;
    // Example with three sessions where the second waits for a read: the first and third are
    // stopped now and the function returns below. The read answer then brings
    // opp_srvr_cont_disable here again, which stops the second and frees the record and channel.
    s.in_use = FALSE;
    opp_srvr_clean_getput(&s, TRUE);
    OBX_StopServer(s.obx_handle);
    s.state = OPP_SRVR_LISTEN_ST;
  }
  if (opp_srvr_are_couts_active())
    return;
  // Reached only when no file answer is due, so the record and the channel are released after the
  // sessions that used them.
  p_scb->disabling = FALSE;
  p_scb->enabled = FALSE;
  if (p_scb->sdp_handle != 0)
    SDP_DeleteRecord(p_scb->sdp_handle);
  p_scb->sdp_handle = 0;
  BTM_SecClrService(OPP_SEC_SERVICE_ID);
  if (p_scb->scn != 0)
    BTM_FreeSCN(p_scb->scn);
  p_scb->scn = 0;
}

void opp_srvr_api_disable(tOPP_SESS_CB *p_cb, tOPP_SRVR_DATA *p_data) {
  // Set before the sessions are walked and left set if one has to wait; the open, read and write
  // handlers test it to continue the disable instead of the transfer.
  opp_cb.scb.disabling = TRUE;
  opp_srvr_disable_sessions();
}

/* A file answer that arrives while the server is going away: the file is closed and the
 * disable goes on. */
void opp_srvr_cont_disable(tOPP_SESS_CB *p_cb, tOPP_SRVR_DATA *p_data) {
  // Only an open answer has a descriptor to take over. It must be stored before the clean-up, or
  // the file just opened would never be closed.
  UINT16 n = p_data->hdr.event & OPP_SRVR_EVT_MASK;
  p_cb->cout_active = FALSE;
  if (n == OPP_SRVR_CI_OPEN_EVT && p_data->open_rsp.status == GOEP_OK)
    p_cb->fd = p_data->open_rsp.fd;
  if (opp_cb.scb.disabling)
    opp_srvr_disable_sessions();
  else
    opp_srvr_clean_getput(p_cb, TRUE);
}

/* ---- connection ---- */

void opp_srvr_obx_connect(tOPP_SESS_CB *p_cb, tOPP_SRVR_DATA *p_data) {
  tOPP_SRVR_OBX_EVENT *p_evt = &p_data->obx_evt;
  // The MTU sizes the response packets of a later pull, and the address is used to look up the
  // device name for access requests.
  p_cb->peer_mtu = p_evt->param.conn.mtu;
  memcpy(p_cb->bd_addr, p_evt->param.conn.peer_addr, BD_ADDR_LEN);
  OPP_TRACE_EVENT("OPP Server Connect: peer mtu 0x%04x", p_cb->peer_mtu);
  OBX_ConnectRsp(p_evt->handle, OBX_RSP_OK, NULL);
  tOPP_SRVR data;
  memset(&data, 0, sizeof(data));
  memcpy(data.rem_bdaddr, p_cb->bd_addr, BD_ADDR_LEN);
  opp_report(p_cb, OPP_SRVR_OPEN_EVT, &data);
  goep_free_pkt(&p_evt->p_pkt);
}

// Only answers the request. The session's file and buffers are left to the close handling.
void opp_srvr_obx_disc(tOPP_SESS_CB *p_cb, tOPP_SRVR_DATA *p_data) {
  OBX_DisconnectRsp(p_data->obx_evt.handle, OBX_RSP_OK, NULL);
  goep_free_pkt(&p_data->obx_evt.p_pkt);
}

void opp_srvr_obx_close(tOPP_SESS_CB *p_cb, tOPP_SRVR_DATA *p_data) {
  /* A file answer still to come finishes the close. */
  if (!p_cb->cout_active)
    opp_srvr_sm_execute(p_cb, OPP_SRVR_CLOSE_CMPL_EVT, p_data);
  else
    goep_free_pkt(&p_data->obx_evt.p_pkt);
}

void opp_srvr_close_complete(tOPP_SESS_CB *p_cb, tOPP_SRVR_DATA *p_data) {
  // The handler is reached from an OBX close as well as from a late file answer, so the original
  // event decides which member of p_data may be read.
  UINT16 n = p_data->hdr.event & OPP_SRVR_EVT_MASK;
  if (n >= OPP_SRVR_OBX_CONN_EVT && n <= OPP_SRVR_OBX_TOUT_EVT && p_data->obx_evt.p_pkt != NULL) {
    OPP_TRACE_WARNING("OPP Server: OBX CLOSE CALLED WITH non-NULL Packet!!!");
    goep_free_pkt(&p_data->obx_evt.p_pkt);
  }
  // The link went down while the file was being opened. The descriptor is taken over so that the
  // clean-up closes the file and, for a push, deletes it.
  if (n == OPP_SRVR_CI_OPEN_EVT && p_data->open_rsp.status == GOEP_OK)
    p_cb->fd = p_data->open_rsp.fd;
  p_cb->cout_active = FALSE;
  memset(p_cb->bd_addr, 0, BD_ADDR_LEN);
  opp_srvr_clean_getput(p_cb, TRUE);
  opp_report(p_cb, OPP_SRVR_CLOSE_EVT, NULL);
}

void opp_srvr_api_close(tOPP_SESS_CB *p_cb, tOPP_SRVR_DATA *p_data) {
  opp_srvr_clean_getput(p_cb, TRUE);
  OBX_DisconnectRsp(p_cb->obx_handle, OBX_RSP_OK, NULL);
  opp_report(p_cb, OPP_SRVR_CLOSE_EVT, NULL);
}

// Tells the application which operation was under way, OPP_OPER_NONE if there was none; the
// transfer itself is not cleaned up here.
void opp_srvr_obx_tout(tOPP_SESS_CB *p_cb, tOPP_SRVR_DATA *p_data) {
  goep_free_pkt(&p_data->obx_evt.p_pkt);
  tOPP_SRVR data;
  memset(&data, 0, sizeof(data));
  data.oper = p_cb->obx_oper;
  opp_report(p_cb, OPP_SRVR_TOUT_EVT, &data);
}

void opp_srvr_obx_abort(tOPP_SESS_CB *p_cb, tOPP_SRVR_DATA *p_data) {
  goep_free_pkt(&p_data->obx_evt.p_pkt);
  // With no file call running the abort is finished at once. Otherwise the packet must stay, as
  // the file layer may be reading a Put body from it or writing card data into it.
  if (!p_cb->cout_active) {
    opp_srvr_clean_getput(p_cb, TRUE);
    OBX_AbortRsp(p_data->obx_evt.handle, OBX_RSP_OK, NULL);
  } else {
    /* Answered once the file call returns. */
    p_cb->aborting = TRUE;
  }
}

/* ---- clean-up and access ---- */

void opp_srvr_clean_getput(tOPP_SESS_CB *p_cb, BOOLEAN is_aborted) {
  goep_free_pkt(&p_cb->obx.p_pkt);
  // Deletion is tied to an open descriptor: a push that was refused, or whose open failed, has
  // written nothing, and a file already at that path is left alone.
  if (p_cb->fd != OPP_FD_NONE) {
    if (opp_cb.fs_cbacks.p_close != NULL)
      opp_cb.fs_cbacks.p_close(p_cb->fd, opp_cb.scb.app_id);
    p_cb->fd = OPP_FD_NONE;
    // Closed first, then deleted, and only for a push. A pull reads the application's own card,
    // which has to survive an abort.
    if ((is_aborted || p_cb->aborting) && p_cb->obx_oper == OPP_OPER_PUSH && p_cb->p_path != NULL &&
        p_cb->p_path[0] != 0 && opp_cb.fs_cbacks.p_unlink != NULL) {
      tGOEP_STATUS status = opp_cb.fs_cbacks.p_unlink(p_cb->p_path, opp_cb.scb.app_id);
      OPP_TRACE_WARNING("OPP Server: Remove ABORTED Push File Operation [%s], status 0x%02x",
                        p_cb->p_path, status);
    }
  }
  // Freed last because the unlink and its trace still need the path.
  if (p_cb->p_path != NULL) {
    GKI_freebuf(p_cb->p_path);
    p_cb->p_path = NULL;
  }
  p_cb->p_name = NULL;
  p_cb->obx_oper = OPP_OPER_NONE;
  p_cb->acc_active = OPP_OPER_NONE;
  p_cb->aborting = FALSE;
  p_cb->obx.bytes_left = 0;
  p_cb->obx.offset = 0;
  p_cb->file_length = OPP_LEN_UNKNOWN;
}

void opp_srvr_req_app_access(tOPP_OPER oper, tOPP_SESS_CB *p_cb, BT_HDR *p_pkt) {
  UINT8 *p_type = NULL;
  UINT16 type_len = 0;
  // The type header is optional. Without it, or for a pull, which passes no packet, p_type stays
  // NULL and typelen 0 in the event.
  if (p_pkt == NULL || !OBX_ReadTypeHdr(p_pkt, &p_type, &type_len) || p_type == NULL)
    type_len = 0;
  /* The record and the type text live in one pool buffer for the call. */
  tOPP_SRVR *p_data = (tOPP_SRVR *)GKI_getbuf((UINT16)(sizeof(tOPP_SRVR) + type_len + 1));
  if (p_data == NULL) {
    OPP_TRACE_ERROR("OPP Server: no buffer for the access request");
    return;
  }
  // Clears only the event record. The text behind it is filled completely by the copy and its
  // terminator: a 12-character type takes 13 bytes there.
  memset(p_data, 0, sizeof(tOPP_SRVR));
  tOPP_SRVR_ACCESS_EVT *p_acc = &p_data->access;
  if (type_len != 0) {
    p_acc->p_type = (char *)(p_data + 1);
    memcpy(p_acc->p_type, p_type, type_len);
    p_acc->p_type[type_len] = 0;
    p_acc->typelen = type_len;
  }
  p_acc->p_name = p_cb->p_name;
  p_acc->size = p_cb->file_length;
  const char *p_dev = BTM_SecReadDevName(p_cb->bd_addr);
  if (p_dev != NULL) {
    // strncpy adds no terminator to a name of 100 characters or more, so the last of the 101 bytes
    // is set by hand.
    strncpy((char *)p_acc->dev_name, p_dev, OPP_DEV_NAME_LEN);
    p_acc->dev_name[OPP_DEV_NAME_LEN] = 0;
  }
  p_acc->oper = oper;
  p_acc->format = p_cb->obj_fmt;
  // Opens the wait for OPP_SrvrAccessRsp; until the answer arrives, a further Put or Get is
  // treated as a bad request.
  p_cb->acc_active = oper;
  if (oper == OPP_OPER_PUSH)
    OPP_TRACE_EVENT("OPP Server Access Request...Name [%s], Oper [%d], Format [%d]", p_cb->p_name,
                    oper, p_cb->obj_fmt);
  else
    OPP_TRACE_EVENT("OPP Server Access vCARD Request");
  opp_report(p_cb, OPP_SRVR_ACCESS_EVT, p_data);
  GKI_freebuf(p_data);
}

void opp_srvr_api_accessrsp(tOPP_SESS_CB *p_cb, tOPP_SRVR_DATA *p_data) {
  tOPP_SRVR_API_ACCESSRSP *p_rsp = &p_data->access_rsp;
  // Ignores an answer nobody waits for: the second answer to one request finds acc_active cleared,
  // and a pull answer cannot release a push.
  if (p_cb->acc_active == OPP_OPER_NONE || p_rsp->oper != p_cb->acc_active)
    return;
  tOPP_OPER oper = p_cb->acc_active;
  p_cb->acc_active = OPP_OPER_NONE;
  BOOLEAN is_push = oper == OPP_OPER_PUSH;
  if (p_rsp->flag != OPP_ACCESS_ALLOW) {
    // Only a push can be refused for its format. The same refusal of a pull is reported to the
    // peer as unauthorized.
    UINT8 rsp = (p_rsp->flag == OPP_ACCESS_NONSUP && is_push) ? OBX_RSP_UNSUPPORTED_MEDIA_TYPE
                                                              : OBX_RSP_UNAUTHORIZED;
    // For a push this also frees the first Put packet, which was held while the application
    // decided.
    opp_srvr_clean_getput(p_cb, FALSE);
    if (is_push)
      OBX_PutRsp(p_cb->obx_handle, rsp, NULL);
    else
      OBX_GetRsp(p_cb->obx_handle, rsp, NULL);
    return;
  }
  /* The path the application names, whole or not at all. */
  size_t len = strlen(p_rsp->name);
  // An access allowed without a path has nothing to open, so the peer gets a server error and the
  // session returns to idle.
  if (len == 0 || len >= OPP_PATH_LEN) {
    opp_srvr_clean_getput(p_cb, FALSE);
    if (is_push)
      OBX_PutRsp(p_cb->obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
    else
      OBX_GetRsp(p_cb->obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
    return;
  }
  // Copies the terminator too. At most 256 bytes are written, which ends just before the peer's
  // name in the same buffer.
  memcpy(p_cb->p_path, p_rsp->name, len + 1);
  // Set before the open is requested, so that an abort, close or disable arriving before
  // opp_srvr_ci_open waits for the answer.
  p_cb->cout_active = TRUE;
  if (is_push) {
    OPP_TRACE_DEBUG("OPP Server PUSH OBJ: Name [%s], Length = 0x%0x (0 = n/a)", p_cb->p_path,
                    p_cb->file_length == OPP_LEN_UNKNOWN ? 0 : p_cb->file_length);
    // file_length is the size the peer announced, or 0xFFFFFFFF when it sent none; the trace above
    // prints 0 in that case.
    opp_cb.fs_cbacks.p_open((const UINT8 *)p_cb->p_path, OPP_OPEN_PUSH, p_cb->file_length,
                            opp_ci_event(p_cb, OPP_SRVR_CI_OPEN_EVT), opp_cb.scb.app_id);
  } else {
    OPP_TRACE_DEBUG("OPP Server PULL VCARD: Name [%s]", p_cb->p_path);
    opp_cb.fs_cbacks.p_open((const UINT8 *)p_cb->p_path, OPP_OPEN_PULL, 0,
                            opp_ci_event(p_cb, OPP_SRVR_CI_OPEN_EVT), opp_cb.scb.app_id);
  }
}

/* ---- push ---- */

void opp_srvr_obx_put(tOPP_SESS_CB *p_cb, tOPP_SRVR_DATA *p_data) {
  tOPP_SRVR_OBX_EVENT *p_evt = &p_data->obx_evt;
  BT_HDR *p_pkt = p_evt->p_pkt;
  // The packet is taken out of the event, so from here this handler must free it or hand it to the
  // session on every path.
  p_evt->p_pkt = NULL;
  if (p_pkt == NULL)
    return;
  // A later packet of the push already in progress: it needs no name and no new permission, and
  // its final flag decides whether the push ends with it.
  if (p_cb->obx_oper == OPP_OPER_PUSH) {
    p_cb->obx.final_pkt = p_evt->param.put.final;
    opp_srvr_proc_put_obj(p_cb, p_pkt);
    return;
  }
  if (p_cb->obx_oper != OPP_OPER_NONE || p_cb->acc_active != OPP_OPER_NONE) {
    GKI_freebuf(p_pkt);
    OBX_PutRsp(p_evt->handle, OBX_RSP_BAD_REQUEST, NULL);
    return;
  }
  p_cb->obx.final_pkt = p_evt->param.put.final;
  // One buffer serves two strings: the path the application will choose, at the front, and the
  // name the peer sent, at offset 256. The path stays empty until access is granted.
  p_cb->p_path = (char *)GKI_getbuf(OPP_PATH_LEN + OPP_NAME_LEN);
  if (p_cb->p_path == NULL) {
    GKI_freebuf(p_pkt);
    OBX_PutRsp(p_evt->handle, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
    return;
  }
  p_cb->p_path[0] = 0;
  p_cb->p_name = p_cb->p_path + OPP_PATH_LEN;
  UINT8 rsp = OBX_RSP_OK;
  /* One plain name: a separator or ".." would let the peer choose where the file lands. */
  if (goep_read_name(p_pkt, OBX_HI_NAME, p_cb->p_name, OPP_NAME_LEN - 2, FALSE) != GOEP_NAME_OK ||
      p_cb->p_name[0] == 0) {
    rsp = OBX_RSP_BAD_REQUEST;
  } else {
    // The format is settled before the application is asked, so a kind the server was not enabled
    // for never raises an access event.
    p_cb->obj_fmt = opp_srvr_fmt_supported(p_cb->p_name, opp_cb.scb.formats);
    if (p_cb->obj_fmt == OPP_FMT_NONE)
      rsp = OBX_RSP_UNSUPPORTED_MEDIA_TYPE;
  }
  if (rsp != OBX_RSP_OK) {
    OPP_TRACE_WARNING("OPP Server: push refused (0x%02x)", rsp);
    // The packet is not yet stored in the session, so the clean-up below would not free it.
    GKI_freebuf(p_pkt);
    opp_srvr_clean_getput(p_cb, FALSE);
    OBX_PutRsp(p_evt->handle, rsp, NULL);
    return;
  }
  UINT32 length;
  p_cb->file_length = OBX_ReadLengthHdr(p_pkt, &length) ? length : OPP_LEN_UNKNOWN;
  p_cb->obx_oper = OPP_OPER_PUSH;
  // Held until the application has answered and the file is open; opp_srvr_ci_open then writes the
  // body this first packet may already carry.
  p_cb->obx.p_pkt = p_pkt;
  opp_srvr_req_app_access(OPP_OPER_PUSH, p_cb, p_pkt);
}

/* Writes the body of the held Put packet: one body header is written, none counts as written,
 * more than one ends the push. */
static void opp_srvr_write_body(tOPP_SESS_CB *p_cb) {
  UINT8 *p_body = NULL;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  UINT8 num = OBX_ReadBodyHdr(p_cb->obx.p_pkt, &p_body, &len, &end);
  // Reset for each packet, so that one without data does not report the previous packet's byte
  // count as progress.
  p_cb->obx.offset = 0;
  if (num > 1) {
    opp_srvr_clean_getput(p_cb, TRUE);
    OBX_PutRsp(p_cb->obx_handle, OBX_RSP_BAD_REQUEST, NULL);
  } else if (num == 1 && len != 0) {
    // Remembers the length for the progress event. The body pointer leads into the held packet,
    // which therefore stays allocated until the write is answered.
    p_cb->obx.offset = len;
    p_cb->cout_active = TRUE;
    opp_cb.fs_cbacks.p_write(p_cb->fd, p_body, (INT16)len,
                             opp_ci_event(p_cb, OPP_SRVR_CI_WRITE_EVT), opp_cb.scb.app_id);
  } else {
    // Nothing to write, as when the first Put carries only headers. The packet is answered at
    // once, and a final one completes the push with whatever was written so far.
    opp_srvr_put_obj_rsp(p_cb, OBX_RSP_OK);
  }
}

void opp_srvr_proc_put_obj(tOPP_SESS_CB *p_cb, BT_HDR *p_pkt) {
  UINT8 num = 0;
  // A further Put is acceptable only when the file is open and the previous packet is fully dealt
  // with. One that arrives early ends the push.
  if (p_cb->fd != OPP_FD_NONE && !p_cb->cout_active && p_cb->obx.p_pkt == NULL) {
    OBX_ReadNumHdrs(p_pkt, &num);
    // A continuing packet must hold exactly one header. With none or with two, the push ends, the
    // partial file is deleted and the peer gets a bad request.
    if (num == 1) {
      p_cb->obx.p_pkt = p_pkt;
      opp_srvr_write_body(p_cb);
      return;
    }
  }
  GKI_freebuf(p_pkt);
  opp_srvr_clean_getput(p_cb, TRUE);
  OBX_PutRsp(p_cb->obx_handle, OBX_RSP_BAD_REQUEST, NULL);
}

// Finishes one Put packet. For an object of 1000 bytes sent as 600 and 400, the first call reports
// 600 bytes and answers CONTINUE; the second reports 400, then the finished object, and answers
// OK.
void opp_srvr_put_obj_rsp(tOPP_SESS_CB *p_cb, UINT8 rsp_code) {
  // The body is no longer needed: it has been written, has failed or was empty. Releasing it also
  // lets opp_srvr_proc_put_obj accept the next packet.
  goep_free_pkt(&p_cb->obx.p_pkt);
  if (rsp_code != OBX_RSP_OK) {
    opp_srvr_clean_getput(p_cb, TRUE);
    OBX_PutRsp(p_cb->obx_handle, rsp_code, NULL);
    return;
  }
  tOPP_SRVR data;
  if (p_cb->obx.offset != 0) {
    memset(&data, 0, sizeof(data));
    data.prog.obj_size = p_cb->file_length;
    data.prog.bytes = p_cb->obx.offset;
    data.prog.operation = OPP_OPER_PUSH;
    opp_report(p_cb, OPP_SRVR_PROGRESS_EVT, &data);
  }
  if (p_cb->obx.final_pkt) {
    memset(&data, 0, sizeof(data));
    data.object.p_name = p_cb->p_path;
    data.object.format = p_cb->obj_fmt;
    // Reported before the clean-up because p_name points at the path that the clean-up frees.
    // FALSE then closes the file without deleting it.
    opp_report(p_cb, OPP_SRVR_OBJECT_EVT, &data);
    opp_srvr_clean_getput(p_cb, FALSE);
    OBX_PutRsp(p_cb->obx_handle, OBX_RSP_OK, NULL);
  } else {
    OBX_PutRsp(p_cb->obx_handle, OBX_RSP_CONTINUE, NULL);
  }
}

void opp_srvr_ci_write(tOPP_SESS_CB *p_cb, tOPP_SRVR_DATA *p_data) {
  p_cb->cout_active = FALSE;
  if (opp_cb.scb.disabling) {
    opp_srvr_cont_disable(p_cb, p_data);
    return;
  }
  // The abort that came during the write is completed here: the file is closed and deleted, and
  // only then does the peer get its answer.
  if (p_cb->aborting) {
    goep_free_pkt(&p_cb->obx.p_pkt);
    opp_srvr_clean_getput(p_cb, TRUE);
    OBX_AbortRsp(p_cb->obx_handle, OBX_RSP_OK, NULL);
    return;
  }
  // The push was ended while the write was running, so there is nothing left to answer.
  if (p_cb->obx_oper != OPP_OPER_PUSH)
    return;
  opp_srvr_put_obj_rsp(
      p_cb, p_data->write_rsp.status == GOEP_OK ? OBX_RSP_OK : OBX_RSP_INTERNAL_SERVER_ERROR);
}

/* ---- pull of the default card ---- */

void opp_srvr_init_get_obj(tOPP_SESS_CB *p_cb, BT_HDR *p_pkt) {
  // The default card is offered as vCard 2.1, so pulls depend on that one format bit.
  if (!(opp_cb.scb.formats & OPP_VCARD21_MASK)) {
    OBX_GetRsp(p_cb->obx_handle, OBX_RSP_UNSUPPORTED_MEDIA_TYPE, NULL);
    return;
  }
  // Only the default card can be fetched: the type must be that of a vCard, and a Get that names
  // an object is refused. The packet still belongs to opp_srvr_obx_get, which frees it after this
  // call.
  if (!goep_type_hdr_is(p_pkt, OPP_VCARD_TYPE, TRUE) || OBX_CheckHdr(p_pkt, OBX_HI_NAME) != NULL) {
    OBX_GetRsp(p_cb->obx_handle, OBX_RSP_FORBIDDEN, NULL);
    return;
  }
  p_cb->p_path = (char *)GKI_getbuf(OPP_PATH_LEN + OPP_NAME_LEN);
  if (p_cb->p_path == NULL) {
    OBX_GetRsp(p_cb->obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
    return;
  }
  p_cb->p_path[0] = 0;
  p_cb->p_name = p_cb->p_path + OPP_PATH_LEN;
  // The peer named nothing, so the access event shows an empty string instead of a NULL name.
  p_cb->p_name[0] = 0;
  p_cb->obx_oper = OPP_OPER_PULL;
  p_cb->obj_fmt = OPP_VCARD21_FMT;
  p_cb->file_length = OPP_LEN_UNKNOWN;
  opp_srvr_req_app_access(OPP_OPER_PULL, p_cb, NULL);
}

void opp_srvr_obx_get(tOPP_SESS_CB *p_cb, tOPP_SRVR_DATA *p_data) {
  tOPP_SRVR_OBX_EVENT *p_evt = &p_data->obx_evt;
  BT_HDR *p_pkt = p_evt->p_pkt;
  p_evt->p_pkt = NULL;
  // During a pull each further Get asks for the next piece. It is served only if the file is open
  // and no read is running; otherwise the pull is dropped.
  if (p_cb->obx_oper == OPP_OPER_PULL) {
    if (p_cb->fd != OPP_FD_NONE && !p_cb->cout_active && p_cb->obx.p_pkt == NULL) {
      opp_srvr_proc_get_obj(p_cb);
    } else {
      opp_srvr_clean_getput(p_cb, FALSE);
      OBX_GetRsp(p_evt->handle, OBX_RSP_BAD_REQUEST, NULL);
    }
  } else if (p_cb->obx_oper != OPP_OPER_NONE || p_cb->acc_active != OPP_OPER_NONE) {
    OBX_GetRsp(p_evt->handle, OBX_RSP_BAD_REQUEST, NULL);
  } else if (p_pkt != NULL) {
    opp_srvr_init_get_obj(p_cb, p_pkt);
  } else {
    OBX_GetRsp(p_evt->handle, OBX_RSP_BAD_REQUEST, NULL);
  }
  // Get packets are never kept, unlike those of a push, so every path ends here with the packet
  // freed.
  if (p_pkt != NULL)
    GKI_freebuf(p_pkt);
}

/* The next piece of the card, read straight into the body of a packet of the peer's size. */
void opp_srvr_proc_get_obj(tOPP_SESS_CB *p_cb) {
  // Sized by the MTU the peer gave when it connected, so one read fills at most one response.
  p_cb->obx.p_pkt = OBX_HdrInit(p_cb->obx_handle, p_cb->peer_mtu);
  p_cb->obx.p_start = NULL;
  if (p_cb->obx.p_pkt != NULL) {
    p_cb->obx.offset = 0;
    p_cb->obx.bytes_left = 0; /* 0 asks for all the room */
    p_cb->obx.p_start = OBX_AddBodyStart(p_cb->obx.p_pkt, &p_cb->obx.bytes_left);
  }
  // Covers both a missing packet and a packet without room for a body. The error path cleans up
  // the session, which frees a packet that was allocated.
  if (p_cb->obx.p_start == NULL) {
    opp_srvr_get_obj_rsp(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR, 0);
    return;
  }
  p_cb->cout_active = TRUE;
  opp_cb.fs_cbacks.p_read(p_cb->fd, p_cb->obx.p_start, (INT16)p_cb->obx.bytes_left,
                          opp_ci_event(p_cb, OPP_SRVR_CI_READ_EVT), opp_cb.scb.app_id);
}

// Completes the body that the read has filled. With room for 500 bytes, a card of 1200 goes out as
// 500 and 500 with CONTINUE, then 200 with OK once the file layer reports the end of the file.
void opp_srvr_get_obj_rsp(tOPP_SESS_CB *p_cb, UINT8 rsp_code, UINT16 num_read) {
  if (rsp_code != OBX_RSP_CONTINUE && rsp_code != OBX_RSP_OK) {
    opp_srvr_clean_getput(p_cb, FALSE);
    OBX_GetRsp(p_cb->obx_handle, rsp_code, NULL);
    return;
  }
  // Taken out of the session first: the clean-up for the last piece frees obx.p_pkt, but this
  // packet still has to be sent.
  BT_HDR *p_pkt = p_cb->obx.p_pkt;
  p_cb->obx.p_pkt = NULL;
  // The file layer's count is limited to the room it was offered, so the body cannot be declared
  // longer than its space in the packet.
  if (num_read > p_cb->obx.bytes_left)
    num_read = p_cb->obx.bytes_left;
  OBX_AddBodyEnd(p_pkt, p_cb->obx.p_start, num_read, rsp_code == OBX_RSP_OK);
  if (rsp_code == OBX_RSP_CONTINUE && num_read != p_cb->obx.bytes_left)
    OPP_TRACE_WARNING("OPP Server Read: Requested (0x%04x), Read In (0x%04x)", p_cb->obx.bytes_left,
                      num_read);
  // An end of file may come with no data; the peer then gets an empty last body and the
  // application no progress event.
  if (num_read != 0) {
    tOPP_SRVR data;
    memset(&data, 0, sizeof(data));
    data.prog.obj_size = p_cb->file_length;
    data.prog.bytes = num_read;
    data.prog.operation = OPP_OPER_PULL;
    opp_report(p_cb, OPP_SRVR_PROGRESS_EVT, &data);
  }
  if (rsp_code == OBX_RSP_OK)
    opp_srvr_clean_getput(p_cb, FALSE);
  OBX_GetRsp(p_cb->obx_handle, rsp_code, p_pkt);
}

void opp_srvr_ci_read(tOPP_SESS_CB *p_cb, tOPP_SRVR_DATA *p_data) {
  tGOEP_READ_RSP *p_rsp = &p_data->read_rsp;
  if (opp_cb.scb.disabling) {
    opp_srvr_cont_disable(p_cb, p_data);
    return;
  }
  if (p_rsp->fd != p_cb->fd || p_cb->obx_oper != OPP_OPER_PULL)
    return;
  p_cb->cout_active = FALSE;
  if (p_cb->aborting) {
    opp_srvr_clean_getput(p_cb, TRUE);
    OBX_AbortRsp(p_cb->obx_handle, OBX_RSP_OK, NULL);
    return;
  }
  // A successful read always leads to another Get, even if it happened to take the last byte. Only
  // GOEP_EOF ends the pull.
  UINT8 rsp = p_rsp->status == GOEP_OK    ? OBX_RSP_CONTINUE
              : p_rsp->status == GOEP_EOF ? OBX_RSP_OK
                                          : OBX_RSP_INTERNAL_SERVER_ERROR;
  opp_srvr_get_obj_rsp(p_cb, rsp, p_rsp->bytes_read);
}

/* The last component of a local path: what the peer is told the card is called. */
static const char *opp_srvr_last_component(const char *p_path) {
  // "/data/cards/me.vcf" gives "me.vcf", and a path without a slash is returned whole. The
  // directories of the local path are thus not sent to the peer.
  const char *p = strrchr(p_path, '/');
  return p != NULL ? p + 1 : p_path;
}

void opp_srvr_ci_open(tOPP_SESS_CB *p_cb, tOPP_SRVR_DATA *p_data) {
  tGOEP_OPEN_RSP *p_rsp = &p_data->open_rsp;
  if (opp_cb.scb.disabling) {
    opp_srvr_cont_disable(p_cb, p_data);
    return;
  }
  p_cb->cout_active = FALSE;
  // Stored before the abort check, so an abort that overtook the open still closes the new file
  // and, for a push, deletes it.
  if (p_rsp->status == GOEP_OK)
    p_cb->fd = p_rsp->fd;
  if (p_cb->aborting) {
    opp_srvr_clean_getput(p_cb, TRUE);
    OBX_AbortRsp(p_cb->obx_handle, OBX_RSP_OK, NULL);
    return;
  }
  if (p_cb->obx_oper == OPP_OPER_PUSH) {
    if (p_rsp->status != GOEP_OK) {
      UINT8 rsp = p_rsp->status == GOEP_EACCES     ? OBX_RSP_UNAUTHORIZED
                  : p_rsp->status == GOEP_ENOSPACE ? OBX_RSP_DATABASE_FULL
                                                   : OBX_RSP_INTERNAL_SERVER_ERROR;
      // No descriptor was stored, so this frees the path and the held packet without touching any
      // file.
      opp_srvr_clean_getput(p_cb, FALSE);
      OBX_PutRsp(p_cb->obx_handle, rsp, NULL);
      return;
    }
    // Continues with the first Put, held since opp_srvr_obx_put; its answer to the peer is sent
    // from there or after the write.
    opp_srvr_write_body(p_cb);
    return;
  }
  if (p_cb->obx_oper != OPP_OPER_PULL)
    return;
  if (p_rsp->status != GOEP_OK) {
    opp_srvr_clean_getput(p_cb, FALSE);
    OBX_GetRsp(p_cb->obx_handle,
               p_rsp->status == GOEP_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND, NULL);
    return;
  }
  // Replaces the unknown length, so that the header below and later progress events carry the real
  // size if the file layer knows it.
  p_cb->file_length = p_rsp->file_size;
  BT_HDR *p_pkt = OBX_HdrInit(p_cb->obx_handle, p_cb->peer_mtu);
  if (p_pkt == NULL) {
    opp_srvr_clean_getput(p_cb, FALSE);
    OBX_GetRsp(p_cb->obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
    return;
  }
  // The first response carries the name and, if known, the length, but no body. The data starts
  // with the peer's next Get, through opp_srvr_proc_get_obj.
  OBX_AddUtf8NameHdr(p_pkt, (UINT8 *)opp_srvr_last_component(p_cb->p_path));
  if (p_cb->file_length != OPP_LEN_UNKNOWN)
    OBX_AddLengthHdr(p_pkt, p_cb->file_length);
  // An empty card is complete with these headers, so it is answered OK and the session cleaned up
  // without a read. An unknown size is not 0 and continues like any other.
  OBX_GetRsp(p_cb->obx_handle, p_cb->file_length != 0 ? OBX_RSP_CONTINUE : OBX_RSP_OK, p_pkt);
  if (p_cb->file_length == 0)
    opp_srvr_clean_getput(p_cb, FALSE);
}
