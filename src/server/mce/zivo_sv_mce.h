/* The server MCE module: one client drives the message access client (requests 1950-1963,
 * events 1964-1986); message bodies travel on FIFO pairs, one per peer slot (42/44, 43/45). */
#ifndef ZIVO_SV_MCE_H
#define ZIVO_SV_MCE_H

#include "bta/ma/bta_ma_def.h"
#include "gki/gki.h"
#include "include/bt_types.h"
#include "server/sys/zivo_status.h"
#include "udrv/uipc.h"
#include "server/sys/zivo_sv_owner.h"

/* These numbers are the contract with the client, so none may be renumbered. The requests end at
   1963 and the events begin at 1964, which leaves no free number between them for another request. */
#define ZIVO_MCE_MSGID_ENABLE_CMD 1950
#define ZIVO_MCE_MSGID_DISABLE_CMD 1951
#define ZIVO_MCE_MSGID_MN_START_CMD 1952
#define ZIVO_MCE_MSGID_MN_STOP_CMD 1953
#define ZIVO_MCE_MSGID_MN_CLOSE_CMD 1954
#define ZIVO_MCE_MSGID_OPEN_CMD 1955
#define ZIVO_MCE_MSGID_CLOSE_CMD 1956
#define ZIVO_MCE_MSGID_CANCEL_CMD 1957
#define ZIVO_MCE_MSGID_UPDATE_INBOX_CMD 1958
#define ZIVO_MCE_MSGID_NOTIFY_REG_CMD 1959
#define ZIVO_MCE_MSGID_PUSH_MSG_CMD 1960
#define ZIVO_MCE_MSGID_ABORT_CMD 1961
#define ZIVO_MCE_MSGID_GET_CMD 1962
#define ZIVO_MCE_MSGID_SET_CMD 1963

#define ZIVO_MCE_MSGID_START_EVT 1964
#define ZIVO_MCE_MSGID_STOP_EVT 1965
#define ZIVO_MCE_MSGID_OPEN_EVT 1966
#define ZIVO_MCE_MSGID_CLOSE_EVT 1967
#define ZIVO_MCE_MSGID_DISABLE_EVT 1968
#define ZIVO_MCE_MSGID_MN_OPEN_EVT 1969
#define ZIVO_MCE_MSGID_MN_CLOSE_EVT 1970
#define ZIVO_MCE_MSGID_NOTIF_EVT 1971
#define ZIVO_MCE_MSGID_NOTIF_REG_EVT 1972
#define ZIVO_MCE_MSGID_UPDATE_INBOX_EVT 1973
#define ZIVO_MCE_MSGID_SET_MSG_STATUS_EVT 1974
#define ZIVO_MCE_MSGID_SET_FOLDER_EVT 1975
#define ZIVO_MCE_MSGID_FOLDER_LIST_EVT 1976
#define ZIVO_MCE_MSGID_MSG_LIST_EVT 1977
#define ZIVO_MCE_MSGID_GET_MSG_EVT 1978
#define ZIVO_MCE_MSGID_PUSH_MSG_EVT 1979
#define ZIVO_MCE_MSGID_PUSH_MSG_DATA_REQ_EVT 1980
#define ZIVO_MCE_MSGID_MSG_PROG_EVT 1981
#define ZIVO_MCE_MSGID_OBEX_PUT_RSP_EVT 1982
#define ZIVO_MCE_MSGID_OBEX_GET_RSP_EVT 1983
#define ZIVO_MCE_MSGID_ABORT_EVT 1984
#define ZIVO_MCE_MSGID_GET_MAS_INS_INFO_EVT 1985
#define ZIVO_MCE_MSGID_GET_MAS_INSTANCES_EVT 1986

/* Statuses of the module. */
#define ZIVO_MCE_NO_CONNECTION 104
#define ZIVO_MCE_NO_CHANNEL 107
#define ZIVO_MCE_ALREADY_OWNED 203
#define ZIVO_MCE_NOT_OWNER 205
/* The module's own codes start here, for example 1851 is the base plus 1 and 1863 the base plus
   13. They do not fit in a byte, which is why the events carry status as UINT16. */
