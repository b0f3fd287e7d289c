/* Vendor-specific HCI commands, their completions and the vendor event in the trace: names,
 * parameter layouts, the FM receiver's register command and the lite-stack messages carried
 * in vendor command 0xFC8B and its completion. */
#include "disp/hcidisp.h"
#include "disp/hcidisp_int.h"

// Takes the element count from the array's type, so it needs the array itself. On a pointer, such
// as the table parameter of hcid_lookup, it would divide the pointer's size; that is why the
// lookup gets n as a separate argument.
#define HCID_COUNT(a) (sizeof(a) / sizeof((a)[0]))

// The code is 16 bits wide so that opcodes, one-byte event sub-codes and one-byte register numbers
// can share one row type and one lookup.
typedef struct {
  UINT16 code;
  const char *name;
} tHCID_NAME;

// A row gives an opcode its name and nothing more. Decoding is chosen separately in
// hcid_vendor_cmd and hcid_vendor_cplt, so a named opcode without a case there, such as 0xFC0A,
// still has its command parameters shown as a plain dump.
static const tHCID_NAME hcid_vsc_names[] = {
    {0xFC01, "VSC [Write BdAddr]"},
    {0xFC0A, "VSC [Super Peek]"},
    {0xFC0C, "VSC [Super Duper Peek]"},
    {0xFC14, "VSC [Tx Carrier Freq]"},
    {0xFC15, "VSC [FM]"},
    {0xFC18, "VSC [Update BaudRate]"},
    {0xFC1C, "VSC [Write SCO PCM]"},
    {0xFC1D, "VSC [Read SCO PCM]"},
    {0xFC1E, "VSC [Write PCM Config]"},
    {0xFC27, "VSC [Write Sleep Mode]"},
    {0xFC28, "VSC [Read Sleep Mode]"},
    {0xFC29, "VSC [H4IBSS]"},
    {0xFC2B, "VSC [Write Receive Only]"},
    {0xFC2E, "VSC [Dwnld Mini Drv]"},
    {0xFC33, "VSC [Read Used Def NVRAM]"},
    {0xFC34, "VSC [Enable Radio]"},
    {0xFC35, "VSC [Read Diag]"},
    {0xFC36, "VSC [Get HID Dev List]"},
    {0xFC37, "VSC [Add HID Dev]"},
    {0xFC38, "VSC [Write HID Dev NVRAM]"},
    {0xFC39, "VSC [Del HID Dev]"},
    {0xFC3B, "VSC [Enable UHE]"},
    {0xFC40, "VSC [Read Coex Mode]"},
    {0xFC41, "VSC [Write Coex Mode]"},
    {0xFC48, "VSC [Read RawRSSI]"},
    {0xFC4C, "VSC [Write Ram]"},
    {0xFC4E, "VSC [Launch Ram]"},
    {0xFC51, "VSC [Tx Test]"},
    {0xFC52, "VSC [Rx Test]"},
    {0xFC53, "VSC [Startup]"},
    {0xFC57, "VSC [Set Acl Prio]"},
    {0xFC6D, "VSC [Write I2SPCM INTF]"},
    {0xFC6E, "VSC [Read Controller Features]"},
    {0xFC79, "VSC [Read Verbose Cfg Ver]"},
    {0xFC7A, "VSC [Pause Transport]"},
    {0xFC7B, "VSC [Transport Resume]"},
    {0xFC7D, "VSC [Set Tx Power]"},
    {0xFC7E, "VSC [Enable WBS]"},
    {0xFC82, "VSC [FMTX]"},
    {0xFC89, "VSC [GPS Data]"},
    {0xFC8B, "VSC [UIPC Over HCI]"},
    {0xFC8F, "VSC [GPS Sensor Opcode]"},
    {0xFC96, "VSC [Set Sec Mode]"},
    {0xFCA2, "VSC [Read Audio Route Info]"},
    {0xFCAA, "VSC [Set BRR]"},
    {0xFCB5, "VSC [TBFC Suspend]"},
    {0xFCB6, "VSC [TBFC Resume]"},
    {0xFCB7, "VSC [Set TV2TV 3D]"},
    {0xFCBB, "VSC [LE HW Setup]"},
    {0xFCC2, "VSC [TBFC Set Param]"},
    {0xFCC3, "VSC [TBFC Read Param]"},
    {0xFCD0, "VSC [TBFC Connect]"},
    {0xFCD6, "VSC [Set 3D Offset/Delay]"},
    {0xFCDC, "VSC [MIP Init]"},
    {0xFCDD, "VSC [MIP Open]"},
    {0xFCDE, "VSC [MIP Close]"},
    {0xFCDF, "VSC [MIP Enc Key]"},
    {0xFCE3, "VSC [Enable 3D VSync Detect]"},
    {0xFCE9, "VSC [LE META]"},
    {0xFCFA, "VSC [TBFC Write Scan Enable]"},
    {0xFD11, "VSC [Set CLB Stream]"},
    {0xFD12, "VSC [Receive CLB Stream]"},
    {0xFD13, "VSC [Write CLB Stream Data]"},
    {0xFD14, "VSC [CLB Stream Flush]"},
    {0xFD1A, "VSC [Set Acl Prio Ext]"},
    {0xFD23, "VSC [LE META2]"},
    {0xFD24, "VSC [LE HID Dev Add]"},
    {0xFD37, "VSC [TVWAKEUP]"},
    {0xFD53, "VSC [LE Get Vendor Cap]"},
    {0xFD60, "VSC [Enable LE Wakeup]"},
    {0xFD93, "VSC [LE TV Wake Record Add]"},
};

