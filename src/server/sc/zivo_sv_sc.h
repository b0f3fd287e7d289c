/* The server's SIM access modules: SC (requests 2000-2003, events 2004-2008) lets one client
 * offer this device's SIM to a remote SIM Access client; SAC (requests 2050-2058, events
 * 2059-2070) lets one client use a remote SIM, with APDU and ATR bytes on IPC channel 46. */
#ifndef ZIVO_SV_SC_H
#define ZIVO_SV_SC_H

#include "include/bt_types.h"
#include "server/sys/zivo_status.h"
#include "server/sys/zivo_sv_owner.h"

/* SC messages. */
#define ZIVO_SC_MSGID_ENABLE_CMD 2000
#define ZIVO_SC_MSGID_DISABLE_CMD 2001
#define ZIVO_SC_MSGID_CLOSE_CMD 2002
#define ZIVO_SC_MSGID_SET_CMD 2003
#define ZIVO_SC_MSGID_ENABLE_EVT 2004
#define ZIVO_SC_MSGID_DISABLE_EVT 2005
#define ZIVO_SC_MSGID_OPEN_EVT 2006
#define ZIVO_SC_MSGID_CLOSE_EVT 2007
#define ZIVO_SC_MSGID_SET_EVT 2008

/* SC records (little-endian): sizes and field offsets. */
#define ZIVO_SC_ENABLE_LEN 176
#define ZIVO_SC_EN_SEC_MASK 0
#define ZIVO_SC_EN_SERVICE_NAME 1
#define ZIVO_SC_SERVICE_NAME_LEN 151
#define ZIVO_SC_EN_READER_ID 152
#define ZIVO_SC_EN_READER_FLAGS 154
#define ZIVO_SC_EN_MSG_SIZE_MIN 156
#define ZIVO_SC_EN_MSG_SIZE_MAX 158
#define ZIVO_SC_CLOSE_LEN 1
#define ZIVO_SC_SET_LEN 3
#define ZIVO_SC_OPEN_MSG_LEN 8
#define ZIVO_SC_SET_MSG_LEN 4

#define ZIVO_SC_SET_CARD_STATUS 0
#define ZIVO_SC_SET_READER_STATUS 1

/* SAC messages. */
#define ZIVO_SAC_MSGID_ENABLE_CMD 2050
#define ZIVO_SAC_MSGID_DISABLE_CMD 2051
#define ZIVO_SAC_MSGID_CONNECT_CMD 2052
#define ZIVO_SAC_MSGID_DISCONNECT_CMD 2053
#define ZIVO_SAC_MSGID_TRANS_APDU_CMD 2054
#define ZIVO_SAC_MSGID_GET_ATR_CMD 2055
#define ZIVO_SAC_MSGID_SET_SIM_CMD 2056
#define ZIVO_SAC_MSGID_GET_CARD_READER_STATUS_CMD 2057
#define ZIVO_SAC_MSGID_SET_PROTOCOL_CMD 2058
#define ZIVO_SAC_MSGID_ENABLE_EVT 2059
#define ZIVO_SAC_MSGID_DISABLE_EVT 2060
#define ZIVO_SAC_MSGID_CONNECT_EVT 2061
#define ZIVO_SAC_MSGID_DISCONNECT_EVT 2062
#define ZIVO_SAC_MSGID_TRANS_APDU_EVT 2063
#define ZIVO_SAC_MSGID_GET_ATR_EVT 2064
#define ZIVO_SAC_MSGID_SET_SIM_EVT 2065
#define ZIVO_SAC_MSGID_CARD_READER_STATUS_EVT 2066
#define ZIVO_SAC_MSGID_SET_PROTOCOL_EVT 2067
#define ZIVO_SAC_MSGID_DISCONNECT_IND_EVT 2068
#define ZIVO_SAC_MSGID_STATUS_IND_EVT 2069
#define ZIVO_SAC_MSGID_ERROR_RESP_EVT 2070

/* SAC records. */
#define ZIVO_SAC_CONNECT_LEN 10
#define ZIVO_SAC_HANDLE_LEN 2
#define ZIVO_SAC_TRANS_APDU_LEN 24
#define ZIVO_SAC_TRANS_APDU_LEN_OFF 16
#define ZIVO_SAC_SET_SIM_LEN 3
#define ZIVO_SAC_SET_PROTOCOL_LEN 3
#define ZIVO_SAC_CONNECT_MSG_LEN 8
#define ZIVO_SAC_DATA_MSG_LEN 24
#define ZIVO_SAC_RESULT_MSG_LEN 4

#define ZIVO_SAC_SET_SIM_ON 0
#define ZIVO_SAC_SET_SIM_OFF 1
#define ZIVO_SAC_SET_SIM_RESET 2

/* Statuses. */
#define ZIVO_SC_ALREADY_OWNED 203
#define ZIVO_SC_NOT_OWNER 205
#define ZIVO_SC_OPEN_FAIL 1901
#define ZIVO_SC_PENDING 1902
/* A request of the SIM access server module that no buffer could carry: nothing was started. */
#define ZIVO_SC_NO_RESOURCES ZIVO_SEND_FAIL
#define ZIVO_SAC_FAIL 1950
#define ZIVO_SAC_PENDING 1951
#define ZIVO_SAC_NO_BUF 1952
#define ZIVO_SAC_SDP_START_FAIL 1953
#define ZIVO_SAC_NO_SERVICE 1954
#define ZIVO_SAC_RFCOMM_FAIL 1955
#define ZIVO_SAC_NOT_CONNECTED 1957

/* The SC module's control block. */
typedef struct {
  BOOLEAN enabled;
  UINT8 sap_state;
  UINT8 card_status;
  BOOLEAN call_in_progress;
  BD_ADDR connected_bd_addr;
  tZIVO_SV_OWNER owner; /* a session runs from the enable; the service reports no disable */
  BOOLEAN req_pending;
  BOOLEAN disable_pending;
  UINT8 service;
  UINT8 state_bitfield;
} tZIVO_SV_SC_CB;

/* The SAC module's control block. */
typedef struct {
  tZIVO_SV_OWNER owner; /* the SIM access client's session: enable to its DISABLE event */
  BOOLEAN req_pending;
  UINT16 max_msg_size; /* what the connection may carry, 0 before a connect */
} tZIVO_SV_SAC_CB;

extern tZIVO_SV_SC_CB zivo_sv_sc_cb;
extern tZIVO_SV_SAC_CB zivo_sv_sac_cb;

#endif /* ZIVO_SV_SC_H */
