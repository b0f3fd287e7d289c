// The link-level fakes of MCAP's unit tests: see mcap_fakes.h.
#include "mcap_fakes.h"

#include <cstdio>
#include <cstring>

#include "gki/gki.h"
#include "stack/mcap/mca_int.h"

namespace mcap_fake {

// Holds the one State that the fakes below share: a test sets switches such as sec_mode or
// write_result, drives MCAP, then reads back what was recorded. It is built on first use and lives
// until the program ends.
State &F() {
  static State s;
  return s;
}

// Registered callbacks and a pending security callback go too, and the counters return to 0x1002
// and 0x004A.
void Reset() {
  F() = State();
}

BT_HDR *Buf(const Bytes &b) {
  BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + b.size()));
  p->offset = 0;
  p->len = (UINT16)b.size();
  p->layer_specific = 0;
  p->event = 0;
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!b.empty())
    memcpy(p + 1, b.data(), b.size());
  return p;
}

void ResetMcap() {
  // Buffers are freed first, while the tables still point to them; Reset() comes last so that
  // nothing recorded during these steps reaches the next test.
  for (auto &ccb : mca_cb.ccb) {
    mca_free_buf((void **)&ccb.p_tx_req);
    mca_free_buf((void **)&ccb.p_rx_msg);
  }
  for (auto &dcb : mca_cb.dcb)
    mca_free_buf((void **)&dcb.p_data);
  MCA_Init();
  Reset();
}

std::string Hex(const Bytes &b) {
  std::string s;
  // Room for a space, two hex digits and the terminating null.
  char t[4];
  for (size_t i = 0; i < b.size(); i++) {
    snprintf(t, sizeof(t), i ? " %02x" : "%02x", b[i]);
    s += t;
  }
  return s;
}

}  // namespace mcap_fake

using namespace mcap_fake;

