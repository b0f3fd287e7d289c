/* The health module's requests. Each runs in the caller's thread and only fills a message and
 * posts it to the module in the stack task; without a buffer the request is dropped, and a request
 * a caller waits on returns BTA_NO_RESOURCES: no event will answer it. */
#include <string.h>

#include "bta/sys/bta_sys_msg.h"
#include "bta/hl/bta_hl_int.h"
#include "gki/gki.h"

// Turns calls on the health module into event messages. A request takes a cleared buffer from
// bta_hl_msg, copies its arguments into it and hands it to bta_sys_sendmsg, so BTA_SUCCESS means
// posted, not carried out. Handles and ids are passed on unchecked, and parameter structures are
// read at once, so they need to last only for the call. Enabling and disabling go through the
// system manager instead, which is given bta_hl_reg with the event handler and this function; its
// void type leaves no way to return the status of BTA_HlDisable.
static void bta_hl_sys_disable(void) {
  BTA_HlDisable();
}

// Static storage keeps the pointer passed to bta_sys_post_enable valid after BTA_HlEnable returns.
static const tBTA_SYS_REG bta_hl_reg = {bta_hl_hdl_event, bta_hl_sys_disable};

/* A message of `size` bytes for `event`, cleared; NULL without a buffer. */
static void *bta_hl_msg(UINT16 size, UINT16 event) {
  return bta_sys_msg_alloc(event, 0, size);
}

/* At most `max` characters and a NUL; NULL posts an empty string. */
static void bta_hl_copy_str(char *dst, const char *src, size_t max) {
  // dst must have room for max + 1 bytes, since the NUL comes on top of the characters.
  if (src == NULL) {
    dst[0] = 0;
    return;
  }
  // strnlen reads no further than max, so a long src is cut: 40 characters with a max of 35 copy
  // 35 and put the NUL at dst[35].
  size_t len = strnlen(src, max);
  memcpy(dst, src, len);
  dst[len] = 0;
}

/* An enable that could not be posted leaves the module unregistered, a disable that could not
 * be posted leaves it enabled, so still the system manager's to disable. */
tBTA_STATUS BTA_HlEnable(tBTA_HL_CTRL_CBACK *p_ctrl_cback) {
  // sizeof(*p) only uses the type of p and evaluates nothing, so it may stand in the initializer
  // of p itself. The same form is used in the requests below.
  tBTA_HL_API_ENABLE *p = (tBTA_HL_API_ENABLE *)bta_hl_msg(sizeof(*p), BTA_HL_API_ENABLE_EVT);
  if (p != NULL)
    p->p_cback = p_ctrl_cback;
  // Called even when p is NULL: the failed allocation is left to bta_sys_post_enable, which
  // supplies the status for both cases.
  return bta_sys_post_enable(BTA_ID_HL, &bta_hl_reg, p);
}

tBTA_STATUS BTA_HlDisable(void) {
  // No message is built here; the system manager gets only the event to post.
  return bta_sys_post_disable(BTA_ID_HL, BTA_HL_API_DISABLE_EVT);
}

