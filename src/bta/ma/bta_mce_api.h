/* Message access client: the application's view of the module (events, their records, the
 * callback and the request functions). The module finds a peer's message access server
 * instances, opens up to four sessions on each of two peers and runs the message operations
 * on them; beside it runs the notification server that receives the peer's event reports. */
#ifndef BTA_MCE_API_H
#define BTA_MCE_API_H

#include "bta/ma/bta_ma_def.h"
#include "bta/sys/bta_sys.h"
#include "include/bt_types.h"

#define BTA_MCE_MAX_DEV 2        /* peer devices with sessions at once */
#define BTA_MCE_MAX_INST 4       /* instance sessions per peer */
#define BTA_MCE_MAX_MN_SESS 2    /* notification sessions */
#define BTA_MCE_MAX_MAS_REC 4    /* instances a discovery lists */
#define BTA_MCE_MAS_NAME_LEN 17  /* service name of a listed instance, unterminated when full */
#define BTA_MCE_DEV_NAME_LEN 100 /* peer name copied into open and close events */
#define BTA_MCE_MAS_INS_INFO_LEN 200
#define BTA_MCE_SERVICE_NAME_LEN 35

/* Application events. */
typedef UINT8 tBTA_MCE_EVT;
#define BTA_MCE_ENABLE_EVT 0
#define BTA_MCE_START_EVT 1
#define BTA_MCE_STOP_EVT 2
#define BTA_MCE_DISCOVER_EVT 3
#define BTA_MCE_MA_OPEN_EVT 4
#define BTA_MCE_MA_CLOSE_EVT 5
#define BTA_MCE_MN_OPEN_EVT 6
#define BTA_MCE_MN_CLOSE_EVT 7
#define BTA_MCE_NOTIF_EVT 8
#define BTA_MCE_NOTIF_REG_EVT 9
#define BTA_MCE_SET_MSG_STATUS_EVT 10
#define BTA_MCE_UPDATE_INBOX_EVT 11
#define BTA_MCE_SET_FOLDER_EVT 12
#define BTA_MCE_FOLDER_LIST_EVT 13
#define BTA_MCE_MSG_LIST_EVT 14
#define BTA_MCE_GET_MSG_EVT 15
#define BTA_MCE_GET_MAS_INS_INFO 16
#define BTA_MCE_PUSH_MSG_EVT 17
#define BTA_MCE_MSG_PROG_EVT 18
#define BTA_MCE_ABORT_EVT 19
#define BTA_MCE_OBEX_PUT_RSP_EVT 20
#define BTA_MCE_OBEX_GET_RSP_EVT 21
#define BTA_MCE_DISABLE_EVT 22

/* Operations named in progress events. */
typedef UINT8 tBTA_MCE_OPER;
#define BTA_MCE_OPER_NONE 0
#define BTA_MCE_OPER_GET_MSG 1
#define BTA_MCE_OPER_PUSH_MSG 2

/* Listing kinds. */
#define BTA_MCE_LIST_FOLDER 0
#define BTA_MCE_LIST_MSG 1

typedef struct {
  tBTA_MA_STATUS status;
  tBTA_MA_SESS_HANDLE session_id;
} tBTA_MCE_MN_START_STOP;

typedef struct {
  char name[BTA_MCE_MAS_NAME_LEN];
  tBTA_MA_INST_ID mas_inst_id;
  UINT8 supported_msg_type;
  UINT8 scn;
  UINT16 version;
  UINT16 psm;
  UINT32 peer_features;
} tBTA_MCE_MAS_REC;

typedef struct {
  UINT16 status;
  BD_ADDR bd_addr;
  UINT8 num_mas_srv;
  tBTA_MCE_MAS_REC rec[BTA_MCE_MAX_MAS_REC];
} tBTA_MCE_DISCOVER;

