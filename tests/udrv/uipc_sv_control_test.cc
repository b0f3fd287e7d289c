/* The control channel: client byte streams cut into whole messages for the control server's
 * callback, one decoder per client slot. Also the channel layer's dispatch of channel 3. */
#include "udrv/uipc_sv_control.h"

#include "server/sys/zivo_sv_control.h"
#include "udrv/uipc.h"
#include "uipc_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

/* Test builds of the socket server call this hook before a send takes a slot's lock (point 1)
 * and when a new client has taken a slot (point 2). */
void uipc_sv_socket_set_test_hook(void (*p_hook)(int point, int slot));

using namespace uipc_test;

namespace {

struct Msg {
  uint16_t event;
  uint16_t slot;
  uint16_t id;
  Bytes payload;
  uint16_t conn_gen = 0;
};

std::mutex g_mu;
std::condition_variable g_cv;
std::deque<Msg> g_msgs;

void ControlCallback(BT_HDR *p) {
  Msg m{p->event, p->layer_specific, 0, {}};
  if (p->event == UIPC_EVT_RX_DATA) {
    auto *c = reinterpret_cast<tZIVO_SV_CONTROL_CLIENT_MSG *>(p);
    m.id = c->message_id;
    m.conn_gen = c->conn_gen;
    m.payload.assign(c->data, c->data + c->hdr.len);
  }
  GKI_freebuf(p);
  std::lock_guard<std::mutex> g(g_mu);
  g_msgs.push_back(std::move(m));
  g_cv.notify_all();
}

std::optional<Msg> NextMsg(std::chrono::milliseconds timeout = 5s) {
  std::unique_lock<std::mutex> g(g_mu);
  if (!g_cv.wait_for(g, timeout, [] { return !g_msgs.empty(); }))
    return std::nullopt;
  Msg m = std::move(g_msgs.front());
  g_msgs.pop_front();
  return m;
}

Bytes Frame(uint16_t id, const Bytes &payload) {
  size_t len = payload.size() + 2;
  Bytes f = {uint8_t(len), uint8_t(len >> 8), uint8_t(id), uint8_t(id >> 8)};
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

class ControlChannelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitOnce();
    dir_ = new TempDir();
    UIPC_Init(const_cast<char *>(dir_->prefix().c_str()));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(UIPC_Open(UIPC_CH_ID_CTRL, ControlCallback));
    path_ = dir_->prefix() + "./bt-daemon-socket";
  }
  void TearDown() override {
    for (int fd : fds_)
      close(fd);
    UIPC_Close(UIPC_CH_ID_CTRL);
    std::lock_guard<std::mutex> g(g_mu);
    g_msgs.clear();
  }
  int Client(uint16_t expect_slot) {
    int fd = Connect(path_);
    EXPECT_GE(fd, 0);
    fds_.push_back(fd);
    auto m = NextMsg();
    EXPECT_TRUE(m);
    if (m) {
      EXPECT_EQ(UIPC_EVT_OPEN, m->event);
      EXPECT_EQ(expect_slot, m->slot);
    }
    return fd;
  }

  static TempDir *dir_;
  std::string path_;
  std::vector<int> fds_;
};

TempDir *ControlChannelTest::dir_ = nullptr;

TEST_F(ControlChannelTest, MessagesOfOneReadArriveInOrder) {
  int c = Client(0);
  Bytes two = Frame(1, {0xAA, 0xBB});
  Bytes e = Frame(2, {});
  two.insert(two.end(), e.begin(), e.end());
  ASSERT_TRUE(WriteAll(c, two));
  auto m1 = NextMsg();
  auto m2 = NextMsg();
  ASSERT_TRUE(m1 && m2);
  EXPECT_EQ(UIPC_EVT_RX_DATA, m1->event);
  EXPECT_EQ(1, m1->id);
  EXPECT_EQ((Bytes{0xAA, 0xBB}), m1->payload);
  EXPECT_EQ(2, m2->id);
  EXPECT_TRUE(m2->payload.empty());
}

TEST_F(ControlChannelTest, SplitMessageAndLargestPayload) {
  int c = Client(0);
  Bytes payload(2046);
  for (size_t i = 0; i < payload.size(); i++)
    payload[i] = uint8_t(i ^ 0x5A);
  Bytes f = Frame(1700, payload);
  ASSERT_TRUE(WriteAll(c, Bytes(f.begin(), f.begin() + 3)));
  EXPECT_FALSE(NextMsg(100ms));
  ASSERT_TRUE(WriteAll(c, Bytes(f.begin() + 3, f.end())));
  auto m = NextMsg();
  ASSERT_TRUE(m);
  EXPECT_EQ(1700, m->id);
  EXPECT_EQ(0, m->slot);
  EXPECT_EQ(payload, m->payload);
}

