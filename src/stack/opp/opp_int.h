/* The stack's object push server: control block, messages and internal functions. */
#ifndef OPP_INT_H
#define OPP_INT_H

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/goep/goep_api.h"
#include "stack/obx/obx_api.h"
#include "stack/opp/opp_api.h"

/* The trace macros read opp_cb.trace_level where they are used, so the extern declaration further
   down is in place by then. */
#define OPP_TRACE_ERROR(...) \
  ZIVO_TRACE(opp_cb.trace_level, TRACE_LAYER_OPP | TRACE_ORG_STACK, TRACE_TYPE_ERROR, __VA_ARGS__)
#define OPP_TRACE_WARNING(...) \
  ZIVO_TRACE(opp_cb.trace_level, TRACE_LAYER_OPP | TRACE_ORG_STACK, TRACE_TYPE_WARNING, __VA_ARGS__)
#define OPP_TRACE_API(...) \
  ZIVO_TRACE(opp_cb.trace_level, TRACE_LAYER_OPP | TRACE_ORG_STACK, TRACE_TYPE_API, __VA_ARGS__)
#define OPP_TRACE_EVENT(...) \
  ZIVO_TRACE(opp_cb.trace_level, TRACE_LAYER_OPP | TRACE_ORG_STACK, TRACE_TYPE_EVENT, __VA_ARGS__)