static const tHCID_NAME hcid_vse_names[] = {
    {0x16, "TBFC Suspend Complete"}, {0x18, "TBFC Resume Complete"},
    {0x21, "3D Code Change"},        {0x22, "3D Frame Period"},
    {0x23, "3D Clock Snapshot"},     {0x24, "3D Lock Complete"},
    {0x25, "3D Lock Timeout"},       {0x29, "3D Handshake"},
    {0x2A, "TBFC Suspend Request"},  {0x2B, "TBFC Resume Request"},
    {0x2C, "TBFC Suspend No Dist"},  {0x30, "3D Rx Data"},
    {0x4C, "CLB Stream Tx"},         {0x4D, "CLB Multiple Train Rx"},
    {0xF7, "FW Core Dump"},
};

// The register numbers have gaps (0x03 and 0x15, for instance), so rows are found by their code
// and not by their position.
static const tHCID_NAME hcid_fm_reg_names[] = {
    {0x00, "I2C_FM_REG_RDS_SYS"},
    {0x01, "I2C_FM_REG_FM_CTRL"},
    {0x02, "I2C_FM_REG_RDS_CTL0"},
    {0x04, "I2C_FM_REG_AUD_PAUS"},
    {0x05, "I2C_FM_REG_AUD_CTL0"},
    {0x06, "I2C_FM_REG_AUD_CTL1"},
    {0x07, "I2C_FM_REG_SCH_CTL0"},
    {0x08, "I2C_FM_SEARCH_SNR"},
    {0x09, "I2C_FM_REG_SCH_TUNE"},
    {0x0A, "I2C_FM_REG_FM_FREQ"},
    {0x0B, "I2C_FM_REG_FM_FREQ1"},
    {0x0C, "I2C_FM_REG_AF_FREQ0"},
    {0x0D, "I2C_FM_REG_AF_FREQ1"},
    {0x0E, "I2C_FM_REG_CARRIER"},
    {0x0F, "I2C_FM_REG_RSSI"},
    {0x10, "I2C_FM_REG_FM_RDS_MSK"},
    {0x11, "I2C_FM_REG_FM_RDS_MSK1"},
    {0x12, "I2C_FM_REG_FM_RDS_FLAG"},
    {0x13, "I2C_FM_REG_FM_RDS_FLAG1"},
    {0x14, "I2C_FM_REG_RDS_WLINE"},
    {0x16, "I2C_FM_REG_BB_MAC0"},
    {0x17, "I2C_FM_REG_BB_MAC1"},
    {0x18, "I2C_FM_REG_BB_MSK0"},
    {0x19, "I2C_FM_REG_BB_MSK1"},
    {0x1A, "I2C_FM_REG_PI_MAC0"},
    {0x1B, "I2C_FM_REG_PI_MAC1"},
    {0x1C, "I2C_FM_REG_PI_MSK0"},
    {0x1D, "I2C_FM_REG_PI_MSK1"},
    {0x28, "I2C_FM_REG_RCV_ID"},
    {0x29, "I2C_FM_REG_I2C_CFG"},
    {0x4D, "I2C_FM_REG_PCM_ROUTE"},
    {0x80, "I2C_FM_REG_RDS_DATA"},
    {0x90, "I2C_FM_REG_AF_FAILURE"},
    {0xDE, "I2C_FM_RES_PRESCAN_QUALITY"},
    {0xDF, "I2C_FM_REG_SNR"},
    {0xF8, "I2C_FM_REG_VOLUME_CTRL"},
    {0xF9, "I2C_FM_REG_BLEND_MUTE"},
    {0xFB, "I2C_FM_SEARCH_BOUNDARY"},
    {0xFC, "I2C_FM_SEARCH_METHOD"},
    {0xFD, "I2C_FM_REG_SCH_STEP"},
    {0xFE, "I2C_FM_REG_PRESET_MAX"},
    {0xFF, "I2C_FM_REG_PRESET_STA"},
};

