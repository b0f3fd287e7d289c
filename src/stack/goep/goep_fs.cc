/* What the OBEX file servers share about names and folder listings: a peer's Name or DestName
 * header read as UTF-8 and checked before it may become a path, the lines of a folder listing
 * document and the packets that carry it, and the user id of an authentication challenge. */
#include <stdio.h>
#include <string.h>

#include "gki/gki.h"
#include "stack/goep/goep_api.h"
#include "stack/obx/obx_api.h"

const char goep_list_hdr[] =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n"
    "<folder-listing version=\"1.0\">\n";
const char goep_list_parent[] = " <parent-folder/>\n";
const char goep_list_trailer[] = "</folder-listing>";
static_assert(GOEP_LIST_HDR_LEN == sizeof(goep_list_hdr) - 1, "listing header");
static_assert(GOEP_LIST_PARENT_LEN == sizeof(goep_list_parent) - 1, "listing parent");
static_assert(GOEP_LIST_TRAILER_LEN == sizeof(goep_list_trailer) - 1, "listing trailer");

/* One plain component: not empty, no separator of either kind, not "." or "..". */
static BOOLEAN goep_plain(const char *p, size_t len) {
  if (len == 0 || (len == 1 && p[0] == '.') || (len == 2 && p[0] == '.' && p[1] == '.'))
    return FALSE;
  for (size_t i = 0; i < len; i++)
    if (p[i] == '/' || p[i] == '\\')
      return FALSE;
  return TRUE;
}

/* A character a name may hold: a folder listing must be able to show it, and an XML document
 * holds no control character (a tab or line break in an attribute would not survive either)
 * and neither U+FFFE nor U+FFFF. */
static BOOLEAN goep_name_char_ok(UINT32 c) {
  return c >= 0x20 && c != 0xFFFE && c != 0xFFFF;
}

/* Well-formed UTF-16 of characters a name may hold: surrogates only in pairs. */
static BOOLEAN goep_utf16_ok(const UINT16 *p_units, UINT16 units) {
  for (UINT16 i = 0; i < units; i++) {
    UINT16 c = p_units[i];
    if (!goep_name_char_ok(c))
      return FALSE;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= units || p_units[i + 1] < 0xDC00 || p_units[i + 1] > 0xDFFF)
        return FALSE;
      i++;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return FALSE;
    }
  }
  return TRUE;
}

/* Bytes the UTF-8 form of well-formed UTF-16 takes. */
static UINT16 goep_utf8_len(const UINT16 *p_units, UINT16 units) {
  UINT16 need = 0;
  for (UINT16 i = 0; i < units; i++) {
    UINT16 c = p_units[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      need = (UINT16)(need + 4);
      i++;
    } else {
      need = (UINT16)(need + (c <= 0x7F ? 1 : c <= 0x7FF ? 2 : 3));
    }
  }
  return need;
}

tGOEP_NAME goep_read_name(BT_HDR *p_pkt, UINT8 hi, char *p_buf, UINT16 max_len, BOOLEAN is_dest) {
  p_buf[0] = 0;
  if (OBX_CheckHdr(p_pkt, hi) == NULL)
    return GOEP_NAME_ABSENT;
  /* The units as sent: one more than a name may hold shows a name that is too long. */
  UINT16 cap = (UINT16)(max_len + 2);
  UINT16 *p_units = (UINT16 *)GKI_getbuf((UINT16)(cap * sizeof(UINT16)));
  if (p_units == NULL)
    return GOEP_NAME_BAD;
  UINT16 units = cap;
  tGOEP_NAME result = GOEP_NAME_OK;
  if (!OBX_ReadUnicodeHdr(p_pkt, hi, p_units, &units)) {
    result = GOEP_NAME_ABSENT;
  } else {
    /* A terminator may close the text; a 0 unit anywhere else is refused. */
    if (units != 0 && p_units[units - 1] == 0)
      units--;
    if (!goep_utf16_ok(p_units, units) || goep_utf8_len(p_units, units) > max_len) {
      result = GOEP_NAME_BAD;
    } else {
      UINT16 out = utfc_16_to_8((UINT8 *)p_buf, (UINT16)(max_len + 1), p_units, units);
      /* Every unit must have made it: a name cut short would name another object. */
      if (out != goep_utf8_len(p_units, units))
        result = GOEP_NAME_BAD;
    }
  }
  GKI_freebuf(p_units);
  if (result == GOEP_NAME_OK && p_buf[0] != 0) {
    const char *p = p_buf;
    if (is_dest && (*p == '/' || *p == '\\'))
      p++;
    /* Every component between '/' must be plain. */
    for (;;) {
      const char *p_end = strchr(p, '/');
      size_t len = p_end != NULL ? (size_t)(p_end - p) : strlen(p);
      if (!goep_plain(p, len) || (p_end != NULL && !is_dest)) {
        result = GOEP_NAME_BAD;
        break;
      }
      if (p_end == NULL)
        break;
      p = p_end + 1;
    }
  }
  if (result != GOEP_NAME_OK)
    p_buf[0] = 0;
  return result;
}

