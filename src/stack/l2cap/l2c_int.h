/* L2CAP internals: the control block `l2cb` with its link, channel and registration blocks,
 * the channel state machine's states and events, and the functions the L2CAP files share.
 * Also the entry points that the HCI transport, the stack task and the device manager call. */
#ifndef L2C_INT_H
#define L2C_INT_H

#include "include/bt_trace.h"
#include "include/bt_types.h"
#include "include/gki_types.h"
#include "include/hcidefs.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/btm/btm_api.h"

/* HCI values used here. */
#ifndef HCI_ERR_AUTH_FAILURE
#define HCI_ERR_AUTH_FAILURE 0x05
#endif
#ifndef HCI_ERR_MAX_NUM_OF_CONNECTIONS
#define HCI_ERR_MAX_NUM_OF_CONNECTIONS 0x09
#endif
#ifndef HCI_ERR_CONNECTION_EXISTS
#define HCI_ERR_CONNECTION_EXISTS 0x0B
#endif
#ifndef HCI_ERR_HOST_REJECT_RESOURCES
#define HCI_ERR_HOST_REJECT_RESOURCES 0x0D
#endif
#ifndef HCI_ERR_HOST_REJECT_SECURITY
#define HCI_ERR_HOST_REJECT_SECURITY 0x0E
#endif
#ifndef HCI_ERR_HOST_REJECT_DEVICE
#define HCI_ERR_HOST_REJECT_DEVICE 0x0F
#endif
#ifndef HCI_ERR_CONN_CAUSE_LOCAL_HOST
#define HCI_ERR_CONN_CAUSE_LOCAL_HOST 0x16
#endif
#ifndef HCI_ERR_UNACCEPT_CONN_INTERVAL
#define HCI_ERR_UNACCEPT_CONN_INTERVAL 0x3B
#endif
#ifndef HCI_CR_CONN_NOT_ALLOW_SWITCH
#define HCI_CR_CONN_NOT_ALLOW_SWITCH 0x00
#define HCI_CR_CONN_ALLOW_SWITCH 0x01
#endif
#ifndef BTM_CLOCK_OFFSET_VALID
#define BTM_CLOCK_OFFSET_VALID 0x8000
#endif

/* Signalling command codes. */
#define L2CAP_CMD_REJECT 0x01
#define L2CAP_CMD_CONN_REQ 0x02
#define L2CAP_CMD_CONN_RSP 0x03
#define L2CAP_CMD_CONFIG_REQ 0x04
#define L2CAP_CMD_CONFIG_RSP 0x05
#define L2CAP_CMD_DISC_REQ 0x06
#define L2CAP_CMD_DISC_RSP 0x07
#define L2CAP_CMD_ECHO_REQ 0x08
#define L2CAP_CMD_ECHO_RSP 0x09
#define L2CAP_CMD_INFO_REQ 0x0A
#define L2CAP_CMD_INFO_RSP 0x0B

/* Command reject reasons. */
#define L2CAP_CMD_REJ_NOT_UNDERSTOOD 0
#define L2CAP_CMD_REJ_MTU_EXCEEDED 1
#define L2CAP_CMD_REJ_INVALID_CID 2

/* Information types and results. */
#define L2CAP_CONNLESS_MTU_INFO_TYPE 0x0001
#define L2CAP_EXTENDED_FEATURES_INFO_TYPE 0x0002
#define L2CAP_FIXED_CHANNELS_INFO_TYPE 0x0003
#define L2CAP_INFO_RESP_RESULT_SUCCESS 0
#define L2CAP_INFO_RESP_RESULT_NOT_SUPPORTED 1
#define L2CAP_EXTFEA_ENH_RETRANS 0x00000008
#define L2CAP_EXTFEA_STREAM_MODE 0x00000010
#define L2CAP_EXTFEA_NO_CRC 0x00000020
#define L2CAP_EXTFEA_FIXED_CHNLS 0x00000080
#define L2CAP_EXTFEA_SUPPORTED_MASK                                            \
  (L2CAP_EXTFEA_ENH_RETRANS | L2CAP_EXTFEA_STREAM_MODE | L2CAP_EXTFEA_NO_CRC | \
   L2CAP_EXTFEA_FIXED_CHNLS)
#define L2CAP_FIXED_CHNL_SIG_BIT 0x02

/* Configuration option types and lengths. */
#define L2CAP_CFG_TYPE_MTU 0x01
#define L2CAP_CFG_TYPE_FLUSH_TOUT 0x02
#define L2CAP_CFG_TYPE_QOS 0x03
#define L2CAP_CFG_TYPE_FCR 0x04
#define L2CAP_CFG_TYPE_FCS 0x05
#define L2CAP_CFG_TYPE_EXT_FLOW 0x06
#define L2CAP_CFG_MTU_OPTION_LEN 2
#define L2CAP_CFG_FLUSH_OPTION_LEN 2
#define L2CAP_CFG_QOS_OPTION_LEN 22
#define L2CAP_CFG_FCR_OPTION_LEN 9
#define L2CAP_CFG_FCS_OPTION_LEN 1
#define L2CAP_CFG_EXT_FLOW_OPTION_LEN 16
#define L2CAP_CFG_OPTION_OVERHEAD 2
#define L2CAP_CFG_HINT_BIT 0x80
#define L2CAP_MIN_MTU 48
#define L2CAP_SIG_MTU 672
#define L2CAP_MAX_RX_PKT_LEN 1695 /* largest HCI data length of a reassembled packet */

