/* Link-manager diagnostics: the controller's stream of LMP and LE link-layer control PDUs
 * decoded into the trace, its statistics reports forwarded to the test-mode server module,
 * and the diagnostic commands that switch the stream and ask for statistics.
 *
 * A diagnostic packet is decoded through the cursor, so a packet shorter than the usual 63
 * bytes shows only the fields it holds. LMP keys print as their label and a mask. */
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "disp/hcidisp.h"
#include "disp/hcidisp_int.h"
#include "gki/gki.h"
#include "hcis/hcisu.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_task.h"

#define DIAG_TRACE_LINE (TRACE_LAYER_LM | TRACE_ORG_PROTO_DISP | TRACE_TYPE_DEBUG)
#define DIAG_TRACE_ERROR (TRACE_LAYER_LM | TRACE_ORG_PROTO_DISP | TRACE_TYPE_ERROR)
#define DIAG_DUMP_TYPE 0

/* Statistics reports: packet ids 22, 23, 24 are forwarded as events 0, 1, 2. */
#define DIAG_STATS_FIRST_ID 22
#define DIAG_STATS_LAST_ID 24
/* The module's record holds 64 bytes of statistics; the controller's diagnostic packet is 63
 * bytes with the id, so 62 of them are the report and the rest stays zero. */
#define DIAG_STATS_LEN 64

#define DIAG_ID_LMP_TX 0
#define DIAG_ID_LMP_RX 1
#define DIAG_ID_LE_TX 0x80
#define DIAG_ID_LE_RX 0x81

/* The stream's switch and the levels that turn it on. */
#define DIAG_CMD_STREAM 0xF0
// The same threshold works on both sides: diag_send_switch asks the controller for the stream from
// this level up, and DispLMDiagEvent writes lines from it up. Levels 0 to 2 leave both off.
#define DIAG_LEVEL_STREAM_ON 3
#define DIAG_LEVEL_MAX 6

/* LMP opcodes: the maker's extension, the last named opcode, the escapes. */
#define DIAG_LMP_VORP 0
// Bounds the index into diag_disp_lmp_msg, whose 70 entries run from 0 to 69. Adding a name means
// raising this too, and the same holds for the three other LAST values and their tables.
#define DIAG_LMP_LAST 69
// Opcodes are seven bits, so 127 is the highest possible. Values 124 to 126 are reported as
// unhandled escapes, and only 127 has its extended opcode decoded.
#define DIAG_LMP_ESC1 124
#define DIAG_LMP_ESC4 127
#define DIAG_VORP_LAST 5
#define DIAG_ESC4_LAST 32
#define DIAG_BLE_LAST 25

/* The diagnostics level last applied; packets are written only while it keeps the stream on. */
static std::atomic<UINT8> diag_trace_level{0};

// Indexed by bit 0 of the LMP opcode byte, so the order of the two strings matters.
static const char *const diag_trans[] = {"Master", "Slave"};

// The position in the table is the opcode: 39 is lmp_features_req, 60 is lmp_set_afh. Entry 0
// holds the place of the extension opcode, whose PDUs take their names from
// diag_disp_lmp_msg_vorp, so that the others keep their numbers.
static const char *const diag_disp_lmp_msg[] = {
    "lmp_qlmr_vorp", "lmp_name_req", "lmp_name_res", "lmp_accepted", "lmp_not_accepted",
    "lmp_clkoffset_req", "lmp_clkoffset_res", "lmp_detach", "lmp_in_rand", "lmp_combination_key",
    "lmp_unit_key", "lmp_au_rand", "lmp_sres", "lmp_temp_rand", "lmp_temp_key",
    "lmp_encrpt_mode_req", "lmp_encrpt_key_size_req", "lmp_start_encrpt_req",
    "lmp_stop_encrpt_req", "lmp_switch_req", "lmp_hold", "lmp_hold_req", "lmp_sniff",
    "lmp_sniff_req", "lmp_unsniff_req", "lmp_park_req", "lmp_park", "lmp_set_brdcst_scan_window",
    "lmp_modify_beacon", "lmp_unpark_bd_addr_req", "lmp_unpark_pm_addr_req",
    "lmp_incr_power_req", "lmp_decr_power_req", "lmp_max_power", "lmp_min_power",
    "lmp_auto_rate", "lmp_preferred_rate", "lmp_version_req", "lmp_version_res",
    "lmp_features_req", "lmp_features_res", "lmp_qos", "lmp_qos_req", "lmp_sco_link_req",
    "lmp_remove_sco_link_req", "lmp_max_slots", "lmp_max_slots_req", "lmp_timing_accuracy_req",
    "lmp_timing_accuracy_res", "lmp_setup_complete", "lmp_use_permanent_key",
    "lmp_host_connection_req", "lmp_slot_offset", "lmp_page_mode_req", "lmp_page_scan_mode_req",
    "lmp_supervision_timeout", "lmp_test_activate", "lmp_test_control",
    "lmp_encryp_key_size_msk_req", "lmp_encryp_key_size_mask_res", "lmp_set_afh",
    "lmp_encapsulated_header", "lmp_encapsulated_payload", "lmp_simple_pairing_confirm",
    "lmp_simple_pairing_number", "lmp_dhkey_check", "lmp_llr_reconn_cfg_req",
    "lmp_llr_reconn_cfg_res", "lmp_llr_suspend_req", "lmp_llr_suspend_res",
};

static const char *const diag_disp_lmp_msg_esc4[] = {
    "esc 4 ??", "lmp_accept_ext", "lmp_not_accepted_ext", "lmp_feature_req_ext",
    "lmp_feature_res_ext", "esc 4 ??", "esc 4 ??", "esc 4 ??", "esc 4 ??", "esc 4 ??", "esc 4 ??",
    "lmp_packet_type_table_req", "lmp_esco_link_req", "lmp_remove_sco_link_req",
    "lmp_absense_notify", "lmp_max_absense", "lmp_channel_classification_req",
    "lmp_channel_classification", "lmp_alias_address", "lmp_active_address", "lmp_fixed_address",
    "lmp_sniff_subrating_req", "lmp_sniff_subrating_res", "lmp_pause_encryption_key",
    "lmp_resume_encryption_key", "lmp_io_capability_req", "lmp_io_capability_res",
    "lmp_numeric_comparison_failed", "lmp_pass_key_entry_failed", "lmp_oob_failed",
    "lmp_keypress_notification", "lmp_power_control_req", "lmp_power_control_res",
};

// Indexed by the byte after opcode 0, from 0 to 5. The cases in diag_disp_vorp_lmp_params use the
// same numbers.
static const char *const diag_disp_lmp_msg_vorp[] = {
    "lmp_vorp_features_req", "lmp_vorp_features_res", "lmp_vorp_not_accepted",
    "lmp_vorp_bfc_suspend", "lmp_vorp_bfc_resume", "lmp_vorp_accepted",
};

