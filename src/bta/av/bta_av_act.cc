/* Audio source service: the bookkeeping of links and connections (one link block per peer with
 * a signalling channel, which streams are connected, started and registered), the signalling
 * and collision timers, disconnect, disable and deregistration; and the rules that let several
 * streams work together: automatic start, the flush time-out by number of open streams, the
 * common MTU, the copies of each encoded buffer, the master-role policy with its retries and
 * the suspension of streams during SCO. All run in the stack task. */
#include <string.h>

#include "bta/ar/bta_ar_api.h"
#include "bta/av/bta_av_int.h"
#include "include/bt_trace.h"
#include "include/hcidefs.h"
#include "stack/a2dp/a2d_api.h"
#include "stack/avrc/avrc_api.h"
#include "stack/btm/btm_int.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/vdp/vdp_api.h"

/* The signalling timer and the acceptor collision timer. */
#define BTA_AV_SIG_TIME_VAL 8000
// Runs out well before the signalling timer that bta_av_sig_chg starts alongside it, so a
// collision is looked at before the pending report is due.
#define BTA_AV_ACP_SIG_TIME_VAL 2000
/* The remote-control timer when a role switch could not be started. */
#define BTA_AV_RS_TIME_VAL 1000
/* The retry timer of a role switch that failed while starting, and the retries. */
#define BTA_AV_RS_RETRY_TIME_VAL 200
// The first five failed switches each start the retry timer and raise num_rs_retries from 0 to 5;
// the sixth failure finds 5 and reports the start as failed.
#define BTA_AV_MAX_RS_RETRIES 5
/* The media MTU of a single stream. */
#define BTA_AV_MAX_A2DP_MTU 1008
/* Entries of the flush time-out table. */
#define BTA_AV_NUM_FLUSH_TO 5
/* A role change that found no connection: the switch is not needed any more. */
#define BTA_AV_HCI_NO_CONNECTION 0x02

/* ---- multi-stream coordination ---- */

UINT16 bta_av_flush_to(UINT8 open_cnt) {
  /* More open streams than entries take the last (shortest) one. */
  if (open_cnt == 0)
    open_cnt = 1;
  // The clamps keep the index inside the table whatever the counter holds: counts 0 and 1 read
  // entry 0, 3 reads entry 2, and 7 is cut to 5 and reads entry 4.
  if (open_cnt > BTA_AV_NUM_FLUSH_TO)
    open_cnt = BTA_AV_NUM_FLUSH_TO;
  return p_bta_av_cfg->p_audio_flush_to[open_cnt - 1];
}

/* Every started audio stream whose flush time-out was set for another open count gets the one
 * of the current count; TRUE when some audio stream is started. */
static BOOLEAN bta_av_update_flush_to(void) {
  BOOLEAN any_started = FALSE;
  for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
    tBTA_AV_SCB *p = bta_av_cb.p_scb[i];
    if (p == NULL || p->chnl != BTA_AV_CHNL_AUDIO || p->co_started == 0)
      continue;
    any_started = TRUE;
    // co_started is both the started flag and the open count its flush time-out was last set for.
    // A stream started alone holds 1; when a second one opens it gets the time-out for 2 and then
    // holds 2. The current count must not be 0 here, or a running stream would be marked as not
    // started, so the callers check the count first.
    if (p->co_started != bta_av_cb.audio_open_cnt) {
      p->co_started = bta_av_cb.audio_open_cnt;
      L2CA_SetFlushTimeout(p->peer_addr, bta_av_flush_to(bta_av_cb.audio_open_cnt));
    }
  }
  return any_started;
}

/* The automatic-start feature in force for this stream, as acceptor or as initiator. */
static BOOLEAN bta_av_autostart(tBTA_AV_SCB *p_scb) {
  BOOLEAN acceptor = (p_scb->role & BTA_AV_ROLE_AD_ACP) ? TRUE : FALSE;
  tBTA_AV_FEAT feature = acceptor ? BTA_AV_FEAT_ACP_START : BTA_AV_FEAT_INT_START;
  APPL_TRACE_DEBUG("is_acceptor=%d feature=%x", acceptor, feature);
  return (bta_av_cb.features & feature) ? TRUE : FALSE;
}

// Returns TRUE when this audio stream should start by itself: at least two audio streams are open,
// the automatic-start feature for its role is on, and some audio stream is already started. The
// answer comes from the flush time-out update, so asking also brings the started streams to the
// time-out of the current count.
BOOLEAN bta_av_chk_start(tBTA_AV_SCB *p_scb) {
  BOOLEAN start = FALSE;
  APPL_TRACE_DEBUG("bta_av_chk_start:audio_open_cnt=%d", bta_av_cb.audio_open_cnt);
  if (bta_av_cb.audio_open_cnt >= 2 && p_scb->chnl == BTA_AV_CHNL_AUDIO &&
      bta_av_autostart(p_scb))
    start = bta_av_update_flush_to();
  APPL_TRACE_DEBUG("bta_av_chk_start start=%d", start);
  return start;
}

// Makes a newly opened audio stream join one that is already playing. It sends the start event
// through the stream's own state machine, once, however many streams are running, and then
// refreshes the flush time-outs for the new open count.
void bta_av_chk_2nd_start(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_chk_2nd_start:audio_open_cnt=%d", bta_av_cb.audio_open_cnt);
  if (bta_av_cb.audio_open_cnt < 2 || p_scb->chnl != BTA_AV_CHNL_AUDIO)
    return;
  if (!bta_av_autostart(p_scb)) {
    APPL_TRACE_DEBUG("autostart feature disabled");
    return;
  }
  // A stream with the suspend option is not started automatically; this return also leaves the
  // flush time-outs of the others as they are.
  if (p_scb->role & BTA_AV_ROLE_SUSPEND_OPT)
    return;
  for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
    tBTA_AV_SCB *p = bta_av_cb.p_scb[i];
    if (p != NULL && p->chnl == BTA_AV_CHNL_AUDIO && p->co_started) {
      APPL_TRACE_DEBUG("start auto stream");
      bta_av_ssm_execute(p_scb, BTA_AV_AP_START_EVT, NULL);
      break;
    }
  }
  // Placed after the start event, so that a stream which that event has already marked as started
  // is covered as well.
  bta_av_update_flush_to();
}

