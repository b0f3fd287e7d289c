// The object push modules over the OBEX engine with the real file-system call-outs on a
// temporary folder. The server module is driven by the OBEX client of tests/support and the
// client module answered by its OBEX server, both on the fake port pair; the SDP search is
// played by the test, and the call-outs' answers can be held back or altered on their way to
// the module (a write still pending, a failed open or write).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bta/op/bta_opc_int.h"
#include "bta/op/bta_ops_int.h"
#include "fake_gki.h"
#include "obex_peer.h"
#include "obx_ports.h"
#include "pool_drain.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "sdp_disc_record.h"
#include "stack/sdp/sdp_int.h"

using namespace obxpeer;

namespace {

/* ---- the SDP search, played by the test ---- */
struct SdpPlay {
  tSDP_DISCOVERY_DB *p_db = nullptr;
  tSDP_DISC_CMPL_CB *p_cb = nullptr;
  int searches = 0;
};
SdpPlay sdp;

}  // namespace

extern "C" BOOLEAN __wrap__Z33SDP_ServiceSearchAttributeRequestPhP17tSDP_DISCOVERY_DBPFvtE(
    UINT8 *, tSDP_DISCOVERY_DB *p_db, tSDP_DISC_CMPL_CB *p_cb) {
  sdp.p_db = p_db;
  sdp.p_cb = p_cb;
  sdp.searches++;
  return TRUE;
}

namespace {

/* A remote object push record built as the SDP client would store it. */
class DiscRecord : public sdptest::DiscRecord {
 public:
  DiscRecord(std::optional<uint8_t> scn, std::optional<uint16_t> psm,
             std::optional<uint16_t> version)
      : sdptest::DiscRecord(0x1105, scn, 0x1105, version, Psm(psm)) {}

 private:
  static std::vector<std::pair<uint16_t, std::pair<uint16_t, uint32_t>>> Psm(
      std::optional<uint16_t> psm) {
    if (!psm)
      return {};
    return {{0x0200, {2, *psm}}};
  }
};

/* ---- the stack task, with the call-outs' answers held or altered on their way ---- */
std::function<bool(BT_HDR *)> intercept; /* TRUE: the message is held back */
std::deque<BT_HDR *> held;

void RunStack() {
  for (;;) {
    bool moved = false;
    obxtest::RunStack();
    while (BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2)) {
      moved = true;
      if (intercept && intercept(p))
        held.push_back(p);
      else
        bta_sys_event(p);
    }
    if (!moved)
      return;
  }
}

void ReleaseHeld() {
  intercept = nullptr;
  while (!held.empty()) {
    BT_HDR *p = held.front();
    held.pop_front();
    bta_sys_event(p);
  }
  RunStack();
}

std::vector<Bytes> Packets(uint16_t port) {
  obxtest::FakePort &p = obxtest::Port(port);
  Assembler a;
  a.Feed(p.written);
  p.written.clear();
  std::vector<Bytes> out;
  while (auto pkt = a.Next())
    out.push_back(*pkt);
  return out;
}

Bytes ReadAll(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool Exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

size_t FilesIn(const std::string &folder) {
  size_t n = 0;
  for (auto &e : std::filesystem::directory_iterator(folder))
    n += e.is_regular_file() ? 1 : 0;
  return n;
}

std::string TypeOf(const Parsed &p) {
  const Header *h = p.Find(kType);
  return h != nullptr ? std::string(h->value.begin(), h->value.end()) : std::string("<none>");
}

std::string NameOf(const Parsed &p) {
  const Header *h = p.Find(kName);
  if (h == nullptr)
    return "<none>";
  std::u16string u = UnicodeOf(h->value);
  std::string s;
  for (char16_t c : u)
    if (c != 0)
      s += (char)c;
  return s;
}

Bytes Text(const std::string &s) {
  return Bytes(s.begin(), s.end());
}

class OpFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    zivo::fake::SetCurrentTask(BTU_TASK);
    memset(&btu_cb.timer_queue, 0, sizeof(btu_cb.timer_queue));
    memset(btm_cb.btm_scn, 0, sizeof(btm_cb.btm_scn));
    obxtest::ResetPorts();
    OBX_Init();
    sdp_init();
    bta_sys_init();
    memset(&bta_ops_cb, 0, sizeof(bta_ops_cb));
    memset(&bta_opc_cb, 0, sizeof(bta_opc_cb));
    sdp = SdpPlay();
    intercept = nullptr;
    held.clear();
    char templ[] = "/tmp/bta_op_test.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    dir = templ;
  }
  void TearDown() override {
    for (BT_HDR *p : held)
      GKI_freebuf(p);
    held.clear();
    intercept = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    zivo::fake::Reset();
  }
  void WriteFile(const std::string &path, const Bytes &data) {
    std::ofstream f(path, std::ios::binary);
    f.write((const char *)data.data(), (std::streamsize)data.size());
  }
  std::string dir;
  BD_ADDR peer_addr = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x42};
};

// An enable that no buffer carried registers nothing with the system manager, which then has
// nothing to disable for it; with buffers back the next enable registers the service.
TEST_F(OpFixture, AnEnableNoBufferCarriedRegistersNothing) {
  tBTA_OPS_CBACK *ops_cback = [](tBTA_OPS_EVT, tBTA_OPS *) {};
  tBTA_OPC_CBACK *opc_cback = [](tBTA_OPC_EVT, tBTA_OPC *) {};
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_OpsEnable(0, 0x7F, "OBEX Object Push", ops_cback, FALSE, 5));
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_OpcEnable(0, opc_cback, FALSE, FALSE, 6));
  }
  RunStack();
  EXPECT_FALSE(bta_sys_is_register(BTA_ID_OPS));
  EXPECT_FALSE(bta_sys_is_register(BTA_ID_OPC));
  EXPECT_EQ(BTA_SUCCESS, BTA_OpsEnable(0, 0x7F, "OBEX Object Push", ops_cback, FALSE, 5));
  EXPECT_EQ(BTA_SUCCESS, BTA_OpcEnable(0, opc_cback, FALSE, FALSE, 6));
  RunStack();
  EXPECT_TRUE(bta_sys_is_register(BTA_ID_OPS));
  EXPECT_TRUE(bta_sys_is_register(BTA_ID_OPC));
  EXPECT_NE(BTA_OPS_IDLE_ST, bta_ops_cb.state);
  BTA_OpsDisable();
  BTA_OpcDisable();
  RunStack();
}

/* ================= server ================= */

struct OpsEvent {
  tBTA_OPS_EVT event = 0;
  std::string name, type;
  tBTA_OP_OPER oper = 0;
  tBTA_OP_FMT format = 0;
  UINT32 size = 0;
  UINT16 bytes = 0;
  UINT8 status = 0;
};

class Ops;
Ops *g_ops = nullptr;

class Ops : public OpFixture {
 protected:
  void SetUp() override {
    OpFixture::SetUp();
    g_ops = this;
    events.clear();
    card = dir + "/card.vcf";
  }
  void TearDown() override {
    if (bta_ops_cb.state != BTA_OPS_IDLE_ST) {
      BTA_OpsDisable();
      RunStack();
    }
    g_ops = nullptr;
    OpFixture::TearDown();
  }
  static void Record(tBTA_OPS_EVT event, tBTA_OPS *p_data) {
    OpsEvent e;
    e.event = event;
    if (p_data != nullptr) {
      switch (event) {
        case BTA_OPS_ENABLE_EVT:
          e.status = p_data->status;
          break;
        case BTA_OPS_ACCESS_EVT:
          e.name = p_data->access.p_name != nullptr ? p_data->access.p_name : "";
          e.type = p_data->access.p_type != nullptr ? p_data->access.p_type : "";
          e.oper = p_data->access.oper;
          e.format = p_data->access.format;
          e.size = p_data->access.size;
          break;
        case BTA_OPS_OBJECT_EVT:
          e.name = p_data->object.p_name != nullptr ? p_data->object.p_name : "";
          e.format = p_data->object.format;
          break;
        case BTA_OPS_PROGRESS_EVT:
          e.size = p_data->prog.obj_size;
          e.bytes = p_data->prog.bytes;
          e.oper = p_data->prog.operation;
          break;
        default:
          break;
      }
    }
    g_ops->events.push_back(e);
    if (event == BTA_OPS_ACCESS_EVT && g_ops->answer) {
      std::string path = e.oper == BTA_OP_OPER_PUSH ? g_ops->dir + "/" + e.name : g_ops->card;
      BTA_OpsAccessRsp(e.oper, *g_ops->answer, path.c_str());
    }
  }
  void Enable(tBTA_OP_FMT_MASK formats, bool srm = false) {
    BTA_OpsEnable(0, formats, "OBEX Object Push", Record, srm, 5);
    RunStack();
    auto en = Take(BTA_OPS_ENABLE_EVT);
    ASSERT_EQ(1u, en.size());
    ASSERT_EQ(BTA_OPS_OK, en[0].status);
  }
  uint16_t PortHandle() {
    tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(bta_ops_cb.obx_handle);
    return p_scb != nullptr ? p_scb->ll_cb.port.port_handle : 0;
  }
  void Connect(tBTA_OP_FMT_MASK formats = 0x7F, bool srm = false) {
    Enable(formats, srm);
    obxtest::PeerConnects(PortHandle(), peer_addr);
    RunStack();
    std::vector<Bytes> rsps = Send(client.Connect());
    ASSERT_EQ(1u, rsps.size());
    ASSERT_EQ(kOk, rsps[0][0]);
    client.OnConnectRsp(rsps[0]);
    ASSERT_EQ(BTA_OPS_CONN_ST, bta_ops_cb.state);
    ASSERT_EQ(1u, Take(BTA_OPS_OPEN_EVT).size());
  }
  std::vector<Bytes> Send(const Bytes &pkt) {
    uint16_t h = PortHandle();
    obxtest::Port(h).written.clear();
    obxtest::PeerSends(h, pkt);
    RunStack();
    return Packets(h);
  }
  /* The response code of a request that gets one response (0 when none or several). */
  uint8_t Code(const Bytes &pkt) {
    std::vector<Bytes> r = Send(pkt);
    return r.size() == 1 ? r[0][0] : 0;
  }
  std::vector<OpsEvent> Take(tBTA_OPS_EVT event) {
    std::vector<OpsEvent> out, rest;
    for (const OpsEvent &e : events)
      (e.event == event ? out : rest).push_back(e);
    events = rest;
    return out;
  }
  std::vector<Bytes> PushPackets(const std::string &name, const std::vector<Bytes> &chunks) {
    std::vector<Bytes> pkts;
    for (size_t i = 0; i < chunks.size(); i++) {
      bool last = i + 1 == chunks.size();
      std::vector<Bytes> hdrs;
      if (i == 0) {
        hdrs.push_back(HdrText(kName, name));
        size_t total = 0;
        for (const Bytes &c : chunks)
          total += c.size();
        hdrs.push_back(Hdr4(kLength, (uint32_t)total));
      }
      hdrs.push_back(HdrBytes(last ? kEndOfBody : kBody, chunks[i]));
      pkts.push_back(client.Put(last, hdrs));
    }
    return pkts;
  }

