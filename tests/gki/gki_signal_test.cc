// The fatal-signal handler: which signals it takes, the clean-up it runs once before the
// process dies by the signal, and SIGPIPE which is only traced. Each case runs in a fresh
// child process (death test); the child sends its trace (standard output) to standard error,
// where the test reads it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "gki/gki.h"
#include "gki/gki_int.h"
#include "include/bt_trace.h"
#include "gki_fixture.h"
#include "udrv/uipc_terminate.h"

namespace {
std::atomic<int> g_terminate_calls{0};
// When set, the last clean-up step raises a second fatal signal.
std::atomic<int> g_second_signal{0};
// When set, the first clean-up step lets another thread (started before the signal, so that
// SIGTERM is not blocked there) ask for the daemon's exit.
std::atomic<bool> g_exit_from_thread{false};
std::atomic<bool> g_exit_go{false};
// When set, the ring clean-up traces a line through the trace sink, as the real one does.
std::atomic<bool> g_trace_in_cleanup{false};
// When set, the next local-time conversion raises SIGTERM while it holds the time-zone lock.
std::atomic<bool> g_signal_inside_tz{false};
std::atomic<bool> g_tz_held{false};
// When set, the next lock of a standard stream raises SIGTERM while the lock is being taken.
std::atomic<bool> g_signal_inside_stdio_lock{false};
std::atomic<bool> g_stdio_lock_held{false};

void Note(const char *text) {
  g_terminate_calls++;
  ssize_t n = write(STDERR_FILENO, text, strlen(text));
  (void)n;
}
}  // namespace

// A stream lock is recursive once taken, but a signal that arrives while it is being taken
// finds it neither free nor owned: taking it again from the handler blocks for ever. This
// stand-in makes that moment visible.
void flockfile(FILE *p_file) noexcept {
  using Fn = void (*)(FILE *);
  static Fn real = (Fn)dlsym(RTLD_NEXT, "flockfile");
  if (g_stdio_lock_held.exchange(true)) {
    Note("<stream lock taken again>");
    _exit(3);
  }
  if (g_signal_inside_stdio_lock.exchange(false))
    raise(SIGTERM);
  real(p_file);
}
void funlockfile(FILE *p_file) noexcept {
  using Fn = void (*)(FILE *);
  static Fn real = (Fn)dlsym(RTLD_NEXT, "funlockfile");
  real(p_file);
  g_stdio_lock_held = false;
}

// The IPC layer's clean-up, observed here in place of the real one.
void uipc_fifo_terminate(void) {
  Note("<uipc_fifo_terminate>");
  if (g_exit_from_thread) {
    g_exit_go = true;
    usleep(100 * 1000);
  }
}
void uipc_rb_terminate(void) {
  Note("<uipc_rb_terminate>");
  if (g_trace_in_cleanup)
    APPL_TRACE_DEBUG("ring closed");
}

// The C library's local-time conversion holds a time-zone lock that is not recursive: a fatal
// signal handled on a thread inside it must not convert local time again, or the clean-up
// blocks for ever and the process never ends. This stand-in keeps that lock visible.
struct tm *localtime_r(const time_t *__restrict p_time, struct tm *__restrict p_tm) noexcept {
  using Fn = struct tm *(*)(const time_t *, struct tm *);
  static Fn real = (Fn)dlsym(RTLD_NEXT, "localtime_r");
  if (g_tz_held.exchange(true)) {
    Note("<time-zone lock taken again>");
    _exit(3);
  }
  if (g_signal_inside_tz.exchange(false))
    raise(SIGTERM);
  struct tm *p = real(p_time, p_tm);
  g_tz_held = false;
  return p;
}
void uipc_sv_socket_terminate(void) {
  Note("<uipc_sv_socket_terminate>");
  if (g_second_signal)
    raise(g_second_signal);
}

