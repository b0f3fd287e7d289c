/* An L2CAP peer for the tests, played over the controller simulator: it makes or accepts the
 * ACL link, reassembles the daemon's ACL fragments into L2CAP packets, answers the signalling
 * a remote stack answers (information, echo, configuration), opens and accepts basic-mode
 * channels, and sends and receives SDUs across fragments. The signalling and option codecs
 * are written apart from the daemon's own code and can also be used alone.
 *
 * The peer installs the simulator's ACL hook and a command hook (for Create Connection and
 * Accept Connection Request); it works on the simulator's thread and is safe to call from
 * the test's thread. */
#ifndef ZIVO_TESTS_SUPPORT_L2CAP_PEER_H
#define ZIVO_TESTS_SUPPORT_L2CAP_PEER_H

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "ctrl_sim.h"

namespace zivo::test {

/* ---- codecs ---- */

/* Signalling command codes. */
enum L2capSig : uint8_t {
  kSigCmdReject = 0x01,
  kSigConnReq = 0x02,
  kSigConnRsp = 0x03,
  kSigConfigReq = 0x04,
  kSigConfigRsp = 0x05,
  kSigDiscReq = 0x06,
  kSigDiscRsp = 0x07,
  kSigEchoReq = 0x08,
  kSigEchoRsp = 0x09,
  kSigInfoReq = 0x0A,
  kSigInfoRsp = 0x0B,
};

/* One signalling command: code, identifier and data (its length is data.size()). */
struct SigCmd {
  uint8_t code = 0;
  uint8_t id = 0;
  Bytes data;
  uint16_t u16(size_t off) const {
    return off + 1 < data.size() ? uint16_t(data[off] | data[off + 1] << 8) : 0;
  }
};

/* An L2CAP packet: channel ID and payload (after the 4-octet basic header). */
struct L2capPdu {
  uint16_t cid = 0;
  Bytes payload;
  uint16_t handle = 0;
};

/* The command `code id len(2) data`. */
Bytes SigCommand(uint8_t code, uint8_t id, const Bytes &data);
/* The basic header in front of a payload. */
Bytes L2capFrame(uint16_t cid, const Bytes &payload);
/* The commands of a signalling payload; a command running past the end ends the list. */
std::vector<SigCmd> ParseSig(const Bytes &payload);

/* Configuration options. */
struct FcrOption {
  uint8_t mode = 0, tx_win = 0, max_transmit = 0;
  uint16_t rtrans_tout = 0, mon_tout = 0, mps = 0;
};
struct CfgOptions {
  std::optional<uint16_t> mtu;
  std::optional<uint16_t> flush_to;
  std::optional<Bytes> qos; /* the 22 octets of the flow specification */
  std::optional<FcrOption> fcr;
  std::optional<uint8_t> fcs;
  Bytes raw; /* appended as it stands (unknown or malformed options) */
};
Bytes EncodeCfg(const CfgOptions &o);
/* Decodes the options; `ok` is false when an option runs past the end. Unknown options are
 * kept in `raw`. */
CfgOptions DecodeCfg(const Bytes &b, bool *ok = nullptr);

/* The frame check sequence of enhanced retransmission and streaming frames: CRC-16 with the
 * generator x^16 + x^15 + x^2 + 1, least significant bit first, from 0, over the basic header
 * and everything after it up to the FCS. Written apart from the daemon's code. */
uint16_t L2capFcs(const Bytes &bytes);

/* ---- the peer ---- */

class L2capPeer {
 public:
  using ms = std::chrono::milliseconds;

  /* The mode of a PSM's channels: basic (0), enhanced retransmission (3) or streaming (4),
   * with what our configuration requests carry: window, transmissions, MPS and, when set, the
   * FCS option (0: no FCS). */
  struct Mode {
    uint8_t mode = 0;
    uint8_t tx_win = 10;
    uint8_t max_transmit = 20;
    uint16_t mps = 1000;
    std::optional<uint8_t> fcs;
  };

