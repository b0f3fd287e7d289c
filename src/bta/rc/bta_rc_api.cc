/* The standalone remote-control service: the public functions, which post messages to the
 * stack task. */
#include <string.h>

#include "bta/sys/bta_sys_msg.h"
#include "bta/rc/bta_rc_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

/* The system manager's disable hook. */
static void bta_rc_sys_disable(void) {
  // The hook returns nothing, so the status of posting the disable is dropped here.
  BTA_RcDisable();
}

// Pairs the service's event handler with its disable hook. It has static storage, so its address
// stays valid after BTA_RcEnable has returned.
static const tBTA_SYS_REG bta_rc_reg = {bta_rc_hdl_event, bta_rc_sys_disable};

// Gives NULL when no buffer could be had. Each caller tests for that before it writes a field.
static void *bta_rc_msg(UINT16 size, UINT16 event, UINT16 layer_specific) {
  return bta_sys_msg_alloc(event, layer_specific, size);
}

tBTA_STATUS BTA_RcEnable(tBTA_SEC sec_mask, tBTA_RC_FEAT features, tBTA_RC_CBACK *p_cback) {
  // Tested before a buffer is taken, so this failure leaves nothing to free.
  if (p_cback == NULL) {
    APPL_TRACE_ERROR("BTA_RcEnable: NULL callback");
    return BTA_FAILURE;
  }
  tBTA_RC_API_ENABLE *p = (tBTA_RC_API_ENABLE *)bta_rc_msg(sizeof(*p), BTA_RC_API_ENABLE_EVT, 0);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->sec_mask = sec_mask;
  p->features = features;
  p->p_cback = p_cback;
  // The registration goes along with the message, and the caller gets the status of that post.
  return bta_sys_post_enable(BTA_ID_RC, &bta_rc_reg, p);
}

