/* The trace sink: every diagnostic line of the daemon goes to standard output through LogMsg,
 * with a colour chosen by layer (red for errors), a running line number and a time stamp.
 * Call sites test their layer's level; the sink only honours the global switch. */
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "gki/gki.h"
#include "include/bt_trace.h"

BOOLEAN global_trace_disable = FALSE;
std::atomic<INT32> log_msg_count{0};

UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;
UINT8 hci_trace_level = BT_TRACE_LEVEL_DEBUG;
UINT8 l2c_trace_level = BT_TRACE_LEVEL_DEBUG;
UINT8 sdp_trace_level = BT_TRACE_LEVEL_DEBUG;
UINT8 rfc_trace_level = BT_TRACE_LEVEL_DEBUG;

#define ZIVO_TRACE_RESET "\x1b[30;47m"
#define ZIVO_TS_LEN 40
#define ZIVO_DUMP_HEX_LEN 60
#define ZIVO_DIRECT_LINE_LEN 1024

static const char *zivo_trace_colour(UINT32 trace_set_mask) {
  if (TRACE_GET_TYPE(trace_set_mask) == TRACE_TYPE_ERROR)
    return "\x1b[31;47m";
  switch (TRACE_GET_LAYER(trace_set_mask)) {
    case TRACE_GET_LAYER(TRACE_LAYER_HCI):
      return "\x1b[32;47m";
    case TRACE_GET_LAYER(TRACE_LAYER_L2CAP):
    case TRACE_GET_LAYER(TRACE_LAYER_RFCOMM):
    case TRACE_GET_LAYER(TRACE_LAYER_AVP):
    case TRACE_GET_LAYER(TRACE_LAYER_MCA):
    case TRACE_GET_LAYER(TRACE_LAYER_ATT):
      return "\x1b[34;47m";
    case TRACE_GET_LAYER(TRACE_LAYER_SDP):
      return "\x1b[35;47m";
    case TRACE_GET_LAYER(TRACE_LAYER_OBEX):
      return "\x1b[33;47m";
    default:
      return ZIVO_TRACE_RESET;
  }
}

/* The same line formatted on the stack and written with one write(2): for the fatal-signal
 * clean-up, which must not take the stream's lock (the interrupted code may hold it or be
 * taking it). A longer message is cut to the buffer. */
static void zivo_log_direct(const char *colour, INT32 line, const INT8 *time_stamp,
                            const char *fmt_str, va_list ap) {
  static const char tail[] = ZIVO_TRACE_RESET "\r\n";
  char buf[ZIVO_DIRECT_LINE_LEN];
  int n =
      snprintf(buf, sizeof(buf), "%sZIVO_trace %d@%s: ", colour, line, (const char *)time_stamp);
  if (n < 0)
    return;
  size_t len = (size_t)n < sizeof(buf) ? (size_t)n : sizeof(buf) - 1;
  int m = vsnprintf(buf + len, sizeof(buf) - len, fmt_str, ap);
  if (m > 0)
    len += (size_t)m < sizeof(buf) - len ? (size_t)m : sizeof(buf) - len - 1;
  if (len > sizeof(buf) - sizeof(tail))
    len = sizeof(buf) - sizeof(tail);
  memcpy(buf + len, tail, sizeof(tail) - 1);
  len += sizeof(tail) - 1;
  const char *p = buf;
  while (len > 0) {
    ssize_t w = write(STDOUT_FILENO, p, len);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      break;
    p += w;
    len -= (size_t)w;
  }
}

static void zivo_log_v(UINT32 trace_set_mask, const char *fmt_str, va_list ap) {
  if (global_trace_disable)
    return;
  INT8 time_stamp[ZIVO_TS_LEN];
  GKI_get_time_stamp(time_stamp);
  INT32 line = log_msg_count.fetch_add(1) + 1;
  if (gki_sig_cleanup_running()) {
    zivo_log_direct(zivo_trace_colour(trace_set_mask), line, time_stamp, fmt_str, ap);
    return;
  }

  /* One line at a time, flushed at once: a line is never split by another thread's, and
   * nothing is left in the buffer when a signal ends the process. */
  flockfile(stdout);
  fprintf(stdout, "%sZIVO_trace %d@%s: ", zivo_trace_colour(trace_set_mask), line,
          (const char *)time_stamp);
  vfprintf(stdout, fmt_str, ap);
  fputs(ZIVO_TRACE_RESET "\r\n", stdout);
  fflush(stdout);
  funlockfile(stdout);
}

