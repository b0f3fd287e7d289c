/* Audio sink service (application-layer module 18): the device as an A2DP sink toward up to
 * three sources. The public functions only post messages to the stack task; everything that
 * happens is reported to the one callback given at enable. */
#ifndef BTA_AVK_API_H
#define BTA_AVK_API_H

#include "bta/sys/bta_sys.h"
#include "include/bt_types.h"

/* Features given at enable. */
typedef UINT16 tBTA_AVK_FEAT;
#define BTA_AVK_FEAT_PROTECT 0x0001   /* SCMS-T content protection */
#define BTA_AVK_FEAT_REPORT 0x0002    /* reporting */
#define BTA_AVK_FEAT_DELAY_RPT 0x0004 /* delay reporting */

/* Statuses of the event records. */
typedef UINT8 tBTA_AVK_STATUS;
#define BTA_AVK_SUCCESS 0
#define BTA_AVK_FAIL 1
#define BTA_AVK_FAIL_SDP 2
#define BTA_AVK_FAIL_STREAM 3
#define BTA_AVK_FAIL_RESOURCES 4
#define BTA_AVK_FAIL_SIG 5

/* A connection handle: the connection block's index, 0..2. */
typedef UINT8 tBTA_AVK_HNDL;
#define BTA_AVK_NUM_CONN 3

/* Codec types (byte 2 of a codec information element). */
typedef UINT8 tBTA_AVK_CODEC;
#define BTA_AVK_CODEC_SBC 0
#define BTA_AVK_CODEC_M12 1
#define BTA_AVK_CODEC_M24 2
#define BTA_AVK_CODEC_PCM 5
#define BTA_AVK_CODEC_SEC 7
#define BTA_AVK_CODEC_VEND 0xFF

/* Close reasons of the signalling-close event. */
#define BTA_AVK_CLOSE_NORMAL 1
#define BTA_AVK_CLOSE_LINK_LOST 2

/* Events to the callback. */
typedef UINT8 tBTA_AVK_EVT;
#define BTA_AVK_ENABLE_EVT 0
#define BTA_AVK_DISABLE_EVT 1
#define BTA_AVK_REGISTER_EVT 2
#define BTA_AVK_DEREGISTER_EVT 3
#define BTA_AVK_SIG_OPEN_EVT 4
#define BTA_AVK_SIG_CLOSE_EVT 5
#define BTA_AVK_STR_OPEN_EVT 6
#define BTA_AVK_STR_CLOSE_EVT 7
#define BTA_AVK_START_EVT 8
#define BTA_AVK_STOP_EVT 9
#define BTA_AVK_PROTECT_REQ_EVT 10
#define BTA_AVK_PROTECT_RSP_EVT 11
#define BTA_AVK_RECONFIG_EVT 12
#define BTA_AVK_SUSPEND_EVT 13
#define BTA_AVK_UPDATE_SEPS_EVT 14
#define BTA_AVK_RECONFIG_PENDING 15
#define BTA_AVK_APP_TIMER_EVT 16

typedef struct {
  UINT8 app_id;
  tBTA_AVK_STATUS status;
  tBTA_AVK_HNDL ccb_handle;
} tBTA_AVK_REGISTER;

typedef struct {
  BD_ADDR bd_addr;
  tBTA_AVK_STATUS status;
  tBTA_AVK_HNDL ccb_handle;
} tBTA_AVK_SIG_OPEN;

typedef struct {
  BD_ADDR bd_addr;
  tBTA_AVK_STATUS status;
  UINT8 reason;
  tBTA_AVK_HNDL ccb_handle;
} tBTA_AVK_SIG_CLOSE;

typedef struct {
  BD_ADDR bd_addr;
  tBTA_AVK_STATUS status;
  BOOLEAN starting;
  tBTA_AVK_HNDL ccb_handle;
  UINT16 cur_psc_mask;
  UINT16 avdt_version;
} tBTA_AVK_STR_OPEN;

typedef struct {
  BD_ADDR bd_addr;
  tBTA_AVK_HNDL ccb_handle;
} tBTA_AVK_STR_CLOSE;

