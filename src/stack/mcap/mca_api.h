/* MCAP: one control channel (MCL) and up to five data channels (MDLs) per peer and
 * registration, over enhanced-retransmission or streaming L2CAP channels. The health module is
 * its user. Everything here runs in the stack task; the control callback is called from inside
 * these functions and the record it gets lives only for the call. */
#ifndef MCA_API_H
#define MCA_API_H

#include "include/bt_types.h"
#include "include/data_types.h"
#include "stack/l2cap/l2c_api.h"

/* Handles count from 1; 0 is none. A channel's handle is its slot in the low byte and, in the
 * 24 bits above, the slot's generation, which MCAP moves on each time it gives the slot to a
 * channel (never 0): a slot serves the next channel as soon as the last one ended, and a handle
 * of the ended channel then names none, so that a request made for it is refused
 * (MCA_BAD_HANDLE) rather than reaching the channel that took its slot. The user may hold an
 * ended channel's handle until it hears the end, however often peers come and go on the slot
 * meanwhile: the generation comes round again only after some sixteen million channels on one
 * slot. */
typedef UINT8 tMCA_HANDLE; /* registration, 1 to 12 */
typedef UINT32 tMCA_CL;    /* control channel, slot 1 to 36 */
typedef UINT32 tMCA_DL;    /* data channel, slot 1 to 180 */
typedef UINT8 tMCA_DEP;    /* endpoint of a registration: 0 echo test, 1 to 4 data */
typedef UINT8 tMCA_RESULT;

#define MCA_SUCCESS 0
#define MCA_BAD_PARAMS 1
#define MCA_NO_RESOURCES 2
#define MCA_BAD_HANDLE 3
#define MCA_BUSY 4
#define MCA_WRITE_FAIL 5
#define MCA_BAD_MDL_ID 6

/* Op codes of control messages. */
#define MCA_OP_ERROR_RSP 0x00
#define MCA_OP_MDL_CREATE_REQ 0x01
#define MCA_OP_MDL_CREATE_RSP 0x02
#define MCA_OP_MDL_RECONNECT_REQ 0x03
#define MCA_OP_MDL_RECONNECT_RSP 0x04
#define MCA_OP_MDL_ABORT_REQ 0x05
#define MCA_OP_MDL_ABORT_RSP 0x06
#define MCA_OP_MDL_DELETE_REQ 0x07
#define MCA_OP_MDL_DELETE_RSP 0x08
#define MCA_OP_SYNC_CAP_REQ 0x11
#define MCA_OP_SYNC_CAP_RSP 0x12
#define MCA_OP_SYNC_SET_REQ 0x13
#define MCA_OP_SYNC_SET_RSP 0x14
#define MCA_OP_SYNC_INFO_IND 0x15

/* Response codes. */
#define MCA_RSP_SUCCESS 0x00
#define MCA_RSP_BAD_OPCODE 0x01
#define MCA_RSP_BAD_PARAM 0x02
#define MCA_RSP_BAD_MDEP 0x03
#define MCA_RSP_MDEP_BUSY 0x04
#define MCA_RSP_BAD_MDL 0x05
#define MCA_RSP_MDL_BUSY 0x06
#define MCA_RSP_BAD_OP 0x07
#define MCA_RSP_NO_RESOURCE 0x08
#define MCA_RSP_ERROR 0x09
#define MCA_RSP_NO_SUPPORT 0x0A
#define MCA_RSP_CFG_REJ 0x0B

/* MDL ids: 0x0001-0xFEFF name one data channel, 0xFFFF all of them (delete only). */
#define MCA_FIRST_MDL_ID 0x0001
#define MCA_LAST_MDL_ID 0xFEFF
#define MCA_ALL_MDL_ID 0xFFFF

