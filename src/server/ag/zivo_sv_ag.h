/* The server audio gateway module: requests 1300 to 1308 of one owning client, events 1309 to
 * 1337, and IPC channel 9 when the client carries voice over HCI. */
#ifndef ZIVO_SV_AG_H
#define ZIVO_SV_AG_H

#include "bta/ag/bta_ag_api.h"
#include "server/sys/zivo_task.h"
#include "server/sys/zivo_sv_owner.h"

#define ZIVO_AG_MSGID_ENABLE_CMD 1300
#define ZIVO_AG_MSGID_DISABLE_CMD 1301
#define ZIVO_AG_MSGID_REGISTER_CMD 1302
#define ZIVO_AG_MSGID_DEREGISTER_CMD 1303
#define ZIVO_AG_MSGID_OPEN_CMD 1304
#define ZIVO_AG_MSGID_CLOSE_CMD 1305
#define ZIVO_AG_MSGID_RESULT_CMD 1306
#define ZIVO_AG_MSGID_AUDIO_OPEN_CMD 1307
#define ZIVO_AG_MSGID_AUDIO_CLOSE_CMD 1308

#define ZIVO_AG_MSGID_OPEN_EVT 1309
#define ZIVO_AG_MSGID_CLOSE_EVT 1310
#define ZIVO_AG_MSGID_CONN_EVT 1311
#define ZIVO_AG_MSGID_AUDIO_OPEN_EVT 1312
#define ZIVO_AG_MSGID_AUDIO_CLOSE_EVT 1313
#define ZIVO_AG_MSGID_WBS_EVT 1314
/* Audio gateway events 7 to 29 (speaker gain to hands-free indicator value): id = event + 1308. */
#define ZIVO_AG_MSGID_AT_SPK_EVT 1315
#define ZIVO_AG_MSGID_AT_BIEV_EVT 1337
#define ZIVO_AG_AT_EVT_OFFSET 1308

/* Statuses. */
#define ZIVO_AG_BAD_HANDLE 200
#define ZIVO_AG_ALREADY_OWNED 203
#define ZIVO_AG_MULTIPLE_INSTANCES 204
#define ZIVO_AG_NOT_OWNER 205
#define ZIVO_AG_UIPC_FAIL 209
#define ZIVO_AG_PENDING 1004
#define ZIVO_AG_BTA_STATUS_BASE 1000

#define ZIVO_AG_NO_HANDLE 255
#define ZIVO_AG_NO_CHANNEL 255
/* The application id the module registers with. */
#define ZIVO_AG_APP_ID 3

/* Request records: sizes and field offsets. */
#define ZIVO_AG_NAME_LEN 150
#define ZIVO_AG_REGISTER_LEN 312
#define ZIVO_AG_REG_SEC_MASK 4
#define ZIVO_AG_REG_FEATURES 6
#define ZIVO_AG_REG_NAMES 8
#define ZIVO_AG_REG_SCO_ROUTE 308
#define ZIVO_AG_OPEN_LEN 16
#define ZIVO_AG_RESULT_LEN 276
#define ZIVO_AG_AUDIO_OPEN_LEN 3
#define ZIVO_AG_HNDL_LEN 2

/* Event records. */
#define ZIVO_AG_OPEN_MSG_LEN 12
#define ZIVO_AG_CLOSE_MSG_LEN 4
#define ZIVO_AG_CONN_MSG_LEN 20
#define ZIVO_AG_HDR_MSG_LEN 4
#define ZIVO_AG_VAL_MSG_LEN 264
#define ZIVO_AG_REGISTER_RSP_LEN 6

typedef struct {
  /* The session: from the enable to the gateway service's DISABLE event; every late reply and
   * event goes to the owner's connection, to nobody once it has left. */
  tZIVO_SV_OWNER owner;
  UINT16 cur_handle;
  BD_ADDR cur_bd_addr;
  tZIVO_STATUS cur_status;
  UINT32 cur_service; /* service bit of the last open event, reported in event 1311 */
  BOOLEAN req_pending;
  UINT16 features;
  UINT16 sco_codec;
  UINT32 codec_link; /* the link whose codec setting waits for a buffer; 0: none */
  BOOLEAN uipc_open; /* IPC channel 9 opened for this registration */
} tZIVO_SV_AG_CB;

extern tZIVO_SV_AG_CB zivo_sv_ag_cb;

/* The posts the module may keep (zivo_sv_post_or_keep) at once: the codec setting of its
 * connection. */
#define ZIVO_SV_AG_KEPT_POSTS 1

void zivo_sv_ag_cback(tBTA_AG_EVT event, tBTA_AG *p_data);
const char *zivo_sv_ag_evt_code(tBTA_AG_EVT event);
tZIVO_STATUS zivo_sv_ag_convert_bta2zivo_status(tBTA_AG_STATUS status);

#endif /* ZIVO_SV_AG_H */
