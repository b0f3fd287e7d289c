// The audio gateway module on its own: RFCOMM, SDP and the voice links replaced at link level
// (ag_fakes.cc), the stack task's application mailbox run by the test. The peer's bytes go in
// through the port's event callback; what the gateway writes is read back per port.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ag_fakes.h"
#include "fake_gki.h"
#include "pool_drain.h"
#include "stack/btu/btu.h"
#include "stack/btm/btm_int.h"

using agfake::g;

namespace {

constexpr UINT8 kStackTask = 4;
const agfake::Addr kPeerA = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x0A};
const agfake::Addr kPeerB = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x0B};

struct Evt {
  tBTA_AG_EVT event;
  tBTA_AG data;
};
std::vector<Evt> evts;

void Cback(tBTA_AG_EVT event, tBTA_AG *p_data) {
  Evt e{event, {}};
  if (p_data)
    e.data = *p_data;
  evts.push_back(e);
}

class AgTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }
  void TearDown() override {
    agfake::ReleaseGateway();
    zivo::fake::Reset();
  }
  void Fresh() {
    zivo::fake::Reset();
    zivo::fake::SetCurrentTask(kStackTask);
    agfake::Reset();
    bta_sys_init();
    memset(&bta_ag_cb, 0, sizeof(bta_ag_cb));
    evts.clear();
    ASSERT_EQ(BTA_AgEnable(BTA_AG_PARSE, Cback), BTA_SUCCESS);
    Run();
    ASSERT_TRUE(Took(BTA_AG_ENABLE_EVT));
  }
  void Run() {
    while (BT_HDR *p = zivo::fake::ReadMbox(kStackTask, TASK_MBOX_2))
      bta_sys_event(p);
    btu_process_pend();
  }
  // A second of the application timers, what they post left in the mailbox.
  void Tick() {
    for (int i = 0; i < 99; i++)
      GKI_get_tick_count();
    if (zivo::fake::TimerRunning(kStackTask, TIMER_1))
      bta_sys_timer_update();
  }
  void Seconds(int n) {
    for (int s = 0; s < n; s++) {
      Tick();
      Run();
    }
  }
  // The first event of this kind not yet taken.
  std::optional<tBTA_AG> Take(tBTA_AG_EVT event) {
    for (auto it = evts.begin(); it != evts.end(); ++it) {
      if (it->event == event) {
        tBTA_AG d = it->data;
        evts.erase(it);
        return d;
      }
    }
    return std::nullopt;
  }
  bool Took(tBTA_AG_EVT event) { return Take(event).has_value(); }
  // The first event of this kind not yet taken is for this block.
  bool TookFor(tBTA_AG_EVT event, UINT16 handle) {
    auto e = Take(event);
    return e && e->hdr.handle == handle;
  }

  UINT16 Register(tBTA_SERVICE_MASK services, tBTA_AG_FEAT features) {
    const char *names[2] = {"Headset gateway", "Hands-free gateway"};
    BTA_AgRegister(services, 0, features, names, 3);
    Run();
    auto e = Take(BTA_AG_REGISTER_EVT);
    EXPECT_TRUE(e);
    return e ? e->hdr.handle : 0;
  }
  tBTA_AG_SCB *Scb(UINT16 handle) { return &bta_ag_cb.scb[handle - 1]; }
  // The peer connects to the block's server port of a service (BTA_AG_HSP or BTA_AG_HFP).
  void Incoming(UINT16 handle, int svc, const agfake::Addr &peer) {
    UINT16 port = Scb(handle)->serv_handle[svc];
    ASSERT_NE(port, 0);
    g.ports[port].peer = peer;
    g.ports[port].mgmt_cb(PORT_SUCCESS, port);
    Run();
    ASSERT_EQ(Scb(handle)->state, BTA_AG_OPEN_ST);
  }
  // The peer's bytes; what the gateway answered.
  std::string Peer(UINT16 handle, const std::string &bytes) {
    UINT16 port = Scb(handle)->conn_handle;
    agfake::Port &p = g.ports[port];
    p.written.clear();
    p.to_read += bytes;
    p.event_cb(PORT_EV_RX_DATA, port);
    Run();
    return Written(handle);
  }
  std::string Written(UINT16 handle) {
    std::string out;
    out.swap(g.ports[Scb(handle)->conn_handle].written);
    return out;
  }
  void Result(UINT16 handle, tBTA_AG_RES res, tBTA_AG_RES_DATA data = {}) {
    BTA_AgResult(handle, res, &data);
    Run();
  }
  // A hands-free block connected by kPeerA with the service-level connection up.
  UINT16 HfConnected(tBTA_AG_FEAT features, UINT16 peer_features = 0) {
    UINT16 h = Register(BTA_HSP_SERVICE_MASK | BTA_HFP_SERVICE_MASK, features);
    Incoming(h, BTA_AG_HFP, kPeerA);
    Peer(h, "AT+BRSF=" + std::to_string(peer_features) + "\r");
    Peer(h, "AT+CMER=3,0,0,1\r");
    EXPECT_TRUE(Took(BTA_AG_CONN_EVT));
    return h;
  }
  // Blocks A and B, unit A and unit B connected with the service-level connection up, both
  // units taking mSBC; the client's first audio request on each is negotiated.
  std::pair<UINT16, UINT16> TwoUnits() {
    UINT16 ha = Register(BTA_HFP_SERVICE_MASK, BTA_AG_FEAT_CODEC);
    UINT16 hb = Register(BTA_HFP_SERVICE_MASK, BTA_AG_FEAT_CODEC);
    for (auto [h, peer] : {std::pair{ha, kPeerA}, std::pair{hb, kPeerB}}) {
      Incoming(h, BTA_AG_HFP, peer);
      Peer(h, "AT+BRSF=128\r");
      Peer(h, "AT+BAC=1,2\r");
      Peer(h, "AT+CMER=3,0,0,1\r");
      EXPECT_TRUE(Took(BTA_AG_CONN_EVT));
    }
    return {ha, hb};
  }
  // The unit asks for a link on the block's listening entry; its index.
  UINT16 UnitAsks(UINT16 h) {
    UINT16 idx = Scb(h)->sco_idx;
    EXPECT_NE(idx, BTA_AG_INVALID_SCO_IDX);
    tBTM_ESCO_EVT_DATA d{};
    d.conn_evt.sco_inx = idx;
    std::memcpy(d.conn_evt.bd_addr, g.sco_peer[idx].data(), 6);
    g.esco_cb(BTM_ESCO_CONN_REQ_EVT, &d);
    Run();
    return idx;
  }
  void LinkUp(UINT16 idx) {
    g.sco_up.insert(idx);
    g.sco_conn_cb(idx);
    Run();
  }
  void LinkDown(UINT16 idx) {
    g.sco_up.erase(idx);
    g.sco_disc_cb(idx);
    Run();
  }
  // The block's unit drops RFCOMM.
  void UnitLeaves(UINT16 h) {
    UINT16 port = Scb(h)->conn_handle;
    g.ports[port].mgmt_cb(PORT_CLOSED, port);
    Run();
  }
  // The block listens for its unit: a listening entry toward the peer is its index.
  bool Listens(UINT16 h) {
    for (const auto &c : g.sco_creates)
      if (!c.is_orig && c.idx == Scb(h)->sco_idx)
        return true;
    return false;
  }
  // The client's audio request on the block is served: a negotiation toward its unit starts.
  void AudioServed(UINT16 h) {
    Written(h);
    BTA_AgAudioOpen(h);
    Run();
    EXPECT_EQ(Written(h), "\r\n+BCS: 2\r\n");
    EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_CODEC_ST);
    EXPECT_EQ(bta_ag_cb.sco.p_curr_scb, Scb(h));
  }
};

