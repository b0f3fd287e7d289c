// The phonebook client module over the real OBEX engine on the fake port pair, with the remote
// phonebook server played by the PSE script of tests/support: the search it asks and the record
// it picks, the Connect, the requests of pulls and listings on the wire, the written pieces and
// the events, abort and the guard timer. The search is answered by the test: SDP's search
// request is replaced at link level and the records are built as the SDP client stores them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bta/pb/bta_pbc_int.h"
#include "bta/sys/bta_sys_ci.h"
#include "bta/pb/bta_pbs_int.h"
#include "fake_gki.h"
#include "fts_harness.h"
#include "obex_pb_scripts.h"
#include "obx_ports.h"
#include "pb_test_util.h"
#include "pool_drain.h"
#include "sdp_disc_record.h"
#include "sec_records.h"
#include "server/pb/zivo_sv_pbc.h"

using namespace obxpeer;

namespace {

struct SdpReq {
  int searches = 0;
  tSDP_DISCOVERY_DB *p_db = nullptr;
  tSDP_DISC_CMPL_CB *p_cb = nullptr;
};
SdpReq g_sdp;

}  // namespace

extern "C" BOOLEAN __wrap__Z33SDP_ServiceSearchAttributeRequestPhP17tSDP_DISCOVERY_DBPFvtE(
    UINT8 *, tSDP_DISCOVERY_DB *p_db, tSDP_DISC_CMPL_CB *p_cb) {
  g_sdp.searches++;
  g_sdp.p_db = p_db;
  g_sdp.p_cb = p_cb;
  return TRUE;
}

