/* A full HCI exchange on the real bytes: the task service, the serial driver, the H4
 * transport, the stack task, the command queue and the builders run in a child process
 * against the controller simulator; the btsnoop capture they write is decoded by tshark and
 * btmon, which must find no malformed packet. A second test runs the daemon itself. */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <algorithm>
#include <string>
#include <thread>

#include "ctrl_sim.h"
#include "daemon_child.h"
#include "gki/gki.h"
#include "stack_child.h"
#include "hcis/hcisu.h"
#include "include/hcidefs.h"
#include "server/sys/btsnoop_disp.h"
#include "server/sys/zivo_boot.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"
#include "udrv/userial.h"

using namespace zivo::test;
using namespace std::chrono_literals;

namespace {

/* Number of records in a btsnoop file (walks the record headers). */
int CountRecords(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), {});
  if (b.size() < 16)
    return -1;
  int n = 0;
  for (size_t pos = 16; pos + 24 <= b.size(); n++) {
    uint32_t incl = uint32_t(b[pos + 4]) << 24 | b[pos + 5] << 16 | b[pos + 6] << 8 | b[pos + 7];
    if (pos + 24 + incl > b.size())
      break;
    pos += 24 + incl;
  }
  return n;
}

/* Waits until the capture stops growing. */
int WaitCaptureSettled(const std::string &path) {
  int last = -2, same = 0;
  for (int i = 0; i < 200 && same < 5; i++) {
    std::this_thread::sleep_for(50ms);
    int n = CountRecords(path);
    same = (n == last) ? same + 1 : 0;
    last = n;
  }
  return last;
}

void ExpectDecodersHappy(const std::string &cap, int records) {
  std::string ts = Shell("tshark -r " + cap + " 2>&1");
  EXPECT_EQ(ts.find("alformed"), std::string::npos) << ts;
  std::string count = Shell("tshark -r " + cap + " -T fields -e frame.number 2>/dev/null | wc -l");
  EXPECT_EQ(std::stoi(count), records) << ts;
  std::string bm = Shell("btmon -r " + cap + " 2>&1");
  EXPECT_EQ(bm.find("alformed"), std::string::npos) << bm;
  EXPECT_EQ(bm.find("nvalid packet size"), std::string::npos) << bm;
  EXPECT_EQ(bm.find("invalid"), std::string::npos) << bm;
  EXPECT_NE(bm.find("Reset"), std::string::npos) << bm;
}

/* ---- The child: builds and sends commands from inside the stack task. ---- */

const BD_ADDR kPeer = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};

