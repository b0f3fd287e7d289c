/* The task service: tasks on POSIX threads with event words and mailboxes, buffer pools and
 * queues, task timers, timer lists and the tick thread, the process-wide critical section. */
#ifndef GKI_H
#define GKI_H

#include "include/bt_types.h"
#include "include/gki_types.h"

#include <stdio.h>
#include <string.h>

/* Task ids. Id 14 means: the calling thread is no task. */
#define GKI_MAX_TASKS 14
#define GKI_INVALID_TASK_ID 14
#define HCISU_TASK 1
#define MEDIA_TASK 3
#define BTU_TASK 4
#define ZIVO_SV_TASK 5

#define NUM_TASK_MBOX 4
#define TASK_MBOX_0 0
#define TASK_MBOX_1 1
#define TASK_MBOX_2 2
#define TASK_MBOX_3 3

#define GKI_MAX_TIMERS 3
#define TIMER_0 0
#define TIMER_1 1
#define TIMER_2 2

/* Event word bits. */
#define TASK_MBOX_0_EVT_MASK 0x0001
#define TASK_MBOX_1_EVT_MASK 0x0002
#define TASK_MBOX_2_EVT_MASK 0x0004
#define TASK_MBOX_3_EVT_MASK 0x0008
#define TIMER_0_EVT_MASK 0x0010
#define TIMER_1_EVT_MASK 0x0020
#define TIMER_2_EVT_MASK 0x0040
#define EVENT_MASK(evt) ((UINT16)(0x0001 << (evt)))
#define APPL_EVT_0 8
#define APPL_EVT_7 15

#define GKI_SUCCESS 0
#define GKI_FAILURE 1

/* Ticks are 10 ms. */
#define TICKS_PER_SEC 100
#define GKI_MS_TO_TICKS(x) ((x) / 10)
#define GKI_SECS_TO_TICKS(x) ((x)*TICKS_PER_SEC)
#define GKI_TICKS_TO_MS(x) ((x)*10)

/* Buffer pools. */
#define GKI_NUM_TOTAL_BUF_POOLS 10
#define GKI_NUM_FIXED_BUF_POOLS 9
#define GKI_POOL_ID_0 0
#define GKI_POOL_ID_1 1
#define GKI_POOL_ID_2 2
#define GKI_POOL_ID_3 3
#define GKI_POOL_ID_4 4
#define GKI_POOL_ID_5 5
#define GKI_POOL_ID_6 6
#define GKI_POOL_ID_7 7
#define GKI_POOL_ID_8 8
#define GKI_BUF0_SIZE 64
#define GKI_BUF1_SIZE 128
#define GKI_BUF2_SIZE 660
#define GKI_BUF3_SIZE 4096
#define GKI_BUF4_SIZE 8192
#define GKI_BUF5_SIZE 748
#define GKI_BUF6_SIZE 268
#define GKI_BUF7_SIZE 9472
#define GKI_BUF8_SIZE 128
#define GKI_MAX_BUF_SIZE GKI_BUF7_SIZE
#define GKI_BUF0_MAX 48
#define GKI_BUF1_MAX 26
#define GKI_BUF2_MAX 45
#define GKI_BUF3_MAX 200
#define GKI_BUF4_MAX 33
#define GKI_BUF5_MAX 64
#define GKI_BUF6_MAX 75
#define GKI_BUF7_MAX 2
#define GKI_BUF8_MAX 30
/* Bytes that GKI_create_pool needs for count buffers of size bytes: each buffer takes its size
 * (rounded up to 4) plus the 16-byte header and the 4-byte guard word, rounded up to 16 so
 * that every buffer stays aligned. The memory itself must be 16-byte aligned. */
#define GKI_POOL_MEM_SIZE(size, count) \
  ((UINT32)(count) * (((((UINT32)(size) + 3u) & ~3u) + 20u + 15u) & ~15u))
#define GKI_PUBLIC_POOL 0
#define GKI_RESTRICTED_POOL 1
#define GKI_INVALID_POOL 0xFF

