/* L2CAP signalling in the trace: the commands of the signalling channel of BR/EDR links, one
 * header line per command and one line per field, configuration options included. Only first
 * fragments are decoded; everything is read within the packet and within the L2CAP length. */
#include <stdio.h>

#include "disp/disp_util.h"
#include "disp/hcidisp.h"

/* 6 while a sent packet is decoded, 7 for a received one; the type of every line and dump. */
static UINT8 l2c_trace_type = TRACE_TYPE_TX;

#define L2C_DISP_LINE DISP_MASK(TRACE_LAYER_L2CAP, l2c_trace_type)
#define L2C_DISP_TITLE_LEN 50

static const char *const l2c_disp_evt_name[] = {
    "??? Unknown event ???",      "L2C Command Reject",         "L2C Connection Request",
    "L2C Connection Response",    "L2C Configuration Request",  "L2C Configuration Response",
    "L2C Disconnection Request",  "L2C Disconnection Response", "L2C Echo Request",
    "L2C Echo Response",          "L2C Information Request",    "L2C Information Response",
};

UINT8 *L2CDispArray1(char *p_descr, UINT8 *p_data, int len) {
  if (len <= 0)
    return p_data;
  return scru_dump_hex(p_data, p_descr, (UINT16)len, TRACE_LAYER_L2CAP, l2c_trace_type);
}

/* A hex dump of up to n bytes of what the reader holds (never past it), titled by a format of
 * at most 50 characters; the reader moves past the dumped bytes. */
static void l2c_disp_dump(tDISP_READER *r, UINT16 n, const char *title) {
  UINT16 avail = disp_remaining(r);
  if (n > avail)
    n = avail;
  scru_dump_hex((UINT8 *)(r->p + r->pos), title, n, TRACE_LAYER_L2CAP, l2c_trace_type);
  r->pos = (UINT16)(r->pos + n);
}

static void l2c_disp_hex_u(const char *label, UINT16 value) {
  LogMsg(L2C_DISP_LINE, "%40s : 0x%x", label, value);
}

static void l2c_disp_cid_dec(const char *label, UINT16 value) {
  LogMsg(L2C_DISP_LINE, "%40s : %d (0x%04x)", label, value, value);
}

static void l2c_disp_service_type(UINT8 type) {
  static const char *const names[] = {"No Traffic", "Best Effort", "Guaranteed"};
  LogMsg(L2C_DISP_LINE, "   Service Type:%d (%s)", type, type < 3 ? names[type] : "Unknown");
}

/* The header line of an option: the plain form, or the hint form when bit 7 of the type is
 * set. */
static void l2c_disp_opt_header(UINT8 type_byte, const char *name) {
  LogMsg(L2C_DISP_LINE, "Option %stype:%s(%d)", (type_byte & 0x80) ? "(hint) " : "", name,
         type_byte & 0x7F);
}

static void l2c_disp_bad_opt(tDISP_READER *r, UINT8 opt_len, const char *what, int expect) {
  char title[L2C_DISP_TITLE_LEN + 1];
  snprintf(title, sizeof(title), "Bad %s size:%d (expect:%d)", what, opt_len, expect);
  l2c_disp_dump(r, opt_len, title);
}

/* The FCS option whose value the reader is at. */
static void l2c_disp_fcs(tDISP_READER *r, UINT8 type_byte, UINT8 opt_len) {
  if (opt_len != 1) {
    l2c_disp_bad_opt(r, opt_len, "FCS", 1);
    return;
  }
  l2c_disp_opt_header(type_byte, "FCS");
  UINT8 fcs = disp_u8(r);
  LogMsg(L2C_DISP_LINE, "   FCS Type:%d (%s)", fcs,
         fcs == 0 ? "No FCS" : (fcs == 1 ? "16 bits FCS" : "Unknown FCS"));
}

