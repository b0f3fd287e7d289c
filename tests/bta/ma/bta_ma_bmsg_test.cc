/* The bMessage library: the text built from a tree, the tree parsed from text, memory and file
 * streams, and the handle conversions. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bta/fs/bta_fs_co.h"
#include "bta/ma/bta_ma_api.h"
#include "bta/ma/bta_ma_util.h"
#include "fake_gki.h"
#include "include/bt_trace.h"

/* The application layer's trace level, which the server's trace module would own. */
UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;

namespace {

// The fixture owns one message tree in `msg_` and gives the tests two ways through the library:
// Build writes the tree as text, and Parse replaces the tree with one read from text. Fragments
// then reads the message text back out of the tree piece by piece. Tests fill `msg_` through the
// setters or through Parse, and compare whole lines or fragments. Because Parse frees the old
// tree, a pointer taken from `msg_` before it must be fetched again afterwards. TearDown frees the
// tree before it counts the buffers still out, so what remains in the count is a leak.
class BmsgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    msg_ = BTA_MaBmsgCreate();
  }
  void TearDown() override {
    BTA_MaBmsgFree(msg_);
    EXPECT_EQ(0, zivo::fake::Outstanding());
  }

  /* Builds `msg_` into a memory stream; the text written. */
  std::string Build(tBTA_MA_STATUS expect = BTA_MA_STATUS_OK) {
    // The size must fit the UINT16 the stream takes. A text longer than 4000 bytes would not fit
    // and would fail the status check below.
    std::vector<UINT8> buf(4000);
    tBTA_MA_STREAM s;
    BTA_MaInitMemStream(&s, buf.data(), (UINT16)buf.size());
    EXPECT_EQ(expect, BTA_MaBuildMapBmsgObj(msg_, &s));
    // The length comes from the stream and not from a terminator, so the result holds exactly the
    // bytes written.
    return std::string((const char *)buf.data(), bta_ma_stream_used_size(&s));
  }

  /* Parses text into a new message (replacing `msg_`). */
  tBTA_MA_STATUS Parse(const std::string &text) {
    BTA_MaBmsgFree(msg_);
    msg_ = BTA_MaBmsgCreate();
    tBTA_MA_STREAM s;
    // The stream reads straight from the caller's characters, so `text` has to live until the
    // parse returns; a temporary argument does.
    BTA_MaInitMemStream(&s, (UINT8 *)text.data(), (UINT16)text.size());
    return BTA_MaParseMapBmsgObj(msg_, &s);
  }

  /* The fragments of the first content of the innermost envelope's body. */
  std::vector<std::string> Fragments() {
    tBTA_MA_BMSG_ENVELOPE *p_env = BTA_MaBmsgGetEnv(msg_);
    // The loop looks one envelope ahead, so `p_env` stops on the innermost one and does not run on
    // to null.
    while (BTA_MaBmsgGetNextEnv(p_env) != nullptr)
      p_env = BTA_MaBmsgGetNextEnv(p_env);
    tBTA_MA_BMSG_CONTENT *p_c =
        BTA_MaBmsgGetContentFromBody(BTA_MaBmsgGetBodyFromEnv(p_env));
    std::vector<std::string> out;
    // The next call is given only the content, not the current fragment, so the position is kept
    // outside this loop and the first call has to come before it.
    for (char *p = BTA_MaBmsgGetMsgContent(p_c); p != nullptr; p = BTA_MaBmsgGetNextMsgContent(p_c))
      out.push_back(p);
    return out;
  }

  tBTA_MA_BMSG *msg_ = nullptr;
};

// Everything up to the first BEGIN:MSG, for tests that append the message text and the closing
// lines. LENGTH:0 stays although text follows, and such texts are still expected to parse, so it
// is END:MSG that ends the text.
const std::string kHead = "BEGIN:BMSG\r\nVERSION:1.0\r\nSTATUS:UNREAD\r\nTYPE:SMS_GSM\r\nFOLDER:\r\n"
                          "BEGIN:BENV\r\nBEGIN:BBODY\r\nCHARSET:UTF-8\r\nLENGTH:0\r\nBEGIN:MSG\r\n";

