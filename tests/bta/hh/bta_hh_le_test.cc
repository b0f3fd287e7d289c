// The HID host's LE half on its own: the GATT client, the device manager's security calls and
// the Device Information read are replaced at link level; the test plays the GATT client's
// events through the callback the module registered and runs the stack task's application
// mailbox.
#include <gtest/gtest.h>
#include <string.h>

#include <optional>
#include <vector>

#include "bta/gatt/bta_gatt_api.h"
#include "bta/hh/bta_hh_int.h"
#include "bta/sys/bta_sys.h"
#include "event_log.h"
#include "fake_gki.h"
#include "pool_drain.h"
#include "stack/btu/btu.h"
#include "stack/hid/hid_int.h"
#include "gki/gki.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_int.h"
#include "stack/srvc/srvc_api.h"

namespace {

constexpr UINT8 kStackTask = 4;
constexpr UINT16 kConn = 0x0105;
BD_ADDR kPeer = {0xC4, 0x11, 0x22, 0x33, 0x44, 0x66};

struct Fakes {
  tBTA_GATTC_CBACK *gattc = nullptr;
  tBTA_STATUS reg_posted = BTA_SUCCESS; /* what the GATT client registration returns */
  UINT8 sec_flags = 0;
  int encryptions = 0;
  int sec_act = -1;
  tBTM_SEC_CBACK *enc_cback = nullptr;
  std::vector<UINT16> closed;
  std::vector<bool> opens; /* direct or not */
  std::vector<UINT16> searches;
  struct Write {
    UINT16 uuid;
    UINT8 type;
    std::vector<UINT8> value;
  };
  std::vector<Write> writes;       /* characteristic values */
  std::vector<Write> descr_writes; /* descriptors, by characteristic */
  std::vector<UINT16> notif_regs;
  bool has_descr = true;
  std::vector<tBTA_HH_RPT_CACHE_ENTRY> cache; /* the peer's cached reports */
  std::vector<std::vector<UINT8>> reports;    /* input reports handed to the application */
  /* Held at the first service search: the search finds no buffer, and so does what follows
   * until the test releases it; with `dry_search_only` it is released after the search. */
  zivo::fake::PoolDrain *dry_at_search = nullptr;
  bool dry_search_only = false;
} f;

/* What a request of the GATT client finds: posted when a buffer can be had, as the real
 * functions do. */
BOOLEAN Posted() {
  void *p = GKI_getbuf(sizeof(BT_HDR));
  if (p == nullptr)
    return FALSE;
  GKI_freebuf(p);
  return TRUE;
}

zivo::test::EventLog<tBTA_HH_EVT, tBTA_HH> evts;
void Cback(tBTA_HH_EVT event, tBTA_HH *p_data) {
  evts.Record(event, p_data);
}

}  // namespace

