/* An AVDTP peer for the tests, on the L2CAP peer of the controller simulator: the signalling
 * messages of the thirteen signals built and parsed (with fragmentation to the channel's MTU
 * and reassembly of what the daemon sends), and the A2DP sink service record a peer offers
 * over SDP. Written apart from the daemon's own AVDTP code. */
#ifndef ZIVO_TESTS_SUPPORT_AVDT_PEER_H
#define ZIVO_TESTS_SUPPORT_AVDT_PEER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "l2cap_peer.h"
#include "sdp_peer.h"

namespace zivo::test::avdt {

constexpr uint16_t kPsm = 0x0019;

/* Signal identifiers. */
enum Sig : uint8_t {
  kDiscover = 0x01,
  kGetCap = 0x02,
  kSetConfig = 0x03,
  kGetConfig = 0x04,
  kReconfig = 0x05,
  kOpen = 0x06,
  kStart = 0x07,
  kClose = 0x08,
  kSuspend = 0x09,
  kAbort = 0x0A,
  kSecurity = 0x0B,
  kGetAllCap = 0x0C,
  kDelayReport = 0x0D,
};

/* Message types. */
enum MsgType : uint8_t { kCommand = 0, kGeneralReject = 1, kAccept = 2, kReject = 3 };

/* Service categories. */
enum Category : uint8_t {
  kCatTransport = 1,
  kCatReporting = 2,
  kCatRecovery = 3,
  kCatProtect = 4,
  kCatHdrCmp = 5,
  kCatMux = 6,
  kCatCodec = 7,
  kCatDelay = 8,
};

/* One whole signalling message. */
struct Msg {
  uint8_t label = 0;
  uint8_t type = kCommand;
  uint8_t sig = 0;
  Bytes params;
};

/* The packets that carry a message over a channel of this MTU: one single packet when it
 * fits, else a start packet, continue packets and an end packet. */
std::vector<Bytes> Packets(const Msg &m, size_t mtu = 672);

/* Puts received packets back together; a malformed packet or sequence is dropped whole. */
class Reassembler {
 public:
  /* The message a packet completes, if any. */
  std::optional<Msg> Feed(const Bytes &pkt);

 private:
  bool busy_ = false;
  Msg partial_;
  uint8_t left_ = 0;
};

/* ---- parameters ---- */
Bytes Seid(uint8_t seid);                        /* ACP SEID << 2 */
Bytes Seids(const std::vector<uint8_t> &seids); /* Start, Suspend */
Bytes Cat(uint8_t cat, const Bytes &data = {});  /* one service capability */
/* The media codec capability: media type (0 audio), codec type, codec bytes. */
Bytes CodecCat(uint8_t media_type, uint8_t codec_type, const Bytes &info);
Bytes SetConfig(uint8_t acp_seid, uint8_t int_seid, const Bytes &caps);
Bytes Reconfig(uint8_t acp_seid, const Bytes &caps);
Bytes Security(uint8_t acp_seid, const Bytes &data);
Bytes DelayReport(uint8_t acp_seid, uint16_t delay);

struct SepInfo {
  uint8_t seid = 0;
  bool in_use = false;
  uint8_t media_type = 0;
  uint8_t tsep = 0; /* 0 source, 1 sink */
};
/* The end points of a Discover response; ok false when an entry is cut short. */
std::vector<SepInfo> ParseDiscover(const Bytes &params, bool *ok = nullptr);
struct ServiceCap {
  uint8_t cat = 0;
  Bytes data;
};
/* The capabilities of a Get (All) Capabilities response or a configuration; ok false when one
 * runs past the end. */
std::vector<ServiceCap> ParseCaps(const Bytes &params, bool *ok = nullptr);
const ServiceCap *FindCap(const std::vector<ServiceCap> &caps, uint8_t cat);

/* The attribute list of an A2DP sink record as a peer serves it over SDP. */
Bytes A2dpSinkRecord(uint16_t avdt_version = 0x0103, uint16_t features = 0x0001);
/* The same record for the peer's record server. */
sdp::Record A2dpSinkSdpRecord(uint32_t handle, uint16_t avdt_version = 0x0103,
                              uint16_t features = 0x0001);

/* ---- media ---- */

/* A media packet of the daemon as a sink takes it: the RTP header (version 2, no padding,
 * extension or contributing sources, payload type 96) and the one-byte SBC payload header
 * checked and stripped. */
struct MediaPacket {
  bool ok = false; /* both headers as expected */
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  uint8_t frames = 0;      /* the payload header's frame count */
  bool fragmented = false; /* the payload header's F bit */
  size_t size = 0;         /* the whole packet */
  Bytes payload;           /* the SBC frames */
};
MediaPacket ParseMedia(const Bytes &sdu);
/* The length of the SBC frame that starts the bytes (0 when it is not a frame header). */
size_t SbcFrameLength(const Bytes &b, size_t off = 0);

/* ---- the peer ---- */

class Peer {
 public:
  using ms = std::chrono::milliseconds;

