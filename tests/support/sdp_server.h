/* SDP between the simulated peer and the daemon over the L2CAP peer: the peer's record server
 * on PSM 1 (every request answered from the records given, in pieces as the request's limit
 * asks), and the peer's own ServiceSearchAttribute search of the daemon's records. */
#ifndef ZIVO_TESTS_SUPPORT_SDP_SERVER_H
#define ZIVO_TESTS_SUPPORT_SDP_SERVER_H

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "l2cap_peer.h"
#include "sdp_peer.h"

namespace zivo::test {

/* Listens on PSM 1 and takes the L2CAP peer's SDU hook for as long as it lives (a peer with a
 * hook of its own, such as HidPeer, serves its records itself). */
class SdpServer {
 public:
  SdpServer(L2capPeer &l2, std::vector<sdp::Record> records);
  ~SdpServer();
  void SetRecords(std::vector<sdp::Record> records);
  /* Requests answered so far, and the last one (its PDU as received). */
  int requests() const { return requests_; }
  Bytes last_request();

 private:
  L2capPeer &l2_;
  std::mutex mu_;
  std::vector<sdp::Record> records_;
  Bytes last_request_;
  std::atomic<int> requests_{0};
};

/* The peer searches the daemon for a 16-bit UUID, all attributes, following continuations;
 * the attribute lists of the records found (a sequence of sequences), or nullopt when the
 * search failed. */
std::optional<sdp::Element> SearchDaemon(L2capPeer &l2, uint16_t uuid,
                                         std::chrono::milliseconds timeout);

}  // namespace zivo::test

#endif
