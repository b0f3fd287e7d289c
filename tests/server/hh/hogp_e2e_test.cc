// HID over GATT end to end: the daemon's HID host as LE central on the controller simulator,
// whose peer plays an LE keyboard (HID, Battery, Device Information and Scan Parameters
// services). Checked on the control socket, on the HID report FIFO, on the ATT requests the peer
// receives and on the report cache file. Uses the fixed port: run in a private network
// namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "att_peer.h"
#include "control_client.h"
#include "daemon_fixture.h"
#include "shell.h"

using namespace std::chrono_literals;
using namespace zivo::test;

namespace {

constexpr uint16_t kLink = 0x0041;
constexpr uint16_t kLeSetScanEnable = 0x200C, kLeCreateConnection = 0x200D,
                   kLeReadRemoteFeatures = 0x2016;
/* The keyboard's address as client records carry it (most significant byte first). */
const std::array<uint8_t, 6> kKbd = {0xC4, 0x11, 0x22, 0x33, 0x44, 0x66};
const Bytes kKbdAddr(kKbd.begin(), kKbd.end());
const Bytes kReportMap = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x01, 0xC0};

Bytes KbdOnWire() {
  return Bytes(kKbd.rbegin(), kKbd.rend());
}
Bytes Cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

/* Handles of the keyboard's database. */
constexpr uint16_t kBatteryLevel = 0x0022, kBatteryCcc = 0x0023, kHidInfo = 0x0033, kMap = 0x0035,
                   kInput = 0x0037, kInputCcc = 0x0038, kInputRef = 0x0039, kOutput = 0x003B,
                   kOutputRef = 0x003C, kProtoMode = 0x0040;

/* The keyboard: Device Information with its PnP ID, Battery, HID (including Battery) with an
 * input report id 1 and an output report id 2, and Scan Parameters. `full` adds the Battery
 * service, the Control Point and Protocol Mode; `reports` more input Reports replace the
 * output one. */
void FillKeyboard(LeGattPeer &p, bool full = true, int extra_reports = 0) {
  p.AddService(0x0010, 0x0012, 0x180A);
  p.AddCharacteristic(0x0011, 0x02, 0x2A50, {0x02, 0x34, 0x12, 0x78, 0x56, 0x00, 0x01});
  if (full) {
    p.AddService(0x0020, 0x0023, 0x180F);
    p.AddCharacteristic(0x0021, 0x12, 0x2A19, {0x64});
    p.AddDescriptor(kBatteryCcc, 0x2902, {0x00, 0x00});
  }
  uint16_t end = extra_reports ? uint16_t(0x0040 + 4 * extra_reports) : 0x0040;
  p.AddService(0x0030, end, 0x1812);
  if (full)
    p.AddIncludedService(0x0031, 0x0020, 0x0023, 0x180F);
  p.AddCharacteristic(0x0032, 0x02, 0x2A4A, {0x11, 0x01, 0x00, 0x02});
  p.AddCharacteristic(0x0034, 0x02, 0x2A4B, kReportMap);
  p.AddCharacteristic(0x0036, 0x1A, 0x2A4D, Bytes(8, 0));
  p.AddDescriptor(kInputCcc, 0x2902, {0x00, 0x00});
  p.AddDescriptor(kInputRef, 0x2908, {0x01, 0x01});
  if (extra_reports == 0) {
    p.AddCharacteristic(0x003A, 0x0E, 0x2A4D, Bytes(3, 0));
    p.AddDescriptor(kOutputRef, 0x2908, {0x02, 0x02});
  }
  if (full) {
    p.AddCharacteristic(0x003D, 0x04, 0x2A4C, {0x00});
    p.AddCharacteristic(0x003F, 0x06, 0x2A4E, {0x01});
  }
  for (int i = 0; i < extra_reports; i++) {
    uint16_t h = uint16_t(0x0041 + 4 * i);
    p.AddCharacteristic(h, 0x12, 0x2A4D, Bytes(2, 0));
    p.AddDescriptor(uint16_t(h + 2), 0x2902, {0x00, 0x00});
    p.AddDescriptor(uint16_t(h + 3), 0x2908, {uint8_t(i + 3), 0x01});
  }
  uint16_t sp = uint16_t(end + 0x10);
  p.AddService(sp, uint16_t(sp + 2), 0x1813);
  p.AddCharacteristic(uint16_t(sp + 1), 0x04, 0x2A4F, {0, 0, 0, 0});
}

