/* AVCTP internals: the control block, link (control channel) and browsing records, the
 * connection records, and the state machine the two kinds of channel share. */
#ifndef AVCT_INT_H
#define AVCT_INT_H

#include "disp/hcidisp.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/avct/avct_api.h"
#include "stack/l2cap/l2c_api.h"

#define AVCT_TRACE_ERROR(...) \
  ZIVO_TRACE(avct_cb.trace_level, TRACE_LAYER_AVP | TRACE_ORG_STACK, TRACE_TYPE_ERROR, __VA_ARGS__)
#define AVCT_TRACE_WARNING(...)                                                          \
  ZIVO_TRACE(avct_cb.trace_level, TRACE_LAYER_AVP | TRACE_ORG_STACK, TRACE_TYPE_WARNING, \
             __VA_ARGS__)
#define AVCT_TRACE_API(...) \
  ZIVO_TRACE(avct_cb.trace_level, TRACE_LAYER_AVP | TRACE_ORG_STACK, TRACE_TYPE_API, __VA_ARGS__)
#define AVCT_TRACE_EVENT(...) \
  ZIVO_TRACE(avct_cb.trace_level, TRACE_LAYER_AVP | TRACE_ORG_STACK, TRACE_TYPE_EVENT, __VA_ARGS__)
