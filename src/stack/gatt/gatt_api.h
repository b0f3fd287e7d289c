/* GATT: the public interface of the attribute layer. Applications register a gatt_if, open
 * and hold ATT links (LE fixed channel 4, BR/EDR PSM 0x1F) and run client operations on a
 * conn_id = (link index << 8) | gatt_if. Everything runs in the stack task; results come back
 * through the application's callbacks. */
#ifndef GATT_API_H
#define GATT_API_H

#include "include/bt_types.h"
#include "include/data_types.h"
#include "stack/l2cap/l2c_api.h"

/* Status codes. */
typedef UINT8 tGATT_STATUS;
/* Codes 0x01 to 0x11 are the ATT protocol's own error codes, as carried in an error response, so
   their numbers cannot be changed. Those from 0x80 up are the stack's results for its callers. */
#define GATT_SUCCESS 0x00
#define GATT_INVALID_HANDLE 0x01
#define GATT_READ_NOT_PERMIT 0x02
#define GATT_WRITE_NOT_PERMIT 0x03
#define GATT_INVALID_PDU 0x04
#define GATT_INSUF_AUTHENTICATION 0x05
#define GATT_REQ_NOT_SUPPORTED 0x06
#define GATT_INVALID_OFFSET 0x07
#define GATT_INSUF_AUTHORIZATION 0x08
#define GATT_PREPARE_Q_FULL 0x09
#define GATT_NOT_FOUND 0x0A
#define GATT_NOT_LONG 0x0B
#define GATT_INSUF_KEY_SIZE 0x0C
#define GATT_INVALID_ATTR_LEN 0x0D
#define GATT_ERR_UNLIKELY 0x0E
#define GATT_INSUF_ENCRYPTION 0x0F
#define GATT_UNSUPPORT_GRP_TYPE 0x10
#define GATT_INSUF_RESOURCE 0x11
#define GATT_NO_RESOURCES 0x80
#define GATT_INTERNAL_ERROR 0x81
#define GATT_WRONG_STATE 0x82
#define GATT_DB_FULL 0x83
#define GATT_BUSY 0x84
#define GATT_ERROR 0x85
/* Not a failure: GATTC_ConfigureMTU keeps its block when the send returns this, because the answer
   is still to come. */
#define GATT_CMD_STARTED 0x86
#define GATT_ILLEGAL_PARAMETER 0x87
#define GATT_PENDING 0x88
#define GATT_AUTH_FAIL 0x89
#define GATT_MORE 0x8A
#define GATT_INVALID_CFG 0x8B
#define GATT_SERVICE_STARTED 0x8C
/* Shares the value of GATT_SUCCESS, so a test for one also matches the other, and a switch cannot
   list both. */
#define GATT_ENCRYPED_MITM GATT_SUCCESS
#define GATT_ENCRYPED_NO_MITM 0x8D
#define GATT_NOT_ENCRYPTED 0x8E
/* Like GATT_CMD_STARTED, GATTC_ConfigureMTU treats this as a request accepted. */
#define GATT_CONGESTED 0x8F

/* ATT opcodes. */
#define GATT_RSP_ERROR 0x01
/* A response opcode is its request's plus one, as with 0x02 and 0x03. Notification, indication and
   confirmation stand outside that pairing. */
