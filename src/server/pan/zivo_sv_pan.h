/* Server PAN module (module 28): requests 2100-2106 of one owning client, events 2107-2110,
 * and one data socket "bt-pan-socket<i>" (channel 48 + i) per open connection. Shared by the
 * request side (zivo_sv_pan.cc), the data path (zivo_sv_pan_data.cc) and the call-outs. */
#ifndef ZIVO_SV_PAN_H
#define ZIVO_SV_PAN_H

#include <atomic>

#include "bta/pan/bta_pan_api.h"
#include "gki/gki.h"
#include "include/data_types.h"
#include "server/sys/zivo_status.h"
#include "server/sys/zivo_sv_owner.h"
#include "server/sys/zivo_task.h"
#include "udrv/uipc.h"

#define ZIVO_PAN_MSGID_ENABLE_CMD 2100
#define ZIVO_PAN_MSGID_DISABLE_CMD 2101
#define ZIVO_PAN_MSGID_SET_ROLE_CMD 2102
#define ZIVO_PAN_MSGID_OPEN_CMD 2103
#define ZIVO_PAN_MSGID_CLOSE_CMD 2104
#define ZIVO_PAN_MSGID_PFILT_CMD 2105
#define ZIVO_PAN_MSGID_MFILT_CMD 2106
#define ZIVO_PAN_MSGID_OPEN_EVT 2107
#define ZIVO_PAN_MSGID_CLOSE_EVT 2108
#define ZIVO_PAN_MSGID_PFILT_EVT 2109
#define ZIVO_PAN_MSGID_MFILT_EVT 2110

#define ZIVO_PAN_BAD_PARAM 200
#define ZIVO_PAN_BAD_CLIENT 205
#define ZIVO_PAN_BT_NOT_ENABLED 208
#define ZIVO_PAN_FAIL 2001
#define ZIVO_PAN_ALREADY_CONNECTED 2002
#define ZIVO_PAN_NO_SLOT 2003
/* A request no buffer carried to the service: nothing of it was done. */
#define ZIVO_PAN_NO_RESOURCES ZIVO_SEND_FAIL

#define ZIVO_PAN_MAX_CONN 7
#define ZIVO_PAN_MAX_FILTERS 10
#define ZIVO_PAN_PFILT_DATA_LEN 40
#define ZIVO_PAN_MFILT_DATA_LEN 120

typedef struct {
  char srv_name[35];
  UINT8 app_id;
  UINT8 sec_mask;
} PACKED tZIVO_PAN_ROLE_INFO;

typedef struct {
  UINT8 role;
  tZIVO_PAN_ROLE_INFO user_info;
  tZIVO_PAN_ROLE_INFO gn_info;
  tZIVO_PAN_ROLE_INFO nap_info;
} PACKED tZIVO_PAN_SET_ROLE;
static_assert(sizeof(tZIVO_PAN_SET_ROLE) == 112);

typedef struct {
  UINT16 status;
  UINT8 role;
  UINT8 pad;
} PACKED tZIVO_PAN_MSGID_SET_ROLE_CMD_RSP;

typedef struct {
  BD_ADDR bd_addr;
  UINT8 local_role;
  UINT8 peer_role;
} PACKED tZIVO_PAN_OPEN;
static_assert(sizeof(tZIVO_PAN_OPEN) == 8);

typedef struct {
  UINT16 handle;
  UINT16 num_filter;
  UINT16 data[2 * ZIVO_PAN_MAX_FILTERS];
} PACKED tZIVO_PAN_PFILT;
static_assert(sizeof(tZIVO_PAN_PFILT) == 44);

typedef struct {
  UINT16 handle;
  UINT16 num_filter;
  UINT8 data[2 * ZIVO_PAN_MAX_FILTERS][BD_ADDR_LEN];
} PACKED tZIVO_PAN_MFILT;
static_assert(sizeof(tZIVO_PAN_MFILT) == 124);

typedef struct {
  UINT16 status;
  BD_ADDR bd_addr;
  UINT8 local_role;
  UINT8 peer_role;
  UINT16 handle;
  UINT8 uipc_channel;
  UINT8 pad;
} PACKED tZIVO_PAN_OPEN_MSG;
static_assert(sizeof(tZIVO_PAN_OPEN_MSG) == 14);

typedef struct {
  UINT16 handle;
  BOOLEAN indication;
  UINT8 pad;
  UINT16 status;
  UINT16 len;
  UINT8 data[ZIVO_PAN_PFILT_DATA_LEN];
} PACKED tZIVO_PAN_PFILT_MSG;
static_assert(sizeof(tZIVO_PAN_PFILT_MSG) == 48);

typedef struct {
  UINT16 handle;
  BOOLEAN indication;
  UINT8 pad;
  UINT16 status;
  UINT16 len;
  UINT8 data[ZIVO_PAN_MFILT_DATA_LEN];
} PACKED tZIVO_PAN_MFILT_MSG;
static_assert(sizeof(tZIVO_PAN_MFILT_MSG) == 128);

/* ---- the data sockets ---- */