// Gives the largest media MTU that this stream may use so that one encoded buffer also fits the
// other connected audio streams. The search starts at 1008 and only goes down: with others at 895
// and 672 the result is 672, and with others above 1008 it stays 1008. The stream's own MTU is not
// looked at, so the caller has to apply that itself.
UINT16 bta_av_chk_mtu(tBTA_AV_SCB *p_scb) {
  UINT16 ret_mtu = BTA_AV_MAX_A2DP_MTU;
  if (p_scb->chnl != BTA_AV_CHNL_AUDIO || bta_av_cb.audio_open_cnt < 2)
    return ret_mtu;
  for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
    tBTA_AV_SCB *p = bta_av_cb.p_scb[i];
    UINT8 mask = (UINT8)(1 << i);
    if (p == NULL || p == p_scb || p->chnl != BTA_AV_CHNL_AUDIO || !(bta_av_cb.conn_audio & mask))
      continue;
    APPL_TRACE_DEBUG("[%d] mtu: %d, mask:0x%x", i, p->stream_mtu, mask);
    if (p->stream_mtu < ret_mtu)
      ret_mtu = p->stream_mtu;
  }
  APPL_TRACE_DEBUG("bta_av_chk_mtu audio count:%d, conn_audio:0x%x, ret:%d",
                   bta_av_cb.audio_open_cnt, bta_av_cb.conn_audio, ret_mtu);
  return ret_mtu;
}

// Queues a private copy of an encoded buffer on every other connected, started audio stream. The
// original is neither queued nor freed here and stays with the caller.
void bta_av_dup_audio_buf(tBTA_AV_SCB *p_scb, BT_HDR *p_buf) {
  if (bta_av_cb.audio_open_cnt < 2)
    return;
  UINT16 src_size = GKI_get_buf_size(p_buf);
  // Computed in 32 bits: an offset of 65000 with a length of 1000 gives 66000 plus the header,
  // which would wrap to a small number in 16 bits and pass the size check.
  UINT32 copy_len = sizeof(BT_HDR) + (UINT32)p_buf->offset + p_buf->len;
  if (copy_len > src_size) /* a header that does not fit its own buffer is not copied */
    return;
  for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
    tBTA_AV_SCB *p = bta_av_cb.p_scb[i];
    // q_tag tells which part of q_info is in use. Unless it says stream, q_info may hold an open
    // request instead, and treating that as a queue would corrupt it.
    if (i == p_scb->hdi || p == NULL || !(bta_av_cb.conn_audio & (1 << i)) || !p->co_started ||
        p->q_tag != BTA_AV_Q_TAG_STREAM)
      continue;
    BT_HDR *p_new = (BT_HDR *)GKI_getbuf((UINT16)(src_size + 8));
    // Without memory this stream just misses one buffer; the other streams still get their copies.
    if (p_new == NULL)
      continue;
    memcpy(p_new, p_buf, copy_len);
    GKI_enqueue(&p->q_info.a2d, p_new);
    // The limit is tested after the new copy is queued: with audio_mqs at 5, the sixth copy pushes
    // out the first and five remain.
    if (p->q_info.a2d.count > p_bta_av_cfg->audio_mqs) {
      /* The peer is too slow: its oldest buffer goes. */
      bta_av_co_audio_drop(p->hndl);
      void *p_old = GKI_dequeue(&p->q_info.a2d);
      if (p_old != NULL)
        GKI_freebuf(p_old);
    }
  }
}

/* ---- the master role ---- */

BOOLEAN bta_av_link_role_ok(tBTA_AV_SCB *p_scb, UINT8 bits) {
  UINT8 role;
  // When the role can't be read, the answer is the same as for master, so the caller is not made
  // to wait for a switch.
  if (BTM_GetRole(p_scb->peer_addr, &role) != BTM_SUCCESS || role == HCI_ROLE_MASTER)
    return TRUE;
  APPL_TRACE_DEBUG("bta_av_link_role_ok hndl:x%x role:%d, conn_audio:x%x, bits:%d, features:x%x",
                   p_scb->hndl, role, bta_av_cb.conn_audio, bits, bta_av_cb.features);
  // bits is the number class of connected audio streams that is still accepted in the slave role.
  // With A2D_SET_ONE_BIT a second connected audio stream already calls for the master role;
  // A2D_SET_MULTL_BIT, passed on the open path, is the looser limit. BTA_AV_FEAT_MASTER asks for
  // the master role whatever the count.
  if (A2D_BitsSet(bta_av_cb.conn_audio) > bits || (bta_av_cb.features & BTA_AV_FEAT_MASTER)) {
    // Withdraws the permission to switch roles on this link, so that the master role is not given
    // away again once reached. If the switch fails and this side is still slave,
    // bta_av_sys_rs_cback gives the permission back.
    if (bta_av_cb.features & BTA_AV_FEAT_MASTER)
      bta_sys_clear_policy(BTA_ID_AV, HCI_ENABLE_MASTER_SLAVE_SWITCH, p_scb->peer_addr);
    BTM_SwitchRole(p_scb->peer_addr, HCI_ROLE_MASTER, NULL);
    // Records that the stream waits for a role result. bta_av_switch_role and bta_av_role_res read
    // this bit to tell what the result belongs to.
    p_scb->wait |= BTA_AV_WAIT_ROLE_SW_RES_START;
    return FALSE;
  }
  return TRUE;
}

// Looks for another connected stream on whose link this side is slave and asks for the master role
// there, one link per call. TRUE means that p_scb has to wait; when the switch ends,
// bta_av_sys_rs_cback resumes its open, which may check again and find the next link.
BOOLEAN bta_av_switch_if_needed(tBTA_AV_SCB *p_scb) {
  for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
    tBTA_AV_SCB *p = bta_av_cb.p_scb[i];
    UINT8 mask = (UINT8)(1 << i);
    UINT8 role;
    if (p == NULL || p == p_scb || !((bta_av_cb.conn_audio | bta_av_cb.conn_video) & mask))
      continue;
    if (BTM_GetRole(p->peer_addr, &role) != BTM_SUCCESS || role != HCI_ROLE_SLAVE)
      continue;
    if (bta_av_cb.features & BTA_AV_FEAT_MASTER)
      bta_sys_clear_policy(BTA_ID_AV, HCI_ENABLE_MASTER_SLAVE_SWITCH, p->peer_addr);
    // A switch that was not started brings no completion, so a timer on the waiting stream takes
    // its place and keeps the open from hanging.
    if (BTM_SwitchRole(p->peer_addr, HCI_ROLE_MASTER, NULL) != BTM_CMD_STARTED)
      bta_sys_start_timer(&p_scb->timer, BTA_AV_AVRC_TIMER_EVT, BTA_AV_RS_TIME_VAL);
    // Stored as index plus one, so that 0 can mean that no stream is waiting: the stream with hdi
    // 0 is kept as 1.
    bta_av_cb.rs_idx = (UINT8)(p_scb->hdi + 1);
    return TRUE;
  }
  return FALSE;
}

