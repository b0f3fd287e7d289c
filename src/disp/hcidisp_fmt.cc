/* HCI field formatters that carry knowledge of their own: status, mode, company, address-type
 * and pairing names; packet-type and link-policy bits; the event-filter and link-key
 * notification groups; the LMP and LE feature pages and the supported-commands bitmap. */
#include <string.h>

#include "disp/hcidisp_int.h"

// Turns the bytes of an HCI packet into readable log lines, by looking codes up in fixed name
// tables and by spelling out bit masks. The formatters share the cursor in tHCID: they ask
// hcid_has whether the bytes are there, read at pkt + pos, log, and leave pos behind the field.
// They must therefore be called in the order in which the fields stand in the packet. Packet-type
// words are collected in a local line buffer through HCIDispStrNCat, while feature pages and the
// command bitmap go through hcid_bits with eight names per octet.
#define HCID_COUNT(a) (sizeof(a) / sizeof((a)[0]))

/* Names come from fixed tables and are read only inside them. */
template <size_t N>
static const char *hcid_table_name(const char *const (&table)[N], UINT32 v) {
  // N is deduced from the array itself, so adding an entry to a table widens the range with no
  // other change. NULL means "no name for this value", and callers must test for it before
  // printing with %s.
  return v < N ? table[v] : NULL;
}

// Indexed directly by the status byte, so the order is the meaning: an entry left out would shift
// the names after it. The "Undefined Error" strings hold the places of 0x2B, 0x31 and 0x33. The
// last entry is 0x3F; from 0x40 on the lookup gives NULL.
static const char *const hcidisp_status_name[] = {
    "Success",
    "Unknown HCI Command",
    "Unknown Connection Identifier",
    "Hardware Failure",
    "Page Timeout",
    "Authentication Failure",
    "PIN or Key Missing",
    "Memory Capacity Exceeded",
    "Connection Timeout",
    "Connection Limit Exceeded",
    "Synchronous Connection Limit to a Device Exceeded",
    "ACL Connection Already Exists",
    "Command Disallowed",
    "Connection Rejected due to Limited Resources",
    "Connection Rejected due to Security Reasons",
    "Connection Rejected due to Unacceptable BD_ADDR",
    "Connection Accept Timeout Exceeded",
    "Unsupported Feature or Parameter Value",
    "Invalid HCI Command Parameters",
    "Remote User Terminated Connection",
    "Remote Device Terminated Connection: Low Resources",
    "Remote Device Terminated Connection: Power Off",
    "Connection Terminated by Local Host",
    "Repeated Attempts",
    "Pairing Not Allowed",
    "Unknown LMP PDU",
    "Unsupported Remote Feature/Unsupported LMP Feature",
    "SCO Offset Rejected",
    "SCO Interval Rejected",
    "SCO Air Mode Rejected",
    "Invalid LMP Parameters",
    "Unspecified Error",
    "Unsupported LMP Parameter Value",
    "Role Change Not Allowed",
    "LMP Response Timeout",
    "LMP Error Transaction Collision",
    "LMP PDU Not Allowed",
    "Encryption Mode Not Acceptable",
    "Link Key Cannot Be Changed",
    "Requested QoS Not Supported",
    "Instant Passed",
    "Pairing with Unit Key Not Supported",
    "Different Transaction Collision",
    "Undefined Error (0x2B)",
    "QoS Unacceptable Parameter",
    "QoS Rejected",
    "Channel Classification Not Supported",
    "Insufficient Security",
    "Parameter out of Mandatory Range",
    "Undefined Error (0x31)",
    "Role Switch Pending",
    "Undefined Error (0x33)",
    "Reserved Slot Violation",
    "Role Switch Failed",
    "Inquiry Response Data Is Too Large",
    "Simple Paring not supported",
    "Host is busy paring",
    "rej no suitable channel",
    "controller busy",
    "unaccept conn interval",
    "directed advertising timeout",
    "conn tout due to mic failure",
    "conn failed establishment",
    "mac connection failed",
};

// Position is the value on the wire in this table and in the name tables that follow, so new names
// go at the end.
static const char *const hcidisp_mode_name[] = {"Active", "Hold", "Sniff", "Park"};
static const char *const hcidisp_io_capability[] = {"Display_Only", "Display_YesNo",
                                                    "Keyboard_Only", "No_IO"};
static const char *const hcidisp_mitm_str[] = {"(no)",    "(req)",    "(DB no)",
                                               "(DB req)", "(GB no)", "(GB req)"};
static const char *const hcidisp_keypress_str[] = {"(entry started)", "(digit entered)",
                                                   "(digit erased)", "(cleared)",
                                                   "(entry completed)"};
static const char *const hcidisp_addr_type[] = {"Public", "Random", "Public Identity Address",
                                                "Random (static) Identity Address"};
// Values from 3 up have no name here, and hcid_link_key_notification then prints no key type line.
static const char *const hcidisp_key_type[] = {"Combination", "Local Unit", "Remote Unit"};

