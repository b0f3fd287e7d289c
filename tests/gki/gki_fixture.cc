/*
 * Runs test code on the threads of GKI tasks and collects what is written to a descriptor. Each
 * task id has its own queue: PostJob appends to it, and the loop started by EnsureTask runs the
 * jobs one at a time in posting order.
 */
#include "gki_fixture.h"

#include <gtest/gtest.h>

namespace gki_test {
namespace {

struct JobQueue {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
};
// Never destroyed: the task threads wait on them until the process ends.
JobQueue *const g_queues = new JobQueue[GKI_MAX_TASKS];
std::once_flag g_created[GKI_MAX_TASKS];
char g_names[GKI_MAX_TASKS][8];

void JobLoop(UINT32) {
  JobQueue &q = g_queues[GKI_get_taskid()];
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lk(q.m);
      // The predicate also catches a job queued before the wait began, whose notify found no
      // waiter.
      q.cv.wait(lk, [&] { return !q.jobs.empty(); });
      job = std::move(q.jobs.front());
      q.jobs.pop_front();
    }
    // Runs with the mutex released, so a job can itself post to this queue without deadlock.
    job();
  }
}

}  // namespace

void Start() {
  static std::once_flag once;
  std::call_once(once, [] { GKI_init(); });
}

void EnsureTask(UINT8 id) {
  Start();
  std::call_once(g_created[id], [id] {
    snprintf(g_names[id], sizeof(g_names[id]), "T%u", id);
    ASSERT_EQ(GKI_create_task(JobLoop, id, (INT8 *)g_names[id], nullptr, 0), GKI_SUCCESS);
  });
}

void PostJob(UINT8 id, std::function<void()> job) {
  JobQueue &q = g_queues[id];
  {
    std::lock_guard<std::mutex> lk(q.m);
    q.jobs.push_back(std::move(job));
  }
  q.cv.notify_one();
}

Capture::Capture(int fd) : fd_(fd) {
  // Text still buffered belongs to the old target, so it must leave before the switch.
  fflush(stdout);
  fflush(stderr);
  tmp_ = tmpfile();
  saved_ = dup(fd_);
  dup2(fileno(tmp_), fd_);
}

Capture::~Capture() {
  Finish();
}

std::string Capture::Finish() {
  // A null tmp_ marks a finished capture, making the destructor's call harmless after an explicit
  // one.
  if (tmp_ == nullptr)
    return {};
  fflush(stdout);
  fflush(stderr);
  dup2(saved_, fd_);
  close(saved_);
  std::string out;
  // The duplicated descriptor shares its offset with tmp_, so reading would otherwise start at the
  // end.
  rewind(tmp_);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), tmp_)) > 0)
    out.append(buf, n);
  fclose(tmp_);
  tmp_ = nullptr;
  return out;
}

}  // namespace gki_test