/* Events of the control callback. */
#define MCA_ERROR_RSP_EVT 0
#define MCA_CREATE_IND_EVT 1
#define MCA_CREATE_CFM_EVT 2
#define MCA_RECONNECT_IND_EVT 3
#define MCA_RECONNECT_CFM_EVT 4
#define MCA_ABORT_IND_EVT 5
#define MCA_ABORT_CFM_EVT 6
#define MCA_DELETE_IND_EVT 7
#define MCA_DELETE_CFM_EVT 8
#define MCA_CONNECT_IND_EVT 32
#define MCA_DISCONNECT_IND_EVT 33
#define MCA_OPEN_IND_EVT 34
#define MCA_OPEN_CFM_EVT 35
#define MCA_CLOSE_IND_EVT 36
#define MCA_CLOSE_CFM_EVT 37
#define MCA_CONG_CHG_EVT 38
#define MCA_RSP_TOUT_IND_EVT 39

#define MCA_NUM_REGS 12
#define MCA_NUM_LINKS 3 /* control channels per registration */
#define MCA_NUM_MDLS 5  /* data channels per control channel */
#define MCA_NUM_DEPS 5  /* endpoints per registration */
#define MCA_MAX_PEER_DEP_ID 127

typedef struct {
  UINT16 mdl_id;
  UINT8 op_code;
} tMCA_EVT_HDR;

typedef struct {
  UINT16 mdl_id;
  UINT8 op_code;
  UINT8 rsp_code;
} tMCA_RSP_EVT;

typedef struct {
  UINT16 mdl_id;
  UINT8 op_code;
  UINT8 dep_id; /* the local endpoint asked for */
  UINT8 cfg;    /* the configuration proposed */
} tMCA_CREATE_IND;

typedef struct {
  UINT16 mdl_id;
  UINT8 op_code;
  UINT8 rsp_code;
  UINT8 cfg;
} tMCA_CREATE_CFM;

typedef struct {
  BD_ADDR bd_addr;
  UINT16 mtu; /* the peer's */
} tMCA_CONNECT_IND;

typedef struct {
  BD_ADDR bd_addr;
  UINT16 reason;
} tMCA_DISCONNECT_IND;

typedef struct {
  UINT16 mdl_id;
  tMCA_DL mdl;
  UINT16 mtu; /* the peer's */
} tMCA_DL_OPEN;

typedef struct {
  UINT16 mdl_id;
  tMCA_DL mdl;
  UINT16 reason;
} tMCA_DL_CLOSE;

typedef struct {
  UINT16 mdl_id;
  tMCA_DL mdl;
  BOOLEAN cong;
} tMCA_CONG_CHG;

typedef union {
  tMCA_EVT_HDR hdr;
  tMCA_RSP_EVT rsp;
  tMCA_CREATE_IND create_ind;
  tMCA_CREATE_CFM create_cfm;
  tMCA_EVT_HDR reconnect_ind;
  tMCA_RSP_EVT reconnect_cfm;
  tMCA_EVT_HDR abort_ind;
  tMCA_RSP_EVT abort_cfm;
  tMCA_EVT_HDR delete_ind;
  tMCA_RSP_EVT delete_cfm;
  tMCA_CONNECT_IND connect_ind;
  tMCA_DISCONNECT_IND disconnect_ind;
  tMCA_DL_OPEN open_ind;
  tMCA_DL_OPEN open_cfm;
  tMCA_DL_CLOSE close_ind;
  tMCA_DL_CLOSE close_cfm;
  tMCA_CONG_CHG cong_chg;
} tMCA_CTRL;

typedef void(tMCA_CTRL_CBACK)(tMCA_HANDLE handle, tMCA_CL mcl, UINT8 event, tMCA_CTRL *p_data);
/* One received data packet; it becomes the callee's to free. */
typedef void(tMCA_DATA_CBACK)(tMCA_DL mdl, BT_HDR *p_pkt);

typedef struct {
  UINT32 rsp_tout; /* seconds */
  UINT16 ctrl_psm; /* 0: the registration accepts nothing */
  UINT16 data_psm;
  UINT16 sec_mask;
} tMCA_REG;

