/* The server's audio source module: remote control. The owner's requests 608-612 go to the
 * audio source service; remote-control events of the service, and of the standalone
 * remote-control module for devices this module holds, become events 622, 623 and 627-633.
 * Metadata commands are parsed into event 631 (GetCapabilities answered here) and the
 * client's answers (611) are built into AVRCP responses, sent through the module that owns
 * the connection. */
#include <string.h>

#include "bta/av/bta_av_int.h"
#include "bta/rc/bta_rc_api.h"
#include "include/bt_target.h"
#include "include/bt_trace.h"
#include "server/av/zivo_sv_av_int.h"
#include "server/sys/zivo_sv_control.h"
#include "stack/avrc/avrc_api.h"

/* ---- client records ---- */

#define ZIVO_AV_META_MAX_ATTR 8
// Size of the text fields in the client's records. A text may fill all 64 bytes and then has no
// closing zero, so code that reads one has to be bounded by this number as well.
#define ZIVO_AV_META_STR_LEN 64

// The client's records are read and written as raw memory, so field order, widths and padding form
// the wire format. The size assertions stop the build when a change to a type or to packing would
// shift them.
typedef struct {
  UINT8 rc_handle;
  UINT8 label;
  UINT8 rc_id;
  UINT8 key_state;
} tZIVO_AV_REM_CMD;
static_assert(sizeof(tZIVO_AV_REM_CMD) == 4, "client record layout");

// Shared by the vendor command and the vendor response request. `length` comes from the client and
// says how much of `data` counts; it is checked against the array size before use.
typedef struct {
  UINT8 rc_handle;
  UINT8 ctype;
  UINT8 label;
  UINT8 data[ZIVO_AV_VENDOR_DATA_MAX];
  UINT16 length;
} tZIVO_AV_VEN_CMD;
static_assert(sizeof(tZIVO_AV_VEN_CMD) == 508, "client record layout");

/* A name as the client lays it out; its pointer field is never read. */
typedef struct {
  UINT16 charset_id;
  UINT16 str_len;
  UINT8 pad[4];
  UINT64 p_str;
} tZIVO_AV_FULL_NAME;
static_assert(sizeof(tZIVO_AV_FULL_NAME) == 16, "client record layout");

// The 8-byte field inside `name` forces 8-byte alignment: attr_id at 0, name at 8, charset_id at
// 24, str at 26 to 89, then padding up to 96. There are two character sets, one here and one in
// `name`; zivo_av_attr_entries picks between them.
typedef struct {
  UINT32 attr_id;
  tZIVO_AV_FULL_NAME name;
  UINT16 charset_id;
  UINT8 str[ZIVO_AV_META_STR_LEN];
} tZIVO_AV_ATTR_ENTRY;
static_assert(sizeof(tZIVO_AV_ATTR_ENTRY) == 96, "client record layout");

// Used for the answers to both GetElementAttributes and GetItemAttributes. Three bytes, padding to
// 8, then 8 entries of 96 bytes give 776.
typedef struct {
  UINT8 opcode;
  UINT8 num_attrs;
  tAVRC_STS status;
  tZIVO_AV_ATTR_ENTRY attrs[ZIVO_AV_META_MAX_ATTR];
} tZIVO_AV_META_GET_ELEM_ATTR_RSP;
static_assert(sizeof(tZIVO_AV_META_GET_ELEM_ATTR_RSP) == 776, "client record layout");

typedef struct {
  UINT32 song_len;
  UINT32 song_pos;
  UINT8 play_status;
} tZIVO_AV_META_GET_PLAYSTATUS_RSP;

// `code` is the response type the client chooses itself, unlike the other answers, where the
// handler derives it.
typedef struct {
  UINT8 opcode;
  tAVRC_STS status;
  UINT8 event_id;
  tAVRC_NOTIF_RSP_PARAM param;
  UINT8 code;
} tZIVO_AV_META_NOTIF_RSP;
static_assert(sizeof(tZIVO_AV_META_NOTIF_RSP) == 28, "client record layout");

typedef struct {
  UINT8 opcode;
  tAVRC_STS status;
} tZIVO_AV_META_SET_ADDR_PLAYER_RSP;

// Room for a single folder name, whatever folder_depth says. The fields pack without gaps: 12
// bytes and the 64 of the name make 76.
typedef struct {
  UINT8 opcode;
  tAVRC_STS status;
  UINT16 uid_counter;
  UINT32 num_items;
  UINT16 charset_id;
  UINT8 folder_depth;
  UINT8 folder_name_size;
  UINT8 folder_name_str[ZIVO_AV_META_STR_LEN];
} tZIVO_AV_META_SET_BROWSED_PLAYER_RSP;
static_assert(sizeof(tZIVO_AV_META_SET_BROWSED_PLAYER_RSP) == 76, "client record layout");

typedef struct {
  UINT16 player_id;
  UINT8 major_type;
  UINT32 sub_type;
  UINT8 play_status;
  tAVRC_FEATURE_MASK features;
  tZIVO_AV_FULL_NAME name;
} tZIVO_AV_ITEM_PLAYER;
static_assert(sizeof(tZIVO_AV_ITEM_PLAYER) == 48, "client record layout");

typedef struct {
  tAVRC_UID uid;
  UINT8 type;
  BOOLEAN playable;
  tZIVO_AV_FULL_NAME name;
} tZIVO_AV_ITEM_FOLDER;
static_assert(sizeof(tZIVO_AV_ITEM_FOLDER) == 32, "client record layout");

// `name` starts at 16 and the attribute list at 40, both because of 8-byte alignment, so the total
// is 40 + 8 * 96 = 808. This is the largest member of the item union and sets the item's size.
typedef struct {
  tAVRC_UID uid;
  UINT8 type;
  tZIVO_AV_FULL_NAME name;
  UINT8 attr_count;
  tZIVO_AV_ATTR_ENTRY attr_list[ZIVO_AV_META_MAX_ATTR];
} tZIVO_AV_ITEM_MEDIA;
static_assert(sizeof(tZIVO_AV_ITEM_MEDIA) == 808, "client record layout");

// item_type selects the member of `u`. The item's text is not in the member's `name`, which gives
// only character set and length, but in item_str behind the union: 8 + 808 + 64 = 880.
typedef struct {
  UINT8 item_type;
  union {
    tZIVO_AV_ITEM_PLAYER player;
    tZIVO_AV_ITEM_FOLDER folder;
    tZIVO_AV_ITEM_MEDIA media;
  } u;
  UINT8 item_str[ZIVO_AV_META_STR_LEN];
} tZIVO_AV_ITEM;
static_assert(sizeof(tZIVO_AV_ITEM) == 880, "client record layout");

// Carries one item by value, even when num_items is larger.
typedef struct {
  UINT8 opcode;
  tAVRC_STS status;
  UINT16 scope;
  UINT16 uid_counter;
  UINT16 num_items;
  tZIVO_AV_ITEM item_list;
} tZIVO_AV_META_GET_ITEMS_RSP;
static_assert(sizeof(tZIVO_AV_META_GET_ITEMS_RSP) == 888, "client record layout");

