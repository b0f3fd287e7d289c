/* The imaging modules of the application layer: the imaging client (module 12: image push,
 * capabilities, printing, the cover-art client's requests) and the imaging server (the
 * secondary server of printing and archiving, and the cover-art responder that the audio
 * source registers as module 14). Their API functions only post messages to the stack task. */
#ifndef BTA_BI_API_H
#define BTA_BI_API_H

#include "bta/sys/bta_sys.h"
#include "stack/bip/bip_api.h"

#define BTA_ID_BIC 12

/* ---- shared records ---- */

/* Progress of a transfer: object size (all bits set: unknown) and bytes moved. */
typedef struct {
  UINT32 obj_size;
  UINT32 bytes;
} tBTA_BI_PROGRESS;

/* An XML result of the imaging client: capabilities, listing or properties. */
typedef union {
  tBIP_IMAGING_CAPS caps;
  tBIP_LIST_RSP_EVT list;
  tBIP_IMAGE_PROPERTIES prop;
} tBTA_BI_XML;

typedef struct {
  tBIP_IMG_HDL_STR img_hdl;
  UINT32 size;
  tBIP_STATUS status;
} tBTA_BI_GET_IMAGE_EVT;

typedef struct {
  tBIP_IMG_HDL_STR img_hdl;
  tBIP_STATUS status;
} tBTA_BI_GET_THUMB_EVT;

typedef struct {
  UINT8 p_file[BIP_FNAME_LEN];
  tBIP_STATUS status;
} tBTA_BI_ABORT_EVT;

typedef struct {
  const char *desc;
  tBIP_STATUS status;
} tBTA_BI_ERROR_EVT;

/* ---- imaging client ---- */

typedef UINT8 tBTA_BIC_STATUS;
#define BTA_BIC_OK 0
#define BTA_BIC_FAIL 1
#define BTA_BIC_NO_RESOURCES 2
#define BTA_BIC_BUSY 3 /* an open on a slot that is connecting, connected or closing */
#define BTA_BIC_BAD_REQUEST 4
#define BTA_BIC_SERVICE_UNAVAILABLE 5

#define BTA_BIC_INVALID_HANDLE 255

/* Events to the user. */
typedef UINT8 tBTA_BIC_EVT;
#define BTA_BIC_REGISTER_EVT 0
#define BTA_BIC_OPEN_EVT 1
#define BTA_BIC_AUTH_EVT 2
#define BTA_BIC_CLOSE_EVT 3
#define BTA_BIC_PROGRESS_EVT 4
#define BTA_BIC_PUT_RSP_EVT 5
#define BTA_BIC_SDP_EVT 6
#define BTA_BIC_THUMB_REQ_EVT 7
#define BTA_BIC_CAPS_EVT 8
#define BTA_BIC_LIST_EVT 9
#define BTA_BIC_PROP_EVT 10
#define BTA_BIC_IMAGE_EVT 11
#define BTA_BIC_THUMB_EVT 12
#define BTA_BIC_MONITOR_EVT 13
#define BTA_BIC_STATUS_EVT 14
#define BTA_BIC_ABORT_EVT 15
#define BTA_BIC_ERROR_EVT 16

typedef struct {
  UINT8 app_id;
  tBTA_BIC_STATUS status;
  UINT8 bi_hdl; /* 255 when no slot was free */
} tBTA_BIC_REGIST_EVT;

typedef struct {
  BD_ADDR addr;
  tBTA_BIC_STATUS status;
} tBTA_BIC_OPEN;
typedef tBTA_BIC_OPEN tBTA_BIC_CLOSE;

typedef union {
  tBTA_BIC_REGIST_EVT reg;
  tBTA_BIC_OPEN open;
  tBIP_AUTH_EVT auth;
  tBTA_BIC_CLOSE close;
  tBTA_BI_PROGRESS prog;
  tBIP_PUT_RSP_EVT put_rsp;
  tBIP_SDP_RESULT_EVT *p_sdp;
  tBIP_IMG_HDL_STR img_hdl; /* the thumbnail the responder asks for */
  tBTA_BI_XML *p_xml;       /* events 8 to 10: the user may take it and set this to NULL */
  tBIP_IMAGING_CAPS *p_caps;
  tBIP_LIST_RSP_EVT *p_list;
  tBIP_IMAGE_PROPERTIES *p_prop;
  tBTA_BI_GET_IMAGE_EVT image;
  tBTA_BI_GET_THUMB_EVT thumb;
  void *p_monitor;
  tOBX_RSP_CODE obx_rsp;
  tBTA_BI_ABORT_EVT abort;
  tBTA_BI_ERROR_EVT error;
} tBTA_BIC;

