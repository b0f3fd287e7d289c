/* The server's device manager module's configuration request over a faked device manager: the
 * requests it hands down are recorded and posted, or not, as the test says (a request that is
 * not posted is what the device manager's API does when no buffer can be had); the control
 * socket is the shared recorder. */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "bta/3ds/bta_3ds_api.h"
#include "bta/dm/bta_dm_api.h"
#include "bta/qlmr/bta_qlmr_api.h"
#include "fake_gki.h"
#include "include/bt_trace.h"
#include "server/dm/zivo_sv_dm.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_task.h"
#include "server/tm/zivo_sv_tm.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_int.h"
#include "sv_module_test.h"

UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;

namespace {

using zivo::fake::sv_service;

/* The names and disabled channel ranges handed down, in order. */
std::vector<std::string> names;
std::vector<std::pair<int, int>> channels;

}  // namespace

/* ---- the device manager: the name and the channels are recorded, the rest is not asked ---- */
tBTA_STATUS BTA_DmSetDeviceName(const char *p_name) {
  tBTA_STATUS posted = sv_service.Call("SetName");
  if (posted == BTA_SUCCESS)
    names.push_back(p_name);
  return posted;
}
tBTA_STATUS BTA_DmSetAfhChannels(UINT8 first, UINT8 last) {
  tBTA_STATUS posted = sv_service.Call("SetAfh");
  if (posted == BTA_SUCCESS)
    channels.push_back({first, last});
  return posted;
}
BOOLEAN bta_dmexecutecallback(tBTA_DM_EXEC_CBACK *p_callback, void *p_param) {
  p_callback(p_param); /* the stack task's part, run at once */
  return TRUE;
}
/* The other settings are posted, or not, as the test says; a posted request that completes
 * with a callback completes at once. */
