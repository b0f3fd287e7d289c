/* SMP commands in the trace: a header with the command's name, then one line per field. It
 * writes for every command whenever tracing is on at all: there is no SMP level.
 *
 * Confirm and random values and the distributed keys (LTK, Rand, IRK, SRK) print as their
 * label and a fixed mask. Fields are read at fixed positions, only when present. */
#include <stdio.h>

#include <atomic>

#include "disp/disp_util.h"
#include "disp/hcidisp.h"
#include "disp/hcidisp_int.h"

/* The type of the lines: 6 for a sent command, 7 for a received one; the opening separator
 * keeps the previous command's type. */
static std::atomic<int> smp_trace_type{9};

// The type is reloaded for each line, so a line written after DispSmpMsg stores the new direction
// carries that direction without it being passed around.
static UINT32 smp_mask(void) {
  return DISP_MASK(TRACE_LAYER_SMP, (UINT32)smp_trace_type.load(std::memory_order_relaxed));
}

// Must hold the longest joined key list that SMPKeyDistribution builds. With all three keys set
// that is 10 + 15 + 25 = 50 characters plus the terminator.
#define SMP_DISP_LINE_LEN 200
#define SMP_DISP_KEY_LEN 16
#define SMP_DISP_RAND_LEN 8

// Indexed by code - 1, since SMP codes start at 1: code 0x03 picks entry 2, "SMP Pairing Confirm".
// Keep the order in step with the enum below.
static const char *const smp_operation_code_name[] = {
    "SMP Pairing Request",        "SMP Pairing Response",      "SMP Pairing Confirm",
    "SMP Pairing Random",         "SMP Pairing Fail",          "SMP Encryption Information",
    "SMP Master Identification",  "SMP Identity Information",  "SMP Address Information",
    "SMP SRK Information",        "SMP Security Request",      "Unknown SMP",
};
// The highest code that may index the name table. DispSmpMsg tests it before subtracting 1, so
// raising it needs another table entry.
#define SMP_DISP_LAST_CODE 11

static const char *const smp_io_capability_name[] = {"Disaply Only", "DisplayYesNo",
                                                     "Keyboard Only", "NoInputNoOutput",
                                                     "KeyboardDisplay"};

// Indexed by the reason byte itself, without the - 1 used for command names: reason 0x05 gives
// "SMP_PAIRING_NOT_SPT". Reasons past the end of the table print as "Unknown".
static const char *const smp_response_code_name[] = {
    "SMP_RESERVED",     "SMP_PASSKEY_ENTRY_FAIL", "SMP_OOB_UNAVAILABLE", "SMP_AUTH_REQUIREMENT",
    "SMP_CONFIRM_VALUE", "SMP_PAIRING_NOT_SPT",   "SMP_ENC_KEY_SIZE",    "SMP_INVALID_CMD",
    "SMP_UNSPECIFIED",  "SMP_REPEATED_ATTEMPT",   "SMP_INVALID_PARAMETERS",
    "Unknown SMP Reason",
};

// Four entries cover both bits of the v & 0x03 index, so no range test is needed.
static const char *const smp_bonding_flag[] = {"No Bonding", "Bonding", "Reserved", "Reserved"};
static const char *const smp_mitm_mask[] = {"MITM Not Required", "MITM Required"};
static const char *const smp_sc_mask[] = {"Legacy pairing", "Secure connection pairing"};

enum {
  SMP_DISP_PAIRING_REQ = 1,
  SMP_DISP_PAIRING_RSP,
  SMP_DISP_CONFIRM,
  SMP_DISP_RANDOM,
  SMP_DISP_FAILED,
  SMP_DISP_ENC_INFO,
  SMP_DISP_MASTER_ID,
  SMP_DISP_ID_INFO,
  SMP_DISP_ID_ADDR,
  SMP_DISP_SIGN_INFO,
  SMP_DISP_SEC_REQ,
};

// Splits one byte: bits 0-1 bonding, bit 2 MITM, bit 3 secure connections. For 0x0D the line reads
// "Bonding | MITM Required | Secure connection pairing (0x0d)".
static void smp_disp_auth_req(tHCID *c) {
  if (!hcid_has(c, 1))
    return;
  UINT8 v = hcid_get8(c);
  LogMsg(smp_mask(), "%40s : %s | %s | %s (0x%02x)", "Authentication Req",
         smp_bonding_flag[v & 0x03], smp_mitm_mask[(v >> 2) & 1], smp_sc_mask[(v >> 3) & 1], v);
}

// Joins the names of the set bits 0 to 2. For 0x03 the line ends in "Enc Key | Identity Key | ";
// higher bits are not shown.
static void SMPKeyDistribution(tHCID *c, const char *p_descr) {
  static const char *const keys[] = {"Enc Key", "Identity Key", "Connection Signing Key"};
  if (!hcid_has(c, 1))
    return;
  UINT8 v = hcid_get8(c);
  char line[SMP_DISP_LINE_LEN];
  int n = 0;
  // With no key bit set the loop writes nothing, so the terminator must already be there for the
  // %s below.
  line[0] = '\0';
  for (int b = 0; b < 3; b++)
    if (v & (1 << b))
      n += snprintf(line + n, sizeof(line) - (size_t)n, "%s | ", keys[b]);
  LogMsg(smp_mask(), "%40s : %s", p_descr, line);
}

/* A value that must not reach the trace: its label and the mask, when it is there. */
static void smp_disp_secret(tHCID *c, const char *p_descr, UINT32 n) {
  if (hcid_has(c, n))
    LogMsg(smp_mask(), "%40s : <%u bytes hidden>", p_descr, (unsigned)n);
  // Moves on even when the value is absent, so a later field of a short command cannot be read
  // from this one's place.
  c->pos += n;
}

