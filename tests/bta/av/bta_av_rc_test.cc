// The audio source service's remote control over the real stack, with AVRCP's handles, sends
// and search and the SDP database reads replaced at link level: the handles the module opens
// and closes, the AVRCP-only peer and its move onto a stream, the peer features read from the
// peer's records, the listening handle after closes, and the answers to received messages.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "av_links.h"
#include "bta/rc/bta_rc_int.h"
#include "fake_gki.h"
#include "pool_drain.h"
#include "include/bt_target.h"
#include "sdp_disc_record.h"
#include "stack/avrc/avrc_api.h"
#include "stack/avct/avct_int.h"
#include "stack/btu/btu.h"
#include "stack/sdp/sdp_api.h"

namespace {

struct Avrc {
  UINT8 next = 0;
  std::map<UINT8, tAVRC_CONN_CB> open;  // handle -> what it was opened with
  std::vector<UINT8> closed;
  std::vector<std::pair<UINT8, UINT8>> browse;             // handle, role
  std::vector<UINT8> find;                                 // FindService calls (count)
  std::vector<std::vector<UINT8>> searched;                // the peer of each search started
  std::vector<std::pair<UINT8, std::vector<UINT8>>> sent;  // ctype, bytes (metadata, vendor)
  std::vector<std::pair<UINT8, UINT8>> pass_rsp;           // op_id, ctype
  // Fake SDP records: the service class searched, the version and the features.
  struct Rec {
    UINT16 uuid;
    UINT16 version;
    bool has_features;
    UINT16 features;
    /* When given, the features as this other kind of element. */
    std::optional<sdptest::Wrong> form = std::nullopt;
  };
  std::vector<Rec> recs;
  bool fake_sdp = false;
  // The running search (one at a time, as the finder runs them): its end and database length.
  tAVRC_FIND_CBACK *search_cb = nullptr;
  UINT32 search_db_len = 0;
};
Avrc avrc;
/* AVRCP's handles and sends are the real ones over AVCTP's records (the test plays AVCTP's events
 * into the callbacks AVRCP gave it); what AVCTP is asked to send is recorded (label, frame). */
bool real_avrc = false;
std::vector<std::pair<UINT8, std::vector<UINT8>>> avct_sent;

std::vector<std::pair<tBTA_AV_EVT, tBTA_AV>> rc_evts;
std::vector<UINT8> meta_bytes; /* the data of the last metadata message */
void RcCback(tBTA_AV_EVT event, tBTA_AV *p_data) {
  rc_evts.push_back({event, *p_data});
  if (event == BTA_AV_META_MSG_EVT && p_data->meta_msg.p_data != NULL)
    meta_bytes.assign(p_data->meta_msg.p_data, p_data->meta_msg.p_data + p_data->meta_msg.len);
}

// The records are handed out as the list's entries, the attributes as static nodes.
tSDP_DISC_REC fake_recs[4];
tSDP_DISC_ATTR fake_attr, fake_sub;

}  // namespace