TEST_F(AgTest, LineAssemblyAndArgumentErrors) {
  struct Case {
    const char *name;
    tBTA_AG_FEAT features;
    std::string setup;
    std::string input;
    std::string answer;
  };
  std::string long_line = "AT" + std::string(509, 'x');
  const Case cases[] = {
      {"NUL on an empty line is dropped", 0, "", std::string("\0\0AT+VGS=5\r", 11), "\r\nOK\r\n"},
      {"ESC ends the line as an error", 0, "", "AT+VG\x1b", "\r\nERROR\r\n"},
      {"Ctrl-Z ends the line as an error", 0, "", "AT+V\x1a", "\r\nERROR\r\n"},
      {"511 characters without a line end are discarded", 0, "", long_line + "AT+VGS=5\r",
       "\r\nOK\r\n"},
      {"memory dial with a letter", 0x100, "AT+CMEE=1\r", "ATD>12a;\r", "\r\n+CME ERROR: 27\r\n"},
      {"CMER without the indicator flag", 0x100, "AT+CMEE=1\r", "AT+CMER=3,0,0\r",
       "\r\n+CME ERROR: 25\r\n"},
      {"VTS of two characters", 0x100, "AT+CMEE=1\r", "AT+VTS=12\r", "\r\n+CME ERROR: 25\r\n"},
      {"a bare AT", 0, "", "AT\r", ""},
      {"unknown command passed to the client", BTA_AG_FEAT_UNAT, "", "AT+XAPL=1\r", ""},
      {"unknown command answered", 0, "", "AT+XAPL=1\r", "\r\nERROR\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    UINT16 h = Register(BTA_HFP_SERVICE_MASK, c.features);
    Incoming(h, BTA_AG_HFP, kPeerA);
    if (!c.setup.empty())
      Peer(h, c.setup);
    evts.clear();
    EXPECT_EQ(Peer(h, c.input), c.answer);
    auto unat = Take(BTA_AG_AT_UNAT_EVT);
    EXPECT_EQ(unat.has_value(), (c.features & BTA_AG_FEAT_UNAT) != 0);
    if (unat) {
      EXPECT_STREQ(unat->val.str, "+XAPL=1");
    }
    TearDown();
  }
}

TEST_F(AgTest, HeadsetKeyPressAndGainWithEquals) {
  UINT16 h = Register(BTA_HSP_SERVICE_MASK, 0);
  Incoming(h, BTA_AG_HSP, kPeerA);
  ASSERT_TRUE(Took(BTA_AG_CONN_EVT));  // a headset needs no handshake
  EXPECT_EQ(Peer(h, "AT+CKPD=200\r"), "\r\nOK\r\n");
  auto ckpd = Take(BTA_AG_AT_CKPD_EVT);
  ASSERT_TRUE(ckpd);
  EXPECT_EQ(ckpd->val.num, 200);
  EXPECT_EQ(Peer(h, "AT+CKPD=199\r"), "\r\nERROR\r\n");
  EXPECT_FALSE(Took(BTA_AG_AT_CKPD_EVT));
  tBTA_AG_RES_DATA d{};
  d.num = 5;
  Result(h, BTA_AG_SPK_RES, d);
  EXPECT_EQ(Written(h), "\r\n+VGS= 5\r\n");
}

TEST_F(AgTest, IndicatorsMaskingCallHeldAndClientText) {
  UINT16 h = HfConnected(0);
  EXPECT_EQ(Peer(h, "AT+BIA=,,0\r"), "\r\nOK\r\n");
  tBTA_AG_RES_DATA d{};
  d.ind = {3, 1, FALSE};
  Result(h, BTA_AG_IND_RES, d);
  EXPECT_EQ(Written(h), "");
  d.ind = {1, 1, FALSE};
  Result(h, BTA_AG_IND_RES, d);
  EXPECT_EQ(Written(h), "\r\n+CIEV: 1,1\r\n");

  // A call is active: after AT+CHLD=2 an unchanged call-held value is sent all the same.
  d.ind = {7, 0, FALSE};
  Result(h, BTA_AG_IND_RES, d);
  EXPECT_EQ(Written(h), "");
  Peer(h, "AT+CHLD=2\r");
  EXPECT_TRUE(Took(BTA_AG_AT_CHLD_EVT));
  Result(h, BTA_AG_IND_RES, d);
  EXPECT_EQ(Written(h), "\r\n+CIEV: 7,0\r\n");

  tBTA_AG_RES_DATA t{};
  std::strcpy(t.str, "\r\n+XAPL=iPhone,2\r\n");
  t.ok_flag = BTA_AG_OK_DONE;
  Result(h, BTA_AG_UNAT_RES, t);
  EXPECT_EQ(Written(h), "\r\n+XAPL=iPhone,2\r\n\r\nOK\r\n");

  // Result 3 takes only digits where the text reaches.
  tBTA_AG_RES_DATA cind{};
  std::strcpy(cind.str, "1,x");
  Result(h, BTA_AG_CIND_RES, cind);
  EXPECT_EQ(Scb(h)->call_ind, 1);
  EXPECT_EQ(Scb(h)->callsetup_ind, 0);
  EXPECT_EQ(Written(h), "\r\n+CIND: 1,x\r\n\r\nOK\r\n");
}

// A unit connects and leaves, and the next unit connects to the same block before the server's
// codec setting made for the first (on its connection event) is handled: the setting names the
// connection it was made for, so it reaches nobody; the next connection's own setting is taken.
// So too when the setting is kept while 255 more connections come and go on the block, and the
// one it then reaches holds the block's port again.
TEST_F(AgTest, CodecSetForAnEndedConnectionReachesNotTheNextOnItsBlock) {
  for (int between : {0, 254}) {
    SCOPED_TRACE(between);
    if (between != 0) {
      TearDown();
      Fresh();
    }
    UINT16 h = Register(BTA_HFP_SERVICE_MASK, BTA_AG_FEAT_CODEC);
    Incoming(h, BTA_AG_HFP, kPeerA);
    Peer(h, "AT+BRSF=128\r");
    Peer(h, "AT+BAC=1,2\r");
    Peer(h, "AT+CMER=3,0,0,1\r");
    auto first = Take(BTA_AG_CONN_EVT);
    ASSERT_TRUE(first);
    UnitLeaves(h);
    ASSERT_TRUE(Took(BTA_AG_CLOSE_EVT));
    for (int i = 0; i < between; i++) {
      Incoming(h, BTA_AG_HFP, kPeerB);
      UnitLeaves(h);
    }
    Incoming(h, BTA_AG_HFP, kPeerB);
    Peer(h, "AT+BRSF=128\r");
    Peer(h, "AT+BAC=1,2\r");
    Peer(h, "AT+CMER=3,0,0,1\r");
    auto second = Take(BTA_AG_CONN_EVT);
    ASSERT_TRUE(second);
    ASSERT_EQ(bta_sys_link_lower(first->conn.hdr.link),
              bta_sys_link_lower(second->conn.hdr.link));
    evts.clear();
    const tBTA_AG_PEER_CODEC codec = Scb(h)->sco_codec;
    ASSERT_NE(BTA_AG_CODEC_CVSD, codec);
    BTA_AgSetCodec(first->conn.hdr.link, BTA_AG_CODEC_CVSD); /* as the server sets it */
    Run();
    EXPECT_FALSE(Took(BTA_AG_WBS_EVT)) << "the setting for the ended connection reached the next";
    EXPECT_EQ(codec, Scb(h)->sco_codec);
    BTA_AgSetCodec(second->conn.hdr.link, BTA_AG_CODEC_CVSD);
    Run();
    EXPECT_TRUE(Took(BTA_AG_WBS_EVT));
    EXPECT_EQ(BTA_AG_CODEC_CVSD, Scb(h)->sco_codec);
  }
}

TEST_F(AgTest, CodecChoiceOfMsbcDuringFallbackFails) {
  UINT16 h = Register(BTA_HFP_SERVICE_MASK, BTA_AG_FEAT_CODEC);
  Incoming(h, BTA_AG_HFP, kPeerA);
  Peer(h, "AT+BRSF=128\r");
  Peer(h, "AT+BAC=1,2\r");
  Peer(h, "AT+CMER=3,0,0,1\r");
  ASSERT_TRUE(Took(BTA_AG_CONN_EVT));
  BTA_AgSetCodec(h, BTA_AG_CODEC_MSBC);
  Run();
  BTA_AgAudioOpen(h);
  Run();
  EXPECT_EQ(Written(h), "\r\n+BCS: 2\r\n");
  Peer(h, "AT+BCS=2\r");
  // T2, then T1 without a new choice, then CVSD is offered.
  for (int attempt = 0; attempt < 2; attempt++) {
    ASSERT_FALSE(g.sco_creates.empty());
    ASSERT_TRUE(g.sco_creates.back().is_orig);
    g.sco_disc_cb(g.sco_creates.back().idx);
    Run();
  }
  ASSERT_EQ(g.esco_modes.size(), 2u);
  EXPECT_EQ(g.esco_modes[0].max_latency, 13);
  EXPECT_EQ(g.esco_modes[1].max_latency, 8);
  EXPECT_EQ(Written(h), "\r\n+BCS: 1\r\n");
  size_t creates = g.sco_creates.size();
  evts.clear();
  Peer(h, "AT+BCS=2\r");
  auto bcs = Take(BTA_AG_AT_BCS_EVT);
  ASSERT_TRUE(bcs);
  EXPECT_EQ(bcs->val.num, 1);
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_LISTEN_ST);
  for (size_t i = creates; i < g.sco_creates.size(); i++)
    EXPECT_FALSE(g.sco_creates[i].is_orig);
}

// A unit whose every link fails: mSBC T2, then T1, then CVSD after "+BCS: 1"; the CVSD link's
// failure ends the request (the client hears the audio closed, the unit is listened for) and
// no further link is tried; the next request starts with mSBC T2 again.
TEST_F(AgTest, FailedFallBacksEndTheAudioRequest) {
  UINT16 h = Register(BTA_HFP_SERVICE_MASK, BTA_AG_FEAT_CODEC);
  Incoming(h, BTA_AG_HFP, kPeerA);
  Peer(h, "AT+BRSF=128\r");
  Peer(h, "AT+BAC=1,2\r");
  Peer(h, "AT+CMER=3,0,0,1\r");
  ASSERT_TRUE(Took(BTA_AG_CONN_EVT));
  BTA_AgAudioOpen(h);
  Run();
  EXPECT_EQ(Peer(h, "AT+BCS=2\r"), "\r\nOK\r\n");
  for (int attempt = 0; attempt < 2; attempt++) {
    ASSERT_TRUE(g.sco_creates.back().is_orig);
    g.sco_disc_cb(g.sco_creates.back().idx);
    Run();
  }
  EXPECT_EQ(Peer(h, "AT+BCS=1\r"), "\r\nOK\r\n");
  ASSERT_TRUE(g.sco_creates.back().is_orig);
  const size_t creates = g.sco_creates.size();
  g.sco_disc_cb(g.sco_creates.back().idx);
  Run();
  EXPECT_TRUE(TookFor(BTA_AG_AUDIO_CLOSE_EVT, h));
  EXPECT_EQ(Written(h), "");
  ASSERT_EQ(g.sco_creates.size(), creates + 1);
  EXPECT_FALSE(g.sco_creates.back().is_orig);
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_LISTEN_ST);
  AudioServed(h);
  EXPECT_EQ(Peer(h, "AT+BCS=2\r"), "\r\nOK\r\n");
  EXPECT_EQ(g.esco_modes.back().max_latency, 13);
}

