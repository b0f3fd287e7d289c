// The L2CAP peer of the tests: see l2cap_peer.h.
#include "l2cap_peer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace zivo::test {

namespace {

// Plays the remote Bluetooth device behind a simulated controller: it answers the link commands
// meant for its address or handle and speaks L2CAP over the ACL link. Incoming ACL fragments are
// joined into PDUs, which OnPdu records and passes on as signalling commands, basic-mode SDUs or
// frames of the retransmission and streaming modes. The hooks bring this traffic in while test
// code sends and waits, so both sides share the channel table, queues and cursors under mu_, and
// cv_ wakes the waiters after a change. Methods ending in Locked expect mu_ to be held. A link
// must be up before channels are opened, and a channel is configured in both directions before it
// carries data.
uint16_t Get16(const Bytes &b, size_t off) {
  return off + 1 < b.size() ? uint16_t(b[off] | b[off + 1] << 8) : 0;
}

Bytes Le16(uint16_t v) {
  return Bytes{uint8_t(v), uint8_t(v >> 8)};
}

}  // namespace

Bytes SigCommand(uint8_t code, uint8_t id, const Bytes &data) {
  Bytes b{code, id};
  PutU16(b, uint16_t(data.size()));
  PutBytes(b, data);
  return b;
}

Bytes L2capFrame(uint16_t cid, const Bytes &payload) {
  Bytes b;
  PutU16(b, uint16_t(payload.size()));
  PutU16(b, cid);
  PutBytes(b, payload);
  return b;
}

// One signalling packet may hold several commands back to back. Parsing ends at the first command
// whose length runs past the payload; the commands before it are still returned.
std::vector<SigCmd> ParseSig(const Bytes &payload) {
  std::vector<SigCmd> out;
  size_t pos = 0;
  while (pos + 4 <= payload.size()) {
    SigCmd c;
    c.code = payload[pos];
    c.id = payload[pos + 1];
    uint16_t len = Get16(payload, pos + 2);
    pos += 4;
    if (pos + len > payload.size())
      break;
    c.data.assign(payload.begin() + pos, payload.begin() + pos + len);
    pos += len;
    out.push_back(c);
  }
  return out;
}

// Options are written as type, length and value. The bytes in raw follow as they stand, with no
// header added, so they must already be encoded.
Bytes EncodeCfg(const CfgOptions &o) {
  Bytes b;
  if (o.mtu) {
    PutU8(b, 1);
    PutU8(b, 2);
    PutU16(b, *o.mtu);
  }
  if (o.flush_to) {
    PutU8(b, 2);
    PutU8(b, 2);
    PutU16(b, *o.flush_to);
  }
  if (o.qos) {
    PutU8(b, 3);
    PutU8(b, uint8_t(o.qos->size()));
    PutBytes(b, *o.qos);
  }
  if (o.fcr) {
    PutU8(b, 4);
    PutU8(b, 9);
    PutU8(b, o.fcr->mode);
    PutU8(b, o.fcr->tx_win);
    PutU8(b, o.fcr->max_transmit);
    PutU16(b, o.fcr->rtrans_tout);
    PutU16(b, o.fcr->mon_tout);
    PutU16(b, o.fcr->mps);
  }
  if (o.fcs) {
    PutU8(b, 5);
    PutU8(b, 1);
    PutU8(b, *o.fcs);
  }
  PutBytes(b, o.raw);
  return b;
}

// Options decoded before a malformed one are kept even when ok becomes false. ok may be null if
// the caller does not care.
CfgOptions DecodeCfg(const Bytes &b, bool *ok) {
  CfgOptions o;
  size_t pos = 0;
  if (ok)
    *ok = true;
  while (pos + 2 <= b.size()) {
    // The top bit marks an option as a hint and is not part of its type: 0x81 is read as type 1.
    uint8_t type = b[pos] & 0x7F;
    uint8_t len = b[pos + 1];
    if (pos + 2 + len > b.size()) {
      if (ok)
        *ok = false;
      break;
    }
    const uint8_t *v = b.data() + pos + 2;
    if (type == 1 && len == 2) {
      o.mtu = uint16_t(v[0] | v[1] << 8);
    } else if (type == 2 && len == 2) {
      o.flush_to = uint16_t(v[0] | v[1] << 8);
    } else if (type == 3) {
      o.qos = Bytes(v, v + len);
    } else if (type == 4 && len == 9) {
      FcrOption f;
      f.mode = v[0];
      f.tx_win = v[1];
      f.max_transmit = v[2];
      f.rtrans_tout = uint16_t(v[3] | v[4] << 8);
      f.mon_tout = uint16_t(v[5] | v[6] << 8);
      f.mps = uint16_t(v[7] | v[8] << 8);
      o.fcr = f;
    } else if (type == 5 && len == 1) {
      o.fcs = v[0];
    } else {
      // Unknown types, and known ones with an unexpected length, are kept whole with their header
      // and hint bit, so EncodeCfg can write them out again unchanged.
      o.raw.insert(o.raw.end(), b.begin() + pos, b.begin() + pos + 2 + len);
    }
    pos += 2 + len;
  }
  // Catches a single byte left at the end, too short for an option header, as well as the break
  // above.
  if (pos != b.size() && ok)
    *ok = false;
  return o;
}

// A CRC-16 worked from the low bit up, starting from zero. The single byte 0x01 gives 0xC0C1.
uint16_t L2capFcs(const Bytes &bytes) {
  uint16_t crc = 0;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; i++)
      crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
  }
  return crc;
}

