/* Audio gateway: the phone side of hands-free and headset connections. Public types, the
 * events reported to the one registered callback, and the operations that post requests to
 * the stack task. */
#ifndef BTA_AG_API_H
#define BTA_AG_API_H

#include "bta/dm/bta_dm_api.h"
#include "bta/sys/bta_sys.h"
#include "include/bt_types.h"

/* Services (registration and open requests). */
#define BTA_HSP_SERVICE_MASK 0x00000020
#define BTA_HFP_SERVICE_MASK 0x00000040
#define BTA_HSP_SERVICE_ID 5
#define BTA_HFP_SERVICE_ID 6

/* Number of service blocks. */
#define BTA_AG_NUM_SCB 2
/* Longest service name kept at registration (without its terminator). */
#define BTA_SERVICE_NAME_LEN 35
/* Text of AT arguments and results. */
#define BTA_AG_AT_MAX_LEN 256

/* Parse modes. */
#define BTA_AG_PARSE 0
#define BTA_AG_PASS_THROUGH 1
typedef UINT8 tBTA_AG_PARSE_MODE;

/* Statuses. */
#define BTA_AG_SUCCESS 0
#define BTA_AG_FAIL_SDP 1
#define BTA_AG_FAIL_RFCOMM 2
#define BTA_AG_FAIL_RESOURCES 3
#define BTA_AG_FAIL_COLLISION 4
typedef UINT8 tBTA_AG_STATUS;

/* Local features. */
#define BTA_AG_FEAT_3WAY 0x00000001
#define BTA_AG_FEAT_ECNR 0x00000002
#define BTA_AG_FEAT_VREC 0x00000004
#define BTA_AG_FEAT_INBAND 0x00000008
#define BTA_AG_FEAT_VTAG 0x00000010
#define BTA_AG_FEAT_REJECT 0x00000020
#define BTA_AG_FEAT_ECS 0x00000040
#define BTA_AG_FEAT_ECC 0x00000080
#define BTA_AG_FEAT_EXTERR 0x00000100
#define BTA_AG_FEAT_CODEC 0x00000200
#define BTA_AG_FEAT_HF_IND 0x00000400
#define BTA_AG_FEAT_BTRH 0x00010000
#define BTA_AG_FEAT_UNAT 0x00020000
#define BTA_AG_FEAT_NOSCO 0x00040000
#define BTA_AG_FEAT_VOIP 0x00100000
/* The part of the features told to the peer. */
#define BTA_AG_BRSF_FEAT_MASK 0x00000FFF
typedef UINT32 tBTA_AG_FEAT;

/* Peer features. */
#define BTA_AG_PEER_FEAT_3WAY 0x0001
#define BTA_AG_PEER_FEAT_VOL 0x0010
#define BTA_AG_PEER_FEAT_ECC 0x0040
#define BTA_AG_PEER_FEAT_CODEC 0x0080
#define BTA_AG_PEER_FEAT_VOIP 0x0100
#define BTA_AG_PEER_FEAT_HF_IND 0x0400
typedef UINT16 tBTA_AG_PEER_FEAT;

/* Codecs. */
#define BTA_AG_CODEC_NONE 0x0000
#define BTA_AG_CODEC_CVSD 0x0001
#define BTA_AG_CODEC_MSBC 0x0002
typedef UINT16 tBTA_AG_PEER_CODEC;

/* Application results (BTA_AgResult). */
#define BTA_AG_SPK_RES 0
#define BTA_AG_MIC_RES 1
#define BTA_AG_INBAND_RING_RES 2
#define BTA_AG_CIND_RES 3
#define BTA_AG_BINP_RES 4
#define BTA_AG_IND_RES 5
#define BTA_AG_BVRA_RES 6
#define BTA_AG_CNUM_RES 7
#define BTA_AG_BTRH_RES 8
#define BTA_AG_CLCC_RES 9
#define BTA_AG_COPS_RES 10
#define BTA_AG_IN_CALL_RES 11
#define BTA_AG_IN_CALL_CONN_RES 12
#define BTA_AG_CALL_WAIT_RES 13
#define BTA_AG_OUT_CALL_ORIG_RES 14
#define BTA_AG_OUT_CALL_ALERT_RES 15
#define BTA_AG_OUT_CALL_CONN_RES 16
#define BTA_AG_CALL_CANCEL_RES 17
#define BTA_AG_END_CALL_RES 18
#define BTA_AG_IN_CALL_HELD_RES 19
#define BTA_AG_BIND_RES 20
#define BTA_AG_BUSY_RES 21
#define BTA_AG_UNAT_RES 22
#define BTA_AG_NUM_RES 23
typedef UINT8 tBTA_AG_RES;

/* ok_flag of a result. */
#define BTA_AG_OK_NONE 0
#define BTA_AG_OK_DONE 1
#define BTA_AG_OK_ERROR 2

/* Indicator numbers. */
#define BTA_AG_IND_CALL 1
#define BTA_AG_IND_CALLSETUP 2
#define BTA_AG_IND_SERVICE 3
#define BTA_AG_IND_CALLHELD 7

typedef struct {
  UINT16 id;
  UINT16 value;
  BOOLEAN on_demand;
} tBTA_AG_IND;

typedef struct {
  char str[BTA_AG_AT_MAX_LEN + 1];
  tBTA_AG_IND ind;
  UINT16 num;
  UINT16 audio_handle;
  UINT16 errcode;
  UINT8 ok_flag;
  BOOLEAN state;
} tBTA_AG_RES_DATA;

