/* The built-in services' control blocks: the engine's connection blocks, the Device
 * Information reader and local service, and the Battery instances. */
#ifndef SRVC_INT_H
#define SRVC_INT_H

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/gatt/gatt_api.h"
#include "stack/srvc/srvc_api.h"

extern UINT8 srvc_trace_level;
#define SRVC_TRACE_ERROR(...) \
  ZIVO_TRACE(srvc_trace_level, TRACE_LAYER_ATT | TRACE_ORG_STACK, TRACE_TYPE_ERROR, __VA_ARGS__)
#define SRVC_TRACE_WARNING(...) \
  ZIVO_TRACE(srvc_trace_level, TRACE_LAYER_ATT | TRACE_ORG_STACK, TRACE_TYPE_WARNING, __VA_ARGS__)
#define SRVC_TRACE_API(...) \
  ZIVO_TRACE(srvc_trace_level, TRACE_LAYER_ATT | TRACE_ORG_STACK, TRACE_TYPE_API, __VA_ARGS__)
#define SRVC_TRACE_EVENT(...) \
  ZIVO_TRACE(srvc_trace_level, TRACE_LAYER_ATT | TRACE_ORG_STACK, TRACE_TYPE_EVENT, __VA_ARGS__)
#define SRVC_TRACE_DEBUG(...) \
  ZIVO_TRACE(srvc_trace_level, TRACE_LAYER_ATT | TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

/* ---- Engine ---- */

#define SRVC_MAX_APPS GATT_CL_MAX_LCB /* connection blocks */
#define SRVC_INVALID_CONN_ID 0xFFFF

/* The client procedure running on a connection. */
#define SRVC_ID_NONE 0
#define SRVC_ID_DIS 1

typedef struct {
  BOOLEAN in_use;
  UINT16 conn_id;
  BOOLEAN connected;
  BD_ADDR bda;
  tBT_TRANSPORT transport; /* a peer can hold a BR/EDR and an LE link at once */
  UINT32 trans_id;   /* the server request waiting for an answer, 0 none */
  UINT8 cur_srvc_id; /* SRVC_ID_* */
  tDIS_VALUE dis_value;
} tSRVC_CLCB;

typedef struct {
  tSRVC_CLCB clcb[SRVC_MAX_APPS];
  tGATT_IF gatt_if;
  BOOLEAN enabled;
} tSRVC_ENG_CB;

extern tSRVC_ENG_CB srvc_eng_cb;

tGATT_STATUS srvc_eng_init(void);

/* The block of the peer's link on this transport (0: any). */
tSRVC_CLCB *srvc_eng_find_clcb_by_bd_addr(BD_ADDR bda, tBT_TRANSPORT transport);
tSRVC_CLCB *srvc_eng_find_clcb_by_conn_id(UINT16 conn_id);
UINT8 srvc_eng_find_clcb_idx_by_conn_id(UINT16 conn_id); /* SRVC_MAX_APPS when none */
UINT16 srvc_eng_find_conn_id_by_bd_addr(BD_ADDR bda);    /* SRVC_INVALID_CONN_ID when none */
tSRVC_CLCB *srvc_eng_clcb_alloc(UINT16 conn_id, BD_ADDR bda, tBT_TRANSPORT transport);
BOOLEAN srvc_eng_clcb_dealloc(UINT16 conn_id);

BOOLEAN srvc_eng_request_channel(BD_ADDR remote_bda, UINT8 srvc_id);
void srvc_eng_release_channel(UINT16 conn_id);
void srvc_sr_rsp(UINT8 clcb_idx, tGATT_STATUS st, tGATTS_RSP *p_rsp);
void srvc_sr_notify(BD_ADDR remote_bda, UINT16 handle, UINT16 len, UINT8 *p_value);

/* Route a read or write on the engine's attributes; TRUE when the answer is left to an
 * application (sent later with srvc_sr_rsp), FALSE when *p_status and *p_rsp hold it now. */
BOOLEAN srvc_eng_process_read_req(UINT8 clcb_idx, tGATT_READ_REQ *p_data, tGATTS_RSP *p_rsp,
                                  tGATT_STATUS *p_status);
BOOLEAN srvc_eng_process_write_req(UINT8 clcb_idx, tGATT_WRITE_REQ *p_data, tGATTS_RSP *p_rsp,
                                   tGATT_STATUS *p_status);

/* ---- Device Information ---- */

#define DIS_READ_IDLE 0xFF /* dis_read_uuid_idx when no read of a peer runs */
#define DIS_MAX_STRING_LEN GATT_MAX_ATTR_LEN

typedef struct {
  UINT16 uuid;
  UINT16 handle;
} tDIS_DB_ENTRY;

typedef struct {
  tDIS_DB_ENTRY dis_attr[DIS_MAX_CHAR_NUM];
  tDIS_VALUE dis_value;
  tDIS_READ_CBACK *p_read_dis_cback;
  UINT16 service_handle;
  UINT16 max_handle;
  BOOLEAN enabled;
  UINT8 dis_read_uuid_idx;
} tDIS_CB;

extern tDIS_CB dis_cb;
extern const UINT16 dis_attr_uuid[DIS_MAX_CHAR_NUM];

BOOLEAN dis_valid_handle_range(UINT16 handle);
tGATT_STATUS dis_read_attr_value(UINT8 clcb_idx, UINT16 handle, tGATT_VALUE *p_value,
                                 BOOLEAN is_long);
tGATT_STATUS dis_write_attr_value(tGATT_WRITE_REQ *p_data);
void dis_c_cmpl_cback(tSRVC_CLCB *p_clcb, tGATTC_OPTYPE op, tGATT_STATUS status,
                      tGATT_CL_COMPLETE *p_data);
BOOLEAN dis_gatt_c_read_dis_req(UINT16 conn_id);
void dis_gatt_c_read_dis_value_cmpl(UINT16 conn_id);
/* Ends a read whose link never came up or went down: the reader gets what was read. */
void dis_c_link_lost(tSRVC_CLCB *p_clcb);
/* Releases the strings of a value set and empties it. */
void dis_free_value(tDIS_VALUE *p_value);

/* ---- Battery ---- */

#ifndef GATT_UUID_CHAR_CLIENT_CONFIG
#define GATT_UUID_CHAR_CLIENT_CONFIG 0x2902
#endif

typedef struct {
  UINT8 app_id;
  UINT16 ba_level_hdl;
  UINT16 clt_cfg_hdl;
  UINT16 rpt_ref_hdl;
  UINT16 pres_fmt_hdl;
  tBA_CBACK *p_cback;
  UINT16 pending_handle;
  UINT8 pending_clcb_idx;
  UINT8 pending_evt;
} tBA_INST;

typedef struct {
  tBA_INST battery_inst[BA_MAX_INT_NUM];
  UINT8 inst_id; /* instances created */
  BOOLEAN enabled;
} tBATTERY_CB;

extern tBATTERY_CB battery_cb;

BOOLEAN battery_valid_handle_range(UINT16 handle);
BOOLEAN battery_s_read_attr_value(UINT8 clcb_idx, UINT16 handle, tGATT_VALUE *p_value,
                                  BOOLEAN is_long, tGATT_STATUS *p_status);
BOOLEAN battery_s_write_attr_value(UINT8 clcb_idx, tGATT_WRITE_REQ *p_value,
                                   tGATT_STATUS *p_status);
BOOLEAN battery_gatt_c_read_ba_req(UINT16 conn_id);
void battery_c_cmpl_cback(tSRVC_CLCB *p_clcb, tGATTC_OPTYPE op, tGATT_STATUS status,
                          tGATT_CL_COMPLETE *p_data);

#endif /* SRVC_INT_H */
