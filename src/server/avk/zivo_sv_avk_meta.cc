/* The server's audio sink module: AVRCP toward the phones' targets. The owner's requests
 * 709-728 become pass-through, vendor-dependent, metadata and browsing commands, 736 and 737
 * the answers to the phone's absolute-volume command and volume registration; the phone's
 * metadata commands are answered here or handed to the client (777, 778), its responses
 * become events 761-776, and the notifications the client asked for are registered once the
 * phone said which it supports. Runs in the server task. */
#include <string.h>

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/avk/zivo_sv_avk_int.h"
#include "server/sys/zivo_sv_control.h"
#include "stack/avrc/avrc_api.h"

/* Requests. */
#define ZIVO_AVK_MSGID_RC_CMD_CMD 709
#define ZIVO_AVK_MSGID_RC_RSP_CMD 710
#define ZIVO_AVK_MSGID_VD_CMD_CMD 711
#define ZIVO_AVK_MSGID_LIST_PLAYER_ATTR_CMD 713
#define ZIVO_AVK_MSGID_LIST_PLAYER_VALUES_CMD 714
#define ZIVO_AVK_MSGID_GET_PLAYER_VALUE_CMD 715
#define ZIVO_AVK_MSGID_SET_PLAYER_VALUE_CMD 716
#define ZIVO_AVK_MSGID_GET_PLAYER_ATTR_TEXT_CMD 717
#define ZIVO_AVK_MSGID_GET_PLAYER_ATTR_VALUE_TEXT_CMD 718
#define ZIVO_AVK_MSGID_GET_ELEMENT_ATTR_CMD 719
#define ZIVO_AVK_MSGID_GET_PLAY_STATUS_CMD 720
#define ZIVO_AVK_MSGID_SET_ADDRESSED_PLAYER 721
#define ZIVO_AVK_MSGID_SET_BROWSED_PLAYER 722
#define ZIVO_AVK_MSGID_CHANGE_PATH_CMD 723
#define ZIVO_AVK_MSGID_GET_FOLDER_ITEMS_CMD 724
#define ZIVO_AVK_MSGID_GET_ITEMS_ATTR_CMD 725
#define ZIVO_AVK_MSGID_PLAY_ITEM_CMD 727
#define ZIVO_AVK_MSGID_ADD_TO_NOW_PLAYING_CMD 728
// Requests 736 and 737 are the client's answers to events 777 and 778. The client gives back the
// handle and label it got in the event, which is how the answer finds the phone's waiting command.
#define ZIVO_AVK_MSGID_SET_ABS_VOLUME_RSP 736
#define ZIVO_AVK_MSGID_REG_NOTIFICATION_RSP 737

/* Events. */
#define ZIVO_AVK_MSGID_REG_NOTIF_EVT 761
#define ZIVO_AVK_MSGID_LIST_APP_ATTR_EVT 762
#define ZIVO_AVK_MSGID_LIST_APP_VALUES_EVT 763
#define ZIVO_AVK_MSGID_GET_CUR_APP_VALUE_EVT 764
#define ZIVO_AVK_MSGID_SET_PLAYER_APP_VALUE_EVT 765
#define ZIVO_AVK_MSGID_GET_ELEMENT_ATTR_EVT 768
#define ZIVO_AVK_MSGID_GET_PLAY_STATUS_EVT 769
#define ZIVO_AVK_MSGID_SET_ADDRESSED_PLAYER_EVT 770
#define ZIVO_AVK_MSGID_SET_BROWSED_PLAYER_EVT 771
#define ZIVO_AVK_MSGID_GET_FOLDER_ITEMS_EVT 772
#define ZIVO_AVK_MSGID_GET_ITEM_ATTR_EVT 773
#define ZIVO_AVK_MSGID_CHANGE_PATH_EVT 774
#define ZIVO_AVK_MSGID_PLAY_ITEM_EVT 775
#define ZIVO_AVK_MSGID_ADD_TO_NOW_PLAYING_EVT 776
#define ZIVO_AVK_MSGID_ABS_VOLUME_CMD_EVT 777
#define ZIVO_AVK_MSGID_REG_NOTIF_CMD_EVT 778

// Bounds the lists of the client records, the local arrays of zivo_sv_avk_req_send and the
// attributes copied out of a response. The list checks compare with it before a list is copied by
// its count, so the arrays and this limit have to change together.
#define ZIVO_AVK_MAX_LIST 8
// Characters of hexadecimal text, not bytes: a full field of 256 characters gives 128 bytes.
#define ZIVO_AVK_HEX_LEN 256
#define ZIVO_AVK_VENDOR_MAX 502
// Characters without the NUL. With it the text takes 102 bytes, an even number, so the two 16-bit
// fields of tZIVO_AVK_STRING follow without padding and the record is 106 bytes.
#define ZIVO_AVK_STR_MAX 101
#define ZIVO_AVK_MAX_APP_VALS 6
/* Scratch of the parsers. */
#define ZIVO_AVK_PARSE_BUF 2560
/* The player's own reject status of a notification. */
#define ZIVO_AVK_STS_PLAYER_REJ 0x16
/* Notification labels count 0 to 15. */
#define ZIVO_AVK_LABEL_MSK 0x0F
// Sent as the parameter of each registration. AVRCP reads it as the playback interval in seconds
// and uses it for the playback position event alone.
#define ZIVO_AVK_REG_INTERVAL 1

/* ---- client records ---- */

typedef struct {
  UINT8 label;
  UINT8 rc_id;
  UINT8 key_state;
  UINT8 rc_handle;
  // Hexadecimal text that zivo_sv_avk_hex_to_bytes turns into the operation's bytes. The text ends
  // at its first NUL, or at the end of the field when it has none.
  char data[ZIVO_AVK_HEX_LEN];
  UINT16 length;
} tZIVO_AVK_REM_CMD;
// The client's bytes are copied straight into these records, and a request's length is checked
// against their size. A field added, moved or resized here changes what the client has to send;
// the asserts stop such a change at compile time.
static_assert(sizeof(tZIVO_AVK_REM_CMD) == 262, "client record layout");

typedef struct {
  UINT8 label;
  UINT8 op_id;
  UINT8 key_state;
  UINT8 handle;
  UINT8 avrc_rsp;
  char data[ZIVO_AVK_HEX_LEN];
  UINT16 length;
} tZIVO_AVK_REM_RSP;
static_assert(sizeof(tZIVO_AVK_REM_RSP) == 264, "client record layout");

// Unlike the metadata requests, this record starts with the handle and has its label third, so
// neither the common handle offset of 1 nor the label read from byte 0 applies to it.
typedef struct {
  UINT8 rc_handle;
  // The low four bits go to the phone; the rest is masked off when the command is sent.
  UINT8 ctype;
  UINT8 label;
  UINT8 data[ZIVO_AVK_VENDOR_MAX];
  // How many bytes of data are sent. zivo_sv_avk_req_check refuses more than 502, as the send
  // would otherwise read past the array.
  UINT16 length;
  UINT8 subunit_type;
  UINT8 subunit_id;
} tZIVO_AVK_VEN_CMD;
static_assert(sizeof(tZIVO_AVK_VEN_CMD) == 510, "client record layout");

typedef struct {
  UINT8 label;
  UINT8 rc_handle;
  UINT8 arg; /* 714: the attribute */
} tZIVO_AVK_LIST_PLAYER;

// Shared by requests 715 and 717, which differ in the fewest attributes allowed: 715 needs one,
// 717 may give none.
typedef struct {
  UINT8 label;
  UINT8 rc_handle;
  UINT8 attrs[ZIVO_AVK_MAX_LIST];
  UINT8 num_attr;
} tZIVO_AVK_GET_PLAYER_VALUE;
static_assert(sizeof(tZIVO_AVK_GET_PLAYER_VALUE) == 11, "client record layout");

// The two arrays run in parallel: player_value[i] is the new value of player_attr[i], and num_attr
// counts the pairs.
typedef struct {
  UINT8 label;
  UINT8 rc_handle;
  UINT8 num_attr;
  UINT8 player_attr[ZIVO_AVK_MAX_LIST];
  UINT8 player_value[ZIVO_AVK_MAX_LIST];
} tZIVO_AVK_SET_PLAYER_VALUE;
static_assert(sizeof(tZIVO_AVK_SET_PLAYER_VALUE) == 19, "client record layout");

typedef struct {
  UINT8 label;
  UINT8 rc_handle;
  UINT8 attr_id;
  // Holds values of attr_id, whatever its name says: zivo_sv_avk_req_send copies the first num_val
  // of them into the command's value list.
  UINT8 attrs[ZIVO_AVK_MAX_LIST];
  UINT8 num_val;
} tZIVO_AVK_GET_PLAYER_VALUE_TEXT;
static_assert(sizeof(tZIVO_AVK_GET_PLAYER_VALUE_TEXT) == 12, "client record layout");

// Padding is part of the layout: attrs starts at offset 4 after one unused byte, num_attr is at
// 36, and three more bytes fill the record to 40.
typedef struct {
  UINT8 label;
  UINT8 rc_handle;
  UINT8 element_id;
  UINT32 attrs[ZIVO_AVK_MAX_LIST];
  UINT8 num_attr;
} tZIVO_AVK_GET_ELEMENT_ATTR;
static_assert(sizeof(tZIVO_AVK_GET_ELEMENT_ATTR) == 40, "client record layout");

typedef struct {
  UINT8 label;
  UINT8 rc_handle;
  UINT16 player_id;
} tZIVO_AVK_SET_PLAYER;
static_assert(sizeof(tZIVO_AVK_SET_PLAYER) == 4, "client record layout");

typedef struct {
  UINT8 label;
  UINT8 rc_handle;
  // Goes to the phone with the UID. In AVRCP it tells the phone which state of its item database
  // the UID was taken from.
  UINT16 uid_counter;
  UINT8 direction;
  tAVRC_UID folder_uid;
} tZIVO_AVK_CHG_PATH;
static_assert(sizeof(tZIVO_AVK_CHG_PATH) == 14, "client record layout");

typedef struct {
  UINT8 label;
  UINT8 rc_handle;
  UINT8 scope;
  UINT32 start_item;
  UINT32 end_item;
  // 0 to 8 entries of attrs, or 0xFF to ask for the items without attributes. Any other count is
  // refused.
  UINT8 attr_count;
  UINT32 attrs[ZIVO_AVK_MAX_LIST];
} tZIVO_AVK_GET_FOLDER_ITEMS;
static_assert(sizeof(tZIVO_AVK_GET_FOLDER_ITEMS) == 48, "client record layout");