/* The peers of one simulator: several devices, each with its own link handle, share the
 * simulator's hooks. ACL goes to every peer (each takes its own handle's), a command to the
 * peers in turn until one answers it. */
struct L2capPeer::SimPeers {
  // Protects guards alone; each guard has a lock of its own for its peer pointer.
  std::mutex mu;
  std::vector<std::shared_ptr<Guard>> guards;
};

// Where both are needed, this lock is taken before SimPeers::mu. An entry is made by the first
// peer of a simulator and removed with the last.
static std::mutex g_sim_peers_mu;
static std::map<CtrlSim *, std::shared_ptr<L2capPeer::SimPeers>> g_sim_peers;

// Puts the peer's guard on the list of its simulator and sets the hooks. A further peer on the
// same simulator sets them again, but to functions that walk the same shared list, so the earlier
// peers are still served.
L2capPeer::L2capPeer(CtrlSim &sim, std::array<uint8_t, 6> addr, uint16_t handle)
    : sim_(sim), addr_(addr), handle_(handle), guard_(std::make_shared<Guard>()) {
  guard_->peer = this;
  std::shared_ptr<SimPeers> peers;
  {
    std::lock_guard<std::mutex> l(g_sim_peers_mu);
    std::shared_ptr<SimPeers> &slot = g_sim_peers[&sim];
    if (!slot)
      slot = std::make_shared<SimPeers>();
    peers = slot;
  }
  {
    std::lock_guard<std::mutex> l(peers->mu);
    peers->guards.push_back(guard_);
  }
  /* The hooks may run on the simulator's thread while a peer goes away: they reach it only
   * through its guard, which the destructor empties under its lock. */
  auto list = [peers] {
    // Returns a copy, so the list's lock is free again before a peer is called.
    std::lock_guard<std::mutex> l(peers->mu);
    return peers->guards;
  };
  sim_.SetAclHook([list](CtrlSim &, const HciPacket &pkt) {
    for (const std::shared_ptr<Guard> &g : list()) {
      // Held for the whole call into the peer, which makes the destructor wait until a running
      // hook has finished with it.
      std::lock_guard<std::mutex> l(g->mu);
      if (g->peer)
        g->peer->OnAcl(pkt);
    }
  });
  sim_.SetCommandHook([list](CtrlSim &s, const HciPacket &pkt) {
    for (const std::shared_ptr<Guard> &g : list()) {
      std::lock_guard<std::mutex> l(g->mu);
      if (g->peer && g->peer->OnCommand(s, pkt))
        return true;
    }
    return false;
  });
}

// Takes the guard off the list first, then empties it. A hook that copied the list earlier may
// still hold the guard, but finds a null peer in it. A peer must not be destroyed from its own
// hook, as that would lock the guard's mutex twice.
L2capPeer::~L2capPeer() {
  bool last = false;
  {
    std::lock_guard<std::mutex> l(g_sim_peers_mu);
    auto it = g_sim_peers.find(&sim_);
    if (it != g_sim_peers.end()) {
      std::lock_guard<std::mutex> pl(it->second->mu);
      auto &v = it->second->guards;
      v.erase(std::remove(v.begin(), v.end(), guard_), v.end());
      last = v.empty();
      if (last) {
        /* Unhooked under the registry's lock, so that a peer made meanwhile keeps its hooks. */
        sim_.SetAclHook(nullptr);
        sim_.SetCommandHook(nullptr);
      }
    }
    // Done after pl has been released, since erasing the entry may free the SimPeers object whose
    // mutex pl holds.
    if (last)
      g_sim_peers.erase(&sim_);
  }
  std::lock_guard<std::mutex> l(guard_->mu);
  guard_->peer = nullptr;
}

void L2capPeer::Listen(uint16_t psm) {
  std::lock_guard<std::mutex> l(mu_);
  listen_.insert(psm);
}

void L2capPeer::Refuse(uint16_t psm) {
  std::lock_guard<std::mutex> l(mu_);
  refuse_.insert(psm);
}

void L2capPeer::SetMode(uint16_t psm, const Mode &mode) {
  std::lock_guard<std::mutex> l(mu_);
  modes_[psm] = mode;
}

// Takes no lock; the callers Open and OnSig hold mu_. A PSM without a set mode gets a default
// Mode.
L2capPeer::Mode L2capPeer::ModeOf(uint16_t psm) const {
  auto it = modes_.find(psm);
  return it == modes_.end() ? Mode() : it->second;
}

std::optional<uint8_t> L2capPeer::accept_role() const {
  std::lock_guard<std::mutex> l(mu_);
  return accept_role_;
}

// pred runs with mu_ held: it may read and change the peer's state, but must not call a method
// that locks mu_. The result is pred's last answer, so false means that time ran out.
template <class Pred>
bool L2capPeer::WaitFor(ms timeout, Pred pred) {
  std::unique_lock<std::mutex> l(mu_);
  /* A look without waiting makes no timed wait (a system call) on the condition. */
  if (timeout <= ms(0))
    return pred();
  return cv_.wait_for(l, timeout, pred);
}

/* Connection Complete for our link. */
static Bytes ConnComplete(uint8_t status, uint16_t handle, const std::array<uint8_t, 6> &addr) {
  Bytes p;
  PutU8(p, status);
  PutU16(p, handle);
  PutBdAddr(p, addr);
  PutU8(p, 0x01); /* ACL */
  PutU8(p, 0x00); /* no encryption */
  return p;
}

