/* The file transfer client's operations on an open connection: get and put (files moved
 * between the OBEX packets and the file-system call-outs without copies), folder listings,
 * change and make folder, remove, copy, move, permissions and abort. Each ends with one event.
 * A get writes into a new file beside the local name and puts it in place only when the whole
 * object arrived, so a failed get leaves the user's file as it was. */
#include <string.h>

#include "bta/fs/bta_fs_api.h"
#include "bta/ft/bta_ftc_int.h"
#include "include/bt_trace.h"

#define UUID_SERVCLASS_OBEX_FILE_TRANSFER 0x1106
#define UUID_SERVCLASS_PBAP_PSE 0x112F

static void bta_ftc_event(tBTA_FTC_CB *p_cb, tBTA_FTC_EVT event, tBTA_FTC *p_data) {
  if (p_cb->p_cback != NULL)
    p_cb->p_cback(event, p_data);
}

// The structure is zeroed so that the callback finds no stray values beside the status.
static void bta_ftc_status_event(tBTA_FTC_CB *p_cb, tBTA_FTC_EVT event, tBTA_FTC_STATUS status) {
  tBTA_FTC data;
  memset(&data, 0, sizeof(data));
  data.status = status;
  bta_ftc_event(p_cb, event, &data);
}

/* The code that ends an operation stopped by an abort. */
static UINT8 bta_ftc_abort_code(const tBTA_FTC_CB *p_cb) {
  // bta_ftc_trans_cmpl converts this code into the status of the closing event, which is how a
  // local read failure is told apart from an abort the application asked for.
  return p_cb->int_abort ? OBX_RSP_INTERNAL_SERVER_ERROR : OBX_RSP_GONE;
}

// Ends the operation by feeding a made-up response through the state machine. It carries no
// packet, only the code bta_ftc_trans_cmpl reads. Callers return right after it, because the
// operation's names, file and packet may be gone by then.
void bta_ftc_obx_cmpl(tBTA_FTC_CB *p_cb, UINT8 rsp_code) {
  tBTA_FTC_DATA data;
  memset(&data, 0, sizeof(data));
  data.obx_evt.hdr.event = BTA_FTC_OBX_CMPL_EVT;
  data.obx_evt.rsp_code = rsp_code;
  bta_ftc_sm_execute(p_cb, BTA_FTC_OBX_CMPL_EVT, &data);
}

// Works on the global control block, as it gets none from its callers. They pass NULL for pp_pkt
// when the packet was already freed or handed to the engine. The operation is cleared before the
// callback hears of the end.
void bta_ftc_listing_err(BT_HDR **pp_pkt, tBTA_FTC_STATUS status) {
  tBTA_FTC_CB *p_cb = &bta_ftc_cb;
  if (pp_pkt != NULL)
    goep_free_pkt(pp_pkt);
  /* A listing ended after a Continue is aborted at the server before the next request. */
  OBX_EndOperation(p_cb->obx_handle);
  p_cb->obx_oper = BTA_FTC_OP_NONE;
  p_cb->req_pending = FALSE;
  tBTA_FTC data;
  memset(&data, 0, sizeof(data));
  data.list.final = TRUE;
  data.list.status = status;
  bta_ftc_event(p_cb, BTA_FTC_LIST_EVT, &data);
}

/* With an abort under way: records that the outstanding call-out answered and finishes the
 * abort when it is complete, or sends the Abort still wanted. TRUE when the abort took over. */
static BOOLEAN bta_ftc_abort_step(tBTA_FTC_CB *p_cb) {
  if (p_cb->aborting == 0)
    return FALSE;
  p_cb->aborting |= BTA_FTC_ABORT_COUT_DONE;
  // The whole mask is compared, so a call-out's answer finishes the abort only when the rest of it
  // is done. This is the path taken when the server's abort response came first and
  // bta_ftc_obx_abort_rsp left the end to the call-out.
  if (p_cb->aborting == BTA_FTC_ABORT_COMPLETED)
    bta_ftc_obx_cmpl(p_cb, bta_ftc_abort_code(p_cb));
  else if (p_cb->aborting & BTA_FTC_ABORT_REQ_NOT_SENT)
    bta_ftc_send_abort_req(p_cb);
  return TRUE;
}

// Sends at most one Abort for each abort begun: once the state is BTA_FTC_ABORT_REQ_SENT, further
// calls return here. Response handlers can therefore call it without checking whether the Abort
// has gone out.
void bta_ftc_send_abort_req(tBTA_FTC_CB *p_cb) {
  if (p_cb->aborting != BTA_FTC_ABORT_REQ_NOT_SENT &&
      p_cb->aborting != (BTA_FTC_ABORT_REQ_NOT_SENT | BTA_FTC_ABORT_COUT_DONE))
    return;
  // The assignment also drops BTA_FTC_ABORT_COUT_DONE, so bta_ftc_obx_abort_rsp looks at
  // cout_active to learn whether a call-out is still running.
  p_cb->aborting = BTA_FTC_ABORT_REQ_SENT;
  // timer_oper says what the shared response timer is waiting for; bta_ftc_obx_abort_rsp stops the
  // timer.
  p_cb->timer_oper = BTA_FTC_TIMER_OP_ABORT;
  bta_sys_start_timer(&p_cb->rsp_timer, BTA_FTC_RSP_TOUT_EVT, (INT32)p_bta_ft_cfg->abort_tout);
  OBX_AbortReq(p_cb->obx_handle, NULL);
}

// Sends the next request of a get or a listing. OBX_RSP_OK can also mean that a waiting Abort went
// out in its place; the caller then has nothing more to do, since the abort's answer ends the
// operation.
UINT8 bta_ftc_send_get_req(tBTA_FTC_CB *p_cb) {
  if (p_cb->aborting & BTA_FTC_ABORT_REQ_NOT_SENT) {
    goep_free_pkt(&p_cb->obx.p_pkt);
    bta_ftc_send_abort_req(p_cb);
    return OBX_RSP_OK;
  }
  // The first request of a get was prepared with its headers and waits in obx.p_pkt. Later ones,
  // and those that continue a listing, find NULL here and go out without added headers.
  if (p_cb->obx.p_pkt == NULL)
    p_cb->obx.p_pkt = OBX_HdrInit(p_cb->obx_handle, BTA_FTC_REQ_PKT_SIZE);
  if (p_cb->obx.p_pkt == NULL)
    return OBX_RSP_FAILED;
  // The field is cleared before the request so that a failure leading to bta_ftc_trans_cmpl does
  // not free the packet a second time.
  BT_HDR *p_pkt = p_cb->obx.p_pkt;
  p_cb->obx.p_pkt = NULL; /* the engine owns it now, sent or not */
  if (OBX_GetReq(p_cb->obx_handle, TRUE, p_pkt) != OBX_SUCCESS)
    return OBX_RSP_FAILED;
  p_cb->req_pending = TRUE;
  return OBX_RSP_OK;
}

