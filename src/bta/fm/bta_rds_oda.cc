/* RDS decoder: open data applications announced in group 3A and their data groups (traffic
 * message channel reported apart, RadioText Plus decoded into tags), transparent data
 * channels, slow labelling codes and emergency warnings. */
#include <string.h>

#include "bta/fm/bta_rds_int.h"
#include "include/bt_trace.h"

// Both identifiers select the same event, so the TMC feature bit, not the ODA one, decides whether
// the application sees these groups.
static BOOLEAN bta_rds_is_tmc(UINT16 aid) {
  return aid == BTA_RDS_AID_TMC || aid == BTA_RDS_AID_TMC2;
}

// The pointer leads into the control block, so it holds only until the slot is overwritten or the
// decoder is reset. A free slot has grp_type 0, which no dispatched group can match because type 0
// is dropped earlier.
const tBTA_RDS_ODA_REG *bta_rds_find_oda(const tBTA_RDS_STR_CB *p_cb, UINT8 g_type) {
  for (const tBTA_RDS_ODA_REG &r : p_cb->oda_reg)
    if (r.grp_type == g_type)
      return &r;
  return NULL;
}

void bta_rds_read_oda_aid(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp) {
  // Block D carries the application identifier and must be error free; block C, the system
  // information, may have been corrected.
  if (!bta_rds_blk_quality(BTA_RDS_BLK_D, p_grp[BTA_RDS_OFS_D], BTA_RDS_NO_ERR) ||
      !bta_rds_blk_quality(BTA_RDS_BLK_C, p_grp[BTA_RDS_OFS_C], BTA_RDS_3BIT_ERR))
    return;
  UINT8 app_grp = p_grp[5] & 0x1F;
  if (app_grp == 0)
    return;
  UINT8 grp_num = app_grp >> 1;
  // The low 5 bits of block B hold the group number and a version bit. For example 0x16 gives
  // number 11 and version A, so the code is 0xBA, the form bta_fm_get_group_type returns.
  UINT8 code = (UINT8)((grp_num << 4) | ((app_grp & 1) ? 0x0B : 0x0A));
  APPL_TRACE_DEBUG("%s with grp_type = %02x", (app_grp & 1) ? "Type B" : "Type A", code);
  if (grp_num < 3 || grp_num > 13)
    return;
  UINT16 aid = bta_rds_blk16(p_grp, BTA_RDS_OFS_D);
  tBTA_RDS_ODA_REG *p_reg = NULL;
  // Slots fill from the front and are emptied only all together, so the first free slot proves
  // that this group type has none yet. A repeated announcement reuses its slot and replaces the
  // identifier.
  for (tBTA_RDS_ODA_REG &r : p_cb->oda_reg) {
    if (r.grp_type == 0 || r.grp_type == code) {
      p_reg = &r;
      break;
    }
  }
  if (p_reg == NULL) {
    APPL_TRACE_DEBUG("Max ODA number reached or AID for group [%02x] is %d", code, aid);
    return;
  }
  p_reg->aid = aid;
  p_reg->grp_type = code;
  APPL_TRACE_DEBUG("ODA group_type = %02x AID = %04x", code, aid);
  // Both cases keep their slot. Identifier 0 makes the dispatcher treat the group type as having
  // no application, so 5A, for instance, goes back to transparent data.
  if (aid == 0 || aid == BTA_RDS_AID_RTPLUS)
    return;
  tBTA_FM_RDS data;
  memset(&data, 0, sizeof(data));
  data.oda.aid = aid;
  // Type 0x3A tells the receiver that sys_info is the valid union member; data groups carry their
  // own type and use msg_body.
  data.oda.grp_type = 0x3A;
  data.oda.data_info.sys_info = bta_rds_blk16(p_grp, BTA_RDS_OFS_C);
  bta_rds_send_evt(p_cb, bta_rds_is_tmc(aid) ? BTA_RDS_TMC_EVT : BTA_RDS_ODA_EVT, &data);
}

void bta_rds_read_seg_data(const UINT8 *p_grp, tBTA_RDS_SEG_DATA *p_seg) {
  p_seg->data_5b = p_grp[5] & 0x1F;
  /* In version B groups the third block repeats the PI. */
  p_seg->data_16b_1 = (p_grp[4] & 0x08) ? 0 : bta_rds_blk16(p_grp, BTA_RDS_OFS_C);
  p_seg->data_16b_2 = bta_rds_blk16(p_grp, BTA_RDS_OFS_D);
}

