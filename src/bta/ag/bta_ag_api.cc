/* Audio gateway requests: each fills a message and posts it to the stack task. A request the
 * module answers returns BTA_NO_RESOURCES when no buffer carried it: no answer will come. */
#include <string.h>

#include "bta/ag/bta_ag_int.h"
#include "bta/sys/bta_sys_link.h"
#include "bta/sys/bta_sys_msg.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

// Turns the application's calls into messages for bta_ag_hdl_event, the handler registered here
// with the system manager. Requests with parameters allocate a message, fill it and send it; those
// without go through a post helper with an event and a handle. A success result therefore says
// that the message was posted, not that the stack task has carried the request out. The disable
// hook of the registration takes the same route as a client's own disable.
static void bta_ag_sys_disable(void) {
  BTA_AgDisable();
}

static const tBTA_SYS_REG bta_ag_reg = {bta_ag_hdl_event, bta_ag_sys_disable};

// The check looks for a service block in use, not for an earlier enable: an enabled gateway
// without such a block passes it.
tBTA_STATUS BTA_AgEnable(tBTA_AG_PARSE_MODE parse_mode, tBTA_AG_CBACK *p_cback) {
  for (int i = 0; i < BTA_AG_NUM_SCB; i++) {
    if (bta_ag_cb.scb[i].in_use) {
      APPL_TRACE_ERROR("BTA_AgEnable: FAILED, AG already enabled.");
      return BTA_FAILURE;
    }
  }
  /* An enable that cannot be posted changes nothing, not even the system manager's registration
   * of a gateway already enabled. */
  tBTA_AG_API_ENABLE *p_msg =
      (tBTA_AG_API_ENABLE *)bta_sys_msg_alloc(BTA_AG_API_ENABLE_EVT, 0, sizeof(tBTA_AG_API_ENABLE));
  // A failed allocation is not answered here: the NULL goes on to bta_sys_post_enable, whose
  // result covers both cases.
  if (p_msg != NULL) {
    p_msg->parse_mode = parse_mode;
    p_msg->p_cback = p_cback;
  }
  return bta_sys_post_enable(BTA_ID_AG, &bta_ag_reg, p_msg);
}

tBTA_STATUS BTA_AgDisable(void) {
  return bta_sys_post_hdr(BTA_AG_API_DISABLE_EVT, 0);
}

tBTA_STATUS BTA_AgRegister(tBTA_SERVICE_MASK services, UINT8 sec_mask, tBTA_AG_FEAT features,
                           const char *p_service_names[], UINT8 app_id) {
  tBTA_AG_API_REGISTER *p_msg = (tBTA_AG_API_REGISTER *)bta_sys_msg_alloc(
      BTA_AG_API_REGISTER_EVT, 0, sizeof(tBTA_AG_API_REGISTER));
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  p_msg->services = services;
  p_msg->sec_mask = sec_mask;
  p_msg->features = features;
  p_msg->app_id = app_id;
  utl_copy_service_names(p_msg->p_name, p_service_names);
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_AgDeregister(UINT32 handle) {
  return bta_sys_link_post(BTA_AG_API_DEREGISTER_EVT, handle);
}

tBTA_STATUS BTA_AgOpen(UINT32 handle, BD_ADDR bd_addr, UINT8 sec_mask, tBTA_SERVICE_MASK services) {
  tBTA_AG_API_OPEN *p_msg =
      (tBTA_AG_API_OPEN *)bta_sys_link_msg_alloc(BTA_AG_API_OPEN_EVT, handle, sizeof(tBTA_AG_API_OPEN));
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  // Copied into the message, so the caller's address need not outlive the call.
  memcpy(p_msg->bd_addr, bd_addr, BD_ADDR_LEN);
  p_msg->services = services;
  p_msg->sec_mask = sec_mask;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_AgClose(UINT32 handle) {
  return bta_sys_link_post(BTA_AG_API_CLOSE_EVT, handle);
}

tBTA_STATUS BTA_AgAudioOpen(UINT32 handle) {
  return bta_sys_link_post(BTA_AG_API_AUDIO_OPEN_EVT, handle);
}

tBTA_STATUS BTA_AgAudioClose(UINT32 handle) {
  return bta_sys_link_post(BTA_AG_API_AUDIO_CLOSE_EVT, handle);
}

// p_data may be NULL for a result that is complete without data.
tBTA_STATUS BTA_AgResult(UINT32 handle, tBTA_AG_RES result, const tBTA_AG_RES_DATA *p_data) {
  tBTA_AG_API_RESULT *p_msg = (tBTA_AG_API_RESULT *)bta_sys_link_msg_alloc(BTA_AG_API_RESULT_EVT, handle,
                                                                      sizeof(tBTA_AG_API_RESULT));
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  p_msg->result = result;
  if (p_data != NULL) {
    p_msg->data = *p_data;
    // str has 257 bytes, so index 256 ends the text even when the caller filled the whole field.
    p_msg->data.str[BTA_AG_AT_MAX_LEN] = 0;
  }
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_AgSetCodec(UINT32 handle, tBTA_AG_PEER_CODEC codec) {
  tBTA_AG_API_SETCODEC *p_msg = (tBTA_AG_API_SETCODEC *)bta_sys_link_msg_alloc(
      BTA_AG_API_SETCODEC_EVT, handle, sizeof(tBTA_AG_API_SETCODEC));
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  p_msg->codec = codec;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

void bta_ag_ci_rx_write(UINT32 handle, const char *p_data, UINT16 len) {
  tBTA_AG_CI_RX_WRITE *p_msg = (tBTA_AG_CI_RX_WRITE *)bta_sys_link_msg_alloc(
      BTA_AG_CI_RX_WRITE_EVT, handle, sizeof(tBTA_AG_CI_RX_WRITE));
  if (p_msg == NULL)
    return;
  // n is both the length copied and the index of the terminator: len 5 gives 5, len 300 gives 256.
  UINT16 n = len < BTA_AG_AT_MAX_LEN ? len : BTA_AG_AT_MAX_LEN;
  if (p_data != NULL)
    memcpy(p_msg->p_data, p_data, n);
  p_msg->p_data[n] = 0;
  bta_sys_sendmsg(p_msg);
}

void bta_ag_ci_slc_ready(UINT32 handle) {
  bta_sys_link_post(BTA_AG_CI_SLC_READY_EVT, handle);
}