  Client client{8192};
  std::vector<OpsEvent> events;
  std::optional<tBTA_OP_ACCESS> answer = BTA_OP_ACCESS_ALLOW;
  std::string card;
};

/* The name decides the format; a name that is not one plain component is refused before the
 * application is asked, and nothing is created. */
TEST_F(Ops, PushNamesAndFormats) {
  struct Case {
    std::optional<std::string> name;
    tBTA_OP_FMT_MASK formats;
    uint8_t rsp;
    tBTA_OP_FMT format; /* of the access request, when one comes */
  } cases[] = {
      {"x.VCF", 0x01, kOk, BTA_OP_VCARD21_FMT},
      {"cal.vcs", 0x04, kOk, BTA_OP_VCAL_FMT},
      {"photo.JPG", 0x01, 0xCF, 0},
      {"photo.JPG", 0x40, kOk, BTA_OP_OTHER_FMT},
      {"card.vcard", 0x40, kOk, BTA_OP_OTHER_FMT},
      {"card.vcard", 0x3F, 0xCF, 0},
      {"n.vnt", 0x01, 0xCF, 0},
      {std::nullopt, 0x7F, kBadRequest, 0},
      {"", 0x7F, kBadRequest, 0},
      {".", 0x7F, kBadRequest, 0},
      {"..", 0x7F, kBadRequest, 0},
      {"../../x.vcf", 0x7F, kBadRequest, 0},
      {"/etc/x.vcf", 0x7F, kBadRequest, 0},
      {"a/b.vcf", 0x7F, kBadRequest, 0},
      {"a\\b.vcf", 0x7F, kBadRequest, 0},
      {std::string("a\x01.vcf"), 0x7F, kBadRequest, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name ? *c.name : "<no name>");
    if (&c != cases)
      SetUp();
    Connect(c.formats);
    std::vector<Bytes> hdrs;
    if (c.name)
      hdrs.push_back(HdrText(kName, *c.name));
    hdrs.push_back(HdrBytes(kEndOfBody, Text("BEGIN:VCARD\r\n")));
    EXPECT_EQ(c.rsp, Code(client.Put(true, hdrs)));
    auto acc = Take(BTA_OPS_ACCESS_EVT);
    if (c.rsp == kOk) {
      ASSERT_EQ(1u, acc.size());
      EXPECT_EQ(c.format, acc[0].format);
      EXPECT_EQ(BTA_OP_OPER_PUSH, acc[0].oper);
      EXPECT_EQ(Text("BEGIN:VCARD\r\n"), ReadAll(dir + "/" + *c.name));
    } else {
      EXPECT_TRUE(acc.empty());
      /* Nothing but the card folder's own entries. */
      EXPECT_TRUE(std::filesystem::is_empty(dir));
    }
    if (&c != std::end(cases) - 1)
      TearDown();
  }
}

TEST_F(Ops, PushStreamsIntoTheFile) {
  Connect();
  std::vector<Bytes> chunks = {Bytes(1000, 'a'), Bytes(2000, 'b'), Bytes(500, 'c')};
  std::vector<Bytes> pkts = PushPackets("n.vcf", chunks);
  EXPECT_EQ(kContinue, Code(pkts[0]));
  EXPECT_EQ(kContinue, Code(pkts[1]));
  EXPECT_EQ(kOk, Code(pkts[2]));
  Bytes all;
  for (const Bytes &c : chunks)
    all.insert(all.end(), c.begin(), c.end());
  EXPECT_EQ(all, ReadAll(dir + "/n.vcf"));
  /* One progress event per chunk, then the object. */
  std::vector<tBTA_OPS_EVT> order;
  for (const OpsEvent &e : events)
    if (e.event != BTA_OPS_ACCESS_EVT)
      order.push_back(e.event);
  EXPECT_EQ((std::vector<tBTA_OPS_EVT>{BTA_OPS_PROGRESS_EVT, BTA_OPS_PROGRESS_EVT,
                                       BTA_OPS_PROGRESS_EVT, BTA_OPS_OBJECT_EVT}),
            order);
  auto prog = Take(BTA_OPS_PROGRESS_EVT);
  ASSERT_EQ(3u, prog.size());
  EXPECT_EQ(2000u, prog[1].bytes);
  EXPECT_EQ(3500u, prog[1].size);
  auto obj = Take(BTA_OPS_OBJECT_EVT);
  EXPECT_EQ("n.vcf", obj[0].name);
  EXPECT_EQ(BTA_OP_VCARD21_FMT, obj[0].format);
}

TEST_F(Ops, APacketWithTwoBodiesEndsThePush) {
  Connect();
  EXPECT_EQ(kContinue,
            Code(client.Put(false, {HdrText(kName, "n.vcf"), HdrBytes(kBody, Text("ab"))})));
  ASSERT_EQ(1u, FilesIn(dir)); /* the object arrives in a new file */
  EXPECT_EQ(kBadRequest,
            Code(client.Put(false, {HdrBytes(kBody, Text("cd")), HdrBytes(kBody, Text("ef"))})));
  EXPECT_EQ(0u, FilesIn(dir));
  EXPECT_TRUE(Take(BTA_OPS_OBJECT_EVT).empty());
}

TEST_F(Ops, CallOutFailures) {
  struct Case {
    uint16_t event;
    tBTA_FS_CO_STATUS status;
    uint8_t rsp;
  } cases[] = {
      {BTA_OPS_CI_OPEN_EVT, BTA_FS_CO_ENOSPACE, 0xE0},
      {BTA_OPS_CI_OPEN_EVT, BTA_FS_CO_EACCES, kUnauthorized},
      {BTA_OPS_CI_OPEN_EVT, BTA_FS_CO_FAIL, 0xD0},
      {BTA_OPS_CI_WRITE_EVT, BTA_FS_CO_FAIL, 0xD0},
      {BTA_OPS_CI_WRITE_EVT, BTA_FS_CO_ENOSPACE, 0xE0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.event << "/" << c.status);
    if (&c != cases)
      SetUp();
    Connect();
    intercept = [&](BT_HDR *p) {
      if (p->event == c.event) {
        tBTA_OPS_DATA *d = (tBTA_OPS_DATA *)p;
        if (c.event == BTA_OPS_CI_OPEN_EVT && d->open_evt.fd >= 0) {
          /* The file the failed open would not have made. */
          close(d->open_evt.fd);
          unlink((dir + "/n.vcf").c_str());
          d->open_evt.fd = -1;
        }
        d->open_evt.status = c.status;
        if (c.event == BTA_OPS_CI_WRITE_EVT)
          d->write_evt.status = c.status;
      }
      return false;
    };
    EXPECT_EQ(c.rsp,
              Code(client.Put(true, {HdrText(kName, "n.vcf"), HdrBytes(kEndOfBody, Text("x"))})));
    EXPECT_FALSE(Exists(dir + "/n.vcf"));
    EXPECT_TRUE(Take(BTA_OPS_OBJECT_EVT).empty());
    intercept = nullptr;
    /* The session goes on: the next push is served. */
    EXPECT_EQ(kOk,
              Code(client.Put(true, {HdrText(kName, "m.vcf"), HdrBytes(kEndOfBody, Text("y"))})));
    if (&c != std::end(cases) - 1)
      TearDown();
  }
}

