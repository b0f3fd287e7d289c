// The file transfer client module over the real OBEX engine on the fake port pair, with the OBEX
// peer as the server and the real call-outs on a temporary folder: the search it asks for, the
// Connect on the wire, gets, puts, folders, removes and listings with what the peer answers,
// and the events the application is given. The search itself is answered by the test: SDP's
// search request is replaced at link level (the record walk runs end to end).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bta/ft/bta_ftc_int.h"
#include "fake_gki.h"
#include "bta_ft_fixture.h"
#include "fts_harness.h"
#include "sdp_peer.h"
#include "obx_ports.h"
#include "pool_drain.h"

using obxpeer::Bytes;

namespace {

struct SdpReq {
  bool asked = false;
  UINT16 uuid = 0;
  std::vector<UINT16> attrs;
  tSDP_DISC_CMPL_CB *p_cb = nullptr;
};
SdpReq g_sdp;

}  // namespace

/* The search is recorded and left to the test to answer. */
extern "C" BOOLEAN __wrap__Z33SDP_ServiceSearchAttributeRequestPhP17tSDP_DISCOVERY_DBPFvtE(
    UINT8 *p_bd_addr, tSDP_DISCOVERY_DB *p_db, tSDP_DISC_CMPL_CB *p_cb) {
  g_sdp.asked = true;
  g_sdp.uuid = p_db->num_uuid_filters == 1 ? p_db->uuid_filters[0].uu.uuid16 : 0;
  g_sdp.attrs.assign(p_db->attr_filters, p_db->attr_filters + p_db->num_attr_filters);
  g_sdp.p_cb = p_cb;
  return TRUE;
}

namespace {

struct FtcEvent {
  tBTA_FTC_EVT event;
  UINT8 status = 0;
  tBTA_FTC_OPEN open = {};
  std::string data;
  bool final = false;
  UINT32 file_size = 0;
  UINT16 bytes = 0;
  bool has_pb = false; /* a listing's phonebook parameters, or the phonebook event's */
  tBTA_FTC_PB_PARAM pb = {};
  std::string thumb_name, thumb_handle;
  tBIP_IMAGING_CAPS *p_caps = nullptr;
};
std::vector<FtcEvent> g_events;

void Record(tBTA_FTC_EVT event, tBTA_FTC *p) {
  FtcEvent e;
  e.event = event;
  if (p != nullptr) {
    switch (event) {
      case BTA_FTC_OPEN_EVT:
        e.open = p->open;
        break;
      case BTA_FTC_LIST_EVT:
        e.status = p->list.status;
        e.final = p->list.final;
        if (p->list.data != nullptr)
          e.data.assign((const char *)p->list.data, p->list.len);
        if (p->list.p_param != nullptr) {
          e.has_pb = true;
          e.pb = *p->list.p_param;
        }
        break;
      case BTA_FTC_PHONEBOOK_EVT:
        e.has_pb = true;
        e.pb = p->pb;
        break;
      case BTA_FTC_THUMBNAIL_EVT:
        e.thumb_name = p->thumb.p_name != nullptr ? p->thumb.p_name : "";
        e.thumb_handle = p->thumb.handle != nullptr ? p->thumb.handle : "";
        break;
      case BTA_FTC_BI_CAPS_EVT:
        e.p_caps = p->caps.p_bi_caps;
        break;
      case BTA_FTC_PROGRESS_EVT:
        e.file_size = p->prog.file_size;
        e.bytes = p->prog.bytes;
        break;
      default:
        e.status = p->status;
        break;
    }
  }
  g_events.push_back(e);
}

class Ftc : public ::testing::Test {
 protected:
  void SetUp() override {
    fttest::FtsStackReset();
    memset(&bta_ftc_cb, 0, sizeof(bta_ftc_cb));
    g_sdp = SdpReq();
    g_events.clear();
    char templ[] = "/tmp/bta_ftc_test.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    dir = templ;
    BTA_FtcEnable(Record, 3);
    fttest::FtsRun();
    ASSERT_EQ(1u, Take(BTA_FTC_ENABLE_EVT).size());
  }
  void TearDown() override {
    /* the link goes, so the engine lets go of what it holds */
    uint16_t port = Port();
    if (bta_ftc_cb.obx_handle != OBX_HANDLE_NULL && port != 0 && obxtest::Port(port).in_use &&
        obxtest::Port(port).mgmt_cb != nullptr) {
      obxtest::Port(port).mgmt_cb(PORT_CLOSED, port);
      fttest::FtsRun();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    zivo::fake::Reset();
  }
  std::vector<FtcEvent> Take(tBTA_FTC_EVT event) {
    std::vector<FtcEvent> out, rest;
    for (const FtcEvent &e : g_events)
      (e.event == event ? out : rest).push_back(e);
    g_events = rest;
    return out;
  }
  uint16_t Port() const {
    tOBX_CL_CB *p = obx_cl_get_cb(bta_ftc_cb.obx_handle);
    return p != nullptr ? p->ll_cb.port.port_handle : 0;
  }
  /* The packets the client wrote since the last call. */
  std::vector<Bytes> Sent() {
    obxtest::FakePort &port = obxtest::Port(Port());
    obxpeer::Assembler a;
    a.Feed(port.written);
    port.written.clear();
    std::vector<Bytes> out;
    while (auto p = a.Next())
      out.push_back(*p);
    return out;
  }
  /* The one packet written since the last call (empty when none or several). */
  Bytes One() {
    std::vector<Bytes> s = Sent();
    return s.size() == 1 ? s[0] : Bytes();
  }
  void PeerSends(const Bytes &pkt) {
    obxtest::PeerSends(Port(), pkt);
    fttest::FtsRun();
  }
  /* Opened on RFCOMM channel 5 against a peer that answers the Connect with `code` (and
   * `headers` after the connection id). */
  void Open(uint8_t code = obxpeer::kOk, const std::vector<Bytes> &headers = {}) {
    BTA_FtcOpen(peer, 0, BTA_FTC_SERVICE_FTP_MASK, FALSE, 0);
    fttest::FtsRun();
    ASSERT_TRUE(g_sdp.asked);
    tBTA_FTC_SDP_OK_EVT *p = (tBTA_FTC_SDP_OK_EVT *)GKI_getbuf(sizeof(*p));
    memset(p, 0, sizeof(*p));
    p->hdr.event = BTA_FTC_SDP_OK_EVT;
    p->scn = 5;
    p->version = 0x0102;
    bta_sys_sendmsg(p);
    fttest::FtsRun();
    connect = One();
    std::vector<Bytes> hdrs = {obxpeer::Hdr4(obxpeer::kConnectionId, 9)};
    hdrs.insert(hdrs.end(), headers.begin(), headers.end());
    PeerSends(obxpeer::ConnectRsp(code, 4000, hdrs));
  }
  /* The link of an open that failed ends (`code` on its port): the open is never reported,
   * its close is, failed, and the client is idle. */
  void LinkEndsTheOpen(uint32_t code) {
    obxtest::Port(Port()).mgmt_cb(code, Port());
    fttest::FtsRun();
    EXPECT_TRUE(Take(BTA_FTC_OPEN_EVT).empty());
    auto close = Take(BTA_FTC_CLOSE_EVT);
    ASSERT_EQ(1u, close.size());
    EXPECT_NE(BTA_FTC_OK, close[0].status);
    EXPECT_EQ(BTA_FTC_IDLE_ST, bta_ftc_cb.state);
  }
  std::string Path(const std::string &rel) const { return dir + "/" + rel; }
  void Write(const std::string &rel, const std::string &text) {
    std::ofstream(Path(rel), std::ios::binary) << text;
  }
  std::string Read(const std::string &rel) const {
    std::ifstream f(Path(rel), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  size_t FilesIn() const {
    size_t n = 0;
    for (auto &e : std::filesystem::directory_iterator(dir))
      n += e.is_regular_file() ? 1 : 0;
    return n;
  }
  static Bytes B(const std::string &s) { return Bytes(s.begin(), s.end()); }

  std::string dir;
  Bytes connect;
  BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x22};
};

TEST_F(Ftc, OpenSearchesFileTransferAndConnectsWithTheFolderBrowsingTarget) {
  Open();
  EXPECT_EQ(0x1106, g_sdp.uuid);
  EXPECT_EQ((std::vector<UINT16>{0x0001, 0x0004, 0x0009, 0x0200}), g_sdp.attrs);
  Bytes want = {0x80, 0x00, 0x1A, 0x10, 0x00, 0x1F, 0xD9, 0x46, 0x00, 0x13, 0xF9, 0xEC, 0x7B,
                0xC4, 0x95, 0x3C, 0x11, 0xD2, 0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};
  EXPECT_EQ(want, connect);
  auto open = Take(BTA_FTC_OPEN_EVT);
  ASSERT_EQ(1u, open.size());
  EXPECT_EQ(BTA_FTC_FTP_SERVICE_ID, open[0].open.service);
  EXPECT_EQ(0x0102, open[0].open.version);
  EXPECT_EQ(BTA_FTC_CONN_ST, bta_ftc_cb.state);
}

// A request that no buffer carried says so, and nothing of it reaches the client service: the
// caller must not wait for an answer that cannot come. With buffers back the same request runs.
TEST_F(Ftc, ARequestThatFindsNoBufferSaysSoAndStartsNothing) {
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_FtcOpen(peer, 0, BTA_FTC_SERVICE_FTP_MASK, FALSE, 0));
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_FtcClose());
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_FtcPutFile("a.txt", NULL));
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_FtcGetFile("a.txt", "b.txt"));
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_FtcChDir("d", 0));
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_FtcMkDir("d"));
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_FtcRemove("a.txt"));
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_FtcListDir("d"));
  }
  fttest::FtsRun();
  EXPECT_FALSE(g_sdp.asked);
  Open();
  EXPECT_EQ(BTA_FTC_CONN_ST, bta_ftc_cb.state);
  EXPECT_EQ(BTA_SUCCESS, BTA_FtcMkDir("d"));
}