typedef void(tBTA_BIC_CBACK)(tBTA_BIC_EVT event, UINT8 handle, tBTA_BIC *p_data);

/* ---- imaging server ---- */

/* Events to the user of a server slot. */
typedef UINT8 tBTA_BIS_EVT;
#define BTA_BIS_ENABLE_EVT 16
#define BTA_BIS_OPEN_EVT 17
#define BTA_BIS_DISC_EVT 18
#define BTA_BIS_CLOSE_EVT 19
#define BTA_BIS_PROGRESS_EVT 20
#define BTA_BIS_PARTIAL_EVT 21
#define BTA_BIS_GET_LIST_EVT 22
#define BTA_BIS_GET_PROP_EVT 23
#define BTA_BIS_GET_IMAGE_EVT 24
#define BTA_BIS_GET_THUMB_EVT 25
#define BTA_BIS_GET_ATTACH_EVT 26
#define BTA_BIS_GET_MONITOR_EVT 27
#define BTA_BIS_DEL_IMAGE_EVT 28
#define BTA_BIS_PUT_IMAGE_EVT 29
#define BTA_BIS_PUT_THUMB_EVT 30
#define BTA_BIS_PUT_ATTACH_EVT 31
#define BTA_BIS_KEEP_EVT 127 /* the module handles the protocol event itself */

/* Server handles given to the users: 2 the secondary server, 3 the cover-art responder. */
#define BTA_BIS_IS_HANDLE 2
#define BTA_BIS_RP_HANDLE 3

typedef struct {
  BD_ADDR addr;
  tBIP_SERVICE service;
} tBTA_BIS_OPEN;

typedef union {
  UINT8 bi_hdl;
  tBTA_BIS_OPEN open;
  tBTA_BI_PROGRESS prog;
  tBIP_LIST_REQ_EVT list;
  tBIP_IMG_HDL_STR img_hdl;
  tBIP_GET_IMG_REQ_EVT get_img;
  tBIP_GET_ATTACH_EVT get_attach;
  tBIP_GET_PART_REQ_EVT get_part;
  BOOLEAN store;
  tBIP_PUT_IMAGE_EVT put_img;
  tBIP_PUT_ATTACH_EVT put_attach;
} tBTA_BIS;

/* The callback of a server slot; the data is a tBTA_BIS, valid during the call. */
typedef void(tBTA_BIS_CBACK)(UINT8 event, void *p_data);

typedef struct {
  UINT8 sec_mask;
  tBIP_SDP_PARAMS sdp;
  tBTA_BIS_CBACK *p_cback;
  UINT8 app_id;
} tBTA_BIS_ENABLE;

typedef union {
  tBTA_BIS_ENABLE enable;
  tBIP_GET_OBJ_RSP obj;
  tBIP_IMG_LIST_RSP list;
  tBIP_IMG_PROPS_RSP prop;
  tBIP_GET_MONITOR_RSP moni;
  tOBX_RSP_CODE rsp;
  UINT8 fname[BIP_OBJ_NAME_LEN];
  tBIP_PUT_IMAGE_RSP put_img;
} tBTA_BIS_REQ_DATA;

typedef struct {
  BT_HDR hdr;
  UINT8 bic_handle;
  UINT8 bip_op;
  tBTA_BIS_REQ_DATA param;
} tBTA_BIS_API_REQ;

/* The image-properties answer of the cover-art responder is this record. */
typedef tBIP_IMG_PROPS_RSP tBTA_BIS_PROP_RSP;

/* Requests of the cover-art responder's slot (module 14). */
#define BTA_BIS_API_ENABLE_EVT ((BTA_ID_BIS << 8) | 0x00)
#define BTA_BIS_API_DISABLE_EVT ((BTA_ID_BIS << 8) | 0x04)
#define BTA_BIS_API_CLOSE_EVT ((BTA_ID_BIS << 8) | 0x05)
#define BTA_BIS_API_RSP_EVT ((BTA_ID_BIS << 8) | 0x06)

/* ---- imaging client requests ---- */

typedef struct {
  UINT8 key[16];
  UINT8 key_len;
  UINT8 userid[30];
  UINT8 userid_len;
} tBTA_BIC_API_AUTHRSP;

