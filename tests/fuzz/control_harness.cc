// The server task and its control channel on the single-threaded task service, as the control
// fuzz target and the control regression tests drive them. The socket server is replaced at link
// level: a test says which client connects, goes away, or writes which bytes, and what the
// daemon sends back is recorded. What a request handler hands to the application task runs as
// that task would where it finishes a request with the client's data: the device manager's
// execute-callbacks and advertising-data writes. The other application-task messages are
// dropped, and the HCI commands sent go nowhere.
#include "control_harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "bta/hh/bta_hh_int.h"
#include "bta/dm/bta_dm_int.h"
#include "bta/sys/bta_sys_int.h"
#include "fake_gki.h"
#include "include/bt_trace.h"
#include "server/dm/zivo_sv_dm.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_task.h"
#include "include/hcidefs.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "udrv/uipc.h"
#include "udrv/uipc_msg.h"
#include "udrv/uipc_sv_control.h"
#include "udrv/uipc_sv_socket.h"

namespace {
tUIPC_RCV_CBACK *g_socket_cback; /* the control channel's handler of socket events */
std::vector<zivo::fuzz::ControlSent> g_sent;
/* Each slot's connection count, as the socket server keeps it: one more at each connection
 * and each disconnection. */
UINT16 g_conn_gen[UIPC_SV_SOCKET_MAX_CLIENT];
/* The application task's messages wait while this is set. */
bool g_hold_app;

/* What each slot's current connection asked for, and the bytes sent to it not yet cut into
 * frames: every reply must answer a request of the connection it reaches. */
struct ConnStream {
  UINT16 gen = 0;
  std::set<UINT16> replies_due;
  std::vector<uint8_t> pending;
};
ConnStream g_stream[UIPC_SV_SOCKET_MAX_CLIENT];

ConnStream &Stream(int slot) {
  ConnStream &s = g_stream[slot];
  if (s.gen != g_conn_gen[slot])
    s = ConnStream{g_conn_gen[slot], {}, {}};
  return s;
}

void NoteRequest(const BT_HDR *p) {
  const tZIVO_SV_CONTROL_CLIENT_MSG *p_req = (const tZIVO_SV_CONTROL_CLIENT_MSG *)p;
  UINT16 slot = p->layer_specific;
  if (slot < UIPC_SV_SOCKET_MAX_CLIENT && p_req->conn_gen == g_conn_gen[slot])
    Stream(slot).replies_due.insert(UINT16(p_req->message_id | ZIVO_MSGID_REPLY));
}

void CheckReplies(int slot, const UINT8 *p, size_t len) {
  ConnStream &s = Stream(slot);
  s.pending.insert(s.pending.end(), p, p + len);
  while (s.pending.size() >= 4) {
    size_t frame = size_t(s.pending[0] | s.pending[1] << 8) + 2;
    if (s.pending.size() < frame)
      return;
    UINT16 id = UINT16(s.pending[2] | s.pending[3] << 8);
    if ((id & ZIVO_MSGID_REPLY) && !s.replies_due.count(id)) {
      fprintf(stderr, "reply 0x%04x reached slot %d, whose connection never asked for it\n", id,
              slot);
      abort();
    }
    s.pending.erase(s.pending.begin(), s.pending.begin() + frame);
  }
}

void Record(int slot, const UINT8 *p, size_t len) {
  if (g_sent.size() < 256)
    g_sent.push_back({slot, std::vector<uint8_t>(p, p + len)});
}
}  // namespace

