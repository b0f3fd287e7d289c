/* The file transfer server's requests: GET (files and folder listings), PUT (files and
 * deletes), SETPATH, ACTION and ABORT, and what they share. Every name a peer sends is checked
 * before it becomes a path: a Name is one plain component, a DestName plain components joined
 * by '/', and every path, symbolic links followed, must stay inside the root folder. */
#include <stdio.h>
#include <string.h>

#include "bta/fs/bta_fs_api.h"
#include "bta/ft/bta_fts_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/goep/goep_api.h"

// The Type header value that tells a folder listing GET from a file GET.
#define BTA_FTS_FOLDER_LISTING_TYPE "x-obex/folder-listing"
#define BTA_FTS_LIST_SCRATCH_LEN GOEP_LIST_ENTRY_SCRATCH

// Called at the end of a request on success and failure alike, so the next one starts with fresh,
// empty buffers.
void bta_fts_free_names(tBTA_FTS_CB *p_cb) {
  utl_freebuf((void **)&p_cb->p_name);
  utl_freebuf((void **)&p_cb->p_path);
  utl_freebuf((void **)&p_cb->p_dest);
  utl_freebuf((void **)&p_cb->p_new);
}

/* ---- names and paths ---- */

tBTA_FTS_NAME bta_fts_read_name(BT_HDR *p_pkt, UINT8 hi, char *p_buf, BOOLEAN is_dest) {
  // The callers pass a buffer of max_file_len + 1 bytes. A result other than absent or OK counts
  // as bad, so a new failure code is refused by default.
  switch (goep_read_name(p_pkt, hi, p_buf, p_bta_fs_cfg->max_file_len, is_dest)) {
    case GOEP_NAME_ABSENT:
      return BTA_FTS_NAME_ABSENT;
    case GOEP_NAME_OK:
      return BTA_FTS_NAME_OK;
    default:
      return BTA_FTS_NAME_BAD;
  }
}

// Writes folder, separator and name to p_out, or returns FALSE and leaves p_out untouched when the
// result is too long.
BOOLEAN bta_fts_join(char *p_out, UINT16 out_size, const char *p_folder, const char *p_name) {
  size_t fl = strlen(p_folder), nl = strlen(p_name);
  // Two limits: the buffer, terminator included, and the longest path. For "/ftp" and "a.txt" the
  // first compares 4 + 1 + 5 + 1 = 11 bytes, the second 10 characters. A path that passes the
  // second fits a buffer of max_path_len + 1 bytes, the smallest size the request code allocates
  // for paths.
  if (fl + 1 + nl + 1 > out_size || fl + 1 + nl > p_bta_fs_cfg->max_path_len)
    return FALSE;
  // memmove allows p_out to be the folder's own buffer; p_name must not overlap it.
  memmove(p_out, p_folder, fl);
  p_out[fl] = p_bta_fs_cfg->path_separator;
  // One byte more than the name, to bring its terminator along.
  memcpy(p_out + fl + 1, p_name, nl + 1);
  return TRUE;
}

BOOLEAN bta_fts_in_root(tBTA_FTS_CB *p_cb, const char *p_path) {
  if (bta_fs_co_in_root(p_cb->p_rootpath, p_path, p_cb->app_id))
    return TRUE;
  APPL_TRACE_WARNING("FTS: path outside the root refused [%s]", p_path);
  return FALSE;
}

/* A buffer of `size` bytes in *pp_buf (kept when there is one); FALSE when none. */
static BOOLEAN bta_fts_getbuf(char **pp_buf, UINT16 size) {
  // A buffer that is kept has the size of its first allocation, whatever `size` says now, but its
  // old text is cleared.
  if (*pp_buf == NULL)
    *pp_buf = (char *)GKI_getbuf(size);
  if (*pp_buf == NULL)
    return FALSE;
  (*pp_buf)[0] = 0;
  return TRUE;
}

static UINT16 bta_fts_path_size(void) {
  // Longest path, separator, longest name and terminator. bta_fts_join still holds the result to
  // max_path_len.
  return (UINT16)(p_bta_fs_cfg->max_path_len + p_bta_fs_cfg->max_file_len + 2);
}

/* ---- folder listing ---- */

static void bta_fts_next_entry(tBTA_FTS_CB *p_cb, BOOLEAN first) {
  // Marks the call as outstanding until BTA_FTS_CI_DIRENTRY_EVT comes back, so bta_fts_obx_get
  // does not start on the same packet again.
  p_cb->cout_active = TRUE;
  bta_fs_co_getdirentry(p_cb->p_path, first, p_cb->dir.p_entry, BTA_FTS_CI_DIRENTRY_EVT,
                        p_cb->app_id);
}

