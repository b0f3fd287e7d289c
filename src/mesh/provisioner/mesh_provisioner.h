/* The provisioner library: the provisioner's side of the provisioning exchange, carried in
 * remote provisioning messages to the node whose server holds the link (the node itself for a
 * device in range), one run per such node; the table of remote device keys the core uses; and
 * the own node set up without an exchange (mesh_provisioner_local.h). Stack task only. */
#ifndef MESH_PROVISIONER_H
#define MESH_PROVISIONER_H

#include "mesh/core/mesh_event.h"
#include "mesh/core/provisioning.h"
#include "mesh/provisioner/mesh_config_client.h"
#include "mesh/provisioner/mesh_provisioner_local.h"

/* Events to the parent. */
#define MESH_PROV_EVT_END 204
#define MESH_PROV_EVT_CAPABILITIES 205
#define MESH_PROV_EVT_OOB_REQUEST 206

/* OOB request types. */
#define MESH_PROV_OOB_PUBLIC_KEY 1
#define MESH_PROV_OOB_OUTPUT 2
#define MESH_PROV_OOB_STATIC 3
#define MESH_PROV_OOB_INPUT 5
#define MESH_PROV_OOB_INPUT_COMPLETE 7

/* End results besides 0 (success) and a link status (1 to 0x7F). */
#define MESH_PROV_RESULT_DEVICE_FAILED 0x80 /* or-ed with the device's error code */
#define MESH_PROV_RESULT_LINK_NOT_OPENED 0xFF

/* The one callback of the provisioner's libraries: event code, the context (the callback owns
 * it; null for some events), the event's record. */
typedef tavra_bt_mesh_config_client_callback_t tavra_bt_mesh_provision_client_callback_t;

typedef struct {
  UINT8 uuid[16];
  UINT8 identify_duration;
  UINT8 procedure; /* 0xFF: open a link to the device with uuid */
} tavra_bt_mesh_provision_connect_data_t;

typedef struct {
  UINT16 addr;
  UINT16 net_key_idx;
  UINT8 algorithm;
  UINT8 public_key_type;
  UINT8 auth_method;
  UINT8 auth_action;
  UINT8 auth_size;
} tavra_bt_mesh_provision_start_data_t;

#define MESH_PROV_OOB_VALUE_MAX 64
typedef struct {
  UINT8 data_size;
  UINT8 data[MESH_PROV_OOB_VALUE_MAX];
} tavra_bt_mesh_provision_oob_value_data_t;

typedef struct {
  UINT16 provisioner_addr;
  UINT16 addr;
  UINT16 net_key_idx;
  UINT8 result;
  UINT8 dev_key[16];
} tavra_bt_mesh_provision_status_data_t;

typedef struct {
  UINT16 provisioner_addr;
  UINT8 elements_num;
  UINT16 algorithms;
  UINT8 pub_key_type;
  UINT8 static_oob_type;
  UINT8 output_oob_size;
  UINT16 output_oob_action;
  UINT8 input_oob_size;
  UINT16 input_oob_action;
} tavra_bt_mesh_provision_device_capabilities_data_t;

typedef struct {
  UINT16 provisioner_addr;
  UINT8 type;
  UINT8 size;
  UINT16 action;
} tavra_bt_mesh_provision_device_oob_request_data_t;

/* Run states. */
enum {
  MESH_PROV_ST_IDLE = 0,
  MESH_PROV_ST_LINK_OPENING = 1,
  MESH_PROV_ST_INVITE_SENT = 2,
  MESH_PROV_ST_CAPABILITIES = 3,
  MESH_PROV_ST_START_SENT = 4,
  MESH_PROV_ST_WAIT_OOB_PUB_KEY = 5,
  MESH_PROV_ST_PUB_KEY_SENT = 6,
  MESH_PROV_ST_WAIT_OOB_VALUE = 7,
  MESH_PROV_ST_WAIT_INPUT_COMPLETE = 8,
  MESH_PROV_ST_CONFIRMATION_SENT = 9,
  MESH_PROV_ST_RANDOM_SENT = 10,
  MESH_PROV_ST_DATA_SENT = 11,
  MESH_PROV_ST_LINK_CLOSING = 12,
};

/* One run: the exchange with one device through one provisioner node. */
typedef struct mesh_provisioner_state_t {
  struct mesh_provisioner_state_t *p_next;
  UINT16 provisioner_addr;
  UINT16 app_key_idx;
  UINT8 provision_procedure;
  UINT8 outbound_pdu_number;
  UINT8 inbound_pdu_number;
  UINT8 state;
  UINT8 uuid[16];
  UINT8 pb_priv_key[32];
  UINT8 pb_public_key[64];
  mesh_core_provision_cb_t provision_data;
  tavra_bt_mesh_event_t *p_out_event;
  tavra_timer_t timer;
} mesh_provisioner_state_t;

/* A remote node's device key. */
#define MESH_PROVISION_DEV_KEY_MAX_NUM 8
typedef struct {
  UINT16 dst;
  UINT8 dev_key[16];
  UINT16 net_key_idx;
} tavra_bt_mesh_set_dev_key_data_t;
extern UINT8 tavra_bt_mesh_provision_dev_key_max_num;

void tavra_bt_mesh_provision_client_init(tavra_bt_mesh_provision_client_callback_t p_callback,
                                         tavra_bool_t is_provisioned);
/* Opens a link through the node p_event->dst; takes the context (it carries the Link Open). */
tavra_bool_t tavra_bt_mesh_provision_connect(tavra_bt_mesh_event_t *p_event,
                                             const tavra_bt_mesh_provision_connect_data_t *p_data);
/* The three below find the run by p_event->dst and leave the context with the caller. */
tavra_bool_t tavra_bt_mesh_provision_start(tavra_bt_mesh_event_t *p_event,
                                           const tavra_bt_mesh_provision_start_data_t *p_data);
tavra_bool_t tavra_bt_mesh_provision_client_set_oob(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_provision_oob_value_data_t *p_data);
tavra_bool_t tavra_bt_mesh_provision_disconnect(tavra_bt_mesh_event_t *p_event);
/* A remote provisioning status from the configuration client (link status 244, link report
 * 245, outbound report 247, PDU report 248); takes the context. */
void mesh_provisioner_process_event(UINT16 event, tavra_bt_mesh_event_t *p_event,
                                    const void *p_data);

/* The device-key table: null clears it. */
void tavra_bt_mesh_provision_set_dev_key(const tavra_bt_mesh_set_dev_key_data_t *p_data);
const tavra_bt_mesh_set_dev_key_data_t *tavra_bt_mesh_provision_find_dev_key(UINT16 addr);
const UINT8 *tavra_bt_mesh_provision_get_dev_key_callback(UINT16 addr, UINT16 *p_net_key_idx);

mesh_provisioner_state_t *mesh_provisioner_find_state(UINT16 provisioner_addr);

#endif /* MESH_PROVISIONER_H */
