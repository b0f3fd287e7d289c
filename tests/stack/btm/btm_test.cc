// Device records (allocation, reuse, add, delete) and ACL links (creation, removal, the role
// switch on an encrypted link), driven through the device manager's entry points with the
// single-threaded task service; the HCI commands are read back from the transport mailbox.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "btm_test_util.h"
#include "fake_gki.h"
#include "l2cap_stack.h"
#include "bta/dm/bta_dm_int.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/qlmr/qlmr_int.h"

namespace {

std::vector<tBTM_BL_EVENT_DATA> g_bl_events;
std::vector<tBTM_ROLE_SWITCH_CMPL> g_rs_results;

void BlCback(tBTM_BL_EVENT_DATA *p) {
  g_bl_events.push_back(*p);
}
void RsCback(void *p) {
  g_rs_results.push_back(*(tBTM_ROLE_SWITCH_CMPL *)p);
}

class BtmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    zivo::fake::SetCurrentTask(BTU_TASK);
    ZEM_Init();
    btu_cb.hci_cmd_cb[0].cmd_window = 250; /* let every command through to the mailbox */
    memset(&btm_cb, 0, sizeof(btm_cb));
    btm_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
    btm_acl_init();
    btm_sec_init(4);
    btm_sco_init();
    btm_cb.devcb.state = BTM_DEV_STATE_READY;
    /* Local controller: role switch, encryption pause not needed here. */
    btm_cb.devcb.local_lmp_features[0][0] = 0x20;
    btm_cb.devcb.local_lmp_features[0][5] = 0x04;
    g_bl_events.clear();
    g_rs_results.clear();
  }
  void TearDown() override { EndStack(); }

  static void Addr(BD_ADDR a, uint8_t last) {
    const BD_ADDR base = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x00};
    memcpy(a, base, 6);
    a[5] = last;
  }
};

// A full table hands out the oldest record without a key; with every record keyed, the oldest
// of all; a record with a live link is never taken.
TEST_F(BtmTest, FullTableReusesTheOldestRecordWithoutAKey) {
  BD_ADDR a;
  LINK_KEY key = {1};
  UINT32 trusted[2] = {0, 0};
  for (uint8_t i = 0; i < 8; i++) {
    Addr(a, i);
    if (i < 2) /* the two oldest hold keys */
      ASSERT_TRUE(BTM_SecAddDevice(a, NULL, NULL, NULL, trusted, key, 0, 0));
    else
      ASSERT_NE(btm_find_or_alloc_dev(a), nullptr);
  }
  /* The oldest keyless record (index 2) has a live link: index 3 is taken instead. */
  Addr(a, 2);
  btm_cb.acl_db[0].in_use = TRUE;
  btm_cb.acl_db[0].transport = BT_TRANSPORT_BR_EDR;
  memcpy(btm_cb.acl_db[0].remote_addr, a, 6);

  BD_ADDR fresh;
  Addr(fresh, 0x40);
  tBTM_SEC_DEV_REC *p = btm_find_or_alloc_dev(fresh);
  ASSERT_EQ(p, &btm_cb.sec_dev_rec[3]);
  EXPECT_EQ(memcmp(p->bd_addr, fresh, 6), 0);
  EXPECT_EQ(p->sec_flags, BTM_SEC_FLAG_IN_USE);
  EXPECT_EQ(p->conn_params.min_conn_int, 0xFFFF);
  Addr(a, 3);
  EXPECT_EQ(btm_find_dev(a), nullptr);

  /* An added device never displaces another. */
  BD_ADDR other;
  Addr(other, 0x41);
  EXPECT_FALSE(BTM_SecAddDevice(other, NULL, NULL, NULL, trusted, NULL, 0, 0));
  EXPECT_EQ(btm_find_dev(other), nullptr);

  /* With every record keyed the oldest of all goes (index 0, no link). */
  for (int i = 0; i < 8; i++)
    btm_cb.sec_dev_rec[i].sec_flags |= BTM_SEC_FLAG_LINK_KEY_KNOWN;
  p = btm_find_or_alloc_dev(other);
  EXPECT_EQ(p, &btm_cb.sec_dev_rec[0]);
}

