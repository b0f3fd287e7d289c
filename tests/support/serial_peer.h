/* A serial-port peer for end-to-end tests of RFCOMM profiles: it serves service records (built
 * with SerialPeer::Record or any sdp::Record) on PSM 1, searches the daemon's records, opens a
 * DLC to a daemon's channel or accepts the one the daemon opens, streams bytes both ways over
 * the RFCOMM session of the L2CAP peer, and can withhold its credits to stop the daemon
 * sending. Driven from the test's thread, as RfcommSession. */
#ifndef ZIVO_TESTS_SUPPORT_SERIAL_PEER_H
#define ZIVO_TESTS_SUPPORT_SERIAL_PEER_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "l2cap_peer.h"
#include "rfcomm_session.h"
#include "sdp_peer.h"
#include "sdp_server.h"

namespace zivo::test {

class SerialPeer {
 public:
  using ms = std::chrono::milliseconds;

  /* A serial service record: service class list {uuid, more...}, L2CAP + RFCOMM(scn) unless
   * scn is 0, the name (as a text without terminator; none when empty), profile {uuid, 0x0102}. */
  struct Service {
    uint16_t uuid = 0x1101;
    uint8_t scn = 1;
    std::string name = "COM1";
    std::vector<uint16_t> more_classes;
  };
  static sdp::Record Record(uint32_t handle, const Service &s);

  SerialPeer(L2capPeer &l2, std::vector<sdp::Record> records = {});

  void SetRecords(std::vector<sdp::Record> records) { sdp_.SetRecords(std::move(records)); }
  /* The daemon's searches of our records: how many, and the UUIDs and attribute ids (ranges by
   * their first id) of the last one. */
  int searches() const { return sdp_.requests(); }
  std::vector<uint32_t> LastSearchUuids();
  std::vector<uint16_t> LastSearchAttrs();

  /* The daemon's records of a UUID (attribute list of each), searched over a channel of its
   * own; and the RFCOMM channel of one. */
  std::vector<sdp::Element> SearchDaemon(uint16_t uuid, ms timeout = ms(5000));
  static uint8_t Scn(const sdp::Element &attrs);

  bool Connect(uint8_t scn, ms timeout = ms(5000)) { return rfc_.Connect(scn, timeout); }
  bool Accept(ms timeout = ms(5000)) { return rfc_.Accept(timeout); }
  bool Disconnect(ms timeout = ms(3000)) { return rfc_.Disconnect(timeout); }
  bool Send(const std::string &bytes) { return rfc_.Send(bytes); }
  /* Waits until n bytes arrived; takes and returns them (nullopt after the time-out). */
  std::optional<std::string> Receive(size_t n, ms timeout = ms(5000));
  /* Pumps for the time; the bytes that arrived are taken. */
  std::string Take(ms wait);
  void WithholdCredits(bool on) { rfc_.WithholdCredits(on); }
  RfcommSession &session() { return rfc_; }

  /* n bytes of a pattern that shows loss, repetition and reordering. */
  static std::string Pattern(size_t n, uint32_t seed = 1);

 private:
  L2capPeer &l2_;
  SdpServer sdp_;
  RfcommSession rfc_;
};

}  // namespace zivo::test

#endif
