/*
 * One mutex-guarded record is shared by the test and the wrapped calls, which may come from other
 * threads. Received bytes go from PortRx through the wrapped port read to the module, and its
 * writes end in the counters and the kept string. Forwarded events wait in a queue until the pump
 * hands them to the module's handler on the calling thread. The mutex is not recursive, so it is
 * released before a callback, the module or another wrap is entered.
 */
#include "dg_data_fakes.h"

#include <string.h>

#include "bta/dm/bta_dm_api.h"
#include "bta/sys/bta_sys_link.h"
#include "gki/gki.h"
#include "server/dg/zivo_sv_dg.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_task.h"
#include "stack/rfcomm/port_api.h"

namespace dgfake {

State &S() {
  static State s;
  return s;
}

void Reset() {
  State &s = S();
  std::lock_guard<std::mutex> l(s.mu);
  // Buffers nobody read still belong to the queue; clearing it without freeing them would drain
  // the pool across tests.
  for (BT_HDR *p : s.port_rx)
    GKI_freebuf(p);
  s.port_rx.clear();
  s.read_rc = 0;
  s.clear_errors = 0;
  s.keep_writes = true;
  s.written.clear();
  s.write_bytes = 0;
  s.writes = s.max_write = 0;
  s.bad_offset = false;
  s.rx_ready = 0;
  s.exec_fails = s.exec_failed = 0;
  s.rx_ready_fails = s.rx_ready_failed = 0;
  s.peer_allows = true;
  s.app_id = 0;
  s.mtu = 330;
  s.link_open = true;
  s.uipc.clear();
}

void PortRx(const std::string &bytes) {
  // The size is narrowed to 16 bits, so header, 18 and payload must together stay within 65535.
  BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 18 + bytes.size()));
  p->offset = 18;
  p->len = (UINT16)bytes.size();
  p->layer_specific = 0;
  memcpy((UINT8 *)(p + 1) + 18, bytes.data(), bytes.size());
  std::lock_guard<std::mutex> l(S().mu);
  S().port_rx.push_back(p);
}

// Also runs events queued by the handler itself, and returns only once the queue is empty.
void PumpNow() {
  for (;;) {
    std::pair<uint16_t, uint8_t> e;
    {
      std::lock_guard<std::mutex> l(S().mu);
      if (S().uipc.empty())
        return;
      e = S().uipc.front();
      S().uipc.pop_front();
    }
    tZIVO_UIPC_MSG msg;
    memset(&msg, 0, sizeof(msg));
    msg.module = ZIVO_SV_MODULE_DG;
    msg.event = e.first;
    msg.channel_id = e.second;
    zivo_sv_dg_uipc_evt_hdlr(e.first, &msg);
  }
}

bool Pump(const std::function<bool()> &pred, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    PumpNow();
    // Tested without the lock, so pred may take it, and at least once even with a zero timeout.
    if (pred())
      return true;
    std::unique_lock<std::mutex> l(S().mu);
    if (std::chrono::steady_clock::now() >= end)
      return false;
    // The 5 ms cap has pred tested again when what it watches changes without an event being
    // queued.
    S().cv.wait_for(l, std::chrono::milliseconds(5), [] { return !S().uipc.empty(); });
  }
}

}  // namespace dgfake

using dgfake::S;

extern "C" {

int __wrap__Z9PORT_ReadtPP6BT_HDR(UINT16, BT_HDR **pp_buf) {
  std::lock_guard<std::mutex> l(S().mu);
  *pp_buf = NULL;
  // An error leaves the queue untouched, so the buffers can still be read after the error is
  // cleared.
  if (S().read_rc != 0)
    return S().read_rc;
  if (!S().port_rx.empty()) {
    *pp_buf = S().port_rx.front();
    S().port_rx.pop_front();
  }
  return PORT_SUCCESS;
}

int __wrap__Z10PORT_WritetP6BT_HDR(UINT16, BT_HDR *p_buf) {
  {
    std::lock_guard<std::mutex> l(S().mu);
    if (p_buf->offset < 18)
      S().bad_offset = true;
    if (S().keep_writes)
      S().written.append((const char *)(p_buf + 1) + p_buf->offset, p_buf->len);
    S().write_bytes += p_buf->len;
    S().writes++;
    if (p_buf->len > S().max_write)
      S().max_write = p_buf->len;
  }
  // The write consumes the buffer, so the caller must not touch it afterwards.
  GKI_freebuf(p_buf);
  return PORT_SUCCESS;
}

int __wrap__Z15PORT_ClearErrortPtP12tPORT_STATUS(UINT16, UINT16 *p_errors, tPORT_STATUS *) {
  std::lock_guard<std::mutex> l(S().mu);
  S().clear_errors++;
  S().read_rc = 0;
  *p_errors = 0;
  return PORT_SUCCESS;
}

BOOLEAN __wrap__Z21bta_dmexecutecallbackPFvPvES_(tBTA_DM_EXEC_CBACK *p_callback, void *p_param) {
  {
    std::lock_guard<std::mutex> l(S().mu);
    // With exec_fails at 2, two calls return FALSE without running the callback, leaving p_param
    // to the caller, and the third runs it.
    if (S().exec_fails > 0) {
      S().exec_fails--;
      S().exec_failed++;
      return FALSE;
    }
  }
  p_callback(p_param);
  return TRUE;
}

UINT16 __wrap__Z16bta_dg_link_portj(UINT32 link) {
  std::lock_guard<std::mutex> l(S().mu);
  return S().link_open ? bta_sys_link_lower(link) : 0;
}

int __wrap__Z16bta_dg_link_readjPP6BT_HDR(UINT32 link, BT_HDR **pp_buf) {
  {
    std::lock_guard<std::mutex> l(S().mu);
    if (!S().link_open) {
      *pp_buf = NULL;
      return PORT_ERR_NOT_OPEN;
    }
  }
  return __wrap__Z9PORT_ReadtPP6BT_HDR(bta_sys_link_lower(link), pp_buf);
}

BOOLEAN __wrap__Z18bta_dg_ci_rx_readyj(UINT32 port_handle) {
  bool pull;
  uint8_t app_id;
  uint16_t mtu;
  {
    std::lock_guard<std::mutex> l(S().mu);
    S().rx_ready++;
    if (S().rx_ready_fails > 0) {
      S().rx_ready_fails--;
      S().rx_ready_failed++;
      return FALSE;
    }
    // Copied under the lock because the receive path runs after its release.
    pull = S().peer_allows;
    app_id = S().app_id;
    mtu = S().mtu;
  }
  if (pull)
    zivo_sv_dg_data_co_rx_path(port_handle, app_id, mtu);
  return TRUE;
}

BOOLEAN __wrap__Z20zivo_sv_uipc_forwardjthPvt(tZIVO_MODULE_ID, UINT16 event, tUIPC_CH_ID channel_id,
                                              void *, UINT16) {
  {
    std::lock_guard<std::mutex> l(S().mu);
    S().uipc.push_back({event, channel_id});
  }
  S().cv.notify_all();
  return TRUE;
}
}
