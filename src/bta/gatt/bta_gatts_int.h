/* GATT server of the application layer: control block and internal messages. Everything runs
 * in the stack task. */
#ifndef BTA_GATTS_INT_H
#define BTA_GATTS_INT_H

#include "bta/gatt/bta_gatts_api.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"

/* Requests to the GATT server reach the stack task as messages, and this header fixes their codes,
   their layouts and the state the handlers work on. The message structs all begin with a BT_HDR,
   so one pointer can be read as whichever member of tBTA_GATTS_DATA its event calls for.
   bta_gatts_hdl_event hands a message either to a handler that takes the whole control block or,
   after a lookup by service id, to an action on one service. Registrations and services sit in two
   fixed arrays, and a service points to its owner by index. */
enum {
  /* The module id fills the high byte: with module 30 this is 0x1E00, and the events below count
     on from it as 0x1E01, 0x1E02 and so forth. */
  BTA_GATTS_API_REG_EVT = BTA_ID_GATTS << 8,
  BTA_GATTS_INT_START_IF_EVT,
  BTA_GATTS_API_DEREG_EVT,
  BTA_GATTS_API_CREATE_SRVC_EVT,
  BTA_GATTS_API_INDICATION_EVT,
  /* From here to BTA_GATTS_API_STOP_SRVC_EVT the order must match bta_gatts_srvc_build_act, which
     is indexed by the distance from this value. BTA_GATTS_API_DEL_SRVC_EVT lies 3 further on and
     so picks entry 3, bta_gatts_delete_service. */
  BTA_GATTS_API_ADD_INCL_SRVC_EVT,
  BTA_GATTS_API_ADD_CHAR_EVT,
  BTA_GATTS_API_ADD_DESCR_EVT,
  BTA_GATTS_API_DEL_SRVC_EVT,
  BTA_GATTS_API_START_SRVC_EVT,
  BTA_GATTS_API_STOP_SRVC_EVT,
  BTA_GATTS_API_RSP_EVT,
  BTA_GATTS_API_OPEN_EVT,
  BTA_GATTS_API_CANCEL_OPEN_EVT,
  BTA_GATTS_API_CLOSE_EVT,
  BTA_GATTS_API_LISTEN_EVT,
  BTA_GATTS_API_DISABLE_EVT
};

#define BTA_GATTS_MAX_APP_NUM 32
#define BTA_GATTS_MAX_SRVC_NUM 32
/* Means "no index" from the registration lookup and the slot allocator. It lies outside 0 to 31,
   so compare against it before indexing rcb or srvc_cb. */
#define BTA_GATTS_INVALID_APP 0xFF
#define BTA_GATTS_ALL_APP 0xFF

typedef struct {
  BT_HDR hdr;
  tBT_UUID app_uuid;
  tBTA_GATTS_CBACK *p_cback;
} tBTA_GATTS_API_REG;

typedef struct {
  BT_HDR hdr;
  tBTA_GATTS_IF server_if;
} tBTA_GATTS_INT_START_IF;

typedef tBTA_GATTS_INT_START_IF tBTA_GATTS_API_DEREG;

typedef struct {
  BT_HDR hdr;
  tBTA_GATTS_IF server_if;
  tBT_UUID service_uuid;
  UINT16 num_handle;
  UINT8 inst;
  BOOLEAN is_pri;
} tBTA_GATTS_API_CREATE_SRVC;

typedef struct {
  BT_HDR hdr; /* layer_specific: conn_id */
  UINT16 attr_id;
  UINT16 len;
  BOOLEAN need_confirm;
  /* The value travels inside the message, so the room for it is GATT_MAX_ATTR_LEN bytes whatever
     len says. */
  UINT8 value[GATT_MAX_ATTR_LEN];
} tBTA_GATTS_API_INDICATION;

typedef struct {
  BT_HDR hdr; /* layer_specific: service id */
  UINT16 included_service_id;
} tBTA_GATTS_API_ADD_INCL_SRVC;

