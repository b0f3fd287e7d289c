/* RDS decoder: the tuned station's alternate-frequency list (method A or B, worked out from the
 * pairs themselves) and the other networks' information of groups 14A and 14B. */
#include <string.h>

#include "bta/fm/bta_rds_int.h"
#include "include/bt_trace.h"

// Collects alternate frequencies from pairs of code bytes, and other networks' data from group
// variants. bta_rds_read_af holds recent pairs in first_grps, settles the method from the way a
// code repeats across them and decodes each pair with the method in use; entries build up in
// af_info until bta_rds_af_due finds the list ready to send. bta_rds_read_eon picks a handler by
// variant from a table and decodes the other network's frequencies as method A into a separate
// list. bta_rds_read_eon_ta sends its two flags once three equal groups from one network have come
// in a row.
static BOOLEAN bta_rds_af_count_code(UINT8 c) {
  return c >= 225 && c <= 249;
}

static BOOLEAN bta_rds_af_addable(UINT8 c) {
  return (c >= 1 && c <= 204) || (c >= 224 && c <= 250);
}

// FM results are in units of 10 kHz and the others in kHz, so the type has to travel with the
// number: FM code 10 gives 8850 (88.5 MHz), LF code 1 gives 153, MF code 16 gives 531.
static void bta_rds_af_freq(UINT8 code, BOOLEAN lf_mf, UINT8 *p_type, UINT16 *p_freq) {
  if (!lf_mf) {
    *p_type = BTA_FM_AF_FM;
    *p_freq = (UINT16)((code + 875) * 10);
  } else if (code < 16) {
    *p_type = BTA_FM_AF_LF;
    *p_freq = (UINT16)(code * 9 + 144);
  } else {
    *p_type = BTA_FM_AF_MF;
    *p_freq = (UINT16)(code * 9 + 387);
  }
}

static BOOLEAN bta_rds_af_listed(const tBTA_RDS_AF_CB *p_af, UINT8 type, UINT16 freq) {
  for (UINT8 i = 0; i < p_af->index && i < BTA_FM_MAX_AF_LIST; i++)
    if (p_af->af_info.af_list[i] == freq && p_af->af_info.af_type[i] == type)
      return TRUE;
  return FALSE;
}

/* Clears the entries; the method stays. */
static void bta_rds_af_clear(tBTA_RDS_AF_CB *p_af) {
  p_af->af_info.num_af = 0;
  memset(p_af->af_info.af_type, 0, sizeof(p_af->af_info.af_type));
  memset(p_af->af_info.af_list, 0, sizeof(p_af->af_info.af_list));
  p_af->af_ready = FALSE;
  p_af->index = 0;
}

static void bta_rds_af_new_list(tBTA_RDS_AF_CB *p_af, UINT16 n) {
  bta_rds_af_clear(p_af);
  p_af->af_info.num_af = n;
  p_af->num_af = n;
}

void bta_rds_add_af_list(tBTA_RDS_AF_CB *p_af, UINT8 code, BOOLEAN lf_mf) {
  UINT8 type;
  UINT16 freq;
  bta_rds_af_freq(code, lf_mf, &type, &freq);
  if (bta_rds_af_listed(p_af, type, freq) || p_af->index >= BTA_FM_MAX_AF_LIST)
    return;
  tBTA_RDS_AF_LIST *l = &p_af->af_info;
  // The tuned frequency goes to the front: with 8800 and 8900 listed, code 10 as tn_freq gives
  // 8850, 8800, 8900. The index is below the limit here, which leaves room for the shift.
  if (code == p_af->tn_freq) {
    memmove(&l->af_list[1], &l->af_list[0], p_af->index * sizeof(l->af_list[0]));
    memmove(&l->af_type[1], &l->af_type[0], p_af->index);
    l->af_list[0] = freq;
    l->af_type[0] = type;
  } else {
    l->af_list[p_af->index] = freq;
    l->af_type[p_af->index] = type;
  }
  APPL_TRACE_DEBUG("add freq [%02x] ->[%d] into index [%d]", code, freq, p_af->index);
  p_af->index++;
}

static BOOLEAN bta_rds_pair_has(UINT8 a, UINT8 b, UINT8 c) {
  return a == c || b == c;
}

