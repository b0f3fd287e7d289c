/* The phonebook client's operations on an open connection: pulling a phonebook or a vCard
 * (object data out through the write call-out), pulling a vCard listing (handed raw to the
 * owner) and changing folder. One operation runs per connection at a time. */
#include <string.h>

#include "bta/pb/bta_pbc_int.h"
#include "bta/pb/bta_pbs_int.h"
#include "include/bt_trace.h"
#include "stack/goep/goep_api.h"

// Carries out pulls, listings and folder changes, with obx_oper marking the connection busy from
// request to completion. A pull alternates between server and file: the request waits until the
// file is open, a response's body is written, and the write's answer triggers the next request. A
// listing needs no file, so bta_pbc_obx_get_rsp reports a piece and asks for the next one in the
// same step. Both end through BTA_PBC_OBX_CMPL_EVT and bta_pbc_trans_cmpl, while a folder change
// ends directly in its response handler. A packet has one owner at a time, so handlers clear the
// old pointer when they take one over.
#define BTA_PBC_PHONEBOOK_TYPE "x-bt/phonebook"
#define BTA_PBC_VCARD_TYPE "x-bt/vcard"
#define BTA_PBC_LISTING_TYPE "x-bt/vcard-listing"
#define BTA_PBC_UID_NAME_LEN 32
#define BTA_PBC_UID_PREFIX "X-BT-UID:"
#define BTA_PBC_MAX_SEARCH_VALUE 255

static void bta_pbc_report(tBTA_PBC_EVT event, tBTA_PBC *p_data) {
  if (bta_pbc_cb.p_cback != NULL)
    bta_pbc_cb.p_cback(event, p_data);
}

// Fills data.getfile for BTA_PBC_CHDIR_EVT too, so status and bd_addr have to be found at the same
// place for both events.
static void bta_pbc_result(tBTA_PBC_CCB *p_ccb, tBTA_PBC_EVT event, tBTA_PBC_STATUS status) {
  tBTA_PBC data;
  memset(&data, 0, sizeof(data));
  data.getfile.status = status;
  bdcpy(data.getfile.bd_addr, p_ccb->bd_addr);
  bta_pbc_report(event, &data);
}

/* A listing event without data that ends the listing. */
static void bta_pbc_listing_err(tBTA_PBC_CCB *p_ccb, tBTA_PBC_STATUS status) {
  tBTA_PBC data;
  memset(&data, 0, sizeof(data));
  bdcpy(data.list.bd_addr, p_ccb->bd_addr);
  data.list.final = TRUE;
  data.list.status = status;
  bta_pbc_report(BTA_PBC_LIST_EVT, &data);
}

/* The last component of a name: "telecom/spd.vcf" gives "spd.vcf". */
static const char *bta_pbc_last(const char *p_name) {
  const char *p = strrchr(p_name, '/');
  // A name without a slash is returned whole.
  return p != NULL ? p + 1 : p_name;
}

// Writes the low len bytes of v, highest first: 0x012C with len 2 gives 01 2C. Higher bytes are
// dropped.
static void bta_pbc_put_be(UINT8 *p, UINT64 v, UINT8 len) {
  for (int i = len - 1; i >= 0; i--) {
    p[i] = (UINT8)v;
    v >>= 8;
  }
}

/* Triplets collected for one Application Parameters header. */
typedef struct {
  // The triplets point into v of the same struct, so it must stay in place until the header has
  // been added.
  tOBX_TRIPLET t[10];
  // Eight bytes fit the widest values, the 64-bit filter and selector.
  UINT8 v[10][8];
  UINT8 n;
} tBTA_PBC_PARAMS;

// Does not check for room: a pull adds at most seven parameters and a listing six, out of ten.
static void bta_pbc_param(tBTA_PBC_PARAMS *p, UINT8 tag, UINT64 value, UINT8 len) {
  bta_pbc_put_be(p->v[p->n], value, len);
  p->t[p->n] = {tag, len, p->v[p->n]};
  p->n++;
}

/* ---- pulls ---- */

