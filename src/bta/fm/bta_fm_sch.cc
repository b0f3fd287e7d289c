/* FM receiver searches: single searches with wrap-around, the two whole-band modes, the
 * combined search between two frequencies, the RDS condition, two-pass searching on receivers
 * that step only in 100 kHz, the multi-station list, abort and the final tune back. */
#include <atomic>
#include <string.h>

#include "bta/fm/bta_fm_int.h"
#include "include/bt_trace.h"

// Runs a search as a chain of steps driven by completions. bta_fm_scan_freq sets up the receiver
// for a request and bta_fm_sch_next starts one step; when it ends, bta_fm_int_cmpl calls
// bta_fm_sch_step_cmpl, which picks a station to report and then starts another step, a second
// pass or the closing work. bta_fm_sch_cmpl_act settles the receiver on its final frequency, and
// bta_fm_sch_end_cmpl reports the end and resets the search fields. All state lives in the control
// block: pending_evt tells steps from closing, and sch_dual is 0x10 in the first of two passes and
// 0x11 in the second.
static BOOLEAN bta_fm_combo(const tBTA_FM_CB *p_cb) {
  return (p_cb->combo_sch & 0x01) != 0;
}

static BOOLEAN bta_fm_in_band(const tBTA_FM_CB *p_cb, UINT16 freq) {
  const tBTA_FM_CFG_ENTY *r = bta_fm_region_cfg(p_cb);
  return freq >= r->low_bound && freq <= r->high_bound;
}

/* The station remembered from the other pass lies before `freq` in the search direction. */
static BOOLEAN bta_fm_remembered_before(const tBTA_FM_CB *p_cb) {
  // A zero sch_freq means nothing is remembered, and a remembered step that failed holds no
  // station.
  if (p_cb->sch_freq == 0 || p_cb->sch_status != BTA_FM_OK)
    return FALSE;
  // Bit 0x80 of sch_mode means upwards, so "before" is the lower frequency then and the higher one
  // otherwise.
  return (p_cb->sch_mode & 0x80) ? p_cb->sch_freq < p_cb->freq : p_cb->sch_freq > p_cb->freq;
}

static void bta_fm_sch_report(tBTA_FM_CB *p_cb, UINT8 rssi, UINT16 freq, INT8 cos, INT8 snr) {
  if (p_cb->p_cback == NULL)
    return;
  tBTA_FM data;
  memset(&data, 0, sizeof(data));
  data.scan_data.rssi = rssi;
  data.scan_data.freq = bta_fm_chip_to_api(freq);
  data.scan_data.cos = cos;
  data.scan_data.snr = snr;
  p_cb->p_cback(BTA_FM_SEARCH_EVT, &data);
}

static void bta_fm_sch_fail(tBTA_FM_CB *p_cb) {
  p_cb->status = BTA_FM_SCAN_FAIL;
  bta_fm_report_now(p_cb);
}