// A push the owner lets overwrite a file arrives beside it: one that fails (a malformed Put, an
// abort, the link lost) leaves the user's file as it was and nothing else; a whole one takes its
// place.
TEST_F(Ops, APushOverAFileReplacesItOnlyOnceWhole) {
  enum End { kWhole, kMalformed, kAbort, kLinkLost };
  const End ends[] = {kWhole, kMalformed, kAbort, kLinkLost};
  for (const End &end : ends) {
    SCOPED_TRACE(end);
    if (&end != ends)
      SetUp();
    WriteFile(dir + "/n.vcf", Text("MINE"));
    Connect();
    EXPECT_EQ(kContinue,
              Code(client.Put(false, {HdrText(kName, "n.vcf"), HdrBytes(kBody, Text("their"))})));
    EXPECT_EQ(Text("MINE"), ReadAll(dir + "/n.vcf"));
    switch (end) {
      case kWhole:
        EXPECT_EQ(kOk, Code(client.Put(true, {HdrBytes(kEndOfBody, Text("s"))})));
        break;
      case kMalformed:
        EXPECT_EQ(
            kBadRequest,
            Code(client.Put(false, {HdrBytes(kBody, Text("a")), HdrBytes(kBody, Text("b"))})));
        break;
      case kAbort:
        EXPECT_EQ(kOk, Code(client.Abort()));
        break;
      case kLinkLost: {
        uint16_t h = PortHandle();
        obxtest::Port(h).mgmt_cb(PORT_ERR_PEER_CONNECTION, h);
        RunStack();
        break;
      }
    }
    EXPECT_EQ(end == kWhole ? Text("theirs") : Text("MINE"), ReadAll(dir + "/n.vcf"));
    EXPECT_EQ(1u, FilesIn(dir));
    EXPECT_EQ(end == kWhole ? 1u : 0u, Take(BTA_OPS_OBJECT_EVT).size());
    if (&end != std::end(ends) - 1)
      TearDown();
  }
}

// A disable while a push's file is being opened: the open's answer, arriving after it, closes
// the descriptor and removes the file the open made (a new file beside the user's, or the new
// local path), so nothing of the push stays on disk; the same when the pools are empty at the
// disable, and when the server is enabled again before the answer comes.
TEST_F(Ops, DisableWhileAPushsFileOpensLeavesNothingBehind) {
  enum Then { kAnswer, kPoolsEmpty, kEnabledAgain };
  struct Case {
    tBTA_OP_ACCESS answer;
    Then then;
  };
  std::vector<Case> cases;
  for (tBTA_OP_ACCESS a : {BTA_OP_ACCESS_ALLOW, BTA_OP_ACCESS_ALLOW_NEW})
    for (Then t : {kAnswer, kPoolsEmpty, kEnabledAgain})
      cases.push_back({a, t});
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "answer " << int(c.answer) << " then " << int(c.then));
    if (&c != &cases.front())
      SetUp();
    answer = c.answer;
    WriteFile(dir + "/mine.vcf", Text("MINE"));
    Connect();
    auto open_fds = [] {
      auto it = std::filesystem::directory_iterator("/proc/self/fd");
      return std::distance(begin(it), end(it));
    };
    auto fds = open_fds();
    intercept = [](BT_HDR *p) { return p->event == BTA_OPS_CI_OPEN_EVT; };
    Send(client.Put(false, {HdrText(kName, "n.vcf"), HdrBytes(kBody, Text("their"))}));
    ASSERT_EQ(1u, held.size());
    ASSERT_EQ(2u, FilesIn(dir)); /* the open made its file */
    BTA_OpsDisable();
    zivo::fake::SetGetbufFails(c.then == kPoolsEmpty);
    RunStack();
    zivo::fake::SetGetbufFails(false);
    ASSERT_EQ(BTA_OPS_IDLE_ST, bta_ops_cb.state);
    if (c.then == kEnabledAgain)
      Enable(0x7F);
    ReleaseHeld();
    EXPECT_EQ(1u, FilesIn(dir));
    EXPECT_EQ(Text("MINE"), ReadAll(dir + "/mine.vcf"));
    EXPECT_EQ(fds, open_fds());
    EXPECT_EQ(nullptr, bta_ops_cb.p_made);
    if (&c != &cases.back())
      TearDown();
  }
}

// The server is disabled while a push's file opens, enabled again, and a new peer pushes: the
// departed push's late open answer is not taken for the new push's open. The new object goes into
// its own file, the departed push's file is removed, and no descriptor is left.
TEST_F(Ops, ALatePushOpenAnswerIsNotTheNextSessionsPush) {
  for (tBTA_OP_ACCESS a : {BTA_OP_ACCESS_ALLOW, BTA_OP_ACCESS_ALLOW_NEW}) {
    SCOPED_TRACE(int(a));
    if (a != BTA_OP_ACCESS_ALLOW)
      SetUp();
    answer = a;
    Connect();
    auto open_fds = [] {
      auto it = std::filesystem::directory_iterator("/proc/self/fd");
      return std::distance(begin(it), end(it));
    };
    auto fds = open_fds();
    intercept = [](BT_HDR *p) { return p->event == BTA_OPS_CI_OPEN_EVT; };
    Send(client.Put(false, {HdrText(kName, "n.vcf"), HdrBytes(kBody, Text("their"))}));
    ASSERT_EQ(1u, held.size());
    BTA_OpsDisable();
    RunStack();
    ASSERT_EQ(BTA_OPS_IDLE_ST, bta_ops_cb.state);
    client = Client{8192};
    Connect();
    intercept = [](BT_HDR *p) { return p->event == BTA_OPS_CI_OPEN_EVT; };
    Send(client.Put(false, {HdrText(kName, "p.vcf"), HdrBytes(kBody, Text("second"))}));
    ASSERT_EQ(2u, held.size());
    ReleaseHeld();
    EXPECT_EQ(kOk, Code(client.Put(true, {HdrBytes(kEndOfBody, Text("!"))})));
    EXPECT_EQ(1u, FilesIn(dir));
    EXPECT_EQ(Text("second!"), ReadAll(dir + "/p.vcf"));
    EXPECT_EQ(nullptr, bta_ops_cb.p_made);
    BTA_OpsDisable();
    RunStack();
    EXPECT_EQ(fds, open_fds());
    if (a != BTA_OP_ACCESS_ALLOW_NEW)
      TearDown();
  }
}

TEST_F(Ops, AbortDuringAWriteIsAnsweredWhenTheWriteReturns) {
  Connect();
  intercept = [](BT_HDR *p) { return p->event == BTA_OPS_CI_WRITE_EVT; };
  EXPECT_TRUE(
      Send(client.Put(false, {HdrText(kName, "n.vcf"), HdrBytes(kBody, Text("abc"))})).empty());
  ASSERT_EQ(1u, held.size());
  EXPECT_TRUE(Send(client.Abort()).empty());
  ASSERT_EQ(1u, FilesIn(dir)); /* the object arrives in a new file */
  ReleaseHeld();
  std::vector<Bytes> rsps = Packets(PortHandle());
  ASSERT_FALSE(rsps.empty());
  EXPECT_EQ(kOk, rsps.back()[0]);
  EXPECT_EQ(0u, FilesIn(dir));
  EXPECT_TRUE(Take(BTA_OPS_OBJECT_EVT).empty());
}

TEST_F(Ops, AccessAnswers) {
  answer.reset();
  Connect();
  EXPECT_TRUE(Send(client.Put(true, {HdrText(kName, "a.vcf"), Hdr4(kLength, 1),
                                     HdrBytes(kType, Text("text/x-vcard")),
                                     HdrBytes(kEndOfBody, Text("z"))}))
                  .empty());
  auto acc = Take(BTA_OPS_ACCESS_EVT);
  ASSERT_EQ(1u, acc.size());
  EXPECT_EQ("a.vcf", acc[0].name);
  EXPECT_EQ("text/x-vcard", acc[0].type);
  EXPECT_EQ(1u, acc[0].size);
  /* An answer for the other operation is ignored; the push still waits. */
  BTA_OpsAccessRsp(BTA_OP_OPER_PULL, BTA_OP_ACCESS_ALLOW, card.c_str());
  RunStack();
  EXPECT_TRUE(Packets(PortHandle()).empty());
  BTA_OpsAccessRsp(BTA_OP_OPER_PUSH, BTA_OP_ACCESS_FORBID, (dir + "/a.vcf").c_str());
  RunStack();
  std::vector<Bytes> rsps = Packets(PortHandle());
  ASSERT_EQ(1u, rsps.size());
  EXPECT_EQ(kUnauthorized, rsps[0][0]);
  EXPECT_FALSE(Exists(dir + "/a.vcf"));
  /* Not supported, and a push that must make a new file where one is. */
  EXPECT_TRUE(
      Send(client.Put(true, {HdrText(kName, "b.vcf"), HdrBytes(kEndOfBody, Text("z"))})).empty());
  BTA_OpsAccessRsp(BTA_OP_OPER_PUSH, BTA_OP_ACCESS_NONSUP, "");
  RunStack();
  rsps = Packets(PortHandle());
  ASSERT_EQ(1u, rsps.size());
  EXPECT_EQ(0xCF, rsps[0][0]);
  WriteFile(dir + "/c.vcf", Text("old"));
  EXPECT_TRUE(
      Send(client.Put(true, {HdrText(kName, "c.vcf"), HdrBytes(kEndOfBody, Text("new"))})).empty());
  BTA_OpsAccessRsp(BTA_OP_OPER_PUSH, BTA_OP_ACCESS_ALLOW_NEW, (dir + "/c.vcf").c_str());
  RunStack();
  rsps = Packets(PortHandle());
  ASSERT_EQ(1u, rsps.size());
  EXPECT_EQ(0xD0, rsps[0][0]);
  EXPECT_EQ(Text("old"), ReadAll(dir + "/c.vcf"));
}