#define GATT_REQ_MTU 0x02
#define GATT_RSP_MTU 0x03
#define GATT_REQ_FIND_INFO 0x04
#define GATT_RSP_FIND_INFO 0x05
#define GATT_REQ_FIND_TYPE_VALUE 0x06
#define GATT_RSP_FIND_TYPE_VALUE 0x07
#define GATT_REQ_READ_BY_TYPE 0x08
#define GATT_RSP_READ_BY_TYPE 0x09
#define GATT_REQ_READ 0x0A
#define GATT_RSP_READ 0x0B
#define GATT_REQ_READ_BLOB 0x0C
#define GATT_RSP_READ_BLOB 0x0D
#define GATT_REQ_READ_MULTI 0x0E
#define GATT_RSP_READ_MULTI 0x0F
#define GATT_REQ_READ_BY_GRP_TYPE 0x10
#define GATT_RSP_READ_BY_GRP_TYPE 0x11
#define GATT_REQ_WRITE 0x12
#define GATT_RSP_WRITE 0x13
#define GATT_REQ_PREPARE_WRITE 0x16
#define GATT_RSP_PREPARE_WRITE 0x17
#define GATT_REQ_EXEC_WRITE 0x18
#define GATT_RSP_EXEC_WRITE 0x19
#define GATT_HANDLE_VALUE_NOTIF 0x1B
#define GATT_HANDLE_VALUE_IND 0x1D
#define GATT_HANDLE_VALUE_CONF 0x1E
/* One above the highest plain opcode, the confirmation 0x1E. The two write commands below exceed
   it because of their flag bits. */
#define GATT_OP_CODE_MAX 0x1F
/* The write request with the command bit added: 0x12 + 0x40 = 0x52. A command gets no response
   from the peer. */
#define GATT_CMD_WRITE 0x52
/* The write command with the signature bit added: 0x52 + 0x80 = 0xD2. */
#define GATT_SIGN_CMD_WRITE 0xD2
#define GATT_OP_BURST_DATA 0x20

/* Sizes. */
#define GATT_MAX_ATTR_LEN 600
/* The largest MTU GATTC_ConfigureMTU accepts, itself included. */
#define GATT_MAX_MTU_SIZE 517
/* The MTU an LE link has before any exchange, and so the smallest one that may be requested. */
#define GATT_DEF_BLE_MTU_SIZE 23
/* Interface numbers run from 1 to this value. They must fit the low byte of a conn_id, which
   limits how far it can be raised. */
#define GATT_MAX_APPS 10
/* Also the divisor that recovers a record index from a link id, so changing it changes what every
   conn_id means. */
#define GATT_MAX_PHY_CHANNEL 4
#define GATT_CL_MAX_LCB 22
#define GATT_MAX_BG_CONN_DEV 32
/* Sizes the handles array of tGATT_READ_MULTI and is the limit GATTC_Read applies to its count, so
   the two stay in step. */
#define GATT_MAX_READ_MULTI_HANDLES 10

/* Well-known attribute types. */
#define GATT_UUID_PRI_SERVICE 0x2800
#define GATT_UUID_SEC_SERVICE 0x2801
#define GATT_UUID_INCLUDE_SERVICE 0x2802
#define GATT_UUID_CHAR_DECLARE 0x2803

/* Disconnect reasons. */
typedef UINT16 tGATT_DISCONN_REASON;
/* This reason and the next are decimal forms of the HCI codes 0x13 and 0x16. */
#define GATT_CONN_TERMINATE_PEER_USER 19
#define GATT_CONN_TERMINATE_LOCAL_HOST 22
/* Does not fit in one byte, so it cannot collide with an HCI reason; this is why the reason type
   has 16 bits. */
#define GATT_CONN_CANCEL 256

/* 1 to GATT_MAX_APPS for a registered application. 0 names none: it is what a failed registration
   returns. */
typedef UINT8 tGATT_IF;

/* Requested security of a read or write. */
typedef UINT8 tGATT_AUTH_REQ;
#define GATT_AUTH_REQ_NONE 0
#define GATT_AUTH_REQ_NO_MITM 1
#define GATT_AUTH_REQ_MITM 2
#define GATT_AUTH_REQ_SIGNED_NO_MITM 3
#define GATT_AUTH_REQ_SIGNED_MITM 4