/* One search step from `start` (chip units), or from the current frequency when 0. */
static void bta_fm_sch_next(tBTA_FM_CB *p_cb, UINT16 start) {
  const tBTA_FM_CFG_ENTY *r = bta_fm_region_cfg(p_cb);
  // In the second pass a wrapped search restarts 50 inside the band edge: going up past 44000 it
  // resumes at 23550 instead of 23500.
  UINT16 half = (p_cb->sch_dual & 0x0F) == 1 ? 50 : 0;
  BOOLEAN edges = TRUE;
  // This region searches on multiples of 100 only, so values between them round down, 1850 to
  // 1800. A start of 0 stays 0 and still means "from the current frequency".
  if (p_cb->region == 3) {
    p_cb->freq = (UINT16)(p_cb->freq / 100 * 100);
    start = (UINT16)(start / 100 * 100);
  }
  if (start == 0) {
    if (bta_fm_combo(p_cb)) {
      INT32 f = p_cb->freq;
      if (f % 50)
        f -= 50;
      // Bit 4 of sch_step picks the step from the table: clear gives 100, set gives 50.
      INT32 step = bta_fm_sch_step_size[(p_cb->sch_step >> 4) & 1];
      f += (p_cb->sch_mode & 0x80) ? step : -step;
      p_cb->freq = (UINT16)f;
      if (f < r->low_bound || f > r->high_bound) {
        INT32 dir = (p_cb->sch_mode & 0x80) ? 1 : -1;
        // Start and end on the same band edge ask for the whole band, so passing the other edge
        // ends the search, as no part is left to wrap into.
        BOOLEAN whole = p_cb->e_freq == p_cb->s_freq &&
                        (p_cb->s_freq == r->low_bound || p_cb->s_freq == r->high_bound);
        // A positive product means the end lies ahead of the start in the search direction, so the
        // range never needs to cross the band edge and leaving the band finishes it. Going up from
        // 40000 to 25000 gives -15000, so that search wraps instead.
        if (dir * ((INT32)p_cb->e_freq - (INT32)p_cb->s_freq) > 0 || whole) {
          p_cb->combo_sch = 0x11;
          bta_fm_sch_fail(p_cb);
          return;
        }
        // Carry on from the opposite edge. Bit 0x10 in combo_sch records the wrap, which
        // bta_fm_freq_in_range needs to tell the two parts of a wrapped range apart.
        f = f < r->low_bound ? r->high_bound : r->low_bound;
        p_cb->freq = (UINT16)f;
        p_cb->combo_sch = 0x11;
      }
      start = (UINT16)f;
      // The combined search has already done its own wrap, so the edge rules below must not move
      // the start again.
      edges = FALSE;
    } else if ((p_cb->sch_dual & 0xF0) == 0x10 && (p_cb->sch_mode & 0x0F)) {
      // A whole-band search in two-pass mode keeps one position for the multiples of 100 and one
      // for those shifted by 50, and always advances the one that lags. With 24000 and 23450
      // stored, the next step starts at 23550.
      if (p_cb->freq % 100 == 0)
        p_cb->sch_100_freq = p_cb->freq;
      else
        p_cb->sch_50_freq = p_cb->freq;
      UINT16 m = p_cb->sch_100_freq < p_cb->sch_50_freq ? p_cb->sch_100_freq : p_cb->sch_50_freq;
      start = (UINT16)(m + 100);
    } else {
      start = (UINT16)(p_cb->sch_mode != 0 ? p_cb->freq + 100 : p_cb->freq - 100);
    }
  }
  if (edges) {
    if (p_cb->sch_mode <= BTA_FM_SCAN_UP) {
      if (start > r->high_bound || start < r->low_bound)
        start = (UINT16)(p_cb->sch_mode == BTA_FM_SCAN_UP ? r->low_bound + half
                                                         : r->high_bound - half);
    } else if (p_cb->sch_mode == BTA_FM_SCAN_FULL || p_cb->sch_mode == BTA_FM_FAST_SCAN) {
      // A whole-band search does not wrap: passing the upper edge ends the step as a failure,
      // which bta_fm_sch_step_cmpl takes as the end of the band.
      if (start > r->high_bound) {
        bta_fm_sch_fail(p_cb);
        return;
      }
    }
  }
  // The receiver is about to leave its station, so the tuned mark goes and the audio-quality timer
  // stops. bta_fm_sch_cmpl_act sets the mark again when the search stays on a station.
  p_cb->live_upd_on &= (UINT8)~BTA_FM_LIVE_TUNED;
  bta_sys_stop_timer(&p_cb->aud_timer);
  bta_fm_start_rx_cmd(p_cb, start, 2);
}

// Size in bytes of the station list. The entry size must match the one in bta_fm_proc_sch_list: 5
// bytes in preset mode 3, otherwise 4, so 30 stations in mode 3 take 150 bytes.
UINT8 bta_fm_sch_list_len(tBTA_FM_CB *p_cb) {
  UINT8 n = p_bta_fm_cfg->max_station;
  if (n > BTA_FM_MAX_STATIONS)
    n = BTA_FM_MAX_STATIONS;
  return (UINT8)(n * (p_cb->preset_mode == 3 ? 5 : 4));
}

