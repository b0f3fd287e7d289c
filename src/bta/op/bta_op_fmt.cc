/* The vCard, vCalendar and vNote engine: table-driven building of objects from property lists,
 * parsing of objects into property lists that point into them, the vCard property filter and
 * the vCard selector. Three settings are kept (filter, selector, operator); callers own every
 * buffer. Every read stays inside the object it is given. */
#include <string.h>

#include "bta/op/bta_op_api.h"
#include "include/bt_trace.h"

// Builds and parses vCard, vCalendar and vNote text from shared tables, in which a property's
// position is the number callers put in tBTA_OP_PROP. The build calls pick a template, and
// bta_op_build_obj measures each property line before writing it between the begin and end
// strings. The parse calls find the begin string and cut what follows into logical lines, whose
// values are pointed to, not copied. The filter mask acts on building vCards, the selector and its
// operator on BTA_OpCheckCard and BTA_OpGetPbSize; these file-wide settings persist until set
// again and take no lock here.
typedef struct {
  const char *p_name;
  UINT8 len; /* the name and its separator; entry 0: the number of entries */
} tBTA_OP_PARAM;

// Tables of this type are indexed by the name field of tBTA_OP_PROP, so inserting or moving an
// entry changes the numbers callers use, and the count in entry 0 must follow.
typedef struct {
  const char *p_name;
  const tBTA_OP_PARAM *p_param_tbl;
  UINT8 len; /* the name, ':' and CR LF; entry 0: the number of properties */
} tBTA_OP_PROP_TBL;

// The masks run parallel to the property table: mask i belongs to property i. The length counts
// index 0 as well, so a name is in range while it is below it.
typedef struct {
  const UINT32 *p_prop_filter_mask;
  UINT8 len;
} tBTA_OP_PROP_FILTER_MASK_TBL;

// One template per object kind and direction. The builder writes both strings and takes min_len as
// the smallest buffer; the parser uses the begin string, its length and the table, and takes
// min_len as the smallest object.
typedef struct {
  const tBTA_OP_PROP_TBL *p_tbl;
  tBTA_OP_FMT fmt;
  const char *p_begin_str;
  const char *p_end_str;
  UINT8 begin_len;
  UINT8 end_len;
  UINT8 min_len;
  const tBTA_OP_PROP_FILTER_MASK_TBL *p_prop_filter_mask_tbl;
} tBTA_OP_OBJ_TBL;

#define P(s) \
  { s, sizeof(s) }
// sizeof counts the terminating zero, which stands in for the colon, and the 2 covers CR LF: TEL
// gives 4 + 2 = 6, its three letters plus three.
#define PROP(s, t) \
  { s, t, sizeof(s) + 2 }

// The index is the value kept in bits 0-2 of a property's parameters, so the order must match the
// BTA_OP_ENCODING_ constants.
static const char *const bta_op_encodings[] = {"", "QUOTED-PRINTABLE", "8BIT", "BASE64", "b"};
#define BTA_OP_NUM_ENCODINGS 4
// The index is the five-bit character set number. UTF-8 is 16 and is therefore stored as 16 << 3 =
// 0x80.
static const char *const bta_op_charsets[] = {
    "",           "BIG5",       "EUC-JP",     "EUC-KR",     "GB2312",     "ISO-2022-JP",
    "ISO-8859-1", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4", "ISO-8859-5", "ISO-8859-6",
    "ISO-8859-7", "ISO-8859-8", "KOI8-R",     "SHIFT_JIS",  "UTF-8"};
#define BTA_OP_NUM_CHARSETS 16
#define BTA_OP_ENC_PREFIX "ENCODING="
#define BTA_OP_CHARSET_PREFIX "CHARSET="
#define BTA_OP_TYPE_PREFIX "TYPE="

// In every parameter table entry i owns bit i + 7 of the parameters, so the order is part of the
// interface and bits 8-15 leave room for eight entries. HOME is entry 5 here and sets 0x1000, but
// in the TEL table it is entry 3 and sets 0x400.
static const tBTA_OP_PARAM bta_op_vcard_adr[] = {{NULL, 6},   P("DOM"),  P("INTL"), P("POSTAL"),
                                                 P("PARCEL"), P("HOME"), P("WORK")};
static const tBTA_OP_PARAM bta_op_vcard_email[] = {{NULL, 3}, P("PREF"), P("INTERNET"), P("X400")};
static const tBTA_OP_PARAM bta_op_vcard_label[] = {{NULL, 7},   P("DOM"),  P("INTL"), P("POSTAL"),
                                                   P("PARCEL"), P("HOME"), P("WORK"), P("PREF")};
static const tBTA_OP_PARAM bta_op_vcard_logo[] = {{NULL, 3}, P("JPEG"), P("TIFF"), P("GIF")};
static const tBTA_OP_PARAM bta_op_vcard_tel[] = {{NULL, 8}, P("PREF"),  P("WORK"),
                                                 P("HOME"), P("VOICE"), P("FAX"),
                                                 P("MSG"),  P("CELL"),  P("PAGER")};
// Entries 1 and 2 must stay the value kinds, with the types starting at 3, because
// bta_op_add_param tests these bits by position. The same holds for the sound table.
static const tBTA_OP_PARAM bta_op_vcard_photo[] = {
    {NULL, 4}, P("VALUE=URI"), P("VALUE=URL"), P("JPEG"), P("GIF")};
static const tBTA_OP_PARAM bta_op_vcard_sound[] = {
    {NULL, 4}, P("VALUE=URI"), P("VALUE=URL"), P("BASIC"), P("WAVE")};
