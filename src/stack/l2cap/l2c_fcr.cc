/* L2CAP configuration negotiation: what our request may ask for, what is accepted from the
 * peer's request (or answered unacceptable with a suggestion, or ends the channel), what the
 * answers change, the choice and renegotiation of the channel mode, and the values derived
 * from the outcome (outgoing PDU size, acknowledgement threshold, timeouts, FCS, flush). */
#include "gki/gki.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"

#define L2CAP_DEFAULT_ERM_MPS 1010
#define L2CAP_MPS_OVER_BR_EDR 1679
#define L2CAP_FCR_MPS_OVERHEAD 25
#define L2CAP_MAX_HELD_ACKS_DIV 3
#define L2CAP_BASEBAND_OVERHEAD 10
#define L2CAP_ERTM_RETRANS_TOUT 2000
#define L2CAP_ERTM_MONITOR_TOUT 12000
#define L2CAP_FLUSH_TOUT_TO_CONTROLLER 1280
#define L2CAP_QOS_SERVICE_TYPE_MAX 2
#define L2CAP_QOS_SERVICE_TYPE_DEFAULT 1

UINT8 l2c_fcr_chk_chan_modes(tL2C_CCB *p_ccb) {
  tL2C_LCB *p_lcb = p_ccb->p_lcb;
  UINT32 fea = p_lcb != NULL ? p_lcb->peer_ext_fea : 0;
  if (!(fea & L2CAP_EXTFEA_ENH_RETRANS))
    p_ccb->ertm_info.allowed_modes &= ~L2CAP_FCR_CHAN_OPT_ERTM;
  if (!(fea & L2CAP_EXTFEA_STREAM_MODE))
    p_ccb->ertm_info.allowed_modes &= ~L2CAP_FCR_CHAN_OPT_STREAM;
  if (p_ccb->ertm_info.allowed_modes == 0)
    L2CAP_TRACE_WARNING("L2CAP - Peer does not support our desired channel types");
  return p_ccb->ertm_info.allowed_modes;
}

BOOLEAN l2c_fcr_adj_our_req_options(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg) {
  tL2CAP_ERTM_INFO *p_ertm = &p_ccb->ertm_info;
  if (p_cfg->fcr.mode != p_ertm->preferred_mode) {
    L2CAP_TRACE_WARNING(
        "l2c_fcr_adj_our_req_options - preferred_mode (%d), does not match mode (%d)",
        p_ertm->preferred_mode, p_cfg->fcr.mode);
    p_cfg->fcr.mode = p_ertm->preferred_mode;
  }
  if (p_ertm->allowed_modes == L2CAP_FCR_CHAN_OPT_BASIC) {
    if (p_cfg->fcr_present && p_cfg->fcr.mode != L2CAP_FCR_BASIC_MODE)
      L2CAP_TRACE_WARNING(
          "l2c_fcr_adj_our_req_options (mode %d): ERROR: No FCR options set using BASIC mode",
          p_cfg->fcr.mode);
    p_cfg->fcr.mode = L2CAP_FCR_BASIC_MODE;
  }
  if (!p_cfg->fcr_present || (p_ccb->config_done & RECONFIG_FLAG))
    return TRUE;

  if (l2c_fcr_chk_chan_modes(p_ccb) == 0) {
    l2cu_disconnect_chnl(p_ccb);
    return FALSE;
  }
  if (p_ertm->allowed_modes == L2CAP_FCR_CHAN_OPT_BASIC) {
    p_cfg->fcr_present = FALSE;
    p_cfg->fcs_present = FALSE;
    p_cfg->ext_flow_spec_present = FALSE;
  } else {
    if (p_cfg->fcr.mode == L2CAP_FCR_STREAM_MODE &&
        !(p_ertm->allowed_modes & L2CAP_FCR_CHAN_OPT_STREAM)) {
      L2CAP_TRACE_DEBUG("L2C CFG: mode is STREAM, but peer does not support; Try ERTM");
      p_cfg->fcr.mode = L2CAP_FCR_ERTM_MODE;
    }
    if (p_cfg->fcr.mode == L2CAP_FCR_ERTM_MODE &&
        !(p_ertm->allowed_modes & L2CAP_FCR_CHAN_OPT_ERTM)) {
      L2CAP_TRACE_DEBUG("L2C CFG: mode is ERTM, but peer does not support; Try BASIC");
      p_cfg->fcr.mode = L2CAP_FCR_BASIC_MODE;
    }
  }

  if (p_cfg->fcr.mode != L2CAP_FCR_BASIC_MODE) {
    if (p_cfg->mtu_present && p_cfg->mtu > p_ccb->max_rx_mtu) {
      L2CAP_TRACE_WARNING("L2CAP - MTU: %u  larger than buf size: %u", p_cfg->mtu,
                          p_ccb->max_rx_mtu);
      return FALSE;
    }
    if (p_cfg->fcr.mps == 0)
      p_cfg->fcr.mps = L2CAP_DEFAULT_ERM_MPS;
    if (p_cfg->fcr.mps > p_ccb->max_rx_mtu) {
      L2CAP_TRACE_WARNING("L2CAP - MPS  %u  invalid  MTU: %u", p_cfg->fcr.mps, p_ccb->max_rx_mtu);
      return FALSE;
    }
    if (p_cfg->fcr.mps > L2CAP_MPS_OVER_BR_EDR)
      p_cfg->fcr.mps = L2CAP_MPS_OVER_BR_EDR;
  } else {
    p_cfg->fcs_present = FALSE;
    p_cfg->ext_flow_spec_present = FALSE;
  }
  return TRUE;
}

