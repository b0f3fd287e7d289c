/* See rfcomm_peer.h. */
#include "rfcomm_peer.h"

#include <algorithm>

namespace rfcpeer {

// Builds RFCOMM frames and multiplexer messages, parses those of the stack, and runs one DLC on
// top of them. The builders nest: Mx wraps a message into a UIH frame on DLCI 0, and frames end
// with the octet from Fcs. Dlc::Pump is where frames are received; it answers some and sorts
// others into mx_, ctrl_ and data_, from which the waiting methods take, pumping until their item
// is there or the time is over. Open must succeed before Send and Receive. The sap functions stand
// apart and work on plain bytes.
uint8_t Crc8(const uint8_t *p, size_t n) {
  uint8_t crc = 0xFF;
  for (size_t i = 0; i < n; i++) {
    crc ^= p[i];
    // Bits are taken from the low end, so the polynomial's low terms, 0x07, appear mirrored as
    // 0xE0.
    for (int b = 0; b < 8; b++)
      crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0xE0) : static_cast<uint8_t>(crc >> 1);
  }
  return crc;
}

uint8_t Fcs(const uint8_t *p, size_t n) {
  return static_cast<uint8_t>(0xFF - Crc8(p, n));
}

// From 128 on, the first octet has EA clear and the second holds eight plain length bits: 200
// becomes 0x90 0x01.
static void PutLen(Bytes &b, size_t len) {
  if (len < 128) {
    b.push_back(static_cast<uint8_t>((len << 1) | 1));
  } else {
    b.push_back(static_cast<uint8_t>(len << 1));
    b.push_back(static_cast<uint8_t>(len >> 7));
  }
}

/* A multiplexer message length: seven bits in every octet, EA on the last. */
static void PutMxLen(Bytes &b, size_t len) {
  if (len < 128) {
    b.push_back(static_cast<uint8_t>((len << 1) | 1));
  } else {
    b.push_back(static_cast<uint8_t>(len << 1));
    // Unlike in PutLen, this octet carries EA too: 200 becomes 0x90 0x03, and 16383 is the largest
    // length that fits.
    b.push_back(static_cast<uint8_t>(((len >> 7) << 1) | 1));
  }
}

static bool GetMxLen(const Bytes &b, size_t *pos, size_t *len) {
  *len = 0;
  // Low group first: 0x90 0x03 gives 72 + (1 << 7) = 200. Running out of octets before one with EA
  // set is a failure.
  for (int shift = 0; *pos < b.size(); shift += 7) {
    uint8_t o = b[(*pos)++];
    *len |= static_cast<size_t>(o >> 1) << shift;
    if (o & 1)
      return true;
  }
  return false;
}

/* Reads an EA length at b[*pos]; false when it runs past the end. */
static bool GetLen(const Bytes &b, size_t *pos, size_t *len) {
  if (*pos >= b.size())
    return false;
  if (b[*pos] & 1) {
    *len = b[*pos] >> 1;
    *pos += 1;
    return true;
  }
  if (*pos + 1 >= b.size())
    return false;
  *len = (b[*pos] >> 1) + (static_cast<size_t>(b[*pos + 1]) << 7);
  *pos += 2;
  return true;
}

uint8_t Peer::Addr(uint8_t dlci, bool is_command) const {
  // The bit tells the side as well as the kind: it is set on the initiator's commands and the
  // responder's responses. For an initiator on DLCI 2, a command's address is 0x0B and a
  // response's 0x09.
  bool cr = is_command ? initiator_ : !initiator_;
  return static_cast<uint8_t>((dlci << 2) | (cr ? 2 : 0) | 1);
}

Bytes Peer::Ctrl(uint8_t dlci, bool is_command, uint8_t control) const {
  Bytes b{Addr(dlci, is_command), control, 0x01};
  b.push_back(Fcs(b.data(), 3));
  return b;
}

