/* Device manager: enable and disable, the defaults written when the controller comes up, and
 * the local configuration requests. All of it runs in the stack task. */
#include <string.h>

#include "bta/dm/bta_dm_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btu/btu.h"
#include "stack/kbt/kbt_api.h"

#define BTA_DM_DISABLE_TIMER_MS 5000
#define BTA_DM_DISABLE_CONN_DOWN_TIMER_MS 1000
/* How long the disable waits for the switch back from a lite stack: longer than the stack's own
 * guards over the steps of that switch, so that a switch the stack still drives can end. */
#define BTA_DM_DISABLE_SWITCH_TIMER_MS 10000
#define BTA_DM_APP_READY_TIMER_MS 100
#define BTA_DM_BL_EVT_MASK 0x0C
#define BTA_DM_SWITCH_MM_TO_BB 4
#define BTA_DM_SWITCH_BTC_TO_BB 5

/* The hardware request the device manager owes the system manager (the enable's, or the
 * disable's once the links are gone). Nobody asks for it again, so one that finds no buffer is
 * kept (btu_post_or_keep) and posted once a buffer is free; a later request replaces one still
 * owed. */
static BOOLEAN bta_dm_hw_is_owed;
static UINT16 bta_dm_hw_owed;

/* The system manager took the enable's request (it counts Bluetooth among the hardware it keeps
 * on), so that the disable must ask it to switch off. Its own record is asked, not a copy, which
 * would go wrong once the hardware went off or on by another way than this module's requests. */
static BOOLEAN bta_dm_hw_taken(void) {
  return (bta_sys_hw_module_active() & ((UINT32)1 << BTA_SYS_HW_BLUETOOTH)) != 0;
}

static BOOLEAN bta_dm_post_hw_owed(void *) {
  if (!bta_dm_hw_is_owed)
    return TRUE;
  tBTA_SYS_HW_MSG *p_msg = (tBTA_SYS_HW_MSG *)GKI_getbuf(sizeof(tBTA_SYS_HW_MSG));
  if (p_msg == NULL)
    return FALSE;
  p_msg->hdr.event = bta_dm_hw_owed;
  p_msg->hdr.layer_specific = 0;
  p_msg->hw_module = BTA_SYS_HW_BLUETOOTH;
  bta_dm_hw_is_owed = FALSE;
  bta_sys_sendmsg(p_msg);
  return TRUE;
}

static void bta_dm_post_hw_msg(UINT16 event) {
  bta_dm_hw_owed = event;
  bta_dm_hw_is_owed = TRUE;
  btu_post_or_keep(bta_dm_post_hw_owed, NULL);
}

/* The security callback the last enable gave: an enable without one (the controller-error
 * recovery's) reports to it, also after a disable has cleared the device manager's block. */
static tBTA_DM_SEC_CBACK *bta_dm_sec_cback_stored;
/* An enable that came while a disable was under way: served once the hardware is off. */
static BOOLEAN bta_dm_enable_after_disable;

static void bta_dm_enable_start(tBTA_DM_SEC_CBACK *p_sec_cback) {
  bta_sys_hw_register(BTA_SYS_HW_BLUETOOTH, bta_dm_sys_hw_cback);
  if (p_sec_cback)
    bta_dm_sec_cback_stored = p_sec_cback;
  bta_dm_cb.p_sec_cback = bta_dm_sec_cback_stored;
  bta_dm_cb.is_bta_dm_active = TRUE;
  bta_dm_post_hw_msg(BTA_SYS_API_ENABLE_EVT);
}

void bta_dm_enable(tBTA_DM_MSG *p_data) {
  if (bta_dm_cb.disable_asked) {
    /* Posted before the disable ran (the recovery posts its disable and its enable back to
     * back): the enable is the later word, so it is served once the disable has ended. */
    if (p_data->enable.p_sec_cback)
      bta_dm_sec_cback_stored = p_data->enable.p_sec_cback;
    bta_dm_enable_after_disable = TRUE;
    return;
  }
  if (bta_dm_cb.is_bta_dm_active) {
    APPL_TRACE_WARNING("bta_dm_enable - device already started by another application");
    if (p_data->enable.p_sec_cback) {
      tBTA_DM_SEC sec;
      memset(&sec, 0, sizeof(sec));
      sec.enable.status = BTA_FAILURE;
      p_data->enable.p_sec_cback(BTA_DM_ENABLE_EVT, &sec);
    }
    return;
  }
  bta_dm_enable_start(p_data->enable.p_sec_cback);
}

