/* XML writer. Each call gathers its pieces first and writes them only when they all fit, with
 * the terminating NUL, before the buffer's end. */
#include <string.h>

#include "stack/xml/xml_bld_api.h"

namespace {

/* The pieces of one call, written together or not at all. */
struct XmlPieces {
  // Add does not check this bound. The longest call, an attribute with a prefix, uses seven. Only
  // pointers are kept, so the strings must stay valid until the write.
  const char *s[8];
  size_t n = 0;
  void Add(const char *p) { s[n++] = p; }
};

tXML_BLD_RESULT xml_bld_write(UINT8 **pp_buf, const UINT8 *p_end, const XmlPieces &pieces) {
  if (pp_buf == NULL || *pp_buf == NULL || p_end == NULL || p_end <= *pp_buf)
    return XML_BLD_ERROR;
  size_t total = 0;
  for (size_t i = 0; i < pieces.n; i++)
    total += strlen(pieces.s[i]);
  // The extra byte is the NUL: "<a>" needs four bytes, so with three left it is refused. Checking
  // before the copy leaves buffer and cursor untouched on failure.
  if (total + 1 > (size_t)(p_end - *pp_buf))
    return XML_BLD_ERROR;
  UINT8 *p = *pp_buf;
  for (size_t i = 0; i < pieces.n; i++) {
    size_t l = strlen(pieces.s[i]);
    memcpy(p, pieces.s[i], l);
    p += l;
  }
  *p = 0;
  *pp_buf = p;
  return XML_BLD_SUCCESS;
}

// An empty prefix counts as none, so no stray colon is written.
void xml_bld_prefix(XmlPieces &pieces, const UINT8 *prefix) {
  if (prefix != NULL && prefix[0] != 0) {
    pieces.Add((const char *)prefix);
    pieces.Add(":");
  }
}

}  // namespace

tXML_BLD_RESULT XML_BufAddTag(UINT8 **pp_buf, const UINT8 *p_end, const UINT8 *prefix,
                              const UINT8 *tag, BOOLEAN start_tag, BOOLEAN has_attr) {
  if (tag == NULL)
    return XML_BLD_ERROR;
  XmlPieces pieces;
  pieces.Add(start_tag ? "<" : "</");
  xml_bld_prefix(pieces, prefix);
  pieces.Add((const char *)tag);
  // With attributes to come the tag stays open, and a later XML_BufAddAttribute must close it with
  // XML_ATTR_LAST or XML_ATTR_ETAG.
  if (!has_attr)
    pieces.Add(start_tag ? ">" : ">\n");
  return xml_bld_write(pp_buf, p_end, pieces);
}

tXML_BLD_RESULT XML_BufAddAttribute(UINT8 **pp_buf, const UINT8 *p_end, const UINT8 *prefix,
                                    const UINT8 *attr_name, const UINT8 *attr_value,
                                    tXML_ATTR_END last_attr) {
  XmlPieces pieces;
  if (attr_name == NULL || attr_value == NULL) {
    // Without a name or value the call can only close an open start tag as an empty element.
    if (last_attr != XML_ATTR_ETAG)
      return XML_BLD_ERROR;
    pieces.Add("/>\n");
    return xml_bld_write(pp_buf, p_end, pieces);
  }
  pieces.Add(" ");
  xml_bld_prefix(pieces, prefix);
  pieces.Add((const char *)attr_name);
  pieces.Add("=\"");
  pieces.Add((const char *)attr_value);
  switch (last_attr) {
    case XML_ATTR_CONT:
      pieces.Add("\"");
      break;
    case XML_ATTR_LAST:
      pieces.Add("\">\n");
      break;
    case XML_ATTR_ETAG:
      pieces.Add("\"/>\n");
      break;
    // With no closing quote written, XML_BufAddCharData can extend the value; the caller then
    // supplies the quote and the tag's end.
    default: /* the value stays open */
      break;
  }
  return xml_bld_write(pp_buf, p_end, pieces);
}

tXML_BLD_RESULT XML_BufAddCharData(UINT8 **pp_buf, const UINT8 *p_end, const UINT8 *charData) {
  if (charData == NULL)
    return XML_BLD_ERROR;
  XmlPieces pieces;
  // Copied verbatim, so markup characters must already be escaped.
  pieces.Add((const char *)charData);
  return xml_bld_write(pp_buf, p_end, pieces);
}
