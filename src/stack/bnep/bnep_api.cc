/* BNEP's API: registration, connecting and answering, sending, filters, status. */
#include <string.h>

#include "stack/bnep/bnep_int.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"

// Turns the user's calls into changes on one shared control block, which holds the callbacks, the
// local address and a slot per connection. BNEP_Init has to run first because it clears that
// block, then BNEP_Register, without which BNEP_Connect refuses. Later calls find their slot by
// handle and check its state before they touch L2CAP or the bnepu helpers. Both writes end in
// bnep_send_frame, which applies the peer's filters, checks the queue, adds the header and passes
// the frame on. Both filter setters share one set of checks, store the ranges in the slot and then
// send them to the peer.
tBNEP_CB bnep_cb;

static void bnep_read_addr_cb(void *p_bda);

void BNEP_Init(void) {
  memset(&bnep_cb, 0, sizeof(bnep_cb));
  // Set after the memset, which would otherwise wipe it back to 0.
  bnep_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
}

/* Asks the device manager for the local address while it is unknown and the device is up. */
static void bnep_poll_my_addr(void) {
  // With the device down no read is issued, but the timer below still runs, so the request goes
  // out on a later timeout once the device is up.
  if (!bnep_cb.got_my_bd_addr && BTM_IsDeviceUp())
    BTM_ReadLocalDeviceAddr(bnep_read_addr_cb);
  // Tested a second time because a read answered within the call above has already set the flag,
  // and then no timer is needed.
  if (!bnep_cb.got_my_bd_addr)
    btu_start_timer(&bnep_cb.bnep_tle, BTU_TTYPE_BNEP, BNEP_ADDR_POLL_TIMEOUT);
}

static void bnep_read_addr_cb(void *p_bda) {
  static const BD_ADDR zero = {0};
  // An all-zero address counts as a failed read. The flag then stays FALSE, so the poll timer goes
  // on asking.
  if (p_bda != NULL && memcmp(p_bda, zero, BD_ADDR_LEN) != 0) {
    memcpy(bnep_cb.my_bda, p_bda, BD_ADDR_LEN);
    bnep_cb.got_my_bd_addr = TRUE;
  } else {
    BNEP_TRACE_ERROR("bnep_read_addr_cb: Not possible to read the Bd Address now");
  }
}

tBNEP_RESULT BNEP_Register(tBNEP_REGISTER *p_reg_info) {
  // The state callback is the one mandatory entry, since connection results are reported through
  // it. The others may be NULL at this point.
  if (p_reg_info == NULL || p_reg_info->p_conn_state_cb == NULL)
    return BNEP_SECURITY_FAIL;
  bnep_cb.p_conn_ind_cb = p_reg_info->p_conn_ind_cb;
  bnep_cb.p_conn_state_cb = p_reg_info->p_conn_state_cb;
  bnep_cb.p_data_ind_cb = p_reg_info->p_data_ind_cb;
  bnep_cb.p_data_buf_cb = p_reg_info->p_data_buf_cb;
  bnep_cb.p_filter_ind_cb = p_reg_info->p_filter_ind_cb;
  bnep_cb.p_mfilter_ind_cb = p_reg_info->p_mfilter_ind_cb;
  bnep_cb.p_tx_data_flow_cb = p_reg_info->p_tx_data_flow_cb;
  // The callbacks are stored before this call, so they are in place for anything L2CAP reports
  // from then on.
  if (bnep_register_with_l2cap() != BNEP_SUCCESS)
    return BNEP_SECURITY_FAIL;
  // BNEP_Connect tests this flag, so it is set only once L2CAP has accepted the registration.
  bnep_cb.profile_registered = TRUE;
  bnep_cb.bnep_tle.param = 0;
  bnep_poll_my_addr();
  return BNEP_SUCCESS;
}

void BNEP_Deregister(void) {
  // The callbacks are cleared before L2CAP is told, so an event raised by the last call finds no
  // user to notify. The local address is kept, and a later BNEP_Register does not have to read it
  // again.
  bnep_cb.p_conn_ind_cb = NULL;
  bnep_cb.p_conn_state_cb = NULL;
  bnep_cb.p_data_ind_cb = NULL;
  bnep_cb.p_data_buf_cb = NULL;
  bnep_cb.p_filter_ind_cb = NULL;
  bnep_cb.p_mfilter_ind_cb = NULL;
  bnep_cb.p_tx_data_flow_cb = NULL;
  bnep_cb.profile_registered = FALSE;
  btu_stop_timer(&bnep_cb.bnep_tle);
  L2CA_Deregister(BT_PSM_BNEP);
}

