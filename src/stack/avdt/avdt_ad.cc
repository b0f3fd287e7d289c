/* AVDTP adaptation layer: the tables that map peers and streams to transport channels and
 * L2CAP channel ids, opening and closing channels, and the channel events turned into events
 * of the signalling and stream state machines. */
#include <string.h>

#include "stack/avdt/avdt_int.h"
#include "stack/btm/btm_int.h"

// Links L2CAP channels to peers and streams through three tables that this function resets. A
// tc_tbl entry tracks one channel: avdt_ad_open_req takes it, or the connect indication for a
// peer's first channel, and the L2CAP callbacks carry it through connecting or accepting, security
// for signalling, and configuration to open. Incoming events find the entry through lcid_tbl,
// while rt_tbl leads from peer and tcid to the channel for writing and to the stream handle for
// reporting. A tcid of 0 means signalling, and its events go to the peer's control block; others
// go to the stream.
void avdt_ad_init(void) {
  memset(&avdt_cb.ad, 0, sizeof(tAVDT_AD));
  for (int i = 0; i < AVDT_NUM_TC_TBL; i++)
    avdt_cb.ad.tc_tbl[i].peer_mtu = L2CAP_DEFAULT_MTU;
}

// Each stream owns two consecutive ids: handle 1 has 1 for media and 2 for reporting, handle 2 has
// 3 and 4. Signalling, or a missing stream, gives 0.
UINT8 avdt_ad_type_to_tcid(UINT8 type, tAVDT_SCB *p_scb) {
  if (type == AVDT_CHAN_SIG || p_scb == NULL)
    return 0;
  UINT8 hdl = avdt_scb_to_hdl(p_scb);
  return (UINT8)(2 * hdl - 1 + (type - AVDT_CHAN_MEDIA));
}

// Reverses the numbering above: 0 is signalling, odd ids are media and even ids reporting, so 3 is
// the media channel of handle 2.
static UINT8 avdt_ad_tcid_to_type(UINT8 tcid) {
  if (tcid == 0)
    return AVDT_CHAN_SIG;
  return (tcid & 1) ? AVDT_CHAN_MEDIA : AVDT_CHAN_REPORT;
}

// Finds the first entry in the given state. With a peer, the type only separates signalling from
// stream channels, so AVDT_CHAN_MEDIA also matches a reporting entry. Without a peer, signalling
// entries of any peer match and the type is ignored.
tAVDT_TC_TBL *avdt_ad_tc_tbl_by_st(UINT8 type, tAVDT_CCB *p_ccb, UINT8 state) {
  for (int i = 0; i < AVDT_NUM_TC_TBL; i++) {
    tAVDT_TC_TBL *p_tbl = &avdt_cb.ad.tc_tbl[i];
    if (p_tbl->state != state)
      continue;
    if (p_ccb == NULL) {
      if (p_tbl->tcid == 0)
        return p_tbl;
    } else if (p_tbl->ccb_idx == avdt_ccb_to_idx(p_ccb) &&
               ((type == AVDT_CHAN_SIG) == (p_tbl->tcid == 0))) {
      return p_tbl;
    }
  }
  return NULL;
}

// Application channels are numbered upwards from L2CAP_BASE_APPL_CID, so the distance from it is
// the table index: base + 2 looks at lcid_tbl[2]. Channels below the base or past the table give
// NULL.
tAVDT_TC_TBL *avdt_ad_tc_tbl_by_lcid(UINT16 lcid) {
  if (lcid < L2CAP_BASE_APPL_CID)
    return NULL;
  UINT16 i = (UINT16)(lcid - L2CAP_BASE_APPL_CID);
  if (i < AVDT_NUM_LCID_TBL) {
    UINT8 idx = avdt_cb.ad.lcid_tbl[i];
    if (idx < AVDT_NUM_TC_TBL) {
      tAVDT_TC_TBL *p_tbl = &avdt_cb.ad.tc_tbl[idx];
      /* An entry reused since, or never recorded, does not answer for the channel. */
      if (p_tbl->state != AVDT_AD_ST_UNUSED && p_tbl->lcid == lcid)
        return p_tbl;
    }
  }
  return NULL;
}

// Exact match on peer and tcid, in any state but unused. With a NULL stream it finds the peer's
// signalling entry.
tAVDT_TC_TBL *avdt_ad_tc_tbl_by_type(UINT8 type, tAVDT_CCB *p_ccb, tAVDT_SCB *p_scb) {
  if (p_ccb == NULL)
    return NULL;
  UINT8 tcid = avdt_ad_type_to_tcid(type, p_scb);
  UINT8 ccb_idx = avdt_ccb_to_idx(p_ccb);
  for (int i = 0; i < AVDT_NUM_TC_TBL; i++) {
    tAVDT_TC_TBL *p_tbl = &avdt_cb.ad.tc_tbl[i];
    if (p_tbl->state != AVDT_AD_ST_UNUSED && p_tbl->tcid == tcid && p_tbl->ccb_idx == ccb_idx)
      return p_tbl;
  }
  return NULL;
}