void bta_pbc_init_getfile(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data) {
  tBTA_PBC_API_GET *p_get = &p_data->api_get;
  const char *p_rem = p_get->p_rem_name;
  // These two phonebooks are optional on the server, so they are refused here without a request
  // when the peer did not announce them.
  if ((strcmp(p_rem, "telecom/spd.vcf") == 0 &&
       !(p_ccb->peer_repositories & BTA_PBC_REPO_SPEED_DIAL)) ||
      (strcmp(p_rem, "telecom/fav.vcf") == 0 &&
       !(p_ccb->peer_repositories & BTA_PBC_REPO_FAVORITES))) {
    APPL_TRACE_WARNING("bta_pbc_init_getfile peer device does not support %s", p_rem);
    bta_pbc_result(p_ccb, BTA_PBC_GETFILE_EVT, BTA_PBC_FAIL);
    return;
  }
  // The failure concerns the new request; the running operation goes on undisturbed.
  if (p_ccb->obx_oper != BTA_PBC_OP_NONE) {
    bta_pbc_result(p_ccb, BTA_PBC_GETFILE_EVT, BTA_PBC_FAIL);
    return;
  }
  UINT16 max_path = p_bta_fs_cfg->max_path_len;
  BT_HDR *p_pkt = OBX_HdrInit(p_ccb->obx_handle, BTA_PBC_REQ_PKT_SIZE);
  // Five bytes more than the longest path: four for ".vcf" and one for the terminator. With a
  // limit of 255 that is 260.
  p_ccb->p_name = (char *)GKI_getbuf((UINT16)(max_path + 5));
  // sizeof counts the prefix's terminator: 10 + 32 = 42 bytes, enough for 9 + 32 characters and a
  // zero.
  char uid[sizeof(BTA_PBC_UID_PREFIX) + BTA_PBC_UID_NAME_LEN];
  const char *p_obj = p_rem;
  BOOLEAN is_uid = strlen(p_rem) == BTA_PBC_UID_NAME_LEN;
  if (is_uid) {
    /* A vCard addressed by its unique id. */
    strcpy(uid, BTA_PBC_UID_PREFIX);
    strcat(uid, p_rem);
    p_obj = uid;
  }
  BOOLEAN is_pb = p_get->obj_type == BTA_PBC_GET_PB;
  if (p_pkt == NULL || p_ccb->p_name == NULL || !OBX_AddUtf8NameHdr(p_pkt, (UINT8 *)p_obj) ||
      !OBX_AddTypeHdr(p_pkt, (char *)(is_pb ? BTA_PBC_PHONEBOOK_TYPE : BTA_PBC_VCARD_TYPE))) {
    // Either allocation may have failed, so both pointers can be NULL here. obx_oper is not set
    // yet, so the failure is reported directly and not through a completion event.
    goep_free_pkt(&p_pkt);
    utl_freebuf((void **)&p_ccb->p_name);
    bta_pbc_result(p_ccb, BTA_PBC_GETFILE_EVT, BTA_PBC_FAIL);
    return;
  }
  strncpy(p_ccb->p_name, p_get->p_name, max_path);
  // strncpy leaves no terminator when the name fills the whole length.
  p_ccb->p_name[max_path] = 0;
  if (is_uid)
    strcat(p_ccb->p_name, ".vcf");
  tBTA_PBC_GET_PARAM *p_par = &p_get->param;
  tBTA_PBC_PARAMS par;
  par.n = 0;
  // A size query returns no vCards, so filter and format are left out of it.
  if (!is_pb || p_par->max_list_count != 0) {
    if (p_par->filter != 0) {
      // Properties that both sides support are added to the user's filter, which would otherwise
      // suppress them: 0x85 with BTA_PBC_SUP_FEA_DEF_IMG_FORMAT becomes 0x8D. A zero filter is not
      // sent at all, so nothing is added to it.
      UINT64 filter = p_par->filter;
      if (bta_pbc_feature(p_ccb, BTA_PBC_SUP_FEA_UCI))
        filter |= (UINT64)1 << 30;
      if (bta_pbc_feature(p_ccb, BTA_PBC_SUP_FEA_UID) &&
          bta_pbc_feature(p_ccb, BTA_PBC_SUP_FEA_CONTACT_REF))
        filter |= (UINT64)1 << 31;
      if (bta_pbc_feature(p_ccb, BTA_PBC_SUP_FEA_DEF_IMG_FORMAT))
        filter |= (UINT64)1 << 3;
      bta_pbc_param(&par, BTA_PBS_TAG_FILTER, filter, 8);
    }
    if (p_par->format < 2)
      bta_pbc_param(&par, BTA_PBS_TAG_FORMAT, p_par->format, 1);
  }
  if (is_pb) {
    // Sent even when 0, since that is what makes the request a size query.
    bta_pbc_param(&par, BTA_PBS_TAG_MAX_LIST_COUNT, p_par->max_list_count, 2);
    if (p_par->is_reset_miss_calls && bta_pbc_feature(p_ccb, BTA_PBC_SUP_FEA_ENH_MISSED_CALLS))
      bta_pbc_param(&par, BTA_PBS_TAG_RESET_NMC, 1, 1);
    // The operator has no meaning without a selector, so the two are sent together or not at all.
    if (bta_pbc_feature(p_ccb, BTA_PBC_SUP_FEA_VCARD_SELECT) && p_par->selector != 0) {
      bta_pbc_param(&par, BTA_PBS_TAG_VCARD_SELECTOR, p_par->selector, 8);
      bta_pbc_param(&par, BTA_PBS_TAG_VCARD_SELECTOR_OP, p_par->selector_op, 1);
    }
    if (p_par->list_start_offset != 0)
      bta_pbc_param(&par, BTA_PBS_TAG_LIST_START_OFFSET, p_par->list_start_offset, 2);
  }
  if (par.n != 0)
    OBX_AddAppParamHdr(p_pkt, par.t, par.n);
  p_ccb->obx_oper = BTA_PBC_OP_GET;
  p_ccb->first_get_pkt = TRUE;
  p_ccb->obj_type = p_get->obj_type;
  // Unknown until the first response brings a length.
  p_ccb->file_size = 0xFFFFFFFF;
  // With no file opened fd stays negative, and bta_pbc_proc_get_rsp takes that as the sign to stop
  // after the first response.
  if (is_pb && p_par->max_list_count == 0) {
    /* A size query: nothing is written. */
    bta_pbc_send_get_req(p_ccb, p_pkt);
    return;
  }
  // The finished request is parked in the block until bta_pbc_ci_open_act sends or frees it.
  p_ccb->obx.p_pkt = p_pkt;
  p_ccb->cout_active = TRUE;
  bta_pbc_co_open(BTA_PBC_CI_OPEN_EVT, p_ccb->bd_addr, p_ccb->app_id);
}

