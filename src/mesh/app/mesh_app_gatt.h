/* The GATT side of the mesh application: how proxy PDUs leave over a GATT connection, and the
 * small GATT helpers of the mesh GATT client. Stack task only. */
#ifndef MESH_APP_GATT_H
#define MESH_APP_GATT_H

#include "mesh/app/mesh_application.h"
#include "stack/tavra/tavra_bt_api.h"

/* Handles of the node's own database. Unprovisioned it offers the Mesh Provisioning service,
 * provisioned the Mesh Proxy service and the vendor command service; both offer the GAP,
 * device information and firmware-upgrade services. */
#define MESH_APP_GAP_DEVICE_NAME_HANDLE 0x0016
#define MESH_APP_GAP_APPEARANCE_HANDLE 0x0018
#define MESH_APP_PROVISIONING_DATA_IN_HANDLE 0x002A
#define MESH_APP_PROVISIONING_DATA_OUT_CCCD_HANDLE 0x002D
#define MESH_APP_PROXY_DATA_IN_HANDLE 0x0032
#define MESH_APP_PROXY_DATA_OUT_HANDLE 0x0034
#define MESH_APP_PROXY_DATA_OUT_CCCD_HANDLE 0x0035
#define MESH_APP_DIS_MANUFACTURER_NAME_HANDLE 0x0042
#define MESH_APP_DIS_MODEL_NUMBER_HANDLE 0x0044
#define MESH_APP_DIS_SYSTEM_ID_HANDLE 0x0046
#define MESH_APP_COMMAND_HANDLE 0x0052
#define MESH_APP_COMMAND_CCCD_HANDLE 0x0053
#define MESH_APP_OTA_CONTROL_POINT_HANDLE 0xFF02
#define MESH_APP_OTA_CONTROL_POINT_CCCD_HANDLE 0xFF03
#define MESH_APP_OTA_DATA_HANDLE 0xFF05

/* The vendor command that resets the node to unprovisioned (a 1-octet value). */
#define MESH_APP_COMMAND_RESET 4
/* Room of the prepared-write buffer. */
#define MESH_APP_PREPARED_WRITE_MAX 512
/* Proxy PDU size reported for a server connection until the peer exchanges the MTU. */
#define MESH_APP_GATT_DEFAULT_PDU_SIZE 20

/* The node's own mesh GATT server connection (0: none) and the proxy data-out configuration a
 * peer wrote (bit 0: notifications). */
extern UINT16 mesh_app_gatt_conn_id;
extern UINT8 mesh_proxy_client_config[2];

tavra_bool_t mesh_app_gatt_is_connected(void);

/* The node's GATT server side. This daemon never registers it (mesh_app_gatt_init is not
 * called: the mesh keeps one GATT registration, the client's), so no peer reaches it.
 * mesh_app_gatt_init registers mesh_gatts_callback as the mesh's GATT user and forgets any
 * prepared write. */
void mesh_app_gatt_init(void);
/* Connection changes and attribute requests of the server's registration; any other event
 * answers TAVRA_BT_GATT_INVALID_PDU. */
tGATT_STATUS mesh_gatts_callback(tavra_bt_gatt_evt_t event, tavra_bt_gatt_event_data_t *p_data);
/* One attribute request (read, write, prepared write, execute write, MTU, confirmation). */
tGATT_STATUS mesh_gatts_req_cb(tavra_bt_gatt_event_data_t *p_data);
/* A complete write of len octets to handle by the peer of conn_id. */
tGATT_STATUS mesh_write_handler(UINT16 conn_id, UINT16 handle, UINT16 len, const UINT8 *p_data);
/* Notifications (or indications) of the firmware-upgrade control point; nothing calls it. */
void mesh_ota_firmware_upgrade_send_data_callback(tavra_bool_t is_notification,
                                                  const UINT8 *p_data, UINT16 len);
void mesh_ota_firmware_upgrade_status_callback(UINT8 status);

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