void BuildEverything(BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
  BD_ADDR peer;
  bdcpy(peer, kPeer);
  LAP giac = {0x9E, 0x8B, 0x33};
  LINK_KEY key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  PIN_CODE pin = {'1', '2', '3', '4'};
  BT_EVENT_MASK mask = {0x00, 0x00, 0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  DEV_CLASS cod = {0x00, 0x1F, 0x00};
  UINT8 name[] = "zivo";
  btsnd_hcic_read_local_ver(0);
  btsnd_hcic_read_local_supported_cmds(0);
  btsnd_hcic_read_local_features();
  btsnd_hcic_read_local_ext_features(1);
  btsnd_hcic_read_buffer_size();
  btsnd_hcic_read_bd_addr();
  btsnd_hcic_set_event_mask(0, mask);
  btsnd_hcic_write_simple_pairing_mode(1);
  btsnd_hcic_ble_write_host_supported(1, 0);
  btsnd_hcic_change_name(name);
  btsnd_hcic_read_name();
  btsnd_hcic_write_dev_class(cod);
  btsnd_hcic_write_scan_enable(3);
  btsnd_hcic_write_pagescan_cfg(0x800, 0x12);
  btsnd_hcic_write_inqscan_cfg(0x1000, 0x12);
  btsnd_hcic_write_inquiry_mode(2);
  btsnd_hcic_write_pin_type(0);
  btsnd_hcic_write_def_policy_set(0x000F);
  btsnd_hcic_set_event_filter(0, 0, nullptr, 0);
  btsnd_hcic_write_page_tout(0x2000);
  btsnd_hcic_read_stored_key(peer, 1);
  BD_ADDR addrs[1];
  bdcpy(addrs[0], peer);
  LINK_KEY keys[1];
  memcpy(keys[0], key, 16);
  btsnd_hcic_write_stored_key(1, addrs, keys);
  btsnd_hcic_delete_stored_key(peer, 0);
  btsnd_hcic_set_afh_channels(10, 12);
  btsnd_hcic_inquiry(giac, 8, 0);
  btsnd_hcic_inq_cancel();
  btsnd_hcic_create_conn(peer, 0xCC18, 1, 0, 0, 1);
  btsnd_hcic_rmt_features_req(0x0042);
  btsnd_hcic_rmt_ver_req(0x0042);
  btsnd_hcic_rmt_ext_features(0x0042, 1);
  btsnd_hcic_read_rmt_clk_offset(0x0042);
  btsnd_hcic_rmt_name_req(peer, 1, 0, 0);
  btsnd_hcic_write_policy_set(0x0042, 0x0005);
  btsnd_hcic_write_link_super_tout(0, 0x0042, 0x7D00);
  btsnd_hcic_auth_request(0x0042);
  btsnd_hcic_link_key_req_reply(peer, key);
  btsnd_hcic_pin_code_req_reply(peer, 4, pin);
  btsnd_hcic_io_cap_req_reply(peer, 1, 0, 3);
  btsnd_hcic_user_conf_reply(peer, TRUE);
  btsnd_hcic_user_passkey_reply(peer, 123456);
  btsnd_hcic_set_conn_encrypt(0x0042, TRUE);
  btsnd_hcic_sniff_mode(0x0042, 800, 400, 4, 1);
  btsnd_hcic_exit_sniff_mode(0x0042);
  btsnd_hcic_sniff_sub_rate(0x0042, 0, 0, 0);
  btsnd_hcic_switch_role(peer, 0);
  btsnd_hcic_read_rssi(0x0042);
  btsnd_hcic_get_link_quality(0x0042);
  btsnd_hcic_read_tx_power(0x0042, 0);
  btsnd_hcic_setup_esco_conn(0x0042, 8000, 8000, 10, 0x0060, 1, 0x0380);
  btsnd_hcic_ble_read_buffer_size();
  btsnd_hcic_ble_read_local_spt_feat();
  BT_EVENT_MASK le_mask = {0, 0, 0, 0, 0, 0, 0x0F, 0xFF};
  btsnd_hcic_ble_set_evt_mask(le_mask);
  btsnd_hcic_ble_read_white_list_size();
  btsnd_hcic_ble_read_supported_states();
  btsnd_hcic_ble_read_resolving_list_size();
  btsnd_hcic_ble_read_dflt_data_length();
  BD_ADDR rnd = {0xC1, 0x22, 0x33, 0x44, 0x55, 0x66};
  btsnd_hcic_ble_set_random_addr(rnd);
  btsnd_hcic_ble_write_adv_params(0x800, 0x800, 0, 0, 0, peer, 7, 0);
  UINT8 adv[] = {0x02, 0x01, 0x06, 0x05, 0x09, 'z', 'i', 'v', 'o'};
  btsnd_hcic_ble_set_adv_data(sizeof(adv), adv);
  btsnd_hcic_ble_set_scan_rsp_data(0, nullptr);
  btsnd_hcic_ble_set_adv_enable(1);
  btsnd_hcic_ble_set_scan_params(1, 0x10, 0x10, 0, 0);
  btsnd_hcic_ble_set_scan_enable(1, 1);
  btsnd_hcic_ble_clear_white_list();
  btsnd_hcic_ble_add_white_list(0, peer);
  btsnd_hcic_ble_create_ll_conn(0x60, 0x30, 0, 0, peer, 0, 0x18, 0x28, 0, 0x1F4, 0, 0);
  btsnd_hcic_ble_upd_ll_conn_params(0x0080, 0x18, 0x28, 0, 0x1F4, 0, 0);
  btsnd_hcic_ble_read_remote_feat(0x0080);
  UINT8 irk[16] = {0};
  btsnd_hcic_ble_add_device_resolving_list(0, peer, irk, irk);
  btsnd_hcic_ble_set_addr_resolution_enable(1);
  btsnd_hcic_ble_set_rand_priv_addr_timeout(900);
  UINT8 rand8[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  btsnd_hcic_ble_start_enc(0x0080, rand8, 0x1234, key);
  btsnd_hcic_ble_ltk_req_reply(0x0080, key);
  btsnd_hcic_ble_set_data_length(0x0080, 251, 2120);
  btsnd_hcic_ble_read_phy(0x0080);
  btsnd_hcic_ble_set_default_phy(0, 3, 3);
  btsnd_hcic_ble_encrypt(key, 16, key, 16, nullptr);
  btsnd_hcic_ble_rand(nullptr);
  /* An L2CAP echo request on the ACL link. */
  BT_HDR *p_acl = (BT_HDR *)GKI_getpoolbuf(HCI_ACL_POOL_ID);
  p_acl->offset = 16;
  p_acl->len = 12;
  p_acl->layer_specific = 0;
  UINT8 l2c[12] = {0x08, 0x00, 0x01, 0x00, 0x08, 0x01, 0x04, 0x00, 'p', 'i', 'n', 'g'};
  memcpy((UINT8 *)(p_acl + 1) + p_acl->offset, l2c, sizeof(l2c));
  btsnd_hcic_data(p_acl, 12, 0x0042, 2, 0);
  btsnd_hcic_disconnect(0x0042, 0x13);
  btsnd_hcic_reset(0);
}

[[noreturn]] void ChildMain(const std::string &cap) {
  static char dev[] = "sock";
  DispBtSnoopInit(cap.c_str());
  USERIAL_Init(dev);
  GKI_init();
  GKI_enable();
  ZEM_Init();
  btu_register_event_range(0x7700, BuildEverything);
  p_hcisu_if = &hcisu_h4;
  p_hcisu_cfg = &zem_hcisu_h4_cfg;
  GKI_create_task(zem_hcisu_task, HCISU_TASK, (INT8 *)"HCI", NULL, 0);
  GKI_create_task(btu_task, BTU_TASK, (INT8 *)"BTU", NULL, 0);
  /* After the Reset of the start-up has been answered, build the rest in the stack task. */
  for (int i = 0; i < 500 && btu_cb.hci_cmd_cb[0].cmd_window == 0; i++)
    GKI_delay(10);
  GKI_delay(200);
  BT_HDR *p = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR));
  p->event = 0x7700;
  GKI_send_msg(BTU_TASK, TASK_MBOX_0, p);
  for (;;)
    pause();
}

