/* Reading received imaging XML objects. The XML parser reports each element, attribute and
 * element end; the callback records the ones allowed where they stand as properties (anything
 * else as "unknown", ignored with everything inside it), and after each pass the properties of
 * complete start tags fill the caller's record, values resolved as they are taken. A start tag
 * cut at the end of a piece records nothing: the parser reports it whole with the next piece. Only
 * the object kind the caller expects is ever written into its record, and arrays never grow past
 * its buffer. */
#include <string.h>

#include "stack/bip/bip_int.h"

namespace {

/* Tokens. */
enum XpTok : UINT8 {
  // The values are indexes and their order matters. Each is the place of its name in bip_xp_ttbl;
  // 1 to 15 also pick the element's list in bip_xp_ptbl; 1 to 6 are the objects themselves. The
  // code tells elements from attributes by comparing with T_PREFER, so a new element must go
  // before it, with both tables moved along.
  T_ATTACH_DESC = 1,
  T_IMG_CAPS,
  T_IMG_DESC,
  T_IMG_HDL_DESC,
  T_IMG_PROPS,
  T_IMG_LIST,
  T_ATTACHMENT,
  T_ATTACH_FMTS,
  T_IMAGE,
  T_IMG_FMTS,
  T_NATIVE,
  T_VARIANT,
  T_DPOF,
  T_FILTER,
  T_PREFER,
  T_CHARSET,
  T_CONT_TYPE,
  T_CREATED,
  T_ENCODING,
  T_MODIFIED,
  T_MAXSIZE,
  T_NAME,
  T_PIXEL,
  T_SIZE,
  T_TRANSFORM,
  T_HANDLE,
  T_FNAME,
  T_TYPE,
  T_CHAR_STAMP,
  T_INDEX_PRINT,
  T_MULTI_PRINT,
  T_NUM_SETS,
  T_SIZE_PRINT,
  T_STD_PRINT,
  T_TRIMMING,
  T_VERSION,
  T_UNKNOWN,
  // The two end marks are not names. They are recorded behind a start tag's attributes, so that
  // bip_xp_fill can see the tag was complete.
  T_END_EMPTY = 39,
  T_END_START = 40,
};

const char *const bip_xp_ttbl[] = {
    "",
    "attachment-descriptor",
    "imaging-capabilities",
    "image-descriptor",
    "image-handles-descriptor",
    "image-properties",
    "images-listing",
    "attachment",
    "attachment-formats",
    "image",
    "image-formats",
    "native",
    "variant",
    "DPOF-options",
    "filtering-parameters",
    "preferred-format",
    "charset",
    "content-type",
    "created",
    "encoding",
    "modified",
    "maxsize",
    "name",
    "pixel",
    "size",
    "transformation",
    "handle",
    "friendly-name",
    "type",
    "character-stamp",
    "index-print",
    "multiple-image-print",
    "number-sets",
    "specific-size-print",
    "standard-print",
    "trimming",
    "version",
    "unknown",
    "",
};

/* What may stand inside each element (index: the element's token; 0 the document). */
const UINT8 p_doc[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0};
// These lists hold elements and attributes together and end with 0. The version is listed so that
// it is recognised, but no record takes it.
const UINT8 p_attach_desc[] = {T_VERSION, T_ATTACHMENT, 0};
const UINT8 p_caps[] = {T_VERSION, T_PREFER, T_IMG_FMTS, T_ATTACH_FMTS, T_FILTER, T_DPOF, 0};
const UINT8 p_desc[] = {T_VERSION, T_IMAGE, 0};
const UINT8 p_hdl_desc[] = {T_VERSION, T_FILTER, 0};
const UINT8 p_props[] = {T_VERSION, T_NATIVE, T_VARIANT, T_ATTACHMENT, T_HANDLE, T_FNAME, 0};
const UINT8 p_list[] = {T_VERSION, T_IMAGE, 0};
// Serves the attachment of both the attachment descriptor and the image properties.
const UINT8 p_attachment[] = {T_NAME, T_CHARSET, T_CONT_TYPE, T_CREATED, T_SIZE, T_MODIFIED, 0};
const UINT8 p_att_fmts[] = {T_CHARSET, T_CONT_TYPE, 0};
// The same element name stands in an image descriptor and in an images listing, so this is the
// union of both sets of attributes. The code that fills each record picks out those it knows.
const UINT8 p_image[] = {T_HANDLE, T_CREATED,  T_MODIFIED, T_ENCODING,
                         T_PIXEL,  T_SIZE,     T_MAXSIZE,  T_TRANSFORM, 0};
const UINT8 p_img_fmts[] = {T_ENCODING, T_PIXEL, T_MAXSIZE, 0};
const UINT8 p_native[] = {T_ENCODING, T_PIXEL, T_SIZE, 0};
const UINT8 p_variant[] = {T_ENCODING, T_PIXEL, T_MAXSIZE, T_TRANSFORM, 0};
const UINT8 p_dpof[] = {T_STD_PRINT,  T_INDEX_PRINT, T_MULTI_PRINT, T_SIZE_PRINT,
                        T_NUM_SETS,   T_CHAR_STAMP,  T_TRIMMING,    0};
// Used in two objects with different meanings: in the capabilities the values are flags, in a
// handles descriptor they are the filters themselves.
const UINT8 p_filter[] = {T_CREATED, T_MODIFIED, T_ENCODING, T_PIXEL, 0};
const UINT8 p_prefer[] = {T_ENCODING, T_PIXEL, T_TRANSFORM, T_MAXSIZE, 0};

// Indexed by the enclosing element's token, with entry 0 for the document, so the order has to
// follow the tokens up to T_PREFER.
const UINT8 *const bip_xp_ptbl[] = {p_doc,     p_attach_desc, p_caps,     p_desc,     p_hdl_desc,
                                    p_props,   p_list,        p_attachment, p_att_fmts, p_image,
                                    p_img_fmts, p_native,     p_variant,  p_dpof,     p_filter,
                                    p_prefer};

UINT8 bip_xp_lookup(UINT8 under, const tXML_STR &prefix, const tXML_STR &name) {
  // A name with a namespace prefix is not matched, and an enclosing token beyond the table, such
  // as T_UNKNOWN, has no list to search.
  if (prefix.len != 0 || under >= sizeof(bip_xp_ptbl) / sizeof(bip_xp_ptbl[0]))
    return T_UNKNOWN;
  for (const UINT8 *p = bip_xp_ptbl[under]; *p != 0; p++) {
    const char *n = bip_xp_ttbl[*p];
    // The received name is not terminated, so the lengths are compared first. That also keeps
    // "image" from matching "image-formats".
    if (strlen(n) == name.len && memcmp(n, name.p, name.len) == 0)
      return *p;
  }
  return T_UNKNOWN;
}

bool bip_xp_record(tBIP_XP_STATE *p_st, UINT8 name, UINT8 level, const tXML_STR *p_value) {
  // FALSE travels back to the parser as the callback's result when the property array is full.
  // bip_xp_parse then uses what was collected and runs another pass with the array emptied.
  if (p_st->p_prop == NULL || p_st->prop_ind >= p_st->max_num_prop)
    return false;
  tXML_PROP *p = &p_st->p_prop[p_st->prop_ind++];
  // Only the pointer and length are kept, not the text. The values must therefore be taken into
  // the record before the next pass.
  p->p_data = p_value != NULL ? p_value->p : NULL;
  p->len = p_value != NULL ? p_value->len : 0;
  p->prefix = 0;
  p->name = name;
  p->level = level;
  return true;
}

BOOLEAN bip_xml_cback(tXML_EVENT event, void *p_event_data, void *p_usr_data) {
  tBIP_XP_STATE *p_st = (tBIP_XP_STATE *)p_usr_data;
  tXML_MEVT_DATA *p_ed = (tXML_MEVT_DATA *)p_event_data;
  tXML_STACK *p_stk = &p_ed->stack;
  // After an error the events are accepted but dropped, which lets the parser run to the end of
  // the data without recording anything more.
  if (p_st->err)
    return TRUE;
  // Token of the innermost open element, or 0 outside the root. It decides which names are allowed
  // next.
  UINT8 under = p_stk->top > 0 ? p_stk->stack[p_stk->top - 1] : 0;
  switch (event) {
    case XML_TAG: {
      if (p_stk->top >= XML_STACK_SIZE) {
        /* nested deeper than any imaging object: the rest is not read */
        p_st->err = TRUE;
        return TRUE;
      }
      // Inside an unknown element everything is unknown too, so a familiar name nested in an
      // extension cannot reach the record.
      UINT8 tok = (under == T_UNKNOWN) ? (UINT8)T_UNKNOWN : bip_xp_lookup(under, p_ed->tag.prefix,
                                                                   p_ed->tag.name);
      if (tok > T_PREFER && tok != T_UNKNOWN)
        tok = T_UNKNOWN; /* a name that is an attribute, not an element */
      // Recorded before the push, so a refusal leaves the stack as it was. The root gets level 1
      // and its children level 2.
      if (!bip_xp_record(p_st, tok, (UINT8)(p_stk->top + 1), NULL))
        return FALSE;
      p_stk->stack[p_stk->top++] = tok;
      // Only a root that is one of the six objects sets the kind. Another known element at the
      // root is recorded, but obj stays without a kind and nothing is filled.
      if (p_stk->top == 1 && tok >= T_ATTACH_DESC && tok <= T_IMG_LIST)
        p_st->obj = (UINT8)((p_st->obj & BIP_XP_CONT) | tok);
      p_st->tag_open = TRUE;
      // Where this tag's properties begin, in case XML_PARTIAL has to take them back.
      p_st->tag_prop = (UINT16)(p_st->prop_ind - 1);
      return TRUE;
    }
    case XML_TAG_END:
      if (p_stk->top == 0)
        return TRUE;
      if (p_ed->empty_elem.end) {
        if (!bip_xp_record(p_st, T_END_EMPTY, p_stk->top, NULL))
          return FALSE;
        // An empty element has no end tag of its own, so it is popped here. The mark above was
        // recorded with the level from before the pop, the level of the element itself.
        p_stk->stack[--p_stk->top] = 0;
        if (p_stk->top == 0)
          p_st->ended = TRUE;
      } else if (!bip_xp_record(p_st, T_END_START, p_stk->top, NULL)) {
        return FALSE;
      }
      p_st->tag_open = FALSE;
      return TRUE;
    case XML_ATTRIBUTE: {
      UINT8 tok = (under == T_UNKNOWN || under == 0)
                      ? (UINT8)T_UNKNOWN
                      : bip_xp_lookup(under, p_ed->attr.prefix, p_ed->attr.name);
      // The lists mix elements and attributes, so a match alone is not enough: an attribute called
      // "image" would otherwise look like the start of an element to bip_xp_fill.
      if (tok <= T_PREFER)
        tok = T_UNKNOWN; /* an element name used as an attribute */
      // The element is already on the stack, so top + 1 is one more than the level it was recorded
      // with. bip_xp_fill finds an element's attributes by this.
      return bip_xp_record(p_st, tok, (UINT8)(p_stk->top + 1), &p_ed->attr.value);
    }
    case XML_ETAG:
      if (p_stk->top == 0)
        return TRUE;
      // End tags are not recorded: the records are filled from start tags and need only the depth
      // kept right.
      p_stk->stack[--p_stk->top] = 0;
      if (p_stk->top == 0)
        p_st->ended = TRUE;
      return TRUE;
    case XML_PARTIAL:
      /* the unfinished start tag comes again whole */
      if (p_st->tag_open) {
        // Undoes the push and the records together. With the tag at property 3 and one attribute
        // at 4, prop_ind goes from 5 back to 3, and the complete tags before it stay.
        if (p_stk->top > 0)
          p_stk->stack[--p_stk->top] = 0;
        p_st->prop_ind = p_st->tag_prop;
        p_st->tag_open = FALSE;
        BIP_TRACE_DEBUG("adjust due to XML_PARTIAL");
      }
      return TRUE;
    default:
      return TRUE;
  }
}

/* ---- filling records ---- */

/* A value, its references resolved, into p_dst: at most cap bytes, terminated. */
void bip_xp_str(UINT8 *p_dst, UINT16 cap, const tXML_PROP &p) {
  // The terminator can land at p_dst[cap], so the destination needs cap + 1 bytes; this is why
  // callers pass a field's length less one. A missing value gives an empty string.
  UINT16 n = p.p_data != NULL ? XML_Resolve(p.p_data, p.len, TRUE, p_dst, cap) : 0;
  p_dst[n] = 0;
}

/* A value resolved into buf (cap bytes), as a property that reads there. */
tXML_PROP bip_xp_text(const tXML_PROP &p, UINT8 *buf, UINT16 cap) {
  // The result points into buf, so it is good only as long as the caller's buffer is. The text is
  // not terminated: use its len.
  tXML_PROP t = p;
  t.p_data = buf;
  t.len = p.p_data != NULL ? XML_Resolve(p.p_data, p.len, TRUE, buf, cap) : 0;
  return t;
}

UINT32 bip_xp_num(const UINT8 *s, UINT16 len, UINT16 *p_used) {
  UINT32 v = 0;
  UINT16 i = 0;
  for (; i < len && s[i] >= '0' && s[i] <= '9'; i++) {
    UINT32 d = (UINT32)(s[i] - '0');
    // Stops at the largest value instead of wrapping. After 429496729 the digit 5 still fits,
    // giving 4294967295, but a 6 does not. Later digits are still consumed, so the count of used
    // characters covers the whole number.
    v = (v > (0xFFFFFFFFu - d) / 10) ? 0xFFFFFFFFu : v * 10 + d;
  }
  if (p_used != NULL)
    *p_used = i;
  return v;
}

UINT16 bip_u16(UINT32 v) {
  // Clamps instead of cutting bits off: 70000 becomes 65535, not 4464.
  return v > 0xFFFF ? 0xFFFF : (UINT16)v;
}

/* The number a value starts with. */
UINT32 bip_xp_number(const tXML_PROP &p) {
  // Ten digits are the most a 32-bit number needs, so 24 bytes are plenty. "12kB" reads as 12, and
  // text that does not begin with a digit reads as 0.
  UINT8 buf[24];
  tXML_PROP t = bip_xp_text(p, buf, sizeof(buf));
  return bip_xp_num(t.p_data, t.len, NULL);
}

/* Pixel text: w[*(h|*)][-w2?h2]. */
void bip_fill_pixel(tBIP_PIXEL *p_px, const tXML_PROP &p_raw) {
  // Cleared first, so parts missing from the text read as 0 and nothing of an earlier value
  // remains.
  memset(p_px, 0, sizeof(*p_px));
  if (p_raw.p_data == NULL)
    return;
  UINT8 buf[64];
  tXML_PROP p = bip_xp_text(p_raw, buf, sizeof(buf));
  const UINT8 *s = p.p_data;
  UINT16 len = p.len, i = 0, used = 0;
  p_px->w = bip_u16(bip_xp_num(s, len, &used));
  i = used;
  if (i >= len || s[i] != '*')
    return;
  i++;
  // A second star means any height, kept as 0. "80**-640*480" gives w 80, h 0, w2 640 and h2 480;
  // "640*480" leaves the upper pair at 0.
  if (i < len && s[i] == '*') {
    p_px->h = 0;
    i++;
  } else {
    p_px->h = bip_u16(bip_xp_num(s + i, (UINT16)(len - i), &used));
    i = (UINT16)(i + used);
  }
  if (i < len && s[i] == '-') {
    i++;
    p_px->w2 = bip_u16(bip_xp_num(s + i, (UINT16)(len - i), &used));
    i = (UINT16)(i + used + 1); /* one separator character */
    // The step over the separator can go one past the end. For "160*120-640" i becomes 12 with a
    // length of 11, and without this test len - i would wrap to a huge length.
    if (i <= len)
      p_px->h2 = bip_u16(bip_xp_num(s + i, (UINT16)(len - i), &used));
  }
}

bool bip_flag(const tXML_PROP &p) {
  UINT8 c = 0;
  // Only one resolved character is wanted. A missing value, or one that does not begin with "1",
  // such as "true", reads as not set.
  return p.p_data != NULL && XML_Resolve(p.p_data, p.len, TRUE, &c, 1) == 1 && c == '1';
}

/* Resolved text into p_dst: at most cap bytes, terminated. */
void bip_xp_copy(UINT8 *p_dst, UINT16 cap, const UINT8 *p, UINT16 len) {
  // Like bip_xp_str this may write the terminator at p_dst[cap], but it takes text whose
  // references are already resolved.
  UINT16 n = len < cap ? len : cap;
  if (n != 0)
    memcpy(p_dst, p, n);
  p_dst[n] = 0;
}

/* A time filter: a start, or start-end split at the '-' (16 characters each at most). */
void bip_fill_range(UINT8 *p_start, UINT8 *p_end, const tXML_PROP &p_raw) {
  p_start[0] = 0;
  p_end[0] = 0;
  if (p_raw.p_data == NULL)
    return;
  UINT8 buf[2 * BIP_TIME_LEN + 2];
  tXML_PROP p = bip_xp_text(p_raw, buf, sizeof(buf));
  // The first dash splits the text. With 15 characters on each side the length is 31, first is 15,
  // and 31 - 15 - 1 = 15 characters go to the end time. A leading dash leaves the start empty; no
  // dash leaves the end empty.
  const UINT8 *dash = (const UINT8 *)memchr(p.p_data, '-', p.len);
  UINT16 first = dash != NULL ? (UINT16)(dash - p.p_data) : p.len;
  bip_xp_copy(p_start, BIP_TIME_LEN - 1, p.p_data, first);
  if (dash != NULL)
    bip_xp_copy(p_end, BIP_TIME_LEN - 1, dash + 1, (UINT16)(p.len - first - 1));
}

void bip_fill_desc(tBIP_IMAGE_DESC *p_d, const tXML_PROP *a, UINT16 n, bool with_transform) {
  // Size and, where wanted, the transformation are reset here. Encoding and pixel keep what the
  // record held when the tag does not give them, so array entries are cleared before this call.
  p_d->size = 0;
  if (with_transform)
    p_d->transform = BIP_TRANS_NONE;
  for (UINT16 i = 0; i < n; i++) {
    switch (a[i].name) {
      case T_ENCODING:
        bip_xp_str(p_d->encoding, BIP_IMG_ENC_LEN - 1, a[i]);
        break;
      // Both names fill the one size field; if a tag carries both, the later one stays.
      case T_SIZE:
      case T_MAXSIZE:
        p_d->size = bip_xp_number(a[i]);
        break;
      case T_PIXEL:
        bip_fill_pixel(&p_d->pixel, a[i]);
        break;
      case T_TRANSFORM: {
        if (!with_transform || a[i].p_data == NULL)
          break;
        // One byte more than "stretch" needs, so a longer word that begins the same still differs
        // in length and does not match. An unrecognised word leaves BIP_TRANS_NONE.
        UINT8 buf[8];
        tXML_PROP v = bip_xp_text(a[i], buf, sizeof(buf));
        for (UINT8 t = BIP_TRANS_STRETCH; t <= BIP_TRANS_CROP; t++) {
          const char *s = t == 1 ? "stretch" : t == 2 ? "fill" : "crop";
          if (strlen(s) == v.len && memcmp(s, v.p_data, v.len) == 0)
            p_d->transform = t;
        }
        break;
      }
      default:
        break;
    }
  }
}

void bip_fill_fmt(tBIP_IMAGE_FORMAT *p_f, const tXML_PROP *a, UINT16 n) {
  // Formats have no transformation, so the attributes are read into a cleared descriptor and the
  // shared fields copied over. Unlike bip_fill_desc, this overwrites the whole format, including
  // what the tag left out.
  tBIP_IMAGE_DESC d;
  memset(&d, 0, sizeof(d));
  bip_fill_desc(&d, a, n, false);
  p_f->size = d.size;
  p_f->pixel = d.pixel;
  memcpy(p_f->encoding, d.encoding, sizeof(p_f->encoding));
}

/* Room for one more entry of array `which` (1 or 2) behind the record; NULL when full. */
UINT8 *bip_xp_slot(tBIP_XP_STATE *p_st, UINT8 *p_base, UINT8 which, UINT16 size1,
                   UINT16 size2) {
  UINT16 size = which == 1 ? size1 : size2;
  UINT16 &count = which == 1 ? p_st->n_first : p_st->n_second;
  // The records keep their counts in 8 bits, so entry 256 has to be refused.
  if (count >= 255)
    return NULL;
  // The array that gets the first entry stands at the front, and the other one follows it. The
  // order in the received object decides, so either can be first.
  if (p_st->first_arr == 0)
    p_st->first_arr = which;
  UINT32 off;
  UINT32 limit = p_st->room;
  if (p_st->first_arr == which) {
    UINT16 other = which == 1 ? p_st->n_second : p_st->n_first;
    // Once the second array has an entry, the front one can no longer grow without overwriting it.
    // Its further entries are dropped.
    if (other != 0)
      return NULL; /* the other array stands behind this one */
    off = (UINT32)count * size;
  } else {
    UINT16 first_count = which == 1 ? p_st->n_second : p_st->n_first;
    UINT16 first_size = which == 1 ? size2 : size1;
    // With entries of 40 and 100 bytes and three of the 40-byte kind in front, the second array's
    // entries start at 120 and 220, measured from p_base.
    off = (UINT32)first_count * first_size + (UINT32)count * size;
  }
  if (off + size > limit)
    return NULL;
  count++;
  return p_base + off;
}

UINT8 *bip_xp_base(tBIP_XP_STATE *p_st, UINT8 *p_res, UINT8 which, UINT16 size1, UINT16 size2) {
  // Gives the start of the array, where bip_xp_slot gives its newest entry. Call it after a
  // successful slot, which settles the order. The front array is frozen by then if this is the
  // second one, so the address stays the same from entry to entry.
  UINT16 first_count = which == 1 ? p_st->n_second : p_st->n_first;
  UINT16 first_size = which == 1 ? size2 : size1;
  if (p_st->first_arr == which)
    return p_res;
  return p_res + (UINT32)first_count * first_size;
}

/* One complete start tag: `a` its attributes (level + 1), n of them. */
void bip_xp_element(tBIP_XP_STATE *p_st, UINT8 tok, UINT8 level, const tXML_PROP *a, UINT16 n,
                    void *p_res) {
  // The continuation bit is taken off so that later pieces of an object reach the same case as the
  // first.
  UINT8 kind = (UINT8)(p_st->obj & ~BIP_XP_CONT);
  UINT8 *p_arr = (UINT8 *)p_res;
  switch (kind) {
    case T_ATTACH_DESC: {
      if (tok != T_ATTACHMENT || level != 2)
        break;
      tBIP_ATTACH_DESC *p = (tBIP_ATTACH_DESC *)p_res;
      // Text fields are not cleared, so the pres bits tell which of them were received. The size
      // has no bit of its own: 0 stands for absent.
      p->size = 0;
      p->pres = 0;
      for (UINT16 i = 0; i < n; i++) {
        switch (a[i].name) {
          case T_CHARSET:
            bip_xp_str(p->charset, BIP_CHARSET_LEN - 1, a[i]);
            p->pres |= BIP_PRES_DM_CHARSET;
            break;
          case T_CONT_TYPE:
            bip_xp_str(p->type, BIP_ATT_TYPE_LEN - 1, a[i]);
            p->pres |= BIP_PRES_DM_CONT_TYPE;
            break;
          case T_CREATED:
            bip_xp_str(p->created, BIP_TIME_LEN - 1, a[i]);
            p->pres |= BIP_PRES_DM_CREATED;
            break;
          case T_NAME:
            bip_xp_str(p->name, BIP_OBJ_NAME_LEN - 1, a[i]);
            p->pres |= BIP_PRES_DM_NAME;
            break;
          case T_SIZE:
            p->size = bip_xp_number(a[i]);
            break;
          default:
            break;
        }
      }
      break;
    }
    case T_IMG_CAPS: {
      if (level != 2)
        break;
      tBIP_IMAGING_CAPS *p = (tBIP_IMAGING_CAPS *)p_res;
      // The entries go directly behind the fixed record, in the caller's buffer.
      UINT8 *p_base = p_arr + sizeof(*p);
      const UINT16 s1 = sizeof(tBIP_IMAGE_FORMAT), s2 = sizeof(tBIP_ATTACH_FORMAT);
      if (tok == T_PREFER) {
        bip_fill_desc(&p->prefer, a, n, true);
        p->pres |= BIP_PRES_DE_CAP_PREFER;
      } else if (tok == T_IMG_FMTS) {
        tBIP_IMAGE_FORMAT *f = (tBIP_IMAGE_FORMAT *)bip_xp_slot(p_st, p_base, 1, s1, s2);
        // An entry without room is left out, and the elements after it are still read.
        if (f == NULL)
          break;
        // The caller's buffer may hold old data behind the record, and attributes that are not
        // given must read as empty.
        memset(f, 0, sizeof(*f));
        bip_fill_fmt(f, a, n);
        p->fmts = (tBIP_IMAGE_FORMAT *)bip_xp_base(p_st, p_base, 1, s1, s2);
        // Pointer and count are updated with each entry, so the record is usable after any of
        // them, even if the rest of the object does not arrive in this call.
        p->num_fmts = (UINT8)p_st->n_first;
      } else if (tok == T_ATTACH_FMTS) {
        tBIP_ATTACH_FORMAT *f = (tBIP_ATTACH_FORMAT *)bip_xp_slot(p_st, p_base, 2, s1, s2);
        if (f == NULL)
          break;
        memset(f, 0, sizeof(*f));
        for (UINT16 i = 0; i < n; i++) {
          if (a[i].name == T_CONT_TYPE)
            bip_xp_str(f->type, BIP_ATT_TYPE_LEN - 1, a[i]);
          else if (a[i].name == T_CHARSET)
            bip_xp_str(f->charset, BIP_CHARSET_LEN - 1, a[i]);
        }
        p->attfmt = (tBIP_ATTACH_FORMAT *)bip_xp_base(p_st, p_base, 2, s1, s2);
        p->num_attfmt = (UINT8)p_st->n_second;
      } else if (tok == T_DPOF) {
        memset(&p->dpof, 0, sizeof(p->dpof));
        p->pres |= BIP_PRES_DE_CAP_DPOF;
        for (UINT16 i = 0; i < n; i++) {
          switch (a[i].name) {
            case T_NUM_SETS:
              p->dpof.qty = (UINT8)bip_xp_number(a[i]);
              break;
            case T_STD_PRINT:
              p->dpof.std = bip_flag(a[i]);
              break;
            case T_INDEX_PRINT:
              p->dpof.idx = bip_flag(a[i]);
              break;
            case T_MULTI_PRINT:
              p->dpof.mul = bip_flag(a[i]);
              break;
            case T_SIZE_PRINT:
              p->dpof.siz = bip_flag(a[i]);
              break;
            case T_CHAR_STAMP:
              p->dpof.dsc = bip_flag(a[i]);
              break;
            case T_TRIMMING:
              p->dpof.trm = bip_flag(a[i]);
              break;
            default:
              break;
          }
        }
      } else if (tok == T_FILTER) {
        memset(&p->filter, 0, sizeof(p->filter));
        p->pres |= BIP_PRES_DE_FILTER_PARMS;
        for (UINT16 i = 0; i < n; i++) {
          if (a[i].name == T_CREATED)
            p->filter.created = bip_flag(a[i]);
          else if (a[i].name == T_MODIFIED)
            p->filter.modified = bip_flag(a[i]);
          else if (a[i].name == T_ENCODING)
            p->filter.encoding = bip_flag(a[i]);
          else if (a[i].name == T_PIXEL)
            p->filter.pixel = bip_flag(a[i]);
        }
      }
      break;
    }
    case T_IMG_DESC:
      if (tok == T_IMAGE && level == 2)
        bip_fill_desc((tBIP_IMAGE_DESC *)p_res, a, n, true);
      break;
    case T_IMG_HDL_DESC: {
      if (tok != T_FILTER || level != 2)
        break;
      tBIP_IMAGE_HDL_DESC *p = (tBIP_IMAGE_HDL_DESC *)p_res;
      // The bits are only added here, so the caller provides the record with pres cleared. A
      // repeated attribute replaces the earlier value.
      for (UINT16 i = 0; i < n; i++) {
        switch (a[i].name) {
          case T_CREATED:
            bip_fill_range(p->created1, p->created2, a[i]);
            p->pres |= BIP_PRES_DM_CREATED;
            break;
          case T_MODIFIED:
            bip_fill_range(p->modified1, p->modified2, a[i]);
            p->pres |= BIP_PRES_DM_MODIFIED;
            break;
          case T_ENCODING:
            bip_xp_str(p->encoding, BIP_IMG_ENC_LEN - 1, a[i]);
            p->pres |= BIP_PRES_DM_ENCODING;
            break;
          case T_PIXEL:
            bip_fill_pixel(&p->pixel, a[i]);
            p->pres |= BIP_PRES_DM_PIXEL;
            break;
          default:
            break;
        }
      }
      break;
    }
    case T_IMG_PROPS: {
      tBIP_IMAGE_PROPERTIES *p = (tBIP_IMAGE_PROPERTIES *)p_res;
      UINT8 *p_base = p_arr + sizeof(*p);
      const UINT16 s1 = sizeof(tBIP_IMAGE_DESC), s2 = sizeof(tBIP_IMAGE_ATTACH);
      // The one object whose root tag carries data of its own; for the other kinds attributes at
      // the root are not used.
      if (tok == T_IMG_PROPS && level == 1) {
        for (UINT16 i = 0; i < n; i++) {
          if (a[i].name == T_HANDLE)
            bip_xp_str(p->handle, BIP_IMG_HDL_DIGITS, a[i]);
          else if (a[i].name == T_FNAME)
            bip_xp_str(p->f_name, BIP_FNAME_LEN - 1, a[i]);
        }
      } else if (level != 2) {
        break;
      } else if (tok == T_NATIVE) {
        bip_fill_fmt(&p->native, a, n);
      } else if (tok == T_VARIANT) {
        tBIP_IMAGE_DESC *d = (tBIP_IMAGE_DESC *)bip_xp_slot(p_st, p_base, 1, s1, s2);
        if (d == NULL)
          break;
        memset(d, 0, sizeof(*d));
        bip_fill_desc(d, a, n, true);
        p->variant = (tBIP_IMAGE_DESC *)bip_xp_base(p_st, p_base, 1, s1, s2);
        p->num_variant = (UINT8)p_st->n_first;
      } else if (tok == T_ATTACHMENT) {
        tBIP_IMAGE_ATTACH *t = (tBIP_IMAGE_ATTACH *)bip_xp_slot(p_st, p_base, 2, s1, s2);
        if (t == NULL)
          break;
        memset(t, 0, sizeof(*t));
        for (UINT16 i = 0; i < n; i++) {
          switch (a[i].name) {
            case T_CHARSET:
              bip_xp_str(t->charset, BIP_CHARSET_LEN - 1, a[i]);
              break;
            case T_CONT_TYPE:
              bip_xp_str(t->type, BIP_ATT_TYPE_LEN - 1, a[i]);
              break;
            case T_CREATED:
              bip_xp_str(t->created, BIP_TIME_LEN - 1, a[i]);
              break;
            case T_MODIFIED:
              bip_xp_str(t->modified, BIP_TIME_LEN - 1, a[i]);
              break;
            case T_NAME:
              bip_xp_str(t->name, BIP_OBJ_NAME_LEN - 1, a[i]);
              break;
            case T_SIZE:
              t->size = bip_xp_number(a[i]);
              break;
            default:
              break;
          }
        }
        p->attach = (tBIP_IMAGE_ATTACH *)bip_xp_base(p_st, p_base, 2, s1, s2);
        p->num_attach = (UINT8)p_st->n_second;
      }
      break;
    }
    case T_IMG_LIST: {
      if (tok != T_IMAGE || level != 2)
        break;
      tBIP_IMAGE_LIST *p = (tBIP_IMAGE_LIST *)p_res;
      UINT8 *p_base = p_arr + sizeof(*p);
      const UINT16 s1 = sizeof(tBIP_IMAGE_LIST_ELM);
      // A listing has a single array, so both sizes are the same and the array begins right at
      // p_base, without a call to bip_xp_base.
      tBIP_IMAGE_LIST_ELM *e = (tBIP_IMAGE_LIST_ELM *)bip_xp_slot(p_st, p_base, 1, s1, s1);
      if (e == NULL)
        break;
      memset(e, 0, sizeof(*e));
      for (UINT16 i = 0; i < n; i++) {
        if (a[i].name == T_HANDLE)
          bip_xp_str(e->handle, BIP_IMG_HDL_DIGITS, a[i]);
        else if (a[i].name == T_CREATED)
          bip_xp_str(e->created, BIP_TIME_LEN - 1, a[i]);
        else if (a[i].name == T_MODIFIED)
          bip_xp_str(e->modified, BIP_TIME_LEN - 1, a[i]);
      }
      p->list = (tBIP_IMAGE_LIST_ELM *)p_base;
      p->num_list = (UINT8)p_st->n_first;
      break;
    }
    default:
      break;
  }
}

/* Walks the properties of one pass: each start tag with its attributes up to its end. */
void bip_xp_fill(tBIP_XP_STATE *p_st, void *p_res) {
  UINT16 i = 0;
  while (i < p_st->prop_ind) {
    const tXML_PROP &e = p_st->p_prop[i];
    // Steps over end marks and unknown elements one property at a time. The attributes of an
    // unknown element were recorded as unknown too, so they are passed over in the same way.
    if (e.name < T_ATTACH_DESC || e.name > T_PREFER) {
      i++;
      continue;
    }
    UINT16 j = (UINT16)(i + 1);
    // The root's attributes and its child elements share level 2, so the end mark is what
    // separates them. For an image with a handle and a creation time, j stops at i + 3 and two
    // attributes are passed on.
    while (j < p_st->prop_ind && p_st->p_prop[j].level == e.level + 1 &&
           p_st->p_prop[j].name != T_END_EMPTY && p_st->p_prop[j].name != T_END_START)
      j++;
    if (j >= p_st->prop_ind)
      break; /* not ended in this pass */
    bip_xp_element(p_st, e.name, e.level, &p_st->p_prop[i + 1], (UINT16)(j - i - 1), p_res);
    i = (UINT16)(j + 1);
  }
}

UINT16 bip_rec_size(UINT8 kind) {
  switch (kind) {
    case T_ATTACH_DESC:
      return sizeof(tBIP_ATTACH_DESC);
    case T_IMG_CAPS:
      return sizeof(tBIP_IMAGING_CAPS);
    case T_IMG_DESC:
      return sizeof(tBIP_IMAGE_DESC);
    case T_IMG_HDL_DESC:
      return sizeof(tBIP_IMAGE_HDL_DESC);
    case T_IMG_PROPS:
      return sizeof(tBIP_IMAGE_PROPERTIES);
    default:
      return sizeof(tBIP_IMAGE_LIST);
  }
}

}  // namespace

