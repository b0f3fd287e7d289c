/* RDS decoder: the tuned programme's data (PI, PTY, traffic flags, DI and music/speech, PS,
 * PTYN, RadioText, PIN, clock time) and the character repertoire announcements. */
#include <string.h>

#include "bta/fm/bta_rds_int.h"
#include "include/bt_trace.h"

/* Programme type names by PTY and by mode (RDS, RBDS). */
const char ptystr[32][2][9] = {
    {"None    ", "None    "}, {"News    ", "News    "}, {"Affairs ", "Inform  "},
    {"Info    ", "Sports  "}, {"Sport   ", "Talk    "}, {"Educate ", "Rock    "},
    {"Drama   ", "Cls_rock"}, {"Culture ", "Adlt_Hit"}, {"Science ", "Soft_Rck"},
    {"Varied  ", "Top_40  "}, {"Pop_M   ", "Country "}, {"Rock_M  ", "Oldies  "},
    {"Easy_M  ", "Soft    "}, {"Light_M ", "Nostalga"}, {"Classics", "Jazz    "},
    {"Other_M ", "classicl"}, {"Weather ", "R_&_B   "}, {"Finance ", "Soft_R&B"},
    {"Children", "Language"}, {"Social  ", "Rel_musc"}, {"Religion", "REL_TALK"},
    {"Phone_In", "Persnlty"}, {"Travel  ", "Public  "}, {"Leisure ", "College "},
    {"Jazz    ", "        "}, {"Country ", "        "}, {"National", "        "},
    {"Oldies  ", "        "}, {"Folk_M  ", "        "}, {"Document", "Weather "},
    {"TEST    ", "Test    "}, {"Alarm_! ", "ALERT_! "},
};

/* A value reported only on its third consecutive reception: TRUE when it is to be reported
 * now. */
template <typename T>
static BOOLEAN bta_rds_confirm(T *p_held, T v, UINT8 *p_cnt) {
  // filter_cnt 0 means nothing is pending, because the held value has already been reported. A
  // different value replaces the held one and restarts the count at 1. For example, after 5 was
  // reported, receiving 10, 10, 10 takes the count to 1, 2 and 3. The third call returns TRUE and
  // resets the count to 0, so further 10s stay silent. A stray value in between restarts the run.
  if (v != *p_held) {
    *p_held = v;
    *p_cnt = 1;
    return FALSE;
  }
  if (*p_cnt == 0)
    return FALSE;
  if (++*p_cnt > 2) {
    *p_cnt = 0;
    return TRUE;
  }
  return FALSE;
}

/* A character pair in a text's first segment may announce the repertoire instead: TRUE when it
 * does (and it is reported). */
static BOOLEAN bta_rds_chk_rptor(tBTA_RDS_STR_CB *p_cb, UINT8 c1, UINT8 c2) {
  tBTA_RDS_RPTOR_SET set;
  // Both characters must match. Any other pair falls through to FALSE, and the caller goes on to
  // treat it as text. There is no repeat filter here, so each reception of an announcement is
  // reported again.
  if (c1 == 0x0F && c2 == 0x0F)
    set = BTA_RDS_RPTOR_SI;
  else if (c1 == 0x0E && c2 == 0x0E)
    set = BTA_RDS_RPTOR_SO;
  else if (c1 == 0x1B && c2 == 0x6E)
    set = BTA_RDS_RPTOR_LS2;
  else
    return FALSE;
  p_cb->rpoir_type = set;
  tBTA_FM_RDS data;
  memset(&data, 0, sizeof(data));
  data.rptor_set = set;
  bta_rds_send_evt(p_cb, BTA_RDS_RPTOR_EVT, &data);
  return TRUE;
}

