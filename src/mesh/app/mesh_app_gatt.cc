/* The GATT side of the mesh application (mesh_app_gatt.h). No mesh database is installed in
 * the daemon's GATT server, so proxy PDUs leave by writes to a remote proxy; the server side
 * below (attribute values, writes, prepared writes) serves a registration nobody makes here. */
#include "mesh/app/mesh_app_gatt.h"

#include <string.h>

#include "server/mesh/tavra_port.h"

// Answers GATT server events, sends proxy PDUs and wraps a few GATT client requests. Events enter
// at mesh_gatts_callback, which separates connection changes from attribute requests; requests go
// on to a table of readable values, to the write handler or to a prepared-write buffer, which an
// execute hands to that same write handler. The paths share one connection id, one peer address,
// the peer's client configurations and one prepared write, so the state describes a single
// connection, and its end clears them. Proxy PDUs leave as writes to a remote proxy or as
// notifications to the connected peer.
UINT16 mesh_app_gatt_conn_id;
// Stored low-order octet first, as the peer wrote it. Bit 0 of the first octet decides whether
// mesh_app_proxy_gatt_send_cb may notify.
UINT8 mesh_proxy_client_config[2];

/* The database follows the provisioning state; nothing is installed. */
void mesh_app_gatt_db_init(tavra_bool_t is_authenticated) {}

// Id 0 is reserved for no connection. The id is set by the server's connection events only, so a
// client connection to a remote proxy does not count here.
tavra_bool_t mesh_app_gatt_is_connected(void) {
  return mesh_app_gatt_conn_id != 0;
}

/* ---- server side ---- */

/* The address of the peer of mesh_app_gatt_conn_id. */
static UINT8 mesh_app_gatt_peer_bda[BD_ADDR_LEN];
/* Client characteristic configurations of the provisioning data-out, vendor command and
 * firmware-upgrade control point characteristics (the proxy's is mesh_proxy_client_config). */
static UINT8 mesh_provisioning_client_config[2];
static UINT8 mesh_command_client_config[2];
static UINT8 mesh_ota_client_config[2];

// Longer device names are cut to 64 octets. No terminator is stored, because the table entry
// carries the length.
#define MESH_APP_GATT_NAME_MAX 64
static UINT8 mesh_app_gatt_device_name[MESH_APP_GATT_NAME_MAX];
static UINT8 mesh_app_gatt_appearance[2];
static const UINT8 mesh_app_gatt_manufacturer_name[] = "zivo mesh";
static const UINT8 mesh_app_gatt_model_number[] = "1234";
static const UINT8 mesh_app_gatt_system_id[8] = {0x00, 0x00, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0x00};

/* The values a peer can read: an empty device name or appearance is filled from the
 * application's configuration when first read. */
typedef struct {
  UINT16 handle;
  UINT16 len;
  const UINT8 *p_value;
} mesh_app_gatt_attr_t;

// Not const, because the first read of the device name or appearance stores the length in its
// entry. The string entries use sizeof - 1 to leave out the terminator, so "1234" has length 4. An
// entry with length 0 and no value reads as empty with success, while a handle missing from the
// table is refused.
static mesh_app_gatt_attr_t mesh_app_gatt_attrs[] = {
    {MESH_APP_GAP_DEVICE_NAME_HANDLE, 0, mesh_app_gatt_device_name},
    {MESH_APP_GAP_APPEARANCE_HANDLE, 0, mesh_app_gatt_appearance},
    {MESH_APP_PROVISIONING_DATA_OUT_CCCD_HANDLE, 2, mesh_provisioning_client_config},
    {MESH_APP_PROXY_DATA_OUT_CCCD_HANDLE, 2, mesh_proxy_client_config},
    {MESH_APP_DIS_MANUFACTURER_NAME_HANDLE, sizeof(mesh_app_gatt_manufacturer_name) - 1,
     mesh_app_gatt_manufacturer_name},
    {MESH_APP_DIS_MODEL_NUMBER_HANDLE, sizeof(mesh_app_gatt_model_number) - 1,
     mesh_app_gatt_model_number},
    {MESH_APP_DIS_SYSTEM_ID_HANDLE, sizeof(mesh_app_gatt_system_id), mesh_app_gatt_system_id},
    {MESH_APP_COMMAND_HANDLE, 0, NULL},
    {MESH_APP_COMMAND_CCCD_HANDLE, 2, mesh_command_client_config},
    {MESH_APP_OTA_CONTROL_POINT_HANDLE, 0, NULL},
    {MESH_APP_OTA_CONTROL_POINT_CCCD_HANDLE, 2, mesh_ota_client_config},
};