void bta_pbc_ci_open_act(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data) {
  tBTA_PBC_CI_OPEN_EVT *p_open = &p_data->open_evt;
  p_ccb->cout_active = FALSE;
  BT_HDR *p_pkt = p_ccb->obx.p_pkt;
  // Taken out of the block before anything can complete the pull, because bta_pbc_trans_cmpl frees
  // whatever is still there.
  p_ccb->obx.p_pkt = NULL;
  // The pull may have ended while the file was being opened.
  if (p_ccb->obx_oper != BTA_PBC_OP_GET) {
    goep_free_pkt(&p_pkt);
    return;
  }
  if (p_open->status != BTA_PBC_CO_OK) {
    goep_free_pkt(&p_pkt);
    // A denied access reaches the user as BTA_PBC_NO_PERMISSION, other open errors as
    // BTA_PBC_NOT_FOUND.
    bta_pbc_sm_obx(p_ccb, BTA_PBC_OBX_CMPL_EVT,
                   p_open->status == BTA_PBC_CO_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND);
    return;
  }
  p_ccb->fd = p_open->fd;
  if (p_ccb->aborting) {
    /* The abort was asked before anything went out. */
    goep_free_pkt(&p_pkt);
    bta_pbc_sm_obx(p_ccb, BTA_PBC_OBX_CMPL_EVT, OBX_RSP_GONE);
    // No Abort went to the server, so no answer will produce this event. The user gets the pull's
    // own result first, then the abort's.
    tBTA_PBC data;
    memset(&data, 0, sizeof(data));
    bdcpy(data.abort.bd_addr, p_ccb->bd_addr);
    bta_pbc_report(BTA_PBC_ABORT_EVT, &data);
    return;
  }
  bta_pbc_send_get_req(p_ccb, p_pkt);
}

