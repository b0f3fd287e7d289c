/* GAP: the LE attribute control block shared by the GAP files. */
#ifndef GAP_INT_H
#define GAP_INT_H

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/gap/gap_api.h"
#include "stack/gatt/gatt_api.h"

extern UINT8 gap_trace_level;
#define GAP_TRACE_ERROR(...) \
  ZIVO_TRACE(gap_trace_level, TRACE_LAYER_GAP | TRACE_ORG_STACK, TRACE_TYPE_ERROR, __VA_ARGS__)
#define GAP_TRACE_EVENT(...) \
  ZIVO_TRACE(gap_trace_level, TRACE_LAYER_GAP | TRACE_ORG_STACK, TRACE_TYPE_EVENT, __VA_ARGS__)
#define GAP_TRACE_DEBUG(...) \
  ZIVO_TRACE(gap_trace_level, TRACE_LAYER_GAP | TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

/* The GAP service's UUID (the same value the GATT database places at its own fixed range). */
#ifndef UUID_SERVCLASS_GAP_SERVER
#define UUID_SERVCLASS_GAP_SERVER 0x1800
#endif

#define GAP_MAX_CL 22
#define GAP_MAX_CHAR_NUM 4
#define GAP_MAX_NAME_LEN 248

typedef struct {
  UINT16 handle;
  UINT16 uuid;
  tGAP_BLE_ATTR_VALUE attr_value;
} tGAP_ATTR;

typedef struct {
  BD_ADDR bda;
  tGAP_BLE_CMPL_CBACK *p_cback;
  UINT16 conn_id;
  UINT16 cl_op_uuid;
  BOOLEAN in_use;
  BOOLEAN connected;
  BUFFER_Q pending_req_q;
} tGAP_CLCB;

/* A request block of a classic operation with a completion. */
typedef struct {
  void *p_data;
  tGAP_CALLBACK *gap_cback;
  tGAP_CALLBACK *gap_inq_rslt_cback;
  UINT16 event;
  UINT8 index;
  BOOLEAN in_use;
} tGAP_INFO;

/* The find-address-by-name search. */
typedef struct {
  tGAP_CALLBACK *p_cback;
  tBTM_INQ_INFO *p_cur_inq;
  tGAP_FINDADDR_RESULTS results;
  BOOLEAN in_use;
} tGAP_FINDADDR_CB;

/* Connection states. */
#define GAP_CCB_STATE_IDLE 0
#define GAP_CCB_STATE_LISTENING 1
#define GAP_CCB_STATE_CONN_SETUP 2
#define GAP_CCB_STATE_CFG_SETUP 3
#define GAP_CCB_STATE_CONNECTED 5

/* Connection flags: open when the peer's and our configurations and security are all done. */
#define GAP_CCB_FLAGS_IS_ORIG 0x01
#define GAP_CCB_FLAGS_HIS_CFG_DONE 0x02
#define GAP_CCB_FLAGS_MY_CFG_DONE 0x04
#define GAP_CCB_FLAGS_SEC_DONE 0x08
#define GAP_CCB_FLAGS_CONN_DONE 0x0E

/* One connection; its index in the pool is its GAP handle. */
typedef struct {
  UINT8 con_state;
  UINT8 con_flags;
  UINT8 service_id;
  UINT16 gap_handle;
  UINT16 connection_id;
  BOOLEAN rem_addr_specified;
  UINT8 chan_mode_mask;
  BD_ADDR rem_dev_address;
  UINT16 psm;
  UINT16 rem_mtu_size;
  BOOLEAN is_congested;
  BUFFER_Q tx_queue;
  BUFFER_Q rx_queue;
  UINT32 rx_queue_size;
  tGAP_CONN_CALLBACK *p_callback;
  tL2CAP_CFG_INFO cfg;
  tL2CAP_ERTM_INFO ertm_info;
  /* Counts the uses of this entry; a security result names the use that asked for it. */
  UINT16 generation;
} tGAP_CCB;

typedef struct {
  tL2CAP_APPL_INFO reg_info;
  tGAP_CCB ccb_pool[GAP_MAX_CONNECTIONS];
} tGAP_CONN;

#define GAP_MAX_BLOCKS 2

typedef struct {
  tGATT_IF gatt_if;
  tGAP_ATTR gatt_attr[GAP_MAX_CHAR_NUM];
  tGAP_CLCB clcb[GAP_MAX_CL];
  tGAP_INFO blk[GAP_MAX_BLOCKS];
  tBTM_CMPL_CB *btm_cback[GAP_MAX_BLOCKS];
  tGAP_FINDADDR_CB findaddr_cb;
  tBTM_INQ_INFO *cur_inqptr;
  tGAP_CONN conn;
} tGAP_CB;

extern tGAP_CB gap_cb;

void gap_attr_db_init(void);
/* Answers a read of a GAP characteristic value: the value and its length, or an error. */
tGATT_STATUS gap_read_attr_value(UINT16 handle, UINT16 offset, BOOLEAN is_long, UINT8 *p_value,
                                 UINT16 *p_len);
tGATT_STATUS gap_proc_write_req(UINT16 handle);

/* Connection service. */
void gap_conn_init(void);

/* Request blocks, the device manager's completions and its status codes. */
tGAP_INFO *gap_allocate_cb(void);
void gap_free_cb(tGAP_INFO *p_cb);
BOOLEAN gap_is_service_busy(UINT16 request);
UINT16 gap_convert_btm_status(tBTM_STATUS btm_status);
void gap_btm_cback0(void *p1);
void gap_btm_cback1(void *p1);
void gap_inq_results_cb(tBTM_INQ_RESULTS *p_results, UINT8 *p_eir);
void gap_find_addr_inq_cb(void *p);
void gap_find_addr_name_cb(void *p);

#endif /* GAP_INT_H */