// `pdu` selects the member of `param`, and the union begins at 8 after padding. Its largest member
// is the folder items answer, hence 8 + 888 = 896; shorter answers still arrive at this full size.
typedef struct {
  UINT8 rc_handle;
  UINT8 pdu;
  UINT8 label;
  union {
    tZIVO_AV_META_GET_ELEM_ATTR_RSP get_elem_attrs;
    tZIVO_AV_META_GET_PLAYSTATUS_RSP get_play_status;
    tZIVO_AV_META_NOTIF_RSP notify_status;
    tZIVO_AV_META_SET_ADDR_PLAYER_RSP addr_player_status;
    tZIVO_AV_META_SET_BROWSED_PLAYER_RSP browsed_player_status;
    tZIVO_AV_META_GET_ITEMS_RSP get_items_status;
    tAVRC_CHG_PATH_RSP change_path;
    tAVRC_RSP play_item;
  } param;
} tZIVO_AV_META_RSP_CMD;
static_assert(sizeof(tZIVO_AV_META_RSP_CMD) == 896, "client record layout");

typedef struct {
  UINT16 status;
  UINT8 rc_handle;
  UINT16 peer_features;
  BD_ADDR peer_addr;
} tZIVO_AV_RC_OPEN_MSG;
static_assert(sizeof(tZIVO_AV_RC_OPEN_MSG) == 12, "client record layout");

typedef struct {
  UINT8 rc_handle;
  BD_ADDR peer_addr;
} tZIVO_AV_RC_CLOSE_MSG;
static_assert(sizeof(tZIVO_AV_RC_CLOSE_MSG) == 7, "client record layout");

// Three single bytes with no padding, so the sender can fill it without clearing it first.
typedef struct {
  UINT8 rc_handle;
  UINT8 rc_id;
  UINT8 key_state;
} tZIVO_AV_REMOTE_CMD_MSG;

typedef struct {
  UINT8 pdu;
  UINT8 opcode;
  UINT8 num_attr;
  UINT8 label;
  UINT32 attrs[ZIVO_AV_META_MAX_ATTR];
} tZIVO_AV_META_GET_ELEM_ATTRS_CMD;

typedef struct {
  UINT8 event_id;
  UINT32 param;
} tZIVO_AV_REG_NOTIF_CMD;

typedef struct {
  UINT8 scope;
  UINT32 start_item;
  UINT32 end_item;
  UINT8 attr_count;
} tZIVO_AV_GET_FOLDER_ITEMS_CMD;

// Three bytes and the 8 of the uid end at 11, one byte of padding puts uid_counter at 12, and the
// attribute ids start at 16: 16 + 8 * 4 = 48.
typedef struct {
  UINT8 pdu;
  UINT8 opcode;
  UINT8 scope;
  tAVRC_UID uid;
  UINT16 uid_counter;
  UINT8 num_attr;
  UINT8 label;
  UINT32 attrs[ZIVO_AV_META_MAX_ATTR];
} tZIVO_AV_GET_ITEM_ATTRS_CMD;
static_assert(sizeof(tZIVO_AV_GET_ITEM_ATTRS_CMD) == 48, "client record layout");

// `pdu` tells the client which member of `param` is filled. player_id sits outside the union and
// is set for the addressed and browsed player commands only. The union starts at 12, and its
// largest member of 48 bytes gives 60.
typedef struct {
  UINT8 rc_handle;
  UINT8 opcode;
  UINT8 pdu;
  UINT8 label;
  UINT32 company_id;
  UINT16 player_id;
  union {
    tZIVO_AV_META_GET_ELEM_ATTRS_CMD get_elem_attrs;
    tZIVO_AV_REG_NOTIF_CMD reg_notif;
    tZIVO_AV_GET_FOLDER_ITEMS_CMD get_folder_items;
    tAVRC_CHG_PATH_CMD change_path;
    tZIVO_AV_GET_ITEM_ATTRS_CMD get_item_attrs;
    tAVRC_PLAY_ITEM_CMD play_item;
  } param;
} tZIVO_AV_META_MSG_MSG;
static_assert(sizeof(tZIVO_AV_META_MSG_MSG) == 60, "client record layout");

typedef struct {
  UINT8 rc_handle;
  UINT16 peer_features;
  tBTA_AV_RC_INFO tg;
  tBTA_AV_RC_INFO ct;
} tZIVO_AV_RC_FEAT_MSG;
static_assert(sizeof(tZIVO_AV_RC_FEAT_MSG) == 12, "client record layout");

/* Scratch of the parser. */
#define ZIVO_AV_META_PARSE_BUF 2048
/* Vendor-dependent data shorter than this holds no PDU header. */
#define ZIVO_AV_META_HDR_LEN 4
/* Events of GetCapabilities answered for the standalone module's connections. */
static const UINT8 zivo_av_meta_caps_evt_ids[] = {
    AVRC_EVT_PLAY_STATUS_CHANGE,    AVRC_EVT_TRACK_CHANGE,         AVRC_EVT_PLAY_POS_CHANGED,
    AVRC_EVT_BATTERY_STATUS_CHANGE, AVRC_EVT_SYSTEM_STATUS_CHANGE, AVRC_EVT_APP_SETTING_CHANGE,
    AVRC_EVT_ADDR_PLAYER_CHANGE,    AVRC_EVT_UIDS_CHANGE};

/* ---- sending ---- */

/* Whether a remote-control handle the client names is the remote-control service's (the
 * device's events come from the sink side): the first connection record that holds it, of
 * either kind, decides. */
static BOOLEAN zivo_sv_av_rc_from_avk(UINT8 rc_handle) {
  // The two modules number their handles separately, so the same number can stand in both fields
  // of different records. zivo_sv_av_con_by_rc must scan in the same order, or an answer could be
  // sent through one module and kept with the record of the other.
  for (int i = 0; i < ZIVO_SV_AV_NUM_CON; i++) {
    const tZIVO_SV_AV_AA_CON *p_con = &zivo_sv_av_cb.audio_con[i];
    // Handles left in a free record do not count.
    if (p_con->state == ZIVO_SV_AV_CON_FREE)
      continue;
    // Tested before rc_handle, so a record holding the same number in both fields counts as the
    // remote-control service's.
    if (p_con->rc_svc_handle == rc_handle)
      return TRUE;
    if (p_con->rc_handle == rc_handle)
      return FALSE;
  }
  // A handle that no record holds is treated as the source service's.
  return FALSE;
}

/* The service that owns a remote-control handle, which carries its answers. */
static tZIVO_SV_RC_RSP_POST *zivo_sv_av_rc_post(UINT8 rc_handle) {
  return zivo_sv_av_rc_from_avk(rc_handle) ? BTA_RcMetaRsp : BTA_AvMetaRsp;
}

/* The connection record an answer on `rc_handle` goes with (the first that holds the handle, as
 * zivo_sv_av_rc_from_avk takes it), or none. */
static tZIVO_SV_AV_AA_CON *zivo_sv_av_con_by_rc(UINT8 rc_handle) {
  // Stops at the first record in use that holds the number in either field, without telling the
  // caller which field matched; zivo_sv_av_rc_from_avk answers that.
  for (int i = 0; i < ZIVO_SV_AV_NUM_CON; i++) {
    tZIVO_SV_AV_AA_CON *p_con = &zivo_sv_av_cb.audio_con[i];
    if (p_con->state != ZIVO_SV_AV_CON_FREE &&
        (p_con->rc_svc_handle == rc_handle || p_con->rc_handle == rc_handle))
      return p_con;
  }
  return NULL;
}
static_assert(ZIVO_SV_AV_NUM_CON == 2, "ZIVO_SV_AV_KEPT_POSTS counts a kept answer per record");

/* Builds a response and sends it through the module that owns the connection: ZIVO_SUCCESS,
 * ZIVO_AV_NO_RESOURCES when no buffer built or carried it, ZIVO_AV_NOT_REGISTERED when the
 * record could not be built. The module's own answers (`own`) that find no buffer are kept by
 * the connection record and sent once one is free. */
