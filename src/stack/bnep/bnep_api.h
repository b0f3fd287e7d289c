/* BNEP: Ethernet frames over one L2CAP channel per peer (PSM 0x000F), with connection setup,
 * header compression, the peer's protocol and multicast filters and a queue under
 * congestion. Stack task only; its one user (PAN) registers the callbacks below. */
#ifndef BNEP_API_H
#define BNEP_API_H

#include "include/bt_types.h"

/* Defines the contract between BNEP and its user: limits, result codes, callback types and calls.
   The user fills in a tBNEP_REGISTER, registers it, and then names each connection by the handle
   it got from BNEP_Connect or a callback. Return values tell whether a call was accepted, while
   the outcome of a connection attempt comes later through the state callback. */
#define BT_PSM_BNEP 0x000F
#define BNEP_MTU_SIZE 1691
#define BNEP_MAX_CONNECTIONS 7
#define BNEP_MAX_PROT_FILTERS 10
#define BNEP_MAX_MULTI_FILTERS 10
/* Room a writer leaves in front of a frame: the largest BNEP header and L2CAP's. */
#define BNEP_MINIMUM_OFFSET (15 + 13)
/* Frames held while L2CAP is congested. */
#define BNEP_MAX_XMITQ_DEPTH 20

/* One set of numbers serves as return value, as callback result and as the user's answer in
   BNEP_ConnectResp, so a new code must not reuse a value. */
typedef UINT8 tBNEP_RESULT;
#define BNEP_SUCCESS 0
#define BNEP_CONN_DISCONNECTED 1
#define BNEP_NO_RESOURCES 2
#define BNEP_MTU_EXCEDED 3
#define BNEP_INVALID_OFFSET 4
#define BNEP_CONN_FAILED 5
#define BNEP_CONN_FAILED_CFG 6
#define BNEP_CONN_FAILED_SRC_UUID 7
#define BNEP_CONN_FAILED_DST_UUID 8
#define BNEP_CONN_FAILED_UUID_SIZE 9
#define BNEP_Q_SIZE_EXCEEDED 10
#define BNEP_TOO_MANY_FILTERS 11
#define BNEP_SET_FILTER_FAIL 12
#define BNEP_WRONG_HANDLE 13
#define BNEP_WRONG_STATE 14
#define BNEP_SECURITY_FAIL 15
#define BNEP_IGNORE_CMD 16
#define BNEP_TX_FLOW_ON 17
#define BNEP_TX_FLOW_OFF 18

typedef void(tBNEP_CONNECT_IND_CB)(UINT16 handle, BD_ADDR bd_addr, tBT_UUID *remote_uuid,
                                   tBT_UUID *local_uuid, BOOLEAN is_role_change);
typedef void(tBNEP_CONN_STATE_CB)(UINT16 handle, BD_ADDR rem_bda, tBNEP_RESULT result,
                                  BOOLEAN is_role_change);
typedef void(tBNEP_DATA_IND_CB)(UINT16 handle, UINT8 *src, UINT8 *dst, UINT16 protocol,
                                UINT8 *p_data, UINT16 len, BOOLEAN fw_ext_present);
typedef void(tBNEP_DATA_BUF_CB)(UINT16 handle, UINT8 *src, UINT8 *dst, UINT16 protocol,
                                BT_HDR *p_buf, BOOLEAN fw_ext_present);
typedef void(tBNEP_TX_DATA_FLOW_CB)(UINT16 handle, tBNEP_RESULT event);
typedef void(tBNEP_FILTER_IND_CB)(UINT16 handle, BOOLEAN indication, tBNEP_RESULT result,
                                  UINT16 num_filters, UINT8 *p_filters);
typedef void(tBNEP_MFILTER_IND_CB)(UINT16 handle, BOOLEAN indication, tBNEP_RESULT result,
                                   UINT16 num_mfilters, UINT8 *p_mfilters);

/* BNEP_Register copies the pointers one by one, so the structure may be a local variable of the
   caller. A field added here must also be copied there and cleared in BNEP_Deregister. */
typedef struct {
  tBNEP_CONNECT_IND_CB *p_conn_ind_cb;
  tBNEP_CONN_STATE_CB *p_conn_state_cb;
  tBNEP_DATA_IND_CB *p_data_ind_cb;
  tBNEP_DATA_BUF_CB *p_data_buf_cb;
  tBNEP_TX_DATA_FLOW_CB *p_tx_data_flow_cb;
  tBNEP_FILTER_IND_CB *p_filter_ind_cb;
  tBNEP_MFILTER_IND_CB *p_mfilter_ind_cb;
} tBNEP_REGISTER;

typedef struct {
  UINT8 con_status; /* 1 connected */
  UINT16 l2cap_cid;
  BD_ADDR rem_bda;
  UINT16 rem_mtu_size;
  /* The number of frames waiting at the time of the call, not the limit of 20. */
  UINT16 xmit_q_depth;
  /* The sent counts are those last set through the two filter calls. */
  UINT16 sent_num_filters;
  UINT16 sent_mcast_filters;
  UINT16 rcvd_num_filters;
  UINT16 rcvd_mcast_filters;
  tBT_UUID src_uuid;
  tBT_UUID dst_uuid;
} tBNEP_STATUS;
#define BNEP_STATUS_CONNECTED 1

/* Clears callbacks, connections and the local address, so it belongs at start-up, before any other
   call. */
void BNEP_Init(void);
tBNEP_RESULT BNEP_Register(tBNEP_REGISTER *p_reg_info);
void BNEP_Deregister(void);
tBNEP_RESULT BNEP_Connect(BD_ADDR p_rem_bda, tBT_UUID *src_uuid, tBT_UUID *dst_uuid,
                          UINT16 *p_handle);
tBNEP_RESULT BNEP_ConnectResp(UINT16 handle, tBNEP_RESULT resp);
tBNEP_RESULT BNEP_Disconnect(UINT16 handle);
/* The buffer changes owner even when the call fails. */
tBNEP_RESULT BNEP_WriteBuf(UINT16 handle, UINT8 *p_dest_addr, BT_HDR *p_buf, UINT16 protocol,
                           UINT8 *p_src_addr, BOOLEAN fw_ext_present);
/* Copies the data, so the caller keeps p_data and may reuse it at once. */
tBNEP_RESULT BNEP_Write(UINT16 handle, UINT8 *p_dest_addr, UINT8 *p_data, UINT16 len,
                        UINT16 protocol, UINT8 *p_src_addr, BOOLEAN fw_ext_present);
tBNEP_RESULT BNEP_SetProtocolFilters(UINT16 handle, UINT16 num_filters, UINT16 *p_start_array,
                                     UINT16 *p_end_array);
tBNEP_RESULT BNEP_SetMulticastFilters(UINT16 handle, UINT16 num_filters, UINT8 *p_start_array,
                                      UINT8 *p_end_array);
tBNEP_RESULT BNEP_GetStatus(UINT16 handle, tBNEP_STATUS *p_status);
/* Returns NULL until the local address has been read, so callers must check for it. */
UINT8 *BNEP_GetMyBdAddr(void);
UINT8 BNEP_SetTraceLevel(UINT8 new_level);

#endif /* BNEP_API_H */
