/* The audio source's side of the lite-stack handover. While a lite stack streams, a stream's
 * start, stop, suspend and clean-up are handed to it as IPC messages and completed by its
 * answers; a stream opened or reconfigured meanwhile is synchronised to it before the
 * application hears of it. The multimedia lite stack names streams by slot, the controller's
 * lite stack by L2CAP channel. Video streams are never handed over. */
#include <string.h>

#include "bta/av/bta_av_co.h"
#include "bta/av/bta_av_int.h"
#include "include/bt_trace.h"
#include "stack/avdt/avdt_api.h"
#include "stack/btm/btm_api.h"
#include "stack/l2cap/l2c_api.h"

/* Lite stacks (bta_sys_is_lite_active). */
#define BTA_AV_LITE_MM 1
#define BTA_AV_LITE_BTC 2

/* Message types. */
enum {
  // The type is the first byte of a message, so these values are part of the exchange with the
  // lite stack and depend on the order here: a new entry in the middle would renumber those after
  // it. Types 0 to 9 address a stream by its slot, 11 to 18 by its L2CAP channel; 10 names no
  // stream and fails them all.
  BTA_AV_DS_SYNC_INFO_REQ = 0,
  BTA_AV_DS_SYNC_INFO_RSP,
  BTA_AV_DS_START_REQ,
  BTA_AV_DS_START_RSP,
  BTA_AV_DS_STOP_REQ,
  BTA_AV_DS_STOP_RSP,
  BTA_AV_DS_CLEANUP_REQ,
  BTA_AV_DS_CLEANUP_RSP,
  BTA_AV_DS_SUSPEND_REQ,
  BTA_AV_DS_SUSPEND_RSP,
  BTA_AV_DS_ERROR,
  BTA_AV_DS_BTC_START_REQ,
  BTA_AV_DS_BTC_START_RSP,
  BTA_AV_DS_BTC_STOP_REQ,
  BTA_AV_DS_BTC_STOP_RSP,
  BTA_AV_DS_BTC_CLEANUP_REQ,
  BTA_AV_DS_BTC_CLEANUP_RSP,
  BTA_AV_DS_BTC_SUSPEND_REQ,
  BTA_AV_DS_BTC_SUSPEND_RSP,
};

/* The synchronisation data does not say whether the lite stack may stream to several sinks. */
#define BTA_AV_DS_MULTI_AV_SUPPORTED 0
#define BTA_AV_DS_STREAMING_TYPE 0
// The largest message is the multimedia start request: 13 bytes of its own plus AVDT_CODEC_SIZE,
// so a codec size of 10 fills the 23 exactly. The synchronisation request takes 19. The writers do
// not check for room, so raise this when a field is added.
#define BTA_AV_DS_MAX_MSG 23

// Writes the low byte first whatever the host's byte order, and returns the position after it:
// 0x1234 goes out as 34 12.
static UINT8 *bta_av_ds_put16(UINT8 *p, UINT16 v) {
  *p++ = (UINT8)v;
  *p++ = (UINT8)(v >> 8);
  return p;
}

static void bta_av_ipc_send(const UINT8 *p_msg, UINT16 len) {
  APPL_TRACE_DEBUG("bta_av_ipc_send type %d len %d", p_msg[0], len);
  BTM_IpcSend(len, (UINT8 *)p_msg);
}

/* ---- requests ---- */

void bta_av_sync_request(tBTA_AV_SCB *p_scb) {
  // The fields are read by position, without tags, so their order and widths must stay as they
  // are. The answer comes back as BTA_AV_DS_SYNC_INFO_RSP and leads to the next marked stream
  // through bta_av_recv_sync_to_lite_resp.
  APPL_TRACE_DEBUG("bta_av_sync_request");
  UINT8 msg[BTA_AV_DS_MAX_MSG];
  UINT8 *p = msg;
  *p++ = BTA_AV_DS_SYNC_INFO_REQ;
  *p++ = p_scb->avdt_handle;
  *p++ = p_scb->chnl;
  *p++ = p_scb->codec_type;
  *p++ = p_scb->cong;
  *p++ = p_scb->hdi;
  *p++ = p_scb->hndl;
  *p++ = p_scb->l2c_bufs;
  p = bta_av_ds_put16(p, p_scb->l2c_cid);
  memcpy(p, p_scb->peer_addr, BD_ADDR_LEN);
  p += BD_ADDR_LEN;
  *p++ = BTA_AV_DS_MULTI_AV_SUPPORTED;
  p = bta_av_ds_put16(p, bta_av_cb.ds_curr_mtu);
  bta_av_ipc_send(msg, (UINT16)(p - msg));
}

