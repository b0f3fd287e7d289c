/* The task service on POSIX threads: tasks with event words and mailboxes, the critical
 * section, the tick thread and its gate, time stamps, and the fatal-signal handler that cleans
 * up the IPC files before the process dies. */
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "gki/gki_int.h"
#include "gki/gki_wait.h"
#include "include/bt_trace.h"
#include "udrv/uipc_terminate.h"

tGKI_CB gki_cb;

/* Set by the first fatal signal: later ones only trace before their default action. */
static std::atomic_flag termination_in_progress = ATOMIC_FLAG_INIT;

#ifdef ZIVO_TEST_HOOKS
/* Test builds: ZIVO_TEST_SIGNAL_CLEANUP_PAUSE_MS holds the end of the process that long after
 * the clean-up, so that a test can show what another thread creates meanwhile. */
static struct timespec gki_test_cleanup_pause;
static void gki_test_read_cleanup_pause(void) {
  const char *p = getenv("ZIVO_TEST_SIGNAL_CLEANUP_PAUSE_MS");
  long ms = p ? strtol(p, NULL, 10) : 0;
  if (ms > 0) {
    gki_test_cleanup_pause.tv_sec = ms / 1000;
    gki_test_cleanup_pause.tv_nsec = (ms % 1000) * 1000000L;
  }
}
#endif

/* The tick thread's gate: the thread runs while GKI_timer_enable is TRUE and parks otherwise.
 * Closed by the tick thread itself, opened by whichever task starts a timer. */
static pthread_mutex_t gki_timer_gate_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t gki_timer_gate_cond = PTHREAD_COND_INITIALIZER;
static BOOLEAN GKI_timer_enable = TRUE;

/* Prepared at init for the signal handler, which must not allocate or take library locks:
 * a pipe through which backtrace symbols are read back, and the local time offset. */
static int gki_bt_pipe[2] = {-1, -1};
static std::atomic<long> gki_utc_offset{0};
static std::atomic<bool> gki_utc_offset_known{false};
/* Set on the thread that runs the fatal-signal clean-up, while it runs. */
static thread_local bool gki_sig_cleanup = false;

static void gki_sig_break_down(INT64 secs, struct tm *p_tm);

/* Per task: its wake descriptor (an eventfd) plus one, 0 until the task first waits on
 * descriptors. Kept outside gki_cb so that a new GKI_init does not lose open descriptors. */
static std::atomic<int> gki_wake_fd[GKI_MAX_TASKS];

#define GKI_TICK_NS 10000000L
#define GKI_MAX_BACKTRACE 1024

/* The signals that end the process by default, among 1 to 22. Signals whose default is to
 * ignore or stop (SIGCHLD, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU) are left alone: the handler
 * would delete the IPC files and the process would run on without them. */
static const int gki_fatal_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,
                                        SIGABRT, SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV,
                                        SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT};

static void *gki_task_entry(void *arg);

void GKI_init(void) {
  memset(&gki_cb, 0, sizeof(gki_cb));
  gki_buffer_init();
  gki_timers_init();

  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&gki_cb.os.mutex, &attr);
  pthread_mutexattr_destroy(&attr);

  pthread_mutex_lock(&gki_timer_gate_mutex);
  GKI_timer_enable = TRUE;
  pthread_mutex_unlock(&gki_timer_gate_mutex);

  pthread_condattr_t cattr;
  pthread_condattr_init(&cattr);
  pthread_condattr_setclock(&cattr, CLOCK_MONOTONIC);
  for (int i = 0; i < GKI_MAX_TASKS; i++) {
    pthread_mutex_init(&gki_cb.os.thread[i].evt_mutex, NULL);
    pthread_cond_init(&gki_cb.os.thread[i].evt_cond, &cattr);
  }
  pthread_condattr_destroy(&cattr);

  GKI_timer_queue_register_callback(timer_control_cback);

  /* What the signal handler needs is made ready here: the first backtrace() call loads the
   * unwinder, the pipe carries symbol texts back, the offset converts time stamps. */
  void *warm[2];
  (void)backtrace(warm, 2);
  if (gki_bt_pipe[0] < 0 && pipe2(gki_bt_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    gki_bt_pipe[0] = gki_bt_pipe[1] = -1;
  }
  INT8 stamp[40];
  GKI_get_time_stamp(stamp);

  termination_in_progress.clear();
#ifdef ZIVO_TEST_HOOKS
  gki_test_read_cleanup_pause();
#endif
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = gki_linux_signal_handler;
  sigemptyset(&sa.sa_mask);
  for (int sig : gki_fatal_signals)
    sigaction(sig, &sa, NULL);
}