void bta_rds_read_pi_code(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp, UINT8 version) {
  BOOLEAN a_clean = bta_rds_blk_quality(BTA_RDS_BLK_A, p_grp[BTA_RDS_OFS_A], BTA_RDS_NO_ERR);
  UINT16 pi;
  // Groups of version 0x0A take the PI from block A alone. An unclean block skips the group and
  // leaves the confirmation count as it was.
  if (version == 0x0A) {
    if (!a_clean)
      return;
    pi = bta_rds_blk16(p_grp, BTA_RDS_OFS_A);
  } else {
    // In the other version block C can supply the PI too, so it serves as the fallback when block
    // A is unclean or reads 0.
    pi = a_clean ? bta_rds_blk16(p_grp, BTA_RDS_OFS_A) : 0;
    if (pi == 0 && bta_rds_blk_quality(BTA_RDS_BLK_C, p_grp[BTA_RDS_OFS_C], BTA_RDS_NO_ERR) &&
        bta_rds_blk16(p_grp, BTA_RDS_OFS_C) != 0)
      pi = bta_rds_blk16(p_grp, BTA_RDS_OFS_C);
  }
  if (bta_rds_confirm(&p_cb->pi_code, pi, &p_cb->filter_cnt[1])) {
    tBTA_FM_RDS data;
    memset(&data, 0, sizeof(data));
    data.pi_code = pi;
    bta_rds_send_evt(p_cb, BTA_RDS_PI_EVT, &data);
  }
}

void bta_rds_read_pty(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp) {
  // The five bits straddle two bytes: the top two are the low bits of p_grp[4], the other three
  // the high bits of p_grp[5]. With 0x01 and 0x40 this gives (1 << 3) | 2 = 10, "Pop_M" in column
  // 0 of ptystr. The result cannot exceed 31, so it fits the table's first index; rds_mode must be
  // 0 or 1 for the second.
  UINT8 pty = (UINT8)(((p_grp[4] & 0x03) << 3) | (p_grp[5] >> 5));
  if (bta_rds_confirm(&p_cb->pty, pty, &p_cb->filter_cnt[2])) {
    APPL_TRACE_DEBUG("PTY = %02x rds_mode = %02x [%s]", pty, p_cb->rds_mode,
                     ptystr[pty][p_cb->rds_mode]);
    tBTA_FM_RDS data;
    memset(&data, 0, sizeof(data));
    data.pty.pty_val = pty;
    data.pty.p_str = ptystr[pty][p_cb->rds_mode];
    bta_rds_send_evt(p_cb, BTA_RDS_PTY_EVT, &data);
  }
}

void bta_rds_read_tp_ta(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp, UINT8 g_type) {
  UINT8 tp = (p_grp[4] >> 2) & 0x01;
  UINT8 v;
  // Only these group types are read for a TA bit, which goes to bit 4 of the value while TP sits
  // in bit 0. Other groups carry over the held TA, so they do not break a run being confirmed:
  // held 0x10 and a group with TP set give 0x11. A held 0xFF means nothing was received yet, and
  // TA then starts as 0.
  if (g_type == 0x0A || g_type == 0x0B || g_type == 0xFB)
    v = (UINT8)((((p_grp[5] >> 4) & 0x01) << 4) | tp);
  else if (p_cb->ta_tp == 0xFF)
    v = tp;
  else
    v = (UINT8)((p_cb->ta_tp & 0xF0) | tp);
  if (bta_rds_confirm(&p_cb->ta_tp, v, &p_cb->filter_cnt[3])) {
    APPL_TRACE_DEBUG("TA bit is %s", (v & BTA_RDS_TA_BIT) ? "ON" : "OFF");
    APPL_TRACE_DEBUG("TP bit is %s", (v & BTA_RDS_TP_BIT) ? "ON" : "OFF");
    tBTA_FM_RDS data;
    memset(&data, 0, sizeof(data));
    data.ta_tp = v;
    bta_rds_send_evt(p_cb, BTA_RDS_TP_EVT, &data);
  }
}

static void bta_rds_di_confirm(tBTA_RDS_STR_CB *p_cb) {
  // A count of 0 means the present DI value was already reported or no change is pending.
  // Otherwise this works like bta_rds_confirm, except that the caller sets the count to 1 when the
  // value changes.
  if (p_cb->filter_cnt[4] == 0)
    return;
  if (++p_cb->filter_cnt[4] > 2) {
    tBTA_FM_RDS data;
    memset(&data, 0, sizeof(data));
    data.data8 = p_cb->di;
    bta_rds_send_evt(p_cb, BTA_RDS_DI_EVT, &data);
    p_cb->filter_cnt[4] = 0;
  }
}