// Hands one request to the active lite stack. The req value serves three ways: as the bit number
// in lite_wait, as the index into kBtcType and as the choice of message layout. Nothing is
// completed here; bta_av_lite_done does that when the answer or an error arrives.
void bta_av_lite_req(tBTA_AV_SCB *p_scb, UINT8 req, BOOLEAN start_stop_flag) {
  UINT8 msg[BTA_AV_DS_MAX_MSG];
  UINT8 *p = msg;
  BOOLEAN btc = bta_sys_is_lite_active() == BTA_AV_LITE_BTC;
  APPL_TRACE_DEBUG("bta_av_lite_req hndl:x%x req:%d btc:%d", p_scb->hndl, req, btc);
  /* Kept so that only its answer completes it and an error of the lite stack can end it; a
   * request made while another waits (a stop, then the clean-up of a close) waits beside it. */
  p_scb->lite_wait |= (UINT8)(1 << req);
  if (btc) {
    // Indexed by req, so the order must follow the BTA_AV_LITE_ values: start, stop, suspend,
    // clean-up. The message types themselves are numbered in another order, with clean-up before
    // suspend.
    static const UINT8 kBtcType[] = {BTA_AV_DS_BTC_START_REQ, BTA_AV_DS_BTC_STOP_REQ,
                                     BTA_AV_DS_BTC_SUSPEND_REQ, BTA_AV_DS_BTC_CLEANUP_REQ};
    *p++ = kBtcType[req & 3];
    p = bta_av_ds_put16(p, p_scb->l2c_cid);
    // Start and clean-up change which streams count for the MTU, so they carry it and are 5 bytes
    // long; stop and suspend end after the channel, at 3 bytes.
    if (req == BTA_AV_LITE_START || req == BTA_AV_LITE_CLEANUP)
      p = bta_av_ds_put16(p, bta_av_cb.ds_curr_mtu);
    bta_av_ipc_send(msg, (UINT16)(p - msg));
    return;
  }
  switch (req) {
    case BTA_AV_LITE_START: {
      tBTA_AV_AUDIO_CODEC_INFO info;
      // Cleared first, so that a field the codec call-out leaves alone goes out as zero and not as
      // stack contents.
      memset(&info, 0, sizeof(info));
      bta_av_co_audio_getcodec(p_scb->hndl, &info);
      *p++ = BTA_AV_DS_START_REQ;
      *p++ = p_scb->hdi;
      *p++ = bta_av_cb.audio_open_cnt;
      p = bta_av_ds_put16(p, info.bit_rate);
      p = bta_av_ds_put16(p, info.bit_rate_busy);
      p = bta_av_ds_put16(p, info.bit_rate_swampd);
      *p++ = info.busy_level;
      memcpy(p, info.codec_info, AVDT_CODEC_SIZE);
      p += AVDT_CODEC_SIZE;
      *p++ = info.codec_type;
      *p++ = start_stop_flag;
      *p++ = BTA_AV_DS_STREAMING_TYPE;
      break;
    }
    case BTA_AV_LITE_STOP:
    case BTA_AV_LITE_SUSPEND:
      *p++ = req == BTA_AV_LITE_STOP ? BTA_AV_DS_STOP_REQ : BTA_AV_DS_SUSPEND_REQ;
      *p++ = p_scb->hdi;
      *p++ = bta_av_cb.audio_open_cnt;
      break;
    // Every value other than start, stop and suspend is sent as a clean-up, matching the default
    // case of bta_av_lite_done.
    default:
      *p++ = BTA_AV_DS_CLEANUP_REQ;
      *p++ = p_scb->hdi;
      *p++ = bta_av_cb.audio_open_cnt;
      p = bta_av_ds_put16(p, bta_av_cb.ds_curr_mtu);
      break;
  }
  bta_av_ipc_send(msg, (UINT16)(p - msg));
}

