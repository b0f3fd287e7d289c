/* RFCOMM multiplexer: control blocks, frames, events and the functions shared by the
 * multiplexer, frame and port files. Everything runs in the stack task. */
#ifndef RFC_INT_H
#define RFC_INT_H

#include "include/bt_trace.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/rfcomm/port_int.h"

#define BT_PSM_RFCOMM 3
#define RFC_MAX_MUX 4
#define RFCOMM_MAX_DLCI 61
#define RFC_PORT_INX_SIZE 62
#define RFC_LCID_TABLE_SIZE 20
#define RFC_L2CAP_MTU 1691
#define RFC_DEFAULT_PEER_L2CAP_MTU 666
#define RFC_MUX_PROTO_ID 3
#define RFC_CMD_POOL_ID 2
#define RFC_HDR_OFFSET 13 /* room for the lower headers in front of a frame */
#define RFC_TEST_OFFSET 20
#define RFC_CMD_Q_MAX 8  /* frames a multiplexer holds while L2CAP is congested */
#define RFC_NSC_TYPES 64 /* the types of a multiplexer command octet (its upper six bits) */

/* Parsed frame and the multiplexer message it carried. */
typedef struct {
  UINT8 dlci;
  UINT8 type;
  UINT8 cr;
  UINT8 ea;
  UINT8 pf;
  UINT8 credit;
  union {
    struct {
      UINT8 dlci;
      UINT8 frame_type;
      UINT8 conv_layer;
      UINT8 priority;
      UINT8 t1;
      UINT16 mtu;
      UINT8 n2;
      UINT8 k;
    } pn;
    struct {
      UINT8 *p_data;
      UINT16 data_len;
    } test;
    struct {
      UINT8 dlci;
      UINT8 signals;
      UINT8 break_present;
      UINT8 break_duration;
    } msc;
    struct {
      UINT8 ea;
      UINT8 cr;
      UINT8 type;
    } nsc;
    struct {
      UINT8 dlci;
      UINT8 is_request;
      UINT8 baud_rate;
      UINT8 byte_size;
      UINT8 stop_bits;
      UINT8 parity;
      UINT8 parity_type;
      UINT8 fc_type;
      UINT8 xon_char;
      UINT8 xoff_char;
      UINT16 param_mask;
    } rpn;
    struct {
      UINT8 dlci;
      UINT8 line_status;
    } rls;
  } u;
} MX_FRAME;

/* One multiplexer: one peer over one L2CAP channel. */
typedef struct t_rfc_mcb {
  TIMER_LIST_ENT tle;
  BUFFER_Q cmd_q;
  UINT8 port_inx[RFC_PORT_INX_SIZE];
  BD_ADDR bd_addr;
  UINT16 lcid;
  UINT16 peer_l2cap_mtu;
  UINT8 state;
  UINT8 is_initiator;
  BOOLEAN local_cfg_sent;
  BOOLEAN peer_cfg_rcvd;
  BOOLEAN restart_required;
  BOOLEAN peer_ready;
  UINT8 flow;
  BOOLEAN l2cap_congested;
  BOOLEAN is_disc_initiator;
  UINT16 pending_lcid;
  UINT8 pending_id;
  /* The peer's FCoff is in force on this multiplexer (kept per multiplexer so that one peer
   * cannot hold the ports of another). */
  BOOLEAN peer_rx_disabled;
  /* Frames that found no buffer, per DLCI (RFC_OWE_*): the stack task sends them a second
   * later (rfc_settle_mx), the answers while the multiplexer is connected, our SABM while it
   * waits for the UA. Answers are kept here and not in a port, since the port may be gone (a
   * DISC, a DLCI without one). */
  UINT8 owed[RFC_PORT_INX_SIZE];
  /* The type octets of the peer's unknown commands whose NSC is owed, in the order they came.
   * A type already owed is not listed again (its one NSC answers both commands), so the list
   * holds at most the 64 types a command octet can name, however many the peer sends. */
  UINT8 nsc_owed[RFC_NSC_TYPES];
  UINT8 nsc_owed_count;
  /* What the owed RPN or RLS answer on a DLCI without a port carries (the peer's latest such
   * command on that DLCI): the settings, the line status. */
  tPORT_STATE rpn_owed[RFC_PORT_INX_SIZE];
  UINT8 rls_owed[RFC_PORT_INX_SIZE];
} tRFC_MCB;

