/* The imaging client module (module 12) as the file transfer client uses it: registration, the
 * push connection, image and thumbnail pushes, the responder's capabilities, authentication and
 * abort, and the records of its events. */
#ifndef BTA_BIC_API_H
#define BTA_BIC_API_H

#include "bta/bi/bta_bis_api.h"
#include "include/bt_types.h"

/* A 7-digit image handle and its terminator; a first byte of 0 is none. */
#define BIP_IMG_HDL_STR_LEN 8
typedef UINT8 tBIP_IMG_HDL_STR[BIP_IMG_HDL_STR_LEN];

typedef struct {
  UINT8 type[21];
  UINT8 charset[11];
} tBIP_ATTACH_FORMAT;

typedef struct {
  BOOLEAN created, modified, encoding, pixel;
} tBIP_IMG_FILTER_CAP;

typedef struct {
  BOOLEAN std, idx, mul, siz;
  UINT8 qty;
  BOOLEAN dsc, trm;
} tBIP_OPT_DPOF;

#define BIP_PRES_DE_CAP_PREFER 0x01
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
  UINT8 *p_realm;
  UINT8 realm_len;
  UINT8 charset;
  BOOLEAN userid_required;
} tBIP_AUTH_EVT;

typedef struct {
  UINT8 *p_img_hdl;
  UINT8 rsp_code;
} tBIP_PUT_RSP_EVT;

/* Events to the user. */
typedef UINT8 tBTA_BIC_EVT;
#define BTA_BIC_REGISTER_EVT 0
#define BTA_BIC_OPEN_EVT 1
#define BTA_BIC_AUTH_EVT 2
#define BTA_BIC_CLOSE_EVT 3
#define BTA_BIC_PROGRESS_EVT 4
#define BTA_BIC_PUT_RSP_EVT 5
#define BTA_BIC_SDP_RESULT_EVT 6
#define BTA_BIC_THUMB_REQ_EVT 7
#define BTA_BIC_CAPS_EVT 8
#define BTA_BIC_ABORT_EVT 15

typedef UINT8 tBTA_BIC_STATUS;

typedef struct {
  UINT8 app_id;
  tBTA_BIC_STATUS status;
  UINT8 bi_hdl; /* 255 when none */
} tBTA_BIC_REGIST_EVT;

typedef struct {
  BD_ADDR addr;
  tBTA_BIC_STATUS status;
} tBTA_BIC_OPEN;

typedef struct {
  BD_ADDR addr;
  tBTA_BIC_STATUS status;
} tBTA_BIC_CLOSE;

typedef struct {
  UINT32 obj_size;
  UINT16 bytes;
} tBTA_BI_PROGRESS;

typedef struct {
  UINT8 p_file[21];
  UINT8 status;
} tBTA_BI_ABORT_EVT;

/* Event data; for the capabilities the user takes the record by clearing the pointer. */
typedef union {
  tBTA_BIC_REGIST_EVT reg;
  tBTA_BIC_OPEN open;
  tBIP_AUTH_EVT auth;
  tBTA_BIC_CLOSE close;
  tBTA_BI_PROGRESS prog;
  tBIP_PUT_RSP_EVT put_rsp;
  tBIP_IMG_HDL_STR thumb_hdl;
  tBIP_IMAGING_CAPS *p_caps;
  tBTA_BI_ABORT_EVT abort;
} tBTA_BIC;

typedef void(tBTA_BIC_CBACK)(tBTA_BIC_EVT event, UINT8 handle, tBTA_BIC *p_data);

void BTA_BicRegister(tBTA_BIC_CBACK *p_cback, UINT8 app_id);
void BTA_BicDeRegister(UINT8 handle);
void BTA_BicImagePush(UINT8 handle, UINT8 sec_mask, BD_ADDR bd_addr, UINT8 scn);
void BTA_BicImagingCapabilities(UINT8 handle);
void BTA_BicPutImage(UINT8 handle, char *p_name, tBIP_IMAGE_DESC *p_param);
void BTA_BicPutThumbnail(UINT8 handle, char *p_name, UINT8 *img_hdl);
BOOLEAN BTA_BicCheckImageFormat(tBIP_IMAGING_CAPS *p_caps, tBIP_IMAGE_DESC *p_desc);
void BTA_BicAuthRsp(UINT8 handle, char *p_password, char *p_userid);
void BTA_BicAbort(UINT8 handle);
void BTA_BicFreeXmlData(UINT8 event, void **pp_xml);

#endif /* BTA_BIC_API_H */
