/* The message access client's operations on an open session: the requests with their
 * application parameters, the responses, and message bodies moved through the call-outs. */
#include <string.h>

#include "bta/fs/bta_fs_co.h"
#include "bta/ma/bta_ma_util.h"
#include "bta/ma/bta_mce_co.h"
#include "bta/ma/bta_mce_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/goep/goep_api.h"

/* ---- operations on an open session ---- */

#define BTA_MCE_TYPE_NOTIF_REG "x-bt/MAP-NotificationRegistration"
#define BTA_MCE_TYPE_UPD_INBOX "x-bt/MAP-messageUpdate"
#define BTA_MCE_TYPE_MSG_STATUS "x-bt/messageStatus"
#define BTA_MCE_TYPE_FOLDER_LIST "x-obex/folder-listing"
#define BTA_MCE_TYPE_MSG_LIST "x-bt/MAP-msg-listing"
#define BTA_MCE_TYPE_MESSAGE "x-bt/message"
#define BTA_MCE_TYPE_INS_INFO "x-bt/MASInstanceInformation"
/* Handle text: 16 hexadecimal digits, its terminator, room to spare. */
#define BTA_MCE_HANDLE_TEXT_SIZE 25
#define BTA_MCE_SETPATH_BACKUP 0x01
#define BTA_MCE_SETPATH_NOCREATE 0x02

// The indices are not checked, so callers must pass ones that are valid for the control block.
static tBTA_MCE_INST_CB *bta_mce_icb(UINT8 ccb_idx, UINT8 icb_idx) {
  return &bta_mce_cb.ccb[ccb_idx].icb[icb_idx];
}

// Without a registered callback the event is lost silently. Event structures are locals of the
// callers, so pointers to and in them serve for the duration of the call.
static void bta_mce_cback(tBTA_MCE_EVT event, tBTA_MCE *p_data) {
  if (bta_mce_cb.p_cback != NULL)
    bta_mce_cb.p_cback(event, p_data);
}

// Continue counts as success here. The single-request operations do not use this: for them OK
// alone is success.
tBTA_MA_STATUS bta_mce_convert_obx_to_status(UINT8 rsp_code) {
  return (rsp_code == OBX_RSP_OK || rsp_code == OBX_RSP_CONTINUE) ? BTA_MA_STATUS_OK
                                                                  : BTA_MA_STATUS_FAIL;
}

/* An End-of-Body of one filler byte, for Puts that carry no object. */
static void bta_mce_add_filler_byte(BT_HDR *p_pkt) {
  // Room starts at 0, and a packet with no space for the body simply goes out without the filler.
  UINT16 room = 0;
  UINT8 *p = OBX_AddBodyStart(p_pkt, &room);
  if (p != NULL && room > 0) {
    *p = '0';
    OBX_AddBodyEnd(p_pkt, p, 1, TRUE);
  }
}

/* The short result of notification registration, status, inbox update and set folder. */
static void bta_mce_result_evt(tBTA_MCE_EVT event, tOBX_HANDLE handle, tBTA_MA_STATUS status,
                               UINT8 rsp_code) {
  // The four events are all filled through the notif_reg member, so whoever handles one of them
  // must read the result in that layout. The event number alone tells them apart.
  tBTA_MCE data;
  memset(&data, 0, sizeof(data));
  data.notif_reg.session_id = handle;
  data.notif_reg.status = status;
  data.notif_reg.obx_rsp_code = rsp_code;
  bta_mce_cback(event, &data);
}

// Writes the message handle as text for a Name header. The buffer is zeroed and the stream gets
// one byte less than its size, 24 of 25, so the text always ends in a terminator.
static void bta_mce_handle_text(const tBTA_MA_MSG_HANDLE handle, char *p_text) {
  tBTA_MA_STREAM strm;
  memset(p_text, 0, BTA_MCE_HANDLE_TEXT_SIZE);
  BTA_MaInitMemStream(&strm, (UINT8 *)p_text, BTA_MCE_HANDLE_TEXT_SIZE - 1);
  bta_ma_stream_handle(&strm, handle);
}

/* Starts a single-packet Put: the packet with its Type and application parameters, the filler
 * body, then sent. FALSE when anything fails (the packet is gone). */
static BOOLEAN bta_mce_send_put(tBTA_MCE_INST_CB *p_icb, const char *p_type, const char *p_name,
                                tOBX_TRIPLET *p_trip, UINT8 num_trip) {
  BT_HDR *p_pkt = OBX_HdrInit(p_icb->obx_handle, BTA_MCE_REQ_PKT_SIZE);
  if (p_pkt == NULL)
    return FALSE;
  BOOLEAN ok = TRUE;
  if (p_name != NULL)
    ok = OBX_AddUtf8NameHdr(p_pkt, (UINT8 *)p_name);
  // Once one header has failed the following ones are skipped, and the packet is freed in a single
  // place.
  ok = ok && OBX_AddTypeHdr(p_pkt, (char *)p_type);
  if (ok && num_trip != 0)
    ok = OBX_AddAppParamHdr(p_pkt, p_trip, num_trip);
  if (!ok) {
    GKI_freebuf(p_pkt);
    return FALSE;
  }
  bta_mce_add_filler_byte(p_pkt);
  // The packet belongs to the OBEX layer from this call on, whatever the result, so it is not
  // freed here. The Put is marked final, as the whole request fits in one packet.
  return OBX_PutReq(p_icb->obx_handle, TRUE, p_pkt) == OBX_SUCCESS;
}

/* The operations that are one Put: each reports its event at once when refused. */
static void bta_mce_simple_put(UINT8 ccb_idx, UINT8 icb_idx, UINT8 oper, tBTA_MCE_EVT event,
                               const char *p_type, const char *p_name, tOBX_TRIPLET *p_trip,
                               UINT8 num_trip) {
  tBTA_MCE_INST_CB *p_icb = bta_mce_icb(ccb_idx, icb_idx);
  // A session carries one operation at a time. A busy session refuses the new request at once
  // rather than queueing it, and leaves the running operation as it is.
  if (p_icb->obx_oper == BTA_MCE_OP_NONE &&
      bta_mce_send_put(p_icb, p_type, p_name, p_trip, num_trip)) {
    // Set after the packet has gone out, so a failed send leaves the session idle.
    // bta_mce_ma_put_rsp uses the operation to choose the event for the response.
    p_icb->obx_oper = oper;
    p_icb->req_pending = TRUE;
    return;
  }
  // No server has answered, so there is no real response code: OK is filled in and the failure
  // shows in the status alone. The other refusals of this kind do the same, so the application
  // must look at the status first.
  bta_mce_result_evt(event, p_icb->obx_handle, BTA_MA_STATUS_FAIL, OBX_RSP_OK);
}

void bta_mce_ma_notif_reg(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data) {
  // A local copy for the triplet to point at. It lives until bta_mce_simple_put returns, and the
  // packet is built and sent within that call.
  UINT8 status = p_data->api_notif_reg.status;
  tOBX_TRIPLET trip = {BTA_MA_APH_NOTIF_STATUS, 1, &status};
  bta_mce_simple_put(ccb_idx, icb_idx, BTA_MCE_OP_NOTIF_REG, BTA_MCE_NOTIF_REG_EVT,
                     BTA_MCE_TYPE_NOTIF_REG, NULL, &trip, 1);
}

// The request has neither a name nor parameters: the Type header says it all, and the filler byte
// serves as its body.
void bta_mce_ma_upd_inbox(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data) {
  bta_mce_simple_put(ccb_idx, icb_idx, BTA_MCE_OP_UPD_INBOX, BTA_MCE_UPDATE_INBOX_EVT,
                     BTA_MCE_TYPE_UPD_INBOX, NULL, NULL, 0);
}

