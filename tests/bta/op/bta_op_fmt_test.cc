// The vCard, vCalendar and vNote engine: objects built from property lists byte for byte, the
// filter and the selector, objects parsed back into lists that point into them (also cut or
// random objects, kept in exactly sized buffers so that a read past them is caught), and an
// independent reader (python3-vobject) on both sides: what we build it reads with the same
// properties, and what it writes we read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bta/op/bta_op_api.h"

namespace {

/* vCard property indexes and parameter bits used here. */
constexpr UINT16 kFn = 7, kNote = 13, kNickname = 14, kN = 15, kPhoto = 17, kTel = 23, kEmail = 6;
// Type bits are read per property. Bit 10 is HOME on a TEL, while the photo case below sets bits
// 10 and 11 and gets TYPE=JPEG, so a mask for one property means nothing on another.
constexpr UINT32 kTelWork = 1u << 9, kTelHome = 1u << 10, kTelCell = 1u << 14;
// The character set is a number in a shifted field, not one bit per set: 16 builds as UTF-8, and 1
// is what BIG5 parses to.
constexpr UINT32 kCharsetUtf8 = 16u << BTA_OP_CHARSET_SHIFT;

// The property borrows `value` without copying it, so the string must outlive every use; the tests
// pass literals. The length comes from strlen and is cut to 16 bits, which rules out embedded NULs
// and texts of 64 KB or more.
tBTA_OP_PROP Prop(UINT16 name, const char *value, UINT32 parameters = 0) {
  tBTA_OP_PROP p{};
  p.name = name;
  p.p_data = (UINT8 *)value;
  p.len = (UINT16)strlen(value);
  p.parameters = parameters;
  return p;
}

// Builds into a buffer of `size` bytes. The text comes back even when the status is a failure, so
// a test can look at what a stopped build left. The property count is passed as a UINT8, so at
// most 255 properties fit.
std::string Card(tBTA_OP_FMT fmt, const std::vector<tBTA_OP_PROP> &props,
                 tBTA_OP_STATUS *p_st = nullptr, UINT16 size = 2000) {
  std::vector<UINT8> buf(size);
  UINT16 len = size;
  tBTA_OP_STATUS st = BTA_OpBuildCard(buf.data(), &len, fmt, props.data(), (UINT8)props.size());
  if (p_st != nullptr)
    *p_st = st;
  // `len` went in as the room available and comes back as the bytes written. The output is cut by
  // that length, not by a terminator.
  return std::string(buf.begin(), buf.begin() + len);
}

/* A parse of `text` held in a buffer of exactly its size. */
struct Parsed {
  // Owns the bytes that `props` point into. Moving a Parsed keeps the heap block where it is, so
  // the pointers stay good, but they die with the object.
  std::unique_ptr<UINT8[]> buf;
  std::vector<tBTA_OP_PROP> props;
  tBTA_OP_STATUS status;
  std::string Value(size_t i) const {
    return std::string((const char *)props[i].p_data, props[i].len);
  }
};

enum class Kind { kCard, kCal, kNote };

// Copies `text` to the heap and runs the parser for `kind` over it. `cap` is the most properties
// the parser may store.
Parsed Parse(const std::string &text, Kind kind = Kind::kCard, UINT8 cap = 40) {
  Parsed p;
  p.buf.reset(new UINT8[text.size() ? text.size() : 1]);
  memcpy(p.buf.get(), text.data(), text.size());
  p.props.assign(cap, tBTA_OP_PROP{});
  // In: the slots available. Out: the properties found.
  UINT8 n = cap;
  // Only the calendar parser takes this argument, and no test looks at it.
  tBTA_OP_VCAL type;
  UINT16 len = (UINT16)text.size();
  p.status = kind == Kind::kCard  ? BTA_OpParseCard(p.props.data(), &n, p.buf.get(), len)
             : kind == Kind::kCal ? BTA_OpParseCal(p.props.data(), &n, p.buf.get(), len, &type)
                                  : BTA_OpParseNote(p.props.data(), &n, p.buf.get(), len);
  // Drops the unused slots, so that props.size() is the number of properties parsed.
  p.props.resize(n);
  return p;
}

class OpFmt : public ::testing::Test {
 protected:
  // The filter mask and the selector live in the engine, not in the fixture, and stay set from one
  // call to the next. Zero in both lets every property and every card through.
  void SetUp() override {
    BTA_OpSetCardPropFilterMask(0);
    BTA_OpSetCardSelectorOperator(0, BTA_OP_SEL_OP_OR);
  }
  // Resets again afterwards, so that a mask or selector set by the last test here does not reach
  // other suites in the same process.
  void TearDown() override { SetUp(); }
};

TEST_F(OpFmt, TheBufferMustHoldBeginAndEnd) {
  std::vector<UINT8> buf(64);
  // An empty 2.1 card takes 13 bytes for BEGIN, 13 for VERSION and 11 for END, line ends included:
  // 37 in all, with no room needed for a terminator. 36 is one short.
  UINT16 len = 36;
  EXPECT_EQ(BTA_OpBuildCard(buf.data(), &len, BTA_OP_VCARD21_FMT, nullptr, 0), BTA_OP_MEM);
  EXPECT_EQ(len, 0);
  len = 37;
  EXPECT_EQ(BTA_OpBuildCard(buf.data(), &len, BTA_OP_VCARD21_FMT, nullptr, 0), BTA_OP_OK);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + len),
            "BEGIN:VCARD\r\nVERSION:2.1\r\nEND:VCARD\r\n");
  // 64 bytes would be ample, so this failure comes from the format: the card builder refuses a
  // calendar format and reports a length of 0.
  len = 64;
  EXPECT_EQ(BTA_OpBuildCard(buf.data(), &len, BTA_OP_VCAL_FMT, nullptr, 0), BTA_OP_FAIL);
  EXPECT_EQ(len, 0);
}

