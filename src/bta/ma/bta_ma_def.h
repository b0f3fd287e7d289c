/* Values the message access modules share: sessions, instances, the listing filter, the get
 * and push parameters and the status values of the message access layer. */
#ifndef BTA_MA_DEF_H
#define BTA_MA_DEF_H

#include "bta/ma/bta_ma_api.h"

/* Status values beside BTA_MA_STATUS_OK and BTA_MA_STATUS_FAIL. */
#define BTA_MA_STATUS_NO_RESOURCE 3
#define BTA_MA_STATUS_EOF 6
#define BTA_MA_STATUS_NOT_SUPPORTED 12

typedef UINT16 tBTA_MA_SESS_HANDLE;
typedef UINT8 tBTA_MA_INST_ID;
typedef UINT32 tBTA_MA_SUPPORTED_FEATURES;
/* The peer answers instance-information requests. */
#define BTA_MA_FEAT_INST_INFO 0x20
/* Features assumed of a peer that names none. */
#define BTA_MA_FEAT_DEFAULT 0x1F

typedef UINT8 tBTA_MA_NOTIF_STATUS;
#define BTA_MA_NOTIF_OFF 0
#define BTA_MA_NOTIF_ON 1

/* Folder navigation of a set-folder request. */
typedef UINT8 tBTA_MA_DIR_NAV;
#define BTA_MA_DIR_NAV_ROOT_OR_DOWN_ONE_LVL 2
#define BTA_MA_DIR_NAV_UP_ONE_LVL 3

typedef UINT8 tBTA_MA_STS_INDTR;
#define BTA_MA_STS_INDTR_READ 0
#define BTA_MA_STS_INDTR_DELETE 1
typedef UINT8 tBTA_MA_STS_VALUE;

typedef UINT8 tBTA_MA_FRAC_REQ;
#define BTA_MA_FRAC_REQ_FIRST 0
#define BTA_MA_FRAC_REQ_NEXT 1
#define BTA_MA_FRAC_REQ_NO 2
typedef UINT8 tBTA_MA_FRAC_DELIVER;
#define BTA_MA_FRAC_DELIVER_MORE 0
#define BTA_MA_FRAC_DELIVER_LAST 1
#define BTA_MA_FRAC_DELIVER_NO 2

/* Transparent and retry of a push; 0xFF leaves the parameter out. */
typedef UINT8 tBTA_MA_TRANSP_TYPE;
typedef UINT8 tBTA_MA_RETRY_TYPE;
#define BTA_MA_PARAM_UNSET 0xFF

typedef UINT32 tBTA_MA_ML_MASK;
typedef UINT8 tBTA_MA_MSG_TYPE_MASK;
typedef UINT8 tBTA_MA_READ_STATUS;
typedef UINT8 tBTA_MA_PRI_STATUS;

#define BTA_MA_LTIME_LEN 15
#define BTA_MA_MAX_FILTER_TEXT_SIZE 255

/* Message-listing filter. */
typedef struct {
  tBTA_MA_ML_MASK parameter_mask;
  UINT16 max_list_cnt;
  UINT16 list_start_offset;
  UINT8 subject_length;
  tBTA_MA_MSG_TYPE_MASK msg_mask;
  char period_begin[BTA_MA_LTIME_LEN + 1];
  char period_end[BTA_MA_LTIME_LEN + 1];
  tBTA_MA_READ_STATUS read_status;
  char recipient[BTA_MA_MAX_FILTER_TEXT_SIZE + 1];
  char originator[BTA_MA_MAX_FILTER_TEXT_SIZE + 1];
  tBTA_MA_PRI_STATUS pri_status;
} tBTA_MA_MSG_LIST_FILTER_PARAM;

/* Get-message parameters. */
typedef struct {
  BOOLEAN attachment;
  tBTA_MA_MSG_HANDLE handle;
  tBTA_MA_CHARSET charset;
  tBTA_MA_FRAC_REQ fraction_request;
} tBTA_MA_GET_MSG_PARAM;

/* Push-message parameters. */
typedef struct {
  char *p_folder;
  char *p_msg_name;
  tBTA_MA_TRANSP_TYPE transparent;
  tBTA_MA_RETRY_TYPE retry;
  tBTA_MA_CHARSET charset;
} tBTA_MA_PUSH_MSG_PARAM;

/* Application-parameter tags. */
#define BTA_MA_APH_MAX_LIST_COUNT 0x01
#define BTA_MA_APH_START_STOFF 0x02
#define BTA_MA_APH_FILTER_MSG_TYPE 0x03
#define BTA_MA_APH_FILTER_PRD_BEGIN 0x04
#define BTA_MA_APH_FILTER_PRD_END 0x05
#define BTA_MA_APH_FILTER_READ_STS 0x06
#define BTA_MA_APH_FILTER_RECEIP 0x07
#define BTA_MA_APH_FILTER_ORIGIN 0x08
#define BTA_MA_APH_FILTER_PRIORITY 0x09
#define BTA_MA_APH_ATTACH 0x0A
#define BTA_MA_APH_TRANSPARENT 0x0B
#define BTA_MA_APH_RETRY 0x0C
#define BTA_MA_APH_NEW_MSG 0x0D
#define BTA_MA_APH_NOTIF_STATUS 0x0E
#define BTA_MA_APH_MAS_INST_ID 0x0F
#define BTA_MA_APH_PARAM_MASK 0x10
#define BTA_MA_APH_FOLDER_LST_SIZE 0x11
#define BTA_MA_APH_MSG_LST_SIZE 0x12
#define BTA_MA_APH_SUBJ_LEN 0x13
#define BTA_MA_APH_CHARSET 0x14
#define BTA_MA_APH_FRAC_REQ 0x15
#define BTA_MA_APH_FRAC_DELVR 0x16
#define BTA_MA_APH_STS_INDCTR 0x17
#define BTA_MA_APH_STS_VALUE 0x18

#endif /* BTA_MA_DEF_H */
