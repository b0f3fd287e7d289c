/* L2CAP entry: initialisation, dispatch of received ACL packets by channel, holding of
 * packets whose link is not known yet, the BR/EDR signalling channel, and the timers. */
#include <string.h>

#include "gki/gki.h"
#include "server/sys/zivo_boot.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "hcis/hcisu.h"
#include "stack/l2cap/l2c_int.h"

tL2C_CB l2cb;

#define L2CAP_HOLD_TOUT 2
#define L2CAP_HOLD_MARK_RETRIED 0xFFFF
#define L2CAP_IPC_HANDLE 0x0BBB
#define L2CAP_IPC_EVT 0x900A

void l2c_init(void) {
  memset(&l2cb, 0, sizeof(tL2C_CB));
  l2cb.dyn_psm = 0x0FFF;
  for (int xx = 0; xx < MAX_L2CAP_CHANNELS - 1; xx++)
    l2cb.ccb_pool[xx].p_next_ccb = &l2cb.ccb_pool[xx + 1];
  l2cb.p_free_ccb_first = &l2cb.ccb_pool[0];
  l2cb.p_free_ccb_last = &l2cb.ccb_pool[MAX_L2CAP_CHANNELS - 1];
  l2cb.l2c_ble_fixed_chnls_mask = 0x70;
  l2cb.idle_timeout = 3;
  l2cb.non_flushable_pbf = L2CAP_FLUSHABLE_PBF;
  l2cb.l2cap_trace_level = BT_TRACE_LEVEL_DEBUG;
  GKI_init_q(&l2cb.rcv_hold_q);
}

UINT8 L2CA_SetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF) {
    zivo_trace_level_store(l2c_trace_level, new_level);
    l2cb.l2cap_trace_level = new_level;
  }
  return l2c_trace_level;
}

static void l2c_process_sig_cmd(tL2C_LCB *p_lcb, UINT8 *p, UINT16 pkt_len);

/* Sends every channel of the link the end of the information exchange. */
static void l2c_info_done(tL2C_LCB *p_lcb) {
  btu_stop_timer(&p_lcb->info_timer_entry);
  p_lcb->w4_info_rsp = FALSE;
  tL2C_CONN_INFO ci;
  memset(&ci, 0, sizeof(ci));
  ci.status = 0;
  bdcpy(ci.bd_addr, p_lcb->remote_bd_addr);
  for (tL2C_CCB *p_ccb = p_lcb->ccb_queue.p_first_ccb, *p_next; p_ccb; p_ccb = p_next) {
    p_next = p_ccb->p_next_ccb;
    l2c_csm_execute(p_ccb, CEV_INFO_DONE, &ci);
  }
}

