/* Server device-management module (module 0): the local configuration clients read and set
 * (requests 100, 101), the local device-identification record (102, 103), the system status
 * event 1001, the start-up wait and the supervision of the controller. */
#ifndef ZIVO_SV_DM_H
#define ZIVO_SV_DM_H

#include "bta/dm/bta_dm_api.h"
#include "bta/qlmr/bta_qlmr_api.h"
#include "server/sys/zivo_task.h"

#include <stddef.h>

/* Client message ids. */
#define ZIVO_DM_MSGID_GET_CONFIG_CMD 100
#define ZIVO_DM_MSGID_SET_CONFIG_CMD 101
#define ZIVO_DM_MSGID_GET_DI_CMD 102
#define ZIVO_DM_MSGID_SET_DI_CMD 103
#define ZIVO_DM_MSGID_3D_ANNOUNCEMENT_EVT 104
#define ZIVO_SYS_MSGID_STATUS_EVT 1001

/* Statuses of this module beside the common ones. */
#define ZIVO_DM_BAD_CLIENT 205
#define ZIVO_DM_NO_RESOURCES 206
#define ZIVO_DM_BT_NOT_ENABLED 208
#define ZIVO_DM_NOT_COMPILED 210
#define ZIVO_DM_ALREADY_IN_PROGRESS 203
#define ZIVO_DM_SWITCH_FAILED 1203

/* Items of a set-configuration request. */
typedef UINT32 tZIVO_DM_CONFIG_MASK;
#define ZIVO_DM_CONFIG_VISIBILITY_MASK 0x1
#define ZIVO_DM_CONFIG_BDADDR_MASK 0x2
#define ZIVO_DM_CONFIG_NAME_MASK 0x4
#define ZIVO_DM_CONFIG_DEV_CLASS_MASK 0x8
#define ZIVO_DM_CONFIG_CHANNEL_MASK 0x10
#define ZIVO_DM_CONFIG_QLMR_MASK 0x20
#define ZIVO_DM_CONFIG_PAGE_SCAN_PARAM_MASK 0x40
#define ZIVO_DM_CONFIG_INQ_SCAN_PARAM_MASK 0x80
#define ZIVO_DM_CONFIG_TX_POWER_MASK 0x100
#define ZIVO_DM_CONFIG_EIR_MASK 0x200
#define ZIVO_DM_CONFIG_DUAL_STACK_MODE_MASK 0x400
#define ZIVO_DM_CONFIG_BLE_BG_CONN_TYPE_MASK 0x800
#define ZIVO_DM_CONFIG_BLE_SCAN_PARAM_MASK 0x1000
#define ZIVO_DM_CONFIG_BLE_VISIBILITY_MASK 0x2000
#define ZIVO_DM_CONFIG_BLE_CONN_PARAM_MASK 0x4000
#define ZIVO_DM_CONFIG_BLE_ADV_CONFIG_MASK 0x8000
#define ZIVO_DM_CONFIG_BLE_ADV_PARAM_MASK 0x10000
#define ZIVO_DM_CONFIG_BLE_PRIVACY_MASK 0x20000
#define ZIVO_DM_CONFIG_LINK_POLICY_MASK 0x40000
#define ZIVO_DM_CONFIG_MONITOR_RSSI_MASK 0x80000
#define ZIVO_DM_CONFIG_BLE_CONN_SCAN_PARAM_MASK 0x100000
#define ZIVO_DM_CONFIG_EIR_UUID_MASK 0x200000

/* Vendor 3D mask bits. */
typedef UINT16 tZIVO_DM_MASK;
#define ZIVO_DM_3D_MASTER 0x1
#define ZIVO_DM_3D_SLAVE 0x2

typedef UINT8 tZIVO_DM_DUAL_STACK_MODE;
#define ZIVO_DM_DUAL_STACK_MODE_BTC 0
#define ZIVO_DM_DUAL_STACK_MODE_MMP 1
#define ZIVO_DM_DUAL_STACK_MODE_BTC_LITE 2

typedef UINT8 tZIVO_DM_CHIP_ID;