/* An attribute value. */
typedef struct {
  /* GATTC_Write finds the link from its own conn_id argument, not from this field. */
  UINT16 conn_id;
  UINT16 handle;
  /* On a write it matters only for GATT_WRITE_PREPARE, where it says where the value starts. The
     stack's copy has it reset to 0 to track progress. */
  UINT16 offset;
  /* Number of bytes used in value; GATTC_Write cuts anything above GATT_MAX_ATTR_LEN. */
  UINT16 len;
  tGATT_AUTH_REQ auth_req;
  UINT8 value[GATT_MAX_ATTR_LEN];
} tGATT_VALUE;

/* Client operation types. */
typedef UINT8 tGATTC_OPTYPE;
#define GATTC_OPTYPE_NONE 0
#define GATTC_OPTYPE_DISCOVERY 1
#define GATTC_OPTYPE_READ 2
#define GATTC_OPTYPE_WRITE 3
#define GATTC_OPTYPE_EXE_WRITE 4
#define GATTC_OPTYPE_CONFIG 5
#define GATTC_OPTYPE_NOTIFICATION 6
#define GATTC_OPTYPE_INDICATION 7

/* Discovery types. */
typedef UINT8 tGATT_DISC_TYPE;
#define GATT_DISC_SRVC_ALL 1
#define GATT_DISC_SRVC_BY_UUID 2
#define GATT_DISC_INC_SRVC 3
#define GATT_DISC_CHAR 4
#define GATT_DISC_CHAR_DSCPT 5
/* One past the last type, for range checks with >=. A new discovery type has to be numbered below
   it. */
#define GATT_DISC_MAX 6

/* Read types. */
typedef UINT8 tGATT_READ_TYPE;
#define GATT_READ_BY_TYPE 1
#define GATT_READ_BY_HANDLE 2
#define GATT_READ_MULTIPLE 3
#define GATT_READ_CHAR_VALUE 4
#define GATT_READ_PARTIAL 5
/* One past the last type; GATTC_Read refuses this value and above, and also 0. */
#define GATT_READ_MAX 6

/* Write types. */
typedef UINT8 tGATT_WRITE_TYPE;
#define GATT_WRITE_NO_RSP 1
#define GATT_WRITE 2
#define GATT_WRITE_PREPARE 3

/* Execute Write flags. */
typedef UINT8 tGATT_EXEC_FLAG;
/* Chosen by GATTC_ExecuteWrite when is_execute is FALSE. */
#define GATT_PREP_WRITE_CANCEL 0x00
#define GATT_PREP_WRITE_EXEC 0x01

typedef struct {
  /* Required, with a nonzero length, only for GATT_DISC_SRVC_BY_UUID. */
  tBT_UUID service;
  /* Both ends of the range must be nonzero. A search of the whole database runs from 0x0001 to
     0xFFFF. */
  UINT16 s_handle;
  UINT16 e_handle;
} tGATT_DISC_PARAM;

/* Serves GATT_READ_BY_TYPE and GATT_READ_CHAR_VALUE alike: a handle range and the UUID to look for
   in it. */
typedef struct {
  tGATT_AUTH_REQ auth_req;
  UINT16 s_handle;
  UINT16 e_handle;
  tBT_UUID uuid;
} tGATT_READ_BY_TYPE;

typedef struct {
  tGATT_AUTH_REQ auth_req;
  /* How many entries of handles are filled, from the first one on. */
  UINT16 num_handles;
  UINT16 handles[GATT_MAX_READ_MULTI_HANDLES];
} tGATT_READ_MULTI;

typedef struct {
  tGATT_AUTH_REQ auth_req;
  UINT16 handle;
} tGATT_READ_BY_HANDLE;

/* Begins with the same members as tGATT_READ_BY_HANDLE, and GATTC_Read relies on that to fetch the
   handle of either. Keep the two in the same order and add new members at the end. */
typedef struct {
  tGATT_AUTH_REQ auth_req;
  UINT16 handle;
  /* Where in the value the read begins; GATTC_Read places it in the block's counter. */
  UINT16 offset;
} tGATT_READ_PARTIAL;