// Returns true when this peer has answered the command, which ends the search among the peers.
// Commands that carry a connection handle are matched first, then those that begin with a device
// address.
bool L2capPeer::OnCommand(CtrlSim &sim, const HciPacket &pkt) {
  Bytes prm = pkt.params();
  /* The read of the peer's features over its link: a peer without simple pairing. */
  if (pkt.opcode() == 0x041B && prm.size() >= 2 && uint16_t(prm[0] | prm[1] << 8) == handle_) {
    sim.SendCommandStatus(0x041B, 0);
    Bytes ev;
    PutU8(ev, 0);
    PutU16(ev, handle_);
    PutBytes(ev, Bytes(8, 0));
    sim.SendEvent(0x0B, ev);
    return true;
  }
  /* Sniff Mode and Exit Sniff Mode on the peer's link, when asked: the mode changes. */
  if ((pkt.opcode() == 0x0803 || pkt.opcode() == 0x0804) && answer_modes_ && prm.size() >= 2 &&
      uint16_t(prm[0] | prm[1] << 8) == handle_) {
    bool sniff = pkt.opcode() == 0x0803;
    sim.SendCommandStatus(pkt.opcode(), 0);
    Bytes ev;
    PutU8(ev, 0);
    PutU16(ev, handle_);
    PutU8(ev, sniff ? 2 : 0);
    // Sniff reports the longest interval the command allows, from its bytes 2 and 3; active mode,
    // or a command too short to hold it, reports 0.
    PutU16(ev, sniff && prm.size() >= 4 ? uint16_t(prm[2] | prm[3] << 8) : 0);
    sim.SendEvent(0x14, ev);
    return true;
  }
  // HCI sends an address low byte first while addr_ is kept high byte first, so the bytes are
  // reversed before the comparison.
  std::array<uint8_t, 6> a{};
  if (prm.size() >= 6)
    for (int i = 0; i < 6; i++)
      a[i] = prm[5 - i];
  if (a != addr_)
    return false;
  if (pkt.opcode() == 0x0405 && accept_create_) { /* Create Connection */
    sim.SendCommandStatus(0x0405, 0);
    sim.SendEvent(0x03, ConnComplete(0, handle_, addr_));
    {
      std::lock_guard<std::mutex> l(mu_);
      link_up_ = true;
    }
    cv_.notify_all();
    return true;
  }
  if (pkt.opcode() == 0x0419) { /* Remote Name Request: the peer's name */
    sim.SendCommandStatus(0x0419, 0);
    Bytes ev;
    PutU8(ev, 0);
    PutBdAddr(ev, addr_);
    // The event's name field has a fixed 248 bytes; the zeros after the text end it.
    Bytes name(248, 0);
    memcpy(name.data(), "zivo-peer", 9);
    PutBytes(ev, name);
    sim.SendEvent(0x07, ev);
    return true;
  }
  if (pkt.opcode() == 0x0409 && prm.size() >= 7) { /* Accept Connection Request */
    {
      // Stored before the connection is completed, so a test that has waited for the link finds
      // the role already set.
      std::lock_guard<std::mutex> l(mu_);
      accept_role_ = prm[6];
    }
    sim.SendCommandStatus(0x0409, 0);
    // Without auto_complete_ the test sends the completion itself, at a moment or with a status of
    // its choice.
    if (auto_complete_)
      SendConnComplete(0);
    return true;
  }
  return false;
}

// A failing status, or an event that could not be sent, leaves link_up_ false, and waiters are
// woken in either case.
bool L2capPeer::SendConnComplete(uint8_t status) {
  bool ok = sim_.SendEvent(0x03, ConnComplete(status, handle_, addr_));
  {
    std::lock_guard<std::mutex> l(mu_);
    link_up_ = ok && status == 0;
  }
  cv_.notify_all();
  return ok;
}

// Sends a connection request to the daemon; its accept command reaches OnCommand, which completes
// the connection and so ends the wait. With auto_complete_ off, something else must call
// SendConnComplete in the meantime.
bool L2capPeer::ConnectIncoming(ms timeout) {
  return RequestConnection() && WaitLinkUp(timeout);
}

bool L2capPeer::RequestConnection() {
  Bytes p;
  PutBdAddr(p, addr_);
  PutU8(p, 0x00); /* class of device */
  PutU8(p, 0x00);
  PutU8(p, 0x00);
  PutU8(p, 0x01); /* ACL */
  return sim_.SendEvent(0x04, p);
}

bool L2capPeer::WaitLinkUp(ms timeout) {
  return WaitFor(timeout, [this] { return link_up_; });
}

// A half-received packet is thrown away, so its bytes cannot be joined to traffic of a later
// connection.
bool L2capPeer::DropLink(uint8_t reason) {
  {
    std::lock_guard<std::mutex> l(mu_);
    link_up_ = false;
    partial_.clear();
  }
  Bytes p;
  PutU8(p, 0);
  PutU16(p, handle_);
  PutU8(p, reason);
  return sim_.SendEvent(0x05, p);
}

