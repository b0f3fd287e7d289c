// The hands-free unit module on its own, on the audio gateway's link-level fakes (ag_fakes.cc):
// RFCOMM, SDP and the voice links replaced, the stack task's application mailbox and timers run
// by the test. The test plays the phone: its result bytes go in through the port's event
// callback, and the unit's commands are read back from the port.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ag_fakes.h"
#include "bta/hs/bta_hs_int.h"
#include "fake_gki.h"
#include "pool_drain.h"
#include "stack/btu/btu.h"
#include "stack/btm/btm_int.h"
#include "udrv/userial.h"

using agfake::g;

// The transport driver and the SCO route as the call-outs see them.
namespace {
UINT8 sco_route = 0;
struct Ioctl {
  int at_ms;
  tUSERIAL_OP op;
  UINT16 handle;
};
std::vector<Ioctl> ioctls;
int now_ms = 0;
}  // namespace

UINT8 zivo_sco_get_route(void) {
  return sco_route;
}
void USERIAL_Ioctl(tUSERIAL_PORT, tUSERIAL_OP op, tUSERIAL_IOCTL_DATA *p_data) {
  ioctls.push_back({now_ms, op, p_data->sco_handle});
}

namespace {

constexpr UINT8 kHsStackTask = 4;
const agfake::Addr kPhone = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x0A};
constexpr UINT16 kLocalFeatures = 0x0196;

struct HsEvt {
  tBTA_HS_EVT event;
  tBTA_HS data;
};
std::vector<HsEvt> hs_evts;

void HsCback(tBTA_HS_EVT event, tBTA_HS *p_data) {
  HsEvt e{event, {}};
  if (p_data)
    e.data = *p_data;
  hs_evts.push_back(e);
}

class HsTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }
  void TearDown() override {
    for (auto &prof : bta_hs_cb.profile) {
      if (prof.sdp_handle != 0) {
        SDP_DeleteRecord(prof.sdp_handle);
        BTM_FreeSCN(prof.scn);
      }
    }
    memset(bta_hs_cb.profile, 0, sizeof(bta_hs_cb.profile));
    for (auto &scb : bta_hs_cb.scb) {
      if (scb.in_use) {
        bta_at_cmd_queue_free(&scb);
        bta_hs_at_reinit(&scb.at_cb);
        bta_hs_free_disc_db(&scb);
      }
    }
    zivo::fake::Reset();
  }
  void Fresh() {
    zivo::fake::Reset();
    zivo::fake::SetCurrentTask(kHsStackTask);
    agfake::Reset();
    bta_sys_init();
    memset(&bta_hs_cb, 0, sizeof(bta_hs_cb));
    hs_evts.clear();
    ioctls.clear();
    sco_route = 0;
    now_ms = 0;
    btm_cb.acl_disc_reason = 0x13;
    BTA_HsEnable(HsCback);
    Run();
    ASSERT_TRUE(Took(BTA_HS_ENABLE_EVT));
  }
  void Run() {
    while (BT_HDR *p = zivo::fake::ReadMbox(kHsStackTask, TASK_MBOX_2))
      bta_sys_event(p);
    btu_process_pend();
  }
  // 100 ms of the application timers, what they post left in the mailbox.
  void Tick() {
    for (int i = 0; i < 9; i++)
      GKI_get_tick_count();
    now_ms += 100;
    bta_sys_timer_update();
  }
  // Moves the clock on in steps of 100 ms.
  void Ms(int ms) {
    for (int t = 0; t < ms; t += 100) {
      Tick();
      Run();
    }
  }
  std::optional<tBTA_HS> Take(tBTA_HS_EVT event) {
    for (auto it = hs_evts.begin(); it != hs_evts.end(); ++it) {
      if (it->event == event) {
        tBTA_HS d = it->data;
        hs_evts.erase(it);
        return d;
      }
    }
    return std::nullopt;
  }
  bool Took(tBTA_HS_EVT event) { return Take(event).has_value(); }

  UINT16 Register(tBTA_SERVICE_MASK services, UINT16 features) {
    const char *names[2] = {"Headset", "Hands-free"};
    tBTA_HS_SETTINGS settings = {9, 7, FALSE};
    BTA_HsRegister(services, 0, features, &settings, names, 3);
    Run();
    auto e = Take(BTA_HS_REGISTER_EVT);
    EXPECT_TRUE(e);
    return e ? e->hdr.handle : 0;
  }
  tBTA_HS_SCB *Scb(UINT16 handle) { return &bta_hs_cb.scb[handle - 1]; }
  UINT16 Port(UINT16 handle) { return Scb(handle)->conn_handle; }

  // The unit opens the phone, whose database holds `db`; the RFCOMM connection comes up.
  void Open(UINT16 h, tBTA_SERVICE_MASK services, std::vector<agfake::Record> db) {
    BD_ADDR a;
    std::memcpy(a, kPhone.data(), 6);
    BTA_HsOpen(h, a, 0, services);
    Run();
    ASSERT_FALSE(g.searches.empty());
    g.db = std::move(db);
    g.searches.back().cb(SDP_SUCCESS);
    Run();
    UINT16 port = Port(h);
    ASSERT_NE(port, 0) << "no client port";
    g.ports[port].mgmt_cb(PORT_SUCCESS, port);
    Run();
    ASSERT_EQ(Scb(h)->state, BTA_HS_OPEN_ST);
  }
  // A hands-free connection to a gateway of this version.
  UINT16 HfOpen(UINT16 features, UINT16 version) {
    UINT16 h = Register(BTA_HFP_HS_SERVICE_MASK, features);
    Open(h, BTA_HFP_HS_SERVICE_MASK, {{0x111F, 3, version, std::nullopt}});
    return h;
  }
  // The phone's bytes in one chunk; what the unit wrote since the last look.
  std::string Gw(UINT16 h, const std::string &bytes) {
    agfake::Port &p = g.ports[Port(h)];
    p.to_read += bytes;
    p.event_cb(PORT_EV_RX_DATA, Port(h));
    Run();
    return Written(h);
  }
  std::string Written(UINT16 h) {
    std::string out;
    out.swap(g.ports[Port(h)].written);
    return out;
  }
  // Answers OK to every command until the service-level connection is up.
  void Slc(UINT16 h) {
    for (int i = 0; i < 20 && !Scb(h)->svc_conn; i++)
      Gw(h, "\r\nOK\r\n");
    ASSERT_TRUE(Take(BTA_HS_CONN_EVT));
    Written(h);
  }
  void Cmd(UINT16 h, tBTA_HS_CMD cmd, UINT16 num = 0, const char *str = nullptr) {
    tBTA_HS_CMD_DATA d{};
    if (str != nullptr)
      std::strncpy(d.str, str, sizeof(d.str) - 1);
    else
      d.num = num;
    BTA_HsCommand(h, cmd, &d);
    Run();
  }
};

