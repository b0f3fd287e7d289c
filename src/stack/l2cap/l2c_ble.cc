/* L2CAP over LE: links made from LE connection complete, the LE signalling channel and its
 * connection parameter update, the update engine that asks the controller or the peer for new
 * parameters, direct connections and their cancel, the share of the LE buffers between LE links
 * and the links' data length. */
#include <string.h>

#include "gki/gki.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"

/* conn_update_mask bits. */
#define L2C_BLE_CONN_UPDATE_DISABLE 0x01
// Wanted parameters are stored in the link block but have not been asked for yet.
#define L2C_BLE_NEW_CONN_PARAM 0x02
// A controller update is under way. l2cble_ask_params sets it and l2cble_process_conn_update_evt
// clears it; meanwhile no other update starts.
#define L2C_BLE_UPDATE_PENDING 0x04
// The link may be running with parameters other than the fast ones, so disabling updates has
// something to change.
#define L2C_BLE_NOT_DEFAULT_PARAM 0x08

// Intervals count units of 1.25 ms, so the range 6 to 3200 is 7.5 ms to 4 s.
#define BTM_BLE_CONN_INT_MIN_LIMIT 6
#define BTM_BLE_CONN_INT_MAX_LIMIT 3200
// Supervision timeouts count units of 10 ms, so the range 10 to 3200 is 100 ms to 32 s.
#define BTM_BLE_CONN_SUP_TOUT_MIN 10
#define BTM_BLE_CONN_SUP_TOUT_MAX 3200
#define BTM_BLE_CONN_LATENCY_MAX 500
// Marks a parameter nobody has set. It lies above the upper limits, so the range checks below
// reject it without a special case.
#define BTM_BLE_CONN_PARAM_UNDEF 0xFFFF
#define L2CAP_FAST_TIMEOUT 700
#define L2CAP_LE_SIG_CMD_PARAM_UPD_REQ 0x12
#define L2CAP_LE_SIG_CMD_PARAM_UPD_RSP 0x13
#define L2CAP_LE_CMD_REJ_NOT_UNDERSTOOD 0x0000
#define L2CAP_LE_PARAM_ACCEPTED 0x0000
#define L2CAP_LE_PARAM_REJECTED 0x0001
#define L2CAP_BLE_LINK_CONNECT_TOUT 30
#define L2CAP_BLE_PARAM_UPD_TOUT 30
#define L2CAP_LINK_FLOW_CONTROL_TOUT 2
#define L2CAP_LE_MAX_TX_DATA_LEN 251
// Scan times count units of 0.625 ms: a window of 48 in an interval of 96 is 30 ms of listening in
// each 60 ms.
#define L2CAP_LE_DEFAULT_SCAN_INT 96
#define L2CAP_LE_DEFAULT_SCAN_WIN 48
// In the same 1.25 ms units, the default range of 24 to 40 is 30 to 50 ms.
#define L2CAP_LE_DEFAULT_INT_MIN 24
#define L2CAP_LE_DEFAULT_INT_MAX 40
#define L2CAP_LE_DEFAULT_LATENCY 0
#define L2CAP_LE_DEFAULT_TIMEOUT 700
#define L2CAP_BLE_HI_QUOTA_START 4
#ifndef BTM_RESOLVING_LIST_BIT
#define BTM_RESOLVING_LIST_BIT 0x02
#endif
#ifndef BTM_PRIVACY_1_2
#define BTM_PRIVACY_1_2 2
#endif
/* LE features, byte 0: the parameters-request procedure (bit 1) and slave-initiated features
 * exchange (bit 3). */
#define L2C_LE_CONN_PARAM_REQ(f) (((f)[0] & 0x02) != 0)
#define L2C_LE_SLAVE_INIT_FEAT_EXC(f) (((f)[0] & 0x08) != 0)

// The first four address bytes as one number for the traces, printed with eight hex digits next to
// the four of addr_lo. The casts keep a first byte of 0x80 or more from shifting into the sign bit
// of an int.
static UINT32 addr_hi(const BD_ADDR a) {
  return ((UINT32)a[0] << 24) + ((UINT32)a[1] << 16) + ((UINT32)a[2] << 8) + a[3];
}
static UINT32 addr_lo(const BD_ADDR a) {
  return ((UINT32)a[4] << 8) + a[5];
}

// Both limits are allowed values: 6 and 3200 pass, 5 and 3201 do not.
static BOOLEAN interval_ok(UINT16 v) {
  return v >= BTM_BLE_CONN_INT_MIN_LIMIT && v <= BTM_BLE_CONN_INT_MAX_LIMIT;
}
static BOOLEAN timeout_ok(UINT16 v) {
  return v >= BTM_BLE_CONN_SUP_TOUT_MIN && v <= BTM_BLE_CONN_SUP_TOUT_MAX;
}
/* Connection parameters the controller may be asked for, whoever wants them. */
static BOOLEAN params_ok(UINT16 min_int, UINT16 max_int, UINT16 latency, UINT16 timeout) {
  // A minimum equal to the maximum is fine and asks for one exact interval, as the fast 6 to 6
  // request does.
  return interval_ok(min_int) && interval_ok(max_int) && timeout_ok(timeout) &&
         latency <= BTM_BLE_CONN_LATENCY_MAX && min_int <= max_int;
}

/* Wanted parameters kept in the link block until they are asked for. */
static void store_params(tL2C_LCB *p_lcb, UINT16 min_int, UINT16 max_int, UINT16 latency,
                         UINT16 timeout) {
  // Storing does not request anything: a caller that wants the values asked for must also set
  // L2C_BLE_NEW_CONN_PARAM and run l2cble_start_conn_update.
  p_lcb->min_interval = min_int;
  p_lcb->max_interval = max_int;
  p_lcb->latency = latency;
  p_lcb->timeout = timeout;
}

