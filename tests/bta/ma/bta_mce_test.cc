// The message access client module over the real OBEX engine on the fake port pair, with the
// OBEX peer as the message access server and as the notification client: the search it asks
// for, the Connect, each request's headers and application parameters on the wire, the
// responses, message bodies through the call-outs (captured here in place of the server
// module), the response timer, and the notification server's answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "bta/ma/bta_mce_ci.h"
#include "bta/ma/bta_mce_int.h"
#include "bta/sys/bta_sys_int.h"
#include "fake_gki.h"
#include "pool_drain.h"
#include "fts_harness.h"
#include "obx_ports.h"
#include "server/mce/zivo_sv_mce.h"
#include "server/sys/zivo_task.h"

using obxpeer::Bytes;
namespace op = obxpeer;

namespace {

struct SdpReq {
  int asked = 0;
  UINT16 uuid = 0;
  std::vector<UINT16> attrs;
  tSDP_DISC_CMPL_CB *p_cb = nullptr; /* the last search's end */
};
SdpReq g_sdp;

/* The call-outs' forwarded records. */
std::vector<tZIVO_SV_MCE_CO_WRITE_MSG> g_writes;
std::vector<tZIVO_SV_MCE_CO_PUSH_MSG_DATA_REQ_MSG> g_reads;

}  // namespace

extern "C" BOOLEAN __wrap__Z33SDP_ServiceSearchAttributeRequestPhP17tSDP_DISCOVERY_DBPFvtE(
    UINT8 *p_bd_addr, tSDP_DISCOVERY_DB *p_db, tSDP_DISC_CMPL_CB *p_cb) {
  g_sdp.asked++;
  g_sdp.uuid = p_db->num_uuid_filters == 1 ? p_db->uuid_filters[0].uu.uuid16 : 0;
  g_sdp.attrs.assign(p_db->attr_filters, p_db->attr_filters + p_db->num_attr_filters);
  g_sdp.p_cb = p_cb;
  return TRUE;
}

/* The server module's forwarder, as the call-outs reach it. */
BOOLEAN zivo_sv_co_forward(tZIVO_MODULE_ID module, UINT16 event, void *p_data, UINT16 length) {
  if (event == ZIVO_SV_MCE_CO_WRITE_MSG)
    g_writes.push_back(*(tZIVO_SV_MCE_CO_WRITE_MSG *)p_data);
  else
    g_reads.push_back(*(tZIVO_SV_MCE_CO_PUSH_MSG_DATA_REQ_MSG *)p_data);
  return TRUE;
}

namespace {

struct Ev {
  tBTA_MCE_EVT event;
  tBTA_MCE data;
  std::string bytes; /* listing or report data */
  bool has_param = false;
  tBTA_MCE_LIST_APP_PARAM param = {};
};
std::vector<Ev> g_events;

void Record(tBTA_MCE_EVT event, tBTA_MCE *p) {
  Ev e;
  e.event = event;
  memset(&e.data, 0, sizeof(e.data));
  if (p != nullptr) {
    e.data = *p;
    if ((event == BTA_MCE_FOLDER_LIST_EVT || event == BTA_MCE_MSG_LIST_EVT)) {
      if (p->list_data.p_data != nullptr)
        e.bytes.assign((const char *)p->list_data.p_data, p->list_data.len);
      if (p->list_data.p_param != nullptr) {
        e.has_param = true;
        e.param = *p->list_data.p_param;
      }
    }
    if (event == BTA_MCE_NOTIF_EVT && p->notif.p_object != nullptr)
      e.bytes.assign((const char *)p->notif.p_object, p->notif.len);
  }
  g_events.push_back(e);
}

const Bytes kMasTarget = {0xBB, 0x58, 0x2B, 0x40, 0x42, 0x0C, 0x11, 0xDB,
                          0xB0, 0xDE, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};
const Bytes kMnsTarget = {0xBB, 0x58, 0x2B, 0x41, 0x42, 0x0C, 0x11, 0xDB,
                          0xB0, 0xDE, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};

Bytes B(const std::string &s) {
  return Bytes(s.begin(), s.end());
}
/* A Type header value as sent: the text and its terminator. */
Bytes TypeOf(const std::string &s) {
  Bytes b = B(s);
  b.push_back(0);
  return b;
}

class Mce : public ::testing::Test {
 protected:
  void SetUp() override {
    fttest::FtsStackReset();
    /* The engine's sessions end with their channels, as over RFCOMM. */
    obxtest::ports.report_close = true;
    memset(&bta_mce_cb, 0, sizeof(bta_mce_cb));
    g_sdp = SdpReq();
    g_events.clear();
    g_writes.clear();
    g_reads.clear();
    BTA_MceEnable(Record, 5);
    fttest::FtsRun();
    ASSERT_EQ(1u, Take(BTA_MCE_ENABLE_EVT).size());
  }
  /* Every OBEX session still up (the client's and the notification sessions) ends with its
   * channel's close, so the engine frees what it holds before the next test's reset. */
  void TearDown() override {
    for (uint16_t h = 1; h <= MAX_RFC_PORTS; h++) {
      obxtest::FakePort &port = obxtest::Port(h);
      if (port.mgmt_cb != nullptr && obx_port_handle_2cb(h) != nullptr) {
        port.mgmt_cb(PORT_CLOSED, h);
        fttest::FtsRun();
      }
    }
    zivo::fake::Reset();
  }
  std::vector<Ev> Take(tBTA_MCE_EVT event) {
    std::vector<Ev> out, rest;
    for (const Ev &e : g_events)
      (e.event == event ? out : rest).push_back(e);
    g_events = rest;
    return out;
  }
  uint16_t Port(tOBX_HANDLE h) const {
    tOBX_CL_CB *p = obx_cl_get_cb(h);
    return p != nullptr ? p->ll_cb.port.port_handle : 0;
  }
  std::vector<Bytes> Sent(tOBX_HANDLE h) {
    obxtest::FakePort &port = obxtest::Port(Port(h));
    op::Assembler a;
    a.Feed(port.written);
    port.written.clear();
    std::vector<Bytes> out;
    while (auto p = a.Next())
      out.push_back(*p);
    return out;
  }
  Bytes One(tOBX_HANDLE h) {
    std::vector<Bytes> s = Sent(h);
    return s.size() == 1 ? s[0] : Bytes();
  }
  void PeerSends(tOBX_HANDLE h, const Bytes &pkt) {
    obxtest::PeerSends(Port(h), pkt);
    fttest::FtsRun();
  }
  /* An open request answered by a search result on RFCOMM channel 5 with `features`; the
   * Connect is answered OK. Returns the session handle (0 when it did not open). */
  tOBX_HANDLE Open(const BD_ADDR addr, UINT8 inst, UINT32 features = 0x7F) {
    BTA_MceOpen((UINT8 *)addr, inst, 0);
    fttest::FtsRun();
    tBTA_MCE_MA_CB *p_ccb = bta_mce_get_ma_cb_using_bd_addr(addr);
    if (p_ccb == nullptr)
      return 0;
    UINT8 ccb = (UINT8)(p_ccb - bta_mce_cb.ccb);
    tBTA_MCE_SDP_EVT *p = (tBTA_MCE_SDP_EVT *)GKI_getbuf(sizeof(*p));
    memset(p, 0, sizeof(*p));
    p->hdr.event = BTA_MCE_SDP_OK_EVT;
    p->ccb_idx = ccb;
    p->scn = 5;
    p->peer_features = features;
    p->mas_instance_id = inst;
    p->search_id = p_ccb->disc.id;
    bta_sys_sendmsg(p);
    fttest::FtsRun();
    tOBX_HANDLE h = OBX_HANDLE_NULL;
    for (int i = 0; i < BTA_MCE_MAX_INST; i++)
      if (p_ccb->icb[i].in_use && p_ccb->icb[i].inst_id == inst)
        h = p_ccb->icb[i].obx_handle;
    if (h == OBX_HANDLE_NULL)
      return 0;
    connect = One(h);
    PeerSends(h, op::ConnectRsp(op::kOk, 4000, {op::Hdr4(op::kConnectionId, 9)}));
    auto open = Take(BTA_MCE_MA_OPEN_EVT);
    if (open.size() != 1 || open[0].data.ma_open.status != 0)
      return 0;
    return h;
  }
  /* The one request the client sent, parsed. */
  op::Parsed Req(tOBX_HANDLE h) { return op::Parse(One(h)); }
  static std::vector<op::Triplet> AppParams(const op::Parsed &p) {
    const op::Header *a = p.Find(0x4C);
    return a != nullptr ? op::ParseTriplets(a->value) : std::vector<op::Triplet>{};
  }
  static std::vector<uint8_t> Tags(const op::Parsed &p) {
    std::vector<uint8_t> t;
    for (const op::Triplet &x : AppParams(p))
      t.push_back(x.tag);
    return t;
  }

