/* The standalone remote-control service (application-layer module 0x21): AVRCP toward up to
 * three peers for the audio sink side. It publishes the controller and target records,
 * listens, connects after a search of the peer's records, passes received messages to its one
 * client (answering a few metadata commands itself) and sends what the client asks. The
 * public functions post messages to the stack task. */
#ifndef BTA_RC_API_H
#define BTA_RC_API_H

#include "bta/bi/bta_bi_api.h"
#include "bta/sys/bta_sys.h"
#include "stack/avrc/avrc_api.h"

#define BTA_ID_RC 0x21

/* Features, local and of peers. */
typedef UINT32 tBTA_RC_FEAT;
#define BTA_RC_FEAT_CONTROL 0x01
#define BTA_RC_FEAT_TARGET 0x02
#define BTA_RC_FEAT_METADATA 0x04
#define BTA_RC_FEAT_VENDOR 0x08
#define BTA_RC_FEAT_BROWSE 0x10
#define BTA_RC_FEAT_COVER_ART 0x20
/* Role bits of a peer block beside the requested roles. */
#define BTA_RC_ROLE_INT_OPEN 0x40
#define BTA_RC_ROLE_ACP 0x80

#define BTA_RC_NUM_PEERS 3
#define BTA_RC_HANDLE_NONE 0xFF

/* Statuses. */
#define BTA_RC_SUCCESS 0
#define BTA_RC_FAIL 1
#define BTA_RC_FAIL_SDP_START 2
#define BTA_RC_FAIL_RESOURCES 4
#define BTA_RC_FAIL_SDP 6

/* Open channels of a peer. */
typedef UINT16 tBTA_RC_IS_OPEN_TYPE;
#define BTA_RC_OPEN_CTRL 0x01
#define BTA_RC_OPEN_BROWSE 0x02

/* Events to the client. */
typedef UINT8 tBTA_RC_EVT;
#define BTA_RC_ENABLE_EVT 1
#define BTA_RC_DISABLE_EVT 2
#define BTA_RC_OPEN_ACP_EVT 3
#define BTA_RC_CLOSE_ACP_EVT 4
#define BTA_RC_CONNECTED_EVT 5
#define BTA_RC_DISCONNECTED_EVT 6
#define BTA_RC_BROWSE_CONNECTED_EVT 7
#define BTA_RC_BROWSE_DISCONNECTED_EVT 8
#define BTA_RC_UNIT_INFO_RSP_EVT 9
#define BTA_RC_SUBUNIT_INFO_RSP_EVT 10
#define BTA_RC_PASS_THRU_RSP_EVT 11
#define BTA_RC_VENDOR_RSP_EVT 12
#define BTA_RC_METADATA_RSP_EVT 13
#define BTA_RC_BROWSE_RSP_EVT 14
#define BTA_RC_CMD_TOUT_EVT 15
#define BTA_RC_UNIT_INFO_CMD_EVT 16
#define BTA_RC_SUBUNIT_INFO_CMD_EVT 17
#define BTA_RC_PASS_THRU_CMD_EVT 18
#define BTA_RC_VENDOR_CMD_EVT 19
#define BTA_RC_METADATA_CMD_EVT 20
#define BTA_RC_BROWSE_CMD_EVT 21
#define BTA_RC_PEER_FEAT_EVT 22

/* Message types of a send. */
typedef UINT8 tBTA_RC_MSG_TYPE;
#define BTA_RC_MSG_TYPE_UNIT_INFO 0
#define BTA_RC_MSG_TYPE_SUBUNIT_INFO 1
#define BTA_RC_MSG_TYPE_PASS_THRU 2
#define BTA_RC_MSG_TYPE_VENDOR 3
#define BTA_RC_MSG_TYPE_METADATA 4

typedef struct {
  UINT16 version;
  UINT16 features;
  UINT16 psm;
} tBTA_RC_PEER_INFO;

typedef struct {
  tBTA_RC_FEAT roles;
  tBTA_RC_PEER_INFO tg;
  tBTA_RC_PEER_INFO ct;
} tBTA_RC_PEER_FEAT;

typedef struct {
  UINT8 rc_status;
  BD_ADDR bd_addr;
  tBTA_RC_PEER_FEAT peer_feat;
} tBTA_RC_CONNECTED;

