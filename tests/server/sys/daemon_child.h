// Runs build/zivo_server as a child process and collects what it writes to standard output
// and standard error, so that a test can wait for a line and for the process to end.
#ifndef TESTS_SERVER_SYS_DAEMON_CHILD_H
#define TESTS_SERVER_SYS_DAEMON_CHILD_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

class DaemonChild {
 public:
  ~DaemonChild() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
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
    return true;
  }

  // Collects output until text appears (true) or the time runs out or the output ends.
  bool WaitFor(const std::string &text,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (output_.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome((int)left.count()))
        return false;
    }
    return true;
  }

  // Collects output until text has appeared n times (true) or the time runs out.
  bool WaitForCount(const std::string &text, size_t n,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Count(text) < n) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome((int)left.count()))
        return false;
    }
    return true;
  }

  // Waits for the process to end and collects the rest of its output; the wait status, or
  // -1 on a time-out.
  int WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    if (exited_)
      return exit_status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (ReadSome(100)) {
      if (std::chrono::steady_clock::now() > deadline)
        return -1;
    }
    for (;;) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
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
  const std::string &output() const { return output_; }
  size_t Count(const std::string &text) const {
    size_t n = 0;
    for (size_t pos = output_.find(text); pos != std::string::npos;
         pos = output_.find(text, pos + 1)) {
      n++;
    }
    return n;
  }

 private:
  // Reads what is there within timeout_ms; false at the end of the output.
  bool ReadSome(int timeout_ms) {
    pollfd pfd = {out_, POLLIN, 0};
    int r = poll(&pfd, 1, timeout_ms);
    if (r <= 0)
      return r == 0;
    char buf[4096];
    ssize_t n = read(out_, buf, sizeof(buf));
    if (n <= 0)
      return false;
    output_.append(buf, (size_t)n);
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
  int exit_status_ = 0;
  std::string output_;
};

#endif  // TESTS_SERVER_SYS_DAEMON_CHILD_H
