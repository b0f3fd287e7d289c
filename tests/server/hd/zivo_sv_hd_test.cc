/* The server's HID device module over a faked HID device service: the service's requests are
 * recorded and posted, or not, as the test says (a request that is not posted is what the
 * service's API does when no buffer can be had); the control socket is the shared recorder. */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bta/hd/bta_hd_api.h"
#include "fake_gki.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_sv_owner.h"
#include "sv_control_recorder.h"

UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;

namespace {

struct Fakes {
  std::vector<std::string> calls;
  tBTA_STATUS post = BTA_SUCCESS; /* what the service's disable returns */
};
Fakes f;

}  // namespace

/* ---- the service ---- */
void BTA_HdEnable(BD_ADDR, tBTA_SEC, const char *, tBTA_HD_CBACK *, UINT8) {
  f.calls.push_back("BTA_HdEnable");
}
tBTA_STATUS BTA_HdDisable(void) {
  if (f.post == BTA_SUCCESS)
    f.calls.push_back("BTA_HdDisable");
  return f.post;
}
void BTA_HdOpen(tBTA_SEC) {}
void BTA_HdClose(void) {}
void BTA_HdSendRegularKey(UINT8, UINT8, BOOLEAN) {}
void BTA_HdSendSpecialKey(UINT8, UINT8 *, BOOLEAN) {}
void BTA_HdSendMouseReport(BOOLEAN, BOOLEAN, BOOLEAN, INT8, INT8, INT8) {}
void BTA_HdSendCustomerReport(UINT8, UINT8 *) {}

/* ---- the server ---- */
BOOLEAN zivo_sv_dm_is_bluetooth_enable(void) {
  return TRUE;
}
BOOLEAN zivo_sv_hh_is_taken(void) {
  return FALSE;
}
namespace {

constexpr tZIVO_CLIENT_NB kOwner = 1, kOther = 2;
constexpr UINT16 kEnable = 1800;

class SvHd : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    f = Fakes();
    zivo_sv_hd_init();
    Enable(kOwner);
    Evt(BTA_HD_ENABLE_EVT);
    f.calls.clear();
    zivo::fake::SvRecorderReset();
  }
  void TearDown() override {
    f.post = BTA_SUCCESS;
    zivo_sv_owner_retry_ends();
    zivo_sv_hd_init();
    zivo::fake::SvRecorderReset();
    zivo::fake::Reset();
  }
  void Enable(tZIVO_CLIENT_NB client) {
    std::vector<UINT8> req(1 + BD_ADDR_LEN, 0);
    zivo_sv_hd_hdlr(client, kEnable, req.data(), (UINT16)req.size());
  }
  void Evt(UINT16 event) {
    tBTA_HD rec = {};
    zivo_sv_bta_hd_evt_hdlr(event, &rec, sizeof(rec));
  }
  size_t Count(const std::string &call) { return std::count(f.calls.begin(), f.calls.end(), call); }
  /* The status of the last reply to `client`'s request `id`. */
  int Status(tZIVO_CLIENT_NB client, UINT16 id) { return zivo::fake::SvReply(client, id); }
};

/* The owner leaves while no buffer can be had: its disable is kept, not lost. The module stays
 * taken (an enable from another client is refused and reaches nothing) until a retry posts the
 * disable, once, and the service's DISABLE event ends the session, reaching nobody. */
TEST_F(SvHd, ADepartureDisableThatFindsNoBufferIsTriedAgainUntilPosted) {
  f.post = BTA_NO_RESOURCES;
  zivo_sv_hd_client_disconnected(kOwner);
  EXPECT_TRUE(zivo_sv_hd_is_taken());
  EXPECT_TRUE(zivo_sv_owner_ends_owed());
  Enable(kOther);
  EXPECT_EQ(Status(kOther, kEnable), 203);
  zivo_sv_owner_retry_ends();
  EXPECT_TRUE(zivo_sv_owner_ends_owed());
  EXPECT_EQ(Count("BTA_HdDisable"), 0u);

  f.post = BTA_SUCCESS;
  zivo_sv_owner_retry_ends();
  zivo_sv_owner_retry_ends();
  EXPECT_FALSE(zivo_sv_owner_ends_owed());
  EXPECT_EQ(Count("BTA_HdDisable"), 1u);
  EXPECT_TRUE(zivo_sv_hd_is_taken()); /* until the service reports the end */
  Enable(kOther);
  EXPECT_EQ(Status(kOther, kEnable), 203);

  zivo::fake::sv_sent.clear();
  Evt(BTA_HD_DISABLE_EVT);
  EXPECT_FALSE(zivo_sv_hd_is_taken());
  /* Reaches nobody: nothing went to a client's connection. */
  EXPECT_TRUE(
      std::none_of(zivo::fake::sv_sent.begin(), zivo::fake::sv_sent.end(),
                   [](const zivo::fake::SvSent &x) { return x.conn != ZIVO_CONN_ID_NONE; }));
  Enable(kOther);
  EXPECT_EQ(Count("BTA_HdEnable"), 1u);
  EXPECT_TRUE(zivo_sv_hd_is_taken());
}

}  // namespace
