/* The phonebook client's control blocks, messages and internal functions. */
#ifndef BTA_PBC_INT_H
#define BTA_PBC_INT_H

#include "bta/pb/bta_pbc_api.h"
#include "bta/sys/bta_obx_utl.h"
#include "gki/gki.h"
#include "stack/goep/goep_api.h"
#include "stack/obx/obx_api.h"
#include "stack/sdp/sdp_api.h"

/* Defines the message numbers, message layouts and connection blocks that carry a request from the
   API to the client's actions. A message arrives as a BT_HDR, is cast to tBTA_PBC_DATA, and the
   low byte of its event picks a row in the current state's table. The order of these events is
   therefore part of the logic: those up to BTA_PBC_RSP_TOUT_EVT match table rows, and
   BTA_PBC_OBX_CONN_RSP_EVT to BTA_PBC_OBX_SETPATH_RSP_EVT form the range whose packets are freed
   when the event is dropped. The progress of a running operation is kept in tBTA_PBC_CCB between
   messages. */
enum {
  BTA_PBC_API_OPEN_EVT = BTA_ID_PBC << 8,
  BTA_PBC_API_CLOSE_EVT,
  BTA_PBC_API_GETFILE_EVT,
  BTA_PBC_API_LISTDIR_EVT,
  BTA_PBC_API_CHDIR_EVT,
  BTA_PBC_API_AUTHRSP_EVT,
  BTA_PBC_API_ABORT_EVT,
  BTA_PBC_SDP_OK_EVT,
  BTA_PBC_SDP_FAIL_EVT,
  BTA_PBC_CI_WRITE_EVT,
  BTA_PBC_CI_OPEN_EVT,
  BTA_PBC_OBX_CONN_RSP_EVT,
  BTA_PBC_OBX_ABORT_RSP_EVT,
  BTA_PBC_OBX_TOUT_EVT,
  BTA_PBC_OBX_PASSWORD_EVT,
  BTA_PBC_OBX_CLOSE_EVT,
  BTA_PBC_OBX_GET_RSP_EVT,
  BTA_PBC_OBX_SETPATH_RSP_EVT,
  BTA_PBC_OBX_CMPL_EVT,
  BTA_PBC_CLOSE_CMPL_EVT,
  BTA_PBC_RSP_TOUT_EVT,
  BTA_PBC_API_ENABLE_EVT,
  BTA_PBC_API_DISABLE_EVT,
};
/* Gives 20 - 0 + 1 = 21 rows. Enable and disable are numbered after the last row because they
   belong to no single connection. */
#define BTA_PBC_NUM_SM_EVTS (BTA_PBC_RSP_TOUT_EVT - BTA_PBC_API_OPEN_EVT + 1)

/* States index bta_pbc_st_tbl, and bta_pbc_sm_execute takes BTA_PBC_CLOSING_ST as the highest one,
   so a new state must be added in both places. */
#define BTA_PBC_IDLE_ST 0
#define BTA_PBC_W4_CONN_ST 1
#define BTA_PBC_CONN_ST 2
#define BTA_PBC_CLOSING_ST 3

#define BTA_PBC_OP_NONE 0
#define BTA_PBC_OP_GET 1
#define BTA_PBC_OP_LIST 2
#define BTA_PBC_OP_CHDIR 3

#define BTA_PBC_TIMER_OP_STOP 0
#define BTA_PBC_TIMER_OP_ABORT 1

#define BTA_PBC_PM_BUSY BTA_OBX_PM_BUSY
#define BTA_PBC_PM_IDLE BTA_OBX_PM_IDLE

#define BTA_PBC_SERVICE_PBAP 0x100000
#define BTA_PBC_DISC_SIZE 1000
#define BTA_PBC_REQ_PKT_SIZE 660
#define BTA_PBC_MTU 8153
/* Internal failure code of a completion that no response gave. */
#define BTA_PBC_INT_FAIL OBX_RSP_FAILED

typedef struct {
  BT_HDR hdr;
  tBTA_PBC_CBACK *p_cback;
  UINT8 app_id;
  UINT32 local_features;
} tBTA_PBC_API_ENABLE;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 sec_mask;
} tBTA_PBC_API_OPEN;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
} tBTA_PBC_API_ADDR; /* close and abort */

