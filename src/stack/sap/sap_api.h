/* SIM Access protocol layer: the message format shared by both roles, the server role (one
 * listening RFCOMM channel, one client at a time) and the client role (one connection to a
 * remote server). Everything runs in the stack task. */
#ifndef SAP_API_H
#define SAP_API_H

#include "include/bt_types.h"

/* Status of the layer's functions. */
typedef UINT8 tSAP_STATUS;
#define SAP_SUCCESS 0
#define SAP_ERR_PORT 1 /* the RFCOMM port could not be opened, or already connected */
#define SAP_ERR_STARTED 2
#define SAP_ERR_SDP 3
#define SAP_ERR_SECURITY 4
#define SAP_ERR_NO_CONN 5
#define SAP_ERR_HANDLE 6

/* Message ids. */
typedef UINT8 tSAP_MSGID;
#define SAP_CONNECT_REQ 0x00
#define SAP_CONNECT_RESP 0x01
#define SAP_DISCONNECT_REQ 0x02
#define SAP_DISCONNECT_RESP 0x03
#define SAP_DISCONNECT_IND 0x04
#define SAP_TRANSFER_APDU_REQ 0x05
#define SAP_TRANSFER_APDU_RESP 0x06
#define SAP_TRANSFER_ATR_REQ 0x07
#define SAP_TRANSFER_ATR_RESP 0x08
#define SAP_POWER_SIM_OFF_REQ 0x09
#define SAP_POWER_SIM_OFF_RESP 0x0A
#define SAP_POWER_SIM_ON_REQ 0x0B
#define SAP_POWER_SIM_ON_RESP 0x0C
#define SAP_RESET_SIM_REQ 0x0D
#define SAP_RESET_SIM_RESP 0x0E
#define SAP_TRANSFER_CARD_READER_STATUS_REQ 0x0F
#define SAP_TRANSFER_CARD_READER_STATUS_RESP 0x10
#define SAP_STATUS_IND 0x11
#define SAP_ERROR_RESP 0x12
#define SAP_SET_TRANSPORT_PROTOCOL_REQ 0x13
#define SAP_SET_TRANSPORT_PROTOCOL_RESP 0x14
#define SAP_MSGID_MAX 0x14

/* Parameter ids. */
typedef UINT8 tSAP_PARAMID;
#define SAP_PARAM_MAX_MSG_SIZE 0x00
#define SAP_PARAM_CONN_STATUS 0x01
#define SAP_PARAM_RESULT_CODE 0x02
#define SAP_PARAM_DISCONNECT_TYPE 0x03
#define SAP_PARAM_COMMAND_APDU 0x04
#define SAP_PARAM_RESPONSE_APDU 0x05
#define SAP_PARAM_ATR 0x06
#define SAP_PARAM_CARD_READER_STATUS 0x07
#define SAP_PARAM_STATUS_CHANGE 0x08
#define SAP_PARAM_TRANSPORT_PROTOCOL 0x09
#define SAP_PARAM_COMMAND_APDU_7816 0x10

/* ConnectionStatus. */
typedef UINT8 tSAP_CONN_STATUS;
#define SAP_CONN_OK 0
#define SAP_CONN_UNABLE 1
#define SAP_CONN_MSG_SIZE_NOT_SUPPORTED 2
#define SAP_CONN_MSG_SIZE_TOO_SMALL 3
#define SAP_CONN_OK_ONGOING_CALL 4

/* ResultCode. */
typedef UINT8 tSAP_RESULT_CODE;
#define SAP_RESULT_OK 0
#define SAP_RESULT_ERROR 1
#define SAP_RESULT_CARD_NOT_ACCESSIBLE 2
#define SAP_RESULT_CARD_ALREADY_OFF 3
#define SAP_RESULT_CARD_REMOVED 4
#define SAP_RESULT_CARD_ALREADY_ON 5
#define SAP_RESULT_DATA_NOT_AVAILABLE 6
#define SAP_RESULT_NOT_SUPPORTED 7

