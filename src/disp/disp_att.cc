/* ATT PDUs in the trace, at the GATT trace level 6: a header with the PDU's name, then its
 * handles, lists, UUIDs and value dumps. Lists are read up to the end of the PDU, single
 * fields only when present. */
#include <stdio.h>

#include "disp/disp_util.h"
#include "disp/hcidisp.h"
#include "disp/hcidisp_int.h"
#include "stack/gatt/gatt_api.h"

#define ATT_DISP_LINE DISP_MASK(TRACE_LAYER_ATT, TRACE_TYPE_DEBUG)
#define ATT_DISP_DUMP_LAYER ATT_DISP_LINE
#define ATT_DISP_DUMP_TYPE TRACE_TYPE_EVENT
/* Dumps of values and undecoded parameters show at most this many bytes. */
#define ATT_DISP_MAX_DUMP 16
#define ATT_DISP_UUID128_LEN 16

// The index is the opcode itself, so the placeholder rows at 0x14, 0x15, 0x1A and 0x1C have to
// stay: dropping one would shift the later names onto the wrong opcodes.
static const char *const att_disp_pdu_name[] = {
    "??? Unknown ATT PDU (0x00) ???",
    "ATT_RSP_ERROR",
    "ATT_REQ_MTU",
    "ATT_RSP_MTU",
    "ATT_REQ_FIND_INFO",
    "ATT_RSP_FIND_INFO",
    "ATT_REQ_FIND_TYPE_VALUE",
    "ATT_RSP_FIND_TYPE_VALUE",
    "ATT_REQ_READ_BY_TYPE",
    "ATT_RSP_READ_BY_TYPE",
    "ATT_REQ_READ",
    "ATT_RSP_READ",
    "ATT_REQ_READ_BLOB",
    "ATT_RSP_READ_BLOB",
    "ATT_REQ_READ_MULTI",
    "ATT_RSP_READ_MULTI",
    "ATT_REQ_READ_BY_GRP_TYPE",
    "ATT_RSP_READ_BY_GRP_TYPE",
    "ATT_REQ_WRITE",
    "ATT_RSP_WRITE",
    "??? Unknown ATT PDU (0x14) ???",
    "??? Unknown ATT PDU (0x15) ???",
    "ATT_REQ_PREPARE_WRITE",
    "ATT_RSP_PREPARE_WRITE",
    "ATT_REQ_EXEC_WRITE",
    "ATT_RSP_EXEC_WRITE",
    "??? Unknown ATT PDU (0x1A) ???",
    "ATT_HANDLE_VALUE_NOTIF",
    "??? Unknown ATT PDU (0x1C) ???",
    "ATT_HANDLE_VALUE_IND",
    "ATT_HANDLE_VALUE_CONF",
};

// Opcodes 0x00 to 0x1E index the table. 0x52 and 0xD2 lie beyond its end, being the write opcode
// 0x12 with the flag bits 0x40 (command) and 0x80 (signature) added, so they are matched by value.
// Other opcodes get row 0; the callers print the real value next to the name.
static const char *att_disp_name(UINT8 op) {
  if (op < sizeof(att_disp_pdu_name) / sizeof(att_disp_pdu_name[0]))
    return att_disp_pdu_name[op];
  if (op == 0x52)
    return "ATT_CMD_WRITE";
  if (op == 0xD2)
    return "ATT_SIGN_CMD_WRITE";
  return att_disp_pdu_name[0];
}

// The presence test comes before the read because the read moves the cursor; asked afterwards, it
// would answer for the next field. A missing field prints nothing.
static void att_disp_u16(tHCID *c, const char *label) {
  BOOLEAN there = hcid_has(c, 2);
  UINT16 v = hcid_get16(c);
  if (there)
    LogMsg(ATT_DISP_LINE, "%s : %d (0x%04x)", label, v, v);
}

/* The rest of the PDU under a title; more than 15 bytes show their first 16 as truncated. */
static void att_disp_rest(tHCID *c, const char *title, const char *title_truncated) {
  UINT32 n = hcid_left(c);
  if (n == 0)
    return;
  BOOLEAN cut = n > ATT_DISP_MAX_DUMP - 1;
  hcid_dump_at(c, c->pos, cut ? ATT_DISP_MAX_DUMP : n, cut ? title_truncated : title,
               ATT_DISP_DUMP_LAYER);
  // Marks the whole remainder as read, including bytes beyond the 16 that a cut dump shows.
  c->pos = c->end;
}

static void att_disp_value(tHCID *c) {
  att_disp_rest(c, "Value", "Value (truncated)");
}

