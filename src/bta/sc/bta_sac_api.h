/* SIM access client (application-layer module 35): uses the SIM card of one remote SIM Access
 * server, found by service discovery, and reports every result to one owner callback. */
#ifndef BTA_SAC_API_H
#define BTA_SAC_API_H

#include "bta/sys/bta_sys.h"
#include "include/bt_types.h"

#define BTA_ID_SAC 35

typedef UINT8 tBTA_SAC_STATUS;
#define BTA_SAC_SUCCESS 0
#define BTA_SAC_FAILURE 1

#define BTA_SAC_NO_HANDLE 0xFFFF

typedef UINT8 tBTA_SAC_EVT;
#define BTA_SAC_ENABLE_EVT 0
#define BTA_SAC_DISABLE_EVT 1
#define BTA_SAC_CONNECT_EVT 2
#define BTA_SAC_DISCONNECT_EVT 3
#define BTA_SAC_TRANSFER_APDU_EVT 4
#define BTA_SAC_TRANSFER_ATR_EVT 5
#define BTA_SAC_POWER_SIM_EVT 6
#define BTA_SAC_RESET_SIM_EVT 7
#define BTA_SAC_TRANSFER_READER_STATUS_EVT 8
#define BTA_SAC_SET_TRANS_PROTOCOL_EVT 9
#define BTA_SAC_DISCONNECT_IND_EVT 10
#define BTA_SAC_STATUS_IND_EVT 11
#define BTA_SAC_ERROR_RESP_EVT 12

/* Why a connection failed or a disconnect was refused. */
typedef UINT8 tBTA_SAC_FAIL_REASON;
#define BTA_SAC_FAIL_SDP_START 0
#define BTA_SAC_FAIL_ALREADY_CONNECTED 1
#define BTA_SAC_FAIL_NO_SERVICE 2
#define BTA_SAC_FAIL_RFCOMM 3
#define BTA_SAC_FAIL_NOT_CONNECTED 4
#define BTA_SAC_FAIL_NONE 255

typedef UINT8 tBTA_SAC_DISC_TYPE;

typedef struct {
  UINT8 conn_status;
  tBTA_SAC_FAIL_REASON fail_reason;
  UINT16 max_msg_size;
  BD_ADDR bd_addr;
} tBTA_SAC_CONNECT;

typedef struct {
  tBTA_SAC_FAIL_REASON fail_reason;
} tBTA_SAC_DISCONNECT;

typedef struct {
  BT_HDR *p_apdu_resp; /* the owner takes it */
  UINT16 apdu_len;
  UINT8 result_code;
} tBTA_SAC_TRANSFER_APDU;

typedef struct {
  BT_HDR *p_atr_resp; /* the owner takes it */
  UINT16 atr_len;
  UINT8 result_code;
} tBTA_SAC_TRANSFER_ATR;

typedef struct {
  BOOLEAN is_on;
  UINT8 result_code;
} tBTA_SAC_POWER_SIM;

typedef struct {
  UINT8 result_code;
  UINT8 reader_status;
} tBTA_SAC_READER_STATUS;

typedef struct {
  UINT8 result_code;
} tBTA_SAC_RESULT;

typedef struct {
  tBTA_SAC_DISC_TYPE disc_type;
} tBTA_SAC_DISCONNECT_IND;

typedef struct {
  UINT8 status;
} tBTA_SAC_STATUS_IND;

typedef union {
  tBTA_SAC_CONNECT connect;
  tBTA_SAC_DISCONNECT disconn;
  tBTA_SAC_TRANSFER_APDU apdu_resp;
  tBTA_SAC_TRANSFER_ATR atr_resp;
  tBTA_SAC_POWER_SIM power_sim_resp;
  tBTA_SAC_RESULT reset_sim_resp;
  tBTA_SAC_READER_STATUS reader_status_resp;
  tBTA_SAC_RESULT set_protocol_resp;
  tBTA_SAC_DISCONNECT_IND disconn_ind;
  tBTA_SAC_STATUS_IND status_ind;
} tBTA_SAC_RSP;

typedef struct {
  tBTA_SAC_STATUS status;
  UINT16 handle;
  tBTA_SAC_RSP rsp;
} tBTA_SAC;

typedef void(tBTA_SAC_CBACK)(tBTA_SAC_EVT event, tBTA_SAC *p_data);

/* Enable, disable, connect and the requests on a connection: BTA_NO_RESOURCES when no buffer
 * carried the request (nothing was posted, so no event will answer it). */
tBTA_STATUS BTA_SacEnable(tBTA_SAC_CBACK *p_cback);
tBTA_STATUS BTA_SacDisable(void);
tBTA_STATUS BTA_SacConnect(BD_ADDR bd_addr, tBTA_SEC sec_mask, UINT16 msg_size_max);
tBTA_STATUS BTA_SacDisconnect(UINT16 handle);
tBTA_STATUS BTA_SacTransferATR(UINT16 handle);
tBTA_STATUS BTA_SacPowerSimOnOff(UINT16 handle, BOOLEAN is_on);
tBTA_STATUS BTA_SacResetSIM(UINT16 handle);
tBTA_STATUS BTA_SacTransferCardReaderStatus(UINT16 handle);
tBTA_STATUS BTA_SacSetTransportProtocol(UINT16 handle, UINT8 protocol);
/* FALSE when no buffer carries the APDU. */
BOOLEAN BTA_SacTransferAPDU(UINT16 handle, const UINT8 *p_apdu, UINT16 len);

#endif /* BTA_SAC_API_H */