void bta_rds_read_oda(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp, UINT8 g_type, UINT16 aid) {
  // Without the RadioText Plus feature, these groups go out undecoded as ODA events.
  if (aid == BTA_RDS_AID_RTPLUS && (p_cb->rds_mask & BTA_RDS_FEAT_RTP)) {
    bta_rds_read_rtplus(p_cb, p_grp);
    return;
  }
  tBTA_FM_RDS data;
  memset(&data, 0, sizeof(data));
  data.oda.aid = aid;
  data.oda.grp_type = g_type;
  bta_rds_read_seg_data(p_grp, &data.oda.data_info.msg_body);
  bta_rds_send_evt(p_cb, bta_rds_is_tmc(aid) ? BTA_RDS_TMC_EVT : BTA_RDS_ODA_EVT, &data);
}

static BOOLEAN bta_rds_rtp_item(UINT8 content) {
  return content >= 1 && content <= 11;
}

// Moving the later tags down keeps the used slots contiguous from index 0, which the search in
// bta_rds_rtp_add_newtag relies on.
static void bta_rds_rtp_delete(tBTA_RDS_RTP *p_rtp, int i) {
  if (p_rtp->tag_num > 0)
    p_rtp->tag_num--;
  for (int j = i; j < BTA_RDS_RTP_MAX_TAGS - 1; j++)
    p_rtp->tag[j] = p_rtp->tag[j + 1];
  memset(&p_rtp->tag[BTA_RDS_RTP_MAX_TAGS - 1], 0, sizeof(p_rtp->tag[0]));
}

void bta_rds_rtp_add_newtag(tBTA_RDS_RTP *p_rtp, UINT8 content, UINT8 start, UINT8 len,
                            UINT8 ch) {
  APPL_TRACE_DEBUG("content = %02x start = %02x len = %02x", content, start, len);
  if (content == 0)
    return;
  for (int i = 0; i < BTA_RDS_RTP_MAX_TAGS; i++) {
    tBTA_RDS_RTP_TAG *t = &p_rtp->tag[i];
    // Content type 0 is refused above, so an all-zero slot is free, and reaching it means no
    // earlier tag has this type. With six other types stored, the new tag is dropped.
    if (t->content_type == 0 && t->start == 0 && t->len == 0) {
      t->content_type = content;
      t->start = start;
      t->len = len;
      p_rtp->tag_num++;
      return;
    }
    if (t->content_type != content)
      continue;
    if (t->start == start && t->len == len)
      return;
    t->start = start;
    t->len = len;
    // A tag of length 0 that points at a blank carries no text: it withdraws the stored tag of its
    // type.
    if (ch == ' ' && len == 0) {
      bta_rds_rtp_delete(p_rtp, i);
      if (bta_rds_rtp_item(content)) {
        /* The item has ended: its other tags go too. */
        for (int j = 0; j < BTA_RDS_RTP_MAX_TAGS; j++)
          if (bta_rds_rtp_item(p_rtp->tag[j].content_type))
            bta_rds_rtp_delete(p_rtp, j);
      }
    }
    return;
  }
}

void bta_rds_read_rtplus(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp) {
  tBTA_RDS_RTP *p_rtp = &p_cb->rtp_cb;
  UINT8 toggle = (p_grp[5] >> 4) & 0x01;
  // A flipped toggle bit makes all stored tags obsolete. The clearing also wipes the toggle and
  // running fields, so both are set after it.
  if (toggle != p_rtp->tag_toggle) {
    memset(p_rtp, 0, sizeof(*p_rtp));
    p_rtp->tag_toggle = toggle;
  }
  p_rtp->running = (p_grp[5] >> 3) & 0x01;
  if (bta_rds_blk_quality(BTA_RDS_BLK_C, p_grp[BTA_RDS_OFS_C], BTA_RDS_NO_ERR) &&
      bta_rds_blk_quality(BTA_RDS_BLK_D, p_grp[BTA_RDS_OFS_D], BTA_RDS_NO_ERR)) {
    // Two tags are packed across the block boundaries. With the low 3 bits of block B zero, C =
    // 0x200E and D = 0x2245, the first is type 1, start 0, length 7 and the second type 4, start
    // 18, length 5. The second length has only 5 bits, so it ends at 31.
    UINT8 c1 = (UINT8)(((p_grp[5] & 0x07) << 3) | (p_grp[7] >> 5));
    UINT8 s1 = (UINT8)(((p_grp[7] & 0x1F) << 1) | (p_grp[8] >> 7));
    UINT8 l1 = (UINT8)((p_grp[8] >> 1) & 0x3F);
    UINT8 c2 = (UINT8)(((p_grp[8] & 0x01) << 5) | (p_grp[10] >> 3));
    UINT8 s2 = (UINT8)(((p_grp[10] & 0x07) << 3) | (p_grp[11] >> 5));
    UINT8 l2 = (UINT8)(p_grp[11] & 0x1F);
    // Starts are 6-bit values, 0 to 63, so they stay inside the 65-byte text buffer.
    bta_rds_rtp_add_newtag(p_rtp, c1, s1, l1, p_cb->rt[s1]);
    bta_rds_rtp_add_newtag(p_rtp, c2, s2, l2, p_cb->rt[s2]);
  }
  tBTA_FM_RDS data;
  memset(&data, 0, sizeof(data));
  data.rtplus = *p_rtp;
  // The event follows each group, even if blocks C and D were rejected and only the running flag
  // was updated.
  bta_rds_send_evt(p_cb, BTA_RDS_RTP_EVT, &data);
}

