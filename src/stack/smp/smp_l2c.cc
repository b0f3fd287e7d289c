/* SMP on the LE fixed channel (CID 6): registration, the channel's connect, data and
 * transmit-complete handlers, sending PDUs to the pairing peer, and the response timer. */
#include <string.h>

#include "disp/hcidisp.h"
#include "stack/btu/btu.h"
#include "stack/smp/smp_int.h"

namespace {

const BD_ADDR kZeroAddr = {0};

}  // namespace

void smp_l2cap_if_init(void) {
  tL2CAP_FIXED_CHNL_REG fixed_reg;
  memset(&fixed_reg, 0, sizeof(fixed_reg));
  fixed_reg.pL2CA_FixedConn_Cb = smp_connect_cback;
  fixed_reg.pL2CA_FixedData_Cb = smp_data_ind;
  fixed_reg.pL2CA_FixedTxComplete_Cb = smp_tx_complete_cback;
  fixed_reg.default_idle_tout = 60;
  L2CA_RegisterFixedChannel(L2CAP_SMP_CID, &fixed_reg);
}

void smp_restart_rsp_timer(tSMP_CB *p_cb) {
  btu_stop_timer(&p_cb->rsp_timer_ent);
  btu_start_timer(&p_cb->rsp_timer_ent, BTU_TTYPE_SMP_PAIRING_CMD, SMP_WAIT_FOR_RSP_TOUT);
}

/* An ended pairing still waiting for its last PDUs to be reported sent (the controller keeps its
 * credits) gives them up and completes with its own reason; a running one fails. */
void smp_rsp_timeout(TIMER_LIST_ENT *p_tle) {
  tSMP_CB *p_cb = &smp_cb;
  SMP_TRACE_EVENT("smp_rsp_timeout state:%d", p_cb->state);
  if (p_cb->state == SMP_ST_IDLE) {
    if (p_cb->wait_4_auth_cmpl) {
      p_cb->total_tx_unacked = 0;
      smp_pairing_cmpl(p_cb, NULL);
    }
    return;
  }
  smp_fail(p_cb, SMP_RSP_TIMEOUT);
}

/* Only PDUs to the pairing peer count: one to another device (a refusal) must not hold up this
 * pairing's completion, nor be lost with that device's link and hold it up for good. */
BOOLEAN smp_send_msg_to_L2CAP(BD_ADDR rem_bda, BT_HDR *p_toL2CAP) {
  const UINT8 code = *((UINT8 *)(p_toL2CAP + 1) + p_toL2CAP->offset);
  const UINT16 counted = memcmp(rem_bda, smp_cb.pairing_bda, BD_ADDR_LEN) == 0 ? 1 : 0;
  DispSmpMsg(p_toL2CAP, FALSE);
  smp_cb.total_tx_unacked += counted;
  if (L2CA_SendFixedChnlData(L2CAP_SMP_CID, rem_bda, p_toL2CAP) == L2CAP_DW_FAILED) {
    smp_cb.total_tx_unacked -= counted;
    SMP_TRACE_ERROR("SMP   failed to pass msg:0x%0x to L2CAP", code);
    return FALSE;
  }
  return TRUE;
}

BOOLEAN smp_send_cmd(UINT8 cmd_code, tSMP_CB *p_cb) {
  SMP_TRACE_EVENT("smp_send_cmd on l2cap cmd_code=0x%x", cmd_code);
  BT_HDR *p_buf = cmd_code <= SMP_OPCODE_MAX ? smp_build_cmd(cmd_code, p_cb) : NULL;
  if (p_buf != NULL && smp_send_msg_to_L2CAP(p_cb->pairing_bda, p_buf)) {
    smp_restart_rsp_timer(p_cb);
    return TRUE;
  }
  smp_fail(p_cb, SMP_PAIR_INTERNAL_ERR);
  return FALSE;
}

void smp_reject_unexp_pair_cmd(BD_ADDR bd_addr) {
  UINT8 *p;
  BT_HDR *p_buf = (BT_HDR *)GKI_getbuf((UINT16)(BT_HDR_SIZE + L2CAP_MIN_OFFSET + 2));
  if (p_buf == NULL)
    return;
  p_buf->offset = L2CAP_MIN_OFFSET;
  p_buf->len = 2;
  p = (UINT8 *)(p_buf + 1) + L2CAP_MIN_OFFSET;
  p[0] = SMP_OPCODE_PAIRING_FAILED;
  p[1] = SMP_PAIR_NOT_SUPPORT;
  smp_send_msg_to_L2CAP(bd_addr, p_buf);
}

BOOLEAN smp_cmpl_pending(const tSMP_CB *p_cb) {
  return p_cb->state == SMP_ST_IDLE && p_cb->wait_4_auth_cmpl;
}

