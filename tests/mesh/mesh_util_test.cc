// The advertising scheduler against a controller that answers each one-shot command, on a mesh
// clock the test moves: what goes on the air, when, in which order, and what is called back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "fake_gki.h"
#include "mesh/core/mesh_util.h"
#include "mesh_stack.h"

namespace {

using zivo::mesh_test::MeshStack;
using zivo::mesh_test::MeshTraceOf;
using zivo::mesh_test::OneShot;

struct Done {
  tavra_bt_mesh_event_t *p_event;
  uint64_t at;
};
std::vector<Done> g_done;
MeshStack *g_stack;

void Completed(tavra_bt_mesh_event_t *p_event) {
  g_done.push_back({p_event, g_stack->now()});
}

class MeshScheduler : public ::testing::Test {
 protected:
  void SetUp() override {
    g_done.clear();
    g_stack = &stack_;
  }
  void TearDown() override { g_stack = nullptr; }

  // An advert whose data is a network PDU AD structure tagged with one byte.
  uint32_t Submit(uint8_t tag, tavra_bt_mesh_event_t *p_event = nullptr,
                  UINT8 mode = BTM_BLE_ADVERT_NONCONN_HIGH) {
    const uint8_t data[] = {4, 0x2A, tag, 0x11, 0x22};
    return mesh_start_adv(data, sizeof(data), mode, FALSE, Completed, p_event);
  }
  // The tags of the adverts sent, in order.
  std::vector<uint8_t> Tags() {
    std::vector<uint8_t> t;
    for (const OneShot &o : stack_.one_shots())
      t.push_back(o.data().at(2));
    return t;
  }

