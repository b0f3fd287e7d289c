/* AVCTP public functions: registration, connections, browsing and sending messages. */
#include <string.h>

#include "stack/avct/avct_int.h"
#include "stack/btm/btm_int.h"

// Turns handles into connection records, checks them, and passes the work as events to the link or
// browsing state machine. A connection points to the link record of its peer and, when it browses,
// to a browsing record as well; all of them live in avct_cb. AVCT_Register wipes that block, so it
// must run before connections are created. Outcomes that take time reach the user through the
// connection's control callback, not the return value.
tAVCT_CB avct_cb;

void AVCT_Register(UINT16 mtu, UINT16 mtu_br, UINT8 sec_mask) {
  AVCT_TRACE_API("AVCT_Register");
  L2CA_Register(AVCT_PSM, (tL2CAP_APPL_INFO *)&avct_l2c_appl);
  BTM_SetSecurityLevel(TRUE, "", AVCT_SEC_SERVICE, sec_mask, AVCT_PSM, 0, 0);
  BTM_SetSecurityLevel(FALSE, "", AVCT_SEC_SERVICE, sec_mask, AVCT_PSM, 0, 0);

  // Clears all links, connections and settings, so the MTUs and trace level must be assigned after
  // it.
  memset(&avct_cb, 0, sizeof(tAVCT_CB));

  L2CA_Register(AVCT_BR_PSM, (tL2CAP_APPL_INFO *)&avct_l2c_br_appl);
  BTM_SetSecurityLevel(TRUE, "", AVCT_SEC_SERVICE_BR, sec_mask, AVCT_BR_PSM, 0, 0);
  BTM_SetSecurityLevel(FALSE, "", AVCT_SEC_SERVICE_BR, sec_mask, AVCT_BR_PSM, 0, 0);

  // Requests below the minimum are raised: a control MTU of 20 becomes 48, a browsing MTU of 100
  // becomes 335.
  avct_cb.mtu = mtu < AVCT_MIN_CONTROL_MTU ? AVCT_MIN_CONTROL_MTU : mtu;
  avct_cb.mtu_br = mtu_br < AVCT_MIN_BROWSE_MTU ? AVCT_MIN_BROWSE_MTU : mtu_br;
  avct_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
}

void AVCT_Deregister(void) {
  AVCT_TRACE_API("AVCT_Deregister");
  L2CA_Deregister(AVCT_PSM);
}

// An acceptor gets a handle at once and its peer_addr is not looked at. An initiator shares the
// peer's existing link record or takes a new one, then binds to it. On failure the connection
// record is released again, so the handle already written must not be used.
UINT16 AVCT_CreateConn(UINT8 *p_handle, tAVCT_CC *p_cc, BD_ADDR peer_addr) {
  AVCT_TRACE_API("AVCT_CreateConn: %d, control:%d", p_cc->role, p_cc->control);
  tAVCT_CCB *p_ccb = avct_ccb_alloc(p_cc);
  if (p_ccb == NULL)
    return AVCT_NO_RESOURCES;
  *p_handle = avct_ccb_to_idx(p_ccb);
  if (p_cc->role == AVCT_ACP)
    return AVCT_SUCCESS;

  tAVCT_LCB *p_lcb = avct_lcb_by_bd(peer_addr);
  if (p_lcb == NULL)
    p_lcb = avct_lcb_alloc(peer_addr);
  if (p_lcb == NULL) {
    avct_ccb_dealloc(p_ccb, AVCT_NO_EVT, 0, NULL);
    return AVCT_NO_RESOURCES;
  }
  // One link carries a profile identifier once, because incoming messages are matched to
  // connections by it.
  if (avct_lcb_has_pid(p_lcb, p_cc->pid) != NULL) {
    avct_ccb_dealloc(p_ccb, AVCT_NO_EVT, 0, NULL);
    return AVCT_PID_IN_USE;
  }
  p_ccb->p_lcb = p_lcb;
  tAVCT_LCB_EVT evt;
  evt.p_ccb = p_ccb;
  avct_lcb_event(p_lcb, AVCT_LCB_UL_BIND_EVT, &evt);
  return AVCT_SUCCESS;
}

UINT16 AVCT_RemoveConn(UINT8 handle) {
  AVCT_TRACE_API("AVCT_RemoveConn");
  tAVCT_CCB *p_ccb = avct_ccb_by_idx(handle);
  if (p_ccb == NULL)
    return AVCT_BAD_HANDLE;
  // With no link there is no channel to close, so the record is simply released without a
  // callback.
  if (p_ccb->p_lcb == NULL) {
    avct_ccb_dealloc(p_ccb, AVCT_NO_EVT, 0, NULL);
  } else {
    tAVCT_LCB_EVT evt;
    evt.p_ccb = p_ccb;
    avct_lcb_event(p_ccb->p_lcb, AVCT_LCB_UL_UNBIND_EVT, &evt);
  }
  return AVCT_SUCCESS;
}

