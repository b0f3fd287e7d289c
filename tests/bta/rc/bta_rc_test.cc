// The standalone remote-control service: AVRCP's connection calls, the search of the peer's
// records and what is sent are recorded at link level; AVRCP's events enter through the
// service's own callbacks; the stack task's application mailbox is run by the test.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bta/bi/bta_bi_api.h"
#include "bta/rc/bta_rc_int.h"
#include "fake_gki.h"
#include "pool_drain.h"
#include "include/bt_target.h"
#include "sdp_disc_record.h"
#include "stack/a2dp/a2d_api.h"
#include "stack/avct/avct_int.h"
#include "stack/avrc/avrc_api.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_int.h"
#include "stack/sdp/sdp_int.h"

namespace {

struct Below {
  UINT8 next_handle = 7;
  std::vector<tAVRC_CONN_CB> opens;
  std::vector<UINT8> closes;
  std::vector<std::pair<UINT8, UINT8>> browse;  // (handle, role)
  int searches = 0;
  // The running search (the finder runs one at a time): its end and its database, which the SDP
  // client keeps until that end, a cancel included.
  tAVRC_FIND_CBACK *search_cb = nullptr;
  tSDP_DISCOVERY_DB *search_db = nullptr;
  bool search_cancelled = false;
  std::vector<std::pair<UINT8, std::vector<UINT8>>> msgs;  // (ctype, packet)
  std::vector<std::vector<UINT8>> avct;
  std::vector<UINT8> avct_labels; /* the label of each of avct */
  /* AVRCP's handles, its sends and its close are the real ones over AVCTP's records: the test
   * plays AVCTP's events into the callbacks AVRCP gave it; only AVCTP's sends are recorded. */
  bool real_avrc = false;
  std::vector<tBTA_BIC_CBACK *> bic_regs;  // the imaging client's registrations
  int bic_regs_posted = 1000;              // how many more registrations find a buffer
  std::vector<UINT8> bic_deregs;
  std::vector<UINT8> bic_closes;
};
Below below;

/* An event of the service (or of its cover-art client) as its callback gave it. */
template <typename E, typename D>
struct Recorded {
  E event;
  UINT8 handle;
  D data;
};
template <typename E, typename D>
void Record(std::vector<Recorded<E, D>> &v, E event, UINT8 handle, const D *p_data) {
  v.push_back({event, handle, p_data != NULL ? *p_data : D{}});
}

using CacEvt = Recorded<UINT8, tBTA_BIC>;
std::vector<CacEvt> cac_evts;
void CacCback(UINT8 event, UINT8 handle, tBTA_BIC *p_data) {
  Record(cac_evts, event, handle, p_data);
}

using Evt = Recorded<tBTA_RC_EVT, tBTA_RC>;
std::vector<Evt> evts;
std::vector<UINT8> browse_bytes; /* the data of the last browsing message */
void Cback(tBTA_RC_EVT event, UINT8 handle, tBTA_RC *p_data) {
  Record(evts, event, handle, p_data);
  /* A browsing message's packet is the client's, which frees it, as the server module does. */
  if ((event == BTA_RC_BROWSE_CMD_EVT || event == BTA_RC_BROWSE_RSP_EVT) && p_data != NULL) {
    browse_bytes.assign(p_data->metadata.p_data, p_data->metadata.p_data + p_data->metadata.len);
    utl_freebuf((void **)&p_data->metadata.p_msg->browse.p_browse_pkt);
  }
}

std::vector<UINT8> Bytes(BT_HDR *p) {
  const UINT8 *d = (const UINT8 *)(p + 1) + p->offset;
  return std::vector<UINT8>(d, d + p->len);
}

}  // namespace

extern "C" {
UINT16 __real__Z9AVRC_OpenPhP13tAVRC_CONN_CBS_(UINT8 *, tAVRC_CONN_CB *, BD_ADDR);
UINT16 __real__Z10AVRC_Closeh(UINT8);
UINT16 __real__Z11AVRC_MsgReqhhhP6BT_HDR(UINT8, UINT8, UINT8, BT_HDR *);
UINT16 __wrap__Z9AVRC_OpenPhP13tAVRC_CONN_CBS_(UINT8 *p_handle, tAVRC_CONN_CB *p_ccb,
                                               BD_ADDR addr) {
  if (below.real_avrc) {
    below.opens.push_back(*p_ccb);
    return __real__Z9AVRC_OpenPhP13tAVRC_CONN_CBS_(p_handle, p_ccb, addr);
  }
  *p_handle = below.next_handle++;
  below.opens.push_back(*p_ccb);
  return AVRC_SUCCESS;
}
UINT16 __wrap__Z10AVRC_Closeh(UINT8 handle) {
  below.closes.push_back(handle);
  if (below.real_avrc)
    return __real__Z10AVRC_Closeh(handle);
  return AVRC_SUCCESS;
}
UINT16 __wrap__Z15AVRC_OpenBrowsehh(UINT8 handle, UINT8 role) {
  below.browse.push_back({handle, role});
  return AVRC_SUCCESS;
}
UINT16 __wrap__Z16AVRC_FindServicetPhP19tAVRC_SDP_DB_PARAMSPFvtE(UINT16, BD_ADDR,
                                                                 tAVRC_SDP_DB_PARAMS *p_db,
                                                                 tAVRC_FIND_CBACK *p_cback) {
  below.searches++;
  if (below.search_cb != nullptr)
    return AVRC_NO_RESOURCES;
  /* An empty result: the peer has no AVRCP record. */
  SDP_InitDiscoveryDb(p_db->p_db, p_db->db_len, 0, NULL, p_db->num_attr, p_db->p_attrs);
  below.search_cb = p_cback;
  below.search_db = p_db->p_db;
  below.search_cancelled = false;
  return AVRC_SUCCESS;
}
BOOLEAN __real__Z23SDP_CancelServiceSearchP17tSDP_DISCOVERY_DB(tSDP_DISCOVERY_DB *);
BOOLEAN __wrap__Z23SDP_CancelServiceSearchP17tSDP_DISCOVERY_DB(tSDP_DISCOVERY_DB *p_db) {
  if (below.search_cb != nullptr && p_db == below.search_db) {
    below.search_cancelled = true;
    return TRUE;
  }
  return __real__Z23SDP_CancelServiceSearchP17tSDP_DISCOVERY_DB(p_db);
}
UINT16 __wrap__Z11AVRC_MsgReqhhhP6BT_HDR(UINT8 handle, UINT8 label, UINT8 ctype, BT_HDR *p_pkt) {
  if (below.real_avrc)
    return __real__Z11AVRC_MsgReqhhhP6BT_HDR(handle, label, ctype, p_pkt);
  below.msgs.push_back({ctype, Bytes(p_pkt)});
  GKI_freebuf(p_pkt);
  return AVRC_SUCCESS;
}
UINT16 __wrap__Z11AVCT_MsgReqhhhP6BT_HDR(UINT8, UINT8 label, UINT8, BT_HDR *p_msg) {
  below.avct.push_back(Bytes(p_msg));
  below.avct_labels.push_back(label);
  GKI_freebuf(p_msg);
  return 0;
}
tBTA_STATUS __wrap__Z15BTA_BicRegisterPFvhhP8tBTA_BICEh(tBTA_BIC_CBACK *p_cback, UINT8) {
  if (below.bic_regs_posted <= 0)
    return BTA_NO_RESOURCES;
  below.bic_regs_posted--;
  below.bic_regs.push_back(p_cback);
  return BTA_SUCCESS;
}
tBTA_STATUS __wrap__Z17BTA_BicDeRegisterh(UINT8 handle) {
  below.bic_deregs.push_back(handle);
  return BTA_SUCCESS;
}
/* Takes a buffer for its message, as the real one does: none while the pools are held. */
tBTA_STATUS __wrap__Z12BTA_BicCloseh(UINT8 handle) {
  void *p_msg = GKI_getbuf(sizeof(BT_HDR));
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  GKI_freebuf(p_msg);
  below.bic_closes.push_back(handle);
  return BTA_SUCCESS;
}
}

