/* The file transfer server module's control block, messages and internal functions. */
#ifndef BTA_FTS_INT_H
#define BTA_FTS_INT_H

#include "bta/fs/bta_fs_co.h"
#include "bta/ft/bta_ft_api.h"
#include "bta/ft/bta_ft_int.h"
#include "bta/sys/bta_obx_utl.h"
#include "stack/goep/goep_api.h"
#include "stack/obx/obx_api.h"

/* Messages: module 8 in the high byte. */
enum {
  /* The low byte of an event is its row in the state tables of bta_fts_main.cc: with module 8,
     BTA_FTS_API_DISABLE_EVT is 0x0800 and row 0, BTA_FTS_OBX_CONN_EVT is 0x0808 and row 8. A new
     state machine event needs a row at the same place in the five tables and a name in
     bta_fts_evt_code. */
  BTA_FTS_API_DISABLE_EVT = BTA_ID_FTS << 8,
  BTA_FTS_API_AUTHRSP_EVT,
  BTA_FTS_API_ACCESSRSP_EVT,
  BTA_FTS_API_CLOSE_EVT,
  BTA_FTS_CI_WRITE_EVT,
  BTA_FTS_CI_READ_EVT,
  BTA_FTS_CI_OPEN_EVT,
  BTA_FTS_CI_DIRENTRY_EVT,
  BTA_FTS_OBX_CONN_EVT,
  BTA_FTS_OBX_DISC_EVT,
  BTA_FTS_OBX_ABORT_EVT,
  BTA_FTS_OBX_PASSWORD_EVT,
  BTA_FTS_OBX_CLOSE_EVT,
  BTA_FTS_OBX_PUT_EVT,
  BTA_FTS_OBX_GET_EVT,
  BTA_FTS_OBX_SETPATH_EVT,
  BTA_FTS_CI_SESSION_EVT,
  BTA_FTS_OBX_ACTION_EVT,
  BTA_FTS_APPL_TOUT_EVT,
  BTA_FTS_DISC_ERR_EVT,
  BTA_FTS_GASP_ERR_EVT,
  BTA_FTS_CLOSE_CMPL_EVT,
  BTA_FTS_DISABLE_CMPL_EVT,
  /* Placed after the last state machine event, so it has no table row: bta_fts_hdl_event passes it
     straight to bta_fts_api_enable. */
  BTA_FTS_API_ENABLE_EVT,
};
/* Rows in a state table: 22 - 0 + 1 = 23, the enable event left out. */
#define BTA_FTS_NUM_SM_EVTS (BTA_FTS_DISABLE_CMPL_EVT - BTA_FTS_API_DISABLE_EVT + 1)

/* States. */
typedef UINT8 tBTA_FTS_STATE;
/* State values index bta_fts_st_tbl, so their numbers must follow the order of its tables. */
#define BTA_FTS_IDLE_ST 0
#define BTA_FTS_LISTEN_ST 1
#define BTA_FTS_W4_AUTH_ST 2
#define BTA_FTS_CONN_ST 3
#define BTA_FTS_CLOSING_ST 4

/* Operation in progress. */
#define BTA_FTS_OP_NONE 0
#define BTA_FTS_OP_LISTING 1
#define BTA_FTS_OP_GET_FILE 2
#define BTA_FTS_OP_PUT_FILE 3
/* A flag added to an operation: 0x12 is a resumed file GET, and masking with ~0x10 gives back 2.
   The GET, PUT and ABORT handlers mask it off before they compare. */
#define BTA_FTS_OP_RESUMED 0x10

/* Power-management report last made. */
#define BTA_FTS_PM_BUSY BTA_OBX_PM_BUSY
#define BTA_FTS_PM_IDLE BTA_OBX_PM_IDLE

/* Reported size of an object whose length is not known. */
#define BTA_FTS_LEN_UNKNOWN 0xFFFFFFFF

/* The header comes first so that the record can travel as a plain BT_HDR message and be cast back. */
typedef struct {
  BT_HDR hdr;
  tBTA_FTS_CBACK *p_cback;
  char servicename[BTA_FTS_SERVICE_NAME_LEN + 1];
  char *p_root_path; /* in the same buffer, after the record */
  UINT8 realm[BTA_FTS_MAX_REALM_LEN];
  /* The realm array has no spare byte for a terminator, so this count gives its length. */
  UINT8 realm_len;
  UINT8 sec_mask;
  UINT8 app_id;
  BOOLEAN auth_enabled;
} tBTA_FTS_API_ENABLE;