// Serves the first GET of a listing and those that continue it. The first settles the folder,
// starts a packet and asks for the first entry; its answer arrives later as a message. A
// continuing one starts a new packet and puts the entry left over from the last one.
void bta_fts_getdirlist(char *p_name) {
  tBTA_FTS_CB *p_cb = &bta_fts_cb;
  UINT16 max_path = p_bta_fs_cfg->max_path_len;
  UINT16 max_file = p_bta_fs_cfg->max_file_len;
  // Decided before obx_oper is set further down; that assignment is what makes the next GET a
  // continuing one.
  BOOLEAN first = p_cb->obx_oper != BTA_FTS_OP_LISTING;
  if (first) {
    if (!bta_fts_getbuf(&p_cb->p_path, (UINT16)(max_path + 1))) {
      bta_fts_end_of_list(OBX_RSP_INTERNAL_SERVER_ERROR);
      return;
    }
    // An absent or empty name lists the working folder, which needs no check as it was checked
    // when it was set.
    if (p_name != NULL && p_name[0] != 0) {
      if (!bta_fts_join(p_cb->p_path, (UINT16)(max_path + 1), p_cb->p_workdir, p_name)) {
        bta_fts_end_of_list(OBX_RSP_BAD_REQUEST);
        return;
      }
      BOOLEAN is_dir = FALSE;
      if (bta_fs_co_access(p_cb->p_path, BTA_FS_ACC_EXIST, &is_dir, p_cb->app_id) != BTA_FS_CO_OK ||
          !is_dir) {
        bta_fts_end_of_list(OBX_RSP_NOT_FOUND);
        return;
      }
      // Existence is tested first, so a missing folder gives not found and one that leads out of
      // the root gives a bad request.
      if (!bta_fts_in_root(p_cb, p_cb->p_path)) {
        bta_fts_end_of_list(OBX_RSP_BAD_REQUEST);
        return;
      }
    } else {
      strncpy(p_cb->p_path, p_cb->p_workdir, max_path);
      // strncpy writes no terminator when the source fills the whole count.
      p_cb->p_path[max_path] = 0;
    }
    // Passed to goep_list_start with each packet of this listing, so it is worked out once and
    // kept.
    p_cb->dir.is_root = strcmp(p_cb->p_path, p_cb->p_rootpath) == 0;
  }
  p_cb->obx.p_pkt = OBX_HdrInit(p_cb->obx_handle, p_cb->peer_mtu);
  // Kept over the packets of one listing: it holds the entry that did not fit and is handed back
  // to the file system for the next.
  if (p_cb->dir.p_entry == NULL) {
    p_cb->dir.p_entry =
        (tBTA_FS_DIRENTRY *)GKI_getbuf((UINT16)(sizeof(tBTA_FS_DIRENTRY) + max_file + 1));
    if (p_cb->dir.p_entry != NULL) {
      memset(p_cb->dir.p_entry, 0, sizeof(tBTA_FS_DIRENTRY));
      // The name buffer of max_file + 1 bytes starts right behind the record, so freeing the
      // record frees both.
      p_cb->dir.p_entry->p_name = (char *)(p_cb->dir.p_entry + 1);
      p_cb->dir.p_entry->p_name[0] = 0;
    }
  }
  if (p_cb->obx.p_pkt == NULL || p_cb->dir.p_entry == NULL) {
    bta_fts_end_of_list(OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  if (!goep_list_start(&p_cb->obx, first, p_cb->dir.is_root)) {
    bta_fts_end_of_list(OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  if (first) {
    // Set once the packet and the entry record exist, so that a failure before this point leaves
    // no listing in progress.
    p_cb->obx_oper = BTA_FTS_OP_LISTING;
    APPL_TRACE_EVENT("FTS List Directory: Name [%s]", p_cb->p_path);
    bta_fts_next_entry(p_cb, TRUE);
    return;
  }
  // Nothing new is read yet: p_entry still holds the entry of which dir.sent bytes have gone out.
  UINT8 rsp = bta_fts_add_list_entry();
  // Partial content means that the next entry was asked for and the packet stays open. Another
  // code closes the packet and sends it.
  if (rsp != OBX_RSP_PARTIAL_CONTENT)
    bta_fts_end_of_list(rsp);
}

// Puts the entry in p_entry into the open packet and asks for the next. Returns partial content
// when the listing goes on in this packet, continue when the packet is full, or a server error.
UINT8 bta_fts_add_list_entry(void) {
  tBTA_FTS_CB *p_cb = &bta_fts_cb;
  tBTA_FS_DIRENTRY *p_entry = p_cb->dir.p_entry;
  APPL_TRACE_DEBUG("bta_fts_add_list_entry: attr:0x%02x, name:%s", p_entry->mode, p_entry->p_name);
  const char *p_ename = p_entry->p_name;
  // "." and ".." are not listed. The flag is set below for entries that must stay hidden too, and
  // both kinds take the same path with no text.
  BOOLEAN dots = strcmp(p_ename, ".") == 0 || strcmp(p_ename, "..") == 0;
  size_t len = 0;
  char *p_text = NULL;
  if (!dots) {
    /* An entry that leads out of the root (a symbolic link) is not shown. */
    char full[GKI_BUF3_SIZE];
    // An entry whose full path is too long to join is hidden as well, since a request for it could
    // not be joined either.
    if (!bta_fts_join(full, sizeof(full), p_cb->p_path, p_ename) ||
        !bta_fs_co_in_root(p_cb->p_rootpath, full, p_cb->app_id))
      dots = TRUE;
  }
  if (!dots) {
    p_text = (char *)GKI_getbuf(BTA_FTS_LIST_SCRATCH_LEN);
    if (p_text == NULL)
      return OBX_RSP_INTERNAL_SERVER_ERROR;
    len = goep_list_entry_text(p_text, BTA_FTS_LIST_SCRATCH_LEN, p_ename, p_entry->filesize,
                               p_entry->crtime, p_entry->mode);
  }
  // dir.sent goes in and out: if 80 bytes of a 120-byte line went out before, this packet takes up
  // the line at byte 80. A hidden entry is put with a length of 0.
  UINT8 put = goep_list_put(&p_cb->obx, p_text, (UINT16)len, &p_cb->dir.sent);
  if (p_text != NULL)
    GKI_freebuf(p_text);
  /* A packet that is full sends the entry, or its rest, on in the next one. */
  if (put == OBX_RSP_CONTINUE || put == OBX_RSP_INTERNAL_SERVER_ERROR)
    return put;
  // Leaving one entry out does not end the listing; the next one is still asked for.
  if (put == 0)
    APPL_TRACE_WARNING("bta_fts_add_list_entry: entry of %d bytes left out", (int)len);
  bta_fts_next_entry(p_cb, FALSE);
  return OBX_RSP_PARTIAL_CONTENT;
}

// Closes the packet with the given code and answers the GET. Continue keeps the folder, the entry
// and the operation for the next GET; another code, success included, ends the listing.
void bta_fts_end_of_list(UINT8 rsp_code) {
  tBTA_FTS_CB *p_cb = &bta_fts_cb;
  BT_HDR *p_pkt = goep_list_end(&p_cb->obx, rsp_code);
  // Cleaned before the answer goes out, so a GET that follows it finds no operation in progress.
  if (rsp_code != OBX_RSP_CONTINUE)
    bta_fts_clean_list(p_cb);
  OBX_GetRsp(p_cb->obx_handle, rsp_code, p_pkt);
}

void bta_fts_clean_list(tBTA_FTS_CB *p_cb) {
  p_cb->obx_oper = BTA_FTS_OP_NONE;
  p_cb->dir.sent = 0;
  // The directory is closed through the entry record, so this must come before the record is
  // freed.
  if (p_cb->dir.p_entry != NULL)
    bta_fs_co_closedir(p_cb->dir.p_entry, p_cb->app_id);
  utl_freebuf((void **)&p_cb->p_name);
  utl_freebuf((void **)&p_cb->dir.p_entry);
  utl_freebuf((void **)&p_cb->p_path);
}

/* ---- file GET and PUT ---- */

void bta_fts_finish_transfer(tBTA_FTS_CB *p_cb) {
  // Reports a completed transfer to the owner and resets the control block for the next request.
  // The event is chosen first because obx_oper is cleared below.
  tBTA_FTS_EVT event =
      p_cb->obx_oper == BTA_FTS_OP_PUT_FILE ? BTA_FTS_PUT_CMPL_EVT : BTA_FTS_GET_CMPL_EVT;
  goep_free_pkt(&p_cb->obx.p_pkt);
  if (p_cb->fd >= 0) {
    bta_fs_co_close(p_cb->fd, p_cb->app_id);
    p_cb->fd = -1;
  }
  tBTA_FTS data;
  memset(&data, 0, sizeof(data));
  data.obj.p_name = p_cb->p_path;
  data.obj.status = BTA_FTS_OK;
  // data.obj.p_name points at p_path, which is freed on the next line, so the owner must copy the
  // name if it wants to keep it.
  p_cb->p_cback(event, &data);
  bta_fts_free_names(p_cb);
  p_cb->suspending = FALSE;
  p_cb->obx.bytes_left = 0;
  p_cb->file_length = BTA_FTS_LEN_UNKNOWN;
  p_cb->obx_oper = BTA_FTS_OP_NONE;
  p_cb->acc_active = BTA_FT_OPER_NONE;
}

/* A PUT that fails removes only its new file: the file its name names stays as it was. */
void bta_fts_clean_getput(tBTA_FTS_CB *p_cb, BOOLEAN is_aborted) {
  // Read before the reset below, as it decides both the file's removal and the event reported.
  BOOLEAN is_put = p_cb->obx_oper == BTA_FTS_OP_PUT_FILE;
  goep_free_pkt(&p_cb->obx.p_pkt);
  if (p_cb->fd >= 0) {
    bta_fs_co_close(p_cb->fd, p_cb->app_id);
    p_cb->fd = -1;
    // Removal applies to a PUT whose file was open and that was aborted. A session being suspended
    // keeps the part received so far, since the transfer may be resumed.
    if (is_put && is_aborted && !p_cb->suspending && p_cb->p_new != NULL)
      bta_fs_new_file_end(p_cb->p_new, p_cb->p_path, FALSE, p_cb->app_id);
  }
  tBTA_FTS data;
  memset(&data, 0, sizeof(data));
  data.obj.p_name = p_cb->p_path;
  data.obj.status = is_aborted ? BTA_FTS_FAIL : BTA_FTS_OK;
  // p_path is still allocated here and may be NULL if the request failed early; the names are
  // freed right after the call.
  if (p_cb->p_cback != NULL)
    p_cb->p_cback(is_put ? BTA_FTS_PUT_CMPL_EVT : BTA_FTS_GET_CMPL_EVT, &data);
  bta_fts_free_names(p_cb);
  p_cb->suspending = FALSE;
  p_cb->obx.bytes_left = 0;
  p_cb->file_length = BTA_FTS_LEN_UNKNOWN;
  p_cb->obx_oper = BTA_FTS_OP_NONE;
  p_cb->acc_active = BTA_FT_OPER_NONE;
}

// Starts a file GET: builds the path, then asks the owner. No byte is read before the answer. A
// NULL name, which is how bta_fts_obx_get passes on a missing or bad one, falls through to the
// error answer.
void bta_fts_proc_get_file(char *p_name) {
  tBTA_FTS_CB *p_cb = &bta_fts_cb;
  APPL_TRACE_EVENT("FTS File Get: Name [%s]", p_name != NULL ? p_name : "");
  // Held while the owner decides: a held packet makes bta_fts_obx_get ignore a repeated GET of
  // this file.
  p_cb->obx.p_pkt = OBX_HdrInit(p_cb->obx_handle, p_cb->peer_mtu);
  UINT8 rsp = OBX_RSP_INTERNAL_SERVER_ERROR;
  // The order matters: the buffer must exist before the join, and the joined path before the root
  // check. A failure at any step gives the same server error.
  if (p_cb->obx.p_pkt != NULL && p_name != NULL && p_name[0] != 0 &&
      bta_fts_getbuf(&p_cb->p_path, (UINT16)(p_bta_fs_cfg->max_path_len + 1)) &&
      bta_fts_join(p_cb->p_path, (UINT16)(p_bta_fs_cfg->max_path_len + 1), p_cb->p_workdir,
                   p_name) &&
      bta_fts_in_root(p_cb, p_cb->p_path)) {
    APPL_TRACE_EVENT("FTS GET FILE: Name [%s]", p_cb->p_path);
    p_cb->obx_oper = BTA_FTS_OP_GET_FILE;
    bta_fts_req_app_access(BTA_FT_OPER_GET, p_cb);
    return;
  }
  // Reached on failure alone: what the steps above managed to allocate is given back before the
  // answer.
  goep_free_pkt(&p_cb->obx.p_pkt);
  bta_fts_free_names(p_cb);
  OBX_GetRsp(p_cb->obx_handle, rsp, NULL);
}

/* The next piece of the file, read straight into the body of a packet of the peer's size. */
static void bta_fts_get_next(tBTA_FTS_CB *p_cb) {
  p_cb->obx.p_pkt = OBX_HdrInit(p_cb->obx_handle, p_cb->peer_mtu);
  if (p_cb->obx.p_pkt != NULL) {
    p_cb->obx.offset = 0;
    p_cb->obx.bytes_left = 0; /* 0 asks for all the room */
    // Returns where the body begins and replaces the 0 in bytes_left with the room there. That
    // number is the size of the read and the limit bta_fts_get_file_rsp checks the answer against.
    p_cb->obx.p_start = OBX_AddBodyStart(p_cb->obx.p_pkt, &p_cb->obx.bytes_left);
  }
  if (p_cb->obx.p_pkt == NULL || p_cb->obx.p_start == NULL) {
    // Frees the packet, closes the file and sends the error.
    bta_fts_get_file_rsp(OBX_RSP_INTERNAL_SERVER_ERROR, 0);
    return;
  }
  p_cb->cout_active = TRUE;
  // The data lands directly in the held packet, which must therefore stay allocated until the
  // answer message comes.
  bta_fs_co_read(p_cb->fd, p_cb->obx.p_start, p_cb->obx.bytes_left, BTA_FTS_CI_READ_EVT, 0,
                 p_cb->app_id);
}

// Sends the piece just read, or ends the GET with an error. Continue means that more of the file
// follows, OK that this was the last piece.
void bta_fts_get_file_rsp(UINT8 rsp_code, UINT16 num_read) {
  tBTA_FTS_CB *p_cb = &bta_fts_cb;
  // With 500 bytes of room, a report of 600 turns into a server error before the body is closed
  // with a length beyond the packet.
  if ((rsp_code == OBX_RSP_CONTINUE || rsp_code == OBX_RSP_OK) && num_read > p_cb->obx.bytes_left) {
    /* More than the room asked for was not read into it: the read failed. */
    APPL_TRACE_ERROR("FTS Read: Requested (0x%04x), reported (0x%04x)", p_cb->obx.bytes_left,
                     num_read);
    rsp_code = OBX_RSP_INTERNAL_SERVER_ERROR;
  }
  if (rsp_code != OBX_RSP_CONTINUE && rsp_code != OBX_RSP_OK) {
    p_cb->obx_oper = BTA_FTS_OP_NONE;
    goep_free_pkt(&p_cb->obx.p_pkt);
    if (p_cb->fd >= 0) {
      bta_fs_co_close(p_cb->fd, p_cb->app_id);
      p_cb->fd = -1;
    }
    bta_fts_free_names(p_cb);
    p_cb->file_length = BTA_FTS_LEN_UNKNOWN;
    OBX_GetRsp(p_cb->obx_handle, rsp_code, NULL);
    return;
  }
  BT_HDR *p_pkt = p_cb->obx.p_pkt;
  // From here the packet is no longer held by the control block, so bta_fts_finish_transfer cannot
  // free it after it was sent, and the next GET does not look busy.
  p_cb->obx.p_pkt = NULL;
  // The body is closed at the bytes really read; the last argument marks the end of the object.
  OBX_AddBodyEnd(p_pkt, p_cb->obx.p_start, num_read, rsp_code == OBX_RSP_OK);
  if (rsp_code == OBX_RSP_CONTINUE && num_read != p_cb->obx.bytes_left)
    APPL_TRACE_DEBUG("FTS Read: Requested (0x%04x), Read In (0x%04x)", p_cb->obx.bytes_left,
                     num_read);
  if (num_read != 0) {
    tBTA_FTS data;
    memset(&data, 0, sizeof(data));
    data.prog.file_size = p_cb->file_length;
    // The size of this piece, not a running total; the owner adds them up.
    data.prog.bytes = num_read;
    p_cb->p_cback(BTA_FTS_PROGRESS_EVT, &data);
  }
  // Sent before the completion is reported, while obx_handle and the packet are still those of
  // this GET.
  OBX_GetRsp(p_cb->obx_handle, rsp_code, p_pkt);
  if (rsp_code == OBX_RSP_OK)
    bta_fts_finish_transfer(p_cb);
}

// Takes over p_pkt: it is either held in the control block until the owner answers or freed here.
void bta_fts_proc_put_file(BT_HDR *p_pkt, char *p_name, BOOLEAN final_pkt, UINT8 oper) {
  tBTA_FTS_CB *p_cb = &bta_fts_cb;
  UINT16 max_path = p_bta_fs_cfg->max_path_len;
  BOOLEAN is_dir = FALSE;
  UINT8 rsp = OBX_RSP_UNAUTHORIZED;
  // The refusal code follows how far the checks came: unauthorized if the working folder cannot be
  // written, server error if there is no buffer or the path is too long, bad request if the path
  // leaves the root.
  if (bta_fs_co_access(p_cb->p_workdir, BTA_FS_ACC_RDWR, &is_dir, p_cb->app_id) == BTA_FS_CO_OK &&
      is_dir) {
    rsp = OBX_RSP_INTERNAL_SERVER_ERROR;
    if (bta_fts_getbuf(&p_cb->p_path, (UINT16)(max_path + 1)) &&
        bta_fts_join(p_cb->p_path, (UINT16)(max_path + 1), p_cb->p_workdir, p_name)) {
      rsp = OBX_RSP_BAD_REQUEST;
      if (bta_fts_in_root(p_cb, p_cb->p_path)) {
        UINT32 length;
        p_cb->file_length = OBX_ReadLengthHdr(p_pkt, &length) ? length : BTA_FTS_LEN_UNKNOWN;
        APPL_TRACE_EVENT("FTS PUT FILE: Name [%s], Length = 0x%0x (0 = n/a)", p_cb->p_path,
                         p_cb->file_length);
        p_cb->obx_oper = BTA_FTS_OP_PUT_FILE;
        p_cb->obx.final_pkt = final_pkt;
        // The first packet may already carry a piece of the body, so it is kept rather than freed
        // while the owner is asked.
        p_cb->obx.p_pkt = p_pkt;
        bta_fts_req_app_access(oper, p_cb);
        return;
      }
    }
  }
  GKI_freebuf(p_pkt);
  bta_fts_free_names(p_cb);
  OBX_PutRsp(p_cb->obx_handle, rsp, NULL);
}

// Ends one written piece of a PUT. An error ends the operation, a piece that was not the last asks
// the peer for more, and the last one puts the new file in place.
void bta_fts_put_file_rsp(UINT8 rsp_code, UINT16 num_written) {
  tBTA_FTS_CB *p_cb = &bta_fts_cb;
  // The body has been written, so its packet can go. With none held, bta_fts_obx_put accepts the
  // next one.
  goep_free_pkt(&p_cb->obx.p_pkt);
  if (rsp_code != OBX_RSP_OK) {
    p_cb->obx_oper = BTA_FTS_OP_NONE;
    bta_fts_free_names(p_cb);
    OBX_PutRsp(p_cb->obx_handle, rsp_code, NULL);
    return;
  }
  // An empty piece, such as a final packet that just closes the object, reports no progress.
  if (num_written != 0) {
    tBTA_FTS data;
    memset(&data, 0, sizeof(data));
    data.prog.file_size = p_cb->file_length;
    data.prog.bytes = num_written;
    p_cb->p_cback(BTA_FTS_PROGRESS_EVT, &data);
  }
  if (p_cb->obx.final_pkt) {
    /* The whole object is in the new file: closed, it takes the name's place before the owner
     * and the peer hear of success. */
    if (p_cb->fd >= 0)
      bta_fs_co_close(p_cb->fd, p_cb->app_id);
    // Cleared before the next step, so the cleanup on failure does not close the same descriptor
    // twice.
    p_cb->fd = -1;
    // On failure the owner hears of a failed PUT through bta_fts_clean_getput and the peer gets a
    // server error, although every write succeeded.
    if (!bta_fs_new_file_end(p_cb->p_new, p_cb->p_path, TRUE, p_cb->app_id)) {
      bta_fts_clean_getput(p_cb, TRUE);
      OBX_PutRsp(p_cb->obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
      return;
    }
    // The control block is reset before the peer is answered, so its next request meets an idle
    // server.
    bta_fts_finish_transfer(p_cb);
    OBX_PutRsp(p_cb->obx_handle, OBX_RSP_OK, NULL);
  } else {
    OBX_PutRsp(p_cb->obx_handle, OBX_RSP_CONTINUE, NULL);
  }
}

/* ---- the OBEX requests ---- */

static BOOLEAN bta_fts_is_listing(BT_HDR *p_pkt) {
  return goep_type_hdr_is(p_pkt, BTA_FTS_FOLDER_LISTING_TYPE, FALSE);
}

// Handles the first GET of a listing or file and those that continue it. The operation in progress
// decides, not the packet's headers; these are read when nothing is in progress.
void bta_fts_obx_get(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data) {
  tBTA_FTS_OBX_EVENT *p_evt = &p_data->obx_evt;
  BT_HDR *p_pkt = p_evt->p_pkt;
  // Taken out of the event so that it has one owner; it is freed at the end of this function on
  // all paths.
  p_evt->p_pkt = NULL;
  UINT8 oper = (UINT8)(p_cb->obx_oper & ~BTA_FTS_OP_RESUMED);
  // Either sign is enough: a file system call not yet answered, or a packet still held, for
  // instance while the owner is asked.
  BOOLEAN busy = p_cb->cout_active || p_cb->obx.p_pkt != NULL;
  if ((oper == BTA_FTS_OP_LISTING || oper == BTA_FTS_OP_GET_FILE) && busy) {
    /* The next part is being read into the held packet and goes out when its answer comes: a
     * GET that arrives meanwhile (a peer sending them back to back while it waits) starts no
     * second read into that packet. */
    APPL_TRACE_WARNING("FTS: GET while the next part is being read: ignored");
  } else if (oper == BTA_FTS_OP_LISTING) {
    // No name is passed: the folder was settled by the first GET.
    bta_fts_getdirlist(NULL);
  } else if (oper == BTA_FTS_OP_GET_FILE) {
    // An open descriptor shows that the owner allowed the GET and the file was opened.
    if (p_cb->fd >= 0)
      bta_fts_get_next(p_cb);
    else
      OBX_GetRsp(p_evt->handle, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
  } else if (oper != BTA_FTS_OP_NONE || p_cb->acc_active != BTA_FT_OPER_NONE) {
    OBX_GetRsp(p_evt->handle, OBX_RSP_BAD_REQUEST, NULL);
  } else if (!bta_fts_getbuf(&p_cb->p_name, (UINT16)(p_bta_fs_cfg->max_file_len + 1))) {
    OBX_GetRsp(p_evt->handle, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
  } else {
    // Copied into p_name before the packet is freed below.
    tBTA_FTS_NAME name = bta_fts_read_name(p_pkt, OBX_HI_NAME, p_cb->p_name, FALSE);
    if (bta_fts_is_listing(p_pkt)) {
      if (name == BTA_FTS_NAME_BAD)
        bta_fts_end_of_list(OBX_RSP_BAD_REQUEST);
      else
        bta_fts_getdirlist(p_cb->p_name);
    } else {
      // A file needs a name, so an absent one is treated like a bad one here, unlike in a listing.
      bta_fts_proc_get_file(name == BTA_FTS_NAME_OK ? p_cb->p_name : NULL);
    }
  }
  if (p_pkt != NULL)
    GKI_freebuf(p_pkt);
}

// Checks a file or folder and asks the owner; nothing is deleted in this function. On success
// p_path stays set for the answer.
void bta_fts_delete(tBTA_FTS_OBX_EVENT *p_evt, const char *p_name) {
  tBTA_FTS_CB *p_cb = &bta_fts_cb;
  UINT16 max_path = p_bta_fs_cfg->max_path_len;
  APPL_TRACE_EVENT("FTS File/Folder Delete: Name [%s]", p_name);
  UINT8 rsp = OBX_RSP_INTERNAL_SERVER_ERROR;
  if (bta_fts_getbuf(&p_cb->p_path, (UINT16)(max_path + 1)) &&
      bta_fts_join(p_cb->p_path, (UINT16)(max_path + 1), p_cb->p_workdir, p_name)) {
    BOOLEAN is_dir = FALSE;
    // Fills is_dir too, which later chooses between the two delete operations, so the owner is
    // told which kind it is asked about.
    tBTA_FS_CO_STATUS status =
        bta_fs_co_access(p_cb->p_path, BTA_FS_ACC_RDWR, &is_dir, p_cb->app_id);
    if (status == BTA_FS_CO_EACCES) {
      rsp = OBX_RSP_UNAUTHORIZED;
    } else if (status != BTA_FS_CO_OK) {
      rsp = OBX_RSP_NOT_FOUND;
    } else if (!bta_fts_in_root(p_cb, p_cb->p_path)) {
      rsp = OBX_RSP_BAD_REQUEST;
    } else {
      p_cb->file_length = BTA_FTS_LEN_UNKNOWN;
      // The PUT is answered after the owner's decision, so no response is sent on this path.
      bta_fts_req_app_access(is_dir ? BTA_FT_OPER_DEL_DIR : BTA_FT_OPER_DEL_FILE, p_cb);
      return;
    }
  }
  bta_fts_free_names(p_cb);
  OBX_PutRsp(p_evt->handle, rsp, NULL);
}

// Three kinds of request come in as a PUT: a further piece of a running transfer, a delete and the
// start of a new file.
void bta_fts_obx_put(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data) {
  tBTA_FTS_OBX_EVENT *p_evt = &p_data->obx_evt;
  BT_HDR *p_pkt = p_evt->p_pkt;
  p_evt->p_pkt = NULL;
  if ((p_cb->obx_oper & ~BTA_FTS_OP_RESUMED) == BTA_FTS_OP_PUT_FILE) {
    // A running PUT may send its next packet only after the last one was answered. One that comes
    // early ends the transfer as failed.
    if (p_cb->fd < 0 || p_cb->cout_active || p_cb->obx.p_pkt != NULL) {
      /* Still waiting for the access answer or the last write: not the peer's turn. */
      GKI_freebuf(p_pkt);
      bta_fts_clean_getput(p_cb, TRUE);
      OBX_PutRsp(p_evt->handle, OBX_RSP_BAD_REQUEST, NULL);
      return;
    }
    // Held until the write is answered, because p_body points into this packet.
    p_cb->obx.p_pkt = p_pkt;
    p_cb->obx.final_pkt = p_evt->param.put.final;
    UINT8 *p_body = NULL;
    UINT16 len = 0;
    BOOLEAN end = FALSE;
    // Returns the number of body headers. Exactly one is accepted; none or several ends the
    // transfer with a bad request.
    UINT8 num = OBX_ReadBodyHdr(p_pkt, &p_body, &len, &end);
    if (num == 1 && len != 0) {
      p_cb->cout_active = TRUE;
      p_cb->obx.offset = len;
      bta_fs_co_write(p_cb->fd, p_body, len, BTA_FTS_CI_WRITE_EVT, 0, p_cb->app_id);
    } else if (num == 1) {
      // There is nothing to write and so no answer to wait for; the piece is completed at once. If
      // the packet is final, this also finishes the file.
      bta_fts_put_file_rsp(OBX_RSP_OK, 0);
    } else {
      bta_fts_clean_getput(p_cb, TRUE);
      OBX_PutRsp(p_evt->handle, OBX_RSP_BAD_REQUEST, NULL);
    }
    return;
  }
  // A listing or file GET in progress, or a question still open with the owner, refuses a new PUT.
  if (p_cb->obx_oper != BTA_FTS_OP_NONE || p_cb->acc_active != BTA_FT_OPER_NONE) {
    GKI_freebuf(p_pkt);
    OBX_PutRsp(p_evt->handle, OBX_RSP_BAD_REQUEST, NULL);
    return;
  }
  if (!bta_fts_getbuf(&p_cb->p_name, (UINT16)(p_bta_fs_cfg->max_file_len + 1))) {
    GKI_freebuf(p_pkt);
    OBX_PutRsp(p_evt->handle, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
    return;
  }
  // Unlike a listing, a PUT needs a name: absent, bad and empty are refused alike.
  if (bta_fts_read_name(p_pkt, OBX_HI_NAME, p_cb->p_name, FALSE) != BTA_FTS_NAME_OK ||
      p_cb->p_name[0] == 0) {
    GKI_freebuf(p_pkt);
    bta_fts_free_names(p_cb);
    OBX_PutRsp(p_evt->handle, OBX_RSP_BAD_REQUEST, NULL);
    return;
  }
  if (p_evt->param.put.type == OBX_PT_DELETE) {
    // The name was copied to p_name, so a delete needs nothing more from the packet.
    GKI_freebuf(p_pkt);
    bta_fts_delete(p_evt, p_cb->p_name);
  } else {
    APPL_TRACE_EVENT("FTS File Put: Name [%s]", p_cb->p_name);
    bta_fts_proc_put_file(p_pkt, p_cb->p_name, p_evt->param.put.final, BTA_FT_OPER_PUT);
  }
}

// Lets SETPATH and ACTION share their ending while each answers with its own response function.
typedef tOBX_STATUS(tBTA_FTS_RSP_FN)(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR *p_pkt);

/* The end of a SETPATH or ACTION request: the request packet goes; an operation that was
 * chosen is put to the application, otherwise the peer gets `rsp` at once. */
static void bta_fts_ask_or_answer(tBTA_FTS_CB *p_cb, BT_HDR *p_pkt, tBTA_FT_OPER op,
                                  tBTA_FTS_RSP_FN *p_rsp_fn, tOBX_HANDLE handle, UINT8 rsp) {
  // The names were copied out of the packet before this point.
  if (p_pkt != NULL)
    GKI_freebuf(p_pkt);
  if (op != BTA_FT_OPER_NONE) {
    // These operations have no object length, so one left from an earlier request must not be
    // reported.
    p_cb->file_length = BTA_FTS_LEN_UNKNOWN;
    bta_fts_req_app_access(op, p_cb);
    return;
  }
  bta_fts_free_names(p_cb);
  p_rsp_fn(handle, rsp, NULL);
}

// Expects the request's name in p_cb->p_name and a buffer in p_path. Going up or to the root takes
// effect at once; going down into a folder sets *p_op, so the owner is asked first.
UINT8 bta_fts_chdir(BT_HDR *p_pkt, BOOLEAN backup_flag, tBTA_FT_OPER *p_op) {
  tBTA_FTS_CB *p_cb = &bta_fts_cb;
  *p_op = BTA_FT_OPER_NONE;
  // An absent Name header and an empty one both leave p_name empty, but with the backup flag they
  // differ: empty goes to the root, absent goes up one level.
  BOOLEAN have_name = OBX_CheckHdr(p_pkt, OBX_HI_NAME) != NULL;
  if (backup_flag) {
    // The root has no parent to offer, so the peer is told not found.
    if (strcmp(p_cb->p_workdir, p_cb->p_rootpath) == 0)
      return OBX_RSP_NOT_FOUND;
    if (have_name && p_cb->p_name[0] == 0) {
      APPL_TRACE_EVENT("FTS: Setting current path to ROOT");
      strcpy(p_cb->p_workdir, p_cb->p_rootpath);
    } else {
      // Cuts the last component off: with the root "/ftp", "/ftp/a/b" becomes "/ftp/a". A name
      // sent along with the backup flag is not followed.
      char *p_sep = strrchr(p_cb->p_workdir, p_bta_fs_cfg->path_separator);
      if (p_sep != NULL)
        *p_sep = 0;
      /* Never above the root. */
      if (strlen(p_cb->p_workdir) < strlen(p_cb->p_rootpath))
        strcpy(p_cb->p_workdir, p_cb->p_rootpath);
    }
    APPL_TRACE_EVENT("FTS: SET NEW PATH [%s]", p_cb->p_workdir);
    bta_fs_co_setdir(p_cb->p_workdir, p_cb->app_id);
    return OBX_RSP_OK;
  }
  // Without the backup flag, an absent name means the root just as an empty one does.
  if (p_cb->p_name[0] == 0) {
    APPL_TRACE_EVENT("FTS: Setting current path to ROOT");
    strcpy(p_cb->p_workdir, p_cb->p_rootpath);
    bta_fs_co_setdir(p_cb->p_workdir, p_cb->app_id);
    return OBX_RSP_OK;
  }
  if (!bta_fts_join(p_cb->p_path, bta_fts_path_size(), p_cb->p_workdir, p_cb->p_name))
    return OBX_RSP_INTERNAL_SERVER_ERROR;
  BOOLEAN is_dir = FALSE;
  // A file of that name is refused in the same way as a missing folder.
  if (bta_fs_co_access(p_cb->p_path, BTA_FS_ACC_EXIST, &is_dir, p_cb->app_id) != BTA_FS_CO_OK ||
      !is_dir)
    return OBX_RSP_NOT_FOUND;
  if (!bta_fts_in_root(p_cb, p_cb->p_path))
    return OBX_RSP_BAD_REQUEST;
  *p_op = BTA_FT_OPER_CHG_DIR;
  // The working folder is not changed yet; this code is returned together with *p_op and is not
  // sent.
  return OBX_RSP_OK;
}

// Checks whether p_name can be created in the working folder and, if so, chooses the operation for
// the owner. It creates nothing itself.
UINT8 bta_fts_mkdir(BT_HDR *p_pkt, tBTA_FT_OPER *p_op) {
  tBTA_FTS_CB *p_cb = &bta_fts_cb;
  *p_op = BTA_FT_OPER_NONE;
  UINT8 rsp;
  tBTA_FS_CO_STATUS status = BTA_FS_CO_OK;
  BOOLEAN is_dir = FALSE;
  if (p_cb->p_name[0] == 0) {
    rsp = OBX_RSP_BAD_REQUEST;
  } else if (!bta_fts_join(p_cb->p_path, bta_fts_path_size(), p_cb->p_workdir, p_cb->p_name)) {
    APPL_TRACE_ERROR("bta_fts_mkdir: path too long!!!");
    rsp = OBX_RSP_INTERNAL_SERVER_ERROR;
  } else if (bta_fs_co_access(p_cb->p_path, BTA_FS_ACC_EXIST, &is_dir, p_cb->app_id) ==
                 BTA_FS_CO_OK &&
             is_dir) {
    // Not meant for the peer: it tells bta_fts_obx_setpath that the folder exists already and
    // should be entered instead.
    rsp = OBX_RSP_CONTINUE;
  } else if ((status = bta_fs_co_access(p_cb->p_workdir, BTA_FS_ACC_RDWR, &is_dir, p_cb->app_id)) !=
             BTA_FS_CO_OK) {
    // Creating needs write access to the working folder, the parent of the new one. Denied access
    // is told apart from other failures.
    rsp = status == BTA_FS_CO_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_INTERNAL_SERVER_ERROR;
  } else if (!bta_fts_in_root(p_cb, p_cb->p_path)) {
    rsp = OBX_RSP_BAD_REQUEST;
  } else {
    rsp = OBX_RSP_OK;
    *p_op = BTA_FT_OPER_MK_DIR;
  }
  APPL_TRACE_DEBUG("bta_fts_mkdir: co_status [%d], obx_rsp_code [0x%02x]", status, rsp);
  return rsp;
}

// The flags choose the work: with no-create set the folder is just entered or left, without it a
// missing folder is created. Both ways end in bta_fts_ask_or_answer.
void bta_fts_obx_setpath(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data) {
  tBTA_FTS_OBX_EVENT *p_evt = &p_data->obx_evt;
  BT_HDR *p_pkt = p_evt->p_pkt;
  p_evt->p_pkt = NULL;
  UINT8 flags = p_evt->param.sp.flag;
  UINT8 rsp = OBX_RSP_BAD_REQUEST;
  tBTA_FT_OPER op = BTA_FT_OPER_NONE;
  // Backup without no-create is refused, as going up while creating a folder makes no sense here.
  // So are a foreign handle and a request made while another is open.
  if (p_evt->handle != p_cb->obx_handle ||
      ((flags & OBX_SPF_BACKUP) && !(flags & OBX_SPF_NO_CREATE)) ||
      p_cb->obx_oper != BTA_FTS_OP_NONE || p_cb->acc_active != BTA_FT_OPER_NONE) {
    rsp = OBX_RSP_BAD_REQUEST;
  } else if (!bta_fts_getbuf(&p_cb->p_name, (UINT16)(p_bta_fs_cfg->max_file_len + 1)) ||
             !bta_fts_getbuf(&p_cb->p_path, bta_fts_path_size())) {
    rsp = OBX_RSP_INTERNAL_SERVER_ERROR;
  } else if (bta_fts_read_name(p_pkt, OBX_HI_NAME, p_cb->p_name, FALSE) == BTA_FTS_NAME_BAD) {
    rsp = OBX_RSP_BAD_REQUEST;
  } else if (flags & OBX_SPF_NO_CREATE) {
    rsp = bta_fts_chdir(p_pkt, (flags & OBX_SPF_BACKUP) != 0, &op);
  } else {
    rsp = bta_fts_mkdir(p_pkt, &op);
    // The peer asked for a folder that exists, so the request becomes a plain change into it, with
    // the same checks and question to the owner.
    if (rsp == OBX_RSP_CONTINUE)
      rsp = bta_fts_chdir(p_pkt, FALSE, &op);
  }
  bta_fts_ask_or_answer(p_cb, p_pkt, op, OBX_SetPathRsp, p_evt->handle, rsp);
}

// Copy, move and set permissions: checks the source, then what the action needs, and leaves
// p_path, p_dest and perms for the owner's answer. As soon as a check fails, op goes back to
// BTA_FT_OPER_NONE and rsp is sent.
void bta_fts_obx_action(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data) {
  tBTA_FTS_OBX_EVENT *p_evt = &p_data->obx_evt;
  BT_HDR *p_pkt = p_evt->p_pkt;
  p_evt->p_pkt = NULL;
  UINT16 max_file = p_bta_fs_cfg->max_file_len;
  UINT8 action = 0;
  UINT8 rsp = OBX_RSP_BAD_REQUEST;
  tBTA_FT_OPER op = BTA_FT_OPER_NONE;
  char *p_dest_name = NULL;
  BOOLEAN is_dir = FALSE;
  // The action id is read here, before the other checks, and chooses the operation further down.
  if (p_evt->handle != p_cb->obx_handle || !OBX_ReadActionIdHdr(p_pkt, &action) ||
      p_cb->obx_oper != BTA_FTS_OP_NONE || p_cb->acc_active != BTA_FT_OPER_NONE) {
    rsp = OBX_RSP_BAD_REQUEST;
  } else if (!bta_fts_getbuf(&p_cb->p_name, (UINT16)(max_file + 1)) ||
             !bta_fts_getbuf(&p_cb->p_path, bta_fts_path_size())) {
    rsp = OBX_RSP_INTERNAL_SERVER_ERROR;
  } else if (bta_fts_read_name(p_pkt, OBX_HI_NAME, p_cb->p_name, FALSE) != BTA_FTS_NAME_OK ||
             p_cb->p_name[0] == 0) {
    rsp = OBX_RSP_BAD_REQUEST;
  } else if (!bta_fts_join(p_cb->p_path, bta_fts_path_size(), p_cb->p_workdir, p_cb->p_name)) {
    rsp = OBX_RSP_INTERNAL_SERVER_ERROR;
  } else if (bta_fs_co_access(p_cb->p_path, BTA_FS_ACC_EXIST, &is_dir, p_cb->app_id) !=
             BTA_FS_CO_OK) {
    rsp = OBX_RSP_NOT_FOUND;
  } else if (!bta_fts_in_root(p_cb, p_cb->p_path)) {
    rsp = OBX_RSP_BAD_REQUEST;
  } else {
    // An id that is neither copy nor move is handled as set permissions, which then requires a
    // permission header.
    op = action == OBX_ACT_COPY   ? BTA_FT_OPER_COPY_ACT
         : action == OBX_ACT_MOVE ? BTA_FT_OPER_MOVE_ACT
                                  : BTA_FT_OPER_SET_PERM;
    // Cleared first, so that a request without the header does not pass on the permissions of an
    // earlier one.
    memset(p_cb->perms, 0, sizeof(p_cb->perms));
    BOOLEAN have_perms =
        OBX_ReadPermissionHdr(p_pkt, &p_cb->perms[0], &p_cb->perms[1], &p_cb->perms[2]);
    if (op == BTA_FT_OPER_SET_PERM) {
      if (!have_perms) {
        op = BTA_FT_OPER_NONE;
        rsp = OBX_RSP_BAD_REQUEST;
      }
    } else if (!bta_fts_getbuf(&p_dest_name, (UINT16)(max_file + 1)) ||
               !bta_fts_getbuf(&p_cb->p_dest, bta_fts_path_size())) {
      op = BTA_FT_OPER_NONE;
      rsp = OBX_RSP_INTERNAL_SERVER_ERROR;
    } else if (bta_fts_read_name(p_pkt, OBX_HI_DEST_NAME, p_dest_name, TRUE) != BTA_FTS_NAME_OK ||
               p_dest_name[0] == 0) {
      op = BTA_FT_OPER_NONE;
      rsp = OBX_RSP_BAD_REQUEST;
    } else {
      /* A leading separator starts at the root, anything else at the working folder. */
      BOOLEAN from_root = p_dest_name[0] == '/' || p_dest_name[0] == '\\';
      // With the root "/ftp", "/docs/a.txt" becomes "/ftp/docs/a.txt"; "docs/a.txt" in the working
      // folder "/ftp/x" becomes "/ftp/x/docs/a.txt". The separator is skipped because bta_fts_join
      // adds its own.
      const char *p_rel = from_root ? p_dest_name + 1 : p_dest_name;
      if (!bta_fts_join(p_cb->p_dest, bta_fts_path_size(),
                        from_root ? p_cb->p_rootpath : p_cb->p_workdir, p_rel)) {
        op = BTA_FT_OPER_NONE;
        rsp = OBX_RSP_INTERNAL_SERVER_ERROR;
      } else if (bta_fs_co_access(p_cb->p_dest, BTA_FS_ACC_EXIST, &is_dir, p_cb->app_id) !=
                     BTA_FS_CO_FAIL ||
                 !bta_fts_in_root(p_cb, p_cb->p_dest)) {
        op = BTA_FT_OPER_NONE;
        rsp = OBX_RSP_BAD_REQUEST;
      }
    }
  }
  // The destination name has been joined into p_dest by now; this local buffer is not among those
  // bta_fts_free_names releases.
  utl_freebuf((void **)&p_dest_name);
  bta_fts_ask_or_answer(p_cb, p_pkt, op, OBX_ActionRsp, p_evt->handle, rsp);
}

// Ends whatever transfer is running; with none, the peer gets a bad request.
void bta_fts_obx_abort(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data) {
  tBTA_FTS_OBX_EVENT *p_evt = &p_data->obx_evt;
  goep_free_pkt(&p_evt->p_pkt);
  UINT8 oper = (UINT8)(p_cb->obx_oper & ~BTA_FTS_OP_RESUMED);
  UINT8 rsp = OBX_RSP_OK;
  if (oper == BTA_FTS_OP_LISTING) {
    // Freed here because bta_fts_clean_list does not touch the held packet, while
    // bta_fts_clean_getput does.
    goep_free_pkt(&p_cb->obx.p_pkt);
    bta_fts_clean_list(p_cb);
  } else if (oper == BTA_FTS_OP_GET_FILE || oper == BTA_FTS_OP_PUT_FILE) {
    // The owner hears of a failed transfer, and a PUT's new file is removed unless the session is
    // being suspended.
    bta_fts_clean_getput(p_cb, TRUE);
  } else {
    rsp = OBX_RSP_BAD_REQUEST;
  }
  OBX_AbortRsp(p_evt->handle, rsp, NULL);
}
