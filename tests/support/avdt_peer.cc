/*
 * Plays the remote end of AVDTP toward the daemon, both as a caller driven step by step and as an
 * automatic responder. Peer sends commands and queues the messages its Reassembler completes, so a
 * test can wait for them in another order than they arrive. Sink and Phone install an SDU hook
 * that answers SDP requests and single-packet AVDTP commands and records them under a mutex, where
 * the test's threads wait for them. The hook returns false for what it leaves to a Peer on the
 * same channel.
 */
#include "avdt_peer.h"

#include <algorithm>

#include "sdp_peer.h"

namespace zivo::test::avdt {

namespace {
enum PacketType : uint8_t { kPktSingle = 0, kPktStart = 1, kPktContinue = 2, kPktEnd = 3 };

// Label 5, a start packet and type kAccept give 0x50 | 0x04 | 0x02 = 0x56. Labels above 15 lose
// their upper bits.
uint8_t Header(uint8_t label, uint8_t pkt, uint8_t type) {
  return uint8_t(label << 4 | pkt << 2 | type);
}
}  // namespace

// The signal travels in the single or start packet only; later packets have just the header byte,
// which leaves them mtu - 1 bytes of parameters. The MTU must be at least 3, the size of the start
// header.
std::vector<Bytes> Packets(const Msg &m, size_t mtu) {
  std::vector<Bytes> out;
  if (m.params.size() + 2 <= mtu) {
    Bytes p = {Header(m.label, kPktSingle, m.type), uint8_t(m.sig & 0x3F)};
    p.insert(p.end(), m.params.begin(), m.params.end());
    out.push_back(p);
    return out;
  }
  size_t first = mtu - 3, rest = m.params.size() - first;
  // Rounds up: 100 parameter bytes at MTU 48 leave 55 after the first 45, and (55 + 46) / 47 gives
  // 2 more packets, with 47 and 8 bytes.
  size_t more = (rest + (mtu - 1) - 1) / (mtu - 1);
  Bytes p = {Header(m.label, kPktStart, m.type), uint8_t(1 + more), uint8_t(m.sig & 0x3F)};
  p.insert(p.end(), m.params.begin(), m.params.begin() + first);
  out.push_back(p);
  size_t pos = first;
  while (pos < m.params.size()) {
    size_t n = std::min(mtu - 1, m.params.size() - pos);
    bool last = pos + n == m.params.size();
    Bytes q = {Header(m.label, last ? kPktEnd : kPktContinue, m.type)};
    q.insert(q.end(), m.params.begin() + pos, m.params.begin() + pos + n);
    out.push_back(q);
    pos += n;
  }
  return out;
}

// Holds at most one message in progress. Later packets are matched to the start packet by label
// alone, and the type and signal come from the start packet.
std::optional<Msg> Reassembler::Feed(const Bytes &pkt) {
  if (pkt.empty())
    return std::nullopt;
  uint8_t label = pkt[0] >> 4, type = pkt[0] & 0x03, kind = (pkt[0] >> 2) & 0x03;
  switch (kind) {
    case kPktSingle: {
      // A single packet abandons a message in progress, even when it is too short itself.
      busy_ = false;
      if (pkt.size() < 2)
        return std::nullopt;
      Msg m{label, type, uint8_t(pkt[1] & 0x3F), Bytes(pkt.begin() + 2, pkt.end())};
      return m;
    }
    case kPktStart:
      // The count includes the start packet, so a fragmented message has at least 2.
      busy_ = pkt.size() >= 3 && pkt[1] >= 2;
      if (busy_) {
        partial_ = Msg{label, type, uint8_t(pkt[2] & 0x3F), Bytes(pkt.begin() + 3, pkt.end())};
        left_ = uint8_t(pkt[1] - 1);
      }
      return std::nullopt;
    default:
      if (!busy_ || label != partial_.label || left_ == 0) {
        busy_ = false;
        return std::nullopt;
      }
      partial_.params.insert(partial_.params.end(), pkt.begin() + 1, pkt.end());
      left_--;
      // The end packet must come exactly when the count runs out. With a count of 3, left_ goes 2,
      // 1, 0 and the third packet must be the end; an early end or a continue packet in its place
      // drops the message.
      if (kind == kPktEnd || left_ == 0) {
        busy_ = false;
        if (kind != kPktEnd || left_ != 0)
          return std::nullopt;
        return partial_;
      }
      return std::nullopt;
  }
}

Bytes Seid(uint8_t seid) {
  return {uint8_t(seid << 2)};
}
Bytes Seids(const std::vector<uint8_t> &seids) {
  Bytes b;
  for (uint8_t s : seids)
    b.push_back(uint8_t(s << 2));
  return b;
}
// The length is one byte, so data must not exceed 255 bytes.
Bytes Cat(uint8_t cat, const Bytes &data) {
  Bytes b = {cat, uint8_t(data.size())};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
// The length also counts the two type bytes: both types 0 with FF FF 02 35 give 07 06 00 00 FF FF
// 02 35.
Bytes CodecCat(uint8_t media_type, uint8_t codec_type, const Bytes &info) {
  Bytes d = {uint8_t(media_type << 4), codec_type};
  d.insert(d.end(), info.begin(), info.end());
  return Cat(kCatCodec, d);
}
Bytes SetConfig(uint8_t acp_seid, uint8_t int_seid, const Bytes &caps) {
  Bytes b = {uint8_t(acp_seid << 2), uint8_t(int_seid << 2)};
  b.insert(b.end(), caps.begin(), caps.end());
  return b;
}
Bytes Reconfig(uint8_t acp_seid, const Bytes &caps) {
  Bytes b = {uint8_t(acp_seid << 2)};
  b.insert(b.end(), caps.begin(), caps.end());
  return b;
}
Bytes Security(uint8_t acp_seid, const Bytes &data) {
  return Reconfig(acp_seid, data);
}
Bytes DelayReport(uint8_t acp_seid, uint16_t delay) {
  return {uint8_t(acp_seid << 2), uint8_t(delay >> 8), uint8_t(delay)};
}

// Takes two bytes per end point. With 3 bytes the loop stops at i = 2, so the one whole entry is
// returned and ok becomes false.
std::vector<SepInfo> ParseDiscover(const Bytes &params, bool *ok) {
  std::vector<SepInfo> seps;
  size_t i = 0;
  for (; i + 1 < params.size(); i += 2) {
    SepInfo s;
    s.seid = params[i] >> 2;
    s.in_use = (params[i] & 0x02) != 0;
    s.media_type = params[i + 1] >> 4;
    s.tsep = (params[i + 1] >> 3) & 0x01;
    seps.push_back(s);
  }
  if (ok)
    *ok = i == params.size();
  return seps;
}

// Capabilities ahead of a cut one are still returned, so a caller that needs the complete list has
// to check ok.
std::vector<ServiceCap> ParseCaps(const Bytes &params, bool *ok) {
  std::vector<ServiceCap> caps;
  size_t i = 0;
  bool good = true;
  while (i < params.size()) {
    if (i + 2 > params.size() || i + 2 + params[i + 1] > params.size()) {
      good = false;
      break;
    }
    caps.push_back({params[i], Bytes(params.begin() + i + 2, params.begin() + i + 2 + params[i + 1])});
    i += 2 + params[i + 1];
  }
  if (ok)
    *ok = good;
  return caps;
}

// Gives the first match, or null. The pointer refers into the caller's vector, which must outlive
// it unchanged.
const ServiceCap *FindCap(const std::vector<ServiceCap> &caps, uint8_t cat) {
  for (const ServiceCap &c : caps)
    if (c.cat == cat)
      return &c;
  return nullptr;
}

// Attribute ids alternate with their values in one flat sequence, in rising order. Keep the values
// in step with A2dpSinkSdpRecord, which adds the handle.
Bytes A2dpSinkRecord(uint16_t avdt_version, uint16_t features) {
  namespace s = zivo::sdp;
  return s::Seq({s::Uint16(0x0001), s::Seq({s::Uuid16(0x110B)}),
                 s::Uint16(0x0004),
                 s::Seq({s::Seq({s::Uuid16(0x0100), s::Uint16(kPsm)}),
                         s::Seq({s::Uuid16(0x0019), s::Uint16(avdt_version)})}),
                 s::Uint16(0x0009), s::Seq({s::Seq({s::Uuid16(0x110D), s::Uint16(0x0103)})}),
                 s::Uint16(0x0311), s::Uint16(features)});
}

sdp::Record A2dpSinkSdpRecord(uint32_t handle, uint16_t avdt_version, uint16_t features) {
  namespace s = zivo::sdp;
  sdp::Record r;
  r.handle = handle;
  r.attrs = {{0x0000, s::Uint32(handle)},
             {0x0001, s::Seq({s::Uuid16(0x110B)})},
             {0x0004, s::Seq({s::Seq({s::Uuid16(0x0100), s::Uint16(kPsm)}),
                              s::Seq({s::Uuid16(0x0019), s::Uint16(avdt_version)})})},
             {0x0009, s::Seq({s::Seq({s::Uuid16(0x110D), s::Uint16(0x0103)})})},
             {0x0311, s::Uint16(features)}};
  return r;
}

// An attempt may take 300 ms and starts only before the deadline, so the call can run a little
// past it. A failure leaves the old channel id in place.
bool Peer::Connect(ms timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto cid = l2cap_.Open(kPsm, ms(300));
    if (cid) {
      cid_ = *cid;
      return true;
    }
  }
  return false;
}

bool Peer::Send(const Msg &m) {
  auto ch = l2cap_.channel(cid_);
  // 672 is L2CAP's default MTU, used when the channel is not found.
  size_t mtu = ch ? ch->their_mtu : 672;
  for (const Bytes &p : Packets(m, mtu))
    if (!l2cap_.SendSdu(cid_, p))
      return false;
  return true;
}

// True means that an SDU was read, not that a message is complete: a start packet or a malformed
// one also gives true, so callers search the queue and pump again.
bool Peer::Pump(std::chrono::steady_clock::time_point deadline) {
  auto now = std::chrono::steady_clock::now();
  if (now >= deadline)
    return false;
  auto sdu = l2cap_.WaitSdu(cid_, std::chrono::duration_cast<ms>(deadline - now));
  if (!sdu)
    return false;
  if (auto m = rx_.Feed(*sdu))
    queue_.push_back(*m);
  return true;
}

// The queue is searched before anything is read, so a message that came during an earlier wait is
// found at once; those that do not match stay queued.
std::optional<Msg> Peer::Wait(uint8_t type, uint8_t sig, ms timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      bool response = type != kCommand;
      // A response type stands for any response: asked for kAccept, this also returns a kReject,
      // so the caller has to check the type.
      bool type_ok = response ? it->type != kCommand : it->type == kCommand;
      if (type_ok && (sig == 0 || it->sig == sig)) {
        Msg m = *it;
        queue_.erase(it);
        return m;
      }
    }
    if (!Pump(deadline))
      return std::nullopt;
  }
}