tAVDT_TC_TBL *avdt_ad_tc_tbl_alloc(tAVDT_CCB *p_ccb) {
  for (int i = 0; i < AVDT_NUM_TC_TBL; i++) {
    tAVDT_TC_TBL *p_tbl = &avdt_cb.ad.tc_tbl[i];
    if (p_tbl->state == AVDT_AD_ST_UNUSED) {
      memset(p_tbl, 0, sizeof(*p_tbl));
      // Leaving the unused state reserves the entry. Its tcid is still 0, which reads as
      // signalling, so the caller sets the real id before the entry is recorded or searched for.
      p_tbl->state = AVDT_AD_ST_IDLE;
      p_tbl->peer_mtu = L2CAP_DEFAULT_MTU;
      p_tbl->ccb_idx = avdt_ccb_to_idx(p_ccb);
      return p_tbl;
    }
  }
  return NULL;
}

/* TRUE while a channel entry is free. */
BOOLEAN avdt_ad_tc_tbl_avail(void) {
  for (int i = 0; i < AVDT_NUM_TC_TBL; i++)
    if (avdt_cb.ad.tc_tbl[i].state == AVDT_AD_ST_UNUSED)
      return TRUE;
  return FALSE;
}

/* An entry back to unused. */
static void avdt_ad_tc_reset(tAVDT_TC_TBL *p_tbl) {
  p_tbl->peer_mtu = L2CAP_DEFAULT_MTU;
  p_tbl->state = AVDT_AD_ST_UNUSED;
  p_tbl->cfg_flags = 0;
  // lcid_tbl keeps pointing to this entry, but avdt_ad_tc_tbl_by_lcid compares the stored channel
  // id and so no longer finds it. The fields tcid and ccb_idx also keep their old values.
  p_tbl->lcid = 0;
}

/* A stream that has ended lets go of the channel entries it still holds, of whichever peer:
 * an entry waiting for the peer is freed, a channel not yet asked to close is disconnected,
 * and no later event of either reaches the end point (or the next stream on it). */
void avdt_ad_release_scb(tAVDT_SCB *p_scb) {
  // The two ids depend on the stream's handle alone, which is why the loop finds its entries under
  // any peer.
  const UINT8 media = avdt_ad_type_to_tcid(AVDT_CHAN_MEDIA, p_scb);
  const UINT8 report = avdt_ad_type_to_tcid(AVDT_CHAN_REPORT, p_scb);
  for (int i = 0; i < AVDT_NUM_TC_TBL; i++) {
    tAVDT_TC_TBL *p_tbl = &avdt_cb.ad.tc_tbl[i];
    if (p_tbl->state == AVDT_AD_ST_UNUSED || (p_tbl->tcid != media && p_tbl->tcid != report))
      continue;
    AVDT_TRACE_DEBUG("avdt_ad_release_scb tcid: %d, state: %d", p_tbl->tcid, p_tbl->state);
    // Idle and accepting entries have no L2CAP channel yet, and a flagged one has already been
    // asked to close by avdt_ad_close_req; neither gets a disconnect request.
    if (p_tbl->state != AVDT_AD_ST_IDLE && p_tbl->state != AVDT_AD_ST_ACP &&
        !(p_tbl->cfg_flags & AVDT_L2C_CFG_DISC_REQ))
      L2CA_DisconnectReq(p_tbl->lcid);
    // The routing slot is cleared while the entry's indices are at hand, so that no later event or
    // write for this peer and tcid leads to the old stream or channel.
    tAVDT_RT_TBL *p_rt = &avdt_cb.ad.rt_tbl[p_tbl->ccb_idx][p_tbl->tcid];
    p_rt->lcid = 0;
    p_rt->scb_hdl = 0;
    // The confirmation of the disconnect arrives after this, finds no entry for its channel and is
    // ignored.
    avdt_ad_tc_reset(p_tbl);
  }
}

UINT8 avdt_ad_tc_tbl_to_idx(tAVDT_TC_TBL *p_tbl) {
  return (UINT8)(p_tbl - avdt_cb.ad.tc_tbl);
}

