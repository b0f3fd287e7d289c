/* OBEX packets in the trace: the operation or response code, the fixed part and every header
 * with its name, encoding and value; application, authentication and session parameters tag by
 * tag. The decoder runs for every packet whatever the level, because it remembers which service
 * (imaging, printing, phonebook) each connection id belongs to, learnt from connect responses,
 * to name the application-parameter tags of later packets; lines are written only at the OBEX
 * level 6. Every read stays within the packet. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "disp/hcidisp.h"
#include "stack/obx/obx_int.h"

// Turns one OBEX packet into trace lines, with DispObxMsg as the way in. It sets the packet end,
// classifies the first byte, lets disp_obx_operation_details step over the fixed part and hands
// the rest to disp_obx_headers, which picks a row of obx_disp_hdrs for each standard header and
// has obx_disp_one_header print it. Decoders return the position after what they showed; NULL from
// a header decoder stops the walk. File-wide statics carry the packet end, connection id and
// service between these steps, so packets must be decoded one at a time. The remembered map
// entries outlive the packet.
#define OBX_DISP_LINE (TRACE_LAYER_OBEX | TRACE_TYPE_DEBUG)
#define OBX_DISP_ERROR_LINE (TRACE_LAYER_OBEX | TRACE_TYPE_ERROR)
// Upper limit on the bytes dumped from one value; the decoder still steps over the value's full
// length.
#define OBX_DISP_MAX_DUMP 100
#define OBX_DISP_MAP_SIZE 10

// These equal the top two bits of a header id, so id >> 6 can be compared with them directly: 0xCB
// >> 6 is 3, a four-byte value.
#define OBX_DISP_ENC_UNICODE 0
#define OBX_DISP_ENC_BYTE_SEQ 1
#define OBX_DISP_ENC_UINT8 2
#define OBX_DISP_ENC_UINT32 3

// Zero doubles as "no target matched" and "service not known", so a real service must have a
// nonzero number.
#define OBX_DISP_SERV_NONE 0
#define OBX_DISP_SERV_PRINTING 12
#define OBX_DISP_SERV_PHONEBOOK 20
#define OBX_DISP_SERV_IMAGING 25

typedef struct {
  UINT32 conn_id; /* 0: free */
  UINT8 service_id;
} tOBX_DISP_MAP;

/* Entry 0 gathers the pair of the connect response under decode; 1 to 9 are remembered. */
static tOBX_DISP_MAP obx_disp_map[OBX_DISP_MAP_SIZE];
// Taken from the Connection ID header of a packet that is not a connect response; 0 means none was
// seen, and then no service is looked up.
static UINT32 obx_disp_use_conn_id;
// Selects the tag names for application parameters. It holds for one packet and is filled by
// obx_disp_find_serv_by_conn_id.
static UINT8 obx_disp_cur_service;
// While TRUE, Connection ID and Who headers feed the map instead of a lookup.
static BOOLEAN obx_disp_is_conn_rsp;
/* The packet under decode: its first byte and its end. */
static const UINT8 *obx_disp_pkt_end;
// Numbers the user-defined headers within one packet, starting at 1.
static UINT8 obx_disp_user_count;

// Indexed by the message type in the low seven bits of DispObxMsg's second argument.
// disp_obx_operation_details tests 9 and 10 to 16 by number, so the order must not change.
static const char *const obx_disp_type_name[20] = {
    "null",           "connect_req",    "session_req", "disconnect_req", "put_req",
    "get_req",        "setpath_req",    "abort_req",   "action_req",     "connect_rsp",
    "session_rsp",    "disconnect_rsp", "rsp",         "get_rsp",        "setpath_rsp",
    "abort_rsp",      "action_rsp",     "close_ind",   "timeout",        "password"};

// Parallel to obx_operation_code_name: both need the same order and length. The closing 0x100 ends
// the search, and since it does not fit in a byte no op code can equal it.
static const UINT16 obx_operation_code_value[] = {0x80, 0x81, 0x02, 0x82, 0x03, 0x83, 0x85,
                                                  0x06, 0x86, 0x87, 0xFF, 0x100};
static const char *const obx_operation_code_name[] = {
    "OBX_CONNECT",   "OBX_DISCONNECT", "OBX_PUT",    "Final OBX_PUT", "OBX_GET",
    "Final OBX_GET", "OBX_SET_PATH",   "OBX_ACTION", "OBX_ACTION",    "OBX_SESSION",
    "OBX_ABORT",     ""};

// Response codes without their top bit, parallel to obx_response_code_name and ended by 0x100 in
// the same way. The search masks the top bit off before comparing.
static const UINT16 obx_response_code_value[] = {
    0x10, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D,
    0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x60, 0x61, 0x100};
static const char *const obx_response_code_name[] = {
    "OBX_RSP_CONTINUE",
    "OBX_RSP_OK",
    "OBX_RSP_CREATED",
    "OBX_RSP_ACCEPTED",
    "OBX_RSP_NON_AUTHORITATIVE_INFO",
    "OBX_RSP_NO_CONTENT",
    "OBX_RSP_RESET_CONTENT",
    "OBX_RSP_PARTIAL_CONTENT",
    "OBX_RSP_MULTIPLE_CHOICES",
    "OBX_RSP_MOVED_PERMANENTLY",
    "OBX_RSP_MOVED_TEMPORARILY",
    "OBX_RSP_SEE_OTHER",
    "OBX_RSP_NOT_MODIFIED",
    "OBX_RSP_USE_PROXY",
    "OBX_RSP_BAD_REQUEST",
    "OBX_RSP_UNAUTHORIZED",
    "OBX_RSP_PAYMENT_REQUIRED",
    "OBX_RSP_FORBIDDEN",
    "OBX_RSP_NOT_FOUND",
    "OBX_RSP_METHOD_NOT_ALLOWED",
    "OBX_RSP_NOT_ACCEPTABLE",
    "OBX_RSP_PROXY_AUTHENTICATION_REQUIRED",
    "OBX_RSP_REQUEST_TIME_OUT",
    "OBX_RSP_CONFLICT",
    "OBX_RSP_GONE",
    "OBX_RSP_LENGTH_REQUIRED",
    "OBX_RSP_PRECONDITION_FAILED",
    "OBX_RSP_REQUESTED_ENTITY_TOO_LARGE",
    "OBX_RSP_REQUEST_URL_TOO_LARGE",
    "OBX_RSP_UNSUPPORTED_MEDIA_TYPE",
    "OBX_RSP_INTERNAL_SERVER_ERROR",
    "OBX_RSP_NOT_IMPLEMENTED",
    "OBX_RSP_BAD_GATEWAY",
    "OBX_RSP_SERVICE_UNAVAILABLE",
    "OBX_RSP_GATEWAY_TIMEOUT",
    "OBX_RSP_HTTP_VERSION_NOT_SUPPORTED",
    "OBX_RSP_DATABASE_FULL",
    "OBX_RSP_DATABASE_LOCKED",
    ""};

