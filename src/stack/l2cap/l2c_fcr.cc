/* L2CAP configuration negotiation: what our request may ask for, what is accepted from the
 * peer's request (or answered unacceptable with a suggestion, or ends the channel), what the
 * answers change, the choice and renegotiation of the channel mode, and the values derived
 * from the outcome (outgoing PDU size, acknowledgement threshold, timeouts, FCS, flush). */
#include "gki/gki.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"

// The MPS our request carries when it left that field at 0 and its mode is not basic.
#define L2CAP_DEFAULT_ERM_MPS 1010
#define L2CAP_MPS_OVER_BR_EDR 1679
// Bytes of a transmit pool buffer that the payload of a frame cannot use: the segment offset of
// 15, the 2 bytes of the FCS and the 8 that l2c_fcr_clone_buf counts for the buffer header add up
// to 25.
#define L2CAP_FCR_MPS_OVERHEAD 25
// An acknowledgement may be held back for up to a third of the window, so that it reaches the
// sender well before its window is used up.
#define L2CAP_MAX_HELD_ACKS_DIV 3
#define L2CAP_BASEBAND_OVERHEAD 10
// Both timeouts are in milliseconds; l2c_fcr_start_timer divides them by 10 to get timer ticks.
#define L2CAP_ERTM_RETRANS_TOUT 2000
#define L2CAP_ERTM_MONITOR_TOUT 12000
// Flush timeouts from this many milliseconds upwards are kept in the link block but not written to
// the controller. 1279 ms still gives 2047 slots, the largest value the HCI command takes.
#define L2CAP_FLUSH_TOUT_TO_CONTROLLER 1280
#define L2CAP_QOS_SERVICE_TYPE_MAX 2
#define L2CAP_QOS_SERVICE_TYPE_DEFAULT 1
#define L2CAP_FCR_MAX_TX_WINDOW 63 /* frames are numbered modulo 64 */

/* The FCS option of an accepted request of one side (`side`: 0x01 ours, 0x02 the peer's): each
 * configuration decides it again, and frames go without an FCS only while both sides' latest
 * options leave it out. */
static void take_fcs_option(tL2C_CCB *p_ccb, UINT8 side, UINT8 fcs) {
  if (fcs == L2CAP_CFG_FCS_BYPASS)
    p_ccb->bypass_fcs |= side;
  else
    p_ccb->bypass_fcs &= (UINT8)~side;
}

// Removes from allowed_modes what the peer's feature mask does not offer and returns what is left.
// The change is lasting: the judgement of the peer's request and a later renegotiation work with
// the narrowed set. The basic bit is not touched, so 0 comes back only when basic was not allowed
// in the first place.
UINT8 l2c_fcr_chk_chan_modes(tL2C_CCB *p_ccb) {
  tL2C_LCB *p_lcb = p_ccb->p_lcb;
  // Without a link block the peer counts as having no extended features, which takes away both
  // retransmission and streaming.
  UINT32 fea = p_lcb != NULL ? p_lcb->peer_ext_fea : 0;
  if (!(fea & L2CAP_EXTFEA_ENH_RETRANS))
    p_ccb->ertm_info.allowed_modes &= ~L2CAP_FCR_CHAN_OPT_ERTM;
  if (!(fea & L2CAP_EXTFEA_STREAM_MODE))
    p_ccb->ertm_info.allowed_modes &= ~L2CAP_FCR_CHAN_OPT_STREAM;
  if (p_ccb->ertm_info.allowed_modes == 0)
    L2CAP_TRACE_WARNING("L2CAP - Peer does not support our desired channel types");
  return p_ccb->ertm_info.allowed_modes;
}

static BOOLEAN adj_our_req_mode(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg);

// Adjusts our request in place before it is sent. FALSE means that it must not be sent; in one of
// those cases, when no mode is left in common, the channel is already being disconnected as well.
BOOLEAN l2c_fcr_adj_our_req_options(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg) {
  // The mode has to be settled before the window is looked at, because the helper may turn a
  // streaming request into an ERTM one, whose window then needs the limits below.
  if (!adj_our_req_mode(p_ccb, p_cfg))
    return FALSE;
  /* Our receive window, as the peer's, stays within what sequence numbers modulo 64 tell
   * apart, and lets at least one frame come. */
  if (p_cfg->fcr.mode == L2CAP_FCR_ERTM_MODE) {
    // A window of 100 becomes 63 and one of 0 becomes 1. With 0, process_i_frame would take every
    // frame that is out of sequence for a duplicate, since it compares the distance with this
    // window.
    if (p_cfg->fcr.tx_win_sz > L2CAP_FCR_MAX_TX_WINDOW)
      p_cfg->fcr.tx_win_sz = L2CAP_FCR_MAX_TX_WINDOW;
    else if (p_cfg->fcr.tx_win_sz == 0)
      p_cfg->fcr.tx_win_sz = 1;
  }
  return TRUE;
}

// Settles the mode of our request: a reconfiguration is held to the mode in force, while a first
// configuration starts from the preferred mode and steps down to what the peer's features allow.
// The MTU and MPS are then checked against our receive buffers, but only for modes other than
// basic.
static BOOLEAN adj_our_req_mode(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg) {
  tL2CAP_ERTM_INFO *p_ertm = &p_ccb->ertm_info;
  if (p_ccb->config_done & RECONFIG_FLAG) {
    /* A reconfiguration keeps the mode of the open channel: a request without the option asks
     * for no change (our values of the mode stay), one naming another mode is not made. */
    if (!p_cfg->fcr_present) {
      // The values in force are copied in, so that the window check of the caller looks at the
      // real mode and not at whatever the request held.
      p_cfg->fcr = p_ccb->our_cfg.fcr;
      return TRUE;
    }
    if (p_cfg->fcr.mode != p_ccb->our_cfg.fcr.mode) {
      L2CAP_TRACE_WARNING("l2c_fcr_adj_our_req_options - mode %u cannot replace mode %u",
                          p_cfg->fcr.mode, p_ccb->our_cfg.fcr.mode);
      return FALSE;
    }
    return TRUE;
  }
  // The preferred mode of the channel wins over the mode named in the request; the difference is
  // only logged.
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
  // A request without the option asks for no special mode, so the peer's features are not
  // consulted and allowed_modes stays as it is.
  if (!p_cfg->fcr_present || (p_ccb->config_done & RECONFIG_FLAG))
    return TRUE;

  if (l2c_fcr_chk_chan_modes(p_ccb) == 0) {
    l2cu_disconnect_chnl(p_ccb);
    return FALSE;
  }
  // The narrowing above may have left basic alone. The request then goes out without any mode
  // option, and l2cu_process_our_cfg_req sets the mode to basic because the option is absent.
  if (p_ertm->allowed_modes == L2CAP_FCR_CHAN_OPT_BASIC) {
    p_cfg->fcr_present = FALSE;
    p_cfg->fcs_present = FALSE;
    p_cfg->ext_flow_spec_present = FALSE;
  } else {
    // This test comes before the ERTM one so that the mode put in place of streaming is itself
    // checked against the allowed set.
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
    // An SDU of the MTU we announce has to fit our receive size. The request is refused here, not
    // cut down, and the channel itself is left alone.
    if (p_cfg->mtu_present && p_cfg->mtu > p_ccb->max_rx_mtu) {
      L2CAP_TRACE_WARNING("L2CAP - MTU: %u  larger than buf size: %u", p_cfg->mtu,
                          p_ccb->max_rx_mtu);
      return FALSE;
    }
    if (p_cfg->fcr.mps == 0)
      p_cfg->fcr.mps = L2CAP_DEFAULT_ERM_MPS;
    // This check runs before the cap below and also covers the default. With a max_rx_mtu of 1700
    // an MPS of 1800 is refused, while with a max_rx_mtu of 2000 the same MPS passes and is then
    // capped to 1679.
    if (p_cfg->fcr.mps > p_ccb->max_rx_mtu) {
      L2CAP_TRACE_WARNING("L2CAP - MPS  %u  invalid  MTU: %u", p_cfg->fcr.mps, p_ccb->max_rx_mtu);
      return FALSE;
    }
    if (p_cfg->fcr.mps > L2CAP_MPS_OVER_BR_EDR)
      p_cfg->fcr.mps = L2CAP_MPS_OVER_BR_EDR;
  } else {
    // Basic frames carry no FCS and no extended flow specification, so these options must not go
    // out with them.
    p_cfg->fcs_present = FALSE;
    p_cfg->ext_flow_spec_present = FALSE;
  }
  return TRUE;
}

// Records in our_cfg what the request asks for and removes from p_cfg the options that should not
// be sent. p_cfg may be our_cfg itself, as in l2c_fcr_renegotiate_chan; every write to p_cfg then
// changes the stored configuration too.
void l2cu_process_our_cfg_req(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg) {
  tL2C_LCB *p_lcb = p_ccb->p_lcb;
  // The stored flag matters later: l2cu_process_peer_cfg_rsp takes QoS values from an answer only
  // when we asked for QoS.
  if (p_cfg->qos_present) {
    p_ccb->our_cfg.qos = p_cfg->qos;
    p_ccb->our_cfg.qos_present = TRUE;
  }
  if (p_cfg->fcr_present) {
    if (p_cfg->fcr.mode != L2CAP_FCR_BASIC_MODE) {
      // A request leaves the timeouts at 0. Our values are chosen when we answer the peer
      // (l2c_fcr_set_our_timeouts), and the peer's arrive in its response.
      p_cfg->fcr.rtrans_tout = 0;
      p_cfg->fcr.mon_tout = 0;
    }
    if (p_cfg->fcr.mode == L2CAP_FCR_BASIC_MODE) {
      // Clearing the whole option also sets its mode to 0, which is copied to our_cfg below. This
      // works because 0 is the number of the basic mode.
      memset(&p_cfg->fcr, 0, sizeof(tL2CAP_FCR_OPTS));
      p_ccb->fcrb.max_held_acks = 0;
    } else if (p_cfg->fcr.mode == L2CAP_FCR_STREAM_MODE) {
      p_cfg->fcr.tx_win_sz = 0;
      p_cfg->fcr.max_transmit = 0;
      p_ccb->fcrb.max_held_acks = 0;
    } else {
      // A window of 10 gives 3: process_i_frame delays the acknowledgement while fewer than 3
      // frames are unacknowledged. A window of 1 or 2 gives 0, so that no acknowledgement is
      // delayed on this ground.
      p_ccb->fcrb.max_held_acks = (UINT8)(p_cfg->fcr.tx_win_sz / L2CAP_MAX_HELD_ACKS_DIV);
    }
    // Of the whole option only the mode is stored here. The window, the transmission limit and the
    // MPS in our_cfg keep their values, unless p_cfg is our_cfg.
    p_ccb->our_cfg.fcr.mode = p_cfg->fcr.mode;
  } else if (!(p_ccb->config_done & RECONFIG_FLAG)) {
    /* Without the option a first configuration is basic; a reconfiguration keeps the mode. */
    p_cfg->fcr.mode = L2CAP_FCR_BASIC_MODE;
    p_ccb->our_cfg.fcr.mode = L2CAP_FCR_BASIC_MODE;
  }
  /* The FCS option counts in the modes that carry an FCS, with a peer that may leave it out. */
  if (p_ccb->our_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE || p_lcb == NULL ||
      !(p_lcb->peer_ext_fea & L2CAP_EXTFEA_NO_CRC))
    p_cfg->fcs_present = FALSE;
  else if (p_cfg->fcs_present)
    take_fcs_option(p_ccb, 0x01, p_cfg->fcs);
  p_ccb->our_cfg.fcr_present = p_cfg->fcr_present;

  if (p_cfg->flush_to_present) {
    // 0 and the default say nothing that the peer does not assume already, so the option is left
    // out and the stored value is not changed.
    if (p_cfg->flush_to == 0 || p_cfg->flush_to == L2CAP_DEFAULT_FLUSH_TO) {
      p_cfg->flush_to_present = FALSE;
    } else {
      p_ccb->our_cfg.flush_to = p_cfg->flush_to;
      // The link has one flush timeout for all of its channels, so it only ever goes down here, to
      // the shortest that one of them asks for.
      if (p_lcb != NULL && p_cfg->flush_to < p_lcb->link_flush_tout) {
        p_lcb->link_flush_tout = p_cfg->flush_to;
        if (p_cfg->flush_to < L2CAP_FLUSH_TOUT_TO_CONTROLLER) {
          // Converts milliseconds to baseband slots of 0.625 ms, that is times 8/5: 100 ms gives
          // 803 / 5 = 160 slots, and 1 ms gives 11 / 5 = 2.
          UINT16 slots = (UINT16)(((UINT32)p_cfg->flush_to * 8 + 3) / 5);
          btsnd_hcic_write_auto_flush_tout(p_lcb->handle, slots);
        }
      }
    }
  }
}

