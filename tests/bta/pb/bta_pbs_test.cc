// The phonebook server module over the real OBEX engine on the fake port pair, a remote
// phonebook client played by the OBEX peer, and the real call-outs whose forwarded requests an
// owner answers through the call-ins: folders, pulls with their application parameters, the
// vCard listing document, and the requests refused on the wire.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bta/pb/bta_pbs_int.h"
#include "fake_gki.h"
#include "fts_harness.h"
#include "obex_pb_scripts.h"
#include "obx_ports.h"
#include "pb_test_util.h"
#include "pool_drain.h"
#include "server/pb/zivo_sv_pbs.h"
#include "stack/xml/xml_vlist_api.h"

using namespace obxpeer;

namespace {

struct PbsEvent {
  tBTA_PBS_EVT event;
  std::string name;
  tBTA_PBS_OPER oper = 0;
  UINT8 status = 0;
  UINT8 obj_type = 0;      /* the module's object type when the event came */
  std::vector<UINT8> addr; /* the peer's address (open and access events) */
};

/* The owner: what it answers and holds. */
struct Owner {
  std::optional<tBTA_PBS_ACCESS_TYPE> access = BTA_PBS_ACCESS_TYPE_ALLOW;
  bool answer_data = true;
  std::string body;
  size_t body_sent = 0;
  std::vector<std::pair<std::string, std::string>> entries; /* handle, name */
  size_t entries_sent = 0;
  size_t batch = 1000; /* entries per batch at most */
  UINT16 pb_size = 0;
  UINT8 pri[16], sec[16], db[16];
};
Owner g_owner;
std::vector<PbsEvent> g_events;

void Record(tBTA_PBS_EVT event, tBTA_PBS *p) {
  PbsEvent e{event};
  e.obj_type = bta_pbs_cb.obj_type;
  if (p != nullptr) {
    if (event == BTA_PBS_ACCESS_EVT) {
      e.name = p->access.p_name != nullptr ? p->access.p_name : "";
      e.oper = p->access.oper;
      e.addr.assign(p->access.bd_addr, p->access.bd_addr + BD_ADDR_LEN);
    } else if (event == BTA_PBS_OPEN_EVT) {
      e.addr.assign(p->open.bd_addr, p->open.bd_addr + BD_ADDR_LEN);
    } else if (event == BTA_PBS_OPER_CMPL_EVT) {
      e.name = p->obj.p_name != nullptr ? p->obj.p_name : "";
      e.oper = p->obj.operation;
      e.status = p->obj.status;
    } else if (event == BTA_PBS_ENABLE_EVT) {
      e.status = p->status;
    }
  }
  g_events.push_back(e);
  if (event == BTA_PBS_ACCESS_EVT && g_owner.access)
    BTA_PbsAccessRsp(e.oper, *g_owner.access, e.name.c_str());
}

/* The owner's answers to the call-outs, posted as the call-ins. */
void OnForward(const pbtest::Forwarded &f) {
  if (f.module != ZIVO_SV_MODULE_PBS)
    return;
  if (f.event == ZIVO_SV_PBS_CO_PB_INFO_REQ) {
    bta_pbs_ci_getpbinfo(f.data[0], BTA_PBS_CO_OK, g_owner.pb_size, 3, g_owner.pri, g_owner.sec,
                         g_owner.db);
  } else if (f.event == ZIVO_SV_PBS_CO_DATA_REQ && g_owner.answer_data) {
    tZIVO_SV_PBS_CO_DATA_REQ req;
    memcpy(&req, f.data.data(), sizeof(req));
    if (req.rec[0] == BTA_PBS_OPER_PULL_VCARD_LIST) {
      size_t room = req.nbytes / sizeof(tBTA_PBS_VCARDLIST);
      tBTA_PBS_VCARDLIST *p_e = (tBTA_PBS_VCARDLIST *)req.p_buf;
      UINT16 n = 0;
      while (n < room && n < g_owner.batch && g_owner.entries_sent < g_owner.entries.size()) {
        auto &en = g_owner.entries[g_owner.entries_sent++];
        strncpy(p_e[n].handle, en.first.c_str(), sizeof(p_e[n].handle));
        strncpy(p_e[n].name, en.second.c_str(), sizeof(p_e[n].name));
        n++;
      }
      bta_pbs_ci_getvlist(BTA_PBS_CO_OK, g_owner.entries_sent == g_owner.entries.size(), n);
    } else {
      size_t n = std::min<size_t>(req.nbytes, g_owner.body.size() - g_owner.body_sent);
      memcpy(req.p_buf, g_owner.body.data() + g_owner.body_sent, n);
      g_owner.body_sent += n;
      bta_pbs_ci_read(-1, (UINT16)n, BTA_PBS_CO_OK, g_owner.body_sent == g_owner.body.size());
    }
  }
}

class Pbs : public ::testing::Test {
 protected:
  void SetUp() override {
    fttest::FtsStackReset();
    memset(&bta_pbs_cb, 0, sizeof(bta_pbs_cb));
    pbtest::Reset();
    pbtest::g_on_forward = OnForward;
    g_owner = Owner();
    memset(g_owner.pri, 0x11, 16);
    memset(g_owner.sec, 0x22, 16);
    memset(g_owner.db, 0x33, 16);
    g_events.clear();
    char templ[] = "/tmp/bta_pbs_test.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    tmp = templ;
    root = tmp + "/root";
    std::filesystem::create_directories(root + "/telecom/pb");
  }
  void TearDown() override {
    if (bta_pbs_cb.state != BTA_PBS_IDLE_ST) {
      BTA_PbsDisable();
      Run();
    }
    std::error_code ec;
    std::filesystem::remove_all(tmp, ec);
    zivo::fake::Reset();
  }
  void Run() { pbtest::Run(); }
  void Enable(UINT32 features = 0x0C) {
    BTA_PbsEnable(0, "Phonebook", root.c_str(), FALSE, 0, NULL, Record, 0, features, 3);
    Run();
    auto en = Take(BTA_PBS_ENABLE_EVT);
    ASSERT_EQ(1u, en.size());
    ASSERT_EQ(BTA_PBS_OK, en[0].status);
    ASSERT_EQ(BTA_PBS_LISTEN_ST, bta_pbs_cb.state);
  }
  uint16_t Port() const {
    tOBX_SR_SESS_CB *p = obx_sr_get_scb(bta_pbs_cb.obx_handle);
    return p != nullptr ? p->ll_cb.port.port_handle : 0;
  }
  std::vector<Bytes> Send(const Bytes &pkt) {
    obxtest::Port(Port()).written.clear();
    obxtest::PeerSends(Port(), pkt);
    Run();
    return Written();
  }
  /* The packets the server sent since the last send or call. */
  std::vector<Bytes> Written() {
    uint16_t h = Port();
    Assembler a;
    a.Feed(obxtest::Port(h).written);
    obxtest::Port(h).written.clear();
    std::vector<Bytes> out;
    while (auto p = a.Next())
      out.push_back(*p);
    return out;
  }
  Bytes Ask(const Bytes &pkt) {
    auto r = Send(pkt);
    return r.size() == 1 ? r[0] : Bytes();
  }
  /* Connects; `features` sends PbapSupportedFeatures. */
  void Connect(std::optional<uint32_t> features = 0x0C, uint16_t mtu = 8192) {
    client = Client(mtu);
    obxtest::PeerConnects(Port(), peer);
    std::vector<Bytes> h = {HdrBytes(kTarget, kPbapTarget)};
    if (features)
      h.push_back(PbParams({PbNum(kPbFeatures, *features, 4)}));
    Bytes rsp = Ask(client.Connect(h));
    ASSERT_FALSE(rsp.empty());
    ASSERT_EQ(kOk, rsp[0]);
    client.OnConnectRsp(rsp);
    ASSERT_EQ(BTA_PBS_CONN_ST, bta_pbs_cb.state);
    ASSERT_EQ(1u, Take(BTA_PBS_OPEN_EVT).size());
  }
  /* A pull: the first GET, then empty GETs while the server answers Continue. */
  std::vector<Bytes> Pull(const Bytes &first) {
    std::vector<Bytes> out;
    Bytes rsp = Ask(first);
    while (!rsp.empty()) {
      out.push_back(rsp);
      if (rsp[0] != kContinue)
        break;
      rsp = Ask(client.Get(true, {}));
    }
    return out;
  }
  std::vector<PbsEvent> Take(tBTA_PBS_EVT event) {
    std::vector<PbsEvent> out, rest;
    for (const PbsEvent &e : g_events)
      (e.event == event ? out : rest).push_back(e);
    g_events = rest;
    return out;
  }
  /* The records forwarded for one call-out event. */
  std::vector<std::vector<UINT8>> Forwarded(UINT16 event) {
    std::vector<std::vector<UINT8>> out;
    for (auto &f : pbtest::g_forwarded)
      if (f.module == ZIVO_SV_MODULE_PBS && f.event == event)
        out.push_back(f.data);
    return out;
  }
  Bytes SetPath(uint8_t flags, std::optional<std::string> name) {
    std::vector<Bytes> h;
    if (name)
      h.push_back(HdrText(kName, *name));
    return Ask(client.SetPath(flags, h));
  }

