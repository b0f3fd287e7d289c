/* The server FTC module: one client drives the file transfer client (requests 550-564, events
 * 565-580). */
#ifndef ZIVO_SV_FTC_H
#define ZIVO_SV_FTC_H

#include "include/bt_types.h"
#include "server/sys/zivo_status.h"
#include "stack/xml/xml_flp_api.h"
#include "server/sys/zivo_sv_owner.h"

#define ZIVO_FTC_MSGID_ENABLE_CMD 550
#define ZIVO_FTC_MSGID_DISABLE_CMD 551
#define ZIVO_FTC_MSGID_OPEN_CMD 552
#define ZIVO_FTC_MSGID_CLOSE_CMD 553
#define ZIVO_FTC_MSGID_COPY_CMD 554
#define ZIVO_FTC_MSGID_MOVE_CMD 555
#define ZIVO_FTC_MSGID_SET_PERM_CMD 556
#define ZIVO_FTC_MSGID_PUT_FILE_CMD 557
#define ZIVO_FTC_MSGID_GET_FILE_CMD 558
#define ZIVO_FTC_MSGID_CH_DIR_CMD 559
#define ZIVO_FTC_MSGID_AUTH_RSP_CMD 560
#define ZIVO_FTC_MSGID_LIST_DIR_CMD 561
#define ZIVO_FTC_MSGID_MK_DIR_CMD 562
#define ZIVO_FTC_MSGID_REMOVE_CMD 563
#define ZIVO_FTC_MSGID_ABORT_CMD 564
#define ZIVO_FTC_MSGID_OPEN_EVT 565
#define ZIVO_FTC_MSGID_CLOSE_EVT 566
#define ZIVO_FTC_MSGID_AUTH_EVT 567
#define ZIVO_FTC_MSGID_LIST_EVT 568
#define ZIVO_FTC_MSGID_PROGRESS_EVT 569
#define ZIVO_FTC_MSGID_PUTFILE_EVT 570
#define ZIVO_FTC_MSGID_GETFILE_EVT 571
#define ZIVO_FTC_MSGID_BI_CAPS_EVT 572
#define ZIVO_FTC_MSGID_THUMBNAIL_EVT 573
#define ZIVO_FTC_MSGID_CHDIR_EVT 574
#define ZIVO_FTC_MSGID_MKDIR_EVT 575
#define ZIVO_FTC_MSGID_REMOVE_EVT 576
#define ZIVO_FTC_MSGID_PHONEBOOK_EVT 577
#define ZIVO_FTC_MSGID_COPY_EVT 578
#define ZIVO_FTC_MSGID_MOVE_EVT 579
#define ZIVO_FTC_MSGID_PERMISSION_EVT 580

/* Request records (little-endian, packed): sizes and field offsets. */
#define ZIVO_FTC_ENABLE_LEN 8
#define ZIVO_FTC_DUMMY_LEN 2
#define ZIVO_FTC_OPEN_LEN 24
#define ZIVO_FTC_OP_SEC_MASK 6
#define ZIVO_FTC_OP_IS_XML 20
#define ZIVO_FTC_NAME_LEN 256
#define ZIVO_FTC_GET_LEN 512
#define ZIVO_FTC_CH_DIR_LEN 258
#define ZIVO_FTC_CH_DIR_FLAG 256
#define ZIVO_FTC_AUTH_RSP_LEN 40
#define ZIVO_FTC_AUTH_PASSWORD_LEN 20
#define ZIVO_FTC_AUTH_USERID_LEN 20
#define ZIVO_FTC_LIST_DIR_LEN 257
#define ZIVO_FTC_LIST_DIR_IS_XML 256

/* Event records. */
#define ZIVO_FTC_AUTH_EVT_LEN 520
#define ZIVO_FTC_REALM_LEN 100
#define ZIVO_FTC_AE_REALM_LEN 100
#define ZIVO_FTC_AE_CHARSET 101
#define ZIVO_FTC_AE_USERID_REQUIRED 102
#define ZIVO_FTC_AUTH_FWD_LEN 103
#define ZIVO_FTC_LIST_EVT_LEN 520
#define ZIVO_FTC_LE_NUM_ENTRY 2
#define ZIVO_FTC_LE_DATA 4
#define ZIVO_FTC_LIST_DATA_LEN 512
#define ZIVO_FTC_LE_STATUS 516
#define ZIVO_FTC_LE_FINAL 518
#define ZIVO_FTC_LE_IS_XML 519
#define ZIVO_FTC_PROGRESS_EVT_LEN 8

/* Statuses: 651 + the file transfer client's status n. */
#define ZIVO_FTC_ALREADY_OWNED 203
#define ZIVO_FTC_NOT_OWNER 205
#define ZIVO_FTC_STATUS_BASE 651
#define ZIVO_FTC_BUSY 656
/* A request no buffer could carry to the client service: nothing was started. */
#define ZIVO_FTC_NO_RESOURCES ZIVO_SEND_FAIL
#define ZIVO_FTC_NOT_SERVED 658

#define ZIVO_FTC_MAX_LIST_ENTRIES 512

typedef struct {
  tXML_FOLDER_PARSER xml_parser;
  UINT16 num_list_items; /* entries found so far in this listing */
  UINT16 max_peer_items;
  BOOLEAN new_parse; /* the next listing event starts a new listing */
  tXML_FOLDER_ENTRY flist[ZIVO_FTC_MAX_LIST_ENTRIES];
} tZIVO_SV_FTC_LIST_PARSER;

typedef struct {
  /* The session: from the enable; the client service reports no end of a disable, so a new
   * owner's session starts with its ENABLE event and what comes before it was the last
   * session's. */
  tZIVO_SV_OWNER owner;
  BOOLEAN is_xml;
  BOOLEAN req_pending;
  tZIVO_SV_FTC_LIST_PARSER xml_parser;
} tZIVO_SV_FTC_CB;

extern tZIVO_SV_FTC_CB zivo_sv_ftc_cb;

#endif /* ZIVO_SV_FTC_H */