void bta_mce_ma_set_sts(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data) {
  tBTA_MCE_API_SET_STS *p_sts = &p_data->api_set_sts;
  char name[BTA_MCE_HANDLE_TEXT_SIZE];
  // The message is named by its handle in hexadecimal text, sent as the Name header. The indicator
  // says which status is meant and the value what it becomes.
  bta_mce_handle_text(p_sts->msg_handle, name);
  tOBX_TRIPLET trip[2] = {{BTA_MA_APH_STS_INDCTR, 1, &p_sts->indicator},
                          {BTA_MA_APH_STS_VALUE, 1, &p_sts->value}};
  bta_mce_simple_put(ccb_idx, icb_idx, BTA_MCE_OP_SET_MSG_STATUS, BTA_MCE_SET_MSG_STATUS_EVT,
                     BTA_MCE_TYPE_MSG_STATUS, name, trip, 2);
}

// Sends a SetPath request. A busy session, no buffer, a header that does not fit and a failed send
// all leave sent FALSE and share the failure event at the end.
void bta_mce_ma_chdir(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data) {
  tBTA_MCE_INST_CB *p_icb = bta_mce_icb(ccb_idx, icb_idx);
  tBTA_MCE_API_SETFOLDER *p_sf = &p_data->api_setfolder;
  BOOLEAN sent = FALSE;
  if (p_icb->obx_oper == BTA_MCE_OP_NONE) {
    BT_HDR *p_pkt = OBX_HdrInit(p_icb->obx_handle, BTA_MCE_REQ_PKT_SIZE);
    if (p_pkt != NULL) {
      // A folder that was not given goes out as an empty Name header, not as a missing one.
      static char empty[1] = {0};
      if (!OBX_AddUtf8NameHdr(p_pkt, (UINT8 *)(p_sf->p_dir != NULL ? p_sf->p_dir : empty))) {
        GKI_freebuf(p_pkt);
      } else {
        // The no-create bit is set in each request, so that a folder the server does not have is
        // not made by asking for it. Going up one level adds the backup bit, which gives 0x02 |
        // 0x01 = 0x03.
        UINT8 flags = BTA_MCE_SETPATH_NOCREATE;
        if (p_sf->flag == BTA_MA_DIR_NAV_UP_ONE_LVL)
          flags |= BTA_MCE_SETPATH_BACKUP;
        sent = OBX_SetPathReq(p_icb->obx_handle, flags, p_pkt) == OBX_SUCCESS;
      }
    }
  }
  if (sent) {
    p_icb->obx_oper = BTA_MCE_OP_CHDIR;
    p_icb->req_pending = TRUE;
    return;
  }
  bta_mce_result_evt(BTA_MCE_SET_FOLDER_EVT, p_icb->obx_handle, BTA_MA_STATUS_FAIL, OBX_RSP_OK);
}

/* A single-request operation has ended: an abort noted while it waited has nothing left to
 * stop, so the note goes with it. */
static void bta_mce_end_single(tBTA_MCE_INST_CB *p_icb) {
  p_icb->obx_oper = BTA_MCE_OP_NONE;
  p_icb->req_pending = FALSE;
  p_icb->first_req_pkt = FALSE;
  // An abort that has already been sent keeps its state, since its own response is still to come.
  if (p_icb->aborting == BTA_MCE_ABORT_REQ_NOT_SENT)
    p_icb->aborting = 0;
}

void bta_mce_ma_obx_setpath_rsp(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data) {
  tBTA_MCE_INST_CB *p_icb = bta_mce_icb(ccb_idx, icb_idx);
  UINT8 rsp = p_data->obx_evt.rsp_code;
  // The operation is ended before the event is sent, so the session is free again by the time the
  // application learns the result.
  bta_mce_end_single(p_icb);
  bta_mce_result_evt(BTA_MCE_SET_FOLDER_EVT, p_icb->obx_handle,
                     rsp == OBX_RSP_OK ? BTA_MA_STATUS_OK : BTA_MA_STATUS_FAIL, rsp);
  bta_mce_free_pkt(&p_data->obx_evt.p_pkt);
}

/* ---- listings ---- */

static void bta_mce_list_evt(tOBX_HANDLE handle, tBTA_MCE_EVT event, UINT8 *p_data, UINT16 len,
                             tBTA_MCE_LIST_APP_PARAM *p_param, BOOLEAN is_final,
                             tBTA_MA_STATUS status, UINT8 rsp_code) {
  // The listing text and parameters are passed as pointers: the text lies in the response packet
  // and the parameters in a local of the caller. Both are gone soon after the callback returns.
  tBTA_MCE data;
  memset(&data, 0, sizeof(data));
  data.list_data.p_data = p_data;
  data.list_data.p_param = p_param;
  data.list_data.session_id = handle;
  data.list_data.len = len;
  data.list_data.is_final = is_final;
  data.list_data.status = status;
  data.list_data.obx_rsp_code = rsp_code;
  bta_mce_cback(event, &data);
}

/* An empty Get (final) asking for the next part of a response. */
static BOOLEAN bta_mce_send_get_req(tBTA_MCE_INST_CB *p_icb) {
  BT_HDR *p_pkt = OBX_HdrInit(p_icb->obx_handle, BTA_MCE_REQ_PKT_SIZE);
  if (p_pkt == NULL)
    return FALSE;
  // On failure req_pending is left as it was, and the caller has to end the operation, since no
  // response will arrive to do it.
  if (OBX_GetReq(p_icb->obx_handle, TRUE, p_pkt) != OBX_SUCCESS)
    return FALSE;
  p_icb->req_pending = TRUE;
  return TRUE;
}

// Starts a folder or message listing with a first Get. The parts then arrive in
// bta_mce_proc_get_list_rsp, which asks for each following one until the body ends.
void bta_mce_ma_list(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data) {
  tBTA_MCE_INST_CB *p_icb = bta_mce_icb(ccb_idx, icb_idx);
  tBTA_MCE_API_LIST *p_list = &p_data->api_list;
  UINT8 oper =
      p_list->list_type == BTA_MCE_LIST_MSG ? BTA_MCE_OP_GET_MSG_LIST : BTA_MCE_OP_GET_FOLDER_LIST;
  // The listing events lie 10 above their operation codes, and the response handler repeats this
  // sum. Renumbering either side means changing both or replacing the sum.
  tBTA_MCE_EVT event = (tBTA_MCE_EVT)(oper + 10);
  BOOLEAN sent = FALSE;
  // A list type beyond the known ones sends nothing. It was taken for a folder listing above, so
  // its failure arrives as the folder listing event.
  if (p_icb->obx_oper == BTA_MCE_OP_NONE && p_list->list_type <= BTA_MCE_LIST_MSG) {
    BT_HDR *p_pkt = OBX_HdrInit(p_icb->obx_handle, BTA_MCE_REQ_PKT_SIZE);
    if (p_pkt != NULL) {
      BOOLEAN ok;
      // A folder listing concerns the current folder and has no Name header. A message listing
      // names its folder, with an empty name when none was given.
      if (p_list->list_type == BTA_MCE_LIST_FOLDER) {
        ok = OBX_AddTypeHdr(p_pkt, (char *)BTA_MCE_TYPE_FOLDER_LIST);
      } else {
        static char empty[1] = {0};
        ok = OBX_AddUtf8NameHdr(p_pkt,
                                (UINT8 *)(p_list->p_folder != NULL ? p_list->p_folder : empty)) &&
             OBX_AddTypeHdr(p_pkt, (char *)BTA_MCE_TYPE_MSG_LIST);
      }
      tBTA_MCE_LIST_PARAM_BUF params;
      UINT8 num = bta_mce_list_params(p_list, &params);
      // With no parameters chosen the header is left out altogether rather than sent empty.
      if (ok && num != 0)
        ok = OBX_AddAppParamHdr(p_pkt, params.triplets, num);
      if (!ok)
        GKI_freebuf(p_pkt);
      else
        sent = OBX_GetReq(p_icb->obx_handle, TRUE, p_pkt) == OBX_SUCCESS;
    }
  }
  if (sent) {
    p_icb->obx_oper = oper;
    // Tells the response handler to look for application parameters, which it does in the first
    // response alone.
    p_icb->first_req_pkt = TRUE;
    p_icb->req_pending = TRUE;
    return;
  }
  bta_mce_list_evt(p_icb->obx_handle, event, NULL, 0, NULL, TRUE, BTA_MA_STATUS_FAIL, OBX_RSP_OK);
}

