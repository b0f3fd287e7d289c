/* Channels on the real bytes: the stack (task service, serial driver, H4 transport, stack
 * task, L2CAP) runs in a child process against the controller simulator, with an echo
 * protocol registered on PSM 0x1003; the simulator's L2CAP peer opens and accepts channels,
 * and SDUs cross in both directions, split into ACL fragments. Uses the fixed port: run in a
 * private network namespace. */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gki/gki.h"
#include "l2cap_peer.h"
#include "stack_child.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_api.h"

using namespace zivo::test;
using namespace std::chrono_literals;

namespace {

const uint16_t kPsm = 0x1003;
/* The echo protocol again, on channels in enhanced retransmission mode. */
const uint16_t kErtmPsm = 0x1005;
const std::array<uint8_t, 6> kPeer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x01};

/* ---- the echo protocol, in the child's stack task ---- */

void EchoConnectInd(BD_ADDR a, UINT16 cid, UINT16 psm, UINT8 id) {
  L2CA_ConnectRsp(a, id, cid, 0, 0);
  tL2CAP_CFG_INFO cfg = {};
  cfg.mtu_present = TRUE;
  cfg.mtu = L2CAP_MTU_SIZE;
  L2CA_ConfigReq(cid, &cfg);
}
void EchoConnectCfm(UINT16 cid, UINT16 result) {
  if (result != 0)
    return;
  tL2CAP_CFG_INFO cfg = {};
  cfg.mtu_present = TRUE;
  cfg.mtu = L2CAP_MTU_SIZE;
  L2CA_ConfigReq(cid, &cfg);
}
void EchoConfigInd(UINT16 cid, tL2CAP_CFG_INFO *p) {
  tL2CAP_CFG_INFO rsp = {};
  L2CA_ConfigRsp(cid, &rsp);
}
void EchoConfigCfm(UINT16, tL2CAP_CFG_INFO *) {}
void EchoDisconnectInd(UINT16 cid, BOOLEAN ack) {
  if (ack)
    L2CA_DisconnectRsp(cid);
}
/* Every SDU goes back on the same channel with its octets reversed. */
void EchoDataInd(UINT16 cid, BT_HDR *p) {
  BT_HDR *q = (BT_HDR *)GKI_getpoolbuf(HCI_ACL_POOL_ID);
  if (q != nullptr) {
    q->offset = L2CAP_MIN_OFFSET;
    q->len = p->len;
    q->layer_specific = 0;
    UINT8 *s = (UINT8 *)(p + 1) + p->offset, *d = (UINT8 *)(q + 1) + q->offset;
    for (UINT16 i = 0; i < p->len; i++)
      d[i] = s[p->len - 1 - i];
    L2CA_DataWrite(cid, q);
  }
  GKI_freebuf(p);
}

tL2CAP_APPL_INFO g_echo = {EchoConnectInd, EchoConnectCfm,    nullptr, EchoConfigInd,
                           EchoConfigCfm,  EchoDisconnectInd, nullptr, nullptr,
                           EchoDataInd,    nullptr,           nullptr};

tL2CAP_ERTM_INFO g_ertm_info = {L2CAP_FCR_ERTM_MODE, L2CAP_FCR_CHAN_OPT_ERTM, GKI_POOL_ID_3,
                                GKI_POOL_ID_3,       GKI_POOL_ID_3,           GKI_POOL_ID_3};
void EchoErtmConnectInd(BD_ADDR a, UINT16 cid, UINT16 psm, UINT8 id) {
  L2CA_ErtmConnectRsp(a, id, cid, 0, 0, &g_ertm_info);
  tL2CAP_CFG_INFO cfg = {};
  cfg.mtu_present = TRUE;
  cfg.mtu = L2CAP_MTU_SIZE;
  cfg.fcr_present = TRUE;
  cfg.fcr = {L2CAP_FCR_ERTM_MODE, 10, 20, 2000, 12000, 0};
  L2CA_ConfigReq(cid, &cfg);
}
tL2CAP_APPL_INFO g_echo_ertm = {EchoErtmConnectInd, nullptr,           nullptr, EchoConfigInd,
                                EchoConfigCfm,      EchoDisconnectInd, nullptr, nullptr,
                                EchoDataInd,        nullptr,           nullptr};

