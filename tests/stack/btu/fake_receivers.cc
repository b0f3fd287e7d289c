/* Recording fakes of every layer the stack task and the HCI dispatcher reach (written from
 * the declarations in btm_int.h, btm_api.h, l2c_int.h and btu_int.h). Each call is recorded
 * as "name(arg,arg,...)": integers in decimal, device addresses as 6 hex bytes (or "null"),
 * other pointers as "p". */
#include "fake_receivers.h"

#include <cstdio>

#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu_int.h"
#include "stack/l2cap/l2c_int.h"

namespace zivo::fake {
std::vector<std::string> g_calls;
std::map<std::string, int> g_ret;
std::map<std::string, const void *> g_ptr;
std::map<std::string, int> g_byte0;
}  // namespace zivo::fake
using zivo::fake::g_byte0;
using zivo::fake::g_calls;
using zivo::fake::g_ptr;
using zivo::fake::g_ret;

static std::string Addr(const UINT8 *a) {
  if (a == nullptr)
    return "null";
  char b[20];
  snprintf(b, sizeof(b), "%02X%02X%02X%02X%02X%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  return b;
}

void btm_process_inq_complete(UINT8 status, UINT8 mode) {
  std::string s = "btm_process_inq_complete(";
  s += std::to_string((unsigned)status);
  s += ",";
  s += std::to_string((unsigned)mode);
  s += ")";
  g_calls.push_back(s);
}

void btm_process_inq_results(UINT8 *p, UINT8 inq_res_mode) {
  std::string s = "btm_process_inq_results(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)inq_res_mode);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_process_inq_results.p"] = (const void *)p;
  g_byte0["btm_process_inq_results.p"] = p ? p[0] : -1;
}

void btm_sec_connected(UINT8 *bda, UINT16 handle, UINT8 status, UINT8 enc_mode) {
  std::string s = "btm_sec_connected(";
  s += Addr(bda);
  s += ",";
  s += std::to_string((unsigned)handle);
  s += ",";
  s += std::to_string((unsigned)status);
  s += ",";
  s += std::to_string((unsigned)enc_mode);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_sec_connected.bda"] = (const void *)bda;
  g_byte0["btm_sec_connected.bda"] = bda ? bda[0] : -1;
}

void btm_sco_connected(UINT8 hci_status, UINT8 *bda, UINT16 hci_handle,
                       tBTM_ESCO_DATA *p_esco_data) {
  std::string s = "btm_sco_connected(";
  s += std::to_string((unsigned)hci_status);
  s += ",";
  s += Addr(bda);
  s += ",";
  s += std::to_string((unsigned)hci_handle);
  s += ",";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_sco_connected.bda"] = (const void *)bda;
  g_byte0["btm_sco_connected.bda"] = bda ? bda[0] : -1;
  g_ptr["btm_sco_connected.p_esco_data"] = (const void *)p_esco_data;
}

void btm_sec_conn_req(UINT8 *bda, UINT8 *dc) {
  std::string s = "btm_sec_conn_req(";
  s += Addr(bda);
  s += ",";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_sec_conn_req.bda"] = (const void *)bda;
  g_byte0["btm_sec_conn_req.bda"] = bda ? bda[0] : -1;
  g_ptr["btm_sec_conn_req.dc"] = (const void *)dc;
  g_byte0["btm_sec_conn_req.dc"] = dc ? dc[0] : -1;
}

void btm_sco_conn_req(UINT8 *bda, UINT8 *dev_class, UINT8 link_type) {
  std::string s = "btm_sco_conn_req(";
  s += Addr(bda);
  s += ",";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)link_type);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_sco_conn_req.bda"] = (const void *)bda;
  g_byte0["btm_sco_conn_req.bda"] = bda ? bda[0] : -1;
  g_ptr["btm_sco_conn_req.dev_class"] = (const void *)dev_class;
  g_byte0["btm_sco_conn_req.dev_class"] = dev_class ? dev_class[0] : -1;
}

BOOLEAN btm_sco_removed(UINT16 hci_handle, UINT8 reason) {
  std::string s = "btm_sco_removed(";
  s += std::to_string((unsigned)hci_handle);
  s += ",";
  s += std::to_string((unsigned)reason);
  s += ")";
  g_calls.push_back(s);
  return (BOOLEAN)g_ret["btm_sco_removed"];
}

void btm_sec_disconnected(UINT16 handle, UINT8 reason) {
  std::string s = "btm_sec_disconnected(";
  s += std::to_string((unsigned)handle);
  s += ",";
  s += std::to_string((unsigned)reason);
  s += ")";
  g_calls.push_back(s);
}

void btm_sec_auth_complete(UINT16 handle, UINT8 status) {
  std::string s = "btm_sec_auth_complete(";
  s += std::to_string((unsigned)handle);
  s += ",";
  s += std::to_string((unsigned)status);
  s += ")";
  g_calls.push_back(s);
}

void btm_process_remote_name(UINT8 *bda, UINT8 *name, UINT16 evt_len, UINT8 hci_status) {
  std::string s = "btm_process_remote_name(";
  s += Addr(bda);
  s += ",";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)evt_len);
  s += ",";
  s += std::to_string((unsigned)hci_status);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_process_remote_name.bda"] = (const void *)bda;
  g_byte0["btm_process_remote_name.bda"] = bda ? bda[0] : -1;
  g_ptr["btm_process_remote_name.name"] = (const void *)name;
  g_byte0["btm_process_remote_name.name"] = name ? name[0] : -1;
}

void btm_sec_rmt_name_request_complete(UINT8 *p_bd_addr, UINT8 *p_bd_name, UINT8 status) {
  std::string s = "btm_sec_rmt_name_request_complete(";
  s += Addr(p_bd_addr);
  s += ",";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)status);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_sec_rmt_name_request_complete.p_bd_addr"] = (const void *)p_bd_addr;
  g_byte0["btm_sec_rmt_name_request_complete.p_bd_addr"] = p_bd_addr ? p_bd_addr[0] : -1;
  g_ptr["btm_sec_rmt_name_request_complete.p_bd_name"] = (const void *)p_bd_name;
  g_byte0["btm_sec_rmt_name_request_complete.p_bd_name"] = p_bd_name ? p_bd_name[0] : -1;
}

