/* Audio routing (module 47) in the stack task: registrations, the hardware module that brings
 * the controller's audio routing up, the IPC link to the lite stack that carries the requests,
 * the controller's answers, and burst playback (reserved ACL buffers, retried while pool 3 is
 * short). */
#include <string.h>

#include "bta/rt/bta_rt_int.h"
#include "include/bt_trace.h"
#include "stack/btm/btm_int.h"
#include "stack/l2cap/l2c_api.h"

// Slot i of p_scb belongs to handle i + 1. The queue pending_ipc_msg holds two kinds of entry:
// registrations that wait for the hardware, and a request that waits for the IPC link. Code that
// walks it must tell them apart by their event.
tBTA_RT_CB bta_rt_cb;

static const tBTA_SYS_REG bta_rt_reg = {bta_rt_hdl_event, NULL};

/* Route-information completions: status, then the old form (codec byte and six rows of six
 * outputs) or, behind 0xFF, the IPC version and the codec mask with the full table. */
#define BTA_RT_INFO_NEW_FORM 0xFF
// 6 bytes of status, marker and version, then 2 for the codec mask and 2 for each of the 42 table
// cells: 6 + 2 * 43 = 92.
#define BTA_RT_INFO_NEW_LEN (6 + 2 * (1 + BTA_RT_NUM_SRC * BTA_RT_NUM_MIX))
// Status and codec byte, then six rows of 12 bytes: 2 + 72 = 74.
#define BTA_RT_INFO_OLD_LEN (2 + BTA_RT_NUM_SRC * 12)
/* Burst data header: marker and length before the bytes. */
#define BTA_RT_BURST_HDR_LEN 4

void bta_rt_init(void) {
  // Zeroing is not enough for two fields: 0 is a valid event and a valid source, so "nothing
  // pending" and "no route" need their own values.
  memset(&bta_rt_cb, 0, sizeof(bta_rt_cb));
  bta_rt_cb.pending_opcode = BTA_RT_PENDING_NONE;
  bta_rt_cb.audio_route_src = AUDIO_ROUTE_SRC_NONE;
  GKI_init_q(&bta_rt_cb.pending_ipc_msg);
  GKI_sched_lock();
  bta_sys_register(BTA_ID_RT, &bta_rt_reg);
  GKI_sched_unlock();
}

/* ---- registrations ---- */

static tBTA_RT_SCB *bta_rt_scb(UINT16 handle) {
  // Handles run from 1 to 5, and handle 5 is p_scb[4]. NULL comes back for 0, for larger values
  // and for a free slot, so callers need this one check.
  if (handle == 0 || handle > BTA_RT_NUM_SCB)
    return NULL;
  return bta_rt_cb.p_scb[handle - 1];
}

// Doubles as the test whether the hardware is already up, since slots are handed out after it came
// on.
static BOOLEAN bta_rt_any_scb(void) {
  for (int i = 0; i < BTA_RT_NUM_SCB; i++)
    if (bta_rt_cb.p_scb[i] != NULL)
      return TRUE;
  return FALSE;
}

// A report for a handle that has been deregistered, or for burst_hndl 0, ends here without effect.
static void bta_rt_report(UINT16 handle, tBTA_RT_EVT event, tBTA_RT *p_data) {
  tBTA_RT_SCB *p_scb = bta_rt_scb(handle);
  if (p_scb != NULL && p_scb->p_rt_cback != NULL)
    p_scb->p_rt_cback(event, p_data);
}

static void bta_rt_report_set(UINT16 handle, tBTA_RT_EVT event, UINT8 status, UINT32 param) {
  tBTA_RT d;
  memset(&d, 0, sizeof(d));
  d.set.status = status;
  d.set.param = param;
  bta_rt_report(handle, event, &d);
}

// Takes the callback itself instead of a handle, because a failed registration has no slot through
// which bta_rt_report could find it.
static void bta_rt_reg_result(tBTA_RT_CBACK *p_cback, UINT8 status, UINT16 handle) {
  if (p_cback == NULL)
    return;
  tBTA_RT d;
  memset(&d, 0, sizeof(d));
  d.reg.status = status;
  d.reg.rt_handle = handle;
  p_cback(BTA_RT_REGISTER_EVT, &d);
}

/* Gives a registration a slot; the answer reaches its callback. */
static void bta_rt_alloc(tBTA_RT_CBACK *p_cback) {
  // Takes the lowest free slot, so the handle of a deregistered user can be given out again.
  for (int i = 0; i < BTA_RT_NUM_SCB; i++) {
    if (bta_rt_cb.p_scb[i] != NULL)
      continue;
    tBTA_RT_SCB *p_scb = (tBTA_RT_SCB *)GKI_getbuf(sizeof(tBTA_RT_SCB));
    if (p_scb == NULL)
      break;
    memset(p_scb, 0, sizeof(*p_scb));
    p_scb->rt_handle = (UINT16)(i + 1);
    p_scb->p_rt_cback = p_cback;
    // The slot is filled before the callback runs, so the handle it receives can already be looked
    // up.
    bta_rt_cb.p_scb[i] = p_scb;
    bta_rt_reg_result(p_cback, BTA_RT_SUCCESS, p_scb->rt_handle);
    return;
  }
  APPL_TRACE_ERROR("failed to alloc audio routing SCB");
  bta_rt_reg_result(p_cback, BTA_RT_FAIL, 0);
}

/* Answers every registration that waited for the hardware. */
static void bta_rt_answer_queued(BOOLEAN ok) {
  // The queue is emptied completely: registrations are answered, other entries wait in keep and go
  // back in their old order. Walking and removing in place would need more care, as an answered
  // message is freed at once.
  BUFFER_Q keep;
  GKI_init_q(&keep);
  BT_HDR *p_msg;
  while ((p_msg = (BT_HDR *)GKI_dequeue(&bta_rt_cb.pending_ipc_msg)) != NULL) {
    if (p_msg->event != BTA_RT_API_REGISTER_EVT) {
      GKI_enqueue(&keep, p_msg);
      continue;
    }
    // The callback pointer is read out before its message is freed.
    tBTA_RT_CBACK *p_cback = ((tBTA_RT_API_REG *)p_msg)->p_cback;
    GKI_freebuf(p_msg);
    if (ok)
      bta_rt_alloc(p_cback);
    else
      bta_rt_reg_result(p_cback, BTA_RT_FAIL, 0);
  }
  while ((p_msg = (BT_HDR *)GKI_dequeue(&keep)) != NULL)
    GKI_enqueue(&bta_rt_cb.pending_ipc_msg, p_msg);
}

