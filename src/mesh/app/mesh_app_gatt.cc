/* The GATT side of the mesh application (mesh_app_gatt.h). The node is a GATT client only: no
 * mesh database is installed, so proxy PDUs leave by writes to a remote proxy. */
#include "mesh/app/mesh_app_gatt.h"

#include <string.h>

UINT16 mesh_app_gatt_conn_id;
UINT8 mesh_proxy_client_config[2];

/* The database follows the provisioning state; nothing is installed. */
void mesh_app_gatt_db_init(tavra_bool_t is_authenticated) {}

tavra_bool_t mesh_app_gatt_is_connected(void) {
  return mesh_app_gatt_conn_id != 0;
}

/* ref_data names the remote proxy's Data In value when this node is the client; 0 means the
 * node is the proxy server, whose PDUs go out as notifications once the peer enabled them. */
void mesh_app_proxy_gatt_send_cb(UINT32 conn_id, UINT32 ref_data, const UINT8 *p_data,
                                 UINT32 data_len) {
  if (p_data == NULL)
    return;
  if (ref_data != 0) {
    if (data_len > GATT_MAX_ATTR_LEN)
      return;
    tavra_bt_gatt_value_t *v =
        (tavra_bt_gatt_value_t *)tavra_bt_get_buffer((UINT16)sizeof(tavra_bt_gatt_value_t));
    if (v == NULL)
      return;
    memset(v, 0, sizeof(*v) - sizeof(v->value));
    v->handle = (UINT16)ref_data;
    v->len = (UINT16)data_len;
    memcpy(v->value, p_data, data_len);
    tavra_bt_gatt_send_write((UINT16)conn_id, GATT_WRITE_NO_RSP, v);
    tavra_bt_free_buffer(v);
    return;
  }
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
  v->value[0] = (UINT8)value;
  v->value[1] = (UINT8)(value >> 8);
  const tGATT_STATUS st = tavra_bt_gatt_send_write(conn_id, GATT_WRITE, v);
  tavra_bt_free_buffer(v);
  return st;
}

tGATT_STATUS tavra_bt_util_send_gatt_discover(UINT16 conn_id, tGATT_DISC_TYPE type, UINT16 uuid,
                                              UINT16 s_handle, UINT16 e_handle) {
  tavra_bt_gatt_discovery_param_t param;
  memset(&param, 0, sizeof(param));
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
  tavra_bt_gatt_read_param_t param;
  memset(&param, 0, sizeof(param));
  param.char_type.s_handle = s_handle;
  param.char_type.e_handle = e_handle;
  param.char_type.uuid.len = LEN_UUID_16;
  param.char_type.uuid.uu.uuid16 = uuid;
  return tavra_bt_gatt_send_read(conn_id, GATT_READ_BY_TYPE, &param);
}

static BOOLEAN mesh_uuid_len_ok(UINT16 len) {
  return len == 2 || len == 4 || len == 16;
}

int tavra_bt_util_uuid_cpy(tavra_bt_uuid_t *p_dst, const tavra_bt_uuid_t *p_src) {
  if (p_dst == NULL || p_src == NULL || !mesh_uuid_len_ok(p_src->len))
    return -1;
  p_dst->len = p_src->len;
  memcpy(&p_dst->uu, &p_src->uu, p_src->len);
  return 0;
}

int tavra_bt_util_uuid_cmp(const tavra_bt_uuid_t *p_uuid1, const tavra_bt_uuid_t *p_uuid2) {
  if (p_uuid1 == NULL || p_uuid2 == NULL || p_uuid1->len != p_uuid2->len ||
      !mesh_uuid_len_ok(p_uuid1->len))
    return -1;
  return memcmp(&p_uuid1->uu, &p_uuid2->uu, p_uuid1->len) == 0 ? 0 : -1;
}

void tavra_bt_util_strcpy(char *p_dst, const char *p_src) {
  if (p_dst == NULL || p_src == NULL)
    return;
  while ((*p_dst++ = *p_src++) != 0) {
  }
}
