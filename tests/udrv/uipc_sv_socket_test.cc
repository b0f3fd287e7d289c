/* Local-socket servers: client slots, refusal of surplus clients, data delivery, notify mode,
 * sends, stop, and the file the server creates. */
#include "udrv/uipc_sv_socket.h"

#include "held_callback.h"
#include "uipc_test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <optional>
#include <thread>

using namespace uipc_test;

void uipc_sv_socket_set_test_hook(void (*p_hook)(int point, int slot));

namespace {

class SvSocketTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitOnce();
    dir_ = new TempDir();
    uipc_sv_socket_init(dir_->prefix().c_str());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { Recorder::Get().Clear(); }
  void TearDown() override {
    for (int fd : fds_)
      close(fd);
    for (auto d : servers_)
      uipc_sv_socket_stop_server(d, nullptr);
    Recorder::Get().Clear();
  }
  tUIPC_SV_SOCKET_SERVER_DESC Start(const char *name, int max_client,
                                    tUIPC_SV_SOCKET_MODE mode = 0) {
    auto d = uipc_sv_socket_start_server(name, Recorder::Callback, max_client, mode);
    if (d < UIPC_SV_SOCKET_SERVER_MAX)
      servers_.push_back(d);
    return d;
  }
  std::string Path(const char *name) { return dir_->prefix() + name; }
  int Client(const char *name) {
    int fd = Connect(Path(name));
    if (fd >= 0)
      fds_.push_back(fd);
    return fd;
  }
  void Drop(int fd) {
    close(fd);
    fds_.erase(std::remove(fds_.begin(), fds_.end(), fd), fds_.end());
  }
  /* Waits for the next event and checks its kind and slot. */
  void ExpectEvent(uint16_t event, uint16_t slot) {
    auto e = Recorder::Get().Next();
    ASSERT_TRUE(e.has_value()) << "no event " << event;
    EXPECT_EQ(event, e->event);
    EXPECT_EQ(slot, e->layer_specific);
  }

  static TempDir *dir_;
  std::vector<int> fds_;
  std::vector<tUIPC_SV_SOCKET_SERVER_DESC> servers_;
};

TempDir *SvSocketTest::dir_ = nullptr;

TEST_F(SvSocketTest, StartRefusesBadArguments) {
  EXPECT_EQ(UIPC_SV_SOCKET_SERVER_MAX, uipc_sv_socket_start_server("", Recorder::Callback, 1, 0));
  EXPECT_EQ(UIPC_SV_SOCKET_SERVER_MAX,
            uipc_sv_socket_start_server(nullptr, Recorder::Callback, 1, 0));
  EXPECT_EQ(UIPC_SV_SOCKET_SERVER_MAX, uipc_sv_socket_start_server("s", nullptr, 1, 0));
  EXPECT_FALSE(uipc_sv_socket_stop_server(UIPC_SV_SOCKET_SERVER_MAX, nullptr));
  EXPECT_FALSE(uipc_sv_socket_stop_server(25, nullptr));
}

TEST_F(SvSocketTest, SocketFileIsOwnerAndGroupOnly) {
  ASSERT_LT(Start("s0", 1), UIPC_SV_SOCKET_SERVER_MAX);
  struct stat st;
  ASSERT_EQ(0, lstat(Path("s0").c_str(), &st));
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(0660u, st.st_mode & 0777);
}

TEST_F(SvSocketTest, ClientsTakeLowestFreeSlotAndSurplusIsClosed) {
  ASSERT_LT(Start("s5", 5), UIPC_SV_SOCKET_SERVER_MAX);
  int c[5];
  for (int i = 0; i < 5; i++) {
    c[i] = Client("s5");
    ASSERT_GE(c[i], 0);
    ExpectEvent(UIPC_EVT_OPEN, uint16_t(i));
  }
  /* A sixth is accepted and closed at once; the others stay. */
  int extra = Client("s5");
  ASSERT_GE(extra, 0);
  EXPECT_TRUE(WaitEof(extra));
  EXPECT_TRUE(Recorder::Get().Quiet(100ms));

  Drop(c[1]);
  ExpectEvent(UIPC_EVT_CLOSE, 1);
  int again = Client("s5");
  ASSERT_GE(again, 0);
  ExpectEvent(UIPC_EVT_OPEN, 1);

  /* Every remaining client still reaches the server. */
  ASSERT_TRUE(WriteAll(c[4], {0x42}));
  auto e = Recorder::Get().Next();
  ASSERT_TRUE(e);
  EXPECT_EQ(UIPC_EVT_RX_DATA, e->event);
  EXPECT_EQ(4, e->layer_specific);
  EXPECT_EQ(Bytes{0x42}, e->data);
}

