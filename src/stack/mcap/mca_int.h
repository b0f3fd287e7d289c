/* MCAP internals: the control block with its fixed tables, the control-channel and
 * data-channel state machines and the transport table that binds L2CAP channel ids to them.
 * Registration i owns control channels 3i..3i+2, control channel j owns data channels
 * 5j..5j+4. */
#ifndef MCA_INT_H
#define MCA_INT_H

#include "disp/hcidisp.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/mcap/mca_api.h"

#define MCA_TRACE_ERROR(...) \
  ZIVO_TRACE(mca_cb.trace_level, TRACE_LAYER_MCA | TRACE_ORG_STACK, TRACE_TYPE_ERROR, __VA_ARGS__)
#define MCA_TRACE_WARNING(...) \
  ZIVO_TRACE(mca_cb.trace_level, TRACE_LAYER_MCA | TRACE_ORG_STACK, TRACE_TYPE_WARNING, __VA_ARGS__)
#define MCA_TRACE_API(...) \
  ZIVO_TRACE(mca_cb.trace_level, TRACE_LAYER_MCA | TRACE_ORG_STACK, TRACE_TYPE_API, __VA_ARGS__)
#define MCA_TRACE_EVENT(...) \
  ZIVO_TRACE(mca_cb.trace_level, TRACE_LAYER_MCA | TRACE_ORG_STACK, TRACE_TYPE_EVENT, __VA_ARGS__)