// Indexed by the LE control opcode, from 0 to 25. The code lists in diag_parse_ble_pdu rely on the
// same numbering.
static const char *const diag_ble_msg[] = {
    "LL_CONNECTION_UPDATE_REQ", "LL_CHANNEL_MAP_REQ", "LL_TERMINATE_IND", "LL_ENC_REQ",
    "LL_ENC_RSP", "LL_START_ENC_REQ", "LL_START_ENC_RSP", "LL_UNKNOWN_RSP", "LL_FEATURE_REQ",
    "LL_FEATURE_RSP", "LL_PAUSE_ENC_REQ", "LL_PAUSE_ENC_RSP", "LL_VERSION_IND", "LL_REJECT_IND",
    "LL_SLAVE_FEATURE_REQ", "LL_CCONNECTION_PARAM_REQ", "LL_CCONNECTION_PARAM_RSP",
    "LL_REJECT_IND_EXT", "LL_PING_REQ", "LL_PING_RSP", "LL_LENGTH_REQ", "LL_LENGTH_RSP",
    "LL_PHY_REQ", "LL_PHY_RSP", "LL_PHY_UPDATE_IND", "LL_MIN_USED_CHANNELS_IND",
};

/* The named entries of the 64 reason codes; the others are "??". */
static const struct {
  // The code is stored beside its name because the numbering has gaps, such as 1 to 4 and 7 to 9.
  // The table is searched by value and never indexed by the code.
  UINT8 code;
  const char *name;
} lmp_reason_names[] = {
    {0, "No Reason"},
    {5, "Authentication Failure"},
    {6, "Key Missing"},
    {10, "Max SCO connections"},
    {12, "Command Disallowed"},
    {13, "Host Rejected - No Resources"},
    {14, "Host Rejected - Insufficient Security"},
    {15, "Host Rejected - Personal Device"},
    {16, "Host Timeout"},
    {19, "Remote Terminated - user ended connection"},
    {20, "Remote Terminated - low resources"},
    {21, "Remote Terminated - about to power off"},
    {22, "Connection Terminated by local host"},
    {23, "Repeated Attempts at Pairing too soon"},
    {24, "Pairing Not Allowed"},
    {25, "Unknown LMP PDU"},
    {26, "Unsupported LMP Feature"},
    {27, "SCO Offset Rejected"},
    {28, "SCO Interval Rejected"},
    {29, "SCO Air Mode Rejected"},
    {30, "Invalid LMP Parameters"},
    {31, "Unspecified Error"},
    {32, "Unsupported parameter value"},
    {33, "Switch not allowed"},
    {35, "Transaction Collision"},
    {36, "PDU not allowed"},
    {37, "Encryption Mode Not Acceptable"},
    {38, "Link Key Cannot be Changed"},
    {39, "Requested QoS Not supported"},
    {40, "Instant Passed"},
    {41, "Pairing with UnitKey not supported"},
    {42, "Different Transaction Collision"},
    {44, "QoS Unacceptable Param"},
    {45, "QoS Rejected"},
    {46, "Channel Classification Not supported"},
    {47, "Insufficient Security"},
    {48, "Parameter out of mandatory range"},
    {50, "Role Switch Pending"},
    {52, "Reserved Slot Violation"},
    {55, "Secure Simple Pairing Not supported by Host"},
    {56, "Host Busy - Pairing"},
};
#define DIAG_REASON_LAST 63

static const char *lmp_reason_descr(UINT8 code) {
  if (code > DIAG_REASON_LAST)
    return "?? Unknown ??";
  for (size_t i = 0; i < sizeof(lmp_reason_names) / sizeof(lmp_reason_names[0]); i++)
    if (lmp_reason_names[i].code == code)
      return lmp_reason_names[i].name;
  return "??";
}

/* ---------------------------------------------------------------------------------------
 * Field lines.
 */
enum {
  DF_U8,      /* "%s : %u (0x%02x)" */
  DF_U16,     /* little-endian, "%s : %u (0x%04x)" */
  DF_U32,     /* little-endian, "%s : %u (0x%08x)" */
  DF_DUMP,    /* n bytes dumped under the label */
  DF_KEY,     /* n bytes of key: the label and a mask */
  DF_REASON,  /* "Reason : 0x%02x (%s)" */
  DF_OPCODE,  /* "Op_Code:  %d (%s)" with the LMP name */
  DF_OPCODE4, /* the same with the escape-4 name */
  DF_ADDR,    /* six bytes in wire order */
  DF_SKIP,    /* n bytes not shown */
};
// One step of a layout. The n byte count matters only to DF_DUMP, DF_KEY and DF_SKIP; the other
// kinds have a fixed width and carry 0. The label may be NULL only for the kinds that print fixed
// text or nothing: DF_REASON, DF_OPCODE, DF_OPCODE4 and DF_SKIP.
typedef struct {
  UINT8 kind;
  UINT8 n;
  const char *label;
} tDIAG_FIELD;

// Dumps what the packet still holds of an n-byte field. With 14 bytes wanted and 9 left, 9 are
// dumped; with none left, not even the label appears.
static void diag_dump(tHCID *c, const char *label, UINT32 n) {
  UINT32 have = hcid_left(c);
  if (have > n)
    have = n;
  if (have != 0)
    hcid_dump_at(c, c->pos, have, label, DIAG_TRACE_LINE);
  // The cursor moves by the full field width and not by the bytes dumped, so the fields after it
  // keep their place in the layout.
  c->pos += n;
}

// Prints one field at the cursor and steps over it. Kinds that return inside the switch are done
// there; DF_REASON, DF_OPCODE and DF_OPCODE4 drop out of it to the shared one-byte read below. A
// new kind needs its own case, or it would be printed as an escape-4 opcode.
static void diag_field(tHCID *c, const tDIAG_FIELD *f) {
  switch (f->kind) {
    case DF_U8:
      hcid_u8(c, f->label);
      return;
    case DF_U16:
      hcid_u16(c, f->label);
      return;
    case DF_U32: {
      // Whether four bytes remain has to be asked before the read, because the read uses up the
      // very bytes the question is about. The value is printed only when all four were there.
      BOOLEAN there = hcid_has(c, 4);
      UINT32 v = hcid_get32(c);
      if (there)
        LogMsg(DIAG_TRACE_LINE, "%s : %u (0x%08x)", f->label, v, v);
      return;
    }
    case DF_DUMP:
      diag_dump(c, f->label, f->n);
      return;
    case DF_KEY:
      hcid_key(c, f->label, f->n);
      return;
    case DF_SKIP:
      c->pos += f->n;
      return;
    case DF_ADDR:
      if (hcid_has(c, BD_ADDR_LEN)) {
        // The bytes are printed in packet order, first byte first. The LE header line in
        // diag_disp_ble prints its address the other way round, so the two do not compare
        // character by character.
        const UINT8 *p = c->pkt + c->pos;
        LogMsg(DIAG_TRACE_LINE, "%s : %02x %02x %02x %02x %02x %02x", f->label, p[0], p[1], p[2],
               p[3], p[4], p[5]);
      }
      // The step is taken even when the address was cut short. Staying put would let a following
      // one-byte field print a piece of the address as its own value.
      c->pos += BD_ADDR_LEN;
      return;
  }
  // Reached only by the three one-byte kinds that need a name lookup. As with DF_U32, presence is
  // tested before the read, and a missing byte prints nothing.
  BOOLEAN there = hcid_has(c, 1);
  UINT8 v = hcid_get8(c);
  if (!there)
    return;
  // Each name lookup is bounded before its table is indexed. In an answered plain opcode, 0 and
  // anything above 69 print as unknown: 0 and 127 are prefixes whose real opcode is in a further
  // byte.
  if (f->kind == DF_REASON)
    LogMsg(DIAG_TRACE_LINE, "Reason : 0x%02x (%s)", v, lmp_reason_descr(v));
  else if (f->kind == DF_OPCODE)
    LogMsg(DIAG_TRACE_LINE, "Op_Code:  %d (%s)", v,
           v >= 1 && v <= DIAG_LMP_LAST ? diag_disp_lmp_msg[v] : "?? Unknown ??");
  else
    LogMsg(DIAG_TRACE_LINE, "Op_Code:  %d (%s)", v,
           v <= DIAG_ESC4_LAST ? diag_disp_lmp_msg_esc4[v] : "?? Unknown ??");
}