Bytes Peer::Uih(uint8_t dlci, const Bytes &info, int credit) const {
  // The address has the command form even when a multiplexer response is inside; that distinction
  // sits in the type octet Mx writes.
  Bytes b{Addr(dlci, true), credit >= 0 ? kUihPf : kUih};
  PutLen(b, info.size());
  if (credit >= 0)
    b.push_back(static_cast<uint8_t>(credit));
  b.insert(b.end(), info.begin(), info.end());
  // For UIH the FCS covers address and control only, not length, credit or information.
  uint8_t hdr[2] = {b[0], b[1]};
  b.push_back(Fcs(hdr, 2));
  return b;
}

Bytes Peer::Mx(uint8_t type, bool is_command, const Bytes &value) const {
  Bytes info{static_cast<uint8_t>(type | (is_command ? 2 : 0) | 1)};
  PutMxLen(info, value.size());
  info.insert(info.end(), value.begin(), value.end());
  return Uih(0, info);
}

Bytes Peer::Pn(uint8_t dlci, bool is_command, uint16_t mtu, uint8_t cl, uint8_t k) const {
  return Mx(kMxPn, is_command,
            {dlci, cl, 0, 0, static_cast<uint8_t>(mtu), static_cast<uint8_t>(mtu >> 8), 0, k});
}

Bytes Peer::Msc(uint8_t dlci, bool is_command, uint8_t signals) const {
  return Mx(kMxMsc, is_command, {DlciOctet(dlci), static_cast<uint8_t>(signals | 1)});
}

Bytes Peer::RpnQuery(uint8_t dlci) const {
  return Mx(kMxRpn, true, {DlciOctet(dlci)});
}

Bytes Peer::Rpn(uint8_t dlci, bool is_command, uint8_t baud, uint8_t format, uint8_t fc,
                uint16_t mask) const {
  return Mx(kMxRpn, is_command,
            {DlciOctet(dlci), baud, format, fc, 0x11, 0x13, static_cast<uint8_t>(mask),
             static_cast<uint8_t>(mask >> 8)});
}

Bytes Peer::Rls(uint8_t dlci, bool is_command, uint8_t status) const {
  return Mx(kMxRls, is_command, {DlciOctet(dlci), status});
}

Frame Parse(const Bytes &b, bool credit_flow) {
  Frame f;
  if (b.size() < 4 || !(b[0] & 1))
    return f;
  f.dlci = b[0] >> 2;
  f.cr = (b[0] >> 1) & 1;
  f.control = b[1];
  f.type = b[1] & 0xEF;
  f.pf = (b[1] >> 4) & 1;
  size_t pos = 2, len = 0;
  if (!GetLen(b, &pos, &len))
    return f;
  // The length does not count the credit octet, so it must be taken out before the size check
  // below.
  if (f.type == 0xEF && f.pf && f.dlci != 0 && credit_flow) {
    if (pos >= b.size())
      return f;
    f.credit = b[pos++];
  }
  // Exactly the information and one FCS octet must remain. A wrong FCS does not clear `valid`; it
  // shows only in fcs_ok.
  if (pos + len + 1 != b.size())
    return f;
  f.info.assign(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos + len));
  f.valid = true;
  size_t covered = (f.type == 0xEF) ? 2 : 3;
  f.fcs_ok = Fcs(b.data(), covered) == b.back();
  return f;
}

MxMsg ParseMx(const Bytes &info) {
  MxMsg m;
  if (info.empty() || !(info[0] & 1))
    return m;
  m.type = info[0] & 0xFC;
  m.cr = (info[0] >> 1) & 1;
  size_t pos = 1, len = 0;
  // The message must fill the field exactly; trailing bytes make it invalid.
  if (!GetMxLen(info, &pos, &len) || pos + len != info.size())
    return m;
  m.value.assign(info.begin() + static_cast<long>(pos), info.end());
  m.valid = true;
  return m;
}

