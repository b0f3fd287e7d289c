// See rfc_links.h.
#include "rfc_links.h"

#include <cstring>
#include <map>

#include "include/bt_trace.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"

UINT8 rfc_trace_level = BT_TRACE_LEVEL_DEBUG;

namespace rfctest {

L2cap l2;
Sec sec;
std::vector<Cb> mgmt_calls, event_calls;

namespace {
// A timer runs exactly while its entry is a key here; the value is the seconds left, and
// AdvanceSecs counts it down.
std::map<TIMER_LIST_ENT *, uint32_t> timers;
tBTU_EVENT_CALLBACK *event_cb = nullptr;
uint16_t event_range = 0;
tBTU_SETTLE_CBACK *settle_cb = nullptr;
// Known by its address in AdvanceSecs, which then runs the mailbox and settle function instead of
// RFCOMM's timeout handler.
TIMER_LIST_ENT retry_tle;
}  // namespace

// The L2cap fields are reset one by one because the struct holds a mutex and cannot be assigned.
// The event and settle callbacks registered with the stack task are kept, but l2.reg is emptied,
// so RFCOMM must register with L2CAP again before a frame is delivered.
void ResetFakes() {
  l2.reg = {};
  l2.reg_psm = 0;
  l2.connect_reqs.clear();
  l2.next_lcid = 0x40;
  l2.refuse_connect = false;
  l2.connect_rsps.clear();
  l2.config_reqs.clear();
  l2.config_rsps.clear();
  l2.disconnect_reqs.clear();
  l2.sent.clear();
  l2.write_result = L2CAP_DW_SUCCESS;
  l2.keep_sent = true;
  l2.sent_bytes = 0;
  sec = Sec{};
  timers.clear();
  mgmt_calls.clear();
  event_calls.clear();
}

bool TimerRunning(TIMER_LIST_ENT *p_tle) {
  return timers.count(p_tle) != 0;
}
uint32_t TimerSecs(TIMER_LIST_ENT *p_tle) {
  auto it = timers.find(p_tle);
  return it == timers.end() ? 0 : it->second;
}

// Time passes one second at a time, so a timer restarted by its own expiry can fire again in the
// same call: started with 2 and restarted with 1, it fires in the second and third of 3 seconds.
// Due entries are collected first because the handlers may change the map.
void AdvanceSecs(uint32_t secs) {
  for (uint32_t s = 0; s < secs; s++) {
    std::vector<TIMER_LIST_ENT *> due;
    for (auto &kv : timers)
      if (--kv.second == 0)
        due.push_back(kv.first);
    for (TIMER_LIST_ENT *p : due) {
      /* An earlier expiry may have stopped or restarted this one. */
      auto it = timers.find(p);
      if (it == timers.end() || it->second != 0)
        continue;
      // Erased before the handler runs, so that a restart from within the handler stays in the
      // map.
      timers.erase(it);
      p->in_use = FALSE;
      if (p == &retry_tle)
        RunStackMailbox();
      else
        rfcomm_process_timeout(p);
    }
  }
}

// Reads until the mailbox is empty, so messages a handler posts there are handled in the same
// call. The settle function then runs once, even if there was no message.
void RunStackMailbox() {
  BT_HDR *p;
  while ((p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_0)) != nullptr) {
    if (event_cb && (p->event & BT_EVT_MASK) == event_range)
      event_cb(p);
    else
      GKI_freebuf(p);
  }
  if (settle_cb != nullptr)
    settle_cb();
}

/* Event callbacks also come from the second task of the stress test. */
static std::mutex cb_lock;
void MgmtCb(uint32_t code, uint16_t handle) {
  std::lock_guard<std::mutex> g(cb_lock);
  mgmt_calls.push_back({code, handle});
}
void EventCb(uint32_t code, uint16_t handle) {
  std::lock_guard<std::mutex> g(cb_lock);
  event_calls.push_back({code, handle});
}

