/* The sensor server and sensor setup server: the sensors of an element are its configuration
 * records (descriptor, current value, cadence, series columns, settings); the server answers
 * descriptor, settings, setting and cadence requests from them, stores Cadence Set and Setting
 * Set into them, and passes Sensor, Column and Series Get to the application, which answers
 * through the send functions below. Stack task only. */
#ifndef MESH_SENSOR_SERVER_H
#define MESH_SENSOR_SERVER_H

#include "mesh/core/foundation.h"
#include "mesh/core/mesh_event.h"

#define MESH_MODEL_ID_SENSOR_SRV 0x1100
#define MESH_MODEL_ID_SENSOR_SETUP_SRV 0x1101

#define MESH_OPCODE_SENSOR_DESCRIPTOR_GET 0x8230
#define MESH_OPCODE_SENSOR_DESCRIPTOR_STATUS 0x51
#define MESH_OPCODE_SENSOR_GET 0x8231
#define MESH_OPCODE_SENSOR_STATUS 0x52
#define MESH_OPCODE_SENSOR_COLUMN_GET 0x8232
#define MESH_OPCODE_SENSOR_COLUMN_STATUS 0x53
#define MESH_OPCODE_SENSOR_SERIES_GET 0x8233
#define MESH_OPCODE_SENSOR_SERIES_STATUS 0x54
#define MESH_OPCODE_SENSOR_CADENCE_GET 0x8234
#define MESH_OPCODE_SENSOR_CADENCE_SET 0x55
#define MESH_OPCODE_SENSOR_CADENCE_SET_UNACKED 0x56
#define MESH_OPCODE_SENSOR_CADENCE_STATUS 0x57
#define MESH_OPCODE_SENSOR_SETTINGS_GET 0x8235
#define MESH_OPCODE_SENSOR_SETTINGS_STATUS 0x58
#define MESH_OPCODE_SENSOR_SETTING_GET 0x8236
#define MESH_OPCODE_SENSOR_SETTING_SET 0x59
#define MESH_OPCODE_SENSOR_SETTING_SET_UNACKED 0x5A
#define MESH_OPCODE_SENSOR_SETTING_STATUS 0x5B

/* Report callback events and configuration-change events. */
#define TAVRA_BT_MESH_SENSOR_GET 112
#define TAVRA_BT_MESH_SENSOR_COLUMN_GET 114
#define TAVRA_BT_MESH_SENSOR_SERIES_GET 116
#define TAVRA_BT_MESH_SENSOR_CADENCE_CHANGED 121
#define TAVRA_BT_MESH_SENSOR_SETTING_CHANGED 127

#define MESH_SENSOR_RAW_VALUE_MAX 12
#define MESH_SENSOR_SERIES_COLUMNS_MAX 5
/* The largest value a Sensor Status can carry (Format B's 7-bit length). */
#define MESH_SENSOR_VALUE_LEN_MAX 127
/* Cadence values live in 32-bit fields. */
#define MESH_SENSOR_CADENCE_VALUE_MAX 4

typedef struct {
  UINT16 property_id; /* 0: all */
} tavra_bt_mesh_sensor_get_t;

typedef struct {
  UINT16 property_id;
  UINT8 prop_value_len;
  UINT8 raw_valuex[MESH_SENSOR_RAW_VALUE_MAX];
} tavra_bt_mesh_sensor_column_get_data_t;

typedef struct {
  UINT16 property_id;
  UINT8 prop_value_len;
  UINT8 start_index;
  UINT8 end_index;
  UINT8 raw_valuex1[MESH_SENSOR_RAW_VALUE_MAX];
  UINT8 raw_valuex2[MESH_SENSOR_RAW_VALUE_MAX];
} tavra_bt_mesh_sensor_series_get_data_t;

typedef struct {
  UINT8 raw_valuex[MESH_SENSOR_RAW_VALUE_MAX];
  UINT8 column_width[MESH_SENSOR_RAW_VALUE_MAX];
  UINT8 raw_valuey[MESH_SENSOR_RAW_VALUE_MAX];
} tavra_bt_mesh_sensor_column_data_t;

typedef struct {
  UINT16 property_id;
  UINT8 prop_value_len;
  tavra_bool_t is_column_present;
  tavra_bt_mesh_sensor_column_data_t column_data;
} tavra_bt_mesh_sensor_column_status_data_t;

typedef struct {
  UINT16 property_id;
  UINT8 prop_value_len;
  UINT8 no_of_columns;
  tavra_bt_mesh_sensor_column_data_t column_list[MESH_SENSOR_SERIES_COLUMNS_MAX];
} tavra_bt_mesh_sensor_series_status_data_t;

/* Element index, event, property id, setting property id (0 for a cadence change). */
typedef void (*tavra_bt_mesh_sensor_server_config_callback_t)(UINT8 element_idx, UINT16 event,
                                                             UINT16 property_id,
                                                             UINT16 setting_property_id);
/* Event, element index, the request's data, the context the application answers on. */
typedef void (*tavra_bt_mesh_sensor_server_report_callback_t)(UINT16 event, UINT8 element_idx,
                                                             void *p_get_data,
                                                             tavra_bt_mesh_event_t *p_event);

typedef struct {
  UINT8 element_idx;
  tavra_bt_mesh_sensor_server_config_callback_t p_parent_config_change_callback;
  tavra_bt_mesh_sensor_server_report_callback_t p_parent_report_callback;
} mesh_sensor_state_t;

extern mesh_sensor_state_t *p_mesh_sensor_server_states;

void tavra_bt_mesh_model_sensor_server_init(
    UINT8 element_idx, tavra_bt_mesh_sensor_server_report_callback_t p_report_callback,
    tavra_bt_mesh_sensor_server_config_callback_t p_config_change_callback);
tavra_bool_t tavra_bt_mesh_model_sensor_server_message_handler(tavra_bt_mesh_event_t *p_event,
                                                               const UINT8 *p_data,
                                                               UINT16 data_len);
tavra_bool_t tavra_bt_mesh_model_sensor_setup_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len);
/* Sensor Status of the element's sensors (property_id 0: all): the reply on the context, or a
 * publication when there is none. TAVRA_BADARG when nothing can be sent. */
tavra_result_t tavra_bt_mesh_model_sensor_server_data(UINT8 element_idx, UINT16 property_id,
                                                      tavra_bt_mesh_event_t *p_event);
void tavra_bt_mesh_model_sensor_server_column_status_send(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_sensor_column_status_data_t *p_data);
void tavra_bt_mesh_model_sensor_server_series_status_send(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_sensor_series_status_data_t *p_data);
void tavra_bt_mesh_model_sensor_server_setting_status_send(tavra_bt_mesh_event_t *p_event,
                                                           UINT16 property_id,
                                                           UINT16 setting_property_id);

#endif /* MESH_SENSOR_SERVER_H */
