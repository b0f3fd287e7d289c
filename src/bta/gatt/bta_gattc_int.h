/* GATT client of the application layer: control block, internal messages, the connection
 * state machine and the helpers shared by its files. Everything runs in the stack task but the
 * cache queries and the notification registration, which take the scheduler lock. */
#ifndef BTA_GATTC_INT_H
#define BTA_GATTC_INT_H

#include "bta/gatt/bta_gatt_api.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "stack/btu/btu.h"
#include "stack/sdp/sdp_api.h"

/* Internal events: 0x1D00-0x1D15 drive the connection state machine. */
enum {
  /* The high byte names the module and the low byte is the row of the event in the four state
     tables, so the order of this list and the row order of every table in bta_gattc_main.cc must
     stay the same. BTA_GATTC_API_READ_EVT, the fifth entry, has low byte 0x04 and uses the fifth
     row. */
  BTA_GATTC_API_OPEN_EVT = BTA_ID_GATTC << 8,
  BTA_GATTC_INT_OPEN_FAIL_EVT,
  BTA_GATTC_API_CANCEL_OPEN_EVT,
  BTA_GATTC_INT_CANCEL_OPEN_OK_EVT,
  BTA_GATTC_API_READ_EVT,
  BTA_GATTC_API_WRITE_EVT,
  BTA_GATTC_API_EXEC_EVT,
  BTA_GATTC_API_CFG_MTU_EVT,
  BTA_GATTC_API_CLOSE_EVT,
  BTA_GATTC_API_SEARCH_EVT,
  BTA_GATTC_API_CONFIRM_EVT,
  BTA_GATTC_API_READ_MULTI_EVT,
  /* Has a row only to keep the numbering whole: bta_gattc_hdl_event handles it before any block is
     looked up, and its row in each table does nothing. */
  BTA_GATTC_API_REFRESH_EVT,
  BTA_GATTC_INT_CONN_EVT,
  BTA_GATTC_INT_DISCOVER_EVT,
  BTA_GATTC_DISCOVER_CMPL_EVT,
  BTA_GATTC_OP_CMPL_EVT,
  BTA_GATTC_INT_DISCONN_EVT,
  BTA_GATTC_START_CACHE_EVT,
  BTA_GATTC_CI_CACHE_OPEN_EVT,
  BTA_GATTC_CI_CACHE_LOAD_EVT,
  BTA_GATTC_CI_CACHE_SAVE_EVT,
  /* From here on the low byte is 0x16 or more, past the end of the state tables. These events
     concern a client or the whole module and must be handled in bta_gattc_hdl_event, since
     bta_gattc_sm_execute refuses them. */
  BTA_GATTC_INT_START_IF_EVT,
  BTA_GATTC_API_REG_EVT,
  BTA_GATTC_API_DEREG_EVT,
  BTA_GATTC_API_LISTEN_EVT,
  BTA_GATTC_API_DISABLE_EVT
};
typedef UINT16 tBTA_GATTC_INT_EVT;
/* Number of rows in each state table: low bytes 0x00 to 0x15 make 22. A new state machine event
   must go before BTA_GATTC_INT_START_IF_EVT, raise this number and add a row to all four tables. */
#define BTA_GATTC_NUM_SM_EVT 0x16

/* Limits. */
#define BTA_GATTC_CL_MAX 4
/* A block stands for one client, one address and one transport. Four clients on four servers over
   two transports could ask for 32, so an allocation can fail while client and server slots are
   still free. */
#define BTA_GATTC_CLCB_MAX 22
/* Sizes both the server slots and the table of background and listening marks, which fill up
   independently of each other. */
#define BTA_GATTC_KNOWN_SR_MAX 4
#define BTA_GATTC_CONN_MAX 4
/* The limit holds for each client, across all the servers it watches, not for each connection. */
#define BTA_GATTC_NOTIF_REG_MAX 10
#define BTA_GATTC_MAX_CACHE_CHAR 40
/* Descriptors one cache keeps: a server cannot fill the cache pool with them. */
#define BTA_GATTC_MAX_CACHE_DESCR 40
/* The pool and the size on the next line must belong together: nodes are carved by size, so a size
   above that of the pool's buffers would let them run past the end. */