#define ZIVO_MCE_STATUS_BASE 1850
#define ZIVO_MCE_FAIL 1851
#define ZIVO_MCE_NO_RESOURCE 1853
#define ZIVO_MCE_NOT_SUPPORTED 1862
#define ZIVO_MCE_BUSY 1863

/* Resizes the instance entries, their cancel timers and the kept-post limit together: 2 slots of 4
   instances plus the one disable give 9 posts. The array of 4 in the instances event is a plain
   number and does not follow it. */
#define ZIVO_MCE_MAX_INST 4
/* Each slot needs a FIFO pair of its own, so another slot also takes another pair of channels. */
#define ZIVO_MCE_NUM_SLOTS 2
/* The posts the module may keep (zivo_sv_post_or_keep) at once: a cancelled open's close per
 * instance of each slot and the disable pending on the last close. */
#define ZIVO_SV_MCE_KEPT_POSTS (ZIVO_MCE_NUM_SLOTS * ZIVO_MCE_MAX_INST + 1)
#define ZIVO_MCE_NAME_LEN 255
#define ZIVO_MCE_SERVICE_NAME_LEN 150

/* Instance entry states. */
#define ZIVO_MCE_ST_FREE 0
/* The states from here on are separate bits, so one mask can test several of them: OPENING with
   CANCELLED is 1 + 4 = 5. A zeroed entry reads as FREE. */
#define ZIVO_MCE_ST_OPENING 1
#define ZIVO_MCE_ST_OPEN 2
#define ZIVO_MCE_ST_CANCELLED 4
#define ZIVO_MCE_ST_CLOSING 8

/* ---- requests (little-endian, natural alignment) ---- */
typedef struct {
  UINT8 app_id;
} tZIVO_MCE_MSGID_ENABLE_CMD_REQ;
typedef struct {
  int dummy;
} tZIVO_MCE_DISABLE;
typedef struct {
  char service_name[ZIVO_MCE_SERVICE_NAME_LEN];
  UINT8 sec_mask;
  UINT32 features;
} tZIVO_MCE_MN_START;
/* Client and server exchange these records as raw bytes, so the layout must not move. Here 150 + 1
   bytes are padded to 152 before the 4-byte features, giving 156. The check catches a changed
   size, but not two fields of equal size swapped. */
static_assert(sizeof(tZIVO_MCE_MN_START) == 156, "record size");
typedef struct {
  BD_ADDR bd_addr;
  UINT16 session_handle;
} tZIVO_MCE_MN_CLOSE;
/* Names the instance by address and id, since the client has no session handle until the open
   event brings one. A cancel has to use the same pair for that reason. */
typedef struct {
  BD_ADDR bd_addr;
  UINT8 instance_id;
  UINT8 sec_mask;
} tZIVO_MCE_OPEN;
typedef tZIVO_MCE_MN_CLOSE tZIVO_MCE_CLOSE;
typedef struct {
  BD_ADDR bd_addr;
  UINT8 instance_id;
} tZIVO_MCE_CANCEL;
typedef tZIVO_MCE_CANCEL tZIVO_MCE_ABORT;
typedef struct {
  UINT16 session_handle;
} tZIVO_MCE_UPDATEINBOX;
typedef struct {
  UINT16 session_handle;
  /* A one-byte value supplied by the client, not one of the module's status codes; those from 1850
     up would be cut off here. */
  UINT8 status;
} tZIVO_MCE_NOTIFYREG;
typedef struct {
  char folder[ZIVO_MCE_NAME_LEN];
  UINT8 transparent;
  UINT8 retry;
  UINT8 charset;
} tZIVO_MCE_PUSH_MSG_PARAM;
typedef struct {
  UINT16 session_handle;
  tZIVO_MCE_PUSH_MSG_PARAM msg_param;
} tZIVO_MCE_PUSHMSG;
static_assert(sizeof(tZIVO_MCE_PUSHMSG) == 260, "record size");