UINT8 GKI_create_task(TASKPTR task_entry, UINT8 task_id, INT8 *taskname, UINT16 *stack,
                      UINT16 stacksize) {
  if (task_id >= GKI_MAX_TASKS) {
    GKI_ERROR_TRACE("Error! task ID > max task allowed");
    return GKI_FAILURE;
  }

  GKI_disable();
  if (gki_cb.com.OSRdyTbl[task_id] != 0) {
    GKI_enable();
    GKI_ERROR_TRACE("Error! task ID %d already started", task_id);
    return GKI_FAILURE;
  }
  gki_cb.com.OSTName[task_id] = taskname;
  gki_cb.com.OSStack[task_id] = stack;
  gki_cb.com.OSStackSize[task_id] = stacksize;
  gki_cb.os.thread[task_id].start = task_entry;
  gki_store(gki_cb.com.OSRdyTbl[task_id], (UINT8)1);
  GKI_enable();

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);

  /* The new thread waits on this mutex until its handle is stored: GKI_get_taskid needs it. */
  tOS_THREAD *p_th = &gki_cb.os.thread[task_id];
  pthread_mutex_lock(&p_th->evt_mutex);
  pthread_t th;
  int rc = pthread_create(&th, &attr, gki_task_entry, (void *)(uintptr_t)task_id);
  if (rc == 0)
    gki_store(p_th->id, th);
  pthread_mutex_unlock(&p_th->evt_mutex);
  pthread_attr_destroy(&attr);
  return rc == 0 ? GKI_SUCCESS : GKI_FAILURE;
}

static void *gki_task_entry(void *arg) {
  UINT8 task_id = (UINT8)(uintptr_t)arg;
  tOS_THREAD *p_th = &gki_cb.os.thread[task_id];
  pthread_mutex_lock(&p_th->evt_mutex);
  pthread_mutex_unlock(&p_th->evt_mutex);
  p_th->start(0);
  return NULL;
}

void GKI_run(void *p_task_id) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t th;
  if (pthread_create(&th, &attr, gki_timer_update_thread, NULL) != 0) {
    GKI_ERROR_TRACE("ERROR: GKI_run: Cannot create Timer thread");
  } else {
    gki_store(gki_cb.os.timer_thread_id, th);
  }
  pthread_attr_destroy(&attr);
}

void GKI_exit_task(UINT8 task_id) {
  /* Once a fatal signal is being handled the process is already ending: its handler runs the
   * clean-up and then ends it. A second SIGTERM raised here (say by the serial reader, when the
   * controller goes away at the same moment) would take the default action at once and cut the
   * clean-up short, leaving IPC files behind; this thread waits for the end instead. */
  if (termination_in_progress.test()) {
    for (;;)
      pause();
  }
  raise(SIGTERM);
}

UINT8 GKI_get_taskid(void) {
  pthread_t self = pthread_self();
  for (UINT8 i = 0; i < GKI_MAX_TASKS; i++) {
    if (pthread_equal(gki_load(gki_cb.os.thread[i].id), self))
      return i;
  }
  return GKI_INVALID_TASK_ID;
}