typedef struct {
  UINT8 label;
  UINT8 rc_handle;
  UINT8 scope;
  tAVRC_UID uid;
  UINT16 uid_counter;
  // A count above 8 is not refused as in the other lists but cut to 8 when the command is built.
  UINT8 attr_count;
  UINT32 attrs[ZIVO_AVK_MAX_LIST];
} tZIVO_AVK_GET_ITEMS_ATTR;
static_assert(sizeof(tZIVO_AVK_GET_ITEMS_ATTR) == 48, "client record layout");

typedef struct {
  UINT8 label;
  UINT8 rc_handle;
  UINT8 scope;
  tAVRC_UID uid;
  UINT16 uid_counter;
} tZIVO_AVK_PLAY_ITEM;
static_assert(sizeof(tZIVO_AVK_PLAY_ITEM) == 14, "client record layout");

// The volume lies between label and handle, so the handle is at offset 2 and
// zivo_sv_avk_req_layout gives this record its own offset.
typedef struct {
  UINT8 label;
  UINT8 volume;
  UINT8 rc_handle;
} tZIVO_AVK_SET_ABS_VOLUME_RSP;

// The response inside is aligned to 4 bytes and takes 24, which puts rc_handle at 28 and code at
// 29 of the 32 bytes. Of the response itself the module uses the event, which must be the volume
// change, and the volume.
typedef struct {
  UINT8 label;
  tAVRC_REG_NOTIF_RSP reg_notf;
  UINT8 rc_handle;
  // The AV/C response code, sent as the client gave it. In AVRCP a registration is first answered
  // with an interim response and later, once, with a changed one, both with the label of the
  // phone's command.
  UINT8 code;
} tZIVO_AVK_REG_NOTIF_RSP;
static_assert(sizeof(tZIVO_AVK_REG_NOTIF_RSP) == 32, "client record layout");

typedef struct {
  UINT8 data[ZIVO_AVK_STR_MAX + 1];
  UINT16 charset_id;
  UINT16 str_len;
} tZIVO_AVK_STRING;
static_assert(sizeof(tZIVO_AVK_STRING) == 106, "client record layout");

typedef struct {
  UINT32 attr_id;
  tZIVO_AVK_STRING name;
} tZIVO_AVK_ATTR_ENTRY;
static_assert(sizeof(tZIVO_AVK_ATTR_ENTRY) == 112, "client record layout");

typedef struct {
  UINT8 rc_handle;
  UINT8 label;
  UINT8 op_id;
  UINT8 key_state;
  tAVRC_HDR hdr;
  UINT8 len;
  UINT8 data[100];
} tZIVO_AVK_REMOTE_REQ_MSG;
static_assert(sizeof(tZIVO_AVK_REMOTE_REQ_MSG) == 109, "client record layout");

typedef struct {
  tAVRC_REG_NOTIF_RSP rsp;
  UINT8 handle;
  UINT8 rsp_code;
} tZIVO_AVK_REG_NOTIF_MSG;
static_assert(sizeof(tZIVO_AVK_REG_NOTIF_MSG) == 28, "client record layout");

typedef struct {
  tAVRC_LIST_APP_ATTR_RSP rsp;
  UINT8 handle;
} tZIVO_AVK_LIST_APP_ATTR_MSG;
static_assert(sizeof(tZIVO_AVK_LIST_APP_ATTR_MSG) == 21, "client record layout");

// A flattened form of the parsed response: the settings are stored in the record, as the parser's
// pointer to them means nothing to the client. Six settings of two bytes after four bytes of
// header put the handle at offset 16.
typedef struct {
  UINT8 pdu;
  UINT8 status;
  UINT8 opcode;
  UINT8 num_val;
  tAVRC_APP_SETTING vals[ZIVO_AVK_MAX_APP_VALS];
  UINT8 handle;
} tZIVO_GET_CUR_APP_VALUE_MSG;
static_assert(sizeof(tZIVO_GET_CUR_APP_VALUE_MSG) == 17, "client record layout");

typedef struct {
  tAVRC_RSP rsp;
  UINT8 handle;
} tZIVO_AVK_RSP_MSG;
static_assert(sizeof(tZIVO_AVK_RSP_MSG) == 4, "client record layout");

// The array starts at offset 4 and holds 8 entries of 112 bytes, so the handle is at 900 and the
// record takes 904.
typedef struct {
  UINT8 status;
  UINT8 num_attr;
  tZIVO_AVK_ATTR_ENTRY attr_entry[ZIVO_AVK_MAX_LIST];
  UINT8 handle;
} tZIVO_AVK_GET_ELEMENT_ATTR_MSG;
static_assert(sizeof(tZIVO_AVK_GET_ELEMENT_ATTR_MSG) == 904, "client record layout");

typedef struct {
  tAVRC_GET_PLAY_STATUS_RSP rsp;
  UINT8 handle;
} tZIVO_AVK_GET_PLAY_STATUS_MSG;
static_assert(sizeof(tZIVO_AVK_GET_PLAY_STATUS_MSG) == 20, "client record layout");

// Carries one folder name of the browsed player's path. A path of several folders is reported in
// as many events, the last of them marked by final.
typedef struct {
  UINT8 status;
  UINT16 uid_counter;
  UINT32 num_items;
  UINT8 folder_depth;
  tZIVO_AVK_STRING folder;
  BOOLEAN final;
  UINT8 handle;
} tZIVO_AVK_SET_BR_PLAYER_MSG;
static_assert(sizeof(tZIVO_AVK_SET_BR_PLAYER_MSG) == 120, "client record layout");

typedef struct {
  UINT16 player_id;
  UINT8 major_type;
  UINT32 sub_type;
  UINT8 play_status;
  tAVRC_FEATURE_MASK features;
  tZIVO_AVK_STRING name;
} tZIVO_AVRC_ITEM_PLAYER;
static_assert(offsetof(tZIVO_AVRC_ITEM_PLAYER, name) == 26, "client record layout");

typedef struct {
  tAVRC_UID uid;
  UINT8 type;
  BOOLEAN playable;
  tZIVO_AVK_STRING name;
} tZIVO_AVRC_ITEM_FOLDER;

typedef struct {
  tAVRC_UID uid;
  UINT8 type;
  tZIVO_AVK_STRING name;
  UINT8 attr_count;
  tZIVO_AVK_ATTR_ENTRY attr_entry[ZIVO_AVK_MAX_LIST];
} tZIVO_AVRC_ITEM_MEDIA;
static_assert(offsetof(tZIVO_AVRC_ITEM_MEDIA, attr_entry) == 120, "client record layout");

// The item type selects the union member. The media item is the largest with 120 + 8 * 112 = 1016
// bytes, and the union starts at offset 4, hence 1020 for whatever type is reported.
typedef struct {
  UINT8 item_type;
  union {
    tZIVO_AVRC_ITEM_PLAYER player;
    tZIVO_AVRC_ITEM_FOLDER folder;
    tZIVO_AVRC_ITEM_MEDIA media;
  } u;
} tZIVO_AVRC_ITEM;
static_assert(sizeof(tZIVO_AVRC_ITEM) == 1020, "client record layout");

// One item per event: item_count is the number of items in the whole response and so the same in
// all its events, and final marks the last one.
typedef struct {
  UINT8 status;
  UINT16 uid_counter;
  UINT16 item_count;
  tZIVO_AVRC_ITEM item;
  BOOLEAN final;
  UINT8 handle;
} tZIVO_AVK_GET_ITEMS_MSG;
static_assert(sizeof(tZIVO_AVK_GET_ITEMS_MSG) == 1032, "client record layout");

// The handle is here twice. Event 768 sends the inner record alone and event 773 the whole one, so
// zivo_sv_avk_meta_rsp fills both.
typedef struct {
  tZIVO_AVK_GET_ELEMENT_ATTR_MSG rsp;
  UINT8 handle;
} tZIVO_AVK_GET_ITEM_ATTR_MSG;
static_assert(sizeof(tZIVO_AVK_GET_ITEM_ATTR_MSG) == 908, "client record layout");

typedef struct {
  tAVRC_CHG_PATH_RSP rsp;
  UINT8 handle;
} tZIVO_AVK_CHG_PATH_MSG;
static_assert(sizeof(tZIVO_AVK_CHG_PATH_MSG) == 12, "client record layout");

// The handle and label are what the client must return in request 736 for its answer to match the
// phone's command.
typedef struct {
  tAVRC_SET_VOLUME_CMD abs_volume_cmd;
  UINT8 handle;
  UINT8 label;
} tZIVO_AVK_ABS_VOLUME_CMD_MSG;
static_assert(sizeof(tZIVO_AVK_ABS_VOLUME_CMD_MSG) == 6, "client record layout");

typedef struct {
  tAVRC_REG_NOTIF_CMD reg_notif_cmd;
  UINT8 handle;
  UINT8 label;
} tZIVO_AVK_REG_NOTIF_CMD_MSG;
static_assert(sizeof(tZIVO_AVK_REG_NOTIF_CMD_MSG) == 12, "client record layout");

/* ---- sending ---- */

/* Builds a command (status no error) and sends it; FALSE when no packet could be built or no
 * buffer carried it. */
static BOOLEAN zivo_sv_avk_send_cmd(UINT8 rc_handle, UINT8 label, UINT8 ctype,
                                    tAVRC_COMMAND *p_cmd) {
  p_cmd->cmd.status = AVRC_STS_NO_ERROR;
  BT_HDR *p_pkt = NULL;
  // Success needs both the status and a packet. A packet left behind by a failed build still
  // belongs to this function and is freed before it returns.
  if (AVRC_BldCommand(p_cmd, &p_pkt) != AVRC_STS_NO_ERROR || p_pkt == NULL) {
    APPL_TRACE_ERROR("AVRC_BldCommand failed");
    if (p_pkt != NULL)
      GKI_freebuf(p_pkt);
    return FALSE;
  }
  return BTA_RcMetaCmd(rc_handle, label, ctype, p_pkt) == BTA_SUCCESS;
}

/* Builds a response and sends it; FALSE when it could not be built or no buffer carried it.
 * The module's own answers (`own`) that find no buffer are kept by the device's record and sent
 * once one is free; a client's is refused to the client, who may give it again. */