typedef struct {
  /* layer_specific is the service id here too, as it is for the descriptor and start messages: the
     dispatcher finds the service by it. */
  BT_HDR hdr;
  tBT_UUID char_uuid;
  tGATT_PERM perm;
  tGATT_CHAR_PROP property;
} tBTA_GATTS_API_ADD_CHAR;

typedef struct {
  BT_HDR hdr;
  tBT_UUID descr_uuid;
  tGATT_PERM perm;
} tBTA_GATTS_API_ADD_DESCR;

typedef struct {
  BT_HDR hdr;
  tGATT_TRANSPORT transport;
} tBTA_GATTS_API_START;

typedef struct {
  BT_HDR hdr; /* layer_specific: conn_id */
  UINT32 trans_id;
  tBTA_GATT_STATUS status;
  /* A pointer, not a copy: the record must still be valid when the stack task gets to the message. */
  tBTA_GATTS_RSP *p_rsp;
} tBTA_GATTS_API_RSP;

typedef struct {
  BT_HDR hdr;
  BD_ADDR remote_bda;
  tBTA_GATTS_IF server_if;
  BOOLEAN is_direct;
  UINT8 transport;
} tBTA_GATTS_API_OPEN;

/* Shares the open layout although BTA_GATTS_CancelOpen takes no transport. */
typedef tBTA_GATTS_API_OPEN tBTA_GATTS_API_CANCEL_OPEN;

typedef struct {
  BT_HDR hdr;
  /* Also a pointer, so the address it names has to outlast the wait in the queue. */
  BD_ADDR_PTR remote_bda;
  tBTA_GATTS_IF server_if;
  BOOLEAN start;
} tBTA_GATTS_API_LISTEN;

/* Close, delete and stop have no member of their own and make do with the header's fields. */
typedef union {
  BT_HDR hdr;
  tBTA_GATTS_API_REG api_reg;
  tBTA_GATTS_API_DEREG api_dereg;
  tBTA_GATTS_API_CREATE_SRVC api_create_svc;
  tBTA_GATTS_API_ADD_INCL_SRVC api_add_incl_srvc;
  tBTA_GATTS_API_ADD_CHAR api_add_char;
  tBTA_GATTS_API_ADD_DESCR api_add_char_descr;
  tBTA_GATTS_API_START api_start;
  tBTA_GATTS_API_INDICATION api_indicate;
  tBTA_GATTS_API_RSP api_rsp;
  tBTA_GATTS_API_OPEN api_open;
  tBTA_GATTS_API_CANCEL_OPEN api_cancel_open;
  tBTA_GATTS_INT_START_IF int_start_if;
  tBTA_GATTS_API_LISTEN api_listen;
} tBTA_GATTS_DATA;

typedef struct {
  BOOLEAN in_use;
  tBT_UUID app_uuid;
  tBTA_GATTS_CBACK *p_cback;
  /* Lookup key of a registration. It counts only while in_use is set, so an old value left in a
     free slot is not found. */
  tBTA_GATTS_IF gatt_if;
} tBTA_GATTS_RCB;

typedef struct {
  tBT_UUID service_uuid;
  /* Serves as the lookup key and also as the lowest handle of the service when an attribute is
     searched by handle. */
  UINT16 service_id;
  UINT8 inst_num;
  /* Index of the owner in rcb, which is why a registration must keep its slot while it has
     services. */
  UINT8 rcb_idx;
  UINT8 idx;
  /* bta_gatts_alloc_srvc_cb sets only this and rcb_idx; the other fields hold whatever the slot
     had before until its caller fills them. */
  BOOLEAN in_use;
} tBTA_GATTS_SRVC_CB;

typedef struct {
  BOOLEAN enabled;
  tBTA_GATTS_RCB rcb[BTA_GATTS_MAX_APP_NUM];
  tBTA_GATTS_SRVC_CB srvc_cb[BTA_GATTS_MAX_SRVC_NUM];
} tBTA_GATTS_CB;

extern tBTA_GATTS_CB bta_gatts_cb;

/* The persistent handle ranges a platform could keep (none here). */
typedef tGATTS_HNDL_RANGE tBTA_GATTS_HNDL_RANGE;

