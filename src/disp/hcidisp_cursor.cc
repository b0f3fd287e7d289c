/* The HCI decoder's cursor and its plain field lines, in a file of their own so that the
 * protocol decoders that read through the same cursor link without the HCI hooks and the
 * capture writer they need. */
#include <stdio.h>
#include <string.h>

#include "disp/hcidisp_int.h"

// Walks a packet through a cursor and prints its fields, never reading past the bytes present. The
// readers and field printers advance by the full size of a field even when it is missing, so a
// truncated packet loses lines but later offsets stay right. avail bounds what may be read, while
// end bounds the announced region and may lie beyond avail. hcid_init must run first, and
// hcid_set_style after it, because hcid_init resets the style. hcid_hide records ranges that
// hcid_dump_at later masks, so hiding has to precede dumping.
std::atomic<UINT8> hci_trace_type{HCID_TYPE_SENT};

static UINT32 hcid_type(const tHCID *c) {
  // HCID_DUMP_TYPE_HCI is a marker: it defers to the shared trace type at the moment of the dump.
  // Another value is used as it is.
  if (c->dump_type != HCID_DUMP_TYPE_HCI)
    return c->dump_type;
  return hci_trace_type.load(std::memory_order_relaxed);
}

/* ---------------------------------------------------------------------------------------
 * The cursor.
 */
void hcid_init(tHCID *c, const UINT8 *pkt, UINT16 avail, UINT32 start, UINT32 end) {
  c->pkt = pkt;
  c->avail = avail;
  c->pos = start;
  c->end = end;
  c->n_hidden = 0;
  // The highest offset stands for no open-ended hiding; hcid_hide lowers it when its table is
  // full.
  c->hidden_from = 0xFFFFFFFF;
  c->line_mask = HCID_LINE;
  c->dump_type = HCID_DUMP_TYPE_HCI;
}

void hcid_set_style(tHCID *c, UINT32 line_mask, UINT32 dump_type) {
  c->line_mask = line_mask;
  c->dump_type = dump_type;
}

BOOLEAN hcid_has(const tHCID *c, UINT32 n) {
  // Testing pos first matters because it can already be past avail, and the unsigned subtraction
  // would then wrap. With avail 10 and pos 8, n = 2 passes and n = 3 fails.
  return c->pos <= c->avail && n <= (UINT32)c->avail - c->pos;
}

UINT32 hcid_left(const tHCID *c) {
  UINT32 stop = c->end < c->avail ? c->end : c->avail;
  return c->pos < stop ? stop - c->pos : 0;
}

// Counts announced bytes whether or not they were captured, unlike hcid_left, which stops at the
// nearer of end and avail.
UINT32 hcid_region_left(const tHCID *c) {
  return c->pos < c->end ? c->end - c->pos : 0;
}

UINT8 hcid_get8(tHCID *c) {
  UINT8 v = hcid_has(c, 1) ? c->pkt[c->pos] : 0;
  c->pos++;
  return v;
}

UINT16 hcid_get16(tHCID *c) {
  UINT16 v = 0;
  // Little-endian: bytes 34 12 give 0x1234. With a single byte left the result is 0, not half a
  // value.
  if (hcid_has(c, 2))
    v = (UINT16)(c->pkt[c->pos] | (c->pkt[c->pos + 1] << 8));
  c->pos += 2;
  return v;
}

UINT32 hcid_get32(tHCID *c) {
  UINT32 v = 0;
  if (hcid_has(c, 4)) {
    const UINT8 *p = c->pkt + c->pos;
    v = (UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16) | ((UINT32)p[3] << 24);
  }
  c->pos += 4;
  return v;
}

// Marks n bytes from the current position and leaves the cursor where it is, so call it before
// stepping over them.
void hcid_hide(tHCID *c, UINT32 n) {
  if (n == 0)
    return;
  if (c->n_hidden < HCID_MAX_HIDDEN) {
    c->hidden[c->n_hidden].off = c->pos;
    c->hidden[c->n_hidden].len = n;
    c->n_hidden++;
  } else if (c->pos < c->hidden_from) {
    // With no slot free, everything from the lowest such offset onward is hidden: too much is
    // masked rather than too little.
    c->hidden_from = c->pos;
  }
}

// Subtracting off only after the at >= off test avoids computing off + len, which could overflow.
static BOOLEAN hcid_is_hidden(const tHCID *c, UINT32 at) {
  if (at >= c->hidden_from)
    return TRUE;
  for (UINT8 h = 0; h < c->n_hidden; h++)
    if (at >= c->hidden[h].off && at - c->hidden[h].off < c->hidden[h].len)
      return TRUE;
  return FALSE;
}

/* Copies n bytes from offset off into out with the hidden bytes cleared; TRUE when every byte
 * was hidden. */
BOOLEAN hcid_copy_masked(const tHCID *c, UINT32 off, UINT32 n, UINT8 *out) {
  BOOLEAN all = TRUE;
  for (UINT32 i = 0; i < n; i++) {
    BOOLEAN hide = hcid_is_hidden(c, off + i);
    out[i] = hide ? 0 : c->pkt[off + i];
    all = all && hide;
  }
  return all;
}

// Clips to the captured bytes and then to the local buffer before copying, since hcid_copy_masked
// does no bounds check itself. The cursor does not move.
void hcid_dump_at(tHCID *c, UINT32 off, UINT32 n, const char *title, UINT32 layer) {
  if (off >= c->avail || n == 0)
    return;
  if (n > (UINT32)c->avail - off)
    n = (UINT32)c->avail - off;
  UINT8 bytes[256];
  if (n > sizeof(bytes))
    n = sizeof(bytes);
  if (hcid_copy_masked(c, off, n, bytes)) {
    /* A dump of nothing but key material is shown as its title and the mask. */
    LogMsg(c->line_mask, "%s : <%u bytes hidden>", title, (unsigned)n);
    return;
  }
  scru_dump_hex(bytes, title, (UINT16)n, layer, hcid_type(c));
}

