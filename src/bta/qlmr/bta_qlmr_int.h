/* Vendor LE features: the request records of device-manager events 297-307, the vendor
 * events and their parameter records, and the vendor handler. */
#ifndef BTA_QLMR_INT_H
#define BTA_QLMR_INT_H

#include "bta/dm/bta_dm_int.h"
#include "bta/qlmr/bta_qlmr_api.h"

/* Vendor events passed to the connection manager's vendor handler. */
#define BTA_VS_CREATE_SCO_EVT 1
/* The number selects both the step in bta_qlmr_evt_hdlr and the record type that p is cast to, so
   an event and its record must be changed together. */
#define BTA_VS_SET_TBFC_MODE_EVT 2
#define BTA_VS_TBFC_SUSPEND_EVT 3
#define BTA_VS_BLE_FEAT_ENABLE_EVT 5
#define BTA_VS_BLE_RSSI_CONN_EVT 6
#define BTA_VS_BLE_RSSI_ADV_EVT 7
#define BTA_VS_BLE_ADV_PF_ENABLE_EVT 8
#define BTA_VS_BLE_ADV_PF_COND_EVT 9
#define BTA_VS_BLE_APCF_ENABLE_EVT 10
#define BTA_VS_BLE_APCF_COND_EVT 11
/* The handler has no case for the four multi-advertising events and answers them with FALSE. */
#define BTA_VS_BLE_MULTI_ADV_ENB_EVT 12
#define BTA_VS_BLE_MULTI_ADV_PARAM_EVT 13
#define BTA_VS_BLE_MULTI_ADV_DATA_EVT 14
#define BTA_VS_BLE_MULTI_ADV_DISABLE_EVT 15

typedef struct {
  BD_ADDR bd_addr;
  UINT8 mode;
} tBTA_SYS_VS_TBFC_SCAN_MODE;

typedef struct {
  BD_ADDR bd_addr;
  UINT8 pm_id;
  /* May be NULL; the suspend then goes ahead without marking a peer. */
  tBTA_DM_PEER_DEVICE *p_peer_device;
} tBTA_SYS_VS_TBFC_SUSPEND;

typedef struct {
  /* BTA_BLE_FEAT_SCATTERNET or BTA_BLE_FEAT_DYNAMIC_SCAN; another value is refused. */
  UINT8 feature;
  BOOLEAN enable;
} tBTA_SYS_VS_BLE_FEAT_ENABLE;

typedef struct {
  /* Read for the connection event only; advertising monitoring ignores it. */
  BD_ADDR bd_addr;
  UINT8 alert_mask;
  INT8 low_threshold;
  INT8 range;
  INT8 hi_threshold;
  tBTA_DM_BLE_RSSI_CBACK *p_cback;
} tBTA_SYS_VS_BLE_RSSI_MONITOR;

typedef struct {
  BOOLEAN enable;
  tBLE_BD_ADDR *p_target;
  /* May be NULL in this and the other filter records; the result is then reported to nobody. */
  tBTA_DM_ADV_PF_CBACK *p_cmpl_cback;
} tBTA_SYS_VS_BLE_ADV_PF_ENABLE;

typedef struct {
  UINT8 action;
  /* Signed here, but the handler casts it to UINT8 before passing it to BTM. */
  INT8 cond_type;
  tBTA_DM_BLE_PF_COND_PARAM *p_cond;
  tBTA_DM_ADV_PF_CBACK *p_cmpl_cback;
} tBTA_SYS_VS_BLE_ADV_PF_COND;

typedef struct {
  BOOLEAN enable;
  tBTA_DM_APCF_ENABLE_CBACK *p_cmpl_cback;
} tBTA_SYS_VS_BLE_APCF_ENABLE;

typedef struct {
  UINT8 action;
  UINT8 filter_index;
  INT8 cond_type;
  tBTA_BLE_APCF_COND_PARAM *p_cond;
  tBTA_DM_APCF_CFG_CBACK *p_cmpl_cback;
} tBTA_SYS_VS_BLE_APCF_COND;

typedef struct {
  tBTA_BLE_ADV_PARAMS *p_param;
  void *p_ref;
  tBTA_BLE_MULTI_ADV_CBACK *p_cback;
} tBTA_SYS_VS_BLE_MULTI_ADV_ENB;

typedef struct {
  UINT8 inst_id;
  tBTA_BLE_ADV_PARAMS *p_param;
} tBTA_SYS_VS_BLE_MULTI_ADV_PARAM;

typedef struct {
  UINT8 inst_id;
  BOOLEAN is_scan_rsp;
  UINT32 data_mask;
  void *p_data;
} tBTA_SYS_VS_BLE_MULTI_ADV_DATA;

typedef struct {
  UINT8 inst_id;
} tBTA_SYS_VS_BLE_MULTI_ADV_DISABLE;

/* Request records of device-manager events 297-307. */
typedef struct {
  /* The header comes first in each request record, so that the record can be posted as a message
     and told apart by its event. */
  BT_HDR hdr;
  BD_ADDR conn_bda;
  UINT8 alert_mask;
  INT8 low_threshold;
  INT8 range;
  INT8 hi_threshold;
  tBTA_DM_BLE_RSSI_CBACK *p_cback;
} tBTA_DM_API_RSSI_MONITOR;