void l2cu_process_our_cfg_req(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg) {
  tL2C_LCB *p_lcb = p_ccb->p_lcb;
  if (p_cfg->qos_present) {
    p_ccb->our_cfg.qos = p_cfg->qos;
    p_ccb->our_cfg.qos_present = TRUE;
  }
  if (p_cfg->fcr_present) {
    if (p_cfg->fcr.mode != L2CAP_FCR_BASIC_MODE) {
      p_cfg->fcr.rtrans_tout = 0;
      p_cfg->fcr.mon_tout = 0;
    }
    if (p_cfg->fcr.mode == L2CAP_FCR_BASIC_MODE) {
      memset(&p_cfg->fcr, 0, sizeof(tL2CAP_FCR_OPTS));
      p_ccb->fcrb.max_held_acks = 0;
    } else if (p_cfg->fcr.mode == L2CAP_FCR_STREAM_MODE) {
      p_cfg->fcr.tx_win_sz = 0;
      p_cfg->fcr.max_transmit = 0;
      p_ccb->fcrb.max_held_acks = 0;
    } else {
      p_ccb->fcrb.max_held_acks = (UINT8)(p_cfg->fcr.tx_win_sz / L2CAP_MAX_HELD_ACKS_DIV);
    }
    if (p_lcb == NULL || !(p_lcb->peer_ext_fea & L2CAP_EXTFEA_NO_CRC))
      p_cfg->fcs_present = FALSE;
    else if (p_cfg->fcs_present && p_cfg->fcs == L2CAP_CFG_FCS_BYPASS)
      p_ccb->bypass_fcs |= 0x01;
    p_ccb->our_cfg.fcr.mode = p_cfg->fcr.mode;
  } else {
    p_cfg->fcr.mode = L2CAP_FCR_BASIC_MODE;
    p_ccb->our_cfg.fcr.mode = L2CAP_FCR_BASIC_MODE;
  }
  p_ccb->our_cfg.fcr_present = p_cfg->fcr_present;

  if (p_cfg->flush_to_present) {
    if (p_cfg->flush_to == 0 || p_cfg->flush_to == L2CAP_DEFAULT_FLUSH_TO) {
      p_cfg->flush_to_present = FALSE;
    } else {
      p_ccb->our_cfg.flush_to = p_cfg->flush_to;
      if (p_lcb != NULL && p_cfg->flush_to < p_lcb->link_flush_tout) {
        p_lcb->link_flush_tout = p_cfg->flush_to;
        if (p_cfg->flush_to < L2CAP_FLUSH_TOUT_TO_CONTROLLER) {
          UINT16 slots = (UINT16)(((UINT32)p_cfg->flush_to * 8 + 3) / 5);
          btsnd_hcic_write_auto_flush_tout(p_lcb->handle, slots);
        }
      }
    }
  }
}

