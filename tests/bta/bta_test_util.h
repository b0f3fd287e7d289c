// The application layer run by hand in the test's thread: the stack task's application mailbox
// is drained through the system manager's dispatcher, and the one-second timer is ticked.
#ifndef BTA_TEST_UTIL_H
#define BTA_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bta_fakes.h"
#include "fake_gki.h"

namespace btatest {

constexpr UINT8 kStackTask = 4;

struct SecEvt {
  tBTA_DM_SEC_EVT event;
  tBTA_DM_SEC data;
};
struct SearchEvt {
  tBTA_DM_SEARCH_EVT event;
  tBTA_DM_SEARCH data;
};
inline std::vector<SecEvt> sec_evts, sec_evts2;
inline std::vector<SearchEvt> search_evts;

inline void SecCback(tBTA_DM_SEC_EVT event, tBTA_DM_SEC *p_data) {
  SecEvt e{event, {}};
  if (p_data)
    e.data = *p_data;
  sec_evts.push_back(e);
}
inline void SecCback2(tBTA_DM_SEC_EVT event, tBTA_DM_SEC *p_data) {
  SecEvt e{event, {}};
  if (p_data)
    e.data = *p_data;
  sec_evts2.push_back(e);
}
inline void SearchCback(tBTA_DM_SEARCH_EVT event, tBTA_DM_SEARCH *p_data) {
  SearchEvt e{event, {}};
  if (p_data)
    e.data = *p_data;
  search_evts.push_back(e);
}

class BtaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    zivo::fake::SetCurrentTask(kStackTask);
    btafake::Reset();
    memset(&bta_dm_cb, 0, sizeof(bta_dm_cb));
    memset(&bta_dm_search_cb, 0, sizeof(bta_dm_search_cb));
    memset(&bta_dm_di_cb, 0, sizeof(bta_dm_di_cb));
    sec_evts.clear();
    sec_evts2.clear();
    search_evts.clear();
    bta_sys_init();
  }
  // Buffers a search left running still holds.
  void TearDown() override {
    utl_freebuf((void **)&bta_dm_search_cb.p_srvc_uuid);
    utl_freebuf((void **)&bta_dm_search_cb.p_sdp_db);
    utl_freebuf((void **)&bta_dm_search_cb.p_search_queue);
    zivo::fake::Reset();
  }

  // Runs every message of the application mailbox, and the stack task's settle run after it as
  // the task does; the events run, in order.
  std::vector<UINT16> Run() {
    std::vector<UINT16> seen;
    for (;;) {
      BT_HDR *p = zivo::fake::ReadMbox(kStackTask, TASK_MBOX_2);
      if (p == nullptr) {
        btafake::Settle();
        p = zivo::fake::ReadMbox(kStackTask, TASK_MBOX_2);
        if (p == nullptr)
          return seen;
      }
      seen.push_back(p->event);
      bta_sys_event(p);
    }
  }
  // Lets seconds pass on the application timer list, one tick a second, running what they post.
  void Seconds(int n) {
    for (int s = 0; s < n; s++) {
      for (int i = 0; i < 99; i++)
        GKI_get_tick_count();
      if (zivo::fake::TimerRunning(kStackTask, TIMER_1))
        bta_sys_timer_update();
      Run();
    }
  }
  // Enables the device manager with the simulated controller up.
  void Enable() {
    ASSERT_EQ(BTA_EnableBluetooth(SecCback), BTA_SUCCESS);
    Run();
    ASSERT_FALSE(sec_evts.empty());
    ASSERT_EQ(sec_evts.back().event, BTA_DM_ENABLE_EVT);
    sec_evts.clear();
  }
};

}  // namespace btatest

#endif
