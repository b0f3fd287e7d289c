#include "at_peer.h"

#include "sdp_server.h"

namespace zivo::test {

using Clock = std::chrono::steady_clock;

AtPeer::AtPeer(L2capPeer &l2, Record record) : l2_(l2), record_(record), rfc_(l2) {
  l2_.Listen(1);
  rfc_.SetOtherSdu([this] { ServeSdp(); });
}

/* Answers the daemon's service search attribute requests with the peer's one record. */
void AtPeer::ServeSdp() {
  if (sdp_cid_ == 0) {
    auto cid = l2_.WaitIncoming(1, ms(0));
    if (!cid)
      return;
    sdp_cid_ = *cid;
  }
  for (auto sdu = l2_.WaitSdu(sdp_cid_, ms(0)); sdu; sdu = l2_.WaitSdu(sdp_cid_, ms(0))) {
    sdp::ParsedPdu pdu = sdp::ParsePdu(*sdu);
    if (!pdu.ok)
      continue;
    if (pdu.id != 0x06) {
      l2_.SendSdu(sdp_cid_, sdp::ErrorRsp(pdu.tid, 0x0003));
      continue;
    }
    searches_++;
    using namespace sdp;
    Bytes list;
    if (record_.hands_free) {
      list = Seq({Uint16(0x0000), Uint32(0x00010000), Uint16(0x0001),
                  Seq({Uuid16(0x111E), Uuid16(0x1203)}), Uint16(0x0004),
                  Seq({Seq({Uuid16(0x0100)}), Seq({Uuid16(0x0003), Uint8(record_.scn)})}),
                  Uint16(0x0009), Seq({Seq({Uuid16(0x111E), Uint16(0x0107)})}), Uint16(0x0311),
                  Uint16(record_.features)});
    } else {
      list = Seq({Uint16(0x0000), Uint32(0x00010000), Uint16(0x0001),
                  Seq({Uuid16(0x1131), Uuid16(0x1108), Uuid16(0x1203)}), Uint16(0x0004),
                  Seq({Seq({Uuid16(0x0100)}), Seq({Uuid16(0x0003), Uint8(record_.scn)})}),
                  Uint16(0x0009), Seq({Seq({Uuid16(0x1108), Uint16(0x0102)})}), Uint16(0x0302),
                  Bool(true)});
    }
    l2_.SendSdu(sdp_cid_, AttrRsp(0x07, pdu.tid, Seq({list}), NoCont()));
  }
}

std::optional<sdp::Element> AtPeer::SearchDaemon(uint16_t uuid, ms timeout) {
  std::optional<sdp::Element> lists = zivo::test::SearchDaemon(l2_, uuid, timeout);
  if (!lists || lists->children.empty())
    return std::nullopt;
  return lists->children[0];
}

uint8_t AtPeer::Scn(const sdp::Element &attrs) {
  const sdp::Element *pdl = sdp::FindAttr(attrs, 0x0004);
  if (pdl == nullptr)
    return 0;
  for (const auto &proto : pdl->children) {
    if (proto.children.size() >= 2 && proto.children[0].UintValue() == 0x0003)
      return static_cast<uint8_t>(proto.children[1].UintValue());
  }
  return 0;
}

bool AtPeer::Expect(const std::string &text, ms timeout) {
  std::string &rx = rfc_.rx();
  bool ok = rfc_.WaitUntil([&] { return rx.find(text) != std::string::npos; }, timeout);
  if (ok)
    rx.erase(0, rx.find(text) + text.size());
  return ok;
}

std::string AtPeer::Exchange(const std::string &line, ms wait) {
  Take();
  Send(line);
  return Take(wait);
}

std::string AtPeer::Take(ms wait) {
  auto deadline = Clock::now() + wait;
  do {
    rfc_.Pump(ms(10));
  } while (Clock::now() < deadline);
  std::string out;
  out.swap(rfc_.rx());
  return out;
}

bool AtPeer::Quiet(ms time) {
  return Take(time).empty();
}

}  // namespace zivo::test
