/* H4 receive and send, the transport task's mailbox, and the btsnoop capture, on the bytes. */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <iterator>
#include <vector>

#include "fake_gki.h"
#include "hcis/hcisu.h"
#include "include/hcidefs.h"
#include "server/sys/btsnoop_disp.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_int.h"
#include "udrv/userial.h"

using Bytes = std::vector<UINT8>;

/* ---- Fakes of the neighbours. ---- */
tBTU_CB btu_cb;
static std::deque<Bytes> g_chunks;  // serial chunks still to be read
static std::vector<Bytes> g_writes;
static std::vector<bool> g_write_held;  // per write: a piece held back for the rest
static tUSERIAL_CBACK *g_ser_cb;
// 0 unknown link (return buffer), 1 refuse (free, NULL), 2 known link (keep it as the link's
// packet in reception and return it)
static int g_chk_start_mode;
static bool g_chk_end = true;
static std::vector<BT_HDR *> g_l2cap_held;
static int g_uipc_sent;
static std::vector<UINT8> g_ioctl_baud;
static BT_HDR *g_last_start;

void USERIAL_Open(tUSERIAL_PORT, tUSERIAL_OPEN_CFG *, tUSERIAL_CBACK *cb) {
  g_ser_cb = cb;
}
// The line is handed over in chunks, as by the reader thread.
void USERIAL_SetTaskReads(BOOLEAN) {}
int USERIAL_TaskReadFd(void) {
  return -1;
}
UINT16 USERIAL_Read(tUSERIAL_PORT, UINT8 *p, UINT16 len) {
  if (g_chunks.empty())
    return 0;
  Bytes &c = g_chunks.front();
  UINT16 n = (UINT16)std::min<size_t>(len, c.size());
  memcpy(p, c.data(), n);
  c.erase(c.begin(), c.begin() + n);
  if (c.empty())
    g_chunks.pop_front();
  return n;
}
UINT16 USERIAL_Write(tUSERIAL_PORT, UINT8 *p, UINT16 len) {
  g_writes.emplace_back(p, p + len);
  g_write_held.push_back(false);
  return len;
}
// A piece held back until the rest of its packet is written.
UINT16 USERIAL_WritePart(tUSERIAL_PORT, UINT8 *p, UINT16 len) {
  g_writes.emplace_back(p, p + len);
  g_write_held.push_back(true);
  return len;
}
// A packet left in the line's send buffer until a flush or the next write.
UINT16 USERIAL_WriteHeld(tUSERIAL_PORT, UINT8 *p, UINT16 len) {
  g_writes.emplace_back(p, p + len);
  g_write_held.push_back(true);
  return len;
}
void USERIAL_Flush(tUSERIAL_PORT) {}
void USERIAL_Ioctl(tUSERIAL_PORT, tUSERIAL_OP op, tUSERIAL_IOCTL_DATA *d) {
  if (op == USERIAL_OP_BAUD_WR)
    g_ioctl_baud.push_back(d->baud);
}
UINT32 USERIAL_GetLineSpeed(UINT8 baud) {
  return baud == 7 ? 115200 : baud == 15 ? 3000000 : 0;
}
BT_HDR *l2cap_link_chk_pkt_start(BT_HDR *p) {
  if (g_chk_start_mode == 1) {
    GKI_freebuf(p);
    return NULL;
  }
  if (g_chk_start_mode == 2)
    g_l2cap_held.push_back(p);
  g_last_start = p;
  return p;
}
BOOLEAN l2cap_link_chk_pkt_end(void) {
  return g_chk_end;
}
void l2cap_link_drop_pkt(UINT16) {}
BOOLEAN BTU_IsHciOverIpc(void) {
  return btu_cb.hci_over_ipc;
}
void btm_uipc_send_buf(BT_HDR *p) {
  g_uipc_sent++;
  GKI_freebuf(p);
}
void process_quick_timer_evt(TIMER_LIST_Q *) {}
void btu_set_wait(tBTU_WAIT *) {}
// The HCI hooks are the real ones.
UINT8 hci_trace_level = BT_TRACE_LEVEL_DEBUG;
UINT8 l2c_trace_level = BT_TRACE_LEVEL_DEBUG;
// Diagnostic packets are not decoded here.
void DispLMDiagEvent(BT_HDR *) {}
static Bytes g_vsc;
static tBTM_VSC_CMPL_CB *g_vsc_cb;
tBTM_STATUS BTM_VendorSpecificCommand(UINT16 opcode, UINT8 len, UINT8 *p, tBTM_VSC_CMPL_CB *cb) {
  g_vsc = {(UINT8)opcode, (UINT8)(opcode >> 8), len};
  g_vsc.insert(g_vsc.end(), p, p + len);
  g_vsc_cb = cb;
  return BTM_CMD_STARTED;
}
static tHCIS_H4_CFG g_cfg = {0, 7, FALSE, 7, 0x0209, 1};
const tHCISU_IF *p_hcisu_if = &hcisu_h4;
void *p_hcisu_cfg = &g_cfg;

