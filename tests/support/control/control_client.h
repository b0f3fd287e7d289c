/* A client of the daemon's control socket, as a test drives it: connect, send framed
 * requests (UINT16 length, UINT16 id, payload; little-endian), and wait for the reply
 * (id | 0x8000) or an event (id | 0x4000) with a time-out. Messages that arrive while the test
 * waits for another one are kept, in order, for later waits. Not thread-safe: one thread
 * drives one client. */
#ifndef ZIVO_TESTS_SUPPORT_CONTROL_CLIENT_H
#define ZIVO_TESTS_SUPPORT_CONTROL_CLIENT_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace zivo::test {

using CtlBytes = std::vector<uint8_t>;

struct ControlMsg {
  uint16_t id = 0;
  CtlBytes payload;
  /* The UINT16 status at the start of most replies; -1 when the payload is shorter. */
  int status() const { return payload.size() >= 2 ? payload[0] | payload[1] << 8 : -1; }
};

class ControlClient {
 public:
  static constexpr uint16_t kReply = 0x8000;
  static constexpr uint16_t kEvent = 0x4000;

  ControlClient() = default;
  ~ControlClient();
  ControlClient(const ControlClient &) = delete;
  ControlClient &operator=(const ControlClient &) = delete;

  /* Connects to the socket at path, retrying until it accepts or the time-out passes. */
  bool Connect(const std::string &path,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
  void Close();
  bool connected() const { return fd_ >= 0; }

  /* A frame: length = payload + 2, then id, then payload. */
  static CtlBytes Frame(uint16_t id, const CtlBytes &payload);
  bool Send(uint16_t id, const CtlBytes &payload = {});
  bool SendRaw(const CtlBytes &bytes);

  /* The next message with this id (received before or during the wait). */
  std::optional<ControlMsg> WaitMessage(uint16_t id, std::chrono::milliseconds timeout);
  std::optional<ControlMsg> WaitReply(uint16_t request_id,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return WaitMessage(uint16_t(request_id | kReply), timeout);
  }
  std::optional<ControlMsg> WaitEvent(uint16_t event_id,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return WaitMessage(uint16_t(event_id | kEvent), timeout);
  }
  /* Send, then wait for the reply. */
  std::optional<ControlMsg> Request(uint16_t id, const CtlBytes &payload = {},
                                    std::chrono::milliseconds timeout = std::chrono::seconds(5));
  /* Waits until the daemon closes the connection. */
  bool WaitClosed(std::chrono::milliseconds timeout);
  /* Messages received and not yet taken by a wait. */
  const std::deque<ControlMsg> &pending() const { return pending_; }
  /* Every byte received so far, as read. */
  const CtlBytes &raw() const { return raw_; }

 private:
  /* Reads what is there (waiting at most until the deadline); false at end of stream. */
  bool ReadSome(std::chrono::steady_clock::time_point deadline);
  void ParseFrames();

  int fd_ = -1;
  bool eof_ = false;
  CtlBytes rx_;
  CtlBytes raw_;
  std::deque<ControlMsg> pending_;
};

/* The progress events `event_id` of one transfer, until the little-endian byte counts they carry
 * (`width` 2 or 4 bytes at `offset`) add up to at least `total`. The daemon sums reports that
 * wait for a slow client into one, so a transfer sends one or more of them; empty when the count
 * is not reached within `timeout` of the last event. */
std::vector<ControlMsg> WaitProgressTo(ControlClient &c, uint16_t event_id, size_t offset,
                                       size_t width, uint32_t total,
                                       std::chrono::milliseconds timeout);

/* The buffers in use in each of the pools 0-9, from the daemon's memory report (request
 * 1401); empty when the report fails. */
std::vector<int> PoolsInUse(ControlClient &c);

/* Watches the daemon's pools for buffers that never come back. Any one report also counts the
 * buffers of work under way (an event the controller sent a moment ago, still in the stack's
 * queue; a packet the receiver holds until its last bytes arrive), which come back a moment
 * later: a baseline taken from one report can stay above the pools for good. So the baseline is
 * the lowest count of each pool in a few reports at construction, lowered further by every
 * lower count WaitBack sees; a buffer that is lost keeps its pool above it. */
class PoolWatch {
 public:
  explicit PoolWatch(ControlClient &c);
  /* Waits until a report is back at the baseline, at most `limit`; the last report. */
  std::vector<int> WaitBack(std::chrono::milliseconds limit = std::chrono::seconds(10));
  const std::vector<int> &baseline() const { return baseline_; }

 private:
  void Lower(const std::vector<int> &report);

  ControlClient &c_;
  std::vector<int> baseline_;
};

}  // namespace zivo::test

#endif  // ZIVO_TESTS_SUPPORT_CONTROL_CLIENT_H
