// SCO and eSCO links driven through the device manager's entry points, with the single-threaded
// task service: the parameter bytes of the commands handed to the transport are checked.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "bta/dm/bta_dm_sco_co.h"
#include "bta/sys/bta_sys_int.h"
#include "btm_test_util.h"
#include "fake_gki.h"
#include "l2cap_stack.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "include/hcidefs.h"
#include "stack/hcic/hcimsgs.h"
#include "server/sys/zivo_media_sco.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kAcl = 0x0042;
const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
const BD_ADDR kOther = {0x00, 0x1B, 0xDC, 0x09, 0x09, 0x09};

std::vector<UINT16> g_conn, g_disc;
std::vector<std::pair<UINT8, tBTM_ESCO_EVT_DATA>> g_esco;
std::vector<std::pair<UINT16, UINT8>> g_data;

void ConnCb(UINT16 inx) {
  g_conn.push_back(inx);
}
void DiscCb(UINT16 inx) {
  g_disc.push_back(inx);
}
void EscoCb(UINT8 event, tBTM_ESCO_EVT_DATA *p) {
  g_esco.push_back({event, *p});
}
void DataCb(UINT16 inx, BT_HDR *p, UINT8 status) {
  g_data.push_back({inx, status});
  GKI_freebuf(p);
}

using zivo::btm_test::Wire;

class ScoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartStack();
    btm_acl_init();
    btm_sco_init();
    btm_cb.devcb.local_version.hci_version = 6;
    btm_cb.btm_sco_pkt_types_supported = 0x003F;
    btm_cb.sco_cb.esco_supported = TRUE;
    tACL_CONN *p = &btm_cb.acl_db[0];
    p->in_use = TRUE;
    p->transport = BT_TRANSPORT_BR_EDR;
    p->hci_handle = kAcl;
    memcpy(p->remote_addr, kPeer, 6);
    p->peer_lmp_features[0][5] = 0x60; /* EDR eSCO 2 and 3 Mb/s */
    btm_pm_reset();                    /* no power-mode command in flight */
    btm_pm_sm_alloc(0);
    g_conn.clear();
    g_disc.clear();
    g_esco.clear();
    g_data.clear();
  }
  void TearDown() override { EndStack(); }
  /* A fresh start for the next row of a table. */
  void Restart() {
    TearDown();
    SetUp();
  }
  static void Listen(const BD_ADDR a, UINT16 *p_inx) {
    ASSERT_EQ(BTM_CreateSco((UINT8 *)a, FALSE, 0x003F, p_inx, ConnCb, DiscCb), BTM_CMD_STARTED);
  }
  static void Connect(UINT16 *p_inx) {
    ASSERT_EQ(BTM_CreateSco((UINT8 *)kPeer, TRUE, 0x003F, p_inx, ConnCb, DiscCb), BTM_CMD_STARTED);
  }
};