static void bta_rt_free_all(void) {
  for (int i = 0; i < BTA_RT_NUM_SCB; i++) {
    if (bta_rt_cb.p_scb[i] != NULL)
      GKI_freebuf(bta_rt_cb.p_scb[i]);
    bta_rt_cb.p_scb[i] = NULL;
  }
  BT_HDR *p_msg;
  while ((p_msg = (BT_HDR *)GKI_dequeue(&bta_rt_cb.pending_ipc_msg)) != NULL)
    GKI_freebuf(p_msg);
  bta_sys_stop_timer(&bta_rt_cb.burst_timer);
}

// Declared ahead because the hardware callback below hands it to the device manager.
static void bta_rt_ipc_cback(UINT8 event, BT_HDR *p_msg);

static void bta_rt_sys_hw_cback(tBTA_SYS_HW_EVT status) {
  APPL_TRACE_DEBUG("bta_rt_sys_hw_cback status %d", status);
  // The callback serves one status change: bta_rt_hw_request registers it anew for each enable or
  // disable.
  bta_sys_hw_unregister(BTA_SYS_HW_RT);
  switch (status) {
    case BTA_SYS_HW_ON_EVT: {
      bta_rt_cb.audio_route_src = AUDIO_ROUTE_SRC_NONE;
      const UINT8 *p_feat = BTM_ReadQlmrFeatures();
      // Audio routing needs bit 0x08 in the first feature byte. Without it, or without feature
      // data, the waiting registrations are answered with BTA_RT_FAIL and no slot is taken.
      if (p_feat != NULL && (p_feat[0] & BTA_RT_QLMR_FEATURE)) {
        // The completion fills the codec mask and path table. While the mask is still 0,
        // bta_rt_set_codec refuses all codecs.
        BTM_VendorSpecificCommand(BTA_RT_VSC_ROUTE_INFO, 0, NULL, bta_rt_route_info_cback);
        BTM_RegRTIpcEvtHandler(bta_rt_ipc_cback);
        bta_rt_answer_queued(TRUE);
      } else {
        APPL_TRACE_ERROR("bta_rt_sys_hw_cback: no audio routing in the controller");
        bta_rt_answer_queued(FALSE);
      }
      break;
    }
    case BTA_SYS_HW_OFF_EVT:
      // This must come before the memset, which would wipe the slot pointers, the queue and the
      // timer entry while their buffers and the timer were still in use.
      bta_rt_free_all();
      memset(&bta_rt_cb, 0, sizeof(bta_rt_cb));
      GKI_init_q(&bta_rt_cb.pending_ipc_msg);
      // The same non-zero defaults as in bta_rt_init; the module stays registered with the system,
      // so only its state is rebuilt.
      bta_rt_cb.pending_opcode = BTA_RT_PENDING_NONE;
      bta_rt_cb.audio_route_src = AUDIO_ROUTE_SRC_NONE;
      break;
    default:
      APPL_TRACE_DEBUG(" --- ignored event");
      break;
  }
}

static void bta_rt_hw_request(UINT16 event) {
  // Registered before the request is posted, so that the status change finds its callback in
  // place.
  bta_sys_hw_register(BTA_SYS_HW_RT, bta_rt_sys_hw_cback);
  tBTA_SYS_HW_MSG *p_msg = (tBTA_SYS_HW_MSG *)GKI_getbuf(sizeof(tBTA_SYS_HW_MSG));
  if (p_msg == NULL)
    return;
  memset(p_msg, 0, sizeof(*p_msg));
  p_msg->hdr.event = event;
  p_msg->hw_module = BTA_SYS_HW_RT;
  bta_sys_sendmsg(p_msg);
}

/* Returns TRUE when the message was kept (queued). */
static BOOLEAN bta_rt_register(BT_HDR *p_msg) {
  tBTA_RT_API_REG *p_reg = (tBTA_RT_API_REG *)p_msg;
  // An occupied slot shows that the hardware is up, so the answer can be given right away.
  // Otherwise the message itself is queued until bta_rt_answer_queued takes it out and frees it.
  if (bta_rt_any_scb()) {
    bta_rt_alloc(p_reg->p_cback);
    return FALSE;
  }
  // The scan runs before the enqueue, or the new message would find itself. With two registrations
  // in a row, the first asks for the hardware and the second just joins the queue.
  BOOLEAN first = TRUE;
  for (BT_HDR *p = (BT_HDR *)GKI_getfirst(&bta_rt_cb.pending_ipc_msg); p != NULL;
       p = (BT_HDR *)GKI_getnext(p))
    if (p->event == BTA_RT_API_REGISTER_EVT)
      first = FALSE;
  GKI_enqueue(&bta_rt_cb.pending_ipc_msg, p_msg);
  if (first)
    bta_rt_hw_request(BTA_SYS_API_ENABLE_EVT);
  return TRUE;
}

// When the last user leaves, the hardware module is asked to go down; the rest of the state is
// cleared when BTA_SYS_HW_OFF_EVT arrives.
static void bta_rt_deregister(UINT16 handle) {
  tBTA_RT_SCB *p_scb = bta_rt_scb(handle);
  if (p_scb == NULL) {
    APPL_TRACE_ERROR("Cannot find scb for handle(%d)", handle);
    return;
  }
  GKI_freebuf(p_scb);
  // Cleared before the check below, which would otherwise still count this slot.
  bta_rt_cb.p_scb[handle - 1] = NULL;
  if (!bta_rt_any_scb())
    bta_rt_hw_request(BTA_SYS_API_DISABLE_EVT);
}

/* ---- route information ---- */

