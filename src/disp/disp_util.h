/* What every protocol decoder shares: the line masks, the level test, separators, field lines
 * of the label " : " value shape, the dump of what a decoder does not decode, and a reader
 * that never reads past the packet it was given. Decoders write through LogMsg and
 * scru_dump_hex, never change, keep or free the packet, and print only at their layer's
 * level 6. */
#ifndef DISP_UTIL_H
#define DISP_UTIL_H

#include "include/bt_trace.h"
#include "include/bt_types.h"

/* A decoder line: its layer, origin 2 (protocol decoders) and a type. */
#define DISP_MASK(layer, type) ((UINT32)(layer) | TRACE_ORG_PROTO_DISP | (UINT32)(type))

/* TRUE when a decoder whose layer has this level prints. */
static inline BOOLEAN disp_level_on(const UINT8 &level) {
  return zivo_trace_level_load(level) >= BT_TRACE_LEVEL_DEBUG;
}
static inline BOOLEAN disp_level_on(UINT8 &level) {
  return zivo_trace_level_load(level) >= BT_TRACE_LEVEL_DEBUG;
}

/* Reads one packet front to back. A read past the end returns 0, leaves the position at the
 * end and marks the reader overrun; nothing beyond `len` bytes is ever touched. */
typedef struct {
  const UINT8 *p;
  UINT16 len;
  UINT16 pos;
  BOOLEAN overrun;
} tDISP_READER;

void disp_reader_init(tDISP_READER *r, const UINT8 *p, UINT16 len);
/* The payload of a buffer: `len` bytes at `offset` after the header. */
void disp_reader_of_buf(tDISP_READER *r, const BT_HDR *p_buf);
UINT16 disp_remaining(const tDISP_READER *r);
/* TRUE when n more bytes are there. */
BOOLEAN disp_has(const tDISP_READER *r, UINT16 n);
UINT8 disp_u8(tDISP_READER *r);
UINT16 disp_le16(tDISP_READER *r);
UINT16 disp_be16(tDISP_READER *r);
UINT32 disp_le32(tDISP_READER *r);

/* One line of text ("--", "<<", ">>", a header). */
void disp_line(UINT32 mask, const char *text);
/* Field lines: "%s : %u (0x%02x)", "%s : %u (0x%04x)" and "%s : %u (0x%08x)". */
void disp_field_u8(UINT32 mask, const char *label, UINT8 value);
void disp_field_u16(UINT32 mask, const char *label, UINT16 value);
void disp_field_u32(UINT32 mask, const char *label, UINT32 value);
/* Dumps what is left of the packet under a title (nothing when nothing is left) with the
 * dump's layer argument and type, and moves the reader to the end. */
void disp_dump_rest(tDISP_READER *r, const char *title, UINT32 layer_mask, UINT32 type);

#endif /* DISP_UTIL_H */