/* Sizes of the signalling PDU built here. */
#define L2CAP_SEND_CMD_OFFSET 0
#define L2CAP_CMD_BUF_HDR_LEN 12 /* HCI header 4, L2CAP header 4, command header 4 */
#define L2CAP_CMD_POOL_ID GKI_POOL_ID_2
#define L2CAP_DEFAULT_POOL_ID HCI_ACL_POOL_ID

/* Packet-boundary flags in the handle of an HCI ACL header. */
#define L2CAP_PKT_TYPE_SHIFT 12
#define L2CAP_FLUSHABLE_PBF 0x2000
#define L2CAP_NON_FLUSHABLE_PBF 0x0000

/* Channel timer values, seconds. */
#define L2CAP_CHNL_CONNECT_TOUT 60
#define L2CAP_CHNL_CONNECT_TOUT_EXT 120
#define L2CAP_CHNL_CFG_TIMEOUT 30
#define L2CAP_CHNL_DISCONNECT_TOUT 10
#define L2CAP_DELAY_CHECK_SM4 2
#define L2CAP_LINK_CONNECT_TOUT 60
#define L2CAP_LINK_ROLE_SWITCH_TOUT 10
#define L2CAP_LINK_ECHO_TOUT 30
#define L2CAP_LINK_DISCONNECT_TOUT 30
#define L2CAP_LINK_CONNECT_EXT_TOUT 120
#define L2CAP_LINK_FLOW_CONTROL_TOUT 2
#define L2CAP_WAIT_INFO_RSP_TOUT 3
#define L2CAP_BONDING_TIMEOUT 3
#define L2CAP_LINK_STARTUP_TOUT 60
#define BT_1SEC_TIMEOUT 1

/* Channel-level flags (tL2C_CCB.flags). */
#define CCB_FLAG_NO_RETRY 0x01
#define CCB_FLAG_SENT_PENDING 0x02

/* config_done bits. */
#define IB_CFG_DONE 0x01
#define OB_CFG_DONE 0x02
#define RECONFIG_FLAG 0x04

/* Link states. */
typedef enum {
  LST_DISCONNECTED,
  LST_CONNECT_HOLDING,
  LST_CONNECTING_WAIT_SWITCH,
  LST_CONNECTING,
  LST_CONNECTED,
  LST_DISCONNECTING,
  LST_SUSPENDED
} tL2C_LINK_STATE;

/* Channel states. */
typedef enum {
  CST_CLOSED,
  CST_ORIG_W4_SEC_COMP,
  CST_TERM_W4_SEC_COMP,
  CST_W4_L2CAP_CONNECT_RSP,
  CST_W4_L2CA_CONNECT_RSP,
  CST_CONFIG,
  CST_OPEN,
  CST_W4_L2CAP_DISCONNECT_RSP,
  CST_W4_L2CA_DISCONNECT_RSP
} tL2C_CHNL_STATE;

/* Channel state machine events. */
#define L2CEVT_LP_CONNECT_CFM 0
#define L2CEVT_LP_CONNECT_CFM_NEG 1
#define L2CEVT_LP_DISCONNECT_IND 3
#define L2CEVT_LP_QOS_VIOLATION_IND 6
#define L2CEVT_SEC_COMP 7
#define L2CEVT_SEC_COMP_NEG 8
#define L2CEVT_L2CAP_CONNECT_REQ 10
#define L2CEVT_L2CAP_CONNECT_RSP 11
#define L2CEVT_L2CAP_CONNECT_RSP_PND 12
#define L2CEVT_L2CAP_CONNECT_RSP_NEG 13
#define L2CEVT_L2CAP_CONFIG_REQ 14
#define L2CEVT_L2CAP_CONFIG_RSP 15
#define L2CEVT_L2CAP_CONFIG_RSP_NEG 16
#define L2CEVT_L2CAP_DISCONNECT_REQ 17
#define L2CEVT_L2CAP_DISCONNECT_RSP 18
#define L2CEVT_L2CAP_INFO_RSP 19
#define L2CEVT_L2CAP_DATA 20
#define L2CEVT_L2CA_CONNECT_REQ 21
#define L2CEVT_L2CA_CONNECT_RSP 22
#define L2CEVT_L2CA_CONNECT_RSP_NEG 23
#define L2CEVT_L2CA_CONFIG_REQ 24
#define L2CEVT_L2CA_CONFIG_RSP 25
#define L2CEVT_L2CA_CONFIG_RSP_NEG 26
#define L2CEVT_L2CA_DISCONNECT_REQ 27
#define L2CEVT_L2CA_DISCONNECT_RSP 28
#define L2CEVT_L2CA_DATA_WRITE 30
#define L2CEVT_TIMEOUT 32
#define L2CEVT_SEC_RE_SEND_CMD 33
#define L2CEVT_ACK_TIMEOUT 34