static const tBTA_OP_PARAM bta_op_vcard_call_his_ext[] = {
    {NULL, 3}, P("MISSED"), P("RECEIVED"), P("DIALED")};

// Must equal PHOTO's position in the table below, since the parser compares the property index
// with it to recognise a BASE64 block.
#define BTA_OP_VCARD_PHOTO 17
// The parser takes the first entry that a line's name begins with, so a name that is a prefix of
// another must come after it. N stands behind NOTE and NICKNAME; in front of them it would claim
// their lines.
static const tBTA_OP_PROP_TBL bta_op_vcard_tbl[] = {
    {NULL, NULL, 31},
    PROP("ADR", bta_op_vcard_adr),
    PROP("AGENT", NULL),
    PROP("BDAY", NULL),
    PROP("CATEGORIES", NULL),
    PROP("CLASS", NULL),
    PROP("EMAIL", bta_op_vcard_email),
    PROP("FN", NULL),
    PROP("GEO", NULL),
    PROP("KEY", NULL),
    PROP("LABEL", bta_op_vcard_label),
    PROP("LOGO", bta_op_vcard_logo),
    PROP("MAILER", NULL),
    PROP("NOTE", NULL),
    PROP("NICKNAME", NULL),
    PROP("N", NULL),
    PROP("ORG", NULL),
    PROP("PHOTO", bta_op_vcard_photo),
    PROP("PROID", NULL),
    PROP("REV", NULL),
    PROP("ROLE", NULL),
    PROP("SORT-STRING", NULL),
    PROP("SOUND", bta_op_vcard_sound),
    PROP("TEL", bta_op_vcard_tel),
    PROP("TITLE", NULL),
    PROP("TZ", NULL),
    PROP("X-IRMC-LUID", NULL),
    PROP("URL", NULL),
    PROP("X-IRMC-CALL-DATETIME", bta_op_vcard_call_his_ext),
    PROP("X-BT-SPEEDDIALKEY", NULL),
    PROP("X-BT-UCI", NULL),
    PROP("X-BT-UID", NULL),
};

/* The property-filter bit of each vCard property, by index. */
static const UINT32 bta_op_vcard_prop_filter_mask[] = {
    0,        1u << 5,  1u << 15, 1u << 4,  1u << 24, 1u << 26, 1u << 8,  1u << 1,
    1u << 11, 1u << 22, 1u << 6,  1u << 14, 1u << 9,  1u << 17, 1u << 23, 1u << 2,
    1u << 16, 1u << 3,  1u << 25, 1u << 18, 1u << 13, 1u << 27, 1u << 19, 1u << 7,
    1u << 12, 1u << 10, 1u << 21, 1u << 20, 1u << 28, 1u << 29, 1u << 30, 1u << 31};
// Pairs the masks with their count, 32. TEL, index 23, has mask 0x80, and N, index 15, has mask
// 0x04.
static const tBTA_OP_PROP_FILTER_MASK_TBL bta_op_vcard_filter_tbl = {
    bta_op_vcard_prop_filter_mask, sizeof(bta_op_vcard_prop_filter_mask) / sizeof(UINT32)};

// No entry has a parameter table, so parsing keeps tokens other than encoding and character set as
// raw text, and building ignores parameter bits 8 and up.
static const tBTA_OP_PROP_TBL bta_op_vcal_tbl[] = {
    {NULL, NULL, 42},          PROP("ATTACH", NULL),        PROP("CATEGORIES", NULL),
    PROP("CLASS", NULL),       PROP("COMMENT", NULL),       PROP("DESCRIPTION", NULL),
    PROP("GEO", NULL),         PROP("LOCATION", NULL),      PROP("PERCENT-COMPLETE", NULL),
    PROP("PRIORITY", NULL),    PROP("RESOURCES", NULL),     PROP("STATUS", NULL),
    PROP("SUMMARY", NULL),     PROP("COMPLETED", NULL),     PROP("DTEND", NULL),
    PROP("DUE", NULL),         PROP("DTSTART", NULL),       PROP("DURATION", NULL),
    PROP("FREEBUSY", NULL),    PROP("TRANSP", NULL),        PROP("TZID", NULL),
    PROP("TZNAME", NULL),      PROP("TZOFFSETFROM", NULL),  PROP("TZOFFSETTO", NULL),
    PROP("TZURL", NULL),       PROP("ATTENDEE", NULL),      PROP("CONTACT", NULL),
    PROP("ORGANIZER", NULL),   PROP("RECURRENCE-ID", NULL), PROP("RELATED-TO", NULL),
    PROP("URL", NULL),         PROP("UID", NULL),           PROP("EXDATE", NULL),
    PROP("RDATE", NULL),       PROP("RRULE", NULL),         PROP("ACTION", NULL),
    PROP("REPEAT", NULL),      PROP("TRIGGER", NULL),       PROP("CREATED", NULL),
    PROP("DTSTAMP", NULL),     PROP("LAST-MODIFIED", NULL), PROP("SEQUENCE", NULL),
    PROP("X-IRMC-LUID", NULL),
};

static const tBTA_OP_PROP_TBL bta_op_vnote_tbl[] = {
    {NULL, NULL, 2}, PROP("BODY", NULL), PROP("X-IRMC-LUID", NULL)};

// The lengths leave out the terminating zeros. The vCard 2.1 template gets 26 for its begin
// string, 11 for its end string and 37 as minimum, the size of a card without properties.
#define OBJ(tbl, fmt, b, e, filt) \
  { tbl, fmt, b, e, sizeof(b) - 1, sizeof(e) - 1, sizeof(b) + sizeof(e) - 2, filt }
