/* Server health module (module 22): requests 1500-1510 of one owning client, events
 * 1511-1519, the tables that mirror the devices, control and data connections open toward
 * peers, and one data socket "bt-hl-socket<i>" (channel 31 + i) per data connection. Shared
 * by the requests (zivo_sv_hl.cc), the events (zivo_sv_hl_evt.cc), the tables
 * (zivo_sv_hl_utils.cc), the data path (zivo_sv_hl_data.cc) and the call-outs. */
#ifndef ZIVO_SV_HL_H
#define ZIVO_SV_HL_H

#include "bta/hl/bta_hl_api.h"
#include "bta/sys/bta_sys_link.h"
#include "include/bt_types.h"
#include "server/sys/zivo_status.h"
#include "server/sys/zivo_task.h"
#include "stack/mcap/mca_api.h"
#include "udrv/uipc.h"
#include "server/sys/zivo_sv_owner.h"

/* ---- client messages ---- */

#define ZIVO_HL_MSGID_ENABLE_CMD 1500
#define ZIVO_HL_MSGID_DISABLE_CMD 1501
#define ZIVO_HL_MSGID_REGISTER_CMD 1502
#define ZIVO_HL_MSGID_DEREGISTER_CMD 1503
#define ZIVO_HL_MSGID_OPEN_CMD 1504
#define ZIVO_HL_MSGID_OPEN_RSP_CMD 1505
#define ZIVO_HL_MSGID_CLOSE_CMD 1506
#define ZIVO_HL_MSGID_RECONNECT_CMD 1507
#define ZIVO_HL_MSGID_DELETE_MDL_CMD 1508
#define ZIVO_HL_MSGID_MDEP_CFG_CMD 1509
#define ZIVO_HL_MSGID_SDP_QUERY_CMD 1510
#define ZIVO_HL_MSGID_LAST_CMD ZIVO_HL_MSGID_SDP_QUERY_CMD

#define ZIVO_HL_MSGID_OPEN_EVT 1511
#define ZIVO_HL_MSGID_CLOSE_EVT 1512
#define ZIVO_HL_MSGID_RECONNECT_EVT 1513
#define ZIVO_HL_MSGID_OPEN_REQ_EVT 1514
#define ZIVO_HL_MSGID_SEND_DATA_CFM_EVT 1515
#define ZIVO_HL_MSGID_SAVE_MDL_EVT 1516
#define ZIVO_HL_MSGID_DELETE_MDL_EVT 1517
#define ZIVO_HL_MSGID_SDP_QUERY_APP_EVT 1518
#define ZIVO_HL_MSGID_SDP_QUERY_APP_MDEP_EVT 1519
#define ZIVO_HL_MSGID_LAST_EVT ZIVO_HL_MSGID_SDP_QUERY_APP_MDEP_EVT

/* Statuses beyond the common ones. */
#define ZIVO_HL_ALREADY_ENABLED 203
#define ZIVO_HL_NO_RESOURCES 206
#define ZIVO_HL_BT_NOT_ENABLED 208
#define ZIVO_HL_FAIL 209
#define ZIVO_HL_NOT_ENABLED 1400
#define ZIVO_HL_NOT_REGISTERED 1401
#define ZIVO_HL_BUSY 1402
#define ZIVO_HL_BTA_STATUS_BASE 1403

#define ZIVO_HL_NUM_APPS 3
#define ZIVO_HL_NUM_MDEPS 5
#define ZIVO_HL_NUM_DATA_TYPES 5
#define ZIVO_HL_NUM_MDL_CFGS 16
#define ZIVO_HL_NUM_DEVS 4
#define ZIVO_HL_NUM_CTRL 4
#define ZIVO_HL_NUM_DATA 4
#define ZIVO_HL_NUM_UIPC 4
#define ZIVO_HL_NUM_SDP_MDEPS 5

/* Text fields as the client sends them (not necessarily terminated) and as kept (always). */
#define ZIVO_HL_NAME_LEN 35
#define ZIVO_HL_DESC_LEN 75
#define ZIVO_HL_MDEP_DESC_LEN 35

