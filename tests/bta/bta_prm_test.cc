// Patch RAM download of the application layer against a file held in memory behind the
// file-system call-outs and a recording stand-in of the stack's patch download: the pieces it
// reads, what reaches the download, and how every path ends.
#include <algorithm>
#include <cstdio>
#include <string>

#include "bta/fs/bta_fs_co.h"
#include "bta/prm/bta_prm_api.h"
#include "bta_test_util.h"
#include "stack/qlmr/qlmr_int.h"

void bta_lower_level_prm_cback(tQLMR_PRM_STATUS status);

namespace {

constexpr int kFd = 7;

struct FakeFs {
  std::vector<UINT8> file;
  size_t pos = 0;
  bool exists = true;
  int opens = 0, closes = 0;
  std::vector<UINT16> reads;  // sizes asked for
  int fail_read = -1;         // index of the read that fails (status 1, nothing read)
  int short_read = -1;        // index of the read that returns one byte less
} fs;

struct FakePrm {
  std::vector<std::string> calls;
  std::vector<std::vector<UINT8>> pieces;
} prm;

std::vector<UINT8> cback_status;
void PrmCback(UINT8 status) {
  cback_status.push_back(status);
}

std::vector<UINT8> Record(UINT16 opcode, UINT8 len) {
  std::vector<UINT8> r = {(UINT8)opcode, (UINT8)(opcode >> 8), len};
  for (UINT8 i = 0; i < len; i++)
    r.push_back((UINT8)(0x40 + i));
  return r;
}

class PrmTest : public btatest::BtaTest {
 protected:
  void SetUp() override {
    BtaTest::SetUp();
    fs = FakeFs();
    prm = FakePrm();
    cback_status.clear();
  }
  void TwoRecordFile() {
    fs.file = Record(HCI_VSC_WRITE_RAM, 10);
    auto launch = Record(HCI_VSC_LAUNCH_RAM, 4);
    fs.file.insert(fs.file.end(), launch.begin(), launch.end());
  }
  // Starts the download and runs it up to the controller's first request for a piece.
  void Start(const char *name) {
    BTA_PatchRam(PrmCback, name, 3, 0);
    Run();
  }
  void Continue() {
    bta_lower_level_prm_cback(QLMR_PRM_STS_CONTINUE);
    Run();
  }
};

TEST_F(PrmTest, HcdRecordsGoDownWholeThenRamIsLaunched) {
  TwoRecordFile();
  Start("patch.hcd");
  ASSERT_EQ(prm.calls, std::vector<std::string>{"Init file 1"});
  fs.reads.clear();
  Continue();
  Continue();
  ASSERT_EQ(prm.pieces.size(), 2u);
  EXPECT_EQ(prm.pieces[0], Record(HCI_VSC_WRITE_RAM, 10));
  EXPECT_EQ(prm.pieces[1], Record(HCI_VSC_LAUNCH_RAM, 4));
  EXPECT_EQ(fs.reads, (std::vector<UINT16>{3, 10, 3, 4}));
  Continue();
  EXPECT_EQ(prm.calls.back(), "LaunchRam");
  EXPECT_EQ(fs.closes, 1);
  bta_lower_level_prm_cback(QLMR_PRM_STS_COMPLETE);
  Run();
  EXPECT_EQ(cback_status, std::vector<UINT8>{BTA_PRM_SUCCESS});
  // The block is cleared: a late request for a piece reads nothing.
  size_t reads = fs.reads.size();
  Continue();
  EXPECT_EQ(fs.reads.size(), reads);
  EXPECT_EQ(fs.closes, 1);
}

// Every failure after the file was opened ends with the file closed and the caller told 1,
// once, and the RAM never launched.
TEST_F(PrmTest, FailuresCloseTheFileAndReportOnce) {
  struct Case {
    const char *what;
    int fail_read, short_read;
    bool abort;
  };
  // Reads of the download after the check pass: 0 header, 1 body, 2 header, 3 body.
  const Case cases[] = {
      {"short header read", -1, 2, false},
      {"read failure", 1, -1, false},
      {"abort", -1, -1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    TwoRecordFile();
    Start("patch.hcd");
    fs.reads.clear();
    fs.fail_read = c.fail_read;
    fs.short_read = c.short_read;
    Continue();
    if (c.abort) {
      bta_lower_level_prm_cback(QLMR_PRM_STS_ABORT);
      Run();
    } else {
      Continue();
    }
    EXPECT_EQ(cback_status, std::vector<UINT8>{BTA_PRM_FAIL});
    EXPECT_EQ(fs.closes, fs.opens);
    EXPECT_NE(prm.calls.back(), "LaunchRam");
    TearDown();
  }
}

// A record of length 0 would read nothing and stall the download: the check pass refuses the
// file before the controller is put into download mode.
TEST_F(PrmTest, ZeroLengthRecordIsRefusedBeforeDownload) {
  fs.file = Record(HCI_VSC_WRITE_RAM, 0);
  auto launch = Record(HCI_VSC_LAUNCH_RAM, 4);
  fs.file.insert(fs.file.end(), launch.begin(), launch.end());
  Start("zero.hcd");
  EXPECT_TRUE(prm.calls.empty());
  EXPECT_EQ(cback_status, std::vector<UINT8>{BTA_PRM_FAIL});
  EXPECT_EQ(fs.closes, 1);
}

TEST_F(PrmTest, ShortNameIsRawDataAndMissingFileFails) {
  fs.file.assign(600, 0x5A);
  Start("hcd");
  ASSERT_EQ(prm.calls, std::vector<std::string>{"Init file 0"});
  Continue();
  Continue();
  Continue();
  Continue();
  ASSERT_EQ(prm.pieces.size(), 3u);
  EXPECT_EQ(prm.pieces[2].size(), 100u);
  EXPECT_EQ(fs.reads, (std::vector<UINT16>{250, 250, 250}));
  EXPECT_EQ(prm.calls.back(), "LaunchRam");

  SetUp();
  fs.exists = false;
  Start("missing.hcd");
  EXPECT_TRUE(prm.calls.empty());
  EXPECT_EQ(cback_status, std::vector<UINT8>{BTA_PRM_FAIL});
  TearDown();
}

}  // namespace

// The file-system call-outs over the file in memory.
void bta_fs_co_open(const char *, int, UINT32, UINT16 evt, UINT8) {
  fs.opens++;
  fs.pos = 0;
  if (fs.exists)
    bta_fs_ci_open(kFd, BTA_FS_CO_OK, (UINT32)fs.file.size(), evt);
  else
    bta_fs_ci_open(-1, BTA_FS_CO_FAIL, 0, evt);
}
tBTA_FS_CO_STATUS bta_fs_co_close(int, UINT8) {
  fs.closes++;
  return BTA_FS_CO_OK;
}
void bta_fs_co_seek(int, INT32 offset, INT16 origin, UINT8) {
  fs.pos = origin == SEEK_SET ? (size_t)offset : fs.pos + offset;
}
void bta_fs_co_read(int fd, UINT8 *p_buf, UINT16 nbytes, UINT16 evt, UINT8, UINT8) {
  int index = (int)fs.reads.size();
  fs.reads.push_back(nbytes);
  if (index == fs.fail_read) {
    bta_fs_ci_read(fd, 0, BTA_FS_CO_FAIL, evt);
    return;
  }
  size_t n = fs.pos < fs.file.size() ? std::min<size_t>(nbytes, fs.file.size() - fs.pos) : 0;
  if (index == fs.short_read && n > 0)
    n--;
  memcpy(p_buf, fs.file.data() + fs.pos, n);
  fs.pos += n;
  bta_fs_ci_read(fd, (UINT16)n, n ? BTA_FS_CO_OK : BTA_FS_CO_EOF, evt);
}

// The stack's patch download.
BOOLEAN QLMR_PrmInit(tQLMR_PRM_CBACK *, BOOLEAN internal, UINT32, UINT8 format_type) {
  prm.calls.push_back(std::string("Init ") + (internal ? "internal" : "file") + " " +
                      std::to_string(format_type));
  return TRUE;
}
BOOLEAN QLMR_PrmLoadData(const UINT8 *p_patch_data, UINT16 patch_data_len) {
  prm.calls.push_back("LoadData");
  prm.pieces.emplace_back(p_patch_data, p_patch_data + patch_data_len);
  return TRUE;
}
BOOLEAN QLMR_PrmLaunchRam(void) {
  prm.calls.push_back("LaunchRam");
  return TRUE;
}
