/*
 * Calls the L2CAP callbacks kept per PSM in the shared state `g`, so AVCTP must have registered
 * the PSM first.
 */
#include "avct_fakes.h"

#include <cstring>

#include "gki/gki.h"
#include "stack/btu/btu_int.h"

namespace fav {

void Expire(TIMER_LIST_ENT *p_tle) {
  fl2c::Fire(p_tle);
  avrc_process_timeout(p_tle);
}

tL2CAP_APPL_INFO &Appl(uint16_t psm) {
  return g.appls[psm];
}

void Configure(uint16_t psm, uint16_t lcid, uint16_t mtu) {
  tL2CAP_CFG_INFO cfg{};
  cfg.mtu_present = mtu != 0;
  cfg.mtu = mtu;
  Appl(psm).pL2CA_ConfigInd_Cb(lcid, &cfg);
  // The zeroed confirmation accepts our request; both directions must finish before the channel
  // opens.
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
  // The callback takes over the buffer, so it isn't freed here.
  Appl(psm).pL2CA_DataInd_Cb(lcid, p);
}

}  // namespace fav
