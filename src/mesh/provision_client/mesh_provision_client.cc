/* The provision-client application: one element with the foundation models, remote
 * provisioning, eight model clients and ten vendor slots, the application library's entry
 * table, and the local device command that makes the node a member of the client's network. */
#include "mesh/provision_client/mesh_provision_client.h"

#include <string.h>

#include "mesh/app/mesh_app_hci.h"
#include "mesh/core/access_layer.h"
#include "mesh/models/mesh_gatt_client.h"
#include "mesh/models/mesh_model_clients.h"
#include "mesh/models/mesh_models_utils.h"
#include "mesh/models/remote_provision_server.h"
#include "mesh/provisioner/mesh_config_client.h"
#include "mesh/provisioner/mesh_health_client.h"
#include "mesh/provisioner/mesh_provisioner.h"
#include "mesh/provisioner/mesh_proxy_client.h"

#define SIG MESH_COMPANY_ID_BT_SIG
// The ten slots share one handler, so registering a vendor model at run time means changing a
// row's company and model and nothing else. The handler itself works out which model owns a
// message.
#define VENDOR_SLOT \
  { 0xFFFE, 0x0000, mesh_vendor_client_message_handler, NULL, NULL }

// The table is writable because mesh_app_vendor_register overwrites the company and model of a
// vendor row. It has 14 fixed rows and 10 vendor slots, 24 in all. The remote provisioning client
// row (0x0005) uses the configuration client's handler, as row 0x0001 does.
static tavra_bt_mesh_core_config_model_t mesh_element1_models[] = {
    {SIG, 0x0000, NULL, NULL, NULL}, /* configuration server: the core serves it */
    {SIG, 0x0002, NULL, NULL, NULL}, /* health server: the core serves it */
    {SIG, 0x0001, tavra_bt_mesh_config_client_message_handler, NULL, NULL},
    {SIG, 0x0003, tavra_bt_mesh_model_health_client_message_handler, NULL, NULL},
    {SIG, 0x0004, tavra_bt_mesh_remote_provisioning_server_message_handler, NULL, NULL},
    {SIG, 0x0005, tavra_bt_mesh_config_client_message_handler, NULL, NULL},
    {SIG, 0x1005, tavra_bt_mesh_model_default_transition_time_client_message_handler, NULL, NULL},
    {SIG, 0x1102, tavra_bt_mesh_model_sensor_client_message_handler, NULL, NULL},
    {SIG, 0x1205, tavra_bt_mesh_model_scene_client_message_handler, NULL, NULL},
    {SIG, 0x1001, tavra_bt_mesh_model_onoff_client_message_handler, NULL, NULL},
    {SIG, 0x1003, tavra_bt_mesh_model_level_client_message_handler, NULL, NULL},
    {SIG, 0x1302, tavra_bt_mesh_model_light_lightness_client_message_handler, NULL, NULL},
    {SIG, 0x1305, tavra_bt_mesh_model_light_ctl_client_message_handler, NULL, NULL},
    {SIG, 0x1309, tavra_bt_mesh_model_light_hsl_client_message_handler, NULL, NULL},
    VENDOR_SLOT,
    VENDOR_SLOT,
    VENDOR_SLOT,
    VENDOR_SLOT,
    VENDOR_SLOT,
    VENDOR_SLOT,
    VENDOR_SLOT,
    VENDOR_SLOT,
    VENDOR_SLOT,
    VENDOR_SLOT,
};

// The initialiser is positional, so its order has to follow the structure. The model count comes
// from the table's size, which keeps the two in step when a row is added; the cast to UINT8 limits
// the table to 255 rows.
static tavra_bt_mesh_core_config_element_t mesh_elements[] = {{
    0x0106, /* location */
    0,      /* default transition time */
    2,      /* on power up state */
    0,      /* default level */
    1,      /* range min */
    0xFFFF, /* range max */
    0,      /* move rollover */
    0,
    NULL,
    0,
    NULL,
    (UINT8)(sizeof(mesh_element1_models) / sizeof(mesh_element1_models[0])),
    mesh_element1_models,
}};

// This too is positional. The 1 before mesh_elements has to match the number of entries in that
// array, so a second element means changing both.
tavra_bt_mesh_core_config_t mesh_config = {
    MESH_NODE_COMPANY_ID,
    0x301D,             /* product */
    0x0001,             /* vendor */
    0x301D000101010001, /* firmware id: 01 00 01 01 01 00 1D 30 */
    200,                /* replay cache size */
    0,                  /* features: the application library adds PB-GATT at start */
    0,                  /* oob */
    NULL,               /* uri */
    {},
    {},
    {},
    FALSE,
    1,
    mesh_elements,
};

// The library reaches this application through two entries: start-up and host commands. The
// position in the table decides which hook a function becomes, so the NULL entries have to stay in
// place.
tavra_bt_mesh_app_func_table_t tavra_bt_mesh_app_func_table = {
    mesh_app_init, NULL, NULL, NULL, NULL, mesh_app_proc_rx_cmd, NULL, NULL,
};

// Answers a host command with one status byte: callers here pass 0 for accepted and 1 for refused.
// Without a transport buffer the answer is dropped silently. The buffer is not touched again once
// mesh_transport_send_data has it.
void mesh_provisioner_hci_send_status(UINT8 status) {
  UINT8 *p_buf = (UINT8 *)tavra_transport_allocate_buffer(NULL);
  if (p_buf == NULL)
    return;
  p_buf[0] = status;
  mesh_transport_send_data(MESH_HCI_EVENT_COMMAND_STATUS, p_buf, 1);
}

/* ---- helpers ---- */

static UINT16 pc_le16(const UINT8 *p) {
  // Host parameters are little-endian: the bytes 34 12 give 0x1234. Reading byte by byte also
  // makes the result independent of the pointer's alignment, which matters because many fields sit
  // at odd offsets.
  return (UINT16)(p[0] | (p[1] << 8));
}

static UINT32 pc_le32(const UINT8 *p) {
  // Each byte is widened to UINT32 before its shift. Without that, a top byte of 0x80 or more
  // would be shifted into the sign bit of an int.
  return (UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16) | ((UINT32)p[3] << 24);
}

// Writes the low byte first and returns the position after the value, so callers chain writes with
// p = pc_put16(p, v). There is no bounds check here; the caller has to know that two bytes fit.
static UINT8 *pc_put16(UINT8 *p, UINT16 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
  return p + 2;
}

static UINT8 *pc_put32(UINT8 *p, UINT32 v) {
  // The low half goes first, so 0x12345678 is written as 78 56 34 12.
  p = pc_put16(p, (UINT16)v);
  return pc_put16(p, (UINT16)(v >> 16));
}

/* ---- start ---- */

static const char kDeviceName[] = "Provisioner Client";
#define MESH_APP_APPEARANCE 0x0200

/* Starts every client model; each drops the requests it still had queued. */
static void mesh_app_clients_init(tavra_bool_t is_provisioned) {
  // The five clients set up first share mesh_config_client_message_handler, so that one function
  // receives configuration, provisioning, health and proxy events. The model clients further down
  // each get a handler of their own.
  tavra_bt_mesh_provision_client_init(mesh_config_client_message_handler, is_provisioned);
  tavra_bt_mesh_client_init(mesh_config_client_message_handler, is_provisioned);
  tavra_bt_mesh_config_client_init(mesh_config_client_message_handler, is_provisioned);
  tavra_bt_mesh_health_client_init(mesh_config_client_message_handler, is_provisioned);
  tavra_bt_mesh_proxy_client_init(mesh_config_client_message_handler, is_provisioned);
  tavra_bt_mesh_model_onoff_client_init(0, mesh_onoff_client_message_handler, is_provisioned);
  tavra_bt_mesh_model_level_client_init(0, mesh_level_client_message_handler, is_provisioned);
  tavra_bt_mesh_model_default_transition_time_client_init(
      0, mesh_default_transition_time_client_message_handler, is_provisioned);
  tavra_bt_mesh_model_light_lightness_client_init(0, mesh_light_lightness_client_message_handler,
                                                  is_provisioned);
  tavra_bt_mesh_model_light_ctl_client_init(0, mesh_light_ctl_client_message_handler,
                                            is_provisioned);
  tavra_bt_mesh_model_light_hsl_client_init(0, mesh_light_hsl_client_message_handler,
                                            is_provisioned);
  tavra_bt_mesh_model_sensor_client_init(0, mesh_sensor_client_message_handler, is_provisioned);
  tavra_bt_mesh_model_scene_client_init(0, mesh_scene_client_message_handler, is_provisioned);
}

