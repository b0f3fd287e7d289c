/* Hands-free unit requests: each fills a message and posts it to the stack task. */
#include <string.h>

#include "bta/hs/bta_hs_int.h"
#include "bta/sys/bta_sys_link.h"
#include "bta/sys/bta_sys_msg.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

/* The system manager's disable hook. */
static void bta_hs_sys_disable(void) {
  BTA_HsDisable();
}

// Handed over when the unit is enabled: the handler for its posted messages, and the hook through
// which the system manager disables the unit as a client would.
static const tBTA_SYS_REG bta_hs_reg = {bta_hs_hdl_event, bta_hs_sys_disable};

tBTA_STATUS BTA_HsEnable(tBTA_HS_CBACK *p_cback) {
  tBTA_HS_API_ENABLE *p_msg =
      (tBTA_HS_API_ENABLE *)bta_sys_msg_alloc(BTA_HS_API_ENABLE_EVT, 0, sizeof(tBTA_HS_API_ENABLE));
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  p_msg->p_cback = p_cback;
  return bta_sys_post_enable(BTA_ID_HS, &bta_hs_reg, p_msg);
}

tBTA_STATUS BTA_HsDisable(void) {
  return bta_sys_post_hdr(BTA_HS_API_DISABLE_EVT, 0);
}

tBTA_STATUS BTA_HsRegister(tBTA_SERVICE_MASK services, UINT8 sec_mask, tBTA_HS_FEAT features,
                           const tBTA_HS_SETTINGS *p_settings, const char *p_service_names[],
                           UINT8 app_id) {
  tBTA_HS_API_REGISTER *p_msg = (tBTA_HS_API_REGISTER *)bta_sys_msg_alloc(
      BTA_HS_API_REGISTER_EVT, 0, sizeof(tBTA_HS_API_REGISTER));
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  // The request is handled later in the stack task, so the values travel in the message and the
  // client's settings structure need not outlive the call.
  p_msg->services = services;
  p_msg->sec_mask = sec_mask;
  p_msg->features = features;
  if (p_settings != NULL)
    p_msg->settings = *p_settings;
  p_msg->app_id = app_id;
  utl_copy_service_names(p_msg->p_name, p_service_names);
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_HsDeregister(UINT32 handle) {
  return bta_sys_link_post(BTA_HS_API_DEREGISTER_EVT, handle);
}

tBTA_STATUS BTA_HsOpen(UINT32 handle, BD_ADDR bd_addr, UINT8 sec_mask, tBTA_SERVICE_MASK services) {
  tBTA_HS_API_OPEN *p_msg =
      (tBTA_HS_API_OPEN *)bta_sys_link_msg_alloc(BTA_HS_API_OPEN_EVT, handle, sizeof(tBTA_HS_API_OPEN));
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  // The address parameter is only a pointer to the caller's array, so its bytes are copied before
  // the call returns.
  memcpy(p_msg->bd_addr, bd_addr, BD_ADDR_LEN);
  p_msg->sec_mask = sec_mask;
  p_msg->services = services;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_HsClose(UINT32 handle) {
  return bta_sys_link_post(BTA_HS_API_CLOSE_EVT, handle);
}

tBTA_STATUS BTA_HsAudioOpen(UINT32 handle) {
  return bta_sys_link_post(BTA_HS_API_AUDIO_OPEN_EVT, handle);
}

tBTA_STATUS BTA_HsAudioClose(UINT32 handle) {
  return bta_sys_link_post(BTA_HS_API_AUDIO_CLOSE_EVT, handle);
}

tBTA_STATUS BTA_HsAudioOpenResp(UINT32 handle, BOOLEAN accept) {
  tBTA_HS_API_AUDIO_OPEN_RSP *p_msg = (tBTA_HS_API_AUDIO_OPEN_RSP *)bta_sys_link_msg_alloc(
      BTA_HS_API_AUDIO_OPEN_RSP_EVT, handle, sizeof(tBTA_HS_API_AUDIO_OPEN_RSP));
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  p_msg->accept = accept;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_HsSetAudioConnPriority(UINT32 handle) {
  return bta_sys_link_post(BTA_HS_API_AUDIO_SET_PRIO_EVT, handle);
}

tBTA_STATUS BTA_HsCommand(UINT32 handle, tBTA_HS_CMD command, const tBTA_HS_CMD_DATA *p_data) {
  tBTA_HS_API_CMD *p_msg =
      (tBTA_HS_API_CMD *)bta_sys_link_msg_alloc(BTA_HS_API_CMD_EVT, handle, sizeof(tBTA_HS_API_CMD));
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  p_msg->command = command;
  // The whole union is copied: p_data must point at a full tBTA_HS_CMD_DATA even when the command
  // uses only num.
  if (p_data != NULL)
    p_msg->data = *p_data;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

void bta_hs_set_esco_param(BOOLEAN set_reset, const tBTM_ENH_ESCO_PARAMS *p_param) {
  // Writes the control block directly instead of posting a message. TRUE with a NULL pointer
  // counts as a reset, just like FALSE; the old parameters stay stored, but the flag no longer
  // marks them for use.
  if (set_reset && p_param != NULL) {
    bta_hs_cb.sco_params = *p_param;
    bta_hs_cb.sco_param_updated = TRUE;
  } else {
    bta_hs_cb.sco_param_updated = FALSE;
  }
}

BOOLEAN bta_hs_cmd_text_ok(tBTA_HS_CMD command, const tBTA_HS_CMD_DATA *p_data) {
  switch (command) {
    case BTA_HS_D_CMD:
    case BTA_HS_VTS_CMD:
    case BTA_HS_BAC_CMD:
    case BTA_HS_BIA_CMD:
    case BTA_HS_UNAT_CMD:
      break;
    default:
      return TRUE;
  }
  // Commands without text have returned TRUE above, whatever p_data is. A text command without
  // data is refused.
  if (p_data == NULL)
    return FALSE;
  for (int i = 0; i < BTA_HS_AT_MAX_LEN; i++) {
    // Taken as unsigned so that bytes from 0x80 up, as in UTF-8 text, do not turn negative and
    // fail the test below. The digits 12 followed by a CR are refused at i = 2; followed by a zero
    // byte they pass there.
    UINT8 c = (UINT8)p_data->str[i];
    if (c == 0)
      return TRUE;
    if (c < 0x20)
      return FALSE;
  }
  // No terminator within the 256 bytes: reading the text as a string would run past the data area.
  return FALSE;
}