/* ---------------------------------------------------------------- public operations */

BOOLEAN l2cble_cancel_direct_conn(BD_ADDR rem_bda) {
  // Asks the controller to stop the initiation under way. It leaves the link block alone;
  // L2CA_CancelBleConnectReq releases that afterwards.
  if (btm_ble_get_conn_st() == BTM_BLE_CONN_IDLE) {
    L2CAP_TRACE_WARNING("L2CA_CancelBleConnectReq - no connection pending");
    return FALSE;
  }
  // The controller's cancel command names no peer, so the address is compared first; otherwise a
  // cancel for one device would end the attempt to another.
  if (memcmp(rem_bda, l2cb.ble_connecting_bda, BD_ADDR_LEN) != 0) {
    L2CAP_TRACE_WARNING(
        "L2CA_CancelBleConnectReq - different  BDA Connecting: %08x%04x  Cancel: %08x%04x",
        addr_hi(l2cb.ble_connecting_bda), addr_lo(l2cb.ble_connecting_bda), addr_hi(rem_bda),
        addr_lo(rem_bda));
    return FALSE;
  }
  if (!btsnd_hcic_ble_create_conn_cancel())
    return FALSE;
  // The state moves to cancelling once the command has been sent. It does not return to idle here,
  // so l2cble_create_conn goes on queueing new requests.
  btm_ble_set_conn_st(BTM_BLE_CONN_CANCEL);
  return TRUE;
}

BOOLEAN L2CA_CancelBleConnectReq(BD_ADDR rem_bda) {
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(rem_bda, BT_TRANSPORT_LE);
  /* A connection still waiting for its turn behind another peer's: it leaves the queue with its
   * link block, so it is never initiated once the controller is free again. */
  if (p_lcb != NULL && btm_ble_direct_conn_queued(p_lcb)) {
    // The reason is written before the release, so that it is in place for whatever the release
    // reports. The controller knows nothing of a queued request and needs no cancel command.
    p_lcb->disc_reason = L2CAP_LE_DISC_CANCELLED;
    l2cu_release_lcb(p_lcb);
    return TRUE;
  }
  if (!l2cble_cancel_direct_conn(rem_bda))
    return FALSE;
  // A cancel can succeed without a link block for this peer, so the pointer is tested again before
  // the release.
  if (p_lcb != NULL) {
    p_lcb->disc_reason = L2CAP_LE_DISC_CANCELLED;
    l2cu_release_lcb(p_lcb);
  }
  return TRUE;
}

// Records new parameters for a connected LE link and lets the update engine decide when to ask.
// TRUE means they were accepted for use, not that the link has changed: a pending update or
// disabled updates hold them back.
BOOLEAN L2CA_UpdateBleConnParams(BD_ADDR rem_bda, UINT16 min_int, UINT16 max_int, UINT16 latency,
                                 UINT16 timeout) {
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(rem_bda, BT_TRANSPORT_LE);
  tACL_CONN *p_acl = btm_bda_to_acl(rem_bda, BT_TRANSPORT_LE);
  if (p_lcb == NULL || p_acl == NULL) {
    L2CAP_TRACE_WARNING("L2CA_UpdateBleConnParams - unknown BD_ADDR %08x%04x", addr_hi(rem_bda),
                        addr_lo(rem_bda));
    return FALSE;
  }
  if (p_lcb->transport != BT_TRANSPORT_LE || p_lcb->link_state != LST_CONNECTED) {
    L2CAP_TRACE_WARNING("L2CA_UpdateBleConnParams - BD_ADDR %08x%04x not LE or not connected",
                        addr_hi(rem_bda), addr_lo(rem_bda));
    return FALSE;
  }
  // Checked before storing, so a refused call leaves earlier wanted parameters as they were.
  if (!params_ok(min_int, max_int, latency, timeout)) {
    L2CAP_TRACE_WARNING("L2CA_UpdateBleConnParams - parameters out of range");
    return FALSE;
  }
  store_params(p_lcb, min_int, max_int, latency, timeout);
  // The bit goes in after the values and before the engine runs, since the engine reads the stored
  // values as soon as it sees the bit.
  p_lcb->conn_update_mask |= L2C_BLE_NEW_CONN_PARAM;
  l2cble_start_conn_update(p_lcb);
  return TRUE;
}

// Switches parameter updates on or off for one link. Disabling also pulls the link to the fastest
// interval, and enabling asks for the parameters that waited meanwhile.
BOOLEAN L2CA_EnableUpdateBleConnParams(BD_ADDR rem_bda, BOOLEAN enable) {
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(rem_bda, BT_TRANSPORT_LE);
  if (p_lcb == NULL) {
    L2CAP_TRACE_WARNING("L2CA_EnableUpdateBleConnParams - unknown BD_ADDR %08x%04x",
                        addr_hi(rem_bda), addr_lo(rem_bda));
    return FALSE;
  }
  if (p_lcb->transport != BT_TRANSPORT_LE) {
    L2CAP_TRACE_WARNING("L2CA_EnableUpdateBleConnParams - BD_ADDR %08x%04x not LE %d",
                        addr_hi(rem_bda), addr_lo(rem_bda), p_lcb->transport);
    return FALSE;
  }
  if (enable)
    p_lcb->conn_update_mask &= (UINT8)~L2C_BLE_CONN_UPDATE_DISABLE;
  else
    p_lcb->conn_update_mask |= L2C_BLE_CONN_UPDATE_DISABLE;
  // Run in both directions: it is the engine that sends the fast request after disabling and the
  // stored one after enabling.
  l2cble_start_conn_update(p_lcb);
  return TRUE;
}

