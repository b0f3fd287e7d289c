/* Server test-mode module: Device Under Test mode, vendor and raw HCI commands, vendor-event
 * routing, connection handles, raw RSSI, disconnection, QoS, link statistics, LE RF tests,
 * coexistence commands, the memory and version reports, echo and trace levels.
 *
 * Requests arrive in the server task. Whatever needs the stack runs in the stack task through
 * the device manager's execute-callback request, with its parameters copied into a pool buffer
 * that the stack-task function frees; the controller's answers arrive there too, and the
 * replies leave from whichever task has the answer. A request that waits for an answer holds a
 * marker naming the connection it came on, its message id and the opcode its answer carries; a
 * second request of the same kind is refused while a connected client holds it. An answer goes
 * to the request it belongs to, never to whoever holds the marker when it arrives: the request
 * of a client that left stays on the marker, dropped when its answer comes, and only a request
 * that the same answer could be mistaken for waits for it. */
#include "server/tm/zivo_sv_tm.h"

#include <stdio.h>
#include <string.h>

#include "bta/dm/bta_dm_api.h"
#include "disp/hcidisp.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "include/hcidefs.h"
#include "server/dm/zivo_sv_dm.h"
#include "server/sys/zivo_boot.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"
#include "udrv/uipc_thread.h"

/* Record sizes on the control socket. */
#define TM_VSC_LEN 262
#define TM_VSC_DATA_OFF 6
#define TM_HCI_DATA_OFF 7
#define TM_DATA_MAX 255
#define TM_PING_LEN 996
#define TM_TRACE_TEXT_LEN 256
#define TM_VERSION_LEN 58
#define TM_VERSION_TEXT_LEN 50
#define TM_HANDLE_LEN 12
#define TM_RAWRSSI_LEN 12
#define TM_QOS_LEN 24
#define TM_DIAG_LEN 68
#define TM_DIAG_DATA_LEN 64
#define TM_LE_CMD_LEN 6 /* the fields used; the trailing retcount is not */
#define TM_LE_RESULT_LEN 4
#define TM_COEX_MWS_CHAN_LEN 12
#define TM_COEX_EXT_FRAME_LEN 104
#define TM_VSE_MSG_LEN 256
#define TM_VSE_DATA_MAX 254
#define TM_MEM_USAGE_LEN 616
#define TM_MEM_TASKS 15
#define TM_MEM_TASK_LEN 28
#define TM_MEM_TASK_OFF 4
#define TM_MEM_POOLS 16
#define TM_MEM_POOL_LEN 12
#define TM_MEM_POOL_OFF 424
#define TM_MEM_POOLS_REPORTED 10

#define TM_VSE_ALL 0xFFFF
#define TM_RAWRSSI_VSC 0x0048
#define TM_DISCONNECT_REASON 0x13 /* remote user terminated the connection */
/* Controller value of a direct command: controller 0, its Command Complete goes to the
 * command's own callback. */
#define TM_HCI_DIRECT_CTRL 0xF0

#define TM_LE_TEST_END 4

/* A statistics request the controller has not answered in this time is answered 209. */
#define TM_DIAG_TIMEOUT_MS 3000
/* The request of a client that left is forgotten once no answer can come any more: the daemon
 * ends on a controller command that stays unanswered far shorter than this. */
#define TM_DEPARTED_TICKS GKI_MS_TO_TICKS(60000)

/* A request waiting for its answer: the connection it came on (none: entry free), its message
 * id, the opcode its answer carries (0 for answers that carry none) and when it started. */
typedef struct {
  tZIVO_CONN_ID conn_id;
  UINT16 msg_id;
  UINT16 opcode;
  UINT32 ticks;
} tZIVO_SV_TM_WAIT;

/* One marker per kind of request: the waiting request of a connected client, and those of
 * clients that left before their answers came. */
#define TM_MARKER_WAITS 4
typedef struct {
  tZIVO_SV_TM_WAIT wait[TM_MARKER_WAITS];
} tZIVO_SV_TM_MARKER;

typedef struct {
  BOOLEAN test_mode_enable;
  /* Vendor commands, raw HCI commands, connection handles and raw RSSI share one marker. */
  tZIVO_SV_TM_MARKER vsc_marker;
  UINT32 vse_sub_event_registered_mask[8];
  /* The connection that receives vendor events; none when nobody owns them. */
  tZIVO_CONN_ID vse_conn_id;
  tZIVO_SV_TM_MARKER disconnect_marker;
  tZIVO_SV_TM_MARKER qos_marker;
  tZIVO_SV_TM_MARKER diag_marker;
  tZIVO_SV_TM_MARKER le_marker;
  BD_ADDR raw_rssi_bd_addr;
  /* The LE test command waiting for its answer: only LE Test End reports a packet count. */
  UINT8 le_test;
} tZIVO_SV_TM_CB;

static tZIVO_SV_TM_CB zivo_sv_tm_cb;

/* Trace levels set by request 1404. */
static tZIVO_TRACE_LEVEL zivo_sv_tm_trace_level;

/* ---- markers, shared by the server and the stack task (under the process-wide lock) ---- */

/* The connection of the request being served. */
static tZIVO_CONN_ID tm_conn(tZIVO_CLIENT_NB client) {
  return zivo_sv_client_conn_id(client);
}

/* Marks the client's request as waiting. FALSE when a connected client's request waits on the
 * marker, or when a departed client's request with the same id and opcode still waits: its
 * answer would be taken for this one's. */
static BOOLEAN tm_marker_take(tZIVO_SV_TM_MARKER *p_marker, tZIVO_CLIENT_NB client, UINT16 msg_id,
                              UINT16 opcode) {
  tZIVO_CONN_ID conn_id = tm_conn(client);
  UINT32 now = GKI_get_tick_count();
  BOOLEAN busy = FALSE;
  tZIVO_SV_TM_WAIT *p_free = NULL;
  GKI_disable();
  for (tZIVO_SV_TM_WAIT &w : p_marker->wait) {
    BOOLEAN departed = w.conn_id != ZIVO_CONN_ID_NONE && !zivo_sv_conn_is_current(w.conn_id);
    if (departed && now - w.ticks > TM_DEPARTED_TICKS)
      w.conn_id = ZIVO_CONN_ID_NONE;
    if (w.conn_id == ZIVO_CONN_ID_NONE) {
      if (p_free == NULL)
        p_free = &w;
    } else if (!departed || (w.msg_id == msg_id && w.opcode == opcode)) {
      busy = TRUE;
    }
  }
  BOOLEAN taken = !busy && p_free != NULL && conn_id != ZIVO_CONN_ID_NONE;
  if (taken)
    *p_free = {conn_id, msg_id, opcode, now};
  GKI_enable();
  return taken;
}

/* Takes the request an answer belongs to off the marker: its connection, or none (traced) when
 * no request with that id and opcode waits. */
static tZIVO_CONN_ID tm_marker_answer(tZIVO_SV_TM_MARKER *p_marker, UINT16 msg_id, UINT16 opcode) {
  tZIVO_CONN_ID conn_id = ZIVO_CONN_ID_NONE;
  GKI_disable();
  for (tZIVO_SV_TM_WAIT &w : p_marker->wait) {
    if (w.conn_id != ZIVO_CONN_ID_NONE && w.msg_id == msg_id && w.opcode == opcode) {
      conn_id = w.conn_id;
      w.conn_id = ZIVO_CONN_ID_NONE;
      break;
    }
  }
  GKI_enable();
  if (conn_id == ZIVO_CONN_ID_NONE)
    APPL_TRACE_WARNING("zivo_sv_tm: answer %d (opcode 0x%04x) with no request waiting, dropped",
                       msg_id, opcode);
  return conn_id;
}

static void tm_reply(tZIVO_CONN_ID conn_id, UINT16 msg_id, void *p_data, UINT16 len) {
  zivo_sv_send_control_data_to_conn(conn_id, (tZIVO_MSG_ID)(msg_id | ZIVO_MSGID_REPLY), p_data,
                                    len);
}