void bta_pbc_send_get_req(tBTA_PBC_CCB *p_ccb, BT_HDR *p_pkt) {
  // p_pkt is NULL when bta_pbc_next_get could not allocate one; that ends the pull like a failed
  // send.
  if (p_ccb->aborting || p_pkt == NULL) {
    goep_free_pkt(&p_pkt);
    bta_pbc_sm_obx(p_ccb, BTA_PBC_OBX_CMPL_EVT, BTA_PBC_INT_FAIL);
    return;
  }
  // Once handed to OBX_GetReq the packet is not freed here, even on failure.
  if (OBX_GetReq(p_ccb->obx_handle, TRUE, p_pkt) != OBX_SUCCESS) {
    bta_pbc_sm_obx(p_ccb, BTA_PBC_OBX_CMPL_EVT, BTA_PBC_INT_FAIL);
    return;
  }
  p_ccb->req_pending = TRUE;
}

/* The phonebook parameters of a first response. */
static void bta_pbc_proc_pbap_param(BT_HDR *p_pkt, tBTA_PBC_PB_PARAM *p_param) {
  UINT8 *p = NULL;
  UINT8 len = 0;
  // A parameter of the wrong length is treated as absent and its exist flag stays as the caller
  // zeroed it. The size is big-endian: 01 2C gives 300.
  if (goep_find_app_param(p_pkt, BTA_PBS_TAG_PB_SIZE, &p, &len) && len == 2) {
    p_param->phone_book_size = (UINT16)((p[0] << 8) | p[1]);
    p_param->pbs_exist = TRUE;
  }
  if (goep_find_app_param(p_pkt, BTA_PBS_TAG_NEW_MISSED_CALLS, &p, &len) && len == 1) {
    p_param->new_missed_calls = p[0];
    p_param->nmc_exist = TRUE;
  }
}

/* The request for the next packet of a pull: only the connection id. */
static void bta_pbc_next_get(tBTA_PBC_CCB *p_ccb) {
  // An abort asked for between two requests goes out here in place of the next one.
  if (p_ccb->aborting) {
    bta_pbc_send_abort_req(p_ccb);
    return;
  }
  bta_pbc_send_get_req(p_ccb, OBX_HdrInit(p_ccb->obx_handle, BTA_PBC_REQ_PKT_SIZE));
}

