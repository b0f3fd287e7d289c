/* The server PBC module: one client pulls phonebooks, vCards and listings from up to two remote
 * phonebook servers (requests 850-858, events 859-865); pulled object data go out on the slot's
 * data channel. Records are little-endian at fixed offsets. */
#ifndef ZIVO_SV_PBC_H
#define ZIVO_SV_PBC_H

#include "include/bt_types.h"
#include "bta/pb/bta_pbc_api.h"
#include "server/sys/zivo_status.h"
#include "stack/xml/xml_vlist_api.h"
#include "server/sys/zivo_sv_owner.h"

#define ZIVO_PBC_MSGID_ENABLE_CMD 850
#define ZIVO_PBC_MSGID_DISABLE_CMD 851
#define ZIVO_PBC_MSGID_OPEN_CMD 852
#define ZIVO_PBC_MSGID_CLOSE_CMD 853
#define ZIVO_PBC_MSGID_CANCEL_CMD 854
#define ZIVO_PBC_MSGID_ABORT_CMD 855
#define ZIVO_PBC_MSGID_AUTH_RSP_CMD 856
#define ZIVO_PBC_MSGID_GET_CMD 857
#define ZIVO_PBC_MSGID_SET_CMD 858
#define ZIVO_PBC_MSGID_OPEN_EVT 859
#define ZIVO_PBC_MSGID_CLOSE_EVT 860
#define ZIVO_PBC_MSGID_DISABLE_EVT 861
#define ZIVO_PBC_MSGID_ABORT_EVT 862
#define ZIVO_PBC_MSGID_AUTH_EVT 863
#define ZIVO_PBC_MSGID_GET_EVT 864
#define ZIVO_PBC_MSGID_SET_EVT 865

/* Requests. */
#define ZIVO_PBC_ENABLE_LEN 8
#define ZIVO_PBC_EN_APP_ID 0
#define ZIVO_PBC_EN_FEATURES 4
#define ZIVO_PBC_OPEN_LEN 7
#define ZIVO_PBC_OPEN_SEC_MASK 6
#define ZIVO_PBC_ADDR_LEN 6
#define ZIVO_PBC_AUTH_RSP_LEN 52
#define ZIVO_PBC_AUTH_PASSWORD 6
#define ZIVO_PBC_AUTH_PASSWORD_LEN 16
#define ZIVO_PBC_AUTH_USERID 22
#define ZIVO_PBC_AUTH_USERID_LEN 30
#define ZIVO_PBC_GET_LEN 800
#define ZIVO_PBC_GET_TYPE 0
#define ZIVO_PBC_GET_IS_XML 1
#define ZIVO_PBC_GET_ADDR 2
#define ZIVO_PBC_GET_PARAM 8
#define ZIVO_PBC_GET_CARD 0
#define ZIVO_PBC_GET_LIST_CARDS 1
#define ZIVO_PBC_GET_PHONEBOOK 2
/* list_cards, inside param */
#define ZIVO_PBC_LC_DIR 0
#define ZIVO_PBC_DIR_LEN 255
#define ZIVO_PBC_LC_ORDER 255
#define ZIVO_PBC_LC_VALUE 256
#define ZIVO_PBC_VALUE_LEN 512
#define ZIVO_PBC_LC_ATTRIBUTE 768
#define ZIVO_PBC_LC_MAX_COUNT 770
#define ZIVO_PBC_LC_START_OFFSET 772
#define ZIVO_PBC_LC_RESET_NMC 774
#define ZIVO_PBC_LC_SELECTOR 776
#define ZIVO_PBC_LC_SELECTOR_OP 784
/* get_card, inside param */
#define ZIVO_PBC_GC_NAME 0
#define ZIVO_PBC_GC_NAME_LEN 255
#define ZIVO_PBC_GC_FILTER 256
#define ZIVO_PBC_GC_FORMAT 264
/* get_phonebook, inside param */
#define ZIVO_PBC_GP_NAME 0
#define ZIVO_PBC_GP_NAME_LEN 30
#define ZIVO_PBC_GP_FILTER 32
#define ZIVO_PBC_GP_FORMAT 40
#define ZIVO_PBC_GP_MAX_COUNT 42
#define ZIVO_PBC_GP_START_OFFSET 44
#define ZIVO_PBC_GP_RESET_NMC 46
#define ZIVO_PBC_GP_SELECTOR 48
#define ZIVO_PBC_GP_SELECTOR_OP 56
#define ZIVO_PBC_SET_LEN 263
#define ZIVO_PBC_SET_TYPE 0
#define ZIVO_PBC_SET_ADDR 1
#define ZIVO_PBC_SET_DIR 7
#define ZIVO_PBC_SET_FLAG 262
#define ZIVO_PBC_SET_CHDIR 0

