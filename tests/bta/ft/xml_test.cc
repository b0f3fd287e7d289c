// The XML writer, the incremental parser and the folder- and vCard-listing parsers: events and
// entries from whole documents and from documents cut at every byte.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "fake_gki.h"
#include "stack/xml/xml_bld_api.h"
#include "stack/xml/xml_flp_api.h"
#include "stack/xml/xml_pars_api.h"
#include "stack/xml/xml_vlist_api.h"

namespace {

using U8 = std::vector<UINT8>;

std::string Str(const tXML_STR &s) {
  return s.p != nullptr ? std::string((const char *)s.p, s.len) : std::string();
}

/* ---- writer ---- */

TEST(XmlBuild, WritesTagsAttributesAndTextWithinTheBuffer) {
  UINT8 buf[128];
  UINT8 *p = buf;
  const UINT8 *end = buf + sizeof(buf);
  EXPECT_EQ(XML_BLD_SUCCESS, XML_BufAddTag(&p, end, nullptr, (const UINT8 *)"folder-listing",
                                           TRUE, TRUE));
  EXPECT_EQ(XML_BLD_SUCCESS, XML_BufAddAttribute(&p, end, nullptr, (const UINT8 *)"version",
                                                 (const UINT8 *)"1.0", XML_ATTR_LAST));
  EXPECT_EQ(XML_BLD_SUCCESS, XML_BufAddTag(&p, end, (const UINT8 *)"x", (const UINT8 *)"file",
                                           TRUE, TRUE));
  EXPECT_EQ(XML_BLD_SUCCESS, XML_BufAddAttribute(&p, end, nullptr, (const UINT8 *)"name",
                                                 (const UINT8 *)"a", XML_ATTR_CONT));
  EXPECT_EQ(XML_BLD_SUCCESS, XML_BufAddAttribute(&p, end, nullptr, nullptr, nullptr,
                                                 XML_ATTR_ETAG));
  EXPECT_EQ(XML_BLD_SUCCESS, XML_BufAddCharData(&p, end, (const UINT8 *)"t"));
  EXPECT_EQ(XML_BLD_SUCCESS, XML_BufAddTag(&p, end, nullptr, (const UINT8 *)"folder-listing",
                                           FALSE, FALSE));
  EXPECT_EQ("<folder-listing version=\"1.0\">\n<x:file name=\"a\"/>\nt</folder-listing>\n",
            std::string((const char *)buf));
  EXPECT_EQ(0, *p);
  EXPECT_EQ(XML_BLD_ERROR, XML_BufAddTag(&p, end, nullptr, nullptr, TRUE, FALSE));
  EXPECT_EQ(XML_BLD_ERROR, XML_BufAddAttribute(&p, end, nullptr, nullptr, nullptr,
                                               XML_ATTR_LAST));
}

TEST(XmlBuild, RefusesWhatDoesNotFitAndWritesNothing) {
  UINT8 buf[12];
  memset(buf, 0xEE, sizeof(buf));
  UINT8 *p = buf;
  /* "<abc>" and its NUL take 6 bytes: a 6-byte room holds it, a 5-byte room does not */
  EXPECT_EQ(XML_BLD_ERROR, XML_BufAddTag(&p, buf + 5, nullptr, (const UINT8 *)"abc", TRUE,
                                         FALSE));
  EXPECT_EQ(buf, p);
  EXPECT_EQ(0xEE, buf[0]);
  EXPECT_EQ(XML_BLD_SUCCESS, XML_BufAddTag(&p, buf + 6, nullptr, (const UINT8 *)"abc", TRUE,
                                           FALSE));
  EXPECT_EQ(buf + 5, p);
  EXPECT_EQ(XML_BLD_ERROR, XML_BufAddAttribute(&p, buf + sizeof(buf), nullptr,
                                               (const UINT8 *)"n", (const UINT8 *)"value",
                                               XML_ATTR_ETAG));
  EXPECT_EQ(buf + 5, p);
  EXPECT_EQ(0xEE, buf[6]);
}

/* ---- incremental parser ---- */

struct EventLog {
  std::vector<std::string> ev;
  int refuse_tag = -1; /* refuse the n-th TAG (counting from 0), once */
  int tags = 0;
  BOOLEAN query = TRUE;
};

BOOLEAN LogCback(tXML_EVENT event, void *p_data, void *p_usr) {
  EventLog *log = (EventLog *)p_usr;
  tXML_MEVT_DATA *d = (tXML_MEVT_DATA *)p_data;
  switch (event) {
    case XML_TAG:
      if (log->tags++ == log->refuse_tag) {
        log->ev.push_back("refused " + Str(d->tag.name));
        return FALSE;
      }
      log->ev.push_back("TAG " + (d->tag.prefix.len ? Str(d->tag.prefix) + ":" : "") +
                        Str(d->tag.name));
      return TRUE;
    case XML_TAG_END:
      log->ev.push_back(d->empty_elem.end ? "END/" : "END");
      return TRUE;
    case XML_ATTRIBUTE:
      log->ev.push_back("ATTR " + Str(d->attr.name) + "=" + Str(d->attr.value));
      return TRUE;
    case XML_CHARDATA:
      log->ev.push_back("TEXT " + Str(d->ch_data.value));
      return TRUE;
    case XML_ETAG:
      log->ev.push_back("ETAG " + Str(d->etag.name));
      return TRUE;
    case XML_PARTIAL:
      log->ev.push_back("PARTIAL");
      return TRUE;
    case XML_COPY:
      log->ev.push_back("COPY " + Str(d->copy.last));
      return TRUE;
    case XML_QUERY:
      return log->query;
    default:
      return TRUE;
  }
}

class XmlParse : public ::testing::Test {
 protected:
  void SetUp() override {
    log = EventLog();
    XML_InitPars(&st, LogCback, &log);
    st.last_bfr.p = work;
    st.last_bfr.len = sizeof(work);
  }
  tXML_RESULT Feed(U8 &chunk) {
    tXML_OS os = {chunk.data(), chunk.data(), chunk.data() + chunk.size()};
    return XML_MulParse(&st, &os);
  }
  static U8 B(const std::string &s) { return U8(s.begin(), s.end()); }
  tXML_MUL_STATE st;
  UINT8 work[XML_CARRY_SIZE];
  EventLog log;
};

// Values and text are reported as they stand; resolving them gives the characters they name.
TEST_F(XmlParse, ValuesComeAsTheyStandAndResolveToTheirCharacters) {
  struct Case {
    const char *raw;
    std::string value, text;
  } cases[] = {
      {"x&amp;y", "x&y", "x&y"},
      {"&#65;", "A", "A"},
      {"&#x263A;", "\xE2\x98\xBA", "\xE2\x98\xBA"},
      {"&#x0041;&lt;&gt;&apos;&quot;", "A<>'\"", "A<>'\""},
      {"a&#0;b", "ab", "ab"},
      {"&bogus;&;", "&bogus;&;", "&bogus;&;"},
      {"a&amp b", "a&amp b", "a&amp b"},       /* an ampersand without its semicolon ends it */
      {"a&amp b&lt;", "a&amp b<", "a&amp b<"}, /* a name that is none stays as it is */
      {"tab\there", "tab here", "tab\there"},
      {"cr\r\nlf\rx", "cr  lf x", "cr\nlf\nx"},
  };
  for (const Case &c : cases) {
    SetUp();
    std::string raw = c.raw;
    std::string quoted = raw;
    for (size_t at = 0; (at = quoted.find('"', at)) != std::string::npos; at += 6)
      quoted.replace(at, 1, "&quot;");
    U8 doc = B("<r a=\"" + quoted + "\">" + raw + "</r>");
    EXPECT_EQ(XML_SUCCESS, Feed(doc)) << c.raw;
    EXPECT_EQ(
        (std::vector<std::string>{"TAG r", "ATTR a=" + quoted, "END", "TEXT " + raw, "ETAG r"}),
        log.ev)
        << c.raw;
    UINT8 out[64];
    UINT16 n = XML_Resolve((const UINT8 *)raw.data(), (UINT16)raw.size(), TRUE, out, sizeof(out));
    EXPECT_EQ(c.value, std::string((const char *)out, n)) << c.raw;
    n = XML_Resolve((const UINT8 *)raw.data(), (UINT16)raw.size(), FALSE, out, sizeof(out));
    EXPECT_EQ(c.text, std::string((const char *)out, n)) << c.raw;
  }
}

// A limit cuts between characters, never inside one or inside what a reference gives; without
// a destination the count is what would be written.
TEST(XmlResolve, ALimitCutsBetweenWholeCharacters) {
  std::string raw = "a\xC3\xA9&#x263A;b"; /* a, e-acute (2 bytes), smiley (3 bytes), b */
  struct Case {
    UINT16 limit;
    std::string want;
  } cases[] = {{0, ""},
               {1, "a"},
               {2, "a"},
               {3, "a\xC3\xA9"},
               {5, "a\xC3\xA9"},
               {6, "a\xC3\xA9\xE2\x98\xBA"},
               {7,
                "a\xC3\xA9\xE2\x98\xBA"
                "b"}};
  for (const Case &c : cases) {
    UINT8 out[16];
    memset(out, 0xEE, sizeof(out));
    const UINT8 *p = (const UINT8 *)raw.data();
    UINT16 n = XML_Resolve(p, (UINT16)raw.size(), TRUE, out, c.limit);
    EXPECT_EQ(c.want, std::string((const char *)out, n)) << c.limit;
    EXPECT_EQ(0xEE, out[n]) << "nothing written past what was counted";
    EXPECT_EQ(n, XML_Resolve(p, (UINT16)raw.size(), TRUE, nullptr, c.limit));
  }
  /* a NUL byte is no character: left out, it cannot end the text early where it is stored */
  const std::string nul("n\0u\0l", 5);
  UINT8 out[8];
  UINT16 n = XML_Resolve((const UINT8 *)nul.data(), (UINT16)nul.size(), TRUE, out, sizeof(out));
  EXPECT_EQ("nul", std::string((const char *)out, n));
}

// A tag cut by the chunk's end reports nothing until the next chunk makes it whole.
TEST_F(XmlParse, CutInsideAnAttributeNameIsCarriedAndReportedWhole) {
  U8 a = B("<folder-listing><file na"), b = B("me=\"x&amp;y\" size=\"4\"/></folder-listing>");
  EXPECT_EQ(XML_NO_END, Feed(a));
  EXPECT_EQ((std::vector<std::string>{"TAG folder-listing", "END", "PARTIAL"}), log.ev);
  log.ev.clear();
  EXPECT_EQ(XML_SUCCESS, Feed(b));
  EXPECT_EQ((std::vector<std::string>{"COPY <file na", "TAG file", "ATTR name=x&amp;y",
                                      "ATTR size=4", "END/", "ETAG folder-listing"}),
            log.ev);
  EXPECT_EQ(XML_STS_DONE, st.status);
}

TEST_F(XmlParse, RefusedTagStopsAtItsStartAndResumesThere) {
  U8 doc = B("<r><a/><b/></r>");
  log.refuse_tag = 1;
  EXPECT_EQ(XML_NO_PROP, Feed(doc));
  EXPECT_EQ(doc.data() + 3, st.p_cur);
  EXPECT_EQ((std::vector<std::string>{"TAG r", "END", "refused a", "PARTIAL"}), log.ev);
  log.ev.clear();
  EXPECT_EQ(XML_SUCCESS, Feed(doc));
  EXPECT_EQ((std::vector<std::string>{"TAG a", "END/", "TAG b", "END/", "ETAG r"}), log.ev);
}

// A refusal in the carried statement's work buffer resumes there, and a tag that the work
// buffer took the head of from the chunk goes on at the right place in the chunk.
TEST_F(XmlParse, RefusalInTheCarriedStatementResumesAtTheRightPlace) {
  U8 a = B("<r><!"), b = B("-- c --><a/><b x='1'/></r>");
  log.refuse_tag = 1;
  EXPECT_EQ(XML_NO_END, Feed(a));
  EXPECT_EQ(XML_NO_PROP, Feed(b));
  log.ev.clear();
  EXPECT_EQ(XML_SUCCESS, Feed(b));
  EXPECT_EQ(
      (std::vector<std::string>{"TAG a", "END/", "PARTIAL", "TAG b", "ATTR x=1", "END/", "ETAG r"}),
      log.ev);
}

TEST_F(XmlParse, PrologIsSkippedWithWarningsWhereTheyApply) {
  struct Case {
    const char *doc;
    tXML_RESULT res;
  } cases[] = {
      {"<!-- c --><r/>", XML_SUCCESS},
      {"<?xml version=\"1.0\"?>\n<r/>", XML_WARNING},
      {"<!DOCTYPE r SYSTEM \"a>b.dtd\">\n<r/>", XML_WARNING},
  };
  for (const Case &c : cases) {
    SetUp();
    U8 doc = B(c.doc);
    EXPECT_EQ(c.res, Feed(doc)) << c.doc;
    EXPECT_EQ((std::vector<std::string>{"TAG r", "END/"}), log.ev) << c.doc;
  }
}

TEST_F(XmlParse, TextCutByTheChunkComesInTwoPieces) {
  U8 a = B("<r><n>hello wo"), b = B("rld</n></r>");
  EXPECT_EQ(XML_SUCCESS, Feed(a));
  EXPECT_EQ(XML_STS_DONE, st.status);
  EXPECT_EQ(XML_SUCCESS, Feed(b));
  EXPECT_EQ((std::vector<std::string>{"TAG r", "END", "TAG n", "END", "TEXT hello wo", "TEXT rld",
                                      "ETAG n", "ETAG r"}),
            log.ev);
}

TEST_F(XmlParse, MalformedInputEndsInErrorWithoutReadingPastTheChunk) {
  for (const char *text : {"<r a=b/>", "<r =\"x\"/>", "</>", "<r a\"x\"/>"}) {
    SetUp();
    U8 doc = B(text);
    /* an exact-size copy: a read past its end is caught */
    std::unique_ptr<UINT8[]> exact(new UINT8[doc.size()]);
    memcpy(exact.get(), doc.data(), doc.size());
    tXML_OS os = {exact.get(), exact.get(), exact.get() + doc.size()};
    tXML_RESULT r = XML_MulParse(&st, &os);
    EXPECT_TRUE(r == XML_ERR || r == XML_NO_END) << text << " " << r;
  }
}

/* ---- listing parsers ---- */

const std::string kListing =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n"
    "<folder-listing version=\"1.0\">\n"
    "  <parent-folder/>\n"
    "  <folder name=\"docs\" user-perm=\"RWD\"/>\n"
    "  <file name=\"a.txt\" size=\"1234\" user-perm=\"RW\" modified=\"20260101T000000Z\"/>\n"
    "  <file name=\"b&amp;c\" size=\"7\"></file>\n"
    "  <file name=\"say &quot;hi&quot;.txt\" size=\"2\"/>\n"
    "  <file name='it&apos;s' size='3'/>\n"
    "  <folder name=\"&quot;&apos;&amp;&lt;\"></folder>\n"
    "  <!-- comment -->\n"
    "</folder-listing>\n";

struct Entry {
  std::string name;
  UINT32 size;
  UINT8 type, perm;
  bool operator==(const Entry &o) const {
    return name == o.name && size == o.size && type == o.type && perm == o.perm;
  }
};
std::ostream &operator<<(std::ostream &os, const Entry &e) {
  return os << "{" << e.name << "," << e.size << "," << int(e.type) << "," << int(e.perm) << "}";
}

const std::vector<Entry> kEntries = {
    {"..", 0, 0, 0},   {"docs", 0, 0, 7},           {"a.txt", 1234, 1, 3},
    {"b&c", 7, 1, 0},  {"say \"hi\".txt", 2, 1, 0}, {"it's", 3, 1, 0},
    {"\"'&<", 0, 0, 0}};

class XmlFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    Init(512);
    got.clear();
    seen = 0;
  }
  /* A fresh parse of the document in two chunks cut at `cut` (0: whole): the last result. */
  tXML_FOLDER_RES ParseCut(const std::string &doc, size_t cut) {
    SetUp();
    if (cut != 0)
      Parse(B(doc.substr(0, cut)));
    return Parse(B(doc.substr(cut)));
  }
  void Init(UINT16 max) {
    entries.assign(max, tXML_FOLDER_ENTRY{});
    XML_FolderInit(&parser, entries.data(), max);
  }
  /* Parses one chunk into a destination of `room` bytes; the entries it completed are added to
   * `got`, checked against the names in the destination. */
  tXML_FOLDER_RES Parse(const U8 &bytes, UINT16 room = 4096) {
    /* the parser may point into a chunk until the next call: chunks live as long as the test,
     * and the same bytes again are the same chunk */
    if (chunks.empty() || chunks.back() != bytes)
      chunks.push_back(bytes);
    U8 &chunk = chunks.back();
    dst.assign(room, 0xEE);
    UINT16 left = room, n = 0;
    tXML_FOLDER_RES r =
        XML_FolderParse(&parser, chunk.data(), (UINT16)chunk.size(), dst.data(), &left, &n);
    size_t used = 0;
    for (UINT16 i = seen; i < n; i++) {
      const tXML_FOLDER_ENTRY &e = entries[i];
      EXPECT_EQ(dst.data() + used, e.data);
      EXPECT_EQ(0, e.data[e.len]);
      used += e.len + 1u;
      got.push_back({std::string((const char *)e.data, e.len), e.size, e.type, e.user_perm});
    }
    EXPECT_EQ(room - used, left) << "only the names of entries counted are in the destination";
    seen = n;
    return r;
  }
  static U8 B(const std::string &s) { return U8(s.begin(), s.end()); }
  tXML_FOLDER_PARSER parser;
  std::vector<tXML_FOLDER_ENTRY> entries;
  U8 dst;
  std::deque<U8> chunks;
  std::vector<Entry> got;
  UINT16 seen = 0;
};

