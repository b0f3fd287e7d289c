// The 3D synchronisation module against recording stand-ins of SDP, L2CAP, security and the
// connectionless slave broadcast: enable with and without the controller's support, the
// broadcast's life, the glasses' announcements and the links they leave behind.
#include <algorithm>
#include <cstdio>
#include <string>

#include "bta/3ds/bta_3ds_int.h"
#include "bta_test_util.h"
#include "pool_drain.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/sdp/sdp_api.h"

using namespace btatest;

namespace {

struct Fake3ds {
  UINT8 features2[8] = {0x05};  // CSB master and synchronization train
  // Incremented before use, so the first record's handle is 0x10001.
  UINT32 next_record = 0x10000;
  std::vector<UINT32> records;  // live records
  std::vector<std::string> calls;
  // Set on registration and null again after deregistration, so a null pointer also tells the
  // tests that the module holds no L2CAP registration.
  tL2CAP_APPL_INFO *l2c = nullptr;
  tL2CAP_UCD_CB_INFO *ucd = nullptr;
  tBTM_CLB_EVENTS_CB *clb_cb = nullptr;
  std::vector<std::vector<UINT8>> tx_data;
  // Stays 0 until L2CA_ErtmConnectRsp is called, so a nonzero value shows that the module did
  // answer.
  UINT16 refused_result = 0;
  UINT8 sec_flags = 0;
  int sync_trains = 0;
} f;

struct Report {
  tBTA_3DS_EVT event;
  tBTA_3DS_STATUS status;
  tBTA_3DS_ANNOUNC announc;
  // An own copy of the additional bytes, so that the tests need not follow the pointer in announc
  // once the callback has returned.
  std::vector<UINT8> info;
};
std::vector<Report> reports;

void Cback(tBTA_3DS_EVT event, tBTA_3DS *p) {
  Report r{event, p->status, {}, {}};
  if (event == BTA_3DS_ANNOUNC_EVT) {
    r.announc = p->announc;
    // The pointer is null when an announcement carries nothing beyond its fixed fields; info then
    // stays empty.
    if (p->announc.p_additional_info)
      r.info.assign(p->announc.p_additional_info,
                    p->announc.p_additional_info + p->announc.additional_info_len);
  }
  reports.push_back(r);
}

class ThreeDsTest : public BtaTest {
 protected:
  // f, reports and the module's control block are globals that outlive a fixture, so each must be
  // reset here or one test would see the state of the one before.
  void SetUp() override {
    BtaTest::SetUp();
    f = Fake3ds();
    reports.clear();
    memset(&bta_3ds_cb, 0, sizeof(bta_3ds_cb));
  }
  void Clb(tBTM_CLB_EVENT event, tBTM_CLB_EVENT_DATA data) {
    ASSERT_NE(f.clb_cb, nullptr);
    f.clb_cb(event, &data);
  }
  // Brings the module from reset to enabled: the request is run first, since that is what stores
  // clb_cb, and then the registration event hands out handle 3. Reports are cleared at the end so
  // that tests count only their own.
  void EnableOk() {
    BTA_3dsEnable(Cback);
    Run();
    tBTM_CLB_EVENT_DATA d{};
    d.reg = {BTM_SUCCESS, 3, 1, BTM_CLB_MODE_TX};
    Clb(BTM_CLB_REGISTER_EVT, d);
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(reports[0].status, BTA_3DS_SUCCESS);
    reports.clear();
  }
  // Needs EnableOk first, because the start event is delivered through the callback registered
  // there and names the same handle 3. It checks the state rather than the report, which it
  // discards.
  void TxOk() {
    BTA_3dsTxStart();
    Run();
    tBTM_CLB_EVENT_DATA d{};
    d.tx_start = {0, 3, 1, 128};
    Clb(BTM_CLB_TX_START_EVT, d);
    ASSERT_EQ(bta_3ds_cb.state, BTA_3DS_TX_ST);
    reports.clear();
  }
  // A connectionless packet from the peer; the message that closes its link, taken from the
  // application mailbox.
  tBTA_DM_API_REMOVE_ACL Announce(const std::vector<UINT8> &payload) {
    // Four spare bytes sit between the header and the payload. The offset, the allocated size and
    // the copy's destination must all agree on that 4, or the module would read from the wrong
    // place.
    BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 4 + payload.size()));
    p->offset = 4;
    p->len = (UINT16)payload.size();
    memcpy((UINT8 *)(p + 1) + 4, payload.data(), payload.size());
    BD_ADDR peer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    // The buffer passes to the module with this call and is not touched or freed here.
    f.ucd->pL2CA_UCD_Data_Cb(peer, p);
    tBTA_DM_API_REMOVE_ACL out{};
    // Read directly after the callback, without Run, so the message is taken before anything else
    // can consume it. If there is none, the expectation fails and a zeroed request is returned.
    BT_HDR *m = zivo::fake::ReadMbox(kStackTask, TASK_MBOX_2);
    EXPECT_NE(m, nullptr);
    if (m) {
      EXPECT_EQ(m->event, BTA_DM_API_REMOVE_ACL_EVT);
      out = *(tBTA_DM_API_REMOVE_ACL *)m;
      GKI_freebuf(m);
    }
    return out;
  }
};