// A Bluetooth UUID is 16, 32 or 128 bits long, which makes 2, 4 or 16 bytes.
static BOOLEAN bnep_uuid_size_ok(UINT16 len) {
  return len == 2 || len == 4 || len == 16;
}

// Starts a connection, or a change of roles when the peer already has a slot. BNEP_SUCCESS means
// only that the attempt is under way. The handle is written on that result alone, so after an
// error the caller must not use it.
tBNEP_RESULT BNEP_Connect(BD_ADDR p_rem_bda, tBT_UUID *src_uuid, tBT_UUID *dst_uuid,
                          UINT16 *p_handle) {
  BNEP_TRACE_API("BNEP_Connect()  BDA: %02x-%02x-%02x-%02x-%02x-%02x", p_rem_bda[0],
                 p_rem_bda[1], p_rem_bda[2], p_rem_bda[3], p_rem_bda[4], p_rem_bda[5]);
  if (!bnep_cb.profile_registered)
    return BNEP_WRONG_STATE;
  // Both UUIDs must have the same length: 2 with 2 passes, while 2 with 16 is refused although
  // each size is valid by itself.
  if (src_uuid == NULL || dst_uuid == NULL || src_uuid->len != dst_uuid->len ||
      !bnep_uuid_size_ok(src_uuid->len))
    return BNEP_CONN_FAILED_UUID_SIZE;

  tBNEP_CONN *p_bcb = bnepu_find_bcb_by_bd_addr(p_rem_bda);
  if (p_bcb != NULL) {
    /* A connection to this peer exists: this is a change of roles on it. */
    if (p_bcb->con_state != BNEP_STATE_CONNECTED)
      return BNEP_WRONG_STATE;
    // The current roles are saved before they are overwritten, so that a refused change can go
    // back to them, as BNEP_ConnectResp does.
    p_bcb->prv_src_uuid = p_bcb->src_uuid;
    p_bcb->prv_dst_uuid = p_bcb->dst_uuid;
    p_bcb->con_flags |= BNEP_FLAGS_IS_ORIG;
    p_bcb->src_uuid = *src_uuid;
    p_bcb->dst_uuid = *dst_uuid;
    p_bcb->con_state = BNEP_STATE_SEC_CHECKING;
    *p_handle = p_bcb->handle;
    // Comes last, when state, roles and the caller's handle are already set, so a result delivered
    // from within this call finds them complete.
    bnep_start_security(p_bcb, TRUE);
    return BNEP_SUCCESS;
  }

  p_bcb = bnepu_allocate_bcb(p_rem_bda);
  if (p_bcb == NULL)
    return BNEP_NO_RESOURCES;
  p_bcb->con_flags |= BNEP_FLAGS_IS_ORIG;
  p_bcb->src_uuid = *src_uuid;
  p_bcb->dst_uuid = *dst_uuid;
  p_bcb->con_state = BNEP_STATE_CONN_START;
  UINT16 cid = L2CA_ConnectReq(BT_PSM_BNEP, p_bcb->rem_bda);
  // A cid of 0 means L2CAP could not start the channel. The user is told before the slot is
  // released, because the callback is given the handle and the address held in that slot.
  if (cid == 0) {
    BNEP_TRACE_ERROR("BNEP - Originate failed");
    if (bnep_cb.p_conn_state_cb)
      bnep_cb.p_conn_state_cb(p_bcb->handle, p_bcb->rem_bda, BNEP_CONN_FAILED, FALSE);
    bnepu_release_bcb(p_bcb);
    return BNEP_CONN_FAILED;
  }
  p_bcb->l2cap_cid = cid;
  btu_start_timer(&p_bcb->conn_tle, BTU_TTYPE_BNEP, BNEP_CONN_TIMEOUT);
  *p_handle = p_bcb->handle;
  return BNEP_SUCCESS;
}

// Handles count from 1 and slots from 0: handle 1 is bcb[0], handle 7 is bcb[6], and 0 or 8 gives
// NULL. A slot is returned even when it is idle, so callers must check its state themselves.
static tBNEP_CONN *bnep_bcb_of(UINT16 handle) {
  if (handle < 1 || handle > BNEP_MAX_CONNECTIONS)
    return NULL;
  return &bnep_cb.bcb[handle - 1];
}

