/* HID device service: the actions, and the protocol layer's callback that answers some host
 * requests itself and posts the rest to the state machine. */
#include <string.h>

#include "bta/hd/bta_hd_int.h"
#include "bta/sys/bta_sys_kept.h"
#include "bta/dm/bta_dm_api.h"
#include "gki/gki.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/hid/hiddefs.h"
#include "stack/sdp/sdp_api.h"

// Traffic between the HID protocol layer and the application passes through here in both
// directions. bta_hd_hidd_cback answers simple host requests at once and posts the rest, which
// come back as calls to the actions with the shared control block. Input reports are built by
// bta_hd_input_act, queued on out_q and sent by bta_hd_drain, which stops at congestion and is run
// again when the layer reports that it has cleared. Messages that find no buffer wait in
// bta_hd_kept. Data buffers from the host travel inside the messages, and whoever ends a message's
// journey must free them.
#define BTA_HD_HDR_ROOM 16 /* room for the lower layers in front of a report */
// The fixed report lengths count the report id in byte 0.
#define BTA_HD_SPEC_LEN 9
#define BTA_HD_KBD_LEN 9
#define BTA_HD_MOUSE_LEN 5

/* A buffer for a report of `len` bytes with room for the lower layers in front. */
static BT_HDR *bta_hd_report_buf(UINT16 len) {
  BT_HDR *p_buf = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + BTA_HD_HDR_ROOM + len));
  if (p_buf == NULL)
    return NULL;
  p_buf->offset = BTA_HD_HDR_ROOM;
  p_buf->len = len;
  p_buf->event = 0;
  p_buf->layer_specific = 0;
  // Zeroed because callers fill only some bytes: the release report and the GET_IDLE answer rely
  // on the rest being 0.
  memset((UINT8 *)(p_buf + 1) + p_buf->offset, 0, len);
  return p_buf;
}

// Callers pass a record on their own stack, so the application must copy what it wants to keep.
static void bta_hd_report(tBTA_HD_EVT event, tBTA_HD *p_data) {
  if (bta_hd_cb.p_cback != NULL)
    bta_hd_cb.p_cback(event, p_data);
}

/* ---- the layer's callback (stack task) ---- */

/* The layer's reports kept for want of a buffer (bta_sys_kept.h), one list for the link: its
 * opening and end, and the host's requests and data as marks. */
static void bta_hd_kept_fix(BT_HDR *p_msg) {
  if (p_msg->event == BTA_HD_CBACK_EVT) {
    tBTA_HD_CBACK_DATA *p = (tBTA_HD_CBACK_DATA *)p_msg;
    // pdata points into the message itself, so it has to be set again whenever the message lands
    // at a new address. bta_hd_post_cback leaves it NULL.
    p->pdata = &p->copy;
  }
}
static void bta_hd_kept_drop(const BT_HDR *p_msg) {
  const tBTA_HD_CBACK_DATA *p = (const tBTA_HD_CBACK_DATA *)p_msg;
  // The header's event is tested first because the list also holds tBTA_HD_CONN_EVT records, which
  // have no such fields. Only data messages own a buffer.
  if (p_msg->event == BTA_HD_CBACK_EVT &&
      (p->event == HID_DEV_EVT_DATA || p->event == HID_DEV_EVT_DATC) && p->copy.buffer != NULL)
    GKI_freebuf(p->copy.buffer);
}
// One list holds both message types, so a record has the size of the larger.
static tBTA_SYS_KEPT_REC<(sizeof(tBTA_HD_CBACK_DATA) > sizeof(tBTA_HD_CONN_EVT)
                              ? sizeof(tBTA_HD_CBACK_DATA)
                              : sizeof(tBTA_HD_CONN_EVT))>
    bta_hd_kept_recs[BTU_PEND_MAX];
static tBTA_SYS_KEPT bta_hd_kept =
    BTA_SYS_KEPT_INIT(bta_hd_kept_recs, 0, bta_hd_kept_fix, bta_hd_kept_drop);