TEST_F(Ops, DefaultCardPull) {
  Bytes vcard = Text("BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;J\r\nEND:VCARD\r\n");
  WriteFile(card, vcard);
  Connect();
  std::vector<Bytes> rsps = Send(client.Get(true, {HdrBytes(kType, Text("TEXT/X-VCARD"))}));
  ASSERT_EQ(1u, rsps.size());
  EXPECT_EQ(kContinue, rsps[0][0]);
  Parsed first = Parse(rsps[0]);
  EXPECT_EQ("card.vcf", NameOf(first));
  ASSERT_NE(nullptr, first.Find(kLength));
  EXPECT_EQ(vcard.size(), first.Find(kLength)->number);
  auto acc = Take(BTA_OPS_ACCESS_EVT);
  ASSERT_EQ(1u, acc.size());
  EXPECT_EQ(BTA_OP_OPER_PULL, acc[0].oper);
  rsps = Send(client.Get(true, {}));
  ASSERT_EQ(1u, rsps.size());
  EXPECT_EQ(kOk, rsps[0][0]);
  Parsed last = Parse(rsps[0]);
  const Header *eob = last.Find(kEndOfBody);
  ASSERT_NE(nullptr, eob);
  EXPECT_EQ(vcard, eob->value);
  auto prog = Take(BTA_OPS_PROGRESS_EVT);
  ASSERT_EQ(1u, prog.size());
  EXPECT_EQ(BTA_OP_OPER_PULL, prog[0].oper);
}

// A peer in single response mode that asks to wait sends two GETs back to back after the
// first Continue, then one GET per response: the extra GET starts no second read and refuses
// nothing; the card arrives whole, and the peer's departure still closes.
TEST_F(Ops, PipelinedGetsInWaitModeKeepOneRead) {
  Bytes vcard;
  for (int i = 0; i < 40; i++) {
    Bytes line =
        Text("BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;" + std::to_string(i) + "\r\nEND:VCARD\r\n");
    vcard.insert(vcard.end(), line.begin(), line.end());
  }
  WriteFile(card, vcard);
  client = Client(300);
  Connect(0x7F, true);
  std::vector<Bytes> rsps =
      Send(client.Get(true, {HdrBytes(kType, Text("text/x-vcard"))}, true, true));
  ASSERT_EQ(1u, rsps.size());
  ASSERT_EQ(kContinue, rsps[0][0]);
  Bytes wait_get = client.Get(true, {Hdr1(kSrmParam, 1)});
  Bytes next = wait_get;
  next.insert(next.end(), wait_get.begin(), wait_get.end());
  for (int i = 0; i < 100 && rsps.back()[0] == kContinue; i++) {
    std::vector<Bytes> got = Send(next);
    ASSERT_EQ(1u, got.size()) << i;
    rsps.push_back(got[0]);
    next = wait_get;
  }
  EXPECT_EQ(kOk, rsps.back()[0]);
  Bytes body;
  for (const Bytes &r : rsps)
    for (const Header &h : Parse(r).headers)
      if (h.id == kBody || h.id == kEndOfBody)
        body.insert(body.end(), h.value.begin(), h.value.end());
  EXPECT_EQ(vcard, body);
  uint16_t h = PortHandle();
  obxtest::Port(h).mgmt_cb(PORT_ERR_PEER_CONNECTION, h);
  RunStack();
  EXPECT_EQ(1u, Take(BTA_OPS_CLOSE_EVT).size());
  EXPECT_EQ(BTA_OPS_LISTEN_ST, bta_ops_cb.state);
}

// A read answer that claims more bytes than the room asked for is a failed read: the pull ends
// with 0xD0 and nothing past the packet's room goes out.
TEST_F(Ops, AReadAnswerBeyondTheRoomAskedForFailsThePull) {
  WriteFile(card, Bytes(3000, 'v'));
  client = Client(1000);
  Connect();
  std::vector<Bytes> rsps = Send(client.Get(true, {HdrBytes(kType, Text("text/x-vcard"))}));
  ASSERT_EQ(1u, rsps.size());
  ASSERT_EQ(kContinue, rsps[0][0]);
  intercept = [](BT_HDR *p) { return p->event == BTA_OPS_CI_READ_EVT; };
  EXPECT_TRUE(Send(client.Get(true, {})).empty());
  ASSERT_EQ(1u, held.size());
  tBTA_FS_CI_READ_EVT *p_read = (tBTA_FS_CI_READ_EVT *)held.front();
  p_read->num_read = (UINT16)(bta_ops_cb.obx.bytes_left + 1);
  ReleaseHeld();
  rsps = Packets(PortHandle());
  ASSERT_EQ(1u, rsps.size());
  EXPECT_EQ(0xD0, rsps[0][0]);
  EXPECT_EQ(-1, bta_ops_cb.fd);
  EXPECT_EQ(BTA_OP_OPER_NONE, bta_ops_cb.obx_oper);
  EXPECT_TRUE(Take(BTA_OPS_PROGRESS_EVT).empty());
}

TEST_F(Ops, OtherRequests) {
  WriteFile(card, {});
  Connect();
  /* A named Get is not a card pull. */
  EXPECT_EQ(kForbidden,
            Code(client.Get(true, {HdrText(kName, "a"), HdrBytes(kType, Text("text/x-vcard"))})));
  EXPECT_EQ(kForbidden, Code(client.Get(true, {HdrBytes(kType, Text("text/x-vcalendar"))})));
  /* An empty card ends at once, with its name and a Length of 0. */
  std::vector<Bytes> rsps = Send(client.Get(true, {HdrBytes(kType, Text("text/x-vcard\0"))}));
  ASSERT_EQ(1u, rsps.size());
  EXPECT_EQ(kOk, rsps[0][0]);
  Parsed p = Parse(rsps[0]);
  EXPECT_EQ("card.vcf", NameOf(p));
  ASSERT_NE(nullptr, p.Find(kLength));
  EXPECT_EQ(0u, p.Find(kLength)->number);
  /* Action is not implemented. */
  EXPECT_EQ(0xD1, Code(Request(kAction, {Hdr1(0x94, 0), HdrText(kName, "a")})));
  /* A SetPath ends the session. */
  std::vector<Bytes> sp = Send(client.SetPath(0x02, {HdrText(kName, "x")}));
  ASSERT_EQ(1u, sp.size());
  EXPECT_EQ(kBadRequest, sp[0][0]);
  uint16_t h = PortHandle();
  if (bta_ops_cb.state != BTA_OPS_LISTEN_ST) {
    obxtest::Port(h).mgmt_cb(PORT_ERR_PEER_CONNECTION, h);
    RunStack();
  }
  EXPECT_EQ(1u, Take(BTA_OPS_CLOSE_EVT).size());
  EXPECT_EQ(BTA_OPS_LISTEN_ST, bta_ops_cb.state);
}

TEST_F(Ops, ServiceRecordAndDisable) {
  Enable(0x41);
  UINT32 rec = bta_ops_cb.sdp_handle;
  tSDP_RECORD *p_rec = sdp_db_find_record(rec);
  ASSERT_NE(nullptr, p_rec);
  tSDP_ATTRIBUTE *fmts = sdp_db_find_attr_in_rec(p_rec, 0x0303, 0x0303);
  ASSERT_NE(nullptr, fmts);
  EXPECT_EQ((Bytes{0x08, 0x01, 0x08, 0xFF}), Bytes(fmts->value_ptr, fmts->value_ptr + fmts->len));
  tSDP_ATTRIBUTE *psm = sdp_db_find_attr_in_rec(p_rec, 0x0200, 0x0200);
  ASSERT_NE(nullptr, psm);
  EXPECT_EQ(bta_ops_cb.psm, (psm->value_ptr[0] << 8) | psm->value_ptr[1]);
  BTA_OpsDisable();
  RunStack();
  EXPECT_EQ(nullptr, sdp_db_find_record(rec));
  EXPECT_EQ(1u, Take(BTA_OPS_DISABLE_EVT).size());
  EXPECT_EQ(BTA_OPS_IDLE_ST, bta_ops_cb.state);
}

