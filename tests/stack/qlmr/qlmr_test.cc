// The controller's LE vendor extensions and link suspend, driven through their API and the
// stack's vendor hook: the vendor commands' parameter bytes, the completions and vendor events
// the controller answers with (short ones included), and what they change in the device
// manager and L2CAP.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "../btm/btm_test_util.h"
#include "include/hcidefs.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/gatt/gatt_int.h"
#include "stack/l2cap/l2c_int.h"
#include "stack/qlmr/qlmr_int.h"

using Bytes = std::vector<UINT8>;

/* GATT's sending of a burst PDU, recorded (see CMakeLists). */
static Bytes g_burst_sent;
extern "C" {
// The name is "__wrap_" followed by the mangled name of the real function, so it needs C linkage;
// a change in the real signature changes that name and the replacement no longer matches. The
// payload is copied before the free because this function takes over the buffer, and TRUE makes
// the caller see a successful send.
BOOLEAN __wrap__Z24gatt_send_ble_burst_dataPhP6BT_HDR(BD_ADDR, BT_HDR *p_buf) {
  const UINT8 *d = (const UINT8 *)(p_buf + 1) + p_buf->offset;
  g_burst_sent.assign(d, d + p_buf->len);
  GKI_freebuf(p_buf);
  return TRUE;
}
}

namespace {

// Vendor opcode whose first parameter byte is a subcode; the packet filters, the feature word and
// the RSSI monitor share it, so the tests tell the commands apart by params[0].
constexpr UINT16 kMeta = 0xFCE9;
constexpr UINT16 kApcf = 0xFD57;
const BD_ADDR kPeerA = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
const BD_ADDR kPeerB = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
/* The addresses as the commands carry them, least significant byte first. */
const Bytes kPeerAWire = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};

struct PfReport {
  UINT8 action;
  UINT8 cond_type;
  UINT8 status;
};
std::vector<PfReport> g_pf;
void PfCback(UINT8 action, tBTM_BLE_PF_COND_TYPE cond_type, tBTM_STATUS status) {
  g_pf.push_back({action, cond_type, status});
}

struct ApcfReport {
  UINT8 action, type, status, num_avail;
};
std::vector<ApcfReport> g_apcf;
void ApcfCfgCback(tBTM_BLE_APCF_COND_OP action, tBTM_BLE_APCF_COND_TYPE type, UINT8 status,
                  UINT8 num_avail) {
  g_apcf.push_back({action, type, status, num_avail});
}
std::vector<ApcfReport> g_apcf_enable;
// The enable callback reports just two values, so type and num_avail are filled with 0 to reuse
// ApcfReport.
void ApcfEnableCback(UINT8 enable, UINT8 status) {
  g_apcf_enable.push_back({enable, 0, status, 0});
}

struct RssiReport {
  Bytes bda;
  UINT8 alert;
  INT8 rssi;
};
std::vector<RssiReport> g_link_rssi, g_adv_rssi;
// The address is copied into the record, so the checks made after the callback has returned do not
// depend on the caller's pointer.
void LinkRssi(BD_ADDR bda, UINT8 alert, INT8 rssi) {
  g_link_rssi.push_back({Bytes(bda, bda + 6), alert, rssi});
}
void AdvRssi(BD_ADDR bda, UINT8 alert, INT8 rssi) {
  g_adv_rssi.push_back({Bytes(bda, bda + 6), alert, rssi});
}

struct BurstReport {
  Bytes bda;
  Bytes data;
};
std::vector<BurstReport> g_burst;
void BurstCback(BD_ADDR bda, UINT16 len, UINT8 *p) {
  g_burst.push_back({Bytes(bda, bda + 6), Bytes(p, p + len)});
}

struct BlReport {
  UINT8 event;
  Bytes bda;
};
std::vector<BlReport> g_bl;
// The address is read through the suspend member for both suspend and resume; for other events it
// stays empty, because the pointer is not known to be meaningful there.
void BlCback(tBTM_BL_EVENT_DATA *p) {
  g_bl.push_back({p->event, p->event == BTM_BL_SUSPEND_EVT || p->event == BTM_BL_RESUME_EVT
                                ? Bytes(p->suspend.p_bda, p->suspend.p_bda + 6)
                                : Bytes()});
}

class QlmrTest : public ::testing::Test {
 protected:
  // The stack comes up first, then the modules whose tables the tests read and write directly.
  // TakeCommands comes last and throws away what the initialisation sent, so each test counts its
  // own commands from zero. The recorders are globals and would otherwise carry reports over from
  // the previous test.
  void SetUp() override {
    StartStack();
    l2c_init();
    btm_acl_init();
    btm_sco_init();
    btm_pm_reset();
    btm_ble_qlmr_init();
    ZEM_QlmrInit();
    g_pf.clear();
    g_apcf.clear();
    g_apcf_enable.clear();
    g_link_rssi.clear();
    g_adv_rssi.clear();
    g_burst.clear();
    g_burst_sent.clear();
    g_bl.clear();
    TakeCommands();
  }
  void TearDown() override { EndStack(); }
  /* HCI events as the controller sends them: they complete the oldest pending command of
   * their opcode and keep the command window wide open. */
  static constexpr UINT8 kWindow = 250;
  // Builds a whole event behind a BT_HDR: code, one length byte, parameters. The length byte
  // limits params to 255 bytes. The buffer is still owned here after btu_hcif_process_event, hence
  // the free. The ASSERT leaves just this helper, not the calling test.
  void Event(UINT8 code, Bytes params) {
    BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 2 + params.size()));
    ASSERT_NE(p, nullptr);
    UINT8 *d = (UINT8 *)(p + 1);
    d[0] = code;
    d[1] = (UINT8)params.size();
    memcpy(d + 2, params.data(), params.size());
    p->event = BT_EVT_TO_BTU_HCI_EVT;
    p->offset = 0;
    p->len = (UINT16)(2 + params.size());
    p->layer_specific = 0;
    btu_hcif_process_event(0, p);
    GKI_freebuf(p);
  }
  // Puts the command window and the opcode, low byte first, in front of the return parameters: for
  // 0xFCE9 and {0, 1} the event carries FA E9 FC 00 01. rp is taken by value because it is changed
  // here.
  void Complete(UINT16 opcode, Bytes rp) {
    rp.insert(rp.begin(), {kWindow, (UINT8)opcode, (UINT8)(opcode >> 8)});
    Event(HCI_COMMAND_COMPLETE_EVT, rp);
  }
  // In a command status event the status comes before the window and the opcode, unlike in
  // Complete, where it is the first return parameter after them.
  void Status(UINT16 opcode, UINT8 status) {
    Event(HCI_COMMAND_STATUS_EVT, {status, kWindow, (UINT8)opcode, (UINT8)(opcode >> 8)});
  }
  // Goes straight to the vendor event handler, without an HCI header, so e starts with the
  // vendor's own event code. It is taken by value to give the handler a writable pointer.
  void VendorEvent(Bytes e) { btm_vendor_specific_evt(e.data(), (UINT8)e.size()); }
  // An index past the end gives an empty vector, so a missing command shows up as a failed
  // comparison instead of a read outside the vector.
  static Bytes Params(const std::vector<Cmd> &cmds, size_t i) {
    return i < cmds.size() ? cmds[i].params : Bytes();
  }
  // 0xEE stands for a command with another opcode or without parameters. No test expects that
  // value, so such a command makes the comparison fail.
  static std::vector<UINT8> Subcodes(const std::vector<Cmd> &cmds) {
    std::vector<UINT8> s;
    for (auto &c : cmds)
      s.push_back(c.opcode == kMeta && !c.params.empty() ? c.params[0] : 0xEE);
    return s;
  }
  /* A link in the ACL table (and, for BR/EDR, with its power-mode block). */
  tACL_CONN *Link(int idx, const BD_ADDR bda, UINT16 handle, UINT8 transport) {
    // The entry is written directly, with no connection event. idx picks both the ACL entry and
    // the power-mode block, which must agree, and handle must be the one that the later vendor
    // events carry.
    tACL_CONN *p = &btm_cb.acl_db[idx];
    p->in_use = TRUE;
    p->transport = transport;
    p->hci_handle = handle;
    memcpy(p->remote_addr, bda, 6);
    btm_pm_sm_alloc((UINT8)idx);
    return p;
  }
  tBLE_BD_ADDR Target(const BD_ADDR bda) {
    tBLE_BD_ADDR t;
    t.type = BLE_ADDR_PUBLIC;
    memcpy(t.bda, bda, 6);
    return t;
  }
};