  Bytes connect;
  BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x31};
  BD_ADDR peer2 = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x32};
  BD_ADDR peer3 = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x33};
};

TEST_F(Mce, OpenSearchesOnceAndConnectsWithTheMessageAccessTarget) {
  tOBX_HANDLE h = Open(peer, 0);
  ASSERT_NE(0, h);
  EXPECT_EQ(1, g_sdp.asked);
  EXPECT_EQ(0x1132, g_sdp.uuid);
  /* the database keeps its attribute filter sorted */
  EXPECT_EQ((std::vector<UINT16>{0x0001, 0x0004, 0x0009, 0x0100, 0x0200, 0x0315, 0x0316, 0x0317}),
            g_sdp.attrs);
  op::Parsed c = op::Parse(connect, op::Kind::kConnect);
  ASSERT_TRUE(c.valid);
  ASSERT_NE(nullptr, c.Find(op::kTarget));
  EXPECT_EQ(kMasTarget, c.Find(op::kTarget)->value);
  EXPECT_EQ(1, bta_mce_cb.ccb[0].active_count);
}

TEST_F(Mce, NoFreeBlockGivesStatusThree) {
  /* four instances of one peer, then a fifth */
  for (UINT8 i = 0; i < 4; i++)
    BTA_MceOpen(peer, i, 0);
  BTA_MceOpen(peer, 4, 0);
  fttest::FtsRun();
  auto open = Take(BTA_MCE_MA_OPEN_EVT);
  ASSERT_EQ(1u, open.size());
  EXPECT_EQ(BTA_MA_STATUS_NO_RESOURCE, open[0].data.ma_open.status);
  EXPECT_EQ(4, open[0].data.ma_open.mas_inst_id);
  /* two peers hold the device blocks: a third is refused */
  BTA_MceOpen(peer2, 0, 0);
  BTA_MceOpen(peer3, 0, 0);
  fttest::FtsRun();
  open = Take(BTA_MCE_MA_OPEN_EVT);
  ASSERT_EQ(1u, open.size());
  EXPECT_EQ(BTA_MA_STATUS_NO_RESOURCE, open[0].data.ma_open.status);
  EXPECT_EQ(0, memcmp(peer3, open[0].data.ma_open.bd_addr, 6));
  /* a failed search ends the waiting opens with status 1 */
  tBTA_MCE_SDP_EVT *p = (tBTA_MCE_SDP_EVT *)GKI_getbuf(sizeof(*p));
  memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_MCE_SDP_FAIL_EVT;
  p->ccb_idx = 1;
  p->mas_instance_id = 0;
  p->search_id = bta_mce_cb.ccb[1].disc.id;
  bta_sys_sendmsg(p);
  fttest::FtsRun();
  open = Take(BTA_MCE_MA_OPEN_EVT);
  ASSERT_EQ(1u, open.size());
  EXPECT_EQ(BTA_MA_STATUS_FAIL, open[0].data.ma_open.status);
  EXPECT_FALSE(bta_mce_cb.ccb[1].in_use);
}

TEST_F(Mce, RequestsCarryTheirTypesAndParameters) {
  tOBX_HANDLE h = Open(peer, 0);
  ASSERT_NE(0, h);
  /* folder listing with count 10 and offset 5 */
  BTA_MceGetFolderList(h, 10, 5);
  fttest::FtsRun();
  op::Parsed r = Req(h);
  ASSERT_TRUE(r.valid);
  EXPECT_EQ(op::kGet | 0x80, r.code);
  ASSERT_NE(nullptr, r.Find(op::kType));
  EXPECT_EQ(TypeOf("x-obex/folder-listing"), r.Find(op::kType)->value);
  ASSERT_NE(nullptr, r.Find(0x4C));
  EXPECT_EQ((Bytes{0x01, 0x02, 0x00, 0x0A, 0x02, 0x02, 0x00, 0x05}), r.Find(0x4C)->value);
  PeerSends(h, op::Response(op::kOk, {op::HdrBytes(op::kEndOfBody, B("<x/>"))}));
  Take(BTA_MCE_FOLDER_LIST_EVT);

  /* message listing without a filter: a Name, the type, no parameters */
  BTA_MceGetMsgList(h, "inbox", nullptr);
  fttest::FtsRun();
  r = Req(h);
  ASSERT_NE(nullptr, r.Find(op::kName));
  EXPECT_EQ(u"inbox", op::UnicodeOf(r.Find(op::kName)->value).substr(0, 5));
  EXPECT_EQ(TypeOf("x-bt/MAP-msg-listing"), r.Find(op::kType)->value);
  EXPECT_EQ(nullptr, r.Find(0x4C));
  PeerSends(h, op::Response(op::kOk, {op::HdrBytes(op::kEndOfBody, B("<x/>"))}));
  Take(BTA_MCE_MSG_LIST_EVT);

  /* with every filter field: the tags in the order they are sent */
  tBTA_MA_MSG_LIST_FILTER_PARAM f;
  memset(&f, 0, sizeof(f));
  f.parameter_mask = 0x11;
  f.max_list_cnt = 3;
  f.list_start_offset = 1;
  f.subject_length = 20;
  f.msg_mask = 1;
  strcpy(f.period_begin, "20240101T000000");
  strcpy(f.period_end, "20250101T000000");
  f.read_status = 2;
  strcpy(f.recipient, "Ann");
  strcpy(f.originator, "Bob");
  f.pri_status = 1;
  BTA_MceGetMsgList(h, "inbox", &f);
  fttest::FtsRun();
  r = Req(h);
  EXPECT_EQ(
      (std::vector<uint8_t>{0x01, 0x02, 0x13, 0x10, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09}),
      Tags(r));
  PeerSends(h, op::Response(op::kOk, {op::HdrBytes(op::kEndOfBody, B("<x/>"))}));
  Take(BTA_MCE_MSG_LIST_EVT);

  /* set status: the handle as text, its type, indicator and value, the filler body */
  tBTA_MA_MSG_HANDLE handle = {0, 0, 0, 0, 0, 0, 0x01, 0x2a};
  BTA_MceSetMsgStatus(h, handle, 1, 1);
  fttest::FtsRun();
  Bytes raw = One(h);
  r = op::Parse(raw);
  EXPECT_EQ(op::kPut | 0x80, r.code);
  EXPECT_EQ(u"012a", op::UnicodeOf(r.Find(op::kName)->value).substr(0, 4));
  EXPECT_EQ(TypeOf("x-bt/messageStatus"), r.Find(op::kType)->value);
  EXPECT_EQ((std::vector<uint8_t>{0x17, 0x18}), Tags(r));
  ASSERT_GE(raw.size(), 4u);
  EXPECT_EQ((Bytes{0x49, 0x00, 0x04, 0x30}), Bytes(raw.end() - 4, raw.end()));
  PeerSends(h, op::Response(op::kOk));
  auto sts = Take(BTA_MCE_SET_MSG_STATUS_EVT);
  ASSERT_EQ(1u, sts.size());
  EXPECT_EQ(0, sts[0].data.set_msg_sts.status);

  /* get message: the Name, its type, attachment and charset; a fraction request only below 2 */
  for (UINT8 frac : {UINT8(2), UINT8(0)}) {
    tBTA_MA_GET_MSG_PARAM g;
    memset(&g, 0, sizeof(g));
    memcpy(g.handle, handle, 8);
    g.charset = 1;
    g.fraction_request = frac;
    BTA_MceGetMsg(h, &g);
    fttest::FtsRun();
    r = Req(h);
    EXPECT_EQ(u"012a", op::UnicodeOf(r.Find(op::kName)->value).substr(0, 4));
    EXPECT_EQ(TypeOf("x-bt/message"), r.Find(op::kType)->value);
    if (frac == 2)
      EXPECT_EQ((std::vector<uint8_t>{0x0A, 0x14}), Tags(r));
    else
      EXPECT_EQ((std::vector<uint8_t>{0x0A, 0x14, 0x15}), Tags(r));
    PeerSends(h, op::Response(op::kOk, {op::HdrBytes(op::kEndOfBody, B("x"))}));
    ASSERT_EQ(1u, g_writes.size());
    bta_mce_ci_write_msg(0, g_writes[0].evt, g_writes[0].session_id);
    g_writes.clear();
    fttest::FtsRun();
    auto got = Take(BTA_MCE_GET_MSG_EVT);
    ASSERT_EQ(1u, got.size());
    /* no FractionDeliver from the peer: none reported */
    EXPECT_EQ(BTA_MA_FRAC_DELIVER_NO, got[0].data.get_msg.frac_deliver);
  }
}