void Register(BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
  /* The echo protocol's security requirements (none), registered before its PSM as a
   * protocol does. */
  BTM_SetSecurityLevel(TRUE, "Echo", 40, BTM_SEC_NONE, kPsm, 0, 0);
  BTM_SetSecurityLevel(FALSE, "Echo", 40, BTM_SEC_NONE, kPsm, 0, 0);
  L2CA_Register(kPsm, &g_echo);
  BTM_SetSecurityLevel(FALSE, "EchoErtm", 41, BTM_SEC_NONE, kErtmPsm, 0, 0);
  L2CA_Register(kErtmPsm, &g_echo_ertm);
  /* Connectable and discoverable, as the device-manager module makes the device on a
   * client's request; otherwise the security manager rejects the unknown peer's connection. */
  BTM_SetConnectability(BTM_CONNECTABLE, 18, 2048);
  BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 18, 2048);
}
void OpenToPeer(BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
  BD_ADDR a;
  for (int i = 0; i < 6; i++)
    a[i] = kPeer[i];
  L2CA_ConnectReq(kPsm, a);
}

/* The child's mode: "listen" registers the echo protocol only, "open" also opens a channel
 * to the peer a little later, from another thread as a client of the stack task would. A
 * capture path may follow the mode after a colon ("listen:/tmp/x.cap"). */
std::string g_mode;

void Up(BT_HDR *p_msg) {
  Register(p_msg);
  if (g_mode == "open") {
    btu_register_event_range(0x7800, OpenToPeer);
    std::thread([] {
      GKI_delay(100);
      BT_HDR *p = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR));
      p->event = 0x7800;
      GKI_send_msg(BTU_TASK, TASK_MBOX_0, p);
    }).detach();
  }
}

/* The child runs in a fresh image of this program (see the HCI exchange test for why). */
constexpr char kChildVar[] = "ZIVO_L2CAP_CHANNEL_CHILD";
[[maybe_unused]] const bool g_child = [] {
  const char *mode = getenv(kChildVar);
  if (mode != nullptr) {
    static std::string capture;
    g_mode = mode;
    size_t colon = g_mode.find(':');
    if (colon != std::string::npos) {
      capture = g_mode.substr(colon + 1);
      g_mode.resize(colon);
    }
    RunStackChild(capture.empty() ? nullptr : capture.c_str(), Up, /*timers=*/true);
  }
  return false;
}();

class L2capChannelE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.Start()) << "port 54321 busy: run in a private network namespace";
    peer_ = std::make_unique<L2capPeer>(sim_, kPeer);
  }
  void Run(const std::string &mode) {
    child_ = SpawnStackChild(kChildVar, mode);
    ASSERT_GE(child_, 0);
    ASSERT_TRUE(sim_.WaitConnected(20s));
    /* The registration ends by making the device connectable (Write Scan Enable): from then
     * on the peer can page it. */
    ASSERT_TRUE(sim_.WaitCommand(0x0C1A, 20s));
  }
  void TearDown() override {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    peer_.reset();
    sim_.Stop();
  }
  static Bytes Pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
      b[i] = uint8_t(i * 7 + 1);
    return b;
  }
  static Bytes Reversed(Bytes b) {
    std::reverse(b.begin(), b.end());
    return b;
  }
  CtrlSim sim_;
  std::unique_ptr<L2capPeer> peer_;
  pid_t child_ = -1;
};

// The peer opens a channel to the echo protocol and SDUs come back reversed: a short one, and
// 1691 octets both ways, which the peer sends in 300-octet fragments and the daemon in
// fragments of the controller's 1021-octet data size. Then the peer closes the channel.
TEST_F(L2capChannelE2e, PeerOpensChannelAndSdusCrossInFragments) {
  Run("listen");
  peer_->SetOurMtu(1691);
  ASSERT_TRUE(peer_->ConnectIncoming(10s));
  std::optional<uint16_t> cid = peer_->OpenOnceListening(kPsm);
  ASSERT_TRUE(cid);
  EXPECT_EQ(1691, peer_->channel(*cid)->their_mtu);

  ASSERT_TRUE(peer_->SendSdu(*cid, {1, 2, 3}));
  EXPECT_EQ((Bytes{3, 2, 1}), peer_->WaitSdu(*cid));

  peer_->SetFragmentSize(300);
  Bytes big = Pattern(1691);
  ASSERT_TRUE(peer_->SendSdu(*cid, big));
  auto back = peer_->WaitSdu(*cid);
  ASSERT_TRUE(back);
  EXPECT_EQ(Reversed(big), *back);
  /* The answer came in two ACL fragments: 1021 octets, then the rest. */
  size_t frags = 0;
  for (auto &p : sim_.Received())
    if (p.type == kH4Acl && p.bytes.size() > 4 && p.pb_flags() == 1)
      frags++;
  EXPECT_EQ(1u, frags);

  EXPECT_TRUE(peer_->Close(*cid));
}