  MeshStack stack_;
};

// With Network Transmit 0x4A (two retransmissions, nine 10 ms steps) an advert goes out three
// times 100 +- 5 ms apart, as one fully laid-out one-shot command each, and its completion
// comes once, after the third. Each next transmission is timed from the controller's completion,
// which the simulated controller gives within a tick of the command; the jitter is scripted to
// both of its ends.
TEST_F(MeshScheduler, NetworkTransmitGivesThreeTransmissionsAndOneCompletion) {
  tavra_bt_mesh_event_t event;
  memset(&event, 0, sizeof(event));
  event.friend_addr = 0x1234;
  mesh_set_adv_params(0, MESH_ADV_REPEAT_DEFAULT, 0, MESH_ADV_FLAG_QUEUEABLE, 0x0005, 0);
  ASSERT_NE(Submit(0xA1, &event), 0u);
  stack_.ScriptRandom({0, 10});
  stack_.Run(600);

  const auto &sent = stack_.one_shots();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_GE(sent[1].at - sent[0].at, 95u);
  EXPECT_LE(sent[1].at - sent[0].at, 95u + 1u);
  EXPECT_GE(sent[2].at - sent[1].at, 105u);
  EXPECT_LE(sent[2].at - sent[1].at, 105u + 1u);
  ASSERT_EQ(g_done.size(), 1u);
  EXPECT_EQ(g_done[0].p_event, &event);
  EXPECT_EQ(g_done[0].at, sent[2].at);
  EXPECT_EQ(event.friend_addr, 0);

  const std::vector<uint8_t> &p = sent[0].params;
  ASSERT_EQ(p.size(), 82u);
  EXPECT_EQ(p[0], 0x03);
  EXPECT_TRUE(std::all_of(p.begin() + 1, p.begin() + 15, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(p[15], 7);  // all three channels
  EXPECT_EQ(p[16], 0);
  EXPECT_EQ(p[17], 5);
  EXPECT_EQ(std::vector<uint8_t>(p.begin() + 18, p.begin() + 23),
            (std::vector<uint8_t>{4, 0x2A, 0xA1, 0x11, 0x22}));
  EXPECT_TRUE(std::all_of(p.begin() + 23, p.begin() + 49, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(p[49], 0);  // no scan response
  EXPECT_EQ(p[81], 0x04);  // power index 4: +4 dBm
  EXPECT_TRUE(mesh_is_adv_idle());
}

// Connectable adverts and endless ones never go on the air: identifier 0, queue untouched.
TEST_F(MeshScheduler, ConnectableOrEndlessAdvertsAreRefused) {
  stack_.SetAnswer(0, 0, /*silent=*/true);
  mesh_set_adv_params(4, 1, 0, 0, 0, 0);
  ASSERT_NE(Submit(1), 0u);
  EXPECT_EQ(Submit(2, nullptr, BTM_BLE_ADVERT_UNDIRECTED_HIGH), 0u);
  mesh_set_adv_params(0, MESH_ADV_REPEAT_ENDLESS, 0, 0, 0, 0);
  EXPECT_EQ(Submit(3), 0u);
  stack_.Run(300);
  EXPECT_EQ(Tags(), std::vector<uint8_t>{1});
  EXPECT_TRUE(g_done.empty());
}

// The one-time parameters serve the one submission after them: the next submission without
// parameters of its own goes at once with the Network Transmit repeats (0x4A: three), not with
// the 200 ms delay and single transmission of the one before.
TEST_F(MeshScheduler, OneTimeParametersServeOneSubmission) {
  mesh_set_adv_params(4, 1, 0, MESH_ADV_FLAG_QUEUEABLE, 0x0005, 0);
  const uint64_t t0 = stack_.now();
  ASSERT_NE(Submit(1), 0u);
  ASSERT_NE(Submit(2), 0u);
  stack_.Run(600);
  std::vector<uint8_t> tags = Tags();
  ASSERT_FALSE(tags.empty());
  EXPECT_EQ(tags[0], 2);
  EXPECT_LE(stack_.one_shots()[0].at - t0, 5u);
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(tags, (std::vector<uint8_t>{1, 2, 2, 2}));
}

// The start delay: 50 ms steps, or a random 20-52 ms or 20-501 ms from the random's low 15 bits.
TEST_F(MeshScheduler, StartDelays) {
  const struct {
    uint8_t delay;
    uint32_t random;
    uint64_t expect_ms;
  } cases[] = {{4, 0, 200},           {255, 0, 20},   {255, 0x7FFF, 52},
               {255, 0xFFFF8000, 20}, {254, 0, 20},   {254, 0x7FFF, 501},
               {254, 0x00004400, 20 + 0x4400 / 68}};
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.delay) << " " << c.random);
    MeshStack stack;
    g_stack = &stack;
    stack.ScriptRandom({c.random});
    mesh_set_adv_params(c.delay, 1, 0, 0, 0, 0);
    uint64_t t0 = stack.now();
    ASSERT_NE(Submit(1), 0u);
    stack.Run(600);
    ASSERT_EQ(stack.one_shots().size(), 1u);
    EXPECT_EQ(stack.one_shots()[0].at - t0, c.expect_ms);
  }
  g_stack = &stack_;
}

// An advert submitted in the mesh clock's first millisecond, due at once, still goes out.
TEST_F(MeshScheduler, AnAdvertAtTheClocksStartIsSent) {
  MeshStack stack(0);
  g_stack = &stack;
  mesh_set_adv_params(0, 1, 0, MESH_ADV_FLAG_QUEUEABLE, 0x0005, 0);
  ASSERT_NE(Submit(1), 0u);
  stack.Run(20);
  EXPECT_EQ(stack.one_shots().size(), 1u);
  EXPECT_EQ(g_done.size(), 1u);
  g_stack = &stack_;
}

TEST_F(MeshScheduler, IdentifiersSkipZero) {
  mesh_set_adv_params(0, 1, 0, 0, 0, 0);
  mesh_util_ctx.last_id = 0xFFFFFFFE;
  EXPECT_EQ(Submit(1), 0xFFFFFFFFu);
  EXPECT_EQ(Submit(2), 1u);
}

// A queueable advert waits for every transmission of a started queueable advert to the same
// destination; a group blocks and is blocked by any destination; queueable transactions are
// one at a time and don't hold back a group. The first advert has two transmissions 5-15 ms
// apart; the second, due at once, goes between them unless it must wait.
TEST_F(MeshScheduler, QueueableAdvertsWaitForTheirDestination) {
  const uint8_t Q = MESH_ADV_FLAG_QUEUEABLE, QT = Q | MESH_ADV_FLAG_TRANSACTION;
  const std::vector<uint8_t> waits = {1, 1, 2}, passes = {1, 2, 1};
  const struct {
    uint8_t flags1;
    uint16_t dst1;
    uint32_t mask1;
    uint8_t flags2;
    uint16_t dst2;
    uint32_t mask2;
    std::vector<uint8_t> order;
  } cases[] = {
      {Q, 0x0005, 0, Q, 0x0005, 0, waits},   {Q, 0x0005, 0, Q, 0x0006, 0, passes},
      {Q, 0xC001, 0, Q, 0x0006, 0, waits},   {Q, 0x0005, 0, Q, 0xC002, 0, waits},
      {QT, 0, 1, Q, 0xC002, 0, passes},      {QT, 0, 1, QT, 0, 2, waits},
      {0, 0x0005, 0, Q, 0x0005, 0, passes},  {Q, 0x0005, 0, 0, 0x0005, 0, passes},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.flags1) << "/" << c.dst1 << " then "
                                    << int(c.flags2) << "/" << c.dst2);
    MeshStack stack;
    g_stack = &stack;
    g_done.clear();
    mesh_set_adv_params(0, 2, 16, c.flags1, c.dst1, c.mask1);
    ASSERT_NE(Submit(1), 0u);
    mesh_set_adv_params(0, 1, 16, c.flags2, c.dst2, c.mask2);
    ASSERT_NE(Submit(2), 0u);
    stack.Run(100);
    std::vector<uint8_t> order;
    for (const OneShot &o : stack.one_shots())
      order.push_back(o.data().at(2));
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(g_done.size(), 2u);
  }
  g_stack = &stack_;
}

