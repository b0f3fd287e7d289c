/* A message access server peer for end-to-end tests of the daemon's message access client: it
 * serves message access server records (built with MasPeer::Record), accepts the daemon's OBEX
 * sessions over L2CAP in enhanced retransmission mode on the GOEP PSMs of its records (RFCOMM
 * through the serial peer for version 1.0/1.1 records), answers the Connect, and as the
 * notification client connects back to the daemon's notification server and pushes event
 * reports. OBEX packets travel one per SDU. Driven from the test's thread. */
#ifndef ZIVO_TESTS_SUPPORT_MAS_PEER_H
#define ZIVO_TESTS_SUPPORT_MAS_PEER_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "l2cap_peer.h"
#include "obex_peer.h"
#include "sdp_peer.h"
#include "serial_peer.h"

namespace zivo::test {

class MasPeer {
 public:
  using ms = std::chrono::milliseconds;
  using Bytes = obxpeer::Bytes;

  /* One message access server record. inst_id -1 leaves attribute 0x0315 out, version 0 the
   * profile descriptor, scn 0 the RFCOMM element, an empty psm the GOEP PSM attribute (its
   * bytes as they stand otherwise), features -1 attribute 0x0317. */
  struct Instance {
    int inst_id = 0;
    uint16_t version = 0x0102;
    uint8_t scn = 0;
    Bytes psm;
    int64_t features = 0x7F;
    std::string name = "SMS/MMS";
    uint8_t msg_types = 0x0F;
  };
  static sdp::Record Record(uint32_t handle, const Instance &i);
  static Bytes Psm(uint16_t psm) { return sdp::Uint16(psm); }

  static const Bytes kMasTarget;
  static const Bytes kMnsTarget;

  /* Serves the records; channels the daemon opens to `psms` and channels opened to the
   * daemon's `mns_psm` use enhanced retransmission mode. */
  MasPeer(L2capPeer &l2, std::vector<sdp::Record> records, std::vector<uint16_t> psms);

  SerialPeer &serial() { return serial_; }
  L2capPeer &l2() { return l2_; }

  /* ---- the server side ---- */
  /* The daemon opens a channel to `psm` and sends its Connect: the channel, with the Connect
   * kept in `last_connect`. The peer answers OK with its MTU, a connection id and Who. */
  std::optional<uint16_t> AcceptSession(uint16_t psm, ms timeout = ms(15000));
  /* The next OBEX packet of a session (nullopt after the time-out). */
  std::optional<Bytes> Next(uint16_t cid, ms timeout = ms(10000));
  bool Answer(uint16_t cid, const Bytes &pkt) { return l2_.SendSdu(cid, pkt); }
  Bytes Rsp(uint8_t code, const std::vector<Bytes> &headers = {}) const {
    return server_.Rsp(code, headers);
  }
  Bytes last_connect;

  /* ---- the notification client ---- */
  /* Opens a channel to the daemon's notification server PSM and connects with the target;
   * the answer's code (0 when none came). */
  uint8_t ConnectMns(uint16_t psm, ms timeout = ms(10000));
  /* Sends a packet on the notification session; the answer's code (0 when none came). */
  uint8_t MnsSend(const Bytes &pkt, ms timeout = ms(10000));
  /* A Put of an event report: the first carries the Type and, unless `with_id` is false, the
   * MASInstanceID parameter; the final one an End-of-Body. */
  Bytes ReportPut(bool first, bool final, const std::string &body, bool with_id = true,
                  uint8_t inst_id = 0) const;
  obxpeer::Client &mns_client() { return mns_client_; }
  uint16_t mns_cid() const { return mns_cid_; }

 private:
  L2capPeer &l2_;
  SerialPeer serial_;
  obxpeer::Server server_{4000, 0x51};
  obxpeer::Client mns_client_{4000};
  uint16_t mns_cid_ = 0;
  std::set<uint16_t> accepted_;
};

}  // namespace zivo::test

#endif
