/* The folder-browsing server's requests: PUT (files and deletes), GET (files and folder
 * listings), SETPATH, and the answers they wait for. A peer's name becomes part of a path only
 * when it is one plain component (no separator, no "..", no NUL), so every path is the root
 * followed by plain components; paths are joined with '/' and hold at most 255 characters. The
 * server reaches files only through its user's callbacks, which decide how links are followed. */
#include <string.h>

#include "stack/ftp/ftp_int.h"

// Serves one peer operation at a time as a state machine in tFTP_SRVR_CB, with obx_oper naming
// what is running. A Put, Get or SetPath handler takes the packet from its event, checks it, then
// answers, asks the user or starts a file callback with cout_active set. The matching ftp_srvr_ci_
// function clears that flag, carries the operation on and sends the answer once a packet is done.
// The control block keeps the open file, the held packet and the name buffers between these steps.
// A PUT waits for ftp_srvr_api_accessrsp before its open, a GET after it. The clean functions end
// an operation.
#define FTP_FOLDER_LISTING_TYPE "x-obex/folder-listing"
#define FTP_OPEN_PUT 0x1102 /* read-write, created, truncated */
#define FTP_OPEN_GET 0x0000 /* read only */
#define FTP_SEPARATOR '/'

/* ---- names and paths ---- */

static BOOLEAN ftp_getbuf(char **pp, UINT16 size) {
  // A buffer that is already there is reused and only emptied. The size counts at the first
  // allocation alone, so a given pointer must be asked for with the same size each time, as p_name
  // and p_path are here.
  if (*pp == NULL)
    *pp = (char *)GKI_getbuf(size);
  if (*pp == NULL)
    return FALSE;
  (*pp)[0] = 0;
  return TRUE;
}

// Clearing the pointer makes a second call do nothing and lets ftp_getbuf allocate afresh.
static void ftp_freebuf(char **pp) {
  if (*pp != NULL) {
    GKI_freebuf(*pp);
    *pp = NULL;
  }
}

void ftp_srvr_free_names(tFTP_SRVR_CB *p_cb) {
  ftp_freebuf(&p_cb->p_name);
  ftp_freebuf(&p_cb->p_path);
}

/* The request's Name into p_name: OBX response code, 0 when a name (or none) was read. */
static UINT8 ftp_srvr_read_name(tFTP_SRVR_CB *p_cb, BT_HDR *p_pkt, BOOLEAN *p_present) {
  *p_present = FALSE;
  if (!ftp_getbuf(&p_cb->p_name, FTP_NAME_LEN))
    return OBX_RSP_INTERNAL_SERVER_ERROR;
  // The limit is one less than the buffer, which leaves a byte for the closing NUL.
  tGOEP_NAME result = goep_read_name(p_pkt, OBX_HI_NAME, p_cb->p_name, FTP_NAME_LEN - 1, FALSE);
  if (result == GOEP_NAME_BAD) {
    FTP_TRACE_WARNING("ftp_srvr_: name refused");
    return OBX_RSP_BAD_REQUEST;
  }
  *p_present = result == GOEP_NAME_OK && p_cb->p_name[0] != 0;
  // An empty Name counts as none: a PUT with it is refused, while a listing with it shows the
  // working folder.
  return 0;
}

/* folder '/' name into p_path; FALSE when it would exceed 255 characters. */
static BOOLEAN ftp_srvr_join(tFTP_SRVR_CB *p_cb, const char *p_folder, const char *p_name) {
  size_t fl = strlen(p_folder), nl = strlen(p_name);
  // The sum leaves out the closing NUL, for which the buffer has one byte more. With a folder of
  // 200 characters a name of 54 gives 255 and fits, and one of 55 gives 256 and is refused. A
  // failed allocation gives the same FALSE, so callers cannot tell the two apart.
  if (fl + 1 + nl > FTP_MAX_PATH || !ftp_getbuf(&p_cb->p_path, FTP_MAX_PATH + 1))
    return FALSE;
  memmove(p_cb->p_path, p_folder, fl);
  p_cb->p_path[fl] = FTP_SEPARATOR;
  // Copying nl + 1 bytes brings the name's NUL along and ends the path.
  memcpy(p_cb->p_path + fl + 1, p_name, nl + 1);
  return TRUE;
}

/* The working folder is the root or below it, and a name is one plain component: a path made
 * from them stays under the root. This is the last line of defence should either change. */
static BOOLEAN ftp_srvr_in_root(tFTP_SRVR_CB *p_cb, const char *p_path) {
  size_t rl = strlen(p_cb->p_rootpath);
  // A matching prefix is not enough: with the root "/a/b" the path "/a/bc" matches four
  // characters, but the next one is neither the end nor a separator, so it is refused. A path
  // shorter than the root already fails strncmp, and p_path[rl] is then not read.
  BOOLEAN ok = strncmp(p_path, p_cb->p_rootpath, rl) == 0 &&
               (p_path[rl] == 0 || p_path[rl] == FTP_SEPARATOR);
  // At each turn p stands on a separator, and the component runs to the next separator or to the
  // end. An empty component is refused as well as "." and "..", so a doubled or trailing separator
  // below the root fails.
  for (const char *p = p_path + rl; ok && *p != 0;) {
    const char *p_comp = p + 1, *p_end = strchr(p_comp, FTP_SEPARATOR);
    size_t len = p_end != NULL ? (size_t)(p_end - p_comp) : strlen(p_comp);
    ok = len != 0 && !(len == 1 && p_comp[0] == '.') &&
         !(len == 2 && p_comp[0] == '.' && p_comp[1] == '.');
    p = p_comp + len;
  }
  if (ok)
    return TRUE;
  FTP_TRACE_WARNING("ftp_srvr_: path outside the root refused [%s]", p_path);
  return FALSE;
}

