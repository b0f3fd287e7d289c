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

typedef struct {
  tGATT_IF gatt_if;
  tGAP_ATTR gatt_attr[GAP_MAX_CHAR_NUM];
  tGAP_CLCB clcb[GAP_MAX_CL];
} tGAP_CB;

extern tGAP_CB gap_cb;

void gap_attr_db_init(void);
/* Answers a read of a GAP characteristic value: the value and its length, or an error. */
tGATT_STATUS gap_read_attr_value(UINT16 handle, UINT16 offset, BOOLEAN is_long, UINT8 *p_value,
                                 UINT16 *p_len);
tGATT_STATUS gap_proc_write_req(UINT16 handle);

#endif /* GAP_INT_H */
