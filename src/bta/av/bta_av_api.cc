/* Audio source service: the public functions. Each fills a message and posts it to the stack
 * task; without a buffer the call does nothing. A request a caller waits on returns
 * BTA_NO_RESOURCES then: no event will answer it. */
#include <string.h>

#include "bta/sys/bta_sys_msg.h"
#include "bta/av/bta_av_int.h"
#include "bta/sys/bta_sys_ci.h"

// Matches the hook type of the registration record, which has no return value, so the status of
// the disable is dropped here.
static void bta_av_sys_disable(void) {
  BTA_AvDisable();
}

// Handed over with the enable request: the handler that receives this service's messages, and the
// hook for disabling it from outside. Static because the record is passed by address.
static const tBTA_SYS_REG bta_av_reg = {bta_av_hdl_event, bta_av_sys_disable};

/* A zeroed message of `size` bytes for `event`, or NULL. */
static void *bta_av_msg(UINT16 event, UINT16 size, UINT16 layer_specific) {
  // The allocator takes layer_specific before size, the reverse of this wrapper's order. Both are
  // UINT16, so a swap would compile without a warning.
  return bta_sys_msg_alloc(event, layer_specific, size);
}

/* An enable that could not be posted leaves the service unregistered, a disable that could not
 * be posted leaves it enabled, so still the system manager's to disable. */
tBTA_STATUS BTA_AvEnable(UINT8 sec_mask, tBTA_AV_FEAT features, tBTA_AV_CBACK *p_cback) {
  tBTA_AV_API_ENABLE *p_msg =
      (tBTA_AV_API_ENABLE *)bta_av_msg(BTA_AV_API_ENABLE_EVT, sizeof(tBTA_AV_API_ENABLE), 0);
  if (p_msg != NULL) {
    p_msg->p_cback = p_cback;
    p_msg->features = features;
    p_msg->sec_mask = sec_mask;
  }
  // The message goes in even when it is NULL, so this one call decides the returned status for
  // both outcomes.
  return bta_sys_post_enable(BTA_ID_AV, &bta_av_reg, p_msg);
}

tBTA_STATUS BTA_AvDisable(void) {
  return bta_sys_post_disable(BTA_ID_AV, BTA_AV_API_DISABLE_EVT);
}

