/*
 * Implements the L2CAP, security and stack-task calls that the tested protocols make, with nothing
 * behind them: each acts on the single global `g`. A test sets the answers in `g`, drives the
 * protocol, then reads what was recorded or invokes the registered callbacks itself. No clock or
 * task runs here, so timers and kept posts move on only through `Fire` and `Settle`.
 */
#include "l2cap_recorder.h"

#include "gki/gki.h"
#include "stack/btu/btu.h"

namespace fl2c {

State g;

void Reset() {
  // Forgets running timers without clearing `in_use` in their entries, and starts channel numbers
  // at 0x40 again. The settle functions live outside `State` and survive.
  g = State();
}

std::vector<std::vector<uint8_t>> Take(uint16_t lcid) {
  std::vector<std::vector<uint8_t>> out;
  std::vector<Packet> rest;
  for (auto &p : g.sent) {
    if (p.lcid == lcid)
      out.push_back(p.bytes);
    else
      rest.push_back(p);
  }
  g.sent = rest;
  return out;
}

// The map is ordered by entry address, so with several timers of one type the result is not
// necessarily the one started first.
TIMER_LIST_ENT *Timer(uint16_t type) {
  for (auto &kv : g.timers)
    if (kv.second.first == type)
      return kv.first;
  return nullptr;
}

// Runs no timeout handler: the caller does that next, and `event` still holds the type for it.
// `p_tle` must not be null, which `Timer` can return.
void Fire(TIMER_LIST_ENT *p_tle) {
  g.timers.erase(p_tle);
  p_tle->in_use = FALSE;
}

/* Settle functions are registered once per process, at a layer's first init, as in the stack. */
static std::vector<tBTU_SETTLE_CBACK *> &Settles() {
  static std::vector<tBTU_SETTLE_CBACK *> s;
  return s;
}

void Settle() {
  std::vector<std::pair<tBTU_KEPT_POST *, void *>> tried;
  // Emptying the record first lets a post call `btu_post_or_keep` without changing the vector
  // being walked.
  tried.swap(g.kept_posts);
  for (const auto &k : tried)
    if (!k.first(k.second))
      g.kept_posts.push_back(k);
  for (tBTU_SETTLE_CBACK *p : Settles())
    p();
}

}  // namespace fl2c

using fl2c::g;

UINT16 L2CA_Register(UINT16 psm, tL2CAP_APPL_INFO *p_cb_info) {
  g.appls[psm] = *p_cb_info;
  g.appl = *p_cb_info;
  g.registered_psm = psm;
  return psm;
}

void L2CA_Deregister(UINT16 psm) {
  g.appls.erase(psm);
  if (psm == g.registered_psm)
    g.registered_psm = 0;
}

UINT16 L2CA_ConnectReq(UINT16 psm, BD_ADDR bd_addr) {
  // A refused request leaves no record and uses up no channel number.
  if (g.refuse_connect)
    return 0;
  UINT16 lcid = g.next_lcid++;
  g.connect_reqs.push_back({psm, lcid});
  return lcid;
}

UINT16 L2CA_ErtmConnectReq(UINT16 psm, BD_ADDR bd_addr, tL2CAP_ERTM_INFO *p_ertm_info) {
  if (p_ertm_info != nullptr)
    g.ertm_infos.push_back(*p_ertm_info);
  return L2CA_ConnectReq(psm, bd_addr);
}

BOOLEAN L2CA_ConnectRsp(BD_ADDR bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status) {
  g.connect_rsps.push_back({lcid, result, id, false});
  return TRUE;
}

BOOLEAN L2CA_ErtmConnectRsp(BD_ADDR bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status,
                            tL2CAP_ERTM_INFO *p_ertm_info) {
  if (p_ertm_info != nullptr)
    g.ertm_infos.push_back(*p_ertm_info);
  g.connect_rsps.push_back({lcid, result, id, true});
  return TRUE;
}