// Joins fragments until the length in the L2CAP header is reached: a payload of 10 bytes is
// complete at 14. Boundary flag 1 continues a packet and is dropped when none is under way; any
// other flag starts a new one and discards an unfinished one.
void L2capPeer::OnAcl(const HciPacket &pkt) {
  if (pkt.handle() != handle_)
    return;
  // Skips the ACL header of four bytes, two for handle and flags and two for the length.
  const size_t n = pkt.bytes.size() > 4 ? pkt.bytes.size() - 4 : 0;
  const uint8_t *data = pkt.bytes.data() + 4;
  L2capPdu pdu;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (pkt.pb_flags() == 1) {
      if (partial_.empty())
        return;
      partial_.insert(partial_.end(), data, data + n);
    } else {
      partial_.assign(data, data + n);
    }
    if (partial_.size() < 4)
      return;
    uint16_t len = Get16(partial_, 0);
    if (partial_.size() < size_t(len) + 4)
      return;
    pdu.cid = Get16(partial_, 2);
    pdu.payload.assign(partial_.begin() + 4, partial_.begin() + 4 + len);
    pdu.handle = handle_;
    partial_.clear();
  }
  // Called after mu_ is released, because OnPdu locks it again.
  OnPdu(std::move(pdu));
}

L2capPeer::Channel *L2capPeer::FindByRemote(uint16_t remote_cid) {
  for (auto &[cid, ch] : chans_)
    if (ch.remote_cid == remote_cid && !ch.closed)
      return &ch;
  return nullptr;
}

void L2capPeer::SendLocked(uint16_t cid, const Bytes &payload) {
  /* Called with mu_ held: sending goes straight to the socket and takes no peer state. The
   * fragments of the packet leave in one write, as a controller's fragments follow each other
   * on its line. */
  Bytes line;
  AppendAclLocked(line, cid, payload);
  sim_.SendRaw(line);
}

// Cuts one L2CAP frame into ACL packets of at most frag_size_ bytes: with a size of 27, a frame of
// 60 bytes becomes 27, 27 and 6. The loop needs frag_size_ above zero to move forward. Appending
// to line lets SendSdus put many frames into one write.
void L2capPeer::AppendAclLocked(Bytes &line, uint16_t cid, const Bytes &payload) {
  Bytes frame = L2capFrame(cid, payload);
  // Five bytes of header go before each fragment: the packet type, the handle with flags, and the
  // length.
  line.reserve(line.size() + frame.size() +
               5 * (frame.size() / std::max<size_t>(frag_size_, 1) + 1));
  size_t pos = 0;
  bool first = true;
  do {
    size_t n = std::min<size_t>(frag_size_, frame.size() - pos);
    PutU8(line, kH4Acl);
    // The boundary flag sits above the 12 handle bits: handle 0x0040 gives 0x2040 for the first
    // fragment and 0x1040 for the others.
    PutU16(line, uint16_t((handle_ & 0x0FFF) | (first ? 2 : 1) << 12));
    PutU16(line, uint16_t(n));
    line.insert(line.end(), frame.begin() + long(pos), frame.begin() + long(pos + n));
    pos += n;
    first = false;
  } while (pos < frame.size());
}

// An MTU of zero leaves that option out. The retransmission and FCS options are sent for framed
// modes alone, and the window and transmit limit are non-zero only in mode 3, which acknowledges
// frames.
void L2capPeer::SendOurConfig(Channel &ch) {
  CfgOptions o;
  if (our_mtu_ != 0)
    o.mtu = our_mtu_;
  if (ch.framed()) {
    FcrOption f;
    f.mode = ch.mode.mode;
    f.tx_win = ch.mode.mode == 3 ? ch.mode.tx_win : 0;
    f.max_transmit = ch.mode.mode == 3 ? ch.mode.max_transmit : 0;
    f.mps = ch.mode.mps;
    o.fcr = f;
    o.fcs = ch.mode.fcs;
  }
  Bytes d = Le16(ch.remote_cid);
  PutU16(d, 0);
  PutBytes(d, EncodeCfg(o));
  SendLocked(1, SigCommand(kSigConfigReq, NextIdLocked(), d));
}

void L2capPeer::SetSduHook(SduHook hook) {
  std::lock_guard<std::mutex> l(mu_);
  sdu_hook_ = std::move(hook);
}

// Works in three steps: record and sort the PDU under mu_, hand a basic-mode SDU to the hook, then
// answer signalling commands. The hook runs without mu_ so that it can send through this peer;
// when it returns true the SDU is taken and does not reach WaitSdu.
void L2capPeer::OnPdu(L2capPdu pdu) {
  std::vector<SigCmd> cmds;
  SduHook hook;
  uint16_t psm = 0;
  bool basic = false; /* an SDU of a basic-mode channel, not yet queued */
  {
    std::lock_guard<std::mutex> l(mu_);
    // Signalling and other fixed channels, below 0x40, are recorded regardless; data channels only
    // when record_pdus_ is set, so WaitPdu depends on it for them.
    if (record_pdus_ || pdu.cid < 0x40)
      pdus_.push_back(pdu);
    if (pdu.cid == 1) {
      cmds = ParseSig(pdu.payload);
      for (auto &c : cmds)
        sigs_.push_back(c);
    } else if (pdu.cid >= 0x40) {
      auto it = chans_.find(pdu.cid);
      if (it != chans_.end()) {
        if (it->second.framed()) {
          OnFrame(it->second, pdu.payload);
        } else {
          basic = true;
          hook = sdu_hook_;
          psm = it->second.psm;
        }
      }
    }
  }
  if (basic && (!hook || !hook(pdu.cid, psm, pdu.payload))) {
    std::lock_guard<std::mutex> l(mu_);
    // Looked up afresh, since mu_ was released for the hook and the earlier iterator may no longer
    // hold.
    auto it = chans_.find(pdu.cid);
    if (it != chans_.end())
      it->second.rx.push_back(std::move(pdu.payload));
  }
  for (auto &c : cmds)
    OnSig(c);
  // Comes last, so one wake covers recorded commands, queued SDUs, acknowledgements and the
  // channel changes made by OnSig.
  cv_.notify_all();
}