INT8 *GKI_map_taskname(UINT8 task_id) {
  static char bad[] = "BAD";
  if (task_id == GKI_MAX_TASKS)
    task_id = GKI_get_taskid();
  if (task_id >= GKI_MAX_TASKS)
    return (INT8 *)bad;
  GKI_disable();
  INT8 *name = gki_cb.com.OSTName[task_id];
  GKI_enable();
  return name;
}

UINT8 GKI_suspend_task(UINT8 task_id) {
  return GKI_SUCCESS;
}

UINT8 GKI_resume_task(UINT8 task_id) {
  return GKI_SUCCESS;
}

UINT16 GKI_get_stack_used(UINT8 task_id) {
  return 0;
}

BOOLEAN GKI_get_task_info(UINT8 task_id, UINT8 *p_state, const INT8 **pp_name,
                          UINT16 *p_stack_size) {
  if (task_id >= GKI_MAX_TASKS)
    return FALSE;
  GKI_disable();
  *p_state = gki_task_ready(task_id) ? 1 : 0;
  *pp_name = gki_cb.com.OSTName[task_id];
  *p_stack_size = gki_cb.com.OSStackSize[task_id];
  GKI_enable();
  return TRUE;
}

void GKI_shutdown(void) {
  GKI_ERROR_TRACE("GKI_shutdown not implemented");
}

void GKI_stop(void) {
  GKI_ERROR_TRACE("GKI_stop not needed/implemented");
}

/* Events and waiting. */

/* Marks the mailboxes that hold buffers in the task's event word; the caller holds the task's
 * event mutex (not the critical section, hence the atomic reads of the heads). */
static void gki_mark_mailboxes(UINT8 task_id) {
  for (UINT8 m = 0; m < NUM_TASK_MBOX; m++) {
    if (gki_load(gki_cb.com.OSTaskQFirst[task_id][m]) != NULL)
      gki_cb.com.OSWaitEvt[task_id] |= (UINT16)(1u << m);
  }
}

UINT16 GKI_wait(UINT16 flag, UINT32 timeout) {
  UINT8 rtask = GKI_get_taskid();
  if (rtask >= GKI_MAX_TASKS) {
    GKI_ERROR_TRACE("INVALID Task ID from GKI_get_taskid !!!");
    return 0;
  }
  tOS_THREAD *p_th = &gki_cb.os.thread[rtask];
  tGKI_COM_CB *p_cb = &gki_cb.com;

  pthread_mutex_lock(&p_th->evt_mutex);
  p_cb->OSWaitForEvt[rtask] = flag;
  gki_mark_mailboxes(rtask);

  if (!(p_cb->OSWaitEvt[rtask] & flag)) {
    struct timespec abstime;
    if (timeout != 0) {
      clock_gettime(CLOCK_MONOTONIC, &abstime);
      abstime.tv_sec += timeout / 100;
      abstime.tv_nsec += (long)(timeout % 100u) * 10L * 1000000L;
      if (abstime.tv_nsec >= 1000000000L) {
        abstime.tv_sec++;
        abstime.tv_nsec -= 1000000000L;
      }
    }
    while (!(p_cb->OSWaitEvt[rtask] & flag)) {
      int rc = timeout != 0 ? pthread_cond_timedwait(&p_th->evt_cond, &p_th->evt_mutex, &abstime)
                            : pthread_cond_wait(&p_th->evt_cond, &p_th->evt_mutex);
      if (rc == ETIMEDOUT)
        break;
    }
    gki_mark_mailboxes(rtask);
  }

  UINT16 evt = (UINT16)(p_cb->OSWaitEvt[rtask] & flag);
  p_cb->OSWaitEvt[rtask] = (UINT16)(p_cb->OSWaitEvt[rtask] & ~evt);
  p_cb->OSWaitForEvt[rtask] = 0;
  pthread_mutex_unlock(&p_th->evt_mutex);
  return evt;
}