TEST_F(HsTest, ServiceLevelConnectionByGatewayVersion) {
  struct Case {
    UINT16 version;
    std::vector<std::string> sent;  // each command, after the previous one's answer
  };
  const Case cases[] = {
      {0x0107,
       {"AT+BRSF=406\r", "AT+BAC=1,2\r", "AT+CIND=?\r", "AT+CIND?\r", "AT+CMER=3,0,0,1\r",
        "AT+CHLD=?\r", "AT+BIND=1,2\r", "AT+BIND=?\r", "AT+BIND?\r", "AT+VGM=7\r", "AT+VGS=9\r",
        "AT+CLIP=1\r", "AT+CCWA=1\r", "AT+COPS=3,0\r", "AT+CMEE=1\r"}},
      {0x0104,
       {"AT+BRSF=406\r", "AT+BAC=1,2\r", "AT+CIND=?\r", "AT+CIND?\r", "AT+CMER=3,0,0,1\r",
        "AT+CHLD=?\r", "AT+BIND=1,2\r", "AT+BIND=?\r", "AT+BIND?\r", "AT+VGM=7\r", "AT+VGS=9\r",
        "AT+CLIP=1\r", "AT+CCWA=1\r"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    Fresh();
    UINT16 h = HfOpen(kLocalFeatures, c.version);
    auto open = Take(BTA_HS_OPEN_EVT);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->open.status, BTA_HS_SUCCESS);
    EXPECT_EQ(open->open.service, BTA_HFP_HS_SERVICE_ID);
    std::vector<std::string> sent{Written(h)};
    // The gateway's features come first; an ERROR (here to AT+CHLD=?) does not stop the SLC.
    std::string answer = "\r\n+BRSF: 1537\r\n\r\nOK\r\n";
    while (!Scb(h)->svc_conn && sent.size() < 20) {
      std::string next = Gw(h, answer);
      if (next.empty())
        break;
      sent.push_back(next);
      answer = next == "AT+CHLD=?\r" ? "\r\nERROR\r\n" : "\r\nOK\r\n";
    }
    EXPECT_EQ(sent, c.sent);
    auto conn = Take(BTA_HS_CONN_EVT);
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->conn.peer_features, 0x0601);
    // The answer to the last command: reported by nobody, nothing follows.
    Gw(h, "\r\nOK\r\n");
    EXPECT_EQ(Written(h), "");
    EXPECT_FALSE(Took(BTA_HS_OK_EVT));
    EXPECT_FALSE(Took(BTA_HS_ERROR_EVT));
    TearDown();
  }
}

// The gateway's supported features in its record count only as a 16-bit unsigned integer:
// another kind of element leaves them unknown until the gateway's +BRSF.
TEST_F(HsTest, GatewayFeaturesOfAnotherTypeCountAsAbsent) {
  for (const auto &w : sdptest::kWrongForms) {
    SCOPED_TRACE(w.what);
    Fresh();
    UINT16 h = Register(BTA_HFP_HS_SERVICE_MASK, kLocalFeatures);
    agfake::Record r{0x111F, 3, 0x0107, 0x0601};
    r.features_form = w.form;
    Open(h, BTA_HFP_HS_SERVICE_MASK, {r});
    EXPECT_EQ(Scb(h)->peer_features, 0);
    TearDown();
  }
  /* The number itself is taken. */
  Fresh();
  UINT16 h = Register(BTA_HFP_HS_SERVICE_MASK, kLocalFeatures);
  Open(h, BTA_HFP_HS_SERVICE_MASK, {{0x111F, 3, 0x0107, 0x0601}});
  EXPECT_EQ(Scb(h)->peer_features, 0x0601);
}

TEST_F(HsTest, ResultsBecomeEvents) {
  struct Case {
    const char *name;
    UINT16 features;
    tBTA_HS_CMD pending;  // sent before the result (BTA_HS_NUM_CMD: none)
    std::string result;
    tBTA_HS_EVT event;  // BTA_HS_BUSY_EVT + 1: no event
    const char *str;
    UINT16 num;
  };
  constexpr tBTA_HS_EVT kNone = BTA_HS_BUSY_EVT + 1;
  const std::string long_line(300, 'x');
  const Case cases[] = {
      {"ok in lower case", 0, BTA_HS_CLCC_CMD, "\r\nok\r\n", BTA_HS_OK_EVT, "", 17},
      {"indicator text keeps its blank", 0, BTA_HS_NUM_CMD, "\r\n+CIEV: 2,1\r\n", BTA_HS_CIEV_EVT,
       " 2,1", 0},
      {"gain with equals", 0, BTA_HS_NUM_CMD, "\r\n+VGS=9\r\n", BTA_HS_VGS_EVT, "", 9},
      {"gain with colon", 0, BTA_HS_NUM_CMD, "\r\n+VGS: 9\r\n", BTA_HS_VGS_EVT, "", 9},
      {"extended error carries the command", 0, BTA_HS_CLCC_CMD, "\r\n+CME ERROR: 30\r\n",
       BTA_HS_CMEE_EVT, "", 0x1E11},
      {"codec choice", 0, BTA_HS_NUM_CMD, "\r\n+BCS: 3\r\n", BTA_HS_BCS_EVT, "", 3},
      {"unknown result passed on", BTA_HS_FEAT_UNAT, BTA_HS_NUM_CMD, "\r\n+XAPL=1\r\n",
       BTA_HS_UNAT_EVT, "+XAPL=1", 0},
      {"unknown result dropped", 0, BTA_HS_NUM_CMD, "\r\n+XAPL=1\r\n", kNone, "", 0},
      {"answer to nothing", 0, BTA_HS_NUM_CMD, "\r\nOK\r\n", kNone, "", 0},
      {"an over-long line is dropped, the next parsed", BTA_HS_FEAT_UNAT, BTA_HS_NUM_CMD,
       "\r\n" + long_line + "\r\n\r\nRING\r\n", BTA_HS_RING_EVT, "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    UINT16 h = HfOpen(c.features, 0x0107);
    Slc(h);
    if (c.pending != BTA_HS_NUM_CMD)
      Cmd(h, c.pending);
    Written(h);
    hs_evts.clear();
    Gw(h, c.result);
    if (c.event == kNone) {
      EXPECT_TRUE(hs_evts.empty());
    } else {
      ASSERT_EQ(hs_evts.size(), 1u);
      EXPECT_EQ(hs_evts[0].event, c.event);
      EXPECT_STREQ(hs_evts[0].data.val.str, c.str);
      EXPECT_EQ(hs_evts[0].data.val.num, c.num);
      EXPECT_EQ(hs_evts[0].data.val.hdr.handle, h);
      EXPECT_EQ(hs_evts[0].data.val.hdr.app_id, 3);
    }
    TearDown();
  }
}

TEST_F(HsTest, EverySplitOfTheResultsGivesTheSameEvents) {
  const std::string bytes = "\r\n+CIEV: 2,1\r\n\r\nOK\r\n";
  for (size_t a = 0; a <= bytes.size(); a++) {
    for (size_t b = a; b <= bytes.size(); b++) {
      SCOPED_TRACE(std::to_string(a) + "," + std::to_string(b));
      Fresh();
      UINT16 h = HfOpen(0, 0x0107);
      Slc(h);
      Cmd(h, BTA_HS_CLCC_CMD);
      hs_evts.clear();
      Gw(h, bytes.substr(0, a));
      Gw(h, bytes.substr(a, b - a));
      Gw(h, bytes.substr(b));
      ASSERT_EQ(hs_evts.size(), 2u);
      EXPECT_EQ(hs_evts[0].event, BTA_HS_CIEV_EVT);
      EXPECT_STREQ(hs_evts[0].data.val.str, " 2,1");
      EXPECT_EQ(hs_evts[1].event, BTA_HS_OK_EVT);
      EXPECT_EQ(hs_evts[1].data.val.num, BTA_HS_CLCC_CMD);
      TearDown();
    }
  }
}

TEST_F(HsTest, OneCommandInFlightUnderTheResponseTimer) {
  UINT16 h = HfOpen(0, 0x0107);
  Slc(h);
  Cmd(h, BTA_HS_CLCC_CMD);
  EXPECT_EQ(Written(h), "AT+CLCC\r");
  Cmd(h, BTA_HS_CNUM_CMD);
  // Two gain commands behind the one in flight: the first is withdrawn.
  Cmd(h, BTA_HS_SPK_CMD, 5);
  Cmd(h, BTA_HS_SPK_CMD, 0x0107);
  EXPECT_EQ(Written(h), "");
  Ms(4800);
  EXPECT_FALSE(Took(BTA_HS_ERROR_EVT));
  Ms(400);
  auto err = Take(BTA_HS_ERROR_EVT);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->val.num, BTA_HS_CLCC_CMD);
  EXPECT_EQ(Written(h), "AT+CNUM\r");
  EXPECT_EQ(Scb(h)->bta_at_cmd_queue_depth, 2);
  EXPECT_EQ(Gw(h, "\r\nOK\r\n"), "AT+VGS=7\r");
  Gw(h, "\r\nOK\r\n");
  EXPECT_EQ(Written(h), "");
  EXPECT_EQ(Scb(h)->settings.spk_vol, 7);
}

