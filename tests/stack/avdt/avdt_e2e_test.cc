/* AVDTP on the real bytes: the stack (task service, serial driver, H4 transport, stack task,
 * L2CAP, AVDTP) runs in a child process against the controller simulator with a sink end
 * point registered; the simulator's L2CAP peer plays an audio source through Discover, Get
 * Capabilities, Set Configuration, Open, the media channel, Start, media, Suspend and Close.
 * The sink sends every media payload back with its own RTP header. tshark then reads the
 * capture. A second run hands the open stream to the controller's lite stack, which the
 * simulator plays inside the vendor command's completion. Uses the fixed port: run in a
 * private network namespace. */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gki/gki.h"
#include "l2cap_peer.h"
#include "stack_child.h"
#include "stack/avdt/avdt_api.h"
#include "stack/avdt/avdt_int.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_api.h"

using namespace zivo::test;
using namespace std::chrono_literals;

namespace {

const std::array<uint8_t, 6> kPeer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x01};
constexpr char kChildVar[] = "ZIVO_AVDT_E2E_CAPTURE";
/* Set in the child that hands its stream over: where it writes the hand-over's result. */
constexpr char kHandoverVar[] = "ZIVO_AVDT_E2E_HANDOVER";

/* ---- the sink, in the child's stack task ---- */

UINT8 g_handle;

void HandoverDone(tBTM_STATUS status) {
  FILE *f = fopen(getenv(kHandoverVar), "w");
  if (f != nullptr) {
    fprintf(f, "%d\n", status);
    fclose(f);
  }
}

/* The stream has started: hand it to the controller's lite stack as the stack
 * synchronisation would, over the lite-stack IPC inside the vendor command. */
void Handover(UINT8 handle) {
  btm_cb.sync_cb.peer_type = BTM_SYNC_PEER_TYPE_BTC;
  btm_uipc_open(BTM_SW_BB_TO_BTC, btu_uipc_rx_cback);
  tBTM_SYNC_INFO info = {};
  info.dir = BTM_SW_BB_TO_BTC;
  info.avdt_handle[0] = handle;
  avdt_sync_request(&info, HandoverDone);
}

void SinkCtrl(UINT8 handle, BD_ADDR, UINT8 event, tAVDT_CTRL *p_data) {
  if (event == AVDT_CONFIG_IND_EVT)
    AVDT_ConfigRsp(handle, p_data->config_ind.hdr.label, 0, 0);
  if (event == AVDT_START_IND_EVT && getenv(kHandoverVar) != nullptr)
    Handover(handle);
}

/* Every payload goes back to the peer on the media channel. */
void SinkData(UINT8 handle, BT_HDR *p_pkt, UINT32 time_stamp, UINT8 m_pt) {
  BT_HDR *q = (BT_HDR *)GKI_getpoolbuf(HCI_ACL_POOL_ID);
  if (q != nullptr) {
    q->offset = L2CAP_MIN_OFFSET + 16;
    q->len = p_pkt->len;
    q->layer_specific = 0;
    memcpy((UINT8 *)(q + 1) + q->offset, (UINT8 *)(p_pkt + 1) + p_pkt->offset, p_pkt->len);
    AVDT_WriteReq(handle, q, time_stamp, m_pt);
  }
  GKI_freebuf(p_pkt);
}

void Register(BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
  tAVDT_REG reg = {};
  reg.ctrl_mtu = 672;
  reg.ret_tout = 4;
  reg.sig_tout = 4;
  AVDT_Register(&reg, SinkCtrl);
  tAVDT_CS cs = {};
  const UINT8 codec[] = {6, 0x00, 0x00, 0xFF, 0xFF, 2, 0x35};
  memcpy(cs.cfg.codec_info, codec, sizeof(codec));
  cs.cfg.num_codec = 1;
  cs.cfg.psc_mask = AVDT_PSC_TRANS;
  cs.p_ctrl_cback = SinkCtrl;
  cs.p_data_cback = SinkData;
  cs.mtu = 895;
  cs.flush_to = L2CAP_DEFAULT_FLUSH_TO;
  cs.tsep = AVDT_TSEP_SNK;
  AVDT_CreateStream(&g_handle, &cs);
  /* Connectable and discoverable, as the device-manager module makes the device on a
   * client's request; otherwise the security manager rejects the unknown peer's connection. */
  BTM_SetConnectability(BTM_CONNECTABLE, 18, 2048);
  BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 18, 2048);
}

/* The child runs in a fresh image of this program, as the L2CAP channel test does. */
[[maybe_unused]] const bool g_child = [] {
  const char *capture = getenv(kChildVar);
  if (capture != nullptr)
    RunStackChild(capture, Register);
  return false;
}();

