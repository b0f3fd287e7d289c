/* L2CAP: the entry points that the HCI transport, the stack task and the HCI event dispatcher
 * call. */
#ifndef L2C_INT_H
#define L2C_INT_H

#include "include/bt_types.h"
#include "include/gki_types.h"
#include "stack/btm/btm_api.h"

BOOLEAN l2c_link_hci_conn_comp(UINT8 status, UINT16 handle, UINT8 *p_bda);
BOOLEAN l2c_link_hci_disc_comp(UINT16 handle, UINT8 reason);
void l2c_link_role_changed(UINT8 *bd_addr, UINT8 new_role, UINT8 hci_status);
void l2c_link_process_num_completed_pkts(UINT8 *p);
void l2c_pin_code_request(UINT8 *bd_addr);
void l2c_link_hci_qos_violation(UINT16 handle);
void l2cble_process_conn_update_evt(UINT16 handle, UINT8 status, UINT16 interval, UINT16 latency,
                                    UINT16 timeout);
void l2cble_process_rc_param_request_evt(UINT16 handle, UINT16 int_min, UINT16 int_max,
                                         UINT16 latency, UINT16 timeout);
void l2cble_process_data_length_change_evt(UINT16 handle, UINT16 tx_data_len, UINT16 rx_data_len);
BT_HDR *l2cap_link_chk_pkt_start(BT_HDR *p_cur_buf);
BOOLEAN l2cap_link_chk_pkt_end(void);
void l2c_init(void);
void l2c_rcv_acl_data(BT_HDR *p_msg);
void l2c_link_segments_xmitted(BT_HDR *p_msg);
void l2c_process_timeout(TIMER_LIST_ENT *p_tle);

/* What the device manager tells L2CAP during the controller bring-up and link set-up. */
void l2cu_device_reset(void);
void l2c_link_processs_num_bufs(UINT16 num_lm_acl_bufs);
void l2c_link_processs_ble_num_bufs(UINT16 num_lm_ble_bufs);
void l2cu_set_non_flushable_pbf(BOOLEAN is_supported);
void l2cu_resubmit_pending_sec_req(BD_ADDR p_bda);

/* Lite-stack synchronisation: the handover asks whether a switch may start, moves the listed
 * channels to or from the lite stack, and aborts. */
BOOLEAN l2c_sync_notify(UINT8 code);
void l2c_sync_rcv_sync_info(BT_HDR *p_msg);
void l2c_sync_request(tBTM_SYNC_INFO *p_sync_info, tBTM_SYNC_CPLT_CBACK *p_cback);
void l2c_sync_reset(void);

#endif /* L2C_INT_H */