typedef tBTA_OBX_API_AUTHRSP tBTA_FTS_API_AUTHRSP;
/* The answer record's arrays are sized by the shared OBEX limits; if this module's own limits
   drift from them, the build stops here. */
static_assert(BTA_FTS_MAX_AUTH_KEY_SIZE == BTA_OBX_MAX_AUTH_KEY_SIZE &&
                  BTA_FTS_MAX_USERID_LEN == BTA_OBX_MAX_USERID_LEN,
              "the answer's key and user id rooms");

typedef tBTA_OBX_API_ACCESSRSP tBTA_FTS_API_ACCESSRSP;

typedef tBTA_OBX_EVT tBTA_FTS_OBX_EVENT;

/* The event code in the header tells which member may be read. */
typedef union {
  BT_HDR hdr;
  tBTA_FTS_API_ENABLE api_enable;
  tBTA_FTS_API_AUTHRSP auth_rsp;
  tBTA_FTS_API_ACCESSRSP access_rsp;
  tBTA_FTS_OBX_EVENT obx_evt;
  tBTA_FS_CI_OPEN_EVT open_evt;
  tBTA_FS_CI_READ_EVT read_evt;
  tBTA_FS_CI_WRITE_EVT write_evt;
  tBTA_FS_CI_GETDIR_EVT getdir_evt;
  tBTA_FS_CI_RESUME_EVT resume_evt;
} tBTA_FTS_DATA;

typedef tGOEP_OBX_PKT tBTA_FTS_OBX_PKT;

/* Listing position kept between GETs, because one folder may take several packets. */
typedef struct {
  tBTA_FS_DIRENTRY *p_entry; /* followed in the same buffer by its name buffer */
  BOOLEAN is_root;
  UINT16 sent; /* bytes of the entry's line that earlier packets took */
} tBTA_FTS_DIRLIST;

typedef struct {
  tBTA_FTS_CBACK *p_cback;
  /* The name, destination, path and new-file buffers belong to the request in progress;
     bta_fts_free_names releases the four together when it ends. */
  char *p_name;
  char *p_dest;
  char *p_path;
  char *p_new; /* a PUT: the new file the object is received into, beside p_path */
  char *p_rootpath;
  /* Peer names are joined to this folder; bta_fts_chdir keeps it from rising above p_rootpath. */
  char *p_workdir;
  /* While a packet is held here a part is still in work: a further GET of the same transfer is
     ignored, a further PUT refused. */
  tBTA_FTS_OBX_PKT obx;
  tBTA_FTS_DIRLIST dir;
  UINT32 sdp_handle;
  /* BTA_FTS_LEN_UNKNOWN when the peer sent no Length header, and again once a transfer has ended. */
  UINT32 file_length;
  UINT8 sess_id[16];
  /* Holds -1 when no file is open. */
  int fd;
  BD_ADDR bd_addr;
  tOBX_HANDLE obx_handle;
  UINT16 peer_mtu;
  UINT16 psm;
  UINT8 perms[3];
  UINT8 scn;
  tBTA_FTS_STATE state;
  UINT8 obx_oper;
  UINT8 app_id;
  BOOLEAN auth_enabled;
  /* Set before a read, write or directory call whose answer comes back as a message. */
  BOOLEAN cout_active;
  /* The operation put to the owner; until it is BTA_FT_OPER_NONE again, a new request is answered
     with a bad request. */
  tBTA_FT_OPER acc_active;
  tBTA_OBX_ASKS asks; /* answers the owner owes, the waiting ask's among them */
  /* Makes bta_fts_clean_getput leave a partly received file in place. */
  BOOLEAN suspending;
  UINT8 resume_ssn;
  BOOLEAN disabling;
  UINT8 pm_state;
} tBTA_FTS_CB;

extern tBTA_FTS_CB bta_fts_cb;

/* Folder Browsing target of the OBEX server. */
extern const UINT8 bta_fts_target[16];

/* A name read from a request. */
typedef UINT8 tBTA_FTS_NAME;
/* Absent and bad are kept apart because a listing without a name means the working folder, while
   one with a bad name is refused. */