// Linear search in table order: the first match wins, so a second row with the same code would
// never be seen. The result is a pointer to a string in the table or dflt itself, and the caller
// must not free it.
static const char *hcid_lookup(const tHCID_NAME *t, size_t n, UINT16 code, const char *dflt) {
  for (size_t i = 0; i < n; i++)
    if (t[i].code == code)
      return t[i].name;
  return dflt;
}

// Falls back to a fixed text for an opcode without a row, so the result can go straight to a %s
// and needs no NULL test.
const char *HCIGetVendorSpecDesc(UINT16 opcode) {
  return hcid_lookup(hcid_vsc_names, HCID_COUNT(hcid_vsc_names), opcode, "VSC [unknown]");
}

const char *HCIGetVendorSpecEventDesc(UINT8 sub_code) {
  return hcid_lookup(hcid_vse_names, HCID_COUNT(hcid_vse_names), sub_code, "unknown");
}

const char *getFmRegName(UINT8 reg) {
  return hcid_lookup(hcid_fm_reg_names, HCID_COUNT(hcid_fm_reg_names), reg, "Unknown");
}

/* The FM register record: register, direction, then the value written or the bytes read. */
static void hcid_fm_record(tHCID *c, UINT32 len) {
  // Kept because the last line of the function sets the read point from len and not from what was
  // consumed.
  UINT32 start = c->pos;
  if (hcid_has(c, 1)) {
    UINT8 reg = c->pkt[c->pos];
    LogMsg(HCID_LINE, "Register: %s (0x%x)", getFmRegName(reg), reg);
  }
  // Advances even when the register byte is absent, so that the direction is looked for at its own
  // offset and not in the register's place.
  c->pos += 1;
  // Two separate limits: len says whether the record has a direction byte at all, hcid_has whether
  // the buffer holds it. Without the first, a one-byte record would take the byte after it as its
  // direction.
  if (len >= 2 && hcid_has(c, 1)) {
    UINT8 dir = c->pkt[c->pos];
    LogMsg(HCID_LINE, "R/W: %d (%s)", dir, dir == 0 ? "WRITE" : "READ");
  }
  c->pos += 1;
  // len is unsigned, so the test must come before the subtraction: len 1 would otherwise ask for a
  // dump of 0xFFFFFFFF bytes. With len 5, the three bytes after register and direction are dumped.
  if (len > 2)
    hcid_pdump(c, "FM Parameters", len - 2);
  // The two fixed steps have already moved the read point by 2, so for a one-byte record this
  // pulls it back to start + 1.
  c->pos = start + len;
}

// HF_KEY makes the link key print as a fixed mask and blanks its bytes in the packet's hex dumps.
// Listing it as HF_DUMP would put the key in the trace. The size column matters for this entry
// alone; the kinds of the other two fix their own sizes.
static const tHCID_FIELD hcid_vsc_fc37[] = {
    {HF_ADDR, 0, "BdAddr"}, {HF_KEY, LINK_KEY_LEN, "Link Key"}, {HF_3B, 0, "Class Of Device"}};
static const tHCID_FIELD hcid_vsc_fcb7[] = {
    {HF_U8, 0, "3D mode (Idle:0, Slave:2, Master:3)"}, {HF_ADDR, 0, "Peer BdAddr"}};
static const tHCID_FIELD hcid_vsc_fd11[] = {
    {HF_U8, 0, "Enable"},        {HF_U8, 0, "LtAddr"},       {HF_U8, 0, "Stream Enable"},
    {HF_U8, 0, "Nb Retransmission"}, {HF_U8, 0, "LPO enable"}, {HF_PKT, 0, "Packet Types"},
    {HF_U16, 0, "Interval Min"}, {HF_U16, 0, "Interval Max"}};
// Covers the four bytes in front of the stream data. The data itself is not printed:
// hcid_vendor_cmd steps over it, using len and not the DataLength field.
static const tHCID_FIELD hcid_vsc_fd13[] = {
    {HF_U8, 0, "LtAddr"},
    {HF_U8, 0, "Packet Id"},
    {HF_U8, 0, "Fragment (Cont:0, Start:1, End:2, Single:3)"},
    {HF_U8, 0, "DataLength"}};

