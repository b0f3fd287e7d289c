/*
 * Plays the remote end of an RFCOMM session by turning received SDUs into replies and link state.
 * Pump feeds each waiting SDU to OnFrame, which answers the daemon, updates credits and flags, and
 * keeps the frame in seen_. Connect, Disconnect and Accept send or await a step, then loop through
 * WaitUntil and Pump until the matching frame or flag appears. Outgoing bytes collect in
 * tx_pending_ and leave only from Pump, so nothing moves unless a caller pumps. The state has no
 * lock, so one thread must drive it.
 */
#include "rfcomm_session.h"

#include <algorithm>

namespace zivo::test {

using Clock = std::chrono::steady_clock;

/* V.24 signals the peer announces: ready to communicate, ready to receive, data valid. */
static constexpr uint8_t kSignals = 0x8C;
/* Credits the peer gives the daemon at a time. */
static constexpr int kRxCredits = 7;

void RfcommSession::OnFrame(const Bytes &bytes) {
  rfcpeer::Frame f = rfcpeer::Parse(bytes, true);
  // An invalid frame is dropped before seen_, so no wait can match it.
  if (!f.valid)
    return;
  if (f.dlci == 0 && f.type == rfcpeer::kUih) {
    rfcpeer::MxMsg m = rfcpeer::ParseMx(f.info);
    // Only commands are answered here. Responses fall through to seen_, where Connect looks for
    // them.
    if (m.valid && m.cr) {
      switch (m.type) {
        case rfcpeer::kMxMsc:
        case rfcpeer::kMxTest:
        case rfcpeer::kMxFcOn:
        case rfcpeer::kMxFcOff:
        case rfcpeer::kMxRls:
          l2_.SendSdu(cid_, rfc_.Mx(m.type, false, m.value));
          break;
        case rfcpeer::kMxRpn:
          l2_.SendSdu(cid_, rfc_.Mx(m.type, false, m.value));
          break;
        case rfcpeer::kMxPn:
          // The size is little-endian: bytes 00 01 mean 256. As responder we adopt the daemon's
          // size and its initial credits, and our own count starts at the 7 we grant in the reply.
          if (!rfc_.initiator() && m.value.size() >= 8 && m.value[1] == 0xF0) {
            /* The daemon opens a data link to us: credit flow with our credits. */
            mtu_ = static_cast<uint16_t>(m.value[4] | m.value[5] << 8);
            tx_credits_ = m.value[7];
            rx_credits_left_ = kRxCredits;
            l2_.SendSdu(cid_, rfc_.Pn(m.value[0], false, mtu_, 0xE0, kRxCredits));
          } else {
            l2_.SendSdu(cid_, rfc_.Mx(m.type, false, m.value));
          }
          break;
        default:
          // Or-ing 3 sets the two lowest bits of the type, the extension and command bits, as the
          // refused command carried them.
          l2_.SendSdu(cid_, rfc_.Mx(rfcpeer::kMxNsc, false, {static_cast<uint8_t>(m.type | 3)}));
          break;
      }
    }
  } else if (f.dlci == dlci_ && dlci_ != 0 && f.type == rfcpeer::kUih) {
    if (f.credit >= 0)
      tx_credits_ += f.credit;
    if (!f.info.empty()) {
      rx_.append(f.info.begin(), f.info.end());
      max_rx_info_ = std::max(max_rx_info_, f.info.size());
      // Only a frame with data costs the daemon a credit; a bare credit frame is free.
      --rx_credits_left_;
      GrantCredits();
    }
  } else if (f.type == (rfcpeer::kSabm & 0xEF) && !rfc_.initiator()) {
    l2_.SendSdu(cid_, rfc_.Ua(f.dlci));
    if (f.dlci == 0) {
      mux_up_ = true;
    } else {
      dlci_ = f.dlci;
      dlc_open_ = true;
      l2_.SendSdu(cid_, rfc_.Msc(dlci_, true, kSignals));
    }
  } else if (f.type == (rfcpeer::kDisc & 0xEF)) {
    l2_.SendSdu(cid_, rfc_.Ua(f.dlci));
    if (f.dlci == 0)
      mux_up_ = false;
    // Closing DLCI 0 ends the multiplexer and therefore the data link on it too.
    if (f.dlci == dlci_ || f.dlci == 0) {
      dlc_open_ = false;
      closed_by_daemon_ = true;
    }
  } else if (f.dlci == dlci_ && (f.type == (rfcpeer::kDm & 0xEF))) {
    dlc_open_ = false;
    closed_by_daemon_ = true;
  }
  seen_.push_back(f);
  // Bounds the history: the 257th frame pushes out the 128 oldest and leaves 129.
  if (seen_.size() > 256)
    seen_.erase(seen_.begin(), seen_.begin() + 128);
}

void RfcommSession::GrantCredits() {
  // Tops up only below 3 credits (7 / 2), so grants come in batches: with 2 left it gives 5, back
  // to 7.
  if (withhold_ || !dlc_open_ || rx_credits_left_ >= kRxCredits / 2)
    return;
  int give = kRxCredits - rx_credits_left_;
  l2_.SendSdu(cid_, rfc_.Uih(dlci_, {}, give));
  rx_credits_left_ += give;
}

void RfcommSession::Pump(ms wait) {
  // Only the first read may block; the rest drain what is already queued.
  auto sdu = l2_.WaitSdu(cid_, wait);
  while (sdu) {
    OnFrame(*sdu);
    sdu = l2_.WaitSdu(cid_, ms(0));
  }
  if (other_)
    other_();
  // Repeated here so that credits withheld earlier go out even when no new data arrives.
  GrantCredits();
  /* Frames that waited for credits, in one write. */
  std::vector<Bytes> frames;
  size_t pos = 0;
  // Each frame costs one credit. With 600 bytes pending, a size of 256 and 2 credits, two full
  // frames leave and 88 bytes stay queued.
  while (pos < tx_pending_.size() && tx_credits_ > 0 && dlc_open_) {
    size_t n = std::min<size_t>(mtu_, tx_pending_.size() - pos);
    frames.push_back(
        rfc_.Uih(dlci_, Bytes(tx_pending_.begin() + long(pos), tx_pending_.begin() + long(pos + n))));
    pos += n;
    tx_credits_--;
  }
  tx_pending_.erase(0, pos);
  if (!frames.empty())
    l2_.SendSdus(cid_, frames);
}

bool RfcommSession::WaitUntil(const std::function<bool()> &pred, ms timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // The predicate is tested before the deadline, so a zero timeout still gets one check.
    if (pred())
      return true;
    if (Clock::now() >= deadline)
      return false;
    Pump(ms(20));
  }
}

