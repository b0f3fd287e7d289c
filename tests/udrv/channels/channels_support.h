// Helpers shared by the channel tests: a temporary prefix directory, captured trace lines, a
// receiver that collects the buffers a channel callback is given, and waiting for conditions.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "include/bt_types.h"

namespace chtest {

// The task service once per process, traces at debug level, standard output captured.
void InitOnce();

// Trace lines written since the last ClearTrace(); TraceHas waits up to 2 s for the text.
std::vector<std::string> TraceLines();
void ClearTrace();
bool TraceHas(const std::string &text);

// Waits up to timeout for pred() to hold.
bool WaitFor(const std::function<bool()> &pred,
             std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// A fresh directory ending with '/', removed with its contents at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// What one callback received.
struct Event {
  UINT16 event;
  UINT16 len;
  UINT16 layer_specific;
  std::string data;
};

// Collects the events of one channel callback (a plain function pointer: the tests bind it
// to a global receiver).
class Receiver {
 public:
  // with_payload FALSE: event 3 carries only a count (the ring readers' notices). any_event:
  // every event carries payload (frames of the lite channel), not only event 3.
  explicit Receiver(bool with_payload = true, bool any_event = false)
      : with_payload_(with_payload), any_event_(any_event) {}
  void Take(BT_HDR *p_msg);  // copies and frees the buffer
  std::vector<Event> Events();
  size_t Count();
  void Clear();

 private:
  bool with_payload_;
  bool any_event_;
  std::mutex mu_;
  std::vector<Event> events_;
};

}  // namespace chtest