// Picks a layout by opcode: direct formatter calls, a field table, a decoder of its own, or for
// everything else a dump of at most 48 bytes. The formatters check whether bytes are present but
// know nothing of len, so a command shorter than its layout is not cut off here.
void hcid_vendor_cmd(tHCID *c, UINT16 opcode, UINT32 len) {
  UINT32 start = c->pos;
  switch (opcode) {
    case 0xFC01:
      hcid_addr(c, "BD address");
      break;
    case 0xFC15:
      hcid_fm_record(c, len);
      break;
    case 0xFC18:
      // The command has two forms, told apart by length alone. Two bytes are one encoded 16-bit
      // value. In the other form the first two bytes are skipped unprinted and the 32-bit rate is
      // read behind them, so with len 6 it comes from offsets 2 to 5.
      if (len == 2) {
        hcid_u16(c, "Encoded Baudrate");
      } else {
        c->pos += 2;
        hcid_s32(c, "Baudrate");
      }
      break;
    case 0xFC37:
      hcid_fields(c, hcid_vsc_fc37, HCID_COUNT(hcid_vsc_fc37));
      break;
    case 0xFC39:
      hcid_addr(c, "BdAddr");
      break;
    case 0xFC3B:
      hcid_u8(c, "Enable");
      break;
    case 0xFC4C:
      hcid_s32(c, "Dest Address");
      // Shows the size of the data after the four address bytes, not the data: len 20 gives 16.
      // The test stops the unsigned subtraction from wrapping when len is below 4.
      LogMsg(HCID_LINE, "Data Length (byte) : %d", len > 4 ? (int)len - 4 : 0);
      break;
    case 0xFC4E:
      hcid_s32(c, "Launch Address");
      break;
    case 0xFC7A:
      hcid_u16(c, "Tick");
      hcid_s32(c, "BaudRate");
      break;
    case 0xFC7D:
    case 0xFCD6:
      // hcid_left counts the bytes that are really present, so a packet cut short by the buffer is
      // dumped as far as it goes.
      hcid_pdump(c, "Parameters data", hcid_left(c));
      break;
    case 0xFC8B:
      hcid_uipc_over_hci(c, len, FALSE);
      break;
    case 0xFCB7:
      hcid_fields(c, hcid_vsc_fcb7, HCID_COUNT(hcid_vsc_fcb7));
      break;
    // All len bytes count as key material, so no part of this command's parameters appears in
    // clear, whatever their size.
    case 0xFCDF:
      /* The MIP encryption key. */
      hcid_key(c, "Parameters data", len);
      break;
    case 0xFCE3:
      hcid_u8(c, "enable");
      break;
    case 0xFCE9:
      /* Sub-code 2 adds a resolving-list entry: the peer's IRK follows the sub-code. */
      if (hcid_has(c, 1) && c->pkt[c->pos] == 0x02) {
        // hcid_hide marks bytes from the read point on, so the read point steps over the sub-code,
        // marks offsets 1 to 16 and steps back to let the dump begin with the sub-code. The
        // marking has to come before the dump, which can blank only ranges already recorded.
        c->pos += 1;
        hcid_hide(c, 16);
        c->pos -= 1;
      }
      hcid_pdump_rest48(c, "Parameters data");
      break;
    case 0xFD11:
      hcid_fields(c, hcid_vsc_fd11, HCID_COUNT(hcid_vsc_fd11));
      break;
    case 0xFD13:
      hcid_fields(c, hcid_vsc_fd13, HCID_COUNT(hcid_vsc_fd13));
      break;
    case 0xFD14:
      hcid_u8(c, "LtAddr");
      break;
    default:
      hcid_pdump_rest48(c, "Parameters data");
      break;
  }
  // Ends at the declared length whatever the case consumed. A 0xFC39 command with len 8 prints the
  // six address bytes and passes over the other two without a trace.
  c->pos = start + len;
}

/* Completions that carry only the status. */
static const UINT16 hcid_vsc_status_only[] = {
    0xFC01, 0xFC18, 0xFC1C, 0xFC1E, 0xFC27, 0xFC2E, 0xFC34, 0xFC37, 0xFC38,
    0xFC39, 0xFC3B, 0xFC41, 0xFC4C, 0xFC4E, 0xFC57, 0xFC96, 0xFCB5, 0xFCB6,
    0xFCB7, 0xFCC2, 0xFCD0, 0xFCD4, 0xFCD6, 0xFCE3, 0xFCFA,
};