// Receives the end of a role switch on one link, with the new role in id and the HCI status in
// app_id. It posts a role change to each stream of that peer, repairs the link policy after a
// failure, and then resumes a stream to a different peer whose open was held up by this switch.
void bta_av_sys_rs_cback(tBTA_SYS_CONN_STATUS status, UINT8 id, UINT8 app_id, BD_ADDR peer_addr) {
  UINT8 new_role = id, hci_status = app_id;
  APPL_TRACE_DEBUG("bta_av_sys_rs_cback: %d", bta_av_cb.rs_idx);
  for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
    tBTA_AV_SCB *p = bta_av_cb.p_scb[i];
    if (p == NULL || bdcmp(peer_addr, p->peer_addr) != 0)
      continue;
    tBTA_AV_ROLE_RES msg;
    memset(&msg, 0, sizeof(msg));
    msg.hdr.event = BTA_AV_ROLE_CHANGE_EVT;
    msg.hdr.layer_specific = p->hndl;
    msg.new_role = new_role;
    msg.hci_status = hci_status;
    APPL_TRACE_DEBUG("new_role:%d, hci_status:x%x hndl: x%x", new_role, hci_status, p->hndl);
    bta_av_post_evt(&msg.hdr, sizeof(msg), BTA_AR_KEPT_KEY_STREAM(p->hdi), BTU_PEND_MARK);
  }
  UINT8 cur_role;
  // Undoes the policy change made before the switch was requested: this side is still slave, so a
  // later switch must be permitted again.
  if (hci_status != HCI_SUCCESS && BTM_GetRole(peer_addr, &cur_role) == BTM_SUCCESS &&
      cur_role == HCI_ROLE_SLAVE)
    bta_sys_set_policy(BTA_ID_AV, HCI_ENABLE_MASTER_SLAVE_SWITCH, peer_addr);

  if (bta_av_cb.rs_idx == 0 || bta_av_cb.rs_idx > BTA_AV_NUM_STRS)
    return;
  tBTA_AV_SCB *p_scb = bta_av_cb.p_scb[bta_av_cb.rs_idx - 1];
  // A result for the waiting stream's own link is not the one it waits for. rs_idx is left set so
  // that the other link's result can still find the stream.
  if (p_scb == NULL || bdcmp(peer_addr, p_scb->peer_addr) == 0)
    return;
  /* That stream waits for this switch on another link. */
  if (p_scb->q_tag == BTA_AV_Q_TAG_OPEN) {
    APPL_TRACE_DEBUG("bta_av_sys_rs_cback: rs_idx(%d), hndl:x%x q_tag: %d", bta_av_cb.rs_idx,
                     p_scb->hndl, p_scb->q_tag);
    // A missing connection counts as success, because a link that is gone can no longer hold this
    // side in the slave role.
    p_scb->q_info.open.switch_res =
        (hci_status == HCI_SUCCESS || hci_status == BTA_AV_HCI_NO_CONNECTION) ? BTA_AV_RS_OK
                                                                            : BTA_AV_RS_FAIL;
    /* Cleared first: the resumed open may wait for another switch. */
    bta_av_cb.rs_idx = 0;
    bta_av_do_disc_a2d(p_scb, (tBTA_AV_DATA *)&p_scb->q_info.open);
    return;
  }
  // The waiting stream no longer has an open request to resume, so only the mark is removed.
  bta_av_cb.rs_idx = 0;
}

// Permits role switches again on the last audio link. The whole connection mask is compared with
// one bit, so it matches just when a single audio stream is connected: 0x04 selects stream 2,
// while 0x05 selects none.
void bta_av_restore_switch(void) {
  for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
    UINT8 mask = (UINT8)(1 << i);
    if (bta_av_cb.conn_audio == mask) {
      if (bta_av_cb.p_scb[i] != NULL)
        bta_sys_set_policy(BTA_ID_AV, HCI_ENABLE_MASTER_SLAVE_SWITCH, bta_av_cb.p_scb[i]->peer_addr);
      break;
    }
  }
  APPL_TRACE_DEBUG("reg_audio: 0x%x", bta_av_cb.reg_audio);
}

// Takes up an open that was held back for a role switch. It checks the roles anew and either waits
// again or passes the request on to bta_av_do_disc_a2d with the outcome in switch_res.
void bta_av_switch_role(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  tBTA_AV_RS_RES switch_res;
  APPL_TRACE_DEBUG("bta_av_switch_role wait:x%x", p_scb->wait);
  // Must come before the bits are cleared below: it turns an outstanding start wait into the retry
  // mark, which would otherwise be lost.
  if (p_scb->wait & BTA_AV_WAIT_ROLE_SW_RES_START)
    p_scb->wait |= BTA_AV_WAIT_ROLE_SW_RETRY;
  p_scb->wait &= ~(BTA_AV_WAIT_ROLE_SW_RES_OPEN | BTA_AV_WAIT_ROLE_SW_RES_START);
  if (p_scb->q_tag == BTA_AV_Q_TAG_OPEN) {
    // The links of other streams come first. This stream's own link is examined, and a switch on
    // it requested, just when none of the others needs one, so the two requests do not overlap.
    if (bta_av_switch_if_needed(p_scb) || !bta_av_link_role_ok(p_scb, A2D_SET_MULTL_BIT)) {
      p_scb->wait |= BTA_AV_WAIT_ROLE_SW_RES_OPEN;
      return;
    }
    switch_res = BTA_AV_RS_DONE;
  } else {
    switch_res = BTA_AV_RS_FAIL;
  }
  // Releases the waiting mark if this stream holds it, or a later result on another link would try
  // to resume an open that has already gone on.
  if (bta_av_cb.rs_idx == p_scb->hdi + 1)
    bta_av_cb.rs_idx = 0;
  p_scb->wait &= ~BTA_AV_WAIT_ROLE_SW_RETRY;
  p_scb->q_tag = BTA_AV_Q_TAG_NONE;
  p_scb->q_info.open.switch_res = switch_res;
  bta_av_do_disc_a2d(p_scb, (tBTA_AV_DATA *)&p_scb->q_info.open);
}

