/*
 * Stands in for the L2CAP, security and timer functions that SDP calls, so a test can drive SDP
 * without a link. Calls made by SDP are logged in the shared state g, and the answers it gets back
 * come from fields the test may set beforehand. L2CA_Register keeps SDP's callback table, which
 * Receive and the tests then call as the peer. Reset therefore has to come before SDP registers,
 * since it wipes that table too.
 */
#include "sdp_fakes.h"

#include <cstring>

#include "fake_gki.h"
#include "gki/gki.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_int.h"

UINT8 sdp_trace_level = BT_TRACE_LEVEL_DEBUG;

namespace sdpfake {

State g;
TIMER_LIST_Q g_timers;

void Reset() {
  g = State();
  GKI_init_timer_list(&g_timers);
}

// Steps one second at a time, so a timer restarted by a timeout still counts down within the same
// call.
void AdvanceSeconds(int seconds) {
  for (int i = 0; i < seconds; i++) {
    GKI_update_timer_list(&g_timers, 1);
    while (g_timers.p_first != nullptr && g_timers.p_first->ticks == 0) {
      TIMER_LIST_ENT *p_tle = g_timers.p_first;
      // Unlinked before the handler runs, because the handler may release or restart the entry's
      // owner.
      GKI_remove_from_timer_list(&g_timers, p_tle);
      if (p_tle->event == BTU_TTYPE_SDP)
        sdp_conn_timeout((void *)p_tle->param);
    }
  }
}

bool TimerRunning(const void *p_tle) {
  for (TIMER_LIST_ENT *e = g_timers.p_first; e; e = e->p_next)
    if (e == p_tle)
      return true;
  return false;
}

void Receive(uint16_t cid, const zivo::sdp::Bytes &pdu) {
  BT_HDR *p_buf = (BT_HDR *)GKI_getpoolbuf(3);
  p_buf->offset = 8;
  p_buf->len = uint16_t(pdu.size());
  if (!pdu.empty())
    memcpy((UINT8 *)(p_buf + 1) + p_buf->offset, pdu.data(), pdu.size());
  // The callback takes over the buffer; nothing here frees it.
  g.reg.pL2CA_DataInd_Cb(cid, p_buf);
}

zivo::sdp::Bytes TakeSent() {
  if (g.sent.empty())
    return {};
  zivo::sdp::Bytes b = g.sent.front().second;
  g.sent.erase(g.sent.begin());
  return b;
}

}  // namespace sdpfake

using sdpfake::g;

BOOLEAN BTM_SetSecurityLevel(BOOLEAN is_originator, const char *p_name, UINT8 service_id,
                             UINT16 sec_level, UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id) {
  g.sec.push_back(
      {is_originator != FALSE, p_name, service_id, sec_level, psm, mx_proto_id, mx_chan_id});
  return g.sec_result;
}

void btu_start_timer(TIMER_LIST_ENT *p_tle, UINT16 type, UINT32 timeout) {
  using sdpfake::g_timers;
  // Unlinks a running entry first, so a restart cannot queue it twice.
  GKI_remove_from_timer_list(&g_timers, p_tle);
  p_tle->event = type;
  p_tle->ticks = (INT32)timeout;
  GKI_add_to_timer_list(&g_timers, p_tle);
  // Logs starts only: stopping or expiry removes nothing.
  g.timer_types.push_back(type);
}

void btu_stop_timer(TIMER_LIST_ENT *p_tle) {
  using sdpfake::g_timers;
  GKI_remove_from_timer_list(&g_timers, p_tle);
}

UINT16 L2CA_Register(UINT16 psm, tL2CAP_APPL_INFO *p_cb_info) {
  g.reg_psm = psm;
  g.reg = *p_cb_info;
  return g.register_result ? psm : 0;
}

UINT16 L2CA_ConnectReq(UINT16 psm, BD_ADDR bd_addr) {
  g.connect_reqs.push_back(psm);
  return g.next_cid;
}

BOOLEAN L2CA_ConnectRsp(BD_ADDR bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status) {
  g.connect_rsps.push_back(result);
  return TRUE;
}

BOOLEAN L2CA_ConfigReq(UINT16 cid, tL2CAP_CFG_INFO *p_cfg) {
  g.config_reqs.push_back(*p_cfg);
  return TRUE;
}

BOOLEAN L2CA_ConfigRsp(UINT16 cid, tL2CAP_CFG_INFO *p_cfg) {
  g.config_rsps.push_back(*p_cfg);
  return TRUE;
}

BOOLEAN L2CA_DisconnectReq(UINT16 cid) {
  g.disconnect_reqs.push_back(cid);
  return TRUE;
}

BOOLEAN L2CA_DisconnectRsp(UINT16 cid) {
  g.disconnect_rsps.push_back(cid);
  return TRUE;
}

UINT8 L2CA_DataWrite(UINT16 cid, BT_HDR *p_data) {
  const UINT8 *p = (const UINT8 *)(p_data + 1) + p_data->offset;
  g.sent.push_back({cid, zivo::sdp::Bytes(p, p + p_data->len)});
  // The write owns the buffer, so it is freed once its bytes are copied.
  GKI_freebuf(p_data);
  return L2CAP_DW_SUCCESS;
}

