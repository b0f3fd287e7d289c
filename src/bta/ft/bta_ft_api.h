/* File transfer: the server module (BTA_Fts*) that serves one remote client the folders below
 * a root, and what the server and the client share (operations, access answers, the
 * configuration). */
#ifndef BTA_FT_API_H
#define BTA_FT_API_H

#include "bta/sys/bta_sys.h"
#include "include/bt_types.h"

/* Operations put to the application for access. */
typedef UINT8 tBTA_FT_OPER;
#define BTA_FT_OPER_NONE 0
#define BTA_FT_OPER_PUT 1
#define BTA_FT_OPER_GET 2
#define BTA_FT_OPER_DEL_FILE 3
#define BTA_FT_OPER_DEL_DIR 4
#define BTA_FT_OPER_CHG_DIR 5
#define BTA_FT_OPER_MK_DIR 6
#define BTA_FT_OPER_COPY_ACT 7
#define BTA_FT_OPER_MOVE_ACT 8
#define BTA_FT_OPER_SET_PERM 9

/* Access answers: allow, anything else forbids. */
typedef UINT8 tBTA_FT_ACCESS;
#define BTA_FT_ACCESS_ALLOW 0
#define BTA_FT_ACCESS_FORBID 1

/* The imaging hooks of the client; the client fills the table. */
typedef struct tBTA_FTC_BI_TBL tBTA_FTC_BI_TBL;

/* Configuration shared by the server and the client. */
typedef struct {
  const tBTA_FTC_BI_TBL *p_bi_action; /* client: imaging hooks, none without imaging */
  UINT8 realm_charset;                /* server: authentication realm character set */
  BOOLEAN userid_req;                 /* server: the OBEX server asks for a user id */
  BOOLEAN auto_file_list;             /* client */
  UINT8 pce_features;                 /* client */
  const char *pce_name;               /* client */
  UINT32 abort_tout;                  /* client, ms */
  UINT32 stop_tout;                   /* client, ms */
  UINT32 suspend_tout;                /* client, ms */
  UINT32 nonce;                       /* 0: reliable sessions off */
  UINT8 max_suspend;                  /* server: suspended sessions kept */
  BOOLEAN over_l2cap;                 /* OBEX over L2CAP as well as RFCOMM */
  BOOLEAN srm;                        /* single response mode offered */
} tBTA_FT_CFG;

extern const tBTA_FT_CFG bta_ft_cfg;
extern const tBTA_FT_CFG *p_bta_ft_cfg;

/* ---- server ---- */

typedef UINT8 tBTA_FTS_STATUS;
#define BTA_FTS_OK 0
#define BTA_FTS_FAIL 1

typedef UINT8 tBTA_FTS_EVT;
#define BTA_FTS_ENABLE_EVT 0
#define BTA_FTS_OPEN_EVT 1
#define BTA_FTS_CLOSE_EVT 2
#define BTA_FTS_AUTH_EVT 3
#define BTA_FTS_ACCESS_EVT 4
#define BTA_FTS_PROGRESS_EVT 5
#define BTA_FTS_PUT_CMPL_EVT 6
#define BTA_FTS_GET_CMPL_EVT 7
#define BTA_FTS_DEL_CMPL_EVT 8
#define BTA_FTS_DISABLE_EVT 9

#define BTA_FTS_BD_NAME_LEN 100

typedef struct {
  UINT8 *p_userid;
  UINT8 userid_len;
  BOOLEAN userid_required;
} tBTA_FTS_AUTH;

typedef struct {
  char *p_name; /* full path */
  UINT32 size;
  UINT8 dev_name[BTA_FTS_BD_NAME_LEN + 1];
  tBTA_FT_OPER oper;
  BD_ADDR bd_addr;
  char *p_dest_name; /* destination of a copy or move */
  UINT8 perms[3];
} tBTA_FTS_ACCESS;

typedef struct {
  UINT32 file_size;
  UINT16 bytes; /* moved by this packet */
} tBTA_FTS_PROGRESS;

typedef struct {
  char *p_name;
  tBTA_FTS_STATUS status;
} tBTA_FTS_OBJECT;

typedef union {
  BD_ADDR bd_addr;
  tBTA_FTS_AUTH auth;
  tBTA_FTS_ACCESS access;
  tBTA_FTS_PROGRESS prog;
  tBTA_FTS_OBJECT obj;
  tBTA_FTS_STATUS status; /* BTA_FTS_ENABLE_EVT: BTA_FTS_OK when the server runs */
} tBTA_FTS;

/* The data lives only for the duration of the call. */
typedef void(tBTA_FTS_CBACK)(tBTA_FTS_EVT event, tBTA_FTS *p_data);

#define BTA_FTS_SERVICE_NAME_LEN 35
#define BTA_FTS_MAX_REALM_LEN 30
#define BTA_FTS_MAX_AUTH_KEY_SIZE 16
#define BTA_FTS_MAX_USERID_LEN 30

void BTA_FtsEnable(tBTA_SEC sec_mask, const char *p_service_name, const char *p_root_path,
                   BOOLEAN enable_authen, UINT8 realm_len, const UINT8 *p_realm,
                   tBTA_FTS_CBACK *p_cback, UINT8 app_id);
void BTA_FtsDisable(void);
void BTA_FtsClose(void);
void BTA_FtsAuthRsp(const char *p_password, const char *p_userid);
void BTA_FtsAccessRsp(tBTA_FT_OPER oper, tBTA_FT_ACCESS access, const char *p_name);

#endif /* BTA_FT_API_H */