// Applies a role change to whatever the stream was waiting for, as told by q_tag: a start is
// completed, retried or failed, an open is continued or failed. With another tag the result
// changes nothing in the stream.
void bta_av_role_res(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  UINT8 hci_status = p_data->role_res.hci_status;
  APPL_TRACE_DEBUG("bta_av_role_res q_tag:%d, wait:x%x, role:x%x", p_scb->q_tag, p_scb->wait,
                   p_scb->role);
  if (p_scb->q_tag == BTA_AV_Q_TAG_START) {
    if (p_scb->wait & BTA_AV_WAIT_ROLE_SW_STARTED) {
      // Read before the bit is cleared, because the failure report below still has to say which
      // side began the start.
      BOOLEAN initiator = (p_scb->role & BTA_AV_ROLE_START_INT) ? TRUE : FALSE;
      p_scb->role &= ~BTA_AV_ROLE_START_INT;
      p_scb->wait &= ~BTA_AV_WAIT_ROLE_SW_BITS;
      if (hci_status != HCI_SUCCESS) {
        if (p_scb->num_rs_retries < BTA_AV_MAX_RS_RETRIES) {
          bta_sys_start_timer(&p_scb->timer, BTA_AV_ROLE_SWITCH_TIMER_EVT,
                              BTA_AV_RS_RETRY_TIME_VAL);
          p_scb->num_rs_retries++;
          APPL_TRACE_DEBUG("bta_av_role_res retry role switch retry=%d", p_scb->num_rs_retries);
        } else {
          APPL_TRACE_ERROR("bta_av_role_res: max retries exhaused (%d)", p_scb->num_rs_retries);
          // Reset so that the next start has its full number of retries. The system is told the
          // stream is idle before the failed start is reported.
          p_scb->num_rs_retries = 0;
          bta_sys_idle(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
          bta_av_report_start(p_scb, BTA_AV_FAIL_ROLE, initiator, FALSE);
        }
      } else {
        p_scb->num_rs_retries = 0;
        bta_av_start_ok(p_scb, p_data);
      }
    } else if (p_scb->wait & BTA_AV_WAIT_ROLE_SW_RES_START) {
      /* The pending start fails for role reasons. */
      p_scb->wait |= BTA_AV_WAIT_ROLE_SW_FAILED;
    }
  } else if (p_scb->q_tag == BTA_AV_Q_TAG_OPEN) {
    if (p_scb->wait & BTA_AV_WAIT_ROLE_SW_RES_OPEN) {
      p_scb->role &= ~BTA_AV_ROLE_START_INT;
      p_scb->wait &= ~BTA_AV_WAIT_ROLE_SW_BITS;
      // An open is not retried as a start is: one failed switch ends it with BTA_AV_FAIL_ROLE.
      if (hci_status != HCI_SUCCESS) {
        bta_av_report_open(p_scb, BTA_AV_FAIL_ROLE, FALSE, 0);
      } else {
        p_scb->q_info.open.switch_res = BTA_AV_RS_DONE;
        bta_av_do_disc_a2d(p_scb, (tBTA_AV_DATA *)&p_scb->q_info.open);
      }
    } else {
      APPL_TRACE_WARNING("Unexpected role switch event: q_tag = %d wait = %d", p_scb->q_tag,
                         p_scb->wait);
    }
  }
  APPL_TRACE_DEBUG("wait:x%x, role:x%x", p_scb->wait, p_scb->role);
}

void bta_av_retry_role_switch(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_retry_role_switch");
  // bta_av_role_res cleared the role-switch bits before it started the retry timer. Without this
  // bit the next result would merely mark the start as failed instead of finishing or retrying it.
  p_scb->wait |= BTA_AV_WAIT_ROLE_SW_STARTED;
  bta_av_link_role_ok(p_scb, A2D_SET_ONE_BIT);
}

// A nonzero id means that SCO is in use and zero that it has ended. Streams suspended here carry
// sco_suspend, so the end of SCO restarts just those and not the ones stopped for other reasons.
void bta_av_sco_chg_cback(tBTA_SYS_CONN_STATUS status, UINT8 id, UINT8 app_id,
                          BD_ADDR peer_addr) {
  APPL_TRACE_DEBUG("bta_av_sco_chg_cback:%d status:%d", id, status);
  if (id) {
    bta_av_cb.sco_occupied = TRUE;
    for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
      tBTA_AV_SCB *p = bta_av_cb.p_scb[i];
      // A stream already marked is passed over, so a second SCO notice while the first is in force
      // does not suspend it again.
      if (p == NULL || !p->co_started || p->sco_suspend)
        continue;
      APPL_TRACE_DEBUG("suspending scb:%d", i);
      // Set before the suspend runs, so that code reached from it can already see that SCO is the
      // cause.
      p->sco_suspend = TRUE;
      bta_av_suspend_now(p);
    }
  } else {
    // Cleared before the loop, so the start events sent below find SCO no longer occupied.
    bta_av_cb.sco_occupied = FALSE;
    for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
      tBTA_AV_SCB *p = bta_av_cb.p_scb[i];
      if (p == NULL || !p->sco_suspend)
        continue;
      APPL_TRACE_DEBUG("starting scb:%d", i);
      bta_av_ssm_execute(p, BTA_AV_AP_START_EVT, NULL);
    }
  }
}

/* ---- links and connections ---- */

tBTA_AV_LCB *bta_av_find_lcb(BD_ADDR addr, UINT8 op) {
  // Block i is valid while bit i of conn_lcb is set; addresses in freed blocks are not erased, so
  // the bit has to be tested first. The extra block kept for AVRCP behind the last link is outside
  // this search.
  for (int i = 0; i < BTA_AV_NUM_LINKS; i++) {
    UINT8 mask = (UINT8)(1 << i);
    if (!(bta_av_cb.conn_lcb & mask) || bdcmp(bta_av_cb.lcb[i].addr, addr) != 0)
      continue;
    if (op == BTA_AV_LCB_FREE) {
      // Freeing just clears the bit. The caller still gets the pointer, with addr and conn_msk
      // intact, and bta_av_sig_chg depends on that to find the streams of the lost link.
      bta_av_cb.conn_lcb &= (UINT8)~mask;
      APPL_TRACE_DEBUG("conn_lcb: 0x%x", bta_av_cb.conn_lcb);
      tBTA_AV_SCB *p_scb = bta_av_cb.p_scb[i];
      if (bta_av_is_scb_incoming(p_scb))
        bta_av_ssm_now(p_scb, BTA_AV_AVDT_DISCONNECT_EVT);
    }
    return &bta_av_cb.lcb[i];
  }
  return NULL;
}

// Settles the case where the peer's signalling channel came in and the peer may not have gone on,
// or the application asked for an open meanwhile. The stream is found by comparing timer
// addresses, so an expiry that matches no registered stream is ignored.
void bta_av_acp_sig_timer_cback(void *p_tle) {
  tBTA_AV_SCB *p_scb = NULL;
  for (int i = 0; i < BTA_AV_NUM_STRS && p_scb == NULL; i++)
    if (bta_av_cb.p_scb[i] != NULL && (void *)&bta_av_cb.p_scb[i]->acp_sig_tmr == p_tle)
      p_scb = bta_av_cb.p_scb[i];
  if (p_scb == NULL)
    return;
  APPL_TRACE_DEBUG("bta_av_acp_sig_timer_cback, coll_mask = 0x%02X", p_scb->coll_mask);
  // A cleared flag means that the collision was settled in the meantime and this expiry no longer
  // counts.
  if (!(p_scb->coll_mask & BTA_AV_COLL_INC_TMR))
    return;
  p_scb->coll_mask &= ~BTA_AV_COLL_INC_TMR;
  if (bta_av_is_scb_opening(p_scb)) {
    if (p_scb->disc.p_db == NULL) {
      /* The peer has not started discovery: this side does. */
      bta_av_discover_req(p_scb, NULL);
    } else {
      // A discovery database is already in place, so discovery is not started a second time; the
      // stream is looked at again after another 2000.
      p_scb->coll_mask |= BTA_AV_COLL_INC_TMR;
      bta_sys_start_timer(&p_scb->acp_sig_tmr, 0, BTA_AV_ACP_SIG_TIME_VAL);
    }
  } else if (bta_av_is_scb_incoming(p_scb) && (p_scb->coll_mask & BTA_AV_COLL_API_CALLED)) {
    // Cleared before the request is posted again, so one call from the application leads to one
    // repeated open.
    p_scb->coll_mask &= ~BTA_AV_COLL_API_CALLED;
    bta_av_repost_open(p_scb);
  }
}