#define ZIVO_HL_APP_NONE ZIVO_HL_NUM_APPS
#define ZIVO_HL_MDEP_ID_NONE 0xFF
#define ZIVO_HL_MDL_ID_NONE 0xFFFF
#define ZIVO_HL_MDL_HANDLE_NONE 0x00FF
#define ZIVO_HL_MCL_HANDLE_NONE 0xFF
#define ZIVO_HL_APP_HANDLE_NONE 0xFF
#define ZIVO_HL_PSM_NONE 0xFFFF
#define ZIVO_HL_UIPC_CH_NONE 0xFF

/* The module keeps each channel by the link handle the health service reported for it
 * (bta/sys/bta_sys_link.h) and makes its requests with it, so that a request made for a channel
 * that ended reaches no channel opened on the same handle since. The client knows a channel by
 * the handle alone (the link handle's low byte); a failed open's invalid handle stays as it is. */
#define ZIVO_SV_HL_CLIENT_HDL(h) \
  ((UINT16)((h) == BTA_HL_INVALID_MDL_HANDLE ? (h) : bta_sys_link_lower((UINT32)(h))))

/* A stored data-link configuration as the client keeps it (18 bytes). */
typedef struct {
  UINT8 time;
  UINT8 pad1;
  UINT16 mtu;
  UINT16 mdl_id;
  UINT8 local_mdep_id;
  UINT8 local_mdep_role;
  UINT8 active;
  UINT8 dch_mode;
  UINT8 fcs;
  BD_ADDR peer_bd_addr;
  UINT8 pad17;
} PACKED tZIVO_HL_MDL_CFG;
static_assert(sizeof(tZIVO_HL_MDL_CFG) == 18);

typedef struct {
  UINT8 sec_mask;
  char service_name[ZIVO_HL_NAME_LEN];
  char service_desc[ZIVO_HL_DESC_LEN];
  char provider_name[ZIVO_HL_NAME_LEN];
  UINT8 num_of_mdeps;
  UINT8 advertize_source;
  tZIVO_HL_MDL_CFG saved_mdl[ZIVO_HL_NUM_MDL_CFGS];
} PACKED tZIVO_HL_MSGID_REGISTER_CMD_REQ;
static_assert(sizeof(tZIVO_HL_MSGID_REGISTER_CMD_REQ) == 436);

typedef struct {
  UINT16 status;
  UINT8 app_handle;
  UINT8 pad;
  UINT16 mdep_id_tab[ZIVO_HL_NUM_MDEPS];
} PACKED tZIVO_HL_MSGID_REGISTER_CMD_RSP;
static_assert(sizeof(tZIVO_HL_MSGID_REGISTER_CMD_RSP) == 14);

typedef struct {
  UINT8 app_handle;
  BD_ADDR bd_addr;
  UINT8 pad7;
  UINT16 ctrl_psm;
  UINT8 sec_mask;
  UINT8 peer_mdep_id;
  UINT8 local_mdep_id;
  UINT8 channel_cfg;
} PACKED tZIVO_HL_OPEN;
static_assert(sizeof(tZIVO_HL_OPEN) == 14);

typedef struct {
  UINT8 app_handle;
  UINT8 mcl_handle;
  BD_ADDR bd_addr;
  UINT8 local_mdep_id;
  UINT8 channel_cfg;
  UINT16 mdl_id;
  UINT8 response_code;
  UINT8 pad13;
} PACKED tZIVO_HL_OPEN_RSP;
static_assert(sizeof(tZIVO_HL_OPEN_RSP) == 14);

typedef struct {
  UINT8 app_handle;
  BD_ADDR bd_addr;
  UINT8 pad7;
  UINT16 ctrl_psm;
  UINT8 sec_mask;
  UINT8 pad11;
  UINT16 mdl_id;
} PACKED tZIVO_HL_RECONNECT;
static_assert(sizeof(tZIVO_HL_RECONNECT) == 14);

typedef struct {
  UINT8 mcl_handle;
  UINT8 pad1;
  UINT16 mdl_id;
} PACKED tZIVO_HL_DELETE_MDL;
static_assert(sizeof(tZIVO_HL_DELETE_MDL) == 4);

