/* The basic imaging protocol layer: two instances, each with an initiator side (a primary OBEX
 * client, handle 4, and a secondary OBEX server, handle 5) and a responder side (a secondary
 * OBEX client, handle 6, and a primary OBEX server, handle 7). Every API function only posts a
 * message to the stack task; results come back through the owner's callback. */
#ifndef BIP_API_H
#define BIP_API_H

#include "gki/gki.h"
#include "include/bt_types.h"
#include "include/data_types.h"
#include "stack/gap/gap_api.h"
#include "stack/goep/goep_api.h"
#include "stack/obx/obx_api.h"

/* Results. */
typedef UINT8 tBIP_STATUS;
#define BIP_SUCCESS 0
#define BIP_ERROR 1
#define BIP_ALREADY_STARTED 2
#define BIP_RESOURCES 3
#define BIP_INVALID_PARAM 4
#define BIP_OBEX_FAILURE 5
#define BIP_BAD_REQUEST 6
#define BIP_SERVICE_UNAVAILABLE 7
#define BIP_XML_ERROR 8

/* Instance (0 or 1) and channel handles. */
typedef UINT8 tBIP_CCB_HANDLE;
#define BIP_NUM_INSTANCES 2
typedef UINT8 tBIP_HANDLE;
#define BIP_IP_HANDLE 4 /* initiator, primary client */
#define BIP_IS_HANDLE 5 /* initiator, secondary server */
#define BIP_RS_HANDLE 6 /* responder, secondary client */
#define BIP_RP_HANDLE 7 /* responder, primary server */

/* Services. */
typedef UINT8 tBIP_SERVICE;
#define BIP_SERVICE_NONE 0
#define BIP_SERVICE_PUSH 1
#define BIP_SERVICE_PULL 2
#define BIP_SERVICE_PRINT 3
#define BIP_SERVICE_ARCHIVE 4
#define BIP_SERVICE_CAMERA 5
#define BIP_SERVICE_COVER_ART 6
#define BIP_SERVICE_DISPLAY 7
#define BIP_SERVICE_REF_OBJ 8
#define BIP_SERVICE_ARCH_OBJ 9
#define BIP_MAX_SERVICE 10

/* Functions. */
typedef UINT32 tBIP_FUNCTION_FLAGS;
#define BIP_FN_GET_CAPABILITIES 0x1
#define BIP_FN_PUT_IMAGE 0x2
#define BIP_FN_PUT_ATTACHMENT 0x4
#define BIP_FN_PUT_THUMBNAIL 0x8
#define BIP_FN_REMOTE_DISPLAY 0x10
#define BIP_FN_GET_IMG_LIST 0x20
#define BIP_FN_GET_IMG_PROPTIES 0x40
#define BIP_FN_GET_IMG 0x80
#define BIP_FN_GET_THUMBNAIL 0x100
#define BIP_FN_GET_ATTACHMENT 0x200
#define BIP_FN_DELETE_IMAGE 0x400
#define BIP_FN_START_PRINT 0x800
#define BIP_FN_GET_PARTIAL_IMG 0x1000
#define BIP_FN_START_ARCHIVE 0x2000
#define BIP_FN_GET_MONITOR_IMG 0x4000
#define BIP_FN_GET_STATUS 0x10000
#define BIP_FN_ALL 0x17FFF

/* Responder features. */
typedef UINT16 tBIP_FEATURE_FLAGS;
#define BIP_FT_IMG_PUSH 0x1
#define BIP_FT_IMG_PUSH_STORE 0x2
#define BIP_FT_IMG_PUSH_PRINT 0x4
#define BIP_FT_IMG_PUSH_DISPLAY 0x8
#define BIP_FT_IMG_PULL 0x10
#define BIP_FT_ADV_IMG_PRINT 0x20
#define BIP_FT_AUTO_ARCHIVE 0x40
#define BIP_FT_REMOTE_CAMERA 0x80
#define BIP_FT_REMOTE_DISPLAY 0x100