/* The daemon half of the exchange runs in a fresh image of this program (fork, then exec):
 * a child forked from a process whose simulator threads may hold the allocator's locks can
 * deadlock in its first allocation. The variable below names the capture file to the new
 * image, which runs ChildMain before anything else. */
constexpr char kChildCaptureVar[] = "ZIVO_EXCHANGE_CHILD_CAPTURE";
[[maybe_unused]] const bool g_exchange_child = [] {
  const char *cap = getenv(kChildCaptureVar);
  if (cap != nullptr)
    ChildMain(cap);
  return false;
}();

/* Several threads write to the line at once: three send vendor commands numbered in order,
 * a fourth sends ACL packets longer than the controller's packet size (written in pieces). */
constexpr char kWritersChildVar[] = "ZIVO_EXCHANGE_WRITERS_CAPTURE";
constexpr int kWriterPackets = 150;
constexpr UINT16 kWriterAclLen = 2500;

BT_HDR *WriterPacket(UINT16 len) {
  BT_HDR *p = (BT_HDR *)GKI_getpoolbuf(HCI_ACL_POOL_ID);
  if (p == nullptr)
    return nullptr;
  p->offset = 8;
  p->len = len;
  p->layer_specific = 0;
  return p;
}

/* Writer t's packet i: a command 0xFC20 + t from threads 0-2, a segmented ACL packet from 3. */
void WriteWriterPacket(int t, int i) {
  BT_HDR *p = nullptr;
  while ((p = WriterPacket(t < 3 ? 3 + 200 : 4 + kWriterAclLen)) == nullptr)
    GKI_delay(1);
  UINT8 *d = (UINT8 *)(p + 1) + p->offset;
  if (t < 3) {
    /* Opcode 0xFC20 + t, 200 parameter bytes: the sequence number, then filler. */
    d[0] = (UINT8)(0x20 + t);
    d[1] = 0xFC;
    d[2] = 200;
    memset(d + 3, 0xA0 + t, 200);
    d[3] = (UINT8)i;
    d[4] = (UINT8)(i >> 8);
    zem_hcisu_send(p, BT_EVT_TO_LM_HCI_CMD);
    return;
  }
  /* As L2CAP heads a packet the transport cuts: the first piece's length. */
  UINT16 first = std::min<UINT16>(kWriterAclLen, btu_cb.hcit_acl_data_size);
  d[0] = 0x42;
  d[1] = 0x20;
  d[2] = (UINT8)first;
  d[3] = (UINT8)(first >> 8);
  for (UINT16 k = 0; k < kWriterAclLen; k++)
    d[4 + k] = (UINT8)(i + k);
  /* An L2CAP length that spans the whole packet. */
  d[4] = (UINT8)(kWriterAclLen - 4);
  d[5] = (UINT8)((kWriterAclLen - 4) >> 8);
  zem_hcisu_send(p, BT_EVT_TO_LM_HCI_ACL);
}

