// See obex_tcp_relay.h.
#include "obex_tcp_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace zivo::test {

// Carries bytes both ways between one loopback TCP connection and an RFCOMM session, on the
// caller's thread. Listen must succeed before Serve, which accepts a client, then alternates short
// polls of the socket with pumps of the session until `done` holds or the time is over. A
// connection still open when Serve returns stays in conn_fd_ and is used by the next call.
ObexTcpRelay::~ObexTcpRelay() {
  if (conn_fd_ >= 0)
    close(conn_fd_);
  if (listen_fd_ >= 0)
    close(listen_fd_);
}

bool ObexTcpRelay::Listen(uint16_t port) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0)
    return false;
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 &&
         listen(listen_fd_, 1) == 0;
}

bool ObexTcpRelay::Serve(RfcommSession &rfc, const std::function<bool()> &done,
                         std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (done())
      return true;
    if (conn_fd_ < 0) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (poll(&p, 1, 10) == 1) {
        conn_fd_ = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      }
      continue;
    }
    pollfd p{conn_fd_, POLLIN, 0};
    if (poll(&p, 1, 2) == 1) {
      char buf[4096];
      ssize_t n = read(conn_fd_, buf, sizeof(buf));
      if (n <= 0) {
        close(conn_fd_);
        // -1 sends the next round back to accepting, so another client may connect within the same
        // time.
        conn_fd_ = -1;
        continue;
      }
      rfc.Send(std::string(buf, buf + n));
      to_link_ += size_t(n);
    }
    rfc.Pump(std::chrono::milliseconds(2));
    std::string &rx = rfc.rx();
    size_t off = 0;
    while (off < rx.size()) {
      ssize_t n = write(conn_fd_, rx.data() + off, rx.size() - off);
      if (n <= 0)
        break;
      off += size_t(n);
    }
    to_client_ += off;
    // A short write leaves the rest at the front of rx for the next round.
    rx.erase(0, off);
  }
  return done();
}

}  // namespace zivo::test