/* Capabilities. */
typedef UINT8 tBIP_CAPABILITY_FLAGS;
#define BIP_CP_GEN_IMAGING 0x1
#define BIP_CP_CAPTURING 0x2
#define BIP_CP_PRINTING 0x4
#define BIP_CP_DISPLAY 0x8

/* Operations: gets 1..9, puts 0x80..0x87. */
typedef UINT8 tBIP_OP;
#define BIP_OP_NONE 0
#define BIP_OP_GET_CAP 1
#define BIP_OP_GET_IMG_LIST 2
#define BIP_OP_GET_IMG_PROP 3
#define BIP_OP_GET_IMG 4
#define BIP_OP_GET_THUMB 5
#define BIP_OP_GET_ATTACH 6
#define BIP_OP_GET_PARTIAL 7
#define BIP_OP_GET_MONITORING 8
#define BIP_OP_GET_STATUS 9
#define BIP_OP_GET_FIRST BIP_OP_GET_CAP
#define BIP_OP_GET_LAST BIP_OP_GET_STATUS
#define BIP_OP_PUT_IMAGE 0x80
#define BIP_OP_PUT_THUMB 0x81
#define BIP_OP_PUT_ATTACH 0x82
#define BIP_OP_REMOTE_DISP 0x83
#define BIP_OP_DEL_IMAGE 0x84
#define BIP_OP_START_PRINT 0x85
#define BIP_OP_START_ARCHIVE 0x86
#define BIP_OP_CONTINUE 0x87
#define BIP_OP_PUT_FIRST BIP_OP_PUT_IMAGE
#define BIP_OP_PUT_LAST BIP_OP_CONTINUE

/* Sizes of strings, terminator included. */
#define BIP_IMG_HDL_LEN 8
#define BIP_IMG_HDL_DIGITS 7
#define BIP_FNAME_LEN 21
#define BIP_IMG_ENC_LEN 10
#define BIP_TIME_LEN 17
#define BIP_OBJ_NAME_LEN 201
#define BIP_ATT_TYPE_LEN 21
#define BIP_CHARSET_LEN 11
#define BIP_SERVICE_NAME_LEN 21
#define BIP_SERVICE_ID_LEN 16
#define BIP_TARGET_LEN 16
#define BIP_CAPACITY_LEN 8

typedef UINT8 tBIP_IMG_HDL_STR[BIP_IMG_HDL_LEN];
typedef UINT8 tBIP_FNAME_STR[BIP_FNAME_LEN];
typedef UINT8 tBIP_IMG_ENC_STR[BIP_IMG_ENC_LEN];
typedef UINT8 tBIP_TIME_STR[BIP_TIME_LEN];
typedef UINT8 tBIP_SERVICE_ID[BIP_SERVICE_ID_LEN];

/* Application parameter tags and the size of each whole triplet. */
#define BIP_APH_NB_RET_HDL 1
#define BIP_APH_LIST_START_OFF 2
#define BIP_APH_LATEST_CAP_IMG 3
#define BIP_APH_PART_FILE_LEN 4
#define BIP_APH_PART_FILE_START 5
#define BIP_APH_TOTAL_FILE_SIZE 6
#define BIP_APH_END_FLAG 7
#define BIP_APH_REMOTE_DISPLAY 8
#define BIP_APH_SERVICE_ID 9
#define BIP_APH_STORE_FLAG 10
#define BIP_APH_MAX 10

/* Imaging headers. */
#define BIP_HI_IMG_HDL 0x30
#define BIP_HI_IMG_DESCR 0x71

/* ---- XML records ---- */

/* A size w*h, or a range w*h-w2*h2 (h 0 with w set in a range: fixed aspect ratio). */
typedef struct {
  UINT16 w;
  UINT16 h;
  UINT16 w2;
  UINT16 h2;
} tBIP_PIXEL;

typedef UINT8 tBIP_OPT_TRANS;
#define BIP_TRANS_NONE 0
#define BIP_TRANS_STRETCH 1
#define BIP_TRANS_FILL 2
#define BIP_TRANS_CROP 3

typedef struct {
  UINT32 size;
  tBIP_PIXEL pixel;
  tBIP_IMG_ENC_STR encoding;
  tBIP_OPT_TRANS transform;
} tBIP_IMAGE_DESC;