#define ZIVO_MCE_GET_MSG 0
#define ZIVO_MCE_GET_FOLDER_LIST 1
#define ZIVO_MCE_GET_MSG_LIST 2
#define ZIVO_MCE_GET_MAS_INST_INFO 3
#define ZIVO_MCE_GET_MAS_INSTANCES 4
typedef struct {
  BOOLEAN attachment;
  /* Kept as bytes rather than a 64-bit integer, so it needs no alignment: the record stays at 2 +
     11 bytes, padded to 14. */
  UINT8 handle[8];
  UINT8 charset;
  UINT8 fraction_request;
} tZIVO_MCE_GET_MSG_PARAM;
typedef struct {
  UINT16 session_handle;
  tZIVO_MCE_GET_MSG_PARAM msg_param;
} tZIVO_MCE_GETMSG;
static_assert(sizeof(tZIVO_MCE_GETMSG) == 14, "record size");
typedef struct {
  UINT16 session_handle;
  UINT16 max_list_count;
  UINT16 start_offset;
} tZIVO_MCE_GETFOLDERLIST;
typedef tBTA_MA_MSG_LIST_FILTER_PARAM tZIVO_MCE_MSG_LIST_FILTER_PARAM;
typedef struct {
  UINT16 session_handle;
  char folder[ZIVO_MCE_NAME_LEN];
  tZIVO_MCE_MSG_LIST_FILTER_PARAM filter_param;
} tZIVO_MCE_GETMSGLIST;
/* Part of this size comes from the stack's own filter type. A change to that type in the stack's
   header would alter the client's record, and this check stops the build when the size differs. */
static_assert(sizeof(tZIVO_MCE_GETMSGLIST) == 816, "record size");
typedef struct {
  UINT16 session_handle;
  UINT8 instance_id;
} tZIVO_MCE_GET_MAS_INFO;
typedef struct {
  BD_ADDR bd_addr;
} tZIVO_MCE_GET_MAS_INSTANCES;
/* The type value selects the member of param, and reading another member misinterprets the same
   bytes. Type and address take 7 bytes, so the union starts at offset 8; the message list request,
   at 816 bytes, brings the record to 824. */
typedef struct {
  UINT8 type;
  BD_ADDR bd_addr;
  union {
    tZIVO_MCE_GETMSG get_msg;
    tZIVO_MCE_GETFOLDERLIST get_folder_list;
    tZIVO_MCE_GETMSGLIST get_msg_list;
    tZIVO_MCE_GET_MAS_INFO get_mas_info;
    tZIVO_MCE_GET_MAS_INSTANCES get_mas_instances;
  } param;
} tZIVO_MCE_GET;
static_assert(sizeof(tZIVO_MCE_GET) == 824, "record size");

#define ZIVO_MCE_SET_MSG_STATUS 0
#define ZIVO_MCE_SET_FOLDER 1
typedef struct {
  UINT16 session_handle;
  UINT8 msg_handle[8];
  UINT8 status_indicator;
  UINT8 status_value;
} tZIVO_MCE_SETMSGSTATUS;
typedef struct {
  UINT16 session_handle;
  UINT8 direction_flag;
  char folder[ZIVO_MCE_NAME_LEN];
} tZIVO_MCE_SETFOLDER;
typedef struct {
  UINT8 type;
  BD_ADDR bd_addr;
  union {
    tZIVO_MCE_SETMSGSTATUS set_msg_status;
    tZIVO_MCE_SETFOLDER set_folder;
  } param;
} tZIVO_MCE_SET;
/* The folder request is the largest member, 2 + 1 + 255 = 258 bytes, and starts at offset 8 after
   one byte of padding. */
static_assert(sizeof(tZIVO_MCE_SET) == 266, "record size");

