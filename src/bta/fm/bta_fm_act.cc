/* FM receiver module actions: power on and off, tuning, audio settings, RDS mode and reads,
 * and the audio-quality polling while a station is tuned. */
#include <atomic>
#include <string.h>

#include "bta/fm/bta_fm_co.h"
#include "bta/fm/bta_fm_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"

/* Bit 3 of the first vendor-feature byte: the receiver's audio routing is fixed. */
static BOOLEAN bta_fm_fixed_audio_path(void) {
  // The null test comes first because the feature byte is read right after it. Without feature
  // bytes the audio path counts as configurable.
  UINT8 *f = BTM_ReadQlmrFeatures();
  return f != NULL && (f[0] & 0x08);
}

// On these two LMP subversions the set-up and region code writes the band bit only, never a search
// boundary.
static BOOLEAN bta_fm_no_bounds_reg(const tBTA_FM_CB *p_cb) {
  return p_cb->lmp_subversion == BTA_FM_LMP_NO_BOUNDS_1 ||
         p_cb->lmp_subversion == BTA_FM_LMP_NO_BOUNDS_2;
}

// Bit 0 of AUD_CTRL0 selects the band, and each writer ORs it with its own mode bits. Region 2 at
// power-on therefore writes 2 | 1 = 3.
static UINT8 bta_fm_band_bits(const tBTA_FM_CB *p_cb) {
  return p_cb->region == 2 ? 1 : 0;
}

/* ---- Power ---- */
/* Asks the system manager to power the receiver on or off; it answers through the hardware
 * callback registered here. */
static void bta_fm_hw_request(UINT16 event) {
  // The callback is registered for each request because bta_fm_sys_hw_cback unregisters it on both
  // the on and the off answer.
  bta_sys_hw_register(BTA_SYS_HW_FMRX, bta_fm_sys_hw_cback);
  tBTA_SYS_HW_MSG *p_msg = (tBTA_SYS_HW_MSG *)GKI_getbuf(sizeof(tBTA_SYS_HW_MSG));
  if (p_msg == NULL)
    return;
  memset(p_msg, 0, sizeof(*p_msg));
  p_msg->hdr.event = event;
  p_msg->hw_module = BTA_SYS_HW_FMRX;
  bta_sys_sendmsg(p_msg);
}

// Prepares the control block and asks for power. Unless the region is refused, nothing is reported
// here: the work goes on in bta_fm_sys_hw_cback and bta_fm_init_delay. The region is taken from
// func_mask, which must be set before the call.
void bta_fm_enable(tBTA_FM_CB *p_cb, tBTA_FM_DATA *) {
  p_cb->pending_evt = BTA_FM_ENABLE_EVT;
  p_cb->region = (tBTA_FM_REGION_CODE)(p_cb->func_mask & BTA_FM_REGION_MASK);
  p_cb->sch_mode = BTA_FM_SCAN_NONE;
  p_cb->rssi_thresh = 85;
  // 32 lies just above the 0 to 31 range accepted by the AF code. Until another value is stored,
  // bta_fm_af_w4_pause writes no SNR threshold and bta_fm_set_rds_mode falls back to 8.
  std::atomic_ref<INT8>(p_cb->snr_thresh).store(32, std::memory_order_relaxed);
  p_cb->nfloor = BTA_FM_DEFAULT_NFL;
  p_cb->volume = 50;
  APPL_TRACE_DEBUG(" bta_fm_enable");
  if (p_cb->region >= BTA_FM_REGION_MAX) {
    /* No band is known for this region: refuse, the receiver stays off. */
    APPL_TRACE_ERROR("bta_fm_enable: no region entry for %d", p_cb->region);
    p_cb->status = BTA_FM_ERR;
    p_cb->region = 0;
    tBTA_FM data;
    memset(&data, 0, sizeof(data));
    data.status = BTA_FM_ERR;
    // The pointer is saved because the memset wipes p_cback with the rest, and the client is
    // called only once the block is empty.
    tBTA_FM_CBACK *p_cback = p_cb->p_cback;
    memset(p_cb, 0, sizeof(*p_cb));
    if (p_cback)
      p_cback(BTA_FM_ENABLE_EVT, &data);
    return;
  }
  p_cb->freq = bta_fm_region_cfg(p_cb)->low_bound;
  // Hands the control block to the hardware callback, whose only argument is the status, so it
  // must be set before the power request goes out.
  bta_fm_init_fm_cb = p_cb;
  bta_fm_hw_request(BTA_SYS_API_ENABLE_EVT);
}

