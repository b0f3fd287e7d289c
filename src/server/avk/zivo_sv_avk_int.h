/* The server's audio sink module inside: the client records of requests 700-743 and events
 * 744-787, the control block with its device records and state bits, and what its files
 * share. Everything here runs in the server task; the stack task reaches the module only
 * through forwarded events, and the streaming address, which both read, is kept under the
 * process-wide lock. */
#ifndef ZIVO_SV_AVK_INT_H
#define ZIVO_SV_AVK_INT_H

#include "bta/avk/bta_avk_api.h"
#include "bta/rc/bta_rc_api.h"
#include "server/avk/zivo_sv_avk.h"
#include "server/sys/zivo_task.h"
#include "stack/btu/btu.h"

#include <stddef.h>
#include "server/sys/zivo_sv_owner.h"
#include "server/sys/zivo_sv_rc_rsp.h"

/* Requests. */
#define ZIVO_AVK_MSGID_ENABLE_CMD 700
#define ZIVO_AVK_MSGID_DISABLE_CMD 701
#define ZIVO_AVK_MSGID_REGISTER_CMD 702
#define ZIVO_AVK_MSGID_DEREGISTER_CMD 703
#define ZIVO_AVK_MSGID_OPEN_CMD 704
#define ZIVO_AVK_MSGID_CLOSE_CMD 705
#define ZIVO_AVK_MSGID_START_CMD 706
#define ZIVO_AVK_MSGID_STOP_CMD 707
#define ZIVO_AVK_MSGID_SELECT_STREM_DEV_CMD 708
#define ZIVO_AVK_MSGID_CANCEL_CMD 712
#define ZIVO_AVK_MSGID_SEARCH_CMD 726
#define ZIVO_AVK_MSGID_SET_ABSOLUTE_VOLUME_CMD 729
#define ZIVO_AVK_MSGID_OPEN_RC_CMD 730
#define ZIVO_AVK_MSGID_CLOSE_RC_CMD 731
#define ZIVO_AVK_MSGID_CLOSE_STR_CMD 732
#define ZIVO_AVK_MSGID_DELAY_REPORT_CMD 733
#define ZIVO_AVK_MSGID_ABORT_REQ_CMD 734
#define ZIVO_AVK_MSGID_RELAY_AUDIO_CMD 735
#define ZIVO_AVK_MSGID_OPEN_CAC_CMD 738
#define ZIVO_AVK_MSGID_CLOSE_CAC_CMD 739
#define ZIVO_AVK_MSGID_CAC_GET_PROP_CMD 740
#define ZIVO_AVK_MSGID_CAC_GET_IMG_CMD 741
#define ZIVO_AVK_MSGID_CAC_GET_THUMB_CMD 742
#define ZIVO_AVK_MSGID_CAC_ABORT_CMD 743

/* Events. */
#define ZIVO_AVK_MSGID_REGISTER_EVT 744
#define ZIVO_AVK_MSGID_OPEN_EVT 745
#define ZIVO_AVK_MSGID_CLOSE_EVT 746
#define ZIVO_AVK_MSGID_RC_OPEN_EVT 747
#define ZIVO_AVK_MSGID_RC_PEER_FEAT_EVT 748
#define ZIVO_AVK_MSGID_RC_CLOSE_EVT 749
#define ZIVO_AVK_MSGID_STR_OPEN_EVT 750
#define ZIVO_AVK_MSGID_STR_CLOSE_EVT 751
#define ZIVO_AVK_MSGID_START_EVT 752
#define ZIVO_AVK_MSGID_STOP_EVT 753
#define ZIVO_AVK_MSGID_CP_INFO_EVT 758
#define ZIVO_AVK_MSGID_DELAY_RPT_RSP_EVT 759
#define ZIVO_AVK_MSGID_CAC_ENABLE_EVT 779
#define ZIVO_AVK_MSGID_CAC_OPEN_EVT 780
#define ZIVO_AVK_MSGID_CAC_CLOSE_EVT 781
#define ZIVO_AVK_MSGID_CAC_PROPERTIES_EVT 782
#define ZIVO_AVK_MSGID_CAC_PROGRESS_EVT 783
#define ZIVO_AVK_MSGID_CAC_GET_IMAGE_EVT 784
#define ZIVO_AVK_MSGID_CAC_GET_THUMB_EVT 785
#define ZIVO_AVK_MSGID_CAC_ABORT_EVT 786
#define ZIVO_AVK_MSGID_CAC_ERROR_EVT 787