/* ---- get ---- */

void bta_ftc_init_getfile(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  // A size query sends its request at once. Other gets only start opening the new file here, and
  // bta_ftc_ci_open sends the request when the open answers. Until obx_oper is set a failure is
  // reported directly as BTA_FTC_GETFILE_EVT; after that it goes through bta_ftc_obx_cmpl.
  tBTA_FTC_API_GET *p_get = &p_data->api_get;
  UINT16 max_path = p_bta_fs_cfg->max_path_len;
  BOOLEAN pb_conn = p_cb->sdp_service == UUID_SERVCLASS_PBAP_PSE;
  /* A phonebook pull of no entries asks only for the size: no local file is touched. */
  BOOLEAN size_only =
      pb_conn && p_get->obj_type == BTA_FTC_GET_PB && p_get->param.max_list_count == 0;
  // A size query made while another operation runs skips this block and is refused by the busy
  // check below.
  if (p_cb->obx_oper == BTA_FTC_OP_NONE && size_only) {
    BT_HDR *p_pkt = OBX_HdrInit(p_cb->obx_handle, BTA_FTC_REQ_PKT_SIZE);
    if (p_pkt == NULL || !OBX_AddUtf8NameHdr(p_pkt, (UINT8 *)p_get->p_rem_name) ||
        !bta_ftc_add_pull_params(p_pkt, p_get->obj_type, &p_get->param)) {
      goep_free_pkt(&p_pkt);
      bta_ftc_status_event(p_cb, BTA_FTC_GETFILE_EVT, BTA_FTC_FAIL);
      return;
    }
    p_cb->obx.p_pkt = p_pkt;
    p_cb->obx.offset = 0;
    p_cb->obx.final_pkt = FALSE;
    // Tells bta_ftc_proc_get_rsp to look for the Length header and the phonebook parameters, which
    // it reads from the first response only.
    p_cb->first_req_pkt = TRUE;
    p_cb->obx_oper = BTA_FTC_OP_GET;
    p_cb->obj_type = p_get->obj_type;
    p_cb->file_size = BTA_FTC_LEN_UNKNOWN;
    p_cb->tmp_made = FALSE;
    // No file was opened, so fd is still negative; bta_ftc_proc_get_rsp ends the query on that
    // sign once the size has been reported.
    if (bta_ftc_send_get_req(p_cb) != OBX_RSP_OK)
      bta_ftc_obx_cmpl(p_cb, OBX_RSP_FAILED);
    return;
  }
  if (p_cb->obx_oper != BTA_FTC_OP_NONE ||
      (p_cb->sdp_service != UUID_SERVCLASS_OBEX_FILE_TRANSFER && !pb_conn) ||
      (!pb_conn && p_get->obj_type != BTA_FTC_GET_FILE) || p_get->p_name[0] == 0) {
    /* busy, a service without files, or no local name */
    bta_ftc_status_event(p_cb, BTA_FTC_GETFILE_EVT, BTA_FTC_FAIL);
    return;
  }
  // One buffer holds both names: the local one in the first max_path + 1 bytes, the new file's
  // after it. With a max_path of 255 the second starts at offset 256. Freeing p_name frees both,
  // so p_tmp_name is only ever set to NULL.
  UINT16 size = (UINT16)(max_path + 1 + BTA_FS_NEW_PATH_SIZE(max_path));
  p_cb->p_name = (char *)GKI_getbuf(size);
  BT_HDR *p_pkt = OBX_HdrInit(p_cb->obx_handle, BTA_FTC_REQ_PKT_SIZE);
  BOOLEAN ok = p_cb->p_name != NULL && p_pkt != NULL &&
               OBX_AddUtf8NameHdr(p_pkt, (UINT8 *)p_get->p_rem_name) &&
               (!pb_conn || bta_ftc_add_pull_params(p_pkt, p_get->obj_type, &p_get->param));
  if (ok) {
    // The zero fill terminates the name, as strncpy copies at most max_path - 1 characters and
    // adds no zero when the source is longer.
    memset(p_cb->p_name, 0, size);
    strncpy(p_cb->p_name, p_get->p_name, (size_t)(max_path - 1));
    /* The object arrives in a new file beside the local one (a local name that is a folder or
     * a link refuses the get); its open answers once this request has set up the get. */
    p_cb->p_tmp_name = p_cb->p_name + max_path + 1;
    ok = bta_fs_new_file_start(p_cb->p_name, p_cb->p_tmp_name, BTA_FS_NEW_PATH_SIZE(max_path), 0,
                               BTA_FTC_CI_OPEN_EVT, p_cb->app_id);
  }
  // Nothing has been sent and obx_oper is still BTA_FTC_OP_NONE, so the packet and names are
  // released here and not by bta_ftc_trans_cmpl.
  if (!ok) {
    goep_free_pkt(&p_pkt);
    utl_freebuf((void **)&p_cb->p_name);
    p_cb->p_tmp_name = NULL;
    bta_ftc_status_event(p_cb, BTA_FTC_GETFILE_EVT, BTA_FTC_FAIL);
    return;
  }
  // The finished request is parked here until bta_ftc_ci_open has a file to write to.
  p_cb->obx.p_pkt = p_pkt;
  p_cb->obx.offset = 0;
  p_cb->obx.final_pkt = FALSE;
  p_cb->first_req_pkt = TRUE;
  p_cb->obx_oper = BTA_FTC_OP_GET;
  p_cb->obj_type = p_get->obj_type;
  p_cb->file_size = BTA_FTC_LEN_UNKNOWN;
  // Stays FALSE until the open succeeds, so a get that fails earlier does not make
  // bta_ftc_trans_cmpl move or delete a file it did not create.
  p_cb->tmp_made = FALSE;
  p_cb->cout_active = TRUE;
}