static tZIVO_STATUS zivo_sv_av_send_meta_rsp(UINT8 rc_handle, UINT8 label, UINT8 code,
                                             tAVRC_RESPONSE *p_rsp, BOOLEAN own) {
  // Only a connection record has a place to keep an answer, so for a handle without a record NULL
  // is passed on.
  tZIVO_SV_AV_AA_CON *p_con = zivo_sv_av_con_by_rc(rc_handle);
  UINT8 done = zivo_sv_rc_rsp_send(p_con != NULL ? &p_con->rsp_owed : NULL, own,
                                   zivo_sv_av_rc_post(rc_handle), rc_handle, label, code, p_rsp);
  // Any result other than sent or no buffer counts as a record that could not be built.
  return done == ZIVO_SV_RC_RSP_SENT        ? ZIVO_SUCCESS
         : done == ZIVO_SV_RC_RSP_NO_BUFFER ? ZIVO_AV_NO_RESOURCES
                                            : ZIVO_AV_NOT_REGISTERED;
}

/* An owner's request that no buffer carried is answered "no resources". */
static tZIVO_STATUS zivo_sv_av_rc_posted(tBTA_STATUS posted) {
  return posted == BTA_SUCCESS ? ZIVO_SUCCESS : ZIVO_AV_NO_RESOURCES;
}

/* A response of one PDU that carries only a status. */
static void zivo_sv_av_send_status_rsp(UINT8 rc_handle, UINT8 label, UINT8 code, UINT8 pdu,
                                       UINT8 opcode, tAVRC_STS status) {
  // The response type overlays all PDUs and begins with common fields. Clearing it whole leaves
  // everything after pdu, status and opcode at zero.
  tAVRC_RESPONSE rsp;
  memset(&rsp, 0, sizeof(rsp));
  rsp.rsp.pdu = pdu;
  rsp.rsp.status = status;
  rsp.rsp.opcode = opcode;
  // Marked as the module's own answer, so it can be kept when no buffer is free. That is why the
  // result is not looked at here.
  zivo_sv_av_send_meta_rsp(rc_handle, label, code, &rsp, TRUE);
}

/* ---- metadata commands from the peer ---- */

typedef struct {
  // A common form for the metadata events of both modules, so that one handler serves them. It
  // lives on the caller's stack for the length of one call.
  UINT8 rc_handle;
  UINT16 len;
  UINT8 label;
  // The AV/C command or response type. Command types lie below AVRC_RSP_NOT_IMPL (8) and response
  // types start there, which is how the handler tells a command from a response.
  UINT8 code;
  UINT32 company_id;
  // Borrowed from the event, not copied; it is used only until the handler returns.
  tAVRC_MSG *p_msg;
} tZIVO_AV_META_REC;

// Takes the PDU id from the first raw byte, because a rejection needs it even when parsing failed
// and the parsed command cannot be relied on. Empty data or another opcode gives 0, which the
// parse-error switch turns into a general reject.
static UINT8 zivo_av_meta_cmd_pdu(const tAVRC_MSG *p_msg) {
  if (p_msg->hdr.opcode == AVRC_OP_VENDOR)
    return p_msg->vendor.p_vendor_data != NULL && p_msg->vendor.vendor_len > 0
               ? p_msg->vendor.p_vendor_data[0]
               : 0;
  if (p_msg->hdr.opcode == AVRC_OP_BROWSE)
    return p_msg->browse.p_browse_data != NULL && p_msg->browse.browse_len > 0
               ? p_msg->browse.p_browse_data[0]
               : 0;
  return 0;
}

/* GetCapabilities of a connection this module answers itself: company ids or the events. */
static void zivo_av_meta_get_caps(const tZIVO_AV_META_REC *p_rec, const tAVRC_GET_CAPS_CMD *p_cmd) {
  // Builds the answer locally and sends it as the module's own. The client never sees this
  // command.
  tAVRC_RESPONSE rsp;
  memset(&rsp, 0, sizeof(rsp));
  rsp.get_caps.pdu = AVRC_PDU_GET_CAPABILITIES;
  rsp.get_caps.opcode = p_cmd->opcode;
  rsp.get_caps.capability_id = p_cmd->capability_id;
  UINT8 code = AVRC_RSP_IMPL_STBL;
  if (p_cmd->capability_id == AVRC_CAP_COMPANY_ID) {
    rsp.get_caps.status = AVRC_STS_NO_ERROR;
    UINT8 n = p_bta_av_cfg->num_co_ids;
    // The count is configured elsewhere, while the response has a fixed array. Without the cap the
    // copy below could run past company_id.
    if (n > AVRC_CAP_MAX_NUM_COMP_ID)
      n = AVRC_CAP_MAX_NUM_COMP_ID;
    rsp.get_caps.count = n;
    memcpy(rsp.get_caps.param.company_id, p_bta_av_cfg->p_meta_co_ids, n * sizeof(UINT32));
  } else if (p_cmd->capability_id == AVRC_CAP_EVENTS_SUPPORTED) {
    rsp.get_caps.status = AVRC_STS_NO_ERROR;
    // The ids are single bytes, so the size of the table is also its count: 8 events. An event
    // added to the table is announced automatically.
    rsp.get_caps.count = sizeof(zivo_av_meta_caps_evt_ids);
    memcpy(rsp.get_caps.param.event_id, zivo_av_meta_caps_evt_ids,
           sizeof(zivo_av_meta_caps_evt_ids));
  } else {
    // Any other capability id is rejected, with count left at zero by the memset.
    rsp.get_caps.status = AVRC_STS_BAD_PARAM;
    code = AVRC_RSP_REJ;
  }
  zivo_sv_av_send_meta_rsp(p_rec->rc_handle, p_rec->label, code, &rsp, TRUE);
}

