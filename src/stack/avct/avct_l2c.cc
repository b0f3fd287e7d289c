/* L2CAP callbacks of the control channel (PSM 0x17) and the browsing channel (PSM 0x1B). */
#include <string.h>

#include "stack/avct/avct_int.h"

// Connects L2CAP to the two AVCTP state machines, one callback table per channel type. A channel
// moves from connecting, or straight from a peer's request, to configuring, and counts as open
// once both directions are configured. Steps common to both types are templates given the record
// type and its lookup function. The lookup here matches only a link's current channel id, so after
// both sides connect at once, configuration and data of the losing channel find no record. That
// loser is remembered in conflict_lcid until its connect result arrives.
static tAVCT_LCB *avct_lcb_by_ch(UINT16 lcid) {
  for (int i = 0; i < AVCT_NUM_LINKS; i++) {
    tAVCT_LCB *p_lcb = &avct_cb.lcb[i];
    if (p_lcb->allocated && p_lcb->ch_lcid == lcid)
      return p_lcb;
  }
  return NULL;
}

static void avct_l2c_send_cfg(tAVCT_LCB *p_lcb) {
  tL2CAP_CFG_INFO cfg;
  // Zeroing turns every option off, so only the MTU set below is negotiated.
  memset(&cfg, 0, sizeof(cfg));
  cfg.mtu_present = TRUE;
  cfg.mtu = avct_cb.mtu;
  L2CA_ConfigReq(p_lcb->ch_lcid, &cfg);
}

/* Steps the control and the browsing channel share. The channel is a link record or a browsing
 * record, found by its L2CAP channel id and driven by its own state machine. */
static void avct_l2c_ch_event(tAVCT_LCB *p_lcb, UINT8 event, tAVCT_LCB_EVT *p_data) {
  avct_lcb_event(p_lcb, event, p_data);
}

// The record's type selects the overload, so the templates below reach the right state machine
// without a branch.
static void avct_l2c_ch_event(tAVCT_BCB *p_bcb, UINT8 event, tAVCT_LCB_EVT *p_data) {
  avct_bcb_event(p_bcb, event, p_data);
}

template <typename CB>
static void avct_l2c_opened(CB *p_cb) {
  // Set before the event, so that the actions it runs already see an open channel. The event
  // carries no data, and its actions must cope with NULL.
  p_cb->ch_state = AVCT_CH_OPEN;
  avct_l2c_ch_event(p_cb, AVCT_LCB_LL_OPEN_EVT, NULL);
}

/* Accepts the peer's configuration; the channel opens once both directions are configured. */
template <typename CB>
static void avct_l2c_config_accept(CB *p_cb, UINT16 lcid, tL2CAP_CFG_INFO *p_cfg) {
  p_cfg->result = L2CAP_CFG_OK;
  L2CA_ConfigRsp(lcid, p_cfg);
  // A new configuration on an already open channel is accepted but does not raise the open event a
  // second time.
  if (p_cb->ch_state == AVCT_CH_CFG) {
    p_cb->ch_flags |= AVCT_L2C_CFG_IND_DONE;
    // Whichever direction finishes second opens the channel. With the peer's bit 0x01 set here and
    // our 0x02 already present, both are done.
    if (p_cb->ch_flags & AVCT_L2C_CFG_CFM_DONE)
      avct_l2c_opened(p_cb);
  }
}

// Handles the answer to our own configuration request; answers arriving outside the configuring
// state are ignored.
template <typename CB, CB *(*find)(UINT16)>
static void avct_l2c_ch_config_cfm(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg) {
  CB *p_cb = find(lcid);
  if (p_cb == NULL || p_cb->ch_state != AVCT_CH_CFG)
    return;
  if (p_cfg->result != L2CAP_CFG_OK) {
    // Saved because the close is reported later, from the disconnect confirmation, where this
    // value would otherwise be unknown.
    p_cb->ch_result = p_cfg->result;
    L2CA_DisconnectReq(lcid);
    return;
  }
  p_cb->ch_flags |= AVCT_L2C_CFG_CFM_DONE;
  if (p_cb->ch_flags & AVCT_L2C_CFG_IND_DONE)
    avct_l2c_opened(p_cb);
}

