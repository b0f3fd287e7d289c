/* See fake_gki.h. */
#include "fake_gki.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "gki/gki_wait.h"
#include "include/bt_trace.h"

namespace {

// Stands directly in front of each buffer handed out. The next pointer links header to header,
// while callers and the ends of a BUFFER_Q hold the address just behind the header, so queue code
// converts between the two with HdrOf and next + 1.
struct Hdr {
  Hdr *next;
  UINT16 size;
  UINT8 pool;
  UINT8 queued;
  UINT32 magic;
  UINT32 pad[3];
};
// Marks the header of a live buffer: Alloc sets it, GKI_freebuf demands it and wipes it.
constexpr UINT32 kMagic = 0x5A1B0C0D;

const UINT16 kPoolSize[GKI_NUM_FIXED_BUF_POOLS] = {GKI_BUF0_SIZE, GKI_BUF1_SIZE, GKI_BUF2_SIZE,
                                                   GKI_BUF3_SIZE, GKI_BUF4_SIZE, GKI_BUF5_SIZE,
                                                   GKI_BUF6_SIZE, GKI_BUF7_SIZE, GKI_BUF8_SIZE};

// What the fake remembers between calls, apart from the lock, its wait counter and the per-thread
// task. Reset replaces it as a whole, so a new field needs a default that suits a fresh test. Map
// keys are pairs of task and mailbox, or task and timer number.
struct State {
  UINT8 task = 0;
  std::map<std::pair<int, int>, std::deque<void *>> mbox;
  int pool_limit[GKI_NUM_FIXED_BUF_POOLS];
  int pool_used[GKI_NUM_FIXED_BUF_POOLS] = {};
  int outstanding = 0;
  int getbuf_limit = -1; /* GKI_getbuf calls that still succeed (-1: all) */
  std::map<int, UINT16> events;
  std::map<std::pair<int, int>, INT32> timers;
  std::map<std::pair<int, int>, UINT32> expiries; /* periods the task has not taken yet */
  std::deque<UINT16> waits;
  bool wait_ends_task = false;
  std::vector<std::string> traces;
  std::vector<UINT32> trace_masks;
  UINT32 tick_count = 0;
  bool getbuf_fails = false;
  State() {
    for (int &l : pool_limit)
      l = -1;
  }
};
// Built on first use, so code that runs during static initialization finds it ready.
State &S() {
  static State s;
  return s;
}
// Recursive because the service's calls nest: a thread inside GKI_disable or GKI_sched_lock may
// call GKI_getbuf, whose Alloc takes the lock again. A plain mutex would block that thread on
// itself.
std::recursive_mutex g_lock;
// Kept outside State, so Reset does not set it back: compare two readings rather than expect zero.
// It is atomic because it is raised before the lock is held.
std::atomic<unsigned> g_lock_waits{0};
/* Takes the process-wide lock, counting the waits behind another thread. */
void Lock() {
  // Succeeds also when this thread holds the lock already, so nested calls are not counted as
  // waits.
  if (g_lock.try_lock())
    return;
  g_lock_waits++;
  g_lock.lock();
}
/* Holds the lock for a scope. */
struct Guard {
  Guard() { Lock(); }
  ~Guard() { g_lock.unlock(); }
  Guard(const Guard &) = delete;
  Guard &operator=(const Guard &) = delete;
};

// Valid only for a pointer that Alloc returned; an address inside a buffer would give a false
// header.
Hdr *HdrOf(void *p) {
  return reinterpret_cast<Hdr *>(p) - 1;
}

// -1 means the thread has no task of its own, and GKI_get_taskid then falls back to the task from
// SetCurrentTask.
thread_local int t_task = -1;

// Common end of GKI_getbuf and GKI_getpoolbuf. With a pool limit of 2 and two buffers in use, the
// third request gets null and changes no count. An id outside the fixed pools skips limit and pool
// count and shows only in outstanding.
void *Alloc(UINT16 size, UINT8 pool) {
  Guard g;
  if (pool < GKI_NUM_FIXED_BUF_POOLS) {
    if (S().pool_limit[pool] >= 0 && S().pool_used[pool] >= S().pool_limit[pool])
      return nullptr;
    S().pool_used[pool]++;
  }
  // calloc leaves next null and queued 0, so a new buffer counts as being in no queue; only the
  // part behind the header gets the pattern below.
  Hdr *h = static_cast<Hdr *>(calloc(1, sizeof(Hdr) + size));
  h->size = size;
  h->pool = pool;
  h->magic = kMagic;
  S().outstanding++;
  /* Pool buffers are not cleared in the real service: fill with a pattern to show stale
   * bytes. */
  memset(h + 1, 0xA5, size);
  return h + 1;
}

}  // namespace