typedef struct {
  UINT16 data_type;
  UINT16 max_rx_apdu_size;
  UINT16 max_tx_apdu_size;
  char desc[ZIVO_HL_MDEP_DESC_LEN + 1];
} PACKED tZIVO_HL_MDEP_DATA_TYPE_CFG;
static_assert(sizeof(tZIVO_HL_MDEP_DATA_TYPE_CFG) == 42);

typedef struct {
  UINT8 mdep_index;
  UINT8 mdep_role;
  UINT8 num_of_mdep_data_types;
  UINT8 pad3;
  tZIVO_HL_MDEP_DATA_TYPE_CFG data_cfg[ZIVO_HL_NUM_DATA_TYPES];
} PACKED tZIVO_HL_MSGID_MDEP_CFG_CMD_REQ;
static_assert(sizeof(tZIVO_HL_MSGID_MDEP_CFG_CMD_REQ) == 214);

/* An endpoint: as the client describes it, as kept, and as reported from a peer's record. */
typedef struct {
  UINT8 mdep_role;
  UINT8 num_of_mdep_data_types;
  UINT8 mdep_id;
  UINT8 pad3;
  tZIVO_HL_MDEP_DATA_TYPE_CFG data_cfg[ZIVO_HL_NUM_DATA_TYPES];
} PACKED tZIVO_HL_MDEP_CFG_REG;
static_assert(sizeof(tZIVO_HL_MDEP_CFG_REG) == 214);

/* Request sizes. */
#define ZIVO_HL_ENABLE_LEN 16
#define ZIVO_HL_DISABLE_LEN 1
#define ZIVO_HL_DEREGISTER_LEN 1
#define ZIVO_HL_CLOSE_LEN 2
#define ZIVO_HL_SDP_QUERY_LEN BD_ADDR_LEN

/* ---- events ---- */

typedef struct {
  UINT16 status;
  BD_ADDR bd_addr;
  UINT8 app_handle;
  UINT8 pad9;
  UINT16 data_handle;
  UINT8 local_mdep_id;
  UINT8 channel_mode;
  UINT8 uipc_channel;
  UINT8 pad15;
  UINT16 mtu;
  UINT8 mcl_handle;
  UINT8 pad19;
  UINT16 mdl_id;
} PACKED tZIVO_HL_OPEN_MSG;
static_assert(sizeof(tZIVO_HL_OPEN_MSG) == 22);

typedef struct {
  UINT16 status;
  BD_ADDR bd_addr;
  UINT16 data_handle;
  UINT8 uipc_channel;
  UINT8 intentional;
} PACKED tZIVO_HL_CLOSE_MSG;
static_assert(sizeof(tZIVO_HL_CLOSE_MSG) == 12);

typedef struct {
  BD_ADDR bd_addr;
  UINT8 app_handle;
  UINT8 local_mdep_id;
  UINT8 channel_cfg;
  UINT8 mcl_handle;
  UINT16 mdl_id;
} PACKED tZIVO_HL_OPEN_REQ_MSG;
static_assert(sizeof(tZIVO_HL_OPEN_REQ_MSG) == 12);

typedef struct {
  UINT16 status;
  UINT8 app_handle;
  UINT8 pad3;
  UINT16 data_handle;
  UINT8 mcl_handle;
  UINT8 uipc_channel;
} PACKED tZIVO_HL_SEND_DATA_CFM_MSG;
static_assert(sizeof(tZIVO_HL_SEND_DATA_CFM_MSG) == 8);

typedef struct {
  UINT8 app_handle;
  UINT8 mdl_index;
  tZIVO_HL_MDL_CFG mdl_cfg;
} PACKED tZIVO_HL_SAVE_MDL_MSG;
static_assert(sizeof(tZIVO_HL_SAVE_MDL_MSG) == 20);

typedef struct {
  UINT16 status;
  UINT8 app_handle;
  UINT8 mcl_handle;
  UINT16 mdl_id;
} PACKED tZIVO_HL_DELETE_MDL_MSG;
static_assert(sizeof(tZIVO_HL_DELETE_MDL_MSG) == 6);