TEST_F(Ftc, SearchThatFindsNothingOrCannotStartClosesWithItsStatus) {
  /* nothing usable: 7 */
  BTA_FtcOpen(peer, 0, BTA_FTC_SERVICE_FTP_MASK, FALSE, 0);
  fttest::FtsRun();
  ASSERT_NE(nullptr, g_sdp.p_cb);
  g_sdp.p_cb(SDP_SUCCESS);
  fttest::FtsRun();
  auto close = Take(BTA_FTC_CLOSE_EVT);
  ASSERT_EQ(1u, close.size());
  EXPECT_EQ(BTA_FTC_SERVICE_UNAVL, close[0].status);
  EXPECT_TRUE(Take(BTA_FTC_OPEN_EVT).empty());
  /* no buffer for the search's database: 8, not a silent stall */
  g_sdp = SdpReq();
  BTA_FtcOpen(peer, 0, BTA_FTC_SERVICE_FTP_MASK, FALSE, 0);
  zivo::fake::SetGetbufFails(true);
  fttest::FtsRun();
  zivo::fake::SetGetbufFails(false);
  EXPECT_FALSE(g_sdp.asked);
  close = Take(BTA_FTC_CLOSE_EVT);
  ASSERT_EQ(1u, close.size());
  EXPECT_EQ(BTA_FTC_SDP_ERR, close[0].status);
}

// The engine reports a reliable session's creation while the pools are dry: the report is kept,
// and before it is handed on the engine's session information is already another session's.
// The client takes the information as it was reported, not what the engine holds later.
TEST_F(Ftc, AKeptSessionReportCarriesTheSessionInformationAsReported) {
  BTA_FtcOpen(peer, 0, BTA_FTC_SERVICE_FTP_MASK, FALSE, 0);
  fttest::FtsRun();
  tBTA_FTC_SDP_OK_EVT *p = (tBTA_FTC_SDP_OK_EVT *)GKI_getbuf(sizeof(*p));
  memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_FTC_SDP_OK_EVT;
  p->scn = 5;
  bta_sys_sendmsg(p);
  fttest::FtsRun();
  ASSERT_EQ(BTA_FTC_W4_CONN_ST, bta_ftc_cb.state);
  UINT8 engine_info[OBX_SESSION_INFO_SIZE];
  memset(engine_info, 0xA5, sizeof(engine_info));
  tOBX_EVT_PARAM param;
  memset(&param, 0, sizeof(param));
  param.sess.sess_op = OBX_SESS_OP_CREATE;
  param.sess.sess_st = OBX_SESS_ACTIVE;
  param.sess.p_sess_info = engine_info;
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    bta_ftc_obx_cback(bta_ftc_cb.obx_handle, OBX_SESSION_RSP_EVT, OBX_RSP_OK, param, NULL);
  }
  memset(engine_info, 0x5A, sizeof(engine_info));
  fttest::FtsRun();
  ASSERT_EQ(bta_ftc_cb.sess_info, bta_ftc_cb.p_sess_info);
  EXPECT_EQ(std::vector<UINT8>(OBX_SESSION_INFO_SIZE, 0xA5),
            std::vector<UINT8>(bta_ftc_cb.sess_info, bta_ftc_cb.sess_info + OBX_SESSION_INFO_SIZE));
}

TEST_F(Ftc, RefusedConnectEndsWithACloseEventOnly) {
  Open(obxpeer::kForbidden);
  /* the engine closes the transport after a refused Connect */
  LinkEndsTheOpen(PORT_ERR_PEER_CONNECTION);
}

// A challenged Connect whose answer the engine refuses to send (the user id the server asks
// for is missing) ends the open: the client lets the link go and reports a failed close, rather
// than waiting for a Connect response that never comes.
TEST_F(Ftc, AChallengedConnectWhoseAnswerCannotGoEndsTheOpen) {
  Open(obxpeer::kUnauthorized, {obxpeer::Challenge(Bytes(16, 0x5A), 1)});
  ASSERT_EQ(1u, Take(BTA_FTC_AUTH_EVT).size());
  BTA_FtcAuthRsp("secret", "");
  fttest::FtsRun();
  EXPECT_TRUE(Sent().empty());
  ASSERT_EQ(1, obxtest::Port(Port()).removed);
  LinkEndsTheOpen(PORT_CLOSED);
}

TEST_F(Ftc, GetWritesEachChunkAndReportsProgress) {
  Open();
  BTA_FtcGetFile(Path("got.bin").c_str(), "r.bin");
  fttest::FtsRun();
  obxpeer::Parsed req = obxpeer::Parse(One());
  ASSERT_TRUE(req.valid);
  EXPECT_EQ(obxpeer::kGet | obxpeer::kFinal, req.code);
  ASSERT_NE(nullptr, req.Find(obxpeer::kName));
  EXPECT_EQ(u"r.bin", obxpeer::UnicodeOf(req.Find(obxpeer::kName)->value).substr(0, 5));
  PeerSends(obxpeer::Response(obxpeer::kContinue, {obxpeer::Hdr4(obxpeer::kLength, 9),
                                                   obxpeer::HdrBytes(obxpeer::kBody, B("abcd"))}));
  EXPECT_EQ(obxpeer::kGet | obxpeer::kFinal, obxpeer::Parse(One()).code);
  PeerSends(obxpeer::Response(obxpeer::kOk, {obxpeer::HdrBytes(obxpeer::kEndOfBody, B("efghi"))}));
  auto prog = Take(BTA_FTC_PROGRESS_EVT);
  ASSERT_EQ(2u, prog.size());
  EXPECT_EQ(9u, prog[0].file_size);
  EXPECT_EQ(4, prog[0].bytes);
  EXPECT_EQ(5, prog[1].bytes);
  auto done = Take(BTA_FTC_GETFILE_EVT);
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(BTA_FTC_OK, done[0].status);
  EXPECT_EQ("abcdefghi", Read("got.bin"));
  EXPECT_EQ(1u, FilesIn()) << "no temporary file is left";
}