/* ---- events ---- */
typedef struct {
  UINT16 status;
  UINT16 session_handle;
} tZIVO_MCE_MN_START_STOP_MSG;
typedef struct {
  UINT16 status;
  UINT16 session_handle;
  UINT8 instance_id;
  BD_ADDR bd_addr;
  BOOLEAN initiator;
  UINT8 uipc_mce_rx_channel;
  UINT8 uipc_mce_tx_channel;
} tZIVO_MCE_OPEN_CLOSE_MSG;
static_assert(sizeof(tZIVO_MCE_OPEN_CLOSE_MSG) == 14, "record size");
typedef struct {
  UINT16 status;
} tZIVO_MCE_DISABLE_MSG;
typedef struct {
  UINT16 status;
  BD_ADDR bd_addr;
  UINT16 session_handle;
} tZIVO_MCE_MN_OPEN_CLOSE_MSG;
static_assert(sizeof(tZIVO_MCE_MN_OPEN_CLOSE_MSG) == 10, "record size");
#define ZIVO_MCE_NOTIF_DATA_LEN 960
typedef struct {
  /* This array makes the notification the largest event, so enlarging it enlarges the whole event
     union and breaks the size the client expects. */
  UINT8 data[ZIVO_MCE_NOTIF_DATA_LEN];
  UINT16 session_handle;
  UINT16 len;
  BOOLEAN final;
  UINT16 status;
  UINT8 instance_id;
} tZIVO_MCE_NOTIF_MSG;
static_assert(sizeof(tZIVO_MCE_NOTIF_MSG) == 970, "record size");
/* The handle comes before the status here, the reverse of the start, stop and abort records. Both
   are UINT16, so filling one layout through the other compiles without complaint and swaps the
   values. */
typedef struct {
  UINT16 session_handle;
  UINT16 status;
} tZIVO_MCE_NOTIFREG_MSG;
#define ZIVO_MCE_LIST_DATA_LEN 512
/* Both sizes occupy the same two bytes, and new_msg lies behind them. It has meaning for a message
   list only, so the event number must be known before it is read. */
typedef union {
  UINT16 fld_list_size;
  struct {
    UINT16 msg_list_size;
    UINT8 new_msg;
  } msg_list_param;
} tZIVO_MCE_LIST_APP_PARAM_MSG;
typedef struct {
  UINT8 data[ZIVO_MCE_LIST_DATA_LEN];
  tZIVO_MCE_LIST_APP_PARAM_MSG param;
  UINT16 session_handle;
  UINT16 len;
  BOOLEAN is_final;
  UINT16 status;
  UINT16 num_entry;
  BOOLEAN is_xml;
} tZIVO_MCE_LIST_DATA_MSG;
static_assert(sizeof(tZIVO_MCE_LIST_DATA_MSG) == 528, "record size");
typedef struct {
  UINT16 status;
  UINT16 session_handle;
  UINT8 frac_deliver;
  char msg_name[ZIVO_MCE_NAME_LEN];
} tZIVO_MCE_GETMSG_MSG;
static_assert(sizeof(tZIVO_MCE_GETMSG_MSG) == 260, "record size");
typedef struct {
  UINT16 session_handle;
  UINT16 status;
  UINT8 msg_handle[8];
} tZIVO_MCE_PUSHMSG_MSG;
typedef struct {
  UINT32 bytes_req;
  UINT16 session_handle;
} tZIVO_MCE_PUSH_MSG_DATA_REQ_MSG;
static_assert(sizeof(tZIVO_MCE_PUSH_MSG_DATA_REQ_MSG) == 8, "record size");
typedef struct {
  UINT32 read_size;
  UINT32 obj_size;
  UINT16 session_handle;
  UINT32 operation;
} tZIVO_MCE_MSG_PROG_MSG;
static_assert(sizeof(tZIVO_MCE_MSG_PROG_MSG) == 16, "record size");
typedef struct {
  UINT16 session_handle;
  UINT8 instance_id;
  UINT8 rsp_code;
} tZIVO_MCE_OBEX_RSP_MSG;
typedef struct {
  UINT16 status;
  UINT16 session_handle;
} tZIVO_MCE_ABORT_MSG;
typedef struct {
  UINT16 status;
  UINT16 session_handle;
  UINT8 instance_id;
  char mas_ins_info[200];
} tZIVO_MCE_GET_MAS_INS_INFO_MSG;
static_assert(sizeof(tZIVO_MCE_GET_MAS_INS_INFO_MSG) == 206, "record size");
typedef struct {
  UINT8 instance_id;
  UINT8 instance_name[22];
  UINT8 msg_type;
  UINT16 version;
  UINT32 peer_features;
} tZIVO_MCE_MAS_INSTANCE;
typedef struct {
  /* Tells how many entries of mas_ins are filled, from 0 to 4; the array has no end marker. */
  int count;
  UINT16 status;
  BD_ADDR bd_addr;
  tZIVO_MCE_MAS_INSTANCE mas_ins[4];
} tZIVO_MCE_GET_MAS_INSTANCES_MSG;
/* Each entry takes 32 bytes, because two bytes of padding align peer_features at offset 28. With
   the 12 bytes in front, 12 + 4 * 32 = 140. */