/* The socket server: the control channel registers its handler; what is sent is recorded. */
BOOLEAN uipc_sv_socket_init(const char *) {
  return TRUE;
}
tUIPC_SV_SOCKET_SERVER_DESC uipc_sv_socket_start_server(const char *, tUIPC_RCV_CBACK *p_cback, int,
                                                        tUIPC_SV_SOCKET_MODE) {
  g_socket_cback = p_cback;
  return 0;
}
BOOLEAN uipc_sv_socket_stop_server(tUIPC_SV_SOCKET_SERVER_DESC, const char *) {
  g_socket_cback = nullptr;
  return TRUE;
}
BOOLEAN uipc_sv_socket_send(tUIPC_SV_SOCKET_SERVER_DESC, int slot, const UINT8 *p, UINT16 len) {
  Record(slot, p, len);
  return TRUE;
}
BOOLEAN uipc_sv_socket_send_conn(tUIPC_SV_SOCKET_SERVER_DESC, int slot, UINT16 conn_gen,
                                 const UINT8 *p_head, UINT16 head_len, const UINT8 *p,
                                 UINT16 len) {
  if (slot < 0 || slot >= UIPC_SV_SOCKET_MAX_CLIENT || conn_gen != g_conn_gen[slot])
    return FALSE;
  std::vector<uint8_t> block(p_head, p_head + head_len);
  if (len != 0)
    block.insert(block.end(), p, p + len);
  CheckReplies(slot, block.data(), block.size());
  Record(slot, block.data(), block.size());
  return TRUE;
}
UINT16 uipc_sv_socket_conn_gen(tUIPC_SV_SOCKET_SERVER_DESC, int slot) {
  return slot >= 0 && slot < UIPC_SV_SOCKET_MAX_CLIENT ? g_conn_gen[slot] : 0;
}
UINT16 uipc_sv_socket_event_conn_gen(int slot) {
  return uipc_sv_socket_conn_gen(0, slot);
}
BOOLEAN uipc_sv_socket_send_buf(tUIPC_SV_SOCKET_SERVER_DESC, int slot, BT_HDR *p_msg) {
  Record(slot, (const UINT8 *)(p_msg + 1) + p_msg->offset, p_msg->len);
  GKI_freebuf(p_msg);
  return TRUE;
}
BOOLEAN uipc_sv_socket_send_pbuf(tUIPC_SV_SOCKET_SERVER_DESC, int slot, BT_HDR *p_msg) {
  Record(slot, (const UINT8 *)(p_msg + 1) + p_msg->offset, p_msg->len);
  GKI_freebuf(p_msg);
  return TRUE;
}
UINT32 uipc_sv_socket_read(tUIPC_SV_SOCKET_SERVER_DESC, int, UINT8 *, UINT32) {
  return 0;
}
BOOLEAN uipc_sv_socket_ioctl(tUIPC_SV_SOCKET_SERVER_DESC, UINT32, void *) {
  return TRUE;
}

/* What the single-threaded task service leaves out: the process-level calls of the daemon's
 * start and end (never reached here; the kill request's end of the task does nothing), and
 * the trace levels the daemon's trace sink defines (its lines go to the fake's sink). */
void GKI_init(void) {}
UINT8 GKI_create_task(TASKPTR, UINT8, INT8 *, UINT16 *, UINT16) {
  return GKI_SUCCESS;
}
void GKI_run(void *) {}
void GKI_exit_task(UINT8) {}
void GKI_delay(UINT32) {}
UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;
UINT8 hci_trace_level = BT_TRACE_LEVEL_DEBUG;
UINT8 l2c_trace_level = BT_TRACE_LEVEL_DEBUG;
UINT8 rfc_trace_level = BT_TRACE_LEVEL_DEBUG;
UINT8 sdp_trace_level = BT_TRACE_LEVEL_DEBUG;
BOOLEAN global_trace_disable = FALSE;
std::atomic<INT32> log_msg_count;

namespace {}  // namespace