bool RfcommSession::WaitFrame(const std::function<bool(const rfcpeer::Frame &)> &pred,
                              ms timeout) {
  return WaitUntil(
      [&] {
        // Frames that do not match stay and are tested again each round, so a predicate may have
        // side effects only when it returns true. The match is removed and cannot satisfy a later
        // wait.
        auto it = std::find_if(seen_.begin(), seen_.end(), pred);
        if (it == seen_.end())
          return false;
        seen_.erase(it);
        return true;
      },
      timeout);
}

bool RfcommSession::Connect(uint8_t scn, ms timeout) {
  std::optional<L2capPeer::Channel> ch = cid_ != 0 ? l2_.channel(cid_) : std::nullopt;
  // The multiplexer is reused only if we started it and its channel is still open; otherwise a
  // fresh channel and peer are set up.
  if (!mux_up_ || !rfc_.initiator() || !ch || !ch->open()) {
    auto cid = l2_.Open(3, timeout);
    if (!cid)
      return false;
    cid_ = *cid;
    rfc_ = rfcpeer::Peer(true);
    l2_.SendSdu(cid_, rfc_.Sabm(0));
    if (!WaitFrame(
            [](const rfcpeer::Frame &f) { return f.dlci == 0 && f.type == (rfcpeer::kUa & 0xEF); },
            timeout))
      return false;
    mux_up_ = true;
  }
  closed_by_daemon_ = false;
  tx_pending_.clear();
  // The server channel sits above the direction bit, which is 0 here: channel 5 becomes DLCI 10.
  dlci_ = static_cast<uint8_t>(scn << 1);
  l2_.SendSdu(cid_, rfc_.Pn(dlci_, true, pn_mtu_, 0xF0, kRxCredits));
  rx_credits_left_ = kRxCredits;
  bool pn = WaitFrame(
      [&](const rfcpeer::Frame &f) {
        if (f.dlci != 0 || f.type != rfcpeer::kUih)
          return false;
        rfcpeer::MxMsg m = rfcpeer::ParseMx(f.info);
        if (!m.valid || m.cr || m.type != rfcpeer::kMxPn || m.value.size() < 8)
          return false;
        mtu_ = static_cast<uint16_t>(m.value[4] | m.value[5] << 8);
        // Without 0xE0 in the answer there are no initial credits, and sending waits for a credit
        // frame.
        tx_credits_ = (m.value[1] == 0xE0) ? m.value[7] : 0;
        return true;
      },
      timeout);
  if (!pn)
    return false;
  l2_.SendSdu(cid_, rfc_.Sabm(dlci_));
  if (!WaitFrame(
          [&](const rfcpeer::Frame &f) { return f.dlci == dlci_ && f.type == (rfcpeer::kUa & 0xEF); },
          timeout))
    return false;
  dlc_open_ = true;
  l2_.SendSdu(cid_, rfc_.Msc(dlci_, true, kSignals));
  return WaitFrame(
      [](const rfcpeer::Frame &f) {
        if (f.dlci != 0 || f.type != rfcpeer::kUih)
          return false;
        rfcpeer::MxMsg m = rfcpeer::ParseMx(f.info);
        return m.valid && !m.cr && m.type == rfcpeer::kMxMsc;
      },
      timeout);
}

bool RfcommSession::Send(const std::string &data) {
  if (!dlc_open_)
    return false;
  // True means queued, not sent; what credits do not cover goes out in later pumps.
  tx_pending_ += data;
  Pump(ms(0));
  return true;
}

bool RfcommSession::Disconnect(ms timeout) {
  if (!dlc_open_)
    return true;
  l2_.SendSdu(cid_, rfc_.Disc(dlci_));
  bool ok = WaitFrame(
      [&](const rfcpeer::Frame &f) {
        return f.dlci == dlci_ &&
               (f.type == (rfcpeer::kUa & 0xEF) || f.type == (rfcpeer::kDm & 0xEF));
      },
      timeout);
  // Marked closed even on a timeout. The multiplexer stays up for the next Connect.
  dlc_open_ = false;
  return ok;
}

bool RfcommSession::Accept(ms timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // Pump does not run in this loop, so the hook is called here to keep other channels served.
    if (other_)
      other_();
    auto cid = l2_.WaitIncoming(3, ms(20));
    if (cid) {
      cid_ = *cid;
      break;
    }
    if (Clock::now() >= deadline)
      return false;
  }
  rfc_ = rfcpeer::Peer(false);
  // The handshake gets what is left of the same timeout, never a negative time.
  auto left = std::chrono::duration_cast<ms>(deadline - Clock::now());
  return WaitUntil([&] { return dlc_open_; }, left.count() > 0 ? left : ms(0));
}

}  // namespace zivo::test