/* Three threads write commands while the stack task writes ACL packets, as L2CAP does: those
 * may wait in the line's send buffer, which the task empties when it next waits (after the
 * last one here). */
void WritersOnUp(BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
  for (int t = 0; t < 3; t++) {
    std::thread([t] {
      for (int i = 0; i < kWriterPackets; i++)
        WriteWriterPacket(t, i);
    }).detach();
  }
  for (int i = 0; i < kWriterPackets; i++)
    WriteWriterPacket(3, i);
}

[[maybe_unused]] const bool g_writers_child = [] {
  const char *cap = getenv(kWritersChildVar);
  if (cap != nullptr)
    RunStackChild(cap, WritersOnUp);
  return false;
}();

class HciExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zivo_hci_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    cap_ = dir_ + "/capture.log";
    ASSERT_TRUE(sim_.Start()) << "port 54321 busy: run in a private network namespace";
  }
  void TearDown() override {
    sim_.Stop();
    std::filesystem::remove_all(dir_);
  }
  std::string dir_, cap_;
  CtrlSim sim_;
};

/* Answers that a controller sends after its Command Status, so that decoders see a
 * plausible conversation. */
void PlayPeer(CtrlSim &sim) {
  sim.SetCommandHook([](CtrlSim &s, const HciPacket &p) {
    Bytes peer;
    PutBdAddr(peer, {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13});
    switch (p.opcode()) {
      case 0x0405: {
        s.SendCommandStatus(0x0405, 0);
        Bytes e{0x00, 0x42, 0x00};
        PutBytes(e, peer);
        PutBytes(e, {0x01, 0x00});
        s.SendEvent(0x03, e);
        return true;
      }
      case 0x0406:
        s.SendCommandStatus(0x0406, 0);
        s.SendEvent(0x05, {0x00, 0x42, 0x00, 0x16});
        return true;
      case 0x200D: {
        s.SendCommandStatus(0x200D, 0);
        Bytes e{0x00, 0x80, 0x00, 0x00, 0x00};
        PutBytes(e, peer);
        PutBytes(e, {0x28, 0x00, 0x00, 0x00, 0xF4, 0x01, 0x00});
        s.SendLeMeta(0x01, e);
        return true;
      }
      default:
        return false;
    }
  });
}

