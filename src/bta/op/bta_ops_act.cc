/* The object push server's actions: enable and disable, connection, close, the application's
 * access answers and the call-out answers. Pushes and pulls themselves are in
 * bta_ops_utils.cc. */
#include <string.h>

#include "bta/fs/bta_fs_api.h"
#include "bta/op/bta_ops_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/goep/goep_api.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/sdp/sdp_api.h"

#define BTA_OPS_RFCOMM_PSM 3
#define BTA_OPS_RFCOMM_PROTO 3
#define BTA_OPS_COD_OBJ_TRANSFER 0x1000
#define UUID_SERVCLASS_OBEX_OBJECT_PUSH 0x1105
#define BTA_OPS_PROFILE_VERSION 0x0102
#define ATTR_ID_GOEP_L2CAP_PSM 0x0200
#define ATTR_ID_SUPPORTED_FORMATS_LIST 0x0303

// The position in the list is the bit number in the format mask, so the order must not change
// without the mask bits.
const UINT8 bta_ops_obj_fmt[7] = {BTA_OP_VCARD21_FMT, BTA_OP_VCARD30_FMT, BTA_OP_VCAL_FMT,
                                  BTA_OP_ICAL_FMT,    BTA_OP_VNOTE_FMT,   BTA_OP_VMSG_FMT,
                                  BTA_OP_OTHER_FMT};

/* The service record: class, channel, profile version, the PSM and the accepted formats. */
static void bta_ops_sdp_register(tBTA_OPS_CB *p_cb, char *p_name, tBTA_OP_FMT_MASK formats) {
  UINT16 service = UUID_SERVCLASS_OBEX_OBJECT_PUSH;
  // Without a record there is no handle for the attributes below to be added to.
  if (GOEP_Register(p_name, &p_cb->sdp_handle, p_cb->scn, 1, &service, service,
                    BTA_OPS_PROFILE_VERSION) != GOEP_SUCCESS) {
    APPL_TRACE_ERROR("OPS: SDP record not made");
    return;
  }
  // SDP carries integers with the high byte first: a PSM of 0x1005 becomes 0x10, 0x05.
  UINT8 psm[2] = {(UINT8)(p_cb->psm >> 8), (UINT8)p_cb->psm};
  SDP_AddAttribute(p_cb->sdp_handle, ATTR_ID_GOEP_L2CAP_PSM, UINT_DESC_TYPE, 2, psm);
  UINT8 type[7], len[7], vals[7];
  UINT8 *p_vals[7];
  UINT16 num = 0;
  // The chosen formats are packed to the front of the arrays. A mask of 0x05 has bits 0 and 2 set,
  // which gives num = 2 with the first and third entries of bta_ops_obj_fmt.
  for (UINT8 bit = 0; bit < 7; bit++) {
    if (formats & (1 << bit)) {
      type[num] = UINT_DESC_TYPE;
      len[num] = 1;
      vals[num] = bta_ops_obj_fmt[bit];
      p_vals[num] = &vals[num];
      num++;
    }
  }
  SDP_AddSequence(p_cb->sdp_handle, ATTR_ID_SUPPORTED_FORMATS_LIST, num, type, len, p_vals);
  tBTA_UTL_COD cod;
  memset(&cod, 0, sizeof(cod));
  cod.service = BTA_OPS_COD_OBJ_TRANSFER;
  utl_set_device_class(&cod, BTA_UTL_SET_COD_SERVICE_CLASS);
  APPL_TRACE_DEBUG("OPS:  SDP Registered (handle 0x%08x)", p_cb->sdp_handle);
}

