/* BNEP's control block, connection blocks, wire constants and the functions its files share. */
#ifndef BNEP_INT_H
#define BNEP_INT_H

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/bnep/bnep_api.h"
#include "stack/l2cap/l2c_api.h"

/* Packet types (bits 0..6 of the first byte; bit 7 says extension headers follow). */
#define BNEP_FRAME_GENERAL_ETHERNET 0x00
#define BNEP_FRAME_CONTROL 0x01
#define BNEP_FRAME_COMPRESSED_ETHERNET 0x02
#define BNEP_FRAME_COMPRESSED_ETHERNET_SRC_ONLY 0x03
#define BNEP_FRAME_COMPRESSED_ETHERNET_DEST_ONLY 0x04
#define BNEP_EXTENSION_BIT 0x80
#define BNEP_TYPE_MASK 0x7F
#define BNEP_EXTENSION_FILTER_CONTROL 0x00

/* Control messages. */
#define BNEP_CONTROL_COMMAND_NOT_UNDERSTOOD 0x00
#define BNEP_SETUP_CONNECTION_REQUEST_MSG 0x01
#define BNEP_SETUP_CONNECTION_RESPONSE_MSG 0x02
#define BNEP_FILTER_NET_TYPE_SET_MSG 0x03
#define BNEP_FILTER_NET_TYPE_RESPONSE_MSG 0x04
#define BNEP_FILTER_MULTI_ADDR_SET_MSG 0x05
#define BNEP_FILTER_MULTI_ADDR_RESPONSE_MSG 0x06

/* Setup response codes on the air. */
#define BNEP_SETUP_CONN_OK 0
#define BNEP_SETUP_INVALID_DEST_UUID 1
#define BNEP_SETUP_INVALID_SRC_UUID 2
#define BNEP_SETUP_INVALID_UUID_SIZE 3
#define BNEP_SETUP_CONN_NOT_ALLOWED 4

/* Filter response codes on the air. */
#define BNEP_FILTER_CRL_OK 0
#define BNEP_FILTER_CRL_UNSUPPORTED 1
#define BNEP_FILTER_CRL_BAD_RANGE 2
#define BNEP_FILTER_CRL_MAX_REACHED 3
#define BNEP_FILTER_CRL_SECURITY_ERR 4

#define BNEP_802_1_P_PROTOCOL 0x8100

/* Connection states. */
#define BNEP_STATE_IDLE 0
#define BNEP_STATE_CONN_START 1
#define BNEP_STATE_CFG_SETUP 2
#define BNEP_STATE_CONN_SETUP 3
#define BNEP_STATE_SEC_CHECKING 4
#define BNEP_STATE_CONNECTED 6

/* Connection flags. */
#define BNEP_FLAGS_IS_ORIG 0x01
#define BNEP_FLAGS_HIS_CFG_DONE 0x02
#define BNEP_FLAGS_MY_CFG_DONE 0x04
#define BNEP_FLAGS_L2CAP_CONGESTED 0x08
#define BNEP_FLAGS_FILTER_RESP_PEND 0x10
#define BNEP_FLAGS_MULTI_RESP_PEND 0x20
#define BNEP_FLAGS_SETUP_RCVD 0x40
#define BNEP_FLAGS_CONN_COMPLETED 0x80

/* Timers, seconds. */
#define BNEP_CONN_TIMEOUT 20
#define BNEP_HOST_TIMEOUT 200
#define BNEP_FILTER_SET_TIMEOUT 10
#define BNEP_ADDR_POLL_TIMEOUT 2
#define BNEP_MAX_RETRANSMITS 3

/* Security: the multiplexing protocol id of BNEP. */
#define BTM_SEC_PROTO_BNEP 5