TEST_F(HciExchange, EveryPacketOfAFullExchangeDecodes) {
  PlayPeer(sim_);
  pid_t child = SpawnStackChild(kChildCaptureVar, cap_);
  ASSERT_GE(child, 0);
  ASSERT_TRUE(sim_.WaitConnected(20s));
  auto first = sim_.WaitAnyCommand(20s);
  ASSERT_TRUE(first);
  Bytes raw = sim_.RawReceived();
  ASSERT_GE(raw.size(), 4u);
  EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 4), (Bytes{0x01, 0x03, 0x0C, 0x00}));
  /* The last command built is the second Reset; peer traffic meanwhile. */
  ASSERT_TRUE(sim_.WaitCommandCount(0x0C03, 2, 60s)) << sim_.ReceivedCommands().size();
  ASSERT_TRUE(sim_.WaitAcl(5s));
  Bytes adv_report{0x01, 0x00, 0x00};
  PutBdAddr(adv_report, {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13});
  PutBytes(adv_report, {0x03, 0x02, 0x01, 0x06, 0xC4});
  sim_.SendLeMeta(0x02, adv_report);
  sim_.SendAcl(0x0042, 2, {0x08, 0x00, 0x01, 0x00, 0x09, 0x01, 0x04, 0x00, 'p', 'o', 'n', 'g'});
  int records = WaitCaptureSettled(cap_);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  size_t cmds = sim_.ReceivedCommands().size();
  EXPECT_GE(cmds, 80u);
  EXPECT_EQ(sim_.bad_type_bytes(), 0u);
  struct stat st;
  ASSERT_EQ(stat(cap_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ExpectDecodersHappy(cap_, records);
}

/* Packets written by several threads at once reach the line whole and, per thread, in order;
 * an ACL packet's pieces follow each other with nothing between them, and the stack task's
 * packets all leave once it waits. */
TEST_F(HciExchange, WritersOfSeveralThreadsNeverInterleave) {
  for (UINT16 op = 0xFC20; op < 0xFC23; op++)
    sim_.SetSilent(op);
  sim_.SetAutoCompletedPackets(false);
  pid_t child = SpawnStackChild(kWritersChildVar, cap_);
  ASSERT_GE(child, 0);
  ASSERT_TRUE(sim_.WaitConnected(20s));
  bool all = true;
  for (UINT16 op = 0xFC20; op < 0xFC23; op++)
    all = all && sim_.WaitCommandCount(op, kWriterPackets, 60s);
  /* The ACL packets: each leaves in three pieces (1021 data bytes, 1021, the rest). */
  size_t acl = 0;
  for (int i = 0; i < 6000 && acl < 3u * kWriterPackets; i++) {
    acl = 0;
    for (const HciPacket &p : sim_.Received())
      acl += p.type == kH4Acl;
    if (acl < 3u * kWriterPackets)
      std::this_thread::sleep_for(10ms);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(all);
  EXPECT_EQ(sim_.bad_type_bytes(), 0u);
  int next[3] = {0, 0, 0};
  int acl_done = 0;
  size_t acl_left = 0; /* bytes of the current ACL packet still to come */
  for (const HciPacket &p : sim_.Received()) {
    if (p.type == kH4Acl) {
      Bytes data = p.acl_data();
      if (acl_left == 0) {
        ASSERT_EQ(p.pb_flags(), 2) << "a continuation without its start";
        ASSERT_GE(data.size(), 4u);
        EXPECT_EQ(size_t(data[0] | data[1] << 8), size_t(kWriterAclLen) - 4);
        EXPECT_EQ(data[2], UINT8(acl_done + 2)) << "ACL packets out of order";
        acl_left = kWriterAclLen;
      } else {
        ASSERT_EQ(p.pb_flags(), 1) << "a start before the last packet ended";
      }
      ASSERT_LE(data.size(), acl_left);
      acl_left -= data.size();
      if (acl_left == 0)
        acl_done++;
      continue;
    }
    if (p.type != kH4Cmd || p.opcode() < 0xFC20 || p.opcode() > 0xFC22)
      continue;
    /* A packet made from two threads' bytes would not come out whole. */
    ASSERT_EQ(acl_left, 0u) << "a command between the pieces of an ACL packet";
    int t = p.opcode() - 0xFC20;
    Bytes prm = p.params();
    ASSERT_EQ(prm.size(), 200u);
    EXPECT_EQ(prm[0] | prm[1] << 8, next[t]) << "thread " << t;
    next[t]++;
    EXPECT_EQ(prm[199], 0xA0 + t);
  }
  EXPECT_EQ(acl_done, kWriterPackets);
  for (int t = 0; t < 3; t++)
    EXPECT_EQ(next[t], kWriterPackets);
}

/* The daemon itself: its first bytes on the line are a Reset, and its capture decodes. */
TEST_F(HciExchange, DaemonStartsWithResetAndCaptures) {
  DaemonChild daemon;
  ASSERT_TRUE(daemon.Start({"-d", "sock", "-u", dir_ + "/", "-b", cap_}, dir_));
  ASSERT_TRUE(sim_.WaitConnected(20s)) << daemon.output();
  auto first = sim_.WaitAnyCommand(20s);
  ASSERT_TRUE(first) << daemon.output();
  Bytes raw = sim_.RawReceived();
  EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 4), (Bytes{0x01, 0x03, 0x0C, 0x00}));
  sim_.SendEvent(0x13, {0x01, 0x42, 0x00, 0x01, 0x00});
  int records = WaitCaptureSettled(cap_);
  /* Reset, its answer, the injected event, then the rest of the bring-up. */
  EXPECT_GE(records, 3);
  daemon.Signal(SIGTERM);
  daemon.WaitExit();
  ExpectDecodersHappy(cap_, records);
}