static BOOLEAN zivo_sv_avk_send_rsp(UINT8 rc_handle, UINT8 label, UINT8 code, tAVRC_RESPONSE *p_rsp,
                                    BOOLEAN own = FALSE) {
  // An answer can be kept only on a record whose remote control is up. Without one the send gets
  // no place to keep it, so an answer that finds no buffer is then not tried again.
  tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_rc_handle(rc_handle);
  if (p_dev != NULL && !(p_dev->state_bitfield & ZIVO_SV_AVK_ST_RC_OPEN))
    p_dev = NULL;
  // An own answer that was kept gives FALSE too, as TRUE means it was sent now. The module's own
  // callers ignore the result because the retry is made for them.
  return zivo_sv_rc_rsp_send(p_dev != NULL ? &p_dev->rsp_owed : NULL, own, BTA_RcMetaRsp, rc_handle,
                             label, code, p_rsp) == ZIVO_SV_RC_RSP_SENT;
}

// Refuses a command of the phone with the given AVRCP status. It is an own answer, so it is kept
// for a retry when no buffer is free; PDU and opcode repeat those of the command it answers.
static void zivo_sv_avk_send_reject(UINT8 rc_handle, UINT8 label, UINT8 pdu, UINT8 opcode,
                                    tAVRC_STS status) {
  tAVRC_RESPONSE rsp;
  memset(&rsp, 0, sizeof(rsp));
  rsp.rsp.pdu = pdu;
  rsp.rsp.status = status;
  rsp.rsp.opcode = opcode;
  zivo_sv_avk_send_rsp(rc_handle, label, AVRC_RSP_REJ, &rsp, TRUE);
}

/* ---- requests ---- */

/* Hexadecimal text into bytes: two characters a byte, the first the high half, a last single
 * character the high half alone; the text ends at its NUL or its field. -1 for a character
 * that is not a hexadecimal digit. */
static int zivo_sv_avk_hex_to_bytes(const char *p_text, UINT8 *p_out) {
  // Counts the bytes begun, so an odd last digit counts as a byte. The text "1A2" gives 0x10, then
  // 0x1A, then a second byte 0x20, and 2 is returned. Empty text gives 0, which callers must tell
  // apart from the -1 of a bad digit.
  int n = 0;
  for (int i = 0; i < ZIVO_AVK_HEX_LEN && p_text[i] != 0; i++) {
    char c = p_text[i];
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else
      return -1;
    // An even position begins a byte with its high half, and assigning it also clears the low
    // half. The odd position that follows then only has to add its bits to that byte, at n - 1.
    if ((i & 1) == 0)
      p_out[n++] = (UINT8)(v << 4);
    else
      p_out[n - 1] |= (UINT8)v;
  }
  return n;
}

// The gaps are requests other code of the module handles: 712 cancels an open, 726 is the search
// and 729 to 735 set the volume or act on connections. The set accepted here has to match the
// cases of zivo_sv_avk_req_layout, or a request is taken and then dropped without a status.
BOOLEAN zivo_sv_avk_is_rc_req(tZIVO_MSG_ID msg_id) {
  return (msg_id >= ZIVO_AVK_MSGID_RC_CMD_CMD && msg_id <= ZIVO_AVK_MSGID_VD_CMD_CMD) ||
         (msg_id >= ZIVO_AVK_MSGID_LIST_PLAYER_ATTR_CMD &&
          msg_id <= ZIVO_AVK_MSGID_GET_ITEMS_ATTR_CMD) ||
         msg_id == ZIVO_AVK_MSGID_PLAY_ITEM_CMD ||
         msg_id == ZIVO_AVK_MSGID_ADD_TO_NOW_PLAYING_CMD ||
         msg_id == ZIVO_AVK_MSGID_SET_ABS_VOLUME_RSP ||
         msg_id == ZIVO_AVK_MSGID_REG_NOTIFICATION_RSP;
}

/* Each request's record size and where its AVRCP handle is. */
static BOOLEAN zivo_sv_avk_req_layout(tZIVO_MSG_ID msg_id, UINT16 *p_size, UINT16 *p_handle_off) {
  // Three groups set their own handle offset and return at once. The others set a size and break,
  // to share the offset of 1 below the switch. On FALSE neither output is written.
  switch (msg_id) {
    case ZIVO_AVK_MSGID_RC_CMD_CMD:
      *p_size = sizeof(tZIVO_AVK_REM_CMD);
      *p_handle_off = offsetof(tZIVO_AVK_REM_CMD, rc_handle);
      return TRUE;
    case ZIVO_AVK_MSGID_RC_RSP_CMD:
      *p_size = sizeof(tZIVO_AVK_REM_RSP);
      *p_handle_off = offsetof(tZIVO_AVK_REM_RSP, handle);
      return TRUE;
    case ZIVO_AVK_MSGID_VD_CMD_CMD:
      *p_size = sizeof(tZIVO_AVK_VEN_CMD);
      *p_handle_off = 0;
      return TRUE;
    case ZIVO_AVK_MSGID_LIST_PLAYER_ATTR_CMD:
    // These two carry nothing but {label, rc_handle}, hence a size of two bytes without a record
    // type.
    case ZIVO_AVK_MSGID_GET_PLAY_STATUS_CMD:
      *p_size = 2;
      break;
    case ZIVO_AVK_MSGID_LIST_PLAYER_VALUES_CMD:
      *p_size = sizeof(tZIVO_AVK_LIST_PLAYER);
      break;
    case ZIVO_AVK_MSGID_GET_PLAYER_VALUE_CMD:
    case ZIVO_AVK_MSGID_GET_PLAYER_ATTR_TEXT_CMD:
      *p_size = sizeof(tZIVO_AVK_GET_PLAYER_VALUE);
      break;
    case ZIVO_AVK_MSGID_SET_PLAYER_VALUE_CMD:
      *p_size = sizeof(tZIVO_AVK_SET_PLAYER_VALUE);
      break;
    case ZIVO_AVK_MSGID_GET_PLAYER_ATTR_VALUE_TEXT_CMD:
      *p_size = sizeof(tZIVO_AVK_GET_PLAYER_VALUE_TEXT);
      break;
    case ZIVO_AVK_MSGID_GET_ELEMENT_ATTR_CMD:
      *p_size = sizeof(tZIVO_AVK_GET_ELEMENT_ATTR);
      break;
    case ZIVO_AVK_MSGID_SET_ADDRESSED_PLAYER:
    case ZIVO_AVK_MSGID_SET_BROWSED_PLAYER:
      *p_size = sizeof(tZIVO_AVK_SET_PLAYER);
      break;
    case ZIVO_AVK_MSGID_CHANGE_PATH_CMD:
      *p_size = sizeof(tZIVO_AVK_CHG_PATH);
      break;
    case ZIVO_AVK_MSGID_GET_FOLDER_ITEMS_CMD:
      *p_size = sizeof(tZIVO_AVK_GET_FOLDER_ITEMS);
      break;
    case ZIVO_AVK_MSGID_GET_ITEMS_ATTR_CMD:
      *p_size = sizeof(tZIVO_AVK_GET_ITEMS_ATTR);
      break;
    case ZIVO_AVK_MSGID_PLAY_ITEM_CMD:
    case ZIVO_AVK_MSGID_ADD_TO_NOW_PLAYING_CMD:
      *p_size = sizeof(tZIVO_AVK_PLAY_ITEM);
      break;
    case ZIVO_AVK_MSGID_SET_ABS_VOLUME_RSP:
      *p_size = sizeof(tZIVO_AVK_SET_ABS_VOLUME_RSP);
      *p_handle_off = offsetof(tZIVO_AVK_SET_ABS_VOLUME_RSP, rc_handle);
      return TRUE;
    case ZIVO_AVK_MSGID_REG_NOTIFICATION_RSP:
      *p_size = sizeof(tZIVO_AVK_REG_NOTIF_RSP);
      *p_handle_off = offsetof(tZIVO_AVK_REG_NOTIF_RSP, rc_handle);
      return TRUE;
    default:
      return FALSE;
  }
  *p_handle_off = 1; /* the metadata and browsing requests: {label, rc_handle, ...} */
  return TRUE;
}

/* The requests with a list: where its count is, the fewest entries it may hold (at most 8
 * each) and a count that stands for no list at all (0 when none does). */
static const struct {
  tZIVO_MSG_ID msg_id;
  // Offset of the one-byte count in the request. It is read from the raw buffer, so the request's
  // length must have been checked before.
  UINT16 count_off;
  UINT8 min;
  // Left out of most rows, which makes it 0. For those rows a count of 0 is judged by min and not
  // as a missing list.
  UINT8 no_list;
} zivo_sv_avk_list_reqs[] = {
    {ZIVO_AVK_MSGID_GET_PLAYER_VALUE_CMD, offsetof(tZIVO_AVK_GET_PLAYER_VALUE, num_attr), 1},
    {ZIVO_AVK_MSGID_GET_PLAYER_ATTR_TEXT_CMD, offsetof(tZIVO_AVK_GET_PLAYER_VALUE, num_attr), 0},
    {ZIVO_AVK_MSGID_SET_PLAYER_VALUE_CMD, offsetof(tZIVO_AVK_SET_PLAYER_VALUE, num_attr), 0},
    {ZIVO_AVK_MSGID_GET_PLAYER_ATTR_VALUE_TEXT_CMD,
     offsetof(tZIVO_AVK_GET_PLAYER_VALUE_TEXT, num_val), 0},
    {ZIVO_AVK_MSGID_GET_ELEMENT_ATTR_CMD, offsetof(tZIVO_AVK_GET_ELEMENT_ATTR, num_attr), 0},
    /* 0xFF asks for the items without any attribute. */
    {ZIVO_AVK_MSGID_GET_FOLDER_ITEMS_CMD, offsetof(tZIVO_AVK_GET_FOLDER_ITEMS, attr_count), 0,
     0xFF},
};