// 0xFF, which is neither HCI role, reports that there is no LE link to the peer.
UINT8 L2CA_GetBleConnRole(BD_ADDR bd_addr) {
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(bd_addr, BT_TRANSPORT_LE);
  return p_lcb != NULL ? p_lcb->link_role : 0xFF;
}

// The reason is kept in the link block, so it can be read only while that block exists; without a
// block the answer is 0.
UINT16 L2CA_GetDisconnectReason(BD_ADDR remote_bda, tBT_TRANSPORT transport) {
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(remote_bda, transport);
  return p_lcb != NULL ? p_lcb->disc_reason : 0;
}

/* ---------------------------------------------------------------- parameter updates */

/* Asks for new parameters: the controller when we are master or both sides know the
 * parameters-request procedure, else the peer over the LE signalling channel. */
static void l2cble_ask_params(tL2C_LCB *p_lcb, UINT16 min_int, UINT16 max_int, UINT16 latency,
                              UINT16 timeout) {
  tACL_CONN *p_acl = btm_bda_to_acl(p_lcb->remote_bd_addr, BT_TRANSPORT_LE);
  BOOLEAN both_support = p_acl != NULL && L2C_LE_CONN_PARAM_REQ(btm_cb.devcb.local_le_features) &&
                         L2C_LE_CONN_PARAM_REQ(p_acl->peer_le_features);
  // Without the parameters-request procedure on both sides a slave cannot use the controller for
  // this and must ask the master by an L2CAP request.
  if (p_lcb->link_role == HCI_ROLE_MASTER || both_support) {
    btsnd_hcic_ble_upd_ll_conn_params(p_lcb->handle, min_int, max_int, latency, timeout, 0, 0);
    // Set just for the controller route, whose completion event clears it. The route over the peer
    // is tracked by w4_param_upd_rsp instead.
    p_lcb->conn_update_mask |= L2C_BLE_UPDATE_PENDING;
  } else {
    l2cu_ble_send_peer_par_req(p_lcb, min_int, max_int, latency, timeout);
  }
}

// Update engine, called whenever a mask bit or a wanted value changes. Take a master link with
// mask 0x08 and interval 24. Disabling gives 0x09; the fast request goes out and leaves 0x07. Its
// completion gives 0x03, where nothing more is sent. Enabling gives 0x02; the stored parameters
// are asked for, leaving 0x0C, and completion returns the mask to 0x08.
void l2cble_start_conn_update(tL2C_LCB *p_lcb) {
  // Nothing is lost by returning: the other bits stay set and l2cble_process_conn_update_evt calls
  // the engine again when the pending update ends.
  if (p_lcb->conn_update_mask & L2C_BLE_UPDATE_PENDING)
    return;
  if (p_lcb->conn_update_mask & L2C_BLE_CONN_UPDATE_DISABLE) {
    // If the stored minimum is already 6 the fast request would bring nothing, so none is sent.
    if ((p_lcb->conn_update_mask & L2C_BLE_NOT_DEFAULT_PARAM) &&
        p_lcb->min_interval > BTM_BLE_CONN_INT_MIN_LIMIT) {
      l2cble_ask_params(p_lcb, BTM_BLE_CONN_INT_MIN_LIMIT, BTM_BLE_CONN_INT_MIN_LIMIT, 0,
                        L2CAP_FAST_TIMEOUT);
      p_lcb->conn_update_mask &= (UINT8)~L2C_BLE_NOT_DEFAULT_PARAM;
      // The stored parameters were not overwritten by the fast ones, so marking them as new makes
      // the engine ask for them again once updates are enabled.
      p_lcb->conn_update_mask |= L2C_BLE_NEW_CONN_PARAM;
    }
    return;
  }
  if (p_lcb->conn_update_mask & L2C_BLE_NEW_CONN_PARAM) {
    l2cble_ask_params(p_lcb, p_lcb->min_interval, p_lcb->max_interval, p_lcb->latency,
                      p_lcb->timeout);
    // Cleared once asked for, so the same parameters are not requested again at the next
    // completion event.
    p_lcb->conn_update_mask &= (UINT8)~L2C_BLE_NEW_CONN_PARAM;
    p_lcb->conn_update_mask |= L2C_BLE_NOT_DEFAULT_PARAM;
  }
}

// Ends the pending update, whether it succeeded or not, and starts the next one if something
// arrived meanwhile.
void l2cble_process_conn_update_evt(UINT16 handle, UINT8 status, UINT16 interval, UINT16 latency,
                                    UINT16 timeout) {
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_handle(handle);
  if (p_lcb == NULL) {
    L2CAP_TRACE_WARNING("l2cble_process_conn_update_evt: Invalid handle: %d", handle);
    return;
  }
  // This must precede the engine call below, which returns at once while the bit is set.
  p_lcb->conn_update_mask &= (UINT8)~L2C_BLE_UPDATE_PENDING;
  if (status != HCI_SUCCESS)
    L2CAP_TRACE_WARNING("l2cble_process_conn_update_evt: Error status: %d", status);
  // Told of failures too, with the status, so the other values must be judged together with it.
  btm_ble_conn_param_update(p_lcb->remote_bd_addr, status, interval, latency, timeout);
  l2cble_start_conn_update(p_lcb);
  L2CAP_TRACE_DEBUG("l2cble_process_conn_update_evt: conn_update_mask=%d", p_lcb->conn_update_mask);
}

