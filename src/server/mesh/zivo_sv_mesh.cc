/* The server's mesh module. The server task keeps the owner; everything that touches the mesh
 * (its start and stop included) runs on the stack task through the device manager, so that the
 * mesh never runs on two tasks at once, and each piece of work answers when it is done. The
 * stack task knows the owner's connection through the start and stop it runs: host events and
 * late replies go to that connection, never to a client number another client may take. */
#include "server/mesh/zivo_sv_mesh.h"

#include <string.h>

#include "bta/dm/bta_dm_api.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "mesh/app/mesh_app_hci.h"
#include "mesh/app/mesh_application.h"
#include "server/disc/zivo_sv_disc.h"
#include "server/mesh/tavra_port.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "stack/btm/btm_ble_api.h"

tZIVO_SV_MESH_CB zivo_sv_mesh_cb;

/* The owner's connection as the stack task sees it: set by the start, cleared by the stop. */
static tZIVO_CONN_ID zivo_sv_mesh_stack_conn;

/* The coexistence LE scan setting: scan on while the mesh runs, off after it. */
#define ZIVO_MESH_BTCX_OPCODE 0xFDB1
#define ZIVO_MESH_BTCX_MESH_ON 0x01
#define ZIVO_MESH_BTCX_MESH_OFF 0x03
/* 2302: the scan interval is this divided by the rate (0.625 ms units); the window is fixed. */
#define ZIVO_MESH_SCAN_INTERVAL_BASE 4800
#define ZIVO_MESH_SCAN_WINDOW 48

/* What the stack task gets with a bit-rate or send-message request: the requester's
 * connection, then the request's record. */
typedef struct {
  tZIVO_CONN_ID conn_id;
  tZIVO_MESH_BTRATE rec;
} tZIVO_MESH_BTRATE_WORK;

typedef struct {
  tZIVO_CONN_ID conn_id;
  tZIVO_MESH_SENDMSG rec;
} tZIVO_MESH_SENDMSG_WORK;

static void zivo_sv_mesh_reset_cb(void) {
  memset(&zivo_sv_mesh_cb.ccb, 0, sizeof(zivo_sv_mesh_cb.ccb));
  zivo_sv_mesh_cb.ccb.uipc_channel = ZIVO_MESH_UIPC_CHANNEL;
  zivo_sv_mesh_cb.client_num = ZIVO_CLIENT_NONE;
  zivo_sv_mesh_cb.conn_id = ZIVO_CONN_ID_NONE;
  zivo_sv_mesh_cb.disable_pending = FALSE;
}

void zivo_sv_mesh_init(void) {
  APPL_TRACE_DEBUG("zivo_sv_mesh_init");
  zivo_sv_mesh_reset_cb();
}

BOOLEAN zivo_sv_mesh_is_active(void) {
  return zivo_sv_mesh_cb.ccb.in_use;
}

static void zivo_sv_mesh_reply(tZIVO_CLIENT_NB client, tZIVO_MSG_ID msg_id, tZIVO_STATUS status) {
  zivo_sv_send_control_status_to_client(client, (tZIVO_MSG_ID)(msg_id | ZIVO_MSGID_REPLY), status);
}

static BOOLEAN zivo_sv_mesh_is_owner(tZIVO_CLIENT_NB client) {
  return zivo_sv_mesh_cb.client_num != ZIVO_CLIENT_NONE && zivo_sv_mesh_cb.client_num == client &&
         zivo_sv_mesh_cb.conn_id == zivo_sv_client_conn_id(client);
}

/* The device manager calls a vendor command's completion with the command's result record. */
void zivo_sv_set_btcx_le_scan_cplt_param(tBTM_VSC_CMPL *p_result) {}

static void zivo_sv_mesh_send_btcx(UINT8 mode) {
  UINT8 params[4] = {0x30, 0x00, 0x64, mode};
  if (BTA_DmVendorSpecificCommand(
          ZIVO_MESH_BTCX_OPCODE, sizeof(params), params,
          zivo_sv_set_btcx_le_scan_cplt_param) != 0)
    APPL_TRACE_ERROR("BTA_DmVendorSpecificCommand failed");
}

/* ---- stack-task work ---- */

static void zivo_sv_mesh_enable_exec_cback(void *param) {
  tZIVO_CONN_ID conn_id = (tZIVO_CONN_ID)(uintptr_t)param;
  zivo_sv_mesh_stack_conn = conn_id;
  mesh_application_init();
  zivo_sv_send_control_status_to_conn(
      conn_id, (tZIVO_MSG_ID)(ZIVO_MESH_MSGID_ENABLE_CMD | ZIVO_MSGID_REPLY), ZIVO_SUCCESS);
}