extern "C" {
UINT16 __real__Z9AVRC_OpenPhP13tAVRC_CONN_CBS_(UINT8 *, tAVRC_CONN_CB *, BD_ADDR);
UINT16 __real__Z10AVRC_Closeh(UINT8);
UINT16 __real__Z11AVRC_MsgReqhhhP6BT_HDR(UINT8, UINT8, UINT8, BT_HDR *);
UINT16 __real__Z14AVRC_VendorRsphhP16tAVRC_MSG_VENDOR(UINT8, UINT8, tAVRC_MSG_VENDOR *);
UINT16 __real__Z12AVRC_PassRsphhP14tAVRC_MSG_PASS(UINT8, UINT8, tAVRC_MSG_PASS *);
UINT16 __real__Z11AVCT_MsgReqhhhP6BT_HDR(UINT8, UINT8, UINT8, BT_HDR *);
UINT16 __wrap__Z11AVCT_MsgReqhhhP6BT_HDR(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR *p_msg) {
  if (!real_avrc)
    return __real__Z11AVCT_MsgReqhhhP6BT_HDR(handle, label, cr, p_msg);
  UINT8 *p = (UINT8 *)(p_msg + 1) + p_msg->offset;
  avct_sent.push_back({label, std::vector<UINT8>(p, p + p_msg->len)});
  GKI_freebuf(p_msg);
  return AVCT_SUCCESS;
}
UINT16 __wrap__Z9AVRC_OpenPhP13tAVRC_CONN_CBS_(UINT8 *p_handle, tAVRC_CONN_CB *p_ccb,
                                               BD_ADDR addr) {
  if (real_avrc) {
    UINT16 status = __real__Z9AVRC_OpenPhP13tAVRC_CONN_CBS_(p_handle, p_ccb, addr);
    avrc.open[*p_handle] = *p_ccb;
    return status;
  }
  *p_handle = avrc.next++;
  avrc.open[*p_handle] = *p_ccb;
  return AVRC_SUCCESS;
}
UINT16 __wrap__Z10AVRC_Closeh(UINT8 handle) {
  avrc.closed.push_back(handle);
  if (real_avrc)
    return __real__Z10AVRC_Closeh(handle);
  return AVRC_SUCCESS;
}
UINT16 __wrap__Z15AVRC_OpenBrowsehh(UINT8 handle, UINT8 role) {
  avrc.browse.push_back({handle, role});
  return AVRC_SUCCESS;
}
UINT16 __wrap__Z16AVRC_FindServicetPhP19tAVRC_SDP_DB_PARAMSPFvtE(UINT16, BD_ADDR bd_addr,
                                                                 tAVRC_SDP_DB_PARAMS *p_db,
                                                                 tAVRC_FIND_CBACK *p_cback) {
  avrc.find.push_back(1);
  if (avrc.search_cb != nullptr)
    return AVRC_NO_RESOURCES;
  avrc.searched.push_back(std::vector<UINT8>(bd_addr, bd_addr + BD_ADDR_LEN));
  avrc.search_cb = p_cback;
  avrc.search_db_len = p_db->db_len;
  avtest::calls.rc_search_db = p_db->p_db;
  avtest::calls.rc_search_cancelled = false;
  return AVRC_SUCCESS;
}
UINT16 __wrap__Z11AVRC_MsgReqhhhP6BT_HDR(UINT8 handle, UINT8 label, UINT8 ctype, BT_HDR *p_pkt) {
  if (real_avrc)
    return __real__Z11AVRC_MsgReqhhhP6BT_HDR(handle, label, ctype, p_pkt);
  UINT8 *p = (UINT8 *)(p_pkt + 1) + p_pkt->offset;
  avrc.sent.push_back({ctype, std::vector<UINT8>(p, p + p_pkt->len)});
  GKI_freebuf(p_pkt);
  return AVRC_SUCCESS;
}
UINT16 __wrap__Z14AVRC_VendorRsphhP16tAVRC_MSG_VENDOR(UINT8 handle, UINT8 label,
                                                      tAVRC_MSG_VENDOR *p_msg) {
  if (real_avrc)
    return __real__Z14AVRC_VendorRsphhP16tAVRC_MSG_VENDOR(handle, label, p_msg);
  std::vector<UINT8> d(p_msg->p_vendor_data, p_msg->p_vendor_data + p_msg->vendor_len);
  avrc.sent.push_back({p_msg->hdr.ctype, d});
  return AVRC_SUCCESS;
}
UINT16 __wrap__Z12AVRC_PassRsphhP14tAVRC_MSG_PASS(UINT8 handle, UINT8 label,
                                                  tAVRC_MSG_PASS *p_msg) {
  if (real_avrc)
    return __real__Z12AVRC_PassRsphhP14tAVRC_MSG_PASS(handle, label, p_msg);
  avrc.pass_rsp.push_back({p_msg->op_id, p_msg->hdr.ctype});
  return AVRC_SUCCESS;
}
tSDP_DISC_REC *__real__Z19SDP_FindServiceInDbP17tSDP_DISCOVERY_DBtP14t_sdp_disc_rec(
    tSDP_DISCOVERY_DB *, UINT16, tSDP_DISC_REC *);
tSDP_DISC_REC *__wrap__Z19SDP_FindServiceInDbP17tSDP_DISCOVERY_DBtP14t_sdp_disc_rec(
    tSDP_DISCOVERY_DB *p_db, UINT16 uuid, tSDP_DISC_REC *p_start) {
  if (!avrc.fake_sdp)
    return __real__Z19SDP_FindServiceInDbP17tSDP_DISCOVERY_DBtP14t_sdp_disc_rec(p_db, uuid,
                                                                                p_start);
  size_t from = p_start == NULL ? 0 : (size_t)(p_start - fake_recs) + 1;
  for (size_t i = from; i < avrc.recs.size(); i++)
    if (avrc.recs[i].uuid == uuid)
      return &fake_recs[i];
  return NULL;
}
tSDP_DISC_ATTR *__real__Z22SDP_FindAttributeInRecP14t_sdp_disc_rect(tSDP_DISC_REC *, UINT16);
tSDP_DISC_ATTR *__wrap__Z22SDP_FindAttributeInRecP14t_sdp_disc_rect(tSDP_DISC_REC *p_rec,
                                                                    UINT16 attr) {
  if (!avrc.fake_sdp)
    return __real__Z22SDP_FindAttributeInRecP14t_sdp_disc_rect(p_rec, attr);
  const Avrc::Rec &r = avrc.recs[p_rec - fake_recs];
  if (attr == ATTR_ID_SUPPORTED_FEATURES && !r.has_features)
    return NULL;
  memset(&fake_attr, 0, sizeof(fake_attr));
  fake_attr.attr_id = attr;
  fake_attr.attr_len_type = (UINT_DESC_TYPE << 12) | 2;
  fake_attr.attr_value.v.u16 = r.features;
  if (r.form)
    sdptest::FillWrong(&fake_attr, &fake_sub, *r.form, 2, r.features);
  return &fake_attr;
}
BOOLEAN __real__Z27SDP_FindProfileVersionInRecP14t_sdp_disc_rectPt(tSDP_DISC_REC *, UINT16,
                                                                   UINT16 *);
BOOLEAN __wrap__Z27SDP_FindProfileVersionInRecP14t_sdp_disc_rectPt(tSDP_DISC_REC *p_rec,
                                                                   UINT16 uuid, UINT16 *p_version) {
  if (!avrc.fake_sdp)
    return __real__Z27SDP_FindProfileVersionInRecP14t_sdp_disc_rectPt(p_rec, uuid, p_version);
  *p_version = avrc.recs[p_rec - fake_recs].version;
  return TRUE;
}
}

namespace {

constexpr tBTA_AV_FEAT kFeatures =
    BTA_AV_FEAT_RCTG | BTA_AV_FEAT_RCCT | BTA_AV_FEAT_VENDOR | BTA_AV_FEAT_METADATA;
BD_ADDR kRcPeer = {1, 2, 3, 4, 5, 6};

class AvRcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    avtest::Start();
    avrc = Avrc();
    rc_evts.clear();
    BTA_AvEnable(0, kFeatures, RcCback);
    avtest::Run();
    BTA_AvRegister(BTA_AV_CHNL_AUDIO, "src", 1);
    avtest::Run();
    rc_evts.clear();
  }
  void TearDown() override {
    /* A search that waited for the finder may start at the end of the last one. */
    for (int i = 0; i < 4 && avrc.search_cb != nullptr; i++) {
      EndSearch(SDP_CONN_FAILED);
      avtest::Run();
    }
    avtest::Run();
    bta_sdp_search_release(&bta_av_cb.rc_search); /* what a disable would let go */
    avtest::Stop();
  }
  // The running search ends: the SDP client writes the peer's answer into its database (none
  // found here; the records the test gives are read through the wraps), then calls back.
  static void EndSearch(UINT16 status) {
    tAVRC_FIND_CBACK *cb = avrc.search_cb;
    tSDP_DISCOVERY_DB *p_db = avtest::calls.rc_search_db;
    ASSERT_NE(cb, nullptr);
    avrc.search_cb = nullptr;
    avtest::calls.rc_search_db = nullptr;
    SDP_InitDiscoveryDb(p_db, avrc.search_db_len, 0, NULL, 0, NULL);
    cb(status);
  }
  // The listening handle the registration opened.
  UINT8 Acceptor() {
    EXPECT_NE(bta_av_cb.rc_acp_handle, BTA_AV_RC_HANDLE_NONE);
    return bta_av_cb.rc_acp_handle;
  }
  void Ctrl(UINT8 handle, UINT8 event) {
    avrc.open.at(handle).p_ctrl_cback(handle, event, 0, kRcPeer);
    avtest::Run();
  }
  std::vector<tBTA_AV> Events(tBTA_AV_EVT e) {
    std::vector<tBTA_AV> v;
    for (auto &x : rc_evts)
      if (x.first == e)
        v.push_back(x.second);
    return v;
  }
  // A message of the peer on the handle.
  void Msg(UINT8 handle, UINT8 opcode, tAVRC_MSG msg) {
    avrc.open.at(handle).p_msg_cback(handle, 3, opcode, &msg);
    avtest::Run();
  }
};