/* Bluetooth company identifiers 0 to 80, short forms. */
static const char *const hcidisp_mfr_name[] = {
    "ERICSSON",      "NOKIA",        "INTEL",          "IBM",          "TOSHIBA",
    "3COM",          "MICROSOFT",    "LUCENT",         "MOTOROLA",     "INFINEON",
    "CSR",           "SILICON WAVE", "DIGIANSWER",     "TI",           "PARTHUS",
    "BROADCOM",      "MITEL",        "WIDCOMM",        "ZEEVO",        "ATMEL",
    "MITSUBISHI",    "RTX TELECOM",  "KC TECHNOLOGY",  "NEWLOGIC",     "TRANSILICA",
    "ROHDE_SCHWARZ", "TTPCOM",       "SIGNIA",         "CONEXANT",     "QUALCOMM",
    "INVENTEL",      "AVM BERLIN",   "BANDSPEED",      "MANSELLA",     "NEC",
    "WAVEPLUS",      "ALCATEL",      "PHILIPS",        "C TECHNOLOGIES", "OPEN INTERFACE",
    "RF MICRO",      "HITACHI",      "SYMBOL",         "TENOVIS",      "MACRONIX",
    "GCT",           "NORWOOD",      "MEWTEL",         "ST MICRO",     "SYNOPSYS",
    "RED-M",         "COMMIL",       "CATC",           "ECLIPSE",      "RENESAS",
    "MOBILIAN",      "TERAX",        "ISSC",           "MATSUSHITA",   "GENNUM",
    "RIM",           "IPEXTREME",    "SYSTEMS AND CHIPS", "BLUETOOTH SIG", "SEIKO EPSON",
    "ISS TAIWAN",    "CONWISE",      "PARROT",         "SOCKET",       "ATHEROS",
    "MEDIATEK",      "BLUEGIGA",     "MARVELL",        "3DSP",         "ACCEL",
    "CONTINENTAL",   "APPLE",        "STACCATO",       "AVAGO",        "APT",
    "SIRF",
};

// Gives the name for a status code without touching a packet, or NULL from 0x40 on. The string is
// a static literal, so the caller must not free it.
const char *hcid_status_name(UINT8 status) {
  return hcid_table_name(hcidisp_status_name, status);
}

// Success goes out at the normal line level and other codes at HCID_ERR, so failures stand out in
// the log. For example, 0x00 gives "Status : Success (0x00)", while 0x08 gives "Status :
// Connection Timeout (0x08)" as an error.
void hcid_status(tHCID *c) {
  if (hcid_has(c, 1)) {
    UINT8 s = c->pkt[c->pos];
    const char *name = hcid_status_name(s);
    // A code beyond the table is reported as an error too, with its raw value, since it cannot be
    // 0.
    if (name != NULL)
      LogMsg(s == 0 ? HCID_LINE : HCID_ERR, "%s : %s (0x%02x)", "Status", name, s);
    else
      LogMsg(HCID_ERR, "%s : ?? Unknown ?? (%02x)", "Status", s);
  }
  // The move is outside the test, so a missing byte is still counted and later fields keep their
  // offsets. The other one-byte formatters here do the same.
  c->pos += 1;
}

// Values above 3 are still printed as numbers, with "Unknown" in place of the name.
void hcid_mode(tHCID *c, const char *label) {
  if (hcid_has(c, 1)) {
    UINT8 v = c->pkt[c->pos];
    const char *name = hcid_table_name(hcidisp_mode_name, v);
    LogMsg(HCID_LINE, "%s : %u (%s)", label, v, name != NULL ? name : "Unknown");
  }
  c->pos += 1;
}

// Takes a two-byte company identifier and adds the short name when the table reaches that far. For
// example, 15 prints as "15 (0x000f) [BROADCOM]", while 81 prints as the two numbers alone.
void hcid_mfr(tHCID *c, const char *label) {
  // The answer is kept before hcid_get16 runs, because the question is about the bytes at the
  // present position. The read itself is made in both cases, and a short packet then ends without
  // a line.
  BOOLEAN there = hcid_has(c, 2);
  UINT16 v = hcid_get16(c);
  if (!there)
    return;
  const char *name = hcid_table_name(hcidisp_mfr_name, v);
  if (name != NULL)
    LogMsg(HCID_LINE, "%s : %u (0x%04x) [%s]", label, v, v, name);
  else
    LogMsg(HCID_LINE, "%s : %u (0x%04x)", label, v, v);
}

// Label is right-aligned in 40 columns, unlike in hcid_mode and hcid_mfr, so it lines up with the
// other "%40s" fields. Values above 3 print as "Unknown" with the raw byte.
void hcid_addr_type(tHCID *c, const char *label) {
  if (hcid_has(c, 1)) {
    UINT8 v = c->pkt[c->pos];
    const char *name = hcid_table_name(hcidisp_addr_type, v);
    LogMsg(HCID_LINE, "%40s : %s (%02x)", label, name != NULL ? name : "Unknown", v);
  }
  c->pos += 1;
}