/* Statuses of the module. */
#define ZIVO_AVK_BT_NOT_ENABLED 208
#define ZIVO_AVK_ALREADY_ENABLED 203
#define ZIVO_AVK_NO_RESOURCES 209
#define ZIVO_ERROR_SRV_AVK_NOT_ENABLED 800
#define ZIVO_ERROR_SRV_AVK_BAD_CONFIG 801
#define ZIVO_ERROR_SRV_AVK_BUSY 802
#define ZIVO_ERROR_SRV_AVK_CMD_NOT_ALLOWED 803
#define ZIVO_ERROR_SRV_AVK_AV_REGISTERED 804
#define ZIVO_ERROR_SRV_AVK_BTA_BASE 806
#define ZIVO_ERROR_SRV_AVK_NO_DEV_CB 810
#define ZIVO_AVK_UNSUPPORTED_CODEC 701

/* The IPC channel of the received audio. */
#define ZIVO_AVK_UIPC_CHANNEL 7

/* ---- client records ---- */

typedef struct {
  UINT8 sec_mask;
  UINT16 feature;
  UINT16 rc_feature;
} tZIVO_AVK_MSGID_ENABLE_CMD_REQ;
static_assert(sizeof(tZIVO_AVK_MSGID_ENABLE_CMD_REQ) == 6, "client record layout");

typedef struct {
  BOOLEAN pcm_supported;
  BOOLEAN sbc_supported;
  BOOLEAN mp3_supported;
  BOOLEAN aac_supported;
  BOOLEAN sec_supported;
} tZIVO_AVK_MEDIA_AUDIO_RX_SUP_FORMAT;

#define ZIVO_AVK_SERVICE_NAME_LEN 128
typedef struct {
  char service_name[ZIVO_AVK_SERVICE_NAME_LEN];
  tZIVO_AVK_MEDIA_AUDIO_RX_SUP_FORMAT audio;
  UINT32 reg_notifications;
} tZIVO_AVK_REGISTER;
static_assert(sizeof(tZIVO_AVK_REGISTER) == 140, "client record layout");

typedef struct {
  BD_ADDR bd_addr;
  UINT8 channel;
  UINT8 sec_mask;
} tZIVO_AVK_OPEN;

typedef struct {
  UINT8 ccb_handle;
  UINT8 rc_handle;
} tZIVO_AVK_CLOSE;

typedef struct {
  BD_ADDR bd_addr;
  BOOLEAN pause;
} tZIVO_AVK_STOP;

typedef struct {
  BD_ADDR bd_addr;
  UINT16 delay;
} tZIVO_AVK_DELAY_REPORT;
static_assert(sizeof(tZIVO_AVK_DELAY_REPORT) == 8, "client record layout");

typedef struct {
  UINT16 status;
  UINT8 uipc_channel;
} tZIVO_AVK_REG_MSG;
static_assert(sizeof(tZIVO_AVK_REG_MSG) == 4, "client record layout");

typedef struct {
  UINT16 status;
  UINT8 channel;
  BD_ADDR bd_addr;
  BOOLEAN initiator;
  UINT8 ccb_handle;
} tZIVO_AVK_OPEN_MSG;
static_assert(sizeof(tZIVO_AVK_OPEN_MSG) == 12, "client record layout");

typedef struct {
  UINT16 status;
  UINT8 channel;
  BD_ADDR bd_addr;
  UINT8 ccb_handle;
} tZIVO_AVK_CLOSE_MSG;
static_assert(sizeof(tZIVO_AVK_CLOSE_MSG) == 10, "client record layout");

typedef struct {
  UINT16 status;
  BD_ADDR bd_addr;
  UINT8 ccb_handle;
  BOOLEAN starting;
  UINT16 cur_psc_mask;
  UINT16 avdt_version;
} tZIVO_AVK_STR_OPEN_MSG;
static_assert(sizeof(tZIVO_AVK_STR_OPEN_MSG) == 14, "client record layout");

typedef struct {
  UINT16 status;
  BD_ADDR bd_addr;
  UINT8 ccb_handle;
} tZIVO_AVK_STR_CLOSE_MSG;
static_assert(sizeof(tZIVO_AVK_STR_CLOSE_MSG) == 10, "client record layout");