// Answers a peer's parameter request that came through the controller. Accepted or refused, the
// values are stored: with updates disabled the request is turned down now and the values are asked
// for when updates are enabled again.
void l2cble_process_rc_param_request_evt(UINT16 handle, UINT16 int_min, UINT16 int_max,
                                         UINT16 latency, UINT16 timeout) {
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_handle(handle);
  if (p_lcb == NULL) {
    L2CAP_TRACE_WARNING("No link to update connection parameter");
    return;
  }
  store_params(p_lcb, int_min, int_max, latency, timeout);
  if (!(p_lcb->conn_update_mask & L2C_BLE_CONN_UPDATE_DISABLE)) {
    btsnd_hcic_ble_rc_param_req_reply(handle, int_min, int_max, latency, timeout, 0, 0);
  } else {
    // Mask bit and negative reply go together: the peer hears that the interval is unacceptable
    // for now, while the engine keeps the wish.
    p_lcb->conn_update_mask |= L2C_BLE_NEW_CONN_PARAM;
    btsnd_hcic_ble_rc_param_req_neg_reply(handle, HCI_ERR_UNACCEPT_CONN_INTERVAL);
  }
}

void l2cble_process_data_length_change_evt(UINT16 handle, UINT16 tx_data_len, UINT16 rx_data_len) {
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_handle(handle);
  if (p_lcb == NULL)
    return;
  // Zero carries no usable length and leaves the old value. The stored length is what
  // l2cble_update_data_pdu_length compares against to avoid a needless request.
  if (tx_data_len > 0)
    p_lcb->tx_data_len = tx_data_len;
}

/* ---------------------------------------------------------------- LE signalling */

void l2cu_ble_send_peer_par_req(tL2C_LCB *p_lcb, UINT16 min_int, UINT16 max_int, UINT16 latency,
                                UINT16 timeout) {
  // Identifier 0 is not valid in signalling, so the 8-bit counter skips it when it wraps: 254,
  // 255, 1.
  p_lcb->id++;
  if (p_lcb->id == 0)
    p_lcb->id++;
  // The 8 is the payload length: four parameters of two bytes. If no buffer comes back, neither
  // the wait flag nor the timer is set.
  BT_HDR *p_buf = l2cu_build_header(p_lcb, 8, L2CAP_LE_SIG_CMD_PARAM_UPD_REQ, p_lcb->id);
  if (p_buf == NULL) {
    L2CAP_TRACE_WARNING("l2cu_ble_send_peer_par_req - no buffer");
    return;
  }
  UINT8 *p = l2cu_cmd_data(p_buf);
  UINT16_TO_STREAM(p, min_int);
  UINT16_TO_STREAM(p, max_int);
  UINT16_TO_STREAM(p, latency);
  UINT16_TO_STREAM(p, timeout);
  l2c_link_check_send_pkts(p_lcb, NULL, p_buf);
  // The flag and the identifier left in p_lcb->id are what l2cble_process_sig_cmd uses to
  // recognise the answer; the timer bounds the wait.
  p_lcb->w4_param_upd_rsp = TRUE;
  btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_BLE_PARAM_UPD_TOUT);
}

// rem_id is the identifier of the peer's request, returned so that the peer can match the answer;
// this link's own counter is not advanced.
void l2cu_ble_send_peer_par_rsp(tL2C_LCB *p_lcb, UINT16 reason, UINT8 rem_id) {
  BT_HDR *p_buf = l2cu_build_header(p_lcb, 2, L2CAP_LE_SIG_CMD_PARAM_UPD_RSP, rem_id);
  if (p_buf == NULL) {
    L2CAP_TRACE_WARNING("l2cu_ble_send_peer_par_rsp - no buffer");
    return;
  }
  UINT8 *p = l2cu_cmd_data(p_buf);
  UINT16_TO_STREAM(p, reason);
  l2c_link_check_send_pkts(p_lcb, NULL, p_buf);
}