extern "C" {

// The name is --wrap's prefix on the mangled C++ symbol, so it needs C linkage to stay unmangled
// and must change if the signature does.
UINT16 __wrap__Z13L2CA_RegistertP16tL2CAP_APPL_INFO(UINT16 psm, tL2CAP_APPL_INFO *p_info) {
  F().registered.push_back(psm);
  if (F().refuse_psm.count(psm))
    return 0;
  UINT16 vpsm = psm;
  // Without a connect indication callback the registration is for outgoing channels only and gets
  // its own key: 0x1002, then 0x1004. These stay even, so they never meet a real PSM, which is
  // odd.
  if (p_info->pL2CA_ConnectInd_Cb == nullptr) {
    vpsm = F().next_vpsm;
    F().next_vpsm += 2;
  }
  F().reg[vpsm] = *p_info;
  return vpsm;
}

void __wrap__Z15L2CA_Deregistert(UINT16 psm) {
  F().deregistered.push_back(psm);
  F().reg.erase(psm);
}

UINT16 __wrap__Z19L2CA_ErtmConnectReqtPhP16tL2CAP_ERTM_INFO(UINT16 psm, UINT8 *,
                                                            tL2CAP_ERTM_INFO *p_ertm) {
  // A failed request leaves no record and uses up no channel id.
  if (F().connect_fails)
    return 0;
  UINT16 lcid = F().next_lcid++;
  F().conn_reqs.push_back({psm, *p_ertm, lcid});
  return lcid;
}

BOOLEAN __wrap__Z19L2CA_ErtmConnectRspPhhtttP16tL2CAP_ERTM_INFO(UINT8 *, UINT8 id, UINT16 lcid,
                                                                UINT16 result, UINT16 status,
                                                                tL2CAP_ERTM_INFO *p_ertm) {
  ConnRsp r{lcid, id, result, status, p_ertm != nullptr, {}};
  if (p_ertm)
    r.ertm = *p_ertm;
  F().conn_rsps.push_back(r);
  return TRUE;
}

BOOLEAN __wrap__Z15L2CA_ConnectRspPhhttt(UINT8 *, UINT8 id, UINT16 lcid, UINT16 result,
                                         UINT16 status) {
  F().conn_rsps.push_back({lcid, id, result, status, false, {}});
  return TRUE;
}

BOOLEAN __wrap__Z14L2CA_ConfigReqtP15tL2CAP_CFG_INFO(UINT16 cid, tL2CAP_CFG_INFO *p_cfg) {
  F().cfg_reqs.push_back({cid, *p_cfg});
  return TRUE;
}

BOOLEAN __wrap__Z14L2CA_ConfigRsptP15tL2CAP_CFG_INFO(UINT16 cid, tL2CAP_CFG_INFO *p_cfg) {
  F().cfg_rsps.push_back({cid, *p_cfg});
  return TRUE;
}

BOOLEAN __wrap__Z18L2CA_DisconnectReqt(UINT16 cid) {
  F().disc_reqs.push_back(cid);
  // The request is recorded even when it is reported as failed.
  return F().disconnect_fails ? FALSE : TRUE;
}

BOOLEAN __wrap__Z18L2CA_DisconnectRspt(UINT16 cid) {
  F().disc_rsps.push_back(cid);
  return TRUE;
}

UINT8 __wrap__Z14L2CA_DataWritetP6BT_HDR(UINT16 cid, BT_HDR *p_buf) {
  const UINT8 *p = (const UINT8 *)(p_buf + 1) + p_buf->offset;
  Bytes b(p, p + p_buf->len);
  F().sent.push_back({cid, b});
  F().log.push_back("sent " + Hex(b));
  // The buffer is consumed whatever write_result says, so a refused write still appears in sent
  // and its caller must not free it again.
  GKI_freebuf(p_buf);
  return F().write_result;
}

BOOLEAN __wrap__Z20BTM_SetSecurityLevelhPKchttjj(BOOLEAN is_originator, const char *,
                                                 UINT8 service_id, UINT16 sec_level, UINT16 psm,
                                                 UINT32 mx_proto_id, UINT32 mx_chan_id) {
  F().sec_levels.push_back(
      {is_originator != 0, service_id, sec_level, psm, mx_proto_id, mx_chan_id});
  return TRUE;
}

UINT8 __wrap__Z26btm_sec_clr_service_by_psmt(UINT16 psm) {
  F().sec_cleared.push_back(psm);
  return 1;
}

tBTM_STATUS __wrap__Z25btm_sec_mx_access_requestPhthjjPFvS_hPvhES0_(
    UINT8 *bd_addr, UINT16 psm, BOOLEAN is_originator, UINT32 mx_proto_id, UINT32 mx_chan_id,
    tBTM_SEC_CALLBACK *p_callback, void *p_ref_data) {
  F().access.push_back({psm, is_originator != 0, mx_proto_id, mx_chan_id});
  switch (F().sec_mode) {
    case SecMode::kPass:
      // The callback runs before this function returns, so MCAP is re-entered from within its own
      // call.
      p_callback(bd_addr, 0, p_ref_data, 0);
      return 0;
    case SecMode::kRefuse:
      p_callback(bd_addr, 0, p_ref_data, 5);
      return 5;
    case SecMode::kPending:
    default:
      // Nothing is called back yet: the test delivers the result through pending_cb, and a later
      // request replaces this one.
      F().pending_cb = p_callback;
      F().pending_ref = p_ref_data;
      return 1;
  }
}

void __wrap__Z15btu_start_timerP14TIMER_LIST_ENTtj(TIMER_LIST_ENT *p_tle, UINT16 type,
                                                   UINT32 timeout) {
  p_tle->event = type;
  // Restarting a timer overwrites its entry. No time passes here; a test makes one expire by
  // calling mca_process_timeout().
  F().timers[p_tle] = timeout;
}

void __wrap__Z14btu_stop_timerP14TIMER_LIST_ENT(TIMER_LIST_ENT *p_tle) {
  F().timers.erase(p_tle);
}

}  // extern "C"