tBTA_STATUS BTA_DmSetVisibility(UINT16, UINT16, UINT8, UINT8) {
  return sv_service.Call("SetVisibility");
}
tBTA_STATUS BTA_DmSetScanParam(UINT16, UINT16, UINT16, UINT16) {
  return sv_service.Call("SetScanParam");
}
tBTA_STATUS BTA_DmSignalStrength(UINT8, UINT16, BOOLEAN) {
  return sv_service.Call("SignalStrength");
}
tBTA_STATUS BTA_DmSetEIRConfig(void *) {
  return sv_service.Call("SetEir");
}
tBTA_STATUS BTA_DmEirAddUUID(tBT_UUID *) {
  return sv_service.Call("EirAddUuid");
}
tBTA_STATUS BTA_DmEirRemoveUUID(tBT_UUID *) {
  return sv_service.Call("EirRemoveUuid");
}
tBTA_STATUS BTA_DmLinkPolicy(BD_ADDR, UINT16, BOOLEAN) {
  return sv_service.Call("LinkPolicy");
}
tBTA_STATUS BTA_DmSwitchStack(UINT8, tBTA_DM_SWITCH_CBACK *p_cback) {
  tBTA_STATUS posted = sv_service.Call("SwitchStack");
  if (posted == BTA_SUCCESS)
    p_cback(0, 0);
  return posted;
}
tBTA_STATUS BTA_DmSetLocalDeviceAddr(BD_ADDR, tBTA_SET_ADDR_CMPL_CBACK *p_cback) {
  tBTA_STATUS posted = sv_service.Call("SetAddr");
  if (posted == BTA_SUCCESS)
    p_cback(BTA_SUCCESS);
  return posted;
}
tBTA_STATUS BTA_DmBleConfigLocalPrivacy(BOOLEAN) {
  return sv_service.Call("Privacy");
}
tBTA_STATUS BTA_DmSetBleAdvParams(UINT16, UINT16, tBLE_BD_ADDR *) {
  return sv_service.Call("AdvParams");
}
tBTA_STATUS BTA_DmBleSetAdvConfig(UINT32, void *, tBTA_SET_ADV_DATA_CMPL_CBACK *p_cback) {
  tBTA_STATUS posted = sv_service.Call("AdvConfig");
  if (posted == BTA_SUCCESS)
    p_cback(BTA_SUCCESS);
  return posted;
}
tBTA_STATUS BTA_DmBleSetScanRspConfig(UINT32, void *, tBTA_SET_ADV_DATA_CMPL_CBACK *p_cback) {
  return BTA_DmBleSetAdvConfig(0, NULL, p_cback);
}
tBTA_STATUS BTA_DmBleSetBgConnType(UINT8, tBTM_BLE_SEL_CBACK *) {
  return sv_service.Call("BgConnType");
}
tBTA_STATUS BTA_DmSetBlePrefConnParams(BD_ADDR, UINT16, UINT16, UINT16, UINT16) {
  return sv_service.Call("ConnParams");
}
tBTA_STATUS BTA_DmBleUpdateConnectionParam(BD_ADDR, UINT16, UINT16, UINT16, UINT16) {
  return sv_service.Call("ConnParams");
}
tBTA_STATUS BTA_DmSetLocalDiRecord(tBTA_DI_RECORD *, UINT32 *) {
  return BTA_SUCCESS;
}
tBTA_STATUS BTA_DmGetLocalDiRecord(tBTA_DI_GET_RECORD *, UINT32 *) {
  return BTA_FAILURE;
}
BOOLEAN BTA_DmIsDeviceUp(void) {
  return TRUE;
}
tBTA_STATUS BTA_DmVendorSpecificCommand(UINT16, UINT8, UINT8 *, tBTA_VENDOR_CMPL_CBACK *) {
  return sv_service.Call("Vendor");
}
tBTA_STATUS BTA_EnableBluetooth(tBTA_DM_SEC_CBACK *) {
  return BTA_SUCCESS;
}
tBTA_STATUS BTA_DisableBluetooth(void) {
  return BTA_SUCCESS;
}
/* An instance that takes the record keeps it (freed here). */
tBTA_STATUS BTA_BleCfgAdvInstData(UINT8, BOOLEAN, tBTM_BLE_AD_MASK, tBTM_BLE_ADV_DATA *p_data) {
  tBTA_STATUS posted = sv_service.Call("AdvInstData");
  if (posted == BTA_SUCCESS)
    GKI_freebuf(p_data);
  return posted;
}
tBTA_STATUS BTA_BleEnableAdvInstance(tBTA_BLE_ADV_PARAMS *, tBTA_BLE_MULTI_ADV_CBACK *, void *) {
  return sv_service.Call("EnableAdvInstance");
}
tBTA_STATUS BTA_BleDisableAdvInstance(UINT8) {
  return sv_service.Call("DisableAdvInstance");
}
tBTA_STATUS BTA_3dsEnable(tBTA_3DS_CBACK *) {
  return BTA_SUCCESS;
}
void BTA_3dsTxStart(void) {}
void BTA_3dsTxData(UINT8 *, UINT8) {}
void BTA_3dsRxStart(BD_ADDR) {}
void BTA_3dsStop(void) {}
tBTM_STATUS BTM_SetDeviceClass(UINT8 *) {
  return BTM_SUCCESS;
}
void BTM_BleSetScanParams(UINT16, UINT16, UINT8) {}
void BTM_BleSetConnScanParams(UINT16, UINT16) {}
tBTM_STATUS BTM_ReadInquiryRspTxPower(tBTM_CMPL_CB *) {
  return BTM_SUCCESS;
}
tBTM_DEV_STATUS_CB *BTM_RegisterForDeviceStatusNotif(tBTM_DEV_STATUS_CB *) {
  return NULL;
}
tBTM_STATUS BTM_VendorSpecificCommand(UINT16, UINT8, UINT8 *, tBTM_VSC_CMPL_CB *) {
  return BTM_SUCCESS;
}
/* The start-up wait and the exit on a controller failure: not reached by these tests. */
UINT32 GKI_get_os_tick_count(void) {
  return 0;
}
void GKI_delay(UINT32) {}
void GKI_exit_task(UINT8) {}
/* The other modules the device manager module tells. */
void zivo_sv_dm_security_cback(tBTA_DM_SEC_EVT, tBTA_DM_SEC *) {}
void zivo_sv_av_dual_stack_changed_ind(tZIVO_DM_DUAL_STACK_MODE) {}
void zivo_sv_init_profiles(void) {}
/* No client hears the module's status events. */
std::atomic<tZIVO_CLIENT_NB> zivo_client_table[ZIVO_CLIENT_NB_MAX];
void zivo_sv_tm_simulate_vse(UINT8 *, UINT8) {}