namespace {

struct PbcEvent {
  tBTA_PBC_EVT event;
  UINT8 status = 0;
  std::string data;
  bool final = false;
  bool has_param = false;
  tBTA_PBC_PB_PARAM pb = {};
  tBTA_PBC_OPEN open = {};
  UINT16 bytes = 0;
};
std::vector<PbcEvent> g_pbc_events;
std::string g_written; /* what the write call-outs carried */
bool g_hold_writes = false;

void Record(tBTA_PBC_EVT event, tBTA_PBC *p) {
  PbcEvent e{event};
  if (p != nullptr) {
    switch (event) {
      case BTA_PBC_OPEN_EVT:
        e.open = p->open;
        e.status = p->open.status;
        break;
      case BTA_PBC_CLOSE_EVT:
        e.status = p->close.status;
        break;
      case BTA_PBC_LIST_EVT:
        e.status = p->list.status;
        e.final = p->list.final;
        if (p->list.data != nullptr)
          e.data.assign((const char *)p->list.data, p->list.len);
        if (p->list.p_param != nullptr) {
          e.has_param = true;
          e.pb = *p->list.p_param;
        }
        break;
      case BTA_PBC_PHONEBOOK_EVT:
        e.pb = p->pb;
        break;
      case BTA_PBC_PROGRESS_EVT:
        e.bytes = p->prog.bytes;
        break;
      case BTA_PBC_ENABLE_EVT:
        e.status = p->status;
        break;
      default:
        e.status = p->getfile.status;
        break;
    }
  }
  g_pbc_events.push_back(e);
}

void OnPbcForward(const pbtest::Forwarded &f) {
  if (f.module != ZIVO_SV_MODULE_PBC || f.event != ZIVO_SV_PBC_CO_WRITE)
    return;
  tZIVO_SV_PBC_CO_WRITE rec;
  memcpy(&rec, f.data.data(), sizeof(rec));
  g_written.append(f.data.begin() + sizeof(rec), f.data.end());
  if (!g_hold_writes)
    bta_pbc_ci_write(rec.fd, BTA_PBC_CO_OK, rec.evt, rec.bd_addr);
}

class Pbc : public ::testing::Test {
 protected:
  void SetUp() override {
    fttest::FtsStackReset();
    memset(&bta_pbc_cb, 0, sizeof(bta_pbc_cb));
    pbtest::Reset();
    pbtest::g_on_forward = OnPbcForward;
    g_sdp = SdpReq();
    g_pbc_events.clear();
    g_written.clear();
    g_hold_writes = false;
    BTA_PbcEnable(Record, 0, local_features);
    Run();
    ASSERT_EQ(1u, Take(BTA_PBC_ENABLE_EVT).size());
  }
  void TearDown() override {
    /* A block released by its guard leaves the engine's session to its own end: the link goes
     * here so that the engine lets go of what it holds. */
    uint16_t port = Port() != 0 ? Port() : opened_port;
    if (port != 0 && obxtest::Port(port).in_use && obxtest::Port(port).mgmt_cb != nullptr) {
      obxtest::Port(port).mgmt_cb(PORT_CLOSED, port);
      Run();
    }
    /* Blocks a test left waiting (an open still searching) give back what they hold. */
    for (tBTA_PBC_CCB &ccb : bta_pbc_cb.ccb)
      bta_pbc_initialize(&ccb);
    zivo::fake::Reset();
  }
  void Run() { pbtest::Run(); }
  uint16_t Port() const {
    tOBX_CL_CB *p = obx_cl_get_cb(bta_pbc_cb.ccb[0].obx_handle);
    uint16_t h = p != nullptr ? p->ll_cb.port.port_handle : 0;
    return h >= 1 && h <= MAX_RFC_PORTS && obxtest::ports.port[h - 1].in_use ? h : 0;
  }
  std::vector<Bytes> Sent() {
    std::vector<Bytes> out;
    if (Port() == 0)
      return out;
    obxtest::FakePort &port = obxtest::Port(Port());
    Assembler a;
    a.Feed(port.written);
    port.written.clear();
    while (auto p = a.Next())
      out.push_back(*p);
    return out;
  }
  Bytes One() {
    auto s = Sent();
    return s.size() == 1 ? s[0] : Bytes();
  }
  void PeerSends(const Bytes &pkt) {
    obxtest::PeerSends(Port(), pkt);
    Run();
  }
  /* The server answers every request the client sent, until the client sends nothing. */
  void Serve() {
    for (int i = 0; i < 1000; i++) {
      auto sent = Sent();
      if (sent.empty())
        return;
      for (const Bytes &req : sent)
        if (auto rsp = pse.Answer(req))
          PeerSends(*rsp);
    }
  }
  /* Opened over RFCOMM channel 5 as a search result of this kind would give it. */
  void Open(bool features_present = true, UINT32 peer_features = 0x3FF, UINT8 repos = 0x0F) {
    ASSERT_NO_FATAL_FAILURE(Connecting(features_present, peer_features, repos));
    PeerSends(Server(8192).ConnectRsp(kOk));
    auto open = Take(BTA_PBC_OPEN_EVT);
    ASSERT_EQ(1u, open.size());
    ASSERT_EQ(BTA_PBC_OK, open[0].status);
    ASSERT_EQ(BTA_PBC_CONN_ST, bta_pbc_cb.ccb[0].state);
  }
  /* The search answered as Open's; the Connect sent and not yet answered. */
  void Connecting(bool features_present = true, UINT32 peer_features = 0x3FF, UINT8 repos = 0x0F) {
    BTA_PbcOpen(peer, 0);
    Run();
    ASSERT_EQ(1, g_sdp.searches);
    tBTA_PBC_SDP_RESULT_EVT *p = (tBTA_PBC_SDP_RESULT_EVT *)GKI_getbuf(sizeof(*p));
    memset(p, 0, sizeof(*p));
    p->hdr.event = BTA_PBC_SDP_OK_EVT;
    p->scn = 5;
    bdcpy(p->bd_addr, peer);
    p->is_peer_features_present = features_present;
    p->peer_features = peer_features;
    p->peer_repositories = repos;
    bta_sys_sendmsg(p);
    Run();
    connect = One();
    opened_port = Port();
    ASSERT_FALSE(connect.empty());
    pse.Answer(connect);
  }
  std::vector<PbcEvent> Take(tBTA_PBC_EVT event) {
    std::vector<PbcEvent> out, rest;
    for (const PbcEvent &e : g_pbc_events)
      (e.event == event ? out : rest).push_back(e);
    g_pbc_events = rest;
    return out;
  }
  /* Moves the clock on and runs what expired. */
  void Elapse(UINT32 ms) {
    zivo::fake::SetTickCount(GKI_get_tick_count() + GKI_MS_TO_TICKS(ms));
    bta_sys_timer_update();
    Run();
  }

  UINT32 local_features = 0x3FF;
  BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x41};
  Bytes connect;
  uint16_t opened_port = 0;
  PseScript pse;
};