static tGOEP_STATUS ftp_access(const char *p_path, UINT16 mode, BOOLEAN *p_is_dir, UINT8 app_id) {
  BOOLEAN is_dir = FALSE;
  // Without an access callback the answer is GOEP_FAIL and "not a folder", so requests that depend
  // on the check are refused. is_dir starts as FALSE, which gives the caller a defined value even
  // when the callback leaves it alone.
  tGOEP_STATUS status = ftp_cb.fs_cbacks.p_access != NULL
                            ? ftp_cb.fs_cbacks.p_access(p_path, mode, &is_dir, app_id)
                            : GOEP_FAIL;
  if (p_is_dir != NULL)
    *p_is_dir = is_dir;
  return status;
}

/* ---- PUT ---- */

void ftp_srvr_clean_getput(tFTP_SRVR_CB *p_cb, BOOLEAN is_aborted) {
  goep_free_pkt(&p_cb->obx.p_pkt);
  // The descriptor shows whether there is anything to undo. Setting it to FTP_FD_NONE afterwards
  // keeps a second call from closing the same file twice.
  if (p_cb->fd != FTP_FD_NONE) {
    if (ftp_cb.fs_cbacks.p_close != NULL)
      ftp_cb.fs_cbacks.p_close(p_cb->fd, p_cb->app_id);
    p_cb->fd = FTP_FD_NONE;
    // A half-written file is removed only after it was closed, and only if this PUT had opened it.
    // A PUT refused before its open therefore leaves a file of the same name in place. The test
    // needs obx_oper and p_path, so both are reset further down.
    if (is_aborted && p_cb->obx_oper == FTP_OP_PUT_FILE && p_cb->p_path != NULL &&
        ftp_cb.fs_cbacks.p_unlink != NULL) {
      tGOEP_STATUS status = ftp_cb.fs_cbacks.p_unlink(p_cb->p_path, p_cb->app_id);
      FTP_TRACE_WARNING("ftp_srvr_: Remove ABORTED Push File Operation [%s], status 0x%02x",
                        p_cb->p_path, status);
    }
  }
  ftp_srvr_free_names(p_cb);
  p_cb->obx_oper = FTP_OP_NONE;
  p_cb->acc_active = FTP_OPER_NONE;
  p_cb->obx.bytes_left = 0;
  p_cb->obx.offset = 0;
  p_cb->file_length = FTP_LEN_UNKNOWN;
}

// For final answers only, since the operation is over when it returns; OBX_RSP_CONTINUE goes
// straight through OBX_PutRsp. With aborted set, the partly written file is removed too.
static void ftp_srvr_put_rsp(tFTP_SRVR_CB *p_cb, UINT8 rsp, BOOLEAN aborted) {
  ftp_srvr_clean_getput(p_cb, aborted);
  OBX_PutRsp(p_cb->obx_handle, rsp, NULL);
}

static void ftp_srvr_remove(tFTP_SRVR_CB *p_cb) {
  BOOLEAN is_dir = FALSE;
  // This first check also tells a folder from a file, which picks p_rmdir or p_unlink below. Every
  // failure except GOEP_EACCES is reported as not found.
  tGOEP_STATUS status = ftp_access(p_cb->p_path, FTP_ACC_RDWR, &is_dir, p_cb->app_id);
  UINT8 rsp;
  if (status != GOEP_OK) {
    rsp = status == GOEP_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND;
  } else {
    if (is_dir)
      status = ftp_cb.fs_cbacks.p_rmdir != NULL
                   ? ftp_cb.fs_cbacks.p_rmdir(p_cb->p_path, p_cb->app_id)
                   : GOEP_FAIL;
    else
      status = ftp_cb.fs_cbacks.p_unlink != NULL
                   ? ftp_cb.fs_cbacks.p_unlink(p_cb->p_path, p_cb->app_id)
                   : GOEP_FAIL;
    // A folder that still has entries gets its own code, so the peer can tell it from a general
    // failure. Nothing is deleted recursively here.
    rsp = status == GOEP_OK          ? OBX_RSP_OK
          : status == GOEP_ENOTEMPTY ? OBX_RSP_PRECONDITION_FAILED
                                     : OBX_RSP_INTERNAL_SERVER_ERROR;
    if (status != GOEP_OK)
      FTP_TRACE_WARNING("ftp_srvr_remove: failed on folder: %s (error=%d)", p_cb->p_path, status);
  }
  ftp_srvr_put_rsp(p_cb, rsp, FALSE);
}

/* Writes the body of the held Put packet: one body header is written, none counts as written,
 * more than one ends the transfer. */