TEST_F(HsTest, CommandsRefusedWithoutSending) {
  // Indicator update selection needs a gateway above 1.5.
  UINT16 h = HfOpen(0, 0x0105);
  Slc(h);
  Cmd(h, BTA_HS_BIA_CMD, 0, "1,0,1");
  auto err = Take(BTA_HS_ERROR_EVT);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->val.num, BTA_HS_BIA_CMD);
  // A dial string with a CR would send a second command the queue does not count.
  Cmd(h, BTA_HS_D_CMD, 0, "123\rATA");
  tBTA_HS_CMD_DATA unterminated;
  std::memset(unterminated.str, '1', sizeof(unterminated.str));
  BTA_HsCommand(h, BTA_HS_UNAT_CMD, &unterminated);
  Run();
  EXPECT_EQ(Written(h), "");
  Cmd(h, BTA_HS_D_CMD, 0, "5551234;");
  EXPECT_EQ(Written(h), "ATD5551234;\r");
}

TEST_F(HsTest, HfIndicatorsAnnouncedAndEnabledByTheGateway) {
  UINT16 h = HfOpen(BTA_HS_FEAT_HF_IND, 0x0107);
  EXPECT_EQ(Written(h), "AT+BRSF=256\r");
  EXPECT_EQ(Gw(h, "\r\n+BRSF: 1024\r\n\r\nOK\r\n"), "AT+CIND=?\r");
  EXPECT_EQ(Gw(h, "\r\nOK\r\n"), "AT+CIND?\r");
  EXPECT_EQ(Gw(h, "\r\nOK\r\n"), "AT+CMER=3,0,0,1\r");
  EXPECT_EQ(Gw(h, "\r\nOK\r\n"), "AT+BIND=1,2\r");
  EXPECT_EQ(Gw(h, "\r\nOK\r\n"), "AT+BIND=?\r");
  // More ids than entries: the list stops at the last entry.
  EXPECT_EQ(Gw(h, "\r\n+BIND: (1,2,3,4,5,6,7,8,9,1,2,3,4,5,6,7,8,9,1,2,3,4,5)\r\n\r\nOK\r\n"),
            "AT+BIND?\r");
  EXPECT_EQ(Scb(h)->peer_hf_ind[0].ind_id, 1);
  EXPECT_EQ(Scb(h)->peer_hf_ind[1].ind_id, 2);
  EXPECT_EQ(Scb(h)->peer_hf_ind[19].ind_id, 2);
  Gw(h, "\r\n+BIND: 1,1\r\n\r\n+BIND: 2,0\r\n\r\nOK\r\n");
  Slc(h);
  tBTA_HS_CMD_DATA d{};
  d.num = 2;
  d.str[2] = 150;
  BTA_HsCommand(h, BTA_HS_BIEV_CMD, &d);
  Run();
  EXPECT_EQ(Written(h), "");
  Gw(h, "\r\n+BIND: 2,1\r\n");
  BTA_HsCommand(h, BTA_HS_BIEV_CMD, &d);
  Run();
  EXPECT_EQ(Written(h), "AT+BIEV=2,49\r");
  Gw(h, "\r\nOK\r\n");
  Cmd(h, BTA_HS_BIEV_CMD, 1);
  EXPECT_EQ(Written(h), "AT+BIEV=1,1\r");
}

// A response time-out that finds no buffer is heard a period later: the command is reported
// failed and the next one goes out, rather than the queue waiting for good.
TEST_F(HsTest, ResponseTimeoutThatFindsNoBufferComesLater) {
  UINT16 h = HfOpen(0, 0x0107);
  Slc(h);
  Cmd(h, BTA_HS_CLCC_CMD);
  EXPECT_EQ(Written(h), "AT+CLCC\r");
  Cmd(h, BTA_HS_CNUM_CMD);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Ms(5200);
  }
  EXPECT_FALSE(Took(BTA_HS_ERROR_EVT));
  EXPECT_EQ(Written(h), "");
  Ms(1000);
  auto err = Take(BTA_HS_ERROR_EVT);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->val.num, BTA_HS_CLCC_CMD);
  EXPECT_EQ(Written(h), "AT+CNUM\r");
}

