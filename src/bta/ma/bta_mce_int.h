/* Message access client: the module's messages, control blocks and internal routines. */
#ifndef BTA_MCE_INT_H
#define BTA_MCE_INT_H

#include "bta/ma/bta_mce_api.h"
#include "bta/sys/bta_sys.h"
#include "stack/obx/obx_api.h"
#include "stack/sdp/sdp_api.h"

#define BTA_ID_MCE 27

/* Module events: 6912-6937 the instance machine, 6938-6944 the notification server's machine,
 * 6945-6951 handled by the module's event handler. */
enum {
  BTA_MCE_API_OPEN_EVT = BTA_ID_MCE << 8,
  BTA_MCE_API_CLOSE_EVT,
  BTA_MCE_API_NOTIF_REG_EVT,
  BTA_MCE_API_UPD_INBOX_EVT,
  BTA_MCE_API_CHDIR_EVT,
  BTA_MCE_API_LIST_EVT,
  BTA_MCE_API_GET_MSG_EVT,
  BTA_MCE_API_GET_MAS_INS_INFO_EVT,
  BTA_MCE_API_SET_STS_EVT,
  BTA_MCE_API_PUSH_EVT,
  BTA_MCE_API_ABORT_EVT,
  BTA_MCE_SDP_FAIL_EVT,
  BTA_MCE_SDP_OK_EVT,
  BTA_MCE_CI_WRITE_EVT,
  BTA_MCE_CI_READ_EVT,
  BTA_MCE_CI_OPEN_EVT,
  BTA_MCE_MA_OBX_CONN_RSP_EVT,
  BTA_MCE_MA_OBX_PUT_RSP_EVT,
  BTA_MCE_MA_OBX_GET_RSP_EVT,
  BTA_MCE_MA_OBX_SETPATH_RSP_EVT,
  BTA_MCE_MA_OBX_TOUT_EVT,
  BTA_MCE_MA_OBX_CLOSE_EVT,
  BTA_MCE_MA_OBX_ABORT_RSP_EVT,
  BTA_MCE_MA_OBX_CMPL_EVT,
  BTA_MCE_MA_CLOSE_CMPL_EVT,
  BTA_MCE_RSP_TOUT_EVT,
  BTA_MCE_MN_INT_CLOSE_EVT,
  BTA_MCE_MN_OBX_CONN_REQ_EVT,
  BTA_MCE_MN_OBX_PUT_EVT,
  BTA_MCE_MN_OBX_ACTION_EVT,
  BTA_MCE_MN_OBX_ABORT_EVT,
  BTA_MCE_MN_OBX_DISC_EVT,
  BTA_MCE_MN_OBX_CLOSE_EVT,
  BTA_MCE_API_ENABLE_EVT,
  BTA_MCE_API_DISABLE_EVT,
  BTA_MCE_API_START_EVT,
  BTA_MCE_API_STOP_EVT,
  BTA_MCE_API_DISCOVER_EVT,
  BTA_MCE_API_MN_CLOSE_EVT,
  BTA_MCE_API_CLOSE_ALL_EVT
};
typedef UINT16 tBTA_MCE_INT_EVT;
#define BTA_MCE_MA_NUM_EVTS (BTA_MCE_RSP_TOUT_EVT - BTA_MCE_API_OPEN_EVT + 1)

/* Messages. Requests to an open session carry its handle in hdr.layer_specific. */
typedef struct {
  BT_HDR hdr;
  tBTA_MCE_CBACK *p_cback;
  UINT8 app_id;
} tBTA_MCE_API_ENABLE;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
} tBTA_MCE_API_DISCOVER;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  tBTA_MA_INST_ID mas_inst_id;
  UINT8 sec_mask;
} tBTA_MCE_API_OPEN;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  tBTA_MA_INST_ID mas_inst_id;
} tBTA_MCE_API_ABORT;

typedef struct {
  BT_HDR hdr;
  tBTA_MA_SESS_HANDLE session_id;
} tBTA_MCE_API_MN_CLOSE;

typedef struct {
  BT_HDR hdr;
  char servicename[BTA_MCE_SERVICE_NAME_LEN + 1];
  UINT8 sec_mask;
  BOOLEAN use_srm;
  tBTA_MA_SUPPORTED_FEATURES mce_local_features;
} tBTA_MCE_API_MN_START;

typedef struct {
  BT_HDR hdr;
  tBTA_MA_NOTIF_STATUS status;
} tBTA_MCE_API_NOTIF_REG;

typedef struct {
  BT_HDR hdr;
  char *p_dir; /* text carried behind the record, or NULL */
  tBTA_MA_DIR_NAV flag;
} tBTA_MCE_API_SETFOLDER;

typedef struct {
  BT_HDR hdr;
  UINT16 max_list_count;
  UINT16 list_start_offset;
  UINT8 list_type;
  tBTA_MA_MSG_LIST_FILTER_PARAM *p_param; /* behind the record, or NULL */
  char *p_folder;                         /* behind the filter, or NULL */
} tBTA_MCE_API_LIST;