  std::string tmp, root;
  Client client;
  BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x31};
};

// An enable that no buffer carried registers nothing with the system manager, which then has
// nothing to disable for it; the next enable starts the server.
TEST_F(Pbs, AnEnableNoBufferCarriedRegistersNothing) {
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    EXPECT_EQ(BTA_NO_RESOURCES,
              BTA_PbsEnable(0, "Phonebook", root.c_str(), FALSE, 0, NULL, Record, 0, 0x0C, 3));
  }
  Run();
  EXPECT_FALSE(bta_sys_is_register(BTA_ID_PBS));
  Enable();
  EXPECT_TRUE(bta_sys_is_register(BTA_ID_PBS));
}

TEST_F(Pbs, FoldersUnderTheRootAreEnteredOnlyWhenAllowed) {
  Enable();
  Connect();
  struct Case {
    uint8_t flags;
    std::optional<std::string> name;
    std::optional<tBTA_PBS_ACCESS_TYPE> access;
    uint8_t rsp;
    bool asked;
    const char *why;
  } cases[] = {
      {0x03, std::nullopt, {}, kNotFound, false, "backup at the root"},
      {0x01, std::nullopt, {}, kBadRequest, false, "backup with creation allowed"},
      {0x02, std::string("foo"), {}, kBadRequest, false, "a name outside the tree"},
      {0x02, std::string(".."), {}, kBadRequest, false, "a parent component"},
      {0x02, std::string("ich"), {}, kNotFound, false, "a permitted name absent on disk"},
      {0x02, std::string("telecom"), BTA_PBS_ACCESS_TYPE_FORBID, kUnauthorized, true,
       "refused by the owner"},
      {0x02, std::string("telecom"), BTA_PBS_ACCESS_TYPE_ALLOW, kOk, true, "allowed"},
      {0x02, std::string("pb"), BTA_PBS_ACCESS_TYPE_ALLOW, kOk, true, "one level further"},
      {0x03, std::nullopt, {}, kOk, false, "back up"},
      {0x02, std::nullopt, {}, kOk, false, "no name: the root"},
  };
  for (const Case &c : cases) {
    g_owner.access = c.access;
    Bytes rsp = SetPath(c.flags, c.name);
    ASSERT_FALSE(rsp.empty()) << c.why;
    EXPECT_EQ(c.rsp, rsp[0]) << c.why;
    auto acc = Take(BTA_PBS_ACCESS_EVT);
    auto cmpl = Take(BTA_PBS_OPER_CMPL_EVT);
    if (c.asked) {
      ASSERT_EQ(1u, acc.size()) << c.why;
      EXPECT_EQ(BTA_PBS_OPER_SET_PB, acc[0].oper);
      EXPECT_EQ(std::string(bta_pbs_cb.p_workdir).size() > 0, true);
    } else {
      EXPECT_TRUE(acc.empty()) << c.why;
    }
    /* Every SetPath that began an operation reports its end. */
    if (c.flags != 0x01) {
      ASSERT_EQ(1u, cmpl.size()) << c.why;
      EXPECT_EQ(c.rsp == kOk ? BTA_PBS_OK : BTA_PBS_FAIL, cmpl[0].status) << c.why;
    }
  }
  EXPECT_EQ(root, bta_pbs_cb.p_workdir);
  /* The owner was asked with the full path. */
  g_owner.access = BTA_PBS_ACCESS_TYPE_ALLOW;
  SetPath(0x02, std::string("telecom"));
  auto cmpl = Take(BTA_PBS_OPER_CMPL_EVT);
  ASSERT_EQ(1u, cmpl.size());
  EXPECT_EQ(root + "/telecom", cmpl[0].name);
}