/* The commands and events of a capture as tshark reads them: {1 or 4, opcode or code, length}. */
using Header = std::array<unsigned, 3>;
std::vector<Header> CaptureHeaders(const std::string &cap) {
  std::vector<Header> h;
  for (const TsharkRow &row :
       TsharkFields(cap, "bthci_cmd || bthci_evt",
                    {"hci_h4.type", "bthci_cmd.opcode", "bthci_cmd.param_length",
                     "bthci_evt.code", "bthci_evt.param_length"})) {
    auto first = [&](size_t f) {
      return row[f].empty() ? 0u : (unsigned)std::stoul(row[f][0], nullptr, 0);
    };
    if (first(0) == 1)
      h.push_back({1, first(1), first(2)});
    else
      h.push_back({4, first(3), first(4)});
  }
  return h;
}

/* The header lines of the daemon's trace, in the same form. Vendor events have their own
 * line, whose length leaves out the sub-code. */
std::vector<Header> TraceHeaders(const std::string &trace) {
  std::vector<Header> h;
  std::istringstream in(trace);
  std::string line;
  unsigned code, len, sub;
  while (std::getline(in, line)) {
    size_t at;
    if ((at = line.find("SENT Command to HCI.  Name: ")) != std::string::npos) {
      size_t hex = line.find("(Hex Code: ", at);
      if (hex != std::string::npos &&
          sscanf(line.c_str() + hex, "(Hex Code: 0x%x  Param Len: %u)", &code, &len) == 2)
        h.push_back({1, code, len});
    } else if ((at = line.find("RCVD Event from HCI.  Name: ")) != std::string::npos) {
      size_t hex = line.find("(Hex Code: ", at);
      if (hex != std::string::npos &&
          sscanf(line.c_str() + hex, "(Hex Code: 0x%x  Param Len: %u)", &code, &len) == 2)
        h.push_back({4, code, len});
    } else if ((at = line.find("Received VSE: SubCode:")) != std::string::npos) {
      size_t l = line.find("Length:", at);
      if (l != std::string::npos && sscanf(line.c_str() + at, "Received VSE: SubCode:0x%x", &sub) == 1 &&
          sscanf(line.c_str() + l, "Length:%u", &len) == 1)
        h.push_back({4, 0xFF, len + 1});
    }
  }
  return h;
}

std::vector<Header> OfType(const std::vector<Header> &h, unsigned type) {
  std::vector<Header> out;
  for (auto &x : h)
    if (x[0] == type)
      out.push_back(x);
  return out;
}

/* At its default trace levels the daemon prints every command and event of its bring-up with
 * the codes and lengths of its capture (each direction in order: the two directions are
 * printed by two threads), decodes the vendor configuration answer, and masks a link key the
 * capture keeps. */
