/* Audio source service of the application layer: an A2DP source (and a minimal video source)
 * toward up to six stream connections, with the AVRCP target and controller roles. Its public
 * functions only post a message to the stack task; results reach the one registered callback. */
#ifndef BTA_AV_API_H
#define BTA_AV_API_H

#include "bta/bi/bta_bi_api.h"
#include "bta/sys/bta_sys.h"
#include "stack/avdt/avdt_api.h"
#include "stack/avrc/avrc_api.h"

/* Status of the events. */
typedef UINT8 tBTA_AV_STATUS;
#define BTA_AV_SUCCESS 0
#define BTA_AV_FAIL 1
#define BTA_AV_FAIL_SDP 2
#define BTA_AV_FAIL_STREAM 3
#define BTA_AV_FAIL_RESOURCES 4
#define BTA_AV_FAIL_ROLE 5
#define BTA_AV_FAIL_CONNECTED 6

/* Local features. */
typedef UINT16 tBTA_AV_FEAT;
#define BTA_AV_FEAT_RCTG 0x0001
#define BTA_AV_FEAT_RCCT 0x0002
#define BTA_AV_FEAT_PROTECT 0x0004
#define BTA_AV_FEAT_VENDOR 0x0008
#define BTA_AV_FEAT_BROWSE 0x0010
#define BTA_AV_FEAT_REPORT 0x0020
#define BTA_AV_FEAT_METADATA 0x0040
#define BTA_AV_FEAT_MULTI_AV 0x0080
#define BTA_AV_FEAT_MASTER 0x0100
#define BTA_AV_FEAT_ADV_CTRL 0x0200
#define BTA_AV_FEAT_DELAY_RPT 0x0400
#define BTA_AV_FEAT_ACP_START 0x0800
#define BTA_AV_FEAT_INT_START 0x1000
#define BTA_AV_FEAT_COVER_ART 0x4000
#define BTA_AV_FEAT_NO_SCO_SSPD 0x8000

/* Channels and handles: the channel ORed with the stream slot + 1. */
typedef UINT8 tBTA_AV_CHNL;
#define BTA_AV_CHNL_MSK 0xC0
#define BTA_AV_CHNL_AUDIO 0x40
#define BTA_AV_CHNL_VIDEO 0x80
typedef UINT8 tBTA_AV_HNDL;
#define BTA_AV_HNDL_MSK 0x3F
#define BTA_AV_NUM_STRS 6
#define BTA_AV_NUM_SEPS 6 /* local end points per stream */
#define BTA_AV_NUM_RCB 8
#define BTA_AV_NUM_LINKS 5
#define BTA_AV_RC_HANDLE_NONE 0xFF
#define BTA_AV_SERVICE_NAME_LEN 35

/* Codec types. */
typedef UINT8 tBTA_AV_CODEC;
#define BTA_AV_CODEC_SBC 0x00
#define BTA_AV_CODEC_M12 0x01
#define BTA_AV_CODEC_M24 0x02
#define BTA_AV_CODEC_VENDOR 0xFF
#define BTA_AV_CODEC_H263_P0 0x01

/* Events of the callback. */
typedef UINT8 tBTA_AV_EVT;
#define BTA_AV_ENABLE_EVT 0
#define BTA_AV_REGISTER_EVT 1
#define BTA_AV_OPEN_EVT 2
#define BTA_AV_CLOSE_EVT 3
#define BTA_AV_START_EVT 4
#define BTA_AV_STOP_EVT 5
#define BTA_AV_PROTECT_REQ_EVT 6
#define BTA_AV_PROTECT_RSP_EVT 7
#define BTA_AV_RC_OPEN_EVT 8
#define BTA_AV_RC_CLOSE_EVT 9
#define BTA_AV_REMOTE_CMD_EVT 10
#define BTA_AV_REMOTE_RSP_EVT 11
#define BTA_AV_VENDOR_CMD_EVT 12
#define BTA_AV_VENDOR_RSP_EVT 13
#define BTA_AV_RECONFIG_EVT 14
#define BTA_AV_SUSPEND_EVT 15
#define BTA_AV_PENDING_EVT 16
#define BTA_AV_META_MSG_EVT 17
#define BTA_AV_REJECT_EVT 18
#define BTA_AV_RC_FEAT_EVT 19
#define BTA_AV_UPDATE_SEPS_EVT 20
#define BTA_AV_RC_CMD_TOUT_EVT 21

/* Events of the cover-art callback (the imaging server's). */
#define BTA_AV_CAS_ENABLE_EVT 16
#define BTA_AV_CAS_OPEN_EVT 17
#define BTA_AV_CAS_DISC_EVT 18
#define BTA_AV_CAS_CLOSE_EVT 19
#define BTA_AV_CAS_PROGRESS_EVT 20
#define BTA_AV_CAS_GET_PROP_EVT 23
#define BTA_AV_CAS_GET_IMAGE_EVT 24
#define BTA_AV_CAS_GET_THUMB_EVT 25

