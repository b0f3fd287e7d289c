// The device manager's links and roles, power management, extended inquiry response, LE
// controls and vendor LE requests, with the stack below replaced at link level.
#include <algorithm>
#include <string>

#include "bta/dm/bta_dm_pm_int.h"
#include "bta/qlmr/bta_qlmr_int.h"
#include "bta_link_fakes.h"
#include "bta_test_util.h"
#include "pool_drain.h"
#include "server/sys/zivo_sv_modules.h"

using btafake::g;
using linkfake::s;
using zivo::fake::HasTrace;

namespace btatest {
namespace {

BD_ADDR kA = {1, 2, 3, 4, 5, 0xA1};
BD_ADDR kB = {1, 2, 3, 4, 5, 0xB2};

class LinkTest : public BtaTest {
 protected:
  void SetUp() override {
    BtaTest::SetUp();
    linkfake::Reset();
    Enable();
    BTA_QlmrInit();
    Seconds(1);  // the start-up delay of the EIR
    g.calls.clear();
  }

  void Conn(BD_ADDR a, UINT16 handle, UINT8 transport = BT_TRANSPORT_BR_EDR, bool run = true) {
    tBTM_BL_EVENT_DATA d = {};
    d.conn.event = BTM_BL_CONN_EVT;
    d.conn.p_bda = a;
    d.conn.handle = handle;
    d.conn.transport = transport;
    bta_dm_bl_change_cback(&d);
    if (run)
      Run();
  }
  void Disc(BD_ADDR a, UINT8 transport = BT_TRANSPORT_BR_EDR, bool run = true) {
    tBTM_BL_EVENT_DATA d = {};
    d.discn.event = BTM_BL_DISCN_EVT;
    d.discn.p_bda = a;
    d.discn.transport = transport;
    bta_dm_bl_change_cback(&d);
    if (run)
      Run();
  }
  bool Listed(BD_ADDR a) {
    for (int i = 0; i < bta_dm_cb.device_list.count; i++)
      if (bdcmp(bta_dm_cb.device_list.peer_device[i].peer_bdaddr, a) == 0)
        return true;
    return false;
  }
  void RoleChange(BD_ADDR a, UINT8 role) {
    tBTM_BL_EVENT_DATA d = {};
    d.role_chg.event = BTM_BL_ROLE_CHG_EVT;
    d.role_chg.p_bda = a;
    d.role_chg.new_role = role;
    bta_dm_bl_change_cback(&d);
    Run();
  }
  void PmStatus(BD_ADDR a, UINT8 status, UINT8 hci_status = 0) {
    bta_dm_pm_btm_cback(a, status, 0, hci_status);
    Run();
  }
  int Count(const std::string &prefix) {
    return (int)std::count_if(g.calls.begin(), g.calls.end(), [&](const std::string &c) {
      return c.compare(0, prefix.size(), prefix) == 0;
    });
  }
  int Events(tBTA_DM_SEC_EVT e) {
    return (int)std::count_if(sec_evts.begin(), sec_evts.end(),
                              [&](const SecEvt &x) { return x.event == e; });
  }
};

// Seven links are tracked; an eighth is neither tracked nor reported. The same address with
// another handle is a second entry, with the same handle the entry is reused.
TEST_F(LinkTest, LinkListLimitsAndEntries) {
  for (UINT8 i = 0; i < 7; i++) {
    BD_ADDR a = {9, 9, 9, 9, 9, i};
    Conn(a, (UINT16)(0x10 + i));
  }
  EXPECT_EQ(bta_dm_cb.device_list.count, 7);
  EXPECT_EQ(Events(BTA_DM_LINK_UP_EVT), 7);
  BD_ADDR eighth = {9, 9, 9, 9, 9, 7};
  Conn(eighth, 0x20);
  EXPECT_EQ(bta_dm_cb.device_list.count, 7);
  EXPECT_EQ(Events(BTA_DM_LINK_UP_EVT), 7);
  EXPECT_TRUE(HasTrace("max active connection reached, no resources"));

  // Room again: the same address twice with two handles, then its first handle again.
  BD_ADDR first = {9, 9, 9, 9, 9, 0};
  Disc(first);
  EXPECT_EQ(bta_dm_cb.device_list.count, 6);
  Conn(kA, 0x30, BT_TRANSPORT_LE);
  ASSERT_EQ(bta_dm_cb.device_list.count, 7);
  EXPECT_EQ(bta_dm_cb.device_list.le_count, 1);
  Disc(kA, BT_TRANSPORT_LE);
  Conn(kA, 0x30);
  Conn(kA, 0x30);
  EXPECT_EQ(bta_dm_cb.device_list.count, 7);
  EXPECT_EQ(bta_dm_cb.device_list.le_count, 0);
  Disc(eighth);  // never tracked: reported, list unchanged
  EXPECT_EQ(bta_dm_cb.device_list.count, 7);
  ASSERT_EQ(sec_evts.back().event, BTA_DM_LINK_DOWN_EVT);
  EXPECT_EQ(sec_evts.back().data.link_down.status, 0x13);
  EXPECT_FALSE(sec_evts.back().data.link_down.is_removed);
}

// Link reports that find no buffer on their way to the device manager are kept in order: a link's
// end is heard before the peer's next link, so the list holds one entry for it, and the security
// client hears the end and the new link.
TEST_F(LinkTest, LinkReportsWhileThePoolsAreDryKeepTheirOrder) {
  Conn(kA, 0x10);
  sec_evts.clear();
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Disc(kA);
    Conn(kA, 0x11);
  }
  Run();
  ASSERT_EQ(2u, sec_evts.size());
  EXPECT_EQ(BTA_DM_LINK_DOWN_EVT, sec_evts[0].event);
  EXPECT_EQ(BTA_DM_LINK_UP_EVT, sec_evts[1].event);
  ASSERT_EQ(1, bta_dm_cb.device_list.count);
  EXPECT_EQ(0x11, bta_dm_cb.device_list.peer_device[0].conn_handle);
  Disc(kA);
  EXPECT_EQ(0, bta_dm_cb.device_list.count);
}

// With the kept list full, the link reports of peers whose addresses end alike stay apart: a
// peer's new link is not given up with another peer's end. Sixteen peers' links come and go while
// the pools are dry (X, A and B end in the same bytes; A's and X's links drop and come back, B's
// drop, come back and drop again); the device manager ends with X and A up and B down.
TEST_F(LinkTest, KeptLinkReportsOfPeersEndingAlikeStayApart) {
  BD_ADDR x = {0x10, 1, 1, 1, 0x45, 0x67};
  BD_ADDR a = {0x20, 2, 2, 2, 0x45, 0x67};
  BD_ADDR b = {0x30, 3, 3, 3, 0x45, 0x67};
  Conn(x, 1);
  Conn(a, 2);
  Conn(b, 3);
  ASSERT_EQ(3, bta_dm_cb.device_list.count);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Disc(x, BT_TRANSPORT_BR_EDR, false);
    Disc(a, BT_TRANSPORT_BR_EDR, false);
    Conn(x, 4, BT_TRANSPORT_BR_EDR, false);
    Conn(a, 5, BT_TRANSPORT_BR_EDR, false);
    Disc(b, BT_TRANSPORT_BR_EDR, false);
    Conn(b, 6, BT_TRANSPORT_BR_EDR, false);
    for (UINT8 i = 0; i < 13; i++) {
      BD_ADDR o = {9, 9, 9, 9, 9, i};
      Conn(o, (UINT16)(0x10 + i), BT_TRANSPORT_BR_EDR, false);
      Disc(o, BT_TRANSPORT_BR_EDR, false);
    }
    Disc(b, BT_TRANSPORT_BR_EDR, false);  // the list is full
  }
  Run();
  EXPECT_TRUE(Listed(x));
  EXPECT_TRUE(Listed(a));
  EXPECT_FALSE(Listed(b));
  EXPECT_EQ(2, bta_dm_cb.device_list.count);
}