// Units A and B on the two blocks, audio asked on A: B's codec choices, one it can take and
// one it cannot, are answered OK and leave A's negotiation as it is; A's answer then sets up
// the link toward A and the client hears that its audio is open.
TEST_F(AgTest, CodecChoiceOfAnotherUnitLeavesTheNegotiationAlone) {
  UINT16 ha = Register(BTA_HFP_SERVICE_MASK, BTA_AG_FEAT_CODEC);
  UINT16 hb = Register(BTA_HFP_SERVICE_MASK, BTA_AG_FEAT_CODEC);
  for (auto [h, peer] : {std::pair{ha, kPeerA}, std::pair{hb, kPeerB}}) {
    Incoming(h, BTA_AG_HFP, peer);
    Peer(h, "AT+BRSF=128\r");
    Peer(h, "AT+BAC=1,2\r");
    Peer(h, "AT+CMER=3,0,0,1\r");
    ASSERT_TRUE(Took(BTA_AG_CONN_EVT));
  }
  BTA_AgAudioOpen(ha);
  Run();
  EXPECT_EQ(Written(ha), "\r\n+BCS: 2\r\n");
  ASSERT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_CODEC_ST);
  const size_t creates = g.sco_creates.size();
  EXPECT_EQ(Peer(hb, "AT+BAC=1\r"), "\r\nOK\r\n");
  for (const char *choice : {"AT+BCS=1\r", "AT+BCS=2\r"}) {
    SCOPED_TRACE(choice);
    EXPECT_EQ(Peer(hb, choice), "\r\nOK\r\n");
    EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_CODEC_ST);
    EXPECT_EQ(bta_ag_cb.sco.p_curr_scb, Scb(ha));
    EXPECT_EQ(g.sco_creates.size(), creates);
  }
  EXPECT_FALSE(Took(BTA_AG_AUDIO_CLOSE_EVT));

  EXPECT_EQ(Peer(ha, "AT+BCS=2\r"), "\r\nOK\r\n");
  ASSERT_EQ(g.sco_creates.size(), creates + 1);
  EXPECT_TRUE(g.sco_creates.back().is_orig);
  EXPECT_EQ(g.sco_creates.back().peer, kPeerA);
  UINT16 idx = g.sco_creates.back().idx;
  g.sco_up.insert(idx);
  g.sco_conn_cb(idx);
  Run();
  auto open = Take(BTA_AG_AUDIO_OPEN_EVT);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->hdr.handle, ha);
}

TEST_F(AgTest, IncomingCallWhileTheLastCallsAudioClosesRingsAfterIt) {
  UINT16 h = HfConnected(0);
  BTA_AgAudioOpen(h);
  Run();
  ASSERT_TRUE(g.sco_creates.back().is_orig);
  UINT16 idx = g.sco_creates.back().idx;
  g.sco_up.insert(idx);
  g.sco_conn_cb(idx);
  Run();
  ASSERT_TRUE(Took(BTA_AG_AUDIO_OPEN_EVT));
  EXPECT_EQ(g.audio_states.back(), (std::pair<uint16_t, uint8_t>{h, SCO_STATE_ON}));

  Result(h, BTA_AG_END_CALL_RES);
  tBTA_AG_RES_DATA in{};
  std::strcpy(in.str, "\"5551234\"");
  in.num = 129;
  Result(h, BTA_AG_IN_CALL_RES, in);
  EXPECT_EQ(Written(h), "");
  g.sco_disc_cb(idx);
  Run();
  EXPECT_EQ(Written(h), "\r\n+CIEV: 2,1\r\n\r\nRING\r\n");
  EXPECT_TRUE(Took(BTA_AG_AUDIO_CLOSE_EVT));
}

// The voice-link machine driven directly: the transitions several states share (listening
// again, handing the link over, a fresh codec negotiation), the events a state ignores, and a
// value that is no state at all.
TEST_F(AgTest, ScoMachineSharedTransitionsAndIgnoredEvents) {
  UINT16 h = HfConnected(0);
  tBTA_AG_SCB *p_scb = Scb(h);
  constexpr UINT16 kLinked = 7;
  struct Case {
    const char *name;
    UINT8 from, event;
    bool owner, linked;  // the block owns the link; it has one at kLinked
    UINT8 to;
    bool xfer;  // the block waits to take the link over
    size_t listens, opens, removes;
  };
  const Case cases[] = {
      {"shutdown listen", BTA_AG_SCO_SHUTDOWN_ST, BTA_AG_SCO_LISTEN_E, false, false,
       BTA_AG_SCO_LISTEN_ST, false, 1, 0, 0},
      {"shutdown open ignored", BTA_AG_SCO_SHUTDOWN_ST, BTA_AG_SCO_OPEN_E, false, false,
       BTA_AG_SCO_SHUTDOWN_ST, false, 0, 0, 0},
      {"listen link down", BTA_AG_SCO_LISTEN_ST, BTA_AG_SCO_CONN_CLOSE_E, false, false,
       BTA_AG_SCO_LISTEN_ST, false, 1, 0, 0},
      {"listen open", BTA_AG_SCO_LISTEN_ST, BTA_AG_SCO_OPEN_E, false, true, BTA_AG_SCO_OPENING_ST,
       false, 0, 1, 1},
      {"codec xfer without a link is at once", BTA_AG_SCO_CODEC_ST, BTA_AG_SCO_XFER_E, true, false,
       BTA_AG_SCO_OPENING_ST, false, 0, 1, 0},
      {"codec xfer with a link waits for its close", BTA_AG_SCO_CODEC_ST, BTA_AG_SCO_XFER_E, true,
       true, BTA_AG_SCO_CLOSE_XFER_ST, true, 0, 0, 0},
      {"codec link down", BTA_AG_SCO_CODEC_ST, BTA_AG_SCO_CONN_CLOSE_E, true, false,
       BTA_AG_SCO_LISTEN_ST, false, 1, 0, 0},
      {"opening xfer", BTA_AG_SCO_OPENING_ST, BTA_AG_SCO_XFER_E, true, false,
       BTA_AG_SCO_CLOSE_XFER_ST, true, 0, 0, 0},
      {"opening reopen", BTA_AG_SCO_OPENING_ST, BTA_AG_SCO_REOPEN_E, true, false,
       BTA_AG_SCO_OPENING_ST, false, 0, 1, 0},
      {"opening link down", BTA_AG_SCO_OPENING_ST, BTA_AG_SCO_CONN_CLOSE_E, true, false,
       BTA_AG_SCO_LISTEN_ST, false, 1, 0, 0},
      {"open-close xfer", BTA_AG_SCO_OPEN_CL_ST, BTA_AG_SCO_XFER_E, true, false,
       BTA_AG_SCO_CLOSE_XFER_ST, true, 0, 0, 0},
      {"open-close listen ignored", BTA_AG_SCO_OPEN_CL_ST, BTA_AG_SCO_LISTEN_E, true, false,
       BTA_AG_SCO_OPEN_CL_ST, false, 0, 0, 0},
      {"open xfer removes the link first", BTA_AG_SCO_OPEN_ST, BTA_AG_SCO_XFER_E, true, true,
       BTA_AG_SCO_CLOSE_XFER_ST, true, 0, 0, 1},
      {"open link down", BTA_AG_SCO_OPEN_ST, BTA_AG_SCO_CONN_CLOSE_E, true, false,
       BTA_AG_SCO_LISTEN_ST, false, 1, 0, 0},
      {"closing xfer", BTA_AG_SCO_CLOSING_ST, BTA_AG_SCO_XFER_E, true, false,
       BTA_AG_SCO_CLOSE_XFER_ST, true, 0, 0, 0},
      {"closing link down", BTA_AG_SCO_CLOSING_ST, BTA_AG_SCO_CONN_CLOSE_E, true, false,
       BTA_AG_SCO_LISTEN_ST, false, 1, 0, 0},
      {"close-open link down reopens", BTA_AG_SCO_CLOSE_OP_ST, BTA_AG_SCO_CONN_CLOSE_E, true, false,
       BTA_AG_SCO_OPENING_ST, false, 0, 1, 0},
      {"close-xfer listen ignored", BTA_AG_SCO_CLOSE_XFER_ST, BTA_AG_SCO_LISTEN_E, true, false,
       BTA_AG_SCO_CLOSE_XFER_ST, false, 0, 0, 0},
      {"shutting open ignored", BTA_AG_SCO_SHUTTING_ST, BTA_AG_SCO_OPEN_E, true, false,
       BTA_AG_SCO_SHUTTING_ST, false, 0, 0, 0},
      {"no such state", BTA_AG_SCO_SHUTTING_ST + 1, BTA_AG_SCO_LISTEN_E, false, false,
       BTA_AG_SCO_SHUTTING_ST + 1, false, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tBTA_AG_SCO_CB &sco = bta_ag_cb.sco;
    p_scb->sco_idx = c.linked ? kLinked : BTA_AG_INVALID_SCO_IDX;
    sco.cur_idx = kLinked;
    sco.p_curr_scb = c.owner ? p_scb : nullptr;
    sco.p_xfer_scb = nullptr;
    sco.state = c.from;
    const size_t creates = g.sco_creates.size(), removes = g.sco_removes.size();
    bta_ag_sco_event(p_scb, c.event);
    EXPECT_EQ(sco.state, c.to);
    EXPECT_EQ(sco.p_xfer_scb, c.xfer ? p_scb : nullptr);
    size_t listens = 0, opens = 0;
    for (size_t i = creates; i < g.sco_creates.size(); i++)
      (g.sco_creates[i].is_orig ? opens : listens)++;
    EXPECT_EQ(listens, c.listens);
    EXPECT_EQ(opens, c.opens);
    EXPECT_EQ(g.sco_removes.size() - removes, c.removes);
  }
  bta_ag_cb.sco.state = BTA_AG_SCO_LISTEN_ST;
  bta_ag_cb.sco.p_curr_scb = nullptr;
}

// A link the gateway refuses when it comes up (its block has no service-level connection):
// unit A asks for a link and drops RFCOMM before it is up. The refusal clears A's index and the
// link's owner and ends A's request (audio closed, as when the link fails instead); unit B's
// block keeps the link machine listening and B's audio is served, and the refused link's end
// later reaches nobody; A's unit, back again, is listened for. A unit's
// AT+BCC and the client's audio request before the handshake ends are refused.
TEST_F(AgTest, LinkRefusedAtItsStartLeavesTheBlocksReadyForAudio) {
  auto [ha, hb] = TwoUnits();
  UINT16 idx = UnitAsks(ha);
  ASSERT_EQ(g.conn_rsps.back(), (std::pair<uint16_t, uint8_t>{idx, 0}));
  UnitLeaves(ha);
  ASSERT_EQ(Scb(ha)->state, BTA_AG_INIT_ST);
  LinkUp(idx);
  EXPECT_EQ(g.sco_removes.back(), idx);
  EXPECT_FALSE(Took(BTA_AG_AUDIO_OPEN_EVT));
  EXPECT_TRUE(TookFor(BTA_AG_AUDIO_CLOSE_EVT, ha));
  EXPECT_EQ(Scb(ha)->sco_idx, BTA_AG_INVALID_SCO_IDX);
  EXPECT_EQ(bta_ag_cb.sco.p_curr_scb, nullptr);
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_LISTEN_ST);
  {
    SCOPED_TRACE("unit B's audio");
    AudioServed(hb);
  }
  // The refused link's end is nobody's: B's negotiation goes on.
  LinkDown(idx);
  EXPECT_FALSE(Took(BTA_AG_AUDIO_CLOSE_EVT));
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_CODEC_ST);
  EXPECT_EQ(bta_ag_cb.sco.p_curr_scb, Scb(hb));
  BTA_AgAudioClose(hb);
  Run();
  EXPECT_TRUE(TookFor(BTA_AG_AUDIO_CLOSE_EVT, hb));
  Incoming(ha, BTA_AG_HFP, kPeerA);
  EXPECT_TRUE(Listens(ha));

  // Unit A, back, has not finished its handshake: its AT+BCC and the client's audio request
  // are refused and set up no link.
  const size_t creates = g.sco_creates.size();
  Peer(ha, "AT+BRSF=128\r");
  EXPECT_EQ(Peer(ha, "AT+BCC\r"), "\r\nERROR\r\n");
  evts.clear();
  BTA_AgAudioOpen(ha);
  Run();
  auto open = Take(BTA_AG_AUDIO_OPEN_EVT);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->hdr.handle, ha);
  EXPECT_EQ(open->hdr.status, BTA_AG_FAIL_RESOURCES);
  EXPECT_EQ(g.sco_creates.size(), creates);
  EXPECT_EQ(Written(ha), "");
  EXPECT_TRUE(Listens(ha));
}

