/* The share of the controller's BR/EDR buffers between the full stack and the lite stack, the
 * crediting of completed packets against reservation, debt and window, and the send path of
 * BR/EDR packets. */
#include <string.h>

#include "gki/gki.h"
#include "hcis/hcisu.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"

#define L2CAP_SYNC_HI_QUOTA_START 4

BOOLEAN l2c_sync_get_num_links_and_quota(UINT16 *p_num_lowpri_links, UINT16 *p_num_hipri_links,
                                         UINT16 *p_hi_quota) {
  UINT16 reserve = (UINT16)(l2cb.controller_xmit_window_reserve_num +
                            l2cb.controller_xmit_window_reserve_adjust);
  INT32 full = l2cb.num_lm_acl_bufs;
  if (reserve != 0)
    full -= reserve;
  if (full < 0)
    full = 0;

  UINT16 num_hi = 0, num_low = 0;
  for (int xx = 0; xx < MAX_L2CAP_LINKS; xx++) {
    tL2C_LCB *p_lcb = &l2cb.lcb_pool[xx];
    if (!p_lcb->in_use)
      continue;
    if (p_lcb->acl_priority == L2CAP_PRIORITY_HIGH) {
      num_hi++;
      if (p_lcb->transport_state == 1 || p_lcb->transport_state == 2)
        num_low++;
    } else {
      num_low++;
    }
  }
  INT32 quota = L2CAP_SYNC_HI_QUOTA_START;
  while (quota > 0 && full < num_hi * quota + (num_low > 0 ? 1 : 0))
    quota--;

  UINT16 lite = 0;
  num_hi = 0;
  num_low = 0;
  for (int xx = 0; xx < MAX_L2CAP_LINKS; xx++) {
    tL2C_LCB *p_lcb = &l2cb.lcb_pool[xx];
    if (!p_lcb->in_use)
      continue;
    if (p_lcb->transport_state == 1 || p_lcb->transport_state == 2) {
      num_low++;
      if (quota < full) {
        lite = (UINT16)(lite + quota);
        full -= quota;
      } else if (full > 1) {
        lite = (UINT16)(lite + full - 1);
        full = 1;
      }
    } else if (p_lcb->acl_priority == L2CAP_PRIORITY_HIGH) {
      num_hi++;
    } else {
      num_low++;
    }
  }
  *p_num_lowpri_links = num_low;
  *p_num_hipri_links = num_hi;
  *p_hi_quota = (UINT16)quota;

  if ((UINT16)full != l2cb.controller_xmit_quota) {
    l2c_sync_update_xmit_window(l2cb.controller_xmit_quota, (UINT16)full);
  } else {
    /* Buffers neither in the full nor in the lite share go to the pending reservation; a
     * negative count means none are free. */
    INT32 x = (INT32)l2cb.num_lm_acl_bufs - l2cb.controller_xmit_window_reserve_num - full - lite;
    if (x < 0)
      x = 0;
    if (x < l2cb.controller_xmit_window_reserve_adjust) {
      l2cb.controller_xmit_window_reserve_adjust =
          (UINT8)(l2cb.controller_xmit_window_reserve_adjust - x);
      l2cb.controller_xmit_window_reserve_num =
          (UINT8)(l2cb.controller_xmit_window_reserve_num + x);
    } else {
      l2cb.controller_xmit_window_reserve_num = (UINT8)(l2cb.controller_xmit_window_reserve_num +
                                                        l2cb.controller_xmit_window_reserve_adjust);
      l2cb.controller_xmit_window_reserve_adjust = 0;
    }
  }
  l2cb.controller_xmit_quota = (UINT16)full;
  UINT16 old_light = l2cb.light_xmit_quota;
  /* A debt larger than the lite share leaves the lite stack nothing, not a wrapped count. */
  l2cb.light_xmit_quota = lite > l2cb.controller_xmit_window_adjust
                              ? (UINT16)(lite - l2cb.controller_xmit_window_adjust)
                              : 0;
  return l2cb.light_xmit_quota != old_light;
}