TEST_F(LinkTest, SecondBrEdrLinkSwitchesEveryPeerToMaster) {
  Conn(kA, 1);
  EXPECT_EQ(Count("BTM_SwitchRole"), 0);
  Conn(kB, 2);
  EXPECT_EQ(Count("BTM_SwitchRole a1 0"), 1);
  EXPECT_EQ(Count("BTM_SwitchRole b2 0"), 1);
}

// An audio peer turned slave beside another link is switched back and loses the role-switch
// bit of its link policy; without another link nothing happens.
TEST_F(LinkTest, AudioPeerKeptMaster) {
  Conn(kA, 1);
  bta_sys_conn_open(17, 0, kA);
  bta_sys_busy(17, 0, kA);
  g.calls.clear();
  RoleChange(kA, HCI_ROLE_SLAVE);
  EXPECT_EQ(Count("BTM_SwitchRole"), 0);
  Conn(kB, 2);
  g.calls.clear();
  RoleChange(kA, HCI_ROLE_SLAVE);
  EXPECT_EQ(Count("BTM_SwitchRole a1 0"), 1);
  EXPECT_EQ(Count("BTM_SetLinkPolicy a1 0x000e"), 1);
  ASSERT_EQ(sec_evts.back().event, BTA_DM_ROLE_CHG_EVT);
  EXPECT_EQ(sec_evts.back().data.role_chg.new_role, HCI_ROLE_SLAVE);
}