static const tHCID_FIELD hcid_vsc_fc79[] = {
    {HF_U8, 0, "ChipdID"}, {HF_U8, 0, "TargetID"}, {HF_U16, 0, "Baseline"}, {HF_U16, 0, "Build"}};
// Fourteen bytes in wire order: five single bytes, three 16-bit values, three single bytes.
// Inserting or moving an entry shifts every field behind it.
static const tHCID_FIELD hcid_vsc_fcc3[] = {
    {HF_U8, 0, "BFC enable"},           {HF_U8, 0, "Frequency 1"},
    {HF_U8, 0, "Frequency 2"},          {HF_U8, 0, "Frequency 3"},
    {HF_U8, 0, "Access Code Length"},   {HF_U16, 0, "Local Scan Interval"},
    {HF_U16, 0, "Trigger Timeout"},     {HF_U16, 0, "Remote Scan Interval"},
    {HF_U8, 0, "Local Scan Retry"},     {HF_U8, 0, "Dont Disturb"},
    {HF_U8, 0, "Wake Up Mask"}};
// The completion of 0xFD11 has its own three-byte layout and shares nothing with the parameters of
// the command.
static const tHCID_FIELD hcid_vsc_cplt_fd11[] = {{HF_U8, 0, "LtAddr"}, {HF_U16, 0, "Interval"}};

// Unlike hcid_vendor_cmd, this does not always finish at start + len. After a fixed layout such as
// 0xFC79 the read point stays behind the last field, so a caller can compare it with the declared
// length. The FM record, the route info and the fallback dump do set it to the declared end.
void hcid_vendor_cplt(tHCID *c, UINT16 opcode, UINT32 len) {
  UINT32 start = c->pos;
  switch (opcode) {
    case 0xFC15:
      hcid_fm_record(c, len);
      return;
    case 0xFC36: {
      hcid_u8(c, "Number Of HID Device(s)");
      /* The entries run to the end of the parameters, whatever the count says. */
      for (int i = 0; c->pos + 10 <= start + len; i++) {
        // An entry takes ten bytes: address 6, class 3, flag 1. With len 23 the count is at offset
        // 0 and entries start at 1 and 11; a third would need to end at 31, so the last two bytes
        // stay unread. The loop is bounded by the declared length, so an entry missing from the
        // buffer still gets its index line, but no fields.
        LogMsg(HCID_LINE, "HID Device[%d]", i);
        hcid_addr(c, "  BdAddr");
        hcid_3b(c, "  Class Of Device");
        hcid_u8(c, "  Paired With NULL Pin Code");
      }
      return;
    }
    case 0xFC79:
      hcid_fields(c, hcid_vsc_fc79, HCID_COUNT(hcid_vsc_fc79));
      return;
    case 0xFC8B:
      hcid_uipc_over_hci(c, len, TRUE);
      return;
    case 0xFCA2:
      hcid_pdump(c, "Route Info", hcid_left(c));
      // The dump covers just the present bytes; this carries the read point to the declared end
      // when the buffer holds less.
      c->pos = start + len;
      return;
    case 0xFCC3:
      hcid_fields(c, hcid_vsc_fcc3, HCID_COUNT(hcid_vsc_fcc3));
      return;
    case 0xFD11:
      hcid_fields(c, hcid_vsc_cplt_fd11, HCID_COUNT(hcid_vsc_cplt_fd11));
      return;
    case 0xFD13:
    case 0xFD14:
      hcid_u8(c, "LtAddr");
      return;
  }
  // Reached only by opcodes without a case, since every case returns. For a status-only opcode
  // nothing is read or printed, and the read point stays where the caller left it.
  if (hcid_in(hcid_vsc_status_only, HCID_COUNT(hcid_vsc_status_only), opcode))
    return;
  hcid_pdump_rest48(c, "VSC Return Parameters data");
  c->pos = start + len;
}