/* Checks the request's own fields; 200 for what cannot be sent. */
static tZIVO_STATUS zivo_sv_avk_req_check(tZIVO_MSG_ID msg_id, const UINT8 *p_buffer) {
  for (const auto &r : zivo_sv_avk_list_reqs) {
    if (r.msg_id != msg_id)
      continue;
    UINT8 n = p_buffer[r.count_off];
    // Must come before the range check, as 0xFF is above 8 and would be refused there. For request
    // 724 a count of 0xFF passes here, 8 passes below and 9 is refused; for request 715 a count of
    // 0 is refused by its minimum of 1.
    if (r.no_list != 0 && n == r.no_list)
      return ZIVO_SUCCESS;
    return n < r.min || n > ZIVO_AVK_MAX_LIST ? ZIVO_BAD_PARAM : ZIVO_SUCCESS;
  }
  switch (msg_id) {
    case ZIVO_AVK_MSGID_RC_CMD_CMD:
    case ZIVO_AVK_MSGID_RC_RSP_CMD: {
      // The bytes are thrown away: the text is converted here to find a bad digit and again when
      // it is sent. Because of this first pass the conversion in zivo_sv_avk_req_send cannot
      // return -1.
      UINT8 bytes[ZIVO_AVK_HEX_LEN];
      const char *p_text = msg_id == ZIVO_AVK_MSGID_RC_CMD_CMD
                               ? (const char *)p_buffer + offsetof(tZIVO_AVK_REM_CMD, data)
                               : (const char *)p_buffer + offsetof(tZIVO_AVK_REM_RSP, data);
      return zivo_sv_avk_hex_to_bytes(p_text, bytes) < 0 ? ZIVO_BAD_PARAM : ZIVO_SUCCESS;
    }
    case ZIVO_AVK_MSGID_VD_CMD_CMD: {
      tZIVO_AVK_VEN_CMD req;
      // Copied into a local record because the buffer is a plain byte pointer, which need not have
      // the alignment the 16-bit length wants.
      memcpy(&req, p_buffer, sizeof(req));
      return req.length > ZIVO_AVK_VENDOR_MAX ? ZIVO_BAD_PARAM : ZIVO_SUCCESS;
    }
    case ZIVO_AVK_MSGID_REG_NOTIFICATION_RSP: {
      tZIVO_AVK_REG_NOTIF_RSP req;
      memcpy(&req, p_buffer, sizeof(req));
      // Event 778 offers the client no registration but the volume change, and the answer is built
      // with a volume as its parameter, so an answer for another event would carry the wrong data.
      if (req.reg_notf.event_id != AVRC_EVT_VOLUME_CHANGE) {
        APPL_TRACE_ERROR("[%s]: ERROR: Client sent incorrect event id: %d", __func__,
                         req.reg_notf.event_id);
        return ZIVO_BAD_PARAM;
      }
      return ZIVO_SUCCESS;
    }
    default:
      return ZIVO_SUCCESS;
  }
}

/* Sends what a checked request of a ready device asks: FALSE when it could not be sent. */
static BOOLEAN zivo_sv_avk_req_send(tZIVO_MSG_ID msg_id, const UINT8 *p_buffer, UINT8 rc_handle) {
  tAVRC_COMMAND cmd;
  memset(&cmd, 0, sizeof(cmd));
  // The first byte is the label in the metadata and browsing records, which reach the common send
  // at the end. The other cases return from inside the switch and take the label from their own
  // record.
  UINT8 label = p_buffer[0];
  // Queries go out as STATUS commands. The cases that change something at the phone, such as a
  // setting, the player, the path or what is played, replace it with CONTROL.
  UINT8 ctype = AVRC_CMD_STATUS;
  // This array and vals stand outside the switch on purpose: the command keeps pointers to them,
  // and the packet is built from it only after the case's own block, with its copy of the request,
  // has ended.
  UINT32 attr_list[ZIVO_AVK_MAX_LIST];
  tAVRC_APP_SETTING vals[ZIVO_AVK_MAX_LIST];
  switch (msg_id) {
    case ZIVO_AVK_MSGID_RC_CMD_CMD: {
      tZIVO_AVK_REM_CMD req;
      memcpy(&req, p_buffer, sizeof(req));
      UINT8 bytes[ZIVO_AVK_HEX_LEN];
      int n = zivo_sv_avk_hex_to_bytes(req.data, bytes);
      // No text means no operation data: a NULL pointer with length 0. Otherwise up to 128 bytes
      // go with the pass-through command.
      return BTA_RcPassThroughCmd(rc_handle, req.label, req.rc_id, req.key_state,
                                  n > 0 ? bytes : NULL, (UINT16)n) == BTA_SUCCESS;
    }
    case ZIVO_AVK_MSGID_RC_RSP_CMD: {
      tZIVO_AVK_REM_RSP req;
      memcpy(&req, p_buffer, sizeof(req));
      UINT8 bytes[ZIVO_AVK_HEX_LEN];
      int n = zivo_sv_avk_hex_to_bytes(req.data, bytes);
      return BTA_RcPassThroughRsp(rc_handle, req.label, req.op_id, req.avrc_rsp, req.key_state,
                                  n > 0 ? bytes : NULL, (UINT16)n) == BTA_SUCCESS;
    }
    case ZIVO_AVK_MSGID_VD_CMD_CMD: {
      tZIVO_AVK_VEN_CMD req;
      memcpy(&req, p_buffer, sizeof(req));
      // The client does not choose the company: the command goes out under the metadata company
      // identifier, with the client's subunit type and number.
      return BTA_RcVendorCmd(rc_handle, req.label, req.ctype & 0x0F, AVRC_CO_METADATA,
                             req.subunit_type, req.subunit_id, req.data, req.length) == BTA_SUCCESS;
    }
    case ZIVO_AVK_MSGID_LIST_PLAYER_ATTR_CMD:
      cmd.pdu = AVRC_PDU_LIST_PLAYER_APP_ATTR;
      break;
    case ZIVO_AVK_MSGID_LIST_PLAYER_VALUES_CMD:
      cmd.pdu = AVRC_PDU_LIST_PLAYER_APP_VALUES;
      cmd.list_app_values.attr_id = p_buffer[2];
      break;
    case ZIVO_AVK_MSGID_GET_PLAYER_VALUE_CMD:
    case ZIVO_AVK_MSGID_GET_PLAYER_ATTR_TEXT_CMD: {
      tZIVO_AVK_GET_PLAYER_VALUE req;
      memcpy(&req, p_buffer, sizeof(req));
      if (msg_id == ZIVO_AVK_MSGID_GET_PLAYER_VALUE_CMD) {
        cmd.pdu = AVRC_PDU_GET_CUR_PLAYER_APP_VALUE;
        cmd.get_cur_app_val.num_attr = req.num_attr;
        // Copies as many bytes as the count says. That is at most 8, since zivo_sv_avk_req_check
        // has refused larger counts; the same holds for the other lists copied by their count in
        // this switch.
        memcpy(cmd.get_cur_app_val.attrs, req.attrs, req.num_attr);
      } else {
        cmd.pdu = AVRC_PDU_GET_PLAYER_APP_ATTR_TEXT;
        cmd.get_app_attr_txt.num_attr = req.num_attr;
        memcpy(cmd.get_app_attr_txt.attrs, req.attrs, req.num_attr);
      }
      break;
    }
    case ZIVO_AVK_MSGID_SET_PLAYER_VALUE_CMD: {
      tZIVO_AVK_SET_PLAYER_VALUE req;
      memcpy(&req, p_buffer, sizeof(req));
      // Turns the client's two parallel arrays into attribute and value pairs. Attributes {1, 2}
      // with values {3, 4} become {1, 3} and {2, 4}.
      for (UINT8 i = 0; i < req.num_attr; i++) {
        vals[i].attr_id = req.player_attr[i];
        vals[i].attr_val = req.player_value[i];
      }
      cmd.pdu = AVRC_PDU_SET_PLAYER_APP_VALUE;
      cmd.set_app_val.num_val = req.num_attr;
      cmd.set_app_val.p_vals = vals;
      ctype = AVRC_CMD_CTRL;
      break;
    }
    case ZIVO_AVK_MSGID_GET_PLAYER_ATTR_VALUE_TEXT_CMD: {
      tZIVO_AVK_GET_PLAYER_VALUE_TEXT req;
      memcpy(&req, p_buffer, sizeof(req));
      cmd.pdu = AVRC_PDU_GET_PLAYER_APP_VALUE_TEXT;
      cmd.get_app_val_txt.attr_id = req.attr_id;
      cmd.get_app_val_txt.num_val = req.num_val;
      memcpy(cmd.get_app_val_txt.vals, req.attrs, req.num_val);
      break;
    }
    case ZIVO_AVK_MSGID_GET_ELEMENT_ATTR_CMD: {
      tZIVO_AVK_GET_ELEMENT_ATTR req;
      memcpy(&req, p_buffer, sizeof(req));
      cmd.pdu = AVRC_PDU_GET_ELEMENT_ATTR;
      cmd.get_elem_attrs.num_attr = req.num_attr;
      // The attributes are 32 bits wide, so the count is scaled: 3 attributes copy 12 bytes.
      memcpy(cmd.get_elem_attrs.attrs, req.attrs, req.num_attr * sizeof(UINT32));
      break;
    }
    case ZIVO_AVK_MSGID_GET_PLAY_STATUS_CMD:
      cmd.pdu = AVRC_PDU_GET_PLAY_STATUS;
      break;
    case ZIVO_AVK_MSGID_SET_ADDRESSED_PLAYER:
    case ZIVO_AVK_MSGID_SET_BROWSED_PLAYER: {
      tZIVO_AVK_SET_PLAYER req;
      memcpy(&req, p_buffer, sizeof(req));
      if (msg_id == ZIVO_AVK_MSGID_SET_ADDRESSED_PLAYER) {
        cmd.pdu = AVRC_PDU_SET_ADDRESSED_PLAYER;
        cmd.addr_player.player_id = req.player_id;
      } else {
        cmd.pdu = AVRC_PDU_SET_BROWSED_PLAYER;
        cmd.br_player.player_id = req.player_id;
      }
      ctype = AVRC_CMD_CTRL;
      break;
    }
    case ZIVO_AVK_MSGID_CHANGE_PATH_CMD: {
      tZIVO_AVK_CHG_PATH req;
      memcpy(&req, p_buffer, sizeof(req));
      cmd.pdu = AVRC_PDU_CHANGE_PATH;
      cmd.chg_path.uid_counter = req.uid_counter;
      cmd.chg_path.direction = req.direction;
      memcpy(cmd.chg_path.folder_uid, req.folder_uid, AVRC_UID_SIZE);
      ctype = AVRC_CMD_CTRL;
      break;
    }
    case ZIVO_AVK_MSGID_GET_FOLDER_ITEMS_CMD: {
      tZIVO_AVK_GET_FOLDER_ITEMS req;
      memcpy(&req, p_buffer, sizeof(req));
      // All 8 entries are copied whatever the count, because the count may be 0xFF and must not
      // serve as a length. It is passed on below as it came, for 0xFF to keep its meaning.
      memcpy(attr_list, req.attrs, sizeof(attr_list));
      cmd.pdu = AVRC_PDU_GET_FOLDER_ITEMS;
      cmd.get_items.scope = req.scope;
      cmd.get_items.start_item = req.start_item;
      cmd.get_items.end_item = req.end_item;
      cmd.get_items.attr_count = req.attr_count;
      cmd.get_items.p_attr_list = attr_list;
      break;
    }
    case ZIVO_AVK_MSGID_GET_ITEMS_ATTR_CMD: {
      tZIVO_AVK_GET_ITEMS_ATTR req;
      memcpy(&req, p_buffer, sizeof(req));
      memcpy(attr_list, req.attrs, sizeof(attr_list));
      cmd.pdu = AVRC_PDU_GET_ITEM_ATTRIBUTES;
      cmd.get_attrs.scope = req.scope;
      memcpy(cmd.get_attrs.uid, req.uid, AVRC_UID_SIZE);
      cmd.get_attrs.uid_counter = req.uid_counter;
      // Request 725 is not in the table of checked lists, so its count is limited here: 20 is sent
      // as 8, the most that attr_list holds.
      cmd.get_attrs.attr_count =
          req.attr_count > ZIVO_AVK_MAX_LIST ? ZIVO_AVK_MAX_LIST : req.attr_count;
      cmd.get_attrs.p_attr_list = attr_list;
      break;
    }
    case ZIVO_AVK_MSGID_PLAY_ITEM_CMD:
    case ZIVO_AVK_MSGID_ADD_TO_NOW_PLAYING_CMD: {
      tZIVO_AVK_PLAY_ITEM req;
      memcpy(&req, p_buffer, sizeof(req));
      cmd.pdu =
          msg_id == ZIVO_AVK_MSGID_PLAY_ITEM_CMD ? AVRC_PDU_PLAY_ITEM : AVRC_PDU_ADD_TO_NOW_PLAYING;
      cmd.play_item.scope = req.scope;
      memcpy(cmd.play_item.uid, req.uid, AVRC_UID_SIZE);
      cmd.play_item.uid_counter = req.uid_counter;
      ctype = AVRC_CMD_CTRL;
      break;
    }
    case ZIVO_AVK_MSGID_SET_ABS_VOLUME_RSP: {
      tZIVO_AVK_SET_ABS_VOLUME_RSP req;
      memcpy(&req, p_buffer, sizeof(req));
      tAVRC_RESPONSE rsp;
      memset(&rsp, 0, sizeof(rsp));
      rsp.volume.pdu = AVRC_PDU_SET_ABSOLUTE_VOLUME;
      rsp.volume.status = AVRC_STS_NO_ERROR;
      rsp.volume.opcode = AVRC_OP_VENDOR;
      rsp.volume.volume = req.volume;
      // A client's answer is not kept for a retry. When it cannot be sent, the FALSE becomes a
      // no-resources status, and the client may give the answer again.
      return zivo_sv_avk_send_rsp(rc_handle, req.label, AVRC_RSP_ACCEPT, &rsp);
    }
    case ZIVO_AVK_MSGID_REG_NOTIFICATION_RSP: {
      tZIVO_AVK_REG_NOTIF_RSP req;
      memcpy(&req, p_buffer, sizeof(req));
      tAVRC_RESPONSE rsp;
      memset(&rsp, 0, sizeof(rsp));
      rsp.reg_notif.pdu = AVRC_PDU_REGISTER_NOTIFICATION;
      rsp.reg_notif.status = AVRC_STS_NO_ERROR;
      rsp.reg_notif.opcode = AVRC_OP_VENDOR;
      rsp.reg_notif.event_id = AVRC_EVT_VOLUME_CHANGE;
      rsp.reg_notif.param.volume = req.reg_notf.param.volume;
      // The client's code tells whether this is the interim answer or the change that ends the
      // phone's registration; the module does not follow which of them was already given.
      return zivo_sv_avk_send_rsp(rc_handle, req.label, req.code, &rsp);
    }
    default:
      return TRUE;
  }
  return zivo_sv_avk_send_cmd(rc_handle, label, ctype, &cmd);
}