TEST_F(BtmTest, AddDeviceCopiesWhatIsGivenAndCountsFeaturePages) {
  BD_ADDR a;
  Addr(a, 1);
  UINT8 features[3][8] = {};
  features[1][0] = 0x01; /* page 0 zero, page 1 not */
  DEV_CLASS dc = {0x20, 0x04, 0x24};
  BD_NAME name = "speaker";
  ASSERT_TRUE(BTM_SecAddDevice(a, dc, name, &features[0][0], NULL, NULL, 0, 3));
  tBTM_SEC_DEV_REC *p = btm_find_dev(a);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->num_read_pages, 2);
  EXPECT_STREQ((char *)p->sec_bd_name, "speaker");
  EXPECT_TRUE(p->sec_flags & BTM_SEC_NAME_KNOWN);
  EXPECT_EQ(p->trusted_mask[0], 0u); /* no mask given: nothing trusted */
  EXPECT_EQ(p->rmt_io_caps, 3);
  EXPECT_EQ(p->device_type, BT_DEVICE_TYPE_BREDR);

  /* Added again without a name: the name is cleared, the name-known bit stays. */
  ASSERT_TRUE(BTM_SecAddDevice(a, NULL, NULL, NULL, NULL, NULL, 0, 0));
  EXPECT_EQ(p->sec_bd_name[0], 0);
  EXPECT_TRUE(p->sec_flags & BTM_SEC_NAME_KNOWN);

  /* Delete refused while linked, then done with the key store told. */
  btm_cb.acl_db[1].in_use = TRUE;
  btm_cb.acl_db[1].transport = BT_TRANSPORT_LE;
  memcpy(btm_cb.acl_db[1].remote_addr, a, 6);
  EXPECT_FALSE(BTM_SecDeleteDevice(a));
  btm_cb.acl_db[1].in_use = FALSE;
  TakeCommands();
  EXPECT_TRUE(BTM_SecDeleteDevice(a));
  EXPECT_EQ(btm_find_dev(a), nullptr);
  auto cmds = TakeCommands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].opcode, 0x0C12); /* Delete Stored Link Key */
}

TEST_F(BtmTest, FindByHandleMatchesBrEdrAndLeHandles) {
  BD_ADDR a;
  Addr(a, 7);
  tBTM_SEC_DEV_REC *p = btm_find_or_alloc_dev(a);
  p->hci_handle = 0x0010;
  p->ble_hci_handle = 0x0020;
  EXPECT_EQ(btm_find_dev_by_handle(0x0010), p);
  EXPECT_EQ(btm_find_dev_by_handle(0x0020), p);
  EXPECT_EQ(btm_find_dev_by_handle(0x0030), nullptr);
}

// A link comes up: version and clock offset, feature read, link-up event; and goes down.
TEST_F(BtmTest, LinkUpReadsThePeerAndReportsOnceThenDown) {
  ASSERT_EQ(BTM_RegBusyLevelNotif(BlCback, NULL, BTM_BL_UPDATE_MASK | BTM_BL_ROLE_CHG_MASK),
            BTM_SUCCESS);
  BD_ADDR a;
  Addr(a, 9);
  btm_acl_created(a, NULL, NULL, 0x0042, HCI_ROLE_MASTER, BT_TRANSPORT_BR_EDR);
  EXPECT_EQ(Opcodes(TakeCommands()), (std::vector<uint16_t>{0x041D, 0x041F, 0x041B}));
  EXPECT_TRUE(g_bl_events.empty());

  /* Features page 0 without extended features: the link is up. */
  UINT8 evt[11] = {0x00, 0x42, 0x00, 0x20, 0, 0, 0, 0, 0, 0, 0};
  btm_read_remote_features_complete(evt);
  auto cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{}));
  ASSERT_EQ(g_bl_events.size(), 2u);
  EXPECT_EQ(g_bl_events[0].event, BTM_BL_CONN_EVT);
  EXPECT_EQ(g_bl_events[0].conn.handle, 0x0042);
  EXPECT_EQ(g_bl_events[1].event, BTM_BL_UPDATE_EVT);
  EXPECT_EQ(g_bl_events[1].update.busy_level, 1);
  EXPECT_EQ(btm_cb.num_acl, 1);

  btm_acl_removed(a, BT_TRANSPORT_BR_EDR);
  ASSERT_EQ(g_bl_events.size(), 4u);
  EXPECT_EQ(g_bl_events[2].event, BTM_BL_DISCN_EVT);
  EXPECT_EQ(g_bl_events[3].update.busy_level, 0);
  EXPECT_FALSE(BTM_IsAclConnectionUp(a, BT_TRANSPORT_BR_EDR));
}

