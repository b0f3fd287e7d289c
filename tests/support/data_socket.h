/* The client's end of one of the daemon's data sockets (a Unix-domain stream): connect with
 * retries until the daemon's server is there, write whole byte runs, read with a time-out, and
 * see the daemon close it. The profile clients (PanSocket, hl::HlSocket) add their framing. */
#ifndef ZIVO_TESTS_SUPPORT_DATA_SOCKET_H
#define ZIVO_TESTS_SUPPORT_DATA_SOCKET_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zivo::test {

class DataSocket {
 public:
  using Bytes = std::vector<uint8_t>;
  using ms = std::chrono::milliseconds;

  DataSocket() = default;
  ~DataSocket();
  DataSocket(const DataSocket &) = delete;
  DataSocket &operator=(const DataSocket &) = delete;

  /* Connects to the socket's path, retrying until it exists. */
  bool Connect(const std::string &path, ms timeout = ms(5000));
  void Close();
  int fd() const { return fd_; }
  bool Send(const Bytes &bytes);
  /* True when the daemon closed the socket (end of stream) within the time; bytes that come
   * before stay for the next read. */
  bool WaitClosed(ms timeout);

 protected:
  /* Appends what arrives within the time to buf_; false on time-out or end of stream. */
  bool ReadMore(ms timeout);

  int fd_ = -1;
  Bytes buf_;
};

}  // namespace zivo::test

#endif  // ZIVO_TESTS_SUPPORT_DATA_SOCKET_H