namespace {

class SvDmCfg : public ::testing::Test {
 protected:
  static constexpr tZIVO_CLIENT_NB kClient = 1;
  void SetUp() override {
    sv_service = zivo::fake::SvService();
    zivo::fake::SvRecorderReset();
    zivo_sv_dm_init();
    zivo_sv_dm_cb.int_req_mask = 0; /* the start-up's own steps have completed */
    zivo_sv_dm_cb.enable = TRUE;
    names.clear();
    channels.clear();
  }
  /* Request 101 with the name and the disabled channels; its answer. */
  static int SetConfig(UINT32 mask, const char *name, UINT8 first = 0, UINT8 last = 0) {
    tZIVO_DM_SET_CONFIG cfg;
    memset(&cfg, 0, sizeof(cfg));
    cfg.enable = TRUE;
    cfg.config_mask = mask;
    strncpy((char *)cfg.name, name, sizeof(cfg.name) - 1);
    cfg.first_disabled_channel = first;
    cfg.last_disabled_channel = last;
    zivo::fake::SvRecorderReset();
    zivo_sv_dm_hdlr(kClient, ZIVO_DM_MSGID_SET_CONFIG_CMD, (UINT8 *)&cfg, sizeof(cfg));
    return zivo::fake::SvReply(kClient, ZIVO_DM_MSGID_SET_CONFIG_CMD);
  }
};

// A name or channel setting that no buffer carried is answered "no resources" and not taken as
// the controller's: asked again, the same value is handed down (the module hands down only what
// differs from what it holds).
TEST_F(SvDmCfg, ANameOrChannelSettingNotPostedIsRefusedAndAskedAgain) {
  sv_service.posted = BTA_NO_RESOURCES;
  EXPECT_EQ(ZIVO_DM_NO_RESOURCES, SetConfig(ZIVO_DM_CONFIG_NAME_MASK, "kitchen"));
  EXPECT_EQ(ZIVO_DM_NO_RESOURCES, SetConfig(ZIVO_DM_CONFIG_CHANNEL_MASK, "", 10, 20));
  sv_service.posted = BTA_SUCCESS;
  EXPECT_EQ(0, SetConfig(ZIVO_DM_CONFIG_NAME_MASK, "kitchen"));
  EXPECT_EQ(0, SetConfig(ZIVO_DM_CONFIG_CHANNEL_MASK, "", 10, 20));
  EXPECT_EQ(std::vector<std::string>{"kitchen"}, names);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{10, 20}}), channels);
  /* Now held: the same values again ask nothing. */
  EXPECT_EQ(0,
            SetConfig(ZIVO_DM_CONFIG_NAME_MASK | ZIVO_DM_CONFIG_CHANNEL_MASK, "kitchen", 10, 20));
  EXPECT_EQ(1u, names.size());
  EXPECT_EQ(1u, channels.size());
}

