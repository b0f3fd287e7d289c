/* AVDTP internals: the control block, the signalling (per peer) and stream (per end point)
 * state machines, the signalling messages and the adaptation layer's channel tables. */
#ifndef AVDT_INT_H
#define AVDT_INT_H

#include "disp/hcidisp.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/avdt/avdt_api.h"
#include "stack/btm/btm_api.h"
#include "stack/l2cap/l2c_api.h"

/* Traces at the AVDTP level. */
#define AVDT_TRACE_ERROR(...) \
  ZIVO_TRACE(avdt_cb.trace_level, TRACE_LAYER_AVP | TRACE_ORG_STACK, TRACE_TYPE_ERROR, __VA_ARGS__)
/* The five trace macros share the layer and origin bits and differ in the type alone. They read
   avdt_cb.trace_level, so a level set there takes effect at once for all of AVDTP; avdt_cb is
   declared further down, which works because a macro is expanded where it is used. */
#define AVDT_TRACE_WARNING(...)                                                          \
  ZIVO_TRACE(avdt_cb.trace_level, TRACE_LAYER_AVP | TRACE_ORG_STACK, TRACE_TYPE_WARNING, \
             __VA_ARGS__)
#define AVDT_TRACE_API(...) \
  ZIVO_TRACE(avdt_cb.trace_level, TRACE_LAYER_AVP | TRACE_ORG_STACK, TRACE_TYPE_API, __VA_ARGS__)
#define AVDT_TRACE_EVENT(...) \
  ZIVO_TRACE(avdt_cb.trace_level, TRACE_LAYER_AVP | TRACE_ORG_STACK, TRACE_TYPE_EVENT, __VA_ARGS__)
