/* Application parameters of the message access client's requests. */
#include <string.h>

#include "bta/ma/bta_mce_int.h"

// Turns a list request into OBEX application parameter triplets and returns how many were filled.
// bta_mce_list_params takes the fields in a fixed order and passes those to be sent to this
// appender, which stores the given pointer and advances the count. Wider numbers are first written
// big-endian into p_buf, while single bytes and texts are referenced inside p_list, so both
// structures must stay unchanged until the triplets have been used.
static void bta_mce_trip(tOBX_TRIPLET *p_trip, UINT8 *p_num, UINT8 tag, UINT8 len, UINT8 *p_val) {
  p_trip[*p_num].tag = tag;
  p_trip[*p_num].len = len;
  p_trip[*p_num].p_array = p_val;
  (*p_num)++;
}

static UINT8 *bta_mce_be16(UINT8 *p, UINT16 v) {
  p[0] = (UINT8)(v >> 8);
  p[1] = (UINT8)v;
  return p;
}

/* A filter text's length: the terminating zero is sent with the period texts, not with the
 * recipient and originator. */
static UINT8 bta_mce_text_len(const char *p_text, size_t size, BOOLEAN with_nul) {
  // The search stops at size - 1, so a text without a zero in its array is still bounded. Fifteen
  // characters give 16 with with_nul and 15 without.
  size_t len = strnlen(p_text, size - 1);
  return (UINT8)(with_nul ? len + 1 : len);
}

// Nothing checks the triplet array's size: with every field set, eleven entries are written, so it
// must hold that many.
UINT8 bta_mce_list_params(tBTA_MCE_API_LIST *p_list, tBTA_MCE_LIST_PARAM_BUF *p_buf) {
  tOBX_TRIPLET *p_trip = p_buf->triplets;
  UINT8 num = 0;
  // 0xFFFF leaves the parameter out, while a count of 0 is sent as two zero bytes.
  if (p_list->max_list_count != 0xFFFF)
    bta_mce_trip(p_trip, &num, BTA_MA_APH_MAX_LIST_COUNT, 2,
                 bta_mce_be16(p_buf->max_count, p_list->max_list_count));
  if (p_list->list_start_offset != 0)
    bta_mce_trip(p_trip, &num, BTA_MA_APH_START_STOFF, 2,
                 bta_mce_be16(p_buf->start_offset, p_list->list_start_offset));
  tBTA_MA_MSG_LIST_FILTER_PARAM *p_f = p_list->p_param;
  if (p_list->list_type != BTA_MCE_LIST_MSG || p_f == NULL)
    return num;
  if (p_f->subject_length != 0)
    bta_mce_trip(p_trip, &num, BTA_MA_APH_SUBJ_LEN, 1, &p_f->subject_length);
  if (p_f->parameter_mask != 0) {
    UINT8 *p = p_buf->param_mask;
    p[0] = (UINT8)(p_f->parameter_mask >> 24);
    p[1] = (UINT8)(p_f->parameter_mask >> 16);
    p[2] = (UINT8)(p_f->parameter_mask >> 8);
    p[3] = (UINT8)p_f->parameter_mask;
    bta_mce_trip(p_trip, &num, BTA_MA_APH_PARAM_MASK, 4, p);
  }
  if (p_f->msg_mask != 0)
    bta_mce_trip(p_trip, &num, BTA_MA_APH_FILTER_MSG_TYPE, 1, &p_f->msg_mask);
  if (p_f->period_begin[0] != 0)
    bta_mce_trip(p_trip, &num, BTA_MA_APH_FILTER_PRD_BEGIN,
                 bta_mce_text_len(p_f->period_begin, sizeof(p_f->period_begin), TRUE),
                 (UINT8 *)p_f->period_begin);
  if (p_f->period_end[0] != 0)
    bta_mce_trip(p_trip, &num, BTA_MA_APH_FILTER_PRD_END,
                 bta_mce_text_len(p_f->period_end, sizeof(p_f->period_end), TRUE),
                 (UINT8 *)p_f->period_end);
  // Unlike its neighbours, the read status is sent even when it is 0.
  bta_mce_trip(p_trip, &num, BTA_MA_APH_FILTER_READ_STS, 1, &p_f->read_status);
  if (p_f->recipient[0] != 0)
    bta_mce_trip(p_trip, &num, BTA_MA_APH_FILTER_RECEIP,
                 bta_mce_text_len(p_f->recipient, sizeof(p_f->recipient), FALSE),
                 (UINT8 *)p_f->recipient);
  if (p_f->originator[0] != 0)
    bta_mce_trip(p_trip, &num, BTA_MA_APH_FILTER_ORIGIN,
                 bta_mce_text_len(p_f->originator, sizeof(p_f->originator), FALSE),
                 (UINT8 *)p_f->originator);
  if (p_f->pri_status != 0)
    bta_mce_trip(p_trip, &num, BTA_MA_APH_FILTER_PRIORITY, 1, &p_f->pri_status);
  return num;
}