/* The stop. With a connection it answers the disable request there and reports the end of
 * the mesh; without one (the owner left) it answers nobody. */
static void zivo_sv_mesh_disable_exec_cback(void *param) {
  tZIVO_CONN_ID conn_id = (tZIVO_CONN_ID)(uintptr_t)param;
  mesh_application_deinit();
  zivo_sv_mesh_stack_conn = ZIVO_CONN_ID_NONE;
  if (conn_id == ZIVO_CONN_ID_NONE)
    return;
  zivo_sv_send_control_status_to_conn(
      conn_id, (tZIVO_MSG_ID)(ZIVO_MESH_MSGID_DISABLE_CMD | ZIVO_MSGID_REPLY), ZIVO_SUCCESS);
  zivo_sv_send_control_status_to_conn(conn_id, (tZIVO_MSG_ID)ZIVO_MESH_DISABLE_EVT_ID,
                                      ZIVO_SUCCESS);
}

void zivo_sv_mesh_coex_btrate_exec_cback(void *param) {
  tZIVO_MESH_BTRATE_WORK *p_work = (tZIVO_MESH_BTRATE_WORK *)param;
  UINT8 rate = p_work->rec.bt_rate, mode = p_work->rec.scan_mode;
  APPL_TRACE_DEBUG("zivo_sv_mesh_coex_btrate_exec_cback 0x%x, rate=%d, mode=%d",
                   (unsigned)(uintptr_t)param, rate, mode);
  BTM_BleSetScanParams((UINT16)(ZIVO_MESH_SCAN_INTERVAL_BASE / rate), ZIVO_MESH_SCAN_WINDOW, mode);
  tZIVO_CONN_ID conn_id = p_work->conn_id;
  GKI_freebuf(p_work);
  zivo_sv_send_control_status_to_conn(
      conn_id, (tZIVO_MSG_ID)(ZIVO_MESH_MSGID_COEX_BTRATE_CMD | ZIVO_MSGID_REPLY), ZIVO_SUCCESS);
}

/* A send-message work block carries the client's command, keys among them: wiped before it is
 * released. */
static void zivo_sv_mesh_free_sendmsg_work(tZIVO_MESH_SENDMSG_WORK *p_work) {
  explicit_bzero(&p_work->rec, sizeof(p_work->rec));
  GKI_freebuf(p_work);
}

/* The command goes to the mesh in a heap block of its own, which the dispatch wipes and
 * frees. */
void zivo_sv_mesh_sendmsg_exec_cback(void *param) {
  tZIVO_MESH_SENDMSG_WORK *p_work = (tZIVO_MESH_SENDMSG_WORK *)param;
  tZIVO_CONN_ID conn_id = p_work->conn_id;
  UINT16 len = p_work->rec.len;
  tZIVO_STATUS status = ZIVO_SUCCESS;
  UINT8 *p_cmd = (UINT8 *)tavra_bt_get_buffer(len);
  APPL_TRACE_DEBUG("zivo_sv_mesh_sendmsg_exec_cback");
  if (p_cmd != NULL) {
    memcpy(p_cmd, p_work->rec.data, len);
    mesh_application_proc_rx_cmd(p_cmd, len);
  } else {
    APPL_TRACE_ERROR("zivo_sv_mesh_sendmsg_exec_cback: no memory for %d bytes", len);
    status = ZIVO_MESH_NO_RESOURCES;
  }
  zivo_sv_mesh_free_sendmsg_work(p_work);
  zivo_sv_send_control_status_to_conn(
      conn_id, (tZIVO_MSG_ID)(ZIVO_MESH_MSGID_SENDMSG_CMD | ZIVO_MSGID_REPLY), status);
}

/* ---- requests, on the server task ---- */