// A peer that answers the server's challenge: once the owner's password is given, the
// connection is the peer's own, with its address and packet size, in the open event and in
// the access requests.
TEST_F(Pbs, AnAuthenticatedPeerIsKnownByItsAddressAndPacketSize) {
  const char realm[] = "book";
  BTA_PbsEnable(0, "Phonebook", root.c_str(), TRUE, sizeof(realm) - 1, (const UINT8 *)realm, Record,
                0, 0x0C, 3);
  Run();
  ASSERT_EQ(1u, Take(BTA_PBS_ENABLE_EVT).size());
  client = Client(4000);
  obxtest::PeerConnects(Port(), peer);
  Bytes target = HdrBytes(kTarget, kPbapTarget);
  Bytes rsp = Ask(client.Connect({target}));
  ASSERT_FALSE(rsp.empty());
  ASSERT_EQ(kUnauthorized, rsp[0]);
  auto answer = client.Answer(rsp, "secret");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(Send(client.Connect({target, *answer})).empty());
  ASSERT_EQ(1u, Take(BTA_PBS_AUTH_EVT).size());
  BTA_PbsAuthRsp("secret", nullptr);
  Run();
  std::vector<Bytes> out = Written();
  ASSERT_EQ(1u, out.size());
  ASSERT_EQ(kOk, out[0][0]);
  client.OnConnectRsp(out[0]);
  ASSERT_EQ(BTA_PBS_CONN_ST, bta_pbs_cb.state);
  const std::vector<UINT8> addr(peer, peer + BD_ADDR_LEN);
  auto open = Take(BTA_PBS_OPEN_EVT);
  ASSERT_EQ(1u, open.size());
  EXPECT_EQ(addr, open[0].addr);
  EXPECT_EQ(addr, std::vector<UINT8>(bta_pbs_cb.bd_addr, bta_pbs_cb.bd_addr + BD_ADDR_LEN));
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(bta_pbs_cb.obx_handle);
  ASSERT_NE(nullptr, p_scb);
  EXPECT_NE(0, bta_pbs_cb.peer_mtu);
  EXPECT_EQ(p_scb->ll_cb.comm.tx_mtu, bta_pbs_cb.peer_mtu);
  g_owner.body = "BEGIN:VCARD\r\nEND:VCARD\r\n";
  auto r = Pull(PcePull(client, "telecom/pb.vcf", "x-bt/phonebook"));
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(kOk, r.back()[0]);
  auto acc = Take(BTA_PBS_ACCESS_EVT);
  ASSERT_EQ(1u, acc.size());
  EXPECT_EQ(addr, acc[0].addr);
}