TEST_F(Mce, InstanceInformationNeedsThePeersFeature) {
  tOBX_HANDLE h = Open(peer, 0, 0x1F);
  ASSERT_NE(0, h);
  BTA_MceGetMASInstanceInfo(h, 0);
  fttest::FtsRun();
  EXPECT_TRUE(Sent(h).empty());
  auto ev = Take(BTA_MCE_GET_MAS_INS_INFO);
  ASSERT_EQ(1u, ev.size());
  EXPECT_EQ(BTA_MA_STATUS_NOT_SUPPORTED, ev[0].data.get_mas_ins_info.status);
}

TEST_F(Mce, ListingResponsesAndAListingDuringAGet) {
  tOBX_HANDLE h = Open(peer, 0);
  ASSERT_NE(0, h);
  tBTA_MA_GET_MSG_PARAM g;
  memset(&g, 0, sizeof(g));
  g.fraction_request = 2;
  BTA_MceGetMsg(h, &g);
  fttest::FtsRun();
  ASSERT_FALSE(One(h).empty());
  /* a listing while the get runs is refused at once; the get goes on */
  BTA_MceGetMsgList(h, "", nullptr);
  fttest::FtsRun();
  EXPECT_TRUE(Sent(h).empty());
  auto refused = Take(BTA_MCE_MSG_LIST_EVT);
  ASSERT_EQ(1u, refused.size());
  EXPECT_EQ(BTA_MA_STATUS_FAIL, refused[0].data.list_data.status);
  EXPECT_TRUE(refused[0].data.list_data.is_final);
  PeerSends(h, op::Response(op::kContinue, {op::HdrBytes(op::kBody, B("part1"))}));
  ASSERT_EQ(1u, g_writes.size());
  EXPECT_EQ("part1", std::string((char *)g_writes[0].p_buf, g_writes[0].msg_size));
  bta_mce_ci_write_msg(0, g_writes[0].evt, g_writes[0].session_id);
  fttest::FtsRun();
  EXPECT_EQ(op::kGet | 0x80, Req(h).code) << "the next part is asked";
  PeerSends(h, op::Response(op::kOk, {op::HdrBytes(op::kEndOfBody, B("part2"))}));
  ASSERT_EQ(2u, g_writes.size());
  EXPECT_EQ("part2", std::string((char *)g_writes[1].p_buf, g_writes[1].msg_size));
  bta_mce_ci_write_msg(0, g_writes[1].evt, g_writes[1].session_id);
  fttest::FtsRun();
  auto prog = Take(BTA_MCE_MSG_PROG_EVT);
  ASSERT_EQ(2u, prog.size());
  EXPECT_EQ(5u, prog[1].data.prog.read_size);
  auto got = Take(BTA_MCE_GET_MSG_EVT);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(0, got[0].data.get_msg.status);

  /* a message listing in two responses: the parameters with the first, final on the last */
  BTA_MceGetMsgList(h, "inbox", nullptr);
  fttest::FtsRun();
  ASSERT_FALSE(One(h).empty());
  PeerSends(
      h, op::Response(op::kContinue, {op::HdrTriplets(0x4C, {{0x12, {0x00, 0x07}}, {0x0D, {0x01}}}),
                                      op::HdrBytes(op::kBody, B("<MAP-msg-listing>"))}));
  ASSERT_FALSE(One(h).empty());
  PeerSends(h, op::Response(op::kOk, {op::HdrBytes(op::kEndOfBody, B("</MAP-msg-listing>"))}));
  auto list = Take(BTA_MCE_MSG_LIST_EVT);
  ASSERT_EQ(2u, list.size());
  EXPECT_TRUE(list[0].has_param);
  EXPECT_EQ(7, list[0].param.msg_list_param.msg_list_size);
  EXPECT_EQ(1, list[0].param.msg_list_param.new_msg);
  EXPECT_FALSE(list[0].data.list_data.is_final);
  EXPECT_EQ("<MAP-msg-listing>", list[0].bytes);
  EXPECT_FALSE(list[1].has_param);
  EXPECT_TRUE(list[1].data.list_data.is_final);
}

// A later Continue of a listing without a body is legal OBEX: the listing goes on with the next
// Get instead of ending at the client while the server's Get goes on, and an inbox update after
// it reaches the server. Instance information answered Continue fails at the client, and an
// Abort ends it at the server before the next request goes.
TEST_F(Mce, ABodilessContinueLeavesTheSessionUsable) {
  tOBX_HANDLE h = Open(peer, 0);
  ASSERT_NE(0, h);
  /* An inbox update: its Put, once `before` has been answered, reaches the server and its
   * answer the application. */
  auto update_reaches_the_server = [&](std::optional<Bytes> before) {
    BTA_MceUpdateInbox(h);
    fttest::FtsRun();
    if (before) {
      EXPECT_TRUE(Sent(h).empty()) << "nothing before the Abort is answered";
      PeerSends(h, *before);
    }
    EXPECT_EQ(op::kPut | 0x80, Req(h).code);
    PeerSends(h, op::Response(op::kOk));
    auto upd = Take(BTA_MCE_UPDATE_INBOX_EVT);
    ASSERT_EQ(1u, upd.size());
    EXPECT_EQ(BTA_MA_STATUS_OK, upd[0].data.upd_ibx.status);
  };
  BTA_MceGetMsgList(h, "inbox", nullptr);
  fttest::FtsRun();
  ASSERT_FALSE(One(h).empty());
  PeerSends(h, op::Response(op::kContinue, {op::HdrBytes(op::kBody, B("<MAP-msg-listing>"))}));
  ASSERT_FALSE(One(h).empty());
  PeerSends(h, op::Response(op::kContinue));
  EXPECT_EQ(op::kGet | 0x80, Req(h).code) << "the listing goes on";
  PeerSends(h, op::Response(op::kOk, {op::HdrBytes(op::kEndOfBody, B("</MAP-msg-listing>"))}));
  auto list = Take(BTA_MCE_MSG_LIST_EVT);
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ(BTA_MA_STATUS_OK, list[1].data.list_data.status);
  EXPECT_TRUE(list[1].data.list_data.is_final);
  update_reaches_the_server(std::nullopt);

  BTA_MceGetMASInstanceInfo(h, 0);
  fttest::FtsRun();
  ASSERT_FALSE(One(h).empty());
  PeerSends(h, op::Response(op::kContinue, {op::HdrBytes(op::kBody, B("SMS"))}));
  auto info = Take(BTA_MCE_GET_MAS_INS_INFO);
  ASSERT_EQ(1u, info.size());
  EXPECT_EQ(BTA_MA_STATUS_FAIL, info[0].data.get_mas_ins_info.status);
  EXPECT_EQ(op::kAbort, Req(h).code) << "the request is aborted at the server";
  update_reaches_the_server(op::Response(op::kOk));
}