/* Starts the child with the capture path, its trace file, and the hand-over file when one
 * is given. */
pid_t SpawnChild(const std::string &capture, const std::string &trace,
                 const std::string &handover = "") {
  if (!handover.empty())
    setenv(kHandoverVar, handover.c_str(), 1);
  pid_t child = SpawnStackChild(kChildVar, capture, trace);
  unsetenv(kHandoverVar);
  return child;
}

class AvdtE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zivo_avdt_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_TRUE(sim_.Start()) << "port 54321 busy: run in a private network namespace";
    peer_ = std::make_unique<L2capPeer>(sim_, kPeer);
    child_ = SpawnChild(capture(), trace_file(), handover_file_);
    ASSERT_GE(child_, 0);
    ASSERT_TRUE(sim_.WaitConnected(20s));
    /* The registration ends by making the device connectable (Write Scan Enable): from then
     * on the peer can page it. */
    ASSERT_TRUE(sim_.WaitCommand(0x0C1A, 20s));
  }
  void TearDown() override {
    StopChild();
    peer_.reset();
    sim_.Stop();
    std::filesystem::remove_all(dir_);
  }
  void StopChild() {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
      child_ = -1;
    }
  }
  std::string capture() const { return dir_ + "/avdt.cap"; }
  std::string trace_file() const { return dir_ + "/trace.log"; }

  // A command on the signalling channel and the daemon's answer.
  Bytes Exchange(uint16_t sig, const Bytes &cmd) {
    EXPECT_TRUE(peer_->SendSdu(sig, cmd));
    auto rsp = peer_->WaitSdu(sig);
    return rsp ? *rsp : Bytes{};
  }

  std::string dir_;
  std::string handover_file_;
  CtrlSim sim_;
  std::unique_ptr<L2capPeer> peer_;
  pid_t child_ = -1;
};

TEST_F(AvdtE2e, SourcePeerStreamsToTheSinkAndTheCaptureDecodes) {
  ASSERT_TRUE(peer_->ConnectIncoming(10s));
  std::optional<uint16_t> sig = peer_->OpenOnceListening(AVDT_PSM);
  ASSERT_TRUE(sig);

  EXPECT_EQ((Bytes{0x02, 0x01, 1 << 2, 0x08}), Exchange(*sig, {0x00, 0x01}));
  EXPECT_EQ((Bytes{0x12, 0x02, 1, 0, 7, 6, 0x00, 0x00, 0xFF, 0xFF, 2, 0x35}),
            Exchange(*sig, {0x10, 0x02, 1 << 2}));
  EXPECT_EQ((Bytes{0x22, 0x03}), Exchange(*sig, {0x20, 0x03, 1 << 2, 2 << 2, 1, 0, 7, 6, 0x00, 0x00,
                                                 0x21, 0x15, 2, 0x35}));
  EXPECT_EQ((Bytes{0x32, 0x06}), Exchange(*sig, {0x30, 0x06, 1 << 2}));
  auto media = peer_->Open(AVDT_PSM, 5s);
  ASSERT_TRUE(media);
  EXPECT_EQ((Bytes{0x42, 0x07}), Exchange(*sig, {0x40, 0x07, 1 << 2}));

  // One media packet of one SBC frame (44.1 kHz, 16 blocks, mono, 8 subbands, bitpool 32:
  // 72 octets); the sink sends its payload back under its own header.
  Bytes rtp = {0x80, 0x60, 0x00, 0x07, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x01};
  Bytes payload = {0x01, 0x9C, 0xB1, 0x20, 0x00};
  payload.resize(1 + 72);
  Bytes pkt = rtp;
  pkt.insert(pkt.end(), payload.begin(), payload.end());
  ASSERT_TRUE(peer_->SendSdu(*media, pkt));
  auto back = peer_->WaitSdu(*media);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 12 + payload.size());
  EXPECT_EQ((Bytes{0x80, 0x60, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00}),
            Bytes(back->begin(), back->begin() + 12));
  EXPECT_EQ(payload, Bytes(back->begin() + 12, back->end()));

  EXPECT_EQ((Bytes{0x52, 0x09}), Exchange(*sig, {0x50, 0x09, 1 << 2}));
  EXPECT_EQ((Bytes{0x62, 0x08}), Exchange(*sig, {0x60, 0x08, 1 << 2}));
  EXPECT_TRUE(peer_->Close(*media));
  EXPECT_TRUE(peer_->Close(*sig));
  StopChild();

  if (Shell("which tshark").empty())
    GTEST_SKIP() << "tshark missing";
  std::string ts = Shell("tshark -r " + capture() + " 2>&1");
  EXPECT_NE(ts.find("AVDTP"), std::string::npos) << ts;
  EXPECT_EQ(ts.find("alformed"), std::string::npos) << ts;

  // Every signalling message in the child's trace has tshark's signal and message type, in
  // the same order each way; the media packets are not in the trace.
  auto want = TsharkByDirection(TsharkFields(
      capture(), "btavdtp.signal_id", {"hci_h4.direction", "btavdtp.message_type", "btavdtp.signal_id"}));
  std::string trace = Shell("cat " + trace_file());
  /* The message type's name as its number. */
  std::string numbered = trace;
  const char *const kTypes[] = {"Command", "RFD", "Rsp_Accept", "Rsp_Reject"};
  for (int t = 0; t < 4; t++)
    numbered = std::regex_replace(numbered, std::regex(std::string(" AVDT ") + kTypes[t] + " Name: "),
                                  " AVDT " + std::to_string(t) + " Name: ");
  auto got = TraceByDirection(
      numbered, R"((RCVT|SEND) AVDT (\d) Name: \S+ \(Cmd: (0x[0-9a-f]+) Len: \d+\))", "RCVT");
  for (int dir : {0, 1}) {
    EXPECT_FALSE(want[dir].empty()) << "direction " << dir;
    EXPECT_EQ(want[dir], got[dir]) << "direction " << dir;
  }
  EXPECT_EQ(trace.find("Unknown AVDT command"), std::string::npos);
}

