// The application GATT server module over the real GATT layer and its link-level fakes: both
// start afresh for each test, the test runs the stack task's mailbox, and an LE peer's ATT
// PDUs arrive on the fake L2CAP. At the end nothing may stay allocated.
#ifndef BTA_GATTS_FIXTURE_H
#define BTA_GATTS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>

#include "bta/gatt/bta_gatts_int.h"
#include "fake_gki.h"
#include "gatt_fakes.h"

namespace gattsfix {

inline BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr UINT8 kStackTask = 4;

class GattsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    zivo::fake::SetCurrentTask(kStackTask);
    fgatt::Reset();
    memset(&bta_gatts_cb, 0, sizeof(bta_gatts_cb));
    gatt_init();
    bta_sys_init();
  }
  void TearDown() override {
    for (auto &tcb : gatt_cb.tcb)
      if (tcb.in_use)
        gatt_cleanup_upon_disc(tcb.peer_bda, 0x13, tcb.transport);
    Run();
    BTA_GATTS_Disable();
    Run();
    fgatt::FreeServer();
    EXPECT_EQ(zivo::fake::Outstanding(), 0);
  }
  // Every message of the stack task's application mailbox.
  virtual void Run() {
    while (BT_HDR *p = zivo::fake::ReadMbox(kStackTask, TASK_MBOX_2))
      bta_sys_event(p);
  }
  // One ATT PDU from the peer, then what it leads to.
  void Rx(const fgatt::Bytes &pdu, BD_ADDR peer = kPeer) {
    BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 20 + pdu.size()));
    p->offset = 8;
    p->len = (UINT16)pdu.size();
    memcpy((UINT8 *)(p + 1) + p->offset, pdu.data(), pdu.size());
    fgatt::g.fixed.pL2CA_FixedData_Cb(peer, p);
    Run();
  }
};

}  // namespace gattsfix

#endif