static const tBTA_OP_OBJ_TBL bta_op_vcard_21_bld =
    OBJ(bta_op_vcard_tbl, BTA_OP_VCARD21_FMT, "BEGIN:VCARD\r\nVERSION:2.1\r\n", "END:VCARD\r\n",
        &bta_op_vcard_filter_tbl);
static const tBTA_OP_OBJ_TBL bta_op_vcard_30_bld =
    OBJ(bta_op_vcard_tbl, BTA_OP_VCARD30_FMT, "BEGIN:VCARD\r\nVERSION:3.0\r\n", "END:VCARD\r\n",
        &bta_op_vcard_filter_tbl);
static const tBTA_OP_OBJ_TBL bta_op_event_bld =
    OBJ(bta_op_vcal_tbl, BTA_OP_ICAL_FMT, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\n",
        "END:VEVENT\r\nEND:VCALENDAR\r\n", NULL);
static const tBTA_OP_OBJ_TBL bta_op_todo_bld =
    OBJ(bta_op_vcal_tbl, BTA_OP_ICAL_FMT, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTODO\r\n",
        "END:VTODO\r\nEND:VCALENDAR\r\n", NULL);
static const tBTA_OP_OBJ_TBL bta_op_journal_bld =
    OBJ(bta_op_vcal_tbl, BTA_OP_ICAL_FMT, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VJOURNAL\r\n",
        "END:VJOURNAL\r\nEND:VCALENDAR\r\n", NULL);
static const tBTA_OP_OBJ_TBL bta_op_vnote_bld = OBJ(
    bta_op_vnote_tbl, BTA_OP_VNOTE_FMT, "BEGIN:VNOTE\r\nVERSION:1.1\r\n", "END:VNOTE\r\n", NULL);
/* The parse templates keep their build counterparts' minimum lengths. */
static const tBTA_OP_OBJ_TBL bta_op_vcard_21_prs = {
    bta_op_vcard_tbl, BTA_OP_VCARD21_FMT, "BEGIN:VCARD\r\n", "END:VCARD\r\n", 13, 11, 37, NULL};
// BTA_OpParseCard has already matched the version, so the begin string stops before the VERSION
// line. That line then reaches the parse loop, matches no table name and is skipped.
static const tBTA_OP_OBJ_TBL bta_op_vcard_30_prs = {
    bta_op_vcard_tbl, BTA_OP_VCARD30_FMT, "BEGIN:VCARD\r\n", "END:VCARD\r\n", 13, 11, 37, NULL};
// Just the outer BEGIN line is matched; the BEGIN and END lines of the components inside match no
// property name and are passed over.
static const tBTA_OP_OBJ_TBL bta_op_vcal_prs = {
    bta_op_vcal_tbl, BTA_OP_ICAL_FMT, "BEGIN:VCALENDAR\r\n", "", 17, 0, 32, NULL};
static const tBTA_OP_OBJ_TBL bta_op_vnote_prs = {
    bta_op_vnote_tbl, BTA_OP_VNOTE_FMT, "BEGIN:VNOTE\r\n", "END:VNOTE\r\n", 13, 11, 37, NULL};

// 0 switches the filter off; otherwise a vCard property is built only when its bit is set.
static UINT32 bta_op_prop_filter_mask;
// Uses the same bit per property as the filter; 0 lets every card pass.
static UINT32 bta_op_selector;
static UINT8 bta_op_selector_op;

/* ---- helpers ---- */

static char bta_op_upper(char c) {
  return (c >= 'a' && c <= 'z') ? (char)(c - ('a' - 'A')) : c;
}

/* Compares at most n characters without regard to case; the difference of the first unequal
 * pair, 0 when equal or at a shared terminator. */
int bta_op_strnicmp(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    // Going through UINT8 makes bytes from 0x80 up compare as larger than ASCII, whether or not
    // char is signed.
    int d = (int)(UINT8)bta_op_upper(a[i]) - (int)(UINT8)bta_op_upper(b[i]);
    if (d != 0 || a[i] == 0)
      return d;
  }
  return 0;
}

/* Case-blind: the n bytes at p (inside the object) begin with s. */
static BOOLEAN bta_op_starts(const UINT8 *p, const UINT8 *p_end, const char *s) {
  size_t n = strlen(s);
  // The remaining length is tested before any byte is read, so an object that ends too early is
  // simply a mismatch.
  if ((size_t)(p_end - p) < n)
    return FALSE;
  for (size_t i = 0; i < n; i++)
    if (bta_op_upper((char)p[i]) != bta_op_upper(s[i]))
      return FALSE;
  return TRUE;
}

/* Where the logical line that starts at p ends: the CR of the first CR LF not followed by a
 * space or a tab (with `qp`, nor preceded by '='), or the object's end. */
static const UINT8 *bta_op_line_end(const UINT8 *p, const UINT8 *p_end, BOOLEAN qp) {
  // For NOTE:ab, CR LF, a space, cd, CR LF the result is the second CR, at offset 12. The fold
  // stays in the text, as nothing here removes it.
  for (const UINT8 *q = p; q + 1 < p_end; q++) {
    if (q[0] != '\r' || q[1] != '\n')
      continue;
    if (q + 2 < p_end && (q[2] == ' ' || q[2] == '\t'))
      continue;
    // The test q > p keeps the look back at q[-1] within the line being scanned.
    if (qp && q > p && q[-1] == '=')
      continue;
    return q;
  }
  return p_end;
}