#define MCA_TRACE_DEBUG(...) \
  ZIVO_TRACE(mca_cb.trace_level, TRACE_LAYER_MCA | TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

#define MCA_NUM_CCBS (MCA_NUM_REGS * MCA_NUM_LINKS)
#define MCA_NUM_DCBS (MCA_NUM_CCBS * MCA_NUM_MDLS)
#define MCA_NUM_TC_TBL (MCA_NUM_CCBS + MCA_NUM_DCBS)
#define MCA_NUM_LCIDS MAX_L2CAP_CHANNELS

/* Security services and the multiplexing protocol MCAP's channels are checked under. */
#define MCA_SEC_SERVICE_CTRL 36
#define MCA_SEC_SERVICE_DATA 37
#define MCA_SEC_MX_PROTO 8

/* Control messages: sizes of the buffers and the room L2CAP needs in front. */
#define MCA_CTRL_MTU 60
#define MCA_CTRL_BUF_SIZE 68
#define MCA_CTRL_OFFSET L2CAP_MIN_OFFSET
#define MCA_RSP_LEN 4
#define MCA_CREATE_RSP_LEN 5
#define MCA_MAX_STD_OP_CODE MCA_OP_MDL_DELETE_RSP
#define MCA_IS_VALID_MDL_ID(x) ((x) >= MCA_FIRST_MDL_ID && (x) <= MCA_LAST_MDL_ID)

/* Response timer type of the stack task's one-second list. */
#define MCA_TIMER_TYPE 46

/* Control-channel states and events. */
#define MCA_CCB_NULL_ST 0
#define MCA_CCB_OPENING_ST 1
#define MCA_CCB_OPEN_ST 2
#define MCA_CCB_CLOSING_ST 3

#define MCA_CCB_API_CONNECT_EVT 0
#define MCA_CCB_API_DISCONNECT_EVT 1
#define MCA_CCB_API_REQ_EVT 2
#define MCA_CCB_API_RSP_EVT 3
#define MCA_CCB_MSG_REQ_EVT 4
#define MCA_CCB_MSG_RSP_EVT 5
#define MCA_CCB_DL_OPEN_EVT 6
#define MCA_CCB_LL_OPEN_EVT 7
#define MCA_CCB_LL_CLOSE_EVT 8
#define MCA_CCB_LL_CONG_EVT 9
#define MCA_CCB_RSP_TOUT_EVT 10

/* Data-channel states and events. */
#define MCA_DCB_NULL_ST 0
#define MCA_DCB_OPENING_ST 1
#define MCA_DCB_OPEN_ST 2
#define MCA_DCB_CLOSING_ST 3

#define MCA_DCB_API_CLOSE_EVT 0
#define MCA_DCB_API_WRITE_EVT 1
#define MCA_DCB_TC_OPEN_EVT 2
#define MCA_DCB_TC_CLOSE_EVT 3
#define MCA_DCB_TC_CONG_EVT 4
#define MCA_DCB_TC_DATA_EVT 5

/* Status of a control channel. */
typedef UINT8 tMCA_CCB_STAT;
#define MCA_CCB_STAT_NORM 0
#define MCA_CCB_STAT_PENDING 1 /* a data channel was agreed and is being opened */
#define MCA_CCB_STAT_RECONN 2
#define MCA_CCB_STAT_DISC 3
typedef UINT8 tMCA_DCB_STAT;

/* Transport entry states and flags. */
#define MCA_TC_ST_UNUSED 0
#define MCA_TC_ST_IDLE 1
#define MCA_TC_ST_CONN 4 /* waiting for the connect confirmation */
#define MCA_TC_ST_CFG 5
#define MCA_TC_ST_OPEN 6
#define MCA_TC_ST_SEC_INT 7 /* security check of an outgoing control channel */

#define MCA_L2C_CFG_IND_DONE 0x01
#define MCA_L2C_CFG_CFM_DONE 0x02
#define MCA_L2C_CFG_CONN_INT 0x04
#define MCA_L2C_CFG_CONN_ACP 0x08
#define MCA_L2C_CFG_DISCN_INT 0x10
#define MCA_L2C_CFG_DISCN_ACP 0x20

#define MCA_CTRL_TCID 0

/* A control message a control channel holds: this side's request (a record of its own) or a
 * peer's request (the received buffer, its fields filled in). hdr.layer_specific is, for this
 * side's request, 1 once sent; for a received message, the result of its reception check. */
typedef struct {
  BT_HDR hdr;
  UINT8 op_code;
  UINT8 rsp_code;
  UINT16 mdl_id;
  UINT8 param;
  UINT8 mdep_id;
  tMCA_DL dcb_idx;
} tMCA_CCB_MSG;

typedef struct {
  BT_HDR hdr;
  UINT16 peer_mtu;
  UINT16 lcid;
  UINT8 param; /* 1 when this side opened the channel */
} tMCA_OPEN;

typedef struct {
  UINT16 reason;
  UINT8 param; /* 1 when this side closed it or the opening failed */
  UINT16 lcid; /* 0 when no L2CAP channel was ever made */
} tMCA_CLOSE;

typedef union {
  BT_HDR hdr;
  tMCA_CCB_MSG api;
  BOOLEAN llcong;
  UINT8 param;
  tMCA_OPEN open;
  tMCA_CLOSE close;
} tMCA_CCB_EVT;

/* The user's write: the packet (where p_pkt is) and what became of it. */
typedef struct {
  BT_HDR *p_pkt;
  tMCA_RESULT result;
} tMCA_DCB_WRITE;

typedef union {
  tMCA_OPEN open;
  tMCA_CLOSE close;
  BT_HDR hdr;
  BT_HDR *p_pkt;
  tMCA_DCB_WRITE write;
  BOOLEAN llcong;
  UINT16 mdl_id;
} tMCA_DCB_EVT;

typedef struct {
  tMCA_REG reg;
  tMCA_CS dep[MCA_NUM_DEPS];
  tMCA_CTRL_CBACK *p_cback; /* not null while in use */
} tMCA_RCB;

typedef struct {
  tMCA_RCB *p_rcb;
  TIMER_LIST_ENT timer_entry;
  tMCA_CCB_MSG *p_tx_req;
  tMCA_CCB_MSG *p_rx_msg;
  BD_ADDR peer_addr;
  UINT16 sec_mask;
  UINT16 ctrl_vpsm; /* not 0: this side opened the control channel */
  UINT16 data_vpsm;
  UINT16 lcid;
  UINT8 state;
  BOOLEAN cong;
  tMCA_CCB_STAT status;
  /* Our answer to the peer's request that found no buffer: the control channel owes it, and
   * mca_settle sends it once one is free. It goes with the channel's end. */
  UINT8 rsp_owed_len;
  UINT8 rsp_owed[MCA_RSP_LEN + 1];
  UINT32 gen; /* the slot's generation (24 bits), kept while the slot is free */
} tMCA_CCB;

typedef struct {
  tMCA_CCB *p_ccb;
  BT_HDR *p_data;
  tMCA_CS *p_cs;
  const tMCA_CHNL_CFG *p_chnl_cfg;
  UINT16 mdl_id;
  UINT16 lcid;
  UINT8 state;
  BOOLEAN cong;
  tMCA_DCB_STAT status;
  UINT32 gen; /* the slot's generation (24 bits), kept while the slot is free */
} tMCA_DCB;

typedef struct {
  UINT16 peer_mtu;
  UINT16 my_mtu;
  UINT16 lcid;
  UINT8 tcid; /* 0 control channel, else the data channel's endpoint id + 1 */
  tMCA_DL cb_idx;
  UINT8 state;
  UINT8 cfg_flags;
  UINT8 id;
} tMCA_TC_TBL;

typedef struct {
  tMCA_TC_TBL tc_tbl[MCA_NUM_TC_TBL];
  UINT8 lcid_tbl[MCA_NUM_LCIDS];
} tMCA_TC;

typedef struct {
  tMCA_RCB rcb[MCA_NUM_REGS];
  tMCA_CCB ccb[MCA_NUM_CCBS];
  tMCA_DCB dcb[MCA_NUM_DCBS];
  tMCA_TC tc;
  UINT8 trace_level;
} tMCA_CB;

extern tMCA_CB mca_cb;
extern const UINT8 mca_std_msg_len[MCA_MAX_STD_OP_CODE + 1];
extern const tL2CAP_FCR_OPTS mca_l2c_fcr_opts_def;
extern const tL2CAP_APPL_INFO mca_l2c_int_appl;

/* Registrations and endpoints. */
tMCA_HANDLE mca_handle_by_cpsm(UINT16 psm);
tMCA_HANDLE mca_handle_by_dpsm(UINT16 psm);
tMCA_RCB *mca_rcb_alloc(tMCA_REG *p_reg);
void mca_rcb_dealloc(tMCA_HANDLE handle);
tMCA_HANDLE mca_rcb_to_handle(tMCA_RCB *p_rcb);
tMCA_RCB *mca_rcb_by_handle(tMCA_HANDLE handle);
BOOLEAN mca_is_valid_dep_id(tMCA_RCB *p_rcb, tMCA_DEP dep);
void mca_free_buf(void **pp_buf);
void mca_stop_timer(tMCA_CCB *p_ccb);
void mca_process_timeout(TIMER_LIST_ENT *p_tle);

/* Control channels. */
tMCA_CCB *mca_ccb_alloc(tMCA_HANDLE handle, BD_ADDR bd_addr);
tMCA_CCB *mca_ccb_by_bd(tMCA_HANDLE handle, BD_ADDR bd_addr);
tMCA_CL mca_ccb_to_hdl(tMCA_CCB *p_ccb);
/* The control channel the handle names: in use, and of the handle's generation. */
tMCA_CCB *mca_ccb_by_hdl(tMCA_CL mcl);
/* The first of the control channel's five data channel slots. */
tMCA_DCB *mca_ccb_dcbs(tMCA_CCB *p_ccb);
BOOLEAN mca_ccb_uses_mdl_id(tMCA_CCB *p_ccb, UINT16 mdl_id);
void mca_ccb_event(tMCA_CCB *p_ccb, UINT8 event, tMCA_CCB_EVT *p_data);
void mca_ccb_report_event(tMCA_CCB *p_ccb, UINT8 event, tMCA_CTRL *p_data);
void mca_ccb_dealloc(tMCA_CCB *p_ccb, tMCA_CCB_EVT *p_data);
void mca_ccb_snd_req(tMCA_CCB *p_ccb, tMCA_CCB_EVT *p_data);
/* Takes a message record for a request; null when no buffer is free. */
tMCA_CCB_MSG *mca_ccb_msg_alloc(void);
/* Sends a 4-byte response {op code, code, MDL id} on the control channel. */
void mca_ccb_snd_short_rsp(tMCA_CCB *p_ccb, UINT8 op_code, UINT8 rsp_code, UINT16 mdl_id);
/* Stack task's settle run: sends the answers the control channels owe their peers. */
void mca_settle(void);
/* Writes a control message, through the decoder, on the control channel. */
void mca_ccb_write(tMCA_CCB *p_ccb, BT_HDR *p_pkt);
/* The checks of a received control message; the response code to refuse it with or 0. */
UINT8 mca_ccb_check_msg(const UINT8 *p, UINT16 len);

/* Data channels. */
tMCA_DCB *mca_dcb_alloc(tMCA_CCB *p_ccb, tMCA_DEP dep);
UINT8 mca_dep_free_mdl(tMCA_CCB *p_ccb, tMCA_DEP dep);
tMCA_DL mca_dcb_to_hdl(tMCA_DCB *p_dcb);
/* The data channel the handle names: in use, and of the handle's generation. */
tMCA_DCB *mca_dcb_by_hdl(tMCA_DL mdl);
void mca_dcb_event(tMCA_DCB *p_dcb, UINT8 event, tMCA_DCB_EVT *p_data);
void mca_dcb_dealloc(tMCA_DCB *p_dcb, tMCA_DCB_EVT *p_data);
void mca_dcb_close_by_mdl_id(tMCA_CCB *p_ccb, UINT16 mdl_id);
void mca_dcb_report_cong(tMCA_DCB *p_dcb);
/* Opens the data channel's L2CAP channel on data_vpsm with its configuration; FALSE when no
 * channel or no transport entry could be had. */
BOOLEAN mca_dcb_open_l2c(tMCA_CCB *p_ccb, tMCA_DCB *p_dcb);

/* Transport entries and the L2CAP binding. */
tMCA_TC_TBL *mca_tc_tbl_calloc(tMCA_CCB *p_ccb);
tMCA_TC_TBL *mca_tc_tbl_dalloc(tMCA_DCB *p_dcb);
tMCA_TC_TBL *mca_tc_tbl_by_lcid(UINT16 lcid);
void mca_free_tc_tbl_by_lcid(UINT16 lcid);
void mca_set_cfg_by_tbl(tL2CAP_CFG_INFO *p_cfg, tMCA_TC_TBL *p_tbl);
void mca_tc_open_ind(tMCA_TC_TBL *p_tbl);
void mca_tc_close_ind(tMCA_TC_TBL *p_tbl, UINT16 reason);
void mca_tc_cong_ind(tMCA_TC_TBL *p_tbl, BOOLEAN is_congested);
void mca_tc_data_ind(tMCA_TC_TBL *p_tbl, BT_HDR *p_buf);
UINT16 mca_l2c_open_req(BD_ADDR bd_addr, UINT16 psm, const tMCA_CHNL_CFG *p_chnl_cfg);

void mca_l2c_cconn_ind_cback(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id);
void mca_l2c_dconn_ind_cback(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id);
void mca_l2c_connect_cfm_cback(UINT16 lcid, UINT16 result);
void mca_l2c_config_ind_cback(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg);
void mca_l2c_config_cfm_cback(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg);
void mca_l2c_disconnect_ind_cback(UINT16 lcid, BOOLEAN ack_needed);
void mca_l2c_disconnect_cfm_cback(UINT16 lcid, UINT16 result);
void mca_l2c_congestion_ind_cback(UINT16 lcid, BOOLEAN is_congested);
void mca_l2c_data_ind_cback(UINT16 lcid, BT_HDR *p_buf);
void mca_sec_check_complete_orig(BD_ADDR bd_addr, UINT8 transport, void *p_ref_data, UINT8 res);
void mca_sec_check_complete_term(BD_ADDR bd_addr, UINT8 transport, void *p_ref_data, UINT8 res);

#endif /* MCA_INT_H */