static void bta_pbc_proc_get_rsp(tBTA_PBC_CCB *p_ccb, tBTA_PBC_OBX_EVT *p_evt) {
  UINT8 rsp = p_evt->rsp_code;
  BT_HDR *p_pkt = p_evt->p_pkt;
  // The packet now belongs to this function; each path below frees it or stores it in the block.
  p_evt->p_pkt = NULL;
  if (rsp != OBX_RSP_CONTINUE && rsp != OBX_RSP_OK) {
    goep_free_pkt(&p_pkt);
    bta_pbc_sm_obx(p_ccb, BTA_PBC_OBX_CMPL_EVT, rsp);
    return;
  }
  // A Continue is dropped unread and the Abort takes the next request's place. An OK passes on,
  // since the server has already finished.
  if (p_ccb->aborting && rsp == OBX_RSP_CONTINUE) {
    goep_free_pkt(&p_pkt);
    bta_pbc_send_abort_req(p_ccb);
    return;
  }
  // Kept for bta_pbc_ci_write_act, which runs later and does not see the response code.
  p_ccb->obx.final_pkt = rsp == OBX_RSP_OK;
  // A response without a packet leaves the flag set, so the parameters are still looked for in the
  // next one.
  if (p_ccb->first_get_pkt && p_pkt != NULL) {
    p_ccb->first_get_pkt = FALSE;
    if (p_ccb->obj_type == BTA_PBC_GET_PB) {
      tBTA_PBC data;
      memset(&data, 0, sizeof(data));
      bdcpy(data.pb.bd_addr, p_ccb->bd_addr);
      bta_pbc_proc_pbap_param(p_pkt, &data.pb);
      bta_pbc_report(BTA_PBC_PHONEBOOK_EVT, &data);
      // Size query: the parameters were the whole answer. rsp may be a Continue, which still
      // converts to success.
      if (p_ccb->fd < 0) {
        goep_free_pkt(&p_pkt);
        bta_pbc_sm_obx(p_ccb, BTA_PBC_OBX_CMPL_EVT, rsp);
        return;
      }
    }
    UINT32 len = 0;
    p_ccb->file_size = OBX_ReadLengthHdr(p_pkt, &len) ? len : 0xFFFFFFFF;
  }
  UINT8 *p_body = NULL;
  UINT16 body_len = 0;
  BOOLEAN end = FALSE;
  UINT8 num = p_pkt != NULL ? OBX_ReadBodyHdr(p_pkt, &p_body, &body_len, &end) : 0;
  // One body header per packet is expected; several end the pull, which the user sees as
  // BTA_PBC_FAIL.
  if (num > 1) {
    goep_free_pkt(&p_pkt);
    bta_pbc_sm_obx(p_ccb, BTA_PBC_OBX_CMPL_EVT, OBX_RSP_BAD_REQUEST);
  } else if (num == 1 && body_len != 0 && p_ccb->fd >= 0) {
    /* The packet stays until the piece has been written. */
    p_ccb->obx.p_pkt = p_pkt;
    // The length of this piece, not a running total; it is reported as the progress event's bytes.
    p_ccb->obx.offset = body_len;
    p_ccb->cout_active = TRUE;
    bta_pbc_co_write(p_ccb->fd, p_body, body_len, BTA_PBC_CI_WRITE_EVT, p_ccb->bd_addr,
                     p_ccb->app_id);
  } else {
    // Nothing to write, as in a response that carries headers alone, so the pull moves on without
    // a call-out.
    goep_free_pkt(&p_pkt);
    if (p_ccb->obx.final_pkt)
      bta_pbc_sm_obx(p_ccb, BTA_PBC_OBX_CMPL_EVT, rsp);
    else
      bta_pbc_next_get(p_ccb);
  }
}

void bta_pbc_ci_write_act(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data) {
  p_ccb->cout_active = FALSE;
  // The body has been written, so the response it pointed into can go.
  goep_free_pkt(&p_ccb->obx.p_pkt);
  if (p_ccb->obx_oper != BTA_PBC_OP_GET)
    return;
  // The server is not at fault, but the pull cannot continue with a piece missing from the file.
  if (p_data->write_evt.status != BTA_PBC_CO_OK) {
    bta_pbc_sm_obx(p_ccb, BTA_PBC_OBX_CMPL_EVT, BTA_PBC_INT_FAIL);
    return;
  }
  tBTA_PBC data;
  memset(&data, 0, sizeof(data));
  bdcpy(data.prog.bd_addr, p_ccb->bd_addr);
  data.prog.file_size = p_ccb->file_size;
  data.prog.bytes = p_ccb->obx.offset;
  bta_pbc_report(BTA_PBC_PROGRESS_EVT, &data);
  if (p_ccb->aborting) {
    /* The Abort went out while the piece was written: its answer, when it has come, ends the
     * pull. */
    if (!p_ccb->rsp_timer.in_use)
      bta_pbc_sm_obx(p_ccb, BTA_PBC_OBX_CMPL_EVT, OBX_RSP_GONE);
    return;
  }
  if (p_ccb->obx.final_pkt)
    bta_pbc_sm_obx(p_ccb, BTA_PBC_OBX_CMPL_EVT, OBX_RSP_OK);
  else
    bta_pbc_next_get(p_ccb);
}