class HogpE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    Daemon::Options o;
    o.args = {"-b", "hogp.cap"};
    ASSERT_TRUE(daemon_.Start(o)) << daemon_.trace();
    ASSERT_TRUE(c_.Connect(daemon_.socket_path()));
  }
  void TearDown() override {
    if (fifo_ >= 0)
      close(fifo_);
  }
  CtrlSim &sim() { return *daemon_.sim(); }

  void Serve(bool full = true, int extra_reports = 0, bool hid = true) {
    peer_ = std::make_unique<LeGattPeer>(sim(), kLink);
    if (hid) {
      FillKeyboard(*peer_, full, extra_reports);
    } else {
      peer_->AddService(0x0010, 0x0012, 0x180A);
      peer_->AddCharacteristic(0x0011, 0x02, 0x2A50, {0x02, 0x34, 0x12, 0x78, 0x56, 0x00, 0x01});
    }
    peer_->Serve();
    std::array<uint8_t, 6> wire;
    std::copy(kKbd.rbegin(), kKbd.rend(), wire.begin());
    AcceptLeConnections(sim(), kLink, wire);
  }

  void Enable() {
    auto r = c_.Request(400, {0});
    ASSERT_TRUE(r);
    ASSERT_EQ(0, r->status()) << daemon_.trace();
    std::string path = daemon_.dir() + "/./bt-hh-fifo";
    for (int i = 0; i < 200 && fifo_ < 0; i++) {
      fifo_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
      if (fifo_ < 0)
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(fifo_, 0);
  }

  /* A discovery of LE devices during which the keyboard advertises once, connectable. */
  void Discover() {
    CtlBytes start(40, 0);
    int32_t duration = 1;
    std::memcpy(&start[0], &duration, 4);
    start[32] = 0x10;
    start[35] = 1;
    auto r = c_.Request(200, start);
    ASSERT_TRUE(r);
    ASSERT_EQ(0, r->status());
    for (bool on = false; !on;) {
      auto scan = sim().WaitCommand(kLeSetScanEnable, 5s);
      ASSERT_TRUE(scan) << daemon_.trace();
      on = !scan->params().empty() && scan->params()[0] == 1;
    }
    for (uint8_t type : {0x00, 0x04}) {
      Bytes report = {0x01, type, 0x00};
      report = Cat(report, KbdOnWire());
      report = Cat(report, type == 0x00 ? Bytes{0x03, 0x02, 0x01, 0x06, 0xC5} : Bytes{0x00, 0xC5});
      ASSERT_TRUE(sim().SendLeMeta(0x02, report));
    }
    ASSERT_TRUE(c_.WaitEvent(204, 10s));
  }

  /* The usual start: the keyboard served, the module enabled, the keyboard seen advertising,
   * then opened. */
  std::optional<ControlMsg> ServeAndOpen(uint8_t mode = 0, bool full = true, int extra = 0,
                                         bool hid = true) {
    Serve(full, extra, hid);
    Enable();
    Discover();
    return Open(mode);
  }

  std::optional<ControlMsg> Open(uint8_t mode = 0) {
    auto r = c_.Request(402, Cat(kKbdAddr, {mode, 0, 0}));
    if (!r || r->status() != 0)
      return std::nullopt;
    return c_.WaitEvent(417, 20s);
  }

  /* FIFO records, split by their length field (one read may bring two). */
  Bytes ReadRecord(std::chrono::milliseconds timeout = 5s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (pending_.size() >= 2) {
        size_t len = size_t(pending_[0] | pending_[1] << 8);
        if (len >= 2 && pending_.size() >= len) {
          Bytes rec(pending_.begin(), pending_.begin() + len);
          pending_.erase(pending_.begin(), pending_.begin() + len);
          return rec;
        }
      }
      uint8_t buf[800];
      ssize_t n = read(fifo_, buf, sizeof(buf));
      if (n > 0)
        pending_.insert(pending_.end(), buf, buf + n);
      else
        std::this_thread::sleep_for(10ms);
    }
    return {};
  }

  /* The ATT requests the keyboard received, each reduced to opcode and first handle. */
  std::vector<std::pair<uint8_t, uint16_t>> Ops() {
    std::vector<std::pair<uint8_t, uint16_t>> ops;
    for (const Bytes &r : peer_->requests())
      ops.push_back({r[0], r.size() >= 3 ? uint16_t(r[1] | r[2] << 8) : uint16_t(0)});
    return ops;
  }
  int Position(uint8_t op, uint16_t handle) {
    auto ops = Ops();
    for (size_t i = 0; i < ops.size(); i++)
      if (ops[i].first == op && ops[i].second == handle)
        return int(i);
    return -1;
  }

  std::string CachePath() { return daemon_.dir() + "/./hogp/hogp_devices"; }

  /* Declared before the daemon, so that the simulator, which calls the peer, stops first. */
  std::unique_ptr<LeGattPeer> peer_;
  Daemon daemon_;
  ControlClient c_;
  int fifo_ = -1;
  Bytes pending_;
};