/* The task's wake descriptor, made at its first wait on descriptors (-1 when none can be). */
static int gki_task_wake_fd(UINT8 task_id) {
  int fd = gki_wake_fd[task_id].load() - 1;
  if (fd >= 0)
    return fd;
  fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    GKI_ERROR_TRACE("GKI_wait_fds: eventfd failed (%d)", errno);
    return -1;
  }
  gki_wake_fd[task_id].store(fd + 1);
  return fd;
}

/* A task kept busy by its mailboxes looks at its descriptors without waiting at most this
 * often: each look is a system call, and a burst of messages would otherwise cost one per
 * message handled. A task that waits always waits on its descriptors too. */
#define GKI_BUSY_FDS_LOOK_NS 200000ull

static UINT64 gki_now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (UINT64)ts.tv_sec * 1000000000ull + (UINT64)ts.tv_nsec;
}

UINT16 GKI_wait_fds(UINT16 flag, UINT32 timeout, struct pollfd *p_fds, int nfds) {
  UINT8 rtask = GKI_get_taskid();
  if (rtask >= GKI_MAX_TASKS) {
    GKI_ERROR_TRACE("INVALID Task ID from GKI_get_taskid !!!");
    return 0;
  }
  if (nfds < 0 || nfds > GKI_WAIT_FDS_MAX || (nfds > 0 && p_fds == NULL)) {
    GKI_ERROR_TRACE("GKI_wait_fds: bad descriptor list (%d)", nfds);
    return 0;
  }
  tOS_THREAD *p_th = &gki_cb.os.thread[rtask];
  tGKI_COM_CB *p_cb = &gki_cb.com;
  struct pollfd fds[GKI_WAIT_FDS_MAX + 1];
  for (int i = 0; i < nfds; i++) {
    fds[i] = p_fds[i];
    fds[i].revents = 0;
  }
  int wake = gki_task_wake_fd(rtask);

  pthread_mutex_lock(&p_th->evt_mutex);
  p_cb->OSWaitForEvt[rtask] = flag;
  /* Mailbox events say which mailboxes hold buffers now: a task that emptied a mailbox it had
   * posted to itself is not woken again for it. */
  p_cb->OSWaitEvt[rtask] = (UINT16)(p_cb->OSWaitEvt[rtask] & ~((1u << NUM_TASK_MBOX) - 1u));
  gki_mark_mailboxes(rtask);
  if (!(p_cb->OSWaitEvt[rtask] & flag)) {
    p_th->poll_waiting = TRUE;
    pthread_mutex_unlock(&p_th->evt_mutex);
    /* Without a wake descriptor, events are seen at the latest one tick after they are set. */
    int n = nfds;
    if (wake >= 0)
      fds[n++] = {wake, POLLIN, 0};
    int ms = timeout == 0 ? -1 : timeout > (UINT32)INT_MAX / 10u ? INT_MAX : (int)(timeout * 10u);
    if (wake < 0 && (ms < 0 || ms > 10))
      ms = 10;
    if (poll(fds, (nfds_t)n, ms) < 0)
      for (int i = 0; i < n; i++)
        fds[i].revents = 0;
    if (nfds > 0)
      p_th->fds_looked_ns = gki_now_ns();
    pthread_mutex_lock(&p_th->evt_mutex);
    p_th->poll_waiting = FALSE;
    if (wake >= 0 && fds[nfds].revents != 0) {
      UINT64 count;
      (void)!read(wake, &count, sizeof(count));
    }
    gki_mark_mailboxes(rtask);
  } else if (nfds > 0) {
    /* Events are waiting: the descriptors are looked at without waiting (at most every
     * GKI_BUSY_FDS_LOOK_NS), so that a task kept busy by its mailbox still serves them. */
    pthread_mutex_unlock(&p_th->evt_mutex);
    UINT64 now = gki_now_ns();
    if (now - p_th->fds_looked_ns >= GKI_BUSY_FDS_LOOK_NS) {
      p_th->fds_looked_ns = now;
      if (poll(fds, (nfds_t)nfds, 0) < 0)
        for (int i = 0; i < nfds; i++)
          fds[i].revents = 0;
    }
    pthread_mutex_lock(&p_th->evt_mutex);
  }

  UINT16 evt = (UINT16)(p_cb->OSWaitEvt[rtask] & flag);
  p_cb->OSWaitEvt[rtask] = (UINT16)(p_cb->OSWaitEvt[rtask] & ~evt);
  p_cb->OSWaitForEvt[rtask] = 0;
  pthread_mutex_unlock(&p_th->evt_mutex);
  for (int i = 0; i < nfds; i++)
    p_fds[i].revents = fds[i].revents;
  return evt;
}

