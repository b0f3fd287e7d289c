// The BNEP peer of the tests: see bnep_peer.h.
#include "bnep_peer.h"

namespace zivo::test::bnep {

namespace {

// Header bytes after the type byte, indexed by packet type: 14 is two addresses and the protocol,
// 8 is one address and the protocol, 2 the protocol alone. A control packet needs at least its
// control type, hence 1.
const uint8_t kHdrSize[] = {14, 1, 2, 8, 8};

void Put16(Bytes &b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}

void PutAddr(Bytes &b, const Addr &a) {
  b.insert(b.end(), a.begin(), a.end());
}

}  // namespace

Bytes ExtChain(const std::vector<Ext> &exts) {
  Bytes b;
  for (size_t i = 0; i < exts.size(); i++) {
    // The high bit says that another extension follows, so it is set on all but the last. The
    // length is one byte, which limits each payload to 255 bytes.
    b.push_back(uint8_t(exts[i].type | (i + 1 < exts.size() ? 0x80 : 0)));
    b.push_back(uint8_t(exts[i].data.size()));
    b.insert(b.end(), exts[i].data.begin(), exts[i].data.end());
  }
  return b;
}

Bytes Control(const Bytes &msg, const std::vector<Ext> &exts) {
  Bytes b{uint8_t(0x01 | (exts.empty() ? 0 : 0x80))};
  b.insert(b.end(), msg.begin(), msg.end());
  Bytes e = ExtChain(exts);
  b.insert(b.end(), e.begin(), e.end());
  return b;
}

Bytes SetupReqRaw(uint8_t size, const Bytes &uuids) {
  Bytes b{0x01, 0x01, size};
  b.insert(b.end(), uuids.begin(), uuids.end());
  return b;
}

// Destination goes before source: kNap and kPanu give 01 01 02 11 16 11 15.
Bytes SetupReq(uint16_t dst, uint16_t src) {
  Bytes u;
  Put16(u, dst);
  Put16(u, src);
  return SetupReqRaw(2, u);
}

Bytes SetupRsp(uint16_t code) {
  Bytes b{0x01, 0x02};
  Put16(b, code);
  return b;
}

Bytes FilterNetSet(const std::vector<std::pair<uint16_t, uint16_t>> &ranges) {
  Bytes b{0x01, 0x03};
  // The list length is in bytes, not ranges: two ranges of two 16-bit values give 8.
  Put16(b, uint16_t(ranges.size() * 4));
  for (auto &r : ranges) {
    Put16(b, r.first);
    Put16(b, r.second);
  }
  return b;
}

Bytes FilterMultiSet(const std::vector<std::pair<Addr, Addr>> &ranges) {
  Bytes b{0x01, 0x05};
  // Twelve bytes per range, a first and a last address of six each.
  Put16(b, uint16_t(ranges.size() * 12));
  for (auto &r : ranges) {
    PutAddr(b, r.first);
    PutAddr(b, r.second);
  }
  return b;
}

Bytes FilterRsp(uint8_t type, uint16_t code) {
  Bytes b{0x01, type};
  Put16(b, code);
  return b;
}

// The order here must match Parse: addresses, protocol, extension chain, payload. Type 0x00
// carries both addresses, 0x03 the source, 0x04 the destination; for other types dst and src are
// ignored.
Bytes Data(uint8_t type, const Addr &dst, const Addr &src, uint16_t proto, const Bytes &payload,
           const std::vector<Ext> &exts) {
  Bytes b{uint8_t(type | (exts.empty() ? 0 : 0x80))};
  if (type == 0x00 || type == 0x04)
    PutAddr(b, dst);
  if (type == 0x00 || type == 0x03)
    PutAddr(b, src);
  Put16(b, proto);
  Bytes e = ExtChain(exts);
  b.insert(b.end(), e.begin(), e.end());
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

std::optional<Packet> Parse(const Bytes &b) {
  if (b.empty())
    return std::nullopt;
  Packet p;
  p.type = b[0] & 0x7F;
  p.ext = (b[0] & 0x80) != 0;
  size_t pos = 1;
  if (p.type == 0x01) {
    if (b.size() < 2)
      return std::nullopt;
    // Control packets return before the extension loop. If ext is set, the extension bytes are
    // still at the end of control, and exts stays empty.
    p.control.assign(b.begin() + 1, b.end());
    return p;
  }
  // The type is tested first so that it can index the table. The size test then covers the address
  // and protocol reads below, which have no checks of their own.
  if (p.type > 0x04 || b.size() < 1 + size_t(kHdrSize[p.type]))
    return std::nullopt;
  auto addr = [&](size_t at) {
    Addr a;
    std::copy(b.begin() + at, b.begin() + at + 6, a.begin());
    return a;
  };
  if (p.type == 0x00 || p.type == 0x04) {
    p.dst = addr(pos);
    pos += 6;
  }
  if (p.type == 0x00 || p.type == 0x03) {
    p.src = addr(pos);
    pos += 6;
  }
  p.proto = uint16_t(b[pos] << 8 | b[pos + 1]);
  pos += 2;
  bool more = p.ext;
  while (more) {
    // The first test makes sure the length byte exists before the second reads it. A chain bit
    // with nothing behind it therefore fails the whole packet, while an extension of length 0 is
    // accepted.
    if (pos + 2 > b.size() || pos + 2 + b[pos + 1] > b.size())
      return std::nullopt;
    Ext e;
    e.type = b[pos] & 0x7F;
    more = (b[pos] & 0x80) != 0;
    e.data.assign(b.begin() + pos + 2, b.begin() + pos + 2 + b[pos + 1]);
    pos += 2 + b[pos + 1];
    p.exts.push_back(e);
  }
  p.payload.assign(b.begin() + pos, b.end());
  return p;
}

Peer::Peer(L2capPeer &l2) : l2_(l2) {
  l2_.Listen(kPsm);
  l2_.SetOurMtu(1691);
  l2_.SetSduHook([this](uint16_t cid, uint16_t psm, const Bytes &sdu) {
    return OnSdu(cid, psm, sdu);
  });
}

Peer::~Peer() {
  // The hook captures this, so it has to be gone before the members are destroyed.
  l2_.SetSduHook(nullptr);
}

void Peer::SetSetupAnswer(std::optional<uint16_t> code) {
  std::lock_guard<std::mutex> l(mu_);
  setup_answer_ = code;
}

void Peer::SetAnswerFilters(bool on) {
  std::lock_guard<std::mutex> l(mu_);
  answer_filters_ = on;
}

// Queues each BNEP SDU and answers some of them. An answered request stays in rx_ as well, so Wait
// returns it and Quiet counts it until a test takes it.
bool Peer::OnSdu(uint16_t cid, uint16_t psm, const Bytes &sdu) {
  if (psm != kPsm)
    return false;
  std::optional<Bytes> answer;
  {
    std::lock_guard<std::mutex> l(mu_);
    cid_ = cid;
    rx_.push_back(sdu);
    // The mask lets control packets with extensions match too.
    if (sdu.size() >= 2 && (sdu[0] & 0x7F) == 0x01) {
      if (sdu[1] == 0x01 && setup_answer_)
        answer = SetupRsp(*setup_answer_);
      else if ((sdu[1] == 0x03 || sdu[1] == 0x05) && answer_filters_)
        answer = FilterRsp(uint8_t(sdu[1] + 1), 0);
    }
  }
  cv_.notify_all();
  // The answer is chosen under mu_ but sent after its release, so the L2CAP peer is not entered
  // with the lock held.
  if (answer)
    l2_.SendSdu(cid, *answer);
  return true;
}

std::optional<uint16_t> Peer::Open(ms timeout) {
  auto c = l2_.Open(kPsm, timeout);
  if (c) {
    std::lock_guard<std::mutex> l(mu_);
    cid_ = *c;
  }
  return c;
}

std::optional<uint16_t> Peer::WaitIncoming(ms timeout) {
  auto c = l2_.WaitIncoming(kPsm, timeout);
  if (c) {
    std::lock_guard<std::mutex> l(mu_);
    cid_ = *c;
  }
  return c;
}

// The timeout applies to the opening and to the response separately, so the call can take about
// twice as long.
std::optional<uint16_t> Peer::Connect(uint16_t dst, uint16_t src, ms timeout) {
  if (!Open(timeout) || !Send(SetupReq(dst, src)))
    return std::nullopt;
  auto rsp = WaitControl(0x02, timeout);
  if (!rsp || rsp->control.size() < 3)
    return std::nullopt;
  // control[0] is the control type 0x02; the code follows, high byte first.
  return uint16_t(rsp->control[1] << 8 | rsp->control[2]);
}

void Peer::Use(uint16_t cid) {
  std::lock_guard<std::mutex> l(mu_);
  cid_ = cid;
}

bool Peer::Send(const Bytes &packet) {
  uint16_t cid;
  {
    std::lock_guard<std::mutex> l(mu_);
    cid = cid_;
  }
  // A cid of 0 means that no channel is known yet, and nothing is sent.
  return cid != 0 && l2_.SendSdu(cid, packet);
}

std::optional<Bytes> Peer::Wait(ms timeout) {
  std::unique_lock<std::mutex> l(mu_);
  if (!cv_.wait_for(l, timeout, [&] { return !rx_.empty(); }))
    return std::nullopt;
  Bytes b = rx_.front();
  rx_.pop_front();
  return b;
}

std::optional<Packet> Peer::WaitControl(uint8_t ctrl, ms timeout) {
  std::unique_lock<std::mutex> l(mu_);
  std::optional<Packet> out;
  // The predicate also takes the packet out of the queue. It runs once before any waiting, so a
  // packet that came earlier is found at once. It must return right after erase, which invalidates
  // the iterator; packets that do not match or do not parse keep their place.
  cv_.wait_for(l, timeout, [&] {
    for (auto it = rx_.begin(); it != rx_.end(); ++it) {
      auto p = Parse(*it);
      if (p && p->type == 0x01 && !p->control.empty() && p->control[0] == ctrl) {
        out = p;
        rx_.erase(it);
        return true;
      }
    }
    return false;
  });
  return out;
}

std::optional<Packet> Peer::WaitData(ms timeout) {
  std::unique_lock<std::mutex> l(mu_);
  std::optional<Packet> out;
  cv_.wait_for(l, timeout, [&] {
    for (auto it = rx_.begin(); it != rx_.end(); ++it) {
      auto p = Parse(*it);
      if (p && p->type != 0x01) {
        out = p;
        rx_.erase(it);
        return true;
      }
    }
    return false;
  });
  return out;
}

bool Peer::Quiet(ms quiet) {
  std::unique_lock<std::mutex> l(mu_);
  // Packets already queued count as arrivals and give false at once, so a test must take them
  // first.
  return !cv_.wait_for(l, quiet, [&] { return !rx_.empty(); });
}

std::vector<Bytes> Peer::Pending() {
  std::lock_guard<std::mutex> l(mu_);
  return std::vector<Bytes>(rx_.begin(), rx_.end());
}

}  // namespace zivo::test::bnep