// A relayed or queueable advert with a short delay does not overtake an older advert due later.
TEST_F(MeshScheduler, RelayedAndQueueableAdvertsDoNotOvertake) {
  for (uint8_t flags : {uint8_t(MESH_ADV_FLAG_RELAY), uint8_t(MESH_ADV_FLAG_QUEUEABLE), uint8_t(0)}) {
    SCOPED_TRACE(int(flags));
    MeshStack stack;
    g_stack = &stack;
    mesh_set_adv_params(4, 1, 0, 0, 0, 0);
    ASSERT_NE(Submit(1), 0u);
    mesh_set_adv_params(0, 1, 0, flags, 0x0009, 0);
    ASSERT_NE(Submit(2), 0u);
    stack.Run(400);
    std::vector<uint8_t> order;
    for (const OneShot &o : stack.one_shots())
      order.push_back(o.data().at(2));
    EXPECT_EQ(order, flags ? std::vector<uint8_t>({1, 2}) : std::vector<uint8_t>({2, 1}));
  }
  g_stack = &stack_;
}

// One command outstanding at a time and none closer than 2 ms to the one before, whether the
// controller answers at once or later.
TEST_F(MeshScheduler, OneCommandAtATimeAtLeastTwoMillisecondsApart) {
  for (uint64_t latency : {0u, 1u, 7u}) {
    SCOPED_TRACE(latency);
    MeshStack stack;
    g_stack = &stack;
    g_done.clear();
    stack.SetAnswer(latency, 0);
    for (uint16_t i = 0; i < 32; i++) {
      mesh_set_adv_params(0, 1, 0, MESH_ADV_FLAG_QUEUEABLE, uint16_t(0x0100 + i), 0);
      ASSERT_NE(Submit(uint8_t(i)), 0u);
    }
    stack.RunUntilIdle();
    const auto &sent = stack.one_shots();
    ASSERT_EQ(sent.size(), 32u);
    for (size_t i = 1; i < sent.size(); i++)
      EXPECT_GE(sent[i].at - sent[i - 1].at, std::max<uint64_t>(2, latency)) << i;
    std::vector<uint8_t> order;
    for (const OneShot &o : sent)
      order.push_back(o.data().at(2));
    for (size_t i = 0; i < order.size(); i++)
      EXPECT_EQ(order[i], i) << "queued order kept";
    EXPECT_EQ(g_done.size(), 32u);
  }
  g_stack = &stack_;
}