namespace {

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x0A};

class RcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    zivo::fake::SetCurrentTask(BTU_TASK);
    below = Below();
    evts.clear();
    cac_evts.clear();
    ZEM_Init();
    btm_init();
    l2c_init();
    sdp_init();
    memset(&avct_cb, 0, sizeof(avct_cb));
    AVRC_Init();
    bta_sys_init();
  }
  void TearDown() override {
    if (below.search_cb != nullptr)
      EndSearch(SDP_CONN_FAILED);
    bta_sdp_search_release(&bta_rc_cb.search);
    memset(&bta_rc_cb, 0, sizeof(bta_rc_cb));
    zivo::fake::Reset();
  }
  static void Run() {
    while (BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2))
      bta_sys_event(p);
  }
  void Enable(tBTA_RC_FEAT features, int acceptors) {
    BTA_RcEnable(0, features, Cback);
    Run();
    for (int i = 0; i < acceptors; i++)
      BTA_RcOpenAcceptor(BTA_RC_FEAT_CONTROL | BTA_RC_FEAT_TARGET);
    Run();
  }
  std::vector<tBTA_RC_EVT> Events() const {
    std::vector<tBTA_RC_EVT> v;
    for (const Evt &e : evts)
      v.push_back(e.event);
    return v;
  }
  // Enabled with cover art and one acceptor; the imaging client's two handles registered.
  void EnableWithCoverArt() {
    Enable(BTA_RC_FEAT_CONTROL | BTA_RC_FEAT_TARGET | BTA_RC_FEAT_COVER_ART, 1);
    BTA_RcCoverArtEnableClient(CacCback, 3);
    for (UINT8 h = 0; h < below.bic_regs.size(); h++) {
      tBTA_BIC reg{};
      reg.reg.bi_hdl = h;
      below.bic_regs[h](BTA_BIC_REGISTER_EVT, h, &reg);
    }
  }
  // A peer connects to an acceptor (the first one's AVRCP handle is 7), or leaves it.
  static void PeerConnects(UINT8 avrc = 7, const BD_ADDR addr = kPeer) {
    bta_rc_avrc_ctrl_cback(avrc, AVRC_OPEN_IND_EVT, 0, (UINT8 *)addr);
    Run();
  }
  static void PeerLeaves(UINT8 avrc = 7, const BD_ADDR addr = kPeer) {
    bta_rc_avrc_ctrl_cback(avrc, AVRC_CLOSE_IND_EVT, 0, (UINT8 *)addr);
    Run();
  }
  // The events of one kind, with their handles.
  std::vector<UINT8> Handles(tBTA_RC_EVT event) const {
    std::vector<UINT8> v;
    for (const Evt &e : evts)
      if (e.event == event)
        v.push_back(e.handle);
    return v;
  }
  // The running search ends, its answer written into its database.
  static void EndSearch(UINT16 status) {
    tAVRC_FIND_CBACK *cb = below.search_cb;
    ASSERT_NE(cb, nullptr);
    below.search_cb = nullptr;
    below.search_db = nullptr;
    cb(status);
  }
  // The peer's search ends with the target record `tg`; the features event comes first.
  static void SearchFinds(sdptest::DiscRecord &tg) {
    ASSERT_NE(below.search_cb, nullptr);
    sdptest::DiscRecord::Fill(below.search_db, {&tg});
    evts.clear();
    EndSearch(SDP_SUCCESS);
    ASSERT_FALSE(evts.empty());
    EXPECT_EQ(evts[0].event, BTA_RC_PEER_FEAT_EVT);
  }
  // A metadata command of the peer on AVRCP handle 7.
  static void MetaCmd(UINT8 ctype, const std::vector<UINT8> &pdu) {
    std::vector<UINT8> data = pdu;
    tAVRC_MSG msg;
    memset(&msg, 0, sizeof(msg));
    msg.hdr.ctype = ctype;
    msg.hdr.subunit_type = AVRC_SUB_PANEL;
    msg.hdr.opcode = AVRC_OP_VENDOR;
    msg.vendor.company_id = AVRC_CO_METADATA;
    msg.vendor.p_vendor_data = data.data();
    msg.vendor.vendor_len = (UINT16)data.size();
    bta_rc_avrc_msg_cback(7, 5, AVRC_OP_VENDOR, &msg);
    Run();
  }
};

