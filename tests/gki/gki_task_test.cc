// Tasks, event words and mailboxes: identity of tasks and other threads, the wait semantics,
// posting between threads, and the refusals printed on standard error.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gki/gki.h"
#include "gki/gki_wait.h"
#include "gki_fixture.h"

using gki_test::Capture;
using gki_test::RunInTask;

namespace {

// Task ids used by this file; other files use others, so that one process can run them all.
constexpr UINT8 kTaskA = 5;
constexpr UINT8 kTaskB = 6;
constexpr UINT8 kTaskC = 8;

long long NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

class GkiTask : public ::testing::Test {
 protected:
  void SetUp() override { gki_test::Start(); }
};

TEST_F(GkiTask, IdentityOfTasksAndOtherThreads) {
  gki_test::EnsureTask(kTaskA);
  EXPECT_EQ(GKI_get_taskid(), GKI_INVALID_TASK_ID);
  EXPECT_EQ(RunInTask(kTaskA, [] { return GKI_get_taskid(); }), kTaskA);
  std::thread([] { EXPECT_EQ(GKI_get_taskid(), GKI_INVALID_TASK_ID); }).join();

  EXPECT_STREQ((char *)GKI_map_taskname(kTaskA), "T5");
  EXPECT_STREQ((char *)GKI_map_taskname(15), "BAD");
  EXPECT_STREQ((char *)GKI_map_taskname(GKI_INVALID_TASK_ID), "BAD");  // main is no task
  EXPECT_EQ(RunInTask(kTaskA, [] { return std::string((char *)GKI_map_taskname(14)); }), "T5");

  Capture err(2);
  EXPECT_EQ(GKI_create_task([](UINT32) {}, kTaskA, (INT8 *)"again", nullptr, 0), GKI_FAILURE);
  EXPECT_EQ(GKI_create_task([](UINT32) {}, 14, (INT8 *)"none", nullptr, 0), GKI_FAILURE);
  EXPECT_EQ(GKI_wait(0xFFFF, 0), 0);  // not a task: returns at once
  EXPECT_EQ(GKI_read_mbox(TASK_MBOX_0), nullptr);
  EXPECT_EQ(GKI_send_event(20, 0x100), GKI_FAILURE);
  EXPECT_EQ(err.Finish(),
            "Error! task ID 5 already started\n"
            "Error! task ID > max task allowed\n"
            "INVALID Task ID from GKI_get_taskid !!!\n"
            "GKI_send_event bad task_id:20 100\n");
  EXPECT_STREQ((char *)GKI_map_taskname(kTaskA), "T5");
}

TEST_F(GkiTask, WaitSeesABufferPostedBeforehand) {
  gki_test::EnsureTask(kTaskB);
  void *msg = GKI_getbuf(sizeof(BT_HDR));
  GKI_send_msg(kTaskB, TASK_MBOX_2, msg);
  auto [evt, got, again] = RunInTask(kTaskB, [] {
    UINT16 e = GKI_wait(0xFFFF, 0);
    void *p = GKI_read_mbox(TASK_MBOX_2);
    return std::tuple{e, p, GKI_read_mbox(TASK_MBOX_2)};
  });
  EXPECT_EQ(evt, TASK_MBOX_2_EVT_MASK);
  EXPECT_EQ(got, msg);
  EXPECT_EQ(again, nullptr);
  GKI_freebuf(got);  // unlinked again after reading: it can be freed
  EXPECT_EQ(GKI_poolfreecount(0), GKI_poolcount(0));
}

TEST_F(GkiTask, TimeoutReturnsZeroAndOtherEventsStayPending) {
  gki_test::EnsureTask(kTaskB);
  auto [evt, waited_ms, later] = RunInTask(kTaskB, [] {
    GKI_send_event(kTaskB, EVENT_MASK(APPL_EVT_0 + 1));
    long long t0 = NowMs();
    UINT16 e = GKI_wait(TIMER_0_EVT_MASK, 5);
    long long dt = NowMs() - t0;
    return std::tuple{e, dt, GKI_wait(0xFFFF, 1)};
  });
  EXPECT_EQ(evt, 0);
  EXPECT_GE(waited_ms, 50);
  EXPECT_LT(waited_ms, 5000);
  EXPECT_EQ(later, EVENT_MASK(APPL_EVT_0 + 1));
}

TEST_F(GkiTask, EventFromAnotherThreadWakesAWaitWithoutLimit) {
  gki_test::EnsureTask(kTaskC);
  std::atomic<UINT16> got{0};
  gki_test::PostJob(kTaskC, [&got] { got = GKI_wait(EVENT_MASK(APPL_EVT_7), 0); });
  std::thread([] {
    GKI_send_event(kTaskC, EVENT_MASK(APPL_EVT_7) | EVENT_MASK(APPL_EVT_0));
  }).join();
  // The job finishes before the next one runs; only the waited-for bit was taken.
  EXPECT_EQ(RunInTask(kTaskC, [] { return GKI_wait(0xFFFF, 1); }), EVENT_MASK(APPL_EVT_0));
  EXPECT_EQ(got.load(), EVENT_MASK(APPL_EVT_7));
}

TEST_F(GkiTask, WaitOnDescriptorsEndsForBytesOrForEvents) {
  gki_test::EnsureTask(kTaskB);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  auto wait = [&sv](UINT16 flag, UINT32 timeout) {
    struct pollfd p = {sv[0], POLLIN, 0};
    long long t0 = NowMs();
    UINT16 e = GKI_wait_fds(flag, timeout, &p, 1);
    return std::tuple{e, p.revents, NowMs() - t0};
  };
  auto later = [](std::function<void()> f) {
    return std::thread([f] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      f();
    });
  };