// Runs a layout in array order, each field starting where the one before it ended. A layout must
// therefore list its fields in packet order and use DF_SKIP for any byte it does not show.
static void diag_fields(tHCID *c, const tDIAG_FIELD *f, size_t n) {
  for (size_t i = 0; i < n; i++)
    diag_field(c, &f[i]);
}

// Ties a group of opcodes to one field array, so PDUs with the same parameters share a layout. It
// holds pointers only; the arrays behind them are static and outlive any lookup.
typedef struct {
  const UINT8 *codes; /* the opcodes that share the layout, 0xFF-terminated */
  const tDIAG_FIELD *fields;
  UINT8 n_fields;
} tDIAG_LAYOUT;
// Works on real arrays only. Given a pointer it would still compile and yield a wrong count, which
// is why the layouts are built from named arrays.
#define DIAG_N(a) (sizeof(a) / sizeof((a)[0]))
// The field count is narrowed to UINT8, so a layout can have at most 255 fields. The longest LMP
// one, lf_park, has 14.
#define DIAG_LAYOUT(codes, f) {codes, f, (UINT8)DIAG_N(f)}

// Linear search; the first layout that lists the code wins, so a code belongs in one list only.
// 0xFF ends each list and can never be matched itself. That costs nothing here: LMP opcodes stop
// at 127 and LE opcodes are checked against 25 before the search.
static const tDIAG_LAYOUT *diag_find(const tDIAG_LAYOUT *t, size_t n, UINT8 code) {
  for (size_t i = 0; i < n; i++)
    for (const UINT8 *p = t[i].codes; *p != 0xFF; p++)
      if (*p == code)
        return &t[i];
  // Not an error: the callers take NULL to mean that the PDU has no parameters to show and leave
  // it at its header line.
  return NULL;
}

/* ---------------------------------------------------------------------------------------
 * LMP parameters.
 */
static const tDIAG_FIELD lf_offset[] = {{DF_U8, 0, "Offset"}};
// Offset, length and a fragment of up to 14 bytes, 16 in all. The length byte is printed but does
// not limit the dump, which always covers the fixed field.
static const tDIAG_FIELD lf_name_res[] = {
    {DF_U8, 0, "Offset"}, {DF_U8, 0, "Length"}, {DF_DUMP, 14, "Fragment"}};
static const tDIAG_FIELD lf_opcode[] = {{DF_OPCODE, 0, NULL}};
static const tDIAG_FIELD lf_not_acc[] = {{DF_OPCODE, 0, NULL}, {DF_REASON, 0, NULL}};
static const tDIAG_FIELD lf_clk[] = {{DF_U16, 0, "Clock Offset"}};
static const tDIAG_FIELD lf_reason[] = {{DF_REASON, 0, NULL}};
static const tDIAG_FIELD lf_rand[] = {{DF_DUMP, 16, "Random Number"}};
static const tDIAG_FIELD lf_key[] = {{DF_KEY, 16, "Key"}};
static const tDIAG_FIELD lf_sres[] = {{DF_DUMP, 4, "Authentication Response"}};
static const tDIAG_FIELD lf_mode[] = {{DF_U8, 0, "Mode (0 = none, 1 = p2p, 2 = p2mp)"}};
static const tDIAG_FIELD lf_key_size[] = {{DF_U8, 0, "Key Size"}};
// For PDUs whose parameters are not broken down: a raw look at up to six bytes, which may lie
// beyond the end of the PDU proper. The label warns the reader of that.
static const tDIAG_FIELD lf_next6[] = {{DF_DUMP, 6, "Next 6 bytes (if applicable)"}};
static const tDIAG_FIELD lf_switch[] = {{DF_U32, 0, "Switch Instant"}};
static const tDIAG_FIELD lf_hold[] = {{DF_U16, 0, "Hold Time (in slots)"}};
static const tDIAG_FIELD lf_sniff[] = {{DF_U8, 0, "Timing control flags"},
                                       {DF_U16, 0, "D(sniff)"},
                                       {DF_U16, 0, "T(sniff)"},
                                       {DF_U16, 0, "Sniff attempt"},
                                       {DF_U16, 0, "Sniff timeout"}};
// Fourteen fields in 16 bytes: twelve single bytes and the two 16-bit values D(b) and T(b).
// lf_beacon is the same sequence without the four fields from PM_Addr to D(Bsleep), so a change to
// the common fields concerns both.
static const tDIAG_FIELD lf_park[] = {
    {DF_U8, 0, "Timing control flags"}, {DF_U16, 0, "D(b)"},         {DF_U16, 0, "T(b)"},
    {DF_U8, 0, "N(b)"},                 {DF_U8, 0, "Delta(b)"},       {DF_U8, 0, "PM_Addr"},
    {DF_U8, 0, "AR_Addr"},              {DF_U8, 0, "N(Bsleep)"},      {DF_U8, 0, "D(Bsleep)"},
    {DF_U8, 0, "D(access)"},            {DF_U8, 0, "T(access)"},      {DF_U8, 0, "N(acc_slots)"},
    {DF_U8, 0, "N(poll)"},              {DF_U8, 0, "M(access)"}};
static const tDIAG_FIELD lf_scan_window[] = {
    {DF_U8, 0, "Timing control flags"}, {DF_U16, 0, "D(b)"}, {DF_U16, 0, "Window (slots)"}};
static const tDIAG_FIELD lf_beacon[] = {
    {DF_U8, 0, "Timing control flags"}, {DF_U16, 0, "D(b)"},      {DF_U16, 0, "T(b)"},
    {DF_U8, 0, "N(b)"},                 {DF_U8, 0, "Delta(b)"},    {DF_U8, 0, "D(access)"},
    {DF_U8, 0, "T(access)"},            {DF_U8, 0, "N(acc_slots)"}, {DF_U8, 0, "N(poll)"},
    {DF_U8, 0, "M(access)"}};
static const tDIAG_FIELD lf_power[] = {{DF_U8, 0, "Power Unit"}};
static const tDIAG_FIELD lf_rate[] = {{DF_U8, 0, "Rate (0 = medium, 1 = high)"}};
static const tDIAG_FIELD lf_version[] = {
    {DF_U8, 0, "VersNr   "}, {DF_U16, 0, "CompID   "}, {DF_U16, 0, "SubVersNr"}};
static const tDIAG_FIELD lf_qos[] = {{DF_U16, 0, "Poll interval"}, {DF_U8, 0, "N(bc)"}};
static const tDIAG_FIELD lf_sco[] = {{DF_U8, 0, "SCO handle"},
                                     {DF_U8, 0, "Timing control flags"},
                                     {DF_U8, 0, "D(sco)"},
                                     {DF_U8, 0, "T(sco)"},
                                     {DF_U8, 0, "SCO pkt (0 = HV1, 1 = HV2, 2 = HV3, 3 = DV"},
                                     {DF_U8, 0, "Air mode (0 = u-law, 1 - A-law, 2 = CVSD)"}};