namespace {

class H4Test : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    memset(&btu_cb, 0, sizeof(btu_cb));
    btu_cb.trace_level = 6;
    btu_cb.hcit_acl_pkt_size = 676;
    btu_cb.hcit_ble_acl_pkt_size = 31;
    g_chunks.clear();
    g_writes.clear();
    g_write_held.clear();
    g_chk_start_mode = 0;
    g_chk_end = true;
    g_uipc_sent = 0;
    zivo::fake::SetCurrentTask(HCISU_TASK);
    memset(&hcisu_h4_cb, 0, sizeof(hcisu_h4_cb));
    hcisu_h4_init(BTU_TASK, HCISU_TASK, HCISU_EVT);
    hcisu_h4_open(&g_cfg);
  }
  void TearDown() override {
    for (BT_HDR *p : g_l2cap_held)
      GKI_freebuf(p);
    g_l2cap_held.clear();
    for (BT_HDR *p; (p = zivo::fake::ReadMbox(BTU_TASK, 0)) != nullptr;)
      GKI_freebuf(p);
    for (BT_HDR *p; (p = zivo::fake::ReadMbox(HCISU_TASK, 2)) != nullptr;)
      GKI_freebuf(p);
    if (hcisu_h4_cb.p_rcv_msg)
      GKI_freebuf(hcisu_h4_cb.p_rcv_msg);
    EXPECT_EQ(zivo::fake::Outstanding(), 0) << "buffers leaked";
    if (hci_btsnoop_fd >= 0)
      close(hci_btsnoop_fd);
    hci_btsnoop_fd = -1;
  }
  /* Feeds the chunks and runs the receiver as the task does on each ready event. */
  void Feed(const std::vector<Bytes> &chunks) {
    for (auto &c : chunks) {
      g_chunks.push_back(c);
      hcisu_h4_handle_event(HCISU_EVT);
    }
  }
  /* Everything posted to the stack task's mailbox 0, as {event, payload}. */
  std::vector<std::pair<UINT16, Bytes>> Posted() {
    std::vector<std::pair<UINT16, Bytes>> out;
    for (BT_HDR *p; (p = zivo::fake::ReadMbox(BTU_TASK, 0)) != nullptr;) {
      UINT8 *d = (UINT8 *)(p + 1) + p->offset;
      out.push_back({p->event, Bytes(d, d + p->len)});
      GKI_freebuf(p);
    }
    return out;
  }
  static BT_HDR *MakeBuf(UINT16 event, const Bytes &payload, UINT16 offset = 8) {
    BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + offset + payload.size()));
    p->event = event;
    p->len = (UINT16)payload.size();
    p->offset = offset;
    p->layer_specific = 0;
    memcpy((UINT8 *)(p + 1) + offset, payload.data(), payload.size());
    return p;
  }
};

const Bytes kResetComplete = {0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00};

TEST_F(H4Test, EventArrivesAsOneBufferForTheStackTask) {
  Feed({kResetComplete});
  auto posted = Posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].first, 0x1000);
  EXPECT_EQ(posted[0].second, (Bytes{0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}));
  EXPECT_TRUE(zivo::fake::TakeEvents(BTU_TASK) & TASK_MBOX_0_EVT_MASK);
}