typedef struct {
  UINT16 status;
  tZIVO_AVK_MEDIA_RECEIVING media_receiving;
  BD_ADDR bd_addr;
  BOOLEAN discarded;
} tZIVO_AVK_START_MSG;
static_assert(sizeof(tZIVO_AVK_START_MSG) == 28, "client record layout");

typedef struct {
  UINT16 status;
  BD_ADDR bd_addr;
  UINT8 ccb_handle;
  BOOLEAN suspended;
} tZIVO_AVK_STOP_MSG;
static_assert(sizeof(tZIVO_AVK_STOP_MSG) == 10, "client record layout");

typedef struct {
  tZIVO_AVK_CP_ID id;
  tZIVO_AVK_CP_SCMS_FLAG info;
} tZIVO_AVK_CP_INFO_MSG;
static_assert(sizeof(tZIVO_AVK_CP_INFO_MSG) == 4, "client record layout");

typedef struct {
  UINT16 status;
  BD_ADDR bd_addr;
} tZIVO_AVK_DELAY_RPT_MSG;
static_assert(sizeof(tZIVO_AVK_DELAY_RPT_MSG) == 8, "client record layout");

typedef struct {
  UINT8 rc_handle;
  UINT16 peer_features;
  UINT16 peer_version;
  UINT16 status;
  BD_ADDR bd_addr;
} tZIVO_AVK_RC_OPEN_MSG;
static_assert(sizeof(tZIVO_AVK_RC_OPEN_MSG) == 14, "client record layout");

typedef struct {
  UINT8 rc_handle;
  UINT16 status;
} tZIVO_AVK_RC_CLOSE_MSG;
static_assert(sizeof(tZIVO_AVK_RC_CLOSE_MSG) == 4, "client record layout");

/* ---- cover art (requests 738-743, events 779-787) ---- */

/* Statuses of cover-art results. */
#define ZIVO_AVK_CAC_NO_RESOURCES 810
#define ZIVO_AVK_CAC_BAD_REQUEST 813
#define ZIVO_AVK_CAC_NOT_OPEN 814
#define ZIVO_AVK_CAC_FAIL 815
#define ZIVO_AVK_CAC_OTHER 816

typedef struct {
  UINT32 size;
  tBIP_PIXEL pixel;
  UINT8 encoding[BIP_IMG_ENC_LEN];
  UINT8 transform;
} tZIVO_AVK_RC_CAC_IMAGE_DESC;
static_assert(sizeof(tZIVO_AVK_RC_CAC_IMAGE_DESC) == 24, "client record layout");
static_assert(sizeof(tBIP_IMAGE_DESC) == 24 && sizeof(tBIP_IMAGE_FORMAT) == 24,
              "image records are the client's layout");

typedef UINT8 tZIVO_AVK_RC_CAC_IMG_HDL[BIP_IMG_HDL_LEN];
#define ZIVO_AVK_CAC_PATH_LEN 512
#define ZIVO_AVK_CAC_MAX_VARIANTS 3

typedef struct {
  BD_ADDR bd_addr;
  UINT8 auth;
} tZIVO_AVK_OPEN_CAC;
static_assert(sizeof(tZIVO_AVK_OPEN_CAC) == 7, "client record layout");

typedef struct {
  UINT8 rc_handle;
  tZIVO_AVK_RC_CAC_IMG_HDL img_handle;
} tZIVO_AVK_CAC_GET_PROP;
static_assert(sizeof(tZIVO_AVK_CAC_GET_PROP) == 9, "client record layout");

typedef struct {
  UINT8 rc_handle;
  tZIVO_AVK_RC_CAC_IMG_HDL img_handle;
  tZIVO_AVK_RC_CAC_IMAGE_DESC desc;
  UINT16 path_len;
  UINT8 path[ZIVO_AVK_CAC_PATH_LEN];
} tZIVO_AVK_CAC_GET_IMG;
static_assert(sizeof(tZIVO_AVK_CAC_GET_IMG) == 552 && offsetof(tZIVO_AVK_CAC_GET_IMG, desc) == 12 &&
                  offsetof(tZIVO_AVK_CAC_GET_IMG, path) == 38,
              "client record layout");