/* Loads the LE root keys the security module kept. The keys go to the device manager only;
 * nothing of them is traced. */
static void bta_dm_load_ble_local_keys(void) {
  tBTA_DM_BLE_LOCAL_KEY_MASK key_mask = 0;
  BT_OCTET16 er;
  tBTA_BLE_LOCAL_ID_KEYS id_keys;
  memset(er, 0, sizeof(er));
  memset(&id_keys, 0, sizeof(id_keys));
  bta_dm_co_ble_load_local_keys(&key_mask, er, &id_keys);
  tBTM_BLE_LOCAL_KEYS keys;
  if (key_mask & BTA_BLE_LOCAL_KEY_TYPE_ER) {
    memcpy(keys.er, er, sizeof(BT_OCTET16));
    BTM_BleLoadLocalKeys(BTM_BLE_KEY_TYPE_ER, &keys);
  }
  if (key_mask & BTA_BLE_LOCAL_KEY_TYPE_ID) {
    memcpy(keys.id_keys.ir, id_keys.ir, sizeof(BT_OCTET16));
    memcpy(keys.id_keys.irk, id_keys.irk, sizeof(BT_OCTET16));
    memcpy(keys.id_keys.dhk, id_keys.dhk, sizeof(BT_OCTET16));
    BTM_BleLoadLocalKeys(BTM_BLE_KEY_TYPE_ID, &keys);
  }
  memset(&keys, 0, sizeof(keys));
  memset(er, 0, sizeof(er));
  memset(&id_keys, 0, sizeof(id_keys));
}

/* The controller is up: install the stack-wide callbacks and write the defaults. */
/* The stack's coexistence results, passed on to the registered callback. */
static void bta_dm_coex_btm_cback(tBTM_COEX_EVT event, UINT8 ctr_id, tBTM_COEX_EVT_PARAMS *p_data) {
  bta_dm_coex_cback(event, ctr_id, p_data);
}

/* Takes every timer of the device manager's block off the application timer list, before the
 * block is cleared: an entry cleared while linked would cut off every timer behind it. */
static void bta_dm_stop_timers(void) {
  bta_sys_stop_timer(&bta_dm_cb.signal_strength_timer);
  bta_sys_stop_timer(&bta_dm_cb.disable_timer);
  bta_sys_stop_timer(&bta_dm_cb.app_ready_timer);
  for (tBTA_PM_TIMER &pm : bta_dm_cb.pm_timer)
    for (TIMER_LIST_ENT &t : pm.timer)
      bta_sys_stop_timer(&t);
}

static void bta_dm_hw_on(void) {
  /* A disable came before the controller was up for this enable: nothing is brought up, and the
   * device manager stays registered for the off that ends that disable. */
  if (bta_dm_cb.disable_asked)
    return;
  bta_sys_hw_unregister(BTA_SYS_HW_BLUETOOTH);

  tBTA_DM_SEC_CBACK *p_sec_cback = bta_dm_cb.p_sec_cback;
  bta_dm_stop_timers();
  memset(&bta_dm_cb, 0, sizeof(bta_dm_cb));
  bta_dm_cb.is_bta_dm_active = TRUE;
  bta_dm_cb.p_sec_cback = p_sec_cback;
  bta_dm_search_reset();
  memset(&bta_dm_di_cb, 0, sizeof(bta_dm_di_cb));

  DEV_CLASS dev_class;
  memcpy(dev_class, p_bta_dm_cfg->dev_class, DEV_CLASS_LEN);
  BTM_SetDeviceClass(dev_class);

  bta_dm_load_ble_local_keys();
  /* After the keys: registering generates new LE root keys when none were loaded. */
  BTM_SecRegister((tBTM_APPL_INFO *)&bta_security);
  bta_dm_search_cb.conn_id = BTA_GATTC_INVALID_CONN_ID;

  BTM_BleRegCback(bta_dm_ble_cback);
  BTM_BleRegPhyCback(bta_dm_ble_phy_cback);
  BTM_RegisterCoexCback(bta_dm_coex_btm_cback);

  BTM_SetDefaultLinkSuperTout(p_bta_dm_cfg->link_timeout);
  BTM_WritePageTimeout(p_bta_dm_cfg->page_timeout);
  bta_dm_cb.cur_policy = p_bta_dm_cfg->policy_settings;
  BTM_SetDefaultLinkPolicy(bta_dm_cb.cur_policy);

  BTM_RegBusyLevelNotif(bta_dm_bl_change_cback, NULL, BTA_DM_BL_EVT_MASK);

  BTM_ReadLocalDeviceAddr(bta_dm_local_addr_cback);

  bta_sys_rm_register(bta_dm_rm_cback);
  bta_dm_init_pm();
  bta_sys_policy_register(bta_dm_policy_cback);

  if (KBT_ExtCreateRecord()) {
    bta_dm_cb.app_ready_timer.p_cback = bta_dm_app_ready_timer_cback;
    bta_sys_start_timer(&bta_dm_cb.app_ready_timer, 0, BTA_DM_APP_READY_TIMER_MS);
    bta_sys_add_uuid(UUID_SERVCLASS_PNP_INFORMATION);
    if (bta_dm_di_cb.di_num < BTA_DI_NUM_MAX)
      bta_dm_di_cb.di_handle[bta_dm_di_cb.di_num++] = 0;
  }

  BTM_RegIpcEvtHandler(bta_dm_hdl_ipc_evt);
  bta_sys_sync_result_register(bta_dm_proc_sync_result);
  bta_sys_notify_cback_register(bta_dm_register_notify_cback);
  bta_sys_ipc_cback_register(bta_dm_register_ipc_cback);
  bta_sys_switch_status_register(bta_dm_is_switched_to_lite);
  bta_sys_sync_cback_register(bta_dm_register_sync_cback);
}