UINT8 *L2CDispConfigFcs(UINT8 opt_type, UINT8 opt_len, UINT8 *p_data) {
  tDISP_READER r;
  disp_reader_init(&r, p_data, opt_len);
  l2c_disp_fcs(&r, opt_type, opt_len);
  return p_data + opt_len;
}

static void l2c_disp_fcr_mode(UINT8 mode) {
  static const char *const names[] = {"L2CAP Basic Mode", "L2CAP Retransmission Mode",
                                      "L2CAP Flow Control Mode",
                                      "L2CAP Enhanced Retransmission Mode", "L2CAP Streaming Mode"};
  LogMsg(L2C_DISP_LINE, "   Mode:%d (%s)", mode, mode < 5 ? names[mode] : "L2CAP Unknown Mode");
}

/* One option; the reader is past its type and length bytes and ends past its value. */
static void l2c_disp_option(tDISP_READER *r, UINT8 type_byte, UINT8 opt_len) {
  UINT8 type = type_byte & 0x7F;
  switch (type) {
    case 1:
      if (opt_len != 2)
        return l2c_disp_bad_opt(r, opt_len, "MTU", 2);
      l2c_disp_opt_header(type_byte, "Mtu");
      LogMsg(L2C_DISP_LINE, "   mtu:%d", disp_le16(r));
      return;
    case 2:
      if (opt_len != 2)
        return l2c_disp_bad_opt(r, opt_len, "Flush Timeout", 2);
      l2c_disp_opt_header(type_byte, "Flush TO");
      LogMsg(L2C_DISP_LINE, "   Flush TO:%d", disp_le16(r));
      return;
    case 3: {
      if (opt_len != 22)
        return l2c_disp_bad_opt(r, opt_len, "QoS", 22);
      l2c_disp_opt_header(type_byte, "QoS");
      LogMsg(L2C_DISP_LINE, "   Flag:%d", disp_u8(r));
      l2c_disp_service_type(disp_u8(r));
      static const char *const labels[] = {"Token Rate", "Token bucket Size", "Peak Bandwidth",
                                           "Latency", "Delay Variation"};
      for (const char *label : labels)
        LogMsg(L2C_DISP_LINE, "   %s:%u", label, disp_le32(r));
      return;
    }
    case 4:
      if (opt_len != 9)
        return l2c_disp_bad_opt(r, opt_len, "FCR", 9);
      l2c_disp_opt_header(type_byte, "FCR");
      l2c_disp_fcr_mode(disp_u8(r));
      LogMsg(L2C_DISP_LINE, "   Tx Window Size:%d", disp_u8(r));
      LogMsg(L2C_DISP_LINE, "   Max Transmit:%d", disp_u8(r));
      LogMsg(L2C_DISP_LINE, "   Retransmission Timeout:%d", disp_le16(r));
      LogMsg(L2C_DISP_LINE, "   Monitor Timeout:%d", disp_le16(r));
      LogMsg(L2C_DISP_LINE, "   Maximum PDU Size (MPS):%d", disp_le16(r));
      return;
    case 5:
      l2c_disp_fcs(r, type_byte, opt_len);
      return;
    case 6: {
      if (opt_len != 16)
        return l2c_disp_bad_opt(r, opt_len, "Extended Flow", 16);
      l2c_disp_opt_header(type_byte, "Ext Flow");
      LogMsg(L2C_DISP_LINE, "   Identifier:%d", disp_u8(r));
      l2c_disp_service_type(disp_u8(r));
      LogMsg(L2C_DISP_LINE, "   Max SDU Size:%d", disp_le16(r));
      static const char *const labels[] = {"SDU Inter-Arrival time", "Access Latency",
                                           "Flush Timeout"};
      for (const char *label : labels)
        LogMsg(L2C_DISP_LINE, "   %s:%u", label, disp_le32(r));
      return;
    }
    case 7: {
      if (opt_len != 2)
        return l2c_disp_bad_opt(r, opt_len, "Extended Window", 2);
      /* The header's second number is the option's length; the window has its own line. */
      LogMsg(L2C_DISP_LINE, "Option %stype:Win Size(%d) Extended Window size:%d",
             (type_byte & 0x80) ? "(hint) " : "", type, opt_len);
      LogMsg(L2C_DISP_LINE, "   Extended Window size:%d", disp_le16(r));
      return;
    }
    default: {
      char title[L2C_DISP_TITLE_LEN + 1];
      snprintf(title, sizeof(title), "Option %stype:Unknown(%d)",
               (type_byte & 0x80) ? "(hint) " : "", type);
      l2c_disp_dump(r, opt_len, title);
      return;
    }
  }
}