// Answer to the opens of both get and put; obx_oper tells them apart.
void bta_ftc_ci_open(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  tBTA_FS_CI_OPEN_EVT *p_open = &p_data->open_evt;
  p_cb->cout_active = FALSE;
  // The descriptor is recorded before any abort is looked at. Otherwise bta_ftc_trans_cmpl could
  // neither close the file nor discard the half-made one.
  if (p_open->status == BTA_FS_CO_OK) {
    p_cb->fd = p_open->fd;
    if (p_cb->obx_oper == BTA_FTC_OP_GET)
      p_cb->tmp_made = TRUE;
  }
  if (p_cb->aborting != 0) {
    p_cb->aborting |= BTA_FTC_ABORT_COUT_DONE;
    if (p_cb->aborting == BTA_FTC_ABORT_COMPLETED) {
      bta_ftc_obx_cmpl(p_cb, bta_ftc_abort_code(p_cb));
      return;
    }
  }
  if (p_open->status != BTA_FS_CO_OK) {
    // A refused open is reported as lacking permission, and any other failure as not found.
    bta_ftc_obx_cmpl(p_cb,
                     p_open->status == BTA_FS_CO_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND);
    return;
  }
  // For a put this makes bta_ftc_cont_put_file begin with the packet that carries the name and
  // length.
  p_cb->first_req_pkt = TRUE;
  if (p_cb->obx_oper == BTA_FTC_OP_GET) {
    if (bta_ftc_send_get_req(p_cb) != OBX_RSP_OK)
      bta_ftc_obx_cmpl(p_cb, OBX_RSP_FAILED);
  } else if (p_cb->obx_oper == BTA_FTC_OP_PUT) {
    // The size the open reported goes into the Length header and the progress events.
    p_cb->file_size = p_open->file_size;
    bta_ftc_cont_put_file(p_cb, TRUE);
  } else {
    bta_ftc_obx_cmpl(p_cb, OBX_RSP_FAILED);
  }
}

// Handles one response at a time: its body goes to a write call-out, and bta_ftc_ci_write asks for
// the next one when that has answered. No further request goes out while a write is running.
void bta_ftc_proc_get_rsp(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  tBTA_FTC_OBX_EVT *p_evt = &p_data->obx_evt;
  UINT8 code = p_evt->rsp_code;
  p_cb->req_pending = FALSE;
  // A refusal ends the get with the server's code; bta_ftc_trans_cmpl then discards the new file.
  if (code != OBX_RSP_CONTINUE && code != OBX_RSP_OK) {
    goep_free_pkt(&p_evt->p_pkt);
    bta_ftc_obx_cmpl(p_cb, code);
    return;
  }
  // An abort was waiting for this response. OK means the server has already finished, so there is
  // nothing left to abort and the operation ends locally. After a Continue the Abort is sent now,
  // unless it already was.
  if (p_cb->aborting != 0) {
    goep_free_pkt(&p_evt->p_pkt);
    if (code == OBX_RSP_OK)
      bta_ftc_obx_cmpl(p_cb, bta_ftc_abort_code(p_cb));
    else
      bta_ftc_send_abort_req(p_cb);
    return;
  }
  // Kept for bta_ftc_ci_write, which has to decide between ending and asking for more when this
  // response is already gone.
  p_cb->obx.final_pkt = code == OBX_RSP_OK;
  if (p_cb->first_req_pkt) {
    p_cb->first_req_pkt = FALSE;
    UINT32 len;
    p_cb->file_size = OBX_ReadLengthHdr(p_evt->p_pkt, &len) ? len : BTA_FTC_LEN_UNKNOWN;
    if (p_cb->sdp_service == UUID_SERVCLASS_PBAP_PSE && p_cb->obj_type == BTA_FTC_GET_PB) {
      tBTA_FTC data;
      memset(&data, 0, sizeof(data));
      bta_ftc_proc_pbap_param(&data.pb, p_evt->p_pkt);
      bta_ftc_event(p_cb, BTA_FTC_PHONEBOOK_EVT, &data);
      if (p_cb->fd < 0) {
        /* the size-only query ends here */
        goep_free_pkt(&p_evt->p_pkt);
        bta_ftc_obx_cmpl(p_cb, code);
        return;
      }
    }
  }
  UINT8 *p_body = NULL;
  UINT16 body_len = 0;
  BOOLEAN end = FALSE;
  UINT8 num = OBX_ReadBodyHdr(p_evt->p_pkt, &p_body, &body_len, &end);
  // The write call-out takes a single contiguous block, so a response with several body headers is
  // refused.
  if (num > 1) {
    goep_free_pkt(&p_evt->p_pkt);
    bta_ftc_obx_cmpl(p_cb, OBX_RSP_BAD_REQUEST);
    return;
  }
  if (num == 1 && body_len > 0) {
    /* the packet is held until its body is written */
    p_cb->obx.p_pkt = p_evt->p_pkt;
    p_evt->p_pkt = NULL;
    // Holds the size of this body, not a running total: bta_ftc_ci_write reports it as the bytes
    // of one progress event. Bodies of 500 and 300 bytes give events of 500 and 300.
    p_cb->obx.offset = body_len;
    p_cb->cout_active = TRUE;
    bta_fs_co_write(p_cb->fd, p_body, body_len, BTA_FTC_CI_WRITE_EVT, 0, p_cb->app_id);
    return;
  }
  goep_free_pkt(&p_evt->p_pkt);
  /* A final response without data ends the get; a Continue without data asks for more. */
  if (end || code == OBX_RSP_OK) {
    bta_ftc_obx_cmpl(p_cb, code);
  } else if (bta_ftc_send_get_req(p_cb) != OBX_RSP_OK) {
    bta_ftc_obx_cmpl(p_cb, OBX_RSP_FAILED);
  }
}

