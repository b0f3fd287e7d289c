/* HID host service internals: events, messages, device blocks, the control block and the
 * actions of the state machine. */
#ifndef BTA_HH_INT_H
#define BTA_HH_INT_H

#include "bta/gatt/bta_gatt_api.h"
#include "bta/hh/bta_hh_api.h"
#include "bta/sys/bta_sys_kept.h"
#include "include/bt_trace.h"
#include "stack/hid/hidh_api.h"

#define BTA_HH_EVT(n) (UINT16)((BTA_ID_HH << 8) | (n))
enum {
  BTA_HH_API_OPEN_EVT = BTA_HH_EVT(0),
  BTA_HH_API_CLOSE_EVT,
  BTA_HH_INT_OPEN_EVT,
  BTA_HH_INT_CLOSE_EVT,
  BTA_HH_INT_DATA_EVT,
  BTA_HH_INT_CTRL_DATA,
  BTA_HH_INT_HANDSK_EVT,
  BTA_HH_SDP_CMPL_EVT,
  BTA_HH_API_WRITE_DEV_EVT,
  BTA_HH_API_GET_DSCP_EVT,
  BTA_HH_API_MAINT_DEV_EVT,
  BTA_HH_OPEN_CMPL_EVT,
  BTA_HH_GATT_CLOSE_EVT,
  BTA_HH_GATT_OPEN_EVT,
  BTA_HH_START_ENC_EVT,
  BTA_HH_ENC_CMPL_EVT,
  BTA_HH_GATT_READ_CHAR_CMPL_EVT,
  BTA_HH_GATT_WRITE_CHAR_CMPL_EVT,
  BTA_HH_GATT_READ_DESCR_CMPL_EVT,
  BTA_HH_GATT_WRITE_DESCR_CMPL_EVT,
  BTA_HH_API_SCPP_UPDATE_EVT,
  BTA_HH_API_ENABLE_EVT,
  BTA_HH_API_DISABLE_EVT,
};
#define BTA_HH_FST_NON_CONN_EVT BTA_HH_API_ENABLE_EVT
#define BTA_HH_NUM_SM_EVTS (BTA_HH_API_SCPP_UPDATE_EVT - BTA_HH_API_OPEN_EVT + 1)

/* Block states. */
typedef UINT8 tBTA_HH_STATE;
#define BTA_HH_NULL_ST 0
#define BTA_HH_IDLE_ST 1
#define BTA_HH_W4_CONN_ST 2
#define BTA_HH_CONN_ST 3
#define BTA_HH_W4_SEC 4
#define BTA_HH_NUM_ST 5

/* Blocks: the seven classic handles, and room for LE devices up to this count. An LE block
 * with index i has the handle (i + 1) * 16. */
#define BTA_HH_MAX_DEVICE 11
#define BTA_HH_IDX_INVALID 0xFF
#define BTA_HH_MAX_LE_DEVICE 11
#define BTA_HH_LE_HANDLE_BASE 16
#define BTA_HH_LE_HANDLE(idx) ((UINT8)(((idx) + 1) << 4))

/* Modes in the mode byte: current in the low nibble, requested in the high one. */
#define BTA_HH_MODE_CUR(m) ((m)&0x0F)
#define BTA_HH_MODE_REQ(m) (((m) >> 4) & 0x0F)

typedef struct {
  BT_HDR hdr;
  tBTA_SEC sec_mask;
  char service_name[36];
  tBTA_HH_CBACK *p_cback;
} tBTA_HH_API_ENABLE;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  tBTA_SEC sec_mask;
  tBTA_HH_PROTO_MODE mode;
} tBTA_HH_API_CONN;

typedef struct {
  BT_HDR hdr;
  BD_ADDR addr;
  UINT32 data;
  BT_HDR *p_data;
} tBTA_HH_CBACK_DATA;

typedef struct {
  BT_HDR hdr;
  UINT8 t_type;
  UINT8 param;
  UINT8 rpt_id;
  UINT8 srvc_id;
  UINT16 data;
  BT_HDR *p_data;
} tBTA_HH_CMD_DATA;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bda;
  UINT16 attr_mask;
  UINT16 sub_event;
  UINT8 sub_class;
  UINT8 app_id;
  tBTA_HH_DEV_DSCP_INFO dscp_info; /* the descriptor bytes follow the message */
} tBTA_HH_MAINT_DEV;

typedef struct {
  BT_HDR hdr;
  UINT16 scan_int;
  UINT16 scan_win;
} tBTA_HH_SCPP_UPDATE;

/* A GATT close, posted so that actions already queued run before it. */
typedef struct {
  BT_HDR hdr;
  UINT16 conn_id;
  UINT16 reason;
} tBTA_HH_LE_CLOSE;

/* A block's GATT connection when it has none. */
#define BTA_HH_LE_INVALID_CONN_ID 0xFFFF

/* A GATT open kept behind a kept close (bta_hh_kept). */
typedef struct {
  BT_HDR hdr;
  tBTA_GATTC_OPEN open;
} tBTA_HH_LE_OPEN_MSG;