/* Records the L2CAP channel of an entry in both lookup tables. */
static void avdt_ad_record_lcid(tAVDT_TC_TBL *p_tbl, UINT16 lcid) {
  // The entry's ccb_idx and tcid must be set by now, as they select the rt_tbl slot written below.
  p_tbl->lcid = lcid;
  // A channel id outside the table is kept in the entry and in rt_tbl, but events cannot be traced
  // back to it through lcid_tbl.
  if (lcid >= L2CAP_BASE_APPL_CID && lcid - L2CAP_BASE_APPL_CID < AVDT_NUM_LCID_TBL) {
    avdt_cb.ad.lcid_tbl[lcid - L2CAP_BASE_APPL_CID] = avdt_ad_tc_tbl_to_idx(p_tbl);
    AVDT_TRACE_DEBUG("avdt_cb.ad.lcid_tbl[%d] = %d", lcid - L2CAP_BASE_APPL_CID,
                     avdt_ad_tc_tbl_to_idx(p_tbl));
  }
  avdt_cb.ad.rt_tbl[p_tbl->ccb_idx][p_tbl->tcid].lcid = lcid;
  AVDT_TRACE_DEBUG("avdt_cb.ad.rt_tbl[%d][%d].lcid = 0x%x", p_tbl->ccb_idx, p_tbl->tcid, lcid);
}

// Common end of a channel, whether it was refused, failed or was disconnected. It frees the entry
// and then tells the peer's control block or the stream.
void avdt_ad_tc_close_ind(tAVDT_TC_TBL *p_tbl, UINT16 reason) {
  (void)reason;
  UINT8 old_state = p_tbl->state;
  UINT8 tcid = p_tbl->tcid;
  UINT8 ccb_idx = p_tbl->ccb_idx;
  AVDT_TRACE_DEBUG("avdt_ad_tc_close_ind tcid: %d, old: %d", tcid, old_state);
  // Reset before the event goes out, so whoever handles it can open a new channel with this entry.
  // What the event needs was copied above.
  avdt_ad_tc_reset(p_tbl);

  if (tcid == 0) {
    avdt_ccb_event(avdt_ccb_by_idx(ccb_idx), AVDT_CCB_LL_CLOSE_EVT, NULL);
    return;
  }
  tAVDT_SCB *p_scb = avdt_scb_by_hdl(avdt_cb.ad.rt_tbl[ccb_idx][tcid].scb_hdl);
  if (p_scb != NULL) {
    tAVDT_SCB_EVT evt;
    memset(&evt, 0, sizeof(evt));
    // Tells the stream how far the channel had got, for example still waiting for the peer or
    // already open.
    evt.close.old_tc_state = old_state;
    evt.close.tcid = tcid;
    evt.close.type = avdt_ad_tcid_to_type(tcid);
    avdt_scb_event(p_scb, AVDT_SCB_TC_CLOSE_EVT, &evt);
  }
}

void avdt_ad_tc_open_ind(tAVDT_TC_TBL *p_tbl) {
  // Set before the events below, so their handlers already see the channel as open.
  p_tbl->state = AVDT_AD_ST_OPEN;
  UINT8 type = avdt_ad_tcid_to_type(p_tbl->tcid);
  AVDT_TRACE_DEBUG("tcid: %d, type: %d", p_tbl->tcid, type);
  if (type == AVDT_CHAN_SIG) {
    L2CA_SetTxPriority(p_tbl->lcid, L2CAP_CHNL_PRIORITY_HIGH);
    tAVDT_CCB_EVT evt;
    memset(&evt, 0, sizeof(evt));
    // Tells the control block which side connected: 1 when the peer did, 0 when this side did.
    evt.msg.hdr.err_param = (p_tbl->cfg_flags & AVDT_L2C_CFG_CONN_ACP) ? 1 : 0;
    avdt_ccb_event(avdt_ccb_by_idx(p_tbl->ccb_idx), AVDT_CCB_LL_OPEN_EVT, &evt);
    return;
  }
  tAVDT_SCB *p_scb = avdt_scb_by_hdl(avdt_cb.ad.rt_tbl[p_tbl->ccb_idx][p_tbl->tcid].scb_hdl);
  if (p_scb != NULL) {
    tAVDT_SCB_EVT evt;
    memset(&evt, 0, sizeof(evt));
    // The error field is used to carry the channel type, which lets the stream tell its media
    // channel from the reporting one.
    evt.open.hdr.err_code = type;
    evt.open.peer_mtu = p_tbl->peer_mtu;
    evt.open.lcid = p_tbl->lcid;
    avdt_scb_event(p_scb, AVDT_SCB_TC_OPEN_EVT, &evt);
  }
}