/* A server that cannot start is reported as failed and offers nothing. */
TEST_F(Ops, AFailedStartLeavesNoRecord) {
  tOBX_StartParams params;
  memset(&params, 0, sizeof(params));
  params.mtu = OBX_MAX_MTU;
  params.p_cback = bta_ops_obx_cback;
  tOBX_HANDLE h;
  for (int i = 0; i < 64; i++) {
    params.scn = (UINT8)(1 + i % 30);
    if (OBX_StartServer(&params, &h) != OBX_SUCCESS)
      break;
  }
  BTA_OpsEnable(0, 0x7F, "OBEX Object Push", Record, FALSE, 5);
  RunStack();
  auto en = Take(BTA_OPS_ENABLE_EVT);
  ASSERT_EQ(1u, en.size());
  EXPECT_EQ(BTA_OPS_FAIL, en[0].status);
  EXPECT_EQ(0u, bta_ops_cb.sdp_handle);
  EXPECT_EQ(BTA_OPS_IDLE_ST, bta_ops_cb.state);
  EXPECT_EQ(0, bta_ops_cb.formats);
}

TEST_F(Ops, APeerLostMidPushLeavesNoFile) {
  Connect();
  EXPECT_EQ(kContinue,
            Code(client.Put(false, {HdrText(kName, "n.vcf"), HdrBytes(kBody, Text("ab"))})));
  ASSERT_EQ(1u, FilesIn(dir)); /* the object arrives in a new file */
  uint16_t h = PortHandle();
  obxtest::Port(h).mgmt_cb(PORT_ERR_PEER_CONNECTION, h);
  RunStack();
  EXPECT_EQ(0u, FilesIn(dir));
  EXPECT_EQ(1u, Take(BTA_OPS_CLOSE_EVT).size());
}

// A link that ends while no buffer carries OBEX's report to the module still ends the session,
// once and before anything of the next peer: the next peer connects to a server that waits for
// it, and none of the first session's state reaches it.
TEST_F(Ops, APeerLostWhileThePoolsAreDryEndsTheSessionBeforeTheNext) {
  Connect();
  EXPECT_EQ(kContinue,
            Code(client.Put(false, {HdrText(kName, "n.vcf"), HdrBytes(kBody, Text("ab"))})));
  uint16_t h = PortHandle();
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    obxtest::Port(h).mgmt_cb(PORT_ERR_PEER_CONNECTION, h);
    RunStack();
  }
  RunStack();
  EXPECT_EQ(1u, Take(BTA_OPS_CLOSE_EVT).size());
  EXPECT_EQ(0u, FilesIn(dir));
  EXPECT_NE(BTA_OPS_CONN_ST, bta_ops_cb.state);
  /* The next peer. */
  client = Client{8192};
  obxtest::PeerConnects(PortHandle(), peer_addr);
  RunStack();
  std::vector<Bytes> rsps = Send(client.Connect());
  ASSERT_EQ(1u, rsps.size());
  EXPECT_EQ(kOk, rsps[0][0]);
  EXPECT_EQ(1u, Take(BTA_OPS_OPEN_EVT).size());
  EXPECT_EQ(0u, Take(BTA_OPS_CLOSE_EVT).size());
  EXPECT_EQ(BTA_OPS_CONN_ST, bta_ops_cb.state);
}

// A peer's connect and a push of the server's session find no buffer and are kept; the owner
// disables the server (and enables it again) before they are handed on, as the stack task runs the
// application mailbox before its settle run. What was kept of the stopped server reaches nobody:
// its packets are freed, the new server listens, and the next peer connects to it.
TEST_F(Ops, ADisableLetsGoWhatWasKeptOfTheStoppedServer) {
  for (UINT8 kept : {OBX_CONNECT_REQ_EVT, OBX_PUT_REQ_EVT}) {
    SCOPED_TRACE(testing::Message() << "kept OBEX event " << int(kept));
    if (kept != OBX_CONNECT_REQ_EVT)
      SetUp();
    if (kept == OBX_CONNECT_REQ_EVT) {
      Enable(0x7F);
      obxtest::PeerConnects(PortHandle(), peer_addr);
    } else {
      Connect();
    }
    tOBX_HANDLE h = bta_ops_cb.obx_handle;
    tOBX_EVT_PARAM param;
    memset(&param, 0, sizeof(param));
    bdcpy(param.conn.peer_addr, peer_addr);
    param.conn.mtu = 8192;
    BT_HDR *p_pkt = obxtest::RxPacket(
        kept == OBX_CONNECT_REQ_EVT
            ? client.Connect()
            : client.Put(true, {HdrText(kName, "n.vcf"), HdrBytes(kEndOfBody, Text("x"))}),
        0);
    zivo::fake::SetGetbufFails(true);
    bta_ops_obx_cback(h, kept, param, p_pkt);
    zivo::fake::SetGetbufFails(false);
    BTA_OpsDisable();
    BTA_OpsEnable(0, 0x7F, "OBEX Object Push", Record, FALSE, 5);
    while (BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2))
      bta_sys_event(p);
    RunStack();
    EXPECT_EQ(1u, Take(BTA_OPS_ENABLE_EVT).size());
    EXPECT_EQ(0u, Take(BTA_OPS_OPEN_EVT).size());
    EXPECT_EQ(0u, Take(BTA_OPS_ACCESS_EVT).size());
    EXPECT_EQ(BTA_OPS_LISTEN_ST, bta_ops_cb.state);
    EXPECT_EQ(0u, FilesIn(dir));
    /* The next peer. */
    client = Client{8192};
    obxtest::PeerConnects(PortHandle(), peer_addr);
    RunStack();
    std::vector<Bytes> rsps = Send(client.Connect());
    ASSERT_EQ(1u, rsps.size());
    EXPECT_EQ(kOk, rsps[0][0]);
    EXPECT_EQ(1u, Take(BTA_OPS_OPEN_EVT).size());
    EXPECT_EQ(BTA_OPS_CONN_ST, bta_ops_cb.state);
    if (kept == OBX_CONNECT_REQ_EVT)
      TearDown();
  }
}

// The owner's answer to a push the peer aborted (or whose link went) comes after the next push
// was asked: it is swallowed, and only the answer to the second ask decides the second push,
// which is stored under the name that answer gives or refused. The first name is never written.
TEST_F(Ops, AnAnswerToAnAbortedPushNeverDecidesTheNextOne) {
  enum End { kAbort, kLinkLost };
  struct Case {
    End end;
    tBTA_OP_ACCESS second;
  } const cases[] = {{kAbort, BTA_OP_ACCESS_ALLOW},
                     {kAbort, BTA_OP_ACCESS_FORBID},
                     {kLinkLost, BTA_OP_ACCESS_ALLOW_NEW},
                     {kLinkLost, BTA_OP_ACCESS_FORBID}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "end " << c.end << " second " << int(c.second));
    if (&c != cases)
      SetUp();
    Connect();
    answer.reset();
    auto push = [&](const std::string &name) {
      return client.Put(true, {HdrText(kName, name), HdrBytes(kEndOfBody, Text("BODY"))});
    };
    auto owner_answers = [&](tBTA_OP_ACCESS a, const std::string &path) {
      BTA_OpsAccessRsp(BTA_OP_OPER_PUSH, a, path.c_str());
      RunStack();
      return Packets(PortHandle());
    };
    EXPECT_TRUE(Send(push("a.vcf")).empty());
    ASSERT_EQ(1u, Take(BTA_OPS_ACCESS_EVT).size());
    if (c.end == kAbort) {
      /* The push the abort meets is answered first, then the abort. */
      std::vector<Bytes> r = Send(client.Abort());
      ASSERT_FALSE(r.empty());
      EXPECT_EQ(kOk, r.back()[0]);
    } else {
      uint16_t h = PortHandle();
      obxtest::Port(h).mgmt_cb(PORT_ERR_PEER_CONNECTION, h);
      RunStack();
      obxtest::PeerConnects(PortHandle(), peer_addr);
      RunStack();
      std::vector<Bytes> rsps = Send(client.Connect());
      ASSERT_EQ(1u, rsps.size());
      ASSERT_EQ(kOk, rsps[0][0]);
    }
    EXPECT_TRUE(Send(push("b.vcf")).empty());
    ASSERT_EQ(1u, Take(BTA_OPS_ACCESS_EVT).size());
    EXPECT_TRUE(owner_answers(BTA_OP_ACCESS_ALLOW, dir + "/a.vcf").empty());
    EXPECT_EQ(BTA_OP_OPER_PUSH, bta_ops_cb.acc_active);
    EXPECT_EQ(0u, FilesIn(dir));
    std::vector<Bytes> rsp = owner_answers(c.second, dir + "/b.vcf");
    ASSERT_EQ(1u, rsp.size());
    bool stored = c.second != BTA_OP_ACCESS_FORBID;
    EXPECT_EQ(stored ? kOk : kUnauthorized, rsp[0][0]);
    EXPECT_FALSE(Exists(dir + "/a.vcf"));
    EXPECT_EQ(stored, Exists(dir + "/b.vcf"));
    if (&c != std::end(cases) - 1)
      TearDown();
  }
}