// Walks the application parameters of a listing response, each one a tag byte, a length byte and
// the value. Found means that the header was there, even if it held none of the tags known here;
// values not seen stay 0.
static void bta_mce_proc_list_param(BT_HDR *p_pkt, tBTA_MCE_LIST_APP_PARAM *p_param,
                                    BOOLEAN *p_found) {
  memset(p_param, 0, sizeof(*p_param));
  UINT8 *p = NULL;
  UINT16 len = 0;
  *p_found = FALSE;
  if (!OBX_ReadByteStrHdr(p_pkt, OBX_HI_APP_PARMS, &p, &len, 0) || p == NULL)
    return;
  *p_found = TRUE;
  while (len >= 2) {
    UINT8 t = p[0], l = p[1];
    // An entry that claims more bytes than are left ends the walk before its value is read. The
    // sum is formed in int, so a length of 255 gives 257 and does not wrap.
    if ((UINT16)(l + 2) > len)
      break;
    const UINT8 *v = p + 2;
    if (t == BTA_MA_APH_FOLDER_LST_SIZE && l == 2) {
      // Sizes arrive with the high byte first: the value bytes 0x01 0x2C give 300. A folder
      // listing size ends the walk, as the other two tags belong to message listings.
      p_param->fld_list_size = (UINT16)(v[0] << 8 | v[1]);
      break;
    }
    if (t == BTA_MA_APH_MSG_LST_SIZE && l == 2)
      p_param->msg_list_param.msg_list_size = (UINT16)(v[0] << 8 | v[1]);
    else if (t == BTA_MA_APH_NEW_MSG && l == 1)
      p_param->msg_list_param.new_msg = v[0];
    // Moves over tag, length and value together, 4 bytes for a two-byte size. Unknown tags and
    // unexpected lengths are passed over in the same way.
    p += l + 2;
    len = (UINT16)(len - (l + 2));
  }
}

// Takes one part of a listing: hands it to the application, then ends the operation, sends a
// waiting abort, or asks for the next part. Pieces already delivered may still be followed by a
// failure event, so the application has to wait for the final one.
static void bta_mce_proc_get_list_rsp(tBTA_MCE_INST_CB *p_icb, tBTA_MCE_DATA *p_data) {
  tBTA_MCE_OBX_EVT *p_evt = &p_data->obx_evt;
  // Worked out first, because the paths below clear the operation it is derived from.
  tBTA_MCE_EVT event = (tBTA_MCE_EVT)(p_icb->obx_oper + 10);
  UINT8 rsp = p_evt->rsp_code;
  p_icb->req_pending = FALSE;
  if (rsp != OBX_RSP_OK && rsp != OBX_RSP_CONTINUE) {
    p_icb->obx_oper = BTA_MCE_OP_NONE;
    p_icb->first_req_pkt = FALSE;
    bta_mce_free_pkt(&p_evt->p_pkt);
    bta_mce_list_evt(p_icb->obx_handle, event, NULL, 0, NULL, TRUE, BTA_MA_STATUS_FAIL, rsp);
    return;
  }
  tBTA_MCE_LIST_APP_PARAM param;
  tBTA_MCE_LIST_APP_PARAM *p_param = NULL;
  BOOLEAN first = p_icb->first_req_pkt;
  // The flag is cleared with the first good response, so the parameters are reported with one
  // event at most. In later events the parameter pointer is null.
  if (first) {
    p_icb->first_req_pkt = FALSE;
    BOOLEAN found = FALSE;
    bta_mce_proc_list_param(p_evt->p_pkt, &param, &found);
    if (found)
      p_param = &param;
  }
  UINT8 *p_body = NULL;
  UINT16 len = 0;
  BOOLEAN is_final = FALSE;
  /* A Continue without a body is legal: the listing goes on with the next Get. */
  if (p_evt->p_pkt != NULL)
    OBX_ReadBodyHdr(p_evt->p_pkt, &p_body, &len, &is_final);
  // An OK response ends the listing even when its packet had no end-of-body mark.
  if (rsp == OBX_RSP_OK)
    is_final = TRUE;
  // A Continue with neither text nor parameters produces no event, so the application is not
  // called for nothing. A final response is reported even when empty, since it also signals the
  // end.
  if (len != 0 || is_final || p_param != NULL)
    bta_mce_list_evt(p_icb->obx_handle, event, p_body, len, p_param, is_final, BTA_MA_STATUS_OK,
                     rsp);
  // This has to follow the callback, whose text pointer leads into the packet.
  bta_mce_free_pkt(&p_evt->p_pkt);
  if (is_final) {
    /* The end of the body ends the listing, in a Continue too: then aborted at the server. */
    p_icb->obx_oper = BTA_MCE_OP_NONE;
    if (p_icb->aborting == BTA_MCE_ABORT_REQ_NOT_SENT)
      p_icb->aborting = 0;
    OBX_EndOperation(p_icb->obx_handle);
    return;
  }
  // The abort was asked for while this response was outstanding. Now that it is in, the abort
  // takes the place of the next Get.
  if (p_icb->aborting == BTA_MCE_ABORT_REQ_NOT_SENT) {
    bta_mce_send_abort_req(p_icb);
    return;
  }
  // An abort already under way has its own response coming, which carries on from there; another
  // Get would get in its way.
  if (p_icb->aborting != 0)
    return;
  if (!bta_mce_send_get_req(p_icb)) {
    p_icb->obx_oper = BTA_MCE_OP_NONE;
    bta_mce_list_evt(p_icb->obx_handle, event, NULL, 0, NULL, TRUE, BTA_MA_STATUS_FAIL, OBX_RSP_OK);
  }
}

/* ---- get message ---- */

/* A get message refused before anything was sent. */
static void bta_mce_get_msg_refused(tOBX_HANDLE handle) {
  tBTA_MCE data;
  memset(&data, 0, sizeof(data));
  data.get_msg.status = BTA_MA_STATUS_FAIL;
  data.get_msg.session_id = handle;
  data.get_msg.frac_deliver = BTA_MA_FRAC_DELIVER_NO;
  data.get_msg.obx_rsp_code = OBX_RSP_OK;
  bta_mce_cback(BTA_MCE_GET_MSG_EVT, &data);
}