static_assert(sizeof(tZIVO_MCE_GET_MAS_INSTANCES_MSG) == 140, "record size");

typedef union {
  tZIVO_MCE_MN_START_STOP_MSG mn_start;
  tZIVO_MCE_MN_START_STOP_MSG mn_stop;
  tZIVO_MCE_OPEN_CLOSE_MSG open;
  tZIVO_MCE_OPEN_CLOSE_MSG close;
  tZIVO_MCE_DISABLE_MSG disable;
  tZIVO_MCE_MN_OPEN_CLOSE_MSG mn_open;
  tZIVO_MCE_MN_OPEN_CLOSE_MSG mn_close;
  tZIVO_MCE_NOTIF_MSG notif;
  tZIVO_MCE_NOTIFREG_MSG notif_reg;
  tZIVO_MCE_NOTIFREG_MSG upd_ibx;
  tZIVO_MCE_NOTIFREG_MSG set_msg_sts;
  tZIVO_MCE_NOTIFREG_MSG set_folder;
  tZIVO_MCE_LIST_DATA_MSG list_data;
  tZIVO_MCE_GETMSG_MSG getmsg_msg;
  tZIVO_MCE_PUSHMSG_MSG pushmsg_msg;
  tZIVO_MCE_PUSH_MSG_DATA_REQ_MSG push_data_req_msg;
  tZIVO_MCE_MSG_PROG_MSG prog;
  tZIVO_MCE_OBEX_RSP_MSG ma_put_rsp;
  tZIVO_MCE_OBEX_RSP_MSG ma_get_rsp;
  tZIVO_MCE_ABORT_MSG abort;
  tZIVO_MCE_GET_MAS_INS_INFO_MSG get_mas_ins_info;
  tZIVO_MCE_GET_MAS_INSTANCES_MSG mas_instances;
  /* Overlays the first two bytes of the event, so it matches just the records that begin with
     their status, such as open, close and disable. In notif_reg those bytes are the session
     handle, and in notif they are data. */
  UINT16 status;
} tZIVO_MCE_MSG;
/* The notification needs 970 bytes; the members with 4-byte fields raise the union's alignment to
   4, which rounds it up to 972. */
static_assert(sizeof(tZIVO_MCE_MSG) == 972, "event size");

/* ---- call-out records forwarded to the module (24 bytes) ---- */
#define ZIVO_SV_MCE_CO_WRITE_MSG 0
#define ZIVO_SV_MCE_CO_PUSH_MSG_DATA_REQ 1
/* Carries p_buf as a bare address, so the record has meaning only inside this process. It has the
   same layout as the push-data record, so evt can be read through either member of the union. */
