/*
 * Speaks the daemon's framed control protocol over a Unix stream socket. Requests go out through
 * Frame and SendRaw; all input comes in through ReadSome, which feeds ParseFrames, and complete
 * messages wait in pending_ until WaitMessage takes them by id. Nothing reads in the background,
 * so input moves only while a caller waits. The pool helpers build on this to compare buffer use
 * over time.
 */
#include "control_client.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace zivo::test {

using namespace std::chrono;

ControlClient::~ControlClient() {
  Close();
}

bool ControlClient::Connect(const std::string &path, milliseconds timeout) {
  Close();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path))
    return false;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  auto deadline = steady_clock::now() + timeout;
  for (;;) {
    // Each try gets a fresh socket, and at least one try is made even with a zero timeout. The
    // retries allow for a daemon that is not listening yet.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
      return false;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0) {
      fd_ = fd;
      eof_ = false;
      // Input left from the previous connection is dropped only here. After Close alone, queued
      // messages can still be taken.
      rx_.clear();
      raw_.clear();
      pending_.clear();
      return true;
    }
    close(fd);
    if (steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

void ControlClient::Close() {
  if (fd_ >= 0)
    close(fd_);
  fd_ = -1;
}

CtlBytes ControlClient::Frame(uint16_t id, const CtlBytes &payload) {
  // The length counts the id and the payload but not itself, low byte first: id 1401 with payload
  // 00 becomes 03 00 79 05 00.
  size_t len = payload.size() + 2;
  CtlBytes f = {uint8_t(len & 0xFF), uint8_t((len >> 8) & 0xFF), uint8_t(id & 0xFF),
                uint8_t(id >> 8)};
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

bool ControlClient::Send(uint16_t id, const CtlBytes &payload) {
  return SendRaw(Frame(id, payload));
}

bool ControlClient::SendRaw(const CtlBytes &bytes) {
  if (fd_ < 0)
    return false;
  size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the test.
    ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += size_t(n);
  }
  return true;
}

// False means that no more input can come. A time-out or an interrupted call returns true, so
// callers must check the deadline themselves.
bool ControlClient::ReadSome(steady_clock::time_point deadline) {
  if (fd_ < 0 || eof_)
    return false;
  auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
  // A negative timeout would make poll wait without limit.
  if (left < 0)
    left = 0;
  pollfd pfd = {fd_, POLLIN, 0};
  int r = poll(&pfd, 1, int(left));
  if (r <= 0)
    return true;
  uint8_t buf[4096];
  ssize_t n = read(fd_, buf, sizeof(buf));
  if (n < 0 && errno == EINTR)
    return true;
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  rx_.insert(rx_.end(), buf, buf + n);
  // raw_ keeps all bytes of the connection, while ParseFrames consumes rx_.
  raw_.insert(raw_.end(), buf, buf + n);
  ParseFrames();
  return true;
}

void ControlClient::ParseFrames() {
  for (;;) {
    if (rx_.size() < 4)
      return;
    size_t len = rx_[0] | rx_[1] << 8;
    if (len < 2) {
      /* Not a frame the daemon may send: drop the two bytes so the test sees the damage. */
      rx_.erase(rx_.begin(), rx_.begin() + 2);
      continue;
    }
    // An incomplete frame stays in rx_ until later reads complete it.
    if (rx_.size() < 2 + len)
      return;
    ControlMsg m;
    m.id = uint16_t(rx_[2] | rx_[3] << 8);
    m.payload.assign(rx_.begin() + 4, rx_.begin() + 2 + long(len));
    rx_.erase(rx_.begin(), rx_.begin() + 2 + long(len));
    pending_.push_back(std::move(m));
  }
}

std::optional<ControlMsg> ControlClient::WaitMessage(uint16_t id, milliseconds timeout) {
  auto deadline = steady_clock::now() + timeout;
  for (;;) {
    // The queue is searched before the deadline is checked, so a message already parsed is
    // returned even with a zero timeout. Messages with other ids stay in order.
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->id == id) {
        ControlMsg m = std::move(*it);
        pending_.erase(it);
        return m;
      }
    }
    if (steady_clock::now() >= deadline)
      return std::nullopt;
    if (!ReadSome(deadline))
      return std::nullopt;
  }
}

std::optional<ControlMsg> ControlClient::Request(uint16_t id, const CtlBytes &payload,
                                                 milliseconds timeout) {
  if (!Send(id, payload))
    return std::nullopt;
  return WaitReply(id, timeout);
}

bool ControlClient::WaitClosed(milliseconds timeout) {
  auto deadline = steady_clock::now() + timeout;
  while (!eof_) {
    if (steady_clock::now() >= deadline)
      return false;
    // Messages read while waiting are queued and can still be taken. False without eof_ means
    // there was no connection.
    if (!ReadSome(deadline) && !eof_)
      return false;
  }
  return true;
}

// Adds up the little-endian count in each event until total is reached: 400, 400 and 200 make 1000
// in three events. The timeout applies to each event, not to the whole. A total of 0 gives an
// empty list, just as a failure does.
std::vector<ControlMsg> WaitProgressTo(ControlClient &c, uint16_t event_id, size_t offset,
                                       size_t width, uint32_t total, milliseconds timeout) {
  std::vector<ControlMsg> out;
  uint64_t sum = 0;
  while (sum < total) {
    auto ev = c.WaitEvent(event_id, timeout);
    if (!ev || ev->payload.size() < offset + width)
      return {};
    uint32_t n = 0;
    for (size_t i = 0; i < width; i++)
      n |= uint32_t(ev->payload[offset + i]) << (8 * i);
    sum += n;
    out.push_back(std::move(*ev));
  }
  return out;
}

std::vector<int> PoolsInUse(ControlClient &c) {
  auto r = c.Request(1401, {0}, seconds(10));
  if (!r || r->payload.size() != 616)
    return {};
  std::vector<int> in_use;
  for (size_t pool = 0; pool < 10; pool++) {
    // Pool 1, for example, is read from bytes 442 and 443.
    size_t at = 424 + 12 * pool + 6;
    in_use.push_back(r->payload[at] | r->payload[at + 1] << 8);
  }
  return in_use;
}

PoolWatch::PoolWatch(ControlClient &c) : c_(c) {
  // Several readings, so that a buffer in use only briefly does not raise the baseline.
  for (int i = 0; i < 5; i++) {
    if (i != 0)
      std::this_thread::sleep_for(milliseconds(20));
    Lower(PoolsInUse(c_));
  }
}

void PoolWatch::Lower(const std::vector<int> &report) {
  if (baseline_.empty()) {
    baseline_ = report;
  } else if (report.size() == baseline_.size()) {
    for (size_t i = 0; i < report.size(); i++)
      baseline_[i] = std::min(baseline_[i], report[i]);
  }
}

std::vector<int> PoolWatch::WaitBack(milliseconds limit) {
  auto deadline = steady_clock::now() + limit;
  std::vector<int> now;
  for (;;) {
    now = PoolsInUse(c_);
    // Lowering first means the comparison succeeds when no pool is above its lowest reading. With
    // baseline {3, 2}, a report of {3, 1} ends the wait, while {2, 4} makes the baseline {2, 2}
    // and the wait goes on.
    Lower(now);
    if (now == baseline_ || steady_clock::now() >= deadline)
      return now;
    std::this_thread::sleep_for(milliseconds(50));
  }
}

}  // namespace zivo::test