#define ZIVO_DM_EIR_DATA_MAX 200
#define ZIVO_DM_BLE_AD_DATA_LEN 31
#define ZIVO_DM_BLE_NUM_SERVICE 6
#define ZIVO_DM_BLE_NUM_PROP_ELEM 5
#define ZIVO_DM_BLE_PROP_ELEM_LEN 32
#define ZIVO_DM_BLE_INST_MAX 4

/* The records exchanged with clients: little-endian, natural alignment, as the offsets below
 * check. */
typedef struct {
  UINT16 left_open_offset;
  UINT16 left_close_offset;
  UINT16 right_open_offset;
  UINT16 right_close_offset;
  UINT16 delay;
  UINT8 dual_view;
} tZIVO_DM_3D_TX_DATA;

typedef struct {
  BD_ADDR bd_addr;
  UINT16 min_conn_int;
  UINT16 max_conn_int;
  UINT16 slave_latency;
  UINT16 supervision_tout;
  BOOLEAN preference;
} tZIVO_DM_BLE_CONN_PARAM;

typedef struct {
  UINT16 interval;
  UINT16 window;
} tZIVO_DM_BLE_CONN_SCAN_PARAM;

typedef struct {
  BOOLEAN list_cmpl;
  UINT8 uuid128[16];
} tZIVO_DM_BLE_128SERVICE;

typedef struct {
  UINT8 adv_type;
  UINT8 len;
  UINT8 val[ZIVO_DM_BLE_PROP_ELEM_LEN];
} tZIVO_DM_BLE_PROP_ELEM;

typedef struct {
  UINT8 num_elem;
  tZIVO_DM_BLE_PROP_ELEM elem[ZIVO_DM_BLE_NUM_PROP_ELEM];
} tZIVO_DM_BLE_PROPRIETARY;

typedef UINT32 tZIVO_DM_BLE_AD_MASK;

typedef struct {
  UINT8 len;
  UINT8 flag;
  UINT8 p_val[ZIVO_DM_BLE_AD_DATA_LEN];
  tZIVO_DM_BLE_AD_MASK adv_data_mask;
  UINT16 appearance_data;
  UINT8 num_service;
  UINT16 uuid_val[ZIVO_DM_BLE_NUM_SERVICE];
  UINT8 service_data_len;
  tBT_UUID service_data_uuid;
  UINT8 service_data_val[ZIVO_DM_BLE_AD_DATA_LEN];
  BOOLEAN is_scan_rsp;
  UINT8 tx_power;
  struct {
    UINT16 low;
    UINT16 hi;
  } int_range;
  tZIVO_DM_BLE_128SERVICE services_128b;
  tZIVO_DM_BLE_128SERVICE sol_service_128b;
  tZIVO_DM_BLE_PROPRIETARY proprietary;
  UINT8 inst_id;
} tZIVO_DM_BLE_ADV_CONFIG;

typedef struct {
  UINT8 type;
  BD_ADDR bd_addr;
} tZIVO_DM_BLE_BD_ADDR;

typedef struct {
  UINT16 adv_int_min;
  UINT16 adv_int_max;
  tZIVO_DM_BLE_BD_ADDR dir_bda;
  UINT8 adv_type;
  UINT8 channel_map;
  UINT8 adv_filter_policy;
  UINT8 tx_power;
  UINT8 inst_id;
} tZIVO_DM_BLE_ADV_PARAM;

typedef struct {
  BD_ADDR link_bd_addr;
  UINT16 policy_mask;
  BOOLEAN set;
} tZIVO_DM_LINK_POLICY_PARAM;

typedef struct {
  BOOLEAN enable;
  UINT16 period;
} tZIVO_DM_MONITOR_RSSI_PARAM;

typedef struct {
  BOOLEAN isAdd;
  tBT_UUID UUID;
} tZIVO_DM_ADD_REMOVE_EIR_PARAM;