TEST_F(Mce, PushSendsOneFinalPutAndReportsThePeersHandle) {
  tOBX_HANDLE h = Open(peer, 0);
  ASSERT_NE(0, h);
  tBTA_MA_PUSH_MSG_PARAM pp;
  memset(&pp, 0, sizeof(pp));
  pp.p_folder = (char *)"outbox";
  pp.p_msg_name = (char *)"";
  pp.transparent = BTA_MA_PARAM_UNSET;
  pp.retry = 1;
  pp.charset = 1;
  BTA_McePushMsg(h, &pp);
  fttest::FtsRun();
  ASSERT_EQ(1u, g_reads.size());
  EXPECT_GT(g_reads[0].nbytes, 1000u);
  std::string msg = "BEGIN:BMSG\r\nEND:BMSG\r\n";
  memcpy(g_reads[0].p_buf, msg.data(), msg.size());
  bta_mce_ci_read_upload_msg(BTA_MA_STATUS_EOF, (UINT16)msg.size(), g_reads[0].evt,
                             g_reads[0].session_id);
  fttest::FtsRun();
  std::vector<Bytes> sent = Sent(h);
  ASSERT_EQ(1u, sent.size());
  op::Parsed r = op::Parse(sent[0]);
  EXPECT_EQ(op::kPut | 0x80, r.code) << "one final Put";
  EXPECT_EQ(TypeOf("x-bt/message"), r.Find(op::kType)->value);
  EXPECT_EQ(u"outbox", op::UnicodeOf(r.Find(op::kName)->value).substr(0, 6));
  EXPECT_EQ((std::vector<uint8_t>{0x14, 0x0C}), Tags(r));
  ASSERT_NE(nullptr, r.Find(op::kEndOfBody));
  EXPECT_EQ(B(msg), r.Find(op::kEndOfBody)->value);
  PeerSends(h, op::Response(op::kOk, {op::HdrText(op::kName, "1A2B3C4D5E6F7081")}));
  auto done = Take(BTA_MCE_PUSH_MSG_EVT);
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(0, done[0].data.push_msg.status);
  EXPECT_EQ((Bytes{0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x70, 0x81}),
            Bytes(done[0].data.push_msg.msg_handle, done[0].data.push_msg.msg_handle + 8));
}

// The server module's answers to the client's call-outs given while the pools are dry are kept
// and carry the transfers on: a got message's write and a pushed message's read.
TEST_F(Mce, CallOutAnswersGivenWhileThePoolsAreDryCarryTheTransfersOn) {
  tOBX_HANDLE h = Open(peer, 0);
  ASSERT_NE(0, h);
  tBTA_MA_GET_MSG_PARAM g;
  memset(&g, 0, sizeof(g));
  BTA_MceGetMsg(h, &g);
  fttest::FtsRun();
  ASSERT_FALSE(One(h).empty());
  PeerSends(h, op::Response(op::kOk, {op::HdrBytes(op::kEndOfBody, B("whole"))}));
  ASSERT_EQ(1u, g_writes.size());
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    bta_mce_ci_write_msg(0, g_writes[0].evt, g_writes[0].session_id);
  }
  fttest::FtsRun();
  auto got = Take(BTA_MCE_GET_MSG_EVT);
  ASSERT_EQ(1u, got.size()) << "the get waits for its write answer";
  EXPECT_EQ(0, got[0].data.get_msg.status);

  tBTA_MA_PUSH_MSG_PARAM pp;
  memset(&pp, 0, sizeof(pp));
  pp.p_folder = (char *)"outbox";
  pp.p_msg_name = (char *)"";
  pp.transparent = BTA_MA_PARAM_UNSET;
  pp.charset = 1;
  BTA_McePushMsg(h, &pp);
  fttest::FtsRun();
  ASSERT_EQ(1u, g_reads.size());
  std::string msg = "BEGIN:BMSG\r\nEND:BMSG\r\n";
  memcpy(g_reads[0].p_buf, msg.data(), msg.size());
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    bta_mce_ci_read_upload_msg(BTA_MA_STATUS_EOF, (UINT16)msg.size(), g_reads[0].evt,
                               g_reads[0].session_id);
  }
  fttest::FtsRun();
  EXPECT_EQ(1u, Sent(h).size()) << "the push waits for its read answer";
  PeerSends(h, op::Response(op::kOk, {op::HdrText(op::kName, "1A2B3C4D5E6F7081")}));
  EXPECT_EQ(1u, Take(BTA_MCE_PUSH_MSG_EVT).size());
}

/* The response timer expires: the message the timer posts. */
void TimerFires(UINT8 c, UINT8 i) {
  TIMER_LIST_ENT *p = &bta_mce_cb.ccb[c].icb[i].rsp_timer;
  bta_sys_stop_timer(p);
  p->p_cback(p);
  fttest::FtsRun();
}

TEST_F(Mce, UnansweredDisconnectAndAbortEndOnTheTimer) {
  tOBX_HANDLE h = Open(peer, 0);
  ASSERT_NE(0, h);
  /* an abort that gets no answer: a Disconnect, then the session ends */
  tBTA_MA_GET_MSG_PARAM g;
  memset(&g, 0, sizeof(g));
  g.fraction_request = 2;
  BTA_MceGetMsg(h, &g);
  fttest::FtsRun();
  ASSERT_FALSE(One(h).empty());
  BTA_MceAbort(peer, 0);
  fttest::FtsRun();
  EXPECT_EQ(0xFF, Req(h).code) << "Abort";
  TimerFires(0, 0);
  EXPECT_EQ(op::kDisconnect, Req(h).code);
  EXPECT_TRUE(Take(BTA_MCE_MA_CLOSE_EVT).empty());
  TimerFires(0, 0);
  auto close = Take(BTA_MCE_MA_CLOSE_EVT);
  ASSERT_EQ(1u, close.size());
  EXPECT_EQ(h, close[0].data.ma_close.session_id);
  EXPECT_FALSE(bta_mce_cb.ccb[0].in_use);
  EXPECT_EQ(0, bta_mce_cb.ccb[0].active_count);

  /* a close whose Disconnect gets no answer */
  g_sdp = SdpReq();
  h = Open(peer, 1);
  ASSERT_NE(0, h);
  BTA_MceClose(h);
  fttest::FtsRun();
  EXPECT_EQ(op::kDisconnect, Req(h).code);
  TimerFires(0, 0);
  ASSERT_EQ(1u, Take(BTA_MCE_MA_CLOSE_EVT).size());
}