// Moves the get on after each write: a progress event, then the end of the operation or the next
// request.
void bta_ftc_ci_write(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  // Freed ahead of all checks, since the write that needed the body is over whatever its result or
  // an abort may be.
  goep_free_pkt(&p_cb->obx.p_pkt);
  p_cb->cout_active = FALSE;
  if (p_cb->obx_oper != BTA_FTC_OP_GET || bta_ftc_abort_step(p_cb))
    return;
  if (p_data->write_evt.status != BTA_FS_CO_OK) {
    bta_ftc_obx_cmpl(p_cb, OBX_RSP_FAILED);
    return;
  }
  tBTA_FTC data;
  memset(&data, 0, sizeof(data));
  data.prog.file_size = p_cb->file_size;
  data.prog.bytes = p_cb->obx.offset;
  bta_ftc_event(p_cb, BTA_FTC_PROGRESS_EVT, &data);
  // Only now is the last block in the file, so the get may end as a success and the file be put in
  // place.
  if (p_cb->obx.final_pkt)
    bta_ftc_obx_cmpl(p_cb, OBX_RSP_OK);
  else if (bta_ftc_send_get_req(p_cb) != OBX_RSP_OK)
    bta_ftc_obx_cmpl(p_cb, OBX_RSP_FAILED);
}

// Lets the write's answer through only while timer_oper is BTA_FTC_TIMER_OP_SUSPEND; at other
// times it is ignored.
void bta_ftc_ci_write_srm(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  if (p_cb->timer_oper == BTA_FTC_TIMER_OP_SUSPEND)
    bta_ftc_ci_write(p_cb, p_data);
}

// Same condition as bta_ftc_ci_write_srm, but the event brings a packet that must be freed when it
// is not passed on.
void bta_ftc_obx_get_srm_rsp(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  if (p_cb->timer_oper == BTA_FTC_TIMER_OP_SUSPEND)
    bta_ftc_obx_get_rsp(p_cb, p_data);
  else
    goep_free_pkt(&p_data->obx_evt.p_pkt);
}

// File pulls and listings are both OBEX Gets, so obx_oper chooses the handler. A response that
// fits neither only has its packet freed.
void bta_ftc_obx_get_rsp(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  if (p_cb->obx_oper == BTA_FTC_OP_GET)
    bta_ftc_proc_get_rsp(p_cb, p_data);
  else if (p_cb->obx_oper == BTA_FTC_OP_LIST)
    bta_ftc_proc_list_data(p_cb, &p_data->obx_evt);
  else
    goep_free_pkt(&p_data->obx_evt.p_pkt);
}

/* ---- put ---- */

void bta_ftc_init_putfile(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  // Checks the file with a direct call, then opens it through a call-out answered in
  // bta_ftc_ci_open. Nothing is sent to the server before the open succeeds.
  const char *p_name = p_data->api_put.p_name;
  if (p_cb->obx_oper != BTA_FTC_OP_NONE) {
    bta_ftc_status_event(p_cb, BTA_FTC_PUTFILE_EVT, BTA_FTC_FAIL);
    return;
  }
  if (p_cb->sdp_service == UUID_SERVCLASS_PBAP_PSE) {
    bta_ftc_status_event(p_cb, BTA_FTC_PUTFILE_EVT, BTA_FTC_NO_PERMISSION);
    return;
  }
  // From here on failures go through bta_ftc_obx_cmpl, which needs obx_oper to choose the closing
  // event. The two refusals above must not do so, as that could end another operation.
  p_cb->obx_oper = BTA_FTC_OP_PUT;
  /* the object is named by what follows the last separator */
  const char *p_sep = strrchr(p_name, p_bta_fs_cfg->path_separator);
  // A path without a separator, or ending in one, names no object. bta_ftc_cont_put_file depends
  // on this check: it adds 1 to the result of strrchr without testing it. "/sdcard/a.txt" is sent
  // as "a.txt".
  if (p_sep == NULL || p_sep[1] == 0) {
    bta_ftc_obx_cmpl(p_cb, OBX_RSP_FAILED);
    return;
  }
  BOOLEAN is_dir = FALSE;
  tBTA_FS_CO_STATUS st = bta_fs_co_access(p_name, BTA_FS_ACC_READ, &is_dir, p_cb->app_id);
  // A folder is refused here even when the access check itself succeeded.
  if (is_dir || st == BTA_FS_CO_EACCES) {
    bta_ftc_obx_cmpl(p_cb, OBX_RSP_UNAUTHORIZED);
    return;
  }
  if (st != BTA_FS_CO_OK) {
    bta_ftc_obx_cmpl(p_cb, OBX_RSP_NOT_FOUND);
    return;
  }
  UINT16 max_path = p_bta_fs_cfg->max_path_len;
  p_cb->p_name = (char *)GKI_getbuf((UINT16)(max_path + 1));
  if (p_cb->p_name == NULL) {
    bta_ftc_obx_cmpl(p_cb, OBX_RSP_FAILED);
    return;
  }
  strncpy(p_cb->p_name, p_name, max_path);
  // strncpy leaves the copy unterminated when the name fills all max_path characters.
  p_cb->p_name[max_path] = 0;
  p_cb->p_tmp_name = NULL;
  p_cb->obx.offset = 0;
  p_cb->file_size = BTA_FTC_LEN_UNKNOWN;
  p_cb->cout_active = TRUE;
  bta_fs_co_open(p_cb->p_name, BTA_FS_O_RDONLY, 0, BTA_FTC_CI_OPEN_EVT, p_cb->app_id);
}

// Runs once for each packet of a put. The first carries only the name and length; each Continue
// seen by bta_ftc_obx_put_rsp then brings control back here to read the next block.
void bta_ftc_cont_put_file(tBTA_FTC_CB *p_cb, BOOLEAN first_pkt) {
  BT_HDR *p_pkt = OBX_HdrInit(p_cb->obx_handle, p_cb->peer_mtu);
  if (p_pkt == NULL) {
    bta_ftc_obx_cmpl(p_cb, OBX_RSP_FAILED);
    return;
  }
  if (p_cb->first_req_pkt) {
    p_cb->first_req_pkt = FALSE;
    const char *p_obj = strrchr(p_cb->p_name, p_bta_fs_cfg->path_separator) + 1;
    // An unknown size is left out instead of being sent as a number. FALSE in the request tells
    // the server that more packets follow.
    if (!OBX_AddUtf8NameHdr(p_pkt, (UINT8 *)p_obj) ||
        (p_cb->file_size != BTA_FTC_LEN_UNKNOWN && !OBX_AddLengthHdr(p_pkt, p_cb->file_size)) ||
        OBX_PutReq(p_cb->obx_handle, FALSE, p_pkt) != OBX_SUCCESS) {
      bta_ftc_obx_cmpl(p_cb, OBX_RSP_FAILED);
      return;
    }
    p_cb->req_pending = TRUE;
    return;
  }
  // The file is read straight into the body area of the packet. Its start and room are kept
  // because bta_ftc_ci_read needs them to close the body header.
  UINT16 room = 0;
  UINT8 *p_body = OBX_AddBodyStart(p_pkt, &room);
  if (p_body == NULL) {
    GKI_freebuf(p_pkt);
    bta_ftc_obx_cmpl(p_cb, OBX_RSP_FAILED);
    return;
  }
  p_cb->obx.p_pkt = p_pkt;
  p_cb->obx.p_start = p_body;
  p_cb->obx.bytes_left = room;
  p_cb->cout_active = TRUE;
  bta_fs_co_read(p_cb->fd, p_body, room, BTA_FTC_CI_READ_EVT, 0, p_cb->app_id);
}

