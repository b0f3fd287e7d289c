/* Text in OBEX headers: 8-bit and UTF-8 strings widened to UTF-16 for Name, Description and
 * DestName headers, and read back narrowed into the caller's buffer, always terminated
 * within the length the caller gives. */
#include <string.h>

#include "stack/obx/obx_int.h"

/* Longest 8-bit or UTF-8 string a header helper converts (its UTF-16 form must fit a header). */
#define OBX_MAX_TEXT_LEN 32000

/* ---- UTF-8 <-> UTF-16 ---- */

/* Subtracted from the accumulated bits of a 1- to 4-byte sequence. */
static const UINT32 utfc_8_offsets[4] = {0x00000000, 0x00003080, 0x000E2080, 0x03C82080};

/* Bytes of the sequence that begins with b (0: a continuation byte met first). */
static UINT8 utfc_8_seq_len(UINT8 b) {
  // The high nibble alone decides: 0 to 7 is a single byte, 8 to B a continuation byte.
  UINT8 hi = b >> 4;
  if (hi <= 0x7)
    return 1;
  if (hi == 0xC || hi == 0xD)
    return 2;
  if (hi == 0xE)
    return 3;
  if (hi == 0xF)
    return 4;
  return 0;
}

// Converts a terminated UTF-8 string and returns the units written, terminator included. Text that
// does not fit is cut between characters, and the result is terminated whenever utf16_len is not
// 0.
UINT16 utfc_8_to_16(UINT16 *p_utf16, UINT16 utf16_len, UINT8 *p_utf8) {
  if (utf16_len == 0)
    return 0;
  size_t in_len = strlen((char *)p_utf8);
  size_t i = 0;
  UINT16 out = 0;
  while (i < in_len) {
    UINT8 n = utfc_8_seq_len(p_utf8[i]);
    if (n == 0) {
      i++;
      continue;
    }
    // A sequence cut off by the end of the string ends the conversion, so no byte past the
    // terminator is read.
    if (i + n > in_len)
      break;
    UINT32 c = 0;
    for (UINT8 k = 0; k < n; k++)
      c = (c << 6) + p_utf8[i + k];
    // The marker bits were summed along with the data and are removed in one step: C3 A9 adds up
    // to 0x3169, and less 0x3080 that is 0xE9.
    c -= utfc_8_offsets[n - 1];
    i += n;
    // An encoded zero, such as C0 80, ends the text just as a plain terminator would.
    if (c == 0)
      break;
    // Surrogate values and those past the limit are left out. A subtraction that wrapped below
    // zero also lands here as a huge number.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFE)
      continue;
    if (c <= 0xFFFF) {
      if (out + 1 >= utf16_len)
        break;
      p_utf16[out++] = (UINT16)c;
    } else {
      // A pair goes in whole or not at all, with one unit still left for the terminator.
      if (out + 2 >= utf16_len)
        break;
      // For 0x1F600 the remainder is 0xF600, which splits into D83D and DE00.
      c -= 0x10000;
      p_utf16[out++] = (UINT16)(0xD800 + (c >> 10));
      p_utf16[out++] = (UINT16)(0xDC00 + (c & 0x3FF));
    }
  }
  p_utf16[out] = 0;
  return (UINT16)(out + 1);
}

// Converts until a zero unit, utf16_len units or a full buffer. Unlike utfc_8_to_16, the returned
// count leaves out the terminator.
UINT16 utfc_16_to_8(UINT8 *p_utf8, UINT16 utf8_len, UINT16 *p_utf16, UINT16 utf16_len) {
  if (utf8_len == 0)
    return 0;
  UINT16 room = (UINT16)(utf8_len - 1);
  UINT16 out = 0, i = 0;
  while (i < utf16_len) {
    UINT32 c = p_utf16[i];
    if (c == 0)
      break;
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate in the last place has no partner to read.
      if (i + 1 >= utf16_len)
        break;
      UINT32 lo = p_utf16[i + 1];
      i += 2;
      if (lo < 0xDC00 || lo > 0xDFFF)
        continue;
      c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
    } else {
      i++;
    }
    UINT8 n = c <= 0x7F ? 1 : c <= 0x7FF ? 2 : c <= 0xFFFF ? 3 : 4;
    // Only whole characters are written, so a cut never leaves a partial sequence: with utf8_len
    // 4, two 2-byte characters give just the first.
    if (out + n > room)
      break;
    switch (n) {
      case 1:
        p_utf8[out++] = (UINT8)c;
        break;
      case 2:
        p_utf8[out++] = (UINT8)(0xC0 | (c >> 6));
        p_utf8[out++] = (UINT8)(0x80 | (c & 0x3F));
        break;
      case 3:
        // 0x20AC becomes E2 82 AC, its bits split 4, 6 and 6.
        p_utf8[out++] = (UINT8)(0xE0 | (c >> 12));
        p_utf8[out++] = (UINT8)(0x80 | ((c >> 6) & 0x3F));
        p_utf8[out++] = (UINT8)(0x80 | (c & 0x3F));
        break;
      default:
        p_utf8[out++] = (UINT8)(0xF0 | (c >> 18));
        p_utf8[out++] = (UINT8)(0x80 | ((c >> 12) & 0x3F));
        p_utf8[out++] = (UINT8)(0x80 | ((c >> 6) & 0x3F));
        p_utf8[out++] = (UINT8)(0x80 | (c & 0x3F));
        break;
    }
  }
  p_utf8[out] = 0;
  return out;
}

