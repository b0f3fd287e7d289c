/* A scripted hands-free unit or headset for end-to-end tests of the audio gateway: it pages
 * the daemon, offers its own service record on PSM 1 (answering the daemon's searches), reads
 * the daemon's records, connects to the gateway's RFCOMM channel and speaks AT commands, with
 * the gateway's answers collected as text. The session underneath is RfcommSession. */
#ifndef ZIVO_TESTS_SUPPORT_AT_PEER_H
#define ZIVO_TESTS_SUPPORT_AT_PEER_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "l2cap_peer.h"
#include "rfcomm_session.h"
#include "sdp_peer.h"

namespace zivo::test {

class AtPeer {
 public:
  using ms = std::chrono::milliseconds;
  struct Record {
    bool hands_free = true;  /* 0x111E version 0x0107, else headset 0x1108/0x1131 */
    uint8_t scn = 1;         /* the peer's own server channel */
    uint16_t features = 0;   /* attribute 0x0311 (hands-free) */
  };

  AtPeer(L2capPeer &l2, Record record);
  AtPeer(L2capPeer &l2) : AtPeer(l2, Record()) {}

  /* The daemon's service record with the UUID (attribute list of the first match), searched
   * over a channel of its own. */
  std::optional<sdp::Element> SearchDaemon(uint16_t uuid, ms timeout = ms(5000));
  /* The server channel of a record's protocol descriptor list, or 0. */
  static uint8_t Scn(const sdp::Element &attrs);

  bool Connect(uint8_t scn, ms timeout = ms(5000)) { return rfc_.Connect(scn, timeout); }
  /* Sends a command line: the text and CR. */
  bool Send(const std::string &line) { return rfc_.Send(line + "\r"); }
  bool SendRaw(const std::string &bytes) { return rfc_.Send(bytes); }
  /* Waits until the received text holds `text`; takes everything up to and with it. */
  bool Expect(const std::string &text, ms timeout = ms(5000));
  /* Sends the line; returns what arrives within `wait`. */
  std::string Exchange(const std::string &line, ms wait = ms(500));
  /* Everything received and not yet taken (after pumping for `wait`). */
  std::string Take(ms wait = ms(0));
  /* True when nothing arrives for the time. */
  bool Quiet(ms time);
  /* Searches the daemon made of the peer's record. */
  int searches() const { return searches_; }
  RfcommSession &session() { return rfc_; }

 private:
  void ServeSdp();

  L2capPeer &l2_;
  Record record_;
  RfcommSession rfc_;
  uint16_t sdp_cid_ = 0;
  int searches_ = 0;
};

}  // namespace zivo::test

#endif