/* Prepared writes: one buffer (allocated at the first prepare), the last handle and the length
 * written so far. */
static UINT8 *mesh_prep_buf;
static UINT16 mesh_prep_handle;
// The highest end offset reached, not the sum of the fragment lengths.
static UINT16 mesh_prep_len;

// Can be called with nothing pending. Setting the pointer to NULL matters: it tells the next
// prepare to allocate a new buffer and makes an execute without a prepare fail.
static void mesh_prep_free(void) {
  if (mesh_prep_buf != NULL)
    tavra_bt_free_buffer(mesh_prep_buf);
  mesh_prep_buf = NULL;
  mesh_prep_handle = 0;
  mesh_prep_len = 0;
}

// Returns a pointer into the table itself, so that mesh_gatts_read can update the entry's length.
// NULL means the handle is not readable.
static mesh_app_gatt_attr_t *mesh_app_gatt_find_attr(UINT16 handle) {
  for (mesh_app_gatt_attr_t &a : mesh_app_gatt_attrs)
    if (a.handle == handle)
      return &a;
  return NULL;
}

// On entry *p_val_len is the room in p_val, on success it is the number of octets copied; on an
// error it stays unchanged. Reading "1234" from offset 1 with room for 2 leaves 3 octets, cuts
// them to 2 and returns "23".
static tGATT_STATUS mesh_gatts_read(UINT16 handle, UINT16 offset, UINT8 *p_val,
                                    UINT16 *p_val_len) {
  mesh_app_gatt_attr_t *a = mesh_app_gatt_find_attr(handle);
  if (a == NULL)
    return TAVRA_BT_GATT_INVALID_HANDLE;
  // Length 0 marks a value not filled yet. Once filled it is kept, so a later change of
  // mesh_app_device_name is not seen; a missing or empty name leaves the length at 0 and is looked
  // up again at the next read.
  if (a->len == 0 && handle == MESH_APP_GAP_DEVICE_NAME_HANDLE && mesh_app_device_name != NULL) {
    const size_t n = strnlen(mesh_app_device_name, MESH_APP_GATT_NAME_MAX);
    memcpy(mesh_app_gatt_device_name, mesh_app_device_name, n);
    a->len = (UINT16)n;
  } else if (a->len == 0 && handle == MESH_APP_GAP_APPEARANCE_HANDLE) {
    // Low-order octet first, as GATT sends it: 0x1234 is stored as 34 12.
    mesh_app_gatt_appearance[0] = (UINT8)mesh_app_appearance;
    mesh_app_gatt_appearance[1] = (UINT8)(mesh_app_appearance >> 8);
    a->len = 2;
  }
  /* An offset past the value is refused rather than read beyond it. */
  if (offset > a->len)
    return TAVRA_BT_GATT_INVALID_OFFSET;
  // Cannot wrap, because offset is at most a->len here. An offset equal to the length gives 0
  // octets with success, not an error.
  UINT16 n = (UINT16)(a->len - offset);
  if (n > *p_val_len)
    n = *p_val_len;
  // Entries without a value have a NULL p_value, and they always arrive here with n equal to 0.
  if (n != 0)
    memcpy(p_val, a->p_value + offset, n);
  *p_val_len = n;
  return TAVRA_BT_GATT_SUCCESS;
}