static void tm_status(tZIVO_CONN_ID conn_id, UINT16 msg_id, tZIVO_STATUS status) {
  zivo_sv_send_control_status_to_conn(conn_id, (tZIVO_MSG_ID)(msg_id | ZIVO_MSGID_REPLY), status);
}

static void tm_put16(UINT8 *p, UINT16 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
}

static UINT16 tm_get16(const UINT8 *p) {
  return (UINT16)(p[0] | (p[1] << 8));
}

static UINT32 tm_get32(const UINT8 *p) {
  return (UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16) | ((UINT32)p[3] << 24);
}

/* A pool-buffer copy of request bytes for a stack-task function, which frees it. */
static UINT8 *tm_copy(const UINT8 *p, UINT16 len) {
  UINT8 *p_copy = (UINT8 *)GKI_getbuf(len);
  if (p_copy != NULL)
    memcpy(p_copy, p, len);
  return p_copy;
}

/* Hands a copy to a stack-task function; FALSE, with the copy freed, when it cannot go. */
static BOOLEAN tm_post(tBTA_DM_EXEC_CBACK *p_exec, UINT8 *p_copy) {
  if (p_copy == NULL)
    return FALSE;
  if (bta_dmexecutecallback(p_exec, p_copy))
    return TRUE;
  GKI_freebuf(p_copy);
  return FALSE;
}

/* ---- 1400 test mode ---- */

static void zivo_sv_tm_set_test_mode_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 len) {
  if (!zivo_sv_check_req_length(client, ZIVO_TM_MSGID_SET_TEST_MODE_CMD, len, 1))
    return;
  tZIVO_STATUS status;
  if (!zivo_sv_dm_is_bluetooth_enable()) {
    status = ZIVO_TM_BT_NOT_ENABLED;
  } else if (p[0]) {
    if (zivo_sv_tm_cb.test_mode_enable) {
      APPL_TRACE_ERROR("ERROR zivo_sv_tm_set_test_mode_hdlr test mode already enabled");
      status = ZIVO_BAD_PARAM;
    } else if (BTA_EnableTestMode() != BTA_SUCCESS) {
      APPL_TRACE_ERROR("ERROR zivo_sv_tm_set_test_mode_hdlr Enable TestMode fail!!!");
      status = ZIVO_TM_FAIL;
    } else {
      zivo_sv_tm_cb.test_mode_enable = TRUE;
      status = ZIVO_SUCCESS;
    }
  } else if (zivo_sv_tm_cb.test_mode_enable) {
    zivo_sv_tm_cb.test_mode_enable = FALSE;
    BTA_DisableTestMode();
    status = ZIVO_SUCCESS;
  } else {
    APPL_TRACE_ERROR("ERROR zivo_sv_tm_set_test_mode_hdlr test mode already disabled");
    status = ZIVO_BAD_PARAM;
  }
  tm_status(tm_conn(client), ZIVO_TM_MSGID_SET_TEST_MODE_CMD, status);
}

/* ---- 1401 memory usage ---- */

static void zivo_sv_tm_get_mem_usage_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 len) {
  static UINT8 rsp[TM_MEM_USAGE_LEN]; /* server task only */
  memset(rsp, 0, sizeof(rsp));
  rsp[0] = len ? p[0] : 0;
  tZIVO_TM_TASK_STATUS tasks[TM_MEM_TASKS];
  memset(tasks, 0, sizeof(tasks));
  UINT16 n = 0;
  for (UINT8 id = 0; id < GKI_MAX_TASKS && n < TM_MEM_TASKS; id++) {
    UINT8 state;
    const INT8 *p_name;
    UINT16 stack_size;
    if (!GKI_get_task_info(id, &state, &p_name, &stack_size) || state == 0)
      continue;
    tZIVO_TM_TASK_STATUS *t = &tasks[n++];
    t->task_used = TRUE;
    t->task_id = id;
    t->task_state = state;
    if (p_name != NULL)
      snprintf((char *)t->task_name, sizeof(t->task_name), "%s", (const char *)p_name);
    t->stack_size = stack_size;
    t->stack_used = GKI_get_stack_used(id);
  }
  int others = uipc_thread_get_usage(&tasks[n], (UINT16)(TM_MEM_TASKS - n));
  if (others < 0) {
    APPL_TRACE_DEBUG("zivo_sv_tm_get_mem_usage_hdlr other task:%d missed", TM_MEM_TASKS - n);
    rsp[1] = TRUE;
  }
  for (int i = 0; i < TM_MEM_TASKS; i++) {
    UINT8 *q = rsp + TM_MEM_TASK_OFF + i * TM_MEM_TASK_LEN;
    q[0] = tasks[i].task_used;
    q[1] = tasks[i].task_id;
    q[2] = tasks[i].task_state;
    tm_put16(q + 4, tasks[i].stack_size);
    tm_put16(q + 6, tasks[i].stack_used);
    memcpy(q + 8, tasks[i].task_name, 19);
  }
  for (UINT8 pool = 0; pool < TM_MEM_POOLS_REPORTED; pool++) {
    UINT8 *q = rsp + TM_MEM_POOL_OFF + pool * TM_MEM_POOL_LEN;
    UINT16 size = GKI_get_pool_bufsize(pool), total = GKI_poolcount(pool);
    UINT16 cur = (UINT16)(total - GKI_poolfreecount(pool)), max = GKI_get_pool_max_use(pool);
    q[0] = TRUE;
    tm_put16(q + 2, size);
    tm_put16(q + 4, total);
    tm_put16(q + 6, cur);
    tm_put16(q + 8, max);
    q[10] = pool;
  }
  tm_reply(tm_conn(client), ZIVO_TM_MSGID_GET_MEM_USAGE_CMD, rsp, sizeof(rsp));
}

/* ---- 1402 vendor command ---- */

static void tm_vsc_pending_reply(tZIVO_CLIENT_NB client, UINT16 msg_id, UINT16 opcode) {
  UINT8 rsp[TM_VSC_LEN];
  memset(rsp, 0, sizeof(rsp));
  tm_put16(rsp, opcode);
  tm_put16(rsp + 4, ZIVO_TM_PENDING);
  tm_reply(tm_conn(client), msg_id, rsp, sizeof(rsp));
}

/* The opcode a vendor command goes out with: the vendor command group in the top six bits. */
static UINT16 tm_vsc_opcode(UINT16 opcode) {
  return (UINT16)(HCI_GRP_VENDOR_SPECIFIC | opcode);
}

void zivo_sv_tm_vsc_cback(tBTM_VSC_CMPL *p_result) {
  if (p_result == NULL)
    return;
  tZIVO_CONN_ID conn_id =
      tm_marker_answer(&zivo_sv_tm_cb.vsc_marker, ZIVO_TM_MSGID_VSC_CMD, p_result->opcode);
  if (conn_id == ZIVO_CONN_ID_NONE)
    return;
  UINT8 rsp[TM_VSC_LEN];
  memset(rsp, 0, sizeof(rsp));
  UINT16 n = p_result->p_param_buf ? p_result->param_len : 0;
  if (n > TM_DATA_MAX)
    n = TM_DATA_MAX;
  BOOLEAN ok = n >= 1 && p_result->p_param_buf[0] == 0;
  tm_put16(rsp, p_result->opcode);
  tm_put16(rsp + 2, n);
  tm_put16(rsp + 4, ok ? ZIVO_SUCCESS : ZIVO_TM_VSC_FAIL);
  if (n)
    memcpy(rsp + TM_VSC_DATA_OFF, p_result->p_param_buf, n);
  tm_reply(conn_id, ZIVO_TM_MSGID_VSC_CMD, rsp, sizeof(rsp));
}

