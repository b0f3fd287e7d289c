/* Hands-free unit and headset: the car-kit side of hands-free and headset connections to a
 * phone. Public types, the events reported to the one registered callback, and the operations
 * that post requests to the stack task. */
#ifndef BTA_HS_API_H
#define BTA_HS_API_H

#include "bta/dm/bta_dm_api.h"
#include "bta/sys/bta_sys.h"
#include "include/bt_types.h"
#include "stack/btm/btm_api.h"

/* Services (registration and open requests) and their service ids. */
#define BTA_HSP_HS_SERVICE_MASK 0x00200000
#define BTA_HFP_HS_SERVICE_MASK 0x00400000
#define BTA_HSP_HS_SERVICE_ID 21
#define BTA_HFP_HS_SERVICE_ID 22

/* Number of connection blocks; handle 0xFFFF in a command addresses all of them. */
#define BTA_HS_NUM_SCB 2
#define BTA_HS_ALL_HANDLES 0xFFFF

/* Longest service name kept at registration (without its terminator). */
#define BTA_HS_SERVICE_NAME_LEN 35

/* Text of commands and results. */
#define BTA_HS_AT_MAX_LEN 256

/* Local features. */
#define BTA_HS_FEAT_ECNR 0x0001
#define BTA_HS_FEAT_3WAY 0x0002
#define BTA_HS_FEAT_CLIP 0x0004
#define BTA_HS_FEAT_VREC 0x0008
#define BTA_HS_FEAT_RVOL 0x0010
#define BTA_HS_FEAT_ECS 0x0020
#define BTA_HS_FEAT_ECC 0x0040
#define BTA_HS_FEAT_CODEC 0x0080
#define BTA_HS_FEAT_HF_IND 0x0100
#define BTA_HS_FEAT_UNAT 0x1000
typedef UINT16 tBTA_HS_FEAT;

/* Gateway features. */
#define BTA_HS_PEER_FEAT_3WAY 0x0001
#define BTA_HS_PEER_FEAT_CODEC 0x0200
#define BTA_HS_PEER_FEAT_HF_IND 0x0400

/* Codecs. */
#define BTA_HS_CODEC_NONE 0
#define BTA_HS_CODEC_CVSD 1
#define BTA_HS_CODEC_MSBC 2

/* Open statuses. */
#define BTA_HS_SUCCESS 0
#define BTA_HS_FAIL_SDP 1
#define BTA_HS_FAIL_RFCOMM 2
/* The service of a failed open. */
#define BTA_HS_NO_SERVICE 0xFF

/* Application commands (BTA_HsCommand). */
#define BTA_HS_SPK_CMD 0
#define BTA_HS_MIC_CMD 1
#define BTA_HS_CKPD_CMD 2
#define BTA_HS_A_CMD 3
#define BTA_HS_BINP_CMD 4
#define BTA_HS_BVRA_CMD 5
#define BTA_HS_BLDN_CMD 6
#define BTA_HS_CHLD_CMD 7
#define BTA_HS_CHUP_CMD 8
#define BTA_HS_CIND_CMD 9
#define BTA_HS_CNUM_CMD 10
#define BTA_HS_D_CMD 11
#define BTA_HS_NREC_CMD 12
#define BTA_HS_VTS_CMD 13
#define BTA_HS_BTRH_CMD 14
#define BTA_HS_COPS_CMD 15
#define BTA_HS_CMEE_CMD 16
#define BTA_HS_CLCC_CMD 17
#define BTA_HS_BCC_CMD 18
#define BTA_HS_BCS_CMD 19
#define BTA_HS_BAC_CMD 20
#define BTA_HS_BIA_CMD 21
#define BTA_HS_BIND_CMD 22
#define BTA_HS_BIEV_CMD 23
#define BTA_HS_UNAT_CMD 24
#define BTA_HS_NUM_CMD 25
typedef UINT8 tBTA_HS_CMD;

/* The application code of an answer whose command has none. */
#define BTA_HS_NO_CMD 255