/* The text of a name in an attribute value, with the characters XML reserves escaped; what
 * does not fit is left out whole. */
size_t goep_escape(char *p_out, size_t room, const char *p_name) {
  size_t n = 0;
  for (const char *p = p_name; *p != 0; p++) {
    const char *rep = NULL;
    switch (*p) {
      case '&':
        rep = "&amp;";
        break;
      case '<':
        rep = "&lt;";
        break;
      case '>':
        rep = "&gt;";
        break;
      case '"':
        rep = "&quot;";
        break;
      case '\'':
        rep = "&apos;";
        break;
      default:
        break;
    }
    size_t len = rep != NULL ? strlen(rep) : 1;
    if (n + len + 1 > room)
      break;
    if (rep != NULL)
      memcpy(p_out + n, rep, len);
    else
      p_out[n] = *p;
    n += len;
  }
  p_out[n] = 0;
  return n;
}

/* Whether a name found on disk is well-formed UTF-8 (shortest forms, no surrogates, nothing
 * above U+10FFFF) of characters a name may hold: only such a name can stand in a listing. */
static BOOLEAN goep_utf8_name_ok(const char *p_name) {
  const UINT8 *p = (const UINT8 *)p_name;
  while (*p != 0) {
    UINT8 b = *p;
    UINT32 c;
    int more;
    if (b < 0x80) {
      c = b;
      more = 0;
    } else if (b >= 0xC2 && b <= 0xDF) {
      c = b & 0x1F;
      more = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      c = b & 0x0F;
      more = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
      c = b & 0x07;
      more = 3;
    } else {
      return FALSE;
    }
    p++;
    for (int i = 0; i < more; i++, p++) {
      if ((*p & 0xC0) != 0x80)
        return FALSE;
      c = (c << 6) | (*p & 0x3F);
    }
    if ((more == 2 && c < 0x800) || (more == 3 && (c < 0x10000 || c > 0x10FFFF)) ||
        (c >= 0xD800 && c <= 0xDFFF) || !goep_name_char_ok(c))
      return FALSE;
  }
  return TRUE;
}

UINT16 goep_list_entry_text(char *p_out, UINT16 out_size, const char *p_name, UINT32 filesize,
                            const char *p_crtime, UINT8 mode) {
  /* A name no XML document can hold is left out: one such entry would spoil the listing. */
  if (!goep_utf8_name_ok(p_name))
    return 0;
  char name[GOEP_LIST_ENTRY_SCRATCH / 2];
  goep_escape(name, sizeof(name), p_name);
  int n;
  if (mode & GOEP_A_DIR)
    n = snprintf(p_out, out_size, " <folder name=\"%s\"/>\n", name);
  else if (p_crtime != NULL && p_crtime[0] != 0)
    n = snprintf(p_out, out_size,
                 " <file name=\"%s\" size=\"%u\" user-perm=\"R%s\" created=\"%s\"/>\n", name,
                 (unsigned)filesize, (mode & GOEP_A_RDONLY) ? "" : "WD", p_crtime);
  else
    n = snprintf(p_out, out_size, " <file name=\"%s\" size=\"%u\" user-perm=\"R%s\"/>\n", name,
                 (unsigned)filesize, (mode & GOEP_A_RDONLY) ? "" : "WD");
  return n > 0 && n < out_size ? (UINT16)n : 0;
}

BOOLEAN goep_type_hdr_is(BT_HDR *p_pkt, const char *type, BOOLEAN any_case) {
  UINT8 *p_type = NULL;
  UINT16 len = 0;
  const UINT16 want = (UINT16)strlen(type);
  if (!OBX_ReadTypeHdr(p_pkt, &p_type, &len) || p_type == NULL)
    return FALSE;
  /* The whole type, with or without its terminator. */
  if (len == want + 1 && p_type[want] == 0)
    len--;
  if (len != want)
    return FALSE;
  for (UINT16 i = 0; i < want; i++) {
    UINT8 c = p_type[i];
    if (any_case && c >= 'A' && c <= 'Z')
      c = (UINT8)(c + ('a' - 'A'));
    if (c != (UINT8)type[i])
      return FALSE;
  }
  return TRUE;
}