// ---- Packet filters ----

TEST_F(QlmrTest, EnablingNeedsAConfiguredFilter) {
  tBLE_BD_ADDR t = Target(kPeerA);
  EXPECT_EQ(BTM_BleEnableFilterCondition(TRUE, &t, PfCback), BTM_WRONG_MODE);
  EXPECT_EQ(BTM_BleEnableFilterCondition(TRUE, NULL, PfCback), BTM_WRONG_MODE);
  /* A broadcaster with a counter whose mask is empty. */
  tBTM_BLE_PF_COUNT *p = &btm_ble_qlmr_cb.addr_filter_count[3];
  // The entry can be found by its address, but no condition has been counted in its mask, so
  // enabling has to be refused just as if the entry were missing.
  p->in_use = TRUE;
  memcpy(p->bd_addr, kPeerA, 6);
  EXPECT_EQ(BTM_BleEnableFilterCondition(TRUE, &t, PfCback), BTM_WRONG_MODE);
  EXPECT_TRUE(TakeCommands().empty());
  // A refused call must not leave its callback stored: a stored callback goes with a pending
  // operation, and the next request would then be answered with BTM_BUSY.
  EXPECT_EQ(btm_ble_qlmr_cb.p_adv_pf_cback, nullptr);
}

TEST_F(QlmrTest, UuidForANewBroadcasterAddsItsAddressFirstThenEnables) {
  tBLE_BD_ADDR t = Target(kPeerA);
  tBTM_BLE_PF_COND_PARAM cond;
  memset(&cond, 0, sizeof(cond));
  cond.srvc_uuid.p_target_addr = &t;
  cond.srvc_uuid.uuid.len = LEN_UUID_16;
  cond.srvc_uuid.uuid.uu.uuid16 = 0x180D;
  cond.srvc_uuid.cond_logic = BTM_BLE_PF_LOGIC_AND;
  ASSERT_EQ(BTM_BleCfgFilterCondition(BTM_BLE_SCAN_COND_ADD, BTM_BLE_PF_SRVC_UUID, &cond, PfCback),
            BTM_CMD_STARTED);
  auto cmds = TakeCommands();
  // Subcode 6 adds the address and 7 the service UUID. The caller asked just for the UUID; the
  // address condition is sent ahead of it because this broadcaster has no counter yet.
  ASSERT_EQ(Subcodes(cmds), (Bytes{6, 7}));
  Bytes addr_add = {6, 0};
  addr_add.insert(addr_add.end(), kPeerAWire.begin(), kPeerAWire.end());
  addr_add.push_back(0);
  EXPECT_EQ(cmds[0].params, addr_add);
  Bytes uuid_add = {7, 0};
  uuid_add.insert(uuid_add.end(), kPeerAWire.begin(), kPeerAWire.end());
  // After the address come its type (0, public), the logic (1, AND) and the UUID 0x180D with the
  // low byte first.
  uuid_add.insert(uuid_add.end(), {0x00, 0x01, 0x0D, 0x18});
  EXPECT_EQ(cmds[1].params, uuid_add);
  EXPECT_EQ(memcmp(btm_ble_qlmr_cb.cur_filter_target.bda, kPeerA, 6), 0);

  /* One operation at a time. */
  EXPECT_EQ(
      BTM_BleCfgFilterCondition(BTM_BLE_SCAN_COND_CLEAR, BTM_BLE_PF_LOCAL_NAME, NULL, PfCback),
      BTM_BUSY);
  EXPECT_EQ(BTM_BleEnableFilterCondition(FALSE, NULL, PfCback), BTM_BUSY);
  EXPECT_TRUE(TakeCommands().empty());

  /* The address completion does not end the operation; the UUID's does, and counts one UUID
   * (capacity 8, 7 left) for the broadcaster. */
  Complete(kMeta, {0, 6, 0, 7});
  EXPECT_TRUE(g_pf.empty());
  // The return bytes are status, subcode, action and the number of free entries. The used count is
  // the capacity minus the free ones, here 8 - 7 = 1.
  Complete(kMeta, {0, 7, 0, 7});
  ASSERT_EQ(g_pf.size(), 1u);
  EXPECT_EQ(g_pf[0].action, BTM_BLE_PF_CONFIG);
  EXPECT_EQ(g_pf[0].cond_type, BTM_BLE_PF_SRVC_UUID);
  EXPECT_EQ(g_pf[0].status, 0);
  tBTM_BLE_PF_COUNT *p_counter = btm_ble_find_addr_filter_counter(&t);
  ASSERT_NE(p_counter, nullptr);
  EXPECT_EQ(p_counter->pf_counter[BTM_BLE_PF_SRVC_UUID], 1);
  EXPECT_EQ(p_counter->feat_mask, 1u << BTM_BLE_PF_SRVC_UUID);

  /* Enabling for the broadcaster: its mask, then the feature word with the filter bit. */
  ASSERT_EQ(BTM_BleEnableFilterCondition(TRUE, &t, PfCback), BTM_CMD_STARTED);
  cmds = TakeCommands();
  ASSERT_EQ(Subcodes(cmds), (Bytes{5, 1}));
  Bytes enable = {5, 0};
  enable.insert(enable.end(), kPeerAWire.begin(), kPeerAWire.end());
  // The address type 0 is followed by the mask 0x0004, low byte first. That is the bit of
  // BTM_BLE_PF_SRVC_UUID in feat_mask, a numbering separate from the subcode 7 that the UUID
  // command uses.
  enable.insert(enable.end(), {0x00, 0x04, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(cmds[0].params, enable);
  EXPECT_EQ(cmds[1].params, (Bytes{1, 0x02, 0, 0, 0}));
  // Enabling also takes two commands, and the operation ends with the answer to the second, the
  // feature word. That answer has just status and subcode, so the code must not demand an action
  // byte from it.
  Complete(kMeta, {0, 5, 0});
  EXPECT_EQ(g_pf.size(), 1u);
  Complete(kMeta, {0, 1});
  ASSERT_EQ(g_pf.size(), 2u);
  EXPECT_EQ(g_pf[1].action, BTM_BLE_PF_ENABLE);
  EXPECT_EQ(g_pf[1].cond_type, 1);
  EXPECT_EQ(btm_ble_qlmr_cb.p_adv_pf_cback, nullptr);
}

TEST_F(QlmrTest, ClearAllWithoutBroadcasterClearsEachConditionThenTheFilter) {
  ASSERT_EQ(BTM_BleCfgFilterCondition(BTM_BLE_SCAN_COND_CLEAR, BTM_BLE_PF_TYPE_ALL, NULL, PfCback),
            BTM_CMD_STARTED);
  auto cmds = TakeCommands();
  // The order is manufacturer data, name, service UUID, solicited UUID, and last the filter
  // itself. The first two carry nothing but subcode and action 2 (clear); the others also carry a
  // zero address with 2 in the place of its type, as no broadcaster was given.
  ASSERT_EQ(Subcodes(cmds), (Bytes{10, 9, 7, 8, 5}));
  EXPECT_EQ(cmds[0].params, (Bytes{10, 2}));
  EXPECT_EQ(cmds[1].params, (Bytes{9, 2}));
  EXPECT_EQ(cmds[2].params, (Bytes{7, 2, 0, 0, 0, 0, 0, 0, 2}));
  EXPECT_EQ(cmds[3].params, (Bytes{8, 2, 0, 0, 0, 0, 0, 0, 2}));
  EXPECT_EQ(cmds[4].params, (Bytes{5, 2, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0}));
  /* Only the last completion ends the operation. */
  for (UINT8 sub : {10, 9, 7, 8})
    Complete(kMeta, {0, sub, 2, 4});
  EXPECT_TRUE(g_pf.empty());
  Complete(kMeta, {0, 5, 2});
  ASSERT_EQ(g_pf.size(), 1u);
  EXPECT_EQ(g_pf[0].cond_type, BTM_BLE_PF_TYPE_ALL);
}

TEST_F(QlmrTest, NameAndManufacturerPatternsAreCutToWhatTheControllerTakes) {
  UINT8 data[30];
  for (int i = 0; i < 30; i++)
    data[i] = (UINT8)(i + 1);
  tBTM_BLE_PF_COND_PARAM name, manu;
  memset(&name, 0, sizeof(name));
  // Thirty bytes is one more than a name may have. A name is cut to 29, and manufacturer data to
  // 27 because the company id takes two bytes, so both commands end up with 31 parameter bytes: 2
  // + 29 and 2 + 2 + 27.
  name.local_name = {30, data};
  memset(&manu, 0, sizeof(manu));
  manu.manu_data.company_id = 0x0A0B;
  manu.manu_data.data_len = 30;
  manu.manu_data.p_pattern = data;
  EXPECT_EQ(BTM_BleCfgFilterCondition(BTM_BLE_SCAN_COND_ADD, BTM_BLE_PF_LOCAL_NAME, NULL, PfCback),
            BTM_ILLEGAL_VALUE);
  ASSERT_EQ(BTM_BleCfgFilterCondition(BTM_BLE_SCAN_COND_ADD, BTM_BLE_PF_LOCAL_NAME, &name, PfCback),
            BTM_CMD_STARTED);
  Complete(kMeta, {0, 9, 0, 3});
  ASSERT_EQ(
      BTM_BleCfgFilterCondition(BTM_BLE_SCAN_COND_DELETE, BTM_BLE_PF_MANU_DATA, &manu, PfCback),
      BTM_CMD_STARTED);
  // Both commands are taken at once. The name's completion had to come in between, since the
  // second request would have been BTM_BUSY without it; the delete itself is left unanswered.
  auto cmds = TakeCommands();
  ASSERT_EQ(cmds.size(), 2u);
  Bytes want_name = {9, 0};
  want_name.insert(want_name.end(), data, data + 29);
  EXPECT_EQ(cmds[0].params, want_name);
  Bytes want_manu = {10, 1, 0x0B, 0x0A};
  want_manu.insert(want_manu.end(), data, data + 27);
  EXPECT_EQ(cmds[1].params, want_manu);
  // The call writes the shortened length back into the caller's structure, so a caller that reuses
  // the structure sees 29 and 27 instead of 30.
  EXPECT_EQ(name.local_name.data_len, 29);
  EXPECT_EQ(manu.manu_data.data_len, 27);
  // Entry 0 holds the counts of conditions set without a broadcaster. The completion reported 3
  // free names and the count is 1, so the capacity for names is 4.
  EXPECT_EQ(btm_ble_qlmr_cb.addr_filter_count[0].pf_counter[BTM_BLE_PF_LOCAL_NAME], 1);
}

TEST_F(QlmrTest, RemovedAddressConditionResetsEveryBroadcastersCounters) {
  tBLE_BD_ADDR a = Target(kPeerA), b = Target(kPeerB);
  // The counters are set up by calling the update directly, without commands. It returns the used
  // count: 8 - 6 = 2 for the first broadcaster and 8 - 7 = 1 for the second.
  ASSERT_EQ(btm_ble_cs_update_pf_counter(BTM_BLE_SCAN_COND_ADD, BTM_BLE_PF_SRVC_UUID, &a, 6), 2);
  ASSERT_EQ(btm_ble_cs_update_pf_counter(BTM_BLE_SCAN_COND_ADD, BTM_BLE_PF_SRVC_SOL_UUID, &b, 7),
            1);
  /* A count the controller cannot hold (more free than its capacity) counts as none. */
  EXPECT_EQ(btm_ble_cs_update_pf_counter(BTM_BLE_SCAN_COND_ADD, BTM_BLE_PF_LOCAL_NAME, NULL, 8), 0);

  tBTM_BLE_PF_COND_PARAM cond;
  memset(&cond, 0, sizeof(cond));
  cond.target_addr = a;
  /* A failed completion changes no counter but still ends the operation. */
  ASSERT_EQ(
      BTM_BleCfgFilterCondition(BTM_BLE_SCAN_COND_DELETE, BTM_BLE_PF_ADDR_FILTER, &cond, PfCback),
      BTM_CMD_STARTED);
  Complete(kMeta, {0x0C, 6, 1, 7});
  ASSERT_EQ(g_pf.size(), 1u);
  EXPECT_EQ(g_pf[0].status, 0x0C);
  EXPECT_NE(btm_ble_find_addr_filter_counter(&b), nullptr);

  ASSERT_EQ(
      BTM_BleCfgFilterCondition(BTM_BLE_SCAN_COND_DELETE, BTM_BLE_PF_ADDR_FILTER, &cond, PfCback),
      BTM_CMD_STARTED);
  // The condition names just the first broadcaster, yet the second loses its counter as well. The
  // difference from the failed answer above is the status byte 0.
  Complete(kMeta, {0, 6, 1, 8});
  EXPECT_EQ(btm_ble_find_addr_filter_counter(&a), nullptr);
  EXPECT_EQ(btm_ble_find_addr_filter_counter(&b), nullptr);
  EXPECT_EQ(g_pf.size(), 2u);
  /* A completion of one byte cannot be read: the operation stays pending. */
  ASSERT_EQ(
      BTM_BleCfgFilterCondition(BTM_BLE_SCAN_COND_ADD, BTM_BLE_PF_ADDR_FILTER, &cond, PfCback),
      BTM_CMD_STARTED);
  Complete(kMeta, {0});
  EXPECT_EQ(g_pf.size(), 2u);
  EXPECT_NE(btm_ble_qlmr_cb.p_adv_pf_cback, nullptr);
}

// ---- Content filters ----

TEST_F(QlmrTest, ContentFilterLayouts) {
  UINT8 data[30], mask[30];
  for (int i = 0; i < 30; i++) {
    data[i] = (UINT8)i;
    mask[i] = (UINT8)(0x80 | i);
  }
  tBTM_BLE_APCF_COND_PARAM manu;
  memset(&manu, 0, sizeof(manu));
  // Data and mask are each cut from 30 to 29 bytes. With type, action and index in front, the
  // command has 3 + 29 + 29 = 61 parameter bytes, and 29 is written back to data_len.
  manu.data = {30, data, mask};
  ASSERT_EQ(
      BTM_BleAPCFCfgFilter(BTM_BLE_APCF_COND_ADD, BTM_BLE_APCF_MANU_DATA, 15, &manu, ApcfCfgCback),
      BTM_CMD_STARTED);
  auto cmds = TakeCommands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].opcode, kApcf);
  Bytes want = {6, 0, 15};
  want.insert(want.end(), data, data + 29);
  want.insert(want.end(), mask, mask + 29);
  EXPECT_EQ(cmds[0].params, want);
  EXPECT_EQ(cmds[0].params.size(), 61u);
  EXPECT_EQ(manu.data.data_len, 29);
  Complete(kApcf, {0, 6, 0, 3});
  ASSERT_EQ(g_apcf.size(), 1u);
  EXPECT_EQ(g_apcf[0].type, 6);
  EXPECT_EQ(g_apcf[0].num_avail, 3);

  UINT8 name[] = {'z', 'i', 'v', 'o'};
  // The expected bytes start with type, action and index 2, though a row lists the action first.
  // Clearing type 1 is the exception: it sends no index. Clearing an address sends a zero address
  // and type 0. Deletes of UUIDs and patterns leave out the mask, so a NULL mask is accepted
  // there. Values of several bytes go low byte first: 0x180F with mask 0xFFF0 becomes 0F 18 F0 FF.
  const struct {
    UINT8 action, type;
    tBTM_BLE_APCF_COND_PARAM cond;
    Bytes params;
  } rows[] = {
      {0,
       1,
       {.filter_setting = {0x1234, 0x0056, 1, 0xC4}},
       {1, 0, 2, 0x34, 0x12, 0x56, 0x00, 1, 0xC4, 0}},
      {1, 1, {}, {1, 1, 2}},
      {2, 1, {}, {1, 2}},
      {0,
       2,
       {.target_addr = {1, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}}},
       {2, 0, 2, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 1}},
      {2, 2, {}, {2, 2, 2, 0, 0, 0, 0, 0, 0, 0}},
      {0,
       3,
       {.uuid = {{2, {.uuid16 = 0x180F}}, {.uuid16_mask = 0xFFF0}}},
       {3, 0, 2, 0x0F, 0x18, 0xF0, 0xFF}},
      {1, 4, {.uuid = {{4, {.uuid32 = 0x01020304}}, {}}}, {4, 1, 2, 4, 3, 2, 1}},
      {2, 3, {}, {3, 2, 2}},
      {1, 5, {.local_name = {4, name}}, {5, 1, 2, 'z', 'i', 'v', 'o'}},
      {1, 7, {.data = {2, data, NULL}}, {7, 1, 2, 0, 1}},
  };
  for (const auto &r : rows) {
    // The call takes a writable parameter and may shorten the length in it, while the table is
    // const, so it gets a copy.
    tBTM_BLE_APCF_COND_PARAM c = r.cond;
    ASSERT_EQ(BTM_BleAPCFCfgFilter(r.action, r.type, 2, &c, ApcfCfgCback), BTM_CMD_STARTED)
        << int(r.type) << "/" << int(r.action);
    EXPECT_EQ(Params(TakeCommands(), 0), r.params) << int(r.type) << "/" << int(r.action);
    // Ends the configuration; without this the next row would be refused with BTM_BUSY.
    Complete(kApcf, {0, r.type, r.action, 1});
  }
  EXPECT_EQ(g_apcf.size(), 1u + std::size(rows));
}

