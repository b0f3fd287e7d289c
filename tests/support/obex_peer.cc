/* See obex_peer.h. */
#include "obex_peer.h"

#include <openssl/evp.h>

#include <algorithm>

namespace obxpeer {

// Writes big-endian order, as OBEX lengths and Unicode units need; bits above the low 16 are
// dropped.
static void Put16(Bytes &b, size_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

Bytes Hdr1(uint8_t id, uint8_t value) {
  return {id, value};
}

Bytes Hdr4(uint8_t id, uint32_t value) {
  return {id, static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

// The length counts the id and the length field itself, so a 5-byte value gives 8. A value over
// 65532 bytes would not fit the 16-bit field.
Bytes HdrBytes(uint8_t id, const Bytes &value) {
  Bytes b{id};
  Put16(b, value.size() + 3);
  b.insert(b.end(), value.begin(), value.end());
  return b;
}

// Each unit takes two bytes: "ab" with its terminator is a 6-byte value and a header length of 9.
// Empty text still carries the 0 unit when terminate is set.
Bytes HdrUnicode(uint8_t id, const std::u16string &text, bool terminate) {
  Bytes v;
  for (char16_t c : text)
    Put16(v, c);
  if (terminate)
    Put16(v, 0);
  return HdrBytes(id, v);
}

Bytes HdrText(uint8_t id, const std::string &text, bool terminate) {
  std::u16string u;
  // The cast to uint8_t comes first because a signed char of 0x80 or above would otherwise be
  // sign-extended to a unit such as 0xFFE9 instead of 0x00E9.
  for (char c : text)
    u.push_back(static_cast<uint8_t>(c));
  return HdrUnicode(id, u, terminate);
}

Bytes HdrTriplets(uint8_t id, const std::vector<Triplet> &triplets) {
  Bytes v;
  for (const Triplet &t : triplets) {
    v.push_back(t.tag);
    // The length is a single byte, so a triplet value can hold at most 255 bytes.
    v.push_back(static_cast<uint8_t>(t.value.size()));
    v.insert(v.end(), t.value.begin(), t.value.end());
  }
  return HdrBytes(id, v);
}

Bytes Challenge(const Bytes &nonce, std::optional<uint8_t> options,
                std::optional<std::string> realm, uint8_t charset) {
  std::vector<Triplet> t{{0, nonce}};
  if (options)
    t.push_back({1, {*options}});
  if (realm) {
    // The realm value starts with its charset byte, followed by the text without a terminator.
    Bytes r{charset};
    r.insert(r.end(), realm->begin(), realm->end());
    t.push_back({2, r});
  }
  return HdrTriplets(kChallenge, t);
}

Bytes AuthResponse(const Bytes &digest, const Bytes &userid) {
  std::vector<Triplet> t{{0, digest}};
  if (!userid.empty())
    t.push_back({1, userid});
  return HdrTriplets(kAuthResponse, t);
}

// The two length bytes start as zeros and are filled in once the packet is complete, since the
// length covers the code, the length field and everything after it. A packet must therefore stay
// within 65535 bytes.
Bytes Packet(uint8_t code, const Bytes &fixed, const std::vector<Bytes> &headers) {
  Bytes b{code, 0, 0};
  b.insert(b.end(), fixed.begin(), fixed.end());
  for (const Bytes &h : headers)
    b.insert(b.end(), h.begin(), h.end());
  b[1] = static_cast<uint8_t>(b.size() >> 8);
  b[2] = static_cast<uint8_t>(b.size());
  return b;
}

Bytes Request(uint8_t opcode, const std::vector<Bytes> &headers) {
  return Packet(opcode, {}, headers);
}

Bytes Response(uint8_t code, const std::vector<Bytes> &headers) {
  return Packet(code, {}, headers);
}

Bytes ConnectReq(uint16_t mtu, const std::vector<Bytes> &headers) {
  return Packet(kConnect, {0x10, 0x00, static_cast<uint8_t>(mtu >> 8), static_cast<uint8_t>(mtu)},
                headers);
}

Bytes ConnectRsp(uint8_t code, uint16_t mtu, const std::vector<Bytes> &headers) {
  return Packet(code, {0x10, 0x00, static_cast<uint8_t>(mtu >> 8), static_cast<uint8_t>(mtu)},
                headers);
}

Bytes SetPathReq(uint8_t flags, const std::vector<Bytes> &headers) {
  return Packet(kSetPath, {flags, 0x00}, headers);
}

const Header *Parsed::Find(uint8_t id, size_t n) const {
  for (const Header &h : headers) {
    // The id is compared first, so n counts down on matching headers only; n = 1 finds the second
    // header with this id.
    if (h.id == id && n-- == 0)
      return &h;
  }
  return nullptr;
}

std::vector<uint8_t> Parsed::Ids() const {
  std::vector<uint8_t> ids;
  for (const Header &h : headers)
    ids.push_back(h.id);
  return ids;
}

// Returns early on the first fault with valid still false, keeping the headers read so far. When
// the length field disagrees with the size, fixed stays empty, so callers must check valid before
// indexing it.
Parsed Parse(const Bytes &pkt, Kind kind) {
  Parsed p;
  if (pkt.size() < 3)
    return p;
  p.code = pkt[0];
  p.length = static_cast<uint16_t>(pkt[1] << 8 | pkt[2]);
  size_t fixed = kind == Kind::kConnect ? 4 : kind == Kind::kSetPath ? 2 : 0;
  if (p.length != pkt.size() || pkt.size() < 3 + fixed)
    return p;
  p.fixed.assign(pkt.begin() + 3, pkt.begin() + static_cast<long>(3 + fixed));
  size_t pos = 3 + fixed;
  while (pos < pkt.size()) {
    Header h;
    h.id = pkt[pos];
    size_t len;
    // The top two bits of the id give the header's form: 0x80 is an id and one byte, 0xC0 an id
    // and four bytes, and the other two carry a 16-bit length that includes their 3-byte prefix.
    switch (h.id & 0xC0) {
      case 0x80:
        len = 2;
        break;
      case 0xC0:
        len = 5;
        break;
      default:
        if (pos + 3 > pkt.size())
          return p;
        len = static_cast<size_t>(pkt[pos + 1] << 8 | pkt[pos + 2]);
        // A length below 3 could not cover its own prefix, and a length of 0 would keep pos from
        // moving.
        if (len < 3)
          return p;
        break;
    }
    if (pos + len > pkt.size())
      return p;
    // Bit 0x80 is set in both fixed-size forms, whose value starts right after the id; the other
    // forms also have two length bytes to skip.
    size_t start = (h.id & 0x80) ? 1 : 3;
    h.value.assign(pkt.begin() + static_cast<long>(pos + start),
                   pkt.begin() + static_cast<long>(pos + len));
    // Joins the bytes of a fixed-size value, most significant first, so 00 00 01 02 gives 258;
    // number stays 0 for the length-prefixed forms.
    for (uint8_t v : h.value)
      h.number = (h.id & 0x80) ? (h.number << 8 | v) : 0;
    p.headers.push_back(h);
    pos += len;
  }
  p.valid = true;
  return p;
}

// Stops at the first triplet that runs past the end and still returns the complete ones before it.
std::vector<Triplet> ParseTriplets(const Bytes &value, bool *ok) {
  std::vector<Triplet> t;
  size_t pos = 0;
  if (ok)
    *ok = true;
  while (pos < value.size()) {
    if (pos + 2 > value.size() || pos + 2 + value[pos + 1] > value.size()) {
      if (ok)
        *ok = false;
      break;
    }
    t.push_back({value[pos], Bytes(value.begin() + static_cast<long>(pos + 2),
                                   value.begin() + static_cast<long>(pos + 2 + value[pos + 1]))});
    pos += 2 + value[pos + 1];
  }
  return t;
}

// Pairs bytes in big-endian order; an odd byte at the end is ignored. Writing the bound as i + 1
// avoids an unsigned wrap on an empty value.
std::u16string UnicodeOf(const Bytes &value) {
  std::u16string s;
  for (size_t i = 0; i + 1 < value.size(); i += 2)
    s.push_back(static_cast<char16_t>(value[i] << 8 | value[i + 1]));
  return s;
}

void Assembler::Feed(const Bytes &bytes) {
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

// Hands out one packet per call and keeps the rest, so after a Feed the caller repeats it until it
// returns nothing. A partial packet waits in buf_ for more bytes.
std::optional<Bytes> Assembler::Next() {
  if (buf_.size() < 3)
    return std::nullopt;
  size_t len = static_cast<size_t>(buf_[1] << 8 | buf_[2]);
  if (len < 3 || buf_.size() < len)
    return std::nullopt;
  Bytes p(buf_.begin(), buf_.begin() + static_cast<long>(len));
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(len));
  return p;
}

// sizes must not be empty, because k is taken modulo its count, and needs a non-zero entry for the
// stream to advance. Ten bytes with sizes 4 and 1 give frames of 4, 1, 4 and 1.
std::vector<Bytes> Frames(const Bytes &stream, const std::vector<size_t> &sizes) {
  std::vector<Bytes> frames;
  size_t pos = 0, k = 0;
  while (pos < stream.size()) {
    size_t n = std::min(sizes[k++ % sizes.size()], stream.size() - pos);
    frames.emplace_back(stream.begin() + static_cast<long>(pos),
                        stream.begin() + static_cast<long>(pos + n));
    pos += n;
  }
  return frames;
}

Bytes Md5(const Bytes &data) {
  Bytes out(16);
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_md5(), nullptr);
  return out;
}

Bytes Digest(const Bytes &nonce, const std::string &password) {
  Bytes in = nonce;
  in.push_back(':');
  in.insert(in.end(), password.begin(), password.end());
  return Md5(in);
}

// A tag 0 triplet of another length is passed over and the search goes on.
std::optional<Bytes> NonceOf(const Header &challenge) {
  for (const Triplet &t : ParseTriplets(challenge.value)) {
    if (t.tag == 0 && t.value.size() == 16)
      return t.value;
  }
  return std::nullopt;
}

// Target is counted under Who, so KeepsBinding can compare the result with an answer directly.
std::map<uint8_t, int> SessionBinding(const Bytes &connect) {
  std::map<uint8_t, int> n;
  Parsed p = Parse(connect, Kind::kConnect);
  if (!p.valid || p.code != kConnect)
    return n;
  for (const Header &h : p.headers)
    if (h.id == kTarget || h.id == kConnectionId || h.id == kSessionParams || h.id == kSessionSn ||
        h.id == kSrm || h.id == kSrmParam)
      n[h.id == kTarget ? kWho : h.id]++;
  return n;
}

bool KeepsBinding(const std::map<uint8_t, int> &binding, const Parsed &answer) {
  for (const auto &[id, n] : binding) {
    int got = 0;
    for (const Header &h : answer.headers)
      got += h.id == id || (id == kWho && h.id == kTarget) ? 1 : 0;
    // Who needs at least the counted number, with Target accepted in its place; the other ids must
    // match exactly. One SRM in the request and two in the answer therefore fails.
    if (id == kWho ? got < n : got != n)
      return false;
  }
  return true;
}

// Replaces peer_mtu_ with the response's value, so LimitPeerMtu has to be called after this to
// last. Without a Connection Id header the earlier id is kept.
void Client::OnConnectRsp(const Bytes &rsp) {
  Parsed p = Parse(rsp, Kind::kConnect);
  if (!p.valid)
    return;
  // The MTU follows the version and flags bytes: 0x20 0x00 here gives 8192.
  peer_mtu_ = static_cast<uint16_t>(p.fixed[2] << 8 | p.fixed[3]);
  if (const Header *h = p.Find(kConnectionId))
    conn_id_ = h->number;
}

// The id goes in front because OBEX requires Connection Id to be the first header; before a
// response has supplied one, the headers pass unchanged.
std::vector<Bytes> Client::WithId(const std::vector<Bytes> &headers) const {
  std::vector<Bytes> h;
  if (conn_id_)
    h.push_back(Hdr4(kConnectionId, *conn_id_));
  h.insert(h.end(), headers.begin(), headers.end());
  return h;
}

Bytes Client::Put(bool final, const std::vector<Bytes> &headers) const {
  return Request(final ? kPut | kFinal : kPut, WithId(headers));
}

Bytes Client::Get(bool final, const std::vector<Bytes> &headers, bool srm, bool wait) const {
  std::vector<Bytes> h = WithId(headers);
  if (srm)
    h.push_back(Hdr1(kSrm, 1));
  if (wait)
    h.push_back(Hdr1(kSrmParam, 1));
  return Request(final ? kGet | kFinal : kGet, h);
}

Bytes Client::SetPath(uint8_t flags, const std::vector<Bytes> &headers) const {
  return Packet(kSetPath, {flags, 0x00}, WithId(headers));
}

Bytes Client::Disconnect() const {
  return Request(kDisconnect, WithId({}));
}

Bytes Client::Abort() const {
  return Request(kAbort, WithId({}));
}

// Measures the packet without its body header, then fills what the MTU leaves. With MTU 255, a
// connection id and the name "a.txt", the first packet has 28 bytes before the body header, so 224
// body bytes fit; later ones have 8, so 244 fit. A 300-byte body is sent as 224 and 76.
std::vector<Bytes> Client::PutObject(const std::string &name, const Bytes &body) const {
  std::vector<Bytes> pkts;
  std::vector<Bytes> first{HdrText(kName, name), Hdr4(kLength, static_cast<uint32_t>(body.size()))};
  size_t overhead = Put(false, first).size();
  size_t pos = 0;
  bool is_first = true;
  while (true) {
    std::vector<Bytes> h = is_first ? first : std::vector<Bytes>{};
    size_t base = is_first ? overhead : Put(false, {}).size();
    // The 3 is the prefix of the Body header. The comparison avoids an unsigned wrap: when Name
    // and Length fill the MTU, the first packet carries an empty Body and the data starts in the
    // next.
    size_t room = peer_mtu_ > base + 3 ? peer_mtu_ - base - 3 : 0;
    size_t n = std::min(room, body.size() - pos);
    bool last = pos + n == body.size();
    Bytes chunk(body.begin() + static_cast<long>(pos), body.begin() + static_cast<long>(pos + n));
    h.push_back(HdrBytes(last ? kEndOfBody : kBody, chunk));
    pkts.push_back(Put(last, h));
    pos += n;
    is_first = false;
    if (last)
      break;
  }
  return pkts;
}

// Reads the challenge as a Connect response, with its four fixed bytes, and returns a header for
// the caller to add to the next request, not a whole packet.
std::optional<Bytes> Client::Answer(const Bytes &unauthorized, const std::string &password,
                                    const Bytes &userid) const {
  Parsed p = Parse(unauthorized, Kind::kConnect);
  const Header *c = p.valid ? p.Find(kChallenge) : nullptr;
  std::optional<Bytes> nonce = c ? NonceOf(*c) : std::nullopt;
  if (!nonce)
    return std::nullopt;
  return AuthResponse(Digest(*nonce, password), userid);
}

void Server::OnConnectReq(const Bytes &req) {
  Parsed p = Parse(req, Kind::kConnect);
  if (p.valid)
    peer_mtu_ = static_cast<uint16_t>(p.fixed[2] << 8 | p.fixed[3]);
}

Bytes Server::ConnectRsp(uint8_t code, const std::vector<Bytes> &headers) const {
  std::vector<Bytes> h;
  // The connection id is given out only on success, ahead of the caller's headers.
  if (code == kOk)
    h.push_back(Hdr4(kConnectionId, conn_id_));
  h.insert(h.end(), headers.begin(), headers.end());
  // The qualifier is needed because this method's own name hides the free function that builds the
  // packet.
  return obxpeer::ConnectRsp(code, mtu_, h);
}

Bytes Server::Unauthorized(const Bytes &nonce, std::optional<uint8_t> options,
                           std::optional<std::string> realm) const {
  return obxpeer::ConnectRsp(kUnauthorized, mtu_, {Challenge(nonce, options, realm)});
}

// Copies the caller's headers and puts SRM after them; no connection id is added here.
Bytes Server::Rsp(uint8_t code, const std::vector<Bytes> &headers, bool srm) const {
  std::vector<Bytes> h = headers;
  if (srm)
    h.push_back(Hdr1(kSrm, 1));
  return Response(code, h);
}

}  // namespace obxpeer
