/* AVCTP: control channels (PSM 0x17) and browsing channels (PSM 0x1B) to up to five peers,
 * carrying AV/C messages for the remote-control profile. */
#ifndef AVCT_API_H
#define AVCT_API_H

#include "include/bt_types.h"

#define AVCT_PSM 0x0017
#define AVCT_BR_PSM 0x001B

/* Results of the public functions. */
#define AVCT_SUCCESS 0
#define AVCT_NO_RESOURCES 1
#define AVCT_BAD_HANDLE 2
#define AVCT_PID_IN_USE 3
#define AVCT_NOT_OPEN 4
#define AVCT_RESULT_FAIL 5 /* carried by a failed or remotely closed channel */

/* Control events. */
#define AVCT_CONNECT_CFM_EVT 0
#define AVCT_CONNECT_IND_EVT 1
#define AVCT_DISCONNECT_CFM_EVT 2
#define AVCT_DISCONNECT_IND_EVT 3
#define AVCT_CONG_IND_EVT 4
#define AVCT_UNCONG_IND_EVT 5
#define AVCT_BROWSE_CONN_CFM_EVT 6
#define AVCT_BROWSE_CONN_IND_EVT 7
#define AVCT_BROWSE_DISCONN_CFM_EVT 8
#define AVCT_BROWSE_DISCONN_IND_EVT 9
#define AVCT_BROWSE_CONG_IND_EVT 10
#define AVCT_BROWSE_UNCONG_IND_EVT 11
#define AVCT_NO_EVT 0xFF /* release a connection without a report */

/* Roles. */
#define AVCT_INT 0
#define AVCT_ACP 1

/* Bit of `control` that makes this side yield when both sides connect at once. */
#define AVCT_PASSIVE 0x04

/* Command/response field. */
#define AVCT_CMD 0
#define AVCT_RSP 2
#define AVCT_REJ 3 /* response whose IPID bit marks an invalid profile identifier */

/* `layer_specific` of a message: the channel it travels on. */
#define AVCT_DATA_CTRL 0x0001
#define AVCT_DATA_BROWSE 0x0002

#define AVCT_MIN_CONTROL_MTU 48
#define AVCT_MIN_BROWSE_MTU 335
#define AVCT_MAX_BROWSE_MTU 4075

/* Headroom a user leaves before its message. */
#define AVCT_MSG_OFFSET 15
#define AVCT_BROWSE_OFFSET 17

typedef void(tAVCT_CTRL_CBACK)(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR peer_addr);
typedef void(tAVCT_MSG_CBACK)(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR *p_pkt);

typedef struct {
  tAVCT_CTRL_CBACK *p_ctrl_cback;
  tAVCT_MSG_CBACK *p_msg_cback;
  UINT16 pid;
  UINT8 role;
  UINT8 control;
} tAVCT_CC;

void AVCT_Register(UINT16 mtu, UINT16 mtu_br, UINT8 sec_mask);
void AVCT_Deregister(void);
UINT16 AVCT_CreateConn(UINT8 *p_handle, tAVCT_CC *p_cc, BD_ADDR peer_addr);
UINT16 AVCT_RemoveConn(UINT8 handle);
UINT16 AVCT_CreateBrowse(UINT8 handle, UINT8 role);
UINT16 AVCT_RemoveBrowse(UINT8 handle);
UINT16 AVCT_GetBrowseMtu(UINT8 handle);
UINT16 AVCT_GetPeerMtu(UINT8 handle);
UINT16 AVCT_MsgReq(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR *p_msg);

#endif /* AVCT_API_H */