// Serves a client's request in a fixed order: the length, the handle's device record, the
// request's own fields, the readiness of that device, then the send. The first failure sets the
// status and the later steps are skipped. A request that passes the length check gets one reply,
// with the reply bit set in its number. The phone's response to the command comes later through
// zivo_sv_avk_meta_rsp.
void zivo_sv_avk_rc_req_hdlr(tZIVO_CLIENT_NB client, tZIVO_MSG_ID msg_id, UINT8 *p_buffer,
                             UINT16 length) {
  UINT16 size = 0, handle_off = 0;
  if (!zivo_sv_avk_req_layout(msg_id, &size, &handle_off))
    return;
  if (!zivo_sv_check_req_length(client, msg_id, length, size))
    return;
  // Read only after the length check, which makes sure the offset lies within the request.
  UINT8 rc_handle = p_buffer[handle_off];
  tZIVO_STATUS status = ZIVO_SUCCESS;
  // 255 stands for no remote control, so it is not looked up: it must not lead to a record that
  // merely has no remote control yet.
  tZIVO_SV_AVK_DEV_CB *p_dev =
      rc_handle == ZIVO_SV_AVK_HANDLE_NONE ? NULL : zivo_sv_avk_find_dev_cb_by_rc_handle(rc_handle);
  if (p_dev == NULL) {
    APPL_TRACE_ERROR("rc_cmd error, no dev_cb, rc_handle %d", rc_handle);
    status = ZIVO_BAD_PARAM;
  }
  if (status == ZIVO_SUCCESS)
    status = zivo_sv_avk_req_check(msg_id, p_buffer);
  // Reads the record's state, which is allowed because a missing record has already set an error
  // status. For the same reason a malformed request is reported as such even when the device is
  // busy or its remote control is down.
  if (status == ZIVO_SUCCESS)
    status = zivo_sv_avk_is_ready(client, ZIVO_SV_AVK_ST_RC_OPEN, 0, p_dev->state_bitfield);
  if (status == ZIVO_SUCCESS && !zivo_sv_avk_req_send(msg_id, p_buffer, rc_handle))
    status = ZIVO_AVK_NO_RESOURCES; /* nothing went to the phone */
  zivo_sv_send_control_status_to_client(client, (tZIVO_MSG_ID)(msg_id | ZIVO_MSGID_REPLY), status);
}

/* ---- notifications the client asked for ---- */

/* The device of an AVRCP handle, when the module is owned and it is not busy, AVRCP open. */
static tZIVO_SV_AVK_DEV_CB *zivo_sv_avk_rc_ready_dev(UINT8 handle) {
  // Uses the owner's client number because the callers act for the module itself, on a phone's
  // response or a new link, where no client made a request. NULL covers an unknown handle as well
  // as a device that is not ready.
  tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_rc_handle(handle);
  if (p_dev == NULL || zivo_sv_avk_is_ready(zivo_sv_avk_cb.owner.client_num, ZIVO_SV_AVK_ST_RC_OPEN,
                                            0, p_dev->state_bitfield) != ZIVO_SUCCESS)
    return NULL;
  return p_dev;
}

// Label 0 is fixed: the response is recognised by its PDU, so nothing has to be remembered by
// label as it is for a registration.
static BOOLEAN zivo_sv_avk_rc_send_get_caps(UINT8 handle) {
  tAVRC_COMMAND cmd;
  memset(&cmd, 0, sizeof(cmd));
  cmd.get_caps.pdu = AVRC_PDU_GET_CAPABILITIES;
  cmd.get_caps.capability_id = AVRC_CAP_EVENTS_SUPPORTED;
  return zivo_sv_avk_send_cmd(handle, 0, AVRC_CMD_STATUS, &cmd);
}

static BOOLEAN zivo_sv_avk_rc_send_reg_notif(UINT8 handle, UINT8 event_id, UINT8 label) {
  tAVRC_COMMAND cmd;
  memset(&cmd, 0, sizeof(cmd));
  cmd.reg_notif.pdu = AVRC_PDU_REGISTER_NOTIFICATION;
  cmd.reg_notif.event_id = event_id;
  cmd.reg_notif.param = ZIVO_AVK_REG_INTERVAL;
  return zivo_sv_avk_send_cmd(handle, label, AVRC_CMD_NOTIF, &cmd);
}

/* The device's GetCapabilities and RegisterNotifications that no buffer carried; TRUE when
 * nothing is left to send. Kept while they find no buffer: nobody asks again, and the phone
 * would never report what they ask for on that link. The marks go with the remote control's
 * link, so a record that serves another link by then sends nothing of the last one's. */
static BOOLEAN zivo_sv_avk_rc_post_owed(void *p_ctx) {
  tZIVO_SV_AVK_DEV_CB *p_dev = (tZIVO_SV_AVK_DEV_CB *)p_ctx;
  // The link may have ended between the failed send and this try. Returning TRUE with the marks
  // cleared ends the retry.
  if (!p_dev->in_use || p_dev->rc_handle == ZIVO_SV_AVK_HANDLE_NONE ||
      !(p_dev->state_bitfield & ZIVO_SV_AVK_ST_RC_OPEN)) {
    p_dev->caps_owed = FALSE;
    p_dev->notif_owed = 0;
    return TRUE;
  }
  if (p_dev->caps_owed) {
    // The mark is cleared only after a successful send, so a FALSE leaves everything for the next
    // try. The capability query goes before the registrations.
    if (!zivo_sv_avk_rc_send_get_caps(p_dev->rc_handle))
      return FALSE;
    p_dev->caps_owed = FALSE;
  }
  // Sends in label order and stops at the first that finds no buffer. With notif_owed 0x0005,
  // labels 0 and 2 are due: if 0 is sent and 2 fails, 0x0004 is left and the next try sends label
  // 2 alone.
  for (UINT8 label = 0; p_dev->notif_owed != 0 && label <= ZIVO_AVK_LABEL_MSK; label++) {
    UINT16 bit = (UINT16)(1u << label);
    if (!(p_dev->notif_owed & bit))
      continue;
    if (!zivo_sv_avk_rc_send_reg_notif(p_dev->rc_handle, p_dev->notif_evt[label], label))
      return FALSE;
    p_dev->notif_owed &= (UINT16)~bit;
  }
  return TRUE;
}

// Starts the registrations: the phone's answer comes back through zivo_sv_avk_meta_rsp to
// zivo_avk_rc_rcc_hndl_getcaps_rsp, which registers for the events that the phone supports and the
// client wants.
void zivo_sv_avk_rc_get_caps(UINT8 handle) {
  tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_rc_ready_dev(handle);
  if (p_dev == NULL)
    return;
  if (!zivo_sv_avk_rc_send_get_caps(handle)) {
    // Marked before the retry is handed over, since zivo_sv_avk_rc_post_owed decides by the marks
    // on the record and would otherwise find nothing to send.
    p_dev->caps_owed = TRUE;
    zivo_sv_post_or_keep(zivo_sv_avk_rc_post_owed, p_dev);
  }
}