void bta_rds_read_tdc(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp, UINT8 version) {
  UINT8 c = p_grp[BTA_RDS_OFS_C];
  if (!bta_rds_blk_quality(BTA_RDS_BLK_D, p_grp[BTA_RDS_OFS_D], BTA_RDS_NO_ERR) ||
      !(bta_rds_blk_quality(BTA_RDS_BLK_C, c, BTA_RDS_3BIT_ERR) ||
        bta_rds_blk_quality(BTA_RDS_BLK_CX, c, BTA_RDS_3BIT_ERR)))
    return;
  tBTA_FM_RDS data;
  memset(&data, 0, sizeof(data));
  data.tdc_data.chnl_num = p_grp[5] & 0x1F;
  // Version A carries four bytes in blocks C and D. Version B has only block D's two, and the
  // other segment bytes stay zero.
  if (version == 0x0A) {
    data.tdc_data.len = 4;
    data.tdc_data.tdc_seg[0] = p_grp[7];
    data.tdc_data.tdc_seg[1] = p_grp[8];
    data.tdc_data.tdc_seg[2] = p_grp[10];
    data.tdc_data.tdc_seg[3] = p_grp[11];
  } else {
    data.tdc_data.len = 2;
    data.tdc_data.tdc_seg[0] = p_grp[10];
    data.tdc_data.tdc_seg[1] = p_grp[11];
  }
  APPL_TRACE_DEBUG("TDC: channel number = %02x tdc length = %02x", data.tdc_data.chnl_num,
                   data.tdc_data.len);
  bta_rds_send_evt(p_cb, BTA_RDS_TDC_EVT, &data);
}

void bta_rds_read_slc(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp) {
  static const tBTA_RDS_SLC_TYPE types[8] = {
      BTA_RDS_SLC_ECC,        BTA_RDS_SLC_TMC,        BTA_RDS_SLC_PID,   BTA_RDS_SLC_LAG,
      BTA_RDS_SLC_UNASSIGNED, BTA_RDS_SLC_UNASSIGNED, BTA_RDS_SLC_BRCST, BTA_RDS_SLC_EWS};
  if (!bta_rds_blk_quality(BTA_RDS_BLK_C, p_grp[BTA_RDS_OFS_C], BTA_RDS_3BIT_ERR))
    return;
  // The mask drops the top bit of block C and keeps the index within the eight entries of the
  // table.
  UINT8 variant = (p_grp[7] >> 4) & 0x07;
  tBTA_FM_RDS data;
  memset(&data, 0, sizeof(data));
  data.slc.slc_type = types[variant];
  if (variant == 0) {
    data.slc.data.ecc.paging = p_grp[7] & 0x0F;
    data.slc.data.ecc.ecc_code = p_grp[8];
  } else {
    // The 16-bit union members share storage, so writing this one also fills language, tmc_id,
    // paging_id and ews_channel. For example 0x3009 is variant 3 with language 0x009.
    data.slc.data.other = (UINT16)(bta_rds_blk16(p_grp, BTA_RDS_OFS_C) & 0x0FFF);
  }
  APPL_TRACE_DEBUG("variant_code = %02x data = %04x", variant, data.slc.data.other);
  bta_rds_send_evt(p_cb, BTA_RDS_SLC_EVT, &data);
}

void bta_rds_read_ews(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp) {
  tBTA_FM_RDS data;
  memset(&data, 0, sizeof(data));
  data.seg_data.data_5b = p_grp[5] & 0x1F;
  // Only 9A groups come here, so block C is data and needs none of the version test made in
  // bta_rds_read_seg_data.
  data.seg_data.data_16b_1 = bta_rds_blk16(p_grp, BTA_RDS_OFS_C);
  data.seg_data.data_16b_2 = bta_rds_blk16(p_grp, BTA_RDS_OFS_D);
  bta_rds_send_evt(p_cb, BTA_RDS_EWS_EVT, &data);
}