// Three acceptors listen; a fourth finds no block; a connect while all three listen takes the
// first one's block after closing its acceptor.
TEST_F(RcTest, AcceptorsAndAConnectThatTakesOneOver) {
  Enable(BTA_RC_FEAT_CONTROL | BTA_RC_FEAT_TARGET, 4);
  std::vector<std::pair<UINT8, UINT8>> got;  // (handle, status) of OPEN_ACP
  for (const Evt &e : evts)
    if (e.event == BTA_RC_OPEN_ACP_EVT)
      got.push_back({e.handle, e.data.status});
  EXPECT_EQ(got, (std::vector<std::pair<UINT8, UINT8>>{{0, 0}, {1, 0}, {2, 0}, {0xFF, 4}}));
  ASSERT_EQ(below.opens.size(), 3u);
  EXPECT_EQ(below.opens[0].conn, AVRC_CONN_ACP);
  EXPECT_EQ(below.opens[0].control, AVRC_CT_TARGET | AVRC_CT_CONTROL);

  evts.clear();
  BTA_RcConnect((UINT8 *)kPeer, BTA_RC_FEAT_CONTROL | BTA_RC_FEAT_TARGET);
  Run();
  ASSERT_EQ(evts.size(), 1u);
  EXPECT_EQ(evts[0].event, BTA_RC_CLOSE_ACP_EVT);
  EXPECT_EQ(evts[0].handle, 0);
  EXPECT_EQ(evts[0].data.status, 0);
  EXPECT_EQ(below.closes, (std::vector<UINT8>{7}));
  EXPECT_EQ(below.searches, 1);
  EXPECT_EQ(bta_rc_cb.peer_cb[0].state, BTA_RC_ST_CONNECTING);
}

// A peer that connects to an acceptor is reported at once with empty features, its features
// after the search; a browsing channel it opens meanwhile is reported only after them.
TEST_F(RcTest, IncomingPeerFeaturesAndEarlyBrowsing) {
  Enable(BTA_RC_FEAT_CONTROL | BTA_RC_FEAT_TARGET | BTA_RC_FEAT_BROWSE, 1);
  evts.clear();
  PeerConnects();
  ASSERT_EQ(Events(), (std::vector<tBTA_RC_EVT>{BTA_RC_CONNECTED_EVT}));
  EXPECT_EQ(evts[0].handle, 0);
  EXPECT_EQ(evts[0].data.connected.rc_status, 0);
  EXPECT_EQ(evts[0].data.connected.peer_feat.roles, 0u);
  EXPECT_EQ(below.searches, 1);
  bta_rc_avrc_ctrl_cback(7, AVRC_BROWSE_OPEN_IND_EVT, 0, (UINT8 *)kPeer);
  Run();
  EXPECT_EQ(evts.size(), 1u);
  EndSearch(SDP_SUCCESS);
  EXPECT_EQ(Events(), (std::vector<tBTA_RC_EVT>{BTA_RC_CONNECTED_EVT, BTA_RC_PEER_FEAT_EVT,
                                                BTA_RC_BROWSE_CONNECTED_EVT}));
  EXPECT_EQ(evts[2].data.status, 0);
}

// Metadata commands: with local feature 0x08, GetCapabilities is answered with the one event
// 0x0D and RegisterNotification for event 0x01 is rejected with status 1; without it both
// reach the client.
TEST_F(RcTest, MetadataCommandsAnsweredLocallyOnlyWithTheFeature) {
  const std::vector<UINT8> getcaps = {0x10, 0x00, 0x00, 0x01, 0x03};
  const std::vector<UINT8> regnotif = {0x31, 0x00, 0x00, 0x05, 0x01, 0, 0, 0, 0};
  for (tBTA_RC_FEAT local : {tBTA_RC_FEAT(0x0B), tBTA_RC_FEAT(0x03)}) {
    SCOPED_TRACE(local);
    TearDown();
    SetUp();
    Enable(local, 1);
    PeerConnects();
    evts.clear();
    MetaCmd(AVRC_CMD_STATUS, getcaps);
    MetaCmd(AVRC_CMD_NOTIF, regnotif);
    if (local & BTA_RC_FEAT_VENDOR) {
      ASSERT_EQ(below.msgs.size(), 2u);
      EXPECT_EQ(below.msgs[0].first, AVRC_RSP_IMPL_STBL);
      EXPECT_EQ(below.msgs[0].second,
                (std::vector<UINT8>{0x10, 0x00, 0x00, 0x03, 0x03, 0x01, 0x0D}));
      EXPECT_EQ(below.msgs[1].first, AVRC_RSP_REJ);
      EXPECT_EQ(below.msgs[1].second, (std::vector<UINT8>{0x31, 0x00, 0x00, 0x01, 0x01}));
      EXPECT_TRUE(evts.empty());
    } else {
      EXPECT_TRUE(below.msgs.empty());
      EXPECT_EQ(Events(),
                (std::vector<tBTA_RC_EVT>{BTA_RC_METADATA_CMD_EVT, BTA_RC_METADATA_CMD_EVT}));
    }
  }
}

// The phone's connection and commands while no buffer is free reach the service in order, one
// table: a pass-through command kept while dry is reported once buffers are back; one that comes
// while the connection is still kept waits behind it (else the service, with no peer on the
// handle, drops it); a metadata command too long to keep is refused rather than lost.
TEST_F(RcTest, PhoneEventsWhileDryReachTheServiceInOrder) {
  enum class Dry { kCommand, kConnect };
  struct Case {
    const char *name;
    Dry dry;
    size_t len; /* 0: play, else a metadata command of this length */
    std::vector<tBTA_RC_EVT> evts;
  } cases[] = {
      {"play kept", Dry::kCommand, 0, {BTA_RC_CONNECTED_EVT, BTA_RC_PASS_THRU_CMD_EVT}},
      {"play behind a kept connection",
       Dry::kConnect,
       0,
       {BTA_RC_CONNECTED_EVT, BTA_RC_PASS_THRU_CMD_EVT}},
      {"metadata command kept",
       Dry::kCommand,
       300,
       {BTA_RC_CONNECTED_EVT, BTA_RC_METADATA_CMD_EVT}},
      {"metadata command too long to keep", Dry::kCommand, 1000, {BTA_RC_CONNECTED_EVT}},
  };
  for (const Case &c : cases)
    [&] {
      SCOPED_TRACE(c.name);
      TearDown();
      SetUp();
      Enable(BTA_RC_FEAT_CONTROL | BTA_RC_FEAT_TARGET, 1);
      evts.clear();
      std::vector<UINT8> data(c.len, 0x5A);
      tAVRC_MSG msg;
      memset(&msg, 0, sizeof(msg));
      msg.hdr.subunit_type = AVRC_SUB_PANEL;
      if (c.len == 0) {
        msg.hdr.ctype = AVRC_CMD_CTRL;
        msg.hdr.opcode = AVRC_OP_PASS_THRU;
        msg.pass.op_id = 0x44;
      } else {
        data[0] = AVRC_PDU_GET_ELEMENT_ATTR;
        data[2] = (UINT8)((c.len - 4) >> 8);
        data[3] = (UINT8)(c.len - 4);
        msg.hdr.ctype = AVRC_CMD_STATUS;
        msg.hdr.opcode = AVRC_OP_VENDOR;
        msg.vendor.company_id = AVRC_CO_METADATA;
        msg.vendor.p_vendor_data = data.data();
        msg.vendor.vendor_len = (UINT16)data.size();
      }
      UINT8 opcode = msg.hdr.opcode;
      {
        zivo::fake::PoolDrain drain;
        if (c.dry == Dry::kConnect) {
          drain.Hold();
          bta_rc_avrc_ctrl_cback(7, AVRC_OPEN_IND_EVT, 0, (UINT8 *)kPeer);
          drain.Release();
        } else {
          PeerConnects();
          drain.Hold();
        }
        bta_rc_avrc_msg_cback(7, 5, opcode, &msg);
        Run();
      }
      btu_process_pend();
      Run();
      std::vector<tBTA_RC_EVT> seen;
      for (const Evt &e : evts)
        if (e.event != BTA_RC_PEER_FEAT_EVT)
          seen.push_back(e.event);
      EXPECT_EQ(seen, c.evts);
      if (c.len > 500) {
        ASSERT_FALSE(below.avct.empty()) << "the command is answered";
      }
    }();
}