/* Events to the client. */
#define BTA_AG_ENABLE_EVT 0
#define BTA_AG_REGISTER_EVT 1
#define BTA_AG_OPEN_EVT 2
#define BTA_AG_CLOSE_EVT 3
#define BTA_AG_CONN_EVT 4
#define BTA_AG_AUDIO_OPEN_EVT 5
#define BTA_AG_AUDIO_CLOSE_EVT 6
#define BTA_AG_SPK_EVT 7
#define BTA_AG_MIC_EVT 8
#define BTA_AG_AT_CKPD_EVT 9
#define BTA_AG_AT_A_EVT 10
#define BTA_AG_AT_D_EVT 11
#define BTA_AG_AT_CHLD_EVT 12
#define BTA_AG_AT_CHUP_EVT 13
#define BTA_AG_AT_CIND_EVT 14
#define BTA_AG_AT_VTS_EVT 15
#define BTA_AG_AT_BINP_EVT 16
#define BTA_AG_AT_BLDN_EVT 17
#define BTA_AG_AT_BVRA_EVT 18
#define BTA_AG_AT_NREC_EVT 19
#define BTA_AG_AT_CNUM_EVT 20
#define BTA_AG_AT_BTRH_EVT 21
#define BTA_AG_AT_CLCC_EVT 22
#define BTA_AG_AT_COPS_EVT 23
#define BTA_AG_AT_UNAT_EVT 24
#define BTA_AG_AT_CBC_EVT 25
#define BTA_AG_AT_BAC_EVT 26
#define BTA_AG_AT_BCS_EVT 27
#define BTA_AG_AT_BIND_EVT 28
#define BTA_AG_AT_BIEV_EVT 29
#define BTA_AG_DISABLE_EVT 30
#define BTA_AG_WBS_EVT 31
typedef UINT8 tBTA_AG_EVT;

/* An event's block (handle) and, for an event of an open connection, the connection's link
 * handle (bta/sys/bta_sys_link.h; 0 otherwise). A request made for such a connection may name
 * it by its link instead of the block: should that connection end meanwhile, the request
 * reaches nobody, not the block's next connection. */
typedef struct {
  UINT16 handle;
  UINT8 app_id;
  tBTA_AG_STATUS status;
  UINT32 link;
} tBTA_AG_HDR;

typedef struct {
  tBTA_AG_HDR hdr;
} tBTA_AG_REGISTER;

typedef struct {
  tBTA_AG_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 service_id;
  BOOLEAN is_initiator;
} tBTA_AG_OPEN;

typedef struct {
  tBTA_AG_HDR hdr;
  tBTA_AG_PEER_FEAT peer_feat;
  tBTA_AG_PEER_CODEC peer_codec;
} tBTA_AG_CONN;

typedef struct {
  tBTA_AG_HDR hdr;
  char str[BTA_AG_AT_MAX_LEN + 1];
  UINT16 num;
  UINT8 idx;
} tBTA_AG_VAL;

typedef union {
  tBTA_AG_HDR hdr;
  tBTA_AG_REGISTER reg;
  tBTA_AG_OPEN open;
  tBTA_AG_CONN conn;
  tBTA_AG_VAL val;
} tBTA_AG;

typedef void(tBTA_AG_CBACK)(tBTA_AG_EVT event, tBTA_AG *p_data);

/* Parameter sets of the enhanced synchronous setup. */
#define BTA_AG_SCO_MSBC_SETTINGS_T2 0
#define BTA_AG_SCO_MSBC_SETTINGS_T1 1
typedef UINT8 tBTA_AG_SCO_MSBC_SETTINGS;

tBTA_STATUS BTA_AgEnable(tBTA_AG_PARSE_MODE parse_mode, tBTA_AG_CBACK *p_cback);
/* Enable, disable, register, deregister, open, close and the audio requests: BTA_NO_RESOURCES
 * when no buffer carried the request (nothing was posted, so no event will answer it). */
tBTA_STATUS BTA_AgDisable(void);
tBTA_STATUS BTA_AgRegister(tBTA_SERVICE_MASK services, UINT8 sec_mask, tBTA_AG_FEAT features,
                           const char *p_service_names[], UINT8 app_id);
tBTA_STATUS BTA_AgDeregister(UINT32 handle);
tBTA_STATUS BTA_AgOpen(UINT32 handle, BD_ADDR bd_addr, UINT8 sec_mask, tBTA_SERVICE_MASK services);
tBTA_STATUS BTA_AgClose(UINT32 handle);
tBTA_STATUS BTA_AgAudioOpen(UINT32 handle);
tBTA_STATUS BTA_AgAudioClose(UINT32 handle);
/* The result and the codec setting, likewise: BTA_NO_RESOURCES when not posted. */
tBTA_STATUS BTA_AgResult(UINT32 handle, tBTA_AG_RES result, const tBTA_AG_RES_DATA *p_data);
tBTA_STATUS BTA_AgSetCodec(UINT32 handle, tBTA_AG_PEER_CODEC codec);

/* Call-ins of the pass-through mode. */
void bta_ag_ci_rx_write(UINT32 handle, const char *p_data, UINT16 len);
void bta_ag_ci_slc_ready(UINT32 handle);

/* Call-outs (server/call-out/bta_ag_co.cc). */
void bta_ag_co_init(void);
void bta_ag_co_data_open(UINT16 handle, UINT8 service_id);
void bta_ag_co_data_close(UINT16 handle);
void bta_ag_co_tx_write(UINT16 handle, UINT8 *p_data, UINT16 len);
void bta_ag_co_audio_state(UINT16 handle, UINT8 app_id, UINT8 state);

/* Audio states given to bta_ag_co_audio_state. */
#define SCO_STATE_OFF 0
#define SCO_STATE_OFF_TRANSFER 1
#define SCO_STATE_ON 2
#define SCO_STATE_SETUP 3

#endif /* BTA_AG_API_H */
