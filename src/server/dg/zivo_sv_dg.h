/* The server data gateway module: one owning client opens serial-port and dial-up connections
 * as server or client (requests 1200 to 1207, events 1208 to 1211) and searches peers for
 * serial services. Each connection's bytes travel on its own socket server, IPC channel 11 + its
 * slot ("bt-dg-socket" + slot), moved by the data path of zivo_sv_dg_data.cc. */
#ifndef ZIVO_SV_DG_H
#define ZIVO_SV_DG_H

#include <atomic>

#include "bta/dg/bta_dg_api.h"
#include "server/sys/zivo_task.h"
#include "stack/sdp/sdp_api.h"
#include "server/sys/zivo_sv_owner.h"

/* Requests. */
#define ZIVO_DG_MSGID_ENABLE_CMD 1200
#define ZIVO_DG_MSGID_DISABLE_CMD 1201
#define ZIVO_DG_MSGID_LISTEN_CMD 1202
#define ZIVO_DG_MSGID_OPEN_CMD 1203
#define ZIVO_DG_MSGID_CLOSE_CMD 1204
#define ZIVO_DG_MSGID_SHUTDOWN_CMD 1205
#define ZIVO_DG_MSGID_FIND_SERVICE_CMD 1206
#define ZIVO_DG_MSGID_GET_SDP_CMD 1207
/* Events. */
#define ZIVO_DG_MSGID_OPEN_EVT 1208
#define ZIVO_DG_MSGID_CLOSE_EVT 1209
#define ZIVO_DG_MSGID_FIND_SERVICE_EVT 1210
#define ZIVO_DG_MSGID_GET_SDP_EVT 1211

/* Statuses. */
#define ZIVO_DG_BAD_PARAM 200
#define ZIVO_DG_NOT_OWNER 205
#define ZIVO_DG_NO_RESOURCES 206
#define ZIVO_DG_BT_DISABLED 208
#define ZIVO_DG_FAIL 209
#define ZIVO_DG_CONN_FAILED 1500
#define ZIVO_DG_SERVER_CONNECTED 1501

/* Services a client may use. */
#define ZIVO_DG_SERVICE_SPP 1
#define ZIVO_DG_SERVICE_DUN 2

#define ZIVO_SV_DG_NUM_CON 20
#define ZIVO_DG_SERVICE_NAME_LEN 35
/* Names copied from records keep this many characters. */
#define ZIVO_DG_FOUND_NAME_LEN 34
#define ZIVO_DG_NO_CHANNEL 255

/* Request records: sizes and offsets. */
#define ZIVO_DG_LISTEN_LEN 60
#define ZIVO_DG_LISTEN_SERVICE 0
#define ZIVO_DG_LISTEN_SEC_MASK 1
#define ZIVO_DG_LISTEN_NAME 2
#define ZIVO_DG_LISTEN_UUID 40
#define ZIVO_DG_OPEN_LEN 64
#define ZIVO_DG_OPEN_BDADDR 0
#define ZIVO_DG_OPEN_SERVICE 6
#define ZIVO_DG_OPEN_SEC_MASK 7
#define ZIVO_DG_OPEN_NAME 8
#define ZIVO_DG_OPEN_UUID 44
#define ZIVO_DG_HANDLE_LEN 2
#define ZIVO_DG_FIND_SERVICE_LEN 32
#define ZIVO_DG_FIND_SERVICE_UUID 8
#define ZIVO_DG_GET_SDP_LEN 8
#define ZIVO_DG_GET_SDP_UUID16 6
/* A tBT_UUID on the wire: len (UINT16), two bytes of padding, then the value (16 bytes). */
#define ZIVO_DG_UUID_SIZE 20
#define ZIVO_DG_UUID_VALUE 4

