/* Host storage emulation: the node's storage records kept by the host instead of the device.
 * The host hands records back with command 0x0005 into an in-memory list that storage reads
 * copy from; a storage write goes to the host as event 0x16FE. The same command entry reports a
 * host-side GATT connection and its proxy packets to the core, and 0x16EF restarts the
 * application with an empty list. No path of this daemon reaches these functions: its node
 * keeps nothing (mesh_nvram_access). */
#include <string.h>

#include "mesh/app/mesh_app_hci.h"
#include "mesh/app/mesh_application.h"

/* One record handed back by the host; its data follows the record in the same block. */
typedef struct mesh_app_mcu_record_t {
  struct mesh_app_mcu_record_t *p_next;
  UINT16 id;
  UINT16 len;
} mesh_app_mcu_record_t;

static mesh_app_mcu_record_t *mesh_app_mcu_records;

static UINT8 *mesh_app_mcu_record_data(mesh_app_mcu_record_t *p) {
  return (UINT8 *)(p + 1);
}

static UINT16 mesh_app_storage_le16(const UINT8 *p) {
  return (UINT16)(p[0] | (p[1] << 8));
}

/* Records hold storage data (keys among them): they are cleared before their blocks go back. */
void mesh_application_mcu_memory_clear(void) {
  while (mesh_app_mcu_record_t *p = mesh_app_mcu_records) {
    mesh_app_mcu_records = p->p_next;
    explicit_bzero(p, sizeof(*p) + p->len);
    tavra_bt_free_buffer(p);
  }
}

const UINT8 *mesh_application_mcu_memory_find(UINT16 id, UINT16 *p_len) {
  for (mesh_app_mcu_record_t *p = mesh_app_mcu_records; p != NULL; p = p->p_next) {
    if (p->id != id)
      continue;
    if (p_len != NULL)
      *p_len = p->len;
    return mesh_app_mcu_record_data(p);
  }
  return NULL;
}

UINT16 mesh_application_mcu_memory_read(UINT16 id, UINT16 len, UINT8 *p_buf) {
  UINT16 stored = 0;
  const UINT8 *p = mesh_application_mcu_memory_find(id, &stored);
  if (p == NULL || p_buf == NULL)
    return 0;
  const UINT16 n = stored < len ? stored : len;
  memcpy(p_buf, p, n);
  return n;
}

UINT16 mesh_application_mcu_memory_write(UINT16 id, UINT16 len, const UINT8 *p_data) {
  if (len > MESH_APP_MCU_RECORD_MAX || (len != 0 && p_data == NULL))
    return 0;
  UINT8 buf[2 + MESH_APP_MCU_RECORD_MAX];
  buf[0] = (UINT8)id;
  buf[1] = (UINT8)(id >> 8);
  if (len != 0)
    memcpy(buf + 2, p_data, len);
  const tavra_bool_t sent =
      mesh_application_send_hci_event(MESH_HCI_EVENT_NVRAM_DATA, buf, (UINT16)(2 + len));
  explicit_bzero(buf, sizeof(buf));
  return sent ? len : 0;
}

tavra_bool_t mesh_application_send_hci_event(UINT16 opcode, const UINT8 *p_data, UINT16 data_len) {
  if (data_len > MESH_HCI_EVENT_PARAMS_MAX || (data_len != 0 && p_data == NULL))
    return FALSE;
  UINT8 *p_buf = (UINT8 *)tavra_transport_allocate_buffer(NULL);
  if (p_buf == NULL)
    return FALSE;
  if (data_len != 0)
    memcpy(p_buf, p_data, data_len);
  mesh_transport_send_data(opcode, p_buf, data_len);
  return TRUE;
}

/* A record the host hands back: kept unless one with its id is there already. */
static void mesh_app_mcu_memory_add(UINT16 id, const UINT8 *p_data, UINT16 len) {
  if (mesh_application_mcu_memory_find(id, NULL) != NULL)
    return;
  mesh_app_mcu_record_t *p =
      (mesh_app_mcu_record_t *)tavra_bt_get_buffer((UINT16)(sizeof(*p) + len));
  if (p == NULL)
    return;
  p->id = id;
  p->len = len;
  memcpy(mesh_app_mcu_record_data(p), p_data, len);
  p->p_next = mesh_app_mcu_records;
  mesh_app_mcu_records = p;
}

tavra_bool_t mesh_application_process_hci_cmd(UINT16 opcode, const UINT8 *p_data, UINT32 data_len) {
  if (p_data == NULL)
    data_len = 0;
  switch (opcode) {
    case MESH_HCI_CMD_PUSH_NVRAM_DATA:
      /* A record id and at least one octet of data. */
      if (data_len > 2 && data_len - 2 <= MESH_APP_MCU_RECORD_MAX)
        mesh_app_mcu_memory_add(mesh_app_storage_le16(p_data), p_data + 2, (UINT16)(data_len - 2));
      return TRUE;
    case MESH_HCI_CMD_APP_RESTART:
      /* A restart stops what runs (the records go with it) before starting afresh, so that
       * nothing of the previous run stays behind. */
      mesh_application_deinit();
      mesh_application_init();
      return TRUE;
    case MESH_HCI_CMD_CONNECTION_STATUS:
      if (data_len >= 3)
        tavra_bt_mesh_core_connection_status(mesh_app_storage_le16(p_data), p_data[2] != 0, 0,
                                             MESH_APP_HOST_GATT_MTU);
      return TRUE;
    case MESH_HCI_CMD_PROXY_PACKET:
      if (data_len != 0)
        tavra_bt_mesh_core_proxy_packet(p_data, data_len);
      return TRUE;
    default:
      return FALSE;
  }
}