/* ================= client ================= */

struct OpcEvent {
  tBTA_OPC_EVT event = 0;
  std::string name;
  tBTA_OPC_STATUS status = 0;
  UINT16 bytes = 0;
  tBTA_OP_OPER oper = 0;
};

class Opc;
Opc *g_opc = nullptr;

class Opc : public OpFixture {
 protected:
  void SetUp() override {
    OpFixture::SetUp();
    g_opc = this;
    events.clear();
    rcv = dir + "/in";
    ASSERT_EQ(0, mkdir(rcv.c_str(), 0700));
  }
  void TearDown() override {
    if (bta_opc_cb.state != BTA_OPC_DISABLED_ST) {
      BTA_OpcDisable();
      RunStack();
      /* A search still running ends (the disable waits for it), so that the operation frees
       * what it holds before the next test's reset. */
      if (bta_opc_cb.state != BTA_OPC_DISABLED_ST && sdp.p_cb != nullptr) {
        tSDP_DISC_CMPL_CB *cb = sdp.p_cb;
        sdp.p_cb = nullptr;
        cb(SDP_NO_RECS_MATCH);
        RunStack();
      }
      if (bta_opc_cb.state != BTA_OPC_DISABLED_ST && Port() != 0) {
        obxtest::Port(Port()).mgmt_cb(PORT_ERR_PEER_CONNECTION, Port());
        RunStack();
      }
    }
    g_opc = nullptr;
    OpFixture::TearDown();
  }
  static void Record(tBTA_OPC_EVT event, tBTA_OPC *p_data) {
    OpcEvent e;
    e.event = event;
    if (p_data != nullptr) {
      if (event == BTA_OPC_OBJECT_EVT || event == BTA_OPC_OBJECT_PSHD_EVT) {
        e.name = p_data->object.p_name != nullptr ? p_data->object.p_name : "";
        e.status = p_data->object.status;
      } else if (event == BTA_OPC_PROGRESS_EVT) {
        e.bytes = p_data->prog.bytes;
        e.oper = p_data->prog.operation;
      } else if (event == BTA_OPC_CLOSE_EVT) {
        e.status = p_data->status;
      }
    }
    g_opc->events.push_back(e);
  }
  void Enable(bool single_op) {
    BTA_OpcEnable(0, Record, single_op, FALSE, 4);
    RunStack();
    ASSERT_EQ(1u, Take(BTA_OPC_ENABLE_EVT).size());
  }
  uint16_t Port() {
    tOBX_CL_CB *p_cb = obx_cl_get_cb(bta_opc_cb.obx_handle);
    /* Over L2CAP the block holds a channel id, not a port. */
    uint16_t h = p_cb != nullptr ? p_cb->ll_cb.port.port_handle : 0;
    return h >= 1 && h <= MAX_RFC_PORTS && obxtest::ports.port[h - 1].in_use ? h : 0;
  }
  /* The search ends with these records. */
  void SdpAnswers(std::vector<DiscRecord *> recs) {
    ASSERT_NE(nullptr, sdp.p_cb);
    sdptest::DiscRecord::Fill(sdp.p_db,
                              std::vector<sdptest::DiscRecord *>(recs.begin(), recs.end()));
    tSDP_DISC_CMPL_CB *cb = sdp.p_cb;
    sdp.p_cb = nullptr;
    cb(recs.empty() ? SDP_NO_RECS_MATCH : SDP_SUCCESS);
    RunStack();
  }
  /* Over RFCOMM channel 5: the search answered, the Connect answered OK; what the client sent
   * next is kept in `after_connect`. */
  void Connected() {
    DiscRecord r(5, std::nullopt, 0x0102);
    SdpAnswers({&r});
    ASSERT_NE(0, Port());
    std::vector<Bytes> sent = Packets(Port());
    ASSERT_EQ(1u, sent.size());
    ASSERT_EQ(kConnect, sent[0][0]);
    server.OnConnectReq(sent[0]);
    after_connect = Peer(server.ConnectRsp(kOk));
    ASSERT_EQ(BTA_OPC_CONN_ST, bta_opc_cb.state);
    ASSERT_EQ(1u, Take(BTA_OPC_OPEN_EVT).size());
  }
  /* The peer sends a packet; the packets the client sent back. */
  std::vector<Bytes> Peer(const Bytes &pkt) {
    uint16_t h = Port();
    obxtest::PeerSends(h, pkt);
    RunStack();
    return Packets(h);
  }
  std::vector<OpcEvent> Take(tBTA_OPC_EVT event) {
    std::vector<OpcEvent> out, rest;
    for (const OpcEvent &e : events)
      (e.event == event ? out : rest).push_back(e);
    events = rest;
    return out;
  }
  /* Answers the client's Puts until the final one: the object's bytes and its first Put. */
  Bytes ServePush(std::vector<Bytes> sent, Parsed *p_first, uint8_t final_rsp = kOk) {
    Bytes body;
    for (int i = 0; i < 100 && !sent.empty(); i++) {
      Parsed p = Parse(sent.back());
      if (i == 0 && p_first != nullptr)
        *p_first = p;
      for (const Header &h : p.headers)
        if (h.id == kBody || h.id == kEndOfBody)
          body.insert(body.end(), h.value.begin(), h.value.end());
      bool final = (sent.back()[0] & kFinal) != 0;
      sent = Peer(server.Rsp(final ? final_rsp : kContinue));
      if (final) {
        trailing = sent;
        break;
      }
    }
    return body;
  }
  Server server{8192};
  std::vector<OpcEvent> events;
  std::string rcv;
  std::vector<Bytes> after_connect;
  std::vector<Bytes> trailing; /* what the client sent after the last Put's answer */
};

TEST_F(Opc, SearchAndTransport) {
  struct Case {
    std::optional<uint16_t> psm;
    bool l2cap;
  } cases[] = {{0x1003, true}, {0x1002, false}, {0x1101, false}, {std::nullopt, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.psm ? *c.psm : 0);
    if (&c != cases)
      SetUp();
    Enable(true);
    WriteFile(dir + "/card.vcf", Text("x"));
    BTA_OpcPush(peer_addr, BTA_OP_VCARD21_FMT, (dir + "/card.vcf").c_str());
    RunStack();
    ASSERT_EQ(1, sdp.searches);
    ASSERT_NE(nullptr, sdp.p_db);
    ASSERT_EQ(1, sdp.p_db->num_uuid_filters);
    EXPECT_EQ(0x1105, sdp.p_db->uuid_filters[0].uu.uuid16);
    ASSERT_EQ(3, sdp.p_db->num_attr_filters);
    EXPECT_EQ(0x0001, sdp.p_db->attr_filters[0]);
    EXPECT_EQ(0x0004, sdp.p_db->attr_filters[1]);
    EXPECT_EQ(0x0200, sdp.p_db->attr_filters[2]);
    size_t l2c_before = obxtest::l2c.connect_reqs.size();
    int creates_before = obxtest::ports.creates;
    DiscRecord r(7, c.psm, std::nullopt);
    SdpAnswers({&r});
    if (c.l2cap) {
      ASSERT_EQ(l2c_before + 1, obxtest::l2c.connect_reqs.size());
      EXPECT_EQ(0x1003, obxtest::l2c.connect_reqs.back().first);
      EXPECT_EQ(creates_before, obxtest::ports.creates);
    } else {
      EXPECT_EQ(l2c_before, obxtest::l2c.connect_reqs.size());
      ASSERT_NE(0, Port());
      EXPECT_EQ(7, obxtest::Port(Port()).scn);
    }
    /* The connection fails: the operation ends with a failed close. */
    if (c.l2cap) {
      obxtest::L2cAppl(0x1003).pL2CA_ConnectCfm_Cb(0x40, L2CAP_CONN_NO_RESOURCES);
    } else {
      uint16_t h = Port();
      obxtest::Port(h).mgmt_cb(PORT_ERR_PEER_CONNECTION, h);
    }
    RunStack();
    auto close = Take(BTA_OPC_CLOSE_EVT);
    ASSERT_EQ(1u, close.size());
    EXPECT_EQ(BTA_OPC_FAIL, close[0].status);
    EXPECT_EQ(BTA_OPC_IDLE_ST, bta_opc_cb.state);
    if (&c != std::end(cases) - 1)
      TearDown();
  }
}