// DI arrives one bit per group, and di_flag records which of the four bits have been seen.
// Starting from di, di_flag and count 0, the bits 1, 0, 0, 0 at addresses 0 to 3 first set di to 8
// with count 1. The fourth group completes di_flag to 0x0F and raises the count to 2. An agreeing
// bit in the next group raises it to 3, and 8 is reported.
void bta_rds_read_di_ms(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp) {
  UINT8 k = (UINT8)(3 - (p_grp[5] & 0x03)); /* address 0 carries d3 */
  UINT8 bit = (UINT8)(1 << k);
  UINT8 b = (p_grp[5] >> 2) & 0x01;
  if (p_cb->di_flag == 0x0F && ((p_cb->di >> k) & 1) == b) {
    bta_rds_di_confirm(p_cb);
  } else {
    UINT8 cmp;
    if (p_cb->di_flag & bit) {
      p_cb->di_flag = bit; /* a new round */
      cmp = 0;
    } else {
      p_cb->di_flag |= bit;
      cmp = p_cb->di;
    }
    UINT8 v = (UINT8)((p_cb->di & ~bit) | (b << k));
    APPL_TRACE_DEBUG(" update DI[%02x] = %s p_cb->di_flag = %02x", k, b ? "1" : "0",
                     p_cb->di_flag);
    if (v != cmp) {
      p_cb->di = v;
      p_cb->filter_cnt[4] = 1;
    } else if (p_cb->di_flag == 0x0F) {
      bta_rds_di_confirm(p_cb);
    }
  }
  tBTA_RDS_M_S ms = (p_grp[5] & 0x08) ? BTA_RDS_MUSIC : BTA_RDS_SPEECH;
  if (bta_rds_confirm(&p_cb->m_s, ms, &p_cb->filter_cnt[5])) {
    tBTA_FM_RDS data;
    memset(&data, 0, sizeof(data));
    data.m_s = ms;
    bta_rds_send_evt(p_cb, BTA_RDS_MS_EVT, &data);
  }
}

void bta_rds_read_ps(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp, UINT8 g_type) {
  if (!bta_rds_blk_quality(BTA_RDS_BLK_D, p_grp[BTA_RDS_OFS_D], BTA_RDS_2BIT_ERR))
    return;
  UINT8 c = p_grp[5] & 0x03;
  UINT8 c1 = p_grp[10], c2 = p_grp[11];
  if (c == 0 && bta_rds_chk_rptor(p_cb, c1, c2))
    return;
  // Once the name is complete, a repeated pair from the same group type changes nothing, so the
  // name is not reported again.
  if (p_cb->ps_flag == 0xFF && p_cb->ps[2 * c] == c1 && p_cb->ps[2 * c + 1] == c2 &&
      g_type == p_cb->ps_gtype)
    return;
  // A changed pair after a complete name, or a different group type, starts a new name. Clearing
  // everything keeps old and new segments from being mixed, and the next event waits until all
  // four have arrived.
  if (p_cb->ps_flag == 0xFF || p_cb->ps_gtype != g_type) {
    memset(p_cb->ps, 0, sizeof(p_cb->ps));
    p_cb->ps_flag = 0;
    p_cb->ps_gtype = g_type;
  }
  p_cb->ps[2 * c] = c1;
  p_cb->ps[2 * c + 1] = c2;
  // Each segment owns two flag bits, one per character: segment 2 fills ps[4] and ps[5] and sets
  // 0x30. Four segments make 0xFF.
  p_cb->ps_flag |= (UINT8)(0x03 << (2 * c));
  APPL_TRACE_DEBUG("p_cb->ps[%02x]=%c p_cb->ps[%02x]=%c ", 2 * c, c1, 2 * c + 1, c2);
  APPL_TRACE_DEBUG("ps_flag = %02x", p_cb->ps_flag);
  if (p_cb->ps_flag == 0xFF) {
    tBTA_FM_RDS data;
    memset(&data, 0, sizeof(data));
    // The event points into the control block rather than at a copy, and a later group may clear
    // or overwrite that text.
    data.p_data = p_cb->ps;
    bta_rds_send_evt(p_cb, BTA_RDS_PS_EVT, &data);
  }
}