namespace {

class GkiSignalDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void StartChild() {
  dup2(STDERR_FILENO, STDOUT_FILENO);
  GKI_init();
}

TEST_F(GkiSignalDeathTest, SigtermCleansUpOnceAndEndsTheProcessBySignal) {
  // Backtrace lines, then the signal line, then the three clean-up calls in order; every
  // trace line is red (error) and ends with the reset escape and CR LF.
  EXPECT_EXIT(
      {
        StartChild();
        GKI_exit_task(BTU_TASK);
        _exit(0);  // not reached
      },
      ::testing::KilledBySignal(SIGTERM),
      "\x1b\\[31;47mZIVO_trace [0-9]+@ [0-9]{2}/[0-9]{2} [0-9]{2}h:[0-9]{2}m:[0-9]{2}s:[0-9]{3}ms: "
      "BackTrace: [^\r\n]+\x1b\\[30;47m\r\n"
      ".*Signal Terminated \\[15\\] has been raised\x1b\\[30;47m\r\n"
      "<uipc_fifo_terminate><uipc_rb_terminate><uipc_sv_socket_terminate>$");
}

// Another thread asking for the exit while the clean-up runs (the serial reader when the
// controller goes away at the same moment) must not cut the clean-up short.
TEST_F(GkiSignalDeathTest, ExitRequestedDuringTheCleanUpWaitsForIt) {
  EXPECT_EXIT(
      {
        StartChild();
        g_exit_from_thread = true;
        std::thread([] {
          while (!g_exit_go)
            usleep(1000);
          GKI_exit_task(HCISU_TASK);
        }).detach();
        GKI_exit_task(BTU_TASK);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGTERM),
      "Signal Terminated \\[15\\] has been raised.*"
      "<uipc_fifo_terminate><uipc_rb_terminate><uipc_sv_socket_terminate>$");
}

// A SIGTERM from outside lands on whichever thread runs, possibly one inside the C library's
// local-time conversion; the clean-up's trace lines must still be written and the process end.
TEST_F(GkiSignalDeathTest, CleanUpTracesWhenTheSignalHitsALocalTimeConversion) {
  EXPECT_EXIT(
      {
        StartChild();
        g_trace_in_cleanup = true;
        g_signal_inside_tz = true;
        time_t now = time(NULL);
        struct tm tm_now;
        localtime_r(&now, &tm_now);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGTERM),
      "Signal Terminated \\[15\\] has been raised.*<uipc_fifo_terminate><uipc_rb_terminate>"
      "[^<]*ring closed[^<]*<uipc_sv_socket_terminate>$");
}

// The same when the signal hits a thread that is taking the trace output's lock.
TEST_F(GkiSignalDeathTest, CleanUpTracesWhenTheSignalHitsATraceLine) {
  EXPECT_EXIT(
      {
        StartChild();
        g_trace_in_cleanup = true;
        g_signal_inside_stdio_lock = true;
        APPL_TRACE_DEBUG("interrupted line");
        _exit(0);
      },
      ::testing::KilledBySignal(SIGTERM),
      "Signal Terminated \\[15\\] has been raised.*<uipc_fifo_terminate><uipc_rb_terminate>"
      "[^<]*ring closed[^<]*<uipc_sv_socket_terminate>$");
}

TEST_F(GkiSignalDeathTest, SecondSignalOnlyTracesBeforeItsDefaultAction) {
  EXPECT_EXIT(
      {
        StartChild();
        g_second_signal = SIGUSR1;
        raise(SIGTERM);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGUSR1),
      "Signal Terminated \\[15\\] has been raised.*"
      "<uipc_fifo_terminate><uipc_rb_terminate><uipc_sv_socket_terminate>"
      "[^<]*Default handler - Signal User defined signal 1 \\[10\\] has been raised[^<]*$");
}

TEST_F(GkiSignalDeathTest, SigpipeIsOnlyTraced) {
  EXPECT_EXIT(
      {
        StartChild();
        raise(SIGPIPE);
        raise(SIGPIPE);
        fprintf(stderr, "alive, clean-up calls: %d\n", g_terminate_calls.load());
        _exit(0);
      },
      ::testing::ExitedWithCode(0),
      "Signal SIGPIPE has been raised by OS.*UIPC channel not opened at client side.*"
      "Signal SIGPIPE has been raised by OS.*alive, clean-up calls: 0");
}

TEST_F(GkiSignalDeathTest, SigpipeFromTheTraceOutputItselfDoesNotLoop) {
  // Standard output is a pipe without reader: every trace line raises SIGPIPE again.
  EXPECT_EXIT(
      {
        int fds[2];
        if (pipe(fds) != 0)
          _exit(2);
        GKI_init();
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        raise(SIGPIPE);
        LogMsg(TRACE_LAYER_HCI | TRACE_TYPE_ERROR, "to a pipe without reader");
        fprintf(stderr, "alive\n");
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "alive");
}

TEST_F(GkiSignalDeathTest, NothingIsWrittenWithTracingOff) {
  EXPECT_EXIT(
      {
        StartChild();
        global_trace_disable = TRUE;
        raise(SIGTERM);
      },
      ::testing::KilledBySignal(SIGTERM),
      "^<uipc_fifo_terminate><uipc_rb_terminate><uipc_sv_socket_terminate>$");
}

TEST(GkiSignal, HandlerOnlyForSignalsThatEndTheProcess) {
  gki_test::Start();
  const int handled[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,   SIGFPE,
                         SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT};
  for (int sig : handled) {
    struct sigaction sa;
    ASSERT_EQ(sigaction(sig, nullptr, &sa), 0);
    EXPECT_EQ(sa.sa_handler, gki_linux_signal_handler) << "signal " << sig;
  }
  // Their default is to ignore or stop: the daemon goes on, so its files must stay.
  const int left_alone[] = {SIGCHLD, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU, SIGURG, SIGWINCH};
  for (int sig : left_alone) {
    struct sigaction sa;
    ASSERT_EQ(sigaction(sig, nullptr, &sa), 0);
    EXPECT_NE(sa.sa_handler, gki_linux_signal_handler) << "signal " << sig;
  }
}

}  // namespace