typedef struct {
  /* Zero leaves the filter out of the request; list_start_offset and selector work the same way. */
  UINT64 filter;
  /* For a phonebook, 0 asks for its size: no file is opened and nothing is written. A vCard pull
     does not look at it. */
  UINT16 max_list_count;
  UINT16 list_start_offset;
  /* Sent when below 2, otherwise left out. */
  UINT8 format;
  BOOLEAN is_reset_miss_calls;
  UINT64 selector;
  UINT8 selector_op;
} tBTA_PBC_GET_PARAM;

typedef struct {
  /* NULL or empty means no search; more than 255 bytes makes the listing fail. */
  char *p_value;
  /* 0xFFFF leaves the parameter out, while 0 is sent as it is. */
  UINT16 max_list_count;
  UINT16 list_start_offset;
  UINT8 order;
  UINT8 attribute;
  BOOLEAN is_reset_miss_calls;
  UINT64 selector;
  UINT8 selector_op;
} tBTA_PBC_LST_PARAM;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  /* Must not be NULL. A name of exactly 32 characters is taken as a vCard's unique id. */
  char *p_rem_name;
  char *p_name;
  tBTA_PBC_GET_PARAM param;
  UINT8 obj_type;
} tBTA_PBC_API_GET;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  char *p_dir;
  tBTA_PBC_LST_PARAM param;
} tBTA_PBC_API_LIST;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  char *p_dir;
  /* 1 goes up one folder and leaves p_dir unread; other values enter p_dir. */
  UINT8 flag;
} tBTA_PBC_API_CHDIR;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 key[BTA_PBC_MAX_AUTH_KEY_SIZE];
  UINT8 key_len;
  UINT8 userid[BTA_PBC_MAX_USERID_LEN];
  UINT8 userid_len;
} tBTA_PBC_API_AUTHRSP;

typedef struct {
  BT_HDR hdr;
  UINT16 version;
  UINT16 psm;
  UINT8 scn;
  BD_ADDR bd_addr;
  BOOLEAN is_peer_features_present;
  UINT32 peer_features;
  UINT8 peer_repositories;
} tBTA_PBC_SDP_RESULT_EVT;

typedef tBTA_OBX_EVT tBTA_PBC_OBX_EVT;

typedef struct {
  BT_HDR hdr;
  UINT8 status;
  UINT32 file_size;
  int fd;
  BD_ADDR bd_addr;
} tBTA_PBC_CI_OPEN_EVT;

typedef struct {
  BT_HDR hdr;
  UINT8 status;
  int fd;
  BD_ADDR bd_addr;
} tBTA_PBC_CI_WRITE_EVT;

/* hdr.event tells which member is valid. Both SDP events are routed through sdp_result, so a
   failure message needs its bd_addr filled in as well. */
typedef union {
  BT_HDR hdr;
  tBTA_PBC_API_ENABLE api_enable;
  tBTA_PBC_API_OPEN api_open;
  tBTA_PBC_API_ADDR api_addr;
  tBTA_PBC_API_GET api_get;
  tBTA_PBC_API_LIST api_list;
  tBTA_PBC_API_CHDIR api_chdir;
  tBTA_PBC_API_AUTHRSP auth_rsp;
  tBTA_PBC_SDP_RESULT_EVT sdp_result;
  tBTA_PBC_OBX_EVT obx_evt;
  tBTA_PBC_CI_OPEN_EVT open_evt;
  tBTA_PBC_CI_WRITE_EVT write_evt;
} tBTA_PBC_DATA;

typedef tGOEP_OBX_PKT tBTA_PBC_OBX_PKT;