// True means a frame was taken, even one that was ignored, so callers look at their queue again
// after each call.
bool Dlc::Pump(ms timeout) {
  std::optional<Bytes> b = recv_(timeout);
  if (!b)
    return false;
  Frame f = Parse(*b, true);
  if (!f.valid)
    return true;
  if (f.type == kUih && f.dlci == 0) {
    MxMsg m = ParseMx(f.info);
    if (!m.valid)
      return true;
    if (m.cr) {
      /* Commands of the stack: answered as a remote device does. */
      if (m.type == kMxMsc || m.type == kMxTest || m.type == kMxFcOn || m.type == kMxFcOff)
        send_(peer_.Mx(m.type, false, m.value));
    } else {
      mx_.push_back(m);
    }
    return true;
  }
  if (f.type == kUih && f.dlci == dlci_) {
    // A frame may bring credits without data, so they are counted before the information is looked
    // at.
    if (f.credit >= 0)
      credits_ += f.credit;
    if (!f.info.empty()) {
      data_.push_back(f.info);
      /* Give the credit back once half of what we gave is used. */
      if (--given_ <= initial_given_ / 2) {
        // With 7 given, the fourth data frame brings given_ down to 3, and 4 go back.
        int more = initial_given_ - given_;
        send_(peer_.Uih(dlci_, {}, more));
        given_ += more;
      }
    }
    return true;
  }
  // The constants include P/F, which Parse strips from type, hence the masks.
  if (f.dlci == dlci_ && (f.type == (kDisc & 0xEF) || f.type == (kDm & 0xEF))) {
    if (f.type == (kDisc & 0xEF))
      send_(peer_.Ua(dlci_));
    closed_ = true;
    return true;
  }
  ctrl_.push_back(f);
  return true;
}

std::optional<MxMsg> Dlc::WaitMx(uint8_t type, ms timeout) {
  // The deadline is fixed once, so unrelated frames do not prolong the wait; they stay queued for
  // other callers.
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (size_t i = 0; i < mx_.size(); i++) {
      if (mx_[i].type == type) {
        MxMsg m = mx_[i];
        mx_.erase(mx_.begin() + static_cast<long>(i));
        return m;
      }
    }
    auto left = std::chrono::duration_cast<ms>(end - std::chrono::steady_clock::now());
    if (left <= ms(0) || !Pump(left))
      return std::nullopt;
  }
}

bool Dlc::WaitCtrl(uint8_t dlci, uint8_t type, ms timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (size_t i = 0; i < ctrl_.size(); i++) {
      if (ctrl_[i].dlci == dlci && ctrl_[i].type == (type & 0xEF)) {
        ctrl_.erase(ctrl_.begin() + static_cast<long>(i));
        return true;
      }
    }
    auto left = std::chrono::duration_cast<ms>(end - std::chrono::steady_clock::now());
    if (left <= ms(0) || !Pump(left))
      return false;
  }
}

bool Dlc::Open(uint8_t dlci, uint16_t mtu, uint8_t credits, ms timeout) {
  // Set before any waiting, because Pump recognises the DLC's frames by it.
  dlci_ = dlci;
  if (!send_(peer_.Sabm(0)) || !WaitCtrl(0, kUa, timeout))
    return false;
  if (!send_(peer_.Pn(dlci, true, mtu, 0xF0, credits)))
    return false;
  std::optional<MxMsg> pn = WaitMx(kMxPn, timeout);
  // 0xE0 is the answer that accepts the credit-based flow asked for with 0xF0.
  if (!pn || pn->value.size() < 8 || pn->value[1] != 0xE0)
    return false;
  mtu_ = static_cast<uint16_t>(pn->value[4] | pn->value[5] << 8);
  credits_ = pn->value[7] & 0x07;
  // Must be set before the SABM, as Pump counts down from it once data arrives.
  given_ = initial_given_ = credits;
  if (!send_(peer_.Sabm(dlci)) || !WaitCtrl(dlci, kUa, timeout))
    return false;
  return send_(peer_.Msc(dlci, true, 0x8C));
}