void btm_acl_encrypt_change(UINT16 handle, UINT8 status, UINT8 encr_enable) {
  std::string s = "btm_acl_encrypt_change(";
  s += std::to_string((unsigned)handle);
  s += ",";
  s += std::to_string((unsigned)status);
  s += ",";
  s += std::to_string((unsigned)encr_enable);
  s += ")";
  g_calls.push_back(s);
}

void btm_sec_encrypt_change(UINT16 handle, UINT8 status, UINT8 encr_enable) {
  std::string s = "btm_sec_encrypt_change(";
  s += std::to_string((unsigned)handle);
  s += ",";
  s += std::to_string((unsigned)status);
  s += ",";
  s += std::to_string((unsigned)encr_enable);
  s += ")";
  g_calls.push_back(s);
}

void btm_acl_link_key_change(UINT16 handle, UINT8 status) {
  std::string s = "btm_acl_link_key_change(";
  s += std::to_string((unsigned)handle);
  s += ",";
  s += std::to_string((unsigned)status);
  s += ")";
  g_calls.push_back(s);
}

void btm_sec_mkey_comp_event(UINT16 handle, UINT8 status, UINT8 key_flg) {
  std::string s = "btm_sec_mkey_comp_event(";
  s += std::to_string((unsigned)handle);
  s += ",";
  s += std::to_string((unsigned)status);
  s += ",";
  s += std::to_string((unsigned)key_flg);
  s += ")";
  g_calls.push_back(s);
}

void btm_read_remote_features_complete(UINT8 *p) {
  std::string s = "btm_read_remote_features_complete(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_read_remote_features_complete.p"] = (const void *)p;
  g_byte0["btm_read_remote_features_complete.p"] = p ? p[0] : -1;
}

void btm_read_remote_version_complete(UINT8 *p) {
  std::string s = "btm_read_remote_version_complete(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_read_remote_version_complete.p"] = (const void *)p;
  g_byte0["btm_read_remote_version_complete.p"] = p ? p[0] : -1;
}

void btm_qos_setup_complete(UINT8 status, UINT16 handle, FLOW_SPEC *p_flow) {
  std::string s = "btm_qos_setup_complete(";
  s += std::to_string((unsigned)status);
  s += ",";
  s += std::to_string((unsigned)handle);
  s += ",";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_qos_setup_complete.p_flow"] = (const void *)p_flow;
}

void btm_report_device_status(UINT8 status) {
  std::string s = "btm_report_device_status(";
  s += std::to_string((unsigned)status);
  s += ")";
  g_calls.push_back(s);
}

void btm_acl_role_changed(UINT8 hci_status, UINT8 *bd_addr, UINT8 new_role) {
  std::string s = "btm_acl_role_changed(";
  s += std::to_string((unsigned)hci_status);
  s += ",";
  s += Addr(bd_addr);
  s += ",";
  s += std::to_string((unsigned)new_role);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_acl_role_changed.bd_addr"] = (const void *)bd_addr;
  g_byte0["btm_acl_role_changed.bd_addr"] = bd_addr ? bd_addr[0] : -1;
}

void btm_sco_chk_pend_unpark(UINT8 hci_status, UINT16 hci_handle) {
  std::string s = "btm_sco_chk_pend_unpark(";
  s += std::to_string((unsigned)hci_status);
  s += ",";
  s += std::to_string((unsigned)hci_handle);
  s += ")";
  g_calls.push_back(s);
}

void btm_pm_proc_mode_change(UINT8 hci_status, UINT16 hci_handle, UINT8 mode, UINT16 interval) {
  std::string s = "btm_pm_proc_mode_change(";
  s += std::to_string((unsigned)hci_status);
  s += ",";
  s += std::to_string((unsigned)hci_handle);
  s += ",";
  s += std::to_string((unsigned)mode);
  s += ",";
  s += std::to_string((unsigned)interval);
  s += ")";
  g_calls.push_back(s);
}

void btm_return_link_keys_evt(tBTM_RETURN_LINK_KEYS_EVT *result) {
  std::string s = "btm_return_link_keys_evt(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_return_link_keys_evt.result"] = (const void *)result;
}

void btm_sec_pin_code_request(UINT8 *p_bda) {
  std::string s = "btm_sec_pin_code_request(";
  s += Addr(p_bda);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_sec_pin_code_request.p_bda"] = (const void *)p_bda;
  g_byte0["btm_sec_pin_code_request.p_bda"] = p_bda ? p_bda[0] : -1;
}

void btm_sec_link_key_request(UINT8 *p_bda) {
  std::string s = "btm_sec_link_key_request(";
  s += Addr(p_bda);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_sec_link_key_request.p_bda"] = (const void *)p_bda;
  g_byte0["btm_sec_link_key_request.p_bda"] = p_bda ? p_bda[0] : -1;
}

void btm_sec_link_key_notification(UINT8 *p_bda, UINT8 *p_link_key, UINT8 key_type) {
  std::string s = "btm_sec_link_key_notification(";
  s += Addr(p_bda);
  s += ",";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)key_type);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_sec_link_key_notification.p_bda"] = (const void *)p_bda;
  g_byte0["btm_sec_link_key_notification.p_bda"] = p_bda ? p_bda[0] : -1;
  g_ptr["btm_sec_link_key_notification.p_link_key"] = (const void *)p_link_key;
  g_byte0["btm_sec_link_key_notification.p_link_key"] = p_link_key ? p_link_key[0] : -1;
}

void btm_process_clk_off_comp_evt(UINT16 hci_handle, UINT16 clock_offset) {
  std::string s = "btm_process_clk_off_comp_evt(";
  s += std::to_string((unsigned)hci_handle);
  s += ",";
  s += std::to_string((unsigned)clock_offset);
  s += ")";
  g_calls.push_back(s);
}

void btm_sec_update_clock_offset(UINT16 handle, UINT16 clock_offset) {
  std::string s = "btm_sec_update_clock_offset(";
  s += std::to_string((unsigned)handle);
  s += ",";
  s += std::to_string((unsigned)clock_offset);
  s += ")";
  g_calls.push_back(s);
}

void btm_read_remote_ext_features_complete(UINT8 *p) {
  std::string s = "btm_read_remote_ext_features_complete(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_read_remote_ext_features_complete.p"] = (const void *)p;
  g_byte0["btm_read_remote_ext_features_complete.p"] = p ? p[0] : -1;
}

void btm_read_remote_ext_features_failed(UINT8 status, UINT16 handle) {
  std::string s = "btm_read_remote_ext_features_failed(";
  s += std::to_string((unsigned)status);
  s += ",";
  s += std::to_string((unsigned)handle);
  s += ")";
  g_calls.push_back(s);
}

