/* The LE, GATT and address operations the mesh code calls, mapped onto the device manager,
 * L2CAP and GATT of the stack task. Every operation runs on the stack task and returns at once;
 * completions come through the stack's callbacks. */
#ifndef TAVRA_BT_API_H
#define TAVRA_BT_API_H

#include "include/bt_types.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/gatt/gatt_api.h"
#include "stack/tavra/tavra_types.h"

/* A device-manager status or a tavra_result_t, as each operation says. */
typedef UINT32 tavra_bt_dev_status_t;

/* One advertising data element. */
typedef struct {
  UINT8 *p_data;
  UINT16 len;
  UINT8 advert_type;
} tavra_bt_ble_advert_elem_t;

typedef struct {
  UINT8 role;
  UINT16 conn_interval;
  UINT16 conn_latency;
  UINT16 supervision_timeout;
} tavra_bt_ble_conn_params_t;

typedef struct {
  BD_ADDR remote_bd_addr;
  UINT8 tx_phys;
  UINT8 rx_phys;
  UINT16 phy_opts;
} tavra_bt_ble_phy_preferences_t;

typedef UINT8 tavra_bt_ble_advert_mode_t;
enum tavra_bt_ble_advert_mode_e {
  BTM_BLE_ADVERT_OFF = 0,
  BTM_BLE_ADVERT_DIRECTED_HIGH = 1,
  BTM_BLE_ADVERT_DIRECTED_LOW = 2,
  BTM_BLE_ADVERT_UNDIRECTED_HIGH = 3,
  BTM_BLE_ADVERT_UNDIRECTED_LOW = 4,
  BTM_BLE_ADVERT_NONCONN_HIGH = 5,
  BTM_BLE_ADVERT_NONCONN_LOW = 6,
  BTM_BLE_ADVERT_DISCOVERABLE_HIGH = 7,
  BTM_BLE_ADVERT_DISCOVERABLE_LOW = 8
};

/* Advertising intervals (0.625 ms units) and durations of each kind of legacy advert. */
typedef struct {
  UINT8 channel_map;
  UINT16 high_duty_min_interval;
  UINT16 high_duty_max_interval;
  UINT16 high_duty_duration;
  UINT16 low_duty_min_interval;
  UINT16 low_duty_max_interval;
  UINT16 low_duty_duration;
  UINT16 high_duty_directed_min_interval;
  UINT16 high_duty_directed_max_interval;
  UINT16 low_duty_directed_min_interval;
  UINT16 low_duty_directed_max_interval;
  UINT16 low_duty_directed_duration;
  UINT16 high_duty_nonconn_min_interval;
  UINT16 high_duty_nonconn_max_interval;
  UINT16 high_duty_nonconn_duration;
  UINT16 low_duty_nonconn_min_interval;
  UINT16 low_duty_nonconn_max_interval;
  UINT16 low_duty_nonconn_duration;
} tavra_bt_cfg_ble_advert_settings_t;

typedef struct {
  tavra_bt_cfg_ble_advert_settings_t ble_advert_cfg;
} tavra_bt_cfg_settings_t;

extern tavra_bt_cfg_settings_t tavra_bt_cfg_settings;

/* The vendor multi-advertising command and its sub-operations. */
#define TAVRA_MULTI_ADV_OPCODE 0xFD54
#define TAVRA_MULTI_ADV_SET_PARAM 0x01
#define TAVRA_MULTI_ADV_SET_DATA 0x02
#define TAVRA_MULTI_ADV_SET_SCAN_RSP 0x03
#define TAVRA_MULTI_ADV_SET_RANDOM_ADDR 0x04
#define TAVRA_MULTI_ADV_ENABLE 0x05
#define TAVRA_MULTI_ADV_DATA_MAX 31