TEST_F(Pbc, SearchPicksTheFirstRecordItsVersionCanReach) {
  struct Case {
    std::optional<uint8_t> scn;
    uint16_t version;
    std::optional<uint16_t> psm;
    bool l2cap, rfcomm;
  } cases[] = {
      {7, 0x0102, 0x1003, true, false},
      {7, 0x0101, std::nullopt, false, true},
      {7, 0x0101, 0x1003, false, true},
      {7, 0x0102, 0x1002, false, false},
      {std::nullopt, 0x0101, std::nullopt, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "version " << c.version << " psm " << (c.psm ? *c.psm : 0));
    if (&c != cases) {
      TearDown();
      opened_port = 0;
      SetUp();
    }
    BTA_PbcOpen(peer, 0);
    Run();
    ASSERT_EQ(1, g_sdp.searches);
    ASSERT_EQ(1, g_sdp.p_db->num_uuid_filters);
    EXPECT_EQ(0x112F, g_sdp.p_db->uuid_filters[0].uu.uuid16);
    std::vector<UINT16> attrs(g_sdp.p_db->attr_filters,
                              g_sdp.p_db->attr_filters + g_sdp.p_db->num_attr_filters);
    std::sort(attrs.begin(), attrs.end());
    EXPECT_EQ((std::vector<UINT16>{0x0001, 0x0004, 0x0009, 0x0200, 0x0314, 0x0317}), attrs);
    std::vector<std::pair<uint16_t, std::pair<uint16_t, uint32_t>>> uints = {
        {0x0317, {4, 0x0000000C}}, {0x0314, {1, 0x01}}};
    if (c.psm)
      uints.push_back({0x0200, {2, *c.psm}});
    sdptest::DiscRecord r(0x112F, c.scn, 0x1130, c.version, uints);
    sdptest::DiscRecord::Fill(g_sdp.p_db, {&r});
    size_t l2c_before = obxtest::l2c.connect_reqs.size();
    int creates_before = obxtest::ports.creates;
    g_sdp.p_cb(SDP_SUCCESS);
    Run();
    if (c.l2cap) {
      ASSERT_EQ(l2c_before + 1, obxtest::l2c.connect_reqs.size());
      EXPECT_EQ(0x1003, obxtest::l2c.connect_reqs.back().first);
      EXPECT_EQ(0x0C, bta_pbc_cb.ccb[0].peer_features);
      EXPECT_EQ(0x01, bta_pbc_cb.ccb[0].peer_repositories);
      /* The channel fails: the open ends as a close. */
      obxtest::L2cAppl(0x1003).pL2CA_ConnectCfm_Cb(0x40, L2CAP_CONN_NO_RESOURCES);
      Run();
      EXPECT_EQ(1u, Take(BTA_PBC_CLOSE_EVT).size());
    } else if (c.rfcomm) {
      ASSERT_NE(0, Port());
      EXPECT_EQ(7, obxtest::Port(Port()).scn);
      EXPECT_EQ(creates_before + 1, obxtest::ports.creates);
      EXPECT_EQ(3u, bta_pbc_cb.ccb[0].peer_features);
    } else {
      /* Nothing usable: the open ends as a close and the block is free again. */
      EXPECT_EQ(l2c_before, obxtest::l2c.connect_reqs.size());
      EXPECT_EQ(creates_before, obxtest::ports.creates);
      EXPECT_TRUE(Take(BTA_PBC_OPEN_EVT).empty());
      EXPECT_EQ(1u, Take(BTA_PBC_CLOSE_EVT).size());
      EXPECT_FALSE(bta_pbc_cb.ccb[0].in_use);
    }
  }
}

