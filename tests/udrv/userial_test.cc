// Serial driver on a pseudo-terminal: the chunk hand-over between the reader thread and the
// receiver, the open retry loop for a device that appears late, and the UART set-up.
#include "udrv/userial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Guards g_rx_ready, which the driver's callback raises while the test body waits on g_cv. The
// count adds up over a whole test, and SetUp puts it back to 0.
std::mutex g_mu;
std::condition_variable g_cv;
int g_rx_ready = 0;

// Counts only the receive-ready events, so that other events cannot satisfy a waiting test.
void rx_cback(tUSERIAL_PORT, UINT8 event, tUSERIAL_IOCTL_DATA *) {
  if (event != USERIAL_RX_READY_EVT)
    return;
  std::lock_guard<std::mutex> lock(g_mu);
  g_rx_ready++;
  g_cv.notify_all();
}

// Waits for a running total, not for the next event, so an event that came before the call still
// counts. Gives false if the total is not reached within 10 seconds.
bool wait_rx_ready(int count) {
  std::unique_lock<std::mutex> lock(g_mu);
  return g_cv.wait_for(lock, std::chrono::seconds(10), [&] { return g_rx_ready >= count; });
}

// The format needs one flag each for data bits, parity and stop bits; leaving out the parity flag
// makes the open fail, as BadDataFormatClosesThePortAgain shows.
tUSERIAL_OPEN_CFG h4_cfg() {
  tUSERIAL_OPEN_CFG cfg = {};
  cfg.fmt = USERIAL_DATABITS_8 | USERIAL_PARITY_NONE | USERIAL_STOPBITS_1;
  cfg.baud = USERIAL_BAUD_115200;
  cfg.fc = USERIAL_FC_NONE;
  return cfg;
}

// A pseudo-terminal whose slave side plays the UART; the test writes the controller's bytes
// into the master side.
class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> lock(g_mu);
      g_rx_ready = 0;
    }
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    // The slave can be opened only after grantpt and unlockpt. ptsname returns a static buffer, so
    // the name is copied.
    slave_path_ = ptsname(master_);
    // mkdtemp overwrites the six X characters in place, hence a writable array.
    char tmpl[] = "/tmp/zvXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // Runs even when an ASSERT ended SetUp early, so master_ may still be -1 here.
  void TearDown() override {
    // Close the port first: the reader then leaves quietly when the master goes away.
    USERIAL_Close(0);
    if (master_ >= 0)
      close(master_);
    // Removes the symlinks that tests put in the directory, not the terminal they point to.
    std::filesystem::remove_all(dir_);
  }
  void controller_sends(const UINT8 *p, size_t len) {
    // A failed ASSERT leaves only this helper; the calling test goes on to its next line.
    ASSERT_EQ(write(master_, p, len), (ssize_t)len);
  }

  int master_ = -1;
  std::string slave_path_;
  std::string dir_;
};

