/* PAN's control block, connection slots and the functions its files share. */
#ifndef PAN_INT_H
#define PAN_INT_H

#include "include/bt_trace.h"
#include "stack/bnep/bnep_api.h"
#include "stack/pan/pan_api.h"

/* Idle has to stay 0: pan_release_pcb frees a slot by zeroing it, and the lookups skip idle slots. */
#define PAN_STATE_IDLE 0
#define PAN_STATE_CONN_START 1
#define PAN_STATE_CONNECTED 2

#define PAN_FLAGS_CONN_COMPLETED 0x01 /* a local change of roles is pending */

/* Security service ids of the three roles. */
#define BTM_SEC_SERVICE_PANU 15
#define BTM_SEC_SERVICE_GN 16
#define BTM_SEC_SERVICE_NAP 17
#define BTM_SEC_PROTO_BNEP 5

#define PAN_SERVICE_NAME_LEN 35

typedef struct {
  /* This field alone tells whether the slot is in use. The other fields may hold stale values
     while it is idle. */
  UINT8 con_state;
  UINT8 con_flags;
  UINT16 handle;
  /* Also the forwarding key: a unicast frame goes to the peer whose address equals the frame's
     destination. */
  BD_ADDR rem_bda;
  UINT16 bad_pkts_rcvd;
  /* src_uuid is the local role and dst_uuid the peer's, also when the peer opened the connection. */
  UINT16 src_uuid;
  UINT16 dst_uuid;
  /* The roles before a change, put back when a local change of roles fails but the connection
     survives. */
  UINT16 prv_src_uuid;
  UINT16 prv_dst_uuid;
  UINT16 ip_addr_known;
  UINT32 ip_addr;
} tPAN_CONN;

typedef struct {
  /* The local roles on offer, as a mask of PAN_ROLE bits. An incoming connection to a role that
     isn't in it is refused. */
  UINT8 role;
  /* One role bit, set when a request is accepted and again when a connection comes up; 0 after all
     connections are closed. */
  UINT8 active_role;
  UINT8 prv_active_role;
  tPAN_CONN pcb[MAX_PAN_CONNS];

  tPAN_CONN_STATE_CB *pan_conn_state_cb;
  tPAN_BRIDGE_REQ_CB *pan_bridge_req_cb;
  tPAN_DATA_IND_CB *pan_data_ind_cb;
  tPAN_DATA_BUF_IND_CB *pan_data_buf_ind_cb;
  tPAN_FILTER_IND_CB *pan_pfilt_ind_cb;
  tPAN_MFILTER_IND_CB *pan_mfilt_ind_cb;
  tPAN_TX_DATA_FLOW_CB *pan_tx_data_flow_cb;

  BD_ADDR my_bda;
  char *user_service_name;
  char *gn_service_name;
  char *nap_service_name;
  UINT32 pan_user_sdp_handle;
  UINT32 pan_gn_sdp_handle;
  UINT32 pan_nap_sdp_handle;
  /* Counts connections still being set up as well as established ones. Whoever takes or releases a
     slot has to adjust it, as the slot functions don't. */
  UINT8 num_conns;
  UINT8 trace_level;
} tPAN_CB;

extern tPAN_CB pan_cb;

#define PAN_TRACE(type, ...) \
  ZIVO_TRACE(pan_cb.trace_level, TRACE_LAYER_PAN | TRACE_ORG_STACK, type, __VA_ARGS__)
#define PAN_TRACE_ERROR(...) PAN_TRACE(TRACE_TYPE_ERROR, __VA_ARGS__)
#define PAN_TRACE_WARNING(...) PAN_TRACE(TRACE_TYPE_WARNING, __VA_ARGS__)
#define PAN_TRACE_API(...) PAN_TRACE(TRACE_TYPE_API, __VA_ARGS__)
#define PAN_TRACE_EVENT(...) PAN_TRACE(TRACE_TYPE_EVENT, __VA_ARGS__)
#define PAN_TRACE_DEBUG(...) PAN_TRACE(TRACE_TYPE_DEBUG, __VA_ARGS__)

/* pan_main.cc: BNEP's callbacks. */
void pan_register_with_bnep(void);
void pan_close_all_connections(void);

/* pan_utils.cc */
UINT32 pan_register_with_sdp(UINT16 uuid, UINT8 sec_mask, const char *p_name, const char *p_desc);
tPAN_CONN *pan_allocate_pcb(BD_ADDR p_bda, UINT16 handle);
tPAN_CONN *pan_get_pcb_by_handle(UINT16 handle);
tPAN_CONN *pan_get_pcb_by_addr(BD_ADDR p_bda);
void pan_release_pcb(tPAN_CONN *p_pcb);
/* The role bit of a role UUID (0 for another). */
UINT8 pan_role_of_uuid(UINT16 uuid);
void pan_dump_status(void);

#endif /* PAN_INT_H */