static const tDIAG_FIELD lf_remove_sco[] = {{DF_U8, 0, "SCO handle"}, {DF_REASON, 0, NULL}};
static const tDIAG_FIELD lf_slots[] = {{DF_U8, 0, "Max Slots"}};
static const tDIAG_FIELD lf_accuracy[] = {{DF_U8, 0, "Drift "}, {DF_U8, 0, "Jitter"}};
static const tDIAG_FIELD lf_slot_offset[] = {{DF_U16, 0, "Slot offset"}, {DF_ADDR, 0, "BD Addr"}};
static const tDIAG_FIELD lf_paging[] = {
    {DF_U8, 0, "Paging scheme (0 = mandatory, 1 = optional)"},
    {DF_U8, 0, "Paging scheme settings (0 = R0, 1 = R1, 2 = R2)"}};
static const tDIAG_FIELD lf_supervision[] = {{DF_U16, 0, "Timeout (slots)"}};
static const tDIAG_FIELD lf_key_mask[] = {{DF_U16, 0, "Key size mask"}};
// The instant is dumped as four raw bytes in packet order, unlike the switch instant, which is
// read as a little-endian number.
static const tDIAG_FIELD lf_afh[] = {
    {DF_DUMP, 4, "AFH Instant"}, {DF_U8, 0, "AFH Mode"}, {DF_DUMP, 10, "Channel Map"}};
static const tDIAG_FIELD lf_encap[] = {{DF_DUMP, 16, "Encap Data"}};
static const tDIAG_FIELD lf_commit[] = {{DF_DUMP, 16, "Commitment Val"}};
static const tDIAG_FIELD lf_nonce[] = {{DF_DUMP, 16, "Nonce Val"}};

// Each lc_ list goes with the lf_ layout of the same suffix. The 0xFF at the end is essential,
// since diag_find has no length and would run on into other memory without it. Opcodes 29, 30, 39,
// 40 and 61 are absent because diag_disp_lmp_params handles them before it searches.
static const UINT8 lc_offset[] = {1, 0xFF}, lc_name_res[] = {2, 0xFF}, lc_opcode[] = {3, 0xFF},
                   lc_not_acc[] = {4, 0xFF}, lc_clk[] = {6, 0xFF}, lc_reason[] = {7, 0xFF},
                   lc_rand[] = {8, 9, 11, 17, 0xFF}, lc_key[] = {10, 13, 14, 0xFF},
                   lc_sres[] = {12, 0xFF}, lc_mode[] = {15, 0xFF}, lc_key_size[] = {16, 0xFF},
                   lc_next6[] = {18, 56, 57, 65, 66, 67, 68, 69, 0xFF}, lc_switch[] = {19, 0xFF},
                   lc_hold[] = {20, 21, 0xFF}, lc_sniff[] = {22, 23, 0xFF}, lc_park[] = {26, 0xFF},
                   lc_scan_window[] = {27, 0xFF}, lc_beacon[] = {28, 0xFF},
                   lc_power[] = {31, 32, 0xFF}, lc_rate[] = {36, 0xFF},
                   lc_version[] = {37, 38, 0xFF}, lc_qos[] = {41, 42, 0xFF}, lc_sco[] = {43, 0xFF},
                   lc_remove_sco[] = {44, 0xFF}, lc_slots[] = {45, 46, 0xFF},
                   lc_accuracy[] = {48, 0xFF}, lc_slot_offset[] = {52, 0xFF},
                   lc_paging[] = {53, 54, 0xFF}, lc_supervision[] = {55, 0xFF},
                   lc_key_mask[] = {59, 0xFF}, lc_afh[] = {60, 0xFF}, lc_encap[] = {62, 0xFF},
                   lc_commit[] = {63, 0xFF}, lc_nonce[] = {64, 0xFF};

// Opcodes in no list, such as 24 (lmp_unsniff_req) or 49 (lmp_setup_complete), print only their
// header line. To give one parameters, add it to an lc_ list or add a new pair here.
static const tDIAG_LAYOUT diag_lmp_layouts[] = {
    DIAG_LAYOUT(lc_offset, lf_offset),         DIAG_LAYOUT(lc_name_res, lf_name_res),
    DIAG_LAYOUT(lc_opcode, lf_opcode),         DIAG_LAYOUT(lc_not_acc, lf_not_acc),
    DIAG_LAYOUT(lc_clk, lf_clk),               DIAG_LAYOUT(lc_reason, lf_reason),
    DIAG_LAYOUT(lc_rand, lf_rand),             DIAG_LAYOUT(lc_key, lf_key),
    DIAG_LAYOUT(lc_sres, lf_sres),             DIAG_LAYOUT(lc_mode, lf_mode),
    DIAG_LAYOUT(lc_key_size, lf_key_size),     DIAG_LAYOUT(lc_next6, lf_next6),
    DIAG_LAYOUT(lc_switch, lf_switch),         DIAG_LAYOUT(lc_hold, lf_hold),
    DIAG_LAYOUT(lc_sniff, lf_sniff),           DIAG_LAYOUT(lc_park, lf_park),
    DIAG_LAYOUT(lc_scan_window, lf_scan_window), DIAG_LAYOUT(lc_beacon, lf_beacon),
    DIAG_LAYOUT(lc_power, lf_power),           DIAG_LAYOUT(lc_rate, lf_rate),
    DIAG_LAYOUT(lc_version, lf_version),       DIAG_LAYOUT(lc_qos, lf_qos),
    DIAG_LAYOUT(lc_sco, lf_sco),               DIAG_LAYOUT(lc_remove_sco, lf_remove_sco),
    DIAG_LAYOUT(lc_slots, lf_slots),           DIAG_LAYOUT(lc_accuracy, lf_accuracy),
    DIAG_LAYOUT(lc_slot_offset, lf_slot_offset), DIAG_LAYOUT(lc_paging, lf_paging),
    DIAG_LAYOUT(lc_supervision, lf_supervision), DIAG_LAYOUT(lc_key_mask, lf_key_mask),
    DIAG_LAYOUT(lc_afh, lf_afh),               DIAG_LAYOUT(lc_encap, lf_encap),
    DIAG_LAYOUT(lc_commit, lf_commit),         DIAG_LAYOUT(lc_nonce, lf_nonce),
};

#define DIAG_FEATURE_PREFIX "         : "

/* LMP feature page 0, its first three bytes. */
static void diag_disp_features(tHCID *c) {
  // Indexed by byte, then by bit from the lowest up. A first byte of 0x05 has bits 0 and 2 set and
  // prints "3-slot packets" and "encryption". The NULL entries are bits 3 to 7 of the third byte:
  // they show in the hex line but get no name.
  static const char *const names[3][8] = {
      {"3-slot packets", "5-slot packets", "encryption", "slot offset", "timing accuracy",
       "switch", "hold mode", "sniff mode"},
      {"park mode", "RSSI", "channel quality driven data rate", "SCO link", "HV2 packets",
       "HV3 packets", "u-law log", "A-law log"},
      {"CVSD", "paging scheme", "power control", NULL, NULL, NULL, NULL, NULL},
  };
  // All or nothing: with fewer than three bytes left neither the hex line nor a feature is
  // printed, so p[0] to p[2] are always within the packet.
  if (!hcid_has(c, 3))
    return;
  const UINT8 *p = c->pkt + c->pos;
  LogMsg(DIAG_TRACE_LINE, "Features : 0x%02x, 0x%02x, 0x%02x", p[0], p[1], p[2]);
  for (int o = 0; o < 3; o++)
    for (int b = 0; b < 8; b++)
      if ((p[o] & (1 << b)) && names[o][b] != NULL)
        LogMsg(DIAG_TRACE_LINE, "%s%s", DIAG_FEATURE_PREFIX, names[o][b]);
  c->pos += 3;
}