/* One PTYN block: two characters at positions pos, pos + 1. */
static void bta_rds_ptyn_blk(tBTA_RDS_STR_CB *p_cb, UINT8 pos, UINT8 c1, UINT8 c2) {
  if (p_cb->ptyn[pos] == c1 && p_cb->ptyn[pos + 1] == c2)
    return;
  // A pair that differs from a complete name begins a new one, so the old characters are dropped
  // and all four pairs must be collected again before the next event.
  if (p_cb->ptyn_flag == 0xFF) {
    memset(p_cb->ptyn, 0, sizeof(p_cb->ptyn));
    p_cb->ptyn_flag = 0;
  }
  p_cb->ptyn[pos] = c1;
  p_cb->ptyn[pos + 1] = c2;
  p_cb->ptyn_flag |= (UINT8)(0x03 << pos);
  APPL_TRACE_DEBUG("Update PTYN[%02x][%02x] = [%c%c]", pos, pos + 1, c1, c2);
  APPL_TRACE_DEBUG("ptyn_flag  = [%02x]", p_cb->ptyn_flag);
  if (p_cb->ptyn_flag == 0xFF) {
    tBTA_FM_RDS data;
    memset(&data, 0, sizeof(data));
    data.p_data = p_cb->ptyn;
    bta_rds_send_evt(p_cb, BTA_RDS_PTYN_EVT, &data);
  }
}

void bta_rds_read_ptyn(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp) {
  UINT8 a = p_grp[5] & 0x01;
  // Blocks C and D are judged separately, so a bad one does not cost the other. Address 1 puts
  // block C at positions 4 and 5 and block D at 6 and 7. Quality is tested first, so that a badly
  // received block cannot announce a repertoire.
  if (bta_rds_blk_quality(BTA_RDS_BLK_C, p_grp[BTA_RDS_OFS_C], BTA_RDS_2BIT_ERR) &&
      !(a == 0 && bta_rds_chk_rptor(p_cb, p_grp[7], p_grp[8])))
    bta_rds_ptyn_blk(p_cb, (UINT8)(4 * a), p_grp[7], p_grp[8]);
  if (bta_rds_blk_quality(BTA_RDS_BLK_D, p_grp[BTA_RDS_OFS_D], BTA_RDS_2BIT_ERR) &&
      !(a == 0 && bta_rds_chk_rptor(p_cb, p_grp[10], p_grp[11])))
    bta_rds_ptyn_blk(p_cb, (UINT8)(4 * a + 2), p_grp[10], p_grp[11]);
}

/* Whether a RadioText block may replace the pair at pos: a better reception replaces a worse
 * one, and the same pair received again at the same state raises its confidence. */
static BOOLEAN bta_rds_cmp_blk_quality(tBTA_RDS_STR_CB *p_cb, UINT8 pos, UINT8 ctrl, UINT8 c1,
                                       UINT8 c2) {
  tBTA_RDS_QUALITY q = bta_rds_blk_state(ctrl);
  UINT8 *d = &p_cb->rt_dscptor[pos / 2];
  // A lower state is a better reception. Say the pair is held at 2: the same pair at state 2
  // lowers the descriptor to 1, after which a different pair at state 2 is refused. At equal
  // states a different pair does replace the held one, and the descriptor stays as it is.
  if (q > *d)
    return FALSE;
  if (q < *d) {
    *d = q;
  } else if (q != 0 && p_cb->rt[pos] == c1 && p_cb->rt[pos + 1] == c2) {
    *d = (UINT8)(q - 1);
  }
  return TRUE;
}

/* Stores a taken pair; a carriage return ends the text: it is stored as 0 and the blocks after
 * it (from bits `from_c` and `from_d` on) count as received. */
