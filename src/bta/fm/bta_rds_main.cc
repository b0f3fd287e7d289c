/* RDS decoder: registration and reset, the byte runs cut into groups (a partial group kept from
 * one call to the next), block statistics and the dispatch of each group to its field
 * decoders. */
#include <string.h>

#include "bta/fm/bta_rds_int.h"
#include "include/bt_trace.h"

tBTA_RDS_CB bta_rds_cb;

BOOLEAN bta_rds_blk_quality(UINT8 blk_id, UINT8 ctrl, tBTA_RDS_QUALITY max_state) {
  return (ctrl & 0xF0) == blk_id && bta_rds_blk_state(ctrl) <= max_state;
}

UINT8 bta_fm_get_group_type(const UINT8 *p_grp) {
  if (!bta_rds_blk_quality(BTA_RDS_BLK_B, p_grp[BTA_RDS_OFS_B], BTA_RDS_NO_ERR))
    return 0;
  UINT8 b = p_grp[BTA_RDS_OFS_B + 1];
  return (UINT8)((b & 0xF0) | ((b & 0x08) ? 0x0B : 0x0A));
}

/* The feature bit of an event; 0 for the events that are always raised. */
static tBTA_RDS_FEATURE bta_rds_evt_feature(tBTA_RDS_EVT event) {
  if (event >= BTA_RDS_PI_EVT && event <= BTA_RDS_SLC_EVT)
    return (tBTA_RDS_FEATURE)1 << (event - 1);
  if (event >= BTA_RDS_EON_EVT && event <= BTA_RDS_RTP_EVT)
    return (tBTA_RDS_FEATURE)1 << (event - 2);
  return 0;
}

void bta_rds_send_evt(tBTA_RDS_STR_CB *p_cb, tBTA_RDS_EVT event, tBTA_FM_RDS *p_data) {
  if (p_cb->p_cback == NULL)
    return;
  tBTA_RDS_FEATURE f = bta_rds_evt_feature(event);
  if (f != 0 && !(p_cb->rds_mask & f))
    return;
  p_cb->p_cback(event, p_data, p_cb->app_id);
}

void BTA_FmRDSInitDecoder(void) {
  memset(&bta_rds_cb, 0, sizeof(bta_rds_cb));
}

tBTA_RDS_STATUS BTA_FmRDSRegister(tBTA_FM_RDS_B mode, tBTA_RDS_FEATURE rds_mask,
                                  tBTA_RDS_CBACK *p_cback, UINT8 app_id) {
  tBTA_RDS_STR_CB *p_cb = &bta_rds_cb.stream_cb;
  if (p_cback == NULL)
    return BTA_RDS_ERR;
  tBTA_RDS_STATUS status = BTA_RDS_ERR;
  if (p_cb->app_id == 0 || p_cb->app_id == app_id) {
    memset(p_cb, 0, sizeof(*p_cb));
    p_cb->rds_mask = rds_mask;
    p_cb->p_cback = p_cback;
    p_cb->app_id = app_id;
    p_cb->rds_mode = mode == BTA_FM_RBDS ? BTA_FM_RBDS : BTA_FM_RDS;
    status = BTA_RDS_OK;
  }
  APPL_TRACE_API("BTA_FmRDSRegister: app %d mode %d mask 0x%08x status %d", app_id, mode, rds_mask,
                 status);
  tBTA_FM_RDS data;
  memset(&data, 0, sizeof(data));
  data.status = status;
  p_cback(BTA_RDS_REG_EVT, &data, app_id);
  return status;
}

void bta_rds_af_reset(tBTA_RDS_AF_CB *p_af) {
  memset(p_af, 0, sizeof(*p_af));
  p_af->num_af = BTA_RDS_AF_NUM_UNKNOWN;
}

tBTA_RDS_STATUS BTA_FmRDSResetDecoder(UINT8 app_id) {
  tBTA_RDS_STR_CB *p_cb = &bta_rds_cb.stream_cb;
  if (app_id != p_cb->app_id)
    return BTA_RDS_ERR_BAD_AID;
  tBTA_RDS_FEATURE mask = p_cb->rds_mask;
  tBTA_RDS_CBACK *p_cback = p_cb->p_cback;
  tBTA_FM_RDS_B mode = p_cb->rds_mode;
  memset(p_cb, 0, sizeof(*p_cb));
  p_cb->rds_mask = mask;
  p_cb->p_cback = p_cback;
  p_cb->app_id = app_id;
  p_cb->rds_mode = mode;
  memset(p_cb->rt, ' ', sizeof(p_cb->rt) - 1);
  memset(p_cb->rt_dscptor, 0xFF, sizeof(p_cb->rt_dscptor));
  memset(p_cb->ps, ' ', sizeof(p_cb->ps) - 1);
  p_cb->pty = BTA_RDS_PTY_UNDEF;
  p_cb->ta_tp = 0xFF;
  bta_rds_af_reset(&p_cb->af_cb);
  p_cb->eon.ta_tp = 0xFF;
  return BTA_RDS_OK;
}

