// The stack task for the mesh unit tests, on the single-threaded task service: a mesh clock the
// test moves (the clock function is wrapped at link level), random numbers the test may script
// (likewise), the 10 ms quick timer list ticked as the clock passes, and the HCI commands read
// from the transport mailbox, the one-shot advertisement command answered like a controller;
// the one-second list on request.
#ifndef ZIVO_TESTS_MESH_MESH_STACK_H
#define ZIVO_TESTS_MESH_MESH_STACK_H

#include <cstdint>
#include <deque>
#include <vector>

#include "../stack/btm/btm_cmds.h"

namespace zivo::mesh_test {

using zivo::btm_test::Cmd;

// One one-shot advertisement command as the controller got it, with the mesh clock then.
struct OneShot {
  uint64_t at;
  std::vector<uint8_t> params;
  // The advertising data it carries: the length at octet 17, the data from 18.
  std::vector<uint8_t> data() const {
    return std::vector<uint8_t>(params.begin() + 18, params.begin() + 18 + params[17]);
  }
};

class MeshStack {
 public:
  // A fresh stack task at mesh time `start_ms`, the scheduler reset and ready.
  explicit MeshStack(uint64_t start_ms = 1000);
  ~MeshStack();

  // The controller's answer to each one-shot command: after `latency_ms`, with this status
  // (nothing at all while silent).
  void SetAnswer(uint64_t latency_ms, uint8_t status, bool silent = false);
  // Random numbers the next draws return, in order; then the kernel's again.
  void ScriptRandom(std::vector<uint32_t> values);
  // While on, the one-second timer list ticks with every whole second of the mesh clock.
  void RunSecondsTimers(bool on) { seconds_timers_ = on; }
  // Moves the mesh clock one millisecond at a time, running the timers and answering commands.
  void Run(uint64_t ms);
  // Runs until no advert is queued and no command is waiting for its answer (at most max_ms).
  void RunUntilIdle(uint64_t max_ms = 10000);
  // Moves the mesh clock without running timers or answering commands (days in one step).
  void Skip(uint64_t ms);
  uint64_t now() const;

  // Every one-shot command so far (those just sent included).
  const std::vector<OneShot> &one_shots() {
    Collect();
    return one_shots_;
  }
  // Other commands the stack sent (opcode and parameters), taken by the call.
  std::vector<Cmd> TakeOtherCommands();
  // Answers the oldest unanswered one-shot command now, with the status; false when none
  // waits.
  bool AnswerNow(uint8_t status = 0);
  // A Command Complete of any opcode with these return parameters, through the event dispatch.
  static void CommandComplete(uint16_t opcode, const std::vector<uint8_t> &ret);

 private:
  void Collect();
  std::vector<OneShot> one_shots_;
  std::vector<Cmd> other_;
  // The one-shot commands not answered yet: when the answer is due (never while silent), and its
  // status.
  std::deque<std::pair<uint64_t, uint8_t>> answers_due_;
  uint64_t latency_ = 0;
  uint8_t status_ = 0;
  bool silent_ = false;
  bool seconds_timers_ = false;
};

// Trace lines the mesh printed while `fn` ran.
template <typename Fn>
std::string MeshTraceOf(Fn fn);

}  // namespace zivo::mesh_test

#include <gtest/gtest.h>

#include <string>

template <typename Fn>
std::string zivo::mesh_test::MeshTraceOf(Fn fn) {
  ::testing::internal::CaptureStdout();
  fn();
  fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

#endif