UINT8 l2c_fcr_process_peer_cfg_req(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg) {
  if (p_ccb->p_lcb != NULL)
    p_ccb->p_lcb->w4_info_rsp = FALSE;
  UINT8 peer_mode = p_cfg->fcr_present ? p_cfg->fcr.mode : L2CAP_FCR_BASIC_MODE;
  UINT8 preferred = p_ccb->ertm_info.preferred_mode;
  UINT8 allowed = p_ccb->ertm_info.allowed_modes;
  L2CAP_TRACE_EVENT(
      "l2c_fcr_process_peer_cfg_req() CFG fcr_present:%d fcr.mode:%d CCB FCR mode:%d "
      "preferred: %u allowed:%u",
      p_cfg->fcr_present, p_cfg->fcr.mode, p_ccb->our_cfg.fcr.mode, preferred, allowed);

  enum { ACCEPT, REJECT_ONCE, DISCONNECT } outcome;
  if (peer_mode == L2CAP_FCR_BASIC_MODE) {
    outcome = (allowed & L2CAP_FCR_CHAN_OPT_BASIC) ? ACCEPT : DISCONNECT;
  } else if (peer_mode == preferred) {
    outcome = ACCEPT;
  } else if (peer_mode != L2CAP_FCR_ERTM_MODE && peer_mode != L2CAP_FCR_STREAM_MODE) {
    outcome = REJECT_ONCE;
    p_cfg->fcr.mode = p_ccb->our_cfg.fcr.mode;
    p_cfg->fcr.tx_win_sz = p_ccb->our_cfg.fcr.tx_win_sz;
    p_cfg->fcr.max_transmit = p_ccb->our_cfg.fcr.max_transmit;
  } else if (preferred == L2CAP_FCR_ERTM_MODE) {
    outcome = REJECT_ONCE;
    p_cfg->fcr.mode = p_ccb->our_cfg.fcr.mode;
    p_cfg->fcr.tx_win_sz = p_ccb->our_cfg.fcr.tx_win_sz;
    p_cfg->fcr.max_transmit = p_ccb->our_cfg.fcr.max_transmit;
  } else if (preferred == L2CAP_FCR_BASIC_MODE) {
    outcome = REJECT_ONCE;
    memset(&p_cfg->fcr, 0, sizeof(tL2CAP_FCR_OPTS));
    p_ccb->our_cfg.fcr.rtrans_tout = 0;
    p_ccb->our_cfg.fcr.mon_tout = 0;
    p_ccb->our_cfg.fcr.mps = 0;
  } else if (peer_mode == L2CAP_FCR_ERTM_MODE) {
    outcome = (allowed & L2CAP_FCR_CHAN_OPT_ERTM) ? ACCEPT : DISCONNECT;
  } else {
    outcome = DISCONNECT;
  }

  if (outcome == REJECT_ONCE) {
    if (p_ccb->peer_cfg_already_rejected)
      return L2CAP_PEER_CFG_DISCONNECT;
    p_ccb->peer_cfg_already_rejected = TRUE;
    return L2CAP_PEER_CFG_UNACCEPTABLE;
  }
  if (outcome == DISCONNECT)
    return L2CAP_PEER_CFG_DISCONNECT;

  p_ccb->out_cfg_fcr_present = FALSE;
  if (!p_cfg->fcr_present) {
    memset(&p_ccb->peer_cfg.fcr, 0, sizeof(tL2CAP_FCR_OPTS));
    return L2CAP_PEER_CFG_OK;
  }
  if (p_cfg->fcr.mode == L2CAP_FCR_BASIC_MODE) {
    p_ccb->peer_cfg.fcr = p_cfg->fcr;
    p_ccb->peer_cfg_bits |= L2CAP_CH_CFG_MASK_FCR;
    return L2CAP_PEER_CFG_OK;
  }
  if (p_cfg->fcs_present) {
    p_ccb->peer_cfg.fcs = p_cfg->fcs;
    p_ccb->peer_cfg_bits |= L2CAP_CH_CFG_MASK_FCS;
    if (p_cfg->fcs == L2CAP_CFG_FCS_BYPASS)
      p_ccb->bypass_fcs |= 0x02;
  }
  UINT16 max_mps =
      (UINT16)(GKI_get_pool_bufsize(p_ccb->ertm_info.fcr_tx_pool_id) - L2CAP_FCR_MPS_OVERHEAD);
  if (p_cfg->fcr.mps == 0 || p_cfg->fcr.mps > p_ccb->peer_cfg.mtu) {
    p_cfg->fcr.mps = p_ccb->peer_cfg.mtu;
    p_ccb->out_cfg_fcr_present = TRUE;
  }
  if (p_cfg->fcr.mps > max_mps) {
    L2CAP_TRACE_WARNING("CFG: Overriding MPS to %d (orig %d)", max_mps, p_cfg->fcr.mps);
    p_cfg->fcr.mps = max_mps;
    p_ccb->out_cfg_fcr_present = TRUE;
  }
  if (p_cfg->fcr.mode == L2CAP_FCR_ERTM_MODE || p_cfg->fcr.mode == L2CAP_FCR_STREAM_MODE)
    p_ccb->out_cfg_fcr_present = TRUE;
  p_ccb->peer_cfg.fcr = p_cfg->fcr;
  p_ccb->peer_cfg_bits |= L2CAP_CH_CFG_MASK_FCR;
  return L2CAP_PEER_CFG_OK;
}