// Reads one signalling command from the packet: code, identifier and length in 4 bytes, then the
// data. Both length checks come before the bytes they protect are read.
void l2cble_process_sig_cmd(tL2C_LCB *p_lcb, UINT8 *p, UINT16 pkt_len) {
  if (pkt_len < 4) {
    L2CAP_TRACE_WARNING("L2CAP - LE - format error, pkt_len: %d  cmd_len: %d  code: %d", pkt_len, 0,
                        pkt_len > 0 ? p[0] : 0);
    return;
  }
  UINT8 cmd_code, id;
  UINT16 cmd_len;
  STREAM_TO_UINT8(cmd_code, p);
  STREAM_TO_UINT8(id, p);
  STREAM_TO_UINT16(cmd_len, p);
  // Widened so that a claimed length of 65535 compares as 65539 instead of wrapping to 3 and
  // passing.
  if ((UINT32)cmd_len + 4 > pkt_len) {
    L2CAP_TRACE_WARNING("L2CAP - LE - format error, pkt_len: %d  cmd_len: %d  code: %d", pkt_len,
                        cmd_len, cmd_code);
    return;
  }
  switch (cmd_code) {
    case L2CAP_LE_SIG_CMD_PARAM_UPD_REQ: {
      /* Only a master takes parameter requests; a request too short to hold the four
       * parameters is not understood either. */
      if (p_lcb->link_role != HCI_ROLE_MASTER || cmd_len < 8) {
        l2cu_send_peer_cmd_reject(p_lcb, L2CAP_LE_CMD_REJ_NOT_UNDERSTOOD, id, 0, 0);
        break;
      }
      UINT16 min_int, max_int, latency, timeout;
      STREAM_TO_UINT16(min_int, p);
      STREAM_TO_UINT16(max_int, p);
      STREAM_TO_UINT16(latency, p);
      STREAM_TO_UINT16(timeout, p);
      if (params_ok(min_int, max_int, latency, timeout)) {
        // The peer gets its answer before the engine starts the update, so the acceptance is
        // queued ahead of the change it announces.
        l2cu_ble_send_peer_par_rsp(p_lcb, L2CAP_LE_PARAM_ACCEPTED, id);
        store_params(p_lcb, min_int, max_int, latency, timeout);
        p_lcb->conn_update_mask |= L2C_BLE_NEW_CONN_PARAM;
        l2cble_start_conn_update(p_lcb);
      } else {
        l2cu_ble_send_peer_par_rsp(p_lcb, L2CAP_LE_PARAM_REJECTED, id);
      }
      break;
    }
    case L2CAP_LE_SIG_CMD_PARAM_UPD_RSP:
      /* Only the answer to our outstanding request ends its wait; the update request is the
       * only request an LE link sends, so its identifier is the link's last one. */
      if (!p_lcb->w4_param_upd_rsp || id != p_lcb->id) {
        L2CAP_TRACE_WARNING("L2CAP - LE - unexpected param update rsp id: %d", id);
        break;
      }
      // The flag is cleared so that a repeated response with the same identifier is treated as
      // unexpected. The result inside the response is not examined.
      p_lcb->w4_param_upd_rsp = FALSE;
      btu_stop_timer(&p_lcb->timer_entry);
      break;
    default:
      L2CAP_TRACE_WARNING("L2CAP - LE - unknown cmd code: %d", cmd_code);
      // The command's own identifier goes into the reject, so the peer can tell which of its
      // commands was not understood.
      l2cu_send_peer_cmd_reject(p_lcb, L2CAP_LE_CMD_REJ_NOT_UNDERSTOOD, id, 0, 0);
      break;
  }
}

/* ---------------------------------------------------------------- connections */

/* The link block and its attribute-protocol channel for a new connection; failures end the
 * connection at once. */
static tL2C_LCB *l2cble_link_for_conn(UINT16 handle, BD_ADDR bda, const char *who) {
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(bda, BT_TRANSPORT_LE);
  // A block may exist from our own connection attempt; it is then reused as it is. A peer that
  // connects on its own gets a new block here.
  if (p_lcb == NULL) {
    p_lcb = l2cu_allocate_lcb(bda, FALSE, BT_TRANSPORT_LE);
    if (p_lcb == NULL) {
      btm_sec_disconnect(handle, HCI_ERR_NO_CONNECTION);
      L2CAP_TRACE_ERROR("%s - failed to allocate LCB", who);
      return NULL;
    }
    // Entry 0 of fixed_reg belongs to channel 4, the attribute protocol, which is the first fixed
    // channel.
    if (!l2cu_initialize_fixed_ccb(p_lcb, L2CAP_ATT_CID, &l2cb.fixed_reg[0].fixed_chnl_opts)) {
      btm_sec_disconnect(handle, HCI_ERR_NO_CONNECTION);
      L2CAP_TRACE_WARNING("%s - LCB but no CCB", who);
      return NULL;
    }
  }
  return p_lcb;
}

static void l2cble_set_link(tL2C_LCB *p_lcb, UINT16 handle, UINT8 role, UINT16 conn_interval,
                            UINT16 conn_latency, UINT16 conn_timeout) {
  // The timer may still be guarding the connection attempt, as started in l2cble_init_direct_conn;
  // left running, it would expire on an established link.
  btu_stop_timer(&p_lcb->timer_entry);
  p_lcb->handle = handle;
  p_lcb->link_role = role;
  p_lcb->transport = BT_TRANSPORT_LE;
  // Minimum and maximum both take the interval in use, so the stored values describe the real link
  // until someone asks for others.
  p_lcb->min_interval = p_lcb->max_interval = conn_interval;
  p_lcb->latency = conn_latency;
  p_lcb->timeout = conn_timeout;
  // Assigned rather than added, so bits left from before the connection are dropped. Starting with
  // this bit lets a later disable move the link to the fast interval.
  p_lcb->conn_update_mask = L2C_BLE_NOT_DEFAULT_PARAM;
}

