/* HID host service (application-layer module 21): per-device state machines over the HID host
 * protocol, discovery of unknown devices before they are opened, the BTA_Hh* requests, the
 * events to one registered callback, the device manager's four hooks and the boot report
 * parser. */
#ifndef BTA_HH_API_H
#define BTA_HH_API_H

#include "bta/sys/bta_sys.h"
#include "include/bt_types.h"
#include "stack/hid/hiddefs.h"

#define BTA_ID_HH 21

typedef UINT8 tBTA_HH_STATUS;
#define BTA_HH_OK 0
#define BTA_HH_HS_HID_NOT_READY 1
#define BTA_HH_HS_INVALID_RPT_ID 2
#define BTA_HH_HS_TRANS_NOT_SPT 3
#define BTA_HH_HS_INVALID_PARAM 4
#define BTA_HH_HS_ERROR 5
#define BTA_HH_ERR 6
#define BTA_HH_ERR_SDP 7
#define BTA_HH_ERR_PROTO 8
#define BTA_HH_ERR_DB_FULL 9
#define BTA_HH_ERR_TOD_UNSPT 10
#define BTA_HH_ERR_NO_RES 11
#define BTA_HH_ERR_AUTH_FAILED 12
#define BTA_HH_ERR_HDL 13
#define BTA_HH_ERR_SEC 14

/* Callback events. Values 4 to 9 are the HIDP transaction types they answer. */
typedef UINT16 tBTA_HH_EVT;
#define BTA_HH_ENABLE_EVT 0
#define BTA_HH_DISABLE_EVT 1
#define BTA_HH_OPEN_EVT 2
#define BTA_HH_CLOSE_EVT 3
#define BTA_HH_GET_RPT_EVT 4
#define BTA_HH_SET_RPT_EVT 5
#define BTA_HH_GET_PROTO_EVT 6
#define BTA_HH_SET_PROTO_EVT 7
#define BTA_HH_GET_IDLE_EVT 8
#define BTA_HH_SET_IDLE_EVT 9
#define BTA_HH_GET_DSCP_EVT 10
#define BTA_HH_ADD_DEV_EVT 11
#define BTA_HH_RMV_DEV_EVT 12
#define BTA_HH_VC_UNPLUG_EVT 13
#define BTA_HH_DATA_EVT 15 /* an output report written without response */
#define BTA_HH_API_ERR_EVT 16
#define BTA_HH_UPDATE_SCPP_EVT 17

typedef UINT16 tBTA_HH_ATTR_MASK;

/* Protocol modes. */
typedef UINT8 tBTA_HH_PROTO_MODE;
#define BTA_HH_PROTO_RPT_MODE 0
#define BTA_HH_PROTO_BOOT_MODE 1
#define BTA_HH_PROTO_UNKNOWN 0xFF

/* Report types. */
#define BTA_HH_RPTT_RESRV 0
#define BTA_HH_RPTT_INPUT 1
#define BTA_HH_RPTT_OUTPUT 2
#define BTA_HH_RPTT_FEATURE 3

/* Control operations. */
#define BTA_HH_CTRL_NOP 0
#define BTA_HH_CTRL_HARD_RESET 1
#define BTA_HH_CTRL_SOFT_RESET 2
#define BTA_HH_CTRL_SUSPEND 3
#define BTA_HH_CTRL_EXIT_SUSPEND 4
#define BTA_HH_CTRL_VIRTUAL_CABLE_UNPLUG 5

#define BTA_HH_MAX_KNOWN 7
#define BTA_HH_INVALID_HANDLE 0xFF

/* A device's identification and descriptor. */
typedef struct {
  UINT16 vendor_id;
  UINT16 product_id;
  UINT16 version;
  UINT16 ssr_max_latency;
  UINT16 ssr_min_tout;
  UINT16 sup_tout;
  UINT8 ctry_code;
  UINT8 flag;
  tHID_DEV_DSCP_INFO descriptor;
} tBTA_HH_DEV_DSCP_INFO;

typedef struct {
  BD_ADDR bda;
  tBTA_HH_STATUS status;
  UINT8 handle;
  BOOLEAN le_hid;
  BOOLEAN scps_supported;
} tBTA_HH_CONN;
typedef tBTA_HH_CONN tBTA_HH_DEV_INFO;

typedef struct {
  tBTA_HH_STATUS status;
  UINT8 handle;
} tBTA_HH_CBDATA;

typedef struct {
  tBTA_HH_STATUS status;
  UINT8 handle;
  union {
    tBTA_HH_PROTO_MODE proto_mode;
    BT_HDR *p_rpt_data; /* valid during the callback only */
    UINT8 idle_rate;
  } rsp_data;
} tBTA_HH_HSDATA;

typedef union {
  tBTA_HH_DEV_INFO dev_info;
  tBTA_HH_CONN conn;
  tBTA_HH_CBDATA dev_status;
  tBTA_HH_STATUS status;
  tBTA_HH_DEV_DSCP_INFO dscp_info;
  tBTA_HH_HSDATA hs_data;
} tBTA_HH;

typedef void(tBTA_HH_CBACK)(tBTA_HH_EVT event, tBTA_HH *p_data);

/* Boot reports. */
#define BTA_HH_DEVT_UNKNOWN 0
#define BTA_HH_DEVT_KBD 1
#define BTA_HH_DEVT_MIC 2
#define BTA_HH_BOOT_RPT_ID_KBD 1
#define BTA_HH_BOOT_RPT_ID_MOUSE 2
#define BTA_HH_MAX_RPT_CHARS 8
#define BTA_HH_MOD_MAX_KEY 4