void l2cu_adjust_out_mps(tL2C_CCB *p_ccb) {
  UINT16 packet_size = btm_get_max_packet_size(p_ccb->p_lcb->remote_bd_addr);
  if (packet_size <= L2CAP_BASEBAND_OVERHEAD) {
    L2CAP_TRACE_WARNING("l2cu_adjust_out_mps bad packet size: %u  will use MPS: %u", packet_size,
                        p_ccb->peer_cfg.fcr.mps);
    p_ccb->tx_mps = p_ccb->peer_cfg.fcr.mps;
    return;
  }
  UINT16 room = (UINT16)(packet_size - L2CAP_BASEBAND_OVERHEAD);
  if (p_ccb->peer_cfg.fcr.mps < room)
    p_ccb->tx_mps = p_ccb->peer_cfg.fcr.mps;
  else
    p_ccb->tx_mps = (UINT16)(room * (p_ccb->peer_cfg.fcr.mps / room));
  L2CAP_TRACE_DEBUG("l2cu_adjust_out_mps use %d   Based on peer_cfg.fcr.mps: %u  packet_size: %u",
                    p_ccb->tx_mps, p_ccb->peer_cfg.fcr.mps, packet_size);
}

UINT8 l2cu_process_peer_cfg_req(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg) {
  BOOLEAN mtu_ok = TRUE, qos_ok = TRUE, flush_ok = TRUE;
  if (!p_cfg->fcr_present)
    p_cfg->fcr.mode = L2CAP_FCR_BASIC_MODE;

  if (p_cfg->mtu_present) {
    if (p_cfg->mtu < L2CAP_MIN_MTU) {
      p_cfg->mtu = L2CAP_MIN_MTU;
      mtu_ok = FALSE;
    } else {
      if (!p_cfg->fcr_present && p_cfg->mtu > L2CAP_MTU_SIZE)
        p_cfg->mtu = L2CAP_MTU_SIZE;
      p_ccb->peer_cfg.mtu = p_cfg->mtu;
      p_ccb->peer_cfg.mtu_present = TRUE;
      p_ccb->peer_cfg_bits |= L2CAP_CH_CFG_MASK_MTU;
    }
  } else if (p_ccb->peer_cfg_bits & L2CAP_CH_CFG_MASK_MTU) {
    p_cfg->mtu_present = TRUE;
    p_cfg->mtu = p_ccb->peer_cfg.mtu;
  }

  if (p_cfg->flush_to_present) {
    if (p_cfg->flush_to == 0) {
      p_cfg->flush_to = 0xFFFF;
      flush_ok = FALSE;
    } else {
      p_ccb->peer_cfg.flush_to = p_cfg->flush_to;
      p_ccb->peer_cfg.flush_to_present = TRUE;
      p_ccb->peer_cfg_bits |= L2CAP_CH_CFG_MASK_FLUSH_TO;
    }
  } else if (p_ccb->peer_cfg_bits & L2CAP_CH_CFG_MASK_FLUSH_TO) {
    p_cfg->flush_to_present = TRUE;
    p_cfg->flush_to = p_ccb->peer_cfg.flush_to;
  }

  if (p_cfg->qos_present) {
    if (p_cfg->qos.service_type > L2CAP_QOS_SERVICE_TYPE_MAX) {
      p_cfg->qos.service_type = L2CAP_QOS_SERVICE_TYPE_DEFAULT;
      qos_ok = FALSE;
    } else {
      p_ccb->peer_cfg.qos = p_cfg->qos;
      p_ccb->peer_cfg.qos_present = TRUE;
      p_ccb->peer_cfg_bits |= L2CAP_CH_CFG_MASK_QOS;
    }
  } else if (p_ccb->peer_cfg_bits & L2CAP_CH_CFG_MASK_QOS) {
    p_cfg->qos_present = TRUE;
    p_cfg->qos = p_ccb->peer_cfg.qos;
  }

  UINT8 fcr_status = l2c_fcr_process_peer_cfg_req(p_ccb, p_cfg);
  if (fcr_status == L2CAP_PEER_CFG_DISCONNECT) {
    p_cfg->result = L2CAP_CFG_FAILED_NO_REASON;
    p_cfg->mtu_present = FALSE;
    p_cfg->qos_present = FALSE;
    p_cfg->flush_to_present = FALSE;
    return L2CAP_PEER_CFG_DISCONNECT;
  }
  if (mtu_ok && flush_ok && qos_ok && fcr_status == L2CAP_PEER_CFG_OK) {
    if (p_ccb->p_lcb != NULL)
      l2cu_adjust_out_mps(p_ccb);
    return L2CAP_PEER_CFG_OK;
  }
  /* Answer with only the unacceptable options and their suggestions. */
  p_cfg->result = L2CAP_CFG_UNACCEPTABLE_PARAMS;
  if (mtu_ok)
    p_cfg->mtu_present = FALSE;
  if (flush_ok)
    p_cfg->flush_to_present = FALSE;
  if (qos_ok)
    p_cfg->qos_present = FALSE;
  if (fcr_status == L2CAP_PEER_CFG_OK)
    p_cfg->fcr_present = FALSE;
  return L2CAP_PEER_CFG_UNACCEPTABLE;
}

