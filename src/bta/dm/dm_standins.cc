/* Stand-ins for the device manager's security, link, LE, EIR, coexistence, power-management
 * and lite-stack actions until those parts land: each request is accepted and dropped. */
#include <string.h>

#include "bta/dm/bta_dm_int.h"
#include "gki/gki.h"

void bta_dm_signal_strength(tBTA_DM_MSG *) {}
void bta_dm_acl_change(tBTA_DM_MSG *) {}
void bta_dm_add_device(tBTA_DM_MSG *) {}
void bta_dm_close_acl(tBTA_DM_MSG *) {}
void bta_dm_bond(tBTA_DM_MSG *) {}
void bta_dm_bond_cancel(tBTA_DM_MSG *) {}
void bta_dm_pin_reply(tBTA_DM_MSG *) {}
void bta_dm_link_policy(tBTA_DM_MSG *) {}
void bta_dm_auth_reply(tBTA_DM_MSG *) {}
void bta_dm_pm_btm_status(tBTA_DM_MSG *) {}
void bta_dm_pm_timer(tBTA_DM_MSG *) {}
void bta_dm_confirm(tBTA_DM_MSG *) {}
void bta_dm_set_encryption(tBTA_DM_MSG *) {}
void bta_dm_passkey_cancel(tBTA_DM_MSG *) {}
void bta_dm_ble_enable(tBTA_DM_MSG *) {}
void bta_dm_add_blekey(tBTA_DM_MSG *) {}
void bta_dm_add_ble_device(tBTA_DM_MSG *) {}
void bta_dm_ble_passkey_reply(tBTA_DM_MSG *) {}
void bta_dm_ble_confirm_reply(tBTA_DM_MSG *) {}
void bta_dm_security_grant(tBTA_DM_MSG *) {}
void bta_dm_ble_set_bg_conn_type(tBTA_DM_MSG *) {}
void bta_dm_ble_set_conn_params(tBTA_DM_MSG *) {}
void bta_dm_ble_set_scan_params(tBTA_DM_MSG *) {}
void bta_dm_ble_update_conn_params(tBTA_DM_MSG *) {}
void bta_dm_ble_reg_cback(tBTA_DM_MSG *) {}
void bta_dm_ble_config_local_privacy(tBTA_DM_MSG *) {}
void bta_dm_ble_set_adv_params(tBTA_DM_MSG *) {}
void bta_dm_ble_set_adv_config(tBTA_DM_MSG *) {}
void bta_dm_ble_set_data_len(tBTA_DM_MSG *) {}
void bta_dm_ble_rssi_monitor_link(tBTA_DM_MSG *) {}
void bta_dm_ble_rssi_monitor_adv(tBTA_DM_MSG *) {}
void bta_dm_cfg_filter_cond(tBTA_DM_MSG *) {}
void bta_dm_enable_adv_filter(tBTA_DM_MSG *) {}
void bta_dm_cfg_apcf_cond(tBTA_DM_MSG *) {}
void bta_dm_enable_apcf(tBTA_DM_MSG *) {}
void bta_dm_ble_qlmr_feat_enable(tBTA_DM_MSG *) {}
void bta_dm_ble_multi_adv_enb(tBTA_DM_MSG *) {}
void bta_dm_ble_multi_adv_param_upd(tBTA_DM_MSG *) {}
void bta_dm_ble_multi_adv_data(tBTA_DM_MSG *) {}
void bta_dm_ble_reg_phy_cback(tBTA_DM_MSG *) {}
void bta_dm_ble_set_default_phy(tBTA_DM_MSG *) {}
void bta_dm_ble_set_phy(tBTA_DM_MSG *) {}
void bta_dm_ble_read_phy(tBTA_DM_MSG *) {}
void bta_dm_update_eir_uuid(tBTA_DM_MSG *) {}
void bta_dm_set_eir_config(tBTA_DM_MSG *) {}
void bta_dm_set_tbfc_scan_mode(tBTA_DM_MSG *) {}
void bta_dm_coex_op(tBTA_DM_MSG *) {}
void bta_dm_reg_coex_cback(tBTA_DM_MSG *) {}
void bta_dm_passkey_req_reply(tBTA_DM_MSG *) {}
void btm_dm_ble_multi_adv_disable(tBTA_DM_MSG *) {}

void bta_dm_ble_cback(UINT8, void *) {}
void bta_dm_ble_phy_cback(UINT8, tBTM_BLE_PHY_DATA *) {}
void bta_dm_eir_update_uuid(UINT16, BOOLEAN) {}
void bta_dm_set_eir(char *) {}
void bta_dm_app_ready_timer_cback(void *) {}
void bta_dm_bl_change_cback(tBTM_BL_EVENT_DATA *) {}
void bta_dm_rm_cback(tBTA_SYS_CONN_STATUS, UINT8, UINT8, BD_ADDR) {}
void bta_dm_policy_cback(tBTA_SYS_CONN_STATUS, UINT8, UINT8, BD_ADDR) {}
void bta_dm_init_pm(void) {}
void bta_dm_disable_pm(void) {}
BOOLEAN bta_dm_check_av(UINT16) {
  return FALSE;
}

tBTA_DM_PEER_DEVICE *bta_dm_find_peer_device(BD_ADDR peer_addr) {
  for (int i = 0; i < bta_dm_cb.device_list.count && i < BTA_DM_NUM_PEER_DEVICE; i++) {
    if (bdcmp(bta_dm_cb.device_list.peer_device[i].peer_bdaddr, peer_addr) == 0)
      return &bta_dm_cb.device_list.peer_device[i];
  }
  return NULL;
}

