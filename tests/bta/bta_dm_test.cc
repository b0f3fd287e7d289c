// The device manager: enable and disable, local configuration, search and discovery, the
// public interface's checks and the call-outs.
#include <string>

#include "bta_test_util.h"
#include "pool_drain.h"

using namespace btatest;
using btafake::Addr;
using btafake::g;

namespace {

const Addr kPeerA = {0xA0, 0, 0, 0, 0, 1};
const Addr kPeerB = {0xB0, 0, 0, 0, 0, 2};

class DmTest : public BtaTest {
 protected:
  // Runs `step` with every pool held dry, then, the pools back, what it posted or kept.
  template <typename Step>
  void WhileDry(Step step) {
    {
      zivo::fake::PoolDrain drain;
      drain.Hold();
      step();
    }
    Run();
  }
  // The security callback heard one event only, `event`.
  void ExpectOnlyReported(tBTA_DM_SEC_EVT event) {
    ASSERT_EQ(sec_evts.size(), 1u);
    EXPECT_EQ(sec_evts[0].event, event);
  }
  // A disable without links: its switch-off is asked a second later and the disable reported.
  void DisableAndExpectReported(int seconds = 1) {
    ASSERT_EQ(BTA_DisableBluetooth(), BTA_SUCCESS);
    Run();
    Seconds(seconds);
    ExpectOnlyReported(BTA_DM_DISABLE_EVT);
  }
};

// The ENABLE report carries the address read; a second enable is refused to its own callback
// with status 1 and a zero address, and the stored callback stays.
TEST_F(DmTest, EnableReportsAddressAndRefusesASecondEnable) {
  ASSERT_EQ(BTA_EnableBluetooth(SecCback), BTA_SUCCESS);
  Run();
  ASSERT_NO_FATAL_FAILURE(ExpectOnlyReported(BTA_DM_ENABLE_EVT));
  EXPECT_EQ(sec_evts[0].data.enable.status, BTA_SUCCESS);
  EXPECT_EQ(btafake::ToAddr(sec_evts[0].data.enable.bd_addr), g.local_addr);
  // The defaults written when the controller came up.
  EXPECT_TRUE(btafake::Called("WritePageTimeout 2000"));
  EXPECT_TRUE(btafake::Called("SetDefaultLinkSuperTout 1f40"));
  EXPECT_TRUE(btafake::Called("SetDefaultLinkPolicy 000f"));
  EXPECT_TRUE(btafake::Called("RegBusyLevelNotif 0c"));

  ASSERT_EQ(BTA_EnableBluetooth(SecCback2), BTA_SUCCESS);
  Run();
  ASSERT_EQ(sec_evts2.size(), 1u);
  EXPECT_EQ(sec_evts2[0].data.enable.status, BTA_FAILURE);
  EXPECT_EQ(btafake::ToAddr(sec_evts2[0].data.enable.bd_addr), (Addr{}));
  EXPECT_EQ(bta_dm_cb.p_sec_cback, SecCback);
}

// An enable that no buffer carried is refused and registers neither the device manager nor its
// search with the system manager; the next one is served.
TEST_F(DmTest, AnEnableThatFindsNoBufferRegistersNothing) {
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    EXPECT_NE(BTA_EnableBluetooth(SecCback), BTA_SUCCESS);
  }
  Run();
  EXPECT_FALSE(bta_sys_is_register(BTA_ID_DM));
  EXPECT_FALSE(bta_sys_is_register(BTA_ID_DM_SEARCH));
  EXPECT_TRUE(sec_evts.empty());
  Enable();
  EXPECT_TRUE(bta_sys_is_register(BTA_ID_DM));
  EXPECT_TRUE(bta_sys_is_register(BTA_ID_DM_SEARCH));
}

// The hardware requests the device manager makes on its own (the enable's, and the disable's
// once the links are gone) are kept when no buffer carries them: the enable and the disable
// still complete, reported, once a buffer is free.
TEST_F(DmTest, HardwareRequestsThatFindNoBufferAreKept) {
  ASSERT_EQ(BTA_EnableBluetooth(SecCback), BTA_SUCCESS);
  WhileDry([&] { Run(); });
  ASSERT_NO_FATAL_FAILURE(ExpectOnlyReported(BTA_DM_ENABLE_EVT));
  sec_evts.clear();
  ASSERT_EQ(BTA_DisableBluetooth(), BTA_SUCCESS);
  Run();
  WhileDry([&] { Seconds(1); });
  ASSERT_NO_FATAL_FAILURE(ExpectOnlyReported(BTA_DM_DISABLE_EVT));
}

// A disable that comes while the enable's hardware request is still kept for want of a buffer:
// whether the pools return before the disable's own request or only after it, the enable and
// the disable cancel out. The system manager is never switched on, no other hardware module
// hears an off it never asked for, the disable is reported once and no enable after it, the
// application timers behind the disable's own still run, and the next enable is served.
TEST_F(DmTest, ADisableWhileTheEnableRequestIsKeptCancelsItOut) {
  static int other_timer_runs;
  static std::vector<tBTA_SYS_HW_EVT> fm_hw;
  for (bool dry_until_disable_ends : {false, true}) {
    SCOPED_TRACE(dry_until_disable_ends ? "dry until the disable's request" : "dry briefly");
    other_timer_runs = 0;
    fm_hw.clear();
    sec_evts.clear();
    bta_sys_hw_register(BTA_SYS_HW_FMRX, [](tBTA_SYS_HW_EVT e) { fm_hw.push_back(e); });
    TIMER_LIST_ENT other = {};
    other.p_cback = [](void *) { other_timer_runs++; };
    bta_sys_start_timer(&other, 0, 3000);
    ASSERT_EQ(BTA_EnableBluetooth(SecCback), BTA_SUCCESS);
    ASSERT_EQ(BTA_DisableBluetooth(), BTA_SUCCESS);
    {
      zivo::fake::PoolDrain drain;
      drain.Hold();
      Run();
      if (dry_until_disable_ends)
        Seconds(1);
    }
    Run();
    Seconds(3);
    Run();
    EXPECT_EQ(other_timer_runs, 1);
    ASSERT_NO_FATAL_FAILURE(ExpectOnlyReported(BTA_DM_DISABLE_EVT));
    EXPECT_EQ(bta_sys_hw_state(), BTA_SYS_HW_OFF);
    EXPECT_TRUE(fm_hw.empty());
    bta_sys_hw_unregister(BTA_SYS_HW_FMRX);
    sec_evts.clear();
    Enable();
    ASSERT_NO_FATAL_FAILURE(DisableAndExpectReported());
  }
}

// Another hardware module's disable while the system manager is off, with the device manager's
// enable request still kept for want of a buffer: the off is that module's alone, so the device
// manager's enable goes on, is served once a buffer is free, the hardware following it, and its
// disable then switches the hardware off.
TEST_F(DmTest, AnotherModulesOffLeavesAKeptEnableToBeServed) {
  ASSERT_EQ(BTA_EnableBluetooth(SecCback), BTA_SUCCESS);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Run();
  }
  tBTA_SYS_HW_MSG *p_off = (tBTA_SYS_HW_MSG *)GKI_getbuf(sizeof(tBTA_SYS_HW_MSG));
  ASSERT_TRUE(p_off);
  memset(p_off, 0, sizeof(*p_off));
  p_off->hdr.event = BTA_SYS_API_DISABLE_EVT;
  p_off->hw_module = BTA_SYS_HW_FMRX;
  bta_sys_sendmsg(p_off);
  Run();
  Seconds(1);
  ASSERT_NO_FATAL_FAILURE(ExpectOnlyReported(BTA_DM_ENABLE_EVT));
  EXPECT_EQ(sec_evts[0].data.enable.status, BTA_SUCCESS);
  EXPECT_EQ(bta_sys_hw_state(), BTA_SYS_HW_ON);
  EXPECT_TRUE(bta_dm_cb.is_bta_dm_active);
  sec_evts.clear();
  ASSERT_NO_FATAL_FAILURE(DisableAndExpectReported());
  EXPECT_EQ(bta_sys_hw_state(), BTA_SYS_HW_OFF);
}

// The controller-error recovery's enable (no callback) after its disable: posted right behind
// the disable (the recovery's own order), or refused while the disable runs and posted once it
// has ended (the recovery's retry). Either way the device manager comes up again, reports to
// the callback the last enable gave, and a later disable still ends.
TEST_F(DmTest, TheRecoverysEnableAfterItsDisableBringsBluetoothBackUp) {
  for (bool behind : {true, false}) {
    SCOPED_TRACE(behind ? "posted behind the disable" : "posted once the disable has ended");
    Enable();
    const auto ups = std::count(g.calls.begin(), g.calls.end(), "WritePageTimeout 2000");
    if (behind) {
      ASSERT_TRUE(g.dev_status_cb);
      g.dev_status_cb(BTM_DEV_STATUS_DOWN);
      Run();
    } else {
      ASSERT_EQ(BTA_DisableBluetooth(), BTA_SUCCESS);
      Run();
      EXPECT_EQ(BTA_EnableBluetooth(nullptr), BTA_FAILURE);
      Seconds(1);
      ASSERT_EQ(BTA_EnableBluetooth(nullptr), BTA_SUCCESS);
    }
    Run();
    Seconds(1);
    ASSERT_EQ(sec_evts.size(), 2u);
    EXPECT_EQ(sec_evts[0].event, BTA_DM_DISABLE_EVT);
    EXPECT_EQ(sec_evts[1].event, BTA_DM_ENABLE_EVT);
    EXPECT_EQ(sec_evts[1].data.enable.status, BTA_SUCCESS);
    EXPECT_EQ(std::count(g.calls.begin(), g.calls.end(), "WritePageTimeout 2000"), ups + 1);
    EXPECT_EQ(bta_sys_hw_state(), BTA_SYS_HW_ON);
    sec_evts.clear();
    ASSERT_NO_FATAL_FAILURE(DisableAndExpectReported());
    sec_evts.clear();
  }
}