TEST_F(PtyTest, ReadHandsOverOneChunkInPieces) {
  USERIAL_Init(const_cast<char *>(slave_path_.c_str()));
  tUSERIAL_OPEN_CFG cfg = h4_cfg();
  USERIAL_Open(0, &cfg, rx_cback);
  ASSERT_NE(userial_cb.fd.load(), -1);
  EXPECT_EQ(userial_cb.devicetype, USERIAL_DEV_UART);

  UINT8 sent[25];
  // The values 0x40 to 0x58 are all different, so a repeated, lost or misplaced piece shows up in
  // the comparison.
  for (int i = 0; i < 25; i++)
    sent[i] = (UINT8)(0x40 + i);
  controller_sends(sent, sizeof(sent));
  ASSERT_TRUE(wait_rx_ready(1));

  UINT8 got[25] = {};
  EXPECT_EQ(USERIAL_Read(0, got, 10), 10);
  EXPECT_EQ(USERIAL_Read(0, got + 10, 10), 10);
  // 10 + 10 bytes are gone, so a request for 10 gets the remaining 5.
  EXPECT_EQ(USERIAL_Read(0, got + 20, 10), 5);
  EXPECT_EQ(0, memcmp(sent, got, sizeof(sent)));
  // With the chunk used up, the read returns 0 at once instead of waiting for data.
  EXPECT_EQ(USERIAL_Read(0, got, 10), 0);

  // The third read emptied the chunk and woke the reader: the next bytes arrive.
  const UINT8 more[7] = {1, 2, 3, 4, 5, 6, 7};
  controller_sends(more, sizeof(more));
  // The total is cumulative: the first chunk made it 1, so the second must make it 2.
  ASSERT_TRUE(wait_rx_ready(2));
  EXPECT_EQ(USERIAL_Read(0, got, 10), 7);
  EXPECT_EQ(0, memcmp(more, got, sizeof(more)));

  // Writes go to the controller's side unchanged.
  UINT8 cmd[4] = {0x01, 0x03, 0x0c, 0x00};
  EXPECT_EQ(USERIAL_Write(0, cmd, sizeof(cmd)), sizeof(cmd));
  UINT8 echo[4] = {};
  size_t n = 0;
  // A terminal read may return fewer bytes than asked for, so the pieces are collected until all 4
  // are there.
  while (n < sizeof(echo)) {
    ssize_t r = read(master_, echo + n, sizeof(echo) - n);
    ASSERT_GT(r, 0);
    n += (size_t)r;
  }
  EXPECT_EQ(0, memcmp(cmd, echo, sizeof(cmd)));
}

// After USERIAL_Init alone no port is open, and a read must then report 0 bytes.
TEST_F(PtyTest, ReadOnClosedPortReturnsNothing) {
  USERIAL_Init(const_cast<char *>(slave_path_.c_str()));
  UINT8 buf[4];
  EXPECT_EQ(USERIAL_Read(0, buf, sizeof(buf)), 0);
}

TEST_F(PtyTest, DeviceThatAppearsLateIsOpenedByTheRetryLoop) {
  const std::string link = dir_ + "/tL";  // within the 19 characters kept
  USERIAL_Init(const_cast<char *>(link.c_str()));

  // Taken before the thread starts, so the time measured at the end cannot be shorter than the
  // thread's sleep.
  const auto start = std::chrono::steady_clock::now();
  std::thread appear([&] {
    // Until the link exists, open fails with errno 2 (ENOENT). At 100 ms per attempt the tenth
    // failure comes after about 1 second, well before the link at 2.5 seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    symlink(slave_path_.c_str(), link.c_str());
  });
  testing::internal::CaptureStdout();
  tUSERIAL_OPEN_CFG cfg = h4_cfg();
  USERIAL_Open(0, &cfg, rx_cback);
  fflush(stdout);
  std::string trace = testing::internal::GetCapturedStdout();
  // The thread uses link and slave_path_ by reference, so it must end before they do.
  appear.join();

  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  ASSERT_NE(userial_cb.fd.load(), -1);
  // Ten failed attempts (100 ms apart) give one error line.
  EXPECT_NE(trace.find("ERROR: open(" + link + ") failed(-1), errno=2"), std::string::npos)
      << trace;

  const UINT8 byte = 0x04;
  controller_sends(&byte, 1);
  ASSERT_TRUE(wait_rx_ready(1));
  UINT8 got = 0;
  EXPECT_EQ(USERIAL_Read(0, &got, 1), 1);
  EXPECT_EQ(got, byte);
}

TEST_F(PtyTest, LongDeviceNameIsCutTo19Characters) {
  // dir_ is 13 characters: "/ttyAB" makes the 19 that are kept, "CDEFGH" is cut off.
  ASSERT_EQ(dir_.size(), 13u);
  const std::string kept = dir_ + "/ttyAB";
  // Only the shortened name exists as a link. An open with the full 25 characters would find
  // nothing, so a valid descriptor also proves the cut.
  ASSERT_EQ(symlink(slave_path_.c_str(), kept.c_str()), 0);
  const std::string given = kept + "CDEFGH";
  USERIAL_Init(const_cast<char *>(given.c_str()));
  tUSERIAL_OPEN_CFG cfg = h4_cfg();
  USERIAL_Open(0, &cfg, rx_cback);
  EXPECT_EQ(std::string(userial_get_dev_name()), kept);
  EXPECT_NE(userial_cb.fd.load(), -1);
}