#define RFC_OWE_UA 0x01
#define RFC_OWE_DM 0x02   /* a DM without the F bit */
#define RFC_OWE_DM_F 0x04 /* a DM with the F bit */
/* DLCI 0 only: the answer to the peer's FCon or FCoff; only the answer to its latest is owed. */
#define RFC_OWE_FCON 0x08
#define RFC_OWE_FCOFF 0x10
#define RFC_OWE_SABM 0x20 /* DLCI 0 only: our SABM opening the multiplexer */
#define RFC_OWE_NSC 0x40  /* DLCI 0 only: answers to the peer's unknown commands (nsc_owed) */
/* DLCIs 2-61 only: the answer to the peer's RPN or RLS on a DLCI without a port. */
#define RFC_OWE_RPN 0x08
#define RFC_OWE_RLS 0x10
void rfc_owe_frame(tRFC_MCB *p_mcb, UINT8 dlci, UINT8 what);

/* Multiplexer states. */
#define RFC_MX_STATE_IDLE 0
#define RFC_MX_STATE_WAIT_CONN_CNF 1
#define RFC_MX_STATE_CONFIGURE 2
#define RFC_MX_STATE_SABME_WAIT_UA 3
#define RFC_MX_STATE_WAIT_SABME 4
#define RFC_MX_STATE_CONNECTED 5
#define RFC_MX_STATE_DISC_WAIT_UA 6

/* Flow-control schemes of a multiplexer. */
#define RFC_FLOW_UNDECIDED 0
#define RFC_FLOW_TS0710 1
#define RFC_FLOW_CREDIT 2

/* Frame events (shared by both state machines) and multiplexer events. */
#define RFC_EV_SABME 0
#define RFC_EV_UA 1
#define RFC_EV_DM 2
#define RFC_EV_DISC 3
#define RFC_EV_UIH 4
#define RFC_EV_TIMEOUT 5
#define RFC_MX_EV_START_REQ 6
#define RFC_MX_EV_START_RSP 7
#define RFC_MX_EV_CLOSE_REQ 8
#define RFC_MX_EV_CONN_CNF 9
#define RFC_MX_EV_CONN_IND 10
#define RFC_MX_EV_CONF_CNF 11
#define RFC_MX_EV_CONF_IND 12
#define RFC_MX_EV_QOS_VIOLATION 13
#define RFC_MX_EV_DISC_IND 14
#define RFC_EV_BAD_FRAME 50

/* Port events beyond the frame events. */
#define RFC_PORT_EV_OPEN 9
#define RFC_PORT_EV_ESTABLISH_RSP 11
#define RFC_PORT_EV_CLOSE 12
#define RFC_PORT_EV_CLEAR 13
#define RFC_PORT_EV_DATA 14
#define RFC_PORT_EV_SEC_COMPLETE 15

/* Frame types (control octet without P/F) and control octets. */
#define RFCOMM_SABME 0x2F
#define RFCOMM_UA 0x63
#define RFCOMM_DM 0x0F
#define RFCOMM_DISC 0x43
#define RFCOMM_UIH 0xEF
#define RFCOMM_PF 0x10
#define RFCOMM_EA 0x01
#define RFCOMM_CR_MASK 0x02

/* Multiplexer message types (type octet & 0xFC). */
#define RFCOMM_MX_PN 0x80
#define RFCOMM_MX_TEST 0x20
#define RFCOMM_MX_FCON 0xA0
#define RFCOMM_MX_FCOFF 0x60
#define RFCOMM_MX_MSC 0xE0
#define RFCOMM_MX_NSC 0x10
#define RFCOMM_MX_RPN 0x90
#define RFCOMM_MX_RLS 0x50

/* Convergence-layer octets of PN. */
#define RFCOMM_PN_CONV_LAYER_CBFC_I 0xF0
#define RFCOMM_PN_CONV_LAYER_CBFC_R 0xE0

/* MSC signal octet bits. */
#define MSC_EA 0x01
#define MSC_FC 0x02
#define MSC_RTC 0x04
#define MSC_RTR 0x08
#define MSC_IC 0x40
#define MSC_DV 0x80
#define MSC_BREAK 0x02