static void bta_rds_rt_store(tBTA_RDS_STR_CB *p_cb, UINT8 pos, UINT8 c1, UINT8 c2, UINT8 from_c,
                             UINT8 from_d) {
  BOOLEAN end = c1 == 0x0D || c2 == 0x0D;
  p_cb->rt[pos] = c1 == 0x0D ? 0 : c1;
  p_cb->rt[pos + 1] = c2 == 0x0D ? 0 : c2;
  // Bits 0 to 15 of rt_flag stand for the block C pairs and bits 16 to 31 for the block D pairs. A
  // carriage return in block D of segment 3 of a 2A group sets bits 4 to 15 and 19 to 31, so the
  // text can complete without segments that will not be sent.
  if (end) {
    for (UINT8 i = from_c; i < 16; i++)
      p_cb->rt_flag |= (UINT32)1 << i;
    for (UINT8 i = from_d; i < 32; i++)
      p_cb->rt_flag |= (UINT32)1 << i;
  }
}

void bta_rds_read_rt(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp, UINT8 g_type) {
  UINT8 s = p_grp[5] & 0x0F;
  UINT8 toggle = p_grp[5] & 0x10;
  // A flipped toggle bit announces a new text. The buffer is filled with spaces because partial
  // texts are reported too, and gaps then read as blanks before the final 0. Descriptors of 0xFF
  // let the first acceptable block in at each position.
  if (toggle != p_cb->rt_toggle) {
    p_cb->rt_toggle = toggle;
    p_cb->rt_flag = 0;
    memset(p_cb->rt, ' ', sizeof(p_cb->rt) - 1);
    p_cb->rt[sizeof(p_cb->rt) - 1] = 0;
    memset(p_cb->rt_dscptor, 0xFF, sizeof(p_cb->rt_dscptor));
  }
  BOOLEAN taken = FALSE;
  // A 2A group carries four characters, so segment s starts at 4 * s, with block C holding the
  // first pair and block D the second.
  if (g_type == 0x2A) {
    UINT8 ctrl = p_grp[BTA_RDS_OFS_C];
    UINT8 c1 = p_grp[7], c2 = p_grp[8];
    UINT8 pos = (UINT8)(4 * s);
    if (bta_rds_blk_quality(BTA_RDS_BLK_C, ctrl, BTA_RDS_2BIT_ERR) &&
        !(s == 0 && bta_rds_chk_rptor(p_cb, c1, c2))) {
      if (bta_rds_cmp_blk_quality(p_cb, pos, ctrl, c1, c2)) {
        APPL_TRACE_DEBUG("Update RT Blk_C[%c%c]", c1, c2);
        p_cb->rt_flag |= (UINT32)1 << s;
        bta_rds_rt_store(p_cb, pos, c1, c2, s, (UINT8)(16 + s));
        taken = TRUE;
      } else {
        APPL_TRACE_DEBUG("Not Update RT string 2A: Block C");
      }
    }
    ctrl = p_grp[BTA_RDS_OFS_D];
    c1 = p_grp[10];
    c2 = p_grp[11];
    pos = (UINT8)(4 * s + 2);
    if (bta_rds_blk_quality(BTA_RDS_BLK_D, ctrl, BTA_RDS_2BIT_ERR)) {
      if (bta_rds_cmp_blk_quality(p_cb, pos, ctrl, c1, c2)) {
        APPL_TRACE_DEBUG("Update RT Blk_D[%c%c]", c1, c2);
        p_cb->rt_flag |= (UINT32)1 << (16 + s);
        bta_rds_rt_store(p_cb, pos, c1, c2, (UINT8)(s + 1), (UINT8)(16 + s));
        taken = TRUE;
      } else {
        APPL_TRACE_DEBUG("Not Update RT string 2A: Block D");
      }
    }
  } else {
    UINT8 ctrl = p_grp[BTA_RDS_OFS_D];
    UINT8 c1 = p_grp[10], c2 = p_grp[11];
    UINT8 pos = (UINT8)(2 * s);
    if (bta_rds_blk_quality(BTA_RDS_BLK_D, ctrl, BTA_RDS_2BIT_ERR)) {
      if (s == 0 && bta_rds_chk_rptor(p_cb, c1, c2))
        return;
      if (bta_rds_cmp_blk_quality(p_cb, pos, ctrl, c1, c2)) {
        APPL_TRACE_DEBUG("Update RT G_2B [%c%c]", c1, c2);
        // This group type brings only one pair per segment, at 2 * s. Setting both of the
        // segment's bits lets the same 0xFFFFFFFF test detect completion after 16 segments.
        p_cb->rt_flag |= ((UINT32)1 << s) | ((UINT32)1 << (16 + s));
        bta_rds_rt_store(p_cb, pos, c1, c2, s, (UINT8)(16 + s));
        taken = TRUE;
      } else {
        APPL_TRACE_DEBUG("Not Update RT string 2B: Block D");
      }
    }
  }
  // One event covers both blocks of a group, and it is sent for partial texts as well. A repeated
  // pair that is accepted again also leads to an event, so the receiver should use the complete
  // field to recognise a finished text.
  if (!taken)
    return;
  APPL_TRACE_DEBUG("updating segment %d, rt_flag = 0x%08x", s, p_cb->rt_flag);
  tBTA_FM_RDS data;
  memset(&data, 0, sizeof(data));
  data.rt.p_data = p_cb->rt;
  data.rt.g_type = g_type;
  data.rt.complete = p_cb->rt_flag == 0xFFFFFFFF;
  bta_rds_send_evt(p_cb, BTA_RDS_RT_EVT, &data);
}