// Answers a setup request from the peer. It is accepted only while such a request is waiting,
// which takes both the setup state and the received flag.
tBNEP_RESULT BNEP_ConnectResp(UINT16 handle, tBNEP_RESULT resp) {
  tBNEP_CONN *p_bcb = bnep_bcb_of(handle);
  if (p_bcb == NULL)
    return BNEP_WRONG_HANDLE;
  if (p_bcb->con_state != BNEP_STATE_CONN_SETUP || !(p_bcb->con_flags & BNEP_FLAGS_SETUP_RCVD))
    return BNEP_WRONG_STATE;
  BNEP_TRACE_API("BNEP_ConnectResp()  for handle %d, responce %d", handle, resp);

  UINT16 code;
  switch (resp) {
    case BNEP_SUCCESS:
      code = BNEP_SETUP_CONN_OK;
      break;
    case BNEP_CONN_FAILED_SRC_UUID:
      code = BNEP_SETUP_INVALID_SRC_UUID;
      break;
    case BNEP_CONN_FAILED_DST_UUID:
      code = BNEP_SETUP_INVALID_DEST_UUID;
      break;
    case BNEP_CONN_FAILED_UUID_SIZE:
      code = BNEP_SETUP_INVALID_UUID_SIZE;
      break;
    // Any result without a code of its own becomes a plain refusal; BNEP_NO_RESOURCES, for
    // example, is sent as BNEP_SETUP_CONN_NOT_ALLOWED.
    default:
      code = BNEP_SETUP_CONN_NOT_ALLOWED;
      break;
  }
  bnep_send_conn_responce(p_bcb, code);
  if (code == BNEP_SETUP_CONN_OK) {
    bnep_connected(p_bcb);
  } else {
    // With the flag cleared, a second answer to the same request returns BNEP_WRONG_STATE.
    p_bcb->con_flags &= ~BNEP_FLAGS_SETUP_RCVD;
    if (p_bcb->con_flags & BNEP_FLAGS_CONN_COMPLETED) {
      /* A refused change of roles: the connection goes on with its previous roles. */
      p_bcb->con_state = BNEP_STATE_CONNECTED;
      p_bcb->src_uuid = p_bcb->prv_src_uuid;
      p_bcb->dst_uuid = p_bcb->prv_dst_uuid;
    }
  }

  /* The control extensions that came with the setup request. */
  BT_HDR *p_pend = p_bcb->p_pending_data;
  // The slot lets go of the buffer before it is processed, so no pointer to it remains there once
  // it is freed below. This is done after a refusal as well as after an acceptance.
  p_bcb->p_pending_data = NULL;
  if (p_pend != NULL) {
    UINT16 rem = p_pend->len;
    BOOLEAN more = TRUE;
    bnepu_process_control_exts(p_bcb, (UINT8 *)(p_pend + 1) + p_pend->offset, &rem, &more);
    GKI_freebuf(p_pend);
  }
  return BNEP_SUCCESS;
}

tBNEP_RESULT BNEP_Disconnect(UINT16 handle) {
  tBNEP_CONN *p_bcb = bnep_bcb_of(handle);
  if (p_bcb == NULL || p_bcb->con_state == BNEP_STATE_IDLE)
    return BNEP_WRONG_HANDLE;
  BNEP_TRACE_API("BNEP_Disconnect()  for handle %d", handle);
  // The channel id is read from the slot, so the request has to go out before the slot is
  // released.
  L2CA_DisconnectReq(p_bcb->l2cap_cid);
  bnepu_release_bcb(p_bcb);
  return BNEP_SUCCESS;
}

/* Common part of the two sends, on a buffer with room in front of the frame. */
static tBNEP_RESULT bnep_send_frame(tBNEP_CONN *p_bcb, UINT8 *p_dest_addr, BT_HDR *p_buf,
                                    UINT16 protocol, UINT8 *p_src_addr, BOOLEAN fw_ext_present) {
  // From here on p_buf belongs to this function, which frees it on refusal or passes it to the
  // helpers. Callers must not touch it again, whatever the result.
  UINT8 *p_data = (UINT8 *)(p_buf + 1) + p_buf->offset;
  UINT16 len = p_buf->len;
  // The check may change both protocol and len through their pointers. It runs before the queue
  // test, so a filtered frame gives BNEP_IGNORE_CMD even when the queue is full.
  if (bnep_is_packet_allowed(p_bcb, p_dest_addr, &protocol, fw_ext_present, p_data, &len) !=
      BNEP_SUCCESS) {
    /* Refused by the peer's filters: only the extension headers may still go. */
    if (!fw_ext_present || len == 0) {
      GKI_freebuf(p_buf);
      return BNEP_IGNORE_CMD;
    }
    // The shorter length cuts the payload off and leaves the extension headers in the buffer.
    p_buf->len = len;
  }
  // With 19 frames waiting the new one goes on; with 20 it is dropped.
  if (p_bcb->xmit_q.count >= BNEP_MAX_XMITQ_DEPTH) {
    GKI_freebuf(p_buf);
    return BNEP_Q_SIZE_EXCEEDED;
  }
  // The result replaces p_buf because the helper may return a different buffer.
  p_buf = bnepu_build_bnep_hdr(p_bcb, p_buf, protocol, p_src_addr, p_dest_addr, fw_ext_present);
  if (p_buf == NULL)
    return BNEP_NO_RESOURCES;
  bnepu_check_send_packet(p_bcb, p_buf);
  return BNEP_SUCCESS;
}

