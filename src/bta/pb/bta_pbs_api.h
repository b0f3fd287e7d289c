/* The phonebook server: a phonebook access server over OBEX that walks a fixed folder tree
 * under a root and serves phonebooks, single vCards and vCard listings that its owner supplies
 * through call-outs. */
#ifndef BTA_PBS_API_H
#define BTA_PBS_API_H

#include "bta/sys/bta_sys.h"
#include "include/bt_types.h"

#define BTA_PBS_SERVICE_NAME_LEN 35
#define BTA_PBS_MAX_REALM_LEN 30
#define BTA_PBS_MAX_AUTH_KEY_SIZE 16
#define BTA_PBS_MAX_USERID_LEN 30
#define BTA_PBS_BD_NAME_LEN 100
#define BTA_PBS_VERSION_LEN 16

/* Operations. */
typedef UINT8 tBTA_PBS_OPER;
#define BTA_PBS_OPER_NONE 0
#define BTA_PBS_OPER_PULL_PB 1
#define BTA_PBS_OPER_SET_PB 2
#define BTA_PBS_OPER_PULL_VCARD_LIST 3
#define BTA_PBS_OPER_PULL_VCARD_ENTRY 4

/* The owner's answer to an access request. */
typedef UINT8 tBTA_PBS_ACCESS_TYPE;
#define BTA_PBS_ACCESS_TYPE_ALLOW 0
#define BTA_PBS_ACCESS_TYPE_FORBID 1
#define BTA_PBS_ACCESS_TYPE_PRECONDITION 2

/* Kind of object addressed. */
#define BTA_PBS_OBJ_NONE 0
#define BTA_PBS_OBJ_PB 1
#define BTA_PBS_OBJ_ICH 2
#define BTA_PBS_OBJ_OCH 3
#define BTA_PBS_OBJ_MCH 4
#define BTA_PBS_OBJ_CCH 5
#define BTA_PBS_OBJ_SPD 6
#define BTA_PBS_OBJ_FAV 7

/* Supported-features bits. */
typedef UINT32 tBTA_PBS_SUP_FEA_MASK;
#define BTA_PBS_SUP_FEA_DB_ID 0x04
#define BTA_PBS_SUP_FEA_FOLDER_VER 0x08
#define BTA_PBS_SUP_FEA_VCARD_SELECT 0x10
#define BTA_PBS_SUP_FEA_ENH_MISSED_CALLS 0x20
/* What a peer that sends no features is taken to support. */
#define BTA_PBS_DEFAULT_PEER_FEATURES 3

/* Call-out status. */
typedef UINT8 tBTA_PBS_CO_STATUS;
#define BTA_PBS_CO_OK 0
#define BTA_PBS_CO_FAIL 1
#define BTA_PBS_CO_EACCES 2

/* Values the phonebook-information call-out asks for. */
#define BTA_PBS_PBINFO_PB_SIZE 0x01
#define BTA_PBS_PBINFO_NEW_MISSED 0x02
#define BTA_PBS_PBINFO_PRI_VER 0x04
#define BTA_PBS_PBINFO_SEC_VER 0x08
#define BTA_PBS_PBINFO_DB_ID 0x10

typedef struct {
  UINT64 filter;
  UINT8 format; /* 0 vCard 2.1, 1 vCard 3.0 */
  UINT16 max_count;
  UINT16 start_offset;
  BOOLEAN reset_new_missed_call;
  UINT64 selector;
  UINT8 selector_op;
} tBTA_PBS_PULLPB_APP_PARAMS;

#define BTA_PBS_MAX_SEARCH_VALUE_LEN 64
typedef struct {
  UINT8 order;     /* 0 indexed, 1 alphanumeric, 2 phonetic */
  UINT8 attribute; /* 0 name, 1 number, 2 sound */
  UINT8 p_value[BTA_PBS_MAX_SEARCH_VALUE_LEN];
  UINT8 value_len;
  UINT16 max_count;
  UINT16 start_offset;
  BOOLEAN reset_new_missed_call;
  UINT64 selector;
  UINT8 selector_op;
} tBTA_PBS_VCARDLIST_APP_PARAMS;

/* One listing entry of a batch the owner fills. */
#define BTA_PBS_VLIST_HANDLE_LEN 64
#define BTA_PBS_VLIST_NAME_LEN 128
typedef struct {
  char handle[BTA_PBS_VLIST_HANDLE_LEN];
  char name[BTA_PBS_VLIST_NAME_LEN];
} tBTA_PBS_VCARDLIST;
static_assert(sizeof(tBTA_PBS_VCARDLIST) == 192, "listing entry record");

/* Events to the owner. */
typedef UINT8 tBTA_PBS_EVT;
#define BTA_PBS_ENABLE_EVT 0
#define BTA_PBS_OPEN_EVT 1
#define BTA_PBS_CLOSE_EVT 2
#define BTA_PBS_AUTH_EVT 3
#define BTA_PBS_ACCESS_EVT 4
#define BTA_PBS_OPER_CMPL_EVT 5