/* ---------------------------------------------------------------------------------------
 * Plain field lines.
 */
void hcid_u8(tHCID *c, const char *label) {
  if (hcid_has(c, 1)) {
    UINT8 v = c->pkt[c->pos];
    LogMsg(c->line_mask, "%s : %u (0x%02x)", label, v, v);
  }
  c->pos += 1;
}

// Same byte as hcid_u8 but read as two's complement: 0xF6 prints as -10 (0xf6).
void hcid_i8(tHCID *c, const char *label) {
  if (hcid_has(c, 1)) {
    UINT8 v = c->pkt[c->pos];
    LogMsg(c->line_mask, "%s : %d (0x%02x)", label, (INT8)v, v);
  }
  c->pos += 1;
}

void hcid_u16(tHCID *c, const char *label) {
  // Presence is sampled before the read, because hcid_get16 moves the cursor and returns 0 for
  // missing bytes.
  BOOLEAN there = hcid_has(c, 2);
  UINT16 v = hcid_get16(c);
  if (there)
    LogMsg(c->line_mask, "%s : %u (0x%04x)", label, v, v);
}

void hcid_s32(tHCID *c, const char *label) {
  BOOLEAN there = hcid_has(c, 4);
  UINT32 v = hcid_get32(c);
  if (there)
    LogMsg(c->line_mask, "%s : %d (0x%08x)", label, (INT32)v, v);
}

void hcid_addr(tHCID *c, const char *label) {
  if (hcid_has(c, 6)) {
    const UINT8 *p = c->pkt + c->pos;
    LogMsg(c->line_mask, "%s : %02x-%02x-%02x-%02x-%02x-%02x", label, p[5], p[4], p[3], p[2], p[1],
           p[0]);
  }
  c->pos += 6;
}

void hcid_3b(tHCID *c, const char *label) {
  if (hcid_has(c, 3)) {
    const UINT8 *p = c->pkt + c->pos;
    LogMsg(c->line_mask, "%s : %02x-%02x-%02x", label, p[2], p[1], p[0]);
  }
  c->pos += 3;
}

/* A 248-byte name: printed up to its terminator with its length counting the terminator. The
 * name is read only as far as the packet goes. */
void hcid_name(tHCID *c, const char *label) {
  if (hcid_has(c, 1)) {
    UINT32 n = (UINT32)c->avail - c->pos;
    if (n > BD_NAME_LEN)
      n = BD_NAME_LEN;
    char name[BD_NAME_LEN + 1];
    UINT32 i = 0;
    for (; i < n && c->pkt[c->pos + i] != 0; i++)
      name[i] = (char)c->pkt[c->pos + i];
    // The extra array element leaves room for this terminator when all BD_NAME_LEN bytes are
    // non-zero.
    name[i] = '\0';
    LogMsg(c->line_mask, "%s : %s  (len: %d)", label, name, (int)(i + 1));
  }
  c->pos += BD_NAME_LEN;
}

// All or nothing: a field that is cut short prints no line, whereas hcid_dump_at on its own would
// show the part present.
void hcid_dump(tHCID *c, const char *label, UINT32 n) {
  if (hcid_has(c, n))
    hcid_dump_at(c, c->pos, n, label, HCID_FIELD_DUMP);
  c->pos += n;
}

void hcid_pdump(tHCID *c, const char *label, UINT32 n) {
  if (hcid_has(c, n))
    hcid_dump_at(c, c->pos, n, label, HCID_PARAM_DUMP);
  c->pos += n;
}

void hcid_key(tHCID *c, const char *label, UINT32 n) {
  // Hidden before the presence test, so the captured part of a truncated key is masked in later
  // dumps too.
  hcid_hide(c, n);
  if (hcid_has(c, n))
    LogMsg(c->line_mask, "%s : <%u bytes hidden>", label, (unsigned)n);
  c->pos += n;
}

void hcid_pdump_rest48(tHCID *c, const char *title) {
  UINT32 n = hcid_left(c);
  if (n == 0)
    return;
  char t[64];
  if (n > HCID_RAW_MAX) {
    snprintf(t, sizeof(t), "%s (truncated)", title);
    n = HCID_RAW_MAX;
  } else {
    snprintf(t, sizeof(t), "%s ", title);
  }
  // The cursor stays put, so the bytes shown still count as unread.
  hcid_dump_at(c, c->pos, n, t, HCID_PARAM_DUMP);
}

// A missing count comes back as 0, so loops driven by it do not run.
UINT8 hcid_count(tHCID *c, const char *label) {
  BOOLEAN there = hcid_has(c, 1);
  UINT8 n = hcid_get8(c);
  if (there)
    LogMsg(c->line_mask, "%s : %u (0x%02x)", label, n, n);
  return n;
}

BOOLEAN hcid_in(const UINT16 *list, size_t n, UINT16 code) {
  for (size_t i = 0; i < n; i++)
    if (list[i] == code)
      return TRUE;
  return FALSE;
}

// Linear search: tables need no sorting, and the first of two equal codes wins. The result points
// into the caller's table.
const tHCID_LAYOUT *hcid_find_layout(const tHCID_LAYOUT *table, size_t n, UINT16 code) {
  for (size_t i = 0; i < n; i++)
    if (table[i].code == code)
      return &table[i];
  return NULL;
}