// A 1.2 server record whose supported repositories (8 bits), supported features (32 bits) or
// GOEP PSM (16 bits) is another kind of element: that attribute counts as absent, so the
// defaults stand for the first two, and a record without a PSM is not usable.
TEST_F(Pbc, AttributesOfAnotherTypeCountAsAbsent) {
  const struct {
    uint16_t id, len;
    uint32_t value;
  } attrs[] = {{0x0314, 1, 0x01}, {0x0317, 4, 0x0C}, {0x0200, 2, 0x1003}};
  bool first = true;
  for (const auto &w : sdptest::kWrongForms) {
    for (const auto &a : attrs) {
      SCOPED_TRACE(::testing::Message() << w.what << " " << std::hex << a.id);
      if (!first) {
        TearDown();
        opened_port = 0;
        SetUp();
      }
      first = false;
      BTA_PbcOpen(peer, 0);
      Run();
      ASSERT_EQ(1, g_sdp.searches);
      std::vector<std::pair<uint16_t, std::pair<uint16_t, uint32_t>>> uints;
      for (const auto &o : attrs)
        if (o.id != a.id)
          uints.push_back({o.id, {o.len, o.value}});
      sdptest::DiscRecord r(0x112F, std::nullopt, 0x1130, 0x0102, uints);
      r.AddWrong(a.id, w.form, a.len, a.value);
      sdptest::DiscRecord::Fill(g_sdp.p_db, {&r});
      size_t l2c_before = obxtest::l2c.connect_reqs.size();
      g_sdp.p_cb(SDP_SUCCESS);
      Run();
      if (a.id == 0x0200) {
        EXPECT_EQ(l2c_before, obxtest::l2c.connect_reqs.size());
        EXPECT_EQ(1u, Take(BTA_PBC_CLOSE_EVT).size());
        continue;
      }
      ASSERT_EQ(l2c_before + 1, obxtest::l2c.connect_reqs.size());
      EXPECT_EQ(0x1003, obxtest::l2c.connect_reqs.back().first);
      EXPECT_EQ(a.id == 0x0317 ? 3u : 0x0Cu, bta_pbc_cb.ccb[0].peer_features);
      EXPECT_EQ(a.id == 0x0314 ? 3 : 0x01, bta_pbc_cb.ccb[0].peer_repositories);
      obxtest::L2cAppl(0x1003).pL2CA_ConnectCfm_Cb(0x40, L2CAP_CONN_NO_RESOURCES);
      Run();
      EXPECT_EQ(1u, Take(BTA_PBC_CLOSE_EVT).size());
    }
  }
}

TEST_F(Pbc, ConnectCarriesTheFeaturesOnlyWhenTheServerPublishedItsOwn) {
  Open(true);
  Bytes want = {0x80, 0x00, 0x23, 0x10, 0x00, 0x1F, 0xD9, 0x46, 0x00, 0x13};
  want.insert(want.end(), kPbapTarget.begin(), kPbapTarget.end());
  Bytes params = {0x4C, 0x00, 0x09, 0x10, 0x04, 0x00, 0x00, 0x03, 0xFF};
  want.insert(want.end(), params.begin(), params.end());
  EXPECT_EQ(want, connect);
  TearDown();
  opened_port = 0;
  SetUp();
  Open(false);
  Parsed p = Parse(connect, Kind::kConnect);
  ASSERT_TRUE(p.valid);
  EXPECT_EQ(nullptr, p.Find(kAppParams));
  EXPECT_NE(nullptr, p.Find(kTarget));
}

TEST_F(Pbc, PhonebookRequestParameters) {
  struct Case {
    UINT64 filter;
    UINT8 format;
    UINT16 max, offset;
    std::vector<Triplet> want;
  } cases[] = {
      {0, 2, 10, 0, {PbNum(kPbMaxListCount, 10, 2)}},
      {0x5,
       1,
       10,
       3,
       {PbNum(kPbPropertySelector, 0x5 | (1u << 30) | (1u << 31) | 0x8, 8), PbNum(kPbFormat, 1, 1),
        PbNum(kPbMaxListCount, 10, 2), PbNum(kPbListStartOffset, 3, 2)}},
      {0x5, 0, 0, 0, {PbNum(kPbMaxListCount, 0, 2)}},
  };
  Open();
  pse.pb_size = 7;
  pse.phonebook = "BEGIN:VCARD\r\nEND:VCARD\r\n";
  for (const Case &c : cases) {
    BTA_PbcGetPhoneBook(peer, "", "telecom/pb.vcf", c.filter, c.format, c.max, c.offset, FALSE, 0,
                        0);
    Run();
    auto sent = Sent();
    ASSERT_EQ(1u, sent.size());
    Parsed p = Parse(sent[0]);
    EXPECT_EQ(c.want, PbParamsOf(p));
    const Header *t = p.Find(kType);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(std::string("x-bt/phonebook", 15), std::string(t->value.begin(), t->value.end()));
    if (auto rsp = pse.Answer(sent[0]))
      PeerSends(*rsp);
    Serve();
    auto done = Take(BTA_PBC_GETFILE_EVT);
    ASSERT_EQ(1u, done.size());
    EXPECT_EQ(BTA_PBC_OK, done[0].status);
    auto pb = Take(BTA_PBC_PHONEBOOK_EVT);
    ASSERT_EQ(1u, pb.size());
    EXPECT_TRUE(pb[0].pb.pbs_exist);
    EXPECT_EQ(7, pb[0].pb.phone_book_size);
  }
  /* The size query wrote nothing; the two pulls wrote the phonebook each. */
  EXPECT_EQ(pse.phonebook + pse.phonebook, g_written);
}

