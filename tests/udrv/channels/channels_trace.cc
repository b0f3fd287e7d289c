// Trace capture of the channel tests: standard output (where the trace sink writes) goes
// through a pipe to a thread that keeps every line and passes it on to the real output.
#include <pthread.h>
#include <stdio.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channels_support.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

namespace chtest {
namespace {

// Never destroyed: the tee thread runs until the process ends, past the exit handlers.
struct State {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  std::string partial;
  unsigned marks_seen = 0;
  unsigned marks_sent = 0;
};
State &st = *new State;
const char kMark[] = "@@channels-test-mark@@";

void Tee(int in, int out) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(in, buf, sizeof(buf));
    if (n <= 0)
      return;
    if (write(out, buf, n) < 0) {
    }
    std::lock_guard<std::mutex> g(st.mu);
    st.partial.append(buf, n);
    size_t pos;
    while ((pos = st.partial.find('\n')) != std::string::npos) {
      std::string l = st.partial.substr(0, pos);
      st.partial.erase(0, pos + 1);
      if (l.find(kMark) != std::string::npos) {
        st.lines.clear();
        st.marks_seen++;
        st.cv.notify_all();
      } else {
        st.lines.push_back(std::move(l));
      }
    }
  }
}

void StartOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    GKI_init();
    int p[2];
    if (pipe(p) != 0)
      return;
    int saved = dup(1);
    fflush(stdout);
    dup2(p[1], 1);
    close(p[1]);
    std::thread(Tee, p[0], saved).detach();
  });
  appl_trace_level = BT_TRACE_LEVEL_DEBUG;
}

}  // namespace

void InitOnce() {
  StartOnce();
}

std::vector<std::string> TraceLines() {
  StartOnce();
  std::lock_guard<std::mutex> g(st.mu);
  return st.lines;
}

void ClearTrace() {
  StartOnce();
  fflush(stdout);
  unsigned want;
  {
    std::lock_guard<std::mutex> g(st.mu);
    want = ++st.marks_sent;
  }
  // Written without the lock: the pipe may be full until the tee thread has taken its turn.
  std::string m = std::string("\n") + kMark + "\n";
  if (write(1, m.data(), m.size()) < 0)
    return;
  std::unique_lock<std::mutex> g(st.mu);
  st.cv.wait_for(g, std::chrono::seconds(5), [&] { return st.marks_seen >= want; });
}

bool TraceHas(const std::string &text) {
  return WaitFor(
      [&] {
        for (const auto &l : TraceLines())
          if (l.find(text) != std::string::npos)
            return true;
        return false;
      },
      std::chrono::milliseconds(2000));
}

}  // namespace chtest