static void zivo_av_meta_msg_hdlr(const tZIVO_AV_META_REC *p_rec) {
  if (p_rec == NULL || p_rec->p_msg == NULL) {
    APPL_TRACE_ERROR("zivo_av_meta_msg_hdlr: no message");
    return;
  }
  tAVRC_MSG *p_msg = p_rec->p_msg;
  /* Only a command is ever answered; a response from the peer is at most reported. */
  BOOLEAN is_cmd = p_rec->code < AVRC_RSP_NOT_IMPL;
  // Read before parsing, so that the early length rejection and the parse errors below can name
  // the PDU.
  UINT8 pdu = zivo_av_meta_cmd_pdu(p_msg);
  /* A command with the label of an answer kept for a buffer: the peer gave that transaction up. */
  tZIVO_SV_AV_AA_CON *p_con = is_cmd ? zivo_sv_av_con_by_rc(p_rec->rc_handle) : NULL;
  // This has to come before the answers sent further down: one of them may itself be kept under
  // this label, and forgetting afterwards would throw the new answer away.
  if (p_con != NULL)
    zivo_sv_rc_rsp_forget(&p_con->rsp_owed, p_rec->rc_handle, zivo_sv_av_rc_post(p_rec->rc_handle),
                          p_rec->label);
  // The header is the PDU id, the packet type and a two-byte length. With 3 bytes the parser has
  // no complete header, so a command is rejected as a bad command and a response is dropped.
  if (p_msg->hdr.opcode == AVRC_OP_VENDOR && p_msg->vendor.vendor_len < ZIVO_AV_META_HDR_LEN) {
    if (is_cmd)
      zivo_sv_av_send_status_rsp(p_rec->rc_handle, p_rec->label, AVRC_RSP_REJ, pdu, AVRC_OP_VENDOR,
                                 AVRC_STS_BAD_CMD);
    return;
  }
  tAVRC_COMMAND cmd;
  memset(&cmd, 0, sizeof(cmd));
  // Work space for the parser. Lists in the parsed command are reached through pointers that may
  // lead in here, so whatever goes to the client has to be copied into `msg` before this function
  // returns.
  UINT8 scratch[ZIVO_AV_META_PARSE_BUF];
  tAVRC_STS sts = AVRC_ParsCommand(p_msg, &cmd, scratch, sizeof(scratch));
  if (sts != AVRC_STS_NO_ERROR) {
    APPL_TRACE_ERROR("zivo_av_meta_msg_hdlr: pdu 0x%x parse status %d", pdu, sts);
    // Answering a response would be a protocol error, so an unreadable one ends with the trace.
    if (!is_cmd)
      return;
    switch (pdu) {
      // The failure is reported in the status field alone; the response code stays the one for a
      // normal answer.
      case AVRC_PDU_GET_FOLDER_ITEMS:
        zivo_sv_av_send_status_rsp(p_rec->rc_handle, p_rec->label, AVRC_RSP_IMPL_STBL, pdu,
                                   p_msg->hdr.opcode, sts);
        break;
      // PDUs this module knows are rejected under their own id, with the parser's status as the
      // reason.
      case AVRC_PDU_GET_CAPABILITIES:
      case AVRC_PDU_GET_ELEMENT_ATTR:
      case AVRC_PDU_GET_PLAY_STATUS:
      case AVRC_PDU_REGISTER_NOTIFICATION:
      case AVRC_PDU_SET_ADDRESSED_PLAYER:
      case AVRC_PDU_SET_BROWSED_PLAYER:
      case AVRC_PDU_CHANGE_PATH:
      case AVRC_PDU_GET_ITEM_ATTRIBUTES:
      case AVRC_PDU_PLAY_ITEM:
      case AVRC_PDU_ADD_TO_NOW_PLAYING:
        zivo_sv_av_send_status_rsp(p_rec->rc_handle, p_rec->label, AVRC_RSP_REJ, pdu,
                                   p_msg->hdr.opcode, sts);
        break;
      // An id outside the lists above, including the 0 of an unreadable one, is not echoed. The
      // answer carries the general reject PDU instead.
      default:
        zivo_sv_av_send_status_rsp(p_rec->rc_handle, p_rec->label, AVRC_RSP_NOT_IMPL,
                                   AVRC_PDU_GENERAL_REJECT, p_msg->hdr.opcode, sts);
        break;
    }
    return;
  }
  tZIVO_AV_META_MSG_MSG msg;
  // The whole record is sent to the client, so unused union bytes and padding must not carry stack
  // contents.
  memset(&msg, 0, sizeof(msg));
  msg.rc_handle = p_rec->rc_handle;
  msg.opcode = p_msg->hdr.opcode;
  msg.pdu = cmd.pdu;
  msg.label = p_rec->label;
  msg.company_id = p_rec->company_id;
  switch (cmd.pdu) {
    case AVRC_PDU_GET_CAPABILITIES:
      // Answered here and never forwarded, so both branches end in a return. A GetCapabilities
      // response from the peer is dropped.
      if (is_cmd)
        zivo_av_meta_get_caps(p_rec, &cmd.get_caps);
      return;
    case AVRC_PDU_GET_ELEMENT_ATTR: {
      // The client's record has room for 8 ids. A command naming 10 is forwarded with the first 8
      // and num_attr 8, so count and list stay in step.
      UINT8 n = cmd.get_elem_attrs.num_attr;
      if (n > ZIVO_AV_META_MAX_ATTR)
        n = ZIVO_AV_META_MAX_ATTR;
      msg.param.get_elem_attrs.pdu = cmd.pdu;
      msg.param.get_elem_attrs.opcode = cmd.get_elem_attrs.opcode;
      msg.param.get_elem_attrs.num_attr = n;
      msg.param.get_elem_attrs.label = p_rec->label;
      memcpy(msg.param.get_elem_attrs.attrs, cmd.get_elem_attrs.attrs, n * sizeof(UINT32));
      break;
    }
    // The command has no parameters; pdu, label and handle in the common part are all the client
    // gets.
    case AVRC_PDU_GET_PLAY_STATUS:
      break;
    case AVRC_PDU_REGISTER_NOTIFICATION:
      msg.param.reg_notif.event_id = cmd.reg_notif.event_id;
      msg.param.reg_notif.param = cmd.reg_notif.param;
      break;
    case AVRC_PDU_SET_ADDRESSED_PLAYER:
      msg.player_id = cmd.addr_player.player_id;
      break;
    case AVRC_PDU_SET_BROWSED_PLAYER:
      msg.player_id = cmd.br_player.player_id;
      break;
    case AVRC_PDU_GET_FOLDER_ITEMS:
      // Only the number of requested attributes is passed on, not their ids.
      msg.param.get_folder_items.scope = cmd.get_items.scope;
      msg.param.get_folder_items.start_item = cmd.get_items.start_item;
      msg.param.get_folder_items.end_item = cmd.get_items.end_item;
      msg.param.get_folder_items.attr_count = cmd.get_items.attr_count;
      break;
    case AVRC_PDU_CHANGE_PATH:
      msg.param.change_path = cmd.chg_path;
      break;
    case AVRC_PDU_GET_ITEM_ATTRIBUTES: {
      // Capped to 8 like the element attributes above, before the count is used as a copy length.
      UINT8 n = cmd.get_attrs.attr_count;
      if (n > ZIVO_AV_META_MAX_ATTR)
        n = ZIVO_AV_META_MAX_ATTR;
      tZIVO_AV_GET_ITEM_ATTRS_CMD *p = &msg.param.get_item_attrs;
      p->pdu = cmd.pdu;
      p->opcode = cmd.get_attrs.opcode;
      p->scope = cmd.get_attrs.scope;
      memcpy(p->uid, cmd.get_attrs.uid, AVRC_UID_SIZE);
      p->uid_counter = cmd.get_attrs.uid_counter;
      p->num_attr = n;
      p->label = p_rec->label;
      // The parser gives this list as a pointer, which would mean nothing to the client, so the
      // ids are copied into the record itself.
      if (n > 0 && cmd.get_attrs.p_attr_list != NULL)
        memcpy(p->attrs, cmd.get_attrs.p_attr_list, n * sizeof(UINT32));
      break;
    }
    // Both commands share one layout; the client tells them apart by msg.pdu.
    case AVRC_PDU_PLAY_ITEM:
    case AVRC_PDU_ADD_TO_NOW_PLAYING:
      msg.param.play_item = cmd.play_item;
      break;
    default:
      // The PDU parsed correctly but has no event for the client. A command is therefore answered
      // as not implemented under its own id, with no error status.
      APPL_TRACE_DEBUG("pdu: 0x%x - not implemented", cmd.pdu);
      if (is_cmd)
        zivo_sv_av_send_status_rsp(p_rec->rc_handle, p_rec->label, AVRC_RSP_NOT_IMPL, cmd.pdu,
                                   p_msg->hdr.opcode, AVRC_STS_NO_ERROR);
      return;
  }
  // Reached only by the cases that leave the switch with break. The full 60 bytes go out whichever
  // member is filled.
  zivo_sv_av_send_evt(ZIVO_AV_MSGID_META_MSG_EVT, &msg, sizeof(msg));
}

