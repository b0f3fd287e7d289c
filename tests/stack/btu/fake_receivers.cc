/* Recording fakes of every layer the stack task and the HCI dispatcher reach (written from
 * the declarations in btm_int.h, btm_api.h, l2c_int.h and btu_int.h). Each call is recorded
 * as "name(arg,arg,...)": integers in decimal, device addresses as 6 hex bytes (or "null"),
 * other pointers as "p". */
#include "fake_receivers.h"

#include <cstdio>
#include <initializer_list>

#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu_int.h"
#include "stack/l2cap/l2c_int.h"

namespace zivo::fake {
// Shared state behind the fakes. Every call appends one line to g_calls, so its order is the order
// in which the code under test made the calls, across all layers. The three maps are keyed by
// text: g_ret by function name, g_ptr and g_byte0 by "function.parameter". The maps hold one value
// per key, so a second call of the same fake overwrites what the first one kept, while g_calls
// still shows both. Nothing in these functions clears any of them, so entries last until a test
// empties them.
std::vector<std::string> g_calls;
// Return values that a test sets before running the code, keyed by bare function name. The fakes
// read it with operator[], which inserts 0 for a missing key, so an unprepared fake answers 0 or
// FALSE.
std::map<std::string, int> g_ret;
// The last raw pointer passed for each kept parameter. Only the address is stored, not the data,
// so a test may compare it at any time but may follow it only while the caller's buffer still
// exists.
std::map<std::string, const void *> g_ptr;
// First element behind a kept pointer, copied during the call so that it stays valid after the
// buffer is gone. The value is -1 when the pointer was null, which no UINT8 can produce, so a null
// pointer and a leading zero byte stay distinct.
std::map<std::string, int> g_byte0;
}  // namespace zivo::fake
using zivo::fake::g_byte0;
using zivo::fake::g_calls;
using zivo::fake::g_ptr;
using zivo::fake::g_ret;