static void bta_dm_sys_disable_switch_cback(UINT8 event, UINT8 status);

/* The hardware is off for the device manager: the disable ends (also one that no disable
 * request began: the hardware went off by another way), reported, and the block is cleared. */
static void bta_dm_off_end(void) {
  /* An enable's request still kept would switch the hardware on for a module that has ended. */
  if (bta_dm_hw_is_owed && bta_dm_hw_owed == BTA_SYS_API_ENABLE_EVT)
    bta_dm_hw_is_owed = FALSE;
  /* The disable has ended before it is reported: an enable asked on the report is taken. */
  GKI_disable();
  bta_dm_cb.disable_asked = FALSE;
  GKI_enable();
  if (bta_dm_cb.p_sec_cback)
    bta_dm_cb.p_sec_cback(BTA_DM_DISABLE_EVT, NULL);
  bta_dm_stop_timers();
  memset(&bta_dm_cb, 0, sizeof(bta_dm_cb));
  bta_sys_hw_unregister(BTA_SYS_HW_BLUETOOTH);
  bta_dm_cb.is_bta_dm_active = FALSE;
  if (bta_dm_enable_after_disable) {
    bta_dm_enable_after_disable = FALSE;
    bta_dm_enable_start(NULL);
  }
}

/* The switch back that the disable waits for has not completed in time: the disable ends
 * without it, so that a later enable is served. Its completion, if it ever comes, reaches
 * nobody: the block that kept its callback is cleared. */
static void bta_dm_disable_switch_tout(void *) {
  APPL_TRACE_ERROR("bta_dm_disable: the switch back to the full stack did not complete");
  bta_dm_off_end();
}

/* The controller is off: switch back from a lite stack first when streaming runs there, within
 * a bound. */
static void bta_dm_hw_off(void) {
  UINT8 dir;
  if (bta_dm_cb.switched_to_lite == 1) {
    APPL_TRACE_DEBUG("Switch BTA from MM to BB");
    dir = BTA_DM_SWITCH_MM_TO_BB;
  } else if (bta_dm_cb.switched_to_lite == 2) {
    APPL_TRACE_DEBUG("Switch BTA from BTC to BB");
    dir = BTA_DM_SWITCH_BTC_TO_BB;
  } else {
    bta_dm_off_end();
    return;
  }
  bta_dm_cb.disable_timer.p_cback = bta_dm_disable_switch_tout;
  bta_sys_start_timer(&bta_dm_cb.disable_timer, 0, BTA_DM_DISABLE_SWITCH_TIMER_MS);
  if (BTA_DmSwitchStack(dir, bta_dm_sys_disable_switch_cback) != BTA_SUCCESS)
    bta_dm_off_end();
}

/* The switch back has ended. Success leaves the full stack active; a failure is not tried again
 * (it would fail again, the disable never ending): the disable ends either way. */
static void bta_dm_sys_disable_switch_cback(UINT8 event, UINT8 status) {
  if (event == 0) {
    APPL_TRACE_DEBUG("bta_dm_sys_disable_switch_cback SwitchComplete status=%d", status);
    bta_dm_off_end();
  } else {
    APPL_TRACE_DEBUG("bta_dm_sys_disable_switch_cback Unknown event=%d status=%d", event, status);
  }
}

