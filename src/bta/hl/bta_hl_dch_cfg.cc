/* Data-channel configuration: the checks of a requested or answered configuration (the first
 * data channel of a source must be reliable, the echo endpoint's answers, the peer endpoint in
 * its record), the L2CAP enhanced-retransmission or streaming parameters handed to MCAP, the
 * APDU sizes of an endpoint, the control PSM of a data channel, buffers for outgoing data and
 * the congestion query. */
#include <string.h>

#include "bta/hl/bta_hl_int.h"
#include "gki/gki.h"

// Answers questions about a data channel from the control blocks that the app, MCL and MDL indexes
// select, and fills in the channel's L2CAP parameters there. Whether a first reliable channel is
// already in use on the MCL decides how both the local and the answered configuration are judged.
// The channel setup reads the operation, the configuration, the endpoint index and the APDU sizes
// from the MDL block, so those must be stored before it runs. Apart from the congestion query,
// which looks its indexes up, the functions use the app and MCL indexes unchecked, so callers must
// pass valid ones.
BOOLEAN bta_hl_is_the_first_reliable_existed(UINT8 app_idx, UINT8 mcl_idx) {
  for (UINT8 i = 0; i < BTA_HL_NUM_MDLS_PER_MCL; i++) {
    const tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, i);
    if (p_dcb->in_use && p_dcb->is_the_first_reliable)
      return TRUE;
  }
  return FALSE;
}

// Only a source endpoint is restricted: while the MCL has no first reliable channel, anything but
// reliable is refused, including no preference.
tBTA_HL_STATUS bta_hl_chk_local_cfg(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdep_cfg_idx,
                                    tBTA_HL_DCH_CFG local_cfg) {
  const tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  // The range test must come before the role test, because it keeps the index inside the mdep
  // array. An index outside the array is accepted here, not rejected.
  if (mdep_cfg_idx == BTA_HL_ECHO_TEST_MDEP_CFG_IDX || mdep_cfg_idx >= BTA_HL_NUM_MDEPS ||
      p_acb->sup_feature.mdep[mdep_cfg_idx].mdep_cfg.mdep_role == BTA_HL_MDEP_ROLE_SINK ||
      bta_hl_is_the_first_reliable_existed(app_idx, mcl_idx) ||
      local_cfg == BTA_HL_DCH_CFG_RELIABLE)
    return BTA_HL_STATUS_OK;
  APPL_TRACE_ERROR("BTA_HL_STATUS_INVALID_DCH_CFG");
  return BTA_HL_STATUS_NO_FIRST_RELIABLE;
}

// Checks the configuration a channel ends up with against the one stored in local_cfg. A cfg of no
// preference fails on every path, since the result must be a definite mode.
BOOLEAN bta_hl_validate_cfg(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, UINT8 cfg) {
  const tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  BOOLEAN is_valid = FALSE;

  // Until a first reliable channel exists, both sides must allow reliable: with local_cfg
  // streaming, even an answer of reliable is refused.
  if (!bta_hl_is_the_first_reliable_existed(app_idx, mcl_idx)) {
    if (cfg != BTA_HL_DCH_CFG_RELIABLE) {
      APPL_TRACE_ERROR("the first DCH should be a reliable channel");
    } else {
      is_valid =
          p_dcb->local_cfg == BTA_HL_DCH_CFG_NO_PREF || p_dcb->local_cfg == BTA_HL_DCH_CFG_RELIABLE;
    }
  } else {
    // With a reliable channel in place, no preference takes either mode, while a definite local
    // choice must be matched exactly: local streaming with cfg reliable gives FALSE.
    switch (p_dcb->local_cfg) {
      case BTA_HL_DCH_CFG_NO_PREF:
        is_valid = cfg == BTA_HL_DCH_CFG_RELIABLE || cfg == BTA_HL_DCH_CFG_STREAMING;
        break;
      case BTA_HL_DCH_CFG_RELIABLE:
      case BTA_HL_DCH_CFG_STREAMING:
        is_valid = cfg == p_dcb->local_cfg;
        break;
      default:
        break;
    }
  }
  if (!is_valid)
    APPL_TRACE_DEBUG("bta_hl_validate_dch_open_cfg is_valid=%d, cfg=%d", is_valid, cfg);
  return is_valid;
}