TEST_F(Pbc, PullWritesEachPieceBeforeItsProgressAndEnds) {
  Open();
  pse.phonebook.assign(1800, 'x');
  pse.chunk = 700;
  BTA_PbcGetPhoneBook(peer, "", "telecom/pb.vcf", 0, 2, 100, 0, FALSE, 0, 0);
  Run();
  Serve();
  EXPECT_EQ(pse.phonebook, g_written);
  auto prog = Take(BTA_PBC_PROGRESS_EVT);
  ASSERT_EQ(3u, prog.size());
  EXPECT_EQ(700, prog[0].bytes);
  EXPECT_EQ(400, prog[2].bytes);
  auto done = Take(BTA_PBC_GETFILE_EVT);
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(BTA_PBC_OK, done[0].status);
  EXPECT_EQ(BTA_PBC_OP_NONE, bta_pbc_cb.ccb[0].obx_oper);
}

// The call-out's answers made while the pools are dry are kept and carry the pull on: the open,
// answered at once while the request is handled (after its packet took the last buffer), and a
// piece's write, answered later by the server module. Nothing waits for good, and each answer is
// taken once.
TEST_F(Pbc, CallOutAnswersMadeWhileThePoolsAreDryCarryThePullOn) {
  Open();
  pse.phonebook.assign(1000, 'x');
  pse.chunk = 600;
  g_hold_writes = true;
  /* The pools run dry ever later while the request is handled, until the request's packet is
   * built and only the open's answer finds none (the earlier tries fail the pull cleanly). */
  std::vector<Bytes> sent;
  for (int room = 0; room < 20; room++) {
    BTA_PbcGetPhoneBook(peer, "", "telecom/pb.vcf", 0, 2, 100, 0, FALSE, 0, 0);
    zivo::fake::SetGetbufLimit(room);
    Run();
    zivo::fake::SetGetbufLimit(-1);
    Run();
    sent = Sent();
    if (Take(BTA_PBC_GETFILE_EVT).empty())
      break;
    ASSERT_TRUE(sent.empty());
  }
  ASSERT_EQ(1u, sent.size()) << "the pull waits for its open answer";
  for (int piece = 0; piece < 2; piece++) {
    SCOPED_TRACE(piece);
    if (auto rsp = pse.Answer(sent[0]))
      PeerSends(*rsp);
    auto writes = pbtest::g_forwarded;
    pbtest::g_forwarded.clear();
    ASSERT_EQ(1u, writes.size());
    tZIVO_SV_PBC_CO_WRITE rec;
    memcpy(&rec, writes[0].data.data(), sizeof(rec));
    {
      zivo::fake::PoolDrain drain;
      drain.Hold();
      bta_pbc_ci_write(rec.fd, BTA_PBC_CO_OK, rec.evt, rec.bd_addr);
    }
    Run();
    EXPECT_EQ(1u, Take(BTA_PBC_PROGRESS_EVT).size());
    sent = Sent();
    if (piece == 0) {
      ASSERT_EQ(1u, sent.size()) << "the next Get waits for the write answer";
    }
  }
  EXPECT_EQ(pse.phonebook, g_written);
  auto done = Take(BTA_PBC_GETFILE_EVT);
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(BTA_PBC_OK, done[0].status);
}

// A call-out answer for a peer that has no block (its link ended before the answer came) is
// dropped, never kept while the pools are dry: nothing would ever forget it, and the block the
// same peer gets next would take it for an answer to its own request.
TEST_F(Pbc, AnAnswerForAPeerWithNoBlockIsNeverKept) {
  BD_ADDR stranger = {9, 9, 9, 9, 9, 9};
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    bta_pbc_ci_write(1, BTA_PBC_CO_OK, BTA_PBC_CI_WRITE_EVT, stranger);
  }
  EXPECT_FALSE(bta_sys_ci_kept());
}

// A size query the server answers with Continue ends at the client: an Abort ends it at the
// server before the next pull goes, which then runs whole.
TEST_F(Pbc, ASizeQueryAnsweredContinueIsAbortedBeforeTheNextPull) {
  Open();
  BTA_PbcGetPhoneBook(peer, "", "telecom/pb.vcf", 0, 2, 0, 0, FALSE, 0, 0);
  Run();
  ASSERT_EQ(1u, Sent().size());
  PeerSends(Response(kContinue, {PbParams({PbNum(kPbPhonebookSize, 7, 2)})}));
  auto size = Take(BTA_PBC_GETFILE_EVT);
  ASSERT_EQ(1u, size.size());
  std::vector<Bytes> sent = Sent();
  ASSERT_EQ(1u, sent.size()) << "the query is aborted at the server";
  EXPECT_EQ(kAbort, sent[0][0]);
  pse.phonebook = "BEGIN:VCARD\r\nEND:VCARD\r\n";
  BTA_PbcGetPhoneBook(peer, "", "telecom/pb.vcf", 0, 2, 10, 0, FALSE, 0, 0);
  Run();
  EXPECT_TRUE(Sent().empty()) << "nothing before the Abort is answered";
  PeerSends(Response(kOk));
  Serve();
  EXPECT_EQ(pse.phonebook, g_written);
  auto done = Take(BTA_PBC_GETFILE_EVT);
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(BTA_PBC_OK, done[0].status);
}