UINT8 GKI_send_event(UINT8 task_id, UINT16 event) {
  if (task_id >= GKI_MAX_TASKS) {
    GKI_ERROR_TRACE("GKI_send_event bad task_id:%d %x", task_id, event);
    return GKI_FAILURE;
  }
  tOS_THREAD *p_th = &gki_cb.os.thread[task_id];
  pthread_mutex_lock(&p_th->evt_mutex);
  gki_cb.com.OSWaitEvt[task_id] |= event;
  /* One write of the wake descriptor ends the task's poll: senders after this one leave the
   * descriptor alone (their signal finds no waiter and costs no system call) until the task
   * waits again. */
  BOOLEAN polling = p_th->poll_waiting;
  p_th->poll_waiting = FALSE;
  pthread_mutex_unlock(&p_th->evt_mutex);
  /* Woken after the unlock, so that the woken task does not at once wait for the mutex still
   * held here. The task tests its event word under the mutex before it sleeps, so the event set
   * above is never missed. */
  int wake = gki_wake_fd[task_id].load() - 1;
  if (polling && wake >= 0) {
    UINT64 one = 1;
    ssize_t n;
    do {
      n = write(wake, &one, sizeof(one));
    } while (n < 0 && errno == EINTR);
  } else {
    pthread_cond_signal(&p_th->evt_cond);
  }
  return GKI_SUCCESS;
}

UINT8 GKI_isend_event(UINT8 task_id, UINT16 event) {
  return GKI_send_event(task_id, event);
}

void GKI_delay(UINT32 timeout) {
  struct timespec delay;
  delay.tv_sec = timeout / 1000;
  delay.tv_nsec = (long)(timeout % 1000) * 1000000L;
  int err;
  do {
    err = nanosleep(&delay, &delay);
  } while (err < 0 && errno == EINTR);
}

/* Mailboxes. */

void GKI_send_msg(UINT8 task_id, UINT8 mbox, void *msg) {
  if (task_id >= GKI_MAX_TASKS || mbox >= NUM_TASK_MBOX || !gki_task_ready(task_id)) {
    GKI_exception((UINT16)GKI_ERROR_SEND_MSG_BAD_DEST, "Sending to unknown dest");
    GKI_freebuf(msg);
    return;
  }
  if (gki_chk_buf_damage(msg)) {
    GKI_exception((UINT16)GKI_ERROR_BUF_CORRUPTED, "Send - Buffer corrupted");
    return;
  }
  BUFFER_HDR_T *p_hdr = (BUFFER_HDR_T *)((UINT8 *)msg - BUFFER_HDR_SIZE);
  tGKI_COM_CB *p_cb = &gki_cb.com;

  GKI_disable();
  if (p_hdr->status != BUF_STATUS_UNLINKED) {
    GKI_enable();
    GKI_exception((UINT16)GKI_ERROR_SEND_MSG_BUF_LINKED, "Send - buffer linked");
    return;
  }
  p_hdr->p_next = NULL;
  p_hdr->status = BUF_STATUS_QUEUED;
  p_hdr->task_id = task_id;
  if (gki_load(p_cb->OSTaskQFirst[task_id][mbox]) != NULL)
    p_cb->OSTaskQLast[task_id][mbox]->p_next = p_hdr;
  else
    gki_store(p_cb->OSTaskQFirst[task_id][mbox], p_hdr);
  p_cb->OSTaskQLast[task_id][mbox] = p_hdr;
  GKI_enable();

  GKI_send_event(task_id, (UINT16)(1u << mbox));
}