void btm_esco_proc_conn_chg(UINT8 status, UINT16 handle, UINT8 tx_interval, UINT8 retrans_window,
                            UINT16 rx_pkt_len, UINT16 tx_pkt_len) {
  std::string s = "btm_esco_proc_conn_chg(";
  s += std::to_string((unsigned)status);
  s += ",";
  s += std::to_string((unsigned)handle);
  s += ",";
  s += std::to_string((unsigned)tx_interval);
  s += ",";
  s += std::to_string((unsigned)retrans_window);
  s += ",";
  s += std::to_string((unsigned)rx_pkt_len);
  s += ",";
  s += std::to_string((unsigned)tx_pkt_len);
  s += ")";
  g_calls.push_back(s);
}

void btm_pm_proc_ssr_evt(UINT8 *p, UINT16 evt_len) {
  std::string s = "btm_pm_proc_ssr_evt(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)evt_len);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_pm_proc_ssr_evt.p"] = (const void *)p;
  g_byte0["btm_pm_proc_ssr_evt.p"] = p ? p[0] : -1;
}

void btm_io_capabilities_req(UINT8 *p) {
  std::string s = "btm_io_capabilities_req(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_io_capabilities_req.p"] = (const void *)p;
  g_byte0["btm_io_capabilities_req.p"] = p ? p[0] : -1;
}

void btm_io_capabilities_rsp(UINT8 *p) {
  std::string s = "btm_io_capabilities_rsp(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_io_capabilities_rsp.p"] = (const void *)p;
  g_byte0["btm_io_capabilities_rsp.p"] = p ? p[0] : -1;
}

void btm_proc_sp_req_evt(UINT8 event, UINT8 *p) {
  std::string s = "btm_proc_sp_req_evt(";
  s += std::to_string((unsigned)event);
  s += ",";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_proc_sp_req_evt.p"] = (const void *)p;
  g_byte0["btm_proc_sp_req_evt.p"] = p ? p[0] : -1;
}

void btm_simple_pair_complete(UINT8 *p) {
  std::string s = "btm_simple_pair_complete(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_simple_pair_complete.p"] = (const void *)p;
  g_byte0["btm_simple_pair_complete.p"] = p ? p[0] : -1;
}

void btm_proc_lsto_evt(UINT16 handle, UINT16 timeout) {
  std::string s = "btm_proc_lsto_evt(";
  s += std::to_string((unsigned)handle);
  s += ",";
  s += std::to_string((unsigned)timeout);
  s += ")";
  g_calls.push_back(s);
}

void btm_keypress_notif_evt(UINT8 *p) {
  std::string s = "btm_keypress_notif_evt(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_keypress_notif_evt.p"] = (const void *)p;
  g_byte0["btm_keypress_notif_evt.p"] = p ? p[0] : -1;
}

void btm_sec_rmt_host_support_feat_evt(UINT8 *p) {
  std::string s = "btm_sec_rmt_host_support_feat_evt(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_sec_rmt_host_support_feat_evt.p"] = (const void *)p;
  g_byte0["btm_sec_rmt_host_support_feat_evt.p"] = p ? p[0] : -1;
}

void btm_clb_sync_train_complete(UINT8 *p, UINT16 evt_len) {
  std::string s = "btm_clb_sync_train_complete(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)evt_len);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_clb_sync_train_complete.p"] = (const void *)p;
  g_byte0["btm_clb_sync_train_complete.p"] = p ? p[0] : -1;
}

void btm_clb_slave_page_resp_timeout_evt(UINT8 *p, UINT16 evt_len) {
  std::string s = "btm_clb_slave_page_resp_timeout_evt(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)evt_len);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_clb_slave_page_resp_timeout_evt.p"] = (const void *)p;
  g_byte0["btm_clb_slave_page_resp_timeout_evt.p"] = p ? p[0] : -1;
}

void btm_vendor_specific_evt(UINT8 *p, UINT8 evt_len) {
  std::string s = "btm_vendor_specific_evt(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)evt_len);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_vendor_specific_evt.p"] = (const void *)p;
  g_byte0["btm_vendor_specific_evt.p"] = p ? p[0] : -1;
}

void btm_ble_conn_complete(UINT8 *p, UINT16 evt_len, BOOLEAN enhanced) {
  std::string s = "btm_ble_conn_complete(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)evt_len);
  s += ",";
  s += std::to_string((unsigned)enhanced);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_ble_conn_complete.p"] = (const void *)p;
  g_byte0["btm_ble_conn_complete.p"] = p ? p[0] : -1;
}

void btm_ble_process_adv_pkt(UINT8 *p, UINT16 len) {
  std::string s = "btm_ble_process_adv_pkt(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)len);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_ble_process_adv_pkt.p"] = (const void *)p;
  g_byte0["btm_ble_process_adv_pkt.p"] = p ? p[0] : -1;
}

void btm_ble_read_remote_features_complete(UINT8 *p) {
  std::string s = "btm_ble_read_remote_features_complete(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_ble_read_remote_features_complete.p"] = (const void *)p;
  g_byte0["btm_ble_read_remote_features_complete.p"] = p ? p[0] : -1;
}

void btm_ble_ltk_request(UINT16 handle, UINT8 *rand, UINT16 ediv) {
  std::string s = "btm_ble_ltk_request(";
  s += std::to_string((unsigned)handle);
  s += ",";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)ediv);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_ble_ltk_request.rand"] = (const void *)rand;
  g_byte0["btm_ble_ltk_request.rand"] = rand ? rand[0] : -1;
}

void btm_ble_phy_update_evt(UINT8 *p, UINT16 evt_len) {
  std::string s = "btm_ble_phy_update_evt(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)evt_len);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_ble_phy_update_evt.p"] = (const void *)p;
  g_byte0["btm_ble_phy_update_evt.p"] = p ? p[0] : -1;
}

void btm_reset_complete(void) {
  std::string s = "btm_reset_complete(";
  s += ")";
  g_calls.push_back(s);
}

void btm_read_local_name_complete(UINT8 *p, UINT16 evt_len) {
  std::string s = "btm_read_local_name_complete(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)evt_len);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_read_local_name_complete.p"] = (const void *)p;
  g_byte0["btm_read_local_name_complete.p"] = p ? p[0] : -1;
}