TEST_F(OpFmt, PropertyLinesByFormat) {
  struct Case {
    const char *what;
    tBTA_OP_FMT fmt;
    tBTA_OP_PROP prop;
    const char *line; /* "" when left out */
  };
  // Each case builds a card with one property and compares the whole output. The cases differ in
  // how the same parameter word is written, or dropped, under 2.1 and 3.0.
  const Case cases[] = {
      {"3.0 types join in one TYPE=", BTA_OP_VCARD30_FMT, Prop(kTel, "123", kTelWork | kTelHome),
       "TEL;TYPE=WORK,HOME:123\r\n"},
      {"2.1 types stand alone", BTA_OP_VCARD21_FMT, Prop(kTel, "123", kTelWork | kTelHome),
       "TEL;WORK;HOME:123\r\n"},
      {"2.1 keeps a character set", BTA_OP_VCARD21_FMT, Prop(kN, "A;B", kCharsetUtf8),
       "N;CHARSET=UTF-8:A;B\r\n"},
      {"3.0 leaves a character set out", BTA_OP_VCARD30_FMT, Prop(kN, "A;B", kCharsetUtf8), ""},
      {"3.0 leaves quoted-printable out", BTA_OP_VCARD30_FMT, Prop(kNote, "x", BTA_OP_ENCODING_QP),
       ""},
      {"3.0 keeps ENCODING=b", BTA_OP_VCARD30_FMT, Prop(kNote, "eA==", BTA_OP_ENCODING_B),
       "NOTE;ENCODING=b:eA==\r\n"},
      {"a photo carries one item", BTA_OP_VCARD21_FMT,
       Prop(kPhoto, "AAAA", BTA_OP_ENCODING_BASE64 | (1u << 10) | (1u << 11)),
       "PHOTO;ENCODING=BASE64;TYPE=JPEG:AAAA\r\n"},
      {"an empty value is left out", BTA_OP_VCARD21_FMT, Prop(kFn, ""), ""},
  };
  const std::string head21 = "BEGIN:VCARD\r\nVERSION:2.1\r\n",
                    head30 = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
  for (const Case &c : cases) {
    tBTA_OP_STATUS st;
    std::string card = Card(c.fmt, {c.prop}, &st);
    // Leaving a property out is not an error: the build still reports OK and the card simply lacks
    // that line.
    EXPECT_EQ(st, BTA_OP_OK) << c.what;
    EXPECT_EQ(card, (c.fmt == BTA_OP_VCARD21_FMT ? head21 : head30) + c.line + "END:VCARD\r\n")
        << c.what;
  }
}