// Chooses the configuration to answer for an echo channel: a definite request is echoed back and
// no preference becomes reliable. For an index whose mdep_id is non-zero it returns TRUE without
// writing *p_cfg_rsp, so the caller's earlier value stands.
BOOLEAN bta_hl_find_echo_cfg_rsp(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdep_idx, UINT8 cfg,
                                 UINT8 *p_cfg_rsp) {
  const tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  if (mdep_idx < BTA_HL_NUM_MDEPS && p_acb->sup_feature.mdep[mdep_idx].mdep_id != 0)
    return TRUE;
  switch (cfg) {
    case BTA_HL_DCH_CFG_RELIABLE:
    case BTA_HL_DCH_CFG_STREAMING:
      *p_cfg_rsp = cfg;
      return TRUE;
    case BTA_HL_DCH_CFG_NO_PREF:
      *p_cfg_rsp = BTA_HL_DCH_CFG_RELIABLE;
      return TRUE;
    default:
      APPL_TRACE_ERROR("Inavlid echo cfg value");
      return FALSE;
  }
}

BOOLEAN bta_hl_validate_peer_cfg(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx,
                                 tBTA_HL_MDEP_ID peer_mdep_id, tBTA_HL_MDEP_ROLE peer_mdep_role,
                                 UINT8 sdp_idx) {
  const tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  const tBTA_HL_MDL_CB *p_dcb = &p_mcb->mdl[mdl_idx];
  if (p_dcb->local_mdep_id == BTA_HL_ECHO_TEST_MDEP_ID)
    return TRUE;
  // The index is tested before the record is touched, so an out-of-range one falls through to
  // FALSE. Id and role must match in the same entry; the right id with the other role does not
  // count.
  if (sdp_idx < BTA_HL_NUM_SDP_RECS) {
    const tBTA_HL_SDP_REC *p_rec = &p_mcb->sdp.sdp_rec[sdp_idx];
    for (UINT8 i = 0; i < p_rec->num_mdeps && i < BTA_HL_NUM_SDP_MDEPS; i++)
      if (p_rec->mdep_cfg[i].mdep_id == peer_mdep_id &&
          p_rec->mdep_cfg[i].mdep_role == peer_mdep_role)
        return TRUE;
  }
  APPL_TRACE_DEBUG("bta_hl_validate_peer_cfg: peer mdep_id=%d role=%d not in record %d",
                   peer_mdep_id, peer_mdep_role, sdp_idx);
  return FALSE;
}

void bta_hl_find_rxtx_apdu_size(UINT8 app_idx, UINT8 mdep_cfg_idx, UINT16 *p_rx_apu_size,
                                UINT16 *p_tx_apu_size) {
  // The two maxima are taken independently and may come from different data types: entries of rx
  // 100, tx 500 and rx 300, tx 200 give 300 and 500. An out-of-range index or an empty list gives
  // 0 for both.
  UINT16 rx = 0, tx = 0;
  if (mdep_cfg_idx < BTA_HL_NUM_MDEPS) {
    const tBTA_HL_MDEP_CFG *p_cfg = &bta_hl_cb.acb[app_idx].sup_feature.mdep[mdep_cfg_idx].mdep_cfg;
    for (UINT8 i = 0; i < p_cfg->num_of_mdep_data_types && i < BTA_HL_NUM_DATA_TYPES; i++) {
      if (p_cfg->data_cfg[i].max_rx_apdu_size > rx)
        rx = p_cfg->data_cfg[i].max_rx_apdu_size;
      if (p_cfg->data_cfg[i].max_tx_apdu_size > tx)
        tx = p_cfg->data_cfg[i].max_tx_apdu_size;
    }
  }
  *p_rx_apu_size = rx;
  *p_tx_apu_size = tx;
  APPL_TRACE_DEBUG("bta_hl_find_rxtx_apdu_size max_rx=%d max_tx=%d", rx, tx);
}

UINT16 bta_hl_set_mps(UINT16 mtu) {
  return mtu < BTA_HL_L2C_MPS ? mtu : (UINT16)BTA_HL_L2C_MPS;
}

UINT8 bta_hl_set_tx_win_size(UINT16 mtu, UINT16 mps) {
  // A whole APDU fits one segment here. This also catches an mtu of 0, so the zero test below is
  // reached only with a non-zero mtu and guards the division.
  if (mps >= mtu)
    return 1;
  if (mps == 0) {
    APPL_TRACE_ERROR("The MPS is zero");
    return BTA_HL_L2C_TX_WIN_SIZE;
  }
  // The extra one covers the remainder: mtu 1000 with mps 300 gives 3 + 1 = 4 segments. An exact
  // multiple also gets it, so 900 with 300 gives 4 too.
  return (UINT8)(mtu / mps + 1);
}

