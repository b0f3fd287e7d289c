/*
 * Serves cover art over OBEX, driven step by step by the test. The constructor sets up the PSM;
 * AcceptSession must come next, because it picks the channel in cid_ that Next, Answer and
 * SendObject share. After that the test takes a request with Next and replies with Answer or
 * SendObject, which itself calls Next for the Gets between its packets.
 */
#include "bip_peer.h"

#include <algorithm>

namespace zivo::test {

const obxpeer::Bytes BipPeer::kCoverArtTarget = {0x71, 0x63, 0xDD, 0x54, 0x4A, 0x7E, 0x11, 0xE2,
                                                 0xB4, 0x7C, 0x00, 0x50, 0xC2, 0x49, 0x00, 0x48};

BipPeer::BipPeer(L2capPeer &l2, uint16_t psm) : l2_(l2), psm_(psm) {
  L2capPeer::Mode ertm;
  ertm.mode = 3;
  ertm.mps = 1000;
  l2_.SetMode(psm_, ertm);
  l2_.Listen(psm_);
}

bool BipPeer::AcceptSession(ms timeout) {
  /* a channel taken before may not have been seen closed yet */
  std::optional<uint16_t> cid = l2_.WaitIncoming(psm_, timeout, accepted_);
  if (!cid)
    return false;
  // Recorded before the Connect is checked, so a channel that was refused or stayed silent is not
  // taken again by a later call.
  accepted_.insert(*cid);
  cid_ = *cid;
  std::optional<Bytes> conn = l2_.WaitSdu(cid_, timeout);
  if (!conn)
    return false;
  // Kept before the checks, so a refused Connect can be inspected too.
  last_connect_ = *conn;
  obxpeer::Parsed p = obxpeer::Parse(*conn, obxpeer::Kind::kConnect);
  const obxpeer::Header *target = p.Find(obxpeer::kTarget);
  if (!p.valid || p.code != obxpeer::kConnect || target == nullptr ||
      target->value != kCoverArtTarget) {
    l2_.SendSdu(cid_, server_.ConnectRsp(obxpeer::kBadRequest));
    return false;
  }
  server_.OnConnectReq(*conn);
  return l2_.SendSdu(cid_, server_.ConnectRsp(obxpeer::kOk,
                                               {obxpeer::HdrBytes(obxpeer::kWho, kCoverArtTarget)}));
}

std::optional<BipPeer::Request> BipPeer::Next(ms timeout) {
  std::optional<Bytes> pkt = l2_.WaitSdu(cid_, timeout);
  if (!pkt)
    return std::nullopt;
  Request r;
  r.parsed = obxpeer::Parse(*pkt);
  r.code = r.parsed.code;
  if (const obxpeer::Header *h = r.parsed.Find(obxpeer::kType)) {
    r.type.assign(h->value.begin(), h->value.end());
    if (!r.type.empty() && r.type.back() == 0)
      r.type.pop_back();
  }
  if (const obxpeer::Header *h = r.parsed.Find(kImgHandle)) {
    // Each UTF-16 unit is cut to its low 8 bits, and zero units are dropped wherever they stand.
    for (char16_t u : obxpeer::UnicodeOf(h->value))
      if (u != 0)
        r.handle.push_back(static_cast<char>(u));
  }
  if (const obxpeer::Header *h = r.parsed.Find(kImgDescriptor)) {
    r.has_descriptor = true;
    r.descriptor.assign(h->value.begin(), h->value.end());
  }
  return r;
}

bool BipPeer::SendObject(const Bytes &body, const std::vector<Bytes> &first_headers,
                         ms timeout) {
  /* Room for the body in each packet: the daemon's packet size less the packet's own three
   * bytes, the body header's three and the first packet's other headers. */
  size_t extra = 0;
  for (const Bytes &h : first_headers)
    extra += h.size();
  // Leaves at least one body byte for the first packet and keeps room - extra below from wrapping.
  if (server_.peer_mtu() <= 6 + extra)
    return false;
  size_t room = server_.peer_mtu() - 6;
  size_t at = 0;
  bool first = true;
  for (;;) {
    size_t n = std::min(body.size() - at, room - (first ? extra : 0));
    // An empty body is last at once and goes out as a single OK. With a peer_mtu of 100, 20 bytes
    // of first headers and a body of 200, the pieces are 74, 94 and 32 bytes.
    bool last = at + n == body.size();
    std::vector<Bytes> hdrs = first ? first_headers : std::vector<Bytes>{};
    hdrs.push_back(obxpeer::HdrBytes(last ? obxpeer::kEndOfBody : obxpeer::kBody,
                                     Bytes(body.begin() + at, body.begin() + at + n)));
    if (!Answer(Rsp(last ? obxpeer::kOk : obxpeer::kContinue, hdrs)))
      return false;
    if (last)
      return true;
    at += n;
    first = false;
    std::optional<Request> next = Next(timeout);
    if (!next || next->code != (obxpeer::kGet | obxpeer::kFinal))
      return false;
  }
}

}  // namespace zivo::test
