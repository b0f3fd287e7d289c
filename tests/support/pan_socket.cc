// The PAN data-socket client of the tests: see pan_socket.h.
#include "pan_socket.h"

#include <algorithm>
#include <cstring>

namespace zivo::test {

// Builds the records sent to a PAN data socket and cuts the incoming byte stream back into
// records. Both directions open with a little-endian event and length, and the length counts what
// follows these four bytes. Receive works on the inherited buf_, which keeps a partial or
// following record between calls, and asks ReadMore for bytes only when no whole record is there.
PanSocket::Bytes PanSocket::Record(uint16_t handle, const Addr &src, const Addr &dst,
                                   uint16_t proto, const Bytes &payload, uint8_t ext,
                                   uint16_t evt) {
  // Handle 2, two addresses of 6, protocol 2 and two single octets make 18, so a 60-byte payload
  // gives 78.
  uint16_t len = uint16_t(18 + payload.size());
  Bytes b{uint8_t(evt), uint8_t(evt >> 8), uint8_t(len), uint8_t(len >> 8), uint8_t(handle),
          uint8_t(handle >> 8)};
  b.insert(b.end(), src.begin(), src.end());
  b.insert(b.end(), dst.begin(), dst.end());
  b.push_back(uint8_t(proto));
  b.push_back(uint8_t(proto >> 8));
  b.push_back(ext);
  b.push_back(0);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

std::optional<PanSocket::Frame> PanSocket::Receive(ms timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (buf_.size() >= 4) {
      uint16_t len = uint16_t(buf_[2] | buf_[3] << 8);
      if (buf_.size() >= 4u + len) {
        Frame f;
        f.evt = uint16_t(buf_[0] | buf_[1] << 8);
        f.len = len;
        Bytes r(buf_.begin() + 4, buf_.begin() + 4 + len);
        buf_.erase(buf_.begin(), buf_.begin() + 4 + len);
        // A record too short for the header is still consumed and returned, with only evt and len
        // set.
        if (r.size() >= 22) {
          f.handle = uint16_t(r[0] | r[1] << 8);
          f.app_id = r[2];
          std::copy(r.begin() + 3, r.begin() + 9, f.src.begin());
          std::copy(r.begin() + 9, r.begin() + 15, f.dst.begin());
          f.reserved15 = r[15];
          f.proto = uint16_t(r[16] | r[17] << 8);
          f.ext = r[18];
          f.forward = r[19];
          f.reserved20 = uint16_t(r[20] | r[21] << 8);
          f.payload.assign(r.begin() + 22, r.end());
        }
        return f;
      }
    }
    if (!ReadMore(std::chrono::duration_cast<ms>(end - std::chrono::steady_clock::now())))
      return std::nullopt;
  }
}

}  // namespace zivo::test