/* The names the state machine's events go by in the system's descriptions. */
#define CEV_LINK_UP L2CEVT_LP_CONNECT_CFM
#define CEV_LINK_FAILED L2CEVT_LP_CONNECT_CFM_NEG
#define CEV_LINK_DOWN L2CEVT_LP_DISCONNECT_IND
#define CEV_QOS_VIOLATION L2CEVT_LP_QOS_VIOLATION_IND
#define CEV_SEC_OK L2CEVT_SEC_COMP
#define CEV_SEC_FAILED L2CEVT_SEC_COMP_NEG
#define CEV_PEER_CONN_REQ L2CEVT_L2CAP_CONNECT_REQ
#define CEV_PEER_CONN_RSP L2CEVT_L2CAP_CONNECT_RSP
#define CEV_PEER_CONN_PND L2CEVT_L2CAP_CONNECT_RSP_PND
#define CEV_PEER_CONN_NEG L2CEVT_L2CAP_CONNECT_RSP_NEG
#define CEV_PEER_CFG_REQ L2CEVT_L2CAP_CONFIG_REQ
#define CEV_PEER_CFG_RSP L2CEVT_L2CAP_CONFIG_RSP
#define CEV_PEER_CFG_NEG L2CEVT_L2CAP_CONFIG_RSP_NEG
#define CEV_PEER_DISC_REQ L2CEVT_L2CAP_DISCONNECT_REQ
#define CEV_PEER_DISC_RSP L2CEVT_L2CAP_DISCONNECT_RSP
#define CEV_INFO_DONE L2CEVT_L2CAP_INFO_RSP
#define CEV_PEER_DATA L2CEVT_L2CAP_DATA
#define CEV_API_CONN_REQ L2CEVT_L2CA_CONNECT_REQ
#define CEV_API_CONN_RSP L2CEVT_L2CA_CONNECT_RSP
#define CEV_API_CONN_NEG L2CEVT_L2CA_CONNECT_RSP_NEG
#define CEV_API_CFG_REQ L2CEVT_L2CA_CONFIG_REQ
#define CEV_API_CFG_RSP L2CEVT_L2CA_CONFIG_RSP
#define CEV_API_CFG_NEG L2CEVT_L2CA_CONFIG_RSP_NEG
#define CEV_API_DISC_REQ L2CEVT_L2CA_DISCONNECT_REQ
#define CEV_API_DISC_RSP L2CEVT_L2CA_DISCONNECT_RSP
#define CEV_API_DATA L2CEVT_L2CA_DATA_WRITE
#define CEV_TIMEOUT L2CEVT_TIMEOUT
#define CEV_SEC_RETRY L2CEVT_SEC_RE_SEND_CMD
#define CEV_ACK_TIMEOUT L2CEVT_ACK_TIMEOUT

/* Retransmission state of a channel (driven by the retransmission modes). */
typedef struct {
  UINT8 next_tx_seq;
  UINT8 last_rx_ack;
  UINT8 next_seq_expected;
  UINT8 last_ack_sent;
  UINT8 num_tries;
  UINT8 max_held_acks;
  BOOLEAN remote_busy;
  BOOLEAN local_busy;
  /* local_busy changed when it could not be told (a poll of ours waited for its answer, or
   * the channel was being configured): the peer still holds the state before. */
  BOOLEAN busy_untold;
  BOOLEAN rej_sent;
  BOOLEAN srej_sent;
  BOOLEAN wait_ack;
  BOOLEAN rej_after_srej;
  BOOLEAN send_f_rsp;
  UINT16 rx_sdu_len;
  BT_HDR *p_rx_sdu;
  BUFFER_Q waiting_for_ack_q;
  BUFFER_Q srej_rcv_hold_q;
  BUFFER_Q retrans_q;
  TIMER_LIST_ENT ack_timer;
  TIMER_LIST_ENT mon_retrans_timer;
} tL2C_FCRB;

/* Connectionless registration of a PSM. */
typedef struct {
  UINT8 state;
  tL2CAP_UCD_CB_INFO cb_info;
} tL2C_UCD_REG;

/* One registered PSM. */
typedef struct {
  BOOLEAN in_use;
  UINT16 psm;
  UINT16 real_psm;
  tL2C_UCD_REG ucd;
  tL2CAP_APPL_INFO api;
} tL2C_RCB;

struct t_l2c_lcb;

/* One channel. */
typedef struct t_l2c_ccb {
  BOOLEAN in_use;
  tL2C_CHNL_STATE chnl_state;
  struct t_l2c_ccb *p_next_ccb;
  struct t_l2c_ccb *p_prev_ccb;
  struct t_l2c_lcb *p_lcb;
  UINT16 local_cid;
  UINT16 remote_cid;
  TIMER_LIST_ENT timer_entry;
  tL2C_RCB *p_rcb;
  UINT8 config_done;
  UINT8 local_id;
  UINT8 remote_id;
  UINT8 flags;
  tL2CAP_CFG_INFO our_cfg;
  tL2CAP_CH_CFG_BITS peer_cfg_bits;
  tL2CAP_CFG_INFO peer_cfg;
  BUFFER_Q xmit_hold_q;
  BOOLEAN cong_sent;
  UINT16 buff_quota;
  tL2CAP_CHNL_PRIORITY ccb_priority;
  tL2CAP_CHNL_DATA_RATE tx_data_rate;
  tL2CAP_CHNL_DATA_RATE rx_data_rate;
  tL2CAP_ERTM_INFO ertm_info;
  tL2C_FCRB fcrb;
  UINT16 tx_mps;
  UINT16 max_rx_mtu;
  UINT8 fcr_cfg_tries;
  BOOLEAN peer_cfg_already_rejected;
  BOOLEAN out_cfg_fcr_present;
  UINT8 bypass_fcs;
  BOOLEAN is_flushable;
  BOOLEAN switched;
  BOOLEAN sw_cong_sent;
  UINT16 fixed_chnl_idle_tout;
  UINT16 tx_data_len;
} tL2C_CCB;

