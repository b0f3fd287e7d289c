/* Shared helpers of the command builders: one place takes the buffer, writes the command
 * header and queues the command, so that a builder writes only its parameters. */
#ifndef HCIC_INT_H
#define HCIC_INT_H

#include <string.h>

#include "gki/gki.h"
#include "include/bt_types.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"

/* Writes the header of a command into p_buf: the completion slot when p_cplt is given (offset
 * HCIC_CPLT_SLOT_SIZE, else 0), the opcode, the parameter length and param_len cleared
 * parameter bytes, so no stale pool bytes reach the controller. Returns the first parameter
 * byte. */
static inline UINT8 *hcic_write_header(BT_HDR *p_buf, UINT16 opcode, UINT8 param_len,
                                       const tHCIC_CPLT_CBACK *p_cplt) {
  p_buf->event = 0;
  p_buf->layer_specific = 0;
  p_buf->len = (UINT16)(HCIC_PREAMBLE_SIZE + param_len);
  p_buf->offset = p_cplt != NULL ? HCIC_CPLT_SLOT_SIZE : 0;
  if (p_cplt != NULL)
    hcic_set_cplt_cback(p_buf, *p_cplt);
  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
  memset(p, 0, HCIC_PREAMBLE_SIZE + (size_t)param_len);
  UINT16_TO_STREAM(p, opcode);
  UINT8_TO_STREAM(p, param_len);
  return p;
}

/* Takes a command-pool buffer, writes the header and lets write_params(p) fill the parameters
 * from the first parameter byte. NULL when no buffer is free. */
template <typename W>
static inline BT_HDR *hcic_build(UINT16 opcode, UINT8 param_len, W &&write_params,
                                 const tHCIC_CPLT_CBACK *p_cplt = NULL) {
  BT_HDR *p_buf = (BT_HDR *)GKI_getpoolbuf(HCI_CMD_POOL_ID);
  if (p_buf == NULL)
    return NULL;
  write_params(hcic_write_header(p_buf, opcode, param_len, p_cplt));
  return p_buf;
}

/* Hands a built command to the command queue of controller_id; FALSE when there is none. */
static inline BOOLEAN hcic_queue(BT_HDR *p_buf, UINT8 controller_id = LOCAL_BR_EDR_CONTROLLER_ID) {
  if (p_buf == NULL)
    return FALSE;
  btu_hcif_send_cmd(controller_id, p_buf);
  return TRUE;
}

/* Builds one command and queues it; FALSE when no buffer is free. */
template <typename W>
static inline BOOLEAN hcic_cmd(UINT16 opcode, UINT8 param_len, W &&write_params,
                               UINT8 controller_id = LOCAL_BR_EDR_CONTROLLER_ID) {
  return hcic_queue(hcic_build(opcode, param_len, write_params), controller_id);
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