void bta_ops_enable(tBTA_OPS_CB *p_cb, tBTA_OPS_API_ENABLE *p_en) {
  char *p_made = p_cb->p_made; /* still owed an open's answer from before the last disable */
  memset(p_cb, 0, sizeof(tBTA_OPS_CB));
  // The name outlives the clearing of the block, because bta_ops_discard_data still needs it to
  // remove the file and free the buffer.
  p_cb->p_made = p_made;
  p_cb->p_cback = p_en->p_cback;
  p_cb->app_id = p_en->app_id;
  p_cb->srm = p_en->srm;
  // Zero is a valid descriptor, so the cleared block would not do as "no file open".
  p_cb->fd = -1;
  p_cb->file_length = BTA_OP_LEN_UNKNOWN;
  p_cb->state = BTA_OPS_LISTEN_ST;
  p_cb->scn = BTM_AllocateSCN();
  // The server is reached both over RFCOMM and directly over L2CAP, so the channel and the PSM
  // each get a security record. Both use the same service id, which lets one BTM_SecClrService
  // call take them away together.
  BTM_SetSecurityLevel(FALSE, "", BTA_OPS_SEC_SERVICE_ID, p_en->sec_mask, BTA_OPS_RFCOMM_PSM,
                       BTA_OPS_RFCOMM_PROTO, p_cb->scn);
  p_cb->psm = L2CA_AllocatePSM();
  BTM_SetSecurityLevel(FALSE, "", BTA_OPS_SEC_SERVICE_ID, p_en->sec_mask, p_cb->psm, 0, 0);

  tOBX_StartParams params;
  memset(&params, 0, sizeof(params));
  params.p_target = NULL;
  params.p_cback = bta_ops_obx_cback;
  params.mtu = OBX_MAX_MTU;
  params.scn = p_cb->scn;
  params.authenticate = FALSE;
  params.psm = p_cb->psm;
  params.srm = p_en->srm;
  tOBX_STATUS status = OBX_StartServer(&params, &p_cb->obx_handle);
  tBTA_OPS data;
  memset(&data, 0, sizeof(data));
  // The service is advertised only once the server runs, so a peer that finds the record has
  // something to connect to.
  if (status == OBX_SUCCESS) {
    bta_ops_sdp_register(p_cb, p_en->name, p_en->formats);
    p_cb->formats = p_en->formats;
    bta_sys_add_uuid(UUID_SERVCLASS_OBEX_OBJECT_PUSH);
    data.status = BTA_OPS_OK;
  } else {
    /* Nothing runs: nothing is offered and what the start took is given back. */
    APPL_TRACE_ERROR("OBX_StartServer returns error (%d)", status);
    BTM_SecClrService(BTA_OPS_SEC_SERVICE_ID);
    BTM_FreeSCN(p_cb->scn);
    p_cb->scn = 0;
    // Takes back the listen state stored above, as there is no server to listen.
    p_cb->state = BTA_OPS_IDLE_ST;
    data.status = BTA_OPS_FAIL;
  }
  if (p_cb->p_cback != NULL)
    p_cb->p_cback(BTA_OPS_ENABLE_EVT, &data);
}

