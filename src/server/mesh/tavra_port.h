/* The platform interface of the mesh code: result codes, timers on the stack task's timer
 * lists, heap memory, random numbers from the kernel, the monotonic clock and the mesh trace
 * on standard output. Every mesh library uses these and nothing else of the platform, besides
 * the LE and GATT adaptation API (stack/tavra). */
#ifndef TAVRA_PORT_H
#define TAVRA_PORT_H

#include <stddef.h>

#include "include/data_types.h"
#include "include/gki_types.h"
#include "stack/tavra/tavra_types.h"

/* Timers. The user's callback gets the parameter given at init. */
typedef UINT8 tavra_timer_type_t;
enum tavra_timer_type_e {
  TAVRA_SECONDS_TIMER = 1,
  TAVRA_MILLI_SECONDS_TIMER = 2,
  TAVRA_SECONDS_PERIODIC_TIMER = 3,
  TAVRA_MILLI_SECONDS_PERIODIC_TIMER = 4
};
typedef void (*tavra_timer_callback_t)(uintptr_t param);

/* One timer: the entry that sits on a stack-task timer list (its parameter is the user's
 * parameter, its callback the expiry handler below), the user's callback, the timeout of the
 * last start in the timer's unit, and the type. */
typedef struct {
  TIMER_LIST_ENT tle;
  tavra_timer_callback_t appCb;
  UINT32 refresh_ticks;
  tavra_timer_type_t ttype;
} tTAVRA_TLE;

/* Owned by its user, opaque to it. */
typedef struct {
  tTAVRA_TLE t;
} tavra_timer_t;

tavra_result_t tavra_init_timer(tavra_timer_t *p_timer, tavra_timer_callback_t TimerCb,
                                uintptr_t cBackparam, tavra_timer_type_t type);
tavra_result_t tavra_start_timer(tavra_timer_t *p_timer, UINT32 timeout);
tavra_result_t tavra_stop_timer(tavra_timer_t *p_timer);
tavra_bool_t tavra_is_timer_in_use(tavra_timer_t *p_timer);
tavra_result_t tavra_deinit_timer(tavra_timer_t *p_timer);
tavra_bool_t tavra_is_timer_created(tavra_timer_t *p_timer);

/* Memory: heap blocks. */
void *tavra_bt_get_buffer(UINT16 size);
void tavra_bt_free_buffer(void *p_buf);
UINT16 tavra_bt_get_buffer_size(void *p_buf);
void *tavra_memory_permanent_allocate(UINT16 size);
/* One host event block (1030 bytes), whatever pool is named. */
#define TAVRA_TRANSPORT_BUFFER_SIZE 1030
void *tavra_transport_allocate_buffer(void *p_pool);
void tavra_transport_free_buffer(void *p_buf);
UINT32 tavra_memory_get_free_bytes(void);
UINT32 tavra_bt_get_buffer_usage(void *p_buffer_stat, UINT16 size);

/* Random numbers from the kernel's secure source. */
UINT32 tavra_hal_rand_gen_num(void);
void tavra_hal_rand_gen_num_array(UINT32 *randNumberArrayPtr, UINT32 length);

/* Time. */
UINT64 clock_SystemTimeMicroseconds64(void);
typedef struct {
  UINT16 second;
  UINT16 minute;
  UINT16 hour;
  UINT16 day;
  UINT16 month;
  UINT16 year;
} RtcTime;
void rtc_getRTCTime(RtcTime *timebuf);
BOOLEAN rtc_setRTCTime(RtcTime *newTime);
void utilslib_delayUs(UINT32 delay);

/* Trace on standard output. One call prints at most 1023 characters. */
void tavra_printf(char *buffer, int len, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void ble_trace0(const char *format);
void ble_trace1(const char *format, UINT32 p1);
void ble_trace2(const char *format, UINT32 p1, UINT32 p2);
void ble_trace3(const char *format, UINT32 p1, UINT32 p2, UINT32 p3);
void ble_trace4(const char *format, UINT32 p1, UINT32 p2, UINT32 p3, UINT32 p4);
void mesh_dump_hex(const UINT8 *p, UINT32 len);
void tavra_trace_array(const UINT8 *p_array, UINT32 len);

/* Trace levels of the core's modules, by file id; a message of detail d is printed when its
 * module's level is at least d. */
#define MESH_CORE_TRACE_FIDS 32
enum {
  MESH_CORE_FID_DISCOVERY = 1,
  MESH_CORE_FID_ACCESS = 2,
  MESH_CORE_FID_AES_CCM = 3,
  MESH_CORE_FID_IV_UPDT = 4,
  MESH_CORE_FID_KEY_REFRESH = 5,
  MESH_CORE_FID_FOUNDATION = 6,
  MESH_CORE_FID_FOUNDATION_CFG = 7,
  MESH_CORE_FID_FOUNDATION_MSG = 8,
  MESH_CORE_FID_HEARTBEAT = 9,
  MESH_CORE_FID_IDENTITY = 10,
  MESH_CORE_FID_FOUNDATION_HANDLER = 11,
  MESH_CORE_FID_NETWORK = 12,
  MESH_CORE_FID_LOWER_TRANSPORT = 13,
  MESH_CORE_FID_UPPER_TRANSPORT = 14,
  MESH_CORE_FID_PB_TRANSPORT = 15,
  MESH_CORE_FID_PROVISIONING = 16,
  MESH_CORE_FID_CORE = 17,
  MESH_CORE_FID_UTIL = 18,
  MESH_CORE_FID_LOW_POWER = 20,
  MESH_CORE_FID_FRIEND = 21,
  MESH_CORE_FID_HEALTH = 22,
  MESH_CORE_FID_EVENT = 23
};
extern UINT8 mesh_core_trace_level[MESH_CORE_TRACE_FIDS];
void tavra_bt_mesh_core_set_trace_level(UINT32 fids_mask, UINT8 level);
/* A core module's trace line of detail d (1 to 4). */
#define MESH_CORE_TRACE(fid, d, ...)          \
  do {                                        \
    if (mesh_core_trace_level[(fid)] >= (d))  \
      tavra_printf(NULL, 0, __VA_ARGS__);     \
  } while (0)

/* Platform set-up and hooks the mesh code calls; most have nothing behind them here. */
extern UINT8 tavra_bt_mesh_core_net_key_max_num;
extern UINT8 tavra_bt_mesh_core_app_key_max_num;
extern UINT8 tavra_bt_mesh_scene_max_num;
tavra_result_t tavra_bt_app_init(void);
tavra_result_t tavra_transport_init(const void *p_cfg);
void *tavra_transport_create_buffer_pool(UINT16 buffer_size, UINT16 buffer_count);
typedef void (*tavra_bt_hci_trace_cback_t)(UINT8 type, UINT16 length, UINT8 *p_data);
void tavra_bt_dev_register_hci_trace(tavra_bt_hci_trace_cback_t p_cback);
void tavra_hal_wdog_reset_system(void);
void tavra_hal_wdog_restart(void);
typedef void (*tavra_bt_multi_adv_notify_cback_t)(UINT32 type);
tavra_bool_t tavra_bt_notify_multi_advertisement_packet_transmissions(
    UINT8 adv_instance, tavra_bt_multi_adv_notify_cback_t clientCallback,
    UINT32 advanceNoticeInMicroSeconds);

#endif /* TAVRA_PORT_H */