/* RPN parameter mask. */
#define RFCOMM_RPN_PM_BIT_RATE 0x0001
#define RFCOMM_RPN_PM_DATA_BITS 0x0002
#define RFCOMM_RPN_PM_STOP_BITS 0x0004
#define RFCOMM_RPN_PM_PARITY 0x0008
#define RFCOMM_RPN_PM_PARITY_TYPE 0x0010
#define RFCOMM_RPN_PM_XON_CHAR 0x0020
#define RFCOMM_RPN_PM_XOFF_CHAR 0x0040
#define RFCOMM_RPN_PM_RTR_ON_INPUT 0x0400
#define RFCOMM_RPN_PM_RTR_ON_OUTPUT 0x0800
#define RFCOMM_RPN_PM_RTC_ON_INPUT 0x1000
#define RFCOMM_RPN_PM_RTC_ON_OUTPUT 0x2000
#define RFCOMM_RPN_PM_MASK 0x3F7F
#define RFCOMM_RPN_PM_FLOW 0x3F00

typedef struct {
  tPORT port[MAX_RFC_PORTS];
  tRFC_MCB rfc_mcb[RFC_MAX_MUX];
} tPORT_CB;

typedef struct {
  MX_FRAME rx_frame;
  tL2CAP_APPL_INFO reg_info;
  tRFC_MCB *p_rfc_lcid_mcb[RFC_LCID_TABLE_SIZE];
  BOOLEAN peer_rx_disabled; /* not used: each multiplexer keeps its own */
  UINT8 last_mux;
  UINT8 last_port;
} tRFCOMM_CB;

typedef struct {
  tRFCOMM_CB rfc;
  tPORT_CB port;
  UINT8 trace_level;
} tRFC_CB;

extern tRFC_CB rfc_cb;

#define RFCOMM_TRACE(type, ...) \
  ZIVO_TRACE(rfc_cb.trace_level, TRACE_LAYER_RFCOMM | TRACE_ORG_STACK, type, __VA_ARGS__)
#define RFCOMM_TRACE_ERROR(...) RFCOMM_TRACE(TRACE_TYPE_ERROR, __VA_ARGS__)
#define RFCOMM_TRACE_WARNING(...) RFCOMM_TRACE(TRACE_TYPE_WARNING, __VA_ARGS__)
#define RFCOMM_TRACE_API(...) RFCOMM_TRACE(TRACE_TYPE_API, __VA_ARGS__)
#define RFCOMM_TRACE_EVENT(...) RFCOMM_TRACE(TRACE_TYPE_EVENT, __VA_ARGS__)
#define RFCOMM_TRACE_DEBUG(...) RFCOMM_TRACE(TRACE_TYPE_DEBUG, __VA_ARGS__)

/* Whether a frame's C/R marks it as a command from the peer. */
#define RFCOMM_IS_PEER_CMD(p_mcb, cr) ((p_mcb)->is_initiator ? (cr) == 0 : (cr) != 0)

/* rfc_ts_frames */
UINT8 rfc_calc_fcs(UINT16 len, UINT8 *p);
BOOLEAN rfc_check_fcs(UINT16 len, UINT8 *p, UINT8 received_fcs);
/* FALSE when no buffer was had for the frame: nothing was sent. */
BOOLEAN rfc_send_sabme(tRFC_MCB *p_mcb, UINT8 dlci);
/* UA and DM answer the peer's frames: one that finds no buffer is owed (answer_owed). */
void rfc_send_ua(tRFC_MCB *p_mcb, UINT8 dlci);
void rfc_send_dm(tRFC_MCB *p_mcb, UINT8 dlci, BOOLEAN pf);
/* Sends what the connected multiplexers owe the peer (run by the stack task, port_settle). */
void rfc_settle_mx(void);
void rfc_send_disc(tRFC_MCB *p_mcb, UINT8 dlci);
/* FALSE when no buffer was had for the frame: nothing was granted. */
BOOLEAN rfc_send_credit(tRFC_MCB *p_mcb, UINT8 dlci, UINT8 credit);
void rfc_send_buf_uih(tRFC_MCB *p_mcb, UINT8 dlci, BT_HDR *p_buf);
/* FALSE when no buffer was had for the frame: nothing was sent. */
BOOLEAN rfc_send_pn(tRFC_MCB *p_mcb, UINT8 dlci, BOOLEAN is_command, UINT16 mtu, UINT8 cl, UINT8 k);
BOOLEAN rfc_send_msc(tRFC_MCB *p_mcb, UINT8 dlci, BOOLEAN is_command, tPORT_CTRL *p_pars);
BOOLEAN rfc_send_rpn(tRFC_MCB *p_mcb, UINT8 dlci, BOOLEAN is_command, tPORT_STATE *p_pars,
                     UINT16 mask);
