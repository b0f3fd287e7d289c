// Runs build/zivo_server as a child process and collects what it writes to standard output
// and standard error, so that a test can wait for a line and for the process to end. A thread
// reads the pipe all the time: a daemon tracing more than the pipe holds must never block on
// its own trace while the test waits on something else (the controller, the clock).
#ifndef TESTS_SERVER_SYS_DAEMON_CHILD_H
#define TESTS_SERVER_SYS_DAEMON_CHILD_H

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zivo_test_paths.h"

class DaemonChild {
 public:
  ~DaemonChild() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable())
      reader_.join();
    if (out_ >= 0)
      close(out_);
  }

  // Starts the daemon with these arguments, in working directory cwd (when not empty).
  bool Start(const std::vector<std::string> &args, const std::string &cwd = "") {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
      return false;
    std::vector<std::string> argv_s = {std::string(ZIVO_BINARY_DIR) + "/zivo_server"};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : argv_s)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0)
      return false;
    if (pid_ == 0) {
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      if (!cwd.empty() && chdir(cwd.c_str()) != 0)
        _exit(126);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
    reader_ = std::thread([this] { ReadAll(); });
    return true;
  }

  // Waits until text appears in the output (true), or the time runs out or the output ends.
  bool WaitFor(const std::string &text,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return WaitForCount(text, 1, timeout);
  }

  // Waits until text has appeared n times (true), or the time runs out or the output ends.
  bool WaitForCount(const std::string &text, size_t n,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return CountLocked(text) >= n || eof_; }) &&
           CountLocked(text) >= n;
  }

  // Waits for the process to end and for the rest of its output; the wait status, or -1 on
  // a time-out.
  int WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    if (exited_)
      return exit_status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (!cv_.wait_until(lock, deadline, [&] { return eof_; }))
        return -1;
    }
    for (;;) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        exit_status_ = status;
        return status;
      }
      if (std::chrono::steady_clock::now() > deadline)
        return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // True while the process has not ended.
  bool Running() {
    int status = 0;
    if (exited_)
      return false;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      exit_status_ = status;
      return false;
    }
    return true;
  }

  void Signal(int sig) { kill(pid_, sig); }
  // What the daemon has written so far.
  std::string output() const {
    std::lock_guard<std::mutex> lock(mu_);
    return output_;
  }
  size_t Count(const std::string &text) const {
    std::lock_guard<std::mutex> lock(mu_);
    return CountLocked(text);
  }

 private:
  size_t CountLocked(const std::string &text) const {
    size_t n = 0;
    for (size_t pos = output_.find(text); pos != std::string::npos;
         pos = output_.find(text, pos + 1)) {
      n++;
    }
    return n;
  }

  // The reader thread: everything the daemon writes, until the pipe's end.
  void ReadAll() {
    char buf[4096];
    for (;;) {
      ssize_t n = read(out_, buf, sizeof(buf));
      if (n < 0 && errno == EINTR)
        continue;
      std::lock_guard<std::mutex> lock(mu_);
      if (n <= 0) {
        eof_ = true;
        cv_.notify_all();
        return;
      }
      output_.append(buf, (size_t)n);
      cv_.notify_all();
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
  int exit_status_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool eof_ = false;
  std::string output_;
  std::thread reader_;
};

#endif  // TESTS_SERVER_SYS_DAEMON_CHILD_H