/* The two unpark requests: D(b) only when the flags' bit 0 is clear, the second address (or
 * PM address) only when the first AM address byte's bits 1 to 3 are not all clear. */
static void diag_disp_unpark(tHCID *c, BOOLEAN by_bd_addr) {
  static const tDIAG_FIELD flags = {DF_U8, 0, "Timing control flags"};
  static const tDIAG_FIELD db = {DF_U16, 0, "D(b)"};
  static const tDIAG_FIELD am = {DF_U8, 0, "Am_Addr1"};
  static const tDIAG_FIELD addr1 = {DF_ADDR, 0, "BD Addr1"}, addr2 = {DF_ADDR, 0, "BD Addr2"};
  static const tDIAG_FIELD pm1 = {DF_U8, 0, "PM_Addr1"}, pm2 = {DF_U8, 0, "PM_Addr2"};
  // The flags are peeked at without moving the cursor, because diag_field prints and consumes the
  // byte without returning it. A missing byte counts as 0.
  UINT8 f = hcid_has(c, 1) ? c->pkt[c->pos] : 0;
  diag_field(c, &flags);
  if ((f & 0x01) == 0)
    diag_field(c, &db);
  // Peeked at only after the optional D(b) has been stepped over. With flags 0x00 this is the
  // fourth parameter byte, with flags 0x01 the second.
  UINT8 a = hcid_has(c, 1) ? c->pkt[c->pos] : 0;
  diag_field(c, &am);
  diag_field(c, by_bd_addr ? &addr1 : &pm1);
  if ((a & 0x0E) != 0)
    diag_field(c, by_bd_addr ? &addr2 : &pm2);
}

// Parameters of a plain LMP PDU, with the cursor just past the opcode byte. The switch takes the
// PDUs a flat field list cannot express: optional fields, feature bits and several values on one
// line. All others go through the layout table.
static void diag_disp_lmp_params(tHCID *c, UINT8 opcode) {
  switch (opcode) {
    case 29:
    case 30:
      diag_disp_unpark(c, opcode == 29);
      return;
    case 39:
    case 40:
      diag_disp_features(c);
      return;
    case 61:
      if (hcid_has(c, 3))
        LogMsg(DIAG_TRACE_LINE, "Major Type: 0x%02x, Minor Type: 0x%02x, Encap Payload Len: 0x%02x",
               c->pkt[c->pos], c->pkt[c->pos + 1], c->pkt[c->pos + 2]);
      return;
  }
  const tDIAG_LAYOUT *l = diag_find(diag_lmp_layouts, DIAG_N(diag_lmp_layouts), opcode);
  if (l != NULL)
    diag_fields(c, l->fields, l->n_fields);
}

// Parameters of an escape-4 PDU, with the cursor just past the extended opcode. The caller has
// already limited ext to 32.
static void diag_disp_esc4_lmp_params(tHCID *c, UINT8 ext) {
  /* The answered PDU's escape opcode, then its extended opcode (named), then the reason. */
  static const tDIAG_FIELD accept[] = {{DF_SKIP, 1, NULL}, {DF_OPCODE4, 0, NULL}};
  static const tDIAG_FIELD not_acc[] = {
      {DF_SKIP, 1, NULL}, {DF_OPCODE4, 0, NULL}, {DF_REASON, 0, NULL}};
  static const tDIAG_FIELD pkt_table[] = {{DF_U8, 0, "Pkt Type Table"}};
  static const tDIAG_FIELD classification[] = {{DF_DUMP, 10, "Classification"}};
  static const tDIAG_FIELD notif[] = {{DF_U8, 0, "Notif Type"}};
  static const tDIAG_FIELD next6[] = {{DF_DUMP, 6, "Next 6 bytes (if applicable)"}};
  static const tDIAG_FIELD ext_features[] = {{DF_DUMP, 8, "Ext features"}};
  static const tDIAG_FIELD ssr_instant[] = {{DF_DUMP, 4, "SSR Instant"}};
  // Stays at the first parameter byte while the cursor moves on. The direct p[] reads below are
  // valid only after hcid_has has vouched for that many bytes from the same starting point.
  const UINT8 *p = c->pkt + c->pos;
  switch (ext) {
    case 1:
      diag_fields(c, accept, DIAG_N(accept));
      return;
    case 2:
      diag_fields(c, not_acc, DIAG_N(not_acc));
      return;
    case 3:
    case 4:
      if (hcid_has(c, 2))
        LogMsg(DIAG_TRACE_LINE, "Features page: 0x%02x, Max supported page: 0x%02x", p[0], p[1]);
      // Stepped over whether or not the two bytes were printed, so the eight feature bytes start
      // at the third parameter byte.
      c->pos += 2;
      diag_fields(c, ext_features, DIAG_N(ext_features));
      return;
    case 11:
      diag_fields(c, pkt_table, DIAG_N(pkt_table));
      return;
    case 12:
      // The cursor is not moved in this case, so the three tests count from the first parameter
      // byte: 8 bytes give the basic lines, 12 add the packet lengths and 14 add air mode and
      // negotiation state. A shorter PDU loses only its later lines.
      if (!hcid_has(c, 8))
        return;
      LogMsg(DIAG_TRACE_LINE, "Handle: 0x%02x, LT_Addr: 0x%02x, Timing Ctrl Flags : 0x%02x", p[0],
             p[1], p[2]);
      LogMsg(DIAG_TRACE_LINE, "Desco: 0x%02x, Tesco: 0x%02x, Wesco: 0x%02x", p[3], p[4], p[5]);
      LogMsg(DIAG_TRACE_LINE, "M->S Pkt Type: 0x%02x, S->M Pkt Type: 0x%02x", p[6], p[7]);
      // The lengths are little-endian: p[8] = 0x3C and p[9] = 0x00 print as 0x003C.
      if (hcid_has(c, 12))
        LogMsg(DIAG_TRACE_LINE, "M->S Pkt Len: 0x%04x, S->M Pkt Len: 0x%04x", p[8] | (p[9] << 8),
               p[10] | (p[11] << 8));
      if (hcid_has(c, 14))
        LogMsg(DIAG_TRACE_LINE, "Air Mode: 0x%02x, Neg. state: 0x%02x", p[12], p[13]);
      return;
    case 13:
      if (hcid_has(c, 2))
        LogMsg(DIAG_TRACE_LINE, "Handle: 0x%02x, Error Code: 0x%02x", p[0], p[1]);
      return;
    case 16:
      if (hcid_has(c, 5)) {
        LogMsg(DIAG_TRACE_LINE, "AFH Report Mode: 0x%02x", p[0]);
        LogMsg(DIAG_TRACE_LINE, "AFH Min Interval: 0x%04x, AFH Max Interval: 0x%04x",
               p[1] | (p[2] << 8), p[3] | (p[4] << 8));
      }
      return;
    case 17:
      diag_fields(c, classification, DIAG_N(classification));
      return;
    case 21:
    case 22:
      if (hcid_has(c, 3))
        LogMsg(DIAG_TRACE_LINE, "Max Sniff Subrate: 0x%02x, Min Sniff timeout: 0x%04x", p[0],
               p[1] | (p[2] << 8));
      // One subrate byte and a two-byte timeout; the four-byte instant begins after them.
      c->pos += 3;
      diag_fields(c, ssr_instant, DIAG_N(ssr_instant));
      return;
    // These PDUs are listed so that they print no parameters. Without the cases they would fall to
    // the default and show six unrelated bytes.
    case 23:
    case 24:
    case 27:
    case 28:
    case 29:
      return;
    case 25:
    case 26:
      if (hcid_has(c, 3))
        LogMsg(DIAG_TRACE_LINE, "IO Cap : 0x%02x, OOB Auth Data: 0x%02x, Auth Req : 0x%02x", p[0],
               p[1], p[2]);
      return;
    case 30:
      diag_fields(c, notif, DIAG_N(notif));
      return;
    default:
      diag_fields(c, next6, DIAG_N(next6));
      return;
  }
}

