/* Named threads of the IPC layer: every IPC thread (socket servers, FIFO readers, ring readers,
 * the serial reader) is started here and recorded for the test-mode memory report. */
#ifndef UIPC_THREAD_H
#define UIPC_THREAD_H

#include "include/data_types.h"

#include <pthread.h>

/* The platform thread handle. */
typedef pthread_t tTHREAD;

#define UIPC_THREAD_TM_MAX 15
#define UIPC_THREAD_NAME_LEN 20
/* Task ids of IPC threads in the memory report: 50 + record index. */
#define UIPC_THREAD_TASK_ID_BASE 50

/* Record of one IPC thread. */
typedef struct {
  BOOLEAN in_use;
  UINT16 stacksize;                 /* as passed at creation */
  tTHREAD *p_thread;                /* the creator's handle variable */
  tTHREAD thread;                   /* copy of the handle, compared by uipc_thread_stop */
  UINT8 name[UIPC_THREAD_NAME_LEN]; /* NUL-terminated, at most 19 characters */
} tUIPC_THREAD_TM;

/* One task line of the test-mode memory report (28 bytes). */
typedef struct {
  BOOLEAN task_used;
  UINT8 task_id;
  UINT8 task_state;
  UINT16 stack_size;
  UINT16 stack_used;
  INT8 task_name[UIPC_THREAD_NAME_LEN];
} tZIVO_TM_TASK_STATUS;

typedef void *(*tUIPC_THREAD_ENTRY)(void *);

/* Starts a detached thread running task_entry(arg); its handle goes to *p_thread. Returns 0,
 * or -1 when the platform refuses the thread. stack is ignored. */
int uipc_thread_create(tUIPC_THREAD_ENTRY task_entry, const char *task_name, void *stack,
                       UINT16 stacksize, tTHREAD *p_thread, void *arg);

/* Frees the record of a thread; the thread itself must return from its entry afterwards. */
int uipc_thread_stop(tTHREAD thread);

/* The life of a thread that calls its user back, so that the user's close returns only once
 * the thread has left: what a stop cut off never reaches the user after the stop. The owner
 * starts the thread with uipc_thread_start; the thread is live from then until its entry has
 * returned (its record freed), and uipc_thread_wait_end waits for that. */
typedef struct {
  BOOLEAN live; /* under the life lock */
  tUIPC_THREAD_ENTRY entry;
  void *arg;
} tUIPC_THREAD_LIFE;

/* uipc_thread_create for a thread whose life is kept in p_life: the thread runs entry(arg) and
 * frees its record when the entry returns. The life's last thread, still leaving, is waited for
 * first; on that thread itself the start is refused (-1). */
int uipc_thread_start(tUIPC_THREAD_LIFE *p_life, tUIPC_THREAD_ENTRY entry, const char *name,
                      tTHREAD *p_thread, void *arg);
/* TRUE from the start until the thread's entry has returned. */
BOOLEAN uipc_thread_live(tUIPC_THREAD_LIFE *p_life);
/* TRUE when called on the thread itself (from its callback). */
BOOLEAN uipc_thread_is_self(const tUIPC_THREAD_LIFE *p_life);
/* Waits until the thread has ended. On the thread itself it cannot: it returns FALSE at once
 * (the thread ends once its callback returns); otherwise TRUE. */
BOOLEAN uipc_thread_wait_end(tUIPC_THREAD_LIFE *p_life);

/* Fills one status line per recorded thread; the number filled, -1 when they do not fit. */
int uipc_thread_get_usage(tZIVO_TM_TASK_STATUS *p_task_status, UINT16 nb_element);

#endif /* UIPC_THREAD_H */