TEST_F(XmlFolder, OneChunkGivesEveryEntryInOrder) {
  EXPECT_EQ(XML_FOLDER_END_LIST, Parse(B(kListing)));
  EXPECT_EQ(kEntries, got);
}

TEST_F(XmlFolder, ListingCutAtEveryByteGivesEveryEntryOnce) {
  for (size_t cut = 1; cut < kListing.size(); cut++) {
    SetUp();
    tXML_FOLDER_RES r1 = Parse(B(kListing.substr(0, cut)));
    EXPECT_TRUE(r1 == XML_FOLDER_OK || r1 == XML_FOLDER_PENDING ||
                (r1 == XML_FOLDER_END_LIST && cut + 1 == kListing.size()))
        << cut << " " << int(r1);
    EXPECT_EQ(XML_FOLDER_END_LIST, Parse(B(kListing.substr(cut)))) << cut;
    EXPECT_EQ(kEntries, got) << "cut at " << cut;
  }
}

TEST_F(XmlFolder, LongNameIsCutTo257Bytes) {
  std::string name(300, 'n');
  EXPECT_EQ(XML_FOLDER_END_LIST,
            Parse(B("<folder-listing><file name=\"" + name + "\"/></folder-listing>")));
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(name.substr(0, 257), got[0].name);
  EXPECT_EQ(257, entries[0].len);
}

