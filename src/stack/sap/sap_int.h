/* SIM Access layer internals: the control block of both roles, the parsed message, the
 * incremental parser (one per role, so that one port's bytes never disturb the other's), the
 * port event and the helpers shared by the two machines. */
#ifndef SAP_INT_H
#define SAP_INT_H

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/btu/btu.h"
#include "stack/sap/sap_api.h"

#define SAP_TRACE_ERROR(...) \
  ZIVO_TRACE(sap_cb.trace_level, TRACE_LAYER_SAP | TRACE_ORG_STACK, TRACE_TYPE_ERROR, __VA_ARGS__)
#define SAP_TRACE_WARNING(...) \
  ZIVO_TRACE(sap_cb.trace_level, TRACE_LAYER_SAP | TRACE_ORG_STACK, TRACE_TYPE_WARNING, __VA_ARGS__)
#define SAP_TRACE_API(...) \
  ZIVO_TRACE(sap_cb.trace_level, TRACE_LAYER_SAP | TRACE_ORG_STACK, TRACE_TYPE_API, __VA_ARGS__)
#define SAP_TRACE_EVENT(...) \
  ZIVO_TRACE(sap_cb.trace_level, TRACE_LAYER_SAP | TRACE_ORG_STACK, TRACE_TYPE_EVENT, __VA_ARGS__)