typedef struct {
  char dev_name[BTA_PBS_BD_NAME_LEN + 1];
  BD_ADDR bd_addr;
  UINT32 peer_features;
} tBTA_PBS_OPEN;

typedef struct {
  UINT8 *p_userid;
  UINT8 userid_len;
  BOOLEAN userid_required;
} tBTA_PBS_AUTH;

typedef struct {
  char *p_name;
  char dev_name[BTA_PBS_BD_NAME_LEN + 1];
  tBTA_PBS_OPER oper;
  BD_ADDR bd_addr;
} tBTA_PBS_ACCESS;

#define BTA_PBS_OK 0
#define BTA_PBS_FAIL 1
typedef struct {
  char *p_name;
  tBTA_PBS_OPER operation;
  UINT8 status;
} tBTA_PBS_OBJECT;

typedef union {
  UINT8 status; /* of BTA_PBS_ENABLE_EVT: BTA_PBS_OK when the server runs */
  tBTA_PBS_OPEN open;
  tBTA_PBS_AUTH auth;
  tBTA_PBS_ACCESS access;
  tBTA_PBS_OBJECT obj;
} tBTA_PBS;

typedef void(tBTA_PBS_CBACK)(tBTA_PBS_EVT event, tBTA_PBS *p_data);

typedef struct {
  UINT8 realm_charset;
  BOOLEAN userid_req;
  UINT8 supported_repositories;
} tBTA_PBS_CFG;
extern const tBTA_PBS_CFG *p_bta_pbs_cfg;

/* The requests return BTA_SUCCESS once posted, BTA_NO_RESOURCES when no buffer carried them. */
tBTA_STATUS BTA_PbsEnable(tBTA_SEC sec_mask, const char *p_service_name, const char *p_root_path,
                          BOOLEAN enable_authen, UINT8 realm_len, const UINT8 *p_realm,
                          tBTA_PBS_CBACK *p_cback, UINT8 app_id, UINT32 local_features,
                          UINT8 local_repositories);
tBTA_STATUS BTA_PbsDisable(void);
tBTA_STATUS BTA_PbsAuthRsp(const char *p_password, const char *p_userid);
tBTA_STATUS BTA_PbsAccessRsp(tBTA_PBS_OPER oper, tBTA_PBS_ACCESS_TYPE access, const char *p_name);
tBTA_STATUS BTA_PbsClose(void);

/* Call-outs: implemented by the platform. */
void bta_pbs_co_open(const char *p_path, tBTA_PBS_OPER operation,
                     const tBTA_PBS_PULLPB_APP_PARAMS *p_app_params);
void bta_pbs_co_read(int fd, tBTA_PBS_OPER operation, UINT8 *p_buf, UINT16 nbytes);
void bta_pbs_co_getvlist(const char *p_path, const tBTA_PBS_VCARDLIST_APP_PARAMS *p_app_params,
                         BOOLEAN first_item, tBTA_PBS_VCARDLIST *p_entry, UINT16 size);
/* `p_app_params` gives the selector and its operator. */
tBTA_PBS_CO_STATUS bta_pbs_co_getpbinfo(tBTA_PBS_OPER operation, const char *p_path,
                                        const tBTA_PBS_PULLPB_APP_PARAMS *p_app_params, UINT8 mask);
tBTA_PBS_CO_STATUS bta_pbs_co_reset_newmissedcalls(void);
tBTA_PBS_CO_STATUS bta_pbs_co_close(int fd);

/* Call-ins: the owner's answers, from any task. */
/* The open, read, listing and phonebook information answers return BTA_SUCCESS once posted,
 * BTA_NO_RESOURCES when no buffer carried them. */
tBTA_STATUS bta_pbs_ci_open(int fd, tBTA_PBS_CO_STATUS status, UINT32 file_size, UINT16 pb_size);
tBTA_STATUS bta_pbs_ci_read(int fd, UINT16 num_bytes_read, tBTA_PBS_CO_STATUS status,
                            BOOLEAN final);
tBTA_STATUS bta_pbs_ci_getvlist(tBTA_PBS_CO_STATUS status, BOOLEAN final, UINT16 vlist_count);
/* The same two answers in two steps, for an owner that fills the server's place from a channel
 * only once its answer can be posted: the answer's buffer first (NULL when none is free: then
 * nothing is to be read), then the answer posted in it with what was read. */
BT_HDR *bta_pbs_ci_getbuf(void);
void bta_pbs_ci_read_buf(BT_HDR *p_buf, int fd, UINT16 num_bytes_read, tBTA_PBS_CO_STATUS status,
                         BOOLEAN final);
void bta_pbs_ci_getvlist_buf(BT_HDR *p_buf, tBTA_PBS_CO_STATUS status, BOOLEAN final,
                             UINT16 vlist_count);
tBTA_STATUS bta_pbs_ci_getpbinfo(tBTA_PBS_OPER operation, tBTA_PBS_CO_STATUS status, UINT16 pb_size,
                                 UINT8 new_missed_call, const UINT8 *p_pri_ver,
                                 const UINT8 *p_sec_ver, const UINT8 *p_db_id);

#endif /* BTA_PBS_API_H */