tavra_bt_dev_status_t tavra_set_multi_advertisement_params(
    UINT16 advertising_interval_min, UINT16 advertising_interval_max, UINT8 advertising_type,
    UINT8 own_address_type, const UINT8 *ownAddr, UINT8 peerAddrType, const UINT8 *peerAddr,
    UINT8 advertising_channel_map, UINT8 advertising_filter_policy, UINT8 adv_instance,
    INT8 transmit_power);
tavra_bt_dev_status_t tavra_set_multi_advertisement_data(const UINT8 *p_data, UINT8 data_len,
                                                         UINT8 adv_instance);
tavra_bt_dev_status_t tavra_set_multi_advertisement_scan_response_data(const UINT8 *p_data,
                                                                       UINT8 data_len,
                                                                       UINT8 adv_instance);
tavra_bt_dev_status_t multi_adv_set_data(const UINT8 *p_data, UINT8 data_len, UINT8 adv_instance,
                                         UINT8 sub_op);
tavra_bt_dev_status_t tavra_set_multi_advertisements_random_address(const UINT8 *randomAddr,
                                                                    UINT8 adv_instance);
tavra_bt_dev_status_t tavra_start_multi_advertisements(UINT8 advertising_enable,
                                                       UINT8 adv_instance);

/* Legacy advertising. */
tavra_bt_dev_status_t tavra_bt_start_advertisements(tavra_bt_ble_advert_mode_t avert_mode,
                                                    UINT8 directed_advertisement_bdaddr_type,
                                                    UINT8 *directed_advertisement_bdaddr_ptr);
void BTM_BleStartAdvertisements(tavra_bt_ble_advert_mode_t advert_mode, UINT8 direct_addr_type,
                                UINT8 *p_addr_ptr);
tavra_bt_dev_status_t tavra_bt_ble_set_raw_advertisement_data(UINT8 num_elem,
                                                              tavra_bt_ble_advert_elem_t *p_data);
tavra_bt_dev_status_t tavra_bt_ble_set_raw_scan_response_data(UINT8 num_elem,
                                                              tavra_bt_ble_advert_elem_t *p_data);
UINT8 *tavra_bt_ble_check_advertising_data(UINT8 *p_adv, UINT8 type, UINT8 *p_length);
BOOLEAN tavra_bt_ble_update_advertising_white_list(BOOLEAN add, BD_ADDR remote_bda);
BOOLEAN tavra_btm_ble_update_advertisement_filter_policy(UINT8 advertising_policy);
BOOLEAN btm_ble_adv_extension_enabled(void);
void btm_ble_advert_state_notification(UINT8 state);

/* Scanning. */
tavra_bt_dev_status_t tavra_bt_ble_observe(BOOLEAN start, UINT8 duration,
                                           tBTM_BLE_SCAN_RESULT_CBACK *p_scan_result_cback);
tavra_bt_dev_status_t tavra_bt_ble_scan(UINT8 scan_type, BOOLEAN duplicate_filter_enable,
                                        tBTM_BLE_SCAN_RESULT_CBACK *p_scan_result_cback);
void tavra_bt_ble_set_scan_mode(UINT8 is_active);
UINT8 tavra_bt_ble_get_current_scan_state(void);

/* Connections, security, white list, channels and PHY. */
BOOLEAN tavra_bt_ble_set_background_connection_type(tBTM_BLE_CONN_TYPE conn_type,
                                                    tBTM_BLE_SEL_CBACK *p_select_cback);
BOOLEAN tavra_bt_ble_update_background_connection_device(BOOLEAN add_remove, BD_ADDR remote_bda);
UINT8 tavra_bt_ble_get_white_list_size(void);
BOOLEAN tavra_bt_ble_clear_white_list(void);
void tavra_bt_ble_security_grant(BD_ADDR bd_addr, UINT8 res);
BOOLEAN tavra_bt_ble_data_signature(BD_ADDR bd_addr, UINT8 *p_text, UINT16 len,
                                    BLE_SIGNATURE signature);