// p_reg_param must not be NULL, though its strings may be. The texts are copied into the message
// because the stack task reads them after the caller may have released its own.
tBTA_STATUS BTA_HlRegister(UINT8 app_id, const tBTA_HL_REG_PARAM *p_reg_param,
                           tBTA_HL_CBACK *p_cback) {
  tBTA_HL_API_REGISTER *p = (tBTA_HL_API_REGISTER *)bta_hl_msg(sizeof(*p), BTA_HL_API_REGISTER_EVT);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->app_id = app_id;
  p->p_cback = p_cback;
  // The default bits are added to the caller's, so an application can ask for more security but
  // cannot go below the default.
  p->sec_mask = (tBTA_SEC)(p_reg_param->sec_mask | BTA_HL_DEFAULT_SEC_MASK);
  bta_hl_copy_str(p->srv_name, p_reg_param->p_srv_name, BTA_HL_SERVICE_NAME_LEN);
  bta_hl_copy_str(p->srv_desp, p_reg_param->p_srv_desp, BTA_HL_SERVICE_DESP_LEN);
  bta_hl_copy_str(p->provider_name, p_reg_param->p_provider_name, BTA_HL_PROVIDER_NAME_LEN);
  // Posting comes last: the stack task may handle the message before this function returns, so p
  // must not be touched afterwards.
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

// Names the application by app_id alone. There is no return value, so a caller does not learn that
// the request was dropped for want of a buffer.
void BTA_HlUpdate(UINT8 app_id, const tBTA_HL_REG_PARAM *p_reg_param, BOOLEAN is_register,
                  tBTA_HL_CBACK *p_cback) {
  APPL_TRACE_DEBUG("BTA_HlUpdate");
  tBTA_HL_API_UPDATE *p = (tBTA_HL_API_UPDATE *)bta_hl_msg(sizeof(*p), BTA_HL_API_UPDATE_EVT);
  if (p == NULL)
    return;
  p->app_id = app_id;
  p->is_register = is_register;
  // Without is_register neither p_reg_param nor p_cback is read, so both may be NULL. The message
  // then keeps the zeros from bta_hl_msg in those fields.
  if (is_register) {
    p->p_cback = p_cback;
    p->sec_mask = (tBTA_SEC)(p_reg_param->sec_mask | BTA_HL_DEFAULT_SEC_MASK);
    bta_hl_copy_str(p->srv_name, p_reg_param->p_srv_name, BTA_HL_SERVICE_NAME_LEN);
    bta_hl_copy_str(p->srv_desp, p_reg_param->p_srv_desp, BTA_HL_SERVICE_DESP_LEN);
    bta_hl_copy_str(p->provider_name, p_reg_param->p_provider_name, BTA_HL_PROVIDER_NAME_LEN);
  }
  bta_sys_sendmsg(p);
}

tBTA_STATUS BTA_HlDeregister(UINT8 app_id, tBTA_HL_APP_HANDLE app_handle) {
  tBTA_HL_API_DEREGISTER *p =
      (tBTA_HL_API_DEREGISTER *)bta_hl_msg(sizeof(*p), BTA_HL_API_DEREGISTER_EVT);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->app_id = app_id;
  p->app_handle = app_handle;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

// The result of the connection attempt arrives later through the application's callback; the
// return value tells only whether to expect one.
tBTA_STATUS BTA_HlCchOpen(UINT8 app_id, tBTA_HL_APP_HANDLE app_handle,
                          const tBTA_HL_CCH_OPEN_PARAM *p_open_param) {
  tBTA_HL_API_CCH_OPEN *p = (tBTA_HL_API_CCH_OPEN *)bta_hl_msg(sizeof(*p), BTA_HL_API_CCH_OPEN_EVT);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->app_id = app_id;
  p->app_handle = app_handle;
  p->ctrl_psm = p_open_param->ctrl_psm;
  // The address is an array and is copied by its bytes, so the message does not refer to the
  // caller's structure.
  bdcpy(p->bd_addr, p_open_param->bd_addr);
  p->sec_mask = (tBTA_SEC)(p_open_param->sec_mask | BTA_HL_DEFAULT_SEC_MASK);
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_HlCchClose(tBTA_HL_MCL_HANDLE mcl_handle) {
  tBTA_HL_API_CCH_CLOSE *p =
      (tBTA_HL_API_CCH_CLOSE *)bta_hl_msg(sizeof(*p), BTA_HL_API_CCH_CLOSE_EVT);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->mcl_handle = mcl_handle;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

// Opens a data channel on an existing control link, so it takes the link's handle where
// BTA_HlCchOpen takes a device address. Both endpoint ids and the wanted configuration go along as
// given.
tBTA_STATUS BTA_HlDchOpen(tBTA_HL_MCL_HANDLE mcl_handle,
                          const tBTA_HL_DCH_OPEN_PARAM *p_open_param) {
  tBTA_HL_API_DCH_OPEN *p = (tBTA_HL_API_DCH_OPEN *)bta_hl_msg(sizeof(*p), BTA_HL_API_DCH_OPEN_EVT);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->mcl_handle = mcl_handle;
  p->ctrl_psm = p_open_param->ctrl_psm;
  p->local_mdep_id = p_open_param->local_mdep_id;
  p->peer_mdep_id = p_open_param->peer_mdep_id;
  p->local_cfg = p_open_param->local_cfg;
  p->sec_mask = (tBTA_SEC)(p_open_param->sec_mask | BTA_HL_DEFAULT_SEC_MASK);
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

// The mdl_id stands for a data link set up earlier, so unlike BTA_HlDchOpen this sends no endpoint
// ids, configuration or security mask.
tBTA_STATUS BTA_HlDchReconnect(tBTA_HL_MCL_HANDLE mcl_handle,
                               const tBTA_HL_DCH_RECONNECT_PARAM *p_recon_param) {
  tBTA_HL_API_DCH_RECONNECT *p =
      (tBTA_HL_API_DCH_RECONNECT *)bta_hl_msg(sizeof(*p), BTA_HL_API_DCH_RECONNECT_EVT);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->mcl_handle = mcl_handle;
  p->ctrl_psm = p_recon_param->ctrl_psm;
  p->mdl_id = p_recon_param->mdl_id;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_HlDchClose(tBTA_HL_MDL_HANDLE mdl_handle) {
  tBTA_HL_API_DCH_CLOSE *p =
      (tBTA_HL_API_DCH_CLOSE *)bta_hl_msg(sizeof(*p), BTA_HL_API_DCH_CLOSE_EVT);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->mdl_handle = mdl_handle;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

// Takes the control link's handle, not a data channel's, because an MCAP abort concerns a data
// link whose channel is not open yet.
void BTA_HlDchAbort(tBTA_HL_MCL_HANDLE mcl_handle) {
  tBTA_HL_API_DCH_ABORT *p =
      (tBTA_HL_API_DCH_ABORT *)bta_hl_msg(sizeof(*p), BTA_HL_API_DCH_ABORT_EVT);
  if (p == NULL)
    return;
  p->mcl_handle = mcl_handle;
  bta_sys_sendmsg(p);
}

// Only the size goes into the message; the payload is not passed through this call.
void BTA_HlSendData(tBTA_HL_MDL_HANDLE mdl_handle, UINT16 pkt_size) {
  tBTA_HL_API_SEND_DATA *p =
      (tBTA_HL_API_SEND_DATA *)bta_hl_msg(sizeof(*p), BTA_HL_API_SEND_DATA_EVT);
  if (p == NULL)
    return;
  p->mdl_handle = mdl_handle;
  p->pkt_size = pkt_size;
  bta_sys_sendmsg(p);
}

// mdl_id is either one link's id, 0x0001 to 0xFEFF, or BTA_HL_DELETE_ALL_MDL_IDS (0xFFFF) for all
// of them. Both travel in the same field.
tBTA_STATUS BTA_HlDeleteMdl(tBTA_HL_MCL_HANDLE mcl_handle, tBTA_HL_MDL_ID mdl_id) {
  tBTA_HL_API_DELETE_MDL *p =
      (tBTA_HL_API_DELETE_MDL *)bta_hl_msg(sizeof(*p), BTA_HL_API_DELETE_MDL_EVT);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->mcl_handle = mcl_handle;
  p->mdl_id = mdl_id;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

// Takes no endpoint ids, since the echo endpoint has the fixed id 0. A dropped request is not
// reported to the caller.
void BTA_HlDchEchoTest(tBTA_HL_MCL_HANDLE mcl_handle,
                       const tBTA_HL_DCH_ECHO_TEST_PARAM *p_echo_test_param) {
  tBTA_HL_API_DCH_ECHO_TEST *p =
      (tBTA_HL_API_DCH_ECHO_TEST *)bta_hl_msg(sizeof(*p), BTA_HL_API_DCH_ECHO_TEST_EVT);
  if (p == NULL)
    return;
  p->mcl_handle = mcl_handle;
  p->ctrl_psm = p_echo_test_param->ctrl_psm;
  p->pkt_size = p_echo_test_param->pkt_size;
  p->local_cfg = p_echo_test_param->local_cfg;
  bta_sys_sendmsg(p);
}

// Needs no control link: the peer is named by its address, which is copied because the search runs
// after this returns.
tBTA_STATUS BTA_HlSdpQuery(UINT8 app_id, tBTA_HL_APP_HANDLE app_handle, const BD_ADDR bd_addr) {
  tBTA_HL_API_SDP_QUERY *p =
      (tBTA_HL_API_SDP_QUERY *)bta_hl_msg(sizeof(*p), BTA_HL_API_SDP_QUERY_EVT);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->app_id = app_id;
  p->app_handle = app_handle;
  bdcpy(p->bd_addr, bd_addr);
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

// Answers a peer's BTA_HL_DCH_CREATE_IND_EVT, so the link handle, mdl_id and local_mdep_id should
// be those of that event. An rsp_code of 0 accepts, and cfg_rsp carries the chosen configuration.
tBTA_STATUS BTA_HlDchCreateRsp(tBTA_HL_MCL_HANDLE mcl_handle,
                               const tBTA_HL_DCH_CREATE_RSP_PARAM *p_rsp_param) {
  tBTA_HL_API_DCH_CREATE_RSP *p =
      (tBTA_HL_API_DCH_CREATE_RSP *)bta_hl_msg(sizeof(*p), BTA_HL_API_DCH_CREATE_RSP_EVT);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->mcl_handle = mcl_handle;
  p->mdl_id = p_rsp_param->mdl_id;
  p->local_mdep_id = p_rsp_param->local_mdep_id;
  p->rsp_code = p_rsp_param->rsp_code;
  p->cfg_rsp = p_rsp_param->cfg_rsp;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}