// The table holds three links; one listener for unknown peers; a listener goes without HCI
// traffic; a collision on an originated link leaves it waiting.
TEST_F(ScoTest, TableLimitsListenersAndRemoval) {
  UINT16 a, b, c, d = 0;
  Listen(NULL, &a);
  EXPECT_EQ(BTM_CreateSco(NULL, FALSE, 0x003F, &d, ConnCb, DiscCb), BTM_BUSY);
  EXPECT_EQ(d, 0xFFFF);
  Listen(kOther, &b);
  EXPECT_EQ(BTM_CreateSco((UINT8 *)kOther, FALSE, 0x003F, &d, ConnCb, DiscCb), BTM_BUSY);
  Connect(&c);
  EXPECT_EQ(Opcodes(TakeCommands()), (std::vector<uint16_t>{0x0428}));
  EXPECT_EQ(BTM_CreateSco(NULL, FALSE, 0x003F, &d, ConnCb, DiscCb), BTM_BUSY);
  BD_ADDR third = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(BTM_CreateSco(third, FALSE, 0x003F, &d, ConnCb, DiscCb), BTM_NO_RESOURCES);
  EXPECT_EQ(d, 0xFFFF);
  EXPECT_EQ(BTM_CreateSco(third, TRUE, 0x003F, &d, ConnCb, DiscCb), BTM_UNKNOWN_ADDR);

  EXPECT_EQ(BTM_RemoveSco(a), BTM_SUCCESS);
  EXPECT_TRUE(TakeCommands().empty());
  EXPECT_EQ(BTM_RemoveSco(a), BTM_UNKNOWN_ADDR);
  EXPECT_EQ(BTM_RemoveSco(3), BTM_UNKNOWN_ADDR);

  /* Collision: nothing changes; another failure ends the link with the callback. */
  btm_sco_connected(0x23, (UINT8 *)kPeer, 0xFFFF, NULL);
  EXPECT_EQ(btm_cb.sco_cb.sco_db[c].state, SCO_ST_CONNECTING);
  EXPECT_TRUE(g_disc.empty());
  EXPECT_EQ(BTM_ReadScoDiscReason(), 0x23);
  EXPECT_EQ(BTM_ReadScoDiscReason(), 0xFFFF);
  btm_sco_connected(0x04, (UINT8 *)kPeer, 0xFFFF, NULL);
  EXPECT_EQ(g_disc, (std::vector<UINT16>{c}));
  EXPECT_EQ(btm_cb.sco_cb.sco_db[c].state, SCO_ST_UNUSED);
}

// On a sniffing link Exit Sniff Mode goes out first; the request follows the Mode Change. A
// role switch pending at the peer defers the request to the role change.
TEST_F(ScoTest, RequestWaitsForActiveModeAndRoleSwitch) {
  btm_cb.pm_mode_db[0].state = 2; /* sniff */
  UINT16 inx;
  Connect(&inx);
  auto cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x0804}));
  EXPECT_EQ(cmds[0].params, (Bytes{0x42, 0x00}));
  EXPECT_EQ(BTM_GetNumScoLinks(), 1);
  btm_sco_chk_pend_unpark(0, 0x0099); /* another link: nothing */
  EXPECT_TRUE(TakeCommands().empty());
  /* The Mode Change event as the controller sends it. */
  ASSERT_TRUE(zivo::test::StackHciEvent(0x14, {0x00, 0x42, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Opcodes(TakeCommands()), (std::vector<uint16_t>{0x0428}));
  EXPECT_EQ(btm_cb.sco_cb.sco_db[inx].state, SCO_ST_CONNECTING);

  btm_sco_connected(0x32, (UINT8 *)kPeer, 0xFFFF, NULL);
  EXPECT_EQ(btm_cb.sco_cb.sco_db[inx].state, SCO_ST_PEND_ROLECHANGE);
  btm_sco_chk_role_switch(0, (UINT8 *)kPeer, HCI_ROLE_MASTER);
  EXPECT_EQ(Opcodes(TakeCommands()), (std::vector<uint16_t>{0x0428}));
  EXPECT_EQ(btm_cb.sco_cb.sco_db[inx].state, SCO_ST_CONNECTING);
}

// The request's form and parameter bytes by what controller and peer support.
TEST_F(ScoTest, ConnectRequestForms) {
  struct Case {
    const char *name;
    bool enhanced, esco;
    uint8_t peer_edr; /* byte 5 of the peer's features */
    uint8_t route;
    uint16_t opcode;
    size_t len;
    uint16_t types; /* the types field of the command */
  } cases[] = {
      {"enhanced", true, true, 0x60, 0, 0x043D, 59, 0x003F},
      {"legacy", false, true, 0x60, 1, 0x0428, 17, 0x003F},
      {"no 2 Mb/s", false, true, 0x40, 1, 0x0428, 17, 0x017F},
      {"no EDR eSCO", false, true, 0x00, 1, 0x0428, 17, 0x03FF},
      {"no eSCO", false, false, 0x60, 1, 0x0407, 4, 0x00E0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Restart();
    btm_cb.devcb.supported_cmds[29] = k.enhanced ? 0x08 : 0;
    btm_cb.sco_cb.esco_supported = k.esco;
    btm_cb.sco_cb.sco_route = k.route;
    btm_cb.acl_db[0].peer_lmp_features[0][5] = k.peer_edr;
    UINT16 inx;
    Connect(&inx);
    auto cmds = TakeCommands();
    ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{k.opcode}));
    const Bytes &p = cmds[0].params;
    ASSERT_EQ(p.size(), k.len);
    EXPECT_EQ(p[0] | p[1] << 8, kAcl);
    if (k.opcode == 0x0428) {
      /* tx/rx bandwidth 8000, latency 0x000C, voice 0x0060, effort 2 */
      EXPECT_EQ(Bytes(p.begin() + 2, p.begin() + 15),
                (Bytes{0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 0x0C, 0x00, 0x60, 0x00, 0x02}));
      EXPECT_EQ(p[15] | p[16] << 8, k.types);
      /* The entry keeps the types it sent. */
      EXPECT_EQ(btm_cb.sco_cb.sco_db[inx].esco.setup.packet_types, k.types);
    } else if (k.opcode == 0x043D) {
      EXPECT_EQ(p[2] | p[3] << 8 | p[4] << 16 | p[5] << 24, 8000); /* tx bandwidth */
      EXPECT_EQ(p[10], 0x02);                                      /* tx coding format CVSD */
      EXPECT_EQ(p[50], k.route);                                   /* input data path */
      EXPECT_EQ(p[51], k.route);                                   /* output data path */
      EXPECT_EQ(p[54] | p[55] << 8, 0x000C);                       /* max latency */
      EXPECT_EQ(p[56] | p[57] << 8, k.types);
      EXPECT_EQ(p[58], 2); /* retransmission effort */
      /* The entry keeps its own types. */
      EXPECT_EQ(btm_cb.sco_cb.sco_db[inx].esco.setup.packet_types, 0x003F);
    } else {
      EXPECT_EQ(p[2] | p[3] << 8, k.types);
    }
  }
}