/* ---- Groups ---- */

static void bta_rds_qlt_stats(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp) {
  for (int i = 0; i < BTA_RDS_GROUP_LEN; i += BTA_RDS_TUPLE_LEN)
    p_cb->quality_stats[bta_rds_blk_state(p_grp[i])]++;
}

static void bta_rds_proc_group(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp) {
  bta_rds_qlt_stats(p_cb, p_grp);
  APPL_TRACE_DEBUG("blk0: %02x %02x %02x", p_grp[0], p_grp[1], p_grp[2]);
  APPL_TRACE_DEBUG("blk1: %02x %02x %02x", p_grp[3], p_grp[4], p_grp[5]);
  APPL_TRACE_DEBUG("blk2: %02x %02x %02x", p_grp[6], p_grp[7], p_grp[8]);
  APPL_TRACE_DEBUG("blk3: %02x %02x %02x", p_grp[9], p_grp[10], p_grp[11]);
  UINT8 g_type = bta_fm_get_group_type(p_grp);
  if (g_type == 0) {
    APPL_TRACE_DEBUG("Invalid Group throw away");
    return;
  }
  APPL_TRACE_DEBUG("GROUP TYPE BLK = %02x", g_type);
  bta_rds_read_pi_code(p_cb, p_grp, (UINT8)(g_type & 0x0F));
  bta_rds_read_pty(p_cb, p_grp);
  bta_rds_read_tp_ta(p_cb, p_grp, g_type);
  switch (g_type) {
    case 0x0A:
      bta_rds_read_di_ms(p_cb, p_grp);
      bta_rds_read_af(p_cb, p_grp);
      bta_rds_read_ps(p_cb, p_grp, g_type);
      break;
    case 0x0B:
      bta_rds_read_di_ms(p_cb, p_grp);
      bta_rds_read_ps(p_cb, p_grp, g_type);
      break;
    case 0x1A:
      bta_rds_read_slc(p_cb, p_grp);
      bta_rds_read_pin(p_cb, p_grp);
      break;
    case 0x1B:
      bta_rds_read_pin(p_cb, p_grp);
      break;
    case 0x2A:
    case 0x2B:
      bta_rds_read_rt(p_cb, p_grp, g_type);
      break;
    case 0x3A:
      bta_rds_read_oda_aid(p_cb, p_grp);
      break;
    case 0x4A:
      bta_rds_read_ct(p_cb, p_grp);
      break;
    case 0xAA:
      bta_rds_read_ptyn(p_cb, p_grp);
      break;
    case 0xEA:
      bta_rds_read_eon(p_cb, p_grp);
      break;
    case 0xEB:
      bta_rds_read_eon_ta(p_cb, p_grp);
      break;
    case 0xFB:
      bta_rds_read_di_ms(p_cb, p_grp);
      break;
    default: {
      /* Everything else carries open data; 5A/5B and 9A have a standard use when no
       * application is registered on them. */
      const tBTA_RDS_ODA_REG *p_reg = bta_rds_find_oda(p_cb, g_type);
      if (p_reg != NULL && p_reg->aid != 0)
        bta_rds_read_oda(p_cb, p_grp, g_type, p_reg->aid);
      else if (g_type == 0x5A || g_type == 0x5B)
        bta_rds_read_tdc(p_cb, p_grp, (UINT8)(g_type & 0x0F));
      else if (g_type == 0x9A)
        bta_rds_read_ews(p_cb, p_grp);
      break;
    }
  }
}

static BOOLEAN bta_rds_is_blk_a(const UINT8 *p) {
  return (p[0] & 0xF0) == BTA_RDS_BLK_A;
}

/* Keeps bytes for the next call; a store that would overflow is emptied first, and a run too
 * long for the store is not kept. */
static void bta_rds_keep(tBTA_RDS_STR_CB *p_cb, const UINT8 *p, UINT16 len) {
  if (p_cb->left_len + len > BTA_RDS_LEFT_MAX) {
    APPL_TRACE_DEBUG("****** Left over data overflow, clean up");
    p_cb->left_len = 0;
  }
  if (len > BTA_RDS_LEFT_MAX)
    return;
  APPL_TRACE_DEBUG("Copy data from [%02x] for [%d] bytes", p_cb->left_len, len);
  memcpy(p_cb->left_bytes + p_cb->left_len, p, len);
  p_cb->left_len = (UINT8)(p_cb->left_len + len);
}