typedef struct {
  UINT8 con_state;
  UINT8 con_flags;
  BT_HDR *p_pending_data;
  UINT16 l2cap_cid;
  BD_ADDR rem_bda;
  UINT16 rem_mtu_size;
  TIMER_LIST_ENT conn_tle;
  BUFFER_Q xmit_q;

  UINT16 sent_num_filters;
  UINT16 sent_prot_filter_start[BNEP_MAX_PROT_FILTERS];
  UINT16 sent_prot_filter_end[BNEP_MAX_PROT_FILTERS];
  UINT16 sent_mcast_filters;
  BD_ADDR sent_mcast_filter_start[BNEP_MAX_MULTI_FILTERS];
  BD_ADDR sent_mcast_filter_end[BNEP_MAX_MULTI_FILTERS];

  UINT16 rcvd_num_filters;
  UINT16 rcvd_prot_filter_start[BNEP_MAX_PROT_FILTERS];
  UINT16 rcvd_prot_filter_end[BNEP_MAX_PROT_FILTERS];
  UINT16 rcvd_mcast_filters; /* 0xFFFF: every multicast destination blocked */
  BD_ADDR rcvd_mcast_filter_start[BNEP_MAX_MULTI_FILTERS];
  BD_ADDR rcvd_mcast_filter_end[BNEP_MAX_MULTI_FILTERS];

  UINT16 bad_pkts_rcvd;
  UINT8 re_transmits;
  UINT16 handle;
  /* Our filter sets wait for their answers on a timer and a count of their own, so that a
   * change of roles (on the connection timer) neither stops nor takes over their retries. */
  TIMER_LIST_ENT filter_tle;
  UINT8 filter_re_transmits;
  tBT_UUID prv_src_uuid;
  tBT_UUID prv_dst_uuid;
  tBT_UUID src_uuid; /* ours */
  tBT_UUID dst_uuid; /* the peer's */
} tBNEP_CONN;

typedef struct {
  tL2CAP_CFG_INFO l2cap_my_cfg;
  tBNEP_CONN bcb[BNEP_MAX_CONNECTIONS];

  tBNEP_CONNECT_IND_CB *p_conn_ind_cb;
  tBNEP_CONN_STATE_CB *p_conn_state_cb;
  tBNEP_DATA_IND_CB *p_data_ind_cb;
  tBNEP_DATA_BUF_CB *p_data_buf_cb;
  tBNEP_FILTER_IND_CB *p_filter_ind_cb;
  tBNEP_MFILTER_IND_CB *p_mfilter_ind_cb;
  tBNEP_TX_DATA_FLOW_CB *p_tx_data_flow_cb;

  tL2CAP_APPL_INFO reg_info;
  TIMER_LIST_ENT bnep_tle;
  BOOLEAN profile_registered;
  UINT8 trace_level;
  BOOLEAN got_my_bd_addr;
  BD_ADDR my_bda;
} tBNEP_CB;

extern tBNEP_CB bnep_cb;

#define BNEP_TRACE(type, ...) \
  ZIVO_TRACE(bnep_cb.trace_level, TRACE_LAYER_BNEP | TRACE_ORG_STACK, type, __VA_ARGS__)
#define BNEP_TRACE_ERROR(...) BNEP_TRACE(TRACE_TYPE_ERROR, __VA_ARGS__)
#define BNEP_TRACE_WARNING(...) BNEP_TRACE(TRACE_TYPE_WARNING, __VA_ARGS__)
#define BNEP_TRACE_API(...) BNEP_TRACE(TRACE_TYPE_API, __VA_ARGS__)
#define BNEP_TRACE_EVENT(...) BNEP_TRACE(TRACE_TYPE_EVENT, __VA_ARGS__)
#define BNEP_TRACE_DEBUG(...) BNEP_TRACE(TRACE_TYPE_DEBUG, __VA_ARGS__)

/* A block counts as connected for filters and data once its setup completed. */
static inline BOOLEAN bnep_is_connected(const tBNEP_CONN *p_bcb) {
  return p_bcb->con_state == BNEP_STATE_CONNECTED ||
         (p_bcb->con_flags & BNEP_FLAGS_CONN_COMPLETED) != 0;
}

/* bnep_main.cc */
tBNEP_RESULT bnep_register_with_l2cap(void);
/* Tells the user that the block ends: a block that had been connected reports its loss with
 * `lost` (not as a change of roles), one we were still opening reports the failed open. */