TEST_F(OpFmt, BadNamesAndShortRoomStopTheBuildButKeepTheEnd) {
  tBTA_OP_STATUS st;
  // Name 32 is refused. The build stops there, so FN before it is kept, N after it is never
  // written, and the card is still closed.
  std::string card = Card(BTA_OP_VCARD21_FMT, {Prop(kFn, "A"), Prop(32, "x"), Prop(kN, "B")}, &st);
  EXPECT_EQ(st, BTA_OP_FAIL);
  EXPECT_EQ(card, "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:A\r\nEND:VCARD\r\n");
  // FN:A takes 6 bytes: with 5 to spare it does not fit.
  card = Card(BTA_OP_VCARD21_FMT, {Prop(kFn, "A")}, &st, 37 + 5);
  // The status tells of the missing property, yet the output is a complete card of 37 bytes,
  // because the room for END is kept back before properties are written.
  EXPECT_EQ(st, BTA_OP_MEM);
  EXPECT_EQ(card, "BEGIN:VCARD\r\nVERSION:2.1\r\nEND:VCARD\r\n");
  // One byte more and FN:A with its line end fits exactly: 37 + 6 = 43.
  card = Card(BTA_OP_VCARD21_FMT, {Prop(kFn, "A")}, &st, 37 + 6);
  EXPECT_EQ(st, BTA_OP_OK);
  EXPECT_EQ(card.size(), 43u);
}

TEST_F(OpFmt, TheFilterKeepsOnlyItsProperties) {
  // The mask has its own bit numbers, bits 2 and 7 here, which are not the property indexes (N is
  // 15 and TEL is 23). The selector further down uses the same numbering.
  BTA_OpSetCardPropFilterMask(0x84);  // N and TEL
  std::string card = Card(BTA_OP_VCARD21_FMT, {Prop(kFn, "Ann Lee"), Prop(kN, "Lee;Ann"),
                                               Prop(kTel, "555"), Prop(kEmail, "a@b")});
  EXPECT_EQ(card, "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Lee;Ann\r\nTEL:555\r\nEND:VCARD\r\n");
}

TEST_F(OpFmt, CalendarsAndNotesByKind) {
  // Indexes belong to the kind of object: 12 is SUMMARY in a calendar, and 1 is BODY in a note.
  tBTA_OP_PROP summary = Prop(12, "Lunch");
  std::vector<UINT8> buf(200);
  struct Case {
    tBTA_OP_VCAL type;
    const char *kind;
  } cases[] = {{BTA_OP_VCAL_EVENT, "VEVENT"},
               {BTA_OP_VCAL_TODO, "VTODO"},
               {BTA_OP_VCAL_JOURNAL, "VJOURNAL"},
               {7, "VTODO"}};
  // The last case passes a type outside the named ones and expects it to be built as VTODO.
  for (const Case &c : cases) {
    // Set again on each round, since the build overwrites it with the length used.
    UINT16 len = 200;
    ASSERT_EQ(BTA_OpBuildCal(buf.data(), &len, &summary, 1, c.type), BTA_OP_OK);
    std::string k = c.kind;
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + len),
              "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:" + k + "\r\nSUMMARY:Lunch\r\nEND:" + k +
                  "\r\nEND:VCALENDAR\r\n");
  }
  tBTA_OP_PROP body = Prop(1, "Milk");
  UINT16 len = 200;
  ASSERT_EQ(BTA_OpBuildNote(buf.data(), &len, &body, 1), BTA_OP_OK);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + len),
            "BEGIN:VNOTE\r\nVERSION:1.1\r\nBODY:Milk\r\nEND:VNOTE\r\n");
}

