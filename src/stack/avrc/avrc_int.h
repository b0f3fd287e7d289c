/* AVRCP internals: per-handle connection, queue, segmentation and reassembly records. */
#ifndef AVRC_INT_H
#define AVRC_INT_H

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

#define AVRC_PDU_REQUEST_CONTINUATION_RSP 0x40
#define AVRC_PDU_ABORT_CONTINUATION_RSP 0x41

#define AVRC_STS_BAD_CMD 0x00
#define AVRC_STS_BAD_PARAM 0x01
#define AVRC_STS_INTERNAL_ERR 0x03

#define AVRC_CB_FLAGS_RSP_PENDING 0x01

typedef struct {
  BUFFER_Q cmd_q;
  UINT8 flags;
  TIMER_LIST_ENT tle;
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

#endif /* AVRC_INT_H */
