// The LE HID report cache on disk: ten 70-byte records in <prefix>hogp/hogp_devices, read whole
// before every call-out and rewritten whole on every change.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "bta/hh/bta_hh_api.h"
#include "udrv/uipc.h"

namespace {

using Bytes = std::vector<uint8_t>;

class HogpCache : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zivo_hogp_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    snprintf(uipc_cb.path, sizeof(uipc_cb.path), "%s/", dir_.c_str());
  }
  void TearDown() override {
    std::string cmd = "rm -rf " + dir_;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string File() const { return dir_ + "/hogp/hogp_devices"; }
  Bytes Read() const {
    std::ifstream f(File(), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  static void Addr(BD_ADDR a, uint8_t last) {
    const uint8_t base[6] = {0xC4, 0x11, 0x22, 0x33, 0x44, last};
    memcpy(a, base, 6);
  }
  static tBTA_HH_RPT_CACHE_ENTRY Entry(uint8_t id, uint8_t inst = 0) {
    tBTA_HH_RPT_CACHE_ENTRY e;
    e.rpt_uuid = 0x2A4D;
    e.rpt_id = id;
    e.rpt_type = 1;
    e.inst_id = inst;
    e.prop = 0x12;
    return e;
  }
  void Store(uint8_t dev, uint8_t id, uint8_t app_id = 3) {
    BD_ADDR a;
    Addr(a, dev);
    tBTA_HH_RPT_CACHE_ENTRY e = Entry(id);
    bta_hh_le_co_rpt_info(a, &e, app_id);
  }
  UINT8 Count(uint8_t dev) {
    BD_ADDR a;
    Addr(a, dev);
    UINT8 n = 0;
    return bta_hh_le_co_cache_load(a, &n, 0) ? n : 0xFF;
  }
  std::string dir_;
};

// No file: nothing is found. The first entry creates the 700-byte file, owner only, in a
// folder of its own; its record is {1, address, app id, count, 0, entries}.
TEST_F(HogpCache, FirstEntryCreatesTheFile) {
  EXPECT_EQ(0xFF, Count(1));
  Store(1, 1);
  Bytes f = Read();
  ASSERT_EQ(700u, f.size());
  struct stat st;
  ASSERT_EQ(0, stat(File().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  ASSERT_EQ(0, stat((dir_ + "/hogp").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  EXPECT_EQ((Bytes{1, 0xC4, 0x11, 0x22, 0x33, 0x44, 1, 3, 1, 0, 0x4D, 0x2A, 1, 1, 0, 0x12}),
            Bytes(f.begin(), f.begin() + 16));
  EXPECT_EQ(Bytes(700 - 16, 0), Bytes(f.begin() + 16, f.end()));
  EXPECT_EQ(1, Count(1));
  EXPECT_EQ(0xFF, Count(2));
}

// The same report twice leaves the file as it was; an eleventh report is dropped.
TEST_F(HogpCache, SameReportOnceAndTenReportsAtMost) {
  Store(1, 1);
  Bytes before = Read();
  Store(1, 1);
  EXPECT_EQ(before, Read());
  for (uint8_t id = 2; id <= 11; id++)
    Store(1, id);
  EXPECT_EQ(10, Count(1));
}

// Ten devices hold records: an eleventh is not stored, a known one still grows. Resetting
// record 0's device zeroes its 70 bytes, and the next new device takes record 0; resetting an
// unknown address writes nothing.
TEST_F(HogpCache, TenDevicesAndResets) {
  for (uint8_t d = 1; d <= 10; d++)
    Store(d, 1);
  Store(11, 1);
  EXPECT_EQ(0xFF, Count(11));
  Store(5, 2);
  EXPECT_EQ(2, Count(5));

  BD_ADDR a;
  Addr(a, 1);
  bta_hh_le_co_reset_rpt_cache(a, 0);
  Bytes f = Read();
  EXPECT_EQ(Bytes(70, 0), Bytes(f.begin(), f.begin() + 70));
  Store(12, 1);
  f = Read();
  EXPECT_EQ(12, f[6]);

  struct stat before, after;
  ASSERT_EQ(0, stat(File().c_str(), &before));
  usleep(20000);
  Addr(a, 99);
  bta_hh_le_co_reset_rpt_cache(a, 0);
  ASSERT_EQ(0, stat(File().c_str(), &after));
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
}

// Two devices discover by turns and one's record is reset in between (its discovery starts
// again): each device keeps one record holding all its reports, and resetting a device leaves
// no record of it.
TEST_F(HogpCache, OneRecordPerDeviceThroughInterleavedDiscoveries) {
  auto records_of = [&](uint8_t dev) {
    Bytes f = Read();
    int n = 0;
    for (size_t r = 0; r + 70 <= f.size(); r += 70)
      n += f[r] == 1 && f[r + 6] == dev && f[r + 1] == 0xC4;
    return n;
  };
  Store(1, 1);
  Store(2, 1);
  BD_ADDR a, b;
  Addr(a, 1);
  Addr(b, 2);
  bta_hh_le_co_reset_rpt_cache(a, 3);
  Store(2, 2);
  Store(1, 1);
  Store(2, 3);
  EXPECT_EQ(1, records_of(1));
  EXPECT_EQ(1, records_of(2));
  EXPECT_EQ(3, Count(2));
  EXPECT_EQ(1, Count(1));
  bta_hh_le_co_reset_rpt_cache(b, 3);
  EXPECT_EQ(0, records_of(2));
  EXPECT_EQ(0xFF, Count(2));
  EXPECT_EQ(1, Count(1));
}

// A longer file keeps its tail: only the first 700 bytes are read and rewritten. A record that
// no store could have written counts as free.
TEST_F(HogpCache, LongFileKeepsItsTailAndBadRecordsAreFree) {
  Store(1, 1);
  {
    std::ofstream f(File(), std::ios::binary | std::ios::app);
    Bytes tail(300, 0xAB);
    f.write((const char *)tail.data(), tail.size());
  }
  Store(1, 2);
  Bytes f = Read();
  ASSERT_EQ(1000u, f.size());
  EXPECT_EQ(Bytes(300, 0xAB), Bytes(f.begin() + 700, f.end()));
  EXPECT_EQ(2, Count(1));

  /* Record 0 claims 200 reports: it is free, and the device is not found. */
  int fd = open(File().c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  uint8_t n = 200;
  ASSERT_EQ(1, pwrite(fd, &n, 1, 8));
  close(fd);
  EXPECT_EQ(0xFF, Count(1));
  /* The device stored again takes that record afresh. */
  Store(1, 3);
  EXPECT_EQ(1, Count(1));
}

}  // namespace