// A value past the four known capabilities is printed as bare hex, without the brackets.
void hcid_io_cap(tHCID *c, const char *label) {
  if (hcid_has(c, 1)) {
    UINT8 v = c->pkt[c->pos];
    const char *name = hcid_table_name(hcidisp_io_capability, v);
    if (name != NULL)
      LogMsg(HCID_LINE, "%40s : 0x%02x [%s]", label, v, name);
    else
      LogMsg(HCID_LINE, "%40s : 0x%02x", label, v);
  }
  c->pos += 1;
}

// Shared line format of hcid_mitm and hcid_keypress. It reads the byte at pos without a length
// check and does not move pos; the caller must have had a positive hcid_has and must step over the
// byte itself.
static void hcid_named_u8(tHCID *c, const char *label, const char *name) {
  UINT8 v = c->pkt[c->pos];
  if (name != NULL)
    LogMsg(HCID_LINE, "%40s : %u (0x%02x) %20s", label, v, v, name);
  else
    LogMsg(HCID_LINE, "%40s : %u (0x%02x)", label, v, v);
}

// Six names, 0 to 5, are known; 5 prints "(GB req)", and from 6 on the number stands alone. The
// table is consulted inside the length test because the lookup already reads the packet byte.
void hcid_mitm(tHCID *c, const char *label) {
  if (hcid_has(c, 1))
    hcid_named_u8(c, label, hcid_table_name(hcidisp_mitm_str, c->pkt[c->pos]));
  c->pos += 1;
}

// Same steps as hcid_mitm with the keypress table, so 0 to 4 carry a name and higher values print
// as numbers.
void hcid_keypress(tHCID *c, const char *label) {
  if (hcid_has(c, 1))
    hcid_named_u8(c, label, hcid_table_name(hcidisp_keypress_str, c->pkt[c->pos]));
  c->pos += 1;
}

/* ---------------------------------------------------------------------------------------
 * Packet types and link policy.
 */
int HCIDispStrNCat(char *p_buf, int pos, const char *p_text) {
  // A position outside the buffer is logged and the text restarts at 0, overwriting what was
  // there. HCID_LINE_LEN itself is let through: the copy loop then does not run and the terminator
  // is placed in the last cell.
  if (pos < 0 || pos > HCID_LINE_LEN) {
    LogMsg(HCID_LINE, "HCIDispStrNCat ERROR index %d out of range %d", pos, HCID_LINE_LEN);
    pos = 0;
  }
  // Stops one cell before the end to keep room for the terminator, so text that is too long is cut
  // without a message.
  while (*p_text != '\0' && pos < HCID_LINE_LEN - 1)
    p_buf[pos++] = *p_text++;
  p_buf[pos < HCID_LINE_LEN ? pos : HCID_LINE_LEN - 1] = '\0';
  // The returned position is that of the terminator while the line fits, so it can be passed
  // straight to the next call. For example, "HV1 " added at 5 fills cells 5 to 8, puts the
  // terminator in 9 and returns 9.
  return pos;
}

/* A "No_" bit: the name with the prefix when set, plain when clear. */
static int hcid_no_bit(char *line, int pos, UINT16 v, UINT16 bit, const char *name) {
  // These bits are inverted: set means that the packet type must not be used. Printing the name in
  // both cases lets the reader see the choice, e.g. "No_3-DH5 " when the bit is set and "3-DH5 "
  // when it is clear.
  if (v & bit)
    pos = HCIDispStrNCat(line, pos, "No_");
  pos = HCIDispStrNCat(line, pos, name);
  return HCIDispStrNCat(line, pos, " ");
}

// Adds nothing when the bit is clear and returns pos unchanged. The name must bring its own
// trailing space, as in "DM1 ", whereas hcid_no_bit adds the space itself.
static int hcid_set_bit(char *line, int pos, UINT16 v, UINT16 bit, const char *name) {
  return (v & bit) ? HCIDispStrNCat(line, pos, name) : pos;
}

/* Starts a packet-type line: the label (right-aligned in 40 columns or as it stands), the word
 * and " ( "; returns the end of the text. */
static int hcid_word_line(char *line, const char *label, UINT16 v, BOOLEAN aligned) {
  int pos = snprintf(line, HCID_LINE_LEN, aligned ? "%40s : 0x%04x" : "%s : 0x%04x", label, v);
  // snprintf returns the length the text would have had, which can exceed the buffer when the
  // label is long. Pulling pos back to the last cell keeps later appends inside the line; they
  // then add nothing.
  if (pos < 0 || pos >= HCID_LINE_LEN)
    pos = HCID_LINE_LEN - 1;
  return HCIDispStrNCat(line, pos, " ( ");
}

