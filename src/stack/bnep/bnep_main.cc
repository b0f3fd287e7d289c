/* BNEP's L2CAP side: registration, the channel callbacks, security, received packets, the
 * connection timers. */
#include <string.h>

#include "disp/hcidisp.h"
#include "stack/bnep/bnep_int.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_int.h"

/* Header bytes after the type byte of each data packet type and of a control packet. */
static const UINT8 bnep_frame_hdr_sizes[] = {14, 1, 2, 8, 8};

// All but bnep_connect_ind and bnep_disconnect_cfm look their block up by CID. An unknown CID
// changes no block, which is how an event for an already released block ends.
static void bnep_connect_ind(BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16 psm, UINT8 l2cap_id);
static void bnep_connect_cfm(UINT16 l2cap_cid, UINT16 result);
static void bnep_config_ind(UINT16 l2cap_cid, tL2CAP_CFG_INFO *p_cfg);
static void bnep_config_cfm(UINT16 l2cap_cid, tL2CAP_CFG_INFO *p_cfg);
static void bnep_disconnect_ind(UINT16 l2cap_cid, BOOLEAN ack_needed);
static void bnep_disconnect_cfm(UINT16 l2cap_cid, UINT16 result);
static void bnep_data_ind(UINT16 l2cap_cid, BT_HDR *p_buf);
static void bnep_congestion_ind(UINT16 l2cap_cid, BOOLEAN is_congested);

// Fills the configuration that bnep_connect_ind and bnep_connect_cfm later send, and the callback
// table, then registers both for the BNEP PSM. A refused registration comes back as
// BNEP_SECURITY_FAIL, the same code as for a failed security check.
tBNEP_RESULT bnep_register_with_l2cap(void) {
  memset(&bnep_cb.l2cap_my_cfg, 0, sizeof(bnep_cb.l2cap_my_cfg));
  bnep_cb.l2cap_my_cfg.mtu_present = TRUE;
  bnep_cb.l2cap_my_cfg.mtu = BNEP_MTU_SIZE;
  bnep_cb.l2cap_my_cfg.flush_to_present = TRUE;
  bnep_cb.l2cap_my_cfg.flush_to = 0xFFFF;

  memset(&bnep_cb.reg_info, 0, sizeof(bnep_cb.reg_info));
  bnep_cb.reg_info.pL2CA_ConnectInd_Cb = bnep_connect_ind;
  bnep_cb.reg_info.pL2CA_ConnectCfm_Cb = bnep_connect_cfm;
  bnep_cb.reg_info.pL2CA_ConfigInd_Cb = bnep_config_ind;
  bnep_cb.reg_info.pL2CA_ConfigCfm_Cb = bnep_config_cfm;
  bnep_cb.reg_info.pL2CA_DisconnectInd_Cb = bnep_disconnect_ind;
  bnep_cb.reg_info.pL2CA_DisconnectCfm_Cb = bnep_disconnect_cfm;
  bnep_cb.reg_info.pL2CA_DataInd_Cb = bnep_data_ind;
  bnep_cb.reg_info.pL2CA_CongestionStatus_Cb = bnep_congestion_ind;
  if (!L2CA_Register(BT_PSM_BNEP, &bnep_cb.reg_info)) {
    BNEP_TRACE_ERROR("BNEP - Registration failed");
    return BNEP_SECURITY_FAIL;
  }
  return BNEP_SUCCESS;
}

static void bnep_report(tBNEP_CONN *p_bcb, tBNEP_RESULT result, BOOLEAN is_role_change) {
  if (bnep_cb.p_conn_state_cb)
    bnep_cb.p_conn_state_cb(p_bcb->handle, p_bcb->rem_bda, result, is_role_change);
}

/* The local service UUID as the security manager's channel number. */
static UINT32 bnep_sec_channel(const tBNEP_CONN *p_bcb) {
  const tBT_UUID *u = &p_bcb->src_uuid;
  if (u->len == 2)
    return u->uu.uuid16;
  if (u->len == 4)
    return u->uu.uuid32;
  // A UUID built on the Bluetooth base carries its short form in bytes 2 and 3, most significant
  // first: 00 00 11 16 gives 0x1116, the same channel as the 2 byte UUID 0x1116.
  return (UINT32)(u->uu.uuid128[2] << 8 | u->uu.uuid128[3]);
}