void btm_write_simple_paring_mode_complete(UINT8 *p) {
  std::string s = "btm_write_simple_paring_mode_complete(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_write_simple_paring_mode_complete.p"] = (const void *)p;
  g_byte0["btm_write_simple_paring_mode_complete.p"] = p ? p[0] : -1;
}

void btm_write_le_host_supported_complete(UINT8 *p) {
  std::string s = "btm_write_le_host_supported_complete(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_write_le_host_supported_complete.p"] = (const void *)p;
  g_byte0["btm_write_le_host_supported_complete.p"] = p ? p[0] : -1;
}

void btm_read_local_version_complete(UINT8 *p, UINT16 evt_len) {
  std::string s = "btm_read_local_version_complete(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)evt_len);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_read_local_version_complete.p"] = (const void *)p;
  g_byte0["btm_read_local_version_complete.p"] = p ? p[0] : -1;
}

void btm_read_local_supported_cmds_complete(UINT8 *p) {
  std::string s = "btm_read_local_supported_cmds_complete(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_read_local_supported_cmds_complete.p"] = (const void *)p;
  g_byte0["btm_read_local_supported_cmds_complete.p"] = p ? p[0] : -1;
}

void btm_read_local_features_complete(UINT8 *p, UINT16 evt_len) {
  std::string s = "btm_read_local_features_complete(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)evt_len);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_read_local_features_complete.p"] = (const void *)p;
  g_byte0["btm_read_local_features_complete.p"] = p ? p[0] : -1;
}

void btm_read_local_ext_features_complete(UINT8 *p, UINT16 evt_len) {
  std::string s = "btm_read_local_ext_features_complete(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)evt_len);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_read_local_ext_features_complete.p"] = (const void *)p;
  g_byte0["btm_read_local_ext_features_complete.p"] = p ? p[0] : -1;
}

void btm_read_hci_buf_size_complete(UINT8 *p, UINT16 evt_len) {
  std::string s = "btm_read_hci_buf_size_complete(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)evt_len);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_read_hci_buf_size_complete.p"] = (const void *)p;
  g_byte0["btm_read_hci_buf_size_complete.p"] = p ? p[0] : -1;
}

void btm_read_local_addr_complete(UINT8 *p, UINT16 evt_len) {
  std::string s = "btm_read_local_addr_complete(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)evt_len);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_read_local_addr_complete.p"] = (const void *)p;
  g_byte0["btm_read_local_addr_complete.p"] = p ? p[0] : -1;
}

void btm_read_ble_buf_size_complete(UINT8 *p, UINT16 evt_len) {
  std::string s = "btm_read_ble_buf_size_complete(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)evt_len);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_read_ble_buf_size_complete.p"] = (const void *)p;
  g_byte0["btm_read_ble_buf_size_complete.p"] = p ? p[0] : -1;
}

void btm_read_ble_local_supported_features_complete(UINT8 *p, UINT16 evt_len) {
  std::string s = "btm_read_ble_local_supported_features_complete(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)evt_len);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_read_ble_local_supported_features_complete.p"] = (const void *)p;
  g_byte0["btm_read_ble_local_supported_features_complete.p"] = p ? p[0] : -1;
}

void btm_read_white_list_size_complete(UINT8 *p, UINT16 evt_len) {
  std::string s = "btm_read_white_list_size_complete(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)evt_len);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_read_white_list_size_complete.p"] = (const void *)p;
  g_byte0["btm_read_white_list_size_complete.p"] = p ? p[0] : -1;
}

void btm_read_ble_local_supported_states_complete(UINT8 *p, UINT16 evt_len) {
  std::string s = "btm_read_ble_local_supported_states_complete(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)evt_len);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_read_ble_local_supported_states_complete.p"] = (const void *)p;
  g_byte0["btm_read_ble_local_supported_states_complete.p"] = p ? p[0] : -1;
}

void btm_read_ble_default_data_length_complete(UINT8 *p, UINT16 evt_len) {
  std::string s = "btm_read_ble_default_data_length_complete(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)evt_len);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_read_ble_default_data_length_complete.p"] = (const void *)p;
  g_byte0["btm_read_ble_default_data_length_complete.p"] = p ? p[0] : -1;
}

void btm_read_ble_resolving_list_size_complete(UINT8 *p, UINT16 evt_len) {
  std::string s = "btm_read_ble_resolving_list_size_complete(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)evt_len);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_read_ble_resolving_list_size_complete.p"] = (const void *)p;
  g_byte0["btm_read_ble_resolving_list_size_complete.p"] = p ? p[0] : -1;
}

void btm_read_stored_link_key_complete(UINT8 *p) {
  std::string s = "btm_read_stored_link_key_complete(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_read_stored_link_key_complete.p"] = (const void *)p;
  g_byte0["btm_read_stored_link_key_complete.p"] = p ? p[0] : -1;
}

void btm_write_stored_link_key_complete(UINT8 *p) {
  std::string s = "btm_write_stored_link_key_complete(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_write_stored_link_key_complete.p"] = (const void *)p;
  g_byte0["btm_write_stored_link_key_complete.p"] = p ? p[0] : -1;
}

void btm_delete_stored_link_key_complete(UINT8 *p) {
  std::string s = "btm_delete_stored_link_key_complete(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_delete_stored_link_key_complete.p"] = (const void *)p;
  g_byte0["btm_delete_stored_link_key_complete.p"] = p ? p[0] : -1;
}

void btm_read_link_policy_complete(UINT8 *p) {
  std::string s = "btm_read_link_policy_complete(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_read_link_policy_complete.p"] = (const void *)p;
  g_byte0["btm_read_link_policy_complete.p"] = p ? p[0] : -1;
}

void btm_read_tx_power_complete(UINT8 *p, BOOLEAN is_ble) {
  std::string s = "btm_read_tx_power_complete(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)is_ble);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_read_tx_power_complete.p"] = (const void *)p;
  g_byte0["btm_read_tx_power_complete.p"] = p ? p[0] : -1;
}

void btm_read_link_quality_complete(UINT8 *p) {
  std::string s = "btm_read_link_quality_complete(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_read_link_quality_complete.p"] = (const void *)p;
  g_byte0["btm_read_link_quality_complete.p"] = p ? p[0] : -1;
}

void btm_read_rssi_complete(UINT8 *p) {
  std::string s = "btm_read_rssi_complete(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_read_rssi_complete.p"] = (const void *)p;
  g_byte0["btm_read_rssi_complete.p"] = p ? p[0] : -1;
}