// Decodes the packet-type mask of a connection into words on one line. For example, 0xCC18 gives
// "2-DH1 3-DH1 DM1 DH1 2-DH3 3-DH3 DM3 DH3 2-DH5 3-DH5 DM5 DH5": the six DM and DH bits are set,
// and the clear inverted bits show the EDR types as allowed.
void hcid_pkt_type(tHCID *c, const char *label) {
  BOOLEAN there = hcid_has(c, 2);
  UINT16 v = hcid_get16(c);
  if (!there)
    return;
  char line[HCID_LINE_LEN];
  int pos = hcid_word_line(line, label, v, FALSE);
  // The three HV bits decide how the whole mask is read. If one of them is set, the value is taken
  // as SCO and the ACL bits are not named, though they still show in the hex value; otherwise it
  // is taken as ACL.
  if (v & 0x00E0) {
    pos = hcid_set_bit(line, pos, v, 0x0020, "HV1 ");
    pos = hcid_set_bit(line, pos, v, 0x0040, "HV2 ");
    pos = hcid_set_bit(line, pos, v, 0x0080, "HV3 ");
  } else {
    // The calls follow bit order, which groups the names by slot count: 1, 3, then 5 slots. The
    // mix of the two helpers matters, since the 2- and 3- types are inverted bits and the DM and
    // DH types are plain ones.
    pos = hcid_no_bit(line, pos, v, 0x0002, "2-DH1");
    pos = hcid_no_bit(line, pos, v, 0x0004, "3-DH1");
    pos = hcid_set_bit(line, pos, v, 0x0008, "DM1 ");
    pos = hcid_set_bit(line, pos, v, 0x0010, "DH1 ");
    pos = hcid_no_bit(line, pos, v, 0x0100, "2-DH3");
    pos = hcid_no_bit(line, pos, v, 0x0200, "3-DH3");
    pos = hcid_set_bit(line, pos, v, 0x0400, "DM3 ");
    pos = hcid_set_bit(line, pos, v, 0x0800, "DH3 ");
    pos = hcid_no_bit(line, pos, v, 0x1000, "2-DH5");
    pos = hcid_no_bit(line, pos, v, 0x2000, "3-DH5");
    pos = hcid_set_bit(line, pos, v, 0x4000, "DM5 ");
    pos = hcid_set_bit(line, pos, v, 0x8000, "DH5 ");
  }
  // The returned position is dropped because the closing bracket is the last piece of the line.
  HCIDispStrNCat(line, pos, ")");
  LogMsg(HCID_LINE, "%s", line);
}

// The eSCO mask has its own bit layout, so HV1 is 0x0001 here but 0x0020 in hcid_pkt_type, and the
// two must not be swapped. For example, 0x0388 gives "EV3 2-EV3 No_3-EV3 No_2-EV5 No_3-EV5": bit 3
// is plain, bits 7 to 9 are set and inverted, and bit 6 is clear.
void hcid_esco_pkt_type(tHCID *c, const char *label) {
  BOOLEAN there = hcid_has(c, 2);
  UINT16 v = hcid_get16(c);
  if (!there)
    return;
  char line[HCID_LINE_LEN];
  int pos = hcid_word_line(line, label, v, TRUE);
  pos = hcid_set_bit(line, pos, v, 0x0001, "HV1 ");
  pos = hcid_set_bit(line, pos, v, 0x0002, "HV2 ");
  pos = hcid_set_bit(line, pos, v, 0x0004, "HV3 ");
  pos = hcid_set_bit(line, pos, v, 0x0008, "EV3 ");
  pos = hcid_set_bit(line, pos, v, 0x0010, "EV4 ");
  pos = hcid_set_bit(line, pos, v, 0x0020, "EV5 ");
  pos = hcid_no_bit(line, pos, v, 0x0040, "2-EV3");
  pos = hcid_no_bit(line, pos, v, 0x0080, "3-EV3");
  pos = hcid_no_bit(line, pos, v, 0x0100, "2-EV5");
  pos = hcid_no_bit(line, pos, v, 0x0200, "3-EV5");
  HCIDispStrNCat(line, pos, ")");
  LogMsg(HCID_LINE, "%s", line);
}

/* Continuation lines of bit sets that belong to the line above. */
#define HCID_CONT_41 "                                         : "
// The short form goes with the feature pages; the wide one above serves link policy and the
// supported commands.
#define HCID_CONT_8 "        : "

// Prints the raw mask, then a continuation line for each of the low four bits that is set. For
// example, 0x0005 is followed by "Enable Master Slave Switch" and "Enable Sniff Mode".
void hcid_link_policy(tHCID *c, const char *label) {
  BOOLEAN there = hcid_has(c, 2);
  UINT16 v = hcid_get16(c);
  if (!there)
    return;
  LogMsg(HCID_LINE, "%s : 0x%04x", label, v);
  static const char *const names[] = {"Enable Master Slave Switch", "Enable Hold Mode",
                                      "Enable Sniff Mode", "Enable Park State"};
  // Bits above 3 are masked off here, so 0x0010 also counts as having no modes enabled; those bits
  // appear only in the hex value above.
  if ((v & 0x000F) == 0) {
    LogMsg(HCID_LINE, "%s%s", HCID_CONT_41, "Disable All LM Modes");
    return;
  }
  for (int b = 0; b < 4; b++)
    if (v & (1 << b))
      LogMsg(HCID_LINE, "%s%s", HCID_CONT_41, names[b]);
}

