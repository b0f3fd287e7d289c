/* The imaging server module (module 14) as its users reach it: the requests they post and the
 * records of its events. The cover-art responder of the audio source is one such user. */
#ifndef BTA_BIS_API_H
#define BTA_BIS_API_H

#include "bta/sys/bta_sys.h"

/* Requests of the cover-art responder's slot. */
#define BTA_BIS_API_ENABLE_EVT ((BTA_ID_BIS << 8) | 0x00)
#define BTA_BIS_API_DISABLE_EVT ((BTA_ID_BIS << 8) | 0x04)
#define BTA_BIS_API_CLOSE_EVT ((BTA_ID_BIS << 8) | 0x05)
#define BTA_BIS_API_RSP_EVT ((BTA_ID_BIS << 8) | 0x06)

/* Operations. */
#define BIP_OP_GET_IMG_PROP 3
#define BIP_OP_GET_IMAGE 4
#define BIP_OP_GET_LINKED_THUMBNAIL 5

#define BIP_IMG_HDL_LEN 8
#define BIP_FNAME_LEN 21
#define BIP_SERVICE_NAME_LEN 32

typedef struct {
  UINT16 w, h, w2, h2;
} tBIP_PIXEL;

typedef struct {
  UINT32 size;
  tBIP_PIXEL pixel;
  UINT8 encoding;
} tBIP_IMAGE_FORMAT;

typedef struct {
  UINT32 size;
  tBIP_PIXEL pixel;
  UINT8 encoding;
  UINT8 transform;
} tBIP_IMAGE_DESC;

typedef struct {
  char charset[10];
  char content_type[20];
  char created[16];
  char modified[16];
  char name[200];
  UINT32 size;
} tBIP_IMAGE_ATTACH;

typedef struct {
  UINT8 status;
  tBIP_IMAGE_FORMAT native;
  tBIP_IMAGE_DESC *variant;
  tBIP_IMAGE_ATTACH *attach;
  UINT8 handle[BIP_IMG_HDL_LEN];
  UINT8 f_name[BIP_FNAME_LEN];
  UINT8 num_variant;
  UINT8 num_attach;
} tBIP_IMAGE_PROPERTIES;

typedef struct {
  UINT16 functions;
  UINT8 scn;
  UINT16 psm;
  UINT8 capability;
  UINT32 features;
  UINT8 capacity[8];
  UINT16 version;
  char service_name[BIP_SERVICE_NAME_LEN];
  BOOLEAN skip_sdp;
} tBIP_SDP_PARAMS;

/* The events' records are the imaging server's; its users get them as bytes. */
typedef void(tBTA_BIS_CBACK)(UINT8 event, void *p_data);

typedef struct {
  UINT8 sec_mask;
  tBIP_SDP_PARAMS sdp;
  tBTA_BIS_CBACK *p_cback;
  UINT8 app_id;
} tBTA_BIS_ENABLE;

typedef struct {
  UINT8 rsp_type;
  UINT8 rsp_code;
  tBIP_IMAGE_PROPERTIES prop;
} tBTA_BIS_PROP_RSP;

typedef struct {
  BT_HDR hdr;
  UINT8 bic_handle;
  UINT8 bip_op;
  union {
    tBTA_BIS_ENABLE enable;
    tBTA_BIS_PROP_RSP prop_rsp;
  } param;
} tBTA_BIS_API_REQ;

BOOLEAN bta_bis_hdl_event(BT_HDR *p_msg);
void BTA_BisGetObjRsp(UINT8 bi_handle, UINT8 handle, UINT8 bip_op, UINT8 rsp_code,
                      const char *p_name);

#endif /* BTA_BIS_API_H */