// Answers one command and moves its channel along: connection, our configuration, theirs, and
// closing. With auto_config_ off, the configuration requests are neither sent nor answered here,
// which leaves them to the test.
void L2capPeer::OnSig(const SigCmd &c) {
  std::lock_guard<std::mutex> l(mu_);
  switch (c.code) {
    case kSigInfoReq: {
      if (!answer_info_)
        break;
      uint16_t type = c.u16(0);
      Bytes d = Le16(type);
      // Type 2 asks for the extended features, type 3 for the fixed channels and type 1 for the
      // connectionless MTU; any other type is answered with result 1, not supported.
      if (type == 2) {
        PutU16(d, 0);
        PutU32(d, ext_features_);
      } else if (type == 3) {
        PutU16(d, 0);
        PutU8(d, fixed_channels_);
        for (int i = 0; i < 7; i++)
          PutU8(d, 0);
      } else if (type == 1) {
        PutU16(d, 0);
        PutU16(d, 672);
      } else {
        PutU16(d, 1);
      }
      SendLocked(1, SigCommand(kSigInfoRsp, c.id, d));
      break;
    }
    case kSigEchoReq:
      SendLocked(1, SigCommand(kSigEchoRsp, c.id, {}));
      break;
    case kSigConnReq: {
      uint16_t psm = c.u16(0), scid = c.u16(2);
      // A PSM that is neither listened on nor refused gets no answer at all, so a test can reply
      // itself or let the request time out.
      if (!listen_.count(psm)) {
        if (refuse_.count(psm)) {
          Bytes d = Le16(0);
          PutU16(d, scid);
          PutU16(d, 0x0002); /* PSM not supported */
          PutU16(d, 0);
          SendLocked(1, SigCommand(kSigConnRsp, c.id, d));
        }
        break;
      }
      Channel ch;
      ch.psm = psm;
      ch.cid = next_cid_++;
      ch.remote_cid = scid;
      ch.connected = true;
      ch.mode = ModeOf(psm);
      Bytes d = Le16(ch.cid);
      PutU16(d, scid);
      PutU16(d, 0);
      PutU16(d, 0);
      // Goes out before our configuration request, because the daemon learns our channel id from
      // it.
      SendLocked(1, SigCommand(kSigConnRsp, c.id, d));
      chans_[ch.cid] = ch;
      if (auto_config_)
        SendOurConfig(chans_[ch.cid]);
      break;
    }
    case kSigConnRsp: {
      uint16_t dcid = c.u16(0), scid = c.u16(2), result = c.u16(4);
      auto it = chans_.find(scid);
      if (it == chans_.end())
        break;
      // Result 1 means pending: the channel is left as it is until a further response. Any other
      // failure closes it, which also ends a WaitOpen.
      if (result == 0) {
        it->second.remote_cid = dcid;
        it->second.connected = true;
        if (auto_config_)
          SendOurConfig(it->second);
      } else if (result != 1) {
        it->second.closed = true;
      }
      break;
    }
    case kSigConfigReq: {
      uint16_t dcid = c.u16(0);
      auto it = chans_.find(dcid);
      if (it == chans_.end() || !auto_config_)
        break;
      // Skips the channel id and the flags, four bytes; std::min keeps the start inside data that
      // is shorter.
      CfgOptions o =
          DecodeCfg(Bytes(c.data.begin() + std::min<size_t>(4, c.data.size()), c.data.end()));
      if (o.mtu)
        it->second.their_mtu = *o.mtu;
      CfgOptions answer;
      if (o.fcr) {
        // These two values later limit SendSdu: the size of a segment and the number of frames it
        // may have unacknowledged.
        it->second.their_mps = o.fcr->mps;
        it->second.their_tx_win = o.fcr->tx_win;
        /* The answer carries the retransmission option with the time-outs we use. */
        FcrOption f = *o.fcr;
        f.rtrans_tout = o.fcr->mode == 3 ? 2000 : 0;
        f.mon_tout = o.fcr->mode == 3 ? 12000 : 0;
        answer.fcr = f;
      }
      if (o.fcs)
        it->second.their_fcs = *o.fcs;
      Bytes d = Le16(it->second.remote_cid);
      PutU16(d, 0); /* flags */
      PutU16(d, 0); /* success */
      PutBytes(d, EncodeCfg(answer));
      SendLocked(1, SigCommand(kSigConfigRsp, c.id, d));
      it->second.their_cfg_done = true;
      break;
    }
    case kSigConfigRsp: {
      uint16_t scid = c.u16(0), result = c.u16(4);
      auto it = chans_.find(scid);
      // Only a success completes our side; after a rejection the channel stays unconfigured until
      // a later request succeeds.
      if (it != chans_.end() && result == 0)
        it->second.our_cfg_done = true;
      break;
    }
    case kSigDiscReq: {
      uint16_t dcid = c.u16(0), scid = c.u16(2);
      auto it = chans_.find(dcid);
      Bytes d = Le16(dcid);
      PutU16(d, scid);
      // Sent even for a channel id not in the table. A known channel is marked closed but kept, so
      // WaitSdu can still return SDUs queued on it.
      SendLocked(1, SigCommand(kSigDiscRsp, c.id, d));
      if (it != chans_.end())
        it->second.closed = true;
      break;
    }
    case kSigDiscRsp: {
      // The response repeats the ids of the request we sent, where our own channel was the source.
      uint16_t scid = c.u16(2);
      auto it = chans_.find(scid);
      if (it != chans_.end())
        it->second.closed = true;
      break;
    }
    default:
      break;
  }
}

