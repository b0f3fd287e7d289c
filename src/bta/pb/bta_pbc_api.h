/* The phonebook client: up to two connections to phonebook access servers found by SDP, over
 * which phonebooks, single vCards and vCard listings are pulled and folders changed. Object
 * data leave through the write call-out; listings are handed to the owner's callback. */
#ifndef BTA_PBC_API_H
#define BTA_PBC_API_H

#include "bta/sys/bta_sys.h"
#include "include/bt_types.h"

#define BTA_PBC_NUM_CONN 2
#define BTA_PBC_MAX_AUTH_KEY_SIZE 16
#define BTA_PBC_MAX_USERID_LEN 30
#define BTA_PBC_MAX_REALM_LEN 30

/* Statuses. */
typedef UINT8 tBTA_PBC_STATUS;
#define BTA_PBC_OK 0
#define BTA_PBC_FAIL 1
#define BTA_PBC_NO_PERMISSION 2
#define BTA_PBC_NOT_FOUND 3
#define BTA_PBC_FULL 4
#define BTA_PBC_ABORTED 6
#define BTA_PBC_PRECONDITION_FAILED 7

/* Formats, orders and search attributes; a value of 2 or more (format) or 3 or more (order,
 * attribute) sends none. */
#define BTA_PBC_FORMAT_CARD_21 0
#define BTA_PBC_FORMAT_CARD_30 1
#define BTA_PBC_ORDER_INDEXED 0
#define BTA_PBC_ORDER_ALPHANUM 1
#define BTA_PBC_ORDER_PHONETIC 2
#define BTA_PBC_ATTR_NAME 0
#define BTA_PBC_ATTR_NUMBER 1
#define BTA_PBC_ATTR_SOUND 2

/* Kind of get file. */
#define BTA_PBC_GET_CARD 0
#define BTA_PBC_GET_PB 1

/* Service id of an open connection. */
#define BTA_PBC_SERVICE_ID 20

/* Supported-features bits the client consults. */
#define BTA_PBC_SUP_FEA_VCARD_SELECT 0x10
#define BTA_PBC_SUP_FEA_ENH_MISSED_CALLS 0x20
#define BTA_PBC_SUP_FEA_UCI 0x40
#define BTA_PBC_SUP_FEA_UID 0x80
#define BTA_PBC_SUP_FEA_CONTACT_REF 0x100
#define BTA_PBC_SUP_FEA_DEF_IMG_FORMAT 0x200
#define BTA_PBC_DEFAULT_PEER_FEATURES 3
#define BTA_PBC_DEFAULT_REPOSITORIES 3
#define BTA_PBC_REPO_SPEED_DIAL 0x04
#define BTA_PBC_REPO_FAVORITES 0x08

/* Events to the owner. */
typedef UINT8 tBTA_PBC_EVT;
#define BTA_PBC_ENABLE_EVT 0
#define BTA_PBC_OPEN_EVT 1
#define BTA_PBC_CLOSE_EVT 2
#define BTA_PBC_AUTH_EVT 3
#define BTA_PBC_LIST_EVT 4
#define BTA_PBC_PROGRESS_EVT 5
#define BTA_PBC_GETFILE_EVT 6
#define BTA_PBC_CHDIR_EVT 7
#define BTA_PBC_PHONEBOOK_EVT 8
#define BTA_PBC_ABORT_EVT 9
#define BTA_PBC_DISABLE_EVT 10

typedef struct {
  tBTA_PBC_STATUS status;
  BD_ADDR bd_addr;
  UINT8 service;
  UINT32 peer_features;
  UINT8 peer_repositories;
} tBTA_PBC_OPEN;

typedef struct {
  tBTA_PBC_STATUS status;
  BD_ADDR bd_addr;
} tBTA_PBC_CLOSE;

typedef struct {
  BD_ADDR bd_addr;
  UINT8 *p_realm;
  UINT8 realm_len;
  UINT8 realm_charset;
  BOOLEAN userid_required;
} tBTA_PBC_AUTH;

typedef struct {
  BD_ADDR bd_addr;
  UINT16 phone_book_size;
  BOOLEAN pbs_exist;
  UINT8 new_missed_calls;
  BOOLEAN nmc_exist;
} tBTA_PBC_PB_PARAM;