void l2c_sync_update_xmit_window(UINT16 old_quota, UINT16 new_quota) {
  UINT16 w = l2cb.controller_xmit_window;
  UINT16 r = l2cb.controller_xmit_window_reserve_adjust;
  UINT16 s = l2cb.controller_xmit_window_reserve_num;
  UINT16 a = l2cb.controller_xmit_window_adjust;
  if (new_quota < old_quota) {
    UINT16 d = (UINT16)(old_quota - new_quota);
    if (r > 0) {
      if (w < r) {
        s = (UINT16)(s + w);
        r = (UINT16)(r - w);
        d = d > w ? (UINT16)(d - w) : 0;
        w = 0;
      } else {
        w = (UINT16)(w - r);
        d = d > r ? (UINT16)(d - r) : 0;
        s = (UINT16)(s + r);
        r = 0;
      }
    }
    if (d > w) {
      a = (UINT16)(a + d - w);
      w = 0;
    } else {
      w = (UINT16)(w - d);
    }
  } else {
    UINT16 d = (UINT16)(new_quota - old_quota);
    BOOLEAN stop = FALSE;
    if (r > 0) {
      if (d < r) {
        s = (UINT16)(s + d);
        r = (UINT16)(r - d);
        stop = TRUE;
      } else {
        s = (UINT16)(s + r);
        d = (UINT16)(d - r);
        r = 0;
      }
    }
    if (!stop) {
      if (d > a) {
        w = (UINT16)(w + d - a);
        a = 0;
      } else {
        a = (UINT16)(a - d);
      }
    }
  }
  l2cb.controller_xmit_window = w;
  l2cb.controller_xmit_window_reserve_adjust = (UINT8)r;
  l2cb.controller_xmit_window_reserve_num = (UINT8)s;
  l2cb.controller_xmit_window_adjust = a;
}

void l2c_sync_process_xmit_window(UINT16 num_pkts) {
  UINT16 n = num_pkts;
  if (l2cb.controller_xmit_window_reserve_adjust > 0) {
    UINT16 r = l2cb.controller_xmit_window_reserve_adjust;
    if (n <= r) {
      r = (UINT16)(r - n);
      n = 0;
    } else {
      n = (UINT16)(n - r);
      r = 0;
    }
    l2cb.controller_xmit_window_reserve_adjust = (UINT8)r;
    if (r == 0) {
      L2CAP_TRACE_DEBUG("l2c_sync_process_xmit_window: burst mode reserved = %d",
                        l2cb.controller_xmit_window_reserve_num);
      if (l2cb.p_controller_xmit_window_reserve_cback != NULL)
        (*l2cb.p_controller_xmit_window_reserve_cback)();
    }
  }
  if (l2cb.controller_xmit_window_adjust > 0) {
    UINT16 a = l2cb.controller_xmit_window_adjust;
    if (n <= a) {
      a = (UINT16)(a - n);
      l2cb.light_xmit_quota = (UINT16)(l2cb.light_xmit_quota + n);
      n = 0;
    } else {
      l2cb.light_xmit_quota = (UINT16)(l2cb.light_xmit_quota + a);
      n = (UINT16)(n - a);
      a = 0;
    }
    l2cb.controller_xmit_window_adjust = a;
    if (a == 0)
      l2c_sync_after_link_adjust_allocation();
  }
  /* The window never holds more than the controller has buffers. */
  UINT32 w = (UINT32)l2cb.controller_xmit_window + n;
  l2cb.controller_xmit_window = (UINT16)(w > l2cb.num_lm_acl_bufs ? l2cb.num_lm_acl_bufs : w);
}

/* Of `num_pkts` completions beyond the full stack's own packets, those that the lite stack's
 * packets taken off the window account for. */
UINT16 l2c_sync_take_light_unacked(UINT16 num_pkts) {
  UINT16 n = num_pkts < l2cb.light_xmit_unacked ? num_pkts : l2cb.light_xmit_unacked;
  l2cb.light_xmit_unacked = (UINT16)(l2cb.light_xmit_unacked - n);
  return n;
}

