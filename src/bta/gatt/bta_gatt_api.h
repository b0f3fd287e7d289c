/* GATT client of the application layer: the part the device manager's discovery uses. */
#ifndef BTA_GATT_API_H
#define BTA_GATT_API_H

#include "include/bt_types.h"

typedef UINT8 tBTA_GATTC_IF;
typedef UINT8 tBTA_GATT_STATUS;
#define BTA_GATT_OK 0
#define BTA_GATT_ERROR 0x85

typedef UINT8 tBTA_GATTC_EVT;
#define BTA_GATTC_REG_EVT 0
#define BTA_GATTC_OPEN_EVT 2
#define BTA_GATTC_CLOSE_EVT 5
#define BTA_GATTC_SEARCH_CMPL_EVT 6
#define BTA_GATTC_SEARCH_RES_EVT 7

typedef struct {
  tBTA_GATT_STATUS status;
  tBTA_GATTC_IF client_if;
  tBT_UUID app_uuid;
} tBTA_GATTC_REG;

typedef struct {
  tBTA_GATT_STATUS status;
  UINT16 conn_id;
  tBTA_GATTC_IF client_if;
  BD_ADDR remote_bda;
  UINT8 transport;
  UINT16 mtu;
} tBTA_GATTC_OPEN;

typedef struct {
  tBTA_GATT_STATUS status;
  UINT16 conn_id;
  tBTA_GATTC_IF client_if;
  BD_ADDR remote_bda;
  UINT16 reason;
} tBTA_GATTC_CLOSE;

typedef struct {
  tBTA_GATT_STATUS status;
  UINT16 conn_id;
} tBTA_GATTC_SEARCH_CMPL;

typedef struct {
  tBT_UUID uuid;
  UINT8 inst_id;
} tBTA_GATT_ID;

typedef struct {
  UINT16 conn_id;
  tBTA_GATT_ID service_uuid;
} tBTA_GATTC_SRVC_RES;

typedef union {
  tBTA_GATT_STATUS status;
  tBTA_GATTC_REG reg_oper;
  tBTA_GATTC_OPEN open;
  tBTA_GATTC_CLOSE close;
  tBTA_GATTC_SEARCH_CMPL search_cmpl;
  tBTA_GATTC_SRVC_RES srvc_res;
} tBTA_GATTC;

typedef void(tBTA_GATTC_CBACK)(tBTA_GATTC_EVT event, tBTA_GATTC *p_data);

void BTA_GATTC_AppRegister(tBT_UUID *p_app_uuid, tBTA_GATTC_CBACK *p_client_cb);
void BTA_GATTC_Open(tBTA_GATTC_IF client_if, BD_ADDR remote_bda, BOOLEAN is_direct,
                    UINT8 transport);
void BTA_GATTC_CancelOpen(tBTA_GATTC_IF client_if, BD_ADDR remote_bda, BOOLEAN is_direct);
void BTA_GATTC_Close(UINT16 conn_id);
void BTA_GATTC_Refresh(BD_ADDR remote_bda);
void BTA_GATTC_ServiceSearchRequest(UINT16 conn_id, tBT_UUID *p_srvc_uuid);

#endif /* BTA_GATT_API_H */
