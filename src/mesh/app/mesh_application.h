/* The application library's entry points for the server's mesh module, and the table through
 * which the application takes part. */
#ifndef MESH_APPLICATION_H
#define MESH_APPLICATION_H

#include "mesh/app/mesh_app_hci.h"
#include "mesh/core/mesh_core_api.h"
#include "mesh/core/provisioning.h"
#include "stack/btm/btm_ble_api.h"

typedef void (*tavra_bt_mesh_app_init_t)(tavra_bool_t is_provisioned);
typedef void (*tavra_bt_mesh_app_hw_init_t)(void);
typedef void (*tavra_bt_mesh_app_gatt_conn_status_t)(void *p_status);
typedef void (*tavra_bt_mesh_app_attention_t)(UINT8 element_idx, UINT8 time);
typedef void (*tavra_bt_mesh_app_notify_period_set_t)(UINT8 element_idx, UINT16 company_id,
                                                      UINT16 model_id, UINT32 period);
/* A host command: opcode and its parameters. TRUE when it was taken. */
typedef tavra_bool_t (*tavra_bt_mesh_app_proc_rx_cmd_t)(UINT16 opcode, UINT8 *p_data,
                                                        UINT32 length);
typedef void (*tavra_bt_mesh_app_lpn_sleep_t)(UINT32 duration);
typedef void (*tavra_bt_mesh_app_factory_reset_t)(void);

typedef struct {
  tavra_bt_mesh_app_init_t p_mesh_app_init;
  tavra_bt_mesh_app_hw_init_t p_mesh_app_hw_init;
  tavra_bt_mesh_app_gatt_conn_status_t p_mesh_app_gatt_conn_status;
  tavra_bt_mesh_app_attention_t p_mesh_app_attention;
  tavra_bt_mesh_app_notify_period_set_t p_mesh_app_notify_period_set;
  tavra_bt_mesh_app_proc_rx_cmd_t p_mesh_app_proc_rx_cmd;
  tavra_bt_mesh_app_lpn_sleep_t p_mesh_app_lpn_sleep;
  tavra_bt_mesh_app_factory_reset_t p_mesh_app_factory_reset;
} tavra_bt_mesh_app_func_table_t;

extern tavra_bt_mesh_app_func_table_t tavra_bt_mesh_app_func_table;

/* Starts the core with this application's configuration; stops it. Stack task. */
void mesh_application_init(void);
void mesh_application_deinit(void);

/* The GAP device name and appearance the application configures. */
extern const char *mesh_app_device_name;
extern UINT16 mesh_app_appearance;

/* The application's node configuration. */
extern tavra_bt_mesh_core_config_t mesh_config;

/* Whether the node is provisioned, as the library last learned it. */
extern tavra_bool_t node_authenticated;
/* Some element has the configuration client: SEQ changes go to the host. */
extern tavra_bool_t mesh_config_client;
/* Provisioning over GATT runs, as the core last reported. */
extern tavra_bool_t pb_gatt_in_progress;
/* When set, takes access messages in place of the model handlers (model-level access). */
extern tavra_bt_mesh_core_received_msg_handler_t p_app_model_message_handler;
/* The proxy client's handler of proxy filter status messages. */
extern tavra_bt_mesh_core_received_msg_handler_t p_proxy_status_message_handler;
tavra_bool_t mesh_app_node_is_provisioned(void);

/* The core's callbacks. */
tavra_bt_mesh_core_received_msg_handler_t get_msg_handler_callback(UINT16 company_id,
                                                                   UINT16 opcode,
                                                                   UINT16 *p_model_id,
                                                                   tavra_bool_t *p_dont_save_rpl);
tavra_bool_t mesh_publication_callback(UINT8 elem_idx, UINT16 company_id, UINT16 model_id,
                                       UINT16 period);
UINT8 mesh_fault_test(UINT8 element_idx, UINT8 test_id, UINT16 company_id,
                      UINT8 fault_array_size, UINT8 *fault_array);
UINT16 mesh_nvram_access(BOOLEAN write, UINT16 inx, UINT8 *node_info, UINT16 len,
                         tavra_result_t *p_result);
void mesh_start_stop_scan_callback(tavra_bool_t start, tavra_bool_t is_scan_active);
void mesh_state_changed_cb(tavra_bt_mesh_core_state_type_t type,
                           tavra_bt_mesh_core_state_t *p_state);
void mesh_app_proxy_gatt_send_cb(UINT32 conn_id, UINT32 ref_data, const UINT8 *p_data,
                                 UINT32 data_len);