/* Events. */
#define ZIVO_PBC_OPEN_EVT_LEN 20
#define ZIVO_PBC_OE_SERVICE 6
#define ZIVO_PBC_OE_STATUS 8
#define ZIVO_PBC_OE_CHANNEL 10
#define ZIVO_PBC_OE_FEATURES 12
#define ZIVO_PBC_OE_REPOSITORIES 16
#define ZIVO_PBC_CLOSE_EVT_LEN 8
#define ZIVO_PBC_DISABLE_EVT_LEN 2
#define ZIVO_PBC_ABORT_EVT_LEN 536
#define ZIVO_PBC_AUTH_EVT_LEN 39
#define ZIVO_PBC_AE_REALM 6
#define ZIVO_PBC_AE_REALM_LEN 30
#define ZIVO_PBC_AE_REALM_LEN_OFF 36
#define ZIVO_PBC_AE_CHARSET 37
#define ZIVO_PBC_AE_USERID_REQUIRED 38
#define ZIVO_PBC_GET_EVT_LEN 536
#define ZIVO_PBC_GE_TYPE 0
#define ZIVO_PBC_GE_STATUS 2
#define ZIVO_PBC_GE_ADDR 4
#define ZIVO_PBC_GE_PARAM 12
#define ZIVO_PBC_LIST_DATA_LEN 512
#define ZIVO_PBC_LE_LEN 512
#define ZIVO_PBC_LE_NUM_ENTRY 514
#define ZIVO_PBC_LE_FINAL 516
#define ZIVO_PBC_LE_IS_XML 517
#define ZIVO_PBC_LE_PB_PARAM 518
#define ZIVO_PBC_PR_FILE_SIZE 8
#define ZIVO_PBC_PR_NUM_BYTES 12
#define ZIVO_PBC_PB_SIZE 0
#define ZIVO_PBC_PB_SIZE_EXIST 2
#define ZIVO_PBC_PB_NEW_MISSED 3
#define ZIVO_PBC_PB_NMC_EXIST 4
#define ZIVO_PBC_SET_EVT_LEN 16

/* GET event types. */
#define ZIVO_PBC_GET_PARAM_STATUS 0
#define ZIVO_PBC_GET_PARAM_LIST 1
#define ZIVO_PBC_GET_PARAM_PROGRESS 2
#define ZIVO_PBC_GET_PARAM_PHONEBOOK 3
#define ZIVO_PBC_GET_PARAM_FILE_TRANSFER_STATUS 4

/* Statuses. */
#define ZIVO_PBC_NO_SLOT 200
#define ZIVO_PBC_ALREADY_OWNED 203
#define ZIVO_PBC_NOT_OWNER 205
#define ZIVO_PBC_NO_CCB 104
#define ZIVO_PBC_STATUS_BASE 1351
#define ZIVO_PBC_FAIL 1352
#define ZIVO_PBC_BUSY 1356
/* A request no buffer could carry to the phonebook client: nothing was started. */
#define ZIVO_PBC_NO_RESOURCES ZIVO_SEND_FAIL

/* Slot states. */
#define ZIVO_SV_PBC_ST_IDLE 0
#define ZIVO_SV_PBC_ST_OPEN_PENDING 1
#define ZIVO_SV_PBC_ST_CONNECTED 2
#define ZIVO_SV_PBC_ST_CANCEL 4

#define ZIVO_SV_PBC_NUM_SLOTS 2
/* The posts the module may keep (zivo_sv_post_or_keep) at once: a cancelled open's close per
 * slot and the disable pending on the last close. */
#define ZIVO_SV_PBC_KEPT_POSTS (ZIVO_SV_PBC_NUM_SLOTS + 1)
#define ZIVO_SV_PBC_MAX_LIST_ENTRIES 256

/* Call-out event: one body piece to write, its bytes behind the record. */
#define ZIVO_SV_PBC_CO_WRITE 0
typedef struct {
  int fd;
  UINT32 nbytes;
  UINT8 *p_buf; /* unused: the bytes follow the record */
  UINT16 evt;
  BD_ADDR bd_addr;
} tZIVO_SV_PBC_CO_WRITE;
static_assert(sizeof(tZIVO_SV_PBC_CO_WRITE) == 24, "write call-out record");

/* What a listing event carries to the server task, its data behind it. */
typedef struct {
  BD_ADDR bd_addr;
  BOOLEAN has_param;
  tBTA_PBC_PB_PARAM param;
  UINT16 len;
  BOOLEAN final;
  tBTA_PBC_STATUS status;
} tZIVO_SV_PBC_LIST_FWD;

typedef struct {
  tXML_VLIST_PARSER p_xml_parser;
  UINT16 num_list_items;
  BOOLEAN new_parse;
  tXML_VLIST_ENTRY flist[ZIVO_SV_PBC_MAX_LIST_ENTRIES];
} tZIVO_PBC_LIST_PARSER;

typedef struct {
  BOOLEAN in_use;
  BD_ADDR peer_bda;
  BOOLEAN uipc_open;
  UINT8 uipc_channel;
  BOOLEAN is_xml;
  BOOLEAN req_pending;
  tZIVO_PBC_LIST_PARSER xml_parser;
  UINT8 service;
  UINT8 state_bitfield;
  BOOLEAN cancel_close; /* a cancelled open that came up is closed when the timer expires */
} tZIVO_SV_PBC_DEV_CB;

typedef struct {
  tZIVO_SV_PBC_DEV_CB ccb[ZIVO_SV_PBC_NUM_SLOTS];
  /* The session: from the enable to the client service's DISABLE event (or a failed enable's
   * answer); events go to the owner's connection, to nobody once it has left. */
  tZIVO_SV_OWNER owner;
  BOOLEAN disable_pending;
} tZIVO_SV_PBC_CB;

extern tZIVO_SV_PBC_CB zivo_sv_pbc_cb;

#endif /* ZIVO_SV_PBC_H */