typedef struct {
  UINT32 size;
  tBIP_PIXEL pixel;
  tBIP_IMG_ENC_STR encoding;
} tBIP_IMAGE_FORMAT;

/* Presence bits of descriptors. */
#define BIP_PRES_DM_CREATED 0x02
#define BIP_PRES_DM_MODIFIED 0x04
#define BIP_PRES_DM_ENCODING 0x10
#define BIP_PRES_DM_PIXEL 0x20
#define BIP_PRES_DM_CONT_TYPE 0x10
#define BIP_PRES_DM_CHARSET 0x20
#define BIP_PRES_DM_NAME 0x40

typedef struct {
  tBIP_PIXEL pixel;
  UINT8 pres;
  tBIP_TIME_STR created1;
  tBIP_TIME_STR created2;
  tBIP_TIME_STR modified1;
  tBIP_TIME_STR modified2;
  tBIP_IMG_ENC_STR encoding;
} tBIP_IMAGE_HDL_DESC;

typedef struct {
  tBIP_IMG_HDL_STR handle;
  tBIP_TIME_STR created;
  tBIP_TIME_STR modified;
} tBIP_IMAGE_LIST_ELM;

typedef struct {
  UINT8 num_list;
  tBIP_IMAGE_LIST_ELM *list;
} tBIP_IMAGE_LIST;

/* A received images listing: the entries of one response. */
typedef struct {
  UINT16 nb_ret_hdl;
  tBIP_IMAGE_HDL_DESC hdl_desc;
  tBIP_IMAGE_LIST list;
} tBIP_LIST_RSP_EVT;

/* The listing a responder sends. */
typedef struct {
  UINT16 nb_ret_hdl;
  tBIP_IMAGE_HDL_DESC hdl_desc;
  tBIP_IMAGE_LIST_ELM *list;
} tBIP_IMG_LIST_RSP;

typedef struct {
  UINT8 type[BIP_ATT_TYPE_LEN];
  UINT8 charset[BIP_CHARSET_LEN];
} tBIP_ATTACH_FORMAT;

typedef struct {
  BOOLEAN created;
  BOOLEAN modified;
  BOOLEAN encoding;
  BOOLEAN pixel;
} tBIP_IMG_FILTER_CAP;

typedef struct {
  BOOLEAN std;
  BOOLEAN idx;
  BOOLEAN mul;
  BOOLEAN siz;
  UINT8 qty;
  BOOLEAN dsc;
  BOOLEAN trm;
} tBIP_OPT_DPOF;

#define BIP_PRES_DE_CAP_PREFER 0x01
#define BIP_PRES_DE_FILTER_PARMS 0x02
#define BIP_PRES_DE_CAP_DPOF 0x04
#define BIP_PRES_DE_IMAGE 0x08
#define BIP_PRES_DE_ATTACHMENT 0x10

typedef struct {
  tBIP_IMAGE_DESC prefer;
  tBIP_IMAGE_FORMAT *fmts;
  tBIP_ATTACH_FORMAT *attfmt;
  tBIP_IMG_FILTER_CAP filter;
  UINT8 pres;
  UINT8 num_fmts;
  UINT8 num_attfmt;
  tBIP_OPT_DPOF dpof;
} tBIP_IMAGING_CAPS;

typedef struct {
  UINT32 size;
  UINT8 type[BIP_ATT_TYPE_LEN];
  UINT8 charset[BIP_CHARSET_LEN];
  UINT8 name[BIP_OBJ_NAME_LEN];
  tBIP_TIME_STR created;
  tBIP_TIME_STR modified;
} tBIP_IMAGE_ATTACH;

typedef struct {
  UINT8 status;
  tBIP_IMAGE_FORMAT native;
  tBIP_IMAGE_DESC *variant;
  tBIP_IMAGE_ATTACH *attach;
  tBIP_IMG_HDL_STR handle;
  tBIP_FNAME_STR f_name;
  UINT8 num_variant;
  UINT8 num_attach;
} tBIP_IMAGE_PROPERTIES;