BOOLEAN l2c_sync_check_transport_active(void) {
  UINT8 state = BTU_ReadTransportState();
  return state == BTU_TRANSPORT_NORMAL || state == BTU_TRANSPORT_SWITCHED;
}

void l2c_sync_send_acl_data(BT_HDR *p_buf) {
  p_buf->event = BT_EVT_TO_LM_HCI_ACL;
  if (btu_cb.hci_over_ipc)
    btm_uipc_send_buf(p_buf);
  else
    zem_hcisu_send(p_buf, BT_EVT_TO_LM_HCI_ACL);
}

/* ---- Handing channels to the lite stack and back ---- */

static tL2C_CCB *l2c_sync_find_ccb(UINT16 lcid) {
  if (lcid == 0)
    return NULL;
  for (int xx = 0; xx < MAX_L2CAP_CHANNELS; xx++) {
    tL2C_CCB *p_ccb = &l2cb.ccb_pool[xx];
    if (p_ccb->in_use && p_ccb->local_cid == lcid)
      return p_ccb;
  }
  return NULL;
}

void l2c_sync_complete(tBTM_STATUS status) {
  tL2CA_SYNC_CPLT_CBACK *p_cback = l2cb.p_sync_cplt_cback;
  l2cb.p_sync_cplt_cback = NULL;
  if (p_cback != NULL)
    (*p_cback)(status);
}

void l2c_sync_send_congestion_to_all_ccb(BOOLEAN congested) {
  for (int xx = 0; xx < MAX_L2CAP_LINKS; xx++) {
    tL2C_LCB *p_lcb = &l2cb.lcb_pool[xx];
    if (!p_lcb->in_use)
      continue;
    BOOLEAN told = FALSE;
    for (tL2C_CCB *p_ccb = p_lcb->ccb_queue.p_first_ccb; p_ccb != NULL; p_ccb = p_ccb->p_next_ccb) {
      p_ccb->sw_cong_sent = congested;
      if (p_ccb->cong_sent)
        continue;
      if (p_ccb->p_rcb != NULL && p_ccb->p_rcb->api.pL2CA_CongestionStatus_Cb != NULL)
        (*p_ccb->p_rcb->api.pL2CA_CongestionStatus_Cb)(p_ccb->local_cid, congested);
      told = TRUE;
    }
    /* Data held during the switch flows again once the congestion is lifted. */
    if (!congested && told)
      l2c_link_check_send_pkts(p_lcb, NULL, NULL);
  }
}

BOOLEAN l2c_sync_notify(UINT8 code) {
  L2CAP_TRACE_DEBUG("l2c_sync_notify code=%d", code);
  switch (code) {
    case 0:
    case 1:
    case 2:
      l2c_sync_send_congestion_to_all_ccb(TRUE);
      l2cb.sync_state = L2C_SYNC_STATE_NOTIFIED;
      break;
    case 3:
    case 4:
      l2c_sync_send_congestion_to_all_ccb(FALSE);
      l2cb.sync_state = L2C_SYNC_STATE_COMPLETED;
      break;
    default:
      break;
  }
  return TRUE;
}