#define AVDT_TRACE_DEBUG(...) \
  ZIVO_TRACE(avdt_cb.trace_level, TRACE_LAYER_AVP | TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

/* Security service ids and the multiplexer protocol of AVDTP channels. */
#define AVDT_SEC_SERVICE_SIG 27
#define AVDT_SEC_SERVICE_MEDIA 28
#define AVDT_SEC_PROTO 7

/* Buffers of signalling messages and their layout. */
#define AVDT_CMD_POOL_ID GKI_POOL_ID_2
#define AVDT_DATA_POOL_ID GKI_POOL_ID_3
#define AVDT_MSG_OFFSET 22
/* A start packet has three header bytes (label and types, number of packets, signal id) and a
   continue packet has one. Taking them off gives 16 - 3 = 13 and 14 - 1 = 13, so both kinds leave
   the same 13 bytes in front for the layers below. */
#define AVDT_MSG_START_OFFSET 16 /* parameters of a start packet */
#define AVDT_MSG_CONT_OFFSET 14  /* parameters of a continue packet */
/* The unfragmented write path takes its headers out of this room: 12 bytes for RTP and one more
   with SCMS-T. A payload placed at 23 therefore still has 23 - 13 = 10 bytes in front when it goes
   down to L2CAP. */
#define AVDT_MEDIA_OFFSET 23     /* room AVDTP leaves before a media payload */

/* Packet and message types of the signalling header. */
#define AVDT_PKT_TYPE_SINGLE 0
/* Packet type and message type are two-bit fields that share the first header byte with the label,
   and their values go over the air. They are fixed by the protocol and cannot be renumbered. */
#define AVDT_PKT_TYPE_START 1
#define AVDT_PKT_TYPE_CONT 2
#define AVDT_PKT_TYPE_END 3
#define AVDT_MSG_TYPE_CMD 0
#define AVDT_MSG_TYPE_GRJ 1
#define AVDT_MSG_TYPE_RSP 2
#define AVDT_MSG_TYPE_REJ 3

/* Channel types. */
#define AVDT_CHAN_SIG 0
#define AVDT_CHAN_MEDIA 1
/* A received packet brings its channel type in layer_specific. avdt_scb_hdl_pkt sends packets of
   this type to the report parser and treats the rest as media. */
#define AVDT_CHAN_REPORT 2
#define AVDT_CHAN_NUM_TYPES 3

/* Roles of avdt_ad_open_req. */
#define AVDT_INT 0
#define AVDT_ACP 1

/* Stream roles. */
#define AVDT_CLOSE_ACP 0
#define AVDT_CLOSE_INT 1
#define AVDT_OPEN_ACP 2
#define AVDT_OPEN_INT 3

/* Transport channel states. */
#define AVDT_AD_ST_UNUSED 0
#define AVDT_AD_ST_IDLE 1
#define AVDT_AD_ST_ACP 2
#define AVDT_AD_ST_INT 3
#define AVDT_AD_ST_CONN 4
#define AVDT_AD_ST_CFG 5
/* AVDT_SendReport requires its channel to be in this state and otherwise returns
   AVDT_NO_RESOURCES. */
#define AVDT_AD_ST_OPEN 6
#define AVDT_AD_ST_SEC_INT 7
#define AVDT_AD_ST_SEC_ACP 8

/* Configuration flags of a transport channel. */
#define AVDT_L2C_CFG_IND_DONE 0x01
/* The flags are single bits so that cfg_flags can hold several at once. L2CAP configures each
   direction on its own, so a channel is configured when both DONE bits are set, 0x01 | 0x02 =
   0x03. */
#define AVDT_L2C_CFG_CFM_DONE 0x02
#define AVDT_L2C_CFG_CONN_INT 0x04
#define AVDT_L2C_CFG_CONN_ACP 0x08
#define AVDT_L2C_CFG_DISC_REQ 0x10 /* our disconnect request is sent */

#define AVDT_SCB_TC_TOUT_SECS 10

/* Signalling channel states. */
enum { AVDT_CCB_IDLE_ST, AVDT_CCB_OPENING_ST, AVDT_CCB_OPEN_ST, AVDT_CCB_CLOSING_ST };

/* Signalling events. */
enum {
  /* Events fall into requests and answers of the local application (API), messages from the peer
     (MSG), and events of the timers, queues and channel. The values run from 0 without gaps and
     are passed as UINT8. */
  AVDT_CCB_API_DISCOVER_REQ_EVT,
  AVDT_CCB_API_GETCAP_REQ_EVT,
  AVDT_CCB_API_START_REQ_EVT,
  AVDT_CCB_API_SUSPEND_REQ_EVT,
  AVDT_CCB_API_DISCOVER_RSP_EVT,
  AVDT_CCB_API_GETCAP_RSP_EVT,
  AVDT_CCB_API_START_RSP_EVT,
  AVDT_CCB_API_SUSPEND_RSP_EVT,
  AVDT_CCB_API_CONNECT_REQ_EVT,
  AVDT_CCB_API_DISCONNECT_REQ_EVT,
  AVDT_CCB_MSG_DISCOVER_CMD_EVT,
  AVDT_CCB_MSG_GETCAP_CMD_EVT,
  AVDT_CCB_MSG_START_CMD_EVT,
  AVDT_CCB_MSG_SUSPEND_CMD_EVT,
  AVDT_CCB_MSG_DISCOVER_RSP_EVT,
  AVDT_CCB_MSG_GETCAP_RSP_EVT,
  AVDT_CCB_MSG_START_RSP_EVT,
  AVDT_CCB_MSG_SUSPEND_RSP_EVT,
  AVDT_CCB_RCVRSP_EVT,
  AVDT_CCB_SENDMSG_EVT,
  AVDT_CCB_RET_TOUT_EVT,
  AVDT_CCB_RSP_TOUT_EVT,
  AVDT_CCB_IDLE_TOUT_EVT,
  AVDT_CCB_UL_OPEN_EVT,
  AVDT_CCB_UL_CLOSE_EVT,
  AVDT_CCB_LL_OPEN_EVT,
  AVDT_CCB_LL_CLOSE_EVT,
  AVDT_CCB_LL_CONG_EVT,
  /* The count, here 28, stays last so that it keeps following the number of events above it. */
  AVDT_CCB_NUM_EVTS
};

/* Signalling actions, in the order of the action tables. */
enum {
  /* The position of a name here is the index of its function in an action table. Inserting or
     moving a name without the same change in the tables makes later indexes call the wrong
     function. */
  AVDT_CCB_CHAN_OPEN,
  AVDT_CCB_CHAN_CLOSE,
  AVDT_CCB_CHK_CLOSE,
  AVDT_CCB_HDL_DISCOVER_CMD,
  AVDT_CCB_HDL_DISCOVER_RSP,
  AVDT_CCB_HDL_GETCAP_CMD,
  AVDT_CCB_HDL_GETCAP_RSP,
  AVDT_CCB_HDL_START_CMD,
  AVDT_CCB_HDL_START_RSP,
  AVDT_CCB_HDL_SUSPEND_CMD,
  AVDT_CCB_HDL_SUSPEND_RSP,
  AVDT_CCB_SND_DISCOVER_CMD,
  AVDT_CCB_SND_DISCOVER_RSP,
  AVDT_CCB_SND_GETCAP_CMD,
  AVDT_CCB_SND_GETCAP_RSP,
  AVDT_CCB_SND_START_CMD,
  AVDT_CCB_SND_START_RSP,
  AVDT_CCB_SND_SUSPEND_CMD,
  AVDT_CCB_SND_SUSPEND_RSP,
  AVDT_CCB_CLEAR_CMDS,
  AVDT_CCB_CMD_FAIL,
  AVDT_CCB_FREE_CMD,
  AVDT_CCB_CONG_STATE,
  AVDT_CCB_RET_CMD,
  AVDT_CCB_SND_CMD,
  AVDT_CCB_SND_MSG,
  AVDT_CCB_SET_RECONN,
  AVDT_CCB_CLR_RECONN,
  AVDT_CCB_CHK_RECONN,
  AVDT_CCB_CHK_TIMER,
  AVDT_CCB_SET_CONN,
  AVDT_CCB_SET_DISCONN,
  AVDT_CCB_DO_DISCONN,
  AVDT_CCB_LL_CLOSED,
  AVDT_CCB_LL_OPENED,
  AVDT_CCB_DEALLOC,
  /* This count, here 36, sizes both avdt_ccb_action and avdtc_api_ccb_act, so a new action needs
     an entry at the same position in each of them. */
  AVDT_CCB_NUM_ACTIONS
};
/* Means that no action is to run. It equals the table size and so lies one past the last valid
   index; code that walks the state tables has to test for it before it looks up a function. */
#define AVDT_CCB_IGNORE AVDT_CCB_NUM_ACTIONS

/* Stream states. */
enum {
  /* Idle is 0, so a stream block cleared to zero starts out in this state. */
  AVDT_SCB_IDLE_ST,
  AVDT_SCB_CONF_ST,
  AVDT_SCB_OPENING_ST,
  AVDT_SCB_OPEN_ST,
  AVDT_SCB_STREAM_ST,
  AVDT_SCB_CLOSING_ST
};

/* Stream events. */
enum {
  /* As with the signalling events, the values are consecutive from 0, 49 in all, and travel as
     UINT8 through avdt_scb_event. */
  AVDT_SCB_API_REMOVE_EVT,
  AVDT_SCB_API_WRITE_REQ_EVT,
  AVDT_SCB_API_GETCONFIG_REQ_EVT,
  AVDT_SCB_API_DELAY_RPT_REQ_EVT,
  AVDT_SCB_API_SETCONFIG_REQ_EVT,
  AVDT_SCB_API_OPEN_REQ_EVT,
  AVDT_SCB_API_CLOSE_REQ_EVT,
  AVDT_SCB_API_RECONFIG_REQ_EVT,
  AVDT_SCB_API_SECURITY_REQ_EVT,
  AVDT_SCB_API_ABORT_REQ_EVT,
  AVDT_SCB_API_GETCONFIG_RSP_EVT,
  AVDT_SCB_API_SETCONFIG_RSP_EVT,
  AVDT_SCB_API_SETCONFIG_REJ_EVT,
  AVDT_SCB_API_OPEN_RSP_EVT,
  AVDT_SCB_API_CLOSE_RSP_EVT,
  AVDT_SCB_API_RECONFIG_RSP_EVT,
  AVDT_SCB_API_SECURITY_RSP_EVT,
  AVDT_SCB_API_ABORT_RSP_EVT,
  AVDT_SCB_API_SET_SCMS_EVT,
  AVDT_SCB_MSG_SETCONFIG_CMD_EVT,
  AVDT_SCB_MSG_GETCONFIG_CMD_EVT,
  AVDT_SCB_MSG_OPEN_CMD_EVT,
  AVDT_SCB_MSG_START_CMD_EVT,
  AVDT_SCB_MSG_SUSPEND_CMD_EVT,
  AVDT_SCB_MSG_CLOSE_CMD_EVT,
  AVDT_SCB_MSG_ABORT_CMD_EVT,
  AVDT_SCB_MSG_RECONFIG_CMD_EVT,
  AVDT_SCB_MSG_SECURITY_CMD_EVT,
  AVDT_SCB_MSG_DELAY_RPT_CMD_EVT,
  AVDT_SCB_MSG_DELAY_RPT_RSP_EVT,
  AVDT_SCB_MSG_SETCONFIG_RSP_EVT,
  AVDT_SCB_MSG_GETCONFIG_RSP_EVT,
  AVDT_SCB_MSG_OPEN_RSP_EVT,
  AVDT_SCB_MSG_START_RSP_EVT,
  AVDT_SCB_MSG_SUSPEND_RSP_EVT,
  AVDT_SCB_MSG_CLOSE_RSP_EVT,
  AVDT_SCB_MSG_ABORT_RSP_EVT,
  AVDT_SCB_MSG_RECONFIG_RSP_EVT,
  AVDT_SCB_MSG_SECURITY_RSP_EVT,
  AVDT_SCB_MSG_SETCONFIG_REJ_EVT,
  AVDT_SCB_MSG_OPEN_REJ_EVT,
  AVDT_SCB_MSG_START_REJ_EVT,
  AVDT_SCB_MSG_SUSPEND_REJ_EVT,
  AVDT_SCB_TC_TOUT_EVT,
  AVDT_SCB_TC_OPEN_EVT,
  AVDT_SCB_TC_CLOSE_EVT,
  /* Reports a change of congestion on the media channel, with the new state in llcong.
     avdt_scb_chk_snd_pkt also raises it itself after it has cut a further batch of fragments, to
     put that batch through the state machine. */
  AVDT_SCB_TC_CONG_EVT,
  AVDT_SCB_TC_DATA_EVT,
  AVDT_SCB_CC_CLOSE_EVT,
  AVDT_SCB_NUM_EVTS
};

/* Stream actions, in the order of the action tables. */
enum {
  /* These names index the stream action tables by position, under the same rule as the signalling
     actions. */
  AVDT_SCB_HDL_ABORT_CMD,
  AVDT_SCB_HDL_ABORT_RSP,
  AVDT_SCB_HDL_CLOSE_CMD,
  AVDT_SCB_HDL_CLOSE_RSP,
  AVDT_SCB_HDL_GETCONFIG_CMD,
  AVDT_SCB_HDL_GETCONFIG_RSP,
  AVDT_SCB_HDL_OPEN_CMD,
  AVDT_SCB_HDL_OPEN_REJ,
  AVDT_SCB_HDL_OPEN_RSP,
  AVDT_SCB_HDL_PKT,
  AVDT_SCB_DROP_PKT,
  AVDT_SCB_HDL_RECONFIG_CMD,
  AVDT_SCB_HDL_RECONFIG_RSP,
  AVDT_SCB_HDL_SECURITY_CMD,
  AVDT_SCB_HDL_SECURITY_RSP,
  AVDT_SCB_HDL_SETCONFIG_CMD,
  AVDT_SCB_HDL_SETCONFIG_REJ,
  AVDT_SCB_HDL_SETCONFIG_RSP,
  AVDT_SCB_HDL_START_CMD,
  AVDT_SCB_HDL_START_RSP,
  AVDT_SCB_HDL_SUSPEND_CMD,
  AVDT_SCB_HDL_SUSPEND_RSP,
  AVDT_SCB_HDL_TC_CLOSE,
  AVDT_SCB_HDL_TC_CLOSE_STO,
  AVDT_SCB_HDL_TC_OPEN,
  AVDT_SCB_HDL_TC_OPEN_STO,
  AVDT_SCB_SND_DELAY_RPT_REQ,
  AVDT_SCB_HDL_DELAY_RPT_CMD,
  AVDT_SCB_HDL_DELAY_RPT_RSP,
  /* Storing and sending are separate actions. This one puts the headers in front of the media and
     keeps it in the stream block; AVDT_SCB_CHK_SND_PKT hands it to L2CAP, so a write that is to go
     out needs both, in this order. */
  AVDT_SCB_HDL_WRITE_REQ,
  AVDT_SCB_SND_ABORT_REQ,
  AVDT_SCB_SND_ABORT_RSP,
  AVDT_SCB_SND_CLOSE_REQ,
  AVDT_SCB_SND_STREAM_CLOSE,
  AVDT_SCB_SND_CLOSE_RSP,
  AVDT_SCB_SND_GETCONFIG_REQ,
  AVDT_SCB_SND_GETCONFIG_RSP,
  AVDT_SCB_SND_OPEN_REQ,
  AVDT_SCB_SND_OPEN_RSP,
  AVDT_SCB_SND_RECONFIG_REQ,
  AVDT_SCB_SND_RECONFIG_RSP,
  AVDT_SCB_SND_SECURITY_REQ,
  AVDT_SCB_SND_SECURITY_RSP,
  AVDT_SCB_SND_SETCONFIG_REQ,
  AVDT_SCB_SND_SETCONFIG_REJ,
  AVDT_SCB_SND_SETCONFIG_RSP,
  AVDT_SCB_SND_TC_CLOSE,
  AVDT_SCB_CB_ERR,
  AVDT_SCB_CONG_STATE,
  AVDT_SCB_REJ_STATE,
  AVDT_SCB_REJ_IN_USE,
  AVDT_SCB_REJ_NOT_IN_USE,
  AVDT_SCB_SET_REMOVE,
  /* Frees the media that the write event itself brings, whereas AVDT_SCB_CLR_PKT drops what the
     stream block already holds. Both tell the application with AVDT_ERR_BAD_STATE. */
  AVDT_SCB_FREE_PKT,
  AVDT_SCB_CLR_PKT,
  AVDT_SCB_CHK_SND_PKT,
  AVDT_SCB_TC_TIMER,
  AVDT_SCB_CLR_VARS,
  AVDT_SCB_DEALLOC,
  AVDT_SCB_SET_SCMS,
  AVDT_SCB_SYNC_SCMS,
  /* Here 61; it sizes avdt_scb_action and avdtc_api_scb_act, which have to grow together. */
  AVDT_SCB_NUM_ACTIONS
};
/* Same convention as AVDT_CCB_IGNORE: an index just past the table, to be tested before any
   look-up. */
#define AVDT_SCB_IGNORE AVDT_SCB_NUM_ACTIONS

/* Kinds of avdt_scb_verify. */
#define AVDT_VERIFY_OPEN 0
#define AVDT_VERIFY_STREAMING 1
#define AVDT_VERIFY_SUSPEND 2
#define AVDT_VERIFY_START 3

/* A parsed signalling message. */
typedef union {
  /* The members share their memory, so a message is valid under one of them at a time. hdr and
     single have the same type and therefore name the same bytes. */
  tAVDT_EVT_HDR hdr;
  tAVDT_EVT_HDR single;
  tAVDT_SETCONFIG config_cmd;
  tAVDT_CONFIG reconfig_cmd;
  tAVDT_MULTI multi;
  tAVDT_SECURITY security_cmd;
  tAVDT_DISCOVER discover_rsp;
  tAVDT_CONFIG svccap;
  tAVDT_SECURITY security_rsp;
  tAVDT_DELAY_RPT delay_rpt_cmd;
} tAVDT_MSG;

struct tAVDT_CCB;
struct tAVDT_SCB;

/* Signalling event data. */
typedef struct {
  tAVDT_CTRL_CBACK *p_cback;
  tAVDT_SEP_INFO *p_sep_info;
  UINT8 num_seps;
} tAVDT_CCB_API_DISCOVER;

typedef struct {
  tAVDT_EVT_HDR single;
  tAVDT_CTRL_CBACK *p_cback;
  tAVDT_CFG *p_cfg;
} tAVDT_CCB_API_GETCAP;

typedef struct {
  tAVDT_CTRL_CBACK *p_cback;
  UINT8 sec_mask;
} tAVDT_CCB_API_CONNECT;

typedef struct {
  tAVDT_CTRL_CBACK *p_cback;
} tAVDT_CCB_API_DISCONNECT;

typedef union {
  /* The union has no tag. The event number passed beside it to avdt_ccb_event is what tells an
     action which member is filled in. */
  tAVDT_CCB_API_DISCOVER discover;
  tAVDT_CCB_API_GETCAP getcap;
  tAVDT_CCB_API_CONNECT connect;
  tAVDT_CCB_API_DISCONNECT disconnect;
  tAVDT_MSG msg;
  BOOLEAN llcong;
  UINT8 err_code;
} tAVDT_CCB_EVT;

/* An answer to the peer that found no buffer: its signal, header bits (label and message type)
 * and parameters, kept until a buffer carries it. */
#define AVDT_OWED_LEN 160 /* the most a builder writes, beyond Security Control's content */
#define AVDT_OWED_MAX 4   /* answers kept per peer; a peer's command past that is not answered */
typedef struct {
  /* An entry takes 3 + 160 = 163 bytes, and each peer has room for four of them, 652 bytes. len is
     a UINT8, which is enough for AVDT_OWED_LEN of 160; a limit above 255 would need a wider field. */
  UINT8 sig_id;
  UINT8 hdr;
  UINT8 len;
  UINT8 params[AVDT_OWED_LEN];
} tAVDT_OWED;

/* State of the signalling with one peer. The blocks sit in a fixed array in avdt_cb, and the index
   of a block there also selects the peer's row in the routing table of the adaptation layer. */
typedef struct tAVDT_CCB {
  BD_ADDR peer_addr;
  TIMER_LIST_ENT timer_entry;
  BUFFER_Q cmd_q;
  BUFFER_Q rsp_q;
  tAVDT_CTRL_CBACK *proc_cback;
  tAVDT_CTRL_CBACK *p_conn_cback;
  void *p_proc_data;
  BT_HDR *p_curr_cmd;
  BT_HDR *p_curr_msg;
  BT_HDR *p_rx_msg;
  BOOLEAN allocated;
  UINT8 state;
  BOOLEAN ll_opened;
  BOOLEAN proc_busy;
  UINT8 proc_param;
  BOOLEAN cong;
  /* The AVDTP transaction label has four bits on the air, so its values are 0 to 15 and an answer
     is matched to its command by it. */
  UINT8 label;
  BOOLEAN reconn;
  UINT8 ret_count;
  /* Answers to the peer's commands that found no buffer, oldest first: sent from the stack
   * task's settle run once buffers are free (avdt_msg_settle), ahead of any answer given
   * later; they go with the signalling channel. */
  tAVDT_OWED owed[AVDT_OWED_MAX];
  /* Entries owed[0] to owed[num_owed - 1] are in use, the oldest at the front, and the count does
     not exceed AVDT_OWED_MAX. */
  UINT8 num_owed;
} tAVDT_CCB;

/* The one signature of the signalling actions, which lets them stand in a table. Functions such as
   avdt_ccb_dealloc take a p_data for this reason. */
typedef void (*tAVDT_CCB_ACTION)(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);

/* Stream event data. */
typedef struct {
  /* A write comes in one of two forms. Either frag_q is empty and p_buf holds the whole payload,
     or frag_q holds the first fragments and p_data with data_len describe the rest;
     avdt_scb_hdl_write_req chooses by whether frag_q is empty. */
  BT_HDR *p_buf;
  UINT32 time_stamp;
  /* The queue head lies in the event itself. The handler moves the buffers into the stream's own
     queue, or avdt_scb_free_pkt frees them, so the queue is empty afterwards. */
  BUFFER_Q frag_q;
  /* The part of the frame that is not yet cut into fragments. The stream keeps this pointer and
     copies from it in later batches, so the memory must stay valid and unchanged until the write
     is confirmed. */
  UINT8 *p_data;
  UINT32 data_len;
  /* The second byte of the RTP header as it stands: marker in the top bit, payload type in the
     lower seven. */
  UINT8 m_pt;
  /* AVDT_DATA_OPT_NO_RTP leaves out the RTP header. The unfragmented path looks at it; fragmented
     writes get the header in any case. */
  tAVDT_DATA_OPT_MASK opt;
} tAVDT_SCB_APIWRITE;

typedef struct {
  UINT8 old_tc_state;
  UINT8 tcid;
  UINT8 type;
} tAVDT_SCB_TC_CLOSE;

typedef struct {
  /* When set, scms_hdr goes in front of the payload and behind the RTP header, which makes each
     media packet one byte longer. */
  BOOLEAN enable;
  UINT8 scms_hdr;
} tAVDT_CP_SCMS;

typedef union {
  /* Like the signalling event data, this has no tag: the event decides the member. Code that
     raises an event with one member clears the whole union first, as avdt_scb_chk_snd_pkt does. */
  tAVDT_MSG msg;
  tAVDT_SCB_APIWRITE apiwrite;
  tAVDT_DELAY_RPT apidelay;
  tAVDT_CP_SCMS api_scms;
  tAVDT_OPEN open;
  tAVDT_SCB_TC_CLOSE close;
  BOOLEAN llcong;
  /* Ownership comes with the event: the receive handlers free the packet or pass it on to the
     application's data callback. */
  BT_HDR *p_pkt;
} tAVDT_SCB_EVT;

/* State of one local stream end point. The fragment fields serve both directions, with a different
   meaning in each, so sending and receiving cannot use them on the same stream at once. */
typedef struct tAVDT_SCB {
  BD_ADDR peer_addr;
  tAVDT_CS cs;
  tAVDT_CFG curr_cfg;
  tAVDT_CFG req_cfg;
  TIMER_LIST_ENT timer_entry;
  /* The one unfragmented packet that waits for the media channel. A newer write replaces it, so at
     most one is held. */
  BT_HDR *p_pkt;
  /* The peer's signalling block. It can be NULL, and the media code tests it before it looks up a
     channel. */
  tAVDT_CCB *p_ccb;
  /* Sequence number of the next RTP packet. It goes up by one per frame, not per fragment, and
     wraps from 65535 to 0 as RTP expects. */
  UINT16 media_seq;
  BOOLEAN allocated;
  BOOLEAN in_use;
  UINT8 role;
  BOOLEAN remove;
  UINT8 state;
  UINT8 peer_seid;
  UINT8 curr_evt;
  /* Set while L2CAP takes no more media; avdt_scb_chk_snd_pkt sends nothing as long as it is set. */
  BOOLEAN cong;
  UINT8 close_code;
  BUFFER_Q frag_q;
  /* When sending, the bytes of the frame that are not yet cut into fragments; when receiving, the
     bytes already gathered in p_media_buf. In both directions 0 means that no frame is partly
     handled here. */
  UINT32 frag_off;
  /* Full length of the media packet being put together, RTP header included, as announced by its
     first fragment. */
  UINT32 frag_org_len;
  /* Where the next batch of fragments is copied from; it moves forward as frag_off goes down. */
  UINT8 *p_next_frag;
  /* Buffer in which received media is gathered for p_media_cback. While it is NULL, multiplexed
     media is discarded. */
  UINT8 *p_media_buf;
  /* A received packet has to be shorter than this, not equal: with 1000 bytes, the longest
     multiplexed packet taken is 999 bytes, RTP header included. */
  UINT32 media_buf_len;
  tAVDT_CP_SCMS cp_scms;
  tAVDT_CFG peer_req_cfg; /* the peer's Reconfigure waiting for our answer */
} tAVDT_SCB;

/* Signature of the stream actions. An action without use for the event data still takes p_data, as
   avdt_scb_clr_pkt does. */
typedef void (*tAVDT_SCB_ACTION)(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);

/* Adaptation layer. */
typedef struct {
  /* Leads from a peer and a transport channel id to the L2CAP channel; the media code reads lcid
     from here before it flushes or counts queued packets. */
  UINT16 lcid;
  UINT8 scb_hdl;
} tAVDT_RT_TBL;

typedef struct {
  /* The largest packet the peer accepts on this channel. The sizes of media fragments and of
     report buffers are worked out from it. */
  UINT16 peer_mtu;
  UINT16 my_mtu;
  UINT16 my_flush_to;
  UINT16 lcid;
  UINT8 tcid;
  UINT8 ccb_idx;
  UINT8 state;
  UINT8 cfg_flags;
  UINT8 id;
} tAVDT_TC_TBL;

#define AVDT_NUM_LCID_TBL (MAX_L2CAP_CHANNELS)

typedef struct {
  /* First index from avdt_ccb_to_idx, second from avdt_ad_type_to_tcid. The entry is of use once
     avdt_ad_tc_tbl_by_type has found a channel, which the media code checks first. */
  tAVDT_RT_TBL rt_tbl[AVDT_NUM_LINKS][AVDT_NUM_RT_TBL];
  tAVDT_TC_TBL tc_tbl[AVDT_NUM_TC_TBL];
  UINT8 lcid_tbl[AVDT_NUM_LCID_TBL];
} tAVDT_AD;

/* Completion of a lite-stack hand-over. */
typedef void (*tAVDT_SYNC_CPLT_CBACK)(tBTM_STATUS status);

typedef struct {
  tAVDT_REG rcb;
  tAVDT_CCB ccb[AVDT_NUM_LINKS];
  tAVDT_SCB scb[AVDT_NUM_SEPS];
  tAVDT_AD ad;
  tAVDTC_CTRL_CBACK *p_conf_cback;
  /* The action table in use. avdt_ccb_action and avdtc_api_ccb_act have the same type, size and
     order, so this pointer can select either one without a change to the state machine; p_scb_act
     does the same for streams. */
  const tAVDT_CCB_ACTION *p_ccb_act;
  const tAVDT_SCB_ACTION *p_scb_act;
  tAVDT_CTRL_CBACK *p_conn_cback;
  UINT8 trace_level;
  tAVDT_SYNC_CPLT_CBACK p_sync_cplt_cback;
  UINT8 avdt_handle[2];
} tAVDT_CB;

extern tAVDT_CB avdt_cb;

/* Action tables. */
extern const tAVDT_CCB_ACTION avdt_ccb_action[AVDT_CCB_NUM_ACTIONS];
extern const tAVDT_SCB_ACTION avdt_scb_action[AVDT_SCB_NUM_ACTIONS];
extern const tAVDT_CCB_ACTION avdtc_api_ccb_act[AVDT_CCB_NUM_ACTIONS];
extern const tAVDT_SCB_ACTION avdtc_api_scb_act[AVDT_SCB_NUM_ACTIONS];
extern const tL2CAP_APPL_INFO avdt_l2c_appl;

/* Signalling control blocks. */
void avdt_ccb_init(void);
void avdt_ccb_event(tAVDT_CCB *p_ccb, UINT8 event, tAVDT_CCB_EVT *p_data);
tAVDT_CCB *avdt_ccb_by_bd(BD_ADDR bd_addr);
tAVDT_CCB *avdt_ccb_alloc(BD_ADDR bd_addr);
void avdt_ccb_dealloc(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
/* Inverse of avdt_ccb_by_idx; the result is the peer's position in avdt_cb.ccb. */
UINT8 avdt_ccb_to_idx(tAVDT_CCB *p_ccb);
tAVDT_CCB *avdt_ccb_by_idx(UINT8 idx);

/* Signalling actions. */
void avdt_ccb_chan_open(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_chan_close(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_chk_close(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_hdl_discover_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_hdl_discover_rsp(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_hdl_getcap_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_hdl_getcap_rsp(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_hdl_start_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_hdl_start_rsp(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_hdl_suspend_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_hdl_suspend_rsp(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_snd_discover_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_snd_discover_rsp(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_snd_getcap_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_snd_getcap_rsp(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_snd_start_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_snd_start_rsp(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_snd_suspend_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_snd_suspend_rsp(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_clear_cmds(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_cmd_fail(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_free_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_cong_state(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_ret_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_snd_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_snd_msg(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_set_reconn(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_clr_reconn(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_chk_reconn(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_chk_timer(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_set_conn(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_set_disconn(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_do_disconn(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_ll_closed(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_ccb_ll_opened(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);

/* Stream control blocks. */
void avdt_scb_event(tAVDT_SCB *p_scb, UINT8 event, tAVDT_SCB_EVT *p_data);
void avdt_scb_init(void);
tAVDT_SCB *avdt_scb_alloc(tAVDT_CS *p_cs);
/* Has the form of an action because it stands in the action table as AVDT_SCB_DEALLOC. */
void avdt_scb_dealloc(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
UINT8 avdt_scb_to_hdl(tAVDT_SCB *p_scb);
tAVDT_SCB *avdt_scb_by_hdl(UINT8 hdl);
UINT8 avdt_scb_verify(tAVDT_CCB *p_ccb, UINT8 state, UINT8 *p_seid, UINT16 num_seid,
                      UINT8 *p_err_code);
void avdt_scb_peer_seid_list(tAVDT_MULTI *p_multi);
/* Supplies the source identifier for the RTP header of sent media as well as for sent reports,
   which lets the peer relate a report to its stream. */
UINT32 avdt_scb_gen_ssrc(tAVDT_SCB *p_scb);
tAVDT_SCB *avdt_find_scb_by_addr(BD_ADDR bd_addr);

/* Stream actions. */
void avdt_scb_hdl_abort_cmd(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_hdl_abort_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_hdl_close_cmd(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_hdl_close_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_hdl_getconfig_cmd(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_hdl_getconfig_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_hdl_open_cmd(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_hdl_open_rej(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_hdl_open_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_hdl_pkt(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_drop_pkt(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_hdl_reconfig_cmd(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_hdl_reconfig_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_hdl_security_cmd(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_hdl_security_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_hdl_setconfig_cmd(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_hdl_setconfig_rej(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_hdl_setconfig_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_hdl_start_cmd(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_hdl_start_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_hdl_suspend_cmd(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_hdl_suspend_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_hdl_tc_close(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_hdl_tc_close_sto(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_hdl_tc_open(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_hdl_tc_open_sto(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_snd_delay_rpt_req(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_hdl_delay_rpt_cmd(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_hdl_delay_rpt_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_hdl_write_req(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_snd_abort_req(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_snd_abort_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_snd_close_req(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_snd_stream_close(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_snd_close_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_snd_getconfig_req(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_snd_getconfig_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_snd_open_req(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_snd_open_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_snd_reconfig_req(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_snd_reconfig_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_snd_security_req(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_snd_security_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_snd_setconfig_req(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_snd_setconfig_rej(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_snd_setconfig_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_snd_tc_close(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_cb_err(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_cong_state(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_rej_state(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_rej_in_use(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_rej_not_in_use(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_set_remove(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_free_pkt(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_clr_pkt(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_chk_snd_pkt(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_tc_timer(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_clr_vars(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_set_scms(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_sync_scms(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);

/* Media helpers. */
void avdt_scb_hdl_write_req_no_frag(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_hdl_write_req_frag(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_hdl_pkt_no_frag(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
void avdt_scb_hdl_pkt_frag(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data);
/* Moves *pp_data forward and lowers *p_data_len by what it has cut, so the caller can go on later
   from where it stopped. A remaining length above 0 is normal and not an error. */
void avdt_scb_queue_frags(tAVDT_SCB *p_scb, UINT8 **pp_data, UINT32 *p_data_len, BUFFER_Q *pq);
/* Returns the position just behind the report, p + len, even when the report is too short or
   nobody listens for it. */
UINT8 *avdt_scb_hdl_report(tAVDT_SCB *p_scb, UINT8 *p, UINT16 len);

/* Signalling messages. */
void avdt_msg_send_cmd(tAVDT_CCB *p_ccb, void *p_scb, UINT8 sig_id, tAVDT_MSG *p_params);
/* For the three kinds of answer, a lack of buffers does not lose the answer while the peer has
   room in owed: it is kept there and avdt_msg_settle sends it later. */
void avdt_msg_send_rsp(tAVDT_CCB *p_ccb, UINT8 sig_id, tAVDT_MSG *p_params);
void avdt_msg_send_rej(tAVDT_CCB *p_ccb, UINT8 sig_id, tAVDT_MSG *p_params);
/* The general reject is the AVDTP answer to a signal id that the receiver does not know, as
   opposed to a reject of a known command. */
void avdt_msg_send_grej(tAVDT_CCB *p_ccb, UINT8 sig_id, tAVDT_MSG *p_params);
/* The stack task's settle run: goes on with a message whose fragments found no buffer, and
 * sends the kept answers of every peer while buffers last. */
void avdt_msg_settle(void);
BOOLEAN avdt_msg_send(tAVDT_CCB *p_ccb, BT_HDR *p_msg);
void avdt_msg_ind(tAVDT_CCB *p_ccb, BT_HDR *p_buf);
BT_HDR *avdt_msg_asmbl(tAVDT_CCB *p_ccb, BT_HDR *p_buf);
void avdt_msg_fail_cmd(tAVDT_CCB *p_ccb, UINT8 sig_id, const UINT8 *p_handles, UINT8 num,
                       UINT8 err_code);

/* Adaptation layer. */
void avdt_ad_init(void);
UINT8 avdt_ad_type_to_tcid(UINT8 type, tAVDT_SCB *p_scb);
tAVDT_TC_TBL *avdt_ad_tc_tbl_by_st(UINT8 type, tAVDT_CCB *p_ccb, UINT8 state);
tAVDT_TC_TBL *avdt_ad_tc_tbl_by_lcid(UINT16 lcid);
tAVDT_TC_TBL *avdt_ad_tc_tbl_by_type(UINT8 type, tAVDT_CCB *p_ccb, tAVDT_SCB *p_scb);
tAVDT_TC_TBL *avdt_ad_tc_tbl_alloc(tAVDT_CCB *p_ccb);
BOOLEAN avdt_ad_tc_tbl_avail(void);
void avdt_ad_release_scb(tAVDT_SCB *p_scb);
UINT8 avdt_ad_tc_tbl_to_idx(tAVDT_TC_TBL *p_tbl);
void avdt_ad_tc_close_ind(tAVDT_TC_TBL *p_tbl, UINT16 reason);
void avdt_ad_tc_open_ind(tAVDT_TC_TBL *p_tbl);
void avdt_ad_tc_cong_ind(tAVDT_TC_TBL *p_tbl, BOOLEAN is_congested);
void avdt_ad_tc_data_ind(tAVDT_TC_TBL *p_tbl, BT_HDR *p_buf);
/* Takes p_buf over: the media code does not touch or free it after the call, whatever the result.
   L2CAP_DW_CONGESTED means that the packet was accepted but no more should follow for now;
   L2CAP_DW_FAILED means that it was not sent. */
UINT8 avdt_ad_write_req(UINT8 type, tAVDT_CCB *p_ccb, tAVDT_SCB *p_scb, BT_HDR *p_buf);
void avdt_ad_open_req(UINT8 type, tAVDT_CCB *p_ccb, tAVDT_SCB *p_scb, UINT8 role);
void avdt_ad_close_req(UINT8 type, tAVDT_CCB *p_ccb, tAVDT_SCB *p_scb);
void avdt_l2c_send_cfg(tAVDT_TC_TBL *p_tbl);

/* Timers of the stack task. */
void avdt_process_timeout(TIMER_LIST_ENT *p_tle);

/* Lite-stack hand-over messages (IPC event 0x9006): the first byte is the op code. */
#define AVDT_SYNC_TO_LITE_REQ 0
/* Requests have even op codes and each response is its request plus one, for example 8 and 9. */
#define AVDT_SYNC_TO_LITE_RESP 1
#define AVDT_RESYNC_TO_LITE_REQ 2
#define AVDT_RESYNC_TO_LITE_RESP 3
#define AVDT_SYNC_TO_FULL_REQ 4
#define AVDT_SYNC_TO_FULL_RESP 5
#define AVDT_SYNC_CLOSE_MM_IND 6
#define AVDT_SYNC_CLOSE_MM_RESP 7
#define AVDT_SYNC_TO_BTC_LITE_REQ 8
#define AVDT_SYNC_TO_BTC_LITE_RESP 9
#define AVDT_SYNC_CP_TO_BTC_LITE_REQ 10
#define AVDT_SYNC_CP_TO_BTC_LITE_RESP 11
#define AVDT_SYNC_CP_TO_MM_REQ 12
#define AVDT_SYNC_CP_TO_MM_RESP 13

/* Streams a message describes, and the packed lengths of the messages. */
#define AVDT_SYNC_NUM_STREAMS 2
/* Op code and status, then two stream entries: 2 + 2 * 14 = 30 bytes. */
#define AVDT_SYNC_INFO_LEN 30     /* op codes 0 to 7 */
/* Handle 1, address 6, local CID 2, peer MTU 2, TSID 1 and sequence number 2 make 14. */
#define AVDT_SYNC_SCB_INFO_LEN 14 /* one stream entry of those */
/* 2 + 4 bytes; with op code and stream count, a message for two streams has 2 + 2 * 6 = 14 bytes. */
#define AVDT_SYNC_BTC_ENTRY_LEN 6 /* op code 8: local CID, SSRC */
#define AVDT_SYNC_CP_ENTRY_LEN 5  /* op code 10: local CID, content-protection id, SCMS-T byte */
/* Op code and status, then two entries of handle 1, id 2 and SCMS-T byte 1: 2 + 2 * 4 = 10. */
#define AVDT_SYNC_MM_CP_LEN 10    /* op code 12 */
#define AVDT_SYNC_RESP_LEN 2      /* op codes 9, 11, 13 */
/* The longest of the messages above, so a buffer of this size holds any of them. A longer new
   message has to raise it. */
#define AVDT_SYNC_MAX_LEN AVDT_SYNC_INFO_LEN

/* Content-protection id of SCMS-T. */
#define AVDT_SYNC_CP_ID_SCMS_T 2

typedef struct {
  /* Unpacked form. The compiler may pad it, commonly to 16 bytes against 14 in the message, so it
     has to be packed and unpacked field by field and not copied as a block. */
  UINT8 handle;
  BD_ADDR peer_addr;
  UINT16 local_cid;
  UINT16 peer_mtu;
  UINT8 mux_tsid_media;
  UINT16 media_seq;
} tAVDT_SCB_SYNC_INFO;

/* Op codes 0 to 7. */
typedef struct {
  UINT8 op_code;
  UINT8 status;
  tAVDT_SCB_SYNC_INFO scb_info[AVDT_SYNC_NUM_STREAMS];
} tAVDT_SYNC_INFO;

/* Op code 8. */
typedef struct {
  UINT16 local_cid;
  UINT32 ssrc;
} tAVDT_SYNC_TO_BTC_STREAM;

typedef struct {
  UINT8 op_code;
  /* At most AVDT_SYNC_NUM_STREAMS, the size of the array that follows. */
  UINT8 num_stream;
  tAVDT_SYNC_TO_BTC_STREAM stream[AVDT_SYNC_NUM_STREAMS];
} tAVDT_SYNC_TO_BTC_LITE_REQ;

/* Op codes 9, 11 and 13. */
typedef struct {
  UINT8 op_code;
  UINT8 status;
} tAVDT_SYNC_RESP;

/* Op code 10. */
typedef struct {
  UINT16 local_cid;
  UINT16 cp_id;
  UINT8 scms_hdr;
} tAVDT_SYNC_CP_STREAM;

typedef struct {
  UINT8 op_code;
  UINT8 num_stream;
  tAVDT_SYNC_CP_STREAM stream[AVDT_SYNC_NUM_STREAMS];
} tAVDT_SYNC_CP_TO_BTC_LITE_REQ;

/* Op code 12. */
typedef struct {
  UINT8 handle;
  UINT16 cp_id;
  UINT8 scms_hdr;
} tAVDT_SYNC_MM_CP_STREAM;

typedef struct {
  UINT8 op_code;
  /* Stands where op codes 8 and 10 have the stream count; this message has a fixed length and
     describes both streams. */
  UINT8 status;
  tAVDT_SYNC_MM_CP_STREAM stream[AVDT_SYNC_NUM_STREAMS];
} tAVDT_SYNC_CP_TO_MM_REQ;

typedef union {
  /* Every member begins with its UINT8 op code, so this can be read first to decide which member
     applies. */
  UINT8 op_code;
  tAVDT_SYNC_INFO sync_info;
  tAVDT_SYNC_TO_BTC_LITE_REQ btc_sync_req;
  tAVDT_SYNC_RESP btc_sync_resp;
  tAVDT_SYNC_CP_TO_BTC_LITE_REQ btc_sync_cp_req;
  tAVDT_SYNC_RESP btc_sync_cp_resp;
  tAVDT_SYNC_CP_TO_MM_REQ mm_sync_cp_req;
  tAVDT_SYNC_RESP mm_sync_cp_resp;
} tAVDT_SYNC_MSG;

void avdt_send_sync_request(UINT8 op_code, UINT8 *avdt_handle);
void avdt_send_sync_info(tAVDT_SYNC_MSG *p_msg);
void avdt_rcv_sync_reply(tAVDT_SYNC_MSG *p_msg);
void avdt_sync_complete(tBTM_STATUS status);

/* Application-controlled mode: Start and Suspend without the state check. */
void avdtc_ccb_snd_start_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdtc_ccb_snd_suspend_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);

/* Lite-stack synchronisation: the device manager's handover asks whether a switch may start,
 * moves the streams to or from the lite stack, and aborts. */
BOOLEAN avdt_sync_notify(UINT8 code);
void avdt_rcv_sync_info(BT_HDR *p_msg);
void avdt_sync_request(tBTM_SYNC_INFO *p_sync_info, tBTM_SYNC_CPLT_CBACK *p_cback);
void avdt_sync_reset(void);

#endif /* AVDT_INT_H */