namespace zivo::fake {

// Buffers still waiting in mailboxes are freed first, while the maps that hold them exist. Their
// queued mark has to be cleared before, because GKI_freebuf aborts on a buffer that carries it.
void Reset() {
  for (auto &kv : S().mbox)
    for (void *p : kv.second) {
      HdrOf(p)->queued = 0;
      GKI_freebuf(p);
    }
  S() = State();
}
void SetThreadTask(UINT8 task_id) {
  t_task = task_id;
}
unsigned LockWaits() {
  return g_lock_waits;
}
void SetCurrentTask(UINT8 task_id) {
  S().task = task_id;
}
// Takes the oldest message and clears its queued mark, which makes the caller the owner who may
// free it or send it on. An empty mailbox gives null.
BT_HDR *ReadMbox(UINT8 task_id, UINT8 mbox) {
  Guard g;
  auto &q = S().mbox[{task_id, mbox}];
  if (q.empty())
    return nullptr;
  void *p = q.front();
  q.pop_front();
  HdrOf(p)->queued = 0;
  return static_cast<BT_HDR *>(p);
}
size_t MboxCount(UINT8 task_id, UINT8 mbox) {
  return S().mbox[{task_id, mbox}].size();
}
void SetPoolLimit(UINT8 pool_id, int n) {
  S().pool_limit[pool_id] = n;
}
int PoolLimit(UINT8 pool_id) {
  return S().pool_limit[pool_id];
}
int PoolUsed(UINT8 pool_id) {
  return S().pool_used[pool_id];
}
void SetGetbufLimit(int n) {
  S().getbuf_limit = n;
}
int Outstanding() {
  return S().outstanding;
}
// Reading clears the bits, so a second call reports only what was sent in between.
UINT16 TakeEvents(UINT8 task_id) {
  UINT16 e = S().events[task_id];
  S().events[task_id] = 0;
  return e;
}
bool TimerRunning(UINT8 task_id, UINT8 tnum) {
  return S().timers.count({task_id, tnum}) != 0;
}
INT32 TimerTicks(UINT8 task_id, UINT8 tnum) {
  auto it = S().timers.find({task_id, tnum});
  return it == S().timers.end() ? 0 : it->second;
}
void SetGetbufFails(bool fails) {
  S().getbuf_fails = fails;
}
void SetTickCount(UINT32 ticks) {
  S().tick_count = ticks;
}
void SetTimerExpiries(UINT8 task_id, UINT8 tnum, UINT32 periods) {
  S().expiries[{task_id, tnum}] = periods;
}
void PushWait(UINT16 events) {
  S().waits.push_back(events);
}
void SetWaitEndsTask(bool on) {
  S().wait_ends_task = on;
}
const std::vector<std::string> &Traces() {
  return S().traces;
}
bool HasTrace(const std::string &s) {
  for (auto &t : S().traces)
    if (t.find(s) != std::string::npos)
      return true;
  return false;
}
const std::vector<UINT32> &TraceMasks() {
  return S().trace_masks;
}
void ClearTraces() {
  S().traces.clear();
  S().trace_masks.clear();
}

}  // namespace zivo::fake

