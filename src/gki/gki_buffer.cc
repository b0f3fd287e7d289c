/* Buffer pools and buffer queues. Every buffer carries a hidden header (pool, owner, link
 * state) and a guard word after its data area that reveals overruns when the buffer is freed,
 * posted or queued. All list changes happen inside the critical section. */
#include <string.h>

#include "gki/gki_int.h"

/* Static memory of the pools set up at start. */
#define GKI_POOL_BYTES(size, count) ((size_t)(count)*GKI_POOL_SIZE(size))
// Fixed-size buffers circulate between per-pool free lists and caller-owned queues, and the status
// in each buffer's header says where it is: free, unlinked in a caller's hands, or queued.
// gki_buffer_init has to run before anything else, because it carves the static arrays into free
// lists kept in gki_cb.com. GKI_getbuf and GKI_getpoolbuf take from the head of a free list,
// GKI_freebuf appends to its tail, and the queue calls accept only unlinked buffers. Callers hold
// pointers to the data area, while the links inside the headers point to headers. The critical
// section must nest, since some functions here call others that enter it again.
alignas(GKI_BUF_ALIGN) static UINT8 bufpool0[GKI_POOL_BYTES(GKI_BUF0_SIZE, GKI_BUF0_MAX)];
alignas(GKI_BUF_ALIGN) static UINT8 bufpool1[GKI_POOL_BYTES(GKI_BUF1_SIZE, GKI_BUF1_MAX)];
alignas(GKI_BUF_ALIGN) static UINT8 bufpool2[GKI_POOL_BYTES(GKI_BUF2_SIZE, GKI_BUF2_MAX)];
alignas(GKI_BUF_ALIGN) static UINT8 bufpool3[GKI_POOL_BYTES(GKI_BUF3_SIZE, GKI_BUF3_MAX)];
alignas(GKI_BUF_ALIGN) static UINT8 bufpool4[GKI_POOL_BYTES(GKI_BUF4_SIZE, GKI_BUF4_MAX)];
alignas(GKI_BUF_ALIGN) static UINT8 bufpool5[GKI_POOL_BYTES(GKI_BUF5_SIZE, GKI_BUF5_MAX)];
alignas(GKI_BUF_ALIGN) static UINT8 bufpool6[GKI_POOL_BYTES(GKI_BUF6_SIZE, GKI_BUF6_MAX)];
alignas(GKI_BUF_ALIGN) static UINT8 bufpool7[GKI_POOL_BYTES(GKI_BUF7_SIZE, GKI_BUF7_MAX)];
alignas(GKI_BUF_ALIGN) static UINT8 bufpool8[GKI_POOL_BYTES(GKI_BUF8_SIZE, GKI_BUF8_MAX)];

// Plain subtraction, so p_buf must be the exact start of a data area. For an address somewhere
// inside a buffer, GKI_find_buf_start gives that start.
static inline BUFFER_HDR_T *gki_hdr(void *p_buf) {
  return (BUFFER_HDR_T *)((UINT8 *)p_buf - BUFFER_HDR_SIZE);
}
static inline void *gki_data(BUFFER_HDR_T *p_hdr) {
  return (UINT8 *)p_hdr + BUFFER_HDR_SIZE;
}

/* Lays out `total` buffers of `size` bytes in p_mem and chains them into the pool's free list
 * in address order. */
