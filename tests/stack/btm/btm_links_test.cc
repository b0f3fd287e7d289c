// Two or more ACL links at once, driven by the events a controller sends through the stack's
// event dispatcher: what one peer's events do must stay on that peer's link, and a link slot
// that is taken again starts clean.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "btm_test_util.h"
#include "fake_gki.h"
#include "l2cap_stack.h"
#include "include/hcidefs.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/qlmr/qlmr_int.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct BlEvent {
  UINT8 event;
  BD_ADDR bda; /* role changes */
  UINT8 new_role, hci_status;
};
std::vector<BlEvent> g_bl;
std::vector<tBTM_ROLE_SWITCH_CMPL> g_rs;
std::vector<tBTM_CHANGE_KEY_CMPL> g_key;
std::vector<UINT16> g_sco_up, g_sco_down;
struct RssiAlert {
  BD_ADDR bda;
  UINT8 alert;
  INT8 rssi;
};
std::vector<RssiAlert> g_rssi;
/* Name reads: the requester's completions, and what the security layer's name notifications
 * said (address, name). */
std::vector<tBTM_REMOTE_DEV_NAME> g_names;
std::vector<std::pair<Bytes, std::string>> g_notified;

void BlCb(tBTM_BL_EVENT_DATA *p) {
  BlEvent e = {p->event, {}, 0, 0};
  if (p->event == BTM_BL_ROLE_CHG_EVT) {
    memcpy(e.bda, p->role_chg.p_bda, 6);
    e.new_role = p->role_chg.new_role;
    e.hci_status = p->role_chg.hci_status;
  }
  g_bl.push_back(e);
}
void RsCb(void *p) {
  g_rs.push_back(*(tBTM_ROLE_SWITCH_CMPL *)p);
}
void KeyCb(void *p) {
  g_key.push_back(*(tBTM_CHANGE_KEY_CMPL *)p);
}
void ScoUp(UINT16 inx) {
  g_sco_up.push_back(inx);
}
void ScoDown(UINT16 inx) {
  g_sco_down.push_back(inx);
}
void RssiCb(BD_ADDR bda, UINT8 alert, INT8 rssi) {
  RssiAlert a;
  memcpy(a.bda, bda, 6);
  a.alert = alert;
  a.rssi = rssi;
  g_rssi.push_back(a);
}

void NameCb(void *p) {
  g_names.push_back(*(tBTM_REMOTE_DEV_NAME *)p);
}
void NotifyCb(BD_ADDR bda, DEV_CLASS, UINT8 *bd_name) {
  g_notified.push_back({Bytes(bda, bda + 6), std::string((const char *)bd_name)});
}

using zivo::btm_test::Cat;
using zivo::btm_test::Le16;
using zivo::btm_test::Wire;
/* An event: code, length, parameters. */
void Event(uint8_t code, const Bytes &params) {
  ASSERT_TRUE(zivo::test::StackHciEvent(code, params));
}
void CommandStatus(uint16_t opcode, uint8_t status) {
  Event(0x0F, Cat({{status, 250}, Le16(opcode)})); /* the window stays open */
}
void RoleChange(const BD_ADDR a, uint8_t status, uint8_t role) {
  Event(0x12, Cat({{status}, Wire(a), {role}}));
}
void ModeChange(uint16_t handle, uint8_t mode, uint16_t interval) {
  Event(0x14, Cat({{0}, Le16(handle), {mode}, Le16(interval)}));
}

bool Sent(const std::vector<Cmd> &cmds, uint16_t opcode, const Bytes &params) {
  return std::any_of(cmds.begin(), cmds.end(),
                     [&](const Cmd &c) { return c.opcode == opcode && c.params == params; });
}

const uint16_t kA = 0x0001, kB = 0x0002;

class BtmLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartStack();
    btm_acl_init();
    btm_sec_init(4);
    btm_sco_init();
    btm_pm_reset(); /* no power-mode command in flight */
    memset(&btm_ble_qlmr_cb, 0, sizeof(btm_ble_qlmr_cb));
    /* Local controller: role switch, sniff, encryption pause. */
    btm_cb.devcb.local_lmp_features[0][0] = 0x20 | 0x80;
    btm_cb.devcb.local_lmp_features[0][5] = 0x04;
    ASSERT_EQ(BTM_RegBusyLevelNotif(BlCb, NULL, BTM_BL_ROLE_CHG_MASK), BTM_SUCCESS);
    Addr(a_, 0x0A);
    Addr(b_, 0x0B);
    g_bl.clear();
    g_rs.clear();
    g_key.clear();
    g_sco_up.clear();
    g_sco_down.clear();
    g_rssi.clear();
    g_names.clear();
    g_notified.clear();
  }
  void TearDown() override { EndStack(); }

  static void Addr(BD_ADDR a, uint8_t last) {
    const BD_ADDR base = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x00};
    memcpy(a, base, 6);
    a[5] = last;
  }
  /* A BR/EDR link up as master, the peer's features read (no encryption pause); the
   * controller has taken every command sent for it. */
  static void LinkUp(BD_ADDR a, uint16_t handle) {
    btm_acl_created(a, NULL, NULL, handle, HCI_ROLE_MASTER, BT_TRANSPORT_BR_EDR);
    for (const Cmd &c : TakeCommands())
      CommandStatus(c.opcode, 0);
    Event(0x0B, Cat({{0}, Le16(handle), {0x20, 0, 0, 0, 0, 0, 0, 0}}));
    TakeCommands();
    g_bl.clear();
  }
  /* The same with L2CAP's link block, connected; null when no block was free. */
  static tL2C_LCB *L2capLinkUp(BD_ADDR a, uint16_t handle) {
    l2c_init();
    tL2C_LCB *p_lcb = l2cu_allocate_lcb(a, FALSE, BT_TRANSPORT_BR_EDR);
    if (p_lcb == nullptr)
      return nullptr;
    p_lcb->handle = handle;
    p_lcb->link_state = LST_CONNECTED;
    LinkUp(a, handle);
    return p_lcb;
  }
  static void Encrypted(BD_ADDR a) {
    tBTM_SEC_DEV_REC *p_rec = btm_find_dev(a);
    ASSERT_NE(p_rec, nullptr);
    p_rec->sec_flags |= BTM_SEC_FLAG_ENCRYPTED;
  }

  BD_ADDR a_, b_;
};

