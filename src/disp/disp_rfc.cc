/* RFCOMM frames in the trace: one header line per frame (type, DLCI, C/R, P/F, length,
 * credit) and, on the multiplexer's control channel, the multiplexer command with its
 * parameters. User data is not printed. Every read stays within the frame's buffer; a field the
 * frame does not hold reads as 0. */
#include <stdio.h>
#include <string.h>

#include "disp/disp_util.h"
#include "disp/hcidisp.h"

/* 6 while a sent frame is decoded, 7 for a received one. */
static UINT8 rfc_trace_type = TRACE_TYPE_TX;

// The macro reads rfc_trace_type at each use, so the helpers' lines carry the direction
// DispRFCOMMFrame stored for the current frame without taking it as a parameter.
#define RFC_DISP_LINE DISP_MASK(TRACE_LAYER_RFCOMM, rfc_trace_type)
#define RFC_DISP_LIST_LEN 256

// Control field values with the P/F bit (0x10) cleared, the form DispRFCOMMFrame compares: a SABME
// with P set arrives as 0x3F and is matched as 0x2F.
#define RFC_DISP_SABME 0x2F
#define RFC_DISP_UA 0x63
#define RFC_DISP_DM 0x0F
#define RFC_DISP_DISC 0x43
#define RFC_DISP_UIH 0xEF

// Command types with the two low bits (EA and C/R) cleared, to agree with the 0xFC mask in
// rfc_disp_mx. A value with either bit set would never match.
#define RFC_DISP_MX_PN 0x80
#define RFC_DISP_MX_TEST 0x20
#define RFC_DISP_MX_FCON 0xA0
#define RFC_DISP_MX_FCOFF 0x60
#define RFC_DISP_MX_MSC 0xE0
#define RFC_DISP_MX_NSC 0x10
#define RFC_DISP_MX_RPN 0x90
#define RFC_DISP_MX_RLS 0x50

// Indexed by a 4-bit field without a range check in rfc_disp_pn, so all 16 entries must stay
// filled.
static const char *const rfc_str_pn_i_bits[16] = {
    "Use UIH frames", "Use UI frames", "Use I frames",  "Unknown (3)",
    "Unknown (4)",    "Unknown (5)",   "Unknown (6)",   "Unknown (7)",
    "Unknown (8)",    "Unknown (9)",   "Unknown (10)",  "Unknown (11)",
    "Unknown (12)",   "Unknown (13)",  "Unknown (14)",  "Unknown (15)",
};
// Codes 0 to 8. rfc_disp_rpn compares the code with 9 before indexing, so table and test must
// change together.
static const char *const rfc_str_baud_rate[9] = {"2400",  "4800",  "7200",   "9600",  "19200",
                                                 "38400", "57600", "115200", "230400"};
// This table and the next two are indexed by masked bits of the RPN format byte, so their sizes
// must match the masks.
static const char *const rfc_str_num_bits[4] = {"5 bits", "6 bits", "7 bits", "8 bits"};
static const char *const rfc_str_num_stop_bits[2] = {"1 stop bit", "1.5 stop bits"};
static const char *const rfc_str_parity_type[4] = {"odd", "even", "mark", "space"};

static const char *rfc_disp_frame_name(UINT8 type) {
  switch (type) {
    case RFC_DISP_SABME:
      return "SABME";
    case RFC_DISP_UA:
      return "UA";
    case RFC_DISP_DM:
      return "DM";
    case RFC_DISP_DISC:
      return "DISC";
    case RFC_DISP_UIH:
      return "UIH";
    default:
      return "????";
  }
}

static const char *rfc_disp_mx_name(UINT8 type) {
  switch (type) {
    case RFC_DISP_MX_PN:
      return "PN";
    case RFC_DISP_MX_TEST:
      return "TEST";
    case RFC_DISP_MX_FCON:
      return "FCON";
    case RFC_DISP_MX_FCOFF:
      return "FCOFF";
    case RFC_DISP_MX_MSC:
      return "MSC";
    case RFC_DISP_MX_NSC:
      return "NSC";
    case RFC_DISP_MX_RPN:
      return "RPN";
    case RFC_DISP_MX_RLS:
      return "RLS";
    default:
      return "????";
  }
}