  explicit Peer(L2capPeer &l2cap) : l2cap_(l2cap) {}

  /* Opens the signalling channel to the daemon (retrying until AVDTP is registered there). */
  bool Connect(ms timeout = ms(5000));
  /* Uses a signalling channel already open (for example one the daemon opened). */
  void Use(uint16_t cid) { cid_ = cid; }
  uint16_t cid() const { return cid_; }

  /* Sends a message in packets no longer than the daemon's MTU. */
  bool Send(const Msg &m);
  /* Sends a command with the next label and waits for its answer. */
  std::optional<Msg> Command(uint8_t sig, const Bytes &params = {}, ms timeout = ms(5000));
  /* Waits for the next message from the daemon that is of this type (and signal, unless 0). */
  std::optional<Msg> Wait(uint8_t type, uint8_t sig = 0, ms timeout = ms(5000));
  /* Answers a command of the daemon with its own label. */
  bool Answer(const Msg &cmd, uint8_t type, const Bytes &params = {});

  /* Discover; nullopt unless accepted. */
  std::optional<std::vector<SepInfo>> Discover(ms timeout = ms(5000));

 private:
  /* Reads what arrived on the channel into the queue, waiting at most until the deadline. */
  bool Pump(std::chrono::steady_clock::time_point deadline);

  L2capPeer &l2cap_;
  uint16_t cid_ = 0;
  uint8_t label_ = 0;
  Reassembler rx_;
  std::deque<Msg> queue_;
};

/* ---- the peer as a sink ----
 *
 * Answers what the daemon asks of a sink: its SDP server serves an A2DP sink record with the
 * chosen AVDTP version, and the daemon's AVDTP commands on the signalling channel (single
 * packets) are answered from the sink's end points and capabilities; Open, Start, Suspend and
 * Close are accepted, refused or left unanswered as set. Responses to the peer's own commands
 * stay for the Peer above. Installs the L2CAP peer's SDU hook and listens on PSM 1. */
enum class Answer { kAccept, kReject, kSilent };

struct SinkOptions {
  uint16_t avdt_version = 0x0103;
  std::vector<SepInfo> seps = {{1, false, 0, 1}};
  /* Service capabilities of every end point: media transport and SBC (all modes, bit pool
   * 2..53). */
  Bytes caps = [] {
    Bytes b = Cat(kCatTransport);
    Bytes c = CodecCat(0, 0, {0xFF, 0xFF, 2, 53});
    b.insert(b.end(), c.begin(), c.end());
    return b;
  }();
  /* An end point's own service capabilities, in place of `caps`, by SEID. */
  std::map<uint8_t, Bytes> seid_caps;
};

class Sink {
 public:
  using ms = std::chrono::milliseconds;

  explicit Sink(L2capPeer &l2cap, SinkOptions options = {});
  ~Sink();
  Sink(const Sink &) = delete;
  Sink &operator=(const Sink &) = delete;

  /* How the daemon's Open, Start, Suspend or Close is answered (refusals carry `error`). */
  void SetAnswer(uint8_t sig, Answer answer, uint8_t error = 0x31);
  /* The daemon's commands so far, in order. */
  std::vector<Msg> Commands() const;
  /* Waits for the next daemon command of this signal not yet waited for. */
  std::optional<Msg> WaitCommand(uint8_t sig, ms timeout = ms(5000));
  /* The SDP request PDUs the daemon sent. */
  std::vector<Bytes> SdpRequests() const;
  /* The media packets received on the transport channel (any channel on PSM 0x19 other than
   * the signalling one), in order; waits until `count` have come. */
  std::vector<MediaPacket> Media() const;
  bool WaitMedia(size_t count, ms timeout = ms(5000));