/* The task service. */
UINT8 GKI_get_taskid(void) {
  if (t_task >= 0)
    return (UINT8)t_task;
  return S().task;
}
void GKI_disable(void) {
  Lock();
}
void GKI_enable(void) {
  g_lock.unlock();
}
/* The scheduler lock is the process-wide lock, as in the real service: a test may run code of
 * another task in a thread of its own. */
void GKI_sched_lock(void) {
  Lock();
}
void GKI_sched_unlock(void) {
  g_lock.unlock();
}
// Bits gather until TakeEvents: sending 0x0001 and then 0x0004 leaves 0x0005, and sending the same
// bit twice shows once.
UINT8 GKI_send_event(UINT8 task_id, UINT16 event) {
  S().events[task_id] |= event;
  return GKI_SUCCESS;
}
// Never blocks and looks at neither argument: it hands out the PushWait values in order, whatever
// flag asks for. Events from GKI_send_event do not come back here, so a test has to script them.
UINT16 GKI_wait(UINT16 flag, UINT32 timeout) {
  if (S().waits.empty()) {
    // The exception unwinds out of a task loop that has no other way to end; the test has to catch
    // it.
    if (S().wait_ends_task)
      throw zivo::fake::TaskEnd{};
    return 0x8000;
  }
  UINT16 e = S().waits.front();
  S().waits.pop_front();
  return e;
}
/* Descriptors are never ready here: the wait is the scripted one above. */
UINT16 GKI_wait_fds(UINT16 flag, UINT32 timeout, struct pollfd *p_fds, int nfds) {
  for (int i = 0; i < nfds; i++)
    p_fds[i].revents = 0;
  return GKI_wait(flag, timeout);
}
// The mailbox owns the message from here until it is read. The queued mark makes a sender that
// still frees it abort in GKI_freebuf.
void GKI_send_msg(UINT8 task_id, UINT8 mbox, void *msg) {
  Guard g;
  HdrOf(msg)->queued = 1;
  S().mbox[{task_id, mbox}].push_back(msg);
  // Each mailbox has the event bit of its own number: a message to mailbox 2 raises 0x0004.
  S().events[task_id] |= (UINT16)(1 << mbox);
}
void *GKI_read_mbox(UINT8 mbox) {
  return zivo::fake::ReadMbox(S().task, mbox);
}
void *GKI_getbuf(UINT16 size) {
  if (S().getbuf_fails)
    return nullptr;
  // With a limit of 2, two calls succeed and bring it to 0, and the third gets null. -1 passes
  // this test and the next and so is never counted down.
  if (S().getbuf_limit == 0)
    return nullptr;
  if (S().getbuf_limit > 0)
    S().getbuf_limit--;
  return Alloc(size, GKI_INVALID_POOL);
}
void *GKI_getpoolbuf(UINT8 pool_id) {
  if (pool_id >= GKI_NUM_FIXED_BUF_POOLS)
    return nullptr;
  // The buffer gets the full size of its pool, which is also what GKI_get_buf_size reports later.
  return Alloc(kPoolSize[pool_id], pool_id);
}
void GKI_freebuf(void *p_buf) {
  if (p_buf == nullptr)
    return;
  // The checks, the counts and the release happen under one hold of the lock, so another thread's
  // Alloc sees the pool either before or after the whole step.
  Guard g;
  Hdr *h = HdrOf(p_buf);
  if (h->magic != kMagic) {
    fprintf(stderr, "fake GKI: freeing a buffer that is not one\n");
    abort();
  }
  // Freeing a buffer that a queue or mailbox still points to would leave a dangling link there, so
  // the test stops at the culprit.
  if (h->queued) {
    fprintf(stderr, "fake GKI: freeing a queued buffer\n");
    abort();
  }
  h->magic = 0;
  if (h->pool < GKI_NUM_FIXED_BUF_POOLS)
    S().pool_used[h->pool]--;
  S().outstanding--;
  free(h);
}
UINT16 GKI_get_buf_size(void *p_buf) {
  return HdrOf(p_buf)->size;
}
UINT16 GKI_poolfreecount(UINT8 pool_id) {
  if (pool_id >= GKI_NUM_FIXED_BUF_POOLS)
    return 0;
  int l = S().pool_limit[pool_id];
  // A pool without a limit reports a fixed 100, whatever is in use. With a limit of 5 and 2 in use
  // the answer is 3.
  return l < 0 ? 100 : (UINT16)(l - S().pool_used[pool_id]);
}
/* Pool counts as the real pools have them (or the limit a test set); utilization in percent. */
UINT16 GKI_poolcount(UINT8 pool_id) {
  static const UINT16 kPoolCount[GKI_NUM_FIXED_BUF_POOLS] = {
      GKI_BUF0_MAX, GKI_BUF1_MAX, GKI_BUF2_MAX, GKI_BUF3_MAX, GKI_BUF4_MAX,
      GKI_BUF5_MAX, GKI_BUF6_MAX, GKI_BUF7_MAX, GKI_BUF8_MAX};
  if (pool_id >= GKI_NUM_FIXED_BUF_POOLS)
    return 0;
  int l = S().pool_limit[pool_id];
  return l < 0 ? kPoolCount[pool_id] : (UINT16)l;
}
UINT16 GKI_get_pool_bufsize(UINT8 pool_id) {
  return pool_id < GKI_NUM_FIXED_BUF_POOLS ? kPoolSize[pool_id] : 0;
}
UINT16 GKI_poolutilization(UINT8 pool_id) {
  UINT16 count = GKI_poolcount(pool_id);
  // An empty pool counts as full, which also keeps the division below from dividing by zero. With
  // a limit of 4 and 1 in use the result is 25.
  if (count == 0)
    return 100;
  return (UINT16)(S().pool_used[pool_id] * 100 / count);
}

