/* Runs the real daemon for end-to-end tests: a temporary working directory, the controller
 * simulator on 127.0.0.1:54321, `zivo_server -d sock -u <dir>/` with its standard output and
 * error kept in <dir>/trace.log, a wait for the control socket, and a stop with SIGTERM.
 * Tests that use it take the hci_port resource lock. */
#ifndef ZIVO_TESTS_SUPPORT_DAEMON_FIXTURE_H
#define ZIVO_TESTS_SUPPORT_DAEMON_FIXTURE_H

#include "ctrl_sim.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zivo::test {

class Daemon {
 public:
  struct Options {
    std::vector<std::string> args; /* added after -d sock -u <dir>/ */
    bool start_sim = true;         /* start the controller simulator first */
    bool wait_socket = true;       /* Start returns once the daemon answers a ping */
    /* Start also waits (in the trace) until the daemon has seen the probing client leave, so
     * that the test's clients get slots from 0; needs the default trace levels. */
    bool wait_probe_gone = true;
    std::chrono::milliseconds timeout = std::chrono::seconds(30);
    /* Start also makes the daemon discoverable and connectable (a client's set-configuration
     * request), for peers that page it. */
    bool connectable = false;
    /* Called with the simulator before the daemon starts (start_sim only). */
    std::function<void(CtrlSim &)> sim_setup;
  };

  Daemon();
  /* Stops the daemon and the simulator; removes the directory unless ZIVO_KEEP_TEMP is set.
   * When the current test failed, the end of the trace goes to standard error. */
  ~Daemon();
  Daemon(const Daemon &) = delete;
  Daemon &operator=(const Daemon &) = delete;

  bool Start() { return Start(Options()); }
  bool Start(const Options &options);
  /* SIGTERM, then waits; SIGKILL after the time-out. The wait status, or nullopt. */
  std::optional<int> Stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  /* Waits for the daemon to end by itself; its wait status. */
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);
  bool running();
  pid_t pid() const { return pid_; }

  const std::string &dir() const { return dir_; }
  /* The control socket's path: the prefix "<dir>/" followed by "./bt-daemon-socket". */
  std::string socket_path() const { return dir_ + "/./bt-daemon-socket"; }
  std::string trace() const;
  /* Waits until the trace holds the text; true when it does. */
  bool WaitTrace(const std::string &text,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  /* How often the trace holds the text so far. */
  size_t CountTrace(const std::string &text) const;
  /* Waits until the trace holds the text `count` times: for texts an earlier client or step
   * already wrote, take the count before the step and wait for one more. */
  bool WaitTraceCount(const std::string &text, size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  /* The daemon's own time (trace_time.h) from the first trace line holding `from` to the first
   * holding `to`: for timings that the test's late wake-ups on a loaded machine must not blur.
   * nullopt when either is missing. */
  std::optional<std::chrono::milliseconds> TraceInterval(const std::string &from,
                                                         const std::string &to) const;
  CtrlSim *sim() { return sim_.get(); }
  static std::string BinaryPath();

 private:
  std::string dir_;
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
  std::unique_ptr<CtrlSim> sim_;
};

}  // namespace zivo::test

#endif  // ZIVO_TESTS_SUPPORT_DAEMON_FIXTURE_H
