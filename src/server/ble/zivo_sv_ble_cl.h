/* The GATT client half of the server's LE module: requests 1708 to 1724 and the events of the
 * application layer's GATT client module (1735 to 1747), the attribute cache included. */
#ifndef ZIVO_SV_BLE_CL_H
#define ZIVO_SV_BLE_CL_H

#include "bta/gatt/bta_gatt_api.h"
#include "server/sys/zivo_status.h"

#define ZIVO_BLE_CL_MSGID_FIRST_CMD 1708
#define ZIVO_BLE_CL_MSGID_LAST_CMD 1724

/* The client that owns LE service, or ZIVO_CLIENT_NONE; kept with the module's control block and
 * read by both tasks. */
tZIVO_CLIENT_NB zivo_sv_ble_owner(void);

/* Server task: one GATT client request that passed the module's checks. */
void zivo_sv_ble_cl_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                         UINT16 length);

/* Stack task: the callback given with every GATT client registration of the module. */
void zivo_sv_ble_cl_cback(tBTA_GATTC_EVT event, tBTA_GATTC *p_data);

/* Stack task: deregisters every GATT client registration of the module, and only those: other
 * modules (the HID host, the device manager's discovery) keep theirs. */
void zivo_sv_ble_cl_deregister_all(void);

#endif /* ZIVO_SV_BLE_CL_H */
