/* The server's mesh module: one client claims the mesh (2300), sends it host commands (2303),
 * sets the coexistence scan rate (2302) and disables it (2301). Host events reach that client
 * as 0x4901, the end of the mesh as 0x4900. */
#ifndef ZIVO_SV_MESH_H
#define ZIVO_SV_MESH_H

#include "include/bt_types.h"
#include "server/sys/zivo_status.h"
#include "stack/btm/btm_api.h"

#define ZIVO_MESH_MSGID_ENABLE_CMD 2300
#define ZIVO_MESH_MSGID_DISABLE_CMD 2301
#define ZIVO_MESH_MSGID_COEX_BTRATE_CMD 2302
#define ZIVO_MESH_MSGID_SENDMSG_CMD 2303
#define ZIVO_MESH_MSGID_DISABLE_EVT 2304
#define ZIVO_MESH_MSGID_CORE_EVT 2305
/* The events as they go out. */
#define ZIVO_MESH_DISABLE_EVT_ID 0x4900
#define ZIVO_MESH_CORE_EVT_ID 0x4901

/* The event kinds, for the client side. */
typedef UINT8 tZIVO_MESH_EVT;
#define ZIVO_MESH_DISABLE_EVT 0
#define ZIVO_MESH_CORE_EVT 1

/* Statuses of the module. */
#define ZIVO_MESH_ALREADY_OWNED 203
#define ZIVO_MESH_NOT_OWNER ZIVO_NO_CLIENT
#define ZIVO_MESH_NO_RESOURCES ZIVO_SEND_FAIL
#define ZIVO_MESH_DISCOVERY_ACTIVE 212

#define ZIVO_MESH_DATA_MAX 1024
/* The mesh's IPC channel number (never opened: no mesh data travels on a channel). */
#define ZIVO_MESH_UIPC_CHANNEL 55

typedef struct {
  UINT8 app_id;
  UINT8 local_features;
} PACKED tZIVO_MESH_MSGID_ENABLE_CMD_REQ;

typedef struct {
  INT32 dummy;
} PACKED tZIVO_MESH_DISABLE;

typedef struct {
  UINT8 bt_rate;
  UINT8 scan_mode;
} PACKED tZIVO_MESH_BTRATE;

/* One framed host command in data, len valid bytes of it. */
typedef struct {
  UINT16 opcode;
  UINT8 data[ZIVO_MESH_DATA_MAX];
  UINT16 len;
} PACKED tZIVO_MESH_SENDMSG;

typedef struct {
  tZIVO_STATUS status;
} PACKED tZIVO_MESH_DISABLE_MSG;

typedef struct {
  tZIVO_STATUS status;
  UINT16 evt_type;
  UINT8 data[ZIVO_MESH_DATA_MAX];
  UINT16 len;
} PACKED tZIVO_MESH_CORE_EVT;

static_assert(sizeof(tZIVO_MESH_SENDMSG) == 1028);
static_assert(sizeof(tZIVO_MESH_CORE_EVT) == 1030);

/* The owner's device slot; the module uses in_use, req_pending and uipc_channel. */
typedef struct {
  BOOLEAN in_use;
  BD_ADDR peer_bda;
  UINT8 sec_mask;
  BOOLEAN uipc_open;
  UINT8 uipc_channel;
  BOOLEAN is_xml;
  BOOLEAN req_pending;
  UINT8 service;
  UINT8 state_bitfield;
} tZIVO_SV_MESH_DEV_CB;

typedef struct {
  tZIVO_SV_MESH_DEV_CB ccb;
  int client_num;          /* the owner, ZIVO_CLIENT_NONE when nobody owns the mesh */
  tZIVO_CONN_ID conn_id;   /* the owner's connection */
  BOOLEAN disable_pending; /* read by nobody */
} tZIVO_SV_MESH_CB;

extern tZIVO_SV_MESH_CB zivo_sv_mesh_cb;

BOOLEAN zivo_sv_mesh_is_active(void);
/* The stack-task work of the module, and the coexistence command's completion. */
void zivo_sv_mesh_coex_btrate_exec_cback(void *param);
void zivo_sv_mesh_sendmsg_exec_cback(void *param);
void zivo_sv_set_btcx_le_scan_cplt_param(tBTM_VSC_CMPL *p_result);

#endif /* ZIVO_SV_MESH_H */
