/* AVRCP metadata and browsing records: what the builders serialise and the parsers fill. */
#ifndef AVRC_DEFS_H
#define AVRC_DEFS_H

#include "include/bt_types.h"

/* Success is 0x04 and not zero, so code has to compare against AVRC_STS_NO_ERROR instead of
   testing for zero. A record cleared with memset reads as AVRC_STS_BAD_CMD until its status is
   set. */
typedef UINT8 tAVRC_STS;
#define AVRC_STS_BAD_CMD 0x00
#define AVRC_STS_BAD_PARAM 0x01
#define AVRC_STS_NOT_FOUND 0x02 /* parameter content error */
#define AVRC_STS_INTERNAL_ERR 0x03
#define AVRC_STS_NO_ERROR 0x04
#define AVRC_STS_BAD_DIR 0x07
#define AVRC_STS_BAD_SCOPE 0x0A
#define AVRC_STS_BAD_RANGE 0x0B

/* PDU ids. */
#define AVRC_PDU_NEXT_GROUP 0x00
#define AVRC_PDU_PREV_GROUP 0x01
#define AVRC_PDU_GET_CAPABILITIES 0x10
#define AVRC_PDU_LIST_PLAYER_APP_ATTR 0x11
#define AVRC_PDU_LIST_PLAYER_APP_VALUES 0x12
#define AVRC_PDU_GET_CUR_PLAYER_APP_VALUE 0x13
#define AVRC_PDU_SET_PLAYER_APP_VALUE 0x14
#define AVRC_PDU_GET_PLAYER_APP_ATTR_TEXT 0x15
#define AVRC_PDU_GET_PLAYER_APP_VALUE_TEXT 0x16
#define AVRC_PDU_INFORM_DISPLAY_CHARSET 0x17
#define AVRC_PDU_INFORM_BATTERY_STAT_OF_CT 0x18
#define AVRC_PDU_GET_ELEMENT_ATTR 0x20
#define AVRC_PDU_GET_PLAY_STATUS 0x30
#define AVRC_PDU_REGISTER_NOTIFICATION 0x31
#define AVRC_PDU_REQUEST_CONTINUATION_RSP 0x40
#define AVRC_PDU_ABORT_CONTINUATION_RSP 0x41
#define AVRC_PDU_SET_ABSOLUTE_VOLUME 0x50
#define AVRC_PDU_SET_ADDRESSED_PLAYER 0x60
#define AVRC_PDU_SET_BROWSED_PLAYER 0x70
#define AVRC_PDU_GET_FOLDER_ITEMS 0x71
#define AVRC_PDU_CHANGE_PATH 0x72
#define AVRC_PDU_GET_ITEM_ATTRIBUTES 0x73
#define AVRC_PDU_PLAY_ITEM 0x74
#define AVRC_PDU_GET_TOTAL_NUM_OF_ITEMS 0x75
#define AVRC_PDU_SEARCH 0x80
#define AVRC_PDU_ADD_TO_NOW_PLAYING 0x90
#define AVRC_PDU_GENERAL_REJECT 0xA0

#define AVRC_CAP_COMPANY_ID 2
#define AVRC_CAP_EVENTS_SUPPORTED 3
/* These two limits size the arms of tAVRC_CAPS_PARAM and count entries, not bytes. Both arms fill
   16 bytes: 4 company ids of 4 bytes, or 16 event ids of 1 byte. */
#define AVRC_CAP_MAX_NUM_COMP_ID 4
#define AVRC_CAP_MAX_NUM_EVT_ID 16
#define AVRC_MAX_APP_ATTR_SIZE 16
#define AVRC_MAX_CHARSET_SIZE 16
/* Bounds the fixed array in tAVRC_GET_ELEM_ATTRS_CMD. The count beside it is a UINT8 that can hold
   255, so whoever fills the array must stop at 8 entries whatever count was received. */
#define AVRC_MAX_ELEM_ATTR_SIZE 8
#define AVRC_MAX_APP_SETTINGS 8

