/* The stack's folder-browsing server: control block, messages and internal functions. */
#ifndef FTP_INT_H
#define FTP_INT_H

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/ftp/ftp_api.h"
#include "stack/goep/goep_api.h"
#include "stack/obx/obx_api.h"

/* Ties the server's parts together through one global block, ftp_cb, and one message numbering
   that doubles as the state machine's event set. API calls, file answers and OBEX callbacks arrive
   as messages that begin with a BT_HDR, and the event in it tells which member of tFTP_SRVR_DATA
   may be read. The actions get that union along with the server's control block, which has room
   for one connection and one operation at a time. The trace macros take their level from the same
   global block. */
#define FTP_TRACE_ERROR(...) \
  ZIVO_TRACE(ftp_cb.trace_level, TRACE_LAYER_FTP | TRACE_ORG_STACK, TRACE_TYPE_ERROR, __VA_ARGS__)
#define FTP_TRACE_WARNING(...) \
  ZIVO_TRACE(ftp_cb.trace_level, TRACE_LAYER_FTP | TRACE_ORG_STACK, TRACE_TYPE_WARNING, __VA_ARGS__)
#define FTP_TRACE_API(...) \
  ZIVO_TRACE(ftp_cb.trace_level, TRACE_LAYER_FTP | TRACE_ORG_STACK, TRACE_TYPE_API, __VA_ARGS__)
#define FTP_TRACE_EVENT(...) \
  ZIVO_TRACE(ftp_cb.trace_level, TRACE_LAYER_FTP | TRACE_ORG_STACK, TRACE_TYPE_EVENT, __VA_ARGS__)