void smp_connect_cback(BD_ADDR bd_addr, BOOLEAN connected, UINT16 reason, tBT_TRANSPORT transport) {
  tSMP_CB *p_cb = &smp_cb;
  if (transport == BT_TRANSPORT_BR_EDR || memcmp(bd_addr, kZeroAddr, BD_ADDR_LEN) == 0)
    return;
  if (memcmp(bd_addr, p_cb->pairing_bda, BD_ADDR_LEN) != 0)
    return;
  SMP_TRACE_EVENT("smp_connect_cback: SMP Link %s, reason 0x%04x",
                  connected ? "Connected" : "Disconnected", reason);
  if (connected) {
    /* The block still holds a pairing that ended: nothing starts on it before its completion. */
    if (!p_cb->connect_initialized && !smp_cmpl_pending(p_cb)) {
      p_cb->connect_initialized = TRUE;
      p_cb->role = L2CA_GetBleConnRole(bd_addr);
      p_cb->cb_evt = SMP_IO_CAP_REQ_EVT;
      p_cb->loc_auth_req = p_cb->peer_auth_req = 0;
      p_cb->loc_i_key = p_cb->loc_r_key = 0x0F;
      smp_sm_event(p_cb, SMP_L2CAP_CONN_EVT, NULL);
    }
  } else {
    tSMP_INT_DATA data;
    data.reason = (UINT8)reason;
    smp_sm_event(p_cb, SMP_L2CAP_DISCONN_EVT, &data);
  }
}

void smp_data_ind(BD_ADDR bd_addr, BT_HDR *p_buf) {
  tSMP_CB *p_cb = &smp_cb;
  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
  if (p_buf->len == 0) {
    GKI_freebuf(p_buf);
    return;
  }
  UINT8 cmd = *p++;
  DispSmpMsg(p_buf, TRUE);

  if (cmd == 0 || cmd >= SMP_OPCODE_MAX) {
    SMP_TRACE_WARNING("Ignore received command with RESERVED code 0x%02x", cmd);
    GKI_freebuf(p_buf);
    return;
  }

  if (cmd == SMP_OPCODE_PAIRING_REQ || cmd == SMP_OPCODE_SEC_REQ) {
    /* While a failed pairing still waits for its Pairing Failed to go out, its control block
     * is not yet cleared: a new request then would inherit it (and its completion), so it is
     * refused like one from a second peer. A local start waiting for its link holds the block
     * for its device as a running pairing does. */
    const BOOLEAN busy =
        p_cb->state != SMP_ST_IDLE || (p_cb->flags & SMP_PAIR_FLAGS_WE_STARTED_DD) != 0;
    if (smp_cmpl_pending(p_cb) || (busy && memcmp(bd_addr, p_cb->pairing_bda, BD_ADDR_LEN) != 0)) {
      GKI_freebuf(p_buf);
      smp_reject_unexp_pair_cmd(bd_addr);
      return;
    }
    if (p_cb->state == SMP_ST_IDLE) {
      p_cb->role = L2CA_GetBleConnRole(bd_addr);
      memcpy(p_cb->pairing_bda, bd_addr, BD_ADDR_LEN);
    }
  }

  if (memcmp(bd_addr, p_cb->pairing_bda, BD_ADDR_LEN) == 0) {
    if (cmd == SMP_OPCODE_CONFIRM && (p_cb->peer_auth_req & SMP_SC_SUPPORT_BIT) &&
        (p_cb->loc_auth_req & SMP_SC_SUPPORT_BIT))
      cmd = SMP_OPCODE_PAIR_COMMITM;
    /* Only a PDU the pairing takes restarts the response timer: a peer must not keep a
     * pairing (and with it the one control block) alive with PDUs that change nothing. A
     * keypress moves nothing on either, and the user's wait ends with the timer. */
    switch (smp_check_rcvd_pdu(p_cb, cmd)) {
      case SMP_PDU_TAKEN: {
        if (cmd != SMP_OPCODE_PAIR_KEYPR_NOTIF)
          smp_restart_rsp_timer(p_cb);
        p_cb->rcvd_cmd_code = cmd;
        p_cb->rcvd_cmd_len = p_buf->len > 0xFF ? 0xFF : (UINT8)p_buf->len;
        tSMP_INT_DATA data;
        data.p_data = p;
        smp_sm_event(p_cb, cmd, &data);
        break;
      }
      case SMP_PDU_UNEXPECTED:
        SMP_TRACE_WARNING("Unexpected cmd 0x%02x in state %d: pairing fails", cmd, p_cb->state);
        smp_fail(p_cb, SMP_PAIR_FAIL_UNKNOWN);
        break;
      default:
        SMP_TRACE_DEBUG("Ignore cmd 0x%02x in state %d", cmd, p_cb->state);
        break;
    }
  }
  GKI_freebuf(p_buf);
}

void smp_tx_complete_cback(BD_ADDR bd_addr, UINT16 cid, UINT16 num_pkt) {
  tSMP_CB *p_cb = &smp_cb;
  if (cid != L2CAP_SMP_CID || memcmp(bd_addr, p_cb->pairing_bda, BD_ADDR_LEN) != 0)
    return;
  if (p_cb->total_tx_unacked >= num_pkt)
    p_cb->total_tx_unacked -= num_pkt;
  else
    SMP_TRACE_ERROR("Unexpected %s: num_pkt = %d", __func__, num_pkt);
  if (p_cb->total_tx_unacked == 0 && p_cb->wait_4_auth_cmpl) {
    tSMP_INT_DATA data;
    data.reason = SMP_SUCCESS;
    smp_sm_event(p_cb, SMP_AUTH_CMPL_EVT, &data);
  }
}