void btm_create_conn_cancel_complete(UINT8 *p) {
  std::string s = "btm_create_conn_cancel_complete(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_create_conn_cancel_complete.p"] = (const void *)p;
  g_byte0["btm_create_conn_cancel_complete.p"] = p ? p[0] : -1;
}

void btm_event_filter_complete(UINT8 *p) {
  std::string s = "btm_event_filter_complete(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_event_filter_complete.p"] = (const void *)p;
  g_byte0["btm_event_filter_complete.p"] = p ? p[0] : -1;
}

void btm_read_inq_tx_power_complete(UINT8 *p) {
  std::string s = "btm_read_inq_tx_power_complete(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_read_inq_tx_power_complete.p"] = (const void *)p;
  g_byte0["btm_read_inq_tx_power_complete.p"] = p ? p[0] : -1;
}

void btm_set_afh_host_chnl_class_cmplt(UINT8 *p, UINT8 ctr_id) {
  std::string s = "btm_set_afh_host_chnl_class_cmplt(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)ctr_id);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_set_afh_host_chnl_class_cmplt.p"] = (const void *)p;
  g_byte0["btm_set_afh_host_chnl_class_cmplt.p"] = p ? p[0] : -1;
}

void btm_set_ble_host_chnl_class_cmplt(UINT8 *p, UINT8 ctr_id) {
  std::string s = "btm_set_ble_host_chnl_class_cmplt(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)ctr_id);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_set_ble_host_chnl_class_cmplt.p"] = (const void *)p;
  g_byte0["btm_set_ble_host_chnl_class_cmplt.p"] = p ? p[0] : -1;
}

void btm_set_mws_chan_params_cmplt(UINT8 *p, UINT8 ctr_id) {
  std::string s = "btm_set_mws_chan_params_cmplt(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)ctr_id);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_set_mws_chan_params_cmplt.p"] = (const void *)p;
  g_byte0["btm_set_mws_chan_params_cmplt.p"] = p ? p[0] : -1;
}

void btm_set_extrn_frame_cfg_cmplt(UINT8 *p, UINT8 ctr_id) {
  std::string s = "btm_set_extrn_frame_cfg_cmplt(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)ctr_id);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_set_extrn_frame_cfg_cmplt.p"] = (const void *)p;
  g_byte0["btm_set_extrn_frame_cfg_cmplt.p"] = p ? p[0] : -1;
}

void btm_set_mws_signaling_cmplt(UINT8 *p, UINT16 evt_len, UINT8 ctr_id) {
  std::string s = "btm_set_mws_signaling_cmplt(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)ctr_id);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_set_mws_signaling_cmplt.p"] = (const void *)p;
  g_byte0["btm_set_mws_signaling_cmplt.p"] = p ? p[0] : -1;
}

void btm_set_mws_trans_layer_cmplt(UINT8 *p, UINT8 ctr_id) {
  std::string s = "btm_set_mws_trans_layer_cmplt(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)ctr_id);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_set_mws_trans_layer_cmplt.p"] = (const void *)p;
  g_byte0["btm_set_mws_trans_layer_cmplt.p"] = p ? p[0] : -1;
}

void btm_set_mws_scan_freq_table_cmplt(UINT8 *p, UINT8 ctr_id) {
  std::string s = "btm_set_mws_scan_freq_table_cmplt(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)ctr_id);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_set_mws_scan_freq_table_cmplt.p"] = (const void *)p;
  g_byte0["btm_set_mws_scan_freq_table_cmplt.p"] = p ? p[0] : -1;
}

void btm_set_mws_pattern_cfg_cmplt(UINT8 *p, UINT8 ctr_id) {
  std::string s = "btm_set_mws_pattern_cfg_cmplt(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)ctr_id);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_set_mws_pattern_cfg_cmplt.p"] = (const void *)p;
  g_byte0["btm_set_mws_pattern_cfg_cmplt.p"] = p ? p[0] : -1;
}

void btm_get_mws_trans_layer_cmplt(UINT8 *p, UINT16 evt_len, UINT8 ctr_id) {
  std::string s = "btm_get_mws_trans_layer_cmplt(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)ctr_id);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_get_mws_trans_layer_cmplt.p"] = (const void *)p;
  g_byte0["btm_get_mws_trans_layer_cmplt.p"] = p ? p[0] : -1;
}

void btm_coexist_status_fail(UINT16 opcode, UINT8 status, UINT8 ctr_id) {
  std::string s = "btm_coexist_status_fail(";
  s += std::to_string((unsigned)opcode);
  s += ",";
  s += std::to_string((unsigned)status);
  s += ",";
  s += std::to_string((unsigned)ctr_id);
  s += ")";
  g_calls.push_back(s);
}

void btm_clb_set_clb_complete(UINT8 *p, UINT16 evt_len) {
  std::string s = "btm_clb_set_clb_complete(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)evt_len);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_clb_set_clb_complete.p"] = (const void *)p;
  g_byte0["btm_clb_set_clb_complete.p"] = p ? p[0] : -1;
}

void btm_clb_set_reserved_lt_addr_complete(UINT8 *p, UINT16 evt_len) {
  std::string s = "btm_clb_set_reserved_lt_addr_complete(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)evt_len);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_clb_set_reserved_lt_addr_complete.p"] = (const void *)p;
  g_byte0["btm_clb_set_reserved_lt_addr_complete.p"] = p ? p[0] : -1;
}

void btm_clb_delete_reserved_lt_addr_complete(UINT8 *p, UINT16 evt_len) {
  std::string s = "btm_clb_delete_reserved_lt_addr_complete(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)evt_len);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_clb_delete_reserved_lt_addr_complete.p"] = (const void *)p;
  g_byte0["btm_clb_delete_reserved_lt_addr_complete.p"] = p ? p[0] : -1;
}

void btm_clb_write_clb_data_complete(UINT8 *p, UINT16 evt_len) {
  std::string s = "btm_clb_write_clb_data_complete(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)evt_len);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_clb_write_clb_data_complete.p"] = (const void *)p;
  g_byte0["btm_clb_write_clb_data_complete.p"] = p ? p[0] : -1;
}

void btm_clb_read_sync_train_param_complete(UINT8 *p, UINT16 evt_len) {
  std::string s = "btm_clb_read_sync_train_param_complete(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)evt_len);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_clb_read_sync_train_param_complete.p"] = (const void *)p;
  g_byte0["btm_clb_read_sync_train_param_complete.p"] = p ? p[0] : -1;
}

