/* L2CAP: the channel layer's public interface. Protocols register a PSM with a set of
 * callbacks, open or accept channels on ACL links, configure them, write SDUs and close them.
 * Everything here runs in the stack task; callbacks are called inside these functions. */
#ifndef L2C_API_H
#define L2C_API_H

#include "include/bt_types.h"
#include "include/data_types.h"

/* Transports of a link (the device manager defines the same values). */
typedef UINT8 tBT_TRANSPORT;
#define BT_TRANSPORT_BR_EDR 1
#define BT_TRANSPORT_LE 2

/* Sizes of the control-block arrays. */
#define MAX_L2CAP_LINKS 4
#define MAX_L2CAP_CHANNELS 20
/* Every protocol and profile registers its PSMs at start-up (SDP, RFCOMM, AVDTP, AVCTP and
 * browsing, cover art, HID host and device, ATT, BNEP, the OBEX servers over L2CAP) and the
 * health applications add two PSMs each plus two virtual PSMs per control channel. */
#define MAX_L2CAP_CLIENTS 32
#define L2CAP_NUM_FIXED_CHNLS 4

/* Reserved channel identifiers; dynamic ones start at L2CAP_BASE_APPL_CID. */
#define L2CAP_SIGNALLING_CID 0x0001
#define L2CAP_CONNECTIONLESS_CID 0x0002
#define L2CAP_ATT_CID 0x0004
#define L2CAP_BLE_SIGNALLING_CID 0x0005
#define L2CAP_SMP_CID 0x0006
#define L2CAP_SMP_BR_CID 0x0007
#define L2CAP_FIRST_FIXED_CHNL 0x0004
#define L2CAP_LAST_FIXED_CHNL 0x0007
#define L2CAP_BASE_APPL_CID 0x0040

/* Sizes used on the air. */
#define L2CAP_DEFAULT_MTU 672
#define L2CAP_MTU_SIZE 1691  /* largest SDU this stack sends or accepts in basic mode */
#define L2CAP_PKT_OVERHEAD 4 /* basic L2CAP header: length, channel ID */
#define L2CAP_CMD_OVERHEAD 4 /* signalling command header: code, identifier, length */
#define L2CAP_MIN_OFFSET 13  /* room an upper layer leaves before its data in a write buffer */
#define L2CAP_DEFAULT_FLUSH_TO 0xFFFF

/* Data-write results. */
#define L2CAP_DW_FAILED 0
#define L2CAP_DW_SUCCESS 1
#define L2CAP_DW_CONGESTED 2

/* Connect confirm, connect response and disconnect confirm results. */
#define L2CAP_CONN_OK 0
#define L2CAP_CONN_PENDING 1
#define L2CAP_CONN_NO_PSM 2
#define L2CAP_CONN_SECURITY_BLOCK 3
#define L2CAP_CONN_NO_RESOURCES 4
#define L2CAP_CONN_AUTH_FAILED 5
#define L2CAP_CONN_INVALID_SOURCE_CID 6 /* sent to a peer only */
#define L2CAP_CONN_SOURCE_CID_IN_USE 7  /* sent to a peer only */
#define L2CAP_CONN_NO_LINK 0xFF         /* no channel mode acceptable to both sides */
#define L2CAP_CONN_TIMEOUT 0xEEEE
#define L2CAP_DISC_OK 0
#define L2CAP_DISC_TIMEOUT 0xEEEE

/* Configuration results. */
#define L2CAP_CFG_OK 0
#define L2CAP_CFG_UNACCEPTABLE_PARAMS 1
#define L2CAP_CFG_FAILED_NO_REASON 2
#define L2CAP_CFG_UNKNOWN_OPTIONS 3
#define L2CAP_CFG_PENDING 4

/* Ping results. */
#define L2CAP_PING_RESULT_OK 0
#define L2CAP_PING_RESULT_NO_LINK 1
#define L2CAP_PING_RESULT_NO_RESP 2