void bta_rt_route_info_cback(tBTM_VSC_CMPL *p_params) {
  // Takes over version, codec mask and path table, against which later codec, route and mixing
  // requests are checked. A completion that is refused leaves the earlier values as they were.
  const UINT8 *p = p_params->p_param_buf;
  UINT16 len = p_params->param_len;
  if (p == NULL || len < 2 || p[0] != 0) {
    APPL_TRACE_ERROR("bta_rt_route_info_cback: failed, status %d", len ? p[0] : 0xFF);
    return;
  }
  tBTA_RT_CB *p_cb = &bta_rt_cb;
  // The second byte decides the layout: 0xFF announces the versioned form, any other value is
  // itself the codec mask of the old form.
  if (p[1] == BTA_RT_INFO_NEW_FORM) {
    // Checked before the fields are read, since the loops below run over a fixed number of cells
    // whatever the length says.
    if (len < BTA_RT_INFO_NEW_LEN) {
      APPL_TRACE_ERROR("bta_rt_route_info_cback: %d bytes too short", len);
      return;
    }
    // Numbers arrive low byte first: the bytes 02 00 give major version 2. Major version 0 is
    // refused because this module uses it to mark the old form.
    UINT16 maj = (UINT16)(p[2] | (p[3] << 8));
    if (maj == 0) {
      APPL_TRACE_ERROR("Unknown codec_info_ver 0x%04X", maj);
      return;
    }
    // The major version steers later traffic: from 1 on codec types take two bytes, and from 2 on
    // burst indications carry a flush mark.
    p_cb->uipc_ver_maj = maj;
    p_cb->uipc_ver_min = (UINT16)(p[4] | (p[5] << 8));
    const UINT8 *q = p + 6;
    p_cb->codec_info = (UINT16)(q[0] | (q[1] << 8));
    q += 2;
    // Cells follow each other row by row, two bytes each, starting at byte 8. The cell for source
    // 1 and mix 0 is therefore at 8 + 2 * 7 = 22.
    for (int s = 0; s < BTA_RT_NUM_SRC; s++)
      for (int m = 0; m < BTA_RT_NUM_MIX; m++, q += 2)
        p_cb->audio_path_table[s][m] = (UINT16)(q[0] | (q[1] << 8));
  } else {
    if (len < BTA_RT_INFO_OLD_LEN) {
      APPL_TRACE_ERROR("bta_rt_route_info_cback: %d bytes too short", len);
      return;
    }
    // The old form carries no version, so it is recorded as 0.1.
    p_cb->uipc_ver_maj = 0;
    p_cb->uipc_ver_min = 1;
    p_cb->codec_info = p[1];
    // Old rows have six cells and the table has seven. The last column stays 0, which makes every
    // path check on mixing source 6 fail.
    memset(p_cb->audio_path_table, 0, sizeof(p_cb->audio_path_table));
    for (int s = 0; s < BTA_RT_NUM_SRC; s++) {
      // Row 5 starts at byte 62 and ends at byte 73, the last one covered by the length check.
      const UINT8 *q = p + 2 + 12 * s;
      for (int m = 0; m < 6; m++, q += 2)
        p_cb->audio_path_table[s][m] = (UINT16)(q[0] | (q[1] << 8));
    }
  }
  APPL_TRACE_DEBUG("bta_rt_route_info_cback ver %d.%d codec_info 0x%04x", p_cb->uipc_ver_maj,
                   p_cb->uipc_ver_min, p_cb->codec_info);
}

/* ---- the IPC link and requests ---- */

static BOOLEAN bta_rt_ipc_send(const UINT8 *p, UINT16 len) {
  return BTM_IpcSend(len, (UINT8 *)p);
}

/* The event that answers a request of this opcode. */
static tBTA_RT_EVT bta_rt_evt_of_op(UINT8 op) {
  // Needed for requests that fail before the controller has seen them. bta_rt_send_on_link carries
  // codec, route and sub-route requests, so the default stands for the route.
  switch (op) {
    case BTA_RT_OP_CODEC_CFG:
      return BTA_RT_SET_CODEC_EVT;
    case BTA_RT_OP_SUB_ROUTE_CFG:
      return BTA_RT_SET_SUB_ROUTE_EVT;
    default:
      return BTA_RT_SET_ROUTE_EVT;
  }
}

/* The queued IPC request, if any (registrations waiting for the hardware are not). */
static BT_HDR *bta_rt_queued_req(void) {
  // Callers also use this as a busy test: codec, route and sub-route requests are refused while an
  // entry waits for the link.
  for (BT_HDR *p = (BT_HDR *)GKI_getfirst(&bta_rt_cb.pending_ipc_msg); p != NULL;
       p = (BT_HDR *)GKI_getnext(p))
    if (p->event != BTA_RT_API_REGISTER_EVT)
      return p;
  return NULL;
}

/* Sends a request that needs the IPC link, opening the link first when it is closed. */
static void bta_rt_send_on_link(UINT16 handle, const UINT8 *p, UINT16 len) {
  // The answers are matched to a user through this field, as the answer handler reads no handle
  // from the message.
  bta_rt_cb.req_hndl = handle;
  if (bta_rt_cb.btc_uipc_state != BTA_RT_UIPC_CLOSED || bta_sys_is_lite_active()) {
    bta_rt_ipc_send(p, len);
    return;
  }
  // The bytes sit in an array on the caller's stack, so they are copied behind a header to outlive
  // the call while the link opens.
  BT_HDR *p_buf = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + len));
  if (p_buf == NULL) {
    bta_rt_report_set(handle, bta_rt_evt_of_op(p[0]), BTA_RT_FAIL, 0);
    return;
  }
  // Event 0 sets the entry apart from registrations in the same queue. The handle is kept with it
  // for the report if the link fails to open.
  p_buf->event = 0;
  p_buf->offset = 0;
  p_buf->len = len;
  p_buf->layer_specific = handle;
  memcpy(p_buf + 1, p, len);
  GKI_enqueue(&bta_rt_cb.pending_ipc_msg, p_buf);
  // The state changes before the open is asked for, because the status handler ignores an opened
  // event in any state but OPENING.
  bta_rt_cb.btc_uipc_state = BTA_RT_UIPC_OPENING;
  BTM_OpenUIPC(BTM_SW_BB_TO_BTC, bta_rt_hdl_ipc_status_btm_evt);
}