// A peer connecting AVRCP while no stream to it exists: av_handle 0xC0 | h, lcb[5] holds it,
// features not known yet (0x0002) and a search starts; its stream coming up later moves the
// RC onto the stream.
TEST_F(AvRcTest, AvrcpOnlyPeerMovesOntoItsStream) {
  UINT8 h = Acceptor();
  Ctrl(h, AVRC_OPEN_IND_EVT);
  auto open = Events(BTA_AV_RC_OPEN_EVT);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].rc_open.rc_handle, h);
  EXPECT_EQ(open[0].rc_open.av_handle, 0xC0 | h);
  EXPECT_EQ(open[0].rc_open.peer_features, BTA_AV_FEAT_RCCT);
  EXPECT_EQ(bta_av_cb.lcb[BTA_AV_NUM_LINKS].lidx, BTA_AV_NUM_LINKS + 1);
  EXPECT_EQ(memcmp(bta_av_cb.lcb[BTA_AV_NUM_LINKS].addr, kRcPeer, 6), 0);
  EXPECT_EQ(avrc.find.size(), 1u);
  EXPECT_EQ(bta_av_cb.disc, 0xC0 | h);
  EXPECT_EQ(bta_av_cb.state, 1); /* OPEN */

  // The stream to the same peer comes up on link 0.
  tBTA_AV_SCB *p_scb = bta_av_cb.p_scb[0];
  ASSERT_NE(p_scb, nullptr);
  memcpy(p_scb->peer_addr, kRcPeer, 6);
  memcpy(bta_av_cb.lcb[0].addr, kRcPeer, 6);
  bta_av_cb.lcb[0].lidx = 1;
  bta_av_cb.conn_lcb |= 1;
  tBTA_AV_CONN_CHG *p_chg = (tBTA_AV_CONN_CHG *)GKI_getbuf(sizeof(tBTA_AV_CONN_CHG));
  memset(p_chg, 0, sizeof(*p_chg));
  p_chg->hdr.event = BTA_AV_CONN_CHG_EVT;
  p_chg->hdr.layer_specific = p_scb->hndl;
  memcpy(p_chg->peer_addr, kRcPeer, 6);
  p_chg->is_up = TRUE;
  bta_sys_sendmsg(p_chg);
  avtest::Run();
  EXPECT_EQ(p_scb->rc_handle, h);
  EXPECT_EQ(bta_av_cb.rcb[h].shdl, 1);
  EXPECT_EQ(bta_av_cb.lcb[BTA_AV_NUM_LINKS].lidx, 0);
}

// The peer's features from its records, one table: a 1.3 target, a 1.4 target with browsing,
// a 1.4 controller and target with cover art; features that are not a 16-bit unsigned integer
// count as absent. They arrive as the features event.
TEST_F(AvRcTest, PeerFeaturesFromTheRecords) {
  struct Case {
    const char *name;
    std::vector<Avrc::Rec> recs;
    tBTA_AV_FEAT want;
    UINT16 tg_version, tg_features;
  } cases[] = {
      {"1.3 target", {{0x110C, 0x0103, false, 0}}, 0x0049, 0x0103, 0},
      {"1.4 target with browsing", {{0x110C, 0x0104, true, 0x0040}}, 0x0259, 0x0104, 0x0040},
      {"1.4 controller, target with cover art",
       {{0x110E, 0x0104, true, 0x0001}, {0x110C, 0x0104, true, 0x0100}},
       0x424B,
       0x0104,
       0x0100},
      {"1.4 target, browsing as a text",
       {{0x110C, 0x0104, true, 0x0040, sdptest::Wrong::kText}},
       0x0249,
       0x0104,
       0},
      {"1.4 target, browsing in a sequence",
       {{0x110C, 0x0104, true, 0x0040, sdptest::Wrong::kSequence}},
       0x0249,
       0x0104,
       0},
  };
  UINT8 h = Acceptor();
  Ctrl(h, AVRC_OPEN_IND_EVT); /* the search of the AVRCP-only peer, answered by the first case */
  avrc.fake_sdp = true;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    avrc.recs = c.recs;
    rc_evts.clear();
    if (avrc.search_cb == nullptr)
      bta_av_rc_disc((UINT8)(0xC0 | h));
    ASSERT_EQ(bta_av_cb.disc, 0xC0 | h);
    EndSearch(SDP_SUCCESS);
    avtest::Run();
    auto feat = Events(BTA_AV_RC_FEAT_EVT);
    ASSERT_EQ(feat.size(), 1u);
    EXPECT_EQ(feat[0].rc_feat.peer_features, c.want);
    EXPECT_EQ(feat[0].rc_feat.tg.version, c.tg_version);
    EXPECT_EQ(feat[0].rc_feat.tg.features, c.tg_features);
    EXPECT_EQ(bta_av_cb.rcb[h].peer_features, c.want);
    EXPECT_EQ(bta_av_cb.disc, 0);
  }
  avrc.fake_sdp = false;
}

// A disable while the peer's remote-control search runs lets the search keep its database
// until its end: the late answer is written into it and reaches nobody; after the module is
// enabled again, the next peer's search is answered as usual.
TEST_F(AvRcTest, DisableDuringTheSearchLeavesItItsDatabase) {
  UINT8 h = Acceptor();
  Ctrl(h, AVRC_OPEN_IND_EVT);
  ASSERT_NE(avrc.search_cb, nullptr);
  BTA_AvDisable();
  avtest::Run();
  EXPECT_TRUE(avtest::calls.rc_search_cancelled);
  rc_evts.clear();
  EndSearch(SDP_CANCEL);
  avtest::Run();
  EXPECT_TRUE(Events(BTA_AV_RC_FEAT_EVT).empty());

  BTA_AvEnable(0, kFeatures, RcCback);
  avtest::Run();
  BTA_AvRegister(BTA_AV_CHNL_AUDIO, "src", 1);
  avtest::Run();
  UINT8 h2 = Acceptor();
  Ctrl(h2, AVRC_OPEN_IND_EVT);
  ASSERT_NE(avrc.search_cb, nullptr) << "the next search starts";
  avrc.fake_sdp = true;
  avrc.recs = {{0x110C, 0x0104, true, 0x0001}};
  rc_evts.clear();
  EndSearch(SDP_SUCCESS);
  avtest::Run();
  avrc.fake_sdp = false;
  auto feat = Events(BTA_AV_RC_FEAT_EVT);
  ASSERT_EQ(feat.size(), 1u);
  EXPECT_EQ(feat[0].rc_feat.rc_handle, h2);
  EXPECT_TRUE(feat[0].rc_feat.peer_features & BTA_AV_FEAT_RCTG);
}

