/* Named threads of the IPC layer and their records for the memory report. */
#include "udrv/uipc_thread.h"

#include "include/bt_trace.h"

#include <string.h>

#include <atomic>

/* The records are shared by the creating threads and by each thread that frees its own record
 * as its last act, so they are kept under one lock. The lock is held across the thread
 * creation: a new thread that stops at once waits until its record is complete. */
static tUIPC_THREAD_TM uipc_thread_tm[UIPC_THREAD_TM_MAX];
static pthread_mutex_t uipc_thread_tm_lock = PTHREAD_MUTEX_INITIALIZER;

int uipc_thread_create(tUIPC_THREAD_ENTRY task_entry, const char *task_name, void *stack,
                       UINT16 stacksize, tTHREAD *p_thread, void *arg) {
  (void)stack;
  pthread_mutex_lock(&uipc_thread_tm_lock);

  tUIPC_THREAD_TM *p_tm = NULL;
  for (int i = 0; i < UIPC_THREAD_TM_MAX; i++) {
    if (!uipc_thread_tm[i].in_use) {
      p_tm = &uipc_thread_tm[i];
      break;
    }
  }
  if (p_tm != NULL) {
    const char *name = (task_name != NULL) ? task_name : "UIPC";
    p_tm->in_use = TRUE;
    p_tm->stacksize = stacksize;
    p_tm->p_thread = p_thread;
    memset(p_tm->name, 0, sizeof(p_tm->name));
    strncpy((char *)p_tm->name, name, sizeof(p_tm->name) - 1);
  } else {
    APPL_TRACE_WARNING("uipc_thread_create: no memory to save Thread info for TM !!!");
  }

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int status = pthread_create(p_thread, &attr, task_entry, arg);
  pthread_attr_destroy(&attr);

  if (status == 0 && p_tm != NULL) {
    p_tm->thread = *p_thread;
  }
  if (status != 0) {
    APPL_TRACE_ERROR("uipc_thread_create pthread_create failed:%d", status);
    if (p_tm != NULL) {
      memset(p_tm, 0, sizeof(*p_tm));
    }
    pthread_mutex_unlock(&uipc_thread_tm_lock);
    return -1;
  }
  pthread_mutex_unlock(&uipc_thread_tm_lock);
  return 0;
}

int uipc_thread_stop(tTHREAD thread) {
  APPL_TRACE_DEBUG("INFO: uipc_thread_stop: this function does NOT really stop a thread");
  APPL_TRACE_DEBUG(
      "INFO: The thread ITSELF must explicitly end itself by returning calling from thread "
      "entry point");

  pthread_mutex_lock(&uipc_thread_tm_lock);
  for (int i = 0; i < UIPC_THREAD_TM_MAX; i++) {
    tUIPC_THREAD_TM *p_tm = &uipc_thread_tm[i];
    if (p_tm->in_use && pthread_equal(p_tm->thread, thread)) {
      APPL_TRACE_DEBUG("uipc_thread_stop: Free TM %s index:%d", (const char *)p_tm->name, i);
      memset(p_tm, 0, sizeof(*p_tm));
      pthread_mutex_unlock(&uipc_thread_tm_lock);
      return 0;
    }
  }
  pthread_mutex_unlock(&uipc_thread_tm_lock);
  APPL_TRACE_WARNING("uipc_thread_stop: Thread info not retrieved from TM !!!");
  return 0;
}

/* Thread lives: one lock and one condition for all, a stop being rare. */
static pthread_mutex_t uipc_thread_life_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t uipc_thread_life_cond = PTHREAD_COND_INITIALIZER;
/* The life of the thread running here (NULL on threads not started by uipc_thread_start). */
static thread_local const tUIPC_THREAD_LIFE *uipc_thread_own_life = NULL;

#ifdef ZIVO_TEST_HOOKS
/* Test builds: a function called on a thread with a life once its entry has returned, before its
 * life ends. */
static std::atomic<void (*)(void)> uipc_thread_end_test_hook;
void uipc_thread_set_end_test_hook(void (*p_hook)(void)) {
  uipc_thread_end_test_hook = p_hook;
}
#endif