/* The node reset by a vendor command wipes its keys, so it is taken only from the current
 * connection's peer over an encrypted link whose key was paired with authentication. */
static BOOLEAN mesh_app_gatt_peer_authenticated(UINT16 conn_id) {
  // The stored peer address belongs to the current connection only, so the security state of any
  // other id cannot be looked up with it.
  if (conn_id == 0 || conn_id != mesh_app_gatt_conn_id)
    return FALSE;
  UINT8 flags = 0, key_size = 0;
  if (!tavra_bt_ble_get_security_state(mesh_app_gatt_peer_bda, &flags, &key_size))
    return FALSE;
  // Both bits are required: encryption alone could rest on a key paired without authentication.
  return (flags & BTM_SEC_LE_LINK_ENCRYPTED) && (flags & BTM_SEC_LE_LINK_PAIRED_WITH_MITM);
}

// An empty value or another command code is ignored with success. For the reset, the length is
// checked before the peer: 04 00 answers with a length error whoever sends it, and a single 04
// goes on to the authentication check.
static tGATT_STATUS mesh_app_gatt_command(UINT16 conn_id, UINT16 len, const UINT8 *p_data) {
  if (len == 0 || p_data[0] != MESH_APP_COMMAND_RESET)
    return TAVRA_BT_GATT_SUCCESS;
  if (len != 1)
    return TAVRA_BT_GATT_INVALID_ATTR_LEN;
  if (!mesh_app_gatt_peer_authenticated(conn_id))
    return TAVRA_BT_GATT_INSUF_AUTHENTICATION;
  tavra_bt_mesh_core_init(NULL);
  node_authenticated = FALSE;
  return TAVRA_BT_GATT_SUCCESS;
}

// Clears both octets first, so a short write leaves no old bits behind: a single 01 gives 01 00,
// and an empty write turns everything off. Octets after the second are ignored.
static void mesh_app_gatt_set_config(UINT8 *p_config, UINT16 len, const UINT8 *p_data) {
  p_config[0] = 0;
  p_config[1] = 0;
  if (len != 0)
    memcpy(p_config, p_data, len < 2 ? len : 2);
}

// Serves both plain writes and executed prepared writes, so p_data may point into the
// prepared-write buffer and is valid only during the call.
tGATT_STATUS mesh_write_handler(UINT16 conn_id, UINT16 handle, UINT16 len, const UINT8 *p_data) {
  // A NULL pointer with length 0 passes as an empty write. The configuration and command cases
  // test the length before they touch the data.
  if (p_data == NULL && len != 0)
    return TAVRA_BT_GATT_INVALID_PDU;
  switch (handle) {
    case MESH_APP_PROVISIONING_DATA_IN_HANDLE:
      // Provisioning data is taken only before the node is provisioned and proxy data only
      // afterwards, so exactly one of the two inputs is open at a time.
      if (mesh_app_node_is_provisioned())
        return TAVRA_BT_GATT_WRONG_STATE;
      tavra_bt_mesh_core_provision_gatt_packet(FALSE, conn_id, p_data, len);
      return TAVRA_BT_GATT_SUCCESS;
    case MESH_APP_PROXY_DATA_IN_HANDLE:
      if (!mesh_app_node_is_provisioned())
        return TAVRA_BT_GATT_WRONG_STATE;
      tavra_bt_mesh_core_proxy_packet(p_data, len);
      return TAVRA_BT_GATT_SUCCESS;
    case MESH_APP_PROVISIONING_DATA_OUT_CCCD_HANDLE:
      mesh_app_gatt_set_config(mesh_provisioning_client_config, len, p_data);
      return TAVRA_BT_GATT_SUCCESS;
    case MESH_APP_PROXY_DATA_OUT_CCCD_HANDLE:
      mesh_app_gatt_set_config(mesh_proxy_client_config, len, p_data);
      return TAVRA_BT_GATT_SUCCESS;
    case MESH_APP_COMMAND_CCCD_HANDLE:
      mesh_app_gatt_set_config(mesh_command_client_config, len, p_data);
      return TAVRA_BT_GATT_SUCCESS;
    case MESH_APP_COMMAND_HANDLE:
      /* The vendor command service is in the provisioned database only. */
      if (!mesh_app_node_is_provisioned())
        return TAVRA_BT_GATT_INVALID_HANDLE;
      return mesh_app_gatt_command(conn_id, len, p_data);
    default:
      return TAVRA_BT_GATT_INVALID_HANDLE;
  }
}