// We ask a switch on A; peer B switches on its own link meanwhile. B's Role Change updates B's
// link and raises B's event; A's caller hears A's result, with A's address.
TEST_F(BtmLinksTest, AnotherPeersRoleChangeLeavesThePendingSwitchAlone) {
  LinkUp(a_, kA);
  LinkUp(b_, kB);
  ASSERT_EQ(BTM_SwitchRole(a_, HCI_ROLE_SLAVE, RsCb), BTM_CMD_STARTED);
  EXPECT_TRUE(Sent(TakeCommands(), 0x080B, Cat({Wire(a_), {HCI_ROLE_SLAVE}})));
  CommandStatus(0x080B, 0);

  RoleChange(b_, 0, HCI_ROLE_SLAVE);
  EXPECT_TRUE(g_rs.empty());
  UINT8 role = 0xFF;
  EXPECT_EQ(BTM_GetRole(b_, &role), BTM_SUCCESS);
  EXPECT_EQ(role, HCI_ROLE_SLAVE);
  EXPECT_EQ(BTM_GetRole(a_, &role), BTM_SUCCESS);
  EXPECT_EQ(role, HCI_ROLE_MASTER);
  ASSERT_EQ(g_bl.size(), 1u);
  EXPECT_EQ(g_bl[0].event, BTM_BL_ROLE_CHG_EVT);
  EXPECT_EQ(memcmp(g_bl[0].bda, b_, 6), 0);
  EXPECT_EQ(g_bl[0].new_role, HCI_ROLE_SLAVE);

  RoleChange(a_, 0, HCI_ROLE_SLAVE);
  ASSERT_EQ(g_rs.size(), 1u);
  EXPECT_EQ(memcmp(g_rs[0].remote_bd_addr, a_, 6), 0);
  EXPECT_EQ(g_rs[0].role, HCI_ROLE_SLAVE);
  EXPECT_EQ(g_rs[0].hci_status, 0);
  /* Another switch may start now. */
  EXPECT_EQ(BTM_SwitchRole(b_, HCI_ROLE_MASTER, RsCb), BTM_CMD_STARTED);
}

// The same with B's switch asked without a caller on an encrypted link: it runs with encryption
// off, and when encryption is back B's event carries B's own address and result, not the record
// of A's waiting caller.
TEST_F(BtmLinksTest, AnotherPeersSwitchWithEncryptionOffReportsItsOwnResult) {
  LinkUp(a_, kA);
  LinkUp(b_, kB);
  Encrypted(b_);
  ASSERT_EQ(BTM_SwitchRole(a_, HCI_ROLE_SLAVE, RsCb), BTM_CMD_STARTED);
  TakeCommands();
  CommandStatus(0x080B, 0);
  ASSERT_EQ(BTM_SwitchRole(b_, HCI_ROLE_SLAVE, NULL), BTM_CMD_STARTED);
  EXPECT_TRUE(Sent(TakeCommands(), 0x0413, Cat({Le16(kB), {0x00}})));
  Event(0x08, Cat({{0}, Le16(kB), {0}}));
  EXPECT_TRUE(Sent(TakeCommands(), 0x080B, Cat({Wire(b_), {HCI_ROLE_SLAVE}})));
  RoleChange(b_, 0, HCI_ROLE_SLAVE);
  EXPECT_TRUE(Sent(TakeCommands(), 0x0413, Cat({Le16(kB), {0x01}})));
  Event(0x08, Cat({{0}, Le16(kB), {1}}));
  EXPECT_TRUE(g_rs.empty());
  ASSERT_EQ(g_bl.size(), 1u);
  EXPECT_EQ(memcmp(g_bl[0].bda, b_, 6), 0);
  EXPECT_EQ(g_bl[0].new_role, HCI_ROLE_SLAVE);
  EXPECT_EQ(g_bl[0].hci_status, 0);

  RoleChange(a_, 0x23, HCI_ROLE_MASTER);
  ASSERT_EQ(g_rs.size(), 1u);
  EXPECT_EQ(memcmp(g_rs[0].remote_bd_addr, a_, 6), 0);
  EXPECT_EQ(g_rs[0].hci_status, 0x23);
}

// A switch or link-key change on an encrypted link whose Set Connection Encryption is refused
// (encryption off for a switch, encryption on again after it, encryption off for a key change)
// ends there: the caller hears the refusal's status, and the next switch or change, on that link
// or another, is taken.
TEST_F(BtmLinksTest, RefusedEncryptionCommandEndsTheSwitchOrKeyChange) {
  LinkUp(a_, kA);
  LinkUp(b_, kB);
  Encrypted(a_);
  Encrypted(b_);

  ASSERT_EQ(BTM_SwitchRole(a_, HCI_ROLE_SLAVE, RsCb), BTM_CMD_STARTED);
  EXPECT_TRUE(Sent(TakeCommands(), 0x0413, Cat({Le16(kA), {0x00}})));
  CommandStatus(0x0413, 0x0C);
  ASSERT_EQ(g_rs.size(), 1u);
  EXPECT_EQ(memcmp(g_rs[0].remote_bd_addr, a_, 6), 0);
  EXPECT_EQ(g_rs[0].hci_status, 0x0C);
  EXPECT_TRUE(TakeCommands().empty()) << "no switch after a refused encryption off";

  g_rs.clear();
  ASSERT_EQ(BTM_SwitchRole(b_, HCI_ROLE_SLAVE, RsCb), BTM_CMD_STARTED);
  EXPECT_TRUE(Sent(TakeCommands(), 0x0413, Cat({Le16(kB), {0x00}})));
  CommandStatus(0x0413, 0);
  Event(0x08, Cat({{0}, Le16(kB), {0}}));
  EXPECT_TRUE(Sent(TakeCommands(), 0x080B, Cat({Wire(b_), {HCI_ROLE_SLAVE}})));
  CommandStatus(0x080B, 0);
  RoleChange(b_, 0, HCI_ROLE_SLAVE);
  EXPECT_TRUE(Sent(TakeCommands(), 0x0413, Cat({Le16(kB), {0x01}})));
  EXPECT_TRUE(g_rs.empty());
  CommandStatus(0x0413, 0x0C);
  ASSERT_EQ(g_rs.size(), 1u);
  EXPECT_EQ(memcmp(g_rs[0].remote_bd_addr, b_, 6), 0);
  EXPECT_EQ(g_rs[0].hci_status, 0x0C);

  ASSERT_EQ(BTM_ChangeLinkKey(a_, KeyCb), BTM_CMD_STARTED);
  EXPECT_TRUE(Sent(TakeCommands(), 0x0413, Cat({Le16(kA), {0x00}})));
  CommandStatus(0x0413, 0x0C);
  ASSERT_EQ(g_key.size(), 1u);
  EXPECT_EQ(memcmp(g_key[0].remote_bd_addr, a_, 6), 0);
  EXPECT_EQ(g_key[0].hci_status, 0x0C);
  EXPECT_TRUE(TakeCommands().empty()) << "no key change after a refused encryption off";

  /* Nothing is left pending: new procedures on both links are taken. */
  EXPECT_EQ(BTM_SwitchRole(a_, HCI_ROLE_SLAVE, RsCb), BTM_CMD_STARTED);
  EXPECT_EQ(BTM_ChangeLinkKey(b_, KeyCb), BTM_CMD_STARTED);
}

// Link-key changes on two links: the caller waiting on A hears only A's completion, with A's
// address; a change on B asked without a callback, and B's completion, leave it alone; a
// second caller is refused while one waits.
TEST_F(BtmLinksTest, LinkKeyChangeCallerHearsOnlyItsOwnLink) {
  LinkUp(a_, kA);
  LinkUp(b_, kB);
  ASSERT_EQ(BTM_ChangeLinkKey(a_, KeyCb), BTM_CMD_STARTED);
  EXPECT_EQ(BTM_ChangeLinkKey(b_, KeyCb), BTM_BUSY);
  ASSERT_EQ(BTM_ChangeLinkKey(b_, NULL), BTM_CMD_STARTED);
  auto cmds = TakeCommands();
  EXPECT_TRUE(Sent(cmds, 0x0415, Le16(kA)));
  EXPECT_TRUE(Sent(cmds, 0x0415, Le16(kB)));
  Event(0x09, Cat({{0}, Le16(kB)}));
  EXPECT_TRUE(g_key.empty());
  Event(0x09, Cat({{0x05}, Le16(kA)}));
  ASSERT_EQ(g_key.size(), 1u);
  EXPECT_EQ(memcmp(g_key[0].remote_bd_addr, a_, 6), 0);
  EXPECT_EQ(g_key[0].hci_status, 0x05);
}