/* A link's dynamic channels, in priority order. */
typedef struct {
  tL2C_CCB *p_first_ccb;
  tL2C_CCB *p_last_ccb;
} tL2C_CCB_Q;

/* Round-robin service of one channel priority on a link. */
typedef struct {
  tL2C_CCB *p_serve_ccb;
  tL2C_CCB *p_first_ccb;
  UINT8 num_ccb;
  UINT8 quota;
} tL2C_RR_SERV;

#define L2CAP_NUM_CHNL_PRIORITY 3
#define L2CAP_GET_PRIORITY_QUOTA(pri) ((L2CAP_NUM_CHNL_PRIORITY - (pri)) * 5)

/* One ACL link. */
typedef struct t_l2c_lcb {
  BOOLEAN in_use;
  tL2C_LINK_STATE link_state;
  TIMER_LIST_ENT timer_entry;
  UINT16 handle;
  tL2C_CCB_Q ccb_queue;
  tL2C_CCB *p_pending_ccb;
  TIMER_LIST_ENT info_timer_entry;
  BD_ADDR remote_bd_addr;
  UINT8 link_role;
  UINT8 id;
  UINT8 cur_echo_id;
  UINT8 echo_req_id; /* identifier of our last echo request */
  UINT8 info_req_id; /* identifier of our information request awaiting its answer, 0: none */
  tL2CA_ECHO_RSP_CB *p_echo_rsp_cb;
  UINT16 idle_timeout;
  BOOLEAN is_bonding;
  UINT16 link_flush_tout;
  UINT16 link_xmit_quota;
  UINT16 sent_not_acked;
  BOOLEAN partial_segment_being_sent;
  BOOLEAN w4_info_rsp;
  UINT8 info_rx_bits;
  UINT32 peer_ext_fea;
  BUFFER_Q link_xmit_data_q;
  UINT8 peer_chnl_mask[1];
  UINT16 ucd_mtu;
  BUFFER_Q ucd_out_sec_pending_q;
  BUFFER_Q ucd_in_sec_pending_q;
  BT_HDR *p_hcit_rcv_acl;
  UINT16 idle_timeout_sv;
  UINT8 acl_priority;
  UINT8 acl_direction;
  tL2CA_NOCP_CB *p_nocp_cb;
  UINT8 transport_state;
  UINT8 light_xmit_quota;
  tL2C_CCB *p_fixed_ccbs[L2CAP_NUM_FIXED_CHNLS];
  UINT16 disc_reason;
  tBT_TRANSPORT transport;
  UINT8 ble_addr_type;
  BOOLEAN w4_param_upd_rsp;
  UINT16 tx_data_len;
  UINT8 conn_update_mask;
  UINT16 min_interval;
  UINT16 max_interval;
  UINT16 latency;
  UINT16 timeout;
  tL2C_RR_SERV rr_serv[L2CAP_NUM_CHNL_PRIORITY];
  UINT8 rr_pri;
} tL2C_LCB;

/* Lite-stack synchronisation states. */
typedef UINT8 tL2CA_SYNC_STATE;
#define L2C_SYNC_STATE_COMPLETED 0
#define L2C_SYNC_STATE_NOTIFIED 1
#define L2C_SYNC_STATE_SYNC_AUTO_REQUESTING 2
#define L2C_SYNC_STATE_SYNC_AUTO_REQUESTED 3
#define L2C_SYNC_STATE_SYNC_REQUESTED 4
#define L2C_SYNC_STATE_SYNC_RESPONDED 5
typedef void(tL2CA_SYNC_CPLT_CBACK)(UINT8 status);

/* The layer's control block. */
typedef struct {
  UINT8 l2cap_trace_level;
  UINT16 controller_xmit_window;
  UINT16 round_robin_quota;
  UINT16 round_robin_unacked;
  BOOLEAN check_round_robin;
  BOOLEAN is_cong_cback_context;
  tL2C_LCB lcb_pool[MAX_L2CAP_LINKS];
  tL2C_CCB ccb_pool[MAX_L2CAP_CHANNELS];
  tL2C_RCB rcb_pool[MAX_L2CAP_CLIENTS];
  tL2C_CCB *p_free_ccb_first;
  tL2C_CCB *p_free_ccb_last;
  UINT8 desire_role;
  BOOLEAN disallow_switch;
  UINT16 num_lm_acl_bufs;
  UINT16 idle_timeout;
  BUFFER_Q rcv_hold_q;
  TIMER_LIST_ENT rcv_hold_tle;
  tL2C_LCB *p_cur_hcit_lcb;
  UINT16 num_links_active;
  UINT16 non_flushable_pbf;
  BOOLEAN is_flush_active;
  UINT16 controller_xmit_quota;
  UINT16 controller_xmit_window_adjust;
  tL2CA_RESERVE_CMPL_CBACK *p_controller_xmit_window_reserve_cback;
  UINT8 controller_xmit_window_reserve_adjust;
  UINT8 controller_xmit_window_reserve_num;
  UINT16 light_xmit_quota;
  /* Lite-stack packets still in the controller when it answered, taken off the window: only
   * their completions are credited beyond the full stack's own packets. */
  UINT16 light_xmit_unacked;
  tL2CA_SYNC_CPLT_CBACK *p_sync_cplt_cback;
  tL2CA_SYNC_STATE sync_state;
  UINT16 auto_sync_unacked;
  tL2CAP_FIXED_CHNL_REG fixed_reg[L2CAP_NUM_FIXED_CHNLS];
  UINT16 num_ble_links_active;
  BOOLEAN is_ble_connecting;
  BD_ADDR ble_connecting_bda;
  UINT16 controller_le_xmit_window;
  UINT16 num_lm_ble_bufs;
  UINT8 l2c_ble_fixed_chnls_mask;
  UINT16 ble_round_robin_quota;
  UINT16 ble_round_robin_unacked;
  BOOLEAN ble_check_round_robin;
  UINT16 dyn_psm;
  /* Links taken down for a newcomer on their handle whose Disconnect found no buffer, by handle:
   * sent from the settle run once a buffer is free, forgotten when the link ends first. Each
   * link, ACL or voice, holds one handle. */
  struct {
    BOOLEAN owed;
    UINT16 handle;
  } held_disc[MAX_L2CAP_LINKS + BTM_MAX_SCO_LINKS];
} tL2C_CB;