#define AVRC_EVT_PLAY_STATUS_CHANGE 0x01
#define AVRC_EVT_TRACK_CHANGE 0x02
#define AVRC_EVT_PLAY_POS_CHANGED 0x05
#define AVRC_EVT_BATTERY_STATUS_CHANGE 0x06
#define AVRC_EVT_SYSTEM_STATUS_CHANGE 0x07
#define AVRC_EVT_APP_SETTING_CHANGE 0x08
#define AVRC_EVT_ADDR_PLAYER_CHANGE 0x0B
#define AVRC_EVT_UIDS_CHANGE 0x0C
#define AVRC_EVT_VOLUME_CHANGE 0x0D
/* Equals the highest event id, not the number of ids defined above, which have gaps such as 0x03
   and 0x04. A table indexed by id - 1 needs this many slots; one indexed by the id itself needs
   one more. */
#define AVRC_NUM_NOTIF_EVENTS 0x0D

#define AVRC_ITEM_PLAYER 1
#define AVRC_ITEM_FOLDER 2
#define AVRC_ITEM_MEDIA 3

#define AVRC_UID_SIZE 8
/* An array type, so a UID cannot be assigned with = and needs a memory copy and compare. As a
   function parameter it decays to a pointer, where sizeof no longer gives 8. */
typedef UINT8 tAVRC_UID[AVRC_UID_SIZE];
typedef UINT8 tAVRC_FEATURE_MASK[16];
typedef UINT8 tAVRC_PLAYSTATE;
typedef UINT8 tAVRC_BATTERY_STATUS;
typedef UINT8 tAVRC_SYSTEMSTATE;

/* Holds a pointer to the text, not the text itself, so copying the struct leaves both copies
   sharing one buffer, which must outlive them. Take the length from str_len, since nothing here
   promises a terminator. */
typedef struct {
  UINT16 charset_id;
  UINT16 str_len;
  UINT8 *p_str;
} tAVRC_FULL_NAME;

/* Carries no character set of its own; tAVRC_SET_BR_PLAYER_RSP gives one charset_id for its whole
   folder list. */
typedef struct {
  UINT16 str_len;
  UINT8 *p_str;
} tAVRC_NAME;

typedef struct {
  UINT8 attr_id;
  UINT8 attr_val;
} tAVRC_APP_SETTING;

typedef struct {
  UINT8 attr_id;
  UINT16 charset_id;
  /* Only 8 bits wide, unlike the 16-bit str_len of the other name records. A length of 300 stored
     here would become 44, so longer text has to be cut to 255 bytes first. */
  UINT8 str_len;
  UINT8 *p_str;
} tAVRC_APP_SETTING_TEXT;

typedef struct {
  UINT32 attr_id;
  tAVRC_FULL_NAME name;
} tAVRC_ATTR_ENTRY;

typedef struct {
  UINT16 player_id;
  UINT8 major_type;
  UINT32 sub_type;
  UINT8 play_status;
  tAVRC_FEATURE_MASK features;
  tAVRC_FULL_NAME name;
} tAVRC_ITEM_PLAYER;

typedef struct {
  tAVRC_UID uid;
  UINT8 type;
  BOOLEAN playable;
  tAVRC_FULL_NAME name;
} tAVRC_ITEM_FOLDER;

typedef struct {
  tAVRC_UID uid;
  UINT8 type;
  tAVRC_FULL_NAME name;
  UINT8 attr_count;
  /* A second level of indirection: the item points to this list, and each entry's name points to
     its own text. A deep copy or release has to walk both levels. */
  tAVRC_ATTR_ENTRY *p_attr_list;
} tAVRC_ITEM_MEDIA;

typedef struct {
  /* Tells which arm of u is valid, using the AVRC_ITEM_ values, and must be checked before u is
     read. Folder and media both begin with uid and type, but player begins with player_id, so a
     UID read from a player item is meaningless. */
  UINT8 item_type;
  union {
    tAVRC_ITEM_PLAYER player;
    tAVRC_ITEM_FOLDER folder;
    tAVRC_ITEM_MEDIA media;
  } u;
} tAVRC_ITEM;

/* Parallel arrays: attr_id[i] pairs with attr_value[i] for i below num_attr, which must not exceed
   AVRC_MAX_APP_SETTINGS. The values sit inline, so the record can be copied whole without sharing
   buffers. */