// Method B repeats the tuned frequency in every pair, so a code shared by the held pairs and the
// new one points to B; without such evidence the answer is A. first_grps must already hold four
// bytes.
UINT8 bta_rds_proc_sample(tBTA_RDS_AF_CB *p_af, UINT8 byte1, UINT8 byte2) {
  UINT8 *s = p_af->first_grps;
  UINT8 a0 = s[0], b0 = s[1], a1 = s[2], b1 = s[3];
  APPL_TRACE_DEBUG("Based on sample [%d  %d] [%d  %d] [%d  %d]", a0, b0, a1, b1, byte1, byte2);
  UINT8 m = BTA_RDS_AF_M_A;
  // A header counting up to 3 leaves method B just one further pair, so only that pair is tested:
  // (227, 10) then (10, 20) gives B. Larger counts need b0 in both following pairs.
  if (a0 >= 225 && a0 <= 227) {
    if (bta_rds_pair_has(a1, b1, b0))
      m = BTA_RDS_AF_M_B;
  } else if (a0 >= 228 && a0 <= 249) {
    if (bta_rds_pair_has(a1, b1, b0) && bta_rds_pair_has(byte1, byte2, b0))
      m = BTA_RDS_AF_M_B;
  } else {
    // Without a header, t is the code shared by the two held pairs, and the new pair must repeat
    // it: (10, 20), (10, 30), (10, 40) gives t = 10 and B, while (10, 20), (30, 40) share nothing
    // and give A.
    BOOLEAN found = TRUE;
    UINT8 t = 0;
    if (bta_rds_pair_has(a1, b1, a0))
      t = a0;
    else if (bta_rds_pair_has(a1, b1, b0))
      t = b0;
    else
      found = FALSE;
    if (found) {
      if (bta_rds_pair_has(byte1, byte2, a1))
        m = (a1 == t && t != 0) ? BTA_RDS_AF_M_B : BTA_RDS_AF_M_A;
      else
        m = (bta_rds_pair_has(byte1, byte2, b1) && b1 == t && t != 0) ? BTA_RDS_AF_M_B
                                                                          : BTA_RDS_AF_M_A;
    }
  }
  s[0] = a1;
  s[1] = b1;
  s[2] = byte1;
  s[3] = byte2;
  APPL_TRACE_DEBUG("bta_rds_proc_sample: method - %c deduced", m == BTA_RDS_AF_M_B ? 'B' : 'A');
  return m;
}

// A header starts or confirms a list, and its second byte is already an entry: (226, 10) expects 2
// and adds 8850, then (20, 205) adds 8950, ignores 205 and completes the list.
void bta_rds_decode_af_a(tBTA_RDS_AF_CB *p_af, const UINT8 *p_pair) {
  UINT8 byte1 = p_pair[0], byte2 = p_pair[1];
  APPL_TRACE_DEBUG("method-A decode byte1 = %d byte2 = %d", byte1, byte2);
  if (byte1 == 224) {
    bta_rds_af_clear(p_af);
    p_af->num_af = 0;
  } else if (bta_rds_af_count_code(byte1)) {
    UINT16 n = (UINT16)(byte1 - 224);
    UINT8 type;
    UINT16 freq;
    bta_rds_af_freq(byte2, FALSE, &type, &freq);
    BOOLEAN listed = bta_rds_af_listed(p_af, type, freq);
    if (p_af->num_af == BTA_RDS_AF_NUM_UNKNOWN) {
      if (n > 1 || listed) {
        p_af->num_af = n;
        p_af->af_info.num_af = n;
      } else {
        bta_rds_af_new_list(p_af, 1);
      }
    } else if (p_af->num_af == n) {
      // The count cannot show a change from one single frequency to another, so an unlisted
      // frequency is the sign of it.
      if (n == 1 && !listed) {
        bta_rds_af_new_list(p_af, 1);
      } else if (!p_af->af_ready) {
        /* The header came round again before the list was complete. */
        p_af->af_info.num_af = p_af->index;
        p_af->pre_mature = TRUE;
        APPL_TRACE_DEBUG("dump pre-mature AF list, num_af = %d", p_af->index);
      }
    } else {
      bta_rds_af_new_list(p_af, n);
    }
  } else if (byte1 == 250) {
    p_af->lf_mf_on = TRUE;
  } else if (byte1 >= 1 && byte1 <= 204) {
    UINT8 type;
    UINT16 freq;
    bta_rds_af_freq(byte1, p_af->lf_mf_on, &type, &freq);
    // bta_rds_add_af_list repeats this test, but it is needed here first: a frequency already
    // listed must not wipe a reported list.
    if (!bta_rds_af_listed(p_af, type, freq) && p_af->index < BTA_FM_MAX_AF_LIST) {
      if (p_af->af_ready) {
        /* A frequency not in the reported list: a new list of unknown length. */
        bta_rds_af_new_list(p_af, BTA_RDS_AF_NUM_UNKNOWN);
      }
      bta_rds_add_af_list(p_af, byte1, p_af->lf_mf_on);
      APPL_TRACE_DEBUG("1st byte: Add new AF %d num_af = %d cur_idx = %d", freq, p_af->num_af,
                       p_af->index);
    }
  }
  // Code 250 affects one frequency only: (250, 16) adds MF 531, and the flag is then cleared so
  // that the next code is read as FM.
  if (bta_rds_af_addable(byte2)) {
    bta_rds_add_af_list(p_af, byte2, p_af->lf_mf_on);
    p_af->lf_mf_on = FALSE;
    APPL_TRACE_DEBUG("2nd byte: Add new AF %d num_af = %d cur_idx = %d", byte2, p_af->num_af,
                     p_af->index);
  }
}

