/* FM receiver alternate-frequency jumps (reception watched through filtered RSSI, SNR and the
 * RDS block error rate; a jump to one of the station's alternate frequencies keeping its
 * programme identification) and the noise-floor estimation. */
#include <atomic>
#include <stdlib.h>
#include <string.h>

#include "bta/fm/bta_fm_int.h"
#include "include/bt_trace.h"

// Working state of bta_fm_start_nfe, reset on each run: a window of three readings, the plateau
// and hole flags, and the sum and count of accepted samples.
tBTA_FM_NF_CB bta_nf_cb;

void bta_fm_reset_af_filters(tBTA_FM_CB *p_cb) {
  p_cb->af_cb.filter_rssi = 0;
  p_cb->af_cb.filter_ber = BTA_FM_BER_START;
}

/* The filters of one reading; *p_poor tells whether the filtered value is poor, and the return
 * value which filter ran (TRUE SNR, FALSE RSSI). */
static BOOLEAN bta_fm_filter(tBTA_FM_CB *p_cb, UINT8 rssi, INT8 snr, BOOLEAN *p_poor) {
  tBTA_FM_AF_CB *af = &p_cb->af_cb;
  // An SNR of 0 counts as no SNR until another value has been seen, and RSSI is filtered instead.
  // From then on snr_valid makes zeros count as real.
  if (snr >= 0 && !af->snr_valid && snr == 0) {
    UINT32 prev = af->filter_rssi ? af->filter_rssi : (UINT32)af->rssi_thresh * 100;
    // Values are in hundredths and the past weighs 15/16. RSSI is a magnitude, so higher is worse:
    // threshold 85 and a first reading of 101 give (8500 * 15 + 10100) >> 4 = 8600, which is poor.
    af->filter_rssi = (prev * 15 + (UINT32)rssi * 100) >> 4;
    *p_poor = af->filter_rssi > (UINT32)af->rssi_thresh * 100;
    return FALSE;
  }
  UINT32 s = snr < 0 ? 0 : (UINT32)snr;
  af->snr_valid = TRUE;
  UINT32 prev = af->filter_snr ? af->filter_snr : (UINT32)af->snr_thresh * 100;
  // Here the past weighs 3/4 and lower is worse: threshold 8 and a first reading of 4 give (800 *
  // 3 + 400) >> 2 = 700, which is poor.
  af->filter_snr = (prev * 3 + s * 100) >> 2;
  *p_poor = af->filter_snr < (UINT32)af->snr_thresh * 100;
  return TRUE;
}

BOOLEAN bta_fm_af_jump_decision(tBTA_FM_CB *p_cb, UINT8 rssi, INT8 snr) {
  tBTA_FM_AF_CB *af = &p_cb->af_cb;
  BOOLEAN poor;
  BOOLEAN by_snr = bta_fm_filter(p_cb, rssi, snr, &poor);
  if (!poor) {
    af->rssi_low_timer = 0;
    return FALSE;
  }
  /* The count of poor readings stops at its top rather than starting over. */
  if (af->rssi_low_timer < 0xFF)
    af->rssi_low_timer++;
  // A jump needs an unbroken row of poor results, five by SNR or ten by RSSI, since one good
  // result resets the count.
  return af->rssi_low_timer > (by_snr ? 4 : 9);
}

// Leaves the count of poor readings alone, but still feeds this reading into the filters.
BOOLEAN bta_fm_filter_signal(tBTA_FM_CB *p_cb, UINT8 rssi, INT8 snr) {
  BOOLEAN poor;
  bta_fm_filter(p_cb, rssi, snr, &poor);
  return poor;
}

BOOLEAN bta_fm_af_ber_jump(tBTA_FM_CB *p_cb, UINT8 *p_data, UINT16 length) {
  tBTA_FM_AF_CB *af = &p_cb->af_cb;
  UINT32 err = 0;
  for (UINT16 i = 0; i + 2 < length; i = (UINT16)(i + BTA_FM_RDS_UNIT)) {
    err = (p_data == NULL || (p_data[i] & 0x0C)) ? BTA_FM_BER_FULL : 0;
    // Each unit moves the filter by 1/64, towards BTA_FM_BER_FULL if bad and towards 0 if good.
    // The product needs 64 bits because 63 times a 32-bit value can overflow.
    af->filter_ber = (UINT32)(((UINT64)af->filter_ber * 63 + err) >> 6);
  }
  APPL_TRACE_DEBUG("err = %d scale_filtered_ber = %d", err, af->filter_ber >> 13);
  return af->filter_ber > BTA_FM_BER_HIGH;
}