class AvdtHandoverE2e : public AvdtE2e {
 protected:
  void SetUp() override {
    handover_file_ = "/tmp/zivo_avdt_handover_" + std::to_string(getpid());
    std::filesystem::remove(handover_file_);
    AvdtE2e::SetUp();
  }
  void TearDown() override {
    AvdtE2e::TearDown();
    std::filesystem::remove(handover_file_);
  }
  std::string Result() {
    for (int i = 0; i < 100; i++) {
      std::string r = Shell("cat " + handover_file_ + " 2>/dev/null");
      if (!r.empty())
        return r;
      std::this_thread::sleep_for(50ms);
    }
    return "";
  }
};

// The open stream goes to the controller's lite stack: op code 8 inside vendor command
// 0xFC8B; the completion carrying the lite stack's op code 9 brings op code 10 (content
// protection, off here) onto the wire; its bare acknowledgement ends the hand-over with 0.
TEST_F(AvdtHandoverE2e, StreamHandedToTheControllerLiteStack) {
  ASSERT_TRUE(peer_->ConnectIncoming(10s));
  std::optional<uint16_t> sig = peer_->OpenOnceListening(AVDT_PSM);
  ASSERT_TRUE(sig);
  EXPECT_EQ((Bytes{0x02, 0x03}), Exchange(*sig, {0x00, 0x03, 1 << 2, 2 << 2, 1, 0, 7, 6, 0x00, 0x00,
                                                 0x21, 0x15, 2, 0x35}));
  EXPECT_EQ((Bytes{0x12, 0x06}), Exchange(*sig, {0x10, 0x06, 1 << 2}));
  auto media = peer_->Open(AVDT_PSM, 5s);
  ASSERT_TRUE(media);
  uint16_t cid = peer_->channel(*media)->remote_cid;
  uint8_t cl = (uint8_t)cid, ch = (uint8_t)(cid >> 8);

  /* The link is up and every channel open: the simulator may now play the lite stack in
   * place of the peer's command hook. The request's completion carries its answer. */
  sim_.SetCommandHook([](CtrlSim &sim, const HciPacket &pkt) {
    Bytes p = pkt.params();
    if (pkt.opcode() != 0xFC8B || p.size() < 3 || p[2] != 8)
      return false;
    sim.SendCommandComplete(0xFC8B, {0x00, 0x06, 0x90, 0x09, 0x00});
    return true;
  });
  EXPECT_EQ((Bytes{0x22, 0x07}), Exchange(*sig, {0x20, 0x07, 1 << 2}));

  auto req = sim_.WaitCommand(0xFC8B, 10s);
  ASSERT_TRUE(req);
  EXPECT_EQ(req->params(), (Bytes{0x06, 0x90, 8, 1, cl, ch, 0, 0, 0, 0}));
  auto cp = sim_.WaitCommand(0xFC8B, 10s);
  ASSERT_TRUE(cp);
  EXPECT_EQ(cp->params(), (Bytes{0x06, 0x90, 10, 1, cl, ch, 0, 0, 0}));
  EXPECT_EQ(Result(), "0\n");
}

}  // namespace