#define BTA_GATTC_CACHE_POOL_ID GKI_POOL_ID_8
#define BTA_GATTC_CACHE_BUF_SIZE GKI_BUF8_SIZE
#define BTA_GATTC_SDP_DB_SIZE 1000
/* Given to the client as connection id in an open event that reports a failure before any
   connection exists. */
#define BTA_GATTC_INVALID_CONN_ID 0xFFFF

/* Messages. Pointers inside a message point behind the fixed record in the same buffer. */
typedef struct {
  /* The header has to be the first member of every message, because a message is passed around as
     BT_HDR pointer and cast to tBTA_GATTC_DATA. Its layer_specific field carries the connection id
     by which bta_gattc_hdl_event finds the block. */
  BT_HDR hdr;
  BD_ADDR remote_bda;
  tBTA_GATTC_IF client_if;
  /* TRUE asks for a connection now, FALSE for a background one, which stays marked in bg_track. */
  BOOLEAN is_direct;
  tBT_TRANSPORT transport;
} tBTA_GATTC_API_OPEN;
typedef tBTA_GATTC_API_OPEN tBTA_GATTC_API_CANCEL_OPEN;

typedef struct {
  BT_HDR hdr;
  tBTA_GATT_AUTH_REQ auth_req;
  tBTA_GATT_SRVC_ID srvc_id;
  tBTA_GATT_ID char_id;
  tBTA_GATT_ID *p_descr_type;
} tBTA_GATTC_API_READ;

typedef struct {
  BT_HDR hdr;
  tBTA_GATT_AUTH_REQ auth_req;
  tBTA_GATT_SRVC_ID srvc_id;
  tBTA_GATT_ID char_id;
  tBTA_GATT_ID *p_descr_type;
  tBTA_GATTC_WRITE_TYPE write_type;
  UINT16 offset;
  UINT16 len;
  /* As the value travels in the message's own buffer, keeping the message pointer in p_q_cmd keeps
     the value too, and freeing the message frees both. A copy of the fixed record alone would
     still point into the old buffer. */
  UINT8 *p_value;
} tBTA_GATTC_API_WRITE;

typedef struct {
  BT_HDR hdr;
  BOOLEAN is_execute;
} tBTA_GATTC_API_EXEC;

typedef struct {
  BT_HDR hdr;
  UINT16 mtu;
} tBTA_GATTC_API_CFG_MTU;

typedef struct {
  BT_HDR hdr;
  tBT_UUID *p_srvc_uuid;
} tBTA_GATTC_API_SEARCH;

typedef struct {
  BT_HDR hdr;
  tBTA_GATT_SRVC_ID srvc_id;
  tBTA_GATT_ID char_id;
} tBTA_GATTC_API_CONFIRM;

typedef struct {
  BT_HDR hdr;
  tBTA_GATT_AUTH_REQ auth_req;
  UINT8 num_attr;
  tBTA_GATTC_ATTR_ID *p_id_list;
} tBTA_GATTC_API_READ_MULTI;

/* Serves connections and disconnections alike, with the connection id in hdr.layer_specific. The
   record that bta_gattc_init_bk_conn builds fills in just the event and that id, so an action must
   take address and transport from the block, not from here. */
typedef struct {
  BT_HDR hdr;
  BD_ADDR remote_bda;
  tBTA_GATTC_IF client_if;
  UINT8 role;
  tBT_TRANSPORT transport;
  tGATT_DISCONN_REASON reason;
} tBTA_GATTC_INT_CONN;

typedef struct {
  BT_HDR hdr;
  tGATTC_OPTYPE op_code;
  tGATT_STATUS status;
  tGATT_CL_COMPLETE *p_cmpl;
} tBTA_GATTC_OP_CMPL;

typedef struct {
  BT_HDR hdr;
  tBTA_GATT_STATUS status;
} tBTA_GATTC_CI_EVT;

/* One batch of stored attributes. The array is part of the record, so unlike the requests above
   nothing here points elsewhere, and one message carries no more than BTA_GATTC_NV_LOAD_MAX
   entries. */
typedef struct {
  BT_HDR hdr;
  tBTA_GATT_STATUS status;
  UINT16 num_attr;
  tBTA_GATTC_NV_ATTR attr[BTA_GATTC_NV_LOAD_MAX];
} tBTA_GATTC_CI_LOAD;