// A peer connected by AVRCP only leaves while its search runs, and another peer connects on the
// handle the controller hands out again: the first peer's answer is not taken as the second's
// features, and the second peer is searched once the finder is free.
TEST_F(AvRcTest, AnswerOfAPeerThatLeftIsNotTheNextPeers) {
  BD_ADDR other = {6, 5, 4, 3, 2, 1};
  UINT8 h = Acceptor();
  Ctrl(h, AVRC_OPEN_IND_EVT);
  ASSERT_NE(avrc.search_cb, nullptr);
  avrc.next = h; /* the closed handle is handed out again */
  Ctrl(h, AVRC_CLOSE_IND_EVT);
  ASSERT_EQ(bta_av_cb.rc_acp_handle, h);
  avrc.open.at(h).p_ctrl_cback(h, AVRC_OPEN_IND_EVT, 0, other);
  avtest::Run();
  rc_evts.clear();
  avrc.fake_sdp = true;
  avrc.recs = {{0x110C, 0x0104, true, 0x0001}}; /* the first peer is a target */
  EndSearch(SDP_SUCCESS);
  avtest::Run();
  EXPECT_TRUE(Events(BTA_AV_RC_FEAT_EVT).empty()) << "the first peer's features given to h";
  ASSERT_NE(avrc.search_cb, nullptr) << "the second peer is searched";
  EXPECT_EQ(bta_av_cb.disc, 0xC0 | h);
  avrc.recs = {{0x110E, 0x0104, true, 0x0001}}; /* the second is a controller */
  EndSearch(SDP_SUCCESS);
  avtest::Run();
  avrc.fake_sdp = false;
  auto feat = Events(BTA_AV_RC_FEAT_EVT);
  ASSERT_EQ(feat.size(), 1u);
  EXPECT_EQ(feat[0].rc_feat.rc_handle, h);
  EXPECT_EQ(feat[0].rc_feat.peer_features & (BTA_AV_FEAT_RCTG | BTA_AV_FEAT_RCCT),
            BTA_AV_FEAT_RCCT);
}

// The last connected RC closing returns the main state to INIT; an acceptor closing leaves a
// new listening handle.
TEST_F(AvRcTest, ClosesKeepAListeningHandle) {
  UINT8 h = Acceptor();
  Ctrl(h, AVRC_OPEN_IND_EVT);
  ASSERT_EQ(bta_av_cb.state, 1);
  Ctrl(h, AVRC_CLOSE_IND_EVT);
  EXPECT_EQ(bta_av_cb.state, 0);
  auto close = Events(BTA_AV_RC_CLOSE_EVT);
  ASSERT_EQ(close.size(), 1u);
  EXPECT_EQ(close[0].rc_close.rc_handle, h);
  EXPECT_EQ(avrc.closed, std::vector<UINT8>{h});
  EXPECT_NE(bta_av_cb.rc_acp_handle, BTA_AV_RC_HANDLE_NONE);
  EXPECT_NE(bta_av_cb.rc_acp_handle, h);
  EXPECT_EQ(avrc.open.at(bta_av_cb.rc_acp_handle).conn, AVRC_CONN_ACP);
  EXPECT_EQ(bta_av_cb.lcb[BTA_AV_NUM_LINKS].lidx, 0);
}

// The peer's remote-control channel opens while no buffer is free: the open is kept and reaches
// the module at the settle run; a close the peer makes once buffers are back waits behind it,
// so the module ends with the channel closed rather than open for a peer that left.
TEST_F(AvRcTest, ChannelChangesWhileDryReachTheModuleInOrder) {
  for (bool closes : {false, true}) {
    SCOPED_TRACE(closes ? "open kept, close posted" : "open kept");
    TearDown();
    SetUp();
    UINT8 h = Acceptor();
    {
      zivo::fake::PoolDrain drain;
      drain.Hold();
      Ctrl(h, AVRC_OPEN_IND_EVT);
    }
    if (closes)
      Ctrl(h, AVRC_CLOSE_IND_EVT);
    btu_process_pend();
    avtest::Run();
    std::vector<tBTA_AV_EVT> seen;
    for (auto &x : rc_evts)
      if (x.first == BTA_AV_RC_OPEN_EVT || x.first == BTA_AV_RC_CLOSE_EVT)
        seen.push_back(x.first);
    if (closes) {
      EXPECT_EQ(seen, (std::vector<tBTA_AV_EVT>{BTA_AV_RC_OPEN_EVT, BTA_AV_RC_CLOSE_EVT}));
      EXPECT_EQ(bta_av_cb.state, 0);
      EXPECT_EQ(bta_av_cb.lcb[BTA_AV_NUM_LINKS].lidx, 0);
    } else {
      EXPECT_EQ(seen, std::vector<tBTA_AV_EVT>{BTA_AV_RC_OPEN_EVT});
      EXPECT_EQ(bta_av_cb.state, 1);
    }
  }
}