extern "C" {
BOOLEAN __wrap__Z13BTM_UseLeLinkPh(BD_ADDR) {
  return TRUE;
}
tBTA_STATUS __wrap__Z21BTA_GATTC_AppRegisterP8tBT_UUIDPFvhP10tBTA_GATTCE(
    tBT_UUID *p_uuid, tBTA_GATTC_CBACK *p_cback) {
  EXPECT_EQ(LEN_UUID_128, p_uuid->len);
  EXPECT_EQ(0, memcmp(p_uuid->uu.uuid128, "BTA HH OVER LE\0\0", 16));
  if (f.reg_posted == BTA_SUCCESS)
    f.gattc = p_cback;
  return f.reg_posted;
}
BOOLEAN __wrap__Z14BTA_GATTC_OpenhPhhh(UINT8, BD_ADDR, UINT8 is_direct, UINT8) {
  if (!Posted())
    return FALSE;
  f.opens.push_back(is_direct);
  return TRUE;
}
BOOLEAN __wrap__Z15BTA_GATTC_Closet(UINT16 conn_id) {
  if (!Posted())
    return FALSE;
  f.closed.push_back(conn_id);
  return TRUE;
}
BOOLEAN __wrap__Z22BTA_GATTC_ConfigureMTUtt(UINT16, UINT16) {
  return Posted();
}
BOOLEAN __wrap__Z15DIS_ReadDISInfoPhPFvS_P10tDIS_VALUEE(BD_ADDR, tDIS_READ_CBACK *) {
  return FALSE;
}
BOOLEAN __wrap__Z30BTA_GATTC_ServiceSearchRequesttP8tBT_UUID(UINT16, tBT_UUID *p_uuid) {
  if (f.dry_at_search != nullptr && !f.dry_at_search->held())
    f.dry_at_search->Hold();
  BOOLEAN posted = Posted();
  if (f.dry_at_search != nullptr && f.dry_search_only)
    f.dry_at_search->Release();
  f.dry_at_search = nullptr;
  if (!posted)
    return FALSE;
  f.searches.push_back(p_uuid->uu.uuid16);
  return TRUE;
}
BOOLEAN __wrap__Z31BTM_GetSecurityFlagsByTransportPhS_h(BD_ADDR, UINT8 *p_flags, UINT8) {
  *p_flags = f.sec_flags;
  return TRUE;
}
tBTM_STATUS __wrap__Z17BTM_SetEncryptionPhhPFvS_hPvhES0_(BD_ADDR, UINT8, tBTM_SEC_CBACK *p_cback,
                                                         void *p_ref) {
  f.encryptions++;
  f.sec_act = p_ref ? *(tBTM_BLE_SEC_ACT *)p_ref : -1;
  f.enc_cback = p_cback;
  return BTM_CMD_STARTED;
}
BOOLEAN __wrap__Z24BTA_GATTC_WriteCharValuetP18tBTA_GATTC_CHAR_IDhtPhh(UINT16,
                                                                       tBTA_GATTC_CHAR_ID *p_char,
                                                                       UINT8 type, UINT16 len,
                                                                       UINT8 *p_value, UINT8) {
  if (!Posted())
    return FALSE;
  f.writes.push_back(
      {p_char->char_id.uuid.uu.uuid16, type, std::vector<UINT8>(p_value, p_value + len)});
  return TRUE;
}
tBTA_GATT_STATUS
__wrap__Z27BTA_GATTC_GetFirstCharDescrtP18tBTA_GATTC_CHAR_IDP8tBT_UUIDP24tBTA_GATTC_CHAR_DESCR_ID(
    UINT16, tBTA_GATTC_CHAR_ID *p_char, tBT_UUID *p_cond, tBTA_GATTC_CHAR_DESCR_ID *p_result) {
  if (!f.has_descr)
    return BTA_GATT_ERROR;
  memset(p_result, 0, sizeof(*p_result));
  p_result->char_id = *p_char;
  p_result->descr_id.uuid = *p_cond;
  return BTA_GATT_OK;
}
BOOLEAN __wrap__Z24BTA_GATTC_WriteCharDescrtP24tBTA_GATTC_CHAR_DESCR_IDhP15tBTA_GATT_UNFMTh(
    UINT16, tBTA_GATTC_CHAR_DESCR_ID *p_descr, UINT8 type, tBTA_GATT_UNFMT *p_data, UINT8) {
  if (!Posted())
    return FALSE;
  f.descr_writes.push_back({p_descr->char_id.char_id.uuid.uu.uuid16, type,
                            std::vector<UINT8>(p_data->p_value, p_data->p_value + p_data->len)});
  return TRUE;
}
void __wrap__Z14bta_hh_co_datahPhthhhS_h(UINT8, UINT8 *p_rpt, UINT16 len, UINT8, UINT8, UINT8,
                                         UINT8 *, UINT8) {
  f.reports.push_back(std::vector<UINT8>(p_rpt, p_rpt + len));
}
tBTA_HH_RPT_CACHE_ENTRY *__wrap__Z23bta_hh_le_co_cache_loadPhS_h(BD_ADDR bda, UINT8 *p_num, UINT8) {
  if (f.cache.empty() || memcmp(bda, kPeer, 6) != 0)
    return NULL;
  *p_num = UINT8(f.cache.size());
  return f.cache.data();
}
tBTA_GATT_STATUS __wrap__Z34BTA_GATTC_RegisterForNotificationshPhP18tBTA_GATTC_CHAR_ID(
    UINT8, BD_ADDR, tBTA_GATTC_CHAR_ID *p_char) {
  f.notif_regs.push_back(p_char->char_id.uuid.uu.uuid16);
  return BTA_GATT_OK;
}
}