TEST_F(XmlFolder, FullDestinationStopsAndTheSameChunkGoesOn) {
  U8 doc = B(kListing);
  /* room for ".." and "docs" only */
  EXPECT_EQ(XML_FOLDER_DST_NO_RES, Parse(doc, 8));
  EXPECT_EQ((std::vector<Entry>{kEntries[0], kEntries[1]}), got);
  tXML_FOLDER_RES r = XML_FOLDER_DST_NO_RES;
  for (int i = 0; i < 10 && r == XML_FOLDER_DST_NO_RES; i++)
    r = Parse(doc, 16);
  EXPECT_EQ(XML_FOLDER_END_LIST, r);
  EXPECT_EQ(kEntries, got);
}

// A name that not even an empty destination holds is cut to fit it as the first entry of a
// call, so that every call makes progress; the next entry goes on in the next destination.
TEST_F(XmlFolder, ANameLargerThanAnEmptyDestinationIsCutToFit) {
  U8 doc = B("<folder-listing><file name=\"abcdef\"/><file name=\"g\"/></folder-listing>");
  EXPECT_EQ(XML_FOLDER_DST_NO_RES, Parse(doc, 4));
  EXPECT_EQ(XML_FOLDER_END_LIST, Parse(doc, 4));
  EXPECT_EQ((std::vector<Entry>{{"abc", 0, 1, 0}, {"g", 0, 1, 0}}), got);
}

