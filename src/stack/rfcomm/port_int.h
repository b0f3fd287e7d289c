/* RFCOMM ports: the port control block and the functions shared by the port files. */
#ifndef PORT_INT_H
#define PORT_INT_H

#include "gki/gki.h"
#include "stack/rfcomm/port_api.h"

/* One direction of a port's data. */
typedef struct {
  BUFFER_Q queue;
  BOOLEAN peer_fc;   /* tx: the peer stopped us or no credits; rx: we stopped the peer */
  BOOLEAN user_fc;   /* tx: the application is told to stop; rx: the application stopped */
  UINT32 queue_size; /* bytes queued */
  void *p_callback;  /* not used */
  /* Work left to the stack task, kept here so that no buffer is needed to pass it on (under
   * the lock): tx: queued data to send; rx: buffers the application consumed, and what the
   * peer is owed because its frame found no buffer (PORT_OWE_* bits, and the line status bits
   * of an RLS). The stack task alone keeps what an owed answer carries besides what the port
   * holds anyway: the mask of an RPN answer, the status of an RLS answer, the convergence layer
   * and credits of a PN answer. */
  BOOLEAN kick_owed;
  UINT16 consumed_owed;
  UINT16 owed;
  UINT8 line_owed;
  UINT8 rls_answer;
  UINT16 rpn_answer_mask;
  UINT8 pn_answer_cl;
  UINT8 pn_answer_k;
} tPORT_DATA;

/* Modem signals, break and flow bit of one side. */
typedef struct {
  UINT8 modem_signal;
  UINT8 break_signal;
  UINT8 discard_buffers;
  UINT8 break_signal_seq;
  BOOLEAN fc;
} tPORT_CTRL;

struct t_rfc_mcb;

/* The DLC part of a port. */
typedef struct {
  UINT8 state;
  UINT8 expected_rsp;
  struct t_rfc_mcb *p_mcb;
  TIMER_LIST_ENT tle;
} tRFC_PORT;

/* DLC states. */
#define PORT_RFC_CLOSED 0
#define PORT_RFC_SABME_WAIT_UA 1
#define PORT_RFC_ORIG_WAIT_SEC_CHECK 2
#define PORT_RFC_TERM_WAIT_SEC_CHECK 3
#define PORT_RFC_OPENED 4
#define PORT_RFC_DISC_WAIT_UA 5

/* Port states seen by the application. */
#define PORT_STATE_CLOSED 0
#define PORT_STATE_OPENING 1
#define PORT_STATE_OPENED 2
#define PORT_STATE_CLOSING 3

/* Responses a port waits for. */
#define RFC_RSP_PN 0x01
#define RFC_RSP_RPN_REPLY 0x02
#define RFC_RSP_RPN 0x04
#define RFC_RSP_MSC 0x08
#define RFC_RSP_RLS 0x10

/* Modem-status exchange bits of port_ctrl. */
#define PORT_CTRL_REQ_SENT 0x01
#define PORT_CTRL_REQ_CONFIRMED 0x02
#define PORT_CTRL_IND_RECEIVED 0x04
#define PORT_CTRL_IND_RESPONDED 0x08

typedef struct t_port_info {
  UINT8 inx;
  BOOLEAN in_use;
  UINT8 state;
  UINT8 scn;
  UINT16 uuid;
  BD_ADDR bd_addr;
  BOOLEAN is_server;
  UINT8 dlci;
  UINT8 error;
  UINT8 line_status;
  UINT8 default_signal_state;
  UINT16 mtu;
  UINT16 peer_mtu;
  tPORT_DATA tx;
  tPORT_DATA rx;
  tPORT_STATE user_port_pars;
  tPORT_STATE peer_port_pars;
  tPORT_CTRL local_ctrl;
  tPORT_CTRL peer_ctrl;
  UINT8 port_ctrl;
  BOOLEAN rx_flag_ev_pending;
  tRFC_PORT rfc;
  UINT32 ev_mask;
  tPORT_CALLBACK *p_callback;
  tPORT_CALLBACK *p_mgmt_callback;
  tPORT_DATA_CALLBACK *p_data_callback;
  UINT16 credit_tx;
  UINT16 credit_rx;
  UINT16 credit_rx_max;
  UINT16 credit_rx_low;
  UINT16 rx_buf_critical;
  BOOLEAN keep_port_handle;
  UINT16 keep_mtu;
} tPORT;

