/* The application library: starts the core with the application's configuration and
 * callbacks, routes every received access message to the model that takes its opcode (or to
 * the raw-data handler), answers the core's questions (publication, fault test, storage,
 * scanning) and turns its state changes into what the application and the host need. */
#include "mesh/app/mesh_application.h"

#include <string.h>

#include "mesh/app/mesh_app_hci.h"
#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/core/mesh_event.h"
#include "mesh/models/generic_servers.h"
#include "mesh/models/scene_scheduler_server.h"
#include "stack/tavra/tavra_bt_api.h"

// Connects the mesh core to an application through one record of callbacks. Start-up fills that
// record, initialises the core with it, sets up the provisioning server, lets the application
// initialise and only then starts the core. After that control mostly comes from the core: it asks
// which handler takes a message, asks a model to publish, and reports state changes. The flags
// below hold the node's state between those calls, and stopping clears them again so that a
// restart in the same process begins afresh.
const char *mesh_app_device_name;
UINT16 mesh_app_appearance;
// Whether the node is provisioned. Start-up, the node-state change, stop and factory reset all
// write it, and the low-power scan restart depends on its value before the change.
tavra_bool_t node_authenticated;
// Set at start-up when some element has the SIG model 0x0001; sequence number changes are reported
// to the host only then.
tavra_bool_t mesh_config_client;
tavra_bool_t pb_gatt_in_progress;
// When set, this takes over most received messages from the handlers in the model table;
// get_msg_handler_callback decides which ones stay. Stopping clears it.
tavra_bt_mesh_core_received_msg_handler_t p_app_model_message_handler;
// When set, this takes the messages under MESH_COMPANY_ID_CORE ahead of any search through the
// model table.
tavra_bt_mesh_core_received_msg_handler_t p_proxy_status_message_handler;

/* Storage record ids of the model servers that keep records. This daemon keeps nothing and runs
 * no storage plan, so they stay 0; an application that stores sets them before initialising
 * the servers. */
UINT16 tavra_bt_mesh_default_trans_time_nvram_id_start;
UINT16 tavra_bt_mesh_power_onoff_nvram_id_start;
UINT16 tavra_bt_mesh_power_level_nvram_id_start;
UINT16 tavra_bt_mesh_light_lightness_nvram_id_start;
UINT16 tavra_bt_mesh_light_ctl_nvram_id_start;
UINT16 tavra_bt_mesh_light_hsl_nvram_id_start;
UINT16 tavra_bt_mesh_light_xyl_nvram_id_start;
UINT16 tavra_bt_mesh_light_lc_nvram_id_start;
UINT16 tavra_bt_mesh_scene_register_nvram_id;
UINT16 tavra_bt_mesh_scene_nvram_id_start;
UINT16 tavra_bt_mesh_scene_nvram_id_end;
UINT16 tavra_bt_mesh_scheduler_nvram_id_start;
UINT8 tavra_bt_mesh_scheduler_events_max_num = 16;

// The callback that provisioning events go to and the connection of the last link that started.
static mesh_app_provision_state_t state;
// All zero, so no out-of-band methods are offered, until
// tavra_bt_mesh_app_provision_server_configure replaces it.
static tavra_bt_mesh_provision_capabilities_data_t provisioning_config;
/* The private key handed to the provisioning server: fresh random octets at every start. */
static UINT8 mesh_app_pb_priv_key[32];

tavra_bool_t mesh_app_node_is_provisioned(void) {
  return node_authenticated;
}

// Takes four octets from each 32-bit random number and cuts the last one short: a length of 6 uses
// two numbers, 4 octets of the first and 2 of the second. A length of 0 draws none.
void mesh_generate_random(UINT8 *p_buf, UINT16 len) {
  while (len != 0) {
    const UINT32 r = tavra_hal_rand_gen_num();
    const UINT16 n = len < 4 ? len : 4;
    memcpy(p_buf, &r, n);
    p_buf += n;
    len = (UINT16)(len - n);
  }
}

/* A random static address from a 64-bit random number: its low six octets, the two top bits
 * of the first set. */
static void mesh_app_random_bda(UINT8 *bda) {
  UINT8 r[8];
  mesh_generate_random(r, sizeof(r));
  memcpy(bda, r, 6);
  // Bluetooth marks a static random address by its two most significant bits being 1, and the most
  // significant octet comes first here: 0x15 becomes 0xD5.
  bda[0] |= 0xC0;
}

/* ---- message routing ---- */