typedef struct {
  BT_HDR hdr;
  tBTA_GATTC_IF client_if;
} tBTA_GATTC_INT_START_IF;
typedef tBTA_GATTC_INT_START_IF tBTA_GATTC_API_DEREG;

typedef struct {
  BT_HDR hdr;
  tBT_UUID app_uuid;
  tBTA_GATTC_CBACK *p_cback;
} tBTA_GATTC_API_REG;

typedef struct {
  BT_HDR hdr;
  /* NULL means any device: the mark is then kept under the all-zero address, and starting to
     listen attaches the client to every tracked link. */
  BD_ADDR_PTR remote_bda;
  tBTA_GATTC_IF client_if;
  /* TRUE sets the client's listening mark, FALSE removes it. */
  BOOLEAN start;
} tBTA_GATTC_API_LISTEN;

/* One view on every message, with hdr.event telling which member is valid. Messages are allocated
   or built at the size of their own record, so copying a whole union out of one could read past
   its end. */
typedef union {
  BT_HDR hdr;
  tBTA_GATTC_API_OPEN api_conn;
  tBTA_GATTC_API_CANCEL_OPEN api_cancel_conn;
  tBTA_GATTC_API_READ api_read;
  tBTA_GATTC_API_WRITE api_write;
  tBTA_GATTC_API_EXEC api_exec;
  tBTA_GATTC_API_CFG_MTU api_mtu;
  tBTA_GATTC_API_SEARCH api_search;
  tBTA_GATTC_API_CONFIRM api_confirm;
  tBTA_GATTC_API_READ_MULTI api_read_multi;
  tBTA_GATTC_INT_CONN int_conn;
  tBTA_GATTC_OP_CMPL op_cmpl;
  tBTA_GATTC_CI_EVT ci_open;
  tBTA_GATTC_CI_LOAD ci_load;
  tBTA_GATTC_CI_EVT ci_save;
  tBTA_GATTC_INT_START_IF int_start_if;
  tBTA_GATTC_API_DEREG api_dereg;
  tBTA_GATTC_API_REG api_reg;
  tBTA_GATTC_API_LISTEN api_listen;
} tBTA_GATTC_DATA;

/* Attribute cache: nodes carved one after the other from chained 128-byte pool buffers. */
typedef UINT8 tBTA_GATTC_ATTR_TYPE;

/* A node has no buffer of its own: it lives inside a pool buffer held by the server's cache_buffer
   queue and goes away with that buffer, so it must not be freed singly. */
typedef struct gattc_attr_cache {
  UINT8 *p_uuid; /* the UUID bytes stored right behind the node */
  struct gattc_attr_cache *p_next;
  UINT8 uuid_len;
  UINT16 attr_handle;
  /* Tells apart attributes with the same UUID. Identifiers that differ only in this number are
     unequal to bta_gattc_gattid_compare. */
  UINT8 inst_id;
  UINT8 property;
  tBTA_GATTC_ATTR_TYPE attr_type;
} tBTA_GATTC_CACHE_ATTR;

typedef struct gattc_svc_cache {
  tBTA_GATT_SRVC_ID service_uuid;
  /* Head of the service's attribute list, with the tail in the next field. Both change together
     when the list goes from empty to one node. */
  tBTA_GATTC_CACHE_ATTR *p_attr;
  tBTA_GATTC_CACHE_ATTR *p_last_attr;
  UINT16 s_handle;
  UINT16 e_handle;
  struct gattc_svc_cache *p_next;
  tBTA_GATTC_CACHE_ATTR *p_cur_char;
} tBTA_GATTC_CACHE;

/* One record of the discovery list. */
typedef struct {
  tBT_UUID uuid;
  UINT16 s_handle;
  UINT16 e_handle;
  BOOLEAN is_primary;
  UINT8 srvc_inst_id;
  UINT8 property;
} tBTA_GATTC_ATTR_REC;

/* Cache states of a server. */
#define BTA_GATTC_IDLE_ST 0
/* Zero, so a slot cleared by bta_gattc_srcb_alloc starts idle. BTA_GATTC_IDLE_ST above has the
   same value but belongs to the connection block, where it selects the first state table. */