// Registers for one event if the client asked for it at its own registration. It is used for the
// phone's list of supported events and again, with the same label, when a registration was
// rejected or used up by a change. A device that is not ready is passed over without a mark, so
// that registration is not tried later.
static void zivo_sv_avk_rc_register_for_notification(UINT8 handle, UINT8 event_id, UINT8 label) {
  // Event n is bit n - 1 of the client's mask: event 1 is 0x1 and event 5 is 0x10. The range is
  // checked first, as 0 or a number above 32 would shift by an amount outside the 32-bit mask.
  if (event_id == 0 || event_id > 32 ||
      !(zivo_sv_avk_cb.reg_notifications & (1u << (event_id - 1)))) {
    APPL_TRACE_DEBUG(
        "zivo_sv_avk_rc_register_for_notification - event ignored for registration 0x%x", event_id);
    return;
  }
  tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_rc_ready_dev(handle);
  if (p_dev == NULL)
    return;
  /* A reject names no event: the label tells which registration it answers. */
  label &= ZIVO_AVK_LABEL_MSK;
  // Stored before the send because both later users need it: the retry, which has only the label's
  // bit, and the lookup for a reject. A later registration with the same label replaces it.
  p_dev->notif_evt[label] = event_id;
  if (!zivo_sv_avk_rc_send_reg_notif(handle, event_id, label)) {
    p_dev->notif_owed |= (UINT16)(1u << label);
    zivo_sv_post_or_keep(zivo_sv_avk_rc_post_owed, p_dev);
  }
}

// Registers with the phone for the events it listed, one command each. A failed response, a device
// that is not ready or a count beyond the array ends it with no registration made.
static void zivo_avk_rc_rcc_hndl_getcaps_rsp(UINT8 handle, const tAVRC_GET_CAPS_RSP *p_rsp) {
  if (p_rsp->status != AVRC_STS_NO_ERROR) {
    APPL_TRACE_ERROR("zivo_avk_rc_rcc_hndl_getcaps_rsp FAILED, status %d", p_rsp->status);
    return;
  }
  if (zivo_sv_avk_rc_ready_dev(handle) == NULL) {
    APPL_TRACE_ERROR("zivo_sv_avk_rc_register_for_notifications failed %d", handle);
    return;
  }
  // The count comes from the phone and bounds the loop over a fixed array, so a count above the
  // array's size discards the whole answer.
  if (p_rsp->count > AVRC_CAP_MAX_NUM_EVT_ID) {
    APPL_TRACE_ERROR("error invalid count %d", p_rsp->count);
    return;
  }
  for (UINT8 i = 0; i < p_rsp->count; i++) {
    UINT8 event_id = p_rsp->param.event_id[i];
    if (event_id == 0) {
      APPL_TRACE_ERROR("zivo_sv_avk_rc_register_for_notifications error event ID is 0");
      continue;
    }
    zivo_sv_avk_rc_register_for_notification(handle, event_id, zivo_sv_avk_cb.label);
    // The label moves on for each event other than 0, also for those the client did not ask for,
    // so the events of one answer get different labels. From 14, events 1, 2 and 5 get 14, 15 and
    // 0, and the next answer starts at 1. The counter belongs to the module and is shared by the
    // devices.
    zivo_sv_avk_cb.label = (UINT8)((zivo_sv_avk_cb.label + 1) & ZIVO_AVK_LABEL_MSK);
  }
}

/* ---- the phone's commands ---- */

/* Rebuilds the forwarded AVRCP message over the bytes that came with it. */
static void zivo_sv_avk_fwd_msg(const tZIVO_SV_AVK_RC_FWD *p_fwd, tAVRC_MSG *p_msg) {
  memset(p_msg, 0, sizeof(*p_msg));
  p_msg->hdr = p_fwd->hdr;
  // The rebuilt message points into the forwarded event without copying, so it must not be used
  // after that event is gone. The cast drops const because the message type takes a plain pointer.
  UINT8 *p_bytes = (UINT8 *)p_fwd->bytes;
  // The opcode picks the union's fields to fill: browsing data has its own pointer and length, and
  // what is not browsing is laid out as a vendor-dependent message.
  if (p_fwd->hdr.opcode == AVRC_OP_BROWSE) {
    p_msg->browse.p_browse_data = p_bytes;
    p_msg->browse.browse_len = p_fwd->len;
  } else {
    p_msg->vendor.company_id = p_fwd->company_id;
    p_msg->vendor.p_vendor_data = p_bytes;
    p_msg->vendor.vendor_len = p_fwd->len;
  }
}

// Answers a command as not implemented by returning its own data to the phone, addressed to the
// panel subunit. Both the first try and the retry come through here, so they send the same form.
static BOOLEAN zivo_sv_avk_send_echo(UINT8 handle, UINT8 label, UINT32 company_id,
                                     const UINT8 *p_data, UINT16 len) {
  return BTA_RcVendorRsp(handle, label, AVRC_RSP_NOT_IMPL, company_id, AVRC_SUB_PANEL, 0,
                         (UINT8 *)p_data, len) == BTA_SUCCESS;
}

/* The device's NOT IMPLEMENTED answers that no buffer carried; TRUE when nothing is left to
 * send. Kept while they find no buffer: the phone waits for each answer to its command. They
 * go with the remote control's link: a record that serves another link by then sends nothing
 * of the last one's. */
static BOOLEAN zivo_sv_avk_rc_post_echoes(void *p_ctx) {
  tZIVO_SV_AVK_DEV_CB *p_dev = (tZIVO_SV_AVK_DEV_CB *)p_ctx;
  if (!p_dev->in_use || p_dev->rc_handle == ZIVO_SV_AVK_HANDLE_NONE ||
      !(p_dev->state_bitfield & ZIVO_SV_AVK_ST_RC_OPEN)) {
    p_dev->echo_owed = 0;
    return TRUE;
  }
  // Works like the retry of the registrations: an answer that finds no buffer keeps its bit and
  // ends the round, while those already sent are not repeated.
  for (UINT8 label = 0; p_dev->echo_owed != 0 && label <= ZIVO_AVK_LABEL_MSK; label++) {
    UINT16 bit = (UINT16)(1u << label);
    if (!(p_dev->echo_owed & bit))
      continue;
    if (!zivo_sv_avk_send_echo(p_dev->rc_handle, label, p_dev->echo_company[label],
                               p_dev->echo_data[label], p_dev->echo_len[label]))
      return FALSE;
    p_dev->echo_owed &= (UINT16)~bit;
  }
  return TRUE;
}

void zivo_sv_avk_rc_label_reused(UINT8 handle, UINT8 label) {
  tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_rc_handle(handle);
  if (p_dev == NULL)
    return;
  // Labels are four bits wide and are used again for new commands. An old answer sent after that
  // would be taken by the phone as the answer to its new command, so both kinds of kept answers
  // for the label are dropped.
  p_dev->echo_owed &= (UINT16) ~(1u << (label & ZIVO_AVK_LABEL_MSK));
  zivo_sv_rc_rsp_forget(&p_dev->rsp_owed, handle, BTA_RcMetaRsp, label);
}

/* The not-implemented answer that echoes the command's data: sent now, or kept for the link
 * (one per label: a later command with the label drops an answer still kept for it). */
static void zivo_sv_avk_not_impl_echo(UINT8 handle, const tZIVO_SV_AVK_RC_FWD *p_fwd) {
  UINT8 label = p_fwd->data.metadata.label;
  // This first try sends all the command's data. Only the kept copy below is limited in length.
  if (zivo_sv_avk_send_echo(handle, label, p_fwd->company_id, p_fwd->bytes, p_fwd->len))
    return;
  tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_rc_handle(handle);
  if (p_dev == NULL || !(p_dev->state_bitfield & ZIVO_SV_AVK_ST_RC_OPEN)) {
    APPL_TRACE_ERROR("zivo_sv_avk_not_impl_echo: no buffer, and no link to keep it for");
    return;
  }
  label &= ZIVO_AVK_LABEL_MSK;
  // The forwarded event does not outlive this call, so the bytes are copied into the record, at
  // most 16 of them: 10 bytes are kept whole, and of 20 the first 16 are kept.
  UINT16 len = p_fwd->len < ZIVO_SV_AVK_ECHO_MAX ? p_fwd->len : ZIVO_SV_AVK_ECHO_MAX;
  memcpy(p_dev->echo_data[label], p_fwd->bytes, len);
  p_dev->echo_len[label] = (UINT8)len;
  p_dev->echo_company[label] = p_fwd->company_id;
  p_dev->echo_owed |= (UINT16)(1u << label);
  zivo_sv_post_or_keep(zivo_sv_avk_rc_post_echoes, p_dev);
}