// Role switch on an encrypted link whose peer cannot pause encryption: encryption off, Switch
// Role, Role Change, encryption on, then the caller and the role-change event.
TEST_F(BtmTest, RoleSwitchOnEncryptedLinkTurnsEncryptionOffAndBackOn) {
  ASSERT_EQ(BTM_RegBusyLevelNotif(BlCback, NULL, BTM_BL_ROLE_CHG_MASK), BTM_SUCCESS);
  BD_ADDR a;
  Addr(a, 5);
  btm_acl_created(a, NULL, NULL, 0x0001, HCI_ROLE_MASTER, BT_TRANSPORT_BR_EDR);
  UINT8 evt[11] = {0x00, 0x01, 0x00, 0x20, 0, 0, 0, 0, 0, 0, 0}; /* peer: no pause */
  btm_read_remote_features_complete(evt);
  TakeCommands();
  g_bl_events.clear();
  tBTM_SEC_DEV_REC *p_rec = btm_find_dev(a);
  ASSERT_NE(p_rec, nullptr);
  p_rec->sec_flags |= BTM_SEC_FLAG_ENCRYPTED;

  ASSERT_EQ(BTM_SwitchRole(a, HCI_ROLE_SLAVE, RsCback), BTM_CMD_STARTED);
  auto cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x0413}));
  EXPECT_EQ(cmds[0].params, (std::vector<uint8_t>{0x01, 0x00, 0x00}));
  /* A second request while one runs is refused. */
  EXPECT_EQ(BTM_SwitchRole(a, HCI_ROLE_SLAVE, RsCback), BTM_BUSY);

  btm_acl_encrypt_change(0x0001, 0, 0);
  cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x080B}));
  EXPECT_EQ(cmds[0].params.back(), HCI_ROLE_SLAVE);

  btm_acl_role_changed(0, a, HCI_ROLE_SLAVE);
  cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x0413}));
  EXPECT_EQ(cmds[0].params, (std::vector<uint8_t>{0x01, 0x00, 0x01}));
  EXPECT_TRUE(g_rs_results.empty());
  EXPECT_TRUE(g_bl_events.empty());

  btm_acl_encrypt_change(0x0001, 0, 1);
  ASSERT_EQ(g_rs_results.size(), 1u);
  EXPECT_EQ(g_rs_results[0].hci_status, 0);
  EXPECT_EQ(g_rs_results[0].role, HCI_ROLE_SLAVE);
  ASSERT_EQ(g_bl_events.size(), 1u);
  EXPECT_EQ(g_bl_events[0].event, BTM_BL_ROLE_CHG_EVT);
  EXPECT_EQ(g_bl_events[0].role_chg.new_role, HCI_ROLE_SLAVE);
  UINT8 role = 0xFF;
  EXPECT_EQ(BTM_GetRole(a, &role), BTM_SUCCESS);
  EXPECT_EQ(role, HCI_ROLE_SLAVE);
}

// A disconnection asked for during the switch is held until the switch ends.
TEST_F(BtmTest, DisconnectDuringRoleSwitchIsSentAfterIt) {
  BD_ADDR a;
  Addr(a, 6);
  btm_acl_created(a, NULL, NULL, 0x0002, HCI_ROLE_MASTER, BT_TRANSPORT_BR_EDR);
  UINT8 evt[11] = {0x00, 0x02, 0x00, 0x20, 0, 0, 0, 0, 0, 0, 0};
  btm_read_remote_features_complete(evt);
  TakeCommands();
  ASSERT_EQ(BTM_SwitchRole(a, HCI_ROLE_SLAVE, NULL), BTM_CMD_STARTED);
  EXPECT_EQ(Opcodes(TakeCommands()), (std::vector<uint16_t>{0x080B}));
  EXPECT_EQ(btm_remove_acl(a, BT_TRANSPORT_BR_EDR), BTM_SUCCESS);
  EXPECT_TRUE(TakeCommands().empty());
  btm_acl_role_changed(0, a, HCI_ROLE_SLAVE);
  EXPECT_EQ(Opcodes(TakeCommands()), (std::vector<uint16_t>{0x0406}));
}

