/* SDP PDUs in the trace: header, search patterns, attribute id lists, record handles,
 * attribute lists as nested data elements named by attribute id and 16-bit UUID, and the
 * continuation state. Every read stays within the bytes given; an element or list claiming more
 * shows what there is. Sequences nest at most 32 levels deep. */
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "disp/disp_util.h"
#include "disp/hcidisp.h"

/* 6 for a PDU sent, 7 for one received. */
static UINT8 sdp_trace_type = TRACE_TYPE_TX;
/* The id of the PDU being decoded; a search request (2) enables the browse-group test. */
static char current_pdu = 0;
/* Set while a browse group list is decoded and by the browse-group test: 2-byte values are then
 * named as attribute ids and attributes 0x0200 and 0x0203 get no version decoding. */
static BOOLEAN BrowseGroupList = FALSE;
/* 1 while a version number is expected (the next 2-byte value is a version), then 2. */
static UINT8 VerNumList = 0;

// Takes the direction from sdp_trace_type at each use, so the entry points DispSdp and
// DispSdpFullList must store it before printing anything.
#define SDP_DISP_LINE DISP_MASK(TRACE_LAYER_SDP, sdp_trace_type)
#define SDP_DISP_ERROR DISP_MASK(TRACE_LAYER_SDP, TRACE_TYPE_ERROR)
#define SDP_DISP_MAX_PARAM_LEN 507
// Nesting is decided by the data being decoded, so this limit is what bounds the recursion between
// sdp_disp_nested and sdp_disp_seq.
#define SDP_DISP_MAX_LEVEL 32

// Indexed by PDU id. Entry 0 only fills the place of an id that is not valid; DispSdp turns away 0
// and anything above 7 before the lookup.
static const char *const sdp_pdu_descr[] = {
    " ???",           "ERROR_RESPONSE",          "SERVICE_SEARCH_REQ",      "SERVICE_SEARCH_RSP",
    "SERVICE_ATTR_REQ", "SERVICE_ATTR_RSP", "SERVICE_SEARCH_ATTR_REQ", "SERVICE_SEARCH_ATTR_RSP"};
// Indexed by the upper five bits of a descriptor, which can reach 31, so sdp_disp_descr checks the
// range first. Adding a type here means raising its limit of 72, which is 9 types times 8 sizes.
static const char *const sdp_data_type_descr[] = {"Null",    "Uint",         "Two_Comp_Int",
                                                  "UUID",    "Text_Str",     "Boolean",
                                                  "Data_Ele_Seq", "Data_Ele_Alt", "Url"};
// Indexed by the low three bits of a descriptor, so the eight entries cover every possible value.
static const char *const sdp_size_type_descr[] = {"1 byte",   "2 bytes",      "4 bytes",
                                                  "8 bytes",  "16 bytes",     "In next byte",
                                                  "In next word", "In next double"};

typedef struct {
  UINT16 id;
  const char *name;
} tSDP_DISP_NAME;