// Entry for metadata events of the source service. zivo_sv_av_rc_handle_event fills the same
// record for the remote-control service, so both follow one path from here.
void zivo_sv_av_meta_msg(tBTA_AV_META_MSG *p_meta) {
  tZIVO_AV_META_REC rec;
  rec.rc_handle = p_meta->rc_handle;
  rec.len = p_meta->len;
  rec.label = p_meta->label;
  rec.code = p_meta->code;
  rec.company_id = p_meta->company_id;
  rec.p_msg = p_meta->p_msg;
  zivo_av_meta_msg_hdlr(&rec);
}

/* ---- events ---- */

/* The connection record of an address (the first that is not free), or none. */
static tZIVO_SV_AV_AA_CON *zivo_sv_av_con_by_bda(const BD_ADDR bda) {
  for (int i = 0; i < ZIVO_SV_AV_NUM_CON; i++) {
    tZIVO_SV_AV_AA_CON *p_con = &zivo_sv_av_cb.audio_con[i];
    if (p_con->state != ZIVO_SV_AV_CON_FREE && bdcmp(p_con->bda, bda) == 0)
      return p_con;
  }
  return NULL;
}

/* Event 622. The connection record of the address takes the handle, as the kind it is: the
 * source service's own, or the remote-control service's (from_svc, kept only when connected). */
static void zivo_sv_av_rc_send_open(UINT8 status, UINT8 rc_handle, UINT16 peer_features,
                                    const BD_ADDR peer_addr, BOOLEAN from_svc) {
  // The records are searched only once the control block is ready. Without a record the event is
  // still sent, but no handle is stored, so later answers on it take the default route of
  // zivo_sv_av_rc_from_avk.
  tZIVO_SV_AV_AA_CON *p_con = zivo_sv_av_cb_is_ready() ? zivo_sv_av_con_by_bda(peer_addr) : NULL;
  if (p_con != NULL) {
    // The source service's handle is stored whatever the status, while the remote-control
    // service's needs success. A failed attempt there leaves an earlier handle in place.
    if (!from_svc)
      p_con->rc_handle = rc_handle;
    else if (status == BTA_RC_SUCCESS)
      p_con->rc_svc_handle = rc_handle;
  }
  tZIVO_AV_RC_OPEN_MSG msg;
  memset(&msg, 0, sizeof(msg));
  // Failures are moved into the client's range by adding the base: status 2 becomes
  // ZIVO_AV_STATUS_BASE + 2. Success is mapped separately, since it must not receive the base.
  msg.status = status == BTA_AV_SUCCESS ? ZIVO_SUCCESS : (UINT16)(status + ZIVO_AV_STATUS_BASE);
  msg.rc_handle = rc_handle;
  msg.peer_features = peer_features;
  bdcpy(msg.peer_addr, peer_addr);
  zivo_sv_av_send_evt(ZIVO_AV_MSGID_RC_OPEN_EVT, &msg, sizeof(msg));
}

/* Event 623. The closed handle leaves the record of the address, so that the number, handed
 * out again to another device, is not taken for this one. */
static void zivo_sv_av_rc_send_close(UINT8 rc_handle, const BD_ADDR peer_addr, BOOLEAN from_svc) {
  tZIVO_SV_AV_AA_CON *p_con = zivo_sv_av_con_by_bda(peer_addr);
  if (p_con != NULL) {
    // Each module has its own field, and only the closing module's is touched. The other
    // connection to the same device may still be open.
    UINT8 *p_handle = from_svc ? &p_con->rc_svc_handle : &p_con->rc_handle;
    // Cleared only if it still holds the closed number; a different handle stored by a later open
    // stays.
    if (*p_handle == rc_handle)
      *p_handle = BTA_AV_RC_HANDLE_NONE;
    /* What was kept for the link is not the next link's on the handle. */
    zivo_sv_rc_rsp_forget(&p_con->rsp_owed, rc_handle, from_svc ? BTA_RcMetaRsp : BTA_AvMetaRsp,
                          ZIVO_SV_RC_ALL_LABELS);
  }
  tZIVO_AV_RC_CLOSE_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.rc_handle = rc_handle;
  bdcpy(msg.peer_addr, peer_addr);
  zivo_sv_av_send_evt(ZIVO_AV_MSGID_RC_CLOSE_EVT, &msg, sizeof(msg));
}

static void zivo_sv_av_rc_send_key(tZIVO_MSG_ID msg_id, UINT8 rc_handle, UINT8 rc_id,
                                   UINT8 key_state) {
  // All three bytes are assigned and there is no padding, so nothing uninitialised goes out.
  tZIVO_AV_REMOTE_CMD_MSG msg;
  msg.rc_handle = rc_handle;
  msg.rc_id = rc_id;
  msg.key_state = key_state;
  zivo_sv_av_send_evt(msg_id, &msg, sizeof(msg));
}

/* Events 629 and 630: the data goes along only when it fits the record. */
void zivo_sv_av_fill_vendor_msg(tZIVO_AV_VENDOR_CMD_MSG *p_msg, UINT8 rc_handle, UINT16 len,
                                UINT8 label, UINT8 code, UINT32 company_id, const UINT8 *p_data) {
  // Clearing first means that data which is absent or too long reaches the client as zeros.
  memset(p_msg, 0, sizeof(*p_msg));
  p_msg->rc_handle = rc_handle;
  // Stored before the size check, so for oversized data the record shows the real length together
  // with an empty data field. A reader must not take `len` as the number of bytes present without
  // comparing it with ZIVO_AV_VENDOR_DATA_MAX.
  p_msg->len = len;
  p_msg->label = label;
  p_msg->code = code;
  p_msg->company_id = company_id;
  if (len <= ZIVO_AV_VENDOR_DATA_MAX) {
    if (p_data != NULL)
      memcpy(p_msg->data, p_data, len);
  } else {
    APPL_TRACE_ERROR(
        "zivo_sv_av_bta_av_evt_hdlr: length of vendor dependent command is "
        "invalid!!(%d)",
        len);
  }
}

// Handles events of the source service. The handles here are that service's own, so opens and
// closes pass FALSE for from_svc.
void zivo_sv_av_rc_evt_hdlr(UINT16 event, tBTA_AV *p_data) {
  switch (event) {
    case BTA_AV_VENDOR_CMD_EVT:
    case BTA_AV_VENDOR_RSP_EVT:
      /* Forwarded as the client's record already (the service's data lives in the stack
       * task only). */
      zivo_sv_av_send_evt(event == BTA_AV_VENDOR_CMD_EVT ? ZIVO_AV_MSGID_VENDOR_CMD_EVT
                                                         : ZIVO_AV_MSGID_VENDOR_RSP_EVT,
                          p_data, sizeof(tZIVO_AV_VENDOR_CMD_MSG));
      break;
    case BTA_AV_RC_OPEN_EVT:
      zivo_sv_av_rc_send_open(p_data->rc_open.status, p_data->rc_open.rc_handle,
                              p_data->rc_open.peer_features, p_data->rc_open.peer_addr, FALSE);
      break;
    case BTA_AV_RC_CLOSE_EVT:
      zivo_sv_av_rc_send_close(p_data->rc_close.rc_handle, p_data->rc_close.peer_addr, FALSE);
      break;
    case BTA_AV_REMOTE_CMD_EVT:
      zivo_sv_av_rc_send_key(ZIVO_AV_MSGID_REMOTE_CMD_EVT, p_data->remote_cmd.rc_handle,
                             p_data->remote_cmd.rc_id, p_data->remote_cmd.key_state);
      break;
    case BTA_AV_REMOTE_RSP_EVT:
      zivo_sv_av_rc_send_key(ZIVO_AV_MSGID_REMOTE_RSP_EVT, p_data->remote_rsp.rc_handle,
                             p_data->remote_rsp.rc_id, p_data->remote_rsp.key_state);
      break;
    // The roles' version and features are copied as whole structures. The same client event is
    // built from the remote-control service in zivo_sv_av_rc_handle_event.
    case BTA_AV_RC_FEAT_EVT: {
      tZIVO_AV_RC_FEAT_MSG msg;
      memset(&msg, 0, sizeof(msg));
      msg.rc_handle = p_data->rc_feat.rc_handle;
      msg.peer_features = p_data->rc_feat.peer_features;
      msg.tg = p_data->rc_feat.tg;
      msg.ct = p_data->rc_feat.ct;
      zivo_sv_av_send_evt(ZIVO_AV_MSGID_FEAT_EVT, &msg, sizeof(msg));
      break;
    }
    default:
      APPL_TRACE_DEBUG("zivo_sv_av_rc_evt_hdlr: e=%d", event);
      break;
  }
}