/* SIG models whose messages stay with their own handler under model-level access. */
static BOOLEAN mesh_app_keeps_own_handler(UINT16 model_id) {
  // The addition wraps in 16 bits, so the comparison matches 0xFE00 to 0xFE03 only: 0xFE02 becomes
  // 2, while 0xFFFF becomes 0x01FF.
  return model_id == 0x0001 || model_id == 0x0004 || model_id == 0x0005 || model_id == 0x0010 ||
         model_id == 0x0011 || (UINT16)(model_id + 0x200) < 4 || model_id == 0x1005;
}

// Finds the handler by asking the handlers themselves: each is called with no data, and a true
// result means it takes the opcode. A handler in the model table must therefore answer such a call
// without acting on a message. *p_model_id is written only on a match and *p_dont_save_rpl is only
// ever set to TRUE, so the caller has to initialise both.
tavra_bt_mesh_core_received_msg_handler_t get_msg_handler_callback(UINT16 company_id, UINT16 opcode,
                                                                   UINT16 *p_model_id,
                                                                   tavra_bool_t *p_dont_save_rpl) {
  tavra_bt_mesh_core_received_msg_handler_t handler = NULL;
  UINT16 model_id = 0xFFFF;
  if (company_id == MESH_COMPANY_ID_CORE && p_proxy_status_message_handler != NULL) {
    handler = p_proxy_status_message_handler;
  } else {
    // The probe lives on the stack, so a handler must neither keep nor release it when called this
    // way.
    tavra_bt_mesh_event_t probe;
    memset(&probe, 0, sizeof(probe));
    for (UINT8 e = 0; e < mesh_config.elements_num && handler == NULL; e++) {
      const tavra_bt_mesh_core_config_element_t *el = &mesh_config.elements[e];
      for (UINT8 m = 0; m < el->models_num; m++) {
        const tavra_bt_mesh_core_config_model_t *row = &el->models[m];
        const BOOLEAN sig_row = row->company_id == MESH_COMPANY_ID_BT_SIG;
        // SIG rows are asked only about SIG opcodes and vendor rows about all the rest. A vendor
        // row is not compared by company, so its handler has to check the company_id in the probe.
        if (row->p_message_handler == NULL || sig_row != (company_id == MESH_COMPANY_ID_BT_SIG))
          continue;
        probe.company_id = company_id;
        // Reset before each call, because a handler that declined may have changed it and the test
        // after a match looks for a changed value.
        probe.model_id = 0xFFFF;
        probe.opcode = opcode;
        if (row->p_message_handler(&probe, NULL, 0)) {
          handler = row->p_message_handler;
          model_id = row->model_id;
          if (p_model_id != NULL)
            *p_model_id = model_id;
          // A handler that writes its own model id into the probe thereby asks for the replay
          // entry not to be saved.
          if (probe.model_id != 0xFFFF && p_dont_save_rpl != NULL)
            *p_dont_save_rpl = TRUE;
          break;
        }
      }
    }
  }
  // The application's handler replaces the result for vendor messages, for the core's own company
  // id and for opcodes nobody took. A SIG match stays only when its model is on the list: 0x1005
  // keeps its handler, 0x1000 does not.
  if (p_app_model_message_handler != NULL) {
    if (company_id != MESH_COMPANY_ID_BT_SIG || handler == NULL ||
        !mesh_app_keeps_own_handler(model_id))
      handler = p_app_model_message_handler;
  }
  return handler;
}

/* ---- the core's questions ---- */

tavra_bool_t mesh_publication_callback(UINT8 elem_idx, UINT16 company_id, UINT16 model_id,
                                       UINT16 period) {
  // The value 0xFFFF asks for a publication now; anything else is a new period, passed on to the
  // application.
  if (period != 0xFFFF) {
    if (tavra_bt_mesh_app_func_table.p_mesh_app_notify_period_set == NULL)
      return FALSE;
    // Widened before multiplying, since a 16-bit result would overflow from 656 up: 656 * 100 =
    // 65600.
    tavra_bt_mesh_app_func_table.p_mesh_app_notify_period_set(elem_idx, company_id, model_id,
                                                              (UINT32)period * 100);
    return TRUE;
  }
  if (elem_idx >= mesh_config.elements_num)
    return FALSE;
  const tavra_bt_mesh_core_config_element_t *el = &mesh_config.elements[elem_idx];
  for (UINT8 m = 0; m < el->models_num; m++) {
    const tavra_bt_mesh_core_config_model_t *row = &el->models[m];
    if (row->company_id != company_id || row->model_id != model_id ||
        row->p_message_handler == NULL)
      continue;
    tavra_bt_mesh_event_t *p_event =
        tavra_bt_mesh_create_event(elem_idx, company_id, model_id, 0, 0);
    if (p_event == NULL)
      return FALSE;
    // A call with an event but no data asks the model to publish. A handler that returns true has
    // taken the event over; otherwise it still belongs to this function and is released. The
    // caller gets TRUE in both cases.
    if (!row->p_message_handler(p_event, NULL, 0))
      tavra_bt_mesh_release_event(p_event);
    return TRUE;
  }
  return FALSE;
}