typedef struct {
  tZIVO_DM_CONFIG_MASK config_mask;
  BOOLEAN enable;
  BOOLEAN discoverable;
  BOOLEAN connectable;
  BD_ADDR bd_addr;
  BD_NAME name;
  DEV_CLASS class_of_device;
  UINT8 first_disabled_channel;
  UINT8 last_disabled_channel;
  BD_ADDR master_3d_bd_addr;
  UINT8 path_loss_threshold;
  UINT16 page_scan_interval;
  UINT16 page_scan_window;
  UINT16 inquiry_scan_interval;
  UINT16 inquiry_scan_window;
  UINT64 callback; /* client-side value, ignored */
  UINT8 tx_power;
  tZIVO_DM_MASK qlmr_mask;
  UINT8 eir_length;
  UINT8 eir_data[ZIVO_DM_EIR_DATA_MAX];
  tZIVO_DM_DUAL_STACK_MODE dual_stack_mode;
  tZIVO_DM_3D_TX_DATA tx_data_3d;
  UINT8 ble_bg_conn_type;
  UINT16 ble_scan_interval;
  UINT16 ble_scan_window;
  UINT8 ble_scan_mode;
  BOOLEAN ble_discoverable;
  BOOLEAN ble_connectable;
  BOOLEAN privacy_enable;
  tZIVO_DM_BLE_CONN_PARAM ble_conn_param;
  tZIVO_DM_BLE_CONN_SCAN_PARAM ble_conn_scan_param;
  tZIVO_DM_BLE_ADV_CONFIG adv_config;
  tZIVO_DM_BLE_ADV_PARAM ble_adv_param;
  tZIVO_DM_CHIP_ID chip_id;
  tZIVO_DM_LINK_POLICY_PARAM policy_param;
  tZIVO_DM_MONITOR_RSSI_PARAM monitor_rssi_param;
  tZIVO_DM_ADD_REMOVE_EIR_PARAM add_remove_eir_param;
} tZIVO_DM_GET_CONFIG;
typedef tZIVO_DM_GET_CONFIG tZIVO_DM_SET_CONFIG;

static_assert(offsetof(tZIVO_DM_GET_CONFIG, name) == 13);
static_assert(offsetof(tZIVO_DM_GET_CONFIG, page_scan_interval) == 274);
static_assert(offsetof(tZIVO_DM_GET_CONFIG, callback) == 288);
static_assert(offsetof(tZIVO_DM_GET_CONFIG, qlmr_mask) == 298);
static_assert(offsetof(tZIVO_DM_GET_CONFIG, dual_stack_mode) == 501);
static_assert(offsetof(tZIVO_DM_GET_CONFIG, ble_bg_conn_type) == 514);
static_assert(offsetof(tZIVO_DM_GET_CONFIG, ble_conn_param) == 524);
static_assert(offsetof(tZIVO_DM_GET_CONFIG, adv_config) == 544);
static_assert(offsetof(tZIVO_DM_BLE_ADV_CONFIG, adv_data_mask) == 36);
static_assert(offsetof(tZIVO_DM_BLE_ADV_CONFIG, service_data_uuid) == 60);
static_assert(offsetof(tZIVO_DM_BLE_ADV_CONFIG, is_scan_rsp) == 111);
static_assert(offsetof(tZIVO_DM_BLE_ADV_CONFIG, proprietary) == 152);
static_assert(offsetof(tZIVO_DM_BLE_ADV_CONFIG, inst_id) == 323);
static_assert(offsetof(tZIVO_DM_GET_CONFIG, ble_adv_param) == 868);
static_assert(offsetof(tZIVO_DM_GET_CONFIG, chip_id) == 884);
static_assert(offsetof(tZIVO_DM_GET_CONFIG, policy_param) == 886);
static_assert(offsetof(tZIVO_DM_GET_CONFIG, monitor_rssi_param) == 896);
static_assert(offsetof(tZIVO_DM_GET_CONFIG, add_remove_eir_param) == 900);
static_assert(sizeof(tZIVO_DM_GET_CONFIG) == 928);

typedef struct {
  tZIVO_STATUS status;
  tZIVO_DM_GET_CONFIG config;
} tZIVO_DM_MSGID_GET_CONFIG_CMD_RSP;
static_assert(offsetof(tZIVO_DM_MSGID_GET_CONFIG_CMD_RSP, config) == 8);
static_assert(sizeof(tZIVO_DM_MSGID_GET_CONFIG_CMD_RSP) == 936);

