/* Message access client: the module's messages, control blocks and internal routines. */
#ifndef BTA_MCE_INT_H
#define BTA_MCE_INT_H

#include "bta/ma/bta_mce_api.h"
#include "bta/sys/bta_obx_utl.h"
#include "bta/sys/bta_sys.h"
#include "stack/obx/obx_api.h"
#include "bta/sys/bta_sdp_search.h"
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
  tBTA_SDP_SEARCH_ID search_id; /* the device's search that answers it */
} tBTA_MCE_SDP_EVT;

typedef tBTA_OBX_EVT tBTA_MCE_OBX_EVT;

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
/* The class and attributes a search of message access records asks for. */
void bta_mce_mas_filter(tBT_UUID *p_uuid, UINT16 **pp_attrs, UINT16 *p_num_attrs);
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


/* ---- control blocks ---- */

/* Instance machine states. */
enum { BTA_MCE_MA_IDLE_ST, BTA_MCE_MA_W4_CONN_ST, BTA_MCE_MA_CONN_ST, BTA_MCE_MA_CLOSING_ST };
typedef UINT8 tBTA_MCE_MA_STATE;

/* Notification session states. */
enum { BTA_MCE_MN_IDLE_ST, BTA_MCE_MN_LISTEN_ST, BTA_MCE_MN_CONN_ST, BTA_MCE_MN_CLOSING_ST };
typedef UINT8 tBTA_MCE_MN_STATE;

/* The operation running on a session. */
#define BTA_MCE_OP_NONE 0
#define BTA_MCE_OP_GET_MSG 1
#define BTA_MCE_OP_PUSH_MSG 2
#define BTA_MCE_OP_GET_FOLDER_LIST 3
#define BTA_MCE_OP_GET_MSG_LIST 4
#define BTA_MCE_OP_CHDIR 5
#define BTA_MCE_OP_NOTIF_REG 7
#define BTA_MCE_OP_SET_MSG_STATUS 8
#define BTA_MCE_OP_UPD_INBOX 9
#define BTA_MCE_OP_GET_MAS_INS_INFO 10

/* Abort progress: wanted, request sent, response seen while a call-out is busy, call-out
 * answered; 0x0E is an abort complete. */
#define BTA_MCE_ABORT_REQ_NOT_SENT 0x01
#define BTA_MCE_ABORT_REQ_SENT 0x02
#define BTA_MCE_ABORT_RSP_RCVD 0x04
#define BTA_MCE_ABORT_COUT_DONE 0x08
#define BTA_MCE_ABORT_COMPLETED 0x0E

/* What the response timer guards. */
#define BTA_MCE_TIMER_OP_STOP 0
#define BTA_MCE_TIMER_OP_ABORT 1
#define BTA_MCE_RSP_TOUT_MS 2000

/* Packet sizes: connect, requests, push bodies. */
#define BTA_MCE_CONN_MTU 8153
#define BTA_MCE_REQ_PKT_SIZE 660
#define BTA_MCE_PUSH_PKT_SIZE 8192

/* Text of a pushed message's handle as the peer names it: 16 hexadecimal digits. */
#define BTA_MCE_HDL_STR_LEN 16

typedef struct {
  BT_HDR *p_pkt;
  UINT8 *p_start;
  UINT16 offset;
  UINT16 bytes_left;
  BOOLEAN final_pkt;
} tBTA_MCE_OBX_PKT;

typedef struct {
  tBTA_MA_STATUS status;
  int fd;
  UINT32 file_size;
  char *p_msg_name;
  char *p_folder;
  tBTA_MA_MSG_HANDLE msg_handle;
  char msg_hdl_str[BTA_MCE_HDL_STR_LEN + 1];
  tOBX_HANDLE obx_handle;
  tBTA_MCE_OBX_PKT obx;
  TIMER_LIST_ENT rsp_timer;
  tBTA_MCE_MA_STATE ma_state;
  tBTA_MA_PUSH_MSG_PARAM push_param;
  UINT8 obx_oper;
  UINT8 timer_oper;
  BOOLEAN first_req_pkt;
  tBTA_MA_FRAC_DELIVER frac_deliver;
  BOOLEAN cout_active;
  UINT8 aborting;
  BOOLEAN int_abort;
  UINT32 obj_size;
  tBTA_MA_FRAC_REQ frac_req;
  BOOLEAN req_pending;
  tBTA_MA_INST_ID inst_id;
  char mas_ins_info[BTA_MCE_MAS_INS_INFO_LEN];
  BOOLEAN in_use;
  UINT32 mce_peer_features;
  BOOLEAN sdp_pending;
  BOOLEAN is_opening;
  BOOLEAN counted; /* this session counts in its device's active_count */
} tBTA_MCE_INST_CB;

typedef struct {
  UINT8 status;
  /* The search of the peer's records; its database is kept for the peer's further instances
   * while a session of the peer is up. */
  tBTA_SDP_SEARCH disc;
  tBTA_MA_INST_ID sdp_inst_id;
  UINT8 sec_mask;
  UINT16 peer_mtu;
  BOOLEAN sdp_pending;
  /* The search sdp_pending names has ended (sdp_ok: it succeeded); its results may still be on
   * their way, and an instance opened meanwhile is answered from its database. */
  BOOLEAN sdp_ended;
  BOOLEAN sdp_ok;
  BD_ADDR bd_addr;
  BOOLEAN in_use;
  char *p_devname;
  tBTA_MCE_INST_CB icb[BTA_MCE_MAX_INST];
  UINT8 active_count;
  tBTA_MA_INST_ID get_mas_inst_id;
} tBTA_MCE_MA_CB;