/* The pending timer is one for the module, but the reports are each peer's: a peer's step
 * ends its own report, and stops the timer only when no other peer is owed one. */
void bta_av_sig_tmr_stop_unless_pending(const BD_ADDR peer_addr) {
  // NULL skips this loop. bta_av_sig_chg passes it after the link was freed, when the cleared
  // conn_lcb bit already keeps that peer's report out of the check below.
  for (int i = 0; peer_addr != NULL && i < BTA_AV_NUM_LINKS; i++)
    if ((bta_av_cb.conn_lcb & (1 << i)) && bdcmp(bta_av_cb.lcb[i].addr, peer_addr) == 0)
      bta_av_cb.lcb[i].pend_rpt = FALSE;
  for (int i = 0; i < BTA_AV_NUM_LINKS; i++)
    if ((bta_av_cb.conn_lcb & (1 << i)) && bta_av_cb.lcb[i].pend_rpt)
      return;
  bta_sys_stop_timer(&bta_av_cb.sig_tmr);
}

/* The pending timer's expiry reports at once, on the module's task: a message would wait
 * behind a peer's channel end and the next peer's channel on that link, and report the next
 * peer in the last one's place. */
static void bta_av_sig_tmr_cback(void *p_tle) {
  (void)p_tle;
  // NULL will do, since bta_av_sig_timer works from the link blocks and does not read its
  // argument.
  bta_av_sig_timer(NULL);
}

// Follows the signalling channels. A connect claims a link block and, for an incoming channel, the
// stream of the same index together with both timers; a peer taken by the audio sink ends its
// pending report; any other event is handled as a disconnect that frees the link and informs its
// streams.
void bta_av_sig_chg(tBTA_AV_DATA *p_data) {
  UINT16 event = p_data->str_msg.hdr.layer_specific;
  BD_ADDR &addr = p_data->str_msg.bd_addr;
  APPL_TRACE_DEBUG("bta_av_sig_chg event: %d", event);

  if (event == AVDT_CONNECT_IND_EVT) {
    // A repeated connect for a known peer must not claim a second block or restart the timers.
    if (bta_av_find_lcb(addr, BTA_AV_LCB_FIND) != NULL)
      return;
    int xx;
    for (xx = 0; xx < BTA_AV_NUM_LINKS; xx++) {
      tBTA_AV_SCB *p = bta_av_cb.p_scb[xx];
      if ((bta_av_cb.conn_lcb & (1 << xx)) || p == NULL)
        continue;
      // An hdr.offset of 1 marks an incoming channel, which needs a stream that is idle or just
      // opening. With link 0 in use and stream 1 idle, slot 1 is taken: lidx becomes 2 and
      // conn_lcb gains 0x02.
      if (p_data->hdr.offset == 1 && p->state != BTA_AV_INIT_SST &&
          p->state != BTA_AV_OPENING_SST) {
        APPL_TRACE_DEBUG("SCB already in use, continuing");
        continue;
      }
      break;
    }
    if (xx == BTA_AV_NUM_LINKS)
      return;
    tBTA_AV_LCB *p_lcb = &bta_av_cb.lcb[xx];
    p_lcb->lidx = (UINT8)(xx + 1);
    bdcpy(p_lcb->addr, addr);
    p_lcb->conn_msk = 0;
    p_lcb->pend_rpt = FALSE;
    if (bta_av_cb.features & BTA_AV_FEAT_RCTG)
      bta_av_rc_create(&bta_av_cb, BTA_AV_RC_ACP, 0, (UINT8)(xx + 1));
    bta_av_cb.conn_lcb |= (UINT8)(1 << xx);
    if (p_data->hdr.offset == 1) {
      APPL_TRACE_DEBUG("Incoming L2CAP acquired, set state as incoming");
      tBTA_AV_SCB *p_scb = bta_av_cb.p_scb[xx];
      // The address goes in before the connect event, so that the state machine already knows the
      // peer when it handles it.
      bdcpy(p_scb->peer_addr, addr);
      p_scb->use_rc = TRUE;
      bta_av_ssm_execute(p_scb, BTA_AV_ACP_CONNECT_EVT, p_data);
      p_lcb->pend_rpt = TRUE;
      bta_av_cb.sig_tmr.p_cback = bta_av_sig_tmr_cback;
      bta_sys_start_timer(&bta_av_cb.sig_tmr, BTA_AV_SIG_TIMER_EVT, BTA_AV_SIG_TIME_VAL);
      // Assigned rather than added, so flags left over from an earlier collision on this stream
      // are dropped.
      p_scb->coll_mask = BTA_AV_COLL_INC_TMR;
      p_scb->acp_sig_tmr.p_cback = bta_av_acp_sig_timer_cback;
      p_scb->acp_sig_tmr.param = (uintptr_t)xx;
      bta_sys_start_timer(&p_scb->acp_sig_tmr, 0, BTA_AV_ACP_SIG_TIME_VAL);
    }
    return;
  }
  if (event == BTA_AR_AVDT_CONN_EVT) {
    /* The audio sink took the peer: its channel is not ours to watch. */
    bta_av_sig_tmr_stop_unless_pending(addr);
    return;
  }

  /* The signalling channel went down. */
  tBTA_AV_LCB *p_lcb = bta_av_find_lcb(addr, BTA_AV_LCB_FREE);
  if (p_lcb == NULL) {
    bta_av_sig_tmr_stop_unless_pending(NULL);
    return;
  }
  for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
    tBTA_AV_SCB *p = bta_av_cb.p_scb[i];
    // Bits of conn_msk are numbered by stream handle, not by index: stream 0 has handle 1 and uses
    // 0x02.
    if (p != NULL && (p_lcb->conn_msk & (1 << (i + 1))) && bdcmp(p->peer_addr, addr) == 0)
      bta_av_ssm_now(p, BTA_AV_AVDT_DISCONNECT_EVT);
  }
  bta_av_sig_tmr_stop_unless_pending(NULL);
  /* An incoming channel's stream has the index of its link: its collision timer, if it still
   * runs and the stream still holds this peer, is this peer's; another peer's runs on. A
   * stream that gave the channel up to another stream (the peer configured that one) may
   * already serve another peer while the timer of the channel it held runs out. */
  int inx = (int)(p_lcb - bta_av_cb.lcb);
  tBTA_AV_SCB *p_scb = inx < BTA_AV_NUM_STRS ? bta_av_cb.p_scb[inx] : NULL;
  // An empty conn_msk means that no stream had opened on this link, so the loop above told nobody.
  // The mask can still be trusted after that loop, because bta_av_conn_chg no longer finds the
  // freed block and so does not clear its bits.
  if (p_scb != NULL && p_scb->acp_sig_tmr.in_use && p_lcb->conn_msk == 0 &&
      bdcmp(p_scb->peer_addr, addr) == 0) {
    bta_sys_stop_timer(&p_scb->acp_sig_tmr);
    p_scb->coll_mask = 0;
    bta_av_ssm_now(p_scb, BTA_AV_AVDT_DISCONNECT_EVT);
  }
}

