/* The provision-client application: one element with the foundation models, remote
 * provisioning, eight model clients and ten vendor slots, the application library's entry
 * table, and the local device command that makes the node a member of the client's network. */
#include "mesh/provision_client/mesh_provision_client.h"

#include <string.h>

#include "mesh/app/mesh_app_hci.h"
#include "mesh/models/remote_provision_server.h"
#include "mesh/provisioner/mesh_provisioner_local.h"

#define SIG MESH_COMPANY_ID_BT_SIG
#define VENDOR_SLOT \
  { 0xFFFE, 0x0000, mesh_vendor_client_message_handler, NULL, NULL }

static tavra_bt_mesh_core_config_model_t mesh_element1_models[] = {
    {SIG, 0x0000, NULL, NULL, NULL}, /* configuration server: the core serves it */
    {SIG, 0x0002, NULL, NULL, NULL}, /* health server: the core serves it */
    {SIG, 0x0001, NULL, NULL, NULL}, /* configuration client */
    {SIG, 0x0003, NULL, NULL, NULL}, /* health client */
    {SIG, 0x0004, tavra_bt_mesh_remote_provisioning_server_message_handler, NULL,
     NULL}, /* remote provisioning server */
    {SIG, 0x0005, NULL, NULL, NULL}, /* remote provisioning client */
    {SIG, 0x1005, NULL, NULL, NULL}, /* default transition time client */
    {SIG, 0x1102, NULL, NULL, NULL}, /* sensor client */
    {SIG, 0x1205, NULL, NULL, NULL}, /* scene client */
    {SIG, 0x1001, NULL, NULL, NULL}, /* on/off client */
    {SIG, 0x1003, NULL, NULL, NULL}, /* level client */
    {SIG, 0x1302, NULL, NULL, NULL}, /* light lightness client */
    {SIG, 0x1305, NULL, NULL, NULL}, /* light CTL client */
    {SIG, 0x1309, NULL, NULL, NULL}, /* light HSL client */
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

tavra_bt_mesh_app_func_table_t tavra_bt_mesh_app_func_table = {
    mesh_app_init, NULL, NULL, NULL, NULL, mesh_app_proc_rx_cmd, NULL, NULL,
};

void mesh_provisioner_hci_send_status(UINT8 status) {
  UINT8 *p_buf = (UINT8 *)tavra_transport_allocate_buffer(NULL);
  if (p_buf == NULL)
    return;
  p_buf[0] = status;
  mesh_transport_send_data(MESH_HCI_EVENT_COMMAND_STATUS, p_buf, 1);
}

static UINT16 pc_le16(const UINT8 *p) {
  return (UINT16)(p[0] | (p[1] << 8));
}

/* Local device set: address, device key, network key, NetKey index, IV index, key refresh
 * and IV update flags, model-level access. A command shorter than that, or a node that cannot
 * be set up, answers status 1. */
static void mesh_app_local_device_set(const UINT8 *p, UINT32 length) {
  if (length < MESH_HCI_LOCAL_DEVICE_SET_LEN) {
    mesh_provisioner_hci_send_status(1);
    return;
  }
  tavra_bt_mesh_local_device_set_data_t d;
  d.addr = pc_le16(p);
  memcpy(d.dev_key, p + 2, 16);
  memcpy(d.network_key, p + 18, 16);
  d.net_key_idx = pc_le16(p + 34);
  d.iv_idx = (UINT32)p[36] | ((UINT32)p[37] << 8) | ((UINT32)p[38] << 16) | ((UINT32)p[39] << 24);
  d.key_refresh = p[40];
  d.iv_update = p[41];
  d.model_level_access = p[42];
  const tavra_bool_t ok = tavra_bt_mesh_provision_local_device_set(&d);
  explicit_bzero(&d, sizeof(d));
  if (!ok) {
    mesh_provisioner_hci_send_status(1);
    return;
  }
  mesh_app_init(TRUE);
  if (p[42] != 0)
    p_app_model_message_handler = mesh_model_raw_data_message_handler;
  mesh_provisioner_hci_send_status(0);
}

tavra_bool_t mesh_app_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length) {
  switch (opcode) {
    case MESH_HCI_CMD_LOCAL_DEVICE_SET:
      mesh_app_local_device_set(p_data, length);
      return TRUE;
    default:
      return FALSE;
  }
}