void l2c_rcv_acl_data(BT_HDR *p_msg) {
  UINT8 *p = (UINT8 *)(p_msg + 1) + p_msg->offset;
  if (p_msg->len < HCI_DATA_PREAMBLE_SIZE) {
    L2CAP_TRACE_WARNING("L2CAP - got incorrect hci header");
    GKI_freebuf(p_msg);
    return;
  }
  UINT16 handle, hci_len;
  STREAM_TO_UINT16(handle, p);
  UINT8 pkt_type = (UINT8)((handle >> L2CAP_PKT_TYPE_SHIFT) & 3);
  handle &= 0x0FFF;

  if (handle == L2CAP_IPC_HANDLE) {
    p_msg->event = L2CAP_IPC_EVT;
    btm_ipc_msg_handler(p_msg);
    return;
  }
  if (pkt_type == L2CAP_PKT_CONTINUE) {
    L2CAP_TRACE_WARNING("L2CAP - expected pkt start or complete, got: %d", pkt_type);
    GKI_freebuf(p_msg);
    return;
  }

  tL2C_LCB *p_lcb = l2cu_find_lcb_by_handle(handle);
  /* The channel id and first opcode, for the holding rule and its traces. */
  UINT16 rcv_cid = 0;
  UINT8 cmd_code = 0;
  if (p_msg->len >= 8) {
    rcv_cid = (UINT16)(p[4] | (p[5] << 8));
    if (p_msg->len >= 9)
      cmd_code = p[6];
  }
  if (p_lcb == NULL) {
    if (p_msg->layer_specific == 0 &&
        ((rcv_cid == L2CAP_SIGNALLING_CID &&
          (cmd_code == L2CAP_CMD_CONN_REQ || cmd_code == L2CAP_CMD_INFO_REQ)) ||
         rcv_cid == L2CAP_CONNECTIONLESS_CID)) {
      L2CAP_TRACE_WARNING(
          "L2CAP - holding ACL for unknown handle:%d ls:%d cid:%d opcode:%d cur "
          "count:%d",
          handle, p_msg->layer_specific, rcv_cid, cmd_code, l2cb.rcv_hold_q.count);
      p_msg->layer_specific = 2;
      GKI_enqueue(&l2cb.rcv_hold_q, p_msg);
      if (l2cb.rcv_hold_q.count == 1)
        btu_start_timer(&l2cb.rcv_hold_tle, BTU_TTYPE_L2CAP_HOLD, L2CAP_HOLD_TOUT);
      return;
    }
    L2CAP_TRACE_ERROR(
        "L2CAP - rcvd ACL for unknown handle:%d ls:%d cid:%d opcode:%d cur "
        "count:%d",
        handle, p_msg->layer_specific, rcv_cid, cmd_code, l2cb.rcv_hold_q.count);
    GKI_freebuf(p_msg);
    return;
  }

  STREAM_TO_UINT16(hci_len, p);
  if (hci_len < L2CAP_PKT_OVERHEAD || (UINT32)hci_len + HCI_DATA_PREAMBLE_SIZE > p_msg->len) {
    L2CAP_TRACE_WARNING("L2CAP - got incorrect hci header");
    GKI_freebuf(p_msg);
    return;
  }
  UINT16 l2cap_len;
  STREAM_TO_UINT16(l2cap_len, p);
  STREAM_TO_UINT16(rcv_cid, p);
  p_msg->len = (UINT16)(hci_len - L2CAP_PKT_OVERHEAD);
  p_msg->offset = (UINT16)(p_msg->offset + HCI_DATA_PREAMBLE_SIZE + L2CAP_PKT_OVERHEAD);
  if (l2cap_len != p_msg->len) {
    L2CAP_TRACE_WARNING("L2CAP - bad length in pkt. Exp: %d  Act: %d", l2cap_len, p_msg->len);
    GKI_freebuf(p_msg);
    return;
  }

  if (p_lcb->transport == BT_TRANSPORT_LE && p_lcb->link_state != LST_DISCONNECTING)
    l2cble_notify_le_connection(p_lcb->remote_bd_addr);

  tL2C_CCB *p_ccb = NULL;
  if (rcv_cid >= L2CAP_BASE_APPL_CID) {
    p_ccb = l2cu_find_ccb_by_cid(p_lcb, rcv_cid);
    if (p_ccb == NULL) {
      L2CAP_TRACE_WARNING("L2CAP - unknown CID: 0x%04x", rcv_cid);
      GKI_freebuf(p_msg);
      return;
    }
  } else if (rcv_cid == L2CAP_SIGNALLING_CID) {
    l2c_process_sig_cmd(p_lcb, p, l2cap_len);
    GKI_freebuf(p_msg);
    return;
  } else if (rcv_cid == L2CAP_CONNECTIONLESS_CID) {
    L2CAP_TRACE_DEBUG("ConnectionLess Data received PSM:0x%04x",
                      l2cap_len >= 2 ? (UINT16)(p[0] | (p[1] << 8)) : 0);
    if (!l2c_ucd_check_rx_pkts(p_lcb, p_msg))
      GKI_freebuf(p_msg);
    return;
  } else if (rcv_cid == L2CAP_BLE_SIGNALLING_CID) {
    /* LE signalling exists on LE links only. */
    if (p_lcb->transport == BT_TRANSPORT_LE)
      l2cble_process_sig_cmd(p_lcb, p, l2cap_len);
    GKI_freebuf(p_msg);
    return;
  } else if (rcv_cid >= L2CAP_FIRST_FIXED_CHNL && rcv_cid <= L2CAP_LAST_FIXED_CHNL &&
             l2cb.fixed_reg[rcv_cid - L2CAP_FIRST_FIXED_CHNL].pL2CA_FixedData_Cb != NULL &&
             l2cu_fixed_chnl_transport(rcv_cid) == p_lcb->transport) {
    int idx = rcv_cid - L2CAP_FIRST_FIXED_CHNL;
    if (p_lcb->link_state != LST_DISCONNECTING &&
        l2cu_initialize_fixed_ccb(p_lcb, rcv_cid, &l2cb.fixed_reg[idx].fixed_chnl_opts)) {
      tL2C_CCB *p_fccb = p_lcb->p_fixed_ccbs[idx];
      if (p_fccb->peer_cfg.fcr.mode != L2CAP_FCR_BASIC_MODE)
        l2c_fcr_proc_pdu(p_fccb, p_msg);
      else
        (*l2cb.fixed_reg[idx].pL2CA_FixedData_Cb)(p_lcb->remote_bd_addr, p_msg);
    } else {
      L2CAP_TRACE_WARNING("p_lcb NULL for cid 0x%04x", rcv_cid);
      GKI_freebuf(p_msg);
    }
    return;
  } else {
    GKI_freebuf(p_msg);
    return;
  }

  if (p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE) {
    l2c_csm_execute(p_ccb, CEV_PEER_DATA, p_msg);
  } else if (p_ccb->chnl_state == CST_CONFIG || p_ccb->chnl_state == CST_OPEN) {
    l2c_fcr_proc_pdu(p_ccb, p_msg);
  } else {
    GKI_freebuf(p_msg);
  }
}

