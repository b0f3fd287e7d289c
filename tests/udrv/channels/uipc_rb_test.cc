// Shared-memory rings: the daemon's side through the ring API, the client's side attached by
// key as another process would (and, for one test, in a forked child process).
#include "udrv/uipc_rb.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "channels_support.h"
#include "../../support/ring_client.h"

using chtest::TraceHas;

namespace {

/* The ring's objects as a client sees them being made (semget is wrapped for this program): a
 * test may act on a semaphore set the moment it exists, before the daemon uses it. */
std::function<void(key_t, int)> g_on_sem_created;

}  // namespace

/* Test builds: called by a ring operation once its checks are done, before it takes the
 * ring's use lock. */
void uipc_rb_set_test_hook(void (*p_hook)(tUIPC_RB_DESC desc));

extern "C" int __real_semget(key_t key, int nsems, int flags);
extern "C" int __wrap_semget(key_t key, int nsems, int flags) {
  int id = __real_semget(key, nsems, flags);
  if (id >= 0 && (flags & IPC_CREAT) && g_on_sem_created)
    g_on_sem_created(key, id);
  return id;
}

namespace {

class RingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chtest::InitOnce();
    uipc_rb_init(dir_.path().c_str());
    chtest::ClearTrace();
  }
  void TearDown() override {
    for (int i = 0; i < UIPC_RB_MAX; i++)
      if (uipc_rb_cb.rb_desc[i].in_use)
        uipc_rb_close(i);
  }
  UINT16 LastError(tUIPC_RB_DESC d) {
    UINT16 e = 0xFFFF;
    EXPECT_EQ(uipc_rb_ioctl(d, UIPC_READ_ERROR, &e), 1);
    return e;
  }
  key_t Key(int ch) { return ftok(dir_.path().c_str(), ch); }
  chtest::TempDir dir_;
};

TEST_F(RingTest, FullRingKeepsWhatFitsAndDropsTheRest) {
  tUIPC_RB_DESC d = uipc_rb_open("sco-rx-rb", 10, 2401, UIPC_RB_MODE_WR);
  ASSERT_EQ(d, 0);
  std::vector<UINT8> big(2401, 0x5A);
  EXPECT_EQ(uipc_rb_write(d, big.data(), 2401), 2400);
  EXPECT_EQ(LastError(d), UIPC_RB_ERR_DATA_LOST);
  EXPECT_TRUE(TraceHas("uipc_rb_write: no more space available, data will be lost"));
  EXPECT_EQ(uipc_sema_get_val(uipc_rb_cb.rb_desc[d].rd_lockid), 2400);
  uipc_rb_cb.rb_errno = 0;
  EXPECT_EQ(uipc_rb_write(d, big.data(), 1), 0);
  EXPECT_EQ(LastError(d), UIPC_RB_ERR_DATA_LOST);
  // Refusals set error 2.
  EXPECT_EQ(uipc_rb_write(d, big.data(), 0), -1);
  EXPECT_EQ(LastError(d), UIPC_RB_ERR_WRITE);
  EXPECT_EQ(uipc_rb_read(d, big.data(), 1), -1);
  EXPECT_TRUE(TraceHas("ERROR uipc_rb_read: flags wrong"));
}

TEST_F(RingTest, WrapAroundReadsBackInOrder) {
  tUIPC_RB_DESC d = uipc_rb_open("sco-rx-rb", 10, 2401, UIPC_RB_MODE_WR);
  ASSERT_GE(d, 0);
  chtest::RingClient c;
  ASSERT_TRUE(c.Attach(dir_.path(), 10, 2401));
  std::vector<UINT8> a(2000), b(1000), got(2000);
  for (size_t i = 0; i < a.size(); i++)
    a[i] = (UINT8)i;
  for (size_t i = 0; i < b.size(); i++)
    b[i] = (UINT8)(i * 3 + 1);
  ASSERT_EQ(uipc_rb_write(d, a.data(), 2000), 2000);
  ASSERT_EQ(c.Read(got.data(), 2000), 2000u);
  EXPECT_EQ(got, a);
  ASSERT_EQ(uipc_rb_write(d, b.data(), 1000), 1000);
  EXPECT_EQ(c.hdr->w_idx, 1000u - (2401u - 2000u));
  got.assign(1000, 0);
  ASSERT_EQ(c.Read(got.data(), 1000), 1000u);
  EXPECT_EQ(got, b);
  // A write ending exactly at the end of the area leaves w_idx at 0.
  UINT32 to_end = 2401 - c.hdr->w_idx;
  ASSERT_EQ(uipc_rb_write(d, a.data(), to_end), (INT32)to_end);
  EXPECT_EQ(c.hdr->w_idx, 0u);
  c.Detach();
}