// The gateway answers AT+BRSF, then leaves AT+CIND=? unanswered, or answers it ERROR or
// +CME ERROR: the handshake goes on with AT+CIND? (after the 5 s response time-out when
// unanswered), nothing is reported for a command the client never sent, and the service-level
// connection comes up.
TEST_F(HsTest, HandshakeGoesOnPastAnUnansweredOrRefusedCommand) {
  for (const char *answer : {"", "\r\nERROR\r\n", "\r\n+CME ERROR: 30\r\n"}) {
    SCOPED_TRACE(answer);
    Fresh();
    UINT16 h = HfOpen(0, 0x0107);
    EXPECT_EQ(Written(h), "AT+BRSF=0\r");
    EXPECT_EQ(Gw(h, "\r\n+BRSF: 0\r\n\r\nOK\r\n"), "AT+CIND=?\r");
    hs_evts.clear();
    if (*answer == 0) {
      Ms(4900);
      EXPECT_EQ(Written(h), "");
      Ms(300);
      EXPECT_EQ(Written(h), "AT+CIND?\r");
    } else {
      EXPECT_EQ(Gw(h, answer), "AT+CIND?\r");
    }
    EXPECT_FALSE(Took(BTA_HS_ERROR_EVT));
    EXPECT_FALSE(Took(BTA_HS_CMEE_EVT));
    Slc(h);
    TearDown();
  }
}

// The client's speaker gain right after the open, during the handshake with a 1.7 gateway that
// lists HF indicators: its OK reaches the client, each of the gateway's answers moves the
// handshake on only when it answers the handshake's command, the gateway's list is kept and
// the battery level goes out when asked.
TEST_F(HsTest, ClientCommandDuringTheHandshakeKeepsItsAnswers) {
  UINT16 h = HfOpen(BTA_HS_FEAT_HF_IND, 0x0107);
  EXPECT_EQ(Written(h), "AT+BRSF=256\r");
  Cmd(h, BTA_HS_SPK_CMD, 5);
  EXPECT_EQ(Gw(h, "\r\n+BRSF: 1024\r\n\r\nOK\r\n"), "AT+VGS=5\r");
  EXPECT_EQ(Gw(h, "\r\nOK\r\n"), "AT+CIND=?\r");
  auto ok = Take(BTA_HS_OK_EVT);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->val.num, BTA_HS_SPK_CMD);
  EXPECT_EQ(Gw(h, "\r\nOK\r\n"), "AT+CIND?\r");
  EXPECT_EQ(Gw(h, "\r\nOK\r\n"), "AT+CMER=3,0,0,1\r");
  EXPECT_EQ(Gw(h, "\r\nOK\r\n"), "AT+BIND=1,2\r");
  EXPECT_EQ(Gw(h, "\r\nOK\r\n"), "AT+BIND=?\r");
  EXPECT_EQ(Gw(h, "\r\n+BIND: (1,2)\r\n\r\nOK\r\n"), "AT+BIND?\r");
  Gw(h, "\r\n+BIND: 1,1\r\n\r\n+BIND: 2,1\r\n\r\nOK\r\n");
  Slc(h);
  EXPECT_FALSE(Took(BTA_HS_OK_EVT));
  tBTA_HS_CMD_DATA d{};
  d.num = 2;
  d.str[2] = 80;
  BTA_HsCommand(h, BTA_HS_BIEV_CMD, &d);
  Run();
  EXPECT_EQ(Written(h), "AT+BIEV=2,80\r");
}

// The client's speaker gain withdraws its own waiting gain command, never the handshake's: a
// client command in flight when the handshake queues AT+VGS, then a new gain; the handshake's
// AT+VGS still goes out and the service-level connection comes up.
TEST_F(HsTest, ClientGainLeavesTheHandshakesGainQueued) {
  UINT16 h = HfOpen(kLocalFeatures, 0x0107);
  std::string sent = Written(h);
  for (int i = 0; i < 20 && sent != "AT+VGM=7\r"; i++)
    sent = Gw(h, "\r\nOK\r\n");
  ASSERT_EQ(sent, "AT+VGM=7\r");
  Cmd(h, BTA_HS_CLCC_CMD);
  EXPECT_EQ(Gw(h, "\r\nOK\r\n"), "AT+CLCC\r");
  Cmd(h, BTA_HS_SPK_CMD, 11);
  EXPECT_EQ(Gw(h, "\r\nOK\r\n"), "AT+VGS=9\r");
  EXPECT_EQ(Gw(h, "\r\nOK\r\n"), "AT+VGS=11\r");
  Slc(h);
}

TEST_F(HsTest, HeadsetFallbackAndRecordWithoutChannel) {
  struct Case {
    const char *name;
    tBTA_SERVICE_MASK services;
    std::vector<agfake::Record> db;  // for the last search
    uint16_t uuid;
    uint8_t scn;
    UINT8 service;
  };
  const Case cases[] = {
      {"headset after no hands-free record",
       BTA_HSP_HS_SERVICE_MASK | BTA_HFP_HS_SERVICE_MASK,
       {{0x1112, 4, 0x0102, std::nullopt}},
       0x1131,
       4,
       BTA_HSP_HS_SERVICE_ID},
      {"record without RFCOMM passed over",
       BTA_HFP_HS_SERVICE_MASK,
       {{0x111F, 0, 0x0107, std::nullopt}, {0x111F, 6, 0x0107, std::nullopt}},
       0x111E,
       6,
       BTA_HFP_HS_SERVICE_ID},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    UINT16 h = Register(BTA_HSP_HS_SERVICE_MASK | BTA_HFP_HS_SERVICE_MASK, 0);
    BD_ADDR a;
    std::memcpy(a, kPhone.data(), 6);
    BTA_HsOpen(h, a, 0, c.services);
    Run();
    // The servers stop listening while the unit connects.
    EXPECT_EQ(agfake::ServerPort(0x111E), 0);
    ASSERT_EQ(g.searches.size(), 1u);
    EXPECT_EQ(g.searches[0].uuids, (std::vector<uint16_t>{0x111F}));
    EXPECT_EQ(g.searches[0].attrs, (std::vector<uint16_t>{0x0001, 0x0004, 0x0009, 0x0311}));
    if (c.services & BTA_HSP_HS_SERVICE_MASK) {
      g.searches.back().cb(SDP_SUCCESS);
      Run();
      ASSERT_EQ(g.searches.size(), 2u);
      EXPECT_EQ(g.searches[1].uuids, (std::vector<uint16_t>{0x1112}));
      EXPECT_EQ(g.searches[1].attrs, (std::vector<uint16_t>{0x0001, 0x0004, 0x0009}));
    }
    g.db = c.db;
    g.searches.back().cb(SDP_SUCCESS);
    Run();
    UINT16 port = Port(h);
    ASSERT_NE(port, 0);
    EXPECT_FALSE(g.ports[port].server);
    EXPECT_EQ(g.ports[port].uuid, c.uuid);
    EXPECT_EQ(g.ports[port].scn, c.scn);
    g.ports[port].mgmt_cb(PORT_SUCCESS, port);
    Run();
    auto open = Take(BTA_HS_OPEN_EVT);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->open.service, c.service);
    EXPECT_EQ(agfake::ToAddr(open->open.bd_addr), kPhone);
    TearDown();
  }
}

