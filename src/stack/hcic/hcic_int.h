/* Shared helpers of the command builders. */
#ifndef HCIC_INT_H
#define HCIC_INT_H

#include <string.h>

#include "gki/gki.h"
#include "include/bt_types.h"

/* Takes a pool-2 buffer for a command with param_len parameter bytes, writes the opcode and
 * the parameter length, clears the parameters, and sets *pp at the first parameter byte.
 * NULL when no buffer is free. */
static inline BT_HDR *hcic_new_cmd(UINT16 opcode, UINT8 param_len, UINT8 **pp) {
  BT_HDR *p_buf = (BT_HDR *)GKI_getpoolbuf(HCI_CMD_POOL_ID);
  if (p_buf == NULL)
    return NULL;
  p_buf->event = 0;
  p_buf->len = (UINT16)(3 + param_len);
  p_buf->offset = 0;
  p_buf->layer_specific = 0;
  UINT8 *p = (UINT8 *)(p_buf + 1);
  memset(p, 0, 3u + param_len);
  UINT16_TO_STREAM(p, opcode);
  UINT8_TO_STREAM(p, param_len);
  *pp = p;
  return p_buf;
}

/* Builders shared by the BR/EDR and LE command files: a command without parameters, with one
 * byte, a connection handle, a handle and a byte, or two 16-bit fields. FALSE when no buffer is
 * free. */
BOOLEAN hcic_no_params(UINT16 opcode, UINT8 controller_id);
BOOLEAN hcic_u8(UINT16 opcode, UINT8 v);
BOOLEAN hcic_handle(UINT16 opcode, UINT16 handle, UINT8 controller_id);
BOOLEAN hcic_handle_u8(UINT16 opcode, UINT16 handle, UINT8 v);
BOOLEAN hcic_u16_u16(UINT16 opcode, UINT16 a, UINT16 b);

#endif /* HCIC_INT_H */