typedef struct {
  UINT8 status;
  tBTA_RC_IS_OPEN_TYPE open_type;
} tBTA_RC_DISCONNECTED;

typedef struct {
  UINT8 label;
  UINT8 unit_type;
  UINT8 unit;
  UINT32 company_id;
} tBTA_RC_UNIT_INFO_RSP;

typedef struct {
  UINT8 label;
  UINT8 page;
  UINT8 subunit_type[4];
  BOOLEAN panel;
} tBTA_RC_SUBUNIT_INFO_RSP;

typedef struct {
  UINT8 label;
  UINT8 op_id;
  UINT8 key_state;
  UINT8 rsp_code;
  UINT16 len;
  UINT8 *p_data;
} tBTA_RC_PASS_THRU_RSP;

typedef struct {
  UINT8 label;
  UINT32 company_id;
  tAVRC_HDR hdr;
  UINT16 len;
  UINT8 *p_data;
} tBTA_RC_VENDOR;

typedef struct {
  UINT8 label;
  UINT8 code;
  tAVRC_MSG *p_msg;
  UINT16 len;
  UINT8 *p_data;
} tBTA_RC_METADATA;

typedef struct {
  UINT8 label;
} tBTA_RC_CMD_TOUT;

typedef struct {
  UINT8 label;
} tBTA_RC_UNIT_INFO_CMD;

typedef struct {
  UINT8 label;
  UINT8 page;
} tBTA_RC_SUBUNIT_INFO_CMD;

typedef struct {
  UINT8 label;
  UINT8 op_id;
  UINT8 key_state;
  tAVRC_HDR hdr;
  UINT16 len;
  UINT8 *p_data;
} tBTA_RC_PASS_THRU_CMD;

typedef union {
  UINT8 status;
  tBTA_RC_CONNECTED connected;
  tBTA_RC_DISCONNECTED disconnected;
  tBTA_RC_UNIT_INFO_RSP unit_info_rsp;
  tBTA_RC_SUBUNIT_INFO_RSP subunit_info_rsp;
  tBTA_RC_PASS_THRU_RSP pass_thru_rsp;
  tBTA_RC_VENDOR vendor;
  tBTA_RC_METADATA metadata;
  tBTA_RC_CMD_TOUT cmd_tout;
  tBTA_RC_UNIT_INFO_CMD unit_info_cmd;
  tBTA_RC_SUBUNIT_INFO_CMD subunit_info_cmd;
  tBTA_RC_PASS_THRU_CMD pass_thru_cmd;
} tBTA_RC;

typedef void(tBTA_RC_CBACK)(tBTA_RC_EVT event, UINT8 handle, tBTA_RC *p_data);

tBTA_STATUS BTA_RcEnable(tBTA_SEC sec_mask, tBTA_RC_FEAT features, tBTA_RC_CBACK *p_cback);
tBTA_STATUS BTA_RcDisable(void);
/* Opens an acceptor for one more peer: BTA_NO_RESOURCES when no buffer carried the request. */
tBTA_STATUS BTA_RcOpenAcceptor(tBTA_RC_FEAT role);
tBTA_STATUS BTA_RcCloseAcceptor(UINT8 handle);
/* The requests below return BTA_NO_RESOURCES when no buffer carried them: nothing is sent. */
tBTA_STATUS BTA_RcConnect(BD_ADDR bd_addr, tBTA_RC_FEAT role);
tBTA_STATUS BTA_RcDisconnect(UINT8 handle);
tBTA_STATUS BTA_RcUnitInfoCmd(UINT8 handle, UINT8 label);
tBTA_STATUS BTA_RcSubunitInfoCmd(UINT8 handle, UINT8 label, UINT8 page, UINT8 extension_code);
tBTA_STATUS BTA_RcPassThroughCmd(UINT8 handle, UINT8 label, UINT8 op_id, UINT8 key_state,
                                 UINT8 *p_data, UINT16 len);
tBTA_STATUS BTA_RcVendorCmd(UINT8 handle, UINT8 label, UINT8 avrc_cmd, UINT32 company_id,
                            UINT8 subunit_type, UINT8 subunit_id, UINT8 *p_data, UINT16 len);