/* ---------------------------------------------------------------------------------------
 * Parameter groups.
 */
static void hcid_text_field(tHCID *c, const char *label, const char *text) {
  LogMsg(HCID_LINE, "%s : %s", label, text);
}

// Walks a parameter group whose layout depends on its own contents: the filter type decides
// whether a condition type follows, and both together decide which fields come after that. Each
// branch must consume its fields in packet order, since every call starts where the previous one
// stopped.
void hcid_evt_filter(tHCID *c) {
  if (!hcid_has(c, 1)) {
    c->pos += 1;
    return;
  }
  UINT8 filter = hcid_get8(c);
  // Clearing the filters has no condition type, so nothing more may be read.
  if (filter == 0) {
    hcid_text_field(c, "Filter Type", "Clear All (0)");
    return;
  }
  // With an unknown type the layout of the rest is unknown too, so the bytes behind it are left
  // unread.
  if (filter > 2) {
    LogMsg(HCID_LINE, "%s : ?? Unknown ?? (%d)", "Filter Type", filter);
    return;
  }
  hcid_text_field(c, "Filter Type", filter == 1 ? "Inquiry Result (1)" : "Conn. setup (2)");
  // Asked again because the packet may end right after the filter type; the type line has then
  // been printed already.
  BOOLEAN there = hcid_has(c, 1);
  UINT8 cond = hcid_get8(c);
  if (!there)
    return;
  // The same condition number means different things under the two filter types. Connection setup
  // conditions end with an auto-accept byte, which inquiry result conditions lack.
  if (filter == 1) {
    switch (cond) {
      case 0:
        hcid_text_field(c, "Condition Type", "New Device (0)");
        return;
      case 1:
        hcid_text_field(c, "Condition Type", "Device of Specific Class Responded");
        hcid_3b(c, "Device Class");
        hcid_3b(c, "Device Class Mask");
        return;
      case 2:
        hcid_text_field(c, "Condition Type", "Device of Specific BD_ADDR Responded");
        hcid_addr(c, "BD Addr");
        return;
    }
  } else {
    switch (cond) {
      case 0:
        hcid_text_field(c, "Condition Type", "Accept all connections (0)");
        hcid_u8(c, "Auto accept (1 = no, 2 = yes [role sw disabled], 3 = yes [role sw enabled])");
        return;
      case 1:
        hcid_text_field(c, "Condition Type", "Accept conn. from specific dev class (1)");
        hcid_3b(c, "Device Class");
        hcid_3b(c, "Device Class Mask");
        hcid_u8(c, "Auto accept (1 = no, 2 = yes)");
        return;
      case 2:
        hcid_text_field(c, "Condition Type", "Accept conn. from specific BD_ADDR (2)");
        hcid_addr(c, "BD Addr");
        hcid_u8(c, "Auto accept (1 = no, 2 = yes)");
        return;
    }
  }
  // Reached from both switches when the condition is above 2, because the known cases return on
  // their own.
  LogMsg(HCID_LINE, "%s : ?? Unknown ?? (%d)", "Condition Type", cond);
}

// Reads the address, the key of LINK_KEY_LEN bytes and the key type byte, in that order. A type of
// 3 or more prints no line, but pos still moves past it.
void hcid_link_key_notification(tHCID *c) {
  hcid_addr(c, "BD_ADDR of remote");
  hcid_key(c, "Link Key", LINK_KEY_LEN);
  if (hcid_has(c, 1)) {
    const char *name = hcid_table_name(hcidisp_key_type, c->pkt[c->pos]);
    if (name != NULL)
      hcid_text_field(c, "Key Type", name);
  }
  c->pos += 1;
}

/* ---------------------------------------------------------------------------------------
 * Feature pages and the supported-commands bitmap: a dump of the bytes, then one line per set
 * bit that has a name, octet by octet, bit 0 first.
 */
typedef const char *const tHCID_BITS[8];