// Serves both a new request and the next step of a running search. Only the two search request
// events run the setup; a null message or another event, such as the RDS check timeout, just steps
// on with the registers and thresholds already in place.
void bta_fm_scan_freq(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data) {
  UINT16 event = p_data ? p_data->hdr.event : 0;
  if (event != BTA_FM_API_SFREQ_EVT && event != BTA_FM_API_COMBO_SFREQ_EVT) {
    /* Go on from the current frequency: this step's result is its own. */
    p_cb->status = BTA_FM_OK;
    bta_fm_sch_next(p_cb, 0);
    return;
  }
  const tBTA_FM_CFG_ENTY *r = bta_fm_region_cfg(p_cb);
  p_cb->status = BTA_FM_OK;
  // This value routes each step's completion to bta_fm_sch_step_cmpl, and bta_fm_abort acts only
  // while it is set.
  p_cb->pending_evt = BTA_FM_SEARCH_EVT;
  p_cb->freq_10khz = 0;
  APPL_TRACE_DEBUG("bta_fm_scan_init_param: region = %02x", p_cb->region);
  UINT8 preset = p_cb->region == 3 ? 1 : 0;
  UINT8 num = preset;
  UINT16 start = 0;
  const tBTA_FM_SCH_RDS_COND *p_cond;
  if (event == BTA_FM_API_COMBO_SFREQ_EVT) {
    const tBTA_FM_API_COMBO_SEARCH *req = &p_data->combo_search;
    // Bit 0 marks a combined search; bit 0x10 is added once it has run over a band edge.
    p_cb->combo_sch = 0x01;
    p_cb->s_freq = bta_fm_api_to_chip(req->s_freq);
    p_cb->e_freq = bta_fm_api_to_chip(req->e_freq);
    p_cb->multi_sch = req->multi_chnl;
    p_cb->sch_mode = (tBTA_FM_SCAN_MODE)((req->direction & 0x80) | (req->scn_method & 1));
    p_cb->rssi_thresh = bta_fm_cal_thresh(req->rssi_thresh, p_cb->nfloor, p_cb->audio_mode);
    start = p_cb->s_freq;
    if ((req->scn_method & 1) || p_cb->region == 3)
      preset = 1;
    if (req->scn_method == 1)
      num = req->multi_chnl ? p_bta_fm_cfg->max_station : 1;
    /* The message may be a saved copy: use the condition it carries, not its pointer. */
    p_cond = req->p_rds_cond ? &req->rds_cond : NULL;
  } else {
    const tBTA_FM_API_SEARCH *req = &p_data->search;
    p_cb->combo_sch = 0;
    UINT16 base = p_cb->freq, offset = 100;
    // Both passes of a single search leave from the same frequency. From 30000 upwards the first
    // starts at 30050 and the second at 30100; the second takes its base from sch_start_freq
    // because the first has moved freq.
    if (p_cb->sch_dual == 0x10) {
      offset = 50;
      p_cb->sch_start_freq = p_cb->freq;
    } else if (p_cb->sch_dual == 0x11) {
      base = p_cb->sch_start_freq;
    } else {
      p_cb->sch_start_freq = p_cb->freq;
    }
    p_cb->sch_mode = req->sch_mode;
    p_cb->rssi_thresh = bta_fm_cal_thresh(req->rssi_thresh, p_cb->nfloor, p_cb->audio_mode);
    if ((p_cb->sch_mode & 0x0F) == 0) {
      start = (UINT16)((p_cb->sch_mode & 0x80) ? base + offset : base - offset);
    } else {
      start = r->low_bound;
      if (p_cb->sch_dual == 0x10) {
        // The search itself starts at the lower edge, so the shifted position is seeded one step
        // behind. With 23500 and 23450 the second step then starts at 23550.
        p_cb->sch_100_freq = r->low_bound;
        p_cb->sch_50_freq = (UINT16)(r->low_bound - 50);
      }
      if (p_cb->sch_mode == BTA_FM_SCAN_FULL) {
        num = p_bta_fm_cfg->max_station > BTA_FM_MAX_STATIONS ? BTA_FM_MAX_STATIONS
                                                              : p_bta_fm_cfg->max_station;
        // In two-pass mode each list holds half the stations, 15 of 30.
        if ((p_cb->sch_dual & 0xF0) == 0x10)
          num /= 2;
        preset = 1;
      }
    }
    p_cond = req->p_rds_cond ? &req->rds_cond : NULL;
  }

  if (p_cond) {
    p_cb->sch_rds = 1;
    p_cb->sch_cond = *p_cond;
    switch (p_cond->cond_type) {
      case BTA_FM_SCH_RDS_NONE:
        bta_fm_vnd_cmd_write_1b(BTA_FM_REG_RDS_WLINE, 1, 0);
        break;
      case BTA_FM_SCH_RDS_PTY:
        // The programme type sits in bits 5 to 9 of RDS block B, which the mask 0x03E0 selects.
        // Type 10 gives the match value 0x0140.
        bta_fm_vnd_cmd_write_2b(BTA_FM_REG_BLKB_MATCH, (UINT16)(p_cond->cond_val << 5), 0);
        bta_fm_vnd_cmd_write_2b(BTA_FM_REG_BLKB_MASK, 0x03E0, 0);
        break;
      case BTA_FM_SCH_RDS_TP:
        // The traffic programme flag is bit 10 of block B, so match and mask are the same value.
        bta_fm_vnd_cmd_write_2b(BTA_FM_REG_BLKB_MATCH, 0x0400, 0);
        bta_fm_vnd_cmd_write_2b(BTA_FM_REG_BLKB_MASK, 0x0400, 0);
        break;
      default:
        p_cb->sch_rds = 0;
        break;
    }
  } else if (!(p_cb->sch_dual >= 0x11 && p_cb->sch_dual <= 0x1F)) {
    // The request built for a second pass carries no condition, so the flag is left alone there
    // and the first pass's condition stays in force.
    p_cb->sch_rds = 0;
  }

  bta_fm_vnd_cmd_write_1b(BTA_FM_REG_PRESET_MODE, preset, 0);
  if (preset == 1)
    bta_fm_vnd_cmd_write_1b(BTA_FM_REG_PRESET_MODE, 3, 0);
  // Read after the writes, because the layout of the station list depends on the preset mode.
  bta_fm_vnd_cmd_read(BTA_FM_REG_PRESET_MODE, 0, 1);
  INT8 snr = std::atomic_ref<INT8>(p_cb->snr_thresh).load(std::memory_order_relaxed);
  // A value outside 0 to 31 leaves the receiver's threshold register as it is.
  if (snr >= 0 && snr <= 31)
    bta_fm_vnd_cmd_write_1b(BTA_FM_REG_SNR_THRESH, (UINT8)snr, 0);
  // The acquire load keeps the read of cos_thresh after the flag. When the flag is published with
  // a release store, the threshold stored before it is seen here.
  if (std::atomic_ref<BOOLEAN>(p_cb->use_cos_thresh).load(std::memory_order_acquire))
    bta_fm_vnd_cmd_write_1b(
        BTA_FM_REG_COS_THRESH,
        (UINT8)std::atomic_ref<INT8>(p_cb->cos_thresh).load(std::memory_order_relaxed), 0);
  // Mutes the receiver for the search without touching aud_ctrl, so the client's own mute setting
  // survives for bta_fm_sch_cmpl_act to go by.
  bta_fm_vnd_cmd_write_2b(BTA_FM_REG_AUD_CTRL, (UINT16)(p_cb->aud_ctrl | 0x02), 0);
  bta_fm_vnd_cmd_write_1b(BTA_FM_REG_MAX_PRESET, num, BTA_FM_PARAM_CHK);
  // The direction bit and the 7-bit threshold share one byte: upwards with threshold 0x46 gives
  // 0xC6.
  bta_fm_vnd_cmd_write_1b(BTA_FM_REG_SRCH_CTRL,
                          (UINT8)((p_cb->sch_mode & 0xF0) | (p_cb->rssi_thresh & 0x7F)),
                          BTA_FM_PARAM_CHK);
  bta_fm_sch_next(p_cb, start);
}

