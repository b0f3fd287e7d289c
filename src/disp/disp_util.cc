/* The pieces every decoder shares: see disp_util.h. */
#include "disp/disp_util.h"

void disp_reader_init(tDISP_READER *r, const UINT8 *p, UINT16 len) {
  r->p = p;
  // A null packet becomes an empty one, so later reads report an overrun instead of touching the
  // pointer.
  r->len = p != NULL ? len : 0;
  r->pos = 0;
  r->overrun = FALSE;
}

void disp_reader_of_buf(tDISP_READER *r, const BT_HDR *p_buf) {
  disp_reader_init(r, (const UINT8 *)(p_buf + 1) + p_buf->offset, p_buf->len);
}

UINT16 disp_remaining(const tDISP_READER *r) {
  // The readers keep pos at or below len, so this subtraction does not wrap. Code that moves pos
  // itself must keep that rule.
  return (UINT16)(r->len - r->pos);
}

BOOLEAN disp_has(const tDISP_READER *r, UINT16 n) {
  return disp_remaining(r) >= n;
}

UINT8 disp_u8(tDISP_READER *r) {
  if (!disp_has(r, 1)) {
    r->overrun = TRUE;
    return 0;
  }
  return r->p[r->pos++];
}

UINT16 disp_le16(tDISP_READER *r) {
  if (!disp_has(r, 2)) {
    r->overrun = TRUE;
    // A field cut in half uses up what is left. With one byte remaining this returns 0, and no
    // later read can take that byte as a field of its own.
    r->pos = r->len;
    return 0;
  }
  // Low byte first: bytes 34 12 give 0x1234.
  UINT16 v = (UINT16)(r->p[r->pos] | (r->p[r->pos + 1] << 8));
  r->pos = (UINT16)(r->pos + 2);
  return v;
}

UINT16 disp_be16(tDISP_READER *r) {
  if (!disp_has(r, 2)) {
    r->overrun = TRUE;
    r->pos = r->len;
    return 0;
  }
  // High byte first: bytes 34 12 give 0x3412.
  UINT16 v = (UINT16)((r->p[r->pos] << 8) | r->p[r->pos + 1]);
  r->pos = (UINT16)(r->pos + 2);
  return v;
}

UINT32 disp_le32(tDISP_READER *r) {
  if (!disp_has(r, 4)) {
    r->overrun = TRUE;
    r->pos = r->len;
    return 0;
  }
  const UINT8 *p = r->p + r->pos;
  r->pos = (UINT16)(r->pos + 4);
  // Each byte is widened to unsigned before shifting, because a top byte of 0x80 or more shifted
  // by 24 would not fit a signed int.
  return (UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16) | ((UINT32)p[3] << 24);
}

void disp_line(UINT32 mask, const char *text) {
  LogMsg(mask, "%s", text);
}

void disp_field_u8(UINT32 mask, const char *label, UINT8 value) {
  LogMsg(mask, "%s : %u (0x%02x)", label, value, value);
}

void disp_field_u16(UINT32 mask, const char *label, UINT16 value) {
  LogMsg(mask, "%s : %u (0x%04x)", label, value, value);
}

void disp_field_u32(UINT32 mask, const char *label, UINT32 value) {
  LogMsg(mask, "%s : %u (0x%08x)", label, value, value);
}

void disp_dump_rest(tDISP_READER *r, const char *title, UINT32 layer_mask, UINT32 type) {
  UINT16 n = disp_remaining(r);
  if (n == 0)
    return;
  // The cast only drops const to suit the dump routine's parameter.
  scru_dump_hex((UINT8 *)(r->p + r->pos), title, n, layer_mask, type);
  r->pos = r->len;
}
