/* GATT client of the application layer (module 29): users register with an application UUID
 * and a callback, open connections to peer GATT servers and name the peer's attributes by UUID
 * and instance number. Each peer is discovered once into a cache shared by all users. Every
 * function posts to the stack task except the cache queries and the notification registration,
 * which run in the caller's task under the scheduler lock. */
#ifndef BTA_GATT_API_H
#define BTA_GATT_API_H

#include "bta/sys/bta_sys.h"
#include "include/bt_types.h"
#include "stack/gatt/gatt_api.h"

typedef UINT8 tBTA_GATTC_IF;

/* Status: the values of tGATT_STATUS plus the module's own. */
typedef UINT8 tBTA_GATT_STATUS;
#define BTA_GATT_OK 0
#define BTA_GATT_NO_RESOURCES 0x80
#define BTA_GATT_INTERNAL_ERROR 0x81
#define BTA_GATT_WRONG_STATE 0x82
#define BTA_GATT_DB_FULL 0x83
#define BTA_GATT_BUSY 0x84
#define BTA_GATT_ERROR 0x85
#define BTA_GATT_CMD_STARTED 0x86
#define BTA_GATT_ILLEGAL_PARAMETER 0x87
#define BTA_GATT_MORE 0x8A
#define BTA_GATT_CANCEL 0x92

typedef UINT16 tBTA_GATT_REASON;
#define BTA_GATT_CONN_TERMINATE_LOCAL_HOST 0x16
#define BTA_GATT_CONN_NONE 0x0101

typedef UINT8 tBTA_GATT_AUTH_REQ;
typedef UINT8 tBTA_GATT_TRANSPORT;

/* Write types. */
typedef UINT8 tBTA_GATTC_WRITE_TYPE;
#define BTA_GATTC_TYPE_WRITE_NO_RSP 1
#define BTA_GATTC_TYPE_WRITE 2
#define BTA_GATTC_WRITE_PREPARE 3

/* Events to a user. */
typedef UINT8 tBTA_GATTC_EVT;
#define BTA_GATTC_REG_EVT 0
#define BTA_GATTC_DEREG_EVT 1
#define BTA_GATTC_OPEN_EVT 2
#define BTA_GATTC_READ_CHAR_EVT 3
#define BTA_GATTC_WRITE_CHAR_EVT 4
#define BTA_GATTC_CLOSE_EVT 5
#define BTA_GATTC_SEARCH_CMPL_EVT 6
#define BTA_GATTC_SEARCH_RES_EVT 7
#define BTA_GATTC_READ_DESCR_EVT 8
#define BTA_GATTC_WRITE_DESCR_EVT 9
#define BTA_GATTC_NOTIF_EVT 10
#define BTA_GATTC_PREP_WRITE_EVT 11
#define BTA_GATTC_EXEC_EVT 12
#define BTA_GATTC_ACL_EVT 13
#define BTA_GATTC_CANCEL_OPEN_EVT 14
#define BTA_GATTC_SRVC_CHG_EVT 15
#define BTA_GATTC_LISTEN_EVT 16
#define BTA_GATTC_CFG_MTU_EVT 17
#define BTA_GATTC_CONGEST_EVT 18

/* Attribute identifiers. */
typedef struct {
  tBT_UUID uuid;
  UINT8 inst_id;
} tBTA_GATT_ID;

typedef struct {
  tBTA_GATT_ID id;
  BOOLEAN is_primary;
} tBTA_GATT_SRVC_ID;

typedef struct {
  tBTA_GATT_SRVC_ID srvc_id;
  tBTA_GATT_ID char_id;
} tBTA_GATTC_CHAR_ID;

typedef struct {
  tBTA_GATTC_CHAR_ID char_id;
  tBTA_GATT_ID descr_id;
} tBTA_GATTC_CHAR_DESCR_ID;