void bta_ops_api_disable(tBTA_OPS_CB *p_cb, tBTA_OPS_DATA *p_data) {
  static const BD_ADDR no_peer = {0, 0, 0, 0, 0, 0};
  /* A push whose file is being opened: the file the open makes is removed when its answer
   * comes, since no transfer is left to write it. The push's own buffer keeps its name (moved
   * to the buffer's start), so that no buffer need be had for it. */
  if (p_cb->cout_active && p_cb->fd < 0 && p_cb->obx_oper == BTA_OP_OPER_PUSH &&
      p_cb->p_path != NULL && p_cb->p_made == NULL) {
    // When the object goes into a new file first, that is the file the open creates, and its name
    // is the one to keep. Otherwise the open creates p_path itself. The two names share a buffer
    // and may overlap, which is why this is a memmove.
    if (p_cb->p_new != NULL && p_cb->p_new[0] != 0)
      memmove(p_cb->p_path, p_cb->p_new, strlen(p_cb->p_new) + 1);
    p_cb->p_made = p_cb->p_path;
    // The buffer now belongs to p_made. The pointers into it are dropped before the cleanup below,
    // which would otherwise work on a name that has to last until the open is answered.
    p_cb->p_path = NULL;
    p_cb->p_new = NULL;
    p_cb->p_name = NULL;
  }
  bta_ops_clean_getput(p_cb, TRUE);
  // An address of all zeros means no peer is connected, so there is no bta_sys_conn_open to match
  // with a close.
  if (bdcmp(p_cb->bd_addr, no_peer) != 0)
    bta_sys_conn_close(BTA_ID_OPS, p_cb->app_id, p_cb->bd_addr);
  memset(p_cb->bd_addr, 0, BD_ADDR_LEN);
  bta_obx_stop_server(BTA_ID_OPS, p_cb->obx_handle);
  if (p_cb->sdp_handle != 0)
    SDP_DeleteRecord(p_cb->sdp_handle);
  p_cb->sdp_handle = 0;
  bta_sys_remove_uuid(UUID_SERVCLASS_OBEX_OBJECT_PUSH);
  BTM_FreeSCN(p_cb->scn);
  p_cb->scn = 0;
  BTM_SecClrService(BTA_OPS_SEC_SERVICE_ID);
  p_cb->cout_active = FALSE;
  tBTA_OPS_CBACK *p_cback = p_cb->p_cback;
  // The pointer is cleared before the call, so that a close completing later finds no application
  // to tell.
  p_cb->p_cback = NULL;
  if (p_cback != NULL)
    p_cback(BTA_OPS_DISABLE_EVT, NULL);
}

void bta_ops_obx_connect(tBTA_OPS_CB *p_cb, tBTA_OPS_DATA *p_data) {
  tBTA_OPS_OBX_EVENT *p_evt = &p_data->obx_evt;
  // Kept for the whole session: bta_ops_ci_open sizes its response packet by it.
  p_cb->peer_mtu = p_evt->param.conn.mtu;
  bdcpy(p_cb->bd_addr, p_evt->param.conn.peer_addr);
  APPL_TRACE_EVENT("OPS Connect: peer mtu 0x%04x", p_cb->peer_mtu);
  goep_free_pkt(&p_evt->p_pkt);
  OBX_ConnectRsp(p_evt->handle, OBX_RSP_OK, NULL);
  // Matched by the bta_sys_conn_close in bta_ops_close_complete or, if the server is disabled
  // first, in bta_ops_api_disable.
  bta_sys_conn_open(BTA_ID_OPS, p_cb->app_id, p_cb->bd_addr);
  tBTA_OPS data;
  memset(&data, 0, sizeof(data));
  bdcpy(data.bd_addr, p_cb->bd_addr);
  p_cb->p_cback(BTA_OPS_OPEN_EVT, &data);
}

void bta_ops_obx_disc(tBTA_OPS_CB *p_cb, tBTA_OPS_DATA *p_data) {
  tBTA_OPS_OBX_EVENT *p_evt = &p_data->obx_evt;
  goep_free_pkt(&p_evt->p_pkt);
  // A proper disconnect request is the one case here that is answered with OK.
  if (p_evt->obx_event == OBX_DISCONNECT_REQ_EVT) {
    OBX_DisconnectRsp(p_evt->handle, OBX_RSP_OK, NULL);
    return;
  }
  /* A request object push does not serve is refused, and the session ends. */
  if (p_evt->obx_event == OBX_SETPATH_REQ_EVT)
    OBX_SetPathRsp(p_evt->handle, OBX_RSP_BAD_REQUEST, NULL);
  // This also runs after a refused SetPath, which has had its own response by then.
  OBX_DisconnectRsp(p_evt->handle, OBX_RSP_BAD_REQUEST, NULL);
}

void bta_ops_obx_close(tBTA_OPS_CB *p_cb, tBTA_OPS_DATA *p_data) {
  /* With a call-out answer outstanding, its arrival completes the close. */
  if (!p_cb->cout_active)
    bta_ops_sm_execute(p_cb, BTA_OPS_CLOSE_CMPL_EVT, p_data);
}