BOOLEAN tavra_bt_ble_verify_signature(BD_ADDR bd_addr, UINT8 *p_orig, UINT16 len, UINT32 counter,
                                      UINT8 *p_comp);
BOOLEAN tavra_bt_ble_get_security_state(BD_ADDR bd_addr, UINT8 *p_le_sec_flags,
                                        UINT8 *p_le_key_size);
tavra_bt_dev_status_t tavra_bt_ble_set_channel_classification(UINT8 *ble_channel_map);
tavra_bt_dev_status_t tavra_bt_ble_set_phy(const tavra_bt_ble_phy_preferences_t *phy_preferences);
tavra_bt_dev_status_t tavra_bt_ble_get_connection_parameters(
    BD_ADDR bda, tavra_bt_ble_conn_params_t *p_conn_parameters);
#define TAVRA_BT_ADDR_RES_UNSUPPORTED 167
tavra_bt_dev_status_t tavra_bt_dev_add_device_to_address_resolution_db(void *p_link_keys);
tavra_bt_dev_status_t tavra_bt_dev_remove_device_from_address_resolution_db(void *p_link_keys);
tavra_bt_dev_status_t tavra_bt_ble_set_privacy_mode(BD_ADDR remote_bda, UINT8 privacy_mode);

/* Addresses. */
#define TAVRA_BT_ADDR_TYPE_RANDOM 1
tavra_bt_dev_status_t tavra_bt_set_local_bdaddr(UINT8 *bda, UINT8 addr_type);
void tavra_bt_dev_read_local_addr(BD_ADDR bd_addr);
void BTM_BleSetStaticRandomAddr(BD_ADDR rs_addr);

/* GATT. The mesh code's discovery and read records have the stack's layout. */
typedef tGATT_CBACK tavra_bt_gatt_cback_t;
typedef tGATT_DISC_PARAM tavra_bt_gatt_discovery_param_t;
typedef tGATT_READ_PARAM tavra_bt_gatt_read_param_t;
typedef struct {
  UINT16 handle;
  UINT16 offset;
  UINT16 len;
  UINT8 auth_req;
  UINT8 value[GATT_MAX_ATTR_LEN];
} tavra_bt_gatt_value_t;

/* GATT events of a mesh registration, as its callbacks deliver them to the mesh's handlers. */
typedef UINT8 tavra_bt_gatt_evt_t;
#define TAVRA_BT_GATT_CONNECTION_STATUS_EVT 0
#define TAVRA_BT_GATT_OPERATION_CPLT_EVT 1
#define TAVRA_BT_GATT_DISCOVERY_RESULT_EVT 2
#define TAVRA_BT_GATT_DISCOVERY_CPLT_EVT 3
#define TAVRA_BT_GATT_ATTRIBUTE_REQUEST_EVT 4

typedef union {
  struct {
    const UINT8 *bd_addr;
    UINT16 conn_id;
    BOOLEAN connected;
    UINT16 reason;
  } connection_status;
  struct {
    UINT16 conn_id;
    tGATTC_OPTYPE op;
    tGATT_STATUS status;
    const tGATT_CL_COMPLETE *p_data;
  } operation_complete;
  struct {
    UINT16 conn_id;
    tGATT_DISC_TYPE discovery_type;
    const tGATT_DISC_RES *p_data;
  } discovery_result;
  struct {
    UINT16 conn_id;
    tGATT_DISC_TYPE discovery_type;
    tGATT_STATUS status;
  } discovery_complete;
  /* A request of a peer to a mesh attribute (GATTS_REQ_TYPE_*): `p_req` the request's data
   * (null when none came with it). A read copies at most `*p_val_len` octets to `p_val` and
   * leaves there how many it copied. */
  struct {
    UINT16 conn_id;
    UINT32 trans_id;
    UINT8 request_type;
    const tGATTS_DATA *p_req;
    UINT8 *p_val;
    UINT16 *p_val_len;
  } attribute_request;
} tavra_bt_gatt_event_data_t;