TEST_F(PtyTest, BaudWriteChangesTheLineAndRefusesCodesTheUartCannotTake) {
  USERIAL_Init(const_cast<char *>(slave_path_.c_str()));
  tUSERIAL_OPEN_CFG cfg = h4_cfg();
  USERIAL_Open(0, &cfg, rx_cback);
  ASSERT_NE(userial_cb.fd.load(), -1);

  struct termios tio;
  ASSERT_EQ(tcgetattr(userial_cb.fd.load(), &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), (speed_t)B115200);
  EXPECT_EQ(tio.c_cflag & CSIZE, (tcflag_t)CS8);
  // Both bits clear means no parity and one stop bit.
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB), 0u);

  tUSERIAL_IOCTL_DATA data = {};
  data.baud = USERIAL_BAUD_921600;
  USERIAL_Ioctl(0, USERIAL_OP_BAUD_WR, &data);
  // Reads the settings back through the driver's own descriptor, which shows that the rate changed
  // on the open port.
  ASSERT_EQ(tcgetattr(userial_cb.fd.load(), &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), (speed_t)B921600);

  testing::internal::CaptureStdout();
  // This baud code has the value 3, the number expected in the trace.
  data.baud = USERIAL_BAUD_2400;
  USERIAL_Ioctl(0, USERIAL_OP_BAUD_WR, &data);
  std::string trace = testing::internal::GetCapturedStdout();
  EXPECT_NE(trace.find("ERROR : serial_configure bad baudrate:3"), std::string::npos) << trace;
  EXPECT_NE(trace.find("ERROR: serial_change_rate, serial_configure failed!"), std::string::npos);
  ASSERT_EQ(tcgetattr(userial_cb.fd.load(), &tio), 0);
  // The refused code leaves the line at the earlier 921600.
  EXPECT_EQ(cfgetospeed(&tio), (speed_t)B921600);
}

TEST_F(PtyTest, BadDataFormatClosesThePortAgain) {
  USERIAL_Init(const_cast<char *>(slave_path_.c_str()));
  tUSERIAL_OPEN_CFG cfg = h4_cfg();
  cfg.fmt = USERIAL_DATABITS_8 | USERIAL_STOPBITS_1;  // no parity bit given
  testing::internal::CaptureStdout();
  USERIAL_Open(0, &cfg, rx_cback);
  std::string trace = testing::internal::GetCapturedStdout();
  // The trace prints the whole format value: 0x201 is the data-bits and stop-bits flags combined.
  EXPECT_NE(trace.find("ERROR: serial_configure bad parity format:0x201"), std::string::npos)
      << trace;
  EXPECT_NE(trace.find("ERROR: serial_configure failed"), std::string::npos);
  EXPECT_EQ(userial_cb.fd.load(), -1);
}

// Needs no terminal or open port, so it does without the fixture.
TEST(UserialTables, LineSpeedsAndCodes) {
  struct {
    UINT8 code;
    UINT32 speed;
  } const cases[] = {{USERIAL_BAUD_300, 300},       {USERIAL_BAUD_2400, 2400},
                     {USERIAL_BAUD_115200, 115200}, {USERIAL_BAUD_1_5M, 1500000},
                     {USERIAL_BAUD_3M, 3000000},    {USERIAL_BAUD_4M, 4000000}};
  // Each pair is checked in both directions, code to speed and speed to code.
  for (const auto &c : cases) {
    EXPECT_EQ(USERIAL_GetLineSpeed(c.code), c.speed);
    EXPECT_EQ(USERIAL_GetBaud(c.speed), c.code);
  }
  // Values without a match do not fail: an unknown code gives speed 0, an unknown speed gives
  // USERIAL_BAUD_AUTO.
  EXPECT_EQ(USERIAL_GetLineSpeed(18), 0u);
  EXPECT_EQ(USERIAL_GetBaud(1234), USERIAL_BAUD_AUTO);
  EXPECT_TRUE(USERIAL_Feature(0));
  EXPECT_TRUE(USERIAL_Feature(39));
  EXPECT_FALSE(USERIAL_Feature(4));
  EXPECT_FALSE(USERIAL_Feature(40));
}

}  // namespace
