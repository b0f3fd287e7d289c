/* An AVCTP peer for the tests, on the L2CAP peer of the controller simulator: AVCTP packets
 * (single packets: transaction label, command or response, IPID, profile id) built and parsed,
 * the AV/C frames of AVRCP (vendor-dependent metadata PDUs, pass-through, UNIT INFO), and a
 * channel to send commands on and wait for the daemon's messages. Written apart from the
 * daemon's own AVCTP and AVRCP code. */
#ifndef ZIVO_TESTS_SUPPORT_AVCT_PEER_H
#define ZIVO_TESTS_SUPPORT_AVCT_PEER_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "l2cap_peer.h"

namespace zivo::test::avct {

constexpr uint16_t kPsm = 0x0017;
constexpr uint16_t kBrowsePsm = 0x001B;
constexpr uint16_t kPidAvrcp = 0x110E;

/* AV/C command types and response codes. */
enum Ctype : uint8_t {
  kControl = 0x00,
  kStatus = 0x01,
  kNotify = 0x03,
  kNotImplemented = 0x08,
  kAccepted = 0x09,
  kRejected = 0x0A,
  kStable = 0x0C,
  kChanged = 0x0D,
  kInterim = 0x0F,
};

/* One AVCTP message. */
struct Msg {
  uint8_t label = 0;
  bool response = false;
  bool ipid = false;
  uint16_t pid = kPidAvrcp;
  Bytes data; /* the AV/C frame */
};

/* A single AVCTP packet; nullopt for a fragmented or short one. */
Bytes Packet(const Msg &m);
/* The message as AVCTP packets of at most `mtu` bytes: one single packet when it fits, else a
 * start packet (with the number of packets and the profile id), continue packets and an end
 * packet. */
std::vector<Bytes> Packets(const Msg &m, size_t mtu);
std::optional<Msg> Parse(const Bytes &pkt);

/* AV/C frames. The panel subunit is 0x48 (type 9, id 0). */
Bytes Vendor(uint8_t ctype, uint32_t company, const Bytes &data, uint8_t subunit = 0x48);
/* A metadata PDU of company 0x001958: PDU id, packet type 0, parameter length, parameters. */
Bytes Metadata(uint8_t ctype, uint8_t pdu, const Bytes &params);
Bytes PassThrough(uint8_t ctype, uint8_t op_id, bool released);
Bytes UnitInfo();

/* The peer's side of one AVCTP channel. */
class Peer {
 public:
  using ms = std::chrono::milliseconds;

  explicit Peer(L2capPeer &l2cap) : l2cap_(l2cap) {}
  /* Opens the control channel to the daemon. */
  bool Connect(ms timeout = ms(5000));
  /* Uses a channel already open (for example one the daemon opened). */
  void Use(uint16_t cid) { cid_ = cid; }
  uint16_t cid() const { return cid_; }

  bool Send(const Msg &m);
  /* Sends a command with the next label cut to the daemon's MTU; its label. */
  std::optional<uint8_t> SendCommand(const Bytes &frame, size_t mtu = 512);
  /* Sends a command with the next label and waits for the response with that label. */
  std::optional<Msg> Command(const Bytes &frame, ms timeout = ms(5000));
  /* The next message of the daemon (command or response as asked). */
  std::optional<Msg> Wait(bool response, ms timeout = ms(5000));

 private:
  L2capPeer &l2cap_;
  uint16_t cid_ = 0;
  uint8_t label_ = 0;
};

}  // namespace zivo::test::avct

#endif  // ZIVO_TESTS_SUPPORT_AVCT_PEER_H