// A browsing message takes its packet along to the client (AVRCP frees what its message
// callback leaves it): its bytes arrive whole and the packet is freed once, also when it was
// kept while the pools were dry; one kept for a session that ended is freed with the list.
TEST_F(RcTest, ABrowsingMessageTakesItsPacketAlong) {
  for (int dry : {0, 1, 2}) {
    SCOPED_TRACE(dry);
    TearDown();
    SetUp();
    Enable(BTA_RC_FEAT_CONTROL | BTA_RC_FEAT_TARGET | BTA_RC_FEAT_BROWSE, 1);
    PeerConnects();
    int outstanding = zivo::fake::Outstanding();
    browse_bytes.clear();
    BT_HDR *p_pkt = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + 8);
    ASSERT_NE(p_pkt, nullptr);
    p_pkt->offset = 0;
    p_pkt->len = 3;
    UINT8 *d = (UINT8 *)(p_pkt + 1);
    d[0] = 0x71, d[1] = 0x00, d[2] = 0x00;
    tAVRC_MSG msg;
    memset(&msg, 0, sizeof(msg));
    msg.browse.hdr.opcode = AVRC_OP_BROWSE;
    msg.browse.p_browse_data = d;
    msg.browse.browse_len = 3;
    msg.browse.p_browse_pkt = p_pkt;
    {
      zivo::fake::PoolDrain drain;
      if (dry)
        drain.Hold();
      bta_rc_avrc_msg_cback(7, 5, AVRC_OP_BROWSE, &msg);
      GKI_freebuf(msg.browse.p_browse_pkt); /* what AVRCP does after its callback */
    }
    if (dry == 2) {
      BTA_RcEnable(0, BTA_RC_FEAT_CONTROL, Cback); /* the next session forgets what was kept */
      Run();
      btu_process_pend();
      EXPECT_TRUE(browse_bytes.empty());
    } else {
      Run();
      btu_process_pend();
      Run();
      EXPECT_EQ(browse_bytes, (std::vector<UINT8>{0x71, 0x00, 0x00}));
    }
    EXPECT_EQ(zivo::fake::Outstanding(), outstanding);
  }
}

// A phone that connects and sends a browsing command while no buffer is free, with the client
// disabling the service before the kept events are handed on (no next enable): the service's
// handler is gone by then, and the kept packet is freed all the same.
TEST_F(RcTest, ABrowsingMessageKeptForADisabledServiceIsFreed) {
  Enable(BTA_RC_FEAT_CONTROL | BTA_RC_FEAT_TARGET | BTA_RC_FEAT_BROWSE, 1);
  int outstanding = zivo::fake::Outstanding();
  BT_HDR *p_pkt = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + 8);
  ASSERT_NE(p_pkt, nullptr);
  p_pkt->offset = 0;
  p_pkt->len = 3;
  UINT8 *d = (UINT8 *)(p_pkt + 1);
  d[0] = 0x71, d[1] = 0x00, d[2] = 0x00;
  tAVRC_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.browse.hdr.opcode = AVRC_OP_BROWSE;
  msg.browse.p_browse_data = d;
  msg.browse.browse_len = 3;
  msg.browse.p_browse_pkt = p_pkt;
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    bta_rc_avrc_ctrl_cback(7, AVRC_OPEN_IND_EVT, 0, (UINT8 *)kPeer);
    bta_rc_avrc_msg_cback(7, 5, AVRC_OP_BROWSE, &msg);
    GKI_freebuf(msg.browse.p_browse_pkt); /* what AVRCP does after its callback */
  }
  BTA_RcDisable(); /* the acceptor is still listening: the disable ends at once */
  Run();
  std::vector<tBTA_RC_EVT> seen = Events();
  ASSERT_NE(std::find(seen.begin(), seen.end(), BTA_RC_DISABLE_EVT), seen.end());
  btu_process_pend();
  Run();
  EXPECT_TRUE(browse_bytes.empty());
  EXPECT_EQ(zivo::fake::Outstanding(), outstanding);
}

// The UNIT INFO response is 8 bytes ending in the configured company id.
TEST_F(RcTest, UnitInfoResponseCarriesTheCompanyId) {
  Enable(BTA_RC_FEAT_CONTROL | BTA_RC_FEAT_TARGET, 1);
  PeerConnects();
  BTA_RcUnitInfoRsp(0, 2, 9, 0);
  Run();
  ASSERT_EQ(below.avct.size(), 1u);
  const UINT32 co = AV_VENDOR_COMPANY_ID;
  EXPECT_EQ(below.avct[0], (std::vector<UINT8>{0x0C, 0xFF, 0x30, 0x07, 0x48, UINT8(co >> 16),
                                               UINT8(co >> 8), UINT8(co)}));
}