// A search during a busy stream waits for the audio peer's role switch and then starts
// without a second switch.
TEST_F(LinkTest, SearchWaitsForAudioRoleSwitch) {
  Conn(kA, 1);
  bta_sys_conn_open(17, 0, kA);
  bta_sys_busy(17, 0, kA);
  g.calls.clear();
  tBTA_DM_INQ inq = {};
  inq.duration = 4;
  BTA_DmSearch(&inq, 0, SearchCback);
  Run();
  EXPECT_EQ(Count("BTM_SwitchRole a1 0"), 1);
  EXPECT_FALSE(g.inquiry_active);
  ASSERT_NE(s.switch_role_cb, nullptr);
  s.switch_role_cb(nullptr);
  Run();
  EXPECT_TRUE(g.inquiry_active);
  EXPECT_EQ(Count("BTM_SwitchRole"), 1);
}

// A search that waits for the audio peer's role switch keeps the caller's UUIDs of its own (the
// request's buffer is gone, taken again by the next request meanwhile), and one cancelled while
// it waits never starts.
TEST_F(LinkTest, SearchWaitingForRoleSwitchKeepsItsUuidsAndItsCancel) {
  Conn(kA, 1);
  bta_sys_conn_open(17, 0, kA);
  bta_sys_busy(17, 0, kA);
  tBTA_DM_INQ inq = {};
  inq.duration = 4;
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel);
    search_evts.clear();
    tBT_UUID uuid = {};
    uuid.len = LEN_UUID_16;
    uuid.uu.uuid16 = 0x1234;
    tBTA_SERVICE_MASK_EXT ext = {1u << 31, 1, &uuid};
    BTA_DmSearchExt(&inq, &ext, SearchCback);
    Run();
    ASSERT_NE(s.switch_role_cb, nullptr);
    uuid.uu.uuid16 = 0x5678;
    BTA_DmSearchExt(&inq, &ext, SearchCback);  // ignored: a search runs
    Run();
    if (cancel) {
      BTA_DmSearchCancel();
      Run();
      ASSERT_FALSE(search_evts.empty());
      EXPECT_EQ(search_evts.back().event, BTA_DM_SEARCH_CANCEL_CMPL_EVT);
    }
    tBTM_CMPL_CB *cb = s.switch_role_cb;
    s.switch_role_cb = nullptr;
    cb(nullptr);
    Run();
    EXPECT_EQ(g.inquiry_active, !cancel);
    if (!cancel) {
      ASSERT_EQ(bta_dm_search_cb.num_uuid, 1);
      EXPECT_EQ(bta_dm_search_cb.p_srvc_uuid[0].uu.uuid16, 0x1234);
      // The search ends.
      g.inquiry_active = false;
      tBTM_INQUIRY_CMPL cmpl = {BTM_SUCCESS, 0};
      g.inq_cmpl_cb(&cmpl);
      Run();
    }
    EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_IDLE);
  }
}

// Clearing sniff from a link's policy applies the policy without it and wakes the link.
TEST_F(LinkTest, ClearingSniffWakesLink) {
  Conn(kA, 1);
  g.calls.clear();
  BTA_DmLinkPolicy(kA, HCI_ENABLE_SNIFF_MODE, FALSE);
  Run();
  ASSERT_EQ(g.calls.size(), 2u);
  EXPECT_EQ(g.calls[0], "BTM_SetLinkPolicy a1 0x000b");
  EXPECT_EQ(g.calls[1], "BTM_SetPowerMode a1 0 {0, 0, 0, 0}");
}