// With voice-link set-ups to B (accepted) and to A in flight, A's failure (a failing Command
// Status, or the command time-out standing in for it) ends A's set-up only: B's link comes up
// with its owner, and a new set-up to A is taken. Each form of the set-up command.
TEST_F(BtmLinksTest, FailedVoiceSetUpEndsOnlyItsOwnPeersEntry) {
  struct {
    uint16_t opcode;
    bool timeout;
  } cases[] = {{0x0428, false}, {0x0428, true},  {0x043D, false},
               {0x043D, true},  {0x0407, false}, {0x0407, true}};
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.opcode << (c.timeout ? " time-out" : ""));
    LinkUp(a_, kA);
    LinkUp(b_, kB);
    btm_cb.sco_cb.esco_supported = c.opcode != 0x0407;
    if (c.opcode == 0x043D)
      btm_cb.devcb.supported_cmds[29] = 0x08;
    btm_cb.devcb.local_version.hci_version = 6;
    btm_cb.btm_sco_pkt_types_supported = 0x003F;
    UINT16 inx_b, inx_a;
    ASSERT_EQ(BTM_CreateSco(b_, TRUE, 0x003F, &inx_b, ScoUp, ScoDown), BTM_CMD_STARTED);
    auto cmds = TakeCommands();
    ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{c.opcode}));
    EXPECT_EQ(Bytes(cmds[0].params.begin(), cmds[0].params.begin() + 2), Le16(kB));
    CommandStatus(c.opcode, 0);
    ASSERT_EQ(BTM_CreateSco(a_, TRUE, 0x003F, &inx_a, ScoUp, ScoDown), BTM_CMD_STARTED);
    cmds = TakeCommands();
    ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{c.opcode}));
    EXPECT_EQ(Bytes(cmds[0].params.begin(), cmds[0].params.begin() + 2), Le16(kA));
    if (c.timeout)
      btu_hcif_cmd_timeout(0);
    else
      CommandStatus(c.opcode, 0x0D);
    EXPECT_EQ(g_sco_down, (std::vector<UINT16>{inx_a}));
    EXPECT_EQ(btm_cb.sco_cb.sco_db[inx_b].state, SCO_ST_CONNECTING);

    /* B's completion finds B's entry. */
    if (c.opcode == 0x0407)
      Event(0x03, Cat({{0}, Le16(0x0100), Wire(b_), {0x00, 0x00}}));
    else
      Event(0x2C, Cat({{0}, Le16(0x0100), Wire(b_), {0x02, 6, 2}, Le16(60), Le16(60), {0x02}}));
    EXPECT_EQ(g_sco_up, (std::vector<UINT16>{inx_b}));
    EXPECT_EQ(BTM_ReadScoHandle(inx_b), 0x0100);
    /* A may be tried again. */
    UINT16 inx;
    EXPECT_EQ(BTM_CreateSco(a_, TRUE, 0x003F, &inx, ScoUp, ScoDown), BTM_CMD_STARTED);
    TearDown();
    SetUp();
  }
}

// A peer that disconnects while its link has encryption off for a role switch and a link-key
// change leaves nothing behind: both callers hear of the loss, and the next link in that slot
// (another peer's) can change its key and switch its role, encryption off first.
TEST_F(BtmLinksTest, NewLinkInAnEndedLinksSlotStartsClean) {
  LinkUp(a_, kA);
  Encrypted(a_);
  ASSERT_EQ(BTM_SwitchRole(a_, HCI_ROLE_SLAVE, RsCb), BTM_CMD_STARTED);
  ASSERT_EQ(BTM_ChangeLinkKey(a_, KeyCb), BTM_CMD_STARTED);
  EXPECT_EQ(Opcodes(TakeCommands()), (std::vector<uint16_t>{0x0413}));
  btm_acl_removed(a_, BT_TRANSPORT_BR_EDR);
  ASSERT_EQ(g_rs.size(), 1u);
  EXPECT_EQ(g_rs[0].hci_status, HCI_ERR_NO_CONNECTION);
  ASSERT_EQ(g_key.size(), 1u);
  EXPECT_EQ(g_key[0].hci_status, HCI_ERR_NO_CONNECTION);
  EXPECT_EQ(memcmp(g_key[0].remote_bd_addr, a_, 6), 0);

  LinkUp(b_, kB);
  ASSERT_EQ(&btm_cb.acl_db[0], btm_bda_to_acl(b_, BT_TRANSPORT_BR_EDR));
  Encrypted(b_);
  ASSERT_EQ(BTM_SwitchRole(b_, HCI_ROLE_SLAVE, RsCb), BTM_CMD_STARTED);
  EXPECT_TRUE(Sent(TakeCommands(), 0x0413, Cat({Le16(kB), {0x00}})));
  EXPECT_EQ(BTM_ChangeLinkKey(b_, KeyCb), BTM_CMD_STARTED);
  /* The switch runs to its end on B. */
  Event(0x08, Cat({{0}, Le16(kB), {0}}));
  EXPECT_TRUE(Sent(TakeCommands(), 0x080B, Cat({Wire(b_), {HCI_ROLE_SLAVE}})));
  RoleChange(b_, 0, HCI_ROLE_SLAVE);
  ASSERT_EQ(g_rs.size(), 1u); /* waits for the link key and encryption */
}

// A link that came up without L2CAP's link block (the security manager reports it) ends with
// its Disconnection Complete all the same: the waiting caller hears of the loss and the peer's
// next link starts clean instead of taking the old block over.
TEST_F(BtmLinksTest, LinkWithoutAnL2capBlockEndsWithItsDisconnection) {
  LinkUp(a_, kA);
  Encrypted(a_);
  ASSERT_EQ(BTM_SwitchRole(a_, HCI_ROLE_SLAVE, RsCb), BTM_CMD_STARTED);
  TakeCommands();
  Event(0x05, Cat({{0}, Le16(kA), {0x13}}));
  EXPECT_FALSE(BTM_IsAclConnectionUp(a_, BT_TRANSPORT_BR_EDR));
  ASSERT_EQ(g_rs.size(), 1u);
  EXPECT_EQ(g_rs[0].hci_status, HCI_ERR_NO_CONNECTION);
  LinkUp(a_, 0x0033);
  tACL_CONN *p = btm_bda_to_acl(a_, BT_TRANSPORT_BR_EDR);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->hci_handle, 0x0033);
  EXPECT_EQ(p->switch_role_state, BTM_ACL_SWKEY_STATE_IDLE);
  EXPECT_EQ(p->encrypt_state, BTM_ACL_ENCRYPT_STATE_IDLE);
}