#define SAP_TRACE_DEBUG(...) \
  ZIVO_TRACE(sap_cb.trace_level, TRACE_LAYER_SAP | TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

#define SAP_INIT_TRACE_LEVEL 6
#define BT_EVT_TO_SAP_MSG 0x3800
#define SAP_DISC_TIMEOUT 2 /* seconds from DISCONNECT_RESP or an immediate DISCONNECT_IND */
#define SAP_READ_CHUNK 64
#define SAP_SERVICE_ID 30
/* The client's security records have an id of their own: the SIM access server's disable
 * clears every record of the server's id, and must not take the client's with it. */
#define SAP_CLIENT_SERVICE_ID 48
#define SAP_SEC_PROTO_RFCOMM 3
#define SAP_SERVER_EVT_MASK 0x38205
#define SAP_CLIENT_EVT_MASK 0x30005
#define SAP_MAX_NAME_LEN 21

/* Which port a port event belongs to (BT_HDR.layer_specific). */
#define SAP_ROLE_SERVER 0
#define SAP_ROLE_CLIENT 1

/* One parameter of a parsed or outgoing message: a fixed value, or a buffer (APDU, ATR). */
typedef struct {
  tSAP_PARAMID id;
  UINT32 val;
  BT_HDR *p_buf;
} tSAP_MSGPARAM;

#define SAP_MAX_PARAMS 2
typedef struct {
  tSAP_MSGID msg_id;
  UINT8 num_params;
  tSAP_MSGPARAM param[SAP_MAX_PARAMS];
} tSAP_MSG_DATA;

/* Parser states. */
typedef UINT8 tSAP_PARSE_STATE;
#define SAP_PARSE_ST_MSGID 0
#define SAP_PARSE_ST_NUM_PARMS 1
#define SAP_PARSE_ST_MSG_HDR_PAD1 2
#define SAP_PARSE_ST_MSG_HDR_PAD2 3
#define SAP_PARSE_ST_PARAMID 4
#define SAP_PARSE_ST_PARAM_HDR_PAD 5
#define SAP_PARSE_ST_PARAMLEN1 6
#define SAP_PARSE_ST_PARAMLEN2 7
#define SAP_PARSE_ST_PARAMVAL 8
#define SAP_PARSE_ST_IGNORE 9

typedef UINT8 tSAP_PARSE_STATUS;
#define SAP_PARSE_STATUS_OK 0
#define SAP_PARSE_STATUS_PARTIAL 1
#define SAP_PARSE_STATUS_BAD_PARAM 2
#define SAP_PARSE_STATUS_ERROR 3

typedef struct {
  tSAP_PARSE_STATE state;
  UINT32 cnt;
  UINT8 param_idx;
  UINT8 param_is_buf;
  UINT16 param_len;
  UINT32 param_len_padded; /* wider than the length: 65535 pads to 65536 */
  UINT8 *p_parambuf;
  tSAP_MSG_DATA msg;
} tSAP_PARSER_CB;

/* Server machine. */
typedef UINT8 tSAP_SSM_STATE;
#define SAP_SSM_ST_NOT_CONN 0
#define SAP_SSM_ST_IDLE 1
#define SAP_SSM_ST_BUSY 2

typedef UINT8 tSAP_SSM_SUBSTATE;
#define SAP_SSM_SUBSTATE_NEGOTIATING 0
#define SAP_SSM_SUBSTATE_ACTIVE 1
#define SAP_SSM_SUBSTATE_DISCONNECTING 2

#define SAP_SSM_RFC_OPEN_EVT 0
#define SAP_SSM_RFC_CLOSE_EVT 1
#define SAP_SSM_STOP_SERVER_EVT 2
#define SAP_SSM_SERVER_IND_EVT 3
#define SAP_SSM_SERVER_RESP_EVT 4
#define SAP_SSM_CLIENT_REQ_EVT 5
#define SAP_SSM_INVALID_REQ_EVT 6
#define SAP_SSM_TIMEOUT_EVT 7
#define SAP_SSM_EVT_MAX 8

/* Client machine. */
typedef UINT8 tSAP_CSM_STATE;
#define SAP_CSM_ST_INIT 0
#define SAP_CSM_ST_RFC_OPEN 1
#define SAP_CSM_ST_SAP_OPEN 2
#define SAP_CSM_ST_CLOSING 3

#define SAP_CSM_RFC_OPEN_EVT 0
#define SAP_CSM_RFC_CLOSE_EVT 1
#define SAP_CSM_CLIENT_REQ_EVT 2
#define SAP_CSM_SERVER_RSP_EVT 3
#define SAP_CSM_CONN_RSP_EVT 4
#define SAP_CSM_API_DISCONNECT_EVT 5
#define SAP_CSM_API_CLOSE_RFC_EVT 6
#define SAP_CSM_EVT_MAX 7

/* What a machine event carries: a message, or the peer of an opened channel. */
typedef struct {
  tSAP_MSG_DATA *p_msg;
  BD_ADDR *p_peer;
} tSAP_SM_DATA;

/* The port's transmit side: what PORT_WriteData did not take waits here until the port
 * reports its transmit queue empty, or, when the port took nothing at all (no buffer for it, so
 * no such report will come), until the stack task's settle run tries again a second later. */
typedef struct {
  BUFFER_Q tx_q;
  UINT16 retry_handle; /* the port a write that took nothing is retried on; 0: none */
} tSAP_TX;

/* Requests the server hands to the application at once: the client waits for each answer
 * before its next request, except that while one is open it may still ask to disconnect, to
 * power the card off or to reset it. A request past these is dropped (only a client breaking
 * that rule sends one). */
#define SAP_MAX_OPEN_REQS 4
/* Messages the server keeps for want of a buffer. While any is kept the server reads nothing
 * more of the client's, so what it owes is bounded: the answers to the open requests, the
 * answers given at once to the requests of one read of the port (SAP_READ_CHUNK bytes, 4 each
 * at the least), the latest card status and a disconnect, and the application's own requests
 * toward the client. One that finds no room is dropped. */
#define SAP_OWED_MAX (SAP_MAX_OPEN_REQS + SAP_READ_CHUNK / 4 + 4)

typedef struct {
  TIMER_LIST_ENT tle;
  tSAP_SERVER_CBACK *p_callback;
  UINT16 port_handle;
  BOOLEAN in_use;
  UINT8 scn;
  UINT16 mtu;
  tSAP_SSM_STATE state;
  tSAP_SSM_SUBSTATE substate;
  tSAP_CARD_STATUS card_status;
  /* Requests handed to the application and not yet answered: the machine is BUSY while any
   * is open, so that each answer still goes out. At most SAP_MAX_OPEN_REQS. */
  UINT8 open_reqs;
  /* The response each open request awaits, in the order asked: a response the application gives
   * that no open request awaits (an answer made for a client that has left) is dropped, and
   * takes nothing from the requests of the client now connected. */
  tSAP_MSGID open_rsp[SAP_MAX_OPEN_REQS];
  /* Messages to the client that found no buffer (responses and indications alike), sent from
   * the stack task's settle run in the order given; every later one waits behind them, so that
   * none passes another. A message kept owns its buffer parameter. */
  tSAP_MSG_DATA owed[SAP_OWED_MAX];
  UINT8 owed_count;
  /* The client's bytes wait in the port until nothing is kept and the port took what was sent
   * (SAP_OWED_MAX). */
  BOOLEAN read_held;
} tSAP_SCB;

typedef struct {
  BOOLEAN is_connected;
  tSAP_CLIENT_CBACK *p_cback;
  UINT16 port_handle;
  UINT8 peer_scn;
  UINT16 local_mtu;
  tSAP_CSM_STATE state;
} tSAP_CCB;

typedef struct {
  tSAP_SCB scb;
  tSAP_CCB ccb;
  UINT8 trace_level;
  tSAP_PARSER_CB parser[2]; /* by role */
  tSAP_TX tx[2];            /* by role */
  /* Port events kept while no buffer carried them: the event bits and, from bit 24, the port
   * handle. */
  tBTU_PEND port_pend[2]; /* by role */
} tSAP_CB;
#define SAP_PEND_HANDLE_SHIFT 24

extern tSAP_CB sap_cb;

/* Port event posted to the stack task (payload of a BT_HDR with event 0x3800). */
typedef struct {
  UINT32 code;
  UINT16 handle;
} tSAP_PORT_EVT;

/* sap_rfc.cc */
tSAP_STATUS sap_rfc_open(UINT16 *p_handle, BOOLEAN is_server, BD_ADDR bd_addr, UINT8 scn,
                         UINT16 mtu);
void sap_rfc_close(UINT16 handle);
void sap_rfc_send_msg(UINT16 handle, BT_HDR *p_buf);
void sap_rfc_flush_tx(UINT8 role);
void sap_proc_btu_event(BT_HDR *p_msg);
/* Hands on the port events each role kept (the stack task's settle run). */
void sap_settle(void);

/* sap_util.cc */
/* The message's bytes; its buffer parameter becomes part of them. None when no buffer is free:
 * the buffer parameter is then left in the message. */
BT_HDR *sap_util_fmt_msg(tSAP_MSG_DATA *p_msg);
BOOLEAN sap_util_fmt_and_send_msg(UINT16 handle, tSAP_MSG_DATA *p_msg);
/* FALSE for a message that no buffer could ever carry (its data, too long for any buffer, was
 * dropped): trying it again would never send it. */
BOOLEAN sap_util_msg_can_send(const tSAP_MSG_DATA *p_msg);
tSAP_PARSE_STATUS sap_util_parse_msg(tSAP_PARSER_CB *p_parser, const UINT8 *p_data, UINT16 len,
                                     UINT16 *p_consumed, tSAP_MSG_DATA *p_msg);
void sap_util_parse_reset(tSAP_PARSER_CB *p_parser);
BOOLEAN sap_util_validate_msg(const tSAP_MSG_DATA *p_msg);
UINT8 sap_util_param_len(tSAP_PARAMID id);
void sap_util_free_msg_bufs(tSAP_MSG_DATA *p_msg);
const char *sap_util_msgid_str(tSAP_MSGID id);
void sap_util_start_disc_timer(void);
void sap_util_stop_disc_timer(void);
void sap_process_timeout(TIMER_LIST_ENT *p_tle);
/* A message of one parameter (or none when `id` is 0xFF). */
void sap_util_msg1(tSAP_MSG_DATA *p_msg, tSAP_MSGID msg_id, tSAP_PARAMID id, UINT32 val);
void sap_util_add_param(tSAP_MSG_DATA *p_msg, tSAP_PARAMID id, UINT32 val, BT_HDR *p_buf);
#define SAP_NO_PARAM 0xFF

/* Server machine (sap_ssm.cc). */
void sap_ssm_execute(UINT8 event, tSAP_SM_DATA *p_data);
void sap_ssm_setstate(tSAP_SSM_STATE state);
void sap_ssm_rcv_msg(tSAP_MSG_DATA *p_msg);
const char *sap_ssm_st_str(UINT8 state);
const char *sap_ssm_substate_str(UINT8 substate);
const char *sap_ssm_execute_str(UINT8 event);
/* Sends the messages kept for want of a buffer (the stack task's settle run). */
void sap_ssm_settle(void);

/* Client machine (sap_csm.cc). */
void sap_csm_execute(UINT8 event, tSAP_SM_DATA *p_data);
void sap_csm_setstate(tSAP_CSM_STATE state);
void sap_csm_rcv_msg(tSAP_MSG_DATA *p_msg);
void sap_client_mgmt_cback(UINT32 code, UINT16 port_handle);
const char *sap_csm_st_str(UINT8 state);
const char *sap_csm_execute_str(UINT8 event);

#endif /* SAP_INT_H */