void bta_ops_close_complete(tBTA_OPS_CB *p_cb, tBTA_OPS_DATA *p_data) {
  // Looks at the message's own event, since bta_ops_obx_close hands its message through. The test
  // is needed before obx_evt may be read from the union, as a call-out answer can also bring the
  // code here.
  if (p_data != NULL && p_data->hdr.event == BTA_OPS_OBX_CLOSE_EVT &&
      p_data->obx_evt.p_pkt != NULL) {
    APPL_TRACE_WARNING("OPS: OBX CLOSE CALLED WITH non-NULL Packet!!!");
    goep_free_pkt(&p_data->obx_evt.p_pkt);
  }
  /* An open answer that arrives after the close carries a descriptor only it knows of. */
  if (p_data != NULL && p_data->hdr.event == BTA_OPS_CI_OPEN_EVT &&
      p_data->open_evt.status == BTA_FS_CO_OK && p_data->open_evt.fd >= 0) {
    // If the transfer is still on record and has no file, the descriptor becomes its own, and the
    // cleanup below deals with it like any other. Otherwise nobody else holds it, and it is closed
    // on the spot.
    if (p_cb->fd < 0 && p_cb->obx_oper != BTA_OP_OPER_NONE)
      p_cb->fd = p_data->open_evt.fd;
    else
      bta_fs_co_close(p_data->open_evt.fd, p_cb->app_id);
  }
  bta_sys_conn_close(BTA_ID_OPS, p_cb->app_id, p_cb->bd_addr);
  p_cb->cout_active = FALSE;
  bta_ops_clean_getput(p_cb, TRUE);
  tBTA_OPS data;
  memset(&data, 0, sizeof(data));
  // The address is copied for the callback before it is wiped. The wipe marks the server as having
  // no peer, which bta_ops_api_disable relies on.
  bdcpy(data.bd_addr, p_cb->bd_addr);
  memset(p_cb->bd_addr, 0, BD_ADDR_LEN);
  // The server itself keeps running, ready for the next connection.
  p_cb->state = BTA_OPS_LISTEN_ST;
  if (p_cb->p_cback != NULL)
    p_cb->p_cback(BTA_OPS_CLOSE_EVT, &data);
}

void bta_ops_api_close(tBTA_OPS_CB *p_cb, tBTA_OPS_DATA *p_data) {
  /* The session ends; its close indication completes the close. */
  OBX_DisconnectRsp(p_cb->obx_handle, OBX_RSP_SERVICE_UNAVAILABLE, NULL);
}

void bta_ops_obx_abort(tBTA_OPS_CB *p_cb, tBTA_OPS_DATA *p_data) {
  tBTA_OPS_OBX_EVENT *p_evt = &p_data->obx_evt;
  goep_free_pkt(&p_evt->p_pkt);
  // The file cannot be dropped while a call-out is working on it. The flag leaves both the cleanup
  // and the abort response to bta_ops_ci_open, bta_ops_ci_write or bta_ops_ci_read, whichever gets
  // the answer.
  if (p_cb->cout_active) {
    p_cb->aborting = TRUE;
    return;
  }
  bta_ops_clean_getput(p_cb, TRUE);
  OBX_AbortRsp(p_evt->handle, OBX_RSP_OK, NULL);
}

void bta_ops_obx_action(tBTA_OPS_CB *p_cb, tBTA_OPS_DATA *p_data) {
  tBTA_OPS_OBX_EVENT *p_evt = &p_data->obx_evt;
  goep_free_pkt(&p_evt->p_pkt);
  // The request is refused but, unlike in bta_ops_obx_disc, the session goes on.
  OBX_ActionRsp(p_evt->handle, OBX_RSP_NOT_IMPLEMENTED, NULL);
}

