/* Helpers of the IPC tests: a recording channel callback, a Unix-socket client and waits. */
#ifndef ZIVO_TESTS_UDRV_UIPC_TEST_UTIL_H
#define ZIVO_TESTS_UDRV_UIPC_TEST_UTIL_H

#include "gki/gki.h"
#include "include/bt_trace.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace uipc_test {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// len is copied from the header for every message, but data is filled only when event is 3, so
// data can be empty while len is not zero.
struct Event {
  uint16_t event;
  uint16_t len;
  uint16_t layer_specific;
  Bytes data;
};

/* Every buffer given to Callback lands here (copied, then freed). */
class Recorder {
 public:
  // The callback gets no context argument, so it finds the recorder through this one process-wide
  // instance. Events a test leaves unread stay queued for the next test until Next or Clear
  // removes them.
  static Recorder &Get() {
    static Recorder r;
    return r;
  }
  // Takes ownership of p_msg. The payload begins offset bytes after the header, and all that is
  // needed is copied out before the buffer is freed; the lock is taken only for the queue.
  static void Callback(BT_HDR *p_msg) {
    Event e{p_msg->event, p_msg->len, p_msg->layer_specific, {}};
    if (p_msg->event == 3) {
      const uint8_t *p = reinterpret_cast<uint8_t *>(p_msg + 1) + p_msg->offset;
      e.data.assign(p, p + p_msg->len);
    }
    GKI_freebuf(p_msg);
    Recorder &r = Get();
    std::lock_guard<std::mutex> g(r.mu_);
    r.events_.push_back(std::move(e));
    r.cv_.notify_all();
  }
  // Removes and returns the oldest event. One queued before the call is returned at once, because
  // the predicate is checked before sleeping; nullopt means the time ran out.
  std::optional<Event> Next(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock<std::mutex> g(mu_);
    if (!cv_.wait_for(g, timeout, [&] { return !events_.empty(); }))
      return std::nullopt;
    Event e = std::move(events_.front());
    events_.pop_front();
    return e;
  }
  /* True when nothing arrives within the time. */
  bool Quiet(std::chrono::milliseconds time) {
    // An event already queued gives false at once, so earlier ones must be taken or cleared first.
    // The event itself stays queued for Next.
    std::unique_lock<std::mutex> g(mu_);
    return !cv_.wait_for(g, time, [&] { return !events_.empty(); });
  }
  void Clear() {
    std::lock_guard<std::mutex> g(mu_);
    events_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Event> events_;
};

// The caller owns the returned descriptor and must close it; -1 means the connect failed and
// nothing is left open.
inline int Connect(const std::string &path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline bool WriteAll(int fd, const Bytes &b) {
  size_t done = 0;
  while (done < b.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
    // end the test process. A short send resumes at done.
    ssize_t n = send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    done += size_t(n);
  }
  return true;
}

/* Reads exactly n bytes or fails after the time-out. */
inline std::optional<Bytes> ReadN(int fd, size_t n, std::chrono::milliseconds timeout = 5s) {
  Bytes out;
  // One deadline covers the whole read, so a peer sending a byte at a time can't extend the wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out.size() < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p = {fd, POLLIN, 0};
    // The check on left comes first because poll takes a negative time-out as "wait forever".
    if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0)
      return std::nullopt;
    uint8_t buf[4096];
    // Never asks for more than is still missing, so later bytes stay in the socket for the next
    // call: for n = 5000 the first read takes at most 4096.
    ssize_t r = read(fd, buf, std::min(sizeof(buf), n - out.size()));
    if (r <= 0)
      return std::nullopt;
    out.insert(out.end(), buf, buf + r);
  }
  return out;
}

/* True when the peer closed the connection within the time-out. */
inline bool WaitEof(int fd, std::chrono::milliseconds timeout = 5s) {
  // A close makes the socket readable and read returns 0. If data is still pending, one byte of it
  // is consumed and the result is false.
  pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, int(timeout.count())) <= 0)
    return false;
  uint8_t b;
  return read(fd, &b, 1) == 0;
}

/* A temporary directory used as the path prefix (with its trailing slash). */
class TempDir {
 public:
  // mkdtemp writes the final name over the X characters, so the template must be a writable array.
  TempDir() {
    char tmpl[] = "/tmp/zivo_uipc_XXXXXX";
    path_ = mkdtemp(tmpl);
    prefix_ = path_ + "/";
  }
  ~TempDir() {
    // With an error_code, remove_all reports failure there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string &prefix() const { return prefix_; }

 private:
  std::string path_;
  std::string prefix_;
};

/* The task service once per process, traces on. */
inline void InitOnce() {
  static bool done = false;
  if (!done) {
    GKI_init();
    done = true;
  }
  // Set on every call, unlike GKI_init, so a level changed by an earlier test is put back.
  appl_trace_level = BT_TRACE_LEVEL_DEBUG;
}

}  // namespace uipc_test

#endif  // ZIVO_TESTS_UDRV_UIPC_TEST_UTIL_H