TEST_F(OpFmt, ParsedPropertiesPointIntoTheObject) {
  Parsed p = Parse(
      "BEGIN:VCARD\r\nVERSION:2.1\r\n"
      "item1.TEL;TYPE=CELL:123\r\n"
      "NOTE:one\r\n two\r\n"
      "N;ENCODING=QUOTED-PRINTABLE;CHARSET=BIG5:a=\r\nb\r\n"
      "X-UNKNOWN:zz\r\n"
      "no colon here\r\n"
      "ORG;X-A;X-B:Acme\r\n"
      "END:VCARD\r\n");
  // Four survive of the lines given: X-UNKNOWN is skipped, and so are the two lines without a
  // colon, "no colon here" and the "b" left behind by the soft break.
  ASSERT_EQ(p.status, BTA_OP_OK);
  ASSERT_EQ(p.props.size(), 4u);
  // The "item1." group prefix is stepped over before the name is matched.
  EXPECT_EQ(p.props[0].name, kTel);
  EXPECT_EQ(p.props[0].parameters, kTelCell);
  EXPECT_EQ(p.Value(0), "123");
  EXPECT_EQ(p.props[1].name, kNote);
  EXPECT_EQ(p.Value(1), "one\r\n two");  // the fold stays in the value
  // Quoted-printable then a character set: both kept, the soft break no longer continues.
  EXPECT_EQ(p.props[2].name, kN);
  EXPECT_EQ(p.props[2].parameters, BTA_OP_ENCODING_QP | (1u << BTA_OP_CHARSET_SHIFT));
  EXPECT_EQ(p.Value(2), "a=");
  // Index 16 is ORG in a card. Parameters the parser does not know are not turned into bits;
  // p_param and param_len give their raw text, here both of them with the semicolon between.
  EXPECT_EQ(p.props[3].name, 16u);
  EXPECT_EQ(std::string((const char *)p.props[3].p_param, p.props[3].param_len), "X-A;X-B");
  EXPECT_EQ(p.Value(3), "Acme");
  // Not a card: nothing.
  EXPECT_EQ(Parse("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:x\r\nEND:VCARD\r\n").status, BTA_OP_FAIL);
}

TEST_F(OpFmt, AQuotedPrintableValueRunsOverSoftBreaks) {
  Parsed p = Parse(
      "BEGIN:VCARD\r\nVERSION:2.1\r\nNOTE;ENCODING=QUOTED-PRINTABLE:a=\r\nb\r\nEND:VCARD\r\n");
  ASSERT_EQ(p.props.size(), 1u);
  // With quoted-printable as the only parameter the value goes on over the soft break, unlike the
  // N line above. It is returned undecoded, with the "=" and the line end still in it.
  EXPECT_EQ(p.Value(0), "a=\r\nb");
}

TEST_F(OpFmt, ABase64PhotoRunsToTheEndOfItsBlock) {
  Parsed p = Parse(
      "BEGIN:VCARD\r\nVERSION:2.1\r\n"
      "PHOTO;ENCODING=BASE64;TYPE=JPEG:\r\n"
      "  AAAA\r\n"
      "  BBBB\r\n"
      "\r\n"
      "FN:x\r\nEND:VCARD\r\n");
  ASSERT_EQ(p.props.size(), 2u);
  EXPECT_EQ(p.props[0].name, kPhoto);
  // The value starts right after the colon, so it holds the first line end and the indents. It
  // stops after the line end of BBBB; the blank line closes the block and is not part of it, and
  // FN parses as usual.
  EXPECT_EQ(p.Value(0), "\r\n  AAAA\r\n  BBBB\r\n");
  EXPECT_EQ(p.Value(1), "x");
}

TEST_F(OpFmt, SelectorAndLookupCompareWholeNames) {
  Parsed p = Parse("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann\r\nEND:VCARD\r\n");
  ASSERT_EQ(p.props.size(), 1u);
  UINT8 value[32];
  UINT16 len = sizeof(value);
  // NOTE starts with N, but a shared first letter must not count as a match.
  EXPECT_EQ(BTA_OpGetCardProperty(value, &len, p.props.data(), 1, "NOTE"), BTA_OP_FAIL);
  // The name is matched without regard to case.
  EXPECT_EQ(BTA_OpGetCardProperty(value, &len, p.props.data(), 1, "n"), BTA_OP_OK);
  EXPECT_EQ(std::string((char *)value, len), "Lee;Ann");
  // "Lee;Ann" needs 7 bytes.
  len = 3;  // no room: nothing is copied
  EXPECT_EQ(BTA_OpGetCardProperty(value, &len, p.props.data(), 1, "N"), BTA_OP_FAIL);
  struct Case {
    UINT32 selector;
    UINT8 op;
    tBTA_OP_STATUS result;
  } cases[] = {
      {0, BTA_OP_SEL_OP_OR, BTA_OP_OK},  // no selector: every card
      {1u << 17 | 1u << 23, BTA_OP_SEL_OP_OR,
       BTA_OP_FAIL},                                     // NOTE or NICKNAME: a parsed N is neither
      {1u << 2 | 1u << 7, BTA_OP_SEL_OP_OR, BTA_OP_OK},  // N or TEL
      {1u << 2 | 1u << 7, BTA_OP_SEL_OP_AND, BTA_OP_FAIL},  // N and TEL
      {1u << 2, BTA_OP_SEL_OP_AND, BTA_OP_OK},
  };
  // The same one-property card is checked against each selector. OR passes it when one selected
  // property is present; AND needs all of them.
  for (const Case &c : cases) {
    BTA_OpSetCardSelectorOperator(c.selector, c.op);
    EXPECT_EQ(BTA_OpCheckCard(p.props.data(), 1), c.result) << std::hex << c.selector;
  }
}

