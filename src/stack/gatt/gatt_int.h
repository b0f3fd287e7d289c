/* GATT: the control block shared by the bearer, the PDU codec, the client procedures and the
 * background-connection list. */
#ifndef GATT_INT_H
#define GATT_INT_H

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/btm/btm_api.h"
#include "stack/gatt/gatt_api.h"

/* The trace macros name gatt_cb although it is declared further down. That works because the name
   is resolved where a macro is used, so code placed above the extern declaration cannot trace. */
#define GATT_TRACE_ERROR(...) \
  ZIVO_TRACE(gatt_cb.trace_level, TRACE_LAYER_ATT | TRACE_ORG_STACK, TRACE_TYPE_ERROR, __VA_ARGS__)
#define GATT_TRACE_WARNING(...)                                                          \
  ZIVO_TRACE(gatt_cb.trace_level, TRACE_LAYER_ATT | TRACE_ORG_STACK, TRACE_TYPE_WARNING, \
             __VA_ARGS__)
#define GATT_TRACE_API(...) \
  ZIVO_TRACE(gatt_cb.trace_level, TRACE_LAYER_ATT | TRACE_ORG_STACK, TRACE_TYPE_API, __VA_ARGS__)
#define GATT_TRACE_EVENT(...) \
  ZIVO_TRACE(gatt_cb.trace_level, TRACE_LAYER_ATT | TRACE_ORG_STACK, TRACE_TYPE_EVENT, __VA_ARGS__)
