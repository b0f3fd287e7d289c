/* The HCI packet hooks: every command, event, ACL and SCO packet that crosses the transport
 * is first recorded in the btsnoop capture, then, at HCI trace level 6, printed field by field
 * with a raw dump of its first bytes. Also the layout tables' walker and the counted groups;
 * the cursor and the plain field lines are in hcidisp_cursor.cc. */
#include <string.h>

#include "disp/hcidisp.h"
#include "disp/hcidisp_int.h"
#include "server/sys/btsnoop_disp.h"

static BOOLEAN hcid_level_on(void) {
  return zivo_trace_level_load(hci_trace_level) >= BT_TRACE_LEVEL_DEBUG;
}

static UINT32 hcid_type(void) {
  return hci_trace_type.load(std::memory_order_relaxed);
}

// Sets the direction shared by the HCI lines that follow. It stays in force until another packet
// changes it.
static void hcid_set_type(BOOLEAN is_rcv) {
  hci_trace_type.store(is_rcv ? HCID_TYPE_RCVD : HCID_TYPE_SENT, std::memory_order_relaxed);
}

// Copies the start of the packet through hcid_copy_masked, so ranges a decoder marked with
// hcid_hide must be marked before this runs. Dumping straight from c->pkt would bypass that.
static void hcid_raw_dump(const tHCID *c, UINT32 len, BOOLEAN is_rcv) {
  if (len == 0 || !hcid_level_on())
    return;
  hcid_set_type(is_rcv);
  // Limits the length to the bytes really in the buffer before testing for truncation, so the
  // title says "(truncated)" for the HCID_RAW_MAX limit and not for a short buffer.
  if (len > c->avail)
    len = c->avail;
  BOOLEAN truncated = len > HCID_RAW_MAX;
  if (truncated)
    len = HCID_RAW_MAX;
  UINT8 bytes[HCID_RAW_MAX];
  hcid_copy_masked(c, 0, len, bytes);
  const char *title = is_rcv ? (truncated ? "  Raw HCI Data Received (truncated)"
                                          : "  Raw HCI Data Received")
                             : (truncated ? "  Raw HCI Data Sent (truncated)"
                                          : "  Raw HCI Data Sent");
  scru_dump_hex(bytes, title, (UINT16)len, HCID_PARAM_DUMP, hcid_type());
}

void hcid_raw_frame(tHCID *c, UINT32 len, BOOLEAN is_rcv) {
  hcid_raw_dump(c, len, is_rcv);
}

void DispRawFrame(UINT8 *p, UINT16 len, BOOLEAN is_rcv) {
  if (p == NULL)
    return;
  tHCID c;
  hcid_init(&c, p, len, 0, len);
  hcid_raw_dump(&c, len, is_rcv);
}

// Walks a layout table. Each reader starts where the previous one left the cursor, so table order
// must be wire order. The table's n matters for HF_DUMP and HF_KEY alone, and HF_STATUS ignores
// its label.
void hcid_fields(tHCID *c, const tHCID_FIELD *f, UINT8 n) {
  for (UINT8 i = 0; i < n; i++) {
    const char *l = f[i].label;
    switch (f[i].kind) {
      case HF_U8: hcid_u8(c, l); break;
      case HF_I8: hcid_i8(c, l); break;
      case HF_U16: hcid_u16(c, l); break;
      case HF_S32: hcid_s32(c, l); break;
      case HF_ADDR: hcid_addr(c, l); break;
      case HF_3B: hcid_3b(c, l); break;
      case HF_NAME: hcid_name(c, l); break;
      case HF_DUMP: hcid_dump(c, l, f[i].n); break;
      case HF_KEY: hcid_key(c, l, f[i].n); break;
      case HF_STATUS: hcid_status(c); break;
      case HF_PKT: hcid_pkt_type(c, l); break;
      case HF_ESCO: hcid_esco_pkt_type(c, l); break;
      case HF_LP: hcid_link_policy(c, l); break;
      case HF_MFR: hcid_mfr(c, l); break;
      case HF_MODE: hcid_mode(c, l); break;
      case HF_ATYPE: hcid_addr_type(c, l); break;
      case HF_IOCAP: hcid_io_cap(c, l); break;
      case HF_MITM: hcid_mitm(c, l); break;
      case HF_KEYPRESS: hcid_keypress(c, l); break;
      case HF_LMP: hcid_lmp_feature(c, l); break;
      case HF_EXTLMP1: hcid_ext_lmp_feature(c, l, 1); break;
      case HF_BLEFEAT: hcid_ble_feature(c, l); break;
      case HF_SUPPCMD: hcid_supp_commands(c, l); break;
    }
  }
}

