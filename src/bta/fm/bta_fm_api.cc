/* FM receiver module API: each request fills one message and posts it to the stack task; the
 * search criteria and the poll period are set at once. */
#include <atomic>
#include <string.h>

#include "bta/fm/bta_fm_int.h"
#include "bta/sys/bta_sys_msg.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

// Runs in the caller's task and hands work to the stack task, so BTA_SUCCESS means only that a
// message was sent; the outcome comes later through the callback given at enable. Requests take a
// zeroed message from bta_fm_msg, copy their arguments into it and send it, while those with one
// small argument go through bta_fm_send_ls. BTA_FmEnable also supplies this registration, which
// names bta_fm_hdl_event as the module's message handler. Two setters bypass messages and write
// shared variables through atomic_ref.
static const tBTA_SYS_REG bta_fm_reg = {bta_fm_hdl_event, NULL};

/* A message of the module's size, header set; null when no buffer is free. */
static tBTA_FM_DATA *bta_fm_msg(UINT16 event) {
  tBTA_FM_DATA *p = (tBTA_FM_DATA *)GKI_getbuf(BTA_FM_MSG_SIZE);
  if (p == NULL)
    return NULL;
  // Clears the whole union, so an optional field a request leaves unset reads as 0 and not as old
  // buffer contents.
  memset(p, 0, BTA_FM_MSG_SIZE);
  p->hdr.event = event;
  return p;
}

