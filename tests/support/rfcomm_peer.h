/* A scripted RFCOMM peer for tests: builds the frames a remote device sends (with a bitwise
 * FCS, independent of the stack's table), and parses the frames and multiplexer messages the
 * stack sends. It carries no state beyond its role: the test drives the exchange and hands
 * the bytes to whatever carries them (a fake L2CAP in unit tests, the L2CAP peer of the
 * controller simulator end to end). */
#ifndef ZIVO_TESTS_SUPPORT_RFCOMM_PEER_H
#define ZIVO_TESTS_SUPPORT_RFCOMM_PEER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace rfcpeer {

using Bytes = std::vector<uint8_t>;

/* Control octets (P/F set where the frame needs it) and multiplexer types (command form). */
constexpr uint8_t kSabm = 0x3F, kUa = 0x73, kDm = 0x1F, kDmNoF = 0x0F, kDisc = 0x53, kUih = 0xEF,
                  kUihPf = 0xFF;
constexpr uint8_t kMxPn = 0x80, kMxTest = 0x20, kMxFcOn = 0xA0, kMxFcOff = 0x60, kMxMsc = 0xE0,
                  kMxNsc = 0x10, kMxRpn = 0x90, kMxRls = 0x50;

/* Bitwise CRC-8 of the frame check: reflected x^8 + x^2 + x + 1, initial 0xFF. */
uint8_t Crc8(const uint8_t *p, size_t n);
/* The FCS octet of n octets (the complemented CRC). */
uint8_t Fcs(const uint8_t *p, size_t n);

struct Frame {
  bool valid = false;  /* address EA set, lengths consistent */
  bool fcs_ok = false; /* over 3 octets, or 2 for UIH */
  uint8_t dlci = 0;
  uint8_t cr = 0;
  uint8_t control = 0; /* as sent, P/F included */
  uint8_t type = 0;    /* control without P/F */
  uint8_t pf = 0;
  int credit = -1; /* the credit octet when asked for and present */
  Bytes info;
};

/* A multiplexer message found in the information field of a UIH frame on DLCI 0. */
struct MxMsg {
  bool valid = false;
  uint8_t type = 0; /* type octet & 0xFC */
  uint8_t cr = 0;   /* 1 command */
  Bytes value;
};

/* The stack's frame: with credit_flow, a UIH with P/F on a DLCI other than 0 carries a credit
 * octet before the information. */
Frame Parse(const Bytes &frame, bool credit_flow = false);
MxMsg ParseMx(const Bytes &info);

class Peer {
 public:
  /* initiator: the peer opened the L2CAP channel (decides every C/R bit it sends). */
  explicit Peer(bool initiator) : initiator_(initiator) {}
  bool initiator() const { return initiator_; }

  Bytes Sabm(uint8_t dlci) const { return Ctrl(dlci, true, kSabm); }
  Bytes Disc(uint8_t dlci) const { return Ctrl(dlci, true, kDisc); }
  Bytes Ua(uint8_t dlci) const { return Ctrl(dlci, false, kUa); }
  Bytes Dm(uint8_t dlci, bool f = true) const { return Ctrl(dlci, false, f ? kDm : kDmNoF); }
  /* A UIH frame; credit >= 0 adds the credit octet and sets P/F. */
  Bytes Uih(uint8_t dlci, const Bytes &info, int credit = -1) const;
  /* A multiplexer message on DLCI 0 (its length octets carry an EA bit each). */
  Bytes Mx(uint8_t type, bool is_command, const Bytes &value) const;
  Bytes Pn(uint8_t dlci, bool is_command, uint16_t mtu, uint8_t cl, uint8_t k) const;
  /* signals: the V.24 octet as on the air (EA is added). */
  Bytes Msc(uint8_t dlci, bool is_command, uint8_t signals) const;
  Bytes RpnQuery(uint8_t dlci) const;
  Bytes Rpn(uint8_t dlci, bool is_command, uint8_t baud, uint8_t format, uint8_t fc,
            uint16_t mask) const;
  Bytes Rls(uint8_t dlci, bool is_command, uint8_t status) const;
  Bytes Test(bool is_command, const Bytes &data) const { return Mx(kMxTest, is_command, data); }