static void zivo_sv_tm_vsc_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 len) {
  if (!zivo_sv_check_req_length(client, ZIVO_TM_MSGID_VSC_CMD, len, TM_VSC_DATA_OFF))
    return;
  UINT16 opcode = tm_get16(p);
  UINT8 n = (UINT8)(tm_get16(p + 2) & 0xFF);
  if (!zivo_sv_check_req_length(client, ZIVO_TM_MSGID_VSC_CMD, len, TM_VSC_DATA_OFF + n))
    return;
  if (!tm_marker_take(&zivo_sv_tm_cb.vsc_marker, client, ZIVO_TM_MSGID_VSC_CMD,
                      tm_vsc_opcode(opcode))) {
    APPL_TRACE_ERROR("zivo_sv_tm_vsc_hdlr: Send VSC already pending");
    tm_vsc_pending_reply(client, ZIVO_TM_MSGID_VSC_CMD, opcode);
    return;
  }
  if (BTA_DmVendorSpecificCommand(opcode, n, p + TM_VSC_DATA_OFF,
                                  zivo_sv_tm_vsc_cback) != BTA_SUCCESS) {
    /* Nothing went out, so no answer will free the marker: free it here. */
    tm_marker_answer(&zivo_sv_tm_cb.vsc_marker, ZIVO_TM_MSGID_VSC_CMD, tm_vsc_opcode(opcode));
    tm_status(tm_conn(client), ZIVO_TM_MSGID_VSC_CMD, ZIVO_TM_FAIL);
  }
}

/* ---- 1403 ping ---- */

static void zivo_sv_tm_ping_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 len) {
  static UINT8 rsp[TM_PING_LEN]; /* server task only */
  memset(rsp, 0, sizeof(rsp));
  memcpy(rsp, p, len < TM_PING_LEN ? len : TM_PING_LEN);
  tm_reply(tm_conn(client), ZIVO_TM_MSGID_PING_CMD, rsp, sizeof(rsp));
}

/* ---- 1404, 1405 traces ---- */

static void zivo_sv_tm_set_trace_level_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 len) {
  if (!zivo_sv_check_req_length(client, ZIVO_TM_MSGID_SET_TRACE_LEVEL_CMD, len, 1))
    return;
  if (p[0] > BT_TRACE_LEVEL_DEBUG) {
    APPL_TRACE_ERROR("zivo_sv_tm_set_trace_level_hdlr bad trace level");
    tm_status(tm_conn(client), ZIVO_TM_MSGID_SET_TRACE_LEVEL_CMD, ZIVO_BAD_PARAM);
    return;
  }
  ZEM_SetAllTrace(p[0], &zivo_sv_tm_trace_level);
  ZEM_InitTraceLevel(&zivo_sv_tm_trace_level);
  tm_status(tm_conn(client), ZIVO_TM_MSGID_SET_TRACE_LEVEL_CMD, ZIVO_SUCCESS);
}

static void zivo_sv_tm_set_trace_text_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 len) {
  char text[TM_TRACE_TEXT_LEN + 1];
  UINT16 n = len > 1 ? (UINT16)(len - 1) : 0;
  if (n > TM_TRACE_TEXT_LEN)
    n = TM_TRACE_TEXT_LEN;
  memcpy(text, p + 1, n);
  text[n] = 0;
  APPL_TRACE_DEBUG("**********************************************************");
  APPL_TRACE_DEBUG("USER TRACE: %s", text);
  APPL_TRACE_DEBUG("**********************************************************");
  tm_status(tm_conn(client), ZIVO_TM_MSGID_SET_TRACE_TEXT_CMD, ZIVO_SUCCESS);
}

/* ---- 1406 version ---- */

#if defined(__x86_64__)
#define TM_ARCH "x86_64"
#elif defined(__aarch64__)
#define TM_ARCH "aarch64"
#elif defined(__arm__)
#define TM_ARCH "arm"
#else
#define TM_ARCH "unknown"
#endif
#define TM_BUILD_TEXT "zivo_server " ZIVO_VERSION_ID " build 0001 linux " TM_ARCH

/* The parameter is the requester's connection. */
static void zivo_sv_tm_read_version_excback(void *p_param) {
  tZIVO_CONN_ID conn_id = (tZIVO_CONN_ID)(uintptr_t)p_param;
  UINT8 rsp[TM_VERSION_LEN];
  memset(rsp, 0, sizeof(rsp));
  tBTM_VERSION_INFO vers;
  if (BTM_ReadLocalVersion(&vers) != BTM_SUCCESS) {
    APPL_TRACE_ERROR("Cannot read LocalVersion");
    tm_put16(rsp, ZIVO_TM_FAIL);
    tm_reply(conn_id, ZIVO_TM_MSGID_READ_VERSION_CMD, rsp, sizeof(rsp));
    return;
  }
  UINT8 major = (UINT8)(vers.lmp_subversion >> 13);
  UINT8 minor = (UINT8)((vers.lmp_subversion >> 8) & 0x1F);
  UINT8 build = (UINT8)(vers.lmp_subversion & 0xFF);
  UINT16 config = (UINT16)(vers.hci_revision & 0x0FFF);
  APPL_TRACE_DEBUG("FW Version:%d.%d.%d.%d", major, minor, build, config);
  rsp[2] = major;
  rsp[3] = minor;
  rsp[4] = build;
  tm_put16(rsp + 6, config);
  static const char text[] = TM_BUILD_TEXT;
  if (sizeof(text) > TM_VERSION_TEXT_LEN) {
    APPL_TRACE_ERROR("ZIVO version length ERROR!");
    tm_put16(rsp, ZIVO_TM_FAIL);
  } else {
    memcpy(rsp + 8, text, sizeof(text));
  }
  tm_reply(conn_id, ZIVO_TM_MSGID_READ_VERSION_CMD, rsp, sizeof(rsp));
}

/* ---- 1407, 1408 vendor events ---- */

static BOOLEAN tm_vse_any_registered(void) {
  for (UINT32 w : zivo_sv_tm_cb.vse_sub_event_registered_mask)
    if (w)
      return TRUE;
  return FALSE;
}

static void zivo_sv_tm_vse_forward(UINT8 length, const UINT8 *p) {
  if (length == 0 || p == NULL)
    return; /* no sub-event code: nothing to route by */
  UINT8 sub = p[0];
  GKI_disable();
  BOOLEAN routed = (zivo_sv_tm_cb.vse_sub_event_registered_mask[sub / 32] >> (sub % 32)) & 1;
  tZIVO_CONN_ID owner = zivo_sv_tm_cb.vse_conn_id;
  GKI_enable();
  if (!routed) {
    APPL_TRACE_DEBUG("zivo_sv_tm_vse_cback VSE SubEvent:0x%x filtered", sub);
    return;
  }
  if (owner == ZIVO_CONN_ID_NONE)
    return;
  UINT8 msg[TM_VSE_MSG_LEN];
  memset(msg, 0, sizeof(msg));
  msg[0] = (UINT8)(length - 1);
  msg[1] = sub;
  memcpy(msg + 2, p + 1, length - 1);
  zivo_sv_send_control_data_to_conn(owner, (tZIVO_MSG_ID)(ZIVO_TM_MSGID_VSE_EVT | ZIVO_MSGID_EVENT),
                                    msg, sizeof(msg));
}

void zivo_sv_tm_vse_cback(UINT8 length, UINT8 *p) {
  zivo_sv_tm_vse_forward(length, p);
}

void zivo_sv_tm_simulate_vse(UINT8 *p_buffer, UINT8 length) {
  zivo_sv_tm_vse_forward(length, p_buffer);
}

/* The parameter of the stack-task registration: the requester's connection (none when the
 * module deregisters for an owner that left, which gets no reply) and register or not. */
static void *tm_vse_param(tZIVO_CONN_ID conn_id, BOOLEAN reg) {
  return (void *)(uintptr_t)(((UINT32)conn_id << 1) | (reg ? 1u : 0u));
}