/* The read type passed beside it tells which member is filled. Each member must keep auth_req
   first, because GATTC_Read takes it through by_handle whatever the type. */
typedef union {
  tGATT_READ_BY_TYPE service;
  /* Same type as service, which is the member GATTC_Read actually reads, so a caller may fill
     either one. Giving them different types would break that. */
  tGATT_READ_BY_TYPE char_type;
  tGATT_READ_MULTI read_multiple;
  tGATT_READ_BY_HANDLE by_handle;
  tGATT_READ_PARTIAL partial;
} tGATT_READ_PARAM;

/* Discovery results. */
typedef struct {
  tBT_UUID service_type;
  UINT16 handle;
  UINT16 s_handle;
  UINT16 e_handle;
} tGATT_INCL_SRVC;

typedef struct {
  tBT_UUID service_type;
  UINT16 s_handle;
  UINT16 e_handle;
} tGATT_GROUP_VALUE;

typedef struct {
  UINT8 char_prop;
  UINT16 val_handle;
  UINT16 handle;
  tBT_UUID char_uuid;
} tGATT_CHAR_DCLR_VAL;

typedef struct {
  tBT_UUID type;
  UINT16 handle;
} tGATT_CHAR_DESCR_INFO;

/* Carries no tag of its own; the disc_type handed to the result callback tells which member to
   read. */
typedef union {
  tGATT_INCL_SRVC incl_service;
  tGATT_GROUP_VALUE group_value;
  tGATT_CHAR_DCLR_VAL dclr_value;
  tGATT_CHAR_DESCR_INFO char_descr_info;
} tGATT_DISC_RES;

/* Data of a client completion. */
typedef union {
  /* As with discovery results, nothing in the union says which member is set; the callback's op
     and status have to be consulted. */
  tGATT_VALUE att_value;
  UINT16 mtu;
  UINT16 handle;
} tGATT_CL_COMPLETE;

/* Server request types and data; the server side defines the data. */
typedef UINT8 tGATTS_REQ_TYPE;
/* Declared ahead of its definition because the request callback below takes a pointer to it. */
typedef union t_gatts_data tGATTS_DATA;

/* The callbacks of an application. */
typedef void(tGATT_CONN_CBACK)(tGATT_IF gatt_if, BD_ADDR bda, UINT16 conn_id, BOOLEAN connected,
                               tGATT_DISCONN_REASON reason, tBT_TRANSPORT transport);
typedef void(tGATT_CMPL_CBACK)(UINT16 conn_id, tGATTC_OPTYPE op, tGATT_STATUS status,
                               tGATT_CL_COMPLETE *p_data);
typedef void(tGATT_DISC_RES_CB)(UINT16 conn_id, tGATT_DISC_TYPE disc_type, tGATT_DISC_RES *p_data);
typedef void(tGATT_DISC_CMPL_CB)(UINT16 conn_id, tGATT_DISC_TYPE disc_type, tGATT_STATUS status);
/* The trans_id has to be handed back to GATTS_SendRsp so that the answer can be matched to its
   request. */
typedef void(tGATT_REQ_CBACK)(UINT16 conn_id, UINT32 trans_id, tGATTS_REQ_TYPE type,
                              tGATTS_DATA *p_data);
typedef void(tGATT_CONGESTION_CBACK)(UINT16 conn_id, BOOLEAN congested);

/* GATT_Register copies the whole table, so changing it afterwards has no effect, while the
   functions must stay valid until GATT_Deregister. */
typedef struct {
  /* May be left null as far as GATT_StartIf is concerned, which then reports no links. */
  tGATT_CONN_CBACK *p_conn_cb;
  tGATT_CMPL_CBACK *p_cmpl_cb;
  tGATT_DISC_RES_CB *p_disc_res_cb;
  tGATT_DISC_CMPL_CB *p_disc_cmpl_cb;
  tGATT_REQ_CBACK *p_req_cb;
  tGATT_CONGESTION_CBACK *p_congestion_cb;
} tGATT_CBACK;