// The row is the octet and the column is the bit, so a name's place is its bit number: "Role
// switch" in row 0, column 5 is mask 0x20 of byte 0. NULL bits are passed over silently. Bits 4 to
// 6 of octet 2 are NULL because hcid_bits prints them together as one number, the flow control
// lag.
static tHCID_BITS hcid_lmp_page0[8] = {
    {"3 slot packets", "5 slot packets", "Encryption", "Slot offset", "Timing accuracy",
     "Role switch", "Hold mode", "Sniff mode"},
    {"Park State", "Power control requests", "Channel quality driven data rate (CQDDR)",
     "SCO link", "HV2 packets", "HV3 packets", "u-law log synchronous data",
     "A-law log synchronous data"},
    {"CVSD synchronous data", "Paging parameter negotiation", "Power control",
     "Transparent synchronous data", NULL, NULL, NULL, "Broadcast encryption"},
    {NULL, "Enhanced Data Rate ACL 2 Mbps", "Enhanced Data Rate ACL 3 Mbps",
     "Enhanced inquiry scan", "Interlaced inquiry scan", "Interlaced page scan",
     "RSSI with inquiry results", "Extended SCO link (EV3 packets)"},
    {"EV4 packets", "EV5 packets", NULL, "AFH capable slave", "AFH classification slave", NULL,
     NULL, "3-Slot Enhanced Data Rate ACL"},
    {"5-Slot Enhanced Data Rate ACL", "Sniff Subrating", "Pause encryption", "AFH capable master",
     "AFH classification master", "Enhanced Data Rate eSCO 2 Mbps",
     "Enhanced Data Rate eSCO 3 Mbps", "3-Slot Enhanced Data Rate eSCO"},
    {"Extended Inquiry Response", NULL, NULL, "Secure Simple Pairing", "Encapsulated PDU",
     "Erroneous Data Reporting", "Non-flushable Packet Boundary Flag", NULL},
    {"Link Supervision Timeout Changed Event", "Inquiry TX Power Level", NULL, NULL, NULL, NULL,
     NULL, "Extended features"},
};

// One row is enough because the caller asks for one octet to be named; the other seven bytes of
// the page appear in the dump.
static tHCID_BITS hcid_lmp_page1[1] = {
    {"Secure Simple Pairing (Host Support)", NULL, NULL, NULL, NULL, NULL, NULL, NULL}};

static tHCID_BITS hcid_lmp_page2[1] = {
    {"CSB Master supported", "CSB Slave supported", "Sync Train Master supported",
     "Sync Scan Slave supported", NULL, NULL, NULL, NULL}};

static tHCID_BITS hcid_ble_feat[1] = {
    {"LE Encryption", "Connection Parameters Request Procedure", "Extended Reject Indication",
     "Slave-initiated Features Exchange", "LE Ping", "LE Data Length Extension", NULL,
     "LE Extended Scan Filter"}};