// Runs at start from the library's function table and again, with TRUE, from
// mesh_app_local_device_set once the node has joined a network. Anything added here therefore has
// to tolerate a second call.
void mesh_app_init(tavra_bool_t is_provisioned) {
  tavra_bt_mesh_model_trace_enabled = TRUE;
  mesh_app_device_name = kDeviceName;
  mesh_app_appearance = MESH_APP_APPEARANCE;
  if (!is_provisioned) {
    // The value is stored low byte first, as advertising data requires: 0x0200 becomes 00 02. The
    // array is static, so the pointer placed in elems stays valid after this block ends.
    static UINT8 appearance[2] = {(UINT8)MESH_APP_APPEARANCE, (UINT8)(MESH_APP_APPEARANCE >> 8)};
    tavra_bt_ble_advert_elem_t elems[2];
    memset(elems, 0, sizeof(elems));
    elems[0].advert_type = 0x09; /* complete local name */
    // The terminating zero is left out, which gives 18 characters. With two bytes of length and
    // type per structure, the name takes 20 bytes and the appearance 4, so the 24 bytes fit the 31
    // of a legacy scan response.
    elems[0].len = (UINT16)(sizeof(kDeviceName) - 1);
    elems[0].p_data = (UINT8 *)kDeviceName;
    elems[1].advert_type = 0x19; /* appearance */
    elems[1].len = 2;
    elems[1].p_data = appearance;
    tavra_bt_mesh_set_raw_scan_response_data(2, elems);
  }
  tavra_bt_mesh_remote_provisioning_server_init();
  mesh_app_clients_init(is_provisioned);
  // Filter status messages from a proxy reach the proxy client through this hook.
  p_proxy_status_message_handler = mesh_proxy_client_process_filter_status;
}

/* ---- local device and device keys ---- */

/* Local device set: address, device key, network key, NetKey index, IV index, key refresh
 * and IV update flags, model-level access. A command shorter than that, or a node that cannot
 * be set up, answers status 1. */
static void mesh_app_local_device_set(const UINT8 *p, UINT32 length) {
  // The fixed offsets below run up to byte 42, so the length constant has to cover at least 43
  // bytes. Nothing is read from p before this test.
  if (length < MESH_HCI_LOCAL_DEVICE_SET_LEN) {
    mesh_provisioner_hci_send_status(1);
    return;
  }
  tavra_bt_mesh_local_device_set_data_t d;
  d.addr = pc_le16(p);
  memcpy(d.dev_key, p + 2, 16);
  memcpy(d.network_key, p + 18, 16);
  d.net_key_idx = pc_le16(p + 34);
  d.iv_idx = pc_le32(p + 36);
  d.key_refresh = p[40];
  d.iv_update = p[41];
  d.model_level_access = p[42];
  /* The clients' waiting requests end before the core is set up again: the core's reset
   * releases what it still holds of their sends. */
  mesh_app_clients_init(FALSE);
  const tavra_bool_t ok = tavra_bt_mesh_provision_local_device_set(&d);
  // The copies of the device key and network key are wiped before the result is examined, so the
  // success and failure paths both leave none in d. explicit_bzero is used because a plain memset
  // on a variable about to die may be optimised away.
  explicit_bzero(&d, sizeof(d));
  if (!ok) {
    mesh_provisioner_hci_send_status(1);
    return;
  }
  // Starts the clients a second time, now as provisioned; the call before the core was set up
  // passed FALSE. The order is stop the waiting requests, set up the core, then start again.
  mesh_app_init(TRUE);
  // The flag is read from the command because d has already been wiped. With a nonzero flag, model
  // messages go to the host as raw data through the installed handler.
  if (p[42] != 0)
    p_app_model_message_handler = mesh_model_raw_data_message_handler;
  mesh_provisioner_hci_send_status(0);
}

/* Device key of a remote node: address, key, NetKey index. */
static void mesh_app_dev_key_set(const UINT8 *p, UINT32 length) {
  // Two bytes of address, 16 of key and 2 of NetKey index make 20. Extra bytes are ignored.
  if (length < 20) {
    mesh_provisioner_hci_send_status(1);
    return;
  }
  tavra_bt_mesh_set_dev_key_data_t d;
  d.dst = pc_le16(p);
  memcpy(d.dev_key, p + 2, 16);
  d.net_key_idx = pc_le16(p + 18);
  tavra_bt_mesh_provision_set_dev_key(&d);
  explicit_bzero(&d, sizeof(d));
  mesh_provisioner_hci_send_status(0);
}

/* ---- vendor models ---- */

tavra_bt_mesh_vendor_specific_model_t vendor_model_data[MESH_APP_VENDOR_MODELS_MAX];

// Binds a vendor model to a free row of the element's model table and a free entry of
// vendor_model_data. Everything that can fail is settled before either is written, so a refused
// command changes neither. Duplicates are not looked for: registering the same pair twice takes a
// second row and entry.
static void mesh_app_vendor_register(const UINT8 *p, UINT32 length) {
  // The first test has to come first, because p[4] exists only from five bytes on. Each opcode
  // takes three bytes, so a command with two opcodes needs 5 + 6 = 11 bytes.
  if (length < 5 || length < 5u + 3u * p[4]) {
    mesh_provisioner_hci_send_status(1);
    return;
  }
  const UINT16 company_id = pc_le16(p);
  const UINT16 model_id = pc_le16(p + 2);
  const UINT8 num_opcodes = p[4];
  tavra_bt_mesh_core_config_model_t *row = NULL;
  UINT8 row_idx = 0;
  for (UINT8 m = 0; m < mesh_elements[0].models_num; m++) {
    // A row counts as free while its company is MESH_COMPANY_ID_CORE. Writing the real company
    // further down is what takes it out of this search.
    if (mesh_element1_models[m].company_id == MESH_COMPANY_ID_CORE) {
      row = &mesh_element1_models[m];
      row_idx = m;
      break;
    }
  }
  tavra_bt_mesh_vendor_specific_model_t *entry = NULL;
  // Company 0 marks a free entry, and the search stops at the first one. This is also why a
  // registration for company 0 is refused below: its entry would still look free.
  for (int i = 0; i < MESH_APP_VENDOR_MODELS_MAX && entry == NULL; i++)
    if (vendor_model_data[i].company_id == 0)
      entry = &vendor_model_data[i];
  UINT8 *p_opcodes = NULL;
  // The list is allocated only when both places were found and there is something to store. The
  // largest size, 3 * 255 = 765, fits the UINT16.
  if (row != NULL && entry != NULL && num_opcodes != 0)
    p_opcodes = (UINT8 *)tavra_bt_get_buffer((UINT16)(3 * num_opcodes));
  if (row == NULL || entry == NULL || company_id == 0 || (num_opcodes != 0 && p_opcodes == NULL)) {
    // This is reached with a buffer in hand when the company is 0, since that is not examined
    // before the allocation.
    if (p_opcodes != NULL)
      tavra_bt_free_buffer(p_opcodes);
    mesh_provisioner_hci_send_status(1);
    return;
  }
  if (num_opcodes != 0)
    memcpy(p_opcodes, p + 5, 3u * num_opcodes);
  // From here on nothing can fail. The entry takes over p_opcodes, which stays NULL for an empty
  // list, and mesh_vendor_client_message_handler reads it for as long as the entry is in use.
  row->company_id = company_id;
  row->model_id = model_id;
  entry->element_index = row_idx;
  entry->company_id = company_id;
  entry->model_id = model_id;
  entry->num_opcodes = num_opcodes;
  entry->p_opcodes = p_opcodes;
  mesh_provisioner_hci_send_status(0);
}