typedef struct {
  UINT8 type;    /* 0 echo test, else a data endpoint; once stored, the endpoint's own id */
  UINT8 max_mdl; /* at most 5 */
  tMCA_DATA_CBACK *p_data_cback;
} tMCA_CS;

/* fcs: bit 4 sends the FCS option, bit 0 is its value. */
typedef UINT8 tMCA_FCS_OPT;
#define MCA_FCS_PRESNT_MASK 0x10
#define MCA_FCS_USE_MASK 0x01

/* A data channel's L2CAP configuration; the record stays the user's and must live as long as
 * the channel. */
typedef struct {
  tL2CAP_FCR_OPTS fcr_opt;
  UINT8 user_rx_pool_id;
  UINT8 user_tx_pool_id;
  UINT8 fcr_rx_pool_id;
  UINT8 fcr_tx_pool_id;
  tMCA_FCS_OPT fcs;
  UINT16 data_mtu;
} tMCA_CHNL_CFG;

void MCA_Init(void);
UINT8 MCA_SetTraceLevel(UINT8 level);
tMCA_HANDLE MCA_Register(tMCA_REG *p_reg, tMCA_CTRL_CBACK *p_cback);
void MCA_Deregister(tMCA_HANDLE handle);
tMCA_RESULT MCA_CreateDep(tMCA_HANDLE handle, tMCA_DEP *p_dep, tMCA_CS *p_cs);
tMCA_RESULT MCA_DeleteDep(tMCA_HANDLE handle, tMCA_DEP dep);

tMCA_RESULT MCA_ConnectReq(tMCA_HANDLE handle, BD_ADDR bd_addr, UINT16 ctrl_psm, UINT16 sec_mask);
tMCA_RESULT MCA_DisconnectReq(tMCA_CL mcl);
tMCA_RESULT MCA_CreateMdl(tMCA_CL mcl, tMCA_DEP dep, UINT16 data_psm, UINT16 mdl_id,
                          UINT8 peer_dep_id, UINT8 cfg, const tMCA_CHNL_CFG *p_chnl_cfg);
tMCA_RESULT MCA_CreateMdlRsp(tMCA_CL mcl, tMCA_DEP dep, UINT16 mdl_id, UINT8 cfg, UINT8 rsp_code,
                             const tMCA_CHNL_CFG *p_chnl_cfg);
tMCA_RESULT MCA_ReconnectMdl(tMCA_CL mcl, tMCA_DEP dep, UINT16 data_psm, UINT16 mdl_id,
                             const tMCA_CHNL_CFG *p_chnl_cfg);
tMCA_RESULT MCA_ReconnectMdlRsp(tMCA_CL mcl, tMCA_DEP dep, UINT16 mdl_id, UINT8 rsp_code,
                                const tMCA_CHNL_CFG *p_chnl_cfg);
tMCA_RESULT MCA_DataChnlCfg(tMCA_CL mcl, const tMCA_CHNL_CFG *p_chnl_cfg);
tMCA_RESULT MCA_Abort(tMCA_CL mcl);
tMCA_RESULT MCA_Delete(tMCA_CL mcl, UINT16 mdl_id);
tMCA_RESULT MCA_CloseReq(tMCA_DL mdl);
/* The packet becomes MCAP's when the result is MCA_SUCCESS, or MCA_WRITE_FAIL (L2CAP refused
 * it and it is dropped); any other result leaves it the caller's: MCA_BAD_HANDLE when the data
 * channel is not open, MCA_BUSY while it is congested, MCA_BAD_PARAMS when it is longer than the
 * peer's MTU. */
tMCA_RESULT MCA_WriteReq(tMCA_DL mdl, BT_HDR *p_pkt);
UINT16 MCA_GetL2CapChannel(tMCA_DL mdl);
/* The registration a channel's handle was given under, whether or not the channel is still
 * open (its slot says so); 0 when the handle names no slot. */
tMCA_HANDLE MCA_ClRegistration(tMCA_CL mcl);
tMCA_HANDLE MCA_DlRegistration(tMCA_DL mdl);

#endif /* MCA_API_H */