void l2c_sync_request(tBTM_SYNC_INFO *p_sync_info, tBTM_SYNC_CPLT_CBACK *p_cback) {
  l2cb.p_sync_cplt_cback = p_cback;
  tL2C_CCB *p_ccb[BTM_SYNC_INFO_NUM_STR] = {NULL, NULL};
  for (int i = 0; i < BTM_SYNC_INFO_NUM_STR; i++) {
    UINT16 lcid = p_sync_info->lcid[i];
    if (lcid == 0)
      continue;
    p_ccb[i] = l2c_sync_find_ccb(lcid);
    if (p_ccb[i] == NULL) {
      L2CAP_TRACE_ERROR("l2c_sync_request - No CCB for lcid=0x%04X", lcid);
      l2c_sync_complete(BTM_ERR_PROCESSING);
      return;
    }
  }
  /* Only the channels found are named in the message. */
  tL2C_CCB *p_first = p_ccb[0] != NULL ? p_ccb[0] : p_ccb[1];
  tL2C_CCB *p_second = p_ccb[0] != NULL ? p_ccb[1] : NULL;
  switch (p_sync_info->dir) {
    case BTM_SW_BB_TO_MM:
    case BTM_SW_RESYNC:
    case BTM_SW_BB_TO_BTC:
      l2c_send_sync_request(p_first, p_second, L2C_SYNC_TO_LITE_REQ);
      break;
    case BTM_SW_MM_TO_BB:
      l2c_send_sync_request(p_first, p_second, L2C_REMOVE_TO_LITE_REQ);
      break;
    case BTM_SW_BTC_TO_BB:
      if (p_first != NULL)
        l2c_send_sync_request(p_first, p_second, L2C_REMOVE_TO_LITE_REQ);
      else
        l2c_sync_complete(BTM_SUCCESS);
      break;
    default:
      L2CAP_TRACE_ERROR("l2c_sync_request - Unknown direction flag");
      l2c_sync_complete(BTM_ERR_PROCESSING);
      return;
  }
  l2cb.sync_state = L2C_SYNC_STATE_SYNC_REQUESTED;
}

void l2c_sync_reset(void) {
  L2CAP_TRACE_DEBUG("l2c_sync_reset state=%d", l2cb.sync_state);
  switch (l2cb.sync_state) {
    case L2C_SYNC_STATE_NOTIFIED:
    case L2C_SYNC_STATE_SYNC_RESPONDED:
      l2c_sync_send_congestion_to_all_ccb(FALSE);
      break;
    case L2C_SYNC_STATE_SYNC_REQUESTED:
      for (int xx = 0; xx < MAX_L2CAP_LINKS; xx++) {
        tL2C_LCB *p_lcb = &l2cb.lcb_pool[xx];
        if (!p_lcb->in_use)
          continue;
        if (p_lcb->transport_state == 2)
          p_lcb->transport_state = 0;
        else if (p_lcb->transport_state == 3)
          p_lcb->transport_state = 1;
        else
          L2CAP_TRACE_DEBUG("       wrong state = %d of lcb(handle=%d)", p_lcb->transport_state,
                            p_lcb->handle);
      }
      l2c_link_adjust_allocation();
      l2c_sync_send_congestion_to_all_ccb(FALSE);
      break;
    default:
      break;
  }
  l2cb.sync_state = L2C_SYNC_STATE_COMPLETED;
}