void bta_rds_decode_af_b(tBTA_RDS_AF_CB *p_af, const UINT8 *p_pair) {
  UINT8 byte1 = p_pair[0], byte2 = p_pair[1];
  APPL_TRACE_DEBUG("method-B decode byte1 = %d byte2 = %d", byte1, byte2);
  if (!bta_rds_af_addable(byte1) || !bta_rds_af_addable(byte2))
    return;
  if (p_af->num_af == 0 && !bta_rds_af_count_code(byte1))
    return;
  if (bta_rds_af_count_code(byte1)) {
    // The header counts the tuned frequency and both codes of each pair, yet a pair adds one
    // entry: 229 counts 5, so 5 >> 1 = 2 pairs plus the tuned frequency make 3.
    UINT16 k = (UINT16)(((byte1 - 224) >> 1) + 1);
    // A repeat of the same header keeps the entries gathered so far; another count or tuned
    // frequency starts over.
    if (p_af->num_af != k || p_af->tn_freq != byte2)
      bta_rds_af_clear(p_af);
    p_af->af_info.num_af = k;
    p_af->num_af = k;
    p_af->tn_freq = byte2;
    bta_rds_add_af_list(p_af, byte2, FALSE);
    APPL_TRACE_DEBUG("Num of af method-B = %d tn_freq = %d", k, byte2);
  } else if (byte2 <= byte1) {
    /* A descending pair names a regional variant: not listed, and one fewer to expect. */
    if (p_af->num_af != 0) {
      // This case is tested before the tuned-frequency ones: with tn_freq 10, (30, 10) lowers the
      // count, while (10, 30) adds code 30.
      p_af->num_af--;
      p_af->af_info.num_af = p_af->num_af;
    }
  } else if (byte1 == p_af->tn_freq) {
    bta_rds_add_af_list(p_af, byte2, p_af->lf_mf_on);
    p_af->lf_mf_on = FALSE;
  } else if (byte2 == p_af->tn_freq) {
    bta_rds_add_af_list(p_af, byte1, p_af->lf_mf_on);
    p_af->lf_mf_on = FALSE;
  } else if (byte2 == 250) {
    p_af->lf_mf_on = TRUE;
  }
}

static void bta_rds_decode_af_u(tBTA_RDS_AF_CB *, const UINT8 *p_pair) {
  APPL_TRACE_DEBUG("bta_rds_decode_af_u: byte1 = %d byte2 = %d", p_pair[0], p_pair[1]);
}

typedef void (*tBTA_RDS_AF_ACT)(tBTA_RDS_AF_CB *p_af, const UINT8 *p_pair);
static const tBTA_RDS_AF_ACT bta_rds_decode_af_act[3] = {bta_rds_decode_af_u, bta_rds_decode_af_a,
                                                         bta_rds_decode_af_b};

