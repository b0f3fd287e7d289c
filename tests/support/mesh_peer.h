/* Mesh over the controller simulator's advertising bearer. The peer watches the one-shot
 * advertisement commands (0xFDDD) the host sends, time-stamps each and cuts its advertising
 * data (length at octet 17, data from 18) into AD structures; and it hands the host adverts
 * heard from other nodes as LE Advertising Reports (non-connectable undirected, event type 3).
 * It installs the simulator's command hook and lets the default answer go out (Command
 * Complete, status 0). */
#ifndef ZIVO_TESTS_SUPPORT_MESH_PEER_H
#define ZIVO_TESTS_SUPPORT_MESH_PEER_H

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "ctrl_sim.h"

namespace zivo::test {

/* One AD structure: its type and data. */
struct AdStructure {
  uint8_t type = 0;
  Bytes data;
  bool operator==(const AdStructure &o) const { return type == o.type && data == o.data; }
};

/* One transmission the host asked for. */
struct MeshAdvert {
  std::chrono::steady_clock::time_point at;
  Bytes params;                 /* the command's 82 parameter bytes */
  std::vector<AdStructure> ads; /* its advertising data, cut into AD structures */
  bool well_formed = true;      /* the AD structures filled the data length exactly */
};

class MeshPeer {
 public:
  static constexpr uint16_t kOneShotAdvOpcode = 0xFDDD;
  static constexpr uint8_t kAdTypeMeshMessage = 0x2A;

  explicit MeshPeer(CtrlSim &sim);
  ~MeshPeer();

  /* Cuts advertising data into AD structures; false when a length runs past the end. */
  static bool ParseAds(const Bytes &data, std::vector<AdStructure> *out);
  static Bytes BuildAds(const std::vector<AdStructure> &ads);

  /* Waits until `count` transmissions have been seen in all. */
  bool WaitAdverts(size_t count, std::chrono::milliseconds timeout);
  std::vector<MeshAdvert> Adverts() const;
  void Clear();

  /* An LE Advertising Report of one advert from a random address: non-connectable undirected
   * (event type 3) unless another type is given. */
  bool SendReport(const std::array<uint8_t, 6> &addr, const std::vector<AdStructure> &ads,
                  int8_t rssi, uint8_t evt_type = 0x03);

 private:
  CtrlSim &sim_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<MeshAdvert> adverts_;
};

}  // namespace zivo::test

#endif