/* Three packets of the three kinds, cut at every point and fed in every chunk size. */
TEST_F(H4Test, EverySplitReassembles) {
  Bytes stream = kResetComplete;
  Bytes acl = {0x02, 0x41, 0x20, 0x05, 0x00, 1, 2, 3, 4, 5};
  Bytes sco = {0x03, 0x42, 0x00, 0x03, 7, 8, 9};
  stream.insert(stream.end(), acl.begin(), acl.end());
  stream.insert(stream.end(), sco.begin(), sco.end());
  auto check = [&](const std::string &what) {
    auto posted = Posted();
    ASSERT_EQ(posted.size(), 3u) << what;
    EXPECT_EQ(posted[0].first, 0x1000) << what;
    EXPECT_EQ(posted[1].first, 0x1100) << what;
    EXPECT_EQ(posted[1].second, Bytes(acl.begin() + 1, acl.end())) << what;
    EXPECT_EQ(posted[2].first, 0x1200) << what;
    EXPECT_EQ(posted[2].second, Bytes(sco.begin() + 1, sco.end())) << what;
  };
  for (size_t cut = 1; cut < stream.size(); cut++) {
    Feed({Bytes(stream.begin(), stream.begin() + cut), Bytes(stream.begin() + cut, stream.end())});
    check("cut at " + std::to_string(cut));
  }
  for (size_t size = 1; size <= stream.size(); size++) {
    std::vector<Bytes> chunks;
    for (size_t i = 0; i < stream.size(); i += size)
      chunks.emplace_back(stream.begin() + i, stream.begin() + std::min(stream.size(), i + size));
    Feed(chunks);
    check("chunks of " + std::to_string(size));
  }
}

TEST_F(H4Test, UnknownTypeBytesAreDroppedOneByOne) {
  Bytes s = {0x09, 0x01};
  s.insert(s.end(), kResetComplete.begin(), kResetComplete.end());
  Feed({s});
  EXPECT_TRUE(zivo::fake::HasTrace("[hcis] Unknown HCI message type drop this byte 0x9"));
  EXPECT_TRUE(zivo::fake::HasTrace("[hcis] Unknown HCI message type drop this byte 0x1"));
  auto posted = Posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].first, 0x1000);
}

TEST_F(H4Test, OversizedAclIsSkippedAndTheStreamStaysInStep) {
  Bytes s = {0x02, 0x01, 0x20, 0x88, 0x13};  // 5000 data bytes announced
  s.insert(s.end(), 5000, 0xEE);
  s.insert(s.end(), kResetComplete.begin(), kResetComplete.end());
  Feed({Bytes(s.begin(), s.begin() + 3000), Bytes(s.begin() + 3000, s.end())});
  EXPECT_TRUE(zivo::fake::HasTrace("HCIS: Invalid length for incoming HCI message."));
  auto posted = Posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].first, 0x1000);
}

TEST_F(H4Test, OversizedAclOfAKnownLinkLeavesL2capBuffersAlone) {
  g_chk_start_mode = 2;
  Bytes s = {0x02, 0x01, 0x20, 0x88, 0x13};  // 5000 data bytes announced
  s.insert(s.end(), 5000, 0xEE);
  s.insert(s.end(), kResetComplete.begin(), kResetComplete.end());
  Feed({s});
  EXPECT_TRUE(zivo::fake::HasTrace("HCIS: Invalid length for incoming HCI message."));
  EXPECT_EQ(Posted().size(), 1u);
  /* Every buffer that L2CAP holds is still allocated. */
  EXPECT_EQ(zivo::fake::Outstanding(), (int)g_l2cap_held.size());
  if (zivo::fake::Outstanding() != (int)g_l2cap_held.size())
    g_l2cap_held.clear();  // already freed: do not free again
}