extern tL2C_CB l2cb;

/* Records handed to the stack task's vendor hook. */
#define L2C_VS_SET_ACL_PRIORITY_EVT 8
#define L2C_VS_CONN_EVT 9
#define L2C_VS_TBFC_TRIGGER_EVT 14
typedef struct {
  BD_ADDR bd_addr;
  UINT8 priority;
  BOOLEAN reset;
  UINT8 direction;
} tBTU_SET_PRI_PARAM;
typedef struct {
  BD_ADDR remote_bda;
  UINT8 link_role;
  UINT8 link_state;
  UINT16 conn_handle;
  BT_HDR *p_buf;
} tBTU_TBFC_TRIGGER_PARAM;

/* The data of link, security and connection events. */
typedef struct {
  BD_ADDR bd_addr;
  UINT8 status;
  UINT16 psm;
  UINT16 l2cap_result;
  UINT16 l2cap_status;
  UINT16 remote_cid;
} tL2C_CONN_INFO;

/* Entry points of the HCI transport, the stack task and the HCI event dispatcher. */
BOOLEAN l2c_link_hci_conn_req(BD_ADDR bd_addr);
BOOLEAN l2c_link_hci_conn_comp(UINT8 status, UINT16 handle, UINT8 *p_bda);
BOOLEAN l2c_link_hci_disc_comp(UINT16 handle, UINT8 reason);
BOOLEAN l2c_link_hci_disc_failed(UINT16 handle, UINT8 status);
/* The transport a voice link names to l2c_link_end_held_handle: any other link holds. */
#define L2C_VOICE_LINK 0
BOOLEAN l2c_link_end_held_handle(UINT16 handle, BD_ADDR bda, tBT_TRANSPORT transport);
void l2c_link_forget_held_disc(UINT16 handle);
void l2c_link_role_changed(UINT8 *bd_addr, UINT8 new_role, UINT8 hci_status);
void l2c_link_process_num_completed_pkts(UINT8 *p);
void l2c_pin_code_request(UINT8 *bd_addr);
BOOLEAN l2c_link_hci_qos_violation(UINT16 handle);
UINT8 l2c_link_pkts_rcvd(UINT16 *num_pkts, UINT16 *handles);
void l2cble_process_conn_update_evt(UINT16 handle, UINT8 status, UINT16 interval, UINT16 latency,
                                    UINT16 timeout);
void l2cble_process_rc_param_request_evt(UINT16 handle, UINT16 int_min, UINT16 int_max,
                                         UINT16 latency, UINT16 timeout);
void l2cble_notify_le_connection(BD_ADDR bda);
void l2cble_process_data_length_change_evt(UINT16 handle, UINT16 tx_data_len, UINT16 rx_data_len);
BT_HDR *l2cap_link_chk_pkt_start(BT_HDR *p_cur_buf);
BOOLEAN l2cap_link_chk_pkt_end(void);
void l2cap_link_drop_pkt(UINT16 handle);
void l2c_init(void);
void l2c_rcv_acl_data(BT_HDR *p_msg);
void l2c_link_segments_xmitted(BT_HDR *p_msg);
void l2c_process_timeout(TIMER_LIST_ENT *p_tle);
void l2c_process_held_packets(BOOLEAN timed_out);
void l2c_bcst_msg(BT_HDR *p_buf, UINT16 psm);
void l2c_enhanced_flush_complete(void);

/* What the device manager tells L2CAP during the controller bring-up and link set-up. */
void l2cu_device_reset(void);
void l2c_link_processs_num_bufs(UINT16 num_lm_acl_bufs);
void l2c_link_processs_ble_num_bufs(UINT16 num_lm_ble_bufs);
void l2cu_set_non_flushable_pbf(BOOLEAN is_supported);
void l2cu_resubmit_pending_sec_req(BD_ADDR p_bda);
void l2cu_update_lcb_4_bonding(BD_ADDR p_bd_addr, BOOLEAN is_bonding);
BOOLEAN l2cu_start_post_bond_timer(UINT16 handle);

/* Channel state machine (l2c_csm.cc). */
void l2c_csm_execute(tL2C_CCB *p_ccb, UINT16 event, void *p_data);
/* Whether the channel takes the peer's request of this event (CEV_PEER_CFG_REQ,
 * CEV_PEER_DISC_REQ) in its state; one it does not take is rejected and leaves the identifier
 * the channel owes the peer for another request. */
