/* Profile channels on local sockets: the data gateway (11-30), health (31-34) and PAN (48-54)
 * give each channel its own one-client socket server in non-blocking, notify-only mode, track
 * whether the client is connected and stamp the channel id on every event; the NFC relay (35)
 * is a five-client server whose raw events go straight to its user. */
#ifndef UIPC_SOCK_CH_H
#define UIPC_SOCK_CH_H

#include "udrv/uipc_int.h"
#include "udrv/uipc_sv_socket.h"

#include <atomic>

#define UIPC_SV_DG_NUM 20
#define UIPC_SV_HL_NUM 4
#define UIPC_SV_PAN_NUM 7

/* state bits */
#define UIPC_SV_CH_STATE_OPEN 0x01
#define UIPC_SV_CH_STATE_CONNECTED 0x02

/* The mode of the profile socket servers: non-blocking, receive and transmit notify (0x0B). */
#define UIPC_SV_CH_SOCKET_MODE \
  (UIPC_SV_SOCKET_MODE_NONBLOCK | UIPC_SV_SOCKET_MODE_RX_NOTIFY | UIPC_SV_SOCKET_MODE_TX_NOTIFY)

#define UIPC_NSA_SOCKET_NAME "./bt-nci-socket"

/* One channel. Its server's thread updates state and reads the callback while the callers'
 * tasks open, close, send and read: atomics. */
typedef struct {
  std::atomic<BOOLEAN> in_use;
  std::atomic<UINT8> state;
  std::atomic<tUIPC_RCV_CBACK *> p_callback;
  tUIPC_SV_SOCKET_SERVER_DESC server_desc;
} tUIPC_SV_SOCK_CHANNEL;

typedef tUIPC_SV_SOCK_CHANNEL tUIPC_SV_DG_CHANNEL;
typedef tUIPC_SV_SOCK_CHANNEL tUIPC_SV_HL_CHANNEL;
typedef tUIPC_SV_SOCK_CHANNEL tUIPC_SV_PAN_CHANNEL;

typedef struct {
  tUIPC_SV_DG_CHANNEL channel[UIPC_SV_DG_NUM];
} tUIPC_SV_DG_CB;
typedef struct {
  tUIPC_SV_HL_CHANNEL channel[UIPC_SV_HL_NUM];
} tUIPC_SV_HL_CB;
typedef struct {
  tUIPC_SV_PAN_CHANNEL channel[UIPC_SV_PAN_NUM];
} tUIPC_SV_PAN_CB;
typedef struct {
  tUIPC_SV_SOCKET_SERVER_DESC socket_desc; /* UIPC_SV_SOCKET_SERVER_MAX while closed */
} tUIPC_SV_NSA_CB;

extern tUIPC_SV_DG_CB uipc_sv_dg_cb;
extern tUIPC_SV_HL_CB uipc_sv_hl_cb;
extern tUIPC_SV_PAN_CB uipc_sv_pan_cb;
extern tUIPC_SV_NSA_CB uipc_sv_nsa_cb;

/* The fixed socket callback of each channel index. */
extern tUIPC_RCV_CBACK *const uipc_sv_dg_cback_tab[UIPC_SV_DG_NUM];
extern tUIPC_RCV_CBACK *const uipc_sv_hl_cback_tab[UIPC_SV_HL_NUM];
extern tUIPC_RCV_CBACK *const uipc_sv_pan_cback_tab[UIPC_SV_PAN_NUM];

#endif /* UIPC_SOCK_CH_H */