// The layer's data is copied by value since the message is handled after the callback has
// returned. A buffer in it is not duplicated: its ownership moves to the message.
static void bta_hd_post_cback(UINT8 event, UINT32 data, tHID_DEV_CBACK_DATA *pdata) {
  tBTA_HD_CBACK_DATA msg;
  memset(&msg, 0, sizeof(msg));
  msg.hdr.event = BTA_HD_CBACK_EVT;
  msg.event = event;
  msg.data = data;
  if (pdata != NULL) {
    msg.copy = *pdata;
    /* The congestion flag is the layer's local: the message keeps its value. */
    if (event == HID_DEV_EVT_L2CAP_CONGEST && pdata->p_congested != NULL)
      msg.copy.pm_err_code = *pdata->p_congested;
  }
  bta_sys_post_or_keep(&bta_hd_kept, &msg.hdr, sizeof(msg), event, BTU_PEND_MARK);
}

// Without an address the message carries zeros from the memset; the disconnect is posted that way.
static void bta_hd_post_conn(UINT16 event, const BD_ADDR addr) {
  tBTA_HD_CONN_EVT msg;
  memset(&msg, 0, sizeof(msg));
  msg.hdr.event = event;
  if (addr != NULL)
    bdcpy(msg.bd_addr, addr);
  bta_sys_post_or_keep(&bta_hd_kept, &msg.hdr, sizeof(msg), event,
                       event == BTA_HD_CONNECTED_EVT ? BTU_PEND_OPEN : BTU_PEND_END);
}

// Requests whose answer does not depend on the module's state get it here; the others are posted,
// and the state machine's actions deal with them.
void bta_hd_hidd_cback(UINT8 event, UINT32 data, tHID_DEV_CBACK_DATA *pdata) {
  switch (event) {
    case HID_DEV_EVT_OPEN:
      bta_hd_post_conn(BTA_HD_CONNECTED_EVT, pdata != NULL ? pdata->host_bdaddr : NULL);
      break;
    case HID_DEV_EVT_CLOSE:
      bta_hd_post_conn(BTA_HD_DISCONNECTED_EVT, NULL);
      break;
    case HID_DEV_EVT_RETRYING:
    case HID_DEV_EVT_MODE_CHG:
    case HID_DEV_EVT_PM_FAILED:
      break;
    case HID_DEV_EVT_CONTROL:
      if (data == HID_PAR_CONTROL_SUSPEND || data == HID_PAR_CONTROL_EXIT_SUSPEND ||
          data == HID_PAR_CONTROL_VIRTUAL_CABLE_UNPLUG) {
        // The host gets its acknowledgement now, before the state machine has seen the request.
        HID_DevHandShake(HID_PAR_HANDSHAKE_RSP_SUCCESS);
        bta_hd_post_cback(event, data, pdata);
      } else {
        APPL_TRACE_DEBUG("EVT_CONTROL:%d(%s)", data, "not supported");
        HID_DevHandShake(HID_PAR_HANDSHAKE_RSP_ERR_UNSUPPORTED_REQ);
      }
      break;
    case HID_DEV_EVT_GET_REPORT:
      // Feature reports are the only kind served; other types are refused on the spot.
      if (pdata != NULL && pdata->get_rep.rep_type == HID_PAR_REP_TYPE_FEATURE)
        bta_hd_post_cback(event, data, pdata);
      else
        HID_DevHandShake(HID_PAR_HANDSHAKE_RSP_ERR_UNSUPPORTED_REQ);
      break;
    case HID_DEV_EVT_SET_REPORT:
      APPL_TRACE_DEBUG("HID_DEV_EVT_SET_REPORT");
      HID_DevHandShake(HID_PAR_HANDSHAKE_RSP_ERR_UNSUPPORTED_REQ);
      // The refused report goes no further, so its buffer is freed here.
      if (pdata != NULL && pdata->buffer != NULL)
        GKI_freebuf(pdata->buffer);
      break;
    case HID_DEV_EVT_GET_IDLE: {
      // The answer is a single zero byte, left by the memset in bta_hd_report_buf.
      BT_HDR *p_buf = bta_hd_report_buf(1);
      if (p_buf == NULL)
        break;
      // On congestion the buffer is still ours to free; after any other result this code treats it
      // as taken by the layer.
      if (HID_DevSendData(TRUE, 0, p_buf) == HID_ERR_CONGESTED)
        GKI_freebuf(p_buf);
      break;
    }
    case HID_DEV_EVT_SET_IDLE:
      // Only an idle value of 0 is accepted; a host asking for 4 gets the invalid-parameter
      // answer.
      HID_DevHandShake(data == 0 ? HID_PAR_HANDSHAKE_RSP_SUCCESS
                                 : HID_PAR_HANDSHAKE_RSP_ERR_INVALID_PARAM);
      break;
    case HID_DEV_EVT_GET_PROTO:
    case HID_DEV_EVT_SET_PROTO:
    case HID_DEV_EVT_DATA:
    case HID_DEV_EVT_DATC:
    case HID_DEV_EVT_L2CAP_CONGEST:
      // For DATA and DATC the buffer goes along and is freed by bta_hd_listen_cb_act,
      // bta_hd_opn_cb_act or, if the message is discarded from the list, bta_hd_kept_drop.
      bta_hd_post_cback(event, data, pdata);
      break;
    default:
      break;
  }
}