// Unit A negotiates the codec for the client's audio request when unit B asks for a link: B's
// link, accepted, is B's: the client hears A's request ended and B's audio open on B's handle,
// and A's negotiation timer reports nothing later.
TEST_F(AgTest, LinkOfAnotherUnitDuringANegotiationIsThatUnits) {
  auto [ha, hb] = TwoUnits();
  AudioServed(ha);
  UINT16 idx = UnitAsks(hb);
  ASSERT_EQ(g.conn_rsps.back(), (std::pair<uint16_t, uint8_t>{idx, 0}));
  EXPECT_TRUE(TookFor(BTA_AG_AUDIO_CLOSE_EVT, ha));
  LinkUp(idx);
  EXPECT_TRUE(TookFor(BTA_AG_AUDIO_OPEN_EVT, hb));
  EXPECT_EQ(bta_ag_cb.sco.p_curr_scb, Scb(hb));
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_OPEN_ST);
  EXPECT_EQ(g.audio_states.back(), (std::pair<uint16_t, uint8_t>{hb, SCO_STATE_ON}));
  Seconds(4);
  EXPECT_FALSE(Took(BTA_AG_AUDIO_CLOSE_EVT));
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_OPEN_ST);
  EXPECT_TRUE(Listens(ha));
}

// Unit A negotiates when B's audio is asked for (by the client or by B's AT+BCC), or A's
// negotiation timed out before: with no link to close, B's request is carried out at once and
// A's request is answered; every later request, A's included, is served.
TEST_F(AgTest, AnotherUnitsAudioRequestDuringOrAfterANegotiationIsServed) {
  for (int how : {0, 1, 2}) {
    const char *names[] = {"client's request", "unit's AT+BCC", "after the time-out"};
    SCOPED_TRACE(names[how]);
    Fresh();
    auto [ha, hb] = TwoUnits();
    AudioServed(ha);
    evts.clear();
    if (how == 2) {
      Seconds(4);
      EXPECT_TRUE(TookFor(BTA_AG_AUDIO_CLOSE_EVT, ha));
      EXPECT_EQ(bta_ag_cb.sco.p_curr_scb, nullptr);
      EXPECT_TRUE(Listens(ha));
    }
    if (how == 1) {
      EXPECT_EQ(Peer(hb, "AT+BCC\r"), "\r\nOK\r\n\r\n+BCS: 2\r\n");
    } else {
      BTA_AgAudioOpen(hb);
      Run();
      EXPECT_EQ(Written(hb), "\r\n+BCS: 2\r\n");
    }
    EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_CODEC_ST);
    EXPECT_EQ(bta_ag_cb.sco.p_curr_scb, Scb(hb));
    if (how != 2) {
      EXPECT_TRUE(TookFor(BTA_AG_AUDIO_CLOSE_EVT, ha));
    }
    // A's late answer changes nothing; B's sets up B's link.
    EXPECT_EQ(Peer(ha, "AT+BCS=2\r"), "\r\nOK\r\n");
    EXPECT_EQ(bta_ag_cb.sco.p_curr_scb, Scb(hb));
    EXPECT_EQ(Peer(hb, "AT+BCS=2\r"), "\r\nOK\r\n");
    ASSERT_TRUE(g.sco_creates.back().is_orig);
    EXPECT_EQ(g.sco_creates.back().peer, kPeerB);
    UINT16 idx = g.sco_creates.back().idx;
    LinkUp(idx);
    EXPECT_TRUE(TookFor(BTA_AG_AUDIO_OPEN_EVT, hb));
    // A's next request moves the audio to A.
    BTA_AgAudioOpen(ha);
    Run();
    EXPECT_EQ(g.sco_removes.back(), idx);
    LinkDown(idx);
    EXPECT_TRUE(TookFor(BTA_AG_AUDIO_CLOSE_EVT, hb));
    EXPECT_EQ(Written(ha), "\r\n+BCS: 2\r\n");
    EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_CODEC_ST);
    EXPECT_EQ(bta_ag_cb.sco.p_curr_scb, Scb(ha));
    TearDown();
  }
}

// A unit's link ends while the pools are dry: the block still closes (the client hears it) and
// listens again, so that the next unit lands in a fresh block, not in the open one.
TEST_F(AgTest, ALinkEndingWhileThePoolsAreDryClosesItsBlock) {
  UINT16 h = Register(BTA_HFP_SERVICE_MASK, BTA_AG_FEAT_CODEC);
  Incoming(h, BTA_AG_HFP, kPeerA);
  evts.clear();
  UINT16 port = Scb(h)->conn_handle;
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    g.ports[port].mgmt_cb(PORT_CLOSED, port);
    Run();
  }
  Run();
  EXPECT_TRUE(TookFor(BTA_AG_CLOSE_EVT, h));
  EXPECT_EQ(Scb(h)->state, BTA_AG_INIT_ST);
  Incoming(h, BTA_AG_HFP, kPeerB);
  EXPECT_EQ(Scb(h)->conn_handle, Scb(h)->serv_handle[BTA_AG_HFP]);
}