// A peer's Connection Complete on the handle of a link only the device manager tracks (no
// L2CAP link block) is taken as failed and the handle is disconnected: the link on that handle
// keeps its procedures until its Disconnection Complete ends it (not the newcomer).
TEST_F(BtmLinksTest, ConnectionOnTheHandleOfALinkWithoutAnL2capBlockFails) {
  LinkUp(a_, kA);
  Encrypted(a_);
  ASSERT_EQ(BTM_ChangeLinkKey(a_, KeyCb), BTM_CMD_STARTED);
  TakeCommands();
  Event(0x03, Cat({{0}, Le16(kA), Wire(b_), {0x01, 0x00}}));
  EXPECT_FALSE(BTM_IsAclConnectionUp(b_, BT_TRANSPORT_BR_EDR));
  EXPECT_TRUE(Sent(TakeCommands(), 0x0406, Cat({Le16(kA), {0x13}})));
  tACL_CONN *p = btm_bda_to_acl(a_, BT_TRANSPORT_BR_EDR);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->hci_handle, kA);
  EXPECT_NE(p->change_key_state, BTM_ACL_SWKEY_STATE_IDLE);
  Event(0x05, Cat({{0}, Le16(kA), {0x13}}));
  EXPECT_FALSE(BTM_IsAclConnectionUp(a_, BT_TRANSPORT_BR_EDR));
  ASSERT_EQ(g_key.size(), 1u);
  EXPECT_EQ(g_key[0].hci_status, HCI_ERR_NO_CONNECTION);
}

// A link whose Disconnection Complete L2CAP answers by connecting again keeps its block (and
// its entry) for the new attempt; the ended link's handle is free again, so another peer's
// Connection Complete on it comes up.
TEST_F(BtmLinksTest, ConnectionOnTheHandleOfALinkBeingRetriedComesUp) {
  tL2C_LCB *p_lcb = L2capLinkUp(a_, kA);
  ASSERT_NE(p_lcb, nullptr);
  tL2C_CCB *p_ccb = l2cu_allocate_ccb(p_lcb, 0);
  ASSERT_NE(p_ccb, nullptr);
  p_lcb->p_pending_ccb = p_ccb;
  Event(0x05, Cat({{0}, Le16(kA), {0x13}}));
  TakeCommands();
  ASSERT_TRUE(p_lcb->in_use);
  Event(0x03, Cat({{0}, Le16(kA), Wire(b_), {0x01, 0x00}}));
  EXPECT_TRUE(BTM_IsAclConnectionUp(b_, BT_TRANSPORT_BR_EDR));
}

// A link reported up on the handle A's link holds (another peer's BR/EDR or LE link, or a voice
// link): the controller gives a handle to one link at a time, so which of the two it has is
// unknown. The newcomer fails, the handle is disconnected, and A's link ends at the
// Disconnection Complete, its users told; nothing of either is left and the handle serves the
// next link.
TEST_F(BtmLinksTest, LinkOnAHeldHandleDisconnectsTheHandle) {
  struct {
    const char *name;
    uint8_t code;
    Bytes params;
  } cases[] = {
      {"BR/EDR", 0x03, Cat({{0}, Le16(kA), Wire(b_), {0x01, 0x00}})},
      {"LE", 0x3E,
       Cat({{0x01, 0, UINT8(kA), UINT8(kA >> 8), 0, 0}, Wire(b_), {0x18, 0, 0, 0, 0xD0, 0x07, 0}})},
      {"voice", 0x2C, Cat({{0}, Le16(kA), Wire(b_), {0x02, 6, 2}, Le16(60), Le16(60), {0x02}})},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    tL2C_LCB *p_lcb = L2capLinkUp(a_, kA);
    ASSERT_NE(p_lcb, nullptr);
    Event(c.code, c.params);
    EXPECT_FALSE(BTM_IsAclConnectionUp(b_, BT_TRANSPORT_BR_EDR));
    EXPECT_FALSE(BTM_IsAclConnectionUp(b_, BT_TRANSPORT_LE));
    auto cmds = TakeCommands();
    EXPECT_EQ(
        std::count_if(cmds.begin(), cmds.end(), [](const Cmd &x) { return x.opcode == 0x0406; }),
        1);
    EXPECT_TRUE(Sent(cmds, 0x0406, Cat({Le16(kA), {0x13}})));
    EXPECT_EQ(p_lcb->link_state, LST_DISCONNECTING);

    Event(0x05, Cat({{0}, Le16(kA), {0x16}}));
    EXPECT_FALSE(BTM_IsAclConnectionUp(a_, BT_TRANSPORT_BR_EDR));
    EXPECT_FALSE(p_lcb->in_use);
    EXPECT_TRUE(std::any_of(g_bl.begin(), g_bl.end(),
                            [](const BlEvent &e) { return e.event == BTM_BL_DISCN_EVT; }));
    EXPECT_EQ(btm_find_dev_by_handle(kA), nullptr);
    Event(0x03, Cat({{0}, Le16(kA), Wire(b_), {0x01, 0x00}}));
    EXPECT_TRUE(BTM_IsAclConnectionUp(b_, BT_TRANSPORT_BR_EDR));
    TearDown();
    SetUp();
  }
}

// The same with no command buffer free when B's link is reported on A's handle: A's Disconnect
// is kept and goes out once a buffer is free (once; an L2CAP link's disconnection timer runs from
// then), whether or not A's link has an L2CAP block. When A's link ends first, by the peer's
// Disconnection Complete, nothing is sent on the handle, which then serves B's link.
TEST_F(BtmLinksTest, HeldHandlesDisconnectWaitsForABuffer) {
  for (bool l2cap : {true, false}) {
    for (bool ends_first : {false, true}) {
      SCOPED_TRACE(std::string(l2cap ? "L2CAP link" : "device manager's link") +
                   (ends_first ? ", holder ends first" : ", buffer comes first"));
      tL2C_LCB *p_lcb = nullptr;
      if (l2cap) {
        p_lcb = L2capLinkUp(a_, kA);
        ASSERT_NE(p_lcb, nullptr);
      } else {
        LinkUp(a_, kA);
      }
      zivo::fake::SetPoolLimit(HCI_CMD_POOL_ID, 0);
      Event(0x03, Cat({{0}, Le16(kA), Wire(b_), {0x01, 0x00}}));
      EXPECT_FALSE(BTM_IsAclConnectionUp(b_, BT_TRANSPORT_BR_EDR));
      if (p_lcb != nullptr) {
        EXPECT_EQ(p_lcb->link_state, LST_DISCONNECTING);
        EXPECT_FALSE(btu_remaining_time(&p_lcb->timer_entry) > 0);
      }
      if (ends_first)
        Event(0x05, Cat({{0}, Le16(kA), {0x13}}));
      zivo::fake::SetPoolLimit(HCI_CMD_POOL_ID, -1);
      btu_process_pend();
      btu_process_pend();
      auto cmds = TakeCommands();
      EXPECT_EQ(
          std::count_if(cmds.begin(), cmds.end(), [](const Cmd &x) { return x.opcode == 0x0406; }),
          ends_first ? 0 : 1);
      if (ends_first) {
        Event(0x03, Cat({{0}, Le16(kA), Wire(b_), {0x01, 0x00}}));
        EXPECT_TRUE(BTM_IsAclConnectionUp(b_, BT_TRANSPORT_BR_EDR));
        btu_process_pend();
        for (const Cmd &x : TakeCommands()) {
          EXPECT_NE(x.opcode, 0x0406);
        }
      } else {
        EXPECT_TRUE(Sent(cmds, 0x0406, Cat({Le16(kA), {0x13}})));
        if (p_lcb != nullptr) {
          EXPECT_GT(btu_remaining_time(&p_lcb->timer_entry), 0u);
        }
        EXPECT_TRUE(BTM_IsAclConnectionUp(a_, BT_TRANSPORT_BR_EDR));
      }
      TearDown();
      SetUp();
    }
  }
}

