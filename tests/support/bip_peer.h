/* An imaging responder peer (a phone's cover-art server) for end-to-end tests of the daemon's
 * imaging client: it accepts the daemon's OBEX session over L2CAP in enhanced retransmission
 * mode on its PSM, checks that the Connect names the cover-art target and answers it with Who
 * and a connection id, and answers the daemon's gets from the test's thread: an object goes
 * out in Body pieces within the daemon's OBEX packet size, one piece per Get. OBEX packets
 * travel one per SDU. Written apart from the daemon's imaging code. */
#ifndef ZIVO_TESTS_SUPPORT_BIP_PEER_H
#define ZIVO_TESTS_SUPPORT_BIP_PEER_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "l2cap_peer.h"
#include "obex_peer.h"

namespace zivo::test {

class BipPeer {
 public:
  using ms = std::chrono::milliseconds;
  using Bytes = obxpeer::Bytes;

  static const Bytes kCoverArtTarget;
  /* Imaging headers. */
  static constexpr uint8_t kImgHandle = 0x30, kImgDescriptor = 0x71;

  /* One request of the daemon, with what an imaging server reads of it. */
  struct Request {
    uint8_t code = 0;
    obxpeer::Parsed parsed;
    std::string type;       /* the Type header without its NUL */
    std::string handle;     /* the Img-Handle header as 8-bit text, without its NUL */
    std::string descriptor; /* the Img-Descriptor header */
    bool has_descriptor = false;
  };

  /* Listens on `psm` in enhanced retransmission mode. */
  BipPeer(L2capPeer &l2, uint16_t psm);

  /* The daemon opens a channel to the PSM and sends its Connect: answered OK with Who when it
   * names the cover-art target (false otherwise, or on a time-out). */
  bool AcceptSession(ms timeout = ms(15000));
  uint16_t cid() const { return cid_; }
  /* The Connect as received. */
  const Bytes &last_connect() const { return last_connect_; }

  /* The daemon's next request (nullopt after the time-out). */
  std::optional<Request> Next(ms timeout = ms(10000));
  bool Answer(const Bytes &pkt) { return l2_.SendSdu(cid_, pkt); }
  Bytes Rsp(uint8_t code, const std::vector<Bytes> &headers = {}) const {
    return server_.Rsp(code, headers);
  }
  /* Answers the Get just received with `body`: Continue packets with a Body header each (the
   * first also with `first_headers`), one for each Get of the daemon, and OK with End of Body
   * last. False when a Get does not come or the daemon sends something else. */
  bool SendObject(const Bytes &body, const std::vector<Bytes> &first_headers = {},
                  ms timeout = ms(10000));

 private:
  L2capPeer &l2_;
  uint16_t psm_;
  uint16_t cid_ = 0;
  std::set<uint16_t> accepted_;
  Bytes last_connect_;
  obxpeer::Server server_{4000, 0x1C};
};

}  // namespace zivo::test

#endif  // ZIVO_TESTS_SUPPORT_BIP_PEER_H