// Incoming requests: only a listener for that peer takes one; its callback or the defaults
// answer it.
TEST_F(ScoTest, IncomingRequestsAreTakenByTheirListenerOnly) {
  UINT16 any, mine;
  Listen(NULL, &any);
  const DEV_CLASS dc = {0x20, 0x04, 0x04};
  btm_sco_conn_req((UINT8 *)kPeer, (UINT8 *)dc, HCI_LINK_TYPE_ESCO);
  auto cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x042A}));
  Bytes want = Wire(kPeer);
  want.push_back(0x0D);
  EXPECT_EQ(cmds[0].params, want);
  EXPECT_EQ(btm_cb.sco_cb.sco_db[any].state, SCO_ST_LISTENING);

  /* Without eSCO support the rejection is Reject Connection Request. */
  btm_cb.sco_cb.esco_supported = FALSE;
  btm_sco_conn_req((UINT8 *)kPeer, (UINT8 *)dc, HCI_LINK_TYPE_SCO);
  EXPECT_EQ(Opcodes(TakeCommands()), (std::vector<uint16_t>{0x040A}));
  btm_cb.sco_cb.esco_supported = TRUE;

  /* A listener with an eSCO callback gets event 2 and answers itself. */
  Listen(kPeer, &mine);
  ASSERT_EQ(BTM_RegForEScoEvts(mine, EscoCb), BTM_SUCCESS);
  btm_sco_conn_req((UINT8 *)kPeer, (UINT8 *)dc, HCI_LINK_TYPE_ESCO);
  EXPECT_TRUE(TakeCommands().empty());
  ASSERT_EQ(g_esco.size(), 1u);
  EXPECT_EQ(g_esco[0].first, BTM_ESCO_CONN_REQ_EVT);
  EXPECT_EQ(g_esco[0].second.conn_evt.sco_inx, mine);
  EXPECT_EQ(g_esco[0].second.conn_evt.link_type, HCI_LINK_TYPE_ESCO);
  EXPECT_EQ(memcmp(g_esco[0].second.conn_evt.dev_class, dc, 3), 0);
  BTM_EScoConnRsp(mine, 0, NULL);
  cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x0429}));
  EXPECT_EQ(cmds[0].params.size(), 21u);
  EXPECT_EQ(btm_cb.sco_cb.sco_db[mine].state, SCO_ST_CONNECTING);

  /* Connected: the link's facts come from the event; removal sends Disconnect 0x13. */
  tBTM_ESCO_DATA data = {};
  memcpy(data.bd_addr, kPeer, 6);
  data.link_type = HCI_LINK_TYPE_ESCO;
  data.rx_pkt_len = 60;
  btm_sco_connected(0, (UINT8 *)kPeer, 0x0101, &data);
  EXPECT_EQ(g_conn, (std::vector<UINT16>{mine}));
  EXPECT_EQ(BTM_ReadScoHandle(mine), 0x0101);
  tBTM_ESCO_DATA read;
  EXPECT_EQ(BTM_ReadEScoLinkParms(BTM_FIRST_ACTIVE_SCO_INDEX, &read), BTM_SUCCESS);
  EXPECT_EQ(read.rx_pkt_len, 60);
  /* A failed change keeps the link's facts and still reports. */
  btm_esco_proc_conn_chg(0x0C, 0x0101, 0, 0, 0, 0);
  ASSERT_EQ(g_esco.size(), 2u);
  EXPECT_EQ(g_esco[1].second.chg_evt.hci_status, 0x0C);
  EXPECT_EQ(btm_cb.sco_cb.sco_db[mine].esco.data.rx_pkt_len, 60);
  EXPECT_EQ(BTM_RemoveSco(mine), BTM_CMD_STARTED);
  cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x0406}));
  EXPECT_EQ(cmds[0].params, (Bytes{0x01, 0x01, 0x13}));
  EXPECT_TRUE(btm_sco_removed(0x0101, 0x16));
  EXPECT_EQ(g_disc, (std::vector<UINT16>{mine}));
  EXPECT_EQ(BTM_ReadScoDiscReason(), 0x16);
}