typedef struct {
  UINT32 size;
  UINT8 pres;
  UINT8 type[BIP_ATT_TYPE_LEN];
  UINT8 charset[BIP_CHARSET_LEN];
  UINT8 name[BIP_OBJ_NAME_LEN];
  tBIP_TIME_STR created;
} tBIP_ATTACH_DESC;

/* Builder options of a descriptor. */
typedef UINT8 tBIP_IMG_DESC_OPTS;
#define BIP_IDO_PIXEL_REQUIRED 0x1
#define BIP_IDO_PIXEL_RANGE 0x2
#define BIP_IDO_GET_IMAGE_REQ 0x4
#define BIP_IDO_SIZE_STR 0x8

/* ---- request, response and event records ---- */

typedef struct {
  UINT16 nb_ret_hdl;
  UINT16 start_off;
  BOOLEAN last_cap;
  tBIP_IMAGE_HDL_DESC hdl_desc;
} tBIP_IMG_LIST_REQ;
typedef tBIP_IMG_LIST_REQ tBIP_LIST_REQ_EVT;

typedef struct {
  tBIP_IMG_HDL_STR hdl;
  tBIP_IMAGE_DESC *p_desc; /* the wanted format, or NULL */
  UINT8 temp[BIP_OBJ_NAME_LEN]; /* local file that receives the image */
} tBIP_GET_IMG_REQ;

typedef struct {
  tBIP_IMG_HDL_STR img_hdl;
  tBIP_IMAGE_DESC *p_desc; /* NULL when the request named no format */
} tBIP_GET_IMG_REQ_EVT;

typedef struct {
  tBIP_IMG_HDL_STR hdl;
  UINT8 temp[BIP_OBJ_NAME_LEN];
} tBIP_GET_THUMB_REQ;

typedef struct {
  tBIP_IMG_HDL_STR hdl;
  UINT8 name[BIP_OBJ_NAME_LEN];
  UINT8 temp[BIP_OBJ_NAME_LEN];
} tBIP_GET_ATTACH_REQ;

typedef struct {
  tBIP_IMG_HDL_STR img_hdl;
  UINT8 name[BIP_OBJ_NAME_LEN];
} tBIP_GET_ATTACH_EVT;

typedef struct {
  UINT8 iname[BIP_OBJ_NAME_LEN];
  UINT32 len;
  UINT32 offset;
  UINT8 temp[BIP_OBJ_NAME_LEN];
} tBIP_GET_PART_REQ;

typedef struct {
  UINT8 iname[BIP_OBJ_NAME_LEN];
  UINT32 len;
  UINT32 offset;
} tBIP_GET_PART_REQ_EVT;

typedef struct {
  UINT32 len;
  UINT32 total;
  BOOLEAN end;
} tBIP_GET_PART_RSP_EVT;

typedef struct {
  BOOLEAN store;
  UINT8 temp[BIP_OBJ_NAME_LEN];
} tBIP_GET_MONITOR_REQ;

/* Answer of a get that sends a file: its local name and the response code. */
typedef struct {
  UINT8 obj[BIP_OBJ_NAME_LEN];
  tOBX_RSP_CODE rsp;
} tBIP_GET_OBJ_RSP;
typedef tBIP_GET_OBJ_RSP tBIP_GET_MONITOR_RSP;

typedef struct {
  UINT8 rsp_type; /* BIP_OP_GET_IMG_PROP */
  tOBX_RSP_CODE rsp_code;
  tBIP_IMAGE_PROPERTIES prop;
} tBIP_IMG_PROPS_RSP;

typedef struct {
  tBIP_IMAGE_DESC desc;
  UINT8 iname[BIP_OBJ_NAME_LEN]; /* name sent to the peer */
  UINT8 obj[BIP_OBJ_NAME_LEN];   /* local file */
} tBIP_PUT_IMAGE_REQ;

typedef struct {
  tBIP_IMG_HDL_STR img_hdl;
  tOBX_RSP_CODE rsp_code;
} tBIP_PUT_IMAGE_RSP;

typedef struct {
  UINT8 img_name[BIP_OBJ_NAME_LEN];
  tBIP_IMAGE_DESC img_desc;
} tBIP_PUT_IMAGE_EVT;