typedef struct {
  tBTA_GATT_SRVC_ID srvc_id;
  tBTA_GATT_SRVC_ID incl_svc_id;
} tBTA_GATTC_INCL_SVC_ID;

#define BTA_GATTC_ATTR_TYPE_CHAR_ID 0
#define BTA_GATTC_ATTR_TYPE_DESCR_ID 1
typedef struct {
  UINT8 id_type;
  union {
    tBTA_GATTC_CHAR_ID char_id;
    tBTA_GATTC_CHAR_DESCR_ID char_descr_id;
  } id_value;
} tBTA_GATTC_ATTR_ID;

#define BTA_GATTC_MULTI_MAX GATT_MAX_READ_MULTI_HANDLES
typedef struct {
  UINT8 num_attr;
  tBTA_GATTC_ATTR_ID id_list[BTA_GATTC_MULTI_MAX];
} tBTA_GATTC_MULTI;

typedef struct {
  UINT16 len;
  UINT8 *p_value;
} tBTA_GATT_UNFMT;

/* A read value: the handles of a Characteristic Aggregate Format as descriptor identifiers, or
 * the bytes as received. */
#define BTA_GATTC_AGGR_MAX 10
typedef struct {
  UINT8 num_pres_fmt;
  tBTA_GATTC_CHAR_DESCR_ID pre_format[BTA_GATTC_AGGR_MAX];
} tBTA_GATT_CHAR_AGGRE_VALUE;

typedef union {
  tBTA_GATT_CHAR_AGGRE_VALUE aggre_value;
  tBTA_GATT_UNFMT unformat;
} tBTA_GATT_READ_VAL;

/* Event records. */
typedef struct {
  tBTA_GATT_STATUS status;
  tBTA_GATTC_IF client_if;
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
  tBTA_GATT_SRVC_ID srvc_id;
  tBTA_GATT_ID char_id;
  tBTA_GATT_ID descr_type;
  tBTA_GATT_READ_VAL *p_value;
} tBTA_GATTC_READ;

typedef struct {
  tBTA_GATT_STATUS status;
  UINT16 conn_id;
  tBTA_GATT_SRVC_ID srvc_id;
  tBTA_GATT_ID char_id;
  tBTA_GATT_ID descr_type;
} tBTA_GATTC_WRITE;

typedef struct {
  tBTA_GATT_STATUS status;
  UINT16 conn_id;
  tBTA_GATTC_IF client_if;
  BD_ADDR remote_bda;
  tBTA_GATT_REASON reason;
} tBTA_GATTC_CLOSE;

typedef struct {
  tBTA_GATT_STATUS status;
  UINT16 conn_id;
} tBTA_GATTC_SEARCH_CMPL;

typedef struct {
  UINT16 conn_id;
  tBTA_GATT_SRVC_ID service_uuid;
} tBTA_GATTC_SRVC_RES;

typedef struct {
  UINT16 conn_id;
  BD_ADDR bda;
  tBTA_GATTC_CHAR_ID char_id;
  tBTA_GATT_ID descr_type;
  UINT16 len;
  UINT8 value[GATT_MAX_ATTR_LEN];
  BOOLEAN is_notify;
} tBTA_GATTC_NOTIFY;

typedef struct {
  tBTA_GATT_STATUS status;
  UINT16 conn_id;
} tBTA_GATTC_EXEC_CMPL;

typedef struct {
  tBTA_GATT_STATUS status;
  UINT16 conn_id;
  UINT16 mtu;
} tBTA_GATTC_CFG_MTU;

typedef struct {
  UINT16 conn_id;
  BOOLEAN congested;
} tBTA_GATTC_CONGEST;