// A peer's messages while no buffer is free reach the module in order behind what was kept
// before them, one table: a command kept while dry is answered once buffers are back; a command
// posted while the channel's open is still kept waits behind it (else the module, not yet open,
// drops it); a vendor command too long to keep is refused rather than lost.
TEST_F(AvRcTest, MessagesWhileDryReachTheModuleBehindTheOpen) {
  enum class Dry { kMessage, kOpen };
  struct Case {
    const char *name;
    Dry dry;
    UINT8 opcode;
    size_t len; /* vendor data: a metadata PDU of this length */
    std::vector<tBTA_AV_EVT> evts;
    UINT8 answer; /* pass-through: its answer; vendor: the response's code */
  } cases[] = {
      {"play kept",
       Dry::kMessage,
       AVRC_OP_PASS_THRU,
       0,
       {BTA_AV_RC_OPEN_EVT, BTA_AV_REMOTE_CMD_EVT},
       AVRC_RSP_ACCEPT},
      {"play behind a kept open",
       Dry::kOpen,
       AVRC_OP_PASS_THRU,
       0,
       {BTA_AV_RC_OPEN_EVT, BTA_AV_REMOTE_CMD_EVT},
       AVRC_RSP_ACCEPT},
      {"metadata command behind a kept open",
       Dry::kOpen,
       AVRC_OP_VENDOR,
       8,
       {BTA_AV_RC_OPEN_EVT, BTA_AV_META_MSG_EVT},
       0},
      {"metadata command kept",
       Dry::kMessage,
       AVRC_OP_VENDOR,
       300,
       {BTA_AV_RC_OPEN_EVT, BTA_AV_META_MSG_EVT},
       0},
      {"metadata command too long to keep",
       Dry::kMessage,
       AVRC_OP_VENDOR,
       1000,
       {BTA_AV_RC_OPEN_EVT},
       AVRC_RSP_REJ},
  };
  for (const Case &c : cases)
    [&] {
      SCOPED_TRACE(c.name);
      TearDown();
      SetUp();
      UINT8 h = Acceptor();
      std::vector<UINT8> data(c.len, 0x5A);
      if (c.len > 0) {
        /* GetElementAttributes with its parameter length */
        data[0] = AVRC_PDU_GET_ELEMENT_ATTR;
        data[1] = 0;
        data[2] = (UINT8)((c.len - 4) >> 8);
        data[3] = (UINT8)(c.len - 4);
      }
      tAVRC_MSG msg = {};
      if (c.opcode == AVRC_OP_PASS_THRU) {
        msg.pass.hdr = {AVRC_CMD_CTRL, AVRC_SUB_PANEL, 0, AVRC_OP_PASS_THRU};
        msg.pass.op_id = 0x44;
      } else {
        msg.vendor.hdr = {AVRC_CMD_STATUS, AVRC_SUB_PANEL, 0, AVRC_OP_VENDOR};
        msg.vendor.company_id = AVRC_CO_METADATA;
        msg.vendor.p_vendor_data = data.data();
        msg.vendor.vendor_len = (UINT16)data.size();
      }
      {
        zivo::fake::PoolDrain drain;
        if (c.dry == Dry::kOpen) {
          /* the message comes once buffers are back, before the settle run */
          drain.Hold();
          avrc.open.at(h).p_ctrl_cback(h, AVRC_OPEN_IND_EVT, 0, kRcPeer);
          drain.Release();
          avrc.open.at(h).p_msg_cback(h, 3, c.opcode, &msg);
        } else {
          Ctrl(h, AVRC_OPEN_IND_EVT);
          drain.Hold();
          Msg(h, c.opcode, msg);
        }
      }
      avtest::Run();
      btu_process_pend();
      avtest::Run();
      std::vector<tBTA_AV_EVT> seen;
      for (auto &x : rc_evts)
        if (x.first != BTA_AV_RC_FEAT_EVT)
          seen.push_back(x.first);
      EXPECT_EQ(seen, c.evts);
      if (c.opcode == AVRC_OP_PASS_THRU) {
        ASSERT_EQ(avrc.pass_rsp.size(), 1u);
        EXPECT_EQ(avrc.pass_rsp[0].second, c.answer);
      } else if (c.answer != 0) {
        ASSERT_EQ(avrc.sent.size(), 1u);
        EXPECT_EQ(avrc.sent[0].first, c.answer);
        EXPECT_EQ(avrc.sent[0].second,
                  (std::vector<UINT8>{AVRC_PDU_GET_ELEMENT_ATTR, 0, 0, 1, AVRC_STS_INTERNAL_ERR}));
      } else {
        auto meta = Events(BTA_AV_META_MSG_EVT);
        ASSERT_EQ(meta.size(), 1u);
        ASSERT_EQ(meta[0].meta_msg.len, c.len);
        EXPECT_EQ(meta_bytes, data);
      }
    }();
}