// Finishes what bta_rt_send_on_link or bta_rt_close_if_idle began. An event that does not fit the
// current link state changes nothing.
void bta_rt_hdl_ipc_status_btm_evt(UINT8 event, UINT8 status) {
  APPL_TRACE_DEBUG("bta_rt_hdl_ipc_status_btm_evt event %d status %d state %d", event, status,
                   bta_rt_cb.btc_uipc_state);
  BT_HDR *p_buf = bta_rt_queued_req();
  if (event == BTM_UIPC_OPENED_EVT && bta_rt_cb.btc_uipc_state == BTA_RT_UIPC_OPENING) {
    if (status == 0) {
      bta_rt_cb.btc_uipc_state = BTA_RT_UIPC_OPEN;
      if (p_buf != NULL) {
        // Unlinked by pointer rather than dequeued, as registrations may stand in front of it.
        GKI_remove_from_queue(&bta_rt_cb.pending_ipc_msg, p_buf);
        bta_rt_ipc_send((UINT8 *)(p_buf + 1), p_buf->len);
        GKI_freebuf(p_buf);
      }
    } else {
      /* The link did not open: the waiting request fails and later ones may try again. */
      bta_rt_cb.btc_uipc_state = BTA_RT_UIPC_CLOSED;
      if (p_buf != NULL) {
        GKI_remove_from_queue(&bta_rt_cb.pending_ipc_msg, p_buf);
        // The first payload byte is the opcode, from which the event the user is waiting for is
        // derived.
        bta_rt_report_set(p_buf->layer_specific, bta_rt_evt_of_op(((UINT8 *)(p_buf + 1))[0]),
                          BTA_RT_FAIL, 0);
        GKI_freebuf(p_buf);
      }
    }
  } else if (event == BTM_UIPC_CLOSED_EVT && status == 0 &&
             bta_rt_cb.btc_uipc_state == BTA_RT_UIPC_CLOSING) {
    bta_rt_cb.btc_uipc_state = BTA_RT_UIPC_CLOSED;
    if (p_buf != NULL) {
      GKI_remove_from_queue(&bta_rt_cb.pending_ipc_msg, p_buf);
      GKI_freebuf(p_buf);
    }
  }
}

/* Closes the link once the route is cleared while the lite stack is idle. */
static void bta_rt_close_if_idle(void) {
  // All three must hold: no main route, a link that is fully open, and an idle lite stack. The
  // answers to route and sub-route requests lead here.
  if (bta_rt_cb.audio_route_src == AUDIO_ROUTE_SRC_NONE &&
      bta_rt_cb.btc_uipc_state == BTA_RT_UIPC_OPEN && !bta_sys_is_lite_active()) {
    // Set before the close is asked for, since the closed event is accepted in this state alone.
    bta_rt_cb.btc_uipc_state = BTA_RT_UIPC_CLOSING;
    BTM_CloseUIPC(bta_rt_hdl_ipc_status_btm_evt);
  }
}

/* Writes the codec type: one byte with IPC major version 0, else two. */
static UINT8 *bta_rt_put_codec_type(UINT8 *p, tAUDIO_CODEC_TYPE type) {
  *p++ = (UINT8)type;
  // The high byte matters for types above 0x00FF: AUDIO_CODEC_MP2_ENC (0x0100) goes out as 00 01,
  // where a one-byte field would show 00.
  if (bta_rt_cb.uipc_ver_maj != 0)
    *p++ = (UINT8)(type >> 8);
  return p;
}

// Low byte first, returning the position behind it: 0x1234 becomes 34 12.
static UINT8 *bta_rt_put16(UINT8 *p, UINT16 v) {
  *p++ = (UINT8)v;
  *p++ = (UINT8)(v >> 8);
  return p;
}

// The same order over four bytes: 0x00012345 becomes 45 23 01 00.
static UINT8 *bta_rt_put32(UINT8 *p, UINT32 v) {
  for (int i = 0; i < 4; i++)
    *p++ = (UINT8)(v >> (8 * i));
  return p;
}

static BOOLEAN bta_rt_is_sbc(tAUDIO_CODEC_TYPE t) {
  return (t & (AUDIO_CODEC_SBC_ENC | AUDIO_CODEC_SBC_DEC)) != 0;
}

// The four AAC types share one settings layout. What is neither SBC nor AAC is written with the
// MP3 layout.
static BOOLEAN bta_rt_is_aac(tAUDIO_CODEC_TYPE t) {
  return (t & (AUDIO_CODEC_AAC_ENC | AUDIO_CODEC_AAC_DEC | AUDIO_CODEC_AAC_PLUS_ENC |
               AUDIO_CODEC_AAC_PLUS_DEC)) != 0;
}

static void bta_rt_set_codec(tBTA_RT_SCB *p_scb, tBTA_RT_API_CODEC *p_req) {
  // The type must share a bit with the controller's mask, so AUDIO_CODEC_NONE fails too. A request
  // still waiting for the link also blocks this one.
  if ((p_req->codec_type & bta_rt_cb.codec_info) == 0 || bta_rt_queued_req() != NULL) {
    APPL_TRACE_ERROR("bta_rt_set_codec: codec 0x%x refused", p_req->codec_type);
    bta_rt_report_set(p_scb->rt_handle, BTA_RT_SET_CODEC_EVT, BTA_RT_FAIL, 0);
    return;
  }
  // bta_rt_set_bitrate later compares against this type.
  p_scb->current_codec = p_req->codec_type;
  // The longest message is AAC with a two-byte type: 1 + 2 + 2 + 1 + 4 + 4 = 14 bytes. New fields
  // must keep within 16.
  UINT8 msg[16];
  UINT8 *p = msg;
  *p++ = BTA_RT_OP_CODEC_CFG;
  p = bta_rt_put_codec_type(p, p_req->codec_type);
  const tCODEC_INFO *ci = &p_req->codec_info;
  if (bta_rt_is_sbc(p_req->codec_type)) {
    *p++ = ci->sbc.sampling_freq;
    *p++ = ci->sbc.channel_mode;
    *p++ = ci->sbc.block_length;
    *p++ = ci->sbc.num_subbands;
    *p++ = ci->sbc.alloc_method;
    *p++ = ci->sbc.bitpool_size;
  } else if (bta_rt_is_aac(p_req->codec_type)) {
    p = bta_rt_put16(p, ci->aac.sampling_freq);
    *p++ = ci->aac.channel_mode;
    p = bta_rt_put32(p, ci->aac.bitrate);
    p = bta_rt_put32(p, ci->aac.sbr_profile);
  } else {
    *p++ = ci->mp3.ch_mode;
    *p++ = ci->mp3.sampling_freq;
    *p++ = ci->mp3.bitrate_index;
  }
  bta_rt_send_on_link(p_scb->rt_handle, msg, (UINT16)(p - msg));
}