typedef union {
  tBTA_GATT_STATUS status;
  tBTA_GATTC_REG reg_oper;
  tBTA_GATTC_OPEN open;
  tBTA_GATTC_READ read;
  tBTA_GATTC_WRITE write;
  tBTA_GATTC_CLOSE close;
  tBTA_GATTC_SEARCH_CMPL search_cmpl;
  tBTA_GATTC_SRVC_RES srvc_res;
  tBTA_GATTC_NOTIFY notify;
  tBTA_GATTC_EXEC_CMPL exec_cmpl;
  BD_ADDR remote_bda;
  tBTA_GATTC_CFG_MTU cfg_mtu;
  tBTA_GATTC_CONGEST congest;
} tBTA_GATTC;

typedef void(tBTA_GATTC_CBACK)(tBTA_GATTC_EVT event, tBTA_GATTC *p_data);

/* One stored attribute-cache record, the unit in which caches cross to the client application
 * and back: 28 bytes, multi-byte fields least significant byte first. */
#define BTA_GATTC_ATTR_TYPE_INCL_SRVC 0
#define BTA_GATTC_ATTR_TYPE_CHAR 1
#define BTA_GATTC_ATTR_TYPE_CHAR_DESCR 2
#define BTA_GATTC_ATTR_TYPE_SRVC 3
typedef struct {
  tBT_UUID uuid;
  UINT16 s_handle;
  UINT16 e_handle;
  UINT8 attr_type;
  UINT8 id;
  UINT8 prop;
  BOOLEAN is_primary;
} tBTA_GATTC_NV_ATTR;
#define BTA_GATTC_NV_ATTR_SIZE 28
#define BTA_GATTC_NV_LOAD_MAX 10

/* Every request that posts a message says whether it was posted: FALSE (for the registration
 * BTA_NO_RESOURCES) when no buffer carried it, and then nothing was asked and no event answers
 * it (no BTA_GATTC_REG_EVT, DEREG_EVT, OPEN_EVT, CLOSE_EVT, CFG_MTU_EVT, SEARCH_CMPL_EVT, read,
 * write or execute completion), so that a caller waiting for that event answers its own caller
 * at once. */

/* Registration and connections. */
tBTA_STATUS BTA_GATTC_AppRegister(tBT_UUID *p_app_uuid, tBTA_GATTC_CBACK *p_client_cb);
BOOLEAN BTA_GATTC_AppDeregister(tBTA_GATTC_IF client_if);
BOOLEAN BTA_GATTC_Open(tBTA_GATTC_IF client_if, BD_ADDR remote_bda, BOOLEAN is_direct,
                       UINT8 transport);
BOOLEAN BTA_GATTC_CancelOpen(tBTA_GATTC_IF client_if, BD_ADDR remote_bda, BOOLEAN is_direct);
BOOLEAN BTA_GATTC_Close(UINT16 conn_id);
BOOLEAN BTA_GATTC_ConfigureMTU(UINT16 conn_id, UINT16 mtu);
BOOLEAN BTA_GATTC_Refresh(BD_ADDR remote_bda);
BOOLEAN BTA_GATTC_Listen(tBTA_GATTC_IF client_if, BOOLEAN start, BD_ADDR_PTR target_bda);
void BTA_GATTC_Disable(void);

/* Service search and the synchronous cache queries. */
BOOLEAN BTA_GATTC_ServiceSearchRequest(UINT16 conn_id, tBT_UUID *p_srvc_uuid);
tBTA_GATT_STATUS BTA_GATTC_GetFirstChar(UINT16 conn_id, tBTA_GATT_SRVC_ID *p_srvc_id,
                                        tBT_UUID *p_char_uuid_cond,
                                        tBTA_GATTC_CHAR_ID *p_char_result, UINT8 *p_property);
tBTA_GATT_STATUS BTA_GATTC_GetNextChar(UINT16 conn_id, tBTA_GATTC_CHAR_ID *p_start_char_id,
                                       tBT_UUID *p_char_uuid_cond,
                                       tBTA_GATTC_CHAR_ID *p_char_result, UINT8 *p_property);