TEST_F(QlmrTest, ContentFilterRefusalsAndCompletions) {
  UINT8 data[] = {1, 2};
  tBTM_BLE_APCF_COND_PARAM ok;
  memset(&ok, 0, sizeof(ok));
  ok.data = {2, data, data};
  tBTM_BLE_APCF_COND_PARAM bad_addr, no_name, no_mask, bad_uuid;
  memset(&bad_addr, 0, sizeof(bad_addr));
  bad_addr.target_addr.type = 3;
  memset(&no_name, 0, sizeof(no_name));
  memset(&no_mask, 0, sizeof(no_mask));
  no_mask.data = {2, data, NULL};
  memset(&bad_uuid, 0, sizeof(bad_uuid));
  bad_uuid.uuid.uuid.len = 3;
  // In order: action above 2, index above 15, no condition to add, types outside 1 to 7, address
  // type 3, an empty name, a pattern without a mask, and a UUID length of 3. The NULL mask is
  // refused because this is an add; the delete of the same type in the layout test is accepted.
  const struct {
    UINT8 action, type, index;
    tBTM_BLE_APCF_COND_PARAM *p_cond;
  } refused[] = {
      {3, 6, 0, &ok},      {0, 6, 16, &ok},     {0, 6, 0, NULL},
      {0, 0, 0, &ok},      {0, 8, 0, &ok},      {0, 2, 0, &bad_addr},
      {0, 5, 0, &no_name}, {0, 7, 0, &no_mask}, {1, 3, 0, &bad_uuid},
  };
  for (const auto &r : refused)
    EXPECT_EQ(BTM_BleAPCFCfgFilter(r.action, r.type, r.index, r.p_cond, ApcfCfgCback),
              BTM_ILLEGAL_VALUE)
        << int(r.type) << "/" << int(r.action) << "/" << int(r.index);
  EXPECT_TRUE(TakeCommands().empty());

  /* One configuration at a time; a failure answered by the status alone ends it. */
  ASSERT_EQ(BTM_BleAPCFCfgFilter(0, 6, 0, &ok, ApcfCfgCback), BTM_CMD_STARTED);
  EXPECT_EQ(BTM_BleAPCFCfgFilter(0, 6, 1, &ok, ApcfCfgCback), BTM_BUSY);
  Status(kApcf, 0x0C);
  ASSERT_EQ(g_apcf.size(), 1u);
  EXPECT_EQ(g_apcf[0].status, 0x0C);
  /* An answer of an unknown type ends nothing. */
  EXPECT_EQ(BTM_BleAPCFCfgFilter(0, 6, 1, &ok, ApcfCfgCback), BTM_CMD_STARTED);
  Complete(kApcf, {0, 9, 0, 1});
  EXPECT_EQ(g_apcf.size(), 1u);
  EXPECT_EQ(BTM_BleAPCFCfgFilter(0, 6, 2, &ok, ApcfCfgCback), BTM_BUSY);
  TakeCommands();

  // The configuration of index 1 is still pending here. Enabling starts all the same and reports
  // to its own callback, so the two kinds of operation do not block each other.
  ASSERT_EQ(BTM_BleAPCFEnable(TRUE, ApcfEnableCback), BTM_CMD_STARTED);
  EXPECT_EQ(Params(TakeCommands(), 0), (Bytes{0, 1}));
  Complete(kApcf, {0, 0, 1});
  ASSERT_EQ(g_apcf_enable.size(), 1u);
  EXPECT_EQ(g_apcf_enable[0].action, 1);
}