// Second half of power on and power off, run when the system manager answers. ON starts the
// register set-up; OFF reports the pending event, stops the timers and wipes the control block.
void bta_fm_sys_hw_cback(tBTA_SYS_HW_EVT status) {
  APPL_TRACE_DEBUG(" bta_fm_sys_hw_cback with event: %i", status);
  if (status == BTA_SYS_HW_ON_EVT) {
    APPL_TRACE_DEBUG(" bta_fm_sys_hw_cback: chip is ready");
    bta_sys_hw_unregister(BTA_SYS_HW_FMRX);
    tBTA_FM_CB *p_cb = bta_fm_init_fm_cb;
    if (p_cb == NULL) {
      APPL_TRACE_WARNING(" bta_fm_enable_cback: warning, no bta_fm_init_fm_cb ");
      p_cb = &bta_fm_cb;
    }
    bta_fm_init_fm_cb = NULL;
    APPL_TRACE_DEBUG("Device ready, go on with FM RX initialization");
    bta_fm_get_chipversion();
    bta_fm_vnd_cmd_write_1b(BTA_FM_REG_SYS_CTRL,
                            (p_cb->func_mask & (BTA_FM_RDS_BIT | BTA_FM_RBDS_BIT)) ? 3 : 1, 0);
    // With a delay of zero the rest of the set-up runs within this call. Otherwise it waits on
    // fm_reg_timer, which is why bta_fm_init_delay begins by stopping that timer.
    if (p_bta_fm_cfg->enable_delay_val != 0)
      bta_sys_start_timer(&p_cb->fm_reg_timer, BTA_FM_ENABLE_TOUT_EVT,
                          p_bta_fm_cfg->enable_delay_val);
    else
      bta_fm_init_delay(p_cb, NULL);
  } else if (status == BTA_SYS_HW_OFF_EVT) {
    tBTA_FM_CB *p_cb = bta_fm_init_fm_cb ? bta_fm_init_fm_cb : &bta_fm_cb;
    bta_sys_hw_unregister(BTA_SYS_HW_FMRX);
    tBTA_FM data;
    memset(&data, 0, sizeof(data));
    // Event, status and callback pointer are used before the memset below erases them.
    data.status = p_cb->status;
    if (p_cb->p_cback)
      p_cb->p_cback(p_cb->pending_evt, &data);
    // These timers live inside the control block, so they must be stopped before it is zeroed.
    // Clearing a running timer would wipe its bookkeeping.
    bta_sys_stop_timer(&p_cb->fm_reg_timer);
    bta_sys_stop_timer(&p_cb->aud_timer);
    bta_sys_stop_timer(&p_cb->rds_read_timer);
    bta_sys_stop_timer(&p_cb->af_cb.ber_low_timer);
    memset(p_cb, 0, sizeof(*p_cb));
    APPL_TRACE_DEBUG(" bta_fm_sys_hw_cback : HW OFF");
    bta_fm_disabled();
  } else {
    APPL_TRACE_EVENT("bta_fm_sys_hw_cback(hw status: %d) ignored event", status);
  }
}

// Writes the starting configuration of a powered chip: RDS type, band, volume and audio control,
// with the end mark on the last write. The band step makes the same three-way choice as
// bta_fm_set_region, so a change to one belongs in the other too.
void bta_fm_init_delay(tBTA_FM_CB *p_cb, tBTA_FM_DATA *) {
  bta_sys_stop_timer(&p_cb->fm_reg_timer);
  bta_fm_vnd_cmd_write_1b(BTA_FM_REG_STARTUP, 0, 0);
  // Bit 0 chooses the RDS type: 2 for RDS, 3 for RBDS, the values bta_fm_chg_rds_type also writes.
  bta_fm_vnd_cmd_write_1b(BTA_FM_REG_RDS_CTRL0,
                          (UINT8)(2 | ((p_cb->func_mask & BTA_FM_RBDS_BIT) ? 1 : 0)), 0);
  p_cb->audio_mode = BTA_FM_AUTO_MODE;
  const tBTA_FM_CFG_ENTY *r = bta_fm_region_cfg(p_cb);
  if (bta_fm_no_bounds_reg(p_cb)) {
    bta_fm_vnd_cmd_write_1b(BTA_FM_REG_AUD_CTRL0, (UINT8)(2 | bta_fm_band_bits(p_cb)), 0);
  } else if (p_cb->region == 3 || p_cb->region == 4) {
    // Regions 3 and 4 get explicit limits, with the high bound as the first argument. The
    // remaining regions write 0, 0 and use the band bit instead.
    bta_fm_write_search_boundary(r->high_bound, r->low_bound, 0);
  } else {
    bta_fm_write_search_boundary(0, 0, BTA_FM_PARAM_CHK);
    bta_fm_vnd_cmd_write_1b(BTA_FM_REG_AUD_CTRL0, (UINT8)(2 | bta_fm_band_bits(p_cb)), 0);
  }
  bta_fm_vnd_cmd_read(BTA_FM_REG_PCM_ROUTE, 0, 1);
  // 0x1D leaves bit 0x02 clear, so the receiver starts unmuted (compare bta_fm_mute_aud). The
  // region entry adds its de-emphasis setting.
  p_cb->aud_ctrl = (UINT16)(r->deemphasis | 0x1D);
  p_cb->audio_path = 0;
  APPL_TRACE_DEBUG("bta_fm_init_delay() audio_path=0x%02x", p_cb->audio_path);
  bta_fm_vnd_cmd_write_2b(BTA_FM_REG_VOLUME, p_cb->volume, BTA_FM_PARAM_CHK);
  bta_fm_vnd_cmd_write_2b(BTA_FM_REG_AUD_CTRL, p_cb->aud_ctrl, BTA_FM_PARAM_END);
  BTM_RegisterForVSEvents(bta_fm_rcv_intrp_cback, TRUE);
}