// A client's disable that comes while the recovery's enable waits for the recovery's disable
// to end takes over: that enable is withdrawn, the disable is reported once and Bluetooth stays
// off (the recovery's late enable would switch it back on against the client's word).
TEST_F(DmTest, AClientsDisableDuringTheRecoveryWithdrawsItsWaitingEnable) {
  Enable();
  ASSERT_TRUE(g.dev_status_cb);
  g.dev_status_cb(BTM_DEV_STATUS_DOWN);
  Run();
  ASSERT_NO_FATAL_FAILURE(DisableAndExpectReported(2));
  EXPECT_EQ(bta_sys_hw_state(), BTA_SYS_HW_OFF);
  EXPECT_FALSE(bta_dm_cb.is_bta_dm_active);
  sec_evts.clear();
  Enable();
}

// An enable asked as soon as the disable is reported (a client's, whose disable request that
// report answers) is taken: the disable has ended when it is reported.
TEST_F(DmTest, AnEnableAskedAtTheDisablesReportIsTaken) {
  static tBTA_STATUS enable_status;
  enable_status = BTA_NO_RESOURCES;
  ASSERT_EQ(BTA_EnableBluetooth([](tBTA_DM_SEC_EVT event, tBTA_DM_SEC *p_data) {
              SecCback(event, p_data);
              if (event == BTA_DM_DISABLE_EVT)
                enable_status = BTA_EnableBluetooth(SecCback);
            }),
            BTA_SUCCESS);
  Run();
  sec_evts.clear();
  ASSERT_EQ(BTA_DisableBluetooth(), BTA_SUCCESS);
  Run();
  Seconds(1);
  EXPECT_EQ(enable_status, BTA_SUCCESS);
  Run();
  ASSERT_EQ(sec_evts.size(), 2u);
  EXPECT_EQ(sec_evts[0].event, BTA_DM_DISABLE_EVT);
  EXPECT_EQ(sec_evts[1].event, BTA_DM_ENABLE_EVT);
  EXPECT_EQ(sec_evts[1].data.enable.status, BTA_SUCCESS);
}

// Disable without links: the hardware disable follows a second later. With links: they are
// removed after five seconds, the disable a second after that. Enable is refused meanwhile.
TEST_F(DmTest, DisableWaitsForLinks) {
  Enable();
  ASSERT_EQ(BTA_DisableBluetooth(), BTA_SUCCESS);
  Run();
  EXPECT_TRUE(btafake::Called("SetDiscoverability 0 0 0"));
  EXPECT_TRUE(btafake::Called("SetConnectability 0 0 0"));
  EXPECT_EQ(BTA_EnableBluetooth(SecCback), BTA_FAILURE);
  EXPECT_TRUE(sec_evts.empty());
  Seconds(1);
  ASSERT_NO_FATAL_FAILURE(ExpectOnlyReported(BTA_DM_DISABLE_EVT));

  sec_evts.clear();
  Enable();
  g.num_acl = 1;
  bta_dm_cb.device_list.count = 1;
  memcpy(bta_dm_cb.device_list.peer_device[0].peer_bdaddr, kPeerA.data(), 6);
  ASSERT_EQ(BTA_DisableBluetooth(), BTA_SUCCESS);
  Run();
  Seconds(4);
  EXPECT_TRUE(g.removed_acl.empty());
  EXPECT_TRUE(sec_evts.empty());
  Seconds(1);
  EXPECT_EQ(g.removed_acl, (std::vector<Addr>{kPeerA}));
  EXPECT_TRUE(sec_evts.empty());
  Seconds(1);
  ASSERT_NO_FATAL_FAILURE(ExpectOnlyReported(BTA_DM_DISABLE_EVT));
}

// The last step of a disable asks for the controller to be switched off; when no buffer
// carries that request it is kept and posted once one is free, so the disable still ends.
TEST_F(DmTest, DisableWhoseLastStepFindsNoBufferEndsLater) {
  Enable();
  ASSERT_EQ(BTA_DisableBluetooth(), BTA_SUCCESS);
  Run();
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Seconds(1);
    Run();
    EXPECT_TRUE(sec_evts.empty());
  }
  /* Once buffers return, the switch-off request goes and the disable ends, once. */
  Run();
  Seconds(1);
  Run();
  ASSERT_NO_FATAL_FAILURE(ExpectOnlyReported(BTA_DM_DISABLE_EVT));
  sec_evts.clear();
  Enable();
}

// A device-identification discovery still pending at disable has its SDP search cancelled. Its
// end is reported, failed, when that search has ended: until then the search may still write
// into the caller's database, which the caller frees on the report.
TEST_F(DmTest, DisableEndsPendingDiDiscovery) {
  Enable();
  alignas(8) static UINT8 db[1000];
  ASSERT_EQ(BTA_DmDiDiscover(const_cast<UINT8 *>(kPeerA.data()), (tSDP_DISCOVERY_DB *)db,
                             sizeof(db), SearchCback),
            BTA_SUCCESS);
  Run();
  ASSERT_TRUE(g.di_cb);
  BTA_DisableBluetooth();
  Run();
  EXPECT_EQ(g.sdp_cancels, (std::vector<tSDP_DISCOVERY_DB *>{(tSDP_DISCOVERY_DB *)db}));
  EXPECT_TRUE(search_evts.empty());
  g.di_cb(SDP_CANCEL);
  Run();
  ASSERT_EQ(search_evts.size(), 1u);
  EXPECT_EQ(search_evts[0].event, BTA_DM_DI_DISC_CMPL_EVT);
  EXPECT_EQ(search_evts[0].data.di_disc.result, BTA_FAILURE);
  EXPECT_EQ(btafake::ToAddr(search_evts[0].data.di_disc.bd_addr), kPeerA);
  EXPECT_TRUE(sec_evts.empty());  // the disable timers run after it
}

// Visibility: 0xFF leaves a setting alone; pairability is written only when given.
TEST_F(DmTest, VisibilityLeavesUnsetFieldsAlone) {
  Enable();
  struct {
    UINT16 disc, conn;
    UINT8 pair, paired_only;
    std::vector<std::string> calls;
  } cases[] = {
      {0xFF, 0xFF, 0xFF, 0xFF, {}},
      {0xFF, 0xFF, 0xFF, 1, {"SetPairableMode 1 1"}},
      {0xFF, 0xFF, 0, 0xFF, {"SetPairableMode 0 1"}},
      {2, 0xFF, 0xFF, 0xFF, {"SetDiscoverability 2 0 0"}},
      {0xFF, 1, 1, 0, {"SetConnectability 1 0 0", "SetPairableMode 1 0"}},
  };
  for (const auto &c : cases) {
    g.calls.clear();
    BTA_DmSetVisibility(c.disc, c.conn, c.pair, c.paired_only);
    Run();
    EXPECT_EQ(g.calls, c.calls) << c.disc << " " << c.conn << " " << int(c.pair) << " "
                                << int(c.paired_only);
  }
}

// A name longer than 248 characters is posted cut to 248 and terminated.
TEST_F(DmTest, LongNameIsCut) {
  std::string name(300, 'n');
  BTA_DmSetDeviceName(name.c_str());
  BT_HDR *p = zivo::fake::ReadMbox(kStackTask, TASK_MBOX_2);
  ASSERT_TRUE(p);
  tBTA_DM_API_SET_NAME *msg = (tBTA_DM_API_SET_NAME *)p;
  EXPECT_EQ(std::string((char *)msg->name), std::string(248, 'n'));
  GKI_freebuf(p);
}

// Requests the interface refuses or mends before posting.
TEST_F(DmTest, InterfaceChecks) {
  // A PIN longer than 16 bytes becomes a negative reply.
  UINT8 pin[20] = {};
  BTA_DmPinReply(const_cast<UINT8 *>(kPeerA.data()), TRUE, 17, pin);
  BT_HDR *p = zivo::fake::ReadMbox(kStackTask, TASK_MBOX_2);
  ASSERT_TRUE(p);
  EXPECT_FALSE(((tBTA_DM_API_PIN_REPLY *)p)->accept);
  EXPECT_EQ(((tBTA_DM_API_PIN_REPLY *)p)->pin_len, 0);
  GKI_freebuf(p);

  // A vendor command without a callback posts nothing; one without parameters posts none.
  EXPECT_EQ(BTA_DmVendorSpecificCommand(0xFC01, 3, pin, nullptr), BTA_FAILURE);
  EXPECT_EQ(zivo::fake::MboxCount(kStackTask, TASK_MBOX_2), 0u);
  EXPECT_EQ(BTA_DmVendorSpecificCommand(0xFC01, 3, nullptr, (tBTA_VENDOR_CMPL_CBACK *)1),
            BTA_SUCCESS);
  p = zivo::fake::ReadMbox(kStackTask, TASK_MBOX_2);
  ASSERT_TRUE(p);
  EXPECT_EQ(((tBTA_DM_API_VENDOR_SPECIFIC_COMMAND *)p)->param_len, 0);
  EXPECT_EQ(((tBTA_DM_API_VENDOR_SPECIFIC_COMMAND *)p)->p_param_buf, nullptr);
  GKI_freebuf(p);

  // A device with a live link on either transport is kept.
  g.acl_up.insert({kPeerA, BTA_TRANSPORT_LE});
  EXPECT_EQ(BTA_DmRemoveDevice(const_cast<UINT8 *>(kPeerA.data())), BTA_FAILURE);
  EXPECT_TRUE(g.deleted_devices.empty());
  EXPECT_EQ(BTA_DmRemoveDevice(const_cast<UINT8 *>(kPeerB.data())), BTA_SUCCESS);
  EXPECT_EQ(g.deleted_devices, (std::vector<Addr>{kPeerB}));
}

