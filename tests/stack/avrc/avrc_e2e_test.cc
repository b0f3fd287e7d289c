/* AVCTP and AVRCP on the real bytes: the stack (task service, serial driver, H4 transport,
 * stack task, L2CAP, AVCTP, AVRCP) runs in a child process against the controller simulator
 * with a target handle open; the simulator's L2CAP peer opens the control channel, asks UNIT
 * INFO and sends a GetCapabilities command, which the target answers through the builders.
 * tshark then reads the capture. Uses the fixed port: run in a private network namespace. */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "gki/gki.h"
#include "l2cap_peer.h"
#include "stack/avct/avct_api.h"
#include "stack/avrc/avrc_api.h"
#include "stack/btm/btm_api.h"
#include "stack_child.h"

using namespace zivo::test;
using namespace std::chrono_literals;

namespace {

const std::array<uint8_t, 6> kPeer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x02};
constexpr char kChildVar[] = "ZIVO_AVRC_E2E_CAPTURE";

/* ---- the target, in the child's stack task ---- */

void TargetCtrl(UINT8, UINT8, UINT16, BD_ADDR) {}

/* GetCapabilities is answered with the events the target supports. */
void TargetMsg(UINT8 handle, UINT8 label, UINT8 opcode, tAVRC_MSG *p_msg) {
  tAVRC_COMMAND cmd;
  UINT8 scratch[64];
  if (opcode != AVRC_OP_VENDOR ||
      AVRC_ParsCommand(p_msg, &cmd, scratch, sizeof(scratch)) != AVRC_STS_NO_ERROR ||
      cmd.pdu != AVRC_PDU_GET_CAPABILITIES)
    return;
  tAVRC_RESPONSE rsp = {};
  rsp.get_caps.pdu = AVRC_PDU_GET_CAPABILITIES;
  rsp.get_caps.status = AVRC_STS_NO_ERROR;
  rsp.get_caps.capability_id = cmd.get_caps.capability_id;
  rsp.get_caps.count = 2;
  rsp.get_caps.param.event_id[0] = AVRC_EVT_PLAY_STATUS_CHANGE;
  rsp.get_caps.param.event_id[1] = AVRC_EVT_TRACK_CHANGE;
  BT_HDR *p_pkt = NULL;
  if (AVRC_BldResponse(handle, &rsp, &p_pkt) == AVRC_STS_NO_ERROR)
    AVRC_MsgReq(handle, label, AVRC_RSP_IMPL_STBL, p_pkt);
}

void Register(BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
  AVCT_Register(672, 1000, 0);
  tAVRC_CONN_CB cb = {TargetCtrl, TargetMsg, AVRC_CO_METADATA, AVRC_CONN_ACP, AVRC_CT_TARGET};
  UINT8 handle;
  AVRC_Open(&handle, &cb, (UINT8 *)kPeer.data());
  /* Connectable and discoverable, as the device-manager module makes the device on a
   * client's request; otherwise the security manager rejects the unknown peer's connection. */
  BTM_SetConnectability(BTM_CONNECTABLE, 18, 2048);
  BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 18, 2048);
}

/* The child runs in a fresh image of this program. */
[[maybe_unused]] const bool g_child = [] {
  const char *capture = getenv(kChildVar);
  if (capture != nullptr)
    RunStackChild(capture, Register);
  return false;
}();

TEST(AvrcE2e, PeerAsksUnitInfoAndCapabilitiesAndTheCaptureDecodes) {
  char tmpl[] = "/tmp/zivo_avrc_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::string capture = dir + "/avrc.cap";
  CtrlSim sim;
  ASSERT_TRUE(sim.Start()) << "port 54321 busy: run in a private network namespace";
  auto peer = std::make_unique<L2capPeer>(sim, kPeer);
  pid_t child = SpawnStackChild(kChildVar, capture);
  ASSERT_GE(child, 0);
  ASSERT_TRUE(sim.WaitConnected(20s));
  /* The registration ends by making the device connectable (Write Scan Enable). */
  ASSERT_TRUE(sim.WaitCommand(0x0C1A, 20s));

  ASSERT_TRUE(peer->ConnectIncoming(10s));
  std::optional<uint16_t> ctl = peer->OpenOnceListening(AVCT_PSM);
  ASSERT_TRUE(ctl);

  // UNIT INFO, label 3: answered by AVRCP itself.
  ASSERT_TRUE(
      peer->SendSdu(*ctl, {0x30, 0x11, 0x0E, 0x01, 0xFF, 0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  auto rsp = peer->WaitSdu(*ctl);
  ASSERT_TRUE(rsp);
  EXPECT_EQ((Bytes{0x32, 0x11, 0x0E, 0x0C, 0xFF, 0x30, 0x07, 0x48, 0x00, 0x19, 0x58}), *rsp);
  // GetCapabilities (events), label 4: answered by the target through the builders.
  ASSERT_TRUE(peer->SendSdu(
      *ctl, {0x40, 0x11, 0x0E, 0x01, 0x48, 0x00, 0x00, 0x19, 0x58, 0x10, 0x00, 0x00, 0x01, 0x03}));
  rsp = peer->WaitSdu(*ctl);
  ASSERT_TRUE(rsp);
  EXPECT_EQ((Bytes{0x42, 0x11, 0x0E, 0x0C, 0x48, 0x00, 0x00, 0x19, 0x58, 0x10, 0x00, 0x00, 0x04,
                   0x03, 0x02, 0x01, 0x02}),
            *rsp);
  EXPECT_TRUE(peer->Close(*ctl));

  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  peer.reset();
  sim.Stop();
  std::string ts;
  bool have_tshark = !Shell("which tshark").empty();
  if (have_tshark)
    ts = Shell("tshark -r " + capture + " 2>&1");
  std::filesystem::remove_all(dir);
  if (!have_tshark)
    GTEST_SKIP() << "tshark missing";
  EXPECT_NE(ts.find("AVRCP"), std::string::npos) << ts;
  EXPECT_EQ(ts.find("alformed"), std::string::npos) << ts;
}

}  // namespace