// Bit positions follow the supported-commands bitmap, so unnamed bits need their NULL to keep the
// rest in place. For example, "Reset" in row 5, column 7 is printed when byte 5 has 0x80 set. The
// rows cover octets 0 to 35 of the 64 bytes; later octets show in the dump alone.
static tHCID_BITS hcid_supp_cmds[36] = {
    {"Inquiry", "Inquiry Cancel", "Periodic Inquiry Mode", "Exit Periodic Inquiry Mode",
     "Create Connection", "Disconnect", "Add SCO Connection", "Cancel Create Connection"},
    {"Accept Connection Request", "Reject Connection Request", "Link Key Request Reply",
     "Link Key Request Negative Reply", "PIN Code Request Reply",
     "PIN Code Request Negative Reply", "Change Connection Packet Type",
     "Authentication Request"},
    {"Set Connection Encryption", "Change Connection Link Key", "Master Link Key",
     "Remote Name Request", "Cancel Remote Name Request", "Read Remote Supported Features",
     "Read Remote Extended Features", "Read Remote Version Information"},
    {"Read Clock Offset", "Read LMP Handle", NULL, NULL, NULL, NULL, NULL, NULL},
    {NULL, "Hold Mode", "Sniff Mode", "Exit Sniff Mode", "Park State", "Exit Park State",
     "QoS Setup", "Role Discovery"},
    {"Switch Role", "Read Link Policy Settings", "Write Link Policy Settings",
     "Read Default Link Policy Settings", "Write Default Link Policy Settings",
     "Flow Specification", "Set Event Mask", "Reset"},
    {"Set Event Filter", "Flush", "Read PIN Type", "Write PIN Type", "Create New Unit Key",
     "Read Stored Link Key", "Write Stored Link Key", "Delete Stored Link Key"},
    {"Write Local Name", "Read Local Name", "Read Connection Accept Timeout",
     "Write Connection Accept Timeout", "Read Page Timeout", "Write Page Timeout",
     "Read Scan Enable", "Write Scan Enable"},
    {"Read Page Scan Activity", "Write Page Scan Activity", "Read Inquiry Scan Activity",
     "Write Inquiry Scan Activity", "Read Authentication Enable", "Write Authentication Enable",
     "Read Encryption Mode (deprecated)", "Write Encryption Mode (deprecated)"},
    {"Read Class of Device", "Write Class of Device", "Read Voice Setting", "Write Voice Setting",
     "Read Automatic Flush Timeout", "Write Automatic Flush Timeout",
     "Read Num Broadcast Retransmissions", "Write Num Broadcast Retransmissions"},
    {"Read Hold Mode Activity", "Write Hold Mode Activity", "Read Transmit Power Level",
     "Read Synchronous Flow Control Enable", "Write Synchronous Flow Control Enable",
     "Set Host Controller To Host Flow Control", "Host Buffer Size",
     "Host Number Of Completed Packets"},
    {"Read Link Supervision Timeout", "Write Link Supervision Timeout",
     "Read Number of Supported IAC", "Read Current IAC LAP", "Write Current IAC LAP",
     "Read Page Scan Period Mode", "Write Page Scan Period Mode", "Read Page Scan Mode"},
    {"Write Page Scan Mode", "Set AFH Channel Classification", NULL, NULL,
     "Read Inquiry Scan Type", "Write Inquiry Scan Type", "Read Inquiry Mode",
     "Write Inquiry Mode"},
    {"Read Page Scan Type", "Write Page Scan Type", "Read AFH Channel Assessment Mode",
     "Write AFH Channel Assessment Mode", NULL, NULL, NULL, NULL},
    {NULL, NULL, NULL, "Read Local Version Information", "Read Local Supported Commands",
     "Read Local Supported Features", "Read Local Extended Features", "Read Buffer Size"},
    {"Read Country Code", "Read BD Addr", "Read Failed Contact Counter",
     "Reset Failed Contact Counter", "Get Link Quality", "Read RSSI", "Read AFH Channel Map",
     "Read BD Clock"},
    {"Read Loopback Mode", "Write Loopback Mode", "Enable Device Under Test Mode",
     "Setup Synchronous Connection", "Accept Synchronous Connection",
     "Reject Synchronous Connection", NULL, NULL},
    {"Read Extended Inquiry Response", "Write Extended Inquiry Response",
     "Refresh Encryption Key", NULL, "Sniff Subrating", "Read Simple Pairing Mode",
     "Write Simple Pairing Mode", "Read Local OOB Data"},
    {"Read Inquiry Response Transmit Power", "Write Inquiry Transmit Power Level",
     "Read Default Erroneous Data Reporting", "Write Default Erroneous Data Reporting", NULL,
     NULL, NULL, "IO Capability Request Reply"},
    {"User Confirmation Request Reply", "User Confirmation Request Negative Reply",
     "User Passkey Request Reply", "User Passkey Request Negative Reply",
     "Remote OOB Data Request Reply", "Write Simple Pairing Debug Mode", "Enhanced Flush",
     "Remote OOB Data Request Negative Reply"},
    {NULL, NULL, "Send Keypress Notification", "IO Capability Request Negative Reply",
     "Read Encryption Key Size", NULL, NULL, NULL},
    {"(AMP) Create Physical Link", "(AMP) Accept Physical Link",
     "(AMP) Disconnect Physical Link", "(AMP) Create Logical Link", "(AMP) Accept Logical Link",
     "(AMP) Disconnect Logical Link", "(AMP) Logical Link Cancel", "(AMP) Flow Spec Modify"},
    {"(AMP) Read Logical Link Accept Timeout", "(AMP) Write Logical Link Accept Timeout",
     "Set Event Mask Page 2", "(AMP) Read Location Data", "(AMP) Write Location Data",
     "(AMP) Read Local AMP Info", "(AMP) Read Local AMP ASSOC", "(AMP) Write Remote AMP ASSOC"},
    {"Read Flow Control Mode", "Write Flow Control Mode", "Read Data Block Size", NULL, NULL,
     "(AMP) Enable AMP Receiver Reports", "(AMP) AMP Test End", "(AMP) AMP Test Command"},
    {"Read Enhanced Transmit Power level", NULL, "Read Best Effort Flush Timeout",
     "Write Best Effort Flush Timeout", "Short Range mode", "LE Read Host Support",
     "LE Write Host Support", NULL},
    {"LE Set Event Mask", "LE Read Buffer Size", "LE Read Local Supported Features", NULL,
     "LE Set Random Address", "LE Set Advertising Parameters",
     "LE Read Advertising Channel Tx Power", "LE Set Advertising Data"},
    {"LE Set Scan Response Data", "LE Set Advertise Enable", "LE Set Scan Parameters",
     "LE Set Scan Enable", "LE Create Connection", "LE Create Connection Cancel",
     "LE Read White List Size", "LE Clear White List"},
    {"LE Add Device To White List", "LE Remove Device From White List", "LE Connection Update",
     "LE Set Host Channel Classification", "LE Read Channel Map", "LE Read Remote Used Features",
     "LE Encrypt", "LE Rand"},
    {"LE Start Encryption", "LE LTK Request Reply", "LE LTK Request Negative Reply",
     "LE Read Supported States", "LE Receiver Test", "LE Transmitter Test", "LE Test End", NULL},
    {NULL, NULL, NULL, "Enhanced Setup Synchronous Connection",
     "Enhanced Accept Synchronous Connection", "Read Local Supported Codecs",
     "Set MWS Channel Parameters", "Set External Frame Configuration"},
    {"Set MWS Signaling", "Set MWS Transport Layer", "Set MWS Scan Frequency Table",
     "Set MWS Trans Layer Config", "Set MWS Pattern Configuration",
     "Set Triggered Clock Capture", "Truncated Page", "Truncated Page Cancel"},
    {"Set Connetionless Slave Broadcast", "Set Connetionless Slave Broadcast Receive",
     "Start Sync Train", "Receive Sync Train", "Set Reserved LT ADDR", "Delete Reserved LT ADDR",
     "Set Connetionless Slave Broadcast Data", "Read Sync Train Parameters"},
    {"Write Sync Train Parameters", NULL, NULL, NULL, NULL, NULL, NULL, NULL},
    {"Read Extended Page Timeout", "Write Extended Page Timeout", "Read Extended Inquiry Length",
     "Write Extended Inquiry Length", "LE Remote Connection Param Req Reply",
     "LE Remote Connection Param Req Neg Reply", "LE Set Data Length",
     "LE Read Suggested Default Data Length"},
    {"LE Write Suggested Default Data Length", "LE Read Local P-256 Public Key",
     "LE Generate DH Key", "LE Add Device To Resolving List",
     "LE Remove Device From Resolving List", "LE Clear Resolving List",
     "LE Read Resolving List Size", "LE Read Peer Resolvable Address"},
    {"LE Read Local Resolvable Address", "LE Set Address Resolution Enable",
     "LE Set Resolvable Private Address Tout", NULL, NULL, NULL, NULL, NULL},
};