void bnep_start_security(tBNEP_CONN *p_bcb, BOOLEAN is_originator) {
  if (is_originator)
    BNEP_TRACE_EVENT("BNEP initiating security procedures for src uuid 0x%x",
                     (unsigned)bnep_sec_channel(p_bcb));
  else
    BNEP_TRACE_EVENT("BNEP initiating security check for incoming call for uuid 0x%x",
                     (unsigned)bnep_sec_channel(p_bcb));
  // The block itself travels as the reference pointer and returns in bnep_sec_check_complete. That
  // function accepts a result only in BNEP_STATE_SEC_CHECKING, so the state has to be set before
  // this call.
  btm_sec_mx_access_request(p_bcb->rem_bda, BT_PSM_BNEP, is_originator, BTM_SEC_PROTO_BNEP,
                            bnep_sec_channel(p_bcb), bnep_sec_check_complete, p_bcb);
}

void bnep_connected(tBNEP_CONN *p_bcb) {
  // Read before the flag is set below: the first success finds BNEP_FLAGS_CONN_COMPLETED clear and
  // is reported as a new connection, a later one finds it set and is reported as a change of
  // roles.
  BOOLEAN is_role_change = (p_bcb->con_flags & BNEP_FLAGS_CONN_COMPLETED) != 0;
  p_bcb->con_state = BNEP_STATE_CONNECTED;
  // With this flag left set, bnep_process_setup_conn_req would take the peer's next request for a
  // duplicate and not answer it.
  p_bcb->con_flags &= ~BNEP_FLAGS_SETUP_RCVD;
  p_bcb->con_flags |= BNEP_FLAGS_CONN_COMPLETED;
  btu_stop_timer(&p_bcb->conn_tle);
  p_bcb->re_transmits = 0;
  bnep_report(p_bcb, BNEP_SUCCESS, is_role_change);
}

/* ---- L2CAP callbacks ---- */

static void bnep_connect_ind(BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16 psm, UINT8 l2cap_id) {
  tBNEP_CONN *p_bcb = bnepu_find_bcb_by_bd_addr(bd_addr);
  // One block per peer: a second channel from an address that already has a block is refused, as
  // is a call when no profile is registered or no block is idle. Allocation comes last in the
  // condition, so it is tried only when the other tests have passed.
  if (!bnep_cb.profile_registered || p_bcb != NULL ||
      (p_bcb = bnepu_allocate_bcb(bd_addr)) == NULL) {
    L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_NO_PSM, 0);
    return;
  }
  // bnepu_allocate_bcb hands out a block that is still IDLE, and the searches by CID and address
  // skip idle blocks. State and CID must therefore be in place before L2CAP calls back for this
  // channel.
  p_bcb->con_state = BNEP_STATE_CFG_SETUP;
  p_bcb->l2cap_cid = l2cap_cid;
  L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_OK, L2CAP_CONN_OK);
  L2CA_ConfigReq(l2cap_cid, &bnep_cb.l2cap_my_cfg);
  btu_start_timer(&p_bcb->conn_tle, BTU_TTYPE_BNEP, BNEP_CONN_TIMEOUT);
  BNEP_TRACE_EVENT("BNEP - Rcvd L2CAP conn ind, CID: 0x%x", l2cap_cid);
}