#define OPP_TRACE_DEBUG(...) \
  ZIVO_TRACE(opp_cb.trace_level, TRACE_LAYER_OPP | TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

/* Messages: 0x3900 + event, the session handle in bits 5-7. */
#define OPP_SRVR_EVT_BASE 0x3900
/* Five bits leave room for event numbers up to 31. Masking a message's event with this strips both
   the base and the session handle: 0x3941 & 0x1F is 1. */
#define OPP_SRVR_EVT_MASK 0x1F
#define OPP_SRVR_HDL_SHIFT 5
/* The order matters: opp_srvr_close_complete takes the range from OPP_SRVR_OBX_CONN_EVT to
   OPP_SRVR_OBX_TOUT_EVT as the messages that carry an OBX packet. A new event of another kind must
   stay outside that run. */
enum {
  OPP_SRVR_API_DISABLE_EVT,
  OPP_SRVR_API_ACCESSRSP_EVT,
  OPP_SRVR_API_CLOSE_EVT,
  OPP_SRVR_CI_OPEN_EVT,
  OPP_SRVR_CI_WRITE_EVT,
  OPP_SRVR_CI_READ_EVT,
  OPP_SRVR_OBX_CONN_EVT,
  OPP_SRVR_OBX_DISC_EVT,
  OPP_SRVR_OBX_ABORT_EVT,
  OPP_SRVR_OBX_CLOSE_EVT,
  OPP_SRVR_OBX_PUT_EVT,
  OPP_SRVR_OBX_GET_EVT,
  OPP_SRVR_OBX_TOUT_EVT,
  OPP_SRVR_CLOSE_CMPL_EVT,
  OPP_SRVR_API_SDP_EVT,
  OPP_SRVR_API_ENABLE_EVT,
};

/* Session states. */
typedef UINT8 tOPP_SRVR_STATE;
#define OPP_SRVR_LISTEN_ST 0
#define OPP_SRVR_CONN_ST 1
#define OPP_SRVR_CLOSING_ST 2

#define OPP_LEN_UNKNOWN 0xFFFFFFFF
/* The path and the name share one buffer of 256 + 129 = 385 bytes, with the name starting at
   offset 256. */
#define OPP_PATH_LEN 256 /* the full path of an object, with its terminator */
#define OPP_NAME_LEN 129 /* a pushed object's name, with its terminator */
/* Zero, so a cleared session counts as having no file open. A file layer must therefore not hand
   out 0 as a descriptor. */
#define OPP_FD_NONE 0

typedef struct {
  BT_HDR hdr;
  tOPP_SRVR_ENABLE info;
} tOPP_SRVR_API_ENABLE;

typedef struct {
  BT_HDR hdr;
  char *p_name; /* points at `name` */
  tOPP_OPER oper;
  tOPP_ACCESS flag;
  char name[OPP_MAX_NAME_LEN + 1];
} tOPP_SRVR_API_ACCESSRSP;

typedef struct {
  BT_HDR hdr;
  UINT8 name_len;
  UINT8 servicename[OPP_SERVICE_NAME_LEN];
} tOPP_SRVR_API_SDP;

typedef struct {
  BT_HDR hdr;
  tOBX_HANDLE handle;
  tOBX_EVT_PARAM param;
  BT_HDR *p_pkt;
  tOBX_EVENT obx_event;
} tOPP_SRVR_OBX_EVENT;

/* Which member is valid follows from hdr.event alone, so handlers serving several events check it
   before they read beyond the header. */
typedef union {
  BT_HDR hdr;
  tOPP_SRVR_API_ENABLE api_enable;
  tOPP_SRVR_API_ACCESSRSP access_rsp;
  tOPP_SRVR_API_SDP api_sdp;
  tOPP_SRVR_OBX_EVENT obx_evt;
  tGOEP_OPEN_RSP open_rsp;
  tGOEP_READ_RSP read_rsp;
  tGOEP_WRITE_RSP write_rsp;
} tOPP_SRVR_DATA;

typedef tGOEP_OBX_PKT tOPP_SRVR_OBX_PKT;

typedef struct {
  /* Not allocated on its own: it becomes invalid when p_path is freed, so both are cleared
     together. */
  char *p_name; /* in the p_path buffer */
  char *p_path;
  /* For a push, p_pkt holds the Put whose body is being written and offset its body length. For a
     pull, p_pkt is the response being filled and bytes_left its room. */
  tOPP_SRVR_OBX_PKT obx;
  /* The size the peer announced for a push or the file layer gave for a pull; OPP_LEN_UNKNOWN when
     neither is known. */
  UINT32 file_length;
  tGOEP_FD fd;
  UINT16 peer_mtu;
  BD_ADDR bd_addr;
  tOBX_HANDLE obx_handle;
  /* Index in sess plus one, so 1 to 3; 0 is left for events that concern the whole server. */
  tOPP_SRVR_HANDLE handle;
  tOPP_SRVR_STATE state;
  tOPP_FMT obj_fmt;
  /* The transfer in progress, set before the application is asked and kept until
     opp_srvr_clean_getput. */
  UINT8 obx_oper;
  /* The operation the application has yet to answer, or OPP_OPER_NONE. It guards against answers
     that come twice or for the wrong operation. */
  tOPP_OPER acc_active;
  /* Set while an open, read or write callback still owes its answer. Close, abort and disable wait
     for that answer, since the file layer may still be using the session's buffers. */
  UINT8 cout_active;
  /* An abort arrived during a file call; the handler of that call's answer cleans up and sends the
     abort response. */
  BOOLEAN aborting;
  BOOLEAN in_use;
} tOPP_SESS_CB;

typedef struct {
  tOPP_SRVR_CBACK *p_cback;
  tOPP_SESS_CB sess[OPP_MAX_SRVR_SESS];
  UINT32 sdp_handle;
  UINT8 scn;
  tOPP_FMT_MASK formats;
  UINT8 app_id;
  UINT8 max_sessions;
  BOOLEAN enabled;
  /* Set from the disable request until the last awaited file answer is in; a new enable is refused
     during that time. */
  BOOLEAN disabling;
} tOPP_SRVR_CB;

typedef struct {
  tOPP_GOEP_CBACKS fs_cbacks;
  tOPP_SRVR_CB scb;
  UINT8 trace_level;
} tOPP_CB;

extern tOPP_CB opp_cb;

void opp_srvr_hdl_event(BT_HDR *p_msg);
/* p_data keeps its original event in hdr even when `event` differs, as when a close is passed on
   as OPP_SRVR_CLOSE_CMPL_EVT. */
void opp_srvr_sm_execute(tOPP_SESS_CB *p_cb, UINT16 event, tOPP_SRVR_DATA *p_data);
void opp_srvr_obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, tOBX_EVT_PARAM param,
                        BT_HDR *p_pkt);