static void att_disp_find_info_rsp(tHCID *c) {
  BOOLEAN there = hcid_has(c, 1);
  UINT8 format = hcid_get8(c);
  if (!there)
    return;
  LogMsg(ATT_DISP_LINE, "%s : %d (0x%02x)", "Format (UUID16:1 UUID128:2)", format, format);
  // The format fixes the entry size: 4 bytes for format 1, 18 for format 2. Ten bytes after format
  // 1 give two lines and leave 2 bytes unread. Another format prints only its number.
  if (format == 1) {
    while (hcid_has(c, 4)) {
      UINT16 handle = hcid_get16(c);
      UINT16 uuid = hcid_get16(c);
      LogMsg(ATT_DISP_LINE, "Handle:0x%04x UUID16:0x%04x", handle, uuid);
    }
  } else if (format == 2) {
    while (hcid_has(c, 2 + ATT_DISP_UUID128_LEN)) {
      UINT16 handle = hcid_get16(c);
      char uuid[2 * ATT_DISP_UUID128_LEN + 1];
      // Each call writes two digits and a terminator that the next call overwrites; the last
      // terminator lands on index 32, the end of the array. The digits keep the byte order of the
      // PDU.
      for (int i = 0; i < ATT_DISP_UUID128_LEN; i++)
        snprintf(uuid + 2 * i, 3, "%02x", hcid_get8(c));
      LogMsg(ATT_DISP_LINE, "Handle:0x%04x UUID:0x%s", handle, uuid);
    }
  }
}

void DispAttMsg(BT_HDR *p_buf, BOOLEAN is_recv) {
  if (p_buf == NULL || GATT_SetTraceLevel(0xFF) < BT_TRACE_LEVEL_DEBUG)
    return;
  tHCID c;
  hcid_init(&c, (const UINT8 *)(p_buf + 1) + p_buf->offset, p_buf->len, 0, p_buf->len);
  hcid_set_style(&c, ATT_DISP_LINE, ATT_DISP_DUMP_TYPE);
  LogMsg(ATT_DISP_LINE, "--");
  // Handled before the opcode is read, since there is none, and the length printed further down
  // would come out as -1.
  if (p_buf->len == 0) {
    LogMsg(ATT_DISP_LINE, "ATT %s Command.  Empty PDU", is_recv ? "RECV" : "SENT");
    LogMsg(ATT_DISP_LINE, "--");
    return;
  }
  UINT8 op = hcid_get8(&c);
  // Len leaves the opcode out: a 3-byte MTU request is logged with Len: 2.
  LogMsg(ATT_DISP_LINE, "ATT %s Command.  Name: %s (0x%02x) Len: %d", is_recv ? "RECV" : "SENT",
         att_disp_name(op), op, p_buf->len - 1);
  if (p_buf->len > 1)
    LogMsg(ATT_DISP_LINE, "Parameters");
  switch (op) {
    case 0x01:
      if (hcid_has(&c, 1)) {
        UINT8 req = hcid_get8(&c);
        LogMsg(ATT_DISP_LINE, "Opcode in error: %s (0x%02x)", att_disp_name(req), req);
      }
      att_disp_u16(&c, "Attribute Handle in error");
      if (hcid_has(&c, 1)) {
        UINT8 err = hcid_get8(&c);
        LogMsg(ATT_DISP_LINE, "%s : %d (0x%02x)", "Error", err, err);
      }
      break;
    case 0x02:
    case 0x03:
      att_disp_u16(&c, "MTU");
      break;
    case 0x04:
      att_disp_u16(&c, "First Handle");
      att_disp_u16(&c, "Last Handle");
      break;
    case 0x05:
      att_disp_find_info_rsp(&c);
      break;
    case 0x06:
      att_disp_u16(&c, "First Handle");
      att_disp_u16(&c, "Last Handle");
      att_disp_u16(&c, "Attribute Type");
      att_disp_value(&c);
      break;
    case 0x07:
      while (hcid_has(&c, 4)) {
        UINT16 handle = hcid_get16(&c);
        UINT16 end = hcid_get16(&c);
        LogMsg(ATT_DISP_LINE, "Handle:0x%04x GroupEndHandle:0x%04x", handle, end);
      }
      break;
    // The attribute type that follows the handles is a UUID of 2 or 16 bytes, so it is dumped like
    // a value instead of being read as one 16-bit field.
    case 0x08:
    case 0x10:
      att_disp_u16(&c, "First Handle");
      att_disp_u16(&c, "Last Handle");
      att_disp_value(&c);
      break;
    case 0x0A:
      att_disp_u16(&c, "Handle");
      break;
    case 0x0C:
      att_disp_u16(&c, "Handle");
      att_disp_u16(&c, "Offset");
      break;
    case 0x12:
      att_disp_u16(&c, "Handle");
      // Three bytes are just the opcode and the handle, so the write carries an empty value.
      if (p_buf->len == 3)
        LogMsg(ATT_DISP_LINE, "No Write Data");
      else
        att_disp_value(&c);
      break;
    case 0x09: case 0x0B: case 0x0D: case 0x0E: case 0x0F: case 0x11: case 0x16: case 0x17:
    case 0x18: case 0x19: case 0x1B: case 0x1F: case 0x52: case 0xD2:
      if (p_buf->len == 1)
        LogMsg(ATT_DISP_LINE, "No Data");
      else
        att_disp_rest(&c, "Undecoded", "Undecoded (truncated)");
      break;
    default:
      break;
  }
  LogMsg(ATT_DISP_LINE, "--");
}