/* ---- 8-bit <-> UTF-16 ---- */

UINT16 OBX_CharToWchar(UINT16 *w_str, char *a_str, UINT16 w_size) {
  // Returns the units used with the terminator. A result of w_size + 1 means the string filled the
  // buffer and no terminator was written.
  if (w_str == NULL || a_str == NULL)
    return 0;
  if (w_size == 0)
    return 1;
  UINT16 i = 0;
  while (i < w_size && a_str[i] != 0) {
    // Going through UINT8 prevents sign extension where char is signed: byte E9 becomes 0x00E9,
    // not 0xFFE9.
    w_str[i] = (UINT8)a_str[i];
    i++;
  }
  if (i < w_size) {
    w_str[i] = 0;
    return (UINT16)(i + 1);
  }
  return (UINT16)(w_size + 1);
}

// Narrows up to and including the zero unit, which must come within a_size units for a_str to end
// up terminated.
void OBX_WcharToChar(char *a_str, UINT16 *w_str, UINT16 a_size) {
  if (a_str == NULL || w_str == NULL || a_size == 0)
    return;
  for (UINT16 i = 0; i < a_size; i++) {
    // One character beyond 8 bits empties the whole result instead of leaving a misleading part of
    // the text.
    if (w_str[i] > 0xFF) {
      a_str[0] = 0;
      return;
    }
    a_str[i] = (char)w_str[i];
    if (w_str[i] == 0)
      return;
  }
}

/* ---- header helpers ---- */

/* A Unicode header from an 8-bit or UTF-8 string; `empty_ok`: a null (or, for UTF-8, empty)
 * string or no temporary buffer writes an empty header instead of failing. */
static BOOLEAN obx_add_text_hdr(BT_HDR *p_pkt, UINT8 id, UINT8 *p_str, BOOLEAN utf8,
                                BOOLEAN empty_ok) {
  if (p_str == NULL || (utf8 && p_str[0] == 0))
    return empty_ok ? OBX_AddUnicodeHdr(p_pkt, id, NULL, 0) : FALSE;
  size_t len = strlen((char *)p_str);
  // The limit keeps the buffer size within 16 bits: 2 * 32000 + 2 is 64002.
  if (len > OBX_MAX_TEXT_LEN)
    return FALSE;
  UINT16 *p_tmp = (UINT16 *)GKI_getbuf((UINT16)(2 * len + 2));
  if (p_tmp == NULL)
    return empty_ok ? OBX_AddUnicodeHdr(p_pkt, id, NULL, 0) : FALSE;
  // len + 1 units are enough in both cases, since no UTF-8 sequence gives more units than it has
  // bytes. The count passed on includes the terminator.
  UINT16 units = utf8 ? utfc_8_to_16(p_tmp, (UINT16)(len + 1), p_str)
                      : OBX_CharToWchar(p_tmp, (char *)p_str, (UINT16)(len + 1));
  BOOLEAN ok = OBX_AddUnicodeHdr(p_pkt, id, p_tmp, units);
  GKI_freebuf(p_tmp);
  return ok;
}

// A null name gives an empty Name header, not a failure.
BOOLEAN OBX_AddAsciiNameHdr(BT_HDR *p_pkt, char *p_name) {
  return obx_add_text_hdr(p_pkt, OBX_HI_NAME, (UINT8 *)p_name, FALSE, TRUE);
}

BOOLEAN OBX_AddAsciiDescrHdr(BT_HDR *p_pkt, char *p_descr) {
  // Null is refused here because the helper, called with empty_ok, would turn it into an empty
  // header.
  if (p_descr == NULL)
    return FALSE;
  return obx_add_text_hdr(p_pkt, OBX_HI_DESCRIPTION, (UINT8 *)p_descr, FALSE, TRUE);
}