static void zivo_sv_mesh_enable_hdlr(tZIVO_CLIENT_NB client) {
  if (zivo_sv_mesh_cb.client_num != ZIVO_CLIENT_NONE) {
    zivo_sv_mesh_reply(client, ZIVO_MESH_MSGID_ENABLE_CMD, ZIVO_MESH_ALREADY_OWNED);
    return;
  }
  if (zivo_sv_disc_is_active()) {
    zivo_sv_mesh_reply(client, ZIVO_MESH_MSGID_ENABLE_CMD, ZIVO_MESH_DISCOVERY_ACTIVE);
    return;
  }
  tZIVO_CONN_ID conn_id = zivo_sv_client_conn_id(client);
  if (!bta_dmexecutecallback(zivo_sv_mesh_enable_exec_cback, (void *)(uintptr_t)conn_id)) {
    APPL_TRACE_ERROR("zivo_sv_mesh_enable_hdlr: not posted");
    zivo_sv_mesh_reply(client, ZIVO_MESH_MSGID_ENABLE_CMD, ZIVO_MESH_NO_RESOURCES);
    return;
  }
  zivo_sv_mesh_reset_cb();
  zivo_sv_mesh_cb.ccb.in_use = TRUE;
  zivo_sv_mesh_cb.ccb.req_pending = TRUE;
  zivo_sv_mesh_cb.client_num = client;
  zivo_sv_mesh_cb.conn_id = conn_id;
  zivo_sv_mesh_send_btcx(ZIVO_MESH_BTCX_MESH_ON);
}

/* Stops the mesh on the stack task (answering conn_id there, when given) and gives it up. The
 * module is unowned at once: a new enable is queued behind this stop. */
static BOOLEAN zivo_sv_mesh_stop(tZIVO_CONN_ID conn_id) {
  if (!bta_dmexecutecallback(zivo_sv_mesh_disable_exec_cback, (void *)(uintptr_t)conn_id)) {
    APPL_TRACE_ERROR("zivo_sv_mesh_stop: not posted");
    return FALSE;
  }
  zivo_sv_mesh_reset_cb();
  zivo_sv_mesh_send_btcx(ZIVO_MESH_BTCX_MESH_OFF);
  return TRUE;
}

static void zivo_sv_mesh_disable_hdlr(tZIVO_CLIENT_NB client) {
  APPL_TRACE_DEBUG("zivo_sv_mesh_disable_hdlr client_num = %d", client);
  if (!zivo_sv_mesh_is_owner(client)) {
    zivo_sv_mesh_reply(client, ZIVO_MESH_MSGID_DISABLE_CMD, ZIVO_MESH_NOT_OWNER);
    return;
  }
  if (!zivo_sv_mesh_stop(zivo_sv_mesh_cb.conn_id))
    zivo_sv_mesh_reply(client, ZIVO_MESH_MSGID_DISABLE_CMD, ZIVO_MESH_NO_RESOURCES);
}

static void zivo_sv_mesh_coex_btrate_hdlr(tZIVO_CLIENT_NB client, UINT8 *p_buffer,
                                          UINT16 length) {
  const tZIVO_MSG_ID id = ZIVO_MESH_MSGID_COEX_BTRATE_CMD;
  APPL_TRACE_DEBUG("zivo_sv_mesh_coex_btrate_hdlr client_num = %d", client);
  if (!zivo_sv_mesh_is_owner(client)) {
    zivo_sv_mesh_reply(client, id, ZIVO_MESH_NOT_OWNER);
    return;
  }
  if (!zivo_sv_check_req_length(client, id, length, sizeof(tZIVO_MESH_BTRATE)))
    return;
  tZIVO_MESH_BTRATE rec;
  memcpy(&rec, p_buffer, sizeof(rec));
  /* The interval is divided by the rate. */
  if (rec.bt_rate == 0) {
    zivo_sv_mesh_reply(client, id, ZIVO_BAD_PARAM);
    return;
  }
  tZIVO_MESH_BTRATE_WORK *p_work = (tZIVO_MESH_BTRATE_WORK *)GKI_getbuf(sizeof(*p_work));
  if (p_work == NULL) {
    zivo_sv_mesh_reply(client, id, ZIVO_MESH_NO_RESOURCES);
    return;
  }
  p_work->conn_id = zivo_sv_mesh_cb.conn_id;
  p_work->rec = rec;
  if (!bta_dmexecutecallback(zivo_sv_mesh_coex_btrate_exec_cback, p_work)) {
    GKI_freebuf(p_work);
    zivo_sv_mesh_reply(client, id, ZIVO_MESH_NO_RESOURCES);
  }
}