void bnep_report_end(tBNEP_CONN *p_bcb, tBNEP_RESULT lost);
void bnep_connected(tBNEP_CONN *p_bcb);
void bnep_start_security(tBNEP_CONN *p_bcb, BOOLEAN is_originator);

/* bnep_utils.cc */
tBNEP_CONN *bnepu_find_bcb_by_cid(UINT16 cid);
tBNEP_CONN *bnepu_find_bcb_by_bd_addr(const UINT8 *p_bda);
tBNEP_CONN *bnepu_allocate_bcb(BD_ADDR p_rem_bda);
void bnepu_release_bcb(tBNEP_CONN *p_bcb);
void bnep_send_conn_req(tBNEP_CONN *p_bcb);
void bnep_send_conn_responce(tBNEP_CONN *p_bcb, UINT16 resp_code);
void bnep_send_command_not_understood(tBNEP_CONN *p_bcb, UINT8 cmd_code);
void bnepu_send_peer_our_filters(tBNEP_CONN *p_bcb);
void bnepu_send_peer_our_multi_filters(tBNEP_CONN *p_bcb);
void bnepu_check_send_packet(tBNEP_CONN *p_bcb, BT_HDR *p_buf);
/* Puts the (compressed) Ethernet header in front of the frame; the buffer that holds it, which
 * is a new one when the frame's own buffer had no room (the old one is then freed), or NULL
 * when no buffer was free (the frame is freed). */
BT_HDR *bnepu_build_bnep_hdr(tBNEP_CONN *p_bcb, BT_HDR *p_buf, UINT16 protocol, UINT8 *p_src_addr,
                             UINT8 *p_dest_addr, BOOLEAN fw_ext_is_present);
/* Processes one control message of `*p_rem_len` bytes at p; returns where the next item
 * starts, or NULL with *p_rem_len 0 after a malformed message. */
UINT8 *bnep_process_control_packet(tBNEP_CONN *p_bcb, UINT8 *p, UINT16 *p_rem_len, BOOLEAN is_ext);
/* Length of the extension-header chain at p (within len bytes), or -1 when a header runs past
 * the end. */
int bnepu_ext_chain_len(const UINT8 *p, UINT16 len);
/* Handles the control extensions of a chain from its first header, stopping at the first
 * other one; returns where that one starts and whether one follows. */
UINT8 *bnepu_process_control_exts(tBNEP_CONN *p_bcb, UINT8 *p, UINT16 *p_rem_len, BOOLEAN *p_more);
/* The peer's filters applied to a frame to send: BNEP_SUCCESS, or BNEP_IGNORE_CMD with, for a
 * frame with extension headers, *p_len cut to what may still go (0: nothing) and *p_protocol
 * set for it. */
tBNEP_RESULT bnep_is_packet_allowed(tBNEP_CONN *p_bcb, UINT8 *p_dest_addr, UINT16 *p_protocol,
                                    BOOLEAN fw_ext_present, UINT8 *p_data, UINT16 *p_len);
void bnep_sec_check_complete(BD_ADDR bd_addr, UINT8 transport, void *p_ref_data, UINT8 result);
void bnep_process_setup_conn_req(tBNEP_CONN *p_bcb, UINT8 *p_setup, UINT8 len);
void bnep_process_setup_conn_responce(tBNEP_CONN *p_bcb, UINT8 *p_setup);
void bnepu_process_peer_filter_set(tBNEP_CONN *p_bcb, UINT8 *p_filters, UINT16 len);
void bnepu_process_peer_filter_rsp(tBNEP_CONN *p_bcb, UINT8 *p_data);
void bnepu_process_peer_multicast_filter_set(tBNEP_CONN *p_bcb, UINT8 *p_filters, UINT16 len);
void bnepu_process_multicast_filter_rsp(tBNEP_CONN *p_bcb, UINT8 *p_data);
void bnep_dump_status(void);
void bnep_process_timeout_addr(void);

#endif /* BNEP_INT_H */
