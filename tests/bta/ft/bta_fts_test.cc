// The file transfer server over the OBEX engine with the real file-system call-outs on a
// temporary root: folder listings byte for byte, file GET and PUT, deletes, folders, copy,
// move and permissions, authentication, and the path checks that keep every request inside the
// root. The peer is the OBEX client of tests/support on the fake port pair.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "bta_ft_fixture.h"
#include "ci_dry.h"
#include "fake_gki.h"
#include "pool_drain.h"
#include "stack/btm/btm_int.h"
#include "stack/sdp/sdp_int.h"
#include "stack/xml/xml_flp_api.h"

using namespace fttest;
using namespace obxpeer;

namespace {

// Reads of the server's file in flight: started by the read call-out, ended when the module
// takes the answer from its mailbox (the call-out answers at once, so the answer waits there).
int g_reads_in_flight = 0, g_most_reads_in_flight = 0;
/* When set, the server's next read is answered with more bytes than it asked for. */
bool g_read_overclaims = false;

/* Runs the mailboxes as FtsRun does, ending a read in flight with each read answer taken. */
void RunCountingReads() {
  do {
    obxtest::RunStack();
    while (BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2)) {
      if (p->event == BTA_FTS_CI_READ_EVT)
        g_reads_in_flight--;
      bta_sys_event(p);
    }
  } while (zivo::fake::MboxCount(BTU_TASK, TASK_MBOX_0) != 0);
}

}  // namespace

extern "C" void __real__Z14bta_fs_co_readiPhtthh(int, UINT8 *, UINT16, UINT16, UINT8, UINT8);
extern "C" void __wrap__Z14bta_fs_co_readiPhtthh(int fd, UINT8 *p_buf, UINT16 nbytes, UINT16 evt,
                                                 UINT8 ssn, UINT8 app_id) {
  if (evt != BTA_FTS_CI_READ_EVT) {
    __real__Z14bta_fs_co_readiPhtthh(fd, p_buf, nbytes, evt, ssn, app_id);
    return;
  }
  g_most_reads_in_flight = std::max(g_most_reads_in_flight, ++g_reads_in_flight);
  if (g_read_overclaims) {
    g_read_overclaims = false;
    bta_fs_ci_read(fd, (UINT16)(nbytes + 1), BTA_FS_CO_OK, evt);
    return;
  }
  __real__Z14bta_fs_co_readiPhtthh(fd, p_buf, nbytes, evt, ssn, app_id);
}

namespace {

/* The file calls of the call-outs, seen at link level: reads of the file named in
 * g_read_fails fail after its first piece, and syncs and renames are recorded while
 * g_record_fs is set. */
std::string g_read_fails;
int g_reads_of_failing = 0;
bool g_record_fs = false;
std::vector<std::vector<std::string>> g_fs_calls;

std::string FdPath(int fd) {
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof(path));
  return n > 0 ? std::string(path, (size_t)n) : std::string();
}

}  // namespace

extern "C" ssize_t __real_read(int fd, void *p_buf, size_t n);
extern "C" ssize_t __wrap_read(int fd, void *p_buf, size_t n) {
  if (!g_read_fails.empty()) {
    std::string path = FdPath(fd);
    if (path.size() > g_read_fails.size() &&
        path.compare(path.size() - g_read_fails.size() - 1, std::string::npos,
                     "/" + g_read_fails) == 0 &&
        ++g_reads_of_failing > 1) {
      errno = EIO;
      return -1;
    }
  }
  return __real_read(fd, p_buf, n);
}
extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd) {
  if (g_record_fs)
    g_fs_calls.push_back({"fsync", FdPath(fd)});
  return __real_fsync(fd);
}
extern "C" int __real_rename(const char *p_old, const char *p_new);
extern "C" int __wrap_rename(const char *p_old, const char *p_new) {
  if (g_record_fs)
    g_fs_calls.push_back({"rename", p_old, p_new});
  return __real_rename(p_old, p_new);
}

namespace {

/* Opens a FIFO's writing end after `after` unless ended first, so that a reader blocked in
 * its open is set free and a test that shows the block ends. */
class FifoUnblocker {
 public:
  FifoUnblocker(const std::string &path, std::chrono::milliseconds after)
      : thread_([this, path, after] {
          std::unique_lock<std::mutex> lock(mu_);
          if (cv_.wait_for(lock, after, [this] { return stop_; }))
            return;
          /* Until a reader is there the open fails (ENXIO): try again until ended. */
          while (!cv_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; })) {
            int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
              close(fd);
          }
        }) {}
  ~FifoUnblocker() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

class Fts : public FtsFixture {
 protected:
  /* The peer's link goes away. */
  void PeerDrops() {
    uint16_t h = PortHandle();
    obxtest::Port(h).mgmt_cb(PORT_ERR_PEER_CONNECTION, h);
    Run();
  }
  /* Sets a file's modification time to the given local time. */
  void SetMtime(const std::string &rel, int y, int mo, int d, int h, int mi, int s) {
    struct tm tm_buf {};
    tm_buf.tm_year = y - 1900;
    tm_buf.tm_mon = mo - 1;
    tm_buf.tm_mday = d;
    tm_buf.tm_hour = h;
    tm_buf.tm_min = mi;
    tm_buf.tm_sec = s;
    tm_buf.tm_isdst = -1;
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = mktime(&tm_buf);
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    ASSERT_EQ(0, utimensat(AT_FDCWD, Path(rel).c_str(), ts, 0));
  }
  Bytes Get(const std::string &name) { return Ask(client.Get(true, {HdrText(kName, name)})); }
  /* A PUT of `body` in one final packet; the response code. */
  uint8_t Put(const std::string &name, const Bytes &body) {
    Bytes rsp = Ask(client.Put(true, {HdrText(kName, name), Hdr4(kLength, (uint32_t)body.size()),
                                      HdrBytes(kEndOfBody, body)}));
    return rsp.empty() ? 0 : rsp[0];
  }
  uint8_t Delete(const std::string &name) {
    Bytes rsp = Ask(client.Put(true, {HdrText(kName, name)}));
    return rsp.empty() ? 0 : rsp[0];
  }
  uint8_t SetPath(uint8_t flags, std::optional<std::string> name) {
    std::vector<Bytes> hdrs;
    if (name)
      hdrs.push_back(HdrText(kName, *name));
    Bytes rsp = Ask(client.SetPath(flags, hdrs));
    return rsp.empty() ? 0 : rsp[0];
  }
  /* An ACTION request: 0 copy, 1 move, 2 permissions. */
  uint8_t Action(uint8_t id, const std::string &name, std::optional<std::string> dest,
                 std::optional<uint32_t> perms = std::nullopt) {
    std::vector<Bytes> hdrs = {Hdr1(0x94, id), HdrText(kName, name)};
    if (dest)
      hdrs.push_back(HdrText(0x15, *dest));
    if (perms)
      hdrs.push_back(Hdr4(0xD6, *perms));
    Bytes pkt = Request(kAction, {});
    /* The connection id first, as the peer's other requests carry it. */
    std::vector<Bytes> all = {Hdr4(kConnectionId, *client.conn_id())};
    all.insert(all.end(), hdrs.begin(), hdrs.end());
    Bytes rsp = Ask(Request(kAction, all));
    return rsp.empty() ? 0 : rsp[0];
  }
  static Bytes Body(const Bytes &rsp, uint8_t id) {
    Parsed p = Parse(rsp);
    const Header *h = p.Find(id);
    return h != nullptr ? h->value : Bytes{0xEE};
  }
};

const std::string kHeader =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n"
    "<folder-listing version=\"1.0\">\n";
const std::string kTrailer = "</folder-listing>";

/* ---- listings ---- */

TEST_F(Fts, ListingOfTheRootIsOneResponseByteForByte) {
  WriteFile("a.txt", "hello");
  SetMtime("a.txt", 2024, 3, 5, 10, 7, 9);
  Enable();
  Connect();
  std::vector<Bytes> rsps = List();
  ASSERT_EQ(1u, rsps.size());
  const std::string line =
      " <file name=\"a.txt\" size=\"5\" user-perm=\"R\" created=\"20240305T100709\"/>\n";
  std::string doc = kHeader + line + kTrailer;
  Bytes want = {0xA0, 0x00, 0xCE, 0x49, 0x00, 0xCB};
  want.insert(want.end(), doc.begin(), doc.end());
  EXPECT_EQ(want, rsps[0]);
  EXPECT_TRUE(XmlWellFormed(doc));
  EXPECT_EQ(BTA_FTS_OP_NONE, bta_fts_cb.obx_oper);
  EXPECT_EQ(nullptr, bta_fts_cb.dir.p_entry);
}