// Completes a connection that we initiated, so this end is master. It fills in the link block,
// asks for the device's preferred parameters if the link falls outside them, reports the ACL and
// lets the next connection start.
void l2cble_scanner_conn_comp(UINT16 handle, BD_ADDR bda, UINT8 type, UINT16 conn_interval,
                              UINT16 conn_latency, UINT16 conn_timeout) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_or_alloc_dev(bda);
  l2cb.is_ble_connecting = FALSE;
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(bda, BT_TRANSPORT_LE);
  // A block found here should be the one waiting for this very connection; in another state it is
  // left unchanged.
  if (p_lcb != NULL && p_lcb->link_state != LST_CONNECTING) {
    L2CAP_TRACE_ERROR("L2CAP got BLE scanner conn_comp in bad state: %d", p_lcb->link_state);
    /* The controller's initiating ended all the same: the next connection may start. */
    btm_ble_set_conn_st(BTM_BLE_CONN_IDLE);
    btm_ble_disable_resolving_list(BTM_BLE_RL_INITIATE, TRUE);
    return;
  }
  p_lcb = l2cble_link_for_conn(handle, bda, "l2cble_scanner_conn_comp");
  if (p_lcb == NULL)
    return;
  l2cble_set_link(p_lcb, handle, HCI_ROLE_MASTER, conn_interval, conn_latency, conn_timeout);

  if (p_dev_rec != NULL) {
    tBTM_LE_CONN_PRAMS *pp = &p_dev_rec->conn_params;
    // Unset preferences are 0xFFFF and fail these limits, so a device without a full set of its
    // own parameters keeps what the connection came with.
    BOOLEAN valid = interval_ok(pp->min_conn_int) && interval_ok(pp->max_conn_int) &&
                    pp->slave_latency <= BTM_BLE_CONN_LATENCY_MAX &&
                    timeout_ok(pp->supervision_tout);
    // A longer latency or timeout than preferred counts as a mismatch, a shorter one does not.
    // With a preferred interval of 24 to 40, a link at 80 is asked to change and one at 30 is left
    // alone if the other two fit.
    if (valid && (conn_interval < pp->min_conn_int || conn_interval > pp->max_conn_int ||
                  conn_latency > pp->slave_latency || conn_timeout > pp->supervision_tout)) {
      store_params(p_lcb, pp->min_conn_int, pp->max_conn_int, pp->slave_latency,
                   pp->supervision_tout);
      btsnd_hcic_ble_upd_ll_conn_params(handle, pp->min_conn_int, pp->max_conn_int,
                                        pp->slave_latency, pp->supervision_tout, 0, 0);
    }
  }
  // Called after the link block has its handle, role and transport, so code reached from here
  // finds a complete link.
  btm_acl_created(bda, NULL, p_dev_rec != NULL ? p_dev_rec->sec_bd_name : NULL, handle,
                  p_lcb->link_role, BT_TRANSPORT_LE);
  // With the state idle again, l2cble_create_conn may initiate directly instead of queueing.
  btm_ble_set_conn_st(BTM_BLE_CONN_IDLE);
  btm_ble_disable_resolving_list(BTM_BLE_RL_INITIATE, TRUE);
}

static void l2cble_advertiser_conn_comp(UINT16 handle, BD_ADDR bda, UINT8 type,
                                        UINT16 conn_interval, UINT16 conn_latency,
                                        UINT16 conn_timeout) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_or_alloc_dev(bda);
  tL2C_LCB *p_lcb = l2cble_link_for_conn(handle, bda, "l2cble_advertiser_conn_comp");
  if (p_lcb == NULL)
    return;
  // The peer initiated this connection, so this end is slave and later parameter changes may have
  // to be requested from the peer, see l2cble_ask_params.
  l2cble_set_link(p_lcb, handle, HCI_ROLE_SLAVE, conn_interval, conn_latency, conn_timeout);
  btm_acl_created(bda, NULL, p_dev_rec != NULL ? p_dev_rec->sec_bd_name : NULL, handle,
                  p_lcb->link_role, BT_TRANSPORT_LE);
  btm_ble_disable_resolving_list(BTM_BLE_RL_ADV, TRUE);
  // Without the slave-initiated feature exchange there is nothing to wait for, so the link is
  // connected at once and its fixed channels are told. Otherwise l2cble_notify_le_connection does
  // both later.
  if (!L2C_LE_SLAVE_INIT_FEAT_EXC(btm_cb.devcb.local_le_features)) {
    p_lcb->link_state = LST_CONNECTED;
    l2cu_process_fixed_chnl_resp(p_lcb);
  }
  if (btm_cb.ble_ctr_cb.scatternet_enable && l2cb.is_ble_connecting &&
      memcmp(bda, l2cb.ble_connecting_bda, BD_ADDR_LEN) == 0)
    L2CA_CancelBleConnectReq(bda);
}

void l2cble_conn_comp(UINT16 handle, UINT8 role, BD_ADDR bda, UINT8 type, UINT16 conn_interval,
                      UINT16 conn_latency, UINT16 conn_timeout) {
  // Recorded before either branch runs, so the topology is up to date for whatever the new link
  // sets off.
  btm_ble_update_link_topology_mask(role, TRUE);
  if (role == HCI_ROLE_MASTER)
    l2cble_scanner_conn_comp(handle, bda, type, conn_interval, conn_latency, conn_timeout);
  else
    l2cble_advertiser_conn_comp(handle, bda, type, conn_interval, conn_latency, conn_timeout);
}

// Finishes a link whose connected state was held back. It needs both the link block and the ACL
// record, and the state test makes a repeated call harmless, so the fixed channels are not told
// twice.
void l2cble_notify_le_connection(BD_ADDR bda) {
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(bda, BT_TRANSPORT_LE);
  tACL_CONN *p_acl = btm_bda_to_acl(bda, BT_TRANSPORT_LE);
  if (p_lcb == NULL || p_acl == NULL || p_lcb->link_state == LST_CONNECTED)
    return;
  btm_establish_continue(p_acl);
  // Set before the fixed channels are processed, since they act on the state of the link.
  p_lcb->link_state = LST_CONNECTED;
  l2cu_process_fixed_chnl_resp(p_lcb);
}