typedef struct {
  UINT16 vendor_id;
  UINT16 product_id;
  UINT16 version;
  BOOLEAN primary;
  UINT16 vendor_id_source;
} tZIVO_DM_SET_DI;
typedef tZIVO_DM_SET_DI tZIVO_DM_GET_DI;
static_assert(sizeof(tZIVO_DM_SET_DI) == 10);

typedef struct {
  tZIVO_STATUS status;
  tZIVO_DM_GET_DI di;
} tZIVO_DM_MSGID_GET_DI_CMD_RSP;
static_assert(sizeof(tZIVO_DM_MSGID_GET_DI_CMD_RSP) == 12);

typedef struct {
  BOOLEAN enable;
} tZIVO_MSG_STATUS_MSG;

/* Pending steps of a set-configuration request. */
typedef UINT8 tZIVO_SV_DM_INT;
#define ZIVO_SV_DM_INT_3D_SETUP 0x01
#define ZIVO_SV_DM_INT_INQ_TX_POWER 0x02
#define ZIVO_SV_DM_INT_BDADDR 0x04
#define ZIVO_SV_DM_INT_QLMR_MASK 0x08
#define ZIVO_SV_DM_INT_BLE_ADV 0x10
/* The accepted request's own part has not run yet (its stack-task part, or the enable, disable
 * or stack switch it waits for): a step left over from an init cannot complete it early. */
#define ZIVO_SV_DM_INT_REQUEST 0x80

typedef UINT8 tZIVO_SV_DM_3D_TYPE;
#define ZIVO_SV_DM_3D_TYPE_CHIP_ID 0
#define ZIVO_SV_DM_3D_TYPE_AUTO 1
#define ZIVO_SV_DM_3D_TYPE_LEGACY 2
#define ZIVO_SV_DM_3D_TYPE_3DS 3

/* Legacy 3D mode: the mode the controller runs and the one asked of it (they differ while a
 * change waits for the controller), whether the change goes through idle, the master. */
typedef struct {
  UINT8 current_state;
  UINT8 requested_state;
  BOOLEAN via_idle;
  BD_ADDR bd_addr;
} tZIVO_SV_DM_3DTV_SM;

/* The module's control block. The connection identity beside each stored client number lets a
 * late reply be dropped when its client has gone and the slot serves another one. */
typedef struct {
  BOOLEAN enable;
  tZIVO_DM_CHIP_ID chip_id;
  std::atomic<BOOLEAN> chip_id_done;
  BOOLEAN discoverable;
  BOOLEAN connectable;
  BOOLEAN ble_discoverable;
  BOOLEAN ble_connectable;
  BD_ADDR bd_addr;
  BD_NAME name;
  DEV_CLASS class_of_device;
  UINT8 first_disabled_channel;
  UINT8 last_disabled_channel;
  tZIVO_CLIENT_NB set_config_client_num;
  tZIVO_CONN_ID set_config_conn_id;
  void (*p_former_dev_status_cback)(UINT8 status);
  tZIVO_DM_GET_CONFIG new_bt_config;
  tZIVO_CLIENT_NB dm_3dtv_client_num;
  tBTA_DM_EIR_CONF eir_config;
  UINT16 page_scan_interval;
  UINT16 page_scan_window;
  UINT16 inquiry_scan_interval;
  UINT16 inquiry_scan_window;
  tZIVO_DM_CONFIG_MASK config_mask;
  std::atomic<tZIVO_SV_DM_INT> int_req_mask;
  std::atomic<tZIVO_STATUS> set_config_status; /* first failed step of the request */
  UINT8 tx_power;
  tZIVO_DM_MASK qlmr_mask;
  UINT8 eir_length;
  UINT8 eir_data[ZIVO_DM_EIR_DATA_MAX];
  BOOLEAN support_3d_sync_profile;
  tZIVO_SV_DM_3D_TYPE type_3d_select;
  tZIVO_DM_DUAL_STACK_MODE dual_stack_mode;
  tZIVO_DM_DUAL_STACK_MODE dual_stack_mode_req;
  tBTM_BLE_ADV_DATA *adv_data;
  UINT32 start_timeout;
  tZIVO_SV_DM_3DTV_SM dm_3dtv_sm;
  /* A refusal of the 3D step, given to the request's reply when its last step succeeds. */
  tZIVO_STATUS set_config_3d_status;
} tZIVO_SV_DM_CB;