TEST_F(HsTest, GatewayConnectsAndTheLinkIsLost) {
  UINT16 h = Register(BTA_HSP_HS_SERVICE_MASK | BTA_HFP_HS_SERVICE_MASK, 0);
  UINT16 port = Scb(h)->serv_handle[BTA_HS_HFP];
  ASSERT_NE(port, 0);
  g.ports[port].peer = kPhone;
  g.ports[port].mgmt_cb(PORT_SUCCESS, port);
  Run();
  auto open = Take(BTA_HS_OPEN_EVT);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->open.service, BTA_HFP_HS_SERVICE_ID);
  EXPECT_EQ(Scb(h)->role, BTA_HS_ACP);
  ASSERT_EQ(g.searches.size(), 1u);
  EXPECT_EQ(g.searches[0].uuids, (std::vector<uint16_t>{0x111F}));
  EXPECT_EQ(g.searches[0].attrs, (std::vector<uint16_t>{0x0001, 0x0009, 0x0311}));
  // The headset server stopped listening; the connection's port is the hands-free server's.
  EXPECT_EQ(Scb(h)->serv_handle[BTA_HS_HSP], 0);
  EXPECT_EQ(Port(h), port);

  // Supervision time-out: the loss is reported before the close; the servers listen again.
  btm_cb.acl_disc_reason = 0x08;
  g.ports[port].mgmt_cb(PORT_CLOSED, port);
  Run();
  ASSERT_EQ(hs_evts.size(), 2u);
  EXPECT_EQ(hs_evts[0].event, BTA_HS_CONN_LOSS_EVT);
  EXPECT_EQ(hs_evts[1].event, BTA_HS_CLOSE_EVT);
  EXPECT_EQ(Scb(h)->state, BTA_HS_INIT_ST);
  EXPECT_NE(agfake::ServerPort(0x111E), 0);
  EXPECT_NE(agfake::ServerPort(0x1131), 0);
}

// The link is lost (supervision time-out) while the pools are dry: the loss and the close are
// still reported, in that order, and the block listens again.
TEST_F(HsTest, ALinkLostWhileThePoolsAreDryIsReportedAndClosed) {
  UINT16 h = HfOpen(0, 0x0106);
  Slc(h);
  hs_evts.clear();
  UINT16 port = Port(h);
  btm_cb.acl_disc_reason = 0x08;
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    g.ports[port].mgmt_cb(PORT_CLOSED, port);
    Run();
  }
  Run();
  ASSERT_EQ(hs_evts.size(), 2u);
  EXPECT_EQ(hs_evts[0].event, BTA_HS_CONN_LOSS_EVT);
  EXPECT_EQ(hs_evts[1].event, BTA_HS_CLOSE_EVT);
  EXPECT_EQ(Scb(h)->state, BTA_HS_INIT_ST);
}

// A gateway connects to the listening port and leaves before the block has handled that
// opening (still in the mailbox, or kept while the pools are dry): the close is handed on after
// the opening and the block listens again, instead of staying open on a port that has closed.
TEST_F(HsTest, AnEndRaisedBeforeTheOpeningIsHandledFollowsIt) {
  for (bool dry : {false, true}) {
    SCOPED_TRACE(dry ? "pools dry" : "mailbox");
    if (dry) {
      TearDown();
      Fresh();
    }
    UINT16 h = Register(BTA_HFP_HS_SERVICE_MASK, 0);
    UINT16 port = Scb(h)->serv_handle[BTA_HS_HFP];
    ASSERT_NE(port, 0);
    hs_evts.clear();
    {
      zivo::fake::PoolDrain drain;
      if (dry)
        drain.Hold();
      g.ports[port].peer = kPhone;
      g.ports[port].mgmt_cb(PORT_SUCCESS, port);
      g.ports[port].mgmt_cb(PORT_CLOSED, port);
    }
    Run();
    EXPECT_TRUE(Took(BTA_HS_OPEN_EVT));
    EXPECT_TRUE(Took(BTA_HS_CLOSE_EVT)) << "the end was lost";
    EXPECT_EQ(Scb(h)->state, BTA_HS_INIT_ST);
    EXPECT_EQ(Port(h), 0);
  }
}

// A gateway's link ends and the next gateway comes on the same port (in the mailbox, or kept
// while the pools are dry) just as the first one's handshake command times out, before the
// block has handled either: that time-out moves no handshake on. Nothing more goes out on the
// port for the gateway that left, and the next gateway's AT+BRSF keeps its own 5 s.
TEST_F(HsTest, ResponseTimeOutOfAnEndedLinkLeavesTheNextGatewayAlone) {
  for (bool dry : {false, true}) {
    SCOPED_TRACE(dry ? "pools dry" : "mailbox");
    Fresh();
    UINT16 h = Register(BTA_HFP_HS_SERVICE_MASK, 0);
    UINT16 port = Scb(h)->serv_handle[BTA_HS_HFP];
    ASSERT_NE(port, 0);
    g.ports[port].peer = kPhone;
    g.ports[port].mgmt_cb(PORT_SUCCESS, port);
    Run();
    agfake::Answer(g.searches.size() - 1, SDP_SUCCESS, {{0x111F, 3, 0x0107, 0}});
    Run();
    ASSERT_EQ(Written(h), "AT+BRSF=0\r");
    Ms(4800);
    {
      zivo::fake::PoolDrain drain;
      if (dry)
        drain.Hold();
      g.ports[port].mgmt_cb(PORT_CLOSED, port);
      g.ports[port].mgmt_cb(PORT_SUCCESS, port);
    }
    Tick();
    Tick();
    Run();
    EXPECT_TRUE(Took(BTA_HS_CLOSE_EVT));
    EXPECT_TRUE(Took(BTA_HS_OPEN_EVT));
    ASSERT_EQ(Scb(h)->state, BTA_HS_OPEN_ST);
    EXPECT_EQ(Written(h), "AT+BRSF=0\r") << "a handshake moved on by the ended link's time-out";
    agfake::Answer(g.searches.size() - 1, SDP_SUCCESS, {{0x111F, 3, 0x0107, 0}});
    Ms(4900);
    EXPECT_EQ(Written(h), "") << "the next gateway's handshake cut short";
    Ms(200);
    EXPECT_EQ(Written(h), "AT+CIND=?\r");
    TearDown();
  }
}