// A segment submitted again (same destination and mask) replaces its queued copy, silently;
// an acknowledgement removes what it covers: from destination 0 every transaction advert with
// a mask, from a peer its acknowledged queued segments.
TEST_F(MeshScheduler, ReplacedAndAcknowledgedSegmentsLeaveTheQueue) {
  const uint8_t SQ = MESH_ADV_FLAG_SEG | MESH_ADV_FLAG_QUEUEABLE;
  mesh_set_adv_params(4, 1, 0, SQ, 0x0005, 0x1);
  ASSERT_NE(Submit(1), 0u);
  mesh_set_adv_params(4, 1, 0, SQ, 0x0005, 0x1);
  ASSERT_NE(Submit(2), 0u);  // replaces 1
  mesh_set_adv_params(4, 1, 0, SQ, 0x0005, 0x2);
  ASSERT_NE(Submit(3), 0u);
  mesh_set_adv_params(4, 1, 0, SQ, 0x0006, 0x4);
  ASSERT_NE(Submit(4), 0u);
  mesh_set_adv_params(4, 1, 0, MESH_ADV_FLAG_TRANSACTION, 0, 0x1);
  ASSERT_NE(Submit(5), 0u);
  mesh_set_adv_params(4, 1, 0, MESH_ADV_FLAG_TRANSACTION, 0, 0x1);
  ASSERT_NE(Submit(6), 0u);  // replaces 5
  mesh_set_adv_params(4, 1, 0, MESH_ADV_FLAG_TRANSACTION | MESH_ADV_FLAG_QUEUEABLE, 0, 0x8);
  ASSERT_NE(Submit(7), 0u);
  mesh_set_adv_params(4, 1, 0, MESH_ADV_FLAG_TRANSACTION, 0, 0);
  ASSERT_NE(Submit(8), 0u);

  mesh_stop_acked_seg(0, 0);       // 6 and 7 go, whatever the BlockAck; 8 has no mask
  mesh_stop_acked_seg(0x0005, 0x2);  // 3 goes
  mesh_stop_acked_seg(0x0006, 0x1);  // nothing in common with 4's mask
  stack_.Run(1000);
  std::vector<uint8_t> tags = Tags();
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(tags, (std::vector<uint8_t>{2, 4, 8}));
  EXPECT_EQ(g_done.size(), 3u);  // the removed adverts are not called back
}

// Scan-response data is stored as AD structures while they fit in 31 octets and goes with the
// adverts that ask for it.
TEST_F(MeshScheduler, ScanResponseData) {
  uint8_t a[19], b[19];
  memset(a, 0xAA, sizeof(a));
  memset(b, 0xBB, sizeof(b));
  tavra_bt_ble_advert_elem_t too_long[2] = {{a, 10, 0x09}, {b, 19, 0xFF}};
  tavra_bt_ble_advert_elem_t fits[2] = {{a, 10, 0x09}, {b, 17, 0xFF}};
  ASSERT_TRUE(mesh_util_set_scan_response_data(2, fits));
  EXPECT_FALSE(mesh_util_set_scan_response_data(2, too_long));
  EXPECT_EQ(mesh_util_ctx.scan_rsp, nullptr);  // the refused data leaves none stored
  ASSERT_TRUE(mesh_util_set_scan_response_data(2, fits));

  mesh_set_adv_params(0, 1, 0, 0, 0, 0);
  const uint8_t data[] = {2, 0x2A, 7};
  ASSERT_NE(mesh_start_adv(data, 3, BTM_BLE_ADVERT_NONCONN_LOW, TRUE, Completed, nullptr), 0u);
  ASSERT_NE(mesh_start_adv(data, 3, BTM_BLE_ADVERT_NONCONN_LOW, FALSE, Completed, nullptr), 0u);
  stack_.Run(50);
  ASSERT_EQ(stack_.one_shots().size(), 2u);
  const std::vector<uint8_t> &p = stack_.one_shots()[0].params;
  std::vector<uint8_t> expect = {11, 0x09};
  expect.insert(expect.end(), a, a + 10);
  expect.insert(expect.end(), {18, 0xFF});
  expect.insert(expect.end(), b, b + 17);
  EXPECT_EQ(p[49], 31);
  EXPECT_EQ(std::vector<uint8_t>(p.begin() + 50, p.begin() + 81), expect);
  EXPECT_EQ(stack_.one_shots()[1].params[49], 0);

  EXPECT_TRUE(mesh_util_set_scan_response_data(0, nullptr));
  EXPECT_EQ(mesh_util_ctx.scan_rsp, nullptr);
}