// A malformed tag records nothing: the entries after it are the root's and the root closes;
// it is skipped through its ">" wherever the chunks are cut.
TEST_F(XmlFolder, AMalformedTagLeavesNoElementOpen) {
  for (const char *bad :
       {"<file name=\"a\" junk/>", "<file name=\"a\" size=4/>", "<file / >", "<file name=!<?x/>"}) {
    const std::string doc = std::string("<folder-listing>") + bad +
                            "<file name=\"b\"/><folder name=\"c\"></folder></folder-listing>";
    for (size_t cut = 0; cut < doc.size(); cut++) {
      EXPECT_EQ(XML_FOLDER_END_LIST, ParseCut(doc, cut)) << bad << " cut at " << cut;
      EXPECT_EQ((std::vector<Entry>{{"b", 0, 1, 0}, {"c", 0, 0, 0}}), got)
          << bad << " cut at " << cut;
    }
  }
}

// Entries outside the root element are not the listing's, wherever the chunks are cut.
TEST_F(XmlFolder, EntriesBeforeTheRootAreNotTheListings) {
  const std::string doc =
      "<parent-folder/><file name=\"early\"/><folder-listing><file name=\"a\"/>"
      "</folder-listing>";
  for (size_t cut = 0; cut < doc.size(); cut++) {
    EXPECT_EQ(XML_FOLDER_END_LIST, ParseCut(doc, cut)) << cut;
    EXPECT_EQ((std::vector<Entry>{{"a", 0, 1, 0}}), got) << "cut at " << cut;
  }
}