TEST_F(ThreeDsTest, EnableRegistersRecordAndBroadcast) {
  EnableOk();
  ASSERT_EQ(f.records.size(), 1u);
  EXPECT_EQ(bta_3ds_cb.sdp_record_3dd, f.records[0]);
  EXPECT_EQ(bta_3ds_cb.tx_clb_handle, 3);
  ASSERT_NE(f.l2c, nullptr);
  EXPECT_NE(std::find(f.calls.begin(), f.calls.end(), "ClbRegister 1 1"), f.calls.end());
  EXPECT_NE(std::find(f.calls.begin(), f.calls.end(), "Profile 4409 256"), f.calls.end());
  // The attribute is logged by its given length, so the match requires the terminating zero to be
  // part of the value.
  EXPECT_NE(
      std::find(f.calls.begin(), f.calls.end(), std::string("Attribute 256 3D Display") + '\0'),
      f.calls.end());
  // Security none on PSM 0x21, connectionless and connection-oriented, both directions.
  int sec = 0;
  for (const auto &c : f.calls)
    if (c.find("Security") != std::string::npos && c.find("psm 33 level 0") != std::string::npos)
      sec++;
  EXPECT_EQ(sec, 5);

  // A second enable is refused with 1.
  BTA_3dsEnable(Cback);
  Run();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].event, BTA_3DS_ENABLE_EVT);
  EXPECT_EQ(reports[0].status, BTA_3DS_FAILURE);
}

TEST_F(ThreeDsTest, WithoutBroadcastSupportNothingRemains) {
  // Bit 0x01 alone, bit 0x04 alone, then neither: enabling needs both, as in the default 0x05.
  for (UINT8 page2 : {0x01, 0x04, 0x00}) {
    SCOPED_TRACE(page2);
    // Starts each value from a clean module and an empty report list; otherwise the count of one
    // report would fail from the second round on.
    SetUp();
    f.features2[0] = page2;
    BTA_3dsEnable(Cback);
    Run();
    // No broadcast event is delivered here: the refusal comes from running the request alone.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, BTA_3DS_NOT_SUPPORTED);
    EXPECT_TRUE(f.records.empty());
    EXPECT_EQ(f.l2c, nullptr);
    EXPECT_EQ(bta_3ds_cb.p_cback, nullptr);
  }
}

TEST_F(ThreeDsTest, BroadcastStartDataStop) {
  EnableOk();
  BTA_3dsRxStart((UINT8 *)"\0\0\0\0\0\1");  // the glasses' role is not supported
  Run();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].event, BTA_3DS_RX_START_EVT);
  EXPECT_EQ(reports[0].status, BTA_3DS_NOT_SUPPORTED);
  reports.clear();

  TxOk();
  // The fields are handle 3, low power flag 1, packet types in hex, smallest and largest interval,
  // and retransmission count.
  EXPECT_NE(std::find(f.calls.begin(), f.calls.end(), "ClbTxStart 3 1 330e 128 128 0"),
            f.calls.end());
  UINT8 timing[11] = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 1};
  // The data and the second start are queued together and handled by one Run. Only the start
  // yields a report, and the 11 bytes must reach the broadcast unchanged.
  BTA_3dsTxData(timing, sizeof(timing));
  BTA_3dsTxStart();  // already broadcasting: refused
  Run();
  ASSERT_EQ(f.tx_data.size(), 1u);
  EXPECT_EQ(f.tx_data[0], std::vector<UINT8>(timing, timing + 11));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].event, BTA_3DS_TX_START_EVT);
  EXPECT_EQ(reports[0].status, BTA_3DS_FAILURE);
  reports.clear();

  BTA_3dsStop();
  Run();
  tBTM_CLB_EVENT_DATA d{};
  d.tx_stop = {0, 3, 1};
  // The stop completes with this event, which takes the module back to idle, still enabled, not to
  // its initial state.
  Clb(BTM_CLB_TX_STOP_EVT, d);
  EXPECT_EQ(bta_3ds_cb.state, BTA_3DS_IDLE_ST);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].event, BTA_3DS_STOP_EVT);
  EXPECT_EQ(reports[0].status, BTA_3DS_SUCCESS);
}

