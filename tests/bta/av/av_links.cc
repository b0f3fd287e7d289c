#include "av_links.h"

#include <cstring>
#include <mutex>

#include "fake_gki.h"
#include "server/avk/zivo_sv_avk_relay.h"
#include "server/av/zivo_sv_av.h"
#include "server/sys/zivo_media.h"
#include "stack/avct/avct_api.h"
#include "stack/avrc/avrc_api.h"
#include "stack/vdp/vdp_api.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_int.h"
#include "stack/sdp/sdp_int.h"

namespace avtest {

Calls calls;

void Start() {
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(BTU_TASK);
  // Cleared before the inits below, so wrapped calls made during them stay in the record.
  calls = Calls();
  ZEM_Init();
  btm_init();
  l2c_init();
  sdp_init();
  A2D_Init();
  VDP_Init();
  AVRC_Init();
  bta_sys_init();
  bta_av_co_init();
  // Zeroing drops the p_scb pointers without freeing them, so Stop must run before another Start.
  memset(&bta_av_cb, 0, sizeof(bta_av_cb));
  bta_ar_kept_clear(&bta_av_kept);
}

void Run() {
  // The mailbox is read again after each dispatch, so messages posted by a handler are also
  // processed before Run returns.
  while (BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2))
    bta_sys_event(p);
}

// Removes one message without dispatching it, so a test can inspect it; NULL means the mailbox is
// empty.
BT_HDR *TakeMsg() {
  return zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2);
}

void Stop() {
  for (BT_HDR *p : calls.media)
    GKI_freebuf(p);
  calls.media.clear();
  for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
    if (bta_av_cb.p_scb[i] != NULL)
      GKI_freebuf(bta_av_cb.p_scb[i]);
    // Clearing the slot keeps a second Stop from freeing the same block twice.
    bta_av_cb.p_scb[i] = NULL;
  }
  zivo::fake::Reset();
}

}  // namespace avtest

using avtest::calls;

// ---- recorded at link level; the real function runs ----
extern "C" {
void __real__Z13AVDT_RegisterP9tAVDT_REGPFvhPhhP10tAVDT_CTRLE(tAVDT_REG *, tAVDT_CTRL_CBACK *);
// With the linker's wrap option, callers of the mangled symbol land here and the __real_ name
// reaches the original. C linkage keeps these names from being mangled again.
void __wrap__Z13AVDT_RegisterP9tAVDT_REGPFvhPhhP10tAVDT_CTRLE(tAVDT_REG *p_reg,
                                                              tAVDT_CTRL_CBACK *p_cback) {
  calls.avdt_reg.push_back({*p_reg});
  __real__Z13AVDT_RegisterP9tAVDT_REGPFvhPhhP10tAVDT_CTRLE(p_reg, p_cback);
}
void __real__Z15AVDT_Deregisterv(void);
void __wrap__Z15AVDT_Deregisterv(void) {
  calls.avdt_dereg++;
  __real__Z15AVDT_Deregisterv();
}
void __real__Z13AVCT_Registertth(UINT16, UINT16, UINT8);
void __wrap__Z13AVCT_Registertth(UINT16 mtu, UINT16 mtu_br, UINT8 sec_mask) {
  calls.avct_reg.push_back({mtu, mtu_br, sec_mask});
  __real__Z13AVCT_Registertth(mtu, mtu_br, sec_mask);
}
void __real__Z15AVCT_Deregisterv(void);
void __wrap__Z15AVCT_Deregisterv(void) {
  calls.avct_dereg++;
  __real__Z15AVCT_Deregisterv();
}
UINT16 __real__Z14AVRC_AddRecordtPcS_tjt(UINT16, char *, char *, UINT16, UINT32, UINT16);
UINT16 __wrap__Z14AVRC_AddRecordtPcS_tjt(UINT16 uuid, char *p_name, char *p_provider,
                                         UINT16 categories, UINT32 handle, UINT16 psm) {
  // A NULL name is stored as an empty string, since std::string cannot be built from NULL.
  calls.avrc_records.push_back({uuid, p_name ? p_name : "", categories, handle, psm});
  return __real__Z14AVRC_AddRecordtPcS_tjt(uuid, p_name, p_provider, categories, handle, psm);
}
UINT16 __real__Z16L2CA_AllocatePSMv(void);
UINT16 __wrap__Z16L2CA_AllocatePSMv(void) {
  // The real call comes first because the value recorded is its result.
  UINT16 psm = __real__Z16L2CA_AllocatePSMv();
  calls.psms.push_back(psm);
  return psm;
}
// The server task's forwarder: what the call-outs forward to the audio source module.
void __wrap__Z21zivo_sv_cback_forwardjtPvt(tZIVO_MODULE_ID module, UINT16 event, void *p_data,
                                           UINT16 length) {
  if (module != ZIVO_SV_MODULE_AV)
    return;
  // The hook runs before the lock is taken, so it may itself forward an event without deadlocking
  // on the non-recursive mutex.
  if (calls.before_fwd)
    calls.before_fwd(event);
  static std::mutex fwd_lock;
  std::lock_guard<std::mutex> g(fwd_lock);
  const UINT8 *p = (const UINT8 *)p_data;
  // The payload is copied, so the record stays valid after the caller's buffer is gone; length 0
  // gives an empty vector.
  calls.fwd.push_back({event, std::vector<UINT8>(p, p + length)});
}
}

// ---- neighbours of the call-outs: the media task, the sink's relay, the server module ----
BT_HDR *zivo_media_aa_readbuf(void) {
  if (calls.media.empty())
    return NULL;
  BT_HDR *p = calls.media.front();
  // Once popped, the buffer belongs to the caller; Stop frees only those still queued.
  calls.media.pop_front();
  return p;
}
BOOLEAN bta_avk_co_should_relay_audio(void) {
  return calls.relay;
}
BOOLEAN bta_avk_co_relay_audio_ready(void) {
  return TRUE;
}
UINT8 g_relay_codec_info[AVDT_CODEC_SIZE];
tA2D_SBC_CIE g_relay_sbc_cie;
BOOLEAN g_bRelaySBCCIESet = FALSE;
UINT8 zivo_sv_av_get_busy_level(void) {
  return calls.busy_level;
}