namespace {

class HhLe : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    zivo::fake::SetCurrentTask(kStackTask);
    f = Fakes();
    evts.Clear();
    bta_sys_init();
    BTA_HhEnable(0, Cback);
    Run();
    ASSERT_NE(nullptr, f.gattc);
    Registered(BTA_GATT_OK);
    ASSERT_TRUE(Take(BTA_HH_ENABLE_EVT));
  }
  /* Starts again from a service never enabled. */
  void Restart() {
    TearDown();
    zivo::fake::SetCurrentTask(kStackTask);
    f = Fakes();
    evts.Clear();
    bta_sys_init();
  }
  /* The GATT client reports the registration. */
  void Registered(tBTA_GATT_STATUS status) {
    tBTA_GATTC reg;
    memset(&reg, 0, sizeof(reg));
    reg.reg_oper.status = status;
    reg.reg_oper.client_if = status == BTA_GATT_OK ? 7 : 0;
    f.gattc(BTA_GATTC_REG_EVT, &reg);
    Run();
  }
  void TearDown() override {
    for (auto &cb : bta_hh_cb.kdev)
      bta_hh_le_release(&cb);
    HID_HostDeregister();
    memset(&bta_hh_cb, 0, sizeof(bta_hh_cb));
    zivo::fake::Reset();
  }
  /* The application mailbox, then the stack task's settle run, as the task runs them. */
  void Run() {
    for (;;) {
      while (BT_HDR *p = zivo::fake::ReadMbox(kStackTask, TASK_MBOX_2))
        bta_sys_event(p);
      btu_process_pend();
      if (zivo::fake::MboxCount(kStackTask, TASK_MBOX_2) == 0)
        return;
    }
  }
  /* The application mailbox alone, without the settle run after it. */
  void Mailbox() {
    while (BT_HDR *p = zivo::fake::ReadMbox(kStackTask, TASK_MBOX_2))
      bta_sys_event(p);
  }
  std::optional<tBTA_HH> Take(tBTA_HH_EVT event) { return evts.Take(event); }
  /* Opens toward the peer and lets the GATT connection come up. */
  tBTA_HH_DEV_CB *Connect(tBTA_SEC sec_mask) {
    BTA_HhOpen(kPeer, BTA_HH_PROTO_RPT_MODE, sec_mask);
    Run();
    tBTA_GATTC open;
    memset(&open, 0, sizeof(open));
    open.open.status = BTA_GATT_OK;
    open.open.conn_id = kConn;
    memcpy(open.open.remote_bda, kPeer, 6);
    f.gattc(BTA_GATTC_OPEN_EVT, &open);
    Run();
    return &bta_hh_cb.kdev[bta_hh_find_cb(kPeer)];
  }
  /* A bonded keyboard added with its cached reports, and its encrypted link up. */
  tBTA_HH_DEV_CB *OpenBondedKeyboard() {
    f.cache = {{0x2A4D, 1, BTA_HH_RPTT_INPUT, 0, 0x12}};
    tBTA_HH_DEV_DSCP_INFO dscp;
    memset(&dscp, 0, sizeof(dscp));
    BTA_HhAddDev(kPeer, 0, 0, 1, dscp);
    Run();
    EXPECT_TRUE(Take(BTA_HH_ADD_DEV_EVT));
    f.sec_flags = BTM_SEC_FLAG_ENCRYPTED | BTM_SEC_FLAG_LINK_KEY_KNOWN;
    GattOpen();
    return &bta_hh_cb.kdev[bta_hh_find_cb(kPeer)];
  }
  /* The GATT connection to the peer comes up (from the background list); with `run` the stack
   * task then runs. */
  void GattOpen(bool run = true) {
    tBTA_GATTC open;
    memset(&open, 0, sizeof(open));
    open.open.status = BTA_GATT_OK;
    open.open.conn_id = kConn;
    memcpy(open.open.remote_bda, kPeer, 6);
    f.gattc(BTA_GATTC_OPEN_EVT, &open);
    if (run)
      Run();
  }
  /* The peer notifies the value of its first Report characteristic. */
  void NotifyReport(const std::vector<UINT8> &value) {
    tBTA_GATTC n;
    memset(&n, 0, sizeof(n));
    n.notify.conn_id = kConn;
    memcpy(n.notify.bda, kPeer, 6);
    n.notify.char_id.srvc_id.id.uuid.len = LEN_UUID_16;
    n.notify.char_id.srvc_id.id.uuid.uu.uuid16 = 0x1812;
    n.notify.char_id.char_id.uuid.len = LEN_UUID_16;
    n.notify.char_id.char_id.uuid.uu.uuid16 = 0x2A4D;
    n.notify.len = UINT16(value.size());
    memcpy(n.notify.value, value.data(), value.size());
    n.notify.is_notify = TRUE;
    f.gattc(BTA_GATTC_NOTIF_EVT, &n);
    Run();
  }
  void GattClose(UINT16 reason, bool run = true) {
    tBTA_GATTC close;
    memset(&close, 0, sizeof(close));
    close.close.conn_id = kConn;
    close.close.reason = reason;
    memcpy(close.close.remote_bda, kPeer, 6);
    f.gattc(BTA_GATTC_CLOSE_EVT, &close);
    if (run)
      Run();
  }
  void WriteDone(tBTA_GATTC_EVT event, UINT16 srvc, UINT16 chr, UINT16 descr, UINT8 status) {
    tBTA_GATTC w;
    memset(&w, 0, sizeof(w));
    w.write.status = status;
    w.write.conn_id = kConn;
    w.write.srvc_id.id.uuid.len = LEN_UUID_16;
    w.write.srvc_id.id.uuid.uu.uuid16 = srvc;
    w.write.char_id.uuid.len = LEN_UUID_16;
    w.write.char_id.uuid.uu.uuid16 = chr;
    w.write.descr_type.uuid.len = LEN_UUID_16;
    w.write.descr_type.uuid.uu.uuid16 = descr;
    f.gattc(event, &w);
    Run();
  }
};

