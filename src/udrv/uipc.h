/* The IPC channels: one entry for every channel between the daemon and its local clients
 * (control socket, socket servers, FIFOs, shared-memory rings, the lite driver file). */
#ifndef UIPC_H
#define UIPC_H

#include "include/bt_types.h"
#include "udrv/uipc_msg.h"

#include <pthread.h>

/* Channel numbers. */
typedef UINT8 tUIPC_CH_ID;

#define UIPC_CH_ID_LITE 1
#define UIPC_CH_ID_CTRL 3
#define UIPC_CH_ID_HH 4
#define UIPC_CH_ID_AV_AUDIO 5
#define UIPC_CH_ID_AV_AUDIO_2 6
#define UIPC_CH_ID_AVK_AUDIO 7
#define UIPC_CH_ID_AVK_AUDIO_2 8
#define UIPC_CH_ID_SCO 9
#define UIPC_CH_ID_SCO_RX 10 /* key of "sco-rx-rb" only; not a channel */
#define UIPC_CH_ID_DG_FIRST 11
#define UIPC_CH_ID_DG_LAST 30
#define UIPC_CH_ID_HL_FIRST 31
#define UIPC_CH_ID_HL_LAST 34
#define UIPC_CH_ID_NSA 35
#define UIPC_CH_ID_CTRL_2 38
#define UIPC_CH_ID_PBC_FIRST 39
#define UIPC_CH_ID_PBC_LAST 40
#define UIPC_CH_ID_PBS 41
#define UIPC_CH_ID_MCE_RX_FIRST 42
#define UIPC_CH_ID_MCE_RX_LAST 43
#define UIPC_CH_ID_MCE_TX_FIRST 44
#define UIPC_CH_ID_MCE_TX_LAST 45
#define UIPC_CH_ID_SAC 46
#define UIPC_CH_ID_PAN_FIRST 48
#define UIPC_CH_ID_PAN_LAST 54
#define UIPC_CH_ID_MESH_FIRST 55
#define UIPC_CH_ID_MESH_LAST 56

/* A channel user's callback. It runs on an IPC thread and owns the buffer it is given. */
typedef void(tUIPC_RCV_CBACK)(BT_HDR *p_msg);

/* Length of the path prefix field. */
#define UIPC_PATH_LEN 100

/* The one instance of the layer: the path prefix of every socket, FIFO and ring. */
typedef struct {
  char path[UIPC_PATH_LEN];
} tUIPC;

extern tUIPC uipc_cb;

void UIPC_Init(void *p_data);
BOOLEAN UIPC_Open(tUIPC_CH_ID ch_id, tUIPC_RCV_CBACK *p_cback);
void UIPC_Close(tUIPC_CH_ID ch_id);
BOOLEAN UIPC_Send(tUIPC_CH_ID ch_id, UINT16 msg_evt, UINT8 *p_buf, UINT16 msglen);
BOOLEAN UIPC_SendBuf(tUIPC_CH_ID ch_id, BT_HDR *p_msg);
/* On the profile socket channels (data gateway, health, PAN), *p_msg_evt (when given) receives
 * the client connection the read met, which UIPC_RESET may name later (0: none). */
UINT32 UIPC_Read(tUIPC_CH_ID ch_id, UINT16 *p_msg_evt, UINT8 *p_buf, UINT32 len);
BOOLEAN UIPC_ReadBuf(tUIPC_CH_ID ch_id, BT_HDR *p_msg);
BOOLEAN UIPC_Ioctl(tUIPC_CH_ID ch_id, UINT32 request, void *param);

/* Mutex wrappers (default attributes). init, lock and unlock return the platform's result,
 * delete returns 0 or -1. A failure is printed to standard error with its reason. */
typedef pthread_mutex_t tMUTEX;
int init_mutex(tMUTEX *p_mutex);
int delete_mutex(tMUTEX *p_mutex);
int lock_mutex(tMUTEX *p_mutex);
int unlock_mutex(tMUTEX *p_mutex);

/* Clean-up on a fatal signal, in this order: FIFO files, rings and their semaphores,
 * socket files. */
void uipc_fifo_terminate(void);
void uipc_rb_terminate(void);
void uipc_sv_socket_terminate(void);

#endif /* UIPC_H */
