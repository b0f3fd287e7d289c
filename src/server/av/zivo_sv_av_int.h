/* The server's audio source module: client message ids, statuses, records and control block. */
#ifndef ZIVO_SV_AV_INT_H
#define ZIVO_SV_AV_INT_H

#include "server/av/zivo_sv_av.h"
#include "server/sys/zivo_task.h"
#include "udrv/uipc.h"

/* Requests 600..619 and events 620..633. */
#define ZIVO_AV_MSGID_ENABLE_CMD 600
#define ZIVO_AV_MSGID_DISABLE_CMD 601
#define ZIVO_AV_MSGID_REGISTER_CMD 602
#define ZIVO_AV_MSGID_DEREGISTER_CMD 603
#define ZIVO_AV_MSGID_OPEN_CMD 604
#define ZIVO_AV_MSGID_CLOSE_CMD 605
#define ZIVO_AV_MSGID_START_CMD 606
#define ZIVO_AV_MSGID_STOP_CMD 607
#define ZIVO_AV_MSGID_CAS_GET_THUMB_RSP_CMD 619

/* Statuses. */
#define ZIVO_AV_ALREADY_OWNED 203
#define ZIVO_AV_BT_NOT_ENABLED 208
#define ZIVO_AV_BAD_CHANNEL 210
#define ZIVO_AV_NOT_ENABLED 700
#define ZIVO_AV_BUSY 702
#define ZIVO_AV_FAIL 709
#define ZIVO_AV_STATUS_BASE 708 /* a service status s reaches the client as s + 708 */

/* The channel id of a refused registration. */
#define ZIVO_AV_UIPC_NONE 255

/* The broadcast-audio channel, not provided. */
#define ZIVO_AV_CHNL_BAV 1

typedef UINT8 tZIVO_AV_CHNL;
typedef UINT8 tZIVO_AV_HNDL;

/* Request 600 (26 bytes). */
typedef struct {
  UINT8 sec_mask;
  UINT16 features;
  tZIVO_AV_CODEC_INFO aptx_caps;
  tZIVO_AV_CODEC_INFO sec_caps;
} tZIVO_AV_MSGID_ENABLE_CMD_REQ;
static_assert(sizeof(tZIVO_AV_MSGID_ENABLE_CMD_REQ) == 26, "client record layout");

/* Request 602 (130 bytes). */
#define ZIVO_AV_SERVICE_NAME_LEN 128
typedef struct {
  tZIVO_AV_CHNL channel;
  UINT8 lt_addr;
  char service_name[ZIVO_AV_SERVICE_NAME_LEN];
} tZIVO_AV_MSGID_REGISTER_CMD_REQ;
static_assert(sizeof(tZIVO_AV_MSGID_REGISTER_CMD_REQ) == 130, "client record layout");

/* Reply 602 (6 bytes). */
typedef struct {
  tZIVO_STATUS status;
  tZIVO_AV_CHNL channel;
  tZIVO_AV_HNDL handle;
  tUIPC_CH_ID uipc_channel;
} tZIVO_AV_MSGID_REGISTER_CMD_RSP;
static_assert(sizeof(tZIVO_AV_MSGID_REGISTER_CMD_RSP) == 6, "client record layout");

/* A vendor-dependent command or response toward the client (516 bytes). */
#define ZIVO_AV_VENDOR_DATA_MAX 502
typedef struct {
  UINT8 rc_handle;
  UINT16 len;
  UINT8 label;
  UINT8 code;
  UINT32 company_id;
  UINT8 data[ZIVO_AV_VENDOR_DATA_MAX];
} tZIVO_AV_VENDOR_CMD_MSG;
static_assert(sizeof(tZIVO_AV_VENDOR_CMD_MSG) == 516, "forwarded record layout");

/* The request in progress. */
typedef UINT8 tZIVO_AV_GLB_STATE;
#define ZIVO_SV_AV_IDLE 0
#define ZIVO_SV_AV_ENABLING 1
#define ZIVO_SV_AV_REGISTERING 2
#define ZIVO_SV_AV_OPENING 3
#define ZIVO_SV_AV_CLOSING 4

/* The streaming state. */
typedef UINT8 tZIVO_AV_STREAM_STATE;
#define ZIVO_SV_AV_STREAM_IDLE 0
#define ZIVO_SV_AV_STREAM_TRY_START 1
#define ZIVO_SV_AV_STREAM_STARTING 2
#define ZIVO_SV_AV_STREAM_STARTED 3
#define ZIVO_SV_AV_STREAM_PAUSING 4
#define ZIVO_SV_AV_STREAM_PAUSED 5
#define ZIVO_SV_AV_STREAM_STOPPING 6

/* One audio connection. */
typedef UINT8 tZIVO_AV_CON_STATE;
#define ZIVO_SV_AV_CON_FREE 0
#define ZIVO_SV_AV_CON_OPENED 1
#define ZIVO_SV_AV_CON_CHANGING 2
#define ZIVO_SV_AV_CON_STARTED 3

typedef struct {
  tZIVO_AV_CON_STATE state;
  UINT8 flags;
  BD_ADDR bda;
  UINT8 rc_handle;
  BOOLEAN events_forwarded_from_avk;
} tZIVO_SV_AV_AA_CON;

#define ZIVO_SV_AV_NUM_CON 2

typedef struct {
  tZIVO_CLIENT_NB client_num;
  tZIVO_CONN_ID conn_id; /* the owner's connection: late replies go there */
  tZIVO_AV_GLB_STATE state;
  tZIVO_AV_STREAM_STATE stream_state;
  UINT8 nb_registered;
  UINT8 start_tries;
  UINT8 busy_level;
  tZIVO_AV_MEDIA_FEEDINGS feeding;
  tZIVO_SV_AV_AA_CON audio_con[ZIVO_SV_AV_NUM_CON];
  UINT8 current_stack_mode;
  UINT16 rt_handle;
} tZIVO_SV_AV_CB;

extern tZIVO_SV_AV_CB zivo_sv_av_cb;

void zivo_sv_av_cback(tBTA_AV_EVT event, tBTA_AV *p_data);

#endif /* ZIVO_SV_AV_INT_H */