typedef struct {
  UINT16 status;
  BD_ADDR bd_addr;
  UINT8 num_records;
  UINT8 rec_index;
  UINT16 ctrl_psm;
  UINT8 mcap_sup_features;
  UINT8 num_mdeps;
  char service_name[ZIVO_HL_NAME_LEN + 1];
  char service_desc[ZIVO_HL_DESC_LEN + 1];
  char provider_name[ZIVO_HL_NAME_LEN + 1];
} PACKED tZIVO_HL_MSGID_SDP_QUERY_APP_EVT;
static_assert(sizeof(tZIVO_HL_MSGID_SDP_QUERY_APP_EVT) == 162);

typedef struct {
  UINT8 rec_index;
  UINT8 mdep_index;
  tZIVO_HL_MDEP_CFG_REG mdep_cfg;
} PACKED tZIVO_HL_MSGID_SDP_QUERY_APP_MDEP_EVT;
static_assert(sizeof(tZIVO_HL_MSGID_SDP_QUERY_APP_MDEP_EVT) == 216);

/* ---- events forwarded to the server task ---- */

/* Enable and disable confirmations of the control callback: health event + 50. */
#define ZIVO_SV_HL_CTRL_EVT_BASE 50
#define ZIVO_SV_HL_CTRL_ENABLE_CFM_EVT 50
#define ZIVO_SV_HL_CTRL_DISABLE_CFM_EVT 51

/* The SDP query confirmation, with the result copied by value. */
typedef struct {
  tBTA_HL_STATUS status;
  UINT8 app_id;
  tBTA_HL_APP_HANDLE app_handle;
  BD_ADDR bd_addr;
  tBTA_HL_SDP sdp;
} tZIVO_HL_SDP_QUERY_CFM;

/* Call-out events. */
#define ZIVO_SV_HL_CO_DATA 0
#define ZIVO_SV_HL_CO_OPEN 1
#define ZIVO_SV_HL_CO_CLOSE 2
#define ZIVO_SV_HL_CO_GET_TX_DATA 3
#define ZIVO_SV_HL_CO_PUT_RX_DATA 4
#define ZIVO_SV_HL_CO_SAVE_MDL 5
#define ZIVO_SV_HL_CO_DELETE_MDL 6

typedef struct {
  UINT8 app_id;
  tBTA_HL_MDL_HANDLE mdl_handle;
  UINT16 data_size;
  UINT8 *p_data;
  UINT16 evt;
} tZIVO_SV_HL_CO_PUT_RX_DATA_MSG;

typedef struct {
  UINT8 app_id;
  tBTA_HL_MDL_HANDLE mdl_handle;
  UINT16 buffer_size;
  UINT8 *p_buf;
  UINT16 evt;
} tZIVO_SV_HL_CO_GET_TX_DATA_MSG;

typedef struct {
  UINT8 app_id;
  UINT8 mdl_index;
  tBTA_HL_MDL_CFG mdf_cfg;
} tZIVO_SV_HL_CO_SAVE_MDL_MSG;

typedef struct {
  UINT8 app_id;
  UINT8 mdl_index;
} tZIVO_SV_HL_CO_DELETE_MDL_MSG;

typedef union {
  tZIVO_SV_HL_CO_PUT_RX_DATA_MSG put_rx_data;
  tZIVO_SV_HL_CO_GET_TX_DATA_MSG get_tx_data;
  tZIVO_SV_HL_CO_SAVE_MDL_MSG save_mdl;
  tZIVO_SV_HL_CO_DELETE_MDL_MSG delete_mdl;
} tZIVO_SV_HL_CO_MSG;

/* ---- the control block ---- */

typedef UINT8 tZIVO_SV_HL_STATE;
#define ZIVO_SV_HL_STATE_IDLE 0
#define ZIVO_SV_HL_STATE_CTRL_OPENING 1
#define ZIVO_SV_HL_STATE_DATA_OPENING 2
#define ZIVO_SV_HL_STATE_CTRL_RECONNECTING 3
#define ZIVO_SV_HL_STATE_DATA_RECONNECTING 4
#define ZIVO_SV_HL_STATE_MDL_DELETING 5

