/* The imaging protocol layer's records that the imaging client hands to its users: image
 * handles, descriptors, the responder's capabilities, put answers and authentication
 * challenges. */
#ifndef BIP_API_H
#define BIP_API_H

#include "bta/bi/bta_bis_api.h"
#include "stack/obx/obx_api.h"

typedef UINT8 tBIP_STATUS;

/* Sizes of strings, terminator included. */
#define BIP_IMG_HDL_LEN 8
#define BIP_FNAME_LEN 21
#define BIP_ATT_TYPE_LEN 21
#define BIP_CHARSET_LEN 11

typedef UINT8 tBIP_IMG_HDL_STR[BIP_IMG_HDL_LEN];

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
  UINT8 *p_img_hdl; /* the handle the responder gave, or NULL */
  tOBX_RSP_CODE rsp_code;
} tBIP_PUT_RSP_EVT;

typedef struct {
  UINT8 *p_realm;
  UINT8 realm_len;
  tOBX_CHARSET charset;
  BOOLEAN userid_required;
} tBIP_AUTH_EVT;

#endif /* BIP_API_H */