/* Events to the application. */
#define BTA_HS_ENABLE_EVT 0
#define BTA_HS_DISABLE_EVT 1
#define BTA_HS_REGISTER_EVT 2
#define BTA_HS_DEREGISTER_EVT 3
#define BTA_HS_OPEN_EVT 4
#define BTA_HS_CLOSE_EVT 5
#define BTA_HS_CONN_EVT 6
#define BTA_HS_CONN_LOSS_EVT 7
#define BTA_HS_AUDIO_OPEN_REQ_EVT 8
#define BTA_HS_AUDIO_OPEN_EVT 9
#define BTA_HS_AUDIO_CLOSE_EVT 10
#define BTA_HS_CIND_EVT 11
#define BTA_HS_CIEV_EVT 12
#define BTA_HS_RING_EVT 13
#define BTA_HS_CLIP_EVT 14
#define BTA_HS_BSIR_EVT 15
#define BTA_HS_BVRA_EVT 16
#define BTA_HS_CCWA_EVT 17
#define BTA_HS_CHLD_EVT 18
#define BTA_HS_VGM_EVT 19
#define BTA_HS_VGS_EVT 20
#define BTA_HS_BINP_EVT 21
#define BTA_HS_BTRH_EVT 22
#define BTA_HS_CNUM_EVT 23
#define BTA_HS_COPS_EVT 24
#define BTA_HS_CMEE_EVT 25
#define BTA_HS_CLCC_EVT 26
#define BTA_HS_UNAT_EVT 27
#define BTA_HS_OK_EVT 28
#define BTA_HS_ERROR_EVT 29
#define BTA_HS_BCS_EVT 30
#define BTA_HS_BIND_EVT 31
#define BTA_HS_BUSY_EVT 32
typedef UINT8 tBTA_HS_EVT;

typedef struct {
  UINT8 spk_vol;
  UINT8 mic_vol;
  BOOLEAN ecnr_enabled;
} tBTA_HS_SETTINGS;

/* The data of a command: text, or a number in its first two bytes. */
typedef union {
  char str[BTA_HS_AT_MAX_LEN];
  UINT16 num;
} tBTA_HS_CMD_DATA;

/* An event's block (handle) and, for an event of an open connection, the connection's link
 * handle (bta/sys/bta_sys_link.h; 0 otherwise). A request that answers such an event (a
 * command, the audio answer) names the link it answers instead of the block: should that
 * connection end meanwhile, the answer reaches nobody, not the block's next connection. */
typedef struct {
  UINT16 handle;
  UINT8 app_id;
  UINT32 link;
} tBTA_HS_HDR;

typedef struct {
  tBTA_HS_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 service;
  UINT8 status;
} tBTA_HS_OPEN;

typedef struct {
  tBTA_HS_HDR hdr;
  UINT16 peer_features;
} tBTA_HS_CONN;

typedef struct {
  tBTA_HS_HDR hdr;
  char str[BTA_HS_AT_MAX_LEN];
  UINT16 num;
} tBTA_HS_VAL;

typedef union {
  tBTA_HS_HDR hdr;
  tBTA_HS_OPEN open;
  tBTA_HS_CONN conn;
  tBTA_HS_VAL val;
} tBTA_HS;

typedef void(tBTA_HS_CBACK)(tBTA_HS_EVT event, tBTA_HS *p_data);

/* The requests that return a status: BTA_SUCCESS when posted, BTA_NO_RESOURCES when no buffer
 * could be had (nothing was posted). */
tBTA_STATUS BTA_HsEnable(tBTA_HS_CBACK *p_cback);
tBTA_STATUS BTA_HsDisable(void);
tBTA_STATUS BTA_HsRegister(tBTA_SERVICE_MASK services, UINT8 sec_mask, tBTA_HS_FEAT features,
                           const tBTA_HS_SETTINGS *p_settings, const char *p_service_names[],
                           UINT8 app_id);
tBTA_STATUS BTA_HsDeregister(UINT32 handle);
tBTA_STATUS BTA_HsOpen(UINT32 handle, BD_ADDR bd_addr, UINT8 sec_mask, tBTA_SERVICE_MASK services);
tBTA_STATUS BTA_HsClose(UINT32 handle);
tBTA_STATUS BTA_HsAudioOpen(UINT32 handle);
tBTA_STATUS BTA_HsAudioClose(UINT32 handle);
tBTA_STATUS BTA_HsAudioOpenResp(UINT32 handle, BOOLEAN accept);
tBTA_STATUS BTA_HsSetAudioConnPriority(UINT32 handle);
tBTA_STATUS BTA_HsCommand(UINT32 handle, tBTA_HS_CMD command, const tBTA_HS_CMD_DATA *p_data);
/* TRUE: the parameters replace the built-in ones of every new link; FALSE: built-in again. */
void bta_hs_set_esco_param(BOOLEAN set_reset, const tBTM_ENH_ESCO_PARAMS *p_param);

/* TRUE when the command carries text that may go to the gateway: a terminator within the data
 * area and no control character before it (a CR or LF would end the command early and send a
 * second one the queue does not count). */
BOOLEAN bta_hs_cmd_text_ok(tBTA_HS_CMD command, const tBTA_HS_CMD_DATA *p_data);

/* Call-outs (server/call-out/bta_hs_co.cc). */
#define BTA_HS_AUDIO_STATE_OPEN 0
#define BTA_HS_AUDIO_STATE_CLOSE 1
#define BTA_HS_AUDIO_STATE_CONNECTING 2
#define BTA_HS_AUDIO_STATE_SETUP 3
void bta_hs_co_init(void);
void bta_hs_co_audio_state(UINT16 handle, UINT8 app_id, UINT8 state);

#endif /* BTA_HS_API_H */
