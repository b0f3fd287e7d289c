// The HID device service over a HID device layer replaced at link level: the test plays the
// layer's callback.
#include <array>
#include <vector>

#include "bta/hd/bta_hd_int.h"
#include "bta_test_util.h"
#include "pool_drain.h"

namespace {

tHID_DEV_CALLBACK *hidd_cback;

}  // namespace

tHID_STATUS HID_DevRegister(tHID_DEV_REG_INFO *p_reg_info) {
  hidd_cback = p_reg_info->app_cback;
  return HID_SUCCESS;
}
tHID_STATUS HID_DevDeregister(void) {
  hidd_cback = nullptr;
  return HID_SUCCESS;
}
tHID_STATUS HID_DevConnect(void) {
  return HID_SUCCESS;
}
tHID_STATUS HID_DevDisconnect(void) {
  return HID_SUCCESS;
}
tHID_STATUS HID_DevHandShake(UINT8) {
  return HID_SUCCESS;
}
tHID_STATUS HID_DevSendData(BOOLEAN, UINT8, BT_HDR *p_buf) {
  GKI_freebuf(p_buf);
  return HID_SUCCESS;
}
tHID_STATUS HID_DevSetSecurityLevel(const char[], UINT8) {
  return HID_SUCCESS;
}
UINT32 HID_DevSetSDPRecord(tHID_DEV_SDP_INFO *) {
  return 0x10001;
}
UINT8 BTM_SecClrService(UINT8) {
  return 0;
}

namespace btatest {
namespace {

struct HdEvt {
  tBTA_HD_EVT event;
  std::array<UINT8, 6> addr;
};
std::vector<HdEvt> hd_evts;

void HdCback(tBTA_HD_EVT event, tBTA_HD *p_data) {
  HdEvt e{event, {}};
  if (p_data != nullptr && event == BTA_HD_OPEN_EVT)
    memcpy(e.addr.data(), p_data->open.bd_addr, 6);
  if (p_data != nullptr && event == BTA_HD_CLOSE_EVT)
    memcpy(e.addr.data(), p_data->close.bd_addr, 6);
  hd_evts.push_back(e);
}

class HdTest : public BtaTest {
 protected:
  void SetUp() override {
    BtaTest::SetUp();
    hd_evts.clear();
    BD_ADDR any = {};
    ASSERT_EQ(BTA_SUCCESS, BTA_HdEnable(any, 0, "Keyboard", HdCback, 1));
    Run();
    ASSERT_NE(nullptr, hidd_cback);
    ASSERT_EQ(BTA_HD_LISTEN_ST, bta_hd_cb.state);
    hd_evts.clear();
  }
  void TearDown() override {
    BTA_HdDisable();
    Run();
    BtaTest::TearDown();
  }
  void HostOpens(BD_ADDR a) {
    tHID_DEV_CBACK_DATA d;
    memset(&d, 0, sizeof(d));
    memcpy(d.host_bdaddr, a, 6);
    hidd_cback(HID_DEV_EVT_OPEN, 0, &d);
  }
};

BD_ADDR kHostA = {1, 2, 3, 4, 5, 0xA1};
BD_ADDR kHostB = {1, 2, 3, 4, 5, 0xB2};

// A host's link ends while no buffer carries the layer's report, and the next host connects:
// the first link's close is reported before the second's open, and the service serves the
// second host.
TEST_F(HdTest, ALinkEndWhileThePoolsAreDryComesBeforeTheNextHost) {
  HostOpens(kHostA);
  Run();
  ASSERT_EQ(1u, hd_evts.size());
  hd_evts.clear();
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    hidd_cback(HID_DEV_EVT_CLOSE, 0, nullptr);
    HostOpens(kHostB);
  }
  Run();
  ASSERT_EQ(2u, hd_evts.size());
  EXPECT_EQ(BTA_HD_CLOSE_EVT, hd_evts[0].event);
  EXPECT_EQ(0, memcmp(hd_evts[0].addr.data(), kHostA, 6));
  EXPECT_EQ(BTA_HD_OPEN_EVT, hd_evts[1].event);
  EXPECT_EQ(0, memcmp(hd_evts[1].addr.data(), kHostB, 6));
  EXPECT_EQ(BTA_HD_OPEN_ST, bta_hd_cb.state);
}

// A host connects while no buffer carries the layer's report, and the application disables the
// service and enables it again before the report is handed on: the disable ended that link
// (deregistered, it reports nothing more), so the new registration hears of no connection, keeps
// listening and takes the next host. A host's data kept with it is freed, not leaked.
TEST_F(HdTest, AConnectionKeptBeforeADisableNeverReachesTheNextRegistration) {
  const int outstanding = zivo::fake::Outstanding();
  BT_HDR *p_data = static_cast<BT_HDR *>(GKI_getbuf(sizeof(BT_HDR) + 4));
  ASSERT_NE(nullptr, p_data);
  p_data->offset = 0;
  p_data->len = 2;
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    HostOpens(kHostA);
    tHID_DEV_CBACK_DATA d;
    memset(&d, 0, sizeof(d));
    d.buffer = p_data;
    hidd_cback(HID_DEV_EVT_DATA, HID_PAR_REP_TYPE_OUTPUT, &d);
  }
  ASSERT_TRUE(hd_evts.empty());
  BD_ADDR any = {};
  ASSERT_EQ(BTA_SUCCESS, BTA_HdDisable());
  ASSERT_EQ(BTA_SUCCESS, BTA_HdEnable(any, 0, "Keyboard", HdCback, 1));
  Run();
  ASSERT_EQ(2u, hd_evts.size());
  EXPECT_EQ(BTA_HD_DISABLE_EVT, hd_evts[0].event);
  EXPECT_EQ(BTA_HD_ENABLE_EVT, hd_evts[1].event);
  EXPECT_EQ(BTA_HD_LISTEN_ST, bta_hd_cb.state) << "the old host's link reached the new one";
  EXPECT_EQ(outstanding, zivo::fake::Outstanding()) << "the kept data was not freed";
  hd_evts.clear();
  HostOpens(kHostB);
  Run();
  ASSERT_EQ(1u, hd_evts.size());
  EXPECT_EQ(BTA_HD_OPEN_EVT, hd_evts[0].event);
  EXPECT_EQ(0, memcmp(hd_evts[0].addr.data(), kHostB, 6));
}

}  // namespace
}  // namespace btatest