TEST_F(SvSocketTest, OneClientServerRefusesSecondUntilFirstLeaves) {
  ASSERT_LT(Start("s1", 1), UIPC_SV_SOCKET_SERVER_MAX);
  int a = Client("s1");
  ExpectEvent(UIPC_EVT_OPEN, 0);
  int b = Client("s1");
  EXPECT_TRUE(WaitEof(b));
  Drop(a);
  ExpectEvent(UIPC_EVT_CLOSE, 0);
  ASSERT_GE(Client("s1"), 0);
  ExpectEvent(UIPC_EVT_OPEN, 0);
}

TEST_F(SvSocketTest, LargeBlockArrivesInOrderInPiecesOfAtMost2048) {
  ASSERT_LT(Start("sd", 1), UIPC_SV_SOCKET_SERVER_MAX);
  int a = Client("sd");
  ExpectEvent(UIPC_EVT_OPEN, 0);
  Bytes block(3000);
  for (size_t i = 0; i < block.size(); i++)
    block[i] = uint8_t(i * 13 + 1);
  ASSERT_TRUE(WriteAll(a, block));
  Bytes got;
  while (got.size() < block.size()) {
    auto e = Recorder::Get().Next();
    ASSERT_TRUE(e);
    ASSERT_EQ(UIPC_EVT_RX_DATA, e->event);
    EXPECT_LE(e->len, 2048);
    got.insert(got.end(), e->data.begin(), e->data.end());
  }
  EXPECT_EQ(block, got);
}

TEST_F(SvSocketTest, SendsReachTheClientWholeAndRefuseFreeSlots) {
  auto d = Start("ss", 2);
  ASSERT_LT(d, UIPC_SV_SOCKET_SERVER_MAX);
  int a = Client("ss");
  ExpectEvent(UIPC_EVT_OPEN, 0);

  Bytes big(200000);
  for (size_t i = 0; i < big.size(); i++)
    big[i] = uint8_t(i);
  /* The client reads while the (blocking) send writes more than the socket buffer holds. */
  std::optional<Bytes> got;
  std::thread reader([&] { got = ReadN(a, 4 + big.size(), 10s); });
  UINT8 hdr[4] = {1, 2, 3, 4};
  EXPECT_TRUE(uipc_sv_socket_send(d, 0, hdr, 4));
  Bytes part(big.begin(), big.begin() + 60000);
  EXPECT_TRUE(uipc_sv_socket_send(d, 0, part.data(), UINT16(part.size())));
  /* A buffer in inline form. */
  size_t sent = part.size();
  while (sent < big.size()) {
    UINT16 n = UINT16(std::min<size_t>(2000, big.size() - sent));
    BT_HDR *p = static_cast<BT_HDR *>(GKI_getbuf(UINT16(sizeof(BT_HDR) + 4 + n)));
    ASSERT_NE(nullptr, p);
    p->offset = 4;
    p->len = n;
    memcpy(reinterpret_cast<uint8_t *>(p + 1) + 4, big.data() + sent, n);
    EXPECT_TRUE(uipc_sv_socket_send_buf(d, 0, p));  // freed by the send
    sent += n;
  }
  reader.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(Bytes(hdr, hdr + 4), Bytes(got->begin(), got->begin() + 4));
  EXPECT_EQ(big, Bytes(got->begin() + 4, got->end()));

  EXPECT_TRUE(uipc_sv_socket_send(d, 0, hdr, 0));   // nothing to write
  EXPECT_FALSE(uipc_sv_socket_send(d, 1, hdr, 4));  // free slot
  EXPECT_FALSE(uipc_sv_socket_send(d, 5, hdr, 4));  // no such slot
  BT_HDR *p = static_cast<BT_HDR *>(GKI_getbuf(sizeof(BT_HDR) + 4));
  p->offset = 0;
  p->len = 4;
  EXPECT_FALSE(uipc_sv_socket_send_buf(d, 1, p));
  EXPECT_EQ(1, p->layer_specific);  // final refusal, buffer still ours
  GKI_freebuf(p);
}

