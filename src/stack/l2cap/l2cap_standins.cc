/* Stands in for the L2CAP layer until the real module lands. */
#include "server/sys/zivo_boot.h"
#include "include/bt_trace.h"

UINT8 L2CA_SetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF) {
    zivo_trace_level_store(l2c_trace_level, new_level);
  }
  return l2c_trace_level;
}

/* Stands in for the l2cap layer's entry points until that module lands. */
#include "stack/l2cap/l2c_int.h"
#include "gki/gki.h"

BOOLEAN l2c_link_hci_conn_comp(UINT8 status, UINT16 handle, UINT8 *p_bda) {
  return FALSE;
}

BOOLEAN l2c_link_hci_disc_comp(UINT16 handle, UINT8 reason) {
  return FALSE;
}

void l2c_link_role_changed(UINT8 *bd_addr, UINT8 new_role, UINT8 hci_status) {}

void l2c_link_process_num_completed_pkts(UINT8 *p) {}

void l2c_pin_code_request(UINT8 *bd_addr) {}

void l2c_link_hci_qos_violation(UINT16 handle) {}

void l2cble_process_conn_update_evt(UINT16 handle, UINT8 status, UINT16 interval, UINT16 latency,
                                    UINT16 timeout) {}

void l2cble_process_rc_param_request_evt(UINT16 handle, UINT16 int_min, UINT16 int_max,
                                         UINT16 latency, UINT16 timeout) {}

void l2cble_process_data_length_change_evt(UINT16 handle, UINT16 tx_data_len, UINT16 rx_data_len) {}

BT_HDR *l2cap_link_chk_pkt_start(BT_HDR *p_cur_buf) {
  return p_cur_buf;
}

BOOLEAN l2cap_link_chk_pkt_end(void) {
  return TRUE;
}

void l2c_init(void) {}

void l2c_rcv_acl_data(BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
}

void l2c_link_segments_xmitted(BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
}

void l2c_process_timeout(TIMER_LIST_ENT *p_tle) {}

/* Stand in for L2CAP's link-buffer and reset handling until the L2CAP module lands. */
void l2cu_device_reset(void) {}

void l2c_link_processs_num_bufs(UINT16 num_lm_acl_bufs) {}

void l2c_link_processs_ble_num_bufs(UINT16 num_lm_ble_bufs) {}

void l2cu_set_non_flushable_pbf(BOOLEAN is_supported) {}

void l2cu_resubmit_pending_sec_req(BD_ADDR p_bda) {}