// Parameters of the maker's extension, with the cursor just past the extended opcode. The caller
// lets only ext 0 to 5 through.
static void diag_disp_vorp_lmp_params(tHCID *c, UINT8 ext) {
  static const tDIAG_FIELD rejected[] = {{DF_U8, 0, "Rejected VORP opcode"},
                                         {DF_U8, 0, "Reject reason"}};
  static const tDIAG_FIELD method[] = {{DF_U8, 0, "Reconnect method"}};
  static const tDIAG_FIELD state[] = {{DF_U8, 0, "Link/Stack state"}, {DF_U8, 0, "BDADDR cksum"}};
  static const tDIAG_FIELD accepted[] = {{DF_U8, 0, "Accepted VORP opcode"}};
  static const tDIAG_FIELD unknown[] = {{DF_DUMP, 10, "Unknown VORP opcode"}};
  /* Bit 2 has no feature. */
  static const char *const features[] = {"LE reconnection", "TBFC reconnection", NULL,
                                         "Feature bit 3",   "Negotiation suspend",
                                         "Master suspend",  "Bidirectional BFC"};
  switch (ext) {
    case 0:
    case 1: {
      BOOLEAN there = hcid_has(c, 1);
      // Read ahead of hcid_u8, which prints the byte and moves past it, so that the bits can still
      // be tested below.
      UINT8 v = there ? c->pkt[c->pos] : 0;
      hcid_u8(c, "Features");
      if (!there)
        return;
      // Unlike the LMP feature page, clear bits are printed too. A value of 0x11 reports LE
      // reconnection and negotiation suspend as supported and the other four named features as
      // not. Bit 7 lies beyond the table and appears only in the value line.
      for (int b = 0; b < (int)DIAG_N(features); b++)
        if (features[b] != NULL)
          LogMsg(DIAG_TRACE_LINE, "%s%s%s", DIAG_FEATURE_PREFIX, features[b],
                 (v & (1 << b)) ? " supported" : " NOT supported");
      return;
    }
    case 2:
      diag_fields(c, rejected, DIAG_N(rejected));
      return;
    case 3:
      diag_fields(c, method, DIAG_N(method));
      return;
    case 4:
      diag_fields(c, state, DIAG_N(state));
      return;
    case 5:
      diag_fields(c, accepted, DIAG_N(accepted));
      return;
    default:
      diag_fields(c, unknown, DIAG_N(unknown));
      return;
  }
}

/* An LMP PDU of packet id 0 (sent) or 1 (received). */
static void diag_disp_lmp(tHCID *c, BOOLEAN is_rx) {
  // Byte 0 is the packet id. Clock and address part follow as four bytes each, at 1 and 5, most
  // significant byte first, unlike the little-endian PDU fields: 00 01 02 03 gives 0x00010203.
  c->pos = 1;
  UINT32 clock = 0, addr = 0;
  for (int i = 0; i < 4; i++)
    clock = (clock << 8) | hcid_get8(c);
  for (int i = 0; i < 4; i++)
    addr = (addr << 8) | hcid_get8(c);
  UINT8 lt_ch = 0;
  // The header length depends on direction. A received packet has lt_ch at byte 11 and its PDU at
  // 13; a sent one has its PDU at 10. The cursor is set outright because the bytes between are not
  // shown.
  if (is_rx) {
    c->pos = 11;
    lt_ch = hcid_get8(c);
    c->pos = 13;
  } else {
    c->pos = 10;
  }
  // This test comes before anything is printed, so a packet that ends inside its header gives one
  // error line and no half-filled message. A received packet needs at least 14 bytes to pass, a
  // sent one 11.
  if (!hcid_has(c, 1)) {
    LogMsg(DIAG_TRACE_ERROR, "DispLMDiagEvent error packet too short (%d bytes)", c->avail);
    return;
  }
  UINT8 op_byte = hcid_get8(c);
  // The opcode byte carries two things: bit 0 tells which side began the transaction, the upper
  // seven bits are the opcode. For example, 0x4F is opcode 39, lmp_features_req, with "Slave" as
  // the transaction.
  UINT8 opcode = op_byte >> 1;
  // The number for the header line. It becomes the extended opcode once that is known to be in
  // range; on an error it stays the plain opcode, so an out-of-range extension is still shown
  // under its 0 or 127.
  UINT8 shown = opcode;
  const char *name = NULL;
  int kind; /* 0 plain, 1 maker's extension, 2 escape 4 */
  UINT8 ext = 0;
  BOOLEAN error = FALSE;
  if (opcode == DIAG_LMP_VORP || opcode == DIAG_LMP_ESC4) {
    kind = opcode == DIAG_LMP_VORP ? 1 : 2;
    // These two opcodes are only prefixes, and the next byte says which PDU it is. Without that
    // byte there is nothing to name, so decoding ends here.
    BOOLEAN there = hcid_has(c, 1);
    ext = hcid_get8(c);
    if (!there) {
      LogMsg(DIAG_TRACE_ERROR, "DispLMDiagEvent error packet too short (%d bytes)", c->avail);
      return;
    }
    // The range checks must come before the name lookup below, since ext comes straight from the
    // packet and can be up to 255. Each prefix has its own table and limit.
    if (kind == 1 && ext > DIAG_VORP_LAST) {
      LogMsg(DIAG_TRACE_ERROR, "diag_disp_log_lmp_tx DIAG error lmp_pdu vorp out of range %d", ext);
      name = "error no name";
      error = TRUE;
    } else if (kind == 2 && ext > DIAG_ESC4_LAST) {
      LogMsg(DIAG_TRACE_ERROR, "diag_disp_log_lmp_tx DIAG error lmp_pdu esc4 out of range %d", ext);
      name = "error no name for esc 4";
      error = TRUE;
    } else {
      // Opcode byte 0xFE followed by 12 arrives here as escape 4 with ext 12, and the header line
      // shows 0xc, lmp_esco_link_req.
      shown = ext;
      name = kind == 1 ? diag_disp_lmp_msg_vorp[ext] : diag_disp_lmp_msg_esc4[ext];
    }
  } else if (opcode <= DIAG_LMP_LAST) {
    kind = 0;
    name = diag_disp_lmp_msg[opcode];
  } else if (opcode < DIAG_LMP_ESC1) {
    LogMsg(DIAG_TRACE_ERROR, "diag_disp_log_lmp_tx DIAG error lmp_pdu out of range %d", opcode);
    name = "error no name for esc 1 2 or 3";
    kind = 0;
    error = TRUE;
  } else {
    LogMsg(DIAG_TRACE_ERROR, "diag_disp_log_lmp_tx unhandled escape sequence %d", opcode);
    name = "error no name";
    kind = 0;
    error = TRUE;
  }
  const char *trans = diag_trans[op_byte & 1];
  if (is_rx)
    LogMsg(DIAG_TRACE_LINE,
           "Incoming LMP msg 0x%x: %s, Transaction %s, clock 0x%04x, bdaddr ...0x%04x, lt_ch %d",
           shown, name, trans, clock, addr, lt_ch);
  else
    LogMsg(DIAG_TRACE_LINE,
           "Outgoing LMP msg 0x%x : %s, Transaction %s, clock 0x%04x, bdaddr ...0x%04x", shown,
           name, trans, clock, addr);
  // An unknown PDU still gets its header line with direction, clock and address, but its
  // parameters have no known layout and are left out.
  if (error)
    return;
  if (kind == 1)
    diag_disp_vorp_lmp_params(c, ext);
  else if (kind == 2)
    diag_disp_esc4_lmp_params(c, ext);
  else
    diag_disp_lmp_params(c, opcode);
}