void bta_rds_read_pin(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp) {
  if (!bta_rds_blk_quality(BTA_RDS_BLK_D, p_grp[BTA_RDS_OFS_D], BTA_RDS_2BIT_ERR))
    return;
  tBTA_RDS_PIN pin;
  // Day, hour and minute take 5, 5 and 6 bits. Bytes 0x7C and 0x9E give day 15, hour (4 << 2) | 2
  // = 18 and minute 30.
  pin.day = (UINT8)(p_grp[10] >> 3);
  pin.hour = (UINT8)(((p_grp[10] & 0x07) << 2) | (p_grp[11] >> 6));
  pin.minute = (UINT8)(p_grp[11] & 0x3F);
  if (pin.day == p_cb->pin.day && pin.hour == p_cb->pin.hour && pin.minute == p_cb->pin.minute)
    return;
  // Values out of range are dropped before being stored, so the last good PIN stays the one that
  // later groups are compared with.
  if (pin.day < 1 || pin.day > 31 || pin.hour >= 24 || pin.minute >= 60)
    return;
  p_cb->pin = pin;
  tBTA_FM_RDS data;
  memset(&data, 0, sizeof(data));
  data.pin = pin;
  bta_rds_send_evt(p_cb, BTA_RDS_PIN_EVT, &data);
}

void bta_rds_read_ct(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp) {
  // Both blocks are required because the hour straddles them: its top bit is the lowest bit of
  // block C.
  if (!bta_rds_blk_quality(BTA_RDS_BLK_C, p_grp[BTA_RDS_OFS_C], BTA_RDS_2BIT_ERR) ||
      !bta_rds_blk_quality(BTA_RDS_BLK_D, p_grp[BTA_RDS_OFS_D], BTA_RDS_2BIT_ERR))
    return;
  tBTA_RDS_CT ct;
  // The day number has 17 bits, two from block B and 15 from block C. With those two bits at 1,
  // block C at 0xCCF1 and block D at 0x5742, the day is 32768 + 26232 = 59000, the time 21:29,
  // sense 0 and offset 2.
  ct.day = ((UINT32)(p_grp[5] & 0x03) << 15) | (bta_rds_blk16(p_grp, BTA_RDS_OFS_C) >> 1);
  ct.hour = (UINT8)(((p_grp[8] & 0x01) << 4) | (p_grp[10] >> 4));
  ct.minute = (UINT8)(((p_grp[10] & 0x0F) << 2) | (p_grp[11] >> 6));
  ct.sense = (p_grp[11] >> 5) & 0x01;
  ct.offset = p_grp[11] & 0x1F;
  // Unlike the PIN, the time is not compared with the stored one, so each group that passes the
  // quality checks is reported at once.
  p_cb->ct = ct;
  tBTA_FM_RDS data;
  memset(&data, 0, sizeof(data));
  data.ct = ct;
  bta_rds_send_evt(p_cb, BTA_RDS_CT_EVT, &data);
}