/* Parses the options of a configuration request or response. `p` points at the options and
 * `p_end` past them. Returns the total length of the unknown non-hint options and tells
 * whether a malformed option calls for a reject. */
static UINT16 l2c_parse_cfg_options(UINT8 *p, UINT8 *p_end, tL2CAP_CFG_INFO *p_cfg,
                                    BOOLEAN *p_reject) {
  UINT16 rej_len = 0;
  *p_reject = FALSE;
  while (p + L2CAP_CFG_OPTION_OVERHEAD <= p_end) {
    UINT8 cfg_code = p[0];
    UINT8 cfg_len = p[1];
    p += L2CAP_CFG_OPTION_OVERHEAD;
    UINT8 type = cfg_code & 0x7F;
    UINT8 std_len;
    switch (type) {
      case L2CAP_CFG_TYPE_MTU:
        std_len = L2CAP_CFG_MTU_OPTION_LEN;
        break;
      case L2CAP_CFG_TYPE_FLUSH_TOUT:
        std_len = L2CAP_CFG_FLUSH_OPTION_LEN;
        break;
      case L2CAP_CFG_TYPE_QOS:
        std_len = L2CAP_CFG_QOS_OPTION_LEN;
        break;
      case L2CAP_CFG_TYPE_FCR:
        std_len = L2CAP_CFG_FCR_OPTION_LEN;
        break;
      case L2CAP_CFG_TYPE_FCS:
        std_len = L2CAP_CFG_FCS_OPTION_LEN;
        break;
      case L2CAP_CFG_TYPE_EXT_FLOW:
        std_len = L2CAP_CFG_EXT_FLOW_OPTION_LEN;
        break;
      default:
        std_len = 0;
        break;
    }
    if (std_len != 0) {
      /* A known option is read only at its own size and only when it fits. */
      if (cfg_len != std_len || p + cfg_len > p_end) {
        *p_reject = TRUE;
        return rej_len;
      }
      switch (type) {
        case L2CAP_CFG_TYPE_MTU:
          p_cfg->mtu_present = TRUE;
          STREAM_TO_UINT16(p_cfg->mtu, p);
          break;
        case L2CAP_CFG_TYPE_FLUSH_TOUT:
          p_cfg->flush_to_present = TRUE;
          STREAM_TO_UINT16(p_cfg->flush_to, p);
          break;
        case L2CAP_CFG_TYPE_QOS:
          p_cfg->qos_present = TRUE;
          STREAM_TO_UINT8(p_cfg->qos.qos_flags, p);
          STREAM_TO_UINT8(p_cfg->qos.service_type, p);
          STREAM_TO_UINT32(p_cfg->qos.token_rate, p);
          STREAM_TO_UINT32(p_cfg->qos.token_bucket_size, p);
          STREAM_TO_UINT32(p_cfg->qos.peak_bandwidth, p);
          STREAM_TO_UINT32(p_cfg->qos.latency, p);
          STREAM_TO_UINT32(p_cfg->qos.delay_variation, p);
          break;
        case L2CAP_CFG_TYPE_FCR:
          p_cfg->fcr_present = TRUE;
          STREAM_TO_UINT8(p_cfg->fcr.mode, p);
          STREAM_TO_UINT8(p_cfg->fcr.tx_win_sz, p);
          STREAM_TO_UINT8(p_cfg->fcr.max_transmit, p);
          STREAM_TO_UINT16(p_cfg->fcr.rtrans_tout, p);
          STREAM_TO_UINT16(p_cfg->fcr.mon_tout, p);
          STREAM_TO_UINT16(p_cfg->fcr.mps, p);
          break;
        case L2CAP_CFG_TYPE_FCS:
          p_cfg->fcs_present = TRUE;
          STREAM_TO_UINT8(p_cfg->fcs, p);
          break;
        case L2CAP_CFG_TYPE_EXT_FLOW:
          p_cfg->ext_flow_spec_present = TRUE;
          STREAM_TO_UINT8(p_cfg->ext_flow_spec.id, p);
          STREAM_TO_UINT8(p_cfg->ext_flow_spec.stype, p);
          STREAM_TO_UINT16(p_cfg->ext_flow_spec.max_sdu_size, p);
          STREAM_TO_UINT32(p_cfg->ext_flow_spec.sdu_inter_time, p);
          STREAM_TO_UINT32(p_cfg->ext_flow_spec.access_latency, p);
          STREAM_TO_UINT32(p_cfg->ext_flow_spec.flush_timeout, p);
          break;
      }
      continue;
    }
    /* Unknown type: skipped by its length, which must stay inside the command. */
    if (p + cfg_len > p_end) {
      *p_reject = TRUE;
      return rej_len;
    }
    p += cfg_len;
    if (!(cfg_code & L2CAP_CFG_HINT_BIT)) {
      rej_len = (UINT16)(rej_len + cfg_len + L2CAP_CFG_OPTION_OVERHEAD);
      *p_reject = TRUE;
    }
  }
  if (p != p_end)
    *p_reject = TRUE; /* a lone octet that cannot be an option */
  return rej_len;
}