/* The options of a configuration request or response: `count` bytes from the reader. */
static void l2c_disp_options(tDISP_READER *r, int count) {
  while (count > 0 && disp_has(r, 2)) {
    UINT8 type_byte = disp_u8(r);
    UINT8 opt_len = disp_u8(r);
    l2c_disp_option(r, type_byte, opt_len);
    count -= opt_len + 2;
  }
}

/* The fields of one command whose 4-byte header has been read; FALSE when the command could not
 * be decoded (the reader is then right after its header). */
static BOOLEAN l2c_disp_fields(tDISP_READER *r, const BT_HDR *p_buf, UINT8 code, UINT16 cmd_len) {
  switch (code) {
    case 1: { /* Command Reject */
      UINT16 reason = disp_le16(r);
      switch (reason) {
        case 0:
          LogMsg(L2C_DISP_LINE, "%40s : %s (0x%04x)", "Reason", "Command Not Understood", reason);
          break;
        case 1:
          LogMsg(L2C_DISP_LINE, "%40s : %s (0x%04x)", "Reason", "Signalling MTU exceeded", reason);
          LogMsg(L2C_DISP_LINE, "%40s : %d", "Max Signalling MTU", disp_le16(r));
          break;
        case 2:
          LogMsg(L2C_DISP_LINE, "%40s : %s (0x%04x)", "Reason", "Invalid CID in request", reason);
          LogMsg(L2C_DISP_LINE, "%40s : %d", "Local Channel ID", disp_le16(r));
          LogMsg(L2C_DISP_LINE, "%40s : %d", "Remote Channel ID", disp_le16(r));
          break;
        default:
          LogMsg(L2C_DISP_LINE, "%40s : ?? Unknown ?? (%02x)", "reason", reason);
          break;
      }
      return TRUE;
    }
    case 2: /* Connection Request */
      l2c_disp_hex_u("PSM", disp_le16(r));
      l2c_disp_hex_u("Source CID", disp_le16(r));
      return TRUE;
    case 3: /* Connection Response */
      l2c_disp_hex_u("Destination CID", disp_le16(r));
      l2c_disp_hex_u("Source CID", disp_le16(r));
      l2c_disp_hex_u("Result", disp_le16(r));
      l2c_disp_hex_u("Status", disp_le16(r));
      return TRUE;
    case 4: { /* Configuration Request */
      l2c_disp_cid_dec("Destination CID", disp_le16(r));
      UINT16 flags = disp_le16(r);
      LogMsg(L2C_DISP_LINE, "%40s : 0x%04x",
             (flags & 1) ? "Flags (not last request)" : "Flags (last request)", flags);
      if (cmd_len >= 5)
        l2c_disp_options(r, cmd_len - 4);
      return TRUE;
    }
    case 5: { /* Configuration Response */
      if (p_buf->len < cmd_len)
        return FALSE;
      l2c_disp_cid_dec("Source CID", disp_le16(r));
      UINT16 flags = disp_le16(r);
      LogMsg(L2C_DISP_LINE, "%40s : 0x%04x",
             (flags & 1) ? "Flags (not last response)" : "Flags (last response)", flags);
      l2c_disp_cid_dec("Result", disp_le16(r));
      if (cmd_len >= 7)
        l2c_disp_options(r, cmd_len - 6);
      return TRUE;
    }
    case 6: /* Disconnection Request */
    case 7: /* Disconnection Response */
      l2c_disp_hex_u("Destination CID", disp_le16(r));
      l2c_disp_hex_u("Source CID", disp_le16(r));
      return TRUE;
    case 8: /* Echo Request */
    case 9: /* Echo Response */
      l2c_disp_dump(r, cmd_len, "Data");
      return TRUE;
    case 10: /* Information Request */
      l2c_disp_hex_u("InfoType", disp_le16(r));
      return TRUE;
    case 11: /* Information Response */
      l2c_disp_hex_u("InfoType", disp_le16(r));
      l2c_disp_hex_u("Result", disp_le16(r));
      l2c_disp_dump(r, cmd_len >= 4 ? (UINT16)(cmd_len - 4) : 0, "Data");
      return TRUE;
    default:
      return FALSE;
  }
}