// A packet that finds no buffer is not dropped: the receiver stops reading the line (the rest
// of the chunk stays unread), asks to be called again after a tick, and takes the packet up
// whole once a buffer is free; the same for every type that needs a buffer.
TEST_F(H4Test, NoBufferHoldsTheLineUntilOneIsFree) {
  const Bytes acl = {0x02, 0x01, 0x20, 0x03, 0x00, 0xA1, 0xA2, 0xA3};
  const Bytes evt = {0x04, 0x13, 0x05, 1, 2, 3, 4, 5};
  for (UINT8 pool : {HCI_CMD_POOL_ID, HCI_ACL_POOL_ID}) {
    SCOPED_TRACE(pool);
    const Bytes &first = pool == HCI_ACL_POOL_ID ? acl : evt;
    zivo::fake::SetPoolLimit(pool, 0);
    Bytes chunk = first;
    chunk.insert(chunk.end(), kResetComplete.begin(), kResetComplete.end());
    g_chunks.push_back(chunk);
    EXPECT_EQ(hcisu_h4_handle_event(HCISU_EVT), 1u);
    EXPECT_TRUE(Posted().empty());
    ASSERT_EQ(g_chunks.size(), 1u);
    EXPECT_EQ(g_chunks.front().size(), chunk.size() - 1);
    EXPECT_EQ(hcisu_h4_handle_event(0), 1u);  // still none: the line keeps waiting
    EXPECT_EQ(g_chunks.front().size(), chunk.size() - 1);
    zivo::fake::SetPoolLimit(pool, -1);
    EXPECT_EQ(hcisu_h4_handle_event(0), 0u);
    auto posted = Posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].second, Bytes(first.begin() + 1, first.end()));
    EXPECT_EQ(posted[1].second, Bytes(kResetComplete.begin() + 1, kResetComplete.end()));
    EXPECT_TRUE(g_chunks.empty());
  }
}

TEST_F(H4Test, DiagnosticsAreConsumedNotPosted) {
  Bytes s = {0x07};
  s.insert(s.end(), 63, 0x11);
  s.insert(s.end(), kResetComplete.begin(), kResetComplete.end());
  Feed({s});
  EXPECT_EQ(Posted().size(), 1u);
}

TEST_F(H4Test, L2capDecidesAboutAclFragments) {
  g_chk_end = false;  // a first fragment of a longer L2CAP packet: L2CAP keeps it
  Feed({{0x02, 0x41, 0x20, 0x02, 0x00, 0xAA, 0xBB}});
  EXPECT_TRUE(Posted().empty());
  EXPECT_EQ(hcisu_h4_cb.p_rcv_msg, nullptr);
  g_l2cap_held.push_back(g_last_start);
  g_chk_end = true;
  g_chk_start_mode = 1;  // refused: data skipped
  Feed({{0x02, 0x41, 0x10, 0x02, 0x00, 0xAA, 0xBB, 0x02, 0x41, 0x10, 0x00, 0x00}});
  EXPECT_TRUE(Posted().empty());
  g_chk_start_mode = 0;
  Feed({kResetComplete});
  EXPECT_EQ(Posted().size(), 1u);
}

/* ---- Sending. ---- */

Bytes AclPacket(UINT16 handle, size_t data_len) {
  Bytes b = {(UINT8)handle, (UINT8)(0x20 | (handle >> 8)), (UINT8)data_len, (UINT8)(data_len >> 8)};
  for (size_t i = 0; i < data_len; i++)
    b.push_back((UINT8)i);
  return b;
}

TEST_F(H4Test, AclIsSegmentedToThePacketSize) {
  btu_cb.hcit_acl_pkt_size = 339;
  hcisu_h4_send(MakeBuf(0x2100, AclPacket(0x041, 996)));
  ASSERT_EQ(g_writes.size(), 3u);
  EXPECT_EQ(g_writes[0].size(), 340u);
  EXPECT_EQ(g_writes[1].size(), 340u);
  EXPECT_EQ(g_writes[2].size(), 331u);
  EXPECT_EQ(Bytes(g_writes[0].begin(), g_writes[0].begin() + 5),
            (Bytes{0x02, 0x41, 0x20, 0xE4, 0x03}));
  /* Continuation headers: same handle, boundary flags 01, lengths 335 and 326. */
  EXPECT_EQ(Bytes(g_writes[1].begin(), g_writes[1].begin() + 5),
            (Bytes{0x02, 0x41, 0x10, 0x4F, 0x01}));
  EXPECT_EQ(Bytes(g_writes[2].begin(), g_writes[2].begin() + 5),
            (Bytes{0x02, 0x41, 0x10, 0x46, 0x01}));
  /* The data continue where the previous piece stopped. */
  EXPECT_EQ(g_writes[1][5], (UINT8)335);
  EXPECT_EQ(g_writes[2][5], (UINT8)(670 & 0xFF));
  /* The pieces leave together: only the last one ends the write. */
  EXPECT_EQ(g_write_held, (std::vector<bool>{true, true, false}));
}