/* Channel modes and the mask of allowed modes. */
#define L2CAP_FCR_BASIC_MODE 0x00
#define L2CAP_FCR_ERTM_MODE 0x03
#define L2CAP_FCR_STREAM_MODE 0x04
#define L2CAP_FCR_CHAN_OPT_BASIC (1 << L2CAP_FCR_BASIC_MODE)
#define L2CAP_FCR_CHAN_OPT_ERTM (1 << L2CAP_FCR_ERTM_MODE)
#define L2CAP_FCR_CHAN_OPT_STREAM (1 << L2CAP_FCR_STREAM_MODE)
#define L2CAP_FCR_CHAN_OPT_ALL_MASK \
  (L2CAP_FCR_CHAN_OPT_BASIC | L2CAP_FCR_CHAN_OPT_ERTM | L2CAP_FCR_CHAN_OPT_STREAM)
#define L2CAP_DEFAULT_ERM_POOL_ID 0xFF /* pool 3 is taken in its place */

/* FCS option values. */
#define L2CAP_CFG_FCS_BYPASS 0
#define L2CAP_CFG_FCS_USE 1

/* Configuration flags. */
#define L2CAP_CFG_FLAGS_MASK_CONT 0x0001

/* Channel priorities. */
typedef UINT8 tL2CAP_CHNL_PRIORITY;
#define L2CAP_CHNL_PRIORITY_HIGH 0
#define L2CAP_CHNL_PRIORITY_MEDIUM 1
#define L2CAP_CHNL_PRIORITY_LOW 2

/* Data-rate weights of a channel. */
typedef UINT8 tL2CAP_CHNL_DATA_RATE;
#define L2CAP_CHNL_DATA_RATE_HIGH 3
#define L2CAP_CHNL_DATA_RATE_MEDIUM 2
#define L2CAP_CHNL_DATA_RATE_LOW 1
#define L2CAP_CHNL_DATA_RATE_NO_TRAFFIC 0

/* Write flags of L2CA_DataWriteEx: the packet boundary of the SDU. */
#define L2CAP_FLUSHABLE_MASK 0x0003
#define L2CAP_FLUSHABLE_CH_BASED 0x0000
#define L2CAP_FLUSHABLE_PKT 0x0001
#define L2CAP_NON_FLUSHABLE_PKT 0x0002

/* Desired role of new links, with the role-switch flags. */
#define L2CAP_ROLE_MASTER 0
#define L2CAP_ROLE_SLAVE 1
#define L2CAP_ROLE_ALLOW_SWITCH 0x80
#define L2CAP_ROLE_DISALLOW_SWITCH 0x40
#define L2CAP_ROLE_CHECK_SWITCH 0xC0

/* ACL link priority. */
#define L2CAP_PRIORITY_NORMAL 0
#define L2CAP_PRIORITY_HIGH 1

/* Buffer reservation results. */
#define L2CAP_RESERVE_PENDING_NO_CBACK 0
#define L2CAP_RESERVE_DONE 1
#define L2CAP_RESERVE_PENDING 2

/* Options the configuration carries (tL2CAP_CH_CFG_BITS). */
typedef UINT8 tL2CAP_CH_CFG_BITS;
#define L2CAP_CH_CFG_MASK_MTU 0x01
#define L2CAP_CH_CFG_MASK_QOS 0x02
#define L2CAP_CH_CFG_MASK_FLUSH_TO 0x04
#define L2CAP_CH_CFG_MASK_FCR 0x08
#define L2CAP_CH_CFG_MASK_FCS 0x10
#define L2CAP_CH_CFG_MASK_EXT_FLOW_SPEC 0x20

/* Retransmission and flow-control option. */
typedef struct {
  UINT8 mode;
  UINT8 tx_win_sz;
  UINT8 max_transmit;
  UINT16 rtrans_tout; /* ms */
  UINT16 mon_tout;    /* ms */
  UINT16 mps;
} tL2CAP_FCR_OPTS;

/* Extended flow specification option. */
typedef struct {
  UINT8 id;
  UINT8 stype;
  UINT16 max_sdu_size;
  UINT32 sdu_inter_time;
  UINT32 access_latency;
  UINT32 flush_timeout;
} tHCI_EXT_FLOW_SPEC;