typedef struct {
  UINT8 obj[BIP_OBJ_NAME_LEN];
  tBIP_IMG_HDL_STR handle;
} tBIP_PUT_THUMB_REQ;

typedef struct {
  tBIP_IMG_HDL_STR img_hdl;
  tBIP_ATTACH_DESC desc;
  UINT8 obj[BIP_OBJ_NAME_LEN];
} tBIP_PUT_ATTACH_REQ;

typedef struct {
  tBIP_IMG_HDL_STR img_hdl;
  tBIP_ATTACH_DESC desc;
} tBIP_PUT_ATTACH_EVT;

typedef struct {
  tBIP_IMG_HDL_STR img_hdl;
  UINT8 disp;
} tBIP_RMT_DISP_REQ;

typedef struct {
  tBIP_SERVICE_ID service_id;
  UINT8 obj[BIP_OBJ_NAME_LEN]; /* the DPOF file */
} tBIP_START_PR_REQ;

typedef struct {
  UINT8 *p_img_hdl; /* the handle the responder gave, or NULL */
  tOBX_RSP_CODE rsp_code;
} tBIP_PUT_RSP_EVT;

/* Authentication. */
typedef struct {
  UINT8 *p_pswd;
  UINT8 *p_userid;
  UINT8 pswd_len;
  UINT8 userid_len;
} tBIP_AUTH;

typedef struct {
  UINT8 *p_realm;
  UINT8 realm_len;
  tOBX_CHARSET charset;
  BOOLEAN userid_required;
} tBIP_AUTH_EVT;

/* Service records. */
typedef struct {
  tBIP_FUNCTION_FLAGS functions;
  UINT8 scn;
  UINT16 psm;
  tBIP_CAPABILITY_FLAGS capability;
  tBIP_FEATURE_FLAGS features;
  UINT8 capacity[BIP_CAPACITY_LEN];
  UINT16 version;
  char service_name[BIP_SERVICE_NAME_LEN];
  BOOLEAN skip_sdp;
} tBIP_SDP_PARAMS;

typedef struct {
  tBIP_FUNCTION_FLAGS functions;
  UINT8 scn;
  UINT16 psm;
  tBIP_SERVICE_ID service_id;
  char service_name[BIP_SERVICE_NAME_LEN];
} tBIP_SDP_OBJ_PARAMS;

typedef struct {
  BT_HDR hdr;
  UINT16 sdp_uuid;
  union {
    tBIP_SDP_PARAMS rp;      /* imaging responder class */
    tBIP_SDP_OBJ_PARAMS obj; /* referenced or archived objects */
  } u;
} tBIP_SDP_RESULT_EVT;

/* The owner's callback: instance, event (numbering of the channel's role), data, status. */
typedef void(tBIP_APP_CBACK)(tBIP_CCB_HANDLE ccb_hdl, UINT8 event, void *p_data,
                             tBIP_STATUS status);
typedef tBIP_APP_CBACK tBIP_IP_CBACK;
typedef tBIP_APP_CBACK tBIP_IS_CBACK;
typedef tBIP_APP_CBACK tBIP_RS_CBACK;
typedef tBIP_APP_CBACK tBIP_RP_CBACK;

/* Events of the initiator's primary channel. */
typedef UINT8 tBIP_IP_EVENT;
#define BIP_IP_START_EVT 0
#define BIP_IP_CON_EVT 1
#define BIP_IP_AUTH_EVT 2
#define BIP_IP_API_ERR_EVT 3
#define BIP_IP_CLOSE_EVT 4
#define BIP_IP_TIMEOUT_EVT 5
#define BIP_IP_SDP_RESULT_EVT 6
#define BIP_IP_ABORT_RSP_EVT 7
#define BIP_IP_PUT_RSP_EVT 8
#define BIP_IP_GET_FINAL_EVT 9
#define BIP_IP_GET_CAP_EVT 10
#define BIP_IP_GET_LIST_EVT 11
#define BIP_IP_GET_PROP_EVT 12
#define BIP_IP_GET_IMG_EVT 13
#define BIP_IP_GET_THUMB_EVT 14
#define BIP_IP_GET_ATTACH_EVT 15
#define BIP_IP_GET_MONITOR_EVT 16
#define BIP_IP_GET_STATUS_EVT 17