// The same for an L2CAP link whose own timer (here its idle time-out) runs when the newcomer
// comes: while its Disconnect waits for a buffer no timer of the link may run out, since the
// link would be given up then and its kept Disconnect forgotten, leaving the link up at the
// controller for good.
TEST_F(BtmLinksTest, HeldHandlesKeptDisconnectOutlivesTheLinksRunningTimer) {
  tL2C_LCB *p_lcb = L2capLinkUp(a_, kA);
  ASSERT_NE(p_lcb, nullptr);
  btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, 4);
  zivo::fake::SetPoolLimit(HCI_CMD_POOL_ID, 0);
  Event(0x03, Cat({{0}, Le16(kA), Wire(b_), {0x01, 0x00}}));
  if (btu_remaining_time(&p_lcb->timer_entry) > 0)
    l2c_link_timeout(p_lcb); /* the timer that runs is taken as run out */
  zivo::fake::SetPoolLimit(HCI_CMD_POOL_ID, -1);
  btu_process_pend();
  btu_process_pend();
  EXPECT_TRUE(Sent(TakeCommands(), 0x0406, Cat({Le16(kA), {0x13}})));
  EXPECT_TRUE(BTM_IsAclConnectionUp(a_, BT_TRANSPORT_BR_EDR));
  EXPECT_GT(btu_remaining_time(&p_lcb->timer_entry), 0u);
}

// An LE link's RSSI monitor ends with the link: the controller's RSSI feature goes off, and
// alerts for the next link in the slot (another peer's) reach nobody.
TEST_F(BtmLinksTest, RssiMonitorEndsWithItsLink) {
  const uint16_t kLeA = 0x0040, kLeB = 0x0041;
  btm_acl_created(a_, NULL, NULL, kLeA, HCI_ROLE_MASTER, BT_TRANSPORT_LE);
  TakeCommands();
  ASSERT_EQ(BTM_BleMonitorLinkRSSI(a_, 0x07, -80, 5, -20, RssiCb), BTM_CMD_STARTED);
  auto cmds = TakeCommands();
  EXPECT_TRUE(Sent(cmds, HCI_VSC_BLE_META, {BTM_BLE_META_FEATURE_SUBCODE, 0x04, 0, 0, 0}));
  /* An alert for A's link reaches the monitor with A's address. */
  Event(0xFF, Cat({{0xE9, 0x02}, Le16(kLeA), {0x01, 0xB0}}));
  ASSERT_EQ(g_rssi.size(), 1u);
  EXPECT_EQ(memcmp(g_rssi[0].bda, a_, 6), 0);
  EXPECT_EQ(g_rssi[0].rssi, -80);

  btm_acl_removed(a_, BT_TRANSPORT_LE);
  EXPECT_TRUE(Sent(TakeCommands(), HCI_VSC_BLE_META, {BTM_BLE_META_FEATURE_SUBCODE, 0, 0, 0, 0}));
  btm_acl_created(b_, NULL, NULL, kLeB, HCI_ROLE_MASTER, BT_TRANSPORT_LE);
  ASSERT_EQ(&btm_cb.acl_db[0], btm_bda_to_acl(b_, BT_TRANSPORT_LE));
  Event(0xFF, Cat({{0xE9, 0x02}, Le16(kLeB), {0x01, 0xB0}}));
  EXPECT_EQ(g_rssi.size(), 1u);
}

// B's Sniff Mode is in flight and a request for A is stored; peer A then changes A's mode. At
// most one mode command is in flight: A keeps its stored request until B's answer, and B's
// failing Command Status returns B to active and replays A's request.
TEST_F(BtmLinksTest, ModeChangeOnAWaitingLinkSendsNothingWhileAnotherCommandIsInFlight) {
  LinkUp(a_, kA);
  LinkUp(b_, kB);
  tBTM_PM_PWR_MD sniff = {};
  sniff.mode = BTM_PM_MD_SNIFF;
  sniff.max = 0x0320;
  sniff.min = 0x0100;
  sniff.attempt = 4;
  sniff.timeout = 1;
  UINT8 pm_id;
  ASSERT_EQ(BTM_PmRegister(BTM_PM_REG_SET, &pm_id, NULL), BTM_SUCCESS);
  ASSERT_EQ(BTM_SetPowerMode(pm_id, b_, &sniff), BTM_CMD_STARTED);
  EXPECT_EQ(Opcodes(TakeCommands()), (std::vector<uint16_t>{0x0803}));
  ASSERT_EQ(BTM_SetPowerMode(pm_id, a_, &sniff), BTM_CMD_STORED);

  /* Peer A puts its link in sniff with an interval outside the wanted range. */
  ModeChange(kA, BTM_PM_ST_SNIFF, 0x0800);
  EXPECT_TRUE(TakeCommands().empty());

  CommandStatus(0x0803, 0x0C);
  UINT8 mode = 0xFF;
  EXPECT_EQ(BTM_ReadPowerMode(b_, &mode), BTM_SUCCESS);
  EXPECT_EQ(mode, BTM_PM_ST_ACTIVE);
  /* A's request now goes: out of sniff first, to reach the wanted interval. */
  auto cmds = TakeCommands();
  EXPECT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x0804}));
  EXPECT_TRUE(Sent(cmds, 0x0804, Le16(kA)));
  EXPECT_EQ(BTM_ReadPowerMode(a_, &mode), BTM_SUCCESS);
  EXPECT_EQ(mode, BTM_PM_ST_PENDING);
  /* B is free for what needs an active link. */
  EXPECT_EQ(BTM_SwitchRole(b_, HCI_ROLE_SLAVE, NULL), BTM_CMD_STARTED);
  TakeCommands();
  /* A's own Mode Change comes before the Command Status of its Exit Sniff Mode: the user's
   * sniff wish waits for that answer. */
  ModeChange(kA, BTM_PM_ST_ACTIVE, 0);
  EXPECT_TRUE(TakeCommands().empty());
  CommandStatus(0x0804, 0);
  EXPECT_EQ(Opcodes(TakeCommands()), (std::vector<uint16_t>{0x0803}));
}

/* What the power-mode user heard: address, status, hci status. */
struct PmReport {
  Bytes bda;
  UINT8 status, hci_status;
};
std::vector<PmReport> g_pm;
void PmCb(BD_ADDR bda, UINT8 status, UINT16, UINT8 hci_status) {
  g_pm.push_back({Bytes(bda, bda + 6), status, hci_status});
}

tBTM_PM_PWR_MD Sniff() {
  tBTM_PM_PWR_MD sniff = {};
  sniff.mode = BTM_PM_MD_SNIFF;
  sniff.max = 0x0320;
  sniff.min = 0x0100;
  sniff.attempt = 4;
  sniff.timeout = 1;
  return sniff;
}