static void zivo_sv_tm_vse_register_excback(void *p_param) {
  UINT32 param = (UINT32)(uintptr_t)p_param;
  BOOLEAN reg = (BOOLEAN)(param & 1);
  tZIVO_CONN_ID conn_id = (tZIVO_CONN_ID)(param >> 1);
  tBTM_STATUS result = BTM_RegisterForVSEvents(zivo_sv_tm_vse_cback, reg);
  tZIVO_STATUS status = ZIVO_SUCCESS;
  UINT16 msg_id = reg ? ZIVO_TM_MSGID_VSE_REGISTER_CMD : ZIVO_TM_MSGID_VSE_DEREGISTER_CMD;
  GKI_disable();
  BOOLEAN owner = conn_id != ZIVO_CONN_ID_NONE && zivo_sv_tm_cb.vse_conn_id == conn_id;
  if (reg && result != BTM_SUCCESS) {
    if (owner) {
      memset(zivo_sv_tm_cb.vse_sub_event_registered_mask, 0,
             sizeof(zivo_sv_tm_cb.vse_sub_event_registered_mask));
      zivo_sv_tm_cb.vse_conn_id = ZIVO_CONN_ID_NONE;
    }
    status = ZIVO_TM_NO_RESOURCES;
  } else if (!reg && owner && !tm_vse_any_registered()) {
    zivo_sv_tm_cb.vse_conn_id = ZIVO_CONN_ID_NONE;
  }
  GKI_enable();
  if (status != ZIVO_SUCCESS)
    APPL_TRACE_ERROR("ERROR BTM_RegisterForVSEvents fail");
  if (conn_id != ZIVO_CONN_ID_NONE)
    tm_status(conn_id, msg_id, status);
}

/* Under the process-wide lock: the owner's sub-event set is emptied and the owner forgotten. */
static void tm_vse_clear_owner(void) {
  memset(zivo_sv_tm_cb.vse_sub_event_registered_mask, 0,
         sizeof(zivo_sv_tm_cb.vse_sub_event_registered_mask));
  zivo_sv_tm_cb.vse_conn_id = ZIVO_CONN_ID_NONE;
}

static void zivo_sv_tm_vse_register_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 len,
                                         BOOLEAN reg) {
  UINT16 msg_id = reg ? ZIVO_TM_MSGID_VSE_REGISTER_CMD : ZIVO_TM_MSGID_VSE_DEREGISTER_CMD;
  if (!zivo_sv_check_req_length(client, msg_id, len, 2))
    return;
  UINT16 sub = tm_get16(p);
  tZIVO_CONN_ID conn_id = tm_conn(client);
  GKI_disable();
  tZIVO_CONN_ID owner = zivo_sv_tm_cb.vse_conn_id;
  /* An owner that has left keeps nothing: its set is not handed to the next client. */
  if (owner != ZIVO_CONN_ID_NONE && owner != conn_id && !zivo_sv_conn_is_current(owner)) {
    tm_vse_clear_owner();
    owner = ZIVO_CONN_ID_NONE;
  }
  GKI_enable();
  if (owner != ZIVO_CONN_ID_NONE && owner != conn_id) {
    tm_status(conn_id, msg_id, ZIVO_TM_NOT_OWNER);
    return;
  }
  if (sub > 0xFF && sub != TM_VSE_ALL) {
    if (reg)
      APPL_TRACE_ERROR("ERROR zivo_sv_tm_vse_register_hdlr bad sub_vse:0x%x", sub);
    else
      APPL_TRACE_ERROR("ERROR zivo_sv_tm_vse_deregister_hdlr bad sub_vse:0x%x", sub);
    tm_status(conn_id, msg_id, ZIVO_BAD_PARAM);
    return;
  }
  UINT32 *mask = zivo_sv_tm_cb.vse_sub_event_registered_mask;
  GKI_disable();
  if (sub == TM_VSE_ALL)
    memset(mask, reg ? 0xFF : 0, sizeof(zivo_sv_tm_cb.vse_sub_event_registered_mask));
  else if (reg)
    mask[sub / 32] |= 1u << (sub % 32);
  else
    mask[sub / 32] &= ~(1u << (sub % 32));
  BOOLEAN remain = tm_vse_any_registered();
  zivo_sv_tm_cb.vse_conn_id = conn_id;
  GKI_enable();
  if (!reg && remain) {
    tm_status(conn_id, msg_id, ZIVO_SUCCESS);
    return;
  }
  if (!bta_dmexecutecallback(zivo_sv_tm_vse_register_excback, tm_vse_param(conn_id, reg))) {
    /* Nothing reached the stack: a registration is undone as a refused one is. */
    if (reg) {
      GKI_disable();
      tm_vse_clear_owner();
      GKI_enable();
    }
    tm_status(conn_id, msg_id, ZIVO_TM_NO_RESOURCES);
  }
}

/* ---- 1409 connection handle ---- */

static void zivo_sv_tm_get_handle_excback(void *p_param) {
  UINT8 *p = (UINT8 *)p_param;
  BD_ADDR bd_addr;
  memcpy(bd_addr, p, BD_ADDR_LEN);
  UINT16 handle = BTM_GetHCIConnHandle(bd_addr, p[BD_ADDR_LEN]);
  GKI_freebuf(p);
  UINT8 rsp[TM_HANDLE_LEN];
  memset(rsp, 0, sizeof(rsp));
  tm_put16(rsp, handle == 0xFFFF ? ZIVO_BAD_PARAM : ZIVO_SUCCESS);
  tm_put16(rsp + 10, handle);
  tZIVO_CONN_ID conn_id =
      tm_marker_answer(&zivo_sv_tm_cb.vsc_marker, ZIVO_TM_MSGID_GET_HANDLE_CMD, 0);
  if (conn_id != ZIVO_CONN_ID_NONE)
    tm_reply(conn_id, ZIVO_TM_MSGID_GET_HANDLE_CMD, rsp, sizeof(rsp));
}

static void zivo_sv_tm_get_handle_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 len) {
  if (!zivo_sv_check_req_length(client, ZIVO_TM_MSGID_GET_HANDLE_CMD, len, 9))
    return;
  if (!tm_marker_take(&zivo_sv_tm_cb.vsc_marker, client, ZIVO_TM_MSGID_GET_HANDLE_CMD, 0)) {
    APPL_TRACE_ERROR("zivo_sv_tm_get_handle_hdlr: Request already pending");
    UINT8 rsp[TM_HANDLE_LEN];
    memset(rsp, 0, sizeof(rsp));
    tm_put16(rsp, ZIVO_TM_PENDING);
    tm_reply(tm_conn(client), ZIVO_TM_MSGID_GET_HANDLE_CMD, rsp, sizeof(rsp));
    return;
  }
  UINT8 *p_copy = tm_copy(p + 2, BD_ADDR_LEN + 1);
  if (!tm_post(zivo_sv_tm_get_handle_excback, p_copy)) {
    tm_marker_answer(&zivo_sv_tm_cb.vsc_marker, ZIVO_TM_MSGID_GET_HANDLE_CMD, 0);
    tm_status(tm_conn(client), ZIVO_TM_MSGID_GET_HANDLE_CMD, ZIVO_TM_NO_RESOURCES);
    return;
  }
}

/* ---- 1410 raw RSSI ---- */

static void tm_rawrssi_reply(tZIVO_CONN_ID conn_id, tZIVO_STATUS status, const UINT8 *bd_addr,
                             UINT16 handle, UINT8 rssi) {
  if (conn_id == ZIVO_CONN_ID_NONE)
    return;
  UINT8 rsp[TM_RAWRSSI_LEN];
  memset(rsp, 0, sizeof(rsp));
  tm_put16(rsp, status);
  memcpy(rsp + 2, bd_addr, BD_ADDR_LEN);
  tm_put16(rsp + 8, handle);
  rsp[10] = rssi;
  tm_reply(conn_id, ZIVO_TM_MSGID_READ_RAWRSSI_CMD, rsp, sizeof(rsp));
}