// While the method is unknown the handler only traces, so no entries are collected until a method
// is settled.
static void bta_rds_af_decode_in_use(tBTA_RDS_AF_CB *p_af, const UINT8 *p_pair) {
  UINT8 m = p_af->af_info.method;
  bta_rds_decode_af_act[m <= BTA_RDS_AF_M_B ? m : BTA_RDS_AF_M_U](p_af, p_pair);
}

/* Deduces the method from the held pairs and a new one, and keeps the new one: the method
 * in use changes only after six disagreeing deductions in a row. */
void bta_rds_deduce_method(tBTA_RDS_AF_CB *p_af, UINT8 byte1, UINT8 byte2) {
  UINT8 m = bta_rds_proc_sample(p_af, byte1, byte2);
  if (p_af->af_info.method == BTA_RDS_AF_M_U || p_af->af_info.method == m) {
    p_af->af_info.method = m;
    p_af->m_filter = 0;
  } else if (p_af->m_filter < 5) {
    p_af->m_filter++;
  } else {
    p_af->af_info.method = m;
    p_af->m_filter = 0;
    APPL_TRACE_DEBUG("new encoding method adopted: Method-%c", m == BTA_RDS_AF_M_B ? 'B' : 'A');
  }
  p_af->num_sample = 4;
}

/* A list that is complete (or due early) is reported once. */
static BOOLEAN bta_rds_af_due(tBTA_RDS_AF_CB *p_af) {
  if ((p_af->num_af != 0 && p_af->index == p_af->num_af && !p_af->af_ready) || p_af->pre_mature) {
    p_af->pre_mature = FALSE;
    p_af->af_ready = TRUE;
    return TRUE;
  }
  return FALSE;
}

void bta_rds_read_af(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp) {
  if (!bta_rds_blk_quality(BTA_RDS_BLK_C, p_grp[BTA_RDS_OFS_C], BTA_RDS_NO_ERR))
    return;
  tBTA_RDS_AF_CB *p_af = &p_cb->af_cb;
  const UINT8 *pair = p_grp + 7;
  UINT8 byte1 = pair[0], byte2 = pair[1];
  APPL_TRACE_DEBUG("AF byte1[%02x] btye2[%02x]", byte1, byte2);
  // A count of 1 promises no later pair to compare, so method A is set without deduction.
  if (byte1 == 225) {
    p_af->af_info.method = BTA_RDS_AF_M_A;
    bta_rds_decode_af_a(p_af, pair);
  } else if (bta_rds_af_count_code(byte1)) {
    // A header restarts the samples, the next pair fills them and the one after is the first to be
    // judged. With no method yet, (229, 10), (10, 20), (10, 30) settles on B at the third pair.
    p_af->first_grps[0] = byte1;
    p_af->first_grps[1] = byte2;
    p_af->num_sample = 2;
    bta_rds_af_decode_in_use(p_af, pair);
  } else if (p_af->num_sample < 4) {
    p_af->first_grps[p_af->num_sample] = byte1;
    p_af->first_grps[p_af->num_sample + 1] = byte2;
    p_af->num_sample = (UINT16)(p_af->num_sample + 2);
    bta_rds_af_decode_in_use(p_af, pair);
  } else {
    bta_rds_deduce_method(p_af, byte1, byte2);
    bta_rds_af_decode_in_use(p_af, pair);
  }
  if (bta_rds_af_due(p_af)) {
    APPL_TRACE_DEBUG("num_af = %d", p_af->af_info.num_af);
    tBTA_FM_RDS data;
    memset(&data, 0, sizeof(data));
    data.af_data = p_af->af_info;
    bta_rds_send_evt(p_cb, BTA_RDS_AF_EVT, &data);
  }
}

/* ---- Other networks ---- */

static void bta_rds_eon_send(tBTA_RDS_STR_CB *p_cb, UINT16 pi_on, tBTA_RDS_EON_CODE code,
                             tBTA_FM_RDS *p_data) {
  p_data->eon.pi_eon = pi_on;
  p_data->eon.sub_code = code;
  bta_rds_send_evt(p_cb, BTA_RDS_EON_EVT, p_data);
}

