// See bta_ft_fixture.h.
#include "bta_ft_fixture.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "fake_gki.h"
#include "obex_pb_scripts.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/sdp/sdp_int.h"

namespace fttest {

// Record gets no context argument from the server, so this pointer tells it which fixture to fill.
// SetUp sets it and TearDown clears it; while it is null, events are dropped.
static FtsFixture *g_fixture = nullptr;

static void Record(tBTA_FTS_EVT event, tBTA_FTS *p_data) {
  if (g_fixture == nullptr)
    return;
  // The strings and arrays behind p_data are copied into an event of its own, so a test can look
  // at them after the callback has returned. Null names become empty strings.
  FtsEvent e;
  e.event = event;
  if (p_data != nullptr) {
    switch (event) {
      case BTA_FTS_ACCESS_EVT:
        e.name = p_data->access.p_name ? p_data->access.p_name : "";
        e.dest = p_data->access.p_dest_name ? p_data->access.p_dest_name : "";
        e.size = p_data->access.size;
        e.oper = p_data->access.oper;
        e.perms.assign(p_data->access.perms, p_data->access.perms + 3);
        e.addr.assign(p_data->access.bd_addr, p_data->access.bd_addr + BD_ADDR_LEN);
        break;
      case BTA_FTS_OPEN_EVT:
        e.addr.assign(p_data->bd_addr, p_data->bd_addr + BD_ADDR_LEN);
        break;
      case BTA_FTS_PUT_CMPL_EVT:
      case BTA_FTS_GET_CMPL_EVT:
      case BTA_FTS_DEL_CMPL_EVT:
        e.name = p_data->obj.p_name ? p_data->obj.p_name : "";
        e.status = p_data->obj.status;
        break;
      case BTA_FTS_PROGRESS_EVT:
        e.size = p_data->prog.file_size;
        e.bytes = p_data->prog.bytes;
        break;
      case BTA_FTS_AUTH_EVT:
        if (p_data->auth.p_userid != nullptr)
          e.userid.assign(p_data->auth.p_userid, p_data->auth.p_userid + p_data->auth.userid_len);
        e.userid_required = p_data->auth.userid_required;
        break;
      case BTA_FTS_ENABLE_EVT:
        e.status = p_data->status;
        break;
      default:
        break;
    }
  }
  g_fixture->events.push_back(e);
  // With an answer preset, the access request is answered from inside the callback, under
  // answer_name or, if that is empty, the name asked for. Without one the request stays open until
  // the test calls Answer.
  if (event == BTA_FTS_ACCESS_EVT && g_fixture->answer)
    BTA_FtsAccessRsp(
        e.oper, *g_fixture->answer,
        g_fixture->answer_name.empty() ? e.name.c_str() : g_fixture->answer_name.c_str());
}

void FtsFixture::SetUp() {
  FtsStackReset();
  g_fixture = this;
  // mkdtemp writes the chosen name over the X's, so this must be a writable array, not a literal.
  char templ[] = "/tmp/bta_ft_test.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(templ));
  tmp = templ;
  root = tmp + "/root";
  ASSERT_EQ(0, mkdir(root.c_str(), 0700));
}

void FtsFixture::TearDown() {
  // The server is shut down while g_fixture is still set, so events raised by the disable still
  // have a fixture to land in.
  if (bta_fts_cb.state != BTA_FTS_IDLE_ST) {
    BTA_FtsDisable();
    Run();
  }
  g_fixture = nullptr;
  /* Whatever a test locked away is opened again so that it can be removed. */
  std::error_code ec;
  // The loop body runs before increment descends, so a directory locked with mode 0 is already
  // 0700 when the iterator opens it. Symbolic links are passed over because chmod follows them and
  // could change a file outside tmp.
  for (auto it = std::filesystem::recursive_directory_iterator(
           tmp, std::filesystem::directory_options::skip_permission_denied, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (!it->is_symlink())
      chmod(it->path().c_str(), it->is_directory() ? 0700 : 0600);
  std::filesystem::remove_all(tmp, ec);
  zivo::fake::Reset();
}

void FtsFixture::Run() {
  FtsRun();
}

void FtsFixture::Enable(bool authenticate, const std::string &at) {
  const std::string &r = at.empty() ? root : at;
  const char realm[] = "files";
  // The realm's length leaves out the terminating zero: sizeof("files") is 6, so 5 is passed.
  BTA_FtsEnable(0, "OBEX File Transfer", r.c_str(), authenticate, sizeof(realm) - 1,
                (const UINT8 *)realm, Record, 3);
  Run();
  // Take removes the enable event, so a test starts with it already consumed.
  auto en = Take(BTA_FTS_ENABLE_EVT);
  ASSERT_EQ(1u, en.size());
  ASSERT_EQ(BTA_FTS_OK, en[0].status);
  ASSERT_EQ(BTA_FTS_LISTEN_ST, bta_fts_cb.state);
}

uint16_t FtsFixture::PortHandle() const {
  return FtsPort();
}

void FtsFixture::Connect(uint16_t mtu) {
  client = obxpeer::Client(mtu);
  Bytes rsp = FtsPeerConnect(client, peer_addr);
  ASSERT_FALSE(rsp.empty());
  ASSERT_EQ(obxpeer::kOk, rsp[0]);
  ASSERT_EQ(BTA_FTS_CONN_ST, bta_fts_cb.state);
  ASSERT_EQ(1u, Take(BTA_FTS_OPEN_EVT).size());
}

std::vector<Bytes> FtsFixture::Send(const Bytes &pkt) {
  return FtsSend(pkt);
}

// Gives the response only if exactly one came back; none and several both give an empty result.
Bytes FtsFixture::Ask(const Bytes &pkt) {
  std::vector<Bytes> rsps = Send(pkt);
  return rsps.size() == 1 ? rsps[0] : Bytes();
}

std::vector<Bytes> FtsFixture::Answer(tBTA_FT_OPER oper, tBTA_FT_ACCESS flag,
                                      const std::string &name) {
  BTA_FtsAccessRsp(oper, flag, name.c_str());
  Run();
  return FtsTakeWritten();
}

// Splits the events in one pass, both parts keeping their order. From ACCESS, OPEN, ACCESS, taking
// ACCESS returns two and leaves OPEN; taking it again returns nothing.
std::vector<FtsEvent> FtsFixture::Take(tBTA_FTS_EVT event) {
  std::vector<FtsEvent> out, rest;
  for (const FtsEvent &e : events)
    (e.event == event ? out : rest).push_back(e);
  events = rest;
  return out;
}

// Unlike Take, leaves the events in place.
bool FtsFixture::Saw(tBTA_FTS_EVT event) const {
  for (const FtsEvent &e : events)
    if (e.event == event)
      return true;
  return false;
}

void FtsFixture::WriteFile(const std::string &rel, const Bytes &data) {
  std::ofstream f(Path(rel), std::ios::binary);
  f.write((const char *)data.data(), (std::streamsize)data.size());
}

void FtsFixture::WriteFile(const std::string &rel, const std::string &text) {
  WriteFile(rel, Bytes(text.begin(), text.end()));
}

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool FtsFixture::Exists(const std::string &rel) const {
  struct stat st;
  return lstat(Path(rel).c_str(), &st) == 0;
}

// Counts one level only, without descending into subdirectories; an empty rel means the root.
size_t FtsFixture::FilesIn(const std::string &rel) const {
  size_t n = 0;
  for (auto &e : std::filesystem::directory_iterator(rel.empty() ? root : Path(rel)))
    n += e.is_regular_file() ? 1 : 0;
  return n;
}

// The path is used as given, unlike WriteFile's; a file that can't be opened reads as empty.
Bytes FtsFixture::ReadFile(const std::string &path) const {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Collects every response packet of one listing. Only the first GET carries the name and type; the
// later ones are bare and go out as long as the server answers Continue. The final response is
// included, whether success or error, and the loop bound stops a server that never finishes.
std::vector<Bytes> FtsFixture::List(const std::string &name) {
  std::vector<Bytes> hdrs = {obxpeer::HdrBytes(
      obxpeer::kType, Bytes({'x', '-', 'o', 'b', 'e', 'x', '/', 'f', 'o', 'l', 'd',
                             'e', 'r', '-', 'l', 'i', 's', 't', 'i', 'n', 'g', 0}))};
  if (!name.empty())
    hdrs.insert(hdrs.begin(), obxpeer::HdrText(obxpeer::kName, name));
  std::vector<Bytes> all;
  Bytes req = client.Get(true, hdrs);
  for (int i = 0; i < 10000; i++) {
    Bytes rsp = Ask(req);
    if (rsp.empty())
      break;
    all.push_back(rsp);
    if (rsp[0] != obxpeer::kContinue)
      break;
    req = client.Get(true, {});
  }
  return all;
}

// Joins the body pieces in packet order, so a listing split over several responses reads as one
// document.
std::string FtsFixture::Document(const std::vector<Bytes> &responses) {
  std::string doc;
  for (const Bytes &r : responses) {
    obxpeer::Parsed p = obxpeer::Parse(r);
    for (const obxpeer::Header &h : p.headers)
      if (h.id == obxpeer::kBody || h.id == obxpeer::kEndOfBody)
        doc.append(h.value.begin(), h.value.end());
  }
  return doc;
}

// Going over RLIMIT_FSIZE raises SIGXFSZ, which by default kills the process. With the signal
// ignored first, the write fails with EFBIG instead, which the code under test can handle. Both
// settings hold for the whole process until the destructor runs.
FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  EXPECT_EQ(0, sigaction(SIGXFSZ, &ign, &old_sa_));
  EXPECT_EQ(0, getrlimit(RLIMIT_FSIZE, &was_));
  struct rlimit small = was_;
  // Only the soft limit is lowered; an unprivileged process could not raise a lowered hard limit
  // again.
  small.rlim_cur = bytes;
  EXPECT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
}

// Undone in reverse order: the signal gets its old action back only once the small limit is gone.
FileSizeLimit::~FileSizeLimit() {
  EXPECT_EQ(0, setrlimit(RLIMIT_FSIZE, &was_));
  EXPECT_EQ(0, sigaction(SIGXFSZ, &old_sa_, nullptr));
}

bool XmlWellFormed(const std::string &doc, std::string *p_err) {
  return obxpeer::XmlWellFormed(doc, p_err);
}

}  // namespace fttest