static void *uipc_thread_life_entry(void *arg) {
  tUIPC_THREAD_LIFE *p_life = (tUIPC_THREAD_LIFE *)arg;
  uipc_thread_own_life = p_life;
  void *ret = p_life->entry(p_life->arg);
#ifdef ZIVO_TEST_HOOKS
  if (void (*p_hook)(void) = uipc_thread_end_test_hook.load())
    p_hook();
#endif
  uipc_thread_stop(pthread_self());
  /* The last touch of the owner's memory: once the life has ended, it may be reused. */
  pthread_mutex_lock(&uipc_thread_life_lock);
  p_life->live = FALSE;
  pthread_cond_broadcast(&uipc_thread_life_cond);
  pthread_mutex_unlock(&uipc_thread_life_lock);
  return ret;
}

int uipc_thread_start(tUIPC_THREAD_LIFE *p_life, tUIPC_THREAD_ENTRY entry, const char *name,
                      tTHREAD *p_thread, void *arg) {
  /* The life's last thread may still be leaving (it ended by itself, or was stopped from its
   * own callback): its end would end the new thread's life under it, so the start waits for
   * it. On that thread itself it cannot: refused. */
  if (uipc_thread_is_self(p_life)) {
    APPL_TRACE_ERROR("uipc_thread_start: %s started again from its own thread",
                     name != NULL ? name : "UIPC");
    return -1;
  }
  pthread_mutex_lock(&uipc_thread_life_lock);
  while (p_life->live)
    pthread_cond_wait(&uipc_thread_life_cond, &uipc_thread_life_lock);
  p_life->live = TRUE;
  p_life->entry = entry;
  p_life->arg = arg;
  pthread_mutex_unlock(&uipc_thread_life_lock);
  if (uipc_thread_create(uipc_thread_life_entry, name, NULL, 0, p_thread, p_life) != 0) {
    pthread_mutex_lock(&uipc_thread_life_lock);
    p_life->live = FALSE;
    pthread_mutex_unlock(&uipc_thread_life_lock);
    return -1;
  }
  return 0;
}

BOOLEAN uipc_thread_live(tUIPC_THREAD_LIFE *p_life) {
  pthread_mutex_lock(&uipc_thread_life_lock);
  BOOLEAN live = p_life->live;
  pthread_mutex_unlock(&uipc_thread_life_lock);
  return live;
}

BOOLEAN uipc_thread_is_self(const tUIPC_THREAD_LIFE *p_life) {
  return uipc_thread_own_life == p_life;
}

BOOLEAN uipc_thread_wait_end(tUIPC_THREAD_LIFE *p_life) {
  if (uipc_thread_is_self(p_life))
    return FALSE;
  pthread_mutex_lock(&uipc_thread_life_lock);
  while (p_life->live)
    pthread_cond_wait(&uipc_thread_life_cond, &uipc_thread_life_lock);
  pthread_mutex_unlock(&uipc_thread_life_lock);
  return TRUE;
}

int uipc_thread_get_usage(tZIVO_TM_TASK_STATUS *p_task_status, UINT16 nb_element) {
  int filled = 0;
  pthread_mutex_lock(&uipc_thread_tm_lock);
  for (int i = 0; i < UIPC_THREAD_TM_MAX; i++) {
    const tUIPC_THREAD_TM *p_tm = &uipc_thread_tm[i];
    if (!p_tm->in_use) {
      continue;
    }
    if (filled >= nb_element) {
      pthread_mutex_unlock(&uipc_thread_tm_lock);
      APPL_TRACE_WARNING("uipc_thread_get_usage: task missed");
      return -1;
    }
    tZIVO_TM_TASK_STATUS *p_st = &p_task_status[filled++];
    p_st->task_used = 1;
    p_st->task_id = (UINT8)(UIPC_THREAD_TASK_ID_BASE + i);
    p_st->task_state = 1;
    p_st->stack_size = p_tm->stacksize;
    p_st->stack_used = 0;
    memset(p_st->task_name, 0, sizeof(p_st->task_name));
    memcpy(p_st->task_name, p_tm->name, sizeof(p_st->task_name) - 1);
  }
  pthread_mutex_unlock(&uipc_thread_tm_lock);
  return filled;
}
