/* Internal state of the imaging protocol layer: the control block with its four channels per
 * instance, the messages that drive them, the operation tables, and what the XML code and the
 * two machines share. Stack task only. */
#ifndef BIP_INT_H
#define BIP_INT_H

#include <string.h>

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/bip/bip_api.h"
#include "stack/sdp/sdp_api.h"
#include "stack/xml/xml_list.h"
#include "stack/xml/xml_pars_api.h"

#define BIP_TRACE_ERROR(...) \
  ZIVO_TRACE(bip_cb.trace_level, TRACE_LAYER_BIP | TRACE_ORG_STACK, TRACE_TYPE_ERROR, __VA_ARGS__)
#define BIP_TRACE_WARNING(...) \
  ZIVO_TRACE(bip_cb.trace_level, TRACE_LAYER_BIP | TRACE_ORG_STACK, TRACE_TYPE_WARNING, __VA_ARGS__)
#define BIP_TRACE_API(...) \
  ZIVO_TRACE(bip_cb.trace_level, TRACE_LAYER_BIP | TRACE_ORG_STACK, TRACE_TYPE_API, __VA_ARGS__)
#define BIP_TRACE_EVENT(...) \
  ZIVO_TRACE(bip_cb.trace_level, TRACE_LAYER_BIP | TRACE_ORG_STACK, TRACE_TYPE_EVENT, __VA_ARGS__)