// Passes congestion on to whoever sends on the channel: the control block for signalling, the
// stream for the others.
void avdt_ad_tc_cong_ind(tAVDT_TC_TBL *p_tbl, BOOLEAN is_congested) {
  if (p_tbl->tcid == 0) {
    tAVDT_CCB_EVT evt;
    memset(&evt, 0, sizeof(evt));
    evt.llcong = is_congested;
    avdt_ccb_event(avdt_ccb_by_idx(p_tbl->ccb_idx), AVDT_CCB_LL_CONG_EVT, &evt);
    return;
  }
  tAVDT_SCB *p_scb = avdt_scb_by_hdl(avdt_cb.ad.rt_tbl[p_tbl->ccb_idx][p_tbl->tcid].scb_hdl);
  if (p_scb != NULL) {
    tAVDT_SCB_EVT evt;
    memset(&evt, 0, sizeof(evt));
    evt.llcong = is_congested;
    avdt_scb_event(p_scb, AVDT_SCB_TC_CONG_EVT, &evt);
  }
}

// Hands a received packet to the signalling parser or to the stream, which then owns the buffer.
// If neither exists any more, the packet is freed at the end.
void avdt_ad_tc_data_ind(tAVDT_TC_TBL *p_tbl, BT_HDR *p_buf) {
  p_buf->layer_specific = avdt_ad_tcid_to_type(p_tbl->tcid);
  DispAvdtMsg(p_buf, TRUE);
  if (p_tbl->tcid == 0) {
    tAVDT_CCB *p_ccb = avdt_ccb_by_idx(p_tbl->ccb_idx);
    if (p_ccb != NULL && p_ccb->allocated) {
      avdt_msg_ind(p_ccb, p_buf);
      return;
    }
  } else {
    tAVDT_SCB *p_scb = avdt_scb_by_hdl(avdt_cb.ad.rt_tbl[p_tbl->ccb_idx][p_tbl->tcid].scb_hdl);
    if (p_scb != NULL) {
      tAVDT_SCB_EVT evt;
      memset(&evt, 0, sizeof(evt));
      evt.p_pkt = p_buf;
      avdt_scb_event(p_scb, AVDT_SCB_TC_DATA_EVT, &evt);
      return;
    }
  }
  GKI_freebuf(p_buf);
}

// Finds the channel by peer and tcid rather than through the entry. The buffer is given up in
// either case: without a peer it is freed here, otherwise it goes to L2CAP.
UINT8 avdt_ad_write_req(UINT8 type, tAVDT_CCB *p_ccb, tAVDT_SCB *p_scb, BT_HDR *p_buf) {
  if (p_ccb == NULL) {
    GKI_freebuf(p_buf);
    return L2CAP_DW_FAILED;
  }
  UINT8 tcid = avdt_ad_type_to_tcid(type, p_scb);
  p_buf->layer_specific = type;
  DispAvdtMsg(p_buf, FALSE);
  return L2CA_DataWrite(avdt_cb.ad.rt_tbl[avdt_ccb_to_idx(p_ccb)][tcid].lcid, p_buf);
}

// Takes an entry and either connects to the peer or, as acceptor, waits for the peer to connect.
// Failures are reported as close events, possibly before this function returns.
void avdt_ad_open_req(UINT8 type, tAVDT_CCB *p_ccb, tAVDT_SCB *p_scb, UINT8 role) {
  if (p_ccb == NULL)
    return;
  tAVDT_TC_TBL *p_tbl = avdt_ad_tc_tbl_alloc(p_ccb);
  if (p_tbl == NULL) {
    /* No entry left: the requester hears of it as of a connection that failed. */
    AVDT_TRACE_ERROR("avdt_ad_open_req: Cannot allocate p_tbl");
    if (type == AVDT_CHAN_SIG) {
      avdt_ccb_event(p_ccb, AVDT_CCB_LL_CLOSE_EVT, NULL);
    } else if (p_scb != NULL) {
      tAVDT_SCB_EVT evt;
      memset(&evt, 0, sizeof(evt));
      evt.close.tcid = avdt_ad_type_to_tcid(type, p_scb);
      evt.close.type = type;
      avdt_scb_event(p_scb, AVDT_SCB_TC_CLOSE_EVT, &evt);
    }
    return;
  }

  UINT8 ccb_idx = avdt_ccb_to_idx(p_ccb);
  if (type == AVDT_CHAN_SIG) {
    p_tbl->tcid = 0;
    p_tbl->my_mtu = avdt_cb.rcb.ctrl_mtu;
    p_tbl->my_flush_to = L2CAP_DEFAULT_FLUSH_TO;
  } else {
    p_tbl->tcid = avdt_ad_type_to_tcid(type, p_scb);
    p_tbl->my_mtu = p_scb->cs.mtu;
    p_tbl->my_flush_to = p_scb->cs.flush_to;
    // The handle has to be in place before the connection is tried, because avdt_ad_tc_close_ind
    // and avdt_ad_tc_open_ind reach the stream through it.
    avdt_cb.ad.rt_tbl[ccb_idx][p_tbl->tcid].scb_hdl = avdt_scb_to_hdl(p_scb);
    AVDT_TRACE_DEBUG("avdt_cb.ad.rt_tbl[%d][%d].scb_hdl = %d", ccb_idx, p_tbl->tcid,
                     avdt_scb_to_hdl(p_scb));
  }
  AVDT_TRACE_DEBUG("avdt_ad_open_req: type: %d, role: %d, tcid:%d", type, role, p_tbl->tcid);

  if (role == AVDT_ACP) {
    // No channel exists yet. avdt_l2c_connect_ind_cback looks for an entry in this state when the
    // peer connects.
    p_tbl->state = AVDT_AD_ST_ACP;
    return;
  }
  p_tbl->state = AVDT_AD_ST_CONN;
  UINT16 lcid = L2CA_ConnectReq(AVDT_PSM, p_ccb->peer_addr);
  // L2CAP returned no channel, so the entry is freed and its owner told at once, with no callback
  // to wait for.
  if (lcid == 0)
    avdt_ad_tc_close_ind(p_tbl, 0);
  else
    avdt_ad_record_lcid(p_tbl, lcid);
}