/* ---- synchronisation with the device manager ---- */

void bta_av_send_sync_result(UINT8 status, tBTM_SYNC_INFO *p_sync_info) {
  tBTA_SYS_SYNC_RESULT result;
  memset(&result, 0, sizeof(result));
  result.status = status;
  // The two structures are declared apart, so the copy is bounded by the smaller one; the memset
  // above leaves the rest of the result zero.
  memcpy(result.sync_info, p_sync_info,
         sizeof(*p_sync_info) < sizeof(result.sync_info) ? sizeof(*p_sync_info)
                                                         : sizeof(result.sync_info));
  bta_av_cb.ds_sync_idx[0] = FALSE;
  bta_av_cb.ds_sync_idx[1] = FALSE;
  bta_sys_sync_result(BTA_ID_AV, &result);
}

/* The answer to the device manager: the first two slots' streams. */
static void bta_av_sync_answer(void) {
  tBTM_SYNC_INFO info;
  // A slot that is empty or not marked keeps handle 0 and channel 0 in the answer.
  memset(&info, 0, sizeof(info));
  for (int i = 0; i < BTM_SYNC_INFO_NUM_STR; i++) {
    tBTA_AV_SCB *p = bta_av_cb.p_scb[i];
    if (p != NULL && bta_av_cb.ds_sync_idx[i]) {
      info.avdt_handle[i] = p->avdt_handle;
      info.lcid[i] = p->l2c_cid;
    }
  }
  tBTA_SYS_SWITCH_STATUS lite = bta_sys_is_lite_active();
  // With a lite stack active the answer goes back to the device manager, which asked through
  // bta_av_sync_cback. With none active the result is delivered through bta_sys instead, with
  // direction 0.
  if (lite != 0) {
    info.dir = lite == BTA_AV_LITE_MM ? BTM_SW_RESYNC : BTM_SW_BB_TO_BTC;
    BTM_SyncBtaRsp(0, &info);
    return;
  }
  APPL_TRACE_DEBUG("bta_av_recv_sync_to_lite_resp");
  info.dir = 0;
  bta_av_send_sync_result(0, &info);
}

/* The lite stack took a stream's data: the next marked stream's, or the answer. */
static void bta_av_recv_sync_to_lite_resp(UINT8 scb_idx) {
  APPL_TRACE_DEBUG("bta_av_recv_sync_to_lite_resp");
  // Streams are synchronised one at a time, each answer starting the next. With slots 0 and 2
  // marked, the answer for 0 sends slot 2's data, and the answer for 2 finds no more and ends the
  // round. An index past the last slot skips the loop and ends it too.
  for (int i = scb_idx + 1; i < BTA_AV_NUM_STRS; i++) {
    if (bta_av_cb.ds_sync_idx[i] && bta_av_cb.p_scb[i] != NULL) {
      bta_av_sync_request(bta_av_cb.p_scb[i]);
      return;
    }
  }
  bta_av_sync_answer();
}