tBTA_STATUS BTA_RcMetaCmd(UINT8 handle, UINT8 label, UINT8 avrc_cmd, BT_HDR *p_pkt);
tBTA_STATUS BTA_RcUnitInfoRsp(UINT8 handle, UINT8 label, UINT8 unit_type, UINT8 unit);
tBTA_STATUS BTA_RcSubunitInfoRsp(UINT8 handle, UINT8 label, UINT8 page, UINT8 extension_code,
                                 const UINT8 subunit_type[4]);
tBTA_STATUS BTA_RcPassThroughRsp(UINT8 handle, UINT8 label, UINT8 op_id, UINT8 avrc_rsp,
                                 UINT8 key_state, UINT8 *p_data, UINT16 len);
tBTA_STATUS BTA_RcVendorRsp(UINT8 handle, UINT8 label, UINT8 avrc_rsp, UINT32 company_id,
                            UINT8 subunit_type, UINT8 subunit_id, UINT8 *p_data, UINT16 len);
tBTA_STATUS BTA_RcMetaRsp(UINT8 handle, UINT8 label, UINT8 avrc_rsp, BT_HDR *p_pkt);

/* Cover art: the imaging client toward a peer target's cover-art server. Two client handles
 * are registered; handle n belongs to peer block n. Events keep the imaging client's numbers
 * and records. These functions act at once and must run in the stack task. The open and the
 * image requests return BTA_NO_RESOURCES when no buffer carried them, BTA_FAILURE when the
 * peer block has no cover-art handle; a request without an open connection is answered by its
 * event. */
#define BTA_RC_CAC_ENABLE_EVT BTA_BIC_REGISTER_EVT
#define BTA_RC_CAC_OPEN_EVT BTA_BIC_OPEN_EVT
#define BTA_RC_CAC_CLOSE_EVT BTA_BIC_CLOSE_EVT
#define BTA_RC_CAC_PROGRESS_EVT BTA_BIC_PROGRESS_EVT
#define BTA_RC_CAC_PROPERTIES_EVT BTA_BIC_PROP_EVT
#define BTA_RC_CAC_GET_IMAGE_EVT BTA_BIC_IMAGE_EVT
#define BTA_RC_CAC_GET_THUMB_EVT BTA_BIC_THUMB_EVT
#define BTA_RC_CAC_ABORT_EVT BTA_BIC_ABORT_EVT
#define BTA_RC_CAC_ERROR_EVT BTA_BIC_ERROR_EVT
/* Status of a cover-art request made without an open connection. */
#define BTA_RC_CAC_NOT_OPEN 6

typedef void(tBTA_RC_CAC_CBACK)(UINT8 event, UINT8 cac_handle, tBTA_BIC *p_data);
/* The cover-art client's two imaging-client registrations, held only while it is enabled.
 * BTA_NO_RESOURCES when a registration found no buffer: the client stays as it was (a
 * registration already posted is let go as soon as it is answered). Enabling an enabled client
 * does nothing. The disable lets every registration go (always posted) and ends the client's
 * connections with them. */
tBTA_STATUS BTA_RcCoverArtEnableClient(tBTA_RC_CAC_CBACK *p_cback, UINT8 app_id);
void BTA_RcCoverArtDisableClient(void);
tBTA_STATUS BTA_RcCoverArtOpen(UINT8 rc_handle, UINT8 sec_mask);
tBTA_STATUS BTA_RcCoverArtClose(UINT8 cac_handle);
tBTA_STATUS BTA_RcCoverArtGetImageProperties(UINT8 cac_handle, const UINT8 *img_hdl);
/* `p_param` NULL asks for the native image. */
tBTA_STATUS BTA_RcCoverArtGetImage(UINT8 cac_handle, const UINT8 *img_hdl, const char *p_path,
                                   const tBIP_IMAGE_DESC *p_param);
tBTA_STATUS BTA_RcCoverArtGetThumbnail(UINT8 cac_handle, const UINT8 *img_hdl, const char *p_path);
tBTA_STATUS BTA_RcCoverArtAbort(UINT8 cac_handle);
/* The cover-art handle of the peer block of a client-visible handle that is connecting or
 * connected; BTA_RC_HANDLE_NONE otherwise. */
UINT8 bta_rc_cac_handle_of(UINT8 rc_handle);

#endif /* BTA_RC_API_H */
