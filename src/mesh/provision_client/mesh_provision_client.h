/* The provision-client application: the node's configuration, its entry points in the
 * application library's table, and the host commands it serves. */
#ifndef MESH_PROVISION_CLIENT_H
#define MESH_PROVISION_CLIENT_H

#include "mesh/app/mesh_application.h"

/* The company identifier the node reports. */
#define MESH_NODE_COMPANY_ID 0x0FFF
/* Host command: the local device joins the client's network. */
#define MESH_HCI_CMD_LOCAL_DEVICE_SET 0x16E0
#define MESH_HCI_LOCAL_DEVICE_SET_LEN 43

/* Host event of a message taken under model-level access. */
#define MESH_HCI_EVENT_RAW_DATA 0x16BF

/* A vendor model registered in one of the free rows. */
#define MESH_APP_VENDOR_MODELS_MAX 10
typedef struct {
  UINT8 element_index; /* the model row taken */
  UINT16 company_id;   /* 0: entry free */
  UINT16 model_id;
  UINT8 num_opcodes;
  UINT8 *p_opcodes; /* num_opcodes entries of 3 bytes */
} tavra_bt_mesh_vendor_specific_model_t;
extern tavra_bt_mesh_vendor_specific_model_t vendor_model_data[MESH_APP_VENDOR_MODELS_MAX];

void mesh_app_init(tavra_bool_t is_provisioned);
tavra_bool_t mesh_app_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length);
tavra_bool_t mesh_model_raw_data_message_handler(tavra_bt_mesh_event_t *p_event,
                                                 const UINT8 *params, UINT16 params_len);
tavra_bool_t mesh_vendor_client_message_handler(tavra_bt_mesh_event_t *p_event, const UINT8 *p_data,
                                                UINT16 data_len);
/* The one callback of the provisioner's libraries: each event becomes a host event. */
void mesh_config_client_message_handler(UINT16 event, tavra_bt_mesh_event_t *p_event,
                                        void *p_data);
/* The model clients' command translators: TRUE when the opcode is theirs. */
tavra_bool_t mesh_onoff_client_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length);
tavra_bool_t mesh_level_client_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length);
tavra_bool_t mesh_light_lightness_client_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length);
tavra_bool_t mesh_light_hsl_client_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length);
tavra_bool_t mesh_light_ctl_client_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length);
tavra_bool_t mesh_default_transition_time_proc_rx_cmd(UINT16 opcode, UINT8 *p_data,
                                                      UINT32 length);
tavra_bool_t mesh_sensor_client_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length);
tavra_bool_t mesh_scene_client_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length);
tavra_bool_t mesh_vendor_client_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length);
/* The model clients' event translators: each library event becomes a host event; the context
 * is released. */
void mesh_onoff_client_message_handler(UINT16 event, tavra_bt_mesh_event_t *p_event, void *p_data);
void mesh_level_client_message_handler(UINT16 event, tavra_bt_mesh_event_t *p_event, void *p_data);
void mesh_default_transition_time_client_message_handler(UINT16 event,
                                                         tavra_bt_mesh_event_t *p_event,
                                                         void *p_data);
void mesh_light_lightness_client_message_handler(UINT16 event, tavra_bt_mesh_event_t *p_event,
                                                 void *p_data);
void mesh_light_ctl_client_message_handler(UINT16 event, tavra_bt_mesh_event_t *p_event,
                                           void *p_data);
void mesh_light_hsl_client_message_handler(UINT16 event, tavra_bt_mesh_event_t *p_event,
                                           void *p_data);
void mesh_scene_client_message_handler(UINT16 event, tavra_bt_mesh_event_t *p_event, void *p_data);
void mesh_sensor_client_message_handler(UINT8 element_idx, UINT16 addr, UINT16 event,
                                        void *p_data);
/* A received vendor message for the host; takes the context. */
void mesh_vendor_client_process_data(tavra_bt_mesh_event_t *p_event, const UINT8 *p_data,
                                     UINT16 data_len);
/* Sends the command-status event with one status octet. */
void mesh_provisioner_hci_send_status(UINT8 status);

#endif /* MESH_PROVISION_CLIENT_H */