void bta_fm_ber_check(tBTA_FM_CB *p_cb, UINT8 *p_data, UINT16 len) {
  if (bta_fm_af_ber_jump(p_cb, p_data, len)) {
    // A running timer is not restarted, so the high rate has to last the full time. One result
    // under the limit stops it.
    if (!p_cb->af_cb.ber_low_timer.in_use) {
      APPL_TRACE_DEBUG("start BER timer");
      bta_sys_start_timer(&p_cb->af_cb.ber_low_timer, BTA_FM_INT_AF_JUMP_EVT, BTA_FM_BER_TOUT_MS);
    }
  } else {
    bta_sys_stop_timer(&p_cb->af_cb.ber_low_timer);
  }
}

// Takes the candidate at the head and puts it back at index e, moving those between one place
// forward: with e = 2, A, B, C becomes B, C, A. jump_status selects e, and each call uses up one
// unsorted entry.
void bta_fm_rank_af_list(tBTA_FM_CB *p_cb) {
  tBTA_FM_AF_CB *af = &p_cb->af_cb;
  UINT16 num = af->af_list.num_af;
  if (num == 0 || num > BTA_FM_MAX_AF_LIST)
    return;
  UINT16 freq = af->af_list.af_list[0];
  UINT8 type = af->af_list.af_type[0];
  UINT16 e;
  if (af->jump_status == 1) {
    e = af->last_rssi_idx;
    // With five unsorted entries and index 0, e becomes 4 and last_rssi_idx then 3, so the next
    // such entry lands in front of this one.
    if (e == 0) {
      e = af->last_unsorted ? (UINT16)(af->last_unsorted - 1) : 0;
      af->last_rssi_idx = e;
    }
    if (af->last_rssi_idx)
      af->last_rssi_idx--;
  } else if (af->jump_status == 2) {
    e = af->last_oshi_idx;
    if (e == 0) {
      e = af->last_rssi_idx < af->last_unsorted
              ? (UINT16)(af->last_unsorted ? af->last_unsorted - 1 : 0)
              : af->last_rssi_idx;
      af->last_oshi_idx = e;
    }
    if (af->last_rssi_idx)
      af->last_rssi_idx--;
  } else {
    e = (UINT16)(num - 1);
    if (af->last_rssi_idx)
      af->last_rssi_idx--;
    if (af->last_oshi_idx)
      af->last_oshi_idx--;
  }
  // Keeps the shift and the final store inside the list whatever the saved indices hold.
  if (e >= num)
    e = (UINT16)(num - 1);
  for (UINT16 i = 0; i < e; i++) {
    af->af_list.af_list[i] = af->af_list.af_list[i + 1];
    af->af_list.af_type[i] = af->af_list.af_type[i + 1];
  }
  af->af_list.af_list[e] = freq;
  af->af_list.af_type[e] = type;
  if (af->last_unsorted)
    af->last_unsorted--;
}

/* No candidate left: the round ends with an error that reaches no client. */
static void bta_fm_af_no_candidate(tBTA_FM_CB *p_cb) {
  p_cb->status = BTA_FM_ERR;
  p_cb->af_cb.jump_cmpl = BTA_FM_JUMP_NO_MORE;
  // The completion is posted because no register command is under way to end the round.
  p_cb->pending_evt = BTA_FM_AF_JMP_EVT | 0x80;
  bta_fm_post_msg(BTA_FM_INT_CMPL_EVT, NULL);
}