// A voice link reported on a handle an ACL link holds is taken as failed: no voice link on
// it, so that its end never tears the ACL link down; the listener keeps listening.
TEST_F(ScoTest, VoiceLinkOnAnAclHandleIsRefused) {
  UINT16 mine;
  Listen(kPeer, &mine);
  tBTM_ESCO_DATA data = {};
  memcpy(data.bd_addr, kPeer, 6);
  data.link_type = HCI_LINK_TYPE_ESCO;
  btm_sco_connected(0, (UINT8 *)kPeer, kAcl, &data);
  EXPECT_TRUE(g_conn.empty());
  EXPECT_FALSE(btm_is_sco_active(kAcl));
  EXPECT_NE(BTM_ReadScoHandle(mine), kAcl);
  EXPECT_FALSE(btm_sco_removed(kAcl, 0x16));
  EXPECT_EQ(btm_cb.sco_cb.sco_db[mine].state, SCO_ST_LISTENING);
}

// A voice link completes again on the handle a voice link holds. The controller re-reporting
// that very link (same peer, same handle) leaves it as it is, and the peer's entry still waiting
// keeps waiting for its own completion. Another peer's link on that handle cannot be told apart
// from the holder: it fails (that peer's listener listens on), the handle is disconnected, and
// the holder ends at the Disconnection Complete, its user told.
TEST_F(ScoTest, VoiceLinkReportedOnAHeldVoiceHandle) {
  struct {
    const char *name;
    const UINT8 *peer;
    bool ends_holder;
  } cases[] = {{"the same link again", kPeer, false}, {"another peer's", kOther, true}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    UINT16 first, second;
    Connect(&first);
    btm_sco_connected(HCI_SUCCESS, (UINT8 *)kPeer, 0x0101, NULL);
    ASSERT_EQ(g_conn, (std::vector<UINT16>{first}));
    if (c.peer == kPeer)
      Connect(&second);
    else
      Listen(c.peer, &second);
    TakeCommands();
    btm_sco_connected(HCI_SUCCESS, (UINT8 *)c.peer, 0x0101, NULL);
    EXPECT_EQ(g_conn, (std::vector<UINT16>{first}));
    auto cmds = TakeCommands();
    if (!c.ends_holder) {
      EXPECT_TRUE(g_disc.empty());
      EXPECT_TRUE(cmds.empty());
      EXPECT_EQ(btm_cb.sco_cb.sco_db[first].state, SCO_ST_CONNECTED);
      EXPECT_EQ(btm_cb.sco_cb.sco_db[second].state, SCO_ST_CONNECTING);
      EXPECT_EQ(BTM_ReadScoHandle(first), 0x0101);
      /* The waiting entry's own link comes on its own handle. */
      btm_sco_connected(HCI_SUCCESS, (UINT8 *)kPeer, 0x0102, NULL);
      EXPECT_EQ(g_conn, (std::vector<UINT16>{first, second}));
      EXPECT_EQ(BTM_ReadScoHandle(second), 0x0102);
    } else {
      /* The other peer's listener keeps listening. */
      EXPECT_EQ(btm_cb.sco_cb.sco_db[second].state, SCO_ST_LISTENING);
      ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x0406}));
      EXPECT_EQ(cmds[0].params, (Bytes{0x01, 0x01, 0x13}));
      EXPECT_TRUE(g_disc.empty());
      EXPECT_TRUE(btm_sco_removed(0x0101, 0x16));
      EXPECT_EQ(g_disc, (std::vector<UINT16>{first}));
      EXPECT_EQ(btm_cb.sco_cb.sco_db[first].state, SCO_ST_UNUSED);
    }
    Restart();
  }
}