// EIR services: 0x1131 counts as the headset service; unknown UUIDs add nothing; bits are only
// added.
TEST_F(DmTest, EirServices) {
  g.eir_uuids = {0x1131, 0x1105, 0xABCD};
  tBTA_SERVICE_MASK services = 1u << 3;
  BTA_GetEirService(nullptr, &services);
  EXPECT_EQ(services, (1u << 5) | (1u << 7) | (1u << 3));
}

// Three additional local DI records at most; a primary record takes no slot.
TEST_F(DmTest, LocalDiRecords) {
  Enable();  // the device manager's own record is the first additional one
  ASSERT_EQ(bta_dm_di_cb.di_num, 1);
  tBTA_DI_RECORD rec = {};
  UINT32 handle = 0;
  rec.primary_record = TRUE;
  EXPECT_EQ(BTA_DmSetLocalDiRecord(&rec, &handle), BTA_SUCCESS);
  EXPECT_EQ(bta_dm_di_cb.di_num, 1);
  rec.primary_record = FALSE;
  EXPECT_EQ(BTA_DmSetLocalDiRecord(&rec, &handle), BTA_SUCCESS);
  EXPECT_EQ(BTA_DmSetLocalDiRecord(&rec, &handle), BTA_SUCCESS);
  EXPECT_EQ(bta_dm_di_cb.di_num, 3);
  EXPECT_EQ(bta_dm_di_cb.di_handle[2], handle);
  int calls = g.set_di_calls;
  EXPECT_EQ(BTA_DmSetLocalDiRecord(&rec, &handle), BTA_FAILURE);
  EXPECT_EQ(g.set_di_calls, calls);
}

// The LE call-out proposes 16-byte keys and all four key kinds both ways, with the security
// module's IO capability and requirements.
TEST_F(DmTest, LePairingCallOut) {
  tBTA_IO_CAP io_cap = 0;
  BOOLEAN oob = TRUE;
  tBTA_LE_AUTH_REQ auth = 0;
  UINT8 max_key = 0;
  tBTA_LE_KEY_TYPE init_key = 0, resp_key = 0;
  BD_ADDR addr = {};
  bta_dm_co_ble_io_req(addr, &io_cap, &oob, &auth, &max_key, &init_key, &resp_key);
  EXPECT_EQ(max_key, 16);
  EXPECT_EQ(init_key, 15);
  EXPECT_EQ(resp_key, 15);
  EXPECT_EQ(io_cap, 3);
  EXPECT_EQ(auth, 0x0D);
  EXPECT_FALSE(oob);
  tBTA_AUTH_REQ br_auth = 0;
  bta_dm_co_io_req(addr, &io_cap, &oob, &br_auth, TRUE);
  EXPECT_EQ(br_auth, 3);
}

/* Search and discovery. */
class SearchTest : public DmTest {
 protected:
  void SetUp() override {
    DmTest::SetUp();
    Enable();
  }
  // Answers the running name request (and runs what it posts, unless `run` is false).
  void AnswerName(const char *name, bool run = true) {
    ASSERT_TRUE(g.name_cb);
    tBTM_REMOTE_DEV_NAME rn = {};
    memcpy(rn.bd_addr, g.name_reqs.back().data(), 6);
    rn.length = UINT16(strlen(name));
    strcpy((char *)rn.remote_bd_name, name);
    tBTM_CMPL_CB *cb = g.name_cb;
    g.name_cb = nullptr;
    cb(&rn);
    if (run)
      Run();
  }
  void InquiryDone(UINT8 num, bool run = true) {
    ASSERT_TRUE(g.inq_cmpl_cb);
    g.inquiry_active = false;
    tBTM_INQUIRY_CMPL cmpl = {BTM_SUCCESS, num};
    g.inq_cmpl_cb(&cmpl);
    if (run)
      Run();
  }
  void SdpDone(UINT16 result, bool run = true) {
    ASSERT_TRUE(g.sdp_cb);
    tSDP_DISC_CMPL_CB *cb = g.sdp_cb;
    g.sdp_cb = nullptr;
    cb(result);
    if (run)
      Run();
  }
  // The GATT connection `conn_id` to `peer` opens for the LE discovery waiting for it.
  void GattOpen(const Addr &peer, UINT16 conn_id) {
    tBTA_GATTC open = {};
    open.open.status = BTA_GATT_OK;
    open.open.conn_id = conn_id;
    memcpy(open.open.remote_bda, peer.data(), 6);
    g.gattc_cb(BTA_GATTC_OPEN_EVT, &open);
  }
  // The GATT service search on `conn_id` completes (and what it posts runs).
  void GattSearchDone(UINT16 conn_id) {
    tBTA_GATTC cmpl = {};
    cmpl.search_cmpl.conn_id = conn_id;
    g.gattc_cb(BTA_GATTC_SEARCH_CMPL_EVT, &cmpl);
    Run();
  }
  // An LE discovery of `peer` that opens GATT connection `conn_id` and ends: the connection is
  // kept a second for another discovery of the peer.
  void LeDiscoveryKeepingGatt(const Addr &peer, UINT16 conn_id) {
    g.dev_type = BT_DEVICE_TYPE_BLE;
    BTA_DmDiscover(const_cast<UINT8 *>(peer.data()), BTA_BLE_SERVICE_MASK | 1u, SearchCback, TRUE,
                   TRUE);
    Run();
    GattOpen(peer, conn_id);
    GattSearchDone(conn_id);
  }
  std::vector<tBTA_DM_SEARCH_EVT> Events() const {
    std::vector<tBTA_DM_SEARCH_EVT> v;
    for (const auto &e : search_evts)
      v.push_back(e.event);
    return v;
  }
  tBTA_DM_INQ inq_ = {};
};

// Names only: every device is reported with its name, then the search completes.
TEST_F(SearchTest, NamesOnly) {
  btafake::AddInquiry(kPeerA);
  btafake::AddInquiry(kPeerB);
  BTA_DmSearch(&inq_, 0, SearchCback);
  Run();
  ASSERT_TRUE(btafake::Called("StartInquiry"));
  InquiryDone(2);
  AnswerName("alpha");
  AnswerName("beta");
  ASSERT_EQ(Events(), (std::vector<tBTA_DM_SEARCH_EVT>{BTA_DM_INQ_CMPL_EVT, BTA_DM_DISC_RES_EVT,
                                                       BTA_DM_DISC_RES_EVT, BTA_DM_DISC_CMPL_EVT}));
  EXPECT_EQ(search_evts[0].data.inq_cmpl.num_resps, 2);
  EXPECT_STREQ((char *)search_evts[1].data.disc_res.bd_name, "alpha");
  EXPECT_EQ(btafake::ToAddr(search_evts[2].data.disc_res.bd_addr), kPeerB);
  EXPECT_STREQ((char *)search_evts[2].data.disc_res.bd_name, "beta");
  EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_IDLE);
}

// Nothing found, and an inquiry that cannot start, end the same way.
TEST_F(SearchTest, EmptyInquiry) {
  for (tBTM_STATUS start : {BTM_CMD_STARTED, BTM_BUSY}) {
    search_evts.clear();
    g.inquiry_status = start;
    BTA_DmSearch(&inq_, 0x2, SearchCback);
    Run();
    if (start == BTM_CMD_STARTED)
      InquiryDone(0);
    ASSERT_EQ(Events(),
              (std::vector<tBTA_DM_SEARCH_EVT>{BTA_DM_INQ_CMPL_EVT, BTA_DM_DISC_CMPL_EVT}));
    EXPECT_EQ(search_evts[0].data.inq_cmpl.num_resps, 0);
  }
}

// The inquiry response's EIR decides which services SDP still looks for: a complete list
// without the service skips it, a listed one is found, PnP information always goes to SDP, and
// a headset listed only in its HS role counts as found.
TEST_F(SearchTest, EirShortcut) {
  struct {
    tBTA_SERVICE_MASK services;
    std::map<uint16_t, uint8_t> eir;
    std::vector<uint16_t> sdp;
    tBTA_SERVICE_MASK found;
  } cases[] = {
      {1u << 1, {{0x1101, BTM_EIR_NOT_FOUND}}, {}, 0},
      {1u << 1, {{0x1101, BTM_EIR_FOUND}}, {}, 1u << 1},
      {1u << 1, {}, {0x1101}, 0},
      {1u << 0, {{0x1200, BTM_EIR_FOUND}}, {0x1200}, 0},
      {1u << 5, {{0x1108, BTM_EIR_NOT_FOUND}, {0x1131, BTM_EIR_FOUND}}, {}, 1u << 5},
  };
  for (const auto &c : cases) {
    search_evts.clear();
    g.sdp_searches.clear();
    g.eir = c.eir;
    g.inq_db.clear();
    btafake::AddInquiry(kPeerA)->appl_knows_rem_name = TRUE;
    g.acl_up.insert({kPeerA, BTA_TRANSPORT_BR_EDR});  // no link-down to wait for
    BTA_DmDiscover(const_cast<UINT8 *>(kPeerA.data()), c.services, SearchCback, FALSE, FALSE);
    Run();
    EXPECT_EQ(g.sdp_searches, c.sdp) << c.services;
    if (!c.sdp.empty())
      SdpDone(SDP_NO_RECS_MATCH);
    ASSERT_EQ(Events(),
              (std::vector<tBTA_DM_SEARCH_EVT>{BTA_DM_DISC_RES_EVT, BTA_DM_DISC_CMPL_EVT}))
        << c.services;
    EXPECT_EQ(search_evts[0].data.disc_res.services, c.found) << c.services;
    EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_IDLE);
  }
}