TEST_F(RingTest, SelectWaitsForWatermarkAndReturnsAvailable) {
  tUIPC_RB_DESC d = uipc_rb_open("sco-tx-rb", 9, 2401, UIPC_RB_MODE_RD);
  ASSERT_GE(d, 0);
  chtest::RingClient c;
  ASSERT_TRUE(c.Attach(dir_.path(), 9, 2401));
  std::vector<UINT8> buf(300);
  for (size_t i = 0; i < buf.size(); i++)
    buf[i] = (UINT8)(i ^ 0x33);
  ASSERT_EQ(c.Write(buf.data(), 300), 300u);
  EXPECT_EQ(uipc_sema_get_val(uipc_rb_cb.rb_desc[d].rd_lockid), 300);
  EXPECT_EQ(uipc_rb_select(d, 240), 300);
  EXPECT_EQ(uipc_sema_get_val(uipc_rb_cb.rb_desc[d].rd_lockid), 60);
  std::vector<UINT8> got(400);
  EXPECT_EQ(uipc_rb_read(d, got.data(), 400), 300);
  EXPECT_TRUE(TraceHas("uipc_rb_read: no enough data available"));
  got.resize(300);
  EXPECT_EQ(got, buf);

  // A reader blocked on an empty ring is woken by request 5 and gets 0.
  std::atomic<int> res{-2};
  std::thread t([&] { res = uipc_rb_select(d, 240); });
  usleep(20 * 1000);
  EXPECT_EQ(res.load(), -2);
  EXPECT_EQ(uipc_rb_ioctl(d, UIPC_REG_CBACK, (void *)(uintptr_t)20001), 1);
  t.join();
  EXPECT_EQ(res.load(), 0);

  // Closing the ring while a reader waits makes its wait fail.
  uipc_sema_set_val(uipc_rb_cb.rb_desc[d].rd_lockid, 0);
  res = -2;
  std::thread t2([&] { res = uipc_rb_select(d, 240); });
  usleep(20 * 1000);
  EXPECT_TRUE(uipc_rb_close(d));
  t2.join();
  EXPECT_EQ(res.load(), -1);
  c.Detach();
}