/* ---------------------------------------------------------------------------------------
 * LE link-layer control PDUs.
 */
static void diag_parse_ble_pdu(tHCID *c) {
  static const tDIAG_FIELD conn_update[] = {
      {DF_U8, 0, "WinSize"},   {DF_U16, 0, "WinOffset"}, {DF_U16, 0, "Interval"},
      {DF_U16, 0, "Latency"},  {DF_U16, 0, "Timeout"},   {DF_U16, 0, "Instant"}};
  static const tDIAG_FIELD chan_map[] = {{DF_DUMP, 5, "ChM"}, {DF_U16, 0, "Instant"}};
  static const tDIAG_FIELD error_code[] = {{DF_U8, 0, "ErrorCode"}};
  static const tDIAG_FIELD enc_req[] = {{DF_DUMP, 8, "Rand"},
                                        {DF_U16, 0, "EDIV"},
                                        {DF_DUMP, 8, "SKDm"},
                                        {DF_U32, 0, "IVm"}};
  static const tDIAG_FIELD enc_rsp[] = {{DF_DUMP, 8, "SKDs"}, {DF_U32, 0, "IVs"}};
  static const tDIAG_FIELD unknown_rsp[] = {{DF_U8, 0, "UnknownType"}};
  static const tDIAG_FIELD version[] = {
      {DF_U8, 0, "VersNr"}, {DF_U16, 0, "CompId"}, {DF_U16, 0, "SubVersNr"}};
  // Twelve fields in 23 bytes: four 16-bit values, one byte, then seven more 16-bit values.
  // Request and response share it.
  static const tDIAG_FIELD conn_param[] = {
      {DF_U16, 0, "Interval Min"}, {DF_U16, 0, "Interval Max"},
      {DF_U16, 0, "Latency"},      {DF_U16, 0, "Timeout"},
      {DF_U8, 0, "Preferred Periodicity"}, {DF_U16, 0, "Reference ConnEvent Count"},
      {DF_U16, 0, "Offset0"},      {DF_U16, 0, "Offset1"},
      {DF_U16, 0, "Offset2"},      {DF_U16, 0, "Offset3"},
      {DF_U16, 0, "Offset4"},      {DF_U16, 0, "Offset5"}};
  static const tDIAG_FIELD reject_ext[] = {{DF_U8, 0, "Reject Opcode"}, {DF_U8, 0, "ErrorCode"}};
  static const tDIAG_FIELD length[] = {{DF_U16, 0, "MaxRxOctets"},
                                       {DF_U16, 0, "MaxRxTime"},
                                       {DF_U16, 0, "MaxTxOctets"},
                                       {DF_U16, 0, "MaxTxTime"}};
  static const tDIAG_FIELD phy[] = {{DF_U8, 0, "TX_PHYS"}, {DF_U8, 0, "RX_PHYS"}};
  static const tDIAG_FIELD phy_update[] = {
      {DF_U8, 0, "M_TO_S_PHY"}, {DF_U8, 0, "S_TO_M_PHY"}, {DF_U16, 0, "Instant"}};
  static const tDIAG_FIELD min_used[] = {{DF_U8, 0, "PHYS"}, {DF_U8, 0, "MinUsedChannels"}};
  static const UINT8 bc_conn_update[] = {0, 0xFF}, bc_chan_map[] = {1, 0xFF},
                     bc_error_code[] = {2, 13, 0xFF}, bc_enc_req[] = {3, 0xFF},
                     bc_enc_rsp[] = {4, 0xFF}, bc_unknown_rsp[] = {7, 0xFF},
                     bc_version[] = {12, 0xFF}, bc_conn_param[] = {15, 16, 0xFF},
                     bc_reject_ext[] = {17, 0xFF}, bc_length[] = {20, 21, 0xFF},
                     bc_phy[] = {22, 23, 0xFF}, bc_phy_update[] = {24, 0xFF},
                     bc_min_used[] = {25, 0xFF};
  static const tDIAG_LAYOUT layouts[] = {
      DIAG_LAYOUT(bc_conn_update, conn_update), DIAG_LAYOUT(bc_chan_map, chan_map),
      DIAG_LAYOUT(bc_error_code, error_code),   DIAG_LAYOUT(bc_enc_req, enc_req),
      DIAG_LAYOUT(bc_enc_rsp, enc_rsp),         DIAG_LAYOUT(bc_unknown_rsp, unknown_rsp),
      DIAG_LAYOUT(bc_version, version),         DIAG_LAYOUT(bc_conn_param, conn_param),
      DIAG_LAYOUT(bc_reject_ext, reject_ext),   DIAG_LAYOUT(bc_length, length),
      DIAG_LAYOUT(bc_phy, phy),                 DIAG_LAYOUT(bc_phy_update, phy_update),
      DIAG_LAYOUT(bc_min_used, min_used),
  };
  if (!hcid_has(c, 1)) {
    LogMsg(DIAG_TRACE_ERROR, "DispLMDiagEvent error packet too short (%d bytes)", c->avail);
    return;
  }
  UINT8 op = hcid_get8(c);
  // Guards the index into diag_ble_msg. It also keeps 0xFF, the end mark of the code lists, away
  // from diag_find.
  if (op > DIAG_BLE_LAST) {
    LogMsg(DIAG_TRACE_ERROR, "undecoded BLE message 0x%X", op);
    LogMsg(DIAG_TRACE_ERROR, "Unsupported BLE message");
    return;
  }
  LogMsg(DIAG_TRACE_LINE, "%s:", diag_ble_msg[op]);
  // The feature PDUs carry a bit set that is printed by name through a shared helper, so they have
  // no layout in the table.
  if (op == 8 || op == 9 || op == 14) {
    hcid_ble_feature(c, "LE Features");
    return;
  }
  // Opcodes 5, 6, 10, 11, 18 and 19 are in no list, so for them only the name printed above
  // appears.
  const tDIAG_LAYOUT *l = diag_find(layouts, DIAG_N(layouts), op);
  if (l != NULL)
    diag_fields(c, l->fields, l->n_fields);
}