typedef UINT8 tZIVO_SV_HL_CTRL_CON_STATE;
#define ZIVO_SV_HL_CTRL_CON_STATE_FREE 0
#define ZIVO_SV_HL_CTRL_CON_STATE_ALLOCATED 1
#define ZIVO_SV_HL_CTRL_CON_STATE_OPENING 2
#define ZIVO_SV_HL_CTRL_CON_STATE_OPENED 3
#define ZIVO_SV_HL_CTRL_CON_STATE_MDL_DELETING 4

typedef UINT8 tZIVO_SV_HL_DATA_CON_STATE;
#define ZIVO_SV_HL_DATA_CON_STATE_FREE 0
#define ZIVO_SV_HL_DATA_CON_STATE_ALLOCATED 1
#define ZIVO_SV_HL_DATA_CON_STATE_OPENING 2
#define ZIVO_SV_HL_DATA_CON_STATE_OPENED 3

typedef UINT8 tZIVO_SV_HL_UIPC_STATE;
#define ZIVO_SV_HL_UIPC_STATE_CLOSED 0
#define ZIVO_SV_HL_UIPC_STATE_OPENING 1
#define ZIVO_SV_HL_UIPC_STATE_CONNECTED 2

typedef UINT8 tZIVO_SV_HL_UIPC_FLOW;
#define ZIVO_SV_HL_UIPC_FLOW_ON 0
#define ZIVO_SV_HL_UIPC_FLOW_OFF 1

typedef UINT8 ZIVO_SV_HL_UIPC_DATA_STATE;
#define ZIVO_SV_HL_UIPC_DATA_W4_HEADER 0
#define ZIVO_SV_HL_UIPC_DATA_W4_DATA 1
#define ZIVO_SV_HL_UIPC_DATA_FLUSH 2

typedef UINT8 tZIVO_SV_HL_UIPC_WRITE_STATUS;
#define ZIVO_SV_HL_UIPC_WRITE_SUCCESS 0
#define ZIVO_SV_HL_UIPC_WRITE_FLOW_OFF 1
#define ZIVO_SV_HL_UIPC_WRITE_ERROR 2

/* What a registration keeps of its register request; the names always terminated. */
typedef struct {
  UINT8 sec_mask;
  char service_name[ZIVO_HL_NAME_LEN + 1];
  char service_desc[ZIVO_HL_DESC_LEN + 1];
  char provider_name[ZIVO_HL_NAME_LEN + 1];
  UINT8 num_of_mdeps;
  BOOLEAN advertize_source;
} tZIVO_SV_HL_REG_CFG;

typedef struct {
  BOOLEAN in_use;
  tBTA_HL_APP_HANDLE app_handle;
  tZIVO_SV_HL_REG_CFG registered_cfg;
  tZIVO_HL_MDEP_CFG_REG mdep_cfg[ZIVO_HL_NUM_MDEPS];
  tZIVO_HL_MDL_CFG saved_mdl[ZIVO_HL_NUM_MDL_CFGS];
} tZIVO_SV_HL_REGISTERED;

struct tZIVO_SV_HL_DATA_CON_T;

/* Receive state of the client's frames on one data socket. */
typedef struct {
  ZIVO_SV_HL_UIPC_DATA_STATE state;
  UINT8 header[2];
  UINT16 size;
  UINT8 *p_buf;
  tZIVO_SV_HL_UIPC_FLOW flow_to_air;
  UINT16 evt;
} tZIVO_SV_HL_UIPC_TX_FLOW;

typedef struct {
  BOOLEAN in_use;
  tUIPC_CH_ID channel_id;
  struct tZIVO_SV_HL_DATA_CON_T *p_data;
  tZIVO_SV_HL_UIPC_STATE state;
  tZIVO_SV_HL_UIPC_FLOW flow_to_app;
  tZIVO_SV_HL_UIPC_TX_FLOW data_from_app;
  /* A received APDU the client's socket took only part of: the rest goes on the writable
   * report, and the health module hears of the APDU after that. */
  BT_HDR *p_rx_pending;
  tBTA_HL_MDL_HANDLE rx_pending_mdl_handle;
  UINT16 rx_pending_evt;
  /* The client left: its readable reports are not asked for until a client connects. */
  BOOLEAN client_gone;
} tZIVO_SV_HL_UIPC_CB;