void bta_av_sig_timer(tBTA_AV_DATA *p_data) {
  for (int i = 0; i < BTA_AV_NUM_LINKS; i++) {
    tBTA_AV_LCB *p_lcb = &bta_av_cb.lcb[i];
    if (!(bta_av_cb.conn_lcb & (1 << i)) || !p_lcb->pend_rpt)
      continue;
    if (p_lcb->conn_msk != 0) {
      /* The peer's stream opened: it is owed no report. */
      p_lcb->pend_rpt = FALSE;
      continue;
    }
    /* A peer whose channel came in holds it without any stream. */
    bta_sys_start_timer(&bta_av_cb.sig_tmr, BTA_AV_SIG_TIMER_EVT, BTA_AV_SIG_TIME_VAL);
    tBTA_AV av;
    memset(&av, 0, sizeof(av));
    bdcpy(av.pend.bd_addr, p_lcb->addr);
    // pend_rpt stays set and the timer is already running again, so the report repeats every 8000
    // until a stream opens or the peer's report is ended. Since the timer is armed first, a step
    // taken in answer to the report can still stop it.
    bta_av_report(BTA_AV_PENDING_EVT, &av);
  }
}

/* The RC blocks bound to the stream handle `shdl`, up: gets the acceptor handle that waited. */
static void bta_av_conn_chg_rc_up(tBTA_AV_SCB *p_scb, tBTA_AV_LCB *p_lcb, UINT8 shdl) {
  // Nothing is handed over unless an acceptor connection exists. rc_acp_idx is one-based with 0
  // for none, so it is checked before it is used as an index.
  if (p_lcb == NULL || bta_av_cb.rc_acp_handle == BTA_AV_RC_HANDLE_NONE ||
      bta_av_cb.rc_acp_idx == 0 || bta_av_cb.rc_acp_idx > BTA_AV_NUM_RCB)
    return;
  // The block array has one entry more than there are links. This last one stands for a peer that
  // has AVRCP but no stream yet, and its lidx is BTA_AV_NUM_LINKS + 1 while it is in use.
  tBTA_AV_LCB *p_lcb_rc = &bta_av_cb.lcb[BTA_AV_NUM_LINKS];
  if (p_lcb_rc->lidx != BTA_AV_NUM_LINKS + 1 || bdcmp(p_lcb_rc->addr, p_lcb->addr) != 0)
    return;
  /* The peer connected AVRCP before the stream: the stream takes that connection. */
  p_lcb_rc->conn_msk = 0;
  p_lcb_rc->lidx = 0;
  p_scb->rc_handle = bta_av_cb.rc_acp_handle;
  tBTA_AV_RCB *p_rcb = &bta_av_cb.rcb[bta_av_cb.rc_acp_idx - 1];
  p_rcb->shdl = shdl;
  APPL_TRACE_DEBUG("update rc_acp shdl:%d/%d srch:%d", bta_av_cb.rc_acp_idx, p_rcb->shdl,
                   shdl);
  tBTA_AV_RCB *p_rcb2 = NULL;
  for (int i = 0; i < BTA_AV_NUM_RCB; i++) {
    tBTA_AV_RCB *p = &bta_av_cb.rcb[i];
    if (p != p_rcb && p->shdl == shdl && p->handle != BTA_AV_RC_HANDLE_NONE) {
      p_rcb2 = p;
      break;
    }
  }
  // If another block with a live handle is bound to the same stream, it becomes the waiting
  // acceptor in place of the one just taken, and its lidx moves to the extra entry. Otherwise
  // rc_acp_handle goes on naming the block that the stream now uses.
  if (p_rcb2 != NULL) {
    bta_av_cb.rc_acp_handle = p_rcb2->handle;
    bta_av_cb.rc_acp_idx = (UINT8)((p_rcb2 - bta_av_cb.rcb) + 1);
    p_rcb2->lidx = BTA_AV_NUM_LINKS + 1;
    APPL_TRACE_DEBUG("new rc_acp_handle:%d, idx:%d", bta_av_cb.rc_acp_handle,
                     bta_av_cb.rc_acp_idx);
    p_rcb->lidx = p_lcb->lidx;
    APPL_TRACE_DEBUG("rc2 handle:%d lidx:%d/%d", p_rcb2->handle, p_rcb2->lidx, p_rcb->lidx);
  } else {
    p_rcb->lidx = p_lcb->lidx;
    APPL_TRACE_DEBUG("rc handle:%d lidx:%d/%d", p_rcb->handle, p_rcb->lidx, p_lcb->lidx);
  }
}