void bta_dm_sys_hw_cback(tBTA_SYS_HW_EVT status) {
  if (status == BTA_SYS_HW_ON_EVT)
    bta_dm_hw_on();
  else if (status == BTA_SYS_HW_OFF_EVT)
    bta_dm_hw_off();
  else
    APPL_TRACE_DEBUG(" --- ignored event");
}

void bta_dm_local_addr_cback(void *p) {
  if (bta_dm_cb.p_sec_cback == NULL || p == NULL)
    return;
  tBTA_DM_SEC sec;
  memset(&sec, 0, sizeof(sec));
  bdcpy(sec.enable.bd_addr, (UINT8 *)p);
  sec.enable.status = BTA_SUCCESS;
  bta_dm_cb.p_sec_cback(BTA_DM_ENABLE_EVT, &sec);
}

void bta_dm_disable(tBTA_DM_MSG *) {
  /* An enable whose hardware request is still kept never reached the system manager: the two
   * cancel out, and the disable ends without asking the system manager anything. */
  if (bta_dm_hw_is_owed && bta_dm_hw_owed == BTA_SYS_API_ENABLE_EVT)
    bta_dm_hw_is_owed = FALSE;
  /* So does an enable waiting for an earlier disable to end: this disable is the later word. */
  bta_dm_enable_after_disable = FALSE;
  GKI_disable();
  bta_dm_cb.disable_asked = TRUE;
  GKI_enable();
  bta_sys_disable(BTA_SYS_HW_BLUETOOTH);
  BTM_SetDiscoverability(0, 0, 0);
  BTM_SetConnectability(0, 0, 0);

  bta_dm_search_disable();

  GKI_disable();
  bta_dm_cb.disabling = TRUE;
  GKI_enable();
  if (BTM_GetNumAclLinks()) {
    bta_dm_cb.disable_timer.p_cback = bta_dm_disable_timer_cback;
    bta_sys_start_timer(&bta_dm_cb.disable_timer, 0, BTA_DM_DISABLE_TIMER_MS);
  } else {
    bta_dm_cb.disable_timer.p_cback = bta_dm_disable_conn_down_timer_cback;
    bta_sys_start_timer(&bta_dm_cb.disable_timer, 0, BTA_DM_DISABLE_CONN_DOWN_TIMER_MS);
  }
}

/* Five seconds after the disable request: remove the links the profiles left open. */
void bta_dm_disable_timer_cback(void *) {
  APPL_TRACE_EVENT(" bta_dm_disable_timer_cback  ");
  if (BTM_GetNumAclLinks()) {
    for (int i = 0; i < bta_dm_cb.device_list.count && i < BTA_DM_NUM_PEER_DEVICE; i++) {
      tBTA_DM_PEER_DEVICE *p_dev = &bta_dm_cb.device_list.peer_device[i];
      btm_remove_acl(p_dev->peer_bdaddr, p_dev->transport);
    }
  }
  GKI_disable();
  bta_dm_cb.disabling = FALSE;
  GKI_enable();
  bta_dm_cb.disable_timer.p_cback = bta_dm_disable_conn_down_timer_cback;
  bta_sys_start_timer(&bta_dm_cb.disable_timer, 0, BTA_DM_DISABLE_CONN_DOWN_TIMER_MS);
}

/* The links are gone: stop power management and ask for the controller to be switched off. */
void bta_dm_disable_conn_down_timer_cback(void *) {
  bta_dm_disable_pm();
  GKI_disable();
  bta_dm_cb.disabling = FALSE;
  GKI_enable();
  if (!bta_dm_hw_taken()) {
    /* The system manager never switched Bluetooth on for this enable. */
    bta_dm_hw_off();
    return;
  }
  bta_sys_hw_register(BTA_SYS_HW_BLUETOOTH, bta_dm_sys_hw_cback);
  bta_dm_post_hw_msg(BTA_SYS_API_DISABLE_EVT);
}

void bta_dm_set_dev_name(tBTA_DM_MSG *p_data) {
  BTM_SetLocalDeviceName((char *)p_data->set_name.name);
  bta_dm_set_eir((char *)p_data->set_name.name);
}