// A disable with a peer connected completes only once that peer is disconnected.
// A 1.6 target's cover-art PSM from its additional protocol lists: the list that leads to OBEX
// wherever it stands (a target with browsing lists that channel first), else the first list's
// L2CAP PSM; none without the cover-art category or without an L2CAP list.
TEST_F(RcTest, CoverArtPsmFromTheListThatLeadsToObex) {
  using D = sdptest::DiscRecord::Desc;
  const std::vector<D> browse = {{0x0100, 0x001B}, {0x0017, 0x0104}};
  const std::vector<D> cover_art = {{0x0100, 0x1021}, {0x0008, std::nullopt}};
  struct Case {
    const char *name;
    uint16_t features;
    std::vector<std::vector<D>> lists;
    bool with_lists;
    uint16_t psm;
  } cases[] = {
      {"browsing, then cover art", 0x0141, {browse, cover_art}, true, 0x1021},
      {"cover art alone", 0x0101, {cover_art}, true, 0x1021},
      {"cover art, then browsing", 0x0141, {cover_art, browse}, true, 0x1021},
      {"no list leads to OBEX", 0x0101, {{{0x0100, 0x1023}}}, true, 0x1023},
      {"first list not L2CAP", 0x0101, {{{0x0003, 5}}, {{0x0100, 0x1025}}}, true, 0},
      {"no attribute 0x000D", 0x0101, {}, false, 0},
      {"no cover-art category", 0x0041, {browse, cover_art}, true, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Enable(BTA_RC_FEAT_CONTROL | BTA_RC_FEAT_TARGET, 1);
    PeerConnects();
    sdptest::DiscRecord tg(0x110C, std::nullopt, 0x110E, 0x0106, {{0x0311, {2, c.features}}});
    if (c.with_lists)
      tg.AddProtocolLists(0x000D, c.lists);
    SearchFinds(tg);
    EXPECT_EQ(evts[0].data.connected.peer_feat.tg.psm, c.psm);
    EXPECT_EQ(bta_rc_cb.peer_cb[0].peer_feat.tg.psm, c.psm);
    TearDown();
    SetUp();
  }
}

// A 1.6 target whose supported features, or the PSM of its cover-art list, are not 16-bit
// unsigned integers: the attribute counts as absent (no categories, no browsing, no cover art,
// no PSM), never a value read from another kind of element.
TEST_F(RcTest, FeaturesAndPsmOfAnotherTypeCountAsAbsent) {
  for (const auto &w : sdptest::kWrongForms) {
    for (bool wrong_psm : {false, true}) {
      SCOPED_TRACE(testing::Message() << w.what << (wrong_psm ? " PSM" : " features"));
      Enable(BTA_RC_FEAT_CONTROL | BTA_RC_FEAT_TARGET, 1);
      PeerConnects();
      std::vector<std::pair<uint16_t, std::pair<uint16_t, uint32_t>>> uints;
      if (wrong_psm)
        uints.push_back({0x0311, {2, 0x0141}});
      sdptest::DiscRecord tg(0x110C, std::nullopt, 0x110E, 0x0106, uints);
      if (!wrong_psm)
        tg.AddWrong(0x0311, w.form, 2, 0x0141);
      tg.AddProtocolLists(0x000D, {{{0x0100, 0x1021}, {0x0008, std::nullopt}}});
      if (wrong_psm) {
        /* The PSM element of the L2CAP descriptor made wrong-typed. */
        tSDP_DISC_ATTR *p_list = SDP_FindAttributeInRec(tg.rec(), 0x000D);
        tSDP_DISC_ATTR *p_l2cap = p_list->attr_value.v.p_sub_attr->attr_value.v.p_sub_attr;
        tSDP_DISC_ATTR *p_psm = p_l2cap->attr_value.v.p_sub_attr->p_next_attr;
        static tSDP_DISC_ATTR sub;
        tSDP_DISC_ATTR *p_next = p_psm->p_next_attr;
        sdptest::FillWrong(p_psm, &sub, w.form, 2, 0x1021);
        p_psm->p_next_attr = p_next;
      }
      SearchFinds(tg);
      const tBTA_RC_PEER_INFO &info = evts[0].data.connected.peer_feat.tg;
      EXPECT_EQ(info.features, wrong_psm ? 0x0141 : 0);
      EXPECT_EQ(info.psm, 0);
      EXPECT_EQ(bool(bta_rc_cb.peer_cb[0].peer_features & BTA_RC_FEAT_BROWSE), wrong_psm);
      EXPECT_EQ(bool(bta_rc_cb.peer_cb[0].peer_features & BTA_RC_FEAT_COVER_ART), wrong_psm);
      TearDown();
      SetUp();
    }
  }
}

const BD_ADDR kPeer2 = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x0B};

// A phone whose target offers browsing leaves its acceptor; the next phone on that block starts
// with no features: no browsing channel is opened toward it before its search, nor after a
// search that found no record.
TEST_F(RcTest, NextPeerOnAnAcceptorStartsWithoutTheLastOnesFeatures) {
  Enable(BTA_RC_FEAT_CONTROL | BTA_RC_FEAT_TARGET | BTA_RC_FEAT_BROWSE, 1);
  PeerConnects();
  sdptest::DiscRecord tg(0x110C, std::nullopt, 0x110E, 0x0106, {{0x0311, {2, 0x0041}}});
  SearchFinds(tg);
  ASSERT_TRUE(bta_rc_cb.peer_cb[0].peer_features & BTA_RC_FEAT_BROWSE);
  PeerLeaves();
  below.browse.clear();
  evts.clear();
  PeerConnects(7, kPeer2);
  ASSERT_EQ(Events(), (std::vector<tBTA_RC_EVT>{BTA_RC_CONNECTED_EVT}));
  EXPECT_EQ(evts[0].data.connected.peer_feat.roles, 0u);
  EXPECT_TRUE(below.browse.empty());
  EXPECT_EQ(below.searches, 2);
  EndSearch(SDP_SUCCESS);
  EXPECT_TRUE(below.browse.empty());
  EXPECT_EQ(bta_rc_cb.peer_cb[0].peer_features, 0u);
}