TEST_F(Ftc, FailedGetLeavesTheLocalFileAsItWas) {
  Open();
  Write("keep.txt", "mine");
  struct Case {
    std::vector<Bytes> rsps;
    UINT8 status;
  } cases[] = {
      {{obxpeer::Response(obxpeer::kNotFound)}, BTA_FTC_NOT_FOUND},
      {{obxpeer::Response(obxpeer::kContinue, {obxpeer::HdrBytes(obxpeer::kBody, B("par"))}),
        obxpeer::Response(obxpeer::kForbidden)},
       BTA_FTC_FAIL},
  };
  for (const Case &c : cases) {
    BTA_FtcGetFile(Path("keep.txt").c_str(), "r.bin");
    fttest::FtsRun();
    for (const Bytes &rsp : c.rsps) {
      ASSERT_FALSE(One().empty());
      PeerSends(rsp);
    }
    auto done = Take(BTA_FTC_GETFILE_EVT);
    ASSERT_EQ(1u, done.size());
    EXPECT_EQ(c.status, done[0].status);
    EXPECT_EQ("mine", Read("keep.txt"));
    EXPECT_EQ(1u, FilesIn());
  }
  /* a local name that is a folder, or a link, is refused before anything is sent */
  ASSERT_EQ(0, mkdir(Path("sub").c_str(), 0700));
  ASSERT_EQ(0, symlink(Path("keep.txt").c_str(), Path("link").c_str()));
  for (const char *name : {"sub", "link"}) {
    BTA_FtcGetFile(Path(name).c_str(), "r.bin");
    fttest::FtsRun();
    EXPECT_TRUE(Sent().empty()) << name;
    auto done = Take(BTA_FTC_GETFILE_EVT);
    ASSERT_EQ(1u, done.size());
    EXPECT_EQ(BTA_FTC_FAIL, done[0].status);
  }
}

TEST_F(Ftc, PutSendsNameAndLengthThenTheBody) {
  Open();
  /* without a separator there is no object name: nothing is sent */
  BTA_FtcPutFile("plain.txt", nullptr);
  fttest::FtsRun();
  EXPECT_TRUE(Sent().empty());
  auto refused = Take(BTA_FTC_PUTFILE_EVT);
  ASSERT_EQ(1u, refused.size());
  EXPECT_EQ(BTA_FTC_FAIL, refused[0].status);

  struct Case {
    std::string content;
  } cases[] = {{""}, {"hello"}};
  for (const Case &c : cases) {
    Write("up.txt", c.content);
    BTA_FtcPutFile(Path("up.txt").c_str(), nullptr);
    fttest::FtsRun();
    obxpeer::Parsed first = obxpeer::Parse(One());
    EXPECT_EQ(obxpeer::kPut, first.code) << "not final";
    ASSERT_NE(nullptr, first.Find(obxpeer::kName));
    EXPECT_EQ(u"up.txt", obxpeer::UnicodeOf(first.Find(obxpeer::kName)->value).substr(0, 6));
    ASSERT_NE(nullptr, first.Find(obxpeer::kLength));
    EXPECT_EQ(c.content.size(), first.Find(obxpeer::kLength)->number);
    EXPECT_EQ(nullptr, first.Find(obxpeer::kBody));
    PeerSends(obxpeer::Response(obxpeer::kContinue));
    obxpeer::Parsed body = obxpeer::Parse(One());
    EXPECT_EQ(obxpeer::kPut | obxpeer::kFinal, body.code);
    ASSERT_NE(nullptr, body.Find(obxpeer::kEndOfBody));
    EXPECT_EQ(B(c.content), body.Find(obxpeer::kEndOfBody)->value);
    PeerSends(obxpeer::Response(obxpeer::kOk));
    auto done = Take(BTA_FTC_PUTFILE_EVT);
    ASSERT_EQ(1u, done.size());
    EXPECT_EQ(BTA_FTC_OK, done[0].status);
  }
}

TEST_F(Ftc, FoldersAndRemoveOnTheWire) {
  Open();
  struct Case {
    void (*call)();
    uint8_t flags;
    const char16_t *name; /* nullptr: no Name header */
    uint8_t answer;
    tBTA_FTC_EVT event;
    UINT8 status;
  } cases[] = {
      {[] { BTA_FtcChDir("", BTA_FTC_FLAG_BACKUP); }, 0x03, nullptr, obxpeer::kOk,
       BTA_FTC_CHDIR_EVT, 0},
      {[] { BTA_FtcChDir("", 0); }, 0x02, u"", obxpeer::kOk, BTA_FTC_CHDIR_EVT, 0},
      {[] { BTA_FtcChDir("docs", 0); }, 0x02, u"docs", obxpeer::kNotFound, BTA_FTC_CHDIR_EVT, 1},
      {[] { BTA_FtcMkDir("new"); }, 0x00, u"new", obxpeer::kForbidden, BTA_FTC_MKDIR_EVT, 1},
  };
  for (const Case &c : cases) {
    c.call();
    fttest::FtsRun();
    obxpeer::Parsed sp = obxpeer::Parse(One(), obxpeer::Kind::kSetPath);
    EXPECT_EQ(obxpeer::kSetPath, sp.code);
    ASSERT_FALSE(sp.fixed.empty());
    EXPECT_EQ(c.flags, sp.fixed[0]);
    const obxpeer::Header *name = sp.Find(obxpeer::kName);
    if (c.name == nullptr) {
      EXPECT_EQ(nullptr, name);
    } else {
      ASSERT_NE(nullptr, name);
      std::u16string got = obxpeer::UnicodeOf(name->value);
      while (!got.empty() && got.back() == 0)
        got.pop_back();
      EXPECT_EQ(std::u16string(c.name), got);
    }
    PeerSends(obxpeer::Response(c.answer));
    auto ev = Take(c.event);
    ASSERT_EQ(1u, ev.size());
    EXPECT_EQ(c.status, ev[0].status);
  }
  /* remove: an empty name is refused at once; a name is a Put with only the Name */
  BTA_FtcRemove("");
  fttest::FtsRun();
  EXPECT_TRUE(Sent().empty());
  auto rm = Take(BTA_FTC_REMOVE_EVT);
  ASSERT_EQ(1u, rm.size());
  EXPECT_EQ(BTA_FTC_NOT_FOUND, rm[0].status);
  BTA_FtcRemove("old.txt");
  fttest::FtsRun();
  obxpeer::Parsed del = obxpeer::Parse(One());
  EXPECT_EQ(obxpeer::kPut | obxpeer::kFinal, del.code);
  EXPECT_NE(nullptr, del.Find(obxpeer::kName));
  EXPECT_EQ(nullptr, del.Find(obxpeer::kBody));
  PeerSends(obxpeer::Response(obxpeer::kNotFound));
  rm = Take(BTA_FTC_REMOVE_EVT);
  ASSERT_EQ(1u, rm.size());
  EXPECT_EQ(BTA_FTC_NOT_FOUND, rm[0].status);
}

