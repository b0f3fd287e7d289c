/* RFCOMM serial ports: the public interface. A port handle (1-20) stands for one server
 * channel of one peer, as a listening server or as an outgoing client connection. The
 * management callback reports the connection result, the event callback data, flow,
 * modem-signal and error events. PORT_Read, PORT_Write and PORT_ClearError may also be called
 * from the server task; everything else runs in the stack task. */
#ifndef PORT_API_H
#define PORT_API_H

#include "include/bt_types.h"
#include "include/data_types.h"

/* Results of the port functions and reasons given to the management callback. */
#define PORT_SUCCESS 0
#define PORT_ERR_GENERAL 1
#define PORT_ERR_ALREADY_OPEN 2
#define PORT_QUEUED 3
#define PORT_NO_MEM 5
#define PORT_ERR_NO_RESOURCES 6
#define PORT_ERR_BAD_HANDLE 9
#define PORT_ERR_NOT_OPEN 10
#define PORT_ERR_LINE 11
#define PORT_ERR_START_FAILED 12
#define PORT_ERR_PN_FAILED 13
#define PORT_ERR_RPN_FAILED 14
#define PORT_ERR_SECURITY 15
#define PORT_ERR_PEER_CONNECTION 16
#define PORT_ERR_TIMEOUT 18
#define PORT_CLOSED 19
#define PORT_ERR_TX_FULL 20
#define PORT_ERR_L2CAP_REFUSED 24
#define PORT_ERR_BAD_SCN 25

/* Event bits of PORT_SetEventMask and of the event callback. */
#define PORT_EV_RX_DATA 0x00001
#define PORT_EV_RX_FLAG 0x00002
#define PORT_EV_TX_EMPTY 0x00004
#define PORT_EV_CTS 0x00008
#define PORT_EV_DSR 0x00010
#define PORT_EV_DCD 0x00020
#define PORT_EV_BREAK 0x00040
#define PORT_EV_ERROR 0x00080
#define PORT_EV_RING 0x00100
#define PORT_EV_CONNECTED 0x00200
#define PORT_EV_CTS_ON 0x00400
#define PORT_EV_DSR_ON 0x00800
#define PORT_EV_DCD_ON 0x01000
#define PORT_EV_OVERRUN 0x02000
#define PORT_EV_TX_DATA 0x04000
#define PORT_EV_CONNECT_ERR 0x08000
#define PORT_EV_FLOW 0x10000
#define PORT_EV_FLOW_ON 0x20000

/* Modem signals and the requests of PORT_Control. */
#define PORT_DTRDSR_ON 0x01
#define PORT_CTSRTS_ON 0x02
#define PORT_RING_ON 0x04
#define PORT_DCD_ON 0x08
#define PORT_SET_DTRDSR 1
#define PORT_CLR_DTRDSR 2
#define PORT_SET_CTSRTS 3
#define PORT_CLR_CTSRTS 4
#define PORT_SET_RI 5
#define PORT_CLR_RI 6
#define PORT_SET_DCD 7
#define PORT_CLR_DCD 8
#define PORT_BREAK 9

/* Flags of tPORT_STATUS.flags. */
#define PORT_FLAG_CTS_HOLD 0x0001
#define PORT_FLAG_DSR_HOLD 0x0002
#define PORT_FLAG_RLSD_HOLD 0x0004

/* Purge flags. */
#define PORT_PURGE_TXCLEAR 0x01
#define PORT_PURGE_RXCLEAR 0x02

/* Line-status bits (RLS) and the local "connection failed" bit. */
#define PORT_LINE_ERR_OVERRUN 0x02
#define PORT_LINE_ERR_PARITY 0x04
#define PORT_LINE_ERR_FRAME 0x08
#define PORT_ERR_CONN_FAILED 0x10

/* Port settings, coded as in the remote port negotiation. */
typedef struct {
  UINT8 baud_rate;
  UINT8 byte_size;
  UINT8 stop_bits;
  UINT8 parity;
  UINT8 parity_type;
  UINT8 fc_type;
  UINT8 rx_char1;
  UINT8 xon_char;
  UINT8 xoff_char;
} tPORT_STATE;