void bta_fm_af_w4_pause(tBTA_FM_CB *p_cb, UINT16 pi_code) {
  p_cb->status = BTA_FM_OK;
  p_cb->fm_rds_flag |= BTA_FM_FLAG_MASK_WAIT;
  // The full mask makes all 16 bits of the code count. bta_fm_jump_cmpl sets it back to 0 once the
  // round is over.
  bta_fm_vnd_cmd_write_2b(BTA_FM_REG_PI, pi_code, 0);
  bta_fm_vnd_cmd_write_2b(BTA_FM_REG_PI_MASK, 0xFFFF, 0);
  bta_fm_vnd_cmd_write_1b(BTA_FM_REG_SRCH_CTRL, (UINT8)(p_cb->rssi_thresh & 0x7F),
                          BTA_FM_PARAM_CHK);
  INT8 snr = std::atomic_ref<INT8>(p_cb->snr_thresh).load(std::memory_order_relaxed);
  if (snr >= 0 && snr <= 31)
    bta_fm_vnd_cmd_write_1b(BTA_FM_REG_SNR_THRESH, (UINT8)snr, 0);
  bta_fm_vnd_cmd_write_1b(BTA_FM_REG_AF_MODE, 3, 0);
  bta_fm_set_mask(BTA_FM_INT_AUD_PAUSE, 0, BTA_FM_AUD_PAUSE_EVT, BTA_FM_PAUSE_TOUT_MS);
}

void bta_fm_find_af(tBTA_FM_CB *p_cb, tBTA_FM_DATA *) {
  tBTA_FM_AF_CB *af = &p_cb->af_cb;
  p_cb->pending_evt = BTA_FM_AF_JMP_EVT;
  if (af->last_unsorted == af->af_list.num_af) {
    af->last_oshi_idx = 0;
    af->last_rssi_idx = 0;
  }
  if (af->last_unsorted == 0 || af->af_list.num_af == 0) {
    bta_fm_af_no_candidate(p_cb);
    return;
  }
  UINT16 cur = bta_fm_chip_to_api(p_cb->freq);
  // The frequency in use is no candidate. The loop ends because each ranking lowers last_unsorted,
  // and at 0 the round fails.
  while (af->af_list.af_list[0] == cur) {
    APPL_TRACE_DEBUG("bta_fm_find_af ===> find duplicate frequency");
    bta_fm_rank_af_list(p_cb);
    if (af->last_unsorted == 0) {
      bta_fm_af_no_candidate(p_cb);
      return;
    }
  }
  APPL_TRACE_DEBUG("af_type = %d freq = %d", af->af_list.af_type[0], af->af_list.af_list[0]);
  bta_fm_af_w4_pause(p_cb, af->pi_code);
}

void bta_fm_af_jump(tBTA_FM_CB *p_cb, tBTA_FM_DATA *) {
  tBTA_FM_AF_CB *af = &p_cb->af_cb;
  // bta_fm_af_abort may have run during the wait for an audio pause; this keeps a late event from
  // starting the jump.
  if (af->jump_status == BTA_FM_AF_ABORTED) {
    APPL_TRACE_DEBUG("AF jump aborted");
    return;
  }
  p_cb->fm_rds_flag |= BTA_FM_FLAG_MASK_WAIT;
  bta_sys_stop_timer(&p_cb->fm_reg_timer);
  bta_fm_vnd_cmd_write_2b(BTA_FM_REG_AF_FREQ, bta_fm_api_to_chip(af->af_list.af_list[0]), 0);
  bta_fm_set_mask(BTA_FM_INT_SCH_CMPL | BTA_FM_INT_SCH_FAIL, 0, BTA_FM_RDS_FLAG_TOUT_EVT,
                  BTA_FM_FLAG_TOUT_MS);
  bta_fm_vnd_cmd_write_1b(BTA_FM_REG_SRCH_TUNE, 3, BTA_FM_PARAM_CHK);
  af->jump_cmpl |= BTA_FM_JUMP_RUNNING;
}

void bta_fm_af_jump_fail(tBTA_FM_CB *p_cb) {
  /* Give the receiver a moment before its jump result is read. */
  bta_sys_start_timer(&p_cb->fm_reg_timer, BTA_FM_ENABLE_TOUT_EVT, BTA_FM_JUMP_RETRY_MS);
  // fm_reg_timer and its event also serve the power-on delay. This bit is what sends
  // bta_fm_cur_freq down the retry path.
  p_cb->af_cb.jump_cmpl |= BTA_FM_JUMP_RETRY_WAIT;
}

