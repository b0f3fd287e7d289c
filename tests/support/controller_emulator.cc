#include "controller_emulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "ctrl_sim.h"

bool ControllerPortListening() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(zivo::test::CtrlSim::kDefaultPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool up = connect(fd, (sockaddr *)&addr, sizeof(addr)) == 0;
  close(fd);
  return up;
}

std::string ControllerEmulator::Start(const std::string &dir) {
  dir_ = dir;
  /* shared/ lies beside the repository (or beside the folder of work trees). */
  for (const char *up : {"/..", "/../.."}) {
    tools_ = std::string(ZIVO_SOURCE_DIR) + up + "/shared/tools/controller-emulator";
    if (std::filesystem::exists(tools_ + "/start"))
      break;
  }
  if (!std::filesystem::exists(tools_ + "/start"))
    return "controller emulator not found at " + tools_;
  std::string cmd = "'" + tools_ + "/start' '" + dir_ + "/run' >'" + dir_ + "/start.log' 2>&1";
  if (system(cmd.c_str()) != 0) {
    std::ifstream f(dir_ + "/start.log");
    return "the controller emulator cannot start here: " +
           std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  running_ = true;
  return "";
}

bool ControllerEmulator::Stop() {
  if (!running_)
    return true;
  running_ = false;
  std::string cmd = "'" + tools_ + "/stop' '" + dir_ + "/run' >/dev/null 2>&1";
  bool stopped = system(cmd.c_str()) == 0;
  /* The stop script does not wait: the port must be free before the next test takes it. */
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ControllerPortListening() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return stopped && !ControllerPortListening();
}

std::vector<CapturedPacket> ReadCapture(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> cap((std::istreambuf_iterator<char>(f)), {});
  std::vector<CapturedPacket> out;
  size_t pos = 16; /* file header */
  while (pos + 24 <= cap.size()) {
    auto be32 = [&](size_t at) {
      return uint32_t(cap[at]) << 24 | cap[at + 1] << 16 | cap[at + 2] << 8 | cap[at + 3];
    };
    uint32_t incl = be32(pos + 4), flags = be32(pos + 8);
    pos += 24;
    if (pos + incl > cap.size())
      break;
    out.push_back({(flags & 1) != 0,
                   std::vector<uint8_t>(cap.begin() + pos, cap.begin() + pos + incl)});
    pos += incl;
  }
  return out;
}

std::optional<std::vector<uint8_t>> LocalAddr(const std::vector<CapturedPacket> &cap) {
  for (const auto &pk : cap) {
    const std::vector<uint8_t> &p = pk.data;
    if (p.size() >= 13 && p[0] == 0x04 && p[1] == 0x0E && p[4] == 0x09 && p[5] == 0x10 && p[6] == 0)
      return std::vector<uint8_t>{p[12], p[11], p[10], p[9], p[8], p[7]};
  }
  return std::nullopt;
}

bool ScansBoth(const std::vector<CapturedPacket> &cap) {
  uint8_t scan = 0;
  for (const auto &pk : cap) {
    const std::vector<uint8_t> &p = pk.data;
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
