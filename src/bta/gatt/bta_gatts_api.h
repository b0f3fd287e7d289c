/* GATT server of the application layer (module 30): applications register with an application
 * UUID and a callback, build services, answer peers' requests, send notifications and
 * indications and manage connections. Every function posts to the stack task. */
#ifndef BTA_GATTS_API_H
#define BTA_GATTS_API_H

#include "bta/gatt/bta_gatt_api.h"

typedef UINT8 tBTA_GATTS_IF;

/* Statuses beside those of the GATT client module. */
#define BTA_GATT_APP_RSP 0x90
#define BTA_GATT_ALREADY_OPEN 0x91

/* Events to an application. */
typedef UINT8 tBTA_GATTS_EVT;
#define BTA_GATTS_REG_EVT 0
#define BTA_GATTS_READ_EVT 1
#define BTA_GATTS_WRITE_EVT 2
#define BTA_GATTS_EXEC_WRITE_EVT 3
#define BTA_GATTS_MTU_EVT 4
#define BTA_GATTS_CONF_EVT 5
#define BTA_GATTS_DEREG_EVT 6
#define BTA_GATTS_CREATE_EVT 7
#define BTA_GATTS_ADD_INCL_SRVC_EVT 8
#define BTA_GATTS_ADD_CHAR_EVT 9
#define BTA_GATTS_ADD_CHAR_DESCR_EVT 10
#define BTA_GATTS_DELELTE_EVT 11
#define BTA_GATTS_START_EVT 12
#define BTA_GATTS_STOP_EVT 13
#define BTA_GATTS_CONNECT_EVT 14
#define BTA_GATTS_DISCONNECT_EVT 15
#define BTA_GATTS_OPEN_EVT 16
#define BTA_GATTS_CANCEL_OPEN_EVT 17
#define BTA_GATTS_CLOSE_EVT 18
#define BTA_GATTS_LISTEN_EVT 19
#define BTA_GATTS_CONGEST_EVT 20

typedef struct {
  tBTA_GATTS_IF server_if;
  tBTA_GATT_STATUS status;
} tBTA_GATTS_REG_OPER;

typedef struct {
  BD_ADDR remote_bda;
  UINT32 trans_id;
  UINT16 conn_id;
  tGATTS_DATA *p_data;
} tBTA_GATTS_REQ;

typedef struct {
  UINT16 conn_id;
  tBTA_GATT_STATUS status;
  UINT16 handle;
} tBTA_GATTS_CONF;

typedef struct {
  tBTA_GATTS_IF server_if;
  UINT16 service_id;
  tBTA_GATT_STATUS status;
} tBTA_GATTS_CREATE;

typedef struct {
  tBTA_GATTS_IF server_if;
  UINT16 service_id;
  UINT16 attr_id;
  tBTA_GATT_STATUS status;
} tBTA_GATTS_ADD_RESULT;

typedef struct {
  tBTA_GATTS_IF server_if;
  UINT16 service_id;
  tBTA_GATT_STATUS status;
} tBTA_GATTS_SRVC_OPER;

typedef struct {
  tBTA_GATTS_IF server_if;
  BD_ADDR remote_bda;
  UINT16 conn_id;
  tBTA_GATT_REASON reason;
  UINT8 transport;
} tBTA_GATTS_CONN;

typedef struct {
  UINT16 conn_id;
  BOOLEAN congested;
} tBTA_GATTS_CONGEST;

typedef union {
  tBTA_GATTS_REG_OPER reg_oper;
  tBTA_GATTS_CREATE create;
  tBTA_GATTS_SRVC_OPER srvc_oper;
  tBTA_GATT_STATUS status;
  tBTA_GATTS_ADD_RESULT add_result;
  tBTA_GATTS_REQ req_data;
  tBTA_GATTS_CONN conn;
  tBTA_GATTS_CONGEST congest;
  tBTA_GATTS_CONF confirm;
} tBTA_GATTS;

typedef void(tBTA_GATTS_CBACK)(tBTA_GATTS_EVT event, tBTA_GATTS *p_data);

/* A response value as an application hands it over: the GATT layer's response record. */
typedef tGATTS_RSP tBTA_GATTS_RSP;

/* Every request says whether it was posted: FALSE (for the registration BTA_NO_RESOURCES) when
 * no buffer carried it, and then nothing was asked and no event answers it. */
tBTA_STATUS BTA_GATTS_AppRegister(tBT_UUID *p_app_uuid, tBTA_GATTS_CBACK *p_cback);
BOOLEAN BTA_GATTS_AppDeregister(tBTA_GATTS_IF server_if);
BOOLEAN BTA_GATTS_CreateService(tBTA_GATTS_IF server_if, tBT_UUID *p_service_uuid, UINT8 inst,
                                UINT16 num_handle, BOOLEAN is_primary);
BOOLEAN BTA_GATTS_AddIncludeService(UINT16 service_id, UINT16 included_service_id);
BOOLEAN BTA_GATTS_AddCharacteristic(UINT16 service_id, tBT_UUID *p_char_uuid, tGATT_PERM perm,
                                    tGATT_CHAR_PROP property);
BOOLEAN BTA_GATTS_AddCharDescriptor(UINT16 service_id, tGATT_PERM perm, tBT_UUID *p_descr_uuid);
BOOLEAN BTA_GATTS_DeleteService(UINT16 service_id);
BOOLEAN BTA_GATTS_StartService(UINT16 service_id, tGATT_TRANSPORT sup_transport);
BOOLEAN BTA_GATTS_StopService(UINT16 service_id);
BOOLEAN BTA_GATTS_HandleValueIndication(UINT16 conn_id, UINT16 attr_id, UINT16 data_len,
                                        UINT8 *p_data, BOOLEAN need_confirm);
BOOLEAN BTA_GATTS_SendRsp(UINT16 conn_id, UINT32 trans_id, tBTA_GATT_STATUS status,
                          tBTA_GATTS_RSP *p_msg);
BOOLEAN BTA_GATTS_Open(tBTA_GATTS_IF server_if, BD_ADDR remote_bda, BOOLEAN is_direct,
                       UINT8 transport);
BOOLEAN BTA_GATTS_CancelOpen(tBTA_GATTS_IF server_if, BD_ADDR remote_bda, BOOLEAN is_direct);
BOOLEAN BTA_GATTS_Close(UINT16 conn_id);
BOOLEAN BTA_GATTS_Listen(tBTA_GATTS_IF server_if, BOOLEAN start, BD_ADDR_PTR target_bda);
void BTA_GATTS_Disable(void);

#endif /* BTA_GATTS_API_H */