/* Attribute permissions; bits 12-15 hold the minimum encryption key size (n + 6 bytes, 0 none). */
typedef UINT16 tGATT_PERM;
#define GATT_PERM_READ 0x0001
#define GATT_PERM_READ_ENCRYPTED 0x0002
#define GATT_PERM_READ_ENC_MITM 0x0004
#define GATT_PERM_WRITE 0x0010
#define GATT_PERM_WRITE_ENCRYPTED 0x0020
#define GATT_PERM_WRITE_ENC_MITM 0x0040
#define GATT_PERM_WRITE_SIGNED 0x0080
#define GATT_PERM_WRITE_SIGNED_MITM 0x0100
/* Example: 0xA000 holds n = 10 and asks for a 16-byte key, 0x1000 holds n = 1 and asks for 7
   bytes. */
#define GATT_ENCRYPT_KEY_SIZE_MASK 0xF000

/* Characteristic properties. */
typedef UINT8 tGATT_CHAR_PROP;
/* Each property is one bit and the eight of them fill the byte, leaving no room for another. */
#define GATT_CHAR_PROP_BIT_BROADCAST 0x01
#define GATT_CHAR_PROP_BIT_READ 0x02
#define GATT_CHAR_PROP_BIT_WRITE_NR 0x04
#define GATT_CHAR_PROP_BIT_WRITE 0x08
#define GATT_CHAR_PROP_BIT_NOTIFY 0x10
#define GATT_CHAR_PROP_BIT_INDICATE 0x20
#define GATT_CHAR_PROP_BIT_AUTH 0x40
#define GATT_CHAR_PROP_BIT_EXT_PROP 0x80

/* Transports a service is offered on. */
typedef UINT8 tGATT_TRANSPORT;
#define GATT_TRANSPORT_BR_EDR 1
#define GATT_TRANSPORT_LE 2
/* The two transports combined as bits, 1 | 2. */
#define GATT_TRANSPORT_LE_BR_EDR 3

/* Requests handed to a server application. */
#define GATTS_REQ_TYPE_READ 1
#define GATTS_REQ_TYPE_WRITE 2
#define GATTS_REQ_TYPE_WRITE_EXEC 3
#define GATTS_REQ_TYPE_MTU 4
#define GATTS_REQ_TYPE_CONF 5

typedef struct {
  UINT16 handle;
  UINT16 offset;
  BOOLEAN is_long;
} tGATT_READ_REQ;

typedef struct {
  UINT16 handle;
  UINT16 offset;
  /* Number of valid bytes in value, which always has its full size. */
  UINT16 len;
  UINT8 value[GATT_MAX_ATTR_LEN];
  BOOLEAN need_rsp;
  BOOLEAN is_prep;
} tGATT_WRITE_REQ;

/* Completes the union declared above. The type argument of the request callback tells which member
   applies. */
union t_gatts_data {
  tGATT_READ_REQ read_req;
  tGATT_WRITE_REQ write_req;
  UINT16 handle;
  UINT16 mtu;
  tGATT_EXEC_FLAG exec_write;
};

/* An application's answer to a request. */
typedef union {
  tGATT_VALUE attr_value;
  UINT16 handle;
} tGATTS_RSP;

/* A service's assigned handle range, as saved and restored by its owner. */
typedef struct {
  /* The application is named by UUID because its gatt_if is only a slot number and may differ at
     the next registration. */
  tBT_UUID app_uuid128;
  tBT_UUID svc_uuid;
  UINT16 svc_inst;
  UINT16 s_handle;
  UINT16 e_handle;
  BOOLEAN is_primary;
} tGATTS_HNDL_RANGE;