// Fetches a message in steps. The request is built here but parked while the application opens the
// object to write to; bta_mce_ma_ci_open sends it, each response's body goes to
// bta_mce_co_write_msg, and bta_mce_ma_ci_write asks for the next part. So one piece at a time is
// on its way, and a slow writer holds back the server.
void bta_mce_ma_get_msg(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data) {
  tBTA_MCE_INST_CB *p_icb = bta_mce_icb(ccb_idx, icb_idx);
  tBTA_MA_GET_MSG_PARAM *p_param = &p_data->api_get_msg.param;
  if (p_icb->obx_oper != BTA_MCE_OP_NONE) {
    bta_mce_get_msg_refused(p_icb->obx_handle);
    return;
  }
  p_icb->obx.offset = 0;
  p_icb->first_req_pkt = TRUE;
  p_icb->frac_deliver = BTA_MA_FRAC_DELIVER_NO;
  char name[BTA_MCE_HANDLE_TEXT_SIZE];
  bta_mce_handle_text(p_param->handle, name);
  memcpy(p_icb->msg_handle, p_param->handle, sizeof(tBTA_MA_MSG_HANDLE));
  // A packet left over in the block is released before the new request is stored in its place.
  bta_mce_free_pkt(&p_icb->obx.p_pkt);
  BT_HDR *p_pkt = OBX_HdrInit(p_icb->obx_handle, BTA_MCE_REQ_PKT_SIZE);
  UINT8 attach = p_param->attachment ? 1 : 0;
  UINT8 charset = p_param->charset;
  UINT8 frac = p_param->fraction_request;
  tOBX_TRIPLET trip[3] = {{BTA_MA_APH_ATTACH, 1, &attach},
                          {BTA_MA_APH_CHARSET, 1, &charset},
                          {BTA_MA_APH_FRAC_REQ, 1, &frac}};
  UINT8 num = 2;
  // Attachment and charset are sent in each request. The fraction is added as a third parameter
  // just when one was asked for, that is when the value is below BTA_MA_FRAC_REQ_NO.
  if (frac < BTA_MA_FRAC_REQ_NO) {
    num = 3;
    p_icb->frac_req = frac;
  }
  if (p_pkt == NULL || !OBX_AddUtf8NameHdr(p_pkt, (UINT8 *)name) ||
      !OBX_AddTypeHdr(p_pkt, (char *)BTA_MCE_TYPE_MESSAGE) ||
      !OBX_AddAppParamHdr(p_pkt, trip, num)) {
    if (p_pkt != NULL)
      GKI_freebuf(p_pkt);
    // The operation code has not been set yet, so clearing this flag is enough to leave the
    // session idle for the next request.
    p_icb->first_req_pkt = FALSE;
    bta_mce_get_msg_refused(p_icb->obx_handle);
    return;
  }
  /* the Get goes out when the object is opened */
  p_icb->obx.p_pkt = p_pkt;
  // Operation and call-out flag are set before the object is opened, because bta_mce_ma_ci_open
  // decides by them and its answer may come at any time after the call.
  p_icb->obx_oper = BTA_MCE_OP_GET_MSG;
  p_icb->cout_active = TRUE;
  char path[2] = {0};
  bta_mce_co_get_msg_path(name, path);
  // Opened with create and truncate, so an object that already exists under this path loses its
  // former content.
  bta_mce_co_open(ccb_idx, path, BTA_FS_O_RDWR | BTA_FS_O_CREAT | BTA_FS_O_TRUNC, 0,
                  BTA_MCE_CI_OPEN_EVT, bta_mce_cb.app_id, p_icb->inst_id);
}

// An abort has two things to wait for: the server's response and a call-out that is still running.
// Each handler adds its own bit and then asks here, so the one that comes last completes the
// operation.
static BOOLEAN bta_mce_abort_done(tBTA_MCE_INST_CB *p_icb) {
  return p_icb->aborting == BTA_MCE_ABORT_COMPLETED;
}

// Separates the two origins of an abort in the final event: one raised here because the data
// source failed gives an internal error, one asked for from outside gives gone.
static UINT8 bta_mce_abort_code(tBTA_MCE_INST_CB *p_icb) {
  return p_icb->int_abort ? OBX_RSP_INTERNAL_SERVER_ERROR : OBX_RSP_GONE;
}

static void bta_mce_cont_put_file(UINT8 ccb_idx, UINT8 icb_idx, BOOLEAN first);

// The application's answer to an open request, for a fetched message as well as a pushed one. It
// first settles an abort the server has already answered, then a failed open, and only then starts
// the transfer: the parked Get goes out, or the first Put is built.
void bta_mce_ma_ci_open(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data) {
  tBTA_MCE_INST_CB *p_icb = bta_mce_icb(ccb_idx, icb_idx);
  tBTA_MCE_CI_OPEN_EVT *p_open = &p_data->ci_open;
  p_icb->cout_active = FALSE;
  if (p_icb->aborting & BTA_MCE_ABORT_RSP_RCVD) {
    p_icb->aborting |= BTA_MCE_ABORT_COUT_DONE;
    if (bta_mce_abort_done(p_icb)) {
      bta_mce_ma_sm_obx(ccb_idx, icb_idx, BTA_MCE_MA_OBX_CMPL_EVT, bta_mce_abort_code(p_icb));
      return;
    }
  }
  // The server has no part in this failure. The response code is chosen here, so the completion
  // event can report it in the same way as a server's refusal.
  if (p_open->status != BTA_MA_STATUS_OK) {
    bta_mce_ma_sm_obx(ccb_idx, icb_idx, BTA_MCE_MA_OBX_CMPL_EVT,
                      p_open->status == 4 ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND);
    return;
  }
  // Kept for the writes or reads that follow. bta_mce_ma_trans_cmpl closes it however the
  // operation ends.
  p_icb->fd = p_open->fd;
  p_icb->first_req_pkt = TRUE;
  if (p_icb->obx_oper == BTA_MCE_OP_GET_MSG) {
    BT_HDR *p_pkt = p_icb->obx.p_pkt;
    // Taken out of the block before it is sent or freed, so that later clean-up does not free the
    // same packet a second time.
    p_icb->obx.p_pkt = NULL;
    // An abort was asked for while the object was being opened. The Get is given up unsent and the
    // operation completes as failed.
    if (p_icb->aborting != 0) {
      bta_mce_free_pkt(&p_pkt);
      bta_mce_send_abort_req(p_icb);
      bta_mce_ma_sm_obx(ccb_idx, icb_idx, BTA_MCE_MA_OBX_CMPL_EVT, OBX_RSP_FAILED);
      return;
    }
    if (p_pkt == NULL || OBX_GetReq(p_icb->obx_handle, TRUE, p_pkt) != OBX_SUCCESS) {
      bta_mce_ma_sm_obx(ccb_idx, icb_idx, BTA_MCE_MA_OBX_CMPL_EVT, OBX_RSP_FAILED);
      return;
    }
    p_icb->req_pending = TRUE;
  } else if (p_icb->obx_oper == BTA_MCE_OP_PUSH_MSG) {
    // The size is kept for the progress events of the push.
    p_icb->file_size = p_open->file_size;
    bta_mce_cont_put_file(ccb_idx, icb_idx, TRUE);
  } else {
    bta_mce_ma_sm_obx(ccb_idx, icb_idx, BTA_MCE_MA_OBX_CMPL_EVT, OBX_RSP_FORBIDDEN);
  }
}