// Keeps the connection masks, the open count, the link's stream mask and the AVRCP blocks in step
// when a stream opens or closes. Other code here decides on role, MTU and flush time-out from
// these values, so they must change together.
void bta_av_conn_chg(tBTA_AV_DATA *p_data) {
  tBTA_AV_CONN_CHG *p_msg = &p_data->conn_chg;
  UINT8 shdl = (UINT8)(p_msg->hdr.layer_specific & BTA_AV_HNDL_MSK);
  if (shdl == 0 || shdl > BTA_AV_NUM_STRS)
    return;
  // The module masks use the index, the link's conn_msk uses the handle: handle 2 is 0x02 here and
  // 0x04 there.
  UINT8 mask = (UINT8)(1 << (shdl - 1));
  tBTA_AV_SCB *p_scb = bta_av_cb.p_scb[shdl - 1];
  tBTA_AV_LCB *p_lcb = bta_av_find_lcb(p_msg->peer_addr, BTA_AV_LCB_FIND);
  BOOLEAN chk_restore = FALSE;

  if (p_msg->is_up) {
    if (p_scb != NULL) {
      if (p_lcb != NULL) {
        p_lcb->conn_msk |= (UINT8)(1 << shdl);
        for (int i = 0; i < BTA_AV_NUM_RCB; i++) {
          if (bta_av_cb.rcb[i].lidx == p_lcb->lidx) {
            bta_av_cb.rcb[i].shdl = shdl;
            APPL_TRACE_DEBUG("conn_chg up[%d]: %d, status=0x%x, shdl:%d, lidx:%d", i,
                             bta_av_cb.rcb[i].handle, bta_av_cb.rcb[i].status, shdl,
                             p_lcb->lidx);
            break;
          }
        }
      }
      if (p_scb->chnl == BTA_AV_CHNL_AUDIO) {
        // Counted on the first report only; a repeated one finds the bit set and leaves
        // audio_open_cnt equal to the number of bits.
        if (!(bta_av_cb.conn_audio & mask))
          bta_av_cb.audio_open_cnt++;
        bta_av_cb.conn_audio |= mask;
      } else {
        bta_av_cb.conn_video |= mask;
      }
      bta_av_conn_chg_rc_up(p_scb, p_lcb, shdl);
    }
  } else {
    // The bit must be read before it is cleared below, so that a close reported twice lowers the
    // count once.
    if ((bta_av_cb.conn_audio & mask) && bta_av_cb.audio_open_cnt)
      bta_av_cb.audio_open_cnt--;
    bta_av_cb.conn_audio &= (UINT8)~mask;
    bta_av_cb.conn_video &= (UINT8)~mask;
    if (p_scb != NULL) {
      // With the address erased, later searches by peer address pass this stream over. The link
      // was looked up above from the address in the message, so it is not affected.
      memset(p_scb->peer_addr, 0, BD_ADDR_LEN);
      if (p_scb->chnl == BTA_AV_CHNL_AUDIO) {
        if (p_lcb != NULL)
          p_lcb->conn_msk &= (UINT8)~(1 << shdl);
        bta_sys_stop_timer(&p_scb->timer);
        chk_restore = TRUE;
      }
    }
    for (int i = 0; i < BTA_AV_NUM_RCB; i++) {
      tBTA_AV_RCB *p_rcb = &bta_av_cb.rcb[i];
      APPL_TRACE_DEBUG("conn_chg dn[%d]: %d, status=0x%x, shdl:%d, lidx:%d", i, p_rcb->handle,
                       p_rcb->status, p_rcb->shdl, p_rcb->lidx);
      if (p_rcb->shdl == shdl) {
        bta_av_del_rc(p_rcb);
        p_rcb->shdl = 0;
        break;
      }
    }
    // With the last stream gone, the remaining blocks bound to a stream are deleted; while the
    // module is being disabled, the unbound ones go too.
    if (bta_av_cb.conn_audio == 0 && bta_av_cb.conn_video == 0) {
      for (int i = 0; i < BTA_AV_NUM_RCB; i++)
        if (bta_av_cb.disabling || bta_av_cb.rcb[i].shdl != 0)
          bta_av_del_rc(&bta_av_cb.rcb[i]);
    }
    // Puts an acceptor back in place if none is left, bound to the extra link entry, so that a
    // peer can connect AVRCP before any stream.
    if (bta_av_cb.rc_acp_handle == BTA_AV_RC_HANDLE_NONE &&
        (bta_av_cb.features & BTA_AV_FEAT_RCTG))
      bta_av_rc_create(&bta_av_cb, BTA_AV_RC_ACP, 0, BTA_AV_NUM_LINKS + 1);
  }
  APPL_TRACE_DEBUG(
      "bta_av_conn_chg audio:%x video:%x up:%d conn_msk:0x%x chk_restore:%d audio_open_cnt:%d",
      bta_av_cb.conn_audio, bta_av_cb.conn_video, p_msg->is_up, p_lcb ? p_lcb->conn_msk : 0,
      chk_restore, bta_av_cb.audio_open_cnt);

  if (chk_restore) {
    // With one audio stream left the master role is no longer needed to serve several peers, so
    // role switches are permitted again, by default and on the remaining link.
    if (bta_av_cb.audio_open_cnt == 1) {
      bta_sys_set_default_policy(BTA_ID_AV, HCI_ENABLE_MASTER_SLAVE_SWITCH);
      bta_av_restore_switch();
    }
    // Skipped at zero, because the update would store 0 in co_started. Above zero, the remaining
    // started streams move to the time-out for fewer streams.
    if (bta_av_cb.audio_open_cnt)
      bta_av_update_flush_to();
  }
}

// Marks the stream as started or stopped and gives its link high priority while media flows.
void bta_av_stream_chg(tBTA_AV_SCB *p_scb, BOOLEAN started) {
  UINT8 started_msk = (UINT8)(1 << p_scb->hdi);
  BOOLEAN audio = p_scb->chnl == BTA_AV_CHNL_AUDIO;
  UINT8 *p_streams = audio ? &bta_av_cb.audio_streams : &bta_av_cb.video_streams;
  APPL_TRACE_DEBUG("bta_av_stream_chg started:%d started_msk:x%x chnl:x%x", started, started_msk,
                   p_scb->chnl);
  if (started) {
    *p_streams |= started_msk;
    L2CA_SetAclPriority(p_scb->peer_addr, L2CAP_PRIORITY_HIGH);
    return;
  }
  *p_streams &= (UINT8)~started_msk;
  BOOLEAN no_streams = TRUE;
  int i = 0;
  if (audio) {
    // The two kinds differ: after an audio stop, a video stream to any peer keeps the priority
    // high, while after a video stop just an audio stream to the same peer does.
    no_streams = bta_av_cb.video_streams == 0;
  } else {
    for (i = 0; i < BTA_AV_NUM_STRS; i++) {
      tBTA_AV_SCB *p = bta_av_cb.p_scb[i];
      if (p != NULL && (bta_av_cb.audio_streams & (1 << i)) &&
          bdcmp(p->peer_addr, p_scb->peer_addr) == 0) {
        no_streams = FALSE;
        break;
      }
    }
  }
  APPL_TRACE_DEBUG("no_streams:%d i:%d, audio_streams:x%x, video_streams:x%x", no_streams, i,
                   bta_av_cb.audio_streams, bta_av_cb.video_streams);
  if (no_streams)
    L2CA_SetAclPriority(p_scb->peer_addr, L2CAP_PRIORITY_NORMAL);
}

void bta_av_api_disconnect(tBTA_AV_DATA *p_data) {
  AVDT_DisconnectReq(p_data->api_discnt.bd_addr, bta_av_conn_cback);
  bta_av_sig_tmr_stop_unless_pending(p_data->api_discnt.bd_addr);
}

void bta_av_disable(tBTA_AV_CB *p_cb, tBTA_AV_DATA *p_data) {
  // Set first, because the closing steps read it: bta_av_conn_chg then deletes unbound AVRCP
  // blocks as well, and bta_av_dereg_comp clears the features once the last stream is gone.
  p_cb->disabling = TRUE;
  for (int i = 0; i < BTA_AV_NUM_RCB; i++)
    bta_av_del_rc(&p_cb->rcb[i]);
  bta_av_rc_disc_clear();
  for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
    if (p_cb->p_scb[i] == NULL)
      continue;
    BT_HDR hdr;
    memset(&hdr, 0, sizeof(hdr));
    hdr.event = BTA_AV_API_DEREGISTER_EVT;
    // The handle is the index plus one, so stream 0 is deregistered as handle 1.
    hdr.layer_specific = (UINT16)(i + 1);
    bta_av_api_deregister((tBTA_AV_DATA *)&hdr);
  }
}

