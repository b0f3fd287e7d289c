/* A scripted AT peer for end-to-end tests of the audio gateway and the hands-free unit: it
 * pages the daemon, offers its own service record on PSM 1 (answering the daemon's searches),
 * reads the daemon's records and connects to the daemon's RFCOMM channel. As a hands-free unit
 * or headset it sends AT commands and collects the gateway's answers as text; as a gateway it
 * cuts the daemon's commands into lines and answers each from a script (OK unless scripted,
 * or nothing at all). The session underneath is RfcommSession. */
#ifndef ZIVO_TESTS_SUPPORT_AT_PEER_H
#define ZIVO_TESTS_SUPPORT_AT_PEER_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
    /* A gateway's record instead: hands-free 0x111F (profile 0x111E of this version) or
     * headset 0x1112 (profile 0x1108 version 0x0102). */
    bool gateway = false;
    uint16_t version = 0x0107;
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
  /* Searches the daemon made of the peer's record, and the UUIDs and attribute ids of the
   * last one (ranges as their first id). */
  int searches() const { return searches_; }
  const std::vector<uint32_t> &last_search_uuids() const { return last_uuids_; }
  const std::vector<uint16_t> &last_search_attrs() const { return last_attrs_; }

  /* ---- gateway ---- */
  /* The answer to commands that start with `prefix` (the text after "AT", e.g. "+BRSF"); an
   * empty answer leaves them unanswered. Later scripts of the same prefix replace earlier. */
  void Script(const std::string &prefix, const std::string &answer);
  /* The next command line of the daemon (without its CR), unanswered. */
  std::optional<std::string> NextCommand(ms timeout = ms(5000));
  /* Answers the daemon's commands as they come, until `until` returns true for one (which
   * is answered too) or the time is over; the commands seen, in order. */
  std::vector<std::string> Serve(const std::function<bool(const std::string &)> &until,
                                 ms timeout = ms(5000));
  /* The scripted answer of a command. */
  std::string AnswerOf(const std::string &command) const;
  RfcommSession &session() { return rfc_; }

 private:
  void ServeSdp();
  Bytes RecordList() const;
  void RecordSearch(const Bytes &params);

  L2capPeer &l2_;
  Record record_;
  RfcommSession rfc_;
  uint16_t sdp_cid_ = 0;
  int searches_ = 0;
  std::vector<uint32_t> last_uuids_;
  std::vector<uint16_t> last_attrs_;
  std::vector<std::pair<std::string, std::string>> script_;
};

}  // namespace zivo::test

#endif
