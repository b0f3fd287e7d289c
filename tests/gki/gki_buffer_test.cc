// Buffer pools and queues: the pool table, the choice of pool, exhaustion, the misuse checks
// printed on standard error, and queue links.
#include <gtest/gtest.h>

#include <vector>

#include "gki/gki.h"
#include "gki_fixture.h"

using gki_test::Capture;

namespace {

class GkiBuffer : public ::testing::Test {
 protected:
  void SetUp() override { gki_test::Start(); }
};

// Takes every buffer a pool still has; returns them for FreeAll.
std::vector<void *> Drain(UINT8 pool_id) {
  std::vector<void *> bufs;
  while (GKI_poolfreecount(pool_id) > 0)
    bufs.push_back(GKI_getpoolbuf(pool_id));
  return bufs;
}

void FreeAll(std::vector<void *> &bufs) {
  for (void *p : bufs)
    GKI_freebuf(p);
  bufs.clear();
}

TEST_F(GkiBuffer, PoolTableAndChoiceOfPool) {
  struct Pool {
    UINT8 id;
    UINT16 size, count;
  };
  const Pool table[] = {{0, 64, 48},  {1, 128, 26}, {2, 660, 45}, {3, 4096, 200}, {4, 8192, 33},
                        {5, 748, 64}, {6, 268, 75}, {7, 9472, 2}, {8, 128, 30}};
  for (const Pool &p : table) {
    EXPECT_EQ(GKI_get_pool_bufsize(p.id), p.size) << "pool " << int(p.id);
    EXPECT_EQ(GKI_poolcount(p.id), p.count) << "pool " << int(p.id);
    EXPECT_EQ(GKI_poolfreecount(p.id), p.count) << "pool " << int(p.id);
  }
  EXPECT_EQ(GKI_poolcount(9), 0);
  EXPECT_EQ(GKI_poolutilization(9), 100);

  // A size request takes the first public pool in id order that is large enough; 700 bytes
  // go to pool 3 because pool 5 (748) is restricted.
  const struct {
    UINT16 request, got;
  } sizes[] = {{1, 64}, {64, 64}, {65, 128}, {129, 660}, {661, 4096}, {700, 4096}, {4097, 8192}};
  for (const auto &s : sizes) {
    void *p = GKI_getbuf(s.request);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(GKI_get_buf_size(p), s.got) << "request " << s.request;
    // Data areas are aligned for any structure a caller lays over them.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    GKI_freebuf(p);
  }
  // A restricted pool is handed out when named.
  void *p5 = GKI_getpoolbuf(5);
  EXPECT_EQ(GKI_get_buf_size(p5), 748);
  GKI_freebuf(p5);
}

TEST_F(GkiBuffer, SizeErrorsAndOutOfBuffers) {
  Capture err(2);
  // 8193 fits only pool 7, which is restricted: no public pool serves it.
  EXPECT_EQ(GKI_getbuf(8193), nullptr);
  EXPECT_EQ(GKI_getbuf(9473), nullptr);
  EXPECT_EQ(GKI_getbuf(0), nullptr);
  EXPECT_EQ(GKI_getpoolbuf(10), nullptr);
  EXPECT_EQ(err.Finish(),
            "GKI_exception 65524 getbuf: out of buffers\n"
            "GKI_exception 65527 getbuf: Size is too big\n"
            "GKI_exception 65526 getbuf: Size is zero\n"
            "GKI_exception 65523 getpoolbuf bad pool\n");
}

TEST_F(GkiBuffer, ExhaustedPoolsFallBack) {
  // GKI_getpoolbuf(6) with all 75 in use: the first public pool of at least 268 bytes.
  std::vector<void *> pool6 = Drain(6);
  ASSERT_EQ(pool6.size(), 75u);
  void *p = GKI_getpoolbuf(6);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(GKI_get_buf_size(p), 660);
  GKI_freebuf(p);
  FreeAll(pool6);

  // GKI_getbuf(1) falls through pools 0..4 but never into the restricted ones.
  std::vector<void *> pool0 = Drain(0);
  p = GKI_getbuf(1);
  EXPECT_EQ(GKI_get_buf_size(p), 128);
  GKI_freebuf(p);

  std::vector<void *> public_pools[5];
  for (UINT8 id = 0; id < 5; id++)
    public_pools[id] = Drain(id);
  EXPECT_EQ(GKI_poolutilization(3), 100);
  Capture err(2);
  EXPECT_EQ(GKI_getbuf(1), nullptr);
  EXPECT_EQ(err.Finish(), "GKI_exception 65524 getbuf: out of buffers\n");
  EXPECT_GT(GKI_poolfreecount(5), 0);

  for (auto &v : public_pools)
    FreeAll(v);
  FreeAll(pool0);
  for (UINT8 id = 0; id < GKI_NUM_FIXED_BUF_POOLS; id++)
    EXPECT_EQ(GKI_poolfreecount(id), GKI_poolcount(id));
}

TEST_F(GkiBuffer, Utilization) {
  std::vector<void *> bufs;
  for (int i = 0; i < 50; i++)
    bufs.push_back(GKI_getpoolbuf(3));
  EXPECT_EQ(GKI_poolutilization(3), 25);
  FreeAll(bufs);
  EXPECT_EQ(GKI_poolutilization(3), 0);
}

TEST_F(GkiBuffer, MisuseIsReportedAndLeavesTheBufferAlone) {
  const UINT16 free_before = GKI_poolfreecount(1);
  void *p = GKI_getpoolbuf(1);
  GKI_freebuf(p);
  ASSERT_EQ(GKI_poolfreecount(1), free_before);
  {
    Capture err(2);
    GKI_freebuf(p);  // second free
    EXPECT_EQ(err.Finish(), "GKI_exception 65532 Freeing Linked Buf\n");
    EXPECT_EQ(GKI_poolfreecount(1), free_before);
  }

  // One byte written past the data area breaks the guard word: the free is refused.
  UINT8 *q = static_cast<UINT8 *>(GKI_getpoolbuf(1));
  const UINT8 saved = q[128];
  q[128] ^= 0xFF;
  EXPECT_TRUE(gki_chk_buf_damage(q));
  {
    Capture err(2);
    GKI_freebuf(q);
    GKI_freebuf(nullptr);
    EXPECT_EQ(err.Finish(),
              "GKI_exception 65535 Free - Buf Corrupted\n"
              "GKI_exception 65535 Free - Buf Corrupted\n");
  }
  EXPECT_EQ(GKI_poolfreecount(1), free_before - 1);
  q[128] = saved;  // repaired, so the pool gets it back
  EXPECT_FALSE(gki_chk_buf_damage(q));
  GKI_freebuf(q);
  EXPECT_EQ(GKI_poolfreecount(1), free_before);
}

TEST_F(GkiBuffer, QueueLinks) {
  BUFFER_Q q1, q2;
  GKI_init_q(&q1);
  GKI_init_q(&q2);
  void *a = GKI_getbuf(10), *b = GKI_getbuf(10), *c = GKI_getbuf(10), *d = GKI_getbuf(10);
  GKI_enqueue(&q1, b);
  GKI_enqueue(&q1, c);
  GKI_enqueue_head(&q1, a);
  GKI_enqueue(&q2, d);
  EXPECT_EQ(q1.count, 3);
  EXPECT_EQ(GKI_getfirst(&q1), a);
  EXPECT_EQ(GKI_getnext(a), b);
  EXPECT_EQ(GKI_getnext(b), c);
  EXPECT_EQ(GKI_getnext(c), nullptr);
  EXPECT_EQ(GKI_getlast(&q1), c);

  {
    Capture err(2);
    GKI_enqueue(&q2, a);       // already queued
    GKI_enqueue_head(&q2, a);  // already queued
    GKI_freebuf(b);            // a queued buffer cannot be freed
    EXPECT_EQ(err.Finish(),
              "GKI_exception 65529 Enqueue - buf already linked or freed\n"
              "GKI_exception 65529 Eneueue head - buf already linked\n"
              "GKI_exception 65532 Freeing Linked Buf\n");
  }
  // A buffer of another queue is not found and neither queue changes.
  EXPECT_EQ(GKI_remove_from_queue(&q1, d), nullptr);
  EXPECT_EQ(q1.count, 3);
  EXPECT_EQ(q2.count, 1);

  // Removing the tail moves p_last back; removing the middle keeps the chain.
  EXPECT_EQ(GKI_remove_from_queue(&q1, c), c);
  EXPECT_EQ(GKI_getlast(&q1), b);
  GKI_enqueue(&q1, c);
  EXPECT_EQ(GKI_remove_from_queue(&q1, b), b);
  EXPECT_EQ(GKI_getnext(a), c);
  EXPECT_EQ(q1.count, 2);

  EXPECT_EQ(GKI_dequeue(&q1), a);
  EXPECT_EQ(GKI_dequeue(&q1), c);
  EXPECT_EQ(GKI_dequeue(&q1), nullptr);
  EXPECT_TRUE(GKI_queue_is_empty(&q1));
  EXPECT_EQ(GKI_getlast(&q1), nullptr);
  EXPECT_EQ(GKI_dequeue(&q2), d);

  for (void *p : {a, b, c, d})
    GKI_freebuf(p);
  EXPECT_EQ(GKI_poolfreecount(0), GKI_poolcount(0));
}

TEST_F(GkiBuffer, FindBufStart) {
  UINT8 *p = static_cast<UINT8 *>(GKI_getpoolbuf(2));
  EXPECT_EQ(GKI_find_buf_start(p + 100), p);
  EXPECT_EQ(GKI_find_buf_start(p), p);
  int outside = 0;
  Capture err(2);
  EXPECT_EQ(GKI_find_buf_start(&outside), nullptr);
  EXPECT_EQ(err.Finish(), "GKI_exception 65526 GKI_get_buf_start:: bad addr\n");
  GKI_freebuf(p);
}

TEST_F(GkiBuffer, RunTimePool) {
  alignas(16) static UINT8 mem[GKI_POOL_MEM_SIZE(100, 4)];
  // No heap on this platform: a pool without memory cannot be created.
  EXPECT_EQ(GKI_create_pool(100, 4, GKI_PUBLIC_POOL, nullptr), GKI_INVALID_POOL);
  EXPECT_EQ(GKI_create_pool(100, 0, GKI_PUBLIC_POOL, mem), GKI_INVALID_POOL);

  UINT8 id = GKI_create_pool(100, 4, GKI_PUBLIC_POOL, mem);
  ASSERT_EQ(id, 9);
  EXPECT_EQ(GKI_get_pool_bufsize(id), 100);
  // Listed before pool 1 (128 bytes), so a 100-byte request is served from it.
  void *p = GKI_getbuf(100);
  EXPECT_EQ(GKI_get_buf_size(p), 100);
  {
    Capture err(2);
    GKI_delete_pool(id);
    EXPECT_EQ(err.Finish(), "GKI_exception 65528 Deleting bad pool\n");
  }
  GKI_freebuf(p);
  GKI_delete_pool(id);
  EXPECT_EQ(GKI_poolcount(id), 0);
  p = GKI_getbuf(100);
  EXPECT_EQ(GKI_get_buf_size(p), 128);
  GKI_freebuf(p);
}

// The per-buffer stride (data rounded up to 4, plus header and guard, rounded up to 16) is kept
// in 16 bits: a size whose stride would pass 65535 must be refused, not wrapped to a stride of
// 0 that lays every buffer on the same bytes.
TEST_F(GkiBuffer, RunTimePoolTooLargeForItsStride) {
  static std::vector<UINT8> big(GKI_POOL_MEM_SIZE(65515, 2) + 16);
  void *mem = (void *)(((uintptr_t)big.data() + 15) & ~(uintptr_t)15);
  for (UINT16 size : {65501, 65508, 65515}) {
    UINT8 id = GKI_create_pool(size, 2, GKI_RESTRICTED_POOL, mem);
    if (id != GKI_INVALID_POOL) {
      void *a = GKI_getpoolbuf(id);
      void *b = GKI_getpoolbuf(id);
      EXPECT_NE(a, b) << size;
      GKI_freebuf(a);
      GKI_freebuf(b);
      GKI_delete_pool(id);
    }
    EXPECT_EQ(id, GKI_INVALID_POOL) << size;
  }
  // The largest size whose stride fits is still accepted, with distinct buffers.
  UINT8 id = GKI_create_pool(65500, 2, GKI_RESTRICTED_POOL, mem);
  ASSERT_NE(id, GKI_INVALID_POOL);
  void *a = GKI_getpoolbuf(id);
  void *b = GKI_getpoolbuf(id);
  EXPECT_EQ((UINT8 *)b - (UINT8 *)a, 65520);
  GKI_freebuf(a);
  GKI_freebuf(b);
  GKI_delete_pool(id);
}

}  // namespace