template <typename CB, CB *(*find)(UINT16)>
static void avct_l2c_ch_disconnect_ind(UINT16 lcid, BOOLEAN ack_needed) {
  // Acknowledged before the lookup, so the peer gets its answer even when no record holds the
  // channel.
  if (ack_needed)
    L2CA_DisconnectRsp(lcid);
  CB *p_cb = find(lcid);
  if (p_cb == NULL)
    return;
  tAVCT_LCB_EVT evt;
  evt.result = AVCT_RESULT_FAIL;
  avct_l2c_ch_event(p_cb, AVCT_LCB_LL_CLOSE_EVT, &evt);
}

/* A close this side asked for after a failed configuration reports the configuration's result. */
template <typename CB, CB *(*find)(UINT16)>
static void avct_l2c_ch_disconnect_cfm(UINT16 lcid, UINT16 result) {
  CB *p_cb = find(lcid);
  if (p_cb == NULL)
    return;
  tAVCT_LCB_EVT evt;
  // A saved configuration result of 2 wins over a disconnect result of 0. It is then cleared, so a
  // later close does not report it again.
  evt.result = p_cb->ch_result != 0 ? p_cb->ch_result : result;
  p_cb->ch_result = 0;
  avct_l2c_ch_event(p_cb, AVCT_LCB_LL_CLOSE_EVT, &evt);
}

template <typename CB, CB *(*find)(UINT16)>
static void avct_l2c_ch_congestion_ind(UINT16 lcid, BOOLEAN is_congested) {
  CB *p_cb = find(lcid);
  if (p_cb == NULL)
    return;
  tAVCT_LCB_EVT evt;
  evt.cong = is_congested;
  avct_l2c_ch_event(p_cb, AVCT_LCB_LL_CONG_EVT, &evt);
}

// A peer without a link record gets a new one, or a refusal if none is free. A peer that already
// has one is refused, except in the collision case below.
static void avct_l2c_connect_ind_cback(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id) {
  (void)psm;
  UINT16 result = L2CAP_CONN_OK;
  tAVCT_LCB *p_lcb = avct_lcb_by_bd(bd_addr);
  if (p_lcb == NULL) {
    p_lcb = avct_lcb_alloc(bd_addr);
    if (p_lcb == NULL)
      result = L2CAP_CONN_NO_RESOURCES;
  } else {
    /* Both sides connected at once: the peer's channel wins only when a connection asked this
     * side to yield and our own channel is not open yet. */
    result = L2CAP_CONN_NO_RESOURCES;
    if (p_lcb->ch_state != AVCT_CH_OPEN) {
      for (int i = 0; i < AVCT_NUM_CONN; i++) {
        tAVCT_CCB *p_ccb = &avct_cb.ccb[i];
        if ((p_ccb->allocated & AVCT_ALOC_LCB) && p_ccb->p_lcb == p_lcb &&
            (p_ccb->cc.control & AVCT_PASSIVE)) {
          // Our own pending channel is parked here, because ch_lcid is about to be replaced by the
          // peer's.
          p_lcb->conflict_lcid = p_lcb->ch_lcid;
          result = L2CAP_CONN_OK;
          break;
        }
      }
    }
  }
  L2CA_ConnectRsp(bd_addr, id, lcid, result, 0);
  // Also protects the lines below from a null record, since a failed allocation always leaves a
  // refusal in result.
  if (result != L2CAP_CONN_OK)
    return;
  p_lcb->ch_state = AVCT_CH_CFG;
  // Configuration progress made on a replaced channel must not count for this one.
  p_lcb->ch_flags = 0;
  p_lcb->ch_lcid = lcid;
  avct_l2c_send_cfg(p_lcb);
}

static void avct_l2c_connect_cfm_cback(UINT16 lcid, UINT16 result) {
  tAVCT_LCB *p_lcb = avct_lcb_by_lcid(lcid);
  if (p_lcb == NULL)
    return;
  // Still waiting for our own request: success starts configuration, while a refusal closes the
  // link unless it concerns a parked channel.
  if (p_lcb->ch_state == AVCT_CH_CONN) {
    if (result != L2CAP_CONN_OK) {
      if (lcid == p_lcb->conflict_lcid) {
        p_lcb->conflict_lcid = 0;
      } else {
        tAVCT_LCB_EVT evt;
        evt.result = result;
        avct_lcb_event(p_lcb, AVCT_LCB_LL_CLOSE_EVT, &evt);
      }
    } else {
      p_lcb->ch_state = AVCT_CH_CFG;
      avct_l2c_send_cfg(p_lcb);
    }
  } else if (lcid == p_lcb->conflict_lcid) {
    // Our request lost to the peer's. Say ours was 0x40 and the peer's 0x41: the link now
    // configures 0x41, and a late success for 0x40 is disconnected, then forgotten.
    if (result == L2CAP_CONN_OK)
      L2CA_DisconnectReq(lcid);
    p_lcb->conflict_lcid = 0;
  }
}