/* Data-flow thresholds. */
#define PORT_TX_HIGH_WM 8000
#define PORT_TX_BUF_HIGH_WM 16
#define PORT_TX_CRITICAL_WM 10000
#define PORT_TX_BUF_CRITICAL_WM 22
#define PORT_RX_HIGH_WM 8000
#define PORT_RX_BUF_HIGH_WM 16
#define PORT_RX_LOW_WM 4999
#define PORT_RX_BUF_LOW_WM 7
#define PORT_RX_CRITICAL_WM 12000
#define PORT_RX_BUF_CRITICAL_WM 22
#define PORT_CREDIT_RX_MAX 16
#define PORT_CREDIT_RX_LOW 8
#define PORT_MAX_INITIAL_CREDIT 7
/* Seconds a listening port the peer's PN took waits for the peer's SABM. */
#define PORT_PN_HOLD_TIMEOUT 60

/* Data buffers of PORT_WriteData: pool, offset and the largest chunk. */
#define PORT_DATA_POOL_ID 3
#define PORT_DATA_OFFSET 18
#define PORT_DATA_MAX_CHUNK 4069
#define PORT_DATA_EVENT 0x1500

#define PORT_DEFAULT_SIGNAL_SERIAL (PORT_DTRDSR_ON | PORT_CTSRTS_ON)
#define PORT_DEFAULT_SIGNAL_OTHER (PORT_DTRDSR_ON | PORT_CTSRTS_ON | PORT_DCD_ON)

/* Service classes that change a port's defaults (dial-up networking, fax). */
#define UUID_SERVCLASS_DIALUP_NETWORKING 0x1103
#define UUID_SERVCLASS_FAX 0x1111

/* port_utils */
tPORT *port_allocate_port(UINT8 dlci, BD_ADDR bd_addr);
void port_set_defaults_state(tPORT_STATE *p_pars);
void port_select_mtu(tPORT *p_port);
void port_release_port(tPORT *p_port);
struct t_rfc_mcb *port_find_mcb(BD_ADDR bd_addr);
tPORT *port_find_mcb_dlci_port(struct t_rfc_mcb *p_mcb, UINT8 dlci);
tPORT *port_find_dlci_port(UINT8 dlci);
tPORT *port_bind_listening_port(struct t_rfc_mcb *p_mcb, UINT8 dlci);
tPORT *port_find_port(UINT8 dlci, BD_ADDR bd_addr);
UINT32 port_get_signal_changes(tPORT *p_port, UINT8 old_signals, UINT8 signal);
UINT32 port_flow_control_user(tPORT *p_port);
void port_flow_control_peer(tPORT *p_port, BOOLEAN enable, UINT16 count);
tPORT *port_by_handle(UINT16 handle);

/* port_rfc */
int port_open_continue(tPORT *p_port);
void port_start_control(tPORT *p_port);
void port_start_par_neg(tPORT *p_port);
void port_start_close(tPORT *p_port);
void port_rfc_closed(tPORT *p_port, UINT8 res);
int port_write(tPORT *p_port, BT_HDR *p_buf);
UINT32 port_rfc_send_tx_data(tPORT *p_port);
/* Work a data function called outside the stack task leaves to it: send the queued data, or
 * account for count buffers the application consumed. It is kept in the port and the stack task
 * is woken; port_settle, run by the stack task, does what every port is owed. */
#define PORT_KICK_TX 0
#define PORT_KICK_RX 1
void port_post_to_stack(tPORT *p_port, UINT8 what, UINT16 count);
/* A frame for the peer that found no buffer: the port owes it, and the stack task sends it a
 * second later (port_settle, again each second while no buffer is had). Our commands are owed
 * as long as the DLC is open, and waited on only once they went out; our answers to the peer's
 * commands and our PN at open as long as the port is bound to the multiplexer. */