// The large pool is chosen only when mtu is strictly greater than the default pool's buffer size;
// an equal mtu stays with the ERM pool.
UINT8 bta_hl_set_user_rx_pool_id(UINT16 mtu) {
  return GKI_get_pool_bufsize(BTA_HL_L2C_DEF_POOL_ID) < mtu ? (UINT8)BTA_HL_LRG_DATA_POOL_ID
                                                            : (UINT8)L2CAP_DEFAULT_ERM_POOL_ID;
}

UINT8 bta_hl_set_user_tx_pool_id(UINT16 max_tx_size) {
  return GKI_get_pool_bufsize(BTA_HL_L2C_DEF_POOL_ID) < max_tx_size
             ? (UINT8)BTA_HL_LRG_DATA_POOL_ID
             : (UINT8)L2CAP_DEFAULT_ERM_POOL_ID;
}

void bta_hl_set_dch_chan_cfg(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, tBTA_HL_DATA *p_data) {
  const tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  UINT8 l2cap_mode = L2CAP_FCR_ERTM_MODE;

  // Each operation takes the mode from a different place: the confirmed cfg for a local open,
  // local_cfg for a remote open, and the mode kept from before for a reconnect. Missing event data
  // or an unknown operation leaves retransmission mode.
  switch (p_dcb->dch_oper) {
    case BTA_HL_DCH_OP_LOCAL_OPEN:
      if (p_data != NULL && p_data->mca_evt.mca_data.create_cfm.cfg == BTA_HL_DCH_CFG_STREAMING)
        l2cap_mode = L2CAP_FCR_STREAM_MODE;
      break;
    case BTA_HL_DCH_OP_REMOTE_OPEN:
      if (p_dcb->local_cfg == BTA_HL_DCH_CFG_STREAMING)
        l2cap_mode = L2CAP_FCR_STREAM_MODE;
      break;
    case BTA_HL_DCH_OP_LOCAL_RECONNECT:
    case BTA_HL_DCH_OP_REMOTE_RECONNECT:
      if (p_dcb->dch_mode == BTA_HL_DCH_MODE_STREAMING)
        l2cap_mode = L2CAP_FCR_STREAM_MODE;
      break;
    default:
      APPL_TRACE_ERROR("Invalid dch oper=%d for set dch chan cfg", p_dcb->dch_oper);
      break;
  }

  // What this side can receive sets the MTU, the segment size and the window; the transmit size
  // affects only the user transmit pool. The MPS must be set before the window, which is computed
  // from it.
  UINT16 mtu = p_dcb->max_rx_apdu_size;
  tMCA_CHNL_CFG *p_cfg = &p_dcb->chnl_cfg;
  p_cfg->fcr_opt.mode = l2cap_mode;
  p_cfg->fcr_opt.mps = bta_hl_set_mps(mtu);
  p_cfg->fcr_opt.tx_win_sz = bta_hl_set_tx_win_size(mtu, p_cfg->fcr_opt.mps);
  p_cfg->fcr_opt.max_transmit = BTA_HL_L2C_MAX_TRANSMIT;
  p_cfg->fcr_opt.rtrans_tout = BTA_HL_L2C_RTRANS_TOUT;
  p_cfg->fcr_opt.mon_tout = BTA_HL_L2C_MON_TOUT;
  p_cfg->user_rx_pool_id = bta_hl_set_user_rx_pool_id(mtu);
  p_cfg->user_tx_pool_id = bta_hl_set_user_tx_pool_id(p_dcb->max_tx_apdu_size);
  p_cfg->fcr_rx_pool_id = L2CAP_DEFAULT_ERM_POOL_ID;
  p_cfg->fcr_tx_pool_id = L2CAP_DEFAULT_ERM_POOL_ID;

  // The echo endpoint is tested first because its FCS choice does not depend on a role. For the
  // others, the modulo keeps the lookup inside the mdep array.
  if (p_dcb->local_mdep_cfg_idx == BTA_HL_ECHO_TEST_MDEP_CFG_IDX)
    p_cfg->fcs = BTA_HL_MCA_FCS_ECHO;
  else if (p_acb->sup_feature.mdep[p_dcb->local_mdep_cfg_idx % BTA_HL_NUM_MDEPS]
               .mdep_cfg.mdep_role == BTA_HL_MDEP_ROLE_SOURCE)
    p_cfg->fcs = BTA_HL_MCA_FCS_SOURCE;
  else
    p_cfg->fcs = BTA_HL_MCA_FCS_SINK;
  p_cfg->data_mtu = mtu;

  APPL_TRACE_DEBUG("L2CAP Params l2cap_mode[3-ERTM 4-STREAM]=%d", p_cfg->fcr_opt.mode);
  APPL_TRACE_DEBUG("Use FCS =%s mtu=%d", (p_cfg->fcs & 1) ? "YES" : "NO", p_cfg->data_mtu);
  APPL_TRACE_DEBUG("tx_win_sz=%d, max_transmit=%d, rtrans_tout=%d, mon_tout=%d, mps=%d",
                   p_cfg->fcr_opt.tx_win_sz, p_cfg->fcr_opt.max_transmit,
                   p_cfg->fcr_opt.rtrans_tout, p_cfg->fcr_opt.mon_tout, p_cfg->fcr_opt.mps);
  APPL_TRACE_DEBUG("USER rx_pool_id=%d, tx_pool_id=%d, FCR rx_pool_id=%d, tx_pool_id=%d",
                   p_cfg->user_rx_pool_id, p_cfg->user_tx_pool_id, p_cfg->fcr_rx_pool_id,
                   p_cfg->fcr_tx_pool_id);
}