TEST_F(BtmTest, VendorEventCallbacksKeepOneSlotEachAndRefuseASeventh) {
  static std::vector<int> calls;
  static tBTM_VS_EVT_CB *cbs[7] = {
      [](UINT8, UINT8 *) { calls.push_back(0); }, [](UINT8, UINT8 *) { calls.push_back(1); },
      [](UINT8, UINT8 *) { calls.push_back(2); }, [](UINT8, UINT8 *) { calls.push_back(3); },
      [](UINT8, UINT8 *) { calls.push_back(4); }, [](UINT8, UINT8 *) { calls.push_back(5); },
      [](UINT8, UINT8 *) { calls.push_back(6); }};
  for (int i = 0; i < 6; i++)
    ASSERT_EQ(BTM_RegisterForVSEvents(cbs[i], TRUE), BTM_SUCCESS);
  EXPECT_EQ(BTM_RegisterForVSEvents(cbs[0], TRUE), BTM_SUCCESS);
  EXPECT_EQ(BTM_RegisterForVSEvents(cbs[6], TRUE), BTM_NO_RESOURCES);
  UINT8 evt[2] = {0x55, 0x01};
  btm_vendor_specific_evt(evt, sizeof(evt));
  EXPECT_EQ(calls.size(), 6u);
}

// The local name: a 40-character name is stored and sent as its first 31; 249 characters
// are refused; before the device is up nothing is sent.
TEST_F(BtmTest, LocalNameIsCutTo31CharactersAndRefusedAbove248) {
  std::string name40(40, 'n'), name249(249, 'x');
  ASSERT_EQ(BTM_SetLocalDeviceName(name40.data()), BTM_CMD_STARTED);
  char *p_name = NULL;
  BTM_ReadLocalDeviceName(&p_name);
  EXPECT_EQ(std::string(p_name), std::string(31, 'n'));
  auto cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x0C13}));
  EXPECT_EQ(cmds[0].params.size(), 248u);
  EXPECT_EQ(std::string((char *)cmds[0].params.data()), std::string(31, 'n'));
  EXPECT_EQ(BTM_SetLocalDeviceName(name249.data()), BTM_ILLEGAL_VALUE);
  btm_cb.devcb.state = BTM_DEV_STATE_WAIT_AFTER_RESET;
  EXPECT_EQ(BTM_SetLocalDeviceName(name40.data()), BTM_DEV_RESET);
  EXPECT_TRUE(TakeCommands().empty());
  /* Without the vendor hook the local address cannot be set. */
  BD_ADDR a = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(BTM_SetLocalDeviceAddr(a, NULL), BTM_NO_RESOURCES);
}

// LE Read Buffer Size with a length of 0: the LE links share the BR/EDR buffers.
TEST_F(BtmTest, LeBufferSizeZeroSharesTheBrEdrBuffers) {
  UINT8 br[8] = {0x00, 0xFD, 0x03, 0x40, 0x08, 0x00, 0x00, 0x00}; /* ACL 1021 x 8 */
  btm_read_hci_buf_size_complete(br, sizeof(br));
  UINT8 le[4] = {0x00, 0x00, 0x00, 0x00};
  btm_read_ble_buf_size_complete(le, sizeof(le));
  EXPECT_EQ(btu_cb.hcit_ble_acl_data_size, 1021);
  EXPECT_EQ(btu_cb.hcit_ble_acl_pkt_size, 1025);
  UINT8 le2[4] = {0x00, 0xFB, 0x00, 0x08};
  btm_read_ble_buf_size_complete(le2, sizeof(le2));
  EXPECT_EQ(btu_cb.hcit_ble_acl_data_size, 251);
  /* A failed answer changes nothing; the chain still goes on. */
  TakeCommands();
  UINT8 bad[4] = {0x0C, 0x00, 0x00, 0x00};
  btm_read_ble_buf_size_complete(bad, sizeof(bad));
  EXPECT_EQ(btu_cb.hcit_ble_acl_data_size, 251);
  EXPECT_EQ(Opcodes(TakeCommands()), (std::vector<uint16_t>{0x201C}));
}

// The vendor hook's SCO route and codec interface: nothing is sent when nothing changes.
TEST_F(BtmTest, VendorScoPathAndCodecSendOnlyOnChange) {
  ZEM_QlmrInit();
  tBTU_SCO_PATH same = {NULL, NULL, 1, 0}; /* route 1 is the start value */
  EXPECT_EQ(btu_cb.p_vs_evt_hdlr(BTU_VS_CFG_SCO_PATH_EVT, &same), BTM_SUCCESS);
  EXPECT_TRUE(TakeCommands().empty());
  tBTU_SCO_PATH to_hci = {NULL, NULL, 0, 0};
  EXPECT_EQ(btu_cb.p_vs_evt_hdlr(BTU_VS_CFG_SCO_PATH_EVT, &to_hci), BTM_ILLEGAL_VALUE);

  tBTU_PCM_PARAM nb = {1, 0, 3, 5};
  EXPECT_EQ(btu_cb.p_vs_evt_hdlr(BTU_VS_CFG_CODEC_EVT, &nb), BTM_SUCCESS);
  EXPECT_TRUE(TakeCommands().empty()); /* narrow band to narrow band */
  tBTU_PCM_PARAM msbc = {2, 2, 3, 5};
  btu_cb.p_vs_evt_hdlr(BTU_VS_CFG_CODEC_EVT, &msbc);
  btu_cb.p_vs_evt_hdlr(BTU_VS_CFG_CODEC_EVT, &nb);
  auto cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0xFC6D, 0xFC6D}));
  EXPECT_EQ(cmds[0].params, (std::vector<uint8_t>{0, 1, 1, 1}));
  EXPECT_EQ(cmds[1].params, (std::vector<uint8_t>{0, 0, 0, 1}));
  btu_cb.p_vs_evt_hdlr = NULL;
}