  // Bytes from another thread end a wait without limit: no event, the descriptor ready.
  auto [e1, rev1, ms1] = RunInTask(kTaskB, [&] {
    std::thread w = later([&sv] { ASSERT_EQ(write(sv[1], "x", 1), 1); });
    auto r = wait(EVENT_MASK(APPL_EVT_7), 0);
    w.join();
    return r;
  });
  EXPECT_EQ(e1, 0);
  EXPECT_TRUE(rev1 & POLLIN);
  char c;
  ASSERT_EQ(read(sv[0], &c, 1), 1);

  // An event from another thread ends it while the descriptor stays quiet.
  auto [e2, rev2, ms2] = RunInTask(kTaskB, [&] {
    std::thread w = later([] { GKI_send_event(kTaskB, EVENT_MASK(APPL_EVT_7)); });
    auto r = wait(EVENT_MASK(APPL_EVT_7), 0);
    w.join();
    return r;
  });
  EXPECT_EQ(e2, EVENT_MASK(APPL_EVT_7));
  EXPECT_EQ(rev2, 0);

  // An event already set returns at once, and a ready descriptor is still reported with it
  // (a task with events waiting looks at its descriptors at most every 200 us: the last look
  // here is the wait above, so this one starts a millisecond later).
  ASSERT_EQ(write(sv[1], "y", 1), 1);
  auto [e3, rev3, ms3] = RunInTask(kTaskB, [&] {
    GKI_send_event(kTaskB, EVENT_MASK(APPL_EVT_7));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return wait(EVENT_MASK(APPL_EVT_7), 0);
  });
  EXPECT_EQ(e3, EVENT_MASK(APPL_EVT_7));
  EXPECT_TRUE(rev3 & POLLIN);
  ASSERT_EQ(read(sv[0], &c, 1), 1);

  // Nothing at all: the time-out (ticks of 10 ms) ends it.
  auto [e4, rev4, ms4] = RunInTask(kTaskB, [&] { return wait(EVENT_MASK(APPL_EVT_7), 5); });
  EXPECT_EQ(e4, 0);
  EXPECT_EQ(rev4, 0);
  EXPECT_GE(ms4, 50);
  EXPECT_LT(ms4, 5000);

  // A mailbox the task has emptied itself does not end the next wait.
  auto [e5, rev5, ms5] = RunInTask(kTaskB, [&] {
    GKI_send_msg(kTaskB, TASK_MBOX_2, GKI_getbuf(16));
    GKI_freebuf(GKI_read_mbox(TASK_MBOX_2));
    return wait(TASK_MBOX_2_EVT_MASK, 2);
  });
  EXPECT_EQ(e5, 0);
  EXPECT_GE(ms5, 20);
  close(sv[0]);
  close(sv[1]);
}