// A close or a disable while the unit's search runs: the search's end reports the open
// failed; after a close the block listens again, after a disable it is freed and the module
// reports itself disabled.
TEST_F(HsTest, CloseOrDisableDuringTheSearchEndsTheOpen) {
  for (bool disable : {false, true}) {
    SCOPED_TRACE(disable ? "disable" : "close");
    Fresh();
    UINT16 h = Register(BTA_HFP_HS_SERVICE_MASK, 0);
    BD_ADDR a;
    std::memcpy(a, kPhone.data(), 6);
    BTA_HsOpen(h, a, 0, BTA_HFP_HS_SERVICE_MASK);
    Run();
    if (disable)
      BTA_HsDisable();
    else
      BTA_HsClose(h);
    Run();
    EXPECT_EQ(Scb(h)->state, BTA_HS_CLOSING_ST);
    EXPECT_FALSE(Took(BTA_HS_DISABLE_EVT));
    agfake::Answer(0, SDP_SUCCESS, {{0x111F, 3, 0x0107, std::nullopt}});
    Run();
    auto open = Take(BTA_HS_OPEN_EVT);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->open.status, BTA_HS_FAIL_SDP);
    EXPECT_EQ(open->open.service, BTA_HS_NO_SERVICE);
    EXPECT_EQ(Scb(h)->disc.p_db, nullptr);
    EXPECT_EQ(Scb(h)->in_use, !disable);
    EXPECT_EQ(Took(BTA_HS_DISABLE_EVT), disable);
    EXPECT_EQ(agfake::ServerPort(0x111E) != 0, !disable);
    if (!disable) {
      EXPECT_EQ(Scb(h)->state, BTA_HS_INIT_ST);
      EXPECT_EQ(Port(h), 0);
    }
    TearDown();
  }
}

// The phone connects and leaves the unit's search unanswered, drops RFCOMM, connects again and
// only then answers the first search: its records go into its own database, its end neither
// ends the second search nor frees its database, and the second search's records are the ones
// the connection takes.
TEST_F(HsTest, LateEndOfAnEarlierSearchLeavesTheCurrentOneAlone) {
  UINT16 h = Register(BTA_HFP_HS_SERVICE_MASK, 0);
  auto connect = [&] {
    UINT16 port = Scb(h)->serv_handle[BTA_HS_HFP];
    ASSERT_NE(port, 0);
    g.ports[port].peer = kPhone;
    g.ports[port].mgmt_cb(PORT_SUCCESS, port);
    Run();
    ASSERT_EQ(Scb(h)->state, BTA_HS_OPEN_ST);
  };
  connect();
  ASSERT_EQ(g.searches.size(), 1u);
  g.ports[Port(h)].mgmt_cb(PORT_CLOSED, Port(h));
  Run();
  ASSERT_EQ(Scb(h)->state, BTA_HS_INIT_ST);
  connect();
  ASSERT_EQ(g.searches.size(), 2u);

  agfake::Answer(0, SDP_SUCCESS, {{0x111F, 3, 0x0105, 0x0011}});
  Run();
  EXPECT_EQ(Scb(h)->peer_features, 0);
  EXPECT_EQ(Scb(h)->state, BTA_HS_OPEN_ST);
  agfake::Answer(1, SDP_SUCCESS, {{0x111F, 3, 0x0107, 0x0601}});
  Run();
  EXPECT_EQ(Scb(h)->peer_features, 0x0601);
  EXPECT_EQ(Scb(h)->peer_hf_version, 0x0107);
}

TEST_F(HsTest, RegistrationsShareRecordsAndRunOut) {
  UINT16 h1 = Register(BTA_HFP_HS_SERVICE_MASK, 0);
  UINT32 record = bta_hs_cb.profile[BTA_HS_HFP].sdp_handle;
  ASSERT_NE(record, 0u);
  UINT16 h2 = Register(BTA_HFP_HS_SERVICE_MASK, 0);
  EXPECT_EQ(h1, 1);
  EXPECT_EQ(h2, 2);
  EXPECT_EQ(bta_hs_cb.profile[BTA_HS_HFP].sdp_handle, record);
  // No block left: the refusal carries handle 0.
  BTA_HsRegister(BTA_HFP_HS_SERVICE_MASK, 0, 0, nullptr, nullptr, 3);
  Run();
  auto reg = Take(BTA_HS_REGISTER_EVT);
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->hdr.handle, 0);
  BTA_HsDeregister(h1);
  Run();
  EXPECT_TRUE(Took(BTA_HS_DEREGISTER_EVT));
  EXPECT_EQ(bta_hs_cb.profile[BTA_HS_HFP].sdp_handle, record);
  BTA_HsDisable();
  Run();
  EXPECT_TRUE(Took(BTA_HS_DEREGISTER_EVT));
  EXPECT_TRUE(Took(BTA_HS_DISABLE_EVT));
  EXPECT_EQ(bta_hs_cb.profile[BTA_HS_HFP].sdp_handle, 0u);
}

// The gateway asks for a link: the unit accepts with the parameters of the codec.
class HsAudioTest : public HsTest {
 protected:
  UINT16 Request(UINT16 h) {
    tBTM_ESCO_EVT_DATA d{};
    d.conn_evt.sco_inx = 40;
    std::memcpy(d.conn_evt.bd_addr, kPhone.data(), 6);
    g.sco_peer[40] = kPhone;
    EXPECT_NE(g.esco_cb, nullptr);
    g.esco_cb(BTM_ESCO_CONN_REQ_EVT, &d);
    Run();
    return 40;
  }
  void Up(UINT16 idx) {
    g.sco_up.insert(idx);
    g.sco_conn_cb(idx);
    Run();
  }
  void Down(UINT16 idx) {
    g.sco_up.erase(idx);
    g.sco_disc_cb(idx);
    Run();
  }
  // A hands-free connection whose audio the client opened: the block's handle and the link's
  // index.
  std::pair<UINT16, UINT16> AudioUp() {
    UINT16 h = HfOpen(0, 0x0104);
    Slc(h);
    BTA_HsAudioOpen(h);
    Run();
    UINT16 idx = g.sco_creates.back().idx;
    Up(idx);
    EXPECT_TRUE(Took(BTA_HS_AUDIO_OPEN_EVT));
    return {h, idx};
  }
  // The same over HCI, the transport's routing switched on once the link settled.
  std::pair<UINT16, UINT16> AudioUpOverHci() {
    sco_route = 1;
    auto up = AudioUp();
    Ms(1100);
    EXPECT_EQ(ioctls.size(), 1u);
    return up;
  }
};

// The audio link comes up and goes down while the pools are dry: the client hears both once
// buffers return, in order, and a second audio open works.
TEST_F(HsAudioTest, AudioLinkComingAndGoingWhileThePoolsAreDryIsHeard) {
  UINT16 h = HfOpen(0, 0x0104);
  Slc(h);
  BTA_HsAudioOpen(h);
  Run();
  agfake::ScoUpAndDownWhileDry(g.sco_creates.back().idx, [&] { Run(); });
  EXPECT_EQ(agfake::EventsOf(hs_evts, {BTA_HS_AUDIO_OPEN_EVT, BTA_HS_AUDIO_CLOSE_EVT}),
            (std::vector<tBTA_HS_EVT>{BTA_HS_AUDIO_OPEN_EVT, BTA_HS_AUDIO_CLOSE_EVT}));
  hs_evts.clear();
  BTA_HsAudioOpen(h);
  Run();
  Up(g.sco_creates.back().idx);
  EXPECT_TRUE(Took(BTA_HS_AUDIO_OPEN_EVT));
}