/* The answer of a raw RSSI read, whichever step gives it. */
static tZIVO_CONN_ID tm_rawrssi_answer(void) {
  return tm_marker_answer(&zivo_sv_tm_cb.vsc_marker, ZIVO_TM_MSGID_READ_RAWRSSI_CMD,
                          tm_vsc_opcode(TM_RAWRSSI_VSC));
}

void zivo_sv_tm_read_rawrssi_cback(tBTM_VSC_CMPL *p_result) {
  if (p_result == NULL)
    return;
  tZIVO_CONN_ID conn_id = tm_rawrssi_answer();
  const UINT8 *p = p_result->p_param_buf;
  UINT16 n = p ? p_result->param_len : 0;
  tZIVO_STATUS status = (n >= 1 && p[0] == 0) ? ZIVO_SUCCESS : ZIVO_TM_VSC_FAIL;
  UINT16 handle = n >= 3 ? tm_get16(p + 1) : 0;
  UINT8 rssi = n >= 4 ? p[3] : 0;
  tm_rawrssi_reply(conn_id, status, zivo_sv_tm_cb.raw_rssi_bd_addr, handle, rssi);
}

static void zivo_sv_tm_read_rawrssi_excback(void *p_param) {
  BD_ADDR bd_addr;
  memcpy(bd_addr, p_param, BD_ADDR_LEN);
  GKI_freebuf(p_param);
  UINT16 handle = BTM_GetHCIConnHandle(bd_addr, BT_TRANSPORT_BR_EDR);
  if (handle == 0xFFFF)
    handle = BTM_GetHCIConnHandle(bd_addr, BT_TRANSPORT_LE);
  if (handle == 0xFFFF) {
    tm_rawrssi_reply(tm_rawrssi_answer(), ZIVO_BAD_PARAM, bd_addr, 0xFFFF, 0);
    return;
  }
  bdcpy(zivo_sv_tm_cb.raw_rssi_bd_addr, bd_addr);
  UINT8 param[2] = {(UINT8)handle, (UINT8)(handle >> 8)};
  if (BTA_DmVendorSpecificCommand(TM_RAWRSSI_VSC, sizeof(param), param,
                                  zivo_sv_tm_read_rawrssi_cback) !=
      BTA_SUCCESS) {
    tm_rawrssi_reply(tm_rawrssi_answer(), ZIVO_TM_FAIL, bd_addr, handle, 0);
  }
}

static void zivo_sv_tm_read_rawrssi_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 len) {
  if (!zivo_sv_check_req_length(client, ZIVO_TM_MSGID_READ_RAWRSSI_CMD, len, BD_ADDR_LEN))
    return;
  if (!tm_marker_take(&zivo_sv_tm_cb.vsc_marker, client, ZIVO_TM_MSGID_READ_RAWRSSI_CMD,
                      tm_vsc_opcode(TM_RAWRSSI_VSC))) {
    APPL_TRACE_ERROR("zivo_sv_tm_read_rawrssi_hdlr: Send VSC already pending");
    tm_rawrssi_reply(tm_conn(client), ZIVO_TM_PENDING, p, 0, 0);
    return;
  }
  UINT8 *p_copy = tm_copy(p, BD_ADDR_LEN);
  if (!tm_post(zivo_sv_tm_read_rawrssi_excback, p_copy)) {
    tm_rawrssi_answer();
    tm_rawrssi_reply(tm_conn(client), ZIVO_TM_FAIL, p, 0, 0);
    return;
  }
}

/* ---- 1411 disconnect, 1412 QoS ---- */

static tACL_CONN *tm_find_acl(const UINT8 *bd_addr) {
  tACL_CONN *p_acl = btm_bda_to_acl(bd_addr, BT_TRANSPORT_BR_EDR);
  if (p_acl == NULL)
    APPL_TRACE_ERROR("bd_addr:%02X:%02X:%02X:%02X:%02X:%02X not connected", bd_addr[0], bd_addr[1],
                     bd_addr[2], bd_addr[3], bd_addr[4], bd_addr[5]);
  return p_acl;
}

static void zivo_sv_tm_disconnect_excback(void *p_param) {
  tACL_CONN *p_acl = tm_find_acl((UINT8 *)p_param);
  GKI_freebuf(p_param);
  tZIVO_STATUS status = ZIVO_BAD_PARAM;
  if (p_acl != NULL) {
    btsnd_hcic_disconnect(p_acl->hci_handle, TM_DISCONNECT_REASON);
    status = ZIVO_SUCCESS;
  }
  tZIVO_CONN_ID conn_id =
      tm_marker_answer(&zivo_sv_tm_cb.disconnect_marker, ZIVO_TM_MSGID_DISCONNECT_CMD, 0);
  if (conn_id != ZIVO_CONN_ID_NONE)
    tm_status(conn_id, ZIVO_TM_MSGID_DISCONNECT_CMD, status);
}

static void zivo_sv_tm_qos_excback(void *p_param) {
  const UINT8 *p = (const UINT8 *)p_param;
  tACL_CONN *p_acl = tm_find_acl(p);
  tZIVO_STATUS status = ZIVO_BAD_PARAM;
  if (p_acl != NULL) {
    btsnd_hcic_qos_setup(p_acl->hci_handle, p[6], p[7], tm_get32(p + 8), tm_get32(p + 12),
                         tm_get32(p + 16), tm_get32(p + 20));
    status = ZIVO_SUCCESS;
  }
  GKI_freebuf(p_param);
  tZIVO_CONN_ID conn_id = tm_marker_answer(&zivo_sv_tm_cb.qos_marker, ZIVO_TM_MSGID_QOS_CMD, 0);
  if (conn_id != ZIVO_CONN_ID_NONE)
    tm_status(conn_id, ZIVO_TM_MSGID_QOS_CMD, status);
}

/* Requests 1411 and 1412: one pending at a time each, the work done in the stack task. */
static void tm_link_request(tZIVO_CLIENT_NB client, UINT16 msg_id, UINT8 *p, UINT16 len,
                            UINT16 rec_len, tZIVO_SV_TM_MARKER *p_marker,
                            tBTA_DM_EXEC_CBACK *p_exec, const char *p_pending,
                            const char *p_no_buf) {
  if (!zivo_sv_check_req_length(client, msg_id, len, rec_len))
    return;
  if (!tm_marker_take(p_marker, client, msg_id, 0)) {
    APPL_TRACE_ERROR("%s", p_pending);
    tm_status(tm_conn(client), msg_id, ZIVO_TM_PENDING);
    return;
  }
  UINT8 *p_copy = tm_copy(p, rec_len);
  if (!tm_post(p_exec, p_copy)) {
    if (p_no_buf)
      APPL_TRACE_ERROR("%s", p_no_buf);
    tm_marker_answer(p_marker, msg_id, 0);
    tm_status(tm_conn(client), msg_id, ZIVO_TM_FAIL);
    return;
  }
}

/* ---- 1413 statistics ---- */

static void zivo_sv_tm_send_diag_excback(void *p_param) {
  DispSendDiagCmd((UINT8)(intptr_t)p_param);
}

static void zivo_sv_tm_diag_stats_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 len) {
  if (!zivo_sv_check_req_length(client, ZIVO_TM_MSGID_DIAG_STATS_CMD, len, 1))
    return;
  if (!tm_marker_take(&zivo_sv_tm_cb.diag_marker, client, ZIVO_TM_MSGID_DIAG_STATS_CMD, 0)) {
    APPL_TRACE_ERROR("zivo_sv_tm_daig_stats_hdlr: Diag stats cmd already pending");
    tm_status(tm_conn(client), ZIVO_TM_MSGID_DIAG_STATS_CMD, ZIVO_TM_NOT_OWNER);
    return;
  }
  UINT8 diag_cmd = p[0];
  if (!bta_dmexecutecallback(zivo_sv_tm_send_diag_excback, (void *)(intptr_t)diag_cmd)) {
    tm_marker_answer(&zivo_sv_tm_cb.diag_marker, ZIVO_TM_MSGID_DIAG_STATS_CMD, 0);
    tm_status(tm_conn(client), ZIVO_TM_MSGID_DIAG_STATS_CMD, ZIVO_TM_NO_RESOURCES);
    return;
  }
  /* Only requests 1 to 3 are answered by a statistics report; the controller gets a while to
   * send it, then the request is answered 209 and the marker is free again. */
  if (diag_cmd < 1 || diag_cmd > 3) {
    tm_marker_answer(&zivo_sv_tm_cb.diag_marker, ZIVO_TM_MSGID_DIAG_STATS_CMD, 0);
    tm_status(tm_conn(client), ZIVO_TM_MSGID_DIAG_STATS_CMD, ZIVO_SUCCESS);
  } else {
    GKI_start_timer(TIMER_1, GKI_MS_TO_TICKS(TM_DIAG_TIMEOUT_MS), FALSE);
  }
}