bool L2capPeer::SendPdu(uint16_t cid, const Bytes &payload) {
  std::lock_guard<std::mutex> l(mu_);
  SendLocked(cid, payload);
  return true;
}

// Sends the bytes as one start fragment, header included and unchecked, so a test can send
// malformed or partial packets.
bool L2capPeer::SendRawAcl(const Bytes &l2cap_bytes) {
  return sim_.SendAcl(handle_, 2, l2cap_bytes);
}

// Identifier 0 is not valid in signalling, so the counter goes from 255 to 1.
uint8_t L2capPeer::NextIdLocked() {
  if (++next_id_ == 0)
    ++next_id_;
  return next_id_;
}

uint8_t L2capPeer::NextId() {
  std::lock_guard<std::mutex> l(mu_);
  return NextIdLocked();
}

bool L2capPeer::SendSig(uint8_t code, uint8_t id, const Bytes &data) {
  return SendPdu(1, SigCommand(code, id, data));
}

// Each code has its own cursor into sigs_, so a command is returned once per code, even if it came
// before the call. Code 0 matches any command and has a separate cursor: a command returned for
// its own code can be returned once more for 0.
std::optional<SigCmd> L2capPeer::WaitSig(uint8_t code, ms timeout) {
  std::optional<SigCmd> out;
  WaitFor(timeout, [&] {
    size_t &cur = sig_cursor_[code];
    while (cur < sigs_.size()) {
      const SigCmd &c = sigs_[cur++];
      if (code == 0 || c.code == code) {
        out = c;
        return true;
      }
    }
    return false;
  });
  return out;
}

// A command that does arrive is used up: a later WaitSig for the same code will not return it.
bool L2capPeer::NoSig(uint8_t code, ms quiet) {
  return !WaitSig(code, quiet).has_value();
}

// Uses a cursor per channel id in the same way as WaitSig, so PDUs already recorded are returned
// at once, in order.
std::optional<L2capPdu> L2capPeer::WaitPdu(uint16_t cid, ms timeout) {
  std::optional<L2capPdu> out;
  WaitFor(timeout, [&] {
    size_t &cur = pdu_cursor_[cid];
    while (cur < pdus_.size()) {
      const L2capPdu &p = pdus_[cur++];
      if (p.cid == cid) {
        out = p;
        return true;
      }
    }
    return false;
  });
  return out;
}

std::vector<L2capPdu> L2capPeer::Pdus() const {
  std::lock_guard<std::mutex> l(mu_);
  return pdus_;
}

std::optional<uint16_t> L2capPeer::Open(uint16_t psm, ms timeout) {
  uint16_t cid;
  {
    // The channel is entered in the table and the request sent under one lock, so even an
    // immediate response finds the channel.
    std::lock_guard<std::mutex> l(mu_);
    Channel ch;
    ch.psm = psm;
    ch.cid = next_cid_++;
    ch.outgoing = true;
    ch.mode = ModeOf(psm);
    cid = ch.cid;
    chans_[cid] = ch;
    Bytes d = Le16(psm);
    PutU16(d, cid);
    SendLocked(1, SigCommand(kSigConnReq, NextIdLocked(), d));
  }
  if (!WaitOpen(cid, timeout))
    return std::nullopt;
  return cid;
}

// Tries again 50 ms after a refusal, with a new channel and id each time, until the total timeout
// has passed.
std::optional<uint16_t> L2capPeer::OpenOnceListening(uint16_t psm, ms timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<ms>(end - std::chrono::steady_clock::now());
    if (left <= ms(0))
      return std::nullopt;
    /* Open returns early only on a refusal; a wait that runs out ends the whole wait. */
    if (auto cid = Open(psm, left))
      return cid;
    std::this_thread::sleep_for(ms(50));
  }
}

// skip lets a test wait for a further channel on the same PSM. With even_if_closed, a channel that
// opened and closed before the call counts too.
std::optional<uint16_t> L2capPeer::WaitIncoming(uint16_t psm, ms timeout,
                                                const std::set<uint16_t> &skip,
                                                bool even_if_closed) {
  std::optional<uint16_t> out;
  WaitFor(timeout, [&] {
    for (auto &[cid, ch] : chans_)
      if (ch.psm == psm && !ch.outgoing && (even_if_closed ? ch.was_open() : ch.open()) &&
          !skip.count(cid)) {
        out = cid;
        return true;
      }
    return false;
  });
  return out;
}

// A closed channel ends the wait early, so the state is read again to tell success from refusal.
// channel() locks mu_ itself and is therefore called outside the predicate.
bool L2capPeer::WaitOpen(uint16_t cid, ms timeout) {
  return WaitFor(timeout,
                 [&] {
                   auto it = chans_.find(cid);
                   return it != chans_.end() && (it->second.open() || it->second.closed);
                 }) &&
         channel(cid)->open();
}

