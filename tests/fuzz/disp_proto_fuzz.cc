// The HID, BNEP, AVDTP, AVCTP, SMP, ATT and link-manager diagnostics decoders at their
// printing levels on one packet: the first byte chooses the decoder (and, for AVDTP, the
// channel type), the rest is the packet, in a buffer of exactly its size so that a read past
// it trips the address sanitizer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "disp/hcidisp.h"
#include "fake_gki.h"
#include "fuzz_input.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/avdt/avdt_api.h"
#include "stack/avrc/avrc_api.h"
#include "stack/bnep/bnep_api.h"
#include "stack/gatt/gatt_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool levels = [] {
    hid_trace_level = BT_TRACE_LEVEL_DEBUG;
    BNEP_SetTraceLevel(BT_TRACE_LEVEL_DEBUG);
    AVDT_SetTraceLevel(BT_TRACE_LEVEL_DEBUG);
    AVRC_SetTraceLevel(BT_TRACE_LEVEL_DEBUG);
    GATT_SetTraceLevel(BT_TRACE_LEVEL_DEBUG);
    DispDiagSetStraceLevel(BT_TRACE_LEVEL_DEBUG);
    zivo::fake::Reset();
    return true;
  }();
  (void)levels;
  if (size < 1 || size > 1 + 0xFFFF)
    return 0;
  BT_HDR *p = zivo::fuzz::ExactBuffer<BT_HDR>(data + 1, size - 1);
  p->layer_specific = (UINT16)((data[0] >> 4) % 3);
  BOOLEAN is_recv = (data[0] & 0x80) != 0;
  switch (data[0] % 8) {
    case 0: DispHidFrame(p, is_recv, (data[0] & 0x40) != 0); break;
    case 1: DispBnep(p, is_recv); break;
    case 2: DispAvdtMsg(p, is_recv); break;
    case 3: DispAvct(p, is_recv); break;
    case 4: DispSmpMsg(p, is_recv); break;
    case 5: DispAttMsg(p, is_recv); break;
    case 6:
    case 7: DispLMDiagEvent(p); break;
  }
  free(p);
  zivo::fake::ClearTraces();
  return 0;
}