/* A report kept for the stream (ctx: its handle). */
static BOOLEAN bta_av_kept_of_stream(const BT_HDR *p_msg, const void *p_ctx) {
  // The event range is needed because layer_specific is not a handle in every message;
  // bta_av_sig_chg, for one, finds an event number there.
  return p_msg->event >= BTA_AV_FIRST_SSM_EVT && p_msg->event <= BTA_AV_LAST_SSM_EVT &&
         p_msg->layer_specific == *(const tBTA_AV_HNDL *)p_ctx;
}

// Last step of a deregistration: takes the stream out of the masks, releases what it owns and
// frees its block. When no stream is left, the shared AVDTP, AVRCP and AVCTP registrations go as
// well.
void bta_av_dereg_comp(tBTA_AV_DATA *p_data) {
  tBTA_AV_SCB *p_scb = bta_av_hndl_to_scb((tBTA_AV_HNDL)p_data->hdr.layer_specific);
  if (p_scb != NULL) {
    UINT8 mask = (UINT8)(1 << p_scb->hdi);
    APPL_TRACE_DEBUG("deregistered %d(h%d)", p_scb->chnl, p_scb->hndl);
    if (p_scb->chnl == BTA_AV_CHNL_AUDIO) {
      bta_av_cb.reg_audio &= (UINT8)~mask;
      // A stream can still be counted as open here. Its bit is about to vanish, so the count has
      // to come down now or it would stay one too high.
      if ((bta_av_cb.conn_audio & mask) && bta_av_cb.audio_open_cnt)
        bta_av_cb.audio_open_cnt--;
      bta_av_cb.conn_audio &= (UINT8)~mask;
      // Buffers in this queue belong to the stream, and freeing the stream block alone would leak
      // them. With another tag q_info holds no queue to empty.
      if (p_scb->q_tag == BTA_AV_Q_TAG_STREAM) {
        while (void *p_buf = GKI_dequeue(&p_scb->q_info.a2d))
          GKI_freebuf(p_buf);
      }
      // The controller registration, the SDP record and the source UUID are shared by the audio
      // streams, so they stay until the last one is deregistered.
      if (bta_av_cb.reg_audio == 0) {
        bta_ar_dereg_avrc(UUID_SERVCLASS_AV_REMOTE_CONTROL, BTA_ID_AV);
        if (bta_av_cb.sdp_a2d_handle != 0) {
          SDP_DeleteRecord(bta_av_cb.sdp_a2d_handle);
          bta_av_cb.sdp_a2d_handle = 0;
        }
        bta_sys_remove_uuid(UUID_SERVCLASS_AUDIO_SOURCE);
      }
    } else {
      bta_av_cb.reg_video &= (UINT8)~mask;
      bta_av_cb.conn_video &= (UINT8)~mask;
      if (bta_av_cb.sdp_vdp_handle != 0) {
        SDP_DeleteRecord(bta_av_cb.sdp_vdp_handle);
        bta_av_cb.sdp_vdp_handle = 0;
      }
      bta_sys_remove_uuid(UUID_SERVCLASS_VIDEO_SOURCE);
    }
    // Both timers are part of the stream block and must be off the timer list before that memory
    // is freed.
    bta_sys_stop_timer(&p_scb->timer);
    bta_sys_stop_timer(&p_scb->acp_sig_tmr);
    bta_av_release_sdb(p_scb);
    /* What is kept for the stream reaches no stream registered later on its handle. */
    bta_sys_kept_forget(&bta_av_kept, bta_av_kept_of_stream, &p_scb->hndl);
    bta_av_cb.p_scb[p_scb->hdi] = NULL;
    GKI_freebuf(p_scb);
  }
  APPL_TRACE_DEBUG("audio 0x%x, video: 0x%x, disable:%d", bta_av_cb.reg_audio,
                   bta_av_cb.reg_video, bta_av_cb.disabling);
  if (bta_av_cb.reg_audio == 0 && bta_av_cb.reg_video == 0) {
    bta_ar_dereg_avdt(BTA_ID_AV);
    bta_ar_dereg_avrc(UUID_SERVCLASS_AV_REM_CTRL_TARGET, BTA_ID_AV);
    bta_ar_dereg_avct(BTA_ID_AV);
    if (bta_av_cb.disabling) {
      bta_av_cb.features = 0;
      bta_av_cb.disabling = FALSE;
    }
    tBTA_UTL_COD cod;
    memset(&cod, 0, sizeof(cod));
    cod.service = 0x0800;
    utl_set_device_class(&cod, BTA_UTL_CLR_COD_SERVICE_CLASS);
  }
}

// Handles a synchronisation request whose layer_specific packs the opcode in the high byte and the
// direction in the low one: 0x0001 is opcode 0 with direction 1. Opcodes other than 0 are refused
// without a result.
void bta_av_sync_proc(tBTA_AV_DATA *p_data) {
  UINT8 opcode = (UINT8)(p_data->hdr.layer_specific >> 8);
  UINT8 dir = (UINT8)(p_data->hdr.layer_specific & 0xFF);
  if (opcode != 0) {
    APPL_TRACE_ERROR("Invalid opcode=%d", opcode);
    return;
  }
  int lowest = -1;
  for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
    tBTA_AV_SCB *p = bta_av_cb.p_scb[i];
    if (p == NULL || p->chnl != BTA_AV_CHNL_AUDIO)
      continue;
    // Records which audio streams are connected at this moment; the result built below selects its
    // streams from this record.
    bta_av_cb.ds_sync_idx[i] = (bta_av_cb.conn_audio & (1 << i)) ? TRUE : FALSE;
    if (bta_av_cb.ds_sync_idx[i] && lowest < 0)
      lowest = i;
  }
  // For direction 0 with a connected stream, a request goes out on the lowest one and no result is
  // sent from here. In the other cases the result is sent at once, with zeros in the entries that
  // have no connected audio stream.
  if (lowest >= 0 && dir == 0) {
    tBTA_AV_SCB *p = bta_av_cb.p_scb[lowest];
    APPL_TRACE_DEBUG("bta_av_sync_procBB->MM:str-id=%d,hndl=%d,avdt_handle=%d,l2cid=%d", lowest,
                     p->hndl, p->avdt_handle, p->l2c_cid);
    bta_av_sync_request(p);
    return;
  }
  tBTM_SYNC_INFO info;
  memset(&info, 0, sizeof(info));
  info.dir = dir;
  for (int i = 0; i < BTM_SYNC_INFO_NUM_STR; i++) {
    tBTA_AV_SCB *p = bta_av_cb.p_scb[i];
    if (p != NULL && p->chnl == BTA_AV_CHNL_AUDIO && bta_av_cb.ds_sync_idx[i]) {
      info.lcid[i] = p->l2c_cid;
      info.avdt_handle[i] = p->avdt_handle;
    }
  }
  if (lowest < 0)
    APPL_TRACE_DEBUG("bta_av_sync_proc no stream opened switch direction=%d", dir);
  else
    APPL_TRACE_DEBUG("bta_av_sync_proc stream opened switch direction=%d", dir);
  bta_av_send_sync_result(0, &info);
}