// Every other setting that no buffer carried is answered "no resources" too, and a setting the
// module holds is held only once posted: asked again, it is handed down again (a visibility or
// scan setting held before its post was taken as the controller's, and a lost address, advertising
// data or stack switch left the request waiting for good).
TEST_F(SvDmCfg, EachOtherSettingNotPostedIsRefusedAndHeldOnlyOncePosted) {
  struct Case {
    const char *name;
    UINT32 mask;
    std::function<void(tZIVO_DM_SET_CONFIG *)> fill;
    std::function<bool()> held; /* the module holds the new value */
  } cases[] = {
      {"visibility", ZIVO_DM_CONFIG_VISIBILITY_MASK,
       [](tZIVO_DM_SET_CONFIG *p) { p->discoverable = p->connectable = TRUE; },
       [] { return zivo_sv_dm_cb.discoverable && zivo_sv_dm_cb.connectable; }},
      {"LE visibility", ZIVO_DM_CONFIG_BLE_VISIBILITY_MASK,
       [](tZIVO_DM_SET_CONFIG *p) {
         p->ble_discoverable = p->ble_connectable = TRUE;
         p->adv_config.inst_id = 1;
       },
       [] { return zivo_sv_dm_cb.ble_discoverable && zivo_sv_dm_cb.ble_connectable; }},
      {"page scan", ZIVO_DM_CONFIG_PAGE_SCAN_PARAM_MASK,
       [](tZIVO_DM_SET_CONFIG *p) {
         p->page_scan_interval = 0x400;
         p->page_scan_window = 0x20;
       },
       [] { return zivo_sv_dm_cb.page_scan_interval == 0x400; }},
      {"inquiry scan", ZIVO_DM_CONFIG_INQ_SCAN_PARAM_MASK,
       [](tZIVO_DM_SET_CONFIG *p) {
         p->inquiry_scan_interval = 0x400;
         p->inquiry_scan_window = 0x20;
       },
       [] { return zivo_sv_dm_cb.inquiry_scan_interval == 0x400; }},
      {"address", ZIVO_DM_CONFIG_BDADDR_MASK, [](tZIVO_DM_SET_CONFIG *p) { p->bd_addr[0] = 0x42; },
       [] { return zivo_sv_dm_cb.bd_addr[0] == 0x42; }},
      {"EIR", ZIVO_DM_CONFIG_EIR_MASK,
       [](tZIVO_DM_SET_CONFIG *p) {
         p->eir_length = 3;
         p->eir_data[0] = 2;
       },
       [] { return zivo_sv_dm_cb.eir_length == 3; }},
      {"EIR UUID", ZIVO_DM_CONFIG_EIR_UUID_MASK,
       [](tZIVO_DM_SET_CONFIG *p) {
         p->add_remove_eir_param.UUID.len = LEN_UUID_128;
         p->add_remove_eir_param.isAdd = 1;
       },
       nullptr},
      {"LE background connection", ZIVO_DM_CONFIG_BLE_BG_CONN_TYPE_MASK, nullptr, nullptr},
      {"LE connection parameters", ZIVO_DM_CONFIG_BLE_CONN_PARAM_MASK, nullptr, nullptr},
      {"LE advertising data", ZIVO_DM_CONFIG_BLE_ADV_CONFIG_MASK, nullptr, nullptr},
      {"LE advertising instance data", ZIVO_DM_CONFIG_BLE_ADV_CONFIG_MASK,
       [](tZIVO_DM_SET_CONFIG *p) { p->adv_config.inst_id = 1; }, nullptr},
      {"LE advertising parameters", ZIVO_DM_CONFIG_BLE_ADV_PARAM_MASK,
       [](tZIVO_DM_SET_CONFIG *p) { p->ble_adv_param.inst_id = 1; }, nullptr},
      {"LE privacy", ZIVO_DM_CONFIG_BLE_PRIVACY_MASK, nullptr, nullptr},
      {"signal strength", ZIVO_DM_CONFIG_MONITOR_RSSI_MASK, nullptr, nullptr},
      {"link policy", ZIVO_DM_CONFIG_LINK_POLICY_MASK, nullptr, nullptr},
      {"stack switch", ZIVO_DM_CONFIG_DUAL_STACK_MODE_MASK,
       [](tZIVO_DM_SET_CONFIG *p) { p->dual_stack_mode = ZIVO_DM_DUAL_STACK_MODE_BTC_LITE; },
       [] { return zivo_sv_dm_cb.dual_stack_mode == ZIVO_DM_DUAL_STACK_MODE_BTC_LITE; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    tZIVO_DM_SET_CONFIG cfg;
    memset(&cfg, 0, sizeof(cfg));
    cfg.enable = TRUE;
    cfg.config_mask = c.mask;
    if (c.fill)
      c.fill(&cfg);
    for (tBTA_STATUS posted : {BTA_NO_RESOURCES, BTA_SUCCESS}) {
      sv_service.posted = posted;
      sv_service.calls.clear();
      zivo::fake::SvRecorderReset();
      zivo_sv_dm_hdlr(kClient, ZIVO_DM_MSGID_SET_CONFIG_CMD, (UINT8 *)&cfg, sizeof(cfg));
      int reply = zivo::fake::SvReply(kClient, ZIVO_DM_MSGID_SET_CONFIG_CMD);
      if (posted != BTA_SUCCESS) {
        EXPECT_EQ(ZIVO_DM_NO_RESOURCES, reply);
        if (c.held) {
          EXPECT_FALSE(c.held());
        }
      } else {
        EXPECT_EQ(0, reply);
        EXPECT_FALSE(sv_service.calls.empty());
        if (c.held) {
          EXPECT_TRUE(c.held());
        }
      }
      EXPECT_EQ(ZIVO_CLIENT_NONE, zivo_sv_dm_cb.set_config_client_num) << "the request ended";
    }
  }
}

// A client's enable whose device manager refuses it (failed enable event, as when the start's
// own enable is still under way): Bluetooth is not taken as enabled, the request is answered
// "not enabled" and ends, its configuration is not applied and no client hears Bluetooth is on.
// The enable that does come up is taken, and the next request is served; a refusal that comes
// once Bluetooth is up changes nothing.
TEST_F(SvDmCfg, ARefusedEnableIsNotTakenAsEnabled) {
  zivo_sv_dm_cb.enable = FALSE;
  EXPECT_EQ(-1, SetConfig(ZIVO_DM_CONFIG_NAME_MASK, "kitchen")) << "waits for the enable event";
  tBTA_DM_SEC sec;
  memset(&sec, 0, sizeof(sec));
  sec.enable.status = BTA_FAILURE;
  zivo_sv_bta_dm_evt_hdlr(BTA_DM_ENABLE_EVT, &sec, sizeof(sec));
  EXPECT_FALSE(zivo_sv_dm_is_bluetooth_enable());
  EXPECT_EQ(ZIVO_DM_BT_NOT_ENABLED, zivo::fake::SvReply(kClient, ZIVO_DM_MSGID_SET_CONFIG_CMD));
  EXPECT_FALSE(zivo::fake::SvGotEvent(kClient, ZIVO_SYS_MSGID_STATUS_EVT));
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(ZIVO_CLIENT_NONE, zivo_sv_dm_cb.set_config_client_num);

  sec.enable.status = BTA_SUCCESS;
  zivo_sv_bta_dm_evt_hdlr(BTA_DM_ENABLE_EVT, &sec, sizeof(sec));
  EXPECT_TRUE(zivo_sv_dm_is_bluetooth_enable());
  EXPECT_EQ(0, SetConfig(ZIVO_DM_CONFIG_NAME_MASK, "kitchen"));
  EXPECT_EQ(std::vector<std::string>{"kitchen"}, names);
  sec.enable.status = BTA_FAILURE;
  zivo_sv_bta_dm_evt_hdlr(BTA_DM_ENABLE_EVT, &sec, sizeof(sec));
  EXPECT_TRUE(zivo_sv_dm_is_bluetooth_enable());
}

}  // namespace