static void gki_init_free_queue(UINT8 id, UINT16 size, UINT16 total, void *p_mem) {
  tGKI_COM_CB *p_cb = &gki_cb.com;
  UINT16 act_size = (UINT16)((size + 3u) & ~3u);
  // Distance from one header to the next. For 660-byte buffers, the layout described in gki.h
  // gives 660 + 16 + 4 = 680, rounded up to 688.
  UINT16 tempsize = GKI_POOL_SIZE(act_size);

  p_cb->pool_start[id] = (UINT8 *)p_mem;
  p_cb->pool_end[id] = (UINT8 *)p_mem + (size_t)tempsize * total;
  p_cb->pool_size[id] = tempsize;

  FREE_QUEUE_T *Q = &p_cb->freeq[id];
  Q->size = act_size;
  Q->total = total;
  Q->cur_cnt = 0;
  Q->max_cnt = 0;
  Q->p_first = NULL;
  Q->p_last = NULL;
  // The queue fields are already set at this point, so a pool without memory or buffers is left
  // with an empty free list.
  if (p_mem == NULL || total == 0)
    return;

  BUFFER_HDR_T *hdr = (BUFFER_HDR_T *)p_mem;
  Q->p_first = hdr;
  for (UINT16 i = 0; i < total; i++) {
    memset(hdr, 0, BUFFER_HDR_SIZE);
    hdr->q_id = id;
    hdr->task_id = GKI_FREE_TASK_ID;
    hdr->status = BUF_STATUS_FREE;
    UINT32 magic = MAGIC_NO;
    // The guard word is written only here, right after the rounded size. A size of 61 gives a data
    // area of 64, so a write to bytes 61 to 63 goes unnoticed and one to byte 64 is detected.
    // Since nothing restores the word, a damaged buffer is refused by every later GKI_freebuf and
    // stays counted as in use.
    memcpy((UINT8 *)gki_data(hdr) + act_size, &magic, sizeof(magic));
    BUFFER_HDR_T *next = (BUFFER_HDR_T *)((UINT8 *)hdr + tempsize);
    // The last buffer ends the chain; its computed successor would lie past the pool's memory.
    hdr->p_next = (i + 1 < total) ? next : NULL;
    Q->p_last = hdr;
    hdr = next;
  }
}

// Clears every slot first and then fills slots 0 to 8. Slot 9 keeps a NULL pool_start, which is
// how GKI_create_pool recognises a slot it may use.
void gki_buffer_init(void) {
  tGKI_COM_CB *p_cb = &gki_cb.com;
  for (UINT8 i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; i++) {
    p_cb->pool_start[i] = NULL;
    p_cb->pool_end[i] = NULL;
    p_cb->pool_size[i] = 0;
    memset(&p_cb->freeq[i], 0, sizeof(p_cb->freeq[i]));
    p_cb->pool_list[i] = 0;
  }
  /* Pools 5 and up are handed out only to callers that name them. */
  p_cb->pool_access_mask = 0xFFE0;

  gki_init_free_queue(GKI_POOL_ID_0, GKI_BUF0_SIZE, GKI_BUF0_MAX, bufpool0);
  gki_init_free_queue(GKI_POOL_ID_1, GKI_BUF1_SIZE, GKI_BUF1_MAX, bufpool1);
  gki_init_free_queue(GKI_POOL_ID_2, GKI_BUF2_SIZE, GKI_BUF2_MAX, bufpool2);
  gki_init_free_queue(GKI_POOL_ID_3, GKI_BUF3_SIZE, GKI_BUF3_MAX, bufpool3);
  gki_init_free_queue(GKI_POOL_ID_4, GKI_BUF4_SIZE, GKI_BUF4_MAX, bufpool4);
  gki_init_free_queue(GKI_POOL_ID_5, GKI_BUF5_SIZE, GKI_BUF5_MAX, bufpool5);
  gki_init_free_queue(GKI_POOL_ID_6, GKI_BUF6_SIZE, GKI_BUF6_MAX, bufpool6);
  gki_init_free_queue(GKI_POOL_ID_7, GKI_BUF7_SIZE, GKI_BUF7_MAX, bufpool7);
  gki_init_free_queue(GKI_POOL_ID_8, GKI_BUF8_SIZE, GKI_BUF8_MAX, bufpool8);

  for (UINT8 i = 0; i < GKI_NUM_FIXED_BUF_POOLS; i++)
    p_cb->pool_list[i] = i;
  p_cb->curr_total_no_of_pools = GKI_NUM_FIXED_BUF_POOLS;
}