typedef struct tZIVO_SV_HL_DATA_CON_T {
  tZIVO_SV_HL_DATA_CON_STATE state;
  tBTA_HL_MDEP_ID peer_mdep_id;
  tBTA_HL_MDEP_ID local_mdep_id;
  tBTA_HL_MDEP_ROLE mdep_role;
  tBTA_HL_DCH_MODE channel_mode;
  UINT16 mtu;
  tBTA_HL_MDL_ID mdl_id;
  tBTA_HL_MDL_HANDLE mdl_handle;
  tZIVO_SV_HL_UIPC_CB *p_uipc_channel;
} tZIVO_SV_HL_DATA_CON;

typedef struct {
  tZIVO_SV_HL_CTRL_CON_STATE state;
  UINT16 ctrl_psm;
  UINT16 data_psm;
  tBTA_HL_MCL_HANDLE mcl_handle;
  tBTA_HL_APP_HANDLE app_handle;
  tZIVO_SV_HL_DATA_CON *p_data_con[ZIVO_HL_NUM_DATA];
  /* Its close, made once its last data connection went, still waits for a buffer. */
  BOOLEAN close_owed;
} tZIVO_SV_HL_CTRL_CON;

typedef struct {
  BOOLEAN in_use;
  BD_ADDR bd_addr;
  tZIVO_SV_HL_CTRL_CON *p_ctrl_con[ZIVO_HL_NUM_CTRL];
} tZIVO_SV_HL_DEV_CON;

/* The refusal of a peer's data channel request the module has no room for, kept while it finds
 * no buffer, by control channel: the peer has one request at a time on a control channel, and
 * a later one replaces the refusal still owed for an earlier one. */
typedef struct {
  BOOLEAN owed;
  tBTA_HL_MCL_HANDLE mcl_handle; /* the link handle of the channel it is owed on */
  tBTA_HL_DCH_CREATE_RSP_PARAM rsp;
} tZIVO_SV_HL_REFUSAL;

typedef union {
  tZIVO_HL_OPEN open;
  tZIVO_HL_RECONNECT reconnect;
} tZIVO_SV_HL_REQUEST;

typedef struct {
  tZIVO_SV_HL_STATE state;
  tZIVO_SV_HL_REQUEST request;
  BOOLEAN enable;
  /* The session: from the enable to the disable's confirmation; deferred replies and events
   * go to the owner's connection. */
  tZIVO_SV_OWNER owner;
  tZIVO_SV_HL_REGISTERED registered[ZIVO_HL_NUM_APPS];
  BOOLEAN deregister_pending;
  BOOLEAN disable_pending;
  tZIVO_SV_HL_DEV_CON devices[ZIVO_HL_NUM_DEVS];
  tZIVO_SV_HL_CTRL_CON ctrl_con[ZIVO_HL_NUM_CTRL];
  tZIVO_SV_HL_DATA_CON data_con[ZIVO_HL_NUM_DATA];
  tZIVO_SV_HL_UIPC_CB uipc_channels[ZIVO_HL_NUM_UIPC];
  tZIVO_SV_HL_REFUSAL refusals[256]; /* by MCAP's control channel handle */
} tZIVO_SV_HL_CB;

extern tZIVO_SV_HL_CB zivo_sv_hl_cb;

/* The block is the server task's, but the call-outs read it from the stack task: both sides
 * hold this lock while they look at it. */
void zivo_sv_hl_lock(void);
void zivo_sv_hl_unlock(void);

/* zivo_sv_hl.cc */
tZIVO_STATUS zivo_sv_hl_convert_bta2zivo_status(tBTA_HL_STATUS status);
void zivo_sv_hl_reset(void);
void zivo_sv_hl_send_evt(tZIVO_MSG_ID id, const void *p_data, UINT16 len);
void zivo_sv_hl_send_reply_to_owner(tZIVO_MSG_ID id, const void *p_data, UINT16 len);
void zivo_sv_hl_cback(tBTA_HL_EVT event, tBTA_HL *p_data);