static void bta_rt_set_bitrate(tBTA_RT_SCB *p_scb, tBTA_RT_API_CODEC *p_req) {
  // A bit rate applies to the codec this user set last. After the route was cleared that is
  // AUDIO_CODEC_NONE, so the request fails until a codec is set again. Failures use the codec
  // event.
  if (p_req->codec_type != p_scb->current_codec || p_req->codec_type == AUDIO_CODEC_NONE) {
    bta_rt_report_set(p_scb->rt_handle, BTA_RT_SET_CODEC_EVT, BTA_RT_FAIL, 0);
    return;
  }
  // At most opcode, two type bytes and a four-byte rate: 7 bytes.
  UINT8 msg[8];
  UINT8 *p = msg;
  *p++ = BTA_RT_OP_BITRATE;
  p = bta_rt_put_codec_type(p, p_req->codec_type);
  // AUDIO_CODEC_AAC_ENC alone gets the full 32-bit value; for other types the low byte of param is
  // sent.
  if (p_req->codec_type == AUDIO_CODEC_AAC_ENC)
    p = bta_rt_put32(p, p_req->param);
  else
    *p++ = (UINT8)p_req->param;
  bta_rt_cb.req_hndl = p_scb->rt_handle;
  bta_rt_ipc_send(msg, (UINT16)(p - msg));
}

/* The path-table bit an output code needs; 0 for codes the controller does not know. */
static UINT16 bta_rt_out_mask(UINT8 out) {
  // Combined outputs have bits of their own: code 9 needs 0x0400, not the bits of 8 and 1
  // together. A controller can thus offer two outputs singly without offering the pair.
  static const struct {
    UINT8 out;
    UINT16 mask;
  } kMasks[] = {{1, 0x0001},  {2, 0x0002},  {4, 0x0004},  {8, 0x0008},  {9, 0x0400},
                {12, 0x0800}, {16, 0x0010}, {17, 0x0040}, {20, 0x0100}, {24, 0x1000},
                {32, 0x0020}, {33, 0x0080}, {36, 0x0200}, {40, 0x2000}, {48, 0x4000}};
  for (const auto &m : kMasks)
    if (m.out == out)
      return m.mask;
  return 0;
}

static BOOLEAN bta_rt_path_ok(UINT8 src, UINT8 mix, UINT8 out) {
  // Output 0 and the sources 4 and 5 pass without a look at the table.
  if (out == 0 || src == 4 || src == 5)
    return TRUE;
  UINT16 mask = bta_rt_out_mask(out);
  // The bounds are tested before the table is indexed. For source 0, mix 0 and output 9, the cell
  // [0][0] must then contain 0x0400.
  if (mask == 0 || src >= BTA_RT_NUM_SRC || mix >= BTA_RT_NUM_MIX)
    return FALSE;
  return (bta_rt_cb.audio_path_table[src][mix] & mask) != 0;
}

// Main route and sub-route share this seven-byte layout and differ in the opcode. The return value
// is the length to send.
static UINT16 bta_rt_route_msg(UINT8 *msg, UINT8 op, const tBTA_RT_API_ROUTE *r) {
  msg[0] = op;
  msg[1] = r->src;
  msg[2] = r->src_sf;
  msg[3] = r->out;
  msg[4] = r->codec_sf;
  msg[5] = r->i2s_sf;
  msg[6] = r->eq_mode;
  return 7;
}

static void bta_rt_set_route(tBTA_RT_SCB *p_scb, tBTA_RT_API_ROUTE *r) {
  UINT8 msg[8];
  // Clearing a route skips the path check. The cleared source also lets the answer to this message
  // close the link when the lite stack is idle.
  if (r->src == AUDIO_ROUTE_SRC_NONE) {
    bta_rt_cb.audio_route_src = AUDIO_ROUTE_SRC_NONE;
    bta_rt_cb.audio_route_mix = 0;
    bta_rt_cb.audio_route_out = 0;
    p_scb->current_codec = AUDIO_CODEC_NONE;
    // The message is built while the arguments are evaluated, so msg is complete before the send
    // function starts.
    bta_rt_send_on_link(p_scb->rt_handle, msg, bta_rt_route_msg(msg, BTA_RT_OP_ROUTE_CFG, r));
    return;
  }
  // The path is checked together with the mixing source in force, so a route can fail because of
  // an earlier mixing request.
  if (!bta_rt_path_ok(r->src, bta_rt_cb.audio_route_mix, r->out) || bta_rt_queued_req() != NULL) {
    APPL_TRACE_ERROR("bta_rt_set_route: src %d out %d refused", r->src, r->out);
    bta_rt_report_set(p_scb->rt_handle, BTA_RT_SET_ROUTE_EVT, BTA_RT_FAIL, 0);
    return;
  }
  // Stored before sending, because the answer handler decides by these fields whether the route
  // needs burst playback.
  bta_rt_cb.audio_route_src = r->src;
  bta_rt_cb.audio_route_out = r->out;
  bta_rt_send_on_link(p_scb->rt_handle, msg, bta_rt_route_msg(msg, BTA_RT_OP_ROUTE_CFG, r));
}

static void bta_rt_set_sub_route(tBTA_RT_SCB *p_scb, tBTA_RT_API_ROUTE *r) {
  // A sub-route is accepted for source 1 only, and it is not checked against the path table.
  if (r->src != 1 || bta_rt_queued_req() != NULL) {
    bta_rt_report_set(p_scb->rt_handle, BTA_RT_SET_SUB_ROUTE_EVT, BTA_RT_FAIL, 0);
    return;
  }
  // Remembered for the answer: output 0 ends the sub-route, after which the link may be closed.
  bta_rt_cb.sub_route_out = r->out;
  UINT8 msg[8];
  bta_rt_send_on_link(p_scb->rt_handle, msg, bta_rt_route_msg(msg, BTA_RT_OP_SUB_ROUTE_CFG, r));
}