// A peer connects to the listening port and, before the block has handled that opening (still
// in the mailbox, or kept while the pools are dry), sends a command and leaves: the command is
// answered, the close that follows is handed on, and the block listens again for the next peer
// instead of staying open on a port that has closed.
TEST_F(AgTest, DataAndAnEndRaisedBeforeTheOpeningIsHandledFollowIt) {
  for (bool dry : {false, true}) {
    SCOPED_TRACE(dry ? "pools dry" : "mailbox");
    if (dry) {
      TearDown();
      Fresh();
    }
    UINT16 h = Register(BTA_HFP_SERVICE_MASK, BTA_AG_FEAT_CODEC);
    UINT16 port = Scb(h)->serv_handle[BTA_AG_HFP];
    ASSERT_NE(port, 0);
    evts.clear();
    {
      zivo::fake::PoolDrain drain;
      if (dry)
        drain.Hold();
      g.ports[port].peer = kPeerA;
      g.ports[port].mgmt_cb(PORT_SUCCESS, port);
      g.ports[port].to_read += "AT+BRSF=0\r";
      g.ports[port].event_cb(PORT_EV_RX_DATA, port);
      g.ports[port].mgmt_cb(PORT_CLOSED, port);
    }
    Run();
    EXPECT_NE(g.ports[port].written.find("+BRSF"), std::string::npos) << "command unanswered";
    EXPECT_TRUE(TookFor(BTA_AG_OPEN_EVT, h));
    EXPECT_TRUE(TookFor(BTA_AG_CLOSE_EVT, h)) << "the end was lost";
    EXPECT_EQ(Scb(h)->state, BTA_AG_INIT_ST);
    EXPECT_EQ(Scb(h)->conn_handle, 0);
    g.ports[port].written.clear();
    Incoming(h, BTA_AG_HFP, kPeerB);
    EXPECT_EQ(Scb(h)->conn_handle, port);
  }
}

// Peers come and go on the block's server port within one pass of the stack task while the
// pools are dry (the port takes the next peer by itself): the end of the link the block had is
// handed on, so is every opening and end kept after it, in order (a peer that came and went
// unseen may be left out when more come than the block keeps), and the block serves the last
// peer.
TEST_F(AgTest, LinksComingAndGoingWhileThePoolsAreDryAreAllHandedOn) {
  for (int peers : {1, 6}) {
    SCOPED_TRACE(peers);
    if (peers != 1) {
      TearDown();
      Fresh();
    }
    UINT16 h = Register(BTA_HFP_SERVICE_MASK, BTA_AG_FEAT_CODEC);
    Incoming(h, BTA_AG_HFP, kPeerA);
    evts.clear();
    UINT16 port = Scb(h)->conn_handle;
    {
      zivo::fake::PoolDrain drain;
      drain.Hold();
      g.ports[port].event_cb(PORT_EV_RX_DATA, port);
      g.ports[port].mgmt_cb(PORT_CLOSED, port);
      for (int i = 0; i < peers; i++) {
        g.ports[port].peer = kPeerB;
        g.ports[port].mgmt_cb(PORT_SUCCESS, port);
        g.ports[port].mgmt_cb(PORT_CLOSED, port);
      }
      g.ports[port].peer = kPeerA;
      g.ports[port].mgmt_cb(PORT_SUCCESS, port);
    }
    Run();
    EXPECT_TRUE(TookFor(BTA_AG_CLOSE_EVT, h));
    int more = 0;
    while (TookFor(BTA_AG_CLOSE_EVT, h))
      more++;
    if (peers == 1) {
      EXPECT_EQ(more, 1) << "the second peer's end was lost";
    }
    EXPECT_LE(more, peers);
    EXPECT_EQ(Scb(h)->state, BTA_AG_OPEN_ST);
  }
}

// Every request that waits for the module's answer says when no buffer carried it, and nothing
// of it reaches the module: the caller must not wait for an answer that cannot come.
TEST_F(AgTest, ARequestThatFindsNoBufferSaysSoAndLeavesNothingBehind) {
  const char *names[2] = {"Headset gateway", "Hands-free gateway"};
  BD_ADDR peer;
  memcpy(peer, kPeerA.data(), BD_ADDR_LEN);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    EXPECT_EQ(BTA_AgEnable(BTA_AG_PARSE, Cback), BTA_NO_RESOURCES);
    EXPECT_EQ(BTA_AgRegister(BTA_HFP_SERVICE_MASK, 0, 0, names, 3), BTA_NO_RESOURCES);
    EXPECT_EQ(BTA_AgOpen(1, peer, 0, BTA_HFP_SERVICE_MASK), BTA_NO_RESOURCES);
    EXPECT_EQ(BTA_AgClose(1), BTA_NO_RESOURCES);
    EXPECT_EQ(BTA_AgAudioOpen(1), BTA_NO_RESOURCES);
    EXPECT_EQ(BTA_AgAudioClose(1), BTA_NO_RESOURCES);
    EXPECT_EQ(BTA_AgDisable(), BTA_NO_RESOURCES);
  }
  Run();
  EXPECT_TRUE(evts.empty());
  EXPECT_FALSE(Scb(1)->in_use);
  // With buffers back the same requests are posted and answered.
  UINT16 h = Register(BTA_HFP_SERVICE_MASK, 0);
  EXPECT_NE(h, 0);
  EXPECT_EQ(BTA_AgAudioClose(h), BTA_SUCCESS);
}

// An enable that finds no buffer while the gateway is already enabled (no block in use) leaves
// that gateway as it was: still registered, so a later disable is carried out and confirmed.
TEST_F(AgTest, AnEnableThatFindsNoBufferLeavesTheEnabledGatewayRegistered) {
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    EXPECT_EQ(BTA_AgEnable(BTA_AG_PARSE, Cback), BTA_NO_RESOURCES);
  }
  Run();
  EXPECT_TRUE(bta_sys_is_register(BTA_ID_AG));
  EXPECT_EQ(BTA_AgDisable(), BTA_SUCCESS);
  Run();
  EXPECT_TRUE(Took(BTA_AG_DISABLE_EVT));
}

// Unit A drops RFCOMM while it negotiates the codec: the negotiation ends with it (the client
// hears A's audio closed) and unit B's audio is served.
TEST_F(AgTest, NegotiatingUnitLeavingEndsTheNegotiation) {
  auto [ha, hb] = TwoUnits();
  AudioServed(ha);
  UnitLeaves(ha);
  EXPECT_TRUE(TookFor(BTA_AG_AUDIO_CLOSE_EVT, ha));
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_LISTEN_ST);
  EXPECT_EQ(bta_ag_cb.sco.p_curr_scb, nullptr);
  AudioServed(hb);
}

// Unit B's audio is up when B drops RFCOMM and connects again before the link's end: when the
// link ends, B's block listens for its unit and B's audio is served.
TEST_F(AgTest, UnitBackBeforeItsLinkEndsIsListenedFor) {
  auto [ha, hb] = TwoUnits();
  UINT16 idx = UnitAsks(hb);
  LinkUp(idx);
  EXPECT_TRUE(TookFor(BTA_AG_AUDIO_OPEN_EVT, hb));
  UnitLeaves(hb);
  EXPECT_EQ(g.sco_removes.back(), idx);
  UnitLeaves(ha);
  Incoming(hb, BTA_AG_HFP, kPeerB);
  Peer(hb, "AT+BRSF=128\r");
  Peer(hb, "AT+BAC=1,2\r");
  Peer(hb, "AT+CMER=3,0,0,1\r");
  LinkDown(idx);
  EXPECT_TRUE(TookFor(BTA_AG_AUDIO_CLOSE_EVT, hb));
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_LISTEN_ST);
  EXPECT_TRUE(Listens(hb));
  AudioServed(hb);
}

// Unit B asks for a link while A's audio is up: A's link goes first. B's client closes B's
// audio meanwhile: B's request is given up (B's unit is listened for again, B's audio closed),
// A's link's end leaves the machine listening with no hand-over, and B's audio is served.
TEST_F(AgTest, HandOverGivenUpByItsBlock) {
  auto [ha, hb] = TwoUnits();
  AudioServed(ha);
  Peer(ha, "AT+BCS=2\r");
  UINT16 link_a = g.sco_creates.back().idx;
  LinkUp(link_a);
  ASSERT_TRUE(TookFor(BTA_AG_AUDIO_OPEN_EVT, ha));
  UnitAsks(hb);
  EXPECT_EQ(g.sco_removes.back(), link_a);
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_OPEN_XFER_ST);
  BTA_AgAudioClose(hb);
  Run();
  EXPECT_TRUE(TookFor(BTA_AG_AUDIO_CLOSE_EVT, hb));
  EXPECT_TRUE(Listens(hb));
  LinkDown(link_a);
  EXPECT_TRUE(TookFor(BTA_AG_AUDIO_CLOSE_EVT, ha));
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_LISTEN_ST);
  EXPECT_EQ(bta_ag_cb.sco.p_xfer_scb, nullptr);
  AudioServed(hb);
}