typedef struct {
  tBTA_MA_STATUS status;
  tBTA_MA_SESS_HANDLE session_id;
  tBTA_MA_INST_ID mas_inst_id;
  char dev_name[BTA_MCE_DEV_NAME_LEN + 1];
  BD_ADDR bd_addr;
} tBTA_MCE_MA_OPEN_CLOSE;

typedef struct {
  tBTA_MA_STATUS status;
  char dev_name[BTA_MCE_DEV_NAME_LEN + 1];
  BD_ADDR bd_addr;
  tBTA_MA_SESS_HANDLE session_id;
  UINT8 obx_rsp_code;
} tBTA_MCE_MN_OPEN_CLOSE;

typedef struct {
  UINT8 *p_object;
  tBTA_MA_SESS_HANDLE session_id;
  UINT16 len;
  BOOLEAN final;
  tBTA_MA_STATUS status;
  tBTA_MA_INST_ID inst_id;
  UINT8 obx_rsp_code;
} tBTA_MCE_NOTIF;

/* Result of notification registration, set message status, update inbox and set folder. */
typedef struct {
  tBTA_MA_SESS_HANDLE session_id;
  tBTA_MA_STATUS status;
  UINT8 obx_rsp_code;
} tBTA_MCE_RESULT;

typedef union {
  UINT16 fld_list_size;
  struct {
    UINT16 msg_list_size;
    UINT8 new_msg;
  } msg_list_param;
} tBTA_MCE_LIST_APP_PARAM;

typedef struct {
  UINT8 *p_data;
  tBTA_MCE_LIST_APP_PARAM *p_param;
  tBTA_MA_SESS_HANDLE session_id;
  UINT16 len;
  BOOLEAN is_final;
  tBTA_MA_STATUS status;
  UINT8 obx_rsp_code;
} tBTA_MCE_LIST_DATA;

typedef struct {
  tBTA_MA_STATUS status;
  tBTA_MA_SESS_HANDLE session_id;
  tBTA_MA_FRAC_DELIVER frac_deliver;
  UINT8 obx_rsp_code;
} tBTA_MCE_GET_MSG;

typedef struct {
  tBTA_MA_STATUS status;
  tBTA_MA_SESS_HANDLE session_id;
  tBTA_MA_INST_ID mas_instance_id;
  char mas_ins_info[BTA_MCE_MAS_INS_INFO_LEN];
  UINT8 obx_rsp_code;
} tBTA_MCE_GET_MAS_INS_INFO;

typedef struct {
  tBTA_MA_SESS_HANDLE session_id;
  tBTA_MA_STATUS status;
  tBTA_MA_MSG_HANDLE msg_handle;
  UINT8 obx_rsp_code;
} tBTA_MCE_PUSH_MSG;

typedef struct {
  UINT32 read_size;
  UINT32 obj_size;
  tBTA_MA_SESS_HANDLE handle;
  tBTA_MCE_OPER operation;
} tBTA_MCE_MSG_PROG;

typedef struct {
  tBTA_MA_SESS_HANDLE session_id;
  tBTA_MA_STATUS status;
  UINT8 obx_rsp_code;
} tBTA_MCE_ABORT;

typedef struct {
  tBTA_MA_SESS_HANDLE session_id;
  tBTA_MA_INST_ID mas_instance_id;
  UINT8 rsp_code;
} tBTA_MCE_OBEX_RSP;