// Collects the fragments of a long write at their offsets. Offset 0 with 18 octets and then offset
// 18 with 10 octets give a value of 28. Nothing acts on the data until the execute.
static tGATT_STATUS mesh_gatts_prepare_write(const tGATT_WRITE_REQ *p_w) {
  // The buffer lives from the first prepare until an execute, a cancel, the end of the connection
  // or mesh_app_gatt_init.
  if (mesh_prep_buf == NULL) {
    mesh_prep_buf = (UINT8 *)tavra_bt_get_buffer(MESH_APP_PREPARED_WRITE_MAX);
    if (mesh_prep_buf == NULL)
      return TAVRA_BT_GATT_PREPARE_Q_FULL;
    /* Octets no prepare wrote read as 0, never as what the heap held. */
    memset(mesh_prep_buf, 0, MESH_APP_PREPARED_WRITE_MAX);
    mesh_prep_len = 0;
  }
  // Added in 32 bits so that the sum cannot wrap: offset 65535 with 10 octets gives 65545 and is
  // refused, where 16 bits would give 9 and pass. A refused fragment leaves the earlier ones in
  // place.
  const UINT32 end = (UINT32)p_w->offset + p_w->len;
  if (end > MESH_APP_PREPARED_WRITE_MAX)
    return TAVRA_BT_GATT_INSUF_RESOURCE;
  if (p_w->len != 0)
    memcpy(mesh_prep_buf + p_w->offset, p_w->value, p_w->len);
  mesh_prep_handle = p_w->handle;
  // Only ever grows, so a fragment that rewrites an earlier part does not shorten the value.
  if (end > mesh_prep_len)
    mesh_prep_len = (UINT16)end;
  return TAVRA_BT_GATT_SUCCESS;
}

/* Execute write: the collected value goes to the write handler; a cancel drops it. */
static tGATT_STATUS mesh_gatts_execute_write(UINT16 conn_id, tGATT_EXEC_FLAG flag) {
  // An execute or a cancel with no prepare before it ends here with an error.
  if (mesh_prep_buf == NULL)
    return TAVRA_BT_GATT_INSUF_RESOURCE;
  tGATT_STATUS st = TAVRA_BT_GATT_SUCCESS;
  if (flag == GATT_PREP_WRITE_EXEC)
    st = mesh_write_handler(conn_id, mesh_prep_handle, mesh_prep_len, mesh_prep_buf);
  // Comes after the write handler, which reads straight from this buffer, and runs whatever status
  // the handler returned.
  mesh_prep_free();
  return st;
}