// A's audio is up when B's is asked for (by the client, or by unit B asking for a link
// itself): A's link closes with the routing kept for the hand-over, and B's request then ends
// without a link (no answer, a codec B cannot take, the client's close, or unit B leaving
// before its link is up, which the gateway then refuses). The audio state call-out hears the
// audio off: nothing else would switch the transport's routing off, and the next link would
// find it on for a gone handle.
TEST_F(AgTest, HandOverEndingWithoutALinkSwitchesTheAudioOff) {
  for (int how : {0, 1, 2, 3, 4}) {
    const char *names[] = {"time-out", "refused codec", "client's close",
                           "unit B leaves before its link is up",
                           "unit B asks for a link and leaves before it is up"};
    SCOPED_TRACE(names[how]);
    Fresh();
    auto [ha, hb] = TwoUnits();
    AudioServed(ha);
    Peer(ha, "AT+BCS=2\r");
    UINT16 link_a = g.sco_creates.back().idx;
    LinkUp(link_a);
    ASSERT_TRUE(TookFor(BTA_AG_AUDIO_OPEN_EVT, ha));
    ASSERT_EQ(g.audio_states.back(), (std::pair<uint16_t, uint8_t>{ha, SCO_STATE_ON}));
    UINT16 link_b = BTA_AG_INVALID_SCO_IDX;
    if (how == 4) {
      link_b = UnitAsks(hb);
    } else {
      BTA_AgAudioOpen(hb);
      Run();
    }
    EXPECT_EQ(g.sco_removes.back(), link_a);
    LinkDown(link_a);
    EXPECT_TRUE(TookFor(BTA_AG_AUDIO_CLOSE_EVT, ha));
    // A's last audio state (B's accepted link may have been told SETUP since).
    auto last_a = std::find_if(g.audio_states.rbegin(), g.audio_states.rend(),
                               [&](const auto &st) { return st.first == ha; });
    ASSERT_NE(last_a, g.audio_states.rend());
    EXPECT_EQ(last_a->second, SCO_STATE_OFF_TRANSFER);
    if (how == 4) {
      ASSERT_EQ(g.conn_rsps.back(), (std::pair<uint16_t, uint8_t>{link_b, 0}));
    } else {
      EXPECT_EQ(Written(hb), "\r\n+BCS: 2\r\n");
    }
    if (how == 0) {
      Seconds(4);
    } else if (how == 1) {
      Peer(hb, "AT+BCS=3\r");
    } else if (how == 2) {
      BTA_AgAudioClose(hb);
      Run();
    } else {
      if (how == 3) {
        Peer(hb, "AT+BCS=2\r");
        ASSERT_TRUE(g.sco_creates.back().is_orig);
        link_b = g.sco_creates.back().idx;
      }
      ASSERT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_OPENING_ST);
      UnitLeaves(hb);
      ASSERT_EQ(Scb(hb)->state, BTA_AG_INIT_ST);
      LinkUp(link_b);
      EXPECT_EQ(g.sco_removes.back(), link_b);
      EXPECT_FALSE(Took(BTA_AG_AUDIO_OPEN_EVT));
    }
    EXPECT_TRUE(TookFor(BTA_AG_AUDIO_CLOSE_EVT, hb));
    EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_LISTEN_ST);
    ASSERT_FALSE(g.audio_states.empty());
    EXPECT_EQ(g.audio_states.back().second, SCO_STATE_OFF);
    TearDown();
  }
}

// Unit A's first mSBC link fails and the next one (T1) is being set up when the client asks
// for B's audio, or closes A's: A's T1 link then fails too. A's request is over, so no further
// link is tried for it: A's audio is reported closed, the hand-over goes ahead (B's negotiation
// starts) or the machine listens, and later requests are served.
TEST_F(AgTest, FallBackLinkFailingAfterTheRequestEndedTriesNoMore) {
  for (bool xfer : {true, false}) {
    SCOPED_TRACE(xfer ? "hand-over to B" : "client's close");
    Fresh();
    auto [ha, hb] = TwoUnits();
    AudioServed(ha);
    Peer(ha, "AT+BCS=2\r");
    ASSERT_TRUE(g.sco_creates.back().is_orig);
    LinkDown(g.sco_creates.back().idx);
    ASSERT_TRUE(g.sco_creates.back().is_orig);
    UINT16 t1 = g.sco_creates.back().idx;
    EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_OPENING_ST);
    evts.clear();
    if (xfer)
      BTA_AgAudioOpen(hb);
    else
      BTA_AgAudioClose(ha);
    Run();
    const size_t creates = g.sco_creates.size();
    LinkDown(t1);
    EXPECT_TRUE(TookFor(BTA_AG_AUDIO_CLOSE_EVT, ha));
    ASSERT_EQ(g.sco_creates.size(), creates + 1);
    EXPECT_FALSE(g.sco_creates.back().is_orig);
    EXPECT_TRUE(Listens(ha));
    EXPECT_EQ(bta_ag_cb.sco.p_xfer_scb, nullptr);
    if (xfer) {
      EXPECT_EQ(Written(hb), "\r\n+BCS: 2\r\n");
      EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_CODEC_ST);
      EXPECT_EQ(bta_ag_cb.sco.p_curr_scb, Scb(hb));
    } else {
      EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_LISTEN_ST);
      EXPECT_EQ(bta_ag_cb.sco.p_curr_scb, nullptr);
      // The codec stands agreed: A's next request sets up its link at once.
      BTA_AgAudioOpen(ha);
      Run();
      ASSERT_TRUE(g.sco_creates.back().is_orig);
      EXPECT_EQ(g.sco_creates.back().peer, kPeerA);
      EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_OPENING_ST);
      EXPECT_EQ(bta_ag_cb.sco.p_curr_scb, Scb(ha));
    }
    TearDown();
  }
}

// A's audio is up when the client deregisters A, and unit A drops RFCOMM before the link's
// end: the block is freed with its link still closing. When the link ends the audio state
// call-out hears the audio off, the machine listens for B, and B's audio is served.
TEST_F(AgTest, BlockFreedBeforeItsLinkEndsSwitchesTheAudioOff) {
  auto [ha, hb] = TwoUnits();
  AudioServed(ha);
  Peer(ha, "AT+BCS=2\r");
  UINT16 link = g.sco_creates.back().idx;
  LinkUp(link);
  ASSERT_TRUE(TookFor(BTA_AG_AUDIO_OPEN_EVT, ha));
  UINT16 port = Scb(ha)->conn_handle;
  BTA_AgDeregister(ha);
  Run();
  EXPECT_EQ(g.sco_removes.back(), link);
  g.ports[port].mgmt_cb(PORT_CLOSED, port);
  Run();
  ASSERT_FALSE(Scb(ha)->in_use);
  LinkDown(link);
  ASSERT_FALSE(g.audio_states.empty());
  EXPECT_EQ(g.audio_states.back().second, SCO_STATE_OFF);
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_LISTEN_ST);
  EXPECT_EQ(bta_ag_cb.sco.p_curr_scb, nullptr);
  AudioServed(hb);
}

// A's link is being set up when the client deregisters A and unit A drops RFCOMM: the block is
// freed with its link outstanding, and a new registration takes its slot (unit A connecting to
// it again, or nobody) before the link comes up and is refused. The new block never asked for
// audio: it hears no audio event for the old block's link, and the link's end leaves the machine
// listening, so that every block's audio is served. Unit B asking for a link meanwhile is
// answered at the link's end, and its link is B's.
TEST_F(AgTest, LinkOfAFreedBlockReachesNotTheBlockTakingItsSlot) {
  for (int how : {0, 1, 2}) {
    const char *names[] = {"unit A connects to the new block", "the new block stays unconnected",
                           "unit B asks for a link"};
    SCOPED_TRACE(names[how]);
    Fresh();
    auto [ha, hb] = TwoUnits();
    AudioServed(ha);
    Peer(ha, "AT+BCS=2\r");
    ASSERT_TRUE(g.sco_creates.back().is_orig);
    UINT16 link = g.sco_creates.back().idx;
    ASSERT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_OPENING_ST);
    UINT16 port = Scb(ha)->conn_handle;
    BTA_AgDeregister(ha);
    Run();
    g.ports[port].mgmt_cb(PORT_CLOSED, port);
    Run();
    ASSERT_FALSE(Scb(ha)->in_use);
    ASSERT_EQ(Register(BTA_HFP_SERVICE_MASK, BTA_AG_FEAT_CODEC), ha);
    if (how == 0)
      Incoming(ha, BTA_AG_HFP, kPeerA);
    evts.clear();
    UINT16 link_b = BTA_AG_INVALID_SCO_IDX;
    const size_t rsps = g.conn_rsps.size();
    if (how == 2)
      link_b = UnitAsks(hb);
    LinkUp(link);
    EXPECT_EQ(g.sco_removes.back(), link);
    EXPECT_EQ(g.conn_rsps.size(), rsps);
    LinkDown(link);
    EXPECT_FALSE(Took(BTA_AG_AUDIO_CLOSE_EVT));
    EXPECT_FALSE(Took(BTA_AG_AUDIO_OPEN_EVT));
    if (how == 2) {
      ASSERT_EQ(g.conn_rsps.size(), rsps + 1);
      EXPECT_EQ(g.conn_rsps.back(), (std::pair<uint16_t, uint8_t>{link_b, 0}));
      LinkUp(link_b);
      EXPECT_TRUE(TookFor(BTA_AG_AUDIO_OPEN_EVT, hb));
      EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_OPEN_ST);
      EXPECT_EQ(bta_ag_cb.sco.p_curr_scb, Scb(hb));
    } else {
      EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_LISTEN_ST);
      EXPECT_EQ(bta_ag_cb.sco.p_curr_scb, nullptr);
      AudioServed(hb);
    }
    TearDown();
  }
}