void bip_xp_init(tBIP_OBJ_INFO **pp_obj, UINT8 kind) {
  // An object left over from an earlier transfer is freed first, so the pointer must be NULL or
  // valid on entry. It is NULL afterwards if no buffer was available, and bip_xp_parse then does
  // nothing.
  if (*pp_obj != NULL)
    GKI_freebuf(*pp_obj);
  *pp_obj = NULL;
  tBIP_XP_INFO *p = (tBIP_XP_INFO *)GKI_getbuf(sizeof(tBIP_XP_INFO));
  if (p == NULL)
    return;
  memset(p, 0, sizeof(*p));
  // The parser keeps pointers to the state and to the value buffer inside this same allocation, so
  // the object must not be copied or moved once it is set up.
  XML_InitPars(&p->xml, bip_xml_cback, &p->xp);
  p->xml.last_bfr.p = p->value;
  p->xml.last_bfr.len = sizeof(p->value);
  // The kinds count from 0 in the order of the object tokens, which start at 1: kind 0 expects
  // T_ATTACH_DESC.
  p->xp.expect = (UINT8)(kind + 1);
  *pp_obj = p;
}

void bip_xp_parse(tBIP_OBJ_INFO *p_obj, UINT8 *p_begin, UINT16 len, tXML_PROP *p_prop,
                  UINT16 max_num_prop, void *p_res, UINT16 res_room) {
  if (p_obj == NULL || p_begin == NULL || len == 0 || p_res == NULL)
    return;
  tBIP_XP_INFO *p_info = (tBIP_XP_INFO *)p_obj;
  tBIP_XP_STATE *p_st = &p_info->xp;
  bip_int_trace_xml(p_begin, len);
  p_st->p_prop = p_prop;
  /* every call fills a fresh record */
  p_st->n_first = 0;
  // The counters belong to the record passed in, not to the object: entries from an earlier call
  // are not counted, and the arrays start again behind p_res.
  p_st->n_second = 0;
  p_st->first_arr = 0;
  UINT16 rec = bip_rec_size(p_st->expect);
  p_st->room = res_room;
  (void)rec;
  tXML_RESULT res;
  do {
    // Once the root is known, later passes and calls carry the continuation bit, which is masked
    // off wherever the kind is compared.
    if ((p_st->obj & ~BIP_XP_CONT) != 0)
      p_st->obj |= BIP_XP_CONT;
    // Each pass has the whole property array to itself; what the last one collected was used
    // before the loop came round.
    p_st->prop_ind = 0;
    p_st->max_num_prop = max_num_prop;
    p_st->tag_open = FALSE;
    tXML_OS os = {p_begin, p_begin, p_begin + len};
    res = XML_MulParse(&p_info->xml, &os);
    if (res == XML_OBJ_ST_EMPTY)
      break;
    // An object of another kind is parsed to its end but does not touch the record, whose layout
    // would not match.
    if (p_st->prop_ind > 0 && (p_st->obj & ~BIP_XP_CONT) == p_st->expect)
      bip_xp_fill(p_st, p_res);
    if (res == XML_NO_PROP && p_st->prop_ind == 0)
      break; /* a refusal that recorded nothing would come back for ever */
  } while (res == XML_NO_PROP);
  // The array is the caller's and may be freed after this call. With the pointer cleared,
  // bip_xp_record refuses to write.
  p_st->p_prop = NULL;
}

void bip_xp_parse_once(UINT8 *p_begin, UINT16 len, UINT8 kind, void *p_res, UINT16 res_room) {
  if (p_begin == NULL || len == 0)
    return;
  // NULL is needed here because bip_xp_init frees whatever the pointer holds.
  tBIP_OBJ_INFO *p_obj = NULL;
  bip_xp_init(&p_obj, kind);
  tXML_PROP *p_prop = (tXML_PROP *)GKI_getbuf(BIP_MAX_PROP * sizeof(tXML_PROP));
  // If either buffer is missing the record stays as the caller set it up, and no error is
  // returned. Each buffer is released on its own, so one failed allocation does not leak the
  // other.
  if (p_obj != NULL && p_prop != NULL)
    bip_xp_parse(p_obj, p_begin, len, p_prop, BIP_MAX_PROP, p_res, res_room);
  if (p_prop != NULL)
    GKI_freebuf(p_prop);
  if (p_obj != NULL)
    GKI_freebuf(p_obj);
}
