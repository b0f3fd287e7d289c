/* The OBEX packets a peer receives on its RFCOMM data link in the file transfer end-to-end
 * tests. */
#ifndef ZIVO_TESTS_SERVER_FT_OBEX_DLC_H
#define ZIVO_TESTS_SERVER_FT_OBEX_DLC_H

#include <chrono>
#include <optional>
#include <string>

#include "obex_peer.h"
#include "rfcomm_session.h"

namespace zivo::test {

/* The next whole packet from the daemon, the bytes received so far cut by `a`. */
inline std::optional<obxpeer::Bytes> NextObexPacket(RfcommSession &rfc, obxpeer::Assembler &a,
                                                   std::chrono::milliseconds timeout) {
  std::optional<obxpeer::Bytes> got;
  rfc.WaitUntil(
      [&] {
        std::string &rx = rfc.rx();
        a.Feed(obxpeer::Bytes(rx.begin(), rx.end()));
        rx.clear();
        got = a.Next();
        return got.has_value();
      },
      timeout);
  return got;
}

}  // namespace zivo::test

#endif