// Handles one response of a message fetch. The piece is handed to the writer together with its
// packet, and the next Get waits until the piece has been written.
static void bta_mce_proc_get_msg_rsp(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data) {
  tBTA_MCE_INST_CB *p_icb = bta_mce_icb(ccb_idx, icb_idx);
  tBTA_MCE_OBX_EVT *p_evt = &p_data->obx_evt;
  UINT8 rsp = p_evt->rsp_code;
  p_icb->req_pending = FALSE;
  if (rsp != OBX_RSP_OK && rsp != OBX_RSP_CONTINUE) {
    bta_mce_free_pkt(&p_evt->p_pkt);
    bta_mce_ma_sm_obx(ccb_idx, icb_idx, BTA_MCE_MA_OBX_CMPL_EVT, rsp);
    return;
  }
  // After a Continue the server still has more to send and must be told to stop. After an OK it
  // has finished, so there is nothing left to abort there and the operation ends with the abort
  // code.
  if (p_icb->aborting != 0) {
    bta_mce_free_pkt(&p_evt->p_pkt);
    if (rsp == OBX_RSP_CONTINUE)
      bta_mce_send_abort_req(p_icb);
    else
      bta_mce_ma_sm_obx(ccb_idx, icb_idx, BTA_MCE_MA_OBX_CMPL_EVT, bta_mce_abort_code(p_icb));
    return;
  }
  // Remembered in the block, because the write finishes later and bta_mce_ma_ci_write has to know
  // then whether this was the last piece.
  p_icb->obx.final_pkt = rsp == OBX_RSP_OK;
  if (p_icb->first_req_pkt) {
    p_icb->first_req_pkt = FALSE;
    UINT8 *p_fd = NULL;
    UINT8 len = 0;
    // The server says in its first response whether it delivers a fraction. A value of a length
    // other than 1 is disregarded, and the default set at the start stays.
    if (goep_find_app_param(p_evt->p_pkt, BTA_MA_APH_FRAC_DELVR, &p_fd, &len) && len == 1)
      p_icb->frac_deliver = *p_fd;
  }
  UINT8 *p_body = NULL;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  UINT8 num = p_evt->p_pkt != NULL ? OBX_ReadBodyHdr(p_evt->p_pkt, &p_body, &len, &end) : 0;
  if (len != 0 && p_body != NULL) {
    /* the packet stays until the piece has been delivered */
    bta_mce_free_pkt(&p_icb->obx.p_pkt);
    // The packet changes owner from the event to the block, and the event's pointer is cleared so
    // that it has one owner. The writer reads the body straight from it.
    p_icb->obx.p_pkt = p_evt->p_pkt;
    p_evt->p_pkt = NULL;
    // Here the offset holds the length of this piece and not a running total. bta_mce_ma_ci_write
    // reports it as progress.
    p_icb->obx.offset = len;
    p_icb->cout_active = TRUE;
    bta_mce_co_write_msg(p_icb->fd, p_icb->obx_handle, len, p_icb->frac_deliver, p_body,
                         p_icb->obx.final_pkt, BTA_MCE_CI_WRITE_EVT);
    return;
  }
  bta_mce_free_pkt(&p_evt->p_pkt);
  // With no bytes to write there will be no write answer, so this handler has to carry on itself:
  // finish at the end of the message, otherwise ask for more.
  if (p_icb->obx.final_pkt || (num != 0 && end)) {
    bta_mce_ma_sm_obx(ccb_idx, icb_idx, BTA_MCE_MA_OBX_CMPL_EVT, OBX_RSP_OK);
    return;
  }
  if (!bta_mce_send_get_req(p_icb))
    bta_mce_ma_sm_obx(ccb_idx, icb_idx, BTA_MCE_MA_OBX_CMPL_EVT, OBX_RSP_FAILED);
}

// The writer is done with a piece. This frees its packet, reports progress, and then finishes,
// aborts or asks for the next part.
void bta_mce_ma_ci_write(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data) {
  tBTA_MCE_INST_CB *p_icb = bta_mce_icb(ccb_idx, icb_idx);
  // A late answer, arriving after the fetch has ended, must not touch the operation that may have
  // started since.
  if (p_icb->obx_oper != BTA_MCE_OP_GET_MSG)
    return;
  p_icb->cout_active = FALSE;
  UINT16 piece = p_icb->obx.offset;
  bta_mce_free_pkt(&p_icb->obx.p_pkt);
  if (p_icb->aborting & BTA_MCE_ABORT_RSP_RCVD) {
    p_icb->aborting |= BTA_MCE_ABORT_COUT_DONE;
    if (bta_mce_abort_done(p_icb)) {
      APPL_TRACE_DEBUG("Received WRITE CALL-IN function; continuing abort...");
      bta_mce_ma_sm_obx(ccb_idx, icb_idx, BTA_MCE_MA_OBX_CMPL_EVT, bta_mce_abort_code(p_icb));
      return;
    }
  }
  // A piece that could not be stored makes the rest useless. The transfer is marked as aborting,
  // the server is told to stop unless a request is outstanding after the first response, and the
  // operation ends as failed.
  if (p_data->ci_write.status != BTA_MA_STATUS_OK) {
    if (p_icb->aborting == 0)
      p_icb->aborting = BTA_MCE_ABORT_REQ_NOT_SENT;
    if (!p_icb->req_pending || p_icb->first_req_pkt)
      bta_mce_send_abort_req(p_icb);
    bta_mce_ma_sm_obx(ccb_idx, icb_idx, BTA_MCE_MA_OBX_CMPL_EVT, OBX_RSP_FAILED);
    return;
  }
  tBTA_MCE data;
  memset(&data, 0, sizeof(data));
  data.prog.read_size = piece;
  data.prog.obj_size = p_icb->obj_size;
  data.prog.handle = p_icb->obx_handle;
  data.prog.operation = BTA_MCE_OPER_GET_MSG;
  bta_mce_cback(BTA_MCE_MSG_PROG_EVT, &data);
  // The fetch is complete when its last piece has been written, not when it was received, so the
  // application gets the final event after the data is stored.
  if (p_icb->obx.final_pkt) {
    bta_mce_ma_sm_obx(ccb_idx, icb_idx, BTA_MCE_MA_OBX_CMPL_EVT, OBX_RSP_OK);
    return;
  }
  // An abort noted during the write is sent now, where the next Get would have gone.
  if (p_icb->aborting == BTA_MCE_ABORT_REQ_NOT_SENT) {
    bta_mce_send_abort_req(p_icb);
    return;
  }
  if (!bta_mce_send_get_req(p_icb))
    bta_mce_ma_sm_obx(ccb_idx, icb_idx, BTA_MCE_MA_OBX_CMPL_EVT, OBX_RSP_FAILED);
}

/* ---- push message ---- */

/* A push refused before anything was sent. */
static void bta_mce_push_refused(tOBX_HANDLE handle) {
  tBTA_MCE data;
  memset(&data, 0, sizeof(data));
  data.push_msg.session_id = handle;
  data.push_msg.status = BTA_MA_STATUS_FAIL;
  data.push_msg.obx_rsp_code = OBX_RSP_OK;
  bta_mce_cback(BTA_MCE_PUSH_MSG_EVT, &data);
}