TEST_F(SvSocketTest, NotifyModeReportsOncePerRequest) {
  auto d = Start("sn", 1, UIPC_SV_SOCKET_MODE_NONBLOCK | UIPC_SV_SOCKET_MODE_RX_NOTIFY);
  ASSERT_LT(d, UIPC_SV_SOCKET_SERVER_MAX);
  int a = Client("sn");
  ExpectEvent(UIPC_EVT_OPEN, 0);
  ASSERT_TRUE(WriteAll(a, {1, 2, 3}));
  ExpectEvent(UIPC_EVT_RX_READY, 0);
  ASSERT_TRUE(WriteAll(a, {4}));
  EXPECT_TRUE(Recorder::Get().Quiet(150ms));
  UINT8 buf[16];
  EXPECT_EQ(4u, uipc_sv_socket_read(d, 0, buf, sizeof(buf)));
  EXPECT_EQ(0u, uipc_sv_socket_read(d, 0, buf, sizeof(buf)));  // nothing waiting
  ASSERT_TRUE(WriteAll(a, {5}));
  EXPECT_TRUE(Recorder::Get().Quiet(100ms));
  EXPECT_TRUE(uipc_sv_socket_ioctl(d, UIPC_REQ_RX_READY, nullptr));
  ExpectEvent(UIPC_EVT_RX_READY, 0);
  // Asked to, the server lets its client go and reports it.
  EXPECT_TRUE(uipc_sv_socket_ioctl(d, UIPC_RESET, nullptr));
  ExpectEvent(UIPC_EVT_CLOSE, 0);
  // A client that leaves while a report is asked for is closed and reported, once.
  int b = Client("sn");
  ExpectEvent(UIPC_EVT_OPEN, 0);
  EXPECT_TRUE(uipc_sv_socket_ioctl(d, UIPC_REQ_RX_READY, nullptr));
  close(b);
  ExpectEvent(UIPC_EVT_CLOSE, 0);
  EXPECT_TRUE(Recorder::Get().Quiet(100ms));
  EXPECT_FALSE(uipc_sv_socket_ioctl(d, 99, nullptr));
}

/* A reset names the connection the user found gone: its client may already have been closed
 * and another accepted on the slot by the time the server thread sees the request, whether the
 * request comes before the next client, as it is accepted, or once it is reported. */
std::atomic<tUIPC_SV_SOCKET_SERVER_DESC> g_reset_desc{UIPC_SV_SOCKET_SERVER_MAX};
void ResetOnAccept(int point, int) {
  if (point == 2)  // the new client holds the slot, its opening not yet reported
    uipc_sv_socket_ioctl(g_reset_desc, UIPC_RESET, nullptr);
}

TEST_F(SvSocketTest, ResetLetsGoOnlyTheConnectionTheUserFoundGone) {
  enum When { kBeforeNext, kAsNextIsAccepted, kAfterNextIsReported };
  for (When when : {kBeforeNext, kAsNextIsAccepted, kAfterNextIsReported}) {
    SCOPED_TRACE(when);
    Recorder::Get().Clear();
    auto d = uipc_sv_socket_start_server(
        "sr", Recorder::Callback, 1, UIPC_SV_SOCKET_MODE_NONBLOCK | UIPC_SV_SOCKET_MODE_RX_NOTIFY);
    ASSERT_LT(d, UIPC_SV_SOCKET_SERVER_MAX);
    int a = Client("sr");
    ExpectEvent(UIPC_EVT_OPEN, 0);
    // The old client leaves while its data is asked for: the server closes it.
    Drop(a);
    ExpectEvent(UIPC_EVT_CLOSE, 0);
    // The user, told of data earlier, finds nothing to read and the client gone.
    UINT8 buf[8];
    EXPECT_EQ(0u, uipc_sv_socket_read(d, 0, buf, sizeof(buf)));
    UINT16 ended = 0;
    EXPECT_TRUE(uipc_sv_socket_ioctl(d, UIPC_READ_ERROR, &ended));
    EXPECT_EQ(1, ended);
    if (when == kBeforeNext) {
      EXPECT_TRUE(uipc_sv_socket_ioctl(d, UIPC_RESET, nullptr));
    }
    g_reset_desc = d;
    if (when == kAsNextIsAccepted)
      uipc_sv_socket_set_test_hook(ResetOnAccept);
    int b = Client("sr");
    ExpectEvent(UIPC_EVT_OPEN, 0);
    uipc_sv_socket_set_test_hook(nullptr);
    if (when == kAfterNextIsReported) {
      EXPECT_TRUE(uipc_sv_socket_ioctl(d, UIPC_RESET, nullptr));
    }
    // The next client stays and is served both ways.
    EXPECT_TRUE(Recorder::Get().Quiet(150ms)) << "the next client was let go";
    ASSERT_TRUE(uipc_sv_socket_send(d, 0, (const UINT8 *)"ok", 2));
    EXPECT_EQ(Bytes({'o', 'k'}), ReadN(b, 2));
    ASSERT_TRUE(WriteAll(b, {7}));
    ExpectEvent(UIPC_EVT_RX_READY, 0);
    EXPECT_EQ(1u, uipc_sv_socket_read(d, 0, buf, sizeof(buf)));
    EXPECT_EQ(7, buf[0]);
    // A reset of the connection the user met lets it go.
    EXPECT_TRUE(uipc_sv_socket_ioctl(d, UIPC_RESET, nullptr));
    ExpectEvent(UIPC_EVT_CLOSE, 0);
    EXPECT_TRUE(WaitEof(b));
    Drop(b);
    uipc_sv_socket_stop_server(d, nullptr);
  }
}