/* Counted groups: the index goes into the label. */
void hcid_counted_pair(tHCID *c, UINT8 count, UINT32 kind_a, const char *fmt_a,
                              UINT32 kind_b, const char *fmt_b, UINT32 key_len) {
  char a[100], b[100];
  // The index is an int and starts at 1, so a count of 255 still ends the loop and labels run from
  // [1] to [count].
  for (int i = 1; i <= count; i++) {
    snprintf(a, sizeof(a), fmt_a, i);
    if (kind_a == HF_ADDR)
      hcid_addr(c, a);
    else if (kind_a == HF_3B)
      hcid_3b(c, a);
    else
      hcid_u16(c, a);
    // A null second format means the group has one field per entry, as for the LAP list.
    if (fmt_b == NULL)
      continue;
    snprintf(b, sizeof(b), fmt_b, i);
    if (kind_b == HF_KEY)
      hcid_key(c, b, key_len);
    else
      hcid_u16(c, b);
  }
}

/* ---------------------------------------------------------------------------------------
 * The hooks.
 */
static UINT8 *hcid_pkt(BT_HDR *p_buf) {
  return (UINT8 *)(p_buf + 1) + p_buf->offset;
}

// Records the command, then prints the header line, the fields and the raw dump. The fields move
// c.pos, which is afterwards compared with the announced length to tell whether the layout
// matched.
void DispHciCmd(BT_HDR *p_buf) {
  if (p_buf == NULL)
    return;
  UINT8 *p = hcid_pkt(p_buf);
  UINT16 blen = p_buf->len;
  // The capture call is given no length, so a command goes there only if the length in its own
  // header fits the buffer.
  if (blen >= 3 && 3u + p[2] <= blen)
    DispBtSnoopCmd(p);
  if (!hcid_level_on() || blen < 3)
    return;

  UINT16 opcode = (UINT16)(p[0] | (p[1] << 8));
  UINT8 param_len = p[2];
  UINT32 total = 3u + param_len;
  tHCID c;
  // Two limits are kept: what the buffer holds and what the header announces. Bytes behind the
  // announced end are left out, and a short buffer is not read past its end. The cursor starts at
  // 3, after opcode and length.
  hcid_init(&c, p, (UINT16)(blen < total ? blen : total), 3, total);
  LogMsg(HCID_LINE, "--");
  LogMsg(HCID_LINE, "SENT Command to HCI.  Name: %s   (Hex Code: 0x%04x  Param Len: %d)",
         HCIGetCmdDescr(opcode), opcode, param_len);
  if (param_len != 0)
    LogMsg(HCID_LINE, "Parameters");

  // hcid_cmd_params clears this for commands whose decoding is not meant to end exactly at the
  // announced length.
  BOOLEAN check = TRUE;
  hcid_cmd_params(&c, opcode, param_len, &check);
  // An Inquiry with 6 parameter bytes has total 9, but its layout ends at 8, so the error line is
  // printed and the raw dump still follows. A position beyond total ends the trace without a dump.
  if (check && c.pos != total) {
    LogMsg(HCID_LINE, "ERROR - parameter length wrong for the command opcode");
    if (c.pos > total) {
      LogMsg(HCID_LINE, "--");
      return;
    }
  }
  hcid_raw_dump(&c, total, FALSE);
  LogMsg(HCID_LINE, "--");
}

/* Event 0xEF carries text: one line up to its first zero byte. */
static void hcid_text_event(const UINT8 *p, UINT32 avail) {
  char text[256];
  UINT32 n = 0;
  // Starts behind the code, the length and one more byte. It stops at the end of the data or one
  // short of the buffer, which leaves room for the terminator.
  for (UINT32 i = 3; i < avail && p[i] != 0 && n < sizeof(text) - 1; i++)
    text[n++] = (char)p[i];
  text[n] = '\0';
  LogMsg(HCID_LINE, "%s", text);
}

void HCIDispEvtCode(const char *p_descr, UINT8 *p_data) {
  LogMsg(HCID_LINE, "RCVD Event from HCI.  Name: %s   (Hex Code: 0x%02x  Param Len: %d)", p_descr,
         p_data[0], p_data[1]);
  if (p_data[1] != 0)
    LogMsg(HCID_LINE, "Parameters");
}