void zivo_sv_tm_diag_timeout(void) {
  tZIVO_CONN_ID conn_id =
      tm_marker_answer(&zivo_sv_tm_cb.diag_marker, ZIVO_TM_MSGID_DIAG_STATS_CMD, 0);
  if (conn_id == ZIVO_CONN_ID_NONE)
    return;
  APPL_TRACE_ERROR("zivo_sv_tm_diag_timeout: no statistics report came");
  tm_status(conn_id, ZIVO_TM_MSGID_DIAG_STATS_CMD, ZIVO_TM_FAIL);
}

const char *zivo_sv_tm_evt_code(UINT16 evt_code) {
  switch (evt_code) {
    case ZIVO_TM_DIAG_BASIC_ACL_STATS_EVT:
      return "ZIVO_TM_DIAG_BASIC_ACL_STATS_EVT";
    case ZIVO_TM_DIAG_EDR_ACL_STATS_EVT:
      return "ZIVO_TM_DIAG_EDR_ACL_STATS_EVT";
    case ZIVO_TM_DIAG_AUX_BER_STATS_EVT:
      return "ZIVO_TM_DIAG_AUX_BER_STATS_EVT";
    default:
      return NULL;
  }
}

void zivo_sv_bta_tm_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  static const UINT16 sizes[] = {64, 60, 28};
  if (event > ZIVO_TM_DIAG_AUX_BER_STATS_EVT) {
    APPL_TRACE_ERROR("zivo_sv_bta_tm_evt_hdlr: e=%d unsupported", event);
    return;
  }
  APPL_TRACE_DEBUG("zivo_sv_bta_tm_evt_hdlr: %s", zivo_sv_tm_evt_code(event));
  tZIVO_CONN_ID conn_id =
      tm_marker_answer(&zivo_sv_tm_cb.diag_marker, ZIVO_TM_MSGID_DIAG_STATS_CMD, 0);
  if (conn_id == ZIVO_CONN_ID_NONE)
    return;
  GKI_stop_timer(TIMER_1);
  UINT8 rsp[TM_DIAG_LEN];
  memset(rsp, 0, sizeof(rsp));
  rsp[0] = (UINT8)(event + 1);
  UINT16 n = sizes[event];
  if (p_data == NULL)
    n = 0;
  else if (n > length)
    n = length;
  if (n)
    memcpy(rsp + 4, p_data, n);
  tm_reply(conn_id, ZIVO_TM_MSGID_DIAG_STATS_CMD, rsp, sizeof(rsp));
}

/* ---- 1414 LE test ---- */

static void tm_le_reply(tZIVO_CONN_ID conn_id, UINT8 status, UINT16 count) {
  UINT8 rsp[TM_LE_RESULT_LEN] = {status, 0, (UINT8)count, (UINT8)(count >> 8)};
  tm_reply(conn_id, ZIVO_TM_MSGID_LE_TEST_CMD, rsp, sizeof(rsp));
}

/* The LE test answers carry no opcode: one LE test at a time waits, a departed client's too. */
static tZIVO_CONN_ID tm_le_answer(void) {
  return tm_marker_answer(&zivo_sv_tm_cb.le_marker, ZIVO_TM_MSGID_LE_TEST_CMD, 0);
}

void zivo_sv_bta_tm_le_evt_hdlr(tBTM_VSC_CMPL *p_result) {
  if (p_result == NULL || p_result->p_param_buf == NULL || p_result->param_len < 1)
    return;
  tZIVO_CONN_ID conn_id = tm_le_answer();
  if (conn_id == ZIVO_CONN_ID_NONE)
    return;
  const UINT8 *p = p_result->p_param_buf;
  UINT8 status = p[0];
  UINT16 count = 0;
  /* Only LE Test End reports a packet count; the others return a status alone. */
  if (status == 0 && zivo_sv_tm_cb.le_test == TM_LE_TEST_END && p_result->param_len >= 3)
    count = tm_get16(p + 1);
  tm_le_reply(conn_id, status, count);
}

/* Builds one LE test command with the LE test completion as its callback; FALSE without a
 * buffer. */
static BOOLEAN tm_send_le_cmd(UINT16 opcode, const UINT8 *p_params, UINT8 param_len) {
  BT_HDR *p_buf = (BT_HDR *)GKI_getpoolbuf(HCI_CMD_POOL_ID);
  if (p_buf == NULL)
    return FALSE;
  p_buf->event = 0;
  p_buf->layer_specific = 0;
  p_buf->offset = HCIC_CPLT_SLOT_SIZE;
  p_buf->len = (UINT16)(HCIC_PREAMBLE_SIZE + param_len);
  hcic_set_vsc_cback(p_buf, zivo_sv_bta_tm_le_evt_hdlr);
  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
  tm_put16(p, opcode);
  p[2] = param_len;
  if (param_len)
    memcpy(p + 3, p_params, param_len);
  btu_hcif_send_cmd(LOCAL_BR_EDR_CONTROLLER_ID, p_buf);
  return TRUE;
}

BOOLEAN zivo_btsnd_hcic_ble_receiver_test(UINT8 freq) {
  return tm_send_le_cmd(HCI_BLE_RECEIVER_TEST, &freq, 1);
}

BOOLEAN zivo_btsnd_hcic_ble_transmitter_test(UINT8 freq, UINT8 payload_len, UINT8 pattern) {
  UINT8 params[3] = {freq, payload_len, pattern};
  return tm_send_le_cmd(HCI_BLE_TRANSMITTER_TEST, params, sizeof(params));
}

BOOLEAN zivo_btsnd_hcic_ble_enhanced_receiver_test(UINT8 freq, UINT8 phy, UINT8 modulation) {
  UINT8 params[3] = {freq, phy, modulation};
  return tm_send_le_cmd(HCI_BLE_ENH_RECEIVER_TEST, params, sizeof(params));
}

BOOLEAN zivo_btsnd_hcic_ble_enhanced_transmitter_test(UINT8 freq, UINT8 payload_len, UINT8 pattern,
                                                      UINT8 phy) {
  UINT8 params[4] = {freq, payload_len, pattern, phy};
  return tm_send_le_cmd(HCI_BLE_ENH_TRANSMITTER_TEST, params, sizeof(params));
}

BOOLEAN zivo_btsnd_hcic_ble_test_end(void) {
  return tm_send_le_cmd(HCI_BLE_TEST_END, NULL, 0);
}

/* Sends the LE test command in the stack task, which owns the command queue. */
static void zivo_sv_tm_le_cmd_excback(void *p_param) {
  const UINT8 *c = (const UINT8 *)p_param; /* test, freq, pattern, payload_len, modulation, phy */
  BOOLEAN sent = FALSE;
  switch (c[0]) {
    case 0:
      sent = zivo_btsnd_hcic_ble_receiver_test(c[1]);
      break;
    case 1:
      sent = zivo_btsnd_hcic_ble_transmitter_test(c[1], c[3], c[2]);
      break;
    case 2:
      sent = zivo_btsnd_hcic_ble_enhanced_receiver_test(c[1], c[5], c[4]);
      break;
    case 3:
      sent = zivo_btsnd_hcic_ble_enhanced_transmitter_test(c[1], c[3], c[2], c[5]);
      break;
    default:
      sent = zivo_btsnd_hcic_ble_test_end();
      break;
  }
  GKI_freebuf(p_param);
  if (!sent) {
    /* No answer can come for a command that never left: free the marker and say so. */
    tZIVO_CONN_ID conn_id = tm_le_answer();
    if (conn_id != ZIVO_CONN_ID_NONE)
      tm_status(conn_id, ZIVO_TM_MSGID_LE_TEST_CMD, ZIVO_TM_NO_RESOURCES);
  }
}