typedef struct {
  BT_HDR hdr;
  UINT8 action;
  UINT8 cond_type;
  /* Points into the same buffer, right behind this record, and so lives exactly as long as the
     message does. */
  tBTA_DM_BLE_PF_COND_PARAM *p_cond_param;
  tBTA_DM_ADV_PF_CBACK *p_cmpl_cback;
} tBTA_DM_API_CFG_FILTER_COND;

typedef struct {
  BT_HDR hdr;
  BOOLEAN enable;
  /* When a target is given, this points at the copy that follows the record in the same buffer. */
  tBLE_BD_ADDR *p_target;
  tBTA_DM_ADV_PF_CBACK *p_cmpl_cback;
} tBTA_DM_API_ENABLE_ADV_FILTER;

typedef struct {
  BT_HDR hdr;
  UINT8 action;
  UINT8 cond_type;
  UINT8 filter_index;
  /* Set even for a request without a condition, unlike the pointer in the older filter's record. */
  tBTA_BLE_APCF_COND_PARAM *p_cond_param;
  tBTA_DM_APCF_CFG_CBACK *p_cmpl_cback;
} tBTA_DM_API_CFG_APCF_COND;

typedef struct {
  BT_HDR hdr;
  BOOLEAN enable;
  tBTA_DM_APCF_ENABLE_CBACK *p_cmpl_cback;
} tBTA_DM_API_ENABLE_APCF;

typedef struct {
  /* The feature number is carried in layer_specific of this header. */
  BT_HDR hdr;
  BOOLEAN enable;
} tBTA_DM_API_BLE_QLMR_FEATURE;

typedef struct {
  BT_HDR hdr;
  tBTA_BLE_MULTI_ADV_CBACK *p_cback;
  void *p_ref;
  tBTA_BLE_ADV_PARAMS *p_params;
} tBTA_DM_API_BLE_MULTI_ADV_ENB;

typedef struct {
  BT_HDR hdr;
  UINT8 inst_id;
  tBTA_BLE_ADV_PARAMS *p_params;
} tBTA_DM_API_BLE_MULTI_ADV_PARAM;

typedef struct {
  BT_HDR hdr;
  UINT8 inst_id;
  BOOLEAN is_scan_rsp;
  UINT32 data_mask;
  void *p_data;
} tBTA_DM_API_BLE_MULTI_ADV_DATA;

typedef struct {
  BT_HDR hdr;
  UINT8 inst_id;
} tBTA_DM_API_BLE_MULTI_ADV_DISABLE;

/* Sizes of the data areas behind a filter condition copy. */
#define BTA_DM_PF_DATA_AREA_LEN 74
/* Half of the 74-byte area, because pattern and mask are stored one behind the other: 37 + 37 =
   74. Longer manufacturer data are refused. */
#define BTA_DM_PF_PATTERN_MAX 37
/* Holds data and mask of the greatest length, 29 + 29 = 58. Raising BTA_DM_APCF_DATA_MAX alone
   would let the mask run past the buffer. */
#define BTA_DM_APCF_DATA_AREA_LEN 58
#define BTA_DM_APCF_DATA_MAX 29

/* The vendor handler and its steps. */
BOOLEAN bta_qlmr_evt_hdlr(UINT16 event, void *p);
/* The handler returns the result of each step unchanged. TRUE does not always mean success: the
   filter steps return it and report failures through their callbacks. */
BOOLEAN bta_qlmr_set_def_codec(UINT16 *p_codec);
BOOLEAN bta_qlmr_set_tbfc_scan_mode(tBTA_SYS_VS_TBFC_SCAN_MODE *p);
BOOLEAN bta_qlmr_tbfc_suspend(tBTA_SYS_VS_TBFC_SUSPEND *p);
BOOLEAN bta_qlmr_tbfc_enb_check(tBTA_SYS_VS_TBFC_CHECK *p);
BOOLEAN bta_qlmr_ble_feature_enable(tBTA_SYS_VS_BLE_FEAT_ENABLE *p);
BOOLEAN bta_qlmr_ble_rssi_monitor(UINT16 event, tBTA_SYS_VS_BLE_RSSI_MONITOR *p);
BOOLEAN bta_qlmr_ble_adv_pf_enable(tBTA_SYS_VS_BLE_ADV_PF_ENABLE *p);
BOOLEAN bta_qlmr_ble_adv_pf_condition(tBTA_SYS_VS_BLE_ADV_PF_COND *p);
BOOLEAN bta_qlmr_ble_apcf_enable(tBTA_SYS_VS_BLE_APCF_ENABLE *p);
BOOLEAN bta_qlmr_ble_apcf_cfg(tBTA_SYS_VS_BLE_APCF_COND *p);
void bta_qlmr_ble_adv_pf_cmpl(UINT8 action, UINT8 cfg_cond, UINT8 status);

/* Link-suspend permissions: which services may suspend their link. Row 0's id counts the
 * rows including itself. */
typedef struct {
  /* In row 0 this is the number of rows; in the others it is compared with the pm_id asked about. */
  UINT8 id;
  /* 0xFF matches any application id. */
  UINT8 app_id;
  BOOLEAN use_tbfc;
} tBTA_DM_PM_TBFC_CFG;
extern const tBTA_DM_PM_TBFC_CFG *p_bta_dm_pm_tbfc_cfg;

#endif /* BTA_QLMR_INT_H */