static void zivo_sv_mesh_sendmsg_hdlr(tZIVO_CLIENT_NB client, UINT8 *p_buffer, UINT16 length) {
  const tZIVO_MSG_ID id = ZIVO_MESH_MSGID_SENDMSG_CMD;
  if (!zivo_sv_mesh_is_owner(client)) {
    APPL_TRACE_DEBUG("zivo_sv_mesh_sendmsg_hdlr");
    zivo_sv_mesh_reply(client, id, ZIVO_MESH_NOT_OWNER);
    return;
  }
  if (!zivo_sv_check_req_length(client, id, length, sizeof(tZIVO_MESH_SENDMSG)))
    return;
  tZIVO_MESH_SENDMSG_WORK *p_work = (tZIVO_MESH_SENDMSG_WORK *)GKI_getbuf(sizeof(*p_work));
  if (p_work == NULL) {
    zivo_sv_mesh_reply(client, id, ZIVO_MESH_NO_RESOURCES);
    return;
  }
  memcpy(&p_work->rec, p_buffer, sizeof(p_work->rec));
  if (p_work->rec.len > ZIVO_MESH_DATA_MAX) {
    zivo_sv_mesh_free_sendmsg_work(p_work);
    zivo_sv_mesh_reply(client, id, ZIVO_BAD_PARAM);
    return;
  }
  p_work->conn_id = zivo_sv_mesh_cb.conn_id;
  if (!bta_dmexecutecallback(zivo_sv_mesh_sendmsg_exec_cback, p_work)) {
    zivo_sv_mesh_free_sendmsg_work(p_work);
    zivo_sv_mesh_reply(client, id, ZIVO_MESH_NO_RESOURCES);
  }
}

void zivo_sv_mesh_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                       UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_mesh_hdlr: msg=%d from %d", message_id, client_num);
  switch (message_id) {
    case ZIVO_MESH_MSGID_ENABLE_CMD:
      zivo_sv_mesh_enable_hdlr(client_num);
      break;
    case ZIVO_MESH_MSGID_DISABLE_CMD:
      zivo_sv_mesh_disable_hdlr(client_num);
      break;
    case ZIVO_MESH_MSGID_COEX_BTRATE_CMD:
      zivo_sv_mesh_coex_btrate_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_MESH_MSGID_SENDMSG_CMD:
      zivo_sv_mesh_sendmsg_hdlr(client_num, p_buffer, length);
      break;
    default:
      APPL_TRACE_ERROR("zivo_sv_mesh_hdlr: msg=%d unsupported", message_id);
      break;
  }
}

/* The owner leaving stops the mesh, as its disable would, without a reply or event: what it
 * held (the node's keys in the events) must not reach whoever takes its place. */
void zivo_sv_mesh_client_disconnected(tZIVO_CLIENT_NB client_num) {
  APPL_TRACE_DEBUG("zivo_sv_mesh_client_disconnected client: %d", client_num);
  if (zivo_sv_mesh_cb.client_num == ZIVO_CLIENT_NONE || zivo_sv_mesh_cb.client_num != client_num)
    return;
  if (!zivo_sv_mesh_stop(ZIVO_CONN_ID_NONE)) {
    /* The stack task's owner still names the departed connection, so nothing reaches the
     * slot's next client; the module is given up all the same. */
    zivo_sv_mesh_reset_cb();
    zivo_sv_mesh_send_btcx(ZIVO_MESH_BTCX_MESH_OFF);
  }
}

/* ---- host events, on the stack task ---- */

UINT32 tavra_transport_send_buffer(UINT16 code, UINT8 *p_buf, UINT16 length) {
  if (zivo_trace_level_load(appl_trace_level) >= BT_TRACE_LEVEL_WARNING)
    LogMsg(TRACE_LAYER_NONE | TRACE_ORG_APPL | TRACE_TYPE_WARNING,
           "tavra_transport_send_buffer  ZIVO_MESH_MSGID_CORE_EVT code = 0x%x(%s), lenth: %d",
           code, mesh_app_hci_event_name(code), length);
  if (length > ZIVO_MESH_DATA_MAX || (length != 0 && p_buf == NULL)) {
    APPL_TRACE_ERROR("tavra_transport_send_buffer: event 0x%x of %d bytes dropped", code, length);
  } else {
    tZIVO_MESH_CORE_EVT evt;
    memset(&evt, 0, sizeof(evt));
    evt.status = ZIVO_SUCCESS;
    evt.evt_type = code;
    evt.len = length;
    if (length != 0)
      memcpy(evt.data, p_buf, length);
    zivo_sv_send_control_data_to_conn(zivo_sv_mesh_stack_conn, (tZIVO_MSG_ID)ZIVO_MESH_CORE_EVT_ID,
                                      &evt, sizeof(evt));
  }
  tavra_transport_free_buffer(p_buf);
  return 0;
}