/* A user that judges bytes in a later turn names the connection they came from: the client
 * may have gone and another taken the slot since, and a send toward the slot in between (which
 * reaches the new client, or is refused as addressed to the one gone) does not redirect the
 * reset to the new client. */
TEST_F(SvSocketTest, ResetNamingTheConnectionReadFromSparesTheNextClient) {
  enum Between { kSendToNext, kRefusedSendToGone };
  for (Between between : {kSendToNext, kRefusedSendToGone}) {
    SCOPED_TRACE(between);
    Recorder::Get().Clear();
    auto d = uipc_sv_socket_start_server(
        "sg", Recorder::Callback, 1, UIPC_SV_SOCKET_MODE_NONBLOCK | UIPC_SV_SOCKET_MODE_RX_NOTIFY);
    ASSERT_LT(d, UIPC_SV_SOCKET_SERVER_MAX);
    int a = Client("sg");
    ExpectEvent(UIPC_EVT_OPEN, 0);
    ASSERT_TRUE(WriteAll(a, {1, 2, 3}));
    ExpectEvent(UIPC_EVT_RX_READY, 0);
    // The user reads the old client's bytes, to judge them later.
    UINT8 buf[8];
    UINT16 read_gen = 0;
    EXPECT_EQ(3u, uipc_sv_socket_read(d, 0, buf, sizeof(buf), &read_gen));
    EXPECT_EQ(uipc_sv_socket_conn_gen(d, 0), read_gen);
    // Meanwhile the old client leaves and the next one takes the slot.
    Drop(a);
    EXPECT_TRUE(uipc_sv_socket_ioctl(d, UIPC_REQ_RX_READY, nullptr));
    ExpectEvent(UIPC_EVT_CLOSE, 0);
    int b = Client("sg");
    ExpectEvent(UIPC_EVT_OPEN, 0);
    if (between == kSendToNext) {
      ASSERT_TRUE(uipc_sv_socket_send(d, 0, (const UINT8 *)"hi", 2));
      EXPECT_EQ(Bytes({'h', 'i'}), ReadN(b, 2));
    } else {
      EXPECT_FALSE(uipc_sv_socket_send_conn(d, 0, read_gen, (const UINT8 *)"hi", 2, nullptr, 0));
    }
    // The judgement: the bytes read were unfit, so their connection goes, and no other.
    EXPECT_TRUE(uipc_sv_socket_ioctl(d, UIPC_RESET, &read_gen));
    EXPECT_TRUE(Recorder::Get().Quiet(150ms)) << "the next client was let go";
    // A reset with no connection named lets go the one the user last met: the refused send
    // met nobody, the send that reached the next client met it.
    EXPECT_TRUE(uipc_sv_socket_ioctl(d, UIPC_RESET, nullptr));
    if (between == kRefusedSendToGone) {
      EXPECT_TRUE(Recorder::Get().Quiet(150ms)) << "a refused send met the next client";
      ASSERT_TRUE(uipc_sv_socket_send(d, 0, (const UINT8 *)"ok", 2));
      EXPECT_EQ(Bytes({'o', 'k'}), ReadN(b, 2));
      EXPECT_TRUE(uipc_sv_socket_ioctl(d, UIPC_RESET, nullptr));
    }
    ExpectEvent(UIPC_EVT_CLOSE, 0);
    EXPECT_TRUE(WaitEof(b));
    Drop(b);
    uipc_sv_socket_stop_server(d, nullptr);
  }
}

/* Mode RX_USER: a thread in the part of the user's task, waiting on the server's entries and
 * serving them while `serve` is set; joined when it goes out of scope. */
struct UserTask {
  /* poll_ms: how long the task waits on the entries before it serves them anyway. */
  explicit UserTask(tUIPC_SV_SOCKET_SERVER_DESC d, int poll_ms = 10)
      : desc(d), poll_ms(poll_ms), thread([this] { Run(); }) {}
  ~UserTask() {
    done = true;
    thread.join();
  }
  void Run();
  tUIPC_SV_SOCKET_SERVER_DESC desc;
  int poll_ms;
  std::atomic<bool> done{false}, serve{true};
  std::thread thread;
};

/* Mode RX_USER: what the user's task is handed, as a data event 3 in the recorder; the
 * connection count each batch of bytes was said to belong to. */