BOOLEAN rfc_send_rls(tRFC_MCB *p_mcb, UINT8 dlci, BOOLEAN is_command, UINT8 status);
/* Our answer to the peer's RPN on a DLCI without a port (no settings taken: mask 0); owed by
 * the multiplexer when no buffer was had. */
void rfc_send_rpn_unbound(tRFC_MCB *p_mcb, UINT8 dlci, tPORT_STATE *p_pars);
/* Our answer to the peer's RLS on a DLCI without a port; owed likewise. */
void rfc_send_rls_unbound(tRFC_MCB *p_mcb, UINT8 dlci, UINT8 status);
/* A port takes the DLCI: the answers still owed for the peer's RPN and RLS on it without a
 * port go now, ahead of every frame of the new DLC; what finds no buffer stays owed and
 * rfc_settle_mx sends it ahead of the DLC's UA (unanswered, the peer's command timer would end
 * the multiplexer). */
void rfc_settle_unbound(tRFC_MCB *p_mcb, UINT8 dlci);
/* Our RPN command on the port's DLC offering its peer_port_pars (the flow control type of the
 * dial-up negotiation), waiting for the answer; FALSE when no buffer was had. */
BOOLEAN rfc_send_rpn_offer(tPORT *p_port);
/* Our answer (a PORT_OWE_*_ANSWER) to the peer's command on the port's DLC, built from what the
 * port keeps: the peer's signals, its settings and the mask of an RPN answer, the status of an
 * RLS answer, the MTU, convergence layer and credits of a PN answer. Without a buffer the port
 * owes it (the peer waits for it); sent, it is owed no longer. */
void rfc_send_answer(tPORT *p_port, UINT16 what);
/* Our answers to the peer's FCon and FCoff; owed when they find no buffer. Either takes the
 * place of an answer still owed to the peer's earlier FCon or FCoff, which must not follow it. */
void rfc_send_fcon(tRFC_MCB *p_mcb, BOOLEAN is_command);
void rfc_send_fcoff(tRFC_MCB *p_mcb, BOOLEAN is_command);
void rfc_send_test(tRFC_MCB *p_mcb, BOOLEAN is_command, BT_HDR *p_buf);
void rfc_send_nsc(tRFC_MCB *p_mcb);
UINT8 rfc_parse_data(tRFC_MCB *p_mcb, MX_FRAME *p_frame, BT_HDR *p_buf);
void rfc_process_mx_message(tRFC_MCB *p_mcb, BT_HDR *p_buf);

/* rfc_utils */
tRFC_MCB *rfc_alloc_multiplexer_channel(BD_ADDR bd_addr, BOOLEAN is_initiator);
void rfc_release_multiplexer_channel(tRFC_MCB *p_mcb);
void rfc_timer_start(tRFC_MCB *p_mcb, UINT16 timeout);
void rfc_timer_stop(tRFC_MCB *p_mcb);
void rfc_port_timer_start(tPORT *p_port, UINT16 timeout);
void rfc_port_timer_stop(tPORT *p_port);
/* Whether a port is bound to the multiplexer (one it serves, or one that waits for it to open). */
BOOLEAN rfc_mcb_has_port(tRFC_MCB *p_mcb);
void rfc_check_mcb_active(tRFC_MCB *p_mcb);
void rfc_check_send_cmd(tRFC_MCB *p_mcb, BT_HDR *p_buf);
tRFC_MCB *rfc_find_lcid_mcb(UINT16 lcid);
void rfc_save_lcid_mcb(tRFC_MCB *p_mcb, UINT16 lcid);
void rfc_process_fcoff(tRFC_MCB *p_mcb, BOOLEAN is_command);
void rfc_process_fcon(tRFC_MCB *p_mcb, BOOLEAN is_command);
void rfc_process_l2cap_congestion(tRFC_MCB *p_mcb, BOOLEAN is_congested);
void rfc_inc_credit(tPORT *p_port, UINT8 credit);
void rfc_dec_credit(tPORT *p_port);
void rfc_sec_check_complete(BD_ADDR bd_addr, UINT8 transport, void *p_ref_data, UINT8 res);
void rfcomm_process_timeout(TIMER_LIST_ENT *p_tle);

