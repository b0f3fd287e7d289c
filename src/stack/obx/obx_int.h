/* OBEX engine internals: the control block with its clients, servers, server sessions and
 * transport blocks, the receive record, the machine events and states, and the helpers shared
 * by the codec, the transports, the receive processing and the authentication. */
#ifndef OBX_INT_H
#define OBX_INT_H

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/obx/obx_api.h"
#include "stack/rfcomm/port_api.h"

#define OBX_TRACE_ERROR(...) \
  ZIVO_TRACE(obx_cb.trace_level, TRACE_LAYER_OBEX | TRACE_ORG_STACK, TRACE_TYPE_ERROR, __VA_ARGS__)
#define OBX_TRACE_WARNING(...)                                                           \
  ZIVO_TRACE(obx_cb.trace_level, TRACE_LAYER_OBEX | TRACE_ORG_STACK, TRACE_TYPE_WARNING, \
             __VA_ARGS__)
#define OBX_TRACE_CUSTOM(...) \
  ZIVO_TRACE(obx_cb.trace_level, TRACE_LAYER_OBEX | TRACE_ORG_STACK, TRACE_TYPE_CUSTOM, __VA_ARGS__)
#define OBX_TRACE_API(...) \
  ZIVO_TRACE(obx_cb.trace_level, TRACE_LAYER_OBEX | TRACE_ORG_STACK, TRACE_TYPE_API, __VA_ARGS__)
#define OBX_TRACE_EVENT(...) \
  ZIVO_TRACE(obx_cb.trace_level, TRACE_LAYER_OBEX | TRACE_ORG_STACK, TRACE_TYPE_EVENT, __VA_ARGS__)