BOOLEAN l2cble_init_direct_conn(tL2C_LCB *p_lcb) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_or_alloc_dev(p_lcb->remote_bd_addr);
  if (p_dev_rec == NULL) {
    L2CAP_TRACE_ERROR("unknown device, can not initate connection");
    return FALSE;
  }
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  BD_ADDR peer_addr;
  bdcpy(peer_addr, p_lcb->remote_bd_addr);
  UINT8 peer_addr_type = p_lcb->ble_addr_type;
  // HCI address types: 0 is the public address and 1 a random one, used when some privacy mode is
  // on.
  UINT8 own_addr_type = p_cb->privacy_mode == BTM_PRIVACY_NONE ? 0 : 1;
  if (p_dev_rec->ble.in_controller_list & BTM_RESOLVING_LIST_BIT) {
    btm_ble_enable_resolving_list_for_platform(BTM_BLE_RL_INITIATE);
    // For a peer in the controller's resolving list the command must name its identity address;
    // the controller matches the changing private addresses to it.
    bdcpy(peer_addr, p_dev_rec->ble.static_addr);
    peer_addr_type = p_dev_rec->ble.static_addr_type;
    if (p_cb->privacy_mode >= BTM_PRIVACY_1_2)
      own_addr_type = 3;
  } else {
    btm_ble_disable_resolving_list(BTM_BLE_RL_INITIATE, TRUE);
  }
  if (!btm_ble_topology_check(BTM_BLE_STATE_INIT_BIT)) {
    // The link block is released here, so after FALSE a caller must check in_use before releasing
    // it again, as L2CA_ConnectFixedChnl does.
    l2cu_release_lcb(p_lcb);
    L2CAP_TRACE_ERROR("initate direct connection fail, topology limitation");
    return FALSE;
  }
  tBTM_LE_CONN_PRAMS *pp = &p_dev_rec->conn_params;
  UINT16 scan_int =
      p_cb->scan_int == BTM_BLE_CONN_PARAM_UNDEF ? L2CAP_LE_DEFAULT_SCAN_INT : p_cb->scan_int;
  UINT16 scan_win =
      p_cb->scan_win == BTM_BLE_CONN_PARAM_UNDEF ? L2CAP_LE_DEFAULT_SCAN_WIN : p_cb->scan_win;
  // Each preference is replaced by its default on its own, so a device with just a minimum set
  // gets that minimum together with the default maximum of 40.
  UINT16 int_min =
      pp->min_conn_int != BTM_BLE_CONN_PARAM_UNDEF ? pp->min_conn_int : L2CAP_LE_DEFAULT_INT_MIN;
  UINT16 int_max =
      pp->max_conn_int != BTM_BLE_CONN_PARAM_UNDEF ? pp->max_conn_int : L2CAP_LE_DEFAULT_INT_MAX;
  UINT16 latency =
      pp->slave_latency != BTM_BLE_CONN_PARAM_UNDEF ? pp->slave_latency : L2CAP_LE_DEFAULT_LATENCY;
  UINT16 timeout = pp->supervision_tout != BTM_BLE_CONN_PARAM_UNDEF ? pp->supervision_tout
                                                                    : L2CAP_LE_DEFAULT_TIMEOUT;
  if (!btsnd_hcic_ble_create_ll_conn(scan_int, scan_win, 0, peer_addr_type, peer_addr,
                                     own_addr_type, int_min, int_max, latency, timeout, 0, 0)) {
    l2cu_release_lcb(p_lcb);
    L2CAP_TRACE_ERROR("initate direct connection fail, no resources");
    return FALSE;
  }
  // The link and stack state change only after the command was sent, so a failed send leaves no
  // trace of a connection attempt.
  p_lcb->link_state = LST_CONNECTING;
  l2cb.is_ble_connecting = TRUE;
  // Kept so that l2cble_cancel_direct_conn can tell whether a cancel is meant for this attempt.
  bdcpy(l2cb.ble_connecting_bda, p_lcb->remote_bd_addr);
  btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_BLE_LINK_CONNECT_TOUT);
  btm_ble_set_conn_st(BTM_BLE_DIR_CONN);
  return TRUE;
}

// Starts an LE connection, or queues it when the controller is busy, as it can initiate one at a
// time. A queued request also returns TRUE, with its link not yet in LST_CONNECTING by this path.
BOOLEAN l2cble_create_conn(tL2C_LCB *p_lcb) {
  UINT8 conn_st = btm_ble_get_conn_st();
  if (conn_st == BTM_BLE_CONN_IDLE)
    return l2cble_init_direct_conn(p_lcb);
  L2CAP_TRACE_WARNING("L2CAP - LE - cannot start new connection at conn st: %d", conn_st);
  btm_ble_enqueue_direct_conn_req(p_lcb);
  // Background connecting would hold the initiator indefinitely, so it is suspended to let the
  // queued direct request have its turn.
  if (conn_st == BTM_BLE_BG_CONN)
    btm_ble_suspend_bg_conn();
  return TRUE;
}

/* ---------------------------------------------------------------- LE buffers */

void l2c_link_processs_ble_num_bufs(UINT16 num_lm_ble_bufs) {
  // A controller reporting 0 LE buffers shares the BR/EDR ones, so one of those is lent: with 8
  // BR/EDR buffers the split becomes 7 and 1. The count is tested first so that it cannot wrap
  // below 0.
  if (num_lm_ble_bufs == 0) {
    num_lm_ble_bufs = 1;
    if (l2cb.num_lm_acl_bufs > 0)
      l2cb.num_lm_acl_bufs--;
    /* The buffer lent to LE leaves the BR/EDR window too. */
    if (l2cb.controller_xmit_window > l2cb.num_lm_acl_bufs)
      l2cb.controller_xmit_window = l2cb.num_lm_acl_bufs;
  }
  l2cb.num_lm_ble_bufs = num_lm_ble_bufs;
  l2cb.controller_le_xmit_window = num_lm_ble_bufs;
}