void bta_fm_jump_cmpl(tBTA_FM_CB *p_cb, tBTA_FM_DATA *) {
  tBTA_FM_AF_CB *af = &p_cb->af_cb;
  // A finished round comes through here twice. The first pass sets DONE and clears the PI mask
  // with an end mark; the next finds DONE, resets the jump state and reports.
  if (af->jump_cmpl & BTA_FM_JUMP_DONE) {
    af->last_unsorted = af->af_list.num_af;
    af->jump_status = 0;
    af->jump_cmpl = 0;
    bta_fm_int_cmpl(p_cb, NULL);
    bta_fm_post_msg(BTA_FM_AF_JUMP_CMPL_EVT, NULL);
    return;
  }
  af->rssi_low_timer = 0;
  if (af->last_unsorted != 0)
    bta_fm_rank_af_list(p_cb);
  if (p_cb->status > BTA_FM_SCAN_RSSI_LOW && af->jump_cmpl == 0 &&
      bta_fm_filter_signal(p_cb, p_cb->rssi, p_cb->snr)) {
    p_cb->pending_evt &= 0x7F;
    bta_fm_post_msg(BTA_FM_AF_NEXT_ATMP_EVT, NULL);
    return;
  }
  af->jump_cmpl |= BTA_FM_JUMP_DONE;
  p_cb->pending_evt &= 0x7F;
  p_cb->live_upd_on |= BTA_FM_LIVE_TUNED;
  bta_fm_update_maint(p_cb->maint_mask);
  bta_fm_vnd_cmd_write_2b(BTA_FM_REG_PI_MASK, 0, BTA_FM_PARAM_END);
}

void bta_fm_af_abort(tBTA_FM_CB *p_cb, tBTA_FM_DATA *) {
  tBTA_FM_AF_CB *af = &p_cb->af_cb;
  if (!(af->jump_cmpl & BTA_FM_JUMP_RETRY_WAIT))
    bta_sys_stop_timer(&p_cb->fm_reg_timer);
  if (!(af->jump_cmpl & BTA_FM_JUMP_RUNNING))
    bta_fm_vnd_cmd_write_1b(BTA_FM_REG_SRCH_TUNE, 0, BTA_FM_PARAM_END);
  af->jump_status = BTA_FM_AF_ABORTED;
  af->jump_cmpl = BTA_FM_JUMP_NO_MORE;
  p_cb->status = BTA_FM_SCAN_ABORT;
}

/* ---- Noise floor ---- */
void bta_fm_do_nfe(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data) {
  const tBTA_FM_CFG_ENTY *r = bta_fm_region_cfg(p_cb);
  UINT16 start;
  switch (p_data->hdr.layer_specific) {
    case BTA_FM_NFL_LOW:
      start = (UINT16)(r->high_bound - 500);
      break;
    case BTA_FM_NFL_MED:
      // With bounds 2350 and 4400 this starts at 2350 + 2050 / 2 = 3375.
      start = (UINT16)(r->low_bound + (r->high_bound - r->low_bound) / 2);
      break;
    default:
      start = r->low_bound;
      break;
  }
  APPL_TRACE_DEBUG("NLE starting from frequency = %d", start);
  p_cb->pending_evt = BTA_FM_NFL_EVT;
  bta_fm_vnd_cmd_write_1b(BTA_FM_REG_PRESET_MODE, 2, 0);
  bta_fm_vnd_cmd_write_1b(BTA_FM_REG_MAX_PRESET, 0, BTA_FM_PARAM_CHK);
  bta_fm_vnd_cmd_write_1b(BTA_FM_REG_SRCH_CTRL, 0xB2, BTA_FM_PARAM_CHK);
  p_cb->fm_rds_flag |= BTA_FM_FLAG_CMD_RUNNING;
  bta_fm_vnd_cmd_write_2b(BTA_FM_REG_FREQ, start, 0);
  bta_fm_set_mask(BTA_FM_INT_SCH_CMPL | BTA_FM_INT_SCH_FAIL, 0, BTA_FM_RDS_FLAG_TOUT_EVT,
                  BTA_FM_FLAG_TOUT_MS);
  bta_fm_vnd_cmd_write_1b(BTA_FM_REG_SRCH_TUNE, 2, BTA_FM_PARAM_CHK);
}