/* Appends s at index in a list buffer of 256 bytes; the append is cut at the buffer's end, and
 * an index beyond the buffer is refused. Returns the new index. */
static int DispRFCOMMStrNCat(char *buf, int index, const char *s) {
  if (index < 0 || index >= RFC_DISP_LIST_LEN) {
    LogMsg(TRACE_LAYER_RFCOMM, "DispRFCOMMStrNCat ERROR index %d out of range %d", index,
           RFC_DISP_LIST_LEN);
    return index;
  }
  // One byte is kept for the terminator. With index 250 room is 5: a 10-character name is cut to
  // 5, the terminator lands at 255 and 255 is returned, after which further appends add nothing.
  int room = RFC_DISP_LIST_LEN - 1 - index;
  int n = (int)strlen(s);
  if (n > room)
    n = room;
  memcpy(buf + index, s, (size_t)n);
  buf[index + n] = '\0';
  return index + n;
}

/* The names of the bits set in `bits`, in bit order. */
static int rfc_disp_bit_list(char *buf, int index, UINT8 bits, const char *const *names,
                             int count) {
  // Entry i names bit i, so 0x05 lists names[0] and names[2]; bits at or above count are ignored.
  // With no bit set the buffer is left untouched, so the caller must terminate it beforehand.
  for (int i = 0; i < count; i++) {
    if (bits & (1u << i))
      index = DispRFCOMMStrNCat(buf, index, names[i]);
  }
  return index;
}

// The reads follow the wire order, eight bytes in all. Each one moves the reader, so swapping two
// lines would shift the values shown.
static void rfc_disp_pn(tDISP_READER *r) {
  LogMsg(RFC_DISP_LINE, "   DLCI Bits (D) - 0x%02x", disp_u8(r));
  // One byte feeds two lines: 0xF0 gives "Use UIH frames" from the low half and a Conv Layer of 15
  // from the high half.
  UINT8 b1 = disp_u8(r);
  LogMsg(RFC_DISP_LINE, "  Frame Type (I) - %s", rfc_str_pn_i_bits[b1 & 0x0F]);
  LogMsg(RFC_DISP_LINE, " Conv Layer (CL) - %d", b1 >> 4);
  LogMsg(RFC_DISP_LINE, "    Priority (P) - %d", disp_u8(r) & 0x3F);
  LogMsg(RFC_DISP_LINE, "   Ack Timer (T) - %d", disp_u8(r));
  LogMsg(RFC_DISP_LINE, "  Max Frame (N1) - %d", disp_le16(r));
  LogMsg(RFC_DISP_LINE, "  Num xmits (N2) - %d", disp_u8(r));
  LogMsg(RFC_DISP_LINE, "    Win Size (K) - %d", disp_u8(r) & 7);
}

static void rfc_disp_msc(tDISP_READER *r) {
  disp_u8(r); /* the channel's address */
  UINT8 s = disp_u8(r);
  // Bits 4 and 5 are not shown. A signal byte of 0x8D prints EA:1 FC:0 RTC:1 RTR:1 IC:0 DV:1.
  LogMsg(RFC_DISP_LINE, "       Signals -    EA:%d FC:%d RTC:%d RTR:%d IC:%d DV:%d", s & 1,
         (s >> 1) & 1, (s >> 2) & 1, (s >> 3) & 1, (s >> 6) & 1, (s >> 7) & 1);
}