// Searched from the start for an exact id, so the order is free, but of two entries with the same
// id only the first would be found. Ids that mean different things in different services share one
// combined name.
static const tSDP_DISP_NAME sdp_attr_names[] = {
    {0x0000, "ATTR_ID_SERVICE_RECORD_HDL"},
    {0x0001, "ATTR_ID_SERVICE_CLASS_ID_LIST"},
    {0x0002, "ATTR_ID_SERVICE_RECORD_STATE"},
    {0x0003, "ATTR_ID_SERVICE_ID"},
    {0x0004, "ATTR_ID_PROTOCOL_DESC_LIST"},
    {0x0005, "ATTR_ID_BROWSE_GROUP_LIST"},
    {0x0006, "ATTR_ID_LANGUAGE_BASE_ATTR_ID_LIST"},
    {0x0007, "ATTR_ID_SERVICE_INFO_TIME_TO_LIVE"},
    {0x0008, "ATTR_ID_SERVICE_AVAILABILITY"},
    {0x0009, "ATTR_ID_BT_PROFILE_DESC_LIST"},
    {0x000A, "ATTR_ID_DOCUMENTATION_URL"},
    {0x000B, "ATTR_ID_CLIENT_EXE_URL"},
    {0x000C, "ATTR_ID_ICON_URL"},
    {0x000D, "ATTR_ID_ADDITION_PROTO_DESC_LISTS"},
    {0x0100, "ATTR_ID_SERVICE_NAME"},
    {0x0101, "ATTR_ID_SERVICE_DESCRIPTION"},
    {0x0102, "ATTR_ID_PROVIDER_NAME"},
    {0x0200, "ATTR_ID_GROUP_ID, IP_SUBNET, VER_NUM_LIST, SPEC_ID, or HID_DEVICE_RELNUM"},
    {0x0201, "ATTR_ID_SERVICE_DATABASE_STATE, VENDOR_ID, or HID_PARSER_VERSION"},
    {0x0202, "DI_PRODUCT_ID or HID_DEVICE_SUBCLASS"},
    {0x0203, "DI_PRODUCT_VERSION or HID_COUNTRY_CODE"},
    {0x0204, "DI_PRIMARY_RECORD or HID_VIRTUAL_CABLE"},
    {0x0205, "ATTR_ID_HID_RECONNECT_INITIATE"},
    {0x0206, "ATTR_ID_HID_DESCRIPTOR_LIST"},
    {0x0207, "ATTR_ID_HID_LANGUAGE_ID_BASE"},
    {0x0208, "ATTR_ID_HID_SDP_DISABLE"},
    {0x0209, "ATTR_ID_HID_BATTERY_POWER"},
    {0x020A, "ATTR_ID_HID_REMOTE_WAKE"},
    {0x020B, "ATTR_ID_HID_PROFILE_VERSION"},
    {0x020C, "ATTR_ID_HID_LINK_SUPERVISION_TO"},
    {0x020D, "ATTR_ID_HID_NORMALLY_CONNECTABLE"},
    {0x020E, "ATTR_ID_HID_BOOT_DEVICE"},
    {0x0300, "ATTR_ID_SERV_VERS_OR_1284ID"},
    {0x0301, "ATTR_ID_DATA_STORES_OR_NETWORK_OR_EXTERNAL_NETWORK"},
    {0x0302, "ATTR_ID_FAX_1_OR_AUD_VOL_OR_DEV_NAME"},
    {0x0303, "ATTR_ID_FORMATS_OR_FAX_2_0"},
    {0x0304, "ATTR_ID_FAX_CLASS_2_OR_FRIENDLY_NAME"},
    {0x0305, "ATTR_ID_AUDIO_FEEDBACK_SUPPORT"},
    {0x0306, "ATTR_ID_NETADDRESS_OR_DEVLOCATION"},
    {0x0307, "ATTR_ID_WAP_GATEWAY"},
    {0x0308, "ATTR_ID_HOME_PAGE_URL"},
    {0x0309, "ATTR_ID_WAP_STACK_TYPE"},
    {0x030A, "ATTR_ID_SECURITY_DESCRIPTION"},
    {0x030B, "ATTR_ID_NET_ACCESS_TYPE"},
    {0x030C, "ATTR_ID_MAX_NET_ACCESS_RATE"},
    {0x030D, "ATTR_ID_IPV4_SUBNET"},
    {0x030E, "ATTR_ID_IPV6_SUBNET"},
    {0x0310, "ATTR_ID_SUPPORTED_CAPABILITIES"},
    {0x0311, "ATTR_ID_SUPPORTED_FEATURES"},
    {0x0312, "ATTR_ID_SUPPORTED_FUNCTIONS"},
    {0x0313, "ATTR_ID_TOTAL_IMAGING_DATA_CAPACITY"},
    {0x0350, "ATTR_ID_DOCUMENT_FORMATS_SUPPORTED"},
    {0x0352, "ATTR_ID_CHARACTER_REPERTOIRES_SUPPORTED"},
    {0x0354, "ATTR_ID_XHTML_IMAGE_FORMATS_SUPPORTED"},
    {0x0356, "ATTR_ID_COLOR_SUPPORTED"},
    {0x0358, "ATTR_ID_1284ID"},
    {0x035A, "ATTR_ID_PRINTER_NAME"},
    {0x035C, "ATTR_ID_PRINTER_LOCATION"},
    {0x035E, "ATTR_ID_DUPLEX_SUPPORTED"},
    {0x0360, "ATTR_ID_MEDIA_TYPES_SUPPORTED"},
    {0x0362, "ATTR_ID_MAX_MEDIA_WIDTH"},
    {0x0364, "ATTR_ID_MAX_MEDIA_LENGTH"},
    {0x0400, "ATTR_ID_PAN_SECURITY"},
};