// A's audio is up when the client deregisters A; unit A drops RFCOMM and A's link ends before
// the stack task runs: the link's end is posted to A's block, which the connection's end then
// frees (and a new registration may take its slot). The machine still moves on: it listens and
// B's audio is served; the block in A's slot hears nothing of A's audio.
TEST_F(AgTest, LinkEndingJustBeforeItsBlockIsFreedMovesTheMachineOn) {
  for (bool retaken : {false, true}) {
    SCOPED_TRACE(retaken ? "a new registration takes the slot" : "the slot stays free");
    Fresh();
    auto [ha, hb] = TwoUnits();
    AudioServed(ha);
    Peer(ha, "AT+BCS=2\r");
    UINT16 link = g.sco_creates.back().idx;
    LinkUp(link);
    ASSERT_TRUE(TookFor(BTA_AG_AUDIO_OPEN_EVT, ha));
    UINT16 port = Scb(ha)->conn_handle;
    BTA_AgDeregister(ha);
    Run();
    evts.clear();
    g.ports[port].mgmt_cb(PORT_CLOSED, port);
    if (retaken) {
      const char *names[2] = {"Headset gateway", "Hands-free gateway"};
      BTA_AgRegister(BTA_HFP_SERVICE_MASK, 0, BTA_AG_FEAT_CODEC, names, 3);
    }
    g.sco_up.erase(link);
    g.sco_disc_cb(link);
    Run();
    EXPECT_EQ(Scb(ha)->in_use, retaken);
    EXPECT_FALSE(Took(BTA_AG_AUDIO_CLOSE_EVT));
    ASSERT_FALSE(g.audio_states.empty());
    EXPECT_EQ(g.audio_states.back().second, SCO_STATE_OFF);
    EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_LISTEN_ST);
    EXPECT_EQ(bta_ag_cb.sco.p_curr_scb, nullptr);
    AudioServed(hb);
    TearDown();
  }
}

// An incoming call rings (RING and the caller's number every 4 s) until a result ends the
// ringing: the call answered (12), cancelled before it connected (17), ended (18) or held
// (19). After any of them nothing rings for 12 s.
TEST_F(AgTest, RingingEndsWithTheCall) {
  for (tBTA_AG_RES stop : {BTA_AG_IN_CALL_CONN_RES, BTA_AG_CALL_CANCEL_RES, BTA_AG_END_CALL_RES,
                           BTA_AG_IN_CALL_HELD_RES}) {
    SCOPED_TRACE(std::to_string(stop));
    Fresh();
    UINT16 h = HfConnected(0);
    Peer(h, "AT+CLIP=1\r");
    tBTA_AG_RES_DATA in{};
    std::strcpy(in.str, "\"5551234\"");
    in.num = 129;
    Result(h, BTA_AG_IN_CALL_RES, in);
    std::string rung = Written(h);
    EXPECT_NE(rung.find("RING"), std::string::npos);
    EXPECT_NE(rung.find("+CLIP"), std::string::npos);
    Result(h, stop);
    Written(h);
    Seconds(12);
    EXPECT_EQ(Written(h).find("RING"), std::string::npos);
    TearDown();
  }
}

// A unit that stalls in its handshake after AT+BRSF while a call rings and is answered: the
// service-level connection still comes with the handshake's 5 s time-out.
TEST_F(AgTest, RingingDuringTheHandshakeKeepsItsTimeOut) {
  UINT16 h = Register(BTA_HFP_SERVICE_MASK, 0);
  Incoming(h, BTA_AG_HFP, kPeerA);
  Peer(h, "AT+BRSF=0\r");
  Result(h, BTA_AG_IN_CALL_RES);
  Seconds(1);
  Result(h, BTA_AG_IN_CALL_CONN_RES);
  Seconds(3);
  EXPECT_FALSE(Took(BTA_AG_CONN_EVT));
  Seconds(2);
  EXPECT_TRUE(Took(BTA_AG_CONN_EVT));
}

// The audio link comes up and goes down while the pools are dry: the client hears both once
// buffers return, in order, and the next audio request is served.
TEST_F(AgTest, AudioLinkComingAndGoingWhileThePoolsAreDryIsHeard) {
  UINT16 h = HfConnected(0);
  BTA_AgAudioOpen(h);
  Run();
  ASSERT_TRUE(g.sco_creates.back().is_orig);
  agfake::ScoUpAndDownWhileDry(g.sco_creates.back().idx, [&] { Run(); });
  EXPECT_EQ(agfake::EventsOf(evts, {BTA_AG_AUDIO_OPEN_EVT, BTA_AG_AUDIO_CLOSE_EVT}),
            (std::vector<tBTA_AG_EVT>{BTA_AG_AUDIO_OPEN_EVT, BTA_AG_AUDIO_CLOSE_EVT}));
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_LISTEN_ST);
}

// The handshake's time-out that finds no buffer is heard a period later: the service-level
// connection still comes.
TEST_F(AgTest, HandshakeTimeoutThatFindsNoBufferComesLater) {
  UINT16 h = Register(BTA_HFP_SERVICE_MASK, 0);
  Incoming(h, BTA_AG_HFP, kPeerA);
  Peer(h, "AT+BRSF=0\r");
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Seconds(6);
  }
  EXPECT_FALSE(Took(BTA_AG_CONN_EVT));
  Seconds(1);
  EXPECT_TRUE(Took(BTA_AG_CONN_EVT));
}

// The unit's link ends and the next unit comes on the same port (in the mailbox, or kept while
// the pools are dry) just as the first one's handshake time-out runs out, before the block has
// handled either: that time-out is heard by neither unit. The first one's link ended (no
// service-level connection is reported for it), and the next one's handshake keeps its own 5 s.
TEST_F(AgTest, HandshakeTimeOutOfAnEndedLinkLeavesTheNextUnitsHandshakeAlone) {
  for (bool dry : {false, true}) {
    SCOPED_TRACE(dry ? "pools dry" : "mailbox");
    Fresh();
    UINT16 h = Register(BTA_HFP_SERVICE_MASK, 0);
    Incoming(h, BTA_AG_HFP, kPeerA);
    Peer(h, "AT+BRSF=0\r");
    Seconds(4);
    UINT16 port = Scb(h)->conn_handle;
    {
      zivo::fake::PoolDrain drain;
      if (dry)
        drain.Hold();
      g.ports[port].mgmt_cb(PORT_CLOSED, port);
      g.ports[port].peer = kPeerB;
      g.ports[port].mgmt_cb(PORT_SUCCESS, port);
    }
    Tick();
    Run();
    EXPECT_TRUE(TookFor(BTA_AG_CLOSE_EVT, h));
    EXPECT_TRUE(TookFor(BTA_AG_OPEN_EVT, h));
    EXPECT_FALSE(Took(BTA_AG_CONN_EVT)) << "a handshake cut short";
    ASSERT_EQ(Scb(h)->state, BTA_AG_OPEN_ST);
    Seconds(4);
    EXPECT_FALSE(Took(BTA_AG_CONN_EVT)) << "the next unit's handshake cut short";
    Seconds(2);
    EXPECT_TRUE(TookFor(BTA_AG_CONN_EVT, h));
    TearDown();
  }
}

TEST_F(AgTest, ResultForEveryBlockAndOpenWhileBusy) {
  UINT16 h1 = HfConnected(0);
  UINT16 h2 = Register(BTA_HFP_SERVICE_MASK, 0);
  ASSERT_EQ(h2, 2);
  Incoming(h2, BTA_AG_HFP, kPeerB);
  Peer(h2, "AT+CMER=3,0,0,1\r");
  tBTA_AG_RES_DATA d{};
  d.ind = {4, 3, FALSE};
  Result(0xFFFF, BTA_AG_IND_RES, d);
  EXPECT_EQ(Written(h1), "\r\n+CIEV: 4,3\r\n");
  EXPECT_EQ(Written(h2), "\r\n+CIEV: 4,3\r\n");

  // Both blocks in use: a third registration gets no block.
  BTA_AgRegister(BTA_HFP_SERVICE_MASK, 0, 0, nullptr, 3);
  Run();
  auto reg = Take(BTA_AG_REGISTER_EVT);
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->hdr.status, BTA_AG_FAIL_RESOURCES);
  EXPECT_EQ(reg->hdr.handle, 0);

  // Open while OPEN, then while CLOSING: status 3, the connection stays.
  BD_ADDR other = {1, 2, 3, 4, 5, 6};
  evts.clear();
  BTA_AgOpen(h1, other, 0, BTA_HFP_SERVICE_MASK);
  Run();
  auto open = Take(BTA_AG_OPEN_EVT);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->open.hdr.status, BTA_AG_FAIL_RESOURCES);
  EXPECT_EQ(Scb(h1)->state, BTA_AG_OPEN_ST);
  BTA_AgClose(h1);
  Run();
  ASSERT_EQ(Scb(h1)->state, BTA_AG_CLOSING_ST);
  BTA_AgOpen(h1, other, 0, BTA_HFP_SERVICE_MASK);
  Run();
  open = Take(BTA_AG_OPEN_EVT);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->open.hdr.status, BTA_AG_FAIL_RESOURCES);
}

// A close during the search, handled while the pools are dry: the block still ends its open
// once buffers return (the client hears the close) and serves the next open.
TEST_F(AgTest, CloseDuringTheSearchWhileThePoolsAreDryEndsTheOpen) {
  UINT16 h = Register(BTA_HSP_SERVICE_MASK, 0);
  BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x0A};
  BTA_AgOpen(h, peer, 0, BTA_HSP_SERVICE_MASK);
  Run();
  ASSERT_EQ(Scb(h)->state, BTA_AG_OPENING_ST);
  BTA_AgClose(h);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Run();
  }
  Run();
  EXPECT_TRUE(Took(BTA_AG_CLOSE_EVT));
  EXPECT_EQ(Scb(h)->state, BTA_AG_INIT_ST);
}