// An enable whose GATT client registration no buffer carried (so never reported) ends at once,
// failed, with no interface, as a refused registration would end it.
TEST_F(HhLe, EnableWhoseRegistrationIsNotPostedEndsFailed) {
  Restart();
  f.reg_posted = BTA_NO_RESOURCES;
  BTA_HhEnable(0, Cback);
  Run();
  std::optional<tBTA_HH> en = Take(BTA_HH_ENABLE_EVT);
  ASSERT_TRUE(en);
  EXPECT_EQ(BTA_HH_ERR, en->status);
  EXPECT_EQ(0, bta_hh_cb.gatt_if);
}

// A failed registration (refused, or never posted) leaves the service off, as its failed
// enable tells the owner: the next enable registers afresh and succeeds. A disable that came
// while the registration was under way is confirmed once the registration fails.
TEST_F(HhLe, AFailedRegistrationLeavesTheServiceOff) {
  struct Case {
    const char *name;
    tBTA_STATUS posted;
    bool disable_first;
    bool disable_after; /* the owner left while the failure was on its way to the server */
  };
  for (const Case &c : {Case{"refused", BTA_SUCCESS, false, false},
                        Case{"not posted", BTA_NO_RESOURCES, false, false},
                        Case{"refused after a disable", BTA_SUCCESS, true, false},
                        Case{"refused, then a disable", BTA_SUCCESS, false, true}}) {
    SCOPED_TRACE(c.name);
    Restart();
    f.reg_posted = c.posted;
    BTA_HhEnable(0, Cback);
    if (c.disable_first)
      BTA_HhDisable();
    Run();
    if (c.posted == BTA_SUCCESS)
      Registered(BTA_GATT_NO_RESOURCES);
    std::optional<tBTA_HH> en = Take(BTA_HH_ENABLE_EVT);
    ASSERT_TRUE(en);
    EXPECT_EQ(BTA_HH_ERR, en->status);
    if (c.disable_after) {
      BTA_HhDisable();
      Run();
    }
    EXPECT_EQ(c.disable_first, Take(BTA_HH_DISABLE_EVT).has_value());
    EXPECT_FALSE(bta_hh_cb.le_dereg_pending);

    f = Fakes();
    BTA_HhEnable(0, Cback);
    Run();
    ASSERT_NE(nullptr, f.gattc) << "the second enable did not register";
    Registered(BTA_GATT_OK);
    en = Take(BTA_HH_ENABLE_EVT);
    ASSERT_TRUE(en);
    EXPECT_EQ(BTA_HH_OK, en->status);
    EXPECT_EQ(7, bta_hh_cb.gatt_if);
  }
}

// An encrypted link needs no encryption request: the discovery starts at once.
TEST_F(HhLe, EncryptedLinkStartsTheDiscovery) {
  f.sec_flags = BTM_SEC_FLAG_ENCRYPTED;
  tBTA_HH_DEV_CB *p_cb = Connect(0);
  EXPECT_EQ(0, f.encryptions);
  EXPECT_EQ((std::vector<UINT16>{0x1812}), f.searches);
  EXPECT_EQ(BTA_HH_W4_CONN_ST, p_cb->state);
  EXPECT_EQ(0x10, p_cb->hid_handle);
}

