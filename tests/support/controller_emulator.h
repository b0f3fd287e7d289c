// The independent standard controller of shared/tools/controller-emulator, on the controller
// port: started for a test and stopped again, the port free before the next test takes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class ControllerEmulator {
 public:
  // Starts it with its run files under dir; empty when it runs, else why it cannot run here.
  std::string Start(const std::string &dir);
  // Stops it and waits up to 10 s for the port to be free; false when it still listens.
  bool Stop();
  bool running() const { return running_; }

 private:
  std::string tools_, dir_;
  bool running_ = false;
};

// Something accepts connections on the controller port.
bool ControllerPortListening();

// One record of a daemon's btsnoop capture: the H4 packet with its type byte, and whether the
// daemon received it.
struct CapturedPacket {
  bool received;
  std::vector<uint8_t> data;
};
// The records of a capture as written so far.
std::vector<CapturedPacket> ReadCapture(const std::string &path);
// The local address: the Command Complete of Read BD_ADDR, most significant byte first.
std::optional<std::vector<uint8_t>> LocalAddr(const std::vector<CapturedPacket> &cap);
// Page and inquiry scans on: the last Write Scan Enable the daemon sent asked for both.
bool ScansBoth(const std::vector<CapturedPacket> &cap);
// Waits (10 s at most) until the capture, as written so far, satisfies `test`.
bool WaitCapture(const std::string &path, bool (*test)(const std::vector<CapturedPacket> &));