static void rfc_disp_rpn(tDISP_READER *r) {
  // In these tables the position is the bit number, and the separators belong to the names because
  // the list builder adds none.
  static const char *const flc_bits[6] = {"XON/XOFF on input, ", "XON/XOFF on output, ",
                                          "RTR on input, ",      "RTR on output, ",
                                          "RTC on input, ",      "RTC on output"};
  static const char *const pm1_bits[7] = {"bit rate, ",    "data bits, ",  "stop bits, ",
                                          "Parity, ",      "parity type, ", "XON char, ",
                                          "XOFF char, "};
  static const char *const pm2_bits[6] = {"XON/XOFF on input, ", "XON/XOFF on output, ",
                                          "RTR on input, ",      "RTR on output, ",
                                          "RTC on input, ",      "RTC on output, "};
  disp_u8(r); /* the channel's address */
  UINT8 baud = disp_u8(r);
  UINT8 fmt = disp_u8(r);
  const char *baud_name = baud < 9 ? rfc_str_baud_rate[baud] : "unknown";
  // Bit 3 decides whether a parity type is shown. A format byte of 0x1B prints 8 bits, 1 stop bit,
  // parity, even; 0x03 prints 8 bits, 1 stop bit, no parity.
  if ((fmt & 0x08) == 0) {
    LogMsg(RFC_DISP_LINE, "     B D S P T - %s, %s, %s, %s", baud_name,
           rfc_str_num_bits[fmt & 3], rfc_str_num_stop_bits[(fmt >> 2) & 1], "no parity");
  } else {
    LogMsg(RFC_DISP_LINE, "     B D S P T - %s, %s, %s, %s, %s", baud_name,
           rfc_str_num_bits[fmt & 3], rfc_str_num_stop_bits[(fmt >> 2) & 1], "parity",
           rfc_str_parity_type[(fmt >> 4) & 3]);
  }
  char list[RFC_DISP_LIST_LEN];
  list[0] = '\0';
  rfc_disp_bit_list(list, 0, disp_u8(r), flc_bits, 6);
  LogMsg(RFC_DISP_LINE, "           FLC - %s", list);
  // Both bytes are read into locals first, since the order in which call arguments are evaluated
  // is not fixed and the two could be swapped.
  UINT8 xon = disp_u8(r);
  UINT8 xoff = disp_u8(r);
  LogMsg(RFC_DISP_LINE, "     XON, XOFF - 0x%02x, 0x%02x", xon, xoff);
  list[0] = '\0';
  // The returned index lets the second mask byte's names follow the first's in one list. All 13
  // names together take 171 characters, so they fit the buffer.
  int index = rfc_disp_bit_list(list, 0, disp_u8(r), pm1_bits, 7);
  rfc_disp_bit_list(list, index, disp_u8(r), pm2_bits, 6);
  LogMsg(RFC_DISP_LINE, "            PM - %s", list);
}

static void rfc_disp_rls(tDISP_READER *r) {
  disp_u8(r); /* the channel's address */
  UINT8 s = disp_u8(r);
  if ((s & 1) == 0) {
    LogMsg(RFC_DISP_LINE, "       Line errs - NONE");
  } else {
    // Entry 0 is never appended, as the 0x0E mask drops bit 0, but it keeps the names in line with
    // bits 1 to 3. A status of 0x03 lists only Overrun.
    static const char *const err_bits[4] = {"", " Overrun, ", " Parity, ", " Framing, "};
    char list[RFC_DISP_LIST_LEN];
    list[0] = '\0';
    rfc_disp_bit_list(list, 0, (UINT8)(s & 0x0E), err_bits, 4);
    LogMsg(RFC_DISP_LINE, "       Line err(s) - %s", list);
  }
  LogMsg(RFC_DISP_LINE, "                      (L1: %d, L2: %d, L3: %d, L4: %d)", s & 1,
         (s >> 1) & 1, (s >> 2) & 1, (s >> 3) & 1);
}