// Waits on a found station for its RDS data: any data when the condition has no type, otherwise a
// block B match. If neither comes in time, the timeout event makes the state machine call
// bta_fm_scan_freq, which moves on to the next station.
void bta_fm_check_rds(tBTA_FM_CB *p_cb, tBTA_FM_DATA *) {
  bta_fm_vnd_cmd_write_1b(BTA_FM_REG_SYS_CTRL, 3, 0);
  bta_fm_vnd_cmd_read(BTA_FM_REG_FREQ, 0, 2);
  UINT16 mask = p_cb->sch_cond.cond_type == BTA_FM_SCH_RDS_NONE ? BTA_FM_INT_RDS
                                                                : BTA_FM_INT_BLKB_MATCH;
  bta_fm_set_mask(mask, 0, BTA_FM_RDS_CHK_TOUT_EVT, BTA_FM_RDS_CHK_TOUT_MS);
}

// Stops a step in progress; once the closing work has begun it does nothing. A later step result
// may replace the status, so sch_abort is what keeps further steps from starting and makes
// bta_fm_sch_end_cmpl report the abort.
void bta_fm_abort(tBTA_FM_CB *p_cb, tBTA_FM_DATA *) {
  if (p_cb->pending_evt != BTA_FM_SEARCH_EVT)
    return;
  p_cb->status = BTA_FM_SCAN_ABORT;
  p_cb->sch_abort = TRUE;
  bta_fm_vnd_cmd_write_1b(BTA_FM_REG_SRCH_TUNE, 0,
                          (p_cb->fm_rds_flag & BTA_FM_FLAG_CMD_RUNNING) ? BTA_FM_PARAM_CHK
                                                                        : BTA_FM_PARAM_CHK_END);
}