void DispL2CCmd(BT_HDR *p_buf, BOOLEAN is_recv) {
  if (p_buf == NULL || !disp_level_on(l2c_trace_level))
    return;
  tDISP_READER acl;
  disp_reader_of_buf(&acl, p_buf);
  if (!disp_has(&acl, 8))
    return;
  UINT16 handle = disp_le16(&acl);
  disp_le16(&acl); /* ACL length */
  UINT16 l2c_len = disp_le16(&acl);
  UINT16 cid = disp_le16(&acl);
  if ((handle & 0x1000) != 0 || cid != 0x0001)
    return;

  /* The payload ends at the L2CAP length or at the buffer's end, whichever comes first. */
  UINT16 payload_len = disp_remaining(&acl);
  if (l2c_len < payload_len)
    payload_len = l2c_len;
  tDISP_READER r;
  disp_reader_init(&r, acl.p + acl.pos, payload_len);

  BOOLEAN error = FALSE;
  while (r.pos < r.len) {
    UINT8 code = disp_u8(&r);
    UINT8 id = disp_u8(&r);
    UINT16 cmd_len = disp_le16(&r);
    const char *name = code <= 11 ? l2c_disp_evt_name[code] : l2c_disp_evt_name[0];
    if (is_recv) {
      l2c_trace_type = TRACE_TYPE_RX;
      LogMsg(L2C_DISP_LINE, "L2CAP RECV Command.  Name: %s (0x%02x) ID: 0x%02x, Len: %d", name,
             code, id, cmd_len);
    } else {
      l2c_trace_type = TRACE_TYPE_TX;
      LogMsg(L2C_DISP_LINE, "L2CAP SENT Command.  Name: %s (0x%02x) ID 0x%02x, len %d", name,
             code, id, cmd_len);
    }
    LogMsg(L2C_DISP_LINE, "%40s : %02x", "Channel ID", 1);
    if (r.overrun || (UINT32)r.pos + cmd_len > r.len) {
      LogMsg(L2C_DISP_LINE, "bad Command length (pkt_len:%d  cmd_len:%d  code:%d)", l2c_len,
             cmd_len, code);
      disp_line(L2C_DISP_LINE, "--");
      return;
    }
    UINT16 after_header = r.pos;
    if (!l2c_disp_fields(&r, p_buf, code, cmd_len)) {
      if (code < 1 || code > 11)
        LogMsg(L2C_DISP_LINE, "Error - Unknown L2CAP command: %u [0x%02x] Length: %d", code, code,
               cmd_len);
      error = TRUE;
      r.pos = after_header;
      r.overrun = FALSE;
    }
  }
  if (!error && (r.overrun || r.pos != r.len))
    LogMsg(L2C_DISP_LINE, "ERROR - parameter length wrong for the command op_code");
  disp_line(L2C_DISP_LINE, "--");
}
