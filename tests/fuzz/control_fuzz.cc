// The control socket: what five clients write, cut into frames by the control channel's
// stream decoder and run by the server task, every server module's request handler
// included. The socket server is replaced at link level: the input says which client
// connects, goes away, or writes which bytes (each write a record of the input, so a frame may
// span writes), and what the daemon sends back is dropped.
#include <cstdint>
#include <cstring>

#include "fake_gki.h"
#include "include/bt_trace.h"
#include "fuzz_input.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_task.h"
#include "udrv/uipc.h"
#include "udrv/uipc_msg.h"
#include "udrv/uipc_sv_socket.h"

namespace {
tUIPC_RCV_CBACK *g_socket_cback; /* the control channel's handler of socket events */
}  // namespace

/* The socket server: the control channel registers its handler; nothing reaches a socket. */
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
BOOLEAN uipc_sv_socket_send(tUIPC_SV_SOCKET_SERVER_DESC, int, const UINT8 *, UINT16) {
  return TRUE;
}
BOOLEAN uipc_sv_socket_send_buf(tUIPC_SV_SOCKET_SERVER_DESC, int, BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
  return TRUE;
}
BOOLEAN uipc_sv_socket_send_pbuf(tUIPC_SV_SOCKET_SERVER_DESC, int, BT_HDR *p_msg) {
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

namespace {

void SocketEvent(UINT16 event, UINT16 slot, const zivo::fuzz::Bytes &bytes) {
  BT_HDR *p = (BT_HDR *)GKI_getbuf(UINT16(BT_HDR_SIZE + bytes.size()));
  if (p == nullptr || g_socket_cback == nullptr)
    return;
  p->event = event;
  p->len = UINT16(bytes.size());
  p->offset = 0;
  p->layer_specific = slot;
  if (!bytes.empty())
    memcpy(p + 1, bytes.data(), bytes.size());
  g_socket_cback(p);
}

/* The server task's loop body: every message of its mailbox 0. */
void RunServerTask() {
  for (int i = 0; i < 64; i++) {
    BT_HDR *p = zivo::fake::ReadMbox(ZIVO_SV_TASK, TASK_MBOX_0);
    if (p == nullptr)
      break;
    zivo_sv_handle_msg(p);
    GKI_freebuf(p);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool uipc_ready = false;
  if (!uipc_ready) {
    UIPC_Init((void *)"/nonexistent/zivo-fuzz/");
    uipc_ready = true;
  }
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(ZIVO_SV_TASK);
  zivo_sv_dm_init();
  zivo_sv_init_profiles();
  for (auto &c : zivo_client_table)
    c = ZIVO_CLIENT_NONE;
  zivo_sv_start_control_server(zivo_sv_control_cback);
  zivo::fuzz::Input in(data, size);
  while (!in.Empty()) {
    uint8_t op = in.Byte();
    UINT16 slot = UINT16((op >> 2) % UIPC_SV_SOCKET_MAX_CLIENT);
    switch (op & 3) {
      case 0:
        SocketEvent(UIPC_EVT_OPEN, slot, {});
        break;
      case 1:
        SocketEvent(UIPC_EVT_CLOSE, slot, {});
        break;
      default:
        SocketEvent(UIPC_EVT_RX_DATA, slot, in.Record(UIPC_SV_SOCKET_RX_MAX));
        break;
    }
    RunServerTask();
  }
  for (UINT16 slot = 0; slot < UIPC_SV_SOCKET_MAX_CLIENT; slot++)
    SocketEvent(UIPC_EVT_CLOSE, slot, {});
  RunServerTask();
  zivo_sv_stop_control_server();
  zivo::fake::Reset();
  return 0;
}