TEST_F(OpFmt, PhonebookSizeCountsCardsThatPass) {
  const std::string pb =
      "BEGIN:VCARD\r\nVERSION:2.1\r\nN:A\r\nTEL:1\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nVERSION:2.1\r\nNOTE:x\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nVERSION:2.1\r\nN:C\r\nEND:VCARD\r\n";
  // The first card has N and TEL, the second only NOTE, the third only N. So selecting N counts 2,
  // N and TEL together 1, NOTE 1 and NICKNAME 0.
  struct Case {
    UINT32 selector;
    UINT8 op;
    UINT16 count;
  } cases[] = {{0, BTA_OP_SEL_OP_OR, 3},        {0, BTA_OP_SEL_OP_AND, 3},
               {1u << 2, BTA_OP_SEL_OP_OR, 2},  {1u << 2 | 1u << 7, BTA_OP_SEL_OP_AND, 1},
               {1u << 17, BTA_OP_SEL_OP_OR, 1}, {1u << 23, BTA_OP_SEL_OP_OR, 0}};
  for (const Case &c : cases) {
    BTA_OpSetCardSelectorOperator(c.selector, c.op);
    // Starts at a value no case expects, so a count that was never written shows up, also where 0
    // is right.
    UINT16 n = 99;
    const UINT8 *b = (const UINT8 *)pb.data();
    EXPECT_EQ(BTA_OpGetPbSize(b, b + pb.size(), &n), BTA_OP_OK);
    EXPECT_EQ(n, c.count) << std::hex << c.selector;
  }
}

/* Every property of every parse of a cut or random object lies inside it. */
void ExpectInside(const std::string &text, Kind kind) {
  Parsed p = Parse(text, kind);
  const UINT8 *b = p.buf.get(), *e = b + text.size();
  // The status is not looked at: whatever properties come back must lie inside, whether or not the
  // object was accepted.
  for (const tBTA_OP_PROP &q : p.props) {
    ASSERT_GE(q.p_data, b);
    // Equal to the end is allowed, as an empty value may sit right at it.
    ASSERT_LE(q.p_data + q.len, e);
    // A null p_param means there is no raw parameter text to check.
    if (q.p_param != nullptr) {
      ASSERT_GE(q.p_param, b);
      ASSERT_LE(q.p_param + q.param_len, e);
    }
  }
}

TEST_F(OpFmt, CutAndRandomObjectsNeverPointPastTheirEnd) {
  const std::pair<std::string, Kind> fixtures[] = {
      {"BEGIN:VCARD\r\nVERSION:2.1\r\nPHOTO;ENCODING=BASE64:\r\n AAAA\r\n\r\nN;ENCODING=QUOTED-"
       "PRINTABLE:a=\r\nb\r\nitem2.TEL;X-Y,CELL:1\r\nEND:VCARD\r\n",
       Kind::kCard},
      {"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nSUMMARY:x\r\n y\r\nEND:VEVENT\r\nEND:"
       "VCALENDAR\r\n",
       Kind::kCal},
      {"BEGIN:VNOTE\r\nVERSION:1.1\r\nBODY;CHARSET=UTF-8:z\r\nEND:VNOTE\r\n", Kind::kNote}};
  for (const auto &[text, kind] : fixtures)
    for (size_t n = 0; n <= text.size(); n++)
      ExpectInside(text.substr(0, n), kind);
  // A fixed seed, so a failing object comes up again on the next run.
  std::mt19937 rng(7);
  // Mostly separators and line ends, plus letters that can spell names such as N and TEL, so that
  // random text often gets as far as the parameter and value code.
  const std::string alphabet = "\r\n \t:;.,=ABCNPTEL";
  for (int i = 0; i < 3000; i++) {
    // A valid opening, because a text without one would be turned down before its properties are
    // read.
    std::string text = "BEGIN:VCARD\r\nVERSION:2.1\r\n";
    size_t n = rng() % 80;
    for (size_t k = 0; k < n; k++)
      text += alphabet[rng() % alphabet.size()];
    ExpectInside(text, Kind::kCard);
  }
}