// Answers test 0 for the node's own company with a fixed list, cut to the room given: a size of 2
// returns 2 and writes {1, 2}. A result of 0xFF means the test was refused and the array is
// untouched.
UINT8 mesh_fault_test(UINT8 element_idx, UINT8 test_id, UINT16 company_id, UINT8 fault_array_size,
                      UINT8 *fault_array) {
  if (test_id != 0 || company_id != mesh_config.company_id)
    return 0xFF;
  static const UINT8 kFaults[] = {1, 2, 3};
  const UINT8 n = fault_array_size < sizeof(kFaults) ? fault_array_size : sizeof(kFaults);
  memcpy(fault_array, kFaults, n);
  return n;
}

/* Nothing is kept: writes are reported as done, reads find nothing, so every start is an
 * unprovisioned node. */
UINT16 mesh_nvram_access(BOOLEAN write, UINT16 inx, UINT8 *node_info, UINT16 len,
                         tavra_result_t *p_result) {
  *p_result = 0;
  // Returning the full length lets the core take a write as complete; a read returns 0 and leaves
  // node_info as it was.
  return write ? len : 0;
}

void mesh_start_stop_scan_callback(tavra_bool_t start, tavra_bool_t is_scan_active) {
  tavra_bt_ble_observe(start, 0, start ? mesh_adv_report : NULL);
}

void mesh_state_changed_cb(tavra_bt_mesh_core_state_type_t type,
                           tavra_bt_mesh_core_state_t *p_state) {
  switch (type) {
    case TAVRA_BT_MESH_CORE_STATE_TYPE_SEQ:
      if (mesh_config_client)
        mesh_app_hci_send_seq_changed(&p_state->seq);
      break;
    case TAVRA_BT_MESH_CORE_STATE_NODE_STATE:
      pb_gatt_in_progress = p_state->node_state.pb_adv;
      // Applies when a low-power node that was not provisioned becomes so or has provisioning
      // under way: scanning is stopped and started again. It must stay ahead of the assignment to
      // node_authenticated below, because it needs the old value.
      if ((mesh_config.features & MESH_FEATURE_LOW_POWER) && !node_authenticated &&
          (p_state->node_state.provisioned || pb_gatt_in_progress)) {
        tavra_bt_ble_observe(FALSE, 0, NULL);
        tavra_bt_ble_observe(TRUE, 0, mesh_adv_report);
      }
      node_authenticated = p_state->node_state.provisioned;
      // The flag and the GATT database are brought up to date first, so the application's init
      // callback already finds both in the new state.
      mesh_app_gatt_db_init(node_authenticated);
      if (tavra_bt_mesh_app_func_table.p_mesh_app_init != NULL)
        tavra_bt_mesh_app_func_table.p_mesh_app_init(node_authenticated);
      break;
    case TAVRA_BT_MESH_CORE_STATE_LPN_SLEEP:
      if (tavra_bt_mesh_app_func_table.p_mesh_app_lpn_sleep != NULL)
        tavra_bt_mesh_app_func_table.p_mesh_app_lpn_sleep(p_state->lpn_sleep);
      break;
    case TAVRA_BT_MESH_CORE_STATE_LPN_SCAN:
      tavra_bt_ble_observe(p_state->lpn_scan, 0, p_state->lpn_scan ? mesh_adv_report : NULL);
      break;
    default:
      break;
  }
}

/* ---- provisioning server glue ---- */

static void mesh_app_provision_started(UINT32 conn_id) {
  state.conn_id = conn_id;
  if (state.p_parent_callback != NULL) {
    // The event data is on the stack and valid only during the callback, here and in the two
    // functions below that also build it; the receiver copies what it needs later.
    mesh_app_provision_evt_data_t d;
    memset(&d, 0, sizeof(d));
    d.conn_id = conn_id;
    state.p_parent_callback(MESH_APP_PROVISION_EVT_STARTED, &d);
  }
}

