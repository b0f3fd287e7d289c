/*
 * Plays the remote end of an RFCOMM serial service, from its service record to the bytes on the
 * channel. Requests answered by the SDP server stay readable there, and the LastSearch methods
 * decode the latest one. Received data gathers in the RFCOMM session's buffer, from which Receive
 * and Take both remove what they return, so a byte is handed out once.
 */
#include "serial_peer.h"

#include "at_peer.h"

namespace zivo::test {

using Clock = std::chrono::steady_clock;

// Attributes are appended in ascending id order, which sdp::Record requires.
sdp::Record SerialPeer::Record(uint32_t handle, const Service &s) {
  using namespace sdp;
  sdp::Record r;
  r.handle = handle;
  r.attrs.push_back({0x0000, Uint32(handle)});
  std::vector<Bytes> classes = {Uuid16(s.uuid)};
  for (uint16_t u : s.more_classes)
    classes.push_back(Uuid16(u));
  r.attrs.push_back({0x0001, SeqOf(classes)});
  // With channel 0 the protocol list has no RFCOMM layer, only L2CAP with PSM 0x1001.
  if (s.scn != 0)
    r.attrs.push_back(
        {0x0004, Seq({Seq({Uuid16(0x0100)}), Seq({Uuid16(0x0003), Uint8(s.scn)})})});
  else
    r.attrs.push_back({0x0004, Seq({Seq({Uuid16(0x0100), Uint16(0x1001)})})});
  r.attrs.push_back({0x0009, Seq({Seq({Uuid16(s.uuid), Uint16(0x0102)})})});
  if (!s.name.empty())
    r.attrs.push_back({0x0100, Text(s.name)});
  return r;
}

SerialPeer::SerialPeer(L2capPeer &l2, std::vector<sdp::Record> records)
    : l2_(l2), sdp_(l2, std::move(records)), rfc_(l2) {
  l2_.Listen(3);
}

// The search pattern is the first parameter of request 0x06; any other last request, or none yet,
// gives an empty list.
std::vector<uint32_t> SerialPeer::LastSearchUuids() {
  std::vector<uint32_t> out;
  sdp::ParsedPdu pdu = sdp::ParsePdu(sdp_.last_request());
  sdp::Element pattern;
  size_t end = 0;
  if (pdu.ok && pdu.id == 0x06 && sdp::ParseElement(pdu.params, 0, &pattern, &end))
    for (const auto &u : pattern.children)
      out.push_back(u.UintValue());
  return out;
}

std::vector<uint16_t> SerialPeer::LastSearchAttrs() {
  std::vector<uint16_t> out;
  sdp::ParsedPdu pdu = sdp::ParsePdu(sdp_.last_request());
  sdp::Element pattern, attrs;
  size_t end = 0, end2 = 0;
  // The two bytes skipped after the pattern are the request's 16-bit maximum byte count.
  if (!pdu.ok || pdu.id != 0x06 || !sdp::ParseElement(pdu.params, 0, &pattern, &end) ||
      end + 2 > pdu.params.size() || !sdp::ParseElement(pdu.params, end + 2, &attrs, &end2))
    return out;
  // A range is one 4-byte value with its first id in the upper half, so 0x0100FFFF gives 0x0100; a
  // single id has 2 bytes and is taken unshifted.
  for (const auto &a : attrs.children)
    out.push_back(static_cast<uint16_t>(a.UintValue() >> (a.value.size() == 4 ? 16 : 0)));
  return out;
}

std::vector<sdp::Element> SerialPeer::SearchDaemon(uint16_t uuid, ms timeout) {
  std::optional<sdp::Element> lists = zivo::test::SearchDaemon(l2_, uuid, timeout);
  if (!lists)
    return {};
  return lists->children;
}

uint8_t SerialPeer::Scn(const sdp::Element &attrs) {
  return AtPeer::Scn(attrs);
}

std::optional<std::string> SerialPeer::Receive(size_t n, ms timeout) {
  std::string &rx = rfc_.rx();
  if (!rfc_.WaitUntil([&] { return rx.size() >= n; }, timeout))
    return std::nullopt;
  std::string out = rx.substr(0, n);
  // Bytes beyond n stay for the next call, and a time-out removes nothing.
  rx.erase(0, n);
  return out;
}

std::string SerialPeer::Take(ms wait) {
  auto deadline = Clock::now() + wait;
  // Pumps at least once, even for a zero wait.
  do {
    rfc_.Pump(ms(10));
  } while (Clock::now() < deadline);
  std::string out;
  out.swap(rfc_.rx());
  return out;
}

// The same seed gives the same bytes, and a shorter pattern is the start of a longer one. The
// arithmetic wraps at 32 bits; seed 0 starts from x = 1, steps to 0x41C67EA6 and yields 0xC6
// first.
std::string SerialPeer::Pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; i++) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

}  // namespace zivo::test