// The gateway chooses a codec, then its link ends and the unit opens the next link on the same
// block before the server's answer to the choice is handled: the answer names the link it was
// made for (that of the choice's event), so the next gateway gets no codec confirmation it never
// asked for; the new link's own answer goes out.
TEST_F(HsAudioTest, AnswerForAnEndedLinksCodecChoiceReachesNotTheNextLink) {
  UINT16 h = HfOpen(BTA_HS_FEAT_CODEC, 0x0107);
  Gw(h, "\r\n+BRSF: 512\r\n\r\nOK\r\n");
  Slc(h);
  Gw(h, "\r\n+BCS: 2\r\n");
  auto first = Take(BTA_HS_BCS_EVT);
  ASSERT_TRUE(first);
  UINT16 port = Port(h);
  g.ports[port].mgmt_cb(PORT_CLOSED, port);
  Run();
  ASSERT_TRUE(Took(BTA_HS_CLOSE_EVT));
  Open(h, BTA_HFP_HS_SERVICE_MASK, {{0x111F, 3, 0x0107, std::nullopt}});
  Gw(h, "\r\n+BRSF: 512\r\n\r\nOK\r\n");
  Slc(h);
  Cmd(first->hdr.link, BTA_HS_BCS_CMD, 2); /* as the server answers */
  EXPECT_EQ("", Written(h)) << "the answer for the ended link reached the next";
  Gw(h, "\r\n+BCS: 1\r\n");
  auto second = Take(BTA_HS_BCS_EVT);
  ASSERT_TRUE(second);
  Cmd(second->hdr.link, BTA_HS_BCS_CMD, 1);
  EXPECT_EQ("AT+BCS=1\r", Written(h));
}

TEST_F(HsAudioTest, CodecNegotiatedByTheGatewayThenAccepted) {
  for (bool enh : {true, false}) {
    SCOPED_TRACE(enh ? "enhanced setup" : "legacy setup");
    Fresh();
    g.enh_setup = enh;
    UINT16 h = HfOpen(BTA_HS_FEAT_CODEC, 0x0107);
    Gw(h, "\r\n+BRSF: 512\r\n\r\nOK\r\n");
    Slc(h);
    size_t creates = g.sco_creates.size();
    BTA_HsAudioOpen(h);
    Run();
    EXPECT_EQ(Written(h), "AT+BCC\r");
    EXPECT_EQ(g.sco_creates.size(), creates);
    Gw(h, "\r\nOK\r\n");
    Gw(h, "\r\n+BCS: 2\r\n");
    ASSERT_TRUE(Took(BTA_HS_BCS_EVT));
    Cmd(h, BTA_HS_BCS_CMD, 2);  // the server's answer
    EXPECT_EQ(Written(h), "AT+BCS=2\r");
    UINT16 idx = Request(h);
    ASSERT_TRUE(Took(BTA_HS_AUDIO_OPEN_REQ_EVT));
    BTA_HsAudioOpenResp(h, TRUE);
    Run();
    ASSERT_EQ(g.conn_rsps.size(), 1u);
    EXPECT_EQ(g.conn_rsps[0], (std::pair<uint16_t, uint8_t>{idx, 0}));
    const tBTM_ENH_ESCO_PARAMS &p = g.conn_rsp_params[0];
    EXPECT_EQ(p.tx_cf.coding_format, 5);
    EXPECT_EQ(p.input_bandwidth, 32000u);
    EXPECT_EQ(p.output_bandwidth, 32000u);
    EXPECT_EQ(p.max_latency, 13);
    EXPECT_EQ(p.packet_types, 0x0388);
    if (enh) {
      EXPECT_TRUE(g.wbs_codecs.empty());
      EXPECT_TRUE(g.voice_settings.empty());
    } else {
      EXPECT_EQ(g.wbs_codecs, (std::vector<uint16_t>{2}));
      EXPECT_EQ(g.voice_settings, (std::vector<uint16_t>{0x0063}));
    }
    Up(idx);
    ASSERT_TRUE(Took(BTA_HS_AUDIO_OPEN_EVT));
    // A second request while the audio is open is refused.
    Request(h);
    ASSERT_EQ(g.conn_rsps.size(), 2u);
    EXPECT_EQ(g.conn_rsps[1], (std::pair<uint16_t, uint8_t>{40, 0x0D}));
    Down(idx);
    ASSERT_TRUE(Took(BTA_HS_AUDIO_CLOSE_EVT));
    if (!enh) {
      EXPECT_EQ(g.wbs_codecs, (std::vector<uint16_t>{2, 1}));
      EXPECT_EQ(g.voice_settings, (std::vector<uint16_t>{0x0063, 0x0060}));
    }
    // Listening again.
    EXPECT_FALSE(g.sco_creates.back().is_orig);
    TearDown();
  }
}

TEST_F(HsAudioTest, FailedEscoIsTriedOnceMore) {
  UINT16 h = HfOpen(0, 0x0105);
  Slc(h);
  size_t creates = g.sco_creates.size();
  BTA_HsAudioOpen(h);
  Run();
  ASSERT_EQ(g.sco_creates.size(), creates + 1);
  ASSERT_TRUE(g.sco_creates.back().is_orig);
  EXPECT_EQ(g.sco_creates.back().pkt_types, 0x038F);
  Down(g.sco_creates.back().idx);
  EXPECT_FALSE(Took(BTA_HS_AUDIO_CLOSE_EVT));
  ASSERT_EQ(g.sco_creates.size(), creates + 2);
  ASSERT_TRUE(g.sco_creates.back().is_orig);
  // The second failure ends it: the unit listens again, no audio was open to report.
  Down(g.sco_creates.back().idx);
  EXPECT_EQ(g.sco_creates.size(), creates + 3);
  EXPECT_FALSE(g.sco_creates.back().is_orig);
  EXPECT_FALSE(Took(BTA_HS_AUDIO_CLOSE_EVT));
}

TEST_F(HsAudioTest, HciRouteSwitchesTheTransportAfterTheLinkSettles) {
  for (UINT8 route : {1, 0}) {
    SCOPED_TRACE(route);
    Fresh();
    sco_route = route;
    auto [h, idx] = AudioUp();
    Ms(900);
    EXPECT_TRUE(ioctls.empty());
    Ms(200);
    if (route == 1) {
      ASSERT_EQ(ioctls.size(), 1u);
      EXPECT_EQ(ioctls[0].op, USERIAL_OP_SCO_UP);
      EXPECT_EQ(ioctls[0].handle, 0x0100 + idx);
    }
    BTA_HsAudioClose(h);
    Run();
    ASSERT_EQ(g.sco_removes.back(), idx);
    Down(idx);
    ASSERT_TRUE(Took(BTA_HS_AUDIO_CLOSE_EVT));
    size_t n = ioctls.size();
    Ms(400);
    EXPECT_EQ(ioctls.size(), n);
    Ms(200);
    if (route == 1) {
      ASSERT_EQ(ioctls.size(), 2u);
      EXPECT_EQ(ioctls[1].op, USERIAL_OP_SCO_DOWN);
      EXPECT_EQ(ioctls[1].handle, 0x0100 + idx);
    } else {
      EXPECT_TRUE(ioctls.empty());
    }
    TearDown();
  }
}

