/* The file transfer client module's control block, messages and internal functions. */
#ifndef BTA_FTC_INT_H
#define BTA_FTC_INT_H

#include "bta/fs/bta_fs_co.h"
#include "bta/ft/bta_ft_api.h"
#include "bta/ft/bta_ft_int.h"
#include "bta/sys/bta_obx_utl.h"
#include "gki/gki.h"
#include "stack/goep/goep_api.h"
#include "stack/obx/obx_api.h"
#include "stack/sdp/sdp_api.h"

/* Messages: module 9 in the high byte. */
enum {
  BTA_FTC_API_DISABLE_EVT = BTA_ID_FTC << 8,
  BTA_FTC_API_OPEN_EVT,
  BTA_FTC_API_CLOSE_EVT,
  BTA_FTC_API_PUTFILE_EVT,
  BTA_FTC_API_GETFILE_EVT,
  BTA_FTC_API_LISTDIR_EVT,
  BTA_FTC_API_CHDIR_EVT,
  BTA_FTC_API_MKDIR_EVT,
  BTA_FTC_API_REMOVE_EVT,
  BTA_FTC_API_AUTHRSP_EVT,
  BTA_FTC_API_ABORT_EVT,
  BTA_FTC_API_ACTION_EVT,
  BTA_FTC_OBX_ACTION_RSP_EVT,
  BTA_FTC_CI_SESSION_EVT,
  BTA_FTC_SDP_OK_EVT,
  BTA_FTC_SDP_FAIL_EVT,
  BTA_FTC_SDP_NEXT_EVT,
  BTA_FTC_CI_WRITE_EVT,
  BTA_FTC_CI_READ_EVT,
  BTA_FTC_CI_OPEN_EVT,
  BTA_FTC_OBX_CONN_RSP_EVT,
  BTA_FTC_OBX_ABORT_RSP_EVT,
  BTA_FTC_OBX_TOUT_EVT,
  BTA_FTC_OBX_PASSWORD_EVT,
  BTA_FTC_OBX_CLOSE_EVT,
  BTA_FTC_OBX_PUT_RSP_EVT,
  BTA_FTC_OBX_GET_RSP_EVT,
  BTA_FTC_OBX_SETPATH_RSP_EVT,
  BTA_FTC_OBX_CMPL_EVT,
  BTA_FTC_CLOSE_CMPL_EVT,
  BTA_FTC_DISABLE_CMPL_EVT,
  BTA_FTC_RSP_TOUT_EVT,
  BTA_FTC_API_ENABLE_EVT,
};
#define BTA_FTC_NUM_SM_EVTS (BTA_FTC_RSP_TOUT_EVT - BTA_FTC_API_DISABLE_EVT + 1)

/* States. */
typedef UINT8 tBTA_FTC_STATE;
#define BTA_FTC_IDLE_ST 0
#define BTA_FTC_W4_CONN_ST 1
#define BTA_FTC_CONN_ST 2
#define BTA_FTC_SUSPENDING_ST 3
#define BTA_FTC_CLOSING_ST 4

/* Operations. */
#define BTA_FTC_OP_NONE 0
#define BTA_FTC_OP_GET 1
#define BTA_FTC_OP_PUT 2
#define BTA_FTC_OP_DELETE 3
#define BTA_FTC_OP_LIST 4
#define BTA_FTC_OP_MKDIR 5
#define BTA_FTC_OP_CHDIR 6
#define BTA_FTC_OP_COPY 7
#define BTA_FTC_OP_MOVE 8
#define BTA_FTC_OP_PERMISSION 9

/* What rsp_timer guards. */
#define BTA_FTC_TIMER_OP_STOP 0
#define BTA_FTC_TIMER_OP_ABORT 1
#define BTA_FTC_TIMER_OP_SUSPEND 2