// A's Sniff Mode is in flight when A's link ends, and B's link takes A's slot. The answer to
// A's command (accepted or refused, or its time-out) reaches nobody and leaves B's state
// alone; B's wish, stored while A's command was in flight, goes out after it.
TEST_F(BtmLinksTest, ModeAnswerOfAnEndedLinkReachesNobody) {
  struct {
    const char *name;
    int status; /* -1: the command times out */
  } cases[] = {{"accepted", 0}, {"refused", 0x02}, {"timed out", -1}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    g_pm.clear();
    LinkUp(a_, kA);
    UINT8 pm_id;
    ASSERT_EQ(BTM_PmRegister(BTM_PM_REG_SET | BTM_PM_REG_NOTIF, &pm_id, PmCb), BTM_SUCCESS);
    tBTM_PM_PWR_MD sniff = Sniff();
    ASSERT_EQ(BTM_SetPowerMode(pm_id, a_, &sniff), BTM_CMD_STARTED);
    EXPECT_EQ(Opcodes(TakeCommands()), (std::vector<uint16_t>{0x0803}));
    Event(0x05, Cat({{0}, Le16(kA), {0x13}}));
    TakeCommands();
    LinkUp(b_, kB);
    ASSERT_EQ(&btm_cb.acl_db[0], btm_bda_to_acl(b_, BT_TRANSPORT_BR_EDR));
    EXPECT_EQ(BTM_SetPowerMode(pm_id, b_, &sniff), BTM_CMD_STORED);
    EXPECT_TRUE(TakeCommands().empty());

    if (c.status < 0)
      btu_hcif_cmd_timeout(0);
    else
      CommandStatus(0x0803, UINT8(c.status));
    EXPECT_TRUE(g_pm.empty());
    auto cmds = TakeCommands();
    EXPECT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x0803}));
    EXPECT_TRUE(Sent(cmds, 0x0803, Cat({Le16(kB), Le16(0x0320), Le16(0x0100), Le16(4), Le16(1)})));
    UINT8 mode = 0xFF;
    EXPECT_EQ(BTM_ReadPowerMode(b_, &mode), BTM_SUCCESS);
    EXPECT_EQ(mode, BTM_PM_ST_PENDING);
    /* B reaches sniff and its user hears of it, with B's address. */
    CommandStatus(0x0803, 0);
    ModeChange(kB, BTM_PM_ST_SNIFF, 0x0320);
    ASSERT_EQ(g_pm.size(), 1u);
    EXPECT_EQ(g_pm[0].bda, Bytes(b_, b_ + 6));
    EXPECT_EQ(g_pm[0].status, BTM_PM_STS_SNIFF);
    TearDown();
    SetUp();
  }
}

// A's wish is stored behind B's Sniff Mode when A's link ends: the answer to B's command
// sends nothing for A's ended link (whose handle the controller may give to another link).
TEST_F(BtmLinksTest, StoredModeWishEndsWithItsLink) {
  LinkUp(a_, kA);
  LinkUp(b_, kB);
  UINT8 pm_id;
  ASSERT_EQ(BTM_PmRegister(BTM_PM_REG_SET, &pm_id, NULL), BTM_SUCCESS);
  tBTM_PM_PWR_MD sniff = Sniff();
  ASSERT_EQ(BTM_SetPowerMode(pm_id, b_, &sniff), BTM_CMD_STARTED);
  ASSERT_EQ(BTM_SetPowerMode(pm_id, a_, &sniff), BTM_CMD_STORED);
  EXPECT_EQ(Opcodes(TakeCommands()), (std::vector<uint16_t>{0x0803}));
  Event(0x05, Cat({{0}, Le16(kA), {0x13}}));
  TakeCommands();
  CommandStatus(0x0803, 0);
  EXPECT_TRUE(TakeCommands().empty());
  ModeChange(kB, BTM_PM_ST_SNIFF, 0x0320);
  EXPECT_TRUE(TakeCommands().empty());
}

// A's Sniff Mode still waits for the command window when A's link ends, and the controller
// gives A's handle to B's new link. The command is not sent on that handle (it would put B's
// link in sniff, which nobody asked for), and power modes go on: C's wish, stored behind A's
// command, goes out, and after its answer B's own request.
TEST_F(BtmLinksTest, QueuedCommandOfAnEndedLinkIsNotSentOnItsHandle) {
  BD_ADDR c;
  Addr(c, 0x0C);
  const uint16_t kC = 0x0003;
  LinkUp(a_, kA);
  LinkUp(c, kC);
  UINT8 pm_id;
  ASSERT_EQ(BTM_PmRegister(BTM_PM_REG_SET, &pm_id, NULL), BTM_SUCCESS);
  btu_cb.hci_cmd_cb[0].cmd_window = 0;
  tBTM_PM_PWR_MD sniff = Sniff();
  const Bytes sniff_params = Cat({Le16(0x0320), Le16(0x0100), Le16(4), Le16(1)});
  ASSERT_EQ(BTM_SetPowerMode(pm_id, a_, &sniff), BTM_CMD_STARTED);
  ASSERT_EQ(BTM_SetPowerMode(pm_id, c, &sniff), BTM_CMD_STORED);
  EXPECT_TRUE(TakeCommands().empty());
  Event(0x05, Cat({{0}, Le16(kA), {0x13}}));
  btm_acl_created(b_, NULL, NULL, kA, HCI_ROLE_MASTER, BT_TRANSPORT_BR_EDR);
  CommandStatus(0x0000, 0); /* the window opens */
  auto cmds = TakeCommands();
  EXPECT_FALSE(Sent(cmds, 0x0803, Cat({Le16(kA), sniff_params})));
  EXPECT_TRUE(Sent(cmds, 0x0803, Cat({Le16(kC), sniff_params})));
  for (const Cmd &x : cmds)
    if (x.opcode != 0x0803)
      CommandStatus(x.opcode, 0);
  EXPECT_EQ(BTM_SetPowerMode(pm_id, b_, &sniff), BTM_CMD_STORED);
  CommandStatus(0x0803, 0);
  EXPECT_TRUE(Sent(TakeCommands(), 0x0803, Cat({Le16(kA), sniff_params})));
}