// Completes the packet begun by bta_ftc_cont_put_file and sends it. The next read waits for the
// server's response.
void bta_ftc_ci_read(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  tBTA_FS_CI_READ_EVT *p_read = &p_data->read_evt;
  p_cb->cout_active = FALSE;
  if (p_cb->obx_oper != BTA_FTC_OP_PUT) {
    goep_free_pkt(&p_cb->obx.p_pkt);
    return;
  }
  // The block just read is dropped unsent, and the abort either finishes or sends its request.
  if (p_cb->aborting != 0) {
    goep_free_pkt(&p_cb->obx.p_pkt);
    bta_ftc_abort_step(p_cb);
    return;
  }
  if (p_read->status != BTA_FS_CO_OK && p_read->status != BTA_FS_CO_EOF) {
    /* the file cannot be read on: the transfer is aborted */
    goep_free_pkt(&p_cb->obx.p_pkt);
    // Set before the abort event so that bta_ftc_abort_code reports an internal error. The event
    // then takes the same way through the state machine as an abort asked for by the application.
    p_cb->int_abort = TRUE;
    tBTA_FTC_DATA data;
    memset(&data, 0, sizeof(data));
    data.hdr.event = BTA_FTC_API_ABORT_EVT;
    bta_ftc_sm_execute(p_cb, BTA_FTC_API_ABORT_EVT, &data);
    return;
  }
  // Keeps the count within the body area: with room for 1000 bytes, a reported 1200 is taken as
  // 1000.
  UINT16 n = p_read->num_read <= p_cb->obx.bytes_left ? p_read->num_read : p_cb->obx.bytes_left;
  // The end of the file marks both the last body header and the final request. The block may hold
  // data or be empty.
  BOOLEAN end = p_read->status == BTA_FS_CO_EOF;
  BT_HDR *p_pkt = p_cb->obx.p_pkt;
  // Cleared before sending, so that bta_ftc_trans_cmpl does not free a packet already handed over.
  p_cb->obx.p_pkt = NULL;
  OBX_AddBodyEnd(p_pkt, p_cb->obx.p_start, n, end);
  if (OBX_PutReq(p_cb->obx_handle, end, p_pkt) != OBX_SUCCESS) {
    bta_ftc_obx_cmpl(p_cb, OBX_RSP_FAILED);
    return;
  }
  p_cb->req_pending = TRUE;
  p_cb->obx.offset = (UINT16)(p_cb->obx.offset + n);
  tBTA_FTC data;
  memset(&data, 0, sizeof(data));
  data.prog.file_size = p_cb->file_size;
  // The size of this block, not the total sent so far.
  data.prog.bytes = n;
  bta_ftc_event(p_cb, BTA_FTC_PROGRESS_EVT, &data);
}

// Also receives the answer to bta_ftc_remove, because OBEX deletes an object by a Put without a
// body.
void bta_ftc_obx_put_rsp(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  tBTA_FTC_OBX_EVT *p_evt = &p_data->obx_evt;
  UINT8 code = p_evt->rsp_code;
  goep_free_pkt(&p_evt->p_pkt);
  p_cb->req_pending = FALSE;
  if (p_cb->obx_oper == BTA_FTC_OP_PUT) {
    // Anything but Continue ends the put, OK included. After a Continue a waiting Abort goes out
    // instead of the next block; if the Abort was already sent, nothing is done until its own
    // response arrives.
    if (code != OBX_RSP_CONTINUE)
      bta_ftc_obx_cmpl(p_cb, code);
    else if (p_cb->aborting & BTA_FTC_ABORT_REQ_NOT_SENT)
      bta_ftc_send_abort_req(p_cb);
    else if (p_cb->aborting == 0)
      bta_ftc_cont_put_file(p_cb, FALSE);
  } else if (p_cb->obx_oper == BTA_FTC_OP_DELETE) {
    p_cb->obx_oper = BTA_FTC_OP_NONE;
    bta_ftc_status_event(p_cb, BTA_FTC_REMOVE_EVT, bta_ftc_convert_obx_to_ftc_status(code));
  }
}

/* ---- completion of get, put and aborted operations ---- */