// A voice link's commands still waiting for the command window when it ends (a change of its
// parameters, our Disconnect) never go out on its handle, which the controller may give to the
// next link.
TEST_F(ScoTest, QueuedCommandsOfAnEndedVoiceLinkAreNotSent) {
  UINT16 inx;
  Connect(&inx);
  btm_sco_connected(HCI_SUCCESS, (UINT8 *)kPeer, 0x0101, NULL);
  TakeCommands();
  btu_cb.hci_cmd_cb[0].cmd_window = 0;
  tBTM_CHG_ESCO_PARAMS parms = {0x000C, 0x003F, 2};
  ASSERT_EQ(BTM_ChangeEScoLinkParms(inx, &parms), BTM_CMD_STARTED);
  ASSERT_EQ(BTM_RemoveSco(inx), BTM_CMD_STARTED);
  EXPECT_TRUE(TakeCommands().empty());
  ASSERT_TRUE(zivo::test::StackHciEvent(0x05, {0x00, 0x01, 0x01, 0x08}));
  EXPECT_EQ(g_disc, (std::vector<UINT16>{inx}));
  ASSERT_TRUE(zivo::test::StackHciEvent(0x0F, {0x00, 250, 0x00, 0x00})); /* the window opens */
  EXPECT_TRUE(TakeCommands().empty());
}

// Our answer to a peer's voice link request still waiting for the command window when the
// peer's ACL link ends never goes out: on a controller without eSCO it is the one command that
// also answers an ACL link request, and would take or refuse the peer's next one.
TEST_F(ScoTest, QueuedAnswerToAVoiceRequestOfAnEndedLinkIsNotSent) {
  struct Case {
    const char *name;
    uint16_t def_types;
    uint16_t opcode;
  } cases[] = {
      {"accepted", 0x03BF, 0x0409},
      {"refused", 0x03F8, 0x040A},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Restart();
    btm_cb.devcb.local_version.hci_version = 1;
    btm_cb.sco_cb.esco_supported = FALSE;
    btm_cb.sco_cb.def_esco_parms.packet_types = k.def_types;
    UINT16 inx;
    Listen(kPeer, &inx);
    btu_cb.hci_cmd_cb[0].cmd_window = 0;
    btm_sco_conn_req((UINT8 *)kPeer, NULL, HCI_LINK_TYPE_SCO);
    EXPECT_TRUE(TakeCommands().empty());
    btm_acl_removed((UINT8 *)kPeer, BT_TRANSPORT_BR_EDR);
    ASSERT_TRUE(zivo::test::StackHciEvent(0x0F, {0x00, 250, 0x00, 0x00})); /* the window opens */
    for (const Cmd &c : TakeCommands()) {
      EXPECT_NE(c.opcode, k.opcode);
    }
  }
}

