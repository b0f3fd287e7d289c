/* Audio gateway requests: each fills a message and posts it to the stack task. */
#include <string.h>

#include "bta/ag/bta_ag_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

static const tBTA_SYS_REG bta_ag_reg = {bta_ag_hdl_event, BTA_AgDisable};

/* A zeroed message of `size` bytes for the block, or NULL when no buffer can be had. */
static void *bta_ag_msg(UINT16 event, UINT16 handle, UINT16 size) {
  BT_HDR *p_msg = (BT_HDR *)GKI_getbuf(size);
  if (p_msg == NULL)
    return NULL;
  memset(p_msg, 0, size);
  p_msg->event = event;
  p_msg->layer_specific = handle;
  return p_msg;
}

static void bta_ag_post_hdr(UINT16 event, UINT16 handle) {
  BT_HDR *p_msg = (BT_HDR *)bta_ag_msg(event, handle, sizeof(BT_HDR));
  if (p_msg != NULL)
    bta_sys_sendmsg(p_msg);
}

tBTA_STATUS BTA_AgEnable(tBTA_AG_PARSE_MODE parse_mode, tBTA_AG_CBACK *p_cback) {
  for (int i = 0; i < BTA_AG_NUM_SCB; i++) {
    if (bta_ag_cb.scb[i].in_use) {
      APPL_TRACE_ERROR("BTA_AgEnable: FAILED, AG already enabled.");
      return BTA_FAILURE;
    }
  }
  GKI_sched_lock();
  bta_sys_register(BTA_ID_AG, &bta_ag_reg);
  GKI_sched_unlock();
  tBTA_AG_API_ENABLE *p_msg =
      (tBTA_AG_API_ENABLE *)bta_ag_msg(BTA_AG_API_ENABLE_EVT, 0, sizeof(tBTA_AG_API_ENABLE));
  if (p_msg != NULL) {
    p_msg->parse_mode = parse_mode;
    p_msg->p_cback = p_cback;
    bta_sys_sendmsg(p_msg);
  }
  return BTA_SUCCESS;
}

void BTA_AgDisable(void) {
  bta_ag_post_hdr(BTA_AG_API_DISABLE_EVT, 0);
}

void BTA_AgRegister(tBTA_SERVICE_MASK services, UINT8 sec_mask, tBTA_AG_FEAT features,
                    const char *p_service_names[], UINT8 app_id) {
  tBTA_AG_API_REGISTER *p_msg = (tBTA_AG_API_REGISTER *)bta_ag_msg(
      BTA_AG_API_REGISTER_EVT, 0, sizeof(tBTA_AG_API_REGISTER));
  if (p_msg == NULL)
    return;
  p_msg->services = services;
  p_msg->sec_mask = sec_mask;
  p_msg->features = features;
  p_msg->app_id = app_id;
  for (int i = 0; i < BTA_AG_NUM_IDX; i++) {
    if (p_service_names != NULL && p_service_names[i] != NULL)
      strncpy(p_msg->p_name[i], p_service_names[i], BTA_SERVICE_NAME_LEN);
    p_msg->p_name[i][BTA_SERVICE_NAME_LEN] = 0;
  }
  bta_sys_sendmsg(p_msg);
}

void BTA_AgDeregister(UINT16 handle) {
  bta_ag_post_hdr(BTA_AG_API_DEREGISTER_EVT, handle);
}

void BTA_AgOpen(UINT16 handle, BD_ADDR bd_addr, UINT8 sec_mask, tBTA_SERVICE_MASK services) {
  tBTA_AG_API_OPEN *p_msg =
      (tBTA_AG_API_OPEN *)bta_ag_msg(BTA_AG_API_OPEN_EVT, handle, sizeof(tBTA_AG_API_OPEN));
  if (p_msg == NULL)
    return;
  memcpy(p_msg->bd_addr, bd_addr, BD_ADDR_LEN);
  p_msg->services = services;
  p_msg->sec_mask = sec_mask;
  bta_sys_sendmsg(p_msg);
}

void BTA_AgClose(UINT16 handle) {
  bta_ag_post_hdr(BTA_AG_API_CLOSE_EVT, handle);
}

void BTA_AgAudioOpen(UINT16 handle) {
  bta_ag_post_hdr(BTA_AG_API_AUDIO_OPEN_EVT, handle);
}

void BTA_AgAudioClose(UINT16 handle) {
  bta_ag_post_hdr(BTA_AG_API_AUDIO_CLOSE_EVT, handle);
}

void BTA_AgResult(UINT16 handle, tBTA_AG_RES result, const tBTA_AG_RES_DATA *p_data) {
  tBTA_AG_API_RESULT *p_msg =
      (tBTA_AG_API_RESULT *)bta_ag_msg(BTA_AG_API_RESULT_EVT, handle, sizeof(tBTA_AG_API_RESULT));
  if (p_msg == NULL)
    return;
  p_msg->result = result;
  if (p_data != NULL) {
    p_msg->data = *p_data;
    p_msg->data.str[BTA_AG_AT_MAX_LEN] = 0;
  }
  bta_sys_sendmsg(p_msg);
}

void BTA_AgSetCodec(UINT16 handle, tBTA_AG_PEER_CODEC codec) {
  tBTA_AG_API_SETCODEC *p_msg = (tBTA_AG_API_SETCODEC *)bta_ag_msg(
      BTA_AG_API_SETCODEC_EVT, handle, sizeof(tBTA_AG_API_SETCODEC));
  if (p_msg == NULL)
    return;
  p_msg->codec = codec;
  bta_sys_sendmsg(p_msg);
}

void bta_ag_ci_rx_write(UINT16 handle, const char *p_data, UINT16 len) {
  tBTA_AG_CI_RX_WRITE *p_msg = (tBTA_AG_CI_RX_WRITE *)bta_ag_msg(
      BTA_AG_CI_RX_WRITE_EVT, handle, sizeof(tBTA_AG_CI_RX_WRITE));
  if (p_msg == NULL)
    return;
  UINT16 n = len < BTA_AG_AT_MAX_LEN ? len : BTA_AG_AT_MAX_LEN;
  if (p_data != NULL)
    memcpy(p_msg->p_data, p_data, n);
  p_msg->p_data[n] = 0;
  bta_sys_sendmsg(p_msg);
}

void bta_ag_ci_slc_ready(UINT16 handle) {
  bta_ag_post_hdr(BTA_AG_CI_SLC_READY_EVT, handle);
}