void bta_ftc_trans_cmpl(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  // Common end of an operation: closes the file, settles the new file of a get, frees the packet
  // and names, resets the state and reports one event. The steps depend on their order.
  UINT8 code = p_data->obx_evt.rsp_code;
  /* An operation ended after a Continue is aborted at the server before the next request. */
  OBX_EndOperation(p_cb->obx_handle);
  tBTA_FTC_STATUS status = bta_ftc_convert_obx_to_ftc_status(code);
  // Saved because obx_oper is cleared before the event is chosen. The callback thus runs with the
  // control block already idle.
  UINT8 oper = p_cb->obx_oper;
  // Closed before the new file is put in place or discarded below.
  if (p_cb->fd >= 0) {
    bta_fs_co_close(p_cb->fd, p_cb->app_id);
    p_cb->fd = -1;
  }
  // The new file replaces the local one only if the status is OK. If that replacement fails, a
  // complete transfer is still reported as BTA_FTC_FAIL; a get that had already failed keeps its
  // first status. This must precede the freeing of p_name, whose buffer holds both paths.
  if (oper == BTA_FTC_OP_GET && p_cb->tmp_made) {
    BOOLEAN whole = status == BTA_FTC_OK;
    if (!bta_fs_new_file_end(p_cb->p_tmp_name, p_cb->p_name, whole, p_cb->app_id) && whole)
      status = BTA_FTC_FAIL;
    p_cb->tmp_made = FALSE;
  }
  goep_free_pkt(&p_cb->obx.p_pkt);
  if (p_cb->p_name != NULL) {
    GKI_freebuf(p_cb->p_name);
    p_cb->p_name = NULL;
  }
  p_cb->p_tmp_name = NULL;
  p_cb->obx_oper = BTA_FTC_OP_NONE;
  p_cb->aborting = 0;
  p_cb->int_abort = FALSE;
  p_cb->req_pending = FALSE;
  switch (oper) {
    case BTA_FTC_OP_GET:
      bta_ftc_status_event(p_cb, BTA_FTC_GETFILE_EVT, status);
      break;
    case BTA_FTC_OP_PUT:
      bta_ftc_status_event(p_cb, BTA_FTC_PUTFILE_EVT, status);
      break;
    case BTA_FTC_OP_LIST:
      bta_ftc_listing_err(NULL, status);
      break;
    case BTA_FTC_OP_DELETE:
      bta_ftc_status_event(p_cb, BTA_FTC_REMOVE_EVT, status);
      break;
    case BTA_FTC_OP_MKDIR:
    case BTA_FTC_OP_CHDIR:
      // Both are SetPath requests, and like bta_ftc_obx_setpath_rsp this reports every failure
      // simply as BTA_FTC_FAIL.
      bta_ftc_status_event(p_cb, oper == BTA_FTC_OP_MKDIR ? BTA_FTC_MKDIR_EVT : BTA_FTC_CHDIR_EVT,
                           status == BTA_FTC_OK ? BTA_FTC_OK : BTA_FTC_FAIL);
      break;
    case BTA_FTC_OP_COPY:
    case BTA_FTC_OP_MOVE:
    case BTA_FTC_OP_PERMISSION:
      // Relies on the copy, move and permission events standing in the same order as their
      // operations: the distance of oper from BTA_FTC_OP_COPY is added to BTA_FTC_COPY_EVT.
      bta_ftc_status_event(p_cb, (tBTA_FTC_EVT)(BTA_FTC_COPY_EVT + oper - BTA_FTC_OP_COPY),
                           status == BTA_FTC_OK ? BTA_FTC_OK : BTA_FTC_FAIL);
      break;
    default:
      break;
  }
}

/* ---- folder listing ---- */

void bta_ftc_get_listing(tBTA_FTC_CB *p_cb, const char *p_name, const tBTA_FTC_LST_PARAM *p_param) {
  BT_HDR *p_pkt = OBX_HdrInit(p_cb->obx_handle, BTA_FTC_REQ_PKT_SIZE);
  // The longer type, "x-obex/folder-listing", takes 22 bytes with its zero; a longer one needs a
  // larger array.
  char type[24];
  BOOLEAN pb_conn = p_cb->sdp_service == UUID_SERVCLASS_PBAP_PSE;
  strcpy(type, pb_conn ? "x-bt/vcard-listing" : "x-obex/folder-listing");
  // A null or empty name and "." all mean the current folder, which is asked for by sending no
  // Name header.
  BOOLEAN named = p_name != NULL && p_name[0] != 0 && strcmp(p_name, ".") != 0;
  if (p_pkt == NULL || !OBX_AddTypeHdr(p_pkt, type) ||
      (named && !OBX_AddUtf8NameHdr(p_pkt, (UINT8 *)p_name)) ||
      (pb_conn && p_param != NULL && !bta_ftc_add_list_params(p_pkt, p_param))) {
    bta_ftc_listing_err(&p_pkt, BTA_FTC_FAIL);
    return;
  }
  p_cb->pb_param_pending = FALSE;
  p_cb->first_req_pkt = TRUE;
  p_cb->obx_oper = BTA_FTC_OP_LIST;
  if (OBX_GetReq(p_cb->obx_handle, TRUE, p_pkt) != OBX_SUCCESS) {
    bta_ftc_listing_err(NULL, BTA_FTC_FAIL);
    return;
  }
  p_cb->req_pending = TRUE;
}

void bta_ftc_listdir(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  if (p_cb->obx_oper != BTA_FTC_OP_NONE) {
    // The event is built here because bta_ftc_listing_err would end the operation that is still
    // running.
    tBTA_FTC data;
    memset(&data, 0, sizeof(data));
    data.list.final = TRUE;
    data.list.status = BTA_FTC_FAIL;
    bta_ftc_event(p_cb, BTA_FTC_LIST_EVT, &data);
    return;
  }
  bta_ftc_get_listing(p_cb, p_data->api_list.p_dir, p_data->api_list.p_param);
}