/* The start of the next logical line after one that ends at `p_eol`. */
static const UINT8 *bta_op_next_line(const UINT8 *p_eol, const UINT8 *p_end) {
  // p_eol is either a CR whose LF is inside the object or p_end itself. Stepping past p_end would
  // break the pointer comparisons in the callers' loops.
  return p_end - p_eol >= 2 ? p_eol + 2 : p_end;
}

/* Finds `s` (exactly) at p or at a later logical line start; NULL when absent. */
static const UINT8 *bta_op_scanstr(const UINT8 *p, const UINT8 *p_end, const char *s) {
  size_t n = strlen(s);
  while (p < p_end) {
    if ((size_t)(p_end - p) >= n && memcmp(p, s, n) == 0)
      return p;
    if (p_end - p < 4)
      break;
    // Moving by logical lines keeps the same text in the middle of a value or on a folded
    // continuation line from being taken for a match.
    p = bta_op_next_line(bta_op_line_end(p, p_end, FALSE), p_end);
  }
  return NULL;
}

// Example for TEL: 0x481 splits into encoding 1 (quoted-printable), character set (0x481 >> 3) &
// 0x1F = 16 (UTF-8) and table bits 0x481 >> 8 = 4, which is entry 3, HOME.
static UINT8 bta_op_enc(UINT32 parameters) {
  return (UINT8)(parameters & 0x07);
}

static UINT8 bta_op_cs(UINT32 parameters) {
  return (UINT8)((parameters >> BTA_OP_CHARSET_SHIFT) & 0x1F);
}

static BOOLEAN bta_op_is_media(const tBTA_OP_PROP_TBL *p_entry) {
  // The table's address decides, so PHOTO and SOUND are media, while LOGO with its own table takes
  // the ordinary path.
  return p_entry->p_param_tbl == bta_op_vcard_photo || p_entry->p_param_tbl == bta_op_vcard_sound;
}

/* A vCard 3.0 property carrying a character set, or an encoding other than "b". */
BOOLEAN bta_op_param_conflict(const tBTA_OP_PROP *p_prop) {
  UINT8 enc = bta_op_enc(p_prop->parameters);
  return bta_op_cs(p_prop->parameters) != 0 || (enc != 0 && enc != BTA_OP_ENCODING_B);
}

/* ---- building ---- */

/* Appends what fits of `n` bytes; the write cursor moves on in any case (the caller measured). */
typedef struct {
  UINT8 *p;
  UINT16 len;
} tBTA_OP_OUT;

// With a NULL buffer only the length grows, which is how bta_op_prop_len measures. With a real
// buffer the size is not checked here, so bta_op_build_obj has to compare need and room first.
static void bta_op_put(tBTA_OP_OUT *p_out, const void *p_src, size_t n) {
  if (p_out->p != NULL)
    memcpy(p_out->p + p_out->len, p_src, n);
  p_out->len = (UINT16)(p_out->len + n);
}

static void bta_op_puts(tBTA_OP_OUT *p_out, const char *s) {
  bta_op_put(p_out, s, strlen(s));
}

/* The parameters of a property as they are written (`p_out->p` NULL: measured only). */
static void bta_op_add_param(tBTA_OP_OUT *p_out, const tBTA_OP_PROP_TBL *p_entry,
                             const tBTA_OP_PROP *p_prop, tBTA_OP_FMT fmt) {
  UINT8 enc = bta_op_enc(p_prop->parameters), cs = bta_op_cs(p_prop->parameters);
  UINT32 bits = p_prop->parameters >> BTA_OP_PARAM_SHIFT;
  const tBTA_OP_PARAM *p_tbl = p_entry->p_param_tbl;
  UINT8 num = p_tbl != NULL ? p_tbl[0].len : 0;
  // Without a table the upper bits name nothing; clearing them also lets the raw parameter text at
  // the end be written.
  if (p_tbl == NULL)
    bits = 0;
  if (enc != 0 && enc <= BTA_OP_NUM_ENCODINGS) {
    bta_op_puts(p_out, ";" BTA_OP_ENC_PREFIX);
    bta_op_puts(p_out, bta_op_encodings[enc]);
  }
  // A character set is not written for media; it belongs to the other branch.
  if (bta_op_is_media(p_entry)) {
    /* Media carry one item: the value kind, or the lowest type. */
    if (bits & 0x01) {
      bta_op_puts(p_out, ";VALUE=URI");
    } else if (bits & 0x02) {
      bta_op_puts(p_out, ";VALUE=URL");
    } else {
      for (UINT8 i = 3; i <= num; i++) {
        if (bits & (1u << (i - 1))) {
          bta_op_puts(p_out, ";" BTA_OP_TYPE_PREFIX);
          bta_op_puts(p_out, p_tbl[i].p_name);
          break;
        }
      }
    }
  } else {
    if (cs != 0 && cs <= BTA_OP_NUM_CHARSETS) {
      bta_op_puts(p_out, ";" BTA_OP_CHARSET_PREFIX);
      bta_op_puts(p_out, bta_op_charsets[cs]);
    }
    BOOLEAN first = TRUE;
    for (UINT8 i = 1; i <= num; i++) {
      if (!(bits & (1u << (i - 1))))
        continue;
      // vCard 3.0 gathers the types in one list: for TEL, 0x4400 becomes ;TYPE=HOME,CELL, while
      // the other formats give ;HOME;CELL. The order is the table's.
      if (fmt == BTA_OP_VCARD30_FMT) {
        bta_op_puts(p_out, first ? ";" BTA_OP_TYPE_PREFIX : ",");
      } else {
        bta_op_puts(p_out, ";");
      }
      bta_op_puts(p_out, p_tbl[i].p_name);
      first = FALSE;
    }
  }
  // Raw text is a fallback for properties with no table bit set, so it is never mixed with names
  // from a table.
  if (bits == 0 && p_prop->p_param != NULL && p_prop->param_len != 0) {
    bta_op_puts(p_out, ";");
    bta_op_put(p_out, p_prop->p_param, p_prop->param_len);
  }
}