static void bnep_connect_cfm(UINT16 l2cap_cid, UINT16 result) {
  tBNEP_CONN *p_bcb = bnepu_find_bcb_by_cid(l2cap_cid);
  if (p_bcb == NULL) {
    BNEP_TRACE_WARNING("BNEP - Rcvd conn cnf for unknown CID 0x%x", l2cap_cid);
    return;
  }
  if (result != L2CAP_CONN_OK || p_bcb->con_state != BNEP_STATE_CONN_START) {
    BNEP_TRACE_ERROR("BNEP - Rcvd conn cnf with error: 0x%x  CID 0x%x", result, l2cap_cid);
    if (p_bcb->con_flags & BNEP_FLAGS_IS_ORIG)
      bnep_report(p_bcb, BNEP_CONN_FAILED, FALSE);
    bnepu_release_bcb(p_bcb);
    return;
  }
  p_bcb->con_state = BNEP_STATE_CFG_SETUP;
  L2CA_ConfigReq(l2cap_cid, &bnep_cb.l2cap_my_cfg);
  btu_start_timer(&p_bcb->conn_tle, BTU_TTYPE_BNEP, BNEP_CONN_TIMEOUT);
  BNEP_TRACE_EVENT("BNEP - got conn cnf, sent cfg req, CID: 0x%x", l2cap_cid);
}

/* Both directions configured: wait for the setup request, or (originator) check security. */
static void bnep_config_done(tBNEP_CONN *p_bcb) {
  // State and timer come before the security request, so that a result delivered during the call
  // finds them in place: bnep_sec_check_complete accepts it only in this state and, for our own
  // setup, restarts the timer with the shorter BNEP_CONN_TIMEOUT. An accepting block just waits,
  // up to 200 seconds, for the peer's setup request.
  p_bcb->con_state = BNEP_STATE_SEC_CHECKING;
  btu_start_timer(&p_bcb->conn_tle, BTU_TTYPE_BNEP, BNEP_HOST_TIMEOUT);
  if (p_bcb->con_flags & BNEP_FLAGS_IS_ORIG)
    bnep_start_security(p_bcb, TRUE);
}