void *GKI_read_mbox(UINT8 mbox) {
  UINT8 task_id = GKI_get_taskid();
  if (task_id >= GKI_MAX_TASKS || mbox >= NUM_TASK_MBOX)
    return NULL;
  tGKI_COM_CB *p_cb = &gki_cb.com;
  void *p_buf = NULL;

  GKI_disable();
  BUFFER_HDR_T *p_hdr = gki_load(p_cb->OSTaskQFirst[task_id][mbox]);
  if (p_hdr != NULL) {
    gki_store(p_cb->OSTaskQFirst[task_id][mbox], p_hdr->p_next);
    if (p_hdr->p_next == NULL)
      p_cb->OSTaskQLast[task_id][mbox] = NULL;
    p_hdr->p_next = NULL;
    p_hdr->status = BUF_STATUS_UNLINKED;
    p_buf = (UINT8 *)p_hdr + BUFFER_HDR_SIZE;
  }
  GKI_enable();
  return p_buf;
}

/* Critical section. */

void GKI_disable(void) {
  pthread_mutex_lock(&gki_cb.os.mutex);
}

void GKI_enable(void) {
  pthread_mutex_unlock(&gki_cb.os.mutex);
}

void GKI_sched_lock(void) {
  pthread_mutex_lock(&gki_cb.os.mutex);
}

void GKI_sched_unlock(void) {
  pthread_mutex_unlock(&gki_cb.os.mutex);
}

/* Errors, time and memory. */

void GKI_exception(UINT16 code, const char *msg) {
  GKI_ERROR_TRACE("GKI_exception %d %s", code, msg);
}

/* The time stamp breaks the monotonic clock down as local time. The library's conversion takes
 * a time-zone lock that is not recursive, and a fatal signal may hit a thread inside it while
 * the clean-up still traces: the conversion is done once for the offset (at GKI_init, before
 * the handler is installed, or at the first trace before that), then by plain arithmetic. */
static long gki_local_offset(INT64 secs) {
  if (!gki_utc_offset_known.load()) {
    time_t t = (time_t)secs;
    struct tm tm_local;
    gki_utc_offset.store(localtime_r(&t, &tm_local) != NULL ? tm_local.tm_gmtoff : 0);
    gki_utc_offset_known.store(true);
  }
  return gki_utc_offset.load();
}

INT8 *GKI_get_time_stamp(INT8 *tbuf) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  struct tm tm;
  memset(&tm, 0, sizeof(tm));
  gki_sig_break_down((INT64)ts.tv_sec + gki_local_offset(ts.tv_sec), &tm);
  snprintf((char *)tbuf, 40, " %02d/%02d %02dh:%02dm:%02ds:%03ldms", (tm.tm_mon + 1) % 100,
           tm.tm_mday % 100, tm.tm_hour % 100, tm.tm_min % 100, tm.tm_sec % 100,
           (long)(ts.tv_nsec / 1000000) % 1000);
  return tbuf;
}

UINT32 GKI_get_os_tick_count(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (UINT32)(ts.tv_sec * 100 + ts.tv_nsec / 10000000);
}

void GKI_register_mempool(void *p_mem) {
  gki_cb.com.p_user_mempool = p_mem;
}

/* No heap: run-time pools can only use memory their creator passes in. */
void *GKI_os_malloc(UINT32 size) {
  return NULL;
}

void GKI_os_free(void *p_mem) {}

void GKI_shiftdown(UINT8 *p_mem, UINT32 len, UINT32 shift_amount) {
  UINT8 *ps = p_mem + len - 1;
  UINT8 *pd = ps + shift_amount;
  for (UINT32 xx = 0; xx < len; xx++)
    *pd-- = *ps--;
}