typedef union {
  BT_HDR hdr;
  tBTA_HH_API_CONN api_conn;
  tBTA_HH_LE_CLOSE le_close;
  tBTA_GATTC_OPEN le_open;
  tBTA_GATTC_READ le_read;
  tBTA_GATTC_WRITE le_write;
  tBTA_HH_API_ENABLE api_enable;
  tBTA_HH_CBACK_DATA hid_cback;
  tBTA_HH_STATUS status;
  tBTA_HH_CMD_DATA api_sndcmd;
  tBTA_HH_MAINT_DEV api_maintdev;
  tBTA_HH_SCPP_UPDATE le_scpp_update;
} tBTA_HH_DATA;

/* One report slot of an LE device: a Report, boot report or Battery Level characteristic. */
typedef struct {
  UINT8 index;
  BOOLEAN in_use;
  UINT8 inst_id; /* (service instance << 4) | characteristic instance */
  UINT8 rpt_type;
  UINT16 uuid;
  UINT8 prop;
  UINT8 rpt_id;
  BOOLEAN client_cfg_exist;
  UINT16 client_cfg_value;
} tBTA_HH_LE_RPT;

#define BTA_HH_LE_RPT_MAX 10

/* The HID service of an LE device: its report slots, optional characteristics and report map
 * (a pool buffer owned here). */
typedef struct {
  BOOLEAN in_use;
  tBTA_HH_LE_RPT report[BTA_HH_LE_RPT_MAX];
#define BTA_HH_LE_PROTO_MODE_BIT 0x01
#define BTA_HH_LE_CP_BIT 0x02
  UINT8 option_char;
  BOOLEAN expl_incl_srvc;
  UINT8 incl_srvc_inst;
  UINT8 cur_expl_char_idx;
  UINT16 ext_rpt_ref;
  tHID_DEV_DSCP_INFO descriptor;
} tBTA_HH_LE_HID_SRVC;

/* Branches of an LE open that must all end before the open is reported. */
#define BTA_HH_LE_DISC_HIDS 0x01
#define BTA_HH_LE_DISC_DIS 0x02
#define BTA_HH_LE_DISC_SCPS 0x04

#define BTA_HH_LE_SCPS_NOTIFY_SPT 0x01
#define BTA_HH_LE_SCPS_NOTIFY_ENB 0x02

typedef struct {
  tBTA_HH_DEV_DSCP_INFO dscp_info;
  BD_ADDR addr;
  tBTA_HH_ATTR_MASK attr_mask;
  UINT16 w4_evt;
  UINT8 index;
  UINT8 sub_class;
  tBTA_SEC sec_mask;
  UINT8 app_id;
  UINT8 hid_handle;
  BOOLEAN vp;
  BOOLEAN in_use;
  BOOLEAN incoming_conn;
  BOOLEAN opened;
  tBTA_HH_PROTO_MODE mode;
  tBTA_HH_STATE state;
  /* The HID-over-GATT part's own fields. */
  UINT8 disc_active;
  BOOLEAN is_le_device;
  tBTA_HH_STATUS status;
  tBTA_HH_LE_HID_SRVC hid_srvc[1];
  UINT16 conn_id;
  BOOLEAN in_bg_conn;
  UINT8 total_srvc;
  UINT8 clt_cfg_idx;
  UINT8 cur_srvc_index;
  BOOLEAN scps_supported;
  UINT8 scps_notify;
} tBTA_HH_DEV_CB;

typedef struct {
  BOOLEAN mod_key[BTA_HH_MOD_MAX_KEY];
  BOOLEAN num_lock;
  BOOLEAN caps_lock;
  UINT8 last_report[BTA_HH_MAX_RPT_CHARS];
} tBTA_HH_KB_CB;

typedef struct {
  tBTA_HH_KB_CB kb_cb;
  tBTA_HH_DEV_CB kdev[BTA_HH_MAX_DEVICE];
  tBTA_HH_DEV_CB *p_cur;
  UINT8 cb_index[BTA_HH_MAX_KNOWN];
  UINT8 le_cb_index[BTA_HH_MAX_LE_DEVICE];
  UINT8 gatt_if;
  tBTA_HH_CBACK *p_cback;
  tSDP_DISCOVERY_DB *p_disc_db;
  UINT8 trace_level;
  BOOLEAN w4_disable;
  /* A disable came while the LE registration was still under way: it is deregistered as soon
   * as the registration reports. */
  BOOLEAN le_dereg_pending;
} tBTA_HH_CB;

extern tBTA_HH_CB bta_hh_cb;
/* The database of a search that was running when the module was disabled. */
extern tSDP_DISCOVERY_DB *bta_hh_orphan_db;

/* Supported device types (sub-class >> 2) and their application ids. */
typedef struct {
  UINT8 tod;
  UINT8 app_id;
} tBTA_HH_SPT_TOD;