#define BIP_TRACE_DEBUG(...) \
  ZIVO_TRACE(bip_cb.trace_level, TRACE_LAYER_BIP | TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

#define BIP_MTU OBX_MAX_MTU
#define BIP_REC_BUF_SIZE 4096 /* request, event and discovery records */
#define BIP_MAX_PROP 256      /* XML properties per pass */
#define BIP_XP_VALUE_SIZE 100

/* Roles: the channel's place in the instance. */
#define BIP_ROLE_IP 0
#define BIP_ROLE_IS 1
#define BIP_ROLE_RS 2
#define BIP_ROLE_RP 3
#define BIP_NUM_ROLES 4

/* Commands of the channel messages: event = 0x6300 | (role << 6) | command. */
#define BIP_EVT_BASE 0x6300
#define BIP_CI_OPEN_EVT 1
#define BIP_CI_READ_EVT 2
#define BIP_CI_WRITE_EVT 3
#define BIP_OBX_CONN_EVT 4
#define BIP_OBX_PSWD_EVT 5
#define BIP_OBX_CLOSE_EVT 6
#define BIP_OBX_EVT_EVT 7
#define BIP_CLOSE_CMPL_EVT 8
#define BIP_API_START_EVT 9
#define BIP_API_STOP_EVT 10
#define BIP_API_AUTH_EVT 11
#define BIP_API_GET_EVT 12
#define BIP_API_PUT_EVT 13
#define BIP_API_ABORT_EVT 14
#define BIP_SND_ABORT_EVT 15
#define BIP_SDP_RESULT_CMD 16
#define BIP_CMD_MASK 0x1F
#define BIP_ROLE_SHIFT 6

typedef UINT8 tBIP_REF_REQD;
#define BIP_REF_NULL 0
#define BIP_REF_RCVD 1
#define BIP_REF_DISCD 2

/* op_sts flags. */
#define BIP_OS_FIRST_RSP 0x01
#define BIP_OS_FILE 0x02
#define BIP_OS_PUT_FINAL 0x10
#define BIP_OS_ABORT 0x20 /* client: abort pending; server: stop after close */
#define BIP_OS_CI 0x40
#define BIP_OS_REQ 0x80

/* Server marker: an abort waits for a file call-in. */
#define BIP_OP_ABORT_PENDING 0x88

/* The OBEX packet being filled or consumed. */
typedef struct {
  BT_HDR *p_pkt;
  UINT8 *p_start;
  UINT32 file_size;
  UINT16 offset;
  UINT16 bytes_left;
} tBIP_OBX_PKT;

/* Per-operation object state, one pool buffer. */
typedef void tBIP_OBJ_INFO;

/* Head shared by every channel block. */
#define BIP_CH_SUB_CBLK_FIELDS \
  tBIP_APP_CBACK *p_cback;     \
  tBIP_OBJ_INFO *p_obj;        \
  UINT8 *p_file;               \
  tBIP_OBX_PKT o_pkt;          \
  tBIP_HANDLE b_hdl;           \
  tOBX_HANDLE o_hdl;           \
  tBIP_OP b_op;                \
  UINT8 state;

typedef struct {
  BIP_CH_SUB_CBLK_FIELDS
} tBIP_CH_SUB_CBLK;

typedef struct {
  BIP_CH_SUB_CBLK_FIELDS
  tGOEP_FD fd;
  tBIP_FUNCTION_FLAGS fns;
  UINT16 sme_mask;
  tBIP_SERVICE service;
  BD_ADDR peer_addr;
  UINT8 sec_level;
  UINT8 rsp_code;
  UINT8 op_sts;
  UINT8 api_evt;
  UINT8 app_id;
  UINT16 psm;
  tBIP_CCB_HANDLE ccb_hdl;
} tBIP_CH_CLNT_CBLK;

typedef struct {
  BIP_CH_SUB_CBLK_FIELDS
  tGOEP_FD fd;
  tBIP_FUNCTION_FLAGS fns;
  UINT32 sdp_handle;
  UINT16 sme_mask;
  tBIP_SERVICE service;
  BOOLEAN use_auth;
  UINT8 rsp_code;
  UINT8 op_sts;
  UINT8 app_id;
  tBIP_CCB_HANDLE ccb_hdl;
} tBIP_CH_SRVR_CBLK;

typedef struct {
  tBIP_CH_CLNT_CBLK cl_cb;
  tBIP_CH_SRVR_CBLK sr_cb;
  UINT32 partial_left;
} tBIP_INITR_CBLK;

typedef struct {
  tBIP_CH_SRVR_CBLK sr_cb;
  tBIP_CH_CLNT_CBLK cl_cb;
  tBIP_SERVICE_ID service_id;
  tBIP_REF_REQD ref_reqd;
  tBIP_FEATURE_FLAGS sup_ft;
  tBIP_FUNCTION_FLAGS sup_fn;
} tBIP_RSPDR_CBLK;

typedef struct {
  tGOEP_OPEN_CBACK *p_open_cback;
  tGOEP_CLOSE_CBACK *p_close_cback;
  tGOEP_READ_CBACK *p_read_cback;
  tGOEP_WRITE_CBACK *p_write_cback;
  tGOEP_SEEK_CBACK *p_seek_cback;
  tBIP_INITR_CBLK initr[BIP_NUM_INSTANCES];
  tBIP_RSPDR_CBLK rspdr[BIP_NUM_INSTANCES];
  tSDP_DISCOVERY_DB *p_db;
  UINT16 uuid16;
  UINT8 trace_level;
} tBIP_CB;

extern tBIP_CB bip_cb;
extern tBIP_CH_SUB_CBLK *bip_cblk_tbl[BIP_NUM_INSTANCES][BIP_NUM_ROLES];

/* ---- messages ---- */

typedef struct {
  BT_HDR hdr;
  UINT8 op;
  void *args;
} tBIP_API_MSG;

typedef struct {
  BT_HDR hdr;
  tOBX_HANDLE handle;
  tOBX_EVT_PARAM param;
  BT_HDR *p_pkt;
  tOBX_EVENT event;
  UINT8 rsp_code;
} tBIP_OBX_EVENT;

typedef struct {
  BD_ADDR bd_addr;
  tBIP_CON_REF_MSG ref;
} tBIP_CON_REF_INT_MSG;

typedef struct {
  tBIP_AUTH auth;
} tBIP_AUTH_MSG;

typedef union {
  BT_HDR hdr;
  tBIP_API_MSG api;
  tBIP_OBX_EVENT obx;
  tGOEP_OPEN_RSP open;
  tGOEP_READ_RSP read;
  tGOEP_WRITE_RSP write;
  tBIP_SDP_RESULT_EVT sdp;
} tBIP_EVT_MSG;

/* ---- operation tables ---- */

typedef struct {
  const char *type;
  tBIP_FUNCTION_FLAGS fn;
  UINT16 req_size;
  UINT16 rsp_size;
  UINT16 cl_evt_size;
  UINT16 sr_evt_size;
  UINT8 evt[BIP_NUM_ROLES]; /* IP, IS, RS, RP; 0xFF none */
} tBIP_GET_OP;

typedef struct {
  const char *type;
  tBIP_FUNCTION_FLAGS fn;
  UINT16 req_size;
  UINT16 rsp_size;
  UINT16 sr_evt_size;
  UINT8 rp_evt;
} tBIP_PUT_OP;

#define BIP_NO_EVT 0xFF
#define BIP_NO_FIXED_REC 4095

extern const tBIP_GET_OP bip_get_op_array[BIP_OP_GET_LAST];
extern const tBIP_PUT_OP bip_put_op_array[BIP_OP_PUT_LAST - BIP_OP_PUT_FIRST + 1];
extern const tBIP_FUNCTION_FLAGS bip_ir_max_funcs[BIP_MAX_SERVICE - 1];
extern const tBIP_FUNCTION_FLAGS bip_rr_max_funcs[BIP_MAX_SERVICE - 1];
extern const UINT8 bip_target_servers[BIP_MAX_SERVICE - 1][BIP_TARGET_LEN];
extern const tBIP_FEATURE_FLAGS bip_service_features[BIP_MAX_SERVICE - 1];
extern const UINT8 bip_aph_size[BIP_APH_MAX];

/* ---- XML (bip_xml.cc) ---- */

/* Continuation of a body object written over several packets. */
typedef struct {
  void *p_obj;
  UINT8 progress;
  UINT16 xml_ind;
} tBIP_XB_INFO;

/* Object kinds: the root tokens. */
#define BIP_XML_ATTACH_DESC 0
#define BIP_XML_IMG_CAPS 1
#define BIP_XML_IMG_DESC 2
#define BIP_XML_IMG_HDL_DESC 3
#define BIP_XML_IMG_PROPERTY 4
#define BIP_XML_IMG_LIST 5
#define BIP_XP_CONT 0x80

typedef struct {
  tXML_PROP *p_prop;
  UINT16 prop_ind;
  UINT16 max_num_prop;
  UINT8 obj;
  BOOLEAN ended;
  UINT8 expect; /* the only kind (root token) written into the caller's record */
  /* What the parse of the current piece needs besides the Part's fields. */
  BOOLEAN tag_open;
  UINT16 tag_prop;
  BOOLEAN err;
  UINT16 n_first; /* entries of the first array stored so far */
  UINT16 n_second;
  UINT8 first_arr; /* which array came first: 0 none, 1 the first kind, 2 the second */
  UINT16 room;     /* bytes of the caller's buffer behind the record */
} tBIP_XP_STATE;

typedef struct {
  tBIP_XP_STATE xp;
  tXML_MUL_STATE xml;
  UINT8 value[XML_CARRY_SIZE];
} tBIP_XP_INFO;

tOBX_RSP_CODE bip_bld_img_descriptor(BT_HDR *p_pkt, tBIP_IMAGE_DESC *p_desc,
                                     tBIP_IMG_DESC_OPTS options);
tOBX_RSP_CODE bip_bld_img_hdl_desc(BT_HDR *p_pkt, tBIP_IMAGE_HDL_DESC *p_desc);
tOBX_RSP_CODE bip_bld_img_list(tBIP_CH_SRVR_CBLK *p_cb, tBIP_IMG_LIST_RSP *p_list_rsp);
tOBX_RSP_CODE bip_bld_img_caps(tBIP_CH_SRVR_CBLK *p_cb, tBIP_IMAGING_CAPS *p_caps);
tOBX_RSP_CODE bip_bld_img_props(tBIP_CH_SRVR_CBLK *p_cb, tBIP_IMAGE_PROPERTIES *p_prop);
BOOLEAN bip_conv_pixel(char *p_buf, UINT16 size, const tBIP_PIXEL *p_pixel,
                       tBIP_IMG_DESC_OPTS options);
/* pp_obj is a channel's p_obj field, kind the object expected (BIP_XML_...); res_room the
 * bytes behind the record for its arrays. */
void bip_xp_init(tBIP_OBJ_INFO **pp_obj, UINT8 kind);
void bip_xp_parse(tBIP_OBJ_INFO *p_obj, UINT8 *p_begin, UINT16 len, tXML_PROP *p_prop,
                  UINT16 max_num_prop, void *p_res, UINT16 res_room);
/* Parses a whole object held in one buffer (a header 0x71) into a record. */
void bip_xp_parse_once(UINT8 *p_begin, UINT16 len, UINT8 kind, void *p_res, UINT16 res_room);
void bip_int_trace_xml(UINT8 *p_xml, UINT16 len);

/* ---- utilities (bip_utils.cc) ---- */
BT_HDR *bip_get_msg(UINT16 size);
void bip_send_msg(tBIP_CCB_HANDLE inst, UINT8 role, UINT8 cmd, BT_HDR *p_msg);
BOOLEAN bip_add_img_hdl(BT_HDR *p_pkt, const UINT8 *p_hdl);
void bip_read_img_hdl(BT_HDR *p_pkt, UINT8 *p_hdl);
UINT8 bip_read_app_params(BT_HDR *p_pkt, const UINT8 *p_tags, UINT8 **pp_values);
UINT32 bip_be32(const UINT8 *p);
UINT16 bip_be16(const UINT8 *p);
tBIP_OP bip_find_get_op(const UINT8 *p_type, UINT16 len);
tBIP_OP bip_find_put_op(const UINT8 *p_type, UINT16 len, tOBX_PUT_TYPE put_type);
UINT16 bip_fs_event(UINT16 sme_mask, UINT8 cmd);
void bip_copy_str(UINT8 *p_dst, const UINT8 *p_src, UINT16 size);
const char *bip_evt_name(UINT8 cmd);

/* Helpers over what a client and a server channel block both hold. */
template <typename CB>
inline void bip_ch_report(CB *p_cb, UINT8 evt, void *p_data, tBIP_STATUS status) {
  if (p_cb->p_cback != NULL)
    p_cb->p_cback(p_cb->ccb_hdl, evt, p_data, status);
}

template <typename CB>
inline void bip_ch_close_file(CB *p_cb, UINT8 app_id) {
  if (p_cb->fd != -1 && bip_cb.p_close_cback != NULL)
    bip_cb.p_close_cback(p_cb->fd, app_id);
  p_cb->fd = -1;
}

template <typename CB>
inline void bip_ch_free_pkt(CB *p_cb) {
  if (p_cb->o_pkt.p_pkt != NULL)
    GKI_freebuf(p_cb->o_pkt.p_pkt);
  memset(&p_cb->o_pkt, 0, sizeof(p_cb->o_pkt));
}

template <typename CB>
inline void bip_ch_free_obj(CB *p_cb) {
  if (p_cb->p_obj != NULL)
    GKI_freebuf(p_cb->p_obj);
  p_cb->p_obj = NULL;
}

template <typename CB>
inline void bip_ch_free_name(CB *p_cb) {
  if (p_cb->p_file != NULL)
    GKI_freebuf(p_cb->p_file);
  p_cb->p_file = NULL;
}

/* Keeps a copy of a name of at most `max_len` bytes; without a buffer none is kept. */
template <typename CB>
inline void bip_ch_keep_name(CB *p_cb, const UINT8 *p_name, UINT16 max_len) {
  bip_ch_free_name(p_cb);
  UINT16 n = (UINT16)strnlen((const char *)p_name, max_len);
  p_cb->p_file = (UINT8 *)GKI_getbuf((UINT16)(n + 1));
  if (p_cb->p_file != NULL) {
    memcpy(p_cb->p_file, p_name, n);
    p_cb->p_file[n] = 0;
  }
}

/* ---- responder machine (bip_srvr.cc) ---- */
void bip_sr_sm_execute(tBIP_CH_SRVR_CBLK *p_cb, UINT8 event, tBIP_EVT_MSG *p_data);
void bip_rp_start(tBIP_CH_SRVR_CBLK *p_cb, tBIP_EVT_MSG *p_data);
void bip_is_start(tBIP_CH_SRVR_CBLK *p_cb, tBIP_EVT_MSG *p_data);
void bip_obx_sr_cback(tOBX_HANDLE handle, tOBX_EVENT event, tOBX_EVT_PARAM param, BT_HDR *p_pkt);

/* ---- initiator machine (bip_clnt.cc) ---- */
void bip_cl_sm_execute(tBIP_CH_CLNT_CBLK *p_cb, UINT8 event, tBIP_EVT_MSG *p_data);
void bip_ip_start(tBIP_CH_CLNT_CBLK *p_cb, tBIP_EVT_MSG *p_data);
void bip_rs_start(tBIP_CH_CLNT_CBLK *p_cb, tBIP_EVT_MSG *p_data);
void bip_obx_cl_cback(tOBX_HANDLE handle, tOBX_EVENT event, UINT8 rsp_code, tOBX_EVT_PARAM param,
                      BT_HDR *p_pkt);
void bip_sdp_cback(tBIP_CCB_HANDLE inst, UINT16 status);

#endif /* BIP_INT_H */