// Which member of p_req is meaningful depends on the request type, so each case that uses p_req
// checks it first. A read also needs the output buffer and its length.
tGATT_STATUS mesh_gatts_req_cb(tavra_bt_gatt_event_data_t *p_data) {
  if (p_data == NULL)
    return TAVRA_BT_GATT_INVALID_PDU;
  const UINT16 conn_id = p_data->attribute_request.conn_id;
  const tGATTS_DATA *p_req = p_data->attribute_request.p_req;
  switch (p_data->attribute_request.request_type) {
    case GATTS_REQ_TYPE_READ:
      if (p_req == NULL || p_data->attribute_request.p_val == NULL ||
          p_data->attribute_request.p_val_len == NULL)
        return TAVRA_BT_GATT_INVALID_PDU;
      return mesh_gatts_read(p_req->read_req.handle, p_req->read_req.offset,
                             p_data->attribute_request.p_val,
                             p_data->attribute_request.p_val_len);
    case GATTS_REQ_TYPE_WRITE:
      if (p_req == NULL)
        return TAVRA_BT_GATT_INVALID_PDU;
      // Tested before the length check below, because a fragment has its own limit, the size of
      // the prepared-write buffer.
      if (p_req->write_req.is_prep)
        return mesh_gatts_prepare_write(&p_req->write_req);
      if (p_req->write_req.len > GATT_MAX_ATTR_LEN)
        return TAVRA_BT_GATT_INVALID_ATTR_LEN;
      return mesh_write_handler(conn_id, p_req->write_req.handle, p_req->write_req.len,
                                p_req->write_req.value);
    case GATTS_REQ_TYPE_WRITE_EXEC:
      if (p_req == NULL)
        return TAVRA_BT_GATT_INVALID_PDU;
      return mesh_gatts_execute_write(conn_id, p_req->exec_write);
    case GATTS_REQ_TYPE_MTU:
      if (p_req == NULL)
        return TAVRA_BT_GATT_INVALID_PDU;
      // Replaces the assumption of MESH_APP_GATT_DEFAULT_PDU_SIZE that the core was given when the
      // connection came up.
      tavra_bt_mesh_core_set_gatt_mtu(p_req->mtu);
      return TAVRA_BT_GATT_SUCCESS;
    case GATTS_REQ_TYPE_CONF:
      return TAVRA_BT_GATT_INVALID_HANDLE;
    default:
      return TAVRA_BT_GATT_INVALID_PDU;
  }
}

/* A connection keeps its id and peer; its end forgets them with the peer's configurations and
 * any prepared write, so that the next peer starts with notifications off. The core learns
 * either as a connection to its proxy server. */
static tGATT_STATUS mesh_gatts_connection(tavra_bt_gatt_event_data_t *p_data) {
  // The application's hook is optional and runs before the state below changes, so during the call
  // mesh_app_gatt_conn_id still has its previous value.
  if (tavra_bt_mesh_app_func_table.p_mesh_app_gatt_conn_status != NULL)
    tavra_bt_mesh_app_func_table.p_mesh_app_gatt_conn_status(p_data);
  const BOOLEAN up = p_data->connection_status.connected;
  if (up) {
    mesh_app_gatt_conn_id = p_data->connection_status.conn_id;
    // Without an address the field is zeroed, so that a security lookup cannot use the address of
    // an earlier peer.
    if (p_data->connection_status.bd_addr != NULL)
      memcpy(mesh_app_gatt_peer_bda, p_data->connection_status.bd_addr, BD_ADDR_LEN);
    else
      memset(mesh_app_gatt_peer_bda, 0, BD_ADDR_LEN);
  } else {
    // Id 0 makes mesh_app_gatt_is_connected false, blocks the reset command and stops the
    // firmware-upgrade sends.
    mesh_app_gatt_conn_id = 0;
    memset(mesh_app_gatt_peer_bda, 0, BD_ADDR_LEN);
    memset(mesh_provisioning_client_config, 0, sizeof(mesh_provisioning_client_config));
    memset(mesh_proxy_client_config, 0, sizeof(mesh_proxy_client_config));
    memset(mesh_command_client_config, 0, sizeof(mesh_command_client_config));
    memset(mesh_ota_client_config, 0, sizeof(mesh_ota_client_config));
    mesh_prep_free();
  }
  // Must follow the update of mesh_app_gatt_conn_id: the core gets the new id with reason 0 when a
  // connection comes up, and id 0 with the reason when it ends.
  tavra_bt_mesh_core_connection_status(mesh_app_gatt_conn_id, FALSE,
                                       up ? 0 : p_data->connection_status.reason,
                                       MESH_APP_GATT_DEFAULT_PDU_SIZE);
  return TAVRA_BT_GATT_SUCCESS;
}

