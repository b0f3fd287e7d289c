/* Byte ring buffers in System V shared memory, shared between the daemon and a client
 * process. This header is also the format a client follows when it attaches.
 *
 * Keys: K = ftok(path prefix, channel number). Semaphore sets (one semaphore each): the mutex
 * has key K, the free-space count K+1, the data count K+2; the segment has key K+2.
 *
 * Segment layout (native byte order), size + 16 bytes:
 *   0  UINT32 flags   0x01 a reader side, 0x02 a writer side, 0x04 blocking writes
 *   4  UINT32 size    size of the data area
 *   8  UINT32 r_idx   next byte to read, 0..size-1
 *   12 UINT32 w_idx   next byte to write, 0..size-1
 *   16 data
 * Empty when r_idx == w_idx; available = (size + w_idx - r_idx) % size; free = (size + r_idx -
 * w_idx - 1) % size, so a ring holds at most size - 1 bytes. The mutex semaphore (1 = free) is
 * taken around every index update and copy. After every write the writer sets the data
 * semaphore to the bytes then available; a reader waiting for a watermark takes that many
 * units from it. In blocking mode a writer takes the bytes it writes from the free-space
 * semaphore and the reader gives back what it read. Semaphore counts are 16-bit: a ring is at
 * most 32768 bytes. */
#ifndef UIPC_RB_H
#define UIPC_RB_H

#include "udrv/uipc.h"

#include <atomic>

#include <sys/types.h>

/* Header of the shared segment. */
typedef struct {
  volatile UINT32 flags;
  volatile UINT32 size;
  volatile UINT32 r_idx;
  volatile UINT32 w_idx;
} tUIPC_RB_HDR;

#define UIPC_RB_HDR_SIZE 16
#define UIPC_RB_MAX_SIZE 32768

/* Open modes and header flags. */
#define UIPC_RB_MODE_RD 0x01
#define UIPC_RB_MODE_WR 0x02
#define UIPC_RB_FLAG_BLOCK 0x04

/* rb_errno values: the last write error of any ring. */
#define UIPC_RB_ERR_NONE 0
#define UIPC_RB_ERR_DATA_LOST 1
#define UIPC_RB_ERR_WRITE 2

#define UIPC_RB_MAX 3
#define UIPC_RB_NAME_LEN 20

/* Index of a ring, 0..UIPC_RB_MAX-1; -1 none. */
typedef INT32 tUIPC_RB_DESC;

/* The daemon's side of one ring. The identifiers and the header pointer are read by ring
 * reader threads while another task may close the ring, hence atomics. */
typedef struct {
  std::atomic<BOOLEAN> in_use;
  tUIPC_CH_ID channel_id;
  char rb_name[UIPC_RB_NAME_LEN];
  std::atomic<int> shmid;
  std::atomic<int> semid;
  std::atomic<int> wr_lockid;
  std::atomic<int> rd_lockid;
  UINT32 size;
  std::atomic<UINT32> flags;
  std::atomic<tUIPC_RB_HDR *> p_hdr;
  UINT8 *shm;   /* start of the data area */
  UINT8 *shm_e; /* end of the data area */
  /* The thread that removes the ring (a task closing it or the fatal-signal clean-up), 0 while
   * nobody does: whoever claims it removes the ring's objects, the other leaves them alone. */
  std::atomic<pid_t> releaser;
  /* Counts the opens of this descriptor (kept across closes): an operation checks the ring
   * it was called for, then finds out under the use lock that it is still the same one. */
  std::atomic<UINT32> open_gen;
} tUIPC_RB;

typedef struct {
  tUIPC_RB rb_desc[UIPC_RB_MAX];
  const char *p_cfg; /* the path prefix */
  std::atomic<UINT16> rb_errno;
} tUIPC_RB_CB;

extern tUIPC_RB_CB uipc_rb_cb;

BOOLEAN uipc_rb_init(const char *p_cfg);
tUIPC_RB_DESC uipc_rb_open(const char *rb_name, tUIPC_CH_ID channel_id, UINT32 size, UINT32 flags);
BOOLEAN uipc_rb_close(tUIPC_RB_DESC desc);
INT32 uipc_rb_write(tUIPC_RB_DESC desc, const UINT8 *buf, UINT32 len);
INT32 uipc_rb_read(tUIPC_RB_DESC desc, UINT8 *buf, UINT32 len);
INT32 uipc_rb_select(tUIPC_RB_DESC desc, UINT32 len);
BOOLEAN uipc_rb_ioctl(tUIPC_RB_DESC desc, UINT32 request, void *param);
void uipc_rb_terminate(void);

/* Semaphore and segment primitives, used by the ring and by a client attaching to it. Each
 * returns the platform call's result (identifier, value or status), -1 on failure. */
int uipc_sema_create(key_t key, int initval);
int uipc_sema_get(key_t key);
int uipc_sema_lock(int semid, int num);
int uipc_sema_unlock(int semid, int num);
int uipc_sema_get_val(int semid);
int uipc_sema_set_val(int semid, int value);
int uipc_sema_delete(int semid);
int uipc_shm_create(key_t key, UINT32 length, void **pp_shmem);
int uipc_shm_get(key_t key, UINT32 length, void **pp_shmem);
int uipc_shm_detach(int shmid, void *p_shmem);

#endif /* UIPC_RB_H */