TEST_F(BmsgTest, EmptyMessageBuildsSixLines) {
  EXPECT_EQ("BEGIN:BMSG\r\nVERSION:1.0\r\nSTATUS:UNREAD\r\nTYPE:\r\nFOLDER:\r\nEND:BMSG\r\n",
            Build());
}

// LENGTH covers the marker lines as well as the text: BEGIN:MSG CRLF is 11 bytes, Hello CRLF 7 and
// END:MSG CRLF 9, together 27.
TEST_F(BmsgTest, BodyLinesAndLength) {
  tBTA_MA_BMSG_ENVELOPE *p_env = BTA_MaBmsgAddEnvToBmsg(msg_);
  tBTA_MA_BMSG_BODY *p_body = BTA_MaBmsgAddBodyToEnv(p_env);
  BTA_MaBmsgSetBodyCharset(p_body, BTA_MA_CHARSET_NATIVE);
  BTA_MaBmsgSetBodyEncoding(p_body, BTA_MA_BMSG_ENC_G7BIT);
  BTA_MaBmsgAddMsgContent(BTA_MaBmsgAddContentToBody(p_body), "Hello");
  std::string text = Build();
  EXPECT_NE(std::string::npos,
            text.find("\r\nBEGIN:BENV\r\nBEGIN:BBODY\r\nENCODING:G-7BIT\r\nCHARSET:NATIVE\r\n"
                      "LENGTH:27\r\nBEGIN:MSG\r\nHello\r\nEND:MSG\r\nEND:BBODY\r\nEND:BENV\r\n"))
      << text;

  // The length counts what is written per content: one text in two fragments, and a content
  // without text (20 bytes: BEGIN:MSG CRLF END:MSG CRLF).
  tBTA_MA_BMSG_CONTENT *p_c = BTA_MaBmsgGetContentFromBody(p_body);
  // A second fragment continues the same text: HelloWorld shares one CRLF, which gives 11 + 12 + 9
  // = 32 bytes, and the content without text adds 20 to make 52.
  BTA_MaBmsgAddMsgContent(p_c, "World");
  BTA_MaBmsgAddContentToBody(p_body);
  text = Build();
  EXPECT_NE(std::string::npos, text.find("LENGTH:52\r\nBEGIN:MSG\r\nHelloWorld\r\nEND:MSG\r\n"
                                         "BEGIN:MSG\r\nEND:MSG\r\nEND:BBODY"))
      << text;
  // The parser reads the written CHARSET:NATIVE back as native.
  ASSERT_EQ(BTA_MA_STATUS_OK, Parse(text));
  // Parse freed the tree `p_body` pointed into, so the body is fetched from the new one.
  p_body = BTA_MaBmsgGetBodyFromEnv(BTA_MaBmsgGetEnv(msg_));
  EXPECT_EQ(BTA_MA_CHARSET_NATIVE, BTA_MaBmsgGetBodyCharset(p_body));
  EXPECT_EQ(BTA_MA_BMSG_ENC_G7BIT, BTA_MaBmsgGetBodyEncoding(p_body));
}

TEST_F(BmsgTest, VcardMandatoryProperties) {
  BTA_MaBmsgAddOrigToBmsg(msg_);
  tBTA_MA_BMSG_VCARD *p_v30 = BTA_MaBmsgAddOrigToBmsg(msg_);
  BTA_MaBmsgSetVcardVersion(p_v30, BTA_MA_VCARD_VERSION_30);
  BTA_MaBmsgAddVcardProp(p_v30, BTA_MA_VCARD_PROP_TEL, "", nullptr);
  BTA_MaBmsgAddVcardProp(p_v30, BTA_MA_VCARD_PROP_TEL, "+123", "TYPE=CELL");
  // PROP_MAX is the bound of the property ids and no property itself, so it is refused.
  EXPECT_EQ(nullptr, BTA_MaBmsgAddVcardProp(p_v30, BTA_MA_VCARD_PROP_MAX, "x", nullptr));
  std::string text = Build();
  EXPECT_NE(std::string::npos,
            text.find("\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nN:\r\nEND:VCARD\r\nBEGIN:VCARD\r\n"
                      "VERSION:3.0\r\nN:\r\nFN:\r\nTEL;TYPE=CELL:+123\r\nEND:VCARD\r\n"))
      << text;
}