// The offset leaves room in front of the bytes for headers to be prepended. Offset and bytes
// together must fit the pool's buffer.
BT_HDR *MakeBuf(const Bytes &b, uint16_t offset) {
  BT_HDR *p = static_cast<BT_HDR *>(GKI_getpoolbuf(3));
  /* With the public pools held, a frame still arrives in a buffer L2CAP had before. */
  if (p == nullptr)
    p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_7));
  p->event = 0;
  p->offset = offset;
  p->len = static_cast<uint16_t>(b.size());
  p->layer_specific = 0;
  memcpy(reinterpret_cast<uint8_t *>(p + 1) + offset, b.data(), b.size());
  return p;
}

Bytes NextSent() {
  std::lock_guard<std::mutex> g(l2.sent_lock);
  if (l2.sent.empty())
    return {};
  Bytes b = l2.sent.front().second;
  l2.sent.pop_front();
  return b;
}

// The callback runs within this call, so an answer RFCOMM sends at once can be read with NextSent
// on return.
void DeliverTo(uint16_t lcid, const Bytes &frame) {
  l2.reg.pL2CA_DataInd_Cb(lcid, MakeBuf(frame));
}

uint16_t StartClientPort(BD_ADDR addr, uint8_t scn, uint16_t mtu, uint16_t uuid, uint16_t *p_lcid,
                         zivo::fake::PoolDrain *dry_at_config) {
  uint16_t h = 0;
  if (RFCOMM_CreateConnection(uuid, scn, FALSE, mtu, addr, &h, MgmtCb) != PORT_SUCCESS)
    return 0;
  // L2CA_ConnectReq hands out next_lcid and then increments it: after it returned 0x40, next_lcid
  // is 0x41. This holds only if creating the port requested a new channel.
  uint16_t lcid = static_cast<uint16_t>(l2.next_lcid - 1);
  *p_lcid = lcid;
  l2.reg.pL2CA_ConnectCfm_Cb(lcid, L2CAP_CONN_OK);
  tL2CAP_CFG_INFO cfg{};
  cfg.mtu_present = TRUE;
  cfg.mtu = 1691;
  l2.reg.pL2CA_ConfigInd_Cb(lcid, &cfg);
  tL2CAP_CFG_INFO cnf{};
  // The pools must be dry before this confirmation, because it completes the configuration and
  // sets off the SABM.
  if (dry_at_config != nullptr)
    dry_at_config->Hold();
  l2.reg.pL2CA_ConfigCfm_Cb(lcid, &cnf);
  if (dry_at_config == nullptr && NextSent() != Bytes{0x03, 0x3F, 0x01, 0x1C})  // SABM on DLCI 0
    return 0;
  return h;
}

uint16_t OpenClientPort(BD_ADDR addr, uint8_t scn, uint16_t mtu, bool credit, uint8_t peer_k,
                        uint16_t uuid, uint16_t peer_mtu, uint16_t *p_lcid,
                        zivo::fake::PoolDrain *dry_at_ua) {
  rfcpeer::Peer peer(false);
  uint16_t h = StartClientPort(addr, scn, mtu, uuid, p_lcid);
  if (h == 0)
    return 0;
  uint16_t lcid = *p_lcid;
  DeliverTo(lcid, peer.Ua(0));
  rfcpeer::MxMsg m = rfcpeer::ParseMx(rfcpeer::Parse(NextSent()).info);
  if (m.type != rfcpeer::kMxPn || m.value.size() != 8)
    return 0;
  uint8_t dlci = m.value[0];
  // The MTU comes low octet first: 0x95, 0x06 is 0x0695, or 1685.
  uint16_t offered = static_cast<uint16_t>(m.value[4] | (m.value[5] << 8));
  DeliverTo(lcid, peer.Pn(dlci, false, peer_mtu ? peer_mtu : offered, credit ? 0xE0 : 0x00,
                          credit ? peer_k : 0));
  if (rfcpeer::Parse(NextSent()).control != rfcpeer::kSabm)
    return 0;
  if (dry_at_ua != nullptr)
    dry_at_ua->Hold();
  // Frames sent in answer to this UA, such as our modem status, are left in l2.sent for the
  // caller.
  DeliverTo(lcid, peer.Ua(dlci));
  return h;
}

}  // namespace rfctest

using rfctest::l2;
using rfctest::sec;