UINT16 GKI_get_pool_max_use(UINT8 pool_id) {
  return pool_id < GKI_NUM_FIXED_BUF_POOLS ? (UINT16)S().pool_used[pool_id] : 0;
}
/* Only the running task exists here. */
BOOLEAN GKI_get_task_info(UINT8 task_id, UINT8 *p_state, const INT8 **pp_name,
                          UINT16 *p_stack_size) {
  if (task_id >= GKI_MAX_TASKS)
    return FALSE;
  *p_state = task_id == GKI_get_taskid() ? 1 : 0;
  *pp_name = nullptr;
  *p_stack_size = 0;
  return TRUE;
}
UINT16 GKI_get_stack_used(UINT8) {
  return 0;
}

/* Queues. */
void GKI_init_q(BUFFER_Q *p_q) {
  p_q->p_first = p_q->p_last = nullptr, p_q->count = 0;
}
// Appends at the tail. The buffer must be in no other queue, since its one next link is
// overwritten.
void GKI_enqueue(BUFFER_Q *p_q, void *p_buf) {
  Hdr *h = HdrOf(p_buf);
  h->next = nullptr;
  h->queued = 1;
  if (p_q->p_last)
    HdrOf(p_q->p_last)->next = h;
  else
    p_q->p_first = p_buf;
  p_q->p_last = p_buf;
  p_q->count++;
}
void GKI_enqueue_head(BUFFER_Q *p_q, void *p_buf) {
  Hdr *h = HdrOf(p_buf);
  h->queued = 1;
  h->next = p_q->p_first ? HdrOf(p_q->p_first) : nullptr;
  p_q->p_first = p_buf;
  // In an empty queue the new head is the tail as well; without this the next GKI_enqueue would
  // overwrite p_first and lose the buffer.
  if (!p_q->p_last)
    p_q->p_last = p_buf;
  p_q->count++;
}
void *GKI_dequeue(BUFFER_Q *p_q) {
  if (!p_q->p_first)
    return nullptr;
  void *p = p_q->p_first;
  Hdr *h = HdrOf(p);
  p_q->p_first = h->next ? h->next + 1 : nullptr;
  // When the last buffer leaves, the tail must go too, or the next GKI_enqueue would link behind a
  // buffer that is no longer in the queue.
  if (!p_q->p_first)
    p_q->p_last = nullptr;
  p_q->count--;
  h->next = nullptr;
  h->queued = 0;
  return p;
}
// Links run forward only, so the walk looks for the predecessor of p_buf; the head has none and
// goes through GKI_dequeue. Removing C from A, B, C ends B's link and makes B the tail. A buffer
// that is not in the queue gives null and changes nothing.
void *GKI_remove_from_queue(BUFFER_Q *p_q, void *p_buf) {
  if (p_q->p_first == p_buf)
    return GKI_dequeue(p_q);
  for (void *p = p_q->p_first; p; p = GKI_getnext(p)) {
    Hdr *h = HdrOf(p);
    if (h->next && (void *)(h->next + 1) == p_buf) {
      Hdr *t = HdrOf(p_buf);
      h->next = t->next;
      if (p_q->p_last == p_buf)
        p_q->p_last = p;
      p_q->count--;
      t->next = nullptr;
      t->queued = 0;
      return p_buf;
    }
  }
  return nullptr;
}
void *GKI_getfirst(BUFFER_Q *p_q) {
  return p_q->p_first;
}
void *GKI_getlast(BUFFER_Q *p_q) {
  return p_q->p_last;
}
void *GKI_getnext(void *p_buf) {
  Hdr *h = HdrOf(p_buf);
  return h->next ? h->next + 1 : nullptr;
}
BOOLEAN GKI_queue_is_empty(BUFFER_Q *p_q) {
  return p_q->count == 0;
}