TEST_F(Pbc, UidNamesMissingRepositoriesAndBusyRequests) {
  Open(true, 0x3FF, 0x03);
  std::string uid(32, 'A');
  BTA_PbcGetCard(peer, "card", uid.c_str(), 0, 2);
  Run();
  Parsed p = Parse(One());
  ASSERT_NE(nullptr, p.Find(kName));
  std::u16string name = UnicodeOf(p.Find(kName)->value);
  EXPECT_EQ(u"X-BT-UID:" + std::u16string(32, u'A'), name.substr(0, 41));
  const Header *t = p.Find(kType);
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(std::string("x-bt/vcard", 11), std::string(t->value.begin(), t->value.end()));
  /* A second request while the first runs is refused at once. */
  BTA_PbcGetPhoneBook(peer, "", "telecom/pb.vcf", 0, 2, 1, 0, FALSE, 0, 0);
  Run();
  auto busy = Take(BTA_PBC_GETFILE_EVT);
  ASSERT_EQ(1u, busy.size());
  EXPECT_EQ(BTA_PBC_FAIL, busy[0].status);
  PeerSends(Server().Rsp(kNotFound));
  auto done = Take(BTA_PBC_GETFILE_EVT);
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(BTA_PBC_NOT_FOUND, done[0].status);
  /* Favourites are not among the server's repositories: nothing goes out. */
  BTA_PbcGetPhoneBook(peer, "", "telecom/fav.vcf", 0, 2, 1, 0, FALSE, 0, 0);
  Run();
  EXPECT_TRUE(Sent().empty());
  auto fav = Take(BTA_PBC_GETFILE_EVT);
  ASSERT_EQ(1u, fav.size());
  EXPECT_EQ(BTA_PBC_FAIL, fav[0].status);
  BTA_PbcListCards(peer, "spd", 3, NULL, 3, 0xFFFF, 0, FALSE, 0, 0);
  Run();
  EXPECT_TRUE(Sent().empty());
  auto spd = Take(BTA_PBC_LIST_EVT);
  ASSERT_EQ(1u, spd.size());
  EXPECT_EQ(BTA_PBC_FAIL, spd[0].status);
  EXPECT_TRUE(spd[0].final);
}

TEST_F(Pbc, ListingOfDotSendsAnEmptyNameAndHandsTheDocumentOver) {
  Open();
  pse.listing = "<?xml version=\"1.0\"?><vCard-listing version=\"1.0\"></vCard-listing>";
  pse.chunk = 20;
  pse.pb_size = 2;
  BTA_PbcListCards(peer, ".", 0, "Ann", 0, 10, 0, FALSE, 0, 0);
  Run();
  Bytes req = One();
  Parsed p = Parse(req);
  const Header *n = p.Find(kName);
  ASSERT_NE(nullptr, n);
  EXPECT_TRUE(n->value.empty());
  EXPECT_EQ((std::vector<Triplet>{PbNum(kPbOrder, 0, 1),
                                  {kPbSearchValue, {'A', 'n', 'n'}},
                                  PbNum(kPbSearchProperty, 0, 1),
                                  PbNum(kPbMaxListCount, 10, 2)}),
            PbParamsOf(p));
  if (auto rsp = pse.Answer(req))
    PeerSends(*rsp);
  Serve();
  auto list = Take(BTA_PBC_LIST_EVT);
  ASSERT_GE(list.size(), 3u);
  std::string doc;
  for (auto &e : list)
    doc += e.data;
  EXPECT_EQ(pse.listing, doc);
  EXPECT_TRUE(list[0].has_param);
  EXPECT_EQ(2, list[0].pb.phone_book_size);
  EXPECT_FALSE(list[1].has_param);
  for (size_t i = 0; i < list.size(); i++)
    EXPECT_EQ(i + 1 == list.size(), list[i].final);
  /* A value longer than its one-byte length is refused. */
  std::string longv(256, 'v');
  BTA_PbcListCards(peer, "", 3, longv.c_str(), 3, 0xFFFF, 0, FALSE, 0, 0);
  Run();
  EXPECT_TRUE(Sent().empty());
  auto refused = Take(BTA_PBC_LIST_EVT);
  ASSERT_EQ(1u, refused.size());
  EXPECT_EQ(BTA_PBC_FAIL, refused[0].status);
}

