// See obex_op_scripts.h.
#include "obex_op_scripts.h"

#include <algorithm>

namespace obxpeer {

// Builds the packets in a do-while loop, so an empty body still yields one final Put with Name,
// Length and an empty End of Body. chunk must be above 0 when there is a body, since off advances
// by n alone. With 1200 bytes and a chunk of 500 the pieces are 500, 500 and 200, and the last one
// carries the final bit.
std::vector<Bytes> OpPushPackets(const Client &c, const std::string &name, const std::string &type,
                                 const Bytes &body, size_t chunk) {
  std::vector<Bytes> pkts;
  size_t off = 0;
  do {
    size_t n = std::min(chunk, body.size() - off);
    bool last = off + n == body.size();
    std::vector<Bytes> hdrs;
    if (off == 0) {
      hdrs.push_back(HdrText(kName, name));
      hdrs.push_back(Hdr4(kLength, (uint32_t)body.size()));
      if (!type.empty()) {
        Bytes t(type.begin(), type.end());
        t.push_back(0);
        hdrs.push_back(HdrBytes(kType, t));
      }
    }
    hdrs.push_back(
        HdrBytes(last ? kEndOfBody : kBody, Bytes(body.begin() + off, body.begin() + off + n)));
    pkts.push_back(c.Put(last, hdrs));
    off += n;
  } while (off < body.size());
  return pkts;
}

Bytes OpPullRequest(const Client &c) {
  const std::string t = "text/x-vcard";
  Bytes type(t.begin(), t.end());
  type.push_back(0);
  return c.Get(true, {HdrBytes(kType, type)});
}

// Undoes HdrText for 8-bit text: zero units, the terminator among them, are dropped, and the low
// byte of the others is kept.
static std::string Narrow(const Bytes &value) {
  std::string s;
  for (char16_t u : UnicodeOf(value))
    if (u != 0)
      s += (char)u;
  return s;
}

Bytes OpServerScript::Answer(const Bytes &request) {
  if (request.empty())
    return {};
  uint8_t op = request[0];
  if (op == kConnect) {
    connects++;
    server_.OnConnectReq(request);
    return server_.ConnectRsp(kOk);
  }
  if (op == kDisconnect) {
    disconnects++;
    return server_.Rsp(kOk);
  }
  Parsed p = Parse(request);
  if ((op & ~kFinal) == kPut) {
    puts++;
    // The first Put of a push clears what the previous push left, so the pushed fields stay
    // readable after a final Put until the next push begins.
    if (!in_push_) {
      in_push_ = true;
      pushed.clear();
      pushed_name.clear();
      pushed_type.clear();
      pushed_length = 0;
    }
    if (const Header *h = p.Find(kName))
      pushed_name = Narrow(h->value);
    if (const Header *h = p.Find(kType))
      pushed_type.assign(h->value.begin(), std::find(h->value.begin(), h->value.end(), 0));
    if (const Header *h = p.Find(kLength))
      pushed_length = h->number;
    for (const Header &h : p.headers)
      if (h.id == kBody || h.id == kEndOfBody)
        pushed.insert(pushed.end(), h.value.begin(), h.value.end());
    if (op & kFinal) {
      in_push_ = false;
      return server_.Rsp(final_put_rsp);
    }
    return server_.Rsp(kContinue);
  }
  if ((op & ~kFinal) == kGet) {
    gets++;
    std::vector<Bytes> hdrs;
    // A Type header restarts the card from its first byte; a Get without one continues at
    // card_sent_.
    if (p.Find(kType) != nullptr) {
      card_sent_ = 0;
      hdrs.push_back(HdrText(kName, card_name_));
      hdrs.push_back(Hdr4(kLength, (uint32_t)card_.size()));
    }
    // The comparison keeps the subtraction from going negative and turning into a huge size_t.
    // With the default MTU of 8192 the room is 7992, so a 10000-byte card goes out as 7992 and
    // then 2008 bytes.
    size_t room = mtu_ > 200 ? mtu_ - 200 : 64;
    size_t n = std::min(room, card_.size() - card_sent_);
    bool last = card_sent_ + n == card_.size();
    hdrs.push_back(HdrBytes(last ? kEndOfBody : kBody,
                            Bytes(card_.begin() + card_sent_, card_.begin() + card_sent_ + n)));
    card_sent_ += n;
    return server_.Rsp(last ? kOk : kContinue, hdrs);
  }
  return server_.Rsp(kBadRequest);
}

}  // namespace obxpeer
