// Shared set-up of the task-service tests: one GKI_init per process, test tasks that run jobs
// handed to them (so a test can act as a task), and capture of standard error.
#ifndef TESTS_GKI_GKI_FIXTURE_H
#define TESTS_GKI_GKI_FIXTURE_H

#include <stdio.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>

#include "gki/gki.h"

namespace gki_test {

// GKI_init once; the tick thread is not started, so tests drive GKI_timer_update themselves.
void Start();

// Creates task `id` (once) running a job loop; the jobs run on the task's own thread.
void EnsureTask(UINT8 id);
void PostJob(UINT8 id, std::function<void()> job);

template <typename F>
auto RunInTask(UINT8 id, F f) -> decltype(f()) {
  EnsureTask(id);
  std::packaged_task<decltype(f())()> pt(std::move(f));
  auto fut = pt.get_future();
  PostJob(id, [&pt] { pt(); });
  return fut.get();
}

// Redirects a file descriptor (1 or 2) into a temporary file until Finish().
class Capture {
 public:
  explicit Capture(int fd);
  ~Capture();
  std::string Finish();

 private:
  int fd_;
  int saved_ = -1;
  FILE *tmp_ = nullptr;
};

}  // namespace gki_test

#endif  // TESTS_GKI_GKI_FIXTURE_H
