/* A single-threaded stand-in of the task service for unit tests of the stack and transport
 * layers: pool buffers on the heap with a leak count and pool limits, mailboxes a test can
 * read, recorded events and task timers, scripted GKI_wait results, real timer lists, a tick
 * count that advances one tick per read, and a trace sink that records every line. Link it
 * instead of the real task service. */
#ifndef ZIVO_TESTS_SUPPORT_FAKE_GKI_H
#define ZIVO_TESTS_SUPPORT_FAKE_GKI_H

#include <string>
#include <vector>

#include "gki/gki.h"

namespace zivo::fake {

/* Frees everything outstanding and clears all recorded state. */
void Reset();
/* The task the calling code runs in (GKI_get_taskid). */
void SetCurrentTask(UINT8 task_id);
/* The task of the calling thread only, for tests that run a second task on a thread of their
 * own; buffers, mailboxes and queues then take the process-wide lock. */
void SetThreadTask(UINT8 task_id);
/* How often a thread found the process-wide lock held by another thread and waited for it: a
 * test that runs a second task sees that task held up by the lock rather than run past it. */
unsigned LockWaits();
/* Mailboxes. */
BT_HDR *ReadMbox(UINT8 task_id, UINT8 mbox);
size_t MboxCount(UINT8 task_id, UINT8 mbox);
/* At most n buffers of this pool outstanding at once (-1: no limit). */
void SetPoolLimit(UINT8 pool_id, int n);
int PoolLimit(UINT8 pool_id);
/* Buffers of this pool outstanding. */
int PoolUsed(UINT8 pool_id);
/* GKI_getbuf (any size, no pool named) returns NULL while set. */
void SetGetbufFails(bool fails);
/* At most n more GKI_getbuf calls succeed (-1: no limit). */
void SetGetbufLimit(int n);
/* Buffers taken and not freed. */
int Outstanding();
/* Event bits sent to a task since the last call (cleared by it). */
UINT16 TakeEvents(UINT8 task_id);
/* Task timers: running and its tick count. */
bool TimerRunning(UINT8 task_id, UINT8 tnum);
INT32 TimerTicks(UINT8 task_id, UINT8 tnum);
/* Sets the tick count (10 ms ticks): the next GKI_get_tick_count returns ticks + 1. */
void SetTickCount(UINT32 ticks);
/* The periods a task timer ran out that GKI_timer_expiries reports next (0 unless set: each
 * timer event a test delivers then stands for one period). */
void SetTimerExpiries(UINT8 task_id, UINT8 tnum, UINT32 periods);
/* Results of the next GKI_wait calls, in order. When the script is empty GKI_wait returns
 * 0x8000 (the stack task's exit bit). */
void PushWait(UINT16 events);
/* Thrown by GKI_wait when the script is empty and SetWaitEndsTask(true): lets a test run a
 * task body that never returns. */
struct TaskEnd {};
void SetWaitEndsTask(bool on);
/* Trace lines written through LogMsg. */
const std::vector<std::string> &Traces();
bool HasTrace(const std::string &substring);
/* The mask of each line of Traces(), in the same order. */
const std::vector<UINT32> &TraceMasks();
void ClearTraces();

}  // namespace zivo::fake

#endif