// Names a byte through a table starting at value 0. The bound test keeps a peer's out-of-range
// value from indexing past the table; it then prints `other` with the hex value.
static void smp_disp_name_byte(tHCID *c, const char *p_descr, const char *const *names,
                               UINT32 n_names, const char *other) {
  if (!hcid_has(c, 1))
    return;
  UINT8 v = hcid_get8(c);
  LogMsg(smp_mask(), "%40s : %s (0x%02x)", p_descr, v < n_names ? names[v] : other, v);
}

// The address is sent least significant byte first, so it is printed from p[5] down to p[0].
static void SMPDispBdAddr(tHCID *c, const char *p_descr) {
  if (hcid_has(c, BD_ADDR_LEN)) {
    const UINT8 *p = c->pkt + c->pos;
    LogMsg(smp_mask(), "%40s : %02x-%02x-%02x-%02x-%02x-%02x", p_descr, p[5], p[4], p[3], p[2],
           p[1], p[0]);
  }
  // Advances whether or not the address was there, as smp_disp_secret does.
  c->pos += BD_ADDR_LEN;
}

// The cursor covers exactly p_buf->len bytes from the buffer's offset, starting at the code byte.
// Each case below then takes its fields in wire order, and a truncated command loses just the
// lines whose bytes are missing.
void DispSmpMsg(BT_HDR *p_buf, BOOLEAN is_recv) {
  if (p_buf == NULL)
    return;
  LogMsg(smp_mask(), "--");
  // Must come after the opening separator and before the header line, so that the header and the
  // fields show this command's direction.
  smp_trace_type.store(is_recv ? TRACE_TYPE_RX : TRACE_TYPE_TX, std::memory_order_relaxed);
  tHCID c;
  hcid_init(&c, (const UINT8 *)(p_buf + 1) + p_buf->offset, p_buf->len, 0, p_buf->len);
  BOOLEAN has_code = hcid_has(&c, 1);
  UINT8 code = hcid_get8(&c);
  // Both bounds matter: code 0 would index entry -1, and an empty buffer has no code at all.
  const char *name = has_code && code >= 1 && code <= SMP_DISP_LAST_CODE
                         ? smp_operation_code_name[code - 1]
                         : "Unknown Request";
  LogMsg(smp_mask(), "SMP %s Command. Name: %s (0x%02x) len: %d", is_recv ? "RECV" : "SEND",
         name, code, p_buf->len);
  // Code 0 matches no case, so an empty buffer ends with the header and the closing separator.
  if (!has_code)
    code = 0;
  switch (code) {
    case SMP_DISP_PAIRING_REQ:
    case SMP_DISP_PAIRING_RSP:
      // A full request or response has six fields of one byte each after the code, and both
      // directions share this layout.
      smp_disp_name_byte(&c, "IO Capability", smp_io_capability_name, 5, "Unknown");
      if (hcid_has(&c, 1)) {
        UINT8 oob = hcid_get8(&c);
        LogMsg(smp_mask(), "%40s : %s (0x%02x)", "OOB Data Flag",
               oob != 0 ? "Present" : "Not Present", oob);
      }
      smp_disp_auth_req(&c);
      if (hcid_has(&c, 1)) {
        UINT8 size = hcid_get8(&c);
        LogMsg(smp_mask(), "%40s : %u (0x%02x)", "Max Enc Key Size", size, size);
      }
      SMPKeyDistribution(&c, "Initiator Key");
      SMPKeyDistribution(&c, "Responder Key");
      break;
    case SMP_DISP_CONFIRM:
      smp_disp_secret(&c, "Confirm value", SMP_DISP_KEY_LEN);
      break;
    case SMP_DISP_RANDOM:
      smp_disp_secret(&c, "Random Value", SMP_DISP_KEY_LEN);
      break;
    case SMP_DISP_FAILED:
      smp_disp_name_byte(&c, "Reason", smp_response_code_name,
                         sizeof(smp_response_code_name) / sizeof(smp_response_code_name[0]),
                         "Unknown");
      break;
    case SMP_DISP_ENC_INFO:
      smp_disp_secret(&c, "LTK", SMP_DISP_KEY_LEN);
      break;
    case SMP_DISP_MASTER_ID:
      if (hcid_has(&c, 2)) {
        UINT16 ediv = hcid_get16(&c);
        LogMsg(smp_mask(), "%40s : %u (0x%04x)", "EDIV", ediv, ediv);
      } else {
        // Steps over the missing EDIV. Otherwise a single leftover byte would be counted as the
        // start of Rand.
        c.pos += 2;
      }
      smp_disp_secret(&c, "Rand", SMP_DISP_RAND_LEN);
      break;
    case SMP_DISP_ID_INFO:
      smp_disp_secret(&c, "IRK", SMP_DISP_KEY_LEN);
      break;
    case SMP_DISP_ID_ADDR:
      if (hcid_has(&c, 1)) {
        UINT8 type = hcid_get8(&c);
        LogMsg(smp_mask(), "%40s : %u (0x%02x)", "Address Type", type, type);
      } else {
        c.pos++;
      }
      SMPDispBdAddr(&c, "MAC Address");
      break;
    case SMP_DISP_SIGN_INFO:
      smp_disp_secret(&c, "SRK", SMP_DISP_KEY_LEN);
      break;
    case SMP_DISP_SEC_REQ:
      smp_disp_auth_req(&c);
      break;
    default:
      break;
  }
  LogMsg(smp_mask(), "--");
}