// Handles a metadata command of the phone. The absolute volume and the volume registration go to
// the client as events, and its answers come back as requests 736 and 737; the rest is answered
// here by a capability list, a not-implemented echo or a reject. These answers use the command's
// label and are kept when no buffer is free.
void zivo_sv_avk_meta_cmd(UINT8 handle, const tZIVO_SV_AVK_RC_FWD *p_fwd) {
  tAVRC_MSG msg;
  zivo_sv_avk_fwd_msg(p_fwd, &msg);
  UINT8 label = p_fwd->data.metadata.label;
  tAVRC_COMMAND cmd;
  memset(&cmd, 0, sizeof(cmd));
  // Memory for the lists a parsed command points to, so it has to live as long as cmd does.
  UINT8 scratch[ZIVO_AVK_PARSE_BUF];
  tAVRC_STS sts = AVRC_ParsCommand(&msg, &cmd, scratch, sizeof(scratch));
  // The first byte of a metadata message is its PDU. It is taken from the raw data because a
  // command that failed to parse may not have one filled in, and the reject has to name it.
  UINT8 pdu = p_fwd->len > 0 ? p_fwd->bytes[0] : 0;
  if (sts != AVRC_STS_NO_ERROR) {
    APPL_TRACE_ERROR("[%s] ERROR - avrc_status:0x%x", __func__, sts);
    // The phone is told of a bad parameter whatever the parser's own reason was; that reason goes
    // to the trace alone.
    zivo_sv_avk_send_reject(handle, label, pdu, msg.hdr.opcode, AVRC_STS_BAD_PARAM);
    return;
  }
  switch (cmd.pdu) {
    case AVRC_PDU_SET_ABSOLUTE_VOLUME: {
      APPL_TRACE_DEBUG("[%s] volume: %d", __func__, cmd.volume.volume);
      tZIVO_AVK_ABS_VOLUME_CMD_MSG ev;
      memset(&ev, 0, sizeof(ev));
      ev.abs_volume_cmd = cmd.volume;
      ev.handle = handle;
      ev.label = label;
      // No answer is sent to the phone here. It waits for the client's request 736, which needs
      // the handle and label of this event.
      zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_ABS_VOLUME_CMD_EVT, &ev, sizeof(ev));
      break;
    }
    case AVRC_PDU_REGISTER_NOTIFICATION:
      if (cmd.reg_notif.event_id == AVRC_EVT_VOLUME_CHANGE) {
        tZIVO_AVK_REG_NOTIF_CMD_MSG ev;
        memset(&ev, 0, sizeof(ev));
        ev.reg_notif_cmd = cmd.reg_notif;
        ev.handle = handle;
        ev.label = label;
        zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_REG_NOTIF_CMD_EVT, &ev, sizeof(ev));
      } else if (cmd.reg_notif.event_id >= 1 && cmd.reg_notif.event_id <= 12) {
        // Events 1 to 12 are the ones AVRCP defines below the volume change, which is 13: known,
        // but not offered by this side, so they are answered as not implemented. Event 0 and those
        // from 14 up are rejected as a bad parameter.
        zivo_sv_avk_not_impl_echo(handle, p_fwd);
      } else {
        APPL_TRACE_DEBUG("AVRC_PDU_REGISTER_NOTIFICATION AVRC_RSP_REJ");
        zivo_sv_avk_send_reject(handle, label, cmd.pdu, msg.hdr.opcode, AVRC_STS_BAD_PARAM);
      }
      break;
    case AVRC_PDU_GET_CAPABILITIES:
      if (cmd.get_caps.capability_id == AVRC_CAP_EVENTS_SUPPORTED) {
        APPL_TRACE_DEBUG("[%s] AVRC_PDU_GET_CAPABILITIES", __func__);
        tAVRC_RESPONSE rsp;
        memset(&rsp, 0, sizeof(rsp));
        rsp.get_caps.pdu = AVRC_PDU_GET_CAPABILITIES;
        rsp.get_caps.status = AVRC_STS_NO_ERROR;
        rsp.get_caps.opcode = msg.hdr.opcode;
        rsp.get_caps.capability_id = AVRC_CAP_EVENTS_SUPPORTED;
        // The volume change is the one event this side announces, matching the registration branch
        // above, which hands just this event to the client. To offer another one, both places must
        // change.
        rsp.get_caps.count = 1;
        rsp.get_caps.param.event_id[0] = AVRC_EVT_VOLUME_CHANGE;
        zivo_sv_avk_send_rsp(handle, label, AVRC_RSP_IMPL_STBL, &rsp, TRUE);
      } else {
        zivo_sv_avk_not_impl_echo(handle, p_fwd);
      }
      break;
    default:
      APPL_TRACE_ERROR("[%s] ERROR - PDU not serviced: 0x%x", __func__, cmd.pdu);
      zivo_sv_avk_send_reject(handle, label, cmd.pdu, msg.hdr.opcode, AVRC_STS_BAD_CMD);
      break;
  }
}

/* ---- the phone's responses ---- */

/* A text of the phone into a client string: at most 101 characters and a NUL. */
static void zivo_sv_avk_copy_str(tZIVO_AVK_STRING *p_out, const tAVRC_FULL_NAME *p_name) {
  // A missing text counts as empty, so its length is not trusted without a pointer. A text of 150
  // bytes is cut to 101 and str_len reports 101, the length kept and not the phone's.
  UINT16 n = p_name->p_str != NULL ? p_name->str_len : 0;
  if (n > ZIVO_AVK_STR_MAX)
    n = ZIVO_AVK_STR_MAX;
  if (n > 0)
    memcpy(p_out->data, p_name->p_str, n);
  // n is at most 101, which is the last index of the 102-byte array, so the NUL always fits.
  p_out->data[n] = 0;
  p_out->charset_id = p_name->charset_id;
  p_out->str_len = n;
}

// Copies the phone's attributes into a client array, which must have room for 8, and returns how
// many were copied. Callers store that result as their count, so the count never exceeds the
// entries filled in: 12 attributes give 8, and no list gives 0.
static UINT8 zivo_sv_avk_copy_attrs(tZIVO_AVK_ATTR_ENTRY *p_out, const tAVRC_ATTR_ENTRY *p_in,
                                    UINT8 count) {
  if (p_in == NULL)
    return 0;
  if (count > ZIVO_AVK_MAX_LIST)
    count = ZIVO_AVK_MAX_LIST;
  for (UINT8 i = 0; i < count; i++) {
    p_out[i].attr_id = p_in[i].attr_id;
    zivo_sv_avk_copy_str(&p_out[i].name, &p_in[i].name);
  }
  return count;
}

// Reports a response that carries nothing but its status. Used for setting a player value, for the
// addressed player, and for playing or queueing an item.
static void zivo_sv_avk_send_rsp_evt(tZIVO_MSG_ID msg_id, const tAVRC_RSP *p_rsp, UINT8 handle) {
  tZIVO_AVK_RSP_MSG ev;
  memset(&ev, 0, sizeof(ev));
  ev.rsp.pdu = p_rsp->pdu;
  ev.rsp.status = p_rsp->status;
  ev.rsp.opcode = p_rsp->opcode;
  ev.handle = handle;
  zivo_sv_avk_send_evt(msg_id, &ev, sizeof(ev));
}

// Handles a parsed notification response. The registration is renewed first, then a play status
// goes to the streaming code, and last the client gets the event with the response code, by which
// it can tell an interim value from a change. The event number must be valid on entry; for a
// reject the caller has put it in from the label.
static void zivo_sv_avk_reg_notif_rsp(UINT8 handle, UINT8 label, UINT8 code,
                                      const tAVRC_REG_NOTIF_RSP *p_rsp) {
  if (p_rsp->status != AVRC_STS_NO_ERROR && p_rsp->status != ZIVO_AVK_STS_PLAYER_REJ) {
    APPL_TRACE_ERROR("AVRC_PDU_REGISTER_NOTIFICATION error %d", p_rsp->status);
    return;
  }
  // An interim response leaves the registration standing, so nothing is renewed for it. In AVRCP a
  // changed response uses the registration up, so without a new one the phone would report no
  // further change. The old label is free again and is reused.
  BOOLEAN again = code == AVRC_RSP_REJ || code == AVRC_RSP_CHANGED;
  if (p_rsp->event_id == AVRC_EVT_UIDS_CHANGE) {
    if (code == AVRC_RSP_REJ)
      zivo_sv_avk_rc_register_for_notification(handle, p_rsp->event_id, label);
    return;
  }
  if (again)
    zivo_sv_avk_rc_register_for_notification(handle, p_rsp->event_id, label);
  if (p_rsp->event_id == AVRC_EVT_PLAY_STATUS_CHANGE) {
    APPL_TRACE_DEBUG(" Received AVK Play Status Change event AVRC_EVT_PLAY_STATUS_CHANGE");
    zivo_sv_avk_reset_streaming_on_playstate_change(handle, p_rsp->param.play_status);
  } else if (p_rsp->event_id == AVRC_EVT_TRACK_CHANGE) {
    APPL_TRACE_DEBUG(" Received AVK Track Change event AVRC_EVT_TRACK_CHANGE");
  }
  tZIVO_AVK_REG_NOTIF_MSG ev;
  memset(&ev, 0, sizeof(ev));
  ev.rsp = *p_rsp;
  ev.handle = handle;
  ev.rsp_code = code;
  zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_REG_NOTIF_EVT, &ev, sizeof(ev));
}

// Splits a folder listing into one event per item, because a single event has room for one item. A
// listing of 3 items gives 3 events with item_count 3, and final is set in the third.
static void zivo_sv_avk_folder_items_rsp(UINT8 handle, tAVRC_STS sts,
                                         const tAVRC_GET_ITEMS_RSP *p_rsp) {
  static tZIVO_AVK_GET_ITEMS_MSG ev; /* large: kept off the stack, server task only */
  UINT16 count = sts == AVRC_STS_NO_ERROR && p_rsp->p_item_list != NULL ? p_rsp->item_count : 0;
  if (sts != AVRC_STS_NO_ERROR)
    APPL_TRACE_ERROR("AVRC_PDU_GET_FOLDER_ITEMS error: %d", sts);
  UINT16 i = 0;
  // The loop body runs once even with no item, so that the client gets an end to its request: for
  // an error or an empty folder it receives one event with item_count 0, an item left at zero and
  // final set.
  do {
    // The record is static and serves one item after another, so it is cleared in each round;
    // otherwise names and attributes of the item before would show through a shorter one.
    memset(&ev, 0, sizeof(ev));
    ev.status = sts == AVRC_STS_NO_ERROR ? p_rsp->status : sts;
    ev.uid_counter = p_rsp->uid_counter;
    ev.item_count = count;
    ev.handle = handle;
    // For an empty listing 0 + 1 >= 0 holds too, so the single event is marked as the last.
    ev.final = i + 1 >= count;
    if (i < count) {
      const tAVRC_ITEM *p_item = &p_rsp->p_item_list[i];
      tZIVO_AVRC_ITEM *p_out = &ev.item;
      p_out->item_type = p_item->item_type;
      switch (p_item->item_type) {
        case AVRC_ITEM_PLAYER:
          p_out->u.player.player_id = p_item->u.player.player_id;
          p_out->u.player.major_type = p_item->u.player.major_type;
          p_out->u.player.sub_type = p_item->u.player.sub_type;
          p_out->u.player.play_status = p_item->u.player.play_status;
          memcpy(p_out->u.player.features, p_item->u.player.features, sizeof(tAVRC_FEATURE_MASK));
          zivo_sv_avk_copy_str(&p_out->u.player.name, &p_item->u.player.name);
          break;
        case AVRC_ITEM_FOLDER:
          memcpy(p_out->u.folder.uid, p_item->u.folder.uid, AVRC_UID_SIZE);
          p_out->u.folder.type = p_item->u.folder.type;
          p_out->u.folder.playable = p_item->u.folder.playable;
          zivo_sv_avk_copy_str(&p_out->u.folder.name, &p_item->u.folder.name);
          break;
        case AVRC_ITEM_MEDIA:
          memcpy(p_out->u.media.uid, p_item->u.media.uid, AVRC_UID_SIZE);
          p_out->u.media.type = p_item->u.media.type;
          zivo_sv_avk_copy_str(&p_out->u.media.name, &p_item->u.media.name);
          // The count given to the client is the number of attributes really copied, at most 8,
          // not the number the phone sent.
          p_out->u.media.attr_count = zivo_sv_avk_copy_attrs(
              p_out->u.media.attr_entry, p_item->u.media.p_attr_list, p_item->u.media.attr_count);
          break;
        default:
          break;
      }
    }
    zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_GET_FOLDER_ITEMS_EVT, &ev, sizeof(ev));
    i++;
  } while (i < count);
}