typedef struct {
  tBTA_MCE_MN_STATE mn_state;
  UINT16 mn_peer_mtu;
  UINT8 mn_oper;
  BOOLEAN mn_rcv_inst_id;
  UINT8 mn_inst_id;
  char *p_devname;
  tOBX_HANDLE obx_handle;
  BD_ADDR bd_addr;
  BOOLEAN in_use;
} tBTA_MCE_MN_CB;

#define BTA_MCE_PM_BUSY 0
#define BTA_MCE_PM_IDLE 1
typedef struct {
  UINT8 pm_state;
  BOOLEAN in_use;
  BD_ADDR bd_addr;
  BOOLEAN opened;
  BOOLEAN busy;
} tBTA_MCE_PM_CB;

typedef struct {
  tBTA_MCE_MA_CB ccb[BTA_MCE_MAX_DEV];
  tBTA_MCE_MN_CB scb[BTA_MCE_MAX_MN_SESS];
  tBTA_MCE_PM_CB pcb[BTA_MCE_MAX_DEV];
  tBTA_MCE_CBACK *p_cback;
  tBTA_SDP_SEARCH dis_search; /* the stand-alone discovery's search */
  BD_ADDR api_dis_bd_addr;
  UINT8 app_id;
  BOOLEAN is_enabled;
  BOOLEAN disabling;
  BOOLEAN mn_started;
  tOBX_HANDLE mn_obx_handle;
  UINT32 mn_sdp_handle;
  UINT8 mn_scn;
  UINT16 mn_psm;
  tBTA_MA_SUPPORTED_FEATURES mce_local_features;
} tBTA_MCE_CB;

extern tBTA_MCE_CB bta_mce_cb;

/* ---- machines ---- */
void bta_mce_ma_sm_execute(UINT8 ccb_idx, UINT8 icb_idx, UINT16 event, tBTA_MCE_DATA *p_data);
void bta_mce_mn_sm_execute(UINT8 scb_idx, UINT16 event, tBTA_MCE_DATA *p_data);
/* Runs an event that carries only an OBEX response code on an instance. */
void bta_mce_ma_sm_obx(UINT8 ccb_idx, UINT8 icb_idx, UINT16 event, UINT8 rsp_code);

/* Instance actions: the connection (bta_mce_act.cc). */
void bta_mce_ma_init_sdp(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data);
void bta_mce_ma_start_client(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data);
void bta_mce_ma_stop_client(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data);
void bta_mce_ma_obx_conn_rsp(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data);
void bta_mce_ma_close(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data);
void bta_mce_ma_abort(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data);
void bta_mce_ma_close_compl(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data);
void bta_mce_ma_ignore_obx(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data);
void bta_mce_ma_free_db(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data);
void bta_mce_ma_rsp_tout(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data);
void bta_mce_obx_abort_rsp(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data);
/* Instance actions: the operations (bta_mce_utils.cc). */
void bta_mce_ma_push_msg(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data);
void bta_mce_ma_put_rsp(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data);
void bta_mce_ma_notif_reg(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data);
void bta_mce_ma_upd_inbox(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data);
void bta_mce_ma_chdir(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data);
void bta_mce_ma_list(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data);
void bta_mce_ma_get_msg(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data);
void bta_mce_ma_get_mas_ins_info(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data);
void bta_mce_ma_set_sts(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data);
void bta_mce_ma_trans_cmpl(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data);
void bta_mce_ma_ci_write(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data);
void bta_mce_ma_ci_read(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data);
void bta_mce_ma_ci_open(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data);
void bta_mce_ma_obx_setpath_rsp(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data);
void bta_mce_ma_obx_get_rsp(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data);

/* Shared helpers. */
void bta_mce_free_pkt(BT_HDR **pp_pkt);
void bta_mce_send_abort_req(tBTA_MCE_INST_CB *p_icb);
/* Frees the pending packet and the push buffers and clears the operation's state. */
void bta_mce_reset_icb(tBTA_MCE_INST_CB *p_icb);
void bta_mce_send_ma_open_evt(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MA_STATUS status);
void bta_mce_disable_complete(void);
void bta_mce_discover(tBTA_MCE_DATA *p_data);
void bta_mce_pm_conn_open(BD_ADDR bd_addr);
void bta_mce_pm_conn_close(BD_ADDR bd_addr);
tBTA_MCE_PM_CB *bta_mce_get_pm_cb(const BD_ADDR bd_addr);
tBTA_MCE_MA_CB *bta_mce_get_ma_cb_using_bd_addr(const BD_ADDR bd_addr);
tBTA_MA_STATUS bta_mce_convert_obx_to_status(UINT8 rsp_code);
/* Answers a request on a session that is not open with its event, failed. */
void bta_mce_refuse_api(tBTA_MCE_DATA *p_data);
void bta_mce_ma_obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, UINT8 rsp_code,
                          tOBX_EVT_PARAM param, BT_HDR *p_pkt);

/* Notification server (bta_mce_mn.cc). */
void bta_mce_mn_start_service(tBTA_MCE_CB *p_cb, tBTA_MCE_DATA *p_data);
void bta_mce_mn_disable(tBTA_MCE_CB *p_cb, tBTA_MCE_DATA *p_data);
BOOLEAN bta_mce_find_mn_cb_index(tBTA_MCE_DATA *p_msg, UINT8 *p_scb_idx);
BOOLEAN bta_mce_find_obx_handle_match_mn_cb_index(tOBX_HANDLE handle, UINT8 *p_scb_idx);
void bta_mce_mn_update_pm_state(tBTA_MCE_CB *p_cb, UINT8 scb_idx);
void bta_mce_mn_obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, tOBX_EVT_PARAM param,
                          BT_HDR *p_pkt);

/* The module's entry from the system manager. */
BOOLEAN bta_mce_hdl_event(BT_HDR *p_msg);

#endif /* BTA_MCE_INT_H */