void bta_dm_set_visibility(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_SET_VISIBILITY *p = &p_data->set_visibility;
  if (p->disc_mode != 0xFF)
    BTM_SetDiscoverability(p->disc_mode, bta_dm_cb.inquiry_scan_window,
                           bta_dm_cb.inquiry_scan_interval);
  if (p->conn_mode != 0xFF)
    BTM_SetConnectability(p->conn_mode, bta_dm_cb.page_scan_window, bta_dm_cb.page_scan_interval);
  if (p->pair_mode != 0xFF)
    bta_dm_cb.disable_pair_mode = (p->pair_mode == 0);
  if (p->conn_paired_only != 0xFF)
    bta_dm_cb.conn_paired_only = (p->conn_paired_only != 0);
  if (p->pair_mode != 0xFF || p->conn_paired_only != 0xFF)
    BTM_SetPairableMode((BOOLEAN)!bta_dm_cb.disable_pair_mode, bta_dm_cb.conn_paired_only);
}

void bta_dm_set_scan_config(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_SET_SCAN_CONFIG *p = &p_data->set_scan_config;
  bta_dm_cb.page_scan_interval = p->page_scan_interval;
  bta_dm_cb.page_scan_window = p->page_scan_window;
  bta_dm_cb.inquiry_scan_interval = p->inquiry_scan_interval;
  bta_dm_cb.inquiry_scan_window = p->inquiry_scan_window;
  BTM_SetScanConfig(p->inquiry_scan_interval, p->inquiry_scan_window, p->page_scan_interval,
                    p->page_scan_window);
}

void bta_dm_set_afhchannels(tBTA_DM_MSG *p_data) {
  BTM_SetAfhChannels(p_data->set_afhchannels.first, p_data->set_afhchannels.last);
}

void bta_dm_vendor_spec_command(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_VENDOR_SPECIFIC_COMMAND *p = &p_data->vendor_command;
  BTM_VendorSpecificCommand(p->opcode, p->param_len, p->p_param_buf, p->p_cback);
}

void bta_dm_tx_inqpower(tBTA_DM_MSG *p_data) {
  if (BTM_WriteInquiryTxPower(p_data->tx_inq_pwr.tx_power) == BTM_ILLEGAL_VALUE)
    APPL_TRACE_ERROR("Invalid Inquiry Tx Power: %d", p_data->tx_inq_pwr.tx_power);
}

void bta_dm_set_local_dev_addr(tBTM_VSC_CMPL *p_cmpl) {
  tBTA_SET_ADDR_CMPL_CBACK *p_cback = bta_dm_cb.p_set_local_addr_cback;
  bta_dm_cb.p_set_local_addr_cback = NULL;
  if (p_cback == NULL || p_cmpl == NULL)
    return;
  BOOLEAN ok = p_cmpl->param_len == 0 || p_cmpl->p_param_buf == NULL || p_cmpl->p_param_buf[0] == 0;
  p_cback(ok ? BTA_SUCCESS : BTA_FAILURE);
}

void bta_dm_set_local_device_addr(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_SET_LOCAL_ADDR *p = &p_data->set_local_addr;
  if (bta_dm_cb.p_set_local_addr_cback != NULL) {
    APPL_TRACE_ERROR("Set Local Device already in progress");
    APPL_TRACE_ERROR("Set Local Device Address Failed");
    if (p->p_cback)
      p->p_cback(BTA_FAILURE);
    return;
  }
  bta_dm_cb.p_set_local_addr_cback = p->p_cback;
  if (BTM_SetLocalDeviceAddr(p->bd_addr, bta_dm_set_local_dev_addr) != BTM_CMD_STARTED) {
    APPL_TRACE_ERROR("Set Local Device Address Failed");
    bta_dm_cb.p_set_local_addr_cback = NULL;
    if (p->p_cback)
      p->p_cback(BTA_FAILURE);
  }
}

void bta_dm_enable_test_mode(tBTA_DM_MSG *) {
  BTM_EnableTestMode();
}

void bta_dm_disable_test_mode(tBTA_DM_MSG *) {
  BTM_DeviceReset(NULL);
}

void bta_dm_execute_callback(tBTA_DM_MSG *p_data) {
  if (p_data->exec_cback.p_exec_cback)
    p_data->exec_cback.p_exec_cback(p_data->exec_cback.p_param);
}

void bta_dm_read_remote_name(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_READ_REMOTE_NAME *p = &p_data->read_remote_name;
  if (BTM_ReadRemoteDeviceName(p->bd_addr, p->p_cback, p->transport) != BTM_CMD_STARTED) {
    APPL_TRACE_ERROR("Read Remote Name Failed");
    if (p->p_cback)
      p->p_cback(NULL);
  }
}