/* Service-changed client storage. */
typedef UINT8 tGATTS_SRV_CHG_CMD;
#define GATTS_SRV_CHG_CMD_ADD_CLIENT 1
#define GATTS_SRV_CHG_CMD_UPDATE_CLIENT 2
#define GATTS_SRV_CHG_CMD_REMOVE_CLIENT 3
#define GATTS_SRV_CHG_CMD_READ_NUM_CLIENTS 4
#define GATTS_SRV_CHG_CMD_READ_CLIENT 5

typedef struct {
  BD_ADDR bda;
  BOOLEAN srv_changed;
} tGATTS_SRV_CHG;

/* The command passed with the request decides which member is meaningful. */
typedef union {
  tGATTS_SRV_CHG srv_chg;
  UINT8 client_read_index;
} tGATTS_SRV_CHG_REQ;

/* Filled in by the storage callback according to the command, since the callback's return value is
   only a BOOLEAN. */
typedef union {
  tGATTS_SRV_CHG srv_chg;
  UINT8 num_clients;
} tGATTS_SRV_CHG_RSP;

typedef void(tGATTS_NV_SAVE_CBACK)(BOOLEAN is_saved, tGATTS_HNDL_RANGE *p_hndl_range);
typedef BOOLEAN(tGATTS_NV_SRV_CHG_CBACK)(tGATTS_SRV_CHG_CMD cmd, tGATTS_SRV_CHG_REQ *p_req,
                                         tGATTS_SRV_CHG_RSP *p_rsp);

typedef struct {
  tGATTS_NV_SAVE_CBACK *p_nv_save_callback;
  tGATTS_NV_SRV_CHG_CBACK *p_srv_chg_callback;
} tGATT_APPL_INFO;

/* conn_id helpers. The high byte names the link record: its index plus GATT_MAX_PHY_CHANNEL
 * times the count of earlier links the record carried (modulo what the byte holds), so that a
 * conn_id kept for a peer that has left names no later peer on the same record; the first link
 * of each record keeps the plain index. The low byte is the registration. */
#define GATT_CREATE_CONN_ID(link_id, gatt_if) \
  ((UINT16)((((UINT8)(link_id)) << 8) | ((UINT8)(gatt_if))))
#define GATT_GET_LINK_ID(conn_id) ((UINT8)(((UINT16)(conn_id)) >> 8))
/* Example: the third link carried by record 1 has link id 1 + 4 * 2 = 9. With gatt_if 3 its
   conn_id is 0x0903, and 9 % 4 leads back to record 1. */
#define GATT_GET_TCB_IDX(conn_id) ((UINT8)(GATT_GET_LINK_ID(conn_id) % GATT_MAX_PHY_CHANNEL))
/* Keeps the low byte. A conn_id of 0 gives gatt_if 0, which is no registration. */
#define GATT_GET_GATT_IF(conn_id) ((tGATT_IF)((UINT8)(conn_id)))

/* Layer. */
void gatt_init(void);
UINT8 GATT_SetTraceLevel(UINT8 new_level);

/* Registrations and connections. */
tGATT_IF GATT_Register(tBT_UUID *p_app_uuid128, tGATT_CBACK *p_cb_info);
void GATT_Deregister(tGATT_IF gatt_if);
void GATT_StartIf(tGATT_IF gatt_if);
BOOLEAN GATT_Connect(tGATT_IF gatt_if, BD_ADDR bd_addr, BOOLEAN is_direct, tBT_TRANSPORT transport);
/* With gatt_if 0 it acts for all applications concerned with the device. */
BOOLEAN GATT_CancelConnect(tGATT_IF gatt_if, BD_ADDR bd_addr, BOOLEAN is_direct);
tGATT_STATUS GATT_Disconnect(UINT16 conn_id);
BOOLEAN GATT_GetConnectionInfor(UINT16 conn_id, tGATT_IF *p_gatt_if, BD_ADDR bd_addr,
                                tBT_TRANSPORT *p_transport);