// SDP results: a full database counts the service (PnP information never); PnP needs the
// vendor version attribute.
TEST_F(SearchTest, SdpResults) {
  struct {
    tBTA_SERVICE_MASK services;
    UINT16 result;
    std::set<uint16_t> db, ext;
    tBTA_SERVICE_MASK found;
    tBTA_STATUS status;
  } cases[] = {
      {1u << 1, SDP_DB_FULL, {}, {}, 1u << 1, BTA_SUCCESS},
      {1u << 0, SDP_DB_FULL, {0x1200}, {0x1200}, 0, BTA_SUCCESS},
      {1u << 0, SDP_SUCCESS, {0x1200}, {}, 0, BTA_SUCCESS},
      {1u << 0, SDP_SUCCESS, {0x1200}, {0x1200}, 1u << 0, BTA_SUCCESS},
      {1u << 1, SDP_SUCCESS, {0x1101}, {}, 1u << 1, BTA_SUCCESS},
      {1u << 1, SDP_CONN_FAILED, {0x1101}, {}, 0, BTA_FAILURE},
  };
  for (const auto &c : cases) {
    search_evts.clear();
    g.db_uuids = c.db;
    g.db_ext_version = c.ext;
    BTA_DmDiscover(const_cast<UINT8 *>(kPeerA.data()), c.services, SearchCback, TRUE, TRUE);
    Run();
    SdpDone(c.result);
    /* The discovery's result, then its end. */
    ASSERT_EQ(Events(),
              (std::vector<tBTA_DM_SEARCH_EVT>{BTA_DM_DISC_RES_EVT, BTA_DM_DISC_CMPL_EVT}));
    EXPECT_EQ(search_evts[0].data.disc_res.services, c.found) << c.services << " " << c.result;
    EXPECT_EQ(search_evts[0].data.disc_res.result, c.status) << c.services << " " << c.result;
  }
}

// A discovery that finds no buffer for its SDP database searches nothing: it is reported failed,
// not as a peer with none of the services asked for.
TEST_F(SearchTest, ADiscoveryWithNoBufferForItsDatabaseIsReportedFailed) {
  g.db_uuids = {0x1101};
  BTA_DmDiscover(const_cast<UINT8 *>(kPeerA.data()), (1u << 1) | (1u << 5), SearchCback, TRUE,
                 TRUE);
  WhileDry([&] { Run(); });
  EXPECT_TRUE(g.sdp_searches.empty());
  ASSERT_EQ(Events(), (std::vector<tBTA_DM_SEARCH_EVT>{BTA_DM_DISC_RES_EVT, BTA_DM_DISC_CMPL_EVT}));
  EXPECT_EQ(search_evts[0].data.disc_res.services, 0u);
  EXPECT_EQ(search_evts[0].data.disc_res.result, BTA_FAILURE);
  EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_IDLE);
}

// In a search, a device whose discovery made the link waits for the link to drop or for four
// seconds; a connection failure moves on at once (the device reported failed).
TEST_F(SearchTest, NextDeviceWaitsForLinkOrFourSeconds) {
  btafake::AddInquiry(kPeerA)->appl_knows_rem_name = TRUE;
  btafake::AddInquiry(kPeerB)->appl_knows_rem_name = TRUE;
  g.db_uuids = {0x1101};
  BTA_DmSearch(&inq_, 1u << 1, SearchCback);
  Run();
  InquiryDone(2);
  SdpDone(SDP_CONN_FAILED);  // peer A: no link to wait for
  ASSERT_EQ(g.sdp_searches.size(), 2u);
  SdpDone(SDP_SUCCESS);  // peer B
  ASSERT_EQ(Events(), (std::vector<tBTA_DM_SEARCH_EVT>{BTA_DM_INQ_CMPL_EVT, BTA_DM_DISC_RES_EVT,
                                                       BTA_DM_DISC_RES_EVT}));
  EXPECT_EQ(btafake::ToAddr(search_evts[1].data.disc_res.bd_addr), kPeerA);
  EXPECT_EQ(search_evts[1].data.disc_res.result, BTA_FAILURE);
  EXPECT_EQ(btafake::ToAddr(search_evts[2].data.disc_res.bd_addr), kPeerB);
  EXPECT_EQ(search_evts[2].data.disc_res.result, BTA_SUCCESS);
  Seconds(3);
  EXPECT_EQ(search_evts.size(), 3u);
  Seconds(1);
  ASSERT_EQ(search_evts.size(), 4u);
  EXPECT_EQ(search_evts[3].event, BTA_DM_DISC_CMPL_EVT);
}

// In a search with service discovery, a device whose discovery failed is reported failed, with
// what was found before the failure, whatever failed: the SDP search could not start, the peer
// failed it, or the LE peer's GATT connection failed. A device that merely lacks the services
// is still not reported.
TEST_F(SearchTest, ASearchReportsADeviceWhoseDiscoveryFailed) {
  enum Fail { kNone, kSdpStart, kSdpConn, kSdpPeer, kSecondSdp, kGattOpen, kGattClosed };
  struct {
    Fail fail;
    tBTA_SERVICE_MASK services;
    tBTA_SERVICE_MASK found;
  } cases[] = {
      {kNone, 1u << 1, 0},
      {kSdpStart, 1u << 1, 0},
      {kSdpConn, 1u << 1, 0},
      {kSdpPeer, 1u << 1, 0},
      {kSecondSdp, (1u << 1) | (1u << 5), 1u << 1},
      {kGattOpen, BTA_BLE_SERVICE_MASK, 0},
      {kGattClosed, BTA_BLE_SERVICE_MASK, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fail);
    search_evts.clear();
    g.inq_db.clear();
    g.sdp_searches.clear();
    g.sdp_start_ok = c.fail != kSdpStart;
    g.db_uuids = c.fail == kNone ? std::set<uint16_t>{} : std::set<uint16_t>{0x1101};
    const bool le = c.fail == kGattOpen || c.fail == kGattClosed;
    g.dev_type = le ? BT_DEVICE_TYPE_BLE : BT_DEVICE_TYPE_BREDR;
    btafake::AddInquiry(kPeerA)->appl_knows_rem_name = TRUE;
    g.acl_up.insert({kPeerA, BTA_TRANSPORT_BR_EDR});  // no link-down to wait for
    BTA_DmSearch(&inq_, c.services, SearchCback);
    Run();
    InquiryDone(1);
    switch (c.fail) {
      case kNone:
        SdpDone(SDP_NO_RECS_MATCH);
        break;
      case kSdpConn:
        SdpDone(SDP_CONN_FAILED);
        break;
      case kSdpPeer:
        SdpDone(SDP_GENERIC_ERROR);
        break;
      case kSecondSdp:
        SdpDone(SDP_SUCCESS);
        SdpDone(SDP_GENERIC_ERROR);
        break;
      case kGattOpen: {
        tBTA_GATTC open = {};
        open.open.status = BTA_GATT_ERROR;
        open.open.conn_id = BTA_GATTC_INVALID_CONN_ID;
        memcpy(open.open.remote_bda, kPeerA.data(), 6);
        g.gattc_cb(BTA_GATTC_OPEN_EVT, &open);
        Run();
        break;
      }
      case kGattClosed: {
        GattOpen(kPeerA, 7);
        tBTA_GATTC close = {};
        close.close.conn_id = 7;
        memcpy(close.close.remote_bda, kPeerA.data(), 6);
        g.gattc_cb(BTA_GATTC_CLOSE_EVT, &close);
        Run();
        break;
      }
      case kSdpStart:
        break;
    }
    g.acl_up.clear();
    if (c.fail == kNone) {
      EXPECT_EQ(Events(),
                (std::vector<tBTA_DM_SEARCH_EVT>{BTA_DM_INQ_CMPL_EVT, BTA_DM_DISC_CMPL_EVT}));
      continue;
    }
    ASSERT_EQ(Events(), (std::vector<tBTA_DM_SEARCH_EVT>{BTA_DM_INQ_CMPL_EVT, BTA_DM_DISC_RES_EVT,
                                                         BTA_DM_DISC_CMPL_EVT}));
    EXPECT_EQ(btafake::ToAddr(search_evts[1].data.disc_res.bd_addr), kPeerA);
    EXPECT_EQ(search_evts[1].data.disc_res.result, BTA_FAILURE);
    EXPECT_EQ(search_evts[1].data.disc_res.services, c.found);
    EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_IDLE);
  }
}