void l2cu_process_peer_cfg_rsp(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg) {
  if (p_cfg->qos_present && p_ccb->our_cfg.qos_present)
    p_ccb->our_cfg.qos = p_cfg->qos;
  if (p_cfg->fcr_present) {
    if (p_cfg->fcr.mode == L2CAP_FCR_ERTM_MODE) {
      p_ccb->peer_cfg.fcr.rtrans_tout = p_cfg->fcr.rtrans_tout;
      p_ccb->peer_cfg.fcr.mon_tout = p_cfg->fcr.mon_tout;
    }
    UINT8 win = p_cfg->fcr.tx_win_sz < p_ccb->our_cfg.fcr.tx_win_sz ? p_cfg->fcr.tx_win_sz
                                                                    : p_ccb->our_cfg.fcr.tx_win_sz;
    p_ccb->fcrb.max_held_acks = (UINT8)(win / L2CAP_MAX_HELD_ACKS_DIV);
    L2CAP_TRACE_DEBUG(
        "l2cu_process_peer_cfg_rsp(): peer tx_win_sz: %d, our tx_win_sz: %d, max_held_acks: %d",
        p_cfg->fcr.tx_win_sz, p_ccb->our_cfg.fcr.tx_win_sz, p_ccb->fcrb.max_held_acks);
  }
}

