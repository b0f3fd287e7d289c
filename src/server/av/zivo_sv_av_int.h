/* The server's audio source module: client message ids, statuses, records and control block. */
#ifndef ZIVO_SV_AV_INT_H
#define ZIVO_SV_AV_INT_H

#include "server/av/zivo_sv_av.h"
#include "server/sys/zivo_task.h"
#include "udrv/uipc.h"
#include "server/sys/zivo_sv_owner.h"
#include "server/sys/zivo_sv_rc_rsp.h"

/* Requests 600..619 and events 620..633. */
#define ZIVO_AV_MSGID_ENABLE_CMD 600
#define ZIVO_AV_MSGID_DISABLE_CMD 601
#define ZIVO_AV_MSGID_REGISTER_CMD 602
#define ZIVO_AV_MSGID_DEREGISTER_CMD 603
#define ZIVO_AV_MSGID_OPEN_CMD 604
#define ZIVO_AV_MSGID_CLOSE_CMD 605
#define ZIVO_AV_MSGID_START_CMD 606
#define ZIVO_AV_MSGID_STOP_CMD 607
#define ZIVO_AV_MSGID_RC_CMD_CMD 608
#define ZIVO_AV_MSGID_VD_CMD_CMD 609
#define ZIVO_AV_MSGID_VD_RSP_CMD 610
#define ZIVO_AV_MSGID_META_RSP_CMD 611
#define ZIVO_AV_MSGID_RC_CLOSE_CMD 612
#define ZIVO_AV_MSGID_TEST_CMD 613
#define ZIVO_AV_MSGID_BUSY_LEVEL_CMD 614
#define ZIVO_AV_MSGID_CAS_ENABLE_CMD 615
#define ZIVO_AV_MSGID_CAS_DISABLE_CMD 616
#define ZIVO_AV_MSGID_CAS_GET_IMAGE_PROP_RSP_CMD 617
#define ZIVO_AV_MSGID_CAS_GET_IMAGE_RSP_CMD 618
#define ZIVO_AV_MSGID_CAS_GET_THUMB_RSP_CMD 619

#define ZIVO_AV_MSGID_OPEN_EVT 620
#define ZIVO_AV_MSGID_CLOSE_EVT 621
#define ZIVO_AV_MSGID_RC_OPEN_EVT 622
#define ZIVO_AV_MSGID_RC_CLOSE_EVT 623
#define ZIVO_AV_MSGID_DELAY_RPT_EVT 624
#define ZIVO_AV_MSGID_START_EVT 625
#define ZIVO_AV_MSGID_STOP_EVT 626
#define ZIVO_AV_MSGID_REMOTE_CMD_EVT 627
#define ZIVO_AV_MSGID_REMOTE_RSP_EVT 628
#define ZIVO_AV_MSGID_VENDOR_CMD_EVT 629
#define ZIVO_AV_MSGID_VENDOR_RSP_EVT 630
#define ZIVO_AV_MSGID_META_MSG_EVT 631
#define ZIVO_AV_MSGID_PENDING_EVT 632
#define ZIVO_AV_MSGID_FEAT_EVT 633

/* Statuses. */
#define ZIVO_AV_BAD_HANDLE 104
#define ZIVO_AV_CON_IN_USE 115
#define ZIVO_AV_ALREADY_OWNED 203
#define ZIVO_AV_BT_NOT_ENABLED 208
#define ZIVO_AV_NOT_REGISTERED 209
#define ZIVO_AV_BAD_CHANNEL 210
#define ZIVO_AV_NOT_ENABLED 700
#define ZIVO_AV_FEEDING_REFUSED 701
#define ZIVO_AV_BUSY 702
#define ZIVO_AV_NO_CONNECTION 703
#define ZIVO_AV_NOT_STREAMING 704
#define ZIVO_AV_BUSY_LEVEL_REFUSED 708
#define ZIVO_AV_FAIL 709
#define ZIVO_AV_NO_RESOURCES 712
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

/* Request 604 (9 bytes). */
typedef struct {
  BD_ADDR bd_addr;
  tZIVO_AV_HNDL handle;
  BOOLEAN use_rc;
  UINT8 sec_mask;
} tZIVO_AV_OPEN;
static_assert(sizeof(tZIVO_AV_OPEN) == 9, "client record layout");

/* Request 606 (28 bytes). */
typedef struct {
  tZIVO_AV_MEDIA_FEEDINGS media_feeding;
  UINT8 feeding_mode;
  UINT32 latency;
  tZIVO_AV_CP_ID cp_id;
  UINT8 scmst_flag;
  tUIPC_CH_ID uipc_channel;
} tZIVO_AV_START;
static_assert(sizeof(tZIVO_AV_START) == 28, "client record layout");

/* Request 607 (2 bytes). */
typedef struct {
  BOOLEAN pause;
  tUIPC_CH_ID uipc_channel;
} tZIVO_AV_STOP;