static const tSDP_DISP_NAME sdp_uuid16_names[] = {
    {0x0001, "PROTOCOL_SDP"},
    {0x0002, "PROTOCOL_UDP"},
    {0x0003, "PROTOCOL_RFCOMM"},
    {0x0004, "PROTOCOL_TCP"},
    {0x0005, "PROTOCOL_TCS_BIN"},
    {0x0006, "PROTOCOL_TCS_AT"},
    {0x0008, "PROTOCOL_OBEX"},
    {0x0009, "PROTOCOL_IP"},
    {0x000A, "PROTOCOL_FTP"},
    {0x000C, "PROTOCOL_HTTP"},
    {0x000E, "PROTOCOL_WSP"},
    {0x000F, "PROTOCOL_BNEP"},
    {0x0010, "PROTOCOL_UPNP"},
    {0x0011, "PROTOCOL_HIDP"},
    {0x0012, "PROTOCOL_HCRP_CTRL"},
    {0x0014, "PROTOCOL_HCRP_DATA"},
    {0x0016, "PROTOCOL_HCRP_NOTIF"},
    {0x0017, "PROTOCOL_AVCTP"},
    {0x0019, "PROTOCOL_AVDTP"},
    {0x001B, "PROTOCOL_CMTP"},
    {0x001D, "PROTOCOL_UDI"},
    {0x0100, "PROTOCOL_L2CAP"},
    {0x1000, "SERVCLASS_SERVICE_DISCOVERY_SERVER"},
    {0x1001, "SERVCLASS_BROWSE_GROUP_DESCRIPTOR"},
    {0x1002, "SERVCLASS_PUBLIC_BROWSE_GROUP"},
    {0x1101, "SERVCLASS_SERIAL_PORT"},
    {0x1102, "SERVCLASS_LAN_ACCESS_USING_PPP"},
    {0x1103, "SERVCLASS_DIALUP_NETWORKING"},
    {0x1104, "SERVCLASS_IRMC_SYNC"},
    {0x1105, "SERVCLASS_OBEX_OBJECT_PUSH"},
    {0x1106, "SERVCLASS_OBEX_FILE_TRANSFER"},
    {0x1107, "SERVCLASS_IRMC_SYNC_COMMAND"},
    {0x1108, "SERVCLASS_HEADSET"},
    {0x1109, "SERVCLASS_CORDLESS_TELEPHONY"},
    {0x110A, "SERVCLASS_AUDIO_SOURCE"},
    {0x110B, "SERVCLASS_AUDIO_SINK"},
    {0x110C, "SERVCLASS_AV_REM_CTRL_TARGET"},
    {0x110D, "SERVCLASS_ADV_AUDIO_DISTRIBUTION"},
    {0x110E, "SERVCLASS_AV_REMOTE_CONTROL"},
    {0x1110, "SERVCLASS_INTERCOM"},
    {0x1111, "SERVCLASS_FAX"},
    {0x1112, "SERVCLASS_HEADSET_AUDIO_GATEWAY"},
    {0x1113, "SERVCLASS_WAP"},
    {0x1114, "SERVCLASS_WAP_CLIENT"},
    {0x1115, "SERVCLASS_PANU"},
    {0x1116, "SERVCLASS_NAP"},
    {0x1117, "SERVCLASS_GN"},
    {0x1118, "SERVCLASS_DIRECT_PRINTING"},
    {0x1119, "SERVCLASS_REFERENCE_PRINTING"},
    {0x111A, "SERVCLASS_IMAGING"},
    {0x111B, "SERVCLASS_IMAGING_RESPONDER"},
    {0x111C, "SERVCLASS_IMAGING_AUTO_ARCHIVE"},
    {0x111D, "SERVCLASS_IMAGING_REF_OBJECTS"},
    {0x111E, "SERVCLASS_HF_HANDSFREE"},
    {0x111F, "SERVCLASS_AG_HANDSFREE"},
    {0x1120, "SERVCLASS_DIR_PRT_REF_OBJ_SERVICE"},
    {0x1121, "SERVCLASS_REFLECTED_UI"},
    {0x1122, "SERVCLASS_BASIC_PRINTING"},
    {0x1123, "SERVCLASS_PRINTING_STATUS"},
    {0x1124, "SERVCLASS_HUMAN_INTERFACE"},
    {0x1125, "SERVCLASS_CABLE_REPLACEMENT"},
    {0x1126, "SERVCLASS_HCRP_PRINT"},
    {0x1127, "SERVCLASS_HCRP_SCAN"},
    {0x1128, "SERVCLASS_COMMON_ISDN_ACCESS"},
    {0x1129, "SERVCLASS_VIDEO_CONFERENCING_GW"},
    {0x112A, "SERVCLASS_UDI_MT"},
    {0x112B, "SERVCLASS_UDI_TA"},
    {0x112C, "SERVCLASS_VCP"},
    {0x112D, "SERVCLASS_SAP"},
    {0x1130, "SERVCLASS_PHONE_ACCESS"},
    {0x1137, "UUID_SERVCLASS_3DD"},
    {0x1138, "UUID_SERVCLASS_3DG"},
    {0x1139, "UUID_SERVCLASS_3DS"},
    {0x1200, "SERVCLASS_PNP_INFORMATION"},
    {0x1201, "SERVCLASS_GENERIC_NETWORKING"},
    {0x1202, "SERVCLASS_GENERIC_FILE TRANSFER"},
    {0x1203, "SERVCLASS_GENERIC_AUDIO"},
    {0x1204, "SERVCLASS_GENERIC_TELEPHONY"},
    {0x1205, "SERVCLASS_UPNP_SERVICE"},
    {0x1206, "SERVCLASS_UPNP_IP_SERVICE"},
    {0x1300, "SERVCLASS_ESDP_UPNP_IP_PAN"},
    {0x1301, "SERVCLASS_ESDP_UPNP_IP_LAP"},
    {0x1302, "SERVCLASS_ESDP_UPNP_IP_L2CAP"},
};

// Returns an empty string rather than NULL for an unknown id, so the callers can pass the result
// straight to a %s.
static const char *sdp_disp_lookup(const tSDP_DISP_NAME *table, size_t n, UINT16 id) {
  for (size_t i = 0; i < n; i++) {
    if (table[i].id == id)
      return table[i].name;
  }
  return "";
}

// The cast only drops const: the result points to a string literal, which the caller must neither
// change nor free.
char *SDPGetAttrDescr(UINT16 attr) {
  return (char *)sdp_disp_lookup(sdp_attr_names, sizeof(sdp_attr_names) / sizeof(sdp_attr_names[0]),
                                 attr);
}

char *SDPGetUUID16Descr(UINT16 uuid) {
  return (char *)sdp_disp_lookup(sdp_uuid16_names,
                                 sizeof(sdp_uuid16_names) / sizeof(sdp_uuid16_names[0]), uuid);
}

// Outside a search request this does nothing. Within one, each tested value overwrites the last:
// 0x1001 sets the flag and a following 0x1101 clears it. DispSdp does not reset the flag, so a set
// flag still affects how later PDUs are decoded, until another search request or an attribute
// 0x0005 clears it.
void check_browse_group_list(UINT16 val) {
  if (current_pdu == 2)
    BrowseGroupList = (val == 0x1001);
}

