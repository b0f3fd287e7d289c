/* Internal types of the task service: the control block, buffer headers and free queues. */
#ifndef GKI_INT_H
#define GKI_INT_H

#include <pthread.h>
#include <stddef.h>

#include <atomic>

#include "gki/gki.h"

/* Hidden header in front of every pool buffer's data area. */
typedef struct _buffer_hdr {
  struct _buffer_hdr *p_next; /* next header in a free list, mailbox or queue */
  UINT8 q_id;                 /* pool id */
  UINT8 task_id;              /* owner task; GKI_INVALID_TASK_ID for other threads */
  UINT8 status;               /* BUF_STATUS_... */
  UINT8 Type;
  UINT8 reserved[4]; /* keeps the header at 16 bytes, so the data area stays aligned */
} BUFFER_HDR_T;

static_assert(sizeof(BUFFER_HDR_T) == 16, "the buffer header is 16 bytes");

#define BUFFER_HDR_SIZE (sizeof(BUFFER_HDR_T))
#define MAGIC_NO 0xDDBADDBAu
#define BUFFER_PADDING_SIZE (sizeof(BUFFER_HDR_T) + sizeof(UINT32))
/* Every buffer of a pool starts on this boundary so that headers (which hold a pointer) and
 * the data areas (which callers overlay with their own structures) are aligned. */
#define GKI_BUF_ALIGN 16u
#define GKI_POOL_SIZE(size) \
  ((UINT16)(((size) + BUFFER_PADDING_SIZE + GKI_BUF_ALIGN - 1) & ~(GKI_BUF_ALIGN - 1)))

#define BUF_STATUS_FREE 0
#define BUF_STATUS_UNLINKED 1
#define BUF_STATUS_QUEUED 2

#define GKI_FREE_TASK_ID 0xF0
#define GKI_MAX_BUF_SIZE_ALLOWED 65515 /* largest size of a run-time pool */
#define GKI_NUM_TIMER_QUEUES 3

/* Free list and counters of one pool. */
typedef struct {
  BUFFER_HDR_T *p_first;
  BUFFER_HDR_T *p_last;
  UINT16 size;
  UINT16 total;
  UINT16 cur_cnt;
  UINT16 max_cnt;
} FREE_QUEUE_T;

typedef struct {
  pthread_t id;
  pthread_mutex_t evt_mutex; /* guards the task's event word and wait mask */
  pthread_cond_t evt_cond;   /* on the monotonic clock */
  /* Set (under evt_mutex) while the task waits in GKI_wait_fds: a sender then wakes it through
   * its wake descriptor instead of the condition. */
  BOOLEAN poll_waiting;
  /* When the task last looked at its descriptors in GKI_wait_fds (monotonic nanoseconds). */
  UINT64 fds_looked_ns;
  TASKPTR start;
} tOS_THREAD;

typedef struct {
  tOS_THREAD thread[GKI_MAX_TASKS];
  pthread_mutex_t mutex; /* the critical section, recursive */
  pthread_t timer_thread_id;
} tGKI_OS;

typedef struct {
  /* Tasks. */
  UINT16 *OSStack[GKI_MAX_TASKS];
  UINT16 OSStackSize[GKI_MAX_TASKS];
  INT8 *OSTName[GKI_MAX_TASKS];
  UINT8 OSRdyTbl[GKI_MAX_TASKS]; /* 0 dead, 1 ready; read through gki_task_ready() */
  UINT16 OSWaitEvt[GKI_MAX_TASKS];
  UINT16 OSWaitForEvt[GKI_MAX_TASKS];
  /* Mailbox heads are also peeked by GKI_wait under the task's event mutex only, so they are
   * always accessed atomically. */
  BUFFER_HDR_T *OSTaskQFirst[GKI_MAX_TASKS][NUM_TASK_MBOX];
  BUFFER_HDR_T *OSTaskQLast[GKI_MAX_TASKS][NUM_TASK_MBOX];

  /* Task timers and the tick countdown (critical section). */
  UINT32 OSTicks; /* written under the critical section, read atomically */
  INT32 OSTaskTmr0[GKI_MAX_TASKS];
  INT32 OSTaskTmr0R[GKI_MAX_TASKS];
  INT32 OSTaskTmr1[GKI_MAX_TASKS];
  INT32 OSTaskTmr1R[GKI_MAX_TASKS];
  INT32 OSTaskTmr2[GKI_MAX_TASKS];
  INT32 OSTaskTmr2R[GKI_MAX_TASKS];
  /* Periods each task timer ran out since its task last took the count (GKI_timer_expiries). */
  UINT32 OSTaskTmrExp[GKI_MAX_TASKS][3];
  INT32 OSWaitTmr[GKI_MAX_TASKS];
  INT32 OSTicksTilExp;
  INT32 OSNumOrigTicks;
  UINT32 OSTicksTilStop;
  BOOLEAN timer_nesting;
  SYSTEM_TICK_CBACK *p_tick_cb;
  BOOLEAN system_tick_running;
  TIMER_LIST_Q *timer_queues[GKI_NUM_TIMER_QUEUES];

  /* Buffer pools (critical section). */
  FREE_QUEUE_T freeq[GKI_NUM_TOTAL_BUF_POOLS];
  UINT8 *pool_start[GKI_NUM_TOTAL_BUF_POOLS];
  UINT8 *pool_end[GKI_NUM_TOTAL_BUF_POOLS];
  UINT16 pool_size[GKI_NUM_TOTAL_BUF_POOLS];
  UINT16 pool_access_mask;
  UINT8 pool_list[GKI_NUM_TOTAL_BUF_POOLS];
  UINT8 curr_total_no_of_pools;

  void *p_user_mempool;
} tGKI_COM_CB;

typedef struct {
  tGKI_OS os;
  tGKI_COM_CB com;
} tGKI_CB;

extern tGKI_CB gki_cb;

/* Fields that one thread writes and another reads outside the lock that guards them. */
template <typename T>
static inline T gki_load(T &field) {
  return std::atomic_ref<T>(field).load(std::memory_order_acquire);
}
template <typename T>
static inline void gki_store(T &field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_release);
}
static inline BOOLEAN gki_task_ready(UINT8 task_id) {
  return task_id < GKI_MAX_TASKS && gki_load(gki_cb.com.OSRdyTbl[task_id]) != 0;
}

/* Pools and timers, set up by GKI_init. */
void gki_buffer_init(void);
void gki_timers_init(void);
BOOLEAN gki_timers_is_timer_running(void);
void gki_adjust_timer_count(INT32 ticks);

/* The tick thread's control callback and body. */
void timer_control_cback(BOOLEAN enable);
void *gki_timer_update_thread(void *arg);

/* The fatal-signal handler and its backtrace. */
void gki_linux_signal_handler(int sig);
void print_backtrace(void);

#endif /* GKI_INT_H */