/* A channel configuration: ours, the peer's, or one carried by a request or response. */
typedef struct {
  UINT16 result;
  BOOLEAN mtu_present;
  UINT16 mtu;
  BOOLEAN qos_present;
  FLOW_SPEC qos;
  BOOLEAN flush_to_present;
  UINT16 flush_to;
  BOOLEAN fcr_present;
  tL2CAP_FCR_OPTS fcr;
  BOOLEAN fcs_present;
  UINT8 fcs;
  BOOLEAN ext_flow_spec_present;
  tHCI_EXT_FLOW_SPEC ext_flow_spec;
  UINT16 flags;
} tL2CAP_CFG_INFO;

/* Mode preferences and buffer pools of a channel. */
typedef struct {
  UINT8 preferred_mode;
  UINT8 allowed_modes;
  UINT8 user_rx_pool_id;
  UINT8 user_tx_pool_id;
  UINT8 fcr_rx_pool_id;
  UINT8 fcr_tx_pool_id;
} tL2CAP_ERTM_INFO;

/* The callbacks of a registered protocol. */
typedef void(tL2CA_CONNECT_IND_CB)(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id);
typedef void(tL2CA_CONNECT_CFM_CB)(UINT16 lcid, UINT16 result);
typedef void(tL2CA_CONNECT_PND_CB)(UINT16 lcid);
typedef void(tL2CA_CONFIG_IND_CB)(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg);
typedef void(tL2CA_CONFIG_CFM_CB)(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg);
typedef void(tL2CA_DISCONNECT_IND_CB)(UINT16 lcid, BOOLEAN ack_needed);
typedef void(tL2CA_DISCONNECT_CFM_CB)(UINT16 lcid, UINT16 result);
typedef void(tL2CA_QOS_VIOLATION_IND_CB)(BD_ADDR bd_addr);
typedef void(tL2CA_DATA_IND_CB)(UINT16 lcid, BT_HDR *p_buf);
typedef void(tL2CA_CONGESTION_STATUS_CB)(UINT16 lcid, BOOLEAN is_congested);
typedef void(tL2CA_TX_COMPLETE_CB)(UINT16 lcid, UINT16 num_sdu);

typedef struct {
  tL2CA_CONNECT_IND_CB *pL2CA_ConnectInd_Cb;
  tL2CA_CONNECT_CFM_CB *pL2CA_ConnectCfm_Cb;
  tL2CA_CONNECT_PND_CB *pL2CA_ConnectPnd_Cb;
  tL2CA_CONFIG_IND_CB *pL2CA_ConfigInd_Cb;
  tL2CA_CONFIG_CFM_CB *pL2CA_ConfigCfm_Cb;
  tL2CA_DISCONNECT_IND_CB *pL2CA_DisconnectInd_Cb;
  tL2CA_DISCONNECT_CFM_CB *pL2CA_DisconnectCfm_Cb;
  tL2CA_QOS_VIOLATION_IND_CB *pL2CA_QoSViolationInd_Cb;
  tL2CA_DATA_IND_CB *pL2CA_DataInd_Cb;
  tL2CA_CONGESTION_STATUS_CB *pL2CA_CongestionStatus_Cb;
  tL2CA_TX_COMPLETE_CB *pL2CA_TxComplete_Cb;
} tL2CAP_APPL_INFO;

/* Connectionless-data callbacks added to a PSM's registration. */
typedef void(tL2CA_UCD_DISCOVER_CB)(BD_ADDR rem_bda, UINT8 info_type, UINT32 data);
typedef void(tL2CA_UCD_DATA_CB)(BD_ADDR rem_bda, BT_HDR *p_buf);
typedef void(tL2CA_UCD_CONGESTION_STATUS_CB)(BD_ADDR rem_bda, BOOLEAN is_congested);

typedef struct {
  tL2CA_UCD_DISCOVER_CB *pL2CA_UCD_Discover_Cb;
  tL2CA_UCD_DATA_CB *pL2CA_UCD_Data_Cb;
  tL2CA_UCD_CONGESTION_STATUS_CB *pL2CA_UCD_Congestion_Status_Cb;
} tL2CAP_UCD_CB_INFO;

/* Fixed channels (CIDs 4 to 7). */
typedef void(tL2CA_FIXED_CHNL_CB)(BD_ADDR bd_addr, BOOLEAN connected, UINT16 reason,
                                  tBT_TRANSPORT transport);