void bta_pbc_obx_get_rsp(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data) {
  // Cleared before the branches, as one of them may send the next request and set it again.
  p_ccb->req_pending = FALSE;
  if (p_ccb->obx_oper == BTA_PBC_OP_GET) {
    bta_pbc_proc_get_rsp(p_ccb, &p_data->obx_evt);
  } else if (p_ccb->obx_oper == BTA_PBC_OP_LIST) {
    tBTA_PBC_OBX_EVT *p_evt = &p_data->obx_evt;
    UINT8 rsp = p_evt->rsp_code;
    BT_HDR *p_pkt = p_evt->p_pkt;
    p_evt->p_pkt = NULL;
    if (rsp != OBX_RSP_CONTINUE && rsp != OBX_RSP_OK) {
      goep_free_pkt(&p_pkt);
      // The listing's failure must be reported here, because bta_pbc_trans_cmpl sends a result for
      // pulls alone.
      bta_pbc_listing_err(p_ccb, bta_pbc_convert_obx_to_pbc_status(rsp));
      bta_pbc_sm_obx(p_ccb, BTA_PBC_OBX_CMPL_EVT, rsp);
      return;
    }
    // Lives on the stack, and the listing data lies in the packet freed below, so the user's
    // callback must copy what it wants to keep.
    tBTA_PBC_PB_PARAM param;
    memset(&param, 0, sizeof(param));
    tBTA_PBC data;
    memset(&data, 0, sizeof(data));
    bdcpy(data.list.bd_addr, p_ccb->bd_addr);
    if (p_ccb->first_get_pkt && p_pkt != NULL) {
      p_ccb->first_get_pkt = FALSE;
      bdcpy(param.bd_addr, p_ccb->bd_addr);
      bta_pbc_proc_pbap_param(p_pkt, &param);
      data.list.p_param = &param;
    }
    UINT8 *p_body = NULL;
    UINT16 len = 0;
    BOOLEAN end = FALSE;
    if (p_pkt != NULL)
      OBX_ReadBodyHdr(p_pkt, &p_body, &len, &end);
    /* The final response ends the listing whether or not it closed its body. */
    end = end || rsp == OBX_RSP_OK;
    // A Continue without body data gives no event. An empty end is still reported, with NULL data
    // and final set, so that the user knows the listing is over.
    if (len != 0 || end) {
      data.list.data = len != 0 ? p_body : NULL;
      data.list.len = len;
      data.list.final = end;
      data.list.status = BTA_PBC_OK;
      bta_pbc_report(BTA_PBC_LIST_EVT, &data);
    }
    goep_free_pkt(&p_pkt);
    if (end) {
      /* The end of the body ends the listing, in a Continue too. */
      bta_pbc_sm_obx(p_ccb, BTA_PBC_OBX_CMPL_EVT, rsp);
    } else if (p_ccb->aborting) {
      bta_pbc_send_abort_req(p_ccb);
    } else {
      // Unlike the next request of a pull, this one repeats the type header and adds a name
      // header.
      BT_HDR *p_req = OBX_HdrInit(p_ccb->obx_handle, BTA_PBC_REQ_PKT_SIZE);
      if (p_req == NULL || !OBX_AddTypeHdr(p_req, (char *)BTA_PBC_LISTING_TYPE) ||
          !OBX_AddUtf8NameHdr(p_req, (UINT8 *)"") ||
          OBX_GetReq(p_ccb->obx_handle, TRUE, p_req) != OBX_SUCCESS) {
        if (p_req != NULL && p_ccb->req_pending == FALSE)
          APPL_TRACE_ERROR("PBC: listing request not sent");
        bta_pbc_listing_err(p_ccb, BTA_PBC_FAIL);
        bta_pbc_sm_obx(p_ccb, BTA_PBC_OBX_CMPL_EVT, BTA_PBC_INT_FAIL);
        return;
      }
      p_ccb->req_pending = TRUE;
    }
  } else {
    // A response that comes after its operation has ended is freed and otherwise ignored.
    goep_free_pkt(&p_data->obx_evt.p_pkt);
  }
}