BOOLEAN goep_find_app_param(BT_HDR *p_pkt, UINT8 tag, UINT8 **pp_value, UINT8 *p_len) {
  UINT8 *p = NULL;
  UINT16 len = 0;
  *pp_value = NULL;
  *p_len = 0;
  if (p_pkt == NULL || !OBX_ReadByteStrHdr(p_pkt, OBX_HI_APP_PARMS, &p, &len, 0) || p == NULL)
    return FALSE;
  UINT16 i = 0;
  while (i + 2 <= len) {
    UINT8 t = p[i], l = p[i + 1];
    if (i + 2 + l > len)
      return FALSE;
    if (t == tag) {
      *pp_value = p + i + 2;
      *p_len = l;
      return TRUE;
    }
    i = (UINT16)(i + 2 + l);
  }
  return FALSE;
}

BOOLEAN goep_list_start(tGOEP_OBX_PKT *p_obx, BOOLEAN first, BOOLEAN is_root) {
  p_obx->offset = 0;
  p_obx->bytes_left = 0; /* 0 asks for all the room */
  p_obx->p_start = OBX_AddBodyStart(p_obx->p_pkt, &p_obx->bytes_left);
  UINT16 keep = (UINT16)(GOEP_LIST_TRAILER_LEN + (first ? GOEP_LIST_HDR_LEN : 0) +
                         (first && !is_root ? GOEP_LIST_PARENT_LEN : 0));
  if (p_obx->p_start == NULL || p_obx->bytes_left < keep)
    return FALSE;
  p_obx->bytes_left = (UINT16)(p_obx->bytes_left - GOEP_LIST_TRAILER_LEN);
  if (first) {
    memcpy(p_obx->p_start, goep_list_hdr, GOEP_LIST_HDR_LEN);
    p_obx->offset = GOEP_LIST_HDR_LEN;
    p_obx->bytes_left = (UINT16)(p_obx->bytes_left - GOEP_LIST_HDR_LEN);
    if (!is_root) {
      memcpy(p_obx->p_start + p_obx->offset, goep_list_parent, GOEP_LIST_PARENT_LEN);
      p_obx->offset = (UINT16)(p_obx->offset + GOEP_LIST_PARENT_LEN);
      p_obx->bytes_left = (UINT16)(p_obx->bytes_left - GOEP_LIST_PARENT_LEN);
    }
  }
  return TRUE;
}

UINT8 goep_list_put(tGOEP_OBX_PKT *p_obx, const char *p_text, UINT16 len, UINT16 *p_sent) {
  if (*p_sent > len) {
    *p_sent = 0;
    return OBX_RSP_INTERNAL_SERVER_ERROR;
  }
  UINT16 rest = (UINT16)(len - *p_sent);
  UINT8 rsp = OBX_RSP_PARTIAL_CONTENT;
  if (rest > p_obx->bytes_left) {
    if (*p_sent == 0 && p_obx->offset != 0)
      return OBX_RSP_CONTINUE; /* the whole line opens the next packet */
    if (p_obx->bytes_left == 0)
      return 0;
    rest = p_obx->bytes_left;
    rsp = OBX_RSP_CONTINUE;
  }
  if (rest != 0) {
    memcpy(p_obx->p_start + p_obx->offset, p_text + *p_sent, rest);
    p_obx->offset = (UINT16)(p_obx->offset + rest);
    p_obx->bytes_left = (UINT16)(p_obx->bytes_left - rest);
  }
  *p_sent = rsp == OBX_RSP_CONTINUE ? (UINT16)(*p_sent + rest) : 0;
  return rsp;
}

BT_HDR *goep_list_end(tGOEP_OBX_PKT *p_obx, UINT8 rsp) {
  BT_HDR *p_pkt = p_obx->p_pkt;
  p_obx->p_pkt = NULL;
  if (rsp == OBX_RSP_CONTINUE) {
    OBX_AddBodyEnd(p_pkt, p_obx->p_start, p_obx->offset, FALSE);
  } else if (rsp == OBX_RSP_OK) {
    memcpy(p_obx->p_start + p_obx->offset, goep_list_trailer, GOEP_LIST_TRAILER_LEN);
    p_obx->offset = (UINT16)(p_obx->offset + GOEP_LIST_TRAILER_LEN);
    OBX_AddBodyEnd(p_pkt, p_obx->p_start, p_obx->offset, TRUE);
  } else {
    if (p_pkt != NULL)
      GKI_freebuf(p_pkt);
    p_pkt = NULL;
  }
  return p_pkt;
}

void goep_read_auth(BT_HDR *p_pkt, UINT8 **pp_userid, UINT8 *p_userid_len,
                    BOOLEAN *p_userid_required) {
  BOOLEAN is_challenged = FALSE;
  tOBX_AUTH_OPT options = OBX_AO_NONE;
  *pp_userid = NULL;
  *p_userid_len = 0;
  if (p_pkt != NULL)
    OBX_ReadAuthParams(p_pkt, pp_userid, p_userid_len, &is_challenged, &options);
  if (*pp_userid == NULL)
    *p_userid_len = 0;
  *p_userid_required = (options & OBX_AO_USR_ID) ? TRUE : FALSE;
}