std::atomic<UINT16> g_user_data_gen;
void UserData(int slot, const UINT8 *p, int len) {
  g_user_data_gen = uipc_sv_socket_event_conn_gen(slot);
  BT_HDR *p_msg = (BT_HDR *)GKI_getbuf((UINT16)(BT_HDR_SIZE + len));
  ASSERT_NE(p_msg, nullptr);
  p_msg->event = UIPC_EVT_RX_DATA;
  p_msg->len = (UINT16)len;
  p_msg->offset = 0;
  p_msg->layer_specific = (UINT16)slot;
  memcpy(p_msg + 1, p, (size_t)len);
  Recorder::Callback(p_msg);
}

void UserTask::Run() {
  while (!done) {
    struct pollfd f[UIPC_SV_SOCKET_USER_FDS];
    int n = uipc_sv_socket_user_fds(desc, f, UIPC_SV_SOCKET_USER_FDS);
    poll(f, (nfds_t)n, poll_ms);
    if (serve)
      uipc_sv_socket_user_serve(desc, f, n, UserData);
  }
}

TEST_F(SvSocketTest, UserModeHandsConnectionsBytesAndDeparturesToTheUsersTaskInOrder) {
  auto d = Start("su", 2, UIPC_SV_SOCKET_MODE_RX_USER);
  ASSERT_LT(d, UIPC_SV_SOCKET_SERVER_MAX);
  struct pollfd probe[UIPC_SV_SOCKET_USER_FDS];
  EXPECT_EQ(0, uipc_sv_socket_user_fds(d, probe, UIPC_SV_SOCKET_USER_FDS - 1));
  EXPECT_EQ(UIPC_SV_SOCKET_USER_FDS, uipc_sv_socket_user_fds(d, probe, UIPC_SV_SOCKET_USER_FDS));
  UserTask user(d);

  int a = Client("su");
  ExpectEvent(UIPC_EVT_OPEN, 0);
  ASSERT_TRUE(WriteAll(a, {1, 2, 3}));
  auto e = Recorder::Get().Next();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(UIPC_EVT_RX_DATA, e->event);
  EXPECT_EQ(Bytes({1, 2, 3}), e->data);
  EXPECT_EQ(uipc_sv_socket_conn_gen(d, 0), g_user_data_gen.load());

  // A client that writes and leaves at once: its bytes come before its departure.
  int b = Client("su");
  ASSERT_TRUE(WriteAll(b, {9}));
  Drop(b);
  ExpectEvent(UIPC_EVT_OPEN, 1);
  e = Recorder::Get().Next();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(UIPC_EVT_RX_DATA, e->event);
  EXPECT_EQ(1, e->layer_specific);
  EXPECT_EQ(Bytes({9}), e->data);
  ExpectEvent(UIPC_EVT_CLOSE, 1);

  // Asked to let the clients go, the server closes them; the user hears of it on its task, and
  // a new client of the slot is a new connection.
  UINT16 gen_a = uipc_sv_socket_conn_gen(d, 0);
  EXPECT_TRUE(uipc_sv_socket_ioctl(d, UIPC_RESET, nullptr));
  ExpectEvent(UIPC_EVT_CLOSE, 0);
  EXPECT_TRUE(WaitEof(a));
  int c = Client("su");
  ExpectEvent(UIPC_EVT_OPEN, 0);
  EXPECT_NE(gen_a, uipc_sv_socket_conn_gen(d, 0));
  ASSERT_TRUE(uipc_sv_socket_send(d, 0, (const UINT8 *)"ok", 2));
  EXPECT_EQ(Bytes({'o', 'k'}), ReadN(c, 2));
  EXPECT_TRUE(Recorder::Get().Quiet(100ms));
}

TEST_F(SvSocketTest, UserModeClientTakesTheSlotOfOneThatLeftBeforeTheUserSawIt) {
  auto d = Start("s1", 1, UIPC_SV_SOCKET_MODE_RX_USER);
  ASSERT_LT(d, UIPC_SV_SOCKET_SERVER_MAX);
  UserTask user(d);
  int a = Client("s1");
  ExpectEvent(UIPC_EVT_OPEN, 0);
  // The user's task looks away while the only client leaves and the next one comes: the next
  // one waits for the slot instead of being turned away.
  user.serve = false;
  std::this_thread::sleep_for(30ms);
  Drop(a);
  int b = Client("s1");
  ASSERT_GE(b, 0);
  std::this_thread::sleep_for(100ms);
  user.serve = true;
  ExpectEvent(UIPC_EVT_CLOSE, 0);
  ExpectEvent(UIPC_EVT_OPEN, 0);
  ASSERT_TRUE(uipc_sv_socket_send(d, 0, (const UINT8 *)"b", 1));
  EXPECT_EQ(Bytes({'b'}), ReadN(b, 1));
}