// Every announcement ends with the sender's link closed; a well-formed one is reported first,
// and while broadcasting the synchronization train restarts so the glasses can find it.
TEST_F(ThreeDsTest, AnnouncementsAndTheLinksTheyLeave) {
  EnableOk();
  TxOk();
  // Byte 0 is the opcode, byte 1 the type and byte 2 the battery level; what follows is additional
  // information, here 8 - 3 = 5 bytes.
  auto close = Announce({0x00, 0x01, 0x55, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5});
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].event, BTA_3DS_ANNOUNC_EVT);
  EXPECT_EQ(reports[0].announc.type, 1);
  EXPECT_EQ(reports[0].announc.battery_level, 0x55);
  EXPECT_EQ(reports[0].announc.additional_info_len, 5);
  EXPECT_EQ(reports[0].info, (std::vector<UINT8>{0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
  EXPECT_EQ(f.sync_trains, 1);
  // sec_flags is 0 here, so the peer has no link key and its device record goes with the link.
  EXPECT_TRUE(close.remove_dev);
  // The last byte of the address set in Announce, which merely happens to equal the battery level
  // sent above.
  EXPECT_EQ(close.bd_addr[5], 0x55);

  reports.clear();
  // Exactly the three fixed bytes is the shortest packet that is accepted; it gives length 0 and a
  // null pointer.
  Announce({0x00, 0x02, 0xFF});
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].announc.additional_info_len, 0);
  EXPECT_EQ(reports[0].announc.p_additional_info, nullptr);

  // Too short, or an unknown opcode: no report, the link closed all the same.
  reports.clear();
  Announce({0x00, 0x01});
  Announce({0x07, 0x01, 0x55});
  EXPECT_TRUE(reports.empty());
  // A bonded peer keeps its record.
  f.sec_flags = BTM_SEC_FLAG_LINK_KEY_KNOWN;
  close = Announce({0x00, 0x01});
  EXPECT_FALSE(close.remove_dev);
  // Two of the five packets were well formed, and only those restarted the train.
  EXPECT_EQ(f.sync_trains, 2);
}

TEST_F(ThreeDsTest, ConnectionOrientedChannelsAreRefused) {
  EnableOk();
  BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  f.l2c->pL2CA_ConnectInd_Cb(peer, 0x40, BTA_3DS_PSM, 7);
  EXPECT_EQ(f.refused_result, 0x0100);
}

// An enable that no buffer carried leaves the module unregistered, so the system manager does
// not disable what was never enabled; a disable that no buffer carried leaves it enabled and
// registered, so still the system manager's to disable.
TEST_F(ThreeDsTest, ARequestThatFindsNoBufferLeavesTheRegistrationAsItWas) {
  // Starts from a known unregistered state, so the check after the failed enable depends on that
  // enable alone.
  bta_sys_deregister(BTA_ID_3DS);
  {
    // The drain is confined to this block because EnableOk below needs buffers again.
    zivo::fake::PoolDrain drain;
    drain.Hold();
    EXPECT_EQ(BTA_3dsEnable(Cback), BTA_NO_RESOURCES);
  }
  Run();
  EXPECT_FALSE(bta_sys_is_register(BTA_ID_3DS));
  EXPECT_TRUE(reports.empty());
  EnableOk();
  EXPECT_TRUE(bta_sys_is_register(BTA_ID_3DS));
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    EXPECT_EQ(BTA_3dsDisable(), BTA_NO_RESOURCES);
  }
  // Running the queue shows that the failed disable left no message behind to act later.
  Run();
  EXPECT_TRUE(bta_sys_is_register(BTA_ID_3DS));
  EXPECT_FALSE(f.records.empty());
  EXPECT_EQ(BTA_3dsDisable(), BTA_SUCCESS);
  Run();
  // The registration and the record go as soon as the disable has been run, before any broadcast
  // deregistration event.
  EXPECT_FALSE(bta_sys_is_register(BTA_ID_3DS));
  EXPECT_TRUE(f.records.empty());
}

TEST_F(ThreeDsTest, DisableRemovesEverything) {
  EnableOk();
  BTA_3dsDisable();
  Run();
  EXPECT_TRUE(f.records.empty());
  tBTM_CLB_EVENT_DATA d{};
  d.dereg = {BTM_SUCCESS, 3, 1};
  // Can still be delivered because BTM_ClbDeregister leaves clb_cb in place. The module reports
  // the disable once and then drops the application's callback.
  Clb(BTM_CLB_DEREGISTER_EVT, d);
  EXPECT_EQ(bta_3ds_cb.state, BTA_3DS_INIT_ST);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].event, BTA_3DS_DISABLE_EVT);
  EXPECT_EQ(bta_3ds_cb.p_cback, nullptr);
}

}  // namespace