// Variants 0 to 3 carry two characters each, so variant 2 fills positions 4 and 5. Each call sends
// the name as far as it is known, as a pointer to the stored text.
static void bta_rds_eon_ps(tBTA_RDS_STR_CB *p_cb, UINT8 v, UINT16 pi_on, const UINT8 *p_c) {
  tBTA_RDS_EON_INFO *e = &p_cb->eon;
  if (pi_on != e->pi_code_on) {
    // Blanks keep the previous network's letters out of a name that arrives in pieces.
    memset(e->ps_on, ' ', sizeof(e->ps_on) - 1);
    e->ps_on[sizeof(e->ps_on) - 1] = 0;
  }
  e->ps_on[2 * v] = p_c[1];
  e->ps_on[2 * v + 1] = p_c[2];
  tBTA_FM_RDS data;
  memset(&data, 0, sizeof(data));
  data.eon.data.p_data = e->ps_on;
  bta_rds_eon_send(p_cb, pi_on, BTA_RDS_EON_PS, &data);
}

static void bta_rds_eon_af_a(tBTA_RDS_STR_CB *p_cb, UINT8, UINT16 pi_on, const UINT8 *p_c) {
  APPL_TRACE_DEBUG("Decoding EON:: AF method-A");
  tBTA_RDS_AF_CB *p_af = &p_cb->eon.af_on_cb;
  if (pi_on != p_cb->eon.pi_code_on)
    memset(p_af, 0, sizeof(*p_af));
  bta_rds_decode_af_a(p_af, p_c + 1);
  if (bta_rds_af_due(p_af)) {
    tBTA_FM_RDS data;
    memset(&data, 0, sizeof(data));
    data.eon.data.af_data = p_af->af_info;
    bta_rds_eon_send(p_cb, pi_on, BTA_RDS_EON_AF, &data);
  }
}

// These values are in units of 100 kHz, unlike the lists: code 10 gives 885, not 8850. The variant
// reaches only the trace, so variants 5 to 8 produce the same kind of event.
static void bta_rds_eon_mapped_freq(tBTA_RDS_STR_CB *p_cb, UINT8 v, UINT16 pi_on,
                                    const UINT8 *p_c) {
  APPL_TRACE_DEBUG("Decoding EON:: Mapped AF variant = %d", v);
  tBTA_FM_RDS data;
  memset(&data, 0, sizeof(data));
  data.eon.data.map_freq.tn_freq = (UINT16)(p_c[1] + 875);
  data.eon.data.map_freq.on_freq = (UINT16)(p_c[2] + 875);
  bta_rds_eon_send(p_cb, pi_on, BTA_RDS_EON_MAP_FREQ, &data);
}

static void bta_rds_eon_link(tBTA_RDS_STR_CB *p_cb, UINT8, UINT16 pi_on, const UINT8 *p_c) {
  APPL_TRACE_DEBUG("Decoding EON:: Linkage");
  // For example, 0xA512 gives la 1, eg 0, ils 1, lsn_ci 5 and lsn_li 0x12; bit 12 is not used.
  UINT16 c = (UINT16)(p_c[1] << 8 | p_c[2]);
  tBTA_FM_RDS data;
  memset(&data, 0, sizeof(data));
  data.eon.data.linkage.la = (c >> 15) & 1;
  data.eon.data.linkage.eg = (c >> 14) & 1;
  data.eon.data.linkage.ils = (c >> 13) & 1;
  data.eon.data.linkage.lsn_ci = (c >> 8) & 0x0F;
  data.eon.data.linkage.lsn_li = c & 0xFF;
  bta_rds_eon_send(p_cb, pi_on, BTA_RDS_EON_LINK, &data);
}

// The top five bits, 0 to 31, choose the name and bit 0 is the TA flag: 0x5001 gives row 10 and TA
// 1. One group makes two events, and data is cleared between them so that the name pointer does
// not carry over.
static void bta_rds_eon_pty_ta(tBTA_RDS_STR_CB *p_cb, UINT8, UINT16 pi_on, const UINT8 *p_c) {
  APPL_TRACE_DEBUG("Decoding EON:: PTY/TA");
  UINT16 c = (UINT16)(p_c[1] << 8 | p_c[2]);
  tBTA_FM_RDS data;
  memset(&data, 0, sizeof(data));
  data.eon.data.p_data = (const UINT8 *)ptystr[c >> 11][p_cb->rds_mode];
  bta_rds_eon_send(p_cb, pi_on, BTA_RDS_EON_PTY, &data);
  memset(&data, 0, sizeof(data));
  data.eon.data.ta = c & 1;
  bta_rds_eon_send(p_cb, pi_on, BTA_RDS_EON_TA, &data);
}