#define GATT_TRACE_DEBUG(...) \
  ZIVO_TRACE(gatt_cb.trace_level, TRACE_LAYER_ATT | TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

#define BT_PSM_ATT 0x001F
#define BTM_SEC_SERVICE_ATT 40
#define GATT_HDR_OFFSET 13 /* room for the L2CAP and HCI headers */
#define GATT_WAIT_FOR_RSP_TOUT 30
#define GATT_IDLE_TOUT_HOLD 0xFFFF
/* 517 leaves room for the longest attribute value, 512 octets, behind the 5 octets (opcode,
   handle, offset) that open a Prepare Write. */
#define GATT_BR_EDR_OUR_MTU 517
#define GATT_BR_EDR_MIN_MTU 48
/* The high byte of a conn_id is the link's link_id, so this value would be link_id 0xFF with a low
   byte of 0xFF. That pair must not be given to a real connection. */
#define GATT_INVALID_CONN_ID 0xFFFF
/* The longest value a Read By Type pair carries: the pair's size, 2 handle bytes and the value,
 * is one octet. */
#define GATT_MAX_READ_BY_TYPE_VALUE 253
#define GATT_UNKNOWN_CONN_STATUS 0xFF /* a server call on a conn_id that names nothing */

/* Service classes and attribute types the server itself knows. */
#define UUID_SERVCLASS_GAP_SERVER 0x1800
#define UUID_SERVCLASS_GATT_SERVER 0x1801
#define UUID_PROTOCOL_ATT 0x0007
#define GATT_UUID_GATT_SRV_CHGD 0x2A05
#define GATT_UUID_CHAR_CLIENT_CONFIG 0x2902

/* Vendor events offered to the stack's vendor handler. */
#define BTU_VS_LE_NOTIFY_EVT 12
#define BTU_VS_BURST_DATA_EVT 15

/* Carries the payload by pointer and length, with no copy inside. The buffer behind p_data has to
   stay allocated for as long as a receiver of this record reads it. */
typedef struct {
  BD_ADDR remote_bda;
  UINT8 op_code;
  UINT16 msg_len;
  UINT8 *p_data;
} tBTU_BURST_DATA_PARAM;

typedef struct {
  BD_ADDR bd_addr;
  UINT16 len;
  UINT16 handle;
  UINT8 *p_msg;
} tBTU_TBFC_LE_NOTIFY_PARAM;

/* Channel states. */
typedef UINT8 tGATT_CH_STATE;
/* CLOSE is 0, so a record cleared to zero reads as closed. CLOSE and CLOSING are the two states in
   which gatt_bearer_closing reports TRUE. */
#define GATT_CH_CLOSE 0
#define GATT_CH_CLOSING 1
#define GATT_CH_CONN 2
#define GATT_CH_CFG 3
#define GATT_CH_OPEN 4

/* BR/EDR configuration progress. */
#define GATT_L2C_CFG_IND_DONE 0x01
/* The two halves are separate bits because L2CAP configures each direction on its own and they can
   finish in either order. Both done is 0x01 | 0x02 = 0x03. */
#define GATT_L2C_CFG_CFM_DONE 0x02

/* Link security action. */
typedef UINT8 tGATT_SEC_ACTION;
#define GATT_SEC_NONE 0
#define GATT_SEC_OK 1
#define GATT_SEC_SIGN_DATA 2
#define GATT_SEC_ENCRYPT 3
#define GATT_SEC_ENCRYPT_NO_MITM 4
#define GATT_SEC_ENCRYPT_MITM 5
#define GATT_SEC_ENC_PENDING 6

/* The server's request in progress. */
typedef struct {
  /* One record per link is enough because ATT lets a client have only one request outstanding on a
     bearer. The next request can be taken once this one has been answered and released. */
  BT_HDR *p_rsp_msg;
  /* Drawn from the counter in tGATT_CB that serves every link, so an application's answer can be
     matched to its request by number even while several links have requests in progress. */
  UINT32 trans_id;
  tGATT_READ_MULTI multi_req;
  BUFFER_Q multi_rsp_q;
  UINT16 handle;
  UINT8 op_code;
  tGATT_STATUS status;
  /* One counter per application slot, because a single request can concern several applications,
     for example a Read Multiple or an Execute Write. gatt_sr_is_cback_cnt_zero tells whether
     answers are still awaited. */
  UINT8 cback_cnt[GATT_MAX_APPS];
} tGATT_SR_CMD;

/* One entry of a link's client request queue. */
#define GATT_CL_NO_CLCB GATT_CL_MAX_LCB /* the entry's operation has ended */
/* clcb_idx indexes gatt_cb.clcb, whose valid range is 0 to GATT_CL_MAX_LCB - 1. The marker
   GATT_CL_NO_CLCB is the first value past that range, so it must be tested for before the index is
   used. */
typedef struct {
  BT_HDR *p_cmd;
  UINT16 clcb_idx;
  UINT8 op_code;
  BOOLEAN to_send;
} tGATT_CMD_Q;

/* A link. */
typedef struct {
  BUFFER_Q pending_enc_clcb;
  tGATT_SEC_ACTION sec_act;
  BD_ADDR peer_bda;
  tBT_TRANSPORT transport;
  UINT16 att_lcid;
  /* The ATT MTU in force, which is the smaller of what the two sides offer: 517 here against 185
     from the peer gives 185. A notification then carries at most 182 value octets, since the
     opcode and handle take 3. */
  UINT16 payload_size;
  tGATT_CH_STATE ch_state;
  UINT8 ch_flags;
  tGATT_IF app_hold_link[GATT_MAX_APPS];
  tGATT_SR_CMD sr_cmd;
  /* ATT allows one unconfirmed indication at a time on a bearer, so this handle marks the one in
     flight and later ones wait in pending_ind_q. 0 can stand for none because 0x0000 is not a
     valid attribute handle. */
  UINT16 indicate_handle;
  tGATT_IF indicate_if; /* the sender of the outstanding indication; 0 once it has left */
  BUFFER_Q pending_ind_q;
  /* The link has separate timer entries because its waits can overlap: ATT runs client requests
     and server indications independently, so one timer cannot serve both. */
  TIMER_LIST_ENT conf_timer_ent;
  /* Counts queued Prepare Writes per application, since one client's queue may touch several
     services. gatt_sr_copy_prep_cnt_to_cback_cnt carries these over to cback_cnt so that an
     Execute Write waits for the applications involved. */
  UINT8 prep_cnt[GATT_MAX_APPS];
  UINT8 ind_count;
  tGATT_CMD_Q cl_cmd_q[GATT_CL_MAX_LCB];
  TIMER_LIST_ENT rsp_timer_ent;
  TIMER_LIST_ENT ind_ack_timer_ent;
  /* This and next_slot_inq are positions in cl_cmd_q, so both must stay below GATT_CL_MAX_LCB and
     wrap to 0 at the end. Being UINT8, they also require that limit to fit in a byte. */
  UINT8 pending_cl_req;
  UINT8 next_slot_inq;
  BOOLEAN in_use;
  UINT8 tcb_idx;
  UINT8 link_id; /* the high byte of this link's conn_ids (gatt_api.h) */
} tGATT_TCB;

/* An application registration. */
typedef struct {
  tBT_UUID app_uuid128;
  tGATT_CBACK app_cb;
  tGATT_IF gatt_if;
  BOOLEAN in_use;
  UINT8 listening; /* 0 none, 0xFF all, else the number of devices listened to */
} tGATT_REG;

/* Shares the listening field with a plain device count, so a count must stay at 254 or less; 255
   would read as listening to all. */
#define GATT_LISTEN_TO_ALL 0xFF

/* The included-service step of a discovery. */
typedef struct {
  /* An include declaration found by Read By Type carries the included service's UUID only when it
     is 16 bits wide: such a pair is 8 octets, otherwise 6. For a 128-bit UUID the declaration must
     be read separately, so the partial result and the handle to resume from are kept here until
     that read is answered. */
  UINT16 next_disc_start_hdl;
  tGATT_DISC_RES result;
  BOOLEAN wait_for_read_rsp;
} tGATT_READ_INC_UUID128;

/* A client operation. */
typedef struct {
  tGATT_TCB *p_tcb;
  tGATT_REG *p_reg;
  UINT8 sccb_idx;
  UINT8 *p_attr_buf;
  tBT_UUID uuid;
  UINT16 conn_id;
  UINT16 clcb_idx;
  UINT16 s_handle;
  UINT16 e_handle;
  UINT16 counter;
  UINT16 start_offset;
  tGATT_AUTH_REQ auth_req;
  UINT8 operation;
  UINT8 op_subtype;
  UINT8 status;
  tGATT_READ_INC_UUID128 read_uuid128;
  BOOLEAN in_use;
} tGATT_CLCB;

/* Internal op_subtype values, built from public ones with the high bit set to mark a follow-up
   step of the same operation. Compare the whole value: the extra 0x10 in the second keeps the two
   distinct even if their public bases share a number. */
#define GATT_READ_CHAR_VALUE_HDL (GATT_READ_CHAR_VALUE | 0x80)
#define GATT_READ_INC_SRV_UUID128 (GATT_DISC_INC_SRVC | 0x90)

/* A background-connection device. */
typedef struct {
  /* Applications that want to connect to the device and those that listen to it are held apart, so
     one application can be in both lists. The is_initiator argument of the list functions tells
     which role is meant. */
  tGATT_IF gatt_if[GATT_MAX_APPS];
  tGATT_IF listen_gif[GATT_MAX_APPS];
  BD_ADDR remote_bda;
  BOOLEAN in_use;
} tGATT_BG_CONN_DEV;

/* Pending-encryption queue entry. */
typedef struct {
  /* Only refers to the block, which lives in gatt_cb.clcb. A block given back while still queued
     would leave the entry pointing at a slot another operation may take, which is why
     gatt_remove_enc_pending exists. */
  tGATT_CLCB *p_clcb;
} tGATT_PENDING_ENC_CLCB;

/* A peer's security state for the server's permission checks. */
typedef UINT8 tGATT_SEC_FLAG;
/* These are bits to be combined, not levels to be compared. An encrypted link with an
   authenticated key is 0x04 | 0x20 = 0x24, and a permission check tests each bit by itself. */
#define GATT_SEC_FLAG_ENCRYPTED 0x04
#define GATT_SEC_FLAG_LKEY_UNAUTHED 0x10
#define GATT_SEC_FLAG_LKEY_AUTHED 0x20

/* Attribute records of a service database, in three sizes by UUID width. */
typedef UINT8 tGATT_ATTR_UUID_TYPE;
#define GATT_ATTR_UUID_TYPE_16 0
#define GATT_ATTR_UUID_TYPE_128 1
#define GATT_ATTR_UUID_TYPE_32 2

typedef struct {
  tGATT_CHAR_PROP property;
  UINT16 char_val_handle;
} tGATT_CHAR_DECL;

/* The stored value of a declaration. */
typedef union {
  /* The union holds no tag. The attribute type of the owning record decides which member is valid:
     a service declaration (0x2800, 0x2801) uses uuid, an include (0x2802) incl_handle and a
     characteristic (0x2803) char_decl. */
  tBT_UUID uuid;
  tGATT_INCL_SRVC incl_handle;
  tGATT_CHAR_DECL char_decl;
} tGATT_ATTR_VALUE;

/* The three record types begin with the same fields in the same order, so a list of mixed sizes
   can be walked through any of them up to handle. Read uuid_type before touching uuid, the one
   member whose width differs. A new common field has to go into all three, at the same place ahead
   of uuid. */
typedef struct {
  void *p_next;
  tGATT_ATTR_VALUE *p_value;
  tGATT_ATTR_UUID_TYPE uuid_type;
  tGATT_PERM permission;
  UINT16 handle;
  UINT16 uuid;
} tGATT_ATTR16;

typedef struct {
  void *p_next;
  tGATT_ATTR_VALUE *p_value;
  tGATT_ATTR_UUID_TYPE uuid_type;
  tGATT_PERM permission;
  UINT16 handle;
  UINT32 uuid;
} tGATT_ATTR32;

typedef struct {
  void *p_next;
  tGATT_ATTR_VALUE *p_value;
  tGATT_ATTR_UUID_TYPE uuid_type;
  tGATT_PERM permission;
  UINT16 handle;
  UINT8 uuid[LEN_UUID_128];
} tGATT_ATTR128;

/* One service's database: records carved from pool-8 blocks. */
typedef struct {
  /* Records are cut one after another from the newest block: p_free_mem is the next free byte and
     mem_free what is left there. A record that does not fit needs another block on svc_buffer.
     Single records are not returned; the blocks are released together, which invalidates every
     pointer into the database. */
  void *p_attr_list;
  UINT8 *p_free_mem;
  BUFFER_Q svc_buffer;
  UINT32 mem_free;
  UINT16 end_handle;
  UINT16 next_handle;
} tGATT_SVC_DB;

/* A handle-range block. */
typedef struct hdl_list_elem {
  /* Elements are slots of the fixed array gatt_cb.hdl_list, and the links only thread them into
     handle order. The service's database is embedded, so it lives exactly as long as the slot is
     in use. */
  struct hdl_list_elem *p_next;
  struct hdl_list_elem *p_prev;
  tGATTS_HNDL_RANGE asgn_range;
  tGATT_SVC_DB svc_db;
  BOOLEAN in_use;
} tGATT_HDL_LIST_ELEM;

typedef struct {
  tGATT_HDL_LIST_ELEM *p_first;
  tGATT_HDL_LIST_ELEM *p_last;
  UINT16 count;
} tGATT_HDL_LIST_INFO;

/* A started service's entry in the handle-ordered list. */
typedef struct srv_list_elem {
  struct srv_list_elem *p_next;
  struct srv_list_elem *p_prev;
  UINT16 s_hdl;
  /* Index into gatt_cb.sr_reg, where the rest of the service's data is kept. Releasing that slot
     without removing this element would leave the list naming a service that no longer exists. */
  UINT8 i_sreg;
  BOOLEAN in_use;
  BOOLEAN is_primary;
} tGATT_SRV_LIST_ELEM;

typedef struct {
  /* A cached pointer into the list. The insert and unlink templates below do not maintain it, so
     gatt_update_last_pri_srv_info has to run after the list changes, or it may keep pointing at an
     element already unlinked. */
  tGATT_SRV_LIST_ELEM *p_last_primary;
  tGATT_SRV_LIST_ELEM *p_first;
  tGATT_SRV_LIST_ELEM *p_last;
  UINT16 count;
} tGATT_SRV_LIST_INFO;

/* A server registration slot: one started service. */
typedef struct {
  /* Points at a database and does not contain one; the storage is the svc_db member of a
     handle-range block. That block must therefore outlive this registration. */
  tGATT_SVC_DB *p_db;
  tBT_UUID app_uuid;
  UINT32 sdp_handle;
  UINT16 service_instance;
  UINT16 type;
  UINT16 s_hdl;
  UINT16 e_hdl;
  tGATT_IF gatt_if;
  BOOLEAN in_use;
} tGATT_SR_REG;

/* The one bound for sr_reg, hdl_list and srv_list, so each service can have a slot in all three.
   Service indexes are passed as UINT8, which this limit must continue to fit. */
#define GATT_MAX_SR_PROFILES 32
#define GATT_MAX_PROFILE_CLCB 10

/* A newly assigned application range whose service has not been started yet. */
typedef struct {
  /* Refers to the range and does not copy it, so the range must remain in place until the entry is
     taken off the queue. */
  tGATTS_HNDL_RANGE *p_new_srv_start;
} tGATTS_PENDING_NEW_SRV_START;

/* The built-in Service Changed characteristic. */
typedef struct {
  UINT16 handle;
  UINT16 uuid;
  /* The Service Changed value is a start and an end handle of 2 octets each, hence 32 bits. */
  UINT32 service_change;
} tGATT_SVC_CHG;

/* The built-in client's configuration of a peer's Service Changed CCC. */
typedef struct {
  UINT16 conn_id;
  BOOLEAN in_use;
  BOOLEAN connected;
  BD_ADDR bda;
  tBT_TRANSPORT transport;
  UINT16 s_handle;
  UINT16 e_handle;
  UINT8 ccc_stage;
  UINT8 ccc_result;
} tGATT_PROFILE_CLCB;

/* The stages run in this order because each needs handles found by the one before: the service
   range bounds the characteristic search, the characteristic bounds the descriptor search, and the
   descriptor's handle is the target of the write. */
#define GATT_CCC_IDLE 0
#define GATT_CCC_CONNECTING 1
#define GATT_CCC_DISC_SRVC 2
#define GATT_CCC_DISC_CHAR 3
#define GATT_CCC_DISC_DSCR 4
#define GATT_CCC_WRITE 5

/* The handle plan. */
typedef struct {
  UINT16 gatt_start_hdl;
  UINT16 gap_start_hdl;
  UINT16 app_start_hdl;
} tGATT_HDL_CFG;

/* Client request parameters. */
typedef struct {
  tBT_UUID uuid;
  UINT16 s_handle;
  UINT16 e_handle;
  UINT16 value_len;
  /* A full-size array rather than a pointer, so the value travels with the request. value_len must
     not exceed GATT_MAX_MTU_SIZE, and tGATT_CL_MSG is at least this large, which matters when one
     is placed on the stack. */
  UINT8 value[GATT_MAX_MTU_SIZE];
} tGATT_FIND_TYPE_VALUE;

/* Nothing in the union says which member is set; the op_code passed beside it to attp_send_cl_msg
   does. A mismatched pair would encode the bytes of another member. */
typedef union {
  tGATT_READ_BY_TYPE browse;
  tGATT_FIND_TYPE_VALUE find_type_value;
  tGATT_READ_MULTI read_multi;
  tGATT_READ_PARTIAL read_blob;
  tGATT_VALUE attr_value;
  UINT16 handle;
  UINT16 mtu;
  tGATT_EXEC_FLAG exec_write;
} tGATT_CL_MSG;

/* Server message parameters. */
typedef struct {
  UINT16 handle;
  UINT8 cmd_code;
  UINT8 reason;
} tGATT_ERROR;

typedef union {
  tGATT_VALUE attr_value;
  tGATT_ERROR error;
  UINT16 handle;
  UINT16 mtu;
} tGATT_SR_MSG;

typedef struct {
  tGATT_TCB tcb[GATT_MAX_PHY_CHANNEL];
  /* Kept outside tGATT_TCB so that clearing a record for a new link does not reset its count. A
     conn_id left over from the record's previous link then differs from the new one. The count is
     one octet and starts over after 255. */
  UINT8 tcb_links[GATT_MAX_PHY_CHANNEL]; /* links each record has carried, for its link_id */
  UINT32 trans_id; /* the server's transaction counter, shared by every link */
  BUFFER_Q sign_op_queue;
  tGATT_REG cl_rcb[GATT_MAX_APPS];
  /* One pool for all links and applications, so GATT_CL_MAX_LCB limits the client operations in
     progress across the whole stack, and allocation can fail because of activity on another link. */
  tGATT_CLCB clcb[GATT_CL_MAX_LCB];
  UINT8 trace_level;
  UINT16 def_mtu_size;
  tGATT_HDL_CFG hdl_cfg;
  tGATT_BG_CONN_DEV bgconn_dev[GATT_MAX_BG_CONN_DEV];
  /* Server side. */
  tGATT_SR_REG sr_reg[GATT_MAX_SR_PROFILES];
  tGATT_HDL_LIST_ELEM hdl_list[GATT_MAX_SR_PROFILES];
  tGATT_HDL_LIST_INFO hdl_list_info;
  tGATT_SRV_LIST_ELEM srv_list[GATT_MAX_SR_PROFILES];
  tGATT_SRV_LIST_INFO srv_list_info;
  BUFFER_Q srv_chg_clt_q;
  BUFFER_Q pending_new_srv_start_q;
  tGATT_APPL_INFO cb_info;
  /* The built-in GATT service and client. */
  tGATT_IF gatt_if;
  tGATT_SVC_CHG gattp_attr;
  UINT16 handle_of_h_r;
  tGATT_PROFILE_CLCB profile_clcb[GATT_MAX_PROFILE_CLCB];
} tGATT_CB;

extern tGATT_CB gatt_cb;

/* Bearer (gatt_main.cc). */
BOOLEAN gatt_connect(BD_ADDR rem_bda, tGATT_TCB *p_tcb, tBT_TRANSPORT transport);
BOOLEAN gatt_disconnect(tGATT_TCB *p_tcb);
void gatt_end_link_operations(tGATT_TCB *p_tcb);
void gatt_close_bearer_on_timeout(tGATT_TCB *p_tcb);
BOOLEAN gatt_act_connect(tGATT_REG *p_reg, BD_ADDR bd_addr, tBT_TRANSPORT transport);
void gatt_data_process(tGATT_TCB *p_tcb, BT_HDR *p_buf);
void gatt_update_app_use_link_flag(tGATT_IF gatt_if, tGATT_TCB *p_tcb, BOOLEAN is_add,
                                   BOOLEAN check_acl_link);
void gatt_send_conn_cback(tGATT_TCB *p_tcb);
void gatt_cleanup_upon_disc(BD_ADDR bda, UINT16 reason, tBT_TRANSPORT transport);
BOOLEAN gatt_cancel_open(tGATT_IF gatt_if, BD_ADDR bda);
void gatt_le_connect_cback(BD_ADDR bd_addr, BOOLEAN connected, UINT16 reason,
                           tBT_TRANSPORT transport);
void gatt_le_data_ind(BD_ADDR bd_addr, BT_HDR *p_buf);
void gatt_le_cong_cback(BD_ADDR remote_bda, BOOLEAN congested);

/* Lookups (gatt_utils.cc). */
tGATT_TCB *gatt_find_tcb_by_addr(BD_ADDR bda, tBT_TRANSPORT transport);
/* A dual-mode peer can be connected over BR/EDR and LE at once, so an address alone does not
   identify a record; the transport has to go with it. */
UINT8 gatt_find_i_tcb_by_addr(BD_ADDR bda, tBT_TRANSPORT transport);
UINT8 gatt_find_i_tcb_free(void);
tGATT_TCB *gatt_allocate_tcb_by_bdaddr(BD_ADDR bda, tBT_TRANSPORT transport);
tGATT_TCB *gatt_get_tcb_by_idx(UINT8 tcb_idx);
tGATT_TCB *gatt_get_tcb_by_conn_id(UINT16 conn_id);
/* Suits channels whose id is unique. ATT over LE uses the fixed channel 0x0004 on every link, so
   only the dynamically assigned BR/EDR ids single out one record. */
tGATT_TCB *gatt_find_tcb_by_cid(UINT16 lcid);
BOOLEAN gatt_is_bda_connected(BD_ADDR bda);
tGATT_REG *gatt_get_regcb(tGATT_IF gatt_if);
UINT8 gatt_num_clcb_by_bd_addr(BD_ADDR bda);
void gatt_set_ch_state(tGATT_TCB *p_tcb, tGATT_CH_STATE ch_state);
tGATT_CH_STATE gatt_get_ch_state(tGATT_TCB *p_tcb);
/* TRUE once the bearer is closing or closed: nothing more goes out or comes in on it. */
BOOLEAN gatt_bearer_closing(tGATT_TCB *p_tcb);
BOOLEAN gatt_check_app_hold_link_status(tGATT_IF gatt_if, tGATT_TCB *p_tcb);
UINT8 gatt_num_apps_hold_link(tGATT_TCB *p_tcb);
/* Made for stepping through the holders: start at 0, then pass the index found plus 1 until the
   result is FALSE. The output values count only after TRUE. */
BOOLEAN gatt_find_app_hold_link(tGATT_TCB *p_tcb, UINT8 start_idx, UINT8 *p_found_idx,
                                tGATT_IF *p_gatt_if);

/* Client blocks, queue and timers (gatt_utils.cc). */
tGATT_CLCB *gatt_clcb_alloc(UINT16 conn_id);
void gatt_clcb_dealloc(tGATT_CLCB *p_clcb);
BOOLEAN gatt_is_clcb_allocated(UINT16 conn_id);
BOOLEAN gatt_cmd_enq(tGATT_TCB *p_tcb, UINT16 clcb_idx, BOOLEAN to_send, UINT8 op_code,
                     BT_HDR *p_buf);
tGATT_CLCB *gatt_cmd_dequeue(tGATT_TCB *p_tcb, UINT8 *p_op_code);
/* In ATT a response's opcode is one above its request's: Read Request 0x0A is answered by 0x0B and
   Prepare Write 0x16 by 0x17. This lets a reply be checked against the request at the head of the
   queue. */
UINT8 gatt_cmd_to_rsp_code(UINT8 cmd_code);
void gatt_start_rsp_timer(tGATT_TCB *p_tcb);
void gatt_start_ind_ack_timer(tGATT_TCB *p_tcb);
/* The confirmation found no buffer: the acknowledgement timer tries it again in a second. */
void gatt_retry_ind_ack(tGATT_TCB *p_tcb);
void gatt_end_operation(tGATT_CLCB *p_clcb, tGATT_STATUS status, void *p_data);
void gatt_rsp_timeout(TIMER_LIST_ENT *p_tle);
void gatt_ind_ack_timeout(TIMER_LIST_ENT *p_tle);

/* UUIDs and names (att_protocol.cc). */
UINT8 gatt_build_uuid_to_stream(UINT8 **p_dst, tBT_UUID uuid);
/* p_data is a pointer to the read position, so parsing can move it past the UUID. uuid_size comes
   from the PDU's length, and ATT itself carries only 2- and 16-octet UUIDs. */
BOOLEAN gatt_parse_uuid_from_cmd(tBT_UUID *p_uuid, UINT16 uuid_size, UINT8 **p_data);
/* Places the short value in the Bluetooth Base UUID: 0x1801 becomes
   00001801-0000-1000-8000-00805F9B34FB. The widened form is what lets a short UUID be matched
   against the same UUID sent in full. */
void gatt_convert_uuid16_to_uuid128(UINT8 uuid_128[LEN_UUID_128], UINT16 uuid_16);
void gatt_convert_uuid32_to_uuid128(UINT8 uuid_128[LEN_UUID_128], UINT32 uuid_32);
BOOLEAN gatt_uuid_compare(tBT_UUID src, tBT_UUID tar);
const char *gatt_dbg_op_name(UINT8 op_code);
void gatt_dbg_display_uuid(tBT_UUID bt_uuid);

/* PDU codec (att_protocol.cc). */
tGATT_STATUS attp_send_cl_msg(tGATT_TCB *p_tcb, UINT16 clcb_idx, UINT8 op_code,
                              tGATT_CL_MSG *p_msg);
tGATT_STATUS attp_cl_send_cmd(tGATT_TCB *p_tcb, UINT16 clcb_idx, UINT8 cmd_code, BT_HDR *p_cmd);
BT_HDR *attp_build_sr_msg(tGATT_TCB *p_tcb, UINT8 op_code, tGATT_SR_MSG *p_msg);
tGATT_STATUS attp_send_sr_msg(tGATT_TCB *p_tcb, BT_HDR *p_msg);
tGATT_STATUS attp_send_msg_to_l2cap(tGATT_TCB *p_tcb, BT_HDR *p_toL2CAP);
BT_HDR *attp_build_mtu_cmd(UINT8 op_code, UINT16 rx_mtu);
BT_HDR *attp_build_exec_write_cmd(UINT8 op_code, UINT8 flag);
/* An Error Response is always 5 octets: its own opcode, the opcode of the failed request, the
   2-octet handle and the reason. It fits even the smallest ATT MTU, 23, so no payload size is
   passed. */
BT_HDR *attp_build_err_cmd(UINT8 cmd_code, UINT16 err_handle, UINT8 reason);
BT_HDR *attp_build_browse_cmd(UINT8 op_code, UINT16 s_hdl, UINT16 e_hdl, tBT_UUID uuid);
/* The request spends 7 octets on opcode, handle range and type before the value. At an MTU of 23
   that leaves 16, just enough to search for a service by its 128-bit UUID. */
BT_HDR *attp_build_read_by_type_value_cmd(UINT16 payload_size, tGATT_FIND_TYPE_VALUE *p_value_type);
/* Each handle takes 2 octets after the opcode, so the payload size limits the count: at 23 octets,
   1 + 2 * 11 = 23, so 11 handles fit. */
BT_HDR *attp_build_read_multi_cmd(UINT16 payload_size, UINT16 num_handle, UINT16 *p_handle);
BT_HDR *attp_build_handle_cmd(UINT8 op_code, UINT16 handle, UINT16 offset);
BT_HDR *attp_build_opcode_cmd(UINT8 op_code);
/* The space left for the value depends on op_code. A write spends 3 octets on opcode and handle,
   and a Prepare Write 2 more on the offset, so an MTU of 23 carries 20 or 18 value octets. */
BT_HDR *attp_build_value_cmd(UINT16 payload_size, UINT8 op_code, UINT16 handle, UINT16 offset,
                             UINT16 len, UINT8 *p_data);

/* Client procedures (gatt_cl.cc). */
void gatt_client_handle_server_rsp(tGATT_TCB *p_tcb, UINT8 op_code, UINT16 len, UINT8 *p_data);
void gatt_cl_send_next_cmd_inq(tGATT_TCB *p_tcb);
void gatt_act_discovery(tGATT_CLCB *p_clcb);
/* offset is 0 for the first read and the number of octets already received for a follow-up. At an
   MTU of 23 a response holds 22 octets; a full one may mean more remains, so the next read starts
   at 22. */
void gatt_act_read(tGATT_CLCB *p_clcb, UINT16 offset);
void gatt_act_write(tGATT_CLCB *p_clcb, UINT8 sec_act);
/* Sends one piece of a long value per call, since the peer must answer each before the next may
   go. With an MTU of 23, a 45-octet value goes out as 18, 18 and 9 octets at offsets 0, 18 and 36. */
void gatt_send_prepare_write(tGATT_TCB *p_tcb, tGATT_CLCB *p_clcb);
void gatt_send_queue_write_cancel(tGATT_TCB *p_tcb, tGATT_CLCB *p_clcb, tGATT_EXEC_FLAG flag);
tGATT_STATUS gatt_send_write_msg(tGATT_TCB *p_tcb, UINT16 clcb_idx, UINT8 op_code, UINT16 handle,
                                 UINT16 len, UINT16 offset, UINT8 *p_data);

/* Background connections and listening (gatt_utils.cc). */
BOOLEAN gatt_update_auto_connect_dev(tGATT_IF gatt_if, BOOLEAN add, BD_ADDR bd_addr,
                                     BOOLEAN is_initiator);
BOOLEAN gatt_add_bg_dev_list(tGATT_REG *p_reg, BD_ADDR bd_addr, BOOLEAN is_initiator);
BOOLEAN gatt_remove_bg_dev_from_list(tGATT_REG *p_reg, BD_ADDR bd_addr, BOOLEAN is_initiator);
BOOLEAN gatt_remove_bg_dev_for_app(tGATT_IF gatt_if, BD_ADDR bd_addr);
void gatt_deregister_bgdev_list(tGATT_IF gatt_if);
BOOLEAN gatt_update_listen_mode(void);
void gatt_reset_bgdev_list(void);
tGATT_BG_CONN_DEV *gatt_find_bg_dev(BD_ADDR remote_bda);
tGATT_BG_CONN_DEV *gatt_alloc_bg_dev(BD_ADDR remote_bda);
BOOLEAN gatt_is_bg_dev_for_app(tGATT_BG_CONN_DEV *p_dev, tGATT_IF gatt_if);
UINT8 gatt_get_num_apps_for_bg_dev(BD_ADDR bd_addr);
BOOLEAN gatt_find_app_for_bg_dev(BD_ADDR bd_addr, tGATT_IF *p_gatt_if);

/* Link security (gatt_auth.cc). */
BOOLEAN gatt_security_check_start(tGATT_CLCB *p_clcb);
/* Decides from the operation and the link what must happen before the request may be sent. If
   encryption has to be started or is already under way, the operation waits in pending_enc_clcb
   until gatt_enc_cmpl_cback reports the result. */
tGATT_SEC_ACTION gatt_determine_sec_act(tGATT_CLCB *p_clcb);
void gatt_sec_check_complete(BOOLEAN sec_check_ok, tGATT_CLCB *p_clcb, UINT8 sec_act);
void gatt_enc_cmpl_cback(BD_ADDR bd_addr, UINT8 transport, void *p_ref_data, tBTM_STATUS result);
void gatt_notify_enc_cmpl(BD_ADDR bd_addr);
tGATT_STATUS gatt_get_link_encrypt_status(tGATT_TCB *p_tcb);
/* A signed write ends in a 12-octet signature: a 4-octet sign counter and an 8-octet code. With
   the opcode and handle, the shortest such PDU is 15 octets. */
void gatt_verify_signature(tGATT_TCB *p_tcb, BT_HDR *p_buf);
tGATT_PENDING_ENC_CLCB *gatt_add_pending_enc_channel_clcb(tGATT_TCB *p_tcb, tGATT_CLCB *p_clcb);
void gatt_remove_enc_pending(tGATT_TCB *p_tcb, tGATT_CLCB *p_clcb);
void gatt_set_sec_act(tGATT_TCB *p_tcb, tGATT_SEC_ACTION sec_act);
tGATT_SEC_ACTION gatt_get_sec_act(tGATT_TCB *p_tcb);
void gatt_free_pending_enc_queue(tGATT_TCB *p_tcb);

/* The two doubly linked lists of the server (handle-range blocks and started services): a new
 * element goes in front of p_old, or last when p_old is NULL. */
template <class List, class Elem>
void gatt_list_insert_before(List *p_list, Elem *p_old, Elem *p_new) {
  /* The new element's own links are set first, because p_old->p_prev is still needed to find its
     predecessor and is overwritten below. Putting B before C in A, C reads A from C, then sets A's
     next and C's previous to B. In an empty list both links become NULL and B ends up as first and
     last. */
  p_new->p_next = p_old;
  p_new->p_prev = p_old != NULL ? p_old->p_prev : p_list->p_last;
  if (p_new->p_prev != NULL)
    p_new->p_prev->p_next = p_new;
  else
    p_list->p_first = p_new;
  if (p_old != NULL)
    p_old->p_prev = p_new;
  else
    p_list->p_last = p_new;
  p_list->count++;
}

/* Unlinks an element; FALSE for none, an empty list or an element not in it. */
template <class List, class Elem>
BOOLEAN gatt_list_unlink(List *p_list, Elem *p_remove) {
  if (p_remove == NULL || p_list->p_first == NULL)
    return FALSE;
  /* An element with no predecessor must be the head; if it is not, it is in no list and nothing
     has been changed yet. An element with a predecessor is taken to be in p_list without a search,
     so the caller must pass the list it really belongs to. */
  if (p_remove->p_prev != NULL)
    p_remove->p_prev->p_next = p_remove->p_next;
  else if (p_list->p_first == p_remove)
    p_list->p_first = p_remove->p_next;
  else
    return FALSE;
  if (p_remove->p_next != NULL)
    p_remove->p_next->p_prev = p_remove->p_prev;
  else
    p_list->p_last = p_remove->p_prev;
  /* Clearing the links makes a second unlink of the same element return FALSE. It also means a
     loop that removes elements has to fetch p_next before the call. */
  p_remove->p_next = p_remove->p_prev = NULL;
  /* The guard keeps the unsigned count from wrapping from 0 to 65535. */
  if (p_list->count)
    p_list->count--;
  return TRUE;
}

/* Attribute database and reads (gatt_db.cc). */
tGATT_HDL_LIST_ELEM *gatt_alloc_hdl_buffer(void);
tGATT_HDL_LIST_ELEM *gatt_find_hdl_buffer_by_handle(UINT16 handle);
tGATT_HDL_LIST_ELEM *gatt_find_hdl_buffer_by_app_id(tBT_UUID *p_app_uuid128, tBT_UUID *p_svc_uuid,
                                                    UINT16 svc_inst);
void gatt_free_hdl_buffer(tGATT_HDL_LIST_ELEM *p);
BOOLEAN gatt_add_an_item_to_list(tGATT_HDL_LIST_INFO *p_list, tGATT_HDL_LIST_ELEM *p_new);
BOOLEAN gatt_remove_an_item_from_list(tGATT_HDL_LIST_INFO *p_list, tGATT_HDL_LIST_ELEM *p_remove);
void gatt_free_srvc_db_buffer_app_id(tBT_UUID *p_app_id);
/* The range must cover every attribute the service will get. A service starting at 40 with one
   characteristic and one descriptor uses four handles: 40 for its declaration, 41 and 42 for the
   characteristic's declaration and value, 43 for the descriptor. */
BOOLEAN gatts_init_service_db(tGATT_SVC_DB *p_db, tBT_UUID *p_service, BOOLEAN is_pri, UINT16 s_hdl,
                              UINT16 num_handle);
UINT16 gatts_add_included_service(tGATT_SVC_DB *p_db, UINT16 s_handle, UINT16 e_handle,
                                  tBT_UUID service);
UINT16 gatts_add_characteristic(tGATT_SVC_DB *p_db, tGATT_PERM perm, tGATT_CHAR_PROP property,
                                tBT_UUID *p_char_uuid);
UINT16 gatts_add_char_descr(tGATT_SVC_DB *p_db, tGATT_PERM perm, tBT_UUID *p_dscp_uuid);
tBT_UUID *gatts_get_service_uuid(tGATT_SVC_DB *p_db);
UINT8 gatt_convertchar_descr_type(tBT_UUID *p_descr_uuid);
/* Returns void * because the record may be any of the three sizes; check uuid_type before using
   the UUID. */
void *gatts_find_attr(tGATT_SVC_DB *p_db, UINT16 handle);
tGATT_STATUS gatts_read_attr_value_by_handle(tGATT_TCB *p_tcb, tGATT_SVC_DB *p_db, UINT8 op_code,
                                             UINT16 handle, UINT16 offset, UINT8 *p_value,
                                             UINT16 *p_len, UINT16 mtu, tGATT_SEC_FLAG sec_flag,
                                             UINT8 key_size, UINT32 trans_id);
tGATT_STATUS gatts_read_attr_perm_check(tGATT_SVC_DB *p_db, BOOLEAN is_long, UINT16 handle,
                                        tGATT_SEC_FLAG sec_flag, UINT8 key_size);
/* All pairs in one Read By Type response must have the same length, so the first value found fixes
   the size and a later one of another length has to wait for the client's next request. */
tGATT_STATUS gatts_db_read_attr_value_by_type(tGATT_TCB *p_tcb, tGATT_SVC_DB *p_db, UINT8 op_code,
                                              BT_HDR *p_rsp, UINT16 s_handle, UINT16 e_handle,
                                              tBT_UUID type, UINT16 *p_len, tGATT_SEC_FLAG sec_flag,
                                              UINT8 key_size, UINT32 trans_id,
                                              UINT16 *p_cur_handle);
tGATT_STATUS gatts_write_attr_perm_check(tGATT_SVC_DB *p_db, UINT8 op_code, UINT16 handle,
                                         UINT16 offset, UINT8 *p_data, UINT16 len,
                                         tGATT_SEC_FLAG sec_flag, UINT8 key_size);

/* Request processing, notifications and indications (gatt_sr.cc). */
void gatt_server_handle_client_req(tGATT_TCB *p_tcb, UINT8 op_code, UINT16 len, UINT8 *p_data);
UINT32 gatt_sr_enqueue_cmd(tGATT_TCB *p_tcb, UINT8 op_code, UINT16 handle);
void gatt_dequeue_sr_cmd(tGATT_TCB *p_tcb);
BOOLEAN gatt_sr_cmd_empty(tGATT_TCB *p_tcb);
tGATT_STATUS gatts_send_app_read_request(tGATT_TCB *p_tcb, UINT8 op_code, UINT16 handle,
                                         UINT16 offset, UINT32 trans_id);
void gatt_sr_send_req_callback(UINT16 conn_id, UINT32 trans_id, tGATTS_REQ_TYPE type,
                               tGATTS_DATA *p_data);
tGATT_STATUS gatt_send_error_rsp(tGATT_TCB *p_tcb, UINT8 err_code, UINT8 op_code, UINT16 handle,
                                 BOOLEAN deq);
void gatt_sr_get_sec_info(BD_ADDR rem_bda, tBT_TRANSPORT transport, UINT8 *p_sec_flag,
                          UINT8 *p_key_size);
void gatt_sr_update_cback_cnt(tGATT_TCB *p_tcb, tGATT_IF gatt_if, BOOLEAN is_inc,
                              BOOLEAN is_reset_first);
void gatt_sr_reset_cback_cnt(tGATT_TCB *p_tcb);
BOOLEAN gatt_sr_is_cback_cnt_zero(tGATT_TCB *p_tcb);
void gatt_sr_update_prep_cnt(tGATT_TCB *p_tcb, tGATT_IF gatt_if, BOOLEAN is_inc,
                             BOOLEAN is_reset_first);
void gatt_sr_reset_prep_cnt(tGATT_TCB *p_tcb);
BOOLEAN gatt_sr_is_prep_cnt_zero(tGATT_TCB *p_tcb);
void gatt_sr_copy_prep_cnt_to_cback_cnt(tGATT_TCB *p_tcb);
void gatt_sr_release_app(tGATT_IF gatt_if);
tGATT_VALUE *gatt_add_pending_ind(tGATT_TCB *p_tcb, tGATT_VALUE *p_ind);
void gatt_free_pending_ind(tGATT_TCB *p_tcb);
/* The confirmation frees the link for another indication, so this is the point at which one held
   in pending_ind_q can follow. */
void gatts_process_value_conf(tGATT_TCB *p_tcb, UINT8 op_code);

/* Started services and service changed (gatt_srv_list.cc). */
UINT8 gatt_sr_alloc_rcb(tGATT_HDL_LIST_ELEM *p_list);
UINT8 gatt_sr_find_i_rcb_by_handle(UINT16 handle);
UINT8 gatt_sr_find_i_rcb_by_app_id(tBT_UUID *p_app_uuid128, tBT_UUID *p_svc_uuid, UINT16 svc_inst);
UINT32 gatt_add_sdp_record(tBT_UUID *p_uuid, UINT16 start_hdl, UINT16 end_hdl);
void gatts_update_srv_list_elem(UINT8 i_sreg, UINT16 handle, BOOLEAN is_primary);
BOOLEAN gatt_add_a_srv_to_list(tGATT_SRV_LIST_INFO *p_list, tGATT_SRV_LIST_ELEM *p_new);
BOOLEAN gatt_remove_a_srv_from_list(tGATT_SRV_LIST_INFO *p_list, tGATT_SRV_LIST_ELEM *p_remove);
void gatt_update_last_pri_srv_info(tGATT_SRV_LIST_INFO *p_list);
BOOLEAN gatt_is_last_attribute(tGATT_SRV_LIST_INFO *p_list, tGATT_SRV_LIST_ELEM *p_start,
                               tBT_UUID value);
void gatt_proc_srv_chg(void);
void gatt_set_srv_chg(void);
BOOLEAN gatt_find_the_connected_bda(UINT8 start_idx, BD_ADDR bda, UINT8 *p_found_idx,
                                    tBT_TRANSPORT *p_transport);
BOOLEAN gatt_is_srv_chg_ind_pending(tGATT_TCB *p_tcb);
tGATTS_SRV_CHG *gatt_is_bda_in_the_srv_chg_clt_list(BD_ADDR bda);
tGATTS_SRV_CHG *gatt_add_srv_chg_clt(tGATTS_SRV_CHG *p_srv_chg);
void gatt_add_a_bonded_dev_for_srv_chg(BD_ADDR bda);
void gatt_chk_srv_chg(tGATTS_SRV_CHG *p_srv_chg_clt);
void gatt_send_srv_chg_ind(BD_ADDR peer_bda);
void gatt_delete_dev_from_srv_chg_clt_list(BD_ADDR bd_addr);
BOOLEAN gatt_srv_chg_pending(BD_ADDR bda);
BOOLEAN gatt_init_srv_chg(void);
tGATTS_PENDING_NEW_SRV_START *gatt_add_pending_new_srv_start(tGATTS_HNDL_RANGE *p_range);
tGATTS_PENDING_NEW_SRV_START *gatt_sr_is_new_srv_chg(tBT_UUID *p_app_uuid128, tBT_UUID *p_svc_uuid,
                                                     UINT16 svc_inst);
void gatt_sr_deregister_app(tGATT_REG *p_reg);

/* The built-in GATT service and client (gatt_attr.cc). */
void gatt_profile_db_init(void);
UINT16 gatt_profile_find_conn_id_by_bd_addr(BD_ADDR bda);
BOOLEAN gatt_send_ble_burst_data(BD_ADDR remote_bda, BT_HDR *p_buf);
BOOLEAN gatt_ble_send_qlmr_notify(BD_ADDR remote_bda, UINT16 handle, UINT16 len, UINT8 value);
tGATT_PROFILE_CLCB *gatt_profile_clcb_alloc(UINT16 conn_id, BD_ADDR bda, tBT_TRANSPORT transport);
void gatt_profile_clcb_dealloc(tGATT_PROFILE_CLCB *p_clcb);

#endif /* GATT_INT_H */