// The client asks for audio again while its link is up: the request is answered AUDIO_OPEN and
// the link is left alone (no second link set up over the block's index), so the link's end is
// the block's and is reported once, with the transport's routing switched off for its handle.
TEST_F(HsAudioTest, AudioRequestWhileTheAudioIsOpenLeavesTheLinkAlone) {
  auto [h, idx] = AudioUpOverHci();
  const size_t creates = g.sco_creates.size(), removes = g.sco_removes.size();
  BTA_HsAudioOpen(h);
  Run();
  EXPECT_TRUE(Took(BTA_HS_AUDIO_OPEN_EVT));
  EXPECT_EQ(g.sco_creates.size(), creates);
  EXPECT_EQ(g.sco_removes.size(), removes);
  EXPECT_EQ(Scb(h)->sco_idx, idx);
  BTA_HsAudioClose(h);
  Run();
  EXPECT_EQ(g.sco_removes.back(), idx);
  Down(idx);
  EXPECT_TRUE(Took(BTA_HS_AUDIO_CLOSE_EVT));
  EXPECT_FALSE(Took(BTA_HS_AUDIO_CLOSE_EVT));
  Ms(600);
  ASSERT_EQ(ioctls.size(), 2u);
  EXPECT_EQ(ioctls[1].op, USERIAL_OP_SCO_DOWN);
  EXPECT_EQ(ioctls[1].handle, 0x0100 + idx);
}

// Audio up over HCI when the gateway ends RFCOMM, or when the client deregisters (the link
// closes first, then RFCOMM, and the block is freed at once): the link's end is reported once
// as the audio closing, the transport's routing is switched off for its handle, and a block
// no longer connected listens for nobody.
TEST_F(HsAudioTest, AudioUpWhenTheConnectionEndsIsReportedClosed) {
  for (bool deregister : {false, true}) {
    SCOPED_TRACE(deregister ? "client deregisters" : "gateway ends RFCOMM");
    Fresh();
    auto [h, idx] = AudioUpOverHci();
    UINT16 port = Port(h);
    if (deregister)
      BTA_HsDeregister(h);
    else
      g.ports[port].mgmt_cb(PORT_CLOSED, port);
    Run();
    EXPECT_EQ(g.sco_removes.back(), idx);
    const size_t creates = g.sco_creates.size();
    Down(idx);
    if (deregister) {
      EXPECT_TRUE(g.ports[port].removed);
      g.ports[port].mgmt_cb(PORT_CLOSED, port);
      Run();
      EXPECT_FALSE(Scb(h)->in_use);
    }
    EXPECT_TRUE(Took(BTA_HS_CLOSE_EVT));
    EXPECT_TRUE(Took(BTA_HS_AUDIO_CLOSE_EVT));
    EXPECT_FALSE(Took(BTA_HS_AUDIO_CLOSE_EVT));
    EXPECT_EQ(g.sco_creates.size(), creates);
    Ms(600);
    ASSERT_EQ(ioctls.size(), 2u);
    EXPECT_EQ(ioctls[1].op, USERIAL_OP_SCO_DOWN);
    EXPECT_EQ(ioctls[1].handle, 0x0100 + idx);
    TearDown();
  }
}

// mSBC audio up when the gateway ends RFCOMM; a gateway without codec negotiation connects
// before the old link's end. The old link, which outlived its connection, is reported closed
// once, and the new connection's links are accepted, with CVSD: the codec agreed on the old
// connection is not the new one's.
TEST_F(HsAudioTest, LinkOfAnEndedConnectionIsLetGoWhenTheNextOpens) {
  UINT16 h = HfOpen(BTA_HS_FEAT_CODEC, 0x0107);
  Gw(h, "\r\n+BRSF: 512\r\n\r\nOK\r\n");
  Slc(h);
  Gw(h, "\r\n+BCS: 2\r\n");
  ASSERT_TRUE(Took(BTA_HS_BCS_EVT));
  Cmd(h, BTA_HS_BCS_CMD, 2);
  UINT16 idx = Request(h);
  ASSERT_TRUE(Took(BTA_HS_AUDIO_OPEN_REQ_EVT));
  BTA_HsAudioOpenResp(h, TRUE);
  Run();
  ASSERT_EQ(g.conn_rsp_params.back().tx_cf.coding_format, 5);
  Up(idx);
  ASSERT_TRUE(Took(BTA_HS_AUDIO_OPEN_EVT));
  UINT16 port = Port(h);
  g.ports[port].mgmt_cb(PORT_CLOSED, port);
  Run();
  EXPECT_EQ(g.sco_removes.back(), idx);
  Open(h, BTA_HFP_HS_SERVICE_MASK, {{0x111F, 3, 0x0105, std::nullopt}});
  Slc(h);
  Down(idx);
  EXPECT_TRUE(Took(BTA_HS_AUDIO_CLOSE_EVT));
  EXPECT_FALSE(Took(BTA_HS_AUDIO_CLOSE_EVT));
  EXPECT_FALSE(Scb(h)->sco_open);
  UINT16 idx2 = Request(h);
  ASSERT_TRUE(Took(BTA_HS_AUDIO_OPEN_REQ_EVT));
  BTA_HsAudioOpenResp(h, TRUE);
  Run();
  EXPECT_EQ(g.conn_rsps.back(), (std::pair<uint16_t, uint8_t>{idx2, 0}));
  EXPECT_EQ(g.conn_rsp_params.back().tx_cf.coding_format, 2);
  EXPECT_EQ(g.conn_rsp_params.back().input_bandwidth, 16000u);
}

// The client deregisters with audio up over HCI and the gateway ends RFCOMM before the link's
// end: the block is freed with its link still closing. The audio is reported closed and the
// transport's routing switched off for the link's handle all the same, and the link's later
// end reaches nobody.
TEST_F(HsAudioTest, BlockFreedBeforeItsLinkEndsSwitchesTheAudioOff) {
  auto [h, idx] = AudioUpOverHci();
  UINT16 port = Port(h);
  BTA_HsDeregister(h);
  Run();
  EXPECT_EQ(g.sco_removes.back(), idx);
  g.ports[port].mgmt_cb(PORT_CLOSED, port);
  Run();
  EXPECT_FALSE(Scb(h)->in_use);
  EXPECT_TRUE(Took(BTA_HS_AUDIO_CLOSE_EVT));
  Down(idx);
  EXPECT_FALSE(Took(BTA_HS_AUDIO_CLOSE_EVT));
  Ms(600);
  ASSERT_EQ(ioctls.size(), 2u);
  EXPECT_EQ(ioctls[1].op, USERIAL_OP_SCO_DOWN);
  EXPECT_EQ(ioctls[1].handle, 0x0100 + idx);
}

}  // namespace