TEST_F(LinkTest, SignalStrengthPeriodicUntilStopped) {
  Conn(kA, 1);
  Conn(kB, 2, BT_TRANSPORT_LE);
  g.calls.clear();
  BTA_DmSignalStrength(BTA_SIG_STRENGTH_RSSI_MASK | BTA_SIG_STRENGTH_LINK_QUALITY_MASK, 2, TRUE);
  Run();
  EXPECT_EQ(Count("BTM_ReadRSSI"), 2);
  EXPECT_EQ(Count("BTM_ReadLinkQuality"), 1);  // BR/EDR only
  Seconds(2);
  EXPECT_EQ(Count("BTM_ReadRSSI"), 4);
  BTA_DmSignalStrength(0, 0, FALSE);
  Run();
  Seconds(5);
  EXPECT_EQ(Count("BTM_ReadRSSI"), 4);

  tBTM_RSSI_RESULTS r = {};
  r.status = BTM_SUCCESS;
  r.rssi = -60;
  memcpy(r.rem_bda, kA, 6);
  bta_dm_rssi_cback(&r);
  ASSERT_EQ(sec_evts.back().event, BTA_DM_SIG_STRENGTH_EVT);
  EXPECT_EQ(sec_evts.back().data.sig_strength.mask, BTA_SIG_STRENGTH_RSSI_MASK);
  EXPECT_EQ(sec_evts.back().data.sig_strength.rssi_value, -60);
  r.status = BTM_ERR_PROCESSING;
  size_t n = sec_evts.size();
  bta_dm_rssi_cback(&r);
  EXPECT_EQ(sec_evts.size(), n);
}

// Removing the ACL with the device forgets it once the link is down.
TEST_F(LinkTest, CloseAclForgetsDeviceWhenDown) {
  Conn(kA, 1);
  g.acl_up.insert({btafake::ToAddr(kA), BT_TRANSPORT_BR_EDR});
  BTA_DmCloseACL(kA, TRUE, BT_TRANSPORT_BR_EDR);
  Run();
  EXPECT_EQ(g.removed_acl.size(), 1u);
  EXPECT_TRUE(g.deleted_devices.empty());
  Disc(kA);
  EXPECT_EQ(g.deleted_devices.size(), 1u);
  EXPECT_TRUE(sec_evts.back().data.link_down.is_removed);
}

std::vector<tBTA_STATUS> enc_told;
void EncCback(BD_ADDR, tBTA_TRANSPORT, tBTA_STATUS status) {
  enc_told.push_back(status);
}

// Encryption requests queued on a link are released with it. The stack fails the request it
// was running as the link drops (told once, with failure); what is still queued when the link
// is reported down is freed without a second call, and a late answer finds nobody. A link
// reported up again on the same entry starts with an empty queue too.
TEST_F(LinkTest, LinkDownReleasesQueuedEncryption) {
  enc_told.clear();
  Conn(kA, 0x40, BT_TRANSPORT_LE);
  const int base = zivo::fake::Outstanding();
  for (int i = 0; i < 2; i++)
    BTA_DmSetEncryption(kA, BTA_TRANSPORT_LE, EncCback, 1);
  Run();
  EXPECT_EQ(zivo::fake::Outstanding(), base + 2);
  bta_dm_encrypt_cback(kA, BTA_TRANSPORT_LE, NULL, BTM_ERR_PROCESSING);
  EXPECT_EQ(enc_told, std::vector<tBTA_STATUS>{BTA_FAILURE});
  Disc(kA, BT_TRANSPORT_LE);
  EXPECT_EQ(zivo::fake::Outstanding(), base);
  bta_dm_encrypt_cback(kA, BTA_TRANSPORT_LE, NULL, BTM_ERR_PROCESSING);
  EXPECT_EQ(enc_told.size(), 1u);

  Conn(kB, 0x41);
  BTA_DmSetEncryption(kB, BTA_TRANSPORT_BR_EDR, EncCback, 0);
  Run();
  EXPECT_EQ(zivo::fake::Outstanding(), base + 1);
  Conn(kB, 0x41);
  EXPECT_EQ(zivo::fake::Outstanding(), base);
  EXPECT_EQ(bta_dm_cb.device_list.peer_device[0].enc_req_q.count, 0);
  EXPECT_EQ(enc_told.size(), 1u);
}

// ---- Power management ----

TEST_F(LinkTest, AudioGatewaySniffAndSco) {
  Conn(kA, 1);
  g.calls.clear();
  bta_sys_conn_open(BTA_ID_AG, 0, kA);
  Seconds(4);
  EXPECT_EQ(Count("BTM_SetPowerMode"), 0);
  Seconds(2);
  EXPECT_EQ(Count("BTM_SetPowerMode a1 2 {800, 400, 4, 4}"), 1);
  PmStatus(kA, BTM_PM_STS_SNIFF);
  g.calls.clear();
  bta_sys_sco_open(BTA_ID_AG, 0, kA);
  EXPECT_EQ(Count("BTM_SetPowerMode a1 18 {150, 50, 4, 4}"), 1);  // forced: we asked for sniff
  PmStatus(kA, BTM_PM_STS_SNIFF);
  g.calls.clear();
  bta_sys_sco_close(BTA_ID_AG, 0, kA);
  EXPECT_EQ(Count("BTM_SetPowerMode"), 0);
  Seconds(6);
  EXPECT_EQ(Count("BTM_SetPowerMode a1 18 {800, 400, 4, 4}"), 1);
}