/* Pools named by their users. */
#define HCI_CMD_POOL_ID GKI_POOL_ID_2
#define HCI_CMD_POOL_BUF_SIZE GKI_BUF2_SIZE
#define HCI_ACL_POOL_ID GKI_POOL_ID_3
#define HCI_SCO_POOL_ID GKI_POOL_ID_6
#define BTU_MSG_POOL_ID GKI_POOL_ID_2
#define GATT_BUF_POOL_ID GKI_POOL_ID_8

/* Exception codes (printed as unsigned 16-bit numbers). */
#define GKI_ERROR_BUF_CORRUPTED -1
#define GKI_ERROR_NOT_BUF_OWNER -2
#define GKI_ERROR_FREEBUF_BAD_QID -3
#define GKI_ERROR_FREEBUF_BUF_LINKED -4
#define GKI_ERROR_SEND_MSG_BAD_DEST -5
#define GKI_ERROR_SEND_MSG_BUF_LINKED -6
#define GKI_ERROR_ENQUEUE_BUF_LINKED -7
#define GKI_ERROR_DELETE_POOL_BAD_QID -8
#define GKI_ERROR_BUF_SIZE_TOOBIG -9
#define GKI_ERROR_BUF_SIZE_ZERO -10
#define GKI_ERROR_ADDR_NOT_IN_BUF -11
#define GKI_ERROR_OUT_OF_BUFFERS -12
#define GKI_ERROR_GETPOOLBUF_BAD_QID -13

typedef void (*TASKPTR)(UINT32);
typedef void(SYSTEM_TICK_CBACK)(BOOLEAN);

/* Task management. */
void GKI_init(void);
UINT8 GKI_create_task(TASKPTR task_entry, UINT8 task_id, INT8 *taskname, UINT16 *stack,
                      UINT16 stacksize);
void GKI_run(void *p_task_id);
void GKI_exit_task(UINT8 task_id);
UINT8 GKI_get_taskid(void);
INT8 *GKI_map_taskname(UINT8 task_id);
UINT8 GKI_suspend_task(UINT8 task_id);
UINT8 GKI_resume_task(UINT8 task_id);
UINT16 GKI_get_stack_used(UINT8 task_id);
/* State (0 not running, 1 running), name and stack size of a task, for reports; FALSE for a
 * task id out of range. */
BOOLEAN GKI_get_task_info(UINT8 task_id, UINT8 *p_state, const INT8 **pp_name,
                          UINT16 *p_stack_size);
void GKI_shutdown(void);
void GKI_stop(void);

/* Events and waiting. */
UINT16 GKI_wait(UINT16 flag, UINT32 timeout);
UINT8 GKI_send_event(UINT8 task_id, UINT16 event);
UINT8 GKI_isend_event(UINT8 task_id, UINT16 event);
void GKI_delay(UINT32 timeout);

/* Mailboxes. */
void GKI_send_msg(UINT8 task_id, UINT8 mbox, void *msg);
void *GKI_read_mbox(UINT8 mbox);

/* Critical section. */
void GKI_disable(void);
void GKI_enable(void);
void GKI_sched_lock(void);
void GKI_sched_unlock(void);

/* Errors, time and memory. */
void GKI_exception(UINT16 code, const char *msg);
INT8 *GKI_get_time_stamp(INT8 *tbuf);
/* TRUE on the thread that runs the fatal-signal clean-up: the trace sink then writes without
 * the standard stream's lock, which the interrupted code may be holding or taking. */
BOOLEAN gki_sig_cleanup_running(void);
UINT32 GKI_get_os_tick_count(void);
void GKI_register_mempool(void *p_mem);
void *GKI_os_malloc(UINT32 size);
void GKI_os_free(void *p_mem);
void GKI_shiftdown(UINT8 *p_mem, UINT32 len, UINT32 shift_amount);
void GKI_shiftup(UINT8 *p_dest, UINT8 *p_src, UINT32 len);

/* Formats to standard error with a line feed; not subject to trace levels. */
#define GKI_ERROR_TRACE(...)      \
  do {                            \
    fprintf(stderr, __VA_ARGS__); \
    fputc('\n', stderr);          \
  } while (0)
#define GKI_TRACE(...) \
  do {                 \
  } while (0)