// ---- RSSI, scatternet, topology ----

TEST_F(QlmrTest, LinkRssiMonitorAndItsAlerts) {
  Link(1, kPeerA, 0x0041, BT_TRANSPORT_LE);
  EXPECT_EQ(BTM_BleMonitorLinkRSSI((UINT8 *)kPeerB, 1, -70, 5, -40, LinkRssi), BTM_UNKNOWN_ADDR);
  // A missing callback is refused as long as the alert mask is not 0; the same call with mask 0 is
  // accepted further down.
  EXPECT_EQ(BTM_BleMonitorLinkRSSI((UINT8 *)kPeerA, 1, -70, 5, -40, NULL), BTM_ILLEGAL_VALUE);
  EXPECT_TRUE(TakeCommands().empty());

  ASSERT_EQ(BTM_BleMonitorLinkRSSI((UINT8 *)kPeerA, 7, -70, 5, -40, LinkRssi), BTM_CMD_STARTED);
  auto cmds = TakeCommands();
  ASSERT_EQ(cmds.size(), 2u);
  // The feature bit is switched on before the monitor command. The feature word is four bytes, low
  // byte first, so the bit 0x04 is in the first of them.
  EXPECT_EQ(cmds[0].params, (Bytes{1, 0x04, 0, 0, 0}));
  // Subcode, 1, the handle 0x0041 low byte first, the mask 7 and the thresholds. Negative values
  // are sent in two's complement: -70 is 256 - 70 = 186 = 0xBA and -40 is 216 = 0xD8.
  EXPECT_EQ(cmds[1].params, (Bytes{0x0B, 1, 0x41, 0x00, 7, 0xBA, 5, 0xD8}));

  // The alert names the link by its handle alone, so the code finds the address and the callback
  // through the ACL table. The last byte is signed: 0xC4 = 196, and 196 - 256 = -60.
  VendorEvent({0xE9, 0x02, 0x41, 0x00, 0x02, 0xC4});
  VendorEvent({0xE9, 0x02, 0x41, 0x00, 0x02});       /* short */
  VendorEvent({0xE9, 0x02, 0x47, 0x00, 0x02, 0xC4}); /* unknown link */
  ASSERT_EQ(g_link_rssi.size(), 1u);
  EXPECT_EQ(g_link_rssi[0].bda, Bytes(kPeerA, kPeerA + 6));
  EXPECT_EQ(g_link_rssi[0].alert, 2);
  EXPECT_EQ(g_link_rssi[0].rssi, -60);

  /* Mask 0 stops the alerts: no callback, feature off, and still the command with mask 0. */
  ASSERT_EQ(BTM_BleMonitorLinkRSSI((UINT8 *)kPeerA, 0, -70, 5, -40, NULL), BTM_CMD_STARTED);
  cmds = TakeCommands();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].params, (Bytes{1, 0, 0, 0, 0}));
  EXPECT_EQ(cmds[1].params, (Bytes{0x0B, 1, 0x41, 0x00, 0, 0xBA, 5, 0xD8}));
  EXPECT_EQ(btm_cb.acl_db[1].p_rssi_cback, nullptr);
  VendorEvent({0xE9, 0x02, 0x41, 0x00, 0x02, 0xC4});
  EXPECT_EQ(g_link_rssi.size(), 1u);
  EXPECT_TRUE(zivo::fake::HasTrace("Link RSSI monitoring is not registered"));

  // 7 was accepted above and 8 is not: the mask may use just the three lowest bits.
  EXPECT_EQ(BTM_BleMonitorLinkRSSI((UINT8 *)kPeerA, 8, -70, 5, -40, LinkRssi), BTM_ILLEGAL_VALUE);
}