typedef void(tL2CA_FIXED_DATA_CB)(BD_ADDR bd_addr, BT_HDR *p_buf);
typedef void(tL2CA_FIXED_CONGESTION_STATUS_CB)(BD_ADDR bd_addr, BOOLEAN is_congested);
/* SDUs of the fixed channel to this peer have left its queue. */
typedef void(tL2CA_FIXED_TX_COMPLETE_CB)(BD_ADDR bd_addr, UINT16 cid, UINT16 num_sdu);

typedef struct {
  tL2CA_FIXED_CHNL_CB *pL2CA_FixedConn_Cb;
  tL2CA_FIXED_DATA_CB *pL2CA_FixedData_Cb;
  tL2CA_FIXED_CONGESTION_STATUS_CB *pL2CA_FixedCong_Cb;
  tL2CAP_FCR_OPTS fixed_chnl_opts;
  UINT16 default_idle_tout; /* seconds */
  tL2CA_FIXED_TX_COMPLETE_CB *pL2CA_FixedTxComplete_Cb;
} tL2CAP_FIXED_CHNL_REG;

/* Link-level callbacks. */
typedef void(tL2CA_ECHO_RSP_CB)(UINT16 result);
typedef void(tL2CA_ECHO_DATA_CB)(BD_ADDR bd_addr, UINT16 len, UINT8 *p_data);
typedef void(tL2CA_NOCP_CB)(BD_ADDR bd_addr);
typedef void(tL2CA_RESERVE_CMPL_CBACK)(void);

/* Registration. */
UINT16 L2CA_Register(UINT16 psm, tL2CAP_APPL_INFO *p_cb_info);
void L2CA_Deregister(UINT16 psm);
UINT16 L2CA_AllocatePSM(void);

/* Dynamic channels. */
UINT16 L2CA_ConnectReq(UINT16 psm, BD_ADDR bd_addr);
UINT16 L2CA_ErtmConnectReq(UINT16 psm, BD_ADDR bd_addr, tL2CAP_ERTM_INFO *p_ertm_info);
BOOLEAN L2CA_ConnectRsp(BD_ADDR bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status);
BOOLEAN L2CA_ErtmConnectRsp(BD_ADDR bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status,
                            tL2CAP_ERTM_INFO *p_ertm_info);
BOOLEAN L2CA_ConfigReq(UINT16 cid, tL2CAP_CFG_INFO *p_cfg);
BOOLEAN L2CA_ConfigRsp(UINT16 cid, tL2CAP_CFG_INFO *p_cfg);
BOOLEAN L2CA_DisconnectReq(UINT16 cid);
BOOLEAN L2CA_DisconnectRsp(UINT16 cid);
UINT8 L2CA_DataWrite(UINT16 cid, BT_HDR *p_data);
UINT8 L2CA_DataWriteEx(UINT16 cid, BT_HDR *p_data, UINT16 flags);
UINT16 L2CA_FlushChannel(UINT16 lcid, UINT16 num_to_flush);
BOOLEAN L2CA_SetChnlFlushability(UINT16 cid, BOOLEAN is_flushable);
BOOLEAN L2CA_FlowControl(UINT16 cid, BOOLEAN data_enabled);
BOOLEAN L2CA_SendTestSFrame(UINT16 cid, UINT8 sup_type, UINT8 back_track);
BOOLEAN L2CA_SetTxPriority(UINT16 cid, tL2CAP_CHNL_PRIORITY priority);
BOOLEAN L2CA_SetChnlDataRate(UINT16 cid, tL2CAP_CHNL_DATA_RATE tx, tL2CAP_CHNL_DATA_RATE rx);
BOOLEAN L2CA_GetCurrentConfig(UINT16 lcid, tL2CAP_CFG_INFO **pp_our_cfg,
                              tL2CAP_CH_CFG_BITS *p_our_cfg_bits, tL2CAP_CFG_INFO **pp_peer_cfg,
                              tL2CAP_CH_CFG_BITS *p_peer_cfg_bits);
