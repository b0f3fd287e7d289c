/*
 * Builds, parses and answers SDP messages as raw bytes for a simulated peer. Element builders nest
 * into attribute lists and parameters, and Pdu puts the header in front. In the other direction
 * ParsePdu checks the frame, and the response parsers and ParseElement take its parameters apart.
 * AnswerRequest joins both halves: it parses a request, selects records by UUID and attributes by
 * id, and returns an encoded response or error. It keeps no state between calls, because the
 * position in a long answer travels in the continuation state.
 */
#include "sdp_peer.h"

#include <algorithm>

namespace zivo::sdp {

namespace {

// SDP numbers are big-endian, high byte first: 0x1234 becomes 12 34. Put32 relies on this by
// writing its high half first.
void Put16(Bytes &b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void Put32(Bytes &b, uint32_t v) {
  Put16(b, uint16_t(v >> 16));
  Put16(b, uint16_t(v));
}
// An element with an explicit length (text, URL, sequence).
Bytes Explicit(uint8_t type, const Bytes &contents) {
  Bytes b;
  // The low three bits of the header tell the width of the length: 5 for one byte, 6 for two.
  // Three bytes of text start with 25 03, 300 bytes with 26 01 2C. Contents must stay below 65536
  // bytes to fit the length.
  if (contents.size() < 256) {
    b.push_back(uint8_t(type << 3 | 5));
    b.push_back(uint8_t(contents.size()));
  } else {
    b.push_back(uint8_t(type << 3 | 6));
    Put16(b, uint16_t(contents.size()));
  }
  b.insert(b.end(), contents.begin(), contents.end());
  return b;
}

}  // namespace

// The header byte holds the type in its upper five bits and a size index in the lower three.
// Unsigned integers are type 1, so 1, 2 and 4 bytes give 0x08, 0x09 and 0x0A.
Bytes Uint8(uint8_t v) {
  return {0x08, v};
}
Bytes Uint16(uint16_t v) {
  Bytes b{0x09};
  Put16(b, v);
  return b;
}
Bytes Uint32(uint32_t v) {
  Bytes b{0x0A};
  Put32(b, v);
  return b;
}
// UUIDs are type 3: index 1 gives 0x19 for two bytes, index 2 gives 0x1A for four and index 4
// gives 0x1C for sixteen.
Bytes Uuid16(uint16_t v) {
  Bytes b{0x19};
  Put16(b, v);
  return b;
}
Bytes Uuid32(uint32_t v) {
  Bytes b{0x1A};
  Put32(b, v);
  return b;
}
Bytes Uuid128(const uint8_t (&v)[16]) {
  Bytes b{0x1C};
  b.insert(b.end(), v, v + 16);
  return b;
}
// The value fills the first four bytes, high byte first, and the other twelve are fixed: 0x1124
// starts with 00 00 11 24.
Bytes Uuid128Base(uint32_t v) {
  uint8_t u[16] = {0,    0,    0,    0,    0x00, 0x00, 0x10, 0x00,
                   0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
  u[0] = uint8_t(v >> 24);
  u[1] = uint8_t(v >> 16);
  u[2] = uint8_t(v >> 8);
  u[3] = uint8_t(v);
  return Uuid128(u);
}
Bytes Text(const std::string &s) {
  return Explicit(4, Bytes(s.begin(), s.end()));
}
Bytes Url(const std::string &s) {
  return Explicit(8, Bytes(s.begin(), s.end()));
}
Bytes Bool(bool v) {
  return {0x28, uint8_t(v ? 1 : 0)};
}
Bytes SeqOf(const std::vector<Bytes> &elems) {
  Bytes contents;
  for (const Bytes &e : elems)
    contents.insert(contents.end(), e.begin(), e.end());
  return Explicit(6, contents);
}
Bytes Seq(std::initializer_list<Bytes> elems) {
  return SeqOf(std::vector<Bytes>(elems));
}
// Uses the two-byte length even for short contents, where SeqOf would pick one byte. The contents
// are elements already encoded.
Bytes Seq16(const Bytes &contents) {
  Bytes b{0x36};
  Put16(b, uint16_t(contents.size()));
  b.insert(b.end(), contents.begin(), contents.end());
  return b;
}
// Joins the parts without any header, unlike Seq.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes &p : parts)
    b.insert(b.end(), p.begin(), p.end());
  return b;
}

Bytes AttrId(uint16_t id) {
  return Uint16(id);
}
// The four-byte width is what marks a range, with the first id in the high half: 0x0100 to 0x0200
// becomes 0A 01 00 02 00. InRanges takes it apart again.
Bytes AttrRange(uint16_t first, uint16_t last) {
  return Uint32(uint32_t(first) << 16 | last);
}

Bytes NoCont() {
  return {0x00};
}
// One length byte, then the offset: 672 becomes 02 02 A0. Piece reads exactly this form back.
Bytes Cont(uint16_t offset) {
  Bytes b{0x02};
  Put16(b, offset);
  return b;
}

// The length field counts the parameters only, not the five header bytes.
Bytes Pdu(uint8_t id, uint16_t tid, const Bytes &params) {
  Bytes b{id};
  Put16(b, tid);
  Put16(b, uint16_t(params.size()));
  b.insert(b.end(), params.begin(), params.end());
  return b;
}
// The pattern must be an encoded sequence, and the continuation state must include its length
// byte, as NoCont and Cont produce it.
Bytes ServiceSearchReq(uint16_t tid, const Bytes &pattern, uint16_t max_count, const Bytes &cont) {
  Bytes p = pattern;
  Put16(p, max_count);
  p.insert(p.end(), cont.begin(), cont.end());
  return Pdu(0x02, tid, p);
}
Bytes ServiceAttrReq(uint16_t tid, uint32_t handle, uint16_t max_bytes, const Bytes &attr_list,
                     const Bytes &cont) {
  Bytes p;
  Put32(p, handle);
  Put16(p, max_bytes);
  p.insert(p.end(), attr_list.begin(), attr_list.end());
  p.insert(p.end(), cont.begin(), cont.end());
  return Pdu(0x04, tid, p);
}
Bytes ServiceSearchAttrReq(uint16_t tid, const Bytes &pattern, uint16_t max_bytes,
                           const Bytes &attr_list, const Bytes &cont) {
  Bytes p = pattern;
  Put16(p, max_bytes);
  p.insert(p.end(), attr_list.begin(), attr_list.end());
  p.insert(p.end(), cont.begin(), cont.end());
  return Pdu(0x06, tid, p);
}
// The total is passed apart from the handles, so a partial answer can announce more handles than
// it carries.
Bytes ServiceSearchRsp(uint16_t tid, uint16_t total, const std::vector<uint32_t> &handles,
                       const Bytes &cont) {
  Bytes p;
  Put16(p, total);
  Put16(p, uint16_t(handles.size()));
  for (uint32_t h : handles)
    Put32(p, h);
  p.insert(p.end(), cont.begin(), cont.end());
  return Pdu(0x03, tid, p);
}
// The single-record and the search answers share this layout and differ only in the PDU id. The
// piece may begin or end in the middle of an element.
Bytes AttrRsp(uint8_t pdu_id, uint16_t tid, const Bytes &list_piece, const Bytes &cont) {
  Bytes p;
  Put16(p, uint16_t(list_piece.size()));
  p.insert(p.end(), list_piece.begin(), list_piece.end());
  p.insert(p.end(), cont.begin(), cont.end());
  return Pdu(pdu_id, tid, p);
}
Bytes ErrorRsp(uint16_t tid, uint16_t code) {
  Bytes p;
  Put16(p, code);
  return Pdu(0x01, tid, p);
}

ParsedPdu ParsePdu(const Bytes &pdu) {
  ParsedPdu r;
  if (pdu.size() < 5)
    return r;
  size_t len = size_t(pdu[3]) << 8 | pdu[4];
  // The size must match exactly; both a cut PDU and trailing bytes leave ok unset.
  if (pdu.size() != 5 + len)
    return r;
  r.ok = true;
  r.id = pdu[0];
  r.tid = uint16_t(pdu[1] << 8 | pdu[2]);
  r.params.assign(pdu.begin() + 5, pdu.end());
  return r;
}

namespace {
// Reads the continuation state at pos: it must end the parameters exactly.
bool ReadCont(const Bytes &p, size_t pos, Bytes *cont) {
  // The byte at pos is the length of the state. The output leaves that byte out, so it is empty
  // when the answer is complete.
  if (pos >= p.size() || pos + 1 + p[pos] != p.size())
    return false;
  cont->assign(p.begin() + long(pos) + 1, p.end());
  return true;
}
}  // namespace

SearchRsp ParseSearchRsp(const ParsedPdu &pdu) {
  SearchRsp r;
  const Bytes &p = pdu.params;
  if (!pdu.ok || pdu.id != 0x03 || p.size() < 5)
    return r;
  r.total = uint16_t(p[0] << 8 | p[1]);
  size_t count = size_t(p[2]) << 8 | p[3];
  // Two counts, the handles and at least the continuation length byte must fit: two handles need 4
  // + 8 + 1 = 13 bytes.
  if (p.size() < 4 + 4 * count + 1)
    return r;
  for (size_t i = 0; i < count; i++) {
    size_t o = 4 + 4 * i;
    r.handles.push_back(uint32_t(p[o]) << 24 | uint32_t(p[o + 1]) << 16 | uint32_t(p[o + 2]) << 8 |
                        p[o + 3]);
  }
  // Set last, so fields may already be filled in a result whose ok is false.
  r.ok = ReadCont(p, 4 + 4 * count, &r.cont);
  return r;
}

AttrRspPiece ParseAttrRsp(const ParsedPdu &pdu) {
  AttrRspPiece r;
  const Bytes &p = pdu.params;
  if (!pdu.ok || (pdu.id != 0x05 && pdu.id != 0x07) || p.size() < 3)
    return r;
  r.byte_count = uint16_t(p[0] << 8 | p[1]);
  // Checked before the copy below, which would otherwise run past the parameters. A byte count of
  // 10 needs 13 bytes.
  if (p.size() < 2u + r.byte_count + 1)
    return r;
  r.list.assign(p.begin() + 2, p.begin() + 2 + r.byte_count);
  r.ok = ReadCont(p, 2u + r.byte_count, &r.cont);
  return r;
}

// Codes are 16 bits wide, so -1 cannot collide with a real one.
int ErrorCode(const ParsedPdu &pdu) {
  if (!pdu.ok || pdu.id != 0x01 || pdu.params.size() < 2)
    return -1;
  return pdu.params[0] << 8 | pdu.params[1];
}

uint32_t Element::UintValue() const {
  // An empty value gives 0, and a value longer than four bytes keeps only its last four.
  uint32_t v = 0;
  for (uint8_t b : value)
    v = v << 8 | b;
  return v;
}

// Parses one element at pos and, by calling itself, whatever it contains. The outputs are written
// only on success, and end is then the position just after the element.
bool ParseElement(const Bytes &data, size_t pos, Element *out, size_t *end) {
  if (pos >= data.size())
    return false;
  Element e;
  e.header = data[pos];
  e.type = uint8_t(e.header >> 3);
  uint8_t size = e.header & 7;
  size_t p = pos + 1;
  size_t len = 0;
  static const size_t fixed[] = {1, 2, 4, 8, 16};
  if (size < 5) {
    // Type 0 is the nil element, which has no data; for other types size index 0 means one byte.
    len = (e.type == 0) ? 0 : fixed[size];
  } else {
    // Indexes 5, 6 and 7 announce a length field of 1, 2 or 4 bytes.
    size_t n = size == 5 ? 1 : size == 6 ? 2 : 4;
    if (p + n > data.size())
      return false;
    for (size_t i = 0; i < n; i++)
      len = len << 8 | data[p + i];
    p += n;
  }
  if (p + len > data.size())
    return false;
  e.header_len = p - pos;
  e.value.assign(data.begin() + long(p), data.begin() + long(p + len));
  // Sequences and alternatives hold elements. Children are parsed within the copied value, so none
  // can reach past its parent, and one malformed child fails the whole element.
  if (e.type == 6 || e.type == 7) {
    size_t q = 0;
    while (q < e.value.size()) {
      Element child;
      size_t child_end;
      if (!ParseElement(e.value, q, &child, &child_end))
        return false;
      e.children.push_back(child);
      q = child_end;
    }
  }
  *out = e;
  *end = p + len;
  return true;
}

// Also requires that nothing follows the element.
bool ParseWhole(const Bytes &data, Element *out) {
  size_t end;
  return ParseElement(data, 0, out, &end) && end == data.size();
}

const Element *FindAttr(const Element &attr_list, uint16_t id) {
  // Children alternate between id and value, hence the step of two; an id without a value at the
  // end is ignored. The returned pointer lives only as long as the list.
  for (size_t i = 0; i + 1 < attr_list.children.size(); i += 2) {
    const Element &k = attr_list.children[i];
    if (k.type == 1 && k.value.size() == 2 && k.UintValue() == id)
      return &attr_list.children[i + 1];
  }
  return nullptr;
}

namespace {

// Whether a record holds the UUID anywhere in its attribute values.
bool HasUuid(const Element &e, const Element &uuid) {
  // Compares the raw bytes, so a 16-bit UUID does not match the same UUID written in 128 bits.
  if (e.type == 3 && e.value == uuid.value)
    return true;
  for (const Element &c : e.children)
    if (HasUuid(c, uuid))
      return true;
  return false;
}

// Each UUID of the pattern must occur in the record, though not in the same attribute. An empty
// pattern matches any record.
bool Matches(const Record &r, const Element &pattern) {
  for (const Element &uuid : pattern.children) {
    bool found = false;
    for (const auto &a : r.attrs) {
      Element e;
      if (ParseWhole(a.second, &e) && HasUuid(e, uuid)) {
        found = true;
        break;
      }
    }
    if (!found)
      return false;
  }
  return true;
}

bool InRanges(uint16_t id, const Element &ranges) {
  for (const Element &r : ranges.children) {
    uint32_t v = r.UintValue();
    // The width tells a single id from a range, whose bounds are both included. Other widths
    // select nothing.
    if (r.value.size() == 2 && v == id)
      return true;
    if (r.value.size() == 4 && id >= (v >> 16) && id <= (v & 0xFFFF))
      return true;
  }
  return false;
}

Bytes AttrList(const Record &r, const Element &ranges) {
  std::vector<Bytes> items;
  // Attributes come out in the record's own order, whatever the order of the request, so records
  // should list them by ascending id. If none is selected the result is an empty sequence.
  for (const auto &a : r.attrs) {
    if (!InRanges(a.first, ranges))
      continue;
    items.push_back(Uint16(a.first));
    items.push_back(a.second);
  }
  return SeqOf(items);
}

// One piece of a long answer, from the continuation offset.
Bytes Piece(uint8_t pdu_id, uint16_t tid, const Bytes &whole, uint16_t max, const Bytes &cont) {
  size_t off = 0;
  // Any other form of continuation state starts from the beginning.
  if (cont.size() == 3 && cont[0] == 2)
    off = size_t(cont[1] << 8 | cont[2]);
  if (off > whole.size())
    return ErrorRsp(tid, 5);
  // A maximum of 0 is raised to 1 so that each piece makes progress. A 1000-byte answer with a
  // maximum of 400 goes out as 400, 400 and 200 bytes, the last with no continuation. The offset
  // has 16 bits, which limits the length of the whole answer.
  size_t n = std::min<size_t>(whole.size() - off, max ? max : 1);
  Bytes part(whole.begin() + long(off), whole.begin() + long(off + n));
  return AttrRsp(pdu_id, tid, part, off + n < whole.size() ? Cont(uint16_t(off + n)) : NoCont());
}

}  // namespace

Bytes AnswerRequest(const std::vector<Record> &records, const Bytes &request) {
  ParsedPdu pdu = ParsePdu(request);
  // Codes follow the SDP standard: 4 for a wrong PDU size, 3 for bad syntax, 2 for an unknown
  // handle and 5 for a bad continuation state.
  if (!pdu.ok)
    return ErrorRsp(pdu.tid, 4);
  const Bytes &p = pdu.params;
  Element pattern;
  size_t end = 0;
  switch (pdu.id) {
    case 0x02: {  // ServiceSearchRequest
      // The two bytes of the maximum count must follow the pattern.
      if (!ParseElement(p, 0, &pattern, &end) || end + 2 > p.size())
        return ErrorRsp(pdu.tid, 3);
      std::vector<uint32_t> handles;
      for (const Record &r : records)
        if (Matches(r, pattern))
          handles.push_back(r.handle);
      // All handles go in one answer, so the total and the count are equal.
      return ServiceSearchRsp(pdu.tid, uint16_t(handles.size()), handles, NoCont());
    }
    case 0x04: {  // ServiceAttributeRequest
      // Four bytes of handle, two of maximum and at least one of the attribute list.
      if (p.size() < 7)
        return ErrorRsp(pdu.tid, 3);
      uint32_t h = uint32_t(p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]);
      uint16_t max = uint16_t(p[4] << 8 | p[5]);
      Element ranges;
      if (!ParseElement(p, 6, &ranges, &end))
        return ErrorRsp(pdu.tid, 3);
      // Whatever follows the list is the continuation state, with its length byte.
      Bytes cont(p.begin() + long(end), p.end());
      for (const Record &r : records)
        if (r.handle == h)
          return Piece(0x05, pdu.tid, AttrList(r, ranges), max, cont);
      return ErrorRsp(pdu.tid, 2);
    }
    case 0x06: {  // ServiceSearchAttributeRequest
      if (!ParseElement(p, 0, &pattern, &end) || end + 2 > p.size())
        return ErrorRsp(pdu.tid, 3);
      uint16_t max = uint16_t(p[end] << 8 | p[end + 1]);
      Element ranges;
      size_t end2 = 0;
      if (!ParseElement(p, end + 2, &ranges, &end2))
        return ErrorRsp(pdu.tid, 3);
      Bytes cont(p.begin() + long(end2), p.end());
      std::vector<Bytes> lists;
      for (const Record &r : records)
        if (Matches(r, pattern))
          lists.push_back(AttrList(r, ranges));
      // The full answer is rebuilt for each piece, so the records must not change between the
      // requests of one transfer. No match gives an empty sequence, not an error.
      return Piece(0x07, pdu.tid, SeqOf(lists), max, cont);
    }
    default:
      return ErrorRsp(pdu.tid, 3);
  }
}

Record DiRecord(uint32_t handle, uint16_t vendor, uint16_t product, uint16_t version) {
  Record r;
  r.handle = handle;
  // The handle appears twice: as attribute 0x0000 and in r.handle, which AnswerRequest compares.
  // Both must agree.
  r.attrs = {{0x0000, Uint32(handle)},
             {0x0001, Seq({Uuid16(0x1200)})},
             {0x0200, Uint16(0x0103)},
             {0x0201, Uint16(vendor)},
             {0x0202, Uint16(product)},
             {0x0203, Uint16(version)},
             {0x0204, Bool(true)},
             {0x0205, Uint16(1)}};
  return r;
}

Record HidRecord(uint32_t handle, uint8_t sub_class, const Bytes &descriptor, bool with_descriptor,
                 bool normally_connectable, bool reconnect_initiate) {
  Record r;
  r.handle = handle;
  r.attrs = {{0x0000, Uint32(handle)},
             {0x0001, Seq({Uuid16(0x1124)})},
             {0x0004, Seq({Seq({Uuid16(0x0100), Uint16(0x0011)}), Seq({Uuid16(0x0011)})})},
             {0x0009, Seq({Seq({Uuid16(0x1124), Uint16(0x0101)})})},
             {0x0100, Text("Test Keyboard")},
             {0x0201, Uint16(0x0111)},
             {0x0202, Uint8(sub_class)},
             {0x0203, Uint8(0x21)},
             {0x0204, Bool(true)},
             {0x0205, Bool(reconnect_initiate)}};
  if (with_descriptor) {
    // The descriptor is raw bytes stored as a text element, so one over 255 bytes gets the
    // two-byte length.
    Bytes dscp = Explicit(4, descriptor);
    r.attrs.push_back({0x0206, Seq({Seq({Uint8(0x22), dscp})})});
  }
  // Added after the optional 0x0206 to keep the ids ascending.
  r.attrs.push_back({0x020D, Bool(normally_connectable)});
  return r;
}

Bytes SeqContents(const Bytes &seq) {
  // The header is 2 bytes after 0x35 and 3 after 0x36; any other input is returned whole. The
  // limit below keeps a cut header from passing the end.
  size_t hdr = seq.empty() ? 0 : seq[0] == 0x35 ? 2 : seq[0] == 0x36 ? 3 : 0;
  return Bytes(seq.begin() + long(std::min(hdr, seq.size())), seq.end());
}

Bytes HdpFeatures(const std::vector<HdpMdep> &mdeps) {
  std::vector<Bytes> elems;
  for (const HdpMdep &m : mdeps) {
    std::vector<Bytes> items = {Uint8(m.id), Uint16(m.data_type), Uint8(m.role)};
    // The text includes a closing zero byte, so a description of 3 characters has length 4. An
    // empty one is left out entirely.
    if (!m.desc.empty())
      items.push_back(Text(m.desc + std::string(1, '\0')));
    elems.push_back(SeqOf(items));
  }
  return SeqOf(elems);
}

Record HdpRecord(uint32_t handle, const Hdp &hdp) {
  Record r;
  r.handle = handle;
  std::vector<Bytes> classes;
  for (uint16_t c : hdp.classes)
    classes.push_back(Uuid16(c));
  // The control PSM goes into 0x0004 and the data PSM into 0x000D, which nests one level deeper
  // because it holds a list of protocol lists.
  r.attrs = {{0x0000, Uint32(handle)},
             {0x0001, SeqOf(classes)},
             {0x0004, Seq({Seq({Uuid16(0x0100), Uint16(hdp.ctrl_psm)}),
                           Seq({Uuid16(0x001E), Uint16(0x0100)})})},
             {0x0005, Seq({Uuid16(0x1002)})},
             {0x0009, Seq({Seq({Uuid16(0x1400), Uint16(0x0100)})})},
             {0x000D, Seq({Seq({Seq({Uuid16(0x0100), Uint16(hdp.data_psm)}),
                                Seq({Uuid16(0x001F)})})})}};
  const std::pair<uint16_t, const std::string *> names[] = {
      {0x0100, &hdp.name}, {0x0101, &hdp.desc}, {0x0102, &hdp.provider}};
  for (const auto &n : names)
    if (!n.second->empty())
      r.attrs.push_back({n.first, Text(*n.second)});
  // Ready-made feature bytes replace the list built from mdeps and go in unchecked, so they must
  // already be an encoded element.
  r.attrs.push_back({0x0200, hdp.features ? *hdp.features : HdpFeatures(hdp.mdeps)});
  // An absent optional leaves its attribute out, which differs from sending it as 0.
  if (hdp.data_exchange)
    r.attrs.push_back({0x0301, Uint8(*hdp.data_exchange)});
  if (hdp.procedures)
    r.attrs.push_back({0x0302, Uint8(*hdp.procedures)});
  return r;
}

}  // namespace zivo::sdp