/* The mesh GATT database follows the node's provisioning state. */
void mesh_app_gatt_db_init(tavra_bool_t is_authenticated);
/* The observer's report callback. */
void mesh_adv_report(tBTM_BLE_SCAN_RESULT *p_scan_result, UINT8 *p_adv_data);

/* Provisioning server glue: provisioning events go to the parent callback (203 started, 204
 * ended, 206 OOB value needed); without one they go nowhere and an OOB request is declined. */
#define MESH_APP_PROVISION_EVT_STARTED 203
#define MESH_APP_PROVISION_EVT_END 204
#define MESH_APP_PROVISION_EVT_GET_OOB 206
typedef struct {
  UINT32 conn_id;
  UINT16 addr;
  UINT16 net_key_idx;
  UINT8 result;
  const UINT8 *p_dev_key;
  UINT8 type;
  UINT8 size;
  UINT16 action;
} mesh_app_provision_evt_data_t;
typedef void (*mesh_app_provision_parent_cb_t)(UINT16 event, mesh_app_provision_evt_data_t *p_data);
typedef struct {
  UINT32 conn_id;
  mesh_app_provision_parent_cb_t p_parent_callback;
} mesh_app_provision_state_t;
typedef struct {
  UINT8 pub_key_type;
  UINT8 static_oob_type;
  UINT8 static_oob[16];
  UINT8 output_oob_size;
  UINT16 output_oob_action;
  UINT8 input_oob_size;
  UINT16 input_oob_action;
} tavra_bt_mesh_provision_capabilities_data_t;
tavra_bool_t tavra_bt_mesh_app_provision_server_init(const UINT8 *p_priv_key,
                                                     mesh_app_provision_parent_cb_t p_callback);
void tavra_bt_mesh_app_provision_server_configure(
    const tavra_bt_mesh_provision_capabilities_data_t *p_config);
tavra_bool_t tavra_bt_mesh_provision_set_oob(const UINT8 *p_oob, UINT8 len);
/* Attribute handle of the provisioning data-out characteristic value. */
#define MESH_APP_PROVISIONING_DATA_OUT_HANDLE 44

/* Host storage emulation (mesh_app_storage.cc), present in the library and wired to nothing in
 * this daemon. Commands: 0x0005 {record id (2), data} hands a stored record back (kept unless
 * one with that id is there), 0x16EF restarts the application and empties the records, 0x16F1
 * {connection id (2), connected-to-proxy flag (1)} reports a host-side GATT connection to the
 * core (MTU 75), 0x16F2 hands its bytes to the core as a proxy packet. */
#define MESH_HCI_CMD_PUSH_NVRAM_DATA 0x0005
#define MESH_HCI_CMD_APP_RESTART 0x16EF
#define MESH_HCI_CMD_CONNECTION_STATUS 0x16F1
#define MESH_HCI_CMD_PROXY_PACKET 0x16F2
#define MESH_HCI_EVENT_NVRAM_DATA 0x16FE
#define MESH_APP_HOST_GATT_MTU 75
/* The longest record: its id and data fit one event. */
#define MESH_APP_MCU_RECORD_MAX (MESH_HCI_EVENT_PARAMS_MAX - 2)
/* Runs one of the commands above; FALSE for any other opcode. Malformed ones do nothing. */
tavra_bool_t mesh_application_process_hci_cmd(UINT16 opcode, const UINT8 *p_data, UINT32 data_len);
/* The record's data and its length; NULL when the host handed back none with that id. */
const UINT8 *mesh_application_mcu_memory_find(UINT16 id, UINT16 *p_len);
/* Copies at most len octets of the record into p_buf: the octets copied, 0 without a record. */
UINT16 mesh_application_mcu_memory_read(UINT16 id, UINT16 len, UINT8 *p_buf);
/* Hands a record to the host as event 0x16FE {id (2), data}: len, or 0 when it was not sent
 * (too long for one event, no event block). */
UINT16 mesh_application_mcu_memory_write(UINT16 id, UINT16 len, const UINT8 *p_data);
/* Drops every record handed back (mesh_application_deinit does too). */
void mesh_application_mcu_memory_clear(void);
/* Copies the parameters into a host event block and sends it as event `opcode`; FALSE when
 * they exceed an event's 1024 octets or no block can be had. */
tavra_bool_t mesh_application_send_hci_event(UINT16 opcode, const UINT8 *p_data, UINT16 data_len);

/* Entry points nothing in this daemon calls. */
void mesh_application_factory_reset(void);
tavra_result_t mesh_management_cback(UINT8 event, const UINT8 *p_event_data);
void mesh_generate_random(UINT8 *p_buf, UINT16 len);

#endif /* MESH_APPLICATION_H */
