/* The imaging XML objects: descriptors written into header 0x71, and listings, capabilities and
 * properties written into response bodies, continued over packets when they do not fit; and
 * the parser that reads received objects into the layer's records, piece by piece. Values are
 * escaped when written. */
#include <stdio.h>
#include <string.h>

#include "stack/bip/bip_int.h"
#include "stack/xml/xml_bld_api.h"

/* ---- writing ---- */

namespace {

/* A cursor over the room of one object. */
struct Xw {
  // Next free byte, and one past the last usable byte. The XML builder is given the address of p
  // and moves it forward, so w.p minus the start of the room is the length written so far.
  UINT8 *p;
  const UINT8 *end;
  // Cleared by the first write that fails. The xw_ helpers do nothing while it is false, so a
  // whole run of calls needs just one test at the end. It is set again only where the cursor is
  // put back to the start of the element that did not fit.
  bool ok;
};

/* Escapes the five XML special characters of `v` into `out`; FALSE when it does not fit. */
bool bip_escape(const char *v, char *out, size_t size) {
  // The input is taken as plain text: an ampersand that already begins an entity is escaped once
  // more. On FALSE the output has no terminator, so the caller must not read it.
  size_t o = 0;
  for (; *v != 0; v++) {
    const char *rep = NULL;
    switch (*v) {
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
    size_t n = rep != NULL ? strlen(rep) : 1;
    // The extra byte is for the terminator, checked with every character. For "a&b" the output
    // takes 1 + 5 + 1 = 7 bytes, so size must be at least 8; with 7 the final "b" is refused.
    if (o + n + 1 > size)
      return false;
    if (rep != NULL)
      memcpy(out + o, rep, n);
    else
      out[o] = *v;
    o += n;
  }
  out[o] = 0;
  return true;
}

// Leaves the start tag open so that xw_attr can add to it. It must then be finished either with
// xw_close, or with xw_open and later an xw_end of the same name.
void xw_start(Xw &w, const char *name) {
  if (w.ok && XML_BufAddTag(&w.p, w.end, NULL, (const UINT8 *)name, TRUE, TRUE) != XML_BLD_SUCCESS)
    w.ok = false;
}

// A value too long for the escape buffer and an attribute too long for the room both clear w.ok;
// the caller cannot tell them apart afterwards.
void xw_attr(Xw &w, const char *name, const char *value) {
  // Six is the length of the longest replacements, those for the two quote characters, so a value
  // of BIP_OBJ_NAME_LEN characters fits even if each one is escaped. A longer kind of field needs
  // a larger buffer here.
  char esc[BIP_OBJ_NAME_LEN * 6 + 1];
  if (!w.ok)
    return;
  if (!bip_escape(value, esc, sizeof(esc)) ||
      XML_BufAddAttribute(&w.p, w.end, NULL, (const UINT8 *)name, (const UINT8 *)esc,
                          XML_ATTR_CONT) != XML_BLD_SUCCESS)
    w.ok = false;
}

void xw_attr_u(Xw &w, const char *name, UINT32 v) {
  // The largest 32-bit value, 4294967295, has ten digits, which with the terminator leaves one
  // byte spare.
  char num[12];
  snprintf(num, sizeof(num), "%u", (unsigned)v);
  xw_attr(w, name, num);
}

/* ">" and a line feed: the element has children. */
void xw_open(Xw &w) {
  if (w.ok && XML_BufAddCharData(&w.p, w.end, (const UINT8 *)">\n") != XML_BLD_SUCCESS)
    w.ok = false;
}

/* "/>" and a line feed: an empty element. */
void xw_close(Xw &w) {
  if (w.ok && XML_BufAddAttribute(&w.p, w.end, NULL, NULL, NULL, XML_ATTR_ETAG) != XML_BLD_SUCCESS)
    w.ok = false;
}

// The cursor keeps no stack of open elements, so the caller repeats the name and is responsible
// for closing in the right order.
void xw_end(Xw &w, const char *name) {
  if (w.ok && XML_BufAddTag(&w.p, w.end, NULL, (const UINT8 *)name, FALSE, FALSE) != XML_BLD_SUCCESS)
    w.ok = false;
}

/* A fixed-size field as a terminated string. */
void bip_field(char *out, size_t size, const UINT8 *field, size_t field_size) {
  // The record's fields may be filled to the last byte without a terminator, so the search for one
  // stops at field_size. Text longer than the output is cut to size - 1 bytes, and the result is
  // terminated in either case.
  size_t n = strnlen((const char *)field, field_size);
  if (n >= size)
    n = size - 1;
  memcpy(out, field, n);
  out[n] = 0;
}

// Both sizes come from sizeof, so buf and f must be real arrays. With a pointer the size of the
// pointer would be used and the text cut to a few bytes.
#define BIP_FIELD(buf, f) bip_field(buf, sizeof(buf), f, sizeof(f))

// Indexed by the transform value of a descriptor. Entry 0 only fills the place of "no
// transformation": the range test before the lookup keeps it from being written.
const char *const bip_trans_str[] = {"", "stretch", "fill", "crop"};

/* The descriptor's attributes after an element's name; BIP_XML_ERROR when a required value is
 * missing (the caller drops what the element wrote). */
tOBX_RSP_CODE bip_bld_img_desc_elm(Xw &w, const tBIP_IMAGE_DESC *p_desc,
                                   tBIP_IMG_DESC_OPTS opts) {
  // OBX_RSP_OK from here says only that the descriptor has what it needs. Running out of room
  // shows in w.ok alone, so callers have to look at both results.
  if (p_desc == NULL || p_desc->encoding[0] == 0) {
    BIP_TRACE_DEBUG("empty image descriptor");
    BIP_TRACE_ERROR("encoding is required (img-desc)");
    return BIP_XML_ERROR;
  }
  char enc[BIP_IMG_ENC_LEN + 1];
  BIP_FIELD(enc, p_desc->encoding);
  xw_attr(w, "encoding", enc);
  // A height without any width counts as no pixel at all. When a width is there but no usable
  // height, bip_conv_pixel may succeed with an empty text; the attribute is then left out, unless
  // the options require a pixel, which makes it an error.
  if (p_desc->pixel.w != 0 || p_desc->pixel.w2 != 0) {
    char px[48];
    if (!bip_conv_pixel(px, sizeof(px), &p_desc->pixel, opts)) {
      BIP_TRACE_ERROR("bad pixel (img-desc)");
      return BIP_XML_ERROR;
    }
    if (px[0] != 0)
      xw_attr(w, "pixel", px);
  } else if (opts & BIP_IDO_GET_IMAGE_REQ) {
    // A get-image request names the pixel attribute even when it has no value for it. This case is
    // tested before the required one, so with both options set the empty attribute wins.
    xw_attr(w, "pixel", "");
  } else if (opts & BIP_IDO_PIXEL_REQUIRED) {
    BIP_TRACE_ERROR("pixel is required (img-desc)");
    return BIP_XML_ERROR;
  }
  // The same number goes out under two names, chosen by the caller's options. Zero means not known
  // and writes nothing.
  if (p_desc->size != 0)
    xw_attr_u(w, (opts & BIP_IDO_SIZE_STR) ? "size" : "maxsize", p_desc->size);
  if (p_desc->transform >= BIP_TRANS_STRETCH && p_desc->transform <= BIP_TRANS_CROP)
    xw_attr(w, "transformation", bip_trans_str[p_desc->transform]);
  xw_close(w);
  return OBX_RSP_OK;
}

/* One empty element with the descriptor attributes, all or nothing. */
tOBX_RSP_CODE bip_bld_desc_element(Xw &w, const char *name, const tBIP_IMAGE_DESC *p_desc,
                                   tBIP_IMG_DESC_OPTS opts) {
  // The start tag is written before the descriptor is checked, so a refused descriptor has to be
  // taken back to this mark. Lack of room is not undone here: the caller keeps its own mark for
  // that.
  UINT8 *mark = w.p;
  xw_start(w, name);
  tOBX_RSP_CODE rc = bip_bld_img_desc_elm(w, p_desc, opts);
  if (rc != OBX_RSP_OK) {
    w.p = mark;
    *mark = 0;
  }
  return rc;
}

/* The body's room in the channel's packet. */
Xw bip_body_writer(tBIP_CH_SRVR_CBLK *p_cb) {
  // A channel without a packet gives a cursor with ok already false, so the writes that follow are
  // skipped instead of going through a null pointer.
  Xw w;
  w.p = p_cb->o_pkt.p_start;
  w.end = p_cb->o_pkt.p_start + p_cb->o_pkt.bytes_left;
  w.ok = w.p != NULL;
  return w;
}

// Hands what lies between the packet's start and the cursor to OBEX as body data. With final FALSE
// another packet of the same object is to follow, and the builder must have stored its position in
// the channel beforehand. Clearing bytes_left marks the packet's room as used up.
void bip_body_done(tBIP_CH_SRVR_CBLK *p_cb, const Xw &w, BOOLEAN final) {
  UINT16 len = (UINT16)(w.p - p_cb->o_pkt.p_start);
  bip_int_trace_xml(p_cb->o_pkt.p_start, len);
  OBX_AddBodyEnd(p_cb->o_pkt.p_pkt, p_cb->o_pkt.p_start, len, final);
  p_cb->o_pkt.bytes_left = 0;
}

/* Tries to write one element; when it does not fit the cursor is put back. */
template <typename F>
bool bip_try(Xw &w, F write) {
  // Enter with w.ok true. The flag is set again after a failed write, so an earlier failure would
  // be lost here. After FALSE the packet ends cleanly behind the last whole element, and the
  // caller can store its position and send it.
  UINT8 *mark = w.p;
  write();
  if (!w.ok) {
    w.p = mark;
    *mark = 0;
    w.ok = true;
    return false;
  }
  return true;
}

/* The continuation state of a body object: kept in the channel's object buffer with a private
 * copy of the record and its arrays behind it. */
tBIP_XB_INFO *bip_xb_save(tBIP_CH_SRVR_CBLK *p_cb, const void *p_rec, UINT16 rec_size,
                          const void *p_arr1, UINT32 len1, const void *p_arr2, UINT32 len2,
                          void **pp_rec, void **pp_arr1, void **pp_arr2) {
  // One buffer holds the state, the record, then both arrays. The 8 extra bytes cover the rounding
  // of the record's size, which adds 7 at most. The sum is made in 32 bits and compared with the
  // pool's limit before it is narrowed for GKI_getbuf.
  UINT32 size = sizeof(tBIP_XB_INFO) + rec_size + len1 + len2 + 8;
  if (size > GKI_MAX_BUF_SIZE)
    return NULL;
  tBIP_XB_INFO *p_xb = (tBIP_XB_INFO *)GKI_getbuf((UINT16)size);
  if (p_xb == NULL)
    return NULL;
  UINT8 *p = (UINT8 *)(p_xb + 1);
  // The copy still carries the array pointers of the source. The caller must replace them with the
  // ones returned here, since the application's arrays need not exist when the next packet is
  // asked for.
  memcpy(p, p_rec, rec_size);
  *pp_rec = p;
  // Moves the first array to a multiple of 8 behind the record: a record of 20 bytes puts it at
  // (20 + 7) & ~7 = 24. The second array follows the first directly.
  p += (rec_size + 7) & ~7u;
  *pp_arr1 = NULL;
  *pp_arr2 = NULL;
  if (len1 != 0) {
    memcpy(p, p_arr1, len1);
    *pp_arr1 = p;
    p += len1;
  }
  if (len2 != 0) {
    memcpy(p, p_arr2, len2);
    *pp_arr2 = p;
  }
  p_xb->p_obj = *pp_rec;
  p_xb->progress = 0;
  p_xb->xml_ind = 0;
  // The channel's former object goes only after everything is copied and the new buffer exists, so
  // a failed allocation leaves the channel as it was.
  bip_ch_free_obj(p_cb);
  p_cb->p_obj = p_xb;
  return p_xb;
}

}  // namespace

BOOLEAN bip_conv_pixel(char *p_buf, UINT16 size, const tBIP_PIXEL *p_pixel,
                       tBIP_IMG_DESC_OPTS options) {
  p_buf[0] = 0;
  // A range needs both upper values and the range option; without the option the upper pair is
  // dropped. Width 80 with height 0 up to 640 by 480 gives "80**-640*480", where the star in place
  // of the height leaves it open; with height 60 it gives "80*60-640*480".
  if (p_pixel->w2 != 0 && p_pixel->h2 != 0 && (options & BIP_IDO_PIXEL_RANGE)) {
    char h[8];
    if (p_pixel->h == 0 && p_pixel->w != 0)
      snprintf(h, sizeof(h), "*");
    else
      snprintf(h, sizeof(h), "%d", p_pixel->h);
    snprintf(p_buf, size, "%d*%s-%d*%d", p_pixel->w, h, p_pixel->w2, p_pixel->h2);
    return TRUE;
  }
  if (p_pixel->h != 0) {
    snprintf(p_buf, size, "%d*%d", p_pixel->w, p_pixel->h);
    return TRUE;
  }
  // Without a height there is nothing to write. Unless the pixel is required this is still a
  // success, with p_buf empty, so callers test the text before adding the attribute.
  if (options & BIP_IDO_PIXEL_REQUIRED) {
    BIP_TRACE_ERROR("bad pixel");
    return FALSE;
  }
  return TRUE;
}

void bip_int_trace_xml(UINT8 *p_xml, UINT16 len) {
  // Leaves before the text is cut into lines, so the work is done only when debug traces are on.
  if (zivo_trace_level_load(bip_cb.trace_level) < BT_TRACE_LEVEL_DEBUG || p_xml == NULL)
    return;
  BIP_TRACE_DEBUG("bip_int_trace_xml x%x, %d, x%x", 0, len, 0);
  char line[128];
  UINT16 i = 0;
  while (i < len) {
    size_t n = 0;
    // A trace line ends at a line feed or after 127 characters, whichever comes first. A line of
    // 300 characters is traced as 127, 127 and 46.
    while (i < len && p_xml[i] != '\n' && n + 1 < sizeof(line))
      line[n++] = (char)p_xml[i++];
    line[n] = 0;
    if (i < len && p_xml[i] == '\n')
      i++;
    BIP_TRACE_DEBUG("%s", line);
  }
}

tOBX_RSP_CODE bip_bld_img_descriptor(BT_HDR *p_pkt, tBIP_IMAGE_DESC *p_desc,
                                     tBIP_IMG_DESC_OPTS options) {
  // A header has to go out in one piece, so unlike the bodies this object is built in a local
  // buffer, and one that does not fit 512 bytes is an error, not a continuation.
  UINT8 buf[512];
  Xw w = {buf, buf + sizeof(buf), true};
  xw_start(w, "image-descriptor");
  xw_attr(w, "version", "1.0");
  xw_open(w);
  // No descriptor still gives a complete object: an image element whose encoding and pixel are
  // both empty.
  if (p_desc == NULL) {
    xw_start(w, "image");
    xw_attr(w, "encoding", "");
    xw_attr(w, "pixel", "");
    xw_close(w);
  } else if (bip_bld_desc_element(w, "image", p_desc, options) != OBX_RSP_OK) {
    return BIP_XML_ERROR;
  }
  xw_end(w, "image-descriptor");
  if (!w.ok)
    return BIP_XML_ERROR;
  UINT16 len = (UINT16)(w.p - buf);
  bip_int_trace_xml(buf, len);
  if (!OBX_AddByteStrHdr(p_pkt, BIP_HI_IMG_DESCR, buf, len))
    return BIP_XML_ERROR;
  return OBX_RSP_OK;
}

tOBX_RSP_CODE bip_bld_img_hdl_desc(BT_HDR *p_pkt, tBIP_IMAGE_HDL_DESC *p_desc) {
  // Without any filter an empty header is added in place of an object with no parameters.
  if (p_desc == NULL || p_desc->pres == 0)
    return OBX_AddByteStrHdr(p_pkt, BIP_HI_IMG_DESCR, NULL, 0) ? OBX_RSP_OK : BIP_XML_ERROR;
  UINT8 buf[512];
  Xw w = {buf, buf + sizeof(buf), true};
  xw_start(w, "image-handles-descriptor");
  xw_attr(w, "version", "1.0");
  xw_open(w);
  xw_start(w, "filtering-parameters");
  // Room for two times of BIP_TIME_LEN characters, the dash between them and the terminator.
  char v[2 * BIP_TIME_LEN + 2];
  char a[BIP_TIME_LEN + 1], b[BIP_TIME_LEN + 1];
  if (p_desc->pres & BIP_PRES_DM_CREATED) {
    BIP_FIELD(a, p_desc->created1);
    BIP_FIELD(b, p_desc->created2);
    // The end time decides the form: without one only the start is written, and with an empty
    // start the text begins with the dash, which bip_fill_range reads back as an end alone.
    snprintf(v, sizeof(v), b[0] != 0 ? "%s-%s" : "%s", a, b);
    xw_attr(w, "created", v);
  }
  if (p_desc->pres & BIP_PRES_DM_MODIFIED) {
    BIP_FIELD(a, p_desc->modified1);
    BIP_FIELD(b, p_desc->modified2);
    snprintf(v, sizeof(v), b[0] != 0 ? "%s-%s" : "%s", a, b);
    xw_attr(w, "modified", v);
  }
  if (p_desc->pres & BIP_PRES_DM_ENCODING) {
    char enc[BIP_IMG_ENC_LEN + 1];
    BIP_FIELD(enc, p_desc->encoding);
    xw_attr(w, "encoding", enc);
  }
  if (p_desc->pres & BIP_PRES_DM_PIXEL) {
    const tBIP_PIXEL &px = p_desc->pixel;
    char t[48];
    t[0] = 0;
    // The forms are tried from the fullest down: 160*120-640*480 with all four values, 160*120
    // without a full upper pair, 160**-640*480 without a lower height. Anything else is traced and
    // leaves out the pixel attribute only; the other filters still go out.
    if (px.h != 0 && px.w2 != 0 && px.h2 != 0)
      snprintf(t, sizeof(t), "%d*%d-%d*%d", px.w, px.h, px.w2, px.h2);
    else if (px.h != 0)
      snprintf(t, sizeof(t), "%d*%d", px.w, px.h);
    else if (px.w2 != 0 && px.h2 != 0)
      snprintf(t, sizeof(t), "%d**-%d*%d", px.w, px.w2, px.h2);
    else
      BIP_TRACE_ERROR("bad pixel");
    if (t[0] != 0)
      xw_attr(w, "pixel", t);
  }
  xw_close(w);
  xw_end(w, "image-handles-descriptor");
  if (!w.ok)
    return BIP_XML_ERROR;
  UINT16 len = (UINT16)(w.p - buf);
  bip_int_trace_xml(buf, len);
  return OBX_AddByteStrHdr(p_pkt, BIP_HI_IMG_DESCR, buf, len) ? OBX_RSP_OK : BIP_XML_ERROR;
}

tOBX_RSP_CODE bip_bld_img_list(tBIP_CH_SRVR_CBLK *p_cb, tBIP_IMG_LIST_RSP *p_list_rsp) {
  // A state in the channel means this is a later packet of the same listing. The saved copy is
  // then read and p_list_rsp is not looked at.
  tBIP_XB_INFO *p_xb = (tBIP_XB_INFO *)p_cb->p_obj;
  const tBIP_IMG_LIST_RSP *p_rsp = p_xb != NULL ? (tBIP_IMG_LIST_RSP *)p_xb->p_obj : p_list_rsp;
  UINT16 ind = p_xb != NULL ? p_xb->xml_ind : 0;
  Xw w = bip_body_writer(p_cb);
  if (p_xb == NULL) {
    xw_start(w, "images-listing");
    xw_attr(w, "version", "1.0");
    xw_open(w);
    if (!w.ok)
      return BIP_XML_ERROR;
  }
  // A response without a list gives a listing with no entries, not an error.
  UINT16 num = (p_rsp != NULL && p_rsp->list != NULL) ? p_rsp->nb_ret_hdl : 0;
  for (; ind < num; ind++) {
    const tBIP_IMAGE_LIST_ELM *p_e = &p_rsp->list[ind];
    if (p_e->handle[0] == 0)
      continue;
    char hdl[BIP_IMG_HDL_LEN + 1], cr[BIP_TIME_LEN + 1], md[BIP_TIME_LEN + 1];
    BIP_FIELD(hdl, p_e->handle);
    BIP_FIELD(cr, p_e->created);
    BIP_FIELD(md, p_e->modified);
    bool fit = bip_try(w, [&] {
      xw_start(w, "image");
      xw_attr(w, "handle", hdl);
      if (cr[0] != 0)
        xw_attr(w, "created", cr);
      if (md[0] != 0)
        xw_attr(w, "modified", md);
      xw_close(w);
    });
    if (!fit)
      break;
  }
  // The end tag may itself not fit behind the last entry. Then ind equals num when it is saved,
  // and the next packet skips the loop and carries the end tag alone.
  if (ind >= num && bip_try(w, [&] { xw_end(w, "images-listing"); })) {
    bip_ch_free_obj(p_cb);
    bip_body_done(p_cb, w, TRUE);
    return OBX_RSP_OK;
  }
  if (p_xb == NULL) {
    void *p_rec, *p_a1, *p_a2;
    p_xb = bip_xb_save(p_cb, p_rsp, sizeof(*p_rsp), p_rsp->list,
                       (UINT32)num * sizeof(tBIP_IMAGE_LIST_ELM), NULL, 0, &p_rec, &p_a1, &p_a2);
    if (p_xb == NULL)
      return BIP_XML_ERROR;
    ((tBIP_IMG_LIST_RSP *)p_rec)->list = (tBIP_IMAGE_LIST_ELM *)p_a1;
  }
  // The first packet holds at least the opening tag, so this can be true only on a later one.
  // Without it an entry larger than a packet would be answered with empty packets endlessly.
  if (w.p == p_cb->o_pkt.p_start)
    return BIP_XML_ERROR; /* not even one entry fits a packet */
  // The first entry not yet written. If entries 0 to 3 fitted, 4 is stored and the next call
  // starts there.
  p_xb->xml_ind = ind;
  bip_body_done(p_cb, w, FALSE);
  return OBX_RSP_CONTINUE;
}

tOBX_RSP_CODE bip_bld_img_caps(tBIP_CH_SRVR_CBLK *p_cb, tBIP_IMAGING_CAPS *p_caps) {
  tBIP_XB_INFO *p_xb = (tBIP_XB_INFO *)p_cb->p_obj;
  const tBIP_IMAGING_CAPS *p = p_xb != NULL ? (tBIP_IMAGING_CAPS *)p_xb->p_obj : p_caps;
  if (p == NULL)
    return BIP_XML_ERROR;
  UINT8 mask;
  UINT16 ind;
  Xw w = bip_body_writer(p_cb);
  UINT8 *p_begin = w.p;
  if (p_xb == NULL) {
    // Each bit stands for a section still to be written. It is cleared when the section is
    // complete, and the end tag waits until none is left. The two array sections depend on their
    // arrays, not on the record's presence bits.
    mask = (UINT8)(p->pres & (BIP_PRES_DE_CAP_PREFER | BIP_PRES_DE_FILTER_PARMS |
                              BIP_PRES_DE_CAP_DPOF));
    if (p->num_fmts > 0 && p->fmts != NULL)
      mask |= BIP_PRES_DE_IMAGE;
    if (p->num_attfmt > 0 && p->attfmt != NULL)
      mask |= BIP_PRES_DE_ATTACHMENT;
    ind = 0;
    xw_start(w, "imaging-capabilities");
    xw_attr(w, "version", "1.0");
    xw_open(w);
    if (!w.ok)
      return BIP_XML_ERROR;
  } else {
    mask = p_xb->progress;
    ind = p_xb->xml_ind;
  }
  bool stop = false;
  if (mask & BIP_PRES_DE_CAP_PREFER) {
    UINT8 *mark = w.p;
    tOBX_RSP_CODE rc = bip_bld_desc_element(w, "preferred-format", &p->prefer,
                                            BIP_IDO_PIXEL_RANGE);
    // Success with w.ok false means the format is valid but the packet is full, so its bit stays
    // set and it is tried again first in the next packet.
    if (rc == OBX_RSP_OK && !w.ok) {
      w.p = mark;
      *mark = 0;
      w.ok = true;
      stop = true;
    } else {
      /* a preferred format that cannot be written is left out */
      mask &= ~BIP_PRES_DE_CAP_PREFER;
    }
  }
  if (!stop && (mask & BIP_PRES_DE_IMAGE)) {
    for (; ind < p->num_fmts; ind++) {
      const tBIP_IMAGE_FORMAT *f = &p->fmts[ind];
      if (f->encoding[0] == 0) {
        BIP_TRACE_ERROR("encoding is required (img-fmt)");
        return BIP_XML_ERROR;
      }
      char enc[BIP_IMG_ENC_LEN + 1], px[48];
      BIP_FIELD(enc, f->encoding);
      px[0] = 0;
      if ((f->pixel.w != 0 || f->pixel.w2 != 0) &&
          !bip_conv_pixel(px, sizeof(px), &f->pixel, BIP_IDO_PIXEL_RANGE)) {
        BIP_TRACE_ERROR("bad pixel (img-fmt)");
        return BIP_XML_ERROR;
      }
      if (!bip_try(w, [&] {
            xw_start(w, "image-formats");
            xw_attr(w, "encoding", enc);
            if (px[0] != 0)
              xw_attr(w, "pixel", px);
            if (f->size != 0)
              xw_attr_u(w, "maxsize", f->size);
            xw_close(w);
          })) {
        stop = true;
        break;
      }
    }
    if (!stop) {
      mask &= ~BIP_PRES_DE_IMAGE;
      // Both arrays share one index, so it has to return to 0 before the attachment formats start.
      ind = 0;
    }
  }
  if (!stop && (mask & BIP_PRES_DE_ATTACHMENT)) {
    for (; ind < p->num_attfmt; ind++) {
      const tBIP_ATTACH_FORMAT *a = &p->attfmt[ind];
      if (a->type[0] == 0) {
        BIP_TRACE_ERROR("content type is required (img-caps:attfmt)");
        // An attachment format without a type is passed over, while an image format without an
        // encoding fails the whole object.
        continue;
      }
      char ty[BIP_ATT_TYPE_LEN + 1], cs[BIP_CHARSET_LEN + 1];
      BIP_FIELD(ty, a->type);
      BIP_FIELD(cs, a->charset);
      if (!bip_try(w, [&] {
            xw_start(w, "attachment-formats");
            xw_attr(w, "content-type", ty);
            if (cs[0] != 0)
              xw_attr(w, "charset", cs);
            xw_close(w);
          })) {
        stop = true;
        break;
      }
    }
    if (!stop) {
      mask &= ~BIP_PRES_DE_ATTACHMENT;
      ind = 0;
    }
  }
  if (!stop && (mask & BIP_PRES_DE_FILTER_PARMS)) {
    if (bip_try(w, [&] {
          xw_start(w, "filtering-parameters");
          if (p->filter.created)
            xw_attr(w, "created", "1");
          if (p->filter.modified)
            xw_attr(w, "modified", "1");
          if (p->filter.encoding)
            xw_attr(w, "encoding", "1");
          if (p->filter.pixel)
            xw_attr(w, "pixel", "1");
          xw_close(w);
        }))
      mask &= ~BIP_PRES_DE_FILTER_PARMS;
    else
      stop = true;
  }
  if (!stop && (mask & BIP_PRES_DE_CAP_DPOF)) {
    const tBIP_OPT_DPOF &d = p->dpof;
    if (bip_try(w, [&] {
          xw_start(w, "DPOF-options");
          if (d.std)
            xw_attr(w, "standard-print", "1");
          if (d.idx)
            xw_attr(w, "index-print", "1");
          if (d.mul)
            xw_attr(w, "multiple-image-print", "1");
          if (d.siz)
            xw_attr(w, "specific-size-print", "1");
          if (d.qty != 0)
            xw_attr_u(w, "number-sets", d.qty);
          if (d.dsc)
            xw_attr(w, "character-stamp", "1");
          if (d.trm)
            xw_attr(w, "trimming", "1");
          xw_close(w);
        }))
      mask &= ~BIP_PRES_DE_CAP_DPOF;
  }
  // A DPOF element that did not fit leaves its bit in mask, and that alone holds back the end tag;
  // this last section does not set stop.
  if (mask == 0 && bip_try(w, [&] { xw_end(w, "imaging-capabilities"); })) {
    bip_ch_free_obj(p_cb);
    bip_body_done(p_cb, w, TRUE);
    return OBX_RSP_OK;
  }
  if (w.p == p_begin)
    return BIP_XML_ERROR; /* nothing fits a packet */
  if (p_xb == NULL) {
    void *p_rec, *p_a1, *p_a2;
    // A null array is saved with length 0 whatever its count says. Its bit was left out of mask at
    // the start, so later packets do not touch it.
    UINT32 l1 = p->fmts != NULL ? (UINT32)p->num_fmts * sizeof(tBIP_IMAGE_FORMAT) : 0;
    UINT32 l2 = p->attfmt != NULL ? (UINT32)p->num_attfmt * sizeof(tBIP_ATTACH_FORMAT) : 0;
    p_xb = bip_xb_save(p_cb, p, sizeof(*p), p->fmts, l1, p->attfmt, l2, &p_rec, &p_a1, &p_a2);
    if (p_xb == NULL)
      return BIP_XML_ERROR;
    ((tBIP_IMAGING_CAPS *)p_rec)->fmts = (tBIP_IMAGE_FORMAT *)p_a1;
    ((tBIP_IMAGING_CAPS *)p_rec)->attfmt = (tBIP_ATTACH_FORMAT *)p_a2;
  }
  // If the preferred format and three of five image formats fitted, mask keeps the image bit and
  // those of the later sections, and ind is 3.
  p_xb->progress = mask;
  p_xb->xml_ind = ind;
  bip_body_done(p_cb, w, FALSE);
  return OBX_RSP_CONTINUE;
}

tOBX_RSP_CODE bip_bld_img_props(tBIP_CH_SRVR_CBLK *p_cb, tBIP_IMAGE_PROPERTIES *p_prop) {
  tBIP_XB_INFO *p_xb = (tBIP_XB_INFO *)p_cb->p_obj;
  const tBIP_IMAGE_PROPERTIES *p =
      p_xb != NULL ? (tBIP_IMAGE_PROPERTIES *)p_xb->p_obj : p_prop;
  Xw w = bip_body_writer(p_cb);
  UINT8 *p_begin = w.p;
  // Without a handle there are no properties to describe: the answer is an empty body, and a
  // successful one.
  if (p == NULL || p->handle[0] == 0) {
    bip_body_done(p_cb, w, TRUE);
    return OBX_RSP_OK;
  }
  UINT8 mask;
  UINT16 ind;
  if (p_xb == NULL) {
    char hdl[BIP_IMG_HDL_LEN + 1], fn[BIP_FNAME_LEN + 1];
    BIP_FIELD(hdl, p->handle);
    BIP_FIELD(fn, p->f_name);
    xw_start(w, "image-properties");
    xw_attr(w, "version", "1.0");
    xw_attr(w, "handle", hdl);
    if (fn[0] != 0)
      xw_attr(w, "friendly-name", fn);
    xw_open(w);
    /* the native format needs its encoding and pixel */
    char enc[BIP_IMG_ENC_LEN + 1], px[48];
    BIP_FIELD(enc, p->native.encoding);
    px[0] = 0;
    // A native format of 640 by 0 without an upper pair passes the width test but is refused by
    // bip_conv_pixel, because the pixel is required here.
    bool bad = enc[0] == 0 || (p->native.pixel.w == 0 && p->native.pixel.w2 == 0) ||
               !bip_conv_pixel(px, sizeof(px), &p->native.pixel,
                               BIP_IDO_PIXEL_REQUIRED | BIP_IDO_PIXEL_RANGE | BIP_IDO_SIZE_STR);
    if (!bad) {
      xw_start(w, "native");
      xw_attr(w, "encoding", enc);
      if (px[0] != 0)
        xw_attr(w, "pixel", px);
      if (p->native.size != 0)
        xw_attr_u(w, "size", p->native.size);
      xw_close(w);
    }
    // The opening tag and the native format must fit the first packet together: they are not part
    // of the saved progress and cannot be continued.
    if (bad || !w.ok) {
      BIP_TRACE_ERROR("Failed to build the native format for image-properties object");
      return BIP_XML_ERROR;
    }
    mask = 0;
    if (p->num_variant > 0 && p->variant != NULL)
      mask |= BIP_PRES_DE_IMAGE;
    if (p->num_attach > 0 && p->attach != NULL)
      mask |= BIP_PRES_DE_ATTACHMENT;
    ind = 0;
  } else {
    mask = p_xb->progress;
    ind = p_xb->xml_ind;
  }
  bool stop = false;
  if (mask & BIP_PRES_DE_IMAGE) {
    for (; ind < p->num_variant; ind++) {
      const tBIP_IMAGE_DESC *v = &p->variant[ind];
      if (v->encoding[0] == 0 || (v->pixel.w == 0 && v->pixel.w2 == 0))
        continue; /* left out: encoding and pixel are required */
      UINT8 *mark = w.p;
      tOBX_RSP_CODE rc = bip_bld_desc_element(w, "variant", v,
                                              BIP_IDO_PIXEL_REQUIRED | BIP_IDO_PIXEL_RANGE);
      // A variant with an unusable pixel was already taken back by bip_bld_desc_element, so the
      // loop just goes on to the next. Only a full packet stops it, with ind still at this
      // variant.
      if (rc == OBX_RSP_OK && !w.ok) {
        w.p = mark;
        *mark = 0;
        w.ok = true;
        stop = true;
        break;
      }
    }
    if (!stop) {
      mask &= ~BIP_PRES_DE_IMAGE;
      ind = 0;
    }
  }
  if (!stop && (mask & BIP_PRES_DE_ATTACHMENT)) {
    for (; ind < p->num_attach; ind++) {
      const tBIP_IMAGE_ATTACH *a = &p->attach[ind];
      char ty[BIP_ATT_TYPE_LEN + 1], cs[BIP_CHARSET_LEN + 1], nm[BIP_OBJ_NAME_LEN + 1];
      char cr[BIP_TIME_LEN + 1], md[BIP_TIME_LEN + 1];
      BIP_FIELD(ty, a->type);
      BIP_FIELD(cs, a->charset);
      BIP_FIELD(nm, a->name);
      BIP_FIELD(cr, a->created);
      BIP_FIELD(md, a->modified);
      if (!bip_try(w, [&] {
            xw_start(w, "attachment");
            xw_attr(w, "content-type", ty);
            if (cs[0] != 0)
              xw_attr(w, "charset", cs);
            // The content type and the name are written even when empty; the other attributes only
            // when they hold something.
            xw_attr(w, "name", nm);
            if (a->size != 0)
              xw_attr_u(w, "size", a->size);
            if (cr[0] != 0)
              xw_attr(w, "created", cr);
            if (md[0] != 0)
              xw_attr(w, "modified", md);
            xw_close(w);
          })) {
        stop = true;
        break;
      }
    }
    if (!stop) {
      mask &= ~BIP_PRES_DE_ATTACHMENT;
      ind = 0;
    }
  }
  // When stop is still false each section has been finished, so mask needs no test here.
  if (!stop && bip_try(w, [&] { xw_end(w, "image-properties"); })) {
    bip_ch_free_obj(p_cb);
    bip_body_done(p_cb, w, TRUE);
    return OBX_RSP_OK;
  }
  if (w.p == p_begin)
    return BIP_XML_ERROR;
  if (p_xb == NULL) {
    void *p_rec, *p_a1, *p_a2;
    UINT32 l1 = p->variant != NULL ? (UINT32)p->num_variant * sizeof(tBIP_IMAGE_DESC) : 0;
    UINT32 l2 = p->attach != NULL ? (UINT32)p->num_attach * sizeof(tBIP_IMAGE_ATTACH) : 0;
    p_xb = bip_xb_save(p_cb, p, sizeof(*p), p->variant, l1, p->attach, l2, &p_rec, &p_a1, &p_a2);
    if (p_xb == NULL)
      return BIP_XML_ERROR;
    ((tBIP_IMAGE_PROPERTIES *)p_rec)->variant = (tBIP_IMAGE_DESC *)p_a1;
    ((tBIP_IMAGE_PROPERTIES *)p_rec)->attach = (tBIP_IMAGE_ATTACH *)p_a2;
  }
  p_xb->progress = mask;
  p_xb->xml_ind = ind;
  bip_body_done(p_cb, w, FALSE);
  return OBX_RSP_CONTINUE;
}