typedef struct {
  UINT8 num_attr;
  UINT8 attr_id[AVRC_MAX_APP_SETTINGS];
  UINT8 attr_value[AVRC_MAX_APP_SETTINGS];
} tAVRC_PLAYER_APP_PARAM;

typedef struct {
  UINT16 player_id;
  UINT16 uid_counter;
} tAVRC_ADDR_PLAYER_PARAM;

/* Has no tag of its own; event_id in tAVRC_REG_NOTIF_RSP decides which member is valid. */
typedef union {
  tAVRC_PLAYSTATE play_status;
  tAVRC_UID track;
  UINT32 play_pos;
  tAVRC_BATTERY_STATUS battery_status;
  tAVRC_SYSTEMSTATE system_status;
  tAVRC_PLAYER_APP_PARAM player_setting;
  tAVRC_ADDR_PLAYER_PARAM addr_player;
  /* Overlaps addr_player.player_id, not addr_player.uid_counter, so the two counters are not
     interchangeable. */
  UINT16 uid_counter;
  UINT8 volume;
} tAVRC_NOTIF_RSP_PARAM;

/* Every command and response struct starts with these fields in this order, which lets the unions
   read them through any member. The last field has no semicolon because the place of use supplies
   it. Changing the macro changes the layout of all those structs. */
#define AVRC_HEAD   \
  UINT8 pdu;        \
  tAVRC_STS status; \
  UINT8 opcode

typedef struct {
  AVRC_HEAD;
} tAVRC_CMD;

/* Commands. */
typedef struct {
  AVRC_HEAD;
  UINT8 capability_id;
} tAVRC_GET_CAPS_CMD;
typedef struct {
  AVRC_HEAD;
  UINT8 attr_id;
} tAVRC_LIST_APP_VALUES_CMD;
typedef struct {
  AVRC_HEAD;
  UINT8 num_attr;
  UINT8 attrs[AVRC_MAX_APP_ATTR_SIZE];
} tAVRC_GET_CUR_APP_VALUE_CMD;
typedef struct {
  AVRC_HEAD;
  UINT8 num_val;
  /* Points to storage outside the command, which must stay valid for as long as the command is in
     use. */
  tAVRC_APP_SETTING *p_vals;
} tAVRC_SET_APP_VALUE_CMD;
typedef struct {
  AVRC_HEAD;
  UINT8 num_attr;
  UINT8 attrs[AVRC_MAX_APP_ATTR_SIZE];
} tAVRC_GET_APP_ATTR_TXT_CMD;
typedef struct {
  AVRC_HEAD;
  UINT8 attr_id;
  UINT8 num_val;
  UINT8 vals[AVRC_MAX_APP_ATTR_SIZE];
} tAVRC_GET_APP_VAL_TXT_CMD;
typedef struct {
  AVRC_HEAD;
  UINT8 num_id;
  UINT16 charsets[AVRC_MAX_CHARSET_SIZE];
} tAVRC_INFORM_CHARSET_CMD;
typedef struct {
  AVRC_HEAD;
  UINT8 battery_status;
} tAVRC_BATTERY_STATUS_CMD;
typedef struct {
  AVRC_HEAD;
  UINT8 num_attr;
  UINT32 attrs[AVRC_MAX_ELEM_ATTR_SIZE];
} tAVRC_GET_ELEM_ATTRS_CMD;
typedef struct {
  AVRC_HEAD;
  UINT8 event_id;
  UINT32 param;
} tAVRC_REG_NOTIF_CMD;
typedef struct {
  AVRC_HEAD;
  /* The PDU whose response is to be continued or aborted; the pdu in the head identifies the
     continuation request itself. */
  UINT8 target_pdu;
} tAVRC_NEXT_CMD;
typedef struct {
  AVRC_HEAD;
  UINT8 volume;
} tAVRC_SET_VOLUME_CMD;
typedef struct {
  AVRC_HEAD;
  UINT16 player_id;
} tAVRC_SET_ADDR_PLAYER_CMD;
typedef struct {
  AVRC_HEAD;
  UINT16 player_id;
} tAVRC_SET_BR_PLAYER_CMD;
typedef struct {
  AVRC_HEAD;
  UINT8 scope;
  /* The range is 32 bits wide, but item_count in tAVRC_GET_ITEMS_RSP has 16, so one response can
     describe at most 65535 items however wide the range is. */
  UINT32 start_item;
  UINT32 end_item;
  UINT8 attr_count;
  UINT32 *p_attr_list;
} tAVRC_GET_ITEMS_CMD;
typedef struct {
  AVRC_HEAD;
  UINT16 uid_counter;
  UINT8 direction;
  tAVRC_UID folder_uid;
} tAVRC_CHG_PATH_CMD;
typedef struct {
  AVRC_HEAD;
  UINT8 scope;
  tAVRC_UID uid;
  UINT16 uid_counter;
  UINT8 attr_count;
  UINT32 *p_attr_list;
} tAVRC_GET_ATTRS_CMD;
typedef struct {
  AVRC_HEAD;
  UINT8 scope;
  tAVRC_UID uid;
  UINT16 uid_counter;
} tAVRC_PLAY_ITEM_CMD;
typedef struct {
  AVRC_HEAD;
  UINT8 scope;
} tAVRC_GET_NUM_OF_ITEMS_CMD;
typedef struct {
  AVRC_HEAD;
  tAVRC_FULL_NAME string;
} tAVRC_SEARCH_CMD;

