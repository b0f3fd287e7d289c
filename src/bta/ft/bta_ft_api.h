/* File transfer: the server module (BTA_Fts*) that serves one remote client the folders below
 * a root, and what the server and the client share (operations, access answers, the
 * configuration). */
#ifndef BTA_FT_API_H
#define BTA_FT_API_H

#include "bta/bi/bta_bi_api.h"
#include "bta/dm/bta_dm_api.h"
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

/* The requests return BTA_SUCCESS once posted, BTA_NO_RESOURCES when no buffer carried them. */
tBTA_STATUS BTA_FtsEnable(tBTA_SEC sec_mask, const char *p_service_name, const char *p_root_path,
                          BOOLEAN enable_authen, UINT8 realm_len, const UINT8 *p_realm,
                          tBTA_FTS_CBACK *p_cback, UINT8 app_id);
tBTA_STATUS BTA_FtsDisable(void);
tBTA_STATUS BTA_FtsClose(void);
tBTA_STATUS BTA_FtsAuthRsp(const char *p_password, const char *p_userid);
tBTA_STATUS BTA_FtsAccessRsp(tBTA_FT_OPER oper, tBTA_FT_ACCESS access, const char *p_name);

/* ---- client ---- */

/* Services the client may open (bits of a tBTA_SERVICE_MASK). */
#define BTA_FTC_SERVICE_OPP_MASK 0x00000080
#define BTA_FTC_SERVICE_FTP_MASK 0x00000100
#define BTA_FTC_SERVICE_BIP_MASK 0x00000800
#define BTA_FTC_SERVICE_PBAP_MASK 0x00100000

/* Services named in the open event. */
#define BTA_FTC_OPP_SERVICE_ID 7
#define BTA_FTC_FTP_SERVICE_ID 8
#define BTA_FTC_BIP_SERVICE_ID 11
#define BTA_FTC_PBAP_SERVICE_ID 20

typedef UINT8 tBTA_FTC_STATUS;
#define BTA_FTC_OK 0
#define BTA_FTC_FAIL 1
#define BTA_FTC_NO_PERMISSION 2
#define BTA_FTC_NOT_FOUND 3
#define BTA_FTC_FULL 4
#define BTA_FTC_BUSY 5
#define BTA_FTC_ABORTED 6
#define BTA_FTC_SERVICE_UNAVL 7
#define BTA_FTC_SDP_ERR 8
#define BTA_FTC_OBX_ERR 9
#define BTA_FTC_OBX_TOUT 10
#define BTA_FTC_NO_BODY 36

typedef UINT8 tBTA_FTC_EVT;
#define BTA_FTC_ENABLE_EVT 0
#define BTA_FTC_OPEN_EVT 1
#define BTA_FTC_CLOSE_EVT 2
#define BTA_FTC_AUTH_EVT 3
#define BTA_FTC_LIST_EVT 4
#define BTA_FTC_PROGRESS_EVT 5
#define BTA_FTC_PUTFILE_EVT 6
#define BTA_FTC_GETFILE_EVT 7
#define BTA_FTC_BI_CAPS_EVT 8
#define BTA_FTC_THUMBNAIL_EVT 9
#define BTA_FTC_CHDIR_EVT 10
#define BTA_FTC_MKDIR_EVT 11
#define BTA_FTC_REMOVE_EVT 12
#define BTA_FTC_PHONEBOOK_EVT 13
#define BTA_FTC_COPY_EVT 14
#define BTA_FTC_MOVE_EVT 15
#define BTA_FTC_PERMISSION_EVT 16

/* Object kinds of a get. */
typedef UINT8 tBTA_FTC_TYPE;
#define BTA_FTC_GET_FILE 0
#define BTA_FTC_GET_CARD 1
#define BTA_FTC_GET_PB 2

typedef struct {
  tBTA_SERVICE_ID service;
  UINT16 version;
} tBTA_FTC_OPEN;

typedef struct {
  UINT8 *p_realm;
  UINT8 realm_len;
  UINT8 realm_charset;
  BOOLEAN userid_required;
} tBTA_FTC_AUTH;

/* Phonebook parameters of a listing or pull, reported. */
typedef struct {
  UINT16 phone_book_size;
  BOOLEAN pbs_exist;
  UINT8 new_missed_calls;
  BOOLEAN nmc_exist;
} tBTA_FTC_PB_PARAM;

/* Phonebook and card pulls: the low 32 bits of the vCard property filter, the format (2 and
 * above leave it out), and for a phonebook the list count and start offset. */
typedef UINT32 tBTA_FTC_FILTER_MASK;
typedef UINT8 tBTA_FTC_FORMAT;
#define BTA_FTC_FORMAT_CARD_21 0
#define BTA_FTC_FORMAT_CARD_30 1
#define BTA_FTC_FORMAT_MAX 2
typedef struct {
  tBTA_FTC_FILTER_MASK filter;
  UINT16 max_list_count;
  UINT16 list_start_offset;
  tBTA_FTC_FORMAT format;
} tBTA_FTC_GET_PARAM;