TEST_F(Pbc, AbortWaitsForTheOutstandingGetAndAnUnansweredAbortEndsTheLink) {
  Open();
  pse.phonebook.assign(2000, 'p');
  pse.answer_abort = false;
  BTA_PbcGetPhoneBook(peer, "", "telecom/pb.vcf", 0, 2, 100, 0, FALSE, 0, 0);
  Run();
  Bytes get = One();
  ASSERT_FALSE(get.empty());
  BTA_PbcAbort(peer);
  Run();
  EXPECT_TRUE(Sent().empty()) << "the Abort waits for the GET's response";
  PeerSends(*pse.Answer(get));
  /* The piece is written, then the Abort goes out. */
  auto sent = Sent();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(kAbort, sent[0][0]);
  Elapse(2900);
  EXPECT_TRUE(Sent().empty());
  Elapse(200);
  sent = Sent();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(kDisconnect, sent[0][0]);
  EXPECT_TRUE(Take(BTA_PBC_CLOSE_EVT).empty());
  Elapse(3100);
  auto close = Take(BTA_PBC_CLOSE_EVT);
  ASSERT_EQ(1u, close.size());
  EXPECT_EQ(BTA_PBC_ABORTED, close[0].status);
  EXPECT_FALSE(bta_pbc_cb.ccb[0].in_use);
  EXPECT_EQ(BTA_PBC_IDLE_ST, bta_pbc_cb.ccb[0].state);
}

// An abort whose answer never comes ends the link even when its time-out finds no buffer: the
// time-out is heard a period later, once buffers return.
TEST_F(Pbc, AbortTimeoutThatFindsNoBufferComesLater) {
  Open();
  pse.phonebook.assign(2000, 'p');
  pse.answer_abort = false;
  BTA_PbcGetPhoneBook(peer, "", "telecom/pb.vcf", 0, 2, 100, 0, FALSE, 0, 0);
  Run();
  Bytes get = One();
  ASSERT_FALSE(get.empty());
  BTA_PbcAbort(peer);
  Run();
  PeerSends(*pse.Answer(get));
  ASSERT_EQ(kAbort, One()[0]);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Elapse(3100);
  }
  Run();
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(bta_pbc_cb.ccb[0].rsp_timer.in_use) << "the time-out waits on the list";
  Elapse(1000);
  Bytes disc = One();
  ASSERT_FALSE(disc.empty());
  EXPECT_EQ(kDisconnect, disc[0]);
}

TEST_F(Pbc, AnswersToAbortAndCloseWithoutAConnection) {
  Open();
  BTA_PbcAbort(peer);
  Run();
  auto abort = Take(BTA_PBC_ABORT_EVT);
  ASSERT_EQ(1u, abort.size());
  EXPECT_EQ(BTA_PBC_FAIL, abort[0].status);
  BD_ADDR other = {1, 2, 3, 4, 5, 6};
  BTA_PbcClose(other);
  Run();
  auto close = Take(BTA_PBC_CLOSE_EVT);
  ASSERT_EQ(1u, close.size());
  EXPECT_EQ(BTA_PBC_FAIL, close[0].status);
  /* A third open while two blocks are taken. */
  BD_ADDR second = {1, 1, 1, 1, 1, 1}, third = {2, 2, 2, 2, 2, 2};
  BTA_PbcOpen(second, 0);
  BTA_PbcOpen(third, 0);
  Run();
  auto open = Take(BTA_PBC_OPEN_EVT);
  ASSERT_EQ(1u, open.size());
  EXPECT_EQ(BTA_PBC_FAIL, open[0].status);
  EXPECT_EQ(0, bdcmp(open[0].open.bd_addr, third));
}