// In basic mode all SDUs leave in a single write. Framed channels go through SendSdu one by one,
// after the lock is released, since it takes mu_ itself and may wait for the window. An empty list
// succeeds on an open channel.
bool L2capPeer::SendSdus(uint16_t cid, const std::vector<Bytes> &sdus) {
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = chans_.find(cid);
    if (it == chans_.end() || it->second.closed)
      return false;
    if (!it->second.framed()) {
      Bytes line;
      for (const Bytes &sdu : sdus)
        AppendAclLocked(line, it->second.remote_cid, sdu);
      return line.empty() || sim_.SendRaw(line);
    }
  }
  for (const Bytes &sdu : sdus)
    if (!SendSdu(cid, sdu))
      return false;
  return true;
}

bool L2capPeer::SendSdu(uint16_t cid, const Bytes &sdu) {
  std::unique_lock<std::mutex> l(mu_);
  auto it = chans_.find(cid);
  if (it == chans_.end() || it->second.closed)
    return false;
  Channel &ch = it->second;
  if (!ch.framed()) {
    SendLocked(ch.remote_cid, sdu);
    return true;
  }
  /* Segments no longer than the daemon's MPS: a start segment carries the SDU length. */
  size_t mps = ch.their_mps != 0 ? ch.their_mps : 1000;
  std::vector<std::pair<uint8_t, Bytes>> segs;
  if (sdu.size() <= mps) {
    segs.push_back({0, sdu});
  } else {
    // The two length bytes count against the MPS: with an MPS of 100, an SDU of 250 bytes is cut
    // into 98, 100 and 52 bytes of data.
    size_t pos = std::min(mps - 2, sdu.size());
    Bytes first = Le16(uint16_t(sdu.size()));
    first.insert(first.end(), sdu.begin(), sdu.begin() + pos);
    segs.push_back({1, first});
    while (sdu.size() - pos > mps) {
      segs.push_back({3, Bytes(sdu.begin() + pos, sdu.begin() + pos + mps)});
      pos += mps;
    }
    segs.push_back({2, Bytes(sdu.begin() + pos, sdu.end())});
  }
  for (auto &[sar, info] : segs) {
    // Mode 3 waits for room in the daemon's window; the wait releases mu_, so acknowledgements can
    // come in. Sequence numbers wrap at 64: next 2 with oldest unacknowledged 62 counts as 4 in
    // flight. After 5 s without room the call fails, and segments already sent are not taken back.
    if (ch.mode.mode == 3 &&
        !cv_.wait_for(l, ms(5000), [&] {
          return ch.closed || uint8_t((ch.next_tx_seq - ch.ack_seq) & 0x3F) < ch.their_tx_win;
        }))
      return false;
    if (ch.closed)
      return false;
    // Bit 0 stays clear for an I-frame, the sequence number starts at bit 1 and the segment kind
    // at bit 14: number 5 as a start segment gives 0x400A.
    uint16_t ctrl = uint16_t(ch.next_tx_seq << 1 | sar << 14);
    if (ch.mode.mode == 3)
      ctrl |= uint16_t(ch.next_rx_seq << 8);
    Bytes body = Le16(ctrl);
    PutBytes(body, info);
    // Kept without the FCS, as SendFrameLocked adds it at each sending, repeats included.
    if (ch.mode.mode == 3)
      ch.unacked[ch.next_tx_seq] = body;
    ch.next_tx_seq = (ch.next_tx_seq + 1) & 0x3F;
    ch.i_frames_tx++;
    SendFrameLocked(ch, body);
  }
  return true;
}

// The FCS covers the L2CAP header too, and the length there must already include the two FCS
// bytes: a body of 10 bytes is checked with length 12, the value SendLocked then writes.
void L2capPeer::SendFrameLocked(Channel &ch, const Bytes &body) {
  Bytes payload = body;
  if (ch.fcs_on()) {
    Bytes covered = L2capFrame(ch.remote_cid, body);
    covered[0] = uint8_t(body.size() + 2); /* the length counts the FCS */
    covered[1] = uint8_t((body.size() + 2) >> 8);
    PutU16(payload, L2capFcs(covered));
  }
  SendLocked(ch.remote_cid, payload);
}

// Bit 0 marks an S-frame, the type starts at bit 2 and the next expected number at bit 8: type 0
// with 3 expected gives 0x0301, type 1 gives 0x0305.
void L2capPeer::SendSFrameLocked(Channel &ch, uint8_t type, bool poll, bool final_bit) {
  uint16_t ctrl = uint16_t(1 | type << 2 | (poll ? 0x10 : 0) | (final_bit ? 0x80 : 0) |
                           ch.next_rx_seq << 8);
  SendFrameLocked(ch, Le16(ctrl));
}

// req_seq names the next frame the daemon expects, so it confirms all before it: with 3 as the
// oldest, 6 frees 3, 4 and 5. The loop stops at a number not outstanding, so a wrong req_seq
// cannot make it run on.
void L2capPeer::AckLocked(Channel &ch, uint8_t req_seq) {
  while (ch.ack_seq != req_seq && ch.unacked.count(ch.ack_seq)) {
    ch.unacked.erase(ch.ack_seq);
    ch.ack_seq = (ch.ack_seq + 1) & 0x3F;
  }
}