#define BTA_GATTC_SERV_IDLE 0
#define BTA_GATTC_SERV_LOAD 1
#define BTA_GATTC_SERV_SAVE 2
#define BTA_GATTC_SERV_DISC 3
#define BTA_GATTC_SERV_DISC_ACT 4

/* What is known of one remote device, shared by all connection blocks to its address. The slot
   outlives its connections so that the cache can serve the next one, until bta_gattc_srcb_alloc
   needs the place for another device. */
typedef struct {
  BOOLEAN in_use;
  BD_ADDR server_bda;
  BOOLEAN connected;
  UINT8 state;
  tBTA_GATTC_CACHE *p_srvc_cache;
  tBTA_GATTC_CACHE *p_cur_srvc;
  /* Owns the memory behind p_srvc_cache and all its nodes. It must be released with
     bta_gattc_free_cache before the record is cleared, or the buffers would be lost to the pool. */
  BUFFER_Q cache_buffer;
  UINT8 *p_free;
  UINT16 free_byte;
  UINT8 update_count;
  /* Blocks that point at this slot. While it is above zero the slot can't be given to another
     device; when it falls to zero, bta_gattc_clcb_dealloc resets the link's fields and leaves the
     cache. */
  UINT8 num_clcb;
  tBTA_GATTC_ATTR_REC *p_srvc_list;
  UINT8 cur_srvc_idx;
  UINT8 cur_char_idx;
  UINT8 next_avail_idx;
  UINT8 total_srvc;
  UINT8 total_char;
  UINT8 total_descr; /* descriptor nodes in the cache */
  UINT8 srvc_hdl_chg;
  UINT16 attr_index;
  /* Belongs to the link, not to the device: it returns to 0 when the last block is freed. */
  UINT16 mtu;
  BOOLEAN sdp_wait; /* its BR/EDR discovery waits for another's SDP search to end */
} tBTA_GATTC_SERV;

/* One characteristic a client wants notifications from, keyed by address and not by connection id,
   so it can be registered before the device is connected. */
typedef struct {
  BOOLEAN in_use;
  BD_ADDR remote_bda;
  tBTA_GATTC_CHAR_ID char_id;
} tBTA_GATTC_NOTIF_REG;

typedef struct {
  tBTA_GATTC_CBACK *p_cback;
  BOOLEAN in_use;
  /* The interface number the GATT layer knows the client by. It also picks the client's bit in the
     16-bit masks of bg_track, so a usable value lies between 1 and 16. */
  tBTA_GATTC_IF client_if;
  /* Raised and lowered with the blocks that point at this client, in bta_gattc_clcb_alloc and
     bta_gattc_clcb_dealloc. */
  UINT8 num_clcb;
  BOOLEAN dereg_pending;
  tBT_UUID app_uuid;
  tBTA_GATTC_NOTIF_REG notif_reg[BTA_GATTC_NOTIF_REG_MAX];
} tBTA_GATTC_RCB;

/* Connection block states. */
enum { BTA_GATTC_W4_CONN_ST = 1, BTA_GATTC_CONN_ST, BTA_GATTC_DISCOVER_ST };
/* The values 0 to 3 index bta_gattc_st_tbl, so a new state needs a table at the same position
   there. Idle being 0, a block fresh from memset is idle. */
typedef UINT8 tBTA_GATTC_STATE;

/* op_flag bits. */
#define BTA_GATTC_OP_PENDING 0x01
#define BTA_GATTC_OPEN_SENT 0x02

/* auto_update values. */
#define BTA_GATTC_NO_SCHEDULE 0
#define BTA_GATTC_DISC_WAITING 0x01
#define BTA_GATTC_REQ_WAITING 0x10

/* One client's use of one device over one transport. These three together are the key; bta_conn_id
   is filled in later, once the connection has an id. */
typedef struct {
  UINT16 bta_conn_id;
  BD_ADDR bda;
  tBT_TRANSPORT transport;
  /* Not NULL while in_use is set: bta_gattc_clcb_alloc refuses to hand out a block without a
     client and a server slot, and lookups follow this pointer untested. */
  tBTA_GATTC_RCB *p_rcb;
  tBTA_GATTC_SERV *p_srcb;
  /* The one request held back during discovery. The block owns the buffer from bta_gattc_enqueue
     on, and bta_gattc_clcb_dealloc frees it if it is still there. */
  tBTA_GATTC_DATA *p_q_cmd;
  BOOLEAN in_use;
  tBTA_GATTC_STATE state;
  tBTA_GATT_STATUS status;
  /* BTA_GATTC_OP_PENDING lives only within one run of bta_gattc_sm_execute, as word from the
     action that the message was kept. Whether a request is waiting is told by p_q_cmd. */
  UINT8 op_flag;
  UINT8 auto_update;
  BOOLEAN disc_active;
} tBTA_GATTC_CLCB;

