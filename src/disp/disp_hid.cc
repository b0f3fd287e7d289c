/* HID transactions in the trace: one line per packet with the channel, the direction, the
 * transaction type and a short decoding of its parameter and first data bytes. */
#include <stdio.h>

#include "disp/disp_util.h"
#include "disp/hcidisp.h"
#include "disp/hcidisp_int.h"

// Turns a HID buffer into a single trace line by splitting its first byte into two nibbles. The
// upper nibble picks the transaction name and the way the rest is decoded; the lower one is that
// transaction's parameter, usually looked up in a name table. DispHidFrame keeps no state between
// calls: it gathers the decoded text in a local array and logs it once at the end. Nothing is
// logged until this level is raised to debug.
UINT8 hid_trace_level = BT_TRACE_LEVEL_NONE;

#define HID_DISP_RECV DISP_MASK(TRACE_LAYER_HID, TRACE_TYPE_RX)
#define HID_DISP_SENT DISP_MASK(TRACE_LAYER_HID, TRACE_TYPE_TX)
#define HID_DISP_ZERO DISP_MASK(TRACE_LAYER_HID, TRACE_TYPE_ERROR)

/* At most this many data bytes are shown after the header. */
#define HID_DISP_MAX_DATA 16
#define HID_DISP_DETAIL_LEN 256

static const char *const hid_str_transaction[] = {
    "Handshake  ", "Control    ", "????       ", "????       ", "GetReport  ",
    "SetReport  ", "GetProtocol", "SetProtocol", "GetIdle    ", "SetIdle    ",
    "Data       ", "DataC      ", "Unknown    ",
};
// Must equal the number of table entries, since hid_disp_name takes entry size - 1 as the
// fallback; a new name goes before the last one.
static const int max_hid_transaction = 13;

static const char *const hid_str_handshake_result[] = {
    "Success", "Not Ready", "Error Invalid ReportID", "Error Unsupported Request",
    "Error Invalid Parameter", "????", "????", "????", "????", "????", "????", "????", "????",
    "????", "Error Unknown", "Error Fatal", "??Unknown??",
};
static const int max_hid_handshake_res = 17;

static const char *const hid_str_control_param[] = {
    "Noop", "Hard Reset", "Soft Reset", "Suspend", "Exit Suspend", "Virtual Cable Unplug",
    "??Unknown??",
};
static const int max_hid_control_param = 7;

static const char *const hid_str_proto_type[] = {"Boot Mode", "Report", "??Unknown??"};
static const int max_hid_proto_type = 3;

static const char *const hid_str_report_type[] = {"Other    ", "Input    ", "Output   ",
                                                  "Feature  ", "??Unknown"};
static const int max_hid_report_type = 5;

/* An index at or beyond a table's size takes its last entry. */
static const char *hid_disp_name(const char *const *table, int size, int index) {
  return table[index < size ? index : size - 1];
}

// Values of the header's upper nibble, which also index hid_str_transaction. Types without a case
// below are still logged by name, with empty detail.
enum {
  HID_TRANS_HANDSHAKE = 0,
  HID_TRANS_CONTROL = 1,
  HID_TRANS_GET_REPORT = 4,
  HID_TRANS_SET_REPORT = 5,
  HID_TRANS_SET_PROTOCOL = 7,
  HID_TRANS_GET_IDLE = 8,
  HID_TRANS_SET_IDLE = 9,
  HID_TRANS_DATA = 10,
  HID_TRANS_DATAC = 11,
};

void DispHidFrame(BT_HDR *p_buf, BOOLEAN is_recv, BOOLEAN is_control) {
  if (p_buf == NULL || zivo_trace_level_load(hid_trace_level) < BT_TRACE_LEVEL_DEBUG)
    return;
  const char *dir = is_recv ? "RECV" : "SENT";
  const char *chan = is_control ? "Control" : "Data   ";
  // Has to come before the header read, as an empty packet has no header byte.
  if (p_buf->len == 0) {
    LogMsg(HID_DISP_ZERO, "%s Zero length %s HID packet", dir, chan);
    return;
  }
  tHCID c;
  hcid_init(&c, (const UINT8 *)(p_buf + 1) + p_buf->offset, p_buf->len, 0, p_buf->len);
  UINT8 hdr = hcid_get8(&c);
  int type = hdr >> 4;
  int param = hdr & 0x0F;

  char detail[HID_DISP_DETAIL_LEN];
  int n = 0;
  detail[0] = '\0';
// snprintf returns the untruncated length, so n can pass the end of the array; the test then skips
// later appends and keeps the remaining size from wrapping.
#define HID_DETAIL(...)                                                                   \
  do {                                                                                    \
    if (n < (int)sizeof(detail))                                                          \
      n += snprintf(detail + n, sizeof(detail) - (size_t)n, __VA_ARGS__);                 \
  } while (0)
  switch (type) {
    case HID_TRANS_HANDSHAKE:
      HID_DETAIL("Result:%s", hid_disp_name(hid_str_handshake_result, max_hid_handshake_res, param));
      break;
    case HID_TRANS_CONTROL:
      HID_DETAIL("code:%s", hid_disp_name(hid_str_control_param, max_hid_control_param, param));
      break;
    case HID_TRANS_GET_REPORT:
      // Bit 3 is a flag here, so the report type is masked to two bits: header 0x49 gives the
      // buffer size text and "Input".
      HID_DETAIL("%s type:%s ", (hdr & 0x08) ? "buf size follows report ID" : "host allocated buffer",
                 hid_disp_name(hid_str_report_type, max_hid_report_type, param & 0x03));
      if (p_buf->len > 1)
        HID_DETAIL("Report ID:%d ", c.pkt[1]);
      // Header, report ID and a little-endian size make four bytes: 48 02 00 01 shows ID 2 and
      // size 256.
      if (p_buf->len == 4)
        HID_DETAIL("BuffSize:%d", c.pkt[2] | (c.pkt[3] << 8));
      break;
    case HID_TRANS_SET_REPORT:
    case HID_TRANS_DATA:
    case HID_TRANS_DATAC:
      HID_DETAIL("type:%s ", hid_disp_name(hid_str_report_type, max_hid_report_type, param));
      // The header is already consumed, so this starts at the first data byte and stops at the
      // packet's end or after 16 bytes.
      for (int i = 0; i < HID_DISP_MAX_DATA && hcid_has(&c, 1); i++)
        HID_DETAIL("%02x ", hcid_get8(&c));
      break;
    case HID_TRANS_SET_PROTOCOL:
      HID_DETAIL("type:%s", hid_disp_name(hid_str_proto_type, max_hid_proto_type, param));
      break;
    case HID_TRANS_GET_IDLE:
    case HID_TRANS_SET_IDLE:
      /* The rate byte only when the packet has it. */
      if (hcid_has(&c, 1))
        HID_DETAIL("Rate:%d", hcid_get8(&c));
      break;
    default:
      break;
  }
#undef HID_DETAIL
  LogMsg(is_recv ? HID_DISP_RECV : HID_DISP_SENT, "HID %s %s - %s %s", chan, dir,
         hid_disp_name(hid_str_transaction, max_hid_transaction, type), detail);
}