/* Every public pool buffer, taken until the pools are dry; given back when it goes. */
struct DryPools {
  DryPools() {
    while (void *p = GKI_getbuf(BT_HDR_SIZE))
      taken.push_back(p);
  }
  ~DryPools() { Refill(); }
  void Refill() {
    for (void *p : taken)
      GKI_freebuf(p);
    taken.clear();
  }
  std::vector<void *> taken;
};

/* A client leaves while no pool buffer is free, and the next one comes: the departure is kept,
 * not dropped, and reported once a buffer is free, before the next client of the slot, which
 * waits (neither turned away nor announced first). Both the mode where the user's task reads
 * (the control socket's) and the server thread's notify mode (the data sockets'). The user's
 * task here waits 2 s on its entries, so the report does not come from its own time-out. */
TEST_F(SvSocketTest, DepartureWithNoBufferFreeIsReportedBeforeTheNextClient) {
  const struct {
    const char *name;
    tUIPC_SV_SOCKET_MODE mode;
  } modes[] = {{"dru", UIPC_SV_SOCKET_MODE_RX_USER},
               {"drn", UIPC_SV_SOCKET_MODE_NONBLOCK | UIPC_SV_SOCKET_MODE_RX_NOTIFY}};
  for (const auto &m : modes) {
    SCOPED_TRACE(m.name);
    auto d = Start(m.name, 1, m.mode);
    ASSERT_LT(d, UIPC_SV_SOCKET_SERVER_MAX);
    std::optional<UserTask> user;
    if (m.mode == UIPC_SV_SOCKET_MODE_RX_USER)
      user.emplace(d, 2000);
    int a = Client(m.name);
    ExpectEvent(UIPC_EVT_OPEN, 0);
    UINT16 gen_a = uipc_sv_socket_conn_gen(d, 0);
    {
      DryPools dry;
      ASSERT_FALSE(dry.taken.empty());
      Drop(a);
      int b = Client(m.name);
      ASSERT_GE(b, 0);
      EXPECT_TRUE(Recorder::Get().Quiet(200ms));
      dry.Refill();
      auto e = Recorder::Get().Next(1s);
      ASSERT_TRUE(e.has_value()) << "departure lost";
      EXPECT_EQ(UIPC_EVT_CLOSE, e->event);
      EXPECT_EQ(0, e->layer_specific);
      e = Recorder::Get().Next(1s);
      ASSERT_TRUE(e.has_value()) << "next client not announced";
      EXPECT_EQ(UIPC_EVT_OPEN, e->event);
      EXPECT_NE(gen_a, uipc_sv_socket_conn_gen(d, 0));
      ASSERT_TRUE(uipc_sv_socket_send(d, 0, (const UINT8 *)"b", 1));
      EXPECT_EQ(Bytes({'b'}), ReadN(b, 1));
    }
    user.reset();
    Recorder::Get().Clear();
  }
}

TEST_F(SvSocketTest, TransmitNotifyReportsOncePerRequest) {
  auto d = Start(
      "sw", 1,
      UIPC_SV_SOCKET_MODE_NONBLOCK | UIPC_SV_SOCKET_MODE_RX_NOTIFY | UIPC_SV_SOCKET_MODE_TX_NOTIFY);
  ASSERT_LT(d, UIPC_SV_SOCKET_SERVER_MAX);
  ASSERT_GE(Client("sw"), 0);
  ExpectEvent(UIPC_EVT_OPEN, 0);
  EXPECT_TRUE(Recorder::Get().Quiet(100ms));  // writable, but nobody asked
  EXPECT_TRUE(uipc_sv_socket_ioctl(d, UIPC_REQ_TX_READY, nullptr));
  ExpectEvent(UIPC_EVT_TX_READY, 0);
  EXPECT_TRUE(Recorder::Get().Quiet(100ms));
}

/* Mode RX_USER: a departure kept for want of a buffer is tried again soon after the buffers are
 * back even while another local client keeps connecting (each one turned away, the slot being
 * held): the user's task, which waits on its entries 2 s here, must not depend on a quiet
 * moment of the server's thread to hear of it. */