/* Task timers. */
void GKI_start_timer(UINT8 tnum, INT32 ticks, BOOLEAN is_continuous) {
  S().timers[{S().task, tnum}] = ticks;
  // Periods set for an earlier run of the timer do not carry over, so SetTimerExpiries has to come
  // after the start.
  S().expiries.erase({S().task, tnum});
}
/* Only what a test set: a timer event the test delivers stands for one period. */
UINT32 GKI_timer_expiries(UINT8 task_id, UINT8 tnum) {
  UINT32 n = S().expiries[{task_id, tnum}];
  S().expiries.erase({task_id, tnum});
  return n;
}
void GKI_stop_timer(UINT8 tnum) {
  S().timers.erase({S().task, tnum});
}

/* Delta-ordered timer lists: each entry's ticks count after its predecessor's expiry. */
void GKI_init_timer_list(TIMER_LIST_Q *p) {
  p->p_first = p->p_last = nullptr;
  p->last_ticks = 0;
}
void GKI_init_timer_list_entry(TIMER_LIST_ENT *p) {
  p->p_next = p->p_prev = nullptr;
  p->ticks = 0;
  p->in_use = FALSE;
}
void GKI_remove_from_timer_list(TIMER_LIST_Q *q, TIMER_LIST_ENT *t) {
  if (t == nullptr || !t->in_use)
    return;
  bool listed = false;
  // in_use tells only that the entry is in some list. Unlinking it from a list that does not hold
  // it would spoil the ends of this one.
  for (TIMER_LIST_ENT *e = q->p_first; e; e = e->p_next)
    listed |= (e == t);
  if (!listed)
    return;
  // The successor takes over the removed wait, so later expiries stay put: with waits 5, 3, 4,
  // removing the 3 leaves 5, 7, and the last entry still expires at 12.
  if (t->p_next)
    t->p_next->ticks += t->ticks;
  if (t->p_prev)
    t->p_prev->p_next = t->p_next;
  else
    q->p_first = t->p_next;
  if (t->p_next)
    t->p_next->p_prev = t->p_prev;
  else
    q->p_last = t->p_prev;
  t->p_next = t->p_prev = nullptr;
  t->in_use = FALSE;
}
void GKI_add_to_timer_list(TIMER_LIST_Q *q, TIMER_LIST_ENT *t) {
  // On entry ticks is the full time from now; on return it is the wait after the predecessor. A
  // negative time leaves the entry out of the list.
  if (t->ticks < 0)
    return;
  TIMER_LIST_ENT *e = q->p_first;
  // Adding 6 to waits 5, 3: 6 - 5 leaves 1, which is less than 3, so the entry goes in between and
  // the list becomes 5, 1, 2, with expiries at 5, 6 and 8. On a tie the entry goes behind the one
  // already there.
  while (e && t->ticks >= e->ticks) {
    t->ticks -= e->ticks;
    e = e->p_next;
  }
  if (e) {
    t->p_next = e;
    t->p_prev = e->p_prev;
    if (e->p_prev)
      e->p_prev->p_next = t;
    else
      q->p_first = t;
    e->p_prev = t;
    // The old occupant now waits after the new entry, so its own wait shrinks by that much and its
    // expiry stays the same.
    e->ticks -= t->ticks;
  } else {
    t->p_next = nullptr;
    t->p_prev = q->p_last;
    if (q->p_last)
      q->p_last->p_next = t;
    else
      q->p_first = t;
    q->p_last = t;
  }
  t->in_use = TRUE;
}
// Carries the elapsed ticks from entry to entry. With waits 5, 3 and n = 6, the first drops to 0
// and passes 1 on, the second becomes 2, and the result is 1. Expired entries stay in the list
// with 0 ticks until the caller removes them.
UINT16 GKI_update_timer_list(TIMER_LIST_Q *q, INT32 n) {
  UINT16 expired = 0;
  for (TIMER_LIST_ENT *e = q->p_first; e && n > 0; e = e->p_next) {
    INT32 had = e->ticks;
    e->ticks -= n;
    n -= had;
    if (e->ticks <= 0) {
      e->ticks = 0;
      expired++;
    }
  }
  return expired;
}
/* A clock that moves one tick each time it is read: later readers see later times. */
UINT32 GKI_get_tick_count(void) {
  return ++S().tick_count;
}
// Adds up the waits from the head through t, so the third entry of 5, 1, 2 has 8 ticks left. An
// entry that is not in the list gives 0, the same as one that is due.
UINT32 GKI_get_remaining_ticks(TIMER_LIST_Q *q, TIMER_LIST_ENT *t) {
  UINT32 sum = 0;
  for (TIMER_LIST_ENT *e = q->p_first; e; e = e->p_next) {
    sum += (UINT32)e->ticks;
    if (e == t)
      return sum;
  }
  return 0;
}