static void l2c_clear_cfg_presence(tL2CAP_CFG_INFO *p_cfg) {
  memset(p_cfg, 0, sizeof(tL2CAP_CFG_INFO));
}

/* The channel a signalling command names by our CID. Commands open, configure and close
 * dynamic channels only: a fixed or connectionless channel is never found through them. */
static tL2C_CCB *l2c_sig_find_ccb(tL2C_LCB *p_lcb, UINT16 lcid) {
  return lcid >= L2CAP_BASE_APPL_CID ? l2cu_find_ccb_by_cid(p_lcb, lcid) : NULL;
}

/* Whether `rcid` may be the peer's end of a channel (`p_self`, or a new one) on the link: a
 * dynamic CID that no other channel of the link has as the peer's end. 0 when it may, else
 * the Connection Response result that tells why not. */
static UINT16 l2c_remote_cid_refusal(tL2C_LCB *p_lcb, const tL2C_CCB *p_self, UINT16 rcid) {
  if (rcid < L2CAP_BASE_APPL_CID)
    return L2CAP_CONN_INVALID_SOURCE_CID;
  for (tL2C_CCB *p_ccb = p_lcb->ccb_queue.p_first_ccb; p_ccb != NULL; p_ccb = p_ccb->p_next_ccb)
    if (p_ccb != p_self && p_ccb->remote_cid == rcid)
      return L2CAP_CONN_SOURCE_CID_IN_USE;
  return 0;
}