// A one-device discovery of the LE service only reports no result when it succeeds (its
// services come one by one), but one when it failed.
TEST_F(SearchTest, AnLeOnlyDiscoveryThatFailedIsReportedFailed) {
  g.dev_type = BT_DEVICE_TYPE_BLE;
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "fails" : "succeeds");
    search_evts.clear();
    BTA_DmDiscover(const_cast<UINT8 *>(kPeerA.data()), BTA_BLE_SERVICE_MASK, SearchCback, TRUE,
                   TRUE);
    Run();
    tBTA_GATTC open = {};
    open.open.status = fails ? BTA_GATT_ERROR : BTA_GATT_OK;
    open.open.conn_id = fails ? BTA_GATTC_INVALID_CONN_ID : 9;
    memcpy(open.open.remote_bda, kPeerA.data(), 6);
    g.gattc_cb(BTA_GATTC_OPEN_EVT, &open);
    Run();
    if (!fails) {
      GattSearchDone(9);
      EXPECT_EQ(Events(), (std::vector<tBTA_DM_SEARCH_EVT>{BTA_DM_DISC_CMPL_EVT}));
      Seconds(1);
      continue;
    }
    ASSERT_EQ(Events(),
              (std::vector<tBTA_DM_SEARCH_EVT>{BTA_DM_DISC_RES_EVT, BTA_DM_DISC_CMPL_EVT}));
    EXPECT_EQ(search_evts[0].data.disc_res.result, BTA_FAILURE);
  }
}

// In a search, a device whose SDP search never started for want of a buffer for its database
// made no link: the search moves on to the next device at once, not after the wait for a link
// to drop, and ends once no device is left.
TEST_F(SearchTest, ADeviceWithNoBufferForItsDatabaseIsLeftAtOnce) {
  btafake::AddInquiry(kPeerA)->appl_knows_rem_name = TRUE;
  btafake::AddInquiry(kPeerB)->appl_knows_rem_name = TRUE;
  g.db_uuids = {0x1101};
  BTA_DmSearch(&inq_, 1u << 1, SearchCback);
  Run();
  InquiryDone(2, false);
  WhileDry([&] { Run(); });
  EXPECT_TRUE(g.sdp_searches.empty());
  ASSERT_EQ(Events(), (std::vector<tBTA_DM_SEARCH_EVT>{BTA_DM_INQ_CMPL_EVT, BTA_DM_DISC_RES_EVT,
                                                       BTA_DM_DISC_RES_EVT, BTA_DM_DISC_CMPL_EVT}));
  for (int i : {1, 2})
    EXPECT_EQ(search_evts[i].data.disc_res.result, BTA_FAILURE);
  EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_IDLE);
}

// The end of that four-second wait finds the pools dry: the search's end it makes is kept, not
// dropped, and the search ends, reported once.
TEST_F(SearchTest, TheEndOfTheWaitForTheLinkThatFindsNoBufferEndsTheSearch) {
  btafake::AddInquiry(kPeerA)->appl_knows_rem_name = TRUE;
  g.db_uuids = {0x1101};
  BTA_DmSearch(&inq_, 1u << 1, SearchCback);
  Run();
  InquiryDone(1);
  SdpDone(SDP_SUCCESS);
  ASSERT_EQ(Events(), (std::vector<tBTA_DM_SEARCH_EVT>{BTA_DM_INQ_CMPL_EVT, BTA_DM_DISC_RES_EVT}));
  WhileDry([&] { Seconds(4); });
  EXPECT_EQ(Events(), (std::vector<tBTA_DM_SEARCH_EVT>{BTA_DM_INQ_CMPL_EVT, BTA_DM_DISC_RES_EVT,
                                                       BTA_DM_DISC_CMPL_EVT}));
  EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_IDLE);
}

// A second search during a search is ignored; during a cancel it is parked and runs after.
TEST_F(SearchTest, SecondSearchIgnoredOrParked) {
  BTA_DmSearch(&inq_, 0, SearchCback);
  Run();
  BTA_DmSearch(&inq_, 0, SearchCback);
  Run();
  EXPECT_EQ(std::count(g.calls.begin(), g.calls.end(), "StartInquiry"), 1);

  BTA_DmSearchCancel();
  Run();
  EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_CANCELLING);
  EXPECT_TRUE(btafake::Called("CancelInquiry"));
  tBT_UUID uuids[2] = {};
  uuids[0].len = LEN_UUID_16;
  uuids[0].uu.uuid16 = 0x1234;
  tBTA_SERVICE_MASK_EXT ext = {1u << 31, 2, uuids};
  BTA_DmSearchExt(&inq_, &ext, SearchCback);
  Run();
  EXPECT_EQ(std::count(g.calls.begin(), g.calls.end(), "StartInquiry"), 1);
  InquiryDone(0);  // the cancelled inquiry ends
  ASSERT_FALSE(search_evts.empty());
  EXPECT_EQ(search_evts[0].event, BTA_DM_SEARCH_CANCEL_CMPL_EVT);
  EXPECT_EQ(std::count(g.calls.begin(), g.calls.end(), "StartInquiry"), 2);
  EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_ACTIVE);
  EXPECT_EQ(bta_dm_search_cb.services, 1u << 31);
  ASSERT_EQ(bta_dm_search_cb.num_uuid, 2);
  EXPECT_EQ(bta_dm_search_cb.p_srvc_uuid[0].uu.uuid16, 0x1234);
}

// Each step of a search that finds no buffer (the inquiry's end, a name, the result of a
// device, the search's end) is kept and handed on in order, also while the pools stay dry: the
// search ends, reported once, and the next search is served.
TEST_F(SearchTest, SearchStepsThatFindNoBufferAreKeptInOrder) {
  enum Step { kInquiry, kFirstName, kSecondName };
  for (Step dry : {kInquiry, kFirstName, kSecondName}) {
    SCOPED_TRACE(dry);
    search_evts.clear();
    g.inq_db.clear();
    btafake::AddInquiry(kPeerA);
    btafake::AddInquiry(kPeerB);
    BTA_DmSearch(&inq_, 0, SearchCback);
    Run();
    zivo::fake::PoolDrain drain;
    // The step's post finds no buffer, and so does everything the search does after it.
    if (dry == kInquiry)
      drain.Hold();
    InquiryDone(2);
    if (dry == kFirstName)
      drain.Hold();
    AnswerName("alpha");
    if (dry == kSecondName)
      drain.Hold();
    AnswerName("beta");
    EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_IDLE);
    drain.Release();
    Run();
    ASSERT_EQ(Events(),
              (std::vector<tBTA_DM_SEARCH_EVT>{BTA_DM_INQ_CMPL_EVT, BTA_DM_DISC_RES_EVT,
                                               BTA_DM_DISC_RES_EVT, BTA_DM_DISC_CMPL_EVT}));
    EXPECT_STREQ((char *)search_evts[1].data.disc_res.bd_name, "alpha");
    EXPECT_EQ(btafake::ToAddr(search_evts[2].data.disc_res.bd_addr), kPeerB);
    EXPECT_STREQ((char *)search_evts[2].data.disc_res.bd_name, "beta");
    EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_IDLE);
  }
  // The next search runs.
  int starts = (int)std::count(g.calls.begin(), g.calls.end(), "StartInquiry");
  BTA_DmSearch(&inq_, 0, SearchCback);
  Run();
  EXPECT_EQ(std::count(g.calls.begin(), g.calls.end(), "StartInquiry"), starts + 1);
}

// A one-device discovery whose SDP result, and a device-identification discovery whose end,
// finds no buffer still ends, reported.
TEST_F(SearchTest, DiscoveryStepsThatFindNoBufferAreKept) {
  g.db_uuids = {0x1101};
  BTA_DmDiscover(const_cast<UINT8 *>(kPeerA.data()), 1u << 1, SearchCback, TRUE, TRUE);
  Run();
  WhileDry([&] { SdpDone(SDP_SUCCESS); });
  ASSERT_EQ(Events(), (std::vector<tBTA_DM_SEARCH_EVT>{BTA_DM_DISC_RES_EVT, BTA_DM_DISC_CMPL_EVT}));
  EXPECT_EQ(search_evts[0].data.disc_res.services, 1u << 1);
  EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_IDLE);

  search_evts.clear();
  g.num_di_records = 1;
  alignas(8) static UINT8 db[1000];
  BTA_DmDiDiscover(const_cast<UINT8 *>(kPeerA.data()), (tSDP_DISCOVERY_DB *)db, sizeof(db),
                   SearchCback);
  Run();
  ASSERT_TRUE(g.di_cb);
  WhileDry([&] { g.di_cb(SDP_SUCCESS); });
  ASSERT_EQ(Events(), (std::vector<tBTA_DM_SEARCH_EVT>{BTA_DM_DI_DISC_CMPL_EVT}));
  EXPECT_EQ(search_evts[0].data.di_disc.num_record, 1);
  EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_IDLE);
}

// The end of a cancelled inquiry that finds no buffer still ends the cancel: the cancel is
// reported and the search parked behind it runs.
TEST_F(SearchTest, ACancelWhoseEndFindsNoBufferEnds) {
  BTA_DmSearch(&inq_, 0, SearchCback);
  Run();
  BTA_DmSearchCancel();
  Run();
  BTA_DmSearch(&inq_, 0, SearchCback);
  Run();
  ASSERT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_CANCELLING);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    InquiryDone(0, false);
  }
  Run();
  ASSERT_EQ(Events(), (std::vector<tBTA_DM_SEARCH_EVT>{BTA_DM_SEARCH_CANCEL_CMPL_EVT}));
  EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_ACTIVE);
  EXPECT_EQ(std::count(g.calls.begin(), g.calls.end(), "StartInquiry"), 2);
}