TEST_F(RingTest, ForkedClientAttachesByKeyAndReadsWhatDaemonWrote) {
  tUIPC_RB_DESC d = uipc_rb_open("sco-rx-rb", 10, 2401, UIPC_RB_MODE_WR);
  ASSERT_GE(d, 0);
  std::vector<UINT8> msg(1500);
  for (size_t i = 0; i < msg.size(); i++)
    msg[i] = (UINT8)(i * 13 + 7);
  ASSERT_EQ(uipc_rb_write(d, msg.data(), 1500), 1500);
  std::string prefix = dir_.path();
  std::vector<UINT8> got(1500); /* allocated before the fork: the child only reads */
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    chtest::RingClient c;
    if (!c.Attach(prefix, 10, 2401))
      _exit(2);
    if (uipc_sema_get_val(c.rd_lockid) != 1500)
      _exit(3);
    if (c.Read(got.data(), 1500) != 1500)
      _exit(4);
    _exit(got == msg ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(RingTest, ObjectsAreOwnerAndGroupOnlyAndGoneAfterClose) {
  tUIPC_RB_DESC d = uipc_rb_open("rb_av", 5, 20001, UIPC_RB_MODE_RD);
  ASSERT_GE(d, 0);
  key_t k = Key(5);
  for (int i = 0; i < 3; i++) {
    int id = semget(k + i, 1, 0);
    ASSERT_GE(id, 0);
    struct semid_ds ds;
    union {
      int val;
      struct semid_ds *buf;
    } arg;
    arg.buf = &ds;
    ASSERT_EQ(semctl(id, 0, IPC_STAT, arg), 0);
    EXPECT_EQ(ds.sem_perm.mode & 0777, 0660u);
  }
  int shmid = shmget(k + 2, 0, 0);
  ASSERT_GE(shmid, 0);
  struct shmid_ds sd;
  ASSERT_EQ(shmctl(shmid, IPC_STAT, &sd), 0);
  EXPECT_EQ(sd.shm_perm.mode & 0777, 0660u);
  EXPECT_EQ(sd.shm_segsz, 20001u + 16u);
  EXPECT_EQ(uipc_sema_get_val(uipc_rb_cb.rb_desc[d].wr_lockid), 20000);

  // A client still attached keeps its mapping; the segment goes when it detaches.
  chtest::RingClient c;
  ASSERT_TRUE(c.Attach(dir_.path(), 5, 20001));
  EXPECT_TRUE(uipc_rb_close(d));
  for (int i = 0; i < 3; i++)
    EXPECT_LT(semget(k + i, 1, 0), 0);
  EXPECT_LT(shmget(k + 2, 0, 0), 0) << "key released at close";
  EXPECT_EQ(c.hdr->size, 20001u);
  c.Detach();
  EXPECT_LT(shmctl(shmid, IPC_STAT, &sd), 0) << "removed after the last detach";
}

TEST_F(RingTest, StaleObjectsReplacedOnlyWhenOurs) {
  key_t k = Key(9);
  int stale = semget(k + 1, 1, IPC_CREAT | 0600);
  ASSERT_GE(stale, 0);
  tUIPC_RB_DESC d = uipc_rb_open("sco-tx-rb", 9, 2401, UIPC_RB_MODE_RD);
  ASSERT_GE(d, 0);
  EXPECT_TRUE(TraceHas("uipc_sema_create Semaphore already exists"));
  EXPECT_NE(uipc_rb_cb.rb_desc[d].wr_lockid.load(), stale);
  uipc_rb_close(d);

  if (geteuid() == 0) {
    int theirs = semget(k, 1, IPC_CREAT | 0600);
    ASSERT_GE(theirs, 0);
    struct semid_ds ds;
    union {
      int val;
      struct semid_ds *buf;
    } arg;
    arg.buf = &ds;
    ASSERT_EQ(semctl(theirs, 0, IPC_STAT, arg), 0);
    ds.sem_perm.uid = 65534;
    ASSERT_EQ(semctl(theirs, 0, IPC_SET, arg), 0);
    EXPECT_EQ(uipc_rb_open("sco-tx-rb", 9, 2401, UIPC_RB_MODE_RD), -1);
    EXPECT_EQ(semget(k, 1, 0), theirs) << "another user's semaphore is left alone";
    semctl(theirs, 0, IPC_RMID);
  }
}

TEST_F(RingTest, ModeAndIoctlRefusals) {
  EXPECT_EQ(uipc_rb_open("x", 9, 2401, 3), -1);
  EXPECT_TRUE(TraceHas("uipc_rb_open mode cannot be RD and WR"));
  EXPECT_EQ(uipc_rb_open("x", 9, 2401, 0), -1);
  EXPECT_TRUE(TraceHas("uipc_rb_open mode must be either RD or WR"));
  tUIPC_RB_DESC d = uipc_rb_open("sco-tx-rb", 9, 2401, UIPC_RB_MODE_RD);
  ASSERT_GE(d, 0);
  EXPECT_EQ(uipc_rb_ioctl(d, UIPC_WRITE_BLOCK, NULL), 0);
  EXPECT_TRUE(TraceHas("ERROR uipc_rb_ioctl: not WR side"));
  EXPECT_EQ(uipc_rb_ioctl(2, UIPC_REQ_RX_FLUSH, NULL), 0xFF);
  EXPECT_EQ(uipc_rb_ioctl(-1, UIPC_REQ_RX_FLUSH, NULL), 0xFF);
  EXPECT_EQ(uipc_rb_ioctl(d, 42, NULL), 0);
  // A lock left taken (a client that died holding it) is freed by a reset.
  uipc_sema_set_val(uipc_rb_cb.rb_desc[d].semid, 0);
  EXPECT_EQ(uipc_rb_ioctl(d, UIPC_RESET, NULL), 1);
  EXPECT_EQ(uipc_sema_get_val(uipc_rb_cb.rb_desc[d].semid), 1);
  EXPECT_EQ(uipc_rb_open("a", 5, 100, UIPC_RB_MODE_RD), 1);
  EXPECT_EQ(uipc_rb_open("b", 6, 100, UIPC_RB_MODE_RD), 2);
  EXPECT_EQ(uipc_rb_open("c", 7, 100, UIPC_RB_MODE_RD), -1);
  EXPECT_TRUE(TraceHas("uipc_rb_open mode no more RingBuffer descriptor free"));
}

TEST_F(RingTest, BlockingWriterWaitsForSpace) {
  tUIPC_RB_DESC d = uipc_rb_open("sco-rx-rb", 10, 101, UIPC_RB_MODE_WR);
  ASSERT_GE(d, 0);
  ASSERT_EQ(uipc_rb_ioctl(d, UIPC_WRITE_BLOCK, NULL), 1);
  chtest::RingClient c;
  ASSERT_TRUE(c.Attach(dir_.path(), 10, 101));
  EXPECT_EQ(c.hdr->flags & UIPC_RB_FLAG_BLOCK, (UINT32)UIPC_RB_FLAG_BLOCK);
  UINT8 buf[80] = {};
  ASSERT_EQ(uipc_rb_write(d, buf, 80), 80);
  std::atomic<int> res{-2};
  std::thread t([&] { res = uipc_rb_write(d, buf, 80); });
  usleep(20 * 1000);
  EXPECT_EQ(res.load(), -2) << "waits: only 20 bytes free";
  // The client reads and gives the space back, as a blocking-mode reader does.
  UINT8 got[80];
  ASSERT_EQ(c.Read(got, 80), 80u);
  uipc_sema_unlock(c.wr_lockid, 80);
  t.join();
  EXPECT_EQ(res.load(), 80);
  c.Detach();
}

// The task closes a ring (its client left) while the fatal-signal clean-up removes every ring:
// the close waits (a bounded time) for the ring's lock, which the client still holds, when the
// clean-up starts. The ring's objects are removed once, by one of the two, without a failed call
// on the way, whether the clean-up frees the lock for the close or the close gave up on it first.
TEST_F(RingTest, CloseDuringTheSignalCleanUpRemovesTheRingOnce) {
  tUIPC_RB_DESC d = uipc_rb_open("sco-tx-rb", 6, 481, UIPC_RB_MODE_RD);
  ASSERT_GE(d, 0);
  chtest::RingClient c;
  ASSERT_TRUE(c.Attach(dir_.path(), 6, 481));
  ASSERT_EQ(chtest::RingClient::Op(c.semid, -1), 0);
  chtest::ClearTrace();
  std::atomic<int> closed{-1};
  std::thread closer([&] { closed = uipc_rb_close(d); });
  ASSERT_TRUE(chtest::WaitFor([&] { return semctl(c.semid, 0, GETNCNT) > 0; }));
  uipc_rb_terminate();
  closer.join();
  EXPECT_EQ(closed.load(), TRUE);
  EXPECT_FALSE(uipc_rb_cb.rb_desc[d].in_use);
  key_t k = Key(6);
  for (int i = 0; i < 3; i++)
    EXPECT_LT(semget(k + i, 1, 0), 0) << i;
  EXPECT_LT(shmget(k + 2, 0, 0), 0);

  fflush(stdout);
  printf("ring-test-end\n");
  fflush(stdout);
  ASSERT_TRUE(TraceHas("ring-test-end"));
  int removals = 0;
  for (const std::string &l : chtest::TraceLines()) {
    removals +=
        l.find("uipc_rb_close rb:") != std::string::npos && l.find(" closed") != std::string::npos;
    EXPECT_EQ(l.find("fail"), std::string::npos) << l;
  }
  EXPECT_EQ(removals, 1);
  c.Detach();
}

// A client that takes the ring's lock while the daemon sets the ring up (its key is known to
// every local client) holds the daemon for no longer than the bounded wait: the open gives up
// and leaves nothing behind.
/* What the hook does once: the ring is closed and another opened on the same descriptor. */
std::function<void(tUIPC_RB_DESC)> g_between;
void RunBetween(tUIPC_RB_DESC desc) {
  auto f = std::move(g_between);
  g_between = nullptr;
  if (f)
    f(desc);
}

/* A write, a read and a reader's wake-up whose ring is closed, and its descriptor given to a
 * new ring, between their checks and the use lock: each fails and leaves the new ring as it
 * was, instead of running on it. */
TEST_F(RingTest, OperationOnARingReopenedMeanwhileLeavesTheNewRingAlone) {
  enum Op { kWrite, kRead, kWake };
  const struct {
    Op op;
    UINT32 old_mode, new_mode;
    const char *name;
  } cases[] = {{kWrite, UIPC_RB_MODE_WR, UIPC_RB_MODE_RD, "write"},
               {kRead, UIPC_RB_MODE_RD, UIPC_RB_MODE_WR, "read"},
               {kWake, UIPC_RB_MODE_RD, UIPC_RB_MODE_RD, "reader wake-up"}};
  uipc_rb_set_test_hook(RunBetween);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    tUIPC_RB_DESC d = uipc_rb_open("old-rb", 11, 200, c.old_mode);
    ASSERT_GE(d, 0);
    tUIPC_RB_DESC d_new = -1;
    g_between = [&](tUIPC_RB_DESC desc) {
      ASSERT_TRUE(uipc_rb_close(desc));
      d_new = uipc_rb_open("new-rb", 12, 300, c.new_mode);
      if (c.new_mode == UIPC_RB_MODE_WR) {
        ASSERT_EQ(4, uipc_rb_write(d_new, (const UINT8 *)"new!", 4));  // the new ring's data
      }
    };
    UINT8 buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    if (c.op == kWrite)
      EXPECT_EQ(-1, uipc_rb_write(d, buf, sizeof(buf)));
    else if (c.op == kRead)
      EXPECT_EQ(-1, uipc_rb_read(d, buf, sizeof(buf)));
    else
      EXPECT_NE(1, uipc_rb_ioctl(d, UIPC_REG_CBACK, (void *)(uintptr_t)100));
    ASSERT_EQ(d, d_new) << "the new ring took the same descriptor";
    const tUIPC_RB &rb = uipc_rb_cb.rb_desc[d_new];
    ASSERT_NE(nullptr, rb.p_hdr.load());
    EXPECT_EQ(0u, rb.p_hdr.load()->r_idx);
    EXPECT_EQ(c.new_mode == UIPC_RB_MODE_WR ? 4u : 0u, rb.p_hdr.load()->w_idx);
    EXPECT_EQ(c.new_mode == UIPC_RB_MODE_WR ? 4 : 0, uipc_sema_get_val(rb.rd_lockid));
    EXPECT_TRUE(uipc_rb_close(d_new));
  }
  uipc_rb_set_test_hook(nullptr);
}

TEST_F(RingTest, OpenGivesUpOnALockAClientTakes) {
  const key_t lock_key = Key(7);
  std::thread client;
  int lock_id = -1;
  g_on_sem_created = [&](key_t key, int id) {
    if (key != lock_key)
      return;
    lock_id = id;
    /* Waits for the lock before the daemon's first release of it, so it is served first. */
    client = std::thread([id] { chtest::RingClient::Op(id, -1); });
    ASSERT_TRUE(chtest::WaitFor([id] { return semctl(id, 0, GETNCNT) > 0; }));
  };
  std::atomic<bool> done{false};
  std::atomic<int> desc{0};
  const auto start = std::chrono::steady_clock::now();
  std::thread opener([&] {
    desc = uipc_rb_open("sco-rx-rb", 7, 481, UIPC_RB_MODE_WR);
    done = true;
  });
  const bool returned = chtest::WaitFor([&] { return done.load(); }, std::chrono::seconds(5));
  const auto took = std::chrono::steady_clock::now() - start;
  g_on_sem_created = nullptr;
  if (!returned && lock_id >= 0)
    chtest::RingClient::Op(lock_id, 1); /* lets the open go on so that the test can end */
  opener.join();
  if (client.joinable())
    client.join();
  ASSERT_TRUE(returned) << "the open waited for the client's lock";
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_LT(desc.load(), 0);
  for (int i = 0; i < 3; i++)
    EXPECT_LT(semget(lock_key + i, 1, 0), 0) << i;
  EXPECT_LT(shmget(lock_key + 2, 0, 0), 0);
}

}  // namespace