// Reports the browsed player with its folder path, one folder name per event in the phone's order.
// As for a folder listing, an error or an empty path still gives one event, with an empty folder
// name and final set.
static void zivo_sv_avk_br_player_rsp(UINT8 handle, tAVRC_STS sts,
                                      const tAVRC_SET_BR_PLAYER_RSP *p_rsp) {
  UINT8 depth = sts == AVRC_STS_NO_ERROR && p_rsp->p_folders != NULL ? p_rsp->folder_depth : 0;
  UINT8 i = 0;
  do {
    tZIVO_AVK_SET_BR_PLAYER_MSG ev;
    memset(&ev, 0, sizeof(ev));
    ev.status = sts == AVRC_STS_NO_ERROR ? p_rsp->status : sts;
    ev.uid_counter = p_rsp->uid_counter;
    ev.num_items = p_rsp->num_items;
    ev.folder_depth = p_rsp->folder_depth;
    ev.handle = handle;
    // Counts by the local depth, which is 0 when there are no names to read, so the loop ends even
    // where the phone's own folder_depth, reported above, is larger.
    ev.final = i + 1 >= depth;
    if (i < depth) {
      // The response has a single character set for all its folder names, so a full name is put
      // together for each folder to use the common string copy.
      tAVRC_FULL_NAME name;
      name.charset_id = p_rsp->charset_id;
      name.str_len = p_rsp->p_folders[i].str_len;
      name.p_str = p_rsp->p_folders[i].p_str;
      zivo_sv_avk_copy_str(&ev.folder, &name);
    }
    zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_SET_BROWSED_PLAYER_EVT, &ev, sizeof(ev));
    i++;
  } while (i < depth);
}

// Parses a metadata or browsing response of the phone and turns it into the client's event for
// that PDU. Capabilities are the exception: they stay in the module and lead to its registrations.
// As the parsed response and its scratch are static, each call overwrites what the last one
// parsed, and nothing may keep pointers into them.
void zivo_sv_avk_meta_rsp(UINT8 handle, const tZIVO_SV_AVK_RC_FWD *p_fwd) {
  tAVRC_MSG msg;
  zivo_sv_avk_fwd_msg(p_fwd, &msg);
  static tAVRC_RESPONSE rsp; /* kept off the stack with the scratch its pointers use */
  static UINT8 scratch[ZIVO_AVK_PARSE_BUF];
  memset(&rsp, 0, sizeof(rsp));
  tAVRC_STS sts = AVRC_ParsResponse(&msg, &rsp, scratch, sizeof(scratch));
  UINT8 pdu = rsp.pdu;
  // A response that could not be parsed may leave no PDU behind. The first raw byte then names it,
  // so that the client still gets the failed result of the request it made.
  if (pdu == 0 && p_fwd->len > 0)
    pdu = p_fwd->bytes[0];
  APPL_TRACE_DEBUG("called AVRC_ParsResponse, PDU %d, status %d", pdu, sts);
  switch (pdu) {
    case AVRC_PDU_GET_CAPABILITIES:
      if (sts == AVRC_STS_NO_ERROR)
        zivo_avk_rc_rcc_hndl_getcaps_rsp(handle, &rsp.get_caps);
      else
        APPL_TRACE_ERROR("zivo_avk_rc_rcc_hndl_getcaps_rsp FAILED, status %d", sts);
      break;
    case AVRC_PDU_LIST_PLAYER_APP_ATTR:
    case AVRC_PDU_LIST_PLAYER_APP_VALUES: {
      tZIVO_AVK_LIST_APP_ATTR_MSG ev;
      memset(&ev, 0, sizeof(ev));
      ev.rsp = rsp.list_app_attr; /* the values response has the same layout */
      ev.handle = handle;
      zivo_sv_avk_send_evt(pdu == AVRC_PDU_LIST_PLAYER_APP_ATTR
                               ? ZIVO_AVK_MSGID_LIST_APP_ATTR_EVT
                               : ZIVO_AVK_MSGID_LIST_APP_VALUES_EVT,
                           &ev, sizeof(ev));
      break;
    }
    case AVRC_PDU_GET_CUR_PLAYER_APP_VALUE: {
      tZIVO_GET_CUR_APP_VALUE_MSG ev;
      memset(&ev, 0, sizeof(ev));
      ev.status = sts;
      // The settings are read through the parser's pointer only after a good parse. Otherwise the
      // client gets the status with no settings; more than 6 settings are cut to 6.
      if (sts == AVRC_STS_NO_ERROR && rsp.get_cur_app_val.p_vals != NULL) {
        UINT8 n = rsp.get_cur_app_val.num_val;
        if (n > ZIVO_AVK_MAX_APP_VALS)
          n = ZIVO_AVK_MAX_APP_VALS;
        ev.num_val = n;
        memcpy(ev.vals, rsp.get_cur_app_val.p_vals, n * sizeof(tAVRC_APP_SETTING));
      }
      ev.handle = handle;
      zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_GET_CUR_APP_VALUE_EVT, &ev, sizeof(ev));
      break;
    }
    case AVRC_PDU_SET_PLAYER_APP_VALUE:
      zivo_sv_avk_send_rsp_evt(ZIVO_AVK_MSGID_SET_PLAYER_APP_VALUE_EVT, &rsp.rsp, handle);
      break;
    case AVRC_PDU_GET_ELEMENT_ATTR:
    case AVRC_PDU_GET_ITEM_ATTRIBUTES: {
      static tZIVO_AVK_GET_ITEM_ATTR_MSG ev; /* large: kept off the stack */
      memset(&ev, 0, sizeof(ev));
      // Both attribute responses fill this inner record, which event 768 sends on its own.
      tZIVO_AVK_GET_ELEMENT_ATTR_MSG *p = &ev.rsp;
      if (sts != AVRC_STS_NO_ERROR) {
        p->status = sts;
      } else if (pdu == AVRC_PDU_GET_ELEMENT_ATTR) {
        p->status = rsp.get_elem_attrs.status;
        p->num_attr = zivo_sv_avk_copy_attrs(p->attr_entry, rsp.get_elem_attrs.p_attrs,
                                             rsp.get_elem_attrs.num_attr);
      } else {
        p->status = rsp.get_attrs.status;
        p->num_attr = zivo_sv_avk_copy_attrs(p->attr_entry, rsp.get_attrs.p_attr_list,
                                             rsp.get_attrs.attr_count);
      }
      p->handle = handle;
      ev.handle = handle;
      if (pdu == AVRC_PDU_GET_ELEMENT_ATTR)
        zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_GET_ELEMENT_ATTR_EVT, p, sizeof(*p));
      else
        zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_GET_ITEM_ATTR_EVT, &ev, sizeof(ev));
      break;
    }
    case AVRC_PDU_GET_PLAY_STATUS: {
      tZIVO_AVK_GET_PLAY_STATUS_MSG ev;
      memset(&ev, 0, sizeof(ev));
      ev.rsp = rsp.get_play_status;
      ev.handle = handle;
      zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_GET_PLAY_STATUS_EVT, &ev, sizeof(ev));
      // The streaming code acts on a play status only if the response was parsed; the zero left by
      // a failed parse is not a status the phone gave.
      if (sts == AVRC_STS_NO_ERROR)
        zivo_sv_avk_reset_streaming_on_playstate_change(handle, rsp.get_play_status.play_status);
      break;
    }
    case AVRC_PDU_REGISTER_NOTIFICATION: {
      // A reject with status 0x16 is let through because it leads to a new registration; other
      // errors end here, with neither an event nor a retry.
      if (sts != AVRC_STS_NO_ERROR && sts != ZIVO_AVK_STS_PLAYER_REJ) {
        APPL_TRACE_ERROR("AVRC_PDU_REGISTER_NOTIFICATION error %d", sts);
        break;
      }
      UINT8 label = p_fwd->data.metadata.label;
      if (p_fwd->data.metadata.code == AVRC_RSP_REJ) {
        /* The reject carries no event: it is the one registered with its label. */
        tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_rc_handle(handle);
        rsp.reg_notif.event_id =
            p_dev != NULL ? p_dev->notif_evt[label & ZIVO_AVK_LABEL_MSK] : (UINT8)0;
        // 0 means that the device record is gone or that nothing was registered with this label,
        // so there is no event to register again or to report.
        if (rsp.reg_notif.event_id == 0) {
          APPL_TRACE_ERROR("AVRC_PDU_REGISTER_NOTIFICATION reject for label %d of no event", label);
          break;
        }
      }
      // The label goes along so that a renewed registration takes the same one, and its entry in
      // notif_evt then names the same event again.
      zivo_sv_avk_reg_notif_rsp(handle, label, p_fwd->data.metadata.code, &rsp.reg_notif);
      break;
    }
    case AVRC_PDU_SET_ADDRESSED_PLAYER:
      zivo_sv_avk_send_rsp_evt(ZIVO_AVK_MSGID_SET_ADDRESSED_PLAYER_EVT, &rsp.rsp, handle);
      break;
    case AVRC_PDU_SET_BROWSED_PLAYER:
      zivo_sv_avk_br_player_rsp(handle, sts, &rsp.br_player);
      break;
    case AVRC_PDU_GET_FOLDER_ITEMS:
      zivo_sv_avk_folder_items_rsp(handle, sts, &rsp.get_items);
      break;
    case AVRC_PDU_CHANGE_PATH: {
      tZIVO_AVK_CHG_PATH_MSG ev;
      memset(&ev, 0, sizeof(ev));
      ev.rsp = rsp.chg_path;
      ev.handle = handle;
      zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_CHANGE_PATH_EVT, &ev, sizeof(ev));
      break;
    }
    case AVRC_PDU_PLAY_ITEM:
      zivo_sv_avk_send_rsp_evt(ZIVO_AVK_MSGID_PLAY_ITEM_EVT, &rsp.rsp, handle);
      break;
    case AVRC_PDU_ADD_TO_NOW_PLAYING:
      zivo_sv_avk_send_rsp_evt(ZIVO_AVK_MSGID_ADD_TO_NOW_PLAYING_EVT, &rsp.rsp, handle);
      break;
    default:
      break;
  }
}