/* ---- actions ---- */

/* Traffic: the connection manager hears busy then idle, unless the link uses subrating. */
static void bta_hd_kick_timer(tBTA_HD_CB *p_cb) {
  if (p_cb->use_ssr)
    return;
  bta_sys_busy(BTA_ID_HD, p_cb->app_id, p_cb->peer_addr);
  bta_sys_idle(BTA_ID_HD, p_cb->app_id, p_cb->peer_addr);
}

void bta_hd_init_con_act(tBTA_HD_CB *p_cb, tBTA_HD_DATA *p_data) {
  // A refused connect is fed to the state machine as a disconnect, so it re-enters
  // bta_hd_sm_execute from within this action, with no data.
  if (HID_DevConnect() != HID_SUCCESS)
    bta_hd_sm_execute(p_cb, BTA_HD_DISCONNECTED_EVT, NULL);
}

void bta_hd_close_act(tBTA_HD_CB *p_cb, tBTA_HD_DATA *p_data) {
  HID_DevDisconnect();
}

void bta_hd_disable_act(tBTA_HD_CB *p_cb, tBTA_HD_DATA *p_data) {
  BTM_SecClrService(BTM_SEC_SERVICE_HIDH_SEC_CTRL);
  BTM_SecClrService(BTM_SEC_SERVICE_HIDH_NOSEC_CTRL);
  BTM_SecClrService(BTM_SEC_SERVICE_HIDH_INTR);
  // 0 stands for no record, and the handle is reset so that a second pass deletes nothing.
  if (p_cb->sdp_handle != 0)
    SDP_DeleteRecord(p_cb->sdp_handle);
  p_cb->sdp_handle = 0;
  bta_sys_remove_uuid(0x1124);
  bta_sys_stop_timer(&p_cb->timer);
  // Reports still waiting are freed unsent.
  while (p_cb->out_q.count)
    GKI_freebuf(GKI_dequeue(&p_cb->out_q));
  /* The deregistration ends the host's link, and the layer reports nothing of it after: what
   * the list kept of that link (a connection the module never heard of, the host's requests and
   * data) goes with the registration rather than reaching the next one. */
  bta_sys_kept_clear(&bta_hd_kept);
  tBTA_HD d;
  memset(&d, 0, sizeof(d));
  d.status = HID_DevDeregister() == HID_SUCCESS ? BTA_HD_SUCCESS : BTA_HD_FAILURE;
  bta_hd_report(BTA_HD_DISABLE_EVT, &d);
}

// Replaces the first decision of bta_hd_open_act, made from feature bits alone, with the device
// manager's answer for this peer, then reports the link idle under the new setting.
static void bta_hd_ssr_timer_cback(void *p_tle) {
  bta_hd_cb.use_ssr = BTA_DmUseSsr(bta_hd_cb.peer_addr);
  APPL_TRACE_DEBUG("bta_hd_ssr_timer_cback use_ssr:%d", bta_hd_cb.use_ssr);
  bta_sys_idle(BTA_ID_HD, bta_hd_cb.app_id, bta_hd_cb.peer_addr);
}