/* Request 613 (6 bytes). */
typedef struct {
  UINT16 protocol;
  UINT16 cmd;
  UINT16 param;
} tZIVO_AV_TEST_CMD;
static_assert(sizeof(tZIVO_AV_TEST_CMD) == 6, "client record layout");

/* Request 615 (16 bytes); the pointer field of the client's memory is not read. */
typedef struct {
  UINT8 sec_mask;
  UINT8 pad[7];
  UINT8 p_cback[8];
} tZIVO_AV_CAS_ENABLE;
static_assert(sizeof(tZIVO_AV_CAS_ENABLE) == 16, "client record layout");

/* Request 617: the image properties travel in the request, with counts bounded by their
 * arrays. */
#define ZIVO_AV_CAS_MAX_VARIANTS 4
#define ZIVO_AV_CAS_MAX_ATTACH 2
typedef struct {
  UINT8 rsp; /* OBEX response code */
  UINT8 status;
  UINT8 num_variant;
  UINT8 num_attach;
  tBIP_IMAGE_FORMAT native;
  UINT8 handle[BIP_IMG_HDL_LEN];
  UINT8 f_name[BIP_FNAME_LEN];
  tBIP_IMAGE_DESC variant[ZIVO_AV_CAS_MAX_VARIANTS];
  tBIP_IMAGE_ATTACH attach[ZIVO_AV_CAS_MAX_ATTACH];
} tZIVO_AV_CAS_GET_IMAGE_PROP_RSP;
static_assert(sizeof(tZIVO_AV_CAS_GET_IMAGE_PROP_RSP) == 700, "client record layout");

/* Requests 618 and 619: the file's name, relative to the cover-art folder, ends with a NUL
 * inside its field; an empty name sends no file. */
#define ZIVO_AV_CAS_NAME_LEN 256
typedef struct {
  UINT8 rsp; /* OBEX response code */
  char name[ZIVO_AV_CAS_NAME_LEN];
} tZIVO_AV_CAS_GET_IMAGE_RSP;
static_assert(sizeof(tZIVO_AV_CAS_GET_IMAGE_RSP) == 257, "client record layout");

/* A status reply. */
typedef struct {
  tZIVO_STATUS status;
} tZIVO_AV_MSGID_STATUS_RSP;

/* Event 620 (14 bytes). */
typedef struct {
  tZIVO_STATUS status;
  tZIVO_AV_CHNL channel;
  tZIVO_AV_HNDL handle;
  BD_ADDR bd_addr;
  BOOLEAN cp_supported;
  BOOLEAN aptx_supported;
  BOOLEAN aptx_cp_supported;
  BOOLEAN sec_supported;
} tZIVO_AV_OPEN_MSG;
static_assert(sizeof(tZIVO_AV_OPEN_MSG) == 14, "client record layout");

/* Event 621 (4 bytes). */
typedef struct {
  tZIVO_STATUS status;
  tZIVO_AV_CHNL channel;
  tZIVO_AV_HNDL handle;
} tZIVO_AV_CLOSE_MSG;

/* Event 624 (4 bytes). */
typedef struct {
  tZIVO_AV_CHNL channel;
  tZIVO_AV_HNDL handle;
  UINT16 delay;
} tZIVO_AV_DELAY_MSG;
static_assert(sizeof(tZIVO_AV_DELAY_MSG) == 4, "client record layout");

/* Event 625 (24 bytes). */
typedef struct {
  tZIVO_STATUS status;
  tZIVO_AV_CHNL channel;
  tUIPC_CH_ID uipc_channel;
  tZIVO_AV_MEDIA_FEEDINGS media_feeding;
  BOOLEAN cp_enabled;
  UINT8 cp_flag;
} tZIVO_AV_START_MSG;
static_assert(sizeof(tZIVO_AV_START_MSG) == 24, "client record layout");

/* Event 626 (6 bytes). */
typedef struct {
  tZIVO_STATUS status;
  tZIVO_AV_CHNL channel;
  BOOLEAN pause;
  tUIPC_CH_ID uipc_channel;
} tZIVO_AV_STOP_MSG;
static_assert(sizeof(tZIVO_AV_STOP_MSG) == 6, "client record layout");

/* Event 632 (6 bytes). */
typedef struct {
  BD_ADDR bd_addr;
} tZIVO_AV_PEND_MSG;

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

/* A device's remote control comes either through the audio source service (rc_handle, its
 * AVCTP handle) or, for a device first connected to the sink side, through the remote-control
 * service (rc_svc_handle, that service's peer block). The two numberings overlap, so they are
 * kept apart: the sink side's callback asks only for the second kind. */
typedef struct {
  tZIVO_AV_CON_STATE state;
  UINT8 flags;
  BD_ADDR bda;
  UINT8 rc_handle;
  UINT8 rc_svc_handle;
  BOOLEAN events_forwarded_from_avk;
  tZIVO_SV_RC_OWED rsp_owed; /* the module's answers to the peer kept for a buffer */
} tZIVO_SV_AV_AA_CON;

#define ZIVO_SV_AV_NUM_CON 2

