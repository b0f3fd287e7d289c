// LE advertising, scanning and observation, and private addresses, driven through the device
// manager's entry points with the single-threaded task service: the queued commands' parameter
// bytes are read back from the transport mailbox, timers advance through the stack task's
// timer list, and a capture of the built advertising data is decoded by tshark.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "btm_cmds.h"
#include "btm_test_util.h"
#include "fake_gki.h"
#include "include/hcidefs.h"
#include "server/sys/btsnoop_disp.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"

namespace {

using zivo::btm_test::Cmd;
using zivo::btm_test::TakeCommands;
using Bytes = std::vector<uint8_t>;

using zivo::btm_test::Cat;
using zivo::btm_test::Le16;
// The characters go in without the terminating NUL, since AD structures carry their length
// instead.
Bytes Str(const char *s) {
  return Bytes(s, s + strlen(s));
}

// LE Set Advertising Parameters as the builder lays it out.
Bytes AdvParams(uint16_t min, uint16_t max, uint8_t type, uint8_t own = 0, uint8_t peer_type = 0,
                Bytes peer = Bytes(6, 0)) {
  // Fifteen bytes in wire order: the two intervals, the three type bytes, the six address bytes,
  // then the channel map 7 (all three advertising channels) and filter policy 0. The peer address
  // must be passed least significant byte first. The policy is kept last, and the filter policy
  // test relies on that when it overwrites back().
  return Cat({Le16(min), Le16(max), {type, own, peer_type}, peer, {7, 0}});
}
// LE Set Advertising Data / Scan Response Data: the length and the 31 data bytes.
Bytes AdData(const Bytes &data) {
  // The length byte counts the real data while the rest is zero filled: {2, 0x01, 0x04} becomes 3,
  // 2, 1, 4 and 28 zeros. Data over 31 bytes would be cut by the resize but keep its full length
  // byte, so callers must stay within 31.
  Bytes out = {uint8_t(data.size())};
  out.insert(out.end(), data.begin(), data.end());
  out.resize(32, 0);
  return out;
}
Bytes ScanParams(uint8_t type, uint16_t interval, uint16_t window, uint8_t own, uint8_t policy) {
  // Interval and window are in units of 0.625 ms, so 48 stands for 30 ms. The own address type and
  // the filter policy close the seven bytes.
  return Cat({{type}, Le16(interval), Le16(window), {own, policy}});
}

// Taking the commands also empties the mailbox, so each call returns just what was sent since the
// previous take. Tests use this both to compare one step at a time and, by dropping the result, to
// discard commands they do not care about.
std::vector<std::pair<uint16_t, Bytes>> Sent() {
  std::vector<std::pair<uint16_t, Bytes>> out;
  for (auto &c : TakeCommands())
    out.push_back({c.opcode, c.params});
  return out;
}
using Sends = std::vector<std::pair<uint16_t, Bytes>>;

// The stack's callbacks carry no test pointer, so their results are gathered in globals. SetUp has
// to clear every one of them, or a test would count the results of the one before.
std::vector<tBTM_INQ_RESULTS> g_inq_results;
std::vector<Bytes> g_inq_data;
std::vector<tBTM_BLE_SCAN_RESULT> g_obs_results;
int g_inq_cmpl = 0, g_obs_cmpl = 0;
std::vector<tBTM_SEC_DEV_REC *> g_resolved;

// Both arguments are copied, because the test looks at them after the callback has returned. A
// fixed 31 bytes are taken whatever the report's own length, so the caller's buffer must be at
// least that long.
void InqResults(tBTM_INQ_RESULTS *p, UINT8 *p_eir) {
  g_inq_results.push_back(*p);
  g_inq_data.push_back(Bytes(p_eir, p_eir + 31));
}
void InqCmpl(void *) {
  g_inq_cmpl++;
}
void ObsResults(tBTM_BLE_SCAN_RESULT *p, UINT8 *) {
  g_obs_results.push_back(*p);
}
void ObsCmpl(void *) {
  g_obs_cmpl++;
}
// A failed resolution is recorded too, as a null entry, so the size of the list counts answers and
// not matches.
void Resolved(void *p_rec, void *) {
  g_resolved.push_back((tBTM_SEC_DEV_REC *)p_rec);
}

// The identity resolving key of the Bluetooth Core specification's ah sample, least
// significant byte first as keys are stored.
const uint8_t kSampleIrkMsb[16] = {0xec, 0x02, 0x34, 0xa3, 0x57, 0xc8, 0xad, 0x05,
                                   0x34, 0x10, 0x10, 0xa6, 0x0a, 0x39, 0x7d, 0x9b};
// Reverses the key into storage order: irk[0] becomes 0x9b and irk[15] becomes 0xec.
void SampleIrk(BT_OCTET16 irk) {
  for (int i = 0; i < 16; i++)
    irk[i] = kSampleIrkMsb[15 - i];
}
// Most significant byte first: 70 81 94 is the random part and 0D FB AA the hash that the sample
// key gives for it. The top two bits of 0x70 are 01, which marks a resolvable private address.
const BD_ADDR kSampleRpa = {0x70, 0x81, 0x94, 0x0D, 0xFB, 0xAA};

// One advertising report in readable form. The event types used are those of HCI: 0 connectable
// undirected, 3 non-connectable and 4 scan response. Reports() turns the address round and adds
// the length byte when it builds the event.
struct Report {
  uint8_t evt_type;
  BD_ADDR addr; /* most significant byte first */
  Bytes data;
  int8_t rssi;
};

class BleTest : public ::testing::Test {
 protected:
  // The order matters: the fakes are reset before anything uses them, and btm_cb is wiped before
  // btm_ble_init fills its part. The trace level, the feature bit, the inquiry counter and the
  // name are set after the wipe, which would otherwise zero them.
  void SetUp() override {
    zivo::fake::Reset();
    zivo::fake::SetCurrentTask(BTU_TASK);
    ZEM_Init();
    // Tests send many commands and hand back few completions, so the command window starts large
    // enough not to hold any of them back.
    btu_cb.hci_cmd_cb[0].cmd_window = 250;
    memset(&btm_cb, 0, sizeof(btm_cb));
    // Several tests search the trace output for a message, which needs the messages to be let
    // through at this level.
    btm_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
    btm_ble_init();
    // Tests clear this byte again to see the entry points answer BTM_ILLEGAL_VALUE.
    btm_cb.devcb.local_lmp_features[1][0] = 0x02; /* LE host support */
    btm_cb.btm_inq_vars.inq_counter = 1;
    strcpy(btm_cb.cfg.bd_name, "zivo");
    g_inq_results.clear();
    g_inq_data.clear();
    g_obs_results.clear();
    g_resolved.clear();
    g_inq_cmpl = g_obs_cmpl = 0;
  }
  void TearDown() override { EndStack(); }
  // Runs the stack task's one-second timer list for n seconds.
  static void Advance(int seconds) {
    // Time moves one second at a time, so a timer that a handler starts again is counted from the
    // second in which it fired. Advance(5) therefore fires a five-second timer in its last round.
    for (int i = 0; i < seconds; i++) {
      GKI_update_timer_list(&btu_cb.timer_queue, 1);
      // The loop serves several timers that run out in the same second. Each entry leaves the list
      // before its handler runs, because the handler may put the same entry back. Every expired
      // entry goes to btm_ble_timeout, so a test must not leave other kinds of timers in this
      // queue.
      while (btu_cb.timer_queue.p_first && btu_cb.timer_queue.p_first->ticks <= 0) {
        TIMER_LIST_ENT *p = btu_cb.timer_queue.p_first;
        GKI_remove_from_timer_list(&btu_cb.timer_queue, p);
        btm_ble_timeout(p);
      }
    }
  }
  // An LE inquiry as the inquiry module starts it.
  static void StartInquiry(uint8_t max_resps = 0) {
    // Parameters, callbacks and the response count are in place before the start, since reports
    // are judged against them. With max_resps at 0 the inquiry goes on however many devices
    // answer. A failed ASSERT here leaves only this helper, and the calling test carries on.
    tBTM_INQUIRY_VAR_ST *p = &btm_cb.btm_inq_vars;
    p->inqparms.mode = BTM_BLE_GENERAL_INQUIRY;
    p->inqparms.max_resps = max_resps;
    p->p_inq_results_cb = InqResults;
    p->p_inq_cmpl_cb = InqCmpl;
    p->inq_cmpl_info.num_resp = 0;
    ASSERT_EQ(btm_ble_start_inquiry(BTM_BLE_GENERAL_INQUIRY, 0, 0, NULL), BTM_CMD_STARTED);
  }
  // One Advertising Report event (parameters from Num_Reports on) handed over as the
  // dispatcher does.
  static void Reports(const std::vector<Report> &reports) {
    // Each report takes 10 bytes plus its data: event type, address type, six address bytes, data
    // length, data and RSSI. The count in front is a single byte.
    Bytes ev = {uint8_t(reports.size())};
    for (auto &r : reports) {
      ev.push_back(r.evt_type);
      // The address type is always 1, random, even for the addresses that look public. The
      // resolvable peer test depends on it.
      ev.push_back(1);
      // The address is sent least significant byte first, the reverse of a BD_ADDR.
      for (int i = 5; i >= 0; i--)
        ev.push_back(r.addr[i]);
      ev.push_back(uint8_t(r.data.size()));
      ev.insert(ev.end(), r.data.begin(), r.data.end());
      // The signed value travels as its two's complement byte, so -60 is sent as 0xC4.
      ev.push_back(uint8_t(r.rssi));
    }
    btm_ble_process_adv_pkt(ev.data(), uint16_t(ev.size()));
  }
  static tBTM_SEC_DEV_REC *KeyedRecord(int i, const BD_ADDR bd_addr) {
    // Overwrites whatever record i held and makes it an LE device with the sample key. Fields not
    // set here, such as the static and pseudo addresses and the controller list bits, are zero
    // until the test fills them.
    tBTM_SEC_DEV_REC *p = &btm_cb.sec_dev_rec[i];
    memset(p, 0, sizeof(*p));
    p->sec_flags = BTM_SEC_FLAG_IN_USE;
    bdcpy(p->bd_addr, bd_addr);
    p->device_type = BT_DEVICE_TYPE_BLE;
    // This bit says that the record holds the peer's identity key. Without it the key is not
    // tried, even though its bytes are present.
    p->ble.key_type = 0x02;
    SampleIrk(p->ble.keys.irk);
    return p;
  }
};

const BD_ADDR kPeerA = {0x00, 0x1B, 0xDC, 0x07, 0x32, 0xEF};
const BD_ADDR kPeerB = {0xC0, 0x11, 0x22, 0x33, 0x44, 0x55}; /* static random */

/* ---- Building advertising data ---- */

const char kName30[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";

// One run of the builder: the mask and data that go in, the exact bytes that come out, and the
// mask bits still set afterwards. The data is filled by a function because it holds pointers to
// the items below.
struct BuildCase {
  const char *what;
  const char *name;
  tBTM_BLE_AD_MASK mask;
  std::function<void(tBTM_BLE_ADV_DATA &)> fill;
  Bytes expected;
  // Bits of items that found no room stay set, while an item that was merely shortened counts as
  // placed. A dropped proprietary element does not show here; its sign is a trace message.
  tBTM_BLE_AD_MASK left;
};

// The advertising data structure points at its items instead of holding them, so they live at file
// scope and outlast every case that uses them.
UINT8 g_manu[4] = {0x0F, 0x00, 0x01, 0x02};
tBTM_BLE_MANU g_manu_item = {4, g_manu};
UINT8 g_prop_val[3] = {1, 2, 3};
tBTM_BLE_PROP_ELEM g_prop_elem = {0xFE, 3, g_prop_val};
tBTM_BLE_PROPRIETARY g_prop = {1, &g_prop_elem};
UINT16 g_uuids[5] = {0x1800, 0x1801, 0x180A, 0x180F, 0x1812};
// The list is declared complete, yet the builder has to mark it incomplete (type 0x02) when it
// cuts it. With 9 bytes of room and 2 for the header, 7 remain: three UUIDs take 6 and the last
// byte stays unused.
tBTM_BLE_SERVICE g_services = {5, TRUE, g_uuids};
// Needs 18 bytes, two of header and 16 of UUID. After 3 bytes of Flags and 11 of name only 17 are
// free, and since a UUID cannot be shortened the item is left out whole.
tBTM_BLE_128SERVICE g_service128 = {TRUE, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
UINT8 g_sd_val[20] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19,
                      0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23};
// The UUID goes out low byte first, as AA FE. In 12 bytes of room the header and the UUID take 4,
// which leaves 8 of the 20 value bytes.
tBTM_BLE_SERVICE_DATA g_sd = {{2, {0xFEAA}}, 20, g_sd_val};

// Every expected result fits in 31 bytes. A name that is cut gets type 0x08 and a whole one type
// 0x09. In the second case 31 bytes less the two-byte header leave 29 characters, and the length
// byte reads 30 because it also counts the type.
const std::vector<BuildCase> kBuildCases = {
    {"flags, appearance and a long name fill 31 bytes; later items are left over", kName30,
     BTM_BLE_AD_BIT_FLAGS | BTM_BLE_AD_BIT_APPEARANCE | BTM_BLE_AD_BIT_DEV_NAME |
         BTM_BLE_AD_BIT_MANU | BTM_BLE_AD_BIT_TX_PWR | BTM_BLE_AD_BIT_PROPRIETARY,
     [](tBTM_BLE_ADV_DATA &d) {
       // Flags take 3 bytes and the appearance 4, so 24 remain, and less the header the name gets
       // 22 characters. Nothing is left after that for the manufacturer data, the TX power or the
       // proprietary element.
       d.flag = 0x06;
       d.appearance = 0x03C1;
       d.p_manu = &g_manu_item;
       d.p_proprietary = &g_prop;
     },
     Cat({{2, 0x01, 0x06, 3, 0x19, 0xC1, 0x03, 23, 0x08}, Str("ABCDEFGHIJKLMNOPQRSTUV")}),
     BTM_BLE_AD_BIT_MANU | BTM_BLE_AD_BIT_TX_PWR},
    {"without flags or appearance the name gets 29 characters", kName30, BTM_BLE_AD_BIT_DEV_NAME,
     [](tBTM_BLE_ADV_DATA &) {}, Cat({{30, 0x08}, Str("ABCDEFGHIJKLMNOPQRSTUVWXYZ012")}), 0},
    {"five 16-bit UUIDs in 9 bytes of room: three, incomplete", "ABCDEFGHIJKLMNOPQ",
     BTM_BLE_AD_BIT_FLAGS | BTM_BLE_AD_BIT_DEV_NAME | BTM_BLE_AD_BIT_SERVICE,
     [](tBTM_BLE_ADV_DATA &d) { d.p_services = &g_services; },
     Cat({{2, 0x01, 0x00, 18, 0x09},
          Str("ABCDEFGHIJKLMNOPQ"),
          {7, 0x02, 0x00, 0x18, 0x01, 0x18, 0x0A, 0x18}}),
     0},
    {"a 128-bit service with 17 bytes of room stays left over", "ABCDEFGHI",
     BTM_BLE_AD_BIT_FLAGS | BTM_BLE_AD_BIT_DEV_NAME | BTM_BLE_AD_BIT_SERVICE_128,
     [](tBTM_BLE_ADV_DATA &d) { d.p_services_128b = &g_service128; },
     Cat({{2, 0x01, 0x00, 10, 0x09}, Str("ABCDEFGHI")}), BTM_BLE_AD_BIT_SERVICE_128},
    {"service data of 20 bytes in 12 bytes of room keeps 8", "ABCDEFGHIJKLMN",
     BTM_BLE_AD_BIT_FLAGS | BTM_BLE_AD_BIT_DEV_NAME | BTM_BLE_AD_BIT_SERVICE_DATA,
     [](tBTM_BLE_ADV_DATA &d) { d.p_service_data = &g_sd; },
     Cat({{2, 0x01, 0x00, 15, 0x09},
          Str("ABCDEFGHIJKLMN"),
          {11, 0x16, 0xAA, 0xFE, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}}),
     0},
};

// Runs the table against the builder alone, then sends the first case through the public entry
// point to see the command, the warnings and the stored state.
TEST_F(BleTest, BuilderPlacesItemsInOrderAndShortensWhatDoesNotFit) {
  for (const BuildCase &c : kBuildCases) {
    SCOPED_TRACE(c.what);
    zivo::fake::ClearTraces();
    // The builder takes the name from the device configuration and not from the data passed in.
    strcpy(btm_cb.cfg.bd_name, c.name);
    tBTM_BLE_ADV_DATA data;
    memset(&data, 0, sizeof(data));
    c.fill(data);
    // The eight extra bytes and the 0xEE fill make a write past the 31-byte limit visible without
    // damaging the stack.
    UINT8 buf[BTM_BLE_AD_DATA_LEN + 8];
    memset(buf, 0xEE, sizeof(buf));
    UINT8 *p = buf;
    // The builder clears bits in the mask it is given, so it works on a copy and the table stays
    // usable for the later checks.
    tBTM_BLE_AD_MASK mask = c.mask;
    UINT8 *p_flag = btm_ble_build_adv_data(&mask, &p, &data);
    EXPECT_EQ(Bytes(buf, p), c.expected);
    EXPECT_EQ(mask, c.left);
    EXPECT_EQ(buf[BTM_BLE_AD_DATA_LEN], 0xEE) << "wrote past 31 bytes";
    // The returned pointer is to the Flags value itself, behind its length and type bytes, and is
    // null when no Flags were asked for.
    EXPECT_EQ(p_flag, (c.mask & BTM_BLE_AD_BIT_FLAGS) ? &buf[2] : nullptr);
  }
  /* The proprietary element of the first case was dropped with its warning. */
  strcpy(btm_cb.cfg.bd_name, kName30);
  // Clears what the loop left behind, so the two messages checked below must come from this one
  // write.
  zivo::fake::ClearTraces();
  tBTM_BLE_ADV_DATA data;
  memset(&data, 0, sizeof(data));
  kBuildCases[0].fill(data);
  EXPECT_EQ(BTM_BleWriteAdvData(kBuildCases[0].mask, &data), BTM_SUCCESS);
  EXPECT_TRUE(zivo::fake::HasTrace("data exceed max adv packet length"));
  EXPECT_TRUE(zivo::fake::HasTrace("Partial data write into ADV"));
  // The extra parentheses round the list are needed: the preprocessor would otherwise split the
  // macro's arguments at the commas inside the braces.
  EXPECT_EQ(Sent(), (Sends{{HCI_BLE_WRITE_ADV_DATA, AdData(kBuildCases[0].expected)}}));
  EXPECT_EQ(
      btm_cb.ble_ctr_cb.inq_var.adv_data.data_mask & (BTM_BLE_AD_BIT_MANU | BTM_BLE_AD_BIT_TX_PWR),
      0)
      << "left-over items are not stored as held";
}

TEST_F(BleTest, RawElementsScanResponseAndSearch) {
  UINT8 ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  tBTM_BLE_ADV_ELEM elems[3] = {{ten, 10, 0xFF}, {ten, 10, 0x16}, {ten, 10, 0x21}};
  /* Two fit (24 bytes); the third would make 36, so nothing is written. */
  EXPECT_EQ(BTM_BleWriteAdvRawData(2, elems), BTM_SUCCESS);
  EXPECT_EQ(BTM_BleWriteAdvRawData(3, elems), BTM_SUCCESS);
  EXPECT_TRUE(zivo::fake::HasTrace("btm_ble_stream_adv_data ADV data length error"));
  Bytes two = Cat({{11, 0xFF}, Bytes(ten, ten + 10), {11, 0x16}, Bytes(ten, ten + 10)});
  // The call with three elements still sends a command, with length 0 and all-zero data, and still
  // reports success. Only the trace message tells that its elements were rejected.
  EXPECT_EQ(Sent(),
            (Sends{{HCI_BLE_WRITE_ADV_DATA, AdData(two)}, {HCI_BLE_WRITE_ADV_DATA, AdData({})}}));

  /* A scan response of the name: the connectable-less mode becomes scannable. */
  EXPECT_EQ(BTM_BleWriteScanRsp(BTM_BLE_AD_BIT_DEV_NAME, NULL), BTM_SUCCESS);
  EXPECT_EQ(Sent(), (Sends{{HCI_BLE_WRITE_SCAN_RSP_DATA, AdData(Cat({{5, 0x09}, Str("zivo")}))}}));
  // This flag selects the type of non-connectable advertising: the broadcast test sets it and gets
  // type 2, scannable, while discoverable advertising without it uses type 3. Writing an empty raw
  // scan response clears it again.
  EXPECT_TRUE(btm_cb.ble_ctr_cb.inq_var.scan_rsp);
  EXPECT_EQ(BTM_BleWriteRawScanRsp(0, NULL), BTM_SUCCESS);
  EXPECT_FALSE(btm_cb.ble_ctr_cb.inq_var.scan_rsp);
  TakeCommands();

  // The search covers a fixed 62 bytes, advertising data plus scan response, so even short data
  // needs a buffer of that size. The zeros behind the data end the walk.
  UINT8 ad[62] = {0x02, 0x01, 0x06, 0x03, 0x19, 0xC1, 0x03};
  UINT8 len = 0xEE;
  // The result points at the value behind the length and type. The structure starts at index 3
  // with length 3, so its value is at index 5 and is 3 - 1 = 2 bytes long.
  EXPECT_EQ(BTM_CheckAdvData(ad, 0x19, &len), &ad[5]);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(BTM_CheckAdvData(ad, 0x09, &len), nullptr);
  EXPECT_EQ(len, 0);
  /* A structure claiming more than the 62 bytes is not followed. */
  UINT8 runaway[62] = {0x02, 0x01, 0x06, 0x60, 0x09};
  EXPECT_EQ(BTM_CheckAdvData(runaway, 0x09, &len), nullptr);

  /* Without LE host support the data writers refuse. */
  btm_cb.devcb.local_lmp_features[1][0] = 0;
  EXPECT_EQ(BTM_BleWriteAdvData(BTM_BLE_AD_BIT_FLAGS, NULL), BTM_ILLEGAL_VALUE);
  EXPECT_EQ(BTM_BleWriteScanRsp(BTM_BLE_AD_BIT_FLAGS, NULL), BTM_ILLEGAL_VALUE);
  EXPECT_TRUE(Sent().empty());
}

// The advertising data and scan response written into a capture by the btsnoop writer decode
// in tshark with the expected AD types and values.
TEST_F(BleTest, CapturedAdvertisingDataDecodesInTshark) {
  if (system("command -v tshark >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "tshark not installed";
  // mkdtemp writes the final name over the X characters, so this has to be a writable array.
  char dir[] = "/tmp/zivo_ble_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string cap = std::string(dir) + "/adv.cap";
  DispBtSnoopInit(cap.c_str());
  ASSERT_GE(hci_btsnoop_fd, 0);

  strcpy(btm_cb.cfg.bd_name, kName30);
  tBTM_BLE_ADV_DATA data;
  memset(&data, 0, sizeof(data));
  kBuildCases[0].fill(data);
  ASSERT_EQ(BTM_BleWriteAdvData(kBuildCases[0].mask, &data), BTM_SUCCESS);
  strcpy(btm_cb.cfg.bd_name, "ABCDEFGHIJKLMN");
  memset(&data, 0, sizeof(data));
  // The services are supplied but their bit is not in the mask below, so they must not appear in
  // the decoded output. The one 16-bit UUID expected there belongs to the service data.
  data.p_services = &g_services;
  data.p_service_data = &g_sd;
  ASSERT_EQ(BTM_BleWriteScanRsp(BTM_BLE_AD_BIT_DEV_NAME | BTM_BLE_AD_BIT_SERVICE_DATA, &data),
            BTM_SUCCESS);
  for (auto &c : TakeCommands()) {
    // Rebuilds the HCI command header that the mailbox helper had taken apart: opcode low byte
    // first, then the parameter length. The packet type byte is not part of it.
    Bytes h4 = Cat({Le16(c.opcode), {uint8_t(c.params.size())}, c.params});
    DispBtSnoopCmd(h4.data());
  }
  // The file is closed before tshark reads it. Resetting the descriptor keeps a stale number from
  // being used once the system gives it to another file.
  close(hci_btsnoop_fd);
  hci_btsnoop_fd = -1;

  // Returns everything the command prints, or an empty string when it cannot be started.
  auto run = [](const std::string &cmd) {
    std::string out;
    FILE *f = popen(cmd.c_str(), "r");
    char buf[512];
    while (f && fgets(buf, sizeof(buf), f))
      out += buf;
    if (f)
      pclose(f);
    return out;
  };
  std::string all = run("tshark -r " + cap + " -V 2>&1");
  // Leaving off the first letter matches the word in either case.
  EXPECT_EQ(all.find("alformed"), std::string::npos) << all;
  std::string fields =
      run("tshark -r " + cap +
          " -T fields -E separator=# -e btcommon.eir_ad.entry.type"
          " -e btcommon.eir_ad.entry.appearance -e btcommon.eir_ad.entry.device_name"
          " -e btcommon.eir_ad.entry.uuid_16 -e btcommon.eir_ad.entry.service_data"
          " 2>/dev/null");
  // One line for each command, with the columns types, appearance, name, UUID and service data. In
  // the second line the 14-character name takes 16 bytes, and 15 less 4 for header and UUID leave
  // 11 value bytes, 0x10 to 0x1a.
  EXPECT_EQ(fields,
            "0x01,0x19,0x08#0x03c1#ABCDEFGHIJKLMNOPQRSTUV##\n"
            "0x09,0x16##ABCDEFGHIJKLMN#0xfeaa#101112131415161718191a\n")
      << all;
  std::filesystem::remove_all(dir);
}

/* ---- Modes ---- */

TEST_F(BleTest, ConnectableAdvertisesFastThenSlowAndFollowsBrEdrModes) {
  ASSERT_EQ(btm_ble_set_connectability(BTM_BLE_CONNECTABLE), BTM_SUCCESS);
  // Flags 0x04 says that BR/EDR is not supported, as only the LE connectable bit is set. The fast
  // interval of 48 is 30 ms.
  EXPECT_EQ(Sent(), (Sends{{HCI_BLE_WRITE_ADV_DATA, AdData({2, 0x01, 0x04})},
                           {HCI_BLE_WRITE_ADV_PARAMS, AdvParams(48, 48, 0)},
                           {HCI_BLE_WRITE_ADV_ENABLE, {1}}}));
  EXPECT_EQ(btm_cb.ble_ctr_cb.cur_states, BTM_BLE_STATE_CONN_ADV_BIT);
  btm_cb.btm_inq_vars.connectable_mode = BTM_BLE_CONNECTABLE; /* as the inquiry module stores */

  Advance(29);
  EXPECT_TRUE(Sent().empty());
  Advance(1);
  // The fast period ends at exactly 30 seconds and the interval grows to 2048, or 1.28 s.
  // Advertising goes off first because the controller refuses new parameters while it is on.
  EXPECT_EQ(Sent(), (Sends{{HCI_BLE_WRITE_ADV_ENABLE, {0}},
                           {HCI_BLE_WRITE_ADV_PARAMS, AdvParams(2048, 2048, 0)},
                           {HCI_BLE_WRITE_ADV_ENABLE, {1}}}));

  /* A mode change after the fast period: the Flags follow and the fast period starts again. */
  ASSERT_EQ(btm_ble_set_connectability(BTM_BLE_CONNECTABLE | 0x0001), BTM_SUCCESS);
  // Bit 0x0001 is the BR/EDR connectable mode, so the not-supported flag 0x04 goes away. Compare
  // the next test, where the same change comes within the fast period.
  EXPECT_EQ(Sent(), (Sends{{HCI_BLE_WRITE_ADV_DATA, AdData({2, 0x01, 0x00})},
                           {HCI_BLE_WRITE_ADV_ENABLE, {0}},
                           {HCI_BLE_WRITE_ADV_PARAMS, AdvParams(48, 48, 0)},
                           {HCI_BLE_WRITE_ADV_ENABLE, {1}}}));
  btm_cb.btm_inq_vars.connectable_mode = BTM_BLE_CONNECTABLE | 0x0001;
  EXPECT_EQ(btm_cb.ble_ctr_cb.inq_var.adv_data.ad_data[2], 0x00);
  ASSERT_EQ(btm_ble_set_connectability(BTM_BLE_CONNECTABLE | 0x0001), BTM_SUCCESS);
  EXPECT_TRUE(Sent().empty()) << "the same modes again send nothing";

  /* A failed enable completion flips the optimistic state back. */
  UINT8 status = 0x0C;
  btm_ble_write_adv_enable_complete(&status);
  EXPECT_EQ(btm_cb.ble_ctr_cb.inq_var.adv_mode, BTM_BLE_ADV_DISABLE);
}

TEST_F(BleTest, BrEdrConnectableClearsTheNotSupportedFlagAndRewritesTheData) {
  ASSERT_EQ(btm_ble_set_connectability(BTM_BLE_CONNECTABLE), BTM_SUCCESS);
  btm_cb.btm_inq_vars.connectable_mode = BTM_BLE_CONNECTABLE;
  TakeCommands();
  ASSERT_EQ(btm_ble_set_connectability(BTM_BLE_CONNECTABLE | 0x0001), BTM_SUCCESS);
  // The fast period is still running here, so only the data is rewritten, without the off,
  // parameters and on sequence.
  EXPECT_EQ(Sent(), (Sends{{HCI_BLE_WRITE_ADV_DATA, AdData({2, 0x01, 0x00})}}));
  ASSERT_EQ(btm_ble_set_connectability(BTM_BLE_CONNECTABLE | 0x0001), BTM_SUCCESS);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(BleTest, FlagsOnFullStoredDataWipeItDownToTheFlags) {
  // With its header this item fills 29 of the 31 bytes. The Flags need 3, which would make 32, so
  // the stored item has to give way to them.
  UINT8 manu[27];
  memset(manu, 0x5A, sizeof(manu));
  tBTM_BLE_MANU m = {27, manu};
  tBTM_BLE_ADV_DATA data;
  memset(&data, 0, sizeof(data));
  data.p_manu = &m;
  ASSERT_EQ(BTM_BleWriteAdvData(BTM_BLE_AD_BIT_MANU, &data), BTM_SUCCESS);
  TakeCommands();
  btm_ble_set_adv_flag(0, BTM_BLE_GENERAL_DISCOVERABLE);
  // The value 0x06 joins general discoverable (0x02) and BR/EDR not supported (0x04).
  EXPECT_EQ(Sent(), (Sends{{HCI_BLE_WRITE_ADV_DATA, AdData({2, 0x01, 0x06})}}));
  EXPECT_EQ(btm_cb.ble_ctr_cb.inq_var.adv_data.data_mask, BTM_BLE_AD_BIT_FLAGS);
}

TEST_F(BleTest, LimitedDiscoverableFlagEndsAfter180SecondsWhileAdvertisingGoesOn) {
  ASSERT_EQ(btm_ble_set_discoverability(BTM_BLE_LIMITED_DISCOVERABLE), BTM_SUCCESS);
  btm_cb.btm_inq_vars.discoverable_mode = BTM_BLE_LIMITED_DISCOVERABLE;
  // Flags 0x05 are limited discoverable (0x01) with BR/EDR not supported (0x04). Type 3 is
  // non-connectable, and its fast interval of 160 is 100 ms.
  EXPECT_EQ(Sent(), (Sends{{HCI_BLE_WRITE_ADV_DATA, AdData({2, 0x01, 0x05})},
                           {HCI_BLE_WRITE_ADV_PARAMS, AdvParams(160, 160, 3)},
                           {HCI_BLE_WRITE_ADV_ENABLE, {1}}}));
  Advance(30);
  EXPECT_EQ(Sent(), (Sends{{HCI_BLE_WRITE_ADV_ENABLE, {0}},
                           {HCI_BLE_WRITE_ADV_PARAMS, AdvParams(2048, 2048, 3)},
                           {HCI_BLE_WRITE_ADV_ENABLE, {1}}}));
  // Two timers run side by side: the fast period ended at 30 seconds, and 30 + 149 = 179 is the
  // last second before the limited period is over.
  Advance(149);
  EXPECT_TRUE(Sent().empty());
  Advance(1);
  EXPECT_EQ(Sent(), (Sends{{HCI_BLE_WRITE_ADV_DATA, AdData({2, 0x01, 0x04})}}));
  EXPECT_EQ(btm_cb.ble_ctr_cb.inq_var.adv_mode, BTM_BLE_ADV_ENABLE);
  EXPECT_EQ(btm_cb.btm_inq_vars.discoverable_mode, 0);

  /* Both LE discoverable bits at once are refused. */
  EXPECT_EQ(btm_ble_set_discoverability(0x0300), BTM_ILLEGAL_VALUE);
}

TEST_F(BleTest, DirectedTimeoutReturnsToUndirectedConnectableAdvertising) {
  tBLE_BD_ADDR target = {BLE_ADDR_PUBLIC, {0x00, 0x1B, 0xDC, 0x07, 0x32, 0xEF}};
  // The target and both connectable modes are put in place by hand before the mode is set, since
  // the directed parameters take the peer from here and the return to undirected advertising
  // depends on the device still being connectable.
  memcpy(&btm_cb.ble_ctr_cb.inq_var.direct_bda, &target, sizeof(target));
  btm_cb.btm_inq_vars.connectable_mode = BTM_BLE_CONNECTABLE;
  btm_cb.ble_ctr_cb.inq_var.connectable_mode = BTM_BLE_CONNECTABLE;
  ASSERT_EQ(BTM_BleSetConnMode(BTM_BLE_CONN_DIRECTED_HIGH), BTM_SUCCESS);
  Sends sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  // Type 1 is high duty directed advertising. The peer address is the target above turned round
  // into wire order.
  EXPECT_EQ(sent[1].second, AdvParams(400, 800, 1, 0, 0, {0xEF, 0x32, 0x07, 0xDC, 0x1B, 0x00}));
  EXPECT_EQ(btm_cb.ble_ctr_cb.cur_states, BTM_BLE_STATE_HI_DUTY_DIR_ADV_BIT);

  btm_ble_update_mode_operation(HCI_ROLE_SLAVE, NULL, HCI_ERR_DIRECTED_ADVERTISING_TIMEOUT);
  // No disable comes first: the controller has already stopped directed advertising by itself when
  // it reports the timeout.
  EXPECT_EQ(Sent(), (Sends{{HCI_BLE_WRITE_ADV_PARAMS, AdvParams(48, 48, 0)},
                           {HCI_BLE_WRITE_ADV_ENABLE, {1}}}));
  EXPECT_EQ(btm_cb.ble_ctr_cb.inq_var.directed_conn, BTM_BLE_CONN_UNDIRECTED);
  EXPECT_EQ(btm_cb.ble_ctr_cb.cur_states, BTM_BLE_STATE_CONN_ADV_BIT);

  /* A slave link ends advertising in the host's state and counts in the link bits. */
  btm_ble_update_link_topology_mask(HCI_ROLE_SLAVE, TRUE);
  EXPECT_EQ(btm_cb.ble_ctr_cb.cur_states, BTM_BLE_STATE_SLAVE_BIT);
  EXPECT_EQ(btm_cb.ble_ctr_cb.inq_var.adv_mode, BTM_BLE_ADV_DISABLE);
  btm_ble_update_link_topology_mask(HCI_ROLE_SLAVE, FALSE);
  btm_ble_update_link_topology_mask(HCI_ROLE_SLAVE, FALSE);
  // The second removal has no link to match it. The count must stay at zero instead of wrapping,
  // or the slave bit would come back.
  EXPECT_EQ(btm_cb.ble_ctr_cb.cur_states, 0);
}

TEST_F(BleTest, BroadcastParametersAndFilterPolicyRestartRunningAdvertising) {
  btm_cb.ble_ctr_cb.inq_var.scan_rsp = TRUE;
  ASSERT_EQ(BTM_BleBroadcast(TRUE), BTM_SUCCESS);
  EXPECT_EQ(Sent(), (Sends{{HCI_BLE_WRITE_ADV_PARAMS, AdvParams(2048, 2048, 2)},
                           {HCI_BLE_WRITE_ADV_ENABLE, {1}}}));
  EXPECT_EQ(BTM_BleBroadcast(TRUE), BTM_WRONG_MODE);
  EXPECT_TRUE(zivo::fake::HasTrace("Can not Start Broadcast, device already in Broadcast mode"));

  /* New intervals while advertising: off, the new parameters, on again. */
  EXPECT_EQ(BTM_BleSetAdvParams(31, 100, NULL, 7), BTM_ILLEGAL_VALUE);
  EXPECT_EQ(BTM_BleSetAdvParams(100, 0x4001, NULL, 7), BTM_ILLEGAL_VALUE);
  EXPECT_TRUE(Sent().empty());
  ASSERT_EQ(BTM_BleSetAdvParams(100, 200, NULL, 7), BTM_SUCCESS);
  EXPECT_EQ(Sent(), (Sends{{HCI_BLE_WRITE_ADV_ENABLE, {0}},
                           {HCI_BLE_WRITE_ADV_PARAMS, AdvParams(100, 200, 2)},
                           {HCI_BLE_WRITE_ADV_ENABLE, {1}}}));

  /* The same filter policy changes nothing; a new one is written and uses the white list. */
  EXPECT_TRUE(BTM_BleUpdateAdvFilterPolicy(0));
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(BTM_BleUpdateAdvFilterPolicy(1));
  Bytes params = AdvParams(100, 200, 2);
  // The filter policy is the last parameter byte, and the intervals from the previous step have to
  // be kept.
  params.back() = 1;
  EXPECT_EQ(Sent(), (Sends{{HCI_BLE_WRITE_ADV_ENABLE, {0}},
                           {HCI_BLE_WRITE_ADV_PARAMS, params},
                           {HCI_BLE_WRITE_ADV_ENABLE, {1}}}));
  EXPECT_EQ(btm_cb.ble_ctr_cb.wl_state & BTM_BLE_WL_ADV, BTM_BLE_WL_ADV);

  ASSERT_EQ(BTM_BleBroadcast(FALSE), BTM_SUCCESS);
  EXPECT_EQ(Sent(), (Sends{{HCI_BLE_WRITE_ADV_ENABLE, {0}}}));
  EXPECT_EQ(btm_cb.ble_ctr_cb.cur_states, 0);
  EXPECT_EQ(btm_cb.ble_ctr_cb.wl_state & BTM_BLE_WL_ADV, 0);
}

/* ---- Scanning ---- */

const Report kBeacon = {
    3, {0x00, 0x1B, 0xDC, 0x07, 0x32, 0x01}, {0x02, 0x01, 0x06, 0x03, 0x2B, 0x01, 0x02}, -60};
// It has neither Flags nor mesh data, so it stands for a device that interests an inquiry but not
// the observer.
const Report kNameOnly = {
    3, {0x00, 0x1B, 0xDC, 0x07, 0x32, 0x02}, {0x05, 0x09, 'n', 'a', 'm', 'e'}, -70};

// Inquiry and observation share one scan in the controller. The first user turns it on, the last
// one turns it off, and each report is handed to the users separately.
TEST_F(BleTest, ObservationJoinsAnInquiryAndOutlivesIt) {
  StartInquiry();
  // Scan type 1 is active, and window equal to interval means scanning without pause. The enable
  // pair is scan on with duplicate filtering off.
  EXPECT_EQ(Sent(), (Sends{{HCI_BLE_WRITE_SCAN_PARAMS, ScanParams(1, 18, 18, 0, 0)},
                           {HCI_BLE_WRITE_SCAN_ENABLE, {1, 0}}}));
  ASSERT_EQ(BTM_BleObserve_Tavra(TRUE, 0, ObsResults), BTM_CMD_STARTED);
  EXPECT_TRUE(Sent().empty()) << "the running scan is shared";

  Reports({kBeacon, kNameOnly});
  ASSERT_EQ(g_obs_results.size(), 1u);
  EXPECT_EQ(memcmp(g_obs_results[0].remote_bd_addr, kBeacon.addr, 6), 0);
  EXPECT_EQ(g_obs_results[0].rssi, -60);
  EXPECT_EQ(g_obs_results[0].flag, 0x06);
  EXPECT_EQ(g_obs_results[0].ble_evt_type, 3);
  ASSERT_EQ(g_inq_results.size(), 2u) << "the beacon and the name reach the inquiry";
  EXPECT_EQ(g_inq_results[0].rssi, -60);
  EXPECT_EQ(g_inq_results[0].inq_result_type, 2);
  EXPECT_EQ(g_inq_results[1].device_type, BT_DEVICE_TYPE_BLE);
  EXPECT_EQ(g_inq_data[1][1], 0x09);
  EXPECT_EQ(btm_cb.btm_inq_vars.inq_cmpl_info.num_resp, 2);

  btm_ble_stop_inquiry();
  EXPECT_TRUE(Sent().empty()) << "the scan stays on for the observer";
  // The inquiry completes at once here, because no scan-off command is sent whose completion it
  // could wait for.
  EXPECT_EQ(g_inq_cmpl, 1);
  EXPECT_EQ(btm_cb.ble_ctr_cb.scan_activity, BTM_BLE_OBSERVE);
  Reports({kNameOnly});
  EXPECT_EQ(g_obs_results.size(), 1u) << "a name alone is not for the observer";

  ASSERT_EQ(BTM_BleObserve_Tavra(FALSE, 0, NULL), BTM_CMD_STARTED);
  EXPECT_EQ(Sent(), (Sends{{HCI_BLE_WRITE_SCAN_ENABLE, {0, 1}},
                           {HCI_BLE_WRITE_SCAN_PARAMS, ScanParams(1, 18, 18, 0, 0)}}));
  EXPECT_EQ(BTM_BleObserve_Tavra(FALSE, 0, NULL), BTM_WRONG_MODE);
  EXPECT_EQ(btm_cb.ble_ctr_cb.cur_states & BTM_BLE_STATE_ALL_SCAN_MASK, 0);
}

/* Connectable proxy adverts reach the observer by their Mesh Proxy service data; provisioning
 * service adverts do not. Both still reach a running LE inquiry. */
TEST_F(BleTest, ObserverGetsMeshProxyServiceDataButNotProvisioningServiceData) {
  // UUIDs are stored low byte first, so 28 18 is 0x1828, Mesh Proxy, and 27 18 in the next report
  // is 0x1827, Mesh Provisioning. The service data length 0x0C covers the type, two UUID bytes and
  // nine value bytes.
  const Report proxy = {0,
                        {0x00, 0x1B, 0xDC, 0x07, 0x32, 0x03},
                        {0x02, 0x01, 0x06, 0x03, 0x03, 0x28, 0x18, 0x0C, 0x16, 0x28, 0x18, 0x00,
                         1, 2, 3, 4, 5, 6, 7, 8},
                        -50};
  const Report prov = {0,
                       {0x00, 0x1B, 0xDC, 0x07, 0x32, 0x04},
                       {0x02, 0x01, 0x06, 0x03, 0x03, 0x27, 0x18, 0x05, 0x16, 0x27, 0x18, 0x00,
                        0x00},
                       -55};
  StartInquiry();
  Sent();
  ASSERT_EQ(BTM_BleObserve_Tavra(TRUE, 0, ObsResults), BTM_CMD_STARTED);
  Reports({proxy, prov, kNameOnly});
  ASSERT_EQ(g_obs_results.size(), 1u);
  EXPECT_EQ(memcmp(g_obs_results[0].remote_bd_addr, proxy.addr, 6), 0);
  EXPECT_EQ(g_obs_results[0].ble_evt_type, 0);
  EXPECT_EQ(g_obs_results[0].rssi, -50);
  // The database is checked and not the result list, because during an active scan a connectable
  // advert is not reported to the inquiry until its scan response arrives.
  EXPECT_NE(btm_inq_db_find(proxy.addr), nullptr) << "the proxy advert still reaches the inquiry";
  EXPECT_NE(btm_inq_db_find(prov.addr), nullptr);
  btm_ble_stop_inquiry();
  ASSERT_EQ(BTM_BleObserve_Tavra(FALSE, 0, NULL), BTM_CMD_STARTED);
}

TEST_F(BleTest, ObservationProgramsAThirtyMillisecondWindowWithTheStoredDutyCycle) {
  struct {
    uint16_t interval, window, programmed;
  } cases[] = {{96, 48, 96}, {0, 0, 48}, {400, 100, 192}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.interval);
    btm_cb.ble_ctr_cb.inq_var.scan_interval = c.interval;
    btm_cb.ble_ctr_cb.inq_var.scan_window = c.window;
    ASSERT_EQ(BTM_BleObserve_Tavra(TRUE, 5, ObsResults), BTM_CMD_STARTED);
    EXPECT_EQ(Sent(), (Sends{{HCI_BLE_WRITE_SCAN_PARAMS, ScanParams(0, c.programmed, 48, 0, 0)},
                             {HCI_BLE_WRITE_SCAN_ENABLE, {1, 0}}}));
    EXPECT_EQ(BTM_BleObserve_Tavra(TRUE, 5, ObsResults), BTM_WRONG_MODE);
    Advance(5); /* the observation's duration ends it */
    EXPECT_EQ(btm_cb.ble_ctr_cb.scan_activity, 0);
    // The scan-off pair is counted and also taken out of the mailbox, so the next case starts with
    // it empty.
    EXPECT_EQ(Sent().size(), 2u);
  }
}

TEST_F(BleTest, ScanParametersAreCheckedKeptAndReprogrammedWhileScanning) {
  BTM_BleSetScanParams(96, 48, 1);
  EXPECT_EQ(btm_cb.ble_ctr_cb.inq_var.scan_interval, 96);
  // Three calls that must change nothing: an interval of 3 is below the minimum of 4, 0x4001 is
  // above the maximum of 0x4000, and scan type 2 does not exist.
  BTM_BleSetScanParams(3, 48, 1);
  EXPECT_TRUE(zivo::fake::HasTrace("Illegal params: scan_interval = 3 scan_window = 48"));
  BTM_BleSetScanParams(0x4001, 48, 1);
  BTM_BleSetScanParams(96, 48, 2);
  EXPECT_EQ(btm_cb.ble_ctr_cb.inq_var.scan_interval, 96);
  // An interval of 0xFFFF means leave it as it is; the window and the type of the same call still
  // take effect.
  BTM_BleSetScanParams(0xFFFF, 64, 0);
  EXPECT_EQ(btm_cb.ble_ctr_cb.inq_var.scan_interval, 96);
  EXPECT_EQ(btm_cb.ble_ctr_cb.inq_var.scan_window, 64);
  EXPECT_EQ(btm_cb.ble_ctr_cb.inq_var.scan_type, 0);
  EXPECT_TRUE(Sent().empty()) << "nothing is sent while no one scans";

  /* During an inquiry: off, parameters, on. The completions of that pair keep their own
   * places, so the inquiry completes only with the completion of its own stop. */
  StartInquiry();
  TakeCommands();
  BTM_BleSetScanParams(200, 100, 1);
  EXPECT_EQ(Sent(), (Sends{{HCI_BLE_WRITE_SCAN_ENABLE, {0, 1}},
                           {HCI_BLE_WRITE_SCAN_PARAMS, ScanParams(1, 200, 100, 0, 0)},
                           {HCI_BLE_WRITE_SCAN_ENABLE, {1, 0}}}));
  btm_ble_stop_inquiry();
  // Completions are matched to enable commands in the order sent: the inquiry's start, then off
  // and on for the new parameters, then the stop. The first three must not end the inquiry, the
  // fourth does, and a fifth finds nothing waiting.
  for (int i = 0; i < 3; i++)
    btm_ble_write_scan_enable_complete(0);
  EXPECT_EQ(g_inq_cmpl, 0);
  btm_ble_write_scan_enable_complete(0);
  EXPECT_EQ(g_inq_cmpl, 1);
  btm_ble_write_scan_enable_complete(0);
  EXPECT_TRUE(zivo::fake::HasTrace("btm_ble_write_scan_enable_complete no Enqueued buffer"));
}

TEST_F(BleTest, ActiveScanReportsAConnectableDeviceWithItsScanResponse) {
  BTM_BleSetScanParams(96, 48, 1);
  StartInquiry();
  btm_cb.btm_inq_vars.inqparms.mode = BTM_BLE_GENERAL_INQUIRY;
  const Report adv = {0, {0x00, 0x1B, 0xDC, 0x07, 0x32, 0x03}, {0x02, 0x01, 0x06}, -50};
  const Report rsp = {4, {0x00, 0x1B, 0xDC, 0x07, 0x32, 0x03}, {0x03, 0x09, 'h', 'i'}, -52};
  const Report lone = {0, {0x00, 0x1B, 0xDC, 0x07, 0x32, 0x04}, {0x02, 0x01, 0x06}, -80};
  Reports({adv, lone});
  // Both devices are connectable, so in an active scan they are stored but held back until a scan
  // response comes.
  EXPECT_TRUE(g_inq_results.empty());
  tINQ_DB_ENT *p_i = btm_inq_db_find(adv.addr);
  ASSERT_NE(p_i, nullptr);
  EXPECT_FALSE(p_i->scan_rsp);
  Reports({rsp});
  ASSERT_EQ(g_inq_results.size(), 1u);
  EXPECT_EQ(g_inq_results[0].ble_evt_type, 0) << "the scan response keeps the advertised type";
  EXPECT_EQ(g_inq_results[0].flag, 0x06) << "the Flags of the advertisement stay";
  // Type and Flags stay from the advertisement, while the signal strength is that of the newer
  // report.
  EXPECT_EQ(g_inq_results[0].rssi, -52);
  EXPECT_TRUE(p_i->scan_rsp);

  /* At the end of the inquiry the LE-only entry without scan response is gone. */
  btm_ble_stop_inquiry();
  // One completion for the start of the scan and one for its stop; the second ends the inquiry.
  btm_ble_write_scan_enable_complete(0);
  btm_ble_write_scan_enable_complete(0);
  EXPECT_EQ(g_inq_cmpl, 1);
  EXPECT_NE(btm_inq_db_find(adv.addr), nullptr);
  EXPECT_EQ(btm_inq_db_find(lone.addr), nullptr);
}

TEST_F(BleTest, EnoughResponsesEndTheInquiryAndCancelTheBrEdrPart) {
  StartInquiry(1);
  btm_cb.btm_inq_vars.inq_active |= BTM_GENERAL_INQUIRY; /* a BR/EDR inquiry runs beside */
  TakeCommands();
  Reports({kNameOnly});
  EXPECT_TRUE(zivo::fake::HasTrace("INQ RES: Extra Response Received...cancelling inquiry.."));
  // The BR/EDR cancel goes out first, then the LE scan is stopped. It is sent because the line
  // above marked a BR/EDR inquiry as running.
  EXPECT_EQ(Sent(), (Sends{{HCI_INQUIRY_CANCEL, {}},
                           {HCI_BLE_WRITE_SCAN_ENABLE, {0, 1}},
                           {HCI_BLE_WRITE_SCAN_PARAMS, ScanParams(1, 18, 18, 0, 0)}}));
  EXPECT_EQ(g_inq_results.size(), 1u) << "the last result is still reported";
  EXPECT_EQ(btm_cb.ble_ctr_cb.scan_activity, 0);
}

TEST_F(BleTest, ReportsAreCheckedOneByOne) {
  StartInquiry();
  /* 32 data bytes: dropped whole. */
  Report big = kNameOnly;
  big.data = Bytes(32, 0);
  // The first structure is well formed and fills the 32 bytes exactly, so the size of the data is
  // the only ground for dropping the report.
  big.data[0] = 31;
  big.data[1] = 0x09;
  Reports({big});
  EXPECT_TRUE(zivo::fake::HasTrace("EIR data too long 32. discard"));
  EXPECT_TRUE(g_inq_results.empty());

  /* A report that does not fit in what is left of the event ends the walk. */
  Bytes ev = {2, 3, 1, 1, 2, 3, 4, 5, 6, 2,    0x01, 0x09, 0xC0,
              3, 1, 9, 9, 9, 9, 9, 9, 5, 0x04, 0x09, 'a'};
  // The first report is complete with two data bytes. The second claims five, but only three are
  // left in the event, so it must be given up without reading on. The first one still counts.
  btm_ble_process_adv_pkt(ev.data(), uint16_t(ev.size()));
  ASSERT_EQ(g_inq_results.size(), 1u);
  // The address was written as 1 to 6 in wire order, so its first byte after reversal is 6.
  EXPECT_EQ(g_inq_results[0].remote_bd_addr[0], 6);

  /* Without a scan user reports are ignored. */
  btm_cb.ble_ctr_cb.scan_activity = 0;
  Reports({kNameOnly});
  EXPECT_EQ(g_inq_results.size(), 1u);
}

TEST_F(BleTest, ResolvablePeerIsReportedByItsRecordWithItsOwnReportData) {
  KeyedRecord(3, kPeerA)->ble.ble_addr_type = BLE_ADDR_PUBLIC;
  StartInquiry();
  Report first = kNameOnly;
  Report second = {3, {}, {0x04, 0x09, 'r', 'p', 'a'}, -40};
  // Two reports travel in one event and only the second needs resolving, which shows that its
  // result carries its own data and signal strength and not those of its neighbour.
  bdcpy(second.addr, kSampleRpa);
  Reports({first, second});
  ASSERT_EQ(g_inq_results.size(), 2u);
  EXPECT_EQ(memcmp(g_inq_results[1].remote_bd_addr, kPeerA, 6), 0);
  EXPECT_EQ(g_inq_results[1].ble_addr_type, BLE_ADDR_PUBLIC);
  EXPECT_EQ(g_inq_results[1].rssi, -40);
  EXPECT_EQ(g_inq_data[1][2], 'r');
  // The result names the peer by its record's address, while the record keeps the private address
  // just seen and marks it as the active one.
  EXPECT_EQ(memcmp(btm_cb.sec_dev_rec[3].ble.cur_rand_addr, kSampleRpa, 6), 0);
  EXPECT_EQ(btm_cb.sec_dev_rec[3].ble.active_addr_type, 1);
}

TEST_F(BleTest, ActiveObservationTellsItsCompletionOnceTheScanIsOff) {
  EXPECT_EQ(BTM_BleObserve(FALSE, 0, NULL, NULL), BTM_WRONG_MODE);
  ASSERT_EQ(BTM_BleObserve(TRUE, 0, ObsResults, ObsCmpl), BTM_CMD_STARTED);
  EXPECT_EQ(Sent(), (Sends{{HCI_BLE_WRITE_SCAN_PARAMS, ScanParams(1, 18, 18, 0, 0)},
                           {HCI_BLE_WRITE_SCAN_ENABLE, {1, 0}}}));
  EXPECT_EQ(btm_cb.ble_ctr_cb.cur_states, BTM_BLE_STATE_ACTIVE_SCAN_BIT);
  // The stop passes no callbacks; the completion goes to the one registered at the start.
  ASSERT_EQ(BTM_BleObserve(FALSE, 0, NULL, NULL), BTM_CMD_STARTED);
  btm_ble_write_scan_enable_complete(0);
  EXPECT_EQ(g_obs_cmpl, 0);
  btm_ble_write_scan_enable_complete(0);
  EXPECT_EQ(g_obs_cmpl, 1);

  btm_cb.devcb.local_lmp_features[1][0] = 0;
  EXPECT_EQ(BTM_BleObserve(TRUE, 0, ObsResults, ObsCmpl), BTM_ILLEGAL_VALUE);
}

/* ---- Private addresses ---- */

TEST_F(BleTest, LocalPrivateAddressFromLeRandAndTheIdentityKey) {
  SampleIrk(btm_cb.devcb.id_keys.irk);
  ASSERT_EQ(BTM_BleConfigPrivacy(TRUE), BTM_SUCCESS);
  std::vector<Cmd> cmds = TakeCommands();
  ASSERT_EQ(cmds.size(), 1u);
  ASSERT_EQ(cmds[0].opcode, HCI_BLE_RAND);
  // Status 0 followed by eight random bytes, of which the first three, low byte first, become the
  // random part. That rebuilds the sample address, so the expected hash is known.
  UINT8 rp[9] = {0, 0x94, 0x81, 0x70, 1, 2, 3, 4, 5};
  btm_ble_rand_enc_complete(rp, HCI_BLE_RAND, cmds[0].p_rand_enc);
  // In wire order the hash comes first and the random part last.
  EXPECT_EQ(Sent(), (Sends{{HCI_BLE_WRITE_RANDOM_ADDR, {0xAA, 0xFB, 0x0D, 0x94, 0x81, 0x70}}}));
  EXPECT_EQ(memcmp(btm_cb.ble_ctr_cb.addr_mgnt_cb.private_addr, kSampleRpa, 6), 0);
  EXPECT_EQ(btm_cb.ble_ctr_cb.addr_mgnt_cb.own_addr_type, BLE_ADDR_RANDOM);
  EXPECT_EQ(btu_remaining_time(&btm_cb.ble_ctr_cb.addr_mgnt_cb.raddr_timer_ent), 900u);

  /* prand: r2 with its top bits forced to 01 on top. */
  UINT8 rp2[9] = {0, 0x11, 0x22, 0xF3};
  btm_ble_rand_enc_complete(rp2, HCI_BLE_RAND, cmds[0].p_rand_enc);
  cmds = TakeCommands();
  ASSERT_EQ(cmds.size(), 1u);
  // Only the random part is compared, behind the three hash bytes. 0xF3 keeps its low six bits,
  // 0x33, and with 0x40 added becomes 0x73.
  EXPECT_EQ(Bytes(cmds[0].params.begin() + 3, cmds[0].params.end()), (Bytes{0x11, 0x22, 0x73}));

  /* 900 s later the next address is asked for; once privacy is off the timer does nothing. */
  Advance(900);
  EXPECT_EQ(TakeCommands()[0].opcode, HCI_BLE_RAND);
  ASSERT_EQ(BTM_BleConfigPrivacy(FALSE), BTM_SUCCESS);
  btm_ble_rand_enc_complete(rp, HCI_BLE_RAND, cmds[0].p_rand_enc);
  // The address type is put back by hand and the mailbox emptied, so a command after the next 900
  // seconds could only come from the timer.
  btm_cb.ble_ctr_cb.addr_mgnt_cb.own_addr_type = BLE_ADDR_PUBLIC;
  TakeCommands();
  Advance(900);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(BleTest, FailedRotationRetriesSoon) {
  /* No buffer for LE Rand: the old address stays and the attempt is repeated 5 s later. */
  zivo::fake::SetPoolLimit(HCI_CMD_POOL_ID, 0);
  ASSERT_EQ(BTM_BleConfigPrivacy(TRUE), BTM_SUCCESS);
  // The limit is lifted again before the retry, which needs a buffer of its own.
  zivo::fake::SetPoolLimit(HCI_CMD_POOL_ID, -1);
  EXPECT_TRUE(zivo::fake::HasTrace("set random address failed"));
  EXPECT_TRUE(Sent().empty());
  Advance(5);
  std::vector<Cmd> cmds = TakeCommands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].opcode, HCI_BLE_RAND);

  /* A failed LE Rand: likewise. */
  UINT8 failed[1] = {0x1F};
  // The event ends after its status byte, so the handler must stop at a status other than 0 before
  // it reads random bytes.
  btm_ble_rand_enc_complete(failed, HCI_BLE_RAND, cmds[0].p_rand_enc);
  EXPECT_TRUE(Sent().empty());
  Advance(5);
  cmds = TakeCommands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].opcode, HCI_BLE_RAND);
}

TEST_F(BleTest, PeerResolutionTriesOnlyRecordsWithAnIdentityKey) {
  /* Record 0 holds the key but not the key bit: never tried. Record 2 resolves. */
  KeyedRecord(0, kPeerB)->ble.key_type = 0;
  tBTM_SEC_DEV_REC *p_rec = KeyedRecord(2, kPeerA);
  BD_ADDR rpa;
  bdcpy(rpa, kSampleRpa);
  btm_ble_resolve_random_addr(rpa, Resolved, NULL);
  // Changing the last hash byte from 0xAA to 0xAB leaves a well-formed resolvable address that the
  // sample key does not match.
  rpa[5] = 0xAB;
  btm_ble_resolve_random_addr(rpa, Resolved, NULL);
  ASSERT_EQ(g_resolved.size(), 2u);
  EXPECT_EQ(g_resolved[0], p_rec);
  EXPECT_EQ(g_resolved[1], nullptr);
  // The first search ends at record 2, so an index of 8 can only belong to the second one, which
  // went through the records without a match.
  EXPECT_TRUE(zivo::fake::HasTrace("btm_ble_resolve_address_cmpl p_mgnt_cb->index = 8"));

  /* A resolution while one runs answers no match at once. */
  btm_cb.ble_ctr_cb.addr_mgnt_cb.busy = TRUE;
  bdcpy(rpa, kSampleRpa);
  btm_ble_resolve_random_addr(rpa, Resolved, NULL);
  EXPECT_EQ(g_resolved.back(), nullptr);
  btm_cb.ble_ctr_cb.addr_mgnt_cb.busy = FALSE;

  /* Addresses whose top bits are not 01 are never tried; a match fills the pseudo address. */
  BD_ADDR not_rpa;
  bdcpy(not_rpa, kSampleRpa);
  // Both values keep the low six bits of 0x70 and change only the top two, to 00 and to 10, so it
  // is the address type that rules them out.
  for (uint8_t top : {0x30, 0xB0}) {
    not_rpa[0] = top;
    EXPECT_FALSE(btm_ble_addr_resolvable(not_rpa, p_rec));
  }
  EXPECT_TRUE(btm_ble_addr_resolvable(kSampleRpa, p_rec));
  EXPECT_EQ(memcmp(p_rec->ble.pseudo_addr, kSampleRpa, 6), 0);
  EXPECT_FALSE(btm_ble_addr_resolvable(kSampleRpa, &btm_cb.sec_dev_rec[0]));
  // The lookup uses the private address although the record's own address is kPeerA.
  EXPECT_EQ(btm_find_dev(kSampleRpa), p_rec);
}

TEST_F(BleTest, IdentityAndPseudoAddressesAndTheAddressesOfALink) {
  tBTM_SEC_DEV_REC *p_rec = KeyedRecord(1, kPeerA);
  // The record now has two addresses: kPeerA as its device address and kPeerB as its identity. The
  // conversions below go from one to the other and rewrite the address and type they are given.
  bdcpy(p_rec->ble.static_addr, kPeerB);
  p_rec->ble.static_addr_type = BLE_ADDR_RANDOM;
  p_rec->ble.ble_addr_type = BLE_ADDR_RANDOM;
  BD_ADDR a;
  bdcpy(a, kPeerB);
  UINT8 type = BLE_ADDR_RANDOM;
  EXPECT_TRUE(btm_identity_addr_to_random_pseudo(a, &type, FALSE));
  EXPECT_EQ(memcmp(p_rec->ble.pseudo_addr, kPeerB, 6), 0) << "first seen: becomes the pseudo";
  EXPECT_TRUE(btm_identity_addr_to_random_pseudo(a, &type, FALSE));
  EXPECT_EQ(memcmp(a, kPeerB, 6), 0);
  BD_ADDR zero = {0};
  EXPECT_FALSE(btm_identity_addr_to_random_pseudo(zero, &type, FALSE));

  /* Pseudo to identity only for a device in the resolving list. */
  bdcpy(a, kPeerA);
  EXPECT_FALSE(btm_random_pseudo_to_identity_addr(a, &type));
  // With this bit set the same call now succeeds and replaces the address with the identity
  // address.
  p_rec->ble.in_controller_list = 0x02;
  EXPECT_TRUE(btm_random_pseudo_to_identity_addr(a, &type));
  EXPECT_EQ(memcmp(a, kPeerB, 6), 0);

  /* A live LE link: the peer's identity address in use, and the local address. */
  tACL_CONN *p_acl = &btm_cb.acl_db[0];
  p_acl->in_use = TRUE;
  p_acl->transport = BT_TRANSPORT_LE;
  bdcpy(p_acl->remote_addr, kPeerA);
  BD_ADDR no_rpa = {0};
  // An all-zero private address means that the peer used its identity address. The active type
  // then becomes 2, where a resolved private address gives 1, and the link takes over kPeerB.
  btm_ble_refresh_peer_rpa(p_rec->bd_addr, no_rpa, 0);
  EXPECT_EQ(p_rec->ble.active_addr_type, 2);
  EXPECT_EQ(p_acl->active_remote_addr_type, BLE_ADDR_RANDOM);
  EXPECT_EQ(memcmp(p_acl->active_remote_addr, kPeerB, 6), 0);
  btm_cb.ble_ctr_cb.privacy_mode = BTM_PRIVACY_1_1;
  bdcpy(btm_cb.ble_ctr_cb.addr_mgnt_cb.private_addr, kSampleRpa);
  // No local private address is given here either, so the link gets the one the host holds in
  // private_addr.
  btm_ble_refresh_local_rpa(p_rec->bd_addr, no_rpa);
  EXPECT_EQ(p_acl->conn_addr_type, BLE_ADDR_RANDOM);
  EXPECT_EQ(memcmp(p_acl->conn_addr, kSampleRpa, 6), 0);
}

}  // namespace