// Commands still waiting for the command window when A's link ends, and the controller gives
// A's handle to B's new link: none of A's goes out (each would reach B's link: a read, an
// authentication, a key change, a Disconnect; nor a role switch asked for A's address, which
// A's next link would take), and each waiter hears what its command would have told it.
std::vector<tBTM_RSSI_RESULTS> g_rssi_reads;
std::vector<tBTM_LINK_QUALITY_RESULTS> g_lq_reads;
std::vector<tBTM_QOS_SETUP_CMPL> g_qos;
std::vector<tBTM_STATUS> g_sec;
TEST_F(BtmLinksTest, QueuedCommandsOfAnEndedLinkAreNotSentOnItsHandle) {
  g_rssi_reads.clear();
  g_lq_reads.clear();
  g_qos.clear();
  g_sec.clear();
  LinkUp(a_, kA);
  btu_cb.hci_cmd_cb[0].cmd_window = 0;
  ASSERT_EQ(BTM_ReadRSSI(a_, BT_TRANSPORT_BR_EDR,
                         [](void *p) { g_rssi_reads.push_back(*(tBTM_RSSI_RESULTS *)p); }),
            BTM_CMD_STARTED);
  ASSERT_EQ(BTM_ReadLinkQuality(
                a_, [](void *p) { g_lq_reads.push_back(*(tBTM_LINK_QUALITY_RESULTS *)p); }),
            BTM_CMD_STARTED);
  FLOW_SPEC flow = {};
  ASSERT_EQ(BTM_SetQoS(a_, &flow, [](void *p) { g_qos.push_back(*(tBTM_QOS_SETUP_CMPL *)p); }),
            BTM_CMD_STARTED);
  ASSERT_EQ(BTM_SetEncryption(
                a_, BT_TRANSPORT_BR_EDR,
                [](BD_ADDR, UINT8, void *, tBTM_STATUS r) { g_sec.push_back(r); }, NULL),
            BTM_CMD_STARTED);
  ASSERT_EQ(BTM_ChangeLinkKey(a_, KeyCb), BTM_CMD_STARTED);
  ASSERT_EQ(BTM_SetPacketTypes(a_, 0xCC18), BTM_CMD_STARTED);
  ASSERT_EQ(BTM_SwitchRole(a_, HCI_ROLE_SLAVE, RsCb), BTM_CMD_STARTED);
  ASSERT_EQ(btm_remove_acl(a_, BT_TRANSPORT_BR_EDR), BTM_SUCCESS);
  EXPECT_TRUE(TakeCommands().empty());

  Event(0x05, Cat({{0}, Le16(kA), {0x08}})); /* supervision time-out */
  btm_acl_created(b_, NULL, NULL, kA, HCI_ROLE_MASTER, BT_TRANSPORT_BR_EDR);
  CommandStatus(0x0000, 0); /* the window opens */
  /* What names kA now is B's own link set-up: its version, clock offset and features. */
  for (const Cmd &c : TakeCommands()) {
    SCOPED_TRACE(c.opcode);
    bool names_a = c.params.size() >= 2 && (c.params[0] | (c.params[1] << 8)) == kA;
    if (names_a) {
      EXPECT_TRUE(c.opcode == 0x041D || c.opcode == 0x041F || c.opcode == 0x041B);
    }
    if (c.opcode == 0x080B) {
      EXPECT_NE(Bytes(c.params.begin(), c.params.begin() + 6), Wire(a_));
    }
  }
  ASSERT_EQ(g_rssi_reads.size(), 1u);
  EXPECT_EQ(g_rssi_reads[0].status, BTM_ERR_PROCESSING);
  EXPECT_EQ(g_rssi_reads[0].hci_status, HCI_ERR_NO_CONNECTION);
  ASSERT_EQ(g_lq_reads.size(), 1u);
  EXPECT_EQ(g_lq_reads[0].status, BTM_ERR_PROCESSING);
  ASSERT_EQ(g_qos.size(), 1u);
  EXPECT_EQ(g_qos[0].status, HCI_ERR_NO_CONNECTION);
  EXPECT_EQ(g_sec, (std::vector<tBTM_STATUS>{BTM_ERR_PROCESSING}));
  ASSERT_EQ(g_key.size(), 1u);
  EXPECT_EQ(g_key[0].hci_status, HCI_ERR_NO_CONNECTION);
  ASSERT_EQ(g_rs.size(), 1u);
  EXPECT_EQ(g_rs[0].hci_status, HCI_ERR_NO_CONNECTION);
  /* The read-outs serve the next request. */
  EXPECT_EQ(BTM_ReadRSSI(b_, BT_TRANSPORT_BR_EDR, RsCb), BTM_CMD_STARTED);
}

// The same on an LE link: A's RSSI read and Disconnect wait for the window when A's LE link ends
// and B's LE link comes up on its handle; neither goes out, and the read's caller hears the
// failure.
TEST_F(BtmLinksTest, QueuedCommandsOfAnEndedLeLinkAreNotSentOnItsHandle) {
  const uint16_t kLe = 0x0040;
  g_rssi_reads.clear();
  btm_acl_created(a_, NULL, NULL, kLe, HCI_ROLE_MASTER, BT_TRANSPORT_LE);
  TakeCommands();
  btu_cb.hci_cmd_cb[0].cmd_window = 0;
  ASSERT_EQ(BTM_ReadRSSI(a_, BT_TRANSPORT_LE,
                         [](void *p) { g_rssi_reads.push_back(*(tBTM_RSSI_RESULTS *)p); }),
            BTM_CMD_STARTED);
  ASSERT_EQ(btm_remove_acl(a_, BT_TRANSPORT_LE), BTM_SUCCESS);
  Event(0x05, Cat({{0}, Le16(kLe), {0x08}}));
  EXPECT_FALSE(BTM_IsAclConnectionUp(a_, BT_TRANSPORT_LE));
  btm_acl_created(b_, NULL, NULL, kLe, HCI_ROLE_MASTER, BT_TRANSPORT_LE);
  CommandStatus(0x0000, 0);
  for (const Cmd &c : TakeCommands()) {
    EXPECT_NE(c.opcode, 0x1405);
    EXPECT_NE(c.opcode, 0x0406);
  }
  ASSERT_EQ(g_rssi_reads.size(), 1u);
  EXPECT_EQ(g_rssi_reads[0].hci_status, HCI_ERR_NO_CONNECTION);
}

// A's RSSI read waits for the window so long that its read times out, and B's read then waits
// behind A's stale command. When A's link ends, the answer A's dropped command would have got is
// not B's: B's caller hears only the answer to B's own command, with B's address.
TEST_F(BtmLinksTest, EndedLinksDroppedReadDoesNotAnswerAnotherLinksRead) {
  g_rssi_reads.clear();
  LinkUp(a_, kA);
  LinkUp(b_, kB);
  auto on_read = [](void *p) { g_rssi_reads.push_back(*(tBTM_RSSI_RESULTS *)p); };
  btu_cb.hci_cmd_cb[0].cmd_window = 0;
  ASSERT_EQ(BTM_ReadRSSI(a_, BT_TRANSPORT_BR_EDR, on_read), BTM_CMD_STARTED);
  btm_acl_timeout(&btm_cb.devcb.rssi_timer);
  ASSERT_EQ(g_rssi_reads.size(), 1u); /* A's caller: its time-out */
  ASSERT_EQ(BTM_ReadRSSI(b_, BT_TRANSPORT_BR_EDR, on_read), BTM_CMD_STARTED);

  Event(0x05, Cat({{0}, Le16(kA), {0x08}}));
  EXPECT_EQ(g_rssi_reads.size(), 1u);
  CommandStatus(0x0000, 0); /* the window opens */
  auto cmds = TakeCommands();
  EXPECT_FALSE(Sent(cmds, 0x1405, Le16(kA)));
  ASSERT_TRUE(Sent(cmds, 0x1405, Le16(kB)));
  Event(0x0E, Cat({{250}, Le16(0x1405), {0}, Le16(kB), {0xD8}}));
  ASSERT_EQ(g_rssi_reads.size(), 2u);
  EXPECT_EQ(g_rssi_reads[1].status, BTM_SUCCESS);
  EXPECT_EQ(memcmp(g_rssi_reads[1].rem_bda, b_, 6), 0);
  EXPECT_EQ(g_rssi_reads[1].rssi, -40);
}