TEST_F(AgTest, OpenWhileOpeningAndHeadsetSearchFallsBackTo10) {
  UINT16 h = Register(BTA_HSP_SERVICE_MASK, 0);
  BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x0A};
  BTA_AgOpen(h, peer, 0, BTA_HSP_SERVICE_MASK);
  Run();
  ASSERT_EQ(Scb(h)->state, BTA_AG_OPENING_ST);
  ASSERT_EQ(g.searches.size(), 1u);
  EXPECT_EQ(g.searches[0].uuids, (std::vector<uint16_t>{0x1108, 0x1131}));
  BTA_AgOpen(h, peer, 0, BTA_HSP_SERVICE_MASK);
  Run();
  auto open = Take(BTA_AG_OPEN_EVT);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->open.hdr.status, BTA_AG_FAIL_RESOURCES);

  // Nothing found: the next search asks for 0x1108 alone; a 0x1108 record then opens.
  g.searches[0].cb(SDP_SUCCESS);
  Run();
  ASSERT_EQ(g.searches.size(), 2u);
  EXPECT_EQ(g.searches[1].uuids, (std::vector<uint16_t>{0x1108}));
  g.db.push_back({0x1108, 4, 0x0100, std::nullopt});
  g.searches[1].cb(SDP_SUCCESS);
  Run();
  UINT16 conn = Scb(h)->conn_handle;
  ASSERT_NE(conn, 0);
  EXPECT_EQ(g.ports[conn].scn, 4);
  EXPECT_FALSE(g.ports[conn].server);
}

// The end of the peer's search comes while no buffer carries it to the module: it is kept and
// handed on once buffers are back, so the open goes on rather than waiting for good; a kept end
// of a search the block let go since reaches nobody.
TEST_F(AgTest, ASearchEndWhileThePoolsAreDryIsKept) {
  for (bool let_go : {false, true}) {
    SCOPED_TRACE(let_go ? "search let go" : "search current");
    if (let_go) {
      TearDown();
      Fresh();
    }
    UINT16 h = Register(BTA_HSP_SERVICE_MASK, 0);
    BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x0A};
    BTA_AgOpen(h, peer, 0, BTA_HSP_SERVICE_MASK);
    Run();
    ASSERT_EQ(Scb(h)->state, BTA_AG_OPENING_ST);
    ASSERT_EQ(g.searches.size(), 1u);
    g.db.push_back({0x1108, 4, 0x0100, std::nullopt});
    {
      zivo::fake::PoolDrain drain;
      drain.Hold();
      g.searches[0].cb(SDP_SUCCESS);
      if (let_go)
        bta_sdp_search_release(&Scb(h)->disc);
    }
    Run();
    Run();
    if (let_go) {
      EXPECT_EQ(Scb(h)->conn_handle, 0);
      continue;
    }
    UINT16 conn = Scb(h)->conn_handle;
    ASSERT_NE(conn, 0);
    EXPECT_EQ(g.ports[conn].scn, 4);
  }
}

TEST_F(AgTest, CollisionWithTheSameDeviceAndWithAnother) {
  for (bool same : {true, false}) {
    SCOPED_TRACE(same ? "same device" : "another device");
    Fresh();
    UINT16 h1 = Register(BTA_HFP_SERVICE_MASK, 0);
    UINT16 h2 = Register(BTA_HFP_SERVICE_MASK, 0);
    BD_ADDR a;
    std::memcpy(a, kPeerA.data(), 6);
    g.is_opening = true;
    BTA_AgOpen(h1, a, 0, BTA_HFP_SERVICE_MASK);
    Run();
    g.is_opening = false;
    ASSERT_EQ(Scb(h1)->state, BTA_AG_INIT_ST);
    ASSERT_TRUE(Scb(h1)->colli_tmr_on);
    Incoming(h1, BTA_AG_HFP, same ? kPeerA : kPeerB);
    auto open = Take(BTA_AG_OPEN_EVT);
    ASSERT_TRUE(open);
    if (same) {
      EXPECT_EQ(open->open.hdr.status, BTA_AG_FAIL_COLLISION);
      EXPECT_EQ(Scb(h2)->state, BTA_AG_INIT_ST);
    } else {
      EXPECT_EQ(open->open.hdr.status, BTA_AG_SUCCESS);
      EXPECT_EQ(Scb(h2)->state, BTA_AG_OPENING_ST);
      EXPECT_EQ(agfake::ToAddr(Scb(h2)->peer_addr), kPeerA);
      bool searched = false;
      for (const auto &sr : g.searches)
        searched |= sr.peer == kPeerA;
      EXPECT_TRUE(searched);
    }
    TearDown();
  }
}

// A search's database is the SDP client's until that search's own end. The unit connects and
// leaves the gateway's search unanswered, drops RFCOMM, connects again and only then answers
// the first search; or the gateway's own search is cancelled by a collision and the open
// resumes with a new search before the cancelled one ends. Either way the first search's end
// reaches no later search and frees no database it fills; the later search's records are the
// ones taken.
TEST_F(AgTest, LateEndOfAnEarlierSearchLeavesTheCurrentOneAlone) {
  for (bool collision : {false, true}) {
    SCOPED_TRACE(collision ? "collision" : "reconnecting unit");
    Fresh();
    UINT16 h = Register(BTA_HFP_SERVICE_MASK, 0);
    if (collision) {
      BD_ADDR a;
      std::memcpy(a, kPeerA.data(), 6);
      BTA_AgOpen(h, a, 0, BTA_HFP_SERVICE_MASK);
      Run();
      ASSERT_EQ(g.searches.size(), 1u);
      bta_sys_notify_collision(a);
      EXPECT_EQ(g.cancels, 1);
      Seconds(3);
      ASSERT_EQ(Scb(h)->state, BTA_AG_OPENING_ST);
    } else {
      Incoming(h, BTA_AG_HFP, kPeerA);
      ASSERT_EQ(g.searches.size(), 1u);
      UnitLeaves(h);
      ASSERT_EQ(Scb(h)->state, BTA_AG_INIT_ST);
      Incoming(h, BTA_AG_HFP, kPeerA);
    }
    ASSERT_EQ(g.searches.size(), 2u);

    if (collision)
      agfake::Answer(0, SDP_CANCEL);
    else
      agfake::Answer(0, SDP_SUCCESS, {{0x111E, 5, 0x0105, 0x0011}});
    Run();
    EXPECT_EQ(Scb(h)->peer_version, 0);
    EXPECT_EQ(Scb(h)->state, collision ? BTA_AG_OPENING_ST : BTA_AG_OPEN_ST);
    agfake::Answer(1, SDP_SUCCESS, {{0x111E, 6, 0x0107, 0x001F}});
    Run();
    EXPECT_EQ(Scb(h)->peer_version, 0x0107);
    EXPECT_EQ(Scb(h)->peer_features, 0x001F);
    if (collision) {
      ASSERT_NE(Scb(h)->conn_handle, 0);
      EXPECT_EQ(g.ports[Scb(h)->conn_handle].scn, 6);
    }
    TearDown();
  }
}

TEST_F(AgTest, FeaturesFromBrsfBeatTheRecord) {
  UINT16 h = Register(BTA_HFP_SERVICE_MASK, 0);
  Incoming(h, BTA_AG_HFP, kPeerA);
  ASSERT_EQ(g.searches.size(), 1u);
  EXPECT_EQ(g.searches[0].attrs, (std::vector<uint16_t>{0x0001, 0x0009, 0x0311}));
  Peer(h, "AT+BRSF=5\r");
  g.db.push_back({0x111E, 0, 0x0107, 0x001F});
  g.searches[0].cb(SDP_SUCCESS);
  Run();
  Peer(h, "AT+CMER=3,0,0,1\r");
  auto conn = Take(BTA_AG_CONN_EVT);
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->conn.peer_feat, 5);
  EXPECT_EQ(Scb(h)->peer_version, 0x0107);
}

// The hands-free unit's features in its record count only as a 16-bit unsigned integer:
// another kind of element leaves them unknown (0) until the unit's AT+BRSF.
TEST_F(AgTest, RecordFeaturesOfAnotherTypeCountAsAbsent) {
  for (const auto &w : sdptest::kWrongForms) {
    SCOPED_TRACE(w.what);
    Fresh();
    UINT16 h = Register(BTA_HFP_SERVICE_MASK, 0);
    Incoming(h, BTA_AG_HFP, kPeerA);
    ASSERT_EQ(g.searches.size(), 1u);
    agfake::Record r{0x111E, 0, 0x0107, 0x001F};
    r.features_form = w.form;
    g.db.push_back(r);
    g.searches[0].cb(SDP_SUCCESS);
    Run();
    EXPECT_EQ(Scb(h)->peer_features, 0);
    /* The service record goes with the registration. */
    BTA_AgDeregister(h);
    Run();
    TearDown();
  }
}

TEST_F(AgTest, SharedRecordOutlivesOneDeregistration) {
  UINT16 h1 = Register(BTA_HFP_SERVICE_MASK, 0);
  UINT32 record = bta_ag_cb.profile[BTA_AG_HFP].sdp_handle;
  ASSERT_NE(record, 0u);
  UINT16 h2 = Register(BTA_HFP_SERVICE_MASK, 0);
  EXPECT_EQ(bta_ag_cb.profile[BTA_AG_HFP].sdp_handle, record);
  BTA_AgDeregister(h1);
  Run();
  EXPECT_EQ(bta_ag_cb.profile[BTA_AG_HFP].sdp_handle, record);
  EXPECT_NE(bta_ag_cb.profile[BTA_AG_HFP].scn, 0);
  BTA_AgDeregister(h2);
  Run();
  EXPECT_EQ(bta_ag_cb.profile[BTA_AG_HFP].sdp_handle, 0u);
  EXPECT_EQ(bta_ag_cb.profile[BTA_AG_HFP].scn, 0);
}

}  // namespace