/* The room one property's line takes. */
static UINT32 bta_op_prop_len(const tBTA_OP_PROP_TBL *p_entry, const tBTA_OP_PROP *p_prop,
                              tBTA_OP_FMT fmt) {
  // Measuring runs the same routine as writing, so the two cannot drift apart. TEL with HOME and
  // the value 123 in vCard 2.1 needs 6 + 5 + 3 = 14 bytes.
  tBTA_OP_OUT out = {NULL, 0};
  bta_op_add_param(&out, p_entry, p_prop, fmt);
  return (UINT32)p_entry->len + out.len + p_prop->len;
}

static BOOLEAN bta_op_left_out(const tBTA_OP_OBJ_TBL *p_bld, const tBTA_OP_PROP *p_prop) {
  const tBTA_OP_PROP_FILTER_MASK_TBL *p_f = p_bld->p_prop_filter_mask_tbl;
  // With the filter 0x84 just N and TEL remain; FN is dropped as well unless its bit 0x02 is set.
  // Templates without a mask table are not filtered.
  if (bta_op_prop_filter_mask != 0 && p_f != NULL && p_prop->name < p_f->len &&
      !(bta_op_prop_filter_mask & p_f->p_prop_filter_mask[p_prop->name]))
    return TRUE;
  if (p_prop->len == 0 || p_prop->p_data == NULL)
    return TRUE;
  // Such a property is silently omitted from a 3.0 card and does not make the build fail.
  return p_bld->fmt == BTA_OP_VCARD30_FMT && p_prop->parameters != 0 &&
         bta_op_param_conflict(p_prop);
}

static tBTA_OP_STATUS bta_op_build_obj(const tBTA_OP_OBJ_TBL *p_bld, UINT8 *p_buf, UINT16 *p_len,
                                       const tBTA_OP_PROP *p_prop, UINT8 num_prop) {
  // This test must come first: it ensures that the begin and end strings fit and that the
  // subtraction for room below cannot go under zero.
  if (*p_len < p_bld->min_len) {
    *p_len = 0;
    return BTA_OP_MEM;
  }
  tBTA_OP_OUT out = {p_buf, 0};
  bta_op_put(&out, p_bld->p_begin_str, p_bld->begin_len);
  // The end string's space is set aside from the start, so the object can be closed whatever
  // happens in the loop. A 51-byte buffer for vCard 2.1 leaves 51 - 26 - 11 = 14 bytes for
  // properties.
  UINT32 room = (UINT32)*p_len - p_bld->begin_len - p_bld->end_len;
  tBTA_OP_STATUS result = BTA_OP_OK;
  const tBTA_OP_PROP_TBL *p_tbl = p_bld->p_tbl;
  for (UINT8 i = 0; i < num_prop && p_prop != NULL; i++) {
    const tBTA_OP_PROP *p = &p_prop[i];
    // The name is checked before it indexes the table; 0 would hit the count entry, which has no
    // text.
    if (p->name == 0 || p->name > p_tbl[0].len) {
      result = BTA_OP_FAIL;
      break;
    }
    if (bta_op_left_out(p_bld, p))
      continue;
    const tBTA_OP_PROP_TBL *p_entry = &p_tbl[p->name];
    UINT32 need = bta_op_prop_len(p_entry, p, p_bld->fmt);
    // Building stops at the first property that does not fit; later ones are not tried even if
    // they are shorter.
    if (need > room) {
      result = BTA_OP_MEM;
      break;
    }
    bta_op_puts(&out, p_entry->p_name);
    bta_op_add_param(&out, p_entry, p, p_bld->fmt);
    bta_op_puts(&out, ":");
    bta_op_put(&out, p->p_data, p->len);
    bta_op_puts(&out, "\r\n");
    room -= need;
  }
  // Also reached after a failure, so the buffer then holds a closed object with the properties
  // written so far, and the returned length covers it.
  bta_op_put(&out, p_bld->p_end_str, p_bld->end_len);
  *p_len = out.len;
  return result;
}

tBTA_OP_STATUS BTA_OpBuildCard(UINT8 *p_card, UINT16 *p_len, tBTA_OP_FMT fmt,
                               const tBTA_OP_PROP *p_prop, UINT8 num_prop) {
  // Both versions share the property table and differ in the VERSION line, the way types are
  // written and the 3.0 conflict rule. Other formats give length 0 and BTA_OP_FAIL.
  if (fmt == BTA_OP_VCARD21_FMT)
    return bta_op_build_obj(&bta_op_vcard_21_bld, p_card, p_len, p_prop, num_prop);
  if (fmt == BTA_OP_VCARD30_FMT)
    return bta_op_build_obj(&bta_op_vcard_30_bld, p_card, p_len, p_prop, num_prop);
  *p_len = 0;
  return BTA_OP_FAIL;
}

tBTA_OP_STATUS BTA_OpBuildCal(UINT8 *p_cal, UINT16 *p_len, const tBTA_OP_PROP *p_prop,
                              UINT8 num_prop, tBTA_OP_VCAL vcal_type) {
  // Any type other than event and journal is built as a to-do.
  const tBTA_OP_OBJ_TBL *p_bld = vcal_type == BTA_OP_VCAL_EVENT     ? &bta_op_event_bld
                                 : vcal_type == BTA_OP_VCAL_JOURNAL ? &bta_op_journal_bld
                                                                    : &bta_op_todo_bld;
  return bta_op_build_obj(p_bld, p_cal, p_len, p_prop, num_prop);
}