BOOLEAN bta_fm_freq_in_range(UINT16 freq) {
  const tBTA_FM_CB *p_cb = &bta_fm_cb;
  INT32 dir = (p_cb->sch_mode & 0x80) ? 1 : -1;
  INT32 d = dir * ((INT32)p_cb->e_freq - (INT32)p_cb->s_freq);
  UINT16 lo = p_cb->s_freq < p_cb->e_freq ? p_cb->s_freq : p_cb->e_freq;
  UINT16 hi = p_cb->s_freq < p_cb->e_freq ? p_cb->e_freq : p_cb->s_freq;
  // The end lies ahead of the start, so this is a plain range with both ends included.
  if (d > 0)
    return freq >= lo && freq <= hi;
  if (d == 0)
    return p_cb->s_freq == p_cb->freq;
  // The range wraps round the band edge, so what lies strictly between the two ends is the part
  // not asked for.
  if (freq > lo && freq < hi)
    return FALSE;
  // Up from 40000 to 25000, 24000 is inside because it comes before the end. 42000 is inside only
  // until the search has wrapped; after that it would be a second visit.
  return dir * ((INT32)p_cb->e_freq - (INT32)freq) >= 0 || !(p_cb->combo_sch & 0x10);
}

// Reports each station of a list as it is read. An entry is the frequency with its low byte first,
// then signal strength, offset and, in five-byte entries, the signal-to-noise value. An all-zero
// entry, an incomplete last entry or, in a combined search, a frequency outside the range ends the
// list.
void bta_fm_proc_sch_list(tBTA_FM_CB *p_cb, UINT8 *p_data, UINT16 len) {
  UINT16 entry = p_cb->preset_mode == 3 ? 5 : 4;
  UINT16 count = 0;
  for (UINT16 i = 0; i + entry <= len && count < BTA_FM_MAX_STATIONS; i = (UINT16)(i + entry)) {
    const UINT8 *e = p_data + i;
    BOOLEAN zero = TRUE;
    for (UINT16 k = 0; k < entry; k++)
      zero = zero && e[k] == 0;
    if (zero)
      break;
    UINT16 f = (UINT16)(e[0] | (e[1] << 8));
    UINT8 rssi = bta_fm_rssi_mag(e[2]);
    INT8 cos = (INT8)e[3];
    INT8 snr = entry == 5 ? (INT8)e[4] : 0;
    // Values up to 11000 are treated as 10 kHz slots and corrected by the offset: 9000 with -3
    // becomes 8997. The last entry handled decides freq_10khz, which may become the final tuning
    // target.
    if (f <= 11000) {
      f = (UINT16)(f + cos);
      p_cb->freq_10khz = f;
      APPL_TRACE_DEBUG("Ajust FM channel for 10KHz slot freq = %d COS = [%d]", f, cos);
    } else {
      p_cb->freq_10khz = 0;
    }
    if (bta_fm_combo(p_cb) && !bta_fm_freq_in_range(f))
      break;
    bta_fm_sch_report(p_cb, rssi, f, cos, snr);
    count++;
  }
  // Only a list with no reported station changes the status; otherwise the step keeps the one it
  // had.
  if (count == 0)
    p_cb->status = BTA_FM_SCAN_FAIL;
}

/* Starts the second pass of a two-pass search as a fresh request of the same mode. */
static void bta_fm_sch_second_pass(tBTA_FM_CB *p_cb) {
  // An aborted search closes here and does not begin its second pass.
  if (p_cb->sch_abort) {
    bta_fm_sch_cmpl_act(p_cb);
    return;
  }
  // Set before the call, as bta_fm_scan_freq uses it to start from the saved frequency and to keep
  // the RDS condition.
  p_cb->sch_dual = 0x11;
  tBTA_FM_DATA msg;
  memset(&msg, 0, sizeof(msg));
  msg.hdr.event = BTA_FM_API_SFREQ_EVT;
  msg.search.sch_mode = p_cb->sch_mode;
  msg.search.rssi_thresh = p_cb->rssi_thresh;
  bta_fm_scan_freq(p_cb, &msg);
}