/* Record header {evt, len}; the only record is data (evt 0) both ways. */
#define ZIVO_PAN_UIPC_DATA_EVT 0
#define ZIVO_PAN_UIPC_DATA_CMD 0
/* Header of a frame toward the client (22 bytes) and from the client (18 bytes). */
#define ZIVO_PAN_UIPC_DATA_MSG_SIZE 22
#define ZIVO_PAN_UIPC_DATA_REQ_SIZE 18
/* The longest record a client may send: a request header and a BNEP frame. */
#define ZIVO_PAN_UIPC_MAX_REQ_LEN (ZIVO_PAN_UIPC_DATA_REQ_SIZE + 1691)

/* Call-out events forwarded to the server task. */
#define ZIVO_SV_PAN_CO_TX_WRITEBUF 0
#define ZIVO_SV_PAN_CO_RX_FLOW 1
#define ZIVO_SV_PAN_CO_PFILT_IND 2
#define ZIVO_SV_PAN_CO_MFILT_IND 3

typedef struct {
  UINT32 link;
  BT_HDR *p_buf;
} tZIVO_SV_PAN_CO_TX_WRITEBUF_MSG;

typedef struct {
  UINT32 link;
  BOOLEAN enable;
} tZIVO_SV_PAN_CO_RX_FLOW_MSG;

/* The module's own data-channel events, posted to itself to go on in a later turn. */
#define ZIVO_SV_PAN_UIPC_RUNQ_EVT 240
#define ZIVO_SV_PAN_UIPC_DATA_RUNQ_EVT 241

typedef UINT8 tZIVO_SV_PAN_UIPC_FLOW;
#define ZIVO_SV_PAN_UIPC_FLOW_ON 0
#define ZIVO_SV_PAN_UIPC_FLOW_OFF 1

typedef UINT8 tZIVO_SV_PAN_UIPC_STATE;
#define ZIVO_SV_PAN_UIPC_STATE_CLOSED 0
#define ZIVO_SV_PAN_UIPC_STATE_OPENING 1
#define ZIVO_SV_PAN_UIPC_STATE_CONNECTED 2

/* One connection. in_use, link and rx_flow are also read (rx_flow written) by the stack
 * task's call-outs: atomics. The service names the connection by its link handle, which the
 * module gives back in every request for it; the client knows it by its PAN handle (the link
 * handle's low byte). */
typedef struct {
  std::atomic<BOOLEAN> in_use;
  std::atomic<UINT32> link;
  BD_ADDR bd_addr;
  tBTA_PAN_ROLE local_role;
  tBTA_PAN_ROLE peer_role;
  tZIVO_SV_PAN_UIPC_FLOW tx_flow;
  std::atomic<tZIVO_SV_PAN_UIPC_FLOW> rx_flow;
  BUFFER_Q tx_q;
  BUFFER_Q rx_q;
  BUFFER_Q uipc_q;
  /* The client connection the bytes in uipc_q were read from (the socket's count for it): a
   * record judged unfit lets that connection go, never one that took the socket since. */
  UINT16 uipc_q_conn;
  tZIVO_SV_PAN_UIPC_STATE uipc_state;
} tZIVO_SV_PAN_CON;

typedef struct {
  /* A session runs from the enable; the service reports no end of a disable, so a new owner's
   * session starts with its ENABLE event and what comes before it was the last session's. */
  tZIVO_SV_OWNER owner;
  tZIVO_SV_PAN_CON con[ZIVO_PAN_MAX_CONN];
} tZIVO_SV_PAN_CB;

extern tZIVO_SV_PAN_CB zivo_sv_pan_cb;

/* zivo_sv_pan.cc */
void zivo_sv_pan_display(const char *msg);
void zivo_sv_pan_send_evt(tZIVO_MSG_ID id, void *p_data, UINT16 len);

/* zivo_sv_pan_data.cc */
/* The connection of a client's PAN handle; of the service's link handle. */
tZIVO_SV_PAN_CON *zivo_sv_pan_con_by_handle(UINT16 handle);
tZIVO_SV_PAN_CON *zivo_sv_pan_con_by_link(UINT32 link);
UINT16 zivo_sv_pan_con_handle(const tZIVO_SV_PAN_CON *p_con);
void zivo_sv_pan_con_shut(tZIVO_SV_PAN_CON *p_con);
void zivo_sv_pan_uipc_cback(BT_HDR *p_msg);
void zivo_sv_pan_uipc_tx_data_runq(UINT8 index);
void zivo_sv_pan_uipc_rx_runq(UINT8 index);
void zivo_sv_pan_uipc_rx_data_runq(UINT8 index);
void zivo_sv_pan_co_tx_writebuf_hdlr(tZIVO_BTA_CO_MSG *p_msg);
void zivo_sv_pan_co_rx_flow_hdlr(tZIVO_BTA_CO_MSG *p_msg);
/* Stack task: the flow toward the peer stopped (or resumed) for a connection. */
void zivo_sv_pan_co_rx_flow_notify(UINT32 link, BOOLEAN enable);

#endif /* ZIVO_SV_PAN_H */
