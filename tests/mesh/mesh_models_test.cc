// What the mesh models share: the codecs, the transition engine on the test stack task's clock,
// and the outstanding-request queue of a client model against the recorded core send.
#include <cstring>

#include "mesh/models/mesh_model_server.h"
#include "mesh/models/mesh_models_utils.h"
#include "mesh_client_fixture.h"

namespace zivo::mesh_test {
namespace {

TEST(MeshModelCodecs, TransitionTime) {
  const struct {
    uint8_t octet;
    uint32_t ms;
  } decode[] = {{0x00, 0}, {0x3F, 0}, {0x40, 0}, {0x7F, 0}, {0x01, 100}, {0x3E, 6200},
                {0x41, 1000}, {0x81, 10000}, {0xC1, 600000}, {0xFE, 62u * 600000}};
  for (auto &c : decode)
    EXPECT_EQ(get_transtime_in_ms(c.octet), c.ms) << std::hex << int(c.octet);
  const struct {
    uint32_t ms;
    uint8_t octet;
  } encode[] = {{0, 0x00},         {6200, 0x3E},    {6201, 0x46},         {6250, 0x46},
                {62000, 0x7E},     {62001, 0x86},   {620000, 0xBE},       {620001, 0xC1},
                {37200000, 0xFE},  {0xFFFFFFFE, 0xFE}, {0xFFFFFFFF, 0x3F}};
  for (auto &c : encode)
    EXPECT_EQ(mesh_time_ms_to_transtime(c.ms), c.octet) << c.ms;
}

TEST(MeshModelCodecs, LogsAndSquareRoot) {
  EXPECT_EQ(uint32_to_log(0), 0);
  EXPECT_EQ(uint32_to_log(1), 0);
  EXPECT_EQ(uint32_to_log(5), 3);
  EXPECT_EQ(uint32_to_log(0x8000), 15);
  EXPECT_EQ(uint32_from_log(3), 8u);
  const struct {
    uint32_t value;
    uint8_t log;
  } hb[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {5, 4}, {0x8000, 16}, {0xFFFE, 17},
            {0xFFFF, 0xFF}, {0x10000, 0xFF}};
  for (auto &c : hb)
    EXPECT_EQ(uint32_to_log_heartbeat(c.value), c.log) << c.value;
  EXPECT_EQ(uint32_from_log_heartbeat(0), 0u);
  EXPECT_EQ(uint32_from_log_heartbeat(1), 1u);
  EXPECT_EQ(uint32_from_log_heartbeat(0x11), 0x10000u);
  EXPECT_EQ(uint32_from_log_heartbeat(0xFF), 0xFFFFu);
  const struct {
    uint32_t v, r;
  } sq[] = {{0, 0}, {1, 1}, {15, 3}, {16, 4}, {1000000, 1000}, {0xFFFFFFFF, 65535}};
  for (auto &c : sq)
    EXPECT_EQ(utl_sqrt(c.v), c.r) << c.v;
}

TEST(MeshModelCodecs, FirmwareIdentifier) {
  const UINT8 bytes[] = {0x34, 0x12, 3, 0xA, 0xB, 0xC, 0xEE};
  const UINT8 *p = bytes;
  UINT16 len = sizeof(bytes);
  mesh_dfu_fw_id_t id;
  ASSERT_TRUE(mesh_dfu_fw_id_from_data(&id, &p, &len));
  EXPECT_EQ(id.company_id, 0x1234);
  EXPECT_EQ(id.fw_id_len, 3);
  EXPECT_EQ(p, bytes + 6);
  EXPECT_EQ(len, 1);
  UINT8 out[8] = {};
  UINT8 *w = out;
  mesh_dfu_fw_id_to_data(&id, &w);
  EXPECT_EQ(Bytes(out, w), Bytes(bytes, bytes + 6));
  mesh_dfu_fw_id_t same = id;
  EXPECT_TRUE(mesh_dfu_compare_fw_id(&id, &same));
  same.fw_id[2] ^= 1;
  EXPECT_FALSE(mesh_dfu_compare_fw_id(&id, &same));
  // Cut short, or announcing more than 16 octets: refused, nothing moved.
  const UINT8 cut[] = {0x34, 0x12, 3, 0xA, 0xB};
  const UINT8 big[20] = {0x34, 0x12, 17};
  for (auto [data, n] : {std::pair{cut, sizeof(cut)}, std::pair{big, sizeof(big)}}) {
    p = data;
    len = UINT16(n);
    EXPECT_FALSE(mesh_dfu_fw_id_from_data(&id, &p, &len));
    EXPECT_EQ(p, data);
    EXPECT_EQ(len, n);
  }
  EXPECT_STREQ(mesh_dfu_opcode_to_string(0xB60E), "DISTR DETAILS LIST");
  EXPECT_STREQ(mesh_obj_opcode_to_string(0x7D), "CHUNK");
  EXPECT_STREQ(mesh_obj_opcode_to_string(0xB707), "OPCODE NOT FOUND");
}

// ---- transition engine ----

struct Step {
  uint64_t at;
  std::vector<int32_t> values;
  uint32_t remaining;
  void *ref;
};
std::vector<Step> g_steps;
MeshStack *g_models_stack;
void Report(UINT32 *p_values, void *p_ref, UINT32 remaining) {
  g_steps.push_back(
      {g_models_stack->now(), {INT32(p_values[0]), INT32(p_values[1])}, remaining, p_ref});
}

class MeshTransition : public ::testing::Test {
 protected:
  void SetUp() override {
    g_models_stack = &stack_;
    g_steps.clear();
    mesh_model_transition_server_init(0, TRUE);
  }
  void TearDown() override { mesh_server_transition_abort(0); }
  void Start(uint32_t time, uint32_t delay) {
    mesh_server_transition_start(0, time, delay, target_, present_, 2, Report, this);
  }
  MeshStack stack_;
  UINT32 present_[2] = {0, 1000};
  UINT32 target_[2] = {1000, UINT32(-1000)};
};

// 250 ms: 40 % and 80 % of the way at 100 and 200 ms (signed values), the target at 300.
TEST_F(MeshTransition, StepsEvery100Milliseconds) {
  const uint64_t t0 = stack_.now();
  Start(250, 0);
  stack_.Run(400);
  ASSERT_EQ(g_steps.size(), 3u);
  const struct {
    uint64_t at;
    std::vector<int32_t> values;
    uint32_t remaining;
  } want[] = {{100, {400, 200}, 150}, {200, {800, -600}, 50}, {300, {1000, -1000}, 0}};
  for (size_t i = 0; i < 3; i++) {
    EXPECT_NEAR(double(g_steps[i].at - t0), double(want[i].at), 10) << i;
    EXPECT_EQ(g_steps[i].values, want[i].values) << i;
    EXPECT_EQ(g_steps[i].remaining, want[i].remaining) << i;
    EXPECT_EQ(g_steps[i].ref, this);
  }
  EXPECT_EQ(mesh_server_find_state(0)->transition_state, MESH_TRANSITION_IDLE);
}

// A delay of 500 ms with time 0: nothing until the delay is over, then the target.
TEST_F(MeshTransition, DelayThenTarget) {
  const uint64_t t0 = stack_.now();
  Start(0, 500);
  stack_.Run(480);
  EXPECT_TRUE(g_steps.empty());
  EXPECT_EQ(mesh_server_find_state(0)->transition_remaining_time, 500u);
  stack_.Run(100);
  ASSERT_EQ(g_steps.size(), 1u);
  EXPECT_NEAR(double(g_steps[0].at - t0), 500, 10);
  EXPECT_EQ(g_steps[0].values, (std::vector<int32_t>{1000, -1000}));
  EXPECT_EQ(g_steps[0].remaining, 0u);
}

// Time and delay 0 complete before the start returns with the targets; the stop value ends at
// once with the present values; a start replaces a running transition without its report; an
// element without engine state is ignored.
TEST_F(MeshTransition, ImmediateReplacedAndIgnored) {
  Start(0, 0);
  ASSERT_EQ(g_steps.size(), 1u);
  EXPECT_EQ(g_steps[0].values, (std::vector<int32_t>{1000, -1000}));
  EXPECT_EQ(g_steps[0].remaining, 0u);
  Start(MESH_TRANSITION_STOP, 0);
  ASSERT_EQ(g_steps.size(), 2u);
  EXPECT_EQ(g_steps[1].values, (std::vector<int32_t>{0, 1000}));

  g_steps.clear();
  Start(1000, 0);
  stack_.Run(150);
  ASSERT_EQ(g_steps.size(), 1u);
  UINT32 other[2] = {7, 7};
  mesh_server_transition_start(0, 0, 0, other, present_, 2, Report, nullptr);
  stack_.Run(2000);
  ASSERT_EQ(g_steps.size(), 2u) << "the replaced transition reports nothing more";
  EXPECT_EQ(g_steps[1].values, (std::vector<int32_t>{7, 7}));

  g_steps.clear();
  mesh_server_transition_start(9, 0, 0, target_, present_, 2, Report, nullptr);
  EXPECT_TRUE(g_steps.empty());
}

// ---- request queue ----

struct Ended {
  tavra_bt_mesh_event_t *p_event;
  uint8_t tx_status;
  size_t sends_before;  // core sends recorded when the completion ran
};
std::vector<Ended> g_ended;
tavra_bt_mesh_event_t *g_queue;
void QueueDone(tavra_bt_mesh_event_t *p_event) {
  g_ended.push_back({p_event, p_event->tx_status, MeshClientTest::core_sends().size()});
  if (p_event->tx_status != 0) {
    tavra_bt_mesh_models_utils_send_complete(&g_queue, p_event->dst);
    tavra_bt_mesh_release_event(p_event);
  }
}

class MeshRequestQueue : public MeshClientTest {
 protected:
  void SetUp() override {
    MeshClientTest::SetUp();
    g_ended.clear();
    g_queue = nullptr;
  }
  void TearDown() override {
    tavra_bt_mesh_models_utils_cancel_all(&g_queue);
    MeshClientTest::TearDown();
  }
  tavra_bt_mesh_event_t *Request(uint16_t dst, std::vector<uint16_t> group = {},
                                 uint8_t reply_timeout = 0) {
    tavra_bt_mesh_event_t *e = tavra_bt_mesh_create_event(0, 0xFFFF, 0x0001, dst, 0xFFFF);
    e->reply = 1;
    e->reply_timeout = reply_timeout;
    if (!group.empty()) {
      e->group_list = (UINT16 *)tavra_bt_get_buffer(UINT16(2 * group.size()));
      memcpy(e->group_list, group.data(), 2 * group.size());
      e->num_in_group = UINT16(group.size());
    }
    EXPECT_EQ(tavra_bt_mesh_models_utils_send(e, &g_queue, TRUE, 0x8008, nullptr, 0, QueueDone),
              TAVRA_BT_SUCCESS);
    return e;
  }
  size_t Queued() {
    size_t n = 0;
    for (auto *p = g_queue; p != nullptr; p = p->p_next)
      n++;
    return n;
  }
};

// A second request to the same node ends the first (status 2, its completion before the second
// is sent); an answer ends the request of its source; cancel-send ends one without its
// completion.
TEST_F(MeshRequestQueue, ReplacedAnsweredCancelled) {
  tavra_bt_mesh_event_t *first = Request(0x0005);
  Request(0x0005);
  ASSERT_EQ(g_ended.size(), 1u);
  EXPECT_EQ(g_ended[0].p_event, first);
  EXPECT_EQ(g_ended[0].tx_status, 2);
  EXPECT_EQ(g_ended[0].sends_before, 1u);
  EXPECT_FALSE(core_sends()[0].held) << "the replaced send is cancelled in the core";
  EXPECT_EQ(Queued(), 1u);

  tavra_bt_mesh_event_t *other = Request(0x0006);
  tavra_bt_mesh_models_utils_ack_received(&g_queue, 0x0005);
  ASSERT_EQ(g_ended.size(), 2u);
  EXPECT_EQ(g_ended[1].tx_status, 2);
  EXPECT_EQ(g_queue, other);
  tavra_bt_mesh_models_utils_cancel_send(&g_queue, 0x0006);
  EXPECT_EQ(g_ended.size(), 2u);
  EXPECT_EQ(g_queue, nullptr);
}

// Two group requests: an answer from a node listed only in the second zeroes its entry there;
// the second ends when every entry is 0, the first stays.
TEST_F(MeshRequestQueue, GroupRequestsEndWhenAllAnswered) {
  tavra_bt_mesh_event_t *g1 = Request(0xC001, {0x0010, 0x0011});
  tavra_bt_mesh_event_t *g2 = Request(0xC002, {0x0020, 0x0021});
  tavra_bt_mesh_models_utils_ack_received(&g_queue, 0x0020);
  EXPECT_TRUE(g_ended.empty());
  EXPECT_EQ(g2->group_list[0], 0);
  EXPECT_EQ(g2->group_list[1], 0x0021);
  EXPECT_EQ(g1->group_list[0], 0x0010);
  tavra_bt_mesh_models_utils_ack_received(&g_queue, 0x0021);
  ASSERT_EQ(g_ended.size(), 1u);
  EXPECT_EQ(g_ended[0].p_event, g2);
  EXPECT_EQ(g_queue, g1);
  EXPECT_EQ(Queued(), 1u);
  // A request to a listed responder of a waiting group request ends that group request.
  Request(0x0011);
  ASSERT_EQ(g_ended.size(), 2u);
  EXPECT_EQ(g_ended[1].p_event, g1);
}

// No answer within reply_timeout x 50 ms: status 1; the request stays queued until its
// completion takes it out.
TEST_F(MeshRequestQueue, ReplyTimer) {
  const uint64_t t0 = stack_.now();
  Request(0x0005, {}, 4);
  stack_.Run(190);
  EXPECT_TRUE(g_ended.empty());
  stack_.Run(20);
  ASSERT_EQ(g_ended.size(), 1u);
  EXPECT_EQ(g_ended[0].tx_status, 1);
  EXPECT_FALSE(core_sends()[0].held);
  EXPECT_NEAR(double(stack_.now() - t0), 205, 10);
  EXPECT_EQ(g_queue, nullptr);
  EXPECT_EQ(tavra_bt_mesh_models_utils_send(nullptr, &g_queue, TRUE, 1, nullptr, 0, QueueDone),
            TAVRA_BT_ERROR);
}

// A server's status is marked as a reply and gets no timer; cancel-all drops every request
// without a completion (their contexts are released: the leak check would see them).
TEST_F(MeshRequestQueue, ServerSendsAndCancelAll) {
  tavra_bt_mesh_event_t *e = tavra_bt_mesh_create_event(0, 0xFFFF, 0x1000, 0x0005, 0xFFFF);
  e->reply_timeout = 9;
  tavra_bt_mesh_models_utils_send(e, nullptr, FALSE, 0x8204, nullptr, 0, nullptr);
  ASSERT_EQ(core_sends().size(), 1u);
  EXPECT_EQ(core_sends()[0].reply_timeout, 0);
  Request(0x0005, {}, 200);
  Request(0x0006);
  const UINT16 ops[] = {0x8001, 0x8008};
  EXPECT_TRUE(tavra_bt_mesh_models_utils_opcode_queued(&g_queue, 0x0006, ops, 2));
  EXPECT_FALSE(tavra_bt_mesh_models_utils_opcode_queued(&g_queue, 0x0006, ops, 1));
  tavra_bt_mesh_models_utils_cancel_all(&g_queue);
  EXPECT_EQ(g_queue, nullptr);
  EXPECT_TRUE(g_ended.empty());
  stack_.Run(20000);
  EXPECT_TRUE(g_ended.empty()) << "no reply timer outlives cancel-all";
}

}  // namespace
}  // namespace zivo::mesh_test