TEST_F(QlmrTest, AdvertiserRssiAlerts) {
  ASSERT_EQ(BTM_BleMonitorAdvRSSI(3, -80, 4, -30, AdvRssi), BTM_CMD_STARTED);
  auto cmds = TakeCommands();
  ASSERT_EQ(cmds.size(), 2u);
  // The same command as for a link, but with the handle bytes 0. The thresholds -80 and -30 become
  // 0xB0 and 0xE2.
  EXPECT_EQ(cmds[1].params, (Bytes{0x0B, 1, 0, 0, 3, 0xB0, 4, 0xE2}));
  Bytes alert = {0xE9, 0x03};
  alert.insert(alert.end(), kPeerAWire.begin(), kPeerAWire.end());
  // An advertiser has no handle, so the alert carries its address, followed by the address type 0,
  // the alert 1 and the RSSI: 0xB5 = 181, and 181 - 256 = -75.
  alert.insert(alert.end(), {0x00, 0x01, 0xB5});
  VendorEvent(alert);
  VendorEvent(Bytes(alert.begin(), alert.end() - 1));   /* short */
  VendorEvent({0xE8, 0x03, 0, 0, 0, 0, 0, 0, 0, 1, 2}); /* not ours */
  ASSERT_EQ(g_adv_rssi.size(), 1u);
  EXPECT_EQ(g_adv_rssi[0].bda, Bytes(kPeerA, kPeerA + 6));
  EXPECT_EQ(g_adv_rssi[0].alert, 1);
  EXPECT_EQ(g_adv_rssi[0].rssi, -75);
}