static void bta_rt_set_mixing(tBTA_RT_SCB *p_scb, tBTA_RT_API_MIX *m) {
  // Mixing adds to the current route, so without one it fails: AUDIO_ROUTE_SRC_NONE (0x80) is
  // beyond the table, and output 0 has mask 0.
  UINT8 src = bta_rt_cb.audio_route_src;
  UINT16 out_mask = bta_rt_out_mask(bta_rt_cb.audio_route_out);
  if (src >= BTA_RT_NUM_SRC || m->mix_src >= BTA_RT_NUM_MIX ||
      (bta_rt_cb.audio_path_table[src][m->mix_src] & out_mask) == 0) {
    bta_rt_report_set(p_scb->rt_handle, BTA_RT_SET_MIXING_EVT, BTA_RT_FAIL, 0);
    return;
  }
  // Later route requests are checked with this source, and the answer handler tests it for the
  // value 1, which needs burst buffers.
  bta_rt_cb.audio_route_mix = m->mix_src;
  // An exact fit: opcode, source and scale factor make 3 bytes, the four scales 4, and the eight
  // 16-bit chirp values 16.
  UINT8 msg[23];
  UINT8 *p = msg;
  *p++ = BTA_RT_OP_MIX_CFG;
  *p++ = m->mix_src;
  *p++ = m->mix_src_sf;
  *p++ = m->scale.pri_l;
  *p++ = m->scale.mix_l;
  *p++ = m->scale.pri_r;
  *p++ = m->scale.mix_r;
  // The order is both amplitudes, both tones, both marks, both spaces, not one chirp after the
  // other.
  for (int i = 0; i < 2; i++)
    p = bta_rt_put16(p, m->chirp.amp[i]);
  for (int i = 0; i < 2; i++)
    p = bta_rt_put16(p, m->chirp.tone[i]);
  for (int i = 0; i < 2; i++)
    p = bta_rt_put16(p, m->chirp.mark[i]);
  for (int i = 0; i < 2; i++)
    p = bta_rt_put16(p, m->chirp.space[i]);
  bta_rt_cb.req_hndl = p_scb->rt_handle;
  bta_rt_ipc_send(msg, (UINT16)(p - msg));
}

// The mode decides the length: 50 bytes with all twelve gains, 6 with a volume, 2 for any other
// mode.
static void bta_rt_set_eq(tBTA_RT_API_EQ *e) {
  UINT8 msg[2 + 4 * BTA_RT_EQ_GAINS];
  UINT8 *p = msg;
  *p++ = BTA_RT_OP_EQ_MODE;
  *p++ = e->eq_mode;
  if (e->eq_mode == BTA_RT_EQ_MODE_GAINS) {
    for (int i = 0; i < BTA_RT_EQ_GAINS; i++)
      p = bta_rt_put32(p, e->gain.gain[i]);
  } else if (e->eq_mode == BTA_RT_EQ_MODE_VOLUME) {
    p = bta_rt_put32(p, e->volume);
  }
  bta_rt_ipc_send(msg, (UINT16)(p - msg));
}

static void bta_rt_set_scale(tBTA_RT_API_MIX *m) {
  // Left side first, each with primary before mixed, in the same order as in the mixing message.
  UINT8 msg[5] = {BTA_RT_OP_SCALE, m->scale.pri_l, m->scale.mix_l, m->scale.pri_r,
                  m->scale.mix_r};
  bta_rt_ipc_send(msg, sizeof(msg));
}

// Answers from the copy taken at the last route-information completion, without asking the
// controller. The user gets its own copy of the table, valid during the callback.
static void bta_rt_read_info(tBTA_RT_SCB *p_scb) {
  tBTA_RT d;
  memset(&d, 0, sizeof(d));
  d.info.status = BTA_RT_SUCCESS;
  d.info.codec_info = bta_rt_cb.codec_info;
  memcpy(d.info.audio_path_table, bta_rt_cb.audio_path_table, sizeof(d.info.audio_path_table));
  bta_rt_report(p_scb->rt_handle, BTA_RT_AUDIO_INFO_EVT, &d);
}

/* ---- burst playback ---- */

static void bta_rt_post_burst_mode(UINT16 req) {
  // Burst steps are posted back to this module instead of run on the spot, so they are handled
  // after the current event is finished.
  BT_HDR *p = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR));
  if (p == NULL)
    return;
  memset(p, 0, sizeof(*p));
  p->event = BTA_RT_BURST_MODE_EVT;
  p->layer_specific = req;
  bta_sys_sendmsg(p);
}

// Merely posts, so that the pending answer is given from the module's own event handling.
static void bta_rt_reserve_cmpl_cback(void) {
  bta_rt_post_burst_mode(BTA_RT_BURST_RESERVED);
}

/* The answer that waited for the ACL reservation. */
static void bta_rt_give_pending(UINT8 status) {
  tBTA_RT_EVT ev = bta_rt_cb.pending_opcode;
  if (ev == BTA_RT_PENDING_NONE)
    return;
  // Cleared before the user is called, so that one answer is given once.
  bta_rt_cb.pending_opcode = BTA_RT_PENDING_NONE;
  UINT32 param = 0;
  // Source in the upper half, outputs in the lower: source 3 with output 8 gives 0x00030008. A
  // mixing answer has param 0.
  if (ev == BTA_RT_SET_ROUTE_EVT)
    param = ((UINT32)bta_rt_cb.audio_route_src << 16) | bta_rt_cb.audio_route_out;
  bta_rt_report_set(bta_rt_cb.req_hndl, ev, status, param);
}

static void bta_rt_burst_mode(UINT16 req) {
  switch (req) {
    case BTA_RT_BURST_RESERVE:
      // One reserved buffer serves both a burst route and burst mixing, so a second request is
      // answered without reserving again.
      if (bta_rt_cb.num_reserved_acl != 0) {
        bta_rt_give_pending(BTA_RT_SUCCESS);
        break;
      }
      // Counted before the call and taken back in the default case if L2CAP refuses. In the
      // pending case the answer waits until bta_rt_reserve_cmpl_cback posts BTA_RT_BURST_RESERVED.
      bta_rt_cb.num_reserved_acl = 1;
      switch (L2CA_ReserveACLBuffer(1, bta_rt_reserve_cmpl_cback)) {
        case L2CAP_RESERVE_DONE:
          bta_rt_give_pending(BTA_RT_SUCCESS);
          break;
        case L2CAP_RESERVE_PENDING:
          break;
        default:
          bta_rt_cb.num_reserved_acl = 0;
          bta_rt_give_pending(BTA_RT_FAIL);
          break;
      }
      break;
    case BTA_RT_BURST_RESERVED:
      bta_rt_give_pending(BTA_RT_SUCCESS);
      break;
    case BTA_RT_BURST_RELEASE:
      if (bta_rt_cb.num_reserved_acl != 0)
        L2CA_UnreserveACLBuffer(bta_rt_cb.num_reserved_acl);
      // With the count at 0, a repeated release gives nothing back twice.
      bta_rt_cb.num_reserved_acl = 0;
      break;
    default:
      break;
  }
}

/* The burst waits on this retry: one that finds no buffer comes again a period later. */
static void bta_rt_burst_timer_cback(void *p_tle) {
  // Passes on burst_len, the length saved when the send was put off.
  bta_sys_timer_post((TIMER_LIST_ENT *)p_tle, bta_rt_cb.burst_len, NULL);
}