// The counterpart of zivo_sv_av_rc_evt_hdlr for the remote-control service. It translates that
// service's events into the same client records, so the client need not know which module holds
// the link.
void zivo_sv_av_rc_handle_event(UINT8 event, UINT8 rc_handle, BD_ADDR bda, tBTA_RC *p_data) {
  APPL_TRACE_DEBUG("zivo_sv_av_rc_handle_event: e=%d handle=%d", event, rc_handle);
  switch (event) {
    case BTA_RC_CONNECTED_EVT:
      // The peer's roles are narrowed to the 16 bits of the client's record.
      zivo_sv_av_rc_send_open(p_data->connected.rc_status, rc_handle,
                              (UINT16)p_data->connected.peer_feat.roles, p_data->connected.bd_addr,
                              TRUE);
      break;
    case BTA_RC_DISCONNECTED_EVT:
      // The address comes from the argument, as the event data is not read for a disconnect. It
      // must be the closed device's address, since the record is looked up by it.
      zivo_sv_av_rc_send_close(rc_handle, bda, TRUE);
      break;
    case BTA_RC_PASS_THRU_CMD_EVT:
      zivo_sv_av_rc_send_key(ZIVO_AV_MSGID_REMOTE_CMD_EVT, rc_handle, p_data->pass_thru_cmd.op_id,
                             p_data->pass_thru_cmd.key_state);
      break;
    case BTA_RC_PASS_THRU_RSP_EVT:
      zivo_sv_av_rc_send_key(ZIVO_AV_MSGID_REMOTE_RSP_EVT, rc_handle, p_data->pass_thru_rsp.op_id,
                             p_data->pass_thru_rsp.key_state);
      break;
    case BTA_RC_VENDOR_CMD_EVT:
    case BTA_RC_VENDOR_RSP_EVT: {
      tZIVO_AV_VENDOR_CMD_MSG msg;
      // The service gives the data by pointer, so it is copied into the record before sending. The
      // AV/C type in the header becomes the client's `code`.
      zivo_sv_av_fill_vendor_msg(&msg, rc_handle, p_data->vendor.len, p_data->vendor.label,
                                 p_data->vendor.hdr.ctype, p_data->vendor.company_id,
                                 p_data->vendor.p_data);
      zivo_sv_av_send_evt(event == BTA_RC_VENDOR_CMD_EVT ? ZIVO_AV_MSGID_VENDOR_CMD_EVT
                                                         : ZIVO_AV_MSGID_VENDOR_RSP_EVT,
                          &msg, sizeof(msg));
      break;
    }
    // Responses and commands take the same path; rec.code keeps the handler from answering a
    // response.
    case BTA_RC_METADATA_RSP_EVT:
    case BTA_RC_BROWSE_RSP_EVT:
    case BTA_RC_METADATA_CMD_EVT: {
      tZIVO_AV_META_REC rec;
      rec.rc_handle = rc_handle;
      rec.len = p_data->metadata.len;
      rec.label = p_data->metadata.label;
      rec.code = p_data->metadata.code;
      // Filled in as a constant, so the client's record has a company id here just as with events
      // of the source service.
      rec.company_id = AVRC_CO_METADATA;
      rec.p_msg = p_data->metadata.p_msg;
      zivo_av_meta_msg_hdlr(&rec);
      break;
    }
    case BTA_RC_PEER_FEAT_EVT: {
      tZIVO_AV_RC_FEAT_MSG msg;
      memset(&msg, 0, sizeof(msg));
      msg.rc_handle = rc_handle;
      msg.peer_features = (UINT16)p_data->connected.peer_feat.roles;
      msg.tg.version = p_data->connected.peer_feat.tg.version;
      msg.tg.features = p_data->connected.peer_feat.tg.features;
      msg.ct.version = p_data->connected.peer_feat.ct.version;
      msg.ct.features = p_data->connected.peer_feat.ct.features;
      zivo_sv_av_send_evt(ZIVO_AV_MSGID_FEAT_EVT, &msg, sizeof(msg));
      break;
    }
    default:
      break;
  }
}

/* ---- the client's answers (611) ---- */

/* The length of a zero-terminated text within its field. */
static UINT16 zivo_av_str_len(const UINT8 *p_str, UINT16 max) {
  // The bound is tested before the byte, so index `max` is never read. The bytes 'a', 'b', 'c', 0
  // give 3; a field of 64 without a zero gives 64.
  UINT16 n = 0;
  while (n < max && p_str[n] != 0)
    n++;
  return n;
}

/* Attribute entries of the client into the response's entries: at most 8, each text read up
 * to its zero within its 64 bytes. */
static UINT8 zivo_av_attr_entries(tAVRC_ATTR_ENTRY *p_out, tZIVO_AV_ATTR_ENTRY *p_in, UINT8 count,
                                  BOOLEAN len_from_name) {
  // The caller's output array must hold 8 entries. The returned count is the capped one and is
  // what belongs in the response, not the client's number.
  if (count > ZIVO_AV_META_MAX_ATTR)
    count = ZIVO_AV_META_MAX_ATTR;
  for (UINT8 i = 0; i < count; i++) {
    p_out[i].attr_id = p_in[i].attr_id;
    // Media item attributes (len_from_name TRUE) describe their text in `name`; answers to the
    // attribute commands use the entry's own charset_id and the zero-terminated length.
    p_out[i].name.charset_id = len_from_name ? p_in[i].name.charset_id : p_in[i].charset_id;
    UINT16 len = zivo_av_str_len(p_in[i].str, ZIVO_AV_META_STR_LEN);
    // Here the stated length replaces the measured one, limited to the field: 10 stays 10 and 100
    // becomes 64. No zero is looked for in this case.
    if (len_from_name)
      len =
          p_in[i].name.str_len < ZIVO_AV_META_STR_LEN ? p_in[i].name.str_len : ZIVO_AV_META_STR_LEN;
    p_out[i].name.str_len = len;
    // Points into the client's request instead of copying, so the request must stay unchanged
    // until the response has been built.
    p_out[i].name.p_str = p_in[i].str;
  }
  return count;
}

/* The item's name: character set and length from the item's name (at most 64), the text from
 * the item's own string. */