// Two phones connect to two acceptors: the second one's search, which cannot start while the
// first one's runs, runs when it ends, and the second phone gets its features event.
TEST_F(RcTest, SecondIncomingPeerIsSearchedOnceTheFirstSearchEnds) {
  Enable(BTA_RC_FEAT_CONTROL | BTA_RC_FEAT_TARGET, 2);
  PeerConnects(7, kPeer);
  PeerConnects(8, kPeer2);
  EXPECT_EQ(below.searches, 1);
  sdptest::DiscRecord tg(0x110C, std::nullopt, 0x110E, 0x0106, {{0x0311, {2, 0x0001}}});
  SearchFinds(tg);
  EXPECT_EQ(Handles(BTA_RC_PEER_FEAT_EVT), std::vector<UINT8>{0});
  EXPECT_EQ(below.searches, 2);
  SearchFinds(tg);
  EXPECT_EQ(Handles(BTA_RC_PEER_FEAT_EVT), std::vector<UINT8>{1});
  EXPECT_NE(bta_rc_cb.peer_cb[1].peer_feat.roles, 0u);
  EXPECT_EQ(below.searches, 2);
}

// A phone's AVRCP channel ends with its cover-art connection open: the connection is closed
// with it, its late close is not reported once the next phone holds the block, and the next
// phone's cover-art open is not refused as already open. A failed open leaves no connection
// marked open; one that completes after its phone has left is closed and never reported.
TEST_F(RcTest, CoverArtConnectionClosesWithItsAvrcpChannel) {
  EnableWithCoverArt();
  ASSERT_EQ(below.bic_regs.size(), 2u);
  PeerConnects();
  cac_evts.clear();
  tBTA_BIC open{};
  bdcpy(open.open.addr, (UINT8 *)kPeer);
  open.open.status = BTA_BIC_FAIL;
  below.bic_regs[0](BTA_BIC_OPEN_EVT, 0, &open);
  EXPECT_EQ(cac_evts.size(), 1u);
  EXPECT_FALSE(bta_rc_cb.peer_cb[0].is_cac_open);
  open.open.status = BTA_BIC_OK;
  below.bic_regs[0](BTA_BIC_OPEN_EVT, 0, &open);
  ASSERT_TRUE(bta_rc_cb.peer_cb[0].is_cac_open);

  PeerLeaves();
  EXPECT_EQ(below.bic_closes, std::vector<UINT8>{0});
  PeerConnects(7, kPeer2);
  cac_evts.clear();
  tBTA_BIC close{};
  bdcpy(close.close.addr, (UINT8 *)kPeer);
  below.bic_regs[0](BTA_BIC_CLOSE_EVT, 0, &close);
  EXPECT_TRUE(cac_evts.empty());
  EXPECT_FALSE(bta_rc_cb.peer_cb[0].is_cac_open);
  BTA_RcCoverArtOpen(0, 0);
  Run();
  EXPECT_TRUE(cac_evts.empty());

  PeerLeaves(7, kPeer2);
  bdcpy(open.open.addr, (UINT8 *)kPeer2);
  below.bic_regs[0](BTA_BIC_OPEN_EVT, 0, &open);
  EXPECT_EQ(below.bic_closes, (std::vector<UINT8>{0, 0}));
  EXPECT_TRUE(cac_evts.empty());
}

// The cover-art client holds its imaging registrations only while enabled: its disable lets
// them go and unbinds their handles, so a second enable in the same session registers and
// reports anew. An enable whose second registration finds no buffer is refused and leaves the
// client as it was: the registration already posted is let go when it is answered, unreported.
TEST_F(RcTest, CoverArtRegistrationsAreHeldOnlyWhileEnabled) {
  EnableWithCoverArt();
  ASSERT_EQ(below.bic_regs.size(), 2u);
  EXPECT_EQ(cac_evts.size(), 2u);
  BTA_RcCoverArtDisableClient();
  EXPECT_EQ(below.bic_deregs, (std::vector<UINT8>{0, 1}));
  EXPECT_EQ(bta_rc_cac_handle_of(0), BTA_RC_HANDLE_NONE);

  // Refused: one registration posted, the other not.
  cac_evts.clear();
  below.bic_regs.clear();
  below.bic_deregs.clear();
  below.bic_regs_posted = 1;
  EXPECT_EQ(BTA_NO_RESOURCES, BTA_RcCoverArtEnableClient(CacCback, 3));
  ASSERT_EQ(below.bic_regs.size(), 1u);
  tBTA_BIC reg{};
  reg.reg.bi_hdl = 0;
  below.bic_regs[0](BTA_BIC_REGISTER_EVT, 0, &reg);
  EXPECT_TRUE(cac_evts.empty());
  EXPECT_EQ(below.bic_deregs, (std::vector<UINT8>{0}));
  EXPECT_EQ(bta_rc_cb.peer_cb[0].cac_bi_hdl, BTA_RC_HANDLE_NONE);

  // Enabled again in the same session: both registrations are the client's and reported.
  below.bic_regs.clear();
  below.bic_deregs.clear();
  below.bic_regs_posted = 1000;
  EXPECT_EQ(BTA_SUCCESS, BTA_RcCoverArtEnableClient(CacCback, 3));
  ASSERT_EQ(below.bic_regs.size(), 2u);
  for (UINT8 h = 0; h < 2; h++) {
    reg.reg.bi_hdl = h;
    below.bic_regs[h](BTA_BIC_REGISTER_EVT, h, &reg);
  }
  EXPECT_EQ(cac_evts.size(), 2u);
  EXPECT_TRUE(below.bic_deregs.empty());
  EXPECT_EQ(bta_rc_cb.peer_cb[1].cac_bi_hdl, 1);
  // Enabling an enabled client asks nothing more.
  EXPECT_EQ(BTA_SUCCESS, BTA_RcCoverArtEnableClient(CacCback, 3));
  EXPECT_EQ(below.bic_regs.size(), 2u);
  BTA_RcCoverArtDisableClient();
  EXPECT_EQ(below.bic_deregs, (std::vector<UINT8>{0, 1}));
}