/* The group finder: on TRUE *pp is at the group's block A and *p_len counts from there. */
static BOOLEAN bta_fm_get_a_group(tBTA_RDS_STR_CB *p_cb, const UINT8 **pp, UINT16 *p_len) {
  const UINT8 *p = *pp;
  UINT16 len = *p_len;
  const UINT8 *p_skip = p;
  while (len >= BTA_RDS_TUPLE_LEN && !bta_rds_is_blk_a(p)) {
    p += BTA_RDS_TUPLE_LEN;
    len = (UINT16)(len - BTA_RDS_TUPLE_LEN);
  }
  if (len < BTA_RDS_TUPLE_LEN) {
    bta_rds_keep(p_cb, p_skip, (UINT16)(p - p_skip));
    *pp = p;
    *p_len = len;
    return FALSE;
  }
  while (len >= BTA_RDS_TUPLE_LEN) {
    /* p is at a block A: count the tuples after it up to the next block A. */
    UINT16 n = 0;
    const UINT8 *q = p + BTA_RDS_TUPLE_LEN;
    UINT16 rest = (UINT16)(len - BTA_RDS_TUPLE_LEN);
    while (rest >= BTA_RDS_TUPLE_LEN && !bta_rds_is_blk_a(q)) {
      n++;
      q += BTA_RDS_TUPLE_LEN;
      rest = (UINT16)(rest - BTA_RDS_TUPLE_LEN);
    }
    if (n == 3) {
      APPL_TRACE_DEBUG("found block A, offset = %04x len = %04x ", (unsigned)(p - *pp), len);
      *pp = p;
      *p_len = len;
      return TRUE;
    }
    if (rest < BTA_RDS_TUPLE_LEN) {
      /* The run ends inside (or past) this block A's group. */
      bta_rds_keep(p_cb, p, len);
      *pp = q;
      *p_len = 0;
      return FALSE;
    }
    p = q; /* the next block A */
    len = rest;
  }
  *pp = p;
  *p_len = len;
  return FALSE;
}

/* Completes the kept bytes with the new run's leading tuples. FALSE when the call ends here
 * (the run went into the store); otherwise *pp and *p_len are where scanning goes on. */
static BOOLEAN bta_rds_complete_left(tBTA_RDS_STR_CB *p_cb, const UINT8 **pp, UINT16 *p_len) {
  const UINT8 *p = *pp;
  UINT16 len = *p_len;
  if (bta_rds_is_blk_a(p)) {
    APPL_TRACE_DEBUG("no good data was found in left over");
    p_cb->left_len = 0;
    return TRUE;
  }
  UINT16 prefix = 0;
  while (prefix + BTA_RDS_TUPLE_LEN <= len && !bta_rds_is_blk_a(p + prefix))
    prefix = (UINT16)(prefix + BTA_RDS_TUPLE_LEN);
  BOOLEAN whole = prefix + BTA_RDS_TUPLE_LEN > len;
  if (p_cb->left_len + prefix >= BTA_RDS_LEFT_MAX) {
    p_cb->left_len = 0;
    return TRUE;
  }
  memcpy(p_cb->left_bytes + p_cb->left_len, p, prefix);
  p_cb->left_len = (UINT8)(p_cb->left_len + prefix);
  UINT16 a = 0;
  while (a + BTA_RDS_TUPLE_LEN <= p_cb->left_len && !bta_rds_is_blk_a(p_cb->left_bytes + a))
    a = (UINT16)(a + BTA_RDS_TUPLE_LEN);
  UINT16 kept = a < p_cb->left_len ? (UINT16)(p_cb->left_len - a) : 0;
  if (kept >= BTA_RDS_GROUP_LEN) {
    UINT8 grp[BTA_RDS_GROUP_LEN];
    memcpy(grp, p_cb->left_bytes + a, sizeof(grp));
    p_cb->left_len = 0;
    bta_rds_proc_group(p_cb, grp);
  } else if (whole) {
    return FALSE;
  } else {
    APPL_TRACE_DEBUG("no good data was found in left over");
    p_cb->left_len = 0;
  }
  *pp = p + prefix;
  *p_len = (UINT16)(len - prefix);
  return TRUE;
}

tBTA_RDS_STATUS BTA_FmRDSDecode(UINT8 app_id, UINT8 *p_data, UINT16 length) {
  tBTA_RDS_STR_CB *p_cb = &bta_rds_cb.stream_cb;
  if (app_id != p_cb->app_id)
    return BTA_RDS_ERR_BAD_AID;
  if (length == 0)
    return BTA_RDS_OK;
  /* Whole tuples only: a trailing part of one is not read. */
  UINT16 len = p_data != NULL ? (UINT16)(length - length % BTA_RDS_TUPLE_LEN) : 0;
  const UINT8 *p = p_data;
  BOOLEAN go_on = TRUE;
  if (p_cb->left_len > 0 && len > 0)
    go_on = bta_rds_complete_left(p_cb, &p, &len);
  while (go_on && bta_fm_get_a_group(p_cb, &p, &len)) {
    bta_rds_proc_group(p_cb, p);
    p += BTA_RDS_GROUP_LEN;
    len = (UINT16)(len - BTA_RDS_GROUP_LEN);
  }
  APPL_TRACE_DEBUG("BTA_FmRDSDecode ends: length = %d", length);
  tBTA_FM_RDS data;
  memset(&data, 0, sizeof(data));
  memcpy(data.stats, p_cb->quality_stats, sizeof(data.stats));
  bta_rds_send_evt(p_cb, BTA_RDS_STATS_EVT, &data);
  return BTA_RDS_OK;
}