typedef union {
  /* Shares its address with the pdu of every member struct, so it can be read first to choose the
     member. Filling a different member afterwards overwrites the earlier one's parameters. */
  UINT8 pdu;
  tAVRC_CMD cmd;
  tAVRC_GET_CAPS_CMD get_caps;
  tAVRC_CMD list_app_attr;
  tAVRC_LIST_APP_VALUES_CMD list_app_values;
  tAVRC_GET_CUR_APP_VALUE_CMD get_cur_app_val;
  tAVRC_SET_APP_VALUE_CMD set_app_val;
  tAVRC_GET_APP_ATTR_TXT_CMD get_app_attr_txt;
  tAVRC_GET_APP_VAL_TXT_CMD get_app_val_txt;
  tAVRC_INFORM_CHARSET_CMD inform_charset;
  tAVRC_BATTERY_STATUS_CMD inform_battery_status;
  tAVRC_GET_ELEM_ATTRS_CMD get_elem_attrs;
  tAVRC_CMD get_play_status;
  tAVRC_REG_NOTIF_CMD reg_notif;
  /* Spelled this way because continue is a reserved word in C. */
  tAVRC_NEXT_CMD continu;
  tAVRC_NEXT_CMD abort;
  tAVRC_SET_VOLUME_CMD volume;
  tAVRC_SET_ADDR_PLAYER_CMD addr_player;
  tAVRC_SET_BR_PLAYER_CMD br_player;
  tAVRC_GET_ITEMS_CMD get_items;
  tAVRC_CHG_PATH_CMD chg_path;
  tAVRC_GET_ATTRS_CMD get_attrs;
  tAVRC_PLAY_ITEM_CMD play_item;
  tAVRC_GET_NUM_OF_ITEMS_CMD get_num_of_items;
  tAVRC_SEARCH_CMD search;
  tAVRC_PLAY_ITEM_CMD add_to_play;
} tAVRC_COMMAND;

/* Responses. */
typedef union {
  UINT32 company_id[AVRC_CAP_MAX_NUM_COMP_ID];
  UINT8 event_id[AVRC_CAP_MAX_NUM_EVT_ID];
} tAVRC_CAPS_PARAM;