TEST_F(Fts, SubfolderListingHasTheParentLineAndNoDotEntries) {
  ASSERT_EQ(0, mkdir(Path("sub").c_str(), 0700));
  ASSERT_EQ(0, mkdir(Path("sub/inner").c_str(), 0700));
  WriteFile("sub/f.bin", "xyz");
  WriteFile("note.txt", "n");
  Enable();
  Connect();
  std::string doc = Document(List("sub"));
  ASSERT_EQ(0u, doc.rfind(kHeader + " <parent-folder/>\n", 0)) << doc;
  EXPECT_NE(std::string::npos, doc.find(" <folder name=\"inner\"/>\n"));
  EXPECT_NE(std::string::npos, doc.find(" <file name=\"f.bin\" size=\"3\" user-perm=\"R\""));
  EXPECT_EQ(std::string::npos, doc.find("name=\".\""));
  EXPECT_EQ(std::string::npos, doc.find("name=\"..\""));
  EXPECT_EQ(std::string::npos, doc.find("note.txt"));
  EXPECT_TRUE(XmlWellFormed(doc));

  // The root lists without a parent line, folders first-class.
  doc = Document(List());
  EXPECT_EQ(0u, doc.rfind(kHeader + " <", 0));
  EXPECT_EQ(std::string::npos, doc.find("parent-folder"));
  EXPECT_NE(std::string::npos, doc.find(" <folder name=\"sub\"/>\n"));

  // A Name naming a file, or nothing, is not a folder to list.
  for (const char *name : {"note.txt", "missing"}) {
    std::vector<Bytes> rsps = List(name);
    ASSERT_EQ(1u, rsps.size()) << name;
    EXPECT_EQ(kNotFound, rsps[0][0]) << name;
  }
}

// At the smallest packet size a big folder comes in Continue packets of whole lines, the
// trailer in the last only; a name too long for any packet is left out instead of stalling the
// listing, and names with XML's reserved characters are escaped.
// A folder listed to a peer of the smallest packet size: every packet fits it; lines are kept
// whole in a packet, but a line longer than a whole packet's room (a 204-byte name, which the
// same peer could push) goes on in the next packets, as the body is one byte stream. The
// document holds every file, is well-formed and parses back into every entry.
TEST_F(Fts, BigFolderAtMtu255HoldsEveryEntryLongNamesToo) {
  for (int i = 0; i < 40; i++)
    WriteFile("file-" + std::to_string(i) + ".dat", std::string(i, 'x'));
  const std::string long_name = std::string(200, 'L') + ".txt";
  WriteFile(long_name, "long");
  WriteFile("a&b<c>'d\".txt", "q");
  Enable();
  Connect(255);
  std::vector<Bytes> rsps = List();
  ASSERT_GT(rsps.size(), 3u);
  std::string doc;
  for (size_t i = 0; i < rsps.size(); i++) {
    ASSERT_LE(rsps[i].size(), 255u);
    bool last = i + 1 == rsps.size();
    EXPECT_EQ(last ? kOk : kContinue, rsps[i][0]) << i;
    std::string part = Document({rsps[i]});
    EXPECT_EQ(last, part.find(kTrailer) != std::string::npos) << i;
    doc += part;
    if (!last && doc.back() != '\n') {
      /* Cut within a line: only the line no packet holds whole. */
      size_t line_start = doc.rfind('\n') + 1;
      EXPECT_EQ(0u, doc.compare(line_start, 8, " <file n")) << i;
      EXPECT_NE(std::string::npos, doc.find("LLLL", line_start)) << i << part;
    }
  }
  std::string err;
  EXPECT_TRUE(XmlWellFormed(doc, &err)) << err << doc;
  EXPECT_NE(std::string::npos, doc.find("name=\"a&amp;b&lt;c&gt;&apos;d&quot;.txt\""));
  // Parsed back by the folder-listing parser: every entry, the long name whole.
  std::vector<tXML_FOLDER_ENTRY> entries(100);
  tXML_FOLDER_PARSER parser;
  XML_FolderInit(&parser, entries.data(), (UINT16)entries.size());
  Bytes bytes(doc.begin(), doc.end()), names(16000);
  UINT16 left = (UINT16)names.size(), n = 0;
  EXPECT_EQ(XML_FOLDER_END_LIST,
            XML_FolderParse(&parser, bytes.data(), (UINT16)bytes.size(), names.data(), &left, &n));
  std::set<std::string> got;
  for (UINT16 i = 0; i < n; i++)
    got.insert(std::string((const char *)entries[i].data, entries[i].len));
  EXPECT_EQ(42u, got.size());
  for (int i = 0; i < 40; i++)
    EXPECT_EQ(1u, got.count("file-" + std::to_string(i) + ".dat")) << i;
  EXPECT_EQ(1u, got.count(long_name));
  EXPECT_EQ(1u, got.count("a&b<c>'d\".txt"));
}

// An ABORT in the middle of a listing ends it: its folder stream and buffers go, and the next
// listing starts afresh.
TEST_F(Fts, AbortEndsAListing) {
  for (int i = 0; i < 30; i++)
    WriteFile("f" + std::to_string(i), "x");
  Enable();
  Connect(255);
  Bytes first = Ask(client.Get(
      true, {HdrBytes(kType, Bytes({'x', '-', 'o', 'b', 'e', 'x', '/', 'f', 'o', 'l', 'd',
                                    'e', 'r', '-', 'l', 'i', 's', 't', 'i', 'n', 'g'}))}));
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(kContinue, first[0]);
  EXPECT_EQ(BTA_FTS_OP_LISTING, bta_fts_cb.obx_oper);
  Bytes rsp = Ask(client.Abort());
  ASSERT_FALSE(rsp.empty());
  EXPECT_EQ(kOk, rsp[0]);
  EXPECT_EQ(BTA_FTS_OP_NONE, bta_fts_cb.obx_oper);
  EXPECT_EQ(nullptr, bta_fts_cb.dir.p_entry);
  EXPECT_EQ(nullptr, bta_fts_cb.p_path);
  EXPECT_TRUE(XmlWellFormed(Document(List())));
}

/* ---- GET ---- */

TEST_F(Fts, GetOfTenThousandBytesAtMtu8153) {
  Bytes data(10000);
  for (size_t i = 0; i < data.size(); i++)
    data[i] = (uint8_t)(i * 7);
  WriteFile("big.bin", data);
  Enable();
  Connect(8153);
  EXPECT_EQ((Bytes{0x90, 0x00, 0x08, 0xC3, 0x00, 0x00, 0x27, 0x10}), Get("big.bin"));
  auto acc = Take(BTA_FTS_ACCESS_EVT);
  ASSERT_EQ(1u, acc.size());
  EXPECT_EQ(BTA_FT_OPER_GET, acc[0].oper);
  EXPECT_EQ(Path("big.bin"), acc[0].name);
  Bytes r1 = Ask(client.Get(true, {}));
  ASSERT_FALSE(r1.empty());
  EXPECT_EQ(kContinue, r1[0]);
  Bytes b1 = Body(r1, kBody);
  EXPECT_EQ(8117u, b1.size());
  Bytes r2 = Ask(client.Get(true, {}));
  ASSERT_FALSE(r2.empty());
  EXPECT_EQ(kOk, r2[0]);
  Bytes b2 = Body(r2, kEndOfBody);
  EXPECT_EQ(1883u, b2.size());
  b1.insert(b1.end(), b2.begin(), b2.end());
  EXPECT_EQ(data, b1);
  auto prog = Take(BTA_FTS_PROGRESS_EVT);
  ASSERT_EQ(2u, prog.size());
  EXPECT_EQ(8117, prog[0].bytes);
  EXPECT_EQ(1883, prog[1].bytes);
  EXPECT_EQ(10000u, prog[0].size);
  auto done = Take(BTA_FTS_GET_CMPL_EVT);
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(BTA_FTS_OK, done[0].status);
  EXPECT_EQ(-1, bta_fts_cb.fd);
}