void GKI_shiftup(UINT8 *p_dest, UINT8 *p_src, UINT32 len) {
  for (UINT32 xx = 0; xx < len; xx++)
    *p_dest++ = *p_src++;
}

/* The tick thread. */

/* Blocks while the gate is closed. */
static void gki_timer_gate_pass(void) {
  pthread_mutex_lock(&gki_timer_gate_mutex);
  while (!GKI_timer_enable)
    pthread_cond_wait(&gki_timer_gate_cond, &gki_timer_gate_mutex);
  pthread_mutex_unlock(&gki_timer_gate_mutex);
}

static BOOLEAN gki_timer_enabled(void) {
  pthread_mutex_lock(&gki_timer_gate_mutex);
  BOOLEAN enabled = GKI_timer_enable;
  pthread_mutex_unlock(&gki_timer_gate_mutex);
  return enabled;
}

void *gki_timer_update_thread(void *arg) {
  for (;;) {
    gki_timer_gate_pass();
    /* Deadlines exactly one tick apart: a late wake-up is caught up by a shorter sleep. */
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    do {
      deadline.tv_nsec += GKI_TICK_NS;
      if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
      }
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, NULL) == EINTR) {
      }
      GKI_timer_update(1);
    } while (gki_timer_enabled());
  }
  return NULL;
}

void timer_control_cback(BOOLEAN enable) {
  if (enable) {
    APPL_TRACE_DEBUG("GKI Timer Enabled");
    pthread_mutex_lock(&gki_timer_gate_mutex);
    GKI_timer_enable = TRUE;
    pthread_cond_broadcast(&gki_timer_gate_cond);
    pthread_mutex_unlock(&gki_timer_gate_mutex);
  } else {
    pthread_mutex_lock(&gki_timer_gate_mutex);
    BOOLEAN was_enabled = GKI_timer_enable;
    GKI_timer_enable = FALSE;
    pthread_mutex_unlock(&gki_timer_gate_mutex);
    if (was_enabled)
      APPL_TRACE_DEBUG("GKI Timer Disabled");
  }
}

/* Fatal signals. The handler writes its lines itself, in the trace sink's format, with calls
 * that take no lock and allocate nothing: it may interrupt any thread anywhere. */

/* Month, day and time of day of `secs` seconds after the epoch, without the library's time
 * zone lock. */
static void gki_sig_break_down(INT64 secs, struct tm *p_tm) {
  INT64 days = secs / 86400;
  INT64 rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    days--;
  }
  p_tm->tm_hour = (int)(rem / 3600);
  p_tm->tm_min = (int)(rem % 3600 / 60);
  p_tm->tm_sec = (int)(rem % 60);
  /* Civil date from a day count (proleptic Gregorian calendar). */
  INT64 z = days + 719468;
  INT64 era = (z >= 0 ? z : z - 146096) / 146097;
  INT64 doe = z - era * 146097;
  INT64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  INT64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  INT64 mp = (5 * doy + 2) / 153;
  p_tm->tm_mday = (int)(doy - (153 * mp + 2) / 5 + 1);
  p_tm->tm_mon = (int)(mp < 10 ? mp + 2 : mp - 10);
}

