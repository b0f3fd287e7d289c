/* Data sockets whose read found no buffer (server task only).
 *
 * A module reads a data socket when its receive notice comes, into a buffer of its own size. When
 * none is free, arming the notice again at once would bring it straight back while the socket
 * holds bytes, and the server task (and every task the module's read goes through) would spin
 * until a buffer returns. Instead the channel waits: its notice is armed again once a buffer of
 * that size is free, tried with the server task's kept posts (zivo_sv_post_or_keep: on each pass
 * and every ZIVO_SV_OWNER_RETRY_TICKS while any is kept), so the notice goes round at most once
 * for each time a buffer was found free. */
#ifndef ZIVO_SV_RX_WAIT_H
#define ZIVO_SV_RX_WAIT_H

#include "include/bt_types.h"
#include "udrv/uipc.h"

/* The channel's read found no buffer of `size` bytes: its receive notice is armed again once one
 * is free, and not before. */
void zivo_sv_rx_wait_buf(tUIPC_CH_ID ch, UINT16 size);
/* TRUE while the channel waits for a buffer: the module arms the notice no sooner. */
BOOLEAN zivo_sv_rx_waiting(tUIPC_CH_ID ch);
/* The channel's socket server closed: its wait arms nothing for the channel's next connection. */
void zivo_sv_rx_wait_drop(tUIPC_CH_ID ch);

/* The waits are tried by one kept post, whatever the number of channels waiting. */
#define ZIVO_SV_RX_WAIT_KEPT_POSTS 1

#endif /* ZIVO_SV_RX_WAIT_H */