BOOLEAN l2c_csm_takes_peer_req(const tL2C_CCB *p_ccb, UINT16 event);
void l2c_enqueue_peer_data(tL2C_CCB *p_ccb, BT_HDR *p_buf);
void l2c_link_sec_comp(BD_ADDR p_bda, tBT_TRANSPORT transport, void *p_ref_data, UINT8 status);
UINT8 l2c_data_write(UINT16 cid, BT_HDR *p_data, UINT16 flags);

/* Links and transmit scheduling (l2c_link.cc). */
void l2c_link_timeout(tL2C_LCB *p_lcb);
void l2c_info_timeout(tL2C_LCB *p_lcb);
void l2c_link_check_send_pkts(tL2C_LCB *p_lcb, tL2C_CCB *p_ccb, BT_HDR *p_buf);
void l2c_link_adjust_allocation(void);
void l2c_link_adjust_chnl_allocation(void);
BOOLEAN l2c_link_send_to_lower(tL2C_LCB *p_lcb, BT_HDR *p_buf);
BOOLEAN l2c_link_check_power_mode(tL2C_LCB *p_lcb);

/* Control blocks and builders (l2c_utils.cc). */
tL2C_LCB *l2cu_allocate_lcb(BD_ADDR p_bd_addr, BOOLEAN is_bonding, tBT_TRANSPORT transport);
void l2cu_release_lcb(tL2C_LCB *p_lcb);
tL2C_LCB *l2cu_find_lcb_by_bd_addr(BD_ADDR p_bd_addr, tBT_TRANSPORT transport);
tL2C_LCB *l2cu_find_lcb_by_handle(UINT16 handle);
tL2C_LCB *l2cu_find_lcb_by_state(tL2C_LINK_STATE state);
tL2C_CCB *l2cu_allocate_ccb(tL2C_LCB *p_lcb, UINT16 cid);
BOOLEAN l2cu_initialize_fixed_ccb(tL2C_LCB *p_lcb, UINT16 fixed_cid, tL2CAP_FCR_OPTS *p_fcr);
tBT_TRANSPORT l2cu_fixed_chnl_transport(UINT16 fixed_cid);
void l2cu_release_ccb(tL2C_CCB *p_ccb);
void l2cu_disconnect_chnl(tL2C_CCB *p_ccb);
tL2C_CCB *l2cu_find_ccb_by_cid(tL2C_LCB *p_lcb, UINT16 local_cid);
tL2C_CCB *l2cu_find_ccb_by_remote_cid(tL2C_LCB *p_lcb, UINT16 remote_cid);
tL2C_RCB *l2cu_allocate_rcb(UINT16 psm);
void l2cu_release_rcb(tL2C_RCB *p_rcb);
tL2C_RCB *l2cu_find_rcb_by_psm(UINT16 psm);
BOOLEAN l2cu_create_conn(tL2C_LCB *p_lcb, tBT_TRANSPORT transport);
BOOLEAN l2cu_create_conn_after_switch(tL2C_LCB *p_lcb);
void l2cu_no_dynamic_ccbs(tL2C_LCB *p_lcb);
/* The time a link without dynamic channels is kept: the longest of its own idle time-out and
 * its fixed channels'; 0xFFFF while a fixed channel holds the link. */
UINT16 l2cu_idle_timeout(tL2C_LCB *p_lcb);
/* TRUE while packets of the link or of its fixed channels wait to be sent. */
BOOLEAN l2cu_link_has_queued_data(tL2C_LCB *p_lcb);
BOOLEAN l2cu_lcb_disconnecting(void);
UINT8 l2cu_get_num_hi_priority(void);
UINT8 l2cu_get_conn_role(void);
void l2cu_process_fixed_chnl_resp(tL2C_LCB *p_lcb);
void l2cu_process_fixed_disc_cback(tL2C_LCB *p_lcb);
void l2cu_adj_id(tL2C_LCB *p_lcb, UINT8 adj_mask);
BT_HDR *l2cu_build_header(tL2C_LCB *p_lcb, UINT16 len, UINT8 cmd, UINT8 id);
UINT8 *l2cu_cmd_data(BT_HDR *p_buf);
BOOLEAN l2c_is_cmd_rejected(UINT8 cmd_code, UINT8 id, tL2C_LCB *p_lcb);
void l2cu_send_peer_cmd_reject(tL2C_LCB *p_lcb, UINT16 reason, UINT8 rem_id, UINT16 p1, UINT16 p2);
void l2cu_send_peer_connect_req(tL2C_CCB *p_ccb);
void l2cu_send_peer_connect_rsp(tL2C_CCB *p_ccb, UINT16 result, UINT16 status);
void l2cu_reject_connection(tL2C_LCB *p_lcb, UINT16 remote_cid, UINT8 rem_id, UINT16 result);
void l2cu_send_peer_config_req(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg);
void l2cu_send_peer_config_rsp(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg);
void l2cu_send_peer_config_rej(tL2C_CCB *p_ccb, UINT8 *p_data, UINT16 data_len, UINT16 rej_len);
void l2cu_send_peer_disc_req(tL2C_CCB *p_ccb);
void l2cu_send_peer_disc_rsp(tL2C_LCB *p_lcb, UINT8 remote_id, UINT16 local_cid, UINT16 remote_cid);
void l2cu_send_peer_echo_req(tL2C_LCB *p_lcb, UINT8 *p_data, UINT16 data_len);
void l2cu_send_peer_echo_rsp(tL2C_LCB *p_lcb, UINT8 id, UINT8 *p_data, UINT16 data_len);
void l2cu_send_peer_info_req(tL2C_LCB *p_lcb, UINT16 info_type);
void l2cu_send_peer_info_rsp(tL2C_LCB *p_lcb, UINT8 remote_id, UINT16 info_type);