typedef struct {
  /* The session: from the enable; the service reports no end of a disable, so a new owner's
   * session starts with its ENABLE event. Late replies go to the owner's connection. */
  tZIVO_SV_OWNER owner;
  tZIVO_AV_GLB_STATE state;
  tZIVO_AV_STREAM_STATE stream_state;
  UINT8 nb_registered;
  /* The handles of the registered streams (0: none), for the requests that name one. Written
   * at a registration's event and, under the process-wide lock, at its deregistration. */
  tZIVO_AV_HNDL reg_hndl[BTA_AV_NUM_STRS];
  UINT8 start_tries;
  UINT8 busy_level;
  tZIVO_AV_MEDIA_FEEDINGS feeding;
  tZIVO_SV_AV_AA_CON audio_con[ZIVO_SV_AV_NUM_CON];
  /* The device manager's dual-stack mode and audio routing's registration, which follows it:
   * neither is the session's, so a disable keeps them. */
  UINT8 current_stack_mode;
  UINT16 rt_handle;
  BOOLEAN rt_registered; /* its registration was posted, and no deregistration since */
  UINT8 reconfig_owed;   /* the restart or suspend after a reconfiguration, kept for a buffer */
  /* The route a started or stopped stream still owes audio routing (kept for a buffer): not
   * the session's either, so that a stream stopped at the owner's departure still clears it. */
  UINT8 rt_route_owed;
} tZIVO_SV_AV_CB;

#define ZIVO_SV_AV_RT_NONE 0
#define ZIVO_SV_AV_RT_ON 1        /* the route of the started stream */
#define ZIVO_SV_AV_RT_OFF_CODEC 2 /* no codec, then the route cleared */
#define ZIVO_SV_AV_RT_OFF_ROUTE 3 /* the route cleared */

#define ZIVO_SV_AV_RECONFIG_NONE 0
#define ZIVO_SV_AV_RECONFIG_START 1
#define ZIVO_SV_AV_RECONFIG_STOP 2

/* Flags of a connection record. */
#define ZIVO_SV_AV_FLAG_OPENED 0x01 /* the service reported the connection open */
#define ZIVO_SV_AV_FLAG_CAPS 0x02   /* the call-outs finished the peer's capabilities */

/* The dual-stack mode in which routing, not the media task, carries the audio. */
#define ZIVO_SV_AV_DUAL_STACK_ROUTE 2

extern tZIVO_SV_AV_CB zivo_sv_av_cb;

void zivo_sv_av_cback(tBTA_AV_EVT event, tBTA_AV *p_data);
tZIVO_MSG_ID zivo_sv_av_reply_id(tZIVO_MSG_ID msg_id);
tZIVO_STATUS zivo_sv_av_convert_bta2zivo_status(tBTA_AV_STATUS status);
/* Clears the control block (no owner; the dual-stack mode and the routing registration stay). */
void zivo_sv_av_cb_clear(void);
/* The record of a handle, NULL (and traced) when its index is not 0 or 1. */
tZIVO_SV_AV_AA_CON *zivo_sv_av_cb_get_aa_con(tZIVO_AV_HNDL handle);
/* Sets a record's state (FREE frees it) and runs the stream state machine when it changed. */
void zivo_sv_av_update_con(tZIVO_AV_HNDL handle, tZIVO_AV_CON_STATE state);
/* Runs the stream state machine. */
void zivo_sv_av_sm_update(void);
/* Some connection record is in the state. */
BOOLEAN zivo_sv_av_any_con(tZIVO_AV_CON_STATE state);
/* The service's start of every opened record, and its stop of every started one: TRUE when
 * posted (the records are then CHANGING), FALSE (nothing changed) when no buffer carried it. */
BOOLEAN zivo_sv_av_start_all(void);
BOOLEAN zivo_sv_av_stop_all(void);
/* The encoder update of the media task from the peers' common configuration. */
void zivo_sv_av_encoder_update(void);
/* The ownership checks of every request but enable: 700 not enabled, 205 another client. */
tZIVO_STATUS zivo_sv_av_owner_status(tZIVO_CLIENT_NB client_num);
/* An event to the owner's connection (any task). */
void zivo_sv_av_send_evt(tZIVO_MSG_ID msg_id, void *p_data, UINT16 len);
/* The remote-control requests and events (608-612; 8-13, 19). */
void zivo_sv_av_rc_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                        UINT16 length);
void zivo_sv_av_rc_evt_hdlr(UINT16 event, tBTA_AV *p_data);
void zivo_sv_av_meta_msg(tBTA_AV_META_MSG *p_meta);
/* The client's record of a vendor-dependent command or response; the data only when it fits. */
void zivo_sv_av_fill_vendor_msg(tZIVO_AV_VENDOR_CMD_MSG *p_msg, UINT8 rc_handle, UINT16 len,
                                UINT8 label, UINT8 code, UINT32 company_id, const UINT8 *p_data);

#endif /* ZIVO_SV_AV_INT_H */