 private:
  /* What the hook uses: shared with it, so that a hook still running on the simulator's
   * thread when the sink goes keeps what it reads. */
  struct State {
    L2capPeer &l2cap;
    SinkOptions options;
    std::mutex mu;
    std::condition_variable cv;
    std::map<uint8_t, std::pair<Answer, uint8_t>> answers;
    std::vector<Msg> commands;
    size_t waited = 0;
    std::vector<Bytes> sdp_requests;
    uint16_t sig_cid = 0; /* the first channel on PSM 0x19 that carried anything */
    std::vector<MediaPacket> media;
  };
  static bool OnSdu(State &st, uint16_t cid, uint16_t psm, const Bytes &sdu);
  static Bytes Reply(State &st, const Msg &cmd, bool *send);

  std::shared_ptr<State> st_;
};

/* ---- the peer as a phone (a source) ----
 *
 * A phone toward the daemon as a sink: its SDP server serves an A2DP source record and, when
 * asked, the AVRCP controller and target records; the daemon's AVDTP commands on the
 * signalling channel (single packets: Delay Report, Start, Suspend, Close, ...) are answered
 * as set (accepted by default) and recorded. The phone's own commands go through a Peer on the
 * same channel, its media through SendMedia on the transport channel. AVCTP traffic stays in
 * the channels' queues for an avct::Peer. Installs the L2CAP peer's SDU hook and listens on
 * PSM 1 and, with the AVRCP records, on AVCTP's PSM. */
struct PhoneOptions {
  uint16_t avdt_version = 0x0103;
  bool avrcp = true;
  uint16_t avrcp_version = 0x0104;
  uint16_t ct_features = 0x0001;
  uint16_t tg_features = 0x0001;
  /* The PSM of the target's cover-art server (0: none), listed in the target record's
   * additional protocol descriptors. */
  uint16_t cover_art_psm = 0;
};

/* The attribute lists a phone serves: A2DP source, AVRCP controller and target. A target
 * with a cover-art PSM lists it in attribute 0x000D ({L2CAP, PSM}, {OBEX}), behind the
 * browsing channel's list when its features have browsing (0x0040). */
sdp::Record A2dpSourceSdpRecord(uint32_t handle, uint16_t avdt_version = 0x0103);
sdp::Record AvrcpSdpRecord(uint32_t handle, uint16_t service, uint16_t version,
                           uint16_t features, uint16_t cover_art_psm = 0);

/* One media packet of a source: RTP header (version 2, payload type 96, the sequence number
 * and time stamp given, SSRC 1), then the payload as given (SBC payload header and frames,
 * behind an SCMS-T byte when protected). */
Bytes MediaSdu(uint16_t seq, uint32_t timestamp, const Bytes &payload);

class Phone {
 public:
  using ms = std::chrono::milliseconds;

  explicit Phone(L2capPeer &l2cap, PhoneOptions options = {});
  ~Phone();
  Phone(const Phone &) = delete;
  Phone &operator=(const Phone &) = delete;

  void SetAnswer(uint8_t sig, Answer answer, uint8_t error = 0x31);
  std::vector<Msg> Commands() const;
  std::optional<Msg> WaitCommand(uint8_t sig, ms timeout = ms(5000));
  /* The SDP request PDUs the daemon sent, and a wait for the next with this UUID in it. */
  std::vector<Bytes> SdpRequests() const;
  bool WaitSdpRequestFor(uint16_t uuid, ms timeout = ms(5000));

 private:
  struct State {
    L2capPeer &l2cap;
    PhoneOptions options;
    std::mutex mu;
    std::condition_variable cv;
    std::map<uint8_t, std::pair<Answer, uint8_t>> answers;
    std::vector<Msg> commands;
    size_t waited = 0;
    std::vector<Bytes> sdp_requests;
    size_t sdp_waited = 0;
  };
  static bool OnSdu(State &st, uint16_t cid, uint16_t psm, const Bytes &sdu);

  std::shared_ptr<State> st_;
};

}  // namespace zivo::test::avdt

#endif  // ZIVO_TESTS_SUPPORT_AVDT_PEER_H