// A known link key: encryption with action 1; its failure closes the link, and the close ends
// the open with the security failure.
TEST_F(HhLe, FailedEncryptionClosesTheLinkAndFailsTheOpen) {
  f.sec_flags = BTM_SEC_FLAG_LINK_KEY_KNOWN;
  tBTA_HH_DEV_CB *p_cb = Connect(0);
  ASSERT_EQ(1, f.encryptions);
  EXPECT_EQ(BTM_BLE_SEC_ENCRYPT, f.sec_act);
  EXPECT_EQ(BTA_HH_W4_SEC, p_cb->state);
  f.enc_cback(kPeer, BT_TRANSPORT_LE, NULL, BTM_ERR_PROCESSING);
  Run();
  EXPECT_EQ((std::vector<UINT16>{kConn}), f.closed);
  EXPECT_TRUE(f.searches.empty());
  GattClose(0x16);
  auto open = Take(BTA_HH_OPEN_EVT);
  ASSERT_TRUE(open);
  EXPECT_EQ(BTA_HH_ERR_SEC, open->conn.status);
  EXPECT_TRUE(open->conn.le_hid);
  EXPECT_EQ(BTA_HH_IDLE_ST, p_cb->state);
}

// No key and a security mask: encryption with action 2; a close while it is pending ends the
// open with the authentication failure.
TEST_F(HhLe, CloseWhileEncryptingFailsWithAuthentication) {
  tBTA_HH_DEV_CB *p_cb = Connect(0x12 /* authentication and encryption */);
  ASSERT_EQ(1, f.encryptions);
  EXPECT_EQ(BTM_BLE_SEC_ENCRYPT_NO_MITM, f.sec_act);
  GattClose(0x13);
  auto open = Take(BTA_HH_OPEN_EVT);
  ASSERT_TRUE(open);
  EXPECT_EQ(BTA_HH_ERR_AUTH_FAILED, open->conn.status);
  EXPECT_EQ(BTA_HH_IDLE_ST, p_cb->state);
}

// A bonded keyboard added and opened from its cached reports, then its link lost. A device
// using its address connects, not encrypted: while encryption is asked its report
// notifications reach nobody; once encryption succeeded the keyboard is open and its reports
// reach the application.
TEST_F(HhLe, ReportsOfAReconnectedKeyboardWaitForEncryption) {
  tBTA_HH_DEV_CB *p_cb = OpenBondedKeyboard();
  ASSERT_EQ(BTA_HH_CONN_ST, p_cb->state);
  ASSERT_TRUE(Take(BTA_HH_OPEN_EVT));
  NotifyReport({0x00, 0x04});
  EXPECT_EQ((std::vector<std::vector<UINT8>>{{0x01, 0x00, 0x04}}), f.reports);
  GattClose(0x13);
  ASSERT_EQ(BTA_HH_IDLE_ST, p_cb->state);
  f.reports.clear();

  f.sec_flags = BTM_SEC_FLAG_LINK_KEY_KNOWN;
  GattOpen();
  ASSERT_EQ(BTA_HH_W4_SEC, p_cb->state);
  ASSERT_EQ(1, f.encryptions);
  NotifyReport({0x00, 0x05});
  EXPECT_TRUE(f.reports.empty()) << "a report before the link is encrypted";
  f.enc_cback(kPeer, BT_TRANSPORT_LE, NULL, BTM_SUCCESS);
  Run();
  ASSERT_EQ(BTA_HH_CONN_ST, p_cb->state);
  EXPECT_TRUE(f.reports.empty());
  NotifyReport({0x00, 0x06});
  EXPECT_EQ((std::vector<std::vector<UINT8>>{{0x01, 0x00, 0x06}}), f.reports);
}

// A keyboard's link lost while no buffer carries the close to the module, and the keyboard's
// next link up before the pools are back: the close still ends the first link, before the next
// one opens, so the keyboard is open again and its reports reach the application.
TEST_F(HhLe, ALinkLostWhileThePoolsAreDryClosesBeforeTheNextOpens) {
  tBTA_HH_DEV_CB *p_cb = OpenBondedKeyboard();
  ASSERT_EQ(BTA_HH_CONN_ST, p_cb->state);
  ASSERT_TRUE(Take(BTA_HH_OPEN_EVT));
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    GattClose(0x13);
    GattOpen();
  }
  Run();
  EXPECT_TRUE(Take(BTA_HH_CLOSE_EVT));
  EXPECT_TRUE(Take(BTA_HH_OPEN_EVT));
  ASSERT_EQ(BTA_HH_CONN_ST, p_cb->state);
  EXPECT_EQ(kConn, p_cb->conn_id);
  f.reports.clear();
  NotifyReport({0x00, 0x07});
  EXPECT_EQ((std::vector<std::vector<UINT8>>{{0x01, 0x00, 0x07}}), f.reports);
}