/* Card listings: order and attribute 3 and above, a count of 0xFFFF and an offset of 0 are
 * left out; a search value is at most 255 bytes. */
typedef UINT8 tBTA_FTC_ORDER;
#define BTA_FTC_ORDER_INDEXED 0
#define BTA_FTC_ORDER_ALPHANUM 1
#define BTA_FTC_ORDER_PHONETIC 2
#define BTA_FTC_ORDER_MAX 3
typedef UINT8 tBTA_FTC_ATTR;
#define BTA_FTC_ATTR_NAME 0
#define BTA_FTC_ATTR_NUMBER 1
#define BTA_FTC_ATTR_SOUND 2
#define BTA_FTC_ATTR_MAX 3
#define BTA_FTC_MAX_SEARCH_VALUE 255
typedef struct {
  char *p_value;
  UINT16 max_list_count;
  UINT16 list_start_offset;
  tBTA_FTC_ORDER order;
  tBTA_FTC_ATTR attribute;
} tBTA_FTC_LST_PARAM;

typedef struct {
  tBTA_FTC_PB_PARAM *p_param; /* phonebook parameters, or NULL */
  UINT8 *data;                /* raw XML of the response */
  UINT16 len;
  BOOLEAN final;
  tBTA_FTC_STATUS status;
} tBTA_FTC_LIST;

typedef struct {
  UINT32 file_size; /* 0xFFFFFFFF when not known */
  UINT16 bytes;     /* moved by this chunk */
} tBTA_FTC_PROGRESS;

/* The imaging records the client hands on come from the imaging client. */
typedef struct {
  tBIP_IMAGING_CAPS *p_bi_caps;
} tBTA_FTC_CAPS;

typedef struct {
  char *p_name; /* the local name of the image just pushed */
  char *handle; /* the image handle the responder gave it */
} tBTA_FTC_THUMB;

typedef union {
  tBTA_FTC_STATUS status;
  tBTA_FTC_OPEN open;
  tBTA_FTC_CAPS caps;
  tBTA_FTC_THUMB thumb;
  tBTA_FTC_AUTH auth;
  tBTA_FTC_LIST list;
  tBTA_FTC_PROGRESS prog;
  tBTA_FTC_PB_PARAM pb;
} tBTA_FTC;

/* The data lives only for the duration of the call. */
typedef void(tBTA_FTC_CBACK)(tBTA_FTC_EVT event, tBTA_FTC *p_data);

#define BTA_FTC_MAX_AUTH_KEY_SIZE 16
#define BTA_FTC_MAX_USERID_LEN 30

/* Enable, disable, open, close, put, get, change folder, make folder, remove and list:
 * BTA_NO_RESOURCES when no buffer carried the request (nothing was posted, so no event will
 * answer it). */
tBTA_STATUS BTA_FtcEnable(tBTA_FTC_CBACK *p_cback, UINT8 app_id);
tBTA_STATUS BTA_FtcDisable(void);
tBTA_STATUS BTA_FtcOpen(BD_ADDR bd_addr, tBTA_SEC sec_mask, tBTA_SERVICE_MASK services, BOOLEAN srm,
                        UINT32 nonce);
tBTA_STATUS BTA_FtcClose(void);
void BTA_FtcSuspend(void);
/* An image descriptor given with a put to an imaging responder. */
typedef struct {
  tBIP_IMAGE_DESC desc;
} tBTA_FTC_PARAM;

tBTA_STATUS BTA_FtcPutFile(const char *p_name, const tBTA_FTC_PARAM *p_param);
tBTA_STATUS BTA_FtcGetFile(const char *p_local_name, const char *p_remote_name);
tBTA_STATUS BTA_FtcChDir(const char *p_dir, UINT8 flag);
tBTA_STATUS BTA_FtcMkDir(const char *p_dir);
tBTA_STATUS BTA_FtcRemove(const char *p_name);
tBTA_STATUS BTA_FtcListDir(const char *p_dir);
void BTA_FtcCopyFile(const char *p_src, const char *p_dest);
void BTA_FtcMoveFile(const char *p_src, const char *p_dest);
void BTA_FtcSetPermission(const char *p_src, UINT8 user, UINT8 group, UINT8 other);
void BTA_FtcAuthRsp(const char *p_password, const char *p_userid);
void BTA_FtcAbort(void);
void BTA_FtcGetPhoneBook(const char *p_local_name, const char *p_remote_name,
                         tBTA_FTC_FILTER_MASK filter, tBTA_FTC_FORMAT format, UINT16 max_list_count,
                         UINT16 list_start_offset);
void BTA_FtcGetCard(const char *p_local_name, const char *p_remote_name,
                    tBTA_FTC_FILTER_MASK filter, tBTA_FTC_FORMAT format);
void BTA_FtcListCards(const char *p_dir, tBTA_FTC_ORDER order, const char *p_value,
                      tBTA_FTC_ATTR attribute, UINT16 max_list_count, UINT16 list_start_offset);

/* Change-folder flags. */
#define BTA_FTC_FLAG_NONE 0
#define BTA_FTC_FLAG_BACKUP 1

#endif /* BTA_FT_API_H */