// SDP.
UINT32 SDP_CreateRecord(void) {
  // Deleting a record does not lower the counter, so no handle is reused until f is reset.
  f.records.push_back(++f.next_record);
  return f.next_record;
}
BOOLEAN SDP_DeleteRecord(UINT32 handle) {
  auto it = std::find(f.records.begin(), f.records.end(), handle);
  // An unknown handle is refused and leaves the list as it is.
  if (it == f.records.end())
    return FALSE;
  f.records.erase(it);
  return TRUE;
}
BOOLEAN SDP_AddServiceClassIdList(UINT32, UINT16 num, UINT16 *p_uuids) {
  f.calls.push_back("ServiceClass " + std::to_string(num) + " " + std::to_string(p_uuids[0]));
  return TRUE;
}
BOOLEAN SDP_AddProfileDescriptorList(UINT32, UINT16 uuid, UINT16 version) {
  f.calls.push_back("Profile " + std::to_string(uuid) + " " + std::to_string(version));
  return TRUE;
}
BOOLEAN SDP_AddAttribute(UINT32, UINT16 attr_id, UINT8, UINT32 len, UINT8 *p_val) {
  f.calls.push_back("Attribute " + std::to_string(attr_id) + " " +
                    std::string((const char *)p_val, len));
  return TRUE;
}

// The stack's device manager, L2CAP and broadcast.
UINT8 *BTM_ReadLocalExtendedFeatures(UINT8 page) {
  // Only page 2 exists. The module gets f's own array, so a test must change it before enabling.
  return page == 2 ? f.features2 : nullptr;
}
UINT16 L2CA_Register(UINT16 psm, tL2CAP_APPL_INFO *p) {
  f.l2c = p;
  return psm;
}
void L2CA_Deregister(UINT16) {
  f.l2c = nullptr;
}
BOOLEAN L2CA_UcdRegister(UINT16, tL2CAP_UCD_CB_INFO *p) {
  f.ucd = p;
  return TRUE;
}
BOOLEAN L2CA_UcdDeregister(UINT16) {
  f.ucd = nullptr;
  return TRUE;
}
BOOLEAN L2CA_ErtmConnectRsp(BD_ADDR, UINT8, UINT16, UINT16 result, UINT16, tL2CAP_ERTM_INFO *) {
  f.refused_result = result;
  return TRUE;
}
BOOLEAN L2CA_DisconnectRsp(UINT16) {
  return TRUE;
}
BOOLEAN BTM_SetSecurityLevel(BOOLEAN orig, const char *, UINT8, UINT16 level, UINT16 psm, UINT32,
                             UINT32) {
  f.calls.push_back("Security " + std::to_string(orig) + " psm " + std::to_string(psm) + " level " +
                    std::to_string(level));
  return TRUE;
}
BOOLEAN BTM_SetUCDSecurityLevel(BOOLEAN orig, const char *, UINT8, UINT16 level, UINT16 psm, UINT32,
                                UINT32) {
  f.calls.push_back("UcdSecurity " + std::to_string(orig) + " psm " + std::to_string(psm) +
                    " level " + std::to_string(level));
  return TRUE;
}
BOOLEAN BTM_GetSecurityFlags(BD_ADDR, UINT8 *p_sec_flags) {
  *p_sec_flags = f.sec_flags;
  // The lookup succeeds for whatever address is asked; only the flags vary.
  return TRUE;
}
tBTM_STATUS BTM_ClbRegister(tBTM_CLB_MODE mode, UINT8 lt_addr, tBTM_CLB_EVENTS_CB *p_cb) {
  f.clb_cb = p_cb;
  f.calls.push_back("ClbRegister " + std::to_string(mode) + " " + std::to_string(lt_addr));
  return BTM_CMD_STARTED;
}
tBTM_STATUS BTM_ClbDeregister(tBTM_CLB_HANDLE) {
  return BTM_CMD_STARTED;
}
tBTM_STATUS BTM_ClbTxStart(tBTM_CLB_HANDLE h, UINT8 lpo, UINT16 types, UINT16 min, UINT16 max,
                           UINT8 retx) {
  char buf[64];
  snprintf(buf, sizeof(buf), "ClbTxStart %d %d %x %d %d %d", h, lpo, types, min, max, retx);
  f.calls.push_back(buf);
  return BTM_CMD_STARTED;
}
tBTM_STATUS BTM_ClbTxStop(tBTM_CLB_HANDLE) {
  return BTM_CMD_STARTED;
}
tBTM_STATUS BTM_ClbTxData(tBTM_CLB_HANDLE, UINT8 *p, UINT16 len) {
  // Copies the bytes, so the test can compare them after the call without relying on the module's
  // buffer.
  f.tx_data.emplace_back(p, p + len);
  return BTM_CMD_STARTED;
}
tBTM_STATUS BTM_ClbSyncTrainStart(void) {
  f.sync_trains++;
  return BTM_CMD_STARTED;
}