std::optional<Msg> Peer::Command(uint8_t sig, const Bytes &params, ms timeout) {
  Msg cmd{label_, kCommand, sig, params};
  label_ = uint8_t((label_ + 1) & 0x0F);
  if (!Send(cmd))
    return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      // The label alone pairs answer and command, so rejections are returned too. Commands of the
      // daemon stay queued for Wait.
      if (it->type != kCommand && it->label == cmd.label) {
        Msg m = *it;
        queue_.erase(it);
        return m;
      }
    }
    if (!Pump(deadline))
      return std::nullopt;
  }
}

bool Peer::Answer(const Msg &cmd, uint8_t type, const Bytes &params) {
  return Send(Msg{cmd.label, type, cmd.sig, params});
}

std::optional<std::vector<SepInfo>> Peer::Discover(ms timeout) {
  auto rsp = Command(kDiscover, {}, timeout);
  if (!rsp || rsp->type != kAccept)
    return std::nullopt;
  bool ok = false;
  auto seps = ParseDiscover(rsp->params, &ok);
  if (!ok)
    return std::nullopt;
  return seps;
}

/* ---- media ---- */

MediaPacket ParseMedia(const Bytes &sdu) {
  // The offsets assume a 12-byte RTP header and the one-byte SBC header. Below 13 bytes just size
  // is set; from 13 on the fields are filled even when ok is false.
  MediaPacket m;
  m.size = sdu.size();
  if (sdu.size() < 13)
    return m;
  m.seq = uint16_t(sdu[2] << 8 | sdu[3]);
  m.timestamp = uint32_t(sdu[4]) << 24 | uint32_t(sdu[5]) << 16 | uint32_t(sdu[6]) << 8 | sdu[7];
  m.frames = sdu[12] & 0x0F;
  m.fragmented = (sdu[12] & 0x80) != 0;
  m.payload.assign(sdu.begin() + 13, sdu.end());
  m.ok = sdu[0] == 0x80 && (sdu[1] & 0x7F) == 96;
  return m;
}