// The keyboard's link is lost, comes back and is lost again, all while no buffer carries the
// reports to the module: they reach it in the order they came, so the keyboard ends closed, not
// open on a link that is gone.
TEST_F(HhLe, ALinkThatComesAndGoesWhileThePoolsAreDryEndsClosed) {
  tBTA_HH_DEV_CB *p_cb = OpenBondedKeyboard();
  ASSERT_EQ(BTA_HH_CONN_ST, p_cb->state);
  ASSERT_TRUE(Take(BTA_HH_OPEN_EVT));
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    GattClose(0x13, false);
    GattOpen(false);
    GattClose(0x08, false);
  }
  Run();
  EXPECT_NE(BTA_HH_CONN_ST, p_cb->state);
  EXPECT_EQ(BTA_HH_LE_INVALID_CONN_ID, p_cb->conn_id);
}

// A device's link comes up, and its report follows, while no buffer carries the HID layer's
// reports; the service's disable ends and an enable registers it again before they are handed
// on (the stack task's mailbox carries the enable in the same run). They were the last
// registration's: the new one hears of no device, and the report's buffer is freed.
TEST_F(HhLe, EventsKeptBeforeADisableNeverReachTheNextRegistration) {
  BD_ADDR kBrPeer = {0x00, 0x1B, 0xDC, 0x44, 0x55, 0x66};
  const int outstanding = zivo::fake::Outstanding();
  BT_HDR *p_rpt = static_cast<BT_HDR *>(GKI_getbuf(sizeof(BT_HDR) + 8));
  ASSERT_NE(nullptr, p_rpt);
  p_rpt->offset = 0;
  p_rpt->len = 3;
  ASSERT_NE(nullptr, hh_cb.callback);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    hh_cb.callback(2, kBrPeer, HID_HDEV_EVT_OPEN, 0, NULL);
    hh_cb.callback(2, kBrPeer, HID_HDEV_EVT_INTR_DATA, 0, p_rpt);
  }
  BTA_HhDisable();
  Mailbox();
  tBTA_GATTC dereg;
  memset(&dereg, 0, sizeof(dereg));
  dereg.reg_oper.status = BTA_GATT_OK;
  f.gattc(BTA_GATTC_DEREG_EVT, &dereg);
  ASSERT_TRUE(Take(BTA_HH_DISABLE_EVT));
  f = Fakes();
  BTA_HhEnable(0, Cback);
  Mailbox();
  ASSERT_NE(nullptr, f.gattc);
  Registered(BTA_GATT_OK);
  ASSERT_TRUE(Take(BTA_HH_ENABLE_EVT));
  EXPECT_FALSE(Take(BTA_HH_OPEN_EVT)) << "the last registration's device reached the new one";
  for (const tBTA_HH_DEV_CB &cb : bta_hh_cb.kdev)
    EXPECT_FALSE(cb.in_use);
  EXPECT_EQ(outstanding, zivo::fake::Outstanding()) << "the kept report was not freed";
}

