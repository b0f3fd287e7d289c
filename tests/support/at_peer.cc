/*
 * Plays the remote end of an AT session in a test. The constructor listens for the daemon's SDP
 * searches and registers ServeSdp as a callback of the RFCOMM session, so searches are answered
 * while the session is being driven. Received text gathers in the session's rx buffer, from which
 * NextCommand, Expect and Take each remove what they consume. Serve builds on NextCommand and
 * AnswerOf to act as a gateway, while Exchange and Quiet build on Take.
 */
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
  // Zero means that no channel has been accepted yet. Both waits here have a zero time-out, so the
  // callback returns at once when nothing is there.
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
    // Only Service Search Attribute (0x06) is answered with data; other requests get error 0x0003,
    // invalid request syntax, under their own transaction id.
    if (pdu.id != 0x06) {
      l2_.SendSdu(sdp_cid_, sdp::ErrorRsp(pdu.tid, 0x0003));
      continue;
    }
    searches_++;
    RecordSearch(pdu.params);
    // The record goes out whatever UUID or attributes were asked for, in one response without
    // continuation. The outer sequence is the list of attribute lists.
    l2_.SendSdu(sdp_cid_, sdp::AttrRsp(0x07, pdu.tid, sdp::Seq({RecordList()}), sdp::NoCont()));
  }
}

/* The peer's one record as an attribute list. */
Bytes AtPeer::RecordList() const {
  using namespace sdp;
  Bytes pdl = Seq({Seq({Uuid16(0x0100)}), Seq({Uuid16(0x0003), Uint8(record_.scn)})});
  // Both flags must be tested first, or the plain gateway branch would also catch a hands-free
  // gateway and offer the headset record.
  if (record_.gateway && record_.hands_free)
    return Seq({Uint16(0x0000), Uint32(0x00010000), Uint16(0x0001),
                Seq({Uuid16(0x111F), Uuid16(0x1203)}), Uint16(0x0004), pdl, Uint16(0x0009),
                Seq({Seq({Uuid16(0x111E), Uint16(record_.version)})}), Uint16(0x0311),
                Uint16(record_.features)});
  if (record_.gateway)
    return Seq({Uint16(0x0000), Uint32(0x00010000), Uint16(0x0001),
                Seq({Uuid16(0x1112), Uuid16(0x1203)}), Uint16(0x0004), pdl, Uint16(0x0009),
                Seq({Seq({Uuid16(0x1108), Uint16(0x0102)})})});
  if (record_.hands_free)
    return Seq({Uint16(0x0000), Uint32(0x00010000), Uint16(0x0001),
                Seq({Uuid16(0x111E), Uuid16(0x1203)}), Uint16(0x0004), pdl, Uint16(0x0009),
                Seq({Seq({Uuid16(0x111E), Uint16(0x0107)})}), Uint16(0x0311),
                Uint16(record_.features)});
  return Seq({Uint16(0x0000), Uint32(0x00010000), Uint16(0x0001),
              Seq({Uuid16(0x1131), Uuid16(0x1108), Uuid16(0x1203)}), Uint16(0x0004), pdl,
              Uint16(0x0009), Seq({Seq({Uuid16(0x1108), Uint16(0x0102)})}), Uint16(0x0302),
              Bool(true)});
}

/* Keeps the UUIDs and attribute ids of a service search attribute request. */
void AtPeer::RecordSearch(const Bytes &params) {
  last_uuids_.clear();
  last_attrs_.clear();
  sdp::Element pattern, attrs;
  size_t end = 0;
  // Two bytes, the maximum attribute byte count, lie between the pattern and the attribute list. A
  // request cut short before them leaves both lists empty.
  if (!sdp::ParseElement(params, 0, &pattern, &end) || end + 2 > params.size())
    return;
  for (const auto &u : pattern.children)
    last_uuids_.push_back(u.UintValue());
  size_t end2 = 0;
  if (!sdp::ParseElement(params, end + 2, &attrs, &end2))
    return;
  // A four-byte element is a range with its first id in the upper half: 0x00090100 is kept as
  // 0x0009.
  for (const auto &a : attrs.children)
    last_attrs_.push_back(static_cast<uint16_t>(a.UintValue() >> (a.value.size() == 4 ? 16 : 0)));
}

void AtPeer::Script(const std::string &prefix, const std::string &answer) {
  for (auto &s : script_) {
    if (s.first == prefix) {
      s.second = answer;
      return;
    }
  }
  script_.push_back({prefix, answer});
}

std::string AtPeer::AnswerOf(const std::string &command) const {
  // Drops the first two characters without checking them: "AT+CIND=?" becomes "+CIND=?". If
  // "+CIND" and "+CIND=?" are both scripted, the longer prefix wins whatever the order of the
  // scripts.
  const std::string body = command.size() >= 2 ? command.substr(2) : command;
  const std::pair<std::string, std::string> *best = nullptr;
  for (const auto &s : script_) {
    if (body.compare(0, s.first.size(), s.first) == 0 &&
        (best == nullptr || s.first.size() > best->first.size()))
      best = &s;
  }
  // No match gives OK, whereas a matching script with an empty answer returns the empty string,
  // which Serve takes as silence.
  return best != nullptr ? best->second : "\r\nOK\r\n";
}

std::optional<std::string> AtPeer::NextCommand(ms timeout) {
  std::string &rx = rfc_.rx();
  if (!rfc_.WaitUntil([&] { return rx.find('\r') != std::string::npos; }, timeout))
    return std::nullopt;
  size_t cr = rx.find('\r');
  std::string line = rx.substr(0, cr);
  // Removes the CR as well, and keeps later commands for the next call. On a time-out nothing is
  // removed, so a half-received line can still be completed.
  rx.erase(0, cr + 1);
  return line;
}

std::vector<std::string> AtPeer::Serve(const std::function<bool(const std::string &)> &until,
                                       ms timeout) {
  std::vector<std::string> seen;
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    // Each wait gets only what is left of the one deadline, so a steady flow of commands can't
    // prolong the call.
    auto left = std::chrono::duration_cast<ms>(deadline - Clock::now());
    auto cmd = NextCommand(left);
    if (!cmd)
      break;
    seen.push_back(*cmd);
    std::string answer = AnswerOf(*cmd);
    if (!answer.empty())
      rfc_.Send(answer);
    if (until(*cmd))
      break;
  }
  return seen;
}


std::optional<sdp::Element> AtPeer::SearchDaemon(uint16_t uuid, ms timeout) {
  // The qualified name is needed: inside the class, plain SearchDaemon would find this member
  // instead of the free function.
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
  // Text ahead of the match is discarded with it; after a time-out the buffer stays untouched.
  if (ok)
    rx.erase(0, rx.find(text) + text.size());
  return ok;
}

std::string AtPeer::Exchange(const std::string &line, ms wait) {
  // Clears earlier text first, so that the result doesn't begin with a late answer to a previous
  // line.
  Take();
  Send(line);
  return Take(wait);
}

std::string AtPeer::Take(ms wait) {
  auto deadline = Clock::now() + wait;
  // The loop body runs at least once, so even a zero wait pumps the session before the buffer is
  // taken.
  do {
    rfc_.Pump(ms(10));
  } while (Clock::now() < deadline);
  std::string out;
  out.swap(rfc_.rx());
  return out;
}

bool AtPeer::Quiet(ms time) {
  // Text already waiting counts as noise too, and whatever breaks the silence is consumed.
  return Take(time).empty();
}

}  // namespace zivo::test