// The server's link ends while no buffer carries OBEX's report to the module: the client still
// closes, once, and takes the next push.
TEST_F(Opc, ALinkLostWhileThePoolsAreDryClosesTheClient) {
  Enable(true);
  WriteFile(dir + "/card.vcf", Text("x"));
  BTA_OpcPush(peer_addr, BTA_OP_VCARD21_FMT, (dir + "/card.vcf").c_str());
  RunStack();
  Connected();
  uint16_t h = Port();
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    obxtest::Port(h).mgmt_cb(PORT_ERR_PEER_CONNECTION, h);
    RunStack();
  }
  RunStack();
  EXPECT_EQ(1u, Take(BTA_OPC_CLOSE_EVT).size());
  EXPECT_EQ(BTA_OPC_IDLE_ST, bta_opc_cb.state);
  int searches = sdp.searches;
  BTA_OpcPush(peer_addr, BTA_OP_VCARD21_FMT, (dir + "/card.vcf").c_str());
  RunStack();
  EXPECT_EQ(searches + 1, sdp.searches);
}

// Also when the search's end finds no buffer on its way to the module.
TEST_F(Opc, NoRecordEndsWithAFailedClose) {
  for (bool dry : {false, true}) {
    SCOPED_TRACE(dry ? "pools dry" : "buffers free");
    Enable(true);
    BTA_OpcPullCard(peer_addr, rcv.c_str());
    RunStack();
    {
      zivo::fake::PoolDrain drain;
      if (dry)
        drain.Hold();
      SdpAnswers({});
    }
    RunStack();
    auto close = Take(BTA_OPC_CLOSE_EVT);
    ASSERT_EQ(1u, close.size());
    EXPECT_EQ(BTA_OPC_FAIL, close[0].status);
    EXPECT_EQ(BTA_OPC_IDLE_ST, bta_opc_cb.state);
    BTA_OpcDisable();
    RunStack();
  }
}

TEST_F(Opc, PushHeadersByFormat) {
  struct Case {
    tBTA_OP_FMT format;
    std::string type;
  } cases[] = {{BTA_OP_VCARD21_FMT, std::string("text/x-vcard", 13)},
               {BTA_OP_VCAL_FMT, std::string("text/x-vcalendar", 17)},
               {BTA_OP_VNOTE_FMT, std::string("text/x-vnote", 13)},
               {BTA_OP_VMSG_FMT, std::string("text/x-vmessage", 16)},
               {BTA_OP_OTHER_FMT, "<none>"}};
  Bytes data(20000, 'q');
  for (size_t i = 0; i < data.size(); i++)
    data[i] = (uint8_t)(i * 7);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    if (&c != cases)
      SetUp();
    Enable(true);
    WriteFile(dir + "/card.vcf", data);
    BTA_OpcPush(peer_addr, c.format, (dir + "/card.vcf").c_str());
    RunStack();
    Connected();
    std::vector<Bytes> sent = after_connect;
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(kPut, sent[0][0]); /* the final bit clear */
    Parsed first;
    EXPECT_EQ(data, ServePush(sent, &first));
    EXPECT_EQ("card.vcf", NameOf(first));
    ASSERT_NE(nullptr, first.Find(kLength));
    EXPECT_EQ(data.size(), first.Find(kLength)->number);
    EXPECT_EQ(c.type, TypeOf(first));
    EXPECT_EQ(nullptr, first.Find(kBody));
    auto pshd = Take(BTA_OPC_OBJECT_PSHD_EVT);
    ASSERT_EQ(1u, pshd.size());
    EXPECT_EQ(BTA_OPC_OK, pshd[0].status);
    EXPECT_EQ(dir + "/card.vcf", pshd[0].name);
    EXPECT_FALSE(Take(BTA_OPC_PROGRESS_EVT).empty());
    /* single_op: the connection closes after the push. */
    std::vector<Bytes> disc = Packets(Port());
    if (bta_opc_cb.state == BTA_OPC_CLOSING_ST) {
      uint16_t h = Port();
      obxtest::Port(h).mgmt_cb(PORT_ERR_PEER_CONNECTION, h);
      RunStack();
    }
    EXPECT_EQ(1u, Take(BTA_OPC_CLOSE_EVT).size());
    EXPECT_EQ(BTA_OPC_IDLE_ST, bta_opc_cb.state);
    if (&c != std::end(cases) - 1)
      TearDown();
  }
}

// The card lands under the server's name (its last component, or the default name); a whole
// card takes the place of an earlier one of that name, and nothing else is left behind.
TEST_F(Opc, PullStoresTheCardInTheReceiveFolder) {
  struct Case {
    std::optional<std::string> name;
    std::string stored;
    bool existing = false;
  } cases[] = {{std::nullopt, "opc_def_rcv.vcf"},
               {"me.vcf", "me.vcf"},
               {"me.vcf", "me.vcf", true},
               {"../x.vcf", "x.vcf"},
               {"..", "opc_def_rcv.vcf"}};
  Bytes card = Text("BEGIN:VCARD\r\nVERSION:2.1\r\nN:Peer\r\nEND:VCARD\r\n");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored + (c.existing ? " over an earlier one" : ""));
    if (&c != cases)
      SetUp();
    if (c.existing)
      WriteFile(rcv + "/" + c.stored, Text("an earlier card"));
    Enable(true);
    BTA_OpcPullCard(peer_addr, rcv.c_str());
    RunStack();
    Connected();
    std::vector<Bytes> sent = after_connect;
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(kGet | kFinal, sent[0][0]);
    Parsed get = Parse(sent[0]);
    EXPECT_EQ(std::string("text/x-vcard", 13), TypeOf(get));
    EXPECT_EQ(nullptr, get.Find(kName));
    std::vector<Bytes> hdrs;
    if (c.name)
      hdrs.push_back(HdrText(kName, *c.name));
    hdrs.push_back(Hdr4(kLength, (uint32_t)card.size()));
    hdrs.push_back(HdrBytes(kBody, Bytes(card.begin(), card.begin() + 10)));
    sent = Peer(server.Rsp(kContinue, hdrs));
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(kGet | kFinal, sent[0][0]);
    Peer(server.Rsp(kOk, {HdrBytes(kEndOfBody, Bytes(card.begin() + 10, card.end()))}));
    EXPECT_EQ(card, ReadAll(rcv + "/" + c.stored));
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(rcv),
                               std::filesystem::directory_iterator()));
    EXPECT_FALSE(Exists(dir + "/x.vcf"));
    auto obj = Take(BTA_OPC_OBJECT_EVT);
    ASSERT_EQ(1u, obj.size());
    EXPECT_EQ(BTA_OPC_OK, obj[0].status);
    EXPECT_EQ(c.stored, obj[0].name);
    if (&c != std::end(cases) - 1)
      TearDown();
  }
}

// A pull that fails after a body arrived (an error answer, or the link lost) leaves the receive
// folder as it was: no partial file, and a file of the name the server gave untouched.
TEST_F(Opc, AFailedPullLeavesTheReceiveFolderAsItWas) {
  struct Case {
    bool existing, link_lost;
  } cases[] = {{false, false}, {true, false}, {true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.existing) + std::to_string(c.link_lost));
    if (&c != cases)
      SetUp();
    if (c.existing)
      WriteFile(rcv + "/contacts.vcf", Text("MINE"));
    Enable(false);
    BTA_OpcPullCard(peer_addr, rcv.c_str());
    RunStack();
    Connected();
    Peer(server.Rsp(kContinue, {HdrText(kName, "contacts.vcf"), HdrBytes(kBody, Text("theirs"))}));
    if (c.link_lost) {
      uint16_t h = Port();
      obxtest::Port(h).mgmt_cb(PORT_ERR_PEER_CONNECTION, h);
      RunStack();
    } else {
      Peer(server.Rsp(kNotFound));
      auto obj = Take(BTA_OPC_OBJECT_EVT);
      ASSERT_EQ(1u, obj.size());
      EXPECT_EQ(BTA_OPC_NOT_FOUND, obj[0].status);
    }
    std::vector<std::string> left;
    for (const auto &e : std::filesystem::directory_iterator(rcv))
      left.push_back(e.path().filename().string());
    EXPECT_EQ(c.existing ? std::vector<std::string>{"contacts.vcf"} : std::vector<std::string>{},
              left);
    if (c.existing) {
      EXPECT_EQ(Text("MINE"), ReadAll(rcv + "/contacts.vcf"));
    }
    if (&c != std::end(cases) - 1)
      TearDown();
  }
}

// A read answer that claims more bytes than the room asked for is a failed read: the push ends
// without sending a Put past the packet's room, and the failure is reported.
TEST_F(Opc, AReadAnswerBeyondTheRoomAskedForFailsThePush) {
  Enable(false);
  WriteFile(dir + "/big.vcf", Bytes(20000, 'v'));
  BTA_OpcPush(peer_addr, BTA_OP_VCARD21_FMT, (dir + "/big.vcf").c_str());
  RunStack();
  Connected();
  ASSERT_EQ(1u, after_connect.size());
  intercept = [](BT_HDR *p) { return p->event == BTA_OPC_CI_READ_EVT; };
  EXPECT_TRUE(Peer(server.Rsp(kContinue)).empty());
  ASSERT_EQ(1u, held.size());
  tBTA_FS_CI_READ_EVT *p_read = (tBTA_FS_CI_READ_EVT *)held.front();
  p_read->num_read = (UINT16)(bta_opc_cb.obx.bytes_left + 1);
  uint16_t h = Port();
  ReleaseHeld();
  for (const Bytes &pkt : Packets(h))
    EXPECT_NE(kPut, pkt[0] & ~kFinal) << "a Put went out";
  EXPECT_TRUE(Take(BTA_OPC_PROGRESS_EVT).empty());
  // The connection ends; its close reports the failure.
  obxtest::Port(h).mgmt_cb(PORT_CLOSED, h);
  RunStack();
  auto close = Take(BTA_OPC_CLOSE_EVT);
  ASSERT_EQ(1u, close.size());
  EXPECT_NE(BTA_OPC_OK, close[0].status);
  EXPECT_EQ(BTA_OPC_IDLE_ST, bta_opc_cb.state);
}

