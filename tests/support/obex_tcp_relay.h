/* A relay between an OBEX client on TCP (127.0.0.1) and the simulated peer's RFCOMM data link:
 * what the TCP client writes goes out on the link, what arrives on the link goes back to it.
 * It lets a standard OBEX client that speaks OBEX over TCP reach the daemon's OBEX servers.
 * Driven from the test's thread, which also pumps the RFCOMM session. */
#ifndef ZIVO_TESTS_SUPPORT_OBEX_TCP_RELAY_H
#define ZIVO_TESTS_SUPPORT_OBEX_TCP_RELAY_H

#include <chrono>
#include <cstdint>
#include <functional>

#include "rfcomm_session.h"

namespace zivo::test {

class ObexTcpRelay {
 public:
  ~ObexTcpRelay();
  /* Listens on 127.0.0.1:port. */
  bool Listen(uint16_t port);
  /* Accepts one client and relays until `done` holds, the client closes or the time is over.
   * True when `done` held. */
  bool Serve(RfcommSession &rfc, const std::function<bool()> &done, std::chrono::milliseconds timeout);
  size_t to_link() const { return to_link_; }
  size_t to_client() const { return to_client_; }

 private:
  int listen_fd_ = -1;
  int conn_fd_ = -1;
  size_t to_link_ = 0, to_client_ = 0;
};

}  // namespace zivo::test

#endif