// The cover-art client's registrations go with the remote-control service: its disable lets
// them go (the imaging client has two slots, shared with the file transfer client), and the
// next enable does not take for its own the answers of registrations made before it.
TEST_F(RcTest, CoverArtRegistrationsGoWithTheService) {
  for (bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "answered before the disable" : "answered after the next enable");
    below.bic_regs.clear();
    below.bic_deregs.clear();
    cac_evts.clear();
    if (answered) {
      EnableWithCoverArt();
      ASSERT_EQ(bta_rc_cb.peer_cb[0].cac_bi_hdl, 0);
    } else {
      Enable(BTA_RC_FEAT_CONTROL | BTA_RC_FEAT_TARGET | BTA_RC_FEAT_COVER_ART, 1);
      ASSERT_EQ(BTA_SUCCESS, BTA_RcCoverArtEnableClient(CacCback, 3));
    }
    ASSERT_EQ(below.bic_regs.size(), 2u);
    std::vector<tBTA_BIC_CBACK *> old = below.bic_regs;
    BTA_RcDisable();
    Run();
    ASSERT_FALSE(bta_rc_cb.is_enabled);
    EXPECT_EQ(below.bic_deregs, answered ? (std::vector<UINT8>{0, 1}) : std::vector<UINT8>{});
    Enable(BTA_RC_FEAT_CONTROL | BTA_RC_FEAT_TARGET | BTA_RC_FEAT_COVER_ART, 1);
    if (!answered) {
      // The late answers of the last session's registrations: let go, unreported.
      for (UINT8 h = 0; h < 2; h++) {
        tBTA_BIC reg{};
        reg.reg.bi_hdl = h;
        old[h](BTA_BIC_REGISTER_EVT, h, &reg);
      }
      EXPECT_EQ(below.bic_deregs, (std::vector<UINT8>{0, 1}));
      EXPECT_EQ(bta_rc_cb.peer_cb[0].cac_bi_hdl, BTA_RC_HANDLE_NONE);
    }
    // The new session's cover-art client registers anew and holds what it is answered.
    cac_evts.clear();
    below.bic_regs.clear();
    below.bic_deregs.clear();
    ASSERT_EQ(BTA_SUCCESS, BTA_RcCoverArtEnableClient(CacCback, 3));
    ASSERT_EQ(below.bic_regs.size(), 2u);
    for (UINT8 h = 0; h < 2; h++) {
      tBTA_BIC reg{};
      reg.reg.bi_hdl = h;
      below.bic_regs[h](BTA_BIC_REGISTER_EVT, h, &reg);
    }
    EXPECT_EQ(cac_evts.size(), 2u);
    EXPECT_TRUE(below.bic_deregs.empty());
    EXPECT_EQ(bta_rc_cb.peer_cb[1].cac_bi_hdl, 1);
    BTA_RcDisable();
    Run();
  }
}

// The acceptor that is closed while its phone is connected is the one closed when that phone
// leaves; another phone leaving its own acceptor leaves it listening.
TEST_F(RcTest, AcceptorCloseWaitsForItsOwnPeer) {
  Enable(BTA_RC_FEAT_CONTROL | BTA_RC_FEAT_TARGET, 2);
  PeerConnects(7, kPeer);
  PeerConnects(8, kPeer2);
  evts.clear();
  BTA_RcCloseAcceptor(0);
  Run();
  EXPECT_EQ(below.closes, std::vector<UINT8>{7});
  PeerLeaves(8, kPeer2);
  EXPECT_TRUE(Handles(BTA_RC_CLOSE_ACP_EVT).empty());
  EXPECT_EQ(bta_rc_cb.peer_cb[1].state, BTA_RC_ST_LISTENING);
  PeerLeaves(7, kPeer);
  EXPECT_EQ(Handles(BTA_RC_CLOSE_ACP_EVT), std::vector<UINT8>{0});
  EXPECT_EQ(bta_rc_cb.peer_cb[0].state, BTA_RC_ST_UNUSED);
  EXPECT_EQ(bta_rc_cb.peer_cb[1].state, BTA_RC_ST_LISTENING);
}

TEST_F(RcTest, DisableWaitsForTheConnectedPeer) {
  Enable(BTA_RC_FEAT_CONTROL | BTA_RC_FEAT_TARGET, 1);
  PeerConnects();
  evts.clear();
  BTA_RcDisable();
  Run();
  EXPECT_EQ(below.closes, (std::vector<UINT8>{7}));
  EXPECT_TRUE(evts.empty());
  bta_rc_avrc_ctrl_cback(7, AVRC_CLOSE_IND_EVT, 0, (UINT8 *)kPeer);
  Run();
  EXPECT_EQ(Events(), (std::vector<tBTA_RC_EVT>{BTA_RC_DISCONNECTED_EVT, BTA_RC_CLOSE_ACP_EVT,
                                                BTA_RC_DISABLE_EVT}));
  EXPECT_FALSE(bta_rc_cb.is_enabled);
}

// A disable while a search runs, the service enabled again, then the search's late answer:
// the search keeps its database to its end and frees it there (nothing is left behind), the
// answer reaches nobody, and the next peer's search is answered as usual.
TEST_F(RcTest, DisableDuringTheSearchLeavesItItsDatabase) {
  Enable(BTA_RC_FEAT_CONTROL | BTA_RC_FEAT_TARGET, 0);
  int held = zivo::fake::Outstanding();
  BTA_RcConnect((UINT8 *)kPeer, BTA_RC_FEAT_CONTROL | BTA_RC_FEAT_TARGET);
  Run();
  ASSERT_NE(below.search_cb, nullptr);
  BTA_RcDisable();
  Run();
  EXPECT_TRUE(below.search_cancelled);
  Enable(BTA_RC_FEAT_CONTROL | BTA_RC_FEAT_TARGET, 1);
  evts.clear();
  sdptest::DiscRecord tg(0x110C, std::nullopt, 0x110E, 0x0106, {});
  sdptest::DiscRecord::Fill(below.search_db, {&tg});
  EndSearch(SDP_SUCCESS);
  Run();
  EXPECT_TRUE(evts.empty());
  EXPECT_EQ(below.opens.size(), 1u) << "only the new acceptor: the old peer is not opened";

  PeerConnects(7, kPeer2);
  EXPECT_EQ(bta_rc_cb.peer_cb[0].state, BTA_RC_ST_CONNECTED);
  SearchFinds(tg);
  EXPECT_EQ(evts[0].handle, 0);
  EXPECT_EQ(evts[0].data.connected.peer_feat.roles, BTA_RC_FEAT_TARGET);
  PeerLeaves(7, kPeer2);
  BTA_RcDisable();
  Run();
  EXPECT_EQ(zivo::fake::Outstanding(), held) << "no database is left behind";
}