// The same with no command buffer free: the holder's Disconnect is kept and goes out once a
// buffer is free, once; a holder that ends first (its Disconnection Complete from the peer) has
// nothing sent on its handle, which may by then serve the next link; a holder its user takes
// down meanwhile gets no second Disconnect.
TEST_F(ScoTest, HeldVoiceHandlesDisconnectWaitsForABuffer) {
  for (int row : {0, 1, 2}) {
    bool ends_first = row == 1, removed = row == 2;
    SCOPED_TRACE(ends_first ? "holder ends first"
                            : (removed ? "holder taken down meanwhile" : "buffer comes first"));
    UINT16 first, second;
    Connect(&first);
    btm_sco_connected(HCI_SUCCESS, (UINT8 *)kPeer, 0x0101, NULL);
    Listen(kOther, &second);
    TakeCommands();
    zivo::fake::SetPoolLimit(HCI_CMD_POOL_ID, 0);
    btm_sco_connected(HCI_SUCCESS, (UINT8 *)kOther, 0x0101, NULL);
    EXPECT_TRUE(TakeCommands().empty());
    if (ends_first) {
      EXPECT_TRUE(btm_sco_removed(0x0101, 0x13));
    }
    zivo::fake::SetPoolLimit(HCI_CMD_POOL_ID, -1);
    if (removed) {
      EXPECT_EQ(BTM_RemoveSco(first), BTM_CMD_STARTED);
    }
    btu_process_pend();
    btu_process_pend();
    auto cmds = TakeCommands();
    if (ends_first) {
      EXPECT_TRUE(cmds.empty());
    } else {
      ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x0406}));
      EXPECT_EQ(cmds[0].params, (Bytes{0x01, 0x01, 0x13}));
      EXPECT_EQ(btm_cb.sco_cb.sco_db[first].state, SCO_ST_DISCONNECTING);
    }
    Restart();
  }
}

// A link whose set-up was given up (its entry removed before the controller answered) still
// completes: the completion goes to the entry now waiting for that peer, and the link that then
// completes with no entry to take it is ended, not left up with nobody to end it.
TEST_F(ScoTest, LinkCompletingWithNoEntryToTakeItIsEnded) {
  UINT16 first, second;
  Connect(&first);
  EXPECT_EQ(BTM_RemoveSco(first), BTM_SUCCESS);
  Connect(&second);
  TakeCommands();
  btm_sco_connected(HCI_SUCCESS, (UINT8 *)kPeer, 0x0101, NULL);
  EXPECT_EQ(g_conn, (std::vector<UINT16>{second}));
  EXPECT_TRUE(TakeCommands().empty());
  btm_sco_connected(HCI_SUCCESS, (UINT8 *)kPeer, 0x0102, NULL);
  EXPECT_EQ(g_conn, (std::vector<UINT16>{second}));
  auto cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x0406}));
  EXPECT_EQ(cmds[0].params, (Bytes{0x02, 0x01, 0x13}));
  /* Its end reaches no entry; the held link stays. */
  EXPECT_FALSE(btm_sco_removed(0x0102, 0x16));
  EXPECT_TRUE(g_disc.empty());
  EXPECT_EQ(BTM_ReadScoHandle(second), 0x0101);
}