void l2c_send_sync_request(tL2C_CCB *p_ccb1, tL2C_CCB *p_ccb2, UINT8 op_code) {
  tL2C_CCB *p_ccbs[L2C_SYNC_MAX_STREAM] = {p_ccb1, p_ccb2};
  for (int i = 0; i < L2C_SYNC_MAX_STREAM; i++) {
    if (p_ccbs[i] == NULL || p_ccbs[i]->p_lcb == NULL)
      continue;
    tL2C_LCB *p_lcb = p_ccbs[i]->p_lcb;
    if (p_lcb->transport_state == 0 && op_code == L2C_SYNC_TO_LITE_REQ)
      p_lcb->transport_state = 2;
    else if (p_lcb->transport_state == 1 && op_code == L2C_REMOVE_TO_LITE_REQ)
      p_lcb->transport_state = 3;
    else if (p_lcb->transport_state == 2 || p_lcb->transport_state == 3)
      L2CAP_TRACE_DEBUG("       wrong state = %d of lcb(handle=%d)", p_lcb->transport_state,
                        p_lcb->handle);
  }
  if (l2cb.sync_state == L2C_SYNC_STATE_COMPLETED)
    l2cb.sync_state = L2C_SYNC_STATE_SYNC_AUTO_REQUESTING;

  /* The shares follow the new transport states. */
  l2c_link_adjust_allocation();

  tL2C_SYNC_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.op_code = op_code;
  if (op_code == L2C_SYNC_TO_LITE_REQ) {
    tL2C_SYNC_TO_LITE_REQ *p = &msg.sync_req;
    for (int i = 0; i < L2C_SYNC_MAX_STREAM; i++) {
      tL2C_CCB *p_ccb = p_ccbs[i];
      if (p_ccb == NULL)
        continue;
      tL2C_SYNC_STREAM *p_s = &p->stream[p->num_stream++];
      p_s->local_cid = p_ccb->local_cid;
      p_s->remote_cid = p_ccb->remote_cid;
      p_s->out_mtu = p_ccb->peer_cfg.mtu;
      p_s->handle = p_ccb->p_lcb != NULL ? p_ccb->p_lcb->handle : 0;
      p_s->link_xmit_quota = p_ccb->p_lcb != NULL ? p_ccb->p_lcb->light_xmit_quota : 0;
      p_s->is_flushable = p_ccb->is_flushable;
    }
    p->light_xmit_quota = l2cb.light_xmit_quota;
    p->acl_data_size = btu_cb.hcit_acl_data_size;
    p->non_flushable_pbf = l2cb.non_flushable_pbf;
    /* The lite stack gets no congestion thresholds from here: the three bytes stay 0. */
  } else if (op_code == L2C_REMOVE_TO_LITE_REQ) {
    tL2C_REMOVE_TO_LITE_REQ *p = &msg.remove_req;
    for (int i = 0; i < L2C_SYNC_MAX_STREAM; i++) {
      if (p_ccbs[i] != NULL)
        p->lcid[p->num_stream++] = p_ccbs[i]->local_cid;
    }
    p->light_xmit_quota = l2cb.light_xmit_quota;
  }
  l2c_sync_send_sync_info(&msg);

  if (l2cb.sync_state == L2C_SYNC_STATE_SYNC_AUTO_REQUESTING) {
    l2cb.sync_state = L2C_SYNC_STATE_SYNC_AUTO_REQUESTED;
    l2cb.auto_sync_unacked++;
  }
}

void l2c_sync_remove_switched_ccb(tL2C_CCB *p_ccb) {
  l2c_send_sync_request(p_ccb, NULL, L2C_REMOVE_TO_LITE_REQ);
}

void l2c_sync_after_link_adjust_allocation(void) {
  if (l2cb.sync_state != L2C_SYNC_STATE_COMPLETED &&
      l2cb.sync_state != L2C_SYNC_STATE_SYNC_AUTO_REQUESTED)
    return;
  tL2C_CCB *p_ccbs[L2C_SYNC_MAX_STREAM] = {NULL, NULL};
  int n = 0;
  for (int xx = 0; xx < MAX_L2CAP_CHANNELS && n < L2C_SYNC_MAX_STREAM; xx++) {
    tL2C_CCB *p_ccb = &l2cb.ccb_pool[xx];
    if (p_ccb->in_use && p_ccb->switched)
      p_ccbs[n++] = p_ccb;
  }
  L2CAP_TRACE_DEBUG("l2c_sync_after_link_adjust_allocation: %d switched channel(s)", n);
  /* With no channel on the lite stack there is nobody to tell; a request would stay
   * unanswered. */
  if (n == 0)
    return;
  l2c_send_sync_request(p_ccbs[0], p_ccbs[1], L2C_SYNC_TO_LITE_REQ);
}

BOOLEAN l2c_sync_check_allocating_acl_pool(UINT8 *p) {
  UINT16 handle_and_flags = (UINT16)(p[0] | (p[1] << 8));
  return ((handle_and_flags >> 12) & 0x03) == 2;
}

static UINT8 *l2c_sync_put16(UINT8 *p, UINT16 v) {
  *p++ = (UINT8)v;
  *p++ = (UINT8)(v >> 8);
  return p;
}

