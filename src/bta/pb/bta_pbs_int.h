/* The phonebook server's control block, messages and internal functions. */
#ifndef BTA_PBS_INT_H
#define BTA_PBS_INT_H

#include "bta/fs/bta_fs_co.h"
#include "bta/pb/bta_pbs_api.h"
#include "bta/sys/bta_obx_utl.h"
#include "stack/goep/goep_api.h"
#include "stack/obx/obx_api.h"

/* Messages: module 22 in the high byte. */
enum {
  /* The low byte of these values picks the row of a state table and the entry of the trace names,
     so a new message needs its place in the enum, in the five tables and in the name list alike.
     The run from the connect to the action message must stay unbroken, because
     bta_pbs_discard_data recognises messages that carry a packet by that range. */
  BTA_PBS_API_DISABLE_EVT = BTA_ID_PBS << 8,
  BTA_PBS_API_AUTHRSP_EVT,
  BTA_PBS_API_ACCESSRSP_EVT,
  BTA_PBS_API_CLOSE_EVT,
  BTA_PBS_CI_READ_EVT,
  BTA_PBS_CI_OPEN_EVT,
  BTA_PBS_CI_VLIST_EVT,
  BTA_PBS_CI_PBINFO_EVT,
  BTA_PBS_OBX_CONN_EVT,
  BTA_PBS_OBX_DISC_EVT,
  BTA_PBS_OBX_ABORT_EVT,
  BTA_PBS_OBX_PASSWORD_EVT,
  BTA_PBS_OBX_CLOSE_EVT,
  BTA_PBS_OBX_GET_EVT,
  BTA_PBS_OBX_SETPATH_EVT,
  BTA_PBS_OBX_ACTION_EVT,
  BTA_PBS_APPL_TOUT_EVT,
  BTA_PBS_DISC_ERR_EVT,
  BTA_PBS_GASP_ERR_EVT,
  BTA_PBS_CLOSE_CMPL_EVT,
  BTA_PBS_API_ENABLE_EVT,
};
/* Rows of a state table, for the low bytes 0 to 19. Enable follows as 20 and has no row:
   bta_pbs_hdl_event takes it before the state machine. */
#define BTA_PBS_NUM_SM_EVTS (BTA_PBS_CLOSE_CMPL_EVT - BTA_PBS_API_DISABLE_EVT + 1)

/* States. */
#define BTA_PBS_IDLE_ST 0
/* The state values index bta_pbs_st_tbl, so their order is the order of its pointers. */
#define BTA_PBS_LISTEN_ST 1
#define BTA_PBS_W4_AUTH_ST 2
#define BTA_PBS_CONN_ST 3
#define BTA_PBS_CLOSING_ST 4

#define BTA_PBS_PM_BUSY BTA_OBX_PM_BUSY
#define BTA_PBS_PM_IDLE BTA_OBX_PM_IDLE

#define BTA_PBS_LEN_UNKNOWN 0xFFFFFFFF
/* Response packets of the GET side. */
#define BTA_PBS_PKT_SIZE 8192
/* Largest batch of listing entries. */
#define BTA_PBS_MAX_VLIST_SIZE 4096

/* Application-parameter tags. */
#define BTA_PBS_TAG_ORDER 1
#define BTA_PBS_TAG_SEARCH_VALUE 2
#define BTA_PBS_TAG_SEARCH_ATTRIBUTE 3
#define BTA_PBS_TAG_MAX_LIST_COUNT 4
#define BTA_PBS_TAG_LIST_START_OFFSET 5
#define BTA_PBS_TAG_FILTER 6
#define BTA_PBS_TAG_FORMAT 7
#define BTA_PBS_TAG_PB_SIZE 8
#define BTA_PBS_TAG_NEW_MISSED_CALLS 9
#define BTA_PBS_TAG_PRI_VER 10
#define BTA_PBS_TAG_SEC_VER 11
#define BTA_PBS_TAG_VCARD_SELECTOR 12
#define BTA_PBS_TAG_DB_ID 13
#define BTA_PBS_TAG_VCARD_SELECTOR_OP 14
#define BTA_PBS_TAG_RESET_NMC 15
#define BTA_PBS_TAG_SUPPORTED_FEATURES 16

typedef struct {
  BT_HDR hdr;
  tBTA_PBS_CBACK *p_cback;
  char servicename[BTA_PBS_SERVICE_NAME_LEN + 1];
  char *p_root_path; /* in the same buffer, after the record */
  UINT8 realm[BTA_PBS_MAX_REALM_LEN];
  UINT8 realm_len;
  UINT8 sec_mask;
  UINT8 app_id;
  BOOLEAN auth_enabled;
  UINT32 local_features;
  UINT8 local_repositories;
} tBTA_PBS_API_ENABLE;