/* Takes the head of a non-empty free list; the caller holds the critical section. */
static void *gki_take_buf(FREE_QUEUE_T *Q) {
  BUFFER_HDR_T *p_hdr = Q->p_first;
  Q->p_first = p_hdr->p_next;
  if (Q->p_first == NULL)
    Q->p_last = NULL;
  // cur_cnt counts the buffers in use, not the free ones; max_cnt keeps its peak for
  // GKI_get_pool_max_use.
  if (++Q->cur_cnt > Q->max_cnt)
    Q->max_cnt = Q->cur_cnt;

  p_hdr->task_id = GKI_get_taskid();
  p_hdr->status = BUF_STATUS_UNLINKED;
  p_hdr->p_next = NULL;
  p_hdr->Type = 0;
  return gki_data(p_hdr);
}

// Picks a pool by size in two passes over pool_list: the first finds where to start, the second
// takes a buffer. With the pools and permissions set at start, a request for 100 bytes begins at
// pool 1 (128 bytes) and, when that is exhausted, goes on to pools 2, 3 and 4. The caller gets
// NULL, after an exception, for size 0, for a size above every pool's, and when no public pool
// from the starting point on has a free buffer.
void *GKI_getbuf(UINT16 size) {
  tGKI_COM_CB *p_cb = &gki_cb.com;
  if (size == 0) {
    GKI_exception((UINT16)GKI_ERROR_BUF_SIZE_ZERO, "getbuf: Size is zero");
    return NULL;
  }

  /* First listed pool large enough, restricted ones included. */
  UINT8 i;
  for (i = 0; i < p_cb->curr_total_no_of_pools; i++) {
    if (size <= p_cb->freeq[p_cb->pool_list[i]].size)
      break;
  }
  if (i == p_cb->curr_total_no_of_pools) {
    GKI_exception((UINT16)GKI_ERROR_BUF_SIZE_TOOBIG, "getbuf: Size is too big");
    return NULL;
  }

  /* From there on, the first public pool with a free buffer. */
  GKI_disable();
  for (; i < p_cb->curr_total_no_of_pools; i++) {
    UINT8 id = p_cb->pool_list[i];
    // Restricted pools are passed over even when they have free buffers, so at start a request for
    // 9000 bytes finds its starting point at pool 7 and still fails.
    if (p_cb->pool_access_mask & (1u << id))
      continue;
    FREE_QUEUE_T *Q = &p_cb->freeq[id];
    if (Q->cur_cnt < Q->total && Q->p_first != NULL) {
      void *p = gki_take_buf(Q);
      GKI_enable();
      return p;
    }
  }
  // The critical section is left before the exception is raised, as in the other functions here
  // that report an error.
  GKI_enable();
  GKI_exception((UINT16)GKI_ERROR_OUT_OF_BUFFERS, "getbuf: out of buffers");
  return NULL;
}

// Naming the pool bypasses the access mask, so this is the way to reach a restricted pool. For a
// slot with no pool the size is 0, and the fallback to GKI_getbuf then raises the zero-size
// exception and returns NULL.
void *GKI_getpoolbuf(UINT8 pool_id) {
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS) {
    GKI_exception((UINT16)GKI_ERROR_GETPOOLBUF_BAD_QID, "getpoolbuf bad pool");
    return NULL;
  }
  FREE_QUEUE_T *Q = &gki_cb.com.freeq[pool_id];
  GKI_disable();
  if (Q->cur_cnt < Q->total && Q->p_first != NULL) {
    void *p = gki_take_buf(Q);
    GKI_enable();
    return p;
  }
  // Read while still inside the critical section, so that the size belongs to the same pool state
  // that was found exhausted.
  UINT16 size = Q->size;
  GKI_enable();
  /* Exhausted: the first public pool large enough. */
  return GKI_getbuf(size);
}

// Takes no lock, has no fallback to other pools and raises no exception. The caller must already
// be in the critical section, as gki_take_buf requires.
void *GKI_igetpoolbuf(UINT8 pool_id) {
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS)
    return NULL;
  FREE_QUEUE_T *Q = &gki_cb.com.freeq[pool_id];
  if (Q->cur_cnt < Q->total && Q->p_first != NULL)
    return gki_take_buf(Q);
  return NULL;
}

