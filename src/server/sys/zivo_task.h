/* The server task (task 5): its mailbox-0 messages, the module ids of forwarded events, the
 * three forwarders and the client table. */
#ifndef ZIVO_TASK_H
#define ZIVO_TASK_H

#include "include/bt_types.h"
#include "server/sys/zivo_status.h"
#include "udrv/uipc.h"

#include <atomic>

/* Mailbox-0 message types (BT_HDR.event). */
#define ZIVO_SV_CLIENT_CONNECTED_EVT 1
#define ZIVO_SV_CLIENT_DISCONNECTED_EVT 2
#define ZIVO_SV_CLIENT_RX_DATA_EVT 3
#define ZIVO_SV_BTA_EVT 6
#define ZIVO_SV_BTA_CO_EVT 7
#define ZIVO_SV_UIPC_EVT 8

/* Server modules, as named in forwarded events. */
typedef UINT32 tZIVO_MODULE_ID;
enum {
  ZIVO_SV_MODULE_DM = 0,
  ZIVO_SV_MODULE_DM_3DS = 1,
  ZIVO_SV_MODULE_DM_BLE_PHY = 2,
  ZIVO_SV_MODULE_DM_BLE = 3,
  ZIVO_SV_MODULE_SEC = 4,
  ZIVO_SV_MODULE_DISC = 5,
  ZIVO_SV_MODULE_HH = 6,
  ZIVO_SV_MODULE_HH_MIP = 7,
  ZIVO_SV_MODULE_HD = 8,
  ZIVO_SV_MODULE_PBS = 9,
  ZIVO_SV_MODULE_PBC = 10,
  ZIVO_SV_MODULE_FTS = 11,
  ZIVO_SV_MODULE_FTC = 12,
  ZIVO_SV_MODULE_OPS = 13,
  ZIVO_SV_MODULE_OPC = 14,
  ZIVO_SV_MODULE_AV = 15,
  ZIVO_SV_MODULE_AV_BAV = 16,
  ZIVO_SV_MODULE_AV_MIP = 17,
  ZIVO_SV_MODULE_AVK = 18,
  ZIVO_SV_MODULE_HS = 19,
  ZIVO_SV_MODULE_AG = 20,
  ZIVO_SV_MODULE_DG = 21,
  ZIVO_SV_MODULE_HL = 22,
  ZIVO_SV_MODULE_BLE_CL = 23,
  ZIVO_SV_MODULE_BLE_SE = 24,
  ZIVO_SV_MODULE_TM = 25,
  ZIVO_SV_MODULE_MCE = 26,
  ZIVO_SV_MODULE_SC = 27,
  ZIVO_SV_MODULE_PAN = 28,
  ZIVO_SV_MODULE_SAC = 29,
  ZIVO_SV_MODULE_FM = 30,
  ZIVO_SV_MODULE_CCE = 31,
  ZIVO_SV_MODULE_MESH = 32,
  ZIVO_SV_MODULE_MAX = 33
};

/* Forwarded application-layer (type 6) and call-out (type 7) events; the data follow the
 * 16-byte header and hdr.len holds their length. */
typedef struct {
  BT_HDR hdr;
  tZIVO_MODULE_ID module;
  UINT16 event;
} tZIVO_BTA_CO_MSG;

/* Forwarded data-channel events (type 8), with the channel they came from. */
typedef struct {
  BT_HDR hdr;
  tZIVO_MODULE_ID module;
  UINT16 event;
  tUIPC_CH_ID channel_id;
} tZIVO_UIPC_MSG;

/* Where the copied data start in every forwarded message. */
#define ZIVO_SV_FWD_HDR_SIZE 16
static_assert(sizeof(tZIVO_BTA_CO_MSG) == ZIVO_SV_FWD_HDR_SIZE, "forward header size");
static_assert(sizeof(tZIVO_UIPC_MSG) == ZIVO_SV_FWD_HDR_SIZE, "forward header size");

/* One slot per client number; -1 = no client. Written by the server task only. */
extern std::atomic<tZIVO_CLIENT_NB> zivo_client_table[ZIVO_CLIENT_NB_MAX];

void zivo_sv_task(UINT32 param);
void zivo_sv_init_profiles(void);
void zivo_sv_control_cback(BT_HDR *p_msg);
/* Runs one message of the server task's mailbox 0 (the caller frees it). */
void zivo_sv_handle_msg(BT_HDR *p_msg);
/* The server task took a message from its mailbox, before it runs it: a forwarded event is no
 * longer merged into, and it counts towards the turn of the events kept after it was posted. */
