/* A channel callback the test holds, to see what a channel's stop does while its thread is in
 * the user's callback: the callback signals that it was entered and waits for the release; the
 * stop runs on a thread of its own. */
#ifndef ZIVO_TESTS_UDRV_HELD_CALLBACK_H
#define ZIVO_TESTS_UDRV_HELD_CALLBACK_H

#include "gki/gki.h"
#include "udrv/uipc.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace held_cb {

using namespace std::chrono_literals;

struct State {
  std::mutex mu;
  std::condition_variable cv;
  UINT16 event = 0; /* the event held; 0: the first of any kind */
  bool entered = false, released = false;
  std::vector<std::string> order;
};
inline State &Get() {
  static State s;
  return s;
}
/* Holds the next callback of the chosen event (0: any). */
inline void Arm(UINT16 event = 0) {
  State &s = Get();
  std::lock_guard<std::mutex> g(s.mu);
  s.event = event;
  s.entered = s.released = false;
  s.order.clear();
}
inline void Callback(BT_HDR *p_msg) {
  State &s = Get();
  UINT16 event = p_msg->event;
  GKI_freebuf(p_msg);
  std::unique_lock<std::mutex> g(s.mu);
  if (s.entered || (s.event != 0 && event != s.event))
    return;
  s.entered = true;
  s.cv.notify_all();
  s.cv.wait_for(g, 10s, [&] { return s.released; });
  s.order.push_back("callback ended");
  s.cv.notify_all();
}
inline bool WaitEntered() {
  State &s = Get();
  std::unique_lock<std::mutex> g(s.mu);
  return s.cv.wait_for(g, 10s, [&] { return s.entered; });
}
/* With the callback held: runs `stop` on a thread, lets the callback go once the stop has had
 * `hold` to return (it must not), and gives the order of the two ends. */
inline std::vector<std::string> StopWhileHeld(const std::function<void()> &stop,
                                              std::chrono::milliseconds hold = 300ms) {
  State &s = Get();
  std::thread stopper([&] {
    stop();
    std::lock_guard<std::mutex> g(s.mu);
    s.order.push_back("stop returned");
    s.cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> g(s.mu);
    s.cv.wait_for(g, hold, [&] { return !s.order.empty(); });
    s.released = true;
    s.cv.notify_all();
    s.cv.wait_for(g, 10s, [&] { return s.order.size() == 2; });
  }
  stopper.join();
  return s.order;
}
inline const std::vector<std::string> kCallbackFirst = {"callback ended", "stop returned"};

/* A callback that closes its own channel (UIPC_Close of `ch`) on the first event of the chosen
 * kind, on the channel's own thread: the close cannot wait for that thread, and must return. */
struct SelfClose {
  std::mutex mu;
  std::condition_variable cv;
  tUIPC_CH_ID ch = 0;
  UINT16 event = 0;
  bool closing = false, returned = false;
};
inline SelfClose &GetSelfClose() {
  static SelfClose s;
  return s;
}
inline void ArmSelfClose(tUIPC_CH_ID ch, UINT16 event) {
  SelfClose &s = GetSelfClose();
  std::lock_guard<std::mutex> g(s.mu);
  s.ch = ch;
  s.event = event;
  s.closing = s.returned = false;
}
inline void SelfCloseCallback(BT_HDR *p_msg) {
  SelfClose &s = GetSelfClose();
  UINT16 event = p_msg->event;
  GKI_freebuf(p_msg);
  {
    std::lock_guard<std::mutex> g(s.mu);
    if (s.closing || event != s.event)
      return;
    s.closing = true;
  }
  UIPC_Close(s.ch);
  std::lock_guard<std::mutex> g(s.mu);
  s.returned = true;
  s.cv.notify_all();
}
/* TRUE once the callback's close has returned. */
inline bool WaitSelfClosed() {
  SelfClose &s = GetSelfClose();
  std::unique_lock<std::mutex> g(s.mu);
  return s.cv.wait_for(g, 10s, [&] { return s.returned; });
}

}  // namespace held_cb

#endif /* ZIVO_TESTS_UDRV_HELD_CALLBACK_H */