static void zivo_sv_tm_le_cmd_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 len) {
  if (!zivo_sv_check_req_length(client, ZIVO_TM_MSGID_LE_TEST_CMD, len, TM_LE_CMD_LEN))
    return;
  if (!tm_marker_take(&zivo_sv_tm_cb.le_marker, client, ZIVO_TM_MSGID_LE_TEST_CMD, 0)) {
    APPL_TRACE_ERROR("zivo_sv_tm_le_cmd_hdlr: Request already pending");
    tm_status(tm_conn(client), ZIVO_TM_MSGID_LE_TEST_CMD, ZIVO_TM_LE_PENDING);
    return;
  }
  if (p[0] > TM_LE_TEST_END) {
    APPL_TRACE_ERROR("zivo_sv_tm_le_cmd_hdlr() unknown LE test cmd: %d", p[0]);
    tm_le_answer();
    UINT8 rsp[TM_LE_RESULT_LEN] = {(UINT8)ZIVO_TM_UNKNOWN_LE_TEST, 0, 0, 0};
    tm_reply(tm_conn(client), ZIVO_TM_MSGID_LE_TEST_CMD, rsp, sizeof(rsp));
    return;
  }
  zivo_sv_tm_cb.le_test = p[0];
  UINT8 *p_copy = tm_copy(p, TM_LE_CMD_LEN);
  if (!tm_post(zivo_sv_tm_le_cmd_excback, p_copy)) {
    tm_le_answer();
    tm_status(tm_conn(client), ZIVO_TM_MSGID_LE_TEST_CMD, ZIVO_TM_NO_RESOURCES);
    return;
  }
}

/* ---- 1415 coexistence ---- */

static void zivo_sv_tm_coexop_excback(void *p_param) {
  const UINT8 *p = (const UINT8 *)p_param;
  if (p[0] == ZIVO_DM_COEX_SET_MWS_CHAN) {
    const UINT8 *r = p + 2;
    tHCI_SET_MWS_CHAN_CMD_PARAMS chan;
    chan.channel_enable = r[0];
    chan.rx_center_frequency = tm_get16(r + 2);
    chan.tx_center_frequency = tm_get16(r + 4);
    chan.rx_channel_bandwidth = tm_get16(r + 6);
    chan.tx_channel_bandwidth = tm_get16(r + 8);
    chan.channel_type = r[10];
    BTM_SetMwsChannParam(0, &chan);
  } else if (p[0] == ZIVO_DM_COEX_SET_EXT_FRAME_CFG) {
    const UINT8 *r = p + 2;
    tHCI_SET_EXT_FRAME_CFG_CMD_PARAMS cfg;
    cfg.ext_frame_duration = tm_get16(r);
    cfg.ext_frame_sync_assert_offset = tm_get16(r + 2);
    cfg.ext_frame_sync_assert_jitter = tm_get16(r + 4);
    cfg.ext_num_periods = r[6];
    for (int i = 0; i < HCI_MAX_MWS_EXT_FRAME_PERIODS; i++) {
      cfg.duration_array[i] = tm_get16(r + 8 + 2 * i);
      cfg.type_array[i] = r[72 + i];
    }
    BTM_SetExtFrameConfig(0, &cfg);
  } else {
    APPL_TRACE_ERROR("zivo_sv_tm_coexop_hdlr() unknown COEX cmd: %d", p[0]);
  }
  GKI_freebuf(p_param);
}

static void zivo_sv_tm_coexop_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 len) {
  if (!zivo_sv_check_req_length(client, ZIVO_TM_MSGID_COEXOP_CMD, len, 1))
    return;
  UINT16 rec_len = 2;
  if (p[0] == ZIVO_DM_COEX_SET_MWS_CHAN)
    rec_len = 2 + TM_COEX_MWS_CHAN_LEN;
  else if (p[0] == ZIVO_DM_COEX_SET_EXT_FRAME_CFG)
    rec_len = 2 + TM_COEX_EXT_FRAME_LEN;
  if (rec_len > 2 && !zivo_sv_check_req_length(client, ZIVO_TM_MSGID_COEXOP_CMD, len, rec_len))
    return;
  UINT8 head[2] = {p[0], 0};
  UINT8 *p_copy = tm_copy(rec_len > 2 ? p : head, rec_len);
  tm_post(zivo_sv_tm_coexop_excback, p_copy);
  tm_status(tm_conn(client), ZIVO_TM_MSGID_COEXOP_CMD, ZIVO_SUCCESS);
}

/* ---- 1416 raw HCI command ---- */

static void tm_hci_reply(tZIVO_CONN_ID conn_id, UINT16 opcode, UINT16 status, UINT16 length,
                         const UINT8 *p_data) {
  if (conn_id == ZIVO_CONN_ID_NONE)
    return;
  UINT8 rsp[TM_VSC_LEN];
  memset(rsp, 0, sizeof(rsp));
  tm_put16(rsp, opcode);
  tm_put16(rsp + 2, length);
  tm_put16(rsp + 4, status);
  if (length && p_data)
    memcpy(rsp + TM_HCI_DATA_OFF, p_data, length);
  tm_reply(conn_id, ZIVO_TM_MSGID_HCI_DIRECT_CMD, rsp, sizeof(rsp));
}

static tZIVO_CONN_ID tm_hci_answer(UINT16 opcode) {
  return tm_marker_answer(&zivo_sv_tm_cb.vsc_marker, ZIVO_TM_MSGID_HCI_DIRECT_CMD, opcode);
}

void zivo_sv_tm_hci_cback(tBTM_VSC_CMPL *p_result) {
  /* A vendor command sent this way can be reported twice by the HCI layer; the first report
   * takes the request off the marker and the second finds none waiting. A report whose opcode
   * is not the waiting request's belongs to another request and is dropped. */
  if (p_result == NULL)
    return;
  tZIVO_CONN_ID conn_id = tm_hci_answer(p_result->opcode);
  if (conn_id == ZIVO_CONN_ID_NONE)
    return;
  const UINT8 *p = p_result->p_param_buf;
  UINT16 n = p ? p_result->param_len : 0;
  if (n > TM_DATA_MAX + 1)
    n = TM_DATA_MAX + 1;
  if (n >= 2)
    tm_hci_reply(conn_id, p_result->opcode, p[0], (UINT16)(n - 1), p + 1);
  else
    tm_hci_reply(conn_id, p_result->opcode, 0, n, p);
}

static void zivo_sv_tm_hci_register_excback(void *p_param) {
  UINT8 *c = (UINT8 *)p_param; /* opcode (2), length (1), parameters */
  UINT16 opcode = tm_get16(c);
  UINT8 len = c[2];
  BT_HDR *p_buf = (BT_HDR *)GKI_getpoolbuf(HCI_CMD_POOL_ID);
  if (p_buf == NULL) {
    GKI_freebuf(p_param);
    APPL_TRACE_ERROR("zivo_sv_tm_hci_hdlr: No buffer to send HCI command");
    tm_hci_reply(tm_hci_answer(opcode), opcode, ZIVO_TM_HCI_REFUSED, 0, NULL);
    return;
  }
  p_buf->event = 0;
  p_buf->layer_specific = 0;
  p_buf->offset = HCIC_CPLT_SLOT_SIZE;
  p_buf->len = (UINT16)(HCIC_PREAMBLE_SIZE + len);
  hcic_set_vsc_cback(p_buf, zivo_sv_tm_hci_cback);
  memcpy((UINT8 *)(p_buf + 1) + p_buf->offset, c, HCIC_PREAMBLE_SIZE + len);
  GKI_freebuf(p_param);
  btu_hcif_send_cmd(TM_HCI_DIRECT_CTRL, p_buf);
}