#define BTA_FTS_NAME_ABSENT 0
#define BTA_FTS_NAME_OK 1
#define BTA_FTS_NAME_BAD 2

BOOLEAN bta_fts_hdl_event(BT_HDR *p_msg);
void bta_fts_sm_execute(tBTA_FTS_CB *p_cb, UINT16 event, tBTA_FTS_DATA *p_data);
void bta_fts_obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, tOBX_EVT_PARAM param,
                       BT_HDR *p_pkt);

/* Actions, in the order of the state table's action indexes. */
void bta_fts_api_disable(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data);
void bta_fts_api_authrsp(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data);
void bta_fts_api_accessrsp(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data);
void bta_fts_api_close(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data);
void bta_fts_ci_write(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data);
void bta_fts_ci_read(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data);
void bta_fts_ci_open(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data);
void bta_fts_ci_direntry(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data);
void bta_fts_obx_connect(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data);
void bta_fts_obx_disc(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data);
void bta_fts_obx_close(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data);
void bta_fts_obx_abort(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data);
void bta_fts_obx_password(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data);
void bta_fts_obx_put(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data);
void bta_fts_obx_get(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data);
void bta_fts_obx_setpath(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data);
void bta_fts_ci_resume(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data);
void bta_fts_obx_action(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data);
void bta_fts_session_req(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data);
void bta_fts_appl_tout(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data);
void bta_fts_conn_err_rsp(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data);
void bta_fts_disc_err_rsp(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data);
void bta_fts_gasp_err_rsp(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data);
void bta_fts_close_complete(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data);
void bta_fts_disable_cmpl(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data);
void bta_fts_discard_data(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data);

void bta_fts_api_enable(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data);
void bta_fts_sdp_register(tBTA_FTS_CB *p_cb, char *p_service_name);
void bta_fts_disable_cleanup(tBTA_FTS_CB *p_cb);
/* The caller leaves p_path, and for a PUT the request packet, in the control block until the
   answer comes. */
void bta_fts_req_app_access(tBTA_FT_OPER oper, tBTA_FTS_CB *p_cb);
/* The waiting request of `oper` decided: allowed (a PUT's path taken from `p_name`, an empty
 * one keeping its own) or forbidden. */
void bta_fts_access_decide(tBTA_FTS_CB *p_cb, tBTA_FT_OPER oper, BOOLEAN allow, const char *p_name);

/* Requests and their pieces. */
tBTA_FTS_NAME bta_fts_read_name(BT_HDR *p_pkt, UINT8 hi, char *p_buf, BOOLEAN is_dest);
BOOLEAN bta_fts_join(char *p_out, UINT16 out_size, const char *p_folder, const char *p_name);
BOOLEAN bta_fts_in_root(tBTA_FTS_CB *p_cb, const char *p_path);
void bta_fts_free_names(tBTA_FTS_CB *p_cb);
void bta_fts_getdirlist(char *p_name);
UINT8 bta_fts_add_list_entry(void);
void bta_fts_end_of_list(UINT8 rsp_code);
void bta_fts_clean_list(tBTA_FTS_CB *p_cb);
void bta_fts_proc_get_file(char *p_name);
void bta_fts_proc_put_file(BT_HDR *p_pkt, char *p_name, BOOLEAN final_pkt, UINT8 oper);
void bta_fts_get_file_rsp(UINT8 rsp_code, UINT16 num_read);
void bta_fts_put_file_rsp(UINT8 rsp_code, UINT16 num_written);
void bta_fts_clean_getput(tBTA_FTS_CB *p_cb, BOOLEAN is_aborted);
void bta_fts_finish_transfer(tBTA_FTS_CB *p_cb);
void bta_fts_delete(tBTA_FTS_OBX_EVENT *p_evt, const char *p_name);
/* When *p_op comes back set, the returned code is not sent and the operation goes to the owner
   first. */
UINT8 bta_fts_chdir(BT_HDR *p_pkt, BOOLEAN backup_flag, tBTA_FT_OPER *p_op);
UINT8 bta_fts_mkdir(BT_HDR *p_pkt, tBTA_FT_OPER *p_op);

#endif /* BTA_FTS_INT_H */