TEST_F(XmlFolder, FullEntryArrayStops) {
  Init(2);
  EXPECT_EQ(XML_FOLDER_OUT_FULL,
            Parse(B("<folder-listing><file name=\"1\"/><file name=\"2\"/><file name=\"3\"/>"
                    "</folder-listing>")));
  EXPECT_EQ(2u, got.size());
}

// Nesting deeper than the element stack is an error, the entries before it delivered wherever
// the chunks are cut; a listing without its root is an error too.
TEST_F(XmlFolder, DeepNestingIsAnErrorAndInputWithoutRootToo) {
  std::string deep = "<folder-listing><file name=\"a\"/>";
  for (int i = 0; i < 20; i++)
    deep += "<x>";
  for (size_t cut : {size_t(0), size_t(30)}) {
    EXPECT_EQ(XML_FOLDER_ERROR, ParseCut(deep, cut)) << cut;
    EXPECT_EQ((std::vector<Entry>{{"a", 0, 1, 0}}), got) << cut;
  }
  SetUp();
  EXPECT_EQ(XML_FOLDER_ERROR, Parse(B("<other><file name=\"a\"/></other>")));
  EXPECT_TRUE(got.empty());
  UINT16 left = 4;
  UINT16 n = 0;
  EXPECT_EQ(XML_FOLDER_ERROR, XML_FolderParse(&parser, nullptr, 0, dst.data(), &left, &n));
}