static void ftp_srvr_write_body(tFTP_SRVR_CB *p_cb) {
  UINT8 *p_body = NULL;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  UINT8 num = OBX_ReadBodyHdr(p_cb->obx.p_pkt, &p_body, &len, &end);
  p_cb->obx.offset = 0;
  if (num > 1) {
    ftp_srvr_put_rsp(p_cb, OBX_RSP_BAD_REQUEST, TRUE);
  } else if (num == 1 && len != 0) {
    // offset keeps the length of this body for the progress event in ftp_srvr_ci_write. p_body
    // points into the held packet, so the packet has to stay until the write has completed.
    p_cb->obx.offset = len;
    p_cb->cout_active = TRUE;
    ftp_cb.fs_cbacks.p_write(p_cb->fd, p_body, (INT16)len, FTP_SRVR_CI_WRITE_EVT, p_cb->app_id);
  } else {
    // No body, or an empty one, needs no write and no callback, so the packet is released and
    // answered here. A PUT whose only packet is final and has no body thus ends with OBX_RSP_OK
    // and the created file stays.
    goep_free_pkt(&p_cb->obx.p_pkt);
    if (p_cb->obx.final_pkt)
      ftp_srvr_put_rsp(p_cb, OBX_RSP_OK, FALSE);
    else
      OBX_PutRsp(p_cb->obx_handle, OBX_RSP_CONTINUE, NULL);
  }
}

void ftp_srvr_obx_put(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data) {
  tFTP_SRVR_OBX_EVENT *p_evt = &p_data->obx_evt;
  BT_HDR *p_pkt = p_evt->p_pkt;
  // The handler owns the packet from here on; clearing the event's pointer keeps the event's owner
  // from freeing it as well. Each path below must free it or put it into obx.p_pkt.
  p_evt->p_pkt = NULL;
  if (p_pkt == NULL)
    return;
  if (p_cb->obx_oper == FTP_OP_PUT_FILE) {
    UINT8 num = 0;
    OBX_ReadNumHdrs(p_pkt, &num);
    // A follow-up packet is accepted only when the file is open, the previous write is done and
    // its packet is released, and it must carry exactly one header. Anything else ends the whole
    // PUT and removes an opened file.
    if (p_cb->fd != FTP_FD_NONE && !p_cb->cout_active && p_cb->obx.p_pkt == NULL && num == 1) {
      p_cb->obx.p_pkt = p_pkt;
      p_cb->obx.final_pkt = p_evt->param.put.final;
      ftp_srvr_write_body(p_cb);
    } else {
      GKI_freebuf(p_pkt);
      ftp_srvr_put_rsp(p_cb, OBX_RSP_BAD_REQUEST, TRUE);
    }
    return;
  }
  // Another operation is running, so only this request is refused and the control block is left as
  // it is.
  if (p_cb->obx_oper != FTP_OP_NONE) {
    GKI_freebuf(p_pkt);
    OBX_PutRsp(p_evt->handle, OBX_RSP_BAD_REQUEST, NULL);
    return;
  }
  BOOLEAN present;
  UINT8 rsp = ftp_srvr_read_name(p_cb, p_pkt, &present);
  if (rsp == 0 && !present)
    rsp = OBX_RSP_BAD_REQUEST;
  if (rsp != 0) {
    GKI_freebuf(p_pkt);
    ftp_srvr_put_rsp(p_cb, rsp, FALSE);
    return;
  }
  // A delete is carried out without asking the user through FTP_SRVR_ACCESS_EVT; only the access
  // callback has a say.
  if (p_evt->param.put.type == OBX_PT_DELETE) {
    GKI_freebuf(p_pkt);
    if (!ftp_srvr_join(p_cb, p_cb->p_workdir, p_cb->p_name))
      ftp_srvr_put_rsp(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR, FALSE);
    else if (!ftp_srvr_in_root(p_cb, p_cb->p_path))
      ftp_srvr_put_rsp(p_cb, OBX_RSP_BAD_REQUEST, FALSE);
    else
      ftp_srvr_remove(p_cb);
    return;
  }
  // The folder is checked, not the file, because the file may not exist yet.
  if (ftp_access(p_cb->p_workdir, FTP_ACC_RDWR, NULL, p_cb->app_id) != GOEP_OK) {
    GKI_freebuf(p_pkt);
    ftp_srvr_put_rsp(p_cb, OBX_RSP_UNAUTHORIZED, FALSE);
    return;
  }
  if (!ftp_srvr_join(p_cb, p_cb->p_workdir, p_cb->p_name)) {
    GKI_freebuf(p_pkt);
    ftp_srvr_put_rsp(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR, FALSE);
    return;
  }
  if (!ftp_srvr_in_root(p_cb, p_cb->p_path)) {
    GKI_freebuf(p_pkt);
    ftp_srvr_put_rsp(p_cb, OBX_RSP_BAD_REQUEST, FALSE);
    return;
  }
  UINT32 length;
  // The length is what the peer announces. It goes to the user, to the open and into progress
  // events, but is not compared with the bytes received.
  p_cb->file_length = OBX_ReadLengthHdr(p_pkt, &length) ? length : FTP_LEN_UNKNOWN;
  p_cb->obx_oper = FTP_OP_PUT_FILE;
  // The first packet may already hold body data. It is kept through the user's decision and the
  // open, and ftp_srvr_ci_open then writes it.
  p_cb->obx.p_pkt = p_pkt;
  p_cb->obx.final_pkt = p_evt->param.put.final;
  /* The user decides before anything is opened: a forbidden PUT leaves an existing file as it
   * was. */
  p_cb->acc_active = FTP_OPER_PUT;
  tFTP_SRVR data;
  memset(&data, 0, sizeof(data));
  // This points at the control block's own buffer, which is freed when the operation ends.
  data.access.p_name = p_cb->p_name;
  data.access.size = p_cb->file_length;
  data.access.oper = FTP_OPER_PUT;
  if (p_cb->p_cback != NULL)
    p_cb->p_cback(FTP_SRVR_ACCESS_EVT, &data);
}