// Known sub-codes print their fields first, then whatever their layout left over is dumped.
// Sub-codes without a case are dumped from their first byte.
void hcid_vendor_evt(tHCID *c, UINT8 sub_code, UINT32 len) {
  UINT32 start = c->pos;
  switch (sub_code) {
    case 0x07: {
      // The order is the wire order, and the loop reads four bytes per label, 32 in all. Adding a
      // label therefore also adds a read.
      static const char *const counters[] = {
          "  Sync Timeout Count", "  HEC Error Count", "  Total Received Packets",
          "  Good Packets",       "  CRC Error Packets", "  Total Received Bits",
          "  Good Bits",          "  Error Bits"};
      for (size_t i = 0; i < HCID_COUNT(counters); i++)
        hcid_s32(c, counters[i]);
      break;
    }
    case 0x22:
      hcid_u16(c, "Period");
      hcid_u8(c, "Period Fraction");
      hcid_u8(c, "Initial Measurement");
      break;
    case 0x24:
      // This status is two bytes wide, so it is printed as a number and not through hcid_status.
      hcid_u16(c, "Status");
      break;
    case 0x4C:
      hcid_u8(c, "LtAddr");
      hcid_u8(c, "Packet Status (0:Null, 1:Ok, 2:Discard. 3:Flush)");
      hcid_u8(c, "Packet Id");
      hcid_u8(c, "Free Streaming Buffers");
      hcid_u8(c, "Tx Queue Size");
      hcid_u8(c, "Partially Received Packets");
      break;
    case 0x4D:
      hcid_status(c);
      hcid_addr(c, "BD_ADDR");
      hcid_s32(c, "Clock Offset");
      hcid_dump(c, "AFH Channel Map", 10);
      hcid_u8(c, "Number Of Broadcast Channel(s)");
      /* The entries run to the end of the parameters, whatever the count says. */
      for (int i = 0; c->pos + 8 <= start + len; i++) {
        // The fixed part takes 22 bytes (status 1, address 6, clock 4, map 10, count 1) and an
        // entry 8 (1 + 4 + 2 + 1). With len 38, entries start at offsets 22 and 30 and fill the
        // event exactly.
        LogMsg(HCID_LINE, "Broadcast_Channel_Info[%d]", i);
        hcid_u8(c, "  LtAddr");
        hcid_s32(c, "  Next Bcst Instant");
        hcid_u16(c, "  CLB Interval");
        hcid_u8(c, "  Service Data");
      }
      break;
  }
  // An event without parameters gets no dump line.
  if (len != 0)
    hcid_pdump_rest48(c, "Parameters data");
  c->pos = start + len;
}

/* ---------------------------------------------------------------------------------------
 * Lite-stack messages: an event id, then for four of them an opcode and its fields.
 */
static BOOLEAN hcid_opcode(tHCID *c, UINT8 *p_op) {
  // hcid_has looks at the buffer and hcid_region_left at the end of the message; a message may end
  // while the buffer goes on, so both are needed. On FALSE *p_op is not written, and callers must
  // return without using it.
  if (!hcid_has(c, 1) || hcid_region_left(c) == 0)
    return FALSE;
  *p_op = hcid_get8(c);
  return TRUE;
}

/* A stream list: the count, then whole entries only; an entry the message cannot hold is left
 * to the remainder dump. */
static void hcid_streams(tHCID *c, const tHCID_FIELD *f, UINT8 n_fields, UINT32 entry_len) {
  // A message that ends before the count prints no stream line at all.
  if (!hcid_has(c, 1) || hcid_region_left(c) == 0)
    return;
  UINT8 n = hcid_get8(c);
  LogMsg(HCID_LINE, "Nb Stream: %d", n);
  // entry_len must equal the summed field sizes of f. With a count of 3, entries of 11 bytes and
  // 25 bytes left, two entries are printed and 3 bytes remain. The line above still shows the
  // count as sent.
  for (int i = 0; i < n && hcid_left(c) >= entry_len; i++) {
    LogMsg(HCID_LINE, "Stream[%d]:", i);
    hcid_fields(c, f, n_fields);
  }
}

static const tHCID_FIELD hcid_l2c_sync_req[] = {
    {HF_U16, 0, "Xmit Quota"},      {HF_U16, 0, "ACL Size"},        {HF_U16, 0, "Non Flushable PBF"},
    {HF_U8, 0, "Congestion Start"}, {HF_U8, 0, "Congestion End"},   {HF_U8, 0, "Congestion Discard"}};
// Five 16-bit fields and one byte make 11, the entry length passed to hcid_streams for this table.
// The two must change together, and the same goes for the other stream tables and their calls.
static const tHCID_FIELD hcid_l2c_sync_req_stream[] = {
    {HF_U16, 0, "  Local CID"}, {HF_U16, 0, "  Remote CID"}, {HF_U16, 0, "  Out MTU"},
    {HF_U16, 0, "  ACL Handle"}, {HF_U16, 0, "  Xmit Quota"}, {HF_U8, 0, "  Is Flushable"}};
static const tHCID_FIELD hcid_l2c_cid_status_stream[] = {{HF_U16, 0, "  Local CID"},
                                                         {HF_U8, 0, "  Status"}};