// Works in two parts: it first chooses which station to report, then decides whether to step on,
// begin the second pass or close. The client hears of the station only after that follow-up has
// been started.
void bta_fm_sch_step_cmpl(tBTA_FM_CB *p_cb) {
  /* The candidate to report, if any. */
  BOOLEAN report = FALSE;
  // Copied now because the follow-up work below can change p_cb->freq before the report is made.
  UINT8 rep_rssi = p_cb->rssi;
  UINT16 rep_freq = p_cb->freq;
  BOOLEAN two_pass = (p_cb->sch_dual & 0xF0) == 0x10;

  if (p_cb->region == 3 || p_cb->sch_mode == BTA_FM_SCAN_FULL) {
    /* The list reported the stations. */
  } else if (p_cb->sch_mode == BTA_FM_FAST_SCAN) {
    if (p_cb->sch_freq == 0) {
      // The two interleaved positions can find stations out of order, so the first result is held
      // back until the next one shows which is lower.
      if (two_pass) {
        p_cb->sch_freq = p_cb->freq;
        p_cb->sch_status = p_cb->status;
        p_cb->sch_rssi = p_cb->rssi;
      } else {
        report = p_cb->status == BTA_FM_OK;
      }
    } else if (p_cb->sch_freq < p_cb->freq && p_cb->sch_status == BTA_FM_OK) {
      // The held station is lower, so it goes out and the new one is held. With 24000 held, a find
      // at 23850 is reported at once; a following 24150 releases 24000 and is held itself.
      report = TRUE;
      rep_rssi = p_cb->sch_rssi;
      rep_freq = p_cb->sch_freq;
      p_cb->sch_freq = p_cb->freq;
      p_cb->sch_status = p_cb->status;
      p_cb->sch_rssi = p_cb->rssi;
    } else {
      report = p_cb->status == BTA_FM_OK;
    }
  } else if (p_cb->sch_dual == 0x10 && ((p_cb->sch_mode & 0x7F) == 0 || bta_fm_combo(p_cb))) {
    // The first pass only remembers its result, as the second may find a nearer station.
    p_cb->sch_freq = p_cb->freq;
    p_cb->sch_status = p_cb->status;
    p_cb->sch_rssi = p_cb->rssi;
  } else if (bta_fm_combo(p_cb)) {
    report = !(p_cb->sch_mode & 0x01) && p_cb->status == BTA_FM_OK &&
             bta_fm_freq_in_range(p_cb->freq);
  } else if (p_cb->sch_dual == 0x11 && bta_fm_remembered_before(p_cb)) {
    // The first pass found the nearer station: searching up, 31050 beats 31200. The status becomes
    // OK even if the second pass failed, since the search does have a result.
    report = TRUE;
    rep_rssi = p_cb->sch_rssi;
    rep_freq = p_cb->sch_freq;
    p_cb->status = BTA_FM_OK;
  } else {
    report = p_cb->status == BTA_FM_OK;
  }

  BOOLEAN whole = p_cb->sch_mode == BTA_FM_SCAN_FULL || p_cb->sch_mode == BTA_FM_FAST_SCAN;
  if (bta_fm_combo(p_cb)) {
    BOOLEAN in = bta_fm_freq_in_range(p_cb->freq);
    APPL_TRACE_DEBUG("bta_fm_proc_sch_evt in_range = %d p_cb->combo_sch= %02x is_efreq = %d", in,
                     p_cb->combo_sch, p_cb->freq == p_cb->e_freq);
    // A combined search goes on past a failed step, and past a found station when several are
    // wanted, until it leaves the range, reaches the end frequency or is aborted.
    if (in && !p_cb->sch_abort && (p_cb->status == BTA_FM_SCAN_FAIL || p_cb->multi_sch) &&
        p_cb->freq != p_cb->e_freq) {
      bta_fm_scan_freq(p_cb, NULL);
    } else {
      APPL_TRACE_DEBUG("search finished");
      bta_fm_sch_cmpl_act(p_cb);
    }
  } else if (p_cb->status <= BTA_FM_SCAN_RSSI_LOW) {
    if (whole) {
      if (p_cb->sch_abort)
        bta_fm_sch_cmpl_act(p_cb);
      else
        bta_fm_scan_freq(p_cb, NULL);
    } else if (p_cb->sch_dual == 0x10) {
      bta_fm_sch_second_pass(p_cb);
    } else {
      bta_fm_sch_cmpl_act(p_cb);
    }
  } else if (p_cb->sch_dual == 0x10) {
    if (whole) {
      if (p_cb->sch_abort) {
        bta_fm_sch_cmpl_act(p_cb);
      } else {
        // The first failure ends only one of the two interleaved positions, so the search
        // continues for the other. With sch_dual now 0x11, the next failure closes it.
        p_cb->sch_dual = 0x11;
        bta_fm_scan_freq(p_cb, NULL);
      }
    } else {
      bta_fm_sch_second_pass(p_cb);
    }
  } else {
    bta_fm_sch_cmpl_act(p_cb);
  }

  if (report)
    bta_fm_sch_report(p_cb, rep_rssi, rep_freq, 0, 0);
}