/* A request whose only argument rides in the header's layer_specific. */
static tBTA_STATUS bta_fm_send_ls(UINT16 event, UINT16 value) {
  tBTA_FM_DATA *p = bta_fm_msg(event);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  // The field is 16 bits wide, so the UINT8 codes and a full UINT16 volume both fit without loss.
  p->hdr.layer_specific = value;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

/* An enable no buffer carried leaves FM unregistered: nothing to disable. */
tBTA_STATUS BTA_FmEnable(tBTA_FM_FUNC_MASK func_mask, tBTA_FM_CBACK *p_cback, UINT8 app_id) {
  tBTA_FM_DATA *p = bta_fm_msg(BTA_FM_API_ENABLE_EVT);
  if (p != NULL) {
    p->enable.func_mask = func_mask;
    p->enable.p_cback = p_cback;
    p->enable.app_id = app_id;
    bta_sys_hw_client_posted(BTA_SYS_HW_FMRX);
  }
  // Called even when p is null; the status returned is then the one this call gives for a missing
  // message.
  return bta_sys_post_enable(BTA_ID_FM, &bta_fm_reg, p);
}

/* A disable that could not be posted leaves FM enabled, so still the system manager's to
 * disable. */
tBTA_STATUS BTA_FmDisable(void) {
  // The buffer is taken before anything else changes, so the failure return leaves both the
  // hardware client and the registration untouched.
  tBTA_FM_DATA *p = bta_fm_msg(BTA_FM_API_DISABLE_EVT);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  bta_sys_hw_client_posted(BTA_SYS_HW_FMRX);
  bta_sys_deregister(BTA_ID_FM);
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_FmReadRDS(void) {
  return bta_fm_send_ls(BTA_FM_API_READ_RDS_EVT, 0);
}

tBTA_FM_STATUS BTA_FmSetSchCriteria(UINT8 criteria_type, INT8 *p_value) {
  if (p_value == NULL)
    return BTA_FM_ERR;
  if (criteria_type == BTA_FM_CTYPE_SNR) {
    // Both ends are accepted: 0 and 31 pass, while -1 and 32 are refused and the old threshold
    // stays.
    if (*p_value < 0 || *p_value > 31)
      return BTA_FM_ERR;
    std::atomic_ref<INT8>(bta_fm_cb.snr_thresh).store(*p_value, std::memory_order_relaxed);
    return BTA_FM_OK;
  }
  if (criteria_type == BTA_FM_CTYPE_COS) {
    std::atomic_ref<INT8>(bta_fm_cb.cos_thresh).store(*p_value, std::memory_order_relaxed);
    // The flag is stored after the threshold with release order, so a reader that loads it with
    // acquire and sees TRUE also sees the new threshold. Swapping the two stores would lose that.
    std::atomic_ref<BOOLEAN>(bta_fm_cb.use_cos_thresh).store(TRUE, std::memory_order_release);
    return BTA_FM_OK;
  }
  return BTA_FM_ERR;
}

// Copies the condition into the message, since the caller's structure may be gone when the stack
// task reads it. The pointer set here is an address inside that same buffer, so a byte copy of the
// message still points into the original.
static void bta_fm_copy_cond(tBTA_FM_SCH_RDS_COND **pp_dst, tBTA_FM_SCH_RDS_COND *p_store,
                             const tBTA_FM_SCH_RDS_COND *p_src) {
  if (p_src == NULL) {
    *pp_dst = NULL;
    return;
  }
  *p_store = *p_src;
  *pp_dst = p_store;
}

tBTA_STATUS BTA_FmSearchFreq(tBTA_FM_SCAN_MODE scn_mode, UINT8 rssi_thresh,
                             tBTA_FM_SCH_RDS_COND *p_rds_cond) {
  tBTA_FM_DATA *p = bta_fm_msg(BTA_FM_API_SFREQ_EVT);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->search.sch_mode = scn_mode;
  p->search.rssi_thresh = rssi_thresh;
  bta_fm_copy_cond(&p->search.p_rds_cond, &p->search.rds_cond, p_rds_cond);
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_FmTuneFreq(UINT16 freq) {
  tBTA_FM_DATA *p = bta_fm_msg(BTA_FM_API_TFREQ_EVT);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  // In 10 kHz units and not range-checked here: 98.1 MHz is 9810, which bta_fm_api_to_chip turns
  // into 34100, that is 98100 kHz less 64000.
  p->tune.freq = freq;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_FmSearchAbort(void) {
  return bta_fm_send_ls(BTA_FM_API_ABORT_EVT, 0);
}

tBTA_STATUS BTA_FmSetAudioMode(tBTA_FM_AUDIO_MODE mode) {
  return bta_fm_send_ls(BTA_FM_API_AUD_MODE_EVT, mode);
}

tBTA_STATUS BTA_FmSetRDSMode(BOOLEAN rds_on, BOOLEAN af_on, tBTA_FM_AF_PARAM *p_af_struct) {
  tBTA_FM_DATA *p = bta_fm_msg(BTA_FM_API_RDS_MODE_EVT);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->rds_mode.rds_on = rds_on;
  p->rds_mode.af_on = af_on;
  // A null p_af_struct is allowed and leaves af_param all zero.
  if (p_af_struct)
    p->rds_mode.af_param = *p_af_struct;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_FmConfigAudioPath(tBTA_FM_AUDIO_PATH audio_path) {
  return bta_fm_send_ls(BTA_FM_API_AUD_PATH_EVT, audio_path);
}

tBTA_STATUS BTA_FmReadAudioQuality(BOOLEAN turn_on) {
  return bta_fm_send_ls(BTA_FM_API_AUD_DATA_EVT, turn_on);
}

tBTA_STATUS BTA_FmConfigDeemphasis(tBTA_FM_DEEMPHA_TIME time_const) {
  return bta_fm_send_ls(BTA_FM_API_DEEMPHA_EVT, time_const);
}

tBTA_STATUS BTA_FmMute(BOOLEAN turn_on) {
  tBTA_FM_DATA *p = bta_fm_msg(BTA_FM_API_MUTE_EVT);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  // Mute travels in bool_data, not in layer_specific as the on/off argument of
  // BTA_FmReadAudioQuality does.
  p->bool_data.turn_on = turn_on;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_FmSetScanStep(tBTA_FM_STEP_TYPE step) {
  return bta_fm_send_ls(BTA_FM_API_SCANSTEP_EVT, step);
}

tBTA_STATUS BTA_FmSetRegion(tBTA_FM_REGION_CODE region) {
  return bta_fm_send_ls(BTA_FM_API_SET_REG_EVT, region);
}

tBTA_STATUS BTA_FmEstNoiseFloor(tBTA_FM_NFE_LEVL level) {
  return bta_fm_send_ls(BTA_FM_API_NFE_EVT, level);
}

tBTA_STATUS BTA_FmComboSearch(UINT16 start_freq, UINT16 end_freq, UINT8 rssi, UINT8 direction,
                              UINT8 scn_method, BOOLEAN multi_chnl,
                              tBTA_FM_SCH_RDS_COND *p_rds_cond) {
  tBTA_FM_DATA *p = bta_fm_msg(BTA_FM_API_COMBO_SFREQ_EVT);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->combo_search.s_freq = start_freq;
  p->combo_search.e_freq = end_freq;
  p->combo_search.rssi_thresh = rssi;
  p->combo_search.direction = direction;
  p->combo_search.scn_method = scn_method;
  p->combo_search.multi_chnl = multi_chnl;
  // A null condition stays null in the message, which tells it apart from one whose type is
  // BTA_FM_SCH_RDS_NONE.
  bta_fm_copy_cond(&p->combo_search.p_rds_cond, &p->combo_search.rds_cond, p_rds_cond);
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_FmSetRdsRbds(tBTA_FM_RDS_B rds_type) {
  return bta_fm_send_ls(BTA_FM_API_RDS_TYPE_EVT, rds_type);
}

tBTA_FM_STATUS BTA_FmSetSignalNotifSetting(INT32 poll_interval) {
  // Zero and negative periods are refused, so the stored value in milliseconds stays as it was.
  if (poll_interval <= 0)
    return BTA_FM_ERR;
  // Relaxed order is enough because no other variable has to be seen together with this one.
  std::atomic_ref<INT32>(bta_fm_aud_timer_value).store(poll_interval, std::memory_order_relaxed);
  return BTA_FM_OK;
}

tBTA_STATUS BTA_FmConfigBlendSoftMuteParams(tBTA_FM_BLEND_MUTE *p_config) {
  // Checked before a buffer is taken, so this return has none to free.
  if (p_config == NULL)
    return BTA_FAILURE;
  tBTA_FM_DATA *p = bta_fm_msg(BTA_FM_API_BLEND_MUTE_EVT);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->blend_mute.config = *p_config;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_FmVolumeControl(UINT16 volume) {
  return bta_fm_send_ls(BTA_FM_API_VOLUME_EVT, volume);
}
