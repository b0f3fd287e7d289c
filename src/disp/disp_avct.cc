/* AVCTP messages in the trace: announced with their length and dumped whole, at AVRCP's
 * trace level. */
#include "disp/disp_util.h"
#include "disp/hcidisp.h"
#include "stack/avrc/avrc_api.h"

#define AVCT_DISP_LINE DISP_MASK(TRACE_LAYER_AVP, TRACE_TYPE_DEBUG)

void DispAvct(BT_HDR *p_msg, BOOLEAN is_recv) {
  if (p_msg == NULL || AVRC_SetTraceLevel(0xFF) < BT_TRACE_LEVEL_DEBUG)
    return;
  LogMsg(AVCT_DISP_LINE, "--");
  LogMsg(AVCT_DISP_LINE, is_recv ? "RCVT AVCT (Len: %d)" : "SEND AVCT (Len: %d)", p_msg->len);
  if (p_msg->len != 0)
    scru_dump_hex((UINT8 *)(p_msg + 1) + p_msg->offset, "Undecoded Data", p_msg->len,
                  TRACE_LAYER_AVP, AVCT_DISP_LINE);
  LogMsg(AVCT_DISP_LINE, "--");
}
