/* Stands in for the SMP trace decoder until the decoder module lands: one debug line per PDU
 * with its direction, opcode and length, and the parameter bytes only for PDUs that carry no
 * key, confirm, random or DHKey check value (those are shown masked). */
#include <stdio.h>

#include "disp/hcidisp.h"
#include "include/bt_trace.h"

static UINT8 disp_smp_trace_level = BT_TRACE_LEVEL_DEBUG;

/* Pairing Confirm, Random, Encryption/Master/Identity/Address/Signing Information, Public Key
 * and DHKey Check. */
static BOOLEAN disp_smp_is_secret(UINT8 code) {
  return code == 0x03 || code == 0x04 || (code >= 0x06 && code <= 0x0A) || code == 0x0C ||
         code == 0x0D;
}

void DispSmpMsg(BT_HDR *p_msg, BOOLEAN is_recv) {
  if (p_msg == NULL || p_msg->len == 0)
    return;
  const UINT8 *p = (const UINT8 *)(p_msg + 1) + p_msg->offset;
  char hex[3 * 8 + 1] = "";
  if (!disp_smp_is_secret(p[0])) {
    int used = 0;
    for (UINT16 i = 1; i < p_msg->len && i <= 8; i++)
      used += snprintf(hex + used, sizeof(hex) - (size_t)used, " %02x", p[i]);
  } else {
    snprintf(hex, sizeof(hex), " <masked>");
  }
  ZIVO_TRACE(disp_smp_trace_level, TRACE_LAYER_SMP | TRACE_ORG_STACK, TRACE_TYPE_DEBUG,
             "SMP %s opcode 0x%02x len %d:%s", is_recv ? "rcvd" : "sent", p[0], p_msg->len, hex);
}