/* GATT results of the mesh's event handlers. */
#define TAVRA_BT_GATT_SUCCESS 0
#define TAVRA_BT_GATT_INVALID_HANDLE 1
#define TAVRA_BT_GATT_INVALID_PDU 4
#define TAVRA_BT_GATT_INSUF_AUTHENTICATION 5
#define TAVRA_BT_GATT_INVALID_OFFSET 7
#define TAVRA_BT_GATT_PREPARE_Q_FULL 9
#define TAVRA_BT_GATT_INVALID_ATTR_LEN 13
#define TAVRA_BT_GATT_INSUF_RESOURCE 17
#define TAVRA_BT_GATT_WRONG_STATE 130

/* A mesh handler of GATT events: its result answers an attribute request. */
typedef tGATT_STATUS (*tavra_bt_gatt_handler_t)(tavra_bt_gatt_evt_t event,
                                                tavra_bt_gatt_event_data_t *p_data);

tGATT_STATUS tavra_bt_gatt_register(tavra_bt_gatt_cback_t *p_gatt_cback);
/* Registers a GATT user for the handler (a fresh random application UUID) with callbacks that
 * turn every GATT callback of its interface into one event for it. Two handlers live side by
 * side (the mesh's client and server sides); the same handler again registers afresh. */
tGATT_STATUS tavra_bt_gatt_register_handler(tavra_bt_gatt_handler_t handler);
/* Ends the handler's registration; the other stays. */
void tavra_bt_gatt_deregister_handler(tavra_bt_gatt_handler_t handler);
/* Ends every mesh registration. */
void tavra_bt_gatt_deregister(void);
BOOLEAN tavra_bt_gatt_le_connect(BD_ADDR bd_addr, UINT8 bd_addr_type, UINT8 conn_mode,
                                 BOOLEAN is_direct);
BOOLEAN tavra_bt_gatt_bredr_connect(BD_ADDR bd_addr);
BOOLEAN tavra_bt_gatt_cancel_connect(BD_ADDR bd_addr, BOOLEAN is_direct);
tGATT_STATUS tavra_bt_gatt_disconnect(UINT16 conn_id);
tGATT_STATUS tavra_bt_gatt_configure_mtu(UINT16 conn_id, UINT16 mtu);
tGATT_STATUS tavra_bt_gatt_send_discover(UINT16 conn_id, tGATT_DISC_TYPE disc_type,
                                         tavra_bt_gatt_discovery_param_t *p_param);
tGATT_STATUS tavra_bt_gatt_send_read(UINT16 conn_id, tGATT_READ_TYPE type,
                                     tavra_bt_gatt_read_param_t *p_read);
tGATT_STATUS tavra_bt_gatt_send_write(UINT16 conn_id, tGATT_WRITE_TYPE type,
                                      tavra_bt_gatt_value_t *p_write);
tGATT_STATUS tavra_bt_gatt_send_execute_write(UINT16 conn_id, BOOLEAN is_execute);
tGATT_STATUS tavra_bt_gatt_send_indication_confirm(UINT16 conn_id, UINT16 handle);
tGATT_STATUS tavra_bt_gatt_send_notification(UINT16 conn_id, UINT16 attr_handle, UINT16 val_len,
                                             UINT8 *p_val);
tGATT_STATUS tavra_bt_gatt_send_indication(UINT16 conn_id, UINT16 attr_handle, UINT16 val_len,
                                           UINT8 *p_val);
tGATT_STATUS tavra_bt_gatt_send_response(tGATT_STATUS status, UINT16 conn_id, UINT16 attr_handle,
                                         UINT16 attr_len, UINT16 offset, UINT8 *p_attr);
tavra_result_t tavra_bt_gatt_db_init(const UINT8 *p_db, UINT16 size);

#endif /* TAVRA_BT_API_H */