// First half of power off, done by register writes. Stopping the timers, dropping the event
// callback and asking for power off are left to bta_fm_disable_cmpl.
void bta_fm_disable(tBTA_FM_CB *p_cb, tBTA_FM_DATA *) {
  p_cb->pending_evt = BTA_FM_DISABLE_EVT;
  // PCM routing is cleared only where it is configurable and bit 0x80 shows it on. The mask keeps
  // the other bits, so 0x85 becomes 0x05.
  if (!bta_fm_fixed_audio_path() && (p_cb->pcm_reg & 0x80)) {
    p_cb->pcm_reg &= 0x7F;
    bta_fm_vnd_cmd_write_1b(BTA_FM_REG_PCM_ROUTE, p_cb->pcm_reg, BTA_FM_PARAM_CHK);
  }
  // 2 is the mute bit alone, so the audio is muted before SYS_CTRL goes to 0.
  p_cb->aud_ctrl = 2;
  bta_fm_vnd_cmd_write_2b(BTA_FM_REG_AUD_CTRL, 2, BTA_FM_PARAM_CHK);
  bta_fm_vnd_cmd_write_1b(BTA_FM_REG_SYS_CTRL, 0, BTA_FM_PARAM_CHK_END);
  p_cb->audio_path = 0;
}

// Stops the timers so that none fires while power goes away. The control block stays filled until
// the OFF event, because bta_fm_sys_hw_cback still reads its callback, event and status.
void bta_fm_disable_cmpl(tBTA_FM_CB *p_cb, tBTA_FM_DATA *) {
  bta_sys_stop_timer(&p_cb->aud_timer);
  bta_sys_stop_timer(&p_cb->fm_reg_timer);
  bta_sys_stop_timer(&p_cb->rds_read_timer);
  bta_sys_stop_timer(&p_cb->af_cb.ber_low_timer);
  BTM_RegisterForVSEvents(bta_fm_rcv_intrp_cback, FALSE);
  bta_fm_hw_request(BTA_SYS_API_DISABLE_EVT);
}

/* ---- Tuning ---- */
void bta_fm_start_rx_cmd(tBTA_FM_CB *p_cb, UINT16 freq, UINT8 command) {
  p_cb->fm_rds_flag |= BTA_FM_FLAG_MASK_WAIT | BTA_FM_FLAG_CMD_RUNNING;
  // Frequency and interrupt mask go out before the command, so the chip has its target and the
  // completion interrupt is enabled by the time it starts.
  bta_fm_vnd_cmd_write_2b(BTA_FM_REG_FREQ, freq, 0);
  bta_fm_set_mask(BTA_FM_INT_SCH_CMPL | BTA_FM_INT_SCH_FAIL, 0, BTA_FM_RDS_FLAG_TOUT_EVT,
                  BTA_FM_FLAG_TOUT_MS);
  bta_fm_vnd_cmd_write_1b(BTA_FM_REG_SRCH_TUNE, command, BTA_FM_PARAM_CHK);
}

void bta_fm_tune_freq(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data) {
  p_cb->pending_evt = BTA_FM_TUNE_EVT;
  UINT16 api = p_data->tune.freq;
  UINT16 chip = bta_fm_api_to_chip(api);
  const tBTA_FM_CFG_ENTY *r = bta_fm_region_cfg(p_cb);
  // The 6400 floor is tested on the API value, so a smaller request is refused whatever its
  // converted value looks like. Both band limits are inclusive.
  if (api >= 6400 && chip >= r->low_bound && chip <= r->high_bound) {
    p_cb->freq = chip;
    // While TUNED is off, bta_fm_update_maint neither writes the mask nor restarts the quality
    // timer. bta_fm_cur_freq sets the flag again after a good tune.
    p_cb->live_upd_on &= (UINT8)~BTA_FM_LIVE_TUNED;
    bta_fm_start_rx_cmd(p_cb, chip, 1);
  } else {
    p_cb->status = BTA_FM_FREQ_ERR;
    bta_fm_report_now(p_cb);
  }
}

/* Reads what the receiver ended on: RSSI, then the frequency with the end mark. */
static void bta_fm_read_rssi_freq(void) {
  bta_fm_vnd_cmd_read(BTA_FM_REG_RSSI, 0, 1);
  bta_fm_vnd_cmd_read(BTA_FM_REG_FREQ, BTA_FM_PARAM_END, 2);
}