// Common end of pulls and listings, successful or not. It leaves the block ready for the next
// operation.
void bta_pbc_trans_cmpl(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data) {
  UINT8 rsp = p_data->obx_evt.rsp_code;
  /* An operation ended after a Continue is aborted at the server before the next request. */
  OBX_EndOperation(p_ccb->obx_handle);
  // Must be negative again, or a later size query would be taken for a pull with a file.
  p_ccb->fd = -1;
  // A listing has already sent its last event before it completes, so no result is added for it.
  if (p_ccb->obx_oper == BTA_PBC_OP_GET) {
    tBTA_PBC_STATUS status = bta_pbc_convert_obx_to_pbc_status(rsp);
    if (status != BTA_PBC_OK)
      APPL_TRACE_WARNING("PBC: Get File Operation Aborted or Error [%s], status 0x%02x",
                         p_ccb->p_name != NULL ? p_ccb->p_name : "", rsp);
    bta_pbc_result(p_ccb, BTA_PBC_GETFILE_EVT, status);
  }
  // Either a request that was not sent or a response kept for writing.
  goep_free_pkt(&p_ccb->obx.p_pkt);
  utl_freebuf((void **)&p_ccb->p_name);
  p_ccb->obx_oper = BTA_PBC_OP_NONE;
  p_ccb->aborting = FALSE;
  p_ccb->req_pending = FALSE;
}

/* ---- listings ---- */

void bta_pbc_listdir(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data) {
  tBTA_PBC_API_LIST *p_list = &p_data->api_list;
  tBTA_PBC_LST_PARAM *p_par = &p_list->param;
  // The folder may be given with a path, so "telecom/spd" and "spd" are both recognised.
  const char *p_last = bta_pbc_last(p_list->p_dir);
  if ((strcmp(p_last, "spd") == 0 && !(p_ccb->peer_repositories & BTA_PBC_REPO_SPEED_DIAL)) ||
      (strcmp(p_last, "fav") == 0 && !(p_ccb->peer_repositories & BTA_PBC_REPO_FAVORITES))) {
    APPL_TRACE_WARNING("bta_pbc_listdir peer device does not support %s", p_list->p_dir);
    bta_pbc_listing_err(p_ccb, BTA_PBC_FAIL);
    return;
  }
  size_t value_len = p_par->p_value != NULL ? strlen(p_par->p_value) : 0;
  /* A search value longer than its one-byte length can say is refused, not cut. */
  if (p_ccb->obx_oper != BTA_PBC_OP_NONE || value_len > BTA_PBC_MAX_SEARCH_VALUE) {
    bta_pbc_listing_err(p_ccb, BTA_PBC_FAIL);
    return;
  }
  BT_HDR *p_pkt = OBX_HdrInit(p_ccb->obx_handle, BTA_PBC_REQ_PKT_SIZE);
  // "." stands for the current folder, which the request expresses with an empty name.
  const char *p_name = strcmp(p_list->p_dir, ".") == 0 ? "" : p_list->p_dir;
  BOOLEAN ok = p_pkt != NULL && OBX_AddTypeHdr(p_pkt, (char *)BTA_PBC_LISTING_TYPE) &&
               OBX_AddUtf8NameHdr(p_pkt, (UINT8 *)p_name);
  if (ok) {
    // Nine places suffice for at most eight parameters: order, search value and the six collected
    // in par.
    tOBX_TRIPLET t[9];
    UINT8 v[9][8];
    UINT8 n = 0;
    if (p_par->order < 3) {
      v[n][0] = p_par->order;
      t[n] = {BTA_PBS_TAG_ORDER, 1, v[n]};
      n++;
    }
    if (value_len != 0) {
      // Points straight at the user's string, which can be longer than the eight bytes of v, so
      // the message must last until the header is added.
      t[n] = {BTA_PBS_TAG_SEARCH_VALUE, (UINT8)value_len, (UINT8 *)p_par->p_value};
      n++;
    }
    tBTA_PBC_PARAMS par;
    par.n = 0;
    if (p_par->attribute < 3)
      bta_pbc_param(&par, BTA_PBS_TAG_SEARCH_ATTRIBUTE, p_par->attribute, 1);
    if (p_par->max_list_count != 0xFFFF)
      bta_pbc_param(&par, BTA_PBS_TAG_MAX_LIST_COUNT, p_par->max_list_count, 2);
    if (p_par->list_start_offset != 0)
      bta_pbc_param(&par, BTA_PBS_TAG_LIST_START_OFFSET, p_par->list_start_offset, 2);
    if (p_par->is_reset_miss_calls && bta_pbc_feature(p_ccb, BTA_PBC_SUP_FEA_ENH_MISSED_CALLS))
      bta_pbc_param(&par, BTA_PBS_TAG_RESET_NMC, 1, 1);
    if (bta_pbc_feature(p_ccb, BTA_PBC_SUP_FEA_VCARD_SELECT) && p_par->selector != 0) {
      bta_pbc_param(&par, BTA_PBS_TAG_VCARD_SELECTOR, p_par->selector, 8);
      bta_pbc_param(&par, BTA_PBS_TAG_VCARD_SELECTOR_OP, p_par->selector_op, 1);
    }
    // The values are copied and the pointers set anew, so the final triplets refer to v and no
    // longer to par.
    for (UINT8 i = 0; i < par.n; i++) {
      memcpy(v[n], par.v[i], 8);
      t[n] = {par.t[i].tag, par.t[i].len, v[n]};
      n++;
    }
    if (n != 0)
      ok = OBX_AddAppParamHdr(p_pkt, t, n);
  }
  if (!ok) {
    goep_free_pkt(&p_pkt);
    bta_pbc_listing_err(p_ccb, BTA_PBC_FAIL);
    return;
  }
  p_ccb->first_get_pkt = TRUE;
  // obx_oper is set after a successful send, so a failure here leaves the connection free and
  // needs no completion event.
  if (OBX_GetReq(p_ccb->obx_handle, TRUE, p_pkt) != OBX_SUCCESS) {
    bta_pbc_listing_err(p_ccb, BTA_PBC_FAIL);
    return;
  }
  p_ccb->obx_oper = BTA_PBC_OP_LIST;
  p_ccb->req_pending = TRUE;
}

