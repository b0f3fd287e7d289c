/* The mesh code's memory, random numbers, clock, trace and platform hooks. Memory comes from
 * the heap (the mesh is the one user of the heap in the daemon); random numbers from the
 * kernel; trace goes straight to standard output, beside the daemon's own trace sink. */
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>

#include "server/mesh/tavra_port.h"

UINT8 mesh_core_trace_level[MESH_CORE_TRACE_FIDS] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
                                                      3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
                                                      3, 3, 3, 3, 3, 3, 3, 3, 3, 3};

UINT8 tavra_bt_mesh_core_net_key_max_num;
UINT8 tavra_bt_mesh_core_app_key_max_num;
UINT8 tavra_bt_mesh_scene_max_num;

/* ---- memory ---- */

void *tavra_bt_get_buffer(UINT16 size) {
  /* A block of 0 bytes is still a distinct block, so that its owner can free it. */
  return malloc(size ? size : 1);
}

void tavra_bt_free_buffer(void *p_buf) {
  free(p_buf);
}

UINT16 tavra_bt_get_buffer_size(void *p_buf) {
  return 0;
}

void *tavra_memory_permanent_allocate(UINT16 size) {
  return calloc(1, size ? size : 1);
}

void *tavra_transport_allocate_buffer(void *p_pool) {
  return malloc(TAVRA_TRANSPORT_BUFFER_SIZE);
}

void tavra_transport_free_buffer(void *p_buf) {
  free(p_buf);
}

UINT32 tavra_memory_get_free_bytes(void) {
  return 0;
}

UINT32 tavra_bt_get_buffer_usage(void *p_buffer_stat, UINT16 size) {
  return 0;
}

/* ---- random numbers ---- */

void tavra_hal_rand_gen_num_array(UINT32 *randNumberArrayPtr, UINT32 length) {
  UINT8 *p = (UINT8 *)randNumberArrayPtr;
  size_t left = (size_t)length * sizeof(UINT32);
  while (left > 0) {
    ssize_t n = getrandom(p, left, 0);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      /* The kernel's source cannot fail once initialised; a key from anything weaker would be
       * worse than a stop. */
      abort();
    }
    p += n;
    left -= (size_t)n;
  }
}

UINT32 tavra_hal_rand_gen_num(void) {
  UINT32 r;
  tavra_hal_rand_gen_num_array(&r, 1);
  return r;
}

/* ---- time ---- */

UINT64 clock_SystemTimeMicroseconds64(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (UINT64)ts.tv_sec * 1000000u + (UINT64)ts.tv_nsec / 1000u;
}

/* The node has no real-time clock. */
void rtc_getRTCTime(RtcTime *timebuf) {}

BOOLEAN rtc_setRTCTime(RtcTime *newTime) {
  return TRUE;
}

void utilslib_delayUs(UINT32 delay) {
  struct timespec ts = {(time_t)(delay / 1000000u), (long)(delay % 1000000u) * 1000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

/* ---- trace ---- */

#define TAVRA_TRACE_BUF_SIZE 1024

static void tavra_vprintf(const char *format, va_list ap) {
  char buf[TAVRA_TRACE_BUF_SIZE];
  int n = vsnprintf(buf, sizeof(buf), format, ap);
  if (n <= 0)
    return;
  if (n >= (int)sizeof(buf))
    n = (int)sizeof(buf) - 1;
  fwrite(buf, 1, (size_t)n, stdout);
  fflush(stdout);
}

void tavra_printf(char *buffer, int len, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  tavra_vprintf(format, ap);
  va_end(ap);
}

/* The ble_trace family hands its UINT32 arguments to the format as they are. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
static void tavra_trace(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  tavra_vprintf(format, ap);
  va_end(ap);
}

void ble_trace0(const char *format) {
  tavra_trace("%s", format);
}
void ble_trace1(const char *format, UINT32 p1) {
  tavra_trace(format, p1);
}
void ble_trace2(const char *format, UINT32 p1, UINT32 p2) {
  tavra_trace(format, p1, p2);
}
void ble_trace3(const char *format, UINT32 p1, UINT32 p2, UINT32 p3) {
  tavra_trace(format, p1, p2, p3);
}
void ble_trace4(const char *format, UINT32 p1, UINT32 p2, UINT32 p3, UINT32 p4) {
  tavra_trace(format, p1, p2, p3, p4);
}
#pragma GCC diagnostic pop

void mesh_dump_hex(const UINT8 *p, UINT32 len) {
  char line[32 * 3 + 2];
  if (len == 0) {
    tavra_printf(NULL, 0, "\n");
    return;
  }
  static const char kHex[] = "0123456789ABCDEF";
  for (UINT32 i = 0; i < len; i += 32) {
    size_t n = 0;
    for (UINT32 j = i; j < len && j < i + 32; j++) {
      line[n++] = kHex[p[j] >> 4];
      line[n++] = kHex[p[j] & 0x0F];
      line[n++] = ' ';
    }
    line[n++] = '\n';
    line[n] = '\0';
    tavra_printf(NULL, 0, "%s", line);
  }
}

void tavra_trace_array(const UINT8 *p_array, UINT32 len) {
  char line[3 * 4 + 2];
  for (UINT32 i = 0; i < len; i += 4) {
    size_t n = 0;
    for (UINT32 j = i; j < len && j < i + 4; j++)
      n += (size_t)snprintf(line + n, sizeof(line) - n, "%02x", p_array[j]);
    line[n++] = ' ';
    line[n] = '\0';
    tavra_printf(NULL, 0, "%s", line);
  }
  tavra_printf(NULL, 0, "\n");
}

void tavra_bt_mesh_core_set_trace_level(UINT32 fids_mask, UINT8 level) {
  for (int i = 0; i < MESH_CORE_TRACE_FIDS; i++) {
    if (fids_mask & (1u << i))
      mesh_core_trace_level[i] = level;
  }
}

/* ---- set-up and hooks ---- */

tavra_result_t tavra_bt_app_init(void) {
  tavra_bt_mesh_core_net_key_max_num = 4;
  tavra_bt_mesh_core_app_key_max_num = 8;
  tavra_bt_mesh_scene_max_num = 10;
  return TAVRA_BT_SUCCESS;
}

tavra_result_t tavra_transport_init(const void *p_cfg) {
  return TAVRA_BT_SUCCESS;
}

/* A handle that is never used: host events take their blocks from the heap. */
void *tavra_transport_create_buffer_pool(UINT16 buffer_size, UINT16 buffer_count) {
  static UINT8 pool_handle;
  return &pool_handle;
}

void tavra_bt_dev_register_hci_trace(tavra_bt_hci_trace_cback_t p_cback) {}

/* Where a device would reboot after a node reset, the daemon goes on. */
void tavra_hal_wdog_reset_system(void) {}

void tavra_hal_wdog_restart(void) {}

tavra_bool_t tavra_bt_notify_multi_advertisement_packet_transmissions(
    UINT8 adv_instance, tavra_bt_multi_adv_notify_cback_t clientCallback,
    UINT32 advanceNoticeInMicroSeconds) {
  return TAVRA_TRUE;
}