/* L2CAP at link level. */
UINT16 L2CA_Register(UINT16 psm, tL2CAP_APPL_INFO *p_cb_info) {
  l2.reg = *p_cb_info;
  l2.reg_psm = psm;
  return psm;
}
UINT16 L2CA_ConnectReq(UINT16 psm, BD_ADDR bd_addr) {
  l2.connect_reqs.push_back(psm);
  // A refusal returns 0 and uses up no channel id.
  return l2.refuse_connect ? 0 : l2.next_lcid++;
}
BOOLEAN L2CA_ConnectRsp(BD_ADDR bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status) {
  l2.connect_rsps.push_back({id, lcid, result});
  return TRUE;
}
BOOLEAN L2CA_ConfigReq(UINT16 cid, tL2CAP_CFG_INFO *p_cfg) {
  l2.config_reqs.push_back(*p_cfg);
  return TRUE;
}
BOOLEAN L2CA_ConfigRsp(UINT16 cid, tL2CAP_CFG_INFO *p_cfg) {
  l2.config_rsps.push_back(*p_cfg);
  return TRUE;
}
BOOLEAN L2CA_DisconnectReq(UINT16 cid) {
  l2.disconnect_reqs.push_back(cid);
  return TRUE;
}
BOOLEAN L2CA_DisconnectRsp(UINT16 cid) {
  return TRUE;
}
UINT8 L2CA_DataWrite(UINT16 cid, BT_HDR *p_data) {
  const uint8_t *p = reinterpret_cast<uint8_t *>(p_data + 1) + p_data->offset;
  {
    std::lock_guard<std::mutex> g(l2.sent_lock);
    l2.sent_bytes += p_data->len;
    if (l2.keep_sent)
      l2.sent.emplace_back(cid, rfcpeer::Bytes(p, p + p_data->len));
  }
  // The write takes over the buffer whatever result it returns, so the frame is copied above
  // before it is freed.
  GKI_freebuf(p_data);
  return l2.write_result;
}

/* The security gate. */
tBTM_STATUS btm_sec_mx_access_request(BD_ADDR bd_addr, UINT16 psm, BOOLEAN is_originator,
                                      UINT32 mx_proto_id, UINT32 mx_chan_id,
                                      tBTM_SEC_CALLBACK *p_callback, void *p_ref_data) {
  sec.requests++;
  sec.last_originator = is_originator;
  sec.last_chan = mx_chan_id;
  if (sec.hold) {
    // Only the latest held request is kept. An abort does not clear it, so a test can still
    // deliver a late grant.
    sec.held_cb = p_callback;
    sec.held_ref = p_ref_data;
    return BTM_CMD_STARTED;
  }
  // The callback runs before this function returns, and a refusal reaches RFCOMM only through it:
  // the return value is BTM_SUCCESS either way.
  p_callback(bd_addr, BT_TRANSPORT_BR_EDR, p_ref_data, static_cast<tBTM_STATUS>(sec.result));
  return BTM_SUCCESS;
}
void btm_sec_abort_access_req(BD_ADDR bd_addr, void *p_ref_data) {
  sec.aborts++;
}

/* The stack task's timer list and mailbox hooks. */
void btu_start_timer(TIMER_LIST_ENT *p_tle, UINT16 type, UINT32 timeout) {
  p_tle->event = type;
  p_tle->in_use = TRUE;
  // Starting a running timer replaces its remaining time.
  rfctest::timers[p_tle] = timeout;
}
void btu_stop_timer(TIMER_LIST_ENT *p_tle) {
  rfctest::timers.erase(p_tle);
  p_tle->in_use = FALSE;
}
void btu_register_event_range(UINT16 start, tBTU_EVENT_CALLBACK *event_cb) {
  rfctest::event_cb = event_cb;
  rfctest::event_range = start;
}
/* The stack task's settle run: RunStackMailbox runs it, and a retry a second later. */
void btu_register_settle(tBTU_SETTLE_CBACK *p_cb) {
  rfctest::settle_cb = p_cb;
}
void btu_pend_retry(void) {
  btu_start_timer(&rfctest::retry_tle, BTU_TTYPE_PEND_RETRY, 1);
}