// The owner's answer to a pull whose peer has left comes after the next peer's pull of the same
// operation was asked: it is swallowed, and only the answer to the second ask decides it.
TEST_F(Pbs, AnAnswerForAPeerThatLeftNeverDecidesTheNextPeersRequest) {
  Enable();
  Connect();
  g_owner.access.reset();
  g_owner.body = "BEGIN:VCARD\r\nEND:VCARD\r\n";
  EXPECT_TRUE(Send(PcePull(client, "telecom/pb.vcf", "x-bt/phonebook")).empty());
  auto first = Take(BTA_PBS_ACCESS_EVT);
  ASSERT_EQ(1u, first.size());
  uint16_t h = Port();
  obxtest::Port(h).mgmt_cb(PORT_ERR_PEER_CONNECTION, h);
  Run();
  Connect();
  EXPECT_TRUE(Send(PcePull(client, "telecom/pb.vcf", "x-bt/phonebook")).empty());
  ASSERT_EQ(1u, Take(BTA_PBS_ACCESS_EVT).size());
  auto owner_answers = [&](tBTA_PBS_ACCESS_TYPE a) {
    BTA_PbsAccessRsp(first[0].oper, a, first[0].name.c_str());
    Run();
    return Written();
  };
  EXPECT_TRUE(owner_answers(BTA_PBS_ACCESS_TYPE_ALLOW).empty());
  EXPECT_EQ(first[0].oper, bta_pbs_cb.acc_active);
  std::vector<Bytes> rsp = owner_answers(BTA_PBS_ACCESS_TYPE_FORBID);
  ASSERT_EQ(1u, rsp.size());
  EXPECT_EQ(kUnauthorized, rsp[0][0]);
}

TEST_F(Pbs, PutActionAndASecondConnectAreRefusedWithoutReachingTheOwner) {
  Enable();
  Connect();
  g_events.clear();
  Bytes put = Ask(client.Put(true, {HdrText(kName, "x.vcf"), HdrBytes(kEndOfBody, {'a'})}));
  ASSERT_FALSE(put.empty());
  EXPECT_EQ(kBadRequest, put[0]);
  Bytes action = Ask(Request(
      kAction, {Hdr4(kConnectionId, *client.conn_id()), HdrText(kName, "a"), Hdr1(0x94, 0)}));
  ASSERT_FALSE(action.empty());
  EXPECT_EQ(0xD1, action[0]);
  /* The engine refuses a Connect on a connected session before it reaches the module. */
  Bytes again = Ask(client.Connect({HdrBytes(kTarget, kPbapTarget)}));
  ASSERT_FALSE(again.empty());
  EXPECT_NE(kOk, again[0]);
  EXPECT_TRUE(g_events.empty());
  EXPECT_EQ(BTA_PBS_CONN_ST, bta_pbs_cb.state);
  /* The first connection still serves. */
  g_owner.body = "BEGIN:VCARD\r\nEND:VCARD\r\n";
  auto r = Pull(PcePull(client, "telecom/pb.vcf", "x-bt/phonebook"));
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(kOk, r.back()[0]);
}

TEST_F(Pbs, PhonebookPullCarriesCountersAndTheOwnersBytes) {
  Enable(0x0C);
  Connect(0x0C, 1024);
  g_owner.body.assign(3000, 'v');
  for (size_t i = 0; i < g_owner.body.size(); i++)
    g_owner.body[i] = (char)('a' + i % 26);
  auto r = Pull(PcePull(client, "telecom/pb.vcf", "x-bt/phonebook"));
  ASSERT_GE(r.size(), 3u);
  Parsed first = Parse(r[0]);
  EXPECT_EQ(kContinue, first.code);
  auto params = PbParamsOf(first);
  ASSERT_EQ(3u, params.size());
  EXPECT_EQ(kPbPrimaryVersion, params[0].tag);
  EXPECT_EQ(Bytes(16, 0x11), params[0].value);
  EXPECT_EQ(kPbSecondaryVersion, params[1].tag);
  EXPECT_EQ(Bytes(16, 0x22), params[1].value);
  EXPECT_EQ(kPbDatabaseId, params[2].tag);
  EXPECT_EQ(Bytes(16, 0x33), params[2].value);
  Parsed last = Parse(r.back());
  EXPECT_EQ(kOk, last.code);
  EXPECT_NE(nullptr, last.Find(kEndOfBody));
  EXPECT_EQ(g_owner.body, PbBodyOf(r));
  /* The owner was asked in order: access, information, pull, then data. */
  auto acc = Take(BTA_PBS_ACCESS_EVT);
  ASSERT_EQ(1u, acc.size());
  EXPECT_EQ(root + "/telecom/pb.vcf", acc[0].name);
  ASSERT_EQ(1u, Forwarded(ZIVO_SV_PBS_CO_PB_INFO_REQ).size());
  auto info = Forwarded(ZIVO_SV_PBS_CO_PB_INFO_REQ)[0];
  EXPECT_EQ(0, info[ZIVO_PBS_GI_PB_SIZE]);
  EXPECT_EQ(1, info[ZIVO_PBS_GI_PRI_VER]);
  EXPECT_EQ(1, info[ZIVO_PBS_GI_SEC_VER]);
  EXPECT_EQ(1, info[ZIVO_PBS_GI_DB_ID]);
  EXPECT_EQ(1u, Forwarded(ZIVO_SV_PBS_CO_PULL_REQ).size());
  EXPECT_GE(Forwarded(ZIVO_SV_PBS_CO_DATA_REQ).size(), 3u);
  auto cmpl = Take(BTA_PBS_OPER_CMPL_EVT);
  ASSERT_EQ(1u, cmpl.size());
  EXPECT_EQ(BTA_PBS_OK, cmpl[0].status);
}