// The client is disabled while its instance connections are still searched for (two instances
// of one peer sharing its search, one of another peer): each requester hears its open failed at
// the disable, which then completes. The searches' late ends reach nobody: not the client
// enabled again, nor its open of the same peer, which searches afresh.
TEST_F(Mce, ADisableWithOnlySearchingInstancesFailsEachOpen) {
  BTA_MceOpen(peer, 0, 0);
  BTA_MceOpen(peer, 1, 0);
  BTA_MceOpen(peer2, 0, 0);
  fttest::FtsRun();
  ASSERT_EQ(2, g_sdp.asked);
  tSDP_DISC_CMPL_CB *peer2_end = g_sdp.p_cb;
  BTA_MceDisable();
  fttest::FtsRun();
  auto open = Take(BTA_MCE_MA_OPEN_EVT);
  ASSERT_EQ(3u, open.size()) << "a requester never heard the end of its open";
  std::vector<std::pair<UINT8, UINT8>> ended; /* peer's last byte, instance */
  for (const Ev &e : open) {
    EXPECT_EQ(BTA_MA_STATUS_FAIL, e.data.ma_open.status);
    ended.push_back({e.data.ma_open.bd_addr[5], e.data.ma_open.mas_inst_id});
  }
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ((std::vector<std::pair<UINT8, UINT8>>{{0x31, 0}, {0x31, 1}, {0x32, 0}}), ended);
  EXPECT_EQ(1u, Take(BTA_MCE_DISABLE_EVT).size());
  EXPECT_TRUE(g_events.empty());

  BTA_MceEnable(Record, 5);
  BTA_MceOpen(peer2, 0, 0);
  fttest::FtsRun();
  ASSERT_EQ(1u, Take(BTA_MCE_ENABLE_EVT).size());
  EXPECT_EQ(3, g_sdp.asked) << "the open joined a search let go";
  peer2_end(SDP_SUCCESS);
  fttest::FtsRun();
  EXPECT_TRUE(g_events.empty()) << "the old search's end reached the next session";
  tBTA_MCE_MA_CB *p_ccb = bta_mce_get_ma_cb_using_bd_addr(peer2);
  ASSERT_NE(nullptr, p_ccb);
  EXPECT_TRUE(p_ccb->sdp_pending);
}

// The client is disabled with a session open, an instance whose Connect is not answered yet
// and a second instance of that peer still searched for: the open session is closed, the
// connecting one's OBEX session is ended rather than left up, and the disable completes once
// both have ended; each requester hears its end (a close, or its open failed).
TEST_F(Mce, ADisableEndsEveryInstanceWhateverItsState) {
  tOBX_HANDLE open_h = Open(peer, 0);
  ASSERT_NE(0, open_h);
  /* peer2's instance 0 found on channel 6: its Connect goes out and stays unanswered. */
  BTA_MceOpen(peer2, 0, 0);
  fttest::FtsRun();
  tBTA_MCE_MA_CB *p_ccb = bta_mce_get_ma_cb_using_bd_addr(peer2);
  ASSERT_NE(nullptr, p_ccb);
  const UINT8 c = (UINT8)(p_ccb - bta_mce_cb.ccb);
  tBTA_MCE_SDP_EVT *p = (tBTA_MCE_SDP_EVT *)GKI_getbuf(sizeof(*p));
  memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_MCE_SDP_OK_EVT;
  p->ccb_idx = c;
  p->scn = 6;
  p->mas_instance_id = 0;
  p->search_id = p_ccb->disc.id;
  bta_sys_sendmsg(p);
  fttest::FtsRun();
  const tOBX_HANDLE connecting = p_ccb->icb[0].obx_handle;
  ASSERT_NE(OBX_HANDLE_NULL, connecting);
  ASSERT_EQ(op::kConnect, Req(connecting).code);
  /* peer2's instance 1: a search of its own. */
  BTA_MceOpen(peer2, 1, 0);
  fttest::FtsRun();
  ASSERT_EQ(3, g_sdp.asked);
  ASSERT_TRUE(Take(BTA_MCE_MA_OPEN_EVT).empty());
  Sent(open_h);

  BTA_MceDisable();
  fttest::FtsRun();
  EXPECT_EQ(op::kDisconnect, Req(open_h).code);
  EXPECT_TRUE(Take(BTA_MCE_DISABLE_EVT).empty()) << "disabled while a session is still up";
  auto failed = Take(BTA_MCE_MA_OPEN_EVT);
  /* The open session's Disconnect is answered and its channel closes; the connecting one's
   * channel the engine drops at once, or at the second Disconnect its unanswered timer sends. */
  const uint16_t port = Port(open_h);
  PeerSends(open_h, op::Response(op::kOk, {}));
  obxtest::Port(port).mgmt_cb(PORT_CLOSED, port);
  fttest::FtsRun();
  auto close = Take(BTA_MCE_MA_CLOSE_EVT);
  ASSERT_EQ(1u, close.size());
  EXPECT_EQ(open_h, close[0].data.ma_close.session_id);
  if (p_ccb->icb[0].in_use) {
    EXPECT_TRUE(Take(BTA_MCE_DISABLE_EVT).empty());
    TimerFires(c, 0);
  }
  for (const Ev &e : Take(BTA_MCE_MA_OPEN_EVT))
    failed.push_back(e);
  std::vector<UINT8> ended;
  for (const Ev &e : failed) {
    EXPECT_EQ(BTA_MA_STATUS_FAIL, e.data.ma_open.status);
    EXPECT_EQ(0, memcmp(peer2, e.data.ma_open.bd_addr, 6));
    ended.push_back(e.data.ma_open.mas_inst_id);
  }
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ((std::vector<UINT8>{0, 1}), ended) << "a requester heard nothing of its open's end";
  EXPECT_EQ(1u, Take(BTA_MCE_DISABLE_EVT).size());
  EXPECT_EQ(nullptr, obx_cl_get_cb(connecting)) << "the connecting session was left up";
}

// A response timer whose expiry finds no buffer is armed again, so the close whose Disconnect
// gets no answer still ends once buffers return.
TEST_F(Mce, ResponseTimeoutThatFindsNoBufferComesLater) {
  tOBX_HANDLE h = Open(peer, 0);
  ASSERT_NE(0, h);
  BTA_MceClose(h);
  fttest::FtsRun();
  EXPECT_EQ(op::kDisconnect, Req(h).code);
  TIMER_LIST_ENT *p = &bta_mce_cb.ccb[0].icb[0].rsp_timer;
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    bta_sys_stop_timer(p);
    p->p_cback(p);
  }
  fttest::FtsRun();
  EXPECT_TRUE(Take(BTA_MCE_MA_CLOSE_EVT).empty());
  EXPECT_TRUE(p->in_use) << "armed again";
  TimerFires(0, 0);
  ASSERT_EQ(1u, Take(BTA_MCE_MA_CLOSE_EVT).size());
}

// A disable while a session that never counted as open (its Connect unanswered) waits on its
// close's response timer: the module's block is cleared, and the application timer list keeps
// none of its entries (a cleared entry still linked would cut off every timer behind it).
TEST_F(Mce, ADisableWhileAnUnopenedSessionsCloseWaitsLeavesTheTimerListWhole) {
  BTA_MceOpen(peer, 0, 0);
  fttest::FtsRun();
  tBTA_MCE_SDP_EVT *p = (tBTA_MCE_SDP_EVT *)GKI_getbuf(sizeof(*p));
  memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_MCE_SDP_OK_EVT;
  p->scn = 5;
  p->peer_features = 0x7F;
  p->search_id = bta_mce_cb.ccb[0].disc.id;
  bta_sys_sendmsg(p);
  fttest::FtsRun();
  tOBX_HANDLE h = bta_mce_cb.ccb[0].icb[0].obx_handle;
  ASSERT_NE(OBX_HANDLE_NULL, h);
  ASSERT_EQ(op::kConnect, Req(h).code);
  /* The channel's removal stays silent, so the close waits on its timer. */
  obxtest::ports.report_close = false;
  BTA_MceClose(h);
  fttest::FtsRun();
  ASSERT_TRUE(bta_mce_cb.ccb[0].icb[0].rsp_timer.in_use);
  ASSERT_EQ(0, bta_mce_cb.ccb[0].active_count);
  TIMER_LIST_ENT later = {};
  bta_sys_start_timer(&later, 0x1234, 60000);
  BTA_MceDisable();
  fttest::FtsRun();
  /* The disable waits for the session still up; the channel's end then ends it. */
  for (uint16_t port = 1; port <= MAX_RFC_PORTS; port++) {
    obxtest::FakePort &fp = obxtest::Port(port);
    if (fp.mgmt_cb != nullptr && obx_port_handle_2cb(port) != nullptr) {
      fp.mgmt_cb(PORT_CLOSED, port);
      fttest::FtsRun();
    }
  }
  ASSERT_EQ(1u, Take(BTA_MCE_DISABLE_EVT).size());
  std::vector<TIMER_LIST_ENT *> listed;
  for (TIMER_LIST_ENT *e = bta_sys_cb.ptim_cb.timer_queue.p_first;
       e != nullptr && listed.size() < 8; e = e->p_next)
    listed.push_back(e);
  EXPECT_EQ(std::vector<TIMER_LIST_ENT *>{&later}, listed);
  bta_sys_stop_timer(&later);
}