/* ---- folders ---- */

void bta_pbc_chdir(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data) {
  tBTA_PBC_API_CHDIR *p_ch = &p_data->api_chdir;
  // While another operation runs no packet is made, and the request fails through the same path as
  // a failed allocation.
  BT_HDR *p_pkt = p_ccb->obx_oper == BTA_PBC_OP_NONE
                      ? OBX_HdrInit(p_ccb->obx_handle, BTA_PBC_REQ_PKT_SIZE)
                      : NULL;
  // In an OBEX SetPath, 0x02 tells the server not to create a missing folder; 0x01 is added to go
  // up one level, which needs no name.
  UINT8 flags = 0x02;
  BOOLEAN ok = p_pkt != NULL;
  if (ok && p_ch->flag == 1)
    flags = 0x03;
  else if (ok)
    ok = OBX_AddUtf8NameHdr(p_pkt, (UINT8 *)p_ch->p_dir);
  if (!ok || OBX_SetPathReq(p_ccb->obx_handle, flags, p_pkt) != OBX_SUCCESS) {
    // Freed only if it was never handed to OBX_SetPathReq.
    if (!ok)
      goep_free_pkt(&p_pkt);
    bta_pbc_result(p_ccb, BTA_PBC_CHDIR_EVT, BTA_PBC_FAIL);
    return;
  }
  p_ccb->obx_oper = BTA_PBC_OP_CHDIR;
  p_ccb->req_pending = TRUE;
}

void bta_pbc_obx_setpath_rsp(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data) {
  tBTA_PBC_OBX_EVT *p_evt = &p_data->obx_evt;
  goep_free_pkt(&p_evt->p_pkt);
  p_ccb->req_pending = FALSE;
  // The operation this answers has already ended, so there is nothing to report.
  if (p_ccb->obx_oper != BTA_PBC_OP_CHDIR)
    return;
  // Cleared directly, as a folder change holds no file, name or packet that bta_pbc_trans_cmpl
  // would have to release.
  p_ccb->obx_oper = BTA_PBC_OP_NONE;
  // Only OK is a success; the server's reason for a refusal is not passed on, unlike for pulls.
  bta_pbc_result(p_ccb, BTA_PBC_CHDIR_EVT,
                 p_evt->rsp_code == OBX_RSP_OK ? BTA_PBC_OK : BTA_PBC_FAIL);
}
