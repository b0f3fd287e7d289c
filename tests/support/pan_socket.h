/* A client of a PAN data socket ("bt-pan-socket" + index): writes frame records {evt 0, len}
 * with the 18-byte request header, and reads the daemon's records with their 22-byte header.
 * Written apart from the daemon's code. */
#ifndef ZIVO_TESTS_SUPPORT_PAN_SOCKET_H
#define ZIVO_TESTS_SUPPORT_PAN_SOCKET_H

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data_socket.h"

namespace zivo::test {

class PanSocket : public DataSocket {
 public:
  using Addr = std::array<uint8_t, 6>;

  /* A record toward the client, as parsed. */
  struct Frame {
    uint16_t evt = 0, len = 0;
    uint16_t handle = 0;
    uint8_t app_id = 0;
    Addr src{}, dst{};
    uint8_t reserved15 = 0;
    uint16_t proto = 0;
    uint8_t ext = 0, forward = 0;
    uint16_t reserved20 = 0;
    Bytes payload;
  };

  /* The record {0, 18 + n} of one frame. */
  static Bytes Record(uint16_t handle, const Addr &src, const Addr &dst, uint16_t proto,
                      const Bytes &payload, uint8_t ext = 0, uint16_t evt = 0);
  /* The next record from the daemon. */
  std::optional<Frame> Receive(ms timeout = ms(5000));
};

}  // namespace zivo::test

#endif  // ZIVO_TESTS_SUPPORT_PAN_SOCKET_H
