/* The health client: fault registers, self-tests, fast period divisor and attention timer of
 * remote health servers, requests through the reliable-send queue, each status reported to the
 * application as a numbered event. Stack task only. */
#ifndef MESH_HEALTH_CLIENT_H
#define MESH_HEALTH_CLIENT_H

#include "mesh/provisioner/mesh_config_client.h"

/* Numbers passed as the event argument of the callback; each tells which status structure the data
   pointer refers to. */
#define MESH_HEALTH_EVT_CURRENT_STATUS 232
#define MESH_HEALTH_EVT_FAULT_STATUS 233
#define MESH_HEALTH_EVT_PERIOD_STATUS 234
#define MESH_HEALTH_EVT_ATTENTION_STATUS 235

/* The type is the configuration client's, and its transmit-complete event also arrives through
   this callback, with NULL data, when a request ends without a status. */
typedef tavra_bt_mesh_config_client_callback_t tavra_bt_mesh_health_client_callback_t;

typedef struct {
  UINT16 company_id;
} tavra_bt_mesh_health_fault_get_data_t;
/* Clearing takes the same single company id as reading. */
typedef tavra_bt_mesh_health_fault_get_data_t tavra_bt_mesh_health_fault_clear_data_t;
typedef struct {
  UINT8 id;
  UINT16 company_id;
} tavra_bt_mesh_health_fault_test_data_t;
typedef struct {
  UINT8 divisor;
} tavra_bt_mesh_health_period_set_data_t;
typedef struct {
  UINT8 timer;
} tavra_bt_mesh_health_attention_set_data_t;
#define MESH_HEALTH_FAULTS_MAX 10
/* Serves both the current and the registered fault status; the event number tells them apart. */
typedef struct {
  UINT16 app_key_idx;
  UINT8 test_id;
  UINT16 company_id;
  /* At most MESH_HEALTH_FAULTS_MAX, even if the server reported more faults. */
  UINT8 count;
  UINT8 fault_array[MESH_HEALTH_FAULTS_MAX];
} tavra_bt_mesh_health_fault_status_data_t;
typedef struct {
  UINT16 app_key_idx;
  UINT8 divisor;
} tavra_bt_mesh_health_period_status_data_t;
typedef struct {
  UINT8 timer;
} tavra_bt_mesh_health_attention_status_data_t;

/* Cancels pending requests; without provisioning the callback is not stored. */
void tavra_bt_mesh_health_client_init(tavra_bt_mesh_health_client_callback_t callback,
                                      tavra_bool_t is_provisioned);
/* As with the other requests below, the result only says whether sending was accepted. The
   server's answer comes as an event. */
tavra_bool_t tavra_bt_mesh_health_fault_get(tavra_bt_mesh_event_t *p_event,
                                            const tavra_bt_mesh_health_fault_get_data_t *p_data);
/* Whether the server is asked to answer depends on the reply flag of p_event, as for the other
   changing requests. */
tavra_bool_t tavra_bt_mesh_health_fault_clear(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_health_fault_clear_data_t *p_data);
tavra_bool_t tavra_bt_mesh_health_fault_test(tavra_bt_mesh_event_t *p_event,
                                             const tavra_bt_mesh_health_fault_test_data_t *p_data);
tavra_bool_t tavra_bt_mesh_health_period_get(tavra_bt_mesh_event_t *p_event);
tavra_bool_t tavra_bt_mesh_health_period_set(tavra_bt_mesh_event_t *p_event,
                                             const tavra_bt_mesh_health_period_set_data_t *p_data);
tavra_bool_t tavra_bt_mesh_health_attention_get(tavra_bt_mesh_event_t *p_event);
tavra_bool_t tavra_bt_mesh_health_attention_set(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_health_attention_set_data_t *p_data);
/* Statuses are accepted only after an init that stored a callback. */
tavra_bool_t tavra_bt_mesh_model_health_client_message_handler(tavra_bt_mesh_event_t *p_event,
                                                               const UINT8 *p_data,
                                                               UINT16 data_len);

#endif /* MESH_HEALTH_CLIENT_H */