// The call-out's answer to the server's open finds no buffer: it is kept and posted once a buffer
// is free, so that the peer's pull is answered (lost, the peer's GET would wait for good, and so
// would a close or abort, which waits for the answer).
TEST_F(Pbs, AnOpenAnswerNoBufferCarriedIsPostedOnceABufferIsFree) {
  Enable(0x0C);
  Connect(0x0C, 1024);
  g_owner.body = "BEGIN:VCARD\r\nEND:VCARD\r\n";
  zivo::fake::PoolDrain drain;
  pbtest::g_on_forward = [&drain](const pbtest::Forwarded &f) {
    if (f.module == ZIVO_SV_MODULE_PBS && f.event == ZIVO_SV_PBS_CO_PULL_REQ)
      drain.Hold();  // the open's answer follows at once
    OnForward(f);
  };
  EXPECT_TRUE(Send(PcePull(client, "telecom/pb.vcf", "x-bt/phonebook")).empty());
  pbtest::g_on_forward = OnForward;
  drain.Release();
  Run();
  std::vector<Bytes> r = Written();
  ASSERT_EQ(1u, r.size());
  while (r.back()[0] == kContinue) {
    auto more = Send(client.Get(true, {}));
    ASSERT_EQ(1u, more.size());
    r.push_back(more[0]);
  }
  EXPECT_EQ(kOk, r.back()[0]);
  EXPECT_EQ(g_owner.body, PbBodyOf(r));
  Run();
  EXPECT_TRUE(Written().empty());
}

// A data request never reaches the owner and no buffer carries its failed answer, which waits for
// the next settle run a second away. Within that second the server goes down and up, a peer
// connects and pulls again: the answer kept for the ended session does not end the new pull,
// which the owner's own answer serves.
TEST_F(Pbs, AFailedAnswerKeptForAnEndedSessionDoesNotEndTheNextPull) {
  Enable(0);
  Connect();
  g_owner.body = "BEGIN:VCARD\r\nEND:VCARD\r\n";
  zivo::fake::PoolDrain drain;
  pbtest::g_refuse_forward = [&drain](const pbtest::Forwarded &f) {
    if (f.module != ZIVO_SV_MODULE_PBS || f.event != ZIVO_SV_PBS_CO_DATA_REQ)
      return false;
    drain.Hold();  // nor does a buffer carry the failed answer
    return true;
  };
  obxtest::g_hold_settle = true;
  EXPECT_TRUE(Send(PcePull(client, "telecom/pb.vcf", "x-bt/phonebook")).empty());
  pbtest::g_refuse_forward = nullptr;
  drain.Release();

  BTA_PbsDisable();
  Run();
  Enable(0);
  Connect();
  g_owner.answer_data = false;
  EXPECT_TRUE(Send(PcePull(client, "telecom/pb.vcf", "x-bt/phonebook")).empty());
  ASSERT_TRUE(bta_pbs_cb.cout_active);
  Take(BTA_PBS_OPER_CMPL_EVT);
  obxtest::g_hold_settle = false;
  Run();
  EXPECT_TRUE(Written().empty()) << "the ended session's failed answer ended the new pull";
  EXPECT_TRUE(Take(BTA_PBS_OPER_CMPL_EVT).empty());

  g_owner.answer_data = true;
  OnForward(pbtest::g_forwarded.back());
  Run();
  std::vector<Bytes> r = Written();
  ASSERT_EQ(1u, r.size());
  EXPECT_EQ(kOk, r[0][0]);
  EXPECT_EQ(g_owner.body, PbBodyOf(r));
}