/* The entry of a stream's media or reporting channel. Its channel id names the stream, and a
 * stream's entries are all of one peer (those of an earlier peer went when its stream ended):
 * found without the peer's signalling block, which a stream closing toward a peer that has
 * gone no longer holds. */
static tAVDT_TC_TBL *avdt_ad_tc_tbl_by_scb(UINT8 type, tAVDT_SCB *p_scb) {
  if (p_scb == NULL)
    return NULL;
  UINT8 tcid = avdt_ad_type_to_tcid(type, p_scb);
  for (int i = 0; i < AVDT_NUM_TC_TBL; i++) {
    tAVDT_TC_TBL *p_tbl = &avdt_cb.ad.tc_tbl[i];
    if (p_tbl->state != AVDT_AD_ST_UNUSED && p_tbl->tcid == tcid)
      return p_tbl;
  }
  return NULL;
}

// Signalling entries are found by peer, stream entries by stream alone. Nothing happens if the
// channel has no entry.
void avdt_ad_close_req(UINT8 type, tAVDT_CCB *p_ccb, tAVDT_SCB *p_scb) {
  tAVDT_TC_TBL *p_tbl = (type == AVDT_CHAN_SIG) ? avdt_ad_tc_tbl_by_type(type, p_ccb, NULL)
                                                : avdt_ad_tc_tbl_by_scb(type, p_scb);
  if (p_tbl == NULL)
    return;
  AVDT_TRACE_DEBUG("avdt_ad_close_req state: %d", p_tbl->state);
  switch (p_tbl->state) {
    case AVDT_AD_ST_UNUSED:
      break;
    case AVDT_AD_ST_ACP:
      // The peer has not connected, so there is nothing to disconnect, and the closing is reported
      // straight away.
      avdt_ad_tc_close_ind(p_tbl, 0);
      break;
    default:
      // Keeps avdt_ad_release_scb from asking for a second disconnect. The entry stays until L2CAP
      // reports the channel closed, and only then does its owner get the close event.
      p_tbl->cfg_flags |= AVDT_L2C_CFG_DISC_REQ;
      L2CA_DisconnectReq(p_tbl->lcid);
      break;
  }
}

/* L2CAP callbacks of PSM 0x19. */

void avdt_l2c_send_cfg(tAVDT_TC_TBL *p_tbl) {
  tL2CAP_CFG_INFO cfg;
  memset(&cfg, 0, sizeof(cfg));
  // Proposes our own receive MTU and flush timeout. Callers move the entry to the configuration
  // state first, since avdt_l2c_config_cfm_cback ignores the answer in any other state.
  cfg.mtu_present = TRUE;
  cfg.mtu = p_tbl->my_mtu;
  cfg.flush_to_present = TRUE;
  cfg.flush_to = p_tbl->my_flush_to;
  L2CA_ConfigReq(p_tbl->lcid, &cfg);
}