// Judges the mode part of the peer's request. On acceptance the values, adjusted where needed, are
// stored in peer_cfg; on a refusal p_cfg is overwritten with our suggestion. One refusal is
// granted, and the next one ends the channel, so that two sides that cannot agree do not go on
// forever. The peer's MTU must be in peer_cfg before the call, as the MPS is limited by it.
UINT8 l2c_fcr_process_peer_cfg_req(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg) {
  if (p_ccb->p_lcb != NULL)
    p_ccb->p_lcb->w4_info_rsp = FALSE;
  // A request without the option asks for basic mode, at least on a first configuration.
  UINT8 peer_mode = p_cfg->fcr_present ? p_cfg->fcr.mode : L2CAP_FCR_BASIC_MODE;
  UINT8 preferred = p_ccb->ertm_info.preferred_mode;
  UINT8 allowed = p_ccb->ertm_info.allowed_modes;
  L2CAP_TRACE_EVENT(
      "l2c_fcr_process_peer_cfg_req() CFG fcr_present:%d fcr.mode:%d CCB FCR mode:%d "
      "preferred: %u allowed:%u",
      p_cfg->fcr_present, p_cfg->fcr.mode, p_ccb->our_cfg.fcr.mode, preferred, allowed);

  enum { ACCEPT, REJECT_ONCE, DISCONNECT } outcome;
  if (p_ccb->config_done & RECONFIG_FLAG) {
    /* A reconfiguration never changes the mode of the open channel (its queued data is made
     * for that mode): a request without the option keeps it, one naming another mode is
     * refused with the mode in force. */
    if (!p_cfg->fcr_present) {
      p_ccb->out_cfg_fcr_present = FALSE;
      // The FCS choice can change without a mode option, but it has a meaning only when the mode
      // in force carries an FCS.
      if (p_cfg->fcs_present && p_ccb->peer_cfg.fcr.mode != L2CAP_FCR_BASIC_MODE)
        take_fcs_option(p_ccb, 0x02, p_cfg->fcs);
      return L2CAP_PEER_CFG_OK;
    }
    if (peer_mode != p_ccb->peer_cfg.fcr.mode) {
      L2CAP_TRACE_WARNING("L2CAP - reconfiguration to mode %u refused, mode %u in force", peer_mode,
                          p_ccb->peer_cfg.fcr.mode);
      p_cfg->fcr = p_ccb->peer_cfg.fcr;
      // The same flag is shared with the refusals of a first configuration below, so one refusal
      // of either kind uses up the single suggestion.
      if (p_ccb->peer_cfg_already_rejected)
        return L2CAP_PEER_CFG_DISCONNECT;
      p_ccb->peer_cfg_already_rejected = TRUE;
      return L2CAP_PEER_CFG_UNACCEPTABLE;
    }
  }
  if (peer_mode == L2CAP_FCR_BASIC_MODE) {
    // Where basic is not allowed, the peer gets no suggestion: the channel ends at once.
    outcome = (allowed & L2CAP_FCR_CHAN_OPT_BASIC) ? ACCEPT : DISCONNECT;
  } else if (peer_mode == preferred) {
    outcome = ACCEPT;
  } else if (peer_mode != L2CAP_FCR_ERTM_MODE && peer_mode != L2CAP_FCR_STREAM_MODE) {
    // The peer named a mode other than basic, ERTM and streaming. The suggestion is our own mode
    // with our window and transmission limit.
    outcome = REJECT_ONCE;
    p_cfg->fcr.mode = p_ccb->our_cfg.fcr.mode;
    p_cfg->fcr.tx_win_sz = p_ccb->our_cfg.fcr.tx_win_sz;
    p_cfg->fcr.max_transmit = p_ccb->our_cfg.fcr.max_transmit;
  } else if (preferred == L2CAP_FCR_ERTM_MODE) {
    // The peer can only have asked for streaming here, since ERTM equals the preferred mode and
    // was accepted above.
    outcome = REJECT_ONCE;
    p_cfg->fcr.mode = p_ccb->our_cfg.fcr.mode;
    p_cfg->fcr.tx_win_sz = p_ccb->our_cfg.fcr.tx_win_sz;
    p_cfg->fcr.max_transmit = p_ccb->our_cfg.fcr.max_transmit;
  } else if (preferred == L2CAP_FCR_BASIC_MODE) {
    outcome = REJECT_ONCE;
    // A cleared option is a suggestion of basic mode, whose number is 0 and which uses none of the
    // other fields.
    memset(&p_cfg->fcr, 0, sizeof(tL2CAP_FCR_OPTS));
    p_ccb->our_cfg.fcr.rtrans_tout = 0;
    p_ccb->our_cfg.fcr.mon_tout = 0;
    p_ccb->our_cfg.fcr.mps = 0;
  } else if (peer_mode == L2CAP_FCR_ERTM_MODE) {
    // We would prefer streaming, but an ERTM request is taken when that mode is still in the
    // allowed set.
    outcome = (allowed & L2CAP_FCR_CHAN_OPT_ERTM) ? ACCEPT : DISCONNECT;
  } else {
    outcome = DISCONNECT;
  }

  /* The peer's window bounds the frames we leave unacknowledged. Numbered modulo 64, at most
   * 63 can be told apart: a larger window is taken as 63, which our answer tells the peer. A
   * window of 0 would never let a frame go: our answer suggests our own window instead (1
   * while we have none yet). */
  if (outcome == ACCEPT && p_cfg->fcr_present && p_cfg->fcr.mode == L2CAP_FCR_ERTM_MODE) {
    if (p_cfg->fcr.tx_win_sz > L2CAP_FCR_MAX_TX_WINDOW) {
      L2CAP_TRACE_WARNING("L2CAP - peer's tx window %u taken as %u", p_cfg->fcr.tx_win_sz,
                          L2CAP_FCR_MAX_TX_WINDOW);
      p_cfg->fcr.tx_win_sz = L2CAP_FCR_MAX_TX_WINDOW;
    } else if (p_cfg->fcr.tx_win_sz == 0) {
      UINT8 ours = p_ccb->our_cfg.fcr.tx_win_sz;
      outcome = REJECT_ONCE;
      // With our own window at 10, a peer that asked for 0 is told 10. A window of ours outside 1
      // to 63 is not passed on and 1 is suggested instead.
      p_cfg->fcr.tx_win_sz = (ours >= 1 && ours <= L2CAP_FCR_MAX_TX_WINDOW) ? ours : 1;
    }
  }

  if (outcome == REJECT_ONCE) {
    if (p_ccb->peer_cfg_already_rejected)
      return L2CAP_PEER_CFG_DISCONNECT;
    p_ccb->peer_cfg_already_rejected = TRUE;
    return L2CAP_PEER_CFG_UNACCEPTABLE;
  }
  if (outcome == DISCONNECT)
    return L2CAP_PEER_CFG_DISCONNECT;

  // This flag decides whether our answer carries the mode option; l2c_fcr_adj_our_rsp_options and
  // l2c_fcr_adj_monitor_retran_timeout read it later. It starts as FALSE and is set again below
  // for the modes that need the option.
  p_ccb->out_cfg_fcr_present = FALSE;
  if (!p_cfg->fcr_present) {
    memset(&p_ccb->peer_cfg.fcr, 0, sizeof(tL2CAP_FCR_OPTS));
    return L2CAP_PEER_CFG_OK;
  }
  // Basic mode named outright is stored like the silent kind, but marked as configured. An FCS
  // option next to it is ignored, and our answer carries no mode option.
  if (p_cfg->fcr.mode == L2CAP_FCR_BASIC_MODE) {
    p_ccb->peer_cfg.fcr = p_cfg->fcr;
    p_ccb->peer_cfg_bits |= L2CAP_CH_CFG_MASK_FCR;
    return L2CAP_PEER_CFG_OK;
  }
  if (p_cfg->fcs_present) {
    p_ccb->peer_cfg.fcs = p_cfg->fcs;
    p_ccb->peer_cfg_bits |= L2CAP_CH_CFG_MASK_FCS;
    take_fcs_option(p_ccb, 0x02, p_cfg->fcs);
  }
  // The largest payload for which our transmit pool can hold a frame. Buffers of 1000 bytes allow
  // 975.
  UINT16 max_mps =
      (UINT16)(GKI_get_pool_bufsize(p_ccb->ertm_info.fcr_tx_pool_id) - L2CAP_FCR_MPS_OVERHEAD);
  // An MPS of 0 or one above the peer's MTU is replaced by that MTU, because no SDU we send would
  // need a larger frame. The changed value is reported back in our answer.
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
  // Stored after all adjustments, since l2cu_adjust_out_mps works out the sending size from this
  // copy and the response repeats it.
  p_ccb->peer_cfg.fcr = p_cfg->fcr;
  p_ccb->peer_cfg_bits |= L2CAP_CH_CFG_MASK_FCR;
  return L2CAP_PEER_CFG_OK;
}