static void zivo_av_item_name(tAVRC_FULL_NAME *p_out, const tZIVO_AV_FULL_NAME *p_name,
                              UINT8 *p_str) {
  p_out->charset_id = p_name->charset_id;
  // The length is the client's number, so the cap keeps the response builder inside item_str.
  p_out->str_len = p_name->str_len < ZIVO_AV_META_STR_LEN ? p_name->str_len : ZIVO_AV_META_STR_LEN;
  p_out->p_str = p_str;
}

// Translates one client answer into an AVRCP response. The response refers by pointer to the local
// arrays below and to texts inside `p_req`, so building and sending must finish before this
// function returns.
static tZIVO_STATUS zivo_sv_av_meta_rsp_hdlr(tZIVO_AV_META_RSP_CMD *p_req) {
  tAVRC_RESPONSE rsp;
  memset(&rsp, 0, sizeof(rsp));
  tAVRC_ATTR_ENTRY attrs[ZIVO_AV_META_MAX_ATTR];
  memset(attrs, 0, sizeof(attrs));
  tAVRC_ITEM item;
  memset(&item, 0, sizeof(item));
  tAVRC_NAME folder;
  memset(&folder, 0, sizeof(folder));
  rsp.rsp.pdu = p_req->pdu;
  // Set explicitly after the memset because success is not zero in AVRCP: AVRC_STS_NO_ERROR is
  // 0x04.
  rsp.rsp.status = AVRC_STS_NO_ERROR;
  UINT8 code = AVRC_RSP_IMPL_STBL;
  switch (p_req->pdu) {
    case AVRC_PDU_GET_ELEMENT_ATTR:
    case AVRC_PDU_GET_ITEM_ATTRIBUTES: {
      // Both PDUs arrive in the same client layout, so this member is read for GetItemAttributes
      // too. Only the response fields differ.
      tZIVO_AV_META_GET_ELEM_ATTR_RSP *p = &p_req->param.get_elem_attrs;
      UINT8 n = zivo_av_attr_entries(attrs, p->attrs, p->num_attrs, FALSE);
      rsp.rsp.opcode = p->opcode;
      if (p_req->pdu == AVRC_PDU_GET_ELEMENT_ATTR) {
        rsp.get_elem_attrs.num_attr = n;
        rsp.get_elem_attrs.p_attrs = attrs;
        // An answer without attributes becomes a rejection, as there is nothing to report for the
        // track.
        if (n == 0) {
          rsp.rsp.status = AVRC_STS_NOT_FOUND;
          code = AVRC_RSP_REJ;
        }
      } else {
        rsp.get_attrs.attr_count = n;
        rsp.get_attrs.p_attr_list = attrs;
        if (n == 0) {
          // For item attributes an error given by the client is passed on; if it gave none, the
          // empty list itself becomes "not found".
          rsp.rsp.status = p->status == AVRC_STS_NO_ERROR ? AVRC_STS_NOT_FOUND : p->status;
          code = AVRC_RSP_REJ;
        }
      }
      break;
    }
    case AVRC_PDU_GET_PLAY_STATUS:
      // The client's record has no opcode here, so the response keeps the zero of the memset,
      // which is the vendor-dependent opcode.
      rsp.get_play_status.song_len = p_req->param.get_play_status.song_len;
      rsp.get_play_status.song_pos = p_req->param.get_play_status.song_pos;
      rsp.get_play_status.play_status = p_req->param.get_play_status.play_status;
      break;
    case AVRC_PDU_REGISTER_NOTIFICATION: {
      tZIVO_AV_META_NOTIF_RSP *p = &p_req->param.notify_status;
      // The client decides between interim, changed and rejected, since only it knows where the
      // notification stands.
      code = p->code;
      rsp.rsp.opcode = p->opcode;
      if (code == AVRC_RSP_REJ)
        rsp.rsp.status = 0x16; /* the player's reject status */
      // Overrides the client's code and any status set just above. Event 0, for example, goes out
      // as not implemented with a bad parameter status, and its parameters are left out.
      if (p->event_id == 0 || p->event_id > AVRC_NUM_NOTIF_EVENTS) {
        code = AVRC_RSP_NOT_IMPL;
        rsp.rsp.status = AVRC_STS_BAD_PARAM;
        break;
      }
      rsp.reg_notif.event_id = p->event_id;
      rsp.reg_notif.param = p->param;
      break;
    }
    case AVRC_PDU_SET_ADDRESSED_PLAYER:
      rsp.rsp.opcode = p_req->param.addr_player_status.opcode;
      rsp.rsp.status = p_req->param.addr_player_status.status;
      // The response code follows from the status. As success is 0x04, a client that leaves the
      // status at 0 has its answer sent as a rejection.
      code = rsp.rsp.status == AVRC_STS_NO_ERROR ? AVRC_RSP_ACCEPT : AVRC_RSP_REJ;
      break;
    case AVRC_PDU_SET_BROWSED_PLAYER: {
      tZIVO_AV_META_SET_BROWSED_PLAYER_RSP *p = &p_req->param.browsed_player_status;
      rsp.rsp.opcode = p->opcode;
      rsp.rsp.status = p->status;
      // A rejection carries only the status; the player fields stay zero.
      if (p->status != AVRC_STS_NO_ERROR) {
        code = AVRC_RSP_REJ;
        break;
      }
      code = AVRC_RSP_ACCEPT;
      rsp.br_player.uid_counter = p->uid_counter;
      rsp.br_player.num_items = p->num_items;
      rsp.br_player.charset_id = p->charset_id;
      rsp.br_player.folder_depth = p->folder_depth;
      APPL_TRACE_DEBUG("folder_depth: %d", p->folder_depth);
      // Depth and list have to agree, because the builder walks as many names as the depth says. A
      // client depth of 3 is sent as 1 with the single name; depth 0 is sent without a list.
      if (p->folder_depth > 0) {
        /* The one folder name the client gives. */
        folder.str_len =
            p->folder_name_size < ZIVO_AV_META_STR_LEN ? p->folder_name_size : ZIVO_AV_META_STR_LEN;
        folder.p_str = p->folder_name_str;
        rsp.br_player.folder_depth = 1;
        rsp.br_player.p_folders = &folder;
      }
      break;
    }
    case AVRC_PDU_GET_FOLDER_ITEMS: {
      tZIVO_AV_META_GET_ITEMS_RSP *p = &p_req->param.get_items_status;
      rsp.rsp.opcode = p->opcode;
      rsp.get_items.uid_counter = p->uid_counter;
      tZIVO_AV_ITEM *p_in = &p->item_list;
      UINT16 added = 0;
      // Only checks the scope and traces it; the item is read further down. Scope 2, for example,
      // falls to the default and is answered as not implemented.
      switch (p->scope) {
        case 0: /* the player list */
          APPL_TRACE_DEBUG("AVRC_SCOPE_PLAYER_LIST, num items:%d", p->num_items);
          break;
        case 1:
          APPL_TRACE_DEBUG("AVRC_SCOPE_FILE_SYSTEM, num items:%d", p->num_items);
          break;
        case 3:
          APPL_TRACE_DEBUG("AVRC_SCOPE_NOW_PLAYING, num items:%d", p->num_items);
          break;
        default:
          APPL_TRACE_DEBUG("BTA_AV_RSP_NOT_IMPL");
          code = AVRC_RSP_NOT_IMPL;
          break;
      }
      // The break in the default case left only the inner switch. This one leaves the outer
      // switch, so that no item is added and the code is not changed to a rejection.
      if (code == AVRC_RSP_NOT_IMPL)
        break;
      // num_items is tested only for zero. The client's record carries one item, so 1 and 5 give
      // the same response.
      if (p->num_items != 0) {
        /* A player item in the file-system or now-playing scope goes as a player item. */
        UINT8 type = p->scope == 0 ? AVRC_ITEM_PLAYER : p_in->item_type;
        // In the player list scope the client's item_type is not consulted and the item is read as
        // a player.
        if (type == AVRC_ITEM_PLAYER) {
          item.item_type = AVRC_ITEM_PLAYER;
          item.u.player.player_id = p_in->u.player.player_id;
          item.u.player.major_type = p_in->u.player.major_type;
          item.u.player.sub_type = p_in->u.player.sub_type;
          item.u.player.play_status = p_in->u.player.play_status;
          memcpy(item.u.player.features, p_in->u.player.features, sizeof(tAVRC_FEATURE_MASK));
          zivo_av_item_name(&item.u.player.name, &p_in->u.player.name, p_in->item_str);
          added = 1;
        } else if (type == AVRC_ITEM_MEDIA) {
          item.item_type = AVRC_ITEM_MEDIA;
          memcpy(item.u.media.uid, p_in->u.media.uid, AVRC_UID_SIZE);
          item.u.media.type = p_in->u.media.type;
          zivo_av_item_name(&item.u.media.name, &p_in->u.media.name, p_in->item_str);
          // TRUE takes length and character set of each attribute from its `name` part. The local
          // array filled here is the one the item points to below.
          item.u.media.attr_count =
              zivo_av_attr_entries(attrs, p_in->u.media.attr_list, p_in->u.media.attr_count, TRUE);
          item.u.media.p_attr_list = attrs;
          added = 1;
        } else if (type == AVRC_ITEM_FOLDER) {
          item.item_type = AVRC_ITEM_FOLDER;
          memcpy(item.u.folder.uid, p_in->u.folder.uid, AVRC_UID_SIZE);
          item.u.folder.type = p_in->u.folder.type;
          item.u.folder.playable = p_in->u.folder.playable;
          zivo_av_item_name(&item.u.folder.name, &p_in->u.folder.name, p_in->item_str);
          added = 1;
        }
      }
      // Nothing was added when the client reported no items or an unknown item type. Either way
      // the peer gets a range error instead of an empty list.
      if (added == 0) {
        rsp.rsp.status = AVRC_STS_BAD_RANGE;
        APPL_TRACE_DEBUG("AVRC_STS_BAD_RANGE");
        code = AVRC_RSP_REJ;
      } else {
        // The count is the number of items really built, not the client's num_items, so the
        // builder does not read past the one local item.
        rsp.get_items.item_count = added;
        rsp.get_items.p_item_list = &item;
      }
      break;
    }
    case AVRC_PDU_CHANGE_PATH:
      // The client's record is already in the stack's own layout and is taken whole. That
      // overwrites the pdu set at the top, so it is set again from the request.
      rsp.chg_path = p_req->param.change_path;
      rsp.chg_path.pdu = p_req->pdu;
      code = AVRC_RSP_ACCEPT;
      break;
    case AVRC_PDU_PLAY_ITEM:
    case AVRC_PDU_ADD_TO_NOW_PLAYING:
      rsp.rsp.opcode = p_req->param.play_item.opcode;
      rsp.rsp.status = p_req->param.play_item.status;
      code = rsp.rsp.status == AVRC_STS_NO_ERROR ? AVRC_RSP_ACCEPT : AVRC_RSP_REJ;
      break;
    default:
      // No response goes to the peer in this case; only the client learns of it, through the
      // returned status.
      APPL_TRACE_ERROR("zivo_sv_av_meta_rsp_hdlr unknown pdu: 0x%x", p_req->pdu);
      return ZIVO_AV_BAD_HANDLE;
  }
  // Passed as not the module's own, so it is not kept when buffers run out. The client is told "no
  // resources" instead.
  return zivo_sv_av_send_meta_rsp(p_req->rc_handle, p_req->label, code, &rsp, FALSE);
}