// Pass-through commands, one table: the answer and whether the application hears of it.
TEST_F(AvRcTest, PassThroughAnsweredFromTheTable) {
  UINT8 h = Acceptor();
  Ctrl(h, AVRC_OPEN_IND_EVT);
  struct Case {
    const char *name;
    UINT8 ctype, op;
    std::vector<UINT8> data;
    UINT8 answer; /* 0: none */
    bool reported;
  } cases[] = {
      {"play", AVRC_CMD_CTRL, 0x44, {}, AVRC_RSP_ACCEPT, true},
      {"volume up", AVRC_CMD_CTRL, 0x41, {}, AVRC_RSP_NOT_IMPL, false},
      {"inquiry select", AVRC_CMD_GEN_INQ, 0x00, {}, AVRC_RSP_IMPL_STBL, false},
      {"status", AVRC_CMD_STATUS, 0x44, {}, AVRC_RSP_REJ, false},
      {"next group", AVRC_CMD_CTRL, 0x7E, {0x00, 0x19, 0x58, 0x00, 0x00}, AVRC_RSP_ACCEPT, true},
      {"group op 2", AVRC_CMD_CTRL, 0x7E, {0x00, 0x19, 0x58, 0x00, 0x02}, AVRC_RSP_REJ, false},
      {"other company",
       AVRC_CMD_CTRL,
       0x7E,
       {0x00, 0x19, 0x59, 0x00, 0x00},
       AVRC_RSP_NOT_IMPL,
       false},
      {"a response", AVRC_RSP_ACCEPT, 0x44, {}, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    avrc.pass_rsp.clear();
    rc_evts.clear();
    std::vector<UINT8> data = c.data;
    tAVRC_MSG msg = {};
    msg.pass.hdr = {c.ctype, AVRC_SUB_PANEL, 0, AVRC_OP_PASS_THRU};
    msg.pass.op_id = c.op;
    msg.pass.p_pass_data = data.empty() ? NULL : data.data();
    msg.pass.pass_len = (UINT8)data.size();
    Msg(h, AVRC_OP_PASS_THRU, msg);
    if (c.answer == 0) {
      EXPECT_TRUE(avrc.pass_rsp.empty());
      ASSERT_EQ(Events(BTA_AV_REMOTE_RSP_EVT).size(), 1u);
      EXPECT_EQ(Events(BTA_AV_REMOTE_RSP_EVT)[0].remote_rsp.rsp_code, c.ctype);
      continue;
    }
    ASSERT_EQ(avrc.pass_rsp.size(), 1u);
    EXPECT_EQ(avrc.pass_rsp[0].second, c.answer);
    EXPECT_EQ(Events(BTA_AV_REMOTE_CMD_EVT).size(), c.reported ? 1u : 0u);
  }
}

// Metadata commands, one table: GetCapabilities and unlisted notifications answered here
// (code and bytes), the rest to the application.
TEST_F(AvRcTest, MetadataCommandsAnsweredOrPassedOn) {
  UINT8 h = Acceptor();
  Ctrl(h, AVRC_OPEN_IND_EVT);
  struct Case {
    const char *name;
    UINT8 subunit;
    std::vector<UINT8> data; /* PDU onward */
    UINT8 code;              /* 0: to the application */
    std::vector<UINT8> rsp;  /* PDU onward */
  } cases[] = {
      {"company ids",
       9,
       {0x10, 0, 0, 1, 2},
       AVRC_RSP_IMPL_STBL,
       {0x10, 0, 0, 8, 2, 2, 0x00, 0x19, 0x58, (UINT8)(AV_VENDOR_COMPANY_ID >> 16),
        (UINT8)(AV_VENDOR_COMPANY_ID >> 8), (UINT8)AV_VENDOR_COMPANY_ID}},
      {"events",
       9,
       {0x10, 0, 0, 1, 3},
       AVRC_RSP_IMPL_STBL,
       {0x10, 0, 0, 15, 3, 13, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
      {"capability 4", 9, {0x10, 0, 0, 1, 4}, AVRC_RSP_REJ, {0x10, 0, 0, 1, 1}},
      {"length 2", 9, {0x10, 0, 0, 2, 3, 0}, AVRC_RSP_REJ, {0x10, 0, 0, 1, 3}},
      {"not a panel", 1, {0x10, 0, 0, 1, 3}, AVRC_RSP_NOT_IMPL, {0x10, 0, 0, 0}},
      {"event 0x0E", 9, {0x31, 0, 0, 5, 0x0E, 0, 0, 0, 0}, AVRC_RSP_REJ, {0x31, 0, 0, 1, 1}},
      {"event 0x0D", 9, {0x31, 0, 0, 5, 0x0D, 0, 0, 0, 0}, 0, {}},
      {"absolute volume", 9, {0x50, 0, 0, 1, 0x40}, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    avrc.sent.clear();
    rc_evts.clear();
    std::vector<UINT8> data = c.data;
    tAVRC_MSG msg = {};
    msg.vendor.hdr = {c.data[0] == 0x31
                          ? (UINT8)AVRC_CMD_NOTIF
                          : (UINT8)(c.data[0] == 0x50 ? AVRC_CMD_CTRL : AVRC_CMD_STATUS),
                      c.subunit, 0, AVRC_OP_VENDOR};
    msg.vendor.company_id = AVRC_CO_METADATA;
    msg.vendor.p_vendor_data = data.data();
    msg.vendor.vendor_len = (UINT16)data.size();
    Msg(h, AVRC_OP_VENDOR, msg);
    if (c.code == 0) {
      EXPECT_TRUE(avrc.sent.empty());
      ASSERT_EQ(Events(BTA_AV_META_MSG_EVT).size(), 1u);
      continue;
    }
    EXPECT_TRUE(Events(BTA_AV_META_MSG_EVT).empty());
    ASSERT_EQ(avrc.sent.size(), 1u);
    EXPECT_EQ(avrc.sent[0].first, c.code);
    EXPECT_EQ(avrc.sent[0].second, c.rsp);
  }
}

// ---- the AVRCP finder shared with the remote-control service ----

struct RcSvcEvt {
  tBTA_RC_EVT event;
  UINT8 handle;
};
std::vector<RcSvcEvt> rcsvc_evts;
void RcSvcCback(tBTA_RC_EVT event, UINT8 handle, tBTA_RC *) {
  rcsvc_evts.push_back({event, handle});
}

const BD_ADDR kOther = {6, 5, 4, 3, 2, 1};
const BD_ADDR kThird = {9, 9, 9, 3, 2, 1};
std::vector<UINT8> Addr(const BD_ADDR a) {
  return std::vector<UINT8>(a, a + BD_ADDR_LEN);
}

// The audio source's remote control beside the remote-control service: both search their
// peers' records through the one AVRCP finder, which runs one search at a time for both.
class AvRcFinderTest : public AvRcTest {
 protected:
  enum Side { kAv, kRc };
  static const char *Name(Side side) { return side == kAv ? "audio source" : "rc service"; }
  void SetUp() override {
    AvRcTest::SetUp();
    rcsvc_evts.clear();
    RcEnable();
  }
  void TearDown() override {
    for (int i = 0; i < 4 && avrc.search_cb != nullptr; i++) {
      EndSearch(SDP_CONN_FAILED);
      avtest::Run();
    }
    bta_sdp_search_release(&bta_rc_cb.search);
    memset(&bta_rc_cb, 0, sizeof(bta_rc_cb));
    AvRcTest::TearDown();
  }
  void RcEnable() {
    BTA_RcEnable(0, BTA_RC_FEAT_CONTROL | BTA_RC_FEAT_TARGET, RcSvcCback);
    avtest::Run();
    rc_acp = avrc.next;
    BTA_RcOpenAcceptor(BTA_RC_FEAT_CONTROL | BTA_RC_FEAT_TARGET);
    avtest::Run();
    ASSERT_EQ(avrc.open.at(rc_acp).p_ctrl_cback, bta_rc_avrc_ctrl_cback);
  }
  // A peer connects to the side's listening handle; the handle it is on.
  UINT8 Connect(Side side, const BD_ADDR addr) {
    UINT8 h = side == kAv ? Acceptor() : rc_acp;
    avrc.open.at(h).p_ctrl_cback(h, AVRC_OPEN_IND_EVT, 0, (UINT8 *)addr);
    avtest::Run();
    return h;
  }
  // The peer on handle h leaves; a listening handle opened again gets h back (as AVRCP hands
  // out its slots), so that the handles stay few.
  void Leave(UINT8 h, const BD_ADDR addr) {
    UINT8 next = avrc.next;
    avrc.next = h;
    avrc.open.at(h).p_ctrl_cback(h, AVRC_CLOSE_IND_EVT, 0, (UINT8 *)addr);
    avtest::Run();
    avrc.next = next;
  }
  // A disable of the service waits for its connected peers to leave before it ends.
  void Disable(Side side) {
    if (side == kAv)
      BTA_AvDisable();
    else
      BTA_RcDisable();
    avtest::Run();
  }
  void Enable(Side side) {
    if (side == kRc) {
      ASSERT_FALSE(bta_rc_cb.is_enabled);
      RcEnable();
      return;
    }
    BTA_AvEnable(0, kFeatures, RcCback);
    avtest::Run();
    BTA_AvRegister(BTA_AV_CHNL_AUDIO, "src", 1);
    avtest::Run();
  }
  // The handles of the side's feature events since the last clear.
  std::vector<UINT8> Features(Side side) {
    std::vector<UINT8> v;
    if (side == kAv) {
      for (const tBTA_AV &e : Events(BTA_AV_RC_FEAT_EVT))
        v.push_back(e.rc_feat.rc_handle);
    } else {
      for (const RcSvcEvt &e : rcsvc_evts)
        if (e.event == BTA_RC_PEER_FEAT_EVT)
          v.push_back(e.handle);
    }
    return v;
  }
  // The handle a side's feature event names for a peer on handle h.
  static UINT8 FeatHandle(Side side, UINT8 h) { return side == kAv ? h : 0; }
  void ClearEvents() {
    rc_evts.clear();
    rcsvc_evts.clear();
  }
  // The peer whose records the finder reads now (empty: no search runs).
  std::vector<UINT8> Searching() const {
    return avrc.search_cb != nullptr ? avrc.searched.back() : std::vector<UINT8>{};
  }
  // The running search ends with a target record.
  void EndWithTarget(UINT16 status = SDP_SUCCESS) {
    avrc.fake_sdp = true;
    avrc.recs = {{0x110C, 0x0104, true, 0x0001}};
    EndSearch(status);
    avtest::Run();
    avrc.fake_sdp = false;
  }
  void TwoStreamPeersAskWhileASearchRuns(Side first);
  UINT8 rc_acp = 0;
};

// A search asked for while the finder runs the other module's waits for it: once that one
// ends, the waiting one starts and its peer gets its features; both ways round.
TEST_F(AvRcFinderTest, SearchAskedWhileTheOtherModuleSearchesStartsAtItsEnd) {
  for (Side first : {kAv, kRc}) {
    Side second = first == kAv ? kRc : kAv;
    SCOPED_TRACE(std::string(Name(first)) + " first");
    UINT8 h1 = Connect(first, kRcPeer);
    ASSERT_EQ(Searching(), Addr(kRcPeer));
    UINT8 h2 = Connect(second, kOther);
    EXPECT_EQ(Searching(), Addr(kRcPeer)) << "one search at a time";
    ClearEvents();
    EndWithTarget();
    EXPECT_EQ(Features(first), std::vector<UINT8>{FeatHandle(first, h1)});
    ASSERT_EQ(Searching(), Addr(kOther)) << "the waiting search starts";
    EndWithTarget();
    EXPECT_EQ(Features(second), std::vector<UINT8>{FeatHandle(second, h2)});
    EXPECT_TRUE(Searching().empty());
    Leave(h1, kRcPeer);
    Leave(h2, kOther);
  }
}

// A search let go (its module disabled) holds the finder until its late end: a peer of the
// enabled-again module that asks before that end is searched once it comes.
TEST_F(AvRcFinderTest, SearchAskedBeforeTheLateEndOfOneLetGoStartsThen) {
  for (Side side : {kAv, kRc}) {
    SCOPED_TRACE(Name(side));
    UINT8 h1 = Connect(side, kRcPeer);
    ASSERT_EQ(Searching(), Addr(kRcPeer));
    Disable(side);
    if (side == kRc)
      Leave(h1, kRcPeer);
    Enable(side);
    UINT8 h2 = Connect(side, kOther);
    EXPECT_EQ(Searching(), Addr(kRcPeer)) << "the finder still runs the search let go";
    ClearEvents();
    EndWithTarget(SDP_CANCEL);
    EXPECT_TRUE(Features(side).empty()) << "the late end reaches nobody";
    ASSERT_EQ(Searching(), Addr(kOther)) << "the new peer's search starts";
    EndWithTarget();
    EXPECT_EQ(Features(side), std::vector<UINT8>{FeatHandle(side, h2)});
    Leave(h2, kOther);
  }
}

// A waiting search is started only for a peer still connected that asked for it: a peer that
// left is not searched, and a next peer on the same handle is searched for itself; a disable
// ends the wait. The finder runs the other module's search meanwhile.
TEST_F(AvRcFinderTest, WaitingSearchEndsWithItsPeerOrItsModule) {
  enum Then { kLeaves, kLeavesAndNextComes, kDisabled };
  struct Case {
    Side side;
    Then then;
  } cases[] = {{kAv, kLeaves}, {kAv, kLeavesAndNextComes}, {kAv, kDisabled},
               {kRc, kLeaves}, {kRc, kLeavesAndNextComes}, {kRc, kDisabled}};
  for (const Case &c : cases) {
    Side other = c.side == kAv ? kRc : kAv;
    SCOPED_TRACE(std::string(Name(c.side)) + " case " + std::to_string(c.then));
    UINT8 h0 = Connect(other, kThird);
    ASSERT_EQ(Searching(), Addr(kThird));
    UINT8 h = Connect(c.side, kRcPeer);
    ASSERT_EQ(Searching(), Addr(kThird));
    if (c.then == kDisabled) {
      /* The service's disable ends with its peer's leave, after the finder is free. */
      Disable(c.side);
      if (c.side == kAv)
        Enable(kAv);
    } else {
      Leave(h, kRcPeer);
      if (c.then == kLeavesAndNextComes) {
        ASSERT_EQ(Connect(c.side, kOther), h);
      }
    }
    size_t started = avrc.searched.size();
    ClearEvents();
    EndWithTarget();
    EXPECT_EQ(Features(other), std::vector<UINT8>{FeatHandle(other, h0)});
    if (c.then == kLeavesAndNextComes) {
      ASSERT_EQ(Searching(), Addr(kOther)) << "the next peer is searched for itself";
      EndWithTarget();
      EXPECT_EQ(Features(c.side), std::vector<UINT8>{FeatHandle(c.side, h)});
      Leave(h, kOther);
    } else {
      EXPECT_EQ(avrc.searched.size(), started) << "no search for a peer gone or a module reset";
      EXPECT_TRUE(Features(c.side).empty());
    }
    if (c.then == kDisabled && c.side == kRc) {
      Leave(h, kRcPeer);
      Enable(kRc);
    }
    Leave(h0, kThird);
  }
}

// Two peers with streams to the audio source connect AVRCP while a search runs (the module's
// own, of a first such peer, or the remote-control service's): each waits, and once the running
// search ends both are searched in turn and get their features.
void AvRcFinderTest::TwoStreamPeersAskWhileASearchRuns(Side first) {
  for (int i = 1; i < 3; i++) {
    BTA_AvRegister(BTA_AV_CHNL_AUDIO, "src", 1);
    avtest::Run();
    ASSERT_NE(bta_av_cb.p_scb[i], nullptr);
  }
  int stream = 0;
  /* The peer's signalling channel comes in on the next stream, then AVRCP on the handle that
   * listens: the registration's, or the one its link got once that was taken. */
  auto stream_peer = [&](const BD_ADDR addr) -> UINT8 {
    UINT8 next = avrc.next;
    tAVDT_CTRL c = {};
    c.hdr.err_param = 1;
    bta_av_conn_cback(0, (UINT8 *)addr, AVDT_CONNECT_IND_EVT, &c);
    avtest::Run();
    UINT8 h = next < BTA_AV_NUM_RCB && bta_av_cb.rcb[next].handle == next ? next : Acceptor();
    avrc.open.at(h).p_ctrl_cback(h, AVRC_OPEN_IND_EVT, 0, (UINT8 *)addr);
    avtest::Run();
    EXPECT_EQ(bta_av_cb.p_scb[stream++]->rc_handle, h);
    return h;
  };
  UINT8 h0 = first == kAv ? stream_peer(kThird) : Connect(kRc, kThird);
  ASSERT_EQ(Searching(), Addr(kThird));
  UINT8 h1 = stream_peer(kRcPeer);
  UINT8 h2 = stream_peer(kOther);
  ClearEvents();
  EndWithTarget();
  EXPECT_EQ(Features(first), std::vector<UINT8>{FeatHandle(first, h0)});
  std::vector<std::vector<UINT8>> searched;
  std::vector<UINT8> features;
  for (int i = 0; i < 3 && !Searching().empty(); i++) {
    searched.push_back(Searching());
    ClearEvents();
    EndWithTarget();
    for (UINT8 f : Features(kAv))
      features.push_back(f);
  }
  EXPECT_EQ(searched, (std::vector<std::vector<UINT8>>{Addr(kRcPeer), Addr(kOther)}))
      << "each waiting peer is searched, the first asked first";
  EXPECT_EQ(features, (std::vector<UINT8>{h1, h2}));
}

TEST_F(AvRcFinderTest, TwoPeersAskingWhileItsOwnSearchRunsAreBothSearched) {
  TwoStreamPeersAskWhileASearchRuns(kAv);
}

TEST_F(AvRcFinderTest, TwoPeersAskingWhileTheServiceSearchesAreBothSearched) {
  TwoStreamPeersAskWhileASearchRuns(kRc);
}

// The peer's commands kept while no buffer is free and handed to the module at a settle run
// while the pools are still dry, through the real AVRCP: the answers the module makes on the
// spot (the pass-through answer, its own answer to a capabilities question, the refusal of a
// command too long to keep) find no buffer, are kept by AVRCP and reach the peer, each with its
// command's label, once buffers are back.
class AvRcRealAvrcTest : public AvRcTest {
 protected:
  void SetUp() override {
    real_avrc = true;
    avct_sent.clear();
    AvRcTest::SetUp();
  }
  void TearDown() override {
    AvRcTest::TearDown();
    real_avrc = false;
  }
};

TEST_F(AvRcRealAvrcTest, AnswersMadeWhileDryToKeptCommandsReachThePeer) {
  UINT8 h = Acceptor();
  ASSERT_NE(avct_cb.ccb[h].cc.p_ctrl_cback, nullptr);
  avct_cb.ccb[h].cc.p_ctrl_cback(h, AVCT_CONNECT_IND_EVT, 0, kRcPeer);
  avtest::Run();
  ASSERT_EQ(Events(BTA_AV_RC_OPEN_EVT).size(), 1u);
  /* An AV/C frame of the peer in a buffer of its own, as AVCTP hands it on. */
  auto frame = [](std::vector<UINT8> f, size_t len) {
    f.resize(len, 0x5A);
    BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 16 + f.size()));
    p->offset = 16;
    p->len = (UINT16)f.size();
    p->layer_specific = AVCT_DATA_CTRL;
    memcpy((UINT8 *)(p + 1) + p->offset, f.data(), f.size());
    return p;
  };
  const std::vector<UINT8> play = {AVRC_CMD_CTRL, 0x48, AVRC_OP_PASS_THRU, 0x44, 0x00};
  BT_HDR *p_play = frame(play, play.size());
  BT_HDR *p_caps = frame({0x01, 0x48, 0x00, 0x00, 0x19, 0x58, 0x10, 0x00, 0x00, 0x01, 0x03}, 11);
  BT_HDR *p_attrs = frame({0x01, 0x48, 0x00, 0x00, 0x19, 0x58, 0x20, 0x00, 0x03, 0xE4}, 1006);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    avct_cb.ccb[h].cc.p_msg_cback(h, 2, AVCT_CMD, p_play);
    avct_cb.ccb[h].cc.p_msg_cback(h, 3, AVCT_CMD, p_caps);
    avct_cb.ccb[h].cc.p_msg_cback(h, 4, AVCT_CMD, p_attrs);
    avtest::Run();
    btu_process_pend(); /* handed on while still dry */
    avtest::Run();
    EXPECT_TRUE(avct_sent.empty());
  }
  btu_process_pend();
  avtest::Run();
  auto refusal = [](UINT8 pdu) {
    return std::vector<UINT8>{
        AVRC_RSP_REJ, 0x48, 0x00, 0x00, 0x19, 0x58, pdu, 0x00, 0x00, 0x01, AVRC_STS_INTERNAL_ERR};
  };
  EXPECT_EQ(avct_sent, (std::vector<std::pair<UINT8, std::vector<UINT8>>>{
                           {2, {AVRC_RSP_ACCEPT, 0x48, AVRC_OP_PASS_THRU, 0x44, 0x00}},
                           {3, refusal(AVRC_PDU_GET_CAPABILITIES)},
                           {4, refusal(AVRC_PDU_GET_ELEMENT_ATTR)}}));
  EXPECT_EQ(Events(BTA_AV_REMOTE_CMD_EVT).size(), 1u);
}

}  // namespace