// Every request whose message no buffer carries says so (and nothing goes to the peer), so that
// its caller can refuse or keep it: the connect, the unit and subunit info commands and answers,
// the vendor answer and the cover-art requests. With a buffer free each is posted.
TEST_F(RcTest, ARequestNoBufferCarriesReportsIt) {
  EnableWithCoverArt();
  ASSERT_EQ(below.bic_regs.size(), 2u);
  PeerConnects();
  const UINT8 subunits[4] = {0x48, 0xFF, 0xFF, 0xFF};
  UINT8 vendor[3] = {1, 2, 3};
  const UINT8 img[] = "1000001";
  struct Case {
    const char *name;
    std::function<tBTA_STATUS()> call;
    bool cac_open; /* asked of an open cover-art connection */
  } cases[] = {
      {"connect", [] { return BTA_RcConnect((UINT8 *)kPeer2, BTA_RC_FEAT_CONTROL); }, false},
      {"unit info command", [] { return BTA_RcUnitInfoCmd(0, 1); }, false},
      {"unit info answer", [] { return BTA_RcUnitInfoRsp(0, 1, 9, 0); }, false},
      {"subunit info command", [] { return BTA_RcSubunitInfoCmd(0, 1, 0, 7); }, false},
      {"subunit info answer", [&] { return BTA_RcSubunitInfoRsp(0, 1, 0, 7, subunits); }, false},
      {"vendor answer",
       [&] {
         return BTA_RcVendorRsp(0, 1, AVRC_RSP_NOT_IMPL, 0x1958, AVRC_SUB_PANEL, 0, vendor, 3);
       },
       false},
      {"cover-art open", [] { return BTA_RcCoverArtOpen(0, 0); }, false},
      {"cover-art properties", [&] { return BTA_RcCoverArtGetImageProperties(0, img); }, true},
      {"cover-art image",
       [&] { return BTA_RcCoverArtGetImage(0, img, "/d/cover-art/a.jpg", NULL); }, true},
      {"cover-art thumbnail",
       [&] { return BTA_RcCoverArtGetThumbnail(0, img, "/d/cover-art/t.jpg"); }, true},
      {"cover-art abort", [] { return BTA_RcCoverArtAbort(0); }, true},
      {"cover-art close", [] { return BTA_RcCoverArtClose(0); }, true},
  };
  zivo::fake::PoolDrain drain;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    bta_rc_cb.peer_cb[0].is_cac_open = c.cac_open;
    bta_rc_cb.peer_cb[0].cac_closing = FALSE;
    below.avct.clear();
    below.msgs.clear();
    below.bic_closes.clear();
    int searches = below.searches;
    drain.Hold();
    EXPECT_EQ(BTA_NO_RESOURCES, c.call());
    Run();
    drain.Release();
    EXPECT_TRUE(below.avct.empty());
    EXPECT_TRUE(below.msgs.empty());
    EXPECT_TRUE(below.bic_closes.empty());
    EXPECT_FALSE(bta_rc_cb.peer_cb[0].cac_closing); /* a close not posted leaves it open */
    EXPECT_EQ(searches, below.searches);
    EXPECT_EQ(BTA_SUCCESS, c.call());
    Run();
  }
  bta_rc_cb.peer_cb[0].is_cac_open = FALSE;
  bta_rc_cb.peer_cb[0].cac_closing = FALSE;
}

// The phone's commands kept while no buffer is free and handed to the service at a settle run
// while the pools are still dry, through the real AVRCP: the answers the service makes on the
// spot (the refusal of a command too long to keep, its own answer to a capabilities question)
// find no buffer, are kept by AVRCP and reach the phone, each with its command's label, once
// buffers are back.
TEST_F(RcTest, AnswersMadeWhileDryToKeptCommandsReachThePhone) {
  below.real_avrc = true;
  Enable(BTA_RC_FEAT_CONTROL | BTA_RC_FEAT_TARGET | BTA_RC_FEAT_VENDOR, 1);
  ASSERT_EQ(below.opens.size(), 1u);
  const UINT8 h = 0; /* AVCTP's first handle */
  ASSERT_NE(avct_cb.ccb[h].cc.p_ctrl_cback, nullptr);
  avct_cb.ccb[h].cc.p_ctrl_cback(h, AVCT_CONNECT_IND_EVT, 0, (UINT8 *)kPeer);
  Run();
  ASSERT_EQ(Handles(BTA_RC_CONNECTED_EVT), (std::vector<UINT8>{0}));
  /* An AV/C frame of the phone in a buffer of its own, as AVCTP hands it on. */
  auto frame = [](const std::vector<UINT8> &f) {
    BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 16 + f.size()));
    p->offset = 16;
    p->len = (UINT16)f.size();
    p->layer_specific = AVCT_DATA_CTRL;
    memcpy((UINT8 *)(p + 1) + p->offset, f.data(), f.size());
    return p;
  };
  const std::vector<UINT8> meta = {0x48, 0x00, 0x00, 0x19, 0x58};
  std::vector<UINT8> caps = {0x01};
  caps.insert(caps.end(), meta.begin(), meta.end());
  caps.insert(caps.end(), {0x10, 0x00, 0x00, 0x01, 0x03});
  std::vector<UINT8> attrs = {0x01};
  attrs.insert(attrs.end(), meta.begin(), meta.end());
  attrs.insert(attrs.end(), {0x20, 0x00, 0x03, 0xE4});
  attrs.resize(10 + 996, 0x5A);
  BT_HDR *p_caps = frame(caps);
  BT_HDR *p_attrs = frame(attrs);
  evts.clear();
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    avct_cb.ccb[h].cc.p_msg_cback(h, 3, AVCT_CMD, p_caps);
    avct_cb.ccb[h].cc.p_msg_cback(h, 4, AVCT_CMD, p_attrs);
    Run();
    btu_process_pend(); /* handed on while still dry */
    Run();
    EXPECT_TRUE(below.avct.empty());
  }
  btu_process_pend();
  Run();
  const std::vector<UINT8> head = {0x48, 0x00, 0x00, 0x19, 0x58};
  auto refusal = [&](UINT8 pdu) {
    std::vector<UINT8> f = {AVRC_RSP_REJ};
    f.insert(f.end(), head.begin(), head.end());
    f.insert(f.end(), {pdu, 0x00, 0x00, 0x01, AVRC_STS_INTERNAL_ERR});
    return f;
  };
  EXPECT_EQ(below.avct_labels, (std::vector<UINT8>{3, 4}));
  EXPECT_EQ(below.avct, (std::vector<std::vector<UINT8>>{refusal(0x10), refusal(0x20)}));
  EXPECT_TRUE(evts.empty());
  AVRC_Close(h);
}

}  // namespace