// Takes over the caller's buffer: it is freed on every early return here, so the caller must not
// free it after an error.
tBNEP_RESULT BNEP_WriteBuf(UINT16 handle, UINT8 *p_dest_addr, BT_HDR *p_buf, UINT16 protocol,
                           UINT8 *p_src_addr, BOOLEAN fw_ext_present) {
  tBNEP_CONN *p_bcb = bnep_bcb_of(handle);
  if (p_bcb == NULL) {
    GKI_freebuf(p_buf);
    return BNEP_WRONG_HANDLE;
  }
  if (p_buf->len > BNEP_MTU_SIZE) {
    BNEP_TRACE_ERROR("BNEP_Write() length %d exceeded MTU %d", p_buf->len, BNEP_MTU_SIZE);
    GKI_freebuf(p_buf);
    return BNEP_MTU_EXCEDED;
  }
  if (!bnep_is_connected(p_bcb)) {
    GKI_freebuf(p_buf);
    return BNEP_WRONG_STATE;
  }
  return bnep_send_frame(p_bcb, p_dest_addr, p_buf, protocol, p_src_addr, fw_ext_present);
}

tBNEP_RESULT BNEP_Write(UINT16 handle, UINT8 *p_dest_addr, UINT8 *p_data, UINT16 len,
                        UINT16 protocol, UINT8 *p_src_addr, BOOLEAN fw_ext_present) {
  // A length of 1691 passes and 1692 is refused. Nothing has been allocated up to the pool request
  // below, so these returns have nothing to free.
  if (len > BNEP_MTU_SIZE) {
    BNEP_TRACE_ERROR("BNEP_Write() length %d exceeded MTU %d", len, BNEP_MTU_SIZE);
    return BNEP_MTU_EXCEDED;
  }
  tBNEP_CONN *p_bcb = bnep_bcb_of(handle);
  if (p_bcb == NULL)
    return BNEP_WRONG_HANDLE;
  if (!bnep_is_connected(p_bcb))
    return BNEP_WRONG_STATE;
  BT_HDR *p_buf = (BT_HDR *)GKI_getpoolbuf(GKI_POOL_ID_3);
  if (p_buf == NULL) {
    BNEP_TRACE_ERROR("BNEP_Write() not able to get buffer");
    return BNEP_NO_RESOURCES;
  }
  // Leaves 28 bytes free in front of the frame, so the headers can be put there without moving the
  // data.
  p_buf->offset = BNEP_MINIMUM_OFFSET;
  p_buf->len = len;
  p_buf->layer_specific = 0;
  p_buf->event = 0;
  // A length of 0 skips the copy, so p_data is not read in that case.
  if (len)
    memcpy((UINT8 *)(p_buf + 1) + p_buf->offset, p_data, len);
  return bnep_send_frame(p_bcb, p_dest_addr, p_buf, protocol, p_src_addr, fw_ext_present);
}

/* The checks both filter settings make; the block when they pass. */
static tBNEP_RESULT bnep_filter_block(UINT16 handle, UINT16 num_filters, const void *p_start,
                                      const void *p_end, UINT16 max, tBNEP_CONN **pp_bcb) {
  tBNEP_CONN *p_bcb = bnep_bcb_of(handle);
  if (p_bcb == NULL)
    return BNEP_WRONG_HANDLE;
  if (!bnep_is_connected(p_bcb))
    return BNEP_WRONG_STATE;
  // With a count of 0 the arrays may be NULL, which is how a caller removes its filters. The
  // pointers are checked before the count, so 11 filters with a NULL array give
  // BNEP_SET_FILTER_FAIL and not BNEP_TOO_MANY_FILTERS.
  if (num_filters && (p_start == NULL || p_end == NULL))
    return BNEP_SET_FILTER_FAIL;
  if (num_filters > max)
    return BNEP_TOO_MANY_FILTERS;
  *pp_bcb = p_bcb;
  return BNEP_SUCCESS;
}