TEST_F(Opc, StayingConnectedRunsTheNextPushWithoutAConnect) {
  Enable(false);
  WriteFile(dir + "/a.vcf", Text("aaa"));
  WriteFile(dir + "/b.vcf", Text("bbb"));
  BTA_OpcPush(peer_addr, BTA_OP_VCARD21_FMT, (dir + "/a.vcf").c_str());
  RunStack();
  Connected();
  EXPECT_EQ(Text("aaa"), ServePush(after_connect, nullptr));
  EXPECT_EQ(1u, Take(BTA_OPC_OBJECT_PSHD_EVT).size());
  EXPECT_TRUE(Take(BTA_OPC_CLOSE_EVT).empty());
  EXPECT_EQ(BTA_OPC_CONN_ST, bta_opc_cb.state);
  BTA_OpcPush(peer_addr, BTA_OP_VCARD21_FMT, (dir + "/b.vcf").c_str());
  RunStack();
  std::vector<Bytes> sent = Packets(Port());
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(kPut, sent[0][0]); /* no new Connect */
  Parsed first;
  EXPECT_EQ(Text("bbb"), ServePush(sent, &first));
  EXPECT_EQ("b.vcf", NameOf(first));
  EXPECT_EQ(1, sdp.searches);
  /* Close ends the connection with a Disconnect. */
  BTA_OpcClose();
  RunStack();
  sent = Packets(Port());
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(kDisconnect, sent[0][0]);
}

// A pull the server ends with End of Body in a Continue ends at the client: an Abort ends it at
// the server, and the next push, staying connected, waits for its answer and then runs whole
// (before, its refused Put left it waiting for an answer that never came).
TEST_F(Opc, APullEndedByAContinueIsAbortedBeforeTheNextPush) {
  Enable(false);
  WriteFile(dir + "/b.vcf", Text("bbb"));
  BTA_OpcPullCard(peer_addr, rcv.c_str());
  RunStack();
  Connected();
  ASSERT_EQ(1u, after_connect.size());
  EXPECT_EQ(kGet | kFinal, after_connect[0][0]);
  std::vector<Bytes> sent =
      Peer(server.Rsp(kContinue, {HdrText(kName, "p.vcf"), HdrBytes(kEndOfBody, Text("PEER"))}));
  auto obj = Take(BTA_OPC_OBJECT_EVT);
  ASSERT_EQ(1u, obj.size());
  EXPECT_EQ(BTA_OPC_OK, obj[0].status);
  EXPECT_EQ(Text("PEER"), ReadAll(rcv + "/p.vcf"));
  ASSERT_EQ(1u, sent.size()) << "the pull is aborted at the server";
  EXPECT_EQ(kAbort, sent[0][0]);
  BTA_OpcPush(peer_addr, BTA_OP_VCARD21_FMT, (dir + "/b.vcf").c_str());
  RunStack();
  EXPECT_TRUE(Packets(Port()).empty()) << "nothing before the Abort is answered";
  sent = Peer(server.Rsp(kOk));
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(kPut, sent[0][0]);
  EXPECT_EQ(Text("bbb"), ServePush(sent, nullptr));
  auto pshd = Take(BTA_OPC_OBJECT_PSHD_EVT);
  ASSERT_EQ(1u, pshd.size());
  EXPECT_EQ(BTA_OPC_OK, pshd[0].status);
}

TEST_F(Opc, ExchangeReportsEachHalf) {
  Enable(true);
  WriteFile(dir + "/mine.vcf", Text("MINE"));
  BTA_OpcExchCard(peer_addr, (dir + "/mine.vcf").c_str(), rcv.c_str());
  RunStack();
  Connected();
  /* The push is refused; the pull still runs and succeeds. */
  ServePush(after_connect, nullptr, kForbidden);
  auto pshd = Take(BTA_OPC_OBJECT_PSHD_EVT);
  ASSERT_EQ(1u, pshd.size());
  EXPECT_EQ(BTA_OPC_FAIL, pshd[0].status);
  ASSERT_EQ(1u, trailing.size());
  EXPECT_EQ(kGet | kFinal, trailing[0][0]);
  Peer(server.Rsp(kOk, {HdrText(kName, "peer.vcf"), HdrBytes(kEndOfBody, Text("PEER"))}));
  EXPECT_EQ(Text("PEER"), ReadAll(rcv + "/peer.vcf"));
  auto obj = Take(BTA_OPC_OBJECT_EVT);
  ASSERT_EQ(1u, obj.size());
  EXPECT_EQ(BTA_OPC_OK, obj[0].status);
}

/* The security records in use registered under `name` for outgoing connections. */
std::vector<const tBTM_SEC_SERV_REC *> OrigRecords(const char *name) {
  std::vector<const tBTM_SEC_SERV_REC *> out;
  for (const tBTM_SEC_SERV_REC &r : btm_cb.sec_serv_rec)
    if ((r.security_flags & BTM_SEC_LVL_IN_USE) && strcmp(r.orig_service_name, name) == 0)
      out.push_back(&r);
  return out;
}

// The server and the client keep their security under ids of their own: the server's disable
// leaves the client's connection its security.
TEST_F(Opc, TheServersDisableLeavesTheClientsSecurity) {
  memset(btm_cb.sec_serv_rec, 0, sizeof(btm_cb.sec_serv_rec));
  BTA_OpsEnable(
      BTM_SEC_LVL_IN_AUTHENTICATE, 0x7F, "OBEX Object Push", [](tBTA_OPS_EVT, tBTA_OPS *) {}, FALSE,
      5);
  RunStack();
  ASSERT_EQ(BTA_OPS_LISTEN_ST, bta_ops_cb.state);
  Enable(true);
  WriteFile(dir + "/card.vcf", Text("x"));
  BTA_OpcPush(peer_addr, BTA_OP_VCARD21_FMT, (dir + "/card.vcf").c_str());
  RunStack();
  Connected();
  std::vector<const tBTM_SEC_SERV_REC *> mine = OrigRecords("BTA_OPC");
  ASSERT_EQ(1u, mine.size());
  UINT8 id = mine[0]->service_id;
  for (const tBTM_SEC_SERV_REC &r : btm_cb.sec_serv_rec) {
    if ((r.security_flags & BTM_SEC_LVL_IN_USE) && &r != mine[0]) {
      EXPECT_NE(id, r.service_id) << "the record of psm 0x" << std::hex << r.psm;
    }
  }
  BTA_OpsDisable();
  RunStack();
  ASSERT_EQ(BTA_OPS_IDLE_ST, bta_ops_cb.state);
  EXPECT_EQ(1u, OrigRecords("BTA_OPC").size());
}

TEST_F(Opc, PasswordRequestEndsTheConnection) {
  Enable(true);
  BTA_OpcPullCard(peer_addr, rcv.c_str());
  RunStack();
  DiscRecord r(5, std::nullopt, std::nullopt);
  SdpAnswers({&r});
  std::vector<Bytes> sent = Packets(Port());
  ASSERT_EQ(1u, sent.size());
  server.OnConnectReq(sent[0]);
  uint16_t h = Port();
  Peer(server.Unauthorized(Bytes(16, 0x11)));
  /* The client gives the channel up; RFCOMM reports it closed. */
  EXPECT_EQ(1, obxtest::Port(h).removed);
  obxtest::Port(h).mgmt_cb(PORT_CLOSED, h);
  RunStack();
  EXPECT_TRUE(Take(BTA_OPC_OPEN_EVT).empty());
  EXPECT_EQ(1u, Take(BTA_OPC_CLOSE_EVT).size());
  EXPECT_EQ(BTA_OPC_IDLE_ST, bta_opc_cb.state);
}

TEST(OpcStatus, FromResponseCodes) {
  struct {
    uint8_t rsp;
    tBTA_OPC_STATUS status;
  } cases[] = {{0x10, 0}, {0x20, 0}, {0x41, 3}, {0x43, 5}, {0x44, 2}, {0x46, 6},
               {0x53, 4}, {0x40, 1}, {0x50, 1}, {0x08, 1}, {0x4F, 1}};
  for (const auto &c : cases)
    EXPECT_EQ(c.status, bta_opc_convert_obx_to_opc_status(c.rsp)) << (int)c.rsp;
}

}  // namespace