UINT16 AVCT_CreateBrowse(UINT8 handle, UINT8 role) {
  AVCT_TRACE_API("AVCT_CreateBrowse: %d", role);
  tAVCT_CCB *p_ccb = avct_ccb_by_idx(handle);
  if (p_ccb == NULL)
    return AVCT_BAD_HANDLE;
  // For an acceptor this bit is the whole request: avct_bcb_open_ind looks for it when the peer
  // opens the channel.
  p_ccb->allocated |= AVCT_ALOC_BCB;
  if (role == AVCT_ACP)
    return AVCT_SUCCESS;
  tAVCT_LCB *p_lcb = p_ccb->p_lcb;
  if (p_lcb == NULL)
    return AVCT_NOT_OPEN;
  tAVCT_BCB *p_bcb = avct_bcb_by_lcb(p_lcb);
  // The browsing record needs its own copy of the peer address, which avct_bcb_chnl_open connects
  // to.
  p_bcb->allocated = p_lcb->allocated;
  memcpy(p_bcb->peer_addr, p_lcb->peer_addr, BD_ADDR_LEN);
  p_ccb->p_bcb = p_bcb;
  tAVCT_LCB_EVT evt;
  evt.p_ccb = p_ccb;
  avct_bcb_event(p_bcb, AVCT_LCB_UL_BIND_EVT, &evt);
  return AVCT_SUCCESS;
}

UINT16 AVCT_RemoveBrowse(UINT8 handle) {
  AVCT_TRACE_API("AVCT_RemoveBrowse");
  tAVCT_CCB *p_ccb = avct_ccb_by_idx(handle);
  if (p_ccb == NULL)
    return AVCT_BAD_HANDLE;
  if (p_ccb->p_bcb != NULL) {
    tAVCT_LCB_EVT evt;
    evt.p_ccb = p_ccb;
    avct_bcb_event(p_ccb->p_bcb, AVCT_LCB_UL_UNBIND_EVT, &evt);
  }
  return AVCT_SUCCESS;
}

UINT16 AVCT_GetBrowseMtu(UINT8 handle) {
  tAVCT_CCB *p_ccb = avct_ccb_by_idx(handle);
  if (p_ccb != NULL && p_ccb->p_bcb != NULL)
    return p_ccb->p_bcb->peer_mtu;
  return AVCT_MIN_BROWSE_MTU;
}

UINT16 AVCT_GetPeerMtu(UINT8 handle) {
  tAVCT_CCB *p_ccb = avct_ccb_by_idx(handle);
  if (p_ccb != NULL && p_ccb->p_lcb != NULL)
    return p_ccb->p_lcb->peer_mtu;
  return L2CAP_DEFAULT_MTU;
}

// Takes over p_msg: the error paths here free it, so the caller must not touch it after the call.
// Its layer_specific field picks the channel.
UINT16 AVCT_MsgReq(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR *p_msg) {
  AVCT_TRACE_API("AVCT_MsgReq");
  if (p_msg == NULL)
    return AVCT_NO_RESOURCES;
  tAVCT_CCB *p_ccb = avct_ccb_by_idx(handle);
  if (p_ccb == NULL) {
    GKI_freebuf(p_msg);
    return AVCT_BAD_HANDLE;
  }
  // Browsing messages need the control link too, since their browsing record is found through it.
  if (p_ccb->p_lcb == NULL) {
    GKI_freebuf(p_msg);
    return AVCT_NOT_OPEN;
  }
  tAVCT_LCB_EVT evt;
  evt.ul_msg.p_buf = p_msg;
  evt.ul_msg.p_ccb = p_ccb;
  evt.ul_msg.label = label;
  evt.ul_msg.cr = cr;
  // Preset because the control path returns this field after the event, and the send may have
  // changed it.
  evt.ul_msg.result = AVCT_SUCCESS;
  if (p_msg->layer_specific == AVCT_DATA_BROWSE) {
    if (p_ccb->p_bcb == NULL && (p_ccb->allocated & AVCT_ALOC_BCB) == 0) {
      GKI_freebuf(p_msg);
      return AVCT_BAD_HANDLE;
    }
    /* Rebound to the browsing record of its link, which opens the channel when needed. */
    p_ccb->p_bcb = avct_bcb_by_lcb(p_ccb->p_lcb);
    p_ccb->allocated |= AVCT_ALOC_BCB;
    avct_bcb_event(p_ccb->p_bcb, AVCT_LCB_UL_MSG_EVT, &evt);
    return AVCT_SUCCESS;
  }
  avct_lcb_event(p_ccb->p_lcb, AVCT_LCB_UL_MSG_EVT, &evt);
  return evt.ul_msg.result;
}