// Serves two purposes, told apart by the model id. With a real id the message goes to the vendor
// client for processing. With 0xFFFF the call is a question: who owns this opcode? The answer is
// written to p_event->model_id and the message is not processed.
tavra_bool_t mesh_vendor_client_message_handler(tavra_bt_mesh_event_t *p_event, const UINT8 *p_data,
                                                UINT16 data_len) {
  if (p_event == NULL)
    return FALSE;
  if (p_event->model_id != 0xFFFF) {
    mesh_vendor_client_process_data(p_event, p_data, data_len);
    return TRUE;
  }
  for (int i = 0; i < MESH_APP_VENDOR_MODELS_MAX; i++) {
    const tavra_bt_mesh_vendor_specific_model_t *e = &vendor_model_data[i];
    // The zero test keeps an event for company 0 from matching a free entry.
    if (e->company_id == 0 || e->company_id != p_event->company_id)
      continue;
    // A model registered without opcodes claims whatever its company sends. Entries are tried in
    // array order and the first owner wins, so such a model hides later ones of the same company.
    BOOLEAN owner = e->num_opcodes == 0;
    /* The list holds opcodes as they go on air (0xC0 set); a received vendor opcode is its
     * 6 bits. */
    for (UINT8 k = 0; k < e->num_opcodes && !owner; k++)
      owner = (e->p_opcodes[3 * k] & 0x3F) == (p_event->opcode & 0x3F);
    if (owner) {
      p_event->model_id = e->model_id;
      return TRUE;
    }
  }
  return FALSE;
}

/* ---- raw messages ---- */

/* A message for the host under model-level access: the header, the opcode (SIG: two bytes
 * most significant first; vendor: 0xC0 with the 6-bit opcode, then the company most
 * significant byte first) and the parameters. */
tavra_bool_t mesh_model_raw_data_message_handler(tavra_bt_mesh_event_t *p_event,
                                                 const UINT8 *params, UINT16 params_len) {
  // 0xFFFF is the ownership question answered by mesh_vendor_client_message_handler, not a message
  // to deliver. On each FALSE return the event has not been released; TRUE means it has been.
  if (p_event == NULL || p_event->model_id == 0xFFFF)
    return FALSE;
  tavra_bt_mesh_hci_event_t *p_hci = tavra_bt_mesh_create_hci_event(p_event);
  if (p_hci == NULL)
    return FALSE;
  UINT8 *p = p_hci->data;
  if (p_event->company_id == MESH_COMPANY_ID_BT_SIG) {
    *p++ = (UINT8)(p_event->opcode >> 8);
    *p++ = (UINT8)p_event->opcode;
  } else {
    *p++ = (UINT8)(0xC0 | (p_event->opcode & 0x3F));
    *p++ = (UINT8)(p_event->company_id >> 8);
    *p++ = (UINT8)p_event->company_id;
  }
  // The header and the opcode just written count against the limit as well, so the space left is
  // measured from the start of the buffer and not from data.
  const UINT16 room = (UINT16)(MESH_HCI_EVENT_PARAMS_MAX - (p - (UINT8 *)p_hci));
  if (params == NULL)
    params_len = 0;
  // Parameters that do not fit are cut off. The host gets a shortened message, not an error.
  if (params_len > room)
    params_len = room;
  memcpy(p, params, params_len);
  p += params_len;
  mesh_transport_send_data(MESH_HCI_EVENT_RAW_DATA, (UINT8 *)p_hci, (UINT16)(p - (UINT8 *)p_hci));
  tavra_bt_mesh_release_event(p_event);
  return TRUE;
}

/* Raw message: opcode (SIG: 2 bytes most significant first; vendor: 0xC0 or above, then the
 * company most significant byte first), then the parameters. */
static BOOLEAN mesh_app_raw_send(tavra_bt_mesh_event_t *p_event, const UINT8 *p, UINT32 len) {
  // Returning FALSE leaves the event with the caller, which has to release it; after TRUE it
  // belongs to the core's send. The third byte is required only for vendor opcodes, whose company
  // follows the first byte.
  if (len < 2 || (p[0] >= 0xC0 && len < 3))
    return FALSE;
  UINT32 op_len = 2;
  if (p[0] >= 0xC0) {
    // The bytes C1 12 34 give opcode 0x01 and company 0x1234. The company set when the context was
    // created is replaced here; for a SIG opcode it is kept.
    p_event->opcode = (UINT16)(p[0] & 0x3F);
    p_event->company_id = (UINT16)((p[1] << 8) | p[2]);
    op_len = 3;
  } else {
    p_event->opcode = (UINT16)((p[0] << 8) | p[1]);
  }
  const UINT32 n = len - op_len;
  // A message without parameters passes NULL, so the core gets no pointer past the end of the
  // command.
  tavra_bt_mesh_core_send(p_event, n != 0 ? p + op_len : NULL, (UINT16)n, NULL);
  return TRUE;
}

/* ---- host events ---- */

/* The header of the event's context, then the parameters [start, end), sent as `opcode`. */
static void mesh_app_send_event(UINT16 opcode, tavra_bt_mesh_hci_event_t *p_hci, const UINT8 *end) {
  // The length runs from the header to end, so it covers everything the caller wrote, wherever it
  // stopped.
  mesh_transport_send_data(opcode, (UINT8 *)p_hci, (UINT16)(end - (UINT8 *)p_hci));
}

// Copies a list of 16-bit values, as many as fit. Five bytes of space take two entries; the rest
// is dropped without notice and no half entry is written.
static UINT8 *mesh_app_put_list(UINT8 *p, const void *list, UINT16 n, const UINT8 *limit) {
  for (UINT16 i = 0; i < n && p + 2 <= limit; i++) {
    UINT16 v;
    // memcpy is used because the list may start at an odd address inside its structure, where a
    // direct 16-bit read could fault on some processors.
    memcpy(&v, (const UINT8 *)list + 2 * i, 2);
    p = pc_put16(p, v);
  }
  return p;
}