/* Dumps `size` bytes under the label and writes the named set bits of the first n_octets;
 * with_lag adds page 0's flow-control-lag line after the bits 2.0 to 2.3. Returns FALSE when
 * the bytes are not all there (nothing printed). */
static void hcid_bits(tHCID *c, const char *label, UINT32 size, tHCID_BITS *bits,
                      UINT32 n_octets, const char *prefix, BOOLEAN with_lag) {
  // The whole block must be present, since the loop below reads p without further checks. When it
  // is short, pos still moves by the full size, so later fields do not take its remaining bytes
  // for their own.
  if (!hcid_has(c, size)) {
    c->pos += size;
    return;
  }
  const UINT8 *p = c->pkt + c->pos;
  hcid_dump_at(c, c->pos, size, label, c->line_mask);
  // n_octets may exceed neither size nor the number of rows in bits; nothing here checks that.
  // With 0 the names are skipped and the dump alone is left.
  for (UINT32 o = 0; o < n_octets; o++) {
    for (int b = 0; b < 8; b++) {
      // Written just before bit 7 is looked at, whether or not bits are set, so a lag of 0 is
      // shown as well. The three bits count in units of 256 bytes: p[2] = 0x30 gives 3 * 256 =
      // 768.
      if (with_lag && o == 2 && b == 7)
        LogMsg(c->line_mask, "%sFlow control lag = %d bytes", prefix, ((p[2] >> 4) & 7) * 256);
      if ((p[o] & (1 << b)) && bits[o][b] != NULL)
        LogMsg(c->line_mask, "%s%s", prefix, bits[o][b]);
    }
  }
  c->pos += size;
}

void hcid_lmp_feature(tHCID *c, const char *label) {
  hcid_bits(c, label, 8, hcid_lmp_page0, 8, HCID_CONT_8, TRUE);
}

// The page number picks the name table, since the same bit has another meaning on each page. Page
// 0 is the ordinary feature page and is handed on, which keeps its lag line.
void hcid_ext_lmp_feature(tHCID *c, const char *label, int page) {
  switch (page) {
    case 0:
      hcid_lmp_feature(c, label);
      return;
    case 1:
      hcid_bits(c, label, 8, hcid_lmp_page1, 1, HCID_CONT_8, FALSE);
      return;
    case 2:
      hcid_bits(c, label, 8, hcid_lmp_page2, 1, HCID_CONT_8, FALSE);
      return;
  }
  // Must be asked before hcid_bits, which moves pos past the page; asked afterwards it would be
  // about the next eight bytes.
  BOOLEAN there = hcid_has(c, 8);
  // With no octets to name, the page 1 table merely fills the argument and is not read. The call
  // still dumps the eight bytes and steps over them.
  hcid_bits(c, label, 8, hcid_lmp_page1, 0, HCID_CONT_8, FALSE);
  if (there)
    LogMsg(HCID_LINE, "Error - Unknown Extended Feature Page:%d", page);
}

// Names the first octet of the eight-byte LE feature mask; bits in the other seven bytes are
// visible in the dump.
void hcid_ble_feature(tHCID *c, const char *label) {
  hcid_bits(c, label, 8, hcid_ble_feat, 1, HCID_CONT_8, FALSE);
}

// The octet count is taken from the table, so a row added there is picked up here; it must stay
// within the 64 bytes of the bitmap.
void hcid_supp_commands(tHCID *c, const char *label) {
  hcid_bits(c, label, 64, hcid_supp_cmds, HCID_COUNT(hcid_supp_cmds), HCID_CONT_41, FALSE);
}
