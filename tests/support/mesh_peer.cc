/* Mesh over the controller simulator's advertising bearer (mesh_peer.h). */
#include "mesh_peer.h"

namespace zivo::test {

// Records the one-shot advertisement commands the host sends and plays adverts from other nodes
// back to it. The command hook stamps and parses each such command, stores it under the mutex and
// wakes WaitAdverts; a malformed one is stored too, marked as such. The hook returns false for
// every command, so the simulator still answers it. The peer keeps a reference to the simulator,
// which must outlive it.
MeshPeer::MeshPeer(CtrlSim &sim) : sim_(sim) {
  sim_.SetCommandHook([this](CtrlSim &, const HciPacket &pkt) {
    if (pkt.type != kH4Cmd || pkt.opcode() != kOneShotAdvOpcode)
      return false;
    MeshAdvert adv;
    adv.at = std::chrono::steady_clock::now();
    adv.params = pkt.params();
    // The length octet is at index 17, so 18 octets are needed before it can be read.
    if (adv.params.size() >= 18) {
      size_t n = adv.params[17];
      if (18 + n <= adv.params.size())
        adv.well_formed = ParseAds(Bytes(adv.params.begin() + 18, adv.params.begin() + 18 + n),
                                   &adv.ads);
      else
        adv.well_formed = false;
    } else {
      adv.well_formed = false;
    }
    {
      std::lock_guard<std::mutex> g(mu_);
      adverts_.push_back(adv);
    }
    cv_.notify_all();
    return false;
  });
}

MeshPeer::~MeshPeer() {
  // The hook holds this object's pointer and must not outlive it.
  sim_.SetCommandHook(nullptr);
}

bool MeshPeer::ParseAds(const Bytes &data, std::vector<AdStructure> *out) {
  out->clear();
  size_t i = 0;
  while (i < data.size()) {
    size_t len = data[i];
    // A zero length is accepted only as the very last octet.
    if (len == 0)
      return i + 1 == data.size();
    // The length counts the type octet: 03 01 06 needs four octets and fails. Structures cut
    // before the failure stay in the output.
    if (i + 1 + len > data.size())
      return false;
    out->push_back({data[i + 1], Bytes(data.begin() + i + 2, data.begin() + i + 1 + len)});
    i += 1 + len;
  }
  return true;
}

Bytes MeshPeer::BuildAds(const std::vector<AdStructure> &ads) {
  Bytes b;
  for (const AdStructure &a : ads) {
    b.push_back(uint8_t(a.data.size() + 1));
    b.push_back(a.type);
    b.insert(b.end(), a.data.begin(), a.data.end());
  }
  return b;
}

bool MeshPeer::WaitAdverts(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> g(mu_);
  // The count runs from construction or the last Clear.
  return cv_.wait_for(g, timeout, [&] { return adverts_.size() >= count; });
}

std::vector<MeshAdvert> MeshPeer::Adverts() const {
  std::lock_guard<std::mutex> g(mu_);
  return adverts_;
}

void MeshPeer::Clear() {
  std::lock_guard<std::mutex> g(mu_);
  adverts_.clear();
}

bool MeshPeer::SendReport(const std::array<uint8_t, 6> &addr, const std::vector<AdStructure> &ads,
                          int8_t rssi, uint8_t evt_type) {
  Bytes data = BuildAds(ads);
  // Advertising data in a legacy report is at most 31 octets.
  if (data.size() > 31)
    return false;
  Bytes p = {0x01, evt_type, 0x01};  // one report, random address
  PutBdAddr(p, addr);
  p.push_back(uint8_t(data.size()));
  p.insert(p.end(), data.begin(), data.end());
  p.push_back(uint8_t(rssi));
  return sim_.SendLeMeta(0x02, p);
}

}  // namespace zivo::test