// The client ends a get or a listing whose last response was Continue (one carrying an empty
// End of Body, a local write that fails, a later part of a listing without a body): an Abort ends
// it at the server before anything else goes, and a folder change asked next reaches the server as
// a request of its own and is answered.
TEST_F(Ftc, AnOperationEndedAfterAContinueIsAbortedAtTheServer) {
  enum End { kEndOfBodyInContinue, kWriteFails, kListingBodiless };
  for (End end : {kEndOfBodyInContinue, kWriteFails, kListingBodiless}) {
    SCOPED_TRACE(int(end));
    if (end != kEndOfBodyInContinue) {
      TearDown();
      SetUp();
    }
    Open();
    if (end == kListingBodiless) {
      BTA_FtcListDir("docs");
      fttest::FtsRun();
      ASSERT_FALSE(One().empty());
      PeerSends(obxpeer::Response(obxpeer::kContinue, {obxpeer::HdrBytes(obxpeer::kBody, B("<"))}));
      ASSERT_FALSE(One().empty());
      PeerSends(obxpeer::Response(obxpeer::kContinue));
      auto list = Take(BTA_FTC_LIST_EVT);
      ASSERT_FALSE(list.empty());
    } else {
      BTA_FtcGetFile(Path("got.bin").c_str(), "r.bin");
      fttest::FtsRun();
      ASSERT_FALSE(One().empty());
      if (end == kWriteFails) {
        fttest::FileSizeLimit limit(2);
        PeerSends(obxpeer::Response(obxpeer::kContinue,
                                    {obxpeer::HdrBytes(obxpeer::kBody, B("abcdefgh"))}));
      } else {
        PeerSends(
            obxpeer::Response(obxpeer::kContinue, {obxpeer::HdrBytes(obxpeer::kEndOfBody, {})}));
      }
      ASSERT_EQ(1u, Take(BTA_FTC_GETFILE_EVT).size());
    }
    std::vector<Bytes> sent = Sent();
    ASSERT_EQ(1u, sent.size()) << "the operation is aborted at the server";
    EXPECT_EQ(obxpeer::kAbort, obxpeer::Parse(sent[0]).code);
    BTA_FtcChDir("sub", 0);
    fttest::FtsRun();
    EXPECT_TRUE(Sent().empty()) << "nothing before the Abort is answered";
    PeerSends(obxpeer::Response(obxpeer::kOk));
    obxpeer::Parsed sp = obxpeer::Parse(One(), obxpeer::Kind::kSetPath);
    EXPECT_EQ(obxpeer::kSetPath, sp.code);
    EXPECT_NE(nullptr, sp.Find(obxpeer::kConnectionId));
    PeerSends(obxpeer::Response(obxpeer::kOk));
    auto ev = Take(BTA_FTC_CHDIR_EVT);
    ASSERT_EQ(1u, ev.size());
    EXPECT_EQ(BTA_FTC_OK, ev[0].status);
    EXPECT_EQ(OBX_CS_CONNECTED, obx_cl_get_cb(bta_ftc_cb.obx_handle)->state);
  }
}

// A copy or move the server answers Unauthorized with a challenge goes again with the answer
// to it, its own action id and the connection id, and has one event; a challenge that cannot
// be answered (it asks for a user id and none is given) fails the action with one event. Either
// way a folder change asked next reaches the server and is answered.
TEST_F(Ftc, AChallengedCopyOrMoveIsSentAgainOrFailsAndTheNextRequestGoes) {
  struct Case {
    bool move;
    bool userid_asked;
  } const cases[] = {{false, false}, {true, false}, {false, true}};
  Open();
  const Bytes nonce(16, 0x5A);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "move " << c.move << " userid asked " << c.userid_asked);
    tBTA_FTC_EVT event = c.move ? BTA_FTC_MOVE_EVT : BTA_FTC_COPY_EVT;
    if (c.move)
      BTA_FtcMoveFile("a.txt", "b.txt");
    else
      BTA_FtcCopyFile("a.txt", "b.txt");
    fttest::FtsRun();
    obxpeer::Parsed act = obxpeer::Parse(One());
    ASSERT_EQ(obxpeer::kAction | obxpeer::kFinal, act.code);
    std::optional<uint8_t> options;
    if (c.userid_asked)
      options = 1;
    PeerSends(obxpeer::Response(obxpeer::kUnauthorized, {obxpeer::Challenge(nonce, options)}));
    ASSERT_EQ(1u, Take(BTA_FTC_AUTH_EVT).size());
    BTA_FtcAuthRsp("secret", "");
    fttest::FtsRun();
    if (!c.userid_asked) {
      obxpeer::Parsed again = obxpeer::Parse(One());
      ASSERT_EQ(obxpeer::kAction | obxpeer::kFinal, again.code) << "the action is sent again";
      EXPECT_NE(nullptr, again.Find(obxpeer::kAuthResponse));
      EXPECT_NE(nullptr, again.Find(obxpeer::kConnectionId));
      size_t ids = 0;
      for (const obxpeer::Header &h : again.headers)
        if (h.id == 0x94) {
          ids++;
          EXPECT_EQ(Bytes{uint8_t(c.move ? 1 : 0)}, h.value);
        }
      EXPECT_EQ(1u, ids);
      EXPECT_TRUE(Take(event).empty());
      PeerSends(obxpeer::Response(obxpeer::kOk));
    } else {
      EXPECT_TRUE(Sent().empty());
    }
    auto done = Take(event);
    ASSERT_EQ(1u, done.size());
    EXPECT_EQ(c.userid_asked ? BTA_FTC_FAIL : BTA_FTC_OK, done[0].status);
    BTA_FtcChDir("sub", 0);
    fttest::FtsRun();
    obxpeer::Parsed sp = obxpeer::Parse(One(), obxpeer::Kind::kSetPath);
    ASSERT_EQ(obxpeer::kSetPath, sp.code) << "the folder change reaches the server";
    PeerSends(obxpeer::Response(obxpeer::kOk));
    auto ch = Take(BTA_FTC_CHDIR_EVT);
    ASSERT_EQ(1u, ch.size());
    EXPECT_EQ(BTA_FTC_OK, ch[0].status);
    g_events.clear();
  }
}

TEST_F(Ftc, ListingGivesTheRawXmlOfEachResponse) {
  Open();
  BTA_FtcListDir("docs");
  fttest::FtsRun();
  obxpeer::Parsed req = obxpeer::Parse(One());
  ASSERT_NE(nullptr, req.Find(obxpeer::kType));
  EXPECT_EQ(B(std::string("x-obex/folder-listing") + '\0'), req.Find(obxpeer::kType)->value);
  EXPECT_NE(nullptr, req.Find(obxpeer::kName));
  PeerSends(obxpeer::Response(obxpeer::kContinue, {obxpeer::HdrBytes(obxpeer::kBody, B("<a"))}));
  EXPECT_FALSE(One().empty());
  PeerSends(obxpeer::Response(obxpeer::kOk, {obxpeer::HdrBytes(obxpeer::kEndOfBody, B("/>"))}));
  auto list = Take(BTA_FTC_LIST_EVT);
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ("<a", list[0].data);
  EXPECT_FALSE(list[0].final);
  EXPECT_EQ("/>", list[1].data);
  EXPECT_TRUE(list[1].final);
  /* refused: the mapped status, final, no data */
  BTA_FtcListDir(".");
  fttest::FtsRun();
  EXPECT_EQ(nullptr, obxpeer::Parse(One()).Find(obxpeer::kName)) << "\".\" is the current folder";
  PeerSends(obxpeer::Response(obxpeer::kNotFound));
  list = Take(BTA_FTC_LIST_EVT);
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(BTA_FTC_NOT_FOUND, list[0].status);
  EXPECT_TRUE(list[0].final);
  EXPECT_TRUE(list[0].data.empty());
}

TEST_F(Ftc, CloseDisconnectsAndReportsSuccess) {
  Open();
  BTA_FtcClose();
  fttest::FtsRun();
  EXPECT_EQ(obxpeer::kDisconnect, obxpeer::Parse(One()).code);
  PeerSends(obxpeer::Response(obxpeer::kOk));
  obxtest::Port(Port()).mgmt_cb(PORT_CLOSED, Port());
  fttest::FtsRun();
  auto close = Take(BTA_FTC_CLOSE_EVT);
  ASSERT_EQ(1u, close.size());
  EXPECT_EQ(BTA_FTC_OK, close[0].status);
  EXPECT_EQ(BTA_FTC_IDLE_ST, bta_ftc_cb.state);
}

// The link goes while a get's new file is being opened: the open's answer, coming after the
// close, closes its descriptor and removes the new file; the local file stays as it was.
TEST_F(Ftc, ALinkLostWhileAGetsFileOpensLeavesNothingBehind) {
  Open();
  Write("keep.txt", "mine");
  auto open_fds = [] {
    auto it = std::filesystem::directory_iterator("/proc/self/fd");
    return std::distance(begin(it), end(it));
  };
  auto fds = open_fds();
  BTA_FtcGetFile(Path("keep.txt").c_str(), "r.bin");
  /* The get's request runs; the open's answer is held back. */
  BT_HDR *p_get = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2);
  ASSERT_NE(nullptr, p_get);
  bta_sys_event(p_get);
  BT_HDR *p_open = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2);
  ASSERT_NE(nullptr, p_open);
  ASSERT_EQ(BTA_FTC_CI_OPEN_EVT, p_open->event);
  ASSERT_EQ(2u, FilesIn()); /* the open made the new file */
  obxtest::Port(Port()).mgmt_cb(PORT_CLOSED, Port());
  fttest::FtsRun();
  bta_sys_event(p_open);
  fttest::FtsRun();
  EXPECT_EQ(1u, Take(BTA_FTC_CLOSE_EVT).size());
  EXPECT_EQ(BTA_FTC_IDLE_ST, bta_ftc_cb.state);
  EXPECT_EQ(1u, FilesIn());
  EXPECT_EQ("mine", Read("keep.txt"));
  EXPECT_EQ(fds, open_fds());
}