// TRUE means damaged, which includes NULL and odd addresses. The guard word is found through the
// pool number in the header, so an overwritten header usually shows up as damage too: a pool
// number out of range gives size 0, and the first data bytes are then compared with the guard
// value.
BOOLEAN gki_chk_buf_damage(void *p_buf) {
  if (p_buf == NULL || ((uintptr_t)p_buf & 1u))
    return TRUE;
  UINT8 q_id = gki_hdr(p_buf)->q_id;
  UINT16 size = (q_id < GKI_NUM_TOTAL_BUF_POOLS) ? gki_cb.com.freeq[q_id].size : 0;
  UINT8 *p_magic = (UINT8 *)p_buf + size;
  if ((uintptr_t)p_magic & 1u)
    return TRUE;
  UINT32 magic;
  memcpy(&magic, p_magic, sizeof(magic));
  return magic != MAGIC_NO;
}

// A refused buffer is left as it was and does not return to its pool.
void GKI_freebuf(void *p_buf) {
  if (p_buf == NULL || gki_chk_buf_damage(p_buf)) {
    GKI_exception((UINT16)GKI_ERROR_BUF_CORRUPTED, "Free - Buf Corrupted");
    return;
  }
  BUFFER_HDR_T *p_hdr = gki_hdr(p_buf);

  GKI_disable();
  // Catches both a second free, where the status is already free, and the free of a buffer still
  // in a queue. Either would corrupt a chain, because both kinds of list use the same p_next.
  if (p_hdr->status != BUF_STATUS_UNLINKED) {
    GKI_enable();
    GKI_exception((UINT16)GKI_ERROR_FREEBUF_BUF_LINKED, "Freeing Linked Buf");
    return;
  }
  if (p_hdr->q_id >= GKI_NUM_TOTAL_BUF_POOLS) {
    GKI_enable();
    GKI_exception((UINT16)GKI_ERROR_FREEBUF_BAD_QID, "Bad Buf QId");
    return;
  }
  FREE_QUEUE_T *Q = &gki_cb.com.freeq[p_hdr->q_id];
  if (Q->p_last != NULL)
    Q->p_last->p_next = p_hdr;
  else
    Q->p_first = p_hdr;
  // Appending at the tail means a freed buffer is handed out again only after those already
  // waiting in the list.
  Q->p_last = p_hdr;
  p_hdr->p_next = NULL;
  p_hdr->task_id = GKI_FREE_TASK_ID;
  p_hdr->status = BUF_STATUS_FREE;
  if (Q->cur_cnt > 0)
    Q->cur_cnt--;
  GKI_enable();
}

// Gives the capacity of the data area, not the size once asked for: a buffer from GKI_getbuf(100)
// reports at least 128 with the pools set up at start. NULL, an odd address or a bad pool number
// gives 0.
UINT16 GKI_get_buf_size(void *p_buf) {
  if (p_buf == NULL || ((uintptr_t)p_buf & 1u))
    return 0;
  UINT8 q_id = gki_hdr(p_buf)->q_id;
  if (q_id >= GKI_NUM_TOTAL_BUF_POOLS)
    return 0;
  return gki_cb.com.freeq[q_id].size;
}

void GKI_change_buf_owner(void *p_buf, UINT8 task_id) {
  if (p_buf == NULL)
    return;
  gki_hdr(p_buf)->task_id = task_id;
}

/* Queues. */

void GKI_init_q(BUFFER_Q *p_q) {
  // Only resets the fields. Buffers still in the queue would be lost, since they keep the queued
  // status and GKI_freebuf refuses them.
  p_q->p_first = NULL;
  p_q->p_last = NULL;
  p_q->count = 0;
}

// Appends at the tail. On success the buffer belongs to the queue until it is removed; on damage
// or a wrong status the queue is unchanged and the buffer stays with the caller.
void GKI_enqueue(BUFFER_Q *p_q, void *p_buf) {
  if (gki_chk_buf_damage(p_buf)) {
    GKI_exception((UINT16)GKI_ERROR_BUF_CORRUPTED, "Enqueue - Buffer corrupted");
    return;
  }
  BUFFER_HDR_T *p_hdr = gki_hdr(p_buf);
  GKI_disable();
  if (p_hdr->status != BUF_STATUS_UNLINKED) {
    GKI_enable();
    GKI_exception((UINT16)GKI_ERROR_ENQUEUE_BUF_LINKED, "Enqueue - buf already linked or freed");
    return;
  }
  if (p_q->p_first != NULL)
    gki_hdr(p_q->p_last)->p_next = p_hdr;
  else
    p_q->p_first = p_buf;
  p_q->p_last = p_buf;
  p_q->count++;
  p_hdr->p_next = NULL;
  p_hdr->status = BUF_STATUS_QUEUED;
  GKI_enable();
}

