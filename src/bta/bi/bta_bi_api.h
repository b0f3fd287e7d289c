/* The imaging client module (module 12) as the file transfer client uses it: registration, the
 * push connection, image and thumbnail pushes, the responder's capabilities, authentication and
 * abort, and the records of its events. Its API functions only post messages to the stack
 * task. */
#ifndef BTA_BI_API_H
#define BTA_BI_API_H

#include "bta/sys/bta_sys.h"
#include "stack/bip/bip_api.h"

/* Progress of a transfer: object size (all bits set: unknown) and bytes moved. */
typedef struct {
  UINT32 obj_size;
  UINT32 bytes;
} tBTA_BI_PROGRESS;

/* An XML result of the imaging client. */
typedef union {
  tBIP_IMAGING_CAPS caps;
} tBTA_BI_XML;

typedef struct {
  UINT8 p_file[BIP_FNAME_LEN];
  tBIP_STATUS status;
} tBTA_BI_ABORT_EVT;

typedef UINT8 tBTA_BIC_STATUS;
#define BTA_BIC_OK 0
#define BTA_BIC_FAIL 1
#define BTA_BIC_NO_RESOURCES 2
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
#define BTA_BIC_THUMB_REQ_EVT 7
#define BTA_BIC_CAPS_EVT 8
#define BTA_BIC_ABORT_EVT 15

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
  tBIP_IMG_HDL_STR img_hdl; /* the thumbnail the responder asks for */
  tBTA_BI_XML *p_xml;       /* event 8: the user may take it and set this to NULL */
  tBIP_IMAGING_CAPS *p_caps;
  tBTA_BI_ABORT_EVT abort;
} tBTA_BIC;

typedef void(tBTA_BIC_CBACK)(tBTA_BIC_EVT event, UINT8 handle, tBTA_BIC *p_data);

void BTA_BicRegister(tBTA_BIC_CBACK *p_cback, UINT8 app_id);
void BTA_BicDeRegister(UINT8 handle);
void BTA_BicImagePush(UINT8 handle, UINT8 sec_mask, BD_ADDR bd_addr, UINT8 scn);
void BTA_BicPutImage(UINT8 handle, const char *p_name, tBIP_IMAGE_DESC *p_param);
void BTA_BicPutThumbnail(UINT8 handle, const char *p_name, const UINT8 *img_hdl);
void BTA_BicImagingCapabilities(UINT8 handle);
void BTA_BicAuthRsp(UINT8 handle, const char *p_password, const char *p_userid);
void BTA_BicAbort(UINT8 handle);
void BTA_BicFreeXmlData(UINT8 event, tBTA_BI_XML **pp_xml);
BOOLEAN BTA_BicCheckImageFormat(tBIP_IMAGING_CAPS *p_caps, tBIP_IMAGE_DESC *p_desc);

#endif /* BTA_BI_API_H */
