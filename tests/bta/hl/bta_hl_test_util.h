// The health module's unit-test fixture: a cleared control block, the real SDP database and
// client over the fakes, the stack task's application mailbox read by the test, and helpers
// that put applications, control links and data links into the control block.
#ifndef BTA_HL_TEST_UTIL_H
#define BTA_HL_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bta/hl/bta_hl_int.h"
#include "bta/sys/bta_sys.h"
#include "bta_hl_fakes.h"
#include "fake_gki.h"
#include "stack/sdp/sdp_int.h"

namespace hltest {

constexpr UINT8 kStackTask = 4;
inline const BD_ADDR kPeerA = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x01};
inline const BD_ADDR kPeerB = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x02};

class HlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    zivo::fake::SetCurrentTask(kStackTask);
    hlfake::Reset();
    sdp_init();
    memset(&bta_hl_cb, 0, sizeof(bta_hl_cb));
  }
  void TearDown() override {
    for (auto &acb : bta_hl_cb.acb)
      for (auto &mcb : acb.mcb)
        utl_freebuf((void **)&mcb.p_db);
    for (int i = 0; i < SDP_MAX_CONNECTIONS; i++)
      if (sdp_cb.ccb[i].con_state != SDP_STATE_IDLE)
        sdpu_release_ccb(&sdp_cb.ccb[i]);
    while (BT_HDR *p = zivo::fake::ReadMbox(kStackTask, TASK_MBOX_2))
      GKI_freebuf(p);
    EXPECT_EQ(zivo::fake::Outstanding(), 0);
    zivo::fake::Reset();
  }

  static tBTA_HL_APP_CB *App(UINT8 app_idx, UINT8 app_id = 1, UINT8 handle = 1) {
    tBTA_HL_APP_CB *p = &bta_hl_cb.acb[app_idx];
    p->in_use = TRUE;
    p->app_id = app_id;
    p->app_handle = handle;
    return p;
  }
  static tBTA_HL_MCL_CB *Mcl(UINT8 app_idx, UINT8 mcl_idx, const BD_ADDR addr, UINT8 handle) {
    tBTA_HL_MCL_CB *p = &bta_hl_cb.acb[app_idx].mcb[mcl_idx];
    p->in_use = TRUE;
    bdcpy(p->bd_addr, addr);
    p->mcl_handle = handle;
    p->cch_state = BTA_HL_CCH_OPEN_ST;
    return p;
  }
  static tBTA_HL_MDL_CB *Mdl(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, UINT16 mdl_id,
                             UINT16 handle = 0) {
    tBTA_HL_MDL_CB *p = &bta_hl_cb.acb[app_idx].mcb[mcl_idx].mdl[mdl_idx];
    p->in_use = TRUE;
    p->mdl_id = mdl_id;
    p->mdl_handle = handle;
    return p;
  }
  static tBTA_HL_MDL_CFG *Stored(UINT8 app_idx, UINT8 item, const BD_ADDR addr, UINT16 mdl_id,
                                 UINT8 time) {
    tBTA_HL_MDL_CFG *p = &bta_hl_cb.acb[app_idx].mdl_cfg[item];
    p->active = TRUE;
    bdcpy(p->peer_bd_addr, addr);
    p->mdl_id = mdl_id;
    p->time = time;
    return p;
  }
  // The messages the module posted to itself, in order (freed): the event and the three
  // bytes after the header (app_idx, mcl_idx, then mdl_idx or release_mcl_cb).
  struct Msg {
    UINT16 event;
    UINT8 app_idx, mcl_idx, third;
    bool operator==(const Msg &o) const {
      return event == o.event && app_idx == o.app_idx && mcl_idx == o.mcl_idx && third == o.third;
    }
  };
  static std::vector<Msg> Posted() {
    std::vector<Msg> out;
    while (BT_HDR *p = zivo::fake::ReadMbox(kStackTask, TASK_MBOX_2)) {
      const tBTA_HL_DCH_SDP *m = reinterpret_cast<const tBTA_HL_DCH_SDP *>(p);
      out.push_back({p->event, m->app_idx, m->mcl_idx, m->mdl_idx});
      GKI_freebuf(p);
    }
    return out;
  }
};

}  // namespace hltest

#endif