// A request on a session that is not open, one closing and then one the phone has closed, is
// answered with its own event, failed and naming the session; nothing goes to the phone.
TEST_F(Mce, ARequestOnASessionThatIsNotOpenIsAnsweredFailed) {
  struct Case {
    const char *what;
    std::function<void(tOBX_HANDLE)> ask;
    tBTA_MCE_EVT event;
  } cases[] = {
      {"notification registration", [](tOBX_HANDLE h) { BTA_MceNotifReg(h, 1); },
       BTA_MCE_NOTIF_REG_EVT},
      {"inbox update", [](tOBX_HANDLE h) { BTA_MceUpdateInbox(h); }, BTA_MCE_UPDATE_INBOX_EVT},
      {"folder change", [](tOBX_HANDLE h) { BTA_MceSetFolder(h, 2, "inbox"); },
       BTA_MCE_SET_FOLDER_EVT},
      {"message status",
       [](tOBX_HANDLE h) {
         tBTA_MA_MSG_HANDLE m = {0, 0, 0, 0, 0, 0, 0, 1};
         BTA_MceSetMsgStatus(h, m, 0, 1);
       },
       BTA_MCE_SET_MSG_STATUS_EVT},
      {"folder listing", [](tOBX_HANDLE h) { BTA_MceGetFolderList(h, 10, 0); },
       BTA_MCE_FOLDER_LIST_EVT},
      {"message listing", [](tOBX_HANDLE h) { BTA_MceGetMsgList(h, "inbox", nullptr); },
       BTA_MCE_MSG_LIST_EVT},
      {"message",
       [](tOBX_HANDLE h) {
         tBTA_MA_GET_MSG_PARAM g;
         memset(&g, 0, sizeof(g));
         BTA_MceGetMsg(h, &g);
       },
       BTA_MCE_GET_MSG_EVT},
      {"instance information", [](tOBX_HANDLE h) { BTA_MceGetMASInstanceInfo(h, 0); },
       BTA_MCE_GET_MAS_INS_INFO},
      {"push",
       [](tOBX_HANDLE h) {
         tBTA_MA_PUSH_MSG_PARAM m;
         memset(&m, 0, sizeof(m));
         m.p_folder = (char *)"outbox";
         m.p_msg_name = (char *)"";
         BTA_McePushMsg(h, &m);
       },
       BTA_MCE_PUSH_MSG_EVT},
  };
  /* status and session of each kind of answer */
  auto answer = [](const Ev &e) -> std::pair<int, int> {
    const tBTA_MCE &d = e.data;
    switch (e.event) {
      case BTA_MCE_FOLDER_LIST_EVT:
      case BTA_MCE_MSG_LIST_EVT:
        return {d.list_data.status, d.list_data.session_id};
      case BTA_MCE_GET_MSG_EVT:
        return {d.get_msg.status, d.get_msg.session_id};
      case BTA_MCE_GET_MAS_INS_INFO:
        return {d.get_mas_ins_info.status, d.get_mas_ins_info.session_id};
      case BTA_MCE_PUSH_MSG_EVT:
        return {d.push_msg.status, d.push_msg.session_id};
      default:
        return {d.notif_reg.status, d.notif_reg.session_id};
    }
  };
  tOBX_HANDLE h = Open(peer, 0);
  ASSERT_NE(0, h);
  uint16_t port = Port(h);
  BTA_MceClose(h);
  fttest::FtsRun();
  EXPECT_EQ(op::kDisconnect, Req(h).code);
  for (const char *phase : {"closing", "closed"}) {
    if (std::string(phase) == "closed") {
      obxtest::Port(port).mgmt_cb(PORT_CLOSED, port);
      fttest::FtsRun();
      ASSERT_EQ(1u, Take(BTA_MCE_MA_CLOSE_EVT).size());
    }
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(phase) + " " + c.what);
      c.ask(h);
      fttest::FtsRun();
      auto got = Take(c.event);
      ASSERT_EQ(1u, got.size());
      EXPECT_EQ((std::pair<int, int>{BTA_MA_STATUS_FAIL, h}), answer(got[0]));
      EXPECT_TRUE(obxtest::Port(port).written.empty());
    }
  }
}

TEST_F(Mce, ASecondInstanceOfAConnectedPeerNeedsNoSearch) {
  tOBX_HANDLE h = Open(peer, 0);
  ASSERT_NE(0, h);
  /* the kept database has no record of the second instance: the open fails without a search */
  BTA_MceOpen(peer, 1, 0);
  fttest::FtsRun();
  EXPECT_EQ(1, g_sdp.asked);
  auto open = Take(BTA_MCE_MA_OPEN_EVT);
  ASSERT_EQ(1u, open.size());
  EXPECT_EQ(BTA_MA_STATUS_FAIL, open[0].data.ma_open.status);
  /* the failed open does not take the connected session's count */
  EXPECT_EQ(1, bta_mce_cb.ccb[0].active_count);
  EXPECT_TRUE(bta_mce_cb.ccb[0].in_use);
}

// A peer's search ends while the pools are dry, and before its end is handed on the client is
// disabled (the open fails) and enabled again and opens another peer's instance on the same
// device block: the old search's end is not the new search's, which still waits for its own end.
TEST_F(Mce, AnOldSearchsEndKeptWhileDryDoesNotEndTheNextPeersSearch) {
  BTA_MceOpen(peer, 0, 0);
  fttest::FtsRun();
  ASSERT_EQ(1, g_sdp.asked);
  tSDP_DISC_CMPL_CB *old_end = g_sdp.p_cb;
  ASSERT_NE(nullptr, old_end);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    old_end(SDP_SUCCESS);
  }
  BTA_MceDisable();
  BTA_MceEnable(Record, 5);
  BTA_MceOpen(peer2, 0, 0);
  fttest::FtsRun();
  EXPECT_EQ(2, g_sdp.asked);
  Take(BTA_MCE_DISABLE_EVT);
  Take(BTA_MCE_ENABLE_EVT);
  /* The first open failed at the disable; nothing answered the new one. */
  auto failed = Take(BTA_MCE_MA_OPEN_EVT);
  ASSERT_EQ(1u, failed.size()) << "the old search's end answered the new open";
  EXPECT_EQ(0, memcmp(peer, failed[0].data.ma_open.bd_addr, 6));
  tBTA_MCE_MA_CB *p_ccb = bta_mce_get_ma_cb_using_bd_addr(peer2);
  ASSERT_NE(nullptr, p_ccb);
  EXPECT_TRUE(p_ccb->sdp_pending);
  /* The new search's own end (no record) fails the open. */
  g_sdp.p_cb(SDP_SUCCESS);
  fttest::FtsRun();
  auto open = Take(BTA_MCE_MA_OPEN_EVT);
  ASSERT_EQ(1u, open.size());
  EXPECT_EQ(BTA_MA_STATUS_FAIL, open[0].data.ma_open.status);
}