#define FTP_TRACE_DEBUG(...) \
  ZIVO_TRACE(ftp_cb.trace_level, TRACE_LAYER_FTP | TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

/* Messages to the stack task. */
enum {
  FTP_SRVR_API_DISABLE_EVT = 0x3600,
  FTP_SRVR_API_AUTHRSP_EVT,
  FTP_SRVR_API_ACCESSRSP_EVT,
  FTP_SRVR_API_CLOSE_EVT,
  FTP_SRVR_CI_WRITE_EVT,
  FTP_SRVR_CI_READ_EVT,
  FTP_SRVR_CI_OPEN_EVT,
  FTP_SRVR_CI_DIRENTRY_EVT,
  /* From here to FTP_SRVR_OBX_SETPATH_EVT (0x3608 to 0x360F) the messages are tFTP_SRVR_OBX_EVENT
     and may own a packet. Range tests rely on this, so the block must stay contiguous and hold no
     other kind of message. */
  FTP_SRVR_OBX_CONN_EVT,
  FTP_SRVR_OBX_DISC_EVT,
  FTP_SRVR_OBX_ABORT_EVT,
  FTP_SRVR_OBX_PASSWORD_EVT,
  FTP_SRVR_OBX_CLOSE_EVT,
  FTP_SRVR_OBX_PUT_EVT,
  FTP_SRVR_OBX_GET_EVT,
  FTP_SRVR_OBX_SETPATH_EVT,
  /* Raised inside the stack task by ftp_srvr_obx_close through a direct call of the state machine.
     The data passed with it still carries the event number of the original message. */
  FTP_SRVR_CLOSE_CMPL_EVT,
  /* Kept after the state machine's events because ftp_srvr_hdl_event handles it before the machine
     is entered. */
  FTP_SRVR_API_ENABLE_EVT,
};
#define FTP_SRVR_NUM_SM_EVTS (FTP_SRVR_CLOSE_CMPL_EVT - FTP_SRVR_API_DISABLE_EVT + 1)

/* States. */
#define FTP_SRVR_IDLE_ST 0
#define FTP_SRVR_LISTEN_ST 1
/* Waiting for the user's password; the answer leads back to listening, where the connect request
   is then accepted. */
#define FTP_SRVR_W4_AUTH_ST 2
#define FTP_SRVR_CONN_ST 3
/* The link is going down; either the OBEX close or a late file answer completes it and returns the
   server to listening. */
#define FTP_SRVR_CLOSING_ST 4

/* Operation in progress. */
#define FTP_OP_NONE 0
/* Told apart from the file operations because a listing is cleaned up by ftp_srvr_clean_list, the
   others by ftp_srvr_clean_getput. */
#define FTP_OP_LISTING 1
#define FTP_OP_GET_FILE 2
#define FTP_OP_PUT_FILE 3

#define FTP_LEN_UNKNOWN 0xFFFFFFFF
#define FTP_MAX_PATH 255   /* characters of a path */
/* Holds the longest path of 255 characters with its terminator, and one byte to spare. */
#define FTP_FOLDER_LEN 257 /* each of the root and working folder */
#define FTP_NAME_LEN 128   /* a received name in UTF-8, with its terminator */
#define FTP_ENTRY_NAME_LEN 129
#define FTP_FD_NONE 0

typedef struct {
  BT_HDR hdr;
  tFTP_SRVR_ENABLE info;
} tFTP_SRVR_API_ENABLE;

/* Key and user id are raw bytes without a terminator. A length of 0 means the user gave none, and
   OBEX is then handed NULL. */
typedef struct {
  BT_HDR hdr;
  UINT8 key[FTP_MAX_AUTH_KEY_SIZE];
  UINT8 key_len;
  UINT8 userid[FTP_MAX_USERID_LEN];
  UINT8 userid_len;
} tFTP_SRVR_API_AUTHRSP;

typedef struct {
  BT_HDR hdr;
  tFTP_OPER oper;
  tFTP_ACCESS flag;
} tFTP_SRVR_API_ACCESSRSP;

typedef struct {
  BT_HDR hdr;
  tOBX_HANDLE handle;
  /* A copy of the callback's parameter; which member is valid depends on obx_event. */
  tOBX_EVT_PARAM param;
  /* Owned by the message until an action frees it or keeps it; may be NULL. */
  BT_HDR *p_pkt;
  tOBX_EVENT obx_event;
  UINT8 rsp_code;
} tFTP_SRVR_OBX_EVENT;

/* Overlays one message buffer that may be as small as a bare BT_HDR, so a member must not be
   touched before the event has been checked. */
typedef union {
  BT_HDR hdr;
  tFTP_SRVR_API_ENABLE api_enable;
  tFTP_SRVR_API_AUTHRSP auth_rsp;
  tFTP_SRVR_API_ACCESSRSP access_rsp;
  tFTP_SRVR_OBX_EVENT obx_evt;
  tGOEP_OPEN_RSP open_rsp;
  tGOEP_READ_RSP read_rsp;
  tGOEP_WRITE_RSP write_rsp;
  tGOEP_DIRENTRY_RSP dirent_rsp;
} tFTP_SRVR_DATA;

typedef tGOEP_OBX_PKT tFTP_SRVR_OBX_PKT;

typedef struct {
  tGOEP_DIRENTRY *p_entry; /* followed in the same buffer by its name buffer */
  BOOLEAN is_root;
  UINT16 sent; /* bytes of the entry's line that earlier packets took */
} tFTP_SRVR_DIRLIST;

typedef struct {
  tFTP_SRVR_CBACK *p_cback;
  char *p_name;
  char *p_path;
  /* Start of the shared buffer and the only pointer to free; p_workdir points 257 bytes into it
     and dies with it. */
  char *p_rootpath; /* root and working folder share one buffer */
  char *p_workdir;
  tFTP_SRVR_OBX_PKT obx;
  tFTP_SRVR_DIRLIST dir;
  /* 0 when no service record is registered. */
  UINT32 sdp_handle;
  UINT32 file_length;
  tGOEP_FD fd;
  BD_ADDR bd_addr;
  tOBX_HANDLE obx_handle;
  UINT16 peer_mtu;
  UINT8 scn;
  UINT8 state;
  UINT8 obx_oper;
  BOOLEAN auth_enabled;
  /* TRUE while a file callback's answer is outstanding; an OBEX close then waits for that answer. */
  BOOLEAN cout_active;
  tFTP_OPER acc_active;
  UINT8 app_id;
} tFTP_SRVR_CB;

typedef struct {
  tFTP_GOEP_CBACKS fs_cbacks;
  tFTP_SRVR_CB scb;
  UINT8 trace_level;
} tFTP_CB;

extern tFTP_CB ftp_cb;
extern const UINT8 ftp_srvr_target[16];

void ftp_srvr_hdl_event(BT_HDR *p_msg);
void ftp_srvr_sm_execute(tFTP_SRVR_CB *p_cb, UINT16 event, tFTP_SRVR_DATA *p_data);
void ftp_srvr_obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, tOBX_EVT_PARAM param,
                        BT_HDR *p_pkt);

/* Actions, in the order of the action table. */
void ftp_srvr_api_disable(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data);
void ftp_srvr_api_authrsp(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data);
void ftp_srvr_api_accessrsp(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data);
void ftp_srvr_api_close(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data);
void ftp_srvr_ci_write(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data);
void ftp_srvr_ci_read(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data);
void ftp_srvr_ci_open(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data);
void ftp_srvr_ci_direntry(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data);
void ftp_srvr_obx_connect(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data);
void ftp_srvr_obx_disc(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data);
void ftp_srvr_obx_close(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data);
void ftp_srvr_obx_abort(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data);
void ftp_srvr_obx_password(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data);
void ftp_srvr_obx_put(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data);
void ftp_srvr_obx_get(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data);
void ftp_srvr_obx_setpath(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data);
void ftp_srvr_conn_err_rsp(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data);
void ftp_srvr_close_complete(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data);

void ftp_srvr_enable(tFTP_SRVR_ENABLE *p_info);
void ftp_srvr_discard_data(UINT16 event, tFTP_SRVR_DATA *p_data);
void ftp_srvr_clean_getput(tFTP_SRVR_CB *p_cb, BOOLEAN is_aborted);
void ftp_srvr_clean_list(tFTP_SRVR_CB *p_cb);
void ftp_srvr_free_names(tFTP_SRVR_CB *p_cb);

#endif /* FTP_INT_H */