typedef struct {
  int fd;
  UINT32 msg_size;
  UINT8 *p_buf;
  UINT16 evt;
  tBTA_MA_SESS_HANDLE session_id;
} tZIVO_SV_MCE_CO_WRITE_MSG;
typedef struct {
  int fd;
  UINT32 nbytes;
  UINT8 *p_buf;
  UINT16 evt;
  tBTA_MA_SESS_HANDLE session_id;
} tZIVO_SV_MCE_CO_PUSH_MSG_DATA_REQ_MSG;
typedef union {
  tZIVO_SV_MCE_CO_WRITE_MSG write_msg;
  tZIVO_SV_MCE_CO_PUSH_MSG_DATA_REQ_MSG push_data_req;
} tZIVO_SV_MCE_CO_MSG;

/* ---- control block ---- */
typedef struct {
  UINT8 state_bitfield;
  UINT8 instance_id;
  UINT16 session_handle;
  BOOLEAN close_due; /* cancelled and come up: closed once its pause is over */
} tZIVO_MCE_INSTANCE;

/* One peer's slot. Its instances share the address, the FIFO pair, the notification session and
   the single req_pending flag, so a request pending on one instance marks the whole slot. */
typedef struct {
  tZIVO_MCE_INSTANCE inst[ZIVO_MCE_MAX_INST];
  BD_ADDR peer_bda;
  BOOLEAN req_pending;
  char msg_name[ZIVO_MCE_NAME_LEN];
  BOOLEAN data_from_app_pending;
  /* A copy of the request, so it outlasts the message that delivered it. The buffer itself is not
     copied: p_buf must stay valid until the request is answered. */
  tZIVO_SV_MCE_CO_PUSH_MSG_DATA_REQ_MSG push_data;
  /* Must not pass push_data.nbytes, the room in the buffer. If 1000 bytes were asked for and 600
     have come, the request goes on waiting; should the FIFO then stay quiet for the settle time,
     the message ends with those 600. */
  UINT32 push_count; /* bytes gathered for the waiting push-data request */
  BOOLEAN uipc_open;
  UINT8 uipc_rx_channel;
  UINT8 uipc_tx_channel;
  BOOLEAN is_mn_open;
  BOOLEAN mn_close_pending;
  UINT16 mn_session_handle;
  /* While it runs, the entry is linked into the timer queue. Clearing the slot before stopping its
     timers would damage that queue. */
  TIMER_LIST_ENT settle_timer;                    /* the client's bytes stopped coming */
  /* Indexed like inst, so two opens cancelled shortly after each other keep separate pauses. */
  TIMER_LIST_ENT cancel_timer[ZIVO_MCE_MAX_INST]; /* a cancelled open is closed */
} tZIVO_SV_MCE_CCB;

typedef struct {
  /* The session: from the enable to the message access service's DISABLE event (or a failed
   * enable's answer); events go to the owner's connection, to nobody once it has left. */
  tZIVO_SV_OWNER owner;
  /* The disable waits here until the last connection has closed. */
  BOOLEAN disable_pending;
  BOOLEAN sdp_pending;
  BOOLEAN mn_started;
  tZIVO_SV_MCE_CCB ccb[ZIVO_MCE_NUM_SLOTS];
} tZIVO_SV_MCE_CB;

extern tZIVO_SV_MCE_CB zivo_sv_mce_cb;

/* How long the client's FIFO must stay quiet before fewer bytes than asked end a message. */
#define ZIVO_MCE_PUSH_SETTLE_MS 50
/* The pause before a cancelled open that succeeded is closed. */
#define ZIVO_MCE_CANCEL_CLOSE_MS 500
/* Events of this module's own timers, forwarded like application events. */
#define ZIVO_SV_MCE_SETTLE_TOUT_EVT 0x80
/* Stopping a timer does not recall a timeout that is already queued. Slot and entry would look the
   same for an old and a new run of the timer; the start count tells them apart, so a late one need
   not close a newer open. */
#define ZIVO_SV_MCE_CANCEL_TOUT_EVT 0x81 /* {slot, entry, start count} */

/* The transmit channels' callback (their reader threads). */
void zivo_sv_mce_uipc_cback(BT_HDR *p_msg);
int zivo_mce_num_of_act_conn(void);

#endif /* ZIVO_SV_MCE_H */