void bta_hd_open_act(tBTA_HD_CB *p_cb, tBTA_HD_DATA *p_data) {
  // The flag marks a protocol the host chose before the open. Such a choice is kept without the
  // flag, so an early 0 gives 0; otherwise the report protocol is set, which also wipes the value
  // of an earlier link.
  p_cb->proto = (p_cb->proto & BTA_HD_PROTO_SET_EARLY)
                    ? (UINT8)(p_cb->proto & ~BTA_HD_PROTO_SET_EARLY)
                    : (UINT8)HID_PAR_PROTOCOL_REPORT;
  // Without data the peer address stays as it was stored before.
  if (p_data != NULL)
    bdcpy(p_cb->peer_addr, p_data->conn.bd_addr);
  bta_sys_conn_open(BTA_ID_HD, p_cb->app_id, p_cb->peer_addr);
  p_cb->timer.p_cback = bta_hd_ssr_timer_cback;
  bta_sys_start_timer(&p_cb->timer, 0, BTA_HD_SSR_DECIDE_MS);
  p_cb->use_ssr = FALSE;
  UINT8 *p_local = BTM_ReadLocalFeatures();
  UINT8 *p_remote = BTM_ReadRemoteFeatures(p_cb->peer_addr);
  // Byte 5, mask 0x02 must be set on both sides. Unknown features on either side leave use_ssr
  // FALSE until the timer decides.
  if (p_local != NULL && p_remote != NULL && (p_local[5] & 0x02) && (p_remote[5] & 0x02))
    p_cb->use_ssr = TRUE;
  tBTA_HD d;
  memset(&d, 0, sizeof(d));
  bdcpy(d.open.bd_addr, p_cb->peer_addr);
  d.open.proto = p_cb->proto;
  bta_hd_report(BTA_HD_OPEN_EVT, &d);
}

// Takes host events before the link is open: a protocol choice is remembered for bta_hd_open_act,
// and data is thrown away with its buffer.
void bta_hd_listen_cb_act(tBTA_HD_CB *p_cb, tBTA_HD_DATA *p_data) {
  tBTA_HD_CBACK_DATA *p = &p_data->cback_data;
  if (p->event == HID_DEV_EVT_SET_PROTO) {
    if (p->data <= HID_PAR_PROTOCOL_REPORT) {
      p_cb->proto = (UINT8)(p->data | BTA_HD_PROTO_SET_EARLY);
      HID_DevHandShake(HID_PAR_HANDSHAKE_RSP_SUCCESS);
    } else {
      HID_DevHandShake(HID_PAR_HANDSHAKE_RSP_ERR_UNSUPPORTED_REQ);
    }
  }
  if ((p->event == HID_DEV_EVT_DATA || p->event == HID_DEV_EVT_DATC) && p->copy.buffer != NULL) {
    GKI_freebuf(p->copy.buffer);
    // Cleared so that the message no longer refers to a freed buffer.
    p->copy.buffer = NULL;
  }
}

/* A one-byte-or-more DATA frame on the control channel. */
static void bta_hd_send_ctrl_data(UINT8 rpt_type, const UINT8 *p_data, UINT16 len) {
  BT_HDR *p_buf = bta_hd_report_buf(len);
  if (p_buf == NULL)
    return;
  memcpy((UINT8 *)(p_buf + 1) + p_buf->offset, p_data, len);
  if (HID_DevSendData(TRUE, rpt_type, p_buf) == HID_ERR_CONGESTED)
    GKI_freebuf(p_buf);
}

/* Sends the queued reports in order; a congested channel keeps the rest for later. TRUE when
 * anything went. */