// Shares the controller's LE buffers: high-priority links get a fixed quota first and the rest is
// divided among the others. With 10 buffers, one high and four low links, the high one gets 4, and
// the remaining 6 are dealt out as 2, 2, 1 and 1.
void l2c_ble_link_adjust_allocation(void) {
  if (l2cb.num_ble_links_active == 0) {
    l2cb.controller_le_xmit_window = l2cb.num_lm_ble_bufs;
    l2cb.ble_round_robin_quota = l2cb.ble_round_robin_unacked = 0;
    return;
  }
  UINT16 num_hi = 0, num_lo = 0;
  for (int yy = 0; yy < MAX_L2CAP_LINKS; yy++) {
    tL2C_LCB *p = &l2cb.lcb_pool[yy];
    if (p->in_use && p->transport == BT_TRANSPORT_LE) {
      if (p->acl_priority == L2CAP_PRIORITY_HIGH)
        num_hi++;
      else
        num_lo++;
    }
  }
  UINT16 hi_quota = L2CAP_BLE_HI_QUOTA_START;
  // Lowers the high quota until it fits, with one buffer kept back if there are low links. For 8
  // buffers and two high links beside low ones, 2 * 4 + 1 = 9 is too much and 2 * 3 + 1 = 7 fits.
  while (hi_quota > 0 && (UINT32)num_hi * hi_quota + (num_lo > 0 ? 1 : 0) > l2cb.num_lm_ble_bufs)
    hi_quota--;
  INT32 left = (INT32)l2cb.num_lm_ble_bufs - (INT32)(num_hi * hi_quota);
  // Signed arithmetic above and a floor of 1 here keep the low share from being zero or wrapping
  // round.
  UINT16 low_quota = left > 0 ? (UINT16)left : 1;
  UINT16 qq = 0, qq_remainder = 0;
  // Too few buffers for one per link: the low links get no quota of their own and take turns on a
  // shared one. Three low links with 2 buffers left share a round-robin quota of 2.
  if (num_lo > low_quota) {
    l2cb.ble_round_robin_quota = low_quota;
  } else {
    l2cb.ble_round_robin_quota = 0;
    l2cb.ble_round_robin_unacked = 0;
    if (num_lo > 0) {
      qq = (UINT16)(low_quota / num_lo);
      qq_remainder = (UINT16)(low_quota % num_lo);
    }
  }
  for (int yy = 0; yy < MAX_L2CAP_LINKS; yy++) {
    tL2C_LCB *p = &l2cb.lcb_pool[yy];
    if (!p->in_use || p->transport != BT_TRANSPORT_LE)
      continue;
    if (p->acl_priority == L2CAP_PRIORITY_HIGH) {
      p->link_xmit_quota = hi_quota;
    } else {
      UINT16 quota = qq;
      // The remainder is handed out one by one in pool order, so low quotas differ by at most 1.
      if (qq_remainder > 0) {
        quota++;
        qq_remainder--;
      }
      // A link losing its own quota brings its unacknowledged packets into the shared count. Links
      // already without a quota are passed over, so theirs are not added a second time.
      if (p->link_xmit_quota > 0 && quota == 0)
        l2cb.ble_round_robin_unacked = (UINT16)(l2cb.ble_round_robin_unacked + p->sent_not_acked);
      p->link_xmit_quota = quota;
    }
    // A new quota may allow sending that the old one blocked, so links with waiting data and room
    // get the link timer started to resume them.
    if (p->link_state == LST_CONNECTED && p->link_xmit_data_q.count > 0 &&
        p->sent_not_acked < p->link_xmit_quota)
      btu_start_timer(&p->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_FLOW_CONTROL_TOUT);
  }
}

/* ---------------------------------------------------------------- data length */

void l2cble_update_data_pdu_length(tL2C_LCB *p_lcb) {
  // Picks the link's data length from the largest packet its fixed channels want to send, header
  // included, so that such a packet fits one PDU where the limit allows.
  UINT16 max_len = 0;
  static const UINT16 cids[] = {L2CAP_ATT_CID, L2CAP_SMP_CID, L2CAP_LAST_FIXED_CHNL};
  for (UINT16 cid : cids) {
    tL2C_CCB *p_ccb = p_lcb->p_fixed_ccbs[cid - L2CAP_FIRST_FIXED_CHNL];
    if (p_ccb != NULL && p_ccb->tx_data_len + L2CAP_PKT_OVERHEAD > max_len)
      max_len = (UINT16)(p_ccb->tx_data_len + L2CAP_PKT_OVERHEAD);
  }
  if (max_len > L2CAP_LE_MAX_TX_DATA_LEN)
    max_len = L2CAP_LE_MAX_TX_DATA_LEN;
  // Asks just when the wanted length differs from the one in use. The stored length is not changed
  // here; l2cble_process_data_length_change_evt does that when the controller reports the new one.
  if (max_len != p_lcb->tx_data_len)
    BTM_SetDataChannelPDULength(p_lcb->remote_bd_addr, max_len);
}

void l2cble_set_fix_chnl_tx_data_len(BD_ADDR remote_bda, UINT16 fix_cid, UINT16 tx_mtu) {
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(remote_bda, BT_TRANSPORT_LE);
  // The range test comes before the subtraction below, which would otherwise index outside
  // p_fixed_ccbs.
  if (p_lcb == NULL || fix_cid < L2CAP_FIRST_FIXED_CHNL || fix_cid > L2CAP_LAST_FIXED_CHNL)
    return;
  tL2C_CCB *p_ccb = p_lcb->p_fixed_ccbs[fix_cid - L2CAP_FIRST_FIXED_CHNL];
  if (p_ccb == NULL)
    return;
  // A larger MTU is cut to what one PDU can carry, 512 to 251 for instance; a smaller one such as
  // 23 is kept.
  p_ccb->tx_data_len = tx_mtu < L2CAP_LE_MAX_TX_DATA_LEN ? tx_mtu : L2CAP_LE_MAX_TX_DATA_LEN;
  // Recomputed over the link's channels, since another channel may still need a longer PDU than
  // this one.
  l2cble_update_data_pdu_length(p_lcb);
}