// A request that no buffer carried says so and starts nothing, so that its caller does not wait
// for an answer that cannot come: no search, no request on the link, no event. With buffers
// back the client serves the next requests, and the disable that found none left it enabled.
TEST_F(Pbc, ARequestThatFindsNoBufferSaysSoAndStartsNothing) {
  BD_ADDR other = {1, 2, 3, 4, 5, 6};
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_PbcOpen(other, 0));
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_PbcClose(peer));
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_PbcAbort(peer));
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_PbcAuthRsp(peer, "1234", "me"));
    EXPECT_EQ(BTA_NO_RESOURCES,
              BTA_PbcGetPhoneBook(peer, NULL, "telecom/pb.vcf", 0, 0, 10, 0, FALSE, 0, 0));
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_PbcGetCard(peer, NULL, "1.vcf", 0, 0));
    EXPECT_EQ(BTA_NO_RESOURCES,
              BTA_PbcListCards(peer, "telecom/pb", 0, NULL, 0, 10, 0, FALSE, 0, 0));
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_PbcChDir(peer, "telecom", 0));
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_PbcDisable());
  }
  Run();
  EXPECT_EQ(0, g_sdp.searches);
  EXPECT_TRUE(g_pbc_events.empty());
  EXPECT_TRUE(bta_sys_is_register(BTA_ID_PBC));
  /* An enable that found no buffer leaves the client unregistered, as it found it. */
  BTA_PbcDisable();
  Run();
  ASSERT_EQ(1u, Take(BTA_PBC_DISABLE_EVT).size());
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_PbcEnable(Record, 0, local_features));
  }
  Run();
  EXPECT_FALSE(bta_sys_is_register(BTA_ID_PBC));
  EXPECT_TRUE(g_pbc_events.empty());
  EXPECT_EQ(BTA_SUCCESS, BTA_PbcEnable(Record, 0, local_features));
  Run();
  ASSERT_EQ(1u, Take(BTA_PBC_ENABLE_EVT).size());
  Open();
  EXPECT_EQ(BTA_SUCCESS, BTA_PbcChDir(peer, "telecom", 0));
  Run();
  EXPECT_FALSE(One().empty());
}

// The server and the client keep their security under ids of their own: the server's disable
// leaves the client's connection its security.
// An answer to the server's challenge the engine cannot send (no buffer for it) ends the open
// with a failed close rather than leaving the client waiting for a Connect response that never
// comes; an answer nobody asked for ends nothing.
TEST_F(Pbc, AnAnswerToTheChallengeThatCannotGoEndsTheOpen) {
  ASSERT_NO_FATAL_FAILURE(Connecting());
  // An answer before any challenge goes nowhere and ends nothing.
  ASSERT_EQ(BTA_SUCCESS, BTA_PbcAuthRsp(peer, "1234", "me"));
  Run();
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(g_pbc_events.empty());
  EXPECT_EQ(BTA_PBC_W4_CONN_ST, bta_pbc_cb.ccb[0].state);
  PeerSends(Server(8192).Unauthorized(Bytes(16, 3)));
  ASSERT_EQ(1u, Take(BTA_PBC_AUTH_EVT).size());
  ASSERT_EQ(BTA_SUCCESS, BTA_PbcAuthRsp(peer, "1234", "me"));
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Run();
  }
  Run();
  EXPECT_TRUE(Sent().empty());
  // The client lets the link go, at the latest when its guard runs out.
  Elapse(p_bta_pbc_cfg->stopabort_tout + 100);
  auto close = Take(BTA_PBC_CLOSE_EVT);
  ASSERT_EQ(1u, close.size());
  EXPECT_NE(BTA_PBC_OK, close[0].status);
  EXPECT_EQ(BTA_PBC_IDLE_ST, bta_pbc_cb.ccb[0].state);
}

TEST_F(Pbc, TheServersDisableLeavesTheClientsSecurity) {
  char templ[] = "/tmp/bta_pbc_test.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(templ));
  memset(btm_cb.sec_serv_rec, 0, sizeof(btm_cb.sec_serv_rec));
  BTA_PbsEnable(
      0, "Phonebook", templ, FALSE, 0, NULL, [](tBTA_PBS_EVT, tBTA_PBS *) {}, 0, 0, 3);
  Run();
  ASSERT_EQ(BTA_PBS_LISTEN_ST, bta_pbs_cb.state);
  std::set<size_t> before = sectest::InUse();
  Open();
  std::set<size_t> mine = sectest::AddedSince(before);
  ASSERT_FALSE(mine.empty()) << "no record of the client's own";
  BTA_PbsDisable();
  Run();
  EXPECT_EQ(BTA_PBS_IDLE_ST, bta_pbs_cb.state);
  EXPECT_TRUE(sectest::Cleared(mine).empty());
  std::filesystem::remove_all(templ);
}

}  // namespace