static BOOLEAN bta_hd_drain(tBTA_HD_CB *p_cb) {
  BOOLEAN sent = FALSE;
  BT_HDR *p_buf;
  while ((p_buf = (BT_HDR *)GKI_dequeue(&p_cb->out_q)) != NULL) {
    if (HID_DevSendData(FALSE, HID_PAR_REP_TYPE_INPUT, p_buf) == HID_ERR_CONGESTED) {
      // Back to the head, not the tail, or it would be sent after reports queued later.
      GKI_enqueue_head(&p_cb->out_q, p_buf);
      break;
    }
    sent = TRUE;
  }
  return sent;
}

// Serves the host on an open link. Most branches end by signalling traffic; a suspend reports idle
// directly, and an unplug only informs the application.
void bta_hd_opn_cb_act(tBTA_HD_CB *p_cb, tBTA_HD_DATA *p_data) {
  tBTA_HD_CBACK_DATA *p = &p_data->cback_data;
  tBTA_HD d;
  memset(&d, 0, sizeof(d));
  switch (p->event) {
    case HID_DEV_EVT_CONTROL:
      if (p->data == HID_PAR_CONTROL_VIRTUAL_CABLE_UNPLUG)
        bta_hd_report(BTA_HD_UNPLUG_EVT, &d);
      else if (p->data == HID_PAR_CONTROL_SUSPEND)
        bta_sys_idle(BTA_ID_HD, p_cb->app_id, p_cb->peer_addr);
      else
        bta_hd_kick_timer(p_cb);
      break;
    case HID_DEV_EVT_GET_REPORT:
      // The same configuration report is returned whichever feature report was asked for.
      bta_hd_send_ctrl_data(HID_PAR_REP_TYPE_FEATURE, bta_hd_cfg_report, bta_hd_cfg_report_len);
      bta_hd_kick_timer(p_cb);
      break;
    case HID_DEV_EVT_GET_PROTO: {
      // The flag is internal and must not reach the host.
      UINT8 proto = (UINT8)(p_cb->proto & ~BTA_HD_PROTO_SET_EARLY);
      bta_hd_send_ctrl_data(0, &proto, 1);
      bta_hd_kick_timer(p_cb);
      break;
    }
    case HID_DEV_EVT_SET_PROTO:
      if (p->data <= HID_PAR_PROTOCOL_REPORT) {
        p_cb->proto = (UINT8)p->data;
        HID_DevHandShake(HID_PAR_HANDSHAKE_RSP_SUCCESS);
      } else {
        HID_DevHandShake(HID_PAR_HANDSHAKE_RSP_ERR_UNSUPPORTED_REQ);
      }
      bta_hd_kick_timer(p_cb);
      break;
    case HID_DEV_EVT_DATA:
    case HID_DEV_EVT_DATC: {
      BT_HDR *p_buf = p->copy.buffer;
      // Taken out of the message, so this branch alone frees it.
      p->copy.buffer = NULL;
      // The first byte is skipped and the rest handed on: 2 bytes at offset 16 become 1 byte at
      // offset 17. Requiring at least 1 byte keeps len - 1 from wrapping to 65535. The data is
      // valid only during the callback, as the buffer is freed right after.
      if (p_buf != NULL && p->data == HID_PAR_REP_TYPE_OUTPUT && p_buf->len >= 1) {
        d.report.p_data = (UINT8 *)(p_buf + 1) + p_buf->offset + 1;
        d.report.len = (UINT16)(p_buf->len - 1);
        bta_hd_report(p->event == HID_DEV_EVT_DATA ? BTA_HD_DATA_EVT : BTA_HD_DATC_EVT, &d);
      }
      if (p_buf != NULL)
        GKI_freebuf(p_buf);
      bta_hd_kick_timer(p_cb);
      break;
    }
    case HID_DEV_EVT_L2CAP_CONGEST:
      // pm_err_code holds the congestion flag that bta_hd_post_cback stored; 0 means the channel
      // is free again and the queue can move.
      if (!p->copy.pm_err_code) {
        if (bta_hd_drain(p_cb))
          bta_hd_kick_timer(p_cb);
      } else {
        bta_hd_kick_timer(p_cb);
      }
      break;
    default:
      bta_hd_kick_timer(p_cb);
      break;
  }
}