tBTA_STATUS BTA_AvRegister(tBTA_AV_CHNL chnl, const char *p_service_name, UINT8 app_id) {
  // No stream handle exists yet, so layer_specific carries the channel. The handle comes back
  // later in the register event.
  tBTA_AV_API_REG *p_msg =
      (tBTA_AV_API_REG *)bta_av_msg(BTA_AV_API_REGISTER_EVT, sizeof(tBTA_AV_API_REG), chnl);
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  // At most 34 characters are taken. strncpy adds no terminator to a name that long or longer, so
  // the zero after it comes from the zeroed message. A NULL name leaves the field empty.
  if (p_service_name != NULL)
    strncpy(p_msg->p_service_name, p_service_name, BTA_AV_SERVICE_NAME_LEN - 1);
  p_msg->app_id = app_id;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_AvDeregister(tBTA_AV_HNDL hndl) {
  return bta_sys_post_hdr(BTA_AV_API_DEREGISTER_EVT, hndl);
}

tBTA_STATUS BTA_AvOpen(BD_ADDR bd_addr, tBTA_AV_HNDL handle, BOOLEAN use_rc, UINT8 sec_mask) {
  tBTA_AV_API_OPEN *p_msg =
      (tBTA_AV_API_OPEN *)bta_av_msg(BTA_AV_API_OPEN_EVT, sizeof(tBTA_AV_API_OPEN), handle);
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  // The address is copied into the message because the stack task reads it after this call has
  // returned, when the caller's array may be gone.
  bdcpy(p_msg->bd_addr, bd_addr);
  p_msg->use_rc = use_rc;
  p_msg->sec_mask = sec_mask;
  p_msg->switch_res = BTA_AV_RS_NONE;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_AvClose(tBTA_AV_HNDL handle) {
  return bta_sys_post_hdr(BTA_AV_API_CLOSE_EVT, handle);
}

void BTA_AvDisconnect(BD_ADDR bd_addr) {
  tBTA_AV_API_DISCNT *p_msg =
      (tBTA_AV_API_DISCNT *)bta_av_msg(BTA_AV_API_DISCONNECT_EVT, sizeof(tBTA_AV_API_DISCNT), 0);
  if (p_msg == NULL)
    return;
  bdcpy(p_msg->bd_addr, bd_addr);
  bta_sys_sendmsg(p_msg);
}

tBTA_STATUS BTA_AvStart(void) {
  // A start names no stream: layer_specific is 0 and the message is a bare header. The stop
  // request is also posted with 0.
  BT_HDR *p_msg = (BT_HDR *)bta_av_msg(BTA_AV_API_START_EVT, sizeof(BT_HDR), 0);
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_AvStop(BOOLEAN suspend) {
  tBTA_AV_API_STOP *p_msg =
      (tBTA_AV_API_STOP *)bta_av_msg(BTA_AV_API_STOP_EVT, sizeof(tBTA_AV_API_STOP), 0);
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  // Flushing is not the caller's choice: every stop posted here asks for it, and only suspend
  // varies.
  p_msg->flush = TRUE;
  p_msg->suspend = suspend;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_AvReconfig(tBTA_AV_HNDL hndl, BOOLEAN suspend, UINT8 sep_info_idx,
                           UINT8 *p_codec_info, UINT8 num_protect, UINT8 *p_protect_info) {
  // Protection data travels in the same buffer, behind the structure. Its room is the fixed
  // AVDT_PROTECT_SIZE whatever num_protect says, so a caller passing p_protect_info must supply
  // that many readable bytes.
  UINT16 size = (UINT16)(sizeof(tBTA_AV_API_RCFG) + (p_protect_info ? AVDT_PROTECT_SIZE : 0));
  tBTA_AV_API_RCFG *p_msg = (tBTA_AV_API_RCFG *)bta_av_msg(BTA_AV_API_RECONFIG_EVT, size, hndl);
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  p_msg->num_protect = num_protect;
  p_msg->suspend = suspend;
  p_msg->sep_info_idx = sep_info_idx;
  // A given codec buffer must hold AVDT_CODEC_SIZE bytes. Without one, codec_info stays all zero.
  if (p_codec_info != NULL)
    memcpy(p_msg->codec_info, p_codec_info, AVDT_CODEC_SIZE);
  if (p_protect_info != NULL) {
    // p_msg + 1 is the first byte behind the structure, inside the same allocation, so the data
    // lives and is freed with the message. Without protection data the pointer stays NULL.
    p_msg->p_protect_info = (UINT8 *)(p_msg + 1);
    memcpy(p_msg->p_protect_info, p_protect_info, AVDT_PROTECT_SIZE);
  }
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

void BTA_AvProtectReq(tBTA_AV_HNDL hndl, UINT8 *p_data, UINT16 len) {
  // The length counts only if there is data: NULL with len 10 gives copy 0, so the message never
  // announces bytes it does not carry.
  UINT16 copy = (p_data != NULL) ? len : 0;
  tBTA_AV_API_PROTECT_REQ *p_msg = (tBTA_AV_API_PROTECT_REQ *)bta_av_msg(
      BTA_AV_API_PROTECT_REQ_EVT, (UINT16)(sizeof(tBTA_AV_API_PROTECT_REQ) + copy), hndl);
  if (p_msg == NULL)
    return;
  p_msg->len = copy;
  if (copy != 0) {
    p_msg->p_data = (UINT8 *)(p_msg + 1);
    memcpy(p_msg->p_data, p_data, copy);
  }
  bta_sys_sendmsg(p_msg);
}

void BTA_AvProtectRsp(tBTA_AV_HNDL hndl, UINT8 error_code, UINT8 *p_data, UINT16 len) {
  UINT16 copy = (p_data != NULL) ? len : 0;
  tBTA_AV_API_PROTECT_RSP *p_msg = (tBTA_AV_API_PROTECT_RSP *)bta_av_msg(
      BTA_AV_API_PROTECT_RSP_EVT, (UINT16)(sizeof(tBTA_AV_API_PROTECT_RSP) + copy), hndl);
  if (p_msg == NULL)
    return;
  // The copied length is stored, not the caller's len. With no data the response still goes out,
  // carrying error_code, a zero length and a NULL p_data.
  p_msg->len = copy;
  p_msg->error_code = error_code;
  if (copy != 0) {
    p_msg->p_data = (UINT8 *)(p_msg + 1);
    memcpy(p_msg->p_data, p_data, copy);
  }
  bta_sys_sendmsg(p_msg);
}

tBTA_STATUS BTA_AvRemoteCmd(UINT8 rc_handle, UINT8 label, UINT8 rc_id, UINT8 key_state) {
  tBTA_AV_API_REMOTE_CMD *p_msg = (tBTA_AV_API_REMOTE_CMD *)bta_av_msg(
      BTA_AV_API_REMOTE_CMD_EVT, sizeof(tBTA_AV_API_REMOTE_CMD), rc_handle);
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  p_msg->label = label;
  p_msg->msg.op_id = rc_id;
  p_msg->msg.state = key_state;
  // A key press or release carries no operand bytes, so the pass-through data is explicitly empty.
  p_msg->msg.p_pass_data = NULL;
  p_msg->msg.pass_len = 0;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

// Shared by vendor commands and responses, which differ only in the event and in whether code is a
// command or a response code. The vendor bytes are copied behind the structure, so the caller
// keeps its own buffer.
static tBTA_STATUS bta_av_vendor(UINT16 event, UINT8 rc_handle, UINT8 label, UINT8 code,
                                 UINT8 *p_data, UINT16 len, UINT32 company_id) {
  UINT16 copy = (p_data != NULL) ? len : 0;
  tBTA_AV_API_VENDOR *p_msg = (tBTA_AV_API_VENDOR *)bta_av_msg(
      event, (UINT16)(sizeof(tBTA_AV_API_VENDOR) + copy), rc_handle);
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  p_msg->label = label;
  p_msg->msg.hdr.ctype = code;
  p_msg->msg.hdr.subunit_type = AVRC_SUB_PANEL;
  p_msg->msg.hdr.subunit_id = 0;
  // A company_id of 0 selects the configured default; any other value is sent as given.
  p_msg->msg.company_id = (company_id != 0) ? company_id : p_bta_av_cfg->company_id;
  p_msg->msg.vendor_len = copy;
  if (copy != 0) {
    p_msg->msg.p_vendor_data = (UINT8 *)(p_msg + 1);
    memcpy(p_msg->msg.p_vendor_data, p_data, copy);
  }
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_AvVendorCmd(UINT8 rc_handle, UINT8 label, UINT8 cmd_code, UINT8 *p_data, UINT16 len,
                            UINT32 company_id) {
  return bta_av_vendor(BTA_AV_API_VENDOR_CMD_EVT, rc_handle, label, cmd_code, p_data, len,
                       company_id);
}

tBTA_STATUS BTA_AvVendorRsp(UINT8 rc_handle, UINT8 label, UINT8 rsp_code, UINT8 *p_data, UINT16 len,
                            UINT32 company_id) {
  return bta_av_vendor(BTA_AV_API_VENDOR_RSP_EVT, rc_handle, label, rsp_code, p_data, len,
                       company_id);
}

void BTA_AvOpenRc(tBTA_AV_HNDL handle) {
  BT_HDR *p_msg = (BT_HDR *)bta_av_msg(BTA_AV_API_RC_OPEN_EVT, sizeof(BT_HDR), handle);
  if (p_msg != NULL)
    bta_sys_sendmsg(p_msg);
}

tBTA_STATUS BTA_AvCloseRc(UINT8 rc_handle) {
  BT_HDR *p_msg = (BT_HDR *)bta_av_msg(BTA_AV_API_RC_CLOSE_EVT, sizeof(BT_HDR), rc_handle);
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

// Commands and responses share one event, and is_rsp tells them apart. The caller gives up p_pkt
// whatever the result, so it must neither use nor free the packet afterwards, even on
// BTA_NO_RESOURCES.
static tBTA_STATUS bta_av_meta(BOOLEAN is_rsp, UINT8 rc_handle, UINT8 label, UINT8 code,
                               BT_HDR *p_pkt) {
  tBTA_AV_API_META_RSP *p_msg = (tBTA_AV_API_META_RSP *)bta_av_msg(
      BTA_AV_API_META_RSP_EVT, sizeof(tBTA_AV_API_META_RSP), rc_handle);
  if (p_msg == NULL) {
    /* The packet was handed over: it goes with the request. */
    if (p_pkt != NULL)
      GKI_freebuf(p_pkt);
    return BTA_NO_RESOURCES;
  }
  p_msg->is_rsp = is_rsp;
  p_msg->label = label;
  // Holds the command code when is_rsp is FALSE.
  p_msg->rsp_code = code;
  // Only the pointer is stored, unlike the vendor data, which is copied. Ownership of the packet
  // moves with the message.
  p_msg->p_pkt = p_pkt;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_AvMetaRsp(UINT8 rc_handle, UINT8 label, UINT8 rsp_code, BT_HDR *p_pkt) {
  return bta_av_meta(TRUE, rc_handle, label, rsp_code, p_pkt);
}

tBTA_STATUS BTA_AvMetaCmd(UINT8 rc_handle, UINT8 label, UINT8 cmd_code, BT_HDR *p_pkt) {
  return bta_av_meta(FALSE, rc_handle, label, cmd_code, p_pkt);
}

void BTA_AvUpdateStreamEndPoints(BOOLEAN available) {
  tBTA_AV_API_UPDATE_SEPS *p_msg = (tBTA_AV_API_UPDATE_SEPS *)bta_av_msg(
      BTA_AV_API_UPDATE_SEPS_EVT, sizeof(tBTA_AV_API_UPDATE_SEPS), 0);
  if (p_msg == NULL)
    return;
  p_msg->available = available;
  bta_sys_sendmsg(p_msg);
}

/* ---- call-ins ---- */

void bta_av_ci_src_data_ready(tBTA_AV_CHNL chnl) {
  // Sent the ordinary way: with no buffer this signal is dropped, not kept like the answers below.
  BT_HDR *p_msg = (BT_HDR *)bta_av_msg(BTA_AV_CI_SRC_DATA_READY_EVT, sizeof(BT_HDR), chnl);
  if (p_msg != NULL)
    bta_sys_sendmsg(p_msg);
}

/* The call-ins below answer a peer's request for the call-out. The stream waits for the answer
 * and nobody asks again, so one that finds no buffer is kept (bta_sys_ci.h) for the stream, in
 * order behind those kept before it, whatever task answers; the stream forgets it when its link
 * ends or the peer configures it anew (and the start's when the stream is suspended), so that
 * none answers the next request. */

void bta_av_ci_setconfig(tBTA_AV_HNDL hndl, UINT8 err_code, UINT8 category, UINT8 num_seid,
                         UINT8 *p_seid, BOOLEAN recfg_needed) {
  UINT8 copy = (p_seid != NULL) ? num_seid : 0;
  // The event itself carries the verdict: err_code 0 posts the OK event, and any other value posts
  // the FAIL event with the code in the message.
  UINT16 event = (err_code == 0) ? BTA_AV_CI_SETCONFIG_OK_EVT : BTA_AV_CI_SETCONFIG_FAIL_EVT;
  // The key is built from the handle, so a kept answer is tied to its own stream. The start and
  // content-protection answers use key macros of their own.
  tBTA_AV_CI_SETCONFIG *p_msg = (tBTA_AV_CI_SETCONFIG *)bta_sys_ci_getbuf(
      (UINT16)(sizeof(tBTA_AV_CI_SETCONFIG) + copy), event, hndl, BTA_AV_CI_CFG_KEY(hndl));
  if (p_msg == NULL)
    return;
  p_msg->hndl = hndl;
  p_msg->err_code = err_code;
  p_msg->category = category;
  p_msg->recfg_needed = recfg_needed;
  p_msg->num_seid = copy;
  if (copy != 0) {
    p_msg->p_seid = (UINT8 *)(p_msg + 1);
    memcpy(p_msg->p_seid, p_seid, copy);
  }
  // Buffers from bta_sys_ci_getbuf go out through bta_sys_ci_send, not bta_sys_sendmsg, because
  // the answer may be one that has to be kept.
  bta_sys_ci_send(p_msg);
}

// Checked at build time: if tBTA_AV_STR_MSG outgrew the limit for kept messages, the build would
// stop here.
static_assert(sizeof(tBTA_AV_STR_MSG) <= BTA_SYS_LOCAL_MSG_MAX, "a start answer can be kept");

void bta_av_ci_startok(tBTA_AV_HNDL hndl) {
  // Allocated at the full size of tBTA_AV_STR_MSG, although only the header is filled in below.
  BT_HDR *p_msg = (BT_HDR *)bta_sys_ci_getbuf(sizeof(tBTA_AV_STR_MSG), BTA_AV_STR_START_OK_EVT,
                                              hndl, BTA_AV_CI_START_KEY(hndl));
  if (p_msg == NULL)
    return;
  // The header's offset field carries a result value here, not the position of a payload.
  p_msg->offset = BTA_AV_RS_NONE;
  bta_sys_ci_send(p_msg);
}

void bta_av_ci_cp_scms(tBTA_AV_HNDL hndl, BOOLEAN enable, UINT8 scms_hdr) {
  // Fixed-size answer with nothing appended: enable and scms_hdr are both passed on unchecked,
  // even when enable is FALSE.
  tBTA_AV_CI_CP_SCMS *p_msg = (tBTA_AV_CI_CP_SCMS *)bta_sys_ci_getbuf(
      sizeof(tBTA_AV_CI_CP_SCMS), BTA_AV_CI_CP_SCMS_EVT, hndl, BTA_AV_CI_SCMS_KEY(hndl));
  if (p_msg == NULL)
    return;
  p_msg->enable = enable;
  p_msg->scms_hdr = scms_hdr;
  bta_sys_ci_send(p_msg);
}