// Result of the security check for a signalling channel opened by the peer. It may arrive later as
// a callback or be passed on directly by avdt_l2c_connect_ind_cback.
static void avdt_sec_check_complete_term(BD_ADDR bd_addr, UINT8 transport, void *p_ref_data,
                                         tBTM_STATUS res) {
  (void)transport;
  (void)p_ref_data;
  AVDT_TRACE_DEBUG("avdt_sec_check_complete_term res: %d", res);
  if (bd_addr == NULL) {
    AVDT_TRACE_ERROR("avdt_sec_check_complete_term: NULL BD_ADDR");
    return;
  }
  // The result names only the peer's address, so the channel is found as this peer's signalling
  // entry that still waits for the check.
  tAVDT_CCB *p_ccb = avdt_ccb_by_bd(bd_addr);
  tAVDT_TC_TBL *p_tbl =
      (p_ccb != NULL) ? avdt_ad_tc_tbl_by_st(AVDT_CHAN_SIG, p_ccb, AVDT_AD_ST_SEC_ACP) : NULL;
  // The channel may have closed while the check was running; its result then concerns nobody.
  if (p_tbl == NULL)
    return;
  if (res == BTM_SUCCESS) {
    // The connection is accepted before configuration starts, as L2CAP configures only connected
    // channels. The request's id, kept in the entry, ties the answer to it.
    L2CA_ConnectRsp(bd_addr, p_tbl->id, p_tbl->lcid, L2CAP_CONN_OK, 0);
    p_tbl->state = AVDT_AD_ST_CFG;
    avdt_l2c_send_cfg(p_tbl);
  } else {
    L2CA_ConnectRsp(bd_addr, p_tbl->id, p_tbl->lcid, L2CAP_CONN_SECURITY_BLOCK, 0);
    avdt_ad_tc_close_ind(p_tbl, L2CAP_CONN_SECURITY_BLOCK);
  }
}

// Result of the security check for a signalling channel opened from this side.
static void avdt_sec_check_complete_orig(BD_ADDR bd_addr, UINT8 transport, void *p_ref_data,
                                         tBTM_STATUS res) {
  (void)transport;
  (void)p_ref_data;
  AVDT_TRACE_DEBUG("avdt_sec_check_complete_orig res: %d", res);
  if (bd_addr == NULL)
    return;
  tAVDT_CCB *p_ccb = avdt_ccb_by_bd(bd_addr);
  tAVDT_TC_TBL *p_tbl =
      (p_ccb != NULL) ? avdt_ad_tc_tbl_by_st(AVDT_CHAN_SIG, p_ccb, AVDT_AD_ST_SEC_INT) : NULL;
  if (p_tbl == NULL)
    return;
  if (res == BTM_SUCCESS) {
    p_tbl->state = AVDT_AD_ST_CFG;
    avdt_l2c_send_cfg(p_tbl);
  } else {
    // The peer has already accepted this channel, so it has to be disconnected; in the accepting
    // case above, refusing the pending request is enough.
    L2CA_DisconnectReq(p_tbl->lcid);
    avdt_ad_tc_close_ind(p_tbl, L2CAP_CONN_SECURITY_BLOCK);
  }
}

