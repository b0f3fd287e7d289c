// The HCI trace hooks at level 6 on one packet: the first byte chooses the hook (command,
// event, ACL data received or sent), the rest is the packet, in a buffer of exactly its size
// so that a read past it trips the address sanitizer. Lengths inside the packet may promise
// more or less than it holds.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "disp/hcidisp.h"
#include "fake_gki.h"
#include "fuzz_input.h"
#include "include/bt_trace.h"
#include "server/sys/btsnoop_disp.h"

UINT8 hci_trace_level = BT_TRACE_LEVEL_DEBUG;
void DispBtSnoopCmd(UINT8 *) {}
void DispBtSnoopEvt(UINT8 *) {}
void DispBtSnoopAclData(UINT8 *, BOOLEAN) {}
void DispBtSnoopAclCut(UINT8 *, BOOLEAN) {}
void DispBtSnoopScoData(UINT8 *, BOOLEAN) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 1 + 0xFFFF)
    return 0;
  BT_HDR *p = zivo::fuzz::ExactBuffer<BT_HDR>(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: DispHciCmd(p); break;
    case 1: DispHciEvt(p); break;
    case 2: DispHciAclData(p, TRUE); break;
    case 3: DispHciAclData(p, FALSE); break;
  }
  free(p);
  zivo::fake::ClearTraces();
  return 0;
}