static void gki_sig_trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void gki_sig_trace(const char *fmt, ...) {
  if (global_trace_disable)
    return;
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  struct tm tm;
  memset(&tm, 0, sizeof(tm));
  gki_sig_break_down((INT64)ts.tv_sec + gki_utc_offset.load(), &tm);

  static const char tail[] = "\x1b[30;47m\r\n";
  char line[512];
  int n = snprintf(line, sizeof(line),
                   "\x1b[31;47mZIVO_trace %d@ %02d/%02d %02dh:%02dm:%02ds:%03ldms: ",
                   log_msg_count.fetch_add(1) + 1, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                   tm.tm_sec, (long)(ts.tv_nsec / 1000000));
  if (n < 0)
    return;
  size_t len = (size_t)n < sizeof(line) ? (size_t)n : sizeof(line) - 1;
  va_list ap;
  va_start(ap, fmt);
  int m = vsnprintf(line + len, sizeof(line) - len, fmt, ap);
  va_end(ap);
  if (m > 0)
    len += (size_t)m < sizeof(line) - len ? (size_t)m : sizeof(line) - len - 1;
  if (len > sizeof(line) - sizeof(tail))
    len = sizeof(line) - sizeof(tail);
  memcpy(line + len, tail, sizeof(tail) - 1);
  len += sizeof(tail) - 1;

  const char *p = line;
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

/* Symbol text of one return address, read back through the pipe prepared at init. */
static void gki_sig_symbol(void *addr, char *out, size_t out_len) {
  snprintf(out, out_len, "[%p]", addr);
  if (gki_bt_pipe[0] < 0)
    return;
  char chunk[256];
  while (read(gki_bt_pipe[0], chunk, sizeof(chunk)) > 0) {
  } /* drain anything left over */
  backtrace_symbols_fd(&addr, 1, gki_bt_pipe[1]);
  size_t len = 0;
  for (;;) {
    ssize_t r = read(gki_bt_pipe[0], chunk, sizeof(chunk));
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      break;
    for (ssize_t i = 0; i < r && len + 1 < out_len; i++) {
      if (chunk[i] == '\n')
        break;
      out[len++] = chunk[i];
    }
    if (memchr(chunk, '\n', (size_t)r) != NULL)
      break;
  }
  if (len > 0)
    out[len] = '\0';
}

void print_backtrace(void) {
  void *frames[GKI_MAX_BACKTRACE];
  int n = backtrace(frames, GKI_MAX_BACKTRACE);
  char sym[256];
  /* Frame 0 is this function itself: skip it. */
  for (int i = 1; i < n; i++) {
    gki_sig_symbol(frames[i], sym, sizeof(sym));
    gki_sig_trace("BackTrace: %s", sym);
  }
}

bool GKI_is_terminating(void) {
  return termination_in_progress.test();
}

BOOLEAN gki_sig_cleanup_running(void) {
  return gki_sig_cleanup ? TRUE : FALSE;
}

void gki_linux_signal_handler(int sig) {
  int saved_errno = errno;
  if (sig == SIGPIPE) {
    /* A write to a FIFO or socket whose reader has gone: the write fails in the IPC layer. */
    gki_sig_trace("Signal SIGPIPE has been raised by OS");
    gki_sig_trace("UIPC channel not opened at client side");
    /* When standard output itself is the broken pipe, these two lines raised SIGPIPE again;
     * taking it here keeps the handler from being re-entered for ever. */
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      struct timespec no_wait = {0, 0};
      (void)sigtimedwait(&pipe_only, NULL, &no_wait);
    }
    errno = saved_errno;
    return;
  }

  signal(sig, SIG_DFL);
  const char *desc = sigdescr_np(sig);
  if (desc == NULL)
    desc = "Unknown signal";
  if (termination_in_progress.test_and_set()) {
    gki_sig_trace("Default handler - Signal %s [%d] has been raised", desc, sig);
  } else {
    gki_sig_cleanup = true;
    print_backtrace();
    gki_sig_trace("Signal %s [%d] has been raised", desc, sig);
    uipc_fifo_terminate();
    uipc_rb_terminate();
    uipc_sv_socket_terminate();
    gki_sig_cleanup = false;
#ifdef ZIVO_TEST_HOOKS
    if (gki_test_cleanup_pause.tv_sec != 0 || gki_test_cleanup_pause.tv_nsec != 0)
      nanosleep(&gki_test_cleanup_pause, NULL);
#endif
  }
  /* Delivered with its default action once this handler returns. */
  raise(sig);
  errno = saved_errno;
}