/* The dispatcher calls these only with an entry it has found, so p_srvc_cb is not NULL on that
   path. */
typedef void (*tBTA_GATTS_SRVC_ACT)(tBTA_GATTS_SRVC_CB *p_srvc_cb, tBTA_GATTS_DATA *p_msg);

BOOLEAN bta_gatts_hdl_event(BT_HDR *p_msg);

void bta_gatts_api_disable(tBTA_GATTS_CB *p_cb);
void bta_gatts_register(tBTA_GATTS_CB *p_cb, tBTA_GATTS_DATA *p_msg);
void bta_gatts_start_if(tBTA_GATTS_CB *p_cb, tBTA_GATTS_DATA *p_msg);
void bta_gatts_deregister(tBTA_GATTS_CB *p_cb, tBTA_GATTS_DATA *p_msg);
void bta_gatts_create_srvc(tBTA_GATTS_CB *p_cb, tBTA_GATTS_DATA *p_msg);
void bta_gatts_add_include_srvc(tBTA_GATTS_SRVC_CB *p_srvc_cb, tBTA_GATTS_DATA *p_msg);
void bta_gatts_add_char(tBTA_GATTS_SRVC_CB *p_srvc_cb, tBTA_GATTS_DATA *p_msg);
void bta_gatts_add_char_descr(tBTA_GATTS_SRVC_CB *p_srvc_cb, tBTA_GATTS_DATA *p_msg);
void bta_gatts_delete_service(tBTA_GATTS_SRVC_CB *p_srvc_cb, tBTA_GATTS_DATA *p_msg);
void bta_gatts_start_service(tBTA_GATTS_SRVC_CB *p_srvc_cb, tBTA_GATTS_DATA *p_msg);
void bta_gatts_stop_service(tBTA_GATTS_SRVC_CB *p_srvc_cb, tBTA_GATTS_DATA *p_msg);
void bta_gatts_indicate_handle(tBTA_GATTS_CB *p_cb, tBTA_GATTS_DATA *p_msg);
void bta_gatts_send_rsp(tBTA_GATTS_CB *p_cb, tBTA_GATTS_DATA *p_msg);
void bta_gatts_open(tBTA_GATTS_CB *p_cb, tBTA_GATTS_DATA *p_msg);
void bta_gatts_cancel_open(tBTA_GATTS_CB *p_cb, tBTA_GATTS_DATA *p_msg);
void bta_gatts_close(tBTA_GATTS_CB *p_cb, tBTA_GATTS_DATA *p_msg);
void bta_gatts_listen(tBTA_GATTS_CB *p_cb, tBTA_GATTS_DATA *p_msg);

tBTA_GATTS_RCB *bta_gatts_find_app_rcb_by_app_if(tBTA_GATTS_IF server_if);
UINT8 bta_gatts_find_app_rcb_idx_by_app_if(tBTA_GATTS_CB *p_cb, tBTA_GATTS_IF server_if);
tBTA_GATTS_SRVC_CB *bta_gatts_find_srvc_cb_by_srvc_id(tBTA_GATTS_CB *p_cb, UINT16 service_id);
tBTA_GATTS_SRVC_CB *bta_gatts_find_srvc_cb_by_attr_id(tBTA_GATTS_CB *p_cb, UINT16 attr_id);
UINT8 bta_gatts_alloc_srvc_cb(tBTA_GATTS_CB *p_cb, UINT8 rcb_idx);
BOOLEAN bta_gatts_uuid_compare(tBT_UUID tar, tBT_UUID src);

/* Call-outs. */
void bta_gatts_co_update_handle_range(BOOLEAN is_add, tBTA_GATTS_HNDL_RANGE *p_hndl_range);
BOOLEAN bta_gatts_co_srv_chg(tGATTS_SRV_CHG_CMD cmd, tGATTS_SRV_CHG_REQ *p_req,
                             tGATTS_SRV_CHG_RSP *p_rsp);
BOOLEAN bta_gatts_co_load_handle_range(UINT8 index, tBTA_GATTS_HNDL_RANGE *p_handle_range);

#endif /* BTA_GATTS_INT_H */