typedef struct {
  UINT8 rc_handle;
  tZIVO_AVK_RC_CAC_IMG_HDL img_handle;
  UINT16 path_len;
  UINT8 path[ZIVO_AVK_CAC_PATH_LEN];
} tZIVO_AVK_CAC_GET_THUMB;
static_assert(sizeof(tZIVO_AVK_CAC_GET_THUMB) == 524 &&
                  offsetof(tZIVO_AVK_CAC_GET_THUMB, path) == 12,
              "client record layout");

typedef struct {
  UINT16 status;
} tZIVO_AVK_CAC_ENABLE_EVT;

typedef struct {
  BD_ADDR bd_addr;
  UINT16 status;
} tZIVO_AVK_OPEN_CAC_EVT;
static_assert(sizeof(tZIVO_AVK_OPEN_CAC_EVT) == 8, "client record layout");
typedef tZIVO_AVK_OPEN_CAC_EVT tZIVO_AVK_CLOSE_CAC_EVT;

typedef struct {
  UINT16 status;
  tBIP_IMAGE_FORMAT native;
  tBIP_IMAGE_DESC variant[ZIVO_AVK_CAC_MAX_VARIANTS];
  tBIP_IMG_HDL_STR handle;
  tBIP_FNAME_STR f_name;
  UINT8 num_variant;
  BD_ADDR bd_addr;
} tZIVO_AVK_CAC_GET_PROP_EVT;
static_assert(sizeof(tZIVO_AVK_CAC_GET_PROP_EVT) == 136 &&
                  offsetof(tZIVO_AVK_CAC_GET_PROP_EVT, native) == 4 &&
                  offsetof(tZIVO_AVK_CAC_GET_PROP_EVT, handle) == 100 &&
                  offsetof(tZIVO_AVK_CAC_GET_PROP_EVT, num_variant) == 129 &&
                  offsetof(tZIVO_AVK_CAC_GET_PROP_EVT, bd_addr) == 130,
              "client record layout");

typedef struct {
  UINT32 obj_size;
  UINT16 bytes;
  BD_ADDR bd_addr;
} tZIVO_AVK_CAC_PROGRESS_EVT;
static_assert(sizeof(tZIVO_AVK_CAC_PROGRESS_EVT) == 12, "client record layout");

typedef struct {
  tBIP_IMG_HDL_STR img_hdl;
  UINT32 size;
  UINT16 status;
  BD_ADDR bd_addr;
} tZIVO_AVK_CAC_GET_IMG_EVT;
static_assert(sizeof(tZIVO_AVK_CAC_GET_IMG_EVT) == 20, "client record layout");

typedef struct {
  tBIP_IMG_HDL_STR img_hdl;
  UINT16 status;
  BD_ADDR bd_addr;
} tZIVO_AVK_CAC_GET_THUMB_EVT;
static_assert(sizeof(tZIVO_AVK_CAC_GET_THUMB_EVT) == 16, "client record layout");

typedef struct {
  tBIP_FNAME_STR p_file;
  UINT16 status;
  BD_ADDR bd_addr;
} tZIVO_AVK_CAC_ABORT_EVT;
static_assert(sizeof(tZIVO_AVK_CAC_ABORT_EVT) == 30, "client record layout");

typedef struct {
  UINT16 status;
  BD_ADDR bd_addr;
} tZIVO_AVK_CAC_ERROR_EVT;
static_assert(sizeof(tZIVO_AVK_CAC_ERROR_EVT) == 8, "client record layout");

/* ---- control block ---- */

/* State bits of a device record. */
typedef UINT16 tZIVO_SV_AVK_STATE;
#define ZIVO_SV_AVK_ST_SIG_OPEN 0x0002
#define ZIVO_SV_AVK_ST_STARTED 0x0004
#define ZIVO_SV_AVK_ST_BUSY 0x0008
#define ZIVO_SV_AVK_ST_OPENING 0x0010
#define ZIVO_SV_AVK_ST_CANCEL 0x0020
#define ZIVO_SV_AVK_ST_RC_OPEN 0x0040
#define ZIVO_SV_AVK_ST_SIG_OPENED 0x0080
#define ZIVO_SV_AVK_ST_STR_OPEN 0x0100
#define ZIVO_SV_AVK_ST_CAC_BUSY 0x0200
#define ZIVO_SV_AVK_ST_BROWSE_OPEN 0x0400
#define ZIVO_SV_AVK_ST_CAC_OPEN 0x0800