// Without a callback the defaults answer: by command set and HCI version.
TEST_F(ScoTest, DefaultAnswers) {
  struct Case {
    const char *name;
    uint8_t hci_version;
    bool enhanced;
    uint8_t link_type;
    uint16_t def_types;
    uint16_t opcode;
    size_t len;
  } cases[] = {
      {"legacy accept", 6, false, HCI_LINK_TYPE_ESCO, 0x03BF, 0x0429, 21},
      {"enhanced accept", 6, true, HCI_LINK_TYPE_ESCO, 0x03BF, 0x043E, 63},
      {"old controller", 1, false, HCI_LINK_TYPE_SCO, 0x03BF, 0x0409, 7},
      {"no eSCO type", 6, false, HCI_LINK_TYPE_ESCO, 0x03C7, 0x042A, 7},
      {"no SCO type", 6, false, HCI_LINK_TYPE_SCO, 0x03F8, 0x042A, 7},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Restart();
    btm_cb.devcb.local_version.hci_version = k.hci_version;
    btm_cb.devcb.supported_cmds[29] = k.enhanced ? 0x10 : 0;
    btm_cb.sco_cb.def_esco_parms.packet_types = k.def_types;
    UINT16 inx;
    Listen(kPeer, &inx);
    btm_sco_conn_req((UINT8 *)kPeer, NULL, k.link_type);
    auto cmds = TakeCommands();
    ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{k.opcode}));
    EXPECT_EQ(cmds[0].params.size(), k.len);
    EXPECT_EQ(Bytes(cmds[0].params.begin(), cmds[0].params.begin() + 6), Wire(kPeer));
    if (k.opcode == 0x0409) {
      EXPECT_EQ(cmds[0].params[6], HCI_ROLE_MASTER);
    }
    if (k.opcode == 0x042A) {
      EXPECT_EQ(cmds[0].params[6], 0x0D);
      EXPECT_EQ(btm_cb.sco_cb.sco_db[inx].state, SCO_ST_LISTENING);
    } else {
      EXPECT_EQ(btm_cb.sco_cb.sco_db[inx].state, SCO_ST_CONNECTING);
    }
  }
}

// Voice over HCI: the header is written in front, long data is cut, short room refused, and
// incoming data reaches the data callback with the packet status.
TEST_F(ScoTest, VoiceDataOverHci) {
  UINT16 inx;
  Connect(&inx);
  TakeCommands();
  tBTM_ESCO_DATA data = {};
  memcpy(data.bd_addr, kPeer, 6);
  btm_sco_connected(0, (UINT8 *)kPeer, 0x0101, &data);

  auto make = [](uint16_t offset, uint16_t len) {
    BT_HDR *p = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + offset + len);
    p->offset = offset;
    p->len = len;
    p->event = 0;
    p->layer_specific = 0;
    memset((UINT8 *)(p + 1) + offset, 0xA5, len);
    return p;
  };
  /* Without a data callback the link does not take data. */
  EXPECT_EQ(BTM_WriteScoData(inx, make(8, 10)), BTM_UNKNOWN_ADDR);
  btm_cb.sco_cb.p_data_cb = DataCb;
  EXPECT_EQ(BTM_WriteScoData(inx, make(8, 300)), BTM_SCO_BAD_LENGTH);
  BT_HDR *p = zivo::fake::ReadMbox(HCISU_TASK, TASK_MBOX_2);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->event, BT_EVT_TO_LM_HCI_SCO);
  ASSERT_EQ(p->len, 243);
  const UINT8 *d = (const UINT8 *)(p + 1) + p->offset;
  EXPECT_EQ(Bytes(d, d + 4), (Bytes{0x01, 0x01, 240, 0xA5}));
  GKI_freebuf(p);
  EXPECT_EQ(BTM_WriteScoData(inx, make(2, 10)), BTM_ILLEGAL_VALUE);
  EXPECT_EQ(BTM_WriteScoData(inx, make(3, 10)), BTM_SUCCESS);
  EXPECT_EQ(zivo::fake::MboxCount(HCISU_TASK, TASK_MBOX_2), 1u);
  EXPECT_EQ(BTM_WriteScoData(7, make(8, 10)), BTM_UNKNOWN_ADDR);

  /* Incoming: handle 0x101 with status bits 2 (no data); a short or foreign packet is freed. */
  for (Bytes in : {Bytes{0x01, 0x21, 2, 7, 7}, Bytes{0x01, 0x01}, Bytes{0x02, 0x01, 0}}) {
    BT_HDR *m = make(0, (uint16_t)in.size());
    memcpy(m + 1, in.data(), in.size());
    btm_route_sco_data(m);
  }
  EXPECT_EQ(g_data, (std::vector<std::pair<UINT16, UINT8>>{{inx, BTM_SCO_DATA_NONE}}));
}