// Queues the reads that follow a tune, search, jump or noise-floor run, chosen by status and by
// the event without its 0x80 mark. The frequency read carries the end mark, so other reads of the
// round have to be queued before it.
void bta_fm_cur_freq(tBTA_FM_CB *p_cb, tBTA_FM_DATA *) {
  UINT8 evt = p_cb->pending_evt & 0x7F;
  if (evt == BTA_FM_AF_JMP_EVT && (p_cb->af_cb.jump_cmpl & BTA_FM_JUMP_RETRY_WAIT)) {
    /* The retry delay after a failed jump has passed: read its result. */
    bta_sys_stop_timer(&p_cb->fm_reg_timer);
    p_cb->af_cb.jump_cmpl &= (UINT8) ~(BTA_FM_JUMP_RETRY_WAIT | BTA_FM_JUMP_RUNNING);
    bta_fm_vnd_cmd_read(BTA_FM_REG_AF_RESULT, 0, 1);
    bta_fm_read_rssi_freq();
    return;
  }
  // The preset list is read after a search only if bit 0 of sch_mode is set or the region is 3. A
  // noise-floor run fetches its samples through the same register.
  if (evt == BTA_FM_SEARCH_EVT && ((p_cb->sch_mode & 0x01) || p_cb->region == 3) &&
      p_cb->sch_mode != BTA_FM_SCAN_NONE)
    bta_fm_vnd_cmd_read(BTA_FM_REG_PRESET_LIST, 0, bta_fm_sch_list_len(p_cb));
  else if (evt == BTA_FM_NFL_EVT)
    bta_fm_vnd_cmd_read(BTA_FM_REG_PRESET_LIST, 0, BTA_FM_NFE_READ_LEN);

  if (evt != BTA_FM_AF_JMP_EVT && (evt == BTA_FM_SEARCH_EVT || p_cb->status != BTA_FM_OK)) {
    bta_fm_read_rssi_freq();
  } else if (evt == BTA_FM_AF_JMP_EVT && p_cb->status != BTA_FM_OK) {
    bta_fm_af_jump_fail(p_cb);
  } else {
    // TUNED has to be set before the next call, which returns at once without it. Searches take
    // the first branch and do not set it here.
    p_cb->live_upd_on |= BTA_FM_LIVE_TUNED;
    bta_fm_update_maint(p_cb->maint_mask);
    bta_fm_read_rssi_freq();
  }
}

void bta_fm_flag_tout(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data) {
  bta_sys_stop_timer(&p_cb->fm_reg_timer);
  // A timeout is handled as a finished command with an error. bta_fm_cur_freq then still reads
  // where the receiver ended or, for a jump, starts the retry wait.
  p_cb->status = BTA_FM_FLAG_TOUT_ERR;
  p_cb->fm_rds_flag &= (UINT8)~BTA_FM_FLAG_CMD_RUNNING;
  bta_fm_cur_freq(p_cb, p_data);
}

void bta_fm_start_aud_timer(tBTA_FM_CB *p_cb) {
  // The period is loaded once, so the test and the timer use the same value even if it changes
  // meanwhile. Zero or less turns polling off.
  INT32 period = std::atomic_ref<INT32>(bta_fm_aud_timer_value).load(std::memory_order_relaxed);
  if ((p_cb->live_upd_on & (BTA_FM_LIVE_CLIENT | BTA_FM_LIVE_AF)) && period > 0)
    bta_sys_start_timer(&p_cb->aud_timer, BTA_FM_UPD_TOUT_EVT, period);
}

// maint_flag only decides whether the mask is written. The value comes from maint_mask in the
// global bta_fm_cb, and the timer is restarted in either case.
void bta_fm_update_maint(UINT16 maint_flag) {
  tBTA_FM_CB *p_cb = &bta_fm_cb;
  if (!(p_cb->live_upd_on & BTA_FM_LIVE_TUNED))
    return;
  if (maint_flag != 0)
    bta_fm_vnd_cmd_write_2b(BTA_FM_REG_MASK, p_cb->maint_mask, 0);
  bta_sys_stop_timer(&p_cb->aud_timer);
  bta_fm_start_aud_timer(p_cb);
}

/* ---- Audio settings ---- */
void bta_fm_set_aud_mode(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data) {
  p_cb->pending_evt = BTA_FM_AUD_MODE_EVT;
  tBTA_FM_AUDIO_MODE mode = (tBTA_FM_AUDIO_MODE)p_data->hdr.layer_specific;
  if (mode == p_cb->audio_mode) {
    bta_fm_report_now(p_cb);
    return;
  }
  static const UINT8 mode_bits[3] = {0x02, 0x0C, 0x08};
  p_cb->audio_mode = mode;
  // Modes 0, 1 and 2 give 0x02, 0x0C and 0x08, higher ones 0x0A. The band bit is added because the
  // register is written whole: mode 1 in region 2 writes 0x0D.
  UINT8 v = mode < 3 ? mode_bits[mode] : 0x0A;
  bta_fm_vnd_cmd_write_1b(BTA_FM_REG_AUD_CTRL0, (UINT8)(v | bta_fm_band_bits(p_cb)),
                          BTA_FM_PARAM_END);
}