static void bta_rt_send_burst(UINT16 length) {
  // Burst data needs a route from the burst source or mixing source 1 first, as their answers
  // bring about the reservation.
  if (bta_rt_cb.num_reserved_acl == 0) {
    APPL_TRACE_ERROR("bta_rt_send_burst: no ACL buffer reserved");
    return;
  }
  // Leaves pool 3 a reserve for its other users: with 39 free buffers the send is put off by 10
  // ms, with 40 it goes ahead.
  if (GKI_poolfreecount(BTA_RT_BURST_POOL) <= BTA_RT_BURST_MIN_FREE) {
    bta_rt_cb.burst_len = length;
    bta_rt_cb.burst_timer.p_cback = bta_rt_burst_timer_cback;
    APPL_TRACE_DEBUG("start burst_timer:timeout=%d", BTA_RT_BURST_RETRY_MS);
    bta_sys_start_timer(&bta_rt_cb.burst_timer, BTA_RT_API_SEND_BURST_EVT, BTA_RT_BURST_RETRY_MS);
    return;
  }
  BT_HDR *p_buf = (BT_HDR *)GKI_getpoolbuf(BTA_RT_BURST_POOL);
  if (p_buf == NULL)
    return;
  // Added up in at least 32 bits, so a length near 65535 cannot wrap around and slip past the
  // check.
  if ((UINT32)length + BTA_RT_BURST_HDR_LEN + sizeof(BT_HDR) > GKI_get_buf_size(p_buf)) {
    APPL_TRACE_ERROR("bta_rt_send_burst: %d bytes too long", length);
    GKI_freebuf(p_buf);
    return;
  }
  UINT8 *p = (UINT8 *)(p_buf + 1);
  // Two marker bytes, then the length low byte first: 512 is written as 00 02.
  p[0] = 0xBB;
  p[1] = 0x0B;
  p[2] = (UINT8)length;
  p[3] = (UINT8)(length >> 8);
  // The application fills the space behind the header. If it has no data, the buffer is given back
  // and no retry is started.
  if (!bta_rt_co_tx_burst_data(p + BTA_RT_BURST_HDR_LEN, length)) {
    GKI_freebuf(p_buf);
    return;
  }
  p_buf->event = BT_EVT_BTU_IPC_BURST_EVT;
  p_buf->offset = 0;
  // The length includes the four header bytes, so 512 bytes of data make 516.
  p_buf->len = (UINT16)(length + BTA_RT_BURST_HDR_LEN);
  p_buf->layer_specific = 0;
  BTM_IpcSendBuf(p_buf);
}

static void bta_rt_flush_burst(void) {
  // From version 2 on, frame indications that were under way before the flush are ignored until
  // one arrives with the flush mark. Older versions have no such mark, so setting the flag there
  // would serve no purpose.
  if (bta_rt_cb.uipc_ver_maj >= 2)
    bta_rt_cb.flush_sent = TRUE;
  UINT8 op = BTA_RT_OP_FLUSH_BURST;
  bta_rt_ipc_send(&op, 1);
}

/* ---- the controller's answers ---- */

/* Burst data and answers from the lite stack, handed over by the device manager. */
static void bta_rt_ipc_cback(UINT8 event, BT_HDR *p_msg) {
  (void)event;
  // The event is rewritten to one of module 47, which brings the same buffer to bta_rt_hdl_event:
  // burst data for the call-out, everything else for bta_rt_ipc_evt_hdlr.
  p_msg->event = p_msg->event == BT_EVT_BTU_IPC_BURST_EVT ? BTA_RT_IPC_BURST_EVT : BTA_RT_IPC_EVT;
  bta_sys_sendmsg(p_msg);
}

