// The client's end of a data socket: see data_socket.h.
#include "data_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

namespace zivo::test {

// A Close made earlier by hand does no harm here, since the descriptor is then -1 and is not
// closed again.
DataSocket::~DataSocket() {
  Close();
}

void DataSocket::Close() {
  if (fd_ >= 0)
    close(fd_);
  fd_ = -1;
  // Bytes left from the old connection must not turn up in front of those of the next one, because
  // Connect starts with this call.
  buf_.clear();
}

bool DataSocket::Connect(const std::string &path, ms timeout) {
  Close();
  auto end = std::chrono::steady_clock::now() + timeout;
  // The test stands at the end of the loop, so even a zero time-out gets one attempt. Each attempt
  // takes a fresh socket and closes it on failure before the 20 ms pause.
  do {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0) {
      fd_ = fd;
      return true;
    }
    close(fd);
    std::this_thread::sleep_for(ms(20));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

bool DataSocket::Send(const Bytes &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // The kernel may take only part of the bytes, so the loop goes on from done. MSG_NOSIGNAL
    // turns a closed peer into a false result instead of a SIGPIPE that would end the test.
    ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    done += size_t(n);
  }
  return true;
}

bool DataSocket::ReadMore(ms timeout) {
  // A negative time would make poll wait without end.
  if (fd_ < 0 || timeout.count() <= 0)
    return false;
  pollfd p = {fd_, POLLIN, 0};
  if (poll(&p, 1, int(timeout.count())) <= 0)
    return false;
  uint8_t tmp[8192];
  ssize_t n = read(fd_, tmp, sizeof(tmp));
  if (n <= 0)
    return false;
  buf_.insert(buf_.end(), tmp, tmp + n);
  return true;
}

bool DataSocket::WaitClosed(ms timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p = {fd_, POLLIN, 0};
    // Waiting in slices of 100 ms lets the loop look at the deadline again, so the call can
    // overrun its time by about one slice.
    if (poll(&p, 1, 100) > 0) {
      uint8_t tmp[4096];
      ssize_t n = read(fd_, tmp, sizeof(tmp));
      if (n == 0 || (n < 0 && errno == ECONNRESET))
        return true;
      if (n > 0)
        buf_.insert(buf_.end(), tmp, tmp + n);
    }
  }
  return false;
}

}  // namespace zivo::test