void bta_fm_set_audio_path(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data) {
  p_cb->pending_evt = BTA_FM_AUD_PATH_EVT;
  tBTA_FM_AUDIO_PATH path = (tBTA_FM_AUDIO_PATH)p_data->hdr.layer_specific;
  if (bta_fm_fixed_audio_path()) {
    p_cb->status = BTA_FM_ERR;
    APPL_TRACE_ERROR("BTA_FmConfigAudioPath cannot be used with this HW.");
    bta_fm_report_now(p_cb);
    return;
  }
  if (path == p_cb->audio_path) {
    bta_fm_report_now(p_cb);
    return;
  }
  if (!(path & BTA_FM_AUDIO_PATH_PCM)) {
    if (p_cb->pcm_reg & 0x80) {
      p_cb->pcm_reg &= 0x7F;
      bta_fm_vnd_cmd_write_1b(BTA_FM_REG_PCM_ROUTE, p_cb->pcm_reg, BTA_FM_PARAM_CHK);
    }
    if (path & BTA_FM_AUDIO_PATH_OUT2)
      p_cb->aud_ctrl |= 0x20;
    else
      p_cb->aud_ctrl &= (UINT16)~0x20;
  } else {
    if (!(p_cb->pcm_reg & 0x80)) {
      p_cb->pcm_reg |= 0x80;
      bta_fm_vnd_cmd_write_1b(BTA_FM_REG_PCM_ROUTE, p_cb->pcm_reg, BTA_FM_PARAM_CHK);
      // Switching PCM on also turns on the second output. The bit goes into path too, so
      // audio_path records what was switched on: PCM alone is stored as PCM | OUT2.
      p_cb->aud_ctrl |= 0x20;
      path |= BTA_FM_AUDIO_PATH_OUT2;
    } else if (path & BTA_FM_AUDIO_PATH_OUT2) {
      p_cb->aud_ctrl |= 0x20;
    } else {
      p_cb->aud_ctrl &= (UINT16)~0x20;
    }
  }
  if (path & BTA_FM_AUDIO_PATH_OUT1)
    p_cb->aud_ctrl |= 0x10;
  else
    p_cb->aud_ctrl &= (UINT16)~0x10;
  APPL_TRACE_DEBUG("bta_fm_set_audio_path() audio_path=0x%02x", path);
  bta_fm_vnd_cmd_write_2b(BTA_FM_REG_AUD_CTRL, p_cb->aud_ctrl, BTA_FM_PARAM_END);
  p_cb->audio_path = path;
}

void bta_fm_set_deemphasis(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data) {
  p_cb->pending_evt = BTA_FM_SET_DEEMPH_EVT;
  UINT8 tc = (UINT8)p_data->hdr.layer_specific;
  // The current setting is bit 0x40 of aud_ctrl, so tc compares equal only as 0 or 0x40.
  if (tc == (p_cb->aud_ctrl & 0x40)) {
    bta_fm_report_now(p_cb);
    return;
  }
  if (tc)
    p_cb->aud_ctrl |= 0x40;
  else
    p_cb->aud_ctrl &= (UINT16)~0x40;
  bta_fm_vnd_cmd_write_2b(BTA_FM_REG_AUD_CTRL, p_cb->aud_ctrl, BTA_FM_PARAM_END);
}

void bta_fm_mute_aud(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data) {
  p_cb->pending_evt = BTA_FM_MUTE_AUD_EVT;
  if (p_data->bool_data.turn_on)
    p_cb->aud_ctrl |= 0x02;
  else
    p_cb->aud_ctrl &= (UINT16)~0x02;
  bta_fm_vnd_cmd_write_2b(BTA_FM_REG_AUD_CTRL, p_cb->aud_ctrl, BTA_FM_PARAM_END);
}

void bta_fm_set_step(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data) {
  p_cb->pending_evt = BTA_FM_SCAN_STEP_EVT;
  tBTA_FM_STEP_TYPE step = (tBTA_FM_STEP_TYPE)p_data->hdr.layer_specific;
  p_cb->sch_step = step;
  // This version gets no step register write: the step is kept in sch_dual and the request
  // completes at once.
  if (p_cb->lmp_subversion == BTA_FM_LMP_NO_BOUNDS_1) {
    p_cb->sch_dual = step;
    bta_fm_report_now(p_cb);
    return;
  }
  // Bit 4 of the step picks the table entry: 0x00 gives index 0, 0x10 gives index 1.
  bta_fm_vnd_cmd_write_2b(BTA_FM_REG_SRCH_STEP, bta_fm_sch_step_size[(step >> 4) & 1],
                          BTA_FM_PARAM_END);
  p_cb->sch_dual = 0;
}