/* Events of the initiator's secondary server. */
typedef UINT8 tBIP_IS_EVENT;
#define BIP_IS_START_EVT 0
#define BIP_IS_CON_EVT 1
#define BIP_IS_PASSWORD_EVT 2
#define BIP_IS_API_ERR_EVT 3
#define BIP_IS_CLOSE_EVT 4
#define BIP_IS_TIMEOUT_EVT 5
#define BIP_IS_ABORT_EVT 6
#define BIP_IS_GET_FINAL_EVT 7
#define BIP_IS_GET_CAP_EVT 8
#define BIP_IS_GET_LIST_EVT 9
#define BIP_IS_GET_PROP_EVT 10
#define BIP_IS_GET_IMG_EVT 11
#define BIP_IS_GET_THUMB_EVT 12
#define BIP_IS_GET_ATTACH_EVT 13
#define BIP_IS_GET_PARTIAL_EVT 14
#define BIP_IS_DEL_IMG_EVT 15

/* Events of the responder's primary server. */
typedef UINT8 tBIP_RP_EVENT;
#define BIP_RP_START_EVT 0
#define BIP_RP_CON_EVT 1
#define BIP_RP_PASSWORD_EVT 2
#define BIP_RP_API_ERR_EVT 3
#define BIP_RP_CLOSE_EVT 4
#define BIP_RP_TIMEOUT_EVT 5
#define BIP_RP_ABORT_EVT 6
#define BIP_RP_GET_FINAL_EVT 7
#define BIP_RP_GET_CAP_EVT 8
#define BIP_RP_GET_LIST_EVT 9
#define BIP_RP_GET_PROP_EVT 10
#define BIP_RP_GET_IMG_EVT 11
#define BIP_RP_GET_THUMB_EVT 12
#define BIP_RP_GET_ATTACH_EVT 13
#define BIP_RP_PUT_FINAL_EVT 14
#define BIP_RP_DEL_IMG_EVT 15
#define BIP_RP_GET_MONITOR_EVT 16
#define BIP_RP_GET_STATUS_EVT 17
#define BIP_RP_PUT_IMG_EVT 18
#define BIP_RP_PUT_THUMB_EVT 19
#define BIP_RP_PUT_ATTACH_EVT 20
#define BIP_RP_REMOTE_DISP_EVT 21
#define BIP_RP_PRINT_EVT 22
#define BIP_RP_ARCHIVE_EVT 23
#define BIP_RP_DISC_EVT 24

/* Events of the responder's secondary client. */
typedef UINT8 tBIP_RS_EVENT;
#define BIP_RS_START_EVT 0
#define BIP_RS_CON_EVT 1
#define BIP_RS_AUTH_EVT 2
#define BIP_RS_API_ERR_EVT 3
#define BIP_RS_CLOSE_EVT 4
#define BIP_RS_TIMEOUT_EVT 5
#define BIP_RS_SDP_RESULT_EVT 6
#define BIP_RS_ABORT_RSP_EVT 7
#define BIP_RS_PUT_RSP_EVT 8
#define BIP_RS_GET_FINAL_EVT 9
#define BIP_RS_GET_CAP_EVT 10
#define BIP_RS_GET_LIST_EVT 11
#define BIP_RS_GET_PROP_EVT 12
#define BIP_RS_GET_IMG_EVT 13
#define BIP_RS_GET_THUMB_EVT 14
#define BIP_RS_GET_ATTACH_EVT 15
#define BIP_RS_GET_PARTIAL_EVT 16
#define BIP_RS_DISC_EVT 17

/* Class-of-device commands of a responder start. */
typedef UINT8 tBIP_SET_COD;
#define BIP_SET_COD_NONE 0
#define BIP_SET_COD_MAJOR_MINOR 1
#define BIP_SET_COD_SERVICE 2
#define BIP_SET_COD_ALL 8