static void bta_rds_eon_pin(tBTA_RDS_STR_CB *p_cb, UINT8, UINT16 pi_on, const UINT8 *p_c) {
  APPL_TRACE_DEBUG("Decoding EON:: PIN");
  UINT16 c = (UINT16)(p_c[1] << 8 | p_c[2]);
  tBTA_FM_RDS data;
  memset(&data, 0, sizeof(data));
  // For example, 0x7C9E splits into day 15, hour 18 and minute 30.
  data.eon.data.pin.day = (UINT8)(c >> 11);
  data.eon.data.pin.hour = (UINT8)((c >> 6) & 0x1F);
  data.eon.data.pin.minute = (UINT8)(c & 0x3F);
  bta_rds_eon_send(p_cb, pi_on, BTA_RDS_EON_PIN, &data);
}

typedef void (*tBTA_RDS_EON_ACT)(tBTA_RDS_STR_CB *p_cb, UINT8 v, UINT16 pi_on, const UINT8 *p_c);
static const tBTA_RDS_EON_ACT bta_rds_eon_action[16] = {
    bta_rds_eon_ps,          bta_rds_eon_ps,          bta_rds_eon_ps,
    bta_rds_eon_ps,          bta_rds_eon_af_a,        bta_rds_eon_mapped_freq,
    bta_rds_eon_mapped_freq, bta_rds_eon_mapped_freq, bta_rds_eon_mapped_freq,
    NULL,                    NULL,                    NULL,
    bta_rds_eon_link,        bta_rds_eon_pty_ta,      bta_rds_eon_pin,
    NULL,
};

void bta_rds_read_eon(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp) {
  if (!bta_rds_blk_quality(BTA_RDS_BLK_C, p_grp[BTA_RDS_OFS_C], BTA_RDS_NO_ERR) ||
      !bta_rds_blk_quality(BTA_RDS_BLK_D, p_grp[BTA_RDS_OFS_D], BTA_RDS_NO_ERR) ||
      !(p_cb->rds_mask & BTA_RDS_FEAT_EON))
    return;
  APPL_TRACE_DEBUG("Decoding EON");
  UINT8 v = p_grp[5] & 0x0F;
  UINT16 pi_on = bta_rds_blk16(p_grp, BTA_RDS_OFS_D);
  if (bta_rds_eon_action[v] != NULL)
    bta_rds_eon_action[v](p_cb, v, pi_on, p_grp + BTA_RDS_OFS_C);
  // Stored after the handler has run, since handlers compare the new PI with the previous group's
  // to notice a change of network.
  p_cb->eon.pi_code_on = pi_on;
}

void bta_rds_read_eon_ta(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp) {
  if (!bta_rds_blk_quality(BTA_RDS_BLK_D, p_grp[BTA_RDS_OFS_D], BTA_RDS_NO_ERR))
    return;
  tBTA_RDS_EON_INFO *e = &p_cb->eon;
  UINT16 pi_on = bta_rds_blk16(p_grp, BTA_RDS_OFS_D);
  // Bit 3 moves to bit 4 and bit 4 to bit 0: 0x08 gives 0x10, 0x10 gives 0x01 and 0x18 gives 0x11.
  UINT8 flags = (UINT8)((((p_grp[5] >> 3) & 1) << 4) | ((p_grp[5] >> 4) & 1));
  if (pi_on != e->pi_on_B) {
    e->pi_on_B = pi_on;
    e->ta_tp = flags;
    e->ta_tp_filter = 1;
  } else if (flags != e->ta_tp) {
    e->ta_tp = flags;
    e->ta_tp_filter = 1;
  } else if ((p_cb->rds_mask & BTA_RDS_FEAT_EON) && e->ta_tp_filter != 0) {
    e->ta_tp_filter++;
    APPL_TRACE_DEBUG("EON TA/TP flag delayed for %d groups", e->ta_tp_filter);
    if (e->ta_tp_filter >= 3) {
      tBTA_FM_RDS data;
      memset(&data, 0, sizeof(data));
      data.eon.data.ta_tp = flags;
      bta_rds_eon_send(p_cb, e->pi_on_B, BTA_RDS_EON_TA_B, &data);
      e->ta_tp_filter = 0;
    }
  }
}