void bta_fm_set_region(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data) {
  p_cb->pending_evt = BTA_FM_SET_REGION_EVT;
  tBTA_FM_REGION_CODE region = (tBTA_FM_REGION_CODE)p_data->hdr.layer_specific;
  if (region == p_cb->region) {
    bta_fm_report_now(p_cb);
    return;
  }
  // Checked before p_cb->region changes, so a refused region leaves the old one in force.
  if (region >= BTA_FM_REGION_MAX) {
    p_cb->status = BTA_FM_ERR;
    bta_fm_report_now(p_cb);
    return;
  }
  p_cb->region = region;
  const tBTA_FM_CFG_ENTY *r = bta_fm_region_cfg(p_cb);
  if (bta_fm_no_bounds_reg(p_cb)) {
    bta_fm_vnd_cmd_write_1b(BTA_FM_REG_AUD_CTRL0, (UINT8)(2 | bta_fm_band_bits(p_cb)),
                            BTA_FM_PARAM_END);
  } else if (region == 3 || region == 4) {
    bta_fm_write_search_boundary(r->high_bound, r->low_bound, BTA_FM_PARAM_END);
  } else {
    bta_fm_write_search_boundary(0, 0, BTA_FM_PARAM_CHK);
    bta_fm_vnd_cmd_write_1b(BTA_FM_REG_AUD_CTRL0, (UINT8)(2 | bta_fm_band_bits(p_cb)),
                            BTA_FM_PARAM_END);
  }
}

void bta_fm_chg_rds_type(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data) {
  p_cb->pending_evt = BTA_FM_RDS_TYPE_EVT;
  tBTA_FM_RDS_B type = (tBTA_FM_RDS_B)p_data->hdr.layer_specific;
  // The chip is written only for a switch from the opposite type. A request for the type in use,
  // or with neither type enabled, is just reported.
  if (type == BTA_FM_RDS && (p_cb->func_mask & BTA_FM_RBDS_BIT)) {
    p_cb->func_mask = (tBTA_FM_FUNC_MASK)((p_cb->func_mask & 0xC0) | BTA_FM_RDS_BIT);
    bta_fm_vnd_cmd_write_1b(BTA_FM_REG_RDS_CTRL0, 2, BTA_FM_PARAM_END);
  } else if (type == BTA_FM_RBDS && (p_cb->func_mask & BTA_FM_RDS_BIT)) {
    p_cb->func_mask = (tBTA_FM_FUNC_MASK)((p_cb->func_mask & 0xC0) | BTA_FM_RBDS_BIT);
    bta_fm_vnd_cmd_write_1b(BTA_FM_REG_RDS_CTRL0, 3, BTA_FM_PARAM_END);
  } else {
    bta_fm_report_now(p_cb);
  }
}

void bta_fm_cfg_blend_mute(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data) {
  p_cb->pending_evt = BTA_FM_CFG_BLEND_MUTE_EVT;
  const tBTA_FM_BLEND_MUTE *c = &p_data->blend_mute.config;
  // These four values may be 0 to 63. The check precedes the copy, so a refused request leaves the
  // stored configuration as it was.
  if (c->blend.start_snr >= 64 || c->blend.stop_snr >= 64 || c->soft_mute.start_mute >= 64 ||
      c->soft_mute.mute_rate >= 64) {
    APPL_TRACE_ERROR("Illegal parameter value for Blend/soft mute configurations.");
    p_cb->status = BTA_FM_ERR;
    bta_fm_report_now(p_cb);
    return;
  }
  static_assert(sizeof(*c) == sizeof(p_cb->blend_mute_cfg), "8 configuration bytes");
  // The queued command carries no data of its own, so the bytes have to be stored before it is
  // queued.
  memcpy(p_cb->blend_mute_cfg, c, sizeof(p_cb->blend_mute_cfg));
  bta_fm_vnd_cmd_queue(BTA_FM_REG_BLEND_MUTE, BTA_FM_CHK_END);
}

void bta_volume_ctrl(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data) {
  p_cb->pending_evt = BTA_FM_VOLUME_EVT;
  UINT16 volume = p_data->hdr.layer_specific;
  if (volume < 256) {
    bta_fm_vnd_cmd_write_2b(BTA_FM_REG_VOLUME, volume, 0);
    // Reading the volume back with the end mark makes the round finish on the chip's own value.
    bta_fm_vnd_cmd_read(BTA_FM_REG_VOLUME, BTA_FM_PARAM_END, 2);
  } else {
    APPL_TRACE_ERROR("Illegal parameter value for Volume Control.");
    p_cb->status = BTA_FM_ERR;
    bta_fm_report_now(p_cb);
  }
}