static void l2c_process_sig_cmd(tL2C_LCB *p_lcb, UINT8 *p, UINT16 pkt_len) {
  if (p_lcb->transport == BT_TRANSPORT_LE)
    return;
  UINT8 *p_pkt_end = p + pkt_len;

  if (pkt_len > L2CAP_SIG_MTU) {
    L2CAP_TRACE_WARNING("L2CAP SIG MTU Pkt Len Exceeded (672) -> pkt_len: %d", pkt_len);
    while (p + L2CAP_CMD_OVERHEAD <= p_pkt_end) {
      UINT8 cmd_code = p[0];
      UINT8 id = p[1];
      UINT16 cmd_len = (UINT16)(p[2] | (p[3] << 8));
      p += L2CAP_CMD_OVERHEAD;
      if (l2c_is_cmd_rejected(cmd_code, id, p_lcb))
        return;
      if (p + cmd_len > p_pkt_end)
        return;
      p += cmd_len;
    }
    return;
  }

  while (p + L2CAP_CMD_OVERHEAD <= p_pkt_end) {
    UINT8 cmd_code, id;
    UINT16 cmd_len;
    STREAM_TO_UINT8(cmd_code, p);
    STREAM_TO_UINT8(id, p);
    STREAM_TO_UINT16(cmd_len, p);
    UINT8 *p_next_cmd = p + cmd_len;
    if (p_next_cmd > p_pkt_end) {
      L2CAP_TRACE_WARNING("Command len bad  pkt_len: %d  cmd_len: %d  code: %d", pkt_len, cmd_len,
                          cmd_code);
      return;
    }

    switch (cmd_code) {
      case L2CAP_CMD_REJECT: {
        if (cmd_len < 2)
          break;
        UINT16 rej_reason;
        STREAM_TO_UINT16(rej_reason, p);
        if (rej_reason == L2CAP_CMD_REJ_MTU_EXCEEDED) {
          UINT16 rej_mtu = cmd_len >= 4 ? (UINT16)(p[0] | (p[1] << 8)) : 0;
          L2CAP_TRACE_WARNING("L2CAP - MTU rej Handle: %d MTU: %d", p_lcb->handle, rej_mtu);
        } else if (rej_reason == L2CAP_CMD_REJ_INVALID_CID) {
          if (cmd_len < 6)
            break;
          UINT16 rcid, lcid;
          STREAM_TO_UINT16(rcid, p);
          STREAM_TO_UINT16(lcid, p);
          L2CAP_TRACE_WARNING("L2CAP - rej with CID invalid, LCID: 0x%04x RCID: 0x%04x", lcid,
                              rcid);
          tL2C_CCB *p_ccb = l2c_sig_find_ccb(p_lcb, lcid);
          if (p_ccb != NULL && p_ccb->remote_cid == rcid)
            l2c_csm_execute(p_ccb, CEV_LINK_DOWN, NULL);
        } else if (rej_reason == L2CAP_CMD_REJ_NOT_UNDERSTOOD && p_lcb->w4_info_rsp) {
          l2c_info_done(p_lcb);
        }
        break;
      }

      case L2CAP_CMD_CONN_REQ: {
        if (cmd_len < 4)
          break;
        UINT16 con_info_psm, rcid;
        STREAM_TO_UINT16(con_info_psm, p);
        STREAM_TO_UINT16(rcid, p);
        UINT16 cid_refusal = l2c_remote_cid_refusal(p_lcb, NULL, rcid);
        if (cid_refusal != 0) {
          L2CAP_TRACE_WARNING("L2CAP - rcvd conn req with source CID 0x%04x refused: %u", rcid,
                              cid_refusal);
          l2cu_reject_connection(p_lcb, rcid, id, cid_refusal);
          break;
        }
        tL2C_RCB *p_rcb = l2cu_find_rcb_by_psm(con_info_psm);
        if (p_rcb == NULL) {
          L2CAP_TRACE_WARNING("L2CAP - rcvd conn req for unknown PSM: %d", con_info_psm);
          l2cu_reject_connection(p_lcb, rcid, id, L2CAP_CONN_NO_PSM);
          break;
        }
        if (p_rcb->api.pL2CA_ConnectInd_Cb == NULL) {
          L2CAP_TRACE_WARNING("L2CAP - rcvd conn req for outgoing-only connection PSM: %d",
                              con_info_psm);
          l2cu_reject_connection(p_lcb, rcid, id, L2CAP_CONN_NO_PSM);
          break;
        }
        tL2C_CCB *p_ccb = l2cu_allocate_ccb(p_lcb, 0);
        if (p_ccb == NULL) {
          L2CAP_TRACE_ERROR("L2CAP - unable to allocate CCB");
          l2cu_reject_connection(p_lcb, rcid, id, L2CAP_CONN_NO_RESOURCES);
          break;
        }
        p_ccb->remote_id = id;
        p_ccb->p_rcb = p_rcb;
        p_ccb->remote_cid = rcid;
        tL2C_CONN_INFO ci;
        memset(&ci, 0, sizeof(ci));
        bdcpy(ci.bd_addr, p_lcb->remote_bd_addr);
        ci.psm = con_info_psm;
        l2c_csm_execute(p_ccb, CEV_PEER_CONN_REQ, &ci);
        break;
      }

      case L2CAP_CMD_CONN_RSP: {
        if (cmd_len < 8)
          break;
        tL2C_CONN_INFO ci;
        memset(&ci, 0, sizeof(ci));
        UINT16 lcid;
        STREAM_TO_UINT16(ci.remote_cid, p);
        STREAM_TO_UINT16(lcid, p);
        STREAM_TO_UINT16(ci.l2cap_result, p);
        STREAM_TO_UINT16(ci.l2cap_status, p);
        tL2C_CCB *p_ccb = l2c_sig_find_ccb(p_lcb, lcid);
        if (p_ccb == NULL) {
          L2CAP_TRACE_WARNING("L2CAP - no CCB for conn rsp, LCID: %d RCID: %d", lcid,
                              ci.remote_cid);
          break;
        }
        if (p_ccb->local_id != id) {
          L2CAP_TRACE_WARNING("L2CAP - con rsp - bad ID. Exp: %d Got: %d", p_ccb->local_id, id);
          break;
        }
        if ((ci.l2cap_result == L2CAP_CONN_OK || ci.l2cap_result == L2CAP_CONN_PENDING) &&
            l2c_remote_cid_refusal(p_lcb, p_ccb, ci.remote_cid) != 0) {
          /* Nothing goes to the peer: a Disconnection Request naming that CID would reach
           * whatever channel of the peer has it. A pending answer is taken without it. */
          L2CAP_TRACE_WARNING("L2CAP - con rsp names the peer's CID 0x%04x: not usable",
                              ci.remote_cid);
          if (ci.l2cap_result == L2CAP_CONN_OK)
            ci.l2cap_result = L2CAP_CONN_NO_RESOURCES;
          else
            ci.remote_cid = p_ccb->remote_cid;
        }
        if (ci.l2cap_result == L2CAP_CONN_OK)
          l2c_csm_execute(p_ccb, CEV_PEER_CONN_RSP, &ci);
        else if (ci.l2cap_result == L2CAP_CONN_PENDING)
          l2c_csm_execute(p_ccb, CEV_PEER_CONN_PND, &ci);
        else
          l2c_csm_execute(p_ccb, CEV_PEER_CONN_NEG, &ci);
        break;
      }

      case L2CAP_CMD_CONFIG_REQ: {
        if (cmd_len < 4)
          break;
        tL2CAP_CFG_INFO cfg_info;
        l2c_clear_cfg_presence(&cfg_info);
        UINT16 lcid, cfg_flags;
        STREAM_TO_UINT16(lcid, p);
        STREAM_TO_UINT16(cfg_flags, p);
        UINT8 *p_cfg_start = p;
        BOOLEAN reject;
        UINT16 rej_len = l2c_parse_cfg_options(p, p_next_cmd, &cfg_info, &reject);
        cfg_info.flags = cfg_flags;
        tL2C_CCB *p_ccb = l2c_sig_find_ccb(p_lcb, lcid);
        if (p_ccb == NULL) {
          L2CAP_TRACE_WARNING("L2CAP - rcvd cfg req for unknown CID: 0x%04x", lcid);
          l2cu_send_peer_cmd_reject(p_lcb, L2CAP_CMD_REJ_INVALID_CID, id, lcid, 0);
          break;
        }
        if (!l2c_csm_takes_peer_req(p_ccb, CEV_PEER_CFG_REQ)) {
          L2CAP_TRACE_WARNING("L2CAP - cfg req for CID: 0x%04x in state %d rejected", lcid,
                              p_ccb->chnl_state);
          l2cu_send_peer_cmd_reject(p_lcb, L2CAP_CMD_REJ_INVALID_CID, id, lcid, p_ccb->remote_cid);
          break;
        }
        p_ccb->remote_id = id;
        if (reject)
          l2cu_send_peer_config_rej(p_ccb, p_cfg_start, (UINT16)(p_next_cmd - p_cfg_start),
                                    rej_len);
        else
          l2c_csm_execute(p_ccb, CEV_PEER_CFG_REQ, &cfg_info);
        break;
      }

      case L2CAP_CMD_CONFIG_RSP: {
        if (cmd_len < 6)
          break;
        tL2CAP_CFG_INFO cfg_info;
        l2c_clear_cfg_presence(&cfg_info);
        UINT16 lcid, cfg_flags;
        STREAM_TO_UINT16(lcid, p);
        STREAM_TO_UINT16(cfg_flags, p);
        STREAM_TO_UINT16(cfg_info.result, p);
        BOOLEAN reject;
        l2c_parse_cfg_options(p, p_next_cmd, &cfg_info, &reject);
        cfg_info.flags = cfg_flags;
        tL2C_CCB *p_ccb = l2c_sig_find_ccb(p_lcb, lcid);
        if (p_ccb == NULL) {
          L2CAP_TRACE_WARNING("L2CAP - rcvd cfg rsp for unknown CID: 0x%04x", lcid);
          break;
        }
        /* Identifier 0 is never ours: it marks a request already answered. */
        if (id == 0 || p_ccb->local_id != id) {
          L2CAP_TRACE_WARNING("L2CAP - cfg rsp - bad ID. Exp: %d Got: %d", p_ccb->local_id, id);
          break;
        }
        /* A final response answers our request: a second one for it (accepting, or refusing
         * what was accepted and so switching our mode under the SDUs held for it) is not
         * awaited. */
        if (cfg_info.result != L2CAP_CFG_PENDING)
          p_ccb->local_id = 0;
        if (cfg_info.result == L2CAP_CFG_OK || cfg_info.result == L2CAP_CFG_PENDING)
          l2c_csm_execute(p_ccb, CEV_PEER_CFG_RSP, &cfg_info);
        else
          l2c_csm_execute(p_ccb, CEV_PEER_CFG_NEG, &cfg_info);
        break;
      }

      case L2CAP_CMD_DISC_REQ: {
        if (cmd_len < 4)
          break;
        UINT16 lcid, rcid;
        STREAM_TO_UINT16(lcid, p);
        STREAM_TO_UINT16(rcid, p);
        if (lcid < L2CAP_BASE_APPL_CID) {
          L2CAP_TRACE_WARNING("L2CAP - rcvd disc req for fixed CID: 0x%04x", lcid);
          l2cu_send_peer_cmd_reject(p_lcb, L2CAP_CMD_REJ_INVALID_CID, id, lcid, rcid);
          break;
        }
        tL2C_CCB *p_ccb = l2c_sig_find_ccb(p_lcb, lcid);
        if (p_ccb == NULL) {
          l2cu_send_peer_disc_rsp(p_lcb, id, lcid, rcid);
          break;
        }
        if (p_ccb->remote_cid != rcid)
          break;
        if (!l2c_csm_takes_peer_req(p_ccb, CEV_PEER_DISC_REQ)) {
          L2CAP_TRACE_WARNING("L2CAP - disc req for CID: 0x%04x in state %d rejected", lcid,
                              p_ccb->chnl_state);
          l2cu_send_peer_cmd_reject(p_lcb, L2CAP_CMD_REJ_INVALID_CID, id, lcid, rcid);
          break;
        }
        p_ccb->remote_id = id;
        l2c_csm_execute(p_ccb, CEV_PEER_DISC_REQ, NULL);
        break;
      }

      case L2CAP_CMD_DISC_RSP: {
        if (cmd_len < 4)
          break;
        UINT16 lcid, rcid;
        STREAM_TO_UINT16(rcid, p);
        STREAM_TO_UINT16(lcid, p);
        tL2C_CCB *p_ccb = l2c_sig_find_ccb(p_lcb, lcid);
        if (p_ccb != NULL && p_ccb->remote_cid == rcid && p_ccb->local_id == id)
          l2c_csm_execute(p_ccb, CEV_PEER_DISC_RSP, NULL);
        break;
      }

      case L2CAP_CMD_ECHO_REQ:
        l2cu_send_peer_echo_rsp(p_lcb, id, NULL, 0);
        break;

      case L2CAP_CMD_ECHO_RSP:
        /* Only the answer to our own request completes the ping. */
        if (p_lcb->p_echo_rsp_cb != NULL && id == p_lcb->echo_req_id) {
          tL2CA_ECHO_RSP_CB *p_cb = p_lcb->p_echo_rsp_cb;
          p_lcb->p_echo_rsp_cb = NULL;
          (*p_cb)(L2CAP_PING_RESULT_OK);
        }
        break;

      case L2CAP_CMD_INFO_REQ: {
        if (cmd_len < 2)
          break;
        UINT16 info_type;
        STREAM_TO_UINT16(info_type, p);
        l2cu_send_peer_info_rsp(p_lcb, id, info_type);
        break;
      }

      case L2CAP_CMD_INFO_RSP: {
        if (cmd_len < 4)
          break;
        /* Only the answer to our outstanding request is taken. */
        if (p_lcb->info_req_id == 0 || id != p_lcb->info_req_id) {
          L2CAP_TRACE_WARNING("L2CAP - unexpected info rsp id: %d", id);
          break;
        }
        p_lcb->info_req_id = 0;
        UINT16 info_type, result;
        STREAM_TO_UINT16(info_type, p);
        STREAM_TO_UINT16(result, p);
        /* Only types 0 to 7 have a bit of their own. */
        if (info_type < 8)
          p_lcb->info_rx_bits |= (UINT8)(1 << info_type);
        if (info_type == L2CAP_EXTENDED_FEATURES_INFO_TYPE && result == 0 && cmd_len >= 8) {
          STREAM_TO_UINT32(p_lcb->peer_ext_fea, p);
          if (p_lcb->peer_ext_fea & L2CAP_EXTFEA_FIXED_CHNLS) {
            l2cu_send_peer_info_req(p_lcb, L2CAP_FIXED_CHANNELS_INFO_TYPE);
            break;
          }
          l2cu_process_fixed_chnl_resp(p_lcb);
        } else if (info_type == L2CAP_EXTENDED_FEATURES_INFO_TYPE) {
          l2cu_process_fixed_chnl_resp(p_lcb);
        }
        if (info_type == L2CAP_FIXED_CHANNELS_INFO_TYPE) {
          if (result == 0 && cmd_len >= 5)
            p_lcb->peer_chnl_mask[0] = p[0];
          l2cu_process_fixed_chnl_resp(p_lcb);
        }
        if (info_type == L2CAP_CONNLESS_MTU_INFO_TYPE && result == 0 && cmd_len >= 6)
          STREAM_TO_UINT16(p_lcb->ucd_mtu, p);
        if (p_lcb->w4_info_rsp)
          l2c_info_done(p_lcb);
        break;
      }

      default:
        L2CAP_TRACE_WARNING("L2CAP - bad cmd code: %d", cmd_code);
        l2cu_send_peer_cmd_reject(p_lcb, L2CAP_CMD_REJ_NOT_UNDERSTOOD, id, 0, 0);
        return;
    }
    p = p_next_cmd;
    /* A callback may have ended the link. */
    if (!p_lcb->in_use)
      return;
  }
}

