/* A mesh node that plays model servers with scripted answers, on top of the simulator's mesh
 * peer (mesh_peer.h) and the transport peer (mesh_transport_peer.h). A thread watches the
 * host's adverts, opens the access messages addressed to the node under its application key,
 * records each (access bytes, TTL, source), acknowledges segmented ones, and answers a request
 * whose opcode has a script with the scripted access message, from the node to the requester
 * under the same key. Nothing here uses project code. */
#ifndef ZIVO_TESTS_SUPPORT_MESH_MODEL_PEER_H
#define ZIVO_TESTS_SUPPORT_MESH_MODEL_PEER_H

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "mesh_peer.h"
#include "mesh_transport_peer.h"

namespace zivo::test::mesh {

class MeshModelPeer {
 public:
  /* One access message the node received. */
  struct Request {
    Bytes access; /* opcode and parameters */
    uint8_t ttl = 0;
    uint16_t src = 0;
  };

  /* `node` is the node's transport (its address in `node.src`); `addr` the advertiser address
   * its adverts come from. */
  MeshModelPeer(MeshPeer &peer, const TransportPeer &node, const Bytes &app_key,
                const std::array<uint8_t, 6> &addr);
  ~MeshModelPeer();

  /* Answers every later request whose access message starts with `opcode_bytes` with `answer`
   * (an access message: opcode and parameters). */
  void Script(const Bytes &opcode_bytes, const Bytes &answer);
  /* The requests so far; waits until there are at least `count` (false on time-out). */
  std::vector<Request> Requests();
  bool WaitRequests(size_t count, std::chrono::milliseconds timeout);

 private:
  void Run();
  void Poll();

  MeshPeer &peer_;
  TransportPeer node_;
  Bytes app_key_;
  uint8_t aid_;
  std::array<uint8_t, 6> addr_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<Bytes, Bytes>> scripts_;
  std::vector<Request> requests_;
  size_t seen_ = 0;
  std::set<std::pair<uint16_t, uint32_t>> seqs_;
  std::map<std::pair<uint16_t, uint16_t>, Reassembly> segmented_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace zivo::test::mesh

#endif