void GKI_enqueue_head(BUFFER_Q *p_q, void *p_buf) {
  if (gki_chk_buf_damage(p_buf)) {
    GKI_exception((UINT16)GKI_ERROR_BUF_CORRUPTED, "Enqueue - Buffer corrupted");
    return;
  }
  BUFFER_HDR_T *p_hdr = gki_hdr(p_buf);
  GKI_disable();
  if (p_hdr->status != BUF_STATUS_UNLINKED) {
    GKI_enable();
    GKI_exception((UINT16)GKI_ERROR_ENQUEUE_BUF_LINKED, "Eneueue head - buf already linked");
    return;
  }
  if (p_q->p_first != NULL) {
    // The queue stores data pointers but p_next stores header pointers, hence the conversion.
    p_hdr->p_next = gki_hdr(p_q->p_first);
    p_q->p_first = p_buf;
  } else {
    p_q->p_first = p_buf;
    p_q->p_last = p_buf;
    p_hdr->p_next = NULL;
  }
  p_q->count++;
  p_hdr->status = BUF_STATUS_QUEUED;
  GKI_enable();
}

// Removes the head and makes it unlinked again, so the caller may free it or queue it elsewhere.
// Returns NULL for a NULL or empty queue.
void *GKI_dequeue(BUFFER_Q *p_q) {
  if (p_q == NULL)
    return NULL;
  GKI_disable();
  if (p_q->count == 0 || p_q->p_first == NULL) {
    GKI_enable();
    return NULL;
  }
  BUFFER_HDR_T *p_hdr = gki_hdr(p_q->p_first);
  p_q->p_first = p_hdr->p_next ? gki_data(p_hdr->p_next) : NULL;
  if (p_q->p_first == NULL)
    p_q->p_last = NULL;
  p_q->count--;
  p_hdr->p_next = NULL;
  p_hdr->status = BUF_STATUS_UNLINKED;
  GKI_enable();
  return gki_data(p_hdr);
}

// Unlinks a buffer from any position and returns it, or returns NULL and changes nothing when it
// is not in this queue. The links run one way, so the search walks from the head to find the
// predecessor.
void *GKI_remove_from_queue(BUFFER_Q *p_q, void *p_buf) {
  if (p_q == NULL || p_buf == NULL)
    return NULL;
  GKI_disable();
  if (p_q->count == 0 || p_q->p_first == NULL) {
    GKI_enable();
    return NULL;
  }
  if (p_q->p_first == p_buf) {
    // GKI_dequeue enters the critical section a second time, so the GKI_enable after it balances
    // this function's own GKI_disable.
    void *p = GKI_dequeue(p_q);
    GKI_enable();
    return p;
  }
  BUFFER_HDR_T *p_target = gki_hdr(p_buf);
  for (BUFFER_HDR_T *p_prev = gki_hdr(p_q->p_first); p_prev->p_next != NULL;
       p_prev = p_prev->p_next) {
    if (p_prev->p_next != p_target)
      continue;
    p_prev->p_next = p_target->p_next;
    // When the tail is removed, p_last must move back to the predecessor, or the next GKI_enqueue
    // would link onto a buffer that has left the queue.
    if (p_q->p_last == p_buf)
      p_q->p_last = gki_data(p_prev);
    p_q->count--;
    p_target->p_next = NULL;
    p_target->status = BUF_STATUS_UNLINKED;
    GKI_enable();
    return p_buf;
  }
  GKI_enable();
  return NULL;
}

// Only looks: the buffer stays queued and must be removed before it can be freed.
void *GKI_getfirst(BUFFER_Q *p_q) {
  return p_q->p_first;
}

void *GKI_getlast(BUFFER_Q *p_q) {
  return p_q->p_last;
}

