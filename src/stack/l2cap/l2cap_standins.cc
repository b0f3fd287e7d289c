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

/* Lite-stack handover. */
void l2c_sync_after_link_adjust_allocation(void) {}
void l2c_sync_remove_switched_ccb(tL2C_CCB *p_ccb) {}