// With records present the PSM is only compared, and FALSE means it differs from the stored one.
// Without records it is stored and accepted.
BOOLEAN bta_hl_set_ctrl_psm_for_dch(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, UINT16 ctrl_psm) {
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  if (p_mcb->sdp.num_recs == 0) {
    /* The peer opened the control channel: no record says which PSM it serves. */
    p_mcb->ctrl_psm = ctrl_psm;
    return TRUE;
  }
  return ctrl_psm == p_mcb->ctrl_psm;
}

BOOLEAN bta_hl_find_sdp_idx_using_ctrl_psm(tBTA_HL_SDP *p_sdp, UINT16 ctrl_psm, UINT8 *p_sdp_idx) {
  // A PSM of 0 means no particular one is asked for, and index 0 is given without looking at
  // num_recs.
  if (ctrl_psm == 0) {
    *p_sdp_idx = 0;
    return TRUE;
  }
  for (UINT8 i = 0; i < p_sdp->num_recs && i < BTA_HL_NUM_SDP_RECS; i++) {
    if (p_sdp->sdp_rec[i].ctrl_psm == ctrl_psm) {
      *p_sdp_idx = i;
      return TRUE;
    }
  }
  return FALSE;
}

/* A buffer for data_size bytes of outgoing data behind the 13 bytes L2CAP keeps in front;
 * none when no pool buffer can hold them. */
BT_HDR *bta_hl_get_buf(UINT16 data_size) {
  // The sum is made in 32 bits because a data_size near 65535 plus the overhead would wrap in 16
  // and pass the size tests as a small request.
  UINT32 size = (UINT32)data_size + BTA_HL_BUF_OVERHEAD;
  BT_HDR *p_new;
  if (size <= BTA_HL_MAX_PUBLIC_BUF_NEED) {
    p_new = (BT_HDR *)GKI_getbuf((UINT16)size);
  } else {
    if (size > GKI_get_pool_bufsize(BTA_HL_LRG_DATA_POOL_ID)) {
      APPL_TRACE_ERROR("bta_hl_get_buf: %d bytes do not fit a buffer", data_size);
      return NULL;
    }
    p_new = (BT_HDR *)GKI_getpoolbuf(BTA_HL_LRG_DATA_POOL_ID);
  }
  // Both allocations may return NULL, which is passed on, so callers must check. The length counts
  // the data alone, and the offset leaves the room for lower-layer headers.
  if (p_new != NULL) {
    p_new->len = data_size;
    p_new->offset = BTA_HL_L2C_HDR_OFFSET;
  }
  return p_new;
}

BOOLEAN bta_hl_is_cong_on(UINT8 app_id, const BD_ADDR bd_addr, tBTA_HL_MDL_ID mdl_id) {
  UINT8 app_idx, mcl_idx, mdl_idx;
  if (bta_hl_find_app_idx(app_id, &app_idx) && bta_hl_find_mcl_idx(app_idx, bd_addr, &mcl_idx) &&
      bta_hl_find_mdl_idx(app_idx, mcl_idx, mdl_id, &mdl_idx))
    return BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx)->cong;
  // An unknown app, MCL or MDL reports congestion, so a caller that sends only when this is FALSE
  // holds its data back.
  return TRUE;
}