/* Takes every held packet whose count allows and receives it again. */
static void l2c_retry_held(BOOLEAN all) {
  BUFFER_Q retry;
  GKI_init_q(&retry);
  BUFFER_Q keep;
  GKI_init_q(&keep);
  while (!GKI_IS_QUEUE_EMPTY(&l2cb.rcv_hold_q)) {
    BT_HDR *p_buf = (BT_HDR *)GKI_dequeue(&l2cb.rcv_hold_q);
    if (!all && --p_buf->layer_specific != 0) {
      GKI_enqueue(&keep, p_buf);
    } else {
      p_buf->layer_specific = L2CAP_HOLD_MARK_RETRIED;
      GKI_enqueue(&retry, p_buf);
    }
  }
  while (!GKI_IS_QUEUE_EMPTY(&keep))
    GKI_enqueue(&l2cb.rcv_hold_q, GKI_dequeue(&keep));
  while (!GKI_IS_QUEUE_EMPTY(&retry))
    l2c_rcv_acl_data((BT_HDR *)GKI_dequeue(&retry));
  if (!GKI_IS_QUEUE_EMPTY(&l2cb.rcv_hold_q))
    btu_start_timer(&l2cb.rcv_hold_tle, BTU_TTYPE_L2CAP_HOLD, L2CAP_HOLD_TOUT);
}