TEST_F(SvSocketTest, KeptDepartureIsRetriedWhileConnectionsKeepComing) {
  auto d = Start("drf", 1, UIPC_SV_SOCKET_MODE_RX_USER);
  ASSERT_LT(d, UIPC_SV_SOCKET_SERVER_MAX);
  UserTask user(d, 2000);
  int a = Client("drf");
  ASSERT_GE(a, 0);
  ExpectEvent(UIPC_EVT_OPEN, 0);
  const std::string path = Path("drf");
  std::atomic<bool> stop{false};
  std::thread flood[3];
  {
    DryPools dry;
    ASSERT_FALSE(dry.taken.empty());
    Drop(a);
    ASSERT_GE(Client("drf"), 0);  // takes the slot, not announced before the departure
    /* A few connecting threads, so that the server's thread never has 5 ms without one. */
    for (auto &t : flood)
      t = std::thread([&] {
        while (!stop) {
          int fd = Connect(path);
          if (fd >= 0)
            close(fd);
        }
      });
    EXPECT_TRUE(Recorder::Get().Quiet(200ms));
  }
  auto e = Recorder::Get().Next(1s);
  stop = true;
  for (auto &t : flood)
    if (t.joinable())
      t.join();
  ASSERT_TRUE(e.has_value()) << "departure not retried while connections kept coming";
  EXPECT_EQ(UIPC_EVT_CLOSE, e->event);
  ExpectEvent(UIPC_EVT_OPEN, 0);
}

/* A report asked for (receive-ready, transmit-ready) while no pool buffer is free is kept and
 * made once one is: the user waits for it before it reads or sends again, so a report dropped
 * would hold its data path for good. */
TEST_F(SvSocketTest, ReadyReportWithNoBufferFreeComesOnceOneIs) {
  const struct {
    const char *name;
    UINT32 request;
    uint16_t event;
  } cases[] = {{"rrx", UIPC_REQ_RX_READY, UIPC_EVT_RX_READY},
               {"rtx", UIPC_REQ_TX_READY, UIPC_EVT_TX_READY}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto d = Start(c.name, 1,
                   UIPC_SV_SOCKET_MODE_NONBLOCK | UIPC_SV_SOCKET_MODE_RX_NOTIFY |
                       UIPC_SV_SOCKET_MODE_TX_NOTIFY);
    ASSERT_LT(d, UIPC_SV_SOCKET_SERVER_MAX);
    int a = Client(c.name);
    ASSERT_GE(a, 0);
    ExpectEvent(UIPC_EVT_OPEN, 0);
    {
      DryPools dry;
      ASSERT_FALSE(dry.taken.empty());
      EXPECT_TRUE(uipc_sv_socket_ioctl(d, c.request, nullptr));
      if (c.event == UIPC_EVT_RX_READY) {
        ASSERT_TRUE(WriteAll(a, {1}));
      }
      EXPECT_TRUE(Recorder::Get().Quiet(200ms));
    }
    auto e = Recorder::Get().Next(2s);
    ASSERT_TRUE(e.has_value()) << "report lost";
    EXPECT_EQ(c.event, e->event);
    EXPECT_TRUE(Recorder::Get().Quiet(100ms));
  }
}

TEST_F(SvSocketTest, StopClosesClientsRemovesFileAndFreesTheSlotAfterItsThread) {
  auto d = Start("st", 2);
  ASSERT_LT(d, UIPC_SV_SOCKET_SERVER_MAX);
  int a = Client("st");
  ExpectEvent(UIPC_EVT_OPEN, 0);
  EXPECT_TRUE(uipc_sv_socket_stop_server(d, nullptr));
  servers_.clear();
  EXPECT_NE(0, access(Path("st").c_str(), F_OK));
  EXPECT_TRUE(WaitEof(a));
  EXPECT_FALSE(uipc_sv_socket_stop_server(d, nullptr));  // already stopped
  /* The next start gets a working server (the old slot only once its thread ended). */
  auto d2 = Start("st", 1);
  ASSERT_LT(d2, UIPC_SV_SOCKET_SERVER_MAX);
  ASSERT_GE(Client("st"), 0);
  ExpectEvent(UIPC_EVT_OPEN, 0);
}

bool WaitFor(const std::function<bool()> &cond) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

/* A stop returns only once the server's thread has left its callback: a client's close that
 * the thread is delivering when the stop comes never reaches the user after the stop. */
TEST_F(SvSocketTest, StopWaitsForTheCallbackItsThreadIsIn) {
  held_cb::Arm(UIPC_EVT_CLOSE);
  auto d = uipc_sv_socket_start_server("held", held_cb::Callback, 1, 0);
  ASSERT_LT(d, UIPC_SV_SOCKET_SERVER_MAX);
  int a = Connect(Path("held"));
  ASSERT_GE(a, 0);
  close(a);  // the thread delivers the close and is held in the callback
  ASSERT_TRUE(held_cb::WaitEntered());
  EXPECT_EQ(held_cb::kCallbackFirst,
            held_cb::StopWhileHeld([&] { uipc_sv_socket_stop_server(d, nullptr); }));
}

