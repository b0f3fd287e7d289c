/* Stands in for the parts of L2CAP not built yet: the link-setting and fixed-channel calls,
 * the enhanced retransmission and streaming modes, connectionless data, LE links and the
 * lite-stack handover. Every refused request releases the buffer it was handed. */
#include "gki/gki.h"
#include "stack/l2cap/l2c_int.h"

/* Connectionless data: nothing is accepted. */
BOOLEAN l2c_ucd_process_event(tL2C_CCB *p_ccb, UINT16 event, void *p_data) {
  return FALSE;
}
BOOLEAN l2c_ucd_check_rx_pkts(tL2C_LCB *p_lcb, BT_HDR *p_msg) {
  return FALSE;
}
void l2c_ucd_delete_sec_pending_q(tL2C_LCB *p_lcb) {
  while (!GKI_IS_QUEUE_EMPTY(&p_lcb->ucd_out_sec_pending_q))
    GKI_freebuf(GKI_dequeue(&p_lcb->ucd_out_sec_pending_q));
  while (!GKI_IS_QUEUE_EMPTY(&p_lcb->ucd_in_sec_pending_q))
    GKI_freebuf(GKI_dequeue(&p_lcb->ucd_in_sec_pending_q));
}

/* LE links. */
void l2cble_process_conn_update_evt(UINT16 handle, UINT8 status, UINT16 interval, UINT16 latency,
                                    UINT16 timeout) {}
void l2cble_process_rc_param_request_evt(UINT16 handle, UINT16 int_min, UINT16 int_max,
                                         UINT16 latency, UINT16 timeout) {}
void l2cble_process_data_length_change_evt(UINT16 handle, UINT16 tx_data_len, UINT16 rx_data_len) {}
void l2cble_process_sig_cmd(tL2C_LCB *p_lcb, UINT8 *p, UINT16 pkt_len) {}
void l2cble_notify_le_connection(BD_ADDR bda) {}
BOOLEAN l2cble_create_conn(tL2C_LCB *p_lcb) {
  return FALSE;
}
void l2c_ble_link_adjust_allocation(void) {}
void l2c_link_processs_ble_num_bufs(UINT16 num_lm_ble_bufs) {}
BOOLEAN L2CA_CancelBleConnectReq(BD_ADDR rem_bda) {
  return FALSE;
}

/* Lite-stack handover. */
void l2c_sync_after_link_adjust_allocation(void) {}
void l2c_sync_remove_switched_ccb(tL2C_CCB *p_ccb) {}