/* DisconnectionType. */
typedef UINT8 tSAP_DISCONNECT_TYPE;
#define SAP_DISC_GRACEFUL 0
#define SAP_DISC_IMMEDIATE 1

/* StatusChange. */
typedef UINT8 tSAP_CARD_STATUS;
#define SAP_CARD_UNKNOWN_ERROR 0
#define SAP_CARD_RESET 1
#define SAP_CARD_NOT_ACCESSIBLE 2
#define SAP_CARD_REMOVED 3
#define SAP_CARD_INSERTED 4
#define SAP_CARD_RECOVERED 5

/* Room in front of an APDU or ATR that formatting fills with the headers. */
#define SAP_MSG_HDR_ROOM 16

/* Events given to the server's and the client's callback. */
typedef UINT8 tSAP_EVT;
#define SAP_RFC_OPEN_EVT 0
#define SAP_RFC_CLOSE_EVT 1
/* Server: requests of the client. */
#define SAP_CONNECT_REQ_EVT 2
#define SAP_DISCONNECT_REQ_EVT 3
#define SAP_TRANSFER_APDU_REQ_EVT 4
#define SAP_TRANSFER_ATR_REQ_EVT 5
#define SAP_POWER_SIM_ON_REQ_EVT 6
#define SAP_POWER_SIM_OFF_REQ_EVT 7
#define SAP_RESET_SIM_REQ_EVT 8
#define SAP_TRANSFER_CARD_READER_STATUS_REQ_EVT 9
/* Client: responses and indications of the server. */
#define SAP_CONNECT_RESP_EVT 10
#define SAP_DISCONNECT_RESP_EVT 11
#define SAP_TRANSFER_APDU_RESP_EVT 12
#define SAP_TRANSFER_ATR_RESP_EVT 13
#define SAP_POWER_SIM_ON_RESP_EVT 14
#define SAP_POWER_SIM_OFF_RESP_EVT 15
#define SAP_RESET_SIM_RESP_EVT 16
#define SAP_TRANSFER_CARD_READER_STATUS_RESP_EVT 17
#define SAP_STATUS_IND_EVT 18
#define SAP_DISCONNECT_IND_EVT 19
#define SAP_ERROR_RESP_EVT 20
#define SAP_SET_TRANSPORT_PROTOCOL_RESP_EVT 21

typedef struct {
  UINT8 status; /* client: 0, or SAP_ERR_NO_CONN when the channel could not be opened */
  BD_ADDR peer_bda;
} tSAP_RFCOMM_OPEN_DATA;

typedef struct {
  UINT16 msg_size;
} tSAP_CONNECT_REQ_DATA;

typedef struct {
  BT_HDR *p_data; /* the command APDU; the application owns it (none when no buffer was free) */
  BOOLEAN bIsApdu7816;
} tSAP_TRANSFER_APDU_REQ_DATA;

typedef struct {
  tSAP_CONN_STATUS conn_status;
  UINT16 max_msg_size;
} tSAP_CONNECT_RESP_DATA;

typedef struct {
  tSAP_RESULT_CODE result;
  BT_HDR *p_buf; /* result 0 only; the application owns it */
} tSAP_BUF_RESP;

typedef struct {
  tSAP_RESULT_CODE result;
} tSAP_RESULT_RESP;

typedef struct {
  tSAP_RESULT_CODE result;
  UINT8 reader_status;
} tSAP_READER_STATUS_RESP;

typedef struct {
  tSAP_CARD_STATUS status_change;
} tSAP_STATUS_IND_DATA;

typedef struct {
  tSAP_DISCONNECT_TYPE type;
} tSAP_DISCONN_IND_DATA;

