/*
 * Turns a btsnoop file into records and answers questions about them. WaitCapture reads the whole
 * file again on each try, since the daemon may still be writing it, and hands the records to a
 * test such as ScansBoth.
 */
#include "btsnoop_capture.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace zivo::test {

std::vector<CapturedPacket> ReadCapture(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  Bytes cap((std::istreambuf_iterator<char>(f)), {});
  std::vector<CapturedPacket> out;
  size_t pos = 16; /* file header */
  while (pos + 24 <= cap.size()) {
    auto be32 = [&](size_t at) {
      return uint32_t(cap[at]) << 24 | cap[at + 1] << 16 | cap[at + 2] << 8 | cap[at + 3];
    };
    uint32_t incl = be32(pos + 4), flags = be32(pos + 8);
    uint64_t at_us = uint64_t(be32(pos + 16)) << 32 | be32(pos + 20);
    pos += 24;
    // A record whose data is not all written yet ends the list; the complete ones before it are
    // returned.
    if (pos + incl > cap.size())
      break;
    out.push_back({(flags & 1) != 0, Bytes(cap.begin() + pos, cap.begin() + pos + incl), at_us});
    pos += incl;
  }
  return out;
}

std::optional<Bytes> LocalAddr(const std::vector<CapturedPacket> &cap) {
  for (const auto &pk : cap) {
    const Bytes &p = pk.data;
    // Opcode 0x1009 arrives low byte first, then status 0. The address is low byte first too,
    // hence the reversed copy.
    if (p.size() >= 13 && p[0] == 0x04 && p[1] == 0x0E && p[4] == 0x09 && p[5] == 0x10 && p[6] == 0)
      return Bytes{p[12], p[11], p[10], p[9], p[8], p[7]};
  }
  return std::nullopt;
}

bool ScansBoth(const std::vector<CapturedPacket> &cap) {
  uint8_t scan = 0;
  for (const auto &pk : cap) {
    const Bytes &p = pk.data;
    // Later commands overwrite earlier ones, so only the final setting counts.
    if (!pk.received && p.size() >= 5 && p[0] == 0x01 && p[1] == 0x1A && p[2] == 0x0C)
      scan = p[4];
  }
  return scan == 0x03;
}

bool WaitCapture(const std::string &path, bool (*test)(const std::vector<CapturedPacket> &)) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!test(ReadCapture(path))) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace zivo::test