// A read answer that claims more bytes than the room asked for is a failed read: the GET ends
// with 0xD0 and nothing past the packet's room goes out.
TEST_F(Fts, AReadAnswerBeyondTheRoomAskedForFailsTheGet) {
  WriteFile("f", Bytes(3000, 0x33));
  Enable();
  Connect(1000);
  ASSERT_EQ(kContinue, Get("f")[0]);
  g_read_overclaims = true;
  Bytes rsp = Ask(client.Get(true, {}));
  ASSERT_FALSE(rsp.empty());
  EXPECT_EQ(0xD0, rsp[0]);
  EXPECT_LE(rsp.size(), 1000u);
  EXPECT_EQ(-1, bta_fts_cb.fd);
  EXPECT_EQ(BTA_FTS_OP_NONE, bta_fts_cb.obx_oper);
  EXPECT_TRUE(Take(BTA_FTS_PROGRESS_EVT).empty());
}

TEST_F(Fts, GetOfAnEmptyFileIsOneOkWithAnEmptyEndOfBody) {
  WriteFile("empty", Bytes());
  Enable();
  Connect();
  EXPECT_EQ((Bytes{0xA0, 0x00, 0x0B, 0xC3, 0x00, 0x00, 0x00, 0x00, 0x49, 0x00, 0x03}),
            Get("empty"));
  auto done = Take(BTA_FTS_GET_CMPL_EVT);
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(BTA_FTS_OK, done[0].status);
}

TEST_F(Fts, GetRefusalsAndFailures) {
  WriteFile("a.txt", "data");
  Enable();
  Connect();
  answer = BTA_FT_ACCESS_FORBID;
  EXPECT_EQ(kUnauthorized, Get("a.txt")[0]);
  answer = BTA_FT_ACCESS_ALLOW;
  EXPECT_EQ(kNotFound, Get("missing")[0]);
  EXPECT_TRUE(Take(BTA_FTS_GET_CMPL_EVT).empty());
  // No name at all.
  Bytes rsp = Ask(client.Get(true, {}));
  ASSERT_FALSE(rsp.empty());
  EXPECT_EQ(0xD0, rsp[0]);
  // A GET whose access is still pending when the peer leaves: the close ends it as failed.
  answer.reset();
  EXPECT_TRUE(Send(client.Get(true, {HdrText(kName, "a.txt")})).empty());
  PeerDrops();
  auto done = Take(BTA_FTS_GET_CMPL_EVT);
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(BTA_FTS_FAIL, done[0].status);
  EXPECT_EQ(1u, Take(BTA_FTS_CLOSE_EVT).size());
  EXPECT_EQ(BTA_FTS_LISTEN_ST, bta_fts_cb.state);
}

// A peer in single response mode that asks to wait sends two GETs back to back after the first
// Continue, then one GET for each response: one read is in flight at a time, the extra GET
// starts nothing, and the file arrives whole and in order. A listing asked the same way comes
// whole and well-formed.
TEST_F(Fts, PipelinedGetsInWaitModeKeepOneReadInFlight) {
  Bytes data(5000);
  for (size_t i = 0; i < data.size(); i++)
    data[i] = (uint8_t)(i * 7 + i / 251);
  WriteFile("f.bin", data);
  for (int i = 0; i < 30; i++)
    WriteFile("entry-" + std::to_string(i), "x");
  Enable();
  Connect(600);
  uint16_t h = PortHandle();
  const Bytes listing = {'x', '-', 'o', 'b', 'e', 'x', '/', 'f', 'o', 'l', 'd',
                         'e', 'r', '-', 'l', 'i', 's', 't', 'i', 'n', 'g', 0};
  struct Case {
    const char *what;
    Bytes first;
    bool listing;
  };
  const std::vector<Case> cases = {
      {"file", client.Get(true, {HdrText(kName, "f.bin")}, true, true), false},
      {"listing", client.Get(true, {HdrBytes(kType, listing)}, true, true), true},
  };
  for (const Case &c : cases) {
    g_reads_in_flight = g_most_reads_in_flight = 0;
    std::vector<Bytes> rsps = Send(c.first);
    ASSERT_EQ(1u, rsps.size()) << c.what;
    ASSERT_EQ(kContinue, rsps[0][0]) << c.what;
    Bytes wait_get = client.Get(true, {Hdr1(kSrmParam, 1)});
    Bytes two = wait_get;
    two.insert(two.end(), wait_get.begin(), wait_get.end());
    Bytes next = two;
    for (int i = 0; i < 100 && rsps.back()[0] == kContinue; i++) {
      obxtest::Port(h).written.clear();
      obxtest::Port(h).rx.insert(obxtest::Port(h).rx.end(), next.begin(), next.end());
      obxtest::Port(h).event_cb(PORT_EV_RX_DATA, h);
      RunCountingReads();
      obxpeer::Assembler a;
      a.Feed(obxtest::Port(h).written);
      std::vector<Bytes> got;
      while (auto p = a.Next())
        got.push_back(*p);
      ASSERT_LE(got.size(), 1u) << c.what << " " << i;
      if (got.empty())
        break;
      rsps.push_back(got[0]);
      next = wait_get;
    }
    EXPECT_EQ(kOk, rsps.back()[0]) << c.what;
    EXPECT_LE(g_most_reads_in_flight, 1) << c.what;
    EXPECT_EQ(0, g_reads_in_flight) << c.what;
    std::string doc = Document(rsps);
    if (!c.listing) {
      EXPECT_EQ(std::string(data.begin(), data.end()), doc);
    } else {
      std::string err;
      EXPECT_TRUE(XmlWellFormed(doc, &err)) << err << doc;
      for (int i = 0; i < 30; i++)
        EXPECT_NE(std::string::npos, doc.find("\"entry-" + std::to_string(i) + "\"")) << i;
    }
    EXPECT_EQ(BTA_FTS_OP_NONE, bta_fts_cb.obx_oper) << c.what;
    EXPECT_EQ(nullptr, bta_fts_cb.obx.p_pkt) << c.what;
  }
}

/* ---- PUT and delete ---- */