static const tHCID_FIELD hcid_l2c_cid_stream[] = {{HF_U16, 0, "  Local CID"}};
// Six bytes per entry, as the SSRC is 32 bits wide.
static const tHCID_FIELD hcid_avdt_sync_stream[] = {{HF_U16, 0, "  Local CID"},
                                                    {HF_S32, 0, "  SSRC"}};
static const tHCID_FIELD hcid_avdt_cp_stream[] = {
    {HF_U16, 0, "  Local CID"}, {HF_U16, 0, "  CP Id"}, {HF_U8, 0, "  SCMS Header"}};

// The opcode is also the index into names, so the strings must stay in opcode order from 0. On an
// unknown opcode the read point is left just behind it, and hcid_uipc_over_hci dumps the rest.
static void hcid_uipc_l2c(tHCID *c) {
  static const char *const names[] = {"L2C_SYNC_TO_LITE_REQ", "L2C_SYNC_TO_LITE_RESP",
                                      "L2C_REMOVE_TO_LITE_REQ", "L2C_REMOVE_TO_LITE_RESP",
                                      "L2C_FLUSH_TO_FULL_IND"};
  UINT8 op;
  if (!hcid_opcode(c, &op))
    return;
  if (op >= HCID_COUNT(names)) {
    LogMsg(HCID_ERR, "Unknown IPC_L2C Opcode :%d ", op);
    return;
  }
  LogMsg(HCID_LINE, "IPC_L2C Opcode : 0x%02x (%s)", op, names[op]);
  switch (op) {
    case 0:
      hcid_fields(c, hcid_l2c_sync_req, HCID_COUNT(hcid_l2c_sync_req));
      hcid_streams(c, hcid_l2c_sync_req_stream, HCID_COUNT(hcid_l2c_sync_req_stream), 11);
      break;
    // Both responses share one layout: a 16-bit count of unacknowledged transmissions, then
    // three-byte entries of CID and status.
    case 1:
    case 3:
      hcid_u16(c, "Xmit Unacked");
      hcid_streams(c, hcid_l2c_cid_status_stream, HCID_COUNT(hcid_l2c_cid_status_stream), 3);
      break;
    case 2:
      hcid_u16(c, "Xmit Quota");
      hcid_streams(c, hcid_l2c_cid_stream, HCID_COUNT(hcid_l2c_cid_stream), 2);
      break;
    case 4:
      hcid_streams(c, hcid_l2c_cid_stream, HCID_COUNT(hcid_l2c_cid_stream), 2);
      break;
  }
}

static void hcid_uipc_avdt(tHCID *c) {
  static const char *const names[] = {"AVDT_SYNC_TO_BTC_LITE_REQ", "AVDT_SYNC_TO_BTC_LITE_RESP",
                                      "AVDT_SYNC_CP_TO_BTC_LITE_REQ",
                                      "AVDT_SYNC_CP_TO_BTC_LITE_RESP"};
  UINT8 op;
  if (!hcid_opcode(c, &op))
    return;
  // Opcodes here start at 8, so this range check must match the four names: 8 gives index 0 and 11
  // gives index 3. Another name needs a higher upper bound.
  if (op < 8 || op > 11) {
    LogMsg(HCID_ERR, "Unknown IPC_AVDT Opcode : %d ", op);
    return;
  }
  LogMsg(HCID_LINE, "IPC_AVDT Opcode : 0x%02x (%s)", op, names[op - 8]);
  switch (op) {
    case 8:
      hcid_streams(c, hcid_avdt_sync_stream, HCID_COUNT(hcid_avdt_sync_stream), 6);
      break;
    case 10:
      hcid_streams(c, hcid_avdt_cp_stream, HCID_COUNT(hcid_avdt_cp_stream), 5);
      break;
    // After the range check only 9 and 11 get here, the two responses, which carry a status.
    default:
      hcid_status(c);
      break;
  }
}