// Valid while p_buf is still queued. Removal clears the link, so a loop that removes buffers has
// to fetch the next one first.
void *GKI_getnext(void *p_buf) {
  BUFFER_HDR_T *p_hdr = gki_hdr(p_buf);
  return p_hdr->p_next ? gki_data(p_hdr->p_next) : NULL;
}

BOOLEAN GKI_queue_is_empty(BUFFER_Q *p_q) {
  return p_q->count == 0;
}

/* Pool information and management. */

UINT16 GKI_poolcount(UINT8 pool_id) {
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS)
    return 0;
  return gki_cb.com.freeq[pool_id].total;
}

UINT16 GKI_poolfreecount(UINT8 pool_id) {
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS)
    return 0;
  GKI_disable();
  FREE_QUEUE_T *Q = &gki_cb.com.freeq[pool_id];
  UINT16 n = (UINT16)(Q->total - Q->cur_cnt);
  GKI_enable();
  return n;
}

UINT16 GKI_get_pool_bufsize(UINT8 pool_id) {
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS)
    return 0;
  return gki_cb.com.freeq[pool_id].size;
}

UINT16 GKI_get_pool_max_use(UINT8 pool_id) {
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS)
    return 0;
  GKI_disable();
  UINT16 max = gki_cb.com.freeq[pool_id].max_cnt;
  GKI_enable();
  return max;
}

// Percentage in use, rounded down: 25 of 26 buffers gives 2500 / 26 = 96. A bad id or an empty
// slot reports 100, so it looks full rather than available.
UINT16 GKI_poolutilization(UINT8 pool_id) {
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS)
    return 100;
  GKI_disable();
  FREE_QUEUE_T *Q = &gki_cb.com.freeq[pool_id];
  UINT16 pct = Q->total == 0 ? 100 : (UINT16)((Q->cur_cnt * 100u) / Q->total);
  GKI_enable();
  return pct;
}

// Any value other than GKI_RESTRICTED_POOL makes the pool public. The setting matters only to
// GKI_getbuf; calls that name the pool ignore it.
UINT8 GKI_set_pool_permission(UINT8 pool_id, UINT8 permission) {
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS)
    return GKI_INVALID_POOL;
  GKI_disable();
  if (permission == GKI_RESTRICTED_POOL)
    gki_cb.com.pool_access_mask = (UINT16)(gki_cb.com.pool_access_mask | (1u << pool_id));
  else
    gki_cb.com.pool_access_mask = (UINT16)(gki_cb.com.pool_access_mask & ~(1u << pool_id));
  GKI_enable();
  return GKI_SUCCESS;
}

void *GKI_find_buf_start(void *p_user_area) {
  tGKI_COM_CB *p_cb = &gki_cb.com;
  UINT8 *p_ua = (UINT8 *)p_user_area;
  for (UINT8 i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; i++) {
    if (p_cb->pool_start[i] == NULL || p_cb->pool_size[i] == 0)
      continue;
    if (p_ua >= p_cb->pool_start[i] && p_ua < p_cb->pool_end[i]) {
      // Rounds down to a whole stride, so an address in the header or guard word also maps to its
      // buffer. In pool 1 the stride is 160: offset 200 gives n = 1 and a data start at 160 + 16 =
      // 176.
      size_t n = (size_t)(p_ua - p_cb->pool_start[i]) / p_cb->pool_size[i];
      return p_cb->pool_start[i] + n * p_cb->pool_size[i] + BUFFER_HDR_SIZE;
    }
  }
  GKI_exception((UINT16)GKI_ERROR_BUF_SIZE_ZERO, "GKI_get_buf_start:: bad addr");
  return NULL;
}

/* Inserts pool_id into pool_list before the first pool whose buffers are at least as large. */
static void gki_add_to_pool_list(UINT8 pool_id) {
  tGKI_COM_CB *p_cb = &gki_cb.com;
  UINT16 size = p_cb->freeq[pool_id].size;
  UINT8 n = p_cb->curr_total_no_of_pools;
  UINT8 pos = n;
  for (UINT8 i = 0; i < n; i++) {
    if (p_cb->freeq[p_cb->pool_list[i]].size >= size) {
      pos = i;
      break;
    }
  }
  // Shifts from the end downwards so that no entry is overwritten before it is copied.
  for (UINT8 j = n; j > pos; j--)
    p_cb->pool_list[j] = p_cb->pool_list[j - 1];
  p_cb->pool_list[pos] = pool_id;
}