TEST_F(QlmrTest, ScatternetTwiceSendsOnceAndStaysOn) {
  EXPECT_EQ(BTM_BleScatternetEnable(TRUE), BTM_SUCCESS);
  EXPECT_EQ(BTM_BleScatternetEnable(TRUE), BTM_SUCCESS);
  auto cmds = TakeCommands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].params, (Bytes{1, 0x00, 0x10, 0, 0}));
  EXPECT_TRUE(btm_cb.ble_ctr_cb.scatternet_enable);
  EXPECT_EQ(BTM_BleDynamicScanEnable(TRUE), BTM_SUCCESS);
  // The feature word is cumulative: the new bit 0x80 is sent together with the scatternet bit
  // 0x1000, because the controller gets the whole word and a lone 0x80 would switch scatternet
  // off.
  EXPECT_EQ(Params(TakeCommands(), 0), (Bytes{1, 0x80, 0x10, 0, 0}));
  /* Without a command buffer the flag keeps its value. */
  zivo::fake::SetGetbufFails(true);
  EXPECT_EQ(BTM_BleScatternetEnable(FALSE), BTM_NO_RESOURCES);
  zivo::fake::SetGetbufFails(false);
  EXPECT_TRUE(btm_cb.ble_ctr_cb.scatternet_enable);
}

TEST_F(QlmrTest, TopologyCheck) {
  // State bit n is in byte n / 8 at position n % 8, so bit 28 is 0x10 in byte 3.
  UINT8 *s = btm_cb.devcb.le_supported_states;
  /* Bytes 0 to 3 only, every state alone and every pair but initiating beside master (28). */
  memset(s, 0, 8);
  memset(s, 0xFF, 4);
  s[3] &= (UINT8)~0x10;
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  // The first three requests name no single known state: two bits at once, an unknown bit, and
  // none. They are refused whatever the controller supports. For initiating beside master with
  // scatternet off, the cleared bit 28 decides; beside passive scanning the pair's bit is still
  // set.
  const struct {
    UINT16 request, current;
    BOOLEAN scatternet;
    UINT8 byte4;
    BOOLEAN allowed;
  } rows[] = {
      {0x0003, 0, FALSE, 0, FALSE},
      {0x0400, 0, FALSE, 0, FALSE},
      {0x0000, 0, FALSE, 0, FALSE},
      {BTM_BLE_STATE_INIT_BIT, 0, FALSE, 0, TRUE},
      {BTM_BLE_STATE_INIT_BIT, BTM_BLE_STATE_MASTER_BIT, FALSE, 0, FALSE},
      {BTM_BLE_STATE_INIT_BIT, BTM_BLE_STATE_MASTER_BIT, TRUE, 0, TRUE},
      {BTM_BLE_STATE_INIT_BIT, BTM_BLE_STATE_MASTER_BIT, TRUE, 0x01, FALSE},
      {BTM_BLE_STATE_INIT_BIT, BTM_BLE_STATE_PASSIVE_SCAN_BIT, FALSE, 0, TRUE},
      /* bit 32 (byte 4): connectable advertising beside initiating */
      {BTM_BLE_STATE_CONN_ADV_BIT, BTM_BLE_STATE_INIT_BIT, TRUE, 0x02, FALSE},
      {BTM_BLE_STATE_CONN_ADV_BIT, BTM_BLE_STATE_INIT_BIT, FALSE, 0x01, TRUE},
  };
  for (const auto &r : rows) {
    // The current states and the scatternet flag are written directly, so no link or scan has to
    // exist. Bytes 0 to 3 stay the same through the loop and byte 4 alone changes from row to row.
    p_cb->cur_states = r.current;
    p_cb->scatternet_enable = r.scatternet;
    s[4] = r.byte4;
    EXPECT_EQ(btm_ble_topology_check(r.request), r.allowed)
        << std::hex << r.request << "/" << r.current << " scatternet " << int(r.scatternet);
  }
  /* A state the controller cannot run alone. */
  s[0] &= (UINT8)~0x04; /* bit 2: connectable advertising */
  p_cb->cur_states = 0;
  EXPECT_FALSE(btm_ble_topology_check(BTM_BLE_STATE_CONN_ADV_BIT));
}

