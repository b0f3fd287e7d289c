/* Stands in for the device manager until the real module lands. */
#include "server/sys/zivo_boot.h"

/* Stands in for the btm layer's entry points until that module lands. */
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"
#include "gki/gki.h"
#include "include/hcidefs.h"

#include <string.h>

void btm_clb_sync_train_complete(UINT8 *p, UINT16 evt_len) {}

void btm_clb_slave_page_resp_timeout_evt(UINT8 *p, UINT16 evt_len) {}

void btm_ble_conn_complete(UINT8 *p, UINT16 evt_len, BOOLEAN enhanced) {}

void btm_ble_ltk_request(UINT16 handle, UINT8 *rand, UINT16 ediv) {}

void btm_ble_phy_update_evt(UINT8 *p, UINT16 evt_len) {}

void btm_set_afh_host_chnl_class_cmplt(UINT8 *p, UINT8 ctr_id) {}

void btm_set_ble_host_chnl_class_cmplt(UINT8 *p, UINT8 ctr_id) {}

void btm_set_mws_chan_params_cmplt(UINT8 *p, UINT8 ctr_id) {}

void btm_set_extrn_frame_cfg_cmplt(UINT8 *p, UINT8 ctr_id) {}

void btm_set_mws_signaling_cmplt(UINT8 *p, UINT8 ctr_id) {}

void btm_set_mws_trans_layer_cmplt(UINT8 *p, UINT8 ctr_id) {}

void btm_set_mws_scan_freq_table_cmplt(UINT8 *p, UINT8 ctr_id) {}

void btm_set_mws_pattern_cfg_cmplt(UINT8 *p, UINT8 ctr_id) {}

void btm_get_mws_trans_layer_cmplt(UINT8 *p, UINT8 ctr_id) {}

void btm_coexist_status_fail(UINT16 opcode, UINT8 status, UINT8 ctr_id) {}

void btm_clb_set_clb_complete(UINT8 *p, UINT16 evt_len) {}

void btm_clb_set_reserved_lt_addr_complete(UINT8 *p, UINT16 evt_len) {}

void btm_clb_delete_reserved_lt_addr_complete(UINT8 *p, UINT16 evt_len) {}

void btm_clb_write_clb_data_complete(UINT8 *p, UINT16 evt_len) {}

void btm_clb_read_sync_train_param_complete(UINT8 *p, UINT16 evt_len) {}

void btm_clb_write_sync_train_param_complete(UINT8 *p, UINT16 evt_len) {}

void btm_clb_start_sync_train_status(UINT8 status) {}

void btm_ble_clear_white_list_complete(UINT8 *p, UINT16 evt_len) {}

void btm_ble_add_2_white_list_complete(UINT8 status) {}

void btm_ble_remove_from_white_list_complete(UINT8 *p, UINT16 evt_len) {}

void btm_ble_add_resolving_list_entry_complete(UINT8 *p, UINT16 evt_len) {}

void btm_ble_remove_resolving_list_entry_complete(UINT8 *p, UINT16 evt_len) {}

void btm_ble_clear_resolving_list_complete(UINT8 *p, UINT16 evt_len) {}

void btm_ble_read_resolving_list_entry_complete(UINT8 *p, UINT16 evt_len) {}

void btm_ble_create_ll_conn_complete(UINT8 status) {}

/* Packs an LE Rand or LE Encrypt completion for the function the command carried. */
void btm_ble_rand_enc_complete(UINT8 *p, UINT16 op_code, tBTM_CMPL_CB *p_enc_cplt_cback) {
  if (p == NULL || p_enc_cplt_cback == NULL)
    return;
  tBTM_RAND_ENC params;
  memset(&params, 0, sizeof(params));
  params.status = p[0];
  if (params.status == HCI_SUCCESS) {
    params.opcode = op_code;
    params.param_len = op_code == HCI_BLE_RAND ? BT_OCTET8_LEN : BT_OCTET16_LEN;
    memcpy(params.param_buf, p + 1, params.param_len);
  }
  p_enc_cplt_cback(&params);
}

void btm_ble_read_phy_complete(UINT8 *p, UINT16 evt_len) {}

void btm_ble_set_default_phy_complete(UINT8 *p, UINT16 evt_len) {}

/* LE links are not built yet: every peer is reached over BR/EDR. */
BOOLEAN BTM_UseLeLink(BD_ADDR bd_addr) {
  return FALSE;
}

/* White list and background connection: nothing is pending. */
BOOLEAN btm_execute_wl_dev_operation(void) {
  return TRUE;
}

BOOLEAN btm_send_pending_direct_conn(void) {
  return FALSE;
}

BOOLEAN btm_ble_resume_bg_conn(void) {
  return FALSE;
}

/* Resolving-list use by advertising and scanning: the switches do nothing yet. */
void btm_ble_enable_resolving_list_for_platform(UINT8 rl_mask) {}

BOOLEAN btm_ble_disable_resolving_list(UINT8 rl_mask, BOOLEAN to_resume) {
  return TRUE;
}

tBTM_STATUS btm_ble_read_resolving_list_entry(tBTM_SEC_DEV_REC *p_dev_rec) {
  return BTM_WRONG_MODE;
}