// Turns a device address into text in array order, without separators and without reversing it:
// the bytes 01 0A FF 00 12 34 become "010AFF001234". A non-null pointer must have six readable
// bytes.
static std::string Addr(const UINT8 *a) {
  // A null address is a legal argument here and gets its own word, so a test can expect it in the
  // record, as in "name(null,p,0,4)".
  if (a == nullptr)
    return "null";
  // Six bytes at two digits each plus the terminator take 13 characters, so 20 leaves room to
  // spare. The %02X keeps leading zeros, which gives each address the same width of 12.
  char b[20];
  snprintf(b, sizeof(b), "%02X%02X%02X%02X%02X%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  return b;
}

// The unsigned parameter widens UINT8 values before formatting, so a status of 5 is written as the
// digit "5" and not as the character with code 5. Values are decimal throughout: a handle of
// 0x0040 appears as "64".
static std::string N(unsigned v) {
  return std::to_string(v);
}

// Records "name(arg,arg,...)".
static void Call(const char *name, std::initializer_list<std::string> args = {}) {
  // The text built here is what tests compare against, so a change to its punctuation or spacing
  // changes every expected string. For example, the name "f" with the arguments "p" and "12" gives
  // "f(p,12)", and the default empty list gives "f()".
  std::string s = name;
  s += "(";
  // Empty before the first argument and a comma from then on, so there is no leading or trailing
  // comma.
  const char *sep = "";
  for (const std::string &a : args) {
    s += sep;
    s += a;
    sep = ",";
  }
  s += ")";
  g_calls.push_back(s);
}

// Keeps a pointer argument and its first byte for the test to look at.
template <class T>
static void Keep(const char *key, const T *p) {
  // Stored even when p is null, so a key that exists with a null value means the fake was called
  // with null, while a missing key means it was not called.
  g_ptr[key] = (const void *)p;
  // Reads p[0] at once, so a non-null pointer must have at least one readable element. The cast to
  // int needs an element type that converts to a number. That suits the UINT8 buffers passed here.
  // Fakes that take structures, void pointers or callbacks write g_ptr directly instead and leave
  // no g_byte0 entry.
  g_byte0[key] = p ? (int)p[0] : -1;
}

void btm_process_inq_complete(UINT8 status, UINT8 mode) {
  Call("btm_process_inq_complete", {N(status), N(mode)});
}

// The buffer shows up in the record only as "p", and it would do so for a null pointer too. To
// tell which buffer arrived, or whether one did, a test looks at the entries that Keep stores
// under "btm_process_inq_results.p". The other buffer fakes work the same way.
void btm_process_inq_results(UINT8 *p, UINT8 inq_res_mode) {
  Call("btm_process_inq_results", {"p", N(inq_res_mode)});
  Keep("btm_process_inq_results.p", p);
}

// The address comes first here, then handle and status, whereas l2c_link_hci_conn_comp records
// status, handle and address. Each fake writes its arguments in the order of its own signature, so
// expected strings can't be copied from one layer to another.
void btm_sec_connected(UINT8 *bda, UINT16 handle, UINT8 status, UINT8 enc_mode) {
  Call("btm_sec_connected", {Addr(bda), N(handle), N(status), N(enc_mode)});
  Keep("btm_sec_connected.bda", bda);
}

void btm_sco_connected(UINT8 hci_status, UINT8 *bda, UINT16 hci_handle,
                       tBTM_ESCO_DATA *p_esco_data) {
  Call("btm_sco_connected", {N(hci_status), Addr(bda), N(hci_handle), "p"});
  Keep("btm_sco_connected.bda", bda);
  // Points to a structure, which can't be cast to int, so only the address is kept. A test that
  // needs the fields must follow the pointer while the structure is still alive.
  g_ptr["btm_sco_connected.p_esco_data"] = (const void *)p_esco_data;
}

// The device class is written as "p", unlike the address, which is spelled out. Its first byte is
// available under the key "btm_sec_conn_req.dc". The keys use the parameter name of each fake, so
// the same data in btm_sco_conn_req is found under ".dev_class".
void btm_sec_conn_req(UINT8 *bda, UINT8 *dc) {
  Call("btm_sec_conn_req", {Addr(bda), "p"});
  Keep("btm_sec_conn_req.bda", bda);
  Keep("btm_sec_conn_req.dc", dc);
}

void btm_sco_conn_req(UINT8 *bda, UINT8 *dev_class, UINT8 link_type) {
  Call("btm_sco_conn_req", {Addr(bda), "p", N(link_type)});
  Keep("btm_sco_conn_req.bda", bda);
  Keep("btm_sco_conn_req.dev_class", dev_class);
}

BOOLEAN btm_sco_removed(UINT16 hci_handle, UINT8 reason) {
  Call("btm_sco_removed", {N(hci_handle), N(reason)});
  // The test decides the answer by filling g_ret first; without an entry the result is 0. The call
  // is recorded whatever the answer is, so a test can check both the question and the path the
  // caller took afterwards.
  return (BOOLEAN)g_ret["btm_sco_removed"];
}

void btm_acl_disconnected(UINT16 hci_handle) {
  Call("btm_acl_disconnected", {N(hci_handle)});
}
void btm_sec_disconnected(UINT16 handle, UINT8 reason) {
  Call("btm_sec_disconnected", {N(handle), N(reason)});
}

void btm_sec_disconnect_failed(UINT16 handle) {
  Call("btm_sec_disconnect_failed", {N(handle)});
}

void btm_sec_auth_complete(UINT16 handle, UINT8 status) {
  Call("btm_sec_auth_complete", {N(handle), N(status)});
}

// Both pointers may be null. The address then prints as "null" but the name still prints as "p",
// so a missing name shows only as -1 in g_byte0 or as a null pointer in g_ptr. A call with no
// address, length 0 and status 4 reads "btm_process_remote_name(null,p,0,4)".
void btm_process_remote_name(UINT8 *bda, UINT8 *name, UINT16 evt_len, UINT8 hci_status) {
  Call("btm_process_remote_name", {Addr(bda), "p", N(evt_len), N(hci_status)});
  Keep("btm_process_remote_name.bda", bda);
  Keep("btm_process_remote_name.name", name);
}

void btm_sec_rmt_name_request_complete(UINT8 *p_bd_addr, UINT8 *p_bd_name, UINT8 status) {
  Call("btm_sec_rmt_name_request_complete", {Addr(p_bd_addr), "p", N(status)});
  Keep("btm_sec_rmt_name_request_complete.p_bd_addr", p_bd_addr);
  Keep("btm_sec_rmt_name_request_complete.p_bd_name", p_bd_name);
}

// Takes the same three values in the same order as btm_sec_encrypt_change, so the two records
// differ only in the function name. When both are called for one event, their places in g_calls
// show which ran first.
void btm_acl_encrypt_change(UINT16 handle, UINT8 status, UINT8 encr_enable) {
  Call("btm_acl_encrypt_change", {N(handle), N(status), N(encr_enable)});
}

void btm_sec_encrypt_change(UINT16 handle, UINT8 status, UINT8 encr_enable) {
  Call("btm_sec_encrypt_change", {N(handle), N(status), N(encr_enable)});
}

void btm_acl_link_key_change(UINT16 handle, UINT8 status) {
  Call("btm_acl_link_key_change", {N(handle), N(status)});
}

void btm_sec_mkey_comp_event(UINT16 handle, UINT8 status, UINT8 key_flg) {
  Call("btm_sec_mkey_comp_event", {N(handle), N(status), N(key_flg)});
}

void btm_read_remote_features_complete(UINT8 *p) {
  Call("btm_read_remote_features_complete", {"p"});
  Keep("btm_read_remote_features_complete.p", p);
}

void btm_read_remote_version_complete(UINT8 *p) {
  Call("btm_read_remote_version_complete", {"p"});
  Keep("btm_read_remote_version_complete.p", p);
}

// Status comes before handle here, while the encryption and link key fakes above put the handle
// first. The flow specification is a structure, so it is kept by address alone.
void btm_qos_setup_complete(UINT8 status, UINT16 handle, FLOW_SPEC *p_flow) {
  Call("btm_qos_setup_complete", {N(status), N(handle), "p"});
  g_ptr["btm_qos_setup_complete.p_flow"] = (const void *)p_flow;
}

void btm_report_device_status(UINT8 status) {
  Call("btm_report_device_status", {N(status)});
}

// Records status, address, role. The L2CAP counterpart l2c_link_role_changed takes the same three
// values as address, role, status, so one role change gives two differently ordered lines.
void btm_acl_role_changed(UINT8 hci_status, UINT8 *bd_addr, UINT8 new_role) {
  Call("btm_acl_role_changed", {N(hci_status), Addr(bd_addr), N(new_role)});
  Keep("btm_acl_role_changed.bd_addr", bd_addr);
}

void btm_sco_chk_pend_unpark(UINT8 hci_status, UINT16 hci_handle) {
  Call("btm_sco_chk_pend_unpark", {N(hci_status), N(hci_handle)});
}

// The four values match hidd_pm_proc_mode_change in type and order, so after the function name the
// two records are identical when both receive the same mode change.
void btm_pm_proc_mode_change(UINT8 hci_status, UINT16 hci_handle, UINT8 mode, UINT16 interval) {
  Call("btm_pm_proc_mode_change", {N(hci_status), N(hci_handle), N(mode), N(interval)});
}

void btm_return_link_keys_evt(tBTM_RETURN_LINK_KEYS_EVT *result) {
  Call("btm_return_link_keys_evt", {"p"});
  g_ptr["btm_return_link_keys_evt.result"] = (const void *)result;
}

void btm_sec_pin_code_request(UINT8 *p_bda) {
  Call("btm_sec_pin_code_request", {Addr(p_bda)});
  Keep("btm_sec_pin_code_request.p_bda", p_bda);
}

void btm_sec_link_key_request(UINT8 *p_bda) {
  Call("btm_sec_link_key_request", {Addr(p_bda)});
  Keep("btm_sec_link_key_request.p_bda", p_bda);
}

// The link key is written only as "p", so the record alone can't show that the right key was
// passed. The first byte is in g_byte0, and the rest can be read through g_ptr while the source
// buffer lives.
void btm_sec_link_key_notification(UINT8 *p_bda, UINT8 *p_link_key, UINT8 key_type) {
  Call("btm_sec_link_key_notification", {Addr(p_bda), "p", N(key_type)});
  Keep("btm_sec_link_key_notification.p_bda", p_bda);
  Keep("btm_sec_link_key_notification.p_link_key", p_link_key);
}

void btm_process_clk_off_comp_evt(UINT16 hci_handle, UINT16 clock_offset) {
  Call("btm_process_clk_off_comp_evt", {N(hci_handle), N(clock_offset)});
}

void btm_sec_update_clock_offset(UINT16 handle, UINT16 clock_offset) {
  Call("btm_sec_update_clock_offset", {N(handle), N(clock_offset)});
}

void btm_read_remote_ext_features_complete(UINT8 *p) {
  Call("btm_read_remote_ext_features_complete", {"p"});
  Keep("btm_read_remote_ext_features_complete.p", p);
}

void btm_read_remote_ext_features_failed(UINT8 status, UINT16 handle) {
  Call("btm_read_remote_ext_features_failed", {N(status), N(handle)});
}

// Six numbers with the receive packet length before the transmit one. A call with status 0, handle
// 6, interval 12, window 2, receive length 60 and transmit length 30 reads
// "btm_esco_proc_conn_chg(0,6,12,2,60,30)", so swapped lengths would show up.
void btm_esco_proc_conn_chg(UINT8 status, UINT16 handle, UINT8 tx_interval, UINT8 retrans_window,
                            UINT16 rx_pkt_len, UINT16 tx_pkt_len) {
  Call("btm_esco_proc_conn_chg",
       {N(status), N(handle), N(tx_interval), N(retrans_window), N(rx_pkt_len), N(tx_pkt_len)});
}

void btm_pm_proc_ssr_evt(UINT8 *p, UINT16 evt_len) {
  Call("btm_pm_proc_ssr_evt", {"p", N(evt_len)});
  Keep("btm_pm_proc_ssr_evt.p", p);
}

void btm_io_capabilities_req(UINT8 *p) {
  Call("btm_io_capabilities_req", {"p"});
  Keep("btm_io_capabilities_req.p", p);
}

void btm_io_capabilities_rsp(UINT8 *p) {
  Call("btm_io_capabilities_rsp", {"p"});
  Keep("btm_io_capabilities_rsp.p", p);
}

// The event number leads the record, so one fake can serve several event kinds and a test can
// still tell them apart. The payload is not parsed; only its address and first byte are kept.
void btm_proc_sp_req_evt(UINT8 event, UINT8 *p) {
  Call("btm_proc_sp_req_evt", {N(event), "p"});
  Keep("btm_proc_sp_req_evt.p", p);
}

void btm_simple_pair_complete(UINT8 *p) {
  Call("btm_simple_pair_complete", {"p"});
  Keep("btm_simple_pair_complete.p", p);
}

void btm_proc_lsto_evt(UINT16 handle, UINT16 timeout) {
  Call("btm_proc_lsto_evt", {N(handle), N(timeout)});
}

void btm_keypress_notif_evt(UINT8 *p) {
  Call("btm_keypress_notif_evt", {"p"});
  Keep("btm_keypress_notif_evt.p", p);
}

void btm_sec_rmt_host_support_feat_evt(UINT8 *p) {
  Call("btm_sec_rmt_host_support_feat_evt", {"p"});
  Keep("btm_sec_rmt_host_support_feat_evt.p", p);
}

void btm_clb_sync_train_complete(UINT8 *p, UINT16 evt_len) {
  Call("btm_clb_sync_train_complete", {"p", N(evt_len)});
  Keep("btm_clb_sync_train_complete.p", p);
}

void btm_clb_slave_page_resp_timeout_evt(UINT8 *p, UINT16 evt_len) {
  Call("btm_clb_slave_page_resp_timeout_evt", {"p", N(evt_len)});
  Keep("btm_clb_slave_page_resp_timeout_evt.p", p);
}

// The length is a UINT8 here, while the other evt_len parameters are UINT16. A longer value is
// reduced modulo 256 as it is passed, before the fake sees it: 260 would be recorded as 4.
void btm_vendor_specific_evt(UINT8 *p, UINT8 evt_len) {
  Call("btm_vendor_specific_evt", {"p", N(evt_len)});
  Keep("btm_vendor_specific_evt.p", p);
}

// The enhanced flag is recorded as a number, so the two forms of the event differ in the last
// field, as in "(p,18,0)" and "(p,18,1)".
void btm_ble_conn_complete(UINT8 *p, UINT16 evt_len, BOOLEAN enhanced) {
  Call("btm_ble_conn_complete", {"p", N(evt_len), N(enhanced)});
  Keep("btm_ble_conn_complete.p", p);
}

void btm_ble_process_adv_pkt(UINT8 *p, UINT16 len) {
  Call("btm_ble_process_adv_pkt", {"p", N(len)});
  Keep("btm_ble_process_adv_pkt.p", p);
}

void btm_ble_read_remote_features_complete(UINT8 *p) {
  Call("btm_ble_read_remote_features_complete", {"p"});
  Keep("btm_ble_read_remote_features_complete.p", p);
}

// The handle and ediv are spelled out in decimal, with "p" between them for the random value. Only
// the first byte of that value is copied; a test of the remaining bytes has to go through g_ptr.
void btm_ble_ltk_request(UINT16 handle, UINT8 *rand, UINT16 ediv) {
  Call("btm_ble_ltk_request", {N(handle), "p", N(ediv)});
  Keep("btm_ble_ltk_request.rand", rand);
}

void btm_ble_phy_update_evt(UINT8 *p, UINT16 evt_len) {
  Call("btm_ble_phy_update_evt", {"p", N(evt_len)});
  Keep("btm_ble_phy_update_evt.p", p);
}

// Takes no arguments, so the record is just "btm_reset_complete()". The brackets are always there,
// and an expected string must include them.
void btm_reset_complete(void) {
  Call("btm_reset_complete");
}

// Shows the common form of the command-complete fakes that follow: "p", then the length if the
// signature has one, with the buffer kept under ".p". Since the length is recorded as received, a
// test can catch a caller that passes on the size before it has taken off the bytes it already
// consumed.
void btm_read_local_name_complete(UINT8 *p, UINT16 evt_len) {
  Call("btm_read_local_name_complete", {"p", N(evt_len)});
  Keep("btm_read_local_name_complete.p", p);
}

void btm_write_simple_paring_mode_complete(UINT8 *p) {
  Call("btm_write_simple_paring_mode_complete", {"p"});
  Keep("btm_write_simple_paring_mode_complete.p", p);
}

void btm_write_le_host_supported_complete(UINT8 *p) {
  Call("btm_write_le_host_supported_complete", {"p"});
  Keep("btm_write_le_host_supported_complete.p", p);
}

void btm_read_local_version_complete(UINT8 *p, UINT16 evt_len) {
  Call("btm_read_local_version_complete", {"p", N(evt_len)});
  Keep("btm_read_local_version_complete.p", p);
}

void btm_read_local_supported_cmds_complete(UINT8 *p) {
  Call("btm_read_local_supported_cmds_complete", {"p"});
  Keep("btm_read_local_supported_cmds_complete.p", p);
}

void btm_read_local_features_complete(UINT8 *p, UINT16 evt_len) {
  Call("btm_read_local_features_complete", {"p", N(evt_len)});
  Keep("btm_read_local_features_complete.p", p);
}

void btm_read_local_ext_features_complete(UINT8 *p, UINT16 evt_len) {
  Call("btm_read_local_ext_features_complete", {"p", N(evt_len)});
  Keep("btm_read_local_ext_features_complete.p", p);
}

void btm_read_hci_buf_size_complete(UINT8 *p, UINT16 evt_len) {
  Call("btm_read_hci_buf_size_complete", {"p", N(evt_len)});
  Keep("btm_read_hci_buf_size_complete.p", p);
}

void btm_read_local_addr_complete(UINT8 *p, UINT16 evt_len) {
  Call("btm_read_local_addr_complete", {"p", N(evt_len)});
  Keep("btm_read_local_addr_complete.p", p);
}

void btm_read_ble_buf_size_complete(UINT8 *p, UINT16 evt_len) {
  Call("btm_read_ble_buf_size_complete", {"p", N(evt_len)});
  Keep("btm_read_ble_buf_size_complete.p", p);
}

void btm_read_ble_local_supported_features_complete(UINT8 *p, UINT16 evt_len) {
  Call("btm_read_ble_local_supported_features_complete", {"p", N(evt_len)});
  Keep("btm_read_ble_local_supported_features_complete.p", p);
}

void btm_read_white_list_size_complete(UINT8 *p, UINT16 evt_len) {
  Call("btm_read_white_list_size_complete", {"p", N(evt_len)});
  Keep("btm_read_white_list_size_complete.p", p);
}

void btm_read_ble_local_supported_states_complete(UINT8 *p, UINT16 evt_len) {
  Call("btm_read_ble_local_supported_states_complete", {"p", N(evt_len)});
  Keep("btm_read_ble_local_supported_states_complete.p", p);
}

void btm_read_ble_default_data_length_complete(UINT8 *p, UINT16 evt_len) {
  Call("btm_read_ble_default_data_length_complete", {"p", N(evt_len)});
  Keep("btm_read_ble_default_data_length_complete.p", p);
}

void btm_read_ble_resolving_list_size_complete(UINT8 *p, UINT16 evt_len) {
  Call("btm_read_ble_resolving_list_size_complete", {"p", N(evt_len)});
  Keep("btm_read_ble_resolving_list_size_complete.p", p);
}

void btm_read_stored_link_key_complete(UINT8 *p) {
  Call("btm_read_stored_link_key_complete", {"p"});
  Keep("btm_read_stored_link_key_complete.p", p);
}

void btm_write_stored_link_key_complete(UINT8 *p) {
  Call("btm_write_stored_link_key_complete", {"p"});
  Keep("btm_write_stored_link_key_complete.p", p);
}

void btm_delete_stored_link_key_complete(UINT8 *p) {
  Call("btm_delete_stored_link_key_complete", {"p"});
  Keep("btm_delete_stored_link_key_complete.p", p);
}

void btm_read_link_policy_complete(UINT8 *p) {
  Call("btm_read_link_policy_complete", {"p"});
  Keep("btm_read_link_policy_complete.p", p);
}

// The flag separates the classic and LE readings that arrive through the same function; the record
// ends in its numeric value.
void btm_read_tx_power_complete(UINT8 *p, BOOLEAN is_ble) {
  Call("btm_read_tx_power_complete", {"p", N(is_ble)});
  Keep("btm_read_tx_power_complete.p", p);
}

void btm_read_link_quality_complete(UINT8 *p) {
  Call("btm_read_link_quality_complete", {"p"});
  Keep("btm_read_link_quality_complete.p", p);
}

void btm_read_rssi_complete(UINT8 *p) {
  Call("btm_read_rssi_complete", {"p"});
  Keep("btm_read_rssi_complete.p", p);
}

void btm_create_conn_cancel_complete(UINT8 *p) {
  Call("btm_create_conn_cancel_complete", {"p"});
  Keep("btm_create_conn_cancel_complete.p", p);
}

void btm_event_filter_complete(UINT8 *p) {
  Call("btm_event_filter_complete", {"p"});
  Keep("btm_event_filter_complete.p", p);
}

void btm_read_inq_tx_power_complete(UINT8 *p) {
  Call("btm_read_inq_tx_power_complete", {"p"});
  Keep("btm_read_inq_tx_power_complete.p", p);
}

void btm_set_afh_host_chnl_class_cmplt(UINT8 *p, UINT8 ctr_id) {
  Call("btm_set_afh_host_chnl_class_cmplt", {"p", N(ctr_id)});
  Keep("btm_set_afh_host_chnl_class_cmplt.p", p);
}

void btm_set_ble_host_chnl_class_cmplt(UINT8 *p, UINT8 ctr_id) {
  Call("btm_set_ble_host_chnl_class_cmplt", {"p", N(ctr_id)});
  Keep("btm_set_ble_host_chnl_class_cmplt.p", p);
}

void btm_set_mws_chan_params_cmplt(UINT8 *p, UINT8 ctr_id) {
  Call("btm_set_mws_chan_params_cmplt", {"p", N(ctr_id)});
  Keep("btm_set_mws_chan_params_cmplt.p", p);
}

void btm_set_extrn_frame_cfg_cmplt(UINT8 *p, UINT8 ctr_id) {
  Call("btm_set_extrn_frame_cfg_cmplt", {"p", N(ctr_id)});
  Keep("btm_set_extrn_frame_cfg_cmplt.p", p);
}

// The record has two fields, "p" and the controller id, as for the neighbouring fakes without a
// length. The value of evt_len does not appear in it, so an expected string must not list one. The
// same holds for btm_get_mws_trans_layer_cmplt.
void btm_set_mws_signaling_cmplt(UINT8 *p, UINT16 evt_len, UINT8 ctr_id) {
  Call("btm_set_mws_signaling_cmplt", {"p", N(ctr_id)});
  Keep("btm_set_mws_signaling_cmplt.p", p);
}

void btm_set_mws_trans_layer_cmplt(UINT8 *p, UINT8 ctr_id) {
  Call("btm_set_mws_trans_layer_cmplt", {"p", N(ctr_id)});
  Keep("btm_set_mws_trans_layer_cmplt.p", p);
}

void btm_set_mws_scan_freq_table_cmplt(UINT8 *p, UINT8 ctr_id) {
  Call("btm_set_mws_scan_freq_table_cmplt", {"p", N(ctr_id)});
  Keep("btm_set_mws_scan_freq_table_cmplt.p", p);
}

void btm_set_mws_pattern_cfg_cmplt(UINT8 *p, UINT8 ctr_id) {
  Call("btm_set_mws_pattern_cfg_cmplt", {"p", N(ctr_id)});
  Keep("btm_set_mws_pattern_cfg_cmplt.p", p);
}

void btm_get_mws_trans_layer_cmplt(UINT8 *p, UINT16 evt_len, UINT8 ctr_id) {
  Call("btm_get_mws_trans_layer_cmplt", {"p", N(ctr_id)});
  Keep("btm_get_mws_trans_layer_cmplt.p", p);
}

// The opcode is printed in decimal, so a test written with hex constants has to convert: 0x0C03
// appears as 3075.
void btm_coexist_status_fail(UINT16 opcode, UINT8 status, UINT8 ctr_id) {
  Call("btm_coexist_status_fail", {N(opcode), N(status), N(ctr_id)});
}

void btm_clb_set_clb_complete(UINT8 *p, UINT16 evt_len) {
  Call("btm_clb_set_clb_complete", {"p", N(evt_len)});
  Keep("btm_clb_set_clb_complete.p", p);
}

void btm_clb_set_reserved_lt_addr_complete(UINT8 *p, UINT16 evt_len) {
  Call("btm_clb_set_reserved_lt_addr_complete", {"p", N(evt_len)});
  Keep("btm_clb_set_reserved_lt_addr_complete.p", p);
}

void btm_clb_delete_reserved_lt_addr_complete(UINT8 *p, UINT16 evt_len) {
  Call("btm_clb_delete_reserved_lt_addr_complete", {"p", N(evt_len)});
  Keep("btm_clb_delete_reserved_lt_addr_complete.p", p);
}

void btm_clb_write_clb_data_complete(UINT8 *p, UINT16 evt_len) {
  Call("btm_clb_write_clb_data_complete", {"p", N(evt_len)});
  Keep("btm_clb_write_clb_data_complete.p", p);
}

void btm_clb_read_sync_train_param_complete(UINT8 *p, UINT16 evt_len) {
  Call("btm_clb_read_sync_train_param_complete", {"p", N(evt_len)});
  Keep("btm_clb_read_sync_train_param_complete.p", p);
}

void btm_clb_write_sync_train_param_complete(UINT8 *p, UINT16 evt_len) {
  Call("btm_clb_write_sync_train_param_complete", {"p", N(evt_len)});
  Keep("btm_clb_write_sync_train_param_complete.p", p);
}

// Receives a bare status and not a buffer, so there is nothing to keep and the record is the whole
// trace of the call. The scan enable, white list add and connection create fakes below that take
// only a status behave the same way.
void btm_clb_start_sync_train_status(UINT8 status) {
  Call("btm_clb_start_sync_train_status", {N(status)});
}

void btm_ble_write_adv_enable_complete(UINT8 *p) {
  Call("btm_ble_write_adv_enable_complete", {"p"});
  Keep("btm_ble_write_adv_enable_complete.p", p);
}

void btm_ble_write_scan_enable_complete(UINT8 status) {
  Call("btm_ble_write_scan_enable_complete", {N(status)});
}

void btm_ble_clear_white_list_complete(UINT8 *p, UINT16 evt_len) {
  Call("btm_ble_clear_white_list_complete", {"p", N(evt_len)});
  Keep("btm_ble_clear_white_list_complete.p", p);
}

void btm_ble_add_2_white_list_complete(UINT8 status) {
  Call("btm_ble_add_2_white_list_complete", {N(status)});
}

void btm_ble_remove_from_white_list_complete(UINT8 *p, UINT16 evt_len) {
  Call("btm_ble_remove_from_white_list_complete", {"p", N(evt_len)});
  Keep("btm_ble_remove_from_white_list_complete.p", p);
}

void btm_ble_add_resolving_list_entry_complete(UINT8 *p, UINT16 evt_len) {
  Call("btm_ble_add_resolving_list_entry_complete", {"p", N(evt_len)});
  Keep("btm_ble_add_resolving_list_entry_complete.p", p);
}

void btm_ble_remove_resolving_list_entry_complete(UINT8 *p, UINT16 evt_len) {
  Call("btm_ble_remove_resolving_list_entry_complete", {"p", N(evt_len)});
  Keep("btm_ble_remove_resolving_list_entry_complete.p", p);
}

void btm_ble_clear_resolving_list_complete(UINT8 *p, UINT16 evt_len) {
  Call("btm_ble_clear_resolving_list_complete", {"p", N(evt_len)});
  Keep("btm_ble_clear_resolving_list_complete.p", p);
}

void btm_ble_read_resolving_list_entry_complete(UINT8 *p, UINT16 evt_len) {
  Call("btm_ble_read_resolving_list_entry_complete", {"p", N(evt_len)});
  Keep("btm_ble_read_resolving_list_entry_complete.p", p);
}

void btm_ble_create_ll_conn_complete(UINT8 status) {
  Call("btm_ble_create_ll_conn_complete", {N(status)});
}

// Two arguments are written as "p", the buffer first and the callback last, so 0x2018 as opcode
// gives "btm_ble_rand_enc_complete(p,8216,p)". The callback is never invoked here; a test that
// needs its effect must call it itself.
void btm_ble_rand_enc_complete(UINT8 *p, UINT16 op_code, tBTM_RAND_ENC_CB *p_enc_cplt_cback) {
  Call("btm_ble_rand_enc_complete", {"p", N(op_code), "p"});
  Keep("btm_ble_rand_enc_complete.p", p);
  // A function pointer has no first byte to read, so Keep can't be used. Comparing this address is
  // how a test sees that the right callback was handed on.
  g_ptr["btm_ble_rand_enc_complete.p_enc_cplt_cback"] = (const void *)p_enc_cplt_cback;
}

void btm_ble_read_phy_complete(UINT8 *p, UINT16 evt_len) {
  Call("btm_ble_read_phy_complete", {"p", N(evt_len)});
  Keep("btm_ble_read_phy_complete.p", p);
}

void btm_ble_set_default_phy_complete(UINT8 *p, UINT16 evt_len) {
  Call("btm_ble_set_default_phy_complete", {"p", N(evt_len)});
  Keep("btm_ble_set_default_phy_complete.p", p);
}

void btm_pm_proc_cmd_status(UINT8 status) {
  Call("btm_pm_proc_cmd_status", {N(status)});
}

// The answer is the same for every handle, because g_ret is keyed by function name alone. Code
// that asks about several handles in one run gets one common reply, though each handle appears in
// its own record.
BOOLEAN btm_is_sco_active(UINT16 handle) {
  Call("btm_is_sco_active", {N(handle)});
  return (BOOLEAN)g_ret["btm_is_sco_active"];
}

void btm_acl_reset_paging(void) {
  Call("btm_acl_reset_paging");
}

void btm_acl_set_discing(BOOLEAN discing) {
  Call("btm_acl_set_discing", {N(discing)});
}

void btm_acl_resubmit_page(void) {
  Call("btm_acl_resubmit_page");
}

// The init fakes only record, so none of the state that the real layers would set up exists
// afterwards. Their order in g_calls shows the start-up order across the layers.
void btm_init(void) {
  Call("btm_init");
}

void btm_ble_init(void) {
  Call("btm_ble_init");
}

void btm_uipc_send(UINT16 msg_evt, UINT8 *p_buf, UINT16 msglen) {
  Call("btm_uipc_send", {N(msg_evt), "p", N(msglen)});
  Keep("btm_uipc_send.p_buf", p_buf);
}

// The timer fakes keep the address of the entry and don't read or change it. A test compares that
// address with the entry it let expire, which shows both that the right handler was chosen and
// that it got the right timer.
void btm_dev_timeout(TIMER_LIST_ENT *p_tle) {
  Call("btm_dev_timeout", {"p"});
  g_ptr["btm_dev_timeout.p_tle"] = (const void *)p_tle;
}

void btm_acl_timeout(TIMER_LIST_ENT *p_tle) {
  Call("btm_acl_timeout", {"p"});
  g_ptr["btm_acl_timeout.p_tle"] = (const void *)p_tle;
}

void btm_inq_rmt_name_failed(void) {
  Call("btm_inq_rmt_name_failed");
}

void btm_sync_timeout(TIMER_LIST_ENT *p_tle) {
  Call("btm_sync_timeout", {"p"});
  g_ptr["btm_sync_timeout.p_tle"] = (const void *)p_tle;
}

void btm_ble_timeout(TIMER_LIST_ENT *p_tle) {
  Call("btm_ble_timeout", {"p"});
  g_ptr["btm_ble_timeout.p_tle"] = (const void *)p_tle;
}

BOOLEAN BTM_IsDeviceUp(void) {
  Call("BTM_IsDeviceUp");
  return (BOOLEAN)g_ret["BTM_IsDeviceUp"];
}

// The completion callback is stored but not called, so a reset stays pending from the caller's
// point of view until the test runs the callback. The status returned comes from g_ret and is 0 if
// the test set nothing.
tBTM_STATUS BTM_DeviceReset(tBTM_CMPL_CB *p_cb) {
  Call("BTM_DeviceReset", {"p"});
  g_ptr["BTM_DeviceReset.p_cb"] = (const void *)p_cb;
  return (tBTM_STATUS)g_ret["BTM_DeviceReset"];
}

// The result is set through g_ret and does not depend on the status or handle passed in. The
// address may be null, which prints as "null" and leaves -1 in g_byte0.
BOOLEAN l2c_link_hci_conn_comp(UINT8 status, UINT16 handle, UINT8 *p_bda) {
  Call("l2c_link_hci_conn_comp", {N(status), N(handle), Addr(p_bda)});
  Keep("l2c_link_hci_conn_comp.p_bda", p_bda);
  return (BOOLEAN)g_ret["l2c_link_hci_conn_comp"];
}

BOOLEAN l2c_link_hci_disc_comp(UINT16 handle, UINT8 reason) {
  Call("l2c_link_hci_disc_comp", {N(handle), N(reason)});
  return (BOOLEAN)g_ret["l2c_link_hci_disc_comp"];
}

BOOLEAN l2c_link_hci_disc_failed(UINT16 handle, UINT8 status) {
  Call("l2c_link_hci_disc_failed", {N(handle), N(status)});
  return (BOOLEAN)g_ret["l2c_link_hci_disc_failed"];
}

// The address appears in the record but is not kept, so there is no g_ptr or g_byte0 entry for it;
// the text has all six bytes anyway.
BOOLEAN l2c_link_end_held_handle(UINT16 handle, BD_ADDR bda, tBT_TRANSPORT transport) {
  Call("l2c_link_end_held_handle", {N(handle), Addr(bda), N(transport)});
  return (BOOLEAN)g_ret["l2c_link_end_held_handle"];
}

void l2c_link_role_changed(UINT8 *bd_addr, UINT8 new_role, UINT8 hci_status) {
  Call("l2c_link_role_changed", {Addr(bd_addr), N(new_role), N(hci_status)});
  Keep("l2c_link_role_changed.bd_addr", bd_addr);
}

void l2c_link_process_num_completed_pkts(UINT8 *p) {
  Call("l2c_link_process_num_completed_pkts", {"p"});
  Keep("l2c_link_process_num_completed_pkts.p", p);
}

void l2c_pin_code_request(UINT8 *bd_addr) {
  Call("l2c_pin_code_request", {Addr(bd_addr)});
  Keep("l2c_pin_code_request.bd_addr", bd_addr);
}

// The result is fixed, unlike the other BOOLEAN fakes of this layer, so an entry for this name in
// g_ret has no effect.
BOOLEAN l2c_link_hci_qos_violation(UINT16 handle) {
  Call("l2c_link_hci_qos_violation", {N(handle)});
  return TRUE;
}

// Handle comes first and status second, followed by the three connection values. The parameter
// request fake below also has five numbers but no status: its second field is the minimum
// interval.
void l2cble_process_conn_update_evt(UINT16 handle, UINT8 status, UINT16 interval, UINT16 latency,
                                    UINT16 timeout) {
  Call("l2cble_process_conn_update_evt",
       {N(handle), N(status), N(interval), N(latency), N(timeout)});
}

void l2cble_process_rc_param_request_evt(UINT16 handle, UINT16 int_min, UINT16 int_max,
                                         UINT16 latency, UINT16 timeout) {
  Call("l2cble_process_rc_param_request_evt",
       {N(handle), N(int_min), N(int_max), N(latency), N(timeout)});
}

void l2cble_process_data_length_change_evt(UINT16 handle, UINT16 tx_data_len, UINT16 rx_data_len) {
  Call("l2cble_process_data_length_change_evt", {N(handle), N(tx_data_len), N(rx_data_len)});
}

void l2c_init(void) {
  Call("l2c_init");
}

void l2c_process_timeout(TIMER_LIST_ENT *p_tle) {
  Call("l2c_process_timeout", {"p"});
  g_ptr["l2c_process_timeout.p_tle"] = (const void *)p_tle;
}

void ZEM_InitStack(void) {
  Call("ZEM_InitStack");
}

void PLATFORM_DisableHciTransport(BOOLEAN bDisable) {
  Call("PLATFORM_DisableHciTransport", {N(bDisable)});
}

void hidd_pm_proc_mode_change(UINT8 status, UINT16 handle, UINT8 mode, UINT16 interval) {
  Call("hidd_pm_proc_mode_change", {N(status), N(handle), N(mode), N(interval)});
}

void hidh_proc_repage_timeout(TIMER_LIST_ENT *p_tle) {
  Call("hidh_proc_repage_timeout", {"p"});
  g_ptr["hidh_proc_repage_timeout.p_tle"] = (const void *)p_tle;
}

void sdp_init(void) {
  Call("sdp_init");
}

// The argument is a void pointer, which can't be dereferenced, so it is stored directly and has no
// g_byte0 entry.
void sdp_conn_timeout(void *p_ccb) {
  Call("sdp_conn_timeout", {"p"});
  g_ptr["sdp_conn_timeout.p_ccb"] = (const void *)p_ccb;
}

void gatt_init(void) {
  Call("gatt_init");
}

void gatt_rsp_timeout(TIMER_LIST_ENT *p_tle) {
  Call("gatt_rsp_timeout", {"p"});
  g_ptr["gatt_rsp_timeout.p_tle"] = (const void *)p_tle;
}

void gatt_ind_ack_timeout(TIMER_LIST_ENT *p_tle) {
  Call("gatt_ind_ack_timeout", {"p"});
  g_ptr["gatt_ind_ack_timeout.p_tle"] = (const void *)p_tle;
}

// Returns 0 regardless of g_ret, so a test can't use this fake to produce any other result.
UINT8 srvc_eng_init(void) {
  Call("srvc_eng_init");
  return 0;
}

void SMP_Init(void) {
  Call("SMP_Init");
}

void smp_rsp_timeout(TIMER_LIST_ENT *p_tle) {
  Call("smp_rsp_timeout", {"p"});
  g_ptr["smp_rsp_timeout.p_tle"] = (const void *)p_tle;
}

void rfcomm_process_timeout(TIMER_LIST_ENT *p_tle) {
  Call("rfcomm_process_timeout", {"p"});
  g_ptr["rfcomm_process_timeout.p_tle"] = (const void *)p_tle;
}

void bnep_process_timeout(TIMER_LIST_ENT *p_tle) {
  Call("bnep_process_timeout", {"p"});
  g_ptr["bnep_process_timeout.p_tle"] = (const void *)p_tle;
}

// The four obx event fakes take the same kind of untyped pointer and differ only in name. The name
// in g_calls therefore tells whether an event went to the client or the server side, and whether
// it took the l2c route.
void obx_cl_proc_evt(void *p_evt) {
  Call("obx_cl_proc_evt", {"p"});
  g_ptr["obx_cl_proc_evt.p_evt"] = (const void *)p_evt;
}

void obx_sr_proc_evt(void *p_evt) {
  Call("obx_sr_proc_evt", {"p"});
  g_ptr["obx_sr_proc_evt.p_evt"] = (const void *)p_evt;
}

void obx_cl_proc_l2c_evt(void *p_evt) {
  Call("obx_cl_proc_l2c_evt", {"p"});
  g_ptr["obx_cl_proc_l2c_evt.p_evt"] = (const void *)p_evt;
}

void obx_sr_proc_l2c_evt(void *p_evt) {
  Call("obx_sr_proc_l2c_evt", {"p"});
  g_ptr["obx_sr_proc_l2c_evt.p_evt"] = (const void *)p_evt;
}

void obx_cl_timeout(TIMER_LIST_ENT *p_tle) {
  Call("obx_cl_timeout", {"p"});
  g_ptr["obx_cl_timeout.p_tle"] = (const void *)p_tle;
}

void obx_sr_timeout(TIMER_LIST_ENT *p_tle) {
  Call("obx_sr_timeout", {"p"});
  g_ptr["obx_sr_timeout.p_tle"] = (const void *)p_tle;
}

void obx_sr_sess_timeout(TIMER_LIST_ENT *p_tle) {
  Call("obx_sr_sess_timeout", {"p"});
  g_ptr["obx_sr_sess_timeout.p_tle"] = (const void *)p_tle;
}

// The message is neither read nor freed here, and the same goes for the other fakes that take a
// BT_HDR. If the caller gives the buffer away, it stays allocated until the test releases it
// through g_ptr or its own pointer.
void ftp_srvr_hdl_event(BT_HDR *p_msg) {
  Call("ftp_srvr_hdl_event", {"p"});
  g_ptr["ftp_srvr_hdl_event.p_msg"] = (const void *)p_msg;
}

void sap_proc_btu_event(BT_HDR *p_msg) {
  Call("sap_proc_btu_event", {"p"});
  g_ptr["sap_proc_btu_event.p_msg"] = (const void *)p_msg;
}

void sap_process_timeout(TIMER_LIST_ENT *p_tle) {
  Call("sap_process_timeout", {"p"});
  g_ptr["sap_process_timeout.p_tle"] = (const void *)p_tle;
}

void opp_srvr_hdl_event(BT_HDR *p_msg) {
  Call("opp_srvr_hdl_event", {"p"});
  g_ptr["opp_srvr_hdl_event.p_msg"] = (const void *)p_msg;
}

void bip_proc_btu_event(BT_HDR *p_msg) {
  Call("bip_proc_btu_event", {"p"});
  g_ptr["bip_proc_btu_event.p_msg"] = (const void *)p_msg;
}

void avdt_process_timeout(TIMER_LIST_ENT *p_tle) {
  Call("avdt_process_timeout", {"p"});
  g_ptr["avdt_process_timeout.p_tle"] = (const void *)p_tle;
}

void avrc_process_timeout(TIMER_LIST_ENT *p_tle) {
  Call("avrc_process_timeout", {"p"});
  g_ptr["avrc_process_timeout.p_tle"] = (const void *)p_tle;
}

void mca_process_timeout(TIMER_LIST_ENT *p_tle) {
  Call("mca_process_timeout", {"p"});
  g_ptr["mca_process_timeout.p_tle"] = (const void *)p_tle;
}

void bta_sys_init(void) {
  Call("bta_sys_init");
}

// Repeated ticks each add an identical line, so a test finds the number of updates by counting
// equal entries in g_calls.
void bta_sys_timer_update(void) {
  Call("bta_sys_timer_update");
}

// Writes the finished string straight to g_calls; the result is the same text that Call would
// build for a function without arguments.
void l2c_enhanced_flush_complete(void) {
  g_calls.push_back("l2c_enhanced_flush_complete()");
}

// Neither output array is written, and the result is always 0, so the caller's arrays keep the
// contents they had. The two pointers don't appear in the record, which has empty brackets.
UINT8 l2c_link_pkts_rcvd(UINT16 *num_pkts, UINT16 *handles) {
  g_calls.push_back("l2c_link_pkts_rcvd()");
  return 0;
}