void bta_ops_api_accessrsp(tBTA_OPS_CB *p_cb, tBTA_OPS_DATA *p_data) {
  tBTA_OPS_API_ACCESSRSP *p_rsp = &p_data->access_rsp;
  // An answer counts only while a question is open and only for the operation that was asked
  // about; a push answer to a pull question is dropped and changes nothing else.
  if (!bta_obx_answer(&p_cb->asks, p_cb->acc_active != BTA_OP_OPER_NONE,
                      p_rsp->oper == p_cb->acc_active)) {
    APPL_TRACE_WARNING("OPS ACCRSP: not match active:%d, rsp:%d", p_cb->acc_active, p_rsp->oper);
    return;
  }
  bta_ops_access_decide(p_cb, p_rsp->oper, p_rsp->flag, p_rsp->p_name);
}

void bta_ops_access_decide(tBTA_OPS_CB *p_cb, tBTA_OP_OPER oper, tBTA_OP_ACCESS flag,
                           const char *p_name) {
  // The question is closed first, so that it is closed on the refusing paths too.
  p_cb->acc_active = BTA_OP_OPER_NONE;
  UINT16 max_path = p_bta_fs_cfg->max_path_len;
  BOOLEAN allow = flag == BTA_OP_ACCESS_ALLOW || flag == BTA_OP_ACCESS_ALLOW_NEW;
  if (oper == BTA_OP_OPER_PUSH) {
    // An empty name is a refusal even with an allowing flag, as there is no file to open. ALLOW
    // with "" is answered as unauthorized.
    if (!allow || p_name[0] == 0) {
      UINT8 rsp =
          flag == BTA_OP_ACCESS_NONSUP ? OBX_RSP_UNSUPPORTED_MEDIA_TYPE : OBX_RSP_UNAUTHORIZED;
      // No file has been opened yet at this point; only the record of the transfer has to go.
      bta_ops_clean_getput(p_cb, FALSE);
      OBX_PutRsp(p_cb->obx_handle, rsp, NULL);
      return;
    }
    strncpy(p_cb->p_path, p_name, max_path);
    p_cb->p_path[max_path] = 0;
    APPL_TRACE_EVENT("OPS PUSH OBJ: Name [%s], Length = 0x%0x (0 = n/a)", p_cb->p_path,
                     p_cb->file_length);
    if (flag == BTA_OP_ACCESS_ALLOW_NEW) {
      /* Made new, never over a file placed meanwhile: a failure removes what it made. */
      bta_fs_co_open(p_cb->p_path, BTA_FS_O_RDWR | BTA_FS_O_CREAT | BTA_FS_O_EXCL,
                     p_cb->file_length, BTA_OPS_CI_OPEN_EVT, p_cb->app_id);
    } else if (!bta_fs_new_file_start(p_cb->p_path, p_cb->p_new, BTA_FS_NEW_PATH_SIZE(max_path),
                                      p_cb->file_length, BTA_OPS_CI_OPEN_EVT, p_cb->app_id)) {
      /* A file that is there stays as it is until the whole object has arrived; a local path
       * that is a folder or a link takes no object. */
      bta_ops_clean_getput(p_cb, FALSE);
      OBX_PutRsp(p_cb->obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
      return;
    }
    // Reached only when an open was started. The failed start above returns earlier, because no
    // answer would come to clear the flag.
    p_cb->cout_active = TRUE;
  } else {
    // A refused pull is always answered as unauthorized; the unsupported media answer exists for
    // pushes only.
    if (!allow || p_name[0] == 0) {
      bta_ops_clean_getput(p_cb, FALSE);
      OBX_GetRsp(p_cb->obx_handle, OBX_RSP_UNAUTHORIZED, NULL);
      return;
    }
    strncpy(p_cb->p_path, p_name, max_path);
    p_cb->p_path[max_path] = 0;
    APPL_TRACE_EVENT("OPS PULL VCARD: Name [%s]", p_cb->p_path);
    p_cb->cout_active = TRUE;
    bta_fs_co_open(p_cb->p_path, BTA_FS_O_RDONLY, 0, BTA_OPS_CI_OPEN_EVT, p_cb->app_id);
  }
}

void bta_ops_ci_open(tBTA_OPS_CB *p_cb, tBTA_OPS_DATA *p_data) {
  tBTA_FS_CI_OPEN_EVT *p_open = &p_data->open_evt;
  p_cb->cout_active = FALSE;
  if (p_open->status == BTA_FS_CO_OK && p_open->fd >= 0) {
    // Either the transfer has its file already, or there is no transfer at all. The new descriptor
    // is closed and the one in use stays as it is.
    if (p_cb->fd >= 0 || p_cb->obx_oper == BTA_OP_OPER_NONE) {
      /* Not the answer of this transfer. */
      bta_fs_co_close(p_open->fd, p_cb->app_id);
      return;
    }
    // Stored before the abort is looked at, so that the cleanup there finds the descriptor.
    p_cb->fd = p_open->fd;
  }
  // An abort that came during the open is answered now, whether the open worked or not, and the
  // Put or Get gets no response of its own.
  if (p_cb->aborting) {
    bta_ops_clean_getput(p_cb, TRUE);
    OBX_AbortRsp(p_cb->obx_handle, OBX_RSP_OK, NULL);
    return;
  }
  if (p_cb->obx_oper == BTA_OP_OPER_PUSH) {
    if (p_open->status != BTA_FS_CO_OK) {
      // The peer learns of missing rights and of a full store; the remaining failures become a
      // general server error.
      UINT8 rsp = p_open->status == BTA_FS_CO_EACCES     ? OBX_RSP_UNAUTHORIZED
                  : p_open->status == BTA_FS_CO_ENOSPACE ? OBX_RSP_DATABASE_FULL
                                                         : OBX_RSP_INTERNAL_SERVER_ERROR;
      bta_ops_clean_getput(p_cb, FALSE);
      OBX_PutRsp(p_cb->obx_handle, rsp, NULL);
      return;
    }
    // Writing can start only now that there is a descriptor.
    bta_ops_write_body(p_cb);
  } else if (p_cb->obx_oper == BTA_OP_OPER_PULL) {
    if (p_open->status != BTA_FS_CO_OK) {
      UINT8 rsp = p_open->status == BTA_FS_CO_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND;
      bta_ops_clean_getput(p_cb, FALSE);
      OBX_GetRsp(p_cb->obx_handle, rsp, NULL);
      return;
    }
    p_cb->file_length = p_open->file_size;
    BT_HDR *p_pkt = OBX_HdrInit(p_cb->obx_handle, p_cb->peer_mtu);
    if (p_pkt == NULL) {
      bta_ops_clean_getput(p_cb, FALSE);
      OBX_GetRsp(p_cb->obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
      return;
    }
    /* The file's own name: the part behind the last separator. */
    const char *p_file = strrchr(p_cb->p_path, p_bta_fs_cfg->path_separator);
    p_file = p_file != NULL ? p_file + 1 : p_cb->p_path;
    OBX_AddUtf8NameHdr(p_pkt, (UINT8 *)p_file);
    BOOLEAN known = p_cb->file_length != BTA_OP_LEN_UNKNOWN;
    if (known)
      OBX_AddLengthHdr(p_pkt, p_cb->file_length);
    // A file of 300 bytes is answered with its name, Length 300 and CONTINUE, and the body is left
    // to later responses. A file of 0 bytes has no body to wait for and is finished in this one
    // response.
    if (known && p_cb->file_length != 0) {
      OBX_GetRsp(p_cb->obx_handle, OBX_RSP_CONTINUE, p_pkt);
    } else {
      /* An empty object: it ends here. */
      OBX_AddBodyHdr(p_pkt, NULL, 0, TRUE);
      bta_ops_clean_getput(p_cb, FALSE);
      OBX_GetRsp(p_cb->obx_handle, OBX_RSP_OK, p_pkt);
    }
  } else if (p_open->status == BTA_FS_CO_OK && p_cb->fd >= 0) {
    bta_fs_co_close(p_cb->fd, p_cb->app_id);
    p_cb->fd = -1;
  }
}

void bta_ops_ci_write(tBTA_OPS_CB *p_cb, tBTA_OPS_DATA *p_data) {
  // An answer for another descriptor belongs to an earlier file. It is dropped before cout_active
  // is touched, since the call-out of the present file may still be running.
  if (p_cb->obx_oper != BTA_OP_OPER_PUSH || p_data->write_evt.fd != p_cb->fd)
    return;
  p_cb->cout_active = FALSE;
  if (p_cb->aborting) {
    bta_ops_clean_getput(p_cb, TRUE);
    OBX_AbortRsp(p_cb->obx_handle, OBX_RSP_OK, NULL);
    return;
  }
  tBTA_FS_CO_STATUS status = p_data->write_evt.status;
  // A failed write ends the push: the file is given up first, then the peer is told, with a full
  // store kept apart from other errors.
  if (status != BTA_FS_CO_OK) {
    bta_ops_clean_getput(p_cb, TRUE);
    OBX_PutRsp(p_cb->obx_handle,
               status == BTA_FS_CO_ENOSPACE ? OBX_RSP_DATABASE_FULL : OBX_RSP_INTERNAL_SERVER_ERROR,
               NULL);
    return;
  }
  bta_ops_put_obj_rsp(p_cb, OBX_RSP_OK);
}

void bta_ops_ci_read(tBTA_OPS_CB *p_cb, tBTA_OPS_DATA *p_data) {
  tBTA_FS_CI_READ_EVT *p_read = &p_data->read_evt;
  // The same guard as in bta_ops_ci_write: the answer must be for this pull and for its open file.
  if (p_cb->obx_oper != BTA_OP_OPER_PULL || p_read->fd != p_cb->fd)
    return;
  p_cb->cout_active = FALSE;
  if (p_cb->aborting) {
    APPL_TRACE_ERROR("OPS PUSH OBJ: Finished ABORTING!!!");
    bta_ops_clean_getput(p_cb, TRUE);
    OBX_AbortRsp(p_cb->obx_handle, OBX_RSP_OK, NULL);
    return;
  }
  // The error is the starting value, so any status other than OK or EOF ends the pull with it. OK
  // means more is to come, and EOF makes this the last response.
  UINT8 rsp = OBX_RSP_INTERNAL_SERVER_ERROR;
  if (p_read->status == BTA_FS_CO_OK)
    rsp = OBX_RSP_CONTINUE;
  else if (p_read->status == BTA_FS_CO_EOF)
    rsp = OBX_RSP_OK;
  // The count is passed on with EOF too, because the last read can end the file and still have
  // brought bytes.
  bta_ops_get_obj_rsp(p_cb, rsp, p_read->num_read);
}

void bta_ops_discard_data(tBTA_OPS_CB *p_cb, tBTA_OPS_DATA *p_data) {
  if (p_data == NULL)
    return;
  UINT16 event = p_data->hdr.event;
  // The range test needs the OBEX events to stay next to each other in the enum, from the connect
  // to the action event. Each of them can hold a packet that nothing else would free.
  if (event >= BTA_OPS_OBX_CONN_EVT && event <= BTA_OPS_OBX_ACTION_EVT) {
    goep_free_pkt(&p_data->obx_evt.p_pkt);
  } else if (event == BTA_OPS_CI_OPEN_EVT) {
    // The transfer's own descriptor does not count as newly opened, so a file in use is not closed
    // here.
    BOOLEAN opened = p_data->open_evt.status == BTA_FS_CO_OK && p_data->open_evt.fd >= 0 &&
                     p_data->open_evt.fd != p_cb->fd;
    /* A file opened for a transfer that is gone; one a push made is removed (a failed open
     * made nothing, and the name may be another's file). */
    if (opened)
      bta_fs_co_close(p_data->open_evt.fd, p_cb->app_id);
    // An open answer settles the debt left by bta_ops_api_disable. The file is removed only if it
    // was opened, but the name is freed either way, which makes p_made available to the next
    // disable.
    if (p_cb->p_made != NULL) {
      if (opened)
        bta_fs_co_unlink(p_cb->p_made, p_cb->app_id);
      utl_freebuf((void **)&p_cb->p_made);
    }
  }
}