/* ---- the independent reader ---- */

std::string Popen(const std::string &cmd) {
  std::string out;
  FILE *f = popen(cmd.c_str(), "r");
  if (f == nullptr)
    return out;
  char buf[512];
  size_t n;
  // Reads until the command closes its output. A command that fails yields little or no text,
  // which the callers notice when the properties they search for are missing.
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
    out.append(buf, n);
  pclose(f);
  return out;
}

// The two tests that need the reader are skipped, not failed, where the module cannot be imported.
bool HaveVobject() {
  return std::system("/usr/bin/python3 -c 'import vobject' >/dev/null 2>&1") == 0;
}

// mkstemp replaces the X's in `tmpl` with the name it picked. The file stays on disk; the caller
// removes it.
std::string TempFile(const std::string &text) {
  char tmpl[] = "/tmp/op_fmt_XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd >= 0) {
    if (write(fd, text.data(), text.size()) < 0) {
    }
    close(fd);
  }
  return tmpl;
}

/* "NAME=value" per property (lines in order) as vobject reads the object. */
std::string VobjectReads(const std::string &text) {
  // The object goes through a file because standard input already carries the script. It is opened
  // with newline='' so that Python leaves the CRLF line ends as built.
  std::string file = TempFile(text);
  // The walk descends into components such as VEVENT. A value that is not a plain string, such as
  // a structured name or a date, is written out again and the part after the first colon is
  // printed.
  std::string out = Popen(
      "/usr/bin/python3 - '" + file +
      "' <<'PY'\n"
      "import sys, vobject\n"
      "o = vobject.readOne(open(sys.argv[1], newline='').read())\n"
      "def walk(c):\n"
      "    for ch in c.getChildren():\n"
      "        if ch.name in ('BEGIN', 'END', 'VERSION'): continue\n"
      "        if hasattr(ch, 'getChildren') and not hasattr(ch, 'value'): walk(ch); continue\n"
      "        v = ch.value\n"
      "        if not isinstance(v, str): v = ch.serialize().split(':', 1)[1].strip()\n"
      "        print(ch.name + '=' + v)\n"
      "walk(o)\n"
      "PY");
  unlink(file.c_str());
  return out;
}

TEST_F(OpFmt, AnIndependentReaderReadsWhatWeBuild) {
  if (!HaveVobject())
    GTEST_SKIP() << "python3-vobject missing";
  std::string card =
      Card(BTA_OP_VCARD30_FMT,
           {Prop(kFn, "Ann Lee"), Prop(kN, "Lee;Ann;;;"), Prop(kTel, "555", kTelWork),
            Prop(kEmail, "ann@example.org"), Prop(kNickname, "Annie")});
  std::string got = VobjectReads(card);
  EXPECT_NE(got.find("FN=Ann Lee"), std::string::npos) << got;
  EXPECT_NE(got.find("TEL=555"), std::string::npos) << got;
  EXPECT_NE(got.find("EMAIL=ann@example.org"), std::string::npos) << got;
  EXPECT_NE(got.find("NICKNAME=Annie"), std::string::npos) << got;
  EXPECT_NE(got.find("N="), std::string::npos) << got;

  // Calendar indexes again: 14 and 16 are the two times here, though in a card they are NICKNAME
  // and ORG.
  std::vector<tBTA_OP_PROP> ev = {Prop(16, "20261215T120000Z"), Prop(14, "20261215T130000Z"),
                                  Prop(12, "Lunch"), Prop(31, "uid-1@example.org")};
  std::vector<UINT8> buf(400);
  UINT16 len = 400;
  ASSERT_EQ(BTA_OpBuildCal(buf.data(), &len, ev.data(), (UINT8)ev.size(), BTA_OP_VCAL_EVENT),
            BTA_OP_OK);
  got = VobjectReads(std::string(buf.begin(), buf.begin() + len));
  EXPECT_NE(got.find("SUMMARY=Lunch"), std::string::npos) << got;
  EXPECT_NE(got.find("UID=uid-1@example.org"), std::string::npos) << got;
  // Only the presence of the times is checked, as the reader turns them into date objects and may
  // write them differently.
  EXPECT_NE(got.find("DTSTART="), std::string::npos) << got;
  EXPECT_NE(got.find("DTEND="), std::string::npos) << got;
}

