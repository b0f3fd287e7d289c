/* SIM access client API: each function fills one message and posts it to the stack task. */
#include <string.h>

#include "bta/sc/bta_sac_int.h"
#include "bta/sys/bta_sys_msg.h"
#include "gki/gki.h"

// Turns the owner's calls into messages, so the connection state is touched only by
// bta_sac_hdl_event and its callees. A success status means that the request was queued; its
// outcome comes later as an event. Enable also registers the handler and this disable hook with
// the system manager, and the hook takes the same path as an owner's own disable.
static void bta_sac_sys_disable(void) {
  BTA_SacDisable();
}

static const tBTA_SYS_REG bta_sac_reg = {bta_sac_hdl_event, bta_sac_sys_disable};

/* An enable or disable that cannot be posted leaves the system manager's registration as it
 * was. */
tBTA_STATUS BTA_SacEnable(tBTA_SAC_CBACK *p_cback) {
  // A failed allocation is not handled here: the NULL goes on to bta_sys_post_enable, whose status
  // is returned.
  tBTA_SAC_API_ENABLE *p = (tBTA_SAC_API_ENABLE *)bta_sys_msg_alloc(BTA_SAC_API_ENABLE_EVT, 0,
                                                                    sizeof(tBTA_SAC_API_ENABLE));
  if (p != NULL)
    p->p_cback = p_cback;
  return bta_sys_post_enable(BTA_ID_SAC, &bta_sac_reg, p);
}

tBTA_STATUS BTA_SacDisable(void) {
  return bta_sys_post_disable(BTA_ID_SAC, BTA_SAC_API_DISABLE_EVT);
}

tBTA_STATUS BTA_SacConnect(BD_ADDR bd_addr, tBTA_SEC sec_mask, UINT16 msg_size_max) {
  tBTA_SAC_API_CONNECT *p = (tBTA_SAC_API_CONNECT *)GKI_getbuf(sizeof(tBTA_SAC_API_CONNECT));
  if (p == NULL)
    return BTA_NO_RESOURCES;
  memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_SAC_API_CONNECT_EVT;
  // The address is copied into the message, so the caller's array need not outlive the call.
  bdcpy(p->bd_addr, bd_addr);
  p->sec_mask = sec_mask;
  p->msg_size_max = msg_size_max;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

/* BTA_NO_RESOURCES when no buffer carried the request: no event will answer it. */
static tBTA_STATUS bta_sac_post_req(UINT16 event, UINT16 handle, BOOLEAN is_on, UINT8 protocol) {
  tBTA_SAC_API_REQ *p = (tBTA_SAC_API_REQ *)GKI_getbuf(sizeof(tBTA_SAC_API_REQ));
  if (p == NULL)
    return BTA_NO_RESOURCES;
  memset(p, 0, sizeof(*p));
  p->hdr.event = event;
  p->conn_handle = handle;
  p->is_on = is_on;
  p->protocol = protocol;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

// The handler for this request ignores the handle and acts on the one connection there is.
tBTA_STATUS BTA_SacDisconnect(UINT16 handle) {
  return bta_sac_post_req(BTA_SAC_API_DISCONNECT_EVT, handle, FALSE, 0);
}

tBTA_STATUS BTA_SacTransferATR(UINT16 handle) {
  return bta_sac_post_req(BTA_SAC_API_ATR_EVT, handle, FALSE, 0);
}

tBTA_STATUS BTA_SacPowerSimOnOff(UINT16 handle, BOOLEAN is_on) {
  return bta_sac_post_req(BTA_SAC_API_POWER_SIM_EVT, handle, is_on, 0);
}

tBTA_STATUS BTA_SacResetSIM(UINT16 handle) {
  return bta_sac_post_req(BTA_SAC_API_RESET_EVT, handle, FALSE, 0);
}

tBTA_STATUS BTA_SacTransferCardReaderStatus(UINT16 handle) {
  return bta_sac_post_req(BTA_SAC_API_TRANS_READER_STATUS_EVT, handle, FALSE, 0);
}

tBTA_STATUS BTA_SacSetTransportProtocol(UINT16 handle, UINT8 protocol) {
  return bta_sac_post_req(BTA_SAC_API_SET_TRANS_PROTOCOL_EVT, handle, FALSE, protocol);
}

BOOLEAN BTA_SacTransferAPDU(UINT16 handle, const UINT8 *p_apdu, UINT16 len) {
  BT_HDR *p = SAP_GetMsgBuf(len);
  if (p == NULL)
    return FALSE;
  // With a length of 0 the source is not read, so p_apdu may then be NULL.
  if (len > 0)
    memcpy((UINT8 *)(p + 1) + p->offset, p_apdu, len);
  // The APDU's own buffer header doubles as the message, which avoids a second allocation and
  // copy.
  p->event = BTA_SAC_API_TRANSFER_APDU_EVT;
  p->layer_specific = handle;
  bta_sys_sendmsg(p);
  return TRUE;
}