// The daemon opens a channel to the peer's listening PSM over a link it creates itself.
TEST_F(L2capChannelE2e, DaemonOpensChannelToListeningPeer) {
  peer_->Listen(kPsm);
  Run("open");
  auto cid = peer_->WaitIncoming(kPsm, 20s);
  ASSERT_TRUE(cid);
  ASSERT_TRUE(peer_->SendSdu(*cid, {9, 8, 7, 6}));
  EXPECT_EQ((Bytes{6, 7, 8, 9}), peer_->WaitSdu(*cid));
}

// The peer opens an enhanced-retransmission channel with an MPS of 100 and sends a 300-octet
// SDU: the echo comes back in I-frames whose information fields, the start frame's SDU length
// included, hold at most 100 octets; tshark reads the capture with nothing malformed.
TEST_F(L2capChannelE2e, ErtmSegmentsFitThePeersMps) {
  char dir[] = "/tmp/zivo_l2cap_ertm_XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string capture = std::string(dir) + "/ertm.cap";
  L2capPeer::Mode ertm;
  ertm.mode = 3;
  ertm.mps = 100;
  peer_->SetMode(kErtmPsm, ertm);
  Run("listen:" + capture);
  ASSERT_TRUE(peer_->ConnectIncoming(10s));
  std::optional<uint16_t> cid = peer_->OpenOnceListening(kErtmPsm);
  ASSERT_TRUE(cid);
  Bytes sdu = Pattern(300);
  ASSERT_TRUE(peer_->SendSdu(*cid, sdu));
  auto back = peer_->WaitSdu(*cid, 10s);
  ASSERT_TRUE(back);
  EXPECT_EQ(Reversed(sdu), *back);

  /* The daemon's I-frames on the channel: control field, information, FCS. */
  std::vector<size_t> info_sizes;
  for (auto &pdu : peer_->Pdus()) {
    if (pdu.cid != *cid || pdu.payload.size() < 4 || (pdu.payload[0] & 0x01) != 0)
      continue;
    info_sizes.push_back(pdu.payload.size() - 4);
    uint8_t sar = pdu.payload[1] >> 6;
    if (sar == 1) { /* start: the SDU length leads */
      EXPECT_EQ(300, pdu.payload[2] | pdu.payload[3] << 8);
    }
  }
  for (size_t n : info_sizes)
    EXPECT_LE(n, 100u);
  EXPECT_GE(info_sizes.size(), 4u);
  EXPECT_TRUE(peer_->Close(*cid));

  kill(child_, SIGKILL);
  waitpid(child_, nullptr, 0);
  child_ = -1;
  if (Shell("which tshark btmon | wc -l").find('2') == std::string::npos)
    GTEST_SKIP() << "tshark or btmon missing";
  /* tshark 4.0 takes a start segment's whole SDU from that one frame and calls every start of
   * a segmented SDU malformed: those frames are left to btmon; tshark still reads their
   * lengths. */
  EXPECT_EQ(TsharkMalformedLines(capture, "!(btl2cap.control_sar == 1)"), "");
  std::string bm = Shell("btmon -r '" + capture + "' 2>&1");
  EXPECT_EQ(bm.find("alformed"), std::string::npos) << bm;
  EXPECT_EQ(bm.find("invalid"), std::string::npos) << bm;
  /* The daemon's I-frames as tshark reads them: the basic header's length, less the control
   * field and the FCS, within the MPS; one start frame announcing 300 octets. */
  auto rows = TsharkFields(capture, "hci_h4.direction == 0 && btl2cap.control_sar",
                           {"btl2cap.length", "btl2cap.control_sar", "btl2cap.sdulength"});
  ASSERT_GE(rows.size(), 4u);
  size_t starts = 0;
  for (auto &r : rows) {
    ASSERT_EQ(r.size(), 3u);
    ASSERT_FALSE(r[0].empty());
    EXPECT_LE(std::stoul(r[0][0]) - 4, 100u);
    if (!r[1].empty() && std::stoul(r[1][0], nullptr, 0) == 1) {
      starts++;
      ASSERT_FALSE(r[2].empty());
      EXPECT_EQ(r[2][0], "300");
    }
  }
  EXPECT_EQ(starts, 1u);
  if (!HasFailure())
    Shell(std::string("rm -rf ") + dir);
}

}  // namespace