void l2c_process_held_packets(BOOLEAN timed_out) {
  if (GKI_IS_QUEUE_EMPTY(&l2cb.rcv_hold_q))
    return;
  if (!timed_out) {
    btu_stop_timer(&l2cb.rcv_hold_tle);
    L2CAP_TRACE_WARNING("L2CAP HOLD CONTINUE");
    l2c_retry_held(TRUE);
  } else {
    L2CAP_TRACE_WARNING("L2CAP HOLD TIMEOUT");
    l2c_retry_held(FALSE);
  }
}

void l2c_process_timeout(TIMER_LIST_ENT *p_tle) {
  switch (p_tle->event) {
    case BTU_TTYPE_L2CAP_LINK:
      l2c_link_timeout((tL2C_LCB *)p_tle->param);
      break;
    case BTU_TTYPE_L2CAP_CHNL: {
      tL2C_CCB *p_ccb = (tL2C_CCB *)p_tle->param;
      /* The retransmission and monitor timer has the channel timer's type: its expiry belongs to
       * the frame engine, never ends a wait of the channel's own. */
      if (p_tle == &p_ccb->fcrb.mon_retrans_timer)
        l2c_fcr_proc_tout(p_ccb);
      else
        l2c_csm_execute(p_ccb, CEV_TIMEOUT, NULL);
      break;
    }
    case BTU_TTYPE_L2CAP_HOLD:
      l2c_process_held_packets(TRUE);
      break;
    case BTU_TTYPE_L2CAP_CHNL_EVT:
      l2c_csm_execute((tL2C_CCB *)p_tle->param, CEV_ACK_TIMEOUT, NULL);
      break;
    case BTU_TTYPE_L2CAP_INFO:
      l2c_info_timeout((tL2C_LCB *)p_tle->param);
      break;
  }
}