#define PORT_OWE_FLOW 0x01        /* a credit grant or a flow-on */
#define PORT_OWE_CONTROL 0x02     /* our modem status (the data waits for the first) */
#define PORT_OWE_RPN_QUERY 0x04   /* the dial-up port's settings query at open */
#define PORT_OWE_RPN_OFFER 0x08   /* a step of the dial-up flow control negotiation */
#define PORT_OWE_RPN 0x10         /* the application's port settings */
#define PORT_OWE_LINE 0x20        /* a line status report (its bits in line_owed) */
#define PORT_OWE_MSC_ANSWER 0x40  /* the answer to the peer's modem status (its signals) */
#define PORT_OWE_RPN_ANSWER 0x80  /* the answer to the peer's port settings or query */
#define PORT_OWE_RLS_ANSWER 0x100 /* the answer to the peer's line status */
#define PORT_OWE_PN_ANSWER 0x200  /* the answer to the peer's PN */
#define PORT_OWE_PN 0x400         /* our PN at open (its answer is waited on once it went out) */
#define PORT_OWE_SABM 0x800       /* our SABM at open (its UA likewise) */
#define PORT_OWE_ANSWERS \
  (PORT_OWE_MSC_ANSWER | PORT_OWE_RPN_ANSWER | PORT_OWE_RLS_ANSWER | PORT_OWE_PN_ANSWER)
#define PORT_OWE_WHILE_BOUND (PORT_OWE_ANSWERS | PORT_OWE_PN | PORT_OWE_SABM)
void port_owe(tPORT *p_port, UINT16 what);
/* Our modem status, port settings and line status toward the peer; owed when not sent. */
void port_send_line_status(tPORT *p_port, UINT8 status);
void port_settle(void);
void PORT_StartCnf(struct t_rfc_mcb *p_mcb, UINT16 result);
void PORT_StartInd(struct t_rfc_mcb *p_mcb);
void PORT_ParNegInd(struct t_rfc_mcb *p_mcb, UINT8 dlci, UINT16 mtu, UINT8 cl, UINT8 k);
void PORT_ParNegCnf(struct t_rfc_mcb *p_mcb, UINT8 dlci, UINT16 mtu, UINT8 cl, UINT8 k);
void PORT_DlcEstablishInd(struct t_rfc_mcb *p_mcb, UINT8 dlci, UINT16 mtu);
void PORT_DlcEstablishCnf(struct t_rfc_mcb *p_mcb, UINT8 dlci, UINT16 mtu, UINT16 result);
void PORT_PortNegInd(struct t_rfc_mcb *p_mcb, UINT8 dlci, tPORT_STATE *p_pars, UINT16 param_mask);
void PORT_PortNegCnf(struct t_rfc_mcb *p_mcb, UINT8 dlci, tPORT_STATE *p_pars, UINT16 result);
void PORT_ControlInd(struct t_rfc_mcb *p_mcb, UINT8 dlci, tPORT_CTRL *p_pars);
void PORT_ControlCnf(struct t_rfc_mcb *p_mcb, UINT8 dlci, tPORT_CTRL *p_pars);
void PORT_LineStatusInd(struct t_rfc_mcb *p_mcb, UINT8 dlci, UINT8 line_status);
void PORT_DlcReleaseInd(struct t_rfc_mcb *p_mcb, UINT8 dlci);
void PORT_CloseInd(struct t_rfc_mcb *p_mcb);
void Port_TimeOutCloseMux(struct t_rfc_mcb *p_mcb);
void PORT_DataInd(struct t_rfc_mcb *p_mcb, UINT8 dlci, BT_HDR *p_buf);
void PORT_FlowInd(struct t_rfc_mcb *p_mcb, UINT8 dlci, BOOLEAN enable_data);

#endif /* PORT_INT_H */