TEST_F(Fts, PutWritesTheFileOnlyWhenAllowed) {
  Enable();
  Connect();
  answer = BTA_FT_ACCESS_FORBID;
  EXPECT_EQ(kUnauthorized, Put("new.txt", Bytes{1, 2, 3}));
  EXPECT_FALSE(Exists("new.txt"));
  auto failed = Take(BTA_FTS_PUT_CMPL_EVT);
  ASSERT_EQ(1u, failed.size());
  EXPECT_EQ(BTA_FTS_FAIL, failed[0].status);

  answer = BTA_FT_ACCESS_ALLOW;
  Bytes body(20000);
  for (size_t i = 0; i < body.size(); i++)
    body[i] = (uint8_t)(i * 13);
  std::vector<Bytes> pkts = client.PutObject("new.txt", body);
  ASSERT_GT(pkts.size(), 1u);
  for (size_t i = 0; i < pkts.size(); i++) {
    Bytes rsp = Ask(pkts[i]);
    ASSERT_FALSE(rsp.empty()) << i;
    EXPECT_EQ(i + 1 == pkts.size() ? kOk : kContinue, rsp[0]) << i;
  }
  EXPECT_EQ(body, ReadFile(Path("new.txt")));
  struct stat st;
  ASSERT_EQ(0, stat(Path("new.txt").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  auto acc = Take(BTA_FTS_ACCESS_EVT);
  ASSERT_EQ(2u, acc.size());
  EXPECT_EQ(BTA_FT_OPER_PUT, acc[1].oper);
  EXPECT_EQ(20000u, acc[1].size);
  auto done = Take(BTA_FTS_PUT_CMPL_EVT);
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(BTA_FTS_OK, done[0].status);
  EXPECT_EQ(Path("new.txt"), done[0].name);
  size_t sum = 0;
  for (const FtsEvent &e : Take(BTA_FTS_PROGRESS_EVT))
    sum += e.bytes;
  EXPECT_EQ(body.size(), sum);
}

// A PUT over an existing file arrives beside it: one that fails (a Put without a body, an abort,
// the link lost) leaves the user's file as it was and nothing else; a whole one takes its place.
TEST_F(Fts, APutOverAFileReplacesItOnlyOnceWhole) {
  enum End { kWhole, kMalformed, kAbort, kLinkLost };
  const End ends[] = {kWhole, kMalformed, kAbort, kLinkLost};
  Bytes body(20000);
  for (size_t i = 0; i < body.size(); i++)
    body[i] = (uint8_t)(i * 7);
  for (const End &end : ends) {
    SCOPED_TRACE(end);
    if (&end != ends)
      SetUp();
    Enable();
    Connect();
    WriteFile("n.txt", "MINE");
    std::vector<Bytes> pkts = client.PutObject("n.txt", body);
    ASSERT_GT(pkts.size(), 2u);
    ASSERT_EQ(kContinue, Ask(pkts[0])[0]);
    ASSERT_EQ(kContinue, Ask(pkts[1])[0]);
    EXPECT_EQ((Bytes{'M', 'I', 'N', 'E'}), ReadFile(Path("n.txt")));
    switch (end) {
      case kWhole:
        for (size_t i = 2; i < pkts.size(); i++)
          EXPECT_EQ(i + 1 == pkts.size() ? kOk : kContinue, Ask(pkts[i])[0]) << i;
        break;
      case kMalformed:
        EXPECT_EQ(kBadRequest, Ask(client.Put(false, {}))[0]);
        break;
      case kAbort:
        EXPECT_EQ(kOk, Ask(client.Abort())[0]);
        break;
      case kLinkLost:
        PeerDrops();
        break;
    }
    Bytes want = end == kWhole ? body : Bytes{'M', 'I', 'N', 'E'};
    EXPECT_EQ(want, ReadFile(Path("n.txt")));
    EXPECT_EQ(1u, FilesIn());
    auto done = Take(BTA_FTS_PUT_CMPL_EVT);
    ASSERT_EQ(1u, done.size());
    EXPECT_EQ(end == kWhole ? BTA_FTS_OK : BTA_FTS_FAIL, done[0].status);
    if (&end != std::end(ends) - 1)
      TearDown();
  }
}

// An ABORT in the middle of a PUT removes the partial file (the new file it arrives in).
TEST_F(Fts, AbortedPutLeavesNoFile) {
  Enable();
  Connect();
  std::vector<Bytes> pkts = client.PutObject("part.bin", Bytes(20000, 0x42));
  ASSERT_EQ(kContinue, Ask(pkts[0])[0]);
  ASSERT_EQ(1u, FilesIn());
  Bytes rsp = Ask(client.Abort());
  ASSERT_FALSE(rsp.empty());
  EXPECT_EQ(kOk, rsp[0]);
  EXPECT_EQ(0u, FilesIn());
  auto done = Take(BTA_FTS_PUT_CMPL_EVT);
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(BTA_FTS_FAIL, done[0].status);
}

// The owner's answer to a PUT the peer aborted (or whose link went) comes after the next PUT
// was asked: it is swallowed, and only the answer to the second ask decides the second PUT,
// which is stored under its own name or refused. The first name is never written.
TEST_F(Fts, AnAnswerToAnAbortedPutNeverDecidesTheNextOne) {
  enum End { kAbort, kLinkLost };
  struct Case {
    End end;
    tBTA_FT_ACCESS second;
  } const cases[] = {{kAbort, BTA_FT_ACCESS_ALLOW},
                     {kAbort, BTA_FT_ACCESS_FORBID},
                     {kLinkLost, BTA_FT_ACCESS_ALLOW},
                     {kLinkLost, BTA_FT_ACCESS_FORBID}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "end " << c.end << " second " << int(c.second));
    if (&c != cases)
      SetUp();
    Enable();
    Connect();
    answer.reset();
    auto put = [&](const std::string &name) {
      return client.Put(true,
                        {HdrText(kName, name), Hdr4(kLength, 3), HdrBytes(kEndOfBody, {1, 2, 3})});
    };
    EXPECT_TRUE(Send(put("a.txt")).empty());
    ASSERT_EQ(1u, Take(BTA_FTS_ACCESS_EVT).size());
    if (c.end == kAbort) {
      /* The PUT the abort meets is answered first, then the abort. */
      std::vector<Bytes> r = Send(client.Abort());
      ASSERT_FALSE(r.empty());
      EXPECT_EQ(kOk, r.back()[0]);
    } else {
      PeerDrops();
      Connect();
    }
    EXPECT_TRUE(Send(put("b.txt")).empty());
    auto second = Take(BTA_FTS_ACCESS_EVT);
    ASSERT_EQ(1u, second.size());
    EXPECT_EQ(Path("b.txt"), second[0].name);
    // The answer to the first ask, naming the first file: swallowed.
    EXPECT_TRUE(Answer(BTA_FT_OPER_PUT, BTA_FT_ACCESS_ALLOW, Path("a.txt")).empty());
    EXPECT_EQ(BTA_FT_OPER_PUT, bta_fts_cb.acc_active);
    EXPECT_EQ(0u, FilesIn());
    std::vector<Bytes> rsp = Answer(BTA_FT_OPER_PUT, c.second);
    ASSERT_EQ(1u, rsp.size());
    EXPECT_EQ(c.second == BTA_FT_ACCESS_ALLOW ? kOk : kUnauthorized, rsp[0][0]);
    EXPECT_FALSE(Exists("a.txt"));
    EXPECT_EQ(c.second == BTA_FT_ACCESS_ALLOW, Exists("b.txt"));
    if (&c != std::end(cases) - 1)
      TearDown();
  }
}

// An owner that leaves every ask of aborted PUTs unanswered owes at most 255 answers: further
// PUTs are refused without asking it until it answers.
TEST_F(Fts, AskingStopsWhileTheOwnerOwesTooManyAnswers) {
  Enable();
  Connect();
  answer.reset();
  Bytes put = client.Put(true, {HdrText(kName, "x.txt"), HdrBytes(kEndOfBody, {1})});
  for (int i = 0; i < 255; i++) {
    ASSERT_TRUE(Send(put).empty()) << i;
    std::vector<Bytes> r = Send(client.Abort());
    ASSERT_FALSE(r.empty()) << i;
    ASSERT_EQ(kOk, r.back()[0]) << i;
  }
  EXPECT_EQ(255u, Take(BTA_FTS_ACCESS_EVT).size());
  Bytes refused = Ask(put);
  ASSERT_FALSE(refused.empty()) << "the PUT waits for an answer";
  EXPECT_EQ(kUnauthorized, refused[0]);
  EXPECT_TRUE(Take(BTA_FTS_ACCESS_EVT).empty());
  for (int i = 0; i < 255; i++)
    EXPECT_TRUE(Answer(BTA_FT_OPER_PUT, BTA_FT_ACCESS_ALLOW).empty()) << i;
  answer = BTA_FT_ACCESS_ALLOW;
  Bytes stored = Ask(put);
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(kOk, stored[0]);
  EXPECT_TRUE(Exists("x.txt"));
}

TEST_F(Fts, PutIntoAFolderThatIsNotWritableAsksNobody) {
  ASSERT_EQ(0, mkdir(Path("ro").c_str(), 0500));
  Enable();
  Connect();
  if (geteuid() == 0)
    GTEST_SKIP() << "root writes everywhere";
  ASSERT_EQ(kOk, SetPath(0x02, "ro"));
  Take(BTA_FTS_ACCESS_EVT);
  EXPECT_EQ(kUnauthorized, Put("x", Bytes{1}));
  EXPECT_TRUE(Take(BTA_FTS_ACCESS_EVT).empty());
}

TEST_F(Fts, DeletesFilesAndEmptyFolders) {
  WriteFile("gone.txt", "bye");
  ASSERT_EQ(0, mkdir(Path("full").c_str(), 0700));
  WriteFile("full/inside", "x");
  ASSERT_EQ(0, mkdir(Path("empty").c_str(), 0700));
  Enable();
  Connect();
  EXPECT_EQ(kOk, Delete("gone.txt"));
  EXPECT_FALSE(Exists("gone.txt"));
  EXPECT_EQ(0xCC, Delete("full"));
  EXPECT_TRUE(Exists("full/inside"));
  EXPECT_EQ(kOk, Delete("empty"));
  EXPECT_FALSE(Exists("empty"));
  EXPECT_EQ(kNotFound, Delete("never"));
  auto acc = Take(BTA_FTS_ACCESS_EVT);
  ASSERT_EQ(3u, acc.size());
  EXPECT_EQ(BTA_FT_OPER_DEL_FILE, acc[0].oper);
  EXPECT_EQ(BTA_FT_OPER_DEL_DIR, acc[1].oper);
  auto del = Take(BTA_FTS_DEL_CMPL_EVT);
  ASSERT_EQ(3u, del.size());
  EXPECT_EQ(BTA_FTS_OK, del[0].status);
  EXPECT_EQ(BTA_FTS_FAIL, del[1].status);
  answer = BTA_FT_ACCESS_FORBID;
  WriteFile("kept", "k");
  EXPECT_EQ(kUnauthorized, Delete("kept"));
  EXPECT_TRUE(Exists("kept"));
}

/* ---- SETPATH ---- */

TEST_F(Fts, SetPathChangesMakesAndBacksUp) {
  ASSERT_EQ(0, mkdir(Path("docs").c_str(), 0700));
  Enable();
  Connect();
  struct Case {
    const char *what;
    uint8_t flags;
    std::optional<std::string> name;
    uint8_t rsp;
    tBTA_FT_OPER oper; /* the access asked, 0 none */
    std::string workdir;
  };
  const std::vector<Case> cases = {
      {"back up and create", 0x01, std::nullopt, kBadRequest, 0, ""},
      {"back up at the root", 0x03, std::nullopt, kNotFound, 0, ""},
      {"into an existing folder without don't-create", 0x00, "docs", kOk, BTA_FT_OPER_CHG_DIR,
       "/docs"},
      {"back up", 0x03, std::nullopt, kOk, 0, ""},
      {"make a folder", 0x00, "made", kOk, BTA_FT_OPER_MK_DIR, "/made"},
      {"back up with an empty name: the root", 0x03, "", kOk, 0, ""},
      {"change into a missing folder", 0x02, "nope", kNotFound, 0, ""},
      {"change into docs", 0x02, "docs", kOk, BTA_FT_OPER_CHG_DIR, "/docs"},
      {"forward with no name: the root", 0x02, std::nullopt, kOk, 0, ""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.rsp, SetPath(c.flags, c.name)) << c.what;
    auto acc = Take(BTA_FTS_ACCESS_EVT);
    if (c.oper != 0) {
      ASSERT_EQ(1u, acc.size()) << c.what;
      EXPECT_EQ(c.oper, acc[0].oper) << c.what;
    } else {
      EXPECT_TRUE(acc.empty()) << c.what;
    }
    EXPECT_EQ(root + c.workdir, bta_fts_cb.p_workdir) << c.what;
  }
  struct stat st;
  ASSERT_EQ(0, stat(Path("made").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 07777);
  // A forbidden make folder creates nothing.
  answer = BTA_FT_ACCESS_FORBID;
  EXPECT_EQ(kUnauthorized, SetPath(0x00, "denied"));
  EXPECT_FALSE(Exists("denied"));
}

/* ---- ACTION ---- */

TEST_F(Fts, CopyMoveAndPermissions) {
  WriteFile("src.txt", "copy me");
  WriteFile("other.txt", "taken");
  ASSERT_EQ(0, mkdir(Path("dir").c_str(), 0700));
  Enable();
  Connect();
  struct Case {
    const char *what;
    uint8_t id;
    std::string name;
    std::optional<std::string> dest;
    std::optional<uint32_t> perms;
    uint8_t rsp;
    bool asks;
  };
  const std::vector<Case> cases = {
      {"copy onto an existing name", 0, "src.txt", "other.txt", {}, kBadRequest, false},
      {"copy with an empty DestName", 0, "src.txt", "", {}, kBadRequest, false},
      {"copy without DestName", 0, "src.txt", std::nullopt, {}, kBadRequest, false},
      {"copy of a missing file", 0, "none", "x", {}, kNotFound, false},
      {"action id 3", 3, "src.txt", "y", {}, kBadRequest, false},
      {"copy of a folder", 0, "dir", "dir2", {}, kForbidden, true},
      {"copy", 0, "src.txt", "copy.txt", {}, kOk, true},
      {"copy into a folder from the root", 0, "src.txt", "/dir/c2.txt", {}, kOk, true},
      {"move", 1, "copy.txt", "dir/moved.txt", {}, kOk, true},
      {"permissions without a Permissions header",
       2,
       "src.txt",
       std::nullopt,
       {},
       kBadRequest,
       false},
      {"permissions: read only", 2, "src.txt", std::nullopt, 0x010000, kOk, true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.rsp, Action(c.id, c.name, c.dest, c.perms)) << c.what;
    EXPECT_EQ(c.asks, !Take(BTA_FTS_ACCESS_EVT).empty()) << c.what;
  }
  EXPECT_FALSE(Exists("dir2"));
  EXPECT_EQ(Bytes({'c', 'o', 'p', 'y', ' ', 'm', 'e'}), ReadFile(Path("dir/moved.txt")));
  EXPECT_EQ(Bytes({'c', 'o', 'p', 'y', ' ', 'm', 'e'}), ReadFile(Path("dir/c2.txt")));
  EXPECT_FALSE(Exists("copy.txt"));
  struct stat st;
  ASSERT_EQ(0, stat(Path("src.txt").c_str(), &st));
  EXPECT_EQ(0400u, st.st_mode & 07777);
  // Read and write together are 0600; a copy with them gets them too.
  EXPECT_EQ(kOk, Action(2, "src.txt", std::nullopt, 0x030000));
  ASSERT_EQ(0, stat(Path("src.txt").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  EXPECT_EQ(kOk, Action(0, "src.txt", "rw-copy", 0x030000));
  ASSERT_EQ(0, stat(Path("rw-copy").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
}

// A copy or move whose DestName was free when asked, taken by a file of the user's before the
// owner allows: the peer gets an error, the user's file keeps its bytes and the source stays.
TEST_F(Fts, ADestinationTakenWhileTheOwnerDecidesIsNeverReplaced) {
  Enable();
  Connect();
  struct Case {
    const char *what;
    uint8_t id;
    tBTA_FT_OPER oper;
  } const cases[] = {{"copy", 0, BTA_FT_OPER_COPY_ACT}, {"move", 1, BTA_FT_OPER_MOVE_ACT}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("src.txt", "SOURCE");
    answer.reset();
    EXPECT_TRUE(Send(Request(kAction, {Hdr4(kConnectionId, *client.conn_id()), Hdr1(0x94, c.id),
                                       HdrText(kName, "src.txt"), HdrText(0x15, "dest.txt")}))
                    .empty());
    ASSERT_EQ(1u, Take(BTA_FTS_ACCESS_EVT).size());
    WriteFile("dest.txt", "MINE");
    std::vector<Bytes> rsp = Answer(c.oper, BTA_FT_ACCESS_ALLOW);
    ASSERT_EQ(1u, rsp.size());
    EXPECT_GE(rsp[0][0], 0xC0);
    EXPECT_EQ((Bytes{'M', 'I', 'N', 'E'}), ReadFile(Path("dest.txt")));
    EXPECT_EQ((Bytes{'S', 'O', 'U', 'R', 'C', 'E'}), ReadFile(Path("src.txt")));
    EXPECT_EQ(2u, FilesIn());
    ASSERT_EQ(0, unlink(Path("dest.txt").c_str()));
  }
  answer = BTA_FT_ACCESS_ALLOW;
  EXPECT_EQ(kOk, Action(1, "src.txt", "dest.txt"));
  EXPECT_EQ((Bytes{'S', 'O', 'U', 'R', 'C', 'E'}), ReadFile(Path("dest.txt")));
  EXPECT_FALSE(Exists("src.txt"));
}

// A copy that fails part way (the file system stops taking data at the file-size limit, or the
// source cannot be read) is answered with an error and leaves no file of the destination's
// name; the source stays as it was.
TEST_F(Fts, ACopyThatFailsPartWayLeavesNoDestination) {
  Bytes big(20000);
  for (size_t i = 0; i < big.size(); i++)
    big[i] = (uint8_t)(i * 31);
  WriteFile("big.bin", big);
  Enable();
  Connect();
  uint8_t over_limit;
  {
    FileSizeLimit limit(4096);
    over_limit = Action(0, "big.bin", "copy1.bin");
  }
  EXPECT_EQ(0xD0, over_limit);
  EXPECT_FALSE(Exists("copy1.bin"));

  g_read_fails = "big.bin";
  g_reads_of_failing = 0;
  uint8_t read_error = Action(0, "big.bin", "copy2.bin");
  g_read_fails.clear();
  EXPECT_GT(g_reads_of_failing, 1);
  EXPECT_EQ(0xD0, read_error);
  EXPECT_FALSE(Exists("copy2.bin"));

  EXPECT_EQ(big, ReadFile(Path("big.bin")));
  EXPECT_EQ(1u, FilesIn());
  EXPECT_EQ(kOk, Action(0, "big.bin", "copy3.bin"));
  EXPECT_EQ(big, ReadFile(Path("copy3.bin")));
}

// A FIFO in the served folder, named by a GET or as a copy's source: refused at once (a
// blocking open would hold the stack task until some writer came), and the server goes on.
TEST_F(Fts, AFifoIsRefusedWithoutBlocking) {
  WriteFile("a.txt", "data");
  ASSERT_EQ(0, mkfifo(Path("pipe").c_str(), 0600));
  Enable();
  Connect();
  const auto kUnblockAfter = std::chrono::seconds(5);
  struct Case {
    const char *what;
    Bytes req;
  } const cases[] = {
      {"get", client.Get(true, {HdrText(kName, "pipe")})},
      {"copy", Request(kAction, {Hdr4(kConnectionId, *client.conn_id()), Hdr1(0x94, 0),
                                 HdrText(kName, "pipe"), HdrText(0x15, "copy")})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto start = std::chrono::steady_clock::now();
    Bytes rsp;
    {
      FifoUnblocker unblock(Path("pipe"), kUnblockAfter);
      rsp = Ask(c.req);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, kUnblockAfter);
    ASSERT_FALSE(rsp.empty());
    EXPECT_GE(rsp[0], 0xC0);
  }
  EXPECT_FALSE(Exists("copy"));
  EXPECT_EQ(-1, bta_fts_cb.fd);
  EXPECT_EQ(kContinue, Get("a.txt")[0]);
}

// A PUT over an existing file: the whole new file is synced before it takes the name, and its
// folder after, so that a power loss cannot leave the user's file empty or partial.
TEST_F(Fts, AReplacedFileIsSyncedBeforeTheRenameAndItsFolderAfter) {
  WriteFile("n.txt", "OLD");
  Enable();
  Connect();
  g_fs_calls.clear();
  g_record_fs = true;
  uint8_t rsp = Put("n.txt", Bytes(3000, 0x5A));
  g_record_fs = false;
  EXPECT_EQ(kOk, rsp);
  EXPECT_EQ(Bytes(3000, 0x5A), ReadFile(Path("n.txt")));
  const std::string folder = std::filesystem::canonical(root).string();
  ASSERT_EQ(3u, g_fs_calls.size());
  EXPECT_EQ("fsync", g_fs_calls[0][0]);
  const std::string part = g_fs_calls[0][1];
  EXPECT_EQ(folder + "/", part.substr(0, folder.size() + 1));
  EXPECT_EQ(".part", part.substr(part.size() - 5));
  ASSERT_EQ(3u, g_fs_calls[1].size());
  EXPECT_EQ("rename", g_fs_calls[1][0]);
  EXPECT_EQ(part, std::filesystem::weakly_canonical(g_fs_calls[1][1]).string());
  EXPECT_EQ(folder + "/n.txt", std::filesystem::weakly_canonical(g_fs_calls[1][2]).string());
  EXPECT_EQ((std::vector<std::string>{"fsync", folder}), g_fs_calls[2]);
}

/* ---- path safety ---- */

// Names that are not one plain component, destinations that leave the root, links that lead
// out of it and answers that redirect a PUT out of it are refused with the operation's answer
// for a bad name; nothing outside the root is read, listed or changed.
TEST_F(Fts, NothingOutsideTheRootIsReachable) {
  const std::string outside = tmp + "/outside";
  ASSERT_EQ(0, mkdir(outside.c_str(), 0700));
  { std::ofstream(outside + "/secret") << "secret"; }
  ASSERT_EQ(0, symlink(outside.c_str(), Path("link").c_str()));
  ASSERT_EQ(0, symlink((outside + "/secret").c_str(), Path("flink").c_str()));
  WriteFile("in.txt", "inside");
  Enable();
  Connect();
  struct Case {
    const char *what;
    std::u16string name;
  };
  const std::vector<Case> names = {
      {"..", u".."},
      {".", u"."},
      {"../x", u"../secret"},
      {"a/b", u"a/b"},
      {"a\\b", u"a\\b"},
      {"embedded NUL", std::u16string(u"in.txt\0x", 8)},
      {"lone surrogate", std::u16string(1, (char16_t)0xD800) + u"x"},
  };
  for (const Case &c : names) {
    Bytes n = HdrUnicode(kName, c.name);
    EXPECT_EQ(0xD0, Ask(client.Get(true, {n}))[0]) << c.what;
    EXPECT_EQ(kBadRequest,
              Ask(client.Put(true, {n, Hdr4(kLength, 1), HdrBytes(kEndOfBody, {1})}))[0])
        << c.what;
    EXPECT_EQ(kBadRequest, Ask(client.Put(true, {n}))[0]) << c.what;
    EXPECT_EQ(kBadRequest, Ask(client.SetPath(0x02, {n}))[0]) << c.what;
    EXPECT_EQ(kBadRequest, Ask(client.SetPath(0x00, {n}))[0]) << c.what;
  }
  // Links that lead out of the root: not followed, not listed.
  EXPECT_EQ(0xD0, Get("flink")[0]);
  EXPECT_EQ(kBadRequest, SetPath(0x02, "link"));
  EXPECT_EQ(kBadRequest, Delete("flink"));
  EXPECT_EQ(kBadRequest, Put("flink", Bytes{9}));
  std::string doc = Document(List());
  EXPECT_EQ(std::string::npos, doc.find("link")) << doc;
  EXPECT_NE(std::string::npos, doc.find("in.txt"));
  std::vector<Bytes> through = List("link");
  ASSERT_EQ(1u, through.size());
  EXPECT_EQ(kBadRequest, through[0][0]);
  // Destinations of a copy or move.
  for (const char *dest : {"/../../x", "../x", "/../outside/y", "link/z", "a//b", "./q"}) {
    EXPECT_EQ(kBadRequest, Action(0, "in.txt", std::string(dest))) << dest;
    EXPECT_EQ(kBadRequest, Action(1, "in.txt", std::string(dest))) << dest;
  }
  EXPECT_EQ(kBadRequest, Action(2, "flink", std::nullopt, 0x030000));
  // An answer that moves a PUT out of the root.
  answer_name = outside + "/planted";
  EXPECT_EQ(kBadRequest, Put("new.txt", Bytes{1, 2}));
  answer_name = root + "/../outside/planted";
  EXPECT_EQ(kBadRequest, Put("new.txt", Bytes{1, 2}));
  answer_name.clear();
  EXPECT_FALSE(Exists("new.txt"));
  // The outside is as it was.
  EXPECT_EQ(Bytes({'s', 'e', 'c', 'r', 'e', 't'}), ReadFile(outside + "/secret"));
  size_t entries = 0;
  for (auto &e : std::filesystem::directory_iterator(outside)) {
    (void)e;
    entries++;
  }
  EXPECT_EQ(1u, entries);
  struct stat st;
  ASSERT_EQ(0, stat((outside + "/secret").c_str(), &st));
  EXPECT_EQ(0644u & st.st_mode & 0600, st.st_mode & 0600);
  EXPECT_TRUE(Take(BTA_FTS_DEL_CMPL_EVT).empty());
  EXPECT_EQ(root, bta_fts_cb.p_workdir);
  // A good name still works after all that.
  EXPECT_EQ(kContinue, Get("in.txt")[0]);
}

// Names holding control characters or the non-characters U+FFFE and U+FFFF cannot stand in an
// XML document: a PUT or a new folder with one is refused 0xC0 and makes nothing, and entries
// already on disk whose names are not XML text (those, or bytes that are not UTF-8) are left
// out, so the folder's listing stays well-formed for every client.
TEST_F(Fts, NamesNoListingCanHoldAreRefusedAndLeftOut) {
  WriteFile("plain.txt", "p");
  Enable();
  Connect();
  const std::vector<std::u16string> names = {
      u"a\x01"
      u"b.txt",
      u"c\x1B[31m.txt",
      std::u16string(u"d") + (char16_t)0xFFFE + u".txt",
      std::u16string(u"e") + (char16_t)0xFFFF,
      u"tab\tname",
      u"line\nbreak"};
  for (const std::u16string &name : names) {
    Bytes n = HdrUnicode(kName, name);
    EXPECT_EQ(kBadRequest,
              Ask(client.Put(true, {n, Hdr4(kLength, 1), HdrBytes(kEndOfBody, {1})}))[0]);
    EXPECT_EQ(kBadRequest, Ask(client.SetPath(0x00, {n}))[0]);
    EXPECT_EQ(root, bta_fts_cb.p_workdir);
  }
  std::vector<std::string> on_disk;
  for (const auto &e : std::filesystem::directory_iterator(root))
    on_disk.push_back(e.path().filename().string());
  EXPECT_EQ(std::vector<std::string>{"plain.txt"}, on_disk);
  // Made on the device itself: left out of the listing.
  for (const char *bad : {"x\x01y", "\x1B[0m", "f\xEF\xBF\xBE", "g\xEF\xBF\xBF", "\xFF.bin",
                          "\xC0\xAF", "\xED\xA0\x80"})
    WriteFile(bad, "b");
  ASSERT_EQ(0, mkdir(Path("dir\x02").c_str(), 0700));
  WriteFile("caf\xC3\xA9.txt", "ok");
  std::string doc = Document(List()), err;
  EXPECT_TRUE(XmlWellFormed(doc, &err)) << err << doc;
  EXPECT_NE(std::string::npos, doc.find("\"plain.txt\""));
  EXPECT_NE(std::string::npos, doc.find("\"caf\xC3\xA9.txt\""));
  size_t entries = 0;
  for (size_t at = doc.find(" <f"); at != std::string::npos; at = doc.find(" <f", at + 1))
    entries++;
  EXPECT_EQ(2u, entries) << doc;
}

/* ---- authentication and connection ---- */

TEST_F(Fts, AuthenticatedConnect) {
  Enable(true);
  client = Client(8192);
  obxtest::PeerConnects(PortHandle(), peer_addr);
  Bytes target = HdrBytes(kTarget, kFtpTarget);
  Bytes rsp = Ask(client.Connect({target}));
  ASSERT_FALSE(rsp.empty());
  ASSERT_EQ(kUnauthorized, rsp[0]);
  // Two wrong answers get new challenges; the right one connects.
  for (int i = 0; i < 2; i++) {
    auto answer_hdr = client.Answer(rsp, "wrong", Bytes{'u', 's', 'e', 'r', '1'});
    ASSERT_TRUE(answer_hdr);
    EXPECT_TRUE(Send(client.Connect({target, *answer_hdr})).empty());
    auto auth = Take(BTA_FTS_AUTH_EVT);
    ASSERT_EQ(1u, auth.size());
    EXPECT_EQ(Bytes({'u', 's', 'e', 'r', '1'}), auth[0].userid);
    EXPECT_EQ(BTA_FTS_W4_AUTH_ST, bta_fts_cb.state);
    BTA_FtsAuthRsp("secret", nullptr);
    Run();
    std::vector<Bytes> out;
    uint16_t h = PortHandle();
    obxpeer::Assembler a;
    a.Feed(obxtest::Port(h).written);
    obxtest::Port(h).written.clear();
    while (auto p = a.Next())
      out.push_back(*p);
    ASSERT_EQ(1u, out.size()) << i;
    rsp = out[0];
    ASSERT_EQ(kUnauthorized, rsp[0]) << i;
  }
  auto right = client.Answer(rsp, "secret");
  ASSERT_TRUE(right);
  EXPECT_TRUE(Send(client.Connect({target, *right})).empty());
  ASSERT_EQ(1u, Take(BTA_FTS_AUTH_EVT).size());
  BTA_FtsAuthRsp("secret", nullptr);
  Run();
  obxpeer::Assembler a;
  a.Feed(obxtest::Port(PortHandle()).written);
  auto ok = a.Next();
  ASSERT_TRUE(ok);
  EXPECT_EQ(kOk, (*ok)[0]);
  EXPECT_EQ(BTA_FTS_CONN_ST, bta_fts_cb.state);
  // The connection is the peer's own: its address and packet size reach the module, its open
  // event and its access requests.
  const Bytes addr(peer_addr, peer_addr + BD_ADDR_LEN);
  auto open = Take(BTA_FTS_OPEN_EVT);
  ASSERT_EQ(1u, open.size());
  EXPECT_EQ(addr, open[0].addr);
  EXPECT_EQ(addr, Bytes(bta_fts_cb.bd_addr, bta_fts_cb.bd_addr + BD_ADDR_LEN));
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(bta_fts_cb.obx_handle);
  ASSERT_NE(nullptr, p_scb);
  EXPECT_NE(0, bta_fts_cb.peer_mtu);
  EXPECT_EQ(p_scb->ll_cb.comm.tx_mtu, bta_fts_cb.peer_mtu);
  WriteFile("a.txt", "data");
  client.OnConnectRsp(*ok);
  EXPECT_EQ(kContinue, Get("a.txt")[0]);
  auto acc = Take(BTA_FTS_ACCESS_EVT);
  ASSERT_EQ(1u, acc.size());
  EXPECT_EQ(addr, acc[0].addr);
}

TEST_F(Fts, ThirdWrongAnswerClosesTheLink) {
  Enable(true);
  obxtest::PeerConnects(PortHandle(), peer_addr);
  Bytes target = HdrBytes(kTarget, kFtpTarget);
  Bytes rsp = Ask(client.Connect({target}));
  ASSERT_EQ(kUnauthorized, rsp[0]);
  uint16_t h = PortHandle();
  for (int i = 0; i < 3; i++) {
    auto wrong = client.Answer(rsp, "wrong");
    ASSERT_TRUE(wrong);
    Send(client.Connect({target, *wrong}));
    ASSERT_EQ(1u, Take(BTA_FTS_AUTH_EVT).size());
    BTA_FtsAuthRsp("secret", nullptr);
    Run();
    obxpeer::Assembler a;
    a.Feed(obxtest::Port(h).written);
    obxtest::Port(h).written.clear();
    auto next = a.Next();
    if (i < 2) {
      ASSERT_TRUE(next) << i;
      rsp = *next;
    }
  }
  EXPECT_GE(obxtest::Port(h).removed, 1);
  EXPECT_NE(BTA_FTS_CONN_ST, bta_fts_cb.state);
}

TEST_F(Fts, DisconnectAndCloseReportTheEnd) {
  Enable();
  Connect();
  Bytes rsp = Ask(client.Disconnect());
  ASSERT_FALSE(rsp.empty());
  EXPECT_EQ(kOk, rsp[0]);
  PeerDrops();
  EXPECT_EQ(1u, Take(BTA_FTS_CLOSE_EVT).size());
  EXPECT_EQ(BTA_FTS_LISTEN_ST, bta_fts_cb.state);
  // The application closes a connected peer: 0xD3, then the close.
  Connect();
  BTA_FtsClose();
  Run();
  EXPECT_EQ(BTA_FTS_CLOSING_ST, bta_fts_cb.state);
  PeerDrops();
  EXPECT_EQ(1u, Take(BTA_FTS_CLOSE_EVT).size());
}

/* ---- enable, disable, call-out answers ---- */

TEST_F(Fts, EnablePublishesTheRecordAndDisableTakesItBack) {
  Enable();
  UINT32 handle = bta_fts_cb.sdp_handle;
  ASSERT_NE(0u, handle);
  tSDP_RECORD *p_rec = sdp_db_find_record(handle);
  ASSERT_NE(nullptr, p_rec);
  tSDP_ATTRIBUTE *p_psm = sdp_db_find_attr_in_rec(p_rec, 0x0200, 0x0200);
  ASSERT_NE(nullptr, p_psm);
  ASSERT_EQ(2u, p_psm->len);
  EXPECT_EQ(bta_fts_cb.psm, (UINT16)(p_psm->value_ptr[0] << 8 | p_psm->value_ptr[1]));
  tSDP_ATTRIBUTE *p_prof = sdp_db_find_attr_in_rec(p_rec, 0x0009, 0x0009);
  ASSERT_NE(nullptr, p_prof);
  UINT8 scn = bta_fts_cb.scn;
  BTA_FtsDisable();
  Run();
  EXPECT_EQ(1u, Take(BTA_FTS_DISABLE_EVT).size());
  EXPECT_EQ(nullptr, sdp_db_find_record(handle));
  EXPECT_FALSE(btm_cb.btm_scn[scn - 1]);
  EXPECT_EQ(BTA_FTS_IDLE_ST, bta_fts_cb.state);
}

// An enable that no buffer carried registers nothing with the system manager, which then has
// nothing to disable for it; the next enable starts the server.
TEST_F(Fts, AnEnableNoBufferCarriedRegistersNothing) {
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_FtsEnable(
                                    0, "OBEX File Transfer", root.c_str(), FALSE, 0, NULL,
                                    [](tBTA_FTS_EVT, tBTA_FTS *) {}, 3));
  }
  Run();
  EXPECT_FALSE(bta_sys_is_register(BTA_ID_FTS));
  Enable();
  EXPECT_TRUE(bta_sys_is_register(BTA_ID_FTS));
}

// A disable while a read answer is outstanding waits for it, then stops.
TEST_F(Fts, DisableWaitsForTheOutstandingAnswer) {
  WriteFile("f", Bytes(30000, 1));
  Enable();
  Connect();
  ASSERT_EQ(kContinue, Get("f")[0]);
  /* The next GET's read is answered at once, so hold the answer back by queuing the disable
   * in between. */
  uint16_t h = PortHandle();
  obxtest::Port(h).rx.clear();
  Bytes req = client.Get(true, {});
  obxtest::Port(h).rx.insert(obxtest::Port(h).rx.end(), req.begin(), req.end());
  obxtest::Port(h).event_cb(PORT_EV_RX_DATA, h);
  /* Run the OBEX mailbox and the request, but not yet the read's answer. */
  obxtest::RunStack();
  BT_HDR *p_get = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2);
  ASSERT_NE(nullptr, p_get);
  bta_sys_event(p_get);
  ASSERT_TRUE(bta_fts_cb.cout_active);
  BTA_FtsDisable();
  Run();
  EXPECT_EQ(1u, Take(BTA_FTS_DISABLE_EVT).size());
  EXPECT_EQ(BTA_FTS_IDLE_ST, bta_fts_cb.state);
  EXPECT_EQ(-1, bta_fts_cb.fd);
}

// The open of an allowed PUT answers after the link went: the close completes with it, the
// descriptor is closed and the file it made removed.
TEST_F(Fts, OpenAnswerAfterTheLinkWentRemovesTheFile) {
  Enable();
  Connect();
  answer.reset();
  EXPECT_TRUE(
      Send(client.Put(true, {HdrText(kName, "late.txt"), HdrBytes(kEndOfBody, {1})})).empty());
  auto acc = Take(BTA_FTS_ACCESS_EVT);
  ASSERT_EQ(1u, acc.size());
  /* The answer and the link's loss wait in the stack task's mailboxes, the answer first: the
   * open runs, and its answer comes after the close. */
  BTA_FtsAccessRsp(BTA_FT_OPER_PUT, BTA_FT_ACCESS_ALLOW, "");
  uint16_t h = PortHandle();
  obxtest::Port(h).mgmt_cb(PORT_ERR_PEER_CONNECTION, h);
  Run();
  EXPECT_FALSE(Exists("late.txt"));
  EXPECT_EQ(0u, FilesIn());
  auto done = Take(BTA_FTS_PUT_CMPL_EVT);
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(BTA_FTS_FAIL, done[0].status);
  EXPECT_EQ(1u, Take(BTA_FTS_CLOSE_EVT).size());
  EXPECT_EQ(BTA_FTS_LISTEN_ST, bta_fts_cb.state);
  EXPECT_EQ(-1, bta_fts_cb.fd);
  EXPECT_FALSE(bta_fts_cb.cout_active);
}

// The application closes just as the link goes (its close finds no peer) while the open of an
// allowed PUT is outstanding: the close waits for the answer as a peer's close does, so the
// descriptor is closed, the half-made file removed and the close reported once; the next peer's
// PUT is its own.
TEST_F(Fts, ACloseThatFindsNoPeerWaitsForTheOutstandingAnswer) {
  Enable();
  Connect();
  answer.reset();
  EXPECT_TRUE(
      Send(client.Put(true, {HdrText(kName, "late.txt"), HdrBytes(kEndOfBody, {1})})).empty());
  ASSERT_EQ(1u, Take(BTA_FTS_ACCESS_EVT).size());
  /* The answer runs the open and the link goes; the application's close overtakes the open's
   * answer and the link's close, which are held back until it has run. */
  BTA_FtsAccessRsp(BTA_FT_OPER_PUT, BTA_FT_ACCESS_ALLOW, "");
  uint16_t h = PortHandle();
  obxtest::Port(h).connected = false;
  obxtest::Port(h).mgmt_cb(PORT_ERR_PEER_CONNECTION, h);
  obxtest::RunStack();
  BT_HDR *p_rsp = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2);
  ASSERT_NE(nullptr, p_rsp);
  bta_sys_event(p_rsp);
  ASSERT_TRUE(bta_fts_cb.cout_active);
  std::vector<BT_HDR *> held;
  while (BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2))
    held.push_back(p);
  BTA_FtsClose();
  Run();
  EXPECT_EQ(0u, Take(BTA_FTS_CLOSE_EVT).size()) << "the close did not wait for the answer";
  for (BT_HDR *p : held)
    bta_sys_event(p);
  Run();
  EXPECT_EQ(0u, FilesIn());
  EXPECT_EQ(-1, bta_fts_cb.fd);
  EXPECT_FALSE(bta_fts_cb.cout_active);
  EXPECT_EQ(BTA_FTS_LISTEN_ST, bta_fts_cb.state);
  EXPECT_EQ(1u, Take(BTA_FTS_CLOSE_EVT).size());
  EXPECT_EQ(1u, Take(BTA_FTS_PUT_CMPL_EVT).size());
  Connect();
  answer = BTA_FT_ACCESS_ALLOW;
  EXPECT_EQ(kOk, Put("next.txt", {7, 8}));
  EXPECT_TRUE(Exists("next.txt"));
  EXPECT_EQ(1u, FilesIn());
}

// An OBEX server that cannot start reports the enable as failed and holds nothing.
TEST_F(Fts, EnableThatCannotStartReportsFailure) {
  std::vector<tOBX_HANDLE> taken;
  for (int i = 0; i < OBX_NUM_SERVERS; i++) {
    tOBX_StartParams params{};
    params.scn = (UINT8)(30 - i % 25);
    params.p_cback = [](tOBX_HANDLE, tOBX_EVENT, tOBX_EVT_PARAM, BT_HDR *p) {
      if (p)
        GKI_freebuf(p);
    };
    tOBX_HANDLE h = 0;
    if (OBX_StartServer(&params, &h) == OBX_SUCCESS)
      taken.push_back(h);
  }
  static int enable_status;
  enable_status = -1;
  BTA_FtsEnable(
      0, "OBEX File Transfer", root.c_str(), FALSE, 0, nullptr,
      [](tBTA_FTS_EVT event, tBTA_FTS *p_data) {
        if (event == BTA_FTS_ENABLE_EVT && p_data != nullptr)
          enable_status = p_data->status;
      },
      3);
  Run();
  EXPECT_EQ(BTA_FTS_FAIL, enable_status);
  EXPECT_EQ(BTA_FTS_IDLE_ST, bta_fts_cb.state);
  EXPECT_EQ(nullptr, bta_fts_cb.p_rootpath);
  bool any_scn = false;
  for (int i = 0; i < BTM_MAX_SCN; i++)
    any_scn |= btm_cb.btm_scn[i] != 0;
  EXPECT_FALSE(any_scn);
  for (tOBX_HANDLE h : taken)
    OBX_StopServer(h);
}

// A GET whose file is read while the pools have no buffer for the call-out's answers, more of
// them than a reserve of a few buffers would hold: every answer still reaches the module, once and
// in order, and the whole file goes out.
TEST_F(Fts, AnswersReachTheModuleWhileThePoolsHaveNone) {
  Bytes data(60000);
  for (size_t i = 0; i < data.size(); i++)
    data[i] = (uint8_t)(i * 13);
  WriteFile("f", data);
  Enable();
  Connect(8153);
  Bytes rsp = Get("f");
  ASSERT_FALSE(rsp.empty());
  ASSERT_EQ(kContinue, rsp[0]);
  Bytes got;
  zivo::fake::DryAnswers(true);
  for (int i = 0; i < 40 && !rsp.empty() && rsp[0] == kContinue; i++) {
    rsp = Ask(client.Get(true, {}));
    if (!rsp.empty()) {
      Bytes b = Body(rsp, rsp[0] == kOk ? kEndOfBody : kBody);
      got.insert(got.end(), b.begin(), b.end());
    }
  }
  zivo::fake::DryAnswers(false);
  ASSERT_FALSE(rsp.empty()) << "the GET waits for a lost read answer";
  EXPECT_EQ(kOk, rsp[0]);
  EXPECT_EQ(data, got);
  auto done = Take(BTA_FTS_GET_CMPL_EVT);
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(BTA_FTS_OK, done[0].status);
  EXPECT_EQ(-1, bta_fts_cb.fd);
}

}  // namespace