void btm_clb_write_sync_train_param_complete(UINT8 *p, UINT16 evt_len) {
  std::string s = "btm_clb_write_sync_train_param_complete(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)evt_len);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_clb_write_sync_train_param_complete.p"] = (const void *)p;
  g_byte0["btm_clb_write_sync_train_param_complete.p"] = p ? p[0] : -1;
}

void btm_clb_start_sync_train_status(UINT8 status) {
  std::string s = "btm_clb_start_sync_train_status(";
  s += std::to_string((unsigned)status);
  s += ")";
  g_calls.push_back(s);
}

void btm_ble_write_adv_enable_complete(UINT8 *p) {
  std::string s = "btm_ble_write_adv_enable_complete(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_ble_write_adv_enable_complete.p"] = (const void *)p;
  g_byte0["btm_ble_write_adv_enable_complete.p"] = p ? p[0] : -1;
}

void btm_ble_write_scan_enable_complete(UINT8 status) {
  std::string s = "btm_ble_write_scan_enable_complete(";
  s += std::to_string((unsigned)status);
  s += ")";
  g_calls.push_back(s);
}

void btm_ble_clear_white_list_complete(UINT8 *p, UINT16 evt_len) {
  std::string s = "btm_ble_clear_white_list_complete(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)evt_len);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_ble_clear_white_list_complete.p"] = (const void *)p;
  g_byte0["btm_ble_clear_white_list_complete.p"] = p ? p[0] : -1;
}

void btm_ble_add_2_white_list_complete(UINT8 status) {
  std::string s = "btm_ble_add_2_white_list_complete(";
  s += std::to_string((unsigned)status);
  s += ")";
  g_calls.push_back(s);
}

void btm_ble_remove_from_white_list_complete(UINT8 *p, UINT16 evt_len) {
  std::string s = "btm_ble_remove_from_white_list_complete(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)evt_len);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_ble_remove_from_white_list_complete.p"] = (const void *)p;
  g_byte0["btm_ble_remove_from_white_list_complete.p"] = p ? p[0] : -1;
}

void btm_ble_add_resolving_list_entry_complete(UINT8 *p, UINT16 evt_len) {
  std::string s = "btm_ble_add_resolving_list_entry_complete(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)evt_len);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_ble_add_resolving_list_entry_complete.p"] = (const void *)p;
  g_byte0["btm_ble_add_resolving_list_entry_complete.p"] = p ? p[0] : -1;
}

void btm_ble_remove_resolving_list_entry_complete(UINT8 *p, UINT16 evt_len) {
  std::string s = "btm_ble_remove_resolving_list_entry_complete(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)evt_len);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_ble_remove_resolving_list_entry_complete.p"] = (const void *)p;
  g_byte0["btm_ble_remove_resolving_list_entry_complete.p"] = p ? p[0] : -1;
}

void btm_ble_clear_resolving_list_complete(UINT8 *p, UINT16 evt_len) {
  std::string s = "btm_ble_clear_resolving_list_complete(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)evt_len);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_ble_clear_resolving_list_complete.p"] = (const void *)p;
  g_byte0["btm_ble_clear_resolving_list_complete.p"] = p ? p[0] : -1;
}

void btm_ble_read_resolving_list_entry_complete(UINT8 *p, UINT16 evt_len) {
  std::string s = "btm_ble_read_resolving_list_entry_complete(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)evt_len);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_ble_read_resolving_list_entry_complete.p"] = (const void *)p;
  g_byte0["btm_ble_read_resolving_list_entry_complete.p"] = p ? p[0] : -1;
}

void btm_ble_create_ll_conn_complete(UINT8 status) {
  std::string s = "btm_ble_create_ll_conn_complete(";
  s += std::to_string((unsigned)status);
  s += ")";
  g_calls.push_back(s);
}

void btm_ble_rand_enc_complete(UINT8 *p, UINT16 op_code, tBTM_CMPL_CB *p_enc_cplt_cback) {
  std::string s = "btm_ble_rand_enc_complete(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)op_code);
  s += ",";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_ble_rand_enc_complete.p"] = (const void *)p;
  g_byte0["btm_ble_rand_enc_complete.p"] = p ? p[0] : -1;
  g_ptr["btm_ble_rand_enc_complete.p_enc_cplt_cback"] = (const void *)p_enc_cplt_cback;
}

void btm_ble_read_phy_complete(UINT8 *p, UINT16 evt_len) {
  std::string s = "btm_ble_read_phy_complete(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)evt_len);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_ble_read_phy_complete.p"] = (const void *)p;
  g_byte0["btm_ble_read_phy_complete.p"] = p ? p[0] : -1;
}

void btm_ble_set_default_phy_complete(UINT8 *p, UINT16 evt_len) {
  std::string s = "btm_ble_set_default_phy_complete(";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)evt_len);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_ble_set_default_phy_complete.p"] = (const void *)p;
  g_byte0["btm_ble_set_default_phy_complete.p"] = p ? p[0] : -1;
}

void btm_pm_proc_cmd_status(UINT8 status) {
  std::string s = "btm_pm_proc_cmd_status(";
  s += std::to_string((unsigned)status);
  s += ")";
  g_calls.push_back(s);
}

BOOLEAN btm_is_sco_active(UINT16 handle) {
  std::string s = "btm_is_sco_active(";
  s += std::to_string((unsigned)handle);
  s += ")";
  g_calls.push_back(s);
  return (BOOLEAN)g_ret["btm_is_sco_active"];
}

void btm_acl_reset_paging(void) {
  std::string s = "btm_acl_reset_paging(";
  s += ")";
  g_calls.push_back(s);
}

void btm_acl_set_discing(BOOLEAN discing) {
  std::string s = "btm_acl_set_discing(";
  s += std::to_string((unsigned)discing);
  s += ")";
  g_calls.push_back(s);
}

void btm_init(void) {
  std::string s = "btm_init(";
  s += ")";
  g_calls.push_back(s);
}

void btm_ble_init(void) {
  std::string s = "btm_ble_init(";
  s += ")";
  g_calls.push_back(s);
}