TEST_F(Pbs, SizeQueryAnswersPhonebookSizeWithoutBody) {
  Enable(0);
  Connect();
  g_owner.pb_size = 0x0123;
  auto r =
      Pull(PcePull(client, "telecom/pb.vcf", "x-bt/phonebook", {PbNum(kPbMaxListCount, 0, 2)}));
  ASSERT_EQ(1u, r.size());
  Parsed p = Parse(r[0]);
  EXPECT_EQ(kOk, p.code);
  auto params = PbParamsOf(p);
  ASSERT_EQ(1u, params.size());
  EXPECT_EQ((Triplet{kPbPhonebookSize, {0x01, 0x23}}), params[0]);
  EXPECT_EQ(nullptr, p.Find(kBody));
  EXPECT_EQ(nullptr, p.Find(kEndOfBody));
  EXPECT_TRUE(Forwarded(ZIVO_SV_PBS_CO_DATA_REQ).empty());
  auto info = Forwarded(ZIVO_SV_PBS_CO_PB_INFO_REQ);
  ASSERT_EQ(1u, info.size());
  EXPECT_EQ(1, info[0][ZIVO_PBS_GI_PB_SIZE]);
}

/* The listing entries of a document, one per line between the head and the closing tag. */
static std::vector<std::string> Lines(const std::string &doc) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < doc.size()) {
    size_t nl = doc.find('\n', pos);
    if (nl == std::string::npos) {
      out.push_back(doc.substr(pos));
      break;
    }
    out.push_back(doc.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

TEST_F(Pbs, ListingEscapesNamesSkipsEmptyHandlesAndKeepsLinesWhole) {
  Enable(0);
  Connect(0x03, 400);
  g_owner.entries = {{"0.vcf", "Owner"},
                     {"", "nobody"},
                     {".", "dot"},
                     {"..", "dots"},
                     {"1.vcf", "a&b <c> \"d\" 'e"}};
  for (int i = 2; i < 30; i++)
    g_owner.entries.push_back({std::to_string(i) + ".vcf", "Name " + std::to_string(i)});
  g_owner.batch = 4;
  auto r = Pull(PcePull(client, "", "x-bt/vcard-listing", {PbNum(kPbMaxListCount, 100, 2)}));
  ASSERT_GE(r.size(), 3u);
  std::string doc = PbBodyOf(r);
  const std::string head =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE vcard-listing SYSTEM \"vcard-listing.dtd\">\n"
      "<vCard-listing version=\"1.0\">\n";
  ASSERT_EQ(104u, head.size());
  EXPECT_EQ(head, doc.substr(0, 104));
  auto lines = Lines(doc.substr(104));
  ASSERT_EQ(31u, lines.size());
  EXPECT_EQ(" <card handle = \"0.vcf\" name = \"Owner\"/>", lines[0]);
  EXPECT_EQ(" <card handle = \"1.vcf\" name = \"a&amp;b &lt;c&gt; &quot;d&quot; &apos;e\"/>",
            lines[1]);
  EXPECT_EQ("</vCard-listing>", lines.back());
  std::string err;
  EXPECT_TRUE(XmlWellFormed(doc, &err)) << err;
  /* Each packet ends with a whole line; only the last holds the closing tag. */
  for (size_t i = 0; i < r.size(); i++) {
    std::string piece = PbBodyOf({r[i]});
    bool last = i + 1 == r.size();
    EXPECT_EQ(last ? kOk : kContinue, r[i][0]);
    EXPECT_EQ(last, piece.find("</vCard-listing>") != std::string::npos);
    if (!last) {
      EXPECT_EQ('\n', piece.back()) << "packet " << i;
    }
    EXPECT_LE(r[i].size(), 400u);
  }
}

// A listing to a peer of the smallest packet size: a line longer than a packet's room (a long
// name whose characters are all escaped) goes on in the next packets instead of being left out,
// and the owner's handles are escaped as names are: the document is well-formed and parses back
// into every entry, handles and names as the owner gave them.
TEST_F(Pbs, ListingLinesLongerThanAPacketGoOnAndHandlesAreEscaped) {
  Enable(0);
  Connect(0x03, 255);
  g_owner.entries = {{"0.vcf", "Owner"},
                     {"a\"&<b>'.vcf", "odd handle"},
                     {"2.vcf", std::string(127, '&')},
                     {"3.vcf", std::string(127, 'N')}};
  for (int i = 4; i < 14; i++)
    g_owner.entries.push_back({std::to_string(i) + ".vcf", "Name " + std::to_string(i)});
  auto r = Pull(PcePull(client, "", "x-bt/vcard-listing", {PbNum(kPbMaxListCount, 100, 2)}));
  ASSERT_GE(r.size(), 3u);
  for (size_t i = 0; i < r.size(); i++) {
    EXPECT_LE(r[i].size(), 255u) << i;
    EXPECT_EQ(i + 1 == r.size() ? kOk : kContinue, r[i][0]) << i;
  }
  std::string doc = PbBodyOf(r), err;
  EXPECT_TRUE(XmlWellFormed(doc, &err)) << err << doc;
  std::vector<tXML_VLIST_ENTRY> entries(64);
  tXML_VLIST_PARSER parser;
  XML_VlistInit(&parser, entries.data(), (UINT16)entries.size());
  Bytes bytes(doc.begin(), doc.end()), out(8000);
  UINT16 left = (UINT16)out.size(), n = 0;
  EXPECT_EQ(XML_VLIST_END_LIST,
            XML_VlistParse(&parser, bytes.data(), (UINT16)bytes.size(), out.data(), &left, &n));
  std::vector<std::pair<std::string, std::string>> got;
  for (UINT16 i = 0; i < n; i++)
    got.push_back({std::string((const char *)entries[i].handle, entries[i].handle_len),
                   std::string((const char *)entries[i].name, entries[i].name_len)});
  EXPECT_EQ(g_owner.entries, got);
}

TEST_F(Pbs, IndexOnlyListingAnswersTheEntriesDelivered) {
  Enable(0);
  Connect();
  g_owner.entries = {{"0.vcf", "a"}, {"", "skipped"}, {"1.vcf", "b"}, {"2.vcf", "c"}};
  g_owner.batch = 2;
  auto r = Pull(PcePull(client, "", "x-bt/vcard-listing", {PbNum(kPbMaxListCount, 0, 2)}));
  ASSERT_EQ(1u, r.size());
  Parsed p = Parse(r[0]);
  EXPECT_EQ(kOk, p.code);
  EXPECT_EQ(std::optional<uint64_t>(4), PbNumOf(p, kPbPhonebookSize));
  EXPECT_EQ(nullptr, p.Find(kBody));
  EXPECT_EQ(nullptr, p.Find(kEndOfBody));
}

TEST_F(Pbs, ApplicationParametersAndTypesAreReadAsTheFeaturesAllow) {
  struct Case {
    std::optional<uint32_t> peer_features;
    UINT32 local_features;
    std::string name, type;
    bool nul;
    std::vector<Triplet> params;
    uint8_t rsp;        /* first response code */
    tBTA_PBS_OPER oper; /* operation the owner is asked for (0: none) */
    UINT8 obj_type;     /* object type when asked */
    UINT64 filter;      /* in the pull request record */
    UINT64 selector;
  } cases[] = {
      {std::nullopt,
       0x1C,
       "telecom/pb.vcf",
       "x-bt/phonebook",
       true,
       {PbNum(kPbPropertySelector, 0, 8)},
       kContinue,
       1,
       1,
       0x1FFFFFFF,
       0},
      {std::nullopt,
       0x1C,
       "telecom/pb.vcf",
       "x-bt/phonebook",
       true,
       {PbNum(kPbPropertySelector, 0xE0000001, 8), PbNum(kPbVcardSelector, 5, 8)},
       kContinue,
       1,
       1,
       1,
       0},
      {0x10,
       0x10,
       "telecom/pb.vcf",
       "x-bt/phonebook",
       true,
       {PbNum(kPbPropertySelector, 0xE0000001, 8), PbNum(kPbVcardSelector, 5, 8)},
       kContinue,
       1,
       1,
       0xE0000001,
       5},
      {0x10,
       0x00,
       "telecom/ich.vcf",
       "x-bt/phonebook",
       true,
       {PbNum(kPbVcardSelector, 5, 8)},
       kContinue,
       1,
       2,
       0,
       0},
      {0x03, 0, "telecom/spd.vcf", "x-bt/vcard-listing", true, {}, kContinue, 3, 6, 0, 0},
      {0x03, 0, "spd", "x-bt/vcard-listing", true, {}, kContinue, 3, 1, 0, 0},
      {0x03, 0, "ich", "x-bt/vcard-listing", true, {}, kContinue, 3, 2, 0, 0},
      {0x03, 0, "1.vcf", "x-bt/vcard", true, {}, kContinue, 4, 0, 0, 0},
      {0x03, 0, "1.vcf", "x-bt/vcard", false, {}, kContinue, 4, 0, 0, 0},
      {0x03, 0, "1.vcf", "x-bt/vcar", true, {}, kBadRequest, 0, 0, 0, 0},
      {0x03, 0, "1.vcf", "x-bt/vcard-listingx", false, {}, kBadRequest, 0, 0, 0, 0},
      {0x03, 0, "../pb.vcf", "x-bt/phonebook", true, {}, kBadRequest, 0, 0, 0, 0},
      {0x03, 0, "telecom/../../pb.vcf", "x-bt/phonebook", true, {}, kBadRequest, 0, 0, 0, 0},
      {0x03, 0, "/etc/pb.vcf", "x-bt/phonebook", true, {}, kBadRequest, 0, 0, 0, 0},
      {0x03, 0, "telecom\\pb.vcf", "x-bt/phonebook", true, {}, kBadRequest, 0, 0, 0, 0},
      {0x03, 0, "telecom/\x01.vcf", "x-bt/phonebook", true, {}, kBadRequest, 0, 0, 0, 0},
      {0x03, 0, "telecom//pb.vcf", "x-bt/phonebook", true, {}, kBadRequest, 0, 0, 0, 0},
      {0x03, 0, "", "x-bt/phonebook", true, {}, kBadRequest, 0, 0, 0, 0},
  };
  int i = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << i++ << " " << c.type << " " << c.name);
    TearDown();
    SetUp();
    Enable(c.local_features);
    Connect(c.peer_features);
    g_owner.body = "BEGIN:VCARD\r\nEND:VCARD\r\n";
    g_owner.entries = {{"0.vcf", "a"}};
    std::string name = c.name;
    Bytes first = PcePull(client, name, c.type, c.params, c.nul);
    Bytes rsp = Ask(first);
    ASSERT_FALSE(rsp.empty());
    EXPECT_EQ(c.oper == 0 ? c.rsp : (uint8_t)(rsp[0] == kOk ? kOk : kContinue), rsp[0]);
    auto acc = Take(BTA_PBS_ACCESS_EVT);
    if (c.oper == 0) {
      EXPECT_TRUE(acc.empty());
      continue;
    }
    ASSERT_EQ(1u, acc.size());
    EXPECT_EQ(c.oper, acc[0].oper);
    EXPECT_EQ(c.obj_type, acc[0].obj_type);
    if (c.oper == BTA_PBS_OPER_PULL_PB) {
      auto pull = Forwarded(ZIVO_SV_PBS_CO_PULL_REQ);
      ASSERT_EQ(1u, pull.size());
      EXPECT_EQ(c.filter, zivo_pbs_get64(pull[0].data() + ZIVO_PBS_PU_FILTER));
      EXPECT_EQ(c.selector, zivo_pbs_get64(pull[0].data() + ZIVO_PBS_PU_SELECTOR));
    }
  }
}