tBTA_OP_STATUS BTA_OpBuildNote(UINT8 *p_note, UINT16 *p_len, const tBTA_OP_PROP *p_prop,
                               UINT8 num_prop) {
  return bta_op_build_obj(&bta_op_vnote_bld, p_note, p_len, p_prop, num_prop);
}

/* ---- parsing ---- */

/* One parameter token [p, p_tok_end) of property `p_out`. Returns whether it switched
 * quoted-printable on. */
static BOOLEAN bta_op_parse_param(const tBTA_OP_PROP_TBL *p_entry, tBTA_OP_PROP *p_out,
                                  const UINT8 *p, const UINT8 *p_tok_end, BOOLEAN *p_qp) {
  // The result tells whether the token was used up here; quoted-printable is reported through p_qp
  // alone. FALSE comes back only for a token that is neither encoding nor character set on a
  // property without a table, and the caller then keeps it as raw text.
  size_t n = (size_t)(p_tok_end - p);
  size_t el = strlen(BTA_OP_ENC_PREFIX), cl = strlen(BTA_OP_CHARSET_PREFIX);
  *p_qp = FALSE;
  if (n > el && bta_op_starts(p, p_tok_end, BTA_OP_ENC_PREFIX)) {
    for (UINT8 i = 1; i <= BTA_OP_NUM_ENCODINGS; i++) {
      // The lengths must agree as well, since the comparison alone accepts a prefix. An unknown
      // encoding is consumed without changing the parameters.
      if (n - el == strlen(bta_op_encodings[i]) &&
          bta_op_starts(p + el, p_tok_end, bta_op_encodings[i])) {
        p_out->parameters = (p_out->parameters & ~0x07u) | i;
        *p_qp = i == BTA_OP_ENCODING_QP;
        return TRUE;
      }
    }
    return TRUE;
  }
  if (n > cl && bta_op_starts(p, p_tok_end, BTA_OP_CHARSET_PREFIX)) {
    for (UINT8 i = 1; i <= BTA_OP_NUM_CHARSETS; i++) {
      // Without the length test ISO-8859-15 would be taken for ISO-8859-1.
      if (n - cl == strlen(bta_op_charsets[i]) &&
          bta_op_starts(p + cl, p_tok_end, bta_op_charsets[i])) {
        p_out->parameters = (p_out->parameters & ~(0x1Fu << BTA_OP_CHARSET_SHIFT)) |
                            ((UINT32)i << BTA_OP_CHARSET_SHIFT);
        return TRUE;
      }
    }
    return TRUE;
  }
  const tBTA_OP_PARAM *p_tbl = p_entry->p_param_tbl;
  if (p_tbl != NULL) {
    size_t tl = strlen(BTA_OP_TYPE_PREFIX);
    // The prefix is optional, so HOME and TYPE=HOME set the same bit. This also covers
    // TYPE=HOME,CELL, where the caller splits at the comma and CELL arrives without a prefix.
    if (n > tl && bta_op_starts(p, p_tok_end, BTA_OP_TYPE_PREFIX)) {
      p += tl;
      n -= tl;
    }
    for (UINT8 i = p_tbl[0].len; i >= 1; i--) {
      if (n == strlen(p_tbl[i].p_name) && bta_op_starts(p, p + n, p_tbl[i].p_name)) {
        // Mirrors the builder, which shifts by 8 and tests bit i - 1: CELL is entry 7 of the TEL
        // table and sets bit 14, 0x4000. A name not in the table is dropped.
        p_out->parameters |= 1u << (i + 7);
        break;
      }
    }
    return TRUE;
  }
  return FALSE;
}