typedef struct {
  BOOLEAN in_use;
  /* Local file name of the running pull, allocated by bta_pbc_init_getfile and released when the
     pull completes. */
  char *p_name;
  tSDP_DISCOVERY_DB *p_db;
  /* Its p_pkt holds the unsent request while the file is being opened, and later the response
     whose body is being written. */
  tBTA_PBC_OBX_PKT obx;
  TIMER_LIST_ENT rsp_timer;
  UINT32 services;
  /* Negative when no file is open, which is how a size query is recognised when its response
     arrives. */
  int fd;
  /* 0xFFFFFFFF when the server gave no length. */
  UINT32 file_size;
  UINT16 peer_mtu;
  UINT16 sdp_service;
  BD_ADDR bd_addr;
  tOBX_HANDLE obx_handle;
  UINT8 sec_mask;
  UINT8 state;
  UINT8 obx_oper;
  UINT8 timer_oper;
  UINT8 app_id;
  UINT8 obj_type;
  BOOLEAN first_get_pkt;
  BOOLEAN cout_active;
  /* Makes the next step of a pull or listing stop instead of asking for more; cleared by
     bta_pbc_trans_cmpl. */
  BOOLEAN aborting;
  BOOLEAN req_pending;
  BOOLEAN sdp_pending;
  UINT8 pm_state;
  UINT32 peer_features;
  UINT8 peer_repositories;
  UINT8 close_status; /* reported by the close: 0, failed, or link lost */
  BOOLEAN auth_asked; /* the engine reported a challenge the user has not answered yet */
} tBTA_PBC_CCB;

typedef struct {
  tBTA_PBC_CBACK *p_cback;
  UINT32 sdp_handle;
  BOOLEAN is_enabled;
  /* While set, new opens are answered with a failure. */
  BOOLEAN disabling;
  UINT32 local_features;
  tBTA_PBC_CCB ccb[BTA_PBC_NUM_CONN];
} tBTA_PBC_CB;

extern tBTA_PBC_CB bta_pbc_cb;
extern const UINT8 bta_pbc_target[16];

BOOLEAN bta_pbc_hdl_event(BT_HDR *p_msg);
void bta_pbc_sm_execute(tBTA_PBC_CCB *p_ccb, UINT16 event, tBTA_PBC_DATA *p_data);
void bta_pbc_obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, UINT8 rsp_code,
                       tOBX_EVT_PARAM param, BT_HDR *p_pkt);
UINT8 bta_pbc_ccb_index(const tBTA_PBC_CCB *p_ccb);
tBTA_PBC_STATUS bta_pbc_convert_obx_to_pbc_status(UINT8 obx_status);
BOOLEAN bta_pbc_feature(const tBTA_PBC_CCB *p_ccb, UINT32 bit);
void bta_pbc_sm_obx(tBTA_PBC_CCB *p_ccb, UINT16 event, UINT8 rsp_code);

void bta_pbc_api_enable(tBTA_PBC_CB *p_cb, tBTA_PBC_DATA *p_data);
void bta_pbc_api_disable(tBTA_PBC_CB *p_cb, tBTA_PBC_DATA *p_data);
void bta_pbc_initialize(tBTA_PBC_CCB *p_ccb);

/* Actions, in the order of the state table's action indexes. */
void bta_pbc_init_open(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data);
void bta_pbc_start_client(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data);
void bta_pbc_stop_client(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data);
void bta_pbc_init_getfile(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data);
void bta_pbc_listdir(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data);
void bta_pbc_chdir(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data);
void bta_pbc_send_authrsp(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data);
void bta_pbc_ci_write_act(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data);
void bta_pbc_ci_open_act(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data);
void bta_pbc_obx_conn_rsp(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data);
void bta_pbc_close(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data);
void bta_pbc_obx_abort_rsp(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data);
void bta_pbc_obx_password(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data);
void bta_pbc_obx_timeout(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data);
void bta_pbc_obx_get_rsp(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data);
void bta_pbc_obx_setpath_rsp(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data);
void bta_pbc_trans_cmpl(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data);
void bta_pbc_free_db(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data);
void bta_pbc_ignore_obx(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data);
void bta_pbc_find_service(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data);
void bta_pbc_close_complete(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data);
void bta_pbc_abort(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data);
void bta_pbc_rsp_timeout(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data);

/* Takes over p_pkt, sent or not; the caller must not use it afterwards. */
void bta_pbc_send_get_req(tBTA_PBC_CCB *p_ccb, BT_HDR *p_pkt);
void bta_pbc_send_abort_req(tBTA_PBC_CCB *p_ccb);

#endif /* BTA_PBC_INT_H */