/* ---- RDS ---- */
void bta_fm_set_rds_mode(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data) {
  p_cb->pending_evt = BTA_FM_RDS_MODE_EVT;
  if (!(p_cb->func_mask & (BTA_FM_RDS_BIT | BTA_FM_RBDS_BIT))) {
    p_cb->status = BTA_FM_UNSPT_ERR;
    bta_fm_report_now(p_cb);
    return;
  }
  const tBTA_FM_RDS_MODE *req = &p_data->rds_mode;
  // m holds the new mode: bit 0 for RDS and 0x10 for AF, so both together give 0x11.
  UINT8 m = req->rds_on ? 1 : 0;
  if (req->af_on) {
    p_cb->pending_evt = BTA_FM_RDS_MODE_EVT | 0x80;
    // ber_low_timer is part of af_cb and must be stopped before the memset. A request with AF on
    // rebuilds the list and filters even if AF was on already.
    bta_sys_stop_timer(&p_cb->af_cb.ber_low_timer);
    memset(&p_cb->af_cb, 0, sizeof(p_cb->af_cb));
    tBTA_FM_AF_CB *af = &p_cb->af_cb;
    const tBTA_FM_AF_LIST *in = &req->af_param.af_list;
    // The count is capped at the array size. Entries of other types are skipped and the rest
    // packed together: three entries with a non-FM one in the middle leave num_af at 2.
    UINT16 n = in->num_af < BTA_FM_MAX_AF_LIST ? in->num_af : BTA_FM_MAX_AF_LIST;
    for (UINT16 i = 0; i < n; i++) {
      if (in->af_type[i] != BTA_FM_AF_FM)
        continue;
      af->af_list.af_type[af->af_list.num_af] = BTA_FM_AF_FM;
      af->af_list.af_list[af->af_list.num_af] = in->af_list[i];
      af->af_list.num_af++;
    }
    af->last_unsorted = af->af_list.num_af;
    af->pi_code = req->af_param.pi_code;
    af->rssi_thresh = req->af_param.af_thresh ? req->af_param.af_thresh : p_cb->rssi_thresh;
    INT8 snr = std::atomic_ref<INT8>(p_cb->snr_thresh).load(std::memory_order_relaxed);
    af->snr_thresh = (snr >= 0 && snr < 32) ? (UINT8)snr : 8;
    bta_fm_reset_af_filters(p_cb);
    p_cb->live_upd_on |= BTA_FM_LIVE_AF;
    m |= 0x10;
    if (!p_cb->aud_timer.in_use && (p_cb->live_upd_on & BTA_FM_LIVE_TUNED))
      bta_fm_start_aud_timer(p_cb);
  } else {
    // Here m is 0 or 1, so equality means that AF was off and RDS does not change.
    if (p_cb->rds_af_mode == m) {
      bta_fm_report_now(p_cb);
      return;
    }
    p_cb->pending_evt = BTA_FM_RDS_MODE_EVT | 0x80;
    p_cb->live_upd_on &= (UINT8)~BTA_FM_LIVE_AF;
    bta_sys_stop_timer(&p_cb->af_cb.ber_low_timer);
    // Polling goes on without AF only if the receiver is tuned and a client still wants readings.
    if (p_cb->live_upd_on != (BTA_FM_LIVE_TUNED | BTA_FM_LIVE_CLIENT))
      bta_sys_stop_timer(&p_cb->aud_timer);
  }
  // The XOR singles out a change of the RDS bit: 0x10 to 0x11 enters this part, 0x01 to 0x11 does
  // not.
  if ((p_cb->rds_af_mode ^ m) & 1) {
    bta_sys_stop_timer(&p_cb->rds_read_timer);
    if (m & 1) {
      bta_fm_co_init((p_cb->func_mask & BTA_FM_RBDS_BIT) ? BTA_FM_RBDS : BTA_FM_RDS);
      bta_fm_vnd_cmd_write_1b(BTA_FM_REG_RDS_WLINE, p_bta_fm_cfg->rds_read_size, 0);
      bta_fm_vnd_cmd_read(BTA_FM_REG_RDS_DATA, 0, BTA_FM_RDS_READ_LEN);
      p_cb->maint_mask |= BTA_FM_INT_RDS;
      if (p_bta_fm_cfg->rds_timer_value > 0)
        bta_sys_start_timer(&p_cb->rds_read_timer, BTA_FM_RDS_READ_TOUT_EVT,
                            p_bta_fm_cfg->rds_timer_value);
    } else {
      bta_fm_co_close();
      p_cb->maint_mask &= (UINT16)~BTA_FM_INT_RDS;
    }
    bta_fm_set_mask(p_cb->maint_mask, BTA_FM_PARAM_CHK_END, 0, BTA_FM_FLAG_TOUT_MS);
    // The mask write above ends this round, so the 0x80 mark comes off. It stays when no register
    // was written, and the completion is then posted below.
    p_cb->pending_evt &= 0x7F;
  }
  p_cb->rds_af_mode = m;
  if (p_cb->pending_evt & 0x80)
    bta_fm_post_msg(BTA_FM_INT_CMPL_EVT, NULL);
}

