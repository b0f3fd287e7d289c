/* The server's HID device module over a faked HID device service: the service's requests are
 * recorded and posted, or not, as the test says (a request that is not posted is what the
 * service's API does when no buffer can be had); the control socket is a recorder. */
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

UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;

namespace {

struct Sent {
  tZIVO_CONN_ID conn;
  UINT16 id;
  std::vector<UINT8> data;
};

struct Fakes {
  std::vector<std::string> calls;
  std::vector<Sent> sent;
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
tZIVO_CONN_ID zivo_sv_client_conn_id(tZIVO_CLIENT_NB client) {
  return (tZIVO_CONN_ID)(100 + client);
}
void zivo_sv_cback_forward(tZIVO_MODULE_ID, UINT16, void *, UINT16) {}
BOOLEAN zivo_sv_check_req_length(tZIVO_CLIENT_NB, tZIVO_MSG_ID, UINT16 length, UINT16 expected) {
  return length >= expected;
}
tZIVO_STATUS zivo_sv_send_control_data_to_conn(tZIVO_CONN_ID conn, tZIVO_MSG_ID id, void *p,
                                               UINT16 len) {
  f.sent.push_back({conn, id, std::vector<UINT8>((UINT8 *)p, (UINT8 *)p + len)});
  return 0;
}
tZIVO_STATUS zivo_sv_send_control_status_to_conn(tZIVO_CONN_ID conn, tZIVO_MSG_ID id,
                                                 tZIVO_STATUS status) {
  if (conn != ZIVO_CONN_ID_NONE)
    f.sent.push_back({conn, id, {(UINT8)status, (UINT8)(status >> 8)}});
  return 0;
}
tZIVO_STATUS zivo_sv_send_control_status_to_client(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id,
                                                   tZIVO_STATUS status) {
  return zivo_sv_send_control_status_to_conn(zivo_sv_client_conn_id(client), id, status);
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
    f.sent.clear();
  }
  void TearDown() override {
    f.post = BTA_SUCCESS;
    zivo_sv_owner_retry_ends();
    zivo_sv_hd_init();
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
  int Status(tZIVO_CLIENT_NB client, UINT16 id) {
    for (auto it = f.sent.rbegin(); it != f.sent.rend(); ++it)
      if (it->conn == zivo_sv_client_conn_id(client) && it->id == (id | 0x8000))
        return it->data[0] | it->data[1] << 8;
    return -1;
  }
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

  f.sent.clear();
  Evt(BTA_HD_DISABLE_EVT);
  EXPECT_FALSE(zivo_sv_hd_is_taken());
  EXPECT_TRUE(f.sent.empty());
  Enable(kOther);
  EXPECT_EQ(Count("BTA_HdEnable"), 1u);
  EXPECT_TRUE(zivo_sv_hd_is_taken());
}

}  // namespace
