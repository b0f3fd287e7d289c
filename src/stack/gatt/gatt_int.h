/* GATT: the control block shared by the bearer, the PDU codec, the client procedures and the
 * background-connection list. */
#ifndef GATT_INT_H
#define GATT_INT_H

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/gatt/gatt_api.h"

#define GATT_TRACE_ERROR(...) \
  ZIVO_TRACE(gatt_cb.trace_level, TRACE_LAYER_ATT | TRACE_ORG_STACK, TRACE_TYPE_ERROR, __VA_ARGS__)
#define GATT_TRACE_WARNING(...)                                                          \
  ZIVO_TRACE(gatt_cb.trace_level, TRACE_LAYER_ATT | TRACE_ORG_STACK, TRACE_TYPE_WARNING, \
             __VA_ARGS__)
#define GATT_TRACE_API(...) \
  ZIVO_TRACE(gatt_cb.trace_level, TRACE_LAYER_ATT | TRACE_ORG_STACK, TRACE_TYPE_API, __VA_ARGS__)
#define GATT_TRACE_EVENT(...) \
  ZIVO_TRACE(gatt_cb.trace_level, TRACE_LAYER_ATT | TRACE_ORG_STACK, TRACE_TYPE_EVENT, __VA_ARGS__)
#define GATT_TRACE_DEBUG(...) \
  ZIVO_TRACE(gatt_cb.trace_level, TRACE_LAYER_ATT | TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

#define BT_PSM_ATT 0x001F
#define BTM_SEC_SERVICE_ATT 40
#define GATT_HDR_OFFSET 13 /* room for the L2CAP and HCI headers */
#define GATT_WAIT_FOR_RSP_TOUT 30
#define GATT_IDLE_TOUT_HOLD 0xFFFF
#define GATT_BR_EDR_OUR_MTU 517
#define GATT_BR_EDR_MIN_MTU 48
#define GATT_INVALID_CONN_ID 0xFFFF

/* Vendor events offered to the stack's vendor handler. */
#define BTU_VS_LE_NOTIFY_EVT 12
#define BTU_VS_BURST_DATA_EVT 15

typedef struct {
  BD_ADDR remote_bda;
  UINT8 op_code;
  UINT16 msg_len;
  UINT8 *p_data;
} tBTU_BURST_DATA_PARAM;

typedef struct {
  BD_ADDR bd_addr;
  UINT16 len;
  UINT16 handle;
  UINT8 *p_msg;
} tBTU_TBFC_LE_NOTIFY_PARAM;

/* Channel states. */
typedef UINT8 tGATT_CH_STATE;
#define GATT_CH_CLOSE 0
#define GATT_CH_CLOSING 1
#define GATT_CH_CONN 2
#define GATT_CH_CFG 3
#define GATT_CH_OPEN 4

/* BR/EDR configuration progress. */
#define GATT_L2C_CFG_IND_DONE 0x01
#define GATT_L2C_CFG_CFM_DONE 0x02

/* Link security action. */
typedef UINT8 tGATT_SEC_ACTION;
#define GATT_SEC_NONE 0
#define GATT_SEC_OK 1
#define GATT_SEC_SIGN_DATA 2
#define GATT_SEC_ENCRYPT 3
#define GATT_SEC_ENCRYPT_NO_MITM 4
#define GATT_SEC_ENCRYPT_MITM 5
#define GATT_SEC_ENC_PENDING 6

/* The server's request in progress (filled by the server side). */
typedef struct {
  BT_HDR *p_rsp_msg;
  UINT32 trans_id;
  UINT8 op_code;
  tGATT_STATUS status;
  UINT8 cback_cnt[GATT_MAX_APPS];
} tGATT_SR_CMD;

/* One entry of a link's client request queue. */
typedef struct {
  BT_HDR *p_cmd;
  UINT16 clcb_idx;
  UINT8 op_code;
  BOOLEAN to_send;
} tGATT_CMD_Q;

/* A link. */
typedef struct {
  BUFFER_Q pending_enc_clcb;
  tGATT_SEC_ACTION sec_act;
  BD_ADDR peer_bda;
  tBT_TRANSPORT transport;
  UINT32 trans_id;
  UINT16 att_lcid;
  UINT16 payload_size;
  tGATT_CH_STATE ch_state;
  UINT8 ch_flags;
  tGATT_IF app_hold_link[GATT_MAX_APPS];
  tGATT_SR_CMD sr_cmd;
  UINT16 indicate_handle;
  BUFFER_Q pending_ind_q;
  TIMER_LIST_ENT conf_timer_ent;
  UINT8 prep_cnt[GATT_MAX_APPS];
  UINT8 ind_count;
  tGATT_CMD_Q cl_cmd_q[GATT_CL_MAX_LCB];
  TIMER_LIST_ENT rsp_timer_ent;
  TIMER_LIST_ENT ind_ack_timer_ent;
  UINT8 pending_cl_req;
  UINT8 next_slot_inq;
  BOOLEAN in_use;
  UINT8 tcb_idx;
} tGATT_TCB;

/* An application registration. */
typedef struct {
  tBT_UUID app_uuid128;
  tGATT_CBACK app_cb;
  tGATT_IF gatt_if;
  BOOLEAN in_use;
  UINT8 listening; /* 0 none, 0xFF all, else the number of devices listened to */
} tGATT_REG;

#define GATT_LISTEN_TO_ALL 0xFF

/* The included-service step of a discovery. */
typedef struct {
  UINT16 next_disc_start_hdl;
  tGATT_DISC_RES result;
  BOOLEAN wait_for_read_rsp;
} tGATT_READ_INC_UUID128;

/* A client operation. */
typedef struct {
  tGATT_TCB *p_tcb;
  tGATT_REG *p_reg;
  UINT8 sccb_idx;
  UINT8 *p_attr_buf;
  tBT_UUID uuid;
  UINT16 conn_id;
  UINT16 clcb_idx;
  UINT16 s_handle;
  UINT16 e_handle;
  UINT16 counter;
  UINT16 start_offset;
  tGATT_AUTH_REQ auth_req;
  UINT8 operation;
  UINT8 op_subtype;
  UINT8 status;
  tGATT_READ_INC_UUID128 read_uuid128;
  BOOLEAN in_use;
} tGATT_CLCB;

#define GATT_READ_CHAR_VALUE_HDL (GATT_READ_CHAR_VALUE | 0x80)
#define GATT_READ_INC_SRV_UUID128 (GATT_DISC_INC_SRVC | 0x90)

/* A background-connection device. */
typedef struct {
  tGATT_IF gatt_if[GATT_MAX_APPS];
  tGATT_IF listen_gif[GATT_MAX_APPS];
  BD_ADDR remote_bda;
  BOOLEAN in_use;
} tGATT_BG_CONN_DEV;

/* Pending-encryption queue entry. */
typedef struct {
  tGATT_CLCB *p_clcb;
} tGATT_PENDING_ENC_CLCB;

/* The handle plan. */
typedef struct {
  UINT16 gatt_start_hdl;
  UINT16 gap_start_hdl;
  UINT16 app_start_hdl;
} tGATT_HDL_CFG;

/* Client request parameters. */
typedef struct {
  tBT_UUID uuid;
  UINT16 s_handle;
  UINT16 e_handle;
  UINT16 value_len;
  UINT8 value[GATT_MAX_MTU_SIZE];
} tGATT_FIND_TYPE_VALUE;

typedef union {
  tGATT_READ_BY_TYPE browse;
  tGATT_FIND_TYPE_VALUE find_type_value;
  tGATT_READ_MULTI read_multi;
  tGATT_READ_PARTIAL read_blob;
  tGATT_VALUE attr_value;
  UINT16 handle;
  UINT16 mtu;
  tGATT_EXEC_FLAG exec_write;
} tGATT_CL_MSG;

/* Server message parameters. */
typedef struct {
  UINT16 handle;
  UINT8 cmd_code;
  UINT8 reason;
} tGATT_ERROR;

typedef union {
  tGATT_VALUE attr_value;
  tGATT_ERROR error;
  UINT16 handle;
  UINT16 mtu;
} tGATT_SR_MSG;

typedef struct {
  tGATT_TCB tcb[GATT_MAX_PHY_CHANNEL];
  BUFFER_Q sign_op_queue;
  tGATT_REG cl_rcb[GATT_MAX_APPS];
  tGATT_CLCB clcb[GATT_CL_MAX_LCB];
  UINT8 trace_level;
  UINT16 def_mtu_size;
  tGATT_HDL_CFG hdl_cfg;
  tGATT_BG_CONN_DEV bgconn_dev[GATT_MAX_BG_CONN_DEV];
} tGATT_CB;

extern tGATT_CB gatt_cb;

/* Bearer (gatt_main.cc). */
BOOLEAN gatt_connect(BD_ADDR rem_bda, tGATT_TCB *p_tcb, tBT_TRANSPORT transport);
BOOLEAN gatt_disconnect(tGATT_TCB *p_tcb);
BOOLEAN gatt_act_connect(tGATT_REG *p_reg, BD_ADDR bd_addr, tBT_TRANSPORT transport);
void gatt_data_process(tGATT_TCB *p_tcb, BT_HDR *p_buf);
void gatt_update_app_use_link_flag(tGATT_IF gatt_if, tGATT_TCB *p_tcb, BOOLEAN is_add,
                                   BOOLEAN check_acl_link);
void gatt_send_conn_cback(tGATT_TCB *p_tcb);
void gatt_cleanup_upon_disc(BD_ADDR bda, UINT16 reason, tBT_TRANSPORT transport);
BOOLEAN gatt_cancel_open(tGATT_IF gatt_if, BD_ADDR bda);
void gatt_le_connect_cback(BD_ADDR bd_addr, BOOLEAN connected, UINT16 reason,
                           tBT_TRANSPORT transport);
void gatt_le_data_ind(BD_ADDR bd_addr, BT_HDR *p_buf);
void gatt_le_cong_cback(BD_ADDR remote_bda, BOOLEAN congested);

/* Lookups (gatt_utils.cc). */
tGATT_TCB *gatt_find_tcb_by_addr(BD_ADDR bda, tBT_TRANSPORT transport);
UINT8 gatt_find_i_tcb_by_addr(BD_ADDR bda, tBT_TRANSPORT transport);
UINT8 gatt_find_i_tcb_free(void);
tGATT_TCB *gatt_allocate_tcb_by_bdaddr(BD_ADDR bda, tBT_TRANSPORT transport);
tGATT_TCB *gatt_get_tcb_by_idx(UINT8 tcb_idx);
tGATT_TCB *gatt_find_tcb_by_cid(UINT16 lcid);
BOOLEAN gatt_is_bda_connected(BD_ADDR bda);
tGATT_REG *gatt_get_regcb(tGATT_IF gatt_if);
UINT8 gatt_num_clcb_by_bd_addr(BD_ADDR bda);
void gatt_set_ch_state(tGATT_TCB *p_tcb, tGATT_CH_STATE ch_state);
tGATT_CH_STATE gatt_get_ch_state(tGATT_TCB *p_tcb);
BOOLEAN gatt_check_app_hold_link_status(tGATT_IF gatt_if, tGATT_TCB *p_tcb);
UINT8 gatt_num_apps_hold_link(tGATT_TCB *p_tcb);
BOOLEAN gatt_find_app_hold_link(tGATT_TCB *p_tcb, UINT8 start_idx, UINT8 *p_found_idx,
                                tGATT_IF *p_gatt_if);

/* Client blocks, queue and timers (gatt_utils.cc). */
tGATT_CLCB *gatt_clcb_alloc(UINT16 conn_id);
void gatt_clcb_dealloc(tGATT_CLCB *p_clcb);
BOOLEAN gatt_is_clcb_allocated(UINT16 conn_id);
void gatt_cmd_enq(tGATT_TCB *p_tcb, UINT16 clcb_idx, BOOLEAN to_send, UINT8 op_code, BT_HDR *p_buf);
tGATT_CLCB *gatt_cmd_dequeue(tGATT_TCB *p_tcb, UINT8 *p_op_code);
UINT8 gatt_cmd_to_rsp_code(UINT8 cmd_code);
void gatt_start_rsp_timer(tGATT_TCB *p_tcb);
void gatt_start_ind_ack_timer(tGATT_TCB *p_tcb);
void gatt_end_operation(tGATT_CLCB *p_clcb, tGATT_STATUS status, void *p_data);
void gatt_rsp_timeout(TIMER_LIST_ENT *p_tle);
void gatt_ind_ack_timeout(TIMER_LIST_ENT *p_tle);

/* UUIDs and names (att_protocol.cc). */
UINT8 gatt_build_uuid_to_stream(UINT8 **p_dst, tBT_UUID uuid);
BOOLEAN gatt_parse_uuid_from_cmd(tBT_UUID *p_uuid, UINT16 uuid_size, UINT8 **p_data);
void gatt_convert_uuid16_to_uuid128(UINT8 uuid_128[LEN_UUID_128], UINT16 uuid_16);
void gatt_convert_uuid32_to_uuid128(UINT8 uuid_128[LEN_UUID_128], UINT32 uuid_32);
BOOLEAN gatt_uuid_compare(tBT_UUID src, tBT_UUID tar);
const char *gatt_dbg_op_name(UINT8 op_code);
void gatt_dbg_display_uuid(tBT_UUID bt_uuid);

/* PDU codec (att_protocol.cc). */
tGATT_STATUS attp_send_cl_msg(tGATT_TCB *p_tcb, UINT16 clcb_idx, UINT8 op_code,
                              tGATT_CL_MSG *p_msg);
tGATT_STATUS attp_cl_send_cmd(tGATT_TCB *p_tcb, UINT16 clcb_idx, UINT8 cmd_code, BT_HDR *p_cmd);
BT_HDR *attp_build_sr_msg(tGATT_TCB *p_tcb, UINT8 op_code, tGATT_SR_MSG *p_msg);
tGATT_STATUS attp_send_sr_msg(tGATT_TCB *p_tcb, BT_HDR *p_msg);
tGATT_STATUS attp_send_msg_to_l2cap(tGATT_TCB *p_tcb, BT_HDR *p_toL2CAP);
BT_HDR *attp_build_mtu_cmd(UINT8 op_code, UINT16 rx_mtu);
BT_HDR *attp_build_exec_write_cmd(UINT8 op_code, UINT8 flag);
BT_HDR *attp_build_err_cmd(UINT8 cmd_code, UINT16 err_handle, UINT8 reason);
BT_HDR *attp_build_browse_cmd(UINT8 op_code, UINT16 s_hdl, UINT16 e_hdl, tBT_UUID uuid);
BT_HDR *attp_build_read_by_type_value_cmd(UINT16 payload_size, tGATT_FIND_TYPE_VALUE *p_value_type);
BT_HDR *attp_build_read_multi_cmd(UINT16 payload_size, UINT16 num_handle, UINT16 *p_handle);
BT_HDR *attp_build_handle_cmd(UINT8 op_code, UINT16 handle, UINT16 offset);
BT_HDR *attp_build_opcode_cmd(UINT8 op_code);
BT_HDR *attp_build_value_cmd(UINT16 payload_size, UINT8 op_code, UINT16 handle, UINT16 offset,
                             UINT16 len, UINT8 *p_data);

/* Client procedures (gatt_cl.cc). */
void gatt_client_handle_server_rsp(tGATT_TCB *p_tcb, UINT8 op_code, UINT16 len, UINT8 *p_data);
void gatt_cl_send_next_cmd_inq(tGATT_TCB *p_tcb);
void gatt_act_discovery(tGATT_CLCB *p_clcb);
void gatt_act_read(tGATT_CLCB *p_clcb, UINT16 offset);
void gatt_act_write(tGATT_CLCB *p_clcb, UINT8 sec_act);
void gatt_send_prepare_write(tGATT_TCB *p_tcb, tGATT_CLCB *p_clcb);
void gatt_send_queue_write_cancel(tGATT_TCB *p_tcb, tGATT_CLCB *p_clcb, tGATT_EXEC_FLAG flag);
tGATT_STATUS gatt_send_write_msg(tGATT_TCB *p_tcb, UINT16 clcb_idx, UINT8 op_code, UINT16 handle,
                                 UINT16 len, UINT16 offset, UINT8 *p_data);

/* Background connections and listening (gatt_utils.cc). */
BOOLEAN gatt_update_auto_connect_dev(tGATT_IF gatt_if, BOOLEAN add, BD_ADDR bd_addr,
                                     BOOLEAN is_initiator);
BOOLEAN gatt_add_bg_dev_list(tGATT_REG *p_reg, BD_ADDR bd_addr, BOOLEAN is_initiator);
BOOLEAN gatt_remove_bg_dev_from_list(tGATT_REG *p_reg, BD_ADDR bd_addr, BOOLEAN is_initiator);
BOOLEAN gatt_remove_bg_dev_for_app(tGATT_IF gatt_if, BD_ADDR bd_addr);
void gatt_deregister_bgdev_list(tGATT_IF gatt_if);
BOOLEAN gatt_update_listen_mode(void);
void gatt_reset_bgdev_list(void);
tGATT_BG_CONN_DEV *gatt_find_bg_dev(BD_ADDR remote_bda);
tGATT_BG_CONN_DEV *gatt_alloc_bg_dev(BD_ADDR remote_bda);
BOOLEAN gatt_is_bg_dev_for_app(tGATT_BG_CONN_DEV *p_dev, tGATT_IF gatt_if);
UINT8 gatt_get_num_apps_for_bg_dev(BD_ADDR bd_addr);
BOOLEAN gatt_find_app_for_bg_dev(BD_ADDR bd_addr, tGATT_IF *p_gatt_if);

/* Link security, the server side and the built-in service: provided by the server side. */
BOOLEAN gatt_security_check_start(tGATT_CLCB *p_clcb);
tGATT_STATUS gatt_get_link_encrypt_status(tGATT_TCB *p_tcb);
void gatt_verify_signature(tGATT_TCB *p_tcb, BT_HDR *p_buf);
void gatt_notify_enc_cmpl(BD_ADDR bd_addr);
void gatt_server_handle_client_req(tGATT_TCB *p_tcb, UINT8 op_code, UINT16 len, UINT8 *p_data);
void gatt_profile_db_init(void);
void gatt_sr_deregister_app(tGATT_REG *p_reg);
void gatt_add_a_bonded_dev_for_srv_chg(BD_ADDR bda);
BOOLEAN gatt_srv_chg_pending(BD_ADDR bda);
void gatt_send_srv_chg_ind(BD_ADDR peer_bda);
BOOLEAN gatt_send_ble_burst_data(BD_ADDR remote_bda, BT_HDR *p_buf);

#endif /* GATT_INT_H */