// The power mode timer that runs out, and the peer's return to active mode, reach the device
// manager also when no buffer is free: the link is put to sniff, and again after the peer woke it
// (forced then, as the sniff was ours).
TEST_F(LinkTest, PowerModeReportsWhileThePoolsAreDry) {
  Conn(kA, 1);
  bta_sys_conn_open(BTA_ID_AG, 0, kA);
  g.calls.clear();
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Seconds(6);
  }
  Run();
  ASSERT_EQ(Count("BTM_SetPowerMode a1 2"), 1);
  PmStatus(kA, BTM_PM_STS_SNIFF);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    PmStatus(kA, BTM_PM_STS_ACTIVE);
  }
  Run();
  Seconds(6);
  EXPECT_EQ(Count("BTM_SetPowerMode a1"), 2);
}

// Busy from a second service keeps the peer active although the first is idle.
TEST_F(LinkTest, StricterServiceWins) {
  Conn(kA, 1);
  bta_sys_conn_open(BTA_ID_AG, 0, kA);
  bta_sys_conn_open(9, 0, kA);  // file transfer client: active
  bta_sys_busy(9, 0, kA);
  g.calls.clear();
  bta_sys_idle(BTA_ID_AG, 0, kA);
  Seconds(8);
  EXPECT_EQ(Count("BTM_SetPowerMode a1 2"), 0);
}

// A sniff timer armed for 0x20 that runs out while the services now want 0x22 is ignored.
TEST_F(LinkTest, ExpiredTimerForWeakerActionIgnored) {
  Conn(kA, 1);
  bta_sys_conn_open(BTA_ID_AG, 0, kA);  // 0x20 after 5 s
  bta_sys_conn_open(33, 0, kA);         // remote control: 0x22 after 1 s
  g.calls.clear();
  Seconds(6);
  EXPECT_TRUE(HasTrace("Ignore the power mode request: 32"));
  EXPECT_EQ(Count("BTM_SetPowerMode"), 0);
}

// A failed sniff is skipped until the next report from a service.
TEST_F(LinkTest, FailedSniffSkippedUntilNextReport) {
  Conn(kA, 1);
  bta_sys_conn_open(BTA_ID_AG, 0, kA);
  Seconds(6);
  ASSERT_EQ(Count("BTM_SetPowerMode a1 2"), 1);
  PmStatus(kA, BTM_PM_STS_ACTIVE, 0x0C);
  EXPECT_EQ(bta_dm_cb.device_list.peer_device[0].pm_mode_failed, BTA_DM_PM_SNIFF);
  Seconds(6);
  EXPECT_EQ(Count("BTM_SetPowerMode a1 2"), 1);
  bta_sys_idle(BTA_ID_AG, 0, kA);
  Seconds(6);
  EXPECT_EQ(Count("BTM_SetPowerMode a1 2"), 2);
}

// Ten services are tracked; the eleventh is refused and the ten keep working.
TEST_F(LinkTest, EleventhServiceRefused) {
  Conn(kA, 1);
  Conn(kB, 2);
  const UINT8 ids[] = {5, 25, 4, 17, 18, 9, 8, 19, 23, 22};
  for (UINT8 id : ids)
    bta_sys_conn_open(id, 0, kA);
  EXPECT_EQ(bta_dm_conn_srvcs.count, 10);
  bta_sys_conn_open(6, 0, kB);
  EXPECT_EQ(bta_dm_conn_srvcs.count, 10);
  EXPECT_TRUE(HasTrace("bta_dm_act no more connected service cbs"));
  bta_sys_conn_close(9, 0, kA);
  EXPECT_EQ(bta_dm_conn_srvcs.count, 9);
  bta_sys_conn_close(6, 0, kB);
  EXPECT_TRUE(HasTrace("bta_dm_act no entry for connected service cbs"));
}

