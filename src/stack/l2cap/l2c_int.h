/* L2CAP: the entry points that the HCI transport, the stack task and the HCI event dispatcher
 * call. */
#ifndef L2C_INT_H
#define L2C_INT_H

#include "include/bt_types.h"
#include "include/gki_types.h"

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
void l2cble_notify_le_connection(BD_ADDR bda);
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

/* What the device manager's LE part tells or asks of L2CAP's LE links. */
struct t_l2c_lcb;
void l2cble_conn_comp(UINT16 handle, UINT8 role, BD_ADDR bda, UINT8 type, UINT16 conn_interval,
                      UINT16 conn_latency, UINT16 conn_timeout);
BOOLEAN l2cble_init_direct_conn(struct t_l2c_lcb *p_lcb);
BOOLEAN l2cu_start_post_bond_timer(UINT16 handle);

#endif /* L2C_INT_H */