TEST_F(H4Test, AclFitsInOneWrite) {
  hcisu_h4_send(MakeBuf(0x2100, AclPacket(0x041, 996)));
  btu_cb.hcit_acl_pkt_size = 1021;
  hcisu_h4_send(MakeBuf(0x2100, AclPacket(0x041, 996)));
  ASSERT_EQ(g_writes.size(), 3u);  // 676: two pieces; 1021: one
  EXPECT_EQ(g_writes[2].size(), 1001u);
}

TEST_F(H4Test, SegmentAllowanceSendsTheRestBack) {
  btu_cb.hcit_acl_pkt_size = 339;
  BT_HDR *p = MakeBuf(0x2100, AclPacket(0x041, 996), 0);  // type byte falls in the header
  p->layer_specific = 1;
  hcisu_h4_send(p);
  ASSERT_EQ(g_writes.size(), 1u);
  EXPECT_EQ(g_writes[0].size(), 340u);
  /* The rest waits for L2CAP: the piece written last is not held back for it. */
  EXPECT_EQ(g_write_held, (std::vector<bool>{false}));
  BT_HDR *back = zivo::fake::ReadMbox(BTU_TASK, 0);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->event, 0x1900);
  EXPECT_EQ(back->len, 665);
  UINT8 *d = (UINT8 *)(back + 1) + back->offset;
  EXPECT_EQ(Bytes(d, d + 4), (Bytes{0x41, 0x10, 0x4F, 0x01}));
  GKI_freebuf(back);
}

TEST_F(H4Test, CommandAndLeAclLeaveWithTheirTypeByte) {
  hcisu_h4_send(MakeBuf(0x2000, {0x03, 0x0C, 0x00}, 0));
  btu_cb.hcit_ble_acl_pkt_size = 31;
  hcisu_h4_send(MakeBuf(0x2101, AclPacket(0x080, 40)));
  ASSERT_EQ(g_writes.size(), 3u);
  EXPECT_EQ(g_writes[0], (Bytes{0x01, 0x03, 0x0C, 0x00}));
  EXPECT_EQ(g_writes[1].size(), 32u);
  EXPECT_EQ(g_writes[2].size(), 18u);
}

TEST_F(H4Test, TaskWritesMailboxTwoAndDropsOtherControllers) {
  zem_hcisu_send(MakeBuf(0x2000, {0x03, 0x0C, 0x00}), 0x2000);
  zem_hcisu_send(MakeBuf(0x2000, {0x03, 0x0C, 0x00}), 0x2002);
  EXPECT_TRUE(zivo::fake::HasTrace("HCIS: AMP not included. Discarding AMP message."));
  EXPECT_EQ(zivo::fake::MboxCount(HCISU_TASK, 2), 1u);
  /* A buffer that is neither data nor a command is freed unwritten. */
  GKI_send_msg(HCISU_TASK, 2, MakeBuf(0x7700, {1}));
  zivo::fake::PushWait(TASK_MBOX_2_EVT_MASK);
  zivo::fake::SetWaitEndsTask(true);
  EXPECT_THROW(zem_hcisu_task(0), zivo::fake::TaskEnd);
  ASSERT_EQ(g_writes.size(), 1u);
  EXPECT_EQ(g_writes[0], (Bytes{0x01, 0x03, 0x0C, 0x00}));
  EXPECT_TRUE(zivo::fake::TakeEvents(BTU_TASK) & TASK_MBOX_0_EVT_MASK);  // start-up wake-up
}