// Chooses the payload size of outgoing frames so that it fills whole baseband packets where
// possible. With a packet size of 1021 the room is 1011: a peer MPS of 900 is used as it is, while
// one of 2500 becomes 2 * 1011 = 2022. The link block must exist; the caller checks that.
void l2cu_adjust_out_mps(tL2C_CCB *p_ccb) {
  UINT16 packet_size = btm_get_max_packet_size(p_ccb->p_lcb->remote_bd_addr);
  // With a packet size of 10 the room would be 0 and the division below would fail; with less, the
  // unsigned subtraction would wrap. The peer's MPS is then used unchanged.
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

// Checks each option of the peer's request by itself and turns p_cfg into our answer. An
// acceptable option is stored in peer_cfg at once, even when another one in the same request is
// refused. If everything is accepted the answer repeats the values; otherwise it names just the
// refused options with a suggestion for each.
UINT8 l2cu_process_peer_cfg_req(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg) {
  BOOLEAN mtu_ok = TRUE, qos_ok = TRUE, flush_ok = TRUE;
  if (!p_cfg->fcr_present)
    p_cfg->fcr.mode = L2CAP_FCR_BASIC_MODE;
  /* Without the retransmission option the peer's MTU is held to what one buffer takes, unless
   * the request reconfigures a channel whose mode in force (which it keeps) segments. */
  BOOLEAN hold_mtu = !p_cfg->fcr_present && (!(p_ccb->config_done & RECONFIG_FLAG) ||
                                             p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE);

  if (p_cfg->mtu_present) {
    // Below the minimum the option is refused with the minimum as the suggestion, and the stored
    // MTU stays as it was.
    if (p_cfg->mtu < L2CAP_MIN_MTU) {
      p_cfg->mtu = L2CAP_MIN_MTU;
      mtu_ok = FALSE;
    } else {
      // Too large an MTU is not refused: it is cut down, stored and reported to the peer in the
      // answer.
      if (hold_mtu && p_cfg->mtu > L2CAP_MTU_SIZE)
        p_cfg->mtu = L2CAP_MTU_SIZE;
      p_ccb->peer_cfg.mtu = p_cfg->mtu;
      p_ccb->peer_cfg.mtu_present = TRUE;
      p_ccb->peer_cfg_bits |= L2CAP_CH_CFG_MASK_MTU;
    }
  } else if (p_ccb->peer_cfg_bits & L2CAP_CH_CFG_MASK_MTU) {
    // The peer need not repeat an option that we accepted earlier. The stored value goes into the
    // answer, so that it states what is in force. The flush timeout and QoS below are treated the
    // same way.
    p_cfg->mtu_present = TRUE;
    p_cfg->mtu = p_ccb->peer_cfg.mtu;
  }

  if (p_cfg->flush_to_present) {
    if (p_cfg->flush_to == 0) {
      // A timeout of 0 cannot be met. The suggestion 0xFFFF stands for no flushing at all.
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
    // Service types run from 0 to 2; a larger one is answered with a suggestion of 1, best effort.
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

  // This has to follow the MTU step, because the MPS of the peer is limited by the MTU that was
  // just stored.
  UINT8 fcr_status = l2c_fcr_process_peer_cfg_req(p_ccb, p_cfg);
  if (fcr_status == L2CAP_PEER_CFG_DISCONNECT) {
    p_cfg->result = L2CAP_CFG_FAILED_NO_REASON;
    // A failing answer carries no suggestions, so the options filled in above are taken out again.
    p_cfg->mtu_present = FALSE;
    p_cfg->qos_present = FALSE;
    p_cfg->flush_to_present = FALSE;
    return L2CAP_PEER_CFG_DISCONNECT;
  }
  if (mtu_ok && flush_ok && qos_ok && fcr_status == L2CAP_PEER_CFG_OK) {
    // The sending size depends on the MPS stored by the mode step, so it is worked out again after
    // each request that is accepted in full.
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

// Takes over what the peer's answer to our request changes: the QoS values, its two timeouts, and
// the number of frames we may leave unacknowledged.
void l2cu_process_peer_cfg_rsp(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg) {
  if (p_cfg->qos_present && p_ccb->our_cfg.qos_present)
    p_ccb->our_cfg.qos = p_cfg->qos;
  if (p_cfg->fcr_present) {
    if (p_cfg->fcr.mode == L2CAP_FCR_ERTM_MODE) {
      p_ccb->peer_cfg.fcr.rtrans_tout = p_cfg->fcr.rtrans_tout;
      p_ccb->peer_cfg.fcr.mon_tout = p_cfg->fcr.mon_tout;
    }
    // The smaller window counts. With ours at 10 and an answer of 6 the threshold becomes 2
    // instead of 3; holding back for longer than the sender's window lasts would stall it until
    // the acknowledgement timer expires.
    UINT8 win = p_cfg->fcr.tx_win_sz < p_ccb->our_cfg.fcr.tx_win_sz ? p_cfg->fcr.tx_win_sz
                                                                    : p_ccb->our_cfg.fcr.tx_win_sz;
    p_ccb->fcrb.max_held_acks = (UINT8)(win / L2CAP_MAX_HELD_ACKS_DIV);
    L2CAP_TRACE_DEBUG(
        "l2cu_process_peer_cfg_rsp(): peer tx_win_sz: %d, our tx_win_sz: %d, max_held_acks: %d",
        p_cfg->fcr.tx_win_sz, p_ccb->our_cfg.fcr.tx_win_sz, p_ccb->fcrb.max_held_acks);
  }
}

// Tries another mode after the peer has refused ours. TRUE means that a new request is on its way
// and its answer is awaited. FALSE means that no new request was sent, either because the answer
// is no matter of modes or because no mode is left and the channel is being disconnected.
BOOLEAN l2c_fcr_renegotiate_chan(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg) {
  // An answer naming the mode we already asked for objects to something else, and a
  // reconfiguration may not change the mode at all.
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
  // Modes only step downwards: streaming may go to ERTM or basic, ERTM only to basic, and from
  // basic there is no way on. The search therefore ends after two steps at most. ERTM falls back
  // to basic even if the peer suggested streaming.
  if (p_ccb->our_cfg.fcr.mode == L2CAP_FCR_ERTM_MODE) {
    if (allowed & L2CAP_FCR_CHAN_OPT_BASIC) {
      new_mode = L2CAP_FCR_BASIC_MODE;
      can_renegotiate = TRUE;
    }
  } else if (p_ccb->our_cfg.fcr.mode == L2CAP_FCR_STREAM_MODE) {
    // ERTM is tried only when the peer named it itself; any other suggestion leads straight to
    // basic.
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
  // Passing our_cfg as the request cleans it in place: for basic mode this clears the window, the
  // limits and the acknowledgement threshold left from the mode that failed. It must happen before
  // the request is sent from the same structure.
  l2cu_process_our_cfg_req(p_ccb, &p_ccb->our_cfg);
  l2cu_send_peer_config_req(p_ccb, &p_ccb->our_cfg);
  // The new request gets the full time for an answer, instead of what was left from the one
  // refused.
  btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_L2CAP_CHNL, L2CAP_CHNL_CFG_TIMEOUT);
  return TRUE;
}

/* Our timeouts when the response must carry a retransmission option. */
static void l2c_fcr_set_our_timeouts(tL2C_CCB *p_ccb) {
  // One side with ERTM is enough. The timers of the frame engine run by the mode in peer_cfg but
  // take their lengths from our_cfg, so the values must be there even if our own mode differs.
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

// Builds the mode option of our answer: the peer's window, transmission limit and MPS as stored
// after adjustment, together with our timeouts. These are set just before they are copied, so the
// order of the two matters.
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
    // QoS goes into the answer only if the peer has asked for it at some time.
    if (p_ccb->peer_cfg.qos_present)
      p_ccb->peer_cfg.qos = p_cfg->qos;
    else
      p_cfg->qos_present = FALSE;
  }
  l2c_fcr_adj_our_rsp_options(p_ccb, p_cfg);
}

/* ======================================================================================
 * The frame engine of enhanced retransmission and streaming channels: segmentation,
 * frame check sequence, acknowledgements, recovery by REJ/SREJ and polls, reassembly.
 * ====================================================================================== */

#define L2CAP_FCR_TX_FLAGS_MASK 0x0003
// Layout of the control field, 16 bits sent low byte first. An unsegmented I-frame with TxSeq 5
// and ReqSeq 9 is 0x000A + 0x0900 = 0x090A; an RR poll with the same ReqSeq is 0x0001 + 0x0010 +
// 0x0900 = 0x0911.
#define L2CAP_FCR_SAR_BITS 0xC000
#define L2CAP_FCR_SAR_SHIFT 14
#define L2CAP_FCR_UNSEG 0
#define L2CAP_FCR_START 1
#define L2CAP_FCR_END 2
#define L2CAP_FCR_CONT 3
#define L2CAP_FCR_S_FRAME_BIT 0x0001
#define L2CAP_FCR_TX_SEQ_BITS 0x007E
#define L2CAP_FCR_TX_SEQ_SHIFT 1
#define L2CAP_FCR_F_BIT 0x0080
#define L2CAP_FCR_P_BIT 0x0010
#define L2CAP_FCR_REQ_SEQ_BITS 0x3F00
#define L2CAP_FCR_REQ_SEQ_SHIFT 8
#define L2CAP_FCR_SUP_BITS 0x000C
#define L2CAP_FCR_SUP_SHIFT 2
#define L2CAP_FCR_SUP_RR 0
#define L2CAP_FCR_SUP_REJ 1
#define L2CAP_FCR_SUP_RNR 2
#define L2CAP_FCR_SUP_SREJ 3
// Used as a mask, it makes differences of sequence numbers right across the wrap: from 62 to 2 is
// (2 - 62) & 0x3F = 4.
#define L2CAP_FCR_SEQ_MODULO 0x3F
#define L2CAP_FCR_OVERHEAD 2 /* control field */
#define L2CAP_FCS_LEN 2
#define L2CAP_SDU_LEN_OVERHEAD 2
// An acknowledgement is held back for at most 200 ms.
#define L2CAP_FCR_ACK_TOUT 20 /* ticks of 10 ms */
// Room kept in front of a segment: 2 bytes for the SDU length, 4 for the basic header and 2 for
// the control field. The 7 left over serve the headers added below this layer.
#define L2CAP_FCR_SEG_OFFSET 15
#define L2CAP_FCR_POOL_MAX_USE 90
// Both side bits of bypass_fcs, 0x01 for ours and 0x02 for the peer's.
#define L2CAP_NO_FCS 3

/* CRC-16 with generator x^16 + x^15 + x^2 + 1, least significant bit first. */
namespace {
// Holds the CRC of each single byte value, worked out at compile time. Eight shift steps make up
// one entry; entry 1, for example, ends as 0xC0C1. 0xA001 is the generator with its bits reversed,
// as the lowest bit comes first.
struct FcsTable {
  UINT16 v[256];
  // The array is cleared first because a constexpr constructor may otherwise not leave members
  // uninitialised before the loop fills them.
  constexpr FcsTable() : v() {
    for (int i = 0; i < 256; i++) {
      UINT16 c = (UINT16)i;
      for (int b = 0; b < 8; b++)
        c = (UINT16)((c & 1) ? (c >> 1) ^ 0xA001 : c >> 1);
      v[i] = c;
    }
  }
};
constexpr FcsTable kFcsTable;
}  // namespace

// Continues a CRC over icnt more bytes, so a message can be checked in pieces by passing the last
// result back in. Zero bytes return icrc unchanged.
UINT16 l2c_fcr_updcrc(UINT16 icrc, UINT8 *icp, UINT16 icnt) {
  UINT16 crc = icrc;
  for (UINT16 i = 0; i < icnt; i++)
    crc = (UINT16)((crc >> 8) ^ kFcsTable.v[(crc ^ icp[i]) & 0xFF]);
  return crc;
}

// Covers everything from the basic header onwards. The header length and the control field must
// have their final values before this is called.
UINT16 l2c_fcr_tx_get_fcs(BT_HDR *p_buf) {
  return l2c_fcr_updcrc(0, (UINT8 *)(p_buf + 1) + p_buf->offset, p_buf->len);
}

// On receipt, offset is already past the basic header, which the sender included in the FCS; so
// the range starts that much earlier. The FCS itself must have been cut off len before the call.
UINT16 l2c_fcr_rx_get_fcs(BT_HDR *p_buf) {
  return l2c_fcr_updcrc(0, (UINT8 *)(p_buf + 1) + p_buf->offset - L2CAP_PKT_OVERHEAD,
                        (UINT16)(p_buf->len + L2CAP_PKT_OVERHEAD));
}

static BOOLEAN fcs_bypassed(tL2C_CCB *p_ccb) {
  return p_ccb->bypass_fcs == L2CAP_NO_FCS;
}

static UINT8 *buf_data(BT_HDR *p_buf) {
  return (UINT8 *)(p_buf + 1) + p_buf->offset;
}

/* The control word of a frame whose basic header starts at `offset`. */
static UINT16 frame_ctrl(BT_HDR *p_buf) {
  // Read byte by byte, as the field is little-endian and need not be aligned. Frames in
  // waiting_for_ack_q and retrans_q have this form; those in srej_rcv_hold_q do not, as their
  // offset is past the control field.
  UINT8 *p = buf_data(p_buf) + L2CAP_PKT_OVERHEAD;
  return (UINT16)(p[0] | (p[1] << 8));
}

static UINT8 frame_tx_seq(BT_HDR *p_buf) {
  return (UINT8)((frame_ctrl(p_buf) & L2CAP_FCR_TX_SEQ_BITS) >> L2CAP_FCR_TX_SEQ_SHIFT);
}

static void set_frame_ctrl(BT_HDR *p_buf, UINT16 ctrl) {
  UINT8 *p = buf_data(p_buf) + L2CAP_PKT_OVERHEAD;
  p[0] = (UINT8)ctrl;
  p[1] = (UINT8)(ctrl >> 8);
}

/* Writes the basic header length of a frame that starts at `offset`, for `extra` bytes to
 * come after what the buffer holds. */
static void set_basic_len(BT_HDR *p_buf, UINT16 extra) {
  UINT8 *p = buf_data(p_buf);
  // The length field leaves out the basic header itself. With 100 bytes of data the buffer holds
  // 106, which gives 102 without an FCS and 104 with one.
  UINT16 l2_len = (UINT16)(p_buf->len - L2CAP_PKT_OVERHEAD + extra);
  p[0] = (UINT8)l2_len;
  p[1] = (UINT8)(l2_len >> 8);
}

/* Rewrites the basic header length and appends the FCS of a frame that starts at `offset`. */
static void append_fcs(BT_HDR *p_buf) {
  // The length goes in first, because the FCS covers the header and must see the length that
  // includes the FCS.
  set_basic_len(p_buf, L2CAP_FCS_LEN);
  UINT16 fcs = l2c_fcr_tx_get_fcs(p_buf);
  UINT8 *p = buf_data(p_buf) + p_buf->len;
  p[0] = (UINT8)fcs;
  p[1] = (UINT8)(fcs >> 8);
  p_buf->len = (UINT16)(p_buf->len + L2CAP_FCS_LEN);
}

// Copies no_of_bytes, which may be fewer than the buffer holds, into a new buffer at new_offset.
// The caller keeps the original and owns the copy. NULL comes back when the pool is too full, too
// small or empty. event and layer_specific of the copy are 0, so callers that need the old values
// set them again.
BT_HDR *l2c_fcr_clone_buf(BT_HDR *p_buf, UINT16 new_offset, UINT16 no_of_bytes, UINT8 pool_id) {
  if (pool_id == HCI_ACL_POOL_ID && GKI_poolutilization(pool_id) > L2CAP_FCR_POOL_MAX_USE) {
    L2CAP_TRACE_ERROR("L2CAP - failed to clone buffer on HCI_ACL_POOL_ID Utilization: %u",
                      GKI_poolutilization(pool_id));
    return NULL;
  }
  // Added up in 32 bits so that a large length cannot wrap. An offset of 15 and 100 bytes need
  // 123, with 8 counted for the buffer header.
  UINT32 need = (UINT32)new_offset + 8 + no_of_bytes;
  if (GKI_get_pool_bufsize(pool_id) < need) {
    L2CAP_TRACE_ERROR(
        "##### l2c_fcr_clone_buf (NumBytes %d) -> Exceeds poolsize %d [bytes %d + BT_HDR %d + "
        "offset %d]",
        need, GKI_get_pool_bufsize(pool_id), no_of_bytes, (int)sizeof(BT_HDR), new_offset);
    return NULL;
  }
  BT_HDR *p_buf2 = (BT_HDR *)GKI_getpoolbuf(pool_id);
  if (p_buf2 == NULL) {
    L2CAP_TRACE_ERROR("L2CAP - failed to clone buffer, Pool: %u  Count: %u", pool_id,
                      GKI_poolfreecount(pool_id));
    return NULL;
  }
  p_buf2->offset = new_offset;
  p_buf2->len = no_of_bytes;
  p_buf2->event = 0;
  p_buf2->layer_specific = 0;
  memcpy(buf_data(p_buf2), buf_data(p_buf), no_of_bytes);
  return p_buf2;
}

// Tells whether new data has to wait, which applies to ERTM alone: streaming has no
// acknowledgements and basic mode no window.
BOOLEAN l2c_fcr_is_flow_controlled(tL2C_CCB *p_ccb) {
  if (p_ccb->peer_cfg.fcr.mode != L2CAP_FCR_ERTM_MODE)
    return FALSE;
  // With a window of 10 the tenth unacknowledged frame closes it. The comparison also holds if a
  // reconfiguration leaves the window smaller than the number of frames already out.
  return p_ccb->fcrb.remote_busy ||
         p_ccb->fcrb.waiting_for_ack_q.count >= p_ccb->peer_cfg.fcr.tx_win_sz;
}

// One timer serves two purposes: the monitor timeout while our poll is unanswered, the
// retransmission timeout otherwise. A running timer is left alone, so whoever changes wait_ack
// must stop it first to get the other length.
void l2c_fcr_start_timer(tL2C_CCB *p_ccb) {
  if (p_ccb->fcrb.mon_retrans_timer.in_use)
    return;
  // Milliseconds to ticks of 10 ms: 2000 gives 200 and 12000 gives 1200.
  UINT32 tout = p_ccb->fcrb.wait_ack ? p_ccb->our_cfg.fcr.mon_tout : p_ccb->our_cfg.fcr.rtrans_tout;
  btu_start_quick_timer(&p_ccb->fcrb.mon_retrans_timer, BTU_TTYPE_L2CAP_CHNL, tout / 10);
}

void l2c_fcr_stop_timer(tL2C_CCB *p_ccb) {
  if (p_ccb->fcrb.mon_retrans_timer.in_use)
    btu_stop_quick_timer(&p_ccb->fcrb.mon_retrans_timer);
}

static void stop_ack_timer(tL2C_CCB *p_ccb) {
  if (p_ccb->fcrb.ack_timer.in_use)
    btu_stop_quick_timer(&p_ccb->fcrb.ack_timer);
}

static void free_queue(BUFFER_Q *p_q) {
  while (!GKI_IS_QUEUE_EMPTY(p_q))
    GKI_freebuf(GKI_dequeue(p_q));
}

// Frees what the engine owns, namely the SDU being put together and the three queues, and clears
// the block to the state of a new channel. The timers are stopped first, as clearing would wipe
// their entries while they still run. SDUs waiting in xmit_hold_q are not touched.
void l2c_fcr_cleanup(tL2C_CCB *p_ccb) {
  tL2C_FCRB *p_fcrb = &p_ccb->fcrb;
  l2c_fcr_stop_timer(p_ccb);
  stop_ack_timer(p_ccb);
  if (p_fcrb->p_rx_sdu != NULL)
    GKI_freebuf(p_fcrb->p_rx_sdu);
  free_queue(&p_fcrb->waiting_for_ack_q);
  free_queue(&p_fcrb->srej_rcv_hold_q);
  free_queue(&p_fcrb->retrans_q);
  memset(p_fcrb, 0, sizeof(tL2C_FCRB));
}

// Sends a supervisory frame. Its ReqSeq tells the peer all that we have received, so each one is
// an acknowledgement as well, whatever its function. On a channel that is not open nothing is
// sent.
void l2c_fcr_send_S_frame(tL2C_CCB *p_ccb, UINT16 function_code, UINT16 pf_bit) {
  if (!p_ccb->in_use || p_ccb->chnl_state != CST_OPEN)
    return;
  tL2C_FCRB *p_fcrb = &p_ccb->fcrb;
  // wait_ack must be set before the restart, since it selects the monitor timeout. The timer is
  // started before a buffer is obtained, so if none is free the expiry still comes and the wait is
  // not endless.
  if (pf_bit == L2CAP_FCR_P_BIT) {
    p_fcrb->wait_ack = TRUE;
    l2c_fcr_stop_timer(p_ccb);
    l2c_fcr_start_timer(p_ccb);
  }
  UINT16 ctrl = (UINT16)(L2CAP_FCR_S_FRAME_BIT | ((function_code & 3) << L2CAP_FCR_SUP_SHIFT) |
                         (pf_bit & (L2CAP_FCR_P_BIT | L2CAP_FCR_F_BIT)) |
                         (p_fcrb->next_seq_expected << L2CAP_FCR_REQ_SEQ_SHIFT));
  BT_HDR *p_buf = (BT_HDR *)GKI_getpoolbuf(L2CAP_CMD_POOL_ID);
  if (p_buf == NULL) {
    L2CAP_TRACE_ERROR("l2c_fcr_send_S_frame(No Resources) cid 0x%04x, Type: 0x%4x",
                      p_ccb->local_cid, function_code);
    return;
  }
  p_buf->offset = HCI_DATA_PREAMBLE_SIZE;
  p_buf->len = L2CAP_PKT_OVERHEAD + L2CAP_FCR_OVERHEAD;
  p_buf->event = 0;
  p_buf->layer_specific = L2CAP_NON_FLUSHABLE_PKT;
  UINT8 *p = buf_data(p_buf);
  // The length without an FCS; append_fcs writes it again as 4 when an FCS follows.
  UINT16 l2_len = L2CAP_FCR_OVERHEAD;
  p[0] = (UINT8)l2_len;
  p[1] = 0;
  p[2] = (UINT8)p_ccb->remote_cid;
  p[3] = (UINT8)(p_ccb->remote_cid >> 8);
  set_frame_ctrl(p_buf, ctrl);
  if (!fcs_bypassed(p_ccb))
    append_fcs(p_buf);
  l2cu_set_acl_hci_header(p_buf, p_ccb);
  l2c_link_check_send_pkts(p_ccb->p_lcb, NULL, p_buf);
  // Everything up to next_seq_expected is now acknowledged, so the delayed acknowledgement is no
  // longer needed.
  p_fcrb->last_ack_sent = p_fcrb->next_seq_expected;
  stop_ack_timer(p_ccb);
  /* An RR or RNR tells the peer whether we are busy now. */
  if ((function_code == L2CAP_FCR_SUP_RR && !p_fcrb->local_busy) ||
      (function_code == L2CAP_FCR_SUP_RNR && p_fcrb->local_busy))
    p_fcrb->busy_untold = FALSE;
}

// Tells the peer about a change of our busy state that it has not heard of yet. It does nothing
// while a poll of ours is open; l2c_fcr_proc_pdu calls it again after each received frame, when
// the wait may be over.
void l2c_fcr_tell_local_busy(tL2C_CCB *p_ccb) {
  tL2C_FCRB *p_fcrb = &p_ccb->fcrb;
  if (!p_fcrb->busy_untold || p_fcrb->wait_ack || p_ccb->chnl_state != CST_OPEN ||
      p_ccb->peer_cfg.fcr.mode != L2CAP_FCR_ERTM_MODE)
    return;
  if (p_fcrb->local_busy)
    l2c_fcr_send_S_frame(p_ccb, L2CAP_FCR_SUP_RNR, 0);
  else
    l2c_fcr_send_S_frame(p_ccb, L2CAP_FCR_SUP_RR, L2CAP_FCR_P_BIT);
}

/* The S-frame that answers a poll: SREJ while one is outstanding, RNR while busy, else RR. */
static void send_f_rsp(tL2C_CCB *p_ccb) {
  // ReqSeq holds next_seq_expected, so an SREJ sent here asks again for exactly the missing frame.
  UINT16 func = p_ccb->fcrb.srej_sent    ? L2CAP_FCR_SUP_SREJ
                : p_ccb->fcrb.local_busy ? L2CAP_FCR_SUP_RNR
                                         : L2CAP_FCR_SUP_RR;
  l2c_fcr_send_S_frame(p_ccb, func, L2CAP_FCR_F_BIT);
}

/* Queues copies of the unacknowledged frames (all of them, or the one with TxSeq `tx_seq`) for
 * retransmission. FALSE when the retransmission limit ended the channel. */
#define L2C_FCR_RETX_ALL_PKTS 0xFF
// Originals stay in waiting_for_ack_q until they are acknowledged; only copies go out, so the same
// frame can be sent again. 0xFF cannot be confused with a real TxSeq, as those end at 63.
static BOOLEAN retransmit_i_frames(tL2C_CCB *p_ccb, UINT8 tx_seq) {
  tL2C_FCRB *p_fcrb = &p_ccb->fcrb;
  // A max_transmit of 0 means no limit. num_tries goes back to 0 in process_reqseq as soon as the
  // peer acknowledges something new.
  if (!GKI_IS_QUEUE_EMPTY(&p_fcrb->waiting_for_ack_q) && p_ccb->peer_cfg.fcr.max_transmit != 0 &&
      p_fcrb->num_tries >= p_ccb->peer_cfg.fcr.max_transmit) {
    L2CAP_TRACE_EVENT(
        "Max Tries Exceeded:  (last_acq: %d  CID: 0x%04x  num_tries: %u (max: %u) ack_q_count: %u",
        p_fcrb->last_rx_ack, p_ccb->local_cid, p_fcrb->num_tries, p_ccb->peer_cfg.fcr.max_transmit,
        p_fcrb->waiting_for_ack_q.count);
    l2cu_disconnect_chnl(p_ccb);
    return FALSE;
  }
  if (tx_seq != L2C_FCR_RETX_ALL_PKTS) {
    /* A copy already waiting to go out serves a repeated request for the same frame. */
    for (BT_HDR *p = (BT_HDR *)GKI_getfirst(&p_fcrb->retrans_q); p != NULL;
         p = (BT_HDR *)GKI_getnext(p)) {
      if (frame_tx_seq(p) == tx_seq)
        return TRUE;
    }
    BT_HDR *p_found = NULL;
    for (BT_HDR *p = (BT_HDR *)GKI_getfirst(&p_fcrb->waiting_for_ack_q); p != NULL;
         p = (BT_HDR *)GKI_getnext(p)) {
      if (frame_tx_seq(p) == tx_seq) {
        p_found = p;
        break;
      }
    }
    if (p_found == NULL) {
      L2CAP_TRACE_ERROR("retransmit_i_frames() UNKNOWN seq: %u  q_count: %u", tx_seq,
                        p_fcrb->waiting_for_ack_q.count);
      // A request for a frame we do not hold is ignored and the channel carries on.
      return TRUE;
    }
    BT_HDR *p_copy =
        l2c_fcr_clone_buf(p_found, p_found->offset, p_found->len, p_ccb->ertm_info.fcr_tx_pool_id);
    if (p_copy != NULL) {
      p_copy->layer_specific = p_found->layer_specific;
      GKI_enqueue(&p_fcrb->retrans_q, p_copy);
    }
  } else {
    /* Frames of this channel still waiting on the link are superseded by the copies. */
    tL2C_LCB *p_lcb = p_ccb->p_lcb;
    if (p_lcb != NULL) {
      BT_HDR *p = (BT_HDR *)GKI_getfirst(&p_lcb->link_xmit_data_q);
      while (p != NULL) {
        // The next element is read before the current one may be removed and freed.
        BT_HDR *p_next = (BT_HDR *)GKI_getnext(p);
        if (p->event == p_ccb->local_cid && p->layer_specific == 0) {
          GKI_remove_from_queue(&p_lcb->link_xmit_data_q, p);
          GKI_freebuf(p);
        }
        p = p_next;
      }
    }
    // Copies from an earlier request go first, or the peer would get the same frames twice.
    free_queue(&p_fcrb->retrans_q);
    for (BT_HDR *p = (BT_HDR *)GKI_getfirst(&p_fcrb->waiting_for_ack_q); p != NULL;
         p = (BT_HDR *)GKI_getnext(p)) {
      BT_HDR *p_copy = l2c_fcr_clone_buf(p, p->offset, p->len, p_ccb->ertm_info.fcr_tx_pool_id);
      // Stopping at the first failure keeps the copies a gapless run from the oldest frame on.
      // Skipping one would make the peer see another loss.
      if (p_copy == NULL)
        break;
      p_copy->layer_specific = p->layer_specific;
      GKI_enqueue(&p_fcrb->retrans_q, p_copy);
    }
  }
  l2c_link_check_send_pkts(p_ccb->p_lcb, NULL, NULL);
  if (!GKI_IS_QUEUE_EMPTY(&p_fcrb->waiting_for_ack_q)) {
    // Counted once for each call, however many frames it covers.
    p_fcrb->num_tries++;
    l2c_fcr_start_timer(p_ccb);
  }
  return TRUE;
}

/* Hands a complete SDU to the fixed channel's user or to the channel state machine. */
static void deliver_sdu(tL2C_CCB *p_ccb, BT_HDR *p_sdu) {
  // For both kinds of channel the buffer is given away; it is freed here only if a fixed channel
  // has nobody to take it.
  if (p_ccb->local_cid >= L2CAP_FIRST_FIXED_CHNL && p_ccb->local_cid <= L2CAP_LAST_FIXED_CHNL) {
    tL2CAP_FIXED_CHNL_REG *p_reg = &l2cb.fixed_reg[p_ccb->local_cid - L2CAP_FIRST_FIXED_CHNL];
    if (p_reg->pL2CA_FixedData_Cb != NULL && p_ccb->p_lcb != NULL)
      (*p_reg->pL2CA_FixedData_Cb)(p_ccb->p_lcb->remote_bd_addr, p_sdu);
    else
      GKI_freebuf(p_sdu);
  } else {
    l2c_csm_execute(p_ccb, CEV_PEER_DATA, p_sdu);
  }
}

// Puts the segments of one SDU together. p_rx_sdu being set means that an SDU is under way. The
// frame is used up on every path. FALSE reports a broken sequence: process_i_frame then
// disconnects the channel, and proc_stream_pdu just throws away the partial SDU.
static BOOLEAN do_sar_reassembly(tL2C_CCB *p_ccb, BT_HDR *p_buf, UINT16 ctrl_word) {
  tL2C_FCRB *p_fcrb = &p_ccb->fcrb;
  UINT16 sar = (UINT16)((ctrl_word & L2CAP_FCR_SAR_BITS) >> L2CAP_FCR_SAR_SHIFT);
  if ((sar == L2CAP_FCR_UNSEG || sar == L2CAP_FCR_START) && p_fcrb->p_rx_sdu != NULL) {
    L2CAP_TRACE_WARNING(
        "SAR - got unexpected unsegmented or start SDU  Expected len: %u  Got so "
        "far: %u",
        p_fcrb->rx_sdu_len, p_fcrb->p_rx_sdu->len);
    GKI_freebuf(p_buf);
    return FALSE;
  }
  if (sar == L2CAP_FCR_UNSEG) {
    // The received buffer itself is passed on, without a copy.
    deliver_sdu(p_ccb, p_buf);
    return TRUE;
  }
  if (sar == L2CAP_FCR_START) {
    if (p_buf->len < L2CAP_SDU_LEN_OVERHEAD) {
      L2CAP_TRACE_WARNING("SAR start packet too short: %u", p_buf->len);
      GKI_freebuf(p_buf);
      return FALSE;
    }
    UINT8 *p = buf_data(p_buf);
    // The first segment starts with the length of the whole SDU. It is taken off the data and
    // checked against our MTU before a buffer is obtained.
    p_fcrb->rx_sdu_len = (UINT16)(p[0] | (p[1] << 8));
    p_buf->offset = (UINT16)(p_buf->offset + L2CAP_SDU_LEN_OVERHEAD);
    p_buf->len = (UINT16)(p_buf->len - L2CAP_SDU_LEN_OVERHEAD);
    if (p_fcrb->rx_sdu_len > p_ccb->max_rx_mtu) {
      L2CAP_TRACE_WARNING("SAR - SDU len: %u  larger than MTU: %u", p_fcrb->rx_sdu_len,
                          p_ccb->max_rx_mtu);
      GKI_freebuf(p_buf);
      return FALSE;
    }
    /* The SDU must also fit the pool it is reassembled in. */
    UINT8 pool = p_ccb->ertm_info.user_rx_pool_id;
    if ((UINT32)GKI_get_pool_bufsize(pool) < (UINT32)L2CAP_PKT_OVERHEAD + p_fcrb->rx_sdu_len ||
        (p_fcrb->p_rx_sdu = (BT_HDR *)GKI_getpoolbuf(pool)) == NULL) {
      L2CAP_TRACE_ERROR("SAR - no buffer for SDU start user_rx_pool_id:%d", pool);
      GKI_freebuf(p_buf);
      return FALSE;
    }
    // Leaves room for a basic header in front of the data.
    p_fcrb->p_rx_sdu->offset = L2CAP_PKT_OVERHEAD;
    p_fcrb->p_rx_sdu->len = 0;
    p_fcrb->p_rx_sdu->event = 0;
    p_fcrb->p_rx_sdu->layer_specific = 0;
  } else if (p_fcrb->p_rx_sdu == NULL) {
    L2CAP_TRACE_WARNING("SAR - got unexpected cont or end SDU");
    GKI_freebuf(p_buf);
    return FALSE;
  }
  // A start segment comes through here too: what is left after its length field is the first piece
  // of data.
  BT_HDR *p_sdu = p_fcrb->p_rx_sdu;
  // Checked before the copy, as the buffer was chosen for the announced length and a longer run of
  // segments would write past it. The sum is taken in 32 bits and cannot wrap.
  if ((UINT32)p_sdu->len + p_buf->len > p_fcrb->rx_sdu_len) {
    L2CAP_TRACE_ERROR("SAR - SDU len exceeded  Type: %u   Lengths: %u %u %u", sar, p_sdu->len,
                      p_buf->len, p_fcrb->rx_sdu_len);
    GKI_freebuf(p_buf);
    return FALSE;
  }
  // The last segment must complete the SDU exactly. With 1000 announced and 600 received, a last
  // piece of 400 is right and one of 300 is an error.
  if (sar == L2CAP_FCR_END && p_sdu->len + p_buf->len != p_fcrb->rx_sdu_len) {
    L2CAP_TRACE_WARNING("SAR - SDU end rcvd but SDU incomplete: %u %u %u", p_sdu->len, p_buf->len,
                        p_fcrb->rx_sdu_len);
    GKI_freebuf(p_buf);
    return FALSE;
  }
  memcpy(buf_data(p_sdu) + p_sdu->len, buf_data(p_buf), p_buf->len);
  p_sdu->len = (UINT16)(p_sdu->len + p_buf->len);
  GKI_freebuf(p_buf);
  if (sar == L2CAP_FCR_END) {
    // Detached before delivery, so that a cleanup of the channel does not free a buffer that has
    // been given away.
    p_fcrb->p_rx_sdu = NULL;
    deliver_sdu(p_ccb, p_sdu);
  }
  return TRUE;
}

static void free_partial_sdu(tL2C_FCRB *p_fcrb) {
  if (p_fcrb->p_rx_sdu != NULL) {
    GKI_freebuf(p_fcrb->p_rx_sdu);
    p_fcrb->p_rx_sdu = NULL;
  }
}

/* Holds an out-of-sequence frame for the SREJ recovery, copied into the held-frame pool
 * (control field included) unless that pool is the ACL data pool itself. A frame that stays
 * in its ACL buffer is held only while that pool is at most 90 % used: the frames every
 * channel holds must not take the buffers that received packets need. FALSE when the frame
 * is not held; the caller keeps it then. */
static BOOLEAN hold_frame(tL2C_CCB *p_ccb, BT_HDR *p_buf, UINT8 tx_seq) {
  UINT8 pool = p_ccb->ertm_info.fcr_rx_pool_id;
  BOOLEAN copied = FALSE;
  if (pool != HCI_ACL_POOL_ID) {
    // Moves the start back over the control field so that the copy includes it; l2c_fcr_proc_pdu
    // reads it from there when the frame is replayed. The original is put right again afterwards,
    // because it is still used if the copy fails.
    p_buf->offset = (UINT16)(p_buf->offset - L2CAP_FCR_OVERHEAD);
    p_buf->len = (UINT16)(p_buf->len + L2CAP_FCR_OVERHEAD);
    BT_HDR *p_copy =
        l2c_fcr_clone_buf(p_buf, L2CAP_PKT_OVERHEAD + HCI_DATA_PREAMBLE_SIZE, p_buf->len, pool);
    p_buf->offset = (UINT16)(p_buf->offset + L2CAP_FCR_OVERHEAD);
    p_buf->len = (UINT16)(p_buf->len - L2CAP_FCR_OVERHEAD);
    if (p_copy != NULL) {
      p_copy->offset = (UINT16)(p_copy->offset + L2CAP_FCR_OVERHEAD);
      p_copy->len = (UINT16)(p_copy->len - L2CAP_FCR_OVERHEAD);
      GKI_freebuf(p_buf);
      p_buf = p_copy;
      copied = TRUE;
    }
  }
  if (!copied && GKI_poolutilization(HCI_ACL_POOL_ID) > L2CAP_FCR_POOL_MAX_USE) {
    L2CAP_TRACE_WARNING("L2CAP CID: 0x%04x  no room to hold tx_seq:%u  ACL pool use: %u",
                        p_ccb->local_cid, tx_seq, GKI_poolutilization(HCI_ACL_POOL_ID));
    return FALSE;
  }
  // The TxSeq is noted in the buffer; process_i_frame reads it from the last held frame to know
  // which one may follow.
  p_buf->layer_specific = tx_seq;
  GKI_enqueue(&p_ccb->fcrb.srej_rcv_hold_q, p_buf);
  return TRUE;
}

// Handles a data frame whose control field and FCS are already off, and uses up the buffer on
// every path. A frame in sequence goes on to reassembly and is acknowledged now or later; one
// ahead of sequence starts or continues a recovery. delay_ack is TRUE when held frames are
// replayed, so that they do not each cause an acknowledgement.
static void process_i_frame(tL2C_CCB *p_ccb, BT_HDR *p_buf, UINT16 ctrl_word, BOOLEAN delay_ack) {
  tL2C_FCRB *p_fcrb = &p_ccb->fcrb;
  // F is still set only if the frame answers our poll. The peer has just said what it received, so
  // whatever is still unacknowledged is sent again.
  if ((ctrl_word & L2CAP_FCR_F_BIT) && !retransmit_i_frames(p_ccb, L2C_FCR_RETX_ALL_PKTS)) {
    GKI_freebuf(p_buf);
    return;
  }
  UINT8 tx_seq = (UINT8)((ctrl_word & L2CAP_FCR_TX_SEQ_BITS) >> L2CAP_FCR_TX_SEQ_SHIFT);
  // While we are busy only the frame expected next is taken; for others the RNR is repeated and no
  // recovery is started.
  if (p_fcrb->local_busy && tx_seq != p_fcrb->next_seq_expected) {
    L2CAP_TRACE_WARNING("Dropping bad I-Frame since we flowed off, tx_seq:%u", tx_seq);
    l2c_fcr_send_S_frame(p_ccb, L2CAP_FCR_SUP_RNR, 0);
    GKI_freebuf(p_buf);
    return;
  }
  UINT8 user_pool = p_ccb->ertm_info.user_rx_pool_id;
  // The frame is dropped without moving next_seq_expected, so to the peer it counts as lost and
  // can be sent again later.
  if (GKI_poolfreecount(user_pool) == 0) {
    L2CAP_TRACE_WARNING(
        "L2CAP CID: 0x%04x  Dropping I-Frame seq: %u  User RX Pool: %u  (Size: "
        "%u)  has no free buffers!!",
        p_ccb->local_cid, tx_seq, user_pool, GKI_poolcount(user_pool));
    GKI_freebuf(p_buf);
    return;
  }

  if (tx_seq != p_fcrb->next_seq_expected) {
    // Number of frames missing before this one: with 62 expected and 1 received, (1 - 62) & 0x3F =
    // 3, namely 62, 63 and 0.
    UINT8 num_lost = (UINT8)((tx_seq - p_fcrb->next_seq_expected) & L2CAP_FCR_SEQ_MODULO);
    // A distance of at least our window cannot be a new frame, so it is an old one sent again.
    // With 5 expected, TxSeq 3 gives a distance of 62.
    if (num_lost >= p_ccb->our_cfg.fcr.tx_win_sz) {
      L2CAP_TRACE_WARNING("process_i_frame() Dropping Duplicate Frame tx_seq:%u  ExpectedTxSeq %u",
                          tx_seq, p_fcrb->next_seq_expected);
      GKI_freebuf(p_buf);
      return;
    }
    L2CAP_TRACE_WARNING(
        "process_i_frame() CID: 0x%04x  Lost: %u  tx_seq:%u  ExpTxSeq %u  Rej: %u  SRej: %u",
        p_ccb->local_cid, num_lost, tx_seq, p_fcrb->next_seq_expected, p_fcrb->rej_sent,
        p_fcrb->srej_sent);
    if (p_fcrb->srej_sent) {
      BT_HDR *p_last = (BT_HDR *)p_fcrb->srej_rcv_hold_q.p_last;
      // Held frames must form a gapless run after the missing one, since they are replayed in
      // queue order.
      UINT8 next_srej = p_last != NULL
                            ? (UINT8)((p_last->layer_specific + 1) & L2CAP_FCR_SEQ_MODULO)
                            : p_fcrb->next_seq_expected;
      BOOLEAN held = tx_seq == next_srej &&
                     p_fcrb->srej_rcv_hold_q.count < p_ccb->our_cfg.fcr.tx_win_sz &&
                     hold_frame(p_ccb, p_buf, tx_seq);
      if (!held) {
        L2CAP_TRACE_WARNING(
            "process_i_frame() CID: 0x%04x  frame dropped in Srej Sent "
            "next_srej:%u  hold_q.count:%u  win_sz:%u",
            p_ccb->local_cid, next_srej, p_fcrb->srej_rcv_hold_q.count,
            p_ccb->our_cfg.fcr.tx_win_sz);
        // Something after the held frames is now missing too. A REJ is owed, but it has to wait
        // until the SREJ recovery is over.
        p_fcrb->rej_after_srej = TRUE;
        GKI_freebuf(p_buf);
      }
    } else if (p_fcrb->rej_sent) {
      // The peer was already asked to go back to the expected frame, so this one will come again.
      GKI_freebuf(p_buf);
    } else if (num_lost == 1 && hold_frame(p_ccb, p_buf, tx_seq)) {
      // Just one frame is missing and this one is held, so the peer is asked for that single
      // frame. With 5 expected, TxSeq 6 leads here, while TxSeq 7 leads to a REJ, after which the
      // peer repeats everything from 5 on.
      p_fcrb->srej_sent = TRUE;
      l2c_fcr_send_S_frame(p_ccb, L2CAP_FCR_SUP_SREJ, 0);
    } else {
      GKI_freebuf(p_buf);
      p_fcrb->rej_sent = TRUE;
      l2c_fcr_send_S_frame(p_ccb, L2CAP_FCR_SUP_REJ, 0);
    }
    stop_ack_timer(p_ccb);
    return;
  }

  // The expected frame has come, so both kinds of recovery end. The number moves on before
  // delivery, so that a frame sent in the course of it already acknowledges this one.
  p_fcrb->next_seq_expected = (UINT8)((tx_seq + 1) & L2CAP_FCR_SEQ_MODULO);
  p_fcrb->rej_sent = FALSE;
  p_fcrb->srej_sent = FALSE;
  if (!do_sar_reassembly(p_ccb, p_buf, ctrl_word)) {
    L2CAP_TRACE_WARNING("process_i_frame() CID: 0x%04x  reassembly failed", p_ccb->local_cid);
    l2cu_disconnect_chnl(p_ccb);
    return;
  }
  UINT8 num_to_ack =
      (UINT8)((p_fcrb->next_seq_expected - p_fcrb->last_ack_sent) & L2CAP_FCR_SEQ_MODULO);
  // Delivery can change the state of the channel, and a frame sent meanwhile may have carried the
  // acknowledgement; in both cases nothing is left to do.
  if (num_to_ack == 0 || !p_ccb->in_use || p_ccb->chnl_state != CST_OPEN)
    return;
  if (num_to_ack < p_fcrb->max_held_acks && !p_fcrb->local_busy)
    delay_ack = TRUE;
  if (delay_ack) {
    // A running timer is not started again, so the oldest frame waits 200 ms at most.
    if (!p_fcrb->ack_timer.in_use)
      btu_start_quick_timer(&p_fcrb->ack_timer, BTU_TTYPE_L2CAP_CHNL_EVT, L2CAP_FCR_ACK_TOUT);
    return;
  }
  // No separate acknowledgement is needed if data can go out now, because every I-frame carries
  // ReqSeq. Held frames waiting for replay are acknowledged together afterwards.
  if ((!GKI_IS_QUEUE_EMPTY(&p_ccb->xmit_hold_q) && !l2c_fcr_is_flow_controlled(p_ccb)) ||
      !GKI_IS_QUEUE_EMPTY(&p_fcrb->srej_rcv_hold_q))
    return;
  l2c_fcr_send_S_frame(p_ccb, p_fcrb->local_busy ? L2CAP_FCR_SUP_RNR : L2CAP_FCR_SUP_RR, 0);
}

/* FALSE when a retransmission gave up (the channel is then being disconnected). */
static BOOLEAN process_s_frame(tL2C_CCB *p_ccb, BT_HDR *p_buf, UINT16 ctrl_word) {
  tL2C_FCRB *p_fcrb = &p_ccb->fcrb;
  BOOLEAN all_ok = TRUE;
  if (p_buf->len != 0)
    L2CAP_TRACE_WARNING("Incorrect S-frame Length (%d)", p_buf->len);
  UINT16 s_frame_type = (UINT16)((ctrl_word & L2CAP_FCR_SUP_BITS) >> L2CAP_FCR_SUP_SHIFT);
  UINT8 req_seq = (UINT8)((ctrl_word & L2CAP_FCR_REQ_SEQ_BITS) >> L2CAP_FCR_REQ_SEQ_SHIFT);
  if (ctrl_word & L2CAP_FCR_P_BIT) {
    // The peer polls because its timer ran out, so our REJ may have been lost. Clearing the flag
    // lets the next gap be reported again.
    p_fcrb->rej_sent = FALSE;
    p_fcrb->send_f_rsp = TRUE;
  }
  BOOLEAN was_busy = p_fcrb->remote_busy;
  if (p_fcrb->wait_ack) {
    /* Still waiting for the final frame of our poll (this frame has no F): only note whether
     * the peer is busy. The final frame brings back what is unacknowledged. */
    p_fcrb->remote_busy = s_frame_type == L2CAP_FCR_SUP_RNR;
  } else {
    switch (s_frame_type) {
      case L2CAP_FCR_SUP_RR:
        p_fcrb->remote_busy = FALSE;
        // An RR makes us send again in two cases: it answers our poll, or it ends a busy period in
        // which the peer may have dropped frames.
        if ((ctrl_word & L2CAP_FCR_F_BIT) || was_busy)
          all_ok = retransmit_i_frames(p_ccb, L2C_FCR_RETX_ALL_PKTS);
        break;
      case L2CAP_FCR_SUP_REJ:
        p_fcrb->remote_busy = FALSE;
        all_ok = retransmit_i_frames(p_ccb, L2C_FCR_RETX_ALL_PKTS);
        break;
      case L2CAP_FCR_SUP_RNR:
        p_fcrb->remote_busy = TRUE;
        // A busy peer takes no data, so an expiry would only use up tries. l2c_fcr_proc_pdu may
        // have started the timer just before this, so it is stopped here.
        l2c_fcr_stop_timer(p_ccb);
        break;
      case L2CAP_FCR_SUP_SREJ:
        p_fcrb->remote_busy = FALSE;
        // In an SREJ, ReqSeq names the one frame that is wanted.
        all_ok = retransmit_i_frames(p_ccb, req_seq);
        break;
    }
  }
  if (!all_ok) {
    L2CAP_TRACE_WARNING("process_s_frame hit_max_retries");
  } else if (p_fcrb->send_f_rsp) {
    // Reached only if the answer is still owed: when a retransmitted I-frame went out above,
    // prepare_frame has put the F bit on it and cleared the flag.
    send_f_rsp(p_ccb);
    p_fcrb->send_f_rsp = FALSE;
  }
  GKI_freebuf(p_buf);
  return all_ok;
}

// Applies the acknowledgement in a received frame: frees the acknowledged originals and their
// pending copies, and reports finished SDUs to the user. When ok comes back FALSE the channel is
// being disconnected and the caller has to drop the frame.
static void process_reqseq(tL2C_CCB *p_ccb, UINT16 ctrl_word, BOOLEAN *p_ok) {
  tL2C_FCRB *p_fcrb = &p_ccb->fcrb;
  UINT8 req_seq = (UINT8)((ctrl_word & L2CAP_FCR_REQ_SEQ_BITS) >> L2CAP_FCR_REQ_SEQ_SHIFT);
  // With 62 as the last acknowledgement and 1 as the new one, 3 frames are acknowledged: 62, 63
  // and 0.
  UINT8 num_bufs_acked = (UINT8)((req_seq - p_fcrb->last_rx_ack) & L2CAP_FCR_SEQ_MODULO);
  // The peer acknowledges more than we have sent. The two sides no longer agree on the numbering,
  // and nothing can repair that.
  if (num_bufs_acked > p_fcrb->waiting_for_ack_q.count) {
    L2CAP_TRACE_ERROR(
        "L2CAP eRTM Frame BAD Req_Seq - ctrl_word: 0x%04x  req_seq 0x%02x  "
        "last_rx_ack: 0x%02x  QCount: %u",
        ctrl_word, req_seq, p_fcrb->last_rx_ack, p_fcrb->waiting_for_ack_q.count);
    l2cu_disconnect_chnl(p_ccb);
    *p_ok = FALSE;
    return;
  }
  UINT8 first_acked = p_fcrb->last_rx_ack;
  p_fcrb->last_rx_ack = req_seq;
  *p_ok = TRUE;
  if (num_bufs_acked == 0)
    return;
  p_fcrb->num_tries = 0;
  UINT16 full_sdus_xmitted = 0;
  for (UINT8 xx = 0; xx < num_bufs_acked; xx++) {
    BT_HDR *p_tmp = (BT_HDR *)GKI_dequeue(&p_fcrb->waiting_for_ack_q);
    // The top two bits of layer_specific hold the segment type set at sending. 0x4000 is set for
    // start and continuation segments and clear for unsegmented and last ones, so this counts the
    // SDUs that are complete.
    if ((p_tmp->layer_specific & 0x4000) == 0)
      full_sdus_xmitted++;
    GKI_freebuf(p_tmp);
  }
  /* Copies of these frames still waiting to be resent are no longer wanted. */
  for (BT_HDR *p = (BT_HDR *)GKI_getfirst(&p_fcrb->retrans_q), *p_next; p != NULL; p = p_next) {
    p_next = (BT_HDR *)GKI_getnext(p);
    // With 62 as the first acknowledged frame and 3 in all, the copies of 62, 63 and 0 have
    // distances 0 to 2 and go; that of 1 has distance 3 and stays.
    if (((frame_tx_seq(p) - first_acked) & L2CAP_FCR_SEQ_MODULO) < num_bufs_acked) {
      GKI_remove_from_queue(&p_fcrb->retrans_q, p);
      GKI_freebuf(p);
    }
  }
  // Progress gives the remaining frames a fresh timeout, as l2c_fcr_proc_pdu starts the timer
  // again. The monitor timer of an open poll must run on.
  if (!p_fcrb->wait_ack)
    l2c_fcr_stop_timer(p_ccb);
  if (p_ccb->p_rcb != NULL && p_ccb->p_rcb->api.pL2CA_TxComplete_Cb != NULL &&
      full_sdus_xmitted != 0) {
    if (GKI_IS_QUEUE_EMPTY(&p_fcrb->waiting_for_ack_q) && GKI_IS_QUEUE_EMPTY(&p_ccb->xmit_hold_q))
      full_sdus_xmitted = 0xFFFF;
    (*p_ccb->p_rcb->api.pL2CA_TxComplete_Cb)(p_ccb->local_cid, full_sdus_xmitted);
  }
}

// Streaming asks for nothing again. A gap costs the SDU under way, and the numbering continues
// from the frame that did arrive.
static void proc_stream_pdu(tL2C_CCB *p_ccb, BT_HDR *p_buf, UINT16 ctrl_word) {
  tL2C_FCRB *p_fcrb = &p_ccb->fcrb;
  if (ctrl_word & L2CAP_FCR_S_FRAME_BIT) {
    L2CAP_TRACE_WARNING(
        "Rx L2CAP PDU: CID: 0x%04x  BAD S-frame in streaming mode  ctrl_word: "
        "0x%04x",
        p_ccb->local_cid, ctrl_word);
    GKI_freebuf(p_buf);
    return;
  }
  UINT8 tx_seq = (UINT8)((ctrl_word & L2CAP_FCR_TX_SEQ_BITS) >> L2CAP_FCR_TX_SEQ_SHIFT);
  if (tx_seq != p_fcrb->next_seq_expected) {
    L2CAP_TRACE_WARNING(
        "Rx L2CAP PDU: CID: 0x%04x  Lost frames Exp: %u  Got: %u  p_rx_sdu: "
        "0x%08x",
        p_ccb->local_cid, p_fcrb->next_seq_expected, tx_seq, (unsigned)(uintptr_t)p_fcrb->p_rx_sdu);
    free_partial_sdu(p_fcrb);
  }
  p_fcrb->next_seq_expected = (UINT8)((tx_seq + 1) & L2CAP_FCR_SEQ_MODULO);
  // Segments left over from a damaged SDU fail here one by one until a start or unsegmented frame
  // comes. Unlike in ERTM the channel stays open.
  if (!do_sar_reassembly(p_ccb, p_buf, ctrl_word))
    free_partial_sdu(p_fcrb);
}

// Entry point for a received frame, with offset just past the basic header; the buffer is used up.
// The order is fixed: FCS and control field, the F bit, the acknowledgement, then the frame's own
// content. After that, held frames whose gap has closed are replayed, a change of our busy state
// is told, and waiting data gets a chance to go.
void l2c_fcr_proc_pdu(tL2C_CCB *p_ccb, BT_HDR *p_buf) {
  tL2C_FCRB *p_fcrb = &p_ccb->fcrb;
  UINT16 min_pdu_len =
      fcs_bypassed(p_ccb) ? L2CAP_FCR_OVERHEAD : (UINT16)(L2CAP_FCR_OVERHEAD + L2CAP_FCS_LEN);
  // The shortest frame is 2 bytes without an FCS and 4 with one; the subtractions below rely on
  // this.
  if (p_buf->len < min_pdu_len) {
    L2CAP_TRACE_WARNING("Rx L2CAP PDU: CID: 0x%04x  Len too short: %u", p_ccb->local_cid,
                        p_buf->len);
    GKI_freebuf(p_buf);
    return;
  }
  if (!fcs_bypassed(p_ccb)) {
    // Cut off first, because the CRC is computed over len bytes. A frame with a bad FCS is dropped
    // in silence, and its absence shows up later as a gap or a timeout.
    p_buf->len = (UINT16)(p_buf->len - L2CAP_FCS_LEN);
    UINT8 *p = buf_data(p_buf) + p_buf->len;
    UINT16 fcs = (UINT16)(p[0] | (p[1] << 8));
    if (l2c_fcr_rx_get_fcs(p_buf) != fcs) {
      L2CAP_TRACE_WARNING("Rx L2CAP PDU: CID: 0x%04x  BAD FCS", p_ccb->local_cid);
      GKI_freebuf(p_buf);
      return;
    }
  }
  UINT8 *p = buf_data(p_buf);
  UINT16 ctrl_word = (UINT16)(p[0] | (p[1] << 8));
  p_buf->offset = (UINT16)(p_buf->offset + L2CAP_FCR_OVERHEAD);
  p_buf->len = (UINT16)(p_buf->len - L2CAP_FCR_OVERHEAD);

  if (p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_STREAM_MODE) {
    proc_stream_pdu(p_ccb, p_buf, ctrl_word);
    return;
  }

  if (p_fcrb->wait_ack && (ctrl_word & L2CAP_FCR_F_BIT)) {
    /* The answer to our poll ends the wait for it. */
    p_fcrb->wait_ack = FALSE;
    // This frame is an answer, so it must not be taken for a poll that we would have to answer in
    // turn.
    if (ctrl_word & L2CAP_FCR_S_FRAME_BIT)
      ctrl_word = (UINT16)(ctrl_word & ~L2CAP_FCR_P_BIT);
    if (GKI_IS_QUEUE_EMPTY(&p_fcrb->waiting_for_ack_q))
      p_fcrb->num_tries = 0;
    // Stops the monitor timer. With wait_ack now FALSE, the next start uses the retransmission
    // timeout.
    l2c_fcr_stop_timer(p_ccb);
  } else {
    /* F means nothing unless it answers a poll of ours. While that answer is awaited, the
     * peer's data and acknowledgements are still taken and its polls answered; only the
     * retransmissions it asks for wait (process_s_frame), and our monitor timer runs on. */
    ctrl_word = (UINT16)(ctrl_word & ~L2CAP_FCR_F_BIT);
  }

  // An SREJ without P only names a missing frame and says nothing about the ones before it, so its
  // ReqSeq must not free anything.
  BOOLEAN is_srej_no_poll =
      (ctrl_word & L2CAP_FCR_S_FRAME_BIT) &&
      ((ctrl_word & L2CAP_FCR_SUP_BITS) >> L2CAP_FCR_SUP_SHIFT) == L2CAP_FCR_SUP_SREJ &&
      !(ctrl_word & L2CAP_FCR_P_BIT);
  if (!is_srej_no_poll) {
    BOOLEAN ok;
    // Acknowledged frames have to go before the content is handled, or a retransmission asked for
    // by the same frame would send them again.
    process_reqseq(p_ccb, ctrl_word, &ok);
    if (!ok) {
      GKI_freebuf(p_buf);
      return;
    }
  }
  if (!GKI_IS_QUEUE_EMPTY(&p_fcrb->waiting_for_ack_q))
    l2c_fcr_start_timer(p_ccb);

  if (ctrl_word & L2CAP_FCR_S_FRAME_BIT) {
    process_s_frame(p_ccb, p_buf, ctrl_word);
  } else {
    process_i_frame(p_ccb, p_buf, ctrl_word, FALSE);
  }

  // The handlers above may have started a disconnect or delivered data that changed the state, so
  // the rest runs only for a channel that is still open.
  if (!p_ccb->in_use || p_ccb->chnl_state != CST_OPEN)
    return;
  if (!p_fcrb->local_busy && !p_fcrb->srej_sent && !GKI_IS_QUEUE_EMPTY(&p_fcrb->srej_rcv_hold_q)) {
    // The frames move to a queue of their own, because replaying them can find a further gap and
    // put some back into srej_rcv_hold_q.
    BUFFER_Q temp_q = p_fcrb->srej_rcv_hold_q;
    GKI_init_q(&p_fcrb->srej_rcv_hold_q);
    BT_HDR *p_held;
    while ((p_held = (BT_HDR *)GKI_dequeue(&temp_q)) != NULL) {
      if (p_ccb->in_use && p_ccb->chnl_state == CST_OPEN) {
        /* The F bit of a held frame was acted on (or ignored) when the frame arrived. */
        UINT8 *pc = buf_data(p_held) - L2CAP_FCR_OVERHEAD;
        // hold_frame left the control field in the 2 bytes in front of the data.
        UINT16 held_ctrl = (UINT16)((pc[0] | (pc[1] << 8)) & ~L2CAP_FCR_F_BIT);
        process_i_frame(p_ccb, p_held, held_ctrl, TRUE);
      } else {
        GKI_freebuf(p_held);
      }
      if (p_fcrb->rej_after_srej) {
        p_fcrb->rej_after_srej = FALSE;
        p_fcrb->rej_sent = TRUE;
        l2c_fcr_send_S_frame(p_ccb, L2CAP_FCR_SUP_REJ, 0);
      }
    }
    // A single RR acknowledges the whole replay, unless a recovery is running or an outgoing frame
    // has done so already.
    if (!p_fcrb->local_busy && !p_fcrb->rej_sent && !p_fcrb->srej_sent &&
        p_fcrb->next_seq_expected != p_fcrb->last_ack_sent)
      l2c_fcr_send_S_frame(p_ccb, L2CAP_FCR_SUP_RR, 0);
  }
  /* The end of our poll's wait lets a change of busy made during it be told. */
  l2c_fcr_tell_local_busy(p_ccb);
  if ((!GKI_IS_QUEUE_EMPTY(&p_fcrb->retrans_q) || !GKI_IS_QUEUE_EMPTY(&p_ccb->xmit_hold_q)) &&
      !p_fcrb->wait_ack && !l2c_fcr_is_flow_controlled(p_ccb))
    l2c_link_check_send_pkts(p_ccb->p_lcb, NULL, NULL);
}

// The retransmission or monitor timeout. Nothing is resent here: the peer is polled, and its
// answer shows which frames are really missing.
void l2c_fcr_proc_tout(tL2C_CCB *p_ccb) {
  tL2C_FCRB *p_fcrb = &p_ccb->fcrb;
  /* Only an open channel polls: while it is configured again the expiry waits for it to open
   * (which runs the timer again), and a channel being disconnected sends no more frames. */
  if (!p_ccb->in_use || p_ccb->chnl_state != CST_OPEN ||
      p_ccb->peer_cfg.fcr.mode != L2CAP_FCR_ERTM_MODE)
    return;
  L2CAP_TRACE_DEBUG(
      "l2c_fcr_proc_tout:  CID: 0x%04x  num_tries: %u (max: %u)  wait_ack: %u  "
      "ack_q_count: %u",
      p_ccb->local_cid, p_fcrb->num_tries, p_ccb->peer_cfg.fcr.max_transmit, p_fcrb->wait_ack,
      p_fcrb->waiting_for_ack_q.count);
  // With a limit of 3 and no progress in between, three expiries poll and the fourth disconnects.
  if (p_ccb->peer_cfg.fcr.max_transmit != 0 &&
      ++p_fcrb->num_tries > p_ccb->peer_cfg.fcr.max_transmit) {
    l2cu_disconnect_chnl(p_ccb);
    return;
  }
  if (!p_fcrb->srej_sent && !p_fcrb->rej_sent)
    l2c_fcr_send_S_frame(p_ccb, p_fcrb->local_busy ? L2CAP_FCR_SUP_RNR : L2CAP_FCR_SUP_RR,
                         L2CAP_FCR_P_BIT);
}

// Sends the acknowledgement that process_i_frame held back, unless another frame has carried it by
// now or a poll of ours is open.
void l2c_fcr_proc_ack_tout(tL2C_CCB *p_ccb) {
  tL2C_FCRB *p_fcrb = &p_ccb->fcrb;
  L2CAP_TRACE_DEBUG("l2c_fcr_proc_ack_tout:  CID: 0x%04x State: %u  Wack:%u  Rq:%d  Acked:%d",
                    p_ccb->local_cid, p_ccb->chnl_state, p_fcrb->wait_ack,
                    p_fcrb->next_seq_expected, p_fcrb->last_ack_sent);
  if (p_ccb->chnl_state == CST_OPEN && !p_fcrb->wait_ack &&
      p_fcrb->last_ack_sent != p_fcrb->next_seq_expected)
    l2c_fcr_send_S_frame(p_ccb, p_fcrb->local_busy ? L2CAP_FCR_SUP_RNR : L2CAP_FCR_SUP_RR, 0);
}

/* Control field, ReqSeq and FCS of a frame about to go out; `offset` is at its basic header. */
static void prepare_frame(tL2C_CCB *p_ccb, BT_HDR *p_buf, UINT16 ctrl) {
  tL2C_FCRB *p_fcrb = &p_ccb->fcrb;
  if (p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_ERTM_MODE) {
    // An I-frame can answer the peer's poll as well as an S-frame, which saves sending one.
    if (p_fcrb->send_f_rsp)
      ctrl |= L2CAP_FCR_F_BIT;
    // Every outgoing data frame acknowledges what was received so far, so a delayed
    // acknowledgement is cancelled.
    ctrl |= (UINT16)(p_fcrb->next_seq_expected << L2CAP_FCR_REQ_SEQ_SHIFT);
    p_fcrb->last_ack_sent = p_fcrb->next_seq_expected;
    stop_ack_timer(p_ccb);
  }
  p_fcrb->send_f_rsp = FALSE;
  set_frame_ctrl(p_buf, ctrl);
  /* A copy kept for retransmission has the header of its first sending, which a
   * reconfiguration since may have changed the FCS of. */
  if (!fcs_bypassed(p_ccb))
    append_fcs(p_buf);
  else
    set_basic_len(p_buf, 0);
}

// Returns the next frame ready for the link, or NULL if there is none or a buffer is lacking.
// Retransmissions go before new data. The caller owns the result and has to check the window
// beforehand, because this method does not ask l2c_fcr_is_flow_controlled.
BT_HDR *l2c_fcr_get_next_xmit_sdu_seg(tL2C_CCB *p_ccb, UINT16 max_packet_length) {
  tL2C_FCRB *p_fcrb = &p_ccb->fcrb;
  BOOLEAN ertm = p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_ERTM_MODE;

  if (!GKI_IS_QUEUE_EMPTY(&p_fcrb->retrans_q)) {
    BT_HDR *p_buf = (BT_HDR *)GKI_dequeue(&p_fcrb->retrans_q);
    // TxSeq and the segment type stay those of the first sending. The old ReqSeq and F bit are
    // dropped, and prepare_frame puts in current ones.
    UINT16 ctrl = (UINT16)(frame_ctrl(p_buf) &
                           (L2CAP_FCR_TX_SEQ_BITS | L2CAP_FCR_S_FRAME_BIT | L2CAP_FCR_SAR_BITS));
    prepare_frame(p_ccb, p_buf, ctrl);
    if (ertm)
      l2c_fcr_start_timer(p_ccb);
    p_buf->event = p_ccb->local_cid;
    return p_buf;
  }

  UINT16 limit = p_ccb->tx_mps;
  // With a tx_mps of 1000, a packet length of 500 limits the payload to 488 and one of 1011 to
  // 999; from 1012 on tx_mps alone decides. Lengths up to 12 are ignored, as nothing would be left
  // for data.
  if (max_packet_length > 12 && max_packet_length <= p_ccb->tx_mps + 11)
    limit = (UINT16)(max_packet_length - 12);
  /* An SDU that needs segments cannot go when not even its start segment's SDU length fits in
   * a frame (a peer's MPS of 1): it is dropped rather than written past the segment. */
  BT_HDR *p_sdu;
  while ((p_sdu = (BT_HDR *)GKI_getfirst(&p_ccb->xmit_hold_q)) != NULL && p_sdu->event == 0 &&
         p_sdu->len > limit && limit < L2CAP_SDU_LEN_OVERHEAD) {
    L2CAP_TRACE_ERROR("L2CAP - SDU of %u octets dropped: segments of %u octets cannot carry it",
                      p_sdu->len, limit);
    GKI_freebuf(GKI_dequeue(&p_ccb->xmit_hold_q));
  }
  if (p_sdu == NULL)
    return NULL;
  UINT16 sar;
  BT_HDR *p_buf;
  if (p_sdu->len > limit) {
    // event tells how far an SDU has got: 0 means untouched, and the local CID is written there
    // once the first segment has been cut off.
    BOOLEAN first = p_sdu->event == 0;
    UINT16 hdr_room = first ? L2CAP_SDU_LEN_OVERHEAD : 0;
    p_buf = (BT_HDR *)GKI_getpoolbuf(p_ccb->ertm_info.fcr_tx_pool_id);
    if (p_buf != NULL && GKI_get_pool_bufsize(p_ccb->ertm_info.fcr_tx_pool_id) <
                             (UINT32)L2CAP_FCR_SEG_OFFSET + limit + L2CAP_FCS_LEN) {
      GKI_freebuf(p_buf);
      p_buf = NULL;
    }
    if (p_buf == NULL) {
      L2CAP_TRACE_ERROR("L2CAP - cannot get buffer, for segmentation, pool: %u",
                        p_ccb->ertm_info.fcr_tx_pool_id);
      return NULL;
    }
    /* The SDU length field of the first piece counts against the peer's MPS and the link's
     * packet size like the data does. */
    UINT16 take = (UINT16)(limit - hdr_room);
    p_buf->offset = L2CAP_FCR_SEG_OFFSET;
    p_buf->len = take;
    p_buf->layer_specific = p_sdu->layer_specific;
    memcpy(buf_data(p_buf), buf_data(p_sdu), take);
    if (first) {
      /* The SDU length field goes in front of the first piece. */
      p_buf->offset = (UINT16)(p_buf->offset - hdr_room);
      p_buf->len = (UINT16)(p_buf->len + hdr_room);
      UINT8 *p = buf_data(p_buf);
      // Must happen before len is reduced below, since the field holds the length of the whole
      // SDU.
      p[0] = (UINT8)p_sdu->len;
      p[1] = (UINT8)(p_sdu->len >> 8);
      sar = L2CAP_FCR_START;
    } else {
      sar = L2CAP_FCR_CONT;
    }
    // The SDU stays at the head of the queue with its start moved forward, so the next call
    // continues where this one stopped.
    p_sdu->offset = (UINT16)(p_sdu->offset + take);
    p_sdu->len = (UINT16)(p_sdu->len - take);
    p_sdu->event = p_ccb->local_cid;
  } else {
    // The last or only piece travels in the SDU's own buffer, so the headers are written into the
    // room in front of its data.
    p_buf = (BT_HDR *)GKI_dequeue(&p_ccb->xmit_hold_q);
    sar = p_buf->event == 0 ? L2CAP_FCR_UNSEG : L2CAP_FCR_END;
  }
  // process_reqseq reads the segment type from these top bits to count finished SDUs; the low two
  // bits keep the flags of the sender.
  p_buf->layer_specific =
      (UINT16)((p_buf->layer_specific & L2CAP_FCR_TX_FLAGS_MASK) | (sar << L2CAP_FCR_SAR_SHIFT));
  p_buf->event = p_ccb->local_cid;

  /* Basic header and control field in front of the data. */
  p_buf->offset = (UINT16)(p_buf->offset - L2CAP_PKT_OVERHEAD - L2CAP_FCR_OVERHEAD);
  p_buf->len = (UINT16)(p_buf->len + L2CAP_PKT_OVERHEAD + L2CAP_FCR_OVERHEAD);
  UINT8 *p = buf_data(p_buf);
  UINT16 l2_len = (UINT16)(p_buf->len - L2CAP_PKT_OVERHEAD);
  p[0] = (UINT8)l2_len;
  p[1] = (UINT8)(l2_len >> 8);
  p[2] = (UINT8)p_ccb->remote_cid;
  p[3] = (UINT8)(p_ccb->remote_cid >> 8);

  UINT16 ctrl =
      (UINT16)((sar << L2CAP_FCR_SAR_SHIFT) | (p_fcrb->next_tx_seq << L2CAP_FCR_TX_SEQ_SHIFT));
  // Only new frames use up a number. It wraps from 63 to 0.
  p_fcrb->next_tx_seq = (UINT8)((p_fcrb->next_tx_seq + 1) & L2CAP_FCR_SEQ_MODULO);
  prepare_frame(p_ccb, p_buf, ctrl);

  if (ertm) {
    l2c_fcr_start_timer(p_ccb);
    // The copy is kept without the FCS, because a retransmission carries a new ReqSeq and
    // therefore needs a new FCS.
    UINT16 copy_len = fcs_bypassed(p_ccb) ? p_buf->len : (UINT16)(p_buf->len - L2CAP_FCS_LEN);
    BT_HDR *p_copy =
        l2c_fcr_clone_buf(p_buf, HCI_DATA_PREAMBLE_SIZE, copy_len, p_ccb->ertm_info.fcr_tx_pool_id);
    if (p_copy == NULL) {
      L2CAP_TRACE_ERROR("L2CAP - no buffer for xmit cloning, CID: 0x%04x  Pool: %u  Count: %u",
                        p_ccb->local_cid, p_ccb->ertm_info.fcr_tx_pool_id,
                        GKI_poolfreecount(p_ccb->ertm_info.fcr_tx_pool_id));
      // With no buffer for a copy, the frame itself is stored as unacknowledged and nothing is
      // sent now. Its number is already used, and the timer started above brings about the
      // recovery as if the frame had been lost on the way.
      p_buf->len = copy_len;
      GKI_enqueue(&p_fcrb->waiting_for_ack_q, p_buf);
      return NULL;
    }
    p_copy->layer_specific = p_buf->layer_specific;
    GKI_enqueue(&p_fcrb->waiting_for_ack_q, p_copy);
  }
  return p_buf;
}