static void avct_l2c_config_ind_cback(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg) {
  tAVCT_LCB *p_lcb = avct_lcb_by_ch(lcid);
  if (p_lcb == NULL)
    return;
  // Read before the wipe below, which clears the structure so that the response carries no
  // options, just the result.
  p_lcb->peer_mtu = p_cfg->mtu_present ? p_cfg->mtu : L2CAP_DEFAULT_MTU;
  memset(p_cfg, 0, sizeof(tL2CAP_CFG_INFO));
  avct_l2c_config_accept(p_lcb, lcid, p_cfg);
}

static void avct_l2c_config_cfm_cback(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg) {
  avct_l2c_ch_config_cfm<tAVCT_LCB, avct_lcb_by_ch>(lcid, p_cfg);
}

static void avct_l2c_data_ind_cback(UINT16 lcid, BT_HDR *p_buf) {
  tAVCT_LCB *p_lcb = avct_lcb_by_ch(lcid);
  // The buffer was handed to this callback, so it has to be freed when no link takes it; otherwise
  // the state machine takes it over.
  if (p_lcb == NULL) {
    AVCT_TRACE_WARNING("ERROR -> avct_l2c_data_ind_cback drop buffer");
    GKI_freebuf(p_buf);
    return;
  }
  tAVCT_LCB_EVT evt;
  evt.p_buf = p_buf;
  avct_lcb_event(p_lcb, AVCT_LCB_LL_MSG_EVT, &evt);
}

// Entries are matched by position, so their order must follow tL2CAP_APPL_INFO, with NULL for
// callbacks not provided.
const tL2CAP_APPL_INFO avct_l2c_appl = {avct_l2c_connect_ind_cback,
                                        avct_l2c_connect_cfm_cback,
                                        NULL,
                                        avct_l2c_config_ind_cback,
                                        avct_l2c_config_cfm_cback,
                                        avct_l2c_ch_disconnect_ind<tAVCT_LCB, avct_lcb_by_ch>,
                                        avct_l2c_ch_disconnect_cfm<tAVCT_LCB, avct_lcb_by_ch>,
                                        NULL,
                                        avct_l2c_data_ind_cback,
                                        avct_l2c_ch_congestion_ind<tAVCT_LCB, avct_lcb_by_ch>,
                                        NULL};

/* Browsing channel. */

static void avct_l2c_br_send_cfg(tAVCT_BCB *p_bcb) {
  tL2CAP_CFG_INFO cfg;
  memset(&cfg, 0, sizeof(cfg));
  cfg.mtu_present = TRUE;
  cfg.mtu = avct_cb.mtu_br;
  // Unlike the control channel, browsing also has to negotiate its retransmission settings.
  cfg.fcr_present = TRUE;
  cfg.fcr = avct_l2c_br_fcr_opts_def;
  L2CA_ConfigReq(p_bcb->ch_lcid, &cfg);
}

// Browsing is accepted only beside an existing link record for the same peer, and only while that
// link's browsing record is free. The record then takes its address and allocation mark from the
// link and goes straight to configuring.
static void avct_l2c_br_connect_ind_cback(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id) {
  (void)psm;
  tL2CAP_ERTM_INFO info = avct_l2c_br_ertm_info();
  tAVCT_LCB *p_lcb = avct_lcb_by_bd(bd_addr);
  tAVCT_BCB *p_bcb = p_lcb != NULL ? avct_bcb_by_lcb(p_lcb) : NULL;
  if (p_bcb == NULL || p_bcb->allocated) {
    L2CA_ErtmConnectRsp(bd_addr, id, lcid, L2CAP_CONN_NO_RESOURCES, 0, &info);
    return;
  }
  p_bcb->allocated = p_lcb->allocated;
  memcpy(p_bcb->peer_addr, bd_addr, BD_ADDR_LEN);
  L2CA_ErtmConnectRsp(bd_addr, id, lcid, L2CAP_CONN_OK, 0, &info);
  p_bcb->ch_lcid = lcid;
  p_bcb->ch_state = AVCT_CH_CFG;
  p_bcb->ch_flags = 0;
  avct_l2c_br_send_cfg(p_bcb);
}