#define ZIVO_SV_AVK_NUM_DEV 3
/* The posts the module may keep (zivo_sv_post_or_keep) at once: per device record a cancelled
 * open's close, its owed remote-control requests, its NOT IMPLEMENTED answers, its other own
 * answers to the phone, its cover-art open and its remote control's connect (or the timer
 * before it); per connection handle a
 * deregistration and the close of a failed stream; per remote-control peer of the service an
 * acceptor to open again and a stray remote control's disconnect. */
#define ZIVO_SV_AVK_KEPT_POSTS (8 * ZIVO_SV_AVK_NUM_DEV + 2 * BTA_RC_NUM_PEERS)
#define ZIVO_SV_AVK_HANDLE_NONE 255
/* Milliseconds before AVRCP is connected to a source that opened the audio connection. */
#define ZIVO_SV_AVK_RC_DELAY_MS 3000
#define ZIVO_SV_AVK_RC_RETRIES 2
/* Milliseconds before a cancelled open that succeeded is closed. */
#define ZIVO_SV_AVK_CANCEL_CLOSE_MS 500
/* The roles asked of AVRCP: controller and target. */
#define ZIVO_SV_AVK_RC_ROLES (BTA_RC_FEAT_CONTROL | BTA_RC_FEAT_TARGET)
#define ZIVO_SV_AVK_CAC_OPEN_NOW 1
#define ZIVO_SV_AVK_CAC_OPEN_LATER 2
/* The most bytes of a phone's command that a kept NOT IMPLEMENTED answer echoes. */
#define ZIVO_SV_AVK_ECHO_MAX 16

typedef struct {
  tZIVO_AVK_MEDIA_RECEIVING media_receiving;
  UINT8 ccb_handle;
  UINT8 rc_handle;
  UINT8 cac_bi_handle;
  BD_ADDR bd_addr;
  BOOLEAN in_use;
  tZIVO_SV_AVK_STATE state_bitfield;
  UINT32 is_streaming;
  BOOLEAN initiator;
  UINT8 rc_connect_retry_count;
  BOOLEAN bWaitingRC;
  UINT16 cur_psc_mask;
  UINT16 avdt_version;
  BOOLEAN is_register;
  UINT8 notif_evt[16]; /* by transaction label: the event of our RegisterNotification */
  /* Our GetCapabilities and RegisterNotifications (by label) to the phone that no buffer carried
   * yet: the module's retry sends them; they go with the remote control's link. */
  BOOLEAN caps_owed;
  UINT16 notif_owed;
  /* The remote control's connection, or the timer before it, that no buffer carried yet. */
  UINT8 rc_step_owed;
  /* Our NOT IMPLEMENTED answers (by the phone's label) that no buffer carried yet: each echoes
   * the command's data, kept up to ZIVO_SV_AVK_ECHO_MAX bytes (the registrations and capability
   * queries it answers are shorter); they go with the remote control's link. */
  UINT16 echo_owed;
  UINT8 echo_len[16];
  UINT32 echo_company[16];
  UINT8 echo_data[16][ZIVO_SV_AVK_ECHO_MAX];
  /* Our own other answers to the phone's metadata commands (rejections, the capabilities) that
   * no buffer built or carried yet; they go with the remote control's link too. */
  tZIVO_SV_RC_OWED rsp_owed;
  /* Our cover-art open that no buffer carried yet: it goes with the remote control's link.
   * ZIVO_SV_AVK_CAC_OPEN_LATER: the service found no buffer for it, tried again only at the
   * server task's next round (not at once, which would only go round between the tasks). */
  UINT8 cac_open_owed;
  UINT8 codec_info[AVDT_CODEC_SIZE]; /* the accepted configuration's codec */
} tZIVO_SV_AVK_DEV_CB;