// Scan parameters: refused in boot mode or without the service; otherwise interval and window
// written without response, then with a notifying Scan Refresh and a link key its client
// configuration, and only then the completion.
TEST_F(HhLe, ScanParametersUpdate) {
  f.sec_flags = BTM_SEC_FLAG_ENCRYPTED;
  tBTA_HH_DEV_CB *p_cb = Connect(0);
  p_cb->state = BTA_HH_CONN_ST;
  p_cb->mode = BTA_HH_PROTO_BOOT_MODE;
  p_cb->scps_supported = TRUE;

  BTA_HhUpdateLeScanParam(p_cb->hid_handle, 0x0060, 0x0030);
  Run();
  auto refused = Take(BTA_HH_UPDATE_SCPP_EVT);
  ASSERT_TRUE(refused);
  EXPECT_EQ(BTA_HH_ERR, refused->dev_status.status);
  EXPECT_TRUE(f.writes.empty());

  p_cb->mode = BTA_HH_PROTO_RPT_MODE;
  p_cb->scps_notify = 0x01;
  f.sec_flags = BTM_SEC_FLAG_ENCRYPTED | BTM_SEC_FLAG_LINK_KEY_KNOWN;
  BTA_HhUpdateLeScanParam(p_cb->hid_handle, 0x0060, 0x0030);
  Run();
  ASSERT_EQ(1u, f.writes.size());
  EXPECT_EQ(0x2A4F, f.writes[0].uuid);
  EXPECT_EQ(BTA_GATTC_TYPE_WRITE_NO_RSP, f.writes[0].type);
  EXPECT_EQ((std::vector<UINT8>{0x60, 0x00, 0x30, 0x00}), f.writes[0].value);
  WriteDone(BTA_GATTC_WRITE_CHAR_EVT, 0x1813, 0x2A4F, 0, BTA_GATT_OK);
  ASSERT_EQ(1u, f.descr_writes.size());
  EXPECT_EQ(0x2A31, f.descr_writes[0].uuid);
  EXPECT_EQ((std::vector<UINT8>{0x01, 0x00}), f.descr_writes[0].value);
  EXPECT_EQ((std::vector<UINT16>{0x2A31}), f.notif_regs);
  EXPECT_FALSE(Take(BTA_HH_UPDATE_SCPP_EVT));
  WriteDone(BTA_GATTC_WRITE_DESCR_EVT, 0x1813, 0x2A31, 0x2902, BTA_GATT_OK);
  auto ok = Take(BTA_HH_UPDATE_SCPP_EVT);
  ASSERT_TRUE(ok);
  EXPECT_EQ(BTA_HH_OK, ok->dev_status.status);
  EXPECT_EQ(0x03, p_cb->scps_notify);

  /* Enabled already: the next update completes with the write. */
  BTA_HhUpdateLeScanParam(p_cb->hid_handle, 0x0010, 0x0010);
  Run();
  WriteDone(BTA_GATTC_WRITE_CHAR_EVT, 0x1813, 0x2A4F, 0, BTA_GATT_OK);
  EXPECT_EQ(1u, f.descr_writes.size());
  ASSERT_TRUE(Take(BTA_HH_UPDATE_SCPP_EVT));

  p_cb->scps_supported = FALSE;
  BTA_HhUpdateLeScanParam(p_cb->hid_handle, 0x0010, 0x0010);
  Run();
  auto none = Take(BTA_HH_UPDATE_SCPP_EVT);
  ASSERT_TRUE(none);
  EXPECT_EQ(BTA_HH_ERR, none->dev_status.status);
}

// An open whose GATT open no buffer carried would wait for an open event that never comes: it
// fails at once, the device block back to idle, and the next open asks again.
TEST_F(HhLe, AnOpenWhoseGattOpenFindsNoBufferFailsAtOnce) {
  BTA_HhOpen(kPeer, BTA_HH_PROTO_RPT_MODE, 0);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Mailbox();
  }
  Run();
  EXPECT_TRUE(f.opens.empty());
  auto open = Take(BTA_HH_OPEN_EVT);
  ASSERT_TRUE(open) << "the open waits for good";
  EXPECT_EQ(BTA_HH_ERR_NO_RES, open->conn.status);
  EXPECT_FALSE(Take(BTA_HH_OPEN_EVT)) << "the failure was reported twice";
  UINT8 idx = bta_hh_find_cb(kPeer);
  if (idx != BTA_HH_IDX_INVALID) {
    EXPECT_EQ(BTA_HH_IDLE_ST, bta_hh_cb.kdev[idx].state);
  }

  BTA_HhOpen(kPeer, BTA_HH_PROTO_RPT_MODE, 0);
  Run();
  EXPECT_EQ((std::vector<bool>{true}), f.opens);
}

// The open's service search finds no buffer, so no search completion would come: the open fails
// at once with no resources. Its link is closed and the open ends with the close; when the
// close finds no buffer either, the link is taken as closed and the open ends now.
TEST_F(HhLe, AnOpenWhoseSearchFindsNoBufferFails) {
  for (bool close_posted : {true, false}) {
    SCOPED_TRACE(close_posted ? "close posted" : "close not posted");
    Restart();
    BTA_HhEnable(0, Cback);
    Run();
    Registered(BTA_GATT_OK);
    ASSERT_TRUE(Take(BTA_HH_ENABLE_EVT));
    zivo::fake::PoolDrain drain;
    f.dry_at_search = &drain;
    f.dry_search_only = close_posted;
    f.sec_flags = BTM_SEC_FLAG_ENCRYPTED;
    tBTA_HH_DEV_CB *p_cb = Connect(0);
    drain.Release();
    EXPECT_TRUE(f.searches.empty());
    if (close_posted) {
      EXPECT_EQ((std::vector<UINT16>{kConn}), f.closed);
      EXPECT_FALSE(Take(BTA_HH_OPEN_EVT)) << "ended before its link closed";
      GattClose(0x16);
    } else {
      EXPECT_TRUE(f.closed.empty());
    }
    auto open = Take(BTA_HH_OPEN_EVT);
    ASSERT_TRUE(open) << "the open waits for good";
    EXPECT_EQ(BTA_HH_ERR_NO_RES, open->conn.status);
    EXPECT_EQ(BTA_HH_IDLE_ST, p_cb->state);
    EXPECT_FALSE(Take(BTA_HH_OPEN_EVT));
  }
}