// Events take one of four routes: vendor, text, unknown code or the decoded layout. The first
// three return early, without the raw dump.
void DispHciEvt(BT_HDR *p_buf) {
  if (p_buf == NULL)
    return;
  UINT8 *p = hcid_pkt(p_buf);
  UINT16 blen = p_buf->len;
  // As for commands, an event is captured only when its announced parameters lie inside the
  // buffer.
  if (blen >= 2 && 2u + p[1] <= blen)
    DispBtSnoopEvt(p);
  if (!hcid_level_on() || blen < 2)
    return;

  UINT8 code = p[0];
  UINT8 param_len = p[1];
  UINT32 total = 2u + param_len;
  tHCID c;
  hcid_init(&c, p, (UINT16)(blen < total ? blen : total), 2, total);
  LogMsg(HCID_LINE, "<<");

  if (code == HCID_VENDOR_EVT) {
    // The sub-code sits at byte 2, so at least three bytes must be present. The test also keeps
    // param_len - 1 below from going negative.
    if (param_len == 0 || c.avail < 3) {
      LogMsg(HCID_LINE, "Received VSE: no SubCode Length:%d", param_len);
    } else {
      UINT8 sub = hcid_get8(&c);
      LogMsg(HCID_LINE, "Received VSE: SubCode:0x%02x [%s] Length:%d", sub,
             HCIGetVendorSpecEventDesc(sub), param_len - 1);
      hcid_vendor_evt(&c, sub, (UINT32)param_len - 1);
    }
    LogMsg(HCID_LINE, "--");
    return;
  }
  if (code == 0xEF) {
    hcid_text_event(p, c.avail);
    return;
  }
  if (code > HCID_LAST_EVT) {
    LogMsg(HCID_LINE, "Error - Unknown HCI event: %u [0x%02x] Length: %d", code, code,
           param_len);
    LogMsg(HCID_LINE, "--");
    return;
  }

  HCIDispEvtCode(hcid_evt_name(code), p);
  // For the loopback event the parameters are not decoded, so the length comparison would always
  // fail; it gets the raw dump alone.
  if (code != HCID_LOOPBACK_EVT) {
    hcid_evt_params(&c, code, param_len);
    // On a mismatch, bytes left between the cursor and the announced end are dumped as undecoded.
    // The function then returns without the general raw dump.
    if (c.pos != total) {
      LogMsg(HCID_LINE, "ERROR - parameter length wrong for the event code or event not handled");
      if (c.pos < total)
        hcid_dump_at(&c, c.pos, total - c.pos, "Undecoded parameters", HCID_FIELD_DUMP);
      LogMsg(HCID_LINE, ">>");
      return;
    }
  }
  // blen may exceed the event, but the dump limits it to c.avail.
  hcid_raw_dump(&c, blen, TRUE);
  LogMsg(HCID_LINE, ">>");
}

/* The capture gets each piece of a sent ACL packet the transport cuts as it goes to the
 * controller (the packet was shown whole when the stack handed it over, and its first piece
 * recorded), and each received packet as read from the line, before L2CAP joins or drops it. */
void DispHciAclPiece(UINT8 *p, BOOLEAN is_rcvd) {
  DispBtSnoopAclData(p, is_rcvd);
}

void DispHciAclCut(UINT8 *p, BOOLEAN is_rcvd) {
  DispBtSnoopAclCut(p, is_rcvd);
}

void DispHciAclData(BT_HDR *p_buf, BOOLEAN is_rcvd) {
  if (p_buf != NULL && p_buf->len >= 4) {
    UINT8 *p = hcid_pkt(p_buf);
    // Only a packet holding all the data its header announces is captured here. The trace below
    // also accepts a partial one.
    if (4u + (p[2] | (p[3] << 8)) <= p_buf->len)
      DispBtSnoopAclData(p, is_rcvd);
  }
  DispHciAclTrace(p_buf, is_rcvd);
}

void DispHciAclTrace(BT_HDR *p_buf, BOOLEAN is_rcvd) {
  if (p_buf == NULL)
    return;
  UINT8 *p = hcid_pkt(p_buf);
  UINT16 blen = p_buf->len;
  if (!hcid_level_on() || blen < 4)
    return;
  // Set before the first line, so that both separators carry this packet's direction.
  hcid_set_type(is_rcvd);
  UINT16 word = (UINT16)(p[0] | (p[1] << 8));
  UINT16 len = (UINT16)(p[2] | (p[3] << 8));
  /* The first three payload bytes, as many as the packet holds. */
  char data[32];
  int n = 0;
  // The smaller of what the buffer holds after the header and what the header announces. blen is
  // at least 4 here, so the subtraction cannot wrap.
  UINT32 have = (UINT32)blen - 4 < len ? (UINT32)blen - 4 : len;
  for (UINT32 i = 0; i < 3 && i < have; i++)
    n += snprintf(data + n, sizeof(data) - (size_t)n, " 0x%02x", p[4 + i]);
  data[n] = '\0';
  // The first word packs three values: 0x2001 is handle 0x001, boundary 2 and broadcast 0.
  LogMsg(HCID_LINE, "--");
  LogMsg(HCID_LINE,
         "%s ACL Data %s HCI. Handle: 0x%03x  Boundary: %d  Brdcst: %d  Len: %d  Data:%s ...",
         is_rcvd ? "RCVD" : "SENT", is_rcvd ? "from" : "to", word & 0x0FFF, (word >> 12) & 3,
         (word >> 14) & 3, len, data);
  LogMsg(HCID_LINE, "--");
}

void DispHciScoData(BT_HDR *p_buf, BOOLEAN is_rcvd) {
  if (p_buf == NULL)
    return;
  UINT8 *p = hcid_pkt(p_buf);
  // SCO headers hold a one-byte length at p[2]. Voice packets are captured when whole and not
  // printed.
  if (p_buf->len >= 3 && 3u + p[2] <= p_buf->len)
    DispBtSnoopScoData(p, is_rcvd);
}