// Passes each piece of the listing to the application as it arrives and asks for the next until
// the listing is complete. The pieces are not joined here.
void bta_ftc_proc_list_data(tBTA_FTC_CB *p_cb, tBTA_FTC_OBX_EVT *p_evt) {
  UINT8 code = p_evt->rsp_code;
  p_cb->req_pending = FALSE;
  if (code != OBX_RSP_CONTINUE && code != OBX_RSP_OK) {
    bta_ftc_listing_err(&p_evt->p_pkt, bta_ftc_convert_obx_to_ftc_status(code));
    return;
  }
  if (p_cb->aborting != 0) {
    goep_free_pkt(&p_evt->p_pkt);
    if (code == OBX_RSP_OK)
      bta_ftc_obx_cmpl(p_cb, bta_ftc_abort_code(p_cb));
    else
      bta_ftc_send_abort_req(p_cb);
    return;
  }
  BOOLEAN first = p_cb->first_req_pkt;
  p_cb->first_req_pkt = FALSE;
  if (first && p_cb->sdp_service == UUID_SERVCLASS_PBAP_PSE) {
    // Copied into the control block because the first response may have no body, and so no event
    // to carry the parameters. The pending flag attaches them to the first list event that is
    // sent, and to no later one.
    bta_ftc_proc_pbap_param(&p_cb->pb_param, p_evt->p_pkt);
    p_cb->pb_param_pending = TRUE;
  }
  UINT8 *p_body = NULL;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  // Only the first response may lack a body, and only with Continue: the listing is then asked for
  // again. A missing body later on, or in a final response, ends the listing with BTA_FTC_NO_BODY.
  if (OBX_ReadBodyHdr(p_evt->p_pkt, &p_body, &len, &end) == 0) {
    if (first && code == OBX_RSP_CONTINUE) {
      goep_free_pkt(&p_evt->p_pkt);
      if (bta_ftc_send_get_req(p_cb) != OBX_RSP_OK)
        bta_ftc_listing_err(NULL, BTA_FTC_FAIL);
    } else {
      bta_ftc_listing_err(&p_evt->p_pkt, BTA_FTC_NO_BODY);
    }
    return;
  }
  /* a final response ends the listing, whichever body header it carried; so does the end of
   * the body in a Continue, and the operation is then aborted at the server */
  BOOLEAN final = end || code == OBX_RSP_OK;
  // The operation is marked as ended before the callback gets the last piece.
  if (final) {
    p_cb->obx_oper = BTA_FTC_OP_NONE;
    OBX_EndOperation(p_cb->obx_handle);
  }
  // An empty body in mid-listing gives no event, but the last response always gives one, even with
  // a length of 0, so that the application learns of the end.
  if (len != 0 || final) {
    tBTA_FTC data;
    memset(&data, 0, sizeof(data));
    // Points into the response packet, which is freed after the event: the callback has to copy
    // what it wants to keep.
    data.list.data = p_body;
    data.list.len = len;
    data.list.final = final;
    data.list.status = BTA_FTC_OK;
    if (p_cb->pb_param_pending) {
      data.list.p_param = &p_cb->pb_param;
      p_cb->pb_param_pending = FALSE;
    }
    bta_ftc_event(p_cb, BTA_FTC_LIST_EVT, &data);
  }
  goep_free_pkt(&p_evt->p_pkt);
  if (!final && bta_ftc_send_get_req(p_cb) != OBX_RSP_OK)
    bta_ftc_listing_err(NULL, BTA_FTC_FAIL);
}

/* ---- folders, remove, actions ---- */

static BOOLEAN bta_ftc_files_service(const tBTA_FTC_CB *p_cb) {
  return p_cb->sdp_service == UUID_SERVCLASS_OBEX_FILE_TRANSFER ||
         p_cb->sdp_service == UUID_SERVCLASS_PBAP_PSE;
}

/* Sends a SetPath with the name (none: no Name header); FALSE when it cannot be sent. */
static BOOLEAN bta_ftc_setpath(tBTA_FTC_CB *p_cb, UINT8 flags, const char *p_name) {
  BT_HDR *p_pkt = OBX_HdrInit(p_cb->obx_handle, BTA_FTC_REQ_PKT_SIZE);
  if (p_pkt == NULL)
    return FALSE;
  // The packet is freed here because it was not yet handed to the engine. After a failed
  // OBX_SetPathReq it is left alone, as with OBX_GetReq in bta_ftc_send_get_req.
  if (p_name != NULL && !OBX_AddUtf8NameHdr(p_pkt, (UINT8 *)p_name)) {
    GKI_freebuf(p_pkt);
    return FALSE;
  }
  if (OBX_SetPathReq(p_cb->obx_handle, flags, p_pkt) != OBX_SUCCESS)
    return FALSE;
  p_cb->req_pending = TRUE;
  return TRUE;
}

void bta_ftc_chdir(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  tBTA_FTC_API_CHDIR *p_ch = &p_data->api_chdir;
  if (p_cb->obx_oper != BTA_FTC_OP_NONE || !bta_ftc_files_service(p_cb)) {
    bta_ftc_status_event(p_cb, BTA_FTC_CHDIR_EVT, BTA_FTC_FAIL);
    return;
  }
  // Going up sends the backup flag without a name, going down sends the folder's name. Both forbid
  // creation, so a mistyped folder is refused by the server and not made; bta_ftc_mkdir passes no
  // flags for the opposite reason.
  BOOLEAN sent = p_ch->flag == BTA_FTC_FLAG_BACKUP
                     ? bta_ftc_setpath(p_cb, OBX_SPF_BACKUP | OBX_SPF_NO_CREATE, NULL)
                     : bta_ftc_setpath(p_cb, OBX_SPF_NO_CREATE, p_ch->p_dir);
  if (!sent) {
    bta_ftc_status_event(p_cb, BTA_FTC_CHDIR_EVT, BTA_FTC_FAIL);
    return;
  }
  p_cb->obx_oper = BTA_FTC_OP_CHDIR;
}

// The last test in the chain is also the one that sends. It is reached only with a name and no
// operation running, so a refused call leaves the connection untouched.
void bta_ftc_mkdir(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  const char *p_dir = p_data->api_mkdir.p_dir;
  tBTA_FTC_STATUS status = BTA_FTC_OK;
  if (p_dir[0] == 0)
    status = BTA_FTC_NOT_FOUND;
  else if (p_cb->obx_oper != BTA_FTC_OP_NONE)
    status = BTA_FTC_BUSY;
  else if (!bta_ftc_setpath(p_cb, 0, p_dir))
    status = BTA_FTC_FAIL;
  if (status != BTA_FTC_OK) {
    bta_ftc_status_event(p_cb, BTA_FTC_MKDIR_EVT, status);
    return;
  }
  p_cb->obx_oper = BTA_FTC_OP_MKDIR;
}

void bta_ftc_obx_setpath_rsp(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  UINT8 code = p_data->obx_evt.rsp_code;
  goep_free_pkt(&p_data->obx_evt.p_pkt);
  UINT8 oper = p_cb->obx_oper;
  if (oper != BTA_FTC_OP_CHDIR && oper != BTA_FTC_OP_MKDIR)
    return;
  p_cb->obx_oper = BTA_FTC_OP_NONE;
  p_cb->req_pending = FALSE;
  tBTA_FTC_STATUS status = code == OBX_RSP_OK ? BTA_FTC_OK : BTA_FTC_FAIL;
  bta_ftc_status_event(p_cb, oper == BTA_FTC_OP_MKDIR ? BTA_FTC_MKDIR_EVT : BTA_FTC_CHDIR_EVT,
                       status);
  // The listing follows the status event. It is wanted after a make folder too, since an OBEX
  // SetPath that creates a folder also enters it.
  if (status == BTA_FTC_OK && p_bta_ft_cfg->auto_file_list &&
      p_cb->sdp_service == UUID_SERVCLASS_OBEX_FILE_TRANSFER)
    bta_ftc_get_listing(p_cb, ".", NULL);
}