// Indexed by the low six bits of the header id, in the same order as obx_disp_hdrs; a new header
// needs an entry in both.
static const char *const obx_header_name[25] = {
    "Count",          "Name",           "Type",        "Length",       "Time",
    "Description",    "Target",         "HTTP",        "Body",         "End of Body",
    "Who",            "Connection ID",  "App. Parameters", "Auth Challenge", "Auth Response",
    "Creator ID",     "WAN UUID",       "Obj Class",   "Session Params", "Session SN",
    "Action ID",      "Dest Name",      "Permission",  "SRM",          "SRM Params"};
static const char *const obx_header_encoding_name[4] = {"UNICODE", "BYTE SEQ", "UINT8",
                                                        "UINT32"};

/* Service targets of the Who header, in wire order. */
static const UINT8 obx_disp_bip_push_server[16] = {0xE3, 0x3D, 0x95, 0x45, 0x83, 0x74, 0x4A, 0xD7,
                                                   0x9E, 0xC5, 0xC1, 0x6B, 0xE3, 0x1E, 0xDE, 0x8E};
static const UINT8 obx_disp_bip_pull_server[16] = {0x8E, 0xE9, 0xB3, 0xD0, 0x46, 0x08, 0x11, 0xD5,
                                                   0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E};
static const UINT8 obx_disp_bip_print_server[16] = {0x92, 0x35, 0x33, 0x50, 0x46, 0x08,
                                                    0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02,
                                                    0xA5, 0x32, 0x5B, 0x4E};
static const UINT8 obx_disp_bip_archive_server[16] = {0x94, 0x01, 0x26, 0xC0, 0x46, 0x08,
                                                      0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02,
                                                      0xA5, 0x32, 0x5B, 0x4E};
static const UINT8 obx_disp_bip_camera_server[16] = {0x94, 0x7E, 0x74, 0x20, 0x46, 0x08,
                                                     0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02,
                                                     0xA5, 0x32, 0x5B, 0x4E};
static const UINT8 obx_disp_bip_display_server[16] = {0x94, 0xC7, 0xCD, 0x20, 0x46, 0x08,
                                                      0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02,
                                                      0xA5, 0x32, 0x5B, 0x4E};
static const UINT8 obx_disp_bip_ref_obj_server[16] = {0x8E, 0x61, 0xF9, 0x5D, 0x1A, 0x79,
                                                      0x11, 0xD4, 0x8E, 0xA4, 0x00, 0x80,
                                                      0x5F, 0x9B, 0x98, 0x34};
static const UINT8 obx_disp_bip_arch_obj_server[16] = {0x8E, 0x61, 0xF9, 0x5E, 0x1A, 0x79,
                                                       0x11, 0xD4, 0x8E, 0xA4, 0x00, 0x80,
                                                       0x5F, 0x9B, 0x98, 0x34};