/* Every event is sent with this payload length; fields not set are zero. */
#define ZIVO_DG_EVT_LEN 252
/* 1208 */
#define ZIVO_DG_OPEN_MSG_STATUS 0
#define ZIVO_DG_OPEN_MSG_BDADDR 2
#define ZIVO_DG_OPEN_MSG_SERVICE 8
#define ZIVO_DG_OPEN_MSG_HANDLE 10
#define ZIVO_DG_OPEN_MSG_CHANNEL 12
/* 1210 */
#define ZIVO_DG_FIND_MSG_STATUS 0
#define ZIVO_DG_FIND_MSG_BDADDR 2
#define ZIVO_DG_FIND_MSG_FOUND 28
#define ZIVO_DG_FIND_MSG_SCN 29
#define ZIVO_DG_FIND_MSG_NAME 30
/* 1211 */
#define ZIVO_DG_SDP_MSG_STATUS 0
#define ZIVO_DG_SDP_MSG_BDADDR 2
#define ZIVO_DG_SDP_MSG_FOUND 8
#define ZIVO_DG_SDP_MSG_SCN 9
#define ZIVO_DG_SDP_MSG_PROTOCOL 10
#define ZIVO_DG_SDP_MSG_NAME 12
#define ZIVO_DG_SDP_MSG_COMPLETE 47
#define ZIVO_DG_SDP_MSG_UUIDS 48
#define ZIVO_DG_SDP_MAX_UUID 10
#define ZIVO_DG_SDP_MSG_NUM_UUID (ZIVO_DG_SDP_MSG_UUIDS + ZIVO_DG_SDP_MAX_UUID * ZIVO_DG_UUID_SIZE)

/* IPC slot. */
#define ZIVO_SV_DG_UIPC_STATE_CLOSED 0
#define ZIVO_SV_DG_UIPC_STATE_OPENING 1 /* socket listening, no client */
#define ZIVO_SV_DG_UIPC_STATE_CONNECTED 2
#define ZIVO_SV_DG_UIPC_FLOW_ON 0
#define ZIVO_SV_DG_UIPC_FLOW_OFF 1

typedef struct {
  BOOLEAN in_use;
  tUIPC_CH_ID channel_id; /* slot i always holds channel 11 + i */
  UINT8 state;
  UINT8 flow_to_app;
} tZIVO_SV_DG_UIPC;

typedef struct {
  BOOLEAN in_use;
  UINT16 port_handle; /* the RFCOMM port, read and cleared from the server task */
  UINT32 link;        /* the connection's link handle, in every request to the service */
  UINT16 mtu;
  BOOLEAN pending_data_from_air;
  BT_HDR *p_pending_from_air; /* a received buffer the socket did not take yet */
  /* Toward the peer, what no buffer carried to the stack task yet: bytes read from the socket
   * (their write to the port), and the socket's receive notice. Posted by the server task's
   * retries of kept posts; the socket is not read again meanwhile. */
  BT_HDR *p_pending_to_air;
  BOOLEAN rx_ready_owed;
} tZIVO_SV_DG_PORT;

typedef struct {
  BOOLEAN in_use;
} tZIVO_SV_DG_APP_ID;

#define ZIVO_SV_DG_CON_STATE_CLOSED 0
#define ZIVO_SV_DG_CON_STATE_OPENED 1
#define ZIVO_SV_DG_ROLE_SERVER 0
#define ZIVO_SV_DG_ROLE_CLIENT 1

typedef struct {
  BOOLEAN in_use;
  UINT8 state;
  UINT8 role;
  BD_ADDR bd_addr;
  UINT16 handle; /* the service's block handle; 0 until the service names it */
  UINT8 service;
  UINT8 app_id;
  tZIVO_SV_DG_PORT *p_port;
  tZIVO_SV_DG_UIPC *p_uipc;
} tZIVO_SV_DG_CON;

/* One service search at a time. The search runs in the stack task and its callback sends the
 * results there; `sdp_pending` is cleared once the last result is sent. */
typedef struct {
  std::atomic<BOOLEAN> sdp_pending;
  BOOLEAN sdp_updated;
  BOOLEAN abort;
  BD_ADDR bd_addr;
  tBT_UUID uuid;
  tSDP_DISCOVERY_DB *p_db;
  tZIVO_CONN_ID conn_id; /* where the results go */
  BOOLEAN get_sdp;       /* 1207 rather than 1206 */
} tZIVO_SV_DG_SDP;

typedef struct {
  /* The session: from the enable; the service reports no end of a disable, so a new owner's
   * session starts with its ENABLE event. Late replies go to the owner's connection. */
  tZIVO_SV_OWNER owner;
  /* Told apart from every earlier session's: a connection's application id is its slot plus
   * ZIVO_SV_DG_NUM_CON times this, so that a departed session's late answers name none of
   * this session's connections. */
  UINT8 app_id_gen;
  tZIVO_SV_DG_UIPC uipc[ZIVO_SV_DG_NUM_CON];
  tZIVO_SV_DG_PORT port[ZIVO_SV_DG_NUM_CON];
  tZIVO_SV_DG_APP_ID app_id[ZIVO_SV_DG_NUM_CON];
  tZIVO_SV_DG_CON connection[ZIVO_SV_DG_NUM_CON];
} tZIVO_SV_DG_CB;

