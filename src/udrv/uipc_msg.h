/* Events that IPC channels deliver to their users, and the ioctl requests of the channels. */
#ifndef UIPC_MSG_H
#define UIPC_MSG_H

/* Events carried in BT_HDR.event of the buffers handed to channel callbacks. */
#define UIPC_EVT_OPEN 1     /* a client connected; layer_specific = client slot */
#define UIPC_EVT_CLOSE 2    /* the client or writer went away, or the channel was stopped */
#define UIPC_EVT_RX_DATA 3  /* data received; the bytes follow the header at offset 0 */
#define UIPC_EVT_RX_READY 4 /* data is waiting; read it with UIPC_Read */
#define UIPC_EVT_TX_READY 5 /* the peer can take data again */

/* Ioctl requests. */
#define UIPC_REQ_TX_FLUSH 1
#define UIPC_REQ_RX_FLUSH 2
#define UIPC_WRITE_BLOCK 3
#define UIPC_WRITE_NONBLOCK 4
#define UIPC_REG_CBACK 5
#define UIPC_SET_RX_WM 6
#define UIPC_REQ_TX_READY 7
#define UIPC_REQ_RX_READY 8
#define UIPC_RESET 9
#define UIPC_READ_ERROR 10

#endif /* UIPC_MSG_H */