// Turns one client event into one host event: a header made from p_event, then the fields of
// p_data in a fixed order, little-endian. The event is released on each way out, so the clients
// must not use it afterwards. Of the payloads, only composition data is freed here; the others are
// merely read.
void mesh_config_client_message_handler(UINT16 event, tavra_bt_mesh_event_t *p_event,
                                        void *p_data) {
  if (event == MESH_CFG_EVT_TX_COMPLETE) {
    if (p_event != NULL)
      tavra_bt_mesh_send_hci_tx_complete(tavra_bt_mesh_create_hci_event(p_event), p_event);
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  // Link status is not passed to the host. A node reset status has no data and so is the one event
  // allowed through with a NULL p_data; the cases below read theirs without testing it.
  if (event == MESH_CFG_EVT_LINK_STATUS ||
      (p_data == NULL && event != MESH_CFG_EVT_NODE_RESET_STATUS)) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  tavra_bt_mesh_hci_event_t *p_hci = tavra_bt_mesh_create_hci_event(p_event);
  if (p_hci == NULL) {
    // The composition payload would be freed in its case below, which is not reached from here, so
    // it has to go now.
    if (event == MESH_CFG_EVT_COMPOSITION_DATA_STATUS)
      tavra_bt_free_buffer(p_data);
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  UINT8 *const start = p_hci->data;
  // The limit is counted from the header, not from data, because the header is part of what is
  // sent.
  const UINT8 *const limit = (const UINT8 *)p_hci + MESH_HCI_EVENT_PARAMS_MAX;
  UINT8 *p = start;
  UINT16 opcode = 0;
  switch (event) {
    case MESH_PROV_EVT_END: {
      const tavra_bt_mesh_provision_status_data_t *d =
          (const tavra_bt_mesh_provision_status_data_t *)p_data;
      p = pc_put16(p, d->provisioner_addr);
      p = pc_put16(p, d->addr);
      p = pc_put16(p, d->net_key_idx);
      *p++ = d->result;
      // Keys and UUIDs are copied in the order they are held; only integers are converted. The
      // parameters here come to 2 + 2 + 2 + 1 + 16 = 23 bytes.
      memcpy(p, d->dev_key, 16);
      p += 16;
      opcode = 0x16B5;
      break;
    }
    case MESH_PROV_EVT_CAPABILITIES: {
      const tavra_bt_mesh_provision_device_capabilities_data_t *d =
          (const tavra_bt_mesh_provision_device_capabilities_data_t *)p_data;
      p = pc_put16(p, d->provisioner_addr);
      *p++ = d->elements_num;
      p = pc_put16(p, d->algorithms);
      *p++ = d->pub_key_type;
      *p++ = d->static_oob_type;
      *p++ = d->output_oob_size;
      p = pc_put16(p, d->output_oob_action);
      *p++ = d->input_oob_size;
      p = pc_put16(p, d->input_oob_action);
      opcode = 0x16B6;
      break;
    }
    case MESH_PROV_EVT_OOB_REQUEST: {
      const tavra_bt_mesh_provision_device_oob_request_data_t *d =
          (const tavra_bt_mesh_provision_device_oob_request_data_t *)p_data;
      p = pc_put16(p, d->provisioner_addr);
      *p++ = d->type;
      *p++ = d->size;
      *p++ = (UINT8)d->action;
      opcode = 0x16B7;
      break;
    }
    case MESH_GATT_CLIENT_EVT_PROXY_DEVICE_FOUND: {
      const tavra_bt_mesh_proxy_device_network_data_t *d =
          (const tavra_bt_mesh_proxy_device_network_data_t *)p_data;
      // The address goes out last byte first. mesh_app_proxy_cmd reverses it again when the host
      // sends one back, so an address reported here can be returned unchanged in a connect
      // command.
      for (int i = 5; i >= 0; i--)
        *p++ = d->bd_addr[i];
      *p++ = d->bd_addr_type;
      *p++ = (UINT8)d->rssi;
      p = pc_put16(p, d->net_key_idx);
      opcode = 0x16B8;
      break;
    }
    case MESH_CFG_EVT_NODE_RESET_STATUS:
      opcode = 0x16E1;
      break;
    // These four events carry a single byte at p_data. The last arm of the opcode chain stands for
    // the default TTL, so another event added to these labels needs its own arm or it would be
    // sent as 0x16E6.
    case MESH_CFG_EVT_FRIEND_STATUS:
    case MESH_CFG_EVT_GATT_PROXY_STATUS:
    case MESH_CFG_EVT_BEACON_STATUS:
    case MESH_CFG_EVT_DEFAULT_TTL_STATUS:
      *p++ = *(const UINT8 *)p_data;
      opcode = event == MESH_CFG_EVT_FRIEND_STATUS       ? 0x16E3
               : event == MESH_CFG_EVT_GATT_PROXY_STATUS ? 0x16E4
               : event == MESH_CFG_EVT_BEACON_STATUS     ? 0x16E7
                                                         : 0x16E6;
      break;
    case MESH_CFG_EVT_RELAY_STATUS: {
      const tavra_bt_mesh_config_relay_status_data_t *d =
          (const tavra_bt_mesh_config_relay_status_data_t *)p_data;
      *p++ = d->state;
      *p++ = d->retransmit_count;
      p = pc_put16(p, d->retransmit_interval);
      opcode = 0x16E5;
      break;
    }
    // Both events are read through the node identity structure, so the key refresh phase data has
    // to keep the same layout: status, NetKey index, one byte. For key refresh, identity carries
    // the phase.
    case MESH_CFG_EVT_NODE_IDENTITY_STATUS:
    case MESH_CFG_EVT_KEY_REFRESH_PHASE_STATUS: {
      const tavra_bt_mesh_config_node_identity_status_data_t *d =
          (const tavra_bt_mesh_config_node_identity_status_data_t *)p_data;
      *p++ = d->status;
      p = pc_put16(p, d->net_key_idx);
      *p++ = d->identity;
      opcode = event == MESH_CFG_EVT_NODE_IDENTITY_STATUS ? 0x16E8 : 0x16FA;
      break;
    }
    case MESH_CFG_EVT_MODEL_PUB_STATUS: {
      const tavra_bt_mesh_config_model_publication_status_data_t *d =
          (const tavra_bt_mesh_config_model_publication_status_data_t *)p_data;
      *p++ = d->status;
      p = pc_put16(p, d->element_addr);
      p = pc_put16(p, d->company_id);
      p = pc_put16(p, d->model_id);
      p = pc_put16(p, d->publish_addr);
      p = pc_put16(p, d->app_key_idx);
      *p++ = d->credential_flag;
      *p++ = d->publish_ttl;
      p = pc_put32(p, d->publish_period);
      *p++ = d->publish_retransmit_count;
      p = pc_put16(p, d->publish_retransmit_interval);
      opcode = 0x16E9;
      break;
    }
    // One structure serves both events. Its last 16-bit field, addr, is sent in the same place for
    // a subscription and for an application key binding, so the two layouts must not drift apart.
    case MESH_CFG_EVT_MODEL_SUBS_STATUS:
    case MESH_CFG_EVT_MODEL_APP_BIND_STATUS: {
      const tavra_bt_mesh_config_model_subscription_status_data_t *d =
          (const tavra_bt_mesh_config_model_subscription_status_data_t *)p_data;
      *p++ = d->status;
      p = pc_put16(p, d->element_addr);
      p = pc_put16(p, d->company_id);
      p = pc_put16(p, d->model_id);
      p = pc_put16(p, d->addr);
      opcode = event == MESH_CFG_EVT_MODEL_SUBS_STATUS ? 0x16EA : 0x16F0;
      break;
    }
    case MESH_CFG_EVT_MODEL_SUBS_LIST: {
      const tavra_bt_mesh_config_model_subscription_list_data_t *d =
          (const tavra_bt_mesh_config_model_subscription_list_data_t *)p_data;
      *p++ = d->status;
      p = pc_put16(p, d->element_addr);
      p = pc_put16(p, d->company_id);
      p = pc_put16(p, d->model_id);
      // No count is sent with the list: the host finds it from the event's length. The same holds
      // for the key lists below.
      p = mesh_app_put_list(p, d->addr, d->num_addr, limit);
      opcode = 0x16EB;
      break;
    }
    case MESH_CFG_EVT_NETKEY_STATUS: {
      const tavra_bt_mesh_config_netkey_status_data_t *d =
          (const tavra_bt_mesh_config_netkey_status_data_t *)p_data;
      *p++ = d->status;
      p = pc_put16(p, d->net_key_idx);
      opcode = 0x16EC;
      break;
    }
    // Unlike the application key list, this one has no status byte, so the indexes start right
    // after the header.
    case MESH_CFG_EVT_NETKEY_LIST: {
      const tavra_bt_mesh_config_netkey_list_data_t *d =
          (const tavra_bt_mesh_config_netkey_list_data_t *)p_data;
      p = mesh_app_put_list(p, d->net_key_idx, d->num_keys, limit);
      opcode = 0x16ED;
      break;
    }
    case MESH_CFG_EVT_APPKEY_STATUS: {
      const tavra_bt_mesh_config_appkey_status_data_t *d =
          (const tavra_bt_mesh_config_appkey_status_data_t *)p_data;
      *p++ = d->status;
      p = pc_put16(p, d->net_key_idx);
      p = pc_put16(p, d->app_key_idx);
      opcode = 0x16EE;
      break;
    }
    case MESH_CFG_EVT_APPKEY_LIST: {
      const tavra_bt_mesh_config_appkey_list_data_t *d =
          (const tavra_bt_mesh_config_appkey_list_data_t *)p_data;
      *p++ = d->status;
      p = pc_put16(p, d->net_key_idx);
      p = mesh_app_put_list(p, d->app_key_idx, d->num_keys, limit);
      opcode = 0x16EF;
      break;
    }
    case MESH_CFG_EVT_MODEL_APP_LIST: {
      const tavra_bt_mesh_config_model_app_list_data_t *d =
          (const tavra_bt_mesh_config_model_app_list_data_t *)p_data;
      *p++ = d->status;
      p = pc_put16(p, d->element_addr);
      p = pc_put16(p, d->company_id);
      p = pc_put16(p, d->model_id);
      p = mesh_app_put_list(p, d->app_key_idx, d->num_keys, limit);
      opcode = 0x16F1;
      break;
    }
    case MESH_CFG_EVT_COMPOSITION_DATA_STATUS: {
      const tavra_bt_mesh_config_composition_data_status_data_t *d =
          (const tavra_bt_mesh_config_composition_data_status_data_t *)p_data;
      *p++ = d->page_number;
      // Computed after the page number is written, so that byte is already counted. Longer data is
      // cut to what fits.
      const UINT16 room = (UINT16)(limit - p);
      const UINT16 n = d->data_len < room ? d->data_len : room;
      memcpy(p, d->data, n);
      p += n;
      // The data is freed only after the copy, since d points into p_data. The buffer belongs to
      // this handler, and d must not be used past this line.
      tavra_bt_free_buffer(p_data);
      opcode = 0x16E2;
      break;
    }
    case MESH_CFG_EVT_HEARTBEAT_SUBS_STATUS: {
      const tavra_bt_mesh_config_heartbeat_subscription_status_data_t *d =
          (const tavra_bt_mesh_config_heartbeat_subscription_status_data_t *)p_data;
      *p++ = d->status;
      p = pc_put16(p, d->subscription_src);
      p = pc_put16(p, d->subscription_dst);
      p = pc_put32(p, d->period);
      p = pc_put16(p, d->count);
      *p++ = d->min_hops;
      *p++ = d->max_hops;
      opcode = 0x16F2;
      break;
    }
    case MESH_CFG_EVT_HEARTBEAT_PUB_STATUS: {
      const tavra_bt_mesh_config_heartbeat_publication_status_data_t *d =
          (const tavra_bt_mesh_config_heartbeat_publication_status_data_t *)p_data;
      *p++ = d->status;
      p = pc_put16(p, d->publication_dst);
      p = pc_put16(p, d->count);
      p = pc_put32(p, d->period);
      *p++ = d->ttl;
      *p++ = d->feature_relay;
      *p++ = d->feature_proxy;
      *p++ = d->feature_friend;
      *p++ = d->feature_low_power;
      p = pc_put16(p, d->net_key_idx);
      opcode = 0x16F3;
      break;
    }
    case MESH_CFG_EVT_NETWORK_TRANSMIT_STATUS: {
      const tavra_bt_mesh_config_network_transmit_status_data_t *d =
          (const tavra_bt_mesh_config_network_transmit_status_data_t *)p_data;
      *p++ = d->count;
      p = pc_put32(p, d->interval);
      opcode = 0x16F4;
      break;
    }
    case MESH_CFG_EVT_LPN_POLL_TIMEOUT_STATUS: {
      const tavra_bt_mesh_lpn_poll_timeout_status_data_t *d =
          (const tavra_bt_mesh_lpn_poll_timeout_status_data_t *)p_data;
      p = pc_put16(p, d->lpn_addr);
      p = pc_put32(p, d->poll_timeout);
      opcode = 0x16F9;
      break;
    }
    case MESH_HEALTH_EVT_CURRENT_STATUS:
    case MESH_HEALTH_EVT_FAULT_STATUS: {
      const tavra_bt_mesh_health_fault_status_data_t *d =
          (const tavra_bt_mesh_health_fault_status_data_t *)p_data;
      p = pc_put16(p, d->app_key_idx);
      *p++ = d->test_id;
      p = pc_put16(p, d->company_id);
      // The number of faults is capped before the copy and is not sent. The host gets it by
      // subtracting the five fixed bytes, 2 + 1 + 2, from the parameter length.
      const UINT8 n = d->count < MESH_HEALTH_FAULTS_MAX ? d->count : MESH_HEALTH_FAULTS_MAX;
      memcpy(p, d->fault_array, n);
      p += n;
      opcode = event == MESH_HEALTH_EVT_CURRENT_STATUS ? 0x16F5 : 0x16F6;
      break;
    }
    case MESH_HEALTH_EVT_PERIOD_STATUS: {
      const tavra_bt_mesh_health_period_status_data_t *d =
          (const tavra_bt_mesh_health_period_status_data_t *)p_data;
      p = pc_put16(p, d->app_key_idx);
      *p++ = d->divisor;
      opcode = 0x16F7;
      break;
    }
    case MESH_HEALTH_EVT_ATTENTION_STATUS:
      *p++ = ((const tavra_bt_mesh_health_attention_status_data_t *)p_data)->timer;
      opcode = 0x16F8;
      break;
    case MESH_PROXY_EVT_FILTER_STATUS: {
      const tavra_bt_mesh_proxy_filter_status_data_t *d =
          (const tavra_bt_mesh_proxy_filter_status_data_t *)p_data;
      *p++ = d->type;
      p = pc_put16(p, d->list_size);
      opcode = 0x16FB;
      break;
    }
    case MESH_CFG_EVT_SCAN_CAPABILITIES_STATUS:
      *p++ = ((const tavra_bt_mesh_provision_scan_capabilities_status_data_t *)p_data)
                 ->max_scanned_items;
      opcode = 0x16B0;
      break;
    case MESH_CFG_EVT_SCAN_STATUS: {
      const tavra_bt_mesh_provision_scan_status_data_t *d =
          (const tavra_bt_mesh_provision_scan_status_data_t *)p_data;
      *p++ = d->status;
      *p++ = d->state;
      *p++ = d->scanned_items_limit;
      *p++ = d->timeout;
      opcode = 0x16B1;
      break;
    }
    case MESH_CFG_EVT_SCAN_REPORT: {
      const tavra_bt_mesh_provision_scan_report_data_t *d =
          (const tavra_bt_mesh_provision_scan_report_data_t *)p_data;
      *p++ = (UINT8)d->rssi;
      memcpy(p, d->uuid, 16);
      p += 16;
      p = pc_put16(p, d->oob);
      p = pc_put32(p, d->uri_hash);
      opcode = 0x16B2;
      break;
    }
    case MESH_CFG_EVT_SCAN_EXTENDED_REPORT: {
      const tavra_bt_mesh_provision_scan_extended_report_data_t *d =
          (const tavra_bt_mesh_provision_scan_extended_report_data_t *)p_data;
      *p++ = d->status;
      memcpy(p, d->uuid, 16);
      p += 16;
      /* The AD structures as reported, up to a zero length or the end of the data. */
      UINT8 i = 0;
      // Each structure is a length byte followed by that many bytes. The last condition drops a
      // structure that claims more than is left; the 1u makes the sum unsigned int, so it cannot
      // wrap at 255 as a UINT8 would.
      while (i < d->adv_data_len && d->adv_data[i] != 0 &&
             i + 1u + d->adv_data[i] <= d->adv_data_len) {
        // The length byte is copied along, hence the extra 1. For 02 01 06 three bytes are copied
        // and i moves from 0 to 3, the next length byte. The zero written after the loop tells the
        // host where the list ends.
        memcpy(p, d->adv_data + i, 1u + d->adv_data[i]);
        p += 1 + d->adv_data[i];
        i = (UINT8)(i + 1 + d->adv_data[i]);
      }
      *p++ = 0;
      opcode = 0x16B3;
      break;
    }
    case MESH_CFG_EVT_LINK_REPORT: {
      const tavra_bt_mesh_provision_link_report_data_t *d =
          (const tavra_bt_mesh_provision_link_report_data_t *)p_data;
      // The address is taken from the header, so the host sees which node reported the link.
      // States 2 and 3 are sent as 1 and any other as 0.
      p = pc_put16(p, p_hci->src);
      *p++ = 0;
      *p++ = 0;
      *p++ = (d->rpr_state == 2 || d->rpr_state == 3) ? 1 : 0;
      *p++ = 0;
      opcode = 0x16B4;
      break;
    }
    case MESH_GATT_CLIENT_EVT_CONNECTION_STATUS: {
      const tavra_bt_mesh_connect_status_data_t *d =
          (const tavra_bt_mesh_connect_status_data_t *)p_data;
      p = pc_put16(p, d->provisioner_addr);
      p = pc_put16(p, d->addr);
      *p++ = d->connected;
      *p++ = d->over_gatt;
      opcode = 0x16E0;
      break;
    }
    default:
      // The buffer has not been handed to the transport, so it must be freed here. An event type
      // without a case ends this way and the host hears nothing of it.
      tavra_transport_free_buffer(p_hci);
      tavra_bt_mesh_release_event(p_event);
      return;
  }
  mesh_app_send_event(opcode, p_hci, p);
  tavra_bt_mesh_release_event(p_event);
}

/* ---- commands ---- */

/* Which local model a command's context is made for. */
enum { CTX_NONE, CTX_CONFIG, CTX_HEALTH, CTX_PROXY };

// Sorts commands that carry a message header by the local model that sends them. CTX_NONE makes
// mesh_app_proc_rx_cmd return FALSE, so a new command needs its opcode in one of these ranges as
// well as a case in mesh_app_run_cmd.
static UINT8 mesh_app_cmd_context(UINT16 opcode) {
  if ((opcode >= 0x1604 && opcode <= 0x160A) || opcode == 0x160C || opcode == 0x16F0 ||
      (opcode >= 0x1680 && opcode <= 0x16A8) || opcode == 0x16F4)
    return CTX_CONFIG;
  if (opcode >= 0x16A9 && opcode <= 0x16AF)
    return CTX_HEALTH;
  if (opcode >= 0x1610 && opcode <= 0x1612)
    return CTX_PROXY;
  return CTX_NONE;
}

/* The parameter bytes each command with a header needs at least. */
static UINT32 mesh_app_cmd_min_len(UINT16 opcode) {
  switch (opcode) {
    case 0x1606:
      return 2;
    case 0x1608:
      return 18;
    case 0x160A:
      return 9;
    case 0x160C:
      return 1;
    case 0x1610:
      return 1;
    case 0x1682:
    case 0x1683:
    case 0x1685:
    case 0x1687:
    case 0x168B:
      return 1;
    case 0x1689:
      return 4;
    case 0x168D:
      return 8;
    case 0x168F:
      return 17;
    case 0x1691:
      return 3;
    case 0x1692:
    case 0x1697:
    case 0x1698:
    case 0x16A3:
      return 6;
    case 0x1693:
      // The publication fields add up to 6 + 16 + 2 + 1 + 1 + 4 + 1 + 2 = 33. The address always
      // takes 16 bytes, whatever its kind.
      return 33;
    case 0x1694:
    case 0x1695:
    case 0x1696:
      return 22;
    case 0x1699:
    case 0x169B:
      return 18;
    case 0x169A:
    case 0x16A0:
    case 0x16A4:
    case 0x16A6:
    case 0x16A7:
      return 2;
    case 0x169D:
    case 0x169F:
      return 20;
    case 0x169E:
      return 4;
    case 0x16A1:
    case 0x16A2:
      return 8;
    case 0x16A5:
    case 0x16A8:
      return 3;
    case 0x16A9:
    case 0x16AA:
      return 2;
    case 0x16AB:
      return 3;
    case 0x16AD:
    case 0x16AF:
      return 1;
    case 0x16F0:
      return 1;
    case 0x16F4:
      return 2;
    default:
      return 0;
  }
}

/* Runs one command with a header on its context. TRUE when the library took the request.
 * Every path hands the context on or releases it. */
static BOOLEAN mesh_app_run_cmd(UINT16 opcode, tavra_bt_mesh_event_t *e, const UINT8 *p,
                                UINT32 len) {
  switch (opcode) {
    case 0x1604:
      return tavra_bt_mesh_provision_scan_capabilities_get(e);
    case 0x1605:
      return tavra_bt_mesh_provision_scan_get(e);
    case 0x1606: {
      tavra_bt_mesh_provision_scan_start_data_t d;
      memset(&d, 0, sizeof(d));
      d.scanned_items_limit = p[0];
      d.timeout = p[1];
      // The UUID is optional and is used when all 16 bytes follow the two fixed ones. With fewer
      // the extra bytes are ignored, and the zeroed structure means a scan for any device.
      if (len >= 18) {
        d.scan_single_uuid = 1;
        memcpy(d.uuid, p + 2, 16);
      }
      return tavra_bt_mesh_provision_scan_start(e, &d);
    }
    case 0x1607:
      return tavra_bt_mesh_provision_scan_stop(e);
    case 0x1608: {
      tavra_bt_mesh_provision_connect_data_t d;
      memcpy(d.uuid, p, 16);
      d.identify_duration = p[16];
      d.procedure = p[17];
      return tavra_bt_mesh_provision_connect(e, &d);
    }
    case 0x1609: {
      // This call, like those for 0x160A and 0x160C, leaves the context with the caller, so it is
      // released here whatever the result. The cases that return the library's result directly
      // have handed it over and must not release it.
      const BOOLEAN ok = tavra_bt_mesh_provision_disconnect(e);
      tavra_bt_mesh_release_event(e);
      return ok;
    }
    case 0x160A: {
      tavra_bt_mesh_provision_start_data_t d;
      d.addr = pc_le16(p);
      d.net_key_idx = pc_le16(p + 2);
      d.algorithm = p[4];
      d.public_key_type = p[5];
      d.auth_method = p[6];
      d.auth_action = p[7];
      d.auth_size = p[8];
      const BOOLEAN ok = tavra_bt_mesh_provision_start(e, &d);
      tavra_bt_mesh_release_event(e);
      return ok;
    }
    case 0x160C: {
      /* At most 64 value bytes, all of them present. */
      if (p[0] > MESH_PROV_OOB_VALUE_MAX || p[0] > len - 1) {
        tavra_bt_mesh_release_event(e);
        return FALSE;
      }
      tavra_bt_mesh_provision_oob_value_data_t d;
      // A value shorter than the field leaves zeros behind it and no stack contents.
      memset(&d, 0, sizeof(d));
      d.data_size = p[0];
      memcpy(d.data, p + 1, d.data_size);
      const BOOLEAN ok = tavra_bt_mesh_provision_client_set_oob(e, &d);
      // The value authenticates the device, so the copy is wiped as soon as the library has had
      // it.
      explicit_bzero(&d, sizeof(d));
      tavra_bt_mesh_release_event(e);
      return ok;
    }
    case 0x1610: {
      tavra_bt_mesh_proxy_filter_set_type_data_t d = {p[0]};
      return tavra_bt_mesh_proxy_set_filter_type(e, &d);
    }
    case 0x1611:
    case 0x1612: {
      // Each address takes two bytes and a leftover odd byte is ignored: 7 bytes give 3 addresses.
      // The cap of 255 is what the one-byte addr_num can hold.
      const UINT32 n = len / 2 < 255 ? len / 2 : 255;
      tavra_bt_mesh_proxy_filter_change_addr_data_t *d =
          (tavra_bt_mesh_proxy_filter_change_addr_data_t *)tavra_bt_get_buffer((UINT16)(1 + 2 * n));
      if (d == NULL) {
        tavra_bt_mesh_release_event(e);
        return FALSE;
      }
      d->addr_num = (UINT8)n;
      for (UINT32 i = 0; i < n; i++) {
        const UINT16 a = pc_le16(p + 2 * i);
        // The addresses follow a one-byte count and so may be unaligned, hence memcpy. They are
        // stored in the processor's byte order after pc_le16 has converted them.
        memcpy((UINT8 *)d->addr + 2 * i, &a, 2);
      }
      const BOOLEAN ok = tavra_bt_mesh_proxy_filter_change_addr(e, opcode == 0x1611, d);
      // The list is still ours after the call and is freed on success and failure alike. The
      // context is not: it went with the call.
      tavra_bt_free_buffer(d);
      return ok;
    }
    case 0x1680:
      return tavra_bt_mesh_config_node_reset(e);
    case 0x1681:
      return tavra_bt_mesh_config_beacon_get(e);
    case 0x1682: {
      tavra_bt_mesh_config_beacon_set_data_t d = {p[0]};
      return tavra_bt_mesh_config_beacon_set(e, &d);
    }
    case 0x1683: {
      tavra_bt_mesh_config_composition_data_get_data_t d = {p[0]};
      return tavra_bt_mesh_config_composition_data_get(e, &d);
    }
    case 0x1684:
      return tavra_bt_mesh_config_default_ttl_get(e);
    case 0x1685: {
      tavra_bt_mesh_config_default_ttl_set_data_t d = {p[0]};
      return tavra_bt_mesh_config_default_ttl_set(e, &d);
    }
    case 0x1686:
      return tavra_bt_mesh_config_gatt_proxy_get(e);
    case 0x1687: {
      tavra_bt_mesh_config_gatt_proxy_set_data_t d = {p[0]};
      return tavra_bt_mesh_config_gatt_proxy_set(e, &d);
    }
    case 0x1688:
      return tavra_bt_mesh_config_relay_get(e);
    case 0x1689: {
      // These short initialisers are positional, so the order of the structure's fields decides
      // which parameter goes where. Reordering a structure would swap values without a compile
      // error.
      tavra_bt_mesh_config_relay_set_data_t d = {p[0], p[1], pc_le16(p + 2)};
      return tavra_bt_mesh_config_relay_set(e, &d);
    }
    case 0x168A:
      return tavra_bt_mesh_config_friend_get(e);
    case 0x168B: {
      tavra_bt_mesh_config_friend_set_data_t d = {p[0]};
      return tavra_bt_mesh_config_friend_set(e, &d);
    }
    case 0x168C:
      return tavra_bt_mesh_config_heartbeat_subscription_get(e);
    case 0x168D: {
      tavra_bt_mesh_config_heartbeat_subscription_set_data_t d = {pc_le16(p), pc_le16(p + 2),
                                                                  pc_le32(p + 4)};
      return tavra_bt_mesh_config_heartbeat_subscription_set(e, &d);
    }
    case 0x168E:
      return tavra_bt_mesh_config_heartbeat_publication_get(e);
    case 0x168F: {
      tavra_bt_mesh_config_heartbeat_publication_set_data_t d;
      d.publication_dst = pc_le16(p);
      d.count = pc_le32(p + 2);
      d.period = pc_le32(p + 6);
      d.ttl = p[10];
      d.feature_relay = p[11];
      d.feature_proxy = p[12];
      d.feature_friend = p[13];
      d.feature_low_power = p[14];
      d.net_key_idx = pc_le16(p + 15);
      return tavra_bt_mesh_config_heartbeat_publication_set(e, &d);
    }
    case 0x1690:
      return tavra_bt_mesh_config_network_transmit_params_get(e);
    case 0x1691: {
      tavra_bt_mesh_config_network_transmit_set_data_t d = {p[0], pc_le16(p + 1)};
      return tavra_bt_mesh_config_network_transmit_params_set(e, &d);
    }
    case 0x1692:
    case 0x1698:
    case 0x16A3: {
      // The three queries name a model in the same way, by element, company and model, and their
      // parameter structures are interchangeable, so one is filled and the opcode picks the call.
      tavra_bt_mesh_config_model_publication_get_data_t d = {pc_le16(p), pc_le16(p + 2),
                                                             pc_le16(p + 4)};
      if (opcode == 0x1692)
        return tavra_bt_mesh_config_model_publication_get(e, &d);
      if (opcode == 0x1698)
        return tavra_bt_mesh_config_model_subscription_get(e, &d);
      return tavra_bt_mesh_config_model_app_get(e, &d);
    }
    case 0x1693: {
      tavra_bt_mesh_config_model_publication_set_data_t d;
      d.element_addr = pc_le16(p);
      d.company_id = pc_le16(p + 2);
      d.model_id = pc_le16(p + 4);
      // The field is copied as 16 raw bytes with no change of byte order.
      memcpy(d.publish_addr, p + 6, 16);
      d.app_key_idx = pc_le16(p + 22);
      d.credential_flag = p[24];
      d.publish_ttl = p[25];
      d.publish_period = pc_le32(p + 26);
      d.publish_retransmit_count = p[30];
      d.publish_retransmit_interval = pc_le16(p + 31);
      return tavra_bt_mesh_config_model_publication_set(e, &d);
    }
    case 0x1694:
    case 0x1695:
    case 0x1696:
    case 0x1697: {
      tavra_bt_mesh_config_model_subscription_change_data_t d;
      memset(&d, 0, sizeof(d));
      // The operation is the distance from the first opcode: 0x1694 gives 0 and 0x1697 gives 3.
      // The opcodes therefore have to stay consecutive and in the order of the operation codes.
      d.operation = (UINT8)(opcode - 0x1694);
      d.element_addr = pc_le16(p);
      d.company_id = pc_le16(p + 2);
      d.model_id = pc_le16(p + 4);
      // 0x1697 has no address and is accepted with 6 bytes, so reading one would run past the
      // command. The field stays zero.
      if (opcode != 0x1697)
        memcpy(d.addr, p + 6, 16);
      return tavra_bt_mesh_config_model_subscription_change(e, &d);
    }
    case 0x1699:
    case 0x169A:
    case 0x169B: {
      tavra_bt_mesh_config_netkey_change_data_t d;
      memset(&d, 0, sizeof(d));
      d.operation = (UINT8)(opcode - 0x1699);
      d.net_key_idx = pc_le16(p);
      // 0x169A, operation 1, names a key by index alone and is accepted with 2 bytes, so there is
      // no key to copy.
      if (opcode != 0x169A)
        memcpy(d.net_key, p + 2, 16);
      const BOOLEAN ok = tavra_bt_mesh_config_netkey_change(e, &d);
      // The library's result is kept in ok so that the key can be wiped before returning.
      explicit_bzero(&d, sizeof(d));
      return ok;
    }
    case 0x169C:
      return tavra_bt_mesh_config_netkey_get(e);
    case 0x169D:
    case 0x169E:
    case 0x169F: {
      tavra_bt_mesh_config_appkey_change_data_t d;
      memset(&d, 0, sizeof(d));
      d.operation = (UINT8)(opcode - 0x169D);
      d.net_key_idx = pc_le16(p);
      d.app_key_idx = pc_le16(p + 2);
      // Of the three operations, 0x169E is the one without a key: its 4 bytes are the two indexes.
      // The other two need 20.
      if (opcode != 0x169E)
        memcpy(d.app_key, p + 4, 16);
      const BOOLEAN ok = tavra_bt_mesh_config_appkey_change(e, &d);
      explicit_bzero(&d, sizeof(d));
      return ok;
    }
    case 0x16A0: {
      tavra_bt_mesh_config_appkey_get_data_t d = {pc_le16(p)};
      return tavra_bt_mesh_config_appkey_get(e, &d);
    }
    case 0x16A1:
    case 0x16A2: {
      tavra_bt_mesh_config_model_app_bind_data_t d = {
          (UINT8)(opcode - 0x16A1), pc_le16(p), pc_le16(p + 2), pc_le16(p + 4), pc_le16(p + 6)};
      return tavra_bt_mesh_config_model_app_bind(e, &d);
    }
    case 0x16A4: {
      tavra_bt_mesh_config_node_identity_get_data_t d = {pc_le16(p)};
      return tavra_bt_mesh_config_node_identity_get(e, &d);
    }
    case 0x16A5: {
      tavra_bt_mesh_config_node_identity_set_data_t d = {pc_le16(p), p[2]};
      return tavra_bt_mesh_config_node_identity_set(e, &d);
    }
    case 0x16A6: {
      tavra_bt_mesh_lpn_poll_timeout_get_data_t d = {pc_le16(p)};
      return tavra_bt_mesh_lpn_poll_timeout_get(e, &d);
    }
    case 0x16A7: {
      tavra_bt_mesh_config_key_refresh_phase_get_data_t d = {pc_le16(p)};
      return tavra_bt_mesh_config_key_refresh_phase_get(e, &d);
    }
    case 0x16A8: {
      tavra_bt_mesh_config_key_refresh_phase_set_data_t d = {pc_le16(p), p[2]};
      return tavra_bt_mesh_config_key_refresh_phase_set(e, &d);
    }
    case 0x16A9:
    case 0x16AA: {
      tavra_bt_mesh_health_fault_get_data_t d = {pc_le16(p)};
      return opcode == 0x16A9 ? tavra_bt_mesh_health_fault_get(e, &d)
                              : tavra_bt_mesh_health_fault_clear(e, &d);
    }
    case 0x16AB: {
      tavra_bt_mesh_health_fault_test_data_t d = {p[0], pc_le16(p + 1)};
      return tavra_bt_mesh_health_fault_test(e, &d);
    }
    case 0x16AC:
      return tavra_bt_mesh_health_period_get(e);
    case 0x16AD: {
      tavra_bt_mesh_health_period_set_data_t d = {p[0]};
      return tavra_bt_mesh_health_period_set(e, &d);
    }
    case 0x16AE:
      return tavra_bt_mesh_health_attention_get(e);
    case 0x16AF: {
      tavra_bt_mesh_health_attention_set_data_t d = {p[0]};
      return tavra_bt_mesh_health_attention_set(e, &d);
    }
    case 0x16F0: {
      const UINT8 n = p[0];
      // This has to come before the subtraction below: with fewer bytes than filters announced,
      // len - 1 - n would wrap to a huge value.
      if (len < 1u + n) {
        tavra_bt_mesh_release_event(e);
        return FALSE;
      }
      const UINT32 rest = len - 1 - n;
      // After the filters there may be nothing, or 16 bytes of UUID and one of time-out. The TRUE
      // returned for any other length means the host gets status 0.
      if (rest != 0 && rest != 17) {
        /* Neither nothing nor a UUID and time-out: nothing is started. */
        tavra_bt_mesh_release_event(e);
        return TRUE;
      }
      tavra_bt_mesh_provision_scan_extended_start_t d;
      memset(&d, 0, sizeof(d));
      d.num_ad_filters = n;
      // The copy stops at the size of the array, however many types the command lists.
      memcpy(d.ad_filter_types, p + 1,
             n < MESH_EXT_SCAN_AD_FILTERS_MAX ? n : MESH_EXT_SCAN_AD_FILTERS_MAX);
      if (rest == 17) {
        d.uuid_present = 1;
        // With two filters and both optional fields, len is 20: the types are at 1 and 2, the UUID
        // starts at 3 and the time-out is at 19.
        memcpy(d.uuid, p + 1 + n, 16);
        d.timeout = p[1 + n + 16];
      }
      return tavra_bt_mesh_provision_scan_extended_start(e, &d);
    }
    case 0x16F4:
      // On FALSE the message was too short and never reached the core, so the context is still
      // ours to release.
      if (!mesh_app_raw_send(e, p, len)) {
        tavra_bt_mesh_release_event(e);
        return FALSE;
      }
      return TRUE;
    default:
      // An opcode added to mesh_app_cmd_context without a case here ends up at this point: the
      // context is released and the host gets status 1.
      tavra_bt_mesh_release_event(e);
      return FALSE;
  }
}

/* Proxy commands without a header. */
static void mesh_app_proxy_cmd(UINT16 opcode, const UINT8 *p, UINT32 length) {
  if (opcode == 0x160D) {
    if (length < 1) {
      mesh_provisioner_hci_send_status(1);
      return;
    }
    tavra_bt_mesh_client_search_proxy(p[0]);
    mesh_provisioner_hci_send_status(0);
    return;
  }
  if (opcode == 0x160F) {
    mesh_provisioner_hci_send_status(tavra_bt_mesh_client_proxy_disconnect() ? 0 : 1);
    return;
  }
  tavra_bt_mesh_proxy_connect_data_t d;
  memset(&d, 0, sizeof(d));
  // The command has no type field: its exact length selects the kind of connection. One byte is a
  // scan duration alone, three are a node id and duration, and eight are a six-byte address, its
  // type and the duration. Any other length is refused.
  if (length == 1) {
    d.connect_type = 1;
    d.scan_duration = p[0];
  } else if (length == 3) {
    d.connect_type = 0;
    d.node_id = pc_le16(p);
    d.scan_duration = p[2];
  } else if (length == 8) {
    d.connect_type = 2;
    // Undoes the byte order used when a proxy is reported to the host, so byte 5 of the command
    // becomes byte 0 of the address.
    for (int i = 0; i < 6; i++)
      d.bd_addr[i] = p[5 - i];
    d.bd_addr_type = p[6];
    d.scan_duration = p[7];
  } else {
    mesh_provisioner_hci_send_status(1);
    return;
  }
  mesh_provisioner_hci_send_status(tavra_bt_mesh_client_proxy_connect(&d) ? 0 : 1);
}

// Offers the command to each model client in turn. The first to return TRUE stops the chain, so if
// two claimed one opcode the earlier would get it.
static BOOLEAN mesh_app_model_client_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length) {
  return mesh_onoff_client_proc_rx_cmd(opcode, p_data, length) ||
         mesh_level_client_proc_rx_cmd(opcode, p_data, length) ||
         mesh_light_lightness_client_proc_rx_cmd(opcode, p_data, length) ||
         mesh_light_hsl_client_proc_rx_cmd(opcode, p_data, length) ||
         mesh_light_ctl_client_proc_rx_cmd(opcode, p_data, length) ||
         mesh_default_transition_time_proc_rx_cmd(opcode, p_data, length) ||
         mesh_sensor_client_proc_rx_cmd(opcode, p_data, length) ||
         mesh_scene_client_proc_rx_cmd(opcode, p_data, length) ||
         mesh_vendor_client_proc_rx_cmd(opcode, p_data, length);
}

// TRUE means the command was recognised, not that it worked: success or failure goes to the host
// in the status event. FALSE means no status was sent from here. The model clients are asked
// before the local commands.
tavra_bool_t mesh_app_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length) {
  if (mesh_app_model_client_cmd(opcode, p_data, length))
    return TRUE;
  switch (opcode) {
    case MESH_HCI_CMD_LOCAL_DEVICE_SET:
      mesh_app_local_device_set(p_data, length);
      return TRUE;
    case 0x16E1:
      mesh_app_dev_key_set(p_data, length);
      return TRUE;
    // Commands and events are numbered separately. 0x16B0 registers a vendor model when it comes
    // from the host and reports scan capabilities when it goes there; 0x16E1, 0x16F0 and 0x16F4
    // also have both uses.
    case 0x16B0:
      mesh_app_vendor_register(p_data, length);
      return TRUE;
    case 0x160D:
    case 0x160E:
    case 0x160F:
      mesh_app_proxy_cmd(opcode, p_data, length);
      return TRUE;
    default:
      break;
  }
  const UINT8 ctx = mesh_app_cmd_context(opcode);
  if (ctx == CTX_NONE)
    return FALSE;
  /* Configuration and provisioning travel under the node's device key, whatever the header
   * names. */
  if (ctx == CTX_CONFIG && opcode != 0x16F4 && length >= 5) {
    p_data[3] = (UINT8)MESH_APP_KEY_IDX_DEV_KEY;
    p_data[4] = (UINT8)(MESH_APP_KEY_IDX_DEV_KEY >> 8);
  }
  UINT16 company_id = MESH_COMPANY_ID_BT_SIG;
  // Configuration and proxy commands both use model 0x0001; the proxy ones differ by company.
  UINT16 model_id = 0x0001;
  if (ctx == CTX_HEALTH)
    model_id = 0x0003;
  else if (ctx == CTX_PROXY)
    company_id = MESH_COMPANY_ID_CORE;
  // The call is given pointers to copies, which it moves past the header. From then on p and len
  // describe the parameters alone, and the minimum lengths are compared with that remainder.
  UINT8 *p = p_data;
  UINT32 len = length;
  tavra_bt_mesh_event_t *e =
      tavra_bt_mesh_create_event_from_tavra_hci(opcode, company_id, model_id, &p, &len);
  if (e == NULL) {
    mesh_provisioner_hci_send_status(1);
    return TRUE;
  }
  if (len < mesh_app_cmd_min_len(opcode)) {
    // The context exists by now, so refusing the command has to release it first.
    tavra_bt_mesh_release_event(e);
    mesh_provisioner_hci_send_status(1);
    return TRUE;
  }
  // mesh_app_run_cmd disposes of the context whether it returns TRUE or FALSE, so e must not be
  // used after this call. Status 0 means the request was taken; a remote node's answer arrives
  // later as an event through the client handlers.
  mesh_provisioner_hci_send_status(mesh_app_run_cmd(opcode, e, p, len) ? 0 : 1);
  return TRUE;
}