static int CountTraces(const std::string &s) {
  int n = 0;
  for (auto &t : zivo::fake::Traces())
    n += t.find(s) != std::string::npos;
  return n;
}

/* Each packet meets the trace hooks once: here on the transport's road; on the lite-stack
 * roads, where the hand-off shows it (not here as well). */
TEST_F(H4Test, HciOverIpcBypassesTheTransport) {
  zem_hcisu_send(MakeBuf(0x2000, {0x03, 0x0C, 0x00}), 0x2000);
  EXPECT_EQ(CountTraces("SENT Command to HCI.  Name: HCI_Reset"), 1);
  zivo::fake::ClearTraces();
  btu_cb.hci_over_ipc = TRUE;
  zem_hcisu_send(MakeBuf(0x2000, {0x03, 0x0C, 0x00}), 0x2000);
  EXPECT_EQ(g_uipc_sent, 1);
  EXPECT_EQ(zivo::fake::MboxCount(HCISU_TASK, 2), 1u);
  EXPECT_EQ(CountTraces("SENT Command to HCI"), 0);
}

/* ---- Line speed. ---- */

TEST_F(H4Test, LineSpeedChangeSwitchesTheHostAfterTheController) {
  static std::vector<int> results;
  results.clear();
  auto done = [](UINT8 status) { results.push_back(status); };
  EXPECT_FALSE(HCIUTIL_UpdateBaudRate(30, 0, done));  // unknown code
  ASSERT_TRUE(HCIUTIL_UpdateBaudRate(15, 0, done));
  EXPECT_EQ(g_vsc, (Bytes{0x18, 0xFC, 6, 0, 0, 0xC0, 0xC6, 0x2D, 0x00}));
  UINT8 fail = 0x0C, ok = 0;
  tBTM_VSC_CMPL c = {0xFC18, 1, &fail};
  g_vsc_cb(&c);
  EXPECT_TRUE(g_ioctl_baud.empty());
  c.p_param_buf = &ok;
  g_vsc_cb(&c);
  EXPECT_EQ(g_ioctl_baud, (std::vector<UINT8>{15}));
  EXPECT_EQ(results, (std::vector<int>{1, 0}));
}

/* ---- btsnoop. ---- */