/* Buffers. */
void *GKI_getbuf(UINT16 size);
void *GKI_getpoolbuf(UINT8 pool_id);
void *GKI_igetpoolbuf(UINT8 pool_id);
void GKI_freebuf(void *p_buf);
UINT16 GKI_get_buf_size(void *p_buf);
BOOLEAN gki_chk_buf_damage(void *p_buf);
void GKI_change_buf_owner(void *p_buf, UINT8 task_id);
void *GKI_find_buf_start(void *p_user_area);
UINT16 GKI_poolcount(UINT8 pool_id);
UINT16 GKI_poolfreecount(UINT8 pool_id);
UINT16 GKI_get_pool_bufsize(UINT8 pool_id);
UINT16 GKI_poolutilization(UINT8 pool_id);
/* The highest number of buffers of the pool in use at once so far. */
UINT16 GKI_get_pool_max_use(UINT8 pool_id);
UINT8 GKI_set_pool_permission(UINT8 pool_id, UINT8 permission);
UINT8 GKI_create_pool(UINT16 size, UINT16 count, UINT8 permission, void *p_mem_pool);
void GKI_delete_pool(UINT8 pool_id);

/* Moves a message's data to start `offset` bytes into its data area, so that headers can be
 * put in front of it: within the buffer when it holds the data there, else into a new buffer
 * that does (the old one freed). The buffer that holds the data; NULL when none was free (the
 * message is freed). */
static inline BT_HDR *GKI_set_data_offset(BT_HDR *p_buf, UINT16 offset) {
  UINT32 need = BT_HDR_SIZE + (UINT32)offset + p_buf->len;
  UINT8 *p_data = (UINT8 *)(p_buf + 1) + p_buf->offset;
  if (need <= GKI_get_buf_size(p_buf)) {
    memmove((UINT8 *)(p_buf + 1) + offset, p_data, p_buf->len);
    p_buf->offset = offset;
    return p_buf;
  }
  BT_HDR *p_new = need <= 0xFFFF ? (BT_HDR *)GKI_getbuf((UINT16)need) : NULL;
  if (p_new != NULL) {
    *p_new = *p_buf;
    p_new->offset = offset;
    memcpy((UINT8 *)(p_new + 1) + offset, p_data, p_buf->len);
  }
  GKI_freebuf(p_buf);
  return p_new;
}

/* Queues. */
void GKI_init_q(BUFFER_Q *p_q);
void GKI_enqueue(BUFFER_Q *p_q, void *p_buf);
void GKI_enqueue_head(BUFFER_Q *p_q, void *p_buf);
void *GKI_dequeue(BUFFER_Q *p_q);
void *GKI_remove_from_queue(BUFFER_Q *p_q, void *p_buf);
void *GKI_getfirst(BUFFER_Q *p_q);
void *GKI_getlast(BUFFER_Q *p_q);
void *GKI_getnext(void *p_buf);
BOOLEAN GKI_queue_is_empty(BUFFER_Q *p_q);

/* Task timers and the tick. */
void GKI_start_timer(UINT8 tnum, INT32 ticks, BOOLEAN is_continuous);
void GKI_stop_timer(UINT8 tnum);
void GKI_timer_update(INT32 ticks_since_last_update);
UINT32 GKI_get_tick_count(void);
INT32 GKI_ready_to_sleep(void);
BOOLEAN gki_timers_is_timer_running(void);
void gki_adjust_timer_count(INT32 ticks);
BOOLEAN GKI_timer_queue_empty(void);
void GKI_timer_queue_register_callback(SYSTEM_TICK_CBACK *p_callback);

/* Timer lists (callers lock when a list is shared between threads). */
void GKI_init_timer_list(TIMER_LIST_Q *p_timer_listq);
void GKI_init_timer_list_entry(TIMER_LIST_ENT *p_tle);
void GKI_add_to_timer_list(TIMER_LIST_Q *p_timer_listq, TIMER_LIST_ENT *p_tle);
void GKI_remove_from_timer_list(TIMER_LIST_Q *p_timer_listq, TIMER_LIST_ENT *p_tle);
UINT16 GKI_update_timer_list(TIMER_LIST_Q *p_timer_listq, INT32 num_units_since_last_update);
UINT32 GKI_get_remaining_ticks(TIMER_LIST_Q *p_timer_listq, TIMER_LIST_ENT *p_target_tle);

#endif /* GKI_H */