tBTA_GATT_STATUS BTA_GATTC_GetFirstCharDescr(UINT16 conn_id, tBTA_GATTC_CHAR_ID *p_char_id,
                                             tBT_UUID *p_descr_uuid_cond,
                                             tBTA_GATTC_CHAR_DESCR_ID *p_descr_result);
tBTA_GATT_STATUS BTA_GATTC_GetNextCharDescr(UINT16 conn_id,
                                            tBTA_GATTC_CHAR_DESCR_ID *p_start_descr_id,
                                            tBT_UUID *p_descr_uuid_cond,
                                            tBTA_GATTC_CHAR_DESCR_ID *p_descr_result);
tBTA_GATT_STATUS BTA_GATTC_GetFirstIncludedService(UINT16 conn_id, tBTA_GATT_SRVC_ID *p_srvc_id,
                                                   tBT_UUID *p_uuid_cond,
                                                   tBTA_GATTC_INCL_SVC_ID *p_result);
tBTA_GATT_STATUS BTA_GATTC_GetNextIncludedService(UINT16 conn_id,
                                                  tBTA_GATTC_INCL_SVC_ID *p_start_id,
                                                  tBT_UUID *p_uuid_cond,
                                                  tBTA_GATTC_INCL_SVC_ID *p_result);

/* Operations. */
BOOLEAN BTA_GATTC_ReadCharacteristic(UINT16 conn_id, tBTA_GATTC_CHAR_ID *p_char_id,
                                     tBTA_GATT_AUTH_REQ auth_req);
BOOLEAN BTA_GATTC_ReadCharDescr(UINT16 conn_id, tBTA_GATTC_CHAR_DESCR_ID *p_descr_id,
                                tBTA_GATT_AUTH_REQ auth_req);
BOOLEAN BTA_GATTC_ReadMultiple(UINT16 conn_id, tBTA_GATTC_MULTI *p_read_multi,
                               tBTA_GATT_AUTH_REQ auth_req);
BOOLEAN BTA_GATTC_WriteCharValue(UINT16 conn_id, tBTA_GATTC_CHAR_ID *p_char_id,
                                 tBTA_GATTC_WRITE_TYPE write_type, UINT16 len, UINT8 *p_value,
                                 tBTA_GATT_AUTH_REQ auth_req);
BOOLEAN BTA_GATTC_WriteCharDescr(UINT16 conn_id, tBTA_GATTC_CHAR_DESCR_ID *p_char_descr_id,
                                 tBTA_GATTC_WRITE_TYPE write_type, tBTA_GATT_UNFMT *p_data,
                                 tBTA_GATT_AUTH_REQ auth_req);
BOOLEAN BTA_GATTC_PrepareWrite(UINT16 conn_id, tBTA_GATTC_CHAR_ID *p_char_id, UINT16 offset,
                               UINT16 len, UINT8 *p_value, tBTA_GATT_AUTH_REQ auth_req);
BOOLEAN BTA_GATTC_PrepareWriteDescr(UINT16 conn_id, tBTA_GATTC_CHAR_DESCR_ID *p_char_descr_id,
                                    UINT16 offset, UINT16 len, UINT8 *p_value,
                                    tBTA_GATT_AUTH_REQ auth_req);
BOOLEAN BTA_GATTC_ExecuteWrite(UINT16 conn_id, BOOLEAN is_execute);
BOOLEAN BTA_GATTC_SendIndConfirm(UINT16 conn_id, tBTA_GATTC_CHAR_ID *p_char_id);

/* Notification registry. */
tBTA_GATT_STATUS BTA_GATTC_RegisterForNotifications(tBTA_GATTC_IF client_if, BD_ADDR bda,
                                                    tBTA_GATTC_CHAR_ID *p_char_id);
tBTA_GATT_STATUS BTA_GATTC_DeregisterForNotifications(tBTA_GATTC_IF client_if, BD_ADDR bda,
                                                      tBTA_GATTC_CHAR_ID *p_char_id);

#endif /* BTA_GATT_API_H */