void ftp_srvr_ci_write(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data) {
  p_cb->cout_active = FALSE;
  // The operation may have ended while the write was running; its late completion then only clears
  // cout_active.
  if (p_cb->obx_oper != FTP_OP_PUT_FILE)
    return;
  // The written bytes lay in this packet, so it can go only now. The next Put is refused as long
  // as it is held.
  goep_free_pkt(&p_cb->obx.p_pkt);
  if (p_data->write_rsp.status != GOEP_OK) {
    ftp_srvr_put_rsp(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR, TRUE);
    return;
  }
  tFTP_SRVR data;
  memset(&data, 0, sizeof(data));
  data.prog.file_size = p_cb->file_length;
  // The count is for this packet alone, not a running total.
  data.prog.bytes = p_cb->obx.offset;
  if (p_cb->p_cback != NULL)
    p_cb->p_cback(FTP_SRVR_PROGRESS_EVT, &data);
  if (p_cb->obx.final_pkt)
    ftp_srvr_put_rsp(p_cb, OBX_RSP_OK, FALSE);
  else
    OBX_PutRsp(p_cb->obx_handle, OBX_RSP_CONTINUE, NULL);
}

/* ---- GET of a file ---- */

static void ftp_srvr_get_rsp_err(tFTP_SRVR_CB *p_cb, UINT8 rsp) {
  ftp_srvr_clean_getput(p_cb, FALSE);
  OBX_GetRsp(p_cb->obx_handle, rsp, NULL);
}