// The application closes just as the link goes (its close finds no peer) while the owner still
// owes the data of a pull: the close waits for that answer as a peer's close does and is
// reported once; the answer ends the old session, and the next peer's pull is served.
TEST_F(Pbs, ACloseThatFindsNoPeerWaitsForTheOutstandingAnswer) {
  Enable(0);
  Connect();
  g_owner.answer_data = false;
  g_owner.body = "BEGIN:VCARD\r\nEND:VCARD\r\n";
  EXPECT_TRUE(Send(PcePull(client, "telecom/pb.vcf", "x-bt/phonebook")).empty());
  ASSERT_EQ(1u, Forwarded(ZIVO_SV_PBS_CO_DATA_REQ).size());
  ASSERT_TRUE(bta_pbs_cb.cout_active);
  /* The application's close overtakes the link's close indication, held back until it ran. */
  uint16_t h = Port();
  obxtest::Port(h).connected = false;
  obxtest::Port(h).mgmt_cb(PORT_ERR_PEER_CONNECTION, h);
  obxtest::RunStack();
  std::vector<BT_HDR *> held;
  while (BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2))
    held.push_back(p);
  BTA_PbsClose();
  Run();
  EXPECT_EQ(0u, Take(BTA_PBS_CLOSE_EVT).size()) << "the close did not wait for the answer";
  bta_pbs_ci_read(-1, 0, BTA_PBS_CO_OK, FALSE);
  for (BT_HDR *p : held)
    bta_sys_event(p);
  Run();
  EXPECT_EQ(1u, Take(BTA_PBS_CLOSE_EVT).size());
  EXPECT_FALSE(bta_pbs_cb.cout_active);
  EXPECT_EQ(BTA_PBS_LISTEN_ST, bta_pbs_cb.state);
  g_owner.answer_data = true;
  Connect();
  auto r = Pull(PcePull(client, "telecom/pb.vcf", "x-bt/phonebook"));
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(kOk, r.back()[0]);
}

