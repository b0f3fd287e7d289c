// The stack's folder-browsing server on the OBEX engine over the fake port pair, with a user
// whose file-system callbacks work on a temporary root (goep_fs_user.h) and who answers access
// requests as each test says. What the server answers is read back from the port; what it did
// is read from the disk.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "goep_fs_user.h"
#include "obx_fakes.h"
#include "stack/ftp/ftp_int.h"
#include "stack/gap/gap_api.h"
#include "stack/goep/goep_api.h"

using namespace obxtest;
using namespace obxpeer;
namespace fs = std::filesystem;

namespace {

const Bytes kFtpTarget = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                          0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};

struct UserEvent {
  UINT8 event;
  std::string name;
  UINT32 size;
  tFTP_OPER oper;
};
std::vector<UserEvent> g_events;
tFTP_ACCESS g_answer = FTP_ACCESS_ALLOW;

/* The user: records each event and answers access requests with g_answer. */
void User(UINT8 event, tFTP_SRVR *p_data) {
  UserEvent e{event, "", 0, 0};
  if (event == FTP_SRVR_ACCESS_EVT) {
    e.name = p_data->access.p_name != nullptr ? p_data->access.p_name : "";
    e.size = p_data->access.size;
    e.oper = p_data->access.oper;
    FTP_SrvrAccessRsp(p_data->access.oper, g_answer);
  }
  g_events.push_back(e);
}

