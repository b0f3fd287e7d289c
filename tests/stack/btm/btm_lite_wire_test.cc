// The handover's first bytes on the real lite channel: the lite stack is a pseudo-terminal
// linked as the driver file in a temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gki/gki.h"
#include "stack/btm/btm_int.h"
#include "udrv/uipc.h"
#include "udrv/uipc_int.h"
#include "udrv/userial.h"

namespace {

using Bytes = std::vector<uint8_t>;

void SyncCb(UINT8, UINT8) {}

TEST(LiteWire, SwitchToTheMultimediaPeerWritesTheOpenRequest) {
  GKI_init();
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string slave = ptsname(master);
  // Holding the slave side open keeps the raw settings in place and keeps reads on the master from
  // failing with a hangup while the stack has not opened its end.
  int slave_fd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave_fd, 0);
  termios t;
  ASSERT_EQ(tcgetattr(slave_fd, &t), 0);
  // Raw mode turns off output processing and echo, so the bytes reach the master exactly as the
  // stack wrote them.
  cfmakeraw(&t);
  ASSERT_EQ(tcsetattr(slave_fd, TCSANOW, &t), 0);
  char tmpl[] = "/tmp/zvlXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = std::string(tmpl) + "/";
  std::filesystem::create_directory(dir + "btusb0");
  std::filesystem::create_symlink(slave, dir + "btusb0/lite");
  uipc_sv_lite_set_driver_dir(dir.c_str());
  snprintf(userial_cb.devname, sizeof(userial_cb.devname), "%s", "/dev/btusb0");
  uipc_sv_lite_init();
  btm_sync_init();

  ASSERT_EQ(BTM_SyncStack(0, SyncCb), BTM_CMD_STARTED);
  Bytes got;
  // A read may return only part of the request, so pieces are gathered until five bytes are in;
  // five silent seconds end the loop and the comparison below fails instead of hanging.
  while (got.size() < 5) {
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0)
      break;
    uint8_t buf[16];
    ssize_t r = read(master, buf, sizeof(buf));
    if (r <= 0)
      break;
    got.insert(got.end(), buf, buf + r);
  }
  EXPECT_EQ(got, (Bytes{0x03, 0x00, 0x08, 0x90, 0x00}));

  UIPC_Close(UIPC_CH_ID_LITE);
  close(slave_fd);
  close(master);
  // Removes the symbolic link itself, not the terminal device it points to.
  std::filesystem::remove_all(tmpl);
}

}  // namespace