/* The clients that want a device connected without a direct open. An entry under the all-zero
   address stands for any device, and an entry is released once both masks are 0. */
typedef struct {
  BOOLEAN in_use;
  BD_ADDR remote_bda;
  /* One bit for each client, client_if 3 being 0x0004. This mask is for links started from this
     side, where the local role is master; the next is for listening, where the role is slave. */
  UINT16 cif_mask;
  UINT16 cif_adv_mask;
} tBTA_GATTC_BG_TCK;

/* A device that connected to this side, noted whether or not a client wanted it. A client that
   starts to listen later is attached to such links through this list. */
typedef struct {
  BOOLEAN in_use;
  BD_ADDR remote_bda;
} tBTA_GATTC_CONN;

/* Zero, so the module counts as disabled before anything has set up the control block. */
#define BTA_GATTC_STATE_DISABLED 0
#define BTA_GATTC_STATE_ENABLING 1
#define BTA_GATTC_STATE_ENABLED 2
#define BTA_GATTC_STATE_DISABLING 3

typedef struct {
  UINT8 state;
  tBTA_GATTC_CONN conn_track[BTA_GATTC_CONN_MAX];
  tBTA_GATTC_BG_TCK bg_track[BTA_GATTC_KNOWN_SR_MAX];
  tBTA_GATTC_RCB cl_rcb[BTA_GATTC_CL_MAX];
  tBTA_GATTC_CLCB clcb[BTA_GATTC_CLCB_MAX];
  tBTA_GATTC_SERV known_server[BTA_GATTC_KNOWN_SR_MAX];
  /* There is one discovery database for the whole module, so only one SDP search can run at a
     time; other servers wait with sdp_wait set. */
  tSDP_DISCOVERY_DB *p_sdp_db;
  UINT16 sdp_conn_id;
  /* Connection events kept, oldest first, while no buffer carried them, handed on by
   * bta_gattc_settle: the records, and beside them their client, connection and kind in the
   * shared kept list, which says what a full list gives up (never a disconnection). */
  tBTA_GATTC_INT_CONN kept_conn[BTU_PEND_MAX];
  tBTU_PEND kept;
} tBTA_GATTC_CB;

extern tBTA_GATTC_CB bta_gattc_cb;
extern const tBTA_SYS_REG bta_gattc_reg;
extern tGATT_CBACK bta_gattc_cl_cback;

/* Query types of the cache queries. */
#define BTA_GATTC_QUERY_INCL_SRVC 0
#define BTA_GATTC_QUERY_CHAR 1
#define BTA_GATTC_QUERY_DESCR 2

/* Main. */
BOOLEAN bta_gattc_hdl_event(BT_HDR *p_msg);
/* Hands on the connection events kept (the stack task's settle run). */
void bta_gattc_settle(void);
/* The return value says who owns p_data afterwards: TRUE leaves it with the caller, FALSE means
   the block now holds it and the caller must not free it. */
BOOLEAN bta_gattc_sm_execute(tBTA_GATTC_CLCB *p_clcb, UINT16 event, tBTA_GATTC_DATA *p_data);

/* Registrations and module-wide requests. */
void bta_gattc_register(tBTA_GATTC_DATA *p_data);
void bta_gattc_start_if(tBTA_GATTC_DATA *p_msg);
/* May be handed NULL, because bta_gattc_hdl_event passes on the result of its client lookup
   untested. */
void bta_gattc_deregister(tBTA_GATTC_RCB *p_clreg);
void bta_gattc_deregister_cmpl(tBTA_GATTC_RCB *p_clreg);
void bta_gattc_disable(void);
void bta_gattc_process_api_open(tBTA_GATTC_DATA *p_msg);
void bta_gattc_process_api_open_cancel(tBTA_GATTC_DATA *p_msg);
void bta_gattc_process_api_refresh(tBTA_GATTC_DATA *p_msg);
void bta_gattc_listen(tBTA_GATTC_DATA *p_msg);