// The server and the client keep their security under ids of their own: the server's disable
// leaves the client's connection its security.
TEST_F(Ftc, TheServersDisableLeavesTheClientsSecurity) {
  memset(btm_cb.sec_serv_rec, 0, sizeof(btm_cb.sec_serv_rec));
  BTA_FtsEnable(
      BTM_SEC_LVL_IN_AUTHENTICATE, "OBEX File Transfer", dir.c_str(), FALSE, 0, nullptr,
      [](tBTA_FTS_EVT, tBTA_FTS *) {}, 3);
  fttest::FtsRun();
  ASSERT_EQ(BTA_FTS_LISTEN_ST, bta_fts_cb.state);
  Open();
  auto client_records = [] {
    std::vector<const tBTM_SEC_SERV_REC *> out;
    for (const tBTM_SEC_SERV_REC &r : btm_cb.sec_serv_rec)
      if ((r.security_flags & BTM_SEC_LVL_IN_USE) && strcmp(r.orig_service_name, "BTA_FTC") == 0)
        out.push_back(&r);
    return out;
  };
  std::vector<const tBTM_SEC_SERV_REC *> mine = client_records();
  ASSERT_EQ(1u, mine.size());
  for (const tBTM_SEC_SERV_REC &r : btm_cb.sec_serv_rec) {
    if ((r.security_flags & BTM_SEC_LVL_IN_USE) && &r != mine[0]) {
      EXPECT_NE(mine[0]->service_id, r.service_id) << "the record of psm 0x" << std::hex << r.psm;
    }
  }
  BTA_FtsDisable();
  fttest::FtsRun();
  ASSERT_EQ(BTA_FTS_IDLE_ST, bta_fts_cb.state);
  EXPECT_EQ(1u, client_records().size());
}

TEST_F(Ftc, EnableWhileADisableFinishesLeavesTheModuleEnabled) {
  Open();
  ASSERT_EQ(1u, Take(BTA_FTC_OPEN_EVT).size());
  BTA_FtcDisable();
  BTA_FtcEnable(Record, 3);
  fttest::FtsRun();
  EXPECT_EQ(obxpeer::kDisconnect, obxpeer::Parse(One()).code);
  obxtest::Port(Port()).mgmt_cb(PORT_CLOSED, Port());
  fttest::FtsRun();
  ASSERT_EQ(2u, g_events.size());
  EXPECT_EQ(BTA_FTC_CLOSE_EVT, g_events[0].event);
  EXPECT_EQ(BTA_FTC_ENABLE_EVT, g_events[1].event);
  EXPECT_TRUE(bta_ftc_cb.is_enabled);
  EXPECT_EQ(BTA_FTC_IDLE_ST, bta_ftc_cb.state);
}

}  // namespace

/* ---- phonebook pulls and card listings against a simulated phonebook server ---- */

namespace {

class FtcPb : public Ftc {
 protected:
  /* Opened on a phonebook server on channel 6. */
  void OpenPb() {
    g_events.clear();
    BTA_FtcOpen(peer, 0, BTA_FTC_SERVICE_PBAP_MASK, FALSE, 0);
    fttest::FtsRun();
    ASSERT_EQ(0x112F, g_sdp.uuid);
    tBTA_FTC_SDP_OK_EVT *p = (tBTA_FTC_SDP_OK_EVT *)GKI_getbuf(sizeof(*p));
    memset(p, 0, sizeof(*p));
    p->hdr.event = BTA_FTC_SDP_OK_EVT;
    p->scn = 6;
    p->version = 0x0101;
    bta_sys_sendmsg(p);
    fttest::FtsRun();
    connect = One();
    PeerSends(obxpeer::ConnectRsp(obxpeer::kOk, 4000, {obxpeer::Hdr4(obxpeer::kConnectionId, 9)}));
    ASSERT_EQ(1u, Take(BTA_FTC_OPEN_EVT).size());
  }
  /* The request just sent, parsed. */
  obxpeer::Parsed Request() {
    Bytes b = One();
    req_bytes = b;
    return obxpeer::Parse(b);
  }
  /* The Application Parameters header's value, or "none". */
  static std::string Params(const obxpeer::Parsed &req) {
    const obxpeer::Header *h = req.Find(obxpeer::kAppParams);
    if (h == nullptr)
      return "none";
    std::string out;
    char b[4];
    for (uint8_t c : h->value) {
      snprintf(b, sizeof(b), "%02X ", c);
      out += b;
    }
    if (!out.empty())
      out.pop_back();
    return out;
  }
  static std::string TypeOf(const obxpeer::Parsed &req) {
    const obxpeer::Header *h = req.Find(obxpeer::kType);
    return h == nullptr ? "" : std::string(h->value.begin(), h->value.end() - 1);
  }
  Bytes req_bytes;
};

TEST_F(FtcPb, ASizeOnlyPullSendsTheCountAloneAndTouchesNoFile) {
  OpenPb();
  struct Case {
    UINT16 offset;
    const char *params;
  } cases[] = {{0, "04 02 00 00"}, {5, "04 02 00 00 05 02 00 05"}};
  for (const Case &c : cases) {
    BTA_FtcGetPhoneBook("", "telecom/pb.vcf", 0x85, BTA_FTC_FORMAT_CARD_30, 0, c.offset);
    fttest::FtsRun();
    obxpeer::Parsed req = Request();
    ASSERT_TRUE(req.valid);
    EXPECT_EQ("x-bt/phonebook", TypeOf(req));
    EXPECT_EQ(c.params, Params(req));
    PeerSends(obxpeer::Response(
        obxpeer::kOk, {obxpeer::HdrTriplets(obxpeer::kAppParams, {{8, {0x01, 0x2A}}, {9, {3}}})}));
    ASSERT_EQ(2u, g_events.size());
    EXPECT_EQ(BTA_FTC_PHONEBOOK_EVT, g_events[0].event);
    EXPECT_TRUE(g_events[0].pb.pbs_exist);
    EXPECT_EQ(0x012A, g_events[0].pb.phone_book_size);
    EXPECT_TRUE(g_events[0].pb.nmc_exist);
    EXPECT_EQ(3, g_events[0].pb.new_missed_calls);
    EXPECT_EQ(BTA_FTC_GETFILE_EVT, g_events[1].event);
    EXPECT_EQ(BTA_FTC_OK, g_events[1].status);
    g_events.clear();
    EXPECT_EQ(0u, FilesIn());
  }
  // Without parameters in the answer neither value is reported.
  BTA_FtcGetPhoneBook(nullptr, "telecom/pb.vcf", 0, 0, 0, 0);
  fttest::FtsRun();
  One();
  PeerSends(obxpeer::Response(obxpeer::kOk));
  auto pb = Take(BTA_FTC_PHONEBOOK_EVT);
  ASSERT_EQ(1u, pb.size());
  EXPECT_FALSE(pb[0].pb.pbs_exist);
  EXPECT_FALSE(pb[0].pb.nmc_exist);
}

TEST_F(FtcPb, PullParametersFollowFilterFormatCountAndOffset) {
  OpenPb();
  struct Case {
    bool phonebook;
    UINT32 filter;
    UINT8 format;
    UINT16 count, offset;
    const char *type, *params;
  } cases[] = {
      {true, 0x85, 0, 10, 0, "x-bt/phonebook",
       "06 08 00 00 00 00 00 00 00 85 07 01 00 04 02 00 0A"},
      {true, 0, 2, 10, 3, "x-bt/phonebook", "04 02 00 0A 05 02 00 03"},
      {false, 0x85, 1, 0, 0, "x-bt/vcard", "06 08 00 00 00 00 00 00 00 85 07 01 01"},
      {false, 0, 5, 0, 0, "x-bt/vcard", "none"},
  };
  for (const Case &c : cases) {
    if (c.phonebook)
      BTA_FtcGetPhoneBook(Path("pb.vcf").c_str(), "telecom/pb.vcf", c.filter, c.format, c.count,
                          c.offset);
    else
      BTA_FtcGetCard(Path("pb.vcf").c_str(), "1.vcf", c.filter, c.format);
    fttest::FtsRun();
    obxpeer::Parsed req = Request();
    ASSERT_TRUE(req.valid) << c.params;
    EXPECT_EQ(c.type, TypeOf(req));
    EXPECT_EQ(c.params, Params(req));
    PeerSends(obxpeer::Response(obxpeer::kOk,
                                {obxpeer::HdrBytes(obxpeer::kEndOfBody, B("BEGIN:VCARD"))}));
    auto done = Take(BTA_FTC_GETFILE_EVT);
    ASSERT_EQ(1u, done.size()) << c.params;
    EXPECT_EQ(BTA_FTC_OK, done[0].status);
    EXPECT_EQ(c.phonebook ? 1u : 0u, Take(BTA_FTC_PHONEBOOK_EVT).size());
    EXPECT_EQ("BEGIN:VCARD", Read("pb.vcf"));
  }
}

TEST_F(FtcPb, CardListingParametersAndTheSizeTheServerReturns) {
  OpenPb();
  struct Case {
    UINT8 order;
    const char *value;
    UINT8 attr;
    UINT16 count, offset;
    const char *params;
  } cases[] = {
      {3, nullptr, 3, 0xFFFF, 0, "none"},
      {1, "Ann", 0, 5, 2, "01 01 01 02 03 41 6E 6E 03 01 00 04 02 00 05 05 02 00 02"},
      {0, "", 9, 0, 0, "01 01 00 04 02 00 00"},
  };
  for (const Case &c : cases) {
    BTA_FtcListCards("telecom/pb", c.order, c.value, c.attr, c.count, c.offset);
    fttest::FtsRun();
    obxpeer::Parsed req = Request();
    ASSERT_TRUE(req.valid);
    EXPECT_EQ("x-bt/vcard-listing", TypeOf(req));
    EXPECT_EQ(c.params, Params(req));
    PeerSends(obxpeer::Response(obxpeer::kOk,
                                {obxpeer::HdrTriplets(obxpeer::kAppParams, {{8, {0x00, 0x07}}}),
                                 obxpeer::HdrBytes(obxpeer::kEndOfBody, B("<vCard-listing/>"))}));
    auto list = Take(BTA_FTC_LIST_EVT);
    ASSERT_EQ(1u, list.size());
    EXPECT_TRUE(list[0].final);
    EXPECT_TRUE(list[0].has_pb);
    EXPECT_EQ(7, list[0].pb.phone_book_size);
    EXPECT_FALSE(list[0].pb.nmc_exist);
  }
  // A search value longer than one length byte can say is refused, and nothing is sent.
  BTA_FtcListCards("telecom/pb", 0, std::string(300, 'a').c_str(), 0, 10, 0);
  fttest::FtsRun();
  EXPECT_TRUE(Sent().empty());
  auto list = Take(BTA_FTC_LIST_EVT);
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(BTA_FTC_FAIL, list[0].status);
}

TEST_F(FtcPb, ThePhonebookClientRecord) {
  ASSERT_NE(0u, bta_ftc_cb.sdp_handle);
  UINT8 buf[300];
  INT32 len = sizeof(buf);
  INT32 start = SDP_ReadRecord(bta_ftc_cb.sdp_handle, buf, &len);
  ASSERT_GE(start, 0);
  zivo::sdp::Element rec;
  ASSERT_TRUE(zivo::sdp::ParseWhole(Bytes(buf + start, buf + start + len), &rec));
  auto attr = [&](uint16_t id) {
    const zivo::sdp::Element *e = zivo::sdp::FindAttr(rec, id);
    return e == nullptr ? Bytes{} : e->value;
  };
  EXPECT_EQ((Bytes{0x19, 0x11, 0x2E}), attr(0x0001));
  EXPECT_EQ(B(std::string("PBAP PCE") + '\0'), attr(0x0100));
  EXPECT_EQ((Bytes{0x35, 0x06, 0x19, 0x11, 0x2E, 0x09, 0x01, 0x00}), attr(0x0009));
  EXPECT_EQ((Bytes{0x19, 0x10, 0x02}), attr(0x0005));
  // Disabled, the record goes.
  UINT32 h = bta_ftc_cb.sdp_handle;
  BTA_FtcDisable();
  fttest::FtsRun();
  len = sizeof(buf);
  EXPECT_LT(SDP_ReadRecord(h, buf, &len), 0);
}

}  // namespace