  struct Channel {
    uint16_t psm = 0;
    uint16_t cid = 0;        /* the peer's own CID */
    uint16_t remote_cid = 0; /* the daemon's CID */
    bool outgoing = false;
    bool connected = false; /* Connection Response with success seen or sent */
    bool our_cfg_done = false;
    bool their_cfg_done = false;
    bool closed = false;
    uint16_t their_mtu = 672; /* the MTU the daemon announced */
    std::deque<Bytes> rx;     /* SDUs received, oldest first */
    /* Enhanced retransmission and streaming. */
    Mode mode;                      /* ours, from the PSM */
    std::optional<uint8_t> their_fcs; /* the daemon's FCS option */
    uint16_t their_mps = 0;         /* largest information field the daemon takes */
    uint8_t their_tx_win = 1;       /* frames we may leave unacknowledged */
    uint8_t next_tx_seq = 0;        /* TxSeq of our next I-frame */
    uint8_t ack_seq = 0;            /* our oldest unacknowledged TxSeq */
    uint8_t next_rx_seq = 0;        /* TxSeq expected from the daemon */
    std::map<uint8_t, Bytes> unacked; /* our I-frames (without FCS) by TxSeq */
    Bytes sar;                      /* the daemon's SDU being reassembled */
    size_t sar_len = 0;
    bool rej_sent = false;
    size_t i_frames_rx = 0, s_frames_rx = 0, segments_rx = 0, i_frames_tx = 0, fcs_errors = 0;
    bool open() const { return was_open() && !closed; }
    /* Configured both ways at some time, whether closed since or not. */
    bool was_open() const { return connected && our_cfg_done && their_cfg_done; }
    bool framed() const { return mode.mode == 3 || mode.mode == 4; }
    bool fcs_on() const { return !(mode.fcs == uint8_t(0) && their_fcs == uint8_t(0)); }
  };

  /* The peer's address (most significant byte first) and the handle its link gets. */
  L2capPeer(CtrlSim &sim, std::array<uint8_t, 6> addr = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x01},
            uint16_t handle = 0x0042);
  ~L2capPeer();
  L2capPeer(const L2capPeer &) = delete;
  L2capPeer &operator=(const L2capPeer &) = delete;

  const std::array<uint8_t, 6> &addr() const { return addr_; }
  uint16_t handle() const { return handle_; }

  /* What the peer announces and does on its own. */
  void SetExtFeatures(uint32_t mask) { ext_features_ = mask; }
  void SetFixedChannels(uint8_t mask) { fixed_channels_ = mask; }
  /* Answer information requests (default on). */
  void SetAnswerInfo(bool on) { answer_info_ = on; }
  /* Answer configuration requests with success and send our own (default on). */
  void SetAutoConfig(bool on) { auto_config_ = on; }
  /* The MTU our configuration requests carry (0: no MTU option). */
  void SetOurMtu(uint16_t mtu) { our_mtu_ = mtu; }
  /* Answer the daemon's Sniff Mode and Exit Sniff Mode on the link with a Mode Change (default
   * off: the commands get their Command Status only). */
  void SetAnswerModes(bool on) { answer_modes_ = on; }
  /* Fragment size for what the peer sends (default the simulator's 1021). */
  void SetFragmentSize(uint16_t size) { frag_size_ = size; }
  /* Accept incoming Connection Requests for the PSM (with success, then configure). */
  void Listen(uint16_t psm);
  /* Refuse incoming Connection Requests for the PSM at once (PSM not supported), as a device
   * without the service does; requests for PSMs neither listened on nor refused stay
   * unanswered. */
  void Refuse(uint16_t psm);
  /* The mode of channels on a PSM, in both directions (default basic). SDUs on channels in
   * enhanced retransmission or streaming mode travel as I-frames with their own FCS,
   * segmented to the daemon's MPS; every I-frame of the daemon is acknowledged at once, polls
   * are answered, and rejected frames are sent again. */
  void SetMode(uint16_t psm, const Mode &mode);

  /* Called on the simulator's thread for each SDU on a channel, outside the peer's lock (the
   * hook may send); returning true keeps the SDU out of the channel's receive queue. */
  using SduHook = std::function<bool(uint16_t cid, uint16_t psm, const Bytes &sdu)>;
  void SetSduHook(SduHook hook);

  /* ---- link ---- */
  /* The peer pages the daemon: Connection Request event, waits for the daemon's Accept
   * Connection Request, answers Connection Complete. */
  bool ConnectIncoming(ms timeout = ms(5000));
  /* Only the Connection Request event. */
  bool RequestConnection();
  /* The daemon's Create Connection to this address is answered by Command Status and
   * Connection Complete (installed at construction; off with false). */
  void SetAcceptCreateConnection(bool on) { accept_create_ = on; }
  /* When off, the Accept Connection Request is answered by Command Status only and the test
   * sends Connection Complete itself (SendConnComplete), for example after some data. */
  void SetAutoComplete(bool on) { auto_complete_ = on; }
  bool SendConnComplete(uint8_t status = 0);
  /* The role byte of the daemon's last Accept Connection Request (nullopt before). */
  std::optional<uint8_t> accept_role() const;
  /* Disconnection Complete for the link, with a reason. */
  bool DropLink(uint8_t reason = 0x13);
  bool WaitLinkUp(ms timeout = ms(5000));