typedef struct {
  tBTA_AV_FEAT features;
} tBTA_AV_ENABLE;

typedef struct {
  tBTA_AV_CHNL chnl;
  tBTA_AV_HNDL hndl;
  UINT8 app_id;
  tBTA_AV_STATUS status;
} tBTA_AV_REGISTER;

#define BTA_AV_EDR_2MBPS 0x01
#define BTA_AV_EDR_3MBPS 0x02
typedef struct {
  tBTA_AV_CHNL chnl;
  tBTA_AV_HNDL hndl;
  BD_ADDR bd_addr;
  tBTA_AV_STATUS status;
  BOOLEAN starting;
  UINT8 edr;
} tBTA_AV_OPEN;

typedef struct {
  tBTA_AV_CHNL chnl;
  tBTA_AV_HNDL hndl;
} tBTA_AV_CLOSE;

typedef struct {
  tBTA_AV_CHNL chnl;
  tBTA_AV_HNDL hndl;
  tBTA_AV_STATUS status;
  BOOLEAN initiator;
  BOOLEAN suspending;
} tBTA_AV_START;

typedef struct {
  tBTA_AV_CHNL chnl;
  tBTA_AV_HNDL hndl;
  BOOLEAN initiator;
  tBTA_AV_STATUS status;
} tBTA_AV_SUSPEND;

typedef struct {
  tBTA_AV_CHNL chnl;
  tBTA_AV_HNDL hndl;
  tBTA_AV_STATUS status;
} tBTA_AV_RECONFIG;

typedef struct {
  tBTA_AV_CHNL chnl;
  tBTA_AV_HNDL hndl;
  UINT8 *p_data;
  UINT16 len;
} tBTA_AV_PROTECT_REQ;

typedef struct {
  tBTA_AV_CHNL chnl;
  tBTA_AV_HNDL hndl;
  UINT8 *p_data;
  UINT16 len;
  UINT8 err_code;
} tBTA_AV_PROTECT_RSP;

/* A peer's AVRCP controller or target record: its version and supported features. */
typedef struct {
  UINT16 version;
  UINT16 features;
} tBTA_AV_RC_INFO;

typedef struct {
  UINT8 rc_handle;
  tBTA_AV_HNDL av_handle;
  tBTA_AV_FEAT peer_features;
  tBTA_AV_RC_INFO tg;
  tBTA_AV_RC_INFO ct;
  BD_ADDR peer_addr;
  tBTA_AV_STATUS status;
} tBTA_AV_RC_OPEN;

typedef struct {
  UINT8 rc_handle;
  BD_ADDR peer_addr;
} tBTA_AV_RC_CLOSE;

typedef struct {
  UINT8 rc_handle;
  tBTA_AV_FEAT peer_features;
  tBTA_AV_RC_INFO tg;
  tBTA_AV_RC_INFO ct;
} tBTA_AV_RC_FEAT;

typedef struct {
  UINT8 rc_handle;
  UINT8 rc_id;
  UINT8 key_state;
  UINT8 len;
  UINT8 *p_data;
  tAVRC_HDR hdr;
  UINT8 label;
} tBTA_AV_REMOTE_CMD;

typedef struct {
  UINT8 rc_handle;
  UINT8 rc_id;
  UINT8 key_state;
  UINT8 len;
  UINT8 *p_data;
  UINT8 rsp_code;
  UINT8 label;
} tBTA_AV_REMOTE_RSP;

typedef struct {
  UINT8 rc_handle;
  UINT16 len;
  UINT8 label;
  UINT8 code;
  UINT32 company_id;
  UINT8 *p_data;
} tBTA_AV_VENDOR;

typedef struct {
  UINT8 rc_handle;
  UINT16 len;
  UINT8 label;
  UINT8 code;
  UINT32 company_id;
  UINT8 *p_data;
  tAVRC_MSG *p_msg;
} tBTA_AV_META_MSG;

typedef struct {
  BD_ADDR bd_addr;
} tBTA_AV_PEND;

typedef struct {
  BD_ADDR bd_addr;
  tBTA_AV_HNDL hndl;
} tBTA_AV_REJECT;

typedef struct {
  UINT8 status;
  BOOLEAN available;
} tBTA_AV_UPDATE_SEPS;

typedef struct {
  UINT8 rc_handle;
  UINT8 label;
} tBTA_AV_RC_CMD_TOUT;