namespace zivo::fuzz {

void ControlSocketEvent(UINT16 event, UINT16 slot, const Bytes &bytes) {
  BT_HDR *p = (BT_HDR *)GKI_getbuf(UINT16(BT_HDR_SIZE + bytes.size()));
  if (p == nullptr || g_socket_cback == nullptr)
    return;
  if ((event == UIPC_EVT_OPEN || event == UIPC_EVT_CLOSE) && slot < UIPC_SV_SOCKET_MAX_CLIENT &&
      ++g_conn_gen[slot] == 0)
    g_conn_gen[slot] = 1;
  p->event = event;
  p->len = UINT16(bytes.size());
  p->offset = 0;
  p->layer_specific = slot;
  if (!bytes.empty())
    memcpy(p + 1, bytes.data(), bytes.size());
  g_socket_cback(p);
}

namespace {

/* The controller accepts a vendor command posted through the device manager at once; its answer
 * names the opcode as it went out, with the vendor command group. */
void AnswerVendorCommand(const tBTA_DM_API_VENDOR_SPECIFIC_COMMAND *p) {
  if (p->p_cback == NULL)
    return;
  UINT8 status = HCI_SUCCESS;
  tBTM_VSC_CMPL cmpl;
  memset(&cmpl, 0, sizeof(cmpl));
  cmpl.opcode = UINT16(HCI_GRP_VENDOR_SPECIFIC | p->opcode);
  cmpl.param_len = 1;
  cmpl.p_param_buf = &status;
  p->p_cback(&cmpl);
}

/* One message of the application task: execute-callbacks and advertising-data writes run in
 * that task, vendor commands are answered, the others are dropped (with a report buffer one
 * carries). */
bool RunAppTask() {
  BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, p_bta_sys_cfg->mbox);
  if (p == nullptr)
    return false;
  zivo::fake::SetCurrentTask(BTU_TASK);
  if (p->event == BTA_DM_API_EXECUTE_CBACK_EVT)
    bta_dm_execute_callback((tBTA_DM_MSG *)p);
  else if (p->event == BTA_DM_API_BLE_SET_ADV_CONFIG_EVT)
    bta_dm_ble_set_adv_config((tBTA_DM_MSG *)p);
  else if (p->event == BTA_DM_API_VENDOR_SPECIFIC_COMMAND_EVT)
    AnswerVendorCommand((tBTA_DM_API_VENDOR_SPECIFIC_COMMAND *)p);
  else if (p->event == BTA_HH_API_WRITE_DEV_EVT && ((tBTA_HH_CMD_DATA *)p)->p_data != nullptr)
    GKI_freebuf(((tBTA_HH_CMD_DATA *)p)->p_data); /* a report the dropped request carried */
  zivo::fake::SetCurrentTask(ZIVO_SV_TASK);
  GKI_freebuf(p);
  return true;
}

}  // namespace

void ControlRun() {
  for (int i = 0; i < 64; i++) {
    BT_HDR *p = zivo::fake::ReadMbox(ZIVO_SV_TASK, TASK_MBOX_0);
    if (p != nullptr) {
      if (p->event == ZIVO_SV_CLIENT_RX_DATA_EVT)
        NoteRequest(p);
      zivo_sv_handle_msg(p);
      GKI_freebuf(p);
    } else if (g_hold_app || !RunAppTask()) {
      break;
    }
  }
}

void ControlHoldAppTask(bool hold) {
  g_hold_app = hold;
}

void ControlStart() {
  static bool uipc_ready = false;
  if (!uipc_ready) {
    UIPC_Init((void *)"/nonexistent/zivo-fuzz/");
    uipc_ready = true;
  }
  zivo::fake::Reset();
  g_sent.clear();
  g_hold_app = false;
  for (auto &s : g_stream)
    s = ConnStream{};
  zivo::fake::SetCurrentTask(ZIVO_SV_TASK);
  bta_sys_cb.task_id = BTU_TASK;
  /* The controller takes every command at once (they go to the transport's mailbox). */
  btu_cb.hci_cmd_cb[0].cmd_window = 250;
  zivo_sv_dm_cb.int_req_mask = 0;
  zivo_sv_dm_init();
  /* The server task serves clients once Bluetooth is up. */
  zivo_sv_dm_cb.enable = TRUE;
  zivo_sv_init_profiles();
  for (auto &c : zivo_client_table)
    c = ZIVO_CLIENT_NONE;
  zivo_sv_start_control_server(zivo_sv_control_cback);
  /* The controller answers the device manager's start: its inquiry transmit power. */
  ControlRun();
  UINT8 tx_power[2] = {HCI_SUCCESS, 4};
  btm_read_inq_tx_power_complete(tx_power);
  ControlRun();
  g_sent.clear();
}

void ControlStop() {
  g_hold_app = false;
  for (UINT16 slot = 0; slot < UIPC_SV_SOCKET_MAX_CLIENT; slot++)
    ControlSocketEvent(UIPC_EVT_CLOSE, slot, {});
  ControlRun();
  zivo_sv_stop_control_server();
  /* The copies of the commands that wait for their completion. */
  btu_hcif_flush_cmd_queue();
}

std::vector<ControlSent> ControlTakeSent() {
  std::vector<ControlSent> out;
  out.swap(g_sent);
  return out;
}

}  // namespace zivo::fuzz