TEST_F(BmsgTest, MemoryStreamCutAtItsEnd) {
  UINT8 buf[12] = {0};
  tBTA_MA_STREAM s;
  // The stream is told of 10 of the 12 bytes; the rest shows whether anything is written past its
  // end. BEGIN:BMSG is exactly 10 characters, so its CRLF is the first thing that does not fit.
  BTA_MaInitMemStream(&s, buf, 10);
  EXPECT_EQ(BTA_MA_STATUS_FAIL, BTA_MaBuildMapBmsgObj(msg_, &s));
  EXPECT_EQ(BTA_MA_STREAM_FULL, s.status);
  EXPECT_EQ("BEGIN:BMSG", std::string((char *)buf, 10));
  EXPECT_EQ(0, buf[10]);
  // A full stream stays full: later writes are refused and the used size remains 10.
  EXPECT_FALSE(bta_ma_stream_str(&s, "x"));
  EXPECT_EQ(10, bta_ma_stream_used_size(&s));
}

TEST_F(BmsgTest, MessageTextFragments) {
  // Fragments hold up to 100 characters, so 250 become 100, 100 and 50. When the input ends
  // without END:MSG, the two full fragments are kept and the pending 50 are not.
  const std::string line(250, 'x');
  struct Case {
    const char *name;
    std::string text;
    tBTA_MA_STATUS status;
    std::vector<std::string> fragments;
  } cases[] = {
      {"long line", line + "\r\nEND:MSG\r\n", BTA_MA_STATUS_OK,
       {line.substr(0, 100), line.substr(100, 100), line.substr(200)}},
      {"no end keeps full fragments", line + "\r\n", BTA_MA_STATUS_FAIL,
       {line.substr(0, 100), line.substr(100, 100)}},
      {"leading blanks dropped", "  Hi\r\n\tthere\r\n  END:MSG\r\n", BTA_MA_STATUS_OK,
       {"Hi\r\nthere"}},
      {"near markers are text", "END:MS\r\nEND:MSGX\r\nE\r\nEND:MSG\r\n", BTA_MA_STATUS_OK,
       {"END:MS\r\nEND:MSGX\r\nE"}},
      {"empty text", "END:MSG\r\n", BTA_MA_STATUS_OK, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = kHead + c.text;
    // The failing case has to end inside the message text, so only the others get the closing
    // lines.
    if (c.status == BTA_MA_STATUS_OK)
      text += "END:BBODY\r\nEND:BENV\r\nEND:BMSG\r\n";
    EXPECT_EQ(c.status, Parse(text));
    EXPECT_EQ(c.fragments, Fragments());
  }
}

TEST_F(BmsgTest, CrlfAcrossAFullWorkBufferStaysText) {
  // 99 characters, CRLF, then text: the buffer fills while the CR and LF are pending.
  const std::string a(99, 'a');
  ASSERT_EQ(BTA_MA_STATUS_OK,
            Parse(kHead + a + "\r\nbb\r\nEND:MSG\r\nEND:BBODY\r\nEND:BENV\r\nEND:BMSG\r\n"));
  // Where the text is split is left open here; the test fixes only the size limit and the joined
  // result.
  std::string joined;
  for (const std::string &f : Fragments()) {
    EXPECT_LE(f.size(), 100u);
    joined += f;
  }
  // The CRLF before bb belongs to the text, while the one before END:MSG only ends the last line
  // and is dropped.
  EXPECT_EQ(a + "\r\nbb", joined);
}

TEST_F(BmsgTest, BuildParseBuildIsStable) {
  BTA_MaBmsgSetMsgType(msg_, BTA_MA_MSG_TYPE_SMS_GSM);
  BTA_MaBmsgSetFolder(msg_, "telecom/msg/outbox");
  BTA_MaBmsgSetReadSts(msg_, TRUE);
  tBTA_MA_BMSG_VCARD *p_orig = BTA_MaBmsgAddOrigToBmsg(msg_);
  BTA_MaBmsgAddVcardProp(p_orig, BTA_MA_VCARD_PROP_N, "Doe;Jo", nullptr);
  BTA_MaBmsgAddVcardProp(p_orig, BTA_MA_VCARD_PROP_TEL, "+4912345", "TYPE=CELL");
  tBTA_MA_BMSG_ENVELOPE *p_env = BTA_MaBmsgAddEnvToBmsg(msg_);
  BTA_MaBmsgAddVcardProp(BTA_MaBmsgAddRecipToEnv(p_env), BTA_MA_VCARD_PROP_TEL, "+111", nullptr);
  tBTA_MA_BMSG_BODY *p_body = BTA_MaBmsgAddBodyToEnv(p_env);
  BTA_MaBmsgSetBodyCharset(p_body, BTA_MA_CHARSET_UTF_8);
  BTA_MaBmsgSetBodyLanguage(p_body, BTA_MA_BMSG_LANG_FRENCH);
  // A part id makes the body count as multipart, which is checked on the parsed tree below.
  BTA_MaBmsgSetBodyPartid(p_body, 3);
  BTA_MaBmsgAddMsgContent(BTA_MaBmsgAddContentToBody(p_body), "Salut\r\nà bientôt");
  const std::string first = Build();
  ASSERT_EQ(BTA_MA_STATUS_OK, Parse(first));
  EXPECT_EQ(BTA_MA_MSG_TYPE_SMS_GSM, BTA_MaBmsgGetMsgType(msg_));
  EXPECT_STREQ("telecom/msg/outbox", BTA_MaBmsgGetFolder(msg_));
  tBTA_MA_VCARD_PROPERTY *p_tel =
      BTA_MaBmsgGetVcardProp(BTA_MaBmsgGetOrigFromBmsg(msg_), BTA_MA_VCARD_PROP_TEL);
  EXPECT_STREQ("TYPE=CELL", BTA_MaBmsgGetVcardPropParam(p_tel));
  EXPECT_TRUE(BTA_MaBmsgIsBodyMultiPart(BTA_MaBmsgGetBodyFromEnv(BTA_MaBmsgGetEnv(msg_))));
  // This builds from the parsed tree, so comparing the texts also covers what has no check of its
  // own, such as the read status, the recipient and the language.
  EXPECT_EQ(first, Build());
}

TEST_F(BmsgTest, ParseFailures) {
  EXPECT_EQ(BTA_MA_STATUS_FAIL, Parse("BEGIN:VCARD\r\nEND:VCARD\r\n"));
  EXPECT_EQ(BTA_MA_STATUS_FAIL, Parse("BEGIN:BMSG\r\nVERSION:2.0\r\nEND:BMSG\r\n"));
  EXPECT_EQ(BTA_MA_STATUS_FAIL, Parse("BEGIN:BMSG\r\nFOLDER:" + std::string(100, 'f') + "\r\n"));
  // Unknown tags are passed over.
  EXPECT_EQ(BTA_MA_STATUS_OK, Parse("BEGIN:BMSG\r\nX-ODD:1\r\nEND:BMSG\r\n"));
  // Envelopes nest at most three deep: a fourth level stops the envelope.
  std::string nest = "BEGIN:BMSG\r\n";
  for (int i = 0; i < 4; i++)
    nest += "BEGIN:BENV\r\n";
  // The status is not looked at here, only how deep the resulting tree goes.
  Parse(nest + "END:BENV\r\nEND:BENV\r\nEND:BENV\r\nEND:BENV\r\nEND:BMSG\r\n");
  int depth = 0;
  for (tBTA_MA_BMSG_ENVELOPE *p = BTA_MaBmsgGetEnv(msg_); p != nullptr; p = BTA_MaBmsgGetNextEnv(p))
    depth++;
  EXPECT_EQ(3, depth);
}

// Handles are written in lower case from the first byte that is not zero, always two digits a
// byte, so 0x01 0x2a gives 012a and not 12a. Reading takes both cases and aligns to the right: the
// 11 digits of abc12345678 leave the first digit alone in its byte, as 0x0a.
TEST_F(BmsgTest, HandlesAsText) {
  struct Case {
    tBTA_MA_MSG_HANDLE handle;
    const char *text;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 0x01, 0x2a}, "012a"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, ""},
      {{0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x70, 0x81}, "1a2b3c4d5e6f7081"},
  };
  for (const Case &c : cases) {
    char buf[25] = {0};
    tBTA_MA_STREAM s;
    BTA_MaInitMemStream(&s, (UINT8 *)buf, sizeof(buf));
    EXPECT_TRUE(bta_ma_stream_handle(&s, c.handle));
    EXPECT_STREQ(c.text, buf);
  }
  struct Conv {
    const char *text;
    std::vector<UINT8> handle;
  } convs[] = {
      {"1A2B3C4D5E6F7081", {0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x70, 0x81}},
      {"12", {0, 0, 0, 0, 0, 0, 0, 0x12}},
      {"0", {0, 0, 0, 0, 0, 0, 0, 0}},
      {"abc12345678", {0, 0, 0x0a, 0xbc, 0x12, 0x34, 0x56, 0x78}},
  };
  for (const Conv &c : convs) {
    tBTA_MA_MSG_HANDLE h;
    // The filling shows that the conversion writes all eight bytes, including the leading zeros of
    // a short text.
    memset(h, 0xee, sizeof(h));
    bta_ma_convert_hex_str_to_64bit_handle(c.text, h);
    EXPECT_EQ(c.handle, std::vector<UINT8>(h, h + 8)) << c.text;
  }
}