bool Dlc::Send(const Bytes &data, const std::vector<size_t> &sizes, ms timeout) {
  size_t pos = 0, k = 0;
  auto end = std::chrono::steady_clock::now() + timeout;
  while (pos < data.size()) {
    // Only Pump adds credits here, so an empty count is waited out by pumping.
    while (credits_ == 0) {
      auto left = std::chrono::duration_cast<ms>(end - std::chrono::steady_clock::now());
      if (closed_ || left <= ms(0) || !Pump(left))
        return false;
    }
    // `sizes` must not be empty. With sizes {10, 200}, an MTU of 127 and 300 bytes, the frames
    // carry 10, 127, 10, 127, 10 and 16.
    size_t n = std::min({sizes[k++ % sizes.size()], data.size() - pos, static_cast<size_t>(mtu_)});
    Bytes chunk(data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + n));
    if (!send_(peer_.Uih(dlci_, chunk)))
      return false;
    credits_--;
    pos += n;
    /* Take what the stack sent meanwhile (credits, modem status) without waiting. */
    while (Pump(ms(0))) {
    }
  }
  return true;
}

std::optional<Bytes> Dlc::Receive(ms timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Queued data is handed out first, even after the DLC has closed.
    if (!data_.empty()) {
      Bytes b = data_.front();
      data_.erase(data_.begin());
      return b;
    }
    auto left = std::chrono::duration_cast<ms>(end - std::chrono::steady_clock::now());
    if (left <= ms(0) || !Pump(left))
      return std::nullopt;
  }
}

bool Dlc::WaitClosed(ms timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!closed_) {
    auto left = std::chrono::duration_cast<ms>(end - std::chrono::steady_clock::now());
    if (left <= ms(0) || !Pump(left))
      return false;
  }
  return true;
}

bool Dlc::Close(ms timeout) {
  if (!send_(peer_.Disc(dlci_)) || !WaitCtrl(dlci_, kUa, timeout))
    return false;
  closed_ = true;
  return true;
}

namespace sap {

const Param *Msg::Find(uint8_t param_id) const {
  for (const Param &p : params)
    if (p.id == param_id)
      return &p;
  return nullptr;
}

int Msg::Byte(uint8_t param_id) const {
  const Param *p = Find(param_id);
  // -1 stands for a missing parameter as well as one whose value is not exactly one byte.
  return p != nullptr && p->value.size() == 1 ? p->value[0] : -1;
}

Bytes Build(uint8_t id, const std::vector<Param> &params) {
  Bytes b = {id, static_cast<uint8_t>(params.size()), 0, 0};
  for (const Param &p : params) {
    b.insert(b.end(), {p.id, 0, static_cast<uint8_t>(p.value.size() >> 8),
                       static_cast<uint8_t>(p.value.size())});
    b.insert(b.end(), p.value.begin(), p.value.end());
    // The outer modulo keeps aligned values unpadded: 5 bytes get 3 zeros, 8 get none.
    b.resize(b.size() + (4 - p.value.size() % 4) % 4, 0);
  }
  return b;
}

std::optional<Msg> Take(Bytes &stream) {
  if (stream.size() < 4)
    return std::nullopt;
  Msg m;
  m.id = stream[0];
  size_t pos = 4;
  for (int i = 0; i < stream[1]; i++) {
    if (pos + 4 > stream.size())
      return std::nullopt;
    Param p;
    p.id = stream[pos];
    size_t len = static_cast<size_t>(stream[pos + 2] << 8 | stream[pos + 3]);
    // Rounds up to a multiple of four, 5 to 8, so the padding must have arrived too before the
    // parameter counts as complete.
    size_t padded = (len + 3) & ~size_t(3);
    if (pos + 4 + padded > stream.size())
      return std::nullopt;
    p.value.assign(stream.begin() + pos + 4, stream.begin() + pos + 4 + len);
    m.params.push_back(p);
    pos += 4 + padded;
  }
  // Erased only once every parameter is read, so after an early return the caller can append bytes
  // and try again.
  stream.erase(stream.begin(), stream.begin() + pos);
  return m;
}

}  // namespace sap

}  // namespace rfcpeer
