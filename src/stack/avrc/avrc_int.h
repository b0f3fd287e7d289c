/* AVRCP internals: per-handle connection, queue, segmentation and reassembly records. */
#ifndef AVRC_INT_H
#define AVRC_INT_H

#include <string.h>

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/avct/avct_api.h"
#include "stack/avrc/avrc_api.h"

#define AVRC_TRACE_ERROR(...) \
  ZIVO_TRACE(avrc_cb.trace_level, TRACE_LAYER_AVP | TRACE_ORG_STACK, TRACE_TYPE_ERROR, __VA_ARGS__)
#define AVRC_TRACE_WARNING(...)                                                          \
  ZIVO_TRACE(avrc_cb.trace_level, TRACE_LAYER_AVP | TRACE_ORG_STACK, TRACE_TYPE_WARNING, \
             __VA_ARGS__)
#define AVRC_TRACE_API(...) \
  ZIVO_TRACE(avrc_cb.trace_level, TRACE_LAYER_AVP | TRACE_ORG_STACK, TRACE_TYPE_API, __VA_ARGS__)
#define AVRC_TRACE_DEBUG(...) \
  ZIVO_TRACE(avrc_cb.trace_level, TRACE_LAYER_AVP | TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

#define AVRC_NUM_CONN 5

#define AVRC_MSG_OFFSET 15       /* headroom of the frames AVRCP builds */
#define AVRC_VENDOR_HDR_SIZE 6   /* ctype, subunit, opcode, company id */
#define AVRC_MIN_META_HDR_SIZE 4 /* PDU id, packet type, parameter length */
#define AVRC_MIN_META_CMD_LEN 10 /* vendor header and metadata header */
#define AVRC_PASS_HDR_SIZE 5
#define AVRC_GROUP_NAV_HDR_SIZE 8
#define AVRC_MAX_CTRL_DATA_LEN 512
#define AVRC_FRAG_PARAM_LEN 502 /* parameters of a start or continue segment */
#define AVRC_FRAG_BUF_SIZE 535
#define AVRC_RASM_BUF_SIZE 4096
#define AVRC_CMD_TOUT 2 /* seconds */

#define AVRC_PKT_SINGLE 0
#define AVRC_PKT_START 1
#define AVRC_PKT_CONTINUE 2
#define AVRC_PKT_END 3

#define AVRC_CB_FLAGS_RSP_PENDING 0x01
#define AVRC_CB_FLAGS_BROWSE_CMD 0x02 /* the outstanding command went on the browsing channel */
#define AVRC_CB_FLAGS_OPEN 0x04       /* the control channel is open */

/* Transaction labels of a handle: at most one answer owed per label. */
#define AVRC_NUM_LABELS 16
/* Room of an answer kept whole while no buffer is free: the answers made on the spot (a
 * pass-through answer, NOT IMPLEMENTED, a rejection, the capabilities) fit; a longer one is kept
 * as a refusal of its command. */
#define AVRC_KEPT_RSP_LEN 32

/* An answer on the control channel that found no buffer, sent once one is free. */
typedef struct {
  UINT8 len; /* 0: none owed */
  /* Made as an INTERIM (kept whole, or as a refusal when too long): the final answer on its
   * label waits behind it. */
  BOOLEAN interim;
  UINT8 frame[AVRC_KEPT_RSP_LEN];
} tAVRC_OWED_RSP;

typedef struct {
  BUFFER_Q cmd_q;
  UINT8 flags;
  TIMER_LIST_ENT tle;
  tAVRC_OWED_RSP owed[AVRC_NUM_LABELS];
  /* The final answer (a notification's CHANGED) kept behind an INTERIM owed on the label: it
   * goes once the INTERIM has gone, so a label holds two answers at most. */
  tAVRC_OWED_RSP owed_next[AVRC_NUM_LABELS];
} tAVRC_CONN_INT_CB;

typedef struct {
  BT_HDR *p_fmsg;
  UINT8 frag_pdu;
  BOOLEAN frag_enabled;
} tAVRC_FRAG_CB;

typedef struct {
  BT_HDR *p_rmsg;
  UINT16 rasm_offset;
  UINT8 rasm_pdu;
} tAVRC_RASM_CB;

typedef struct {
  tAVRC_CONN_CB ccb[AVRC_NUM_CONN];
  tAVRC_CONN_INT_CB ccb_int[AVRC_NUM_CONN];
  tAVRC_FRAG_CB fcb[AVRC_NUM_CONN];
  tAVRC_RASM_CB rcb[AVRC_NUM_CONN];
  tAVRC_FIND_CBACK *p_cback;
  tSDP_DISCOVERY_DB *p_db;
  UINT16 service_uuid;
  UINT8 trace_level;
} tAVRC_CB;

extern tAVRC_CB avrc_cb;

/* The end of the running service search, from the SDP client. */
void avrc_sdp_cback(UINT16 status);

/* Validity checks shared by the builders and the parsers. */
UINT8 avrc_opcode_from_pdu(UINT8 pdu);
BOOLEAN avrc_is_valid_opcode(UINT8 opcode);
BOOLEAN avrc_is_valid_player_attrib_value(UINT8 attrib, UINT8 value);
tAVRC_STS avrc_pars_pass_thru(tAVRC_MSG_PASS *p_msg, UINT16 *p_vendor_unique_id);
tAVRC_STS avrc_bld_group_navigation_cmd(UINT16 navi_id, BT_HDR *p_pkt);
tAVRC_STS avrc_bld_group_navigation_rsp(UINT16 navi_id, BT_HDR *p_pkt);

/* Bounded writer and reader: a write or read past the end is not done and clears `ok`. */
typedef struct {
  UINT8 *p;
  UINT8 *end;
  BOOLEAN ok;
} tAVRC_WR;

typedef struct {
  const UINT8 *p;
  const UINT8 *end;
  BOOLEAN ok;
} tAVRC_RD;

static inline UINT32 avrc_wr_left(const tAVRC_WR *w) {
  return w->p < w->end ? (UINT32)(w->end - w->p) : 0;
}
static inline void avrc_wr_n(tAVRC_WR *w, const UINT8 *src, UINT32 n) {
  if (!w->ok || n > avrc_wr_left(w)) {
    w->ok = FALSE;
    return;
  }
  if (n != 0 && src != NULL)
    memcpy(w->p, src, n);
  else if (n != 0)
    memset(w->p, 0, n);
  w->p += n;
}
static inline void avrc_wr_be(tAVRC_WR *w, UINT32 v, int bytes) {
  UINT8 b[4];
  for (int i = 0; i < bytes; i++)
    b[i] = (UINT8)(v >> (8 * (bytes - 1 - i)));
  avrc_wr_n(w, b, (UINT32)bytes);
}
static inline UINT32 avrc_rd_left(const tAVRC_RD *r) {
  return r->p < r->end ? (UINT32)(r->end - r->p) : 0;
}
static inline BOOLEAN avrc_rd_n(tAVRC_RD *r, UINT8 *dst, UINT32 n) {
  if (!r->ok || n > avrc_rd_left(r)) {
    r->ok = FALSE;
    return FALSE;
  }
  if (dst != NULL && n != 0)
    memcpy(dst, r->p, n);
  r->p += n;
  return TRUE;
}
static inline UINT32 avrc_rd_be(tAVRC_RD *r, int bytes) {
  UINT8 b[4] = {0, 0, 0, 0};
  if (!avrc_rd_n(r, b, (UINT32)bytes))
    return 0;
  UINT32 v = 0;
  for (int i = 0; i < bytes; i++)
    v = (v << 8) | b[i];
  return v;
}

#endif /* AVRC_INT_H */