// HID subrating applies only when the HID host has the device's data.
TEST_F(LinkTest, HidSubratingNeedsHidData) {
  s.local_features[5] = s.remote_features[5] = 0x02;
  Conn(kA, 1);
  g.calls.clear();
  bta_sys_conn_open(21, 0, kA);
  EXPECT_EQ(Count("BTM_SetSsrParams"), 0);
  EXPECT_EQ(Count("BTM_SetLinkSuperTout"), 0);
  bta_sys_conn_close(21, 0, kA);
  s.hh_known = true;
  g.calls.clear();
  bta_sys_conn_open(21, 0, kA);
  EXPECT_EQ(Count("BTM_SetLinkSuperTout a1 3200"), 1);
  EXPECT_EQ(Count("BTM_SetSsrParams a1 100 4 2"), 1);
}

// The SCO rule applies only to the configured maker's old controllers.
TEST_F(LinkTest, ScoRuleFollowsConfiguredManufacturer) {
  Conn(kA, 1);
  s.manufacturer = 0x0F;
  s.hci_version = 2;
  g.calls.clear();
  bta_sys_sco_open(BTA_ID_AG, 0, kA);
  EXPECT_EQ(Count("BTM_SetLinkPolicy"), 0);
  bta_dm_pm_sco_manufacturer = 0x0F;
  bta_sys_sco_open(BTA_ID_AG, 0, kA);
  bta_dm_pm_sco_manufacturer = BTA_DM_PM_NO_MANUFACTURER;
  EXPECT_EQ(Count("BTM_SetLinkPolicy a1 0x000b"), 1);  // the default policy without sniff
}

// ---- EIR ----

class EirTest : public LinkTest {
 protected:
  std::vector<uint8_t> Last() { return s.eirs.empty() ? std::vector<uint8_t>() : s.eirs.back(); }
  // The element of the given type in the last EIR written, or empty.
  std::vector<uint8_t> Elem(uint8_t type) {
    std::vector<uint8_t> e = Last();
    for (size_t i = 0; i + 1 < e.size() && e[i];) {
      size_t len = e[i];
      if (e[i + 1] == type)
        return std::vector<uint8_t>(e.begin() + i + 2, e.begin() + i + 1 + len);
      i += len + 1;
    }
    return {};
  }
  void Uuid(bool add, const tBT_UUID &u) {
    if (add)
      BTA_DmEirAddUUID((tBT_UUID *)&u);
    else
      BTA_DmEirRemoveUUID((tBT_UUID *)&u);
    Run();
  }
};

TEST_F(EirTest, NameWholeOrShortened) {
  std::string name(60, 'n');
  bta_dm_set_eir((char *)name.c_str());
  EXPECT_EQ(Elem(0x09).size(), 60u);
  name.assign(240, 'm');
  bta_dm_set_eir((char *)name.c_str());
  EXPECT_EQ(Elem(0x09).size(), 0u);
  EXPECT_EQ(Elem(0x08), std::vector<uint8_t>(50, 'm'));
  EXPECT_EQ(Elem(0x3D), (std::vector<uint8_t>{0x07, 0x3C}));
  EXPECT_EQ(Elem(0x0A), (std::vector<uint8_t>{0x00}));
}