/* Abort bits; the abort is finished at BTA_FTC_ABORT_COMPLETED. */
#define BTA_FTC_ABORT_REQ_NOT_SENT 0x1
#define BTA_FTC_ABORT_REQ_SENT 0x2
#define BTA_FTC_ABORT_RSP_RCVD 0x4
#define BTA_FTC_ABORT_COUT_DONE 0x8
#define BTA_FTC_ABORT_COMPLETED \
  (BTA_FTC_ABORT_REQ_SENT | BTA_FTC_ABORT_RSP_RCVD | BTA_FTC_ABORT_COUT_DONE)

#define BTA_FTC_PM_BUSY BTA_OBX_PM_BUSY
#define BTA_FTC_PM_IDLE BTA_OBX_PM_IDLE

#define BTA_FTC_LEN_UNKNOWN 0xFFFFFFFF
/* Size asked for request packets without body data. */
#define BTA_FTC_REQ_PKT_SIZE 660
/* Size of the discovery database. */
#define BTA_FTC_DISC_SIZE 2000

/* Actions on a remote object. */
#define BTA_FTC_ACT_COPY 0
#define BTA_FTC_ACT_MOVE 1
#define BTA_FTC_ACT_PERMISSION 2

typedef struct {
  BT_HDR hdr;
  tBTA_FTC_CBACK *p_cback;
  UINT8 app_id;
} tBTA_FTC_API_ENABLE;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  tBTA_SERVICE_MASK services;
  tBTA_SEC sec_mask;
  BOOLEAN srm;
  UINT32 nonce;
} tBTA_FTC_API_OPEN;

typedef struct {
  BT_HDR hdr;
  BOOLEAN suspend;
} tBTA_FTC_API_CLOSE;

/* Strings are copied behind the record in the same buffer. */
typedef struct {
  BT_HDR hdr;
  char *p_name;
  BOOLEAN has_param;
  tBTA_FTC_PARAM param;
} tBTA_FTC_API_PUT;

typedef struct {
  BT_HDR hdr;
  char *p_rem_name;
  char *p_name;
  tBTA_FTC_TYPE obj_type;
  tBTA_FTC_GET_PARAM param;
} tBTA_FTC_API_GET;

typedef struct {
  BT_HDR hdr;
  char *p_dir;
  UINT8 flag;
} tBTA_FTC_API_CHDIR;

typedef struct {
  BT_HDR hdr;
  char *p_dir;
} tBTA_FTC_API_MKDIR;

typedef struct {
  BT_HDR hdr;
  char *p_name;
} tBTA_FTC_API_REMOVE;

typedef struct {
  BT_HDR hdr;
  char *p_dir;
  tBTA_FTC_LST_PARAM *p_param; /* card listings only; points behind the record */
  tBTA_FTC_LST_PARAM param;
} tBTA_FTC_API_LIST;

typedef struct {
  BT_HDR hdr;
  UINT8 key[BTA_FTC_MAX_AUTH_KEY_SIZE];
  UINT8 key_len;
  UINT8 userid[BTA_FTC_MAX_USERID_LEN];
  UINT8 userid_len;
} tBTA_FTC_API_AUTHRSP;

typedef struct {
  BT_HDR hdr;
  UINT8 action;
  char *p_src;
  char *p_dest;
  UINT8 permission[3];
} tBTA_FTC_API_ACTION;

typedef struct {
  BT_HDR hdr;
  UINT8 scn;
  UINT16 psm;
  UINT16 version;
} tBTA_FTC_SDP_OK_EVT;

typedef tBTA_OBX_EVT tBTA_FTC_OBX_EVT;