typedef union {
  tBTA_AV_CHNL chnl;
  tBTA_AV_ENABLE enable;
  tBTA_AV_REGISTER registr;
  tBTA_AV_OPEN open;
  tBTA_AV_CLOSE close;
  tBTA_AV_START start;
  tBTA_AV_PROTECT_REQ protect_req;
  tBTA_AV_PROTECT_RSP protect_rsp;
  tBTA_AV_RC_OPEN rc_open;
  tBTA_AV_RC_CLOSE rc_close;
  tBTA_AV_REMOTE_CMD remote_cmd;
  tBTA_AV_REMOTE_RSP remote_rsp;
  tBTA_AV_VENDOR vendor_cmd;
  tBTA_AV_VENDOR vendor_rsp;
  tBTA_AV_RECONFIG reconfig;
  tBTA_AV_SUSPEND suspend;
  tBTA_AV_PEND pend;
  tBTA_AV_META_MSG meta_msg;
  tBTA_AV_REJECT reject;
  tBTA_AV_RC_FEAT rc_feat;
  tBTA_AV_UPDATE_SEPS update_seps;
  tBTA_AV_RC_CMD_TOUT rc_cmd_tout;
} tBTA_AV;

typedef void(tBTA_AV_CBACK)(tBTA_AV_EVT event, tBTA_AV *p_data);
/* The cover-art callback gets the imaging server's events and records unchanged. */
typedef void(tBTA_AV_CAS_CBACK)(UINT8 event, void *p_data);

/* Public functions. */
/* Enable, disable, register, deregister, open and close: BTA_NO_RESOURCES when no buffer carried
 * the request (nothing was posted, so no event will answer it; a disable leaves the service on,
 * a deregistration the stream registered). */
tBTA_STATUS BTA_AvEnable(UINT8 sec_mask, tBTA_AV_FEAT features, tBTA_AV_CBACK *p_cback);
tBTA_STATUS BTA_AvDisable(void);
tBTA_STATUS BTA_AvRegister(tBTA_AV_CHNL chnl, const char *p_service_name, UINT8 app_id);
tBTA_STATUS BTA_AvDeregister(tBTA_AV_HNDL hndl);
tBTA_STATUS BTA_AvOpen(BD_ADDR bd_addr, tBTA_AV_HNDL handle, BOOLEAN use_rc, UINT8 sec_mask);
tBTA_STATUS BTA_AvClose(tBTA_AV_HNDL handle);
void BTA_AvDisconnect(BD_ADDR bd_addr);
/* BTA_NO_RESOURCES when no buffer carried the request. */
tBTA_STATUS BTA_AvStart(void);
tBTA_STATUS BTA_AvStop(BOOLEAN suspend);
tBTA_STATUS BTA_AvReconfig(tBTA_AV_HNDL hndl, BOOLEAN suspend, UINT8 sep_info_idx,
                           UINT8 *p_codec_info, UINT8 num_protect, UINT8 *p_protect_info);
void BTA_AvProtectReq(tBTA_AV_HNDL hndl, UINT8 *p_data, UINT16 len);
void BTA_AvProtectRsp(tBTA_AV_HNDL hndl, UINT8 error_code, UINT8 *p_data, UINT16 len);
/* The remote-control requests below return BTA_NO_RESOURCES when no buffer carried them (a
 * metadata packet handed over is freed then). */
tBTA_STATUS BTA_AvRemoteCmd(UINT8 rc_handle, UINT8 label, UINT8 rc_id, UINT8 key_state);
tBTA_STATUS BTA_AvVendorCmd(UINT8 rc_handle, UINT8 label, UINT8 cmd_code, UINT8 *p_data, UINT16 len,
                            UINT32 company_id);
tBTA_STATUS BTA_AvVendorRsp(UINT8 rc_handle, UINT8 label, UINT8 rsp_code, UINT8 *p_data, UINT16 len,
                            UINT32 company_id);
void BTA_AvOpenRc(tBTA_AV_HNDL handle);
tBTA_STATUS BTA_AvCloseRc(UINT8 rc_handle);
tBTA_STATUS BTA_AvMetaRsp(UINT8 rc_handle, UINT8 label, UINT8 rsp_code, BT_HDR *p_pkt);
tBTA_STATUS BTA_AvMetaCmd(UINT8 rc_handle, UINT8 label, UINT8 cmd_code, BT_HDR *p_pkt);
void BTA_AvUpdateStreamEndPoints(BOOLEAN available);

/* Cover art: the imaging server that serves the remote controller's cover-art requests. */
tBTA_STATUS BTA_AvCoverArtEnableServer(UINT8 sec_mask, tBTA_AV_CAS_CBACK *p_cback, UINT8 app_id);
tBTA_STATUS BTA_AvCoverArtDisableServer(void);
/* The cover-art server's answers: BTA_NO_RESOURCES when no buffer carried them. */
tBTA_STATUS BTA_AvCoverArtImagePropertiesRsp(UINT8 rsp, const tBIP_IMAGE_PROPERTIES *p_prop);
tBTA_STATUS BTA_AvCoverArtGetImageRsp(UINT8 rsp_code, const char *p_name);
tBTA_STATUS BTA_AvCoverArtGetThumbRsp(UINT8 rsp_code, const char *p_name);

#endif /* BTA_AV_API_H */