/* Actions. */
typedef void (*tBTA_GATTC_ACTION)(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data);
/* An action runs with the block's state already moved to the one its table row names. To keep
   p_data beyond the call it has to go through bta_gattc_enqueue. */
void bta_gattc_open(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data);
void bta_gattc_open_fail(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data);
void bta_gattc_open_error(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data);
void bta_gattc_cancel_open(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data);
void bta_gattc_cancel_open_ok(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data);
void bta_gattc_cancel_open_error(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data);
void bta_gattc_conn(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data);
void bta_gattc_start_discover(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data);
void bta_gattc_disc_cmpl(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data);
void bta_gattc_q_cmd(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data);
void bta_gattc_close(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data);
void bta_gattc_close_fail(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data);
void bta_gattc_read(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data);
void bta_gattc_write(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data);
void bta_gattc_op_cmpl(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data);
void bta_gattc_search(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data);
void bta_gattc_fail(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data);
void bta_gattc_confirm(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data);
void bta_gattc_execute(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data);
void bta_gattc_read_multi(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data);
void bta_gattc_ci_open(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data);
void bta_gattc_ci_load(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data);
void bta_gattc_ci_save(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data);
void bta_gattc_cache_open(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data);
void bta_gattc_ignore_op_cmpl(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data);
void bta_gattc_disc_close(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data);
void bta_gattc_restart_discover(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data);
void bta_gattc_cfg_mtu(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data);

/* Sends an operation's event with a status when a request cannot run. */
void bta_gattc_req_fail_evt(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data,
                            tBTA_GATT_STATUS status);

/* Utilities. */
tBTA_GATTC_RCB *bta_gattc_cl_get_regcb(UINT8 client_if);
tBTA_GATTC_CLCB *bta_gattc_find_clcb_by_cif(UINT8 client_if, BD_ADDR remote_bda,
                                            tBT_TRANSPORT transport);
tBTA_GATTC_CLCB *bta_gattc_find_clcb_by_conn_id(UINT16 conn_id);
/* A new block is idle and has connection id 0; the id has to be set before events can find the
   block by it. */
tBTA_GATTC_CLCB *bta_gattc_clcb_alloc(tBTA_GATTC_IF client_if, BD_ADDR remote_bda,
                                      tBT_TRANSPORT transport);
void bta_gattc_clcb_dealloc(tBTA_GATTC_CLCB *p_clcb);
tBTA_GATTC_CLCB *bta_gattc_find_alloc_clcb(tBTA_GATTC_IF client_if, BD_ADDR remote_bda,
                                           tBT_TRANSPORT transport);
tBTA_GATTC_SERV *bta_gattc_find_srcb(BD_ADDR bda);
tBTA_GATTC_SERV *bta_gattc_srcb_alloc(BD_ADDR bda);
tBTA_GATTC_SERV *bta_gattc_find_srvr_cache(BD_ADDR bda);
tBTA_GATTC_SERV *bta_gattc_find_scb_by_cid(UINT16 conn_id);
BOOLEAN bta_gattc_enqueue(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data);
BOOLEAN bta_gattc_uuid_compare(tBT_UUID *p_src, tBT_UUID *p_tar, BOOLEAN is_precise);
BOOLEAN bta_gattc_gattid_compare(tBTA_GATT_ID *p_src, tBTA_GATT_ID *p_tar);
BOOLEAN bta_gattc_srvcid_compare(tBTA_GATT_SRVC_ID *p_src, tBTA_GATT_SRVC_ID *p_tar);
BOOLEAN bta_gattc_charid_compare(tBTA_GATTC_CHAR_ID *p_src, tBTA_GATTC_CHAR_ID *p_tar);
void bta_gatt_convert_uuid16_to_uuid128(UINT8 uuid_128[LEN_UUID_128], UINT16 uuid_16);
UINT8 bta_gattc_num_reg_app(void);
void bta_gattc_send_open_cback(tBTA_GATTC_RCB *p_clreg, tBTA_GATT_STATUS status, BD_ADDR remote_bda,
                               UINT16 conn_id, tBT_TRANSPORT transport, UINT16 mtu);

