/*
 * Launches the daemon as a child process in its own temporary directory, if asked beside a
 * controller simulator, and follows it through its control socket, its wait status and its trace.
 * Start forks, then polls until a probing client gets its ping answered. running() is where the
 * child is reaped and its status stored; WaitExit polls it, and Stop signals and then uses
 * WaitExit. The trace helpers read the log again at each look, so they see what the child has
 * written by then.
 */
#include "daemon_fixture.h"

#include "control_client.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "trace_time.h"
#include "zivo_test_paths.h"

namespace zivo::test {

using namespace std::chrono;

Daemon::Daemon() {
  char tmpl[] = "/tmp/zivo_e2e_XXXXXX";
  // mkdtemp writes the final name into tmpl. When it fails, dir_ stays empty, which makes Start
  // refuse and leaves the destructor nothing to remove.
  const char *d = mkdtemp(tmpl);
  if (d != nullptr)
    dir_ = d;
}

Daemon::~Daemon() {
  // The daemon ends before its simulator, so it does not lose its controller line while it shuts
  // down, and its trace is complete when it is read below.
  Stop();
  if (sim_)
    sim_->Stop();
  if (::testing::Test::HasFailure()) {
    std::string t = trace();
    // At most the last 20000 bytes are shown: a trace of 50000 bytes is printed from offset 30000.
    size_t from = t.size() > 20000 ? t.size() - 20000 : 0;
    std::cerr << "---- daemon trace (" << dir_ << "/trace.log, end) ----\n"
              << t.substr(from) << "\n---- end of trace ----\n";
  }
  if (!dir_.empty() && getenv("ZIVO_KEEP_TEMP") == nullptr) {
    // With an error code remove_all reports a failed removal instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string Daemon::BinaryPath() {
  return std::string(ZIVO_BINARY_DIR) + "/zivo_server";
}

bool Daemon::Start(const Options &options) {
  if (dir_.empty())
    return false;
  if (options.start_sim) {
    sim_ = std::make_unique<CtrlSim>();
    if (!sim_->Start())
      return false;
    if (options.sim_setup)
      options.sim_setup(*sim_);
  }
  // argv points into these strings, so args must not change between here and execv.
  std::vector<std::string> args = {BinaryPath(), "-d", "sock", "-u", dir_ + "/"};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::string log = dir_ + "/trace.log";

  /* Built before the fork: the child of a threaded process must not allocate. */
  std::vector<char *> argv;
  for (auto &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0)
    return false;
  if (pid_ == 0) {
    // The log descriptor itself closes at exec; its copies at 1 and 2 do not carry that flag and
    // stay open for the daemon.
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    // _exit skips the exit handlers and stdio buffers that the child copied from the test program.
    if (chdir(dir_.c_str()) != 0)
      _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The status of an earlier run must go, since running() answers false while one is stored.
  exit_status_.reset();
  if (!options.wait_socket)
    return true;

  auto deadline = steady_clock::now() + options.timeout;
  while (steady_clock::now() < deadline) {
    // A daemon that ended during its start fails the call at once instead of using up the
    // time-out.
    if (!running())
      return false;
    ControlClient probe;
    if (access(socket_path().c_str(), F_OK) == 0 && probe.Connect(socket_path(), milliseconds(0))) {
      /* A ping answered: the server task serves. */
      auto r = probe.Request(1, CtlBytes(996, 0), seconds(10));
      if (r && options.connectable) {
        /* Set configuration: visibility only, discoverable and connectable. */
        CtlBytes cfg(928, 0);
        cfg[0] = 0x01;
        cfg[4] = cfg[5] = cfg[6] = 1;
        auto v = probe.Request(101, cfg, seconds(10));
        if (!v || v->status() != 0) {
          fprintf(stderr, "daemon start: the connectable request was answered %d\n",
                  v ? (int)v->status() : -1);
          // Without r the start fails below, just as if the ping had not been answered.
          r.reset();
        }
      }
      probe.Close();
      if (!r)
        return false;
      if (!options.wait_probe_gone)
        return true;
      // This wait has the full time-out again, so Start as a whole can take longer than
      // options.timeout.
      return WaitTrace("zivo_sv_client_disconnection_hdlr: unregistered", options.timeout);
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  return false;
}

bool Daemon::running() {
  if (pid_ <= 0)
    return false;
  if (exit_status_)
    return false;
  int st;
  // A child can be reaped once, so its status is kept here and later calls answer from
  // exit_status_.
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    exit_status_ = st;
    return false;
  }
  // 0 means the child exists and has not ended; an error from waitpid counts as not running and
  // stores no status.
  return r == 0;
}

std::optional<int> Daemon::WaitExit(milliseconds timeout) {
  if (pid_ <= 0)
    return std::nullopt;
  auto deadline = steady_clock::now() + timeout;
  while (running()) {
    if (steady_clock::now() >= deadline)
      return std::nullopt;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return exit_status_;
}

// After the daemon has ended, a further call sends no signal and returns the stored status, so the
// destructor may follow a test's own Stop.
std::optional<int> Daemon::Stop(milliseconds timeout) {
  if (pid_ <= 0)
    return std::nullopt;
  // running() has just found the child not yet reaped, so its pid cannot have passed to another
  // process.
  if (running())
    kill(pid_, SIGTERM);
  auto st = WaitExit(timeout);
  if (!st) {
    kill(pid_, SIGKILL);
    st = WaitExit(seconds(10));
  }
  return st;
}

// A log that does not exist yet reads as an empty string.
std::string Daemon::trace() const {
  std::ifstream f(dir_ + "/trace.log", std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool Daemon::WaitTrace(const std::string &text, milliseconds timeout) const {
  return WaitTraceCount(text, 1, timeout);
}

// Counts occurrences that do not overlap: "aa" is found twice in "aaaa". The text must not be
// empty, as the search moves on by its length.
size_t Daemon::CountTrace(const std::string &text) const {
  std::string t = trace();
  size_t n = 0;
  for (size_t pos = t.find(text); pos != std::string::npos; pos = t.find(text, pos + text.size()))
    n++;
  return n;
}

std::optional<milliseconds> Daemon::TraceInterval(const std::string &from,
                                                  const std::string &to) const {
  // The qualified name reaches the free function; the bare name would find this method.
  return zivo::test::TraceInterval(trace(), from, to);
}

bool Daemon::WaitTraceCount(const std::string &text, size_t count, milliseconds timeout) const {
  auto deadline = steady_clock::now() + timeout;
  for (;;) {
    // The count comes before the deadline check, so a time-out of zero still gets one look at the
    // trace.
    if (CountTrace(text) >= count)
      return true;
    if (steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

}  // namespace zivo::test