TEST_F(OpFmt, WeReadWhatAnIndependentWriterWrites) {
  if (!HaveVobject())
    GTEST_SKIP() << "python3-vobject missing";
  // The note of 120 characters is longer than the 75 at which lines are folded, so the writer has
  // to fold it and our parser has to join the pieces.
  std::string card = Popen(
      "/usr/bin/python3 - <<'PY'\n"
      "import sys, vobject\n"
      "c = vobject.vCard()\n"
      "c.add('n').value = vobject.vcard.Name(family='Lee', given='Ann')\n"
      "c.add('fn').value = 'Ann Lee'\n"
      "t = c.add('tel'); t.value = '555'; t.type_param = 'CELL'\n"
      "c.add('note').value = 'x' * 120\n"
      "sys.stdout.write(c.serialize())\n"
      "PY");
  Parsed p = Parse(card);
  ASSERT_EQ(p.status, BTA_OP_OK) << card;
  // Collected first because the writer chooses the order of the properties.
  std::vector<UINT16> names;
  for (const tBTA_OP_PROP &q : p.props)
    names.push_back(q.name);
  EXPECT_NE(std::find(names.begin(), names.end(), kN), names.end()) << card;
  EXPECT_NE(std::find(names.begin(), names.end(), kFn), names.end()) << card;
  for (size_t i = 0; i < p.props.size(); i++) {
    if (p.props[i].name == kTel) {
      EXPECT_EQ(p.Value(i), "555");
      // Masked, so that other bits the writer's parameters may set do not matter.
      EXPECT_EQ(p.props[i].parameters & kTelCell, kTelCell);
    }
    if (p.props[i].name == kNote) {
      std::string v = p.Value(i), unfolded;
      // The parser leaves folds in the value, so the test takes them out: at each CRLF and space,
      // k moves on by 2 and the loop adds 1, which skips all three characters.
      for (size_t k = 0; k < v.size(); k++) {
        if (v.compare(k, 3, "\r\n ") == 0)
          k += 2;
        else
          unfolded += v[k];
      }
      EXPECT_EQ(unfolded, std::string(120, 'x'));
    }
  }
  std::string cal = Popen(
      "/usr/bin/python3 - <<'PY'\n"
      "import sys, vobject, datetime, dateutil.tz\n"
      "c = vobject.iCalendar()\n"
      "e = c.add('vevent')\n"
      "e.add('summary').value = 'Lunch'\n"
      "e.add('uid').value = 'uid-2'\n"
      "e.add('dtstart').value = datetime.datetime(2026, 12, 15, 12, 0, "
      "tzinfo=dateutil.tz.tzutc())\n"
      "sys.stdout.write(c.serialize())\n"
      "PY");
  Parsed c = Parse(cal, Kind::kCal);
  ASSERT_EQ(c.status, BTA_OP_OK) << cal;
  // The writer may add properties of its own, so the test searches for the two it set, by index
  // and value, and ignores the rest.
  bool summary = false, uid = false;
  for (size_t i = 0; i < c.props.size(); i++) {
    summary = summary || (c.props[i].name == 12 && c.Value(i) == "Lunch");
    uid = uid || (c.props[i].name == 31 && c.Value(i) == "uid-2");
  }
  EXPECT_TRUE(summary) << cal;
  EXPECT_TRUE(uid) << cal;
}

}  // namespace
