// The friend feature on the test node 0x0001 (receive window 100 ms, 1000 octets of queue, two
// low power nodes): control messages handed in as the lower transport hands them, the mesh clock
// moved by the test, the Friend Offer read off the air with the network keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "mesh/core/friend.h"
#include "mesh/core/iv_updt.h"
#include "mesh/core/lower_transport.h"
#include "mesh/core/mesh_core_api.h"
#include "mesh/core/network_layer.h"
#include "mesh_node_fixture.h"

namespace zivo::mesh_test {
namespace {

using zivo::test::mesh::Hex;

constexpr uint16_t kOwn = 0x0001, kLpn = 0x0100;

class MeshFriendTest : public MeshNodeTest {
 protected:
  void SetUp() override {
    MeshNodeTest::SetUp();
    Provision(kOwn, 0, sample::kNetKey);
    Init(100);
  }
  void TearDown() override {
    friend_reset(FALSE);
    MeshNodeTest::TearDown();
  }
  void Init(uint8_t receive_window) {
    cfg_.features |= MESH_FEATURE_FRIEND;
    cfg_.friend_cfg = {receive_window, 1000, 2};
    ASSERT_TRUE(friend_init(&cfg_));
    ASSERT_EQ(friend_get_state(), 1);
  }
  // A Friend Request from src: criteria, ReceiveDelay 10, PollTimeout, no previous friend, one
  // element, LPNCounter.
  static Bytes Request(uint8_t criteria, uint32_t poll_timeout = 100, uint16_t counter = 5) {
    return {criteria,
            10,
            uint8_t(poll_timeout >> 16),
            uint8_t(poll_timeout >> 8),
            uint8_t(poll_timeout),
            0,
            0,
            1,
            uint8_t(counter >> 8),
            uint8_t(counter)};
  }
  static bool Ctrl(uint8_t op, const Bytes &p, uint16_t src = kLpn, int friend_idx = -1,
                   uint8_t ttl = 0, int8_t rssi = -70, uint8_t net_key_idx = 0) {
    return friend_handle_ctrl(op, p.data(), uint16_t(p.size()), src, kOwn, ttl, rssi, net_key_idx,
                              friend_idx);
  }
  static tFRND_PEER_LPN_STATE &Lpn(int i = 0) { return frnd_state->peer_lpn_state[i]; }
  // A befriended low power node, its offer sent and first poll answered; `before` runs before
  // that poll.
  template <typename Fn = void (*)()>
  void Befriend(
      Fn before = [] {}, uint32_t poll_timeout = 100, uint8_t net_key_idx = 0) {
    ASSERT_TRUE(Ctrl(0x03, Request(0x01, poll_timeout), kLpn, -1, 0, -70, net_key_idx));
    stack_.Run(Lpn().friend_offer_delay + 20);
    ASSERT_EQ(Lpn().state, FRND_LPN_OFFER_SENT);
    before();
    Poll(0);
    ASSERT_EQ(Lpn().state, FRND_LPN_ESTABLISHED);
  }
  void Poll(uint8_t fsn) {
    mesh_core_receive_packet_time = tavra_bt_mesh_core_get_tick_count();
    Ctrl(0x01, {fsn}, kLpn, 0);
    stack_.Run(30);
  }
  // An unsegmented access PDU for the node with this SEQ.
  static void Store(uint32_t seq, uint16_t dst = kLpn, uint8_t first = 0x66) {
    const Bytes pdu = {first, 1, 2, 3, 4};
    const uint8_t ssd[7] = {uint8_t(seq >> 16), uint8_t(seq >> 8), uint8_t(seq), 0x00, 0x02,
                            uint8_t(dst >> 8),  uint8_t(dst)};
    const uint8_t iv[4] = {0, 0, 0, 0};
    friend_cache_put_msg(0, 0x0002, dst, pdu.data(), uint8_t(pdu.size()), 4, ssd, iv);
  }
  // Segment seg_o of a two-segment access message from src to the node, SeqZero from seq_auth,
  // under SEQ seq, as the network layer hands it to the lower transport for the friend queue.
  static void Segment(uint16_t src, uint32_t seq_auth, uint32_t seq, uint8_t seg_o,
                      uint16_t dst = kLpn) {
    const uint16_t seq_zero = seq_auth & 0x1FFF;
    Bytes msg = {0x00,
                 4,
                 uint8_t(seq >> 16),
                 uint8_t(seq >> 8),
                 uint8_t(seq),
                 uint8_t(src >> 8),
                 uint8_t(src),
                 uint8_t(dst >> 8),
                 uint8_t(dst)};
    msg.insert(msg.end(),
               {0x80, uint8_t(seq_zero >> 6), uint8_t((seq_zero & 0x3F) << 2 | seg_o >> 3),
                uint8_t((seg_o & 7) << 5 | 1)});
    msg.insert(msg.end(), 12, uint8_t(seg_o + 1));
    const uint8_t iv[4] = {0, 0, 0, 0};
    lower_transport_layer_handle(0, msg.data(), uint8_t(msg.size()), iv, 0, 5, -50,
                                 MESH_NET_DELIVER_LPN, MESH_SEC_TYPE_NET, MESH_BEARER_ADV);
  }
  // The queue's records still marked as part of a message being reassembled.
  static int Incomplete() {
    int n = 0;
    for (uint16_t off = 0; off < frnd_state->msg_cache_len;) {
      const tFRND_CACHE_MSG *r = (const tFRND_CACHE_MSG *)(frnd_state->cache_buf + off);
      n += (r->flags & FRND_CACHE_INCOMPLETE) != 0;
      off = uint16_t(off + FRND_CACHE_HDR_LEN + r->len);
    }
    return n;
  }
  static std::vector<uint32_t> Queue() {
    std::vector<uint32_t> seqs;
    for (uint16_t off = 0; off < frnd_state->msg_cache_len;) {
      const tFRND_CACHE_MSG *r = (const tFRND_CACHE_MSG *)(frnd_state->cache_buf + off);
      seqs.push_back(r->seq | (r->flags & FRND_CACHE_SENT ? 0x80000000u : 0));
      off = uint16_t(off + FRND_CACHE_HDR_LEN + r->len);
    }
    return seqs;
  }
};

// Requests with TTL 1, on friendship credentials or of 9 octets are dropped, and so is one more
// than the node serves.
TEST_F(MeshFriendTest, RequestsDropped) {
  Bytes nine = Request(0x01);
  nine.pop_back();
  EXPECT_TRUE(Ctrl(0x03, Request(0x01), kLpn, -1, 1));
  EXPECT_TRUE(Ctrl(0x03, Request(0x01), kLpn, 0));
  EXPECT_TRUE(Ctrl(0x03, nine));
  EXPECT_EQ(frnd_state->peer_lpn_count, 0);
  ASSERT_TRUE(Ctrl(0x03, Request(0x01), 0x0100));
  ASSERT_TRUE(Ctrl(0x03, Request(0x01), 0x0200));
  ASSERT_TRUE(Ctrl(0x03, Request(0x01), 0x0300));
  EXPECT_EQ(frnd_state->peer_lpn_count, 2);
  EXPECT_FALSE(Ctrl(0x0A, {})) << "not a friendship message";
}

// Friend Offer Delay from the factors, the RSSI and the window; at least 100 ms. The offer
// names 30 records of queue for 1000 octets.
TEST_F(MeshFriendTest, OfferDelayAndOffer) {
  ASSERT_TRUE(Ctrl(0x03, Request(0x01 | 1 << 3 | 2 << 5)));
  EXPECT_EQ(Lpn().friend_offer_delay, 290);
  sent().clear();
  stack_.Run(280);
  EXPECT_TRUE(sent().empty());
  stack_.Run(20);
  ASSERT_EQ(sent().size(), 1u);
  auto net = zivo::test::mesh::DecryptNetPdu(zivo::test::mesh::K2(sample::kNetKey, {0x00}), 0,
                                             sent()[0].pdu);
  ASSERT_TRUE(net);
  EXPECT_EQ(net->ctl, 1);
  EXPECT_EQ(net->ttl, 0);
  EXPECT_EQ(net->dst, kLpn);
  EXPECT_EQ(zivo::test::mesh::ToHex(net->transport),
            "04"
            "64"
            "1e"
            "10"
            "ba"
            "0000");

  friend_reset(FALSE);
  Init(50);
  ASSERT_TRUE(Ctrl(0x03, Request(0x01), kLpn, -1, 0, 0));
  EXPECT_EQ(Lpn().friend_offer_delay, 100) << "50 raised to 100";
}

// A poll with FSN 2 is dropped; a repeated FSN gets the same record again, the next FSN the
// next one.
TEST_F(MeshFriendTest, PollsAndFsn) {
  Befriend([] {
    Store(10);
    Store(11);
  });
  EXPECT_EQ(Queue(), (std::vector<uint32_t>{10 | 0x80000000u, 11}));
  Ctrl(0x01, {2}, kLpn, 0);
  EXPECT_EQ(Lpn().state, FRND_LPN_ESTABLISHED) << "FSN 2 dropped";
  Poll(0);
  EXPECT_EQ(Queue(), (std::vector<uint32_t>{10 | 0x80000000u, 11})) << "the same record";
  Poll(1);
  EXPECT_EQ(Queue(), (std::vector<uint32_t>{11 | 0x80000000u}));
  Poll(0);
  ASSERT_EQ(Queue().size(), 1u) << "a Friend Update when nothing is left";
  EXPECT_EQ(Queue()[0], 0x80000000u);
}

// A 17th subscription address is not stored and the message is not confirmed.
TEST_F(MeshFriendTest, SubscriptionListHoldsSixteen) {
  Befriend();
  Bytes add = {0x00};
  for (int i = 0; i < 16; i++)
    add.insert(add.end(), {0xC0, uint8_t(i)});
  Ctrl(0x07, add, kLpn, 0);
  stack_.Run(30);
  EXPECT_EQ(Lpn().subs_list_num, 16);
  EXPECT_EQ(Lpn().state, FRND_LPN_ESTABLISHED) << "confirmed";
  Ctrl(0x07, {0x01, 0xC0, 0x40}, kLpn, 0);
  EXPECT_EQ(Lpn().subs_list_num, 16);
  EXPECT_EQ(Lpn().transaction_number, 0) << "no confirm for the 17th";
  EXPECT_EQ(Lpn().state, FRND_LPN_ESTABLISHED);
  Ctrl(0x08, {0x02, 0xC0, 0x00}, kLpn, 0);
  stack_.Run(30);
  EXPECT_EQ(Lpn().subs_list_num, 15);
}

// A full queue (30 records) evicts its oldest complete record: a reassembled message's segments
// all go, and nothing else.
TEST_F(MeshFriendTest, FullQueueEvictsAWholeSegmentedMessage) {
  ASSERT_TRUE(Ctrl(0x03, Request(0x01)));
  const uint8_t iv[4] = {0, 0, 0, 0};
  for (uint8_t seg = 0; seg < 2; seg++) {
    const uint32_t seq = 5 + seg;
    const Bytes pdu = {0x80, 0x00, uint8_t(5 << 2), uint8_t(seg << 5 | 1), 1, 2};
    const uint8_t ssd[7] = {0, 0, uint8_t(seq), 0x00, 0x02, uint8_t(kLpn >> 8), uint8_t(kLpn)};
    friend_cache_put_msg(0, 0x0002, kLpn, pdu.data(), uint8_t(pdu.size()), 4, ssd, iv);
  }
  friend_cache_complete_msg(0x0002, kLpn, 5, FALSE);
  for (uint32_t seq = 100; seq < 128; seq++)
    Store(seq);
  ASSERT_EQ(frnd_state->msg_cache_cnt, 30);
  Store(200);
  std::vector<uint32_t> expect;
  for (uint32_t seq = 100; seq < 128; seq++)
    expect.push_back(seq);
  expect.push_back(200);
  EXPECT_EQ(Queue(), expect);
  Store(201);
  Store(202);
  expect.erase(expect.begin());
  expect.insert(expect.end(), {201, 202});
  EXPECT_EQ(Queue(), expect) << "then the oldest unsegmented record alone";
}

// One sender starts 30 two-segment messages to the node and finishes none: each new SeqZero
// takes the sender's unfinished segments out of the queue, and the last goes when its
// reassembly is given up 25 s later; a new message for the node is then queued.
TEST_F(MeshFriendTest, AbandonedSegmentsLeaveTheQueue) {
  Befriend([] {}, 600);  // a PollTimeout of a minute: the node stays while the time passes
  lower_transport_real() = true;
  for (uint32_t k = 0; k < 30; k++)
    Segment(0x0005, 0x100 + 2 * k, 0x100 + 2 * k, 0);
  EXPECT_LE(Incomplete(), 1);
  stack_.Run(LOWER_TRANSPORT_INCOMPLETE_MS + 1000);
  EXPECT_EQ(Incomplete(), 0);
  EXPECT_EQ(lower_transport_layer_cb_cnt, 0);
  Store(0x900);
  const std::vector<uint32_t> q = Queue();
  EXPECT_NE(std::find(q.begin(), q.end(), 0x900u), q.end()) << "queued";
  lower_transport_layer_reset();
}

// Two senders interleave segmented messages to the node: the one that completes makes only its
// own segments deliverable; the other's first segment waits for its message. A segment of the
// same SeqAuth to another destination is not part of the message and completes nothing.
TEST_F(MeshFriendTest, CompletionMarksOnlyItsOwnMessage) {
  Befriend();
  lower_transport_real() = true;
  Segment(0x0005, 0x200, 0x200, 0);
  Segment(0x0005, 0x200, 0x201, 1, 0x0000);
  ASSERT_EQ(lower_transport_layer_cb_cnt, 1);
  EXPECT_EQ(lower_transport_layer_cb[0]->blockAck, 1u);
  Segment(0x0006, 0x300, 0x300, 0);
  Segment(0x0006, 0x300, 0x301, 1);
  EXPECT_EQ(Incomplete(), 1);
  int of5 = 0;
  for (uint16_t off = 0; off < frnd_state->msg_cache_len;) {
    const tFRND_CACHE_MSG *r = (const tFRND_CACHE_MSG *)(frnd_state->cache_buf + off);
    if (r->src == 0x0005) {
      of5++;
      EXPECT_TRUE(r->flags & FRND_CACHE_INCOMPLETE);
    }
    off = uint16_t(off + FRND_CACHE_HDR_LEN + r->len);
  }
  EXPECT_EQ(of5, 1);
  lower_transport_layer_reset();
}

// Two nodes ask at once: each one's friendship credentials are those of the FriendCounter that
// its own offer names.
TEST_F(MeshFriendTest, OverlappingRequestsKeepTheirOffersCounters) {
  ASSERT_TRUE(Ctrl(0x03, Request(0x01), 0x0100));
  ASSERT_TRUE(Ctrl(0x03, Request(0x01, 100, 9), 0x0200));
  stack_.Run(1000);
  ASSERT_EQ(frnd_state->peer_lpn_count, 2);
  EXPECT_NE(Lpn(0).friend_counter, Lpn(1).friend_counter);
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    const tFRND_PEER_LPN_STATE &p = Lpn(i);
    ASSERT_EQ(p.state, FRND_LPN_OFFER_SENT);
    const auto k = zivo::test::mesh::K2(
        sample::kNetKey, {0x01, uint8_t(p.addr >> 8), uint8_t(p.addr), uint8_t(kOwn >> 8),
                          uint8_t(kOwn), uint8_t(p.lpn_counter >> 8), uint8_t(p.lpn_counter),
                          uint8_t(p.friend_counter >> 8), uint8_t(p.friend_counter)});
    EXPECT_EQ(p.sec_material.nid, k.nid);
    EXPECT_EQ(Bytes(p.sec_material.encr_key, p.sec_material.encr_key + 16), k.encryption_key);
  }
}

// ---- friendships made during a key refresh ----

const Bytes kNewKey = Hex("0123456789abcdef0123456789abcdef");

class MeshFriendKeyRefresh : public MeshFriendTest {
 protected:
  // The NetKey Update of key index 0: the new key in slot 1, the key in phase 1.
  void SetUp() override {
    MeshFriendTest::SetUp();
    ASSERT_EQ(mesh_set_net_key(1, kNewKey.data(), MESH_KEY_IDX_NEW_KEY), 0);
    Phase(1);
  }
  static void Phase(uint8_t phase) {
    node_nv_net_key[0].global_idx =
        uint16_t((node_nv_net_key[0].global_idx & 0x3FFF) | phase << 14);
  }
  // The node's friendship credentials under a key: LPNCounter 5 of its request, the
  // FriendCounter of the friend's offer.
  static zivo::test::mesh::NetKeys Friendship(const Bytes &key) {
    const uint16_t fc = Lpn().friend_counter;
    return zivo::test::mesh::K2(key, {0x01, uint8_t(kLpn >> 8), uint8_t(kLpn), uint8_t(kOwn >> 8),
                                      uint8_t(kOwn), 0x00, 0x05, uint8_t(fc >> 8), uint8_t(fc)});
  }
  // The answer to a poll: the one PDU the friend sent for it, opened with the credentials.
  std::optional<zivo::test::mesh::NetPdu> Answer(uint8_t fsn, const Bytes &key) {
    sent().clear();
    Poll(fsn);
    if (sent().size() != 1)
      return std::nullopt;
    return zivo::test::mesh::DecryptNetPdu(Friendship(key), 0, sent()[0].pdu);
  }
};

// A friendship made in phase 1: once the key is in phase 2 the friend answers on the new key's
// friendship credentials, and takes the node's poll sent on them through the network layer.
TEST_F(MeshFriendKeyRefresh, MadeInPhase1ServedInPhase2) {
  Befriend();
  ASSERT_TRUE(Answer(1, sample::kNetKey)) << "phase 1: the old key's credentials";
  Phase(2);
  Store(0x300);
  auto answer = Answer(0, kNewKey);
  ASSERT_TRUE(answer) << "phase 2: the new key's credentials";
  EXPECT_EQ(answer->seq, 0x300u);
  zivo::test::mesh::NetPdu poll;
  poll.ctl = 1;
  poll.seq = 0x40;
  poll.src = kLpn;
  poll.dst = kOwn;
  poll.transport = {0x01, 0x01};
  const Bytes pdu = zivo::test::mesh::EncryptNetPdu(Friendship(kNewKey), 0, poll);
  lower_transport_real() = true;
  sent().clear();
  EXPECT_TRUE(network_layer_handle(pdu.data(), uint8_t(pdu.size()), -40, MESH_BEARER_ADV));
  stack_.Run(30);
  ASSERT_EQ(sent().size(), 1u) << "the poll on the new credentials is answered";
  EXPECT_TRUE(zivo::test::mesh::DecryptNetPdu(Friendship(kNewKey), 0, sent()[0].pdu));
}

// A friendship made in phase 2 under the new key: after the refresh ends (the new key in slot
// 0, slot 1 emptied) the friend still answers its polls, on the new key's credentials.
TEST_F(MeshFriendKeyRefresh, MadeInPhase2ServedAfterTheRefresh) {
  Phase(2);
  Befriend([] {}, 100, 1);
  EXPECT_EQ(Lpn().net_key_idx, 0) << "the key's own slot";
  ASSERT_TRUE(key_refresh_finish_(0, 1));
  Store(0x301);
  auto answer = Answer(1, kNewKey);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->seq, 0x301u);
}