 private:
  Bytes Ctrl(uint8_t dlci, bool is_command, uint8_t control) const;
  uint8_t Addr(uint8_t dlci, bool is_command) const;
  bool initiator_;
};

/* One DLC of a peer that opened the multiplexer, over whatever carries the frames (the L2CAP
 * peer's channel end to end): it opens the multiplexer and the DLC with credit-based flow,
 * answers modem-status and test commands, sends data in frames of chosen sizes while it has
 * credits, gives credits back for what it receives, and sees the DLC closed. */
class Dlc {
 public:
  using ms = std::chrono::milliseconds;
  using SendFn = std::function<bool(const Bytes &)>;
  using RecvFn = std::function<std::optional<Bytes>(ms)>;

  Dlc(SendFn send, RecvFn recv) : send_(std::move(send)), recv_(std::move(recv)) {}

  /* SABM on DLCI 0, PN (credit flow, mtu, our credits), SABM on the DLC, modem status both
   * ways; false when an answer is not the expected one. */
  bool Open(uint8_t dlci, uint16_t mtu, uint8_t credits = 7, ms timeout = ms(5000));
  /* Sends data in UIH frames whose information sizes cycle through `sizes` (each at most the
   * agreed MTU), waiting for credits when none are left. */
  bool Send(const Bytes &data, const std::vector<size_t> &sizes, ms timeout = ms(5000));
  /* The information of the next data frame on the DLC. */
  std::optional<Bytes> Receive(ms timeout = ms(5000));
  /* True once the stack closed the DLC (DISC answered with UA, or DM). */
  bool WaitClosed(ms timeout = ms(5000));
  /* The peer closes the DLC: DISC, answered with UA. */
  bool Close(ms timeout = ms(5000));
  bool closed() const { return closed_; }
  uint16_t mtu() const { return mtu_; }
  int credits() const { return credits_; }

 private:
  /* Takes one frame and handles it; false when none came in the time. */
  bool Pump(ms timeout);
  std::optional<MxMsg> WaitMx(uint8_t type, ms timeout);
  bool WaitCtrl(uint8_t dlci, uint8_t type, ms timeout);

  Peer peer_{true};
  SendFn send_;
  RecvFn recv_;
  uint8_t dlci_ = 0;
  uint16_t mtu_ = 0;
  int credits_ = 0; /* frames we may still send */
  int given_ = 0;   /* credits the stack still holds from us */
  uint8_t initial_given_ = 0;
  bool closed_ = false;
  std::vector<MxMsg> mx_;   /* responses not yet taken */
  std::vector<Frame> ctrl_; /* control frames not yet taken */
  std::vector<Bytes> data_; /* data not yet taken */
};

/* The DLCI octet of MSC, RPN and RLS values. */
inline uint8_t DlciOctet(uint8_t dlci) {
  return static_cast<uint8_t>((dlci << 2) | 0x03);
}

/* SIM Access messages as a remote client or server sends and reads them: a 4-byte header,
 * then each parameter {id, 0, length (big-endian), value, zero padding to 4 bytes}. */
namespace sap {

struct Param {
  uint8_t id = 0;
  Bytes value;
};
struct Msg {
  uint8_t id = 0;
  std::vector<Param> params;
  /* The parameter with this id, or none. */
  const Param *Find(uint8_t param_id) const;
  /* A one-byte parameter's value, or -1. */
  int Byte(uint8_t param_id) const;
};

inline Param U8(uint8_t id, uint8_t v) { return Param{id, {v}}; }
inline Param U16(uint8_t id, uint16_t v) {
  return Param{id, {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}};
}
/* The bytes of a message. */
Bytes Build(uint8_t id, const std::vector<Param> &params = {});
/* Takes the first complete message off the front of a received byte stream; none while the
 * stream holds only part of one (the stream is left as it is). */
std::optional<Msg> Take(Bytes &stream);

}  // namespace sap

}  // namespace rfcpeer

#endif