static void bnep_config_ind(UINT16 l2cap_cid, tL2CAP_CFG_INFO *p_cfg) {
  tBNEP_CONN *p_bcb = bnepu_find_bcb_by_cid(l2cap_cid);
  if (p_bcb == NULL) {
    BNEP_TRACE_WARNING("BNEP - Rcvd L2CAP cfg ind, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  BNEP_TRACE_EVENT("BNEP - Rcvd cfg ind, CID: 0x%x", l2cap_cid);
  // A missing MTU is refused like one that is too small. The refusal names BNEP_MTU_SIZE as the
  // value wanted and leaves BNEP_FLAGS_HIS_CFG_DONE clear, so the peer can propose again while the
  // connection timer keeps running.
  if (!p_cfg->mtu_present || p_cfg->mtu < BNEP_MTU_SIZE) {
    BNEP_TRACE_WARNING("BNEP - Rcvd cfg ind with bad MTU %d, CID: 0x%x",
                       p_cfg->mtu_present ? p_cfg->mtu : 0, l2cap_cid);
    memset(p_cfg, 0, sizeof(*p_cfg));
    p_cfg->result = L2CAP_CFG_UNACCEPTABLE_PARAMS;
    p_cfg->mtu_present = TRUE;
    p_cfg->mtu = BNEP_MTU_SIZE;
    L2CA_ConfigRsp(l2cap_cid, p_cfg);
    return;
  }
  p_bcb->rem_mtu_size = BNEP_MTU_SIZE;
  memset(p_cfg, 0, sizeof(*p_cfg));
  p_cfg->result = L2CAP_CFG_OK;
  L2CA_ConfigRsp(l2cap_cid, p_cfg);
  // The two directions may finish in either order. Each handler sets its own flag and tests the
  // other's, so whichever comes second calls bnep_config_done.
  p_bcb->con_flags |= BNEP_FLAGS_HIS_CFG_DONE;
  if (p_bcb->con_flags & BNEP_FLAGS_MY_CFG_DONE)
    bnep_config_done(p_bcb);
}

static void bnep_config_cfm(UINT16 l2cap_cid, tL2CAP_CFG_INFO *p_cfg) {
  tBNEP_CONN *p_bcb = bnepu_find_bcb_by_cid(l2cap_cid);
  if (p_bcb == NULL) {
    BNEP_TRACE_WARNING("BNEP - Rcvd L2CAP cfg cfm, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  BNEP_TRACE_EVENT("BNEP - Rcvd cfg cfm, CID: 0x%x  Result: %d", l2cap_cid, p_cfg->result);
  if (p_cfg->result != L2CAP_CFG_OK) {
    if (p_bcb->con_flags & BNEP_FLAGS_IS_ORIG)
      bnep_report(p_bcb, BNEP_CONN_FAILED_CFG, FALSE);
    L2CA_DisconnectReq(p_bcb->l2cap_cid);
    bnepu_release_bcb(p_bcb);
    return;
  }
  p_bcb->con_flags |= BNEP_FLAGS_MY_CFG_DONE;
  if (p_bcb->con_flags & BNEP_FLAGS_HIS_CFG_DONE)
    bnep_config_done(p_bcb);
}

void bnep_report_end(tBNEP_CONN *p_bcb, tBNEP_RESULT lost) {
  /* A connection that was up reports its loss even in the middle of a change of roles: the
   * link is gone, there is nothing to go back to. */
  if (bnep_is_connected(p_bcb))
    bnep_report(p_bcb, lost, FALSE);
  else if (p_bcb->con_flags & BNEP_FLAGS_IS_ORIG)
    bnep_report(p_bcb, BNEP_CONN_FAILED, FALSE);
}

/* Ends a block on a time-out: its channel is closed, its user told, the block freed. */
static void bnep_drop(tBNEP_CONN *p_bcb, tBNEP_RESULT lost) {
  L2CA_DisconnectReq(p_bcb->l2cap_cid);
  // The report comes before the release, because bnepu_release_bcb clears con_state and con_flags,
  // from which bnep_report_end tells a lost connection from a failed open.
  bnep_report_end(p_bcb, lost);
  bnepu_release_bcb(p_bcb);
}

static void bnep_disconnect_ind(UINT16 l2cap_cid, BOOLEAN ack_needed) {
  if (ack_needed)
    L2CA_DisconnectRsp(l2cap_cid);
  tBNEP_CONN *p_bcb = bnepu_find_bcb_by_cid(l2cap_cid);
  if (p_bcb == NULL) {
    BNEP_TRACE_WARNING("BNEP - Rcvd L2CAP disc, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  BNEP_TRACE_EVENT("BNEP - Rcvd L2CAP disc, CID: 0x%x", l2cap_cid);
  bnep_report_end(p_bcb, BNEP_CONN_DISCONNECTED);
  bnepu_release_bcb(p_bcb);
}

// No block is looked up: the paths here that send L2CA_DisconnectReq release their block
// themselves, without waiting for this confirmation.
static void bnep_disconnect_cfm(UINT16 l2cap_cid, UINT16 result) {
  BNEP_TRACE_EVENT("BNEP - Rcvd L2CAP disc cfm, CID: 0x%x, Result 0x%x", l2cap_cid, result);
}

static void bnep_congestion_ind(UINT16 l2cap_cid, BOOLEAN is_congested) {
  tBNEP_CONN *p_bcb = bnepu_find_bcb_by_cid(l2cap_cid);
  if (p_bcb == NULL) {
    BNEP_TRACE_ERROR("BNEP - Rcvd L2CAP cong, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  if (is_congested) {
    p_bcb->con_flags |= BNEP_FLAGS_L2CAP_CONGESTED;
    if (bnep_cb.p_tx_data_flow_cb)
      bnep_cb.p_tx_data_flow_cb(p_bcb->handle, BNEP_TX_FLOW_OFF);
    return;
  }
  p_bcb->con_flags &= ~BNEP_FLAGS_L2CAP_CONGESTED;
  if (bnep_cb.p_tx_data_flow_cb)
    bnep_cb.p_tx_data_flow_cb(p_bcb->handle, BNEP_TX_FLOW_ON);
  /* The flow callback may have closed the connection. */
  while (p_bcb->con_state != BNEP_STATE_IDLE && !(p_bcb->con_flags & BNEP_FLAGS_L2CAP_CONGESTED)) {
    BT_HDR *p_buf = (BT_HDR *)GKI_dequeue(&p_bcb->xmit_q);
    if (p_buf == NULL)
      break;
    // L2CAP_DW_CONGESTED means that L2CAP took this buffer but wants no more, so it is not queued
    // again. Setting the flag ends the loop and makes bnepu_check_send_packet queue what follows
    // until the next uncongested indication.
    if (L2CA_DataWrite(l2cap_cid, p_buf) == L2CAP_DW_CONGESTED) {
      p_bcb->con_flags |= BNEP_FLAGS_L2CAP_CONGESTED;
      if (bnep_cb.p_tx_data_flow_cb)
        bnep_cb.p_tx_data_flow_cb(p_bcb->handle, BNEP_TX_FLOW_OFF);
    }
  }
}

/* ---- received packets ---- */

/* A data packet before the connection is up: control extensions of unknown types are answered
 * with command-not-understood; the packet itself is dropped. */
static void bnep_reject_early_data(tBNEP_CONN *p_bcb, UINT8 type, UINT8 *p, UINT16 rem_len) {
  if (rem_len < bnep_frame_hdr_sizes[type])
    return;
  p += bnep_frame_hdr_sizes[type];
  rem_len = (UINT16)(rem_len - bnep_frame_hdr_sizes[type]);
  BOOLEAN more = TRUE;
  while (more && rem_len >= 2) {
    UINT8 ext_type = p[0];
    UINT8 ext_len = p[1];
    more = (ext_type & BNEP_EXTENSION_BIT) != 0;
    // Checked before p[2] or the next header is read; headers already answered stay answered. For
    // example, 00 02 09 00 is a filter control header of length 2 with message 9, which is above 6
    // and so is answered as not understood.
    if (2u + ext_len > rem_len)
      return;
    if ((ext_type & BNEP_TYPE_MASK) == BNEP_EXTENSION_FILTER_CONTROL && ext_len >= 1 &&
        p[2] > BNEP_FILTER_MULTI_ADDR_RESPONSE_MSG)
      bnep_send_command_not_understood(p_bcb, p[2]);
    p += 2 + ext_len;
    rem_len = (UINT16)(rem_len - 2 - ext_len);
  }
}

// Takes over p_buf. Every path frees it except the one that gives it to p_data_buf_cb, which
// becomes its owner. Control packets are finished here; data frames have their header removed and
// their control extensions processed, and the rest is passed up.
static void bnep_data_ind(UINT16 l2cap_cid, BT_HDR *p_buf) {
  tBNEP_CONN *p_bcb = bnepu_find_bcb_by_cid(l2cap_cid);
  if (p_bcb == NULL) {
    BNEP_TRACE_WARNING("BNEP - Rcvd L2CAP data, unknown CID: 0x%x", l2cap_cid);
    GKI_freebuf(p_buf);
    return;
  }
  DispBnep(p_buf, TRUE);
  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
  UINT16 rem_len = p_buf->len;
  if (rem_len == 0) {
    BNEP_TRACE_EVENT("BNEP - rcvd frame, bad len: %d  type: 0x%02x", rem_len, 0);
    GKI_freebuf(p_buf);
    return;
  }
  UINT8 type = *p++;
  BOOLEAN extension_present = (type & BNEP_EXTENSION_BIT) != 0;
  type &= BNEP_TYPE_MASK;
  // rem_len still counts the type byte while the table does not, so a general Ethernet frame needs
  // at least 15 bytes and a control packet 2. The type is tested first because larger values would
  // index past the table; those are dropped further down.
  if (rem_len > BNEP_MTU_SIZE ||
      (type <= BNEP_FRAME_COMPRESSED_ETHERNET_DEST_ONLY && rem_len <= bnep_frame_hdr_sizes[type])) {
    BNEP_TRACE_EVENT("BNEP - rcvd frame, bad len: %d  type: 0x%02x", p_buf->len, type);
    GKI_freebuf(p_buf);
    return;
  }
  rem_len--;

  if (!bnep_is_connected(p_bcb) && type != BNEP_FRAME_CONTROL) {
    BNEP_TRACE_EVENT("BNEP - Ignored L2CAP data while in state: %d, CID: 0x%x", p_bcb->con_state,
                     l2cap_cid);
    if (extension_present && type <= BNEP_FRAME_COMPRESSED_ETHERNET_DEST_ONLY)
      bnep_reject_early_data(p_bcb, type, p, rem_len);
    GKI_freebuf(p_buf);
    return;
  }

  if (type == BNEP_FRAME_CONTROL) {
    UINT8 ctrl_type = *p;
    if (ctrl_type == BNEP_SETUP_CONNECTION_REQUEST_MSG && !bnep_is_connected(p_bcb) &&
        extension_present && rem_len >= 2) {
      /* Extension headers behind a setup request wait until the user has answered it. */
      UINT16 msg_len = (UINT16)(2 + 2 * p[1]);
      // msg_len covers the message type, the size byte and two UUIDs: with a size of 2 it is 2 + 4
      // = 6. What lies behind it is copied, because p_buf is freed below. A copy kept from an
      // earlier request is replaced, and without a free buffer the extensions are dropped.
      if (rem_len > msg_len) {
        UINT16 ext_len = (UINT16)(rem_len - msg_len);
        BT_HDR *p_pend = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + ext_len));
        if (p_pend != NULL) {
          if (p_bcb->p_pending_data)
            GKI_freebuf(p_bcb->p_pending_data);
          memset(p_pend, 0, sizeof(*p_pend));
          memcpy(p_pend + 1, p + msg_len, ext_len);
          p_pend->len = ext_len;
          p_bcb->p_pending_data = p_pend;
        }
      }
      bnep_process_control_packet(p_bcb, p, &rem_len, FALSE);
      GKI_freebuf(p_buf);
      return;
    }
    p = bnep_process_control_packet(p_bcb, p, &rem_len, FALSE);
    if (p != NULL && extension_present && rem_len > 0)
      bnepu_process_control_exts(p_bcb, p, &rem_len, &extension_present);
    GKI_freebuf(p_buf);
    return;
  }

  if (type > BNEP_FRAME_COMPRESSED_ETHERNET_DEST_ONLY) {
    BNEP_TRACE_EVENT("BNEP - rcvd frame, unknown type: 0x%02x", type);
    GKI_freebuf(p_buf);
    return;
  }
  BNEP_TRACE_DEBUG("BNEP - rcv frame, type: %d len: %d Ext: %d", type, p_buf->len,
                   extension_present);

  UINT8 *p_src_addr, *p_dst_addr;
  UINT16 protocol;
  switch (type) {
    case BNEP_FRAME_GENERAL_ETHERNET:
      p_dst_addr = p;
      p_src_addr = p + BD_ADDR_LEN;
      p += 2 * BD_ADDR_LEN;
      break;
    case BNEP_FRAME_COMPRESSED_ETHERNET:
      p_src_addr = p_bcb->rem_bda;
      p_dst_addr = bnep_cb.my_bda;
      break;
    case BNEP_FRAME_COMPRESSED_ETHERNET_SRC_ONLY:
      p_src_addr = p;
      p_dst_addr = bnep_cb.my_bda;
      p += BD_ADDR_LEN;
      break;
    default: /* destination only */
      p_dst_addr = p;
      p_src_addr = p_bcb->rem_bda;
      p += BD_ADDR_LEN;
      break;
  }
  BE_STREAM_TO_UINT16(protocol, p);
  rem_len = (UINT16)(rem_len - bnep_frame_hdr_sizes[type]);

  if (extension_present) {
    /* Every extension header must lie inside the frame. */
    if (bnepu_ext_chain_len(p, rem_len) < 0) {
      BNEP_TRACE_WARNING("BNEP - rcvd frame, extension header runs past the frame, CID: 0x%x",
                         l2cap_cid);
      GKI_freebuf(p_buf);
      return;
    }
    // This clears extension_present when the chain held only control extensions. If it stays set,
    // p stops at the first header of another type, and the callbacks get that header as part of
    // the data.
    p = bnepu_process_control_exts(p_bcb, p, &rem_len, &extension_present);
    // A user callback run for a filter extension may have closed the connection, so the frame has
    // nowhere to go.
    if (p == NULL || p_bcb->con_state == BNEP_STATE_IDLE) {
      GKI_freebuf(p_buf);
      return;
    }
    if (extension_present)
      BNEP_TRACE_EVENT("Data extension type 0x%x found", *p & BNEP_TYPE_MASK);
  }

  /* The addresses may point into the buffer: the callback reads them before it reuses it. */
  BD_ADDR src, dst;
  memcpy(src, p_src_addr, BD_ADDR_LEN);
  memcpy(dst, p_dst_addr, BD_ADDR_LEN);
  p_buf->offset = (UINT16)(p - (UINT8 *)(p_buf + 1));
  p_buf->len = rem_len;
  // p_data_buf_cb wins when both are set. p_data_ind_cb gets only a pointer into the buffer, which
  // is freed right after, so its data is valid only during the call.
  if (bnep_cb.p_data_buf_cb) {
    bnep_cb.p_data_buf_cb(p_bcb->handle, src, dst, protocol, p_buf, extension_present);
  } else if (bnep_cb.p_data_ind_cb) {
    bnep_cb.p_data_ind_cb(p_bcb->handle, src, dst, protocol, p, rem_len, extension_present);
    GKI_freebuf(p_buf);
  } else {
    GKI_freebuf(p_buf);
  }
}

/* ---- security ---- */

void bnep_sec_check_complete(BD_ADDR bd_addr, UINT8 transport, void *p_ref_data, UINT8 result) {
  tBNEP_CONN *p_bcb = (tBNEP_CONN *)p_ref_data;
  /* A late result for a connection that was freed and taken for another peer is not its own. */
  if (p_bcb < &bnep_cb.bcb[0] || p_bcb >= &bnep_cb.bcb[BNEP_MAX_CONNECTIONS] ||
      p_bcb->con_state == BNEP_STATE_IDLE || bd_addr == NULL || bdcmp(bd_addr, p_bcb->rem_bda) != 0)
    return;
  BOOLEAN is_role_change = (p_bcb->con_flags & BNEP_FLAGS_CONN_COMPLETED) != 0;
  if (p_bcb->con_state != BNEP_STATE_SEC_CHECKING) {
    BNEP_TRACE_ERROR("BNEP Conn in wrong state %d when security is completed", p_bcb->con_state);
    return;
  }
  BOOLEAN ok = result == BTM_SUCCESS || result == BTM_SUCCESS_NO_SECURITY;

  if (!(p_bcb->con_flags & BNEP_FLAGS_SETUP_RCVD)) {
    /* We originate this connection or change of roles. */
    if (!ok) {
      if (is_role_change) {
        bnep_report(p_bcb, BNEP_SECURITY_FAIL, TRUE);
        p_bcb->con_state = BNEP_STATE_CONNECTED;
        p_bcb->src_uuid = p_bcb->prv_src_uuid;
        p_bcb->dst_uuid = p_bcb->prv_dst_uuid;
        btu_stop_timer(&p_bcb->conn_tle);
      } else {
        L2CA_DisconnectReq(p_bcb->l2cap_cid);
        bnep_report(p_bcb, BNEP_SECURITY_FAIL, FALSE);
        bnepu_release_bcb(p_bcb);
      }
      return;
    }
    p_bcb->con_state = BNEP_STATE_CONN_SETUP;
    bnep_send_conn_req(p_bcb);
    btu_start_timer(&p_bcb->conn_tle, BTU_TTYPE_BNEP, BNEP_CONN_TIMEOUT);
    return;
  }

  /* The peer's setup request. */
  if (!ok) {
    // Unlike a failure of our own setup, this sends the peer a refusal and does not call the state
    // callback, since the user has not been told of the request yet.
    bnep_send_conn_responce(p_bcb, BNEP_SETUP_CONN_NOT_ALLOWED);
    if (is_role_change) {
      p_bcb->con_state = BNEP_STATE_CONNECTED;
      p_bcb->con_flags &= ~BNEP_FLAGS_SETUP_RCVD;
      p_bcb->src_uuid = p_bcb->prv_src_uuid;
      p_bcb->dst_uuid = p_bcb->prv_dst_uuid;
      btu_stop_timer(&p_bcb->conn_tle);
    } else {
      L2CA_DisconnectReq(p_bcb->l2cap_cid);
      bnepu_release_bcb(p_bcb);
    }
    return;
  }
  if (bnep_cb.p_conn_ind_cb) {
    // The state changes before the callback, so that a user who answers inside it finds the block
    // already waiting for the answer.
    p_bcb->con_state = BNEP_STATE_CONN_SETUP;
    bnep_cb.p_conn_ind_cb(p_bcb->handle, p_bcb->rem_bda, &p_bcb->dst_uuid, &p_bcb->src_uuid,
                          is_role_change);
  } else {
    bnep_send_conn_responce(p_bcb, BNEP_SETUP_CONN_OK);
    bnep_connected(p_bcb);
  }
}

/* ---- timers ---- */

void bnep_process_timeout(TIMER_LIST_ENT *p_tle) {
  if (p_tle == &bnep_cb.bnep_tle) {
    bnep_process_timeout_addr();
    return;
  }
  tBNEP_CONN *p_bcb = NULL;
  BOOLEAN filter_timer = FALSE;
  for (int i = 0; i < BNEP_MAX_CONNECTIONS; i++) {
    if (&bnep_cb.bcb[i].conn_tle == p_tle) {
      p_bcb = &bnep_cb.bcb[i];
    } else if (&bnep_cb.bcb[i].filter_tle == p_tle) {
      p_bcb = &bnep_cb.bcb[i];
      filter_timer = TRUE;
    }
  }
  if (p_bcb == NULL || p_bcb->con_state == BNEP_STATE_IDLE)
    return;

  if (filter_timer) {
    /* Our filter set unanswered: sent again, in whatever state a change of roles holds the
     * connection, then the connection is given up. */
    BNEP_TRACE_EVENT("BNEP - filter timeout in state: %d  CID: 0x%x flags %x, re_transmit %d",
                     p_bcb->con_state, p_bcb->l2cap_cid, p_bcb->con_flags,
                     p_bcb->filter_re_transmits);
    if (!(p_bcb->con_flags & (BNEP_FLAGS_FILTER_RESP_PEND | BNEP_FLAGS_MULTI_RESP_PEND)))
      return;
    // The post-increment allows three repeats: the count is 0, 1 and 2 at the first three
    // expiries, and the fourth finds 3 and drops the connection. While both sets wait for an
    // answer, only the network type set is repeated.
    if (p_bcb->filter_re_transmits++ < BNEP_MAX_RETRANSMITS) {
      if (p_bcb->con_flags & BNEP_FLAGS_FILTER_RESP_PEND)
        bnepu_send_peer_our_filters(p_bcb);
      else
        bnepu_send_peer_our_multi_filters(p_bcb);
      return;
    }
    bnep_drop(p_bcb, BNEP_SET_FILTER_FAIL);
    return;
  }

  BNEP_TRACE_EVENT("BNEP - CCB timeout in state: %d  CID: 0x%x flags %x, re_transmit %d",
                   p_bcb->con_state, p_bcb->l2cap_cid, p_bcb->con_flags, p_bcb->re_transmits);
  if (p_bcb->con_state == BNEP_STATE_CONNECTED)
    return;
  // Only our own setup request is repeated, three times at 20 second intervals. A block in another
  // state, or one working on the peer's setup, falls through to bnep_drop at its first expiry.
  if (p_bcb->con_state == BNEP_STATE_CONN_SETUP && (p_bcb->con_flags & BNEP_FLAGS_IS_ORIG) &&
      p_bcb->re_transmits++ < BNEP_MAX_RETRANSMITS) {
    bnep_send_conn_req(p_bcb);
    btu_start_timer(&p_bcb->conn_tle, BTU_TTYPE_BNEP, BNEP_CONN_TIMEOUT);
    return;
  }
  /* A connection or change of roles that did not finish in time. A connection that had been
   * up is lost whatever the change of roles was waiting for, and says so. */
  bnep_drop(p_bcb, BNEP_CONN_DISCONNECTED);
}