/* An LE PDU of packet id 0x80 (sent) or 0x81 (received). */
static void diag_disp_ble(tHCID *c, BOOLEAN is_rx) {
  // Header after the id byte: event counter at 1 with the most significant byte first, address at
  // 5 and handle at 11, which leaves the PDU at 12.
  c->pos = 1;
  UINT32 event = 0;
  for (int i = 0; i < 4; i++)
    event = (event << 8) | hcid_get8(c);
  UINT8 a[BD_ADDR_LEN];
  for (int i = 0; i < BD_ADDR_LEN; i++)
    a[i] = hcid_get8(c);
  UINT8 handle = hcid_get8(c);
  // The address is held lowest byte first, so it is printed from a[5] down to a[0] to read in the
  // usual order.
  LogMsg(DIAG_TRACE_LINE, "%s BLE msg: h=%u, event %u, bdaddr %02X:%02X:%02X:%02X:%02X:%02X",
         is_rx ? "Incoming" : "Outgoing", handle, event, a[5], a[4], a[3], a[2], a[1], a[0]);
  diag_parse_ble_pdu(c);
}

/* ---------------------------------------------------------------------------------------
 * The packet hook and the commands.
 */
static void diag_forward_stats(const UINT8 *p, UINT16 len) {
  // Expects len to be at least 1, which DispLMDiagEvent has checked; with 0 the subtraction below
  // would wrap to 65535. The id must be 22 to 24 for the event number to come out as 0 to 2.
  UINT8 stats[DIAG_STATS_LEN];
  // The receiver is always given all 64 bytes, so the tail a short report does not fill has to be
  // cleared first. A 63-byte packet fills 62 and leaves two zeros.
  memset(stats, 0, sizeof(stats));
  UINT16 n = (UINT16)(len - 1);
  if (n > DIAG_STATS_LEN)
    n = DIAG_STATS_LEN;
  memcpy(stats, p + 1, n);
  zivo_sv_cback_forward(ZIVO_SV_MODULE_TM, (UINT16)(p[0] - DIAG_STATS_FIRST_ID), stats,
                        DIAG_STATS_LEN);
}

// Entry point for each diagnostic packet. It only reads the buffer and does not free it. The data
// starts offset bytes after the header, and a missing or empty packet is ignored because even the
// id byte could not be read.
void DispLMDiagEvent(BT_HDR *p_buf) {
  if (p_buf == NULL || p_buf->len < 1)
    return;
  const UINT8 *p = (const UINT8 *)(p_buf + 1) + p_buf->offset;
  UINT8 id = p[0];
  // Read once, so that a level change from elsewhere while this packet is being handled cannot
  // switch its lines on or off halfway.
  UINT8 level = diag_trace_level.load(std::memory_order_relaxed);
  BOOLEAN lines = level >= DIAG_LEVEL_STREAM_ON && level <= DIAG_LEVEL_MAX;
  // Done before the level is looked at: statistics reach the test-mode module even when the trace
  // lines are off.
  if (id >= DIAG_STATS_FIRST_ID && id <= DIAG_STATS_LAST_ID)
    diag_forward_stats(p, p_buf->len);
  if (!lines)
    return;
  tHCID c;
  hcid_init(&c, p, p_buf->len, 1, p_buf->len);
  hcid_set_style(&c, DIAG_TRACE_LINE, DIAG_DUMP_TYPE);
  LogMsg(DIAG_TRACE_LINE, "--");
  switch (id) {
    case DIAG_ID_LMP_TX:
    case DIAG_ID_LMP_RX:
      diag_disp_lmp(&c, id == DIAG_ID_LMP_RX);
      break;
    case DIAG_ID_LE_TX:
    case DIAG_ID_LE_RX:
      diag_disp_ble(&c, id == DIAG_ID_LE_RX);
      break;
    // With lines on, a statistics id also comes this way and must not be reported as wrong; it
    // leaves just the two "--" marks.
    default:
      if (id < DIAG_STATS_FIRST_ID || id > DIAG_STATS_LAST_ID)
        LogMsg(DIAG_TRACE_ERROR, "DispLMDiagEvent error wrong packet id %d", id);
      break;
  }
  LogMsg(DIAG_TRACE_LINE, "--");
}

/* A diagnostic command of len payload bytes, as an H4 packet of type 7. */
static void diag_send(const UINT8 *payload, UINT16 len) {
  BT_HDR *p_buf = (BT_HDR *)GKI_getpoolbuf(GKI_POOL_ID_2);
  if (p_buf == NULL)
    return;
  p_buf->offset = 0;
  p_buf->len = len;
  p_buf->layer_specific = 0;
  memcpy(p_buf + 1, payload, len);
  zem_hcisu_send(p_buf, BT_EVT_TO_LM_DIAG);
}

// The request number is an index into the codes: 0 sends the first and 3 the last, as a one-byte
// payload.
void DispSendDiagCmd(UINT8 request) {
  static const UINT8 codes[] = {0xB9, 0xC1, 0xC2, 0xC3};
  UINT8 code;
  if (request < sizeof(codes)) {
    code = codes[request];
  } else {
    LogMsg(DIAG_TRACE_ERROR, "DIAG error invalid diag command %d", request);
    code = 0xFF;
  }
  diag_send(&code, 1);
}

/* The diagnostic stream is a channel of the maker's controllers only: a standard controller
 * takes an H4 packet of type 7 for a broken line. The switch therefore waits until the
 * controller has named its maker, and goes to no other. */
#define DIAG_MAKER_ID 15
// False until the controller is identified, and set back to false if a later identification names
// another maker. While it is false, a level change affects only the decoding on this side.
static std::atomic<bool> diag_controller_is_maker{false};
/* A level has been set (start-up sets it before or after the controller is known). */
static std::atomic<bool> diag_level_set{false};

// Turns the level into on or off: level 2 sends 0xF0, 0 and level 3 sends 0xF0, 1. Levels 3 to 6
// are the same to the controller.
static void diag_send_switch(UINT8 trace_level) {
  const UINT8 cmd[] = {DIAG_CMD_STREAM, (UINT8)(trace_level >= DIAG_LEVEL_STREAM_ON ? 1 : 0)};
  diag_send(cmd, sizeof(cmd));
}

// Level and identification may come in either order, and the later of the two calls sends the
// switch. Once both are known, every accepted level is sent again, even if unchanged.
void DispDiagSetStraceLevel(UINT8 trace_level) {
  if (trace_level > DIAG_LEVEL_MAX) {
    LogMsg(DIAG_TRACE_ERROR, "DIAG error wrong trace level %d", trace_level);
    // A level above 6 is refused whole: the earlier level stays in force and nothing is sent.
    return;
  }
  diag_trace_level.store(trace_level, std::memory_order_relaxed);
  diag_level_set.store(true, std::memory_order_relaxed);
  if (diag_controller_is_maker.load(std::memory_order_relaxed))
    diag_send_switch(trace_level);
}

// Completes the start-up order in which the level came first by sending the stored level now. If
// no level has been set yet nothing is sent, so the controller keeps its own default until
// DispDiagSetStraceLevel is called.
void DispDiagControllerIdentified(UINT16 manufacturer) {
  bool maker = manufacturer == DIAG_MAKER_ID;
  diag_controller_is_maker.store(maker, std::memory_order_relaxed);
  if (maker && diag_level_set.load(std::memory_order_relaxed))
    diag_send_switch(diag_trace_level.load(std::memory_order_relaxed));
}