// A peer without a control block is opening signalling. For a known peer the request must belong
// to a stream channel that avdt_ad_open_req left waiting.
static void avdt_l2c_connect_ind_cback(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id) {
  (void)psm;
  tAVDT_CCB *p_ccb = avdt_ccb_by_bd(bd_addr);
  if (p_ccb == NULL) {
    /* The peer's signalling channel: a block and an entry, then the security check. */
    p_ccb = avdt_ccb_alloc(bd_addr);
    tAVDT_TC_TBL *p_tbl = (p_ccb != NULL) ? avdt_ad_tc_tbl_alloc(p_ccb) : NULL;
    if (p_tbl == NULL) {
      // A block without a channel entry would be of no use, so it is given back before the request
      // is refused.
      if (p_ccb != NULL)
        avdt_ccb_dealloc(p_ccb, NULL);
      L2CA_ConnectRsp(bd_addr, id, lcid, L2CAP_CONN_NO_RESOURCES, 0);
      return;
    }
    p_tbl->my_mtu = avdt_cb.rcb.ctrl_mtu;
    p_tbl->my_flush_to = L2CAP_DEFAULT_FLUSH_TO;
    p_tbl->tcid = 0;
    // State, flags, id and channel are all stored before the security request, because its
    // callback may run inside that call and reads them.
    p_tbl->state = AVDT_AD_ST_SEC_ACP;
    p_tbl->cfg_flags = AVDT_L2C_CFG_CONN_ACP;
    p_tbl->id = id;
    avdt_ad_record_lcid(p_tbl, lcid);
    tBTM_STATUS rc = btm_sec_mx_access_request(bd_addr, AVDT_PSM, FALSE, AVDT_SEC_PROTO,
                                               AVDT_CHAN_SIG, avdt_sec_check_complete_term, NULL);
    // If the check finished within the call, the entry has already moved on or been freed, and
    // answering again would be wrong. Only an entry still waiting on this same channel is handled
    // here.
    if (p_tbl->state == AVDT_AD_ST_SEC_ACP && p_tbl->lcid == lcid) {
      // A check in progress gets a pending answer, with the final one sent later by the callback.
      // Any other code is already the result.
      if (rc == BTM_CMD_STARTED)
        L2CA_ConnectRsp(bd_addr, id, lcid, L2CAP_CONN_PENDING, 0);
      else
        avdt_sec_check_complete_term(bd_addr, BT_TRANSPORT_BR_EDR, NULL, rc);
    }
    return;
  }

  if (avdt_ad_tc_tbl_by_st(AVDT_CHAN_SIG, p_ccb, AVDT_AD_ST_CONN) != NULL) {
    /* Both sides connect signalling at once: ours goes on. */
    L2CA_ConnectRsp(bd_addr, id, lcid, L2CAP_CONN_NO_RESOURCES, 0);
    return;
  }

  // The request does not say which stream channel it is for, so the first waiting entry of this
  // peer takes it. With media and reporting both waiting, table order decides.
  tAVDT_TC_TBL *p_tbl = avdt_ad_tc_tbl_by_st(AVDT_CHAN_MEDIA, p_ccb, AVDT_AD_ST_ACP);
  // A stream channel that nobody here has agreed to accept is refused.
  if (p_tbl == NULL) {
    L2CA_ConnectRsp(bd_addr, id, lcid, L2CAP_CONN_NO_PSM, 0);
    return;
  }
  L2CA_ConnectRsp(bd_addr, id, lcid, L2CAP_CONN_OK, 0);
  avdt_ad_record_lcid(p_tbl, lcid);
  p_tbl->state = AVDT_AD_ST_CFG;
  avdt_l2c_send_cfg(p_tbl);
}

// Outcome of a connection this side requested. Stream channels go straight to configuration, while
// signalling passes the security check first.
static void avdt_l2c_connect_cfm_cback(UINT16 lcid, UINT16 result) {
  AVDT_TRACE_DEBUG("avdt_l2c_connect_cfm_cback lcid: %d, result: %d", lcid, result);
  tAVDT_TC_TBL *p_tbl = avdt_ad_tc_tbl_by_lcid(lcid);
  if (p_tbl == NULL || p_tbl->state != AVDT_AD_ST_CONN)
    return;
  // The peer is still deciding; another confirmation with the final result follows.
  if (result == L2CAP_CONN_PENDING)
    return;
  if (result != L2CAP_CONN_OK) {
    avdt_ad_tc_close_ind(p_tbl, result);
    return;
  }
  if (p_tbl->tcid != 0) {
    p_tbl->state = AVDT_AD_ST_CFG;
    avdt_l2c_send_cfg(p_tbl);
    return;
  }
  tAVDT_CCB *p_ccb = avdt_ccb_by_idx(p_tbl->ccb_idx);
  if (p_ccb == NULL || !p_ccb->allocated) {
    avdt_ad_tc_close_ind(p_tbl, L2CAP_CONN_NO_RESOURCES);
    return;
  }
  p_tbl->state = AVDT_AD_ST_SEC_INT;
  // Plain assignment drops earlier flags, so avdt_ad_tc_open_ind reports this channel as opened
  // from our side.
  p_tbl->cfg_flags = AVDT_L2C_CFG_CONN_INT;
  tBTM_STATUS rc = btm_sec_mx_access_request(p_ccb->peer_addr, AVDT_PSM, TRUE, AVDT_SEC_PROTO,
                                             AVDT_CHAN_SIG, avdt_sec_check_complete_orig, NULL);
  // As with incoming channels, the callback may already have dealt with the entry, so the result
  // is passed on only if the entry is still waiting on this channel.
  if (rc != BTM_CMD_STARTED && p_tbl->state == AVDT_AD_ST_SEC_INT && p_tbl->lcid == lcid)
    avdt_sec_check_complete_orig(p_ccb->peer_addr, BT_TRANSPORT_BR_EDR, NULL, rc);
}