TEST_F(ControlChannelTest, EachSlotHasItsOwnDecoderAndALeaverLeavesNothingBehind) {
  int a = Client(0);
  int b = Client(1);
  Bytes fa = Frame(10, {1, 2, 3});
  Bytes fb = Frame(20, {4});
  /* Interleave half frames of both clients. */
  ASSERT_TRUE(WriteAll(a, Bytes(fa.begin(), fa.begin() + 5)));
  ASSERT_TRUE(WriteAll(b, Bytes(fb.begin(), fb.begin() + 2)));
  ASSERT_TRUE(WriteAll(b, Bytes(fb.begin() + 2, fb.end())));
  auto mb = NextMsg();
  ASSERT_TRUE(mb);
  EXPECT_EQ(20, mb->id);
  EXPECT_EQ(1, mb->slot);
  /* Client a leaves in the middle of its frame; the next client of slot 0 starts clean. */
  close(a);
  fds_.erase(fds_.begin());
  auto gone = NextMsg();
  ASSERT_TRUE(gone);
  EXPECT_EQ(UIPC_EVT_CLOSE, gone->event);
  EXPECT_EQ(0, gone->slot);
  int a2 = Client(0);
  ASSERT_TRUE(WriteAll(a2, Frame(30, {9})));
  auto m = NextMsg();
  ASSERT_TRUE(m);
  EXPECT_EQ(30, m->id);
  EXPECT_EQ((Bytes{9}), m->payload);
}

TEST_F(ControlChannelTest, SecondOpenFailsAndSendsGoToTheSlot) {
  testing::internal::CaptureStdout();
  EXPECT_FALSE(UIPC_Open(UIPC_CH_ID_CTRL_2, ControlCallback));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("uipc_sv_control_open already opened"));

  int c = Client(0);
  UINT8 bytes[6] = {4, 0, 2, 0x80, 0, 0};
  EXPECT_TRUE(UIPC_Send(UIPC_CH_ID_CTRL, 0, bytes, 6));
  auto got = ReadN(c, 6);
  ASSERT_TRUE(got);
  EXPECT_EQ(Bytes(bytes, bytes + 6), *got);
  EXPECT_FALSE(UIPC_Send(UIPC_CH_ID_CTRL, 3, bytes, 6));  // nobody in slot 3
}

// A reply sent while its client leaves and a new client takes the slot: the sender is held
// between choosing the connection and writing, and let go by the socket server at the moment
// the new client holds the slot. The identity is compared where the socket is written, so the
// new client never gets the reply; the next frame it gets is the one meant for it.
struct HeldSend {
  std::mutex mu;
  std::condition_variable cv;
  std::thread::id sender;
  bool holding = false;
  bool reconnected = false;
};
HeldSend g_held;

void HoldUntilReconnect(int point, int) {
  std::unique_lock<std::mutex> g(g_held.mu);
  if (point == 2) {
    g_held.reconnected = true;
    g_held.cv.notify_all();
  } else if (point == 1 && std::this_thread::get_id() == g_held.sender) {
    g_held.holding = true;
    g_held.cv.notify_all();
    g_held.cv.wait_for(g, 5s, [] { return g_held.reconnected; });
  }
}