// A refresh of another key (key index 1 in slot 1, its new key in slot 2) leaves the friendship
// of key 0 as it is: the friend still answers on key 0's credentials after that refresh ends.
TEST_F(MeshFriendKeyRefresh, AnotherKeysRefreshLeavesTheFriendship) {
  Phase(0);
  explicit_bzero(&node_nv_net_key[1], sizeof(node_nv_net_key[1]));
  node_nv_data.state.net_key_bitmask = 1;
  Befriend();
  ASSERT_EQ(mesh_set_net_key(1, kNewKey.data(), 1), 0);
  ASSERT_EQ(mesh_set_net_key(2, sample::kAppKey.data(), 1 | MESH_KEY_IDX_NEW_KEY), 0);
  node_nv_net_key[1].global_idx |= 0x4000;
  friend_kr_set_phase_1(2);
  node_nv_net_key[1].global_idx = uint16_t((node_nv_net_key[1].global_idx & 0x3FFF) | 0x8000);
  ASSERT_TRUE(key_refresh_finish_(1, 2));
  EXPECT_TRUE(Answer(1, sample::kNetKey)) << "key 0's credentials";
}

// Friend Clear from a new friend: an LPNCounter up to 255 above the request's is confirmed,
// 256 above is dropped.
TEST_F(MeshFriendTest, FriendClearCounterWindow) {
  Befriend();
  const uint16_t c = 5;
  Ctrl(0x05, {uint8_t(kLpn >> 8), uint8_t(kLpn), uint8_t((c + 256) >> 8), uint8_t(c + 256)},
       0x0300);
  EXPECT_EQ(Lpn().state, FRND_LPN_ESTABLISHED);
  Ctrl(0x05, {uint8_t(kLpn >> 8), uint8_t(kLpn), uint8_t((c + 255) >> 8), uint8_t(c + 255)},
       0x0300);
  EXPECT_EQ(Lpn().state, FRND_LPN_CLEARED);
}

}  // namespace
}  // namespace zivo::mesh_test