// The caller's buffer must hold at least 200 bytes, the limit given to snprintf.
void disp_u16_attr_desc(char *buff, UINT16 val) {
  if (VerNumList == 0 || BrowseGroupList) {
    snprintf(buff, 200, "%40s : %u (0x%04x) %s", "UINT value", val, val, SDPGetAttrDescr(val));
  } else if (VerNumList == 1) {
    // The high byte is the major and the low byte the minor number: 0x0103 prints as (01.03).
    // Moving on to 2 makes the following 2-byte values plain numbers, without a version or an
    // attribute name.
    snprintf(buff, 200, "%40s : (%02x.%02x) ", "Version", val >> 8, val & 0xFF);
    VerNumList = 2;
  } else {
    snprintf(buff, 200, "%40s : %u (0x%04x)", "UINT value", val, val);
  }
  LogMsg(SDP_DISP_LINE, "%s", buff);
}

static void sdp_disp_u8(const char *label, UINT8 v) {
  LogMsg(SDP_DISP_LINE, "%40s : %u (0x%02x)", label, v, v);
}
static void sdp_disp_u16(const char *label, UINT16 v) {
  LogMsg(SDP_DISP_LINE, "%40s : %u (0x%04x)", label, v, v);
}
static void sdp_disp_u32(const char *label, UINT32 v) {
  LogMsg(SDP_DISP_LINE, "%40s : %u (0x%08x)", label, v, v);
  // A 32-bit UUID of 0x00001001 stands for the short UUID 0x1001, so the low half is tested.
  // Record handles also come through here, but their PDUs have other ids, for which the test does
  // nothing.
  check_browse_group_list((UINT16)(v & 0xFFFF));
}

/* "label : " and "%02x " for up to max bytes (fewer when fewer remain); the reader moves past
 * the bytes shown. */
static void sdp_disp_bytes(tDISP_READER *r, const char *label, UINT16 max, UINT32 mask) {
  // Room for a 40-character label, the separator, 32 bytes at three characters each and the
  // terminator: 140 in all.
  char line[40 + 3 + 3 * 32 + 1];
  int pos = snprintf(line, sizeof(line), "%40s : ", label);
  UINT16 n = disp_remaining(r) < max ? disp_remaining(r) : max;
  // Each byte needs three characters plus the terminator, hence the 4. After a 43-character prefix
  // the 32nd byte still fits, as 43 + 93 + 4 = 140.
  for (UINT16 i = 0; i < n && pos + 4 <= (int)sizeof(line); i++)
    pos += snprintf(line + pos, sizeof(line) - (size_t)pos, "%02x ", disp_u8(r));
  LogMsg(mask, "%s", line);
}

/* Skips n bytes (at most what remains). */
static void sdp_disp_skip(tDISP_READER *r, UINT32 n) {
  // Moves pos directly and clamps it to the end, so even a claimed length of 0xFFFFFFFF leaves the
  // reader within its bytes and its overrun flag unchanged.
  UINT16 left = disp_remaining(r);
  r->pos = (UINT16)(r->pos + (n < left ? n : left));
}

/* A text of len bytes: at most 999 shown, and the reader moves past those shown. */
static void sdp_disp_string(tDISP_READER *r, const char *label, UINT32 len) {
  char text[1000];
  // 999 leaves one byte of text for the terminator. The second clamp, to what remains, has to come
  // before the memcpy, which takes its bytes straight from the buffer.
  UINT32 n = len < 999 ? len : 999;
  if (n > disp_remaining(r))
    n = disp_remaining(r);
  memcpy(text, r->p + r->pos, n);
  text[n] = '\0';
  r->pos = (UINT16)(r->pos + n);
  // The length printed is the number of bytes copied; the text itself ends at the first zero byte
  // among them.
  LogMsg(SDP_DISP_LINE, "%40s : %s  (len: %d)", label, text, (int)n);
}

/* The descriptor line (and its length line); returns the descriptor byte and the data length. */
static UINT8 sdp_disp_descr(tDISP_READER *r, UINT32 *p_len) {
  // Data lengths for size codes 0 to 4. Codes 5, 6 and 7 instead announce a length field of one,
  // two or four bytes after the descriptor.
  static const UINT8 fixed[5] = {1, 2, 4, 8, 16};
  UINT8 d = disp_u8(r);
  // The byte 0x35 splits into type 6 (sequence) and size 5, so the next byte is the length; 0x09
  // is type 1 with size 1, an unsigned value of 2 bytes.
  UINT8 type = d >> 3;
  UINT8 size = d & 7;
  LogMsg(SDP_DISP_LINE, "%40s : 0x%02x [%s (0x%02x)/%s (0x%02x)]", "Data Descriptor(Type/Size)", d,
         d >= 72 ? "Invalid" : sdp_data_type_descr[type], type, sdp_size_type_descr[size], size);
  switch (size) {
    case 5: {
      UINT8 l = disp_u8(r);
      LogMsg(SDP_DISP_LINE, "%40s : %u (0x%02x)", "Length", l, l);
      *p_len = l;
      break;
    }
    case 6: {
      UINT16 l = disp_be16(r);
      LogMsg(SDP_DISP_LINE, "%40s : %u (0x%04x)", "Length", l, l);
      *p_len = l;
      break;
    }
    case 7: {
      // The halves are read in separate statements because the operands of a single | have no
      // fixed order, and the high half comes first on the wire.
      UINT32 l = (UINT32)disp_be16(r) << 16;
      l |= disp_be16(r);
      LogMsg(SDP_DISP_LINE, "%40s : %u (0x%08x)", "Length", l, l);
      *p_len = l;
      break;
    }
    // A null element (0x00) also gets length 1 here, though it carries no data; sdp_disp_seq
    // consumes nothing for it.
    default:
      *p_len = fixed[size];
      break;
  }
  return d;
}