// An open whose search cannot start (no buffer for its database) fails at once and leaves
// nothing behind: the device block is free, and the next open searches afresh.
TEST_F(Mce, AnOpenWhoseSearchCannotStartFailsAndLeavesNoState) {
  BTA_MceOpen(peer, 0, 0);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    fttest::FtsRun();
  }
  fttest::FtsRun();
  EXPECT_EQ(0, g_sdp.asked);
  auto open = Take(BTA_MCE_MA_OPEN_EVT);
  ASSERT_EQ(1u, open.size()) << "the open waits for good";
  EXPECT_EQ(BTA_MA_STATUS_FAIL, open[0].data.ma_open.status);
  for (const tBTA_MCE_MA_CB &ccb : bta_mce_cb.ccb) {
    EXPECT_FALSE(ccb.in_use);
    EXPECT_FALSE(ccb.sdp_pending);
    EXPECT_EQ(nullptr, ccb.disc.p_db);
  }
  EXPECT_NE(0, Open(peer, 0)) << "the next open searches and connects";
  EXPECT_EQ(1, g_sdp.asked);
}

// A second instance of the peer is opened after the peer's search ended while the pools were
// dry, before that end is handed on: the instance joins a search that has already ended, and
// its open is still answered from that search rather than waiting for good.
TEST_F(Mce, AnInstanceJoiningASearchThatEndedWhileDryIsAnswered) {
  BTA_MceOpen(peer, 0, 0);
  fttest::FtsRun();
  ASSERT_EQ(1, g_sdp.asked);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    g_sdp.p_cb(SDP_SUCCESS); /* no record of either instance */
  }
  BTA_MceOpen(peer, 1, 0);
  fttest::FtsRun();
  EXPECT_EQ(1, g_sdp.asked) << "the ended search answers both instances";
  auto open = Take(BTA_MCE_MA_OPEN_EVT);
  ASSERT_EQ(2u, open.size()) << "an open waits for an end that has already come";
  for (const Ev &e : open)
    EXPECT_EQ(BTA_MA_STATUS_FAIL, e.data.ma_open.status);
  EXPECT_FALSE(bta_mce_cb.ccb[0].in_use) << "the device block stays held";
}

// A session's response is kept behind events kept for the client's other sessions while the
// pools were dry: seven more instance sessions and the two notification sessions, each with no
// more than the places a session may keep (its end, its next opening and two different
// reports). The response still reaches its session once the pools return.
TEST_F(Mce, AResponseKeptBehindEveryOtherSessionsEventsIsNotLost) {
  tOBX_HANDLE h = Open(peer, 0);
  ASSERT_NE(0, h);
  BTA_MceSetFolder(h, 2, "inbox");
  fttest::FtsRun();
  ASSERT_EQ(1u, Sent(h).size());
  tOBX_EVT_PARAM param;
  memset(&param, 0, sizeof(param));
  std::vector<tOBX_HANDLE> others; /* instance sessions (client handles), then notification ones */
  for (tOBX_HANDLE o = 0x90; o < 0x97; o++)
    others.push_back(o);
  const tOBX_HANDLE mn[] = {0x0101, 0x0201};
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    bta_mce_ma_obx_cback(others[0], OBX_CLOSE_IND_EVT, OBX_RSP_OK, param, NULL);
  }
  /* Before the settle run the answer is read and kept behind the event kept before it. */
  obxtest::g_hold_settle = true;
  obxtest::PeerSends(Port(h), op::Response(op::kOk));
  EXPECT_TRUE(Take(BTA_MCE_SET_FOLDER_EVT).empty());
  for (tOBX_HANDLE o : others) {
    if (o != others[0])
      bta_mce_ma_obx_cback(o, OBX_CLOSE_IND_EVT, OBX_RSP_OK, param, NULL);
    bta_mce_ma_obx_cback(o, OBX_CONNECT_RSP_EVT, OBX_RSP_OK, param, NULL);
    bta_mce_ma_obx_cback(o, OBX_GET_RSP_EVT, OBX_RSP_CONTINUE, param, NULL);
    bta_mce_ma_obx_cback(o, OBX_PUT_RSP_EVT, OBX_RSP_CONTINUE, param, NULL);
  }
  for (tOBX_HANDLE o : mn) {
    bta_mce_mn_obx_cback(o, OBX_CLOSE_IND_EVT, param, NULL);
    bta_mce_mn_obx_cback(o, OBX_CONNECT_REQ_EVT, param, NULL);
    bta_mce_mn_obx_cback(o, OBX_PUT_REQ_EVT, param, NULL);
    bta_mce_mn_obx_cback(o, OBX_ABORT_REQ_EVT, param, NULL);
  }
  obxtest::g_hold_settle = false;
  fttest::FtsRun();
  auto set = Take(BTA_MCE_SET_FOLDER_EVT);
  ASSERT_EQ(1u, set.size()) << "the session's response was given up";
}

// A discovery whose search is still running when the client is disabled: the disable lets the
// search go (its database stays the search's until it ends) and answers the discovery failed,
// before its own end, so that the client that asked does not wait for good; the search's end
// reports nothing to the client enabled again.
TEST_F(Mce, ADiscoveryLetGoAtTheDisableIsAnsweredFailedAndReportsNothingToTheNextSession) {
  BTA_MceDiscover(peer);
  fttest::FtsRun();
  ASSERT_EQ(1, g_sdp.asked);
  tSDP_DISC_CMPL_CB *old_end = g_sdp.p_cb;
  BTA_MceDisable();
  fttest::FtsRun();
  std::vector<tBTA_MCE_EVT> order;
  for (auto &e : g_events)
    order.push_back(e.event);
  EXPECT_EQ((std::vector<tBTA_MCE_EVT>{BTA_MCE_DISCOVER_EVT, BTA_MCE_DISABLE_EVT}), order);
  auto failed = Take(BTA_MCE_DISCOVER_EVT);
  ASSERT_EQ(1u, failed.size());
  EXPECT_EQ(BTA_MA_STATUS_FAIL, failed[0].data.discover.status);
  EXPECT_EQ(0, failed[0].data.discover.num_mas_srv);
  EXPECT_EQ(0, memcmp(peer, failed[0].data.discover.bd_addr, 6));
  Take(BTA_MCE_DISABLE_EVT);
  BTA_MceEnable(Record, 5);
  fttest::FtsRun();
  old_end(SDP_SUCCESS);
  fttest::FtsRun();
  EXPECT_TRUE(Take(BTA_MCE_DISCOVER_EVT).empty());
  BTA_MceDiscover(peer2);
  fttest::FtsRun();
  EXPECT_EQ(2, g_sdp.asked) << "the next session's discovery starts";
  g_sdp.p_cb(SDP_SUCCESS);
  fttest::FtsRun();
  auto disc = Take(BTA_MCE_DISCOVER_EVT);
  ASSERT_EQ(1u, disc.size());
  EXPECT_EQ(0, memcmp(peer2, disc[0].data.discover.bd_addr, 6));
}

/* ---- notification server ---- */

class MceMn : public Mce {
 protected:
  void SetUp() override {
    Mce::SetUp();
    BTA_MceMnStart(0, "MAP MNS", 0x7F);
    fttest::FtsRun();
    auto start = Take(BTA_MCE_START_EVT);
    ASSERT_EQ(1u, start.size());
    ASSERT_EQ(0, start[0].data.mn_start.status);
  }
  uint16_t MnPort() {
    tOBX_SR_SESS_CB *p = obx_sr_get_scb(bta_mce_cb.mn_obx_handle);
    return p != nullptr ? p->ll_cb.port.port_handle : 0;
  }
  std::vector<Bytes> Send(const Bytes &pkt) {
    uint16_t port = MnPort();
    obxtest::Port(port).written.clear();
    obxtest::PeerSends(port, pkt);
    fttest::FtsRun();
    op::Assembler a;
    a.Feed(obxtest::Port(port).written);
    obxtest::Port(port).written.clear();
    std::vector<Bytes> out;
    while (auto p = a.Next())
      out.push_back(*p);
    return out;
  }
  uint8_t Code(const Bytes &pkt) {
    auto r = Send(pkt);
    return r.size() == 1 && !r[0].empty() ? r[0][0] : 0;
  }
  /* The peer connects its notification client; the Connect's answer. */
  uint8_t Connect(const BD_ADDR addr) {
    obxtest::PeerConnects(MnPort(), addr);
    auto r = Send(client.Connect({op::HdrBytes(op::kTarget, kMnsTarget)}));
    if (r.size() != 1)
      return 0;
    client.OnConnectRsp(r[0]);
    return r[0][0];
  }
  Bytes ReportPut(bool final, const std::string &body, bool first, bool with_id = true) {
    std::vector<Bytes> hdrs;
    if (first) {
      hdrs.push_back(op::HdrBytes(op::kType, TypeOf("x-bt/MAP-event-report")));
      if (with_id)
        hdrs.push_back(op::HdrTriplets(0x4C, {{0x0F, {0x02}}}));
    }
    hdrs.push_back(op::HdrBytes(final ? op::kEndOfBody : op::kBody, B(body)));
    return client.Put(final, hdrs);
  }
  op::Client client{8192};
};