// For requests that need no more than a header: the handle travels in layer_specific and there is
// no record behind it.
static tBTA_STATUS bta_rc_post(UINT16 event, UINT16 layer_specific) {
  BT_HDR *p = (BT_HDR *)bta_rc_msg(sizeof(BT_HDR), event, layer_specific);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_RcDisable(void) {
  return bta_sys_post_disable(BTA_ID_RC, BTA_RC_API_DISABLE_EVT);
}

tBTA_STATUS BTA_RcOpenAcceptor(tBTA_RC_FEAT role) {
  tBTA_RC_API_OPEN_ACP *p =
      (tBTA_RC_API_OPEN_ACP *)bta_rc_msg(sizeof(*p), BTA_RC_API_OPEN_ACP_EVT, 0);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->role = role;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_RcCloseAcceptor(UINT8 handle) {
  return bta_rc_post(BTA_RC_API_CLOSE_ACP_EVT, handle);
}

tBTA_STATUS BTA_RcConnect(BD_ADDR bd_addr, tBTA_RC_FEAT role) {
  tBTA_RC_API_CONNECT *p = (tBTA_RC_API_CONNECT *)bta_rc_msg(sizeof(*p), BTA_RC_API_CONNECT_EVT, 0);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  // The address is copied into the message, so the caller's array need not outlive the call.
  bdcpy(p->bd_addr, bd_addr);
  p->role = role;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_RcDisconnect(UINT8 handle) {
  return bta_rc_post(BTA_RC_API_DISCONNECT_EVT, handle);
}

/* A send request with `len` bytes of data behind the record. */
static tBTA_RC_API_SEND *bta_rc_send_msg(UINT8 handle, BOOLEAN is_cmd, UINT8 label,
                                         tBTA_RC_MSG_TYPE type, const UINT8 *p_data, UINT16 len) {
  // Without data the length counts as 0, whatever the caller passed. No room is then reserved and
  // the copy below is skipped.
  if (p_data == NULL)
    len = 0;
  // One buffer holds the record and its data. layer_specific carries the handle, with
  // BTA_RC_SEND_CMD added for a command and left out for a response.
  tBTA_RC_API_SEND *p =
      (tBTA_RC_API_SEND *)bta_rc_msg((UINT16)(sizeof(tBTA_RC_API_SEND) + len), BTA_RC_API_SEND_EVT,
                                     (UINT16)(handle | (is_cmd ? BTA_RC_SEND_CMD : 0)));
  if (p == NULL)
    return NULL;
  // The length covers the whole record as well as the data: 5 data bytes give
  // sizeof(tBTA_RC_API_SEND) + 5.
  p->hdr.len = (UINT16)(sizeof(tBTA_RC_API_SEND) + len);
  p->msg_type = type;
  p->rc_handle = handle;
  p->label = label;
  // p + 1 steps over one whole record, so the data starts right behind it.
  if (len > 0)
    memcpy(p + 1, p_data, len);
  // Returned unsent: the caller still has to fill in the fields of its message type and then post
  // it.
  return p;
}

tBTA_STATUS BTA_RcUnitInfoCmd(UINT8 handle, UINT8 label) {
  tBTA_RC_API_SEND *p = bta_rc_send_msg(handle, TRUE, label, BTA_RC_MSG_TYPE_UNIT_INFO, NULL, 0);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_RcSubunitInfoCmd(UINT8 handle, UINT8 label, UINT8 page, UINT8 extension_code) {
  // Both values must lie in 0 to 7; 8 in either one ends here, before a buffer is taken.
  if (page > 7 || extension_code > 7) {
    APPL_TRACE_ERROR("BTA_RcSubunitInfoCmd: max value for page is 7");
    return BTA_FAILURE;
  }
  tBTA_RC_API_SEND *p = bta_rc_send_msg(handle, TRUE, label, BTA_RC_MSG_TYPE_SUBUNIT_INFO, NULL, 0);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->page = page;
  p->extra = extension_code;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_RcPassThroughCmd(UINT8 handle, UINT8 label, UINT8 op_id, UINT8 key_state,
                                 UINT8 *p_data, UINT16 len) {
  tBTA_RC_API_SEND *p =
      bta_rc_send_msg(handle, TRUE, label, BTA_RC_MSG_TYPE_PASS_THRU, p_data, len);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->code = op_id;
  // A command has no response code to carry, so extra holds the key state alone, unlike in
  // BTA_RcPassThroughRsp.
  p->extra = key_state;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_RcVendorCmd(UINT8 handle, UINT8 label, UINT8 avrc_cmd, UINT32 company_id,
                            UINT8 subunit_type, UINT8 subunit_id, UINT8 *p_data, UINT16 len) {
  tBTA_RC_API_SEND *p = bta_rc_send_msg(handle, TRUE, label, BTA_RC_MSG_TYPE_VENDOR, p_data, len);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->code = avrc_cmd;
  p->company_id = company_id;
  // Packs two bytes into one field, type above id: type 9 and id 2 give 9 * 256 + 2 = 2306.
  p->extra = (UINT32)(subunit_type * 256 + subunit_id);
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_RcMetaCmd(UINT8 handle, UINT8 label, UINT8 avrc_cmd, BT_HDR *p_pkt) {
  tBTA_RC_API_SEND *p = bta_rc_send_msg(handle, TRUE, label, BTA_RC_MSG_TYPE_METADATA, NULL, 0);
  // The packet is given up by the caller whatever the result. It is freed here when no message can
  // carry it, so the caller must not free or reuse it after BTA_NO_RESOURCES.
  if (p == NULL) {
    if (p_pkt != NULL)
      GKI_freebuf(p_pkt);
    return BTA_NO_RESOURCES;
  }
  p->code = avrc_cmd;
  // Only the pointer goes into the message, not a copy of the packet. NULL is passed on as it is.
  p->p_metadata = p_pkt;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_RcUnitInfoRsp(UINT8 handle, UINT8 label, UINT8 unit_type, UINT8 unit) {
  tBTA_RC_API_SEND *p = bta_rc_send_msg(handle, FALSE, label, BTA_RC_MSG_TYPE_UNIT_INFO, NULL, 0);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  // For this response, code holds the unit type and extra the unit.
  p->code = unit_type;
  p->extra = unit;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_RcSubunitInfoRsp(UINT8 handle, UINT8 label, UINT8 page, UINT8 extension_code,
                                 const UINT8 subunit_type[4]) {
  tBTA_RC_API_SEND *p =
      bta_rc_send_msg(handle, FALSE, label, BTA_RC_MSG_TYPE_SUBUNIT_INFO, NULL, 0);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->page = page;
  p->extra = extension_code;
  // Always copies four bytes, so the caller's array must hold that many.
  memcpy(p->subunit_type, subunit_type, 4);
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_RcPassThroughRsp(UINT8 handle, UINT8 label, UINT8 op_id, UINT8 avrc_rsp,
                                 UINT8 key_state, UINT8 *p_data, UINT16 len) {
  tBTA_RC_API_SEND *p =
      bta_rc_send_msg(handle, FALSE, label, BTA_RC_MSG_TYPE_PASS_THRU, p_data, len);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->code = op_id;
  // code is taken by the operation id, so the response code shares extra with the key state:
  // response 9 and key state 1 give 9 * 256 + 1 = 2305.
  p->extra = (UINT32)(avrc_rsp * 256 + key_state);
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_RcVendorRsp(UINT8 handle, UINT8 label, UINT8 avrc_rsp, UINT32 company_id,
                            UINT8 subunit_type, UINT8 subunit_id, UINT8 *p_data, UINT16 len) {
  tBTA_RC_API_SEND *p = bta_rc_send_msg(handle, FALSE, label, BTA_RC_MSG_TYPE_VENDOR, p_data, len);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->code = avrc_rsp;
  p->company_id = company_id;
  // Packed as in BTA_RcVendorCmd, so a reader can split commands and responses the same way.
  p->extra = (UINT32)(subunit_type * 256 + subunit_id);
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_RcMetaRsp(UINT8 handle, UINT8 label, UINT8 avrc_rsp, BT_HDR *p_pkt) {
  tBTA_RC_API_SEND *p = bta_rc_send_msg(handle, FALSE, label, BTA_RC_MSG_TYPE_METADATA, NULL, 0);
  // Same ownership rule as in BTA_RcMetaCmd: the packet is consumed on failure too.
  if (p == NULL) {
    if (p_pkt != NULL)
      GKI_freebuf(p_pkt);
    return BTA_NO_RESOURCES;
  }
  p->code = avrc_rsp;
  p->p_metadata = p_pkt;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}