typedef union {
  BT_HDR hdr;
  tBTA_FTC_API_ENABLE api_enable;
  tBTA_FTC_API_OPEN api_open;
  tBTA_FTC_API_CLOSE api_close;
  tBTA_FTC_API_PUT api_put;
  tBTA_FTC_API_GET api_get;
  tBTA_FTC_API_CHDIR api_chdir;
  tBTA_FTC_API_MKDIR api_mkdir;
  tBTA_FTC_API_REMOVE api_remove;
  tBTA_FTC_API_LIST api_list;
  tBTA_FTC_API_AUTHRSP auth_rsp;
  tBTA_FTC_API_ACTION api_action;
  tBTA_FTC_SDP_OK_EVT sdp_ok;
  tBTA_FTC_OBX_EVT obx_evt;
  tBTA_FS_CI_OPEN_EVT open_evt;
  tBTA_FS_CI_READ_EVT read_evt;
  tBTA_FS_CI_WRITE_EVT write_evt;
  tBTA_FS_CI_RESUME_EVT resume_evt;
} tBTA_FTC_DATA;

typedef tGOEP_OBX_PKT tBTA_FTC_OBX_PKT;

typedef struct {
  tBTA_FTC_CBACK *p_cback;
  char *p_name;     /* local file of a get or put; a get's temporary file follows it */
  char *p_tmp_name; /* in the p_name buffer */
  tSDP_DISCOVERY_DB *p_db;
  UINT32 sdp_handle;
  tBTA_FTC_OBX_PKT obx;
  TIMER_LIST_ENT rsp_timer;
  tBTA_SERVICE_MASK services;
  int fd;
  UINT32 file_size;
  UINT8 *p_sess_info;
  UINT16 peer_mtu;
  UINT16 sdp_service;
  BD_ADDR bd_addr;
  tOBX_HANDLE obx_handle;
  tBTA_SEC sec_mask;
  tBTA_FTC_STATE state;
  UINT8 obx_oper;
  UINT8 timer_oper;
  UINT8 app_id;
  tBTA_FTC_TYPE obj_type;
  BOOLEAN first_req_pkt;
  BOOLEAN tmp_made; /* a get created its temporary file */
  BOOLEAN cout_active;
  BOOLEAN disabling;
  UINT8 aborting;
  BOOLEAN int_abort;
  BOOLEAN is_enabled;
  BOOLEAN req_pending;
  BOOLEAN sdp_pending;
  UINT8 bic_handle;
  tBIP_IMAGING_CAPS *p_caps;  /* the responder's capabilities, owned here once received */
  tBIP_IMG_HDL_STR img_hdl;   /* the image whose thumbnail is wanted; empty: none */
  BOOLEAN bic_abort_owed;     /* an abort of the imaging connection waits for a buffer */
  tBTA_FTC_PB_PARAM pb_param; /* read from the first response of a phonebook operation */
  BOOLEAN pb_param_pending;   /* ... and not yet reported with a listing */
  UINT8 scn;
  UINT16 version;
  UINT16 psm;
  UINT32 nonce;
  BOOLEAN srm;
  BOOLEAN suspending;
  tBTA_FTC_STATUS status;
  UINT8 pm_state;
  UINT8 sess_info[OBX_SESSION_INFO_SIZE];
  /* An enable that arrived while a disable was finishing: run once the disable is done. */
  BOOLEAN reenable;
  tBTA_FTC_CBACK *p_reenable_cback;
  UINT8 reenable_app_id;
  /* The engine reported a challenge the user has not answered yet. */
  BOOLEAN auth_asked;
} tBTA_FTC_CB;

extern tBTA_FTC_CB bta_ftc_cb;

/* Folder Browsing and phonebook targets. */
extern const UINT8 bta_ftc_ftp_target[16];
extern const UINT8 bta_ftc_pbap_target[16];

BOOLEAN bta_ftc_hdl_event(BT_HDR *p_msg);
void bta_ftc_sm_execute(tBTA_FTC_CB *p_cb, UINT16 event, tBTA_FTC_DATA *p_data);
void bta_ftc_obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, UINT8 rsp_code,
                       tOBX_EVT_PARAM param, BT_HDR *p_pkt);