/* A callback may stop its own server: it cannot wait for its own thread, so the stop returns at
 * once, nothing more reaches the callback and the thread ends once the callback returns. */
std::atomic<tUIPC_SV_SOCKET_SERVER_DESC> g_self_desc{UIPC_SV_SOCKET_SERVER_MAX};
std::atomic<int> g_self_calls{0};
std::atomic<bool> g_self_stopped{false};
void SelfStopCb(BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
  g_self_calls++;
  if (g_self_calls == 1)
    g_self_stopped = uipc_sv_socket_stop_server(g_self_desc, nullptr);
}

TEST_F(SvSocketTest, ACallbackStopsItsOwnServer) {
  g_self_calls = 0;
  auto d = uipc_sv_socket_start_server("self", SelfStopCb, 2, 0);
  ASSERT_LT(d, UIPC_SV_SOCKET_SERVER_MAX);
  g_self_desc = d;
  int a = Connect(Path("self"));
  ASSERT_GE(a, 0);
  EXPECT_TRUE(WaitEof(a)) << "the server let its client go";
  close(a);
  EXPECT_TRUE(g_self_stopped);
  EXPECT_EQ(1, g_self_calls.load());
  EXPECT_NE(0, access(Path("self").c_str(), F_OK));
  /* Its slot is free again once the thread ended: every server can be started. */
  std::vector<tUIPC_SV_SOCKET_SERVER_DESC> all;
  ASSERT_TRUE(WaitFor([&] {
    auto s = Start(("s" + std::to_string(all.size())).c_str(), 1);
    if (s < UIPC_SV_SOCKET_SERVER_MAX)
      all.push_back(s);
    return all.size() == UIPC_SV_SOCKET_SERVER_MAX;
  }));
}

TEST_F(SvSocketTest, PathInUseIsLeftAloneAndStaleSocketReplaced) {
  ASSERT_LT(Start("busy", 1), UIPC_SV_SOCKET_SERVER_MAX);
  EXPECT_EQ(UIPC_SV_SOCKET_SERVER_MAX, Start("busy", 1));
  ASSERT_GE(Client("busy"), 0);  // the first server still serves
  ExpectEvent(UIPC_EVT_OPEN, 0);

  /* A socket file nobody listens on is replaced. */
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", Path("stale").c_str());
  ASSERT_EQ(0, bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)));
  close(s);
  ASSERT_LT(Start("stale", 1), UIPC_SV_SOCKET_SERVER_MAX);
  EXPECT_GE(Client("stale"), 0);

  /* Anything else at the path is not removed. */
  int f = open(Path("plain").c_str(), O_CREAT | O_WRONLY, 0600);
  close(f);
  EXPECT_EQ(UIPC_SV_SOCKET_SERVER_MAX, Start("plain", 1));
  struct stat st;
  ASSERT_EQ(0, lstat(Path("plain").c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(SvSocketTest, DescriptorZeroIsNeverAClientSocket) {
  auto d = Start("z", 1);
  ASSERT_LT(d, UIPC_SV_SOCKET_SERVER_MAX);
  int a = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(a, 0);
  fds_.push_back(a);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", Path("z").c_str());
  int saved = dup(0);
  close(0);  // the descriptor the server's accept gets next is 0
  ASSERT_EQ(0, connect(a, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)));
  auto e = Recorder::Get().Next();
  dup2(saved, 0);
  close(saved);
  ASSERT_TRUE(e);
  ASSERT_EQ(UIPC_EVT_OPEN, e->event);
  /* The slot is live: a send reaches the client and its data reach the server. */
  UINT8 b[2] = {9, 8};
  EXPECT_TRUE(uipc_sv_socket_send(d, 0, b, 2));
  auto got = ReadN(a, 2);
  ASSERT_TRUE(got);
  EXPECT_EQ((Bytes{9, 8}), *got);
  ASSERT_TRUE(WriteAll(a, {7}));
  auto rx = Recorder::Get().Next();
  ASSERT_TRUE(rx);
  EXPECT_EQ(UIPC_EVT_RX_DATA, rx->event);
}

TEST_F(SvSocketTest, TerminateRemovesSocketFiles) {
  ASSERT_LT(Start("t1", 1), UIPC_SV_SOCKET_SERVER_MAX);
  ASSERT_LT(Start("t2", 1), UIPC_SV_SOCKET_SERVER_MAX);
  uipc_sv_socket_terminate();
  EXPECT_NE(0, access(Path("t1").c_str(), F_OK));
  EXPECT_NE(0, access(Path("t2").c_str(), F_OK));
}

}  // namespace