typedef union {
  tSAP_RFCOMM_OPEN_DATA rfc_open;
  tSAP_CONNECT_REQ_DATA con_req;
  tSAP_TRANSFER_APDU_REQ_DATA apdu_req;
  tSAP_CONNECT_RESP_DATA con_resp;
  tSAP_BUF_RESP apdu_resp;
  tSAP_BUF_RESP atr_resp;
  tSAP_RESULT_RESP power_resp;
  tSAP_RESULT_RESP reset_sim;
  tSAP_READER_STATUS_RESP reader_status;
  tSAP_STATUS_IND_DATA status_ind;
  tSAP_DISCONN_IND_DATA disconn_ind;
  tSAP_RESULT_RESP set_trans_protocol;
} tSAP_EVT_DATA;

typedef void(tSAP_SERVER_CBACK)(tSAP_EVT event, tSAP_EVT_DATA *p_data);
typedef void(tSAP_CLIENT_CBACK)(tSAP_EVT event, tSAP_EVT_DATA *p_data);

typedef struct {
  tSAP_SERVER_CBACK *p_server_cback;
  UINT16 mtu;
  UINT8 scn;
  UINT8 security_mask;
  const char *p_service_name;
} tSAP_SERVER_INFO;

/* Common. */
void SAP_Init(void);
UINT8 SAP_SetTraceLevel(UINT8 new_level);
/* A pool buffer for an APDU or ATR of `size` bytes, data at offset 16; none when empty. */
BT_HDR *SAP_GetMsgBuf(UINT16 size);
tSAP_STATUS SAP_AddRecord(const char *p_service_name, UINT8 scn, UINT32 sdp_handle);

/* Server role. */
tSAP_STATUS SAP_StartServer(const tSAP_SERVER_INFO *p_info);
void SAP_StopServer(void);
void SAP_ConnectRsp(tSAP_CONN_STATUS status, UINT16 msg_size, tSAP_CARD_STATUS card_status);
void SAP_DisconnectRsp(void);
void SAP_TransferApduRsp(tSAP_RESULT_CODE result, BT_HDR *p_buf);
void SAP_TransferAtrRsp(tSAP_RESULT_CODE result, BT_HDR *p_buf);
void SAP_PowerSimOnRsp(tSAP_RESULT_CODE result);
void SAP_PowerSimOffRsp(tSAP_RESULT_CODE result);
void SAP_ResetSimRsp(tSAP_RESULT_CODE result);
void SAP_CardReaderStatusRsp(tSAP_RESULT_CODE result, UINT8 reader_status);
void SAP_StatusInd(tSAP_CARD_STATUS status);
void SAP_DisconnectInd(tSAP_DISCONNECT_TYPE type);
void SAP_TransferApduReq(BT_HDR *p_buf, BOOLEAN is_apdu_7816);
void SAP_TransferApdu7816Req(BT_HDR *p_buf);

/* Client role. */
tSAP_STATUS SAC_OpenRfcomm(BD_ADDR peer_bda, UINT8 sec_mask, UINT8 peer_scn, UINT16 mtu,
                           tSAP_CLIENT_CBACK *p_cback, UINT16 *p_handle);
tSAP_STATUS SAC_CloseRfcomm(UINT16 handle);
tSAP_STATUS SAC_ConnectReq(UINT16 handle, UINT16 max_msg_size);
tSAP_STATUS SAC_DisConnectReq(UINT16 handle);
tSAP_STATUS SAC_TransferAtrReq(UINT16 handle);
tSAP_STATUS SAC_PowerSimReq(UINT16 handle, BOOLEAN is_on);
tSAP_STATUS SAC_ResetSimReq(UINT16 handle);
tSAP_STATUS SAC_TransReaderStatusReq(UINT16 handle);
tSAP_STATUS SAC_TransferApduReq(UINT16 handle, BT_HDR *p_buf);
tSAP_STATUS SAC_SetTransportProtocolReq(UINT16 handle, UINT8 protocol);

#endif /* SAP_API_H */