BOOLEAN l2c_fcr_renegotiate_chan(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg) {
  if (!p_cfg->fcr_present || p_cfg->result != L2CAP_CFG_UNACCEPTABLE_PARAMS ||
      (p_ccb->config_done & RECONFIG_FLAG) || p_cfg->fcr.mode == p_ccb->our_cfg.fcr.mode)
    return FALSE;

  UINT8 peer_mode = p_cfg->fcr.mode;
  UINT8 allowed = p_ccb->ertm_info.allowed_modes;
  if (p_ccb->fcr_cfg_tries > 0)
    p_ccb->fcr_cfg_tries--;
  if (p_ccb->fcr_cfg_tries == 0) {
    p_cfg->result = L2CAP_CFG_FAILED_NO_REASON;
    L2CAP_TRACE_WARNING("l2c_fcr_renegotiate_chan (Max retries exceeded)");
  }

  BOOLEAN can_renegotiate = FALSE;
  UINT8 new_mode = p_ccb->our_cfg.fcr.mode;
  if (p_ccb->our_cfg.fcr.mode == L2CAP_FCR_ERTM_MODE) {
    if (allowed & L2CAP_FCR_CHAN_OPT_BASIC) {
      new_mode = L2CAP_FCR_BASIC_MODE;
      can_renegotiate = TRUE;
    }
  } else if (p_ccb->our_cfg.fcr.mode == L2CAP_FCR_STREAM_MODE) {
    if (peer_mode == L2CAP_FCR_ERTM_MODE && (allowed & L2CAP_FCR_CHAN_OPT_ERTM)) {
      L2CAP_TRACE_DEBUG("l2c_fcr_renegotiate_chan(Trying ERTM)");
      new_mode = L2CAP_FCR_ERTM_MODE;
      can_renegotiate = TRUE;
    } else if (allowed & L2CAP_FCR_CHAN_OPT_BASIC) {
      new_mode = L2CAP_FCR_BASIC_MODE;
      can_renegotiate = TRUE;
    }
  }
  if (!can_renegotiate) {
    L2CAP_TRACE_WARNING("L2C CFG:  Channels incompatible (local %d, peer %d)",
                        p_ccb->our_cfg.fcr.mode, peer_mode);
    l2cu_disconnect_chnl(p_ccb);
    return FALSE;
  }
  if (new_mode == L2CAP_FCR_BASIC_MODE) {
    L2CAP_TRACE_DEBUG("l2c_fcr_renegotiate_chan(Trying Basic)");
    p_ccb->our_cfg.fcs_present = FALSE;
    p_ccb->our_cfg.ext_flow_spec_present = FALSE;
    if (p_cfg->mtu_present && p_cfg->mtu > L2CAP_MTU_SIZE) {
      L2CAP_TRACE_WARNING("L2CAP - adjust MTU: %u too large", p_cfg->mtu);
      p_cfg->mtu = L2CAP_MTU_SIZE;
    }
  }
  p_ccb->our_cfg.fcr.mode = new_mode;
  p_ccb->our_cfg.fcr_present = TRUE;
  l2cu_process_our_cfg_req(p_ccb, &p_ccb->our_cfg);
  l2cu_send_peer_config_req(p_ccb, &p_ccb->our_cfg);
  btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_L2CAP_CHNL, L2CAP_CHNL_CFG_TIMEOUT);
  return TRUE;
}

/* Our timeouts when the response must carry a retransmission option. */
static void l2c_fcr_set_our_timeouts(tL2C_CCB *p_ccb) {
  if (p_ccb->our_cfg.fcr.mode == L2CAP_FCR_ERTM_MODE ||
      p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_ERTM_MODE) {
    p_ccb->our_cfg.fcr.rtrans_tout = L2CAP_ERTM_RETRANS_TOUT;
    p_ccb->our_cfg.fcr.mon_tout = L2CAP_ERTM_MONITOR_TOUT;
  } else {
    p_ccb->our_cfg.fcr.rtrans_tout = 0;
    p_ccb->our_cfg.fcr.mon_tout = 0;
  }
  L2CAP_TRACE_DEBUG("l2c_fcr_adj_monitor_retran_timeout: mon_tout:%d, rtrans_tout:%d",
                    p_ccb->our_cfg.fcr.mon_tout, p_ccb->our_cfg.fcr.rtrans_tout);
}

void l2c_fcr_adj_monitor_retran_timeout(tL2C_CCB *p_ccb) {
  if (p_ccb->out_cfg_fcr_present)
    l2c_fcr_set_our_timeouts(p_ccb);
}

void l2c_fcr_adj_our_rsp_options(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg) {
  p_cfg->fcr_present = p_ccb->out_cfg_fcr_present;
  if (!p_cfg->fcr_present)
    return;
  l2c_fcr_set_our_timeouts(p_ccb);
  p_cfg->fcr.mode = p_ccb->peer_cfg.fcr.mode;
  p_cfg->fcr.tx_win_sz = p_ccb->peer_cfg.fcr.tx_win_sz;
  p_cfg->fcr.max_transmit = p_ccb->peer_cfg.fcr.max_transmit;
  p_cfg->fcr.rtrans_tout = p_ccb->our_cfg.fcr.rtrans_tout;
  p_cfg->fcr.mon_tout = p_ccb->our_cfg.fcr.mon_tout;
  p_cfg->fcr.mps = p_ccb->peer_cfg.fcr.mps;
}

void l2cu_process_our_cfg_rsp(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg) {
  if (p_cfg->qos_present) {
    if (p_ccb->peer_cfg.qos_present)
      p_ccb->peer_cfg.qos = p_cfg->qos;
    else
      p_cfg->qos_present = FALSE;
  }
  l2c_fcr_adj_our_rsp_options(p_ccb, p_cfg);
}