/* zivo_sv_hl_utils.cc */
UINT8 zivo_sv_hl_app_alloc(void);
tZIVO_STATUS zivo_sv_hl_app_free_by_hdl(tBTA_HL_APP_HANDLE app_handle);
tZIVO_STATUS zivo_sv_hl_app_free_by_idx(UINT8 app_idx);
tZIVO_STATUS zivo_sv_hl_app_update_app_hdl(UINT8 app_index, tBTA_HL_APP_HANDLE app_handle);
UINT8 zivo_sv_hl_app_get_by_app_hdl(tBTA_HL_APP_HANDLE app_handle);
tZIVO_STATUS zivo_sv_hl_register_add(const tZIVO_HL_MSGID_REGISTER_CMD_REQ *p_req,
                                     UINT8 *p_app_index);
tZIVO_STATUS zivo_sv_hl_register_mdep_config_add(const tZIVO_HL_MSGID_MDEP_CFG_CMD_REQ *p_req,
                                                 UINT8 app_index);
tZIVO_STATUS zivo_sv_hl_get_registered_dev_type(UINT8 app_index, tBTA_HL_DEVICE_TYPE *p_type);
tZIVO_SV_HL_DEV_CON *zivo_sv_hl_dev_con_alloc(const BD_ADDR bd_addr);
tZIVO_SV_HL_DEV_CON *zivo_sv_hl_dev_con_get_by_bdaddr(const BD_ADDR bd_addr);
void zivo_sv_hl_dev_con_free(tZIVO_SV_HL_DEV_CON *p_dev);
tZIVO_SV_HL_CTRL_CON *zivo_sv_hl_ctrl_con_alloc(tZIVO_SV_HL_DEV_CON *p_dev, UINT16 ctrl_psm,
                                                tBTA_HL_APP_HANDLE app_handle);
tZIVO_SV_HL_CTRL_CON *zivo_sv_hl_ctrl_con_get_by_app_hdl(tZIVO_SV_HL_DEV_CON *p_dev,
                                                         tBTA_HL_APP_HANDLE app_handle);
tZIVO_SV_HL_CTRL_CON *zivo_sv_hl_ctrl_con_get_by_mcl(tBTA_HL_MCL_HANDLE mcl_handle,
                                                     tZIVO_SV_HL_DEV_CON **pp_dev);
/* The control connection, or the data connection, a client's request names by its handle. */
tZIVO_SV_HL_CTRL_CON *zivo_sv_hl_ctrl_con_get_by_client_mcl(UINT8 mcl_handle);
tZIVO_SV_HL_DATA_CON *zivo_sv_hl_data_search_for_client_hdl(UINT16 mdl_handle);
BOOLEAN zivo_sv_hl_ctrl_con_is_busy(const tZIVO_SV_HL_CTRL_CON *p_ctrl);
BOOLEAN zivo_sv_hl_ctrl_con_has_data(const tZIVO_SV_HL_CTRL_CON *p_ctrl);
/* Closes the control channel, now or once a buffer is free (zivo_sv_post_or_keep): a close
 * still owed when the record is freed goes on as the close of a channel the module keeps no
 * record of; one still owed when the channel carries a data connection again is not wanted. */
void zivo_sv_hl_ctrl_con_close(tZIVO_SV_HL_CTRL_CON *p_ctrl);
/* The control channel's end was heard: a close still owed for it is not wanted. */
void zivo_sv_hl_ctrl_con_ended(tZIVO_SV_HL_CTRL_CON *p_ctrl);
void zivo_sv_hl_ctrl_con_free(tZIVO_SV_HL_DEV_CON *p_dev, tZIVO_SV_HL_CTRL_CON *p_ctrl);
/* Closes a control channel the module keeps no record of, now or once a buffer is free. */
void zivo_sv_hl_close_stray_cch(tBTA_HL_MCL_HANDLE mcl_handle);
tZIVO_SV_HL_DATA_CON *zivo_sv_hl_data_con_alloc(tZIVO_SV_HL_CTRL_CON *p_ctrl,
                                                tBTA_HL_MDEP_ID peer_mdep_id);
