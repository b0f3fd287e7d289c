/* Object push scripts for the OBEX peer: the remote client's side (a push of one object with
 * its Name, Length and Type, cut to the server's packet size; the default-card pull) and the
 * remote server's side (Connect, Put and Get of the default card answered in turn, what was
 * pushed kept). Like the peer, they carry no transport. */
#ifndef ZIVO_TESTS_SUPPORT_OBEX_OP_SCRIPTS_H
#define ZIVO_TESTS_SUPPORT_OBEX_OP_SCRIPTS_H

#include <string>
#include <vector>

#include "obex_peer.h"

namespace obxpeer {

/* The Put packets of a push: Name, Length and Type (none when empty) with the first piece of
 * the body, Body headers after it, End of Body in the final packet; at most `chunk` body bytes
 * in a packet. */
std::vector<Bytes> OpPushPackets(const Client &c, const std::string &name, const std::string &type,
                                 const Bytes &body, size_t chunk);
/* The first Get of a default-card pull: the Type "text/x-vcard" alone. */
Bytes OpPullRequest(const Client &c);

/* A remote object push server: Answer() takes one request and returns the response. */
class OpServerScript {
 public:
  OpServerScript(const Bytes &card, const std::string &card_name, uint16_t mtu = 8192)
      : server_(mtu), card_(card), card_name_(card_name), mtu_(mtu) {}
  Bytes Answer(const Bytes &request);
  /* What the last push carried. */
  std::string pushed_name;
  std::string pushed_type;
  uint32_t pushed_length = 0;
  Bytes pushed;
  int connects = 0, puts = 0, gets = 0, disconnects = 0;
  /* The answer to the final Put (OK unless set). */
  uint8_t final_put_rsp = kOk;

 private:
  Server server_;
  Bytes card_;
  std::string card_name_;
  uint16_t mtu_;
  size_t card_sent_ = 0;
  bool in_push_ = false;
};

}  // namespace obxpeer

#endif