BOOLEAN OBX_AddAsciiDestNameHdr(BT_HDR *p_pkt, char *p_dest) {
  if (p_dest == NULL)
    return FALSE;
  return obx_add_text_hdr(p_pkt, OBX_HI_DEST_NAME, (UINT8 *)p_dest, FALSE, TRUE);
}

BOOLEAN OBX_AddUtf8NameHdr(BT_HDR *p_pkt, UINT8 *p_name) {
  return obx_add_text_hdr(p_pkt, OBX_HI_NAME, p_name, TRUE, TRUE);
}

BOOLEAN OBX_AddUtf8DescrHdr(BT_HDR *p_pkt, UINT8 *p_descr) {
  if (p_descr == NULL)
    return FALSE;
  // Only an empty string may become an empty header; real text that finds no temporary buffer
  // fails, whereas OBX_AddUtf8NameHdr would then write an empty Name.
  return obx_add_text_hdr(p_pkt, OBX_HI_DESCRIPTION, p_descr, TRUE, p_descr[0] == 0);
}

BOOLEAN OBX_AddUtf8DestNameHdr(BT_HDR *p_pkt, UINT8 *p_dest) {
  if (p_dest == NULL)
    return FALSE;
  return obx_add_text_hdr(p_pkt, OBX_HI_DEST_NAME, p_dest, TRUE, p_dest[0] == 0);
}

/* Reads a Unicode header into p_str, terminated within max_len bytes: narrowed to 8 bits, or
 * as UTF-8 (at most max_len - 1 bytes and the terminator). */
static BOOLEAN obx_read_text_hdr(BT_HDR *p_pkt, UINT8 id, UINT8 *p_str, UINT16 max_len,
                                 BOOLEAN utf8) {
  if (p_str == NULL || max_len == 0)
    return FALSE;
  // Every later failure thus leaves the caller an empty string.
  p_str[0] = 0;
  UINT16 cap = max_len > OBX_MAX_TEXT_LEN ? OBX_MAX_TEXT_LEN : max_len;
  UINT16 *p_tmp = (UINT16 *)GKI_getbuf((UINT16)(2 * cap + 2));
  if (p_tmp == NULL)
    return FALSE;
  // units goes in as the capacity. The 8-bit path keeps one unit back for the zero added below;
  // the UTF-8 path needs none, as its converter is given the count.
  UINT16 units = utf8 ? cap : (UINT16)(cap - 1);
  BOOLEAN found = OBX_ReadUnicodeHdr(p_pkt, id, p_tmp, &units);
  if (found && utf8) {
    utfc_16_to_8(p_str, max_len, p_tmp, units);
  } else if (found) {
    // OBX_WcharToChar stops early only at a zero unit, so one is placed right after the text.
    p_tmp[units] = 0;
    OBX_WcharToChar((char *)p_str, p_tmp, max_len);
  }
  GKI_freebuf(p_tmp);
  return found;
}

// A name with a character above 0xFF still returns TRUE, but p_name is then empty.
BOOLEAN OBX_ReadAsciiNameHdr(BT_HDR *p_pkt, char *p_name, UINT16 max_len) {
  return obx_read_text_hdr(p_pkt, OBX_HI_NAME, (UINT8 *)p_name, max_len, FALSE);
}

BOOLEAN OBX_ReadAsciiDescrHdr(BT_HDR *p_pkt, char *p_descr, UINT16 max_len) {
  return obx_read_text_hdr(p_pkt, OBX_HI_DESCRIPTION, (UINT8 *)p_descr, max_len, FALSE);
}

BOOLEAN OBX_ReadAsciiDestNameHdr(BT_HDR *p_pkt, char *p_dest, UINT16 max_len) {
  return obx_read_text_hdr(p_pkt, OBX_HI_DEST_NAME, (UINT8 *)p_dest, max_len, FALSE);
}

// A name too long for max_len is cut after the last whole character that fits.
BOOLEAN OBX_ReadUtf8NameHdr(BT_HDR *p_pkt, UINT8 *p_name, UINT16 max_len) {
  return obx_read_text_hdr(p_pkt, OBX_HI_NAME, p_name, max_len, TRUE);
}

BOOLEAN OBX_ReadUtf8DescrHdr(BT_HDR *p_pkt, UINT8 *p_descr, UINT16 max_len) {
  return obx_read_text_hdr(p_pkt, OBX_HI_DESCRIPTION, p_descr, max_len, TRUE);
}

BOOLEAN OBX_ReadUtf8DestNameHdr(BT_HDR *p_pkt, UINT8 *p_dest, UINT16 max_len) {
  return obx_read_text_hdr(p_pkt, OBX_HI_DEST_NAME, p_dest, max_len, TRUE);
}