// ---- Burst data ----

TEST_F(QlmrTest, BurstDataOutAndIn) {
  BT_HDR *p_buf = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + 16);
  ASSERT_NE(p_buf, nullptr);
  // The offset leaves room in front of the payload for the burst opcode. The recorded PDU has four
  // bytes, so 0x20 is already in the buffer when it reaches the replaced send function, which then
  // frees it.
  p_buf->offset = 8;
  p_buf->len = 3;
  memcpy((UINT8 *)(p_buf + 1) + 8, "\x01\x02\x03", 3);
  EXPECT_TRUE(BTM_BleSendBurstData((UINT8 *)kPeerA, p_buf));
  EXPECT_EQ(g_burst_sent, (Bytes{0x20, 1, 2, 3}));

  /* An incoming PDU with the burst opcode reaches the callback without it. */
  BTM_RegisterForBurstData(BurstCback);
  // A zeroed control block with just the peer's address is enough: the burst path takes from it
  // the address that the callback reports.
  tGATT_TCB tcb;
  memset(&tcb, 0, sizeof(tcb));
  memcpy(tcb.peer_bda, kPeerB, 6);
  BT_HDR *p_in = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + 8);
  ASSERT_NE(p_in, nullptr);
  p_in->offset = 0;
  p_in->len = 3;
  memcpy((UINT8 *)(p_in + 1), "\x20\xAA\xBB", 3);
  // Counted after the allocation, so one buffer fewer afterwards means that gatt_data_process has
  // freed p_in itself.
  int outstanding = zivo::fake::Outstanding();
  gatt_data_process(&tcb, p_in);
  EXPECT_EQ(zivo::fake::Outstanding(), outstanding - 1);
  ASSERT_EQ(g_burst.size(), 1u);
  EXPECT_EQ(g_burst[0].bda, Bytes(kPeerB, kPeerB + 6));
  EXPECT_EQ(g_burst[0].data, (Bytes{0xAA, 0xBB}));

  /* Consumed without a callback; other unknown opcodes are not burst data. */
  BTM_RegisterForBurstData(NULL);
  UINT8 payload[] = {0xAA};
  tBTU_BURST_DATA_PARAM param = {{0}, 0x20, 1, payload};
  EXPECT_TRUE(btu_qlmr_evt_hdlr(BTU_VS_LE_BURST_DATA_EVT, &param));
  param.op_code = 0x21;
  EXPECT_FALSE(btu_qlmr_evt_hdlr(BTU_VS_LE_BURST_DATA_EVT, &param));
}

// ---- Link suspend and fast connection ----

class TbfcTest : public QlmrTest {
 protected:
  // The base set-up has to run first because it starts the stack. The handle 0x0042 goes into the
  // ACL entry, the security record and the link block alike: the suspend events carry just a
  // handle, and each module looks it up in its own table. The scan mode in the record is what
  // makes a new connection a fast one.
  void SetUp() override {
    QlmrTest::SetUp();
    qlmr_tbfc_init(); /* registers for the suspend events */
    btu_stop_timer(&btm_cb.devcb.reset_timer);
    TakeCommands();
    btm_cb.devcb.tbfc_enabled = 1;
    btm_cb.p_bl_changed_cb = BlCback;
    Link(0, kPeerA, 0x0042, BT_TRANSPORT_BR_EDR);
    p_rec = btm_find_or_alloc_dev(kPeerA);
    p_rec->hci_handle = 0x0042;
    p_rec->scan_mode = BTM_SCAN_MODE_TBFC;
    p_lcb = l2cu_allocate_lcb((UINT8 *)kPeerA, FALSE, BT_TRANSPORT_BR_EDR);
    p_lcb->handle = 0x0042;
    p_lcb->link_state = LST_CONNECTED;
  }
  UINT8 Mode() {
    // 0xFF stays if the read stores nothing, so a failed read is not mistaken for a real power
    // state.
    UINT8 mode = 0xFF;
    BTM_ReadPowerMode((UINT8 *)kPeerA, &mode);
    return mode;
  }
  tBTM_SEC_DEV_REC *p_rec;
  tL2C_LCB *p_lcb;
};

TEST_F(TbfcTest, SuspendIsRefusedWithoutSupportOrWithVoiceUp) {
  btm_cb.devcb.tbfc_enabled = 0;
  EXPECT_EQ(BTM_TBFCSuspend(BTM_PM_SET_ONLY_ID, (UINT8 *)kPeerA), BTM_ERR_PROCESSING);
  EXPECT_TRUE(zivo::fake::HasTrace("Controller does not support TBFC"));
  btm_cb.devcb.tbfc_enabled = 1;
  // An entry that is connected and has the peer's address as a known one counts as voice on this
  // link, and support alone is then not enough to suspend it.
  tSCO_CONN *p_sco = &btm_cb.sco_cb.sco_db[0];
  p_sco->state = SCO_ST_CONNECTED;
  p_sco->rem_bd_known = TRUE;
  memcpy(p_sco->esco.data.bd_addr, kPeerA, 6);
  EXPECT_EQ(BTM_TBFCSuspend(BTM_PM_SET_ONLY_ID, (UINT8 *)kPeerA), BTM_ERR_PROCESSING);
  EXPECT_TRUE(TakeCommands().empty());
  EXPECT_EQ(btm_cb.pm_mode_db[0].state, BTM_PM_ST_ACTIVE);
  // MAX_L2CAP_LINKS in pm_pend_link means that no link has a power-mode request outstanding. A
  // refusal must leave it so, or later mode changes would wait for an answer that never comes.
  EXPECT_EQ(btm_cb.pm_pend_link, MAX_L2CAP_LINKS);
}

