// The low power node 0x0002 (ReceiveDelay 100 ms, PollTimeout 10 s) with its friend 0x0001:
// what it sends is read off the air with the network keys, or with friendship credentials the
// OpenSSL peer derives on its own; what the friend answers arrives as encrypted network PDUs
// through the network layer and the real lower transport, or as the lower transport hands
// control messages over. The mesh clock is moved by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "mesh/core/friend.h"
#include "mesh/core/iv_updt.h"
#include "mesh/core/low_power.h"
#include "mesh/core/lower_transport.h"
#include "mesh/core/mesh_core.h"
#include "mesh/core/mesh_core_api.h"
#include "mesh/core/network_layer.h"
#include "mesh_node_fixture.h"

namespace zivo::mesh_test {
namespace {

namespace peer = zivo::test::mesh;

constexpr uint16_t kLowPowerOwn = 0x0002, kFriend = 0x0001;
constexpr uint16_t kFriendCounter = 0x0107;
constexpr uint16_t kRecord = 0x3FD0, kFriendRecord = 0x3FD1;

// What the node reported: friendship (value 1 made, 0 ended), sleep (ms) and scan (1 on).
struct Report {
  uint8_t type;
  uint32_t value;
  uint16_t addr;
  bool operator==(const Report &o) const {
    return type == o.type && value == o.value && addr == o.addr;
  }
};
std::vector<Report> g_reports;

void KeepLowPower(tavra_bt_mesh_core_state_type_t type, tavra_bt_mesh_core_state_t *st) {
  switch (type) {
    case TAVRA_BT_MESH_CORE_STATE_LPN_FRIENDSHIP:
      g_reports.push_back({type, uint32_t(st->lpn.established), st->lpn.addr});
      break;
    case TAVRA_BT_MESH_CORE_STATE_LPN_SLEEP:
      g_reports.push_back({type, st->lpn_sleep, 0});
      break;
    case TAVRA_BT_MESH_CORE_STATE_LPN_SCAN:
      g_reports.push_back({type, uint32_t(st->lpn_scan), 0});
      break;
    default:
      break;
  }
}

std::vector<uint32_t> ReportsOf(uint8_t type) {
  std::vector<uint32_t> v;
  for (const Report &r : g_reports)
    if (r.type == type)
      v.push_back(r.value);
  return v;
}

// One control message the node sent, in the clear, and whether it went on friendship
// credentials.
struct Ctl {
  peer::NetPdu pdu;
  bool friendship;
  uint8_t op() const { return pdu.transport.empty() ? 0xFF : pdu.transport[0]; }
  Bytes params() const { return Bytes(pdu.transport.begin() + 1, pdu.transport.end()); }
};

class MeshLowPowerTest : public MeshNodeTest {
 protected:
  void SetUp() override {
    MeshNodeTest::SetUp();
    g_reports.clear();
    mesh_core_state_changed_cb = KeepLowPower;
    tavra_bt_mesh_core_nvm_idx_lpn_state = kRecord;
    tavra_bt_mesh_core_nvm_idx_frnd_state = kFriendRecord;
    models_[0] = {0xFFFF, 0x0000, nullptr, nullptr, nullptr};
    models_[1] = {0xFFFF, 0x1000, nullptr, nullptr, nullptr};
    models_[2] = {0xFFFF, 0x1001, nullptr, nullptr, nullptr};
    element_.models_num = 3;
    element_.models = models_;
    cfg_.elements = &element_;
    cfg_.elements_num = 1;
    cfg_.features = MESH_FEATURE_LOW_POWER;
    cfg_.low_power = {0, 0, 1, 100, 100, 0};
    storage().readable[kRecord] = Bytes(LPN_NVM_LEN, 0);
    net_keys_ = peer::K2(sample::kNetKey, {0x00});
  }
  void TearDown() override {
    low_power_reset(FALSE);
    lower_transport_layer_reset();
    if (started_)
      foundation_reset(FALSE);
    friend_reset(FALSE);
    tavra_bt_mesh_core_nvm_idx_lpn_state = 0;
    tavra_bt_mesh_core_nvm_idx_frnd_state = 0;
    MeshNodeTest::TearDown();
  }
  // The node provisioned as kLowPowerOwn (or left unprovisioned) and its low power feature started.
  void Start(bool provisioned = true) {
    if (provisioned)
      Provision(kLowPowerOwn, 0, sample::kNetKey);
    ASSERT_TRUE(foundation_init(&cfg_, nullptr, nullptr, nullptr, nullptr));
    started_ = true;
    ASSERT_TRUE(low_power_init(&cfg_));
  }
  // n group subscriptions 0xC000.. spread over the two non-configuration models (8 each).
  static void Subscribe(int n) {
    tFOUNDATION_NVM_MODEL *m =
        foundation_element_models((tFOUNDATION_NVM_ELEMENT *)foundation_config);
    for (int i = 0; i < n; i++) {
      tFOUNDATION_NVM_MODEL *md = &m[1 + i / 8];
      md->subs_list[md->subs_num++] = uint16_t(0xC000 + i);
    }
  }
  // The friendship credentials of the friendship the node made with kFriend, as the peer
  // derives them: P = 0x01 || LPNAddress || FriendAddress || LPNCounter || FriendCounter.
  static peer::NetKeys FriendshipKeys(uint16_t lpn_counter = 0) {
    return peer::K2(sample::kNetKey,
                    {0x01, uint8_t(kLowPowerOwn >> 8), uint8_t(kLowPowerOwn), uint8_t(kFriend >> 8),
                     uint8_t(kFriend), uint8_t(lpn_counter >> 8), uint8_t(lpn_counter),
                     uint8_t(kFriendCounter >> 8), uint8_t(kFriendCounter)});
  }
  // The control messages sent since `from`, decrypted.
  std::vector<Ctl> SentCtl(size_t from = 0) {
    std::vector<Ctl> out;
    const peer::NetKeys fk = FriendshipKeys();
    for (size_t i = from; i < sent().size(); i++) {
      if (auto p = peer::DecryptNetPdu(net_keys_, 0, sent()[i].pdu); p && p->ctl)
        out.push_back({*p, false});
      else if (auto q = peer::DecryptNetPdu(fk, 0, sent()[i].pdu); q && q->ctl)
        out.push_back({*q, true});
    }
    return out;
  }
  // A friendship control message from the friend as the lower transport hands it.
  static bool Ctrl(uint8_t op, const Bytes &p, bool lpn_sec, uint8_t ttl = 0) {
    return low_power_handle_ctrl(op, p.data(), uint16_t(p.size()), kFriend, kLowPowerOwn, ttl,
                                 lpn_sec);
  }
  // A network PDU from the friend, encrypted on friendship credentials, through the network layer.
  // A queued message keeps its source and SEQ: src and seq name them (seq 0: the friend's next).
  bool FromFriend(const Bytes &transport, uint8_t ctl = 1, uint16_t src = kFriend, uint32_t seq = 0,
                  const peer::NetKeys *keys = nullptr) {
    peer::NetPdu p;
    p.ctl = ctl;
    p.ttl = 0;
    p.seq = seq != 0 ? seq : ++friend_seq_;
    p.src = src;
    p.dst = kLowPowerOwn;
    p.transport = transport;
    const Bytes pdu = peer::EncryptNetPdu(keys != nullptr ? *keys : FriendshipKeys(), 0, p);
    return network_layer_handle(pdu.data(), uint8_t(pdu.size()), -40, MESH_BEARER_ADV);
  }
  static Bytes Offer(uint8_t subs_size = 16, uint8_t receive_window = 50) {
    return {receive_window,         30, subs_size, 0xC4, uint8_t(kFriendCounter >> 8),
            uint8_t(kFriendCounter)};
  }
  static Bytes Update(uint8_t md, uint32_t iv = 0, uint8_t flags = 0) {
    return {0x02, flags, uint8_t(iv >> 24), uint8_t(iv >> 16), uint8_t(iv >> 8), uint8_t(iv), md};
  }
  // Up to the offer window: the first Friend Request 2 s after start, the window 100 ms later.
  void ToOfferWindow() {
    stack_.Run(2000 + 100 + 20);
    ASSERT_EQ(lpn_state.state, LPN_STATE_OFFER_WINDOW);
  }
  // Friendship with kFriend: the offer taken, the first poll answered by a Friend Update
  // (through the network layer) with MD 0.
  void Befriend() {
    ToOfferWindow();
    ASSERT_TRUE(Ctrl(0x04, Offer(), false));
    ASSERT_EQ(lpn_state.state, LPN_STATE_FIRST_POLL);
    stack_.Run(110);
    ASSERT_EQ(lpn_state.state, LPN_STATE_FIRST_UPDATE);
    lower_transport_real() = true;
    ASSERT_TRUE(FromFriend(Update(0)));
    ASSERT_GE(lpn_state.state, LPN_STATE_ASLEEP);
  }