TEST_F(EirTest, CustomUuids) {
  tBT_UUID u128 = {};
  u128.len = 16;
  const uint8_t spp[16] = {0x00, 0x00, 0x11, 0x01, 0x00, 0x00, 0x10, 0x00,
                           0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
  memcpy(u128.uu.uuid128, spp, 16);
  Uuid(true, u128);
  EXPECT_EQ(Elem(0x07), (std::vector<uint8_t>{0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80, 0x00,
                                              0x10, 0x00, 0x00, 0x01, 0x11, 0x00, 0x00}));
  size_t writes = s.eirs.size();
  Uuid(true, u128);
  EXPECT_TRUE(HasTrace("UUID is already added for EIR"));
  EXPECT_EQ(s.eirs.size(), writes);

  // A 16-bit UUID equal to the first bytes of the 128-bit one is another UUID.
  tBT_UUID u16 = {};
  u16.len = 2;
  u16.uu.uuid16 = 0;
  Uuid(false, u16);
  EXPECT_TRUE(HasTrace("UUID is not found for EIR"));
  EXPECT_EQ(Elem(0x07).size(), 16u);

  for (UINT16 i = 0; i < 7; i++) {
    u16.uu.uuid16 = (UINT16)(0x2000 + i);
    Uuid(true, u16);
  }
  EXPECT_EQ(Elem(0x03).size(), 14u);
  u16.uu.uuid16 = 0x2100;
  Uuid(true, u16);
  EXPECT_TRUE(HasTrace("No space to add UUID for EIR"));
  Uuid(false, u128);
  EXPECT_TRUE(Elem(0x07).empty());
}

// During the start-up delay announcements only collect; one write follows.
TEST_F(EirTest, StartUpAnnouncementsGiveOneWrite) {
  bta_dm_cb.app_ready_timer.p_cback = bta_dm_app_ready_timer_cback;
  bta_sys_start_timer(&bta_dm_cb.app_ready_timer, 0, 100);
  s.eirs.clear();
  bta_sys_add_uuid(0x1105);
  bta_sys_add_uuid(0x1112);
  bta_sys_add_uuid(0x2222);  // outside the fake service table
  EXPECT_TRUE(s.eirs.empty());
  Seconds(1);
  ASSERT_EQ(s.eirs.size(), 1u);
  EXPECT_EQ(Elem(0x03), (std::vector<uint8_t>{0x05, 0x11, 0x12, 0x11}));
}

// ---- LE and vendor LE ----

std::vector<std::pair<UINT8, tBTA_DM_BLE_PHY>> phy_evts;
void PhyCback(UINT8 event, tBTA_DM_BLE_PHY *p) {
  phy_evts.push_back({event, *p});
}

TEST_F(LinkTest, PhyRequests) {
  phy_evts.clear();
  BTA_DmBleRegPhyCback(PhyCback);
  BTA_DmBleSetPhy(kA, 0, 2, 0);
  Run();
  EXPECT_EQ(Count("BTM_BleSetPhy 0x01 0 2 0"), 1);
  EXPECT_TRUE(phy_evts.empty());
  s.phy_status = BTM_ILLEGAL_VALUE;
  BTA_DmBleSetPhy(kA, 1, 1, 0);
  BTA_DmBleSetDefaultPhy(0, 0);
  Run();
  EXPECT_EQ(Count("BTM_BleSetDefaultPhy 0x03 0 0"), 1);
  ASSERT_EQ(phy_evts.size(), 2u);
  EXPECT_EQ(phy_evts[0].first, BTA_DM_BLE_PHY_UPDATE_EVT);
  EXPECT_EQ(phy_evts[0].second.phy_update.status, 1);
  EXPECT_EQ(phy_evts[0].second.phy_update.bd_addr[5], 0xA1);
  EXPECT_EQ(phy_evts[1].first, BTA_DM_BLE_SET_DEFAULT_PHY_EVT);
  EXPECT_EQ(phy_evts[1].second.set_default_phy.status, 1);
  tBTM_BLE_PHY_DATA d = {};
  bta_dm_ble_phy_cback(3, &d);
  EXPECT_TRUE(HasTrace("unknown BLE PHY event code"));
  EXPECT_EQ(phy_evts.size(), 2u);
}

TEST_F(LinkTest, PreferredParametersPassLatencyBeforeTimeout) {
  BTA_DmSetBlePrefConnParams(kA, 6, 12, 4, 500);
  Run();
  EXPECT_EQ(Count("BTM_BleSetPrefConnParams 6 12 4 500"), 1);
}

TEST_F(LinkTest, ScatternetSwitchReachesDeviceManager) {
  BTA_DmBleScatternetEnable(TRUE);
  Run();
  EXPECT_EQ(s.scatternet_calls, 1);
  EXPECT_TRUE(s.scatternet);
}

TEST_F(LinkTest, ApcfConditionCopiesDataAndMask) {
  uint8_t data[40], mask[40];
  for (int i = 0; i < 40; i++) {
    data[i] = (uint8_t)i;
    mask[i] = (uint8_t)(0x80 | i);
  }
  tBTA_BLE_APCF_COND_PARAM cond = {};
  cond.data.data_len = 40;
  cond.data.p_data = data;
  cond.data.p_data_mask = mask;
  BTA_DmBleCfgAPCFCondition(0, BTM_BLE_APCF_MANU_DATA, 1, &cond, nullptr);
  memset(data, 0, sizeof(data));  // the request carries its own copy
  memset(mask, 0, sizeof(mask));
  BT_HDR *p = zivo::fake::ReadMbox(kStackTask, TASK_MBOX_2);
  ASSERT_NE(p, nullptr);
  tBTA_DM_API_CFG_APCF_COND *rec = (tBTA_DM_API_CFG_APCF_COND *)p;
  ASSERT_EQ(rec->p_cond_param->data.data_len, 29);
  EXPECT_EQ(rec->p_cond_param->data.p_data_mask, rec->p_cond_param->data.p_data + 29);
  bta_sys_event(p);
  ASSERT_EQ(s.apcf_data.size(), 29u);
  EXPECT_EQ(s.apcf_data[28], 28);
  EXPECT_EQ(s.apcf_mask[0], 0x80);
  EXPECT_EQ(s.apcf_mask[28], 0x80 | 28);

  // Without a mask none is copied.
  cond.data.p_data_mask = nullptr;
  BTA_DmBleCfgAPCFCondition(0, BTM_BLE_APCF_MANU_DATA, 1, &cond, nullptr);
  p = zivo::fake::ReadMbox(kStackTask, TASK_MBOX_2);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(((tBTA_DM_API_CFG_APCF_COND *)p)->p_cond_param->data.p_data_mask, nullptr);
  GKI_freebuf(p);
}

std::vector<std::tuple<UINT8, UINT8, BOOLEAN>> pf_evts;
void PfCback(UINT8 action, UINT8 cond_type, BOOLEAN failed) {
  pf_evts.push_back({action, cond_type, failed});
}

// Filter data beyond the request's data area are refused, and the caller told so.
TEST_F(LinkTest, OversizedFilterConditionRefused) {
  pf_evts.clear();
  uint8_t pattern[38] = {}, name[75] = {};
  tBTA_DM_BLE_PF_COND_PARAM cond = {};
  cond.manu_data.data_len = 38;
  cond.manu_data.p_pattern = pattern;
  BTA_DmBleCfgFilterCondition(0, BTM_BLE_PF_MANU_DATA, &cond, PfCback);
  cond = {};
  cond.local_name.data_len = 75;
  cond.local_name.p_data = name;
  BTA_DmBleCfgFilterCondition(0, BTM_BLE_PF_LOCAL_NAME, &cond, PfCback);
  EXPECT_EQ(zivo::fake::ReadMbox(kStackTask, TASK_MBOX_2), nullptr);
  ASSERT_EQ(pf_evts.size(), 2u);
  EXPECT_TRUE(std::get<2>(pf_evts[0]));
  EXPECT_TRUE(std::get<2>(pf_evts[1]));

  // A 10-byte name travels inside the request.
  cond.local_name.data_len = 10;
  BTA_DmBleCfgFilterCondition(0, BTM_BLE_PF_LOCAL_NAME, &cond, PfCback);
  BT_HDR *p = zivo::fake::ReadMbox(kStackTask, TASK_MBOX_2);
  ASSERT_NE(p, nullptr);
  UINT8 *p_data = ((tBTA_DM_API_CFG_FILTER_COND *)p)->p_cond_param->local_name.p_data;
  EXPECT_GT(p_data, (UINT8 *)p);
  EXPECT_LT(p_data, (UINT8 *)p + 200);
  bta_sys_event(p);
  EXPECT_EQ(Count("BTM_BleCfgFilterCondition 0 4"), 1);
}

// Multiple advertising has no handler: the requests are refused and nothing is posted.
TEST_F(LinkTest, MultiAdvRefused) {
  tBTA_BLE_ADV_PARAMS params = {};
  EXPECT_EQ(BTA_BleEnableAdvInstance(&params, nullptr, nullptr), BTA_FAILURE);
  EXPECT_EQ(BTA_BleUpdateAdvInstParam(1, nullptr), BTA_FAILURE);
  EXPECT_EQ(BTA_BleCfgAdvInstData(1, FALSE, 0, nullptr), BTA_FAILURE);
  EXPECT_EQ(BTA_BleDisableAdvInstance(5), BTA_FAILURE);
  EXPECT_EQ(zivo::fake::ReadMbox(kStackTask, TASK_MBOX_2), nullptr);
}

// With the shipped suspend table an idle report reaches the power manager as idle.
TEST_F(LinkTest, IdleNeverSuspendsWithShippedTable) {
  s.vorp_bits = 0x02;
  Conn(kA, 1);
  bta_sys_conn_open(BTA_ID_AG, 0, kA);
  bta_sys_idle(BTA_ID_AG, 0, kA);
  ASSERT_EQ(bta_dm_conn_srvcs.count, 1);
  EXPECT_EQ(bta_dm_conn_srvcs.conn_srvc[0].state, BTA_SYS_CONN_IDLE);
  EXPECT_EQ(Count("BTM_TBFCSuspend"), 0);
}

}  // namespace
}  // namespace btatest