static tBTA_OP_STATUS bta_op_parse_obj(const tBTA_OP_OBJ_TBL *p_prs, tBTA_OP_PROP *p_prop,
                                       UINT8 *p_num_prop, UINT8 *p_obj, UINT16 len) {
  UINT8 max = *p_num_prop;
  *p_num_prop = 0;
  // This also handles a NULL object for BTA_OpParseNote, which passes its arguments on unchecked.
  // The count has been set to 0 by then.
  if (p_obj == NULL || len < p_prs->min_len)
    return BTA_OP_FAIL;
  const UINT8 *p_end = p_obj + len;
  const UINT8 *p = bta_op_scanstr(p_obj, p_end, p_prs->p_begin_str);
  if (p == NULL)
    return BTA_OP_FAIL;
  p += p_prs->begin_len;
  const tBTA_OP_PROP_TBL *p_tbl = p_prs->p_tbl;
  UINT8 found = 0;
  // A full array ends the loop without an error, so the result is still BTA_OP_OK and further
  // properties go unreported.
  while (p < p_end && found < max) {
    const UINT8 *p_eol = bta_op_line_end(p, p_end, FALSE);
    /* The name runs to the first '.', ';' or ':'; a group prefix before '.' is passed over. */
    const UINT8 *q = p;
    while (q < p_eol && *q != '.' && *q != ';' && *q != ':')
      q++;
    // For item1.TEL:5 the start moves to TEL and the search for the delimiter begins again there.
    if (q < p_eol && *q == '.') {
      p = q + 1;
      q = p;
      while (q < p_eol && *q != ';' && *q != ':')
        q++;
    }
    if (q >= p_eol) {
      APPL_TRACE_WARNING("Skip one line");
      p = bta_op_next_line(p_eol, p_end);
      continue;
    }
    UINT16 name = 0;
    // The first entry that matches as a prefix wins, which is why the table order matters.
    for (UINT16 i = 1; i <= p_tbl[0].len; i++) {
      size_t nl = strlen(p_tbl[i].p_name);
      if ((size_t)(q - p) >= nl && bta_op_starts(p, q, p_tbl[i].p_name)) {
        name = i;
        break;
      }
    }
    if (name == 0) {
      p = bta_op_next_line(p_eol, p_end);
      continue;
    }
    tBTA_OP_PROP *p_out = &p_prop[found];
    p_out->name = name;
    p_out->parameters = 0;
    BOOLEAN qp = FALSE;
    /* Parameters, separated by ';' or ',', up to the ':'. */
    while (q < p_eol && *q != ':') {
      const UINT8 *p_tok = q + 1, *p_tok_end = p_tok;
      while (p_tok_end < p_eol && *p_tok_end != ';' && *p_tok_end != ',' && *p_tok_end != ':')
        p_tok_end++;
      BOOLEAN tok_qp = FALSE;
      if (!bta_op_parse_param(&p_tbl[name], p_out, p_tok, p_tok_end, &tok_qp)) {
        if (p_out->p_param == NULL)
          p_out->p_param = (UINT8 *)p_tok;
        p_out->param_len =
            (UINT16)(p_out->param_len + (p_tok_end - p_tok) + (p_out->param_len != 0 ? 1 : 0));
      }
      qp = tok_qp;
      q = p_tok_end;
    }
    // found has not been advanced yet, so the next property reuses this slot.
    if (q >= p_eol) {
      /* no value: the line is passed over */
      p = bta_op_next_line(p_eol, p_end);
      continue;
    }
    const UINT8 *p_val = q + 1;
    // When qp is set, the end is searched again from the value, because a line break after '='
    // continues the value and the first search stopped there.
    if (qp)
      p_eol = bta_op_line_end(p_val, p_end, TRUE);
    if (name == BTA_OP_VCARD_PHOTO && p_tbl == bta_op_vcard_tbl &&
        bta_op_enc(p_out->parameters) == BTA_OP_ENCODING_BASE64) {
      /* A BASE64 block runs on to the first CR LF followed by neither a space, a tab nor a
       * CR. */
      const UINT8 *r = p_val;
      p_eol = p_end;
      for (; r + 1 < p_end; r++) {
        // Accepting a following CR carries the block over to an empty line: after data, CR LF, CR
        // LF, END the value stops at the second CR LF and includes the first.
        if (r[0] == '\r' && r[1] == '\n' &&
            !(r + 2 < p_end && (r[2] == ' ' || r[2] == '\t' || r[2] == '\r'))) {
          p_eol = r;
          break;
        }
      }
    }
    // The value is neither copied nor terminated, so it must be read with its length and the
    // object must outlive the property list. Folds inside it are still present.
    p_out->p_data = (UINT8 *)p_val;
    p_out->len = (UINT16)(p_eol - p_val);
    found++;
    p = bta_op_next_line(p_eol, p_end);
  }
  *p_num_prop = found;
  return BTA_OP_OK;
}

tBTA_OP_STATUS BTA_OpParseCard(tBTA_OP_PROP *p_prop, UINT8 *p_num_prop, UINT8 *p_card, UINT16 len) {
  const UINT8 *p_end = p_card != NULL ? p_card + len : NULL;
  // The VERSION line must directly follow BEGIN, in this exact case. Version 2.1 is looked for
  // first and wins if the buffer holds cards of both versions.
  if (p_card != NULL && bta_op_scanstr(p_card, p_end, "BEGIN:VCARD\r\nVERSION:2.1\r\n") != NULL)
    return bta_op_parse_obj(&bta_op_vcard_21_prs, p_prop, p_num_prop, p_card, len);
  if (p_card != NULL && bta_op_scanstr(p_card, p_end, "BEGIN:VCARD\r\nVERSION:3.0\r\n") != NULL)
    return bta_op_parse_obj(&bta_op_vcard_30_prs, p_prop, p_num_prop, p_card, len);
  *p_num_prop = 0;
  return BTA_OP_FAIL;
}

tBTA_OP_STATUS BTA_OpParseCal(tBTA_OP_PROP *p_prop, UINT8 *p_num_prop, UINT8 *p_cal, UINT16 len,
                              tBTA_OP_VCAL *p_vcal_type) {
  static const struct {
    const char *s;
    tBTA_OP_VCAL type;
  } kinds[] = {{"BEGIN:VTODO\r\n", BTA_OP_VCAL_TODO},
               {"BEGIN:VEVENT\r\n", BTA_OP_VCAL_EVENT},
               {"BEGIN:VJOURNAL\r\n", BTA_OP_VCAL_JOURNAL}};
  if (p_cal != NULL) {
    // The order of the list decides when several kinds are present: an object with both VTODO and
    // VEVENT is reported as a to-do, and the properties of both land in one list.
    for (const auto &k : kinds) {
      if (bta_op_scanstr(p_cal, p_cal + len, k.s) != NULL) {
        *p_vcal_type = k.type;
        return bta_op_parse_obj(&bta_op_vcal_prs, p_prop, p_num_prop, p_cal, len);
      }
    }
  }
  *p_num_prop = 0;
  return BTA_OP_FAIL;
}