/* Channel priorities and transmit selection (l2c_utils.cc). */
void l2cu_enqueue_ccb(tL2C_CCB *p_ccb);
void l2cu_dequeue_ccb(tL2C_CCB *p_ccb);
void l2cu_change_pri_ccb(tL2C_CCB *p_ccb, tL2CAP_CHNL_PRIORITY priority);
BT_HDR *l2cu_get_next_buffer_to_send(tL2C_LCB *p_lcb);
void l2cu_check_channel_congestion(tL2C_CCB *p_ccb);
void l2cu_set_acl_hci_header(BT_HDR *p_buf, tL2C_CCB *p_ccb);

/* Configuration (l2c_utils.cc, l2c_fcr.cc). */
void l2cu_process_our_cfg_req(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg);
UINT8 l2cu_process_peer_cfg_req(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg);
void l2cu_process_peer_cfg_rsp(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg);
void l2cu_process_our_cfg_rsp(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg);
void l2cu_adjust_out_mps(tL2C_CCB *p_ccb);
#define L2CAP_PEER_CFG_UNACCEPTABLE 0
#define L2CAP_PEER_CFG_OK 1
#define L2CAP_PEER_CFG_DISCONNECT 2
UINT8 l2c_fcr_chk_chan_modes(tL2C_CCB *p_ccb);
BOOLEAN l2c_fcr_adj_our_req_options(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg);
UINT8 l2c_fcr_process_peer_cfg_req(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg);
BOOLEAN l2c_fcr_renegotiate_chan(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg);
void l2c_fcr_adj_our_rsp_options(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg);
void l2c_fcr_adj_monitor_retran_timeout(tL2C_CCB *p_ccb);

/* Enhanced retransmission and streaming modes. */
void l2c_fcr_proc_pdu(tL2C_CCB *p_ccb, BT_HDR *p_buf);
void l2c_fcr_send_S_frame(tL2C_CCB *p_ccb, UINT16 function_code, UINT16 pf_bit);
/* Tells the peer a change of local busy not told yet, once it can be (the channel open, no
 * poll of ours waiting): RNR, or RR with P for a resume. */
void l2c_fcr_tell_local_busy(tL2C_CCB *p_ccb);
void l2c_fcr_cleanup(tL2C_CCB *p_ccb);
BT_HDR *l2c_fcr_get_next_xmit_sdu_seg(tL2C_CCB *p_ccb, UINT16 max_packet_length);
BOOLEAN l2c_fcr_is_flow_controlled(tL2C_CCB *p_ccb);
void l2c_fcr_start_timer(tL2C_CCB *p_ccb);
void l2c_fcr_proc_tout(tL2C_CCB *p_ccb);
void l2c_fcr_proc_ack_tout(tL2C_CCB *p_ccb);
void l2c_fcr_stop_timer(tL2C_CCB *p_ccb);
BT_HDR *l2c_fcr_clone_buf(BT_HDR *p_buf, UINT16 new_offset, UINT16 no_of_bytes, UINT8 pool_id);
UINT16 l2c_fcr_updcrc(UINT16 icrc, UINT8 *icp, UINT16 icnt);
UINT16 l2c_fcr_tx_get_fcs(BT_HDR *p_buf);
UINT16 l2c_fcr_rx_get_fcs(BT_HDR *p_buf);

/* Connectionless data. */
BOOLEAN l2c_ucd_process_event(tL2C_CCB *p_ccb, UINT16 event, void *p_data);
BOOLEAN l2c_ucd_check_rx_pkts(tL2C_LCB *p_lcb, BT_HDR *p_msg);
void l2c_ucd_delete_sec_pending_q(tL2C_LCB *p_lcb);
BOOLEAN l2c_ucd_check_pending_info_req(tL2C_CCB *p_ccb);

/* LE links. */
void l2cble_process_sig_cmd(tL2C_LCB *p_lcb, UINT8 *p, UINT16 pkt_len);
void l2cble_notify_le_connection(BD_ADDR bda);
BOOLEAN l2cble_create_conn(tL2C_LCB *p_lcb);
void l2c_ble_link_adjust_allocation(void);
BOOLEAN L2CA_CancelBleConnectReq(BD_ADDR rem_bda);
/* The reason an LE link block gives its fixed channels when its connection attempt was
 * cancelled. */
#define L2CAP_LE_DISC_CANCELLED 0x0100
/* Sends LE Create Connection Cancel when a connection to rem_bda is being attempted; TRUE when
 * sent. The peer's link block is left to the caller. */
BOOLEAN l2cble_cancel_direct_conn(BD_ADDR rem_bda);
void l2cble_conn_comp(UINT16 handle, UINT8 role, BD_ADDR bda, UINT8 type, UINT16 conn_interval,
                      UINT16 conn_latency, UINT16 conn_timeout);
void l2cble_scanner_conn_comp(UINT16 handle, BD_ADDR bda, UINT8 type, UINT16 conn_interval,
                              UINT16 conn_latency, UINT16 conn_timeout);
