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

void btm_process_inq_results(UINT8 *p, UINT8 inq_res_mode) {}

void btm_sec_connected(UINT8 *bda, UINT16 handle, UINT8 status, UINT8 enc_mode) {}

void btm_sco_connected(UINT8 hci_status, UINT8 *bda, UINT16 hci_handle,
                       tBTM_ESCO_DATA *p_esco_data) {}

void btm_sec_conn_req(UINT8 *bda, UINT8 *dc) {}

void btm_sco_conn_req(UINT8 *bda, UINT8 *dev_class, UINT8 link_type) {}

BOOLEAN btm_sco_removed(UINT16 hci_handle, UINT8 reason) {
  return FALSE;
}

void btm_sec_disconnected(UINT16 handle, UINT8 reason) {}

void btm_sec_auth_complete(UINT16 handle, UINT8 status) {}

void btm_process_remote_name(UINT8 *bda, UINT8 *name, UINT16 evt_len, UINT8 hci_status) {}

void btm_sec_rmt_name_request_complete(UINT8 *p_bd_addr, UINT8 *p_bd_name, UINT8 status) {}

void btm_sec_encrypt_change(UINT16 handle, UINT8 status, UINT8 encr_enable) {}

void btm_sec_mkey_comp_event(UINT16 handle, UINT8 status, UINT8 key_flg) {}

void btm_qos_setup_complete(UINT8 status, UINT16 handle, FLOW_SPEC *p_flow) {}

void btm_sco_chk_pend_unpark(UINT8 hci_status, UINT16 hci_handle) {}

void btm_pm_proc_mode_change(UINT8 hci_status, UINT16 hci_handle, UINT8 mode, UINT16 interval) {}

void btm_return_link_keys_evt(tBTM_RETURN_LINK_KEYS_EVT *result) {}

void btm_sec_pin_code_request(UINT8 *p_bda) {}

void btm_sec_link_key_request(UINT8 *p_bda) {}

void btm_sec_link_key_notification(UINT8 *p_bda, UINT8 *p_link_key, UINT8 key_type) {}

void btm_sec_update_clock_offset(UINT16 handle, UINT16 clock_offset) {}

void btm_esco_proc_conn_chg(UINT8 status, UINT16 handle, UINT8 tx_interval, UINT8 retrans_window,
                            UINT16 rx_pkt_len, UINT16 tx_pkt_len) {}

void btm_pm_proc_ssr_evt(UINT8 *p, UINT16 evt_len) {}

void btm_io_capabilities_req(UINT8 *p) {}

void btm_io_capabilities_rsp(UINT8 *p) {}

void btm_proc_sp_req_evt(UINT8 event, UINT8 *p) {}

void btm_simple_pair_complete(UINT8 *p) {}

void btm_proc_lsto_evt(UINT16 handle, UINT16 timeout) {}

void btm_keypress_notif_evt(UINT8 *p) {}

void btm_sec_rmt_host_support_feat_evt(UINT8 *p) {}

void btm_clb_sync_train_complete(UINT8 *p, UINT16 evt_len) {}

void btm_clb_slave_page_resp_timeout_evt(UINT8 *p, UINT16 evt_len) {}

void btm_read_link_policy_complete(UINT8 *p) {}

void btm_read_tx_power_complete(UINT8 *p, BOOLEAN is_ble) {}

void btm_read_link_quality_complete(UINT8 *p) {}

void btm_read_rssi_complete(UINT8 *p) {}

void btm_create_conn_cancel_complete(UINT8 *p) {}

void btm_event_filter_complete(UINT8 *p) {}

void btm_read_inq_tx_power_complete(UINT8 *p) {}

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

void btm_pm_proc_cmd_status(UINT8 status) {}

BOOLEAN btm_is_sco_active(UINT16 handle) {
  return FALSE;
}

void btm_uipc_send_buf(BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
}

void btm_route_sco_data(BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
}

void btm_ipc_msg_handler(BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
}

void btm_uipc_send(UINT16 msg_evt, UINT8 *p_buf, UINT16 msglen) {}

void btm_inq_rmt_name_failed(void) {}

void btm_sync_timeout(TIMER_LIST_ENT *p_tle) {}

/* Stand in for SCO role handling and power-mode requests until those modules land. */
void btm_sco_chk_role_switch(UINT8 hci_status, BD_ADDR bda, UINT8 new_role) {}

tBTM_STATUS BTM_SetPowerMode(UINT8 pm_id, BD_ADDR remote_bda, void *p_mode) {
  return BTM_MODE_UNSUPPORTED;
}