// A transmission that cannot start (no buffer for the command, inside the submission itself)
// ends its advert with its callback on the scheduler's next pass.
TEST_F(MeshScheduler, StartFailureEndsTheAdvertWithItsCallback) {
  tavra_bt_mesh_event_t event{};
  zivo::fake::SetGetbufFails(true);
  mesh_set_adv_params(0, 1, 0, 0, 0, 0);
  ASSERT_NE(Submit(1, &event), 0u);
  zivo::fake::SetGetbufFails(false);
  EXPECT_TRUE(g_done.empty()) << "not inside the submission";
  stack_.Run(20);
  ASSERT_EQ(g_done.size(), 1u);
  EXPECT_EQ(g_done[0].p_event, &event);
  EXPECT_TRUE(mesh_is_adv_idle());
  EXPECT_TRUE(stack_.one_shots().empty());
}

// A completion whose advert was stopped (or the whole queue reset) meanwhile is traced and the
// next advert starts; after a reset there is nothing to start.
TEST_F(MeshScheduler, CompletionOfAStoppedAdvert) {
  stack_.SetAnswer(0, 0, /*silent=*/true);
  mesh_set_adv_params(0, 1, 0, 0, 0, 0);
  uint32_t first = Submit(1);
  ASSERT_NE(Submit(2), 0u);
  ASSERT_EQ(Tags(), std::vector<uint8_t>{1});
  mesh_stop_adv(first);
  std::string trace = MeshTraceOf([&] { stack_.AnswerNow(); });
  EXPECT_NE(trace.find("! ADV transmitted: invalid compl callback. id:" + std::to_string(first)),
            std::string::npos)
      << trace;
  stack_.Run(5);
  EXPECT_EQ(Tags(), (std::vector<uint8_t>{1, 2}));
  EXPECT_TRUE(g_done.empty());

  // The second is outstanding; a reset empties the queue and its answer starts nothing.
  ASSERT_NE(Submit(3), 0u);
  mesh_utils_reset();
  trace = MeshTraceOf([&] { stack_.AnswerNow(); });
  EXPECT_NE(trace.find("! ADV transmitted: invalid compl callback."), std::string::npos) << trace;
  stack_.Run(50);
  EXPECT_EQ(Tags(), (std::vector<uint8_t>{1, 2}));
  EXPECT_TRUE(g_done.empty());
}

// A controller that refuses the command sent nothing: the advert ends there, with its
// callback, and no longer holds back the queueable advert behind it.
TEST_F(MeshScheduler, ARefusedTransmissionEndsTheAdvert) {
  mesh_set_adv_params(0, 3, 16, MESH_ADV_FLAG_QUEUEABLE, 0x0005, 0);
  ASSERT_NE(Submit(1), 0u);
  mesh_set_adv_params(0, 1, 16, MESH_ADV_FLAG_QUEUEABLE, 0x0005, 0);
  ASSERT_NE(Submit(2), 0u);
  stack_.SetAnswer(0, 0, /*silent=*/true);
  stack_.Run(1);
  ASSERT_TRUE(stack_.AnswerNow(0));     // first transmission done
  stack_.Run(20);
  ASSERT_TRUE(stack_.AnswerNow(0x01));  // "Unknown HCI Command"
  ASSERT_EQ(g_done.size(), 1u);
  stack_.Run(5);
  ASSERT_TRUE(stack_.AnswerNow(0));
  EXPECT_EQ(Tags(), (std::vector<uint8_t>{1, 1, 2}));
  EXPECT_EQ(g_done.size(), 2u);
  EXPECT_TRUE(mesh_is_adv_idle());
}

}  // namespace