/* The multiplexer command in the information field the reader is at; pf is the frame's. */
static void rfc_disp_mx(tDISP_READER *r, UINT8 pf) {
  UINT8 t = disp_u8(r);
  // A first byte of 0x83 gives type 0x80 (PN) and cr 1; a length byte of 0x11 gives len 8.
  UINT8 type = t & 0xFC;
  UINT8 cr = (t >> 1) & 1;
  UINT8 len = disp_u8(r) >> 1;
  const char *name = rfc_disp_mx_name(type);
  /* The value, read again by each command's lines; what the frame does not hold reads as 0. */
  tDISP_READER v = *r;
  // A peek that does not move r, so both r and its copy v still stand at the start of the value.
  UINT8 v0 = disp_has(r, 1) ? r->p[r->pos] : 0;
  switch (type) {
    case RFC_DISP_MX_PN:
    case RFC_DISP_MX_RLS:
    case RFC_DISP_MX_MSC:
    case RFC_DISP_MX_RPN: {
      // PN carries the bare DLCI, while the other three start with an address byte that has it
      // above two flag bits: 0x0B gives dlci 2, shown as d:0, scn:1.
      UINT8 dlci = type == RFC_DISP_MX_PN ? v0 : (UINT8)(v0 >> 2);
      LogMsg(RFC_DISP_LINE, "       Mx Ctrl - %6s dlci:%2d [d:%d, scn:%2d] cr:%d pf:%d len:%d", name,
             dlci, dlci & 1, dlci >> 1, cr, pf, len);
      break;
    }
    default:
      LogMsg(RFC_DISP_LINE, "       Mx Ctrl - %6s         cr:%d pf:%d len:%d", name, cr, pf, len);
      break;
  }
  switch (type) {
    case RFC_DISP_MX_PN:
      rfc_disp_pn(&v);
      break;
    case RFC_DISP_MX_TEST: {
      UINT16 n = disp_remaining(&v) < len ? disp_remaining(&v) : len;
      scru_dump_hex((UINT8 *)(v.p + v.pos), NULL, n, TRACE_LAYER_RFCOMM, rfc_trace_type);
      break;
    }
    case RFC_DISP_MX_MSC:
      rfc_disp_msc(&v);
      break;
    case RFC_DISP_MX_RPN:
      // A one-byte value holds only the channel's address, which the header line has already
      // shown.
      if (len >= 2)
        rfc_disp_rpn(&v);
      break;
    case RFC_DISP_MX_RLS:
      if (len >= 2)
        rfc_disp_rls(&v);
      {
        // rfc_disp_rls moved only the copy v, so r still marks the start and the raw dump covers
        // the whole value, capped at what the frame holds.
        UINT16 n = disp_remaining(r) < len ? disp_remaining(r) : len;
        scru_dump_hex((UINT8 *)(r->p + r->pos), NULL, n, TRACE_LAYER_RFCOMM, rfc_trace_type);
      }
      break;
    default:
      break;
  }
}

void DispRFCOMMFrame(BT_HDR *p_buf, BOOLEAN is_recv) {
  if (p_buf == NULL || !disp_level_on(rfc_trace_level))
    return;
  tDISP_READER r;
  disp_reader_of_buf(&r, p_buf);

  UINT8 a = disp_u8(&r);
  UINT8 cr = (a >> 1) & 1;
  // An address byte of 0x2B gives cr 1 and dlci 10, printed as d:0, scn:5. A clear bit 0 means a
  // second address byte follows and must be consumed before the control field.
  UINT8 dlci = a >> 2;
  if ((a & 1) == 0)
    dlci = (UINT8)(dlci + 64 * disp_u8(&r));
  UINT8 control = disp_u8(&r);
  UINT8 pf = (control >> 4) & 1;
  UINT8 type = control & (UINT8)~0x10;
  UINT8 l = disp_u8(&r);
  UINT16 len = l >> 1;
  // A clear bit 0 marks a two-byte length: 0x10 then 0x02 gives 8 + 128 * 2 = 264.
  if ((l & 1) == 0)
    len = (UINT16)(len + 128 * disp_u8(&r));
  char credit[16] = "";
  // The credit byte sits between the length and the data, and is read here so that it can go on
  // the header line. DLCI 0 is excluded because there the next byte already belongs to the
  // multiplexer command.
  if (type == RFC_DISP_UIH && pf && dlci != 0)
    snprintf(credit, sizeof(credit), "credit:%d", disp_u8(&r));

  // Must be set before the first line is printed and before rfc_disp_mx runs, as the helpers'
  // trace masks are built from it.
  rfc_trace_type = is_recv ? TRACE_TYPE_RX : TRACE_TYPE_TX;
  LogMsg(DISP_MASK(TRACE_LAYER_RFCOMM, rfc_trace_type),
         "%s    - %6s dlci:%2d [d:%d, scn:%2d] cr:%d pf:%d len:%d %s",
         is_recv ? "RFCOMM RECV" : "RFCOMM SENT", rfc_disp_frame_name(type), dlci, dlci & 1,
         (dlci >> 1) & 0x1F, cr, pf, len, credit);
  if (type != RFC_DISP_UIH || dlci != 0)
    return;
  rfc_disp_mx(&r, pf);
}
