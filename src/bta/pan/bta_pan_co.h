/* The PAN service's call-outs, served by the platform (stack task). */
#ifndef BTA_PAN_CO_H
#define BTA_PAN_CO_H

#include "bta/pan/bta_pan_api.h"

/* Flow mask: low nibble toward the peer, high nibble toward the application. */
#define BTA_PAN_RX_PUSH 0x00
#define BTA_PAN_RX_PUSH_BUF 0x01
#define BTA_PAN_RX_PULL 0x02
#define BTA_PAN_TX_PUSH 0x00
#define BTA_PAN_TX_PUSH_BUF 0x10
#define BTA_PAN_TX_PULL 0x20
#define BTA_PAN_RX_MASK 0x0F
#define BTA_PAN_TX_MASK 0xF0

UINT8 bta_pan_co_init(UINT8 *q_level);
void bta_pan_co_open(UINT32 handle, UINT8 app_id, tBTA_PAN_ROLE local_role, tBTA_PAN_ROLE peer_role,
                     BD_ADDR peer_addr);
void bta_pan_co_close(UINT32 handle, UINT8 app_id);
void bta_pan_co_tx_path(UINT32 handle, UINT8 app_id);
void bta_pan_co_rx_path(UINT32 handle, UINT8 app_id);
/* A frame for the application; the call-out owns the buffer. */
void bta_pan_co_tx_writebuf(UINT32 handle, UINT8 app_id, BD_ADDR src, BD_ADDR dst, UINT16 protocol,
                            BT_HDR *p_buf, BOOLEAN ext, BOOLEAN forward);
/* The link's flow toward the peer: FALSE when the word did not reach the application, which the
 * service then gives the link's flow again from its settle run. */
BOOLEAN bta_pan_co_rx_flow(UINT32 handle, UINT8 app_id, BOOLEAN enable);
/* Filters: set by the peer (indication TRUE, with the list bytes) or the peer's answer to
 * ours (FALSE); result TRUE when it failed. */
void bta_pan_co_pfilt_ind(UINT32 handle, BOOLEAN indication, BOOLEAN result, UINT16 len,
                          UINT8 *p_filters);
void bta_pan_co_mfilt_ind(UINT32 handle, BOOLEAN indication, BOOLEAN result, UINT16 len,
                          UINT8 *p_filters);

#endif /* BTA_PAN_CO_H */
