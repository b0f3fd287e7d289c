/*
 * Runs an external controller emulator through its start and stop scripts and checks on it from
 * outside. Start finds the scripts and keeps their folder and the run directory, which Stop and
 * Alive need later. Stop acts after a successful Start and polls the port until nothing accepts
 * there.
 */
#include "controller_emulator.h"

#include <arpa/inet.h>
#include <signal.h>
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
#include "zivo_test_paths.h"

// The probe is a real connection, closed at once, so a listener briefly sees one more client.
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
  // When both places fail, tools_ holds the second path, which the message names.
  if (!std::filesystem::exists(tools_ + "/start"))
    return "controller emulator not found at " + tools_;
  std::string cmd = "'" + tools_ + "/start' '" + dir_ + "/run' >'" + dir_ + "/start.log' 2>&1";
  // Any result but 0 counts as a failure, and what the script printed becomes the reason.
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
  // Cleared first, so a second Stop returns true without running the script again.
  running_ = false;
  std::string cmd = "'" + tools_ + "/stop' '" + dir_ + "/run' >/dev/null 2>&1";
  bool stopped = system(cmd.c_str()) == 0;
  /* The stop script does not wait: the port must be free before the next test takes it. */
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ControllerPortListening() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return stopped && !ControllerPortListening();
}

bool ControllerEmulator::Alive() const {
  std::ifstream f(dir_ + "/run/btvirt.pid");
  pid_t pid = 0;
  // Signal 0 is not delivered; kill just checks that the process exists. A missing or unreadable
  // pid file gives false.
  return running_ && (f >> pid) && pid > 0 && kill(pid, 0) == 0;
}
