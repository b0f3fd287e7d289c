/* What the server's audio sink module asks of the audio sink service, the stack's timers and
 * the media task's receive side, as no-ops, for the module's unit tests (its own and beside
 * the audio source module). The service's enable, disable and the requests the module answers by
 * whether they were posted are the shared faked service's (sv_module_test.h): recorded, and posted
 * or not as the test says. */
#include <set>
#include <vector>

#include "bta/avk/bta_avk_api.h"
#include "gki/gki.h"
#include "server/sys/zivo_media.h"
#include "server/sys/zivo_task.h"
#include "stack/a2dp/a2d_api.h"
#include "sv_module_test.h"

tBTA_STATUS BTA_AvkEnable(UINT8, UINT16, tBTA_AVK_CBACK *) {
  return zivo::fake::sv_service.Call("BTA_AvkEnable");
}
tBTA_STATUS BTA_AvkDisable(void) {
  return zivo::fake::sv_service.Call("BTA_AvkDisable");
}
tBTA_STATUS BTA_AvkRegister(const char *, UINT8) {
  return zivo::fake::sv_service.Call("BTA_AvkRegister");
}
tBTA_STATUS BTA_AvkDeregister(UINT8) {
  return zivo::fake::sv_service.Call("BTA_AvkDeregister");
}
tBTA_STATUS BTA_AvkOpenSig(BD_ADDR, UINT8) {
  return zivo::fake::sv_service.Call("BTA_AvkOpenSig");
}
tBTA_STATUS BTA_AvkCloseSig(UINT8) {
  return zivo::fake::sv_service.Call("BTA_AvkCloseSig");
}
tBTA_STATUS BTA_AvkStart(UINT8) {
  return zivo::fake::sv_service.Call("BTA_AvkStart");
}
tBTA_STATUS BTA_AvkStop(UINT8, BOOLEAN) {
  return zivo::fake::sv_service.Call("BTA_AvkStop");
}
tBTA_STATUS BTA_AvkAbortReq(UINT8) {
  return zivo::fake::sv_service.Call("BTA_AvkAbortReq");
}
tBTA_STATUS BTA_AvkDelayReport(UINT8, UINT16) {
  return zivo::fake::sv_service.Call("BTA_AvkDelayReport");
}
void BTA_AvkRelayAudio(BOOLEAN) {}
tBTA_STATUS BTA_AvkAppTimer(UINT32, UINT32) {
  return zivo::fake::sv_service.Call("BTA_AvkAppTimer");
}
namespace zivo::fake {
bool avk_hold_timer_reports = false;
std::vector<std::vector<UINT8>> avk_timer_reports;
static std::set<TIMER_LIST_ENT *> avk_running_timers;
/* Runs out every quick timer started and not stopped since: how many. */
size_t avk_fire_cancel_timers() {
  std::set<TIMER_LIST_ENT *> running;
  running.swap(avk_running_timers);
  for (TIMER_LIST_ENT *p_tle : running)
    ((void (*)(TIMER_LIST_ENT *))p_tle->param)(p_tle);
  return running.size();
}
}  // namespace zivo::fake
void btu_start_quick_timer(TIMER_LIST_ENT *p_tle, UINT16, UINT32) {
  zivo::fake::avk_running_timers.insert(p_tle);
}
void btu_stop_quick_timer(TIMER_LIST_ENT *p_tle) {
  zivo::fake::avk_running_timers.erase(p_tle);
}
/* A timer's report reaches the module as the test's forwarder hands on events, or is kept for
 * the test to hand on later (avk_hold_timer_reports). */
BOOLEAN zivo_sv_timer_forward(tZIVO_MODULE_ID module, UINT16 event, void *p_data, UINT16 length) {
  if (zivo::fake::avk_hold_timer_reports) {
    zivo::fake::avk_timer_reports.emplace_back((UINT8 *)p_data, (UINT8 *)p_data + length);
    return TRUE;
  }
  zivo_sv_cback_forward(module, event, p_data, length);
  return TRUE;
}
void utl_freebuf(void **p) {
  if (*p != NULL)
    GKI_freebuf(*p);
  *p = NULL;
}
void zivo_media_task_aa_rx_drop_buffer(BOOLEAN) {}
void zivo_media_task_audio_receiving_init(tZIVO_MEDIA_INIT_AUDIO_RECEIVING *) {}
BOOLEAN zivo_media_task_audio_receiving_init_req(tZIVO_MEDIA_INIT_AUDIO_RECEIVING *) {
  return TRUE;
}
void zivo_media_task_sbc_dec_init(void) {}