static BOOLEAN tm_hci_opcode_allowed(UINT16 opcode) {
  switch (opcode >> 8) {
    case 0x04:
    case 0x08:
    case 0x0C:
    case 0x10:
    case 0x14:
    case 0x18:
    case 0x20:
    case 0xFC:
      return TRUE;
    default:
      return FALSE;
  }
}

static void zivo_sv_tm_hci_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 len) {
  if (!zivo_sv_check_req_length(client, ZIVO_TM_MSGID_HCI_DIRECT_CMD, len, TM_HCI_DATA_OFF))
    return;
  UINT16 opcode = tm_get16(p);
  UINT16 length = tm_get16(p + 2);
  BOOLEAN no_opcode_swap = p[6];
  /* The parameters come from a 255-byte field: a longer command cannot be what was meant. */
  if (length > TM_DATA_MAX) {
    tm_status(tm_conn(client), ZIVO_TM_MSGID_HCI_DIRECT_CMD, ZIVO_BAD_PARAM);
    return;
  }
  if (!zivo_sv_check_req_length(client, ZIVO_TM_MSGID_HCI_DIRECT_CMD, len,
                                (UINT16)(TM_HCI_DATA_OFF + length)))
    return;
  if (!no_opcode_swap)
    opcode = (UINT16)((opcode << 8) | (opcode >> 8));
  if (!tm_marker_take(&zivo_sv_tm_cb.vsc_marker, client, ZIVO_TM_MSGID_HCI_DIRECT_CMD, opcode)) {
    APPL_TRACE_ERROR("zivo_sv_tm_hci_hdlr: Send HCI Cmd already pending");
    tm_hci_reply(tm_conn(client), opcode, ZIVO_TM_PENDING, 0, NULL);
    return;
  }
  if (!tm_hci_opcode_allowed(opcode)) {
    APPL_TRACE_ERROR("zivo_sv_tm_hci_hdlr: Incorrect HCI command : 0x%04x", opcode);
    tm_hci_answer(opcode);
    tm_hci_reply(tm_conn(client), opcode, ZIVO_TM_HCI_REFUSED, 0, NULL);
    return;
  }
  UINT8 *p_copy = (UINT8 *)GKI_getbuf((UINT16)(HCIC_PREAMBLE_SIZE + length));
  if (p_copy == NULL) {
    APPL_TRACE_ERROR("zivo_sv_tm_hci_hdlr: No buffer to send HCI command");
    tm_hci_answer(opcode);
    tm_hci_reply(tm_conn(client), opcode, ZIVO_TM_HCI_REFUSED, 0, NULL);
    return;
  }
  tm_put16(p_copy, opcode);
  p_copy[2] = (UINT8)length;
  memcpy(p_copy + HCIC_PREAMBLE_SIZE, p + TM_HCI_DATA_OFF, length);
  if (!tm_post(zivo_sv_tm_hci_register_excback, p_copy)) {
    tm_hci_answer(opcode);
    tm_hci_reply(tm_conn(client), opcode, ZIVO_TM_HCI_REFUSED, 0, NULL);
  }
}

/* ---- module entry points ---- */

void zivo_sv_tm_init(void) {
  GKI_disable();
  memset(&zivo_sv_tm_cb, 0, sizeof(zivo_sv_tm_cb));
  GKI_enable();
}

void zivo_sv_tm_client_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                            UINT16 length) {
  switch (message_id) {
    case ZIVO_TM_MSGID_SET_TEST_MODE_CMD:
      zivo_sv_tm_set_test_mode_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_TM_MSGID_GET_MEM_USAGE_CMD:
      zivo_sv_tm_get_mem_usage_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_TM_MSGID_VSC_CMD:
      zivo_sv_tm_vsc_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_TM_MSGID_PING_CMD:
      zivo_sv_tm_ping_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_TM_MSGID_SET_TRACE_LEVEL_CMD:
      zivo_sv_tm_set_trace_level_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_TM_MSGID_SET_TRACE_TEXT_CMD:
      zivo_sv_tm_set_trace_text_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_TM_MSGID_READ_VERSION_CMD:
      if (!bta_dmexecutecallback(zivo_sv_tm_read_version_excback,
                                 (void *)(uintptr_t)tm_conn(client_num)))
        tm_status(tm_conn(client_num), ZIVO_TM_MSGID_READ_VERSION_CMD, ZIVO_TM_NO_RESOURCES);
      break;
    case ZIVO_TM_MSGID_VSE_REGISTER_CMD:
      zivo_sv_tm_vse_register_hdlr(client_num, p_buffer, length, TRUE);
      break;
    case ZIVO_TM_MSGID_VSE_DEREGISTER_CMD:
      zivo_sv_tm_vse_register_hdlr(client_num, p_buffer, length, FALSE);
      break;
    case ZIVO_TM_MSGID_GET_HANDLE_CMD:
      zivo_sv_tm_get_handle_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_TM_MSGID_READ_RAWRSSI_CMD:
      zivo_sv_tm_read_rawrssi_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_TM_MSGID_DISCONNECT_CMD:
      tm_link_request(client_num, message_id, p_buffer, length, BD_ADDR_LEN,
                      &zivo_sv_tm_cb.disconnect_marker, zivo_sv_tm_disconnect_excback,
                      "zivo_sv_tm_disconnect_hdlr: Disconnect already pending",
                      "zivo_sv_tm_disconnect_hdlr ERROR no buffer");
      break;
    case ZIVO_TM_MSGID_QOS_CMD:
      tm_link_request(client_num, message_id, p_buffer, length, TM_QOS_LEN,
                      &zivo_sv_tm_cb.qos_marker, zivo_sv_tm_qos_excback,
                      "zivo_sv_tm_qos_hdlr: Configuring QoS is pending!", NULL);
      break;
    case ZIVO_TM_MSGID_DIAG_STATS_CMD:
      zivo_sv_tm_diag_stats_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_TM_MSGID_LE_TEST_CMD:
      zivo_sv_tm_le_cmd_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_TM_MSGID_COEXOP_CMD:
      zivo_sv_tm_coexop_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_TM_MSGID_HCI_DIRECT_CMD:
      zivo_sv_tm_hci_hdlr(client_num, p_buffer, length);
      break;
    default:
      APPL_TRACE_ERROR("zivo_sv_tm_client_hdlr unknown event");
      break;
  }
}

/* The requests the client left waiting stay on their markers until their answers come (and
 * are dropped): another client's request is not held up by them unless the same answer could
 * be taken for its own. The vendor events the client owned stop at once: its sub-event set is
 * emptied and the registration with the device manager ended, as a deregistration of every
 * sub-event does. */
void zivo_sv_tm_client_disconnected(tZIVO_CLIENT_NB client_num) {
  APPL_TRACE_DEBUG("zivo_sv_tm_client_disconnected: c=%d", client_num);
  if (client_num < 0 || client_num >= ZIVO_CLIENT_NB_MAX)
    return;
  GKI_disable();
  tZIVO_CONN_ID owner = zivo_sv_tm_cb.vse_conn_id;
  BOOLEAN owned = owner != ZIVO_CONN_ID_NONE && (owner & 0xFF) == (tZIVO_CONN_ID)client_num;
  if (owned)
    tm_vse_clear_owner();
  GKI_enable();
  if (owned && !bta_dmexecutecallback(zivo_sv_tm_vse_register_excback,
                                      tm_vse_param(ZIVO_CONN_ID_NONE, FALSE)))
    APPL_TRACE_ERROR("zivo_sv_tm_client_disconnected: vendor events left registered");
}