TEST_F(Pbs, AbortDuringACallOutIsAnsweredWhenTheAnswerArrives) {
  Enable(0);
  Connect();
  g_owner.answer_data = false;
  g_owner.body = "BEGIN:VCARD\r\nEND:VCARD\r\n";
  EXPECT_TRUE(Send(PcePull(client, "telecom/pb.vcf", "x-bt/phonebook")).empty());
  ASSERT_EQ(1u, Forwarded(ZIVO_SV_PBS_CO_DATA_REQ).size());
  EXPECT_TRUE(Send(client.Abort()).empty()) << "the data request is still out";
  bta_pbs_ci_read(-1, 0, BTA_PBS_CO_OK, FALSE);
  uint16_t h = Port();
  Run();
  Assembler a;
  a.Feed(obxtest::Port(h).written);
  std::vector<Bytes> rsps;
  while (auto p = a.Next())
    rsps.push_back(*p);
  ASSERT_FALSE(rsps.empty());
  EXPECT_EQ(kOk, rsps.back()[0]) << "the Abort's answer";
  auto cmpl = Take(BTA_PBS_OPER_CMPL_EVT);
  ASSERT_EQ(1u, cmpl.size());
  EXPECT_EQ(BTA_PBS_FAIL, cmpl[0].status);
  EXPECT_EQ(BTA_PBS_OPER_NONE, bta_pbs_cb.obx_oper);
}

TEST_F(Pbs, ListingInTelecomItselfIsNotFound) {
  Enable(0);
  Connect();
  g_owner.access = BTA_PBS_ACCESS_TYPE_ALLOW;
  ASSERT_EQ(kOk, SetPath(0x02, std::string("telecom"))[0]);
  g_events.clear();
  Bytes rsp = Ask(PcePull(client, "", "x-bt/vcard-listing"));
  ASSERT_FALSE(rsp.empty());
  EXPECT_EQ(kNotFound, rsp[0]);
  EXPECT_TRUE(Take(BTA_PBS_ACCESS_EVT).empty());
}

}  // namespace