extern tZIVO_SV_DM_CB zivo_sv_dm_cb;

typedef struct {
  UINT8 dummy;
  INT8 inquiry_rsp_tx_power;
} tZIVO_SV_DM_POWER_CB;
extern tZIVO_SV_DM_POWER_CB zivo_sv_dm_power_cb;

/* Controller chip ids the chip-id read accepts, and those that select the 3D synchronisation
 * profile. Settings of the controller family; empty: no id is recognised and the legacy 3D
 * code runs unless the command line chooses otherwise. */
extern const tZIVO_DM_CHIP_ID zivo_sv_dm_known_chip_ids[];
extern const size_t zivo_sv_dm_known_chip_ids_count;
extern const tZIVO_DM_CHIP_ID zivo_sv_dm_3ds_chip_ids[];
extern const size_t zivo_sv_dm_3ds_chip_ids_count;

BOOLEAN zivo_sv_dm_is_bluetooth_enable(void);
tZIVO_DM_DUAL_STACK_MODE zivo_sv_dm_get_dual_stack_mode(void);
void zivo_sv_dm_send_set_config_complete(tZIVO_SV_DM_INT flag, tZIVO_STATUS status);
void zivo_sv_dm_sent_set_config_status(tZIVO_STATUS status);
void zivo_sv_dm_send_status_evt(BOOLEAN enable);
void zivo_sv_dm_switch_cback(UINT8 event, UINT8 status);
void zivo_sv_dm_dev_status_cback(UINT8 status);
void PLATFORM_DisableHciTransport(BOOLEAN bDisable);

/* Configuration requests (server task) and the stack-task part of a set request. */
void zivo_sv_dm_get_config_hdlr(tZIVO_CLIENT_NB client_num, UINT8 *p_buffer, UINT16 length);
void zivo_sv_dm_set_config_hdlr(tZIVO_CLIENT_NB client_num, UINT8 *p_buffer, UINT16 length);
void zivo_sv_dm_set_config(tZIVO_DM_SET_CONFIG *p_new_config);
void zivo_dm_set_config_ex_callback(void *p_param);

/* The device manager's security callback (server security module). */
void zivo_sv_dm_security_cback(tBTA_DM_SEC_EVT event, tBTA_DM_SEC *p_data);

/* Server 3D control: legacy 3D and the 3D synchronisation profile. */
void zivo_sv_dm_3dtv_init(void);
tZIVO_STATUS zivo_sv_dm_3dtv_set_qlmr_mask_config(tZIVO_DM_SET_CONFIG *p_config);
tZIVO_STATUS zivo_sv_dm_3dtv_get_qlmr_mask_config(BD_ADDR bd_addr, UINT8 *path_loss_threshold);
tZIVO_STATUS zivo_sv_dm_3ds_init(void);
tZIVO_STATUS zivo_sv_dm_3ds_set_qlmr_mask_config(tZIVO_DM_SET_CONFIG *p_config,
                                                 tZIVO_CLIENT_NB client_num);
tZIVO_STATUS zivo_sv_dm_3ds_get_qlmr_mask_config(BD_ADDR bd_addr, UINT8 *path_loss_threshold,
                                                 tZIVO_DM_3D_TX_DATA *p_3d_tx_data);
void zivo_sv_dm_3ds_client_disconnected(tZIVO_CLIENT_NB client_num);

/* The audio source module is told the new dual-stack mode. */
void zivo_sv_av_dual_stack_changed_ind(tZIVO_DM_DUAL_STACK_MODE mode);

#endif /* ZIVO_SV_DM_H */