const char *opps_evt_code(UINT16 evt_code);
const char *opps_state_code(UINT8 state_code);
tOPP_STATUS opp_convert_obx_to_opp_status(UINT8 obx_status);

/* Actions, in the order of the action table. */
void opp_srvr_api_disable(tOPP_SESS_CB *p_cb, tOPP_SRVR_DATA *p_data);
void opp_srvr_api_accessrsp(tOPP_SESS_CB *p_cb, tOPP_SRVR_DATA *p_data);
void opp_srvr_api_close(tOPP_SESS_CB *p_cb, tOPP_SRVR_DATA *p_data);
void opp_srvr_ci_write(tOPP_SESS_CB *p_cb, tOPP_SRVR_DATA *p_data);
void opp_srvr_ci_read(tOPP_SESS_CB *p_cb, tOPP_SRVR_DATA *p_data);
void opp_srvr_ci_open(tOPP_SESS_CB *p_cb, tOPP_SRVR_DATA *p_data);
void opp_srvr_obx_connect(tOPP_SESS_CB *p_cb, tOPP_SRVR_DATA *p_data);
void opp_srvr_obx_disc(tOPP_SESS_CB *p_cb, tOPP_SRVR_DATA *p_data);
void opp_srvr_obx_close(tOPP_SESS_CB *p_cb, tOPP_SRVR_DATA *p_data);
void opp_srvr_obx_abort(tOPP_SESS_CB *p_cb, tOPP_SRVR_DATA *p_data);
void opp_srvr_obx_put(tOPP_SESS_CB *p_cb, tOPP_SRVR_DATA *p_data);
void opp_srvr_obx_get(tOPP_SESS_CB *p_cb, tOPP_SRVR_DATA *p_data);
void opp_srvr_obx_tout(tOPP_SESS_CB *p_cb, tOPP_SRVR_DATA *p_data);
void opp_srvr_close_complete(tOPP_SESS_CB *p_cb, tOPP_SRVR_DATA *p_data);
void opp_srvr_cont_disable(tOPP_SESS_CB *p_cb, tOPP_SRVR_DATA *p_data);

/* Handled outside the session machine. */
void opp_srvr_enable(tOPP_SRVR_ENABLE *p_info);
void opp_srvr_api_sdp(tOPP_SRVR_API_SDP *p_sdp);

/* Helpers. */
tOPP_SESS_CB *opp_srvr_find_sess(tOBX_HANDLE obx_handle);
BOOLEAN opp_srvr_are_couts_active(void);
void opp_srvr_send_event(UINT8 hdl, BT_HDR *p_msg);
void opp_srvr_discard_data(UINT16 event, tOPP_SRVR_DATA *p_data);
tOPP_FMT opp_srvr_fmt_supported(const char *p_name, tOPP_FMT_MASK fmt_mask);
void opp_srvr_clean_getput(tOPP_SESS_CB *p_cb, BOOLEAN is_aborted);
void opp_srvr_req_app_access(tOPP_OPER oper, tOPP_SESS_CB *p_cb, BT_HDR *p_pkt);
void opp_srvr_put_obj_rsp(tOPP_SESS_CB *p_cb, UINT8 rsp_code);
void opp_srvr_get_obj_rsp(tOPP_SESS_CB *p_cb, UINT8 rsp_code, UINT16 num_read);
void opp_srvr_proc_put_obj(tOPP_SESS_CB *p_cb, BT_HDR *p_pkt);
void opp_srvr_proc_get_obj(tOPP_SESS_CB *p_cb);
void opp_srvr_init_get_obj(tOPP_SESS_CB *p_cb, BT_HDR *p_pkt);

#endif /* OPP_INT_H */