  tavra_bt_mesh_core_config_model_t models_[3];
  tavra_bt_mesh_core_config_element_t element_{};
  peer::NetKeys net_keys_;
  uint32_t friend_seq_ = 0x100;
  bool started_ = false;
};

// The search: a Friend Request to all friends on the network credentials with the node's
// settings, then the first poll on the friendship credentials of LPNCounter 0 and the offer's
// FriendCounter; a Friend Update through the network layer makes the friendship, and the node
// reports it and sleeps for the poll sleep time.
TEST_F(MeshLowPowerTest, FriendshipOnTheWire) {
  Start();
  Befriend();
  const std::vector<Ctl> ctl = SentCtl();
  ASSERT_GE(ctl.size(), 2u);
  EXPECT_FALSE(ctl[0].friendship);
  EXPECT_EQ(ctl[0].pdu.dst, 0xFFFD);
  EXPECT_EQ(ctl[0].pdu.ttl, 0);
  EXPECT_EQ(peer::ToHex(ctl[0].pdu.transport),
            "03"
            "01"
            "64"
            "000064"
            "0000"
            "01"
            "0000");
  EXPECT_TRUE(ctl[1].friendship) << "the poll on friendship credentials";
  EXPECT_EQ(ctl[1].pdu.dst, kFriend);
  EXPECT_EQ(peer::ToHex(ctl[1].pdu.transport), "0100");
  EXPECT_EQ(lpn_state.state, LPN_STATE_IDLE);
  EXPECT_EQ(low_power_friendship_established(), kFriend);
  EXPECT_EQ(lpn_state.nvm.lpn_counter, 1);
  EXPECT_EQ(lpn_state.nvm.fsn, 1);
  EXPECT_NE(std::find(g_reports.begin(), g_reports.end(),
                      Report{TAVRA_BT_MESH_CORE_STATE_LPN_FRIENDSHIP, 1, kFriend}),
            g_reports.end());
  EXPECT_EQ(ReportsOf(TAVRA_BT_MESH_CORE_STATE_LPN_SLEEP), std::vector<uint32_t>{7500});
  // Off for the request, on in the offer window, off with the offer, on in the window after the
  // poll, off with the Friend Update.
  EXPECT_EQ(ReportsOf(TAVRA_BT_MESH_CORE_STATE_LPN_SCAN), (std::vector<uint32_t>{0, 1, 0, 1, 0}));
  EXPECT_EQ(storage().written[kRecord].size(), size_t(LPN_NVM_LEN));
}

// Poll sleep time: PollTimeout 10 s less ten times (ReceiveDelay 100 + ReceiveWindow 50) and a
// second is 7500 ms; PollTimeout 2 s leaves too little, 100 ms.
TEST_F(MeshLowPowerTest, PollSleepTime) {
  const struct {
    uint32_t poll_timeout;
    uint32_t sleep;
  } cases[] = {{100, 7500}, {20, 100}, {27, 200}, {26, 100}};
  for (const auto &c : cases) {
    cfg_.low_power.poll_timeout = c.poll_timeout;
    lpn_config = cfg_.low_power;
    lpn_state.nvm.receive_window = 50;
    EXPECT_EQ(low_power_poll_sleep_time(), c.sleep) << c.poll_timeout;
  }
}

// An offer that cannot hold the node's subscriptions, one on friendship credentials, one with
// ReceiveWindow 0 or TTL 1, and one whose source is a group or the node itself (its polls would
// come back to it as answers) are dropped; the first acceptable one is taken at once.
TEST_F(MeshLowPowerTest, OffersDropped) {
  Start();
  Subscribe(3);
  ToOfferWindow();
  const size_t before = sent().size();
  EXPECT_TRUE(Ctrl(0x04, Offer(2), false));
  EXPECT_TRUE(Ctrl(0x04, Offer(), true));
  EXPECT_TRUE(Ctrl(0x04, Offer(16, 0), false));
  EXPECT_TRUE(Ctrl(0x04, Offer(), false, 1));
  EXPECT_TRUE(Ctrl(0x04, Bytes{50, 30, 16, 0xC4, 1}, false));
  for (uint16_t src : {uint16_t(0xFFFE), kLowPowerOwn}) {
    const Bytes o = Offer();
    EXPECT_TRUE(low_power_handle_ctrl(0x04, o.data(), 6, src, kLowPowerOwn, 0, FALSE));
  }
  EXPECT_EQ(lpn_state.state, LPN_STATE_OFFER_WINDOW);
  EXPECT_EQ(sent().size(), before);
  EXPECT_TRUE(Ctrl(0x04, Offer(3), false));
  EXPECT_EQ(lpn_state.state, LPN_STATE_FIRST_POLL);
  EXPECT_EQ(lpn_state.offer_addr, kFriend);
}

// Ten polls without an answer lose the friend: the end is reported, the persistent part forgets
// the friend, and a new Friend Request follows 100 ms later.
TEST_F(MeshLowPowerTest, TenUnansweredPollsLoseTheFriend) {
  Start();
  Befriend();
  const size_t before = sent().size();
  stack_.Run(7500 + 10 * 150 + 30);
  std::vector<Ctl> ctl = SentCtl(before);
  ASSERT_EQ(ctl.size(), 10u);
  for (const Ctl &c : ctl) {
    EXPECT_TRUE(c.friendship);
    EXPECT_EQ(peer::ToHex(c.pdu.transport), "0101") << "FSN 1 repeated";
  }
  EXPECT_EQ(lpn_state.state, LPN_STATE_START);
  EXPECT_EQ(lpn_state.nvm.addr, 0);
  EXPECT_EQ(low_power_friendship_established(), 0);
  EXPECT_EQ(g_reports.back(), (Report{TAVRA_BT_MESH_CORE_STATE_LPN_FRIENDSHIP, 0, kFriend}));
  stack_.Run(110);
  ctl = SentCtl(before + 10);
  ASSERT_EQ(ctl.size(), 1u);
  EXPECT_EQ(ctl[0].op(), 0x03);
}

// The friend's answers in the window after a poll: a Friend Update with MD 1 makes the node poll
// again at once with the next FSN; a queued message is taken only in that window, and then the
// node polls again.
TEST_F(MeshLowPowerTest, AnswersToPolls) {
  Start();
  Befriend();
  stack_.Run(7500 + 110);
  ASSERT_EQ(lpn_state.state, LPN_STATE_POLL_WINDOW);
  size_t before = sent().size();
  ASSERT_TRUE(FromFriend(Update(1)));
  std::vector<Ctl> ctl = SentCtl(before);
  ASSERT_EQ(ctl.size(), 1u);
  EXPECT_EQ(peer::ToHex(ctl[0].pdu.transport), "0100") << "polled at once, FSN toggled";
  EXPECT_EQ(lpn_state.state, LPN_STATE_POLL_SENT);

  // An unsegmented access message from the queue, before the window opens: refused.
  const Bytes access = {0x00, 1, 2, 3, 4, 5};
  before = sent().size();
  FromFriend(access, 0);
  EXPECT_EQ(sent().size(), before);
  EXPECT_EQ(lpn_state.nvm.fsn, 0);
  stack_.Run(110);
  ASSERT_EQ(lpn_state.state, LPN_STATE_POLL_WINDOW);
  FromFriend(access, 0);
  EXPECT_EQ(lpn_state.nvm.fsn, 1);
  ctl = SentCtl(before);
  ASSERT_EQ(ctl.size(), 1u);
  EXPECT_EQ(peer::ToHex(ctl[0].pdu.transport), "0101");
  EXPECT_EQ(lpn_state.state, LPN_STATE_POLL_SENT);
}

// A queued message refused before the window opens is not seen: the friend's resend of it, the
// same source and SEQ, is taken in the window.
TEST_F(MeshLowPowerTest, RefusedQueueMessageTakenOnResend) {
  Start();
  Befriend();
  stack_.Run(7500 + 110);
  ASSERT_TRUE(FromFriend(Update(1)));
  ASSERT_EQ(lpn_state.state, LPN_STATE_POLL_SENT);
  const Bytes access = {0x00, 1, 2, 3, 4, 5};
  FromFriend(access, 0, 0x0005, 0x2000);
  EXPECT_EQ(lpn_state.nvm.fsn, 0) << "refused";
  stack_.Run(110);
  ASSERT_EQ(lpn_state.state, LPN_STATE_POLL_WINDOW);
  FromFriend(access, 0, 0x0005, 0x2000);
  EXPECT_EQ(lpn_state.nvm.fsn, 1) << "taken";
  EXPECT_EQ(lpn_state.state, LPN_STATE_POLL_SENT);
  // Once taken it is a replay.
  stack_.Run(110);
  ASSERT_EQ(lpn_state.state, LPN_STATE_POLL_WINDOW);
  FromFriend(access, 0, 0x0005, 0x2000);
  EXPECT_EQ(lpn_state.nvm.fsn, 1);
}

// Twelve subscriptions go to the friend in three Subscription List Adds, TransactionNumbers 0,
// 1 and 2 with 5, 5 and 2 addresses, each sent after the confirm of the one before; a confirm of
// another TransactionNumber, or one not on the friendship credentials, is dropped. Then the node
// polls.
TEST_F(MeshLowPowerTest, SubscriptionListInParts) {
  Start();
  Subscribe(12);
  ToOfferWindow();
  ASSERT_TRUE(Ctrl(0x04, Offer(), false));
  stack_.Run(110);
  lower_transport_real() = true;
  size_t before = sent().size();
  ASSERT_TRUE(FromFriend(Update(0)));
  const char *parts[] = {
      "07"
      "00"
      "c000c001c002c003c004",
      "07"
      "01"
      "c005c006c007c008c009",
      "07"
      "02"
      "c00ac00b"};
  for (uint8_t tn = 0; tn < 3; tn++) {
    const std::vector<Ctl> ctl = SentCtl(before);
    ASSERT_EQ(ctl.size(), 1u) << int(tn);
    EXPECT_TRUE(ctl[0].friendship);
    EXPECT_EQ(peer::ToHex(ctl[0].pdu.transport), parts[tn]);
    stack_.Run(110);
    ASSERT_EQ(lpn_state.state, LPN_STATE_SUBS_WINDOW);
    EXPECT_TRUE(Ctrl(0x09, {uint8_t(tn + 1)}, true)) << "another TransactionNumber";
    EXPECT_EQ(lpn_state.state, LPN_STATE_SUBS_WINDOW);
    EXPECT_TRUE(Ctrl(0x09, {tn}, false)) << "on the network credentials";
    EXPECT_EQ(lpn_state.state, LPN_STATE_SUBS_WINDOW);
    before = sent().size();
    ASSERT_TRUE(FromFriend({0x09, tn}));
  }
  const std::vector<Ctl> ctl = SentCtl(before);
  ASSERT_EQ(ctl.size(), 1u);
  EXPECT_EQ(ctl[0].op(), 0x01);
  EXPECT_EQ(lpn_state.state, LPN_STATE_POLL_SENT);
}

// The test signals' requests: Friend Clear to the friend on the network credentials with TTL
// 127; a single-address change only when idle and only for a group, confirmed like a part of
// the list. Key refresh: phase 1 derives credentials from the new key, phase 2 sends on them,
// the end keeps them.
TEST_F(MeshLowPowerTest, TestSignalRequestsAndKeyRefresh) {
  Start();
  Befriend();
  ASSERT_EQ(lpn_state.state, LPN_STATE_IDLE);
  size_t before = sent().size();
  low_power_send_friend_clear();
  std::vector<Ctl> ctl = SentCtl(before);
  ASSERT_EQ(ctl.size(), 1u);
  EXPECT_FALSE(ctl[0].friendship);
  EXPECT_EQ(ctl[0].pdu.ttl, 127);
  EXPECT_EQ(ctl[0].pdu.dst, kFriend);
  EXPECT_EQ(peer::ToHex(ctl[0].pdu.transport),
            "05"
            "0002"
            "0001");

  EXPECT_FALSE(low_power_send_subslist_update(TRUE, 0x0005)) << "a unicast address";
  EXPECT_FALSE(low_power_send_subslist_update(TRUE, 0xFFFF));
  before = sent().size();
  EXPECT_TRUE(low_power_send_subslist_update(FALSE, 0xC001));
  ctl = SentCtl(before);
  ASSERT_EQ(ctl.size(), 1u);
  EXPECT_TRUE(ctl[0].friendship);
  EXPECT_EQ(peer::ToHex(ctl[0].pdu.transport),
            "08"
            "00"
            "c001");
  EXPECT_TRUE(Ctrl(0x09, {0x00}, true));
  EXPECT_EQ(lpn_state.state, LPN_STATE_POLL_SENT) << "confirmed, then a poll";
  EXPECT_EQ(lpn_state.trans_num, 1);
  EXPECT_FALSE(low_power_send_subslist_update(TRUE, 0xC002)) << "not idle";

  const Bytes new_key = peer::Hex("0123456789abcdef0123456789abcdef");
  ASSERT_EQ(mesh_set_net_key(1, new_key.data(), MESH_KEY_IDX_NEW_KEY), 0);
  low_power_kr_set_phase_1(1);
  EXPECT_EQ(lpn_state.nvm.kr_phase, 1);
  low_power_kr_set_phase_2(0);
  const peer::NetKeys new_keys = peer::K2(
      new_key, {0x01, uint8_t(kLowPowerOwn >> 8), uint8_t(kLowPowerOwn), uint8_t(kFriend >> 8),
                uint8_t(kFriend), 0, 0, uint8_t(kFriendCounter >> 8), uint8_t(kFriendCounter)});
  before = sent().size();
  stack_.Run(160);
  ASSERT_EQ(sent().size(), before + 1) << "the unanswered poll again";
  auto poll = peer::DecryptNetPdu(new_keys, 0, sent().back().pdu);
  ASSERT_TRUE(poll) << "on the new credentials in phase 2";
  EXPECT_EQ(peer::ToHex(poll->transport), "0101");
  low_power_kr_finish(0);
  EXPECT_EQ(lpn_state.nvm.kr_phase, 0);
  EXPECT_EQ(lpn_state.nvm.sec_material.nid, new_keys.nid);
}

// A key refresh of the friendship's key followed through the friend's Friend Updates: after
// the NetKey Update (phase 1) an Update with the Key Refresh flag under the old key's friendship
// credentials moves nothing; under the new key's it moves the key to phase 2 and the node polls
// on those credentials; the flag clear under them finishes the refresh (the new key in place).
TEST_F(MeshLowPowerTest, FriendUpdatesCarryTheKeyRefresh) {
  Start();
  Befriend();
  const Bytes new_key = peer::Hex("0123456789abcdef0123456789abcdef");
  ASSERT_EQ(mesh_set_net_key(1, new_key.data(), MESH_KEY_IDX_NEW_KEY), 0);
  node_nv_net_key[0].global_idx |= 0x4000;  // phase 1, as the NetKey Update leaves it
  low_power_kr_set_phase_1(1);
  const peer::NetKeys new_keys = peer::K2(
      new_key, {0x01, uint8_t(kLowPowerOwn >> 8), uint8_t(kLowPowerOwn), uint8_t(kFriend >> 8),
                uint8_t(kFriend), 0, 0, uint8_t(kFriendCounter >> 8), uint8_t(kFriendCounter)});
  // The next poll window, and the friend's Update in it.
  auto update = [&](uint8_t flags, const peer::NetKeys *keys) {
    stack_.Run(7500 + 110);
    EXPECT_EQ(lpn_state.state, LPN_STATE_POLL_WINDOW);
    EXPECT_TRUE(FromFriend(Update(0, 0, flags), 1, kFriend, 0, keys));
  };
  update(0x01, nullptr);
  EXPECT_EQ(key_refresh_get_phase(0), 1);
  EXPECT_EQ(lpn_state.nvm.kr_phase, 1);
  update(0x01, &new_keys);
  EXPECT_EQ(key_refresh_get_phase(0), 2);
  EXPECT_EQ(lpn_state.nvm.kr_phase, 2);
  const size_t before = sent().size();
  stack_.Run(7500 + 20);
  ASSERT_EQ(sent().size(), before + 1);
  EXPECT_TRUE(peer::DecryptNetPdu(new_keys, 0, sent().back().pdu)) << "the poll on the new key";
  stack_.Run(100);
  ASSERT_EQ(lpn_state.state, LPN_STATE_POLL_WINDOW);
  ASSERT_TRUE(FromFriend(Update(0, 0, 0x00), 1, kFriend, 0, &new_keys));
  EXPECT_EQ(key_refresh_get_phase(0), 0);
  EXPECT_EQ(lpn_state.nvm.kr_phase, 0);
  EXPECT_EQ(Bytes(node_nv_net_key[0].key, node_nv_net_key[0].key + 16), new_key);
  EXPECT_EQ(lpn_state.nvm.sec_material.nid, new_keys.nid);
  EXPECT_EQ(low_power_friendship_established(), kFriend);
}

// A friendship made while the key is in phase 1 (after its NetKey Update): the node derives the
// new key's friendship credentials too, so the friend's Update on them with the Key Refresh flag
// moves the key to phase 2; the node's polls then go out on them and the friend's answers on
// them are taken.
TEST_F(MeshLowPowerTest, FriendshipMadeInPhase1) {
  Start();
  const Bytes new_key = peer::Hex("0123456789abcdef0123456789abcdef");
  ASSERT_EQ(mesh_set_net_key(1, new_key.data(), MESH_KEY_IDX_NEW_KEY), 0);
  node_nv_net_key[0].global_idx |= 0x4000;
  Befriend();
  EXPECT_EQ(lpn_state.nvm.kr_phase, 1);
  const peer::NetKeys new_keys = peer::K2(
      new_key, {0x01, uint8_t(kLowPowerOwn >> 8), uint8_t(kLowPowerOwn), uint8_t(kFriend >> 8),
                uint8_t(kFriend), 0, 0, uint8_t(kFriendCounter >> 8), uint8_t(kFriendCounter)});
  stack_.Run(7500 + 110);
  ASSERT_EQ(lpn_state.state, LPN_STATE_POLL_WINDOW);
  ASSERT_TRUE(FromFriend(Update(0, 0, 0x01), 1, kFriend, 0, &new_keys));
  EXPECT_EQ(key_refresh_get_phase(0), 2);
  const size_t before = sent().size();
  stack_.Run(7500 + 20);
  ASSERT_EQ(sent().size(), before + 1);
  EXPECT_TRUE(peer::DecryptNetPdu(new_keys, 0, sent().back().pdu)) << "the poll on the new key";
  stack_.Run(100);
  ASSERT_EQ(lpn_state.state, LPN_STATE_POLL_WINDOW);
  EXPECT_TRUE(FromFriend(Update(0, 0, 0x01), 1, kFriend, 0, &new_keys));
  EXPECT_EQ(lpn_state.state, LPN_STATE_IDLE) << "answered";
}

// A refresh of another key (key index 1 in slot 1, its new key in slot 2) leaves the
// friendship of key 0 as it is: no new credentials, and after that refresh ends the node still
// polls on key 0's.
TEST_F(MeshLowPowerTest, AnotherKeysRefreshLeavesTheFriendship) {
  Start();
  Befriend();
  const Bytes key1 = peer::Hex("0123456789abcdef0123456789abcdef");
  ASSERT_EQ(mesh_set_net_key(1, key1.data(), 1), 0);
  ASSERT_EQ(mesh_set_net_key(2, sample::kAppKey.data(), 1 | MESH_KEY_IDX_NEW_KEY), 0);
  node_nv_net_key[1].global_idx |= 0x4000;
  low_power_kr_set_phase_1(2);
  EXPECT_EQ(lpn_state.nvm.kr_phase, 0);
  node_nv_net_key[1].global_idx = uint16_t((node_nv_net_key[1].global_idx & 0x3FFF) | 0x8000);
  ASSERT_TRUE(key_refresh_finish_(1, 2));
  const size_t before = sent().size();
  stack_.Run(7500 + 20);
  ASSERT_EQ(sent().size(), before + 1);
  EXPECT_TRUE(peer::DecryptNetPdu(FriendshipKeys(), 0, sent().back().pdu)) << "key 0's";
}

// The low power node's record and the friend feature's live apart on a node running both, and
// the FriendCounter of the offer is kept: after a restart a key refresh derives the friendship
// credentials the friend derives. A record written before (76 octets, under the friend
// feature's id) resumes the friendship and moves to the node's own id; the friend feature does
// not take it for its own.
TEST_F(MeshLowPowerTest, RecordApartAndCounterKept) {
  Start();
  Befriend();
  const Bytes record = storage().written[kRecord];
  ASSERT_EQ(record.size(), size_t(LPN_NVM_LEN));
  cfg_.features |= MESH_FEATURE_FRIEND;
  cfg_.friend_cfg = {100, 1000, 2};
  ASSERT_TRUE(friend_init(&cfg_));
  EXPECT_EQ(storage().written[kRecord], record);
  EXPECT_EQ(storage().written[kFriendRecord].size(), 4u);

  low_power_reset(FALSE);
  storage().readable[kRecord] = record;
  ASSERT_TRUE(low_power_init(&cfg_));
  ASSERT_EQ(low_power_friendship_established(), kFriend);
  stack_.Run(20);
  const Bytes new_key = peer::Hex("0123456789abcdef0123456789abcdef");
  ASSERT_EQ(mesh_set_net_key(1, new_key.data(), MESH_KEY_IDX_NEW_KEY), 0);
  low_power_kr_set_phase_1(1);
  low_power_kr_set_phase_2(0);
  const size_t before = sent().size();
  stack_.Run(160);
  ASSERT_EQ(sent().size(), before + 1);
  const peer::NetKeys new_keys = peer::K2(
      new_key, {0x01, uint8_t(kLowPowerOwn >> 8), uint8_t(kLowPowerOwn), uint8_t(kFriend >> 8),
                uint8_t(kFriend), 0, 0, uint8_t(kFriendCounter >> 8), uint8_t(kFriendCounter)});
  EXPECT_TRUE(peer::DecryptNetPdu(new_keys, 0, sent().back().pdu)) << "FriendCounter kept";

  low_power_reset(FALSE);
  storage().readable.erase(kRecord);
  storage().readable[kFriendRecord] = Bytes(record.begin(), record.begin() + 76);
  ASSERT_TRUE(low_power_init(&cfg_));
  EXPECT_EQ(low_power_friendship_established(), kFriend);
  EXPECT_EQ(storage().written[kRecord].size(), size_t(LPN_NVM_LEN)) << "moved to its own id";
  ASSERT_TRUE(friend_init(&cfg_));
  EXPECT_EQ(frnd_state->nvm.friend_counter, 0) << "not read as the friend's record";
}

// An unprovisioned node with startup_unprovisioned_adv_to 0 advertises for 30 s, then reports a
// sleep without end and starts nothing more.
TEST_F(MeshLowPowerTest, UnprovisionedSleepsAfterThirtySeconds) {
  Start(false);
  stack_.Run(29990);
  EXPECT_TRUE(ReportsOf(TAVRA_BT_MESH_CORE_STATE_LPN_SLEEP).empty());
  stack_.Run(30);
  EXPECT_EQ(ReportsOf(TAVRA_BT_MESH_CORE_STATE_LPN_SLEEP), std::vector<uint32_t>{0xFFFFFFFFu});
  EXPECT_EQ(lpn_state.state, LPN_STATE_OFF);
  stack_.Run(5000);
  EXPECT_EQ(ReportsOf(TAVRA_BT_MESH_CORE_STATE_LPN_SLEEP).size(), 1u);
}

// A restart with a friend in the persistent part resumes the friendship and polls with the
// stored credentials; a configuration out of range, or a record that cannot be read, fails the
// start.
TEST_F(MeshLowPowerTest, RestartAndBadStarts) {
  Start();
  Befriend();
  const Bytes record = storage().written[kRecord];
  low_power_reset(FALSE);
  EXPECT_EQ(low_power_friendship_established(), 0);
  storage().readable[kRecord] = record;
  g_reports.clear();
  ASSERT_TRUE(low_power_init(&cfg_));
  EXPECT_EQ(low_power_friendship_established(), kFriend);
  const size_t before = sent().size();
  stack_.Run(20);
  const std::vector<Ctl> ctl = SentCtl(before);
  ASSERT_EQ(ctl.size(), 1u);
  EXPECT_TRUE(ctl[0].friendship);
  EXPECT_EQ(peer::ToHex(ctl[0].pdu.transport), "0101");

  storage().readable.erase(kRecord);
  EXPECT_FALSE(low_power_init(&cfg_)) << "no record";
  storage().readable[kRecord] = record;
  for (auto bad : {tavra_bt_mesh_core_config_low_power_t{4, 0, 1, 100, 100, 0},
                   tavra_bt_mesh_core_config_low_power_t{0, 0, 0, 100, 100, 0},
                   tavra_bt_mesh_core_config_low_power_t{0, 0, 1, 9, 100, 0},
                   tavra_bt_mesh_core_config_low_power_t{0, 0, 1, 100, 9, 0},
                   tavra_bt_mesh_core_config_low_power_t{0, 0, 1, 100, 0x34BC00, 0}}) {
    cfg_.low_power = bad;
    EXPECT_FALSE(low_power_init(&cfg_));
  }
}

}  // namespace
}  // namespace zivo::mesh_test