// A step the cancelled search made (the cancel's own completion, behind the name result that
// ended the cancel) never reaches the search started next: that search runs on, its inquiry
// unanswered, whether the step was posted or kept for want of a buffer.
TEST_F(SearchTest, AStepOfACancelledSearchNeverReachesTheNext) {
  for (bool dry : {false, true}) {
    SCOPED_TRACE(dry);
    search_evts.clear();
    g.inq_db.clear();
    btafake::AddInquiry(kPeerA);
    BTA_DmSearch(&inq_, 0, SearchCback);
    Run();
    InquiryDone(1);
    ASSERT_TRUE(g.name_cb);
    search_evts.clear();
    // In the mailbox at once: the cancel, the name's result, a new search.
    BTA_DmSearchCancel();
    AnswerName("alpha", false);
    BTA_DmSearch(&inq_, 0, SearchCback);
    zivo::fake::PoolDrain drain;
    if (dry) {
      // The cancel finds the name read and posts its own completion: kept.
      BT_HDR *p = zivo::fake::ReadMbox(kStackTask, TASK_MBOX_2);
      drain.Hold();
      bta_sys_event(p);
      drain.Release();
    }
    Run();
    ASSERT_EQ(Events(), (std::vector<tBTA_DM_SEARCH_EVT>{BTA_DM_SEARCH_CANCEL_CMPL_EVT}));
    EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_ACTIVE);
    // The new search's own inquiry ends it.
    InquiryDone(0);
    EXPECT_EQ(Events(),
              (std::vector<tBTA_DM_SEARCH_EVT>{BTA_DM_SEARCH_CANCEL_CMPL_EVT, BTA_DM_INQ_CMPL_EVT,
                                               BTA_DM_DISC_CMPL_EVT}));
    EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_IDLE);
  }
}

// A search parked while a cancel completes is kept although no buffer is free when it arrives:
// it runs once the cancel has ended.
TEST_F(SearchTest, ASearchParkedWhileThePoolsAreDryRuns) {
  BTA_DmSearch(&inq_, 0, SearchCback);
  Run();
  BTA_DmSearchCancel();
  Run();
  ASSERT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_CANCELLING);
  BTA_DmSearch(&inq_, 0, SearchCback);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Run();
  }
  InquiryDone(0);  // the cancelled inquiry ends
  ASSERT_EQ(Events(), (std::vector<tBTA_DM_SEARCH_EVT>{BTA_DM_SEARCH_CANCEL_CMPL_EVT}));
  EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_ACTIVE);
  EXPECT_EQ(std::count(g.calls.begin(), g.calls.end(), "StartInquiry"), 2);
}

// An LE discovery that finds no buffer for its copy of the UUIDs asked for, or for a GATT request
// (the connection's open, the service search on the connection just opened or on the one kept
// from the last discovery of the peer, the search for the next UUID) is asked nothing more: it
// ends failed, reported with its peer, not as an end without a result nor left waiting for an
// answer that never comes.
TEST_F(SearchTest, AnLeDiscoveryThatFindsNoBufferEndsFailed) {
  enum Dry { kUuidCopy, kOpen, kSearchOnOpen, kSearchOnKept, kNextUuid };
  for (Dry dry : {kUuidCopy, kOpen, kSearchOnOpen, kSearchOnKept, kNextUuid}) {
    SCOPED_TRACE(dry);
    g.dev_type = BT_DEVICE_TYPE_BLE;
    if (dry == kSearchOnKept)
      LeDiscoveryKeepingGatt(kPeerB, 7);
    search_evts.clear();
    g.gatt_searches.clear();
    g.gatt_opens.clear();
    g.gatt_closes.clear();
    tBT_UUID uuids[2] = {};
    uuids[0].len = uuids[1].len = LEN_UUID_16;
    uuids[0].uu.uuid16 = 0x180F;
    uuids[1].uu.uuid16 = 0x180A;
    // Only the cases about the UUIDs ask for any: a copy needs a buffer.
    const bool with_uuids = dry == kUuidCopy || dry == kNextUuid;
    tBTA_SERVICE_MASK_EXT ext = {BTA_BLE_SERVICE_MASK | 1u, UINT8(with_uuids ? 2 : 0),
                                 with_uuids ? uuids : nullptr};
    const Addr &peer = dry == kSearchOnKept ? kPeerB : kPeerA;
    g.inq_db.clear();
    btafake::AddInquiry(peer)->appl_knows_rem_name = TRUE;  // no name to read first
    BTA_DmDiscoverByTransport(const_cast<UINT8 *>(peer.data()), &ext, SearchCback, TRUE,
                              BTA_TRANSPORT_LE);
    {
      zivo::fake::PoolDrain drain;
      if (dry == kUuidCopy || dry == kOpen || dry == kSearchOnKept)
        drain.Hold();
      Run();
      if (dry == kSearchOnOpen)
        drain.Hold();
      if (dry == kSearchOnOpen || dry == kNextUuid)
        GattOpen(peer, 7);
      if (dry == kNextUuid) {
        ASSERT_EQ(g.gatt_searches.size(), 1u);
        drain.Hold();
        tBTA_GATTC cmpl = {};
        cmpl.search_cmpl.conn_id = 7;
        g.gattc_cb(BTA_GATTC_SEARCH_CMPL_EVT, &cmpl);
      }
    }
    Run();
    EXPECT_EQ(g.gatt_searches.size(), dry == kNextUuid ? 1u : 0u);
    ASSERT_EQ(Events(),
              (std::vector<tBTA_DM_SEARCH_EVT>{BTA_DM_DISC_RES_EVT, BTA_DM_DISC_CMPL_EVT}));
    EXPECT_EQ(btafake::ToAddr(search_evts[0].data.disc_res.bd_addr), peer);
    EXPECT_EQ(search_evts[0].data.disc_res.result, BTA_FAILURE);
    EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_IDLE);
    EXPECT_FALSE(bta_dm_search_cb.gatt_disc_active);
    // A connection that did open is still closed a second later.
    Seconds(1);
    Run();
    const bool opened = dry == kSearchOnOpen || dry == kSearchOnKept || dry == kNextUuid;
    EXPECT_EQ(g.gatt_closes, opened ? std::vector<uint16_t>{7} : std::vector<uint16_t>{});
  }
}

// Two LE discoveries of one peer within a second share the GATT connection, which closes a
// second after the last one.
TEST_F(SearchTest, LeDiscoveriesShareGattConnection) {
  g.dev_type = BT_DEVICE_TYPE_BLE;
  for (int round = 0; round < 2; round++) {
    search_evts.clear();
    BTA_DmDiscover(const_cast<UINT8 *>(kPeerA.data()), BTA_BLE_SERVICE_MASK | 1u, SearchCback, TRUE,
                   TRUE);
    Run();
    if (round == 0) {
      ASSERT_EQ(g.gatt_opens.size(), 1u);
      GattOpen(kPeerA, 7);
    }
    EXPECT_EQ(g.gatt_opens.size(), 1u);
    ASSERT_EQ(g.gatt_searches.size(), size_t(round + 1));
    tBTA_GATTC res = {};
    res.srvc_res.conn_id = 7;
    res.srvc_res.service_uuid.id.uuid.len = LEN_UUID_16;
    res.srvc_res.service_uuid.id.uuid.uu.uuid16 = 0x180F;
    g.gattc_cb(BTA_GATTC_SEARCH_RES_EVT, &res);
    GattSearchDone(7);
    ASSERT_EQ(Events(), (std::vector<tBTA_DM_SEARCH_EVT>{
                            BTA_DM_DISC_UUID_RES_EVT, BTA_DM_DISC_RES_EVT, BTA_DM_DISC_CMPL_EVT}));
    EXPECT_EQ(search_evts[0].data.disc_ble_res.service.uu.uuid16, 0x180F);
    EXPECT_TRUE(g.gatt_closes.empty());
  }
  // The close comes a second later, also when it finds no buffer.
  WhileDry([&] { Seconds(1); });
  EXPECT_EQ(g.gatt_closes, (std::vector<uint16_t>{7}));
}

// The GATT connection of an LE discovery that was cancelled while it opened, opening late: it
// serves no later discovery (that one waits for its own peer's) and is closed, whether the late
// open finds the next discovery running or nothing at all.
TEST_F(SearchTest, LateGattOpenOfACancelledDiscoveryIsClosed) {
  g.dev_type = BT_DEVICE_TYPE_BLE;
  for (bool next_runs : {true, false}) {
    SCOPED_TRACE(next_runs ? "next discovery runs" : "idle");
    g.gatt_opens.clear();
    g.gatt_searches.clear();
    g.gatt_closes.clear();
    search_evts.clear();
    BTA_DmDiscover(const_cast<UINT8 *>(kPeerA.data()), BTA_BLE_SERVICE_MASK | 1u, SearchCback, TRUE,
                   TRUE);
    Run();
    ASSERT_EQ(g.gatt_opens.size(), 1u);
    BTA_DmSearchCancel();
    Run();
    ASSERT_EQ(Events(), (std::vector<tBTA_DM_SEARCH_EVT>{BTA_DM_SEARCH_CANCEL_CMPL_EVT}));
    search_evts.clear();
    if (next_runs) {
      BTA_DmDiscover(const_cast<UINT8 *>(kPeerB.data()), BTA_BLE_SERVICE_MASK | 1u, SearchCback,
                     TRUE, TRUE);
      Run();
      ASSERT_EQ(g.gatt_opens.size(), 2u);
    }
    GattOpen(kPeerA, 7);
    Run();
    EXPECT_TRUE(g.gatt_searches.empty());
    EXPECT_EQ(g.gatt_closes, (std::vector<uint16_t>{7}));
    EXPECT_TRUE(Events().empty());
    if (!next_runs)
      continue;
    // B's own connection still serves B's discovery.
    GattOpen(kPeerB, 8);
    EXPECT_EQ(g.gatt_searches, (std::vector<uint16_t>{8}));
    GattSearchDone(8);
    EXPECT_EQ(Events(),
              (std::vector<tBTA_DM_SEARCH_EVT>{BTA_DM_DISC_RES_EVT, BTA_DM_DISC_CMPL_EVT}));
    Seconds(1);
    Run();
    EXPECT_EQ(g.gatt_closes, (std::vector<uint16_t>{7, 8}));
  }
}

