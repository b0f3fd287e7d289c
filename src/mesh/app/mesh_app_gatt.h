/* The GATT side of the mesh application: how proxy PDUs leave over a GATT connection, and the
 * small GATT helpers of the mesh GATT client. Stack task only. */
#ifndef MESH_APP_GATT_H
#define MESH_APP_GATT_H

#include "mesh/app/mesh_application.h"
#include "stack/tavra/tavra_bt_api.h"

/* Handles of the node's own database: proxy data-out value. */
#define MESH_APP_PROXY_DATA_OUT_HANDLE 52

/* The node's own mesh GATT server connection (0: none) and the proxy data-out configuration a
 * peer wrote (bit 0: notifications). */
extern UINT16 mesh_app_gatt_conn_id;
extern UINT8 mesh_proxy_client_config[2];

tavra_bool_t mesh_app_gatt_is_connected(void);

/* A 16-bit, 32-bit or 128-bit UUID. */
typedef struct {
  UINT16 len;
  union {
    UINT16 uuid16;
    UINT32 uuid32;
    UINT8 uuid128[16];
  } uu;
} tavra_bt_uuid_t;

/* Writes the 2-byte value to a client characteristic configuration descriptor (write request). */
tGATT_STATUS tavra_bt_util_set_gatt_client_config_descriptor(UINT16 conn_id, UINT16 handle,
                                                             UINT16 value);
/* A discovery of the type over the range, by the 16-bit uuid when it is not 0. */
tGATT_STATUS tavra_bt_util_send_gatt_discover(UINT16 conn_id, tGATT_DISC_TYPE type, UINT16 uuid,
                                              UINT16 s_handle, UINT16 e_handle);
tGATT_STATUS tavra_bt_util_send_gatt_read_by_handle(UINT16 conn_id, UINT16 handle);
tGATT_STATUS tavra_bt_util_send_gatt_read_by_type(UINT16 conn_id, UINT16 s_handle,
                                                  UINT16 e_handle, UINT16 uuid);
/* Copy (-1 for a length other than 2, 4 or 16) and compare (0 equal, -1 otherwise). */
int tavra_bt_util_uuid_cpy(tavra_bt_uuid_t *p_dst, const tavra_bt_uuid_t *p_src);
int tavra_bt_util_uuid_cmp(const tavra_bt_uuid_t *p_uuid1, const tavra_bt_uuid_t *p_uuid2);
void tavra_bt_util_strcpy(char *p_dst, const char *p_src);

#endif /* MESH_APP_GATT_H */