/* A saved mute request that turns muting on waits: the search leaves the audio muted. */
static BOOLEAN bta_fm_mute_waits(const tBTA_FM_CB *p_cb) {
  return (p_cb->aud_ctrl & 0x02) ||
         (p_cb->q_waiting && p_cb->q_evt_data.hdr.event == BTA_FM_API_MUTE_EVT &&
          p_cb->q_evt_data.bool_data.turn_on);
}

// Leaves the receiver on its final frequency, by tuning to another one or by staying put. Each way
// must lead to one more completion, which bta_fm_int_cmpl passes to bta_fm_sch_end_cmpl because of
// the pending event set here.
void bta_fm_sch_cmpl_act(tBTA_FM_CB *p_cb) {
  const tBTA_FM_CFG_ENTY *r = bta_fm_region_cfg(p_cb);
  p_cb->pending_evt = BTA_FM_SEARCH_CMPL_EVT;
  if (p_cb->sch_rds) {
    // Undoes the search condition: no block B match, and the RDS interrupt back at its configured
    // 8 units, which a condition without a type had lowered to 1.
    bta_fm_vnd_cmd_write_2b(BTA_FM_REG_BLKB_MASK, 0, 0);
    bta_fm_vnd_cmd_read(BTA_FM_REG_RDS_DATA, 0, BTA_FM_RDS_READ_LEN);
    bta_fm_vnd_cmd_write_1b(BTA_FM_REG_RDS_WLINE, p_bta_fm_cfg->rds_read_size, 0);
  }
  BOOLEAN in_band = bta_fm_in_band(p_cb, p_cb->freq);
  // freq_10khz is 0 unless the list gave a 10 kHz slot, so the lower limit also rules out "none".
  BOOLEAN k10 = p_cb->freq_10khz >= 1800 && p_cb->freq_10khz <= 11000;
  BOOLEAN tune_back = !in_band;
  if (in_band && p_cb->status == BTA_FM_SCAN_FAIL && p_cb->freq != r->low_bound &&
      p_cb->freq != r->high_bound && !bta_fm_combo(p_cb))
    tune_back = TRUE;
  if (p_cb->sch_dual == 0x11 && bta_fm_remembered_before(p_cb))
    tune_back = TRUE;
  if (p_cb->status == BTA_FM_OK && k10)
    tune_back = TRUE;
  BOOLEAN muted = bta_fm_mute_waits(p_cb);

  if (tune_back) {
    if (!muted)
      bta_fm_vnd_cmd_write_2b(BTA_FM_REG_AUD_CTRL, (UINT16)(p_cb->aud_ctrl & ~0x02), 0);
    APPL_TRACE_DEBUG("Tune back sch_freq = %d cur_freq = %d", p_cb->sch_freq, p_cb->freq);
    UINT16 target;
    // The remembered station comes first, then the corrected 10 kHz slot. With neither, the search
    // ends at the edge it was heading for: the upper one going up, otherwise the lower.
    if (p_cb->sch_freq != 0 && bta_fm_in_band(p_cb, p_cb->sch_freq)) {
      target = p_cb->sch_freq;
    } else if (k10) {
      target = p_cb->freq_10khz;
      APPL_TRACE_DEBUG("10khz scan, retune with offset : freq = %d", target);
    } else {
      target = (p_cb->sch_mode & 0xF0) == 0x80 ? r->high_bound : r->low_bound;
    }
    p_cb->freq = target;
    p_cb->fm_rds_flag |= BTA_FM_FLAG_CMD_RUNNING;
    // The frequency has to be in its register, and the completion interrupt and its timeout set
    // up, before the last write starts the tuning.
    bta_fm_vnd_cmd_write_2b(BTA_FM_REG_FREQ, target, 0);
    bta_fm_set_mask(BTA_FM_INT_SCH_CMPL | BTA_FM_INT_SCH_FAIL, 0, BTA_FM_RDS_FLAG_TOUT_EVT,
                    BTA_FM_FLAG_TOUT_MS);
    bta_fm_vnd_cmd_write_1b(BTA_FM_REG_SRCH_TUNE, 1, BTA_FM_PARAM_CHK);
  } else if (bta_fm_combo(p_cb) && !bta_fm_freq_in_range(p_cb->freq)) {
    APPL_TRACE_ERROR("combo tune back");
    p_cb->fm_rds_flag |= BTA_FM_FLAG_CMD_RUNNING;
    // The search stopped inside the band but outside the requested range, so the receiver goes to
    // the end frequency: up from 24000 to 30000, a stop at 30500 is tuned to 30000.
    bta_fm_vnd_cmd_write_2b(BTA_FM_REG_FREQ, p_cb->e_freq, 0);
    bta_fm_set_mask(BTA_FM_INT_SCH_CMPL | BTA_FM_INT_SCH_FAIL, 0, BTA_FM_RDS_FLAG_TOUT_EVT,
                    BTA_FM_FLAG_TOUT_MS);
    bta_fm_vnd_cmd_write_1b(BTA_FM_REG_SRCH_TUNE, 1, BTA_FM_PARAM_CHK);
  } else {
    if (p_cb->status == BTA_FM_OK) {
      p_cb->live_upd_on |= BTA_FM_LIVE_TUNED;
      bta_fm_update_maint(p_cb->maint_mask);
    }
    if (!muted) {
      bta_fm_vnd_cmd_write_2b(BTA_FM_REG_AUD_CTRL, (UINT16)(p_cb->aud_ctrl & ~0x02),
                              BTA_FM_PARAM_END);
    } else {
      // With the audio staying muted there is no write whose completion would end the search, so
      // the operation is marked complete with bit 0x80 and the event is run directly.
      p_cb->pending_evt |= 0x80;
      bta_fm_sm_execute(p_cb, BTA_FM_VSC_CMPL_EVT, NULL);
    }
  }
}