// The keyboard, never added: after the attribute discovery the Battery Level, HID Information
// and Report Map are read, the input report's Report Reference, notifications switched on,
// then the MTU of 255 asked; OPEN names handle 16 and LE. The descriptor request carries the
// report map and the PnP ids; the cache file holds the two reports, owner only.
TEST_F(HogpE2e, OpensAnLeKeyboardDiscoversAndCachesItsReports) {
  auto open = ServeAndOpen();
  ASSERT_TRUE(open) << daemon_.trace();
  ASSERT_EQ(26u, open->payload.size());
  EXPECT_EQ(0, open->status()) << daemon_.trace();
  EXPECT_EQ(kKbdAddr, Bytes(open->payload.begin() + 2, open->payload.begin() + 8));
  EXPECT_EQ(16, open->payload[8]);
  EXPECT_EQ(1, open->payload[24]);

  int battery = Position(0x0A, kBatteryLevel), info = Position(0x0A, kHidInfo),
      map = Position(0x0A, kMap), ref = Position(0x0A, kInputRef), ccc = Position(0x12, kInputCcc),
      bccc = Position(0x12, kBatteryCcc);
  EXPECT_GE(battery, 0);
  EXPECT_LT(battery, info);
  EXPECT_LT(info, map);
  EXPECT_LT(map, ref);
  EXPECT_LT(ref, ccc);
  EXPECT_GE(bccc, 0);
  EXPECT_EQ((Bytes{0x01, 0x00}), peer_->value(kInputCcc));
  /* The output report's reference is read (a Report starts as an input), not configured. */
  EXPECT_GE(Position(0x0A, kOutputRef), 0);
  /* The MTU request follows the open's report. */
  int mtu = -1;
  for (int tries = 0; tries < 100 && mtu < 0; tries++) {
    auto reqs = peer_->requests();
    for (size_t i = 0; i < reqs.size(); i++)
      if (reqs[i] == Bytes{0x02, 0xFF, 0x00})
        mtu = int(i);
    if (mtu < 0)
      std::this_thread::sleep_for(20ms);
  }
  EXPECT_GT(mtu, ccc);

  auto dscp = c_.Request(414, {16});
  ASSERT_TRUE(dscp);
  EXPECT_EQ(0, dscp->status());
  auto info_evt = c_.WaitEvent(429, 5s);
  ASSERT_TRUE(info_evt) << daemon_.trace();
  ASSERT_EQ(818u, info_evt->payload.size());
  EXPECT_EQ(0x1234, info_evt->payload[4] | info_evt->payload[5] << 8); /* vendor */
  EXPECT_EQ(0x5678, info_evt->payload[6] | info_evt->payload[7] << 8); /* product */
  size_t map_len = size_t(info_evt->payload[16] | info_evt->payload[17] << 8);
  EXPECT_EQ(kReportMap,
            Bytes(info_evt->payload.begin() + 18, info_evt->payload.begin() + 18 + map_len));

  struct stat st;
  ASSERT_EQ(0, stat(CachePath().c_str(), &st));
  EXPECT_EQ(700, st.st_size);
  EXPECT_EQ(0600u, st.st_mode & 0777);
  std::ifstream f(CachePath(), std::ios::binary);
  Bytes file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_EQ(700u, file.size());
  EXPECT_EQ(1, file[0]);
  EXPECT_EQ(kKbdAddr, Bytes(file.begin() + 1, file.begin() + 7));
  EXPECT_EQ(0, file[7]); /* never added: app id 0 */
  EXPECT_EQ(2, file[8]);
  /* {UUID, id, type, instance, properties} of the input and the output report. */
  EXPECT_EQ((Bytes{0x4D, 0x2A, 0x01, 0x01, 0x00, 0x1A}),
            Bytes(file.begin() + 10, file.begin() + 16));
  EXPECT_EQ((Bytes{0x4D, 0x2A, 0x02, 0x02, 0x01, 0x0E}),
            Bytes(file.begin() + 16, file.begin() + 22));
  EXPECT_EQ(Bytes(700 - 22, 0), Bytes(file.begin() + 22, file.end()));

  if (Shell("which tshark btmon | wc -l").find('2') == std::string::npos)
    return;
  daemon_.Stop();
  std::string cap = daemon_.dir() + "/hogp.cap";
  std::string ts = Shell("tshark -r " + cap + " 2>&1");
  EXPECT_NE(ts.find("ATT"), std::string::npos) << ts;
  EXPECT_EQ(ts.find("alformed"), std::string::npos) << ts;
  std::string bm = Shell("btmon -r " + cap + " 2>&1");
  EXPECT_EQ(bm.find("alformed"), std::string::npos) << bm;
  EXPECT_EQ(bm.find("invalid"), std::string::npos) << bm;
}