/* The hex dump of the trace sink, recorded through LogMsg in the sink's line forms: the title
 * line, then 16 bytes a line. */
UINT8 *scru_dump_hex(UINT8 *p_data, const char *p_title, UINT16 len, UINT32 trace_layer,
                     UINT32 trace_type) {
  UINT32 mask = trace_layer | trace_type | TRACE_ORG_PROTO_DISP;
  if (p_title != nullptr)
    LogMsg(mask, "%s:", p_title);
  UINT32 offset = 0;
  do {
    std::string hex;
    char b[8];
    snprintf(b, sizeof(b), "%04x: ", (unsigned)offset);
    hex += b;
    for (UINT32 j = 0; j < 16 && offset + j < len; j++) {
      snprintf(b, sizeof(b), "%02x ", p_data[offset + j]);
      hex += b;
    }
    LogMsg(mask, "    %s", hex.c_str());
    offset += 16;
  } while (offset < len);
  // Points just behind the dumped bytes, so a caller can go on from there.
  return p_data + len;
}

/* The trace sink. */
void LogMsg(UINT32 mask, const char *fmt, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof(line), fmt, ap);
  va_end(ap);
  // One hold of the lock covers both appends, which keeps line i and mask i together when several
  // threads trace. Longer text has been cut to 1023 characters by then.
  Guard g;
  S().traces.push_back(line);
  S().trace_masks.push_back(mask);
}
