// An OBEX server's PSM on the real L2CAP and security manager (the fake L2CAP passes every call
// through): the engine runs no security check of its own for an incoming channel, so a channel
// that the security manager refuses must never reach it, and one it grants must.
#include "../l2cap/l2cap_harness.h"
#include "obx_ports.h"

namespace {

const UINT16 kObxPsm = 0x1003;

void DropSrEvent(tOBX_HANDLE, tOBX_EVENT, tOBX_EVT_PARAM, BT_HDR *p_pkt) {
  if (p_pkt != nullptr)
    GKI_freebuf(p_pkt);
}

class ObxL2cSecurity : public L2capStackTest {
 protected:
  void SetUp() override {
    L2capStackTest::SetUp();
    obxtest::ResetPorts();
    obxtest::l2c.passthrough = true;
    OBX_Init();
    tOBX_StartParams params{};
    params.psm = kObxPsm;
    params.mtu = OBX_MAX_MTU;
    params.max_sessions = 1;
    params.p_cback = DropSrEvent;
    ASSERT_EQ(OBX_StartServer(&params, &handle_), OBX_SUCCESS);
  }
  void TearDown() override {
    OBX_StopServer(handle_);
    obxtest::RunStack();
    obxtest::l2c.passthrough = false;
    L2capStackTest::TearDown();
  }
  /* The peer asks for a channel on the server's PSM; the result of L2CAP's answer (0xFFFF when
   * none went) and whether an indication reached the engine's mailbox. */
  std::pair<uint16_t, bool> PeerConnects() {
    LinkUp();
    Rx(1, Cmd(0x02, 0x40, {uint8_t(kObxPsm), uint8_t(kObxPsm >> 8), 0x70, 0x00}));
    uint16_t result = 0xFFFF;
    for (const Bytes &s : Sigs(TakeOut()))
      if (s[0] == 0x03 && s.size() >= 12)
        result = uint16_t(s[8] | s[9] << 8);
    bool reached = false;
    while (BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_0)) {
      if (p->event == BT_EVT_TO_OBX_SR_L2C_MSG) {
        reached = true;
        obx_sr_proc_l2c_evt(p + 1);
      }
      GKI_freebuf(p);
    }
    return {result, reached};
  }
  tOBX_HANDLE handle_ = 0;
};

TEST_F(ObxL2cSecurity, AChannelTheSecurityManagerRefusesNeverReachesTheEngine) {
  // No security registration for incoming channels on the PSM: the check fails.
  auto [result, reached] = PeerConnects();
  EXPECT_EQ(result, 3);  // refused for security
  EXPECT_FALSE(reached);
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(handle_);
  EXPECT_EQ(p_scb->ll_cb.comm.id, 0);
}

TEST_F(ObxL2cSecurity, AChannelTheSecurityManagerGrantsReachesTheEngine) {
  ASSERT_TRUE(BTM_SetSecurityLevel(FALSE, "OBX test", 40, BTM_SEC_NONE, kObxPsm, 0, 0));
  auto [result, reached] = PeerConnects();
  EXPECT_TRUE(reached);
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(handle_);
  EXPECT_NE(p_scb->ll_cb.comm.id, 0);
  EXPECT_EQ(p_scb->ll_cb.l2c.ch_flags, OBX_L2C_SEC_DONE);
  (void)result;
}

}  // namespace