// Called twice in a successful handover: first to ask for the streams' data, then to say that the
// resynchronisation is complete. Only the second call lets the application hear of the open or
// reconfiguration that started it.
static void bta_av_sync_cback(UINT8 event, UINT8 status) {
  APPL_TRACE_DEBUG("bta_av_sync_cback");
  if (event == BTM_SYNC_BTA_EVT && status == 0) {
    int first = -1;
    for (int i = 0; i < BTA_AV_NUM_STRS && first < 0; i++)
      if (bta_av_cb.ds_sync_idx[i])
        first = i;
    // A refusal is still an answer: the device manager is told of the failure when no slot is
    // marked or the first marked stream has gone.
    if (first < 0 || bta_av_cb.p_scb[first] == NULL) {
      APPL_TRACE_ERROR("NULL p_scb!!");
      BTM_SyncBtaRsp(BTA_AV_CO_CFG_FAIL, NULL);
      return;
    }
    // The multimedia lite stack needs each stream's data before the device manager is answered;
    // otherwise the handles and channels in the answer itself are enough.
    if (bta_sys_is_lite_active() == BTA_AV_LITE_MM) {
      bta_av_sync_request(bta_av_cb.p_scb[first]);
      return;
    }
    bta_av_sync_answer();
    return;
  }
  if (event == BTM_RESYNC_CPLT_EVT && status == 0) {
    memset(bta_av_cb.ds_sync_idx, 0, sizeof(bta_av_cb.ds_sync_idx));
    tBTA_AV_SCB *p_scb =
        bta_av_cb.ds_curr_hdi < BTA_AV_NUM_STRS ? bta_av_cb.p_scb[bta_av_cb.ds_curr_hdi] : NULL;
    // The stream may have been freed between the request and its completion; then there is nothing
    // left to report.
    if (p_scb == NULL)
      return;
    if (bta_av_cb.ds_sync_reason == BTA_AV_OPEN_EVT) {
      // Decided before the report because the open event carries the answer, while the start
      // itself is run only after the application has been told of the open.
      BOOLEAN starting = bta_av_chk_start(p_scb);
      bta_av_report_open(p_scb, BTA_AV_SUCCESS, starting, bta_av_peer_edr(p_scb));
      if (starting)
        bta_av_ssm_execute(p_scb, BTA_AV_AP_START_EVT, NULL);
    } else if (bta_av_cb.ds_sync_reason == BTA_AV_RECONFIG_EVT) {
      tBTA_AV av;
      memset(&av, 0, sizeof(av));
      av.reconfig.chnl = p_scb->chnl;
      av.reconfig.hndl = p_scb->hndl;
      av.reconfig.status = BTA_AV_SUCCESS;
      bta_av_report(BTA_AV_RECONFIG_EVT, &av);
    } else {
      APPL_TRACE_ERROR("resync_cmpl for bad syn_reason=%d", bta_av_cb.ds_sync_reason);
    }
    return;
  }
  APPL_TRACE_ERROR("unexpected event %d status %d", event, status);
  memset(bta_av_cb.ds_sync_idx, 0, sizeof(bta_av_cb.ds_sync_idx));
}

// Starts the handover for a stream just opened or reconfigured. The slot and the reason are stored
// because the completion callback brings only an event and a status; bta_av_sync_cback uses them
// to find the stream and pick the event to report.
void bta_av_bb2mm_sync(tBTA_AV_SCB *p_scb, tBTA_AV_EVT sync_reason) {
  APPL_TRACE_DEBUG("bta_av_bb2mm_sync");
  bta_av_cb.ds_curr_hdi = p_scb->hdi;
  bta_av_cb.ds_sync_reason = sync_reason;
  for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
    tBTA_AV_SCB *p = bta_av_cb.p_scb[i];
    // Bit i of conn_audio stands for slot i: a mask of 0x05 marks slots 0 and 2 and clears the
    // marks of other audio streams.
    if (p != NULL && p->chnl == BTA_AV_CHNL_AUDIO)
      bta_av_cb.ds_sync_idx[i] = (bta_av_cb.conn_audio & (1 << i)) ? TRUE : FALSE;
  }
  BTM_SyncStack(BTM_SW_RESYNC, bta_av_sync_cback);
}

// Turns the request into a message to the module, so that it is handled in turn with the other
// events. Both values share layer_specific, event in the high byte: event 1 with parameter 2
// becomes 0x0102. A NULL p_data counts as parameter 0.
void bta_av_sync_req_hdlr(UINT8 event, void *p_data) {
  UINT8 param = p_data != NULL ? *(UINT8 *)p_data : 0;
  BT_HDR *p_buf = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR));
  if (p_buf == NULL)
    return;
  memset(p_buf, 0, sizeof(*p_buf));
  p_buf->event = BTA_AV_SYNC_REQ_EVT;
  p_buf->layer_specific = (UINT16)((event << 8) | param);
  bta_sys_sendmsg(p_buf);
}