void l2c_sync_send_sync_info(tL2C_SYNC_MSG *p_msg) {
  UINT8 buf[11 + 11 * L2C_SYNC_MAX_STREAM];
  UINT8 *p = buf;
  *p++ = p_msg->op_code;
  if (p_msg->op_code == L2C_SYNC_TO_LITE_REQ) {
    tL2C_SYNC_TO_LITE_REQ *p_req = &p_msg->sync_req;
    UINT8 n = p_req->num_stream > L2C_SYNC_MAX_STREAM ? L2C_SYNC_MAX_STREAM : p_req->num_stream;
    p = l2c_sync_put16(p, p_req->light_xmit_quota);
    p = l2c_sync_put16(p, p_req->acl_data_size);
    p = l2c_sync_put16(p, p_req->non_flushable_pbf);
    *p++ = p_req->multi_av_data_cong_start;
    *p++ = p_req->multi_av_data_cong_end;
    *p++ = p_req->multi_av_data_cong_discard;
    *p++ = n;
    for (int i = 0; i < n; i++) {
      tL2C_SYNC_STREAM *p_s = &p_req->stream[i];
      p = l2c_sync_put16(p, p_s->local_cid);
      p = l2c_sync_put16(p, p_s->remote_cid);
      p = l2c_sync_put16(p, p_s->out_mtu);
      p = l2c_sync_put16(p, p_s->handle);
      p = l2c_sync_put16(p, p_s->link_xmit_quota);
      *p++ = p_s->is_flushable;
    }
  } else if (p_msg->op_code == L2C_REMOVE_TO_LITE_REQ) {
    tL2C_REMOVE_TO_LITE_REQ *p_req = &p_msg->remove_req;
    UINT8 n = p_req->num_stream > L2C_SYNC_MAX_STREAM ? L2C_SYNC_MAX_STREAM : p_req->num_stream;
    p = l2c_sync_put16(p, p_req->light_xmit_quota);
    *p++ = n;
    for (int i = 0; i < n; i++)
      p = l2c_sync_put16(p, p_req->lcid[i]);
  }
  btm_uipc_send(BT_EVT_BTU_IPC_L2C_EVT, buf, (UINT16)(p - buf));
}

/* Parses a message of the lite stack; FALSE when it is shorter than its stream count needs. */
static BOOLEAN l2c_sync_parse(const UINT8 *p, UINT16 len, tL2C_SYNC_MSG *p_msg) {
  memset(p_msg, 0, sizeof(*p_msg));
  if (len < 1)
    return FALSE;
  p_msg->op_code = p[0];
  if (p_msg->op_code == L2C_SYNC_TO_LITE_RESP || p_msg->op_code == L2C_REMOVE_TO_LITE_RESP) {
    if (len < 4)
      return FALSE;
    tL2C_SYNC_TO_LITE_RESP *p_rsp = &p_msg->sync_resp;
    p_rsp->light_xmit_unacked = (UINT16)(p[1] | (p[2] << 8));
    UINT8 n = p[3] > L2C_SYNC_MAX_STREAM ? L2C_SYNC_MAX_STREAM : p[3];
    if (len < 4 + 3 * n)
      return FALSE;
    p_rsp->num_stream = n;
    for (int i = 0; i < n; i++) {
      const UINT8 *q = p + 4 + 3 * i;
      p_rsp->stream[i].lcid = (UINT16)(q[0] | (q[1] << 8));
      p_rsp->stream[i].status = q[2];
    }
  } else if (p_msg->op_code == L2C_FLUSH_TO_FULL_IND) {
    if (len < 2)
      return FALSE;
    tL2C_FLUSH_TO_FULL_IND *p_ind = &p_msg->flush_ind;
    UINT8 n = p[1] > L2C_SYNC_MAX_STREAM ? L2C_SYNC_MAX_STREAM : p[1];
    if (len < 2 + 2 * n)
      return FALSE;
    p_ind->num_stream = n;
    for (int i = 0; i < n; i++)
      p_ind->lcid[i] = (UINT16)(p[2 + 2 * i] | (p[3 + 2 * i] << 8));
  }
  return TRUE;
}