tZIVO_SV_HL_DATA_CON *zivo_sv_hl_data_con_get_by_peer_mdep_id(tZIVO_SV_HL_CTRL_CON *p_ctrl,
                                                              tBTA_HL_MDEP_ID peer_mdep_id);
tZIVO_SV_HL_DATA_CON *zivo_sv_hl_data_con_get_by_mdl_id(tZIVO_SV_HL_CTRL_CON *p_ctrl,
                                                        tBTA_HL_MDL_ID mdl_id);
/* The data connection with that MDL id that is not open yet: a peer may create an id again
 * while its channel is open, and the answer and the opening concern the new connection. */
tZIVO_SV_HL_DATA_CON *zivo_sv_hl_data_con_get_setup_by_mdl_id(tZIVO_SV_HL_CTRL_CON *p_ctrl,
                                                              tBTA_HL_MDL_ID mdl_id);
tZIVO_SV_HL_DATA_CON *zivo_sv_hl_data_con_get_by_mdl_hdl(tZIVO_SV_HL_CTRL_CON *p_ctrl,
                                                         tBTA_HL_MDL_HANDLE mdl_handle);
tZIVO_SV_HL_DATA_CON *zivo_sv_hl_data_con_get_by_state(tZIVO_SV_HL_CTRL_CON *p_ctrl,
                                                       tZIVO_SV_HL_DATA_CON_STATE state);
tZIVO_SV_HL_DATA_CON *zivo_sv_hl_data_search_for_mdl_hdl(tBTA_HL_MDL_HANDLE mdl_handle,
                                                         tZIVO_SV_HL_DEV_CON **pp_dev,
                                                         tZIVO_SV_HL_CTRL_CON **pp_ctrl);
void zivo_sv_hl_data_con_free(tZIVO_SV_HL_CTRL_CON *p_ctrl, tZIVO_SV_HL_DATA_CON *p_data);
/* Releases what a request or event found, children first; any may be NULL. */
void zivo_sv_hl_release(tZIVO_SV_HL_DEV_CON *p_dev, tZIVO_SV_HL_CTRL_CON *p_ctrl,
                        tZIVO_SV_HL_DATA_CON *p_data);
void zivo_sv_hl_display(const char *prefix);

/* zivo_sv_hl_data.cc */
BOOLEAN zivo_sv_hl_uipc_open(tZIVO_SV_HL_UIPC_CB *p_uipc);
void zivo_sv_hl_uipc_close(tZIVO_SV_HL_UIPC_CB *p_uipc);
void zivo_sv_hl_data_uipc_cback(BT_HDR *p_msg);
void zivo_sv_hl_co_put_rx_data(UINT8 app_id, tBTA_HL_MDL_HANDLE mdl_handle, UINT16 data_size,
                               UINT8 *p_data, UINT16 evt);
void bta_sv_hl_data_send_cfm_hdlr(const tBTA_HL_MDL_CFM *p_cfm);
/* Stack task, under the lock: the transmit call-out's read of a frame's payload. */
void zivo_sv_hl_data_co_rx_path(UINT8 app_id, tBTA_HL_MDL_HANDLE mdl_handle, UINT16 buf_size,
                                UINT8 *p_buf, UINT16 evt);

/* The posts the module may keep (zivo_sv_post_or_keep) at once: the close of a stray data
 * channel, one per data channel handle of the service's registrations below; the close of a
 * stray control channel and the refusal of a peer's data channel request, one each per control
 * channel handle; the close of an idle control channel, one per control record. */
#define ZIVO_SV_HL_KEPT_POSTS                                                             \
  (BTA_HL_NUM_APPS * MCA_NUM_LINKS * MCA_NUM_MDLS + 2 * BTA_HL_NUM_APPS * MCA_NUM_LINKS + \
   ZIVO_HL_NUM_CTRL)

#endif /* ZIVO_SV_HL_H */