// Reports: a notification on the input report (id 1) becomes a FIFO record with the id before
// its 8 bytes; a notification of another characteristic is dropped. A get-report reads the
// report's value; a data request writes the output report without response.
TEST_F(HogpE2e, ReportsTravelAsNotificationsReadsAndWrites) {
  auto open = ServeAndOpen();
  ASSERT_TRUE(open) << daemon_.trace();
  ASSERT_EQ(0, open->status());

  Bytes keys = {0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
  ASSERT_TRUE(SendAtt(&sim(), kLink, Cat({0x1B, uint8_t(kInput), 0x00}, keys)));
  Bytes rec = ReadRecord();
  ASSERT_EQ(24u, rec.size()) << daemon_.trace();
  EXPECT_EQ(16, rec[2]);
  EXPECT_EQ(9, rec[12] | rec[13] << 8);
  EXPECT_EQ(Cat({0x01}, keys), Bytes(rec.begin() + 14, rec.begin() + 23));
  /* Not a report slot: nothing reaches the FIFO. */
  ASSERT_TRUE(SendAtt(&sim(), kLink, {0x1B, uint8_t(kHidInfo), 0x00, 0x11}));
  EXPECT_TRUE(ReadRecord(500ms).empty());

  auto get = c_.Request(404, {16, 1, 1});
  ASSERT_TRUE(get);
  EXPECT_EQ(0, get->status());
  auto got = c_.WaitEvent(421, 5s);
  ASSERT_TRUE(got) << daemon_.trace();
  ASSERT_EQ(706u, got->payload.size());
  EXPECT_EQ(0, got->status());
  EXPECT_EQ(9, got->payload[4] | got->payload[5] << 8);
  EXPECT_EQ(Cat({0x01}, Bytes(8, 0)), Bytes(got->payload.begin() + 6, got->payload.begin() + 15));
  EXPECT_GE(Position(0x0A, kInput), 0);

  Bytes data = {16, 2, 4, 0, 0x02, 0xAA, 0xBB, 0xCC};
  data.resize(804, 0);
  auto send = c_.Request(411, data);
  ASSERT_TRUE(send);
  EXPECT_EQ(0, send->status());
  for (int i = 0; i < 100 && Position(0x52, kOutput) < 0; i++)
    std::this_thread::sleep_for(20ms);
  EXPECT_GE(Position(0x52, kOutput), 0) << daemon_.trace();
  EXPECT_EQ((Bytes{0xAA, 0xBB, 0xCC}), peer_->value(kOutput));
}

// Another client owning the LE module names the keyboard's GATT connection and the HID host's
// client id, guessing every id a first link can carry: every request is refused with 200, no
// ATT request reaches the keyboard, the HID host's client hears no close and still gets the
// keyboard's reports.
TEST_F(HogpE2e, LeModuleOwnerReachesNoneOfTheHidHostsConnection) {
  auto open = ServeAndOpen();
  ASSERT_TRUE(open) << daemon_.trace();
  ASSERT_EQ(0, open->status());
  ControlClient le;
  ASSERT_TRUE(le.Connect(daemon_.socket_path()));
  auto en = le.Request(1700, CtlBytes(8, 0));
  ASSERT_TRUE(en);
  ASSERT_EQ(0, en->status());
  /* The open's MTU exchange is the last request the HID host makes. */
  auto has_mtu = [&] {
    for (const Bytes &r : peer_->requests())
      if (!r.empty() && r[0] == 0x02)
        return true;
    return false;
  };
  for (int i = 0; i < 250 && !has_mtu(); i++)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(has_mtu());
  size_t before = peer_->requests().size();

  auto put16 = [](CtlBytes &b, size_t off, uint16_t v) {
    b[off] = uint8_t(v);
    b[off + 1] = uint8_t(v >> 8);
  };
  /* The input report: service 0x1812, characteristic 0x2A4D, as the LE module lays them out. */
  auto put_report = [&](CtlBytes &b, size_t off) {
    put16(b, off, 2);
    put16(b, off + 4, 0x1812);
    b[off + 24] = 1;
    put16(b, off + 28, 2);
    put16(b, off + 32, 0x2A4D);
  };
  struct {
    uint16_t msg;
    size_t size;
  } reqs[] = {{1711, 2},  {1712, 136}, {1713, 396}, {1714, 24}, {1715, 52},
              {1719, 64}, {1720, 64},  {1722, 56},  {1724, 4}};
  for (uint16_t id = 1; id < 32; id++) {
    for (auto &r : reqs) {
      CtlBytes b(r.size, 0);
      if (r.msg == 1719 || r.msg == 1720) {
        b[0] = uint8_t(id);
        put_report(b, 4);
        std::copy(kKbd.begin(), kKbd.end(), b.begin() + 56);
      } else {
        put16(b, 0, id);
        if (r.msg == 1724)
          put16(b, 2, 100);
        else if (r.msg != 1711 && r.msg != 1714)
          put_report(b, 4);
        if (r.msg == 1713)
          put16(b, 58, 1);
      }
      auto rsp = le.Request(r.msg, b);
      ASSERT_TRUE(rsp) << r.msg << " " << id;
      EXPECT_EQ(200, rsp->status()) << r.msg << " id " << id;
    }
  }

  /* The keyboard still reports to the HID host, and nothing was asked of it. */
  Bytes keys = {0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
  ASSERT_TRUE(SendAtt(&sim(), kLink, Cat({0x1B, uint8_t(kInput), 0x00}, keys)));
  Bytes rec = ReadRecord();
  ASSERT_EQ(24u, rec.size()) << daemon_.trace();
  EXPECT_EQ(Cat({0x01}, keys), Bytes(rec.begin() + 14, rec.begin() + 23));
  EXPECT_FALSE(c_.WaitEvent(418, 300ms));
  auto reqs_after = peer_->requests();
  for (size_t i = before; i < reqs_after.size(); i++)
    ADD_FAILURE() << "ATT request 0x" << std::hex << int(reqs_after[i][0]);
}

// A keyboard without Battery, Control Point and Protocol Mode: report mode opens with status 0;
// eleven Report characteristics leave ten slots.
TEST_F(HogpE2e, AKeyboardWithoutOptionalCharacteristicsOpensInReportMode) {
  auto open = ServeAndOpen(0, false, 10);
  ASSERT_TRUE(open) << daemon_.trace();
  EXPECT_EQ(0, open->status()) << daemon_.trace();
  /* Ten slots: the Report References of the first ten reports only. */
  int refs = 0;
  for (auto &op : Ops())
    if (op.first == 0x0A &&
        (op.second == kInputRef || (op.second > 0x0041 && (op.second - 0x0041) % 4 == 3)))
      refs++;
  EXPECT_EQ(10, refs);
}

// Boot mode asked of a keyboard without Protocol Mode: the open reports the protocol error and
// no MTU is asked; later requests to set boot mode are refused.
TEST_F(HogpE2e, BootModeWithoutProtocolModeFailsTheOpen) {
  auto open = ServeAndOpen(1, false);
  ASSERT_TRUE(open) << daemon_.trace();
  EXPECT_EQ(0, open->status());
  EXPECT_EQ(0, open->payload[19]);    /* report mode */
  std::this_thread::sleep_for(300ms); /* an MTU request would follow the open's report */
  for (const Bytes &r : peer_->requests())
    EXPECT_NE(0x02, r[0]);
  auto set = c_.Request(407, {16, 1});
  ASSERT_TRUE(set);
  auto set_evt = c_.WaitEvent(424, 5s);
  ASSERT_TRUE(set_evt) << daemon_.trace();
  EXPECT_EQ(413, set_evt->status());
  auto get = c_.Request(406, {16});
  ASSERT_TRUE(get);
  auto get_evt = c_.WaitEvent(423, 5s);
  ASSERT_TRUE(get_evt) << daemon_.trace();
  ASSERT_EQ(4u, get_evt->payload.size());
  EXPECT_EQ(0, get_evt->status());
  EXPECT_EQ(16, get_evt->payload[2]);
  EXPECT_EQ(0, get_evt->payload[3]); /* report mode */
}

}  // namespace

namespace {

// A link lost to supervision time-out closes the device and puts it in the background list:
// LE Create Connection with the white list, and the reconnected keyboard opens without any
// discovery. Another disconnection reason only closes. Removing the device zeroes its cache
// record.
TEST_F(HogpE2e, SupervisionTimeoutReconnectsFromTheWhiteList) {
  auto open = ServeAndOpen();
  ASSERT_TRUE(open) << daemon_.trace();
  ASSERT_EQ(0, open->status());
  ASSERT_TRUE(sim().WaitCommand(kLeCreateConnection, 1s)); /* the direct one, already made */
  size_t before = peer_->requests().size();

  ASSERT_TRUE(sim().SendEvent(0x05, {0x00, uint8_t(kLink), uint8_t(kLink >> 8), 0x08}));
  auto close = c_.WaitEvent(418, 5s);
  ASSERT_TRUE(close) << daemon_.trace();
  EXPECT_EQ((CtlBytes{0, 0, 16, 0}), close->payload);
  auto cc = sim().WaitCommand(kLeCreateConnection, 5s);
  ASSERT_TRUE(cc) << daemon_.trace();
  ASSERT_GE(cc->params().size(), 5u);
  EXPECT_EQ(1, cc->params()[4]); /* initiator filter policy: the white list */

  auto again = c_.WaitEvent(417, 10s);
  ASSERT_TRUE(again) << daemon_.trace();
  EXPECT_EQ(0, again->status());
  EXPECT_EQ(16, again->payload[8]);
  auto reqs = peer_->requests();
  for (size_t i = before; i < reqs.size(); i++) {
    uint16_t h = reqs[i].size() >= 3 ? uint16_t(reqs[i][1] | reqs[i][2] << 8) : 0;
    EXPECT_FALSE(reqs[i][0] == 0x0A && (h == kMap || h == kInputRef)) << i;
  }

  ASSERT_TRUE(sim().SendEvent(0x05, {0x00, uint8_t(kLink), uint8_t(kLink >> 8), 0x13}));
  ASSERT_TRUE(c_.WaitEvent(418, 5s));
  EXPECT_FALSE(sim().WaitCommand(kLeCreateConnection, 1s));

  auto rm = c_.Request(413, Cat(kKbdAddr, {0}));
  ASSERT_TRUE(rm);
  EXPECT_EQ(0, rm->status()) << daemon_.trace();
  std::ifstream f(CachePath(), std::ios::binary);
  Bytes file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_EQ(700u, file.size());
  EXPECT_EQ(Bytes(70, 0), Bytes(file.begin(), file.begin() + 70));
}

}  // namespace

namespace {

// Failures of the discovery: a Report Reference refused for want of authentication ends the
// open with the authentication failure and caches nothing; a peer without the HID service ends
// it with the discovery failure.
TEST_F(HogpE2e, RefusedReferenceOrNoHidServiceFailTheOpen) {
  Serve();
  peer_->RefuseReads(kInputRef, 0x05);
  Enable();
  Discover();
  auto open = Open();
  ASSERT_TRUE(open) << daemon_.trace();
  EXPECT_EQ(419, open->status()) << daemon_.trace();
  std::ifstream f(CachePath(), std::ios::binary);
  Bytes file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(file.empty() || file == Bytes(700, 0));
}

// An added keyboard's first discovery is cut while the second of its two Report References is
// read: the link drops and the open fails. No partial report list is left in the cache: after
// a restart the keyboard, added again and connecting, is discovered again and both reports
// are found and cached.
TEST_F(HogpE2e, DiscoveryCutShortIsDoneAgainWhole) {
  Bytes add = kKbdAddr;
  add.resize(838, 0);
  add[837] = 1; /* app id */
  Serve();
  peer_->IgnoreReads(kOutputRef);
  Enable();
  Discover();
  auto r = c_.Request(412, add);
  ASSERT_TRUE(r);
  ASSERT_EQ(0, r->status()) << daemon_.trace();
  for (int i = 0; i < 500 && Position(0x0A, kOutputRef) < 0; i++)
    std::this_thread::sleep_for(20ms);
  ASSERT_GE(Position(0x0A, kOutputRef), 0) << daemon_.trace();
  ASSERT_GE(Position(0x0A, kInputRef), 0);
  ASSERT_TRUE(sim().SendEvent(0x05, {0x00, uint8_t(kLink), uint8_t(kLink >> 8), 0x08}));
  auto failed = c_.WaitEvent(417, 10s);
  ASSERT_TRUE(failed) << daemon_.trace();
  EXPECT_NE(0, failed->status());

  /* The restart: the same folder, a new simulator and keyboard, the module enabled again. */
  daemon_.Stop();
  close(fifo_);
  fifo_ = -1;
  c_.Close();
  Daemon::Options o;
  o.args = {"-b", "hogp.cap"};
  ASSERT_TRUE(daemon_.Start(o)) << daemon_.trace();
  ASSERT_TRUE(c_.Connect(daemon_.socket_path()));
  Serve();
  Enable();
  Discover();
  r = c_.Request(412, add);
  ASSERT_TRUE(r);
  ASSERT_EQ(0, r->status()) << daemon_.trace();
  auto open = c_.WaitEvent(417, 20s);
  ASSERT_TRUE(open) << daemon_.trace();
  EXPECT_EQ(0, open->status()) << daemon_.trace();
  EXPECT_GE(Position(0x0A, kInputRef), 0) << "discovered again";
  EXPECT_GE(Position(0x0A, kOutputRef), 0);
  std::ifstream f(CachePath(), std::ios::binary);
  Bytes file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_EQ(700u, file.size());
  EXPECT_EQ(kKbdAddr, Bytes(file.begin() + 1, file.begin() + 7));
  EXPECT_EQ(2, file[8]);
}

TEST_F(HogpE2e, NoHidServiceFailsTheOpen) {
  auto open = ServeAndOpen(0, true, 0, false);
  ASSERT_TRUE(open) << daemon_.trace();
  EXPECT_EQ(414, open->status()) << daemon_.trace();
}

}  // namespace