typedef struct {
  tBTA_AVK_STATUS status;
  BD_ADDR bd_addr;
} tBTA_AVK_START;

typedef struct {
  BD_ADDR bd_addr;
  tBTA_AVK_HNDL ccb_handle;
  tBTA_AVK_STATUS status;
} tBTA_AVK_SUSPEND;

typedef struct {
  UINT8 *p_data;
  UINT16 len;
} tBTA_AVK_PROTECT_REQ;

typedef struct {
  UINT8 *p_data;
  UINT16 len;
  UINT8 err_code;
} tBTA_AVK_PROTECT_RSP;

typedef struct {
  tBTA_AVK_HNDL hndl;
  tBTA_AVK_STATUS status;
} tBTA_AVK_RECONFIG;

typedef struct {
  UINT16 status;
  BOOLEAN available;
} tBTA_AVK_UPDATE_SEPS;

typedef struct {
  UINT32 app_data;
} tBTA_AVK_APP_TIMER_RSP;

typedef union {
  tBTA_AVK_REGISTER reg;
  tBTA_AVK_SIG_OPEN sig_open;
  tBTA_AVK_SIG_CLOSE sig_close;
  tBTA_AVK_STR_OPEN str_open;
  tBTA_AVK_STR_CLOSE str_close;
  tBTA_AVK_START start;
  tBTA_AVK_SUSPEND suspend;
  tBTA_AVK_PROTECT_REQ protect_req;
  tBTA_AVK_PROTECT_RSP protect_rsp;
  tBTA_AVK_RECONFIG reconfig;
  tBTA_AVK_UPDATE_SEPS update_seps;
  tBTA_AVK_APP_TIMER_RSP app_timer;
} tBTA_AVK;

typedef void(tBTA_AVK_CBACK)(tBTA_AVK_EVT event, tBTA_AVK *p_data);

/* The longest service name a registration keeps. */
#define BTA_AVK_SERVICE_NAME_LEN 34

tBTA_STATUS BTA_AvkEnable(tBTA_SEC sec_mask, tBTA_AVK_FEAT features, tBTA_AVK_CBACK *p_cback);
tBTA_STATUS BTA_AvkDisable(void);
tBTA_STATUS BTA_AvkRegister(const char *p_service_name, UINT8 app_id);
/* BTA_NO_RESOURCES when no buffer carried it: the registration stays. */
tBTA_STATUS BTA_AvkDeregister(tBTA_AVK_HNDL hndl);
tBTA_STATUS BTA_AvkOpenSig(BD_ADDR bd_addr, tBTA_SEC sec_mask);
tBTA_STATUS BTA_AvkCloseSig(tBTA_AVK_HNDL hndl);
void BTA_AvkCloseStr(tBTA_AVK_HNDL hndl);
tBTA_STATUS BTA_AvkStart(tBTA_AVK_HNDL hndl);
tBTA_STATUS BTA_AvkStop(tBTA_AVK_HNDL hndl, BOOLEAN suspend);
void BTA_AvkProtectReq(tBTA_AVK_HNDL hndl, UINT8 *p_data, UINT16 len);
void BTA_AvkProtectRsp(tBTA_AVK_HNDL hndl, UINT8 error_code, UINT8 *p_data, UINT16 len);
void BTA_AvkUpdateStreamEndPoints(BOOLEAN available);
/* The delay report and the abort return BTA_NO_RESOURCES when no buffer carried them. */
tBTA_STATUS BTA_AvkDelayReport(tBTA_AVK_HNDL hndl, UINT16 delay);
tBTA_STATUS BTA_AvkAbortReq(tBTA_AVK_HNDL hndl);
/* Relays received audio to the audio source; written at once from the caller's task. */
void BTA_AvkRelayAudio(BOOLEAN relay);
/* (Re)starts the one application timer: `app_data` comes back in BTA_AVK_APP_TIMER_EVT.
 * BTA_NO_RESOURCES when no buffer carried the request. */
tBTA_STATUS BTA_AvkAppTimer(UINT32 app_data, UINT32 timeout_ms);

#endif /* BTA_AVK_API_H */