static void sdp_disp_entry(int level, UINT32 n) {
  LogMsg(SDP_DISP_LINE, "%20s : %u.%u", "Sequence entry", (unsigned)level, (unsigned)n);
}

// Declared ahead because sdp_disp_nested and sdp_disp_seq call each other.
static void sdp_disp_seq(tDISP_READER *r, UINT32 seqn_len, int level, BOOLEAN id_only);

/* The content of a nested sequence of len bytes at the given level. */
static void sdp_disp_nested(tDISP_READER *r, UINT32 len, int level, BOOLEAN id_only) {
  // Top-level lists start at level 1, so level 32 is still decoded and level 33 is skipped.
  // Skipping its len bytes lets the enclosing sequence carry on with the element that follows.
  if (level > SDP_DISP_MAX_LEVEL) {
    LogMsg(SDP_DISP_ERROR, "Sequence nested more than %d levels deep", SDP_DISP_MAX_LEVEL);
    sdp_disp_skip(r, len);
    return;
  }
  sdp_disp_seq(r, len, level, id_only);
}

/* A language base attribute id list whose descriptor has not been read yet (entry n at level). */
static void sdp_disp_lang_base(tDISP_READER *r, int level, UINT32 n) {
  sdp_disp_entry(level, n);
  UINT32 m = 0;
  sdp_disp_descr(r, &m);
  // Each language takes three elements of one descriptor byte and two data bytes, 9 bytes
  // together. A length of 18 therefore means two languages, shown as entries 1 to 6.
  if (m % 9 != 0) {
    LogMsg(0, "Bad sequence length");
    return;
  }
  // The length is only a claim, so the overrun flag ends the loop when the data runs out first.
  for (UINT32 i = 0; i < m / 9 && !r->overrun; i++) {
    UINT32 len = 0;
    sdp_disp_entry(level + 1, 3 * i + 1);
    sdp_disp_descr(r, &len);
    // A braced initializer is evaluated from left to right, so the two letters keep their wire
    // order; the final 0 ends the string.
    char lang[3] = {(char)disp_u8(r), (char)disp_u8(r), 0};
    LogMsg(SDP_DISP_LINE, "%40s : %s", "Language", lang);
    sdp_disp_entry(level + 1, 3 * i + 2);
    sdp_disp_descr(r, &len);
    UINT16 enc = disp_be16(r);
    // 106 is the registered MIBenum number for UTF-8.
    if (enc == 106)
      LogMsg(SDP_DISP_LINE, "%40s : UTF-8", "Character encoding");
    else
      LogMsg(SDP_DISP_LINE, "%40s : MIBenum %d", "Character encoding", enc);
    sdp_disp_entry(level + 1, 3 * i + 3);
    sdp_disp_descr(r, &len);
    UINT16 base = disp_be16(r);
    if (base == 0x0100)
      LogMsg(SDP_DISP_LINE, "%40s : %u (0x%04x) %s", "UINT value", base, base,
             "PRIMARY_LANGUAGE_BASE_ID");
    else
      LogMsg(0, "Bad language base attribute ID");
  }
}

/* An unsigned 2-byte element (entry *p_n at level): an attribute id or a value. Values the id
 * takes along are consumed here, and *p_n counts them. */
static void sdp_disp_attr_rule(tDISP_READER *r, UINT16 v, int level, BOOLEAN id_only,
                               UINT32 *p_n) {
  char buff[200];
  UINT32 n = *p_n;
  // In an id-only list no values stand between the ids, so the alternation of ids and values below
  // must not be applied.
  if (id_only) {
    disp_u16_attr_desc(buff, v);
    return;
  }
  // Ids and values alternate in an attribute list: entry 1 is an id, entry 2 its value. The count
  // starts again in each sequence, so the records of a search-attribute response do not disturb
  // one another.
  if (n % 2 == 0) {
    sdp_disp_u16("UINT value", v);
    return;
  }
  disp_u16_attr_desc(buff, v);
  UINT32 len = 0;
  switch (v) {
    case 0x0005:
      sdp_disp_entry(level, n + 1);
      // Set only around this one list, so that 2-byte unsigned values inside it are named as
      // attribute ids. The value is decoded here and counted: with the id at entry 3 the list is
      // entry 4, and the caller's loop goes on at 5, again an id.
      BrowseGroupList = TRUE;
      sdp_disp_descr(r, &len);
      sdp_disp_nested(r, len, level + 1, FALSE);
      BrowseGroupList = FALSE;
      *p_n = n + 1;
      return;
    case 0x0006:
      sdp_disp_lang_base(r, level, n + 1);
      *p_n = n + 1;
      return;
    case 0x0009:
      // Has to be set before the nested decode, which uses it up. The id_only argument is TRUE
      // because the version is the second entry after the protocol UUID, and the even-entry rule
      // would print it as a plain number. {0x110D, 0x0103} thus ends in a version line of (01.03).
      VerNumList = 1;
      sdp_disp_entry(level, n + 1);
      sdp_disp_descr(r, &len);
      sdp_disp_nested(r, len, level + 1, TRUE);
      VerNumList = 0;
      *p_n = n + 1;
      return;
    case 0x0200:
    case 0x0203: {
      // For a browse group these ids do not hold a version, so the value is left to the caller's
      // loop as an ordinary element.
      if (BrowseGroupList || !disp_has(r, 1))
        return;
      // Only a peek: the descriptor must stay unread, because either sdp_disp_descr below or the
      // caller's loop still has to decode it.
      UINT8 next = r->p[r->pos];
      // A sequence is decoded with its first 2-byte unsigned value as the version; a single 2-byte
      // element, such as one with descriptor 0x09, is shown as a version directly. For other
      // elements *p_n stays as it is and the caller's loop reads the value.
      if ((next >> 3) == 6) {
        VerNumList = 1;
        sdp_disp_entry(level, n + 1);
        sdp_disp_descr(r, &len);
        sdp_disp_nested(r, len, level + 1, FALSE);
        VerNumList = 0;
        *p_n = n + 1;
      } else if ((next & 7) == 1) {
        VerNumList = 1;
        sdp_disp_entry(level, n + 1);
        sdp_disp_descr(r, &len);
        disp_u16_attr_desc(buff, disp_be16(r));
        VerNumList = 0;
        *p_n = n + 1;
      }
      return;
    }
    default:
      return;
  }
}