#define OBX_TRACE_DEBUG(...) \
  ZIVO_TRACE(obx_cb.trace_level, TRACE_LAYER_OBEX | TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

/* Table sizes. */
#define OBX_NUM_CLIENTS 8
#define OBX_NUM_SERVERS 25
#define OBX_NUM_SR_SESSIONS 30
#define OBX_MAX_SR_SESSION 4
#define OBX_MAX_SUSPEND_SESSIONS 4
/* Every RFCOMM port handle RFCOMM hands out (it takes them in turn, up to its last). */
#define OBX_NUM_PORTS MAX_RFC_PORTS
#define OBX_NUM_L2C_CHNLS 20
#define OBX_MAX_RX_QUEUE_COUNT 3
#define OBX_DEF_TIMEOUT 60    /* response time-out, seconds */
#define OBX_DISC_TOUT_VALUE 5 /* after a Disconnect, seconds */
#define OBX_SESS_TIMEOUT_VALUE 600
#define OBX_INIT_TRACE_LEVEL 6
#define OBX_LARGE_POOL_ID GKI_POOL_ID_4
#define OBX_LRG_DATA_POOL_SIZE 4096 /* above this size packets come from pool 4 */
#define OBX_CMD_POOL_SIZE 4096      /* fallback when pool 4 is empty */
#define OBX_RFC_MAX_FRAME (OBX_MAX_MTU + 1)
#define OBX_MAX_AUTH_FAILS 3 /* wrong or missing answers before the transport is closed */

/* Offsets of fixed fields in a packet. */
#define OBX_CONNECT_MTU_OFFSET 5
#define OBX_SETPATH_FLAG_OFFSET 3
#define OBX_CONNECT_HDR_START 7
#define OBX_SETPATH_HDR_START 5
#define OBX_STD_HDR_START 3

/* Server machine events. */
typedef UINT8 tOBX_SR_EVENT;
#define OBX_CONNECT_REQ_SEVT 0
#define OBX_SESSION_REQ_SEVT 1
#define OBX_DISCNT_REQ_SEVT 2
#define OBX_PUT_REQ_SEVT 3
#define OBX_GET_REQ_SEVT 4
#define OBX_SETPATH_REQ_SEVT 5
#define OBX_ACTION_REQ_SEVT 6
#define OBX_ABORT_REQ_SEVT 7
#define OBX_CONNECT_CFM_SEVT 8
#define OBX_SESSION_CFM_SEVT 9
#define OBX_DISCNT_CFM_SEVT 10
#define OBX_PUT_CFM_SEVT 11
#define OBX_GET_CFM_SEVT 12
#define OBX_SETPATH_CFM_SEVT 13
#define OBX_ACTION_CFM_SEVT 14
#define OBX_ABORT_CFM_SEVT 15
#define OBX_PORT_CLOSE_SEVT 16
#define OBX_FCS_SET_SEVT 17
#define OBX_STATE_SEVT 18
#define OBX_TIMEOUT_SEVT 19
#define OBX_BAD_REQ_SEVT 20
#define OBX_TX_EMPTY_SEVT 21
#define OBX_MAX_SEVT 21

/* Client machine events. */
typedef UINT8 tOBX_CL_EVENT;
#define OBX_CONNECT_REQ_CEVT 0
#define OBX_SESSION_REQ_CEVT 1
#define OBX_DISCNT_REQ_CEVT 2
#define OBX_PUT_REQ_CEVT 3
#define OBX_GET_REQ_CEVT 4
#define OBX_SETPATH_REQ_CEVT 5
#define OBX_ACTION_REQ_CEVT 6
#define OBX_ABORT_REQ_CEVT 7
#define OBX_OK_CFM_CEVT 8
#define OBX_CONT_CFM_CEVT 9
#define OBX_FAIL_CFM_CEVT 10
#define OBX_PORT_CLOSE_CEVT 11
#define OBX_TX_EMPTY_CEVT 12
#define OBX_FCS_SET_CEVT 13
#define OBX_STATE_CEVT 14
#define OBX_TIMEOUT_CEVT 15
#define OBX_MAX_CEVT 15

#define OBX_BAD_SM_EVT 0xFF /* a refused first byte */

/* Server machine states. */
typedef UINT8 tOBX_SR_STATE;
#define OBX_SS_NULL 0
#define OBX_SS_NOT_CONNECTED 1
#define OBX_SS_SESS_INDICATED 2
#define OBX_SS_CONN_INDICATED 3
#define OBX_SS_WAIT_AUTH 4
#define OBX_SS_AUTH_INDICATED 5
#define OBX_SS_CONNECTED 6
#define OBX_SS_DISCNT_INDICATED 7
#define OBX_SS_SETPATH_INDICATED 8
#define OBX_SS_ACTION_INDICATED 9
#define OBX_SS_ABORT_INDICATED 10
#define OBX_SS_PUT_INDICATED 11
#define OBX_SS_GET_INDICATED 12
#define OBX_SS_PUT_TRANSACTION 13
#define OBX_SS_GET_TRANSACTION 14
#define OBX_SS_PUT_SRM 15
#define OBX_SS_GET_SRM 16
#define OBX_SS_PARTIAL_SENT 17
#define OBX_SS_WAIT_CLOSE 18
#define OBX_SS_MAX 19

/* Client machine states. */
typedef UINT8 tOBX_CL_STATE;
#define OBX_CS_NULL 0
#define OBX_CS_NOT_CONNECTED 1
#define OBX_CS_SESSION_REQ_SENT 2
#define OBX_CS_CONNECT_REQ_SENT 3
#define OBX_CS_UNAUTH 4
#define OBX_CS_CONNECTED 5
#define OBX_CS_DISCNT_REQ_SENT 6
#define OBX_CS_OP_UNAUTH 7
#define OBX_CS_SETPATH_REQ_SENT 8
#define OBX_CS_ACTION_REQ_SENT 9
#define OBX_CS_ABORT_REQ_SENT 10
#define OBX_CS_PUT_REQ_SENT 11
#define OBX_CS_GET_REQ_SENT 12
#define OBX_CS_PUT_TRANSACTION 13
#define OBX_CS_GET_TRANSACTION 14
#define OBX_CS_PUT_SRM 15
#define OBX_CS_GET_SRM 16
#define OBX_CS_PARTIAL_SENT 17
#define OBX_CS_MAX 18

typedef UINT8 tOBX_STATE;

/* Single response mode flags of a link. */
typedef UINT8 tOBX_SRM;
#define OBX_SRM_ENABLE 0x01
#define OBX_SRM_PARAM_AL 0x02
#define OBX_SRM_REQING 0x04
#define OBX_SRM_ABORT 0x08
#define OBX_SRM_ENGAGE 0x10
#define OBX_SRM_NEXT 0x20
#define OBX_SRM_WAIT 0x40
#define OBX_SRM_WAIT_UL 0x80
typedef UINT8 tOBX_SRMP;
#define OBX_SRMP_SESS_FST 0x01
#define OBX_SRMP_WAIT 0x02
#define OBX_SRMP_NONF 0x04
#define OBX_SRMP_NONF_EVT 0x20
#define OBX_SRMP_PARAM_WAIT 0x40
#define OBX_SRMP_GET_NONF 0x80
#define OBX_HV_SRM_ENABLE 1
#define OBX_HV_SRM_PARAM_WAIT 1

/* Received packet record, the four bytes of the payload area in front of the packet. */
typedef struct {
  UINT16 pkt_len; /* the packet length once known */
  UINT8 code;     /* the first byte once accepted */
  UINT8 sm_evt;   /* the machine event of the first byte */
} tOBX_RX_HDR;

union t_obx_ll_cb;
typedef void(tOBX_CLOSE_FN)(UINT16 id);
typedef BOOLEAN(tOBX_SEND_FN)(union t_obx_ll_cb *p_lcb);

/* The fields every transport block starts with; `idname` is the RFCOMM port handle or the
 * L2CAP channel id. */
#define OBX_COMM_FIELDS(idname) \
  tOBX_HANDLE handle;           \
  UINT16 idname;                \
  UINT16 tx_mtu;                \
  UINT16 rx_mtu;                \
  TIMER_LIST_ENT tle;           \
  tOBX_CLOSE_FN *p_close_fn;    \
  tOBX_SEND_FN *p_send_fn;      \
  BT_HDR *p_txmsg;              \
  BUFFER_Q rx_q;                \
  BOOLEAN stopped;              \
  tBTU_PEND pend; /* port events kept, in order, while no buffer carried them */

typedef struct {
  OBX_COMM_FIELDS(id)
} tOBX_COMM_CB;

typedef struct {
  OBX_COMM_FIELDS(port_handle)
  BT_HDR *p_rxmsg; /* packet being assembled from the byte stream */
} tOBX_PORT_CB;

typedef struct {
  OBX_COMM_FIELDS(lcid)
  UINT16 l2c_mtu; /* what the peer configured for the channel: no OBEX packet may exceed it */
  UINT8 ch_state;
  UINT8 ch_flags;
  BOOLEAN cong;
} tOBX_L2C_CB;

typedef union t_obx_ll_cb {
  tOBX_COMM_CB comm;
  tOBX_PORT_CB port;
  tOBX_L2C_CB l2c;
} tOBX_LL_CB;

/* Authentication settings of a server (each session keeps the nonce it sent). */
typedef struct {
  UINT8 auth_option;
  UINT8 realm_len;
  UINT8 realm[OBX_MAX_REALM_LEN + 1]; /* character set, then the realm */
} tOBX_AUTH_PARAMS;

typedef struct {
  TIMER_LIST_ENT stle;
  BD_ADDR peer_addr;
  UINT8 sess_info[OBX_SESSION_INFO_SIZE];
  UINT32 offset;
  tOBX_SR_STATE state; /* 0: entry free */
  UINT8 ssn;
} tOBX_SPND_CB;

typedef struct {
  tOBX_CL_CBACK *p_cback;
  BT_HDR *p_next_req;
  BT_HDR *p_saved_req;
  BT_HDR *p_auth; /* the server's challenge */
  tOBX_LL_CB ll_cb;
  UINT32 conn_id;
  UINT32 nonce;
  BD_ADDR peer_addr;
  tOBX_EVT_PARAM param;
  UINT8 sess_info[OBX_SESSION_INFO_SIZE];
  tOBX_EVENT api_evt;
  tOBX_CL_STATE state;
  tOBX_CL_STATE next_state;
  tOBX_CL_STATE prev_state;
  UINT16 psm;
  tOBX_SRM srm;
  tOBX_SRMP srmp;
  UINT8 ssn;
  tOBX_SESS_ST sess_st;
  UINT8 rsp_code;
  BOOLEAN final;
  UINT8 wait_auth;
  UINT8 sr_digest[OBX_DIGEST_SIZE]; /* the digest the server must send back to our challenge */
  BOOLEAN rpt_no_pkt; /* the report after the action goes without the event's packet */
  /* The profile ended an operation whose last response was Continue: the Abort that ends it at
   * the server is the engine's own (its answer reported to nobody), and a request the profile
   * makes before that answer is held (its event, opcode, argument and packet) until it comes. */
  BOOLEAN end_op;
  BOOLEAN held;
  tOBX_CL_EVENT held_event;
  UINT8 held_code;
  UINT8 held_arg;
  BT_HDR *p_held_req;
} tOBX_CL_CB;

typedef struct {
  tOBX_SR_CBACK *p_cback;
  tOBX_TARGET target;
  tOBX_AUTH_PARAMS *p_auth;
  UINT8 sess[OBX_MAX_SR_SESSION];
  tOBX_SPND_CB *p_suspend;
  UINT32 nonce;
  UINT16 psm;
  UINT8 max_suspend;
  UINT8 scn;
  UINT8 num_sess;
} tOBX_SR_CB;

typedef struct {
  BT_HDR *p_saved_msg;
  /* The parameters of the Connect saved for the profile's password: its Connect event, once the
   * password is given, carries them. */
  tOBX_CONN_EVT saved_conn;
  BT_HDR *p_next_req;
  tOBX_LL_CB ll_cb;
  UINT32 conn_id;
  BD_ADDR peer_addr;
  UINT8 sess_info[OBX_SESSION_INFO_SIZE];
  tOBX_SR_STATE state;
  tOBX_SR_STATE prev_state;
  tOBX_STATE next_state;
  tOBX_HANDLE handle;
  tOBX_EVENT api_evt;
  tOBX_EVT_PARAM param;
  tOBX_SRMP srmp;
  tOBX_SRM srm;
  tOBX_SESS_ST sess_st;
  UINT8 ssn;
  UINT8 cur_op;
  UINT8 auth_fails;            /* wrong or missing answers to our challenge on this connection */
  UINT8 nonce[OBX_NONCE_SIZE]; /* of the last challenge this session sent, kept whole */
  UINT8 rsp_code;              /* the response being sent, for when its rest goes out later */
  UINT8 sess_op;               /* the session request being answered */
  BOOLEAN rpt_no_pkt;          /* the report after the action goes without the event's packet */
  /* A streamed Get's Continue went out on a congested channel: the profile is asked for the
   * next part when the congestion ends (and only then). */
  BOOLEAN ask_held;
  /* The response the held Suspend waits for went out only in part: the Suspend is reported
   * once its rest has gone. */
  BOOLEAN spnd_after_tx;
} tOBX_SR_SESS_CB;

typedef struct {
  tOBX_SR_CB server[OBX_NUM_SERVERS];
  UINT32 next_cid;
  tOBX_SR_SESS_CB sr_sess[OBX_NUM_SR_SESSIONS];
  tOBX_L2C_CB sr_l2cb;
  tOBX_CL_CB client[OBX_NUM_CLIENTS];
  tOBX_PORT_CB *p_temp_pcb;
  UINT8 next_ind;
  tOBX_HANDLE hdl_map[OBX_NUM_PORTS];
  UINT16 l2c_map[OBX_NUM_L2C_CHNLS];
  UINT32 timeout_val;
  UINT32 sess_tout_val;
  UINT8 trace_level;
  UINT8 num_client;
  UINT8 num_server;
  UINT8 num_sr_sess;
  UINT8 max_rx_qcount;
} tOBX_CB;

extern tOBX_CB obx_cb;

/* Port event message posted by the RFCOMM callbacks to the stack task. */
typedef struct {
  tOBX_PORT_CB *p_pcb;
  UINT32 code;
} tOBX_PORT_EVT;
#define OBX_PORT_EVT_MASK 0x30005
#define BT_EVT_TO_OBX_CL_MSG 0x3100
#define BT_EVT_TO_OBX_SR_MSG 0x3200

/* The RX record of a packet buffer (payload start) and the packet's first byte. */
#define OBX_RX_HDR(p_pkt) ((tOBX_RX_HDR *)((BT_HDR *)(p_pkt) + 1))
#define OBX_PKT_DATA(p_pkt) ((UINT8 *)((BT_HDR *)(p_pkt) + 1) + (p_pkt)->offset)

/* Frees the buffer *pp points to, if any, and clears the pointer. */
static inline void obx_free_pkt(void *pp) {
  void **p = (void **)pp;
  if (*p != NULL) {
    GKI_freebuf(*p);
    *p = NULL;
  }
}

/* ---- control block (obx_main.cc) ---- */
tOBX_CL_CB *obx_cl_alloc_cb(void);
tOBX_CL_CB *obx_cl_get_cb(tOBX_HANDLE handle);
tOBX_CL_CB *obx_cl_get_suspended_cb(tOBX_HANDLE *p_handle, UINT8 *p_session_info);
void obx_cl_free_cb(tOBX_CL_CB *p_cb);
tOBX_HANDLE obx_sr_alloc_cb(tOBX_StartParams *p_params);
tOBX_SR_CB *obx_sr_get_cb(tOBX_HANDLE handle);
tOBX_SR_SESS_CB *obx_sr_get_scb(tOBX_HANDLE handle);
void obx_sr_free_scb(tOBX_SR_SESS_CB *p_scb);
void obx_sr_free_cb(tOBX_HANDLE handle);
UINT32 obx_sr_get_next_conn_id(void);
tOBX_SPND_CB *obx_find_suspended_session(tOBX_SR_SESS_CB *p_scb, tOBX_TRIPLET *p_triplet,
                                         UINT8 num);
tOBX_PORT_CB *obx_port_handle_2cb(UINT16 port_handle);
void obx_start_timer(tOBX_COMM_CB *p_comm);
void obx_stop_timer(TIMER_LIST_ENT *p_tle);
void obx_cl_timeout(TIMER_LIST_ENT *p_tle);
void obx_sr_timeout(TIMER_LIST_ENT *p_tle);
void obx_sr_sess_timeout(TIMER_LIST_ENT *p_tle);
const char *obx_cl_get_state_name(tOBX_CL_STATE state);
const char *obx_cl_get_event_name(tOBX_CL_EVENT event);
const char *obx_sr_get_state_name(tOBX_SR_STATE state);
const char *obx_sr_get_event_name(tOBX_SR_EVENT event);

/* ---- codec helpers (hdrs/) ---- */
UINT16 obx_read_header_len(UINT8 *ph);
BT_HDR *obx_dup_pkt(BT_HDR *p_pkt);
void obx_access_rsp_code(BT_HDR *p_pkt, UINT8 *p_rsp_code);
void obx_adjust_packet_len(BT_HDR *p_pkt);
BT_HDR *obx_cl_prepend_msg(tOBX_CL_CB *p_cb, BT_HDR *p_pkt, UINT8 *p_data, UINT16 data_len);
BT_HDR *obx_sr_prepend_msg(BT_HDR *p_pkt, UINT8 *p_data, UINT16 data_len);
/* Where the headers of a packet of this kind begin, counted from its first byte. */
UINT8 obx_hdr_start(UINT16 event);
/* A walk over the headers of a received packet: each step yields the next header whose
 * encoded length lies inside what remains of the packet; a header with a length field below
 * 3 or running past the packet ends the walk. */
typedef struct {
  UINT8 *p;
  INT32 remain;
} tOBX_WALK;
BOOLEAN obx_walk_init(BT_HDR *p_pkt, tOBX_WALK *p_walk);
UINT8 *obx_walk_next(tOBX_WALK *p_walk);
/* Leaves in the received request `p_pkt`, to be sent back as the answer, the headers that are
 * echoed, never the client's own challenge and answer. The headers that name the session or
 * the connection or set the session's mode (Target, Connection Id, Session Parameters and
 * Sequence Number, single response mode and its parameter) all stay when they leave `keep`
 * bytes of the `mtu` free; the others stay, in order, only while they leave that room too.
 * FALSE when the binding headers did not fit: then every header stayed only while it fit. The
 * headers move forward within the packet; what they gave up becomes room after it
 * (layer_specific), and the length field follows. */
BOOLEAN obx_trim_echo(BT_HDR *p_pkt, UINT16 mtu, UINT16 keep);
/* The bytes of a Connect's fixed part and of the headers its echo never gives up. */
UINT32 obx_echo_base(BT_HDR *p_pkt);
/* Counts a wrong or missing answer to the server's challenge; at the last one allowed the
 * session's link is closed (transport and machine) and TRUE returned. */
BOOLEAN obx_sr_auth_failed(tOBX_SR_SESS_CB *p_scb);
UINT8 *obx_walk_find(tOBX_WALK *p_walk, UINT8 id);
/* Triplets inside the value of a triplet header at ph (up to *p_num; *p_num = count read). A
 * triplet running past its header is not returned. */
void obx_read_triplets(UINT8 *ph, tOBX_TRIPLET *p_triplet, UINT8 *p_num);

/* ---- RFCOMM transport (obx_rfc.cc) ---- */
tOBX_STATUS obx_open_port(tOBX_PORT_CB *p_pcb, BD_ADDR bd_addr, UINT8 scn);
void obx_add_port(tOBX_HANDLE obx_handle);
void obx_close_port(UINT16 port_handle);
BOOLEAN obx_rfc_snd_msg(tOBX_LL_CB *p_lcb);
void obx_rfc_cback(UINT32 code, UINT16 port_handle);
void obx_rfc_mgmt_cback(UINT32 port_status, UINT16 port_handle);
typedef UINT8(tOBX_VERIFY_OPCODE)(UINT8 opcode, tOBX_RX_HDR *p_rxh);
BT_HDR *obx_read_data(tOBX_PORT_CB *p_pcb, tOBX_VERIFY_OPCODE *p_verify_opcode);
void obx_cl_proc_evt(void *p_evt);
void obx_sr_proc_evt(void *p_evt);
/* Hands on the port events the links' blocks kept (the stack task's settle run). */
void obx_settle(void);
BT_HDR *obx_build_dummy_rsp(tOBX_SR_SESS_CB *p_scb, UINT8 rsp_code);

/* ---- receive processing (obx_utils.cc) ---- */
extern const tOBX_EVENT obx_sm_evt_to_api_evt[];
UINT8 obx_verify_request(UINT8 opcode, tOBX_RX_HDR *p_rxh);
UINT8 obx_verify_response(UINT8 opcode, tOBX_RX_HDR *p_rxh);
UINT8 obx_api_evt_to_disp_type(tOBX_EVENT api_evt);
BOOLEAN obx_sr_proc_pkt(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_pkt);
void obx_cl_proc_pkt(tOBX_CL_CB *p_cb, BT_HDR *p_pkt);
tOBX_SRMP obx_read_srm(tOBX_SRM *p_srm, BOOLEAN is_client, BT_HDR *p_pkt);
BOOLEAN obx_add_timeout(tOBX_TRIPLET *p_trip, UINT32 timeout, tOBX_SESS_EVT *p_param);
UINT32 obx_read_timeout(tOBX_TRIPLET *p_trip, UINT8 num, UINT32 *p_timeout, UINT8 *p_toa);
UINT32 obx_read_obj_offset(tOBX_TRIPLET *p_trip, UINT8 num);
UINT8 obx_read_triplet(tOBX_TRIPLET *p_trip, UINT8 num_trip, UINT8 tag);
void obx_free_buf(tOBX_COMM_CB *p_comm);
void obx_flow_control(tOBX_COMM_CB *p_comm);
void obxu_dump_hex(UINT8 *p, const char *p_title, UINT16 len);
BOOLEAN obx_is_get_or_put_cont(tOBX_SR_SESS_CB *p_scb, UINT8 req_code);
/* TRUE when the link runs over RFCOMM. */
BOOLEAN obx_is_rfc_link(tOBX_COMM_CB *p_comm);

/* ---- authentication (obx_md5.cc) ---- */
typedef struct {
  UINT32 state[4];
  UINT32 count[2]; /* bits, low word first */
  UINT8 buffer[64];
} tOBX_MD5_CTX;
void obx_md5_init(tOBX_MD5_CTX *p_ctx);
void obx_md5_transform(UINT32 *p_state, const UINT8 *p_block);
void obx_md5_update(tOBX_MD5_CTX *p_ctx, const UINT8 *p_data, UINT32 len);
void obx_md5_final(UINT8 *p_digest, tOBX_MD5_CTX *p_ctx);
/* MD5 of the nonce, ":" and the password. */
void obx_auth_digest(UINT8 *p_digest, const UINT8 *p_nonce, const UINT8 *p_password,
                     UINT8 password_len);
/* A fresh nonce from the kernel's random source. */
void obx_make_nonce(UINT8 *p_nonce);
BT_HDR *obx_unauthorize_rsp(tOBX_SR_CB *p_cb, tOBX_SR_SESS_CB *p_scb, BT_HDR *p_pkt);
tOBX_STATUS obx_copy_and_rm_auth_hdrs(BT_HDR *p_pkt, BT_HDR *p_new, UINT8 *p_hi);
void obx_session_id(UINT8 *p_sess_id, UINT8 *p_cl_addr, UINT8 *p_cl_nonce, int cl_nonce_len,
                    UINT8 *p_sr_addr, UINT8 *p_sr_nonce, int sr_nonce_len);
/* The client's check of the server's digest in a response. */
void obx_cl_check_digest(tOBX_CL_CB *p_cb, BT_HDR *p_pkt);

/* ---- the server machine (obx_ssm.cc) and its actions (obx_sact.cc) ---- */
void obx_ssm_event(tOBX_SR_SESS_CB *p_scb, tOBX_SR_EVENT event, BT_HDR *p_msg);
/* Action indexes of the machine's rows. */
#define OBX_SA_CLOSE_PORT 0
#define OBX_SA_CONNECTION_ERROR 1
#define OBX_SA_STATE 2
#define OBX_SA_CONNECT_IND 3
#define OBX_SA_WC_CONN_IND 4
#define OBX_SA_NC_TO 5
#define OBX_SA_CONNECT_RSP 6
#define OBX_SA_AUTH_IND 7
#define OBX_SA_SND_RSP 8
#define OBX_SA_SAVE_REQ 9
#define OBX_SA_SND_PART 10
#define OBX_SA_REJ_REQ 11
#define OBX_SA_ABORT_RSP 12
#define OBX_SA_OP_RSP 13
#define OBX_SA_GET_IND 14
#define OBX_SA_GET_REQ 15
#define OBX_SA_SESSION_IND 16
#define OBX_SA_SESS_CONN_IND 17
#define OBX_SA_WC_SESS_IND 18
#define OBX_SA_SESSION_RSP 19
#define OBX_SA_PUT_IND 20
#define OBX_SA_SRM_PUT_REQ 21
#define OBX_SA_SRM_PUT_RSP 22
#define OBX_SA_SRM_GET_FCS 23
#define OBX_SA_SRM_GET_RSP 24
#define OBX_SA_SRM_GET_REQ 25
#define OBX_SA_CLEAN_PORT 26
#define OBX_SA_MAX 27
#define OBX_SA_NONE 255
/* The opcode kept in cur_op when no request awaits the profile's response. */
#define OBX_CUR_OP_NONE 0x7F
/* Each action takes the event's packet (sends, keeps, frees it, or leaves it to the report)
 * and returns the state to enter, 0 to keep the row's. */
tOBX_SR_STATE obx_sa_close_port(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg);
tOBX_SR_STATE obx_sa_clean_port(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg);
tOBX_SR_STATE obx_sa_connection_error(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg);
tOBX_SR_STATE obx_sa_state(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg);
tOBX_SR_STATE obx_sa_connect_ind(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg);
tOBX_SR_STATE obx_sa_wc_conn_ind(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg);
tOBX_SR_STATE obx_sa_nc_to(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg);
tOBX_SR_STATE obx_sa_connect_rsp(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg);
tOBX_SR_STATE obx_sa_auth_ind(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg);
tOBX_SR_STATE obx_sa_snd_rsp(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg);
tOBX_SR_STATE obx_sa_save_req(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg);
tOBX_SR_STATE obx_sa_snd_part(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg);
tOBX_SR_STATE obx_sa_rej_req(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg);
tOBX_SR_STATE obx_sa_abort_rsp(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg);
tOBX_SR_STATE obx_sa_op_rsp(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg);
tOBX_SR_STATE obx_sa_get_ind(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg);
tOBX_SR_STATE obx_sa_get_req(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg);
tOBX_SR_STATE obx_sa_put_ind(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg);
tOBX_SR_STATE obx_sa_srm_put_req(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg);
tOBX_SR_STATE obx_sa_srm_put_rsp(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg);
tOBX_SR_STATE obx_sa_srm_get_fcs(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg);
tOBX_SR_STATE obx_sa_srm_get_rsp(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg);
tOBX_SR_STATE obx_sa_srm_get_req(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg);
/* Reliable-session actions. */
tOBX_SR_STATE obx_sa_session_ind(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg);
tOBX_SR_STATE obx_sa_sess_conn_ind(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg);
tOBX_SR_STATE obx_sa_wc_sess_ind(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg);
tOBX_SR_STATE obx_sa_session_rsp(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg);
/* Reports an event to the session's server, or frees the packet when it has no callback. */
void obx_sr_report(tOBX_SR_SESS_CB *p_scb, tOBX_EVENT event, tOBX_EVT_PARAM param, BT_HDR *p_pkt);
/* Sends a response packet whose code (with the final bit) is `rsp_code` and returns the state
 * after sending (OBX_SS_PARTIAL_SENT while a rest waits). */
tOBX_SR_STATE obx_sa_send(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg, UINT8 rsp_code);
/* The response builder of the server API for the engine's own answers (obx_sapi.cc). */
void obx_prepend_rsp_msg(tOBX_HANDLE shandle, tOBX_SR_EVENT event, UINT8 rsp_code, BT_HDR *p_pkt);

/* ---- the client machine (obx_csm.cc), its actions (obx_cact.cc) and requests (obx_capi.cc) ----
 */
void obx_csm_event(tOBX_CL_CB *p_cb, tOBX_CL_EVENT event, BT_HDR *p_msg);
/* Whether the block's state has a row for the event. */
BOOLEAN obx_csm_accepts(tOBX_CL_CB *p_cb, tOBX_CL_EVENT event);
#define OBX_CA_SND_REQ 0
#define OBX_CA_NOTIFY 1
#define OBX_CA_CONNECT_ERROR 2
#define OBX_CA_STATE 3
#define OBX_CA_CLOSE_PORT 4
#define OBX_CA_CONNECT_FAIL 5
#define OBX_CA_DISCNT_REQ 6
#define OBX_CA_START_TIMER 7
#define OBX_CA_FAIL_RSP 8
#define OBX_CA_SND_PART 9
#define OBX_CA_CONNECT_OK 10
#define OBX_CA_SESSION_OK 11
#define OBX_CA_SESSION_CONT 12
#define OBX_CA_SESSION_GET 13
#define OBX_CA_SESSION_FAIL 14
#define OBX_CA_ABORT 15
#define OBX_CA_SND_PUT_REQ 16
#define OBX_CA_SND_GET_REQ 17
#define OBX_CA_SRM_SND_REQ 18
#define OBX_CA_SRM_PUT_REQ 19
#define OBX_CA_SRM_GET_REQ 20
#define OBX_CA_SRM_PUT_NOTIFY 21
#define OBX_CA_SRM_GET_NOTIFY 22
#define OBX_CA_SAVE_RSP 23
#define OBX_CA_SAVE_REQ 24
#define OBX_CA_MAX 25
#define OBX_CA_NONE 255
/* Each action takes the event's packet and returns the state to enter, 0 to keep the row's. */
tOBX_CL_STATE obx_ca_snd_req(tOBX_CL_CB *p_cb, BT_HDR *p_msg);
tOBX_CL_STATE obx_ca_notify(tOBX_CL_CB *p_cb, BT_HDR *p_msg);
tOBX_CL_STATE obx_ca_connect_error(tOBX_CL_CB *p_cb, BT_HDR *p_msg);
tOBX_CL_STATE obx_ca_state(tOBX_CL_CB *p_cb, BT_HDR *p_msg);
tOBX_CL_STATE obx_ca_close_port(tOBX_CL_CB *p_cb, BT_HDR *p_msg);
tOBX_CL_STATE obx_ca_connect_fail(tOBX_CL_CB *p_cb, BT_HDR *p_msg);
tOBX_CL_STATE obx_ca_discnt_req(tOBX_CL_CB *p_cb, BT_HDR *p_msg);
tOBX_CL_STATE obx_ca_start_timer(tOBX_CL_CB *p_cb, BT_HDR *p_msg);
tOBX_CL_STATE obx_ca_fail_rsp(tOBX_CL_CB *p_cb, BT_HDR *p_msg);
tOBX_CL_STATE obx_ca_snd_part(tOBX_CL_CB *p_cb, BT_HDR *p_msg);
tOBX_CL_STATE obx_ca_connect_ok(tOBX_CL_CB *p_cb, BT_HDR *p_msg);
tOBX_CL_STATE obx_ca_session_ok(tOBX_CL_CB *p_cb, BT_HDR *p_msg);
tOBX_CL_STATE obx_ca_session_cont(tOBX_CL_CB *p_cb, BT_HDR *p_msg);
tOBX_CL_STATE obx_ca_session_get(tOBX_CL_CB *p_cb, BT_HDR *p_msg);
tOBX_CL_STATE obx_ca_session_fail(tOBX_CL_CB *p_cb, BT_HDR *p_msg);
tOBX_CL_STATE obx_ca_abort(tOBX_CL_CB *p_cb, BT_HDR *p_msg);
tOBX_CL_STATE obx_ca_snd_put_req(tOBX_CL_CB *p_cb, BT_HDR *p_msg);
tOBX_CL_STATE obx_ca_snd_get_req(tOBX_CL_CB *p_cb, BT_HDR *p_msg);
tOBX_CL_STATE obx_ca_srm_snd_req(tOBX_CL_CB *p_cb, BT_HDR *p_msg);
tOBX_CL_STATE obx_ca_srm_put_req(tOBX_CL_CB *p_cb, BT_HDR *p_msg);
tOBX_CL_STATE obx_ca_srm_get_req(tOBX_CL_CB *p_cb, BT_HDR *p_msg);
tOBX_CL_STATE obx_ca_srm_put_notify(tOBX_CL_CB *p_cb, BT_HDR *p_msg);
tOBX_CL_STATE obx_ca_srm_get_notify(tOBX_CL_CB *p_cb, BT_HDR *p_msg);
tOBX_CL_STATE obx_ca_save_rsp(tOBX_CL_CB *p_cb, BT_HDR *p_msg);
tOBX_CL_STATE obx_ca_save_req(tOBX_CL_CB *p_cb, BT_HDR *p_msg);
/* The machine event of a request packet by its kind. */
tOBX_CL_EVENT obx_cl_req_event(UINT16 kind);
/* Puts the opcode, the length, the fixed fields and the engine's headers (sequence number,
 * connection id, single response mode, action id) in front of the caller's headers of a request
 * and feeds it to the machine. The packet is the engine's in every case. */
/* `arg`: the flags of a SetPath, the action id of an Action. */
tOBX_STATUS obx_cl_send_req(tOBX_CL_CB *p_cb, tOBX_CL_EVENT event, UINT8 code, UINT8 arg,
                            BT_HDR *p_pkt);
/* The engine's own Abort that ended the profile's operation has its answer: the request held
 * meanwhile, if any, goes now. */
void obx_cl_end_op_done(tOBX_CL_CB *p_cb);
void obx_prepend_req_msg(tOBX_HANDLE handle, tOBX_CL_EVENT event, UINT8 req_code, BT_HDR *p_pkt);
/* The Connect of a client block (opcode, length, version, flags, its receive MTU) in front of
 * the headers of `p_pkt` (NULL: none); NULL without a buffer. */
BT_HDR *obx_cl_build_connect(tOBX_CL_CB *p_cb, BT_HDR *p_pkt);

/* ---- reliable sessions (obx_sess.cc) ---- */
/* The Session request of a client for `sess_st` (Create, Suspend, Resume, Close, Set Timeout);
 * NULL without a buffer. */
BT_HDR *obx_cl_sess_req(tOBX_CL_CB *p_cb, tOBX_SESS_OP op, UINT32 timeout, UINT32 offset);
/* Sends the session Close that follows a Disconnect in an active session. */
void obx_ca_close_sess_req(tOBX_CL_CB *p_cb);
/* The link of an active client session dropped: the session is kept for a resume. */
void obx_cl_implicit_suspend(tOBX_CL_CB *p_cb);
/* The server's side: the Suspend completes once the response the profile owed has gone. */
tOBX_SR_STATE obx_sa_suspend_done(tOBX_SR_SESS_CB *p_scb, tOBX_SR_STATE state);

/* ---- L2CAP transport (obx_l2c.cc) ---- */
typedef UINT8 tOBX_L2C_EVT;
#define OBX_L2C_EVT_CONG 0
#define OBX_L2C_EVT_CLOSE 1
#define OBX_L2C_EVT_CONN_IND 2
#define OBX_L2C_EVT_DATA_IND 3
#define OBX_L2C_EVT_RESUME 4
typedef struct {
  BD_ADDR bd_addr;
  UINT16 lcid;
  UINT16 psm;
  UINT8 id;
} tOBX_L2C_IND;
typedef union {
  tOBX_L2C_IND conn_ind;
  BOOLEAN is_cong;
  BT_HDR *p_pkt;
} tOBX_L2C_EVT_PARAM;
typedef struct {
  tOBX_L2C_CB *p_l2cb;
  tOBX_L2C_EVT_PARAM param;
  tOBX_L2C_EVT l2c_evt;
} tOBX_L2C_EVT_MSG;
#define BT_EVT_TO_OBX_CL_L2C_MSG 0x3400
#define BT_EVT_TO_OBX_SR_L2C_MSG 0x3500
/* Channel flags: the peer's configuration accepted, ours confirmed, the security check passed. */
#define OBX_L2C_CONFIGURED_IN 0x01
#define OBX_L2C_CONFIGURED_OUT 0x02
#define OBX_L2C_SEC_DONE 0x04
#define OBX_L2C_CH_OPEN_FLAGS 0x07
#define OBX_CH_STATE_NONE 0
#define OBX_CH_STATE_CONN 1
#define OBX_CH_STATE_CFG 2
#define OBX_CH_STATE_OPEN 3
#define OBX_L2C_DEF_TX_MTU 672
tOBX_STATUS obx_l2c_sr_register(tOBX_SR_CB *p_cb);
void obx_register_l2c(tOBX_CL_CB *p_cl_cb, UINT16 psm);
tOBX_STATUS obx_open_l2c(tOBX_CL_CB *p_cl_cb, BD_ADDR bd_addr);
void obx_close_l2c(UINT16 lcid);
BOOLEAN obx_l2c_snd_msg(tOBX_LL_CB *p_lcb);
UINT16 obx_set_tx_mtu(tOBX_LL_CB *p_ll, UINT16 obex_mtu);
/* `size` held to the MTU the peer configured for the L2CAP channel of `p_ll` (unchanged over
 * RFCOMM and before the channel is configured). */
UINT16 obx_l2c_fit(const tOBX_LL_CB *p_ll, UINT16 size);
void obx_l2c_snd_evt(tOBX_L2C_CB *p_l2cb, tOBX_L2C_EVT_PARAM param, tOBX_L2C_EVT l2c_evt);
tOBX_SR_CB *obx_sr_cb_by_psm(UINT16 psm);
tOBX_SR_SESS_CB *obx_sr_scb_by_psm(UINT16 psm);
tOBX_L2C_CB *obx_lcid_2lcb(UINT16 lcid);
tOBX_CL_CB *obx_lcb_2_clcb(tOBX_L2C_CB *p_lcb);
/* Stack-task handlers of the channel events (mailbox 0, 0x3500 and 0x3400); the message is
 * the tOBX_L2C_EVT_MSG after its header. */
void obx_sr_proc_l2c_evt(void *p_evt);
void obx_cl_proc_l2c_evt(void *p_evt);
void obx_l2c_connect_ind_cback(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id);
void obx_l2c_connect_cfm_cback(UINT16 lcid, UINT16 result);
void obx_l2c_config_ind_cback(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg);
void obx_l2c_config_cfm_cback(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg);
void obx_l2c_disconnect_ind_cback(UINT16 lcid, BOOLEAN ack_needed);
void obx_l2c_disconnect_cfm_cback(UINT16 lcid, UINT16 result);
void obx_l2c_data_ind_cback(UINT16 lcid, BT_HDR *p_buf);
void obx_l2c_congestion_ind_cback(UINT16 lcid, BOOLEAN is_congested);
void obx_l2c_sec_check_complete(BD_ADDR bd_addr, UINT8 transport, void *p_ref_data, UINT8 result);

#endif /* OBX_INT_H */
