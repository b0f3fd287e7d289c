/* A BNEP peer for the tests, on the L2CAP peer of the controller simulator: it opens or accepts
 * the BNEP channel (PSM 0x000F), sends and answers setup requests, sends control messages and
 * filters, and builds and parses the five packet types with extension headers. Written apart
 * from the daemon's code. */
#ifndef ZIVO_TESTS_SUPPORT_BNEP_PEER_H
#define ZIVO_TESTS_SUPPORT_BNEP_PEER_H

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "l2cap_peer.h"

namespace zivo::test::bnep {

using Addr = std::array<uint8_t, 6>;
constexpr uint16_t kPsm = 0x000F;
constexpr uint16_t kPanu = 0x1115, kNap = 0x1116, kGn = 0x1117;

/* One extension header: type (without the chain bit) and payload. */
struct Ext {
  uint8_t type = 0;
  Bytes data;
};

/* A BNEP packet as parsed. Addresses absent from a compressed header are left empty. */
struct Packet {
  uint8_t type = 0;
  bool ext = false;
  std::optional<Addr> dst, src;
  uint16_t proto = 0;
  std::vector<Ext> exts;
  Bytes payload;       /* after the header and the extension headers */
  Bytes control;       /* type 0x01: the control message from its control type on */
};
/* nullopt when the bytes are not a well-formed packet. */
std::optional<Packet> Parse(const Bytes &b);

/* Builders. */
Bytes Control(const Bytes &msg, const std::vector<Ext> &exts = {});
Bytes SetupReq(uint16_t dst, uint16_t src);           /* 2-byte UUIDs */
Bytes SetupReqRaw(uint8_t size, const Bytes &uuids);  /* any size, any bytes */
Bytes SetupRsp(uint16_t code);
Bytes FilterNetSet(const std::vector<std::pair<uint16_t, uint16_t>> &ranges);
Bytes FilterMultiSet(const std::vector<std::pair<Addr, Addr>> &ranges);
Bytes FilterRsp(uint8_t type, uint16_t code);
/* Data packets: type 0x00 to 0x04 (the addresses the type carries are used). */
Bytes Data(uint8_t type, const Addr &dst, const Addr &src, uint16_t proto, const Bytes &payload,
           const std::vector<Ext> &exts = {});
/* Extension headers as a chain. */
Bytes ExtChain(const std::vector<Ext> &exts);

class Peer {
 public:
  using ms = std::chrono::milliseconds;
  /* Listens on PSM 0x000F and takes its SDUs. */
  explicit Peer(L2capPeer &l2);
  ~Peer();
  Peer(const Peer &) = delete;
  Peer &operator=(const Peer &) = delete;

  /* Answer the daemon's setup requests with this code (nullopt: do not answer). */
  void SetSetupAnswer(std::optional<uint16_t> code);
  /* Answer the daemon's filter sets with success. */
  void SetAnswerFilters(bool on);

  /* Opens the BNEP channel (the L2CAP peer must announce MTU 1691). */
  std::optional<uint16_t> Open(ms timeout = ms(5000));
  /* Waits for a channel the daemon opened. */
  std::optional<uint16_t> WaitIncoming(ms timeout = ms(10000));
  /* Opens and sends the setup request; the daemon's setup response code. */
  std::optional<uint16_t> Connect(uint16_t dst, uint16_t src, ms timeout = ms(5000));

  bool Send(const Bytes &packet);
  /* The next packet from the daemon (any type). */
  std::optional<Bytes> Wait(ms timeout = ms(5000));
  /* The next control packet whose control type is `ctrl`, skipping others (kept). */
  std::optional<Packet> WaitControl(uint8_t ctrl, ms timeout = ms(5000));
  /* The next data packet, skipping control packets. */
  std::optional<Packet> WaitData(ms timeout = ms(5000));
  /* True when nothing arrives within the time. */
  bool Quiet(ms quiet);
  /* Packets received so far and not yet taken. */
  std::vector<Bytes> Pending();
  uint16_t cid() const { return cid_; }
  /* Takes a channel opened by other means as the BNEP channel. */
  void Use(uint16_t cid);
  L2capPeer &l2() { return l2_; }

 private:
  bool OnSdu(uint16_t cid, uint16_t psm, const Bytes &sdu);

  L2capPeer &l2_;
  uint16_t cid_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Bytes> rx_;
  std::optional<uint16_t> setup_answer_ = uint16_t(0);
  bool answer_filters_ = true;
};

}  // namespace zivo::test::bnep

#endif  // ZIVO_TESTS_SUPPORT_BNEP_PEER_H
