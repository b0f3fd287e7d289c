/* The server hands-free unit module: requests 1100 to 1110 of one owning client, events 1111
 * to 1137, and IPC channel 9 when the client carries voice over HCI. */
#ifndef ZIVO_SV_HS_H
#define ZIVO_SV_HS_H

#include "bta/hs/bta_hs_api.h"
#include "server/sys/zivo_task.h"
#include "server/sys/zivo_sv_owner.h"

#define ZIVO_HS_MSGID_ENABLE_CMD 1100
#define ZIVO_HS_MSGID_DISABLE_CMD 1101
#define ZIVO_HS_MSGID_REGISTER_CMD 1102
#define ZIVO_HS_MSGID_DEREGISTER_CMD 1103
#define ZIVO_HS_MSGID_OPEN_CMD 1104
#define ZIVO_HS_MSGID_CLOSE_CMD 1105
#define ZIVO_HS_MSGID_CANCEL_CMD 1106
#define ZIVO_HS_MSGID_COMMAND_CMD 1107
#define ZIVO_HS_MSGID_AUDIO_OPEN_CMD 1108
#define ZIVO_HS_MSGID_AUDIO_CLOSE_CMD 1109
#define ZIVO_HS_MSGID_CIEV_CMD 1110

#define ZIVO_HS_MSGID_OPEN_EVT 1111
#define ZIVO_HS_MSGID_CLOSE_EVT 1112
#define ZIVO_HS_MSGID_CONN_EVT 1113
#define ZIVO_HS_MSGID_AUDIO_OPEN_EVT 1114
#define ZIVO_HS_MSGID_AUDIO_CLOSE_EVT 1115
#define ZIVO_HS_MSGID_BCS_EVT 1135
#define ZIVO_HS_MSGID_REGISTER_EVT 1137
/* Value events: service events 11 to 29 and 31 become id = event + 1105. */
#define ZIVO_HS_VAL_EVT_OFFSET 1105

/* Statuses. */
#define ZIVO_HS_BAD_PARAM 200
#define ZIVO_HS_OPEN_BUSY 106
#define ZIVO_HS_ALREADY_OWNED 203
#define ZIVO_HS_NOT_OWNER 205
#define ZIVO_HS_FAIL 209
/* A request no buffer carried to the service: nothing of it was done. */
#define ZIVO_HS_NO_RESOURCES ZIVO_HS_FAIL

/* Close event statuses. */
#define ZIVO_HS_CLOSED 1
#define ZIVO_HS_CONN_LOST 2

/* Device entry states. */
#define ZIVO_SV_HS_IDLE 0
#define ZIVO_SV_HS_OPEN_PENDING 1
#define ZIVO_SV_HS_OPENED 2
#define ZIVO_SV_HS_CANCEL 4

#define ZIVO_HS_NO_HANDLE 255
#define ZIVO_HS_NO_CHANNEL 255
/* The application id the module registers with. */
#define ZIVO_HS_APP_ID 3
/* A cancelled open that succeeded is closed this long after it opened. */
#define ZIVO_HS_CANCEL_CLOSE_MS 500

/* Request records: sizes and field offsets. */
#define ZIVO_HS_NAME_LEN 150
#define ZIVO_HS_REGISTER_LEN 316
#define ZIVO_HS_REG_SEC_MASK 4
#define ZIVO_HS_REG_FEATURES 6
#define ZIVO_HS_REG_SETTINGS 8
#define ZIVO_HS_REG_NAMES 11
#define ZIVO_HS_REG_SCO_ROUTE 311
#define ZIVO_HS_OPEN_LEN 12
#define ZIVO_HS_COMMAND_LEN 260
#define ZIVO_HS_AUDIO_OPEN_LEN 4
#define ZIVO_HS_HNDL_LEN 2
#define ZIVO_HS_BDADDR_LEN 6

/* Event records. */
#define ZIVO_HS_OPEN_MSG_LEN 20
#define ZIVO_HS_HDR_MSG_LEN 4
#define ZIVO_HS_CONN_MSG_LEN 20
#define ZIVO_HS_VAL_MSG_LEN 260
#define ZIVO_HS_REG_MSG_LEN 6

typedef struct {
  BOOLEAN in_use;
  UINT16 handle;
  BD_ADDR bd_addr;
  UINT16 status;
  UINT32 service;
  UINT8 state_bitfield;
} tZIVO_SV_HS_DEV_CB;

typedef struct {
  tZIVO_SV_OWNER owner; /* a session runs from the enable to the service's DISABLE event */
  tZIVO_SV_HS_DEV_CB dev_cb[1];
  BOOLEAN uipc_open;    /* IPC channel 9 opened for this registration */
  BOOLEAN cancel_close; /* a cancelled open waits for its close */
  /* The module's answers to the gateways that wait for a buffer, one of each kind per headset
   * block (by the link's lower handle), by the link they answer (0: none): the codec it chose,
   * and its audio request. */
  UINT32 codec_answer_link[BTA_HS_NUM_SCB];
  UINT16 codec_answer[BTA_HS_NUM_SCB];
  UINT32 audio_answer_link[BTA_HS_NUM_SCB];
} tZIVO_SV_HS_CB;

extern tZIVO_SV_HS_CB zivo_sv_hs_cb;

void zivo_sv_hs_cback(tBTA_HS_EVT event, tBTA_HS *p_data);
const char *zivo_sv_hs_evt_code(tBTA_HS_EVT evt_code);
tZIVO_SV_HS_DEV_CB *zivo_sv_hs_find_dev_cb_by_handle(UINT16 handle);
tZIVO_SV_HS_DEV_CB *zivo_sv_hs_find_dev_cb_by_bda(BD_ADDR bd_addr);
tZIVO_SV_HS_DEV_CB *zivo_sv_hs_add_dev_cb(BD_ADDR bd_addr);
void zivo_sv_hs_remove_dev_cb(tZIVO_SV_HS_DEV_CB *p_dev);

/* The posts the module may keep (zivo_sv_post_or_keep) at once: the close of a cancelled open,
 * and its answers to each block's gateway's codec choice and audio request. */
#define ZIVO_SV_HS_KEPT_POSTS (1 + 2 * BTA_HS_NUM_SCB)

#endif /* ZIVO_SV_HS_H */