typedef struct {
  UINT8 this_char[6];
  BOOLEAN mod_key[BTA_HH_MOD_MAX_KEY];
  BOOLEAN caps_lock;
  BOOLEAN num_lock;
} tBTA_HH_KEYBD_RPT;

typedef struct {
  UINT8 mouse_button;
  INT8 delta_x;
  INT8 delta_y;
} tBTA_HH_MICE_RPT;

typedef struct {
  UINT8 dev_type;
  union {
    tBTA_HH_KEYBD_RPT keybd_rpt;
    tBTA_HH_MICE_RPT mice_rpt;
  } data_rpt;
} tBTA_HH_BOOT_RPT;

/* Requests (any task). */
/* The requests that return a status: BTA_SUCCESS when posted, BTA_NO_RESOURCES when no buffer
 * could be had (nothing was posted; a report buffer given is freed). */
tBTA_STATUS BTA_HhEnable(tBTA_SEC sec_mask, tBTA_HH_CBACK *p_cback);
tBTA_STATUS BTA_HhDisable(void);
tBTA_STATUS BTA_HhOpen(BD_ADDR dev_bda, tBTA_HH_PROTO_MODE mode, tBTA_SEC sec_mask);
tBTA_STATUS BTA_HhClose(UINT8 dev_handle);
tBTA_STATUS BTA_HhSetReport(UINT8 dev_handle, UINT8 r_type, BT_HDR *p_data);
tBTA_STATUS BTA_HhGetReport(UINT8 dev_handle, UINT8 r_type, UINT8 rpt_id, UINT16 buf_size);
tBTA_STATUS BTA_HhSetProtoMode(UINT8 dev_handle, tBTA_HH_PROTO_MODE mode);
tBTA_STATUS BTA_HhGetProtoMode(UINT8 dev_handle);
tBTA_STATUS BTA_HhSetIdle(UINT8 dev_handle, UINT16 idle_rate);
tBTA_STATUS BTA_HhGetIdle(UINT8 dev_handle);
tBTA_STATUS BTA_HhSendCtrl(UINT8 dev_handle, UINT8 c_type);
tBTA_STATUS BTA_HhSendData(UINT8 dev_handle, BD_ADDR dev_bda, BT_HDR *p_data);
tBTA_STATUS BTA_HhGetDscpInfo(UINT8 dev_handle);
tBTA_STATUS BTA_HhAddDev(BD_ADDR bda, tBTA_HH_ATTR_MASK attr_mask, UINT8 sub_class, UINT8 app_id,
                         tBTA_HH_DEV_DSCP_INFO dscp_info);
tBTA_STATUS BTA_HhRemoveDev(UINT8 dev_handle);
void BTA_HhUpdateLeScanParam(UINT8 dev_handle, UINT16 scan_int, UINT16 scan_win);
void BTA_HhParseBootRpt(tBTA_HH_BOOT_RPT *p_data, UINT8 *p_report, UINT16 report_len);

/* Hooks of the device manager (stack task). */
void bta_hh_link_up(BD_ADDR bd_addr);
void bta_hh_link_down(BD_ADDR bd_addr);
tBTA_HH_STATUS bta_hh_read_ssr_param(BD_ADDR bd_addr, UINT16 *p_max_ssr_lat,
                                     UINT16 *p_min_ssr_tout);
tBTA_HH_STATUS bta_hh_read_sto_param(BD_ADDR bd_addr, UINT16 *p_sto);

/* Call-outs to the platform (stack task). */
void bta_hh_co_data(UINT8 dev_handle, UINT8 *p_rpt, UINT16 len, tBTA_HH_PROTO_MODE mode,
                    UINT8 sub_class, UINT8 ctry_code, BD_ADDR peer_addr, UINT8 app_id);
void bta_hh_co_open(UINT8 dev_handle, UINT8 sub_class, tBTA_HH_ATTR_MASK attr_mask, UINT8 app_id,
                    BD_ADDR bd_addr);
void bta_hh_co_close(UINT8 dev_handle, UINT8 app_id);

/* The report cache of LE devices (stack task): one entry per report found by a discovery, kept
 * per device address so that a known device is rebuilt without discovery. */
typedef struct __attribute__((packed)) {
  UINT16 rpt_uuid; /* 0 marks a free entry */
  UINT8 rpt_id;
  UINT8 rpt_type;
  UINT8 inst_id; /* (service instance << 4) | characteristic instance */
  UINT8 prop;
} tBTA_HH_RPT_CACHE_ENTRY;

void bta_hh_le_co_rpt_info(BD_ADDR remote_bda, tBTA_HH_RPT_CACHE_ENTRY *p_entry, UINT8 app_id);
/* The device's entries and their count, or NULL; valid until the next call-out. */
tBTA_HH_RPT_CACHE_ENTRY *bta_hh_le_co_cache_load(BD_ADDR remote_bda, UINT8 *p_num_rpt,
                                                 UINT8 app_id);
void bta_hh_le_co_reset_rpt_cache(BD_ADDR remote_bda, UINT8 app_id);
/* Reads an input report's client configuration; the value arrives with the read's completion. */
void bta_hh_le_hid_read_rpt_clt_cfg(BD_ADDR bd_addr, UINT8 rpt_id);

#endif /* BTA_HH_API_H */