// Answers from the first connected audio stream alone: TRUE when its data path is not started, and
// also TRUE when no audio stream is connected.
BOOLEAN bta_av_notify_hdlr(UINT8 event, void *p_data) {
  for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
    tBTA_AV_SCB *p = bta_av_cb.p_scb[i];
    if (p != NULL && p->chnl == BTA_AV_CHNL_AUDIO && (bta_av_cb.conn_audio & (1 << i)))
      return p->co_started == 0;
  }
  return TRUE;
}

/* ---- the lite stack's answers ---- */

static void bta_av_lite_start_done(tBTA_AV_SCB *p_scb) {
  p_scb->co_started = 1;
  // The role bits are read before they are cleared: they describe this one start, and left set
  // they would colour the report of the next.
  BOOLEAN initiator = (p_scb->role & BTA_AV_ROLE_START_INT) ? TRUE : FALSE;
  p_scb->role &= (UINT8)~BTA_AV_ROLE_START_INT;
  // Both bits are needed for a suspend to follow; one alone gives FALSE, yet both are cleared
  // below either way.
  BOOLEAN suspending = (p_scb->role & (BTA_AV_ROLE_AD_ACP | BTA_AV_ROLE_SUSPEND_OPT)) ==
                       (BTA_AV_ROLE_AD_ACP | BTA_AV_ROLE_SUSPEND_OPT);
  p_scb->role &= (UINT8) ~(BTA_AV_ROLE_AD_ACP | BTA_AV_ROLE_SUSPEND_OPT);
  APPL_TRACE_ERROR("bta_av_start_to_lite_resp suspending: %d, role:x%x", suspending, p_scb->role);
  bta_av_report_start(p_scb, BTA_AV_SUCCESS, initiator, suspending);
  // The start is reported first, with the suspending flag set, so the application sees the start
  // before the suspend that follows it.
  if (suspending) {
    p_scb->cong = TRUE;
    p_scb->role |= BTA_AV_ROLE_SUSPEND;
    bta_av_suspend_now(p_scb);
  }
}

static void bta_av_lite_stop_done(tBTA_AV_SCB *p_scb) {
  p_scb->co_started = 0;
  tBTA_AV av;
  memset(&av, 0, sizeof(av));
  // The stop may have been the first half of a suspend. A started stream whose peer supports
  // suspending sends the AVDTP request now, and its confirmation brings the report; otherwise the
  // suspend is reported as done at once.
  if (p_scb->suspend) {
    APPL_TRACE_DEBUG("suspending: %d, sup:%d", p_scb->started, p_scb->suspend_sup);
    if (p_scb->started && p_scb->suspend_sup) {
      p_scb->l2c_bufs = 0;
      AVDT_SuspendReq(&p_scb->avdt_handle, 1);
    } else {
      av.suspend.chnl = p_scb->chnl;
      av.suspend.hndl = p_scb->hndl;
      av.suspend.initiator = TRUE;
      av.suspend.status = BTA_AV_SUCCESS;
      bta_av_report(BTA_AV_SUSPEND_EVT, &av);
    }
    p_scb->suspend = FALSE;
  } else {
    av.close.chnl = p_scb->chnl;
    av.close.hndl = p_scb->hndl;
    bta_av_report(BTA_AV_STOP_EVT, &av);
  }
  // A close that waited for the data path to stop goes on here: queued packets are flushed before
  // the channel is asked to close. Each flag is cleared as it is served, so a later stop does not
  // close again.
  if (p_scb->closing || p_scb->closing_rcfg) {
    p_scb->started = FALSE;
    L2CA_FlushChannel(p_scb->l2c_cid, BTA_AV_FLUSH_ALL);
    AVDT_CloseReq(p_scb->avdt_handle);
    if (p_scb->closing) {
      // Guards against a close that is not confirmed: the timer's event is BTA_AV_API_CLOSE_EVT,
      // for which the closing state runs the disconnect request.
      bta_sys_start_timer(&p_scb->timer, BTA_AV_API_CLOSE_EVT, BTA_AV_CLOSE_REQ_TIME_VAL);
      p_scb->closing = FALSE;
    } else {
      p_scb->closing_rcfg = FALSE;
    }
  }
}

