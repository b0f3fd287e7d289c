// The FM receiver module against a hostile controller: each record is one controller event put
// in front of the HCI event dispatcher of a running stack (the completion of the outstanding
// register command 0xFC15, or a vendor-specific event), one client request with arguments from
// the input, or a second of time for the module's timers (with the pools dry, when the input
// says so). The first byte of a record picks its kind. The module is enabled first; its
// messages run through the system manager as in the stack task. What the controller-error
// recovery owes (the receiver's enable after its switch-off) must be posted once buffers are
// free.
#include <cstring>

#include "bta/fm/bta_fm_int.h"
#include "bta/sys/bta_sys.h"
#include "bta/sys/bta_sys_int.h"
#include "fake_gki.h"
#include "fuzz_input.h"
#include "pool_drain.h"
#include "include/hcidefs.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack_harness.h"

namespace {

void FmCback(tBTA_FM_EVT, tBTA_FM *p) {
  /* A client reads the whole record it is given. */
  volatile UINT8 sum = 0;
  for (size_t i = 0; i < sizeof(*p); i++)
    sum = sum + reinterpret_cast<const UINT8 *>(p)[i];
}

// Runs what the module and the system manager posted to the application mailbox, and what the
// stack handed the transport.
void Dispatch() {
  for (int round = 0; round < 8; round++) {
    zivo::fuzz::StackDispatch();
    int n = 0;
    for (; n < 256; n++) {
      BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2);
      if (p == nullptr)
        break;
      bta_sys_event(p);
    }
    if (n == 0)
      break;
  }
  /* The system manager reports the receiver on to the module as soon as it is asked. */
  if (bta_fm_init_fm_cb != nullptr)
    bta_fm_sys_hw_cback(BTA_SYS_HW_ON_EVT);
}

void Event(UINT8 code, const zivo::fuzz::Bytes &head, const zivo::fuzz::Bytes &params) {
  zivo::fuzz::Bytes all = head;
  all.insert(all.end(), params.begin(), params.end());
  zivo::fuzz::StackHciEvent(code, all);
}

UINT16 U16(const zivo::fuzz::Bytes &r, size_t i) {
  return UINT16((i < r.size() ? r[i] : 0) | (i + 1 < r.size() ? r[i + 1] << 8 : 0));
}
UINT8 U8(const zivo::fuzz::Bytes &r, size_t i) {
  return i < r.size() ? r[i] : 0;
}

void Request(const zivo::fuzz::Bytes &r) {
  tBTA_FM_SCH_RDS_COND cond = {U8(r, 4), U8(r, 5)};
  tBTA_FM_SCH_RDS_COND *p_cond = (U8(r, 6) & 1) ? &cond : nullptr;
  switch (U8(r, 0) % 16) {
    case 0:
      BTA_FmTuneFreq(U16(r, 1));
      break;
    case 1:
      BTA_FmSearchFreq(U8(r, 1), U8(r, 2), p_cond);
      break;
    case 2:
      BTA_FmComboSearch(U16(r, 1), U16(r, 7), U8(r, 3), U8(r, 9), U8(r, 10), U8(r, 11) & 1, p_cond);
      break;
    case 3: {
      tBTA_FM_AF_PARAM af;
      memset(&af, 0, sizeof(af));
      if (r.size() > 3)
        memcpy(&af, r.data() + 3, r.size() - 3 < sizeof(af) ? r.size() - 3 : sizeof(af));
      BTA_FmSetRDSMode(U8(r, 1) & 1, U8(r, 2) & 1, &af);
      break;
    }
    case 4:
      BTA_FmReadRDS();
      break;
    case 5:
      BTA_FmMute(U8(r, 1) & 1);
      break;
    case 6:
      BTA_FmVolumeControl(U16(r, 1));
      break;
    case 7:
      BTA_FmSetRegion(U8(r, 1));
      break;
    case 8:
      BTA_FmSearchAbort();
      break;
    case 9:
      BTA_FmEstNoiseFloor(U8(r, 1));
      break;
    case 10:
      BTA_FmReadAudioQuality(U8(r, 1) & 1);
      break;
    case 11:
      BTA_FmConfigAudioPath(U8(r, 1));
      break;
    case 12:
      BTA_FmSetScanStep(U8(r, 1));
      break;
    case 13: {
      tBTA_FM_BLEND_MUTE b;
      memset(&b, 0, sizeof(b));
      if (r.size() > 1)
        memcpy(&b, r.data() + 1, r.size() - 1 < sizeof(b) ? r.size() - 1 : sizeof(b));
      BTA_FmConfigBlendSoftMuteParams(&b);
      break;
    }
    case 14:
      BTA_FmDisable();
      break;
    default:
      /* With bit 7 of the third byte, the controller-error recovery's enable (no callback),
       * which waits for a switch-off under way. */
      if (U8(r, 2) & 0x80)
        BTA_FmEnable(0, nullptr, 0);
      else
        BTA_FmEnable(U8(r, 1), FmCback, 1);
      break;
  }
}

void Second() {
  for (int i = 0; i < 99; i++)
    GKI_get_tick_count();
  if (zivo::fake::TimerRunning(BTU_TASK, TIMER_1))
    bta_sys_timer_update();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zivo::fuzz::StackStart(false);
  bta_sys_init();
  memset(&bta_fm_cb, 0, sizeof(bta_fm_cb));
  bta_fm_init_fm_cb = nullptr;
  zivo::fuzz::Input in(data, size);
  BTA_FmEnable(in.Byte(), FmCback, 1);
  Dispatch();
  while (!in.Empty()) {
    UINT8 kind = in.Byte();
    zivo::fuzz::Bytes rec = in.Record(300);
    switch (kind & 3) {
      case 0:
        /* The completion of the register command the module has outstanding. */
        Event(HCI_COMMAND_COMPLETE_EVT, {1, 0x15, 0xFC}, rec);
        break;
      case 1:
        Event(HCI_VENDOR_SPECIFIC_EVT, {}, rec);
        break;
      case 2:
        Request(rec);
        break;
      default: {
        /* With bit 7 of its first byte, the pools are dry while the time passes: a switch-off
         * that ends then leaves the recovery's enable behind it to a later try. */
        zivo::fake::PoolDrain drain;
        if (!rec.empty() && (rec[0] & 0x80))
          drain.Hold();
        for (UINT8 s = 0; s <= (rec.empty() ? 0 : rec[0] % 16); s++) {
          Second();
          Dispatch();
        }
        break;
      }
    }
    Dispatch();
  }
  /* What the recovery owes is posted once buffers are free. */
  for (int s = 0; s < 3; s++) {
    Second();
    Dispatch();
  }
  ZIVO_FUZZ_CHECK(bta_sys_cb.hw_recover_owed[BTA_SYS_HW_FMRX] == 0);
  BTM_RegisterForVSEvents(bta_fm_rcv_intrp_cback, FALSE);
  zivo::fuzz::StackStop();
  return 0;
}