TEST_F(HciExchange, DaemonTracesEveryPacketItCaptures) {
  sim_.SetReturnParams(0xFC79, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
  DaemonChild daemon;
  ASSERT_TRUE(daemon.Start({"-d", "sock", "-u", dir_ + "/", "-b", cap_}, dir_));
  ASSERT_TRUE(daemon.WaitFor("BTM_IsDeviceUp() is true!", 30s)) << daemon.output();
  const Bytes key = {0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98,
                     0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F, 0xA0};
  Bytes keys = {0x01, 0x13, 0x71, 0xDA, 0x7D, 0x1A, 0x00};
  PutBytes(keys, key);
  sim_.SendEvent(0x15, keys);
  ASSERT_TRUE(daemon.WaitFor("Link Key [1] : <16 bytes hidden>", 10s)) << daemon.output();
  WaitCaptureSettled(cap_);
  daemon.Signal(SIGTERM);
  daemon.WaitExit();
  const std::string &trace = daemon.output();

  std::vector<Header> cap = CaptureHeaders(cap_), printed = TraceHeaders(trace);
  ASSERT_GE(OfType(cap, 1).size(), 20u);
  EXPECT_EQ(OfType(printed, 1), OfType(cap, 1));
  EXPECT_EQ(OfType(printed, 4), OfType(cap, 4));
  size_t error = trace.find("ERROR - parameter length wrong");
  EXPECT_EQ(error, std::string::npos)
      << trace.substr(error > 3000 ? error - 3000 : 0, 3500);
  for (const char *line : {"ChipdID : 17 (0x11)", "TargetID : 34 (0x22)",
                           "Baseline : 17459 (0x4433)", "Build : 26197 (0x6655)"})
    EXPECT_NE(trace.find(line), std::string::npos) << line;

  /* The key: hidden in the trace, whole in the capture. */
  char hex[8];
  snprintf(hex, sizeof(hex), "%02x %02x", key[4], key[5]);
  EXPECT_EQ(trace.find(hex), std::string::npos);
  std::ifstream f(cap_, std::ios::binary);
  Bytes file((std::istreambuf_iterator<char>(f)), {});
  EXPECT_NE(std::search(file.begin(), file.end(), key.begin(), key.end()), file.end());
}

/* With the HCI level at 0 the capture is the same and nothing of it is printed. */
TEST_F(HciExchange, HciLevelZeroCapturesWithoutPrinting) {
  DaemonChild daemon;
  ASSERT_TRUE(daemon.Start({"-d", "sock", "-u", dir_ + "/", "-b", cap_, "-hci=0"}, dir_));
  ASSERT_TRUE(daemon.WaitFor("BTM_IsDeviceUp() is true!", 30s)) << daemon.output();
  sim_.SendEvent(0x13, {0x01, 0x42, 0x00, 0x01, 0x00});
  int records = WaitCaptureSettled(cap_);
  daemon.Signal(SIGTERM);
  daemon.WaitExit();
  EXPECT_GE(records, 20);
  EXPECT_GE(OfType(CaptureHeaders(cap_), 1).size(), 20u);
  for (const char *text : {"SENT Command to HCI", "RCVD Event from HCI", "Raw HCI Data",
                           "Received VSE"})
    EXPECT_EQ(daemon.output().find(text), std::string::npos) << text;
}

/* Short, truncated and random controller input reaches the daemon's receiver and dispatcher
 * (built with the sanitizers in the test build): the daemon must neither crash nor stop
 * reading, and ends only by the signal. */
TEST_F(HciExchange, MalformedControllerInputDoesNotHurtTheDaemon) {
  DaemonChild daemon;
  ASSERT_TRUE(daemon.Start({"-d", "sock", "-u", dir_ + "/", "-b", cap_}, dir_));
  ASSERT_TRUE(sim_.WaitConnected(20s)) << daemon.output();
  ASSERT_TRUE(sim_.WaitAnyCommand(20s)) << daemon.output();
  unsigned seed = 12345;
  auto rnd = [&seed] { return (uint8_t)((seed = seed * 1103515245u + 12345u) >> 16); };
  for (int code = 0; code < 256; code++) {
    for (size_t len : {0, 1, 2, 3, 4, 6, 9, 13, 22}) {
      Bytes p(len);
      for (auto &b : p)
        b = rnd();
      if (code == 0x3E && len > 0)
        p[0] = (uint8_t)(len % 16);
      sim_.SendEvent((uint8_t)code, p);
    }
  }
  /* Count fields that promise more than the event holds. */
  sim_.SendEvent(0x13, {0xFF, 0x42, 0x00, 0x01, 0x00});
  sim_.SendEvent(0x15, {0x0C, 1, 2, 3});
  sim_.SendEvent(0x02, {0x05, 1, 2, 3, 4, 5, 6, 7});
  sim_.SendLeMeta(0x02, {0x03, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 0xFF, 0xC0});
  /* ACL and SCO headers of every size, then a well-formed event. */
  sim_.SendRaw({0x02, 0x41, 0x20, 0x88, 0x13});
  sim_.SendRaw(Bytes(5000, 0xEE));
  sim_.SendAcl(0x0041, 1, {1, 2, 3});
  sim_.SendSco(0x0041, Bytes(255, 9));
  sim_.SendRaw({0x09, 0x07});
  sim_.SendRaw(Bytes(63, 0x33));
  sim_.SendEvent(0x13, {0x01, 0x42, 0x00, 0x01, 0x00});
  WaitCaptureSettled(cap_);
  EXPECT_TRUE(daemon.Running()) << daemon.output();
  EXPECT_TRUE(sim_.connected());
  daemon.Signal(SIGTERM);
  int status = daemon.WaitExit();
  ASSERT_TRUE(WIFSIGNALED(status)) << status << daemon.output();
  EXPECT_EQ(WTERMSIG(status), SIGTERM) << daemon.output();
}

TEST_F(HciExchange, UnwritableCaptureEndsTheDaemonWith255) {
  DaemonChild daemon;
  ASSERT_TRUE(
      daemon.Start({"-d", "sock", "-u", dir_ + "/", "-b", dir_ + "/no/such/dir/cap"}, dir_));
  int status = daemon.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << daemon.output();
  EXPECT_EQ(WEXITSTATUS(status), 255);
}

}  // namespace