size_t SbcFrameLength(const Bytes &b, size_t off) {
  if (off + 4 > b.size() || b[off] != 0x9C)
    return 0;
  uint8_t h = b[off + 1];
  size_t blocks = 4 * (((h >> 4) & 3) + 1);
  size_t mode = (h >> 2) & 3;
  size_t sb = (h & 1) ? 8 : 4;
  size_t ch = mode == 0 ? 1 : 2;
  size_t bitpool = b[off + 2];
  // Mono and dual channel spend the bit pool on each channel, the stereo modes on both together,
  // and joint stereo adds one bit per subband. A second byte of FF with bit pool 53 gives 8 + 16 *
  // 53 = 856 bits, or 107 bytes, and a frame of 4 + 8 + 107 = 119 bytes.
  size_t bits = (mode == 0 || mode == 1) ? blocks * ch * bitpool : (mode == 3 ? sb : 0) + blocks * bitpool;
  return 4 + (4 * sb * ch) / 8 + (bits + 7) / 8;
}

/* ---- what the sink and the phone share ---- */

namespace {

/* The next recorded command of this signal after `waited`, waiting under `mu`. */
std::optional<Msg> WaitRecorded(std::mutex &mu, std::condition_variable &cv,
                                const std::vector<Msg> &commands, size_t &waited, uint8_t sig,
                                std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> l(mu);
  std::optional<Msg> found;
  // The condition is tested before the first sleep, so a command already recorded is found at
  // once. One cursor serves all signals: after Open, Start, Close, a wait for Start sets waited to
  // 2, and a later wait for Open no longer sees the first entry.
  cv.wait_for(l, timeout, [&] {
    for (size_t i = waited; i < commands.size(); i++) {
      if (commands[i].sig == sig) {
        waited = i + 1;
        found = commands[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

/* The answer to a command of the daemon as set: accepted, or refused with the error (Start
 * and Suspend name the first end point they refuse). */
Msg AnswerAsSet(const Msg &cmd, const std::pair<Answer, uint8_t> &a) {
  // Callers must deal with kSilent first, since here it would become an acceptance.
  Msg rsp{cmd.label, kAccept, cmd.sig, {}};
  if (a.first == Answer::kReject) {
    rsp.type = kReject;
    // The SEID byte is echoed as received, already shifted: a Start for SEID 1 refused with 0x31
    // carries 04 31, a refused Open just 31.
    if ((cmd.sig == kStart || cmd.sig == kSuspend) && !cmd.params.empty())
      rsp.params.push_back(cmd.params[0]);
    rsp.params.push_back(a.second);
  }
  return rsp;
}

}  // namespace

/* ---- the sink ---- */

Sink::Sink(L2capPeer &l2cap, SinkOptions options)
    : st_(new State{l2cap, std::move(options), {}, {}, {}, {}, 0, {}}) {
  st_->l2cap.Listen(1);
  std::shared_ptr<State> st = st_;
  st_->l2cap.SetSduHook([st](uint16_t cid, uint16_t psm, const Bytes &sdu) {
    return OnSdu(*st, cid, psm, sdu);
  });
}

Sink::~Sink() {
  st_->l2cap.SetSduHook(nullptr);
}

// Reply looks this up for Open, Start, Suspend and Close only; for other signals the setting has
// no effect.
void Sink::SetAnswer(uint8_t sig, Answer answer, uint8_t error) {
  std::lock_guard<std::mutex> l(st_->mu);
  st_->answers[sig] = {answer, error};
}

std::vector<Msg> Sink::Commands() const {
  std::lock_guard<std::mutex> l(st_->mu);
  return st_->commands;
}

std::vector<Bytes> Sink::SdpRequests() const {
  std::lock_guard<std::mutex> l(st_->mu);
  return st_->sdp_requests;
}

std::vector<MediaPacket> Sink::Media() const {
  std::lock_guard<std::mutex> l(st_->mu);
  return st_->media;
}

bool Sink::WaitMedia(size_t count, ms timeout) {
  std::unique_lock<std::mutex> l(st_->mu);
  return st_->cv.wait_for(l, timeout, [&] { return st_->media.size() >= count; });
}

std::optional<Msg> Sink::WaitCommand(uint8_t sig, ms timeout) {
  return WaitRecorded(st_->mu, st_->cv, st_->commands, st_->waited, sig, timeout);
}

/* The answer to one of the daemon's commands; `send` false leaves it unanswered. */
Bytes Sink::Reply(State &st, const Msg &cmd, bool *send) {
  *send = true;
  Msg rsp{cmd.label, kAccept, cmd.sig, {}};
  switch (cmd.sig) {
    case kDiscover:
      for (const SepInfo &e : st.options.seps) {
        rsp.params.push_back(uint8_t(e.seid << 2 | (e.in_use ? 0x02 : 0)));
        rsp.params.push_back(uint8_t(e.media_type << 4 | e.tsep << 3));
      }
      break;
    case kGetCap:
    case kGetAllCap: {
      // A request without a SEID, or for an end point with no entry of its own, gets the shared
      // caps and not a refusal.
      auto it = cmd.params.empty() ? st.options.seid_caps.end()
                                   : st.options.seid_caps.find(uint8_t(cmd.params[0] >> 2));
      rsp.params = it != st.options.seid_caps.end() ? it->second : st.options.caps;
      break;
    }
    case kOpen:
    case kStart:
    case kSuspend:
    case kClose: {
      std::pair<Answer, uint8_t> a{Answer::kAccept, 0};
      {
        // A test may call SetAnswer while the hook runs, so the answer is copied out under the
        // lock. OnSdu must not hold mu when it calls Reply, as the mutex is not recursive.
        std::lock_guard<std::mutex> l(st.mu);
        auto it = st.answers.find(cmd.sig);
        if (it != st.answers.end())
          a = it->second;
      }
      if (a.first == Answer::kSilent) {
        *send = false;
        return {};
      }
      rsp = AnswerAsSet(cmd, a);
      break;
    }
    default:
      break;
  }
  Bytes out;
  for (const Bytes &p : Packets(rsp))
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

bool Sink::OnSdu(State &st, uint16_t cid, uint16_t psm, const Bytes &sdu) {
  if (psm == 1) {
    {
      std::lock_guard<std::mutex> l(st.mu);
      st.sdp_requests.push_back(sdu);
    }
    st.l2cap.SendSdu(cid, sdp::AnswerRequest({A2dpSinkSdpRecord(0x00010001,
                                                                st.options.avdt_version)},
                                             sdu));
    return true;
  }
  if (psm == kPsm) {
    std::lock_guard<std::mutex> l(st.mu);
    // The first channel to carry anything stays the signalling one for the life of the Sink; SDUs
    // on another channel of this PSM are taken as media, whatever they hold.
    if (st.sig_cid == 0)
      st.sig_cid = cid;
    if (cid != st.sig_cid) {
      st.media.push_back(ParseMedia(sdu));
      st.cv.notify_all();
      return true;
    }
  }
  /* Single-packet commands of the daemon; everything else is the Peer's. */
  if (psm != kPsm || sdu.size() < 2 || (sdu[0] & 0x0F) != 0x00)
    return false;
  Msg cmd{uint8_t(sdu[0] >> 4), kCommand, uint8_t(sdu[1] & 0x3F), Bytes(sdu.begin() + 2, sdu.end())};
  {
    std::lock_guard<std::mutex> l(st.mu);
    // Recorded and announced before the answer goes out, so the daemon may not have its answer yet
    // when WaitCommand returns.
    st.commands.push_back(cmd);
  }
  st.cv.notify_all();
  bool send = false;
  Bytes reply = Reply(st, cmd, &send);
  if (send)
    st.l2cap.SendSdu(cid, reply);
  return true;
}

/* ---- the phone ---- */

sdp::Record A2dpSourceSdpRecord(uint32_t handle, uint16_t avdt_version) {
  namespace s = zivo::sdp;
  sdp::Record r;
  r.handle = handle;
  r.attrs = {{0x0000, s::Uint32(handle)},
             {0x0001, s::Seq({s::Uuid16(0x110A)})},
             {0x0004, s::Seq({s::Seq({s::Uuid16(0x0100), s::Uint16(kPsm)}),
                              s::Seq({s::Uuid16(0x0019), s::Uint16(avdt_version)})})},
             {0x0009, s::Seq({s::Seq({s::Uuid16(0x110D), s::Uint16(0x0103)})})},
             {0x0311, s::Uint16(0x0001)}};
  return r;
}

sdp::Record AvrcpSdpRecord(uint32_t handle, uint16_t service, uint16_t version,
                           uint16_t features, uint16_t cover_art_psm) {
  namespace s = zivo::sdp;
  sdp::Record r;
  r.handle = handle;
  Bytes classes = service == 0x110E ? s::Seq({s::Uuid16(0x110E), s::Uuid16(0x110F)})
                                    : s::Seq({s::Uuid16(service)});
  r.attrs = {{0x0000, s::Uint32(handle)},
             {0x0001, classes},
             {0x0004, s::Seq({s::Seq({s::Uuid16(0x0100), s::Uint16(0x0017)}),
                              s::Seq({s::Uuid16(0x0017), s::Uint16(0x0104)})})},
             {0x0009, s::Seq({s::Seq({s::Uuid16(0x110E), s::Uint16(version)})})},
             {0x0311, s::Uint16(features)}};
  if (cover_art_psm != 0) {
    std::vector<Bytes> lists;
    if (features & 0x0040)
      lists.push_back(s::Seq({s::Seq({s::Uuid16(0x0100), s::Uint16(0x001B)}),
                              s::Seq({s::Uuid16(0x0017), s::Uint16(0x0104)})}));
    lists.push_back(s::Seq({s::Seq({s::Uuid16(0x0100), s::Uint16(cover_art_psm)}),
                            s::Seq({s::Uuid16(0x0008)})}));
    // Index 4 is the place of 0x0311, so 0x000D lands behind 0x0009 and the ids stay in rising
    // order. An attribute added ahead of it changes the index.
    r.attrs.insert(r.attrs.begin() + 4, {0x000D, s::SeqOf(lists)});
  }
  return r;
}

// The marker bit is clear and numbers are big-endian, the layout ParseMedia reads. The caller
// advances seq and timestamp from packet to packet.
Bytes MediaSdu(uint16_t seq, uint32_t timestamp, const Bytes &payload) {
  Bytes b = {0x80,
             0x60,
             uint8_t(seq >> 8),
             uint8_t(seq),
             uint8_t(timestamp >> 24),
             uint8_t(timestamp >> 16),
             uint8_t(timestamp >> 8),
             uint8_t(timestamp),
             0,
             0,
             0,
             1};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// The braces fill State in the order of its fields, so a field added among them needs its value
// here in the same place.
Phone::Phone(L2capPeer &l2cap, PhoneOptions options)
    : st_(new State{l2cap, std::move(options), {}, {}, {}, {}, 0, {}, 0}) {
  st_->l2cap.Listen(1);
  /* Without AVRCP the phone refuses its channel at once, as such a device does. */
  if (st_->options.avrcp)
    st_->l2cap.Listen(0x0017);
  else
    st_->l2cap.Refuse(0x0017);
  std::shared_ptr<State> st = st_;
  st_->l2cap.SetSduHook(
      [st](uint16_t cid, uint16_t psm, const Bytes &sdu) { return OnSdu(*st, cid, psm, sdu); });
}

Phone::~Phone() {
  st_->l2cap.SetSduHook(nullptr);
}

// Unlike the Sink's, this setting applies to any signal the hook handles, so a Set Configuration
// can be refused or left unanswered too.
void Phone::SetAnswer(uint8_t sig, Answer answer, uint8_t error) {
  std::lock_guard<std::mutex> l(st_->mu);
  st_->answers[sig] = {answer, error};
}

std::vector<Msg> Phone::Commands() const {
  std::lock_guard<std::mutex> l(st_->mu);
  return st_->commands;
}

std::vector<Bytes> Phone::SdpRequests() const {
  std::lock_guard<std::mutex> l(st_->mu);
  return st_->sdp_requests;
}

bool Phone::WaitSdpRequestFor(uint16_t uuid, ms timeout) {
  // 0x19 is the SDP element header of a 16-bit UUID, so 0x110A is searched for as 19 11 0A; longer
  // UUID forms do not match.
  const Bytes want = {0x19, uint8_t(uuid >> 8), uint8_t(uuid)};
  std::unique_lock<std::mutex> l(st_->mu);
  return st_->cv.wait_for(l, timeout, [&] {
    for (size_t i = st_->sdp_waited; i < st_->sdp_requests.size(); i++) {
      const Bytes &r = st_->sdp_requests[i];
      if (std::search(r.begin(), r.end(), want.begin(), want.end()) != r.end()) {
        // A second wait for the same UUID needs a newer request. Requests passed over on the way
        // are also lost to waits for other UUIDs.
        st_->sdp_waited = i + 1;
        return true;
      }
    }
    return false;
  });
}

std::optional<Msg> Phone::WaitCommand(uint8_t sig, ms timeout) {
  return WaitRecorded(st_->mu, st_->cv, st_->commands, st_->waited, sig, timeout);
}

bool Phone::OnSdu(State &st, uint16_t cid, uint16_t psm, const Bytes &sdu) {
  std::optional<L2capPeer::Channel> ch = st.l2cap.channel(cid);
  if (psm == 1) {
    /* Answers to the phone's own searches of the daemon stay for their reader. */
    if (ch && ch->outgoing)
      return false;
    {
      std::lock_guard<std::mutex> l(st.mu);
      st.sdp_requests.push_back(sdu);
    }
    st.cv.notify_all();
    std::vector<sdp::Record> records = {A2dpSourceSdpRecord(0x00010001, st.options.avdt_version)};
    if (st.options.avrcp) {
      records.push_back(AvrcpSdpRecord(0x00010002, 0x110E, st.options.avrcp_version,
                                       st.options.ct_features));
      records.push_back(AvrcpSdpRecord(0x00010003, 0x110C, st.options.avrcp_version,
                                       st.options.tg_features, st.options.cover_art_psm));
    }
    st.l2cap.SendSdu(cid, sdp::AnswerRequest(records, sdu));
    return true;
  }
  /* Single-packet commands of the daemon on the signalling channel; the rest is the Peer's. */
  if (psm != kPsm || sdu.size() < 2 || (sdu[0] & 0x0F) != 0x00)
    return false;
  Msg cmd{uint8_t(sdu[0] >> 4), kCommand, uint8_t(sdu[1] & 0x3F), Bytes(sdu.begin() + 2, sdu.end())};
  std::pair<Answer, uint8_t> a{Answer::kAccept, 0};
  {
    std::lock_guard<std::mutex> l(st.mu);
    st.commands.push_back(cmd);
    auto it = st.answers.find(cmd.sig);
    if (it != st.answers.end())
      a = it->second;
  }
  st.cv.notify_all();
  if (a.first == Answer::kSilent)
    return true;
  // An acceptance has no parameters, whatever the signal, so a Discover from the daemon is
  // answered with an empty list of end points.
  for (const Bytes &p : Packets(AnswerAsSet(cmd, a)))
    st.l2cap.SendSdu(cid, p);
  return true;
}

}  // namespace zivo::test::avdt