UINT8 L2CA_GetChnlFcrMode(UINT16 lcid);
UINT16 L2CA_LocalLoopbackReq(UINT16 psm, UINT16 handle, BD_ADDR p_bd_addr);

/* Links. */
BOOLEAN L2CA_Ping(BD_ADDR p_bd_addr, tL2CA_ECHO_RSP_CB *p_callback);
BOOLEAN L2CA_Echo(BD_ADDR p_bd_addr, BT_HDR *p_data, tL2CA_ECHO_DATA_CB *p_callback);
BOOLEAN L2CA_SetIdleTimeout(UINT16 cid, UINT16 timeout, BOOLEAN is_global);
BOOLEAN L2CA_SetIdleTimeoutByBdAddr(BD_ADDR bd_addr, UINT16 timeout, tBT_TRANSPORT transport);
BOOLEAN L2CA_SetFlushTimeout(BD_ADDR bd_addr, UINT16 flush_tout);
UINT8 L2CA_SetDesireRole(UINT8 new_role);
BOOLEAN L2CA_SetAclPriority(BD_ADDR bd_addr, UINT8 priority);
BOOLEAN L2CA_SetAclPriorityExt(BD_ADDR bd_addr, UINT8 priority, UINT8 direction);
BOOLEAN L2CA_GetPeerFeatures(BD_ADDR bd_addr, UINT32 *p_ext_feat, UINT8 *p_chnl_mask);
BOOLEAN L2CA_GetBDAddrbyHandle(UINT16 handle, BD_ADDR bd_addr);
BOOLEAN L2CA_RegForNoCPEvt(tL2CA_NOCP_CB *p_cb, BD_ADDR p_bda);
UINT8 L2CA_ReserveACLBuffer(UINT8 num_buffer, tL2CA_RESERVE_CMPL_CBACK *p_cback);
void L2CA_UnreserveACLBuffer(UINT8 num_buffer);
UINT8 L2CA_SetTraceLevel(UINT8 new_level);
void l2cble_set_fix_chnl_tx_data_len(BD_ADDR remote_bda, UINT16 fix_cid, UINT16 tx_mtu);

/* Fixed channels. */
BOOLEAN L2CA_RegisterFixedChannel(UINT16 fixed_cid, tL2CAP_FIXED_CHNL_REG *p_freg);
BOOLEAN L2CA_ConnectFixedChnl(UINT16 fixed_cid, BD_ADDR rem_bda);
UINT16 L2CA_SendFixedChnlData(UINT16 fixed_cid, BD_ADDR rem_bda, BT_HDR *p_buf);
BOOLEAN L2CA_RemoveFixedChnl(UINT16 fixed_cid, BD_ADDR rem_bda);
BOOLEAN L2CA_SetFixedChannelTout(BD_ADDR rem_bda, UINT16 fixed_cid, UINT16 idle_tout);

/* LE links. */
BOOLEAN L2CA_UpdateBleConnParams(BD_ADDR rem_bda, UINT16 min_int, UINT16 max_int, UINT16 latency,
                                 UINT16 timeout);
BOOLEAN L2CA_EnableUpdateBleConnParams(BD_ADDR rem_bda, BOOLEAN enable);
UINT8 L2CA_GetBleConnRole(BD_ADDR bd_addr);
UINT16 L2CA_GetDisconnectReason(BD_ADDR remote_bda, tBT_TRANSPORT transport);

/* Connectionless data. */
BOOLEAN L2CA_UcdRegister(UINT16 psm, tL2CAP_UCD_CB_INFO *p_cb_info);
BOOLEAN L2CA_UcdDeregister(UINT16 psm);
BOOLEAN L2CA_UcdDiscover(UINT16 psm, BD_ADDR rem_bda, UINT8 info_type);
UINT16 L2CA_UcdDataWrite(UINT16 psm, BD_ADDR rem_bda, BT_HDR *p_buf, UINT16 flags);
BOOLEAN L2CA_UcdSetIdleTimeout(BD_ADDR rem_bda, UINT16 timeout);
BOOLEAN L2CA_UCDSetTxPriority(BD_ADDR rem_bda, tL2CAP_CHNL_PRIORITY priority);

#endif /* L2C_API_H */