typedef union {
  tBTA_MA_STATUS status;
  tBTA_MCE_MN_START_STOP mn_start;
  tBTA_MCE_MN_START_STOP mn_stop;
  tBTA_MCE_DISCOVER discover;
  tBTA_MCE_MA_OPEN_CLOSE ma_open;
  tBTA_MCE_MA_OPEN_CLOSE ma_close;
  tBTA_MCE_MN_OPEN_CLOSE mn_open;
  tBTA_MCE_MN_OPEN_CLOSE mn_close;
  tBTA_MCE_NOTIF notif;
  tBTA_MCE_RESULT notif_reg;
  tBTA_MCE_RESULT set_msg_sts;
  tBTA_MCE_RESULT upd_ibx;
  tBTA_MCE_RESULT set_folder_sts;
  tBTA_MCE_LIST_DATA list_data;
  tBTA_MCE_GET_MSG get_msg;
  tBTA_MCE_GET_MAS_INS_INFO get_mas_ins_info;
  tBTA_MCE_PUSH_MSG push_msg;
  tBTA_MCE_MSG_PROG prog;
  tBTA_MCE_ABORT abort;
  tBTA_MCE_OBEX_RSP ma_put_rsp;
  tBTA_MCE_OBEX_RSP ma_get_rsp;
} tBTA_MCE;

/* Called in the stack task; the record and what it points to last for the call only. */
typedef void(tBTA_MCE_CBACK)(tBTA_MCE_EVT event, tBTA_MCE *p_data);

/* Requests: each posts a message to the module and returns BTA_SUCCESS. Without a free buffer
 * nothing is posted and BTA_NO_RESOURCES is returned; a request too long for any buffer (or a
 * push without its parameters) returns BTA_FAILURE. Either way no event will answer it. */
tBTA_STATUS BTA_MceEnable(tBTA_MCE_CBACK *p_cback, UINT8 app_id);
tBTA_STATUS BTA_MceDisable(void);
tBTA_STATUS BTA_MceMnStart(UINT8 sec_mask, const char *p_service_name,
                           tBTA_MA_SUPPORTED_FEATURES features);
tBTA_STATUS BTA_MceMnStop(void);
tBTA_STATUS BTA_MceMnClose(tBTA_MA_SESS_HANDLE session_id);
tBTA_STATUS BTA_MceDiscover(BD_ADDR bd_addr);
tBTA_STATUS BTA_MceOpen(BD_ADDR bd_addr, tBTA_MA_INST_ID mas_instance_id, UINT8 sec_mask);
tBTA_STATUS BTA_MceClose(tBTA_MA_SESS_HANDLE session_id);
tBTA_STATUS BTA_MceCloseAll(void);
tBTA_STATUS BTA_MceAbort(BD_ADDR bd_addr, tBTA_MA_INST_ID mas_instance_id);
tBTA_STATUS BTA_MceNotifReg(tBTA_MA_SESS_HANDLE session_id, tBTA_MA_NOTIF_STATUS status);
tBTA_STATUS BTA_MceUpdateInbox(tBTA_MA_SESS_HANDLE session_id);
tBTA_STATUS BTA_MceSetFolder(tBTA_MA_SESS_HANDLE session_id, tBTA_MA_DIR_NAV flag,
                             const char *p_folder);
tBTA_STATUS BTA_MceGetFolderList(tBTA_MA_SESS_HANDLE session_id, UINT16 max_list_count,
                                 UINT16 start_offset);
tBTA_STATUS BTA_MceGetMsgList(tBTA_MA_SESS_HANDLE session_id, const char *p_folder,
                              const tBTA_MA_MSG_LIST_FILTER_PARAM *p_filter_param);
tBTA_STATUS BTA_MceGetMsg(tBTA_MA_SESS_HANDLE session_id, const tBTA_MA_GET_MSG_PARAM *p_param);
tBTA_STATUS BTA_MceGetMASInstanceInfo(tBTA_MA_SESS_HANDLE session_id,
                                      tBTA_MA_INST_ID mas_instance_id);
tBTA_STATUS BTA_MceSetMsgStatus(tBTA_MA_SESS_HANDLE session_id, const tBTA_MA_MSG_HANDLE msg_handle,
                                tBTA_MA_STS_INDTR sts_indicator, tBTA_MA_STS_VALUE status_value);
tBTA_STATUS BTA_McePushMsg(tBTA_MA_SESS_HANDLE session_id, const tBTA_MA_PUSH_MSG_PARAM *p_param);

#endif /* BTA_MCE_API_H */