/* Start records. */
typedef struct {
  tBIP_SERVICE service;
  tBIP_IP_CBACK *p_cback;
  BD_ADDR bd_addr;
  UINT8 sec_level;
  UINT8 scn; /* 0: none */
  UINT8 app_id;
  UINT16 psm; /* 0: none */
} tBIP_START_IR_MSG;

typedef struct {
  tBIP_SDP_OBJ_PARAMS sdp_params;
  tBIP_IS_CBACK *p_cback;
  tBIP_SERVICE service; /* 8 or 9 */
  UINT8 sec_level;
  UINT8 app_id;
} tBIP_START_REF_MSG;

typedef struct {
  tBIP_RP_CBACK *p_cback;
  tGAP_COD cod;
  tBIP_SET_COD set_cod;
  tBIP_SDP_PARAMS sdp;
  UINT8 sec_level;
  BOOLEAN use_auth;
  UINT8 app_id;
} tBIP_START_RP_MSG;

typedef struct {
  tBIP_RS_CBACK *p_cback;
  tBIP_SERVICE service; /* 8 or 9 */
  tBIP_SERVICE_ID service_id;
  UINT8 sec_level;
  UINT8 app_id;
} tBIP_CON_REF_MSG;

/* ---- functions ---- */
void BIP_Init(void);
void BIP_SetFsCbacks(tGOEP_OPEN_CBACK *p_open, tGOEP_CLOSE_CBACK *p_close,
                     tGOEP_READ_CBACK *p_read, tGOEP_WRITE_CBACK *p_write,
                     tGOEP_SEEK_CBACK *p_seek);
void BIP_SetTraceLevel(UINT8 level);
tBIP_STATUS BIP_StartInitiator(tBIP_CCB_HANDLE ccb_handle, tBIP_START_IR_MSG *p_start);
tBIP_STATUS BIP_StopInitiator(tBIP_CCB_HANDLE ccb_handle);
tBIP_STATUS BIP_StartRefService(tBIP_CCB_HANDLE ccb_handle, tBIP_START_REF_MSG *p_start);
tBIP_STATUS BIP_StopRefService(tBIP_CCB_HANDLE ccb_handle);
tBIP_STATUS BIP_StartResponder(tBIP_CCB_HANDLE ccb_handle, tBIP_START_RP_MSG *p_start);
tBIP_STATUS BIP_StopResponder(tBIP_CCB_HANDLE ccb_handle);
tBIP_STATUS BIP_ConRefService(tBIP_CCB_HANDLE ccb_handle, tBIP_CON_REF_MSG *p_con);
tBIP_STATUS BIP_DisconRefService(tBIP_CCB_HANDLE ccb_handle);
tBIP_STATUS BIP_GetRequest(tBIP_CCB_HANDLE ccb_handle, tBIP_HANDLE handle, tBIP_OP op,
                           void *p_data);
tBIP_STATUS BIP_PutRequest(tBIP_CCB_HANDLE ccb_handle, tBIP_HANDLE handle, tBIP_OP op,
                           void *p_data);
tBIP_STATUS BIP_GetResponse(tBIP_CCB_HANDLE ccb_handle, tBIP_HANDLE handle, tBIP_OP op,
                            void *p_data);
tBIP_STATUS BIP_PutResponse(tBIP_CCB_HANDLE ccb_handle, tBIP_HANDLE handle, tBIP_OP op,
                            void *p_data);
tBIP_STATUS BIP_AbortRequest(tBIP_CCB_HANDLE ccb_handle, tBIP_HANDLE handle);
tBIP_STATUS BIP_Close(tBIP_CCB_HANDLE ccb_handle, tBIP_HANDLE handle);
tBIP_STATUS BIP_Auth(tBIP_CCB_HANDLE ccb_handle, tBIP_HANDLE handle, tBIP_AUTH *p_auth);
tBIP_SERVICE BIP_CheckService(tBIP_CCB_HANDLE ccb_handle, tBIP_HANDLE handle);

/* The stack task hands every message of event 0x63xx here. */
void bip_proc_btu_event(BT_HDR *p_msg);

#endif /* BIP_API_H */