class BtsnoopTest : public H4Test {
 protected:
  void SetUp() override {
    H4Test::SetUp();
    char tmpl[] = "/tmp/zivo_btsnoop_XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/capture.log";
  }
  void TearDown() override {
    H4Test::TearDown();
    unlink(path_.c_str());
    unlink((dir_ + "/link").c_str());
    rmdir(dir_.c_str());
  }
  Bytes ReadFile() {
    std::ifstream f(path_, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }
  std::string dir_, path_;
};

TEST_F(BtsnoopTest, HeaderAndRecords) {
  DispBtSnoopInit(path_.c_str());
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  zem_hcisu_send(MakeBuf(0x2000, {0x03, 0x0C, 0x00}), 0x2000);
  Bytes acl = AclPacket(0x041, 27);
  Bytes in = {0x02};
  in.insert(in.end(), acl.begin(), acl.end());
  Feed({in});
  Posted();
  Bytes f = ReadFile();
  ASSERT_EQ(f.size(), 16u + 24 + 4 + 24 + 32);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 16),
            (Bytes{0x62, 0x74, 0x73, 0x6E, 0x6F, 0x6F, 0x70, 0x00, 0, 0, 0, 1, 0, 0, 0x03, 0xEA}));
  Bytes r1(f.begin() + 16, f.begin() + 16 + 28);
  EXPECT_EQ(Bytes(r1.begin(), r1.begin() + 16),
            (Bytes{0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(r1.begin() + 24, r1.end()), (Bytes{0x01, 0x03, 0x0C, 0x00}));
  /* The time stamp lies after year 2000 in the btsnoop epoch. */
  uint64_t ts = 0;
  for (int i = 16; i < 24; i++)
    ts = ts << 8 | r1[i];
  EXPECT_GT(ts, 0x00DCDDB30F2F8000ULL);
  Bytes r2(f.begin() + 44, f.end());
  EXPECT_EQ(Bytes(r2.begin(), r2.begin() + 12), (Bytes{0, 0, 0, 32, 0, 0, 0, 32, 0, 0, 0, 1}));
  EXPECT_EQ(r2[24], 0x02);
  EXPECT_EQ(Bytes(r2.begin() + 25, r2.end()), acl);
}

/* An ACL packet the transport cuts to the controller's packet size: the capture holds every
 * piece as it was written, the continuations with their own headers. */
TEST_F(BtsnoopTest, SegmentedAclIsCapturedPieceByPiece) {
  DispBtSnoopInit(path_.c_str());
  btu_cb.hcit_acl_pkt_size = 339;
  Bytes acl = AclPacket(0x041, 996);
  acl[2] = (UINT8)335; /* as L2CAP heads it: one controller packet's worth */
  acl[3] = (UINT8)(335 >> 8);
  zem_hcisu_send(MakeBuf(0x2100, acl), 0x2100);
  BT_HDR *p = zivo::fake::ReadMbox(HCISU_TASK, 2);
  ASSERT_NE(p, nullptr);
  hcisu_h4_send(p);
  ASSERT_EQ(g_writes.size(), 3u);
  Bytes f = ReadFile();
  std::vector<Bytes> records;
  for (size_t at = 16; at + 24 <= f.size();) {
    size_t len = (size_t)f[at] << 24 | f[at + 1] << 16 | f[at + 2] << 8 | f[at + 3];
    ASSERT_LE(at + 24 + len, f.size());
    records.emplace_back(f.begin() + (long)at + 24, f.begin() + (long)(at + 24 + len));
    at += 24 + len;
  }
  EXPECT_EQ(records, g_writes);
}

/* A record the file has no room for is not left in part: the file can grow by 30 bytes, a
 * 48-byte record is cut by the limit, then there is room again and a Reset follows. The file
 * holds whole records only, and the last is the Reset. */
TEST_F(BtsnoopTest, ARecordCutByAFullFileIsNotKeptInPart) {
  DispBtSnoopInit(path_.c_str());
  struct rlimit was, small;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
  struct sigaction ign = {}, old_sa;
  ign.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ign, &old_sa), 0);
  small = was;
  small.rlim_cur = 16 + 30;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  UINT8 cmd[23] = {0x01, 0x20, 20}; /* 24 header bytes, the type byte and 23: 48 bytes */
  DispBtSnoopCmd(cmd);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &was), 0);
  ASSERT_EQ(sigaction(SIGXFSZ, &old_sa, nullptr), 0);
  UINT8 reset[3] = {0x03, 0x0C, 0x00};
  DispBtSnoopCmd(reset);

  Bytes f = ReadFile();
  std::vector<Bytes> records;
  size_t at = 16;
  while (at + 24 <= f.size()) {
    size_t len = (size_t)f[at] << 24 | f[at + 1] << 16 | f[at + 2] << 8 | f[at + 3];
    ASSERT_LE(at + 24 + len, f.size());
    records.emplace_back(f.begin() + (long)at + 24, f.begin() + (long)(at + 24 + len));
    at += 24 + len;
  }
  EXPECT_EQ(at, f.size());
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back(), (Bytes{0x01, 0x03, 0x0C, 0x00}));
}

TEST_F(BtsnoopTest, NoCaptureWithoutAName) {
  DispBtSnoopInit(nullptr);
  EXPECT_EQ(hci_btsnoop_fd, -1);
  zem_hcisu_send(MakeBuf(0x2000, {0x03, 0x0C, 0x00}), 0x2000);
}

TEST_F(BtsnoopTest, UnwritablePathOrSymlinkStopsTheProcess) {
  EXPECT_EXIT(DispBtSnoopInit((dir_ + "/missing/capture.log").c_str()),
              ::testing::ExitedWithCode(255), "open");
  ASSERT_EQ(symlink(path_.c_str(), (dir_ + "/link").c_str()), 0);
  EXPECT_EXIT(DispBtSnoopInit((dir_ + "/link").c_str()), ::testing::ExitedWithCode(255), "open");
}

}  // namespace