tBTA_OP_STATUS BTA_OpParseNote(tBTA_OP_PROP *p_prop, UINT8 *p_num_prop, UINT8 *p_note, UINT16 len) {
  return bta_op_parse_obj(&bta_op_vnote_prs, p_prop, p_num_prop, p_note, len);
}

/* ---- filter and selector ---- */

void bta_op_set_prop_filter_mask(UINT32 mask) {
  bta_op_prop_filter_mask = mask;
}

void BTA_OpSetCardPropFilterMask(UINT32 mask) {
  bta_op_set_prop_filter_mask(mask);
}

void BTA_OpSetCardSelectorOperator(UINT32 selector, UINT8 selector_op) {
  // The selector and operator are stored unchecked; any operator other than BTA_OP_SEL_OP_AND
  // later works as OR.
  bta_op_selector = selector;
  bta_op_selector_op = selector_op;
}

/* The vCard property index of a name, compared whole without regard to case; 0 when none. */
static UINT16 bta_op_vcard_index(const char *p_name) {
  // Equal lengths are required because the comparison covers only the length of p_name; N would
  // otherwise find NOTE.
  for (UINT16 i = 1; i <= bta_op_vcard_tbl[0].len; i++)
    if (p_name != NULL && strlen(p_name) == strlen(bta_op_vcard_tbl[i].p_name) &&
        bta_op_strnicmp(p_name, bta_op_vcard_tbl[i].p_name, strlen(p_name)) == 0)
      return i;
  return 0;
}

tBTA_OP_STATUS BTA_OpGetCardProperty(UINT8 *p_value, UINT16 *p_len, const tBTA_OP_PROP *p_prop,
                                     UINT8 num_prop, const char *p_name) {
  UINT16 want = bta_op_vcard_index(p_name);
  for (UINT8 i = 0; want != 0 && i < num_prop; i++) {
    if (p_prop[i].name != want)
      continue;
    // Only the first property of that name is considered. If it is too long the call fails and
    // leaves the length untouched; a copied value gets no terminating zero.
    if (p_prop[i].len > *p_len)
      return BTA_OP_FAIL;
    if (p_prop[i].len != 0)
      memcpy(p_value, p_prop[i].p_data, p_prop[i].len);
    *p_len = p_prop[i].len;
    return BTA_OP_OK;
  }
  return BTA_OP_FAIL;
}

/* Whether a card with these properties present (by index) passes the selector. */
static BOOLEAN bta_op_selector_passes(const BOOLEAN *p_present) {
  if (bta_op_selector == 0)
    return TRUE;
  // With selector 0x84 (N and TEL) a card that has only N passes under OR and fails under AND. Bit
  // 0 belongs to no property, so selector 0x01 passes every card under AND and none under OR.
  BOOLEAN any = FALSE, all = TRUE;
  for (UINT16 i = 1; i <= bta_op_vcard_tbl[0].len; i++) {
    if (!(bta_op_selector & bta_op_vcard_prop_filter_mask[i]))
      continue;
    any = any || p_present[i];
    all = all && p_present[i];
  }
  return bta_op_selector_op == BTA_OP_SEL_OP_AND ? all : any;
}

tBTA_OP_STATUS BTA_OpCheckCard(const tBTA_OP_PROP *p_prop, UINT8 num_prop) {
  // Indexes 0 to 31 cover the vCard table; a longer table needs a larger array here and in
  // BTA_OpGetPbSize. The bound below also matters for calendar lists, whose names go up to 42.
  BOOLEAN present[32] = {FALSE};
  for (UINT8 i = 0; i < num_prop; i++)
    if (p_prop[i].name < 32)
      present[p_prop[i].name] = TRUE;
  return bta_op_selector_passes(present) ? BTA_OP_OK : BTA_OP_FAIL;
}

tBTA_OP_STATUS BTA_OpGetPbSize(const UINT8 *p_start, const UINT8 *p_end, UINT16 *p_pb_size) {
  UINT16 count = 0;
  if (p_start == NULL || p_end == NULL || p_end < p_start) {
    *p_pb_size = 0;
    return BTA_OP_FAIL;
  }
  const UINT8 *p = p_start;
  // After each card the search goes on from its END line, so neighbouring cards are found one
  // after another. No card at all is a success with count 0.
  while ((p = bta_op_scanstr(p, p_end, "BEGIN:VCARD\r\n")) != NULL) {
    p += strlen("BEGIN:VCARD\r\n");
    BOOLEAN present[32] = {FALSE};
    // The length test keeps memcmp inside the buffer. A last card without an END line runs to
    // p_end and is still tested and counted.
    while (p < p_end && !(p_end - p >= 11 && memcmp(p, "END:VCARD\r\n", 11) == 0)) {
      const UINT8 *p_eol = bta_op_line_end(p, p_end, FALSE);
      /* A selected property is present when a line starts with its whole name. */
      for (UINT16 i = 1; i <= bta_op_vcard_tbl[0].len; i++) {
        size_t nl = strlen(bta_op_vcard_tbl[i].p_name);
        // Requiring more bytes than the name makes p[nl] readable, and the delimiter test keeps
        // NOTE: from counting as N. Case matters here, unlike in the parser.
        if ((size_t)(p_eol - p) > nl && memcmp(p, bta_op_vcard_tbl[i].p_name, nl) == 0 &&
            (p[nl] == ':' || p[nl] == ';'))
          present[i] = TRUE;
      }
      p = bta_op_next_line(p_eol, p_end);
    }
    if (bta_op_selector_passes(present))
      count++;
  }
  APPL_TRACE_DEBUG("size %d", count);
  *p_pb_size = count;
  return BTA_OP_OK;
}