void l2c_bcst_msg(BT_HDR *p_buf, UINT16 psm) {
  if (p_buf->offset <= 10) {
    L2CAP_TRACE_ERROR("L2CAP - cannot send buffer, offset: %d", p_buf->offset);
    GKI_freebuf(p_buf);
    return;
  }
  p_buf->offset = (UINT16)(p_buf->offset - 10);
  UINT16 payload = p_buf->len;
  p_buf->len = (UINT16)(p_buf->len + 10);
  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
  UINT8_TO_STREAM(p, 0x50);
  UINT8_TO_STREAM(p, 0xA0);
  UINT16 hci_len = (UINT16)(payload + 6);
  if (hci_len > btu_cb.hcit_acl_data_size)
    hci_len = btu_cb.hcit_acl_data_size;
  UINT16_TO_STREAM(p, hci_len);
  UINT16_TO_STREAM(p, payload + 2);
  UINT16_TO_STREAM(p, L2CAP_CONNECTIONLESS_CID);
  UINT16_TO_STREAM(p, psm);
  if (p_buf->len > btu_cb.hcit_acl_pkt_size) {
    GKI_freebuf(p_buf);
    return;
  }
  if (btu_cb.hci_over_ipc)
    btm_uipc_send_buf(p_buf);
  else
    zem_hcisu_send(p_buf, BT_EVT_TO_LM_HCI_ACL);
}