static void avct_l2c_br_connect_cfm_cback(UINT16 lcid, UINT16 result) {
  tAVCT_BCB *p_bcb = avct_bcb_by_lcid(lcid);
  // There is no collision handling here: a peer's request is refused above while the record is in
  // use.
  if (p_bcb == NULL || p_bcb->ch_state != AVCT_CH_CONN)
    return;
  if (result != L2CAP_CONN_OK) {
    tAVCT_LCB_EVT evt;
    evt.result = result;
    avct_bcb_event(p_bcb, AVCT_LCB_LL_CLOSE_EVT, &evt);
    return;
  }
  p_bcb->ch_state = AVCT_CH_CFG;
  avct_l2c_br_send_cfg(p_bcb);
}

static void avct_l2c_br_config_ind_cback(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg) {
  tAVCT_BCB *p_bcb = avct_bcb_by_lcid(lcid);
  if (p_bcb == NULL)
    return;
  // The structure is reused as the response without a full wipe, so options that should not be
  // echoed are switched off one by one.
  p_cfg->qos_present = FALSE;
  p_cfg->flush_to_present = FALSE;
  p_bcb->peer_mtu = p_cfg->mtu_present ? p_cfg->mtu : L2CAP_DEFAULT_MTU;
  // An offer of 5000 is cut to 4075, both in the answer and as the limit for sending. Smaller
  // offers are kept as they are and not repeated in the answer.
  if (p_cfg->mtu_present && p_cfg->mtu > AVCT_MAX_BROWSE_MTU) {
    p_cfg->mtu = AVCT_MAX_BROWSE_MTU;
    p_bcb->peer_mtu = AVCT_MAX_BROWSE_MTU;
  } else {
    p_cfg->mtu_present = FALSE;
  }
  if (p_bcb->peer_mtu < AVCT_MIN_BROWSE_MTU) {
    /* Too small for a browsing message: ask for the minimum and stay in configuration. */
    p_cfg->result = L2CAP_CFG_UNACCEPTABLE_PARAMS;
    // An offer of 200 is answered with 335. Returning before avct_l2c_config_accept leaves the
    // peer's bit unset, so the channel cannot open on this offer.
    p_cfg->mtu_present = TRUE;
    p_cfg->mtu = AVCT_MIN_BROWSE_MTU;
    L2CA_ConfigRsp(lcid, p_cfg);
    return;
  }
  avct_l2c_config_accept(p_bcb, lcid, p_cfg);
}

static void avct_l2c_br_data_ind_cback(UINT16 lcid, BT_HDR *p_buf) {
  tAVCT_BCB *p_bcb = avct_bcb_by_lcid(lcid);
  // Data for a channel that no longer has a record, for instance after avct_bcb_release, ends here
  // and is freed.
  if (p_bcb == NULL) {
    GKI_freebuf(p_buf);
    return;
  }
  tAVCT_LCB_EVT evt;
  evt.p_buf = p_buf;
  avct_bcb_event(p_bcb, AVCT_LCB_LL_MSG_EVT, &evt);
}

// The shared steps are instantiated with avct_bcb_by_lcid, so their events reach the browsing
// state machine.
const tL2CAP_APPL_INFO avct_l2c_br_appl = {avct_l2c_br_connect_ind_cback,
                                           avct_l2c_br_connect_cfm_cback,
                                           NULL,
                                           avct_l2c_br_config_ind_cback,
                                           avct_l2c_ch_config_cfm<tAVCT_BCB, avct_bcb_by_lcid>,
                                           avct_l2c_ch_disconnect_ind<tAVCT_BCB, avct_bcb_by_lcid>,
                                           avct_l2c_ch_disconnect_cfm<tAVCT_BCB, avct_bcb_by_lcid>,
                                           NULL,
                                           avct_l2c_br_data_ind_cback,
                                           avct_l2c_ch_congestion_ind<tAVCT_BCB, avct_bcb_by_lcid>,
                                           NULL};