void btm_uipc_send(UINT16 msg_evt, UINT8 *p_buf, UINT16 msglen) {
  std::string s = "btm_uipc_send(";
  s += std::to_string((unsigned)msg_evt);
  s += ",";
  s += "p";
  s += ",";
  s += std::to_string((unsigned)msglen);
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_uipc_send.p_buf"] = (const void *)p_buf;
  g_byte0["btm_uipc_send.p_buf"] = p_buf ? p_buf[0] : -1;
}

void btm_dev_timeout(TIMER_LIST_ENT *p_tle) {
  std::string s = "btm_dev_timeout(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_dev_timeout.p_tle"] = (const void *)p_tle;
}

void btm_acl_timeout(TIMER_LIST_ENT *p_tle) {
  std::string s = "btm_acl_timeout(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_acl_timeout.p_tle"] = (const void *)p_tle;
}

void btm_inq_rmt_name_failed(void) {
  std::string s = "btm_inq_rmt_name_failed(";
  s += ")";
  g_calls.push_back(s);
}

void btm_sync_timeout(TIMER_LIST_ENT *p_tle) {
  std::string s = "btm_sync_timeout(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_sync_timeout.p_tle"] = (const void *)p_tle;
}

void btm_ble_timeout(TIMER_LIST_ENT *p_tle) {
  std::string s = "btm_ble_timeout(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["btm_ble_timeout.p_tle"] = (const void *)p_tle;
}

BOOLEAN BTM_IsDeviceUp(void) {
  std::string s = "BTM_IsDeviceUp(";
  s += ")";
  g_calls.push_back(s);
  return (BOOLEAN)g_ret["BTM_IsDeviceUp"];
}

tBTM_STATUS BTM_DeviceReset(tBTM_CMPL_CB *p_cb) {
  std::string s = "BTM_DeviceReset(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["BTM_DeviceReset.p_cb"] = (const void *)p_cb;
  return (tBTM_STATUS)g_ret["BTM_DeviceReset"];
}

BOOLEAN l2c_link_hci_conn_comp(UINT8 status, UINT16 handle, UINT8 *p_bda) {
  std::string s = "l2c_link_hci_conn_comp(";
  s += std::to_string((unsigned)status);
  s += ",";
  s += std::to_string((unsigned)handle);
  s += ",";
  s += Addr(p_bda);
  s += ")";
  g_calls.push_back(s);
  g_ptr["l2c_link_hci_conn_comp.p_bda"] = (const void *)p_bda;
  g_byte0["l2c_link_hci_conn_comp.p_bda"] = p_bda ? p_bda[0] : -1;
  return (BOOLEAN)g_ret["l2c_link_hci_conn_comp"];
}

BOOLEAN l2c_link_hci_disc_comp(UINT16 handle, UINT8 reason) {
  std::string s = "l2c_link_hci_disc_comp(";
  s += std::to_string((unsigned)handle);
  s += ",";
  s += std::to_string((unsigned)reason);
  s += ")";
  g_calls.push_back(s);
  return (BOOLEAN)g_ret["l2c_link_hci_disc_comp"];
}

void l2c_link_role_changed(UINT8 *bd_addr, UINT8 new_role, UINT8 hci_status) {
  std::string s = "l2c_link_role_changed(";
  s += Addr(bd_addr);
  s += ",";
  s += std::to_string((unsigned)new_role);
  s += ",";
  s += std::to_string((unsigned)hci_status);
  s += ")";
  g_calls.push_back(s);
  g_ptr["l2c_link_role_changed.bd_addr"] = (const void *)bd_addr;
  g_byte0["l2c_link_role_changed.bd_addr"] = bd_addr ? bd_addr[0] : -1;
}

void l2c_link_process_num_completed_pkts(UINT8 *p) {
  std::string s = "l2c_link_process_num_completed_pkts(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["l2c_link_process_num_completed_pkts.p"] = (const void *)p;
  g_byte0["l2c_link_process_num_completed_pkts.p"] = p ? p[0] : -1;
}

void l2c_pin_code_request(UINT8 *bd_addr) {
  std::string s = "l2c_pin_code_request(";
  s += Addr(bd_addr);
  s += ")";
  g_calls.push_back(s);
  g_ptr["l2c_pin_code_request.bd_addr"] = (const void *)bd_addr;
  g_byte0["l2c_pin_code_request.bd_addr"] = bd_addr ? bd_addr[0] : -1;
}

BOOLEAN l2c_link_hci_qos_violation(UINT16 handle) {
  std::string s = "l2c_link_hci_qos_violation(";
  s += std::to_string((unsigned)handle);
  s += ")";
  g_calls.push_back(s);
  return TRUE;
}

void l2cble_process_conn_update_evt(UINT16 handle, UINT8 status, UINT16 interval, UINT16 latency,
                                    UINT16 timeout) {
  std::string s = "l2cble_process_conn_update_evt(";
  s += std::to_string((unsigned)handle);
  s += ",";
  s += std::to_string((unsigned)status);
  s += ",";
  s += std::to_string((unsigned)interval);
  s += ",";
  s += std::to_string((unsigned)latency);
  s += ",";
  s += std::to_string((unsigned)timeout);
  s += ")";
  g_calls.push_back(s);
}

void l2cble_process_rc_param_request_evt(UINT16 handle, UINT16 int_min, UINT16 int_max,
                                         UINT16 latency, UINT16 timeout) {
  std::string s = "l2cble_process_rc_param_request_evt(";
  s += std::to_string((unsigned)handle);
  s += ",";
  s += std::to_string((unsigned)int_min);
  s += ",";
  s += std::to_string((unsigned)int_max);
  s += ",";
  s += std::to_string((unsigned)latency);
  s += ",";
  s += std::to_string((unsigned)timeout);
  s += ")";
  g_calls.push_back(s);
}

void l2cble_process_data_length_change_evt(UINT16 handle, UINT16 tx_data_len, UINT16 rx_data_len) {
  std::string s = "l2cble_process_data_length_change_evt(";
  s += std::to_string((unsigned)handle);
  s += ",";
  s += std::to_string((unsigned)tx_data_len);
  s += ",";
  s += std::to_string((unsigned)rx_data_len);
  s += ")";
  g_calls.push_back(s);
}

void l2c_init(void) {
  std::string s = "l2c_init(";
  s += ")";
  g_calls.push_back(s);
}

void l2c_process_timeout(TIMER_LIST_ENT *p_tle) {
  std::string s = "l2c_process_timeout(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["l2c_process_timeout.p_tle"] = (const void *)p_tle;
}