static void mesh_app_provision_end(UINT32 conn_id, UINT16 addr, UINT16 net_key_idx, UINT8 result,
                                   const UINT8 *dev_key) {
  if (state.p_parent_callback != NULL) {
    mesh_app_provision_evt_data_t d;
    memset(&d, 0, sizeof(d));
    d.conn_id = conn_id;
    d.addr = addr;
    d.net_key_idx = net_key_idx;
    d.result = result;
    // The device key is passed by pointer, not copied into the event data.
    d.p_dev_key = dev_key;
    state.p_parent_callback(MESH_APP_PROVISION_EVT_END, &d);
  }
}

// Reads the configuration at the moment the core asks, so a change applies from the next request
// on. The element count and the algorithm are not configurable.
static tavra_bool_t mesh_app_provision_get_capabilities(UINT32 conn_id) {
  tavra_bt_mesh_core_provision_capabilities_t caps;
  memset(&caps, 0, sizeof(caps));
  caps.elements_num = mesh_config.elements_num;
  caps.algorithms = MESH_PROVISION_ALG_FIPS_P256;
  caps.pub_key_type = provisioning_config.pub_key_type;
  caps.static_oob_type = provisioning_config.static_oob_type;
  caps.output_oob_size = provisioning_config.output_oob_size;
  caps.output_oob_action = provisioning_config.output_oob_action;
  caps.input_oob_size = provisioning_config.input_oob_size;
  caps.input_oob_action = provisioning_config.input_oob_action;
  tavra_bt_mesh_core_provision_set_capabilities(conn_id, &caps);
  return TRUE;
}

// FALSE tells the core that nobody is there to supply the data. With TRUE the application owes an
// answer, which it gives through tavra_bt_mesh_provision_set_oob.
static tavra_bool_t mesh_app_provision_get_oob(UINT32 conn_id, UINT8 type, UINT8 size,
                                               UINT16 action) {
  if (state.p_parent_callback == NULL)
    return FALSE;
  mesh_app_provision_evt_data_t d;
  memset(&d, 0, sizeof(d));
  d.conn_id = conn_id;
  d.type = type;
  d.size = size;
  d.action = action;
  state.p_parent_callback(MESH_APP_PROVISION_EVT_GET_OOB, &d);
  return TRUE;
}

static void mesh_app_provision_gatt_send(UINT16 conn_id, const UINT8 *packet, UINT32 len) {
  tavra_bt_gatt_send_notification(conn_id, MESH_APP_PROVISIONING_DATA_OUT_HANDLE, (UINT16)len,
                                  (UINT8 *)packet);
}

tavra_bool_t tavra_bt_mesh_app_provision_server_init(const UINT8 *p_priv_key,
                                                     mesh_app_provision_parent_cb_t p_callback) {
  // Stored before the core is given the functions that read it. Each call replaces the previous
  // callback, and NULL silences the events.
  state.p_parent_callback = p_callback;
  return tavra_bt_mesh_core_provision_server_init(
      p_priv_key, mesh_app_provision_started, mesh_app_provision_end,
      mesh_app_provision_get_capabilities, mesh_app_provision_get_oob,
      mesh_app_provision_gatt_send);
}

void tavra_bt_mesh_app_provision_server_configure(
    const tavra_bt_mesh_provision_capabilities_data_t *p_config) {
  provisioning_config = *p_config;
}

tavra_bool_t tavra_bt_mesh_provision_set_oob(const UINT8 *p_oob, UINT8 len) {
  return tavra_bt_mesh_core_provision_set_oob(p_oob, len);
}

/* ---- start and stop ---- */