extern tZIVO_SV_DG_CB zivo_sv_dg_cb;
extern tZIVO_SV_DG_SDP *const p_sv_dg_sdp;

/* Call-out records forwarded from the stack task (event = code). */
#define ZIVO_SV_DG_CO_OPEN 0
#define ZIVO_SV_DG_CO_CLOSE 1
#define ZIVO_SV_DG_CO_TX_PATH 2
#define ZIVO_SV_DG_CO_RX_PATH 3
#define ZIVO_SV_DG_CO_WRITE 4
#define ZIVO_SV_DG_CO_WRITE_BUF 5
#define ZIVO_SV_DG_CO_FLOW 6
#define ZIVO_SV_DG_CO_CONTROL 7

typedef struct {
  UINT32 port_handle; /* the link */
  UINT8 app_id;
  UINT8 service;
  UINT16 mtu;
} tZIVO_SV_DG_CO_OPEN_MSG;

typedef struct {
  UINT32 port_handle; /* the link */
  UINT8 app_id;
} tZIVO_SV_DG_CO_CLOSE_MSG;
typedef tZIVO_SV_DG_CO_CLOSE_MSG tZIVO_SV_DG_CO_TX_PATH_MSG;

typedef struct {
  UINT32 port_handle; /* the link */
  UINT8 app_id;
  UINT16 mtu;
} tZIVO_SV_DG_CO_RX_PATH_MSG;

typedef union {
  tZIVO_SV_DG_CO_OPEN_MSG open;
  tZIVO_SV_DG_CO_CLOSE_MSG close;
  tZIVO_SV_DG_CO_TX_PATH_MSG tx_path;
  tZIVO_SV_DG_CO_RX_PATH_MSG rx_path;
} tZIVO_SV_DG_CO_MSG;

/* Connection table (server task). */
tZIVO_SV_DG_CON *zivo_sv_dg_configure_connection(UINT8 role, UINT8 service);
void zivo_sv_dg_release_connection(tZIVO_SV_DG_CON *p_con);
tZIVO_SV_DG_CON *zivo_sv_dg_get_con_by_app_id(UINT8 app_id);
tZIVO_SV_DG_CON *zivo_sv_dg_get_con_by_channel_id(tUIPC_CH_ID channel_id);
tZIVO_SV_DG_PORT *zivo_sv_dg_get_port_by_handle(UINT16 port_handle);
const char *zivo_sv_dg_get_srv_desc(UINT8 service);
void zivo_sv_dg_display(const char *comment);

/* The data gateway service's callback (stack task). */
void zivo_sv_dg_cback(tBTA_DG_EVT event, tBTA_DG *p_data);

/* Service searches: FALSE when the search could not start. */
BOOLEAN zivo_dg_find_service(BD_ADDR bd_addr, tBT_UUID *p_uuid);
void zivo_dg_sdp_cback(UINT16 status);
BOOLEAN zivo_dg_get_sdp(BD_ADDR bd_addr, UINT16 uuid16);
void zivo_dg_get_sdp_cback(UINT16 status);
void zivo_dg_freebuf(void);

/* Data path (server task). */
void zivo_sv_dg_data_co_open(tZIVO_SV_DG_CO_OPEN_MSG *p_msg);
void zivo_sv_dg_data_co_close(tZIVO_SV_DG_CO_CLOSE_MSG *p_msg);
void zivo_sv_dg_data_co_tx_path(UINT32 port_handle, UINT8 app_id);
void zivo_sv_dg_data_co_rx_path(UINT32 port_handle, UINT8 app_id, UINT16 mtu);
void zivo_sv_dg_data_uipc_cback(BT_HDR *p_msg);
void zivo_sv_dg_data_uipc_flow_to_app_on(tZIVO_SV_DG_CON *p_con);
/* Closes the connection's socket server and gives up what it held for the socket. */
void zivo_sv_dg_data_close(tZIVO_SV_DG_CON *p_con);
/* Stack task: writes a buffer to the port of the link named in the room in front of its data. */
void zivo_sv_dg_data_port_write_ex_cback(void *p_buf);

/* The posts the module may keep (zivo_sv_post_or_keep) at once: the close of a stray
 * connection, one per handle the service gives its connections, and what a connection owes the
 * stack task toward the peer, one per connection. */
#define ZIVO_SV_DG_KEPT_POSTS (BTA_DG_NUM_CONN + ZIVO_SV_DG_NUM_CON)

#endif /* ZIVO_SV_DG_H */