void LogMsg(UINT32 trace_set_mask, const char *fmt_str, ...) {
  va_list ap;
  va_start(ap, fmt_str);
  zivo_log_v(trace_set_mask, fmt_str, ap);
  va_end(ap);
}

/* The fixed-arity forms hand their arguments on unchanged. */
static void zivo_log(UINT32 trace_set_mask, const char *fmt_str, ...) {
  va_list ap;
  va_start(ap, fmt_str);
  zivo_log_v(trace_set_mask, fmt_str, ap);
  va_end(ap);
}

void LogMsg_0(UINT32 trace_set_mask, const char *fmt_str) {
  zivo_log(trace_set_mask, fmt_str);
}

void LogMsg_1(UINT32 trace_set_mask, const char *fmt_str, uintptr_t p1) {
  zivo_log(trace_set_mask, fmt_str, p1);
}

void LogMsg_2(UINT32 trace_set_mask, const char *fmt_str, uintptr_t p1, uintptr_t p2) {
  zivo_log(trace_set_mask, fmt_str, p1, p2);
}

void LogMsg_3(UINT32 trace_set_mask, const char *fmt_str, uintptr_t p1, uintptr_t p2,
              uintptr_t p3) {
  zivo_log(trace_set_mask, fmt_str, p1, p2, p3);
}

void LogMsg_4(UINT32 trace_set_mask, const char *fmt_str, uintptr_t p1, uintptr_t p2, uintptr_t p3,
              uintptr_t p4) {
  zivo_log(trace_set_mask, fmt_str, p1, p2, p3, p4);
}

void LogMsg_5(UINT32 trace_set_mask, const char *fmt_str, uintptr_t p1, uintptr_t p2, uintptr_t p3,
              uintptr_t p4, uintptr_t p5) {
  zivo_log(trace_set_mask, fmt_str, p1, p2, p3, p4, p5);
}

void LogMsg_6(UINT32 trace_set_mask, const char *fmt_str, uintptr_t p1, uintptr_t p2, uintptr_t p3,
              uintptr_t p4, uintptr_t p5, uintptr_t p6) {
  zivo_log(trace_set_mask, fmt_str, p1, p2, p3, p4, p5, p6);
}

UINT8 *scru_dump_hex(UINT8 *p_data, const char *p_title, UINT16 len, UINT32 trace_layer,
                     UINT32 trace_type) {
  UINT32 mask = trace_layer | trace_type | TRACE_ORG_PROTO_DISP;
  if (p_title != NULL)
    LogMsg(mask, "%s:", p_title);

  UINT32 offset = 0;
  do {
    char hex[ZIVO_DUMP_HEX_LEN];
    char text[17];
    int pos = snprintf(hex, sizeof(hex), "%04x: ", (unsigned)(offset & 0xFFFF));
    for (UINT32 j = 0; j < 16; j++) {
      if (pos + 4 > ZIVO_DUMP_HEX_LEN) {
        LogMsg(mask, "scru_dump_hex ERROR");
        continue;
      }
      if (offset + j < len) {
        UINT8 b = p_data[offset + j];
        pos += snprintf(hex + pos, sizeof(hex) - (size_t)pos, "%02x ", b);
        text[j] = (b >= ' ' && b <= 'z') ? (char)b : '.';
      } else {
        pos += snprintf(hex + pos, sizeof(hex) - (size_t)pos, "   ");
        text[j] = ' ';
      }
    }
    text[16] = '\0';
    LogMsg(mask, "    %s  %s", hex, text);
    offset += 16;
  } while (offset < len);

  return p_data + len;
}