TEST_F(TbfcTest, SuspendCompleteSuspendsTheLinkAndItsDataIsDropped) {
  ASSERT_EQ(BTM_TBFCSuspend(BTM_PM_SET_ONLY_ID, (UINT8 *)kPeerA), BTM_CMD_STARTED);
  auto cmds = TakeCommands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].opcode, 0xFCB5);
  EXPECT_EQ(cmds[0].params, (Bytes{0x42, 0x00}));
  EXPECT_EQ(Mode(), BTM_PM_ST_PENDING);
  // The command's completion does not suspend the link; the mode stays pending until the vendor
  // event tells the outcome.
  Complete(0xFCB5, {0x00});

  VendorEvent({0x39, 0x42, 0x00}); /* short: nothing happens */
  EXPECT_EQ(Mode(), BTM_PM_ST_PENDING);
  // Event code, handle low byte first, status 0. This one event changes the power mode, the link
  // block and the scan mode and informs the listener.
  VendorEvent({0x39, 0x42, 0x00, 0x00});
  EXPECT_EQ(Mode(), BTM_PM_ST_SUSPENDED);
  EXPECT_EQ(p_lcb->link_state, LST_SUSPENDED);
  // The scan mode is reset by the suspend, so the record no longer asks for a fast connection
  // until the mode is set again.
  EXPECT_EQ(p_rec->scan_mode, 0);
  ASSERT_EQ(g_bl.size(), 1u);
  EXPECT_EQ(g_bl[0].event, BTM_BL_SUSPEND_EVT);
  EXPECT_EQ(g_bl[0].bda, Bytes(kPeerA, kPeerA + 6));

  /* Data offered to the suspended link is freed and counts as handled. */
  BT_HDR *p_buf = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + 16);
  ASSERT_NE(p_buf, nullptr);
  int outstanding = zivo::fake::Outstanding();
  l2c_link_check_send_pkts(p_lcb, NULL, p_buf);
  EXPECT_EQ(zivo::fake::Outstanding(), outstanding - 1);
  EXPECT_TRUE(zivo::fake::HasTrace("link suspended, can not resume or send any data"));
  EXPECT_EQ(zivo::fake::MboxCount(HCISU_TASK, TASK_MBOX_2), 0u);

  /* Resumed: the listener hears of it. */
  VendorEvent({0x18, 0x42, 0x00});
  ASSERT_EQ(g_bl.size(), 2u);
  EXPECT_EQ(g_bl[1].event, BTM_BL_RESUME_EVT);
}

TEST_F(TbfcTest, FailedSuspendKeepsTheLinkActiveAndIsNotAnnounced) {
  ASSERT_EQ(BTM_TBFCSuspend(BTM_PM_SET_ONLY_ID, (UINT8 *)kPeerA), BTM_CMD_STARTED);
  Complete(0xFCB5, {0x00});
  // Event code 0x16 has the same layout as 0x39: the handle, then a status, here the failure 0x0C.
  VendorEvent({0x16, 0x42, 0x00, 0x0C});
  EXPECT_EQ(Mode(), BTM_PM_ST_ACTIVE);
  EXPECT_EQ(p_lcb->link_state, LST_CONNECTED);
  EXPECT_TRUE(g_bl.empty());
  /* The command refused: the power manager's request fails at once. */
  ASSERT_EQ(BTM_TBFCSuspend(BTM_PM_SET_ONLY_ID, (UINT8 *)kPeerA), BTM_CMD_STARTED);
  Status(0xFCB5, 0x0C);
  EXPECT_EQ(Mode(), BTM_PM_ST_ACTIVE);
  // The refused command has to clear the pending link as well as restore the mode, so that another
  // request can start.
  EXPECT_EQ(btm_cb.pm_pend_link, MAX_L2CAP_LINKS);
}

TEST_F(TbfcTest, FastConnectionInsteadOfAPage) {
  /* Without support: the link block goes, nothing is paged, and the caller hears that no
   * connection started (a ping asked for on the way finds no block to wait on). */
  btm_cb.devcb.tbfc_enabled = 0;
  // Puts the block into the state of a link that is not up yet, with 0xFFFF as no valid handle,
  // before a connection is asked for.
  p_lcb->link_state = LST_DISCONNECTED;
  p_lcb->handle = 0xFFFF;
  EXPECT_FALSE(l2cu_create_conn(p_lcb, BT_TRANSPORT_BR_EDR));
  EXPECT_EQ(l2cu_find_lcb_by_bd_addr((UINT8 *)kPeerA, BT_TRANSPORT_BR_EDR), nullptr);
  EXPECT_FALSE(L2CA_Ping((UINT8 *)kPeerA, [](UINT16) {}));
  EXPECT_EQ(l2cu_find_lcb_by_bd_addr((UINT8 *)kPeerA, BT_TRANSPORT_BR_EDR), nullptr);
  EXPECT_TRUE(TakeCommands().empty());

  /* With support: the fast connection with packet types 0x0018. */
  btm_cb.devcb.tbfc_enabled = 1;
  // The refused attempt released the old block, so p_lcb must not be used again before a new one
  // is allocated.
  p_lcb = l2cu_allocate_lcb((UINT8 *)kPeerA, FALSE, BT_TRANSPORT_BR_EDR);
  ASSERT_NE(p_lcb, nullptr);
  EXPECT_TRUE(l2cu_create_conn(p_lcb, BT_TRANSPORT_BR_EDR));
  auto cmds = TakeCommands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].opcode, 0xFCD0);
  Bytes want = kPeerAWire;
  want.insert(want.end(), {0x18, 0x00});
  EXPECT_EQ(cmds[0].params, want);
  // The block must survive this time, since the connection's outcome will be reported against it.
  EXPECT_EQ(l2cu_find_lcb_by_bd_addr((UINT8 *)kPeerA, BT_TRANSPORT_BR_EDR), p_lcb);

  /* Another scan mode pages as usual. */
  EXPECT_EQ(BTM_SetRemoteDevTBFCMode((UINT8 *)kPeerA, 0), BTM_SUCCESS);
  // The second peer has no device record, and setting the mode does not create one.
  EXPECT_EQ(BTM_SetRemoteDevTBFCMode((UINT8 *)kPeerB, 1), BTM_UNKNOWN_ADDR);
  tBTU_TBFC_CONN_PARAM conn;
  memcpy(conn.bd_addr, kPeerA, 6);
  // FALSE says that the fast connection was not taken up, which leaves the ordinary page to the
  // caller. The scan mode 0 set above decides this, although the controller's support is still on.
  EXPECT_FALSE(btu_qlmr_evt_hdlr(BTU_VS_TBFC_CONN_EVT, &conn));
}

}  // namespace