BOOLEAN L2CA_ConfigReq(UINT16 cid, tL2CAP_CFG_INFO *p_cfg) {
  g.config_reqs.push_back({cid, *p_cfg});
  return TRUE;
}

BOOLEAN L2CA_ConfigRsp(UINT16 cid, tL2CAP_CFG_INFO *p_cfg) {
  g.config_rsps.push_back({cid, *p_cfg});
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
  g.sent.push_back({cid, std::vector<uint8_t>(p, p + p_data->len)});
  // The buffer is consumed whatever `write_result` says, so the bytes are copied out first; a
  // write answered with failure is still in `sent`.
  GKI_freebuf(p_data);
  return g.write_result;
}

UINT16 L2CA_FlushChannel(UINT16 lcid, UINT16 num_to_flush) {
  g.flushes.push_back({lcid, num_to_flush});
  // A count of 0 only asks how much is queued; other counts report nothing left, though `g.queued`
  // stays as set.
  return num_to_flush == 0 ? g.queued : 0;
}

BOOLEAN L2CA_SetTxPriority(UINT16 cid, tL2CAP_CHNL_PRIORITY priority) {
  return TRUE;
}

BOOLEAN BTM_SetSecurityLevel(BOOLEAN is_originator, const char *p_name, UINT8 service_id,
                             UINT16 sec_level, UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id) {
  if (is_originator)
    g.security_levels.push_back({service_id, (uint8_t)mx_chan_id});
  return TRUE;
}

void BTM_SetOutService(BD_ADDR bd_addr, UINT8 service_id, UINT32 mx_chan_id) {
  g.out_services.push_back(service_id);
}

tBTM_STATUS btm_sec_mx_access_request(BD_ADDR bd_addr, UINT16 psm, BOOLEAN is_originator,
                                      UINT32 mx_proto_id, UINT32 mx_chan_id,
                                      tBTM_SEC_CALLBACK *p_callback, void *p_ref_data) {
  g.sec_reqs.push_back({psm, is_originator != 0, mx_proto_id, mx_chan_id});
  // `p_ref_data` is not kept, so a test that calls `sec_cb` later must supply it. When not
  // deferred, the callback runs before this function returns.
  if (g.sec_deferred) {
    g.sec_cb = p_callback;
    return BTM_CMD_STARTED;
  }
  (*p_callback)(bd_addr, BT_TRANSPORT_BR_EDR, p_ref_data, g.sec_result);
  return g.sec_result;
}

tBTM_SYNC_PEER_TYPE btm_get_peer_type(void) {
  return g.peer_type;
}

UINT8 BTU_ReadTransportState(void) {
  return g.transport_state;
}

void btm_uipc_send(UINT16 msg_evt, UINT8 *p_buf, UINT16 msglen) {
  g.ipc.push_back({msg_evt, std::vector<uint8_t>(p_buf, p_buf + msglen)});
}

void btu_start_timer(TIMER_LIST_ENT *p_tle, UINT16 type, UINT32 timeout) {
  p_tle->in_use = TRUE;
  p_tle->event = type;
  // Starting a running timer again replaces its type and timeout.
  g.timers[p_tle] = {type, timeout};
}

void btu_stop_timer(TIMER_LIST_ENT *p_tle) {
  p_tle->in_use = FALSE;
  g.timers.erase(p_tle);
}

void btu_register_settle(tBTU_SETTLE_CBACK *p_cb) {
  for (tBTU_SETTLE_CBACK *p : fl2c::Settles())
    if (p == p_cb)
      return;
  fl2c::Settles().push_back(p_cb);
}

/* The next settle run is the test's (fl2c::Settle). */
void btu_pend_retry(void) {}

void btu_post_or_keep(tBTU_KEPT_POST *p_post, void *p_ctx) {
  if (p_post(p_ctx))
    return;
  // One function with two contexts is kept twice, but the same pair only once.
  for (const auto &k : g.kept_posts)
    if (k.first == p_post && k.second == p_ctx)
      return;
  g.kept_posts.emplace_back(p_post, p_ctx);
}