/* The elements of seqn_len bytes from the reader at a nesting level. */
static void sdp_disp_seq(tDISP_READER *r, UINT32 seqn_len, int level, BOOLEAN id_only) {
  // The end comes from the claimed length and may lie beyond the buffer, which is why the loop
  // also watches the overrun flag.
  UINT32 end = (UINT32)r->pos + seqn_len;
  UINT32 n = 0;
  while (r->pos < end && !r->overrun) {
    // Counts from 1, which makes odd entries attribute ids. sdp_disp_attr_rule may move it on when
    // it has consumed the value as well.
    n++;
    sdp_disp_entry(level, n);
    UINT32 len = 0;
    UINT8 type = (UINT8)(sdp_disp_descr(r, &len) >> 3);
    switch (type) {
      case 1: /* unsigned */
      case 2: /* signed */ {
        const char *label = type == 1 ? "UINT value" : "~UINT value";
        // The branches go by the data length rather than the size code, so a 2-byte value is
        // handled alike whether its length was implied or given in a length field.
        if (len == 1) {
          sdp_disp_u8(label, disp_u8(r));
        } else if (len == 2) {
          UINT16 v = disp_be16(r);
          // Only an unsigned 2-byte value can be an attribute id, so signed ones bypass the id and
          // value rule.
          if (type == 1)
            sdp_disp_attr_rule(r, v, level, id_only, &n);
          else
            sdp_disp_u16(label, v);
        } else if (len == 4) {
          UINT32 v = (UINT32)disp_be16(r) << 16;
          v |= disp_be16(r);
          sdp_disp_u32(label, v);
        } else if (len == 8 || len == 16) {
          sdp_disp_bytes(r, label, (UINT16)len, SDP_DISP_LINE);
        } else {
          LogMsg(SDP_DISP_ERROR, type == 1 ? "Invalid length for UINT_TYPE"
                                           : "Invalid length for ~UINT_TYPE");
          // The bytes are skipped even though they cannot be shown; otherwise the next pass would
          // take the middle of this value for a descriptor.
          sdp_disp_skip(r, len);
        }
        break;
      }
      case 3: /* UUID */
        if (len == 2) {
          UINT16 v = disp_be16(r);
          LogMsg(SDP_DISP_LINE, "%40s : %u (0x%04x) %s", "UUID value", v, v, SDPGetUUID16Descr(v));
          check_browse_group_list(v);
        } else if (len == 4) {
          UINT32 v = (UINT32)disp_be16(r) << 16;
          v |= disp_be16(r);
          sdp_disp_u32("UUID value", v);
        } else if (len == 16) {
          // A 128-bit UUID built from a short one carries it in bytes 2 and 3. They have to be
          // picked out before sdp_disp_bytes moves the reader past them; when fewer than 4 bytes
          // remain, 0 is tested instead.
          UINT16 short_uuid = disp_has(r, 4) ? (UINT16)(r->p[r->pos + 2] << 8 | r->p[r->pos + 3])
                                             : 0;
          sdp_disp_bytes(r, "UUID value", 16, SDP_DISP_LINE);
          check_browse_group_list(short_uuid);
        } else {
          LogMsg(SDP_DISP_ERROR, "Invalid length for UUID_TYPE");
          sdp_disp_skip(r, len);
        }
        break;
      case 4: /* text */
        // When the first byte is not printable, two bytes are dropped ahead of the text. Requiring
        // len >= 2 keeps the unsigned subtraction from wrapping around.
        if (len >= 2 && disp_has(r, 1) && !isprint(r->p[r->pos])) {
          sdp_disp_skip(r, 2);
          len -= 2;
        }
        sdp_disp_string(r, "Text_String value", len);
        break;
      case 5: /* boolean */
        if (len == 1) {
          sdp_disp_u8("Boolean value", disp_u8(r));
        } else {
          LogMsg(SDP_DISP_ERROR, "Invalid length for BOOLEAN");
          sdp_disp_skip(r, len);
        }
        break;
      case 6: /* sequence */
      case 7: /* alternative */
        // id_only is handed down unchanged, so a version inside the inner sequence of a profile
        // list still goes through the id-only path.
        sdp_disp_nested(r, len, level + 1, id_only);
        break;
      case 8: /* URL */
        sdp_disp_string(r, "URL value", len);
        break;
      default: /* null and reserved types: nothing beyond the descriptor */
        break;
    }
  }
  // Runs at the end of every sequence, inner ones included, so an expected version that never came
  // cannot colour a value further on.
  VerNumList = 0;
}