void bta_fm_read_rds(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data) {
  p_cb->pending_evt = BTA_FM_RDS_UPD_EVT;
  // A client's request ends with the data read itself. For other events the interrupt mask is
  // written again after the read, and that write ends the round.
  if (p_data->hdr.event == BTA_FM_API_READ_RDS_EVT) {
    bta_fm_vnd_cmd_read(BTA_FM_REG_RDS_DATA, BTA_FM_PARAM_END, BTA_FM_RDS_READ_LEN);
  } else {
    bta_fm_vnd_cmd_read(BTA_FM_REG_RDS_DATA, 0, BTA_FM_RDS_READ_LEN);
    bta_fm_set_mask(p_cb->maint_mask, BTA_FM_PARAM_CHK_END, 0, BTA_FM_FLAG_TOUT_MS);
  }
}

void bta_fm_restart_rds_read_timer(tBTA_FM_CB *p_cb, tBTA_FM_DATA *) {
  if ((p_cb->rds_af_mode & 1) && p_bta_fm_cfg->rds_timer_value > 0)
    bta_sys_start_timer(&p_cb->rds_read_timer, BTA_FM_RDS_READ_TOUT_EVT,
                        p_bta_fm_cfg->rds_timer_value);
}

void bta_fm_rds_data(tBTA_FM_CB *p_cb, UINT8 *p_data, UINT16 len) {
  /* Cut before the first unit that marks the end of the receiver's data. */
  UINT16 n = 0;
  while (n + BTA_FM_RDS_UNIT <= len) {
    if (p_data[n] == 0x7C && p_data[n + 1] == 0xFF && p_data[n + 2] == 0xFF)
      break;
    n = (UINT16)(n + BTA_FM_RDS_UNIT);
  }
  // After a marker a whole unit still fits within len, so this test is true only if the loop ran
  // out of data.
  if (n + BTA_FM_RDS_UNIT > len)
    n = len; /* no marker: everything read, a trailing part unit included */
  // The error-rate check gets the same cut data as the consumer, so units from the marker on do
  // not count in the rate.
  if (p_cb->rds_af_mode & 0x10)
    bta_fm_ber_check(p_cb, p_data, n);
  bta_fm_co_rds_data(p_data, n);
}

/* ---- Signal quality ---- */
void bta_fm_update_aud_data(tBTA_FM_CB *p_cb, tBTA_FM_DATA *) {
  p_cb->pending_evt = BTA_FM_AUD_DATA_EVT;
  bta_fm_vnd_cmd_read(BTA_FM_REG_RSSI, 0, 1);
  if (p_cb->live_upd_on & BTA_FM_LIVE_AF)
    bta_fm_vnd_cmd_read(BTA_FM_REG_SNR, 0, 1);
  bta_fm_set_mask(p_cb->maint_mask, BTA_FM_PARAM_CHK_END, 0, BTA_FM_FLAG_TOUT_MS);
}

void bta_fm_aud_data_cmpl(tBTA_FM_CB *p_cb, BOOLEAN report) {
  if ((p_cb->live_upd_on & BTA_FM_LIVE_AF) && bta_fm_af_jump_decision(p_cb, p_cb->rssi, p_cb->snr)) {
    APPL_TRACE_DEBUG("Start Jump Attempt");
    // This timer raises the same jump event, so it is stopped before the event is posted.
    bta_sys_stop_timer(&p_cb->af_cb.ber_low_timer);
    bta_fm_post_msg(BTA_FM_INT_AF_JUMP_EVT, NULL);
  }
  if (p_cb->live_upd_on & BTA_FM_LIVE_TUNED) {
    bta_sys_stop_timer(&p_cb->aud_timer);
    bta_fm_start_aud_timer(p_cb);
  }
  // A zero RSSI is not reported, so a client that turns updates on before a first reading gets no
  // empty report.
  if (report && p_cb->rssi != 0 && (p_cb->live_upd_on & BTA_FM_LIVE_CLIENT) && p_cb->p_cback) {
    tBTA_FM data;
    memset(&data, 0, sizeof(data));
    data.audio_data.status = BTA_FM_OK;
    data.audio_data.rssi = p_cb->rssi;
    data.audio_data.audio_mode = (tBTA_FM_AUDIO_QUALITY)(
        p_cb->fm_signal | (p_cb->audio_mode == BTA_FM_AUTO_MODE ? BTA_FM_BLEND_ACTIVE : 0));
    p_cb->p_cback(BTA_FM_AUD_DATA_EVT, &data);
  }
}

void bta_fm_live_update(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data) {
  if (p_data && p_data->hdr.event == BTA_FM_API_AUD_DATA_EVT) {
    // The CLIENT bit changes before the common path runs: turning updates on can report the stored
    // reading at once, turning them off suppresses it.
    if (p_data->hdr.layer_specific)
      p_cb->live_upd_on |= BTA_FM_LIVE_CLIENT;
    else
      p_cb->live_upd_on &= (UINT8)~BTA_FM_LIVE_CLIENT;
  }
  bta_fm_aud_data_cmpl(p_cb, TRUE);
}