BOOLEAN GATT_GetConnIdIfConnected(tGATT_IF gatt_if, BD_ADDR bd_addr, UINT16 *p_conn_id,
                                  tBT_TRANSPORT transport);
BOOLEAN GATT_Listen(tGATT_IF gatt_if, BOOLEAN start, BD_ADDR_PTR bd_addr);
void GATT_SetIdleTimeout(BD_ADDR bd_addr, UINT16 idle_tout, tBT_TRANSPORT transport);
/* Enables (or disables) the service-changed indication for a peer. */
void GATT_ConfigServiceChangeCCC(BD_ADDR remote_bda, BOOLEAN enable, tBT_TRANSPORT transport);

/* Client operations. */
tGATT_STATUS GATTC_ConfigureMTU(UINT16 conn_id, UINT16 mtu);
/* Discovery, read, write, execute and MTU exchange share one slot per conn_id: while one runs,
   starting another returns GATT_BUSY. */
tGATT_STATUS GATTC_Discover(UINT16 conn_id, tGATT_DISC_TYPE disc_type, tGATT_DISC_PARAM *p_param);
tGATT_STATUS GATTC_Read(UINT16 conn_id, tGATT_READ_TYPE type, tGATT_READ_PARAM *p_read);
tGATT_STATUS GATTC_Write(UINT16 conn_id, tGATT_WRITE_TYPE type, tGATT_VALUE *p_write);
tGATT_STATUS GATTC_ExecuteWrite(UINT16 conn_id, BOOLEAN is_execute);
/* Takes no operation slot, so an indication can be confirmed while a read or write is in progress. */
tGATT_STATUS GATTC_SendHandleValueConfirm(UINT16 conn_id, UINT16 handle);

/* Server: services and their attributes. */
UINT16 GATTS_CreateService(tGATT_IF gatt_if, tBT_UUID *p_svc_uuid, UINT16 svc_inst,
                           UINT16 num_handles, BOOLEAN is_pri);
UINT16 GATTS_AddIncludeService(UINT16 service_handle, UINT16 include_svc_handle);
UINT16 GATTS_AddCharacteristic(UINT16 service_handle, tBT_UUID *p_char_uuid, tGATT_PERM perm,
                               tGATT_CHAR_PROP property);
UINT16 GATTS_AddCharDescriptor(UINT16 service_handle, tGATT_PERM perm, tBT_UUID *p_descr_uuid);
BOOLEAN GATTS_DeleteService(tGATT_IF gatt_if, tBT_UUID *p_svc_uuid, UINT16 svc_inst);
BOOLEAN GATTS_AddHandleRange(tGATTS_HNDL_RANGE *p_hndl_range);
tGATT_STATUS GATTS_StartService(tGATT_IF gatt_if, UINT16 service_handle,
                                tGATT_TRANSPORT sup_transport);
void GATTS_StopService(UINT16 service_handle);
BOOLEAN GATTS_NVRegister(tGATT_APPL_INFO *p_cb_info);

/* Server: answers, notifications and indications. */
tGATT_STATUS GATTS_SendRsp(UINT16 conn_id, UINT32 trans_id, tGATT_STATUS status, tGATTS_RSP *p_msg);
tGATT_STATUS GATTS_HandleValueNotification(UINT16 conn_id, UINT16 attr_handle, UINT16 val_len,
                                           UINT8 *p_val);
/* Unlike a notification, an indication is answered by the peer with a confirmation. */
tGATT_STATUS GATTS_HandleValueIndication(UINT16 conn_id, UINT16 attr_handle, UINT16 val_len,
                                         UINT8 *p_val);

/* The stack's own GATT service and client. */
void GATT_ConfigServiceChangeCCC(BD_ADDR remote_bda, BOOLEAN enable, tBT_TRANSPORT transport);

#endif /* GATT_API_H */