TEST_F(BmsgTest, FileStreamIsPrivateAndRefusesLinks) {
  // This must be a writable array, since mkdtemp puts the final name over the X's.
  char dir[] = "/tmp/bta_ma_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string path = std::string(dir) + "/msg", link = std::string(dir) + "/link";
  tBTA_MA_STREAM s;
  ASSERT_TRUE(BTA_MaInitFileStream(&s, path.c_str(), BTA_FS_O_WRONLY | BTA_FS_O_CREAT));
  EXPECT_EQ(BTA_MA_STATUS_OK, BTA_MaBuildMapBmsgObj(msg_, &s));
  BTA_MaCloseStream(&s);
  EXPECT_EQ(-1, s.u.file.fd);
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  // Only the owner may read or write the file that the stream created.
  EXPECT_EQ(0600u, st.st_mode & 0777);

  ASSERT_TRUE(BTA_MaInitFileStream(&s, path.c_str(), BTA_FS_O_RDONLY));
  // Reading starts from a fresh tree, so nothing of the built message can pass for parsed content.
  BTA_MaBmsgFree(msg_);
  msg_ = BTA_MaBmsgCreate();
  EXPECT_EQ(BTA_MA_STATUS_OK, BTA_MaParseMapBmsgObj(msg_, &s));
  BTA_MaCloseStream(&s);

  // The link leads to a file that was just opened by its own path, so the refusal is due to the
  // link itself.
  ASSERT_EQ(0, symlink(path.c_str(), link.c_str()));
  EXPECT_FALSE(BTA_MaInitFileStream(&s, link.c_str(), BTA_FS_O_RDONLY));
  EXPECT_EQ(BTA_MA_STREAM_OPEN_FAIL, s.status);
  // Both entries have to go first, as rmdir removes only an empty directory.
  unlink(link.c_str());
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