// An LE discovery of another peer within the second the last one's GATT connection is kept:
// that connection is closed then, and the new peer's is kept its own second, not closed with
// the last one's.
TEST_F(SearchTest, LeDiscoveryOfAnotherPeerClosesTheKeptConnection) {
  g.dev_type = BT_DEVICE_TYPE_BLE;
  const Addr *peers[] = {&kPeerA, &kPeerB};
  for (UINT16 i = 0; i < 2; i++) {
    search_evts.clear();
    BTA_DmDiscover(const_cast<UINT8 *>(peers[i]->data()), BTA_BLE_SERVICE_MASK | 1u, SearchCback,
                   TRUE, TRUE);
    Run();
    ASSERT_EQ(g.gatt_opens.size(), size_t(i + 1));
    GattOpen(*peers[i], UINT16(7 + i));
    ASSERT_EQ(g.gatt_searches.size(), size_t(i + 1));
    EXPECT_EQ(g.gatt_searches[i], 7 + i);
    GattSearchDone(UINT16(7 + i));
    ASSERT_EQ(Events(),
              (std::vector<tBTA_DM_SEARCH_EVT>{BTA_DM_DISC_RES_EVT, BTA_DM_DISC_CMPL_EVT}));
    if (i == 0) {
      EXPECT_TRUE(g.gatt_closes.empty());
    }
  }
  EXPECT_EQ(g.gatt_closes, (std::vector<uint16_t>{7}));
  Seconds(1);
  Run();
  EXPECT_EQ(g.gatt_closes, (std::vector<uint16_t>{7, 8}));
}

// What a search held (its UUID list, a request parked behind its cancel) is freed when a disable
// and the next enable reset the search: no buffer is lost per disable.
TEST_F(SearchTest, DisableAndEnableLoseNoSearchBuffer) {
  tBT_UUID uuids[2] = {};
  for (int i = 0; i < 2; i++) {
    uuids[i].len = LEN_UUID_16;
    uuids[i].uu.uuid16 = UINT16(0x1100 + i);
  }
  tBTA_SERVICE_MASK_EXT ext = {1u << 31, 2, uuids};
  for (bool parked : {false, true}) {
    SCOPED_TRACE(parked ? "parked" : "ended");
    const int before = zivo::fake::Outstanding();
    BTA_DmSearchExt(&inq_, &ext, SearchCback);
    Run();
    if (!parked) {
      InquiryDone(0);
      ASSERT_EQ(BTA_DisableBluetooth(), BTA_SUCCESS);
    } else {
      // The cancel waits for the inquiry's end; the disable's own cancel finds no buffer.
      BTA_DmSearchCancel();
      Run();
      BTA_DmSearchExt(&inq_, &ext, SearchCback);
      Run();
      ASSERT_NE(bta_dm_search_cb.p_search_queue, nullptr);
      ASSERT_EQ(BTA_DisableBluetooth(), BTA_SUCCESS);
      zivo::fake::SetGetbufLimit(0);
      Run();
      zivo::fake::SetGetbufLimit(-1);
      EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_CANCELLING);
    }
    Run();
    Seconds(1);
    Run();
    Enable();
    Run();
    EXPECT_EQ(zivo::fake::Outstanding(), before);
  }
}

// A device-identification discovery cancelled while its SDP search runs: its cancel is reported
// only once that search has ended (until then it may write into the caller's database, which
// the caller frees on the report), and nothing of it is left behind: a disable later cancels
// the search running then, not the old database.
TEST_F(SearchTest, ACancelledDeviceIdentificationEndsWithItsSdpSearch) {
  alignas(8) static UINT8 db[1000];
  ASSERT_EQ(BTA_DmDiDiscover(const_cast<UINT8 *>(kPeerA.data()), (tSDP_DISCOVERY_DB *)db,
                             sizeof(db), SearchCback),
            BTA_SUCCESS);
  Run();
  ASSERT_TRUE(g.di_cb);
  BTA_DmSearchCancel();
  Run();
  EXPECT_EQ(g.sdp_cancels, (std::vector<tSDP_DISCOVERY_DB *>{(tSDP_DISCOVERY_DB *)db}));
  EXPECT_TRUE(search_evts.empty());
  g.di_cb(SDP_CANCEL);
  Run();
  EXPECT_EQ(Events(), std::vector<tBTA_DM_SEARCH_EVT>{BTA_DM_SEARCH_CANCEL_CMPL_EVT});
  EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_IDLE);

  g.sdp_cancels.clear();
  BTA_DmSearch(&inq_, 0, SearchCback);
  Run();
  ASSERT_EQ(BTA_DisableBluetooth(), BTA_SUCCESS);
  Run();
  EXPECT_TRUE(btafake::Called("CancelInquiry"));
  EXPECT_TRUE(g.sdp_cancels.empty());
}

// A request parked behind a cancel that a later request replaces is answered cancelled, to its
// own requester, at once: only the later one runs once the cancel has ended.
TEST_F(SearchTest, AParkedSearchReplacedByALaterOneIsAnsweredCancelled) {
  static std::vector<tBTA_DM_SEARCH_EVT> first_evts;
  first_evts.clear();
  BTA_DmSearch(&inq_, 0, SearchCback);
  Run();
  BTA_DmSearchCancel();
  Run();
  BTA_DmSearch(&inq_, 0, [](tBTA_DM_SEARCH_EVT e, tBTA_DM_SEARCH *) { first_evts.push_back(e); });
  Run();
  BTA_DmSearch(&inq_, 0, SearchCback);
  Run();
  EXPECT_EQ(first_evts, std::vector<tBTA_DM_SEARCH_EVT>{BTA_DM_SEARCH_CANCEL_CMPL_EVT});
  InquiryDone(0);  // the cancelled inquiry ends, the later search starts
  EXPECT_EQ(first_evts.size(), 1u);
  EXPECT_EQ(Events(), std::vector<tBTA_DM_SEARCH_EVT>{BTA_DM_SEARCH_CANCEL_CMPL_EVT});
  EXPECT_EQ(std::count(g.calls.begin(), g.calls.end(), "StartInquiry"), 2);
}

// An LE discovery whose GATT service search still runs when the disable cancels it: the search's
// late completion reaches nobody, the connection is closed once and the discovery hears only
// its cancel.
TEST_F(SearchTest, ALateGattSearchEndAfterTheDisableReachesNobody) {
  g.dev_type = BT_DEVICE_TYPE_BLE;
  BTA_DmDiscover(const_cast<UINT8 *>(kPeerA.data()), BTA_BLE_SERVICE_MASK | 1u, SearchCback, TRUE,
                 TRUE);
  Run();
  GattOpen(kPeerA, 7);
  ASSERT_EQ(g.gatt_searches, std::vector<uint16_t>{7});
  ASSERT_EQ(BTA_DisableBluetooth(), BTA_SUCCESS);
  Run();
  EXPECT_EQ(g.gatt_closes, std::vector<uint16_t>{7});
  GattSearchDone(7);
  Seconds(2);
  EXPECT_EQ(g.gatt_closes, std::vector<uint16_t>{7});
  EXPECT_EQ(Events(), std::vector<tBTA_DM_SEARCH_EVT>{BTA_DM_SEARCH_CANCEL_CMPL_EVT});
  EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_IDLE);
}

// A disable, its own work done while the pools are dry, ends the running search in place: a
// search parked behind an earlier cancel is answered cancelled to its own requester and never
// starts, the running search reports its cancel once its inquiry ends, and a search asked
// while the disable runs is answered at once and starts nothing.
TEST_F(SearchTest, ADisableDropsTheParkedSearchAndStartsNone) {
  static std::vector<tBTA_DM_SEARCH_EVT> parked_evts;
  tBTA_DM_SEARCH_CBACK *parked_cback = [](tBTA_DM_SEARCH_EVT e, tBTA_DM_SEARCH *) {
    parked_evts.push_back(e);
  };
  for (bool parked : {false, true}) {
    SCOPED_TRACE(parked ? "a search parked behind a cancel" : "a search running");
    parked_evts.clear();
    search_evts.clear();
    BTA_DmSearch(&inq_, 0, SearchCback);
    Run();
    if (parked) {
      BTA_DmSearchCancel();
      Run();
      BTA_DmSearch(&inq_, 0, parked_cback);
      Run();
      ASSERT_NE(bta_dm_search_cb.p_search_queue, nullptr);
    }
    const auto starts = std::count(g.calls.begin(), g.calls.end(), "StartInquiry");
    ASSERT_EQ(BTA_DisableBluetooth(), BTA_SUCCESS);
    {
      zivo::fake::PoolDrain drain;
      drain.Hold();
      Run();
      EXPECT_EQ(bta_dm_search_cb.p_search_queue, nullptr);
      EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_CANCELLING);
      EXPECT_TRUE(btafake::Called("CancelInquiry"));
    }
    EXPECT_EQ(parked_evts, parked ? std::vector<tBTA_DM_SEARCH_EVT>{BTA_DM_SEARCH_CANCEL_CMPL_EVT}
                                  : std::vector<tBTA_DM_SEARCH_EVT>{});
    BTA_DmSearch(&inq_, 0, parked_cback);
    Run();
    InquiryDone(0);  // the cancelled inquiry ends
    EXPECT_EQ(Events(), (std::vector<tBTA_DM_SEARCH_EVT>{BTA_DM_SEARCH_CANCEL_CMPL_EVT}));
    EXPECT_EQ(parked_evts.size(), parked ? 2u : 1u);
    EXPECT_EQ(parked_evts.back(), BTA_DM_SEARCH_CANCEL_CMPL_EVT);
    EXPECT_EQ(std::count(g.calls.begin(), g.calls.end(), "StartInquiry"), starts);
    EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_IDLE);
    Seconds(1);
    ASSERT_FALSE(sec_evts.empty());
    EXPECT_EQ(sec_evts.back().event, BTA_DM_DISABLE_EVT);
    sec_evts.clear();
    Enable();
  }
}