void ZEM_InitStack(void) {
  std::string s = "ZEM_InitStack(";
  s += ")";
  g_calls.push_back(s);
}

void PLATFORM_DisableHciTransport(BOOLEAN bDisable) {
  std::string s = "PLATFORM_DisableHciTransport(";
  s += std::to_string((unsigned)bDisable);
  s += ")";
  g_calls.push_back(s);
}

void hidd_pm_proc_mode_change(UINT8 status, UINT8 mode, UINT16 interval) {
  std::string s = "hidd_pm_proc_mode_change(";
  s += std::to_string((unsigned)status);
  s += ",";
  s += std::to_string((unsigned)mode);
  s += ",";
  s += std::to_string((unsigned)interval);
  s += ")";
  g_calls.push_back(s);
}

void hidh_proc_repage_timeout(TIMER_LIST_ENT *p_tle) {
  std::string s = "hidh_proc_repage_timeout(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["hidh_proc_repage_timeout.p_tle"] = (const void *)p_tle;
}

void sdp_init(void) {
  std::string s = "sdp_init(";
  s += ")";
  g_calls.push_back(s);
}

void sdp_conn_timeout(void *p_ccb) {
  std::string s = "sdp_conn_timeout(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["sdp_conn_timeout.p_ccb"] = (const void *)p_ccb;
}

void gatt_init(void) {
  std::string s = "gatt_init(";
  s += ")";
  g_calls.push_back(s);
}

void gatt_rsp_timeout(TIMER_LIST_ENT *p_tle) {
  std::string s = "gatt_rsp_timeout(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["gatt_rsp_timeout.p_tle"] = (const void *)p_tle;
}

void gatt_ind_ack_timeout(TIMER_LIST_ENT *p_tle) {
  std::string s = "gatt_ind_ack_timeout(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["gatt_ind_ack_timeout.p_tle"] = (const void *)p_tle;
}

UINT8 srvc_eng_init(void) {
  std::string s = "srvc_eng_init(";
  s += ")";
  g_calls.push_back(s);
  return 0;
}

void SMP_Init(void) {
  std::string s = "SMP_Init(";
  s += ")";
  g_calls.push_back(s);
}

void smp_rsp_timeout(TIMER_LIST_ENT *p_tle) {
  std::string s = "smp_rsp_timeout(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["smp_rsp_timeout.p_tle"] = (const void *)p_tle;
}

void rfcomm_process_timeout(TIMER_LIST_ENT *p_tle) {
  std::string s = "rfcomm_process_timeout(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["rfcomm_process_timeout.p_tle"] = (const void *)p_tle;
}

void bnep_process_timeout(TIMER_LIST_ENT *p_tle) {
  std::string s = "bnep_process_timeout(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["bnep_process_timeout.p_tle"] = (const void *)p_tle;
}

void obx_cl_proc_evt(void *p_evt) {
  std::string s = "obx_cl_proc_evt(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["obx_cl_proc_evt.p_evt"] = (const void *)p_evt;
}

void obx_sr_proc_evt(void *p_evt) {
  std::string s = "obx_sr_proc_evt(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["obx_sr_proc_evt.p_evt"] = (const void *)p_evt;
}

void obx_cl_proc_l2c_evt(void *p_evt) {
  std::string s = "obx_cl_proc_l2c_evt(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["obx_cl_proc_l2c_evt.p_evt"] = (const void *)p_evt;
}

void obx_sr_proc_l2c_evt(void *p_evt) {
  std::string s = "obx_sr_proc_l2c_evt(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["obx_sr_proc_l2c_evt.p_evt"] = (const void *)p_evt;
}

void obx_cl_timeout(TIMER_LIST_ENT *p_tle) {
  std::string s = "obx_cl_timeout(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["obx_cl_timeout.p_tle"] = (const void *)p_tle;
}

void obx_sr_timeout(TIMER_LIST_ENT *p_tle) {
  std::string s = "obx_sr_timeout(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["obx_sr_timeout.p_tle"] = (const void *)p_tle;
}

void obx_sr_sess_timeout(TIMER_LIST_ENT *p_tle) {
  std::string s = "obx_sr_sess_timeout(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["obx_sr_sess_timeout.p_tle"] = (const void *)p_tle;
}

void ftp_srvr_hdl_event(BT_HDR *p_msg) {
  std::string s = "ftp_srvr_hdl_event(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["ftp_srvr_hdl_event.p_msg"] = (const void *)p_msg;
}

void sap_proc_btu_event(BT_HDR *p_msg) {
  std::string s = "sap_proc_btu_event(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["sap_proc_btu_event.p_msg"] = (const void *)p_msg;
}

void sap_process_timeout(TIMER_LIST_ENT *p_tle) {
  std::string s = "sap_process_timeout(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["sap_process_timeout.p_tle"] = (const void *)p_tle;
}

void opp_srvr_hdl_event(BT_HDR *p_msg) {
  std::string s = "opp_srvr_hdl_event(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["opp_srvr_hdl_event.p_msg"] = (const void *)p_msg;
}

void bip_proc_btu_event(BT_HDR *p_msg) {
  std::string s = "bip_proc_btu_event(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["bip_proc_btu_event.p_msg"] = (const void *)p_msg;
}

void avdt_process_timeout(TIMER_LIST_ENT *p_tle) {
  std::string s = "avdt_process_timeout(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["avdt_process_timeout.p_tle"] = (const void *)p_tle;
}

void avrc_process_timeout(TIMER_LIST_ENT *p_tle) {
  std::string s = "avrc_process_timeout(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["avrc_process_timeout.p_tle"] = (const void *)p_tle;
}

void mca_process_timeout(TIMER_LIST_ENT *p_tle) {
  std::string s = "mca_process_timeout(";
  s += "p";
  s += ")";
  g_calls.push_back(s);
  g_ptr["mca_process_timeout.p_tle"] = (const void *)p_tle;
}

void bta_sys_init(void) {
  std::string s = "bta_sys_init(";
  s += ")";
  g_calls.push_back(s);
}

void bta_sys_timer_update(void) {
  std::string s = "bta_sys_timer_update(";
  s += ")";
  g_calls.push_back(s);
}

void l2c_enhanced_flush_complete(void) {
  g_calls.push_back("l2c_enhanced_flush_complete()");
}

UINT8 l2c_link_pkts_rcvd(UINT16 *num_pkts, UINT16 *handles) {
  g_calls.push_back("l2c_link_pkts_rcvd()");
  return 0;
}