static void l2c_sync_rcv_sync_reply(tL2C_SYNC_MSG *p_msg) {
  BOOLEAN ok = TRUE;
  if (p_msg->op_code == L2C_FLUSH_TO_FULL_IND) {
    for (int i = 0; i < p_msg->flush_ind.num_stream; i++)
      L2CA_FlushChannel(p_msg->flush_ind.lcid[i], 0xFFFF);
    return;
  }
  if (p_msg->op_code == L2C_SYNC_TO_LITE_RESP || p_msg->op_code == L2C_REMOVE_TO_LITE_RESP) {
    BOOLEAN sync = p_msg->op_code == L2C_SYNC_TO_LITE_RESP;
    tL2C_SYNC_TO_LITE_RESP *p_rsp = &p_msg->sync_resp;
    for (int i = 0; i < p_rsp->num_stream; i++) {
      tL2C_CCB *p_ccb = l2c_sync_find_ccb(p_rsp->stream[i].lcid);
      if (p_ccb == NULL) {
        if (sync)
          L2CAP_TRACE_ERROR("Cannot find CCB for lcid=%d", p_rsp->stream[i].lcid);
        else
          L2CAP_TRACE_DEBUG("Cannot find CCB for lcid=%d", p_rsp->stream[i].lcid);
        continue;
      }
      tL2C_LCB *p_lcb = p_ccb->p_lcb;
      if (p_rsp->stream[i].status == 0) {
        p_ccb->switched = sync;
        if (p_lcb != NULL) {
          p_lcb->transport_state = sync ? 1 : 0;
          if (sync)
            L2CAP_TRACE_DEBUG("       Lite Stack(handle=0x%x) is synced", p_lcb->handle);
          else
            L2CAP_TRACE_DEBUG("       Lite Stack(handle=0x%x) is removed", p_lcb->handle);
        }
      } else {
        ok = FALSE;
        if (sync) {
          L2CAP_TRACE_WARNING("Sync Failed for lcid=%d", p_rsp->stream[i].lcid);
          if (p_lcb != NULL && p_lcb->transport_state == 2)
            p_lcb->transport_state = 0;
        } else {
          L2CAP_TRACE_WARNING("Remove Failed for lcid=%d", p_rsp->stream[i].lcid);
          if (p_lcb != NULL && p_lcb->transport_state == 3)
            p_lcb->transport_state = 1;
        }
      }
    }
    /* The lite stack's packets still in the controller occupy buffers of the shared pool; their
     * completions give back what was taken off the window. */
    UINT16 taken = l2cb.controller_xmit_window > p_rsp->light_xmit_unacked
                       ? p_rsp->light_xmit_unacked
                       : l2cb.controller_xmit_window;
    l2cb.controller_xmit_window = (UINT16)(l2cb.controller_xmit_window - taken);
    UINT32 unacked = (UINT32)l2cb.light_xmit_unacked + taken;
    l2cb.light_xmit_unacked =
        (UINT16)(unacked > l2cb.num_lm_acl_bufs ? l2cb.num_lm_acl_bufs : unacked);
  }
  if (l2cb.sync_state == L2C_SYNC_STATE_SYNC_AUTO_REQUESTED) {
    if (l2cb.auto_sync_unacked > 0)
      l2cb.auto_sync_unacked--;
    if (l2cb.auto_sync_unacked == 0)
      l2cb.sync_state = L2C_SYNC_STATE_COMPLETED;
    return;
  }
  l2c_sync_complete(ok ? BTM_SUCCESS : BTM_ERR_PROCESSING);
  l2cb.sync_state = L2C_SYNC_STATE_SYNC_RESPONDED;
}

void l2c_sync_rcv_sync_info(BT_HDR *p_msg) {
  tL2C_SYNC_MSG msg;
  if (!l2c_sync_parse((const UINT8 *)(p_msg + 1) + p_msg->offset, p_msg->len, &msg)) {
    L2CAP_TRACE_WARNING("l2c_sync_rcv_sync_info: message too short (len=%d)", p_msg->len);
    return;
  }
  l2c_sync_rcv_sync_reply(&msg);
}