typedef tBTA_OBX_API_AUTHRSP tBTA_PBS_API_AUTHRSP;
static_assert(BTA_PBS_MAX_AUTH_KEY_SIZE == BTA_OBX_MAX_AUTH_KEY_SIZE &&
                  BTA_PBS_MAX_USERID_LEN == BTA_OBX_MAX_USERID_LEN,
              "the answer's key and user id rooms");

typedef tBTA_OBX_API_ACCESSRSP tBTA_PBS_API_ACCESSRSP;

typedef tBTA_OBX_EVT tBTA_PBS_OBX_EVENT;

/* The answer to bta_pbs_co_open. A file_size of 0 ends the pull at once without a read. The fd is
   kept, and a read answer that brings another one fails the pull. */
typedef struct {
  BT_HDR hdr;
  UINT32 file_size;
  int fd;
  tBTA_PBS_CO_STATUS status;
  UINT16 pb_size;
} tBTA_PBS_CI_OPEN_EVT;

typedef struct {
  BT_HDR hdr;
  int fd;
  /* Bytes written into the packet body; bta_pbs_ci_read_act cuts a larger value down to the room
     that was offered. */
  UINT16 num_read;
  tBTA_PBS_CO_STATUS status;
  BOOLEAN final;
} tBTA_PBS_CI_READ_EVT;

typedef struct {
  BT_HDR hdr;
  tBTA_PBS_CO_STATUS status;
  BOOLEAN final;
  /* Added to a running total, which is answered when the peer wants the size only. Entries to be
     listed are found by their non-empty handles, not by this count. */
  UINT16 vlist_count;
} tBTA_PBS_CI_VLIST_EVT;

typedef struct {
  BT_HDR hdr;
  tBTA_PBS_OPER oper;
  tBTA_PBS_CO_STATUS status;
  UINT16 pb_size;
  UINT8 new_missed_call;
  UINT8 pri_ver[BTA_PBS_VERSION_LEN];
  UINT8 sec_ver[BTA_PBS_VERSION_LEN];
  UINT8 db_id[BTA_PBS_VERSION_LEN];
} tBTA_PBS_CI_PBINFO_EVT;

/* The event is read through hdr before it is known which member the message holds, so a member has
   to begin with its BT_HDR. */
typedef union {
  BT_HDR hdr;
  tBTA_PBS_API_ENABLE api_enable;
  tBTA_PBS_API_AUTHRSP auth_rsp;
  tBTA_PBS_API_ACCESSRSP access_rsp;
  tBTA_PBS_OBX_EVENT obx_evt;
  tBTA_PBS_CI_OPEN_EVT open_evt;
  tBTA_PBS_CI_READ_EVT read_evt;
  tBTA_PBS_CI_VLIST_EVT vlist_evt;
  tBTA_PBS_CI_PBINFO_EVT pbinfo_evt;
} tBTA_PBS_DATA;

typedef tGOEP_OBX_PKT tBTA_PBS_OBX_PKT;

typedef struct {
  tBTA_PBS_CBACK *p_cback;
  /* GKI buffer for the name of a new GET, holding an empty string when the request has no usable
     name. */
  char *p_name;
  /* Folder, separator and name of the object pulled, or the working folder alone for a listing
     without a name. */
  char *p_path;
  char *p_rootpath;
  char *p_workdir;
  UINT8 *p_stream_indexes;
  /* The response packet being built and the write position in its body. p_pkt is set to NULL
     before the packet goes to OBX_GetRsp, so the block does not keep a pointer to a packet it has
     handed over. */
  tBTA_PBS_OBX_PKT obx;
  tBTA_PBS_PULLPB_APP_PARAMS pullpb_app_params;
  tBTA_PBS_VCARDLIST_APP_PARAMS getvlist_app_params;
  UINT32 sdp_handle;
  UINT32 file_length;
  int fd;
  BD_ADDR bd_addr;
  tOBX_HANDLE obx_handle;
  UINT16 peer_mtu;
  UINT16 psm;
  UINT8 scn;
  UINT8 state;
  tBTA_PBS_OPER obx_oper;
  UINT8 app_id;
  BOOLEAN auth_enabled;
  /* Set just before a call-out whose answer comes as a message, and cleared when that answer is
     taken. While it is set a further GET is not served; an answer that finds it clear is dropped. */
  BOOLEAN cout_active;
  BOOLEAN cout_open; /* the call-out awaited is the object's open (bta_pbs_co_open) */
  /* An Abort is waiting for the outstanding answer, whose content is then dropped and the Abort
     answered. */
  BOOLEAN aborting;
  /* The peer asked for a listing with a maximum count of 0: batches are only counted, and the
     response has the total but no body. */
  BOOLEAN get_only_indexes;
  tBTA_PBS_OPER acc_active;
  tBTA_OBX_ASKS asks; /* answers the owner owes, the waiting ask's among them */
  UINT8 obj_type;
  UINT8 realm[BTA_PBS_MAX_REALM_LEN];
  UINT8 realm_len;
  UINT8 pm_state;
  UINT32 local_features;
  UINT8 pri_ver_counter[BTA_PBS_VERSION_LEN];
  UINT8 sec_ver_counter[BTA_PBS_VERSION_LEN];
  UINT8 database_id[BTA_PBS_VERSION_LEN];
  UINT32 peer_features;
  UINT8 local_repositories;
  tBTA_PBS_VCARDLIST *p_vlist;
  /* Entry of the current batch to write next. It is kept when a packet is full, so the next GET
     goes on from the same entry. The largest batch, 4096 / 192 = 21 entries, fits the byte easily. */
  UINT8 vlist_index;
  UINT16 vlist_sent; /* bytes of the entry's line that earlier packets took */
  /* Size of p_vlist in bytes, not entries: the smaller of the peer's MTU and
     BTA_PBS_MAX_VLIST_SIZE. */
  UINT16 vlist_size;
  UINT16 pb_size;
  UINT8 new_missed_call;
  UINT16 vlist_count;
  UINT16 list_base; /* body offset where the entries of the packet being built begin */
} tBTA_PBS_CB;