static void gki_remove_from_pool_list(UINT8 pool_id) {
  tGKI_COM_CB *p_cb = &gki_cb.com;
  UINT8 n = p_cb->curr_total_no_of_pools;
  for (UINT8 i = 0; i < n; i++) {
    if (p_cb->pool_list[i] != pool_id)
      continue;
    for (UINT8 j = i; j + 1 < n; j++)
      p_cb->pool_list[j] = p_cb->pool_list[j + 1];
    return;
  }
}

// Returns the new pool's id, or GKI_INVALID_POOL when the arguments, the slots or the memory do
// not allow one. Nine of the ten slots are taken at start, so there is room for one more pool
// until another is deleted. Memory supplied by the caller must hold GKI_POOL_MEM_SIZE(size, count)
// bytes.
UINT8 GKI_create_pool(UINT16 size, UINT16 count, UINT8 permission, void *p_mem_pool) {
  tGKI_COM_CB *p_cb = &gki_cb.com;
  if (size > GKI_MAX_BUF_SIZE_ALLOWED || count == 0)
    return GKI_INVALID_POOL;
  /* The stride of one buffer (data, header and guard word, aligned) is kept in 16 bits: a
   * size whose stride would not fit there is refused rather than wrapped. */
  if (GKI_POOL_MEM_SIZE(size, 1) > 0xFFFFu)
    return GKI_INVALID_POOL;

  GKI_disable();
  UINT8 id;
  for (id = 0; id < GKI_NUM_TOTAL_BUF_POOLS; id++) {
    if (p_cb->pool_start[id] == NULL)
      break;
  }
  if (id == GKI_NUM_TOTAL_BUF_POOLS || p_cb->curr_total_no_of_pools >= GKI_NUM_TOTAL_BUF_POOLS) {
    GKI_enable();
    return GKI_INVALID_POOL;
  }
  if (p_mem_pool == NULL)
    p_mem_pool = GKI_os_malloc(GKI_POOL_MEM_SIZE(size, count));
  /* The buffers hold pointers in their headers: the memory must keep them aligned. */
  if (p_mem_pool == NULL || ((uintptr_t)p_mem_pool & (GKI_BUF_ALIGN - 1u))) {
    GKI_enable();
    return GKI_INVALID_POOL;
  }
  gki_init_free_queue(id, size, count, p_mem_pool);
  gki_add_to_pool_list(id);
  // Needed for public pools as well: the initial mask marks id 9 restricted, and a reused slot
  // still carries the bit of its previous pool.
  GKI_set_pool_permission(id, permission);
  p_cb->curr_total_no_of_pools++;
  GKI_enable();
  return id;
}

void GKI_delete_pool(UINT8 pool_id) {
  tGKI_COM_CB *p_cb = &gki_cb.com;
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS)
    return;
  GKI_disable();
  if (p_cb->pool_start[pool_id] == NULL) {
    GKI_enable();
    return;
  }
  FREE_QUEUE_T *Q = &p_cb->freeq[pool_id];
  // A pool with buffers in use is kept, because their holders still point into its memory.
  if (Q->cur_cnt > 0) {
    GKI_enable();
    GKI_exception((UINT16)GKI_ERROR_DELETE_POOL_BAD_QID, "Deleting bad pool");
    return;
  }
  memset(Q, 0, sizeof(*Q));
  GKI_os_free(p_cb->pool_start[pool_id]);
  p_cb->pool_start[pool_id] = NULL;
  p_cb->pool_end[pool_id] = NULL;
  p_cb->pool_size[pool_id] = 0;
  // Must come before the count is lowered, since the helper uses the count as the length of the
  // list and would otherwise miss the last entry.
  gki_remove_from_pool_list(pool_id);
  p_cb->curr_total_no_of_pools--;
  GKI_enable();
}
