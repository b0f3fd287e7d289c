/* The PAN service's call-ins: what the platform tells it about its side of the frame path.
 * Each posts a message to the stack task. */
#ifndef BTA_PAN_CI_H
#define BTA_PAN_CI_H

#include "bta/pan/bta_pan_api.h"

#define BTA_PAN_MAX_FILTERS 10

void bta_pan_ci_tx_ready(UINT32 handle);
void bta_pan_ci_rx_ready(UINT32 handle);
void bta_pan_ci_tx_flow(UINT32 handle, BOOLEAN enable);
void bta_pan_ci_rx_write(UINT32 handle, BD_ADDR dst, BD_ADDR src, UINT16 protocol, UINT8 *p_data,
                         UINT16 len, BOOLEAN ext);
void bta_pan_ci_rx_writebuf(UINT32 handle, BD_ADDR dst, BD_ADDR src, UINT16 protocol, BT_HDR *p_buf,
                            BOOLEAN ext);
/* With frames pulled toward the application: the connection's oldest frame from the peer
 * with its addresses, protocol, extension and forward flags; NULL when none waits. The buffer,
 * its data at its offset, becomes the caller's. Stack task only (the transmit path call-out
 * calls it). */
BT_HDR *bta_pan_ci_readbuf(UINT32 handle, BD_ADDR src, BD_ADDR dst, UINT16 *p_protocol,
                           BOOLEAN *p_ext, BOOLEAN *p_forward);
/* Filters for a connection, at most 10 ranges: starts then ends (protocol types, or 6-byte
 * addresses). A refusal comes back through the filter call-out as an answer that failed. */
tBTA_STATUS bta_pan_ci_set_pfilters(UINT32 handle, UINT16 num_filters, UINT16 *p_start_array,
                                    UINT16 *p_end_array);
tBTA_STATUS bta_pan_ci_set_mfilters(UINT32 handle, UINT16 num_mcast_filters, UINT8 *p_start_array,
                                    UINT8 *p_end_array);

#endif /* BTA_PAN_CI_H */