// p must point at the content, after the sequence's own descriptor. The result points just past
// the last byte consumed, and the lines carry the direction set by the latest DispSdp or
// DispSdpFullList call.
UINT8 *SDPDispDataElemSeq(UINT8 *p, UINT16 seqn_len, int level, BOOLEAN id_only) {
  tDISP_READER r;
  disp_reader_init(&r, p, seqn_len);
  sdp_disp_nested(&r, seqn_len, level, id_only);
  return p + r.pos;
}

// Returns the address of the element's data: for 0x35 0x10 that is p + 2, with *p_len set to 16.
// No more bytes are read than the descriptor's size code calls for.
UINT8 *SDPDispDataElemDescr(UINT8 *p, UINT16 *p_len) {
  /* A descriptor and its length field take at most 5 bytes. */
  tDISP_READER r;
  disp_reader_init(&r, p, 5);
  UINT32 len = 0;
  sdp_disp_descr(&r, &len);
  *p_len = (UINT16)len;
  return p + r.pos;
}

/* The continuation state: its length, then at most max of its bytes. */
static void sdp_disp_cont(tDISP_READER *r, UINT16 max) {
  // A length of 0 means there is nothing to continue, so no data line is printed.
  UINT8 len = disp_u8(r);
  sdp_disp_u8("Continuation State Len", len);
  if (len != 0)
    sdp_disp_bytes(r, "Cont. State Data", len < max ? len : max, SDP_DISP_LINE);
}

/* The sequence check of a request's parameter: FALSE (after the error, a few bytes and the
 * closing line) when the descriptor is not a sequence or claims more than the parameters. */
static BOOLEAN sdp_disp_seq_check(tDISP_READER *r, UINT16 param_len, UINT32 *p_len) {
  // *p_len is filled in even when the check fails. On FALSE the caller has to return at once, as
  // the closing line is already out.
  UINT8 d = sdp_disp_descr(r, p_len);
  const char *err = NULL;
  if ((d >> 3) != 6)
    err = "Wrong descriptor type";
  else if (*p_len > param_len)
    err = "Bad sequence length";
  if (err == NULL)
    return TRUE;
  LogMsg(SDP_DISP_ERROR, "%s", err);
  sdp_disp_bytes(r, "Next few bytes", 10, SDP_DISP_LINE);
  disp_line(SDP_DISP_LINE, "--");
  return FALSE;
}

/* A whole attribute list followed by the continuation state. */
static void sdp_disp_list(tDISP_READER *r, UINT16 param_len) {
  // On an error this prints no closing line, unlike sdp_disp_seq_check, because DispSdp goes on to
  // its own after the call.
  UINT32 len = 0;
  UINT8 d = sdp_disp_descr(r, &len);
  if ((d >> 3) == 6 && len <= param_len) {
    sdp_disp_nested(r, len, 1, FALSE);
    sdp_disp_cont(r, 16);
    return;
  }
  LogMsg(SDP_DISP_ERROR, (d >> 3) != 6 ? "Wrong descriptor type" : "Bad sequence length");
  sdp_disp_bytes(r, "Next few bytes", 10, SDP_DISP_LINE);
}

/* An attribute response (5) or search-attribute response (7). */
static void sdp_disp_attr_rsp(tDISP_READER *r, UINT8 pdu, UINT16 param_len, BOOLEAN is_segment) {
  UINT16 n = disp_be16(r);
  sdp_disp_u16(pdu == 5 ? "Attribute List Byte Count" : "Attribute Lists Byte Count", n);
  // The continuation state starts right after the n list bytes: with the reader at 7 and n = 20
  // its length byte is at 27.
  UINT32 cont_at = (UINT32)r->pos + n;
  // A nonzero continuation length means the list goes on in a later response. Such a piece may
  // start or stop in the middle of an element, so it is shown as raw bytes instead of being
  // decoded.
  BOOLEAN partial = is_segment || (cont_at < r->len && r->p[cont_at] != 0);
  if (partial) {
    UINT16 start = r->pos;
    sdp_disp_bytes(r, "List Data ...", n < 16 ? n : 16, SDP_DISP_LINE);
    // sdp_disp_bytes moves only past the bytes it shows, so the reader goes back and skips all n.
    // Without this, a list longer than 16 bytes would have list data shown as the continuation
    // state.
    r->pos = start;
    sdp_disp_skip(r, n);
    sdp_disp_cont(r, 16);
    return;
  }
  if (pdu == 7)
    disp_line(SDP_DISP_LINE, "Attribute Lists:");
  sdp_disp_list(r, param_len);
}