typedef struct {
  /* The session: from the enable; the sink service's disable ends it at once, so a new owner's
   * session starts with its ENABLE event and what the service reports before it was the last
   * session's. Events go to the owner's connection, kept at enable. */
  tZIVO_SV_OWNER owner;
  tZIVO_SV_AVK_AA_CO_SET_CFG_MSG set_config;
  tZIVO_SV_AVK_AA_CO_OPEN_MSG open;
  tZIVO_AVK_MEDIA_AUDIO_RX_SUP_FORMAT sup_rx_audio_format;
  BOOLEAN audio_relay; /* also read by the stack task: atomic */
  UINT32 reg_notifications;
  UINT8 label;
  UINT8 acp_rc_handle;
  tZIVO_SV_AVK_DEV_CB dev_cb[ZIVO_SV_AVK_NUM_DEV];
  BD_ADDR streaming_bda; /* also read by the stack task: under the process-wide lock */
  BOOLEAN registered;
  UINT32 streaming_index;
  /* By connection handle, the posts the module makes on its own that found no buffer yet and
   * the server task tries again: the deregistrations of an owner's deregister after its first,
   * and the close of a link whose stream failed to open. Each goes with its link or the
   * session. */
  BOOLEAN dereg_owed[ZIVO_SV_AVK_NUM_DEV];
  BOOLEAN close_owed[ZIVO_SV_AVK_NUM_DEV];
  /* The session's cover-art enable: handed to the stack task and its outcome not yet back
   * (cac_enabling), or not made (cac_off: cover art is off for the session). */
  BOOLEAN cac_enabling;
  BOOLEAN cac_off;
} tZIVO_SV_AVK_CB;

extern tZIVO_SV_AVK_CB zivo_sv_avk_cb;

/* Events of module 18 beside the audio sink service's own (0 to 16). */
#define ZIVO_SV_AVK_RC_EVT_BASE 100      /* + the remote-control event: {handle, tBTA_RC} */
#define ZIVO_SV_AVK_STREAM_CLAIM_EVT 200 /* a source took the stream by its first packet */
#define ZIVO_SV_AVK_CANCEL_TOUT_EVT 201  /* the cancelled open's delay ended: {record, start} */

/* A remote-control event carried to the server task. The bytes of its message (metadata,
 * browsing, vendor-dependent or pass-through data) travel with it, as the message lives only
 * during the callback; the event's own data pointers are not carried over. */
#define ZIVO_SV_AVK_RC_DATA_MAX 2048
typedef struct {
  UINT8 handle;
  tBTA_RC data;
  tAVRC_HDR hdr;     /* the message's AV/C header, opcode included */
  UINT32 company_id; /* of a vendor-dependent message */
  UINT16 len;        /* the bytes that follow */
  UINT8 bytes[ZIVO_SV_AVK_RC_DATA_MAX];
} tZIVO_SV_AVK_RC_FWD;
#define ZIVO_SV_AVK_RC_FWD_HDR_LEN offsetof(tZIVO_SV_AVK_RC_FWD, bytes)

/* zivo_sv_avk.cc */
tZIVO_SV_AVK_DEV_CB *zivo_sv_avk_find_dev_cb_by_bda(BD_ADDR bda);
tZIVO_SV_AVK_DEV_CB *zivo_sv_avk_find_dev_cb_if_str_open(void);
tZIVO_SV_AVK_DEV_CB *zivo_sv_avk_find_dev_cb_by_rc_handle(UINT8 rc_handle);
/* A remote control no record holds ended: a disconnect kept for it is not wanted, and by its
 * next try the handle may name the next phone's remote control, which no record holds until
 * its connection is heard. */
void zivo_sv_avk_rc_stray_ended(UINT8 rc_handle);
tZIVO_SV_AVK_DEV_CB *zivo_sv_avk_add_dev_cb(BD_ADDR bda);
/* The module's own steps toward the phone's remote control once its signalling is up: the
 * connection, or the application timer after which it connects. Posted now, or kept and made
 * once a buffer is free while the record's signalling is up without a remote control. */
#define ZIVO_SV_AVK_RC_STEP_NONE 0
#define ZIVO_SV_AVK_RC_STEP_CONNECT 1
#define ZIVO_SV_AVK_RC_STEP_TIMER 2
void zivo_sv_avk_rc_step(tZIVO_SV_AVK_DEV_CB *p_dev, UINT8 step);
void zivo_sv_avk_send_evt(tZIVO_MSG_ID msg_id, void *p_data, UINT16 length);
tZIVO_STATUS zivo_sv_avk_is_ready(tZIVO_CLIENT_NB client, tZIVO_SV_AVK_STATE on_bits,
                                  tZIVO_SV_AVK_STATE off_bits, tZIVO_SV_AVK_STATE state);
/* The same with another busy bit (cover art: ZIVO_SV_AVK_ST_CAC_BUSY). */
tZIVO_STATUS zivo_sv_avk_is_ready_busy(tZIVO_CLIENT_NB client, tZIVO_SV_AVK_STATE busy_bit,
                                       tZIVO_SV_AVK_STATE on_bits, tZIVO_SV_AVK_STATE off_bits,
                                       tZIVO_SV_AVK_STATE state);