tGATT_STATUS mesh_gatts_callback(tavra_bt_gatt_evt_t event, tavra_bt_gatt_event_data_t *p_data) {
  if (p_data == NULL)
    return TAVRA_BT_GATT_INVALID_PDU;
  switch (event) {
    case TAVRA_BT_GATT_CONNECTION_STATUS_EVT:
      return mesh_gatts_connection(p_data);
    case TAVRA_BT_GATT_ATTRIBUTE_REQUEST_EVT:
      return mesh_gatts_req_cb(p_data);
    default:
      return TAVRA_BT_GATT_INVALID_PDU;
  }
}

// Drops a prepared write but leaves the connection id and the client configurations as they are.
void mesh_app_gatt_init(void) {
  tavra_bt_gatt_register_handler(mesh_gatts_callback);
  mesh_prep_free();
}

void mesh_ota_firmware_upgrade_send_data_callback(tavra_bool_t is_notification,
                                                  const UINT8 *p_data, UINT16 len) {
  // Without a connection or data the call does nothing, and the caller gets no sign of it.
  if (mesh_app_gatt_conn_id == 0 || p_data == NULL)
    return;
  if (is_notification)
    tavra_bt_gatt_send_notification(mesh_app_gatt_conn_id, MESH_APP_OTA_CONTROL_POINT_HANDLE, len,
                                    (UINT8 *)p_data);
  else
    tavra_bt_gatt_send_indication(mesh_app_gatt_conn_id, MESH_APP_OTA_CONTROL_POINT_HANDLE, len,
                                  (UINT8 *)p_data);
}

void mesh_ota_firmware_upgrade_status_callback(UINT8 status) {}

/* ref_data names the remote proxy's Data In value when this node is the client; 0 means the
 * node is the proxy server, whose PDUs go out as notifications once the peer enabled them. */
void mesh_app_proxy_gatt_send_cb(UINT32 conn_id, UINT32 ref_data, const UINT8 *p_data,
                                 UINT32 data_len) {
  if (p_data == NULL)
    return;
  if (ref_data != 0) {
    // A PDU that is too long is dropped whole instead of being cut.
    if (data_len > GATT_MAX_ATTR_LEN)
      return;
    tavra_bt_gatt_value_t *v =
        (tavra_bt_gatt_value_t *)tavra_bt_get_buffer((UINT16)sizeof(tavra_bt_gatt_value_t));
    if (v == NULL)
      return;
    // Clears the fields but not the large value array, of which the first len octets are filled
    // below. This relies on value being the last member.
    memset(v, 0, sizeof(*v) - sizeof(v->value));
    v->handle = (UINT16)ref_data;
    v->len = (UINT16)data_len;
    memcpy(v->value, p_data, data_len);
    tavra_bt_gatt_send_write((UINT16)conn_id, GATT_WRITE_NO_RSP, v);
    // The buffer belongs to this function, which frees it whatever the send returned.
    tavra_bt_free_buffer(v);
    return;
  }
  // The configuration is all zero until a peer writes it, so PDUs are dropped until a value such
  // as 01 00 arrives.
  if (!(mesh_proxy_client_config[0] & 0x01))
    return;
  tavra_bt_gatt_send_notification((UINT16)conn_id, MESH_APP_PROXY_DATA_OUT_HANDLE,
                                  (UINT16)data_len, (UINT8 *)p_data);
}

/* ---- GATT helpers ---- */

tGATT_STATUS tavra_bt_util_set_gatt_client_config_descriptor(UINT16 conn_id, UINT16 handle,
                                                             UINT16 value) {
  tavra_bt_gatt_value_t *v =
      (tavra_bt_gatt_value_t *)tavra_bt_get_buffer((UINT16)sizeof(tavra_bt_gatt_value_t));
  if (v == NULL)
    return GATT_NO_RESOURCES;
  memset(v, 0, sizeof(*v) - sizeof(v->value));
  v->handle = handle;
  v->len = 2;
  // Low-order octet first: value 1 (notifications) becomes 01 00 and value 2 (indications) becomes
  // 02 00.
  v->value[0] = (UINT8)value;
  v->value[1] = (UINT8)(value >> 8);
  // The status is kept in a variable so that the buffer can be freed on success and failure alike
  // before returning.
  const tGATT_STATUS st = tavra_bt_gatt_send_write(conn_id, GATT_WRITE, v);
  tavra_bt_free_buffer(v);
  return st;
}