void bta_fm_proc_nfe_samples(tBTA_FM_CB *p_cb, UINT8 *p_data, UINT16 len) {
  UINT16 n = 0;
  while (n < len && n < BTA_FM_NFE_READ_LEN && p_data[n] != 0)
    n++;
  // The samples end at the first zero byte. With fewer than 50, the floor, threshold and status
  // stay as they were.
  if (n < 50)
    return;
  UINT8 nfl = bta_fm_start_nfe(p_data, n);
  p_cb->nfloor = nfl;
  // Smaller magnitudes are stronger signals, so the threshold lies below the floor: 100 gives 90,
  // or 81 in stereo.
  p_cb->rssi_thresh = (UINT8)(p_cb->audio_mode == BTA_FM_STEREO_MODE ? nfl - 19 : nfl - 10);
  p_cb->status = BTA_FM_OK;
  APPL_TRACE_DEBUG("new_nfl = %d p_cb->nfloor = %d", nfl, p_cb->nfloor);
}

UINT8 bta_fm_start_nfe(UINT8 *sample_lst, UINT16 num_chnl) {
  tBTA_FM_NF_CB *nf = &bta_nf_cb;
  // The fill is far above a scaled reading, so the first two readings cannot form a plateau or
  // hole.
  nf->rssi[0] = nf->rssi[1] = nf->rssi[2] = 0x55555555;
  nf->sample_num = 0;
  nf->noisefloor = 0;
  nf->n_plateau = FALSE;
  nf->n_hole = FALSE;
  if (sample_lst == NULL || num_chnl == 0)
    return BTA_FM_DEFAULT_NFL;
  for (UINT16 i = 0; i < num_chnl; i++) {
    INT32 r = bta_fm_rssi_mag(sample_lst[i]);
    APPL_TRACE_DEBUG("calculate noise floor for rssi[%d] = %d ", i, r);
    INT32 p2 = nf->rssi[1], p1 = nf->rssi[0], c = r * 100;
    nf->rssi[0] = c;
    nf->rssi[1] = p1;
    nf->rssi[2] = p2;
    nf->n_hole = FALSE;
    INT32 b;
    // A plateau starts when the signal weakens by more than 3 and then stays level: 8500, 10000,
    // 10100 makes 10000 the candidate.
    if (p2 < p1 - 300 && abs(c - p1) < 300) {
      nf->n_plateau = TRUE;
      b = 0;
    } else if (c < p1 - 300 && abs(p1 - p2) < 300) {
      // The plateau ends as the signal recovers. Its last level is passed on through b because the
      // flag is cleared here.
      b = nf->n_plateau ? p1 : 0;
      nf->n_plateau = FALSE;
    } else {
      b = 0;
      if (c < p1 - 300 && p2 < p1 - 300) {
        // A hole is one weak reading between two stronger ones.
        nf->n_hole = TRUE;
        nf->n_plateau = FALSE;
      }
    }
    APPL_TRACE_DEBUG("RSSI = %d plateau = %s hole = %s", c, nf->n_plateau ? "TRUE" : "FALSE",
                     nf->n_hole ? "TRUE" : "FALSE");
    INT32 cand = (nf->n_plateau || nf->n_hole) ? p1 : b;
    if (cand <= 7999)
      continue;
    if (nf->sample_num == 0) {
      nf->sample_num = 1;
      nf->noisefloor = cand;
    } else if (cand >= nf->noisefloor / nf->sample_num - 999) {
      nf->sample_num++;
      nf->noisefloor += cand;
      APPL_TRACE_ERROR("taking RSSI sample [%d] = %d", nf->sample_num, cand);
    }
  }
  if (nf->sample_num == 0)
    return BTA_FM_DEFAULT_NFL;
  // The samples 10000 and 10100 have a mean of 10050, which gives 100.
  UINT8 nfl = (UINT8)(nf->noisefloor / nf->sample_num / 100);
  APPL_TRACE_DEBUG("finding sample# = %d noise floor = %d [%d]", nf->sample_num, nfl,
                   nf->noisefloor);
  return nfl;
}