typedef struct {
  BD_ADDR bd_addr;
  tBTA_PBC_PB_PARAM *p_param; /* the first response's phonebook parameters, else none */
  UINT8 *data;
  UINT16 len;
  BOOLEAN final;
  tBTA_PBC_STATUS status;
} tBTA_PBC_LIST;

typedef struct {
  BD_ADDR bd_addr;
  UINT32 file_size;
  UINT16 bytes;
} tBTA_PBC_PROGRESS;

typedef struct {
  tBTA_PBC_STATUS status;
  BD_ADDR bd_addr;
} tBTA_PBC_RESULT; /* get file, change folder and abort */

typedef union {
  tBTA_PBC_STATUS status; /* of BTA_PBC_ENABLE_EVT */
  tBTA_PBC_OPEN open;
  tBTA_PBC_CLOSE close;
  tBTA_PBC_AUTH auth;
  tBTA_PBC_LIST list;
  tBTA_PBC_PROGRESS prog;
  tBTA_PBC_RESULT getfile;
  tBTA_PBC_RESULT chdir;
  tBTA_PBC_PB_PARAM pb;
  tBTA_PBC_RESULT abort;
} tBTA_PBC;

typedef void(tBTA_PBC_CBACK)(tBTA_PBC_EVT event, tBTA_PBC *p_data);

typedef struct {
  UINT8 realm_charset;
  BOOLEAN userid_req;
  const char *pce_name;
  UINT32 stopabort_tout;
} tBTA_PBC_CFG;
extern const tBTA_PBC_CFG *p_bta_pbc_cfg;

/* Requests: BTA_NO_RESOURCES when no buffer carried the request (nothing was posted, so no event
 * will answer it), BTA_SUCCESS otherwise. */
tBTA_STATUS BTA_PbcEnable(tBTA_PBC_CBACK *p_cback, UINT8 app_id, UINT32 local_features);
tBTA_STATUS BTA_PbcDisable(void);
tBTA_STATUS BTA_PbcOpen(BD_ADDR bd_addr, tBTA_SEC sec_mask);
tBTA_STATUS BTA_PbcClose(BD_ADDR bd_addr);
tBTA_STATUS BTA_PbcAbort(BD_ADDR bd_addr);
tBTA_STATUS BTA_PbcGetPhoneBook(BD_ADDR bd_addr, const char *p_local_name,
                                const char *p_remote_name, UINT64 filter, UINT8 format,
                                UINT16 max_list_count, UINT16 list_start_offset,
                                BOOLEAN is_reset_miss_calls, UINT64 selector, UINT8 selector_op);
tBTA_STATUS BTA_PbcGetCard(BD_ADDR bd_addr, const char *p_local_name, const char *p_remote_name,
                           UINT64 filter, UINT8 format);
tBTA_STATUS BTA_PbcListCards(BD_ADDR bd_addr, const char *p_dir, UINT8 order, const char *p_value,
                             UINT8 attribute, UINT16 max_list_count, UINT16 list_start_offset,
                             BOOLEAN is_reset_miss_calls, UINT64 selector, UINT8 selector_op);
tBTA_STATUS BTA_PbcChDir(BD_ADDR bd_addr, const char *p_dir, UINT8 flag);
tBTA_STATUS BTA_PbcAuthRsp(BD_ADDR bd_addr, const char *p_password, const char *p_userid);

/* Call-outs: implemented by the platform. */
void bta_pbc_co_open(UINT16 evt, BD_ADDR bd_addr, UINT8 app_id);
void bta_pbc_co_write(int fd, const UINT8 *p_buf, UINT16 nbytes, UINT16 evt, BD_ADDR bd_addr,
                      UINT8 app_id);
int bta_pbc_co_close(int fd, UINT8 app_id);

/* Call-ins. */
void bta_pbc_ci_open(int fd, UINT8 status, UINT32 file_size, UINT16 evt, BD_ADDR bd_addr);
void bta_pbc_ci_write(int fd, UINT8 status, UINT16 evt, BD_ADDR bd_addr);
#define BTA_PBC_CO_OK 0
#define BTA_PBC_CO_FAIL 1
#define BTA_PBC_CO_EACCES 2

#endif /* BTA_PBC_API_H */