/* Actions, in the order of the action table. */
void bta_ftc_init_open(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_start_client(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_stop_client(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_init_getfile(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_init_putfile(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_listdir(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_chdir(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_mkdir(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_remove(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_send_authrsp(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_ci_write(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_ci_read(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_ci_open(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_ci_resume(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_obx_sess_rsp(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_obx_get_srm_rsp(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_ci_write_srm(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_suspended(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_obx_conn_rsp(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_close(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_open_fail(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_obx_abort_rsp(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_obx_password(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_obx_timeout(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_obx_put_rsp(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_obx_get_rsp(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_obx_setpath_rsp(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_trans_cmpl(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_free_db(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_ignore_obx(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_find_service(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_initialize(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_close_complete(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_bic_put(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_bic_abort(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_set_disable(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_abort(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_api_action(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_obx_action_rsp(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_rsp_timeout(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);

/* Helpers. */
void bta_ftc_api_enable(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
tBTA_FTC_STATUS bta_ftc_convert_obx_to_ftc_status(tOBX_STATUS obx_status);
UINT8 bta_ftc_send_get_req(tBTA_FTC_CB *p_cb);
void bta_ftc_send_abort_req(tBTA_FTC_CB *p_cb);
void bta_ftc_proc_get_rsp(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_cont_put_file(tBTA_FTC_CB *p_cb, BOOLEAN first_pkt);
void bta_ftc_get_listing(tBTA_FTC_CB *p_cb, const char *p_name, const tBTA_FTC_LST_PARAM *p_param);
/* Phonebook connections: the application parameters of a pull or a card listing (FALSE when
 * they do not fit the packet), and those of a response. */
BOOLEAN bta_ftc_add_pull_params(BT_HDR *p_pkt, tBTA_FTC_TYPE obj_type,
                                const tBTA_FTC_GET_PARAM *p_param);
BOOLEAN bta_ftc_add_list_params(BT_HDR *p_pkt, const tBTA_FTC_LST_PARAM *p_param);
void bta_ftc_proc_pbap_param(tBTA_FTC_PB_PARAM *p_param, BT_HDR *p_pkt);

/* The imaging hooks, reached through bta_ft_cfg.p_bi_action. */
#define BTA_FTC_BI_REGISTER_IDX 0
#define BTA_FTC_BI_DEREGISTER_IDX 1
#define BTA_FTC_BI_AUTHRSP_IDX 2
#define BTA_FTC_BI_FREEXML_IDX 3
#define BTA_FTC_BI_PUT_IDX 4
#define BTA_FTC_BI_ABORT_IDX 5
#define BTA_FTC_BI_NUM 6
typedef void (*tBTA_FTC_BI_ACT)(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
struct tBTA_FTC_BI_TBL {
  tBTA_FTC_BI_ACT act[BTA_FTC_BI_NUM];
};
extern const tBTA_FTC_BI_TBL bta_ftc_bi_action;
/* Runs an imaging hook; FALSE when there are none. */
BOOLEAN bta_ftc_bi_hook(UINT8 idx, tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_bic_register(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_bic_deregister(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_bic_authrsp(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_bic_freexml(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_bic_putact(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_bic_abortact(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);
void bta_ftc_bic_cback(tBTA_BIC_EVT event, UINT8 handle, tBTA_BIC *p_data);
void bta_ftc_proc_list_data(tBTA_FTC_CB *p_cb, tBTA_FTC_OBX_EVT *p_evt);
void bta_ftc_listing_err(BT_HDR **pp_pkt, tBTA_FTC_STATUS status);
void bta_ftc_obx_cmpl(tBTA_FTC_CB *p_cb, UINT8 rsp_code);
/* The phonebook client record made at enable and removed at disable. */
void bta_ftc_sdp_register(tBTA_FTC_CB *p_cb);
void bta_ftc_sdp_deregister(tBTA_FTC_CB *p_cb);

#endif /* BTA_FTC_INT_H */