  /* ---- raw traffic ---- */
  bool SendPdu(uint16_t cid, const Bytes &payload);
  /* ACL data exactly as given (HCI length = data size), one fragment, packet boundary 2. */
  bool SendRawAcl(const Bytes &l2cap_bytes);
  bool SendSig(uint8_t code, uint8_t id, const Bytes &data);
  uint8_t NextId();
  /* The next signalling command from the daemon with this code (0: any), in order. */
  std::optional<SigCmd> WaitSig(uint8_t code, ms timeout = ms(5000));
  /* The next PDU on a CID. */
  std::optional<L2capPdu> WaitPdu(uint16_t cid, ms timeout = ms(5000));
  /* Every PDU received so far. */
  std::vector<L2capPdu> Pdus() const;
  /* Keep the PDUs of channels for Pdus and WaitPdu (default on; signalling is always kept).
   * Off, their SDUs only reach WaitSdu and the SDU hook: a long transfer in a benchmark. */
  void SetRecordPdus(bool on) {
    std::lock_guard<std::mutex> l(mu_);
    record_pdus_ = on;
  }
  /* True when no signalling command of this code arrives within the time. */
  bool NoSig(uint8_t code, ms quiet);

  /* ---- channels ---- */
  /* Opens a channel to the daemon's PSM and configures it; the peer's CID when open. */
  std::optional<uint16_t> Open(uint16_t psm, ms timeout = ms(5000));
  /* As Open, for a PSM the daemon may not listen on yet: a refused request is asked again,
   * while one left pending is waited for (asking again would race its late answer). */
  std::optional<uint16_t> OpenOnceListening(uint16_t psm, ms timeout = ms(10000));
  /* Waits for a channel the daemon opened to a listened PSM; the peer's CID. With
   * `even_if_closed`, a channel that opened and has closed again counts as well: the daemon
   * may close one before the test's thread looks. */
  std::optional<uint16_t> WaitIncoming(uint16_t psm, ms timeout = ms(5000),
                                       const std::set<uint16_t> &skip = {},
                                       bool even_if_closed = false);
  bool WaitOpen(uint16_t cid, ms timeout = ms(5000));
  bool SendSdu(uint16_t cid, const Bytes &sdu);
  /* Several SDUs in order; on a basic-mode channel their fragments leave in one write. */
  bool SendSdus(uint16_t cid, const std::vector<Bytes> &sdus);
  std::optional<Bytes> WaitSdu(uint16_t cid, ms timeout = ms(5000));
  /* Sends a Disconnection Request and waits for the answer. */
  bool Close(uint16_t cid, ms timeout = ms(5000));
  bool WaitClosed(uint16_t cid, ms timeout = ms(5000));
  std::optional<Channel> channel(uint16_t cid) const;

 private:
  void OnAcl(const HciPacket &pkt);
  bool OnCommand(CtrlSim &sim, const HciPacket &pkt);
  void OnPdu(L2capPdu pdu);
  void OnSig(const SigCmd &c);
  void SendOurConfig(Channel &ch);
  void OnFrame(Channel &ch, const Bytes &payload);
  void SendFrameLocked(Channel &ch, const Bytes &body);
  void SendSFrameLocked(Channel &ch, uint8_t type, bool poll, bool final_bit);
  void AckLocked(Channel &ch, uint8_t req_seq);
  Mode ModeOf(uint16_t psm) const;
  void SendLocked(uint16_t cid, const Bytes &payload);
  /* The H4 ACL fragments of one L2CAP packet, appended to `line`. */
  void AppendAclLocked(Bytes &line, uint16_t cid, const Bytes &payload);
  uint8_t NextIdLocked();
  Channel *FindByRemote(uint16_t remote_cid);
  template <class Pred>
  bool WaitFor(ms timeout, Pred pred);

  struct Guard {
    std::mutex mu;
    L2capPeer *peer = nullptr;
  };

 public:
  struct SimPeers;

 private:

  CtrlSim &sim_;
  std::array<uint8_t, 6> addr_;
  uint16_t handle_;
  std::shared_ptr<Guard> guard_;
  uint32_t ext_features_ = 0xB8;
  uint8_t fixed_channels_ = 0x02;
  bool answer_info_ = true;
  bool auto_config_ = true;
  bool accept_create_ = true;
  bool auto_complete_ = true;
  bool answer_modes_ = false;
  uint16_t our_mtu_ = 0;
  uint16_t frag_size_ = 1021;
  bool record_pdus_ = true;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool link_up_ = false;
  std::optional<uint8_t> accept_role_;
  uint8_t next_id_ = 0;
  uint16_t next_cid_ = 0x0040;
  Bytes partial_; /* the daemon's packet being reassembled */
  std::vector<L2capPdu> pdus_;
  std::vector<SigCmd> sigs_;
  std::map<uint8_t, size_t> sig_cursor_;
  std::map<uint16_t, size_t> pdu_cursor_;
  std::set<uint16_t> listen_;
  std::set<uint16_t> refuse_;
  std::map<uint16_t, Mode> modes_;
  std::map<uint16_t, Channel> chans_; /* by the peer's CID */
  SduHook sdu_hook_;
};

}  // namespace zivo::test

#endif  // ZIVO_TESTS_SUPPORT_L2CAP_PEER_H