void zivo_sv_forward_taken(BT_HDR *p_msg);
/* The server task runs the forwarded events that were kept for want of a buffer, in the order
 * they came, each once every message posted to the mailbox before it has been run: before it
 * takes each message, and on ZIVO_SV_FWD_KEPT_EVT, which wakes the task when one is kept. */
void zivo_sv_forward_settle(void);
#define ZIVO_SV_FWD_KEPT_EVT EVENT_MASK(APPL_EVT_0)
/* Bytes of kept forwarded events not yet run: 0 once the server task has caught up. */
UINT32 zivo_sv_forward_kept(void);

/* The forwarders copy a service's event and post it to the server task. An event that finds no
 * buffer is not lost: it is kept and the server task runs it in its turn (zivo_sv_forward_settle),
 * behind the module's earlier events and ahead of its later ones. Only an event that finds no
 * room there either is lost, traced. */
void zivo_sv_cback_forward(tZIVO_MODULE_ID module, UINT16 event, void *p_data, UINT16 length);
/* zivo_sv_cback_forward of a record followed by the bytes it heads (a listing, a report), copied
 * into the message as one: no buffer is taken to join them first. */
void zivo_sv_cback_forward_rec(tZIVO_MODULE_ID module, UINT16 event, const void *p_rec,
                               UINT16 rec_len, const void *p_data, UINT16 data_len);
/* zivo_sv_cback_forward for what a timer of the stack task reports: FALSE when it was neither
 * posted nor kept, so that the timer runs again a little later and the report is not lost. */
BOOLEAN zivo_sv_timer_forward(tZIVO_MODULE_ID module, UINT16 event, void *p_data, UINT16 length);
/* Adds what a newer progress report of the same size counted to one that still waits for the
 * server task; FALSE when the two cannot be joined (say, the sum would not fit its field). */
typedef BOOLEAN(tZIVO_SV_PROGRESS_MERGE)(UINT8 *p_waiting, const UINT8 *p_new, UINT16 length);
/* Forwards a progress report as zivo_sv_cback_forward does, except that at most one per module
 * waits for the server task (in the mailbox or kept): a newer one is merged into it. So a server
 * task held up (say, by a client that reads nothing) never lets one report per received packet fill
 * the pools. */
void zivo_sv_progress_forward(tZIVO_MODULE_ID module, UINT16 event, void *p_data, UINT16 length,
                              tZIVO_SV_PROGRESS_MERGE *p_merge);
/* The progress report of the file transfer modules, laid out as their clients get it: the
 * object's size, then the bytes moved since the last report, 32 bits each, little-endian.
 * Forwarded with zivo_sv_progress_forward: reports that wait are summed. */
#define ZIVO_SV_PROGRESS_REC_LEN 8
/* The merge of records that hold the object's size (32 bits) at 0 and the bytes moved (16 bits)
 * at 4, little-endian: joined while the sum fits. */
BOOLEAN zivo_sv_progress_merge16(UINT8 *p_waiting, const UINT8 *p_new, UINT16 length);
void zivo_sv_progress_rec_forward(tZIVO_MODULE_ID module, UINT16 event, UINT32 size, UINT32 bytes);
/* zivo_sv_cback_forward for a call-out's request: FALSE when it was neither posted nor kept (too
 * large for the room that keeps events, or that room full), so that the call-out answers its
 * call-in failed and nothing waits for good for an answer that cannot come. */
BOOLEAN zivo_sv_co_forward(tZIVO_MODULE_ID module, UINT16 event, void *p_data, UINT16 length);
/* FALSE when the event was lost: data it refers to (a buffer it carries by reference) stays the
 * caller's to free. A data channel's notices (UIPC_EVT_OPEN, UIPC_EVT_CLOSE, UIPC_EVT_RX_READY,
 * UIPC_EVT_TX_READY) are never lost: with no room to keep them, they are owed per channel, the
 * openings and closings in order, and handed to the module in their turn, none overtaken by a
 * later notice of the channel. */
BOOLEAN zivo_sv_uipc_forward(tZIVO_MODULE_ID module, UINT16 event, tUIPC_CH_ID channel_id,
                             void *p_data, UINT16 length);
/* The module has closed the data channel: notices of it still owed or kept in the room are
 * dropped, so that none reaches the channel the module opens next. */
void zivo_sv_uipc_forget(tUIPC_CH_ID channel_id);
/* A module's close of its data channel: the channel is closed (its socket server's thread has
 * left once this returns, so it forwards nothing more), what it still owed or kept is forgotten
 * and a read of it still waiting for a buffer is dropped. */
void zivo_sv_uipc_close(tUIPC_CH_ID channel_id);

BOOLEAN zivo_sv_is_client_connected(tZIVO_CLIENT_NB client);
void UAMP_Send(UINT8 app_amp_id, void *p_msg);

#endif /* ZIVO_TASK_H */