BOOLEAN l2cble_init_direct_conn(struct t_l2c_lcb *p_lcb);
void l2cble_start_conn_update(tL2C_LCB *p_lcb);
void l2cble_set_fix_chnl_tx_data_len(BD_ADDR remote_bda, UINT16 fix_cid, UINT16 tx_mtu);
void l2cble_update_data_pdu_length(tL2C_LCB *p_lcb);
void l2cu_ble_send_peer_par_req(tL2C_LCB *p_lcb, UINT16 min_int, UINT16 max_int, UINT16 latency,
                                UINT16 timeout);
void l2cu_ble_send_peer_par_rsp(tL2C_LCB *p_lcb, UINT16 reason, UINT8 rem_id);

/* Lite-stack synchronisation. */
BOOLEAN l2c_sync_get_num_links_and_quota(UINT16 *p_num_lowpri_links, UINT16 *p_num_hipri_links,
                                         UINT16 *p_hi_quota);
void l2c_sync_update_xmit_window(UINT16 old_quota, UINT16 new_quota);
void l2c_sync_process_xmit_window(UINT16 num_pkts);
UINT16 l2c_sync_take_light_unacked(UINT16 num_pkts);
BOOLEAN l2c_sync_check_transport_active(void);
void l2c_sync_send_acl_data(BT_HDR *p_buf);
void l2c_sync_after_link_adjust_allocation(void);
void l2c_sync_remove_switched_ccb(tL2C_CCB *p_ccb);

/* Messages exchanged with the lite stack (IPC event 0x9003). */
#define L2C_SYNC_TO_LITE_REQ 0
#define L2C_SYNC_TO_LITE_RESP 1
#define L2C_REMOVE_TO_LITE_REQ 2
#define L2C_REMOVE_TO_LITE_RESP 3
#define L2C_FLUSH_TO_FULL_IND 4
#define L2C_SYNC_MAX_STREAM 2

typedef struct {
  UINT16 local_cid;
  UINT16 remote_cid;
  UINT16 out_mtu;
  UINT16 handle;
  UINT16 link_xmit_quota;
  BOOLEAN is_flushable;
} tL2C_SYNC_STREAM;

typedef struct {
  UINT8 op_code;
  UINT16 light_xmit_quota;
  UINT16 acl_data_size;
  UINT16 non_flushable_pbf;
  UINT8 multi_av_data_cong_start;
  UINT8 multi_av_data_cong_end;
  UINT8 multi_av_data_cong_discard;
  UINT8 num_stream;
  tL2C_SYNC_STREAM stream[L2C_SYNC_MAX_STREAM];
} tL2C_SYNC_TO_LITE_REQ;

typedef struct {
  UINT16 lcid;
  UINT8 status;
} tL2C_SYNC_STREAM_STATUS;

typedef struct {
  UINT8 op_code;
  UINT16 light_xmit_unacked;
  UINT8 num_stream;
  tL2C_SYNC_STREAM_STATUS stream[L2C_SYNC_MAX_STREAM];
} tL2C_SYNC_TO_LITE_RESP;

typedef struct {
  UINT8 op_code;
  UINT16 light_xmit_quota;
  UINT8 num_stream;
  UINT16 lcid[L2C_SYNC_MAX_STREAM];
} tL2C_REMOVE_TO_LITE_REQ;

typedef tL2C_SYNC_TO_LITE_RESP tL2C_REMOVE_TO_LITE_RESP;

typedef struct {
  UINT8 op_code;
  UINT8 num_stream;
  UINT16 lcid[L2C_SYNC_MAX_STREAM];
} tL2C_FLUSH_TO_FULL_IND;

typedef union {
  UINT8 op_code;
  tL2C_SYNC_TO_LITE_REQ sync_req;
  tL2C_SYNC_TO_LITE_RESP sync_resp;
  tL2C_REMOVE_TO_LITE_REQ remove_req;
  tL2C_REMOVE_TO_LITE_RESP remove_resp;
  tL2C_FLUSH_TO_FULL_IND flush_ind;
} tL2C_SYNC_MSG;

void l2c_send_sync_request(tL2C_CCB *p_ccb1, tL2C_CCB *p_ccb2, UINT8 op_code);
void l2c_sync_complete(tBTM_STATUS status);
void l2c_sync_send_congestion_to_all_ccb(BOOLEAN congested);
BOOLEAN l2c_sync_check_allocating_acl_pool(UINT8 *p);
void l2c_sync_send_sync_info(tL2C_SYNC_MSG *p_msg);

/* Lite-stack synchronisation: the handover asks whether a switch may start, moves the listed
 * channels to or from the lite stack, and aborts. */
BOOLEAN l2c_sync_notify(UINT8 code);
void l2c_sync_rcv_sync_info(BT_HDR *p_msg);
void l2c_sync_request(tBTM_SYNC_INFO *p_sync_info, tBTM_SYNC_CPLT_CBACK *p_cback);
void l2c_sync_reset(void);

/* What the device manager's LE part tells or asks of L2CAP's LE links. */
void l2cble_conn_comp(UINT16 handle, UINT8 role, BD_ADDR bda, UINT8 type, UINT16 conn_interval,
                      UINT16 conn_latency, UINT16 conn_timeout);
BOOLEAN l2cble_init_direct_conn(tL2C_LCB *p_lcb);

#endif /* L2C_INT_H */