/* ---- requests ---- */

void zivo_sv_av_rc_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                        UINT16 length) {
  // The length is settled before anything reads the buffer, as the copies below take whole records
  // from it.
  UINT16 expected = 0;
  switch (message_id) {
    case ZIVO_AV_MSGID_RC_CMD_CMD:
      expected = sizeof(tZIVO_AV_REM_CMD);
      break;
    case ZIVO_AV_MSGID_VD_CMD_CMD:
    case ZIVO_AV_MSGID_VD_RSP_CMD:
      expected = sizeof(tZIVO_AV_VEN_CMD);
      break;
    case ZIVO_AV_MSGID_META_RSP_CMD:
      expected = sizeof(tZIVO_AV_META_RSP_CMD);
      break;
    default:
      // One byte is enough for the close request, which reads only the handle in p_buffer[0].
      expected = 1;
      break;
  }
  // On a wrong length the function ends here and does not reach the status reply at the bottom.
  if (!zivo_sv_check_req_length(client_num, message_id, length, expected))
    return;
  // Only the owner's requests are carried out. For another client this status skips the switch and
  // goes back as the reply.
  tZIVO_STATUS status = zivo_sv_av_owner_status(client_num);
  if (status == ZIVO_SUCCESS) {
    switch (message_id) {
      case ZIVO_AV_MSGID_RC_CMD_CMD: {
        tZIVO_AV_REM_CMD req;
        // Copied into a local record because the byte buffer need not have the alignment the
        // record's fields require.
        memcpy(&req, p_buffer, sizeof(req));
        status = zivo_sv_av_rc_posted(
            BTA_AvRemoteCmd(req.rc_handle, req.label, req.rc_id, req.key_state));
        break;
      }
      case ZIVO_AV_MSGID_VD_CMD_CMD:
      case ZIVO_AV_MSGID_VD_RSP_CMD: {
        tZIVO_AV_VEN_CMD req;
        memcpy(&req, p_buffer, sizeof(req));
        // The record's own size is fixed, but this inner length is the client's number. Without
        // the check the service would be told to read past `data`.
        if (req.length > ZIVO_AV_VENDOR_DATA_MAX) {
          status = ZIVO_BAD_PARAM;
        } else if (message_id == ZIVO_AV_MSGID_VD_CMD_CMD) {
          status = zivo_sv_av_rc_posted(BTA_AvVendorCmd(req.rc_handle, req.label, req.ctype,
                                                        req.data, req.length, AVRC_CO_METADATA));
        } else {
          status = zivo_sv_av_rc_posted(BTA_AvVendorRsp(req.rc_handle, req.label, req.ctype,
                                                        req.data, req.length, AVRC_CO_METADATA));
        }
        break;
      }
      case ZIVO_AV_MSGID_META_RSP_CMD: {
        static tZIVO_AV_META_RSP_CMD req; /* large: kept off the stack, server task only */
        // Overwrites the previous answer, whose texts were referred to by pointer; that is
        // possible because each one is built and sent before the handler returns.
        memcpy(&req, p_buffer, sizeof(req));
        status = zivo_sv_av_meta_rsp_hdlr(&req);
        break;
      }
      case ZIVO_AV_MSGID_RC_CLOSE_CMD:
        status = zivo_sv_av_rc_posted(BTA_AvCloseRc(p_buffer[0]));
        break;
      default:
        break;
    }
  }
  // Single exit for requests that passed the length check: one status goes back, under the reply
  // id that belongs to the request.
  zivo_sv_send_control_status_to_client(client_num, zivo_sv_av_reply_id(message_id), status);
}