typedef struct {
  UINT8 max_devt_spt;
  const tBTA_HH_SPT_TOD *p_devt_list;
  UINT16 sdp_db_size;
} tBTA_HH_CFG;

extern const tBTA_HH_CFG *p_bta_hh_cfg;

/* Main. */
BOOLEAN bta_hh_hdl_event(BT_HDR *p_msg);
void bta_hh_sm_execute(tBTA_HH_DEV_CB *p_cb, UINT16 event, tBTA_HH_DATA *p_data);
void bta_hh_api_enable(tBTA_HH_DATA *p_data);
void bta_hh_api_disable(void);
void bta_hh_disc_cmpl(void);
void bta_hh_cleanup_disable(tBTA_HH_STATUS status);

/* Actions. */
void bta_hh_api_disc_act(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data);
void bta_hh_open_act(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data);
void bta_hh_close_act(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data);
void bta_hh_data_act(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data);
void bta_hh_ctrl_dat_act(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data);
void bta_hh_handsk_act(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data);
void bta_hh_start_sdp(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data);
void bta_hh_sdp_cmpl(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data);
void bta_hh_write_dev_act(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data);
void bta_hh_get_dscp_act(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data);
void bta_hh_maint_dev_act(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data);
void bta_hh_open_cmpl_act(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data);
void bta_hh_open_failure(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data);

/* The HID-over-GATT part. */
void bta_hh_gatt_close(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data);
void bta_hh_le_open_fail(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data);
void bta_hh_gatt_open(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data);
void bta_hh_w4_le_read_char_cmpl(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data);
void bta_hh_le_read_char_cmpl(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data);
void bta_hh_w4_le_read_descr_cmpl(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data);
void bta_hh_le_read_descr_cmpl(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data);
void bta_hh_w4_le_write_cmpl(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data);
void bta_hh_le_write_cmpl(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data);
void bta_hh_le_write_char_descr_cmpl(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data);
void bta_hh_start_security(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data);
void bta_hh_security_cmpl(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data);
void bta_hh_le_update_scpp(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data);
BOOLEAN bta_hh_is_le_device(tBTA_HH_DEV_CB *p_cb, BD_ADDR remote_bda);
void bta_hh_le_open_conn(tBTA_HH_DEV_CB *p_cb, BD_ADDR remote_bda);
void bta_hh_le_write_dev_act(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data);
void bta_hh_le_api_disc_act(tBTA_HH_DEV_CB *p_cb);
void bta_hh_le_get_dscp_act(tBTA_HH_DEV_CB *p_cb);
UINT8 bta_hh_le_add_device(tBTA_HH_DEV_CB *p_cb, tBTA_HH_MAINT_DEV *p_dev_info);
void bta_hh_le_remove_dev(tBTA_HH_DEV_CB *p_cb);
void bta_hh_le_enable(void);
void bta_hh_le_deregister(void);
/* Frees what the LE part holds for a block (the report map of its HID service). */
void bta_hh_le_release(tBTA_HH_DEV_CB *p_cb);
/* A GATT open that waited behind the module's kept events. */
void bta_hh_le_kept_open(const tBTA_HH_LE_OPEN_MSG *p_msg);
/* The HID layer's reports and the GATT closes (and the opens behind them) kept for want of a
 * buffer, keyed by device handle (bta_sys_kept.h). */
#define BTA_HH_KEPT_MSG_MAX 112
extern tBTA_SYS_KEPT bta_hh_kept;

/* Reports to the application's callback; a status report carries {status, handle}. */
void bta_hh_report(tBTA_HH_EVT event, tBTA_HH *p_data);
void bta_hh_report_status(tBTA_HH_EVT event, tBTA_HH_STATUS status, UINT8 handle);

/* Utilities. */
UINT8 bta_hh_find_cb(BD_ADDR bda);
UINT8 bta_hh_dev_handle_to_cb_idx(UINT8 dev_handle);
void bta_hh_clean_up_kdev(tBTA_HH_DEV_CB *p_cb);
void bta_hh_add_device_to_list(tBTA_HH_DEV_CB *p_cb, UINT8 handle, UINT16 attr_mask,
                               tHID_DEV_DSCP_INFO *p_dscp_info, UINT8 sub_class,
                               UINT16 ssr_max_latency, UINT16 ssr_min_tout, UINT16 sup_tout,
                               UINT8 app_id);
void bta_hh_update_di_info(tBTA_HH_DEV_CB *p_cb, UINT16 vendor_id, UINT16 product_id,
                           UINT16 version, UINT8 flag);
BOOLEAN bta_hh_tod_spt(tBTA_HH_DEV_CB *p_cb, UINT8 sub_class);
void bta_hh_trace_dev_db(void);
void bta_hh_parse_keybd_rpt(tBTA_HH_BOOT_RPT *p_kb_data, UINT8 *p_report, UINT16 report_len);
void bta_hh_parse_mice_rpt(tBTA_HH_BOOT_RPT *p_kb_data, UINT8 *p_report, UINT16 report_len);

#endif /* BTA_HH_INT_H */