typedef struct {
  BT_HDR hdr;
  tBTA_MA_GET_MSG_PARAM param;
} tBTA_MCE_API_GET_MSG;

typedef struct {
  BT_HDR hdr;
  tBTA_MA_INST_ID mas_instance_id;
} tBTA_MCE_API_GET_MAS_INS_INFO;

typedef struct {
  BT_HDR hdr;
  tBTA_MA_MSG_HANDLE msg_handle;
  tBTA_MA_STS_INDTR indicator;
  tBTA_MA_STS_VALUE value;
} tBTA_MCE_API_SET_STS;

typedef struct {
  BT_HDR hdr;
  tBTA_MA_PUSH_MSG_PARAM param; /* name and folder carried behind the record */
} tBTA_MCE_API_PUSH_MSG;

typedef struct {
  BT_HDR hdr;
  UINT16 psm;
  UINT8 ccb_idx;
  UINT8 scn;
  tBTA_MA_SUPPORTED_FEATURES peer_features;
  tBTA_MA_INST_ID mas_instance_id;
} tBTA_MCE_SDP_EVT;

typedef struct {
  BT_HDR hdr;
  tOBX_HANDLE handle;
  tOBX_EVT_PARAM param;
  BT_HDR *p_pkt;
  tOBX_EVENT obx_event;
  UINT8 rsp_code;
} tBTA_MCE_OBX_EVT;

typedef struct {
  BT_HDR hdr;
  tBTA_MA_MSG_HANDLE msg_handle;
  tBTA_MA_STATUS status;
} tBTA_MCE_CI_WRITE_EVT;

typedef struct {
  BT_HDR hdr;
  UINT16 num_read;
  tBTA_MA_STATUS status;
} tBTA_MCE_CI_READ_EVT;

typedef struct {
  BT_HDR hdr;
  UINT16 status;
  UINT32 file_size;
  int fd;
  const char *p_file;
  tBTA_MA_INST_ID inst_id;
  UINT8 ccb_idx;
} tBTA_MCE_CI_OPEN_EVT;

typedef union {
  BT_HDR hdr;
  tBTA_MCE_API_ENABLE api_enable;
  tBTA_MCE_API_DISCOVER api_discover;
  tBTA_MCE_API_OPEN api_open;
  tBTA_MCE_API_ABORT api_abort;
  tBTA_MCE_API_MN_CLOSE api_mn_close;
  tBTA_MCE_API_MN_START api_start;
  tBTA_MCE_API_NOTIF_REG api_notif_reg;
  tBTA_MCE_API_SETFOLDER api_setfolder;
  tBTA_MCE_API_LIST api_list;
  tBTA_MCE_API_GET_MSG api_get_msg;
  tBTA_MCE_API_GET_MAS_INS_INFO api_get_mas_ins_info;
  tBTA_MCE_API_SET_STS api_set_sts;
  tBTA_MCE_API_PUSH_MSG api_push_msg;
  tBTA_MCE_SDP_EVT sdp_evt;
  tBTA_MCE_OBX_EVT obx_evt;
  tBTA_MCE_CI_WRITE_EVT ci_write;
  tBTA_MCE_CI_READ_EVT ci_read;
  tBTA_MCE_CI_OPEN_EVT ci_open;
} tBTA_MCE_DATA;


/* Message access server records of a peer's SDP database. */
/* The discovery database of a peer: room for eight full message access server records with
 * this host's record and attribute nodes. */
#define BTA_MCE_DISC_SIZE 4000
/* Sets the database up for the message access server class and the attributes read. */
BOOLEAN bta_mce_init_mas_db(tSDP_DISCOVERY_DB *p_db, UINT32 len);
/* The first record of the instance that can be reached: RFCOMM up to version 1.1, a GOEP PSM
 * after; fills psm, scn, peer_features and mas_instance_id. FALSE when none. */
BOOLEAN bta_mce_find_mas_inst(tSDP_DISCOVERY_DB *p_db, tBTA_MA_INST_ID inst_id,
                              tBTA_MCE_SDP_EVT *p_result);
/* The first four message access server records, in database order. */
void bta_mce_read_mas_recs(tSDP_DISCOVERY_DB *p_db, tBTA_MCE_DISCOVER *p_disc);

/* The application parameters of a listing request, in the order they are sent; the triplets
 * point into the request's filter and into this record. */
#define BTA_MCE_MAX_LIST_PARAMS 11
typedef struct {
  tOBX_TRIPLET triplets[BTA_MCE_MAX_LIST_PARAMS];
  UINT8 max_count[2];
  UINT8 start_offset[2];
  UINT8 param_mask[4];
} tBTA_MCE_LIST_PARAM_BUF;
/* Fills the triplets of a listing request (count and offset, and for a message listing the
 * filter's); returns how many. */
UINT8 bta_mce_list_params(tBTA_MCE_API_LIST *p_list, tBTA_MCE_LIST_PARAM_BUF *p_buf);

/* The module's entry from the system manager. */
BOOLEAN bta_mce_hdl_event(BT_HDR *p_msg);

#endif /* BTA_MCE_INT_H */