void mesh_application_init(void) {
  // Order matters: the first call sets every module to level 4, the second takes the AES-CCM
  // module back to 0.
  tavra_bt_mesh_core_set_trace_level(0xFFFFFFFFu, 4);
  tavra_bt_mesh_core_set_trace_level(1u << MESH_CORE_FID_AES_CCM, 0);
  tavra_bt_app_init();

  // Cleared first because a restart runs this function again in the same process.
  mesh_config_client = FALSE;
  for (UINT8 e = 0; e < mesh_config.elements_num; e++) {
    for (UINT8 m = 0; m < mesh_config.elements[e].models_num; m++) {
      const tavra_bt_mesh_core_config_model_t *row = &mesh_config.elements[e].models[m];
      if (row->company_id == MESH_COMPANY_ID_BT_SIG && row->model_id == 0x0001)
        mesh_config_client = TRUE;
    }
  }

  tavra_bt_mesh_core_init_t init;
  memset(&init, 0, sizeof(init));
  init.callback = get_msg_handler_callback;
  init.pub_callback = mesh_publication_callback;
  init.scan_callback = mesh_start_stop_scan_callback;
  init.proxy_send_callback = mesh_app_proxy_gatt_send_cb;
  init.nvram_access_callback = mesh_nvram_access;
  init.fault_test_cb = mesh_fault_test;
  init.attention_cb = NULL;
  init.state_changed_cb = mesh_state_changed_cb;
  mesh_app_random_bda(init.non_provisioned_bda);
  mesh_app_random_bda(init.provisioned_bda);
  // The 16 octets of the UUID are the two addresses just drawn, 6 + 6, followed by 4 more random
  // ones. It therefore changes with every start, and the addresses must be generated before it.
  memcpy(init.device_uuid, init.non_provisioned_bda, 6);
  memcpy(init.device_uuid + 6, init.provisioned_bda, 6);
  mesh_generate_random(init.device_uuid + 12, 4);

  mesh_config.features |= MESH_FEATURE_PB_GATT;
  tavra_bt_mesh_core_proxy_on_demand_advert_to = 0;
  init.p_config_data = &mesh_config;

  // Success is read as "already provisioned"; any other result leaves the node waiting to be
  // provisioned.
  node_authenticated = tavra_bt_mesh_core_init(&init) == TAVRA_BT_SUCCESS;
  mesh_generate_random(mesh_app_pb_priv_key, sizeof(mesh_app_pb_priv_key));
  // Registers no callback. This runs before the application's init, so a callback the application
  // installs there stays in place, whereas one installed earlier would be overwritten.
  tavra_bt_mesh_app_provision_server_init(mesh_app_pb_priv_key, NULL);
  if (tavra_bt_mesh_app_func_table.p_mesh_app_init != NULL)
    tavra_bt_mesh_app_func_table.p_mesh_app_init(node_authenticated);
  // Last, so that the application has had its init call before the core starts running.
  tavra_bt_mesh_core_start();
}

void mesh_application_deinit(void) {
  // The application is told while the core is still up, before scanning and the core are stopped.
  if (tavra_bt_mesh_app_func_table.p_mesh_app_init != NULL)
    tavra_bt_mesh_app_func_table.p_mesh_app_init(FALSE);
  tavra_bt_ble_observe(FALSE, 0, NULL);
  tavra_bt_mesh_core_shutdown();
  // Wiped only after the core has shut down, so a running provisioning server is not left with an
  // all-zero key.
  explicit_bzero(mesh_app_pb_priv_key, sizeof(mesh_app_pb_priv_key));
  /* Records the host handed back describe the stopped node, keys included. */
  mesh_application_mcu_memory_clear();
  // Start-up does not set this again, so an application that uses it has to install it anew after
  // a restart, for instance in its init callback.
  p_app_model_message_handler = NULL;
  node_authenticated = FALSE;
  pb_gatt_in_progress = FALSE;
}

void mesh_application_factory_reset(void) {
  // The application resets its own data first, while the flags still describe the node as it was.
  if (tavra_bt_mesh_app_func_table.p_mesh_app_factory_reset != NULL)
    tavra_bt_mesh_app_func_table.p_mesh_app_factory_reset();
  tavra_bt_mesh_core_init(NULL);
  pb_gatt_in_progress = FALSE;
  node_authenticated = FALSE;
}

// Only event 0 starts the application, event 19 is answered with an error, and unlisted events are
// accepted without action.
tavra_result_t mesh_management_cback(UINT8 event, const UINT8 *p_event_data) {
  switch (event) {
    case 0:
      mesh_application_init();
      return 0;
    case 19:
      return TAVRA_BT_ERROR;
    case 23:
      // The data pointer is checked before its first octet is read. A connection is reported as
      // down only if that octet is 0 and mesh_core_conn_id is 0 too.
      if (p_event_data != NULL && p_event_data[0] == 0 && mesh_core_conn_id == 0)
        tavra_bt_mesh_core_connection_status(0, FALSE, 0, MESH_PROXY_PDU_SIZE_DEFAULT);
      return 0;
    default:
      return 0;
  }
}