/* ---- image pushes through the imaging client, played by the test ---- */

namespace {

struct BicLog {
  tBTA_BIC_CBACK *p_cback = nullptr;
  std::vector<std::string> calls;
  int freed = 0;
  tBTA_STATUS posted = BTA_SUCCESS; /* BTA_NO_RESOURCES: no request finds a buffer */
  std::string refused;              /* the requests starting so find no buffer */
};
BicLog g_bic;

/* A request of the file transfer client to the imaging client: recorded when posted. */
tBTA_STATUS BicCall(const std::string &call) {
  if (g_bic.posted != BTA_SUCCESS)
    return g_bic.posted;
  if (!g_bic.refused.empty() && call.rfind(g_bic.refused, 0) == 0)
    return BTA_NO_RESOURCES;
  g_bic.calls.push_back(call);
  return BTA_SUCCESS;
}

}  // namespace

extern "C" {
tBTA_STATUS __wrap__Z15BTA_BicRegisterPFvhhP8tBTA_BICEh(tBTA_BIC_CBACK *p_cback, UINT8 app_id) {
  tBTA_STATUS posted = BicCall("register");
  if (posted == BTA_SUCCESS)
    g_bic.p_cback = p_cback;
  return posted;
}
tBTA_STATUS __wrap__Z17BTA_BicDeRegisterh(UINT8 handle) {
  return BicCall("deregister " + std::to_string(handle));
}
tBTA_STATUS __wrap__Z16BTA_BicImagePushhhPhh(UINT8 handle, UINT8 sec_mask, BD_ADDR bd_addr,
                                             UINT8 scn) {
  return BicCall("push " + std::to_string(handle) + " " + std::to_string(scn));
}
tBTA_STATUS __wrap__Z26BTA_BicImagingCapabilitiesh(UINT8 handle) {
  return BicCall("caps");
}
tBTA_STATUS __wrap__Z15BTA_BicPutImagehPKcP15tBIP_IMAGE_DESC(UINT8 handle, const char *p_name,
                                                             tBIP_IMAGE_DESC *p_desc) {
  return BicCall(std::string("image ") + p_name);
}
tBTA_STATUS __wrap__Z19BTA_BicPutThumbnailhPKcPKh(UINT8 handle, const char *p_name,
                                                  const UINT8 *img_hdl) {
  return BicCall(std::string("thumb ") + p_name + " " + (const char *)img_hdl);
}
/* The responder takes only its preferred encoding. */
BOOLEAN __wrap__Z23BTA_BicCheckImageFormatP17tBIP_IMAGING_CAPSP15tBIP_IMAGE_DESC(
    tBIP_IMAGING_CAPS *p_caps, tBIP_IMAGE_DESC *p_desc) {
  return p_caps != nullptr && p_desc != nullptr &&
         memcmp(&p_caps->prefer.encoding, &p_desc->encoding, sizeof(p_desc->encoding)) == 0;
}
tBTA_STATUS __wrap__Z14BTA_BicAuthRsphPKcS0_(UINT8 handle, const char *p_password,
                                             const char *p_userid) {
  return BicCall(std::string("auth ") + (p_userid != nullptr ? p_userid : ""));
}
tBTA_STATUS __wrap__Z12BTA_BicAborth(UINT8 handle) {
  return BicCall("abort");
}
void __wrap__Z18BTA_BicFreeXmlDatahPP11tBTA_BI_XML(UINT8 event, tBTA_BI_XML **pp_xml) {
  if (pp_xml != nullptr && *pp_xml != nullptr) {
    GKI_freebuf(*pp_xml);
    *pp_xml = nullptr;
    g_bic.freed++;
  }
}
}