class FtpSrvr : public ObxFixture {
 protected:
  void SetUp() override {
    /* The answer reserve is taken, and the object-transfer bit of the class of device set (the
     * controller command it costs may wait for credits), before the buffer count starts. */
    GOEP_Init();
    tGAP_COD cod{0, 0, 0x1000};
    GAP_SetDeviceClass(&cod, GAP_SET_COD_SERVICE_CLASS);
    ObxFixture::SetUp();
    g_events.clear();
    g_answer = FTP_ACCESS_ALLOW;
    goepfs::settings = goepfs::Settings();
    char tmpl[] = "/tmp/ftp_srvr_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    top = tmpl;
    root = top + "/root";
    fs::create_directory(root);
    FTP_Init();
    tFTP_GOEP_CBACKS cbs = goepfs::FtpCallbacks();
    FTP_SetFsCbacks(&cbs);
  }
  void TearDown() override {
    FTP_SrvrDisable();
    RunStack();
    fs::remove_all(top);
    ObxFixture::TearDown();
  }
  void Enable() {
    tFTP_SRVR_ENABLE info{};
    info.p_cback = User;
    strncpy(info.root_path, root.c_str(), sizeof(info.root_path) - 1);
    strcpy(info.servicename, "OBEX File Transfer");
    FTP_SrvrEnable(&info);
    RunStack();
    ASSERT_EQ(ftp_cb.scb.state, FTP_SRVR_LISTEN_ST);
  }
  uint16_t PortOf() { return obx_sr_get_scb(ftp_cb.scb.obx_handle)->ll_cb.port.port_handle; }
  void Connect() {
    Enable();
    PeerConnects(PortOf(), peer_addr);
    PeerSends(PortOf(), client.Connect({HdrBytes(kTarget, kFtpTarget)}));
    std::vector<Bytes> rsp = Sent();
    ASSERT_EQ(rsp.size(), 1u);
    ASSERT_EQ(rsp[0][0], kOk);
    client.OnConnectRsp(rsp[0]);
    ASSERT_EQ(ftp_cb.scb.state, FTP_SRVR_CONN_ST);
  }
  std::vector<Bytes> Sent() {
    FakePort &port = Port(PortOf());
    Assembler a;
    a.Feed(port.written);
    port.written.clear();
    std::vector<Bytes> pkts;
    while (auto p = a.Next())
      pkts.push_back(*p);
    return pkts;
  }
  /* Sends a request and returns the code of its one response (0 when none or several). */
  uint8_t Ask(const Bytes &req) {
    PeerSends(PortOf(), req);
    std::vector<Bytes> rsp = Sent();
    return rsp.size() == 1 ? rsp[0][0] : 0;
  }
  uint8_t SetPath(uint8_t flags, const std::string &name, bool with_name = true) {
    return Ask(client.SetPath(
        flags, with_name ? std::vector<Bytes>{HdrText(kName, name)} : std::vector<Bytes>{}));
  }
  /* Puts a small object in one packet. */
  uint8_t PutText(const std::string &name, const std::string &text) {
    return Ask(client.Put(true, {HdrText(kName, name), Hdr4(kLength, (uint32_t)text.size()),
                                 HdrBytes(kEndOfBody, Bytes(text.begin(), text.end()))}));
  }
  uint8_t Delete(const std::string &name) { return Ask(client.Put(true, {HdrText(kName, name)})); }
  std::string Read(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  void Write(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  /* A listing of the working folder (and the extra headers): every response's body joined. */
  std::string List(const std::vector<Bytes> &extra) {
    std::string type = "x-obex/folder-listing";
    std::vector<Bytes> hdrs = {HdrBytes(kType, Bytes(type.begin(), type.end() + 1))};
    hdrs.insert(hdrs.end(), extra.begin(), extra.end());
    PeerSends(PortOf(), client.Get(true, hdrs));
    std::string doc;
    for (int i = 0; i < 20; i++) {
      std::vector<Bytes> rsp = Sent();
      if (rsp.size() != 1)
        break;
      Parsed p = Parse(rsp[0]);
      for (uint8_t id : {kBody, kEndOfBody})
        if (const Header *h = p.Find(id))
          doc.append(h->value.begin(), h->value.end());
      if (p.code != kContinue)
        break;
      PeerSends(PortOf(), client.Get(true, {}));
    }
    return doc;
  }
  /* xmllint finds the document well-formed. */
  bool WellFormed(const std::string &doc) {
    std::string file = top + "/listing.xml";
    Write(file, doc);
    return std::system(("xmllint --noout " + file).c_str()) == 0;
  }
  /* Every file and folder under `top`, as paths. */
  std::vector<std::string> Tree() {
    std::vector<std::string> out;
    for (auto &e : fs::recursive_directory_iterator(top))
      out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string top, root;
  Client client{8192};
};

TEST_F(FtpSrvr, DisableWhileIdleLeavesItIdleAndEnableStillWorks) {
  FTP_SrvrDisable();
  RunStack();
  EXPECT_EQ(ftp_cb.scb.state, FTP_SRVR_IDLE_ST);
  Enable();
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].event, FTP_SRVR_ENABLE_EVT);
}

TEST_F(FtpSrvr, SetPathBacksUpMakesAndEntersFolders) {
  Connect();
  fs::create_directories(root + "/a");
  fs::create_directories(root + "/sib");
  // At the root there is nothing to back up to.
  EXPECT_EQ(SetPath(OBX_SPF_BACKUP | OBX_SPF_NO_CREATE, "", false), kUnauthorized);
  // Without "don't create" a missing folder is made and entered.
  EXPECT_EQ(SetPath(0, "made"), kOk);
  EXPECT_TRUE(fs::is_directory(root + "/made"));
  EXPECT_EQ(std::string(ftp_cb.scb.p_workdir), root + "/made");
  // An existing one is entered.
  EXPECT_EQ(SetPath(OBX_SPF_BACKUP, "a"), kOk);
  EXPECT_EQ(std::string(ftp_cb.scb.p_workdir), root + "/a");
  // Back up with a name: the sibling.
  EXPECT_EQ(SetPath(OBX_SPF_BACKUP | OBX_SPF_NO_CREATE, "sib"), kOk);
  EXPECT_EQ(std::string(ftp_cb.scb.p_workdir), root + "/sib");
  // A folder that is not there, with "don't create".
  EXPECT_EQ(SetPath(OBX_SPF_NO_CREATE, "none"), kNotFound);
  // No name and no back up: the root again.
  EXPECT_EQ(SetPath(OBX_SPF_NO_CREATE, "", false), kOk);
  EXPECT_EQ(std::string(ftp_cb.scb.p_workdir), root);
}

TEST_F(FtpSrvr, NamesThatWouldLeaveTheRootAreRefusedAndChangeNothing) {
  Connect();
  fs::create_directories(root + "/a");
  Write(top + "/outside.txt", "outside");
  std::vector<std::string> before = Tree();
  for (const std::string name : {"..", "a/b", "/x", "../outside.txt", "a\\b"}) {
    EXPECT_EQ(SetPath(0, name), kBadRequest) << name;
    EXPECT_EQ(SetPath(OBX_SPF_NO_CREATE, name), kBadRequest) << name;
    EXPECT_EQ(PutText(name, "x"), kBadRequest) << name;
    EXPECT_EQ(Delete(name), kBadRequest) << name;
    EXPECT_EQ(Ask(client.Get(true, {HdrText(kName, name)})), kBadRequest) << name;
  }
  EXPECT_EQ(Tree(), before);
  EXPECT_EQ(Read(top + "/outside.txt"), "outside");
  EXPECT_EQ(std::string(ftp_cb.scb.p_workdir), root);
}

TEST_F(FtpSrvr, PutIsAskedBeforeAnythingIsOpened) {
  Connect();
  Write(root + "/keep.txt", "old contents");
  g_answer = FTP_ACCESS_FORBID;
  EXPECT_EQ(PutText("keep.txt", "new"), kUnauthorized);
  EXPECT_EQ(Read(root + "/keep.txt"), "old contents");
  for (const std::string &c : goepfs::settings.calls)
    EXPECT_NE(c.rfind("open", 0), 0u) << c;
  ASSERT_FALSE(g_events.empty());
  EXPECT_EQ(g_events.back().event, FTP_SRVR_ACCESS_EVT);
  EXPECT_EQ(g_events.back().name, "keep.txt");
  EXPECT_EQ(g_events.back().oper, FTP_OPER_PUT);
  EXPECT_EQ(g_events.back().size, 3u);
  // Allowed, the file is replaced and the write reported.
  g_answer = FTP_ACCESS_ALLOW;
  EXPECT_EQ(PutText("keep.txt", "new"), kOk);
  EXPECT_EQ(Read(root + "/keep.txt"), "new");
  EXPECT_EQ(g_events.back().event, FTP_SRVR_PROGRESS_EVT);
}

TEST_F(FtpSrvr, GetAsksAfterTheOpenAndSendsTheFile) {
  Connect();
  std::string text(20000, 'z');
  Write(root + "/big.txt", text);
  PeerSends(PortOf(), client.Get(true, {HdrText(kName, "big.txt")}));
  std::string got;
  for (int i = 0; i < 10; i++) {
    std::vector<Bytes> rsp = Sent();
    ASSERT_EQ(rsp.size(), 1u);
    Parsed p = Parse(rsp[0]);
    for (uint8_t id : {kBody, kEndOfBody})
      if (const Header *h = p.Find(id))
        got.append(h->value.begin(), h->value.end());
    if (i == 0) {
      ASSERT_NE(p.Find(kLength), nullptr);
      EXPECT_EQ(p.Find(kLength)->number, 20000u);
    }
    if (p.code == kOk)
      break;
    ASSERT_EQ(p.code, kContinue);
    PeerSends(PortOf(), client.Get(true, {}));
  }
  EXPECT_EQ(got, text);
  g_answer = FTP_ACCESS_FORBID;
  EXPECT_EQ(Ask(client.Get(true, {HdrText(kName, "big.txt")})), kUnauthorized);
  EXPECT_EQ(Ask(client.Get(true, {HdrText(kName, "none.txt")})), kNotFound);
}

TEST_F(FtpSrvr, DeleteRemovesFilesAndEmptyFoldersOnly) {
  Connect();
  Write(root + "/f.txt", "x");
  fs::create_directories(root + "/full/inner");
  fs::create_directories(root + "/empty");
  EXPECT_EQ(Delete("f.txt"), kOk);
  EXPECT_FALSE(fs::exists(root + "/f.txt"));
  EXPECT_EQ(Delete("full"), 0xCC);  // Precondition Failed
  EXPECT_TRUE(fs::exists(root + "/full/inner"));
  EXPECT_EQ(Delete("empty"), kOk);
  EXPECT_FALSE(fs::exists(root + "/empty"));
  EXPECT_EQ(Delete("gone"), kNotFound);
}

TEST_F(FtpSrvr, ListingIsTheFileTransferDocumentAndWellFormed) {
  Connect();
  Write(root + "/a.txt", "hello");
  Write(root + "/b&<c>.txt", "");
  fs::create_directories(root + "/sub");
  auto list = [&](const std::vector<Bytes> &extra) { return List(extra); };
  const std::string head =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n"
      "<folder-listing version=\"1.0\">\n";
  std::string doc = list({});
  EXPECT_EQ(doc, head +
                     " <file name=\"a.txt\" size=\"5\" user-perm=\"RWD\"/>\n"
                     " <file name=\"b&amp;&lt;c&gt;.txt\" size=\"0\" user-perm=\"RWD\"/>\n"
                     " <folder name=\"sub\"/>\n"
                     "</folder-listing>");
  // A folder below the root names its parent.
  EXPECT_EQ(list({HdrText(kName, "sub")}), head + " <parent-folder/>\n</folder-listing>");
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "xmllint missing";
  EXPECT_TRUE(WellFormed(doc));
}

// Names with control characters or U+FFFE/U+FFFF are refused 0xC0 for a PUT or a new folder;
// entries on disk whose names no XML document can hold are left out of the listing.
TEST_F(FtpSrvr, NamesNoListingCanHoldAreRefusedAndLeftOut) {
  Connect();
  Write(root + "/plain.txt", "p");
  for (const std::u16string &name :
       {std::u16string(u"a\x01"
                       u"b.txt"),
        std::u16string(u"c\x1B[31m.txt"), std::u16string(u"d") + (char16_t)0xFFFE + u".txt"}) {
    Bytes n = HdrUnicode(kName, name);
    EXPECT_EQ(Ask(client.Put(true, {n, Hdr4(kLength, 1), HdrBytes(kEndOfBody, {1})})), kBadRequest);
    EXPECT_EQ(Ask(client.SetPath(0, {n})), kBadRequest);
  }
  EXPECT_EQ(Tree(), (std::vector<std::string>{root, root + "/plain.txt"}));
  Write(root + "/x\x01y", "b");
  Write(root + "/\xFF.bin", "b");
  Write(root + "/g\xEF\xBF\xBF", "b");
  std::string doc = List({});
  EXPECT_EQ(doc, std::string(goep_list_hdr) +
                     " <file name=\"plain.txt\" size=\"1\" user-perm=\"RWD\"/>\n</folder-listing>");
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "xmllint missing";
  EXPECT_TRUE(WellFormed(doc));
}

}  // namespace