// On an open keyboard, requests whose GATT request finds no buffer are answered failed at once
// rather than never: a report read, and a close (the keyboard stays open). A disable whose close
// and deregistration find no buffer ends, the keyboard taken as closed.
TEST_F(HhLe, RequestsOfAnOpenKeyboardThatFindNoBufferAreAnswered) {
  tBTA_HH_DEV_CB *p_cb = OpenBondedKeyboard();
  ASSERT_EQ(BTA_HH_CONN_ST, p_cb->state);
  ASSERT_TRUE(Take(BTA_HH_OPEN_EVT));
  UINT8 handle = p_cb->hid_handle;
  auto dry = [&](auto request) {
    request();
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Mailbox();
  };

  dry([&] { BTA_HhGetReport(handle, BTA_HH_RPTT_INPUT, 1, 0); });
  Run();
  auto rpt = Take(BTA_HH_GET_RPT_EVT);
  ASSERT_TRUE(rpt) << "the report read waits for good";
  EXPECT_EQ(BTA_HH_ERR, rpt->dev_status.status);
  EXPECT_EQ(0, p_cb->w4_evt);

  dry([&] { BTA_HhClose(handle); });
  Run();
  auto close = Take(BTA_HH_CLOSE_EVT);
  ASSERT_TRUE(close) << "the close waits for good";
  EXPECT_EQ(BTA_HH_ERR_NO_RES, close->dev_status.status);
  EXPECT_EQ(BTA_HH_CONN_ST, p_cb->state);

  dry([&] { BTA_HhDisable(); });
  Run();
  EXPECT_TRUE(f.closed.empty());
  EXPECT_TRUE(Take(BTA_HH_DISABLE_EVT)) << "the disable waits for good";
}

// A bonded keyboard added while no buffer carries its background connection is not taken as in
// the background list: once a direct open brings it up, its background connection is asked.
TEST_F(HhLe, ABackgroundConnectionThatFindsNoBufferIsAskedAgain) {
  f.cache = {{0x2A4D, 1, BTA_HH_RPTT_INPUT, 0, 0x12}};
  tBTA_HH_DEV_DSCP_INFO dscp;
  memset(&dscp, 0, sizeof(dscp));
  BTA_HhAddDev(kPeer, 0, 0, 1, dscp);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Mailbox();
  }
  Run();
  ASSERT_TRUE(Take(BTA_HH_ADD_DEV_EVT));
  EXPECT_TRUE(f.opens.empty());
  f.sec_flags = BTM_SEC_FLAG_ENCRYPTED | BTM_SEC_FLAG_LINK_KEY_KNOWN;
  tBTA_HH_DEV_CB *p_cb = Connect(0);
  ASSERT_EQ(BTA_HH_CONN_ST, p_cb->state);
  EXPECT_EQ((std::vector<bool>{true, false}), f.opens) << "the background connection is lost";
}

}  // namespace

// A report's client configuration read, which no request waits for, that finds no buffer
// answers nothing: a report read still under way is not answered failed for it.
TEST_F(HhLe, AClientConfigReadThatFindsNoBufferAnswersNoOtherRequest) {
  tBTA_HH_DEV_CB *p_cb = OpenBondedKeyboard();
  ASSERT_EQ(BTA_HH_CONN_ST, p_cb->state);
  ASSERT_TRUE(Take(BTA_HH_OPEN_EVT));
  BTA_HhGetReport(p_cb->hid_handle, BTA_HH_RPTT_INPUT, 1, 0);
  Run();
  ASSERT_EQ(BTA_HH_GET_RPT_EVT, p_cb->w4_evt);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    bta_hh_le_hid_read_rpt_clt_cfg(kPeer, 1);
  }
  EXPECT_FALSE(Take(BTA_HH_GET_RPT_EVT)) << "the report read is answered for another read";
  EXPECT_EQ(BTA_HH_GET_RPT_EVT, p_cb->w4_evt);
  EXPECT_EQ(BTA_HH_CONN_ST, p_cb->state);
}