// A final Put with a Name header and no body is how OBEX asks for a deletion. The answer arrives
// in bta_ftc_obx_put_rsp, which knows it by BTA_FTC_OP_DELETE.
void bta_ftc_remove(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  const char *p_name = p_data->api_remove.p_name;
  tBTA_FTC_STATUS status = BTA_FTC_OK;
  BT_HDR *p_pkt = NULL;
  if (p_name[0] == 0) {
    status = BTA_FTC_NOT_FOUND;
  } else if (p_cb->obx_oper != BTA_FTC_OP_NONE) {
    status = BTA_FTC_BUSY;
  } else {
    p_pkt = OBX_HdrInit(p_cb->obx_handle, BTA_FTC_REQ_PKT_SIZE);
    if (p_pkt == NULL || !OBX_AddUtf8NameHdr(p_pkt, (UINT8 *)p_name)) {
      goep_free_pkt(&p_pkt);
      status = BTA_FTC_FAIL;
    } else if (OBX_PutReq(p_cb->obx_handle, TRUE, p_pkt) != OBX_SUCCESS) {
      status = BTA_FTC_FAIL;
    }
  }
  if (status != BTA_FTC_OK) {
    bta_ftc_status_event(p_cb, BTA_FTC_REMOVE_EVT, status);
    return;
  }
  p_cb->req_pending = TRUE;
  p_cb->obx_oper = BTA_FTC_OP_DELETE;
}

void bta_ftc_api_action(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  tBTA_FTC_API_ACTION *p_act = &p_data->api_action;
  // The action number is the distance from the copy event, so events and actions must keep the
  // same order. An action beyond BTA_FTC_ACT_PERMISSION has no event of its own and is reported as
  // a failed copy.
  tBTA_FTC_EVT event =
      (tBTA_FTC_EVT)(BTA_FTC_COPY_EVT +
                     (p_act->action <= BTA_FTC_ACT_PERMISSION ? p_act->action : BTA_FTC_ACT_COPY));
  if (p_cb->obx_oper != BTA_FTC_OP_NONE || p_act->action > BTA_FTC_ACT_PERMISSION) {
    bta_ftc_status_event(p_cb, event, BTA_FTC_FAIL);
    return;
  }
  BT_HDR *p_pkt = OBX_HdrInit(p_cb->obx_handle, BTA_FTC_REQ_PKT_SIZE);
  BOOLEAN ok = p_pkt != NULL && OBX_AddUtf8NameHdr(p_pkt, (UINT8 *)p_act->p_src);
  // A permission change carries three permission bytes, while copy and move carry a destination
  // name.
  if (ok)
    ok = p_act->action == BTA_FTC_ACT_PERMISSION
             ? OBX_AddPermissionHdr(p_pkt, p_act->permission[0], p_act->permission[1],
                                    p_act->permission[2])
             : OBX_AddUtf8DestNameHdr(p_pkt, (UINT8 *)p_act->p_dest);
  if (!ok) {
    goep_free_pkt(&p_pkt);
    bta_ftc_status_event(p_cb, event, BTA_FTC_FAIL);
    return;
  }
  if (OBX_ActionReq(p_cb->obx_handle, p_act->action, p_pkt) != OBX_SUCCESS) {
    bta_ftc_status_event(p_cb, event, BTA_FTC_FAIL);
    return;
  }
  p_cb->req_pending = TRUE;
  // Uses the same numbering as the event above; bta_ftc_obx_action_rsp turns it back into the
  // event.
  p_cb->obx_oper = (UINT8)(BTA_FTC_OP_COPY + p_act->action);
}

void bta_ftc_obx_action_rsp(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  UINT8 code = p_data->obx_evt.rsp_code;
  goep_free_pkt(&p_data->obx_evt.p_pkt);
  UINT8 oper = p_cb->obx_oper;
  // A response that arrives when no action is running is dropped once its packet is freed.
  if (oper < BTA_FTC_OP_COPY || oper > BTA_FTC_OP_PERMISSION)
    return;
  p_cb->obx_oper = BTA_FTC_OP_NONE;
  p_cb->req_pending = FALSE;
  tBTA_FTC_STATUS status = code == OBX_RSP_OK ? BTA_FTC_OK : BTA_FTC_FAIL;
  bta_ftc_status_event(p_cb, (tBTA_FTC_EVT)(BTA_FTC_COPY_EVT + oper - BTA_FTC_OP_COPY), status);
  // A permission change is left out because it neither adds nor removes a name in the folder.
  if (status == BTA_FTC_OK && oper != BTA_FTC_OP_PERMISSION && p_bta_ft_cfg->auto_file_list &&
      p_cb->sdp_service == UUID_SERVCLASS_OBEX_FILE_TRANSFER)
    bta_ftc_get_listing(p_cb, ".", NULL);
}

/* ---- abort ---- */

void bta_ftc_abort(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  // With nothing running there is nothing to abort, and no event is sent.
  if (p_cb->obx_oper == BTA_FTC_OP_NONE)
    return;
  p_cb->aborting = BTA_FTC_ABORT_REQ_NOT_SENT;
  // The Abort goes out at once if no request is unanswered or if the first one still is. Otherwise
  // it waits, and the handler of the outstanding response sends it, or ends the operation if that
  // response was the last.
  if (!p_cb->req_pending || p_cb->first_req_pkt)
    bta_ftc_send_abort_req(p_cb);
}

void bta_ftc_obx_abort_rsp(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  bta_sys_stop_timer(&p_cb->rsp_timer);
  goep_free_pkt(&p_data->obx_evt.p_pkt);
  p_cb->req_pending = FALSE;
  // The operation ended before the server answered the Abort, so only the abort state is cleared
  // and no second closing event is sent.
  if (p_cb->obx_oper == BTA_FTC_OP_NONE) {
    p_cb->aborting = 0;
    return;
  }
  // While a call-out runs it may still be using the file and the packet, so they cannot be
  // released yet. The response is only noted, and the call-out's answer completes the abort.
  if (!p_cb->cout_active)
    bta_ftc_obx_cmpl(p_cb, bta_ftc_abort_code(p_cb));
  else
    p_cb->aborting |= BTA_FTC_ABORT_RSP_RCVD;
}