static void bta_av_lite_cleanup_done(tBTA_AV_SCB *p_scb) {
  // The MTU is worked out while the stream still exists, and is kept for the later requests that
  // carry it as well as passed to the call-out.
  bta_av_cb.ds_curr_mtu = bta_av_chk_mtu(p_scb);
  p_scb->p_cos->close(p_scb->hndl, p_scb->codec_type, bta_av_cb.ds_curr_mtu);
  bta_sys_conn_close(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
  // The report is filled in before the clean-up, since p_scb must not be read after it.
  tBTA_AV av;
  memset(&av, 0, sizeof(av));
  av.close.chnl = p_scb->chnl;
  av.close.hndl = p_scb->hndl;
  bta_av_cleanup(p_scb, NULL); /* may free the stream block */
  bta_av_report(BTA_AV_CLOSE_EVT, &av);
}

static void bta_av_lite_suspend_done(tBTA_AV_SCB *p_scb) {
  p_scb->co_started = 0;
  tBTA_AV av;
  memset(&av, 0, sizeof(av));
  av.suspend.chnl = p_scb->chnl;
  av.suspend.hndl = p_scb->hndl;
  // Reported as not initiated locally, unlike the suspend that bta_av_lite_stop_done reports.
  av.suspend.initiator = FALSE;
  av.suspend.status = BTA_AV_SUCCESS;
  bta_av_report(BTA_AV_SUSPEND_EVT, &av);
}

/* Completes what the stream waited for; a failed start is reported failed. */
static void bta_av_lite_done(tBTA_AV_SCB *p_scb, UINT8 req, BOOLEAN failed) {
  // Cleared before the completion runs: a clean-up may free the block, and a completion that makes
  // a new request must not have its bit wiped afterwards.
  p_scb->lite_wait &= (UINT8) ~(1 << req);
  switch (req) {
    case BTA_AV_LITE_START:
      // Only a start can be reported failed. A stop, suspend or clean-up is completed as if
      // answered, so that a close is not left hanging when the lite stack fails.
      if (failed) {
        p_scb->role &=
            (UINT8) ~(BTA_AV_ROLE_START_INT | BTA_AV_ROLE_AD_ACP | BTA_AV_ROLE_SUSPEND_OPT);
        bta_av_report_start(p_scb, BTA_AV_FAIL, FALSE, FALSE);
      } else {
        bta_av_lite_start_done(p_scb);
      }
      break;
    case BTA_AV_LITE_STOP:
      bta_av_lite_stop_done(p_scb);
      break;
    case BTA_AV_LITE_SUSPEND:
      bta_av_lite_suspend_done(p_scb);
      break;
    default:
      bta_av_lite_cleanup_done(p_scb);
      break;
  }
}

/* The lite stack failed: every request a stream waits for is completed, its clean-up (which
 * may free the stream block) last. */
static void bta_av_lite_fail_all(void) {
  for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
    tBTA_AV_SCB *p_scb = bta_av_cb.p_scb[i];
    // Goes upwards so that clean-up comes last: a stream waiting for a stop and a clean-up gets
    // the stop first. After the clean-up the loop ends without reading the block again.
    for (UINT8 req = BTA_AV_LITE_START; p_scb != NULL && req <= BTA_AV_LITE_CLEANUP; req++)
      if (p_scb->lite_wait & (1 << req))
        bta_av_lite_done(p_scb, req, TRUE);
  }
}

static tBTA_AV_SCB *bta_av_scb_of_lcid(UINT16 lcid) {
  for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
    tBTA_AV_SCB *p = bta_av_cb.p_scb[i];
    // Video streams are passed over, as they are never handed to a lite stack.
    if (p != NULL && p->chnl == BTA_AV_CHNL_AUDIO && p->l2c_cid == lcid)
      return p;
  }
  return NULL;
}