// A refused Connect holds its block only while its channel is up, and nothing of the session
// reaches the application: its channel's close (after a Disconnect, answered, or without one)
// brings the block back to listening with no close report; the same session connecting again
// once the peer has a message access session is accepted.
TEST_F(MceMn, ARefusedSessionHoldsItsBlockOnlyWhileItsChannelIsUp) {
  enum End { kClose, kDisconnect, kConnectAgain };
  for (End end : {kClose, kDisconnect, kConnectAgain}) {
    SCOPED_TRACE(end);
    if (end != kClose) {
      TearDown();
      SetUp();
      client = op::Client(8192);
    }
    EXPECT_EQ(0xC3, Connect(peer));
    auto open = Take(BTA_MCE_MN_OPEN_EVT);
    ASSERT_EQ(1u, open.size());
    EXPECT_EQ(BTA_MA_STATUS_FAIL, open[0].data.mn_open.status);
    EXPECT_FALSE(bta_mce_cb.scb[0].in_use);
    EXPECT_EQ(BTA_MCE_MN_CONN_ST, bta_mce_cb.scb[0].mn_state);
    EXPECT_EQ(BTA_MCE_MN_LISTEN_ST, bta_mce_cb.scb[1].mn_state);
    /* a report on the refused session goes nowhere */
    Send(ReportPut(true, "<x/>", true));
    EXPECT_TRUE(Take(BTA_MCE_NOTIF_EVT).empty());
    uint16_t port = MnPort();
    if (end == kConnectAgain) {
      ASSERT_NE(0, Open(peer, 0));
      EXPECT_EQ(0xA0, Code(client.Connect({op::HdrBytes(op::kTarget, kMnsTarget)})));
      open = Take(BTA_MCE_MN_OPEN_EVT);
      ASSERT_EQ(1u, open.size());
      EXPECT_EQ(BTA_MA_STATUS_OK, open[0].data.mn_open.status);
      EXPECT_TRUE(bta_mce_cb.scb[0].in_use);
      continue;
    }
    if (end == kDisconnect) {
      EXPECT_EQ(0xA0, Code(client.Disconnect()));
    }
    obxtest::Port(port).mgmt_cb(PORT_CLOSED, port);
    fttest::FtsRun();
    EXPECT_EQ(BTA_MCE_MN_LISTEN_ST, bta_mce_cb.scb[0].mn_state);
    EXPECT_TRUE(Take(BTA_MCE_MN_CLOSE_EVT).empty());
  }
}

// The peer's only instance session ends while the pools are dry (its end kept), and the peer
// then connects its notification client: the end came first, so the peer has no instance
// session when its Connect is taken in, and the Connect is refused as it would be without the
// dry pools.
TEST_F(MceMn, ANotificationConnectAfterTheInstanceSessionsKeptEndIsRefused) {
  tOBX_HANDLE h = Open(peer, 0);
  ASSERT_NE(0, h);
  tOBX_EVT_PARAM param;
  memset(&param, 0, sizeof(param));
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    bta_mce_ma_obx_cback(h, OBX_CLOSE_IND_EVT, OBX_RSP_OK, param, NULL);
  }
  obxtest::g_hold_settle = true;
  EXPECT_EQ(0xC3, Connect(peer)) << "the Connect overtook the instance session's end";
  obxtest::g_hold_settle = false;
  fttest::FtsRun();
  EXPECT_EQ(1u, Take(BTA_MCE_MA_CLOSE_EVT).size());
  auto open = Take(BTA_MCE_MN_OPEN_EVT);
  ASSERT_EQ(1u, open.size());
  EXPECT_EQ(BTA_MA_STATUS_FAIL, open[0].data.mn_open.status);
}

TEST_F(MceMn, EventReportInThreePutsAndItsErrors) {
  ASSERT_NE(0, Open(peer, 0));
  ASSERT_EQ(0xA0, Connect(peer));
  ASSERT_EQ(1u, Take(BTA_MCE_MN_OPEN_EVT).size());
  /* a Put that begins no report is refused */
  EXPECT_EQ(0xC0, Code(client.Put(true, {op::HdrBytes(op::kType, TypeOf("x-bt/other")),
                                         op::HdrBytes(op::kEndOfBody, B("x"))})));
  EXPECT_TRUE(Take(BTA_MCE_NOTIF_EVT).empty());
  EXPECT_EQ(0x90, Code(ReportPut(false, "<MAP-event-report>", true)));
  EXPECT_EQ(0x90, Code(ReportPut(false, "<event/>", false)));
  EXPECT_EQ(0xA0, Code(ReportPut(true, "</MAP-event-report>", false)));
  auto notif = Take(BTA_MCE_NOTIF_EVT);
  ASSERT_EQ(3u, notif.size());
  EXPECT_FALSE(notif[0].data.notif.final);
  EXPECT_FALSE(notif[1].data.notif.final);
  EXPECT_TRUE(notif[2].data.notif.final);
  EXPECT_EQ(2, notif[2].data.notif.inst_id);
  EXPECT_EQ("<event/>", notif[1].bytes);
  EXPECT_EQ(0, bta_mce_cb.scb[0].mn_oper) << "the report is over";
  /* without the instance id: refused, reported with status 1 */
  EXPECT_EQ(0xC0, Code(ReportPut(true, "<x/>", true, false)));
  notif = Take(BTA_MCE_NOTIF_EVT);
  ASSERT_EQ(1u, notif.size());
  EXPECT_EQ(BTA_MA_STATUS_FAIL, notif[0].data.notif.status);
  /* an Action is not implemented */
  std::vector<Bytes> hdrs;
  if (client.conn_id())
    hdrs.push_back(op::Hdr4(op::kConnectionId, *client.conn_id()));
  hdrs.push_back(op::Hdr1(0x94, 0));
  Bytes action = op::Request(0x86, hdrs);
  EXPECT_EQ(0xD1, Code(action));
  /* an aborted report is over, and the owner told so: a Put without a Type after it begins no
   * report */
  EXPECT_EQ(0x90, Code(ReportPut(false, "<MAP-event-report>", true)));
  EXPECT_EQ(1u, Take(BTA_MCE_NOTIF_EVT).size());
  EXPECT_EQ(0xA0, Code(client.Abort()));
  EXPECT_EQ(0, bta_mce_cb.scb[0].mn_oper);
  notif = Take(BTA_MCE_NOTIF_EVT);
  ASSERT_EQ(1u, notif.size());
  EXPECT_TRUE(notif[0].data.notif.final);
  EXPECT_EQ(BTA_MA_STATUS_FAIL, notif[0].data.notif.status);
  EXPECT_EQ(0xC0, Code(ReportPut(true, "<stray/>", false)));
  EXPECT_TRUE(Take(BTA_MCE_NOTIF_EVT).empty());
}

}  // namespace