/* The stack's remote-control events, in the server task. */
void zivo_sv_avk_rc_evt_hdlr(UINT8 event, const tZIVO_SV_AVK_RC_FWD *p_fwd);
/* The module is disabled: the acceptors still waiting for a buffer are no longer opened. */
void zivo_sv_avk_rc_acceptors_drop(void);

/* zivo_sv_avk_meta.cc: requests 709-728, 736 and 737, the peer's metadata commands and
 * responses, and the registration of the client's notifications. */
void zivo_sv_avk_rc_req_hdlr(tZIVO_CLIENT_NB client, tZIVO_MSG_ID msg_id, UINT8 *p_buffer,
                             UINT16 length);
BOOLEAN zivo_sv_avk_is_rc_req(tZIVO_MSG_ID msg_id);
void zivo_sv_avk_meta_cmd(UINT8 handle, const tZIVO_SV_AVK_RC_FWD *p_fwd);
void zivo_sv_avk_meta_rsp(UINT8 handle, const tZIVO_SV_AVK_RC_FWD *p_fwd);
/* The phone sent a new command with `label` on the link: a NOT IMPLEMENTED answer still kept
 * for the label answered an older command and is not sent. */
void zivo_sv_avk_rc_label_reused(UINT8 handle, UINT8 label);
/* Asks a target of AVRCP 1.3 or later which notifications it supports. */
void zivo_sv_avk_rc_get_caps(UINT8 handle);
/* The remote-control callback given to BTA_RcEnable (stack task). */
void zivo_sv_rc_cback(tBTA_RC_EVT event, UINT8 handle, tBTA_RC *p_data);

/* zivo_sv_avk_cac.cc: cover art. The remote-control service's cover-art functions run in the
 * stack task; their events are forwarded here. */
#define ZIVO_SV_AVK_CAC_RESULT_EVT 202 /* a request's outcome in the stack task */
#define ZIVO_SV_AVK_CAC_EVT_BASE 300   /* + the cover-art event */
BOOLEAN zivo_sv_avk_is_cac_req(tZIVO_MSG_ID msg_id);
void zivo_sv_avk_cac_req_hdlr(tZIVO_CLIENT_NB client, tZIVO_MSG_ID msg_id, UINT8 *p_buffer,
                              UINT16 length);
void zivo_sv_avk_cac_evt_hdlr(UINT16 event, void *p_data, UINT16 length);
/* The cover-art callback given to the remote-control service (stack task). */
void zivo_sv_rc_coverart_cback(UINT8 event, UINT8 cac_handle, tBTA_BIC *p_data);
/* Asks the stack task to enable or disable the cover-art client. */
void zivo_sv_avk_cac_enable(void);
void zivo_sv_avk_cac_disable(void);
/* The cover-art connection the module opens on its own once a phone's remote control with
 * cover art is up: made now, or kept (on the device record) until a buffer carries it. */
void zivo_sv_avk_cac_auto_open(UINT8 rc_handle);
/* The device's remote-control link ended: a cover-art open kept for it is no longer made. */
void zivo_sv_avk_cac_open_drop(tZIVO_SV_AVK_DEV_CB *p_dev);
/* Maps an imaging status to the client's. */
tZIVO_STATUS zivo_sv_avk_cac_status(UINT8 bip_status);

/* zivo_sv_avk_str.cc */
tZIVO_STATUS zivo_sv_avk_configure_transcoding(BD_ADDR bda,
                                               tZIVO_AVK_MEDIA_RECEIVING *p_media_receiving,
                                               tBTA_AVK_CODEC codec_type, UINT8 *p_codec_info);
void zivo_sv_switch_to_available_stream(BD_ADDR bda);
void zivo_sv_avk_reset_streaming_on_playstate_change(UINT8 rc_handle, UINT8 play_status);
/* Completes the election of a source whose first packet took the stream (server task). */
void zivo_sv_avk_stream_claimed(BD_ADDR bda);
/* Clears the streaming device. */
void zivo_sv_avk_clear_streaming(void);
/* Stops relaying received audio to the audio source. */
void zivo_sv_avk_stop_relay(void);
BOOLEAN zivo_sv_avk_is_relay_audio_enabled(void);

#endif /* ZIVO_SV_AVK_INT_H */
