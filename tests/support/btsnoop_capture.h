// Reading back the btsnoop capture a daemon writes (option -b): its records, and the few facts
// the tests on the controller emulator need from it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ctrl_sim.h"

namespace zivo::test {

/* One record of a btsnoop capture: the H4 packet with its type byte, whether the daemon
 * received it, and when the daemon wrote or read it (microseconds, the record's timestamp). */
struct CapturedPacket {
  bool received;
  Bytes data;
  uint64_t at_us = 0;
};

std::vector<CapturedPacket> ReadCapture(const std::string &path);

/* The local address: the Command Complete of Read BD_ADDR, most significant byte first. */
std::optional<Bytes> LocalAddr(const std::vector<CapturedPacket> &cap);

/* Page and inquiry scans on: the last Write Scan Enable asked for both. */
bool ScansBoth(const std::vector<CapturedPacket> &cap);

/* Waits up to 10 s until the capture, as written so far, satisfies `test`. A reply to a
 * request may come before the controller has taken the commands it stands for. */
bool WaitCapture(const std::string &path, bool (*test)(const std::vector<CapturedPacket> &));

}  // namespace zivo::test