// Runs with mu_ held by OnPdu. A frame is checked for its FCS, then handled as supervisory or as
// data, and complete SDUs end up in ch.rx.
void L2capPeer::OnFrame(Channel &ch, const Bytes &payload) {
  Bytes p = payload;
  if (ch.fcs_on()) {
    // The shortest valid frame has two control bytes and two FCS bytes.
    if (p.size() < 4) {
      ch.fcs_errors++;
      return;
    }
    uint16_t got = uint16_t(p[p.size() - 2] | p[p.size() - 1] << 8);
    // Rebuilt with the FCS still in p, so the length field matches what the sender covered; the
    // FCS itself is then cut off.
    Bytes covered = L2capFrame(ch.cid, p);
    covered.resize(covered.size() - 2);
    if (L2capFcs(covered) != got) {
      ch.fcs_errors++;
      return;
    }
    p.resize(p.size() - 2);
  } else if (p.size() < 2) {
    return;
  }
  uint16_t ctrl = uint16_t(p[0] | p[1] << 8);
  uint8_t req_seq = (ctrl >> 8) & 0x3F;
  bool ertm = ch.mode.mode == 3;
  if (ctrl & 1) { /* S-frame */
    ch.s_frames_rx++;
    if (!ertm)
      return;
    AckLocked(ch, req_seq);
    uint8_t type = (ctrl >> 2) & 3;
    if (type == 1) { /* REJ: everything from ReqSeq again */
      for (uint8_t seq = req_seq; seq != ch.next_tx_seq; seq = (seq + 1) & 0x3F)
        if (ch.unacked.count(seq))
          SendFrameLocked(ch, ch.unacked[seq]);
    } else if (type == 3 && ch.unacked.count(req_seq)) { /* SREJ: that one frame */
      SendFrameLocked(ch, ch.unacked[req_seq]);
    }
    // A poll must be answered with the final bit set, whatever the frame's type.
    if (ctrl & 0x10)
      SendSFrameLocked(ch, 0, false, true);
    return;
  }
  ch.i_frames_rx++;
  uint8_t tx_seq = (ctrl >> 1) & 0x3F;
  uint8_t sar = ctrl >> 14;
  if (ertm) {
    AckLocked(ch, req_seq);
    // Mode 3 drops a frame out of order and asks once for the missing one; rej_sent holds back
    // further requests until the expected frame arrives.
    if (tx_seq != ch.next_rx_seq) {
      if (!ch.rej_sent)
        SendSFrameLocked(ch, 1, false, false);
      ch.rej_sent = true;
      return;
    }
    ch.rej_sent = false;
  } else if (tx_seq != ch.next_rx_seq) {
    ch.sar.clear(); /* frames were lost: the SDU under way is incomplete */
  }
  // In streaming mode this also steps over a gap: after a jump from 4 to 7, number 8 is expected
  // next.
  ch.next_rx_seq = (tx_seq + 1) & 0x3F;
  Bytes info(p.begin() + 2, p.end());
  if (sar != 0)
    ch.segments_rx++;
  // Kinds are 0 for a whole SDU, 1 for its start, 3 for a middle part and 2 for its end.
  switch (sar) {
    case 0:
      ch.rx.push_back(info);
      ch.sar.clear();
      break;
    case 1:
      if (info.size() >= 2) {
        ch.sar_len = Get16(info, 0);
        ch.sar.assign(info.begin() + 2, info.end());
      }
      break;
    case 3:
      PutBytes(ch.sar, info);
      break;
    case 2:
      PutBytes(ch.sar, info);
      // An SDU whose joined size differs from the length announced in its start segment is
      // dropped.
      if (ch.sar.size() == ch.sar_len)
        ch.rx.push_back(ch.sar);
      ch.sar.clear();
      break;
  }
  // Each accepted data frame is acknowledged at once, which keeps the daemon's window open.
  if (ertm)
    SendSFrameLocked(ch, 0, false, false);
}

// Does not look at the closed flag, so SDUs received before a disconnection can still be read.
std::optional<Bytes> L2capPeer::WaitSdu(uint16_t cid, ms timeout) {
  std::optional<Bytes> out;
  WaitFor(timeout, [&] {
    auto it = chans_.find(cid);
    if (it == chans_.end() || it->second.rx.empty())
      return false;
    out = std::move(it->second.rx.front());
    it->second.rx.pop_front();
    return true;
  });
  return out;
}

// Also succeeds when the daemon closes the channel on its own meanwhile. An unknown channel gives
// false here, whereas WaitClosed counts it as closed.
bool L2capPeer::Close(uint16_t cid, ms timeout) {
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = chans_.find(cid);
    if (it == chans_.end())
      return false;
    Bytes d = Le16(it->second.remote_cid);
    PutU16(d, cid);
    SendLocked(1, SigCommand(kSigDiscReq, NextIdLocked(), d));
  }
  return WaitClosed(cid, timeout);
}

bool L2capPeer::WaitClosed(uint16_t cid, ms timeout) {
  return WaitFor(timeout, [&] {
    auto it = chans_.find(cid);
    return it == chans_.end() || it->second.closed;
  });
}

// Returns a copy taken under the lock, queues included; changes after the call do not show in it.
std::optional<L2capPeer::Channel> L2capPeer::channel(uint16_t cid) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = chans_.find(cid);
  if (it == chans_.end())
    return std::nullopt;
  return it->second;
}

}  // namespace zivo::test
