/* PAN: the PANU, GN and NAP roles on BNEP, with their service records, role checks on
 * incoming connections, up to seven connections and forwarding between the peers of a GN or
 * NAP. Stack task only; its one user (the PAN service) registers the callbacks below. */
#ifndef PAN_API_H
#define PAN_API_H

#include "include/bt_types.h"

/* Roles, as bits. */
#define PAN_ROLE_CLIENT 0x01 /* PANU */
#define PAN_ROLE_GN_SERVER 0x02
#define PAN_ROLE_NAP_SERVER 0x04

#define UUID_SERVCLASS_PANU 0x1115
#define UUID_SERVCLASS_NAP 0x1116
#define UUID_SERVCLASS_GN 0x1117

/* Size of the slot table in tPAN_CB. Once all seven slots are taken, a further incoming connection
   is answered with BNEP_CONN_FAILED. */
#define MAX_PAN_CONNS 7

/* pan_main.cc passes BNEP's results and flow events to the user's callbacks without translating
   them, so a change to these values has to be checked against BNEP's codes. */
typedef UINT8 tPAN_RESULT;
#define PAN_SUCCESS 0
#define PAN_DISCONNECTED 1
#define PAN_NO_RESOURCES 2
#define PAN_MTU_EXCEDED 3
#define PAN_INVALID_OFFSET 4
#define PAN_CONN_FAILED 5
#define PAN_CONN_FAILED_CFG 6
#define PAN_INVALID_SRC_ROLE 7
#define PAN_INVALID_DST_ROLE 8
#define PAN_CONN_FAILED_UUID_SIZE 9
#define PAN_Q_SIZE_EXCEEDED 10
#define PAN_TOO_MANY_FILTERS 11
#define PAN_SET_FILTER_FAIL 12
#define PAN_WRONG_HANDLE 13
#define PAN_WRONG_STATE 14
#define PAN_SECURITY_FAIL 15
#define PAN_IGNORE_CMD 16
#define PAN_TX_FLOW_ON 17
#define PAN_TX_FLOW_OFF 18
#define PAN_FAILURE 19

/* src_role is the local role and dst_role the peer's, as PAN_ROLE bits. Both are 0 when the report
   is a failure or a disconnection, so the user must keep its own record of the roles that ended. */
typedef void(tPAN_CONN_STATE_CB)(UINT16 handle, BD_ADDR bd_addr, tPAN_RESULT state,
                                 BOOLEAN is_role_change, UINT8 src_role, UINT8 dst_role);
/* TRUE asks for bridging once a connection with the local role NAP is up. FALSE withdraws it when
   that connection fails or its local role changes to another. */
typedef void(tPAN_BRIDGE_REQ_CB)(BD_ADDR bd_addr, BOOLEAN state);
/* p_data points into a buffer that is freed as soon as this callback returns, so the user has to
   copy what it wants to keep. */
typedef void(tPAN_DATA_IND_CB)(UINT16 handle, BD_ADDR src, BD_ADDR dst, UINT16 protocol,
                               UINT8 *p_data, UINT16 len, BOOLEAN ext, BOOLEAN forward);
/* The user owns p_buf from this call on and has to free it. When this callback is set,
   tPAN_DATA_IND_CB isn't called. */
typedef void(tPAN_DATA_BUF_IND_CB)(UINT16 handle, BD_ADDR src, BD_ADDR dst, UINT16 protocol,
                                   BT_HDR *p_buf, BOOLEAN ext, BOOLEAN forward);
typedef void(tPAN_FILTER_IND_CB)(UINT16 handle, BOOLEAN indication, tPAN_RESULT result,
                                 UINT16 num_filters, UINT8 *p_filters);
typedef void(tPAN_MFILTER_IND_CB)(UINT16 handle, BOOLEAN indication, tPAN_RESULT result,
                                  UINT16 num_mfilters, UINT8 *p_mfilters);
typedef void(tPAN_TX_DATA_FLOW_CB)(UINT16 handle, tPAN_RESULT event);

/* pan_main.cc tests each callback before calling it, so one left NULL just loses its events. With
   both data callbacks NULL, received frames for the local side are freed. */
typedef struct {
  tPAN_CONN_STATE_CB *pan_conn_state_cb;
  tPAN_BRIDGE_REQ_CB *pan_bridge_req_cb;
  tPAN_DATA_IND_CB *pan_data_ind_cb;
  tPAN_DATA_BUF_IND_CB *pan_data_buf_ind_cb;
  tPAN_FILTER_IND_CB *pan_pfilt_ind_cb;
  tPAN_MFILTER_IND_CB *pan_mfilt_ind_cb;
  tPAN_TX_DATA_FLOW_CB *pan_tx_data_flow_cb;
  char *user_service_name;
  char *gn_service_name;
  char *nap_service_name;
} tPAN_REGISTER;

void PAN_Init(void);
void PAN_Register(tPAN_REGISTER *p_register);
void PAN_Deregister(void);
/* sec_mask: the security masks of PANU, GN and NAP in this order (NULL: all 0). */
tPAN_RESULT PAN_SetRole(UINT8 role, UINT8 *sec_mask, const char *p_user_name,
                        const char *p_gn_name, const char *p_nap_name);
tPAN_RESULT PAN_Connect(BD_ADDR rem_bda, UINT8 src_role, UINT8 dst_role, UINT16 *handle);
tPAN_RESULT PAN_Disconnect(UINT16 handle);
tPAN_RESULT PAN_Write(UINT16 handle, BD_ADDR dst, BD_ADDR src, UINT16 protocol, UINT8 *p_data,
                      UINT16 len, BOOLEAN ext);
tPAN_RESULT PAN_WriteBuf(UINT16 handle, BD_ADDR dst, BD_ADDR src, UINT16 protocol,
                         BT_HDR *p_buf, BOOLEAN ext);
tPAN_RESULT PAN_SetProtocolFilters(UINT16 handle, UINT16 num_filters, UINT16 *p_start_array,
                                   UINT16 *p_end_array);
tPAN_RESULT PAN_SetMulticastFilters(UINT16 handle, UINT16 num_mcast_filters,
                                    UINT8 *p_start_array, UINT8 *p_end_array);
UINT8 PAN_SetTraceLevel(UINT8 new_level);

#endif /* PAN_API_H */