// A disable while the device manager's timers run (the periodic signal strength reads, the
// second an LE discovery's GATT connection is kept): the kept connection is closed at the
// disable, and none of those timers is cleared while still on the application timer list, so
// a timer of another module behind them fires on time across the disable and the next enable.
TEST_F(SearchTest, ADisableLeavesNoTimerOfTheDeviceManagerOnTheList) {
  static int other_timer_runs;
  other_timer_runs = 0;
  TIMER_LIST_ENT other = {};
  other.p_cback = [](void *) { other_timer_runs++; };
  BTA_DmSignalStrength(BTA_SIG_STRENGTH_RSSI_MASK, 2, TRUE);
  Run();
  LeDiscoveryKeepingGatt(kPeerA, 7);
  bta_sys_start_timer(&other, 0, 4000);
  ASSERT_EQ(BTA_DisableBluetooth(), BTA_SUCCESS);
  Run();
  EXPECT_EQ(g.gatt_closes, (std::vector<uint16_t>{7}));
  Seconds(1);
  ASSERT_FALSE(sec_evts.empty());
  EXPECT_EQ(sec_evts.back().event, BTA_DM_DISABLE_EVT);
  Enable();
  EXPECT_EQ(other_timer_runs, 0);
  EXPECT_EQ(bta_sys_get_remaining_ms(&other), 3000u);
  Seconds(3);
  EXPECT_EQ(other_timer_runs, 1);
  EXPECT_EQ(g.gatt_closes, (std::vector<uint16_t>{7}));
}

// The close of a discovery's kept GATT connection that is under way when a search's discovery of
// the same peer takes that connection up again: the connection stays open for that discovery.
TEST_F(SearchTest, GattCloseDueWhenTheConnectionIsTakenUpAgainLeavesItOpen) {
  LeDiscoveryKeepingGatt(kPeerA, 7);
  search_evts.clear();
  btafake::AddInquiry(kPeerA);
  BTA_DmSearch(&inq_, BTA_BLE_SERVICE_MASK | 1u, SearchCback);
  Run();
  InquiryDone(1);
  // The peer's name and the connection's second run out together: the name comes first.
  AnswerName("alpha", false);
  TIMER_LIST_ENT *p_tle = &bta_dm_search_cb.gatt_close_timer;
  p_tle->p_cback(p_tle);
  Run();
  ASSERT_EQ(g.gatt_searches, (std::vector<uint16_t>{7, 7}));
  EXPECT_TRUE(g.gatt_closes.empty());
  GattSearchDone(7);
  EXPECT_TRUE(g.gatt_closes.empty());
  Seconds(1);
  EXPECT_EQ(g.gatt_closes, (std::vector<uint16_t>{7}));
}

// The peer closes the GATT connection its last LE discovery kept while a BR/EDR discovery of it
// runs its SDP search: that discovery runs on and reports the SDP search's result.
TEST_F(SearchTest, GattCloseDuringABrEdrDiscoveryOfThePeerIsNoResult) {
  LeDiscoveryKeepingGatt(kPeerA, 7);
  search_evts.clear();
  g.dev_type = BT_DEVICE_TYPE_BREDR;
  g.db_uuids = {0x1101};
  BTA_DmDiscover(const_cast<UINT8 *>(kPeerA.data()), 1u << 1, SearchCback, TRUE, TRUE);
  Run();
  ASSERT_TRUE(g.sdp_cb);
  tBTA_GATTC close = {};
  close.close.conn_id = 7;
  memcpy(close.close.remote_bda, kPeerA.data(), 6);
  g.gattc_cb(BTA_GATTC_CLOSE_EVT, &close);
  Run();
  EXPECT_TRUE(Events().empty());
  SdpDone(SDP_SUCCESS);
  ASSERT_EQ(Events(), (std::vector<tBTA_DM_SEARCH_EVT>{BTA_DM_DISC_RES_EVT, BTA_DM_DISC_CMPL_EVT}));
  EXPECT_EQ(search_evts[0].data.disc_res.services, 1u << 1);
}

// A DI discovery that cannot start ends at once with result 1.
TEST_F(SearchTest, DiDiscoveryThatCannotStart) {
  g.di_discover_status = 0xFFFF;
  alignas(8) static UINT8 db[1000];
  BTA_DmDiDiscover(const_cast<UINT8 *>(kPeerA.data()), (tSDP_DISCOVERY_DB *)db, sizeof(db),
                   SearchCback);
  Run();
  ASSERT_EQ(Events(), (std::vector<tBTA_DM_SEARCH_EVT>{BTA_DM_DI_DISC_CMPL_EVT}));
  EXPECT_EQ(search_evts[0].data.di_disc.result, BTA_FAILURE);
  EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_IDLE);

  search_evts.clear();
  g.di_discover_status = SDP_SUCCESS;
  g.num_di_records = 2;
  BTA_DmDiDiscover(const_cast<UINT8 *>(kPeerA.data()), (tSDP_DISCOVERY_DB *)db, sizeof(db),
                   SearchCback);
  Run();
  g.di_cb(SDP_SUCCESS);
  Run();
  ASSERT_EQ(Events(), (std::vector<tBTA_DM_SEARCH_EVT>{BTA_DM_DI_DISC_CMPL_EVT}));
  EXPECT_EQ(search_evts[0].data.di_disc.result, BTA_SUCCESS);
  EXPECT_EQ(search_evts[0].data.di_disc.num_record, 2);
}

}  // namespace

namespace {

// Work handed to the stack task runs there with its parameter; with no buffer to post it the
// caller learns so at once and the work never runs.
TEST_F(DmTest, ExecuteCallbackReportsAMissingBuffer) {
  static int runs;
  static void *seen;
  runs = 0;
  seen = nullptr;
  tBTA_DM_EXEC_CBACK *cb = [](void *p) {
    runs++;
    seen = p;
  };
  int param = 0;
  Enable();
  zivo::fake::SetGetbufFails(true);
  EXPECT_FALSE(bta_dmexecutecallback(cb, &param));
  zivo::fake::SetGetbufFails(false);
  Run();
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(bta_dmexecutecallback(cb, &param));
  Run();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(seen, &param);
}

// Posted records that carry data behind them or leave fields out on purpose.
TEST_F(DmTest, PostedRecords) {
  auto take = [] { return zivo::fake::ReadMbox(kStackTask, TASK_MBOX_2); };
  BTA_DmBlePasskeyReply(const_cast<UINT8 *>(kPeerA.data()), FALSE, 123456);
  BT_HDR *p = take();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->event, BTA_DM_API_BLE_PASSKEY_REPLY_EVT);
  EXPECT_EQ(((tBTA_DM_API_PASSKEY_REPLY *)p)->passkey, 0u);
  GKI_freebuf(p);

  tBLE_BD_ADDR dir = {};
  dir.bda[0] = 0x42;
  BTA_DmSetBleAdvParams(32, 64, &dir);
  p = take();
  ASSERT_TRUE(p);
  tBTA_DM_API_BLE_ADV_PARAMS *adv = (tBTA_DM_API_BLE_ADV_PARAMS *)p;
  EXPECT_EQ((void *)adv->p_dir_bda, (void *)(adv + 1));
  EXPECT_EQ(adv->p_dir_bda->bda[0], 0x42);
  GKI_freebuf(p);
  BTA_DmSetBleAdvParams(32, 64, nullptr);
  p = take();
  ASSERT_TRUE(p);
  EXPECT_EQ(((tBTA_DM_API_BLE_ADV_PARAMS *)p)->p_dir_bda, nullptr);
  GKI_freebuf(p);

  tBT_UUID uuids[3] = {};
  for (int i = 0; i < 3; i++) {
    uuids[i].len = LEN_UUID_16;
    uuids[i].uu.uuid16 = UINT16(0x1100 + i);
  }
  tBTA_SERVICE_MASK_EXT ext = {1u << 31, 3, uuids};
  tBTA_DM_INQ inq = {};
  BTA_DmSearchExt(&inq, &ext, SearchCback);
  p = take();
  ASSERT_TRUE(p);
  tBTA_DM_API_SEARCH *search = (tBTA_DM_API_SEARCH *)p;
  EXPECT_EQ((void *)search->p_uuid, (void *)(search + 1));
  EXPECT_EQ(search->p_uuid[2].uu.uuid16, 0x1102);
  GKI_freebuf(p);
  ext.num_uuid = 0;
  BTA_DmDiscoverByTransport(const_cast<UINT8 *>(kPeerA.data()), &ext, SearchCback, FALSE,
                            BTA_TRANSPORT_LE);
  p = take();
  ASSERT_TRUE(p);
  EXPECT_EQ(((tBTA_DM_API_DISCOVER *)p)->p_uuid, nullptr);
  EXPECT_EQ(((tBTA_DM_API_DISCOVER *)p)->transport, BTA_TRANSPORT_LE);
  GKI_freebuf(p);
}

}  // namespace