typedef union {
  tBIP_PUT_IMAGE_REQ put_img;
  tBIP_PUT_THUMB_REQ put_thm;
  tBIP_START_PR_REQ print;
  tBIP_SERVICE_ID archive;
  tBIP_RMT_DISP_REQ rmt_dsp;
  tBIP_GET_MONITOR_REQ get_moni;
  tBIP_GET_IMG_REQ get_img;
  tBIP_GET_THUMB_REQ get_thm;
  tBIP_IMG_LIST_REQ get_list;
  tBIP_IMG_HDL_STR img_hdl;
  tBIP_GET_PART_REQ get_part;
  tBTA_BIC_API_AUTHRSP auth;
} tBTA_BIC_REQ_DATA;

typedef struct {
  BT_HDR hdr;
  tBTA_BIS_CBACK *p_is_cback; /* printing and archiving: the secondary server's user */
  UINT8 bic_handle;
  tBIP_SERVICE bip_service; /* a service: connect; 0: an operation on the connection */
  UINT8 scn;
  UINT8 bip_op; /* 0 without a service: abort */
  UINT8 sec_mask;
  BD_ADDR addr;
  tBTA_BIC_REQ_DATA param;
  UINT16 psm;
} tBTA_BIC_API_REQ;

#define BTA_BIC_API_REQ_EVT ((BTA_ID_BIC << 8) | 0x05)

/* ---- functions ---- */
void BTA_BicInit(void);
/* The imaging client's requests report their post: BTA_NO_RESOURCES when no buffer carried
 * the request (nothing was posted, so no event answers it). */
/* The registration takes its deregistration's buffer with it (refused when there is none), so
 * that the deregistration of a registered handle is always posted. */
tBTA_STATUS BTA_BicRegister(tBTA_BIC_CBACK *p_cback, UINT8 app_id);
tBTA_STATUS BTA_BicDeRegister(UINT8 handle);
/* BTA_NO_RESOURCES when no buffer carried the close (or the abort below): nothing is sent. */
tBTA_STATUS BTA_BicClose(UINT8 handle);
tBTA_STATUS BTA_BicImagePush(UINT8 handle, UINT8 sec_mask, BD_ADDR bd_addr, UINT8 scn);
tBTA_STATUS BTA_BicAdvancedPrint(UINT8 handle, UINT8 sec_mask, BD_ADDR bd_addr, UINT8 scn,
                                 tBTA_BIS_CBACK *p_cback);
tBTA_STATUS BTA_BicPutImage(UINT8 handle, const char *p_name, tBIP_IMAGE_DESC *p_param);
tBTA_STATUS BTA_BicPutThumbnail(UINT8 handle, const char *p_name, const UINT8 *img_hdl);
tBTA_STATUS BTA_BicPrintDpof(UINT8 handle, const char *p_name, tBTA_BIS_CBACK *p_cback);
tBTA_STATUS BTA_BicGetStatus(UINT8 handle);
tBTA_STATUS BTA_BicImagingCapabilities(UINT8 handle);
tBTA_STATUS BTA_BicAuthRsp(UINT8 handle, const char *p_password, const char *p_userid);
tBTA_STATUS BTA_BicAbort(UINT8 handle);
void BTA_BicFreeXmlData(UINT8 event, tBTA_BI_XML **pp_xml);
BOOLEAN BTA_BicCheckImageFormat(tBIP_IMAGING_CAPS *p_caps, tBIP_IMAGE_DESC *p_desc);

/* A zeroed request message with `extra` bytes of room behind it (NULL without a buffer); the
 * caller fills it and posts it with bta_sys_sendmsg. */
tBTA_BIC_API_REQ *bta_bic_alloc_req(UINT8 handle, UINT8 op, UINT16 extra);
/* Copies a string into `size` bytes, cut and always terminated (empty for NULL). */
void bta_bic_copy(UINT8 *p_dst, const char *p_src, size_t size);

BOOLEAN bta_bis_hdl_event(BT_HDR *p_msg);
/* BTA_NO_RESOURCES when no buffer carried the answer. */
tBTA_STATUS BTA_BisGetObjRsp(UINT8 bi_handle, UINT8 handle, UINT8 bip_op, UINT8 rsp_code,
                             const char *p_name);
void BTA_BisPartialImageRsp(UINT8 bi_handle, UINT8 handle, UINT8 rsp_code, const char *p_name);

#endif /* BTA_BI_API_H */