tGATT_STATUS tavra_bt_util_send_gatt_discover(UINT16 conn_id, tGATT_DISC_TYPE type, UINT16 uuid,
                                              UINT16 s_handle, UINT16 e_handle) {
  tavra_bt_gatt_discovery_param_t param;
  memset(&param, 0, sizeof(param));
  // With uuid 0 the UUID length stays 0 from the memset, which leaves the discovery without a UUID
  // filter.
  if (uuid != 0) {
    param.service.len = LEN_UUID_16;
    param.service.uu.uuid16 = uuid;
  }
  param.s_handle = s_handle;
  param.e_handle = e_handle;
  return tavra_bt_gatt_send_discover(conn_id, type, &param);
}

tGATT_STATUS tavra_bt_util_send_gatt_read_by_handle(UINT16 conn_id, UINT16 handle) {
  tavra_bt_gatt_read_param_t param;
  memset(&param, 0, sizeof(param));
  param.by_handle.handle = handle;
  return tavra_bt_gatt_send_read(conn_id, GATT_READ_BY_HANDLE, &param);
}

tGATT_STATUS tavra_bt_util_send_gatt_read_by_type(UINT16 conn_id, UINT16 s_handle,
                                                  UINT16 e_handle, UINT16 uuid) {
  // Zeroed first so that the members not assigned here do not carry stack contents into the
  // request.
  tavra_bt_gatt_read_param_t param;
  memset(&param, 0, sizeof(param));
  param.char_type.s_handle = s_handle;
  param.char_type.e_handle = e_handle;
  param.char_type.uuid.len = LEN_UUID_16;
  param.char_type.uuid.uu.uuid16 = uuid;
  return tavra_bt_gatt_send_read(conn_id, GATT_READ_BY_TYPE, &param);
}

// These are the sizes of the three union members. Checking them first keeps the copy and the
// comparison within the 16 octets of uu.
static BOOLEAN mesh_uuid_len_ok(UINT16 len) {
  return len == 2 || len == 4 || len == 16;
}

// On -1 the destination is untouched. On success only len octets of the union are written, so the
// octets after them keep their old content.
int tavra_bt_util_uuid_cpy(tavra_bt_uuid_t *p_dst, const tavra_bt_uuid_t *p_src) {
  if (p_dst == NULL || p_src == NULL || !mesh_uuid_len_ok(p_src->len))
    return -1;
  p_dst->len = p_src->len;
  memcpy(&p_dst->uu, &p_src->uu, p_src->len);
  return 0;
}

// Not an ordering: NULL, a bad length and a real difference all give -1. Forms are not converted,
// so a 16-bit UUID and its 128-bit form compare as different.
int tavra_bt_util_uuid_cmp(const tavra_bt_uuid_t *p_uuid1, const tavra_bt_uuid_t *p_uuid2) {
  if (p_uuid1 == NULL || p_uuid2 == NULL || p_uuid1->len != p_uuid2->len ||
      !mesh_uuid_len_ok(p_uuid1->len))
    return -1;
  return memcmp(&p_uuid1->uu, &p_uuid2->uu, p_uuid1->len) == 0 ? 0 : -1;
}

// The destination's size is not passed in, so the caller must provide strlen(p_src) + 1 octets:
// "abc" needs 4. If either pointer is NULL nothing is written, not even a terminator.
void tavra_bt_util_strcpy(char *p_dst, const char *p_src) {
  if (p_dst == NULL || p_src == NULL)
    return;
  // The octet is copied before it is tested, so the terminator is copied too.
  while ((*p_dst++ = *p_src++) != 0) {
  }
}