typedef struct {
  AVRC_HEAD;
} tAVRC_RSP;
typedef struct {
  AVRC_HEAD;
  /* Selects the arm of param: company_id for AVRC_CAP_COMPANY_ID, event_id for
     AVRC_CAP_EVENTS_SUPPORTED. */
  UINT8 capability_id;
  UINT8 count;
  tAVRC_CAPS_PARAM param;
} tAVRC_GET_CAPS_RSP;
typedef struct {
  AVRC_HEAD;
  UINT8 num_attr;
  UINT8 attrs[AVRC_MAX_APP_ATTR_SIZE];
} tAVRC_LIST_APP_ATTR_RSP;
typedef struct {
  AVRC_HEAD;
  UINT8 num_val;
  UINT8 vals[AVRC_MAX_APP_ATTR_SIZE];
} tAVRC_LIST_APP_VALUES_RSP;
typedef struct {
  AVRC_HEAD;
  UINT8 num_val;
  tAVRC_APP_SETTING *p_vals;
} tAVRC_GET_CUR_APP_VALUE_RSP;
typedef struct {
  AVRC_HEAD;
  UINT8 num_attr;
  tAVRC_APP_SETTING_TEXT *p_attrs;
} tAVRC_GET_APP_ATTR_TXT_RSP;
typedef struct {
  AVRC_HEAD;
  UINT8 num_attr;
  tAVRC_ATTR_ENTRY *p_attrs;
} tAVRC_GET_ELEM_ATTRS_RSP;
typedef struct {
  AVRC_HEAD;
  UINT32 song_len;
  UINT32 song_pos;
  UINT8 play_status;
} tAVRC_GET_PLAY_STATUS_RSP;
typedef struct {
  AVRC_HEAD;
  UINT8 event_id;
  tAVRC_NOTIF_RSP_PARAM param;
} tAVRC_REG_NOTIF_RSP;
typedef struct {
  AVRC_HEAD;
  UINT8 volume;
} tAVRC_SET_VOLUME_RSP;
typedef struct {
  AVRC_HEAD;
  UINT16 uid_counter;
  UINT32 num_items;
  UINT16 charset_id;
  UINT8 folder_depth;
  tAVRC_NAME *p_folders;
} tAVRC_SET_BR_PLAYER_RSP;
typedef struct {
  AVRC_HEAD;
  UINT16 uid_counter;
  UINT16 item_count;
  tAVRC_ITEM *p_item_list;
} tAVRC_GET_ITEMS_RSP;
typedef struct {
  AVRC_HEAD;
  UINT32 num_items;
} tAVRC_CHG_PATH_RSP;
typedef struct {
  AVRC_HEAD;
  UINT8 attr_count;
  tAVRC_ATTR_ENTRY *p_attr_list;
} tAVRC_GET_ATTRS_RSP;
typedef struct {
  AVRC_HEAD;
  UINT16 uid_counter;
  UINT32 num_items;
} tAVRC_GET_NUM_OF_ITEMS_RSP;

typedef union {
  UINT8 pdu;
  /* Gives access to pdu, status and opcode whichever member was filled, so the status can be
     tested before the PDU-specific fields are read. */
  tAVRC_RSP rsp;
  tAVRC_GET_CAPS_RSP get_caps;
  tAVRC_LIST_APP_ATTR_RSP list_app_attr;
  tAVRC_LIST_APP_VALUES_RSP list_app_values;
  tAVRC_GET_CUR_APP_VALUE_RSP get_cur_app_val;
  tAVRC_RSP set_app_val;
  tAVRC_GET_APP_ATTR_TXT_RSP get_app_attr_txt;
  /* Reuses the attribute text response, so attr_id in each tAVRC_APP_SETTING_TEXT is the only
     field there that can hold a value id. */
  tAVRC_GET_APP_ATTR_TXT_RSP get_app_val_txt;
  tAVRC_RSP inform_charset;
  tAVRC_RSP inform_battery_status;
  tAVRC_GET_ELEM_ATTRS_RSP get_elem_attrs;
  tAVRC_GET_PLAY_STATUS_RSP get_play_status;
  tAVRC_REG_NOTIF_RSP reg_notif;
  tAVRC_RSP continu;
  tAVRC_RSP abort;
  tAVRC_SET_VOLUME_RSP volume;
  tAVRC_RSP addr_player;
  tAVRC_SET_BR_PLAYER_RSP br_player;
  tAVRC_GET_ITEMS_RSP get_items;
  tAVRC_CHG_PATH_RSP chg_path;
  tAVRC_GET_ATTRS_RSP get_attrs;
  tAVRC_RSP play_item;
  tAVRC_GET_NUM_OF_ITEMS_RSP get_num_of_items;
  tAVRC_GET_NUM_OF_ITEMS_RSP search;
  tAVRC_RSP add_to_play;
} tAVRC_RESPONSE;

#endif /* AVRC_DEFS_H */