// The property room fills in the middle of tags, values holding quotes by reference: each tag
// is read again whole and every entry arrives once, its name resolved.
TEST_F(XmlFolder, ManyEntriesInOneChunkOutgrowThePropertyRoom) {
  std::string doc = "<folder-listing>";
  for (int i = 0; i < 600; i++)
    doc += "<file name=\"f&quot;" + std::to_string(i) + "&quot;\" size=\"1\" user-perm=\"R\"/>";
  doc += "</folder-listing>";
  Init(1000);
  EXPECT_EQ(XML_FOLDER_END_LIST, Parse(B(doc), 8000));
  ASSERT_EQ(600u, got.size());
  for (int i = 0; i < 600; i++)
    EXPECT_EQ((Entry{"f\"" + std::to_string(i) + "\"", 1, 1, 1}), got[i]);
}

const std::string kVlist =
    "<?xml version=\"1.0\"?>\n<vCard-listing version=\"1.0\">\n"
    "<card handle=\"0.vcf\" name=\"Owner\"/>\n"
    "<card handle=\"1.vcf\" name=\"Doe;J&amp;ane\"></card>\n"
    "<card handle=\"2.vcf\" name=\"&quot;Bo&quot; O&apos;Neil\"/>\n"
    "<card handle='3.vcf' name='&apos;Al&apos; &quot;&amp;&quot;'/>\n"
    "</vCard-listing>\n";

