#include "avct_fakes.h"

#include <cstring>

#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_int.h"

namespace fav {

State g;

void Reset() {
  g = State();
}

std::vector<Bytes> Take(uint16_t lcid) {
  std::vector<Bytes> out;
  std::vector<std::pair<uint16_t, Bytes>> rest;
  for (auto &p : g.sent) {
    if (p.first == lcid)
      out.push_back(p.second);
    else
      rest.push_back(p);
  }
  g.sent = rest;
  return out;
}

TIMER_LIST_ENT *Timer(uint16_t type) {
  for (auto &kv : g.timers)
    if (kv.second.first == type)
      return kv.first;
  return nullptr;
}

void Expire(TIMER_LIST_ENT *p_tle) {
  g.timers.erase(p_tle);
  p_tle->in_use = FALSE;
  avrc_process_timeout(p_tle);
}

tL2CAP_APPL_INFO &Appl(uint16_t psm) {
  return g.appl[psm];
}

void Configure(uint16_t psm, uint16_t lcid, uint16_t mtu) {
  tL2CAP_CFG_INFO cfg{};
  cfg.mtu_present = mtu != 0;
  cfg.mtu = mtu;
  Appl(psm).pL2CA_ConfigInd_Cb(lcid, &cfg);
  tL2CAP_CFG_INFO cfm{};
  Appl(psm).pL2CA_ConfigCfm_Cb(lcid, &cfm);
}

void Rx(uint16_t psm, uint16_t lcid, const Bytes &b, uint16_t room) {
  BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(BT_HDR_SIZE + b.size() + room));
  p->offset = 0;
  p->len = (UINT16)b.size();
  p->event = 0;
  p->layer_specific = 0;
  if (!b.empty())
    memcpy(p + 1, b.data(), b.size());
  Appl(psm).pL2CA_DataInd_Cb(lcid, p);
}

}  // namespace fav

using fav::g;

UINT16 L2CA_Register(UINT16 psm, tL2CAP_APPL_INFO *p_cb_info) {
  g.appl[psm] = *p_cb_info;
  return psm;
}

void L2CA_Deregister(UINT16 psm) {
  g.appl.erase(psm);
}

UINT16 L2CA_ConnectReq(UINT16 psm, BD_ADDR bd_addr) {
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
  g.connect_rsps.push_back({lcid, result, false});
  return TRUE;
}

BOOLEAN L2CA_ErtmConnectRsp(BD_ADDR bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status,
                            tL2CAP_ERTM_INFO *p_ertm_info) {
  if (p_ertm_info != nullptr)
    g.ertm_infos.push_back(*p_ertm_info);
  g.connect_rsps.push_back({lcid, result, true});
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
  g.sent.push_back({cid, fav::Bytes(p, p + p_data->len)});
  GKI_freebuf(p_data);
  return g.write_result;
}

BOOLEAN L2CA_SetTxPriority(UINT16 cid, tL2CAP_CHNL_PRIORITY priority) {
  return TRUE;
}

BOOLEAN BTM_SetSecurityLevel(BOOLEAN is_originator, const char *p_name, UINT8 service_id,
                             UINT16 sec_level, UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id) {
  return TRUE;
}

void BTM_SetOutService(BD_ADDR bd_addr, UINT8 service_id, UINT32 mx_chan_id) {
  g.out_services.push_back(service_id);
}

void btu_start_timer(TIMER_LIST_ENT *p_tle, UINT16 type, UINT32 timeout) {
  p_tle->in_use = TRUE;
  p_tle->event = type;
  g.timers[p_tle] = {type, timeout};
}

void btu_stop_timer(TIMER_LIST_ENT *p_tle) {
  p_tle->in_use = FALSE;
  g.timers.erase(p_tle);
}