TEST_F(ControlChannelTest, AReplyHeldAcrossAReconnectNeverReachesTheNewClient) {
  UIPC_Close(UIPC_CH_ID_CTRL);
  ASSERT_EQ(ZIVO_SUCCESS, zivo_sv_start_control_server(ControlCallback));
  uipc_sv_socket_set_test_hook(HoldUntilReconnect);
  const UINT8 held[3] = {0xDE, 0xAD, 0x01};
  UINT8 mine[2] = {0x5A, 0xA5};
  for (int i = 0; i < 1000; i++) {
    SCOPED_TRACE(i);
    int a = Connect(path_);
    ASSERT_GE(a, 0);
    auto open = NextMsg();
    ASSERT_TRUE(open && open->event == UIPC_EVT_OPEN && open->slot == 0);
    ASSERT_TRUE(WriteAll(a, Frame(1402, {1})));
    auto req = NextMsg();
    ASSERT_TRUE(req && req->event == UIPC_EVT_RX_DATA);
    tZIVO_CONN_ID conn_a = tZIVO_CONN_ID(req->conn_gen) << 8;
    {
      std::lock_guard<std::mutex> g(g_held.mu);
      g_held.holding = g_held.reconnected = false;
    }
    tZIVO_STATUS result = ZIVO_SUCCESS;
    std::thread sender;
    // Whatever fails below, the sender is let go and joined.
    struct Joiner {
      std::thread &t;
      ~Joiner() {
        {
          std::lock_guard<std::mutex> g(g_held.mu);
          g_held.reconnected = true;
          g_held.cv.notify_all();
        }
        if (t.joinable())
          t.join();
      }
    } joiner{sender};
    sender = std::thread([&] {
      {
        std::lock_guard<std::mutex> g(g_held.mu);
        g_held.sender = std::this_thread::get_id();
      }
      result = zivo_sv_send_control_data_to_conn(conn_a, 1402 | ZIVO_MSGID_REPLY, (void *)held,
                                                 sizeof(held));
    });
    {
      std::unique_lock<std::mutex> g(g_held.mu);
      ASSERT_TRUE(g_held.cv.wait_for(g, 5s, [] { return g_held.holding; }));
    }
    close(a);
    auto gone = NextMsg();
    ASSERT_TRUE(gone && gone->event == UIPC_EVT_CLOSE);
    int b = Connect(path_);
    ASSERT_GE(b, 0);
    fds_.push_back(b);
    sender.join();
    auto open_b = NextMsg();
    ASSERT_TRUE(open_b && open_b->event == UIPC_EVT_OPEN && open_b->slot == 0);
    EXPECT_NE(ZIVO_SUCCESS, result);
    ASSERT_EQ(ZIVO_SUCCESS, zivo_sv_send_control_data_to_conn(zivo_sv_client_conn_id(0),
                                                              1 | ZIVO_MSGID_REPLY, mine, 2));
    auto got = ReadN(b, 6);
    ASSERT_TRUE(got);
    ASSERT_EQ((Bytes{4, 0, 0x01, 0x80, 0x5A, 0xA5}), *got);
    close(b);
    fds_.pop_back();
    auto gone_b = NextMsg();
    ASSERT_TRUE(gone_b && gone_b->event == UIPC_EVT_CLOSE);
  }
  uipc_sv_socket_set_test_hook(nullptr);
  zivo_sv_stop_control_server();
  ASSERT_TRUE(UIPC_Open(UIPC_CH_ID_CTRL, ControlCallback));
}

// A client that reads nothing holds only its own sends: while a sender waits for it to take
// more bytes, a reply to another client goes out at once, not after the wait.
TEST_F(ControlChannelTest, AClientThatReadsNothingHoldsUpNoOtherClient) {
  UIPC_Close(UIPC_CH_ID_CTRL);
  ASSERT_EQ(ZIVO_SUCCESS, zivo_sv_start_control_server(ControlCallback));
  int a = Client(0);
  int b = Client(1);
  const tZIVO_CONN_ID conn_a = zivo_sv_client_conn_id(0), conn_b = zivo_sv_client_conn_id(1);
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    std::vector<UINT8> big(60000, 0x55);
    while (!stop && zivo_sv_send_control_data_to_conn(conn_a, 0x4001, big.data(),
                                                      UINT16(big.size())) == ZIVO_SUCCESS) {
    }
  });
  std::this_thread::sleep_for(300ms);  // by now the flood waits for room in a's socket
  UINT8 mine[2] = {0x5A, 0xA5};
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ZIVO_SUCCESS, zivo_sv_send_control_data_to_conn(conn_b, 1 | ZIVO_MSGID_REPLY, mine, 2));
  auto got = ReadN(b, 6);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  ASSERT_TRUE(got);
  EXPECT_EQ((Bytes{4, 0, 0x01, 0x80, 0x5A, 0xA5}), *got);
  stop = true;
  shutdown(a, SHUT_RDWR);  // ends the flood's wait
  flood.join();
  zivo_sv_stop_control_server();
  ASSERT_TRUE(UIPC_Open(UIPC_CH_ID_CTRL, ControlCallback));
}

TEST(UipcDispatchTest, ChannelsOutsideTheTableAreRefused) {
  InitOnce();
  for (tUIPC_CH_ID ch : {0, 2, 10, 36, 37, 47, 57, 200}) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(UIPC_Open(ch, ControlCallback)) << int(ch);
    UIPC_Close(ch);
    EXPECT_EQ("", testing::internal::GetCapturedStdout()) << int(ch);
  }
  for (tUIPC_CH_ID ch : {UIPC_CH_ID_CTRL, UIPC_CH_ID_SCO}) {
    BT_HDR *p = static_cast<BT_HDR *>(GKI_getbuf(sizeof(BT_HDR) + 4));
    p->len = 4;
    p->offset = 0;
    p->layer_specific = 0;
    EXPECT_FALSE(UIPC_SendBuf(ch, p));
    EXPECT_EQ(1, p->layer_specific);
    GKI_freebuf(p);
  }
  EXPECT_FALSE(UIPC_SendBuf(UIPC_CH_ID_CTRL, nullptr));
  testing::internal::CaptureStdout();
  UINT8 buf[4];
  EXPECT_EQ(0u, UIPC_Read(UIPC_CH_ID_AVK_AUDIO, nullptr, buf, 4));
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

}  // namespace