#define AVCT_TRACE_DEBUG(...) \
  ZIVO_TRACE(avct_cb.trace_level, TRACE_LAYER_AVP | TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

#define AVCT_NUM_LINKS 5
#define AVCT_NUM_CONN 5

#define AVCT_SEC_SERVICE 29
#define AVCT_SEC_SERVICE_BR 33

/* Packet types of the header. */
#define AVCT_PKT_TYPE_SINGLE 0
#define AVCT_PKT_TYPE_START 1
#define AVCT_PKT_TYPE_CONTINUE 2
#define AVCT_PKT_TYPE_END 3

#define AVCT_HDR_LEN_SINGLE 3
#define AVCT_HDR_LEN_START 4
#define AVCT_HDR_LEN_CONT 1
#define AVCT_HDR_LEN_END 1

#define AVCT_CR_IPID_INVALID 1
#define AVCT_CR_MASK 3

/* Buffers. */
#define AVCT_RASM_BUF_SIZE 4096
#define AVCT_CMD_POOL_ID GKI_POOL_ID_1
#define AVCT_L2C_OFFSET 12 /* headroom of the invalid-profile answer */

/* Link and browsing-record states. */
#define AVCT_LCB_IDLE_ST 0
#define AVCT_LCB_OPENING_ST 1
#define AVCT_LCB_OPEN_ST 2
#define AVCT_LCB_CLOSING_ST 3

/* L2CAP channel states. */
#define AVCT_CH_IDLE 0
#define AVCT_CH_CONN 1
#define AVCT_CH_CFG 2
#define AVCT_CH_OPEN 3

/* ch_flags. */
#define AVCT_L2C_CFG_IND_DONE 0x01
#define AVCT_L2C_CFG_CFM_DONE 0x02

/* allocated bits of a connection record. */
#define AVCT_ALOC_LCB 0x01
#define AVCT_ALOC_BCB 0x02

/* State-machine events. */
#define AVCT_LCB_UL_BIND_EVT 0
#define AVCT_LCB_UL_UNBIND_EVT 1
#define AVCT_LCB_UL_MSG_EVT 2
#define AVCT_LCB_INT_CLOSE_EVT 3
#define AVCT_LCB_LL_OPEN_EVT 4
#define AVCT_LCB_LL_CLOSE_EVT 5
#define AVCT_LCB_LL_MSG_EVT 6
#define AVCT_LCB_LL_CONG_EVT 7

typedef struct {
  UINT16 peer_mtu;
  UINT16 ch_result;
  UINT16 ch_lcid;
  UINT8 allocated;
  UINT8 state;
  UINT8 ch_state;
  UINT8 ch_flags;
  BT_HDR *p_rx_msg;
  UINT16 conflict_lcid;
  BD_ADDR peer_addr;
  BUFFER_Q tx_q;
  BOOLEAN cong;
} tAVCT_LCB;

typedef struct {
  UINT16 peer_mtu;
  UINT16 ch_result;
  UINT16 ch_lcid;
  UINT8 allocated;
  UINT8 state;
  UINT8 ch_state;
  UINT8 ch_flags;
  BT_HDR *p_tx_msg;
  UINT8 ch_close;
  BD_ADDR peer_addr;
} tAVCT_BCB;

typedef struct {
  tAVCT_CC cc;
  tAVCT_LCB *p_lcb;
  tAVCT_BCB *p_bcb;
  BOOLEAN ch_close;
  UINT8 allocated;
} tAVCT_CCB;

typedef struct {
  BT_HDR *p_buf;
  tAVCT_CCB *p_ccb;
  UINT8 label;
  UINT8 cr;
  UINT16 result; /* AVCT_NO_RESOURCES when the send found no buffer for a packet */
} tAVCT_UL_MSG;

typedef union {
  tAVCT_UL_MSG ul_msg;
  BT_HDR *p_buf;
  tAVCT_CCB *p_ccb;
  UINT16 result;
  BOOLEAN cong;
  UINT8 err_code;
} tAVCT_LCB_EVT;

typedef struct {
  tAVCT_LCB lcb[AVCT_NUM_LINKS];
  tAVCT_BCB bcb[AVCT_NUM_LINKS];
  tAVCT_CCB ccb[AVCT_NUM_CONN];
  UINT16 mtu;
  UINT16 mtu_br;
  UINT8 trace_level;
} tAVCT_CB;

extern tAVCT_CB avct_cb;
extern const tL2CAP_APPL_INFO avct_l2c_appl;
extern const tL2CAP_APPL_INFO avct_l2c_br_appl;
extern const tL2CAP_FCR_OPTS avct_l2c_br_fcr_opts_def;
/* Mode and pools given with every browsing connect request and response. */
tL2CAP_ERTM_INFO avct_l2c_br_ertm_info(void);

/* State machines. */
void avct_lcb_event(tAVCT_LCB *p_lcb, UINT8 event, tAVCT_LCB_EVT *p_data);
void avct_bcb_event(tAVCT_BCB *p_bcb, UINT8 event, tAVCT_LCB_EVT *p_data);

/* Link records. */
tAVCT_LCB *avct_lcb_by_bd(BD_ADDR bd_addr);
tAVCT_LCB *avct_lcb_alloc(BD_ADDR bd_addr);
void avct_lcb_dealloc(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data);
tAVCT_LCB *avct_lcb_by_lcid(UINT16 lcid);
tAVCT_CCB *avct_lcb_has_pid(tAVCT_LCB *p_lcb, UINT16 pid);
BOOLEAN avct_lcb_last_ccb(tAVCT_LCB *p_lcb, tAVCT_CCB *p_ccb_last);

/* Browsing records. */
tAVCT_BCB *avct_bcb_by_lcid(UINT16 lcid);
tAVCT_LCB *avct_lcb_by_bcb(tAVCT_BCB *p_bcb);
tAVCT_BCB *avct_bcb_by_lcb(tAVCT_LCB *p_lcb);
BOOLEAN avct_bcb_last_ccb(tAVCT_BCB *p_bcb, tAVCT_CCB *p_ccb_last);
void avct_close_bcb(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data);
void avct_bcb_dealloc(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data);
void avct_bcb_release(tAVCT_BCB *p_bcb);

/* Connection records. */
tAVCT_CCB *avct_ccb_alloc(tAVCT_CC *p_cc);
void avct_ccb_dealloc(tAVCT_CCB *p_ccb, UINT8 event, UINT16 result, BD_ADDR bd_addr);
UINT8 avct_ccb_to_idx(tAVCT_CCB *p_ccb);
tAVCT_CCB *avct_ccb_by_idx(UINT8 idx);

/* The invalid-profile answer to a command for an unserved profile identifier. */
void avct_send_ipid_rsp(UINT16 lcid, UINT8 label, UINT16 pid, UINT16 layer_specific);

#endif /* AVCT_INT_H */