void bta_rt_ipc_evt_hdlr(BT_HDR *p_msg) {
  // The payload starts offset bytes behind the header: first the opcode, then a status in answers
  // or a size in burst indications.
  const UINT8 *p = (const UINT8 *)(p_msg + 1) + p_msg->offset;
  UINT16 len = p_msg->len;
  if (len == 0)
    return;
  tBTA_RT_CB *p_cb = &bta_rt_cb;
  // An answer without a status byte counts as failed.
  UINT8 status = len >= 2 ? p[1] : BTA_RT_FAIL;
  APPL_TRACE_DEBUG("bta_rt_ipc_evt_hdlr op 0x%02x status %d", p[0], status);
  switch (p[0]) {
    case BTA_RT_OP_CODEC_CFG_RSP:
      bta_rt_report_set(p_cb->req_hndl, BTA_RT_SET_CODEC_EVT, status, 0);
      break;
    case BTA_RT_OP_ROUTE_CFG_RSP: {
      BOOLEAN waiting = FALSE;
      if (status == 0 && p_cb->audio_route_out != 0 &&
          p_cb->audio_route_src == AUDIO_ROUTE_SRC_BURST) {
        // A burst route is reported once an ACL buffer is reserved, so the user does not start
        // sending too early. bta_rt_give_pending delivers the report.
        p_cb->pending_opcode = BTA_RT_SET_ROUTE_EVT;
        p_cb->burst_hndl = p_cb->req_hndl;
        bta_rt_post_burst_mode(BTA_RT_BURST_RESERVE);
        waiting = TRUE;
      } else if (status == 0 && (p_cb->audio_route_out & 0x08)) {
        // Outputs that include 0x08 keep their user as receiver of burst indications, but need no
        // reservation.
        p_cb->burst_hndl = p_cb->req_hndl;
      } else {
        // Any other outcome, a refusal included, ends burst use and gives the reserved buffer
        // back.
        p_cb->burst_hndl = 0;
        bta_rt_post_burst_mode(BTA_RT_BURST_RELEASE);
      }
      if (!waiting)
        bta_rt_report_set(p_cb->req_hndl, BTA_RT_SET_ROUTE_EVT, status,
                          ((UINT32)p_cb->audio_route_src << 16) | p_cb->audio_route_out);
      // Has an effect after a cleared route, when the source is AUDIO_ROUTE_SRC_NONE.
      bta_rt_close_if_idle();
      break;
    }
    case BTA_RT_OP_MIX_CFG_RSP:
      // Mixing source 1 needs the reservation just as a burst route does, so its answer waits in
      // the same way.
      if (status == 0 && p_cb->audio_route_mix == 1) {
        p_cb->pending_opcode = BTA_RT_SET_MIXING_EVT;
        p_cb->burst_hndl = p_cb->req_hndl;
        bta_rt_post_burst_mode(BTA_RT_BURST_RESERVE);
      } else {
        bta_rt_report_set(p_cb->req_hndl, BTA_RT_SET_MIXING_EVT, status, 0);
        // The reservation is shared, so it is released when neither the mixing nor the route uses
        // it.
        if (p_cb->audio_route_mix != 1 && p_cb->audio_route_src != AUDIO_ROUTE_SRC_BURST) {
          p_cb->burst_hndl = 0;
          bta_rt_post_burst_mode(BTA_RT_BURST_RELEASE);
        }
      }
      break;
    case BTA_RT_OP_BURST_FRAMES_IND: {
      if (p_cb->audio_route_out == 0) {
        APPL_TRACE_DEBUG("Ignore AUDIO_BURST_FRAMES_IND, No audio out");
        break;
      }
      // Opcode and a four-byte size are needed.
      if (len < 5) {
        APPL_TRACE_ERROR("bta_rt_ipc_evt_hdlr: burst indication of %d bytes dropped", len);
        break;
      }
      UINT32 size = (UINT32)p[1] | ((UINT32)p[2] << 8) | ((UINT32)p[3] << 16) | ((UINT32)p[4] << 24);
      if (p_cb->uipc_ver_maj >= 2) {
        // The top bit is the flush mark and not part of the size: 0x80000200 ends the wait after a
        // flush and reports 512. Unmarked sizes are skipped while flush_sent is set.
        if (size & 0x80000000u) {
          size &= 0x7FFFFFFFu;
          p_cb->flush_sent = FALSE;
        } else if (p_cb->flush_sent) {
          APPL_TRACE_DEBUG("Ignore AUDIO_BURST_FRAMES_IND, flush_mask is OFF");
          break;
        }
      }
      bta_rt_report_set(p_cb->burst_hndl, BTA_RT_BURST_FRAMES_IND_EVT, BTA_RT_SUCCESS, size);
      // Also tells the end indication below that a burst is under way.
      p_cb->burst_size = size;
      break;
    }
    case BTA_RT_OP_BURST_END_IND:
      // On a burst route, size 0 means that the end was already reported, so repeats are dropped.
      // Other routes report each end indication.
      if (p_cb->burst_size == 0 && p_cb->audio_route_src == AUDIO_ROUTE_SRC_BURST) {
        APPL_TRACE_DEBUG("Ignore AUDIO_BURST_END_IND, received multiple INDs");
        break;
      }
      bta_rt_report_set(p_cb->burst_hndl, BTA_RT_BURST_END_EVT, BTA_RT_SUCCESS, 0);
      p_cb->burst_size = 0;
      break;
    case BTA_RT_OP_SUB_ROUTE_CFG_RSP:
      bta_rt_report_set(p_cb->req_hndl, BTA_RT_SET_SUB_ROUTE_EVT, status, 0);
      if (p_cb->sub_route_out == 0)
        bta_rt_close_if_idle();
      break;
    default:
      APPL_TRACE_WARNING("bta_rt_ipc_evt_hdlr: unknown op 0x%02x", p[0]);
      break;
  }
}

/* ---- dispatch ---- */

BOOLEAN bta_rt_hdl_event(BT_HDR *p_msg) {
  // The return value settles who owns the message: TRUE when it is finished with, FALSE when the
  // registration queue or the burst call-out has taken it.
  UINT16 event = p_msg->event;
  APPL_TRACE_EVENT("bta_rt_hdl_event 0x%04x", event);
  tBTA_RT_DATA *p_data = (tBTA_RT_DATA *)p_msg;
  switch (event) {
    case BTA_RT_API_REGISTER_EVT:
      /* A queued registration stays with the module. */
      return bta_rt_register(p_msg) ? FALSE : TRUE;
    case BTA_RT_API_DEREGISTER_EVT:
      bta_rt_deregister(p_msg->layer_specific);
      return TRUE;
    case BTA_RT_IPC_BURST_EVT:
      bta_rt_co_rx_burst_data(p_msg);
      return FALSE;
    case BTA_RT_BURST_MODE_EVT:
      bta_rt_burst_mode(p_msg->layer_specific);
      return TRUE;
    case BTA_RT_IPC_EVT:
      bta_rt_ipc_evt_hdlr(p_msg);
      return TRUE;
    case BTA_RT_API_SEND_BURST_EVT:
      // Here layer_specific is a length and for burst mode a request code, which is why these
      // events are handled before the handle lookup.
      bta_rt_send_burst(p_msg->layer_specific);
      return TRUE;
    case BTA_RT_API_FLUSH_BURST_EVT:
      bta_rt_flush_burst();
      return TRUE;
    default:
      break;
  }
  // The remaining requests need a registered handle. Equaliser and scale do not use the slot, yet
  // they too are dropped for an unknown handle.
  tBTA_RT_SCB *p_scb = bta_rt_scb(p_msg->layer_specific);
  if (p_scb == NULL) {
    APPL_TRACE_ERROR("Cannot find scb for handle(%d)", p_msg->layer_specific);
    return TRUE;
  }
  switch (event) {
    case BTA_RT_API_SET_CODEC_EVT:
      bta_rt_set_codec(p_scb, &p_data->codec);
      break;
    case BTA_RT_API_SET_BITRATE_EVT:
      bta_rt_set_bitrate(p_scb, &p_data->codec);
      break;
    case BTA_RT_API_SET_ROUTE_EVT:
      bta_rt_set_route(p_scb, &p_data->route);
      break;
    case BTA_RT_API_SET_MIXING_EVT:
      bta_rt_set_mixing(p_scb, &p_data->mix);
      break;
    case BTA_RT_API_SET_EQ_EVT:
      bta_rt_set_eq(&p_data->eq);
      break;
    case BTA_RT_API_SET_SCALE_EVT:
      bta_rt_set_scale(&p_data->mix);
      break;
    case BTA_RT_API_SET_SUB_ROUTE_EVT:
      bta_rt_set_sub_route(p_scb, &p_data->route);
      break;
    case BTA_RT_API_READ_INFO_EVT:
      bta_rt_read_info(p_scb);
      break;
    default:
      APPL_TRACE_WARNING("bta_rt_hdl_event: unknown event 0x%04x", event);
      break;
  }
  return TRUE;
}