void bta_fm_sch_end_cmpl(tBTA_FM_CB *p_cb) {
  if (p_cb->status == BTA_FM_OK)
    bta_fm_reset_af_filters(p_cb);
  tBTA_FM data;
  memset(&data, 0, sizeof(data));
  // An abort outranks any other result. A whole-band search normally ends with a failed step at
  // the band edge, which is no error, so it reports OK unless the status is "no result".
  if (p_cb->sch_abort)
    data.chnl_info.status = BTA_FM_SCAN_ABORT;
  else if (p_cb->sch_mode <= BTA_FM_SCAN_UP || p_cb->status == BTA_FM_SCAN_NO_RES)
    data.chnl_info.status = p_cb->status;
  else
    data.chnl_info.status = BTA_FM_OK;
  data.chnl_info.rssi = p_cb->rssi;
  data.chnl_info.freq = bta_fm_chip_to_api(p_cb->freq);
  // Cleared only after the record is filled, since its status depends on sch_abort and sch_mode.
  p_cb->sch_rds = 0;
  p_cb->sch_mode = BTA_FM_SCAN_NONE;
  p_cb->sch_abort = FALSE;
  // Turns 0x11 back into 0x10, so the next search on a two-pass receiver begins with its first
  // pass.
  p_cb->sch_dual &= (UINT8)~0x01;
  p_cb->sch_100_freq = 0;
  p_cb->sch_50_freq = 0;
  p_cb->sch_freq = 0;
  p_cb->sch_rssi = 0;
  p_cb->combo_sch = 0;
  // This event takes the state machine from searching to active and runs a request saved in the
  // meantime.
  bta_fm_post_msg(BTA_FM_SCAN_CMPL, NULL);
  p_cb->status = BTA_FM_OK;
  // 0xFF means no operation is pending; bta_fm_int_cmpl ignores completions while it is set.
  p_cb->pending_evt = 0xFF;
  if (p_cb->p_cback)
    p_cb->p_cback(BTA_FM_SEARCH_CMPL_EVT, &data);
}