void DispSdp(BT_HDR *p_msg, BOOLEAN is_rcv, BOOLEAN is_segment) {
  if (p_msg == NULL || !disp_level_on(sdp_trace_level))
    return;
  // Stored before the first line, whose mask already depends on it.
  sdp_trace_type = is_rcv ? TRACE_TYPE_RX : TRACE_TYPE_TX;
  disp_line(SDP_DISP_LINE, "--");
  tDISP_READER r;
  disp_reader_of_buf(&r, p_msg);
  UINT8 id = disp_u8(&r);
  UINT16 tid = disp_be16(&r);
  UINT16 param_len = disp_be16(&r);
  // Guards the lookup in sdp_pdu_descr below, which has entries for ids 0 to 7 only.
  if (id == 0 || id > 7) {
    LogMsg(SDP_DISP_ERROR,
           is_rcv ? "Rcvd SDP message.  INVALID PDU Id: %d  Trans: %d Param Len: %d"
                  : "Sent SDP message.  INVALID PDU Id: %d  Trans: %d Param Len: %d",
           id, tid, param_len);
    return;
  }
  LogMsg(SDP_DISP_LINE,
         is_rcv ? "Rcvd SDP message.  PDU Id: %s  (Hex: 0x%02x) Trans: %d Param Len: %d"
                : "Sent SDP message.  PDU Id: %s  (Hex: 0x%02x) Trans: %d Param Len: %d",
         sdp_pdu_descr[id], id, tid, param_len);
  if (param_len > SDP_DISP_MAX_PARAM_LEN) {
    LogMsg(SDP_DISP_ERROR, "Bad param length");
    return;
  }
  // Must precede the decoding, since check_browse_group_list looks at it for each UUID. A PDU
  // turned away above leaves the previous id in place.
  current_pdu = (char)id;
  UINT32 len = 0;
  switch (id) {
    case 1: {
      sdp_disp_u16("Error code", disp_be16(&r));
      // The error code takes 2 of the parameter bytes, so a param_len of 6 shows 4 bytes of text,
      // in hex. Without the test a shorter param_len would give a negative count, which the cast
      // turns into a huge one.
      if (param_len > 2)
        sdp_disp_bytes(&r, "Error text", (UINT16)(param_len - 2 < 20 ? param_len - 2 : 20),
                       SDP_DISP_LINE);
      break;
    }
    case 2:
      disp_line(SDP_DISP_LINE, "Service Search Pattern:");
      // Checked before decoding because the sequence length is the peer's claim; the check has
      // already closed the trace block when it fails.
      if (!sdp_disp_seq_check(&r, param_len, &len))
        return;
      sdp_disp_nested(&r, len, 1, FALSE);
      sdp_disp_u16("Max Service Record Count", disp_be16(&r));
      sdp_disp_cont(&r, 16);
      break;
    case 3: {
      sdp_disp_u16("Total Service Record Count", disp_be16(&r));
      UINT16 count = disp_be16(&r);
      sdp_disp_u16("Current Service Record Count", count);
      UINT16 start = r.pos;
      // At most 12 handles are listed, however many the response holds.
      for (UINT16 i = 0; i < count && i < 12; i++) {
        char label[16];
        snprintf(label, sizeof(label), "Handle: %d", i);
        UINT32 h = (UINT32)disp_be16(&r) << 16;
        h |= disp_be16(&r);
        sdp_disp_u32(label, h);
      }
      // Going back and skipping count * 4 bytes finds the continuation state whatever the loop
      // showed: with 20 handles it read 48 bytes, but the state lies 80 bytes after start.
      r.pos = start;
      sdp_disp_skip(&r, (UINT32)count * 4);
      sdp_disp_cont(&r, 10);
      break;
    }
    case 4: {
      UINT32 handle = (UINT32)disp_be16(&r) << 16;
      handle |= disp_be16(&r);
      sdp_disp_u32("Service Record Handle", handle);
      sdp_disp_u16("Max Attribute Len", disp_be16(&r));
      if (!sdp_disp_seq_check(&r, param_len, &len))
        return;
      disp_line(SDP_DISP_LINE, "Requested Attribute ID List:");
      // TRUE because a request lists ids without values. A 4-byte element, which SDP uses for a
      // range of ids, is printed as one number.
      sdp_disp_nested(&r, len, 1, TRUE);
      sdp_disp_cont(&r, 16);
      break;
    }
    case 5:
    case 7:
      sdp_disp_attr_rsp(&r, id, param_len, is_segment);
      break;
    case 6:
      if (!sdp_disp_seq_check(&r, param_len, &len))
        return;
      disp_line(SDP_DISP_LINE, "Service Search Pattern:");
      sdp_disp_nested(&r, len, 1, FALSE);
      sdp_disp_u16("Max Attribute Byte Count", disp_be16(&r));
      disp_line(SDP_DISP_LINE, "Requested Attribute ID List:");
      // len is used again for the second list, which is possible because the search pattern has
      // been consumed by now.
      sdp_disp_descr(&r, &len);
      sdp_disp_nested(&r, len, 1, TRUE);
      sdp_disp_cont(&r, 16);
      break;
  }
  disp_line(SDP_DISP_LINE, "--");
}

// Takes a bare attribute list, with neither a PDU header in front nor a continuation state behind
// it. Unlike DispSdp it does not test sdp_trace_level.
void DispSdpFullList(UINT8 *p, UINT16 list_len, BOOLEAN is_rcv) {
  if (p == NULL)
    return;
  sdp_trace_type = is_rcv ? TRACE_TYPE_RX : TRACE_TYPE_TX;
  disp_line(SDP_DISP_LINE, "--");
  disp_line(SDP_DISP_LINE, "Full Attribute List:");
  tDISP_READER r;
  disp_reader_init(&r, p, list_len);
  UINT32 len = 0;
  UINT8 d = sdp_disp_descr(&r, &len);
  // Only a sequence that claims no more than list_len is decoded; for anything else up to 16 raw
  // bytes after the descriptor are shown, and the closing line follows in both cases.
  if ((d >> 3) != 6 || len > list_len) {
    LogMsg(SDP_DISP_ERROR, (d >> 3) != 6 ? "Wrong descriptor type" : "Bad sequence length");
    sdp_disp_bytes(&r, "Next few bytes", 16, SDP_DISP_LINE);
  } else {
    sdp_disp_nested(&r, len, 1, FALSE);
  }
  disp_line(SDP_DISP_LINE, "--");
}