// Pushes a message the application holds. The object is opened first; then bta_mce_cont_put_file
// builds a Put, bta_mce_ma_ci_read fills and sends it, and bta_mce_ma_put_rsp starts the next
// round on a Continue.
void bta_mce_ma_push_msg(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data) {
  tBTA_MCE_INST_CB *p_icb = bta_mce_icb(ccb_idx, icb_idx);
  tBTA_MA_PUSH_MSG_PARAM *p_param = &p_data->api_push_msg.param;
  if (p_icb->obx_oper != BTA_MCE_OP_NONE) {
    bta_mce_push_refused(p_icb->obx_handle);
    return;
  }
  // Set ahead of the allocations, because even a failure there runs through the completion event,
  // and bta_mce_ma_trans_cmpl picks the push event by this code.
  p_icb->obx_oper = BTA_MCE_OP_PUSH_MSG;
  // Cleared so that a push that fails before the server names the new message does not report a
  // handle from an earlier operation.
  memset(p_icb->msg_handle, 0, sizeof(p_icb->msg_handle));
  UINT16 max_path = p_bta_fs_cfg->max_path_len;
  // One byte beyond the longest path keeps a terminator: the buffers are zeroed and at most
  // max_path characters are copied. Longer names are cut, with a limit of 255 after 255
  // characters.
  p_icb->p_msg_name = (char *)GKI_getbuf((UINT16)(max_path + 1));
  p_icb->p_folder = (char *)GKI_getbuf((UINT16)(max_path + 1));
  if (p_icb->p_msg_name == NULL || p_icb->p_folder == NULL) {
    bta_mce_ma_sm_obx(ccb_idx, icb_idx, BTA_MCE_MA_OBX_CMPL_EVT, OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  memset(p_icb->p_msg_name, 0, max_path + 1);
  memset(p_icb->p_folder, 0, max_path + 1);
  if (p_param->p_msg_name != NULL)
    strncpy(p_icb->p_msg_name, p_param->p_msg_name, max_path);
  if (p_param->p_folder != NULL)
    strncpy(p_icb->p_folder, p_param->p_folder, max_path);
  // The parameters point at the block's own copies and not at the request, because the folder is
  // needed later, when the object has been opened and the first Put is built.
  p_icb->push_param.p_msg_name = p_icb->p_msg_name;
  p_icb->push_param.p_folder = p_icb->p_folder;
  p_icb->push_param.transparent = p_param->transparent;
  p_icb->push_param.retry = p_param->retry;
  p_icb->push_param.charset = p_param->charset;
  p_icb->cout_active = TRUE;
  bta_mce_co_open(ccb_idx, p_icb->p_msg_name, 0, 0, BTA_MCE_CI_OPEN_EVT, bta_mce_cb.app_id,
                  p_icb->inst_id);
}

/* Builds the next Put of a push and asks the data source for its body. */
static void bta_mce_cont_put_file(UINT8 ccb_idx, UINT8 icb_idx, BOOLEAN first) {
  tBTA_MCE_INST_CB *p_icb = bta_mce_icb(ccb_idx, icb_idx);
  // Between two packets is the place to stop: an abort noted meanwhile is sent instead of the next
  // Put.
  if (p_icb->aborting != 0) {
    bta_mce_send_abort_req(p_icb);
    return;
  }
  bta_mce_free_pkt(&p_icb->obx.p_pkt);
  BT_HDR *p_pkt = OBX_HdrInit(p_icb->obx_handle, BTA_MCE_PUSH_PKT_SIZE);
  if (p_pkt == NULL) {
    bta_mce_ma_sm_obx(ccb_idx, icb_idx, BTA_MCE_MA_OBX_CMPL_EVT, OBX_RSP_FAILED);
    return;
  }
  p_icb->obx.offset = 0;
  // Type, folder and parameters go in the first Put alone; the later ones carry nothing but body.
  if (first) {
    UINT8 charset = p_icb->push_param.charset;
    tOBX_TRIPLET trip[3];
    trip[0] = {BTA_MA_APH_CHARSET, 1, &charset};
    UINT8 num = 1;
    // The charset is sent in each push, the other two just when the application set them. With
    // retry set and transparent unset, retry lands in the second place and num is 2.
    if (p_icb->push_param.transparent != BTA_MA_PARAM_UNSET)
      trip[num++] = {BTA_MA_APH_TRANSPARENT, 1, &p_icb->push_param.transparent};
    if (p_icb->push_param.retry != BTA_MA_PARAM_UNSET)
      trip[num++] = {BTA_MA_APH_RETRY, 1, &p_icb->push_param.retry};
    if (!OBX_AddTypeHdr(p_pkt, (char *)BTA_MCE_TYPE_MESSAGE) ||
        !OBX_AddUtf8NameHdr(p_pkt, (UINT8 *)p_icb->push_param.p_folder) ||
        !OBX_AddAppParamHdr(p_pkt, trip, num)) {
      GKI_freebuf(p_pkt);
      bta_mce_ma_sm_obx(ccb_idx, icb_idx, BTA_MCE_MA_OBX_CMPL_EVT, OBX_RSP_FAILED);
      return;
    }
  }
  // Room is what the headers have left of the packet, so the first Put usually carries less of the
  // message than the later ones.
  UINT16 room = 0;
  p_icb->obx.p_start = OBX_AddBodyStart(p_pkt, &room);
  p_icb->obx.bytes_left = room;
  p_icb->obx.p_pkt = p_pkt;
  if (p_icb->obx.p_start == NULL || room == 0) {
    bta_mce_ma_sm_obx(ccb_idx, icb_idx, BTA_MCE_MA_OBX_CMPL_EVT, OBX_RSP_FAILED);
    return;
  }
  p_icb->cout_active = TRUE;
  // The source writes straight into the packet, from the start of its body and up to room bytes.
  // The body stays open until bta_mce_ma_ci_read closes it with the number of bytes really read.
  bta_mce_co_read_upload_msg(p_icb->fd, room, p_icb->obx.p_start, BTA_MCE_CI_READ_EVT,
                             p_icb->obx_handle);
}

// The source has filled a piece. The body is closed, the Put sent and the progress reported; the
// next piece is not read before the server has answered this one.
void bta_mce_ma_ci_read(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data) {
  tBTA_MCE_INST_CB *p_icb = bta_mce_icb(ccb_idx, icb_idx);
  tBTA_MCE_CI_READ_EVT *p_read = &p_data->ci_read;
  if (p_icb->obx_oper != BTA_MCE_OP_PUSH_MSG)
    return;
  p_icb->cout_active = FALSE;
  // During an abort the data read is not sent. The end of the call-out is noted, and the operation
  // completes here if that was the last thing missing; otherwise it waits for the server's
  // response.
  if (p_icb->aborting != 0) {
    p_icb->aborting |= BTA_MCE_ABORT_COUT_DONE;
    if (bta_mce_abort_done(p_icb))
      bta_mce_ma_sm_obx(ccb_idx, icb_idx, BTA_MCE_MA_OBX_CMPL_EVT, bta_mce_abort_code(p_icb));
    return;
  }
  if (p_read->status != BTA_MA_STATUS_OK && p_read->status != BTA_MA_STATUS_EOF) {
    // A failing source is treated like an abort request, run through the state machine so the
    // server is told as well. The flag makes the final code an internal error instead of gone.
    p_icb->int_abort = TRUE;
    tBTA_MCE_DATA abort;
    memset(&abort, 0, sizeof(abort));
    abort.hdr.event = BTA_MCE_API_ABORT_EVT;
    bta_mce_ma_sm_execute(ccb_idx, icb_idx, BTA_MCE_API_ABORT_EVT, &abort);
    return;
  }
  /* never more than the packet's room, whatever the count says */
  UINT16 n = p_read->num_read > p_icb->obx.bytes_left ? p_icb->obx.bytes_left : p_read->num_read;
  // End of file makes this the last packet. With room for 1000 bytes and a read of 200 at the end
  // of the file, 200 bytes go out in a final Put; a reported count of 1200 would be cut to 1000.
  BOOLEAN last = p_read->status == BTA_MA_STATUS_EOF;
  BT_HDR *p_pkt = p_icb->obx.p_pkt;
  // The packet leaves the block before it is sent, so clean-up after a failed send does not free
  // it again.
  p_icb->obx.p_pkt = NULL;
  OBX_AddBodyEnd(p_pkt, p_icb->obx.p_start, n, last);
  p_icb->obx.offset = (UINT16)(p_icb->obx.offset + n);
  p_icb->obx.bytes_left = (UINT16)(p_icb->obx.bytes_left - n);
  if (OBX_PutReq(p_icb->obx_handle, last, p_pkt) != OBX_SUCCESS) {
    bta_mce_ma_sm_obx(ccb_idx, icb_idx, BTA_MCE_MA_OBX_CMPL_EVT, OBX_RSP_FAILED);
    return;
  }
  p_icb->req_pending = TRUE;
  tBTA_MCE data;
  memset(&data, 0, sizeof(data));
  // The size of this piece alone, so a receiver that shows a total has to add the pieces up; the
  // size of the whole message is given beside it.
  data.prog.read_size = n;
  data.prog.obj_size = p_icb->file_size;
  data.prog.handle = p_icb->obx_handle;
  data.prog.operation = BTA_MCE_OPER_PUSH_MSG;
  bta_mce_cback(BTA_MCE_MSG_PROG_EVT, &data);
}

// Response to a Put of any kind. The three single-packet operations end here with their result
// event, while a push goes on with its next packet or completes.
void bta_mce_ma_put_rsp(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data) {
  tBTA_MCE_INST_CB *p_icb = bta_mce_icb(ccb_idx, icb_idx);
  tBTA_MCE_OBX_EVT *p_evt = &p_data->obx_evt;
  UINT8 rsp = p_evt->rsp_code;
  p_icb->first_req_pkt = FALSE;
  p_icb->req_pending = FALSE;
  switch (p_icb->obx_oper) {
    case BTA_MCE_OP_NOTIF_REG:
    case BTA_MCE_OP_SET_MSG_STATUS:
    case BTA_MCE_OP_UPD_INBOX: {
      // Chosen before bta_mce_end_single clears the operation it depends on.
      tBTA_MCE_EVT event = p_icb->obx_oper == BTA_MCE_OP_NOTIF_REG ? BTA_MCE_NOTIF_REG_EVT
                           : p_icb->obx_oper == BTA_MCE_OP_SET_MSG_STATUS
                               ? BTA_MCE_SET_MSG_STATUS_EVT
                               : BTA_MCE_UPDATE_INBOX_EVT;
      bta_mce_end_single(p_icb);
      bta_mce_result_evt(event, p_icb->obx_handle,
                         rsp == OBX_RSP_OK ? BTA_MA_STATUS_OK : BTA_MA_STATUS_FAIL, rsp);
      break;
    }
    case BTA_MCE_OP_PUSH_MSG:
      // The server names the stored message in a Name header, as hexadecimal text that is turned
      // into the binary handle. A response without the header leaves the handle as it is, which is
      // zero until one has come.
      memset(p_icb->msg_hdl_str, 0, sizeof(p_icb->msg_hdl_str));
      if (p_evt->p_pkt != NULL && OBX_ReadUtf8NameHdr(p_evt->p_pkt, (UINT8 *)p_icb->msg_hdl_str,
                                                      sizeof(p_icb->msg_hdl_str)))
        bta_ma_convert_hex_str_to_64bit_handle(p_icb->msg_hdl_str, p_icb->msg_handle);
      bta_mce_free_pkt(&p_evt->p_pkt);
      // Continue asks for the next piece. Any other code, OK included, ends the push and becomes
      // the code in its final event.
      if (rsp == OBX_RSP_CONTINUE)
        bta_mce_cont_put_file(ccb_idx, icb_idx, FALSE);
      else
        bta_mce_ma_sm_obx(ccb_idx, icb_idx, BTA_MCE_MA_OBX_CMPL_EVT, rsp);
      // Returns instead of breaking, since the packet has already been given back above.
      return;
    default:
      APPL_TRACE_WARNING("Unknown operation : %d", p_icb->obx_oper);
      break;
  }
  bta_mce_free_pkt(&p_evt->p_pkt);
}

/* ---- operation end ---- */

void bta_mce_ma_trans_cmpl(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data) {
  // Common end of a fetch and a push, successful or not. It closes the object, copies the results
  // out of the block, resets the block and then tells the application, which so finds the session
  // ready for a new request.
  tBTA_MCE_INST_CB *p_icb = bta_mce_icb(ccb_idx, icb_idx);
  UINT8 rsp = p_data->obx_evt.rsp_code;
  tBTA_MA_STATUS status = bta_mce_convert_obx_to_status(rsp);
  if (p_icb->fd >= 0) {
    bta_fs_co_close(p_icb->fd, bta_mce_cb.app_id);
    // Marks that no object is open, so that a further completion does not close a descriptor that
    // may belong to something else by then.
    p_icb->fd = -1;
  }
  tBTA_MCE data;
  memset(&data, 0, sizeof(data));
  if (p_icb->obx_oper == BTA_MCE_OP_GET_MSG) {
    if (status != BTA_MA_STATUS_OK)
      APPL_TRACE_WARNING("MCE: GetMsg Operation Aborted or Error [%s], status 0x%02x", "", rsp);
    data.get_msg.status = status;
    data.get_msg.session_id = p_icb->obx_handle;
    data.get_msg.frac_deliver = p_icb->frac_deliver;
    data.get_msg.obx_rsp_code = rsp;
    // The event was filled before this point, because the reset may clear the fields it was taken
    // from.
    bta_mce_reset_icb(p_icb);
    bta_mce_cback(BTA_MCE_GET_MSG_EVT, &data);
    return;
  }
  if (p_icb->obx_oper == BTA_MCE_OP_PUSH_MSG) {
    data.push_msg.session_id = p_icb->obx_handle;
    data.push_msg.status = status;
    memcpy(data.push_msg.msg_handle, p_icb->msg_handle, sizeof(tBTA_MA_MSG_HANDLE));
    data.push_msg.obx_rsp_code = rsp;
    bta_mce_reset_icb(p_icb);
    bta_mce_cback(BTA_MCE_PUSH_MSG_EVT, &data);
    return;
  }
  // Other operations report their result where their response is handled, so here they are reset
  // without an event.
  bta_mce_reset_icb(p_icb);
}

/* ---- instance information ---- */

static void bta_mce_ins_info_evt(tOBX_HANDLE handle, tBTA_MA_INST_ID inst_id, tBTA_MA_STATUS status,
                                 const char *p_text, UINT8 rsp_code) {
  tBTA_MCE data;
  memset(&data, 0, sizeof(data));
  data.get_mas_ins_info.status = status;
  data.get_mas_ins_info.session_id = handle;
  data.get_mas_ins_info.mas_instance_id = inst_id;
  // At most one character less than the field's length is copied, so the zeroed structure keeps a
  // terminator. Without a text the description stays empty.
  if (p_text != NULL)
    strncpy(data.get_mas_ins_info.mas_ins_info, p_text, BTA_MCE_MAS_INS_INFO_LEN - 1);
  data.get_mas_ins_info.obx_rsp_code = rsp_code;
  bta_mce_cback(BTA_MCE_GET_MAS_INS_INFO, &data);
}

// Asks the server to describe one of its instances. A peer that did not announce the feature is
// not asked at all, and the application gets the status not supported instead of a plain failure.
void bta_mce_ma_get_mas_ins_info(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data) {
  tBTA_MCE_INST_CB *p_icb = bta_mce_icb(ccb_idx, icb_idx);
  if ((p_icb->mce_peer_features & BTA_MA_FEAT_INST_INFO) == 0) {
    APPL_TRACE_WARNING("bta_mce_ma_get_mas_ins_info not supported by the peer");
    bta_mce_cb.ccb[ccb_idx].get_mas_inst_id = p_data->api_get_mas_ins_info.mas_instance_id;
    bta_mce_ins_info_evt(p_icb->obx_handle, bta_mce_cb.ccb[ccb_idx].get_mas_inst_id,
                         BTA_MA_STATUS_NOT_SUPPORTED, NULL, OBX_RSP_OK);
    return;
  }
  // The id is kept beside the connection, because the event for the response is built from it and
  // not from the response.
  bta_mce_cb.ccb[ccb_idx].get_mas_inst_id = p_data->api_get_mas_ins_info.mas_instance_id;
  BOOLEAN sent = FALSE;
  if (p_icb->obx_oper == BTA_MCE_OP_NONE) {
    BT_HDR *p_pkt = OBX_HdrInit(p_icb->obx_handle, BTA_MCE_REQ_PKT_SIZE);
    UINT8 id = p_data->api_get_mas_ins_info.mas_instance_id;
    tOBX_TRIPLET trip = {BTA_MA_APH_MAS_INST_ID, 1, &id};
    if (p_pkt != NULL) {
      if (OBX_AddTypeHdr(p_pkt, (char *)BTA_MCE_TYPE_INS_INFO) &&
          OBX_AddAppParamHdr(p_pkt, &trip, 1))
        sent = OBX_GetReq(p_icb->obx_handle, TRUE, p_pkt) == OBX_SUCCESS;
      else
        GKI_freebuf(p_pkt);
    }
  }
  if (sent) {
    p_icb->obx_oper = BTA_MCE_OP_GET_MAS_INS_INFO;
    p_icb->req_pending = TRUE;
    return;
  }
  bta_mce_ins_info_evt(p_icb->obx_handle, bta_mce_cb.ccb[ccb_idx].get_mas_inst_id,
                       BTA_MA_STATUS_FAIL, NULL, OBX_RSP_OK);
}

// Turns the response into text and an event. An OK counts as success even when it has no body, and
// the description is empty then.
static void bta_mce_proc_get_mas_ins_info_rsp(UINT8 ccb_idx, tBTA_MCE_INST_CB *p_icb,
                                              tBTA_MCE_DATA *p_data) {
  tBTA_MCE_OBX_EVT *p_evt = &p_data->obx_evt;
  UINT8 rsp = p_evt->rsp_code;
  tBTA_MA_STATUS status = BTA_MA_STATUS_FAIL;
  // Cleared first, with at most one byte less than the length copied in below: the body has no
  // terminator of its own, and the text is used as a string from here on.
  memset(p_icb->mas_ins_info, 0, sizeof(p_icb->mas_ins_info));
  if (rsp == OBX_RSP_OK) {
    UINT8 *p_body = NULL;
    UINT16 len = 0;
    BOOLEAN end = FALSE;
    if (p_evt->p_pkt != NULL && OBX_ReadBodyHdr(p_evt->p_pkt, &p_body, &len, &end) != 0 &&
        p_body != NULL)
      memcpy(p_icb->mas_ins_info, p_body,
             len < BTA_MCE_MAS_INS_INFO_LEN - 1 ? len : BTA_MCE_MAS_INS_INFO_LEN - 1);
    status = BTA_MA_STATUS_OK;
    APPL_TRACE_DEBUG("MAS Instance Response [%s]", p_icb->mas_ins_info);
  } else {
    APPL_TRACE_WARNING("MAS Instance Response [FAILED]");
  }
  bta_mce_free_pkt(&p_evt->p_pkt);
  // The event below still reads the handle and the text from the block, so both have to survive
  // this reset.
  bta_mce_reset_icb(p_icb);
  bta_mce_ins_info_evt(p_icb->obx_handle, bta_mce_cb.ccb[ccb_idx].get_mas_inst_id, status,
                       p_icb->mas_ins_info, rsp);
}

// Sends a Get response to the handler of the operation that is running. Each handler takes charge
// of the packet; a response with no such operation running is dropped and its packet freed here.
void bta_mce_ma_obx_get_rsp(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data) {
  tBTA_MCE_INST_CB *p_icb = bta_mce_icb(ccb_idx, icb_idx);
  switch (p_icb->obx_oper) {
    case BTA_MCE_OP_GET_FOLDER_LIST:
    case BTA_MCE_OP_GET_MSG_LIST:
      bta_mce_proc_get_list_rsp(p_icb, p_data);
      break;
    case BTA_MCE_OP_GET_MSG:
      bta_mce_proc_get_msg_rsp(ccb_idx, icb_idx, p_data);
      break;
    case BTA_MCE_OP_GET_MAS_INS_INFO:
      bta_mce_proc_get_mas_ins_info_rsp(ccb_idx, p_icb, p_data);
      break;
    default:
      bta_mce_free_pkt(&p_data->obx_evt.p_pkt);
      break;
  }
}

/* A request whose session is not open (gone, or still opening or closing) is answered with its
 * event, failed, so that whoever waits on it is not left waiting. */
void bta_mce_refuse_api(tBTA_MCE_DATA *p_data) {
  // The request carries the session handle in its header. It is returned in the event so that the
  // application can tell which of its sessions was meant.
  tOBX_HANDLE handle = (tOBX_HANDLE)p_data->hdr.layer_specific;
  APPL_TRACE_WARNING("MCE: request %d on session %d, which is not open", p_data->hdr.event, handle);
  // Each request that promises a result gets the event it would have ended with. Requests not
  // listed here receive no answer.
  switch (p_data->hdr.event) {
    case BTA_MCE_API_NOTIF_REG_EVT:
      bta_mce_result_evt(BTA_MCE_NOTIF_REG_EVT, handle, BTA_MA_STATUS_FAIL, OBX_RSP_OK);
      break;
    case BTA_MCE_API_UPD_INBOX_EVT:
      bta_mce_result_evt(BTA_MCE_UPDATE_INBOX_EVT, handle, BTA_MA_STATUS_FAIL, OBX_RSP_OK);
      break;
    case BTA_MCE_API_CHDIR_EVT:
      bta_mce_result_evt(BTA_MCE_SET_FOLDER_EVT, handle, BTA_MA_STATUS_FAIL, OBX_RSP_OK);
      break;
    case BTA_MCE_API_SET_STS_EVT:
      bta_mce_result_evt(BTA_MCE_SET_MSG_STATUS_EVT, handle, BTA_MA_STATUS_FAIL, OBX_RSP_OK);
      break;
    case BTA_MCE_API_LIST_EVT:
      // As in bta_mce_ma_list, a type other than the message listing is answered as a folder
      // listing, so both ways of refusing give the same event.
      bta_mce_list_evt(handle,
                       p_data->api_list.list_type == BTA_MCE_LIST_MSG ? BTA_MCE_MSG_LIST_EVT
                                                                      : BTA_MCE_FOLDER_LIST_EVT,
                       NULL, 0, NULL, TRUE, BTA_MA_STATUS_FAIL, OBX_RSP_OK);
      break;
    case BTA_MCE_API_GET_MSG_EVT:
      bta_mce_get_msg_refused(handle);
      break;
    case BTA_MCE_API_GET_MAS_INS_INFO_EVT:
      // The instance id is taken from the request itself, as there is no open session here whose
      // connection could have stored it.
      bta_mce_ins_info_evt(handle, p_data->api_get_mas_ins_info.mas_instance_id, BTA_MA_STATUS_FAIL,
                           NULL, OBX_RSP_OK);
      break;
    case BTA_MCE_API_PUSH_EVT:
      bta_mce_push_refused(handle);
      break;
    default:
      break;
  }
}