static const UINT8 obx_disp_bpp_job_target[16] = {0x00, 0x00, 0x11, 0x18, 0x00, 0x00, 0x10, 0x00,
                                                  0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
static const UINT8 obx_disp_bpp_sts_target[16] = {0x00, 0x00, 0x11, 0x23, 0x00, 0x00, 0x10, 0x00,
                                                  0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
static const UINT8 obx_disp_bpp_ref_obj_target[16] = {0x00, 0x00, 0x11, 0x20, 0x00, 0x00,
                                                      0x10, 0x00, 0x80, 0x00, 0x00, 0x80,
                                                      0x5F, 0x9B, 0x34, 0xFB};
static const UINT8 obx_disp_pbap_target[16] = {0x79, 0x61, 0x35, 0xF0, 0xF0, 0xC5, 0x11, 0xD8,
                                               0x09, 0x66, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};

// Each target must point to 16 bytes, because the comparison in obx_disp_add_conn_id uses that
// fixed size.
typedef struct {
  const UINT8 *target;
  UINT8 service;
} tOBX_DISP_TARGET;

/* Imaging first, then printing, then phonebook: the first match decides. */
static const tOBX_DISP_TARGET obx_disp_targets[] = {
    {obx_disp_bip_push_server, OBX_DISP_SERV_IMAGING},
    {obx_disp_bip_pull_server, OBX_DISP_SERV_IMAGING},
    {obx_disp_bip_print_server, OBX_DISP_SERV_IMAGING},
    {obx_disp_bip_archive_server, OBX_DISP_SERV_IMAGING},
    {obx_disp_bip_camera_server, OBX_DISP_SERV_IMAGING},
    {obx_disp_bip_display_server, OBX_DISP_SERV_IMAGING},
    {obx_disp_bip_ref_obj_server, OBX_DISP_SERV_IMAGING},
    {obx_disp_bip_arch_obj_server, OBX_DISP_SERV_IMAGING},
    {obx_disp_bpp_job_target, OBX_DISP_SERV_PRINTING},
    {obx_disp_bpp_sts_target, OBX_DISP_SERV_PRINTING},
    {obx_disp_bpp_ref_obj_target, OBX_DISP_SERV_PRINTING},
    {obx_disp_pbap_target, OBX_DISP_SERV_PHONEBOOK},
};

// The index is the tag number. Tag 0 has no name here, so its empty entry keeps tag 1 at index 1.
static const char *const obx_disp_bip_tags[] = {
    "",
    "(NbReturnedHandles)",
    "(ListStartOffset)",
    "(LatestCapturedImages)",
    "(PartialFileLength)",
    "(PartialFileStartOffset)",
    "(TotalFileSize)",
    "(EndFlag)",
    "(RemoteDisplay)",
    "(ServiceID)",
    "(StoreFlag)"};
static const char *const obx_disp_pbap_tags[] = {
    "",           "(Order)",  "(SearchValue)", "(SearchAttribute)", "(MaxListCount)",
    "(ListStartOffset)", "(Filter)", "(Format)", "(PhoneBookSize)", "(NewMissedCall)"};
static const char *const obx_disp_bpp_tags[] = {"", "(Offset)", "(Count)", "(JobID)",
                                                "(FileSize)"};
// Authentication tags count from 0, so unlike the application-parameter tables these have no empty
// first entry.
static const char *const obx_disp_auth_req_tags[] = {"(Nonce)", "(Options)", "(Realm)"};
static const char *const obx_disp_auth_rsp_tags[] = {"(Digest)", "(UserId)", "(Nonce)"};
// Position 5 must remain the session opcode: obx_disp_tags tests for tag 5 to print that value by
// name.
static const char *const obx_disp_sess_tags[] = {"(Device Addr)", "(Nonce)",
                                                 "(Session ID)",  "(NextSeqNum)",
                                                 "(TimeOut)",     "(SessionOpcode)",
                                                 "(ObjectOffset)"};
static const char *const obx_disp_sess_opcodes[] = {"CreateSession", "CloseSession",
                                                    "SuspendSession", "ResumeSession",
                                                    "SetTimeout"};

#define OBX_DISP_COUNT(a) (sizeof(a) / sizeof((a)[0]))

// Reads the level anew on each call, so a change of level can take effect in the middle of a
// packet.
static BOOLEAN obx_disp_on(void) {
  return zivo_trace_level_load(obx_cb.trace_level) >= BT_TRACE_LEVEL_DEBUG;
}

/* A line at OBEX level 6; the decoder's logic runs whether or not it is written. */
static void obx_disp_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void obx_disp_line(const char *fmt, ...) {
  if (!obx_disp_on())
    return;
  // Longer text is cut at 255 characters by vsnprintf rather than overrunning the buffer.
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof(line), fmt, ap);
  va_end(ap);
  // The finished text goes through "%s", so a percent sign in it is not taken as a format.
  LogMsg(OBX_DISP_LINE, "%s", line);
}

/* Bytes left in the packet from p (0 at or past its end). */
static UINT32 obx_disp_left(const UINT8 *p) {
  // The comparison comes first because the difference would be negative past the end and turn into
  // a huge unsigned count. With obx_disp_pkt_end at NULL, between packets, the result is 0.
  return p < obx_disp_pkt_end ? (UINT32)(obx_disp_pkt_end - p) : 0;
}

// A byte beyond the packet reads as 0, so the print helpers built on this need no length check of
// their own.
static UINT8 obx_disp_u8(const UINT8 *p) {
  return obx_disp_left(p) >= 1 ? p[0] : 0;
}

// Each half is checked on its own. If 0x12 is the last byte of the packet, the result is 0x1200.
static UINT16 obx_disp_be16(const UINT8 *p) {
  return (UINT16)(obx_disp_u8(p) << 8 | obx_disp_u8(p + 1));
}

static UINT32 obx_disp_be32(const UINT8 *p) {
  return (UINT32)obx_disp_be16(p) << 16 | obx_disp_be16(p + 2);
}

// Returns the position after the value even when the byte was missing and 0 was printed. Callers
// compare the result with the packet end, so a step beyond it simply ends the walk.
UINT8 *OBXDisp1(char *p_descr, UINT8 *p_data) {
  UINT8 v = obx_disp_u8(p_data);
  obx_disp_line("%20s : %u (0x%02x)", p_descr, v, v);
  return p_data + 1;
}

// Takes the value in network byte order: bytes 0x01 0x00 print as 256 (0x0100).
UINT8 *OBXDisp2(char *p_descr, UINT8 *p_data) {
  UINT16 v = obx_disp_be16(p_data);
  obx_disp_line("%20s : %u (0x%04x)", p_descr, v, v);
  return p_data + 2;
}

UINT8 *OBXDisp4(char *p_descr, UINT8 *p_data) {
  UINT32 v = obx_disp_be32(p_data);
  obx_disp_line("%20s : %u (0x%08x)", p_descr, v, v);
  return p_data + 4;
}

// The version is packed as major and minor nibbles: 0x15 prints as 1.5.
UINT8 *OBXVersionDisp(UINT8 *p_data) {
  UINT8 v = obx_disp_u8(p_data);
  obx_disp_line("%20s : %d.%d", "OBX Protocol Version", v >> 4, v & 0x0F);
  return p_data + 1;
}

// Shows one permission byte as letters, one per set bit: 0x07 gives "RWD" and 0x81 gives "RM". The
// byte is stepped over even when tracing is off.
UINT8 *OBXDispPermission(char *p_descr, UINT8 *p) {
  if (!obx_disp_on())
    return p + 1;
  UINT8 v = obx_disp_u8(p);
  char line[200];
  int n = snprintf(line, sizeof(line), "%20s : %s (0x%02x): ", "PERMISSION", p_descr, v);
  // snprintf returns the length it wanted, which may exceed the buffer. Capping n at 195 leaves
  // indexes 195 to 198 for up to four letters and 199 for the terminator.
  if (n > (int)sizeof(line) - 5)
    n = (int)sizeof(line) - 5;
  if (v & 0x01)
    line[n++] = 'R';
  if (v & 0x02)
    line[n++] = 'W';
  if (v & 0x04)
    line[n++] = 'D';
  if (v & 0x80)
    line[n++] = 'M';
  line[n] = '\0';
  obx_disp_line("%s", line);
  return p + 1;
}

// Dumps the start of a value in rows of ten bytes, hex beside text, and returns p + len however
// little was shown. A value of 250 bytes gives ten rows and still moves on by 250; a negative len
// does not move at all.
UINT8 *obx_disp_string_data_of_header(UINT8 *p, UINT8 *p_end, int len) {
  /* Nothing of a dump is kept: with tracing off, a body costs nothing. */
  if (len <= 0 || !obx_disp_on())
    return p + (len > 0 ? len : 0);
  UINT32 n = (UINT32)len;
  if (n > OBX_DISP_MAX_DUMP)
    n = OBX_DISP_MAX_DUMP;
  // len comes from the packet and may claim more than arrived, so the dump is also limited to the
  // bytes before p_end.
  UINT32 avail = p < p_end ? (UINT32)(p_end - p) : 0;
  if (n > avail)
    n = avail;
  // For n = 23 the rows start at 0, 10 and 20, and the last has three bytes and seven blanks.
  for (UINT32 off = 0; off < n; off += 10) {
    char hex[40];
    char text[11];
    // The offset takes 4 characters and ten bytes take 30, so a full row fits in hex with its
    // terminator. The offset stays at two digits because n is at most 100.
    int pos = snprintf(hex, sizeof(hex), "%02u: ", (unsigned)off);
    for (UINT32 j = 0; j < 10; j++) {
      if (off + j < n) {
        UINT8 b = p[off + j];
        pos += snprintf(hex + pos, sizeof(hex) - (size_t)pos, "%02X ", b);
        // Only printable ASCII is copied, so control bytes cannot upset the log line.
        text[j] = (b >= ' ' && b <= '~') ? (char)b : '.';
      } else {
        // Blanks as wide as a hex byte keep the text column of a short last row aligned.
        pos += snprintf(hex + pos, sizeof(hex) - (size_t)pos, "   ");
        text[j] = ' ';
      }
    }
    text[10] = '\0';
    obx_disp_line("%53s  %10s", hex, text);
  }
  return p + len;
}

// Returns an index into the operation tables, not a message type as in obx_disp_type_name. 0x83
// gives 5; a byte that is no operation, such as 0xA0, gives 11, the end marker.
UINT16 get_obx_type_from_opcode(UINT8 op_code) {
  UINT16 i = 0;
  while (obx_operation_code_value[i] != 0x100 && obx_operation_code_value[i] != op_code)
    i++;
  return i;
}

// Writes a description into buff, which must hold 64 bytes, and returns TRUE only for a known
// response code. type must be the index from get_obx_type_from_opcode. Operations are tried before
// responses, so a byte found in the operation table is never read as a response.
BOOLEAN get_obx_message_type(UINT8 op_code, UINT16 type, char *buff) {
  if (op_code == 0x80) {
    snprintf(buff, 64, "%s Request", "OBX_CONNECT");
    return FALSE;
  }
  if (obx_operation_code_value[type] != 0x100) {
    snprintf(buff, 64, "%s Request", obx_operation_code_name[type]);
    return FALSE;
  }
  // The top bit is the final flag and not part of the code: 0xC4 becomes 0x44, OBX_RSP_NOT_FOUND.
  UINT8 code = op_code & 0x7F;
  UINT16 i = 0;
  while (obx_response_code_value[i] != 0x100 && obx_response_code_value[i] != code)
    i++;
  // Neither operation nor response. The FALSE sends disp_obx_operation_details to its request
  // switch, whose default skips the rest of the packet.
  if (obx_response_code_value[i] == 0x100) {
    snprintf(buff, 64, "Bad or corrupt");
    return FALSE;
  }
  snprintf(buff, 64, "Response code %s ", obx_response_code_name[i]);
  return TRUE;
}

// Looks only at the low six bits: 0 to 24 have names, 25 to 47 are reserved and 48 to 63 are user
// defined. 0xCB has 11 there, "Connection ID".
char *get_header_name(UINT8 header_id) {
  UINT8 n = header_id & 0x3F;
  if (n < OBX_DISP_COUNT(obx_header_name))
    return (char *)obx_header_name[n];
  return (char *)(n < 48 ? "Reserved" : "User defined");
}

char *get_header_encoding(UINT8 header_encoding) {
  return (char *)obx_header_encoding_name[header_encoding & 3];
}

// Collects one half of a connection id and service pair in entry 0: id 1 brings the connection id,
// another id the Who value. The halves may come in either order, as each call checks whether the
// pair is complete.
void obx_disp_add_conn_id(UINT8 *p, UINT8 id, int len) {
  tOBX_DISP_MAP *gather = &obx_disp_map[0];
  if (id == 1) {
    gather->conn_id = obx_disp_be32(p);
  } else {
    gather->service_id = OBX_DISP_SERV_NONE;
    // A Who value counts only if it is exactly 16 bytes and lies wholly inside the packet, which
    // also bounds the memcmp. Otherwise the service stays OBX_DISP_SERV_NONE and nothing is
    // remembered.
    if (len == 16 && obx_disp_left(p) >= 16) {
      for (const tOBX_DISP_TARGET &t : obx_disp_targets) {
        if (memcmp(p, t.target, 16) == 0) {
          gather->service_id = t.service;
          break;
        }
      }
    }
  }
  // Still waiting for the other half, or the target is not in the table.
  if (gather->conn_id == 0 || gather->service_id == OBX_DISP_SERV_NONE)
    return;
  // The search starts at 1 because entry 0 is the gathering place. When no slot is free the pair
  // is not kept, and later packets on that connection show their tags without names.
  for (int i = 1; i < OBX_DISP_MAP_SIZE; i++) {
    if (obx_disp_map[i].conn_id == 0) {
      obx_disp_map[i] = *gather;
      return;
    }
  }
}

// Sets obx_disp_cur_service from the remembered pairs. An unknown connection id leaves it as it
// was, which is OBX_DISP_SERV_NONE at the start of a packet.
void obx_disp_find_serv_by_conn_id(void) {
  if (obx_disp_use_conn_id == 0)
    return;
  for (int i = 1; i < OBX_DISP_MAP_SIZE; i++) {
    if (obx_disp_map[i].conn_id == obx_disp_use_conn_id) {
      obx_disp_cur_service = obx_disp_map[i].service_id;
      return;
    }
  }
}

/* The tags of a tagged header: names[tag] for tags below count (NULL names: no name column),
 * unknown tags named by `unknown`. */
typedef struct {
  const char *const *names;
  UINT8 count;
  const char *unknown;
  BOOLEAN session; /* the session opcode tag prints its value */
  BOOLEAN auth_rsp; /* the digest is not shown */
} tOBX_DISP_TAGS;

// Walks tag, length and value triplets. len is the byte budget of the header and p_end the end of
// the packet; the loop stops when either runs out or fewer than two bytes are left for a tag and
// its length.
static UINT8 *obx_disp_tags(UINT8 *p, UINT8 *p_end, int len, const tOBX_DISP_TAGS *t) {
  int tag_count = 0;
  while (len > 0 && p < p_end && obx_disp_left(p) >= 2) {
    UINT8 tag = p[0];
    UINT8 tag_len = p[1];
    tag_count++;
    // Without a name table only the tag number is shown, since the same number means different
    // things in different services.
    if (t->names == NULL) {
      obx_disp_line("%13s%1d):%4s : %3d (0x%02X)", "(", tag_count, "Tag", tag, tag);
    } else {
      const char *name = tag < t->count ? t->names[tag] : t->unknown;
      obx_disp_line("%13s%1d):%4s : %3d (0x%02X) %s", "(", tag_count, "Tag", tag, tag, name);
    }
    obx_disp_line("%20s : %3d (0x%02X)", "len", tag_len, tag_len);
    UINT8 *value = p + 2;
    // The opcode is named only when its length is the expected 1; with another length the value is
    // dumped like the rest.
    if (t->session && tag == 5 && tag_len == 1) {
      UINT8 op = obx_disp_u8(value);
      obx_disp_line("%20s : %02X (%s)", "00", op,
                    op < OBX_DISP_COUNT(obx_disp_sess_opcodes) ? obx_disp_sess_opcodes[op]
                                                               : "Unknown");
    } else if (t->auth_rsp && tag == 0 && tag_len != 0) {
      /* The digest lets whoever reads the trace guess the password offline. */
      obx_disp_line("%20s : <%u bytes hidden>", "(Digest)", (unsigned)tag_len);
    } else if (tag_len != 0) {
      obx_disp_string_data_of_header(value, p_end, tag_len);
    }
    // The two bytes for tag and length count towards the budget. A triplet with a 4-byte value
    // takes 6; a length larger than what remains makes len negative and ends the loop.
    p = value + tag_len;
    len -= 2 + tag_len;
  }
  return p;
}

// Passes no name table, so tags appear by number alone.
UINT8 *obx_disp_header_triplets(UINT8 *p, UINT8 *p_end, int len) {
  static const tOBX_DISP_TAGS t = {NULL, 0, "", FALSE, FALSE};
  return obx_disp_tags(p, p_end, len, &t);
}

// Picks the tag names by the service of the connection, so obx_disp_find_serv_by_conn_id has to
// run first. If the service is unknown the tags are shown by number.
UINT8 *obx_disp_app_param_header_triplets(UINT8 *p, UINT8 *p_end, int len) {
  tOBX_DISP_TAGS t = {NULL, 0, "", FALSE, FALSE};
  switch (obx_disp_cur_service) {
    case OBX_DISP_SERV_IMAGING:
      t.names = obx_disp_bip_tags;
      t.count = OBX_DISP_COUNT(obx_disp_bip_tags);
      break;
    case OBX_DISP_SERV_PHONEBOOK:
      t.names = obx_disp_pbap_tags;
      t.count = OBX_DISP_COUNT(obx_disp_pbap_tags);
      break;
    case OBX_DISP_SERV_PRINTING:
      t.names = obx_disp_bpp_tags;
      t.count = OBX_DISP_COUNT(obx_disp_bpp_tags);
      break;
    default:
      break;
  }
  return obx_disp_tags(p, p_end, len, &t);
}

UINT8 *obx_disp_auth_req_header_triplets(UINT8 *p, UINT8 *p_end, int len) {
  static const tOBX_DISP_TAGS t = {obx_disp_auth_req_tags, OBX_DISP_COUNT(obx_disp_auth_req_tags),
                                   "", FALSE, FALSE};
  return obx_disp_tags(p, p_end, len, &t);
}

// Sets the auth_rsp flag, which replaces the value of tag 0 by its byte count; the user id and
// nonce are dumped as usual.
UINT8 *obx_disp_auth_rsp_header_triplets(UINT8 *p, UINT8 *p_end, int len) {
  static const tOBX_DISP_TAGS t = {obx_disp_auth_rsp_tags, OBX_DISP_COUNT(obx_disp_auth_rsp_tags),
                                   "", FALSE, TRUE};
  return obx_disp_tags(p, p_end, len, &t);
}

// Sets the session flag, so a one-byte tag 5 is printed as an opcode name such as "CreateSession"
// for 0.
UINT8 *obx_disp_sess_param_triplets(UINT8 *p, UINT8 *p_end, int len) {
  static const tOBX_DISP_TAGS t = {obx_disp_sess_tags, OBX_DISP_COUNT(obx_disp_sess_tags),
                                   "(Unknown)", TRUE, FALSE};
  return obx_disp_tags(p, p_end, len, &t);
}

/* How a header is shown once its encoding is right. */
typedef enum {
  OBX_DISP_AS_UINT32,  /* COUNT */
  OBX_DISP_AS_STRING,  /* NAME: length and dump */
  OBX_DISP_AS_TIME,    /* byte sequence or 4 bytes */
  OBX_DISP_AS_WHO,
  OBX_DISP_AS_CONN_ID,
  OBX_DISP_AS_APP_PARAMS,
  OBX_DISP_AS_AUTH_REQ,
  OBX_DISP_AS_AUTH_RSP,
  OBX_DISP_AS_SESS_PARAM,
  OBX_DISP_AS_UINT8,
  OBX_DISP_AS_ACTION,
  OBX_DISP_AS_PERMISSION,
  OBX_DISP_AS_SRM,
  OBX_DISP_AS_SRM_PARAM,
} tOBX_DISP_AS;

typedef struct {
  const char *label;
  UINT8 encodings; /* bit per accepted encoding */
  tOBX_DISP_AS as;
  const char *wrong; /* the wrong-encoding message */
} tOBX_DISP_HDR;

// Turns an encoding number into its bit in the encodings mask. TIME accepts 1 and 3, which gives
// 0x02 | 0x08 = 0x0A.
#define ENC(e) (1u << (e))
// One row per standard header, indexed by the low six bits of its id, so the order is fixed. Each
// wrong text is used as a format string and must hold exactly one %d, for the encoding found.
static const tOBX_DISP_HDR obx_disp_hdrs[25] = {
    {"COUNT", ENC(OBX_DISP_ENC_UINT32), OBX_DISP_AS_UINT32,
     "COUNT Header is in wrong encoding %d. Should be of type 4 byte"},
    {"NAME", ENC(OBX_DISP_ENC_UNICODE), OBX_DISP_AS_STRING,
     "NAME Header is in wrong encoding %d. Should be of type UNI Code"},
    {"TYPE", ENC(OBX_DISP_ENC_BYTE_SEQ), OBX_DISP_AS_STRING,
     "TYPE Header is in wrong encoding %d. Should be of type Byte Sequence"},
    {"LENGTH", ENC(OBX_DISP_ENC_UINT32), OBX_DISP_AS_UINT32,
     "LENGTH Header is in wrong encoding %d. Should be of type 4 byte"},
    {"TIME", ENC(OBX_DISP_ENC_BYTE_SEQ) | ENC(OBX_DISP_ENC_UINT32), OBX_DISP_AS_TIME,
     "TIME Header is in wrong encoding %d. Should be either Byte Sequence or 4 byte"},
    {"DESCRIPTION", ENC(OBX_DISP_ENC_UNICODE), OBX_DISP_AS_STRING,
     "DESCRIPTION Header is in wrong encoding %d. Should be of type UNI Code"},
    {"TARGET", ENC(OBX_DISP_ENC_BYTE_SEQ), OBX_DISP_AS_STRING,
     "TARGET Header is in wrong encoding %d. Should be of type Byte Sequence"},
    {"HTTP", ENC(OBX_DISP_ENC_BYTE_SEQ), OBX_DISP_AS_STRING,
     "HTTP Header is in wrong encoding %d. Should be of type Byte Sequence"},
    {"BODY", ENC(OBX_DISP_ENC_BYTE_SEQ), OBX_DISP_AS_STRING,
     "BODY Header is in wrong encoding %d. Should be of type Byte Sequence"},
    {"END BODY", ENC(OBX_DISP_ENC_BYTE_SEQ), OBX_DISP_AS_STRING,
     "END of BODY Header is in wrong encoding %d. Should be of type Byte Sequence"},
    {"WHO", ENC(OBX_DISP_ENC_BYTE_SEQ), OBX_DISP_AS_WHO,
     "WHO Header is in wrong encoding %d. Should be of type Byte Sequence"},
    {"CONNECTION ID", ENC(OBX_DISP_ENC_UINT32), OBX_DISP_AS_CONN_ID,
     "CONNECTION ID Header is in wrong encoding %d. Should be of type 4 byte"},
    {"APP PARAMS", ENC(OBX_DISP_ENC_BYTE_SEQ), OBX_DISP_AS_APP_PARAMS,
     "APP PARAMS Header is in wrong encoding %d. Should be of type Byte Sequence"},
    {"AUTH CHALLENGE", ENC(OBX_DISP_ENC_BYTE_SEQ), OBX_DISP_AS_AUTH_REQ,
     "AUTH CHALLENGE Header is in wrong encoding %d. Should be of type Byte Sequence"},
    {"AUTH RESPONSE", ENC(OBX_DISP_ENC_BYTE_SEQ), OBX_DISP_AS_AUTH_RSP,
     "AUTH RESPONSE Header is in wrong encoding %d. Should be of type Byte Sequence"},
    {"CREATOR_ID", ENC(OBX_DISP_ENC_UINT32), OBX_DISP_AS_UINT32,
     "CREATOR_ID Header is in wrong encoding %d. Should be of type 4 byte"},
    {"WAN_UUID", ENC(OBX_DISP_ENC_BYTE_SEQ), OBX_DISP_AS_STRING,
     "WAN_UUID Header is in wrong encoding %d. Should be of type Byte Sequence"},
    {"OBJECT CLASS", ENC(OBX_DISP_ENC_BYTE_SEQ), OBX_DISP_AS_STRING,
     "OBJECT CLASS Header is in wrong encoding %d. Should be of type Byte Sequence"},
    {"SESS_PARAM", ENC(OBX_DISP_ENC_BYTE_SEQ), OBX_DISP_AS_SESS_PARAM,
     "SESS_PARAM Header is in wrong encoding %d. Should be of type Byte Sequence"},
    {"SESS_SN", ENC(OBX_DISP_ENC_UINT8), OBX_DISP_AS_UINT8,
     "SESS_SN Header is in wrong encoding %d. Should be of type 1 byte"},
    {"ACTION_ID", ENC(OBX_DISP_ENC_UINT8), OBX_DISP_AS_ACTION,
     "ACTION_ID Header is in wrong encoding %d. Should be of type 1 byte"},
    {"DEST_NAME", ENC(OBX_DISP_ENC_UNICODE), OBX_DISP_AS_STRING,
     "DEST_NAME Header is in wrong encoding %d. Should be of type UNI Code"},
    {"PERMISSION", ENC(OBX_DISP_ENC_UINT32), OBX_DISP_AS_PERMISSION,
     "PERMISSION Header is in wrong encoding %d. Should be of type 4 byte"},
    {"SRM", ENC(OBX_DISP_ENC_UINT8), OBX_DISP_AS_SRM,
     "SRM Header is in wrong encoding %d. Should be of type 1 byte"},
    {"SRM_PARAM", ENC(OBX_DISP_ENC_UINT8), OBX_DISP_AS_SRM_PARAM,
     "SRM_PARAM Header is in wrong encoding %d. Should be of type 1 byte"},
};

/* "label : (0xNN) name" for a one-byte header whose values are named. */
static void obx_disp_named_byte(const char *label, UINT8 v, const char *const *names, UINT8 n) {
  // The bound check lets a value beyond the list print as "Unknown" instead of indexing past it.
  obx_disp_line("%20s : (0x%02x) %s", label, v, v < n ? names[v] : "Unknown");
}

/* One header whose id byte is at p (already named); NULL ends the decode of the packet. */
static UINT8 *obx_disp_one_header(UINT8 *p, UINT8 *p_end, const tOBX_DISP_HDR *h, UINT8 enc,
                                  const char *label) {
  /* Where the data begins, and how long it is, by the encoding. */
  int data_len;
  UINT8 *data;
  int whole_len = 0;
  if (enc == OBX_DISP_ENC_UNICODE || enc == OBX_DISP_ENC_BYTE_SEQ) {
    // The length on the wire counts the id byte and the two length bytes as well, hence the 3
    // taken off. Bytes 49 00 08 announce 5 bytes of data starting at p + 3.
    whole_len = obx_disp_be16(p + 1);
    data_len = whole_len - 3;
    data = p + 3;
  } else {
    // Fixed-size encodings have no length field, so the data follows the id byte directly.
    data_len = enc == OBX_DISP_ENC_UINT8 ? 1 : 4;
    data = p + 1;
  }
  // No data byte lies in the packet, so the walk ends here without a value line.
  if (data >= p_end)
    return NULL;
  switch (h->as) {
    case OBX_DISP_AS_TIME:
      if (enc == OBX_DISP_ENC_UINT32) {
        OBXDisp4((char *)label, data);
        return data + 4;
      }
      /* A byte sequence is shown as a string. */
      [[fallthrough]];
    case OBX_DISP_AS_STRING:
    case OBX_DISP_AS_WHO:
      obx_disp_line("%20s : length %d", label, data_len);
      // A wire length below 3 cannot cover its own prefix. Going on would step backwards or stand
      // still, and the loop in disp_obx_headers relies on each result lying beyond the header's
      // start.
      if (data_len < 0)
        return NULL;
      // Only the Who of a connect response tells which service the new connection belongs to.
      if (h->as == OBX_DISP_AS_WHO && obx_disp_is_conn_rsp)
        obx_disp_add_conn_id(data, 2, data_len);
      return obx_disp_string_data_of_header(data, p_end, data_len);
    case OBX_DISP_AS_UINT32:
      return OBXDisp4((char *)label, data);
    case OBX_DISP_AS_CONN_ID:
      // A connect response announces a new id to remember; in another packet the id is the key for
      // finding the service. Both paths still print it.
      if (obx_disp_is_conn_rsp)
        obx_disp_add_conn_id(data, 1, 4);
      else
        obx_disp_use_conn_id = obx_disp_be32(data);
      return OBXDisp4((char *)label, data);
    case OBX_DISP_AS_APP_PARAMS:
    case OBX_DISP_AS_AUTH_REQ:
    case OBX_DISP_AS_AUTH_RSP:
    case OBX_DISP_AS_SESS_PARAM:
      // Shows the full wire length, prefix included, unlike the string headers above, which show
      // the data length. A header of 8 bytes appears here as 8 and there as 5.
      obx_disp_line("%20s : length %d", label, whole_len);
      if (data_len < 0)
        return NULL;
      if (h->as == OBX_DISP_AS_APP_PARAMS) {
        // Uses the connection id seen so far in this packet, so a Connection ID header must come
        // before the application parameters for their tags to be named.
        obx_disp_find_serv_by_conn_id();
        obx_disp_app_param_header_triplets(data, p_end, data_len);
      } else if (h->as == OBX_DISP_AS_AUTH_REQ) {
        obx_disp_auth_req_header_triplets(data, p_end, data_len);
      } else if (h->as == OBX_DISP_AS_AUTH_RSP) {
        obx_disp_auth_rsp_header_triplets(data, p_end, data_len);
      } else {
        obx_disp_sess_param_triplets(data, p_end, data_len);
      }
      // The next header is found from the header's own length, not from where the triplet walk
      // stopped, so a malformed triplet does not shift the headers after it.
      return data + data_len;
    case OBX_DISP_AS_UINT8:
      return OBXDisp1((char *)label, data);
    case OBX_DISP_AS_ACTION: {
      static const char *const names[] = {"Copy", "Move/Rename", "SetPermission"};
      obx_disp_named_byte(label, obx_disp_u8(data), names, 3);
      return data + 1;
    }
    case OBX_DISP_AS_PERMISSION:
      // The four bytes are a reserved one, then the permissions for user, group and other, each
      // shown on a line of its own.
      obx_disp_line("%20s : (0x%02x) %s", label, obx_disp_u8(data), "Reserved");
      OBXDispPermission((char *)"User", data + 1);
      OBXDispPermission((char *)"Group", data + 2);
      OBXDispPermission((char *)"Other", data + 3);
      return data + 4;
    case OBX_DISP_AS_SRM: {
      static const char *const names[] = {"Disable", "Enable", "Support"};
      obx_disp_named_byte(label, obx_disp_u8(data), names, 3);
      return data + 1;
    }
    case OBX_DISP_AS_SRM_PARAM: {
      static const char *const names[] = {"More", "Wait", "MoreNWait"};
      obx_disp_named_byte(label, obx_disp_u8(data), names, 3);
      return data + 1;
    }
  }
  return NULL;
}

// Shows a header with an id in the user range. There is no row in obx_disp_hdrs for it, so the
// display follows from the encoding alone: one byte, four bytes, or a length and dump for the
// other two.
UINT8 *disp_obx_header_user_defined(UINT8 header_id, UINT8 count, UINT8 *p, UINT8 *p_end) {
  UINT8 enc = header_id >> 6;
  char label[16];
  obx_disp_line("%16s (%d) : %s", "USER", count, get_header_encoding(enc));
  // The full id serves as the label, encoding bits included: "id: 0x70" is a byte sequence with
  // the number 48.
  snprintf(label, sizeof(label), "id: 0x%X", header_id);
  // Only the display kind is read from these rows; the label is passed separately and no encoding
  // check is made, so the other fields can stay empty.
  static const tOBX_DISP_HDR as_name = {NULL, 0, OBX_DISP_AS_STRING, NULL};
  static const tOBX_DISP_HDR as_u8 = {NULL, 0, OBX_DISP_AS_UINT8, NULL};
  static const tOBX_DISP_HDR as_u32 = {NULL, 0, OBX_DISP_AS_UINT32, NULL};
  const tOBX_DISP_HDR *h = enc == OBX_DISP_ENC_UINT8 ? &as_u8
                           : enc == OBX_DISP_ENC_UINT32 ? &as_u32
                                                        : &as_name;
  return obx_disp_one_header(p, p_end, h, enc, label);
}

// Prints headers until the packet is used up, or until one cannot be decoded and gives NULL. After
// a bad header the start of the next one is not trusted, so the rest is left out.
UINT8 *disp_obx_headers(UINT8 *p, UINT8 *p_end) {
  obx_disp_user_count = 0;
  while (p != NULL && p < p_end) {
    // One byte holds both parts: 0x42 is encoding 1, a byte sequence, and header 2, Type.
    UINT8 id = *p;
    UINT8 enc = id >> 6;
    UINT8 n = id & 0x3F;
    obx_disp_line("%20s : %s", "Header name", get_header_name(id));
    obx_disp_line("%20s : %s", "Header encoding", get_header_encoding(enc));
    if (n >= 48) {
      p = disp_obx_header_user_defined(id, ++obx_disp_user_count, p, p_end);
      continue;
    }
    // This check also guards the index into obx_disp_hdrs, which has 25 rows.
    if (n >= 25) {
      obx_disp_line("%20s: 0x%x", "BAD HEADER ID", id);
      return NULL;
    }
    const tOBX_DISP_HDR *h = &obx_disp_hdrs[n];
    // The encoding must match before the data is read, because it decides where the data starts
    // and how long it is.
    if ((h->encodings & ENC(enc)) == 0) {
      // This header's message goes out as an error line at a level above 0; the other headers
      // report a wrong encoding only at debug level.
      if (h->as == OBX_DISP_AS_SRM_PARAM) {
        if (zivo_trace_level_load(obx_cb.trace_level) > 0)
          LogMsg(OBX_DISP_ERROR_LINE, h->wrong, enc);
      } else if (obx_disp_on()) {
        LogMsg(OBX_DISP_LINE, h->wrong, enc);
      }
      return NULL;
    }
    p = obx_disp_one_header(p, p_end, h, enc, h->label);
  }
  return p;
}

// Prints the fixed part and returns where the headers begin, or p_end when they are not to be
// decoded. is_resp comes from the first byte, while type is the message type given to DispObxMsg,
// an index into obx_disp_type_name and not into the operation tables.
UINT8 *disp_obx_operation_details(UINT8 *p, UINT8 *p_end, UINT8 op_code, BOOLEAN is_resp,
                                  UINT16 type) {
  if (!is_resp) {
    switch (op_code) {
      // The fixed part of a connect is 7 bytes: op code, two of length, version, flags and two of
      // MTU. The flags byte at p + 4 is stepped over without a line.
      case 0x80:
        OBXDisp2((char *)"Connect pkt length", p + 1);
        OBXVersionDisp(p + 3);
        OBXDisp2((char *)"OBX MTU", p + 5);
        return p + 7;
      case 0x02:
      case 0x03:
      case 0x81:
      case 0x82:
      case 0x83:
      case 0x86:
      case 0x87:
      case 0xFF:
        OBXDisp2((char *)"Packet length", p + 1);
        return p + 3;
      // SETPATH has two more bytes after the length, flags and a constants byte, so its headers
      // start at p + 5. Flags of 0x02 print Backup FALSE and Don't create TRUE.
      case 0x85: {
        OBXDisp2((char *)"Packet length", p + 1);
        UINT8 flags = obx_disp_u8(p + 3);
        obx_disp_line("%20s : %s", "Backup", (flags & 1) ? "TRUE" : "FALSE");
        obx_disp_line("%20s : %s", "Don't create", (flags & 2) ? "TRUE" : "FALSE");
        return p + 5;
      }
      default:
        return p_end;
    }
  }
  // A response code alone does not tell which request it answers, so the caller's type decides.
  // Only a connect response (9) has version and MTU after the length.
  if (type == 9) {
    // Must be set before the headers are decoded, since it makes their Connection ID and Who
    // values go into the map.
    obx_disp_is_conn_rsp = TRUE;
    OBXDisp2((char *)"Connect Response pkt length", p + 1);
    OBXVersionDisp(p + 3);
    OBXDisp2((char *)"OBX MTU", p + 5);
    return p + 7;
  }
  // The types from session_rsp to action_rsp have just the code and the length ahead of their
  // headers.
  if (type >= 10 && type <= 16) {
    OBXDisp2((char *)"Packet length", p + 1);
    return p + 3;
  }
  return p_end;
}

// Decodes one packet, which starts p_buf->offset bytes after the BT_HDR. A NULL buffer is ignored,
// and one of length 0 gets only the type line.
void DispObxMsg(BT_HDR *p_buf, BOOLEAN is_recv) {
  if (p_buf == NULL)
    return;
  // The argument carries more than a truth value: bit 7 is the direction and the low seven bits
  // the message type. 0x89 is a received packet of type 9, connect_rsp.
  UINT8 flags = (UINT8)is_recv;
  UINT8 disp_type = flags & 0x7F;
  obx_disp_line("DispObxMsg with type %d(%s)", disp_type,
                disp_type < OBX_DISP_COUNT(obx_disp_type_name) ? obx_disp_type_name[disp_type]
                                                               : "unknown");
  obx_disp_is_conn_rsp = FALSE;

  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
  UINT8 *p_end = p + p_buf->len;
  // Must be set before a helper reads the packet: while it is NULL, obx_disp_left gives 0 and the
  // values would print as 0.
  obx_disp_pkt_end = p_end;
  if (p_buf->len > 0) {
    UINT8 op_code = p[0];
    char text[64];
    BOOLEAN is_resp = get_obx_message_type(op_code, get_obx_type_from_opcode(op_code), text);
    obx_disp_line((flags & 0x80) ? "OBX RECV %s (0x%02x)" : "OBX SEND %s (0x%02x)", text,
                  op_code);
    UINT8 *headers = disp_obx_operation_details(p, p_end, op_code, is_resp, disp_type);
    // A truncated packet can put headers beyond p_end, for example p + 7 in a connect of 3 bytes.
    // It is then reported as having no headers.
    if (headers < p_end) {
      obx_disp_line("%20s ---", "--- Headers");
      disp_obx_headers(headers, p_end);
    } else {
      obx_disp_line("%20s ---", "--- No Headers");
    }
  }
  // Clears what belongs to this packet. A half-gathered pair left in entry 0 could otherwise
  // combine with the other half from a later connect response, and an old connection id could name
  // the tags of an unrelated packet.
  obx_disp_use_conn_id = 0;
  obx_disp_map[0].conn_id = 0;
  obx_disp_map[0].service_id = OBX_DISP_SERV_NONE;
  obx_disp_cur_service = OBX_DISP_SERV_NONE;
  obx_disp_is_conn_rsp = FALSE;
  obx_disp_pkt_end = NULL;
}