/* rfc_mx_fsm */
void rfc_mx_sm_execute(tRFC_MCB *p_mcb, UINT16 event, void *p_data);
void rfc_mx_retry_as_acceptor(tRFC_MCB *p_mcb);
/* Our SABM on DLCI 0: the multiplexer waits 10 s for the UA once it went out, and owes it
 * when it found no buffer. None goes out once no port waits for the multiplexer (the ports
 * that asked for it were removed): its timer then ends the start. */
void rfc_mx_send_sabme(tRFC_MCB *p_mcb);
/* A port binds to our opening multiplexer that had none left (their removal set it to give up
 * shortly, and its SABM was not sent while no port waited): the start is taken over for it, with
 * its full wait and the SABM (again). */
void rfc_mx_port_joins(tRFC_MCB *p_mcb);

/* rfc_l2cap_if */
void rfcomm_l2cap_if_init(void);

/* rfc_port_fsm */
void rfc_port_sm_execute(tPORT *p_port, UINT16 event, void *p_data);
/* Our SABM of a DLC we open; the port waits 60 s for its UA once it went out, and owes it
 * (PORT_OWE_SABM) when it found no buffer. */
void rfc_port_send_sabme(tPORT *p_port);
void rfc_process_pn(tRFC_MCB *p_mcb, BOOLEAN is_command, MX_FRAME *p_frame);
void rfc_process_rpn(tRFC_MCB *p_mcb, BOOLEAN is_command, BOOLEAN is_request, MX_FRAME *p_frame);
void rfc_process_msc(tRFC_MCB *p_mcb, BOOLEAN is_command, MX_FRAME *p_frame);
void rfc_process_rls(tRFC_MCB *p_mcb, BOOLEAN is_command, MX_FRAME *p_frame);
void rfc_process_nsc(tRFC_MCB *p_mcb, MX_FRAME *p_frame);
void rfc_process_test_rsp(tRFC_MCB *p_mcb, BT_HDR *p_buf);
void rfc_port_closed(tPORT *p_port);

/* rfc_port_if */
void RFCOMM_StartReq(tRFC_MCB *p_mcb);
void RFCOMM_StartRsp(tRFC_MCB *p_mcb, UINT16 result);
void RFCOMM_DlcEstablishReq(tRFC_MCB *p_mcb, UINT8 dlci, UINT16 mtu);
void RFCOMM_DlcEstablishRsp(tRFC_MCB *p_mcb, UINT8 dlci, UINT16 mtu, UINT16 result);
/* Our PN for the port's DLC; one that found no buffer is owed (PORT_OWE_PN) and its answer is
 * waited on only once it went out. */
void RFCOMM_ParNegReq(tRFC_MCB *p_mcb, UINT8 dlci, UINT16 mtu);
/* The commands below wait for their answer (the port's timer) only when their frame was built;
 * each returns FALSE when nothing was sent (no buffer, or the DLC is not open), and the port
 * layer owes what it could not send (port_owe). */
BOOLEAN RFCOMM_PortNegReq(tRFC_MCB *p_mcb, UINT8 dlci, tPORT_STATE *p_pars);
BOOLEAN RFCOMM_ControlReq(tRFC_MCB *p_mcb, UINT8 dlci, tPORT_CTRL *p_pars);
/* FALSE when the command could not be sent (no buffer): the peer was told nothing. */
BOOLEAN RFCOMM_FlowReq(tRFC_MCB *p_mcb, UINT8 dlci, BOOLEAN enable);
/* Grants the peer credits; FALSE (nothing sent) when the DLC is not open. */
BOOLEAN RFCOMM_CreditReq(tRFC_MCB *p_mcb, UINT8 dlci, UINT8 credit);
BOOLEAN RFCOMM_LineStatusReq(tRFC_MCB *p_mcb, UINT8 dlci, UINT8 status);
void RFCOMM_DlcReleaseReq(tRFC_MCB *p_mcb, UINT8 dlci);
void RFCOMM_DataReq(tRFC_MCB *p_mcb, UINT8 dlci, BT_HDR *p_buf);

#endif /* RFC_INT_H */