/* Notification registry, background connections, listening. */
BOOLEAN bta_gattc_check_notif_registry(tBTA_GATTC_RCB *p_clreg, tBTA_GATTC_SERV *p_srcb,
                                       tBTA_GATTC_NOTIFY *p_notify);
void bta_gattc_clear_notif_registration(UINT16 conn_id);
BOOLEAN bta_gattc_mark_bg_conn(tBTA_GATTC_IF client_if, BD_ADDR_PTR remote_bda_ptr, BOOLEAN add,
                               BOOLEAN is_listen);
BOOLEAN bta_gattc_check_bg_conn(tBTA_GATTC_IF client_if, BD_ADDR remote_bda, UINT8 role);
tBTA_GATTC_CONN *bta_gattc_conn_alloc(BD_ADDR remote_bda);
tBTA_GATTC_CONN *bta_gattc_conn_find(BD_ADDR remote_bda);
tBTA_GATTC_CONN *bta_gattc_conn_find_alloc(BD_ADDR remote_bda);
BOOLEAN bta_gattc_conn_dealloc(BD_ADDR remote_bda);
tBTA_GATTC_CLCB *bta_gattc_find_int_conn_clcb(tBTA_GATTC_DATA *p_msg);
tBTA_GATTC_CLCB *bta_gattc_find_int_disconn_clcb(tBTA_GATTC_DATA *p_msg);
void bta_gattc_init_bk_conn(tBTA_GATTC_API_OPEN *p_data, tBTA_GATTC_RCB *p_clreg);
void bta_gattc_cancel_bk_conn(tBTA_GATTC_API_CANCEL_OPEN *p_data);
void bta_gattc_process_listen_all(UINT8 cif);
void bta_gattc_init_clcb_conn(UINT8 cif, BD_ADDR remote_bda);

/* Attribute cache. */
tBTA_GATT_STATUS bta_gattc_init_cache(tBTA_GATTC_SERV *p_srvc_cb);
void bta_gattc_free_cache(tBTA_GATTC_SERV *p_srcb);
tBTA_GATT_STATUS bta_gattc_discover_pri_service(UINT16 conn_id, tBTA_GATTC_SERV *p_server_cb,
                                                UINT8 disc_type);
void bta_gattc_disc_res_cback(UINT16 conn_id, tGATT_DISC_TYPE disc_type, tGATT_DISC_RES *p_data);
void bta_gattc_disc_cmpl_cback(UINT16 conn_id, tGATT_DISC_TYPE disc_type, tGATT_STATUS status);
void bta_gattc_reset_discover_st(tBTA_GATTC_SERV *p_srcb, tBTA_GATT_STATUS status);
void bta_gattc_set_discover_st(tBTA_GATTC_SERV *p_srcb);
UINT16 bta_gattc_id2handle(tBTA_GATTC_SERV *p_srcb, tBTA_GATT_SRVC_ID *p_service_id,
                           tBTA_GATT_ID *p_char_id, tBTA_GATT_ID *p_descr_uuid);
BOOLEAN bta_gattc_handle2id(tBTA_GATTC_SERV *p_srcb, UINT16 handle, tBTA_GATT_SRVC_ID *p_service_id,
                            tBTA_GATT_ID *p_char_id, tBTA_GATT_ID *p_descr_type);
tBTA_GATT_STATUS bta_gattc_query_cache(UINT16 conn_id, UINT8 query_type,
                                       tBTA_GATT_SRVC_ID *p_srvc_id, tBTA_GATT_ID *p_start_rec,
                                       tBT_UUID *p_uuid_cond, tBTA_GATT_ID *p_output,
                                       void *p_param);
void bta_gattc_search_service(tBTA_GATTC_CLCB *p_clcb, tBT_UUID *p_uuid);
BOOLEAN bta_gattc_cache_save(tBTA_GATTC_SERV *p_srvc_cb, UINT16 conn_id);
tBTA_GATT_STATUS bta_gattc_rebuild_cache(tBTA_GATTC_SERV *p_srcb, UINT16 num_attr,
                                         tBTA_GATTC_NV_ATTR *p_attr, UINT16 attr_index);

#endif /* BTA_GATTC_INT_H */