static void ftp_srvr_read_next(tFTP_SRVR_CB *p_cb) {
  // The file is read straight into the response packet: OBX_AddBodyStart returns where the data
  // goes and sets bytes_left to the room there. A failure of either step ends the GET.
  p_cb->obx.p_pkt = OBX_HdrInit(p_cb->obx_handle, p_cb->peer_mtu);
  p_cb->obx.p_start = NULL;
  if (p_cb->obx.p_pkt != NULL) {
    p_cb->obx.offset = 0;
    p_cb->obx.bytes_left = 0; /* 0 asks for all the room */
    p_cb->obx.p_start = OBX_AddBodyStart(p_cb->obx.p_pkt, &p_cb->obx.bytes_left);
  }
  if (p_cb->obx.p_start == NULL) {
    ftp_srvr_get_rsp_err(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  p_cb->cout_active = TRUE;
  ftp_cb.fs_cbacks.p_read(p_cb->fd, p_cb->obx.p_start, (INT16)p_cb->obx.bytes_left,
                          FTP_SRVR_CI_READ_EVT, p_cb->app_id);
}

void ftp_srvr_ci_read(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data) {
  p_cb->cout_active = FALSE;
  tGOEP_READ_RSP *p_rsp = &p_data->read_rsp;
  if (p_cb->obx_oper != FTP_OP_GET_FILE || p_cb->obx.p_pkt == NULL)
    return;
  // End of file maps to the final OBX_RSP_OK and can come with data, so the last bytes travel in
  // the packet that closes the body.
  UINT8 rsp = p_rsp->status == GOEP_OK    ? OBX_RSP_CONTINUE
              : p_rsp->status == GOEP_EOF ? OBX_RSP_OK
                                          : OBX_RSP_INTERNAL_SERVER_ERROR;
  if (rsp == OBX_RSP_INTERNAL_SERVER_ERROR) {
    ftp_srvr_get_rsp_err(p_cb, rsp);
    return;
  }
  // A count above the room offered is cut down: with 500 bytes of room a reported 600 becomes 500.
  UINT16 num = p_rsp->bytes_read > p_cb->obx.bytes_left ? p_cb->obx.bytes_left : p_rsp->bytes_read;
  BT_HDR *p_pkt = p_cb->obx.p_pkt;
  // The packet is detached before the cleaning below, which would otherwise free it before it is
  // sent. The progress event also comes before the cleaning, as that resets file_length.
  p_cb->obx.p_pkt = NULL;
  OBX_AddBodyEnd(p_pkt, p_cb->obx.p_start, num, rsp == OBX_RSP_OK);
  if (num != 0) {
    tFTP_SRVR data;
    memset(&data, 0, sizeof(data));
    data.prog.file_size = p_cb->file_length;
    data.prog.bytes = num;
    if (p_cb->p_cback != NULL)
      p_cb->p_cback(FTP_SRVR_PROGRESS_EVT, &data);
  }
  if (rsp == OBX_RSP_OK)
    ftp_srvr_clean_getput(p_cb, FALSE);
  OBX_GetRsp(p_cb->obx_handle, rsp, p_pkt);
}

/* ---- folder listing ---- */

void ftp_srvr_clean_list(tFTP_SRVR_CB *p_cb) {
  p_cb->obx_oper = FTP_OP_NONE;
  p_cb->dir.sent = 0;
  if (p_cb->dir.p_entry != NULL) {
    GKI_freebuf(p_cb->dir.p_entry);
    p_cb->dir.p_entry = NULL;
  }
  goep_free_pkt(&p_cb->obx.p_pkt);
  ftp_srvr_free_names(p_cb);
}

static void ftp_srvr_end_of_list(tFTP_SRVR_CB *p_cb, UINT8 rsp) {
  // The packet is finished first, because cleaning frees whatever obx.p_pkt still holds. After
  // OBX_RSP_CONTINUE the path, the entry and the sent count stay for the peer's next Get; any
  // other code ends the listing.
  BT_HDR *p_pkt = goep_list_end(&p_cb->obx, rsp);
  if (rsp != OBX_RSP_CONTINUE)
    ftp_srvr_clean_list(p_cb);
  OBX_GetRsp(p_cb->obx_handle, rsp, p_pkt);
}

// Asks for one entry, which arrives in dir.p_entry and is reported to ftp_srvr_ci_direntry. The
// walk overwrites that single buffer, so the entry in it must be dealt with before the next is
// asked for.
static void ftp_srvr_next_entry(tFTP_SRVR_CB *p_cb, BOOLEAN first) {
  p_cb->cout_active = TRUE;
  ftp_cb.fs_cbacks.p_dirent(p_cb->p_path, first, p_cb->dir.p_entry, FTP_SRVR_CI_DIRENTRY_EVT,
                            p_cb->app_id);
}

/* Puts the walked entry into the packet: PARTIAL_CONTENT when the walk goes on, CONTINUE when
 * the packet is full (the entry opens the next one), or an error. */
static UINT8 ftp_srvr_add_list_entry(tFTP_SRVR_CB *p_cb) {
  tGOEP_DIRENTRY *p_entry = p_cb->dir.p_entry;
  const char *p_ename = p_entry->p_name;
  // Entries without a name and the two dot entries are skipped: they go on as a zero-length text,
  // so the walk simply continues.
  BOOLEAN skip = p_ename[0] == 0 || strcmp(p_ename, ".") == 0 || strcmp(p_ename, "..") == 0;
  UINT16 len = 0;
  char *p_text = NULL;
  if (!skip) {
    p_text = (char *)GKI_getbuf(GOEP_LIST_ENTRY_SCRATCH);
    if (p_text == NULL)
      return OBX_RSP_INTERNAL_SERVER_ERROR;
    len = goep_list_entry_text(p_text, GOEP_LIST_ENTRY_SCRATCH, p_ename, p_entry->filesize,
                               p_entry->crtime, p_entry->mode);
  }
  // dir.sent carries the progress within one entry from packet to packet. The text is built again
  // from the kept entry each time, so nothing but the entry and this count has to survive.
  UINT8 put = goep_list_put(&p_cb->obx, p_text, len, &p_cb->dir.sent);
  if (p_text != NULL)
    GKI_freebuf(p_text);
  /* A packet that is full sends the entry, or its rest, on in the next one. */
  if (put == OBX_RSP_CONTINUE || put == OBX_RSP_INTERNAL_SERVER_ERROR)
    return put;
  if (put == 0)
    FTP_TRACE_WARNING("ftp_srvr_add_list_entry: entry of %d bytes left out", len);
  // Reached only when the entry is finished with. Asking earlier would overwrite an entry whose
  // rest is still to be sent.
  ftp_srvr_next_entry(p_cb, FALSE);
  return OBX_RSP_PARTIAL_CONTENT;
}

/* A listing's first packet (`first`) or its next one. */
static void ftp_srvr_getdirlist(tFTP_SRVR_CB *p_cb, BOOLEAN has_name, BOOLEAN first) {
  if (first) {
    if (has_name) {
      if (!ftp_srvr_join(p_cb, p_cb->p_workdir, p_cb->p_name)) {
        ftp_srvr_end_of_list(p_cb, OBX_RSP_BAD_REQUEST);
        return;
      }
      BOOLEAN is_dir = FALSE;
      if (ftp_access(p_cb->p_path, FTP_ACC_EXIST, &is_dir, p_cb->app_id) != GOEP_OK || !is_dir) {
        ftp_srvr_end_of_list(p_cb, OBX_RSP_NOT_FOUND);
        return;
      }
      if (!ftp_srvr_in_root(p_cb, p_cb->p_path)) {
        ftp_srvr_end_of_list(p_cb, OBX_RSP_BAD_REQUEST);
        return;
      }
    } else {
      // Without a name the working folder is listed. It is copied to p_path because the walk reads
      // p_path for each entry, over all packets.
      if (!ftp_getbuf(&p_cb->p_path, FTP_MAX_PATH + 1)) {
        ftp_srvr_end_of_list(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR);
        return;
      }
      strcpy(p_cb->p_path, p_cb->p_workdir);
    }
    // Worked out once and kept, since goep_list_start needs it for each packet of the listing.
    p_cb->dir.is_root = strcmp(p_cb->p_path, p_cb->p_rootpath) == 0;
  }
  if (p_cb->dir.p_entry == NULL) {
    // The entry and its name share one allocation, with the name right behind the structure, so a
    // single free releases both. Only the structure is zeroed, hence the separate empty string.
    p_cb->dir.p_entry = (tGOEP_DIRENTRY *)GKI_getbuf(sizeof(tGOEP_DIRENTRY) + FTP_ENTRY_NAME_LEN);
    if (p_cb->dir.p_entry != NULL) {
      memset(p_cb->dir.p_entry, 0, sizeof(tGOEP_DIRENTRY));
      p_cb->dir.p_entry->p_name = (char *)(p_cb->dir.p_entry + 1);
      p_cb->dir.p_entry->p_name[0] = 0;
    }
  }
  p_cb->obx.p_pkt = OBX_HdrInit(p_cb->obx_handle, p_cb->peer_mtu);
  if (p_cb->obx.p_pkt == NULL || p_cb->dir.p_entry == NULL) {
    ftp_srvr_end_of_list(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  if (!goep_list_start(&p_cb->obx, first, p_cb->dir.is_root)) {
    ftp_srvr_end_of_list(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  if (first) {
    // Set before the walk starts, because ftp_srvr_ci_direntry drops completions when no listing
    // is running.
    p_cb->obx_oper = FTP_OP_LISTING;
    FTP_TRACE_EVENT("ftp_srvr_getdirlist: Name [%s]", p_cb->p_path);
    ftp_srvr_next_entry(p_cb, TRUE);
    return;
  }
  // The entry that did not fit the last packet, or its rest, goes in before the walk resumes. No
  // answer is sent while the result is PARTIAL_CONTENT, as further entries may still fit.
  UINT8 rsp = ftp_srvr_add_list_entry(p_cb);
  if (rsp != OBX_RSP_PARTIAL_CONTENT)
    ftp_srvr_end_of_list(p_cb, rsp);
}

void ftp_srvr_ci_direntry(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data) {
  p_cb->cout_active = FALSE;
  if (p_cb->obx_oper != FTP_OP_LISTING || p_cb->obx.p_pkt == NULL)
    return;
  switch (p_data->dirent_rsp.status) {
    case GOEP_OK: {
      UINT8 rsp = ftp_srvr_add_list_entry(p_cb);
      if (rsp != OBX_RSP_PARTIAL_CONTENT)
        ftp_srvr_end_of_list(p_cb, rsp);
      break;
    }
    // The end of the folder is the normal finish. GOEP_FAIL gives up the listing, while any other
    // status costs just the one entry.
    case GOEP_EODIR:
      ftp_srvr_end_of_list(p_cb, OBX_RSP_OK);
      break;
    case GOEP_FAIL:
      ftp_srvr_end_of_list(p_cb, OBX_RSP_NOT_FOUND);
      break;
    default:
      /* An entry whose attributes cannot be read is left out. */
      ftp_srvr_next_entry(p_cb, FALSE);
      break;
  }
}

/* ---- GET ---- */

void ftp_srvr_obx_get(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data) {
  tFTP_SRVR_OBX_EVENT *p_evt = &p_data->obx_evt;
  BT_HDR *p_pkt = p_evt->p_pkt;
  p_evt->p_pkt = NULL;
  if (p_cb->obx_oper == FTP_OP_LISTING) {
    // The next packet is started only after the last one has gone out and no entry is pending; a
    // Get that comes too early ends the listing.
    if (!p_cb->cout_active && p_cb->obx.p_pkt == NULL)
      ftp_srvr_getdirlist(p_cb, FALSE, FALSE);
    else
      ftp_srvr_end_of_list(p_cb, OBX_RSP_BAD_REQUEST);
  } else if (p_cb->obx_oper == FTP_OP_GET_FILE) {
    // acc_active must be clear as well, so nothing is read before the user has allowed the file.
    if (p_cb->fd != FTP_FD_NONE && !p_cb->cout_active && p_cb->acc_active == FTP_OPER_NONE &&
        p_cb->obx.p_pkt == NULL)
      ftp_srvr_read_next(p_cb);
    else
      ftp_srvr_get_rsp_err(p_cb, OBX_RSP_BAD_REQUEST);
  } else if (p_cb->obx_oper != FTP_OP_NONE || p_pkt == NULL) {
    OBX_GetRsp(p_evt->handle, OBX_RSP_BAD_REQUEST, NULL);
  } else {
    BOOLEAN present;
    UINT8 rsp = ftp_srvr_read_name(p_cb, p_pkt, &present);
    if (rsp != 0) {
      ftp_srvr_get_rsp_err(p_cb, rsp);
    } else if (goep_type_hdr_is(p_pkt, FTP_FOLDER_LISTING_TYPE, FALSE)) {
      // Listings are sorted out before the name is required, because they may come without one.
      ftp_srvr_getdirlist(p_cb, present, TRUE);
    } else if (!present) {
      ftp_srvr_get_rsp_err(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR);
    } else if (!ftp_srvr_join(p_cb, p_cb->p_workdir, p_cb->p_name)) {
      ftp_srvr_get_rsp_err(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR);
    } else if (!ftp_srvr_in_root(p_cb, p_cb->p_path)) {
      ftp_srvr_get_rsp_err(p_cb, OBX_RSP_BAD_REQUEST);
    } else {
      FTP_TRACE_EVENT("FTS GET FILE: Name [%s]", p_cb->p_path);
      p_cb->obx_oper = FTP_OP_GET_FILE;
      // Opening for reading changes nothing on disk and yields the size, so the user is asked
      // afterwards, in ftp_srvr_ci_open.
      p_cb->cout_active = TRUE;
      ftp_cb.fs_cbacks.p_open((const UINT8 *)p_cb->p_path, FTP_OPEN_GET, 0, FTP_SRVR_CI_OPEN_EVT,
                              p_cb->app_id);
    }
  }
  // The request packet is not needed beyond this call on any path, since the name has been copied
  // to p_name.
  if (p_pkt != NULL)
    GKI_freebuf(p_pkt);
}

void ftp_srvr_ci_open(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data) {
  tGOEP_OPEN_RSP *p_rsp = &p_data->open_rsp;
  p_cb->cout_active = FALSE;
  if (p_cb->obx_oper == FTP_OP_PUT_FILE) {
    if (p_rsp->status != GOEP_OK) {
      UINT8 rsp = p_rsp->status == GOEP_EACCES     ? OBX_RSP_UNAUTHORIZED
                  : p_rsp->status == GOEP_ENOSPACE ? OBX_RSP_DATABASE_FULL
                                                   : OBX_RSP_INTERNAL_SERVER_ERROR;
      // The descriptor is not set yet, so the cleaning neither closes nor removes anything.
      ftp_srvr_put_rsp(p_cb, rsp, FALSE);
      return;
    }
    p_cb->fd = p_rsp->fd;
    // Writes the body of the first packet, held since ftp_srvr_obx_put.
    ftp_srvr_write_body(p_cb);
    return;
  }
  if (p_cb->obx_oper != FTP_OP_GET_FILE) {
    // The operation ended while the file was being opened. No one else knows this descriptor, so
    // it is closed here.
    if (p_rsp->status == GOEP_OK && ftp_cb.fs_cbacks.p_close != NULL)
      ftp_cb.fs_cbacks.p_close(p_rsp->fd, p_cb->app_id);
    return;
  }
  if (p_rsp->status != GOEP_OK) {
    ftp_srvr_get_rsp_err(p_cb,
                         p_rsp->status == GOEP_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND);
    return;
  }
  p_cb->fd = p_rsp->fd;
  p_cb->file_length = p_rsp->file_size;
  // The file stays open while the user decides; a refusal closes it through ftp_srvr_get_rsp_err.
  p_cb->acc_active = FTP_OPER_GET;
  tFTP_SRVR data;
  memset(&data, 0, sizeof(data));
  data.access.p_name = p_cb->p_name;
  data.access.size = p_cb->file_length;
  data.access.oper = FTP_OPER_GET;
  if (p_cb->p_cback != NULL)
    p_cb->p_cback(FTP_SRVR_ACCESS_EVT, &data);
}

void ftp_srvr_api_accessrsp(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data) {
  tFTP_SRVR_API_ACCESSRSP *p_rsp = &p_data->access_rsp;
  // An answer counts only while a question of the same kind is open, so late, repeated or
  // mismatched answers change nothing.
  if (p_cb->acc_active == FTP_OPER_NONE || p_rsp->oper != p_cb->acc_active) {
    FTP_TRACE_WARNING("ftp_srvr_: access answer not expected (oper %d)", p_rsp->oper);
    return;
  }
  p_cb->acc_active = FTP_OPER_NONE;
  BOOLEAN allow = p_rsp->flag == FTP_ACCESS_ALLOW;
  if (p_rsp->oper == FTP_OPER_PUT) {
    if (!allow) {
      ftp_srvr_put_rsp(p_cb, OBX_RSP_UNAUTHORIZED, FALSE);
      return;
    }
    p_cb->cout_active = TRUE;
    // This open creates or truncates the file, so it must not come before the user's consent.
    // file_length may be FTP_LEN_UNKNOWN here.
    ftp_cb.fs_cbacks.p_open((const UINT8 *)p_cb->p_path, FTP_OPEN_PUT, p_cb->file_length,
                            FTP_SRVR_CI_OPEN_EVT, p_cb->app_id);
    return;
  }
  if (!allow) {
    ftp_srvr_get_rsp_err(p_cb, OBX_RSP_UNAUTHORIZED);
    return;
  }
  // The first answer to a GET carries the length, if known, and no data. For 1000 bytes that is a
  // Length header with OBX_RSP_CONTINUE, and the peer's next Get starts the reading.
  BT_HDR *p_pkt = OBX_HdrInit(p_cb->obx_handle, p_cb->peer_mtu);
  if (p_pkt == NULL) {
    ftp_srvr_get_rsp_err(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  if (p_cb->file_length != FTP_LEN_UNKNOWN)
    OBX_AddLengthHdr(p_pkt, p_cb->file_length);
  /* An empty file is done; a file of any other (or unknown) size is read in the next Gets. */
  if (p_cb->file_length == 0) {
    ftp_srvr_clean_getput(p_cb, FALSE);
    OBX_GetRsp(p_cb->obx_handle, OBX_RSP_OK, p_pkt);
  } else {
    OBX_GetRsp(p_cb->obx_handle, OBX_RSP_CONTINUE, p_pkt);
  }
}

/* ---- SETPATH ---- */

/* Cuts a path at its last separator, never above the root. */
static void ftp_srvr_backup(tFTP_SRVR_CB *p_cb, char *p_path) {
  // With the root "/ftp", "/ftp/a" has its last separator at 4, which is not below the root's
  // length of 4, and becomes "/ftp". In "/ftp" itself it is at 0, so the path stays.
  char *p = strrchr(p_path, FTP_SEPARATOR);
  if (p != NULL && (size_t)(p - p_path) >= strlen(p_cb->p_rootpath))
    *p = 0;
}

static UINT8 ftp_srvr_chdir(tFTP_SRVR_CB *p_cb, BOOLEAN backup, BOOLEAN has_name) {
  if (!backup && !has_name) {
    FTP_TRACE_EVENT("FTS: Setting current path to ROOT");
    strcpy(p_cb->p_workdir, p_cb->p_rootpath);
    return OBX_RSP_OK;
  }
  char folder[FTP_FOLDER_LEN];
  // The change is tried on a copy, so a failure leaves the working folder as it was. Backup and a
  // name together lead to a sibling: from "/ftp/a" with the name "b" to "/ftp/b".
  strcpy(folder, p_cb->p_workdir);
  if (backup)
    ftp_srvr_backup(p_cb, folder);
  if (has_name) {
    if (!ftp_srvr_join(p_cb, folder, p_cb->p_name))
      return OBX_RSP_INTERNAL_SERVER_ERROR;
  } else if (!ftp_getbuf(&p_cb->p_path, FTP_MAX_PATH + 1)) {
    return OBX_RSP_INTERNAL_SERVER_ERROR;
  } else {
    strcpy(p_cb->p_path, folder);
  }
  BOOLEAN is_dir = FALSE;
  if (ftp_access(p_cb->p_path, FTP_ACC_EXIST, &is_dir, p_cb->app_id) != GOEP_OK || !is_dir)
    return OBX_RSP_NOT_FOUND;
  if (!ftp_srvr_in_root(p_cb, p_cb->p_path))
    return OBX_RSP_NOT_FOUND;
  // The only step that moves the working folder here, taken once the target is known to be an
  // existing folder under the root.
  strcpy(p_cb->p_workdir, p_cb->p_path);
  FTP_TRACE_EVENT("FTS: SET NEW PATH [%s]", p_cb->p_workdir);
  return OBX_RSP_OK;
}

static UINT8 ftp_srvr_mkdir(tFTP_SRVR_CB *p_cb, BOOLEAN backup, BOOLEAN has_name) {
  if (!has_name)
    return OBX_RSP_BAD_REQUEST;
  char folder[FTP_FOLDER_LEN];
  strcpy(folder, p_cb->p_workdir);
  if (backup)
    ftp_srvr_backup(p_cb, folder);
  if (!ftp_srvr_join(p_cb, folder, p_cb->p_name)) {
    FTP_TRACE_WARNING("ftp_srvr_mkdir: path too long!!!");
    return OBX_RSP_INTERNAL_SERVER_ERROR;
  }
  if (!ftp_srvr_in_root(p_cb, p_cb->p_path))
    return OBX_RSP_BAD_REQUEST;
  BOOLEAN is_dir = FALSE;
  tGOEP_STATUS status = ftp_access(p_cb->p_path, FTP_ACC_EXIST, &is_dir, p_cb->app_id);
  UINT8 rsp = OBX_RSP_OK;
  // A folder that already exists is not an error; it is just entered. Otherwise its parent must be
  // writable before the creation is tried.
  if (status != GOEP_OK || !is_dir) {
    status = ftp_access(folder, FTP_ACC_RDWR, NULL, p_cb->app_id);
    if (status != GOEP_OK) {
      rsp = status == GOEP_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_INTERNAL_SERVER_ERROR;
    } else {
      status = ftp_cb.fs_cbacks.p_mkdir != NULL
                   ? ftp_cb.fs_cbacks.p_mkdir(p_cb->p_path, p_cb->app_id)
                   : GOEP_FAIL;
      if (status != GOEP_OK)
        rsp = status == GOEP_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_INTERNAL_SERVER_ERROR;
    }
  }
  FTP_TRACE_EVENT("ftp_srvr_mkdir: co_status [%d], obx_rsp_code [0x%02x]", status, rsp);
  if (rsp == OBX_RSP_OK) {
    // A successful create also makes the new folder the working folder.
    strcpy(p_cb->p_workdir, p_cb->p_path);
    FTP_TRACE_EVENT("FTS: SET NEW PATH [%s]", p_cb->p_workdir);
  }
  return rsp;
}

void ftp_srvr_obx_setpath(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data) {
  tFTP_SRVR_OBX_EVENT *p_evt = &p_data->obx_evt;
  BT_HDR *p_pkt = p_evt->p_pkt;
  p_evt->p_pkt = NULL;
  UINT8 flag = p_evt->param.sp.flag;
  BOOLEAN backup = (flag & OBX_SPF_BACKUP) != 0;
  UINT8 rsp;
  BOOLEAN present = FALSE;
  if (p_cb->obx_oper != FTP_OP_NONE || p_pkt == NULL) {
    rsp = OBX_RSP_BAD_REQUEST;
  } else if (backup && strcmp(p_cb->p_workdir, p_cb->p_rootpath) == 0) {
    // At the root there is nothing to back up to, even if a name is given as well.
    rsp = OBX_RSP_UNAUTHORIZED;
  } else if ((rsp = ftp_srvr_read_name(p_cb, p_pkt, &present)) != 0) {
    /* a refused name */
  } else if (flag & OBX_SPF_NO_CREATE) {
    rsp = ftp_srvr_chdir(p_cb, backup, present);
  } else {
    rsp = ftp_srvr_mkdir(p_cb, backup, present);
  }
  // The name buffers are shared with transfers and listings, so a SetPath refused because one is
  // running must not free them.
  if (p_cb->obx_oper == FTP_OP_NONE)
    ftp_srvr_free_names(p_cb);
  if (p_pkt != NULL)
    GKI_freebuf(p_pkt);
  OBX_SetPathRsp(p_evt->handle, rsp, NULL);
}
