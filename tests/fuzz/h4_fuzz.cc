// H4 receive: the input is the byte stream from the controller, handed to the H4 receiver in
// chunks whose sizes the first byte's low bits choose (a packet may be split anywhere; with its
// top bit set, every third chunk meets empty pools and the receiver waits for a buffer), then run by
// the stack as its task would: HCI events into the event dispatcher, ACL data through
// L2CAP's reassembly into L2CAP, SCO data to the device manager.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "fake_gki.h"
#include "hcis/hcisu.h"
#include "stack/l2cap/l2c_int.h"
#include "stack_harness.h"
#include "udrv/userial.h"

namespace {

const uint8_t *g_data;
size_t g_len, g_pos, g_budget; /* bytes the line holds until the next ready event */

}  // namespace

/* The serial line, read by the H4 receiver. */
void USERIAL_Open(tUSERIAL_PORT, tUSERIAL_OPEN_CFG *, tUSERIAL_CBACK *) {}
// The line is handed over in chunks, as by the reader thread.
void USERIAL_SetTaskReads(BOOLEAN) {}
int USERIAL_TaskReadFd(void) {
  return -1;
}
UINT16 USERIAL_Read(tUSERIAL_PORT, UINT8 *p, UINT16 len) {
  size_t n = std::min({size_t(len), g_len - g_pos, g_budget});
  if (n)
    memcpy(p, g_data + g_pos, n);
  g_pos += n;
  g_budget -= n;
  return UINT16(n);
}
UINT16 USERIAL_Write(tUSERIAL_PORT, UINT8 *, UINT16 len) {
  return len;
}
UINT16 USERIAL_WritePart(tUSERIAL_PORT, UINT8 *, UINT16 len) {
  return len;
}
UINT16 USERIAL_WriteHeld(tUSERIAL_PORT, UINT8 *, UINT16 len) {
  return len;
}
void USERIAL_Flush(tUSERIAL_PORT) {}
void USERIAL_Ioctl(tUSERIAL_PORT, tUSERIAL_OP, tUSERIAL_IOCTL_DATA *) {}
UINT32 USERIAL_GetLineSpeed(UINT8) {
  return 115200;
}

/* The HCI hooks and the L2CAP signalling decoder are the real ones (at level 6, every layout
 * runs on the received bytes); the diagnostics decoder prints nothing. */
UINT8 hci_trace_level = BT_TRACE_LEVEL_DEBUG;
void DispDiagSetStraceLevel(UINT8) {}
void DispDiagControllerIdentified(UINT16) {}
void DispLMDiagEvent(BT_HDR *) {}

static tHCIS_H4_CFG g_cfg = {0, 7, FALSE, 7, 0x0209, 1};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  zivo::fuzz::StackStart(true);
  memset(&hcisu_h4_cb, 0, sizeof(hcisu_h4_cb));
  hcisu_h4_init(BTU_TASK, HCISU_TASK, HCISU_EVT);
  hcisu_h4_open(&g_cfg);
  size_t max_chunk = size_t(data[0] & 0x7F) + 1;
  const bool starve = (data[0] & 0x80) != 0;
  g_data = data + 1;
  g_len = size - 1;
  g_pos = 0;
  /* Chunks of 1, 2, ... max_chunk bytes in turn: every split point is met. */
  for (size_t i = 0; g_pos < g_len; i++) {
    g_budget = i % max_chunk + 1;
    size_t before = g_pos;
    const bool empty = starve && i % 3 == 0;
    for (UINT8 pool : {HCI_ACL_POOL_ID, HCI_SCO_POOL_ID, HCI_CMD_POOL_ID})
      zivo::fake::SetPoolLimit(pool, empty ? 0 : -1);
    hcisu_h4_receive_msg(&hcisu_h4_cb);
    if (g_pos == before && !empty && hcisu_h4_cb.rcv_state != HCISU_H4_WAITBUF_ST)
      break;
    zivo::fuzz::StackDispatch();
  }
  /* A packet cut off by the end of the input: the transport stops writing into it. An ACL
   * fragment L2CAP keeps as its link's partial packet stays with L2CAP (freed with the link);
   * anything else is the transport's own buffer. */
  if (hcisu_h4_cb.p_rcv_msg != nullptr &&
      (hcisu_h4_cb.rcv_msg_type != HCIT_TYPE_ACL_DATA || l2cap_link_chk_pkt_end()))
    GKI_freebuf(hcisu_h4_cb.p_rcv_msg);
  hcisu_h4_cb.p_rcv_msg = nullptr;
  zivo::fuzz::StackStop();
  return 0;
}