// Turns one input request into a queued report, plus a release report if asked, and then tries to
// send. Unknown report ids and unsuitable lengths are dropped silently.
void bta_hd_input_act(tBTA_HD_CB *p_cb, tBTA_HD_DATA *p_data) {
  tBTA_HD_API_INPUT *p_in = &p_data->api_input;
  UINT16 len;
  switch (p_in->rid) {
    case BTA_HD_REPT_ID_SPEC:
      len = BTA_HD_SPEC_LEN;
      break;
    case BTA_HD_REPT_ID_KBD:
      len = BTA_HD_KBD_LEN;
      break;
    case BTA_HD_REPT_ID_MOUSE:
      len = BTA_HD_MOUSE_LEN;
      break;
    case BTA_HD_REPT_ID_CONSUMER:
      len = p_in->len;
      break;
    default:
      return;
  }
  // Checked before a buffer is taken, so leaving here has nothing to free.
  if ((p_in->rid == BTA_HD_REPT_ID_SPEC && p_in->len > BTA_HD_KEY_SEQ_MAX) ||
      (p_in->rid == BTA_HD_REPT_ID_CONSUMER &&
       (p_in->len == 0 || p_in->len > BTA_HD_CUST_DATA_MAX)))
    return;
  BT_HDR *p_buf = bta_hd_report_buf(len);
  if (p_buf == NULL)
    return;
  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
  p[0] = p_in->rid;
  switch (p_in->rid) {
    case BTA_HD_REPT_ID_SPEC:
      /* The sequence starts with its own report id. */
      if (p_in->len)
        memcpy(p, p_in + 1, p_in->len);
      break;
    case BTA_HD_REPT_ID_KBD:
      // Byte 2 and bytes 4 to 8 stay 0: the nine bytes are id, buttons, 0, keyCode and five zeros.
      p[1] = p_in->buttons;
      p[3] = p_in->keyCode;
      break;
    case BTA_HD_REPT_ID_MOUSE:
      p[1] = p_in->buttons;
      p[2] = p_in->keyCode;
      p[3] = p_in->keyCode2;
      p[4] = p_in->wheel;
      break;
    default:
      // Copied from byte 0, over the id written above, so the consumer data must begin with its
      // own report id.
      memcpy(p, p_in + 1, len);
      break;
  }
  GKI_enqueue(&p_cb->out_q, p_buf);
  if (p_in->release && (p_in->rid == BTA_HD_REPT_ID_SPEC || p_in->rid == BTA_HD_REPT_ID_KBD)) {
    // Same id and length with all else 0, queued behind the press so the host sees the key go down
    // and then up.
    BT_HDR *p_rel = bta_hd_report_buf(len);
    if (p_rel != NULL) {
      *((UINT8 *)(p_rel + 1) + p_rel->offset) = p_in->rid;
      GKI_enqueue(&p_cb->out_q, p_rel);
    }
  }
  // If the channel is congested from the start nothing goes, no traffic is signalled and the
  // reports wait in out_q.
  if (bta_hd_drain(p_cb))
    bta_hd_kick_timer(p_cb);
}

// Leaves out_q alone, so unsent reports survive this action. The close event names the stored
// peer, as the disconnect message carries no address.
void bta_hd_discntd_act(tBTA_HD_CB *p_cb, tBTA_HD_DATA *p_data) {
  bta_sys_stop_timer(&p_cb->timer);
  bta_sys_conn_close(BTA_ID_HD, p_cb->app_id, p_cb->peer_addr);
  tBTA_HD d;
  memset(&d, 0, sizeof(d));
  bdcpy(d.close.bd_addr, p_cb->peer_addr);
  bta_hd_report(BTA_HD_CLOSE_EVT, &d);
}

void bta_hd_discnt_act(tBTA_HD_CB *p_cb, tBTA_HD_DATA *p_data) {
  // Unlike bta_hd_discntd_act alone, this drops the unsent reports first.
  while (p_cb->out_q.count)
    GKI_freebuf(GKI_dequeue(&p_cb->out_q));
  bta_hd_discntd_act(p_cb, p_data);
}
