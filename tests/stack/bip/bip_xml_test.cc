// The imaging XML objects: descriptors as written into header 0x71, body objects written over
// packets, and received objects parsed, also in pieces. Built objects are checked with xmllint.
#include <cstring>
#include <string>

#include "bip_fixture.h"

using namespace biptest;

namespace {

/* The headers a built packet holds. */
Bytes Headers(BT_HDR *p) {
  // The packet's data begins `offset` bytes behind the buffer header and is `len` bytes long.
  UINT8 *d = (UINT8 *)(p + 1) + p->offset;
  return Bytes(d, d + p->len);
}

/* The text of header 0x71 of a built packet. */
std::string DescText(BT_HDR *p) {
  // Skips three bytes, the header id and its two-byte length, and takes everything after them as
  // text. This fits packets in which the descriptor is the one header. The marker text makes a
  // missing header visible in a failed comparison.
  Bytes h = Headers(p);
  if (h.size() < 3 || h[0] != 0x71)
    return "<none>";
  return std::string(h.begin() + 3, h.end());
}

tBIP_IMAGE_DESC Desc(const char *enc, tBIP_PIXEL px, UINT32 size = 0) {
  tBIP_IMAGE_DESC d = {};
  strcpy((char *)d.encoding, enc);
  d.pixel = px;
  d.size = size;
  return d;
}

// The options decide how a size is written and what may be missing. Size 65536 becomes `size`
// under 9 and `maxsize` under 2, and a size of 0 is left out. An all-zero pixel fails under 9 but
// gives an empty attribute under 7. An empty encoding fails, and an ampersand in the encoding is
// escaped.
TEST(BipXml, ImageDescriptors) {
  struct Case {
    tBIP_IMAGE_DESC desc;
    tBIP_IMG_DESC_OPTS opts;
    const char *image; /* the image element, or NULL when the descriptor fails */
  } cases[] = {
      {Desc("JPEG", {640, 480, 0, 0}), 9, "<image encoding=\"JPEG\" pixel=\"640*480\"/>"},
      {Desc("JPEG", {640, 480, 0, 0}, 65536), 9,
       "<image encoding=\"JPEG\" pixel=\"640*480\" size=\"65536\"/>"},
      {Desc("JPEG", {640, 480, 0, 0}, 65536), 2,
       "<image encoding=\"JPEG\" pixel=\"640*480\" maxsize=\"65536\"/>"},
      {Desc("JPEG", {0, 0, 640, 680}), 2, "<image encoding=\"JPEG\" pixel=\"0*0-640*680\"/>"},
      {Desc("JPEG", {160, 0, 640, 480}), 2, "<image encoding=\"JPEG\" pixel=\"160**-640*480\"/>"},
      {Desc("JPEG", {0, 0, 0, 0}), 7, "<image encoding=\"JPEG\" pixel=\"\"/>"},
      {Desc("JPEG", {0, 0, 0, 0}), 9, NULL},
      {Desc("", {640, 480, 0, 0}), 9, NULL},
      {Desc("A&B", {1, 1, 0, 0}), 0, "<image encoding=\"A&amp;B\" pixel=\"1*1\"/>"},
  };
  for (const Case &c : cases) {
    BT_HDR *p = OBX_HdrInit(OBX_HANDLE_NULL, 255);
    // The table entry is const and the builder takes a plain pointer, so it works on a copy.
    tBIP_IMAGE_DESC d = c.desc;
    tOBX_RSP_CODE rc = bip_bld_img_descriptor(p, &d, c.opts);
    if (c.image == NULL) {
      EXPECT_EQ(rc, BIP_XML_ERROR) << c.desc.encoding;
      EXPECT_EQ(p->len, 0) << "a failed descriptor adds no header";
    } else {
      EXPECT_EQ(rc, OBX_RSP_OK);
      std::string want = std::string("<image-descriptor version=\"1.0\">\n") + c.image +
                         "\n</image-descriptor>\n";
      EXPECT_EQ(DescText(p), want);
      EXPECT_TRUE(XmlWellFormed(DescText(p)));
    }
    GKI_freebuf(p);
  }
}

// A second pair of numbers makes a range. If its lower height is 0 while the lower width is not,
// the height is written as a second star: 160, 0, 640, 480 gives 160**-640*480. All zeros fail
// when a pixel is required.
TEST(BipXml, PixelTextOfRanges) {
  char t[48];
  tBIP_PIXEL a = {0, 0, 640, 680}, b = {160, 0, 640, 480}, z = {0, 0, 0, 0};
  EXPECT_TRUE(bip_conv_pixel(t, sizeof(t), &a, BIP_IDO_PIXEL_RANGE));
  EXPECT_STREQ(t, "0*0-640*680");
  EXPECT_TRUE(bip_conv_pixel(t, sizeof(t), &b, BIP_IDO_PIXEL_RANGE));
  EXPECT_STREQ(t, "160**-640*480");
  EXPECT_FALSE(bip_conv_pixel(t, sizeof(t), &z, BIP_IDO_PIXEL_REQUIRED));
}

/* A server channel whose builder writes into small packets: every packet's body text. */
struct BodyRun {
  std::vector<std::string> bodies;
  // Runs parallel to `bodies`: true where the packet used an End of Body header.
  std::vector<bool> finals;
  // The code of the last builder call: OK when the object is complete, Continue when the packet
  // limit ran out, or an error.
  tOBX_RSP_CODE last = 0;
};

template <typename F>
BodyRun BuildOver(F build) {
  tBIP_CH_SRVR_CBLK cb = {};
  // Zero would be a valid file descriptor, so the zeroed block gets -1 for no file.
  cb.fd = -1;
  BodyRun r;
  // The limit ends the loop for a builder that keeps asking for more; `last` is then still
  // Continue and the caller's check for OK fails.
  for (int i = 0; i < 1000; i++) {
    BT_HDR *p = OBX_HdrInit(OBX_HANDLE_NULL, 255);
    UINT16 room = 0;
    cb.o_pkt.p_pkt = p;
    // The body header is opened first and reports how much room is left in the packet; the builder
    // gets the start of the body and that room, and closes the header itself.
    cb.o_pkt.p_start = OBX_AddBodyStart(p, &room);
    cb.o_pkt.bytes_left = room;
    // The source record is handed over on the first call. Later calls pass NULL, and the builder
    // goes on from what it has kept in `cb`, which is why `cb` lives outside the loop.
    r.last = build(&cb, i == 0);
    Bytes h = Headers(p);
    // Other results carry no body to collect, so the three header bytes are not skipped over in a
    // packet that may hold none.
    if (r.last == OBX_RSP_OK || r.last == OBX_RSP_CONTINUE) {
      r.bodies.push_back(std::string(h.begin() + 3, h.end()));
      r.finals.push_back(h[0] == 0x49);
    }
    GKI_freebuf(p);
    if (r.last != OBX_RSP_CONTINUE)
      break;
  }
  // The builder's state between calls may still be attached, for example after an error, and is
  // freed here.
  if (cb.p_obj != NULL)
    GKI_freebuf(cb.p_obj);
  return r;
}

TEST(BipXml, ALongListingSpansPacketsOfWholeElements) {
  std::vector<tBIP_IMAGE_LIST_ELM> elms(200);
  for (size_t i = 0; i < elms.size(); i++) {
    // The handles run from 1000000 to 1000199, seven digits each, so a missing or repeated entry
    // can be told from its neighbours.
    snprintf((char *)elms[i].handle, sizeof(elms[i].handle), "%07zu", 1000000 + i);
    strcpy((char *)elms[i].created, "20200101T000000Z");
  }
  tBIP_IMG_LIST_RSP rsp = {};
  rsp.nb_ret_hdl = 200;
  rsp.list = elms.data();
  BodyRun r = BuildOver([&](tBIP_CH_SRVR_CBLK *p_cb, bool first) {
    return bip_bld_img_list(p_cb, first ? &rsp : NULL);
  });
  ASSERT_EQ(r.last, OBX_RSP_OK);
  ASSERT_GT(r.bodies.size(), 2u);
  std::string doc;
  for (size_t i = 0; i < r.bodies.size(); i++) {
    bool last = i + 1 == r.bodies.size();
    EXPECT_EQ(r.finals[i], last) << i;
    EXPECT_EQ(r.bodies[i].find("</images-listing>") != std::string::npos, last) << i;
    ASSERT_FALSE(r.bodies[i].empty());
    // The elements are written with a line break at the end, so a packet that ends in one was not
    // cut inside an element.
    EXPECT_EQ(r.bodies[i].back(), '\n') << "packet " << i << " ends inside an element";
    doc += r.bodies[i];
  }
  EXPECT_TRUE(XmlWellFormed(doc));
  size_t count = 0;
  // The space after the name keeps the enclosing images-listing element out of the count.
  for (size_t at = doc.find("<image "); at != std::string::npos; at = doc.find("<image ", at + 1))
    count++;
  EXPECT_EQ(count, 200u);

  // the whole document parsed back in pieces of 37 bytes gives every entry once
  tBIP_OBJ_INFO *p_obj = NULL;
  // `p_obj` holds the parser's state from piece to piece; it is created once for the document and
  // freed after the last piece.
  bip_xp_init(&p_obj, BIP_XML_IMG_LIST);
  std::vector<tXML_PROP> props(BIP_MAX_PROP);
  std::vector<std::string> handles;
  for (size_t off = 0; off < doc.size(); off += 37) {
    std::string piece = doc.substr(off, 37);
    // A fresh zeroed record per piece: `num_list` then counts the entries completed in this piece,
    // and adding them up gives each entry once.
    std::vector<UINT8> rec(4096);
    tBIP_IMAGE_LIST *p_list = (tBIP_IMAGE_LIST *)rec.data();
    // The last argument is the room behind the fixed record, where the parser puts the variable
    // part, so the record's own size is taken off.
    bip_xp_parse(p_obj, (UINT8 *)piece.data(), (UINT16)piece.size(), props.data(), BIP_MAX_PROP,
                 p_list, (UINT16)(rec.size() - sizeof(*p_list)));
    for (UINT8 i = 0; i < p_list->num_list; i++)
      handles.push_back((char *)p_list->list[i].handle);
  }
  GKI_freebuf(p_obj);
  ASSERT_EQ(handles.size(), 200u);
  EXPECT_EQ(handles.front(), "1000000");
  EXPECT_EQ(handles.back(), "1000199");
}

TEST(BipXml, CapabilitiesAndPropertiesAreWellFormed) {
  tBIP_IMAGE_FORMAT fmts[2] = {{0, {0, 0, 1200, 1200}, "JPEG"}, {0, {0, 0, 1200, 1200}, "GIF"}};
  tBIP_ATTACH_FORMAT att[2] = {{"text/plain", "iso-8859-1"}, {"audio/basic", ""}};
  tBIP_IMAGING_CAPS caps = {};
  caps.prefer = Desc("JPEG", {0, 0, 640, 680});
  caps.fmts = fmts;
  caps.num_fmts = 2;
  caps.attfmt = att;
  caps.num_attfmt = 2;
  caps.filter.encoding = TRUE;
  // The flags name the optional parts to be written. Values filled in the record are not enough by
  // themselves to describe which parts are present.
  caps.pres = BIP_PRES_DE_CAP_PREFER | BIP_PRES_DE_FILTER_PARMS | BIP_PRES_DE_CAP_DPOF;
  caps.dpof.std = TRUE;
  caps.dpof.qty = 3;
  BodyRun r = BuildOver([&](tBIP_CH_SRVR_CBLK *p_cb, bool first) {
    return bip_bld_img_caps(p_cb, first ? &caps : NULL);
  });
  ASSERT_EQ(r.last, OBX_RSP_OK);
  std::string doc;
  for (const std::string &b : r.bodies)
    doc += b;
  EXPECT_TRUE(XmlWellFormed(doc));
  // Equal first and last positions mean that the element is not repeated.
  EXPECT_EQ(doc.find("<filtering-parameters"), doc.rfind("<filtering-parameters"));
  EXPECT_NE(doc.find("<DPOF-options standard-print=\"1\" number-sets=\"3\"/>"), std::string::npos);

  tBIP_IMAGE_ATTACH at = {};
  strcpy((char *)at.type, "text/plain");
  // The quotes and angle brackets have to be escaped, or the document would no longer be well
  // formed.
  strcpy((char *)at.name, "a \"quoted\" <name>");
  at.size = 12;
  tBIP_IMAGE_PROPERTIES prop = {};
  strcpy((char *)prop.handle, "1000001");
  strcpy((char *)prop.f_name, "Tom's & Jerry's");
  prop.native.pixel = {1280, 960, 0, 0};
  strcpy((char *)prop.native.encoding, "JPEG");
  prop.native.size = 500000;
  prop.attach = &at;
  prop.num_attach = 1;
  r = BuildOver([&](tBIP_CH_SRVR_CBLK *p_cb, bool first) {
    return bip_bld_img_props(p_cb, first ? &prop : NULL);
  });
  ASSERT_EQ(r.last, OBX_RSP_OK);
  doc.clear();
  for (const std::string &b : r.bodies)
    doc += b;
  EXPECT_TRUE(XmlWellFormed(doc)) << doc;
  // Apostrophes and the ampersand come out as references inside the attribute.
  EXPECT_NE(doc.find("friendly-name=\"Tom&apos;s &amp; Jerry&apos;s\""), std::string::npos) << doc;

  // properties without a native pixel cannot be written
  prop.native.pixel = {0, 0, 0, 0};
  r = BuildOver([&](tBIP_CH_SRVR_CBLK *p_cb, bool first) {
    return bip_bld_img_props(p_cb, first ? &prop : NULL);
  });
  EXPECT_EQ(r.last, BIP_XML_ERROR);
}

/* Parses a whole object at once into a record of the given kind. */
template <typename T>
T ParseOnce(const std::string &doc, UINT8 kind, std::vector<UINT8> *p_buf = nullptr) {
  // The buffer starts out zeroed, so fields the document does not set read as zero or as empty
  // strings. The tests rely on this for the missing range and for the object of the wrong kind.
  std::vector<UINT8> buf(4096);
  // The parser takes a writable pointer while `doc` is const, so it is given a copy.
  std::string copy = doc;
  bip_xp_parse_once((UINT8 *)copy.data(), (UINT16)copy.size(), kind, buf.data(),
                    (UINT16)(buf.size() - sizeof(T)));
  T rec;
  memcpy(&rec, buf.data(), sizeof(T));
  // The local buffer ends with this function. A caller that needs the entries stored behind the
  // record has to ask for the whole buffer.
  if (p_buf != nullptr)
    *p_buf = buf;
  return rec;
}

TEST(BipXml, ParsingFillsTheRecordsAndSkipsWhatItDoesNotKnow) {
  tBIP_IMAGE_DESC d = ParseOnce<tBIP_IMAGE_DESC>(
      "<image-descriptor version=\"1.0\">\n<image encoding=\"JPEG\" pixel=\"1280*960\" "
      "size=\"500000\" transformation=\"crop\"/>\n</image-descriptor>\n",
      BIP_XML_IMG_DESC);
  EXPECT_STREQ((char *)d.encoding, "JPEG");
  EXPECT_EQ(d.pixel.w, 1280);
  EXPECT_EQ(d.pixel.h, 960);
  // A single size such as 1280*960 leaves the second pair at zero, the same form the descriptor
  // builder takes.
  EXPECT_EQ(d.pixel.w2, 0);
  EXPECT_EQ(d.pixel.h2, 0);
  EXPECT_EQ(d.size, 500000u);
  EXPECT_EQ(d.transform, BIP_TRANS_CROP);

  // The unknown attribute is passed over and the known one after it is still read.
  d = ParseOnce<tBIP_IMAGE_DESC>(
      "<image-descriptor version=\"1.0\"><image colour=\"red\" encoding=\"GIF\"/>"
      "</image-descriptor>",
      BIP_XML_IMG_DESC);
  EXPECT_STREQ((char *)d.encoding, "GIF");

  std::vector<UINT8> buf;
  // The image inside the unknown element is skipped together with it, so handle 9999999 does not
  // appear and two entries remain.
  tBIP_IMAGE_LIST l = ParseOnce<tBIP_IMAGE_LIST>(
      "<images-listing version=\"1.0\"><image handle=\"1000001\"/>"
      "<other a=\"1\"><image handle=\"9999999\"/></other>"
      "<image handle=\"1000002\" created=\"20200101T000000Z\"/></images-listing>",
      BIP_XML_IMG_LIST, &buf);
  ASSERT_EQ(l.num_list, 2);
  // The entries are read from the copied buffer, where they directly follow the fixed record.
  tBIP_IMAGE_LIST_ELM *e = (tBIP_IMAGE_LIST_ELM *)(buf.data() + sizeof(tBIP_IMAGE_LIST));
  EXPECT_STREQ((char *)e[0].handle, "1000001");
  EXPECT_STREQ((char *)e[1].handle, "1000002");
  EXPECT_STREQ((char *)e[1].created, "20200101T000000Z");

  // a different object than the one expected writes nothing
  tBIP_IMAGE_DESC none = ParseOnce<tBIP_IMAGE_DESC>(
      "<image-properties version=\"1.0\" handle=\"1\" friendly-name=\"xxxxxxxxxxxxxxxxxxxxx\">"
      "<native encoding=\"JPEG\" pixel=\"1*1\"/></image-properties>",
      BIP_XML_IMG_DESC);
  EXPECT_STREQ((char *)none.encoding, "");
}

// A name holding quotes by reference, the object cut at every byte: the name arrives resolved
// and whole wherever the cut falls.
TEST(BipXml, AQuotedNameSurvivesEveryCut) {
  const std::string doc =
      "<image-properties version=\"1.0\" handle=\"1000001\" "
      "friendly-name=\"Tom&apos;s &quot;Cat&quot; &amp; co\">"
      "<native encoding=\"JPEG\" pixel=\"1*1\"/></image-properties>";
  std::vector<tXML_PROP> props(BIP_MAX_PROP);
  // Runs from 1 to one less than the length, so neither piece is empty. The cuts also fall inside
  // references such as &apos; and inside element names.
  for (size_t cut = 1; cut < doc.size(); cut++) {
    tBIP_OBJ_INFO *p_obj = NULL;
    bip_xp_init(&p_obj, BIP_XML_IMG_PROPERTY);
    std::vector<std::string> names;
    for (std::string piece : {doc.substr(0, cut), doc.substr(cut)}) {
      std::vector<UINT8> rec(4096);
      tBIP_IMAGE_PROPERTIES *p_prop = (tBIP_IMAGE_PROPERTIES *)rec.data();
      bip_xp_parse(p_obj, (UINT8 *)piece.data(), (UINT16)piece.size(), props.data(), BIP_MAX_PROP,
                   p_prop, (UINT16)(rec.size() - sizeof(*p_prop)));
      // The name is collected from whichever piece delivers it. The comparison with a list of one
      // then fails if it is missing, given twice or split in two.
      if (p_prop->f_name[0] != 0)
        names.push_back((char *)p_prop->f_name);
    }
    GKI_freebuf(p_obj);
    EXPECT_EQ(std::vector<std::string>{"Tom's \"Cat\" & co"}, names) << "cut at " << cut;
  }
}

// Both ends of the range are optional. A value without a dash sets the start and leaves the end
// empty, and a leading dash sets the end alone. In all three cases the presence flags name the
// creation date and nothing else.
TEST(BipXml, HandlesFilterRanges) {
  struct Case {
    const char *created;
    const char *start, *end;
  } cases[] = {
      {"20200101T000000Z-20201231T235959Z", "20200101T000000Z", "20201231T235959Z"},
      {"20200101T000000Z", "20200101T000000Z", ""},
      {"-20201231T235959Z", "", "20201231T235959Z"},
  };
  for (const Case &c : cases) {
    std::string doc = std::string("<image-handles-descriptor version=\"1.0\">"
                                  "<filtering-parameters created=\"") +
                      c.created + "\"/></image-handles-descriptor>";
    tBIP_IMAGE_HDL_DESC h = ParseOnce<tBIP_IMAGE_HDL_DESC>(doc, BIP_XML_IMG_HDL_DESC);
    EXPECT_EQ(h.pres, BIP_PRES_DM_CREATED) << c.created;
    EXPECT_STREQ((char *)h.created1, c.start) << c.created;
    EXPECT_STREQ((char *)h.created2, c.end) << c.created;
  }
}

}  // namespace
