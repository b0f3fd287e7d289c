// Named IPC threads: records for the memory report, the limit of 15 records, and a thread
// freeing its own record as its last act.
#include "udrv/uipc_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Guards g_release, the flag the held threads wait on. g_started is atomic instead, as it is
// counted and polled without this lock.
std::mutex g_mu;
std::condition_variable g_cv;
bool g_release = false;
std::atomic<int> g_started{0};

// Blocks until released, then frees its own record and returns.
void *held_thread(void *) {
  // Counted before blocking, so a test can tell that a thread is running while it is still held.
  g_started++;
  {
    std::unique_lock<std::mutex> lock(g_mu);
    // The predicate lets a thread that arrives after the release pass without waiting for a
    // notify.
    g_cv.wait(lock, [] { return g_release; });
  }
  uipc_thread_stop(pthread_self());
  return nullptr;
}

// Polls every 5 ms for up to 10 seconds; cond is tried at least once and runs on the caller's
// thread.
bool wait_until(const std::function<bool()> &cond) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(UipcThread, RecordsFifteenThreadsAndRunsMoreUnrecorded) {
  // Two more than the 15 records, so the last two threads run without one.
  tTHREAD handles[17];
  const std::string long_name = "a-thread-name-longer-than-nineteen";
  for (int i = 0; i < 17; i++) {
    std::string name = "t" + std::to_string(i);
    const char *p_name = name.c_str();
    // Thread 0 has no name and is expected to be listed as "UIPC"; thread 1 has 34 characters, of
    // which the first 19, "a-thread-name-longe", are expected back.
    if (i == 0)
      p_name = nullptr;
    if (i == 1)
      p_name = long_name.c_str();
    ASSERT_EQ(uipc_thread_create(held_thread, p_name, nullptr, 0, &handles[i], nullptr), 0);
  }
  // All seventeen run, recorded or not.
  ASSERT_TRUE(wait_until([] { return g_started.load() == 17; }));

  // Room for 20 entries, so a result of 15 comes from the record limit and not from the array
  // size.
  tZIVO_TM_TASK_STATUS status[20] = {};
  ASSERT_EQ(uipc_thread_get_usage(status, 20), 15);
  EXPECT_EQ(std::string((const char *)status[0].task_name), "UIPC");
  EXPECT_EQ(std::string((const char *)status[1].task_name), long_name.substr(0, 19));
  for (int i = 0; i < 15; i++) {
    EXPECT_EQ(status[i].task_used, 1);
    // Ids follow the record's position, from 50 for the first to 64 for the fifteenth.
    EXPECT_EQ(status[i].task_id, 50 + i);
    EXPECT_EQ(status[i].task_state, 1);
    EXPECT_EQ(status[i].stack_size, 0);
    EXPECT_EQ(status[i].stack_used, 0);
    if (i >= 2) {
      EXPECT_EQ(std::string((const char *)status[i].task_name), "t" + std::to_string(i));
    }
  }
  // Not enough room for every recorded thread.
  EXPECT_EQ(uipc_thread_get_usage(status, 10), -1);

  {
    std::lock_guard<std::mutex> lock(g_mu);
    // Changed under the lock so that no thread can test the old value and then miss the notify.
    g_release = true;
  }
  g_cv.notify_all();
  // Each thread frees its own record; the two unrecorded ones find none.
  EXPECT_TRUE(wait_until([&] { return uipc_thread_get_usage(status, 20) == 0; }));
}

TEST(UipcThread, StopOfAnUnknownThreadChangesNothing) {
  tTHREAD handle;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // The test above leaves this true. It must be reset before the thread starts, or the thread
    // would free its record before the checks below.
    g_release = false;
  }
  g_started = 0;
  ASSERT_EQ(uipc_thread_create(held_thread, "kept", nullptr, 0, &handle, nullptr), 0);
  // The caller here is the test's own thread, which has no record; the call still returns 0 and
  // "kept" stays listed.
  EXPECT_EQ(uipc_thread_stop(pthread_self()), 0);
  tZIVO_TM_TASK_STATUS status[15] = {};
  ASSERT_EQ(uipc_thread_get_usage(status, 15), 1);
  EXPECT_EQ(std::string((const char *)status[0].task_name), "kept");
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_release = true;
  }
  g_cv.notify_all();
  EXPECT_TRUE(wait_until([&] { return uipc_thread_get_usage(status, 15) == 0; }));
}

TEST(UipcThread, StatusLineIsTheReportLayout) {
  // The name starts at byte 8 of 28, which leaves 20 bytes: 19 characters and a terminator, in
  // line with the cut name expected above.
  EXPECT_EQ(sizeof(tZIVO_TM_TASK_STATUS), 28u);
  EXPECT_EQ(offsetof(tZIVO_TM_TASK_STATUS, stack_size), 4u);
  EXPECT_EQ(offsetof(tZIVO_TM_TASK_STATUS, task_name), 8u);
}

}  // namespace