static void hcid_uipc_btm(tHCID *c) {
  static const char *const names[] = {
      "A2DP_START_REQ",          "A2DP_START_RESP",          "A2DP_STOP_REQ",
      "A2DP_STOP_RESP",          "A2DP_CLEANUP_REQ",         "A2DP_CLEANUP_RESP",
      "A2DP_SUSPEND_REQ",        "A2DP_SUSPEND_RESP",        "AUDIO_CODEC_CONFIG_REQ",
      "AUDIO_CODEC_CONFIG_RESP", "AUDIO_CODEC_SET_BITRATE_REQ", "AUDIO_CODEC_FLUSH_REQ",
      "AUDIO_ROUTE_CONFIG_REQ",  "AUDIO_ROUTE_CONFIG_RESP",  "AUDIO_MIX_CONFIG_REQ",
      "AUDIO_MIX_CONFIG_RESP",   "AUDIO_BURST_FRAMES_IND",   "AUDIO_BURST_END_IND",
      "AUDIO_EQ_MODE_CONFIG_REQ", "AUDIO_SCALE_CONFIG_REQ"};
  UINT8 op;
  if (!hcid_opcode(c, &op))
    return;
  // The 20 names cover opcodes 11 to 30, with 11 at index 0; opcode 24, for example, gives index
  // 13, AUDIO_ROUTE_CONFIG_RESP.
  if (op < 11 || op > 30) {
    LogMsg(HCID_ERR, "Unknown IPC_BTM Opcode : %d ", op);
    return;
  }
  LogMsg(HCID_LINE, "IPC_BTM Opcode : 0x%02x (%s)", op, names[op - 11]);
  // Opcodes without a case, such as 19, print just their name here; their parameters go to the
  // remainder dump in hcid_uipc_over_hci.
  switch (op) {
    case 11:
    case 15:
      hcid_u16(c, "Local CID");
      hcid_u16(c, "MTU");
      break;
    case 12:
    case 13:
    case 14:
    case 16:
    case 17:
    case 18:
      hcid_u16(c, "Local CID");
      break;
    case 20:
    case 24:
      hcid_status(c);
      break;
  }
}

static void hcid_uipc_mgmt(tHCID *c) {
  static const char *const names[] = {"UIPC_OPEN_REQ", "UIPC_OPEN_RSP", "UIPC_CLOSE_REQ",
                                      "UIPC_CLOSE_RSP"};
  UINT8 op;
  if (!hcid_opcode(c, &op))
    return;
  if (op >= HCID_COUNT(names)) {
    LogMsg(HCID_ERR, "Unknown UIPC_MGMT Opcode : 0x%02x ", op);
    return;
  }
  LogMsg(HCID_LINE, "MGMT Opcode : 0x%02x (%s)", op, names[op]);
  // Only the open response has decoded fields, six bytes in all. What follows the other three
  // opcodes is left to the remainder dump.
  if (op == 1) {
    hcid_status(c);
    hcid_u16(c, "Version Major");
    hcid_u16(c, "Version Minor");
    hcid_u8(c, "Nb Streams");
  }
}

/* is_cmd tells a command (FALSE) from a completion (TRUE); both read alike. */
void hcid_uipc_over_hci(tHCID *c, UINT32 len, BOOLEAN is_cmd) {
  // The helpers below take c->end as the end of the message, so it is narrowed to this message for
  // the duration of the call and must be put back before returning.
  UINT32 saved_end = c->end;
  UINT32 start = c->pos;
  // The end may shrink but never grow: a len that reaches past the enclosing region leaves the
  // region's own end in force.
  if (start + len < c->end)
    c->end = start + len;
  // A message too short for its two-byte event id gets no event line; whatever bytes it has fall
  // through to the dump below.
  if (hcid_has(c, 2) && hcid_region_left(c) >= 2) {
    UINT16 id = hcid_get16(c);
    static const char *const names[] = {"IPC_LOGMSG", "IPC_ACL", "IPC_BTU",  "IPC_L2C",
                                        "IPC_L2C_MSG", "IPC_BTM", "IPC_AVDT", "IPC_SLIP",
                                        "IPC_MGMT",   "IPC_BTTRC", "IPC_BURST"};
    // The range check comes before the indexing: the 11 names cover 0x9000 to 0x900A, so 0x9003
    // gives index 3, IPC_L2C.
    const char *name = (id >= 0x9000 && id <= 0x900A) ? names[id - 0x9000] : "Unknown UIPC Event";
    LogMsg(HCID_LINE, "Event : 0x%04x (%s)", id, name);
    switch (id) {
      case 0x9003:
        hcid_uipc_l2c(c);
        break;
      case 0x9005:
        hcid_uipc_btm(c);
        break;
      case 0x9006:
        hcid_uipc_avdt(c);
        break;
      case 0x9008:
        hcid_uipc_mgmt(c);
        break;
    }
  }
  // Catches all that the decoders left: unknown ids and opcodes, undecoded parameters, incomplete
  // stream entries. When a layout has already run past the end there is nothing to dump, and the
  // read point is not pulled back.
  if (c->pos < c->end) {
    hcid_pdump(c, "Parameters data", hcid_left(c));
    c->pos = c->end;
  }
  // Without this the caller's later reads would still be limited to this message.
  c->end = saved_end;
}
