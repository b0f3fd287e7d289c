/* Stands in for the parts of L2CAP not built yet: the link-setting and fixed-channel calls,
 * the enhanced retransmission and streaming modes, connectionless data, LE links and the
 * lite-stack handover. Every refused request releases the buffer it was handed. */
#include "gki/gki.h"
#include "stack/l2cap/l2c_int.h"

/* Link settings and fixed channels. */
BOOLEAN L2CA_Ping(BD_ADDR p_bd_addr, tL2CA_ECHO_RSP_CB *p_callback) {
  return FALSE;
}
BOOLEAN L2CA_Echo(BD_ADDR p_bd_addr, BT_HDR *p_data, tL2CA_ECHO_DATA_CB *p_callback) {
  return TRUE;
}
BOOLEAN L2CA_SetIdleTimeout(UINT16 cid, UINT16 timeout, BOOLEAN is_global) {
  return FALSE;
}
BOOLEAN L2CA_SetIdleTimeoutByBdAddr(BD_ADDR bd_addr, UINT16 timeout, tBT_TRANSPORT transport) {
  return FALSE;
}
BOOLEAN L2CA_SetFlushTimeout(BD_ADDR bd_addr, UINT16 flush_tout) {
  return FALSE;
}
UINT8 L2CA_SetDesireRole(UINT8 new_role) {
  return l2cb.desire_role;
}
BOOLEAN L2CA_SetAclPriority(BD_ADDR bd_addr, UINT8 priority) {
  return FALSE;
}
BOOLEAN L2CA_SetAclPriorityExt(BD_ADDR bd_addr, UINT8 priority, UINT8 direction) {
  return FALSE;
}
BOOLEAN L2CA_GetPeerFeatures(BD_ADDR bd_addr, UINT32 *p_ext_feat, UINT8 *p_chnl_mask) {
  return FALSE;
}
BOOLEAN L2CA_GetBDAddrbyHandle(UINT16 handle, BD_ADDR bd_addr) {
  return FALSE;
}
BOOLEAN L2CA_RegForNoCPEvt(tL2CA_NOCP_CB *p_cb, BD_ADDR p_bda) {
  return FALSE;
}
UINT8 L2CA_ReserveACLBuffer(UINT8 num_buffer, tL2CA_RESERVE_CMPL_CBACK *p_cback) {
  return L2CAP_RESERVE_DONE;
}
void L2CA_UnreserveACLBuffer(UINT8 num_buffer) {}
BOOLEAN L2CA_RegisterFixedChannel(UINT16 fixed_cid, tL2CAP_FIXED_CHNL_REG *p_freg) {
  return FALSE;
}
BOOLEAN L2CA_ConnectFixedChnl(UINT16 fixed_cid, BD_ADDR rem_bda) {
  return FALSE;
}
UINT16 L2CA_SendFixedChnlData(UINT16 fixed_cid, BD_ADDR rem_bda, BT_HDR *p_buf) {
  GKI_freebuf(p_buf);
  return L2CAP_DW_FAILED;
}
BOOLEAN L2CA_RemoveFixedChnl(UINT16 fixed_cid, BD_ADDR rem_bda) {
  return FALSE;
}
BOOLEAN L2CA_SetFixedChannelTout(BD_ADDR rem_bda, UINT16 fixed_cid, UINT16 idle_tout) {
  return FALSE;
}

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