TEST_F(GkiTask, MailboxesKeepOrderAcrossThreads) {
  gki_test::EnsureTask(kTaskC);
  constexpr int kPerThread = 100;
  std::vector<std::thread> senders;
  for (UINT16 s = 0; s < 3; s++) {
    senders.emplace_back([s] {
      for (UINT16 i = 0; i < kPerThread; i++) {
        BT_HDR *p = static_cast<BT_HDR *>(GKI_getbuf(sizeof(BT_HDR)));
        ASSERT_NE(p, nullptr);
        p->event = s;
        p->len = i;
        GKI_send_msg(kTaskC, TASK_MBOX_1, p);
      }
    });
  }
  // The task drains its mailbox after each wake-up, as the daemon's tasks do.
  std::vector<std::vector<UINT16>> seen = RunInTask(kTaskC, [] {
    std::vector<std::vector<UINT16>> by_sender(3);
    int n = 0;
    while (n < 3 * kPerThread) {
      UINT16 e = GKI_wait(TASK_MBOX_1_EVT_MASK, 500);
      if (e == 0)
        break;
      while (BT_HDR *p = static_cast<BT_HDR *>(GKI_read_mbox(TASK_MBOX_1))) {
        by_sender[p->event].push_back(p->len);
        GKI_freebuf(p);
        n++;
      }
    }
    return by_sender;
  });
  for (auto &t : senders)
    t.join();
  for (const auto &v : seen) {
    ASSERT_EQ(v.size(), static_cast<size_t>(kPerThread));
    for (UINT16 i = 0; i < kPerThread; i++)
      EXPECT_EQ(v[i], i);
  }
  EXPECT_EQ(GKI_poolfreecount(0), GKI_poolcount(0));
}

TEST_F(GkiTask, RefusedPosts) {
  gki_test::EnsureTask(kTaskA);
  const UINT16 free0 = GKI_poolfreecount(0);
  {
    // A task that was never created, and a mailbox that does not exist: the buffer is freed.
    Capture err(2);
    GKI_send_msg(7, TASK_MBOX_0, GKI_getbuf(10));
    GKI_send_msg(kTaskA, NUM_TASK_MBOX, GKI_getbuf(10));
    EXPECT_EQ(err.Finish(),
              "GKI_exception 65531 Sending to unknown dest\n"
              "GKI_exception 65531 Sending to unknown dest\n");
    EXPECT_EQ(GKI_poolfreecount(0), free0);
  }
  {
    // A queued buffer and an overrun buffer are not posted (and stay where they are).
    BUFFER_Q q;
    GKI_init_q(&q);
    void *queued = GKI_getbuf(10);
    GKI_enqueue(&q, queued);
    UINT8 *broken = static_cast<UINT8 *>(GKI_getbuf(10));
    broken[64] ^= 0x55;
    Capture err(2);
    GKI_send_msg(kTaskA, TASK_MBOX_0, queued);
    GKI_send_msg(kTaskA, TASK_MBOX_0, broken);
    EXPECT_EQ(err.Finish(),
              "GKI_exception 65530 Send - buffer linked\n"
              "GKI_exception 65535 Send - Buffer corrupted\n");
    EXPECT_EQ(RunInTask(kTaskA, [] { return GKI_read_mbox(TASK_MBOX_0); }), nullptr);
    broken[64] ^= 0x55;
    GKI_freebuf(broken);
    GKI_freebuf(GKI_dequeue(&q));
    EXPECT_EQ(GKI_poolfreecount(0), free0);
  }
}

TEST_F(GkiTask, DelayAndTimeStamp) {
  long long t0 = NowMs();
  GKI_delay(30);
  EXPECT_GE(NowMs() - t0, 30);

  INT8 buf[40];
  EXPECT_EQ(GKI_get_time_stamp(buf), buf);
  unsigned mon, day, h, m, s, ms;
  EXPECT_EQ(sscanf((char *)buf, " %2u/%2u %2uh:%2um:%2us:%3ums", &mon, &day, &h, &m, &s, &ms), 6);
  EXPECT_EQ(buf[0], ' ');
  EXPECT_EQ(strlen((char *)buf), 24u);

  UINT8 bytes[8] = {1, 2, 3, 4, 5, 0, 0, 0};
  GKI_shiftdown(bytes, 5, 3);  // moves up by 3, overlap-safe
  EXPECT_EQ(std::vector<UINT8>(bytes + 3, bytes + 8), (std::vector<UINT8>{1, 2, 3, 4, 5}));
  GKI_shiftup(bytes, bytes + 3, 5);  // and back down
  EXPECT_EQ(std::vector<UINT8>(bytes, bytes + 5), (std::vector<UINT8>{1, 2, 3, 4, 5}));
}

}  // namespace
