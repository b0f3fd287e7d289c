/* The remote provisioning server model (SIG model 0x0004): scans for unprovisioned devices and
 * reports them to a client, opens one provisioning link at a time (PB-ADV, or PB-GATT on a
 * GATT-client-only node) and relays provisioning PDUs between the link and the client as access
 * messages, sending its own messages strictly one at a time. Stack task only. */
#ifndef MESH_REMOTE_PROVISION_SERVER_H
#define MESH_REMOTE_PROVISION_SERVER_H

#include "mesh/core/mesh_event.h"
#include "stack/btm/btm_ble_api.h"

/* Opcodes of the remote provisioning messages. */
#define MESH_RPR_SCAN_CAPABILITIES_GET 0x804F
#define MESH_RPR_SCAN_CAPABILITIES_STATUS 0x8050
#define MESH_RPR_SCAN_GET 0x8051
#define MESH_RPR_SCAN_START 0x8052
#define MESH_RPR_SCAN_STOP 0x8053
#define MESH_RPR_SCAN_STATUS 0x8054
#define MESH_RPR_SCAN_REPORT 0x8055
#define MESH_RPR_EXTENDED_SCAN_START 0x8056
#define MESH_RPR_EXTENDED_SCAN_REPORT 0x8057
#define MESH_RPR_LINK_GET 0x8058
#define MESH_RPR_LINK_OPEN 0x8059
#define MESH_RPR_LINK_CLOSE 0x805A
#define MESH_RPR_LINK_STATUS 0x805B
#define MESH_RPR_LINK_REPORT 0x805C
#define MESH_RPR_PDU_SEND 0x805D
#define MESH_RPR_PDU_OUTBOUND_REPORT 0x805E
#define MESH_RPR_PDU_REPORT 0x805F

/* Link states. */
#define MESH_RPR_LINK_IDLE 0
#define MESH_RPR_LINK_OPENING 1
#define MESH_RPR_LINK_ACTIVE 2
#define MESH_RPR_LINK_OUTBOUND 3
#define MESH_RPR_LINK_CLOSING 4

/* Statuses the server sends. */
#define MESH_RPR_STATUS_SUCCESS 0
#define MESH_RPR_STATUS_SCAN_REFUSED 1
#define MESH_RPR_STATUS_LINK_REFUSED 2
#define MESH_RPR_STATUS_LINK_OPEN_FAILED 5
#define MESH_RPR_STATUS_LINK_CLOSED_BY_DEVICE 6
#define MESH_RPR_STATUS_LINK_CLOSED_BY_SERVER 7

extern UINT8 tavra_bt_mesh_remote_provisioning_max_reported_uuids;
extern UINT8 tavra_bt_mesh_remote_provisioning_active_scan_supported;

void tavra_bt_mesh_remote_provisioning_server_init(void);
tavra_bool_t tavra_bt_mesh_remote_provisioning_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len);
/* An LE advertising report (data: its AD structures, at most 62 octets): TRUE only when the
 * server used it (a recorded beacon, collected extended scan data). */
tavra_bool_t tavra_bt_mesh_remote_provisioning_adv_packet(const tBTM_BLE_SCAN_RESULT *p_adv_report,
                                                          const UINT8 *p_adv_data);
void tavra_bt_mesh_remote_provisioning_connection_state_changed(UINT16 conn_id, UINT8 reason);
/* TRUE while a PB-GATT link opens with a connection started to bd_addr. */
tavra_bool_t tavra_bt_mesh_remote_provisioning_is_gatt_connecting(const UINT8 *bd_addr);

/* Provisioning PDUs to the device over the GATT client's connection. */
void mesh_provision_gatt_send(UINT16 conn_id, const UINT8 *packet, UINT32 len);

#endif /* MESH_REMOTE_PROVISION_SERVER_H */