namespace {

constexpr const char *kJpeg = "JPEG", *kGif = "GIF";

/* An encoding as the descriptor holds it (its bytes up to the field's size). */
void SetEncoding(tBIP_IMAGE_DESC *p_desc, const char *enc) {
  memset(&p_desc->encoding, 0, sizeof(p_desc->encoding));
  memcpy(&p_desc->encoding, enc, std::min(strlen(enc), sizeof(p_desc->encoding)));
}

class FtcBi : public Ftc {
 protected:
  void SetUp() override {
    Ftc::SetUp();
    g_bic = BicLog();
  }
  void Event(tBTA_BIC_EVT event, tBTA_BIC *p_data) {
    ASSERT_NE(nullptr, g_bic.p_cback);
    g_bic.p_cback(event, 0, p_data);
    fttest::FtsRun();
  }
  /* An imaging open, its responder found on channel 9: the client registers with the imaging
   * client (when `posted` lets it). */
  void OpenFound(tBTA_STATUS posted = BTA_SUCCESS) {
    BTA_FtcOpen(peer, 0, BTA_FTC_SERVICE_BIP_MASK, FALSE, 0);
    fttest::FtsRun();
    ASSERT_EQ(0x111B, g_sdp.uuid);
    tBTA_FTC_SDP_OK_EVT *p = (tBTA_FTC_SDP_OK_EVT *)GKI_getbuf(sizeof(*p));
    memset(p, 0, sizeof(*p));
    p->hdr.event = BTA_FTC_SDP_OK_EVT;
    p->scn = 9;
    g_bic.posted = posted;
    bta_sys_sendmsg(p);
    fttest::FtsRun();
    g_bic.posted = BTA_SUCCESS;
  }
  /* Found on channel 9, registered as imaging client 0, connected, capabilities in. */
  void OpenImaging() {
    OpenFound();
    ASSERT_EQ((std::vector<std::string>{"register"}), g_bic.calls);
    tBTA_BIC data{};
    data.reg.bi_hdl = 0;
    Event(BTA_BIC_REGISTER_EVT, &data);
    Event(BTA_BIC_OPEN_EVT, &data);
    auto open = Take(BTA_FTC_OPEN_EVT);
    ASSERT_EQ(1u, open.size());
    EXPECT_EQ(BTA_FTC_BIP_SERVICE_ID, open[0].open.service);
    tBIP_IMAGING_CAPS *p_caps = (tBIP_IMAGING_CAPS *)GKI_getbuf(sizeof(tBIP_IMAGING_CAPS));
    memset(p_caps, 0, sizeof(*p_caps));
    p_caps->pres = BIP_PRES_DE_CAP_PREFER;
    SetEncoding(&p_caps->prefer, kJpeg);
    data.p_caps = p_caps;
    Event(BTA_BIC_CAPS_EVT, &data);
    EXPECT_EQ(nullptr, data.p_caps) << "the capabilities are taken over";
    auto caps = Take(BTA_FTC_BI_CAPS_EVT);
    ASSERT_EQ(1u, caps.size());
    EXPECT_EQ(p_caps, caps[0].p_caps);
    EXPECT_EQ((std::vector<std::string>{"register", "push 0 9", "caps"}), g_bic.calls);
    g_bic.calls.clear();
  }
  void Put(const std::string &name, const char *encoding) {
    tBTA_FTC_PARAM param{};
    SetEncoding(&param.desc, encoding);
    BTA_FtcPutFile(name.c_str(), &param);
    fttest::FtsRun();
  }
};

// An image or thumbnail push that no buffer carried to the imaging client is answered failed
// at once (nothing else would answer it) and leaves the client as it was: the image last sent
// stays the one a thumbnail request names, the thumbnail asked for is still owed and goes with
// the next put.
TEST_F(FtcBi, APushNotPostedIsAnsweredFailedAndLeavesTheClientAsItWas) {
  OpenImaging();
  Put("/pics/a.jpg", kJpeg);
  tBTA_BIC data{};
  data.put_rsp.rsp_code = 0xA0;
  Event(BTA_BIC_PUT_RSP_EVT, &data);
  Take(BTA_FTC_PUTFILE_EVT);
  g_bic.calls.clear();

  g_bic.posted = BTA_NO_RESOURCES;
  Put("/pics/b.jpg", kJpeg);
  auto put = Take(BTA_FTC_PUTFILE_EVT);
  ASSERT_EQ(1u, put.size());
  EXPECT_EQ(BTA_FTC_FAIL, put[0].status);
  g_bic.posted = BTA_SUCCESS;
  data = tBTA_BIC{};
  memcpy(data.img_hdl, "1000001", 8);
  Event(BTA_BIC_THUMB_REQ_EVT, &data);
  auto thumb = Take(BTA_FTC_THUMBNAIL_EVT);
  ASSERT_EQ(1u, thumb.size());
  EXPECT_EQ("/pics/a.jpg", thumb[0].thumb_name);

  g_bic.posted = BTA_NO_RESOURCES;
  Put("/pics/a_thm.jpg", kJpeg);
  put = Take(BTA_FTC_PUTFILE_EVT);
  ASSERT_EQ(1u, put.size());
  EXPECT_EQ(BTA_FTC_FAIL, put[0].status);
  g_bic.posted = BTA_SUCCESS;
  Put("/pics/a_thm.jpg", kJpeg);
  EXPECT_TRUE(Take(BTA_FTC_PUTFILE_EVT).empty());
  EXPECT_EQ((std::vector<std::string>{"thumb /pics/a_thm.jpg 1000001"}), g_bic.calls);
  BTA_FtcClose();
  fttest::FtsRun();
  Event(BTA_BIC_CLOSE_EVT, &data);
  EXPECT_EQ(1u, Take(BTA_FTC_CLOSE_EVT).size());
}

// An imaging open whose registration or connection no buffer carried to the imaging client
// fails at once (its open would wait for good) and leaves the client idle, with no imaging
// registration kept.
TEST_F(FtcBi, AnImagingOpenNotPostedFailsAndLeavesTheClientIdle) {
  for (bool at_push : {false, true}) {
    SCOPED_TRACE(at_push ? "connection not posted" : "registration not posted");
    g_bic = BicLog();
    OpenFound(at_push ? BTA_SUCCESS : BTA_NO_RESOURCES);
    if (at_push) {
      g_bic.posted = BTA_NO_RESOURCES;
      tBTA_BIC data{};
      data.reg.bi_hdl = 0;
      g_bic.p_cback(BTA_BIC_REGISTER_EVT, 0, &data);
      fttest::FtsRun();
    }
    g_bic.posted = BTA_SUCCESS;
    EXPECT_TRUE(Take(BTA_FTC_OPEN_EVT).empty());
    EXPECT_EQ(1u, Take(BTA_FTC_CLOSE_EVT).size());
    EXPECT_EQ(BTA_FTC_IDLE_ST, bta_ftc_cb.state);
    EXPECT_EQ(BTA_BIC_INVALID_HANDLE, bta_ftc_cb.bic_handle);
  }
}

// An imaging connection whose capabilities request or answer to the responder's authentication
// no buffer carried is deregistered, and the open fails at once: without the capabilities every
// image would be refused, without the answer the open would wait for good (the imaging client
// reports no close to a client that deregistered).
TEST_F(FtcBi, AnImagingOpenWhoseCapabilitiesOrAuthenticationAnswerIsNotPostedFails) {
  for (const std::string refused : {"caps", "auth"}) {
    SCOPED_TRACE(refused);
    g_bic = BicLog();
    OpenFound();
    tBTA_BIC data{};
    data.reg.bi_hdl = 0;
    Event(BTA_BIC_REGISTER_EVT, &data);
    g_bic.refused = refused;
    if (refused == "caps") {
      Event(BTA_BIC_OPEN_EVT, &data);
    } else {
      Event(BTA_BIC_AUTH_EVT, &data);
      ASSERT_EQ(1u, Take(BTA_FTC_AUTH_EVT).size());
      BTA_FtcAuthRsp("secret", "");
      fttest::FtsRun();
    }
    g_bic.refused.clear();
    EXPECT_TRUE(Take(BTA_FTC_OPEN_EVT).empty());
    EXPECT_EQ((std::vector<std::string>{"register", "push 0 9", "deregister 0"}), g_bic.calls);
    EXPECT_EQ(1u, Take(BTA_FTC_CLOSE_EVT).size());
    EXPECT_EQ(BTA_FTC_IDLE_ST, bta_ftc_cb.state);
  }
}

// The client's close over an imaging connection deregisters and completes at once: the imaging
// client reports no close to a client that deregistered, so the close waited for good.
TEST_F(FtcBi, ACloseOverTheImagingConnectionCompletes) {
  OpenImaging();
  BTA_FtcClose();
  fttest::FtsRun();
  EXPECT_EQ((std::vector<std::string>{"deregister 0"}), g_bic.calls);
  EXPECT_EQ(1u, Take(BTA_FTC_CLOSE_EVT).size());
  EXPECT_EQ(BTA_FTC_IDLE_ST, bta_ftc_cb.state);
}

TEST_F(FtcBi, ImagesTheResponderRefusesAreNotSentAndAThumbnailFollowsItsRequest) {
  OpenImaging();
  Put("/pics/a.gif", kGif);
  EXPECT_TRUE(g_bic.calls.empty());
  auto put = Take(BTA_FTC_PUTFILE_EVT);
  ASSERT_EQ(1u, put.size());
  EXPECT_EQ(BTA_FTC_FAIL, put[0].status);

  Put("/pics/a.jpg", kJpeg);
  tBTA_BIC data{};
  memcpy(data.img_hdl, "1000001", 8);
  Event(BTA_BIC_THUMB_REQ_EVT, &data);
  auto thumb = Take(BTA_FTC_THUMBNAIL_EVT);
  ASSERT_EQ(1u, thumb.size());
  EXPECT_EQ("/pics/a.jpg", thumb[0].thumb_name);
  EXPECT_EQ("1000001", thumb[0].thumb_handle);
  Put("/pics/a_thm.jpg", kGif);  // a thumbnail is sent whatever its descriptor
  Put("/pics/b.jpg", kJpeg);
  EXPECT_EQ((std::vector<std::string>{"image /pics/a.jpg", "thumb /pics/a_thm.jpg 1000001",
                                      "image /pics/b.jpg"}),
            g_bic.calls);
  data = tBTA_BIC{};
  data.put_rsp.rsp_code = 0xA0;
  Event(BTA_BIC_PUT_RSP_EVT, &data);
  put = Take(BTA_FTC_PUTFILE_EVT);
  ASSERT_EQ(1u, put.size());
  EXPECT_EQ(BTA_FTC_OK, put[0].status);

  // An abort goes to the imaging client; its end is a put event.
  g_bic.calls.clear();
  BTA_FtcAbort();
  fttest::FtsRun();
  EXPECT_EQ((std::vector<std::string>{"abort"}), g_bic.calls);
  data = tBTA_BIC{};
  data.abort.status = 0;
  Event(BTA_BIC_ABORT_EVT, &data);
  put = Take(BTA_FTC_PUTFILE_EVT);
  ASSERT_EQ(1u, put.size());
  EXPECT_EQ(BTA_FTC_ABORTED, put[0].status);

  // A close deregisters; the imaging client's close ends it and the capabilities go.
  g_bic.calls.clear();
  BTA_FtcClose();
  fttest::FtsRun();
  EXPECT_EQ((std::vector<std::string>{"deregister 0"}), g_bic.calls);
  Event(BTA_BIC_CLOSE_EVT, &data);
  EXPECT_EQ(1u, Take(BTA_FTC_CLOSE_EVT).size());
  EXPECT_EQ(1, g_bic.freed);
  EXPECT_EQ(BTA_FTC_IDLE_ST, bta_ftc_cb.state);
}

// An abort that no buffer carried to the imaging client is kept and posted once a buffer is
// free, ahead of a push asked after it; it goes with its imaging connection: one still kept at
// the close is never sent (lost, the push it was for ran on to its end).
TEST_F(FtcBi, AnAbortNotPostedIsKeptAndGoesWithItsConnection) {
  for (const char *then : {"settle", "push", "close"}) {
    SCOPED_TRACE(then);
    g_bic = BicLog();
    OpenImaging();
    Put("/pics/a.jpg", kJpeg);
    g_bic.calls.clear();
    g_bic.refused = "abort";
    BTA_FtcAbort();
    fttest::FtsRun();
    EXPECT_TRUE(g_bic.calls.empty());
    g_bic.refused.clear();
    if (std::string(then) == "settle") {
      fttest::FtsRun();
      EXPECT_EQ((std::vector<std::string>{"abort"}), g_bic.calls);
    } else if (std::string(then) == "push") {
      g_bic.posted = BTA_NO_RESOURCES;
      Put("/pics/b.jpg", kJpeg);  // the abort is still owed: the push waits behind it, refused
      g_bic.posted = BTA_SUCCESS;
      auto put = Take(BTA_FTC_PUTFILE_EVT);
      ASSERT_EQ(1u, put.size());
      EXPECT_EQ(BTA_FTC_FAIL, put[0].status);
      Put("/pics/b.jpg", kJpeg);
      EXPECT_EQ((std::vector<std::string>{"abort", "image /pics/b.jpg"}), g_bic.calls);
    } else {
      g_bic.refused = "abort";
      BTA_FtcClose();
      fttest::FtsRun();
      g_bic.refused.clear();
      fttest::FtsRun();
      EXPECT_EQ((std::vector<std::string>{"deregister 0"}), g_bic.calls);
      EXPECT_EQ(1u, Take(BTA_FTC_CLOSE_EVT).size());
      continue;
    }
    g_bic.calls.clear();
    fttest::FtsRun();
    EXPECT_TRUE(g_bic.calls.empty()) << "posted once";
    BTA_FtcClose();
    fttest::FtsRun();
    EXPECT_EQ(1u, Take(BTA_FTC_CLOSE_EVT).size());
  }
}

// An imaging connect the responder refused (or whose service it lacks) is not reported open and
// asks nothing on it: the open ends at once with its close, the registration let go.
TEST_F(FtcBi, AnImagingConnectThatFailedEndsTheOpenWithItsClose) {
  for (UINT8 status : {BTA_BIC_FAIL, BTA_BIC_SERVICE_UNAVAILABLE}) {
    SCOPED_TRACE(status);
    g_bic = BicLog();
    OpenFound();
    tBTA_BIC data{};
    data.reg.bi_hdl = 0;
    Event(BTA_BIC_REGISTER_EVT, &data);
    g_bic.calls.clear();
    memset(&data, 0, sizeof(data));
    data.open.status = status;
    Event(BTA_BIC_OPEN_EVT, &data);
    EXPECT_TRUE(Take(BTA_FTC_OPEN_EVT).empty());
    EXPECT_EQ((std::vector<std::string>{"deregister 0"}), g_bic.calls);
    EXPECT_EQ(1u, Take(BTA_FTC_CLOSE_EVT).size());
    EXPECT_EQ(BTA_FTC_IDLE_ST, bta_ftc_cb.state);
  }
}

TEST_F(FtcBi, ARegistrationThatFailsEndsTheOpenWithItsClose) {
  BTA_FtcOpen(peer, 0, BTA_FTC_SERVICE_BIP_MASK, FALSE, 0);
  fttest::FtsRun();
  tBTA_FTC_SDP_OK_EVT *p = (tBTA_FTC_SDP_OK_EVT *)GKI_getbuf(sizeof(*p));
  memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_FTC_SDP_OK_EVT;
  p->scn = 9;
  bta_sys_sendmsg(p);
  fttest::FtsRun();
  tBTA_BIC data{};
  data.reg.status = 2;
  data.reg.bi_hdl = 255;
  Event(BTA_BIC_REGISTER_EVT, &data);
  EXPECT_EQ(1u, Take(BTA_FTC_CLOSE_EVT).size());
  EXPECT_EQ(BTA_FTC_IDLE_ST, bta_ftc_cb.state);
}

}  // namespace