// A vendor command's answer reaches the requester's function, declared with the answer's own
// type, along the stack's path: the device manager's request, the command queue, the
// controller's Command Complete or Command Status event through the event dispatcher.
std::vector<std::string> g_vsc;
void VendorDone(tBTM_VSC_CMPL *p) {
  std::string s = std::to_string(p->opcode) + ":";
  for (UINT16 i = 0; i < p->param_len; i++)
    s += " " + std::to_string(p->p_param_buf[i]);
  g_vsc.push_back(s);
}

TEST_F(BtmTest, VendorCommandAnswersReachTheirFunctionThroughTheStack) {
  g_vsc.clear();
  UINT8 params[2] = {0x01, 0x02};
  tBTA_DM_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.vendor_command = {{}, 0x004E, sizeof(params), params, VendorDone};
  bta_dm_vendor_spec_command(&msg);
  auto cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0xFC4E}));
  EXPECT_EQ(cmds[0].params, (std::vector<uint8_t>{0x01, 0x02}));
  /* Command Complete: window 1, opcode, status 0 and one result byte. */
  ASSERT_TRUE(zivo::test::StackHciEvent(0x0E, {0x01, 0x4E, 0xFC, 0x00, 0x77}));
  EXPECT_EQ(g_vsc, (std::vector<std::string>{"64590: 0 119"}));

  /* Command Status of a vendor command: its status alone. */
  ASSERT_EQ(BTM_VendorSpecificCommand(0x0018, 0, nullptr, VendorDone), BTM_CMD_STARTED);
  ASSERT_EQ(Opcodes(TakeCommands()), (std::vector<uint16_t>{0xFC18}));
  ASSERT_TRUE(zivo::test::StackHciEvent(0x0F, {0x0C, 0x01, 0x18, 0xFC}));
  EXPECT_EQ(g_vsc.back(), "64536: 12");

  /* No answer at all: the command's time-out reports a failure once. */
  ASSERT_EQ(BTM_VendorSpecificCommand(0x0019, 0, nullptr, VendorDone), BTM_CMD_STARTED);
  TakeCommands();
  btu_hcif_cmd_timeout(0);
  EXPECT_EQ(g_vsc.back(), "64537: 31");
  EXPECT_EQ(g_vsc.size(), 3u);
}

// Vendor completions read nothing past what came back: a bare status (as a Command Status
// carries) in the vendor chain is a failure, traced, and the chain goes on to its end.
TEST_F(BtmTest, VendorChainTakesBareStatusAnswersAsFailures) {
  ZEM_QlmrInit();
  btm_cb.devcb.state = BTM_DEV_STATE_WAIT_AFTER_RESET;
  btu_cb.p_vs_evt_hdlr(BTU_VS_FEAT_INIT_EVT, NULL);
  const uint16_t chain[] = {0xFC6E, 0xFC1D, 0xFC79, 0xFCC3};
  for (uint16_t op : chain) {
    auto cmds = TakeCommands();
    ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{op}));
    ASSERT_NE(cmds[0].p_cback, nullptr);
    UINT8 status = 0x01; /* Unknown HCI Command */
    tBTM_VSC_CMPL cmpl = {op, 1, &status};
    cmds[0].p_cback(&cmpl);
  }
  EXPECT_TRUE(zivo::fake::HasTrace("Error reading SCO PCM param"));
  EXPECT_TRUE(zivo::fake::HasTrace("Error reading VERBOSE_CFG_VER_INFO"));
  EXPECT_EQ(btm_cb.sco_cb.sco_route, 1); /* unchanged */
  EXPECT_EQ(btm_cb.devcb.tbfc_enabled, 0);
  EXPECT_TRUE(BTM_IsDeviceUp());
  btu_cb.p_vs_evt_hdlr = NULL;
}

}  // namespace