#define PORT_BAUD_RATE_9600 0x03
#define PORT_8_BITS 0x03
#define PORT_ONESTOPBIT 0x00
#define PORT_PARITY_NO 0x00
#define PORT_FC_OFF 0x00
#define PORT_FC_RTR_ON_INPUT 0x04
#define PORT_FC_RTR_ON_OUTPUT 0x08
#define PORT_FC_RTC_ON_INPUT 0x10
#define PORT_FC_RTC_ON_OUTPUT 0x20
#define PORT_XON_DC1 0x11
#define PORT_XOFF_DC3 0x13

typedef struct {
  UINT16 flags;
  UINT16 in_queue_size;
  UINT16 out_queue_size;
  UINT16 mtu_size;
} tPORT_STATUS;

typedef void(tPORT_CALLBACK)(UINT32 code, UINT16 port_handle);
typedef int(tPORT_DATA_CALLBACK)(UINT16 port_handle, void *p_data, UINT16 len);

/* Largest information field a port carries. */
#define RFCOMM_DEFAULT_MTU 127
#define RFCOMM_MAX_MTU 1685
/* Ports at once: the data gateway's 20 connections, the audio gateway's and the hands-free
 * unit's four servers each, and SIM access as server and client. */
#define MAX_RFC_PORTS 30

int RFCOMM_CreateConnection(UINT16 uuid, UINT8 scn, BOOLEAN is_server, UINT16 mtu, BD_ADDR bd_addr,
                            UINT16 *p_handle, tPORT_CALLBACK *p_mgmt_cb);
int RFCOMM_RemoveConnection(UINT16 handle);
int RFCOMM_RemoveServer(UINT16 handle);
int PORT_SetEventCallback(UINT16 port_handle, tPORT_CALLBACK *p_port_cb);
int PORT_SetDataCallback(UINT16 port_handle, tPORT_DATA_CALLBACK *p_port_cb);
int PORT_SetEventMask(UINT16 port_handle, UINT32 mask);
int PORT_CheckConnection(UINT16 handle, BD_ADDR bd_addr, UINT16 *p_lcid);
BOOLEAN PORT_IsOpening(BD_ADDR bd_addr);
int PORT_SetState(UINT16 handle, tPORT_STATE *p_settings);
int PORT_GetRxQueueCnt(UINT16 handle, UINT16 *p_rx_queue_count);
int PORT_GetState(UINT16 handle, tPORT_STATE *p_settings);
int PORT_Control(UINT16 handle, UINT8 signal);
int PORT_FlowControl(UINT16 handle, BOOLEAN enable);
int PORT_GetModemStatus(UINT16 handle, UINT8 *p_signal);
int PORT_ClearError(UINT16 handle, UINT16 *p_errors, tPORT_STATUS *p_status);
int PORT_SendError(UINT16 handle, UINT8 errors);
int PORT_GetQueueStatus(UINT16 handle, tPORT_STATUS *p_status);
int PORT_Purge(UINT16 handle, UINT8 purge_flags);
int PORT_ReadData(UINT16 handle, char *p_data, UINT16 max_len, UINT16 *p_len);
int PORT_Read(UINT16 handle, BT_HDR **pp_buf);
int PORT_Write(UINT16 handle, BT_HDR *p_buf);
int PORT_WriteData(UINT16 handle, char *p_data, UINT16 max_len, UINT16 *p_len);
int PORT_Test(UINT16 handle, UINT8 *p_data, UINT16 len);
/* What a port event is to a list of kept events (btu_pend_push): a link's end, its opening, or
 * data and signals (BTU_PEND_END, _OPEN, _MARK). */
UINT8 PORT_PendKind(UINT32 code);
void RFCOMM_Init(void);
UINT8 PORT_SetTraceLevel(UINT8 new_level);

#endif /* PORT_API_H */