// A's and B's security requests each send an Authentication Requested; the controller takes
// A's and refuses B's. The refusal ends B's request (its caller hears the failure), not A's,
// which still waits for its Authentication Complete.
std::vector<std::pair<Bytes, tBTM_STATUS>> g_sec_of;
TEST_F(BtmLinksTest, RefusedAuthenticationEndsItsOwnPeersRequest) {
  g_sec_of.clear();
  LinkUp(a_, kA);
  LinkUp(b_, kB);
  /* Both names known: the requests go straight to authentication. */
  btm_find_dev(a_)->sec_flags |= BTM_SEC_NAME_KNOWN;
  btm_find_dev(b_)->sec_flags |= BTM_SEC_NAME_KNOWN;
  auto cb = [](BD_ADDR bda, UINT8, void *, tBTM_STATUS r) {
    g_sec_of.push_back({Bytes(bda, bda + 6), r});
  };
  ASSERT_EQ(BTM_SetEncryption(a_, BT_TRANSPORT_BR_EDR, cb, NULL), BTM_CMD_STARTED);
  ASSERT_EQ(BTM_SetEncryption(b_, BT_TRANSPORT_BR_EDR, cb, NULL), BTM_CMD_STARTED);
  auto cmds = TakeCommands();
  ASSERT_TRUE(Sent(cmds, 0x0411, Le16(kA)));
  ASSERT_TRUE(Sent(cmds, 0x0411, Le16(kB)));
  CommandStatus(0x0411, 0);
  CommandStatus(0x0411, 0x0C);
  ASSERT_EQ(g_sec_of.size(), 1u);
  EXPECT_EQ(g_sec_of[0].first, Bytes(b_, b_ + 6));
  EXPECT_NE(g_sec_of[0].second, BTM_SUCCESS);
  EXPECT_EQ(btm_find_dev(a_)->sec_state, BTM_SEC_ST_AUTHENTICATING);
}

// While A's Sniff Mode is in flight, a registered user's sniff wish for B and a one-shot sniff
// request for C (which the registered user, wishing nothing for C, keeps active) wait, in
// either slot order. After A's answer B's wish goes out: C's one-shot request is not read into
// B's merge (as "active", from B's empty one-shot slot), and C's replay, which sends nothing,
// does not hold B back.
TEST_F(BtmLinksTest, OneShotModeRequestStaysWithItsLink) {
  BD_ADDR c;
  Addr(c, 0x0C);
  const uint16_t kC = 0x0003;
  for (bool b_first : {true, false}) {
    SCOPED_TRACE(b_first ? "B's slot first" : "C's slot first");
    LinkUp(a_, kA);
    if (b_first) {
      LinkUp(b_, kB);
      LinkUp(c, kC);
    } else {
      LinkUp(c, kC);
      LinkUp(b_, kB);
    }
    UINT8 pm_id;
    ASSERT_EQ(BTM_PmRegister(BTM_PM_REG_SET, &pm_id, NULL), BTM_SUCCESS);
    tBTM_PM_PWR_MD sniff = Sniff();
    ASSERT_EQ(BTM_SetPowerMode(pm_id, a_, &sniff), BTM_CMD_STARTED);
    ASSERT_EQ(BTM_SetPowerMode(pm_id, b_, &sniff), BTM_CMD_STORED);
    ASSERT_EQ(BTM_SetPowerMode(BTM_PM_SET_ONLY_ID, c, &sniff), BTM_CMD_STORED);
    EXPECT_EQ(Opcodes(TakeCommands()), (std::vector<uint16_t>{0x0803}));
    CommandStatus(0x0803, 0);
    auto cmds = TakeCommands();
    EXPECT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x0803}));
    EXPECT_TRUE(Sent(cmds, 0x0803, Cat({Le16(kB), Le16(0x0320), Le16(0x0100), Le16(4), Le16(1)})));
    TearDown();
    SetUp();
  }
}

// Two name reads of two peers without a link: the first is paged, the second waits for it. The
// controller refuses the first (a Command Status without an address, or the command time-out
// standing in for it): only the first's caller hears a failure, for its own peer; the second is
// sent and completes with its real name. Either way round: the security manager's read and a
// caller's read.
TEST_F(BtmLinksTest, RefusedNameRequestEndsOnlyTheReadItWasFor) {
  struct {
    const char *name;
    bool security_first;
    bool timeout;
  } cases[] = {{"security's read refused", true, false},
               {"security's read timed out", true, true},
               {"caller's read refused", false, false},
               {"caller's read timed out", false, true}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(BTM_SecAddRmtNameNotifyCallback(NotifyCb));
    /* The security manager reads B's name (its device record waits for it); a caller reads
     * A's. */
    tBTM_SEC_DEV_REC *p_b = btm_find_or_alloc_dev(b_);
    ASSERT_NE(p_b, nullptr);
    auto security_read = [&] {
      p_b->sec_state = BTM_SEC_ST_GETTING_NAME;
      ASSERT_EQ(btm_initiate_rem_name(b_, NULL, BTM_RMT_NAME_SEC, 0, NULL), BTM_CMD_STARTED);
    };
    auto caller_read = [&] {
      ASSERT_EQ(BTM_ReadRemoteDeviceName(a_, NameCb, BT_TRANSPORT_BR_EDR), BTM_CMD_STARTED);
    };
    const uint8_t *first = c.security_first ? b_ : a_;
    const uint8_t *second = c.security_first ? a_ : b_;
    if (c.security_first) {
      security_read();
      caller_read();
    } else {
      caller_read();
      security_read();
    }
    auto cmds = TakeCommands();
    ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x0419}));
    EXPECT_EQ(Bytes(cmds[0].params.begin(), cmds[0].params.begin() + 6), Wire(first));

    if (c.timeout)
      btu_hcif_cmd_timeout(0);
    else
      CommandStatus(0x0419, 0x0C);
    if (c.security_first) {
      EXPECT_TRUE(g_names.empty());
      EXPECT_EQ(g_notified, (std::vector<std::pair<Bytes, std::string>>{{Bytes(b_, b_ + 6), ""}}));
      EXPECT_NE(p_b->sec_state, BTM_SEC_ST_GETTING_NAME);
    } else {
      ASSERT_EQ(g_names.size(), 1u);
      EXPECT_NE(g_names[0].status, BTM_SUCCESS);
      EXPECT_EQ(Bytes(g_names[0].bd_addr, g_names[0].bd_addr + 6), Bytes(a_, a_ + 6));
      EXPECT_EQ(p_b->sec_state, BTM_SEC_ST_GETTING_NAME);
      EXPECT_FALSE(p_b->sec_flags & BTM_SEC_NAME_KNOWN);
    }

    /* The second read goes out and completes with its peer's name. */
    cmds = TakeCommands();
    ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x0419}));
    EXPECT_EQ(Bytes(cmds[0].params.begin(), cmds[0].params.begin() + 6), Wire(second));
    CommandStatus(0x0419, 0);
    g_names.clear();
    g_notified.clear();
    Bytes name(248, 0);
    memcpy(name.data(), "second", 6);
    Event(0x07, Cat({{0}, Wire(second), name}));
    EXPECT_EQ(g_notified,
              (std::vector<std::pair<Bytes, std::string>>{{Bytes(second, second + 6), "second"}}));
    if (c.security_first) {
      ASSERT_EQ(g_names.size(), 1u);
      EXPECT_EQ(g_names[0].status, BTM_SUCCESS);
      EXPECT_STREQ((const char *)g_names[0].remote_bd_name, "second");
    } else {
      EXPECT_TRUE(g_names.empty());
      EXPECT_STREQ((const char *)p_b->sec_bd_name, "second");
      EXPECT_TRUE(p_b->sec_flags & BTM_SEC_NAME_KNOWN);
    }
    BTM_SecDeleteRmtNameNotifyCallback(NotifyCb);
    TearDown();
    SetUp();
  }
}

}  // namespace