void bta_av_ipc_evt_hdlr(BT_HDR *p_msg) {
  // A non-zero layer_specific is a transport error, so there is no answer to parse; like
  // BTA_AV_DS_ERROR it names no stream, and every waiting request is ended.
  if (p_msg->layer_specific != 0) {
    APPL_TRACE_ERROR("error %d for the ipc evt", p_msg->layer_specific);
    bta_av_lite_fail_all();
    return;
  }
  const UINT8 *p = (const UINT8 *)(p_msg + 1) + p_msg->offset;
  UINT16 len = p_msg->len;
  if (len == 0)
    return;
  UINT8 type = p[0];
  APPL_TRACE_DEBUG("bta_av_ipc_evt_hdlr evt=%d", type);
  if (type == BTA_AV_DS_ERROR) {
    APPL_TRACE_ERROR("BTA AV IPC ERROR RESPONSE!");
    bta_av_lite_fail_all();
    return;
  }
  tBTA_AV_SCB *p_scb = NULL;
  UINT8 req;
  BOOLEAN btc = FALSE;
  // Finds the stream first, checking the length for the bytes each form needs: type and slot, or
  // type and a two-byte channel.
  switch (type) {
    case BTA_AV_DS_SYNC_INFO_RSP:
    case BTA_AV_DS_START_RSP:
    case BTA_AV_DS_STOP_RSP:
    case BTA_AV_DS_CLEANUP_RSP:
    case BTA_AV_DS_SUSPEND_RSP:
      if (len < 2)
        return;
      if (type == BTA_AV_DS_SYNC_INFO_RSP) {
        bta_av_recv_sync_to_lite_resp(p[1]);
        return;
      }
      p_scb = p[1] < BTA_AV_NUM_STRS ? bta_av_cb.p_scb[p[1]] : NULL;
      break;
    case BTA_AV_DS_BTC_START_RSP:
    case BTA_AV_DS_BTC_STOP_RSP:
    case BTA_AV_DS_BTC_CLEANUP_RSP:
    case BTA_AV_DS_BTC_SUSPEND_RSP: {
      if (len < 3)
        return;
      // Low byte first, the reverse of bta_av_ds_put16: bytes 41 00 give channel 0x0041.
      UINT16 lcid = (UINT16)(p[1] | (p[2] << 8));
      p_scb = bta_av_scb_of_lcid(lcid);
      if (p_scb == NULL) {
        APPL_TRACE_ERROR("Cannot find SCB for lcid=0x%x from BTC Lite", lcid);
        return;
      }
      btc = TRUE;
      break;
    }
    default:
      return;
  }
  if (p_scb == NULL)
    return;
  // Folds the answers of both lite stacks into one request value, so that completion is the same
  // for either.
  switch (type) {
    case BTA_AV_DS_START_RSP:
    case BTA_AV_DS_BTC_START_RSP:
      APPL_TRACE_ERROR(btc ? "BTA_AV_START_EVT to App after co_start from BTC Lite"
                           : "BTA_AV_START_EVT to App after co_start from MM Lite");
      req = BTA_AV_LITE_START;
      break;
    case BTA_AV_DS_STOP_RSP:
    case BTA_AV_DS_BTC_STOP_RSP:
      APPL_TRACE_ERROR(btc ? "BTA_AV_STOP_EVT to App after co_stop from BTC Lite"
                           : "BTA_AV_STOP_EVT to App after co_stop from MM Lite");
      req = BTA_AV_LITE_STOP;
      break;
    case BTA_AV_DS_CLEANUP_RSP:
    case BTA_AV_DS_BTC_CLEANUP_RSP:
      APPL_TRACE_DEBUG(btc ? "Stream clean-up response from BTC Lite"
                           : "Stream clean-up response from MM Lite");
      req = BTA_AV_LITE_CLEANUP;
      break;
    // Only the two suspend answers can get here, because the first switch has returned for every
    // other type.
    default:
      APPL_TRACE_DEBUG(btc ? "Stream suspend response from BTC Lite"
                           : "Stream suspend response from MM Lite");
      req = BTA_AV_LITE_SUSPEND;
      break;
  }
  if (!(p_scb->lite_wait & (1 << req))) {
    /* Unasked, or for a request the stream has since forgotten: it completes nothing. */
    APPL_TRACE_WARNING("bta_av_ipc_evt_hdlr: answer %d for hndl x%x that waits for none: dropped",
                       type, p_scb->hndl);
    return;
  }
  bta_av_lite_done(p_scb, req, FALSE);
}