TEST(XmlVlist, CardsGiveHandlesAndNamesWholeOrCutAtEveryByte) {
  for (size_t cut = 0; cut < kVlist.size(); cut++) {
    zivo::fake::Reset();
    tXML_VLIST_PARSER parser;
    tXML_VLIST_ENTRY entries[8];
    XML_VlistInit(&parser, entries, 8);
    std::vector<std::pair<std::string, std::string>> got;
    UINT16 seen = 0;
    tXML_VLIST_RES r = XML_VLIST_OK;
    for (const std::string &part : cut == 0 ? std::vector<std::string>{kVlist}
                                            : std::vector<std::string>{kVlist.substr(0, cut),
                                                                       kVlist.substr(cut)}) {
      U8 chunk(part.begin(), part.end()), dst(600);
      UINT16 room = (UINT16)dst.size(), n = 0;
      r = XML_VlistParse(&parser, chunk.data(), (UINT16)chunk.size(), dst.data(), &room, &n);
      for (; seen < n; seen++) {
        EXPECT_EQ(0, entries[seen].handle[entries[seen].handle_len]);
        EXPECT_EQ(0, entries[seen].name[entries[seen].name_len]);
        got.push_back({std::string((char *)entries[seen].handle, entries[seen].handle_len),
                       std::string((char *)entries[seen].name, entries[seen].name_len)});
      }
    }
    EXPECT_EQ(XML_VLIST_END_LIST, r) << cut;
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"0.vcf", "Owner"},
                                                                {"1.vcf", "Doe;J&ane"},
                                                                {"2.vcf", "\"Bo\" O'Neil"},
                                                                {"3.vcf", "'Al' \"&\""}}),
              got)
        << "cut at " << cut;
  }
}

}  // namespace