extern tBTA_PBS_CB bta_pbs_cb;
extern const UINT8 bta_pbs_target[16];

BOOLEAN bta_pbs_hdl_event(BT_HDR *p_msg);
void bta_pbs_sm_execute(tBTA_PBS_CB *p_cb, UINT16 event, tBTA_PBS_DATA *p_data);
void bta_pbs_obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, tOBX_EVT_PARAM param,
                       BT_HDR *p_pkt);

/* Actions, in the order of the state table's action indexes. */
void bta_pbs_api_disable(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data);
void bta_pbs_api_authrsp(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data);
void bta_pbs_api_accessrsp(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data);
void bta_pbs_api_close(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data);
void bta_pbs_ci_read_act(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data);
void bta_pbs_ci_open_act(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data);
void bta_pbs_ci_vlist_act(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data);
void bta_pbs_ci_pbinfo_act(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data);
void bta_pbs_obx_connect(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data);
void bta_pbs_obx_disc(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data);
void bta_pbs_obx_close(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data);
void bta_pbs_obx_abort(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data);
void bta_pbs_obx_password(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data);
void bta_pbs_obx_get(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data);
void bta_pbs_obx_setpath(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data);
void bta_pbs_obx_action(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data);
void bta_pbs_appl_tout(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data);
void bta_pbs_conn_err_rsp(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data);
void bta_pbs_disc_err_rsp(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data);
void bta_pbs_gasp_err_rsp(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data);
void bta_pbs_close_complete(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data);
void bta_pbs_discard_data(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data);

void bta_pbs_api_enable(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data);
void bta_pbs_sdp_register(tBTA_PBS_CB *p_cb, char *p_service_name);
void bta_pbs_req_app_access(tBTA_PBS_OPER oper, tBTA_PBS_CB *p_cb);
/* The waiting request of `oper` decided by the owner's `flag` (or refused unasked). */
void bta_pbs_access_decide(tBTA_PBS_CB *p_cb, tBTA_PBS_OPER oper, tBTA_PBS_ACCESS_TYPE flag);
void bta_pbs_clean_getput(tBTA_PBS_CB *p_cb, BOOLEAN is_aborted);
/* Frees what a disable kept for an answer still outstanding. */
void bta_pbs_free_parked(void);

/* The GET side. */
/* A peer name as one or more plain components below a folder: no empty, "." or ".."
 * component, no leading '/', no '\' and no control character. */
BOOLEAN bta_pbs_name_is_safe(const char *p_name);
void bta_pbs_get_pbinfo(tBTA_PBS_CB *p_cb, tBTA_PBS_OPER oper);
void bta_pbs_start_pull(tBTA_PBS_CB *p_cb);
void bta_pbs_proc_get_file(tBTA_PBS_CB *p_cb);
void bta_pbs_get_file_rsp(tBTA_PBS_CB *p_cb, UINT8 rsp_code, UINT16 num_read);
void bta_pbs_getvlist(tBTA_PBS_CB *p_cb, char *p_name);
void bta_pbs_vlist_start(tBTA_PBS_CB *p_cb);
void bta_pbs_vlist_next(tBTA_PBS_CB *p_cb);
/* Writes what is left of the current batch. OBX_RSP_OK means the batch is used up,
   OBX_RSP_CONTINUE that the packet is full and has to be sent first; other codes fail the listing. */
UINT8 bta_pbs_add_list_entry(tBTA_PBS_CB *p_cb);
void bta_pbs_end_of_list(tBTA_PBS_CB *p_cb, UINT8 rsp_code);
void bta_pbs_abort_rsp_after_co(tBTA_PBS_CB *p_cb);
BOOLEAN bta_pbs_feature(const tBTA_PBS_CB *p_cb, UINT32 bit);

#endif /* BTA_PBS_INT_H */