tBNEP_RESULT BNEP_SetProtocolFilters(UINT16 handle, UINT16 num_filters, UINT16 *p_start_array,
                                     UINT16 *p_end_array) {
  tBNEP_CONN *p_bcb;
  tBNEP_RESULT r = bnep_filter_block(handle, num_filters, p_start_array, p_end_array,
                                     BNEP_MAX_PROT_FILTERS, &p_bcb);
  if (r != BNEP_SUCCESS)
    return r;
  for (UINT16 i = 0; i < num_filters; i++) {
    p_bcb->sent_prot_filter_start[i] = p_start_array[i];
    p_bcb->sent_prot_filter_end[i] = p_end_array[i];
  }
  // The count replaces the old one, so entries beyond it from an earlier, longer list no longer
  // count. It must be stored before the send below, which is given only the slot.
  p_bcb->sent_num_filters = num_filters;
  bnepu_send_peer_our_filters(p_bcb);
  return BNEP_SUCCESS;
}

tBNEP_RESULT BNEP_SetMulticastFilters(UINT16 handle, UINT16 num_filters, UINT8 *p_start_array,
                                      UINT8 *p_end_array) {
  tBNEP_CONN *p_bcb;
  tBNEP_RESULT r = bnep_filter_block(handle, num_filters, p_start_array, p_end_array,
                                     BNEP_MAX_MULTI_FILTERS, &p_bcb);
  if (r != BNEP_SUCCESS)
    return r;
  for (UINT16 i = 0; i < num_filters; i++) {
    // The addresses lie end to end in the caller's arrays, 6 bytes each, so filter 2 starts at
    // byte 12.
    memcpy(p_bcb->sent_mcast_filter_start[i], p_start_array + i * BD_ADDR_LEN, BD_ADDR_LEN);
    memcpy(p_bcb->sent_mcast_filter_end[i], p_end_array + i * BD_ADDR_LEN, BD_ADDR_LEN);
  }
  p_bcb->sent_mcast_filters = num_filters;
  bnepu_send_peer_our_multi_filters(p_bcb);
  return BNEP_SUCCESS;
}

tBNEP_RESULT BNEP_GetStatus(UINT16 handle, tBNEP_STATUS *p_status) {
  if (p_status == NULL)
    return BNEP_NO_RESOURCES;
  tBNEP_CONN *p_bcb = bnep_bcb_of(handle);
  if (p_bcb == NULL)
    return BNEP_WRONG_HANDLE;
  // Cleared before the state check, so a caller that gets BNEP_WRONG_STATE sees zeros and not old
  // values. After BNEP_WRONG_HANDLE the structure is untouched.
  memset(p_status, 0, sizeof(*p_status));
  if (!bnep_is_connected(p_bcb))
    return BNEP_WRONG_STATE;
  p_status->con_status = BNEP_STATUS_CONNECTED;
  p_status->l2cap_cid = p_bcb->l2cap_cid;
  p_status->rem_mtu_size = p_bcb->rem_mtu_size;
  p_status->xmit_q_depth = p_bcb->xmit_q.count;
  p_status->sent_num_filters = p_bcb->sent_num_filters;
  p_status->sent_mcast_filters = p_bcb->sent_mcast_filters;
  p_status->rcvd_num_filters = p_bcb->rcvd_num_filters;
  p_status->rcvd_mcast_filters = p_bcb->rcvd_mcast_filters;
  memcpy(p_status->rem_bda, p_bcb->rem_bda, BD_ADDR_LEN);
  p_status->src_uuid = p_bcb->src_uuid;
  p_status->dst_uuid = p_bcb->dst_uuid;
  return BNEP_SUCCESS;
}

UINT8 *BNEP_GetMyBdAddr(void) {
  // Points into the control block and is not a copy, so callers should not write through it.
  return bnep_cb.got_my_bd_addr ? bnep_cb.my_bda : NULL;
}

UINT8 BNEP_SetTraceLevel(UINT8 new_level) {
  // 0xFF changes nothing and only asks for the current level.
  if (new_level != 0xFF)
    zivo_trace_level_store(bnep_cb.trace_level, new_level);
  return zivo_trace_level_load(bnep_cb.trace_level);
}

/* The module timer: the local address is asked for again until it is known. */
void bnep_process_timeout_addr(void) {
  // The poll starts the timer again by itself while the address is missing, so one call per
  // timeout keeps it going.
  bnep_poll_my_addr();
}