static void avdt_l2c_config_ind_cback(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg) {
  tAVDT_TC_TBL *p_tbl = avdt_ad_tc_tbl_by_lcid(lcid);
  if (p_tbl == NULL)
    return;
  // An option left out of a configuration request means its default value, so the MTU falls back
  // to L2CAP's default.
  p_tbl->peer_mtu = (p_cfg->mtu_present) ? p_cfg->mtu : L2CAP_DEFAULT_MTU;
  AVDT_TRACE_DEBUG("peer_mtu: %d, lcid: x%x", p_tbl->peer_mtu, lcid);

  tL2CAP_CFG_INFO rsp;
  // A zeroed response carries result 0, which is success: the peer's settings are accepted as they
  // are.
  memset(&rsp, 0, sizeof(rsp));
  L2CA_ConfigRsp(lcid, &rsp);

  // A channel opens once both directions are configured, in whichever order that happens. If our
  // request was confirmed first, the channel opens here; otherwise avdt_l2c_config_cfm_cback opens
  // it.
  if (!(p_tbl->cfg_flags & AVDT_L2C_CFG_IND_DONE)) {
    p_tbl->cfg_flags |= AVDT_L2C_CFG_IND_DONE;
    // The peer may send its configuration while the security check is still running. The flag is
    // remembered, but the channel does not open before the configuration state is reached.
    if ((p_tbl->cfg_flags & AVDT_L2C_CFG_CFM_DONE) && p_tbl->state == AVDT_AD_ST_CFG)
      avdt_ad_tc_open_ind(p_tbl);
  }
}

static void avdt_l2c_config_cfm_cback(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg) {
  tAVDT_TC_TBL *p_tbl = avdt_ad_tc_tbl_by_lcid(lcid);
  if (p_tbl == NULL || p_tbl->state != AVDT_AD_ST_CFG)
    return;
  if (p_cfg->result != L2CAP_CFG_OK) {
    // Our settings were refused. The entry is kept until the disconnect is confirmed, and that
    // confirmation reports the close to its owner.
    L2CA_DisconnectReq(lcid);
    return;
  }
  p_tbl->cfg_flags |= AVDT_L2C_CFG_CFM_DONE;
  if (p_tbl->cfg_flags & AVDT_L2C_CFG_IND_DONE)
    avdt_ad_tc_open_ind(p_tbl);
}

static void avdt_l2c_disconnect_ind_cback(UINT16 lcid, BOOLEAN ack_needed) {
  AVDT_TRACE_DEBUG("avdt_l2c_disconnect_ind_cback lcid: %d, ack_needed: %d", lcid, ack_needed);
  // Answered even if no entry is found, since the entry may have been released earlier while L2CAP
  // still expects the reply.
  if (ack_needed)
    L2CA_DisconnectRsp(lcid);
  tAVDT_TC_TBL *p_tbl = avdt_ad_tc_tbl_by_lcid(lcid);
  if (p_tbl != NULL)
    avdt_ad_tc_close_ind(p_tbl, 0);
}

// Completes a disconnect asked for here, such as the one from avdt_ad_close_req. After
// avdt_ad_release_scb the channel has no entry any more and the event ends here.
static void avdt_l2c_disconnect_cfm_cback(UINT16 lcid, UINT16 result) {
  AVDT_TRACE_DEBUG("avdt_l2c_disconnect_cfm_cback lcid: %d, result: %d", lcid, result);
  tAVDT_TC_TBL *p_tbl = avdt_ad_tc_tbl_by_lcid(lcid);
  if (p_tbl != NULL)
    avdt_ad_tc_close_ind(p_tbl, result);
}

static void avdt_l2c_congestion_ind_cback(UINT16 lcid, BOOLEAN is_congested) {
  tAVDT_TC_TBL *p_tbl = avdt_ad_tc_tbl_by_lcid(lcid);
  if (p_tbl != NULL)
    avdt_ad_tc_cong_ind(p_tbl, is_congested);
}

// Data for a channel without an entry has no owner, so it is freed here; otherwise
// avdt_ad_tc_data_ind takes over the buffer.
static void avdt_l2c_data_ind_cback(UINT16 lcid, BT_HDR *p_buf) {
  tAVDT_TC_TBL *p_tbl = avdt_ad_tc_tbl_by_lcid(lcid);
  if (p_tbl != NULL)
    avdt_ad_tc_data_ind(p_tbl, p_buf);
  else
    GKI_freebuf(p_buf);
}

// Filled in by position, so the order must follow the members of tL2CAP_APPL_INFO. NULL marks the
// events this layer does not handle.
const tL2CAP_APPL_INFO avdt_l2c_appl = {avdt_l2c_connect_ind_cback,
                                        avdt_l2c_connect_cfm_cback,
                                        NULL,
                                        avdt_l2c_config_ind_cback,
                                        avdt_l2c_config_cfm_cback,
                                        avdt_l2c_disconnect_ind_cback,
                                        avdt_l2c_disconnect_cfm_cback,
                                        NULL,
                                        avdt_l2c_data_ind_cback,
                                        avdt_l2c_congestion_ind_cback,
                                        NULL};