// Voice over HCI handed to the platform's call-out (header and 60 bytes each; the client keeps
// its uplink ring filled). Before a link's opening (the controller's first packets after
// Synchronous Connection Complete come before the profile opens the link; the first link since
// start-up may open while the route is 0) and between one link's close and the next opening,
// the uplink is neither filled nor reported: nothing is written outside a buffer, and no
// readiness reaches a profile for a link that is not open. An opening with the HCI route starts
// the uplink empty; its buffers are whole 240-byte buffers of the voice pool holding the
// client's audio, reported with the opening's event and handle.
TEST_F(ScoTest, UplinkOnlyBetweenALinksOpeningAndItsClose) {
  VoiceUplink().clear();
  VoiceDownlink().clear();
  auto voice = [](int packets) {
    for (int i = 0; i < packets; i++) {
      BT_HDR *p = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + 63);
      p->offset = 0;
      p->len = 63;
      UINT8 *d = (UINT8 *)(p + 1);
      d[0] = 0x01;
      d[1] = 0x01;
      d[2] = 60;
      memset(d + 3, 0x33, 60);
      VoiceUplink().insert(VoiceUplink().end(), 60, 0x55);
      bta_dm_sco_co_in_data(p, 0);
    }
  };
  auto uplink = [] {
    size_t n = 0;
    for (;;) {
      BT_HDR *p = NULL;
      bta_dm_sco_co_out_data(&p);
      if (p == NULL)
        return n;
      EXPECT_EQ(GKI_get_buf_size(p), GKI_BUF6_SIZE);
      EXPECT_EQ(p->len, ZIVO_SCO_BUF_SIZE);
      EXPECT_EQ(p->offset, ZIVO_SCO_HDR_SIZE);
      const UINT8 *d = (const UINT8 *)(p + 1) + p->offset;
      EXPECT_EQ(Bytes(d, d + p->len), Bytes(ZIVO_SCO_BUF_SIZE, 0x55));
      GKI_freebuf(p);
      n++;
    }
  };
  auto ready = [] {
    size_t n = 0;
    while (BT_HDR *p = zivo::fake::ReadMbox(bta_sys_cb.task_id, p_bta_sys_cfg->mbox)) {
      EXPECT_EQ(p->event, 0x0515);
      EXPECT_EQ(p->layer_specific, 2);
      GKI_freebuf(p);
      n++;
    }
    return n;
  };
  zivo_sco_set_route(ZIVO_SCO_ROUTE_PCM);
  bta_dm_sco_co_open(2, 240, 0x0515);  // refused by the route: nothing opens
  zivo_sco_set_route(ZIVO_SCO_ROUTE_HCI);
  voice(8);
  EXPECT_EQ(uplink(), 0u);
  EXPECT_EQ(ready(), 0u);
  EXPECT_EQ(VoiceDownlink(), Bytes(8 * 60, 0x33));

  VoiceUplink().assign(60, 0x77);  // left over before the link
  bta_dm_sco_co_open(2, 240, 0x0515);
  voice(8);
  EXPECT_EQ(uplink(), 2u);
  EXPECT_GE(ready(), 1u);
  bta_dm_sco_co_close();

  voice(8);
  EXPECT_EQ(uplink(), 0u);
  EXPECT_EQ(ready(), 0u);
  zivo_sco_set_route(ZIVO_SCO_ROUTE_PCM);
}

}  // namespace
