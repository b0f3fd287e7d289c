/* Shared-memory ring buffers: a System V segment holding the ring and three semaphores (mutex,
 * free space, data available), created by the daemon and attached by a client process. */
#include "udrv/uipc_rb.h"

#include "include/bt_trace.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

tUIPC_RB_CB uipc_rb_cb;

/* Serialises taking and giving back descriptors between the daemon's tasks. */
static pthread_mutex_t rb_desc_lock = PTHREAD_MUTEX_INITIALIZER;

/* The daemon's own users of a ring (a read, a write, a flush, the reader's count) hold its use
 * lock for their time inside the ring, and a close takes it before the segment goes. The ring's
 * semaphore cannot give that guarantee alone: a client may hold it for ever, and a close then
 * goes on without it. Every holder is a daemon task that waits a bounded time inside. */
static pthread_mutex_t rb_use_lock[UIPC_RB_MAX] = {
    PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER};
static_assert(UIPC_RB_MAX == 3, "one use lock per ring");

#ifdef ZIVO_TEST_HOOKS
/* Test builds: a function called by a ring operation once its checks are done, before it takes
 * the ring's use lock. */
static std::atomic<void (*)(tUIPC_RB_DESC desc)> rb_test_hook;
void uipc_rb_set_test_hook(void (*p_hook)(tUIPC_RB_DESC desc)) {
  rb_test_hook = p_hook;
}
static void rb_run_test_hook(tUIPC_RB_DESC desc) {
  void (*p_hook)(tUIPC_RB_DESC) = rb_test_hook;
  if (p_hook != NULL)
    p_hook(desc);
}
#define UIPC_RB_TEST_HOOK(desc) rb_run_test_hook(desc)
#else
#define UIPC_RB_TEST_HOOK(desc)
#endif

/* Every ring object is created for owner and group only. */
#define UIPC_RB_PERM 0660

union semun {
  int val;
  struct semid_ds *buf;
  unsigned short *array;
};

/* ---- semaphores ------------------------------------------------------------------------ */

static int sema_op(int semid, int delta) {
  struct sembuf op;
  op.sem_num = 0;
  op.sem_op = (short)delta;
  op.sem_flg = 0;
  int ret;
  do {
    ret = semop(semid, &op, 1);
  } while (ret < 0 && errno == EINTR);
  return ret;
}

int uipc_sema_lock(int semid, int num) {
  if (num <= 0)
    return 0;
  int ret = sema_op(semid, -num);
  if (ret < 0)
    APPL_TRACE_ERROR("uipc_sema_lock: semop fail:%d", errno);
  return ret;
}

int uipc_sema_unlock(int semid, int num) {
  if (num <= 0)
    return 0;
  int ret = sema_op(semid, num);
  if (ret < 0)
    APPL_TRACE_ERROR("uipc_sema_unlock: semop fail:%d", errno);
  return ret;
}

int uipc_sema_get_val(int semid) {
  int ret = semctl(semid, 0, GETVAL);
  if (ret < 0)
    APPL_TRACE_ERROR("uipc_sema_get_val: semctl fail:%d", errno);
  return ret;
}

int uipc_sema_set_val(int semid, int value) {
  union semun arg;
  arg.val = value;
  int ret = semctl(semid, 0, SETVAL, arg);
  if (ret < 0)
    APPL_TRACE_ERROR("uipc_sema_set_val: semctl fail:%d", errno);
  return ret;
}

int uipc_sema_delete(int semid) {
  int ret = semctl(semid, 0, IPC_RMID);
  if (ret < 0)
    APPL_TRACE_ERROR("uipc_sema_delete: semctl fail:%d", errno);
  return ret;
}

int uipc_sema_get(key_t key) {
  int ret = semget(key, 1, 0);
  if (ret < 0)
    APPL_TRACE_ERROR("uipc_sema_get: semget fail:%d", errno);
  return ret;
}

int uipc_sema_create(key_t key, int initval) {
  int semid = semget(key, 1, IPC_CREAT | IPC_EXCL | UIPC_RB_PERM);
  if (semid < 0 && errno == EEXIST) {
    /* Left by an earlier run: removed, but only when it is ours. */
    APPL_TRACE_WARNING("uipc_sema_create Semaphore already exists");
    semid = semget(key, 1, 0);
    if (semid < 0) {
      APPL_TRACE_ERROR("uipc_sema_create: semget fail:%d", errno);
      return -1;
    }
    struct semid_ds ds;
    union semun arg;
    arg.buf = &ds;
    if (semctl(semid, 0, IPC_STAT, arg) < 0 || ds.sem_perm.uid != geteuid()) {
      APPL_TRACE_ERROR("uipc_sema_create: semaphore key 0x%x is not ours: refused", (unsigned)key);
      return -1;
    }
    if (uipc_sema_delete(semid) < 0) {
      APPL_TRACE_ERROR("uipc_sema_create: uipc_sema_delete fail");
      return -1;
    }
    semid = semget(key, 1, IPC_CREAT | IPC_EXCL | UIPC_RB_PERM);
    if (semid < 0) {
      APPL_TRACE_ERROR("uipc_sema_create: semget(2) fail errno:%d", errno);
      return -1;
    }
  } else if (semid < 0) {
    APPL_TRACE_ERROR("uipc_sema_create: semget fail errno:%d", errno);
    return -1;
  }
  if (initval > 0 && uipc_sema_unlock(semid, initval) < 0) {
    semctl(semid, 0, IPC_RMID);
    return -1;
  }
  return semid;
}

/* Takes a ring's mutex semaphore, waiting at most wait_ms: every take on the daemon's side is
 * bounded, since the other side is a client that may stall (or die) while holding it. A read or
 * a write waits UIPC_RB_LOCK_WAIT_MS (a read then finds nothing, a write is dropped), an open, a
 * flush, a mode change or a close UIPC_RB_CTRL_WAIT_MS. */
#define UIPC_RB_LOCK_WAIT_MS 5
#define UIPC_RB_CTRL_WAIT_MS 100
static int rb_mutex_lock(int semid, long wait_ms = UIPC_RB_LOCK_WAIT_MS) {
  if (semid < 0) {
    errno = EINVAL;
    return -1;
  }
  struct sembuf op;
  op.sem_num = 0;
  op.sem_op = -1;
  op.sem_flg = 0;
  struct timespec wait = {wait_ms / 1000, (wait_ms % 1000) * 1000000L};
  int ret;
  do {
    ret = semtimedop(semid, &op, 1, &wait);
  } while (ret < 0 && errno == EINTR);
  if (ret < 0 && errno == EAGAIN)
    APPL_TRACE_ERROR("uipc_rb: ring lock held by the other side for %ld ms: gave up", wait_ms);
  return ret;
}

/* ---- shared memory --------------------------------------------------------------------- */

static int shm_attach(int shmid, void **pp_shmem) {
  void *p = shmat(shmid, NULL, 0);
  if (p == (void *)-1)
    return -1;
  *pp_shmem = p;
  return 0;
}

int uipc_shm_create(key_t key, UINT32 length, void **pp_shmem) {
  if (pp_shmem == NULL) {
    APPL_TRACE_ERROR("uipc_shm_create: *pp_shmem is NULL");
    return -1;
  }
  int shmid = shmget(key, length, IPC_CREAT | IPC_EXCL | UIPC_RB_PERM);
  if (shmid < 0 && errno == EEXIST) {
    APPL_TRACE_WARNING("uipc_shm_create Shared Memory already exists");
    shmid = shmget(key, 0, 0);
    if (shmid < 0) {
      APPL_TRACE_ERROR("uipc_shm_create: semget(2) fail errno=%d", errno);
      return -1;
    }
    struct shmid_ds ds;
    if (shmctl(shmid, IPC_STAT, &ds) < 0 || ds.shm_perm.uid != geteuid()) {
      APPL_TRACE_ERROR("uipc_shm_create: segment key 0x%x is not ours: refused", (unsigned)key);
      return -1;
    }
    if (shmctl(shmid, IPC_RMID, NULL) < 0) {
      APPL_TRACE_ERROR("uipc_shm_create: shmctl fail errno=%d", errno);
      return -1;
    }
    shmid = shmget(key, length, IPC_CREAT | IPC_EXCL | UIPC_RB_PERM);
    if (shmid < 0) {
      APPL_TRACE_ERROR("uipc_shm_create: semget(3) fail errno=%d", errno);
      return -1;
    }
  } else if (shmid < 0) {
    APPL_TRACE_ERROR("uipc_shm_create: shmget fail errno=%d", errno);
    return -1;
  }
  if (shm_attach(shmid, pp_shmem) < 0) {
    APPL_TRACE_ERROR("uipc_shm_create: shmat fail errno=%d", errno);
    if (shmctl(shmid, IPC_RMID, NULL) < 0)
      APPL_TRACE_ERROR("uipc_shm_create: shmctl(2) fail errno=%d", errno);
    return -1;
  }
  return shmid;
}

int uipc_shm_get(key_t key, UINT32 length, void **pp_shmem) {
  if (pp_shmem == NULL)
    return -1;
  int shmid = shmget(key, length, 0);
  if (shmid < 0) {
    APPL_TRACE_ERROR("uipc_shm_get: shmget fail errno=%d", errno);
    return -1;
  }
  if (shm_attach(shmid, pp_shmem) < 0) {
    APPL_TRACE_ERROR("uipc_shm_get: shmget fail errno=%d", errno);
    return -1;
  }
  return shmid;
}

int uipc_shm_detach(int shmid, void *p_shmem) {
  if (shmdt(p_shmem) < 0) {
    APPL_TRACE_ERROR("uipc_shm_detach shmdt fail errno=%d", errno);
    return -1;
  }
  struct shmid_ds ds;
  if (shmctl(shmid, IPC_STAT, &ds) < 0) {
    APPL_TRACE_ERROR("uipc_shm_detach shmctl fail errno=%d", errno);
    return -1;
  }
  /* The segment is marked for removal in every case: the kernel removes it when the last
   * process detaches, so a client still attached keeps its mapping and nothing stays behind
   * once it leaves. */
  if (ds.shm_nattch > 0)
    APPL_TRACE_DEBUG("uipc_shm_detach Shared Memory removed once its users detach shm_nattch=%d",
                     (int)ds.shm_nattch);
  else
    APPL_TRACE_DEBUG("uipc_shm_detach delete Shared Memory");
  if (shmctl(shmid, IPC_RMID, NULL) < 0) {
    APPL_TRACE_ERROR("uipc_shm_detach shmctl(2) fail errno=%d", errno);
    return -1;
  }
  return 0;
}

/* ---- rings ----------------------------------------------------------------------------- */

static void rb_desc_clear(tUIPC_RB *p_rb) {
  p_rb->in_use = FALSE;
  p_rb->channel_id = 0;
  p_rb->rb_name[0] = 0;
  p_rb->shmid = -1;
  p_rb->semid = -1;
  p_rb->wr_lockid = -1;
  p_rb->rd_lockid = -1;
  p_rb->size = 0;
  p_rb->flags = 0;
  p_rb->p_hdr = NULL;
  p_rb->shm = NULL;
  p_rb->shm_e = NULL;
  p_rb->releaser = 0;
}

/* Makes the calling thread the one that removes the ring; FALSE when another already is. */
static BOOLEAN rb_claim(tUIPC_RB *p_rb) {
  pid_t none = 0;
  return p_rb->releaser.compare_exchange_strong(none, gettid());
}

BOOLEAN uipc_rb_init(const char *p_cfg) {
  pthread_mutex_lock(&rb_desc_lock);
  for (int i = 0; i < UIPC_RB_MAX; i++)
    rb_desc_clear(&uipc_rb_cb.rb_desc[i]);
  uipc_rb_cb.p_cfg = p_cfg;
  uipc_rb_cb.rb_errno = UIPC_RB_ERR_NONE;
  pthread_mutex_unlock(&rb_desc_lock);
  return TRUE;
}

/* Releases everything a ring holds and frees its descriptor. The caller holds rb_desc_lock or
 * is the fatal-signal clean-up; each object is taken before it is removed, so that it is
 * removed once even when both run. */
static void rb_release(tUIPC_RB *p_rb) {
  tUIPC_RB_HDR *p_hdr = p_rb->p_hdr.exchange(NULL);
  int shmid = p_rb->shmid.exchange(-1);
  if (p_hdr != NULL) {
    p_hdr->flags = p_hdr->flags & ~(p_rb->flags & (UIPC_RB_MODE_RD | UIPC_RB_MODE_WR));
    uipc_shm_detach(shmid, p_hdr);
  } else if (shmid >= 0) {
    shmctl(shmid, IPC_RMID, NULL);
  }
  /* Removing the semaphores wakes a process waiting on them with an error. */
  int id;
  if ((id = p_rb->wr_lockid.exchange(-1)) >= 0)
    uipc_sema_delete(id);
  if ((id = p_rb->rd_lockid.exchange(-1)) >= 0)
    uipc_sema_delete(id);
  if ((id = p_rb->semid.exchange(-1)) >= 0)
    uipc_sema_delete(id);
  APPL_TRACE_DEBUG("uipc_rb_close rb:%s closed", p_rb->rb_name);
  rb_desc_clear(p_rb);
}

tUIPC_RB_DESC uipc_rb_open(const char *rb_name, tUIPC_CH_ID channel_id, UINT32 size, UINT32 flags) {
  APPL_TRACE_API("uipc_rb_open name:%s id:%d size:%d flags:x%x", rb_name ? rb_name : "", channel_id,
                 (int)size, (unsigned)flags);
  if (!(flags & (UIPC_RB_MODE_RD | UIPC_RB_MODE_WR))) {
    APPL_TRACE_ERROR("uipc_rb_open mode must be either RD or WR");
    return -1;
  }
  if ((flags & UIPC_RB_MODE_RD) && (flags & UIPC_RB_MODE_WR)) {
    APPL_TRACE_ERROR("uipc_rb_open mode cannot be RD and WR");
    return -1;
  }
  if (size < 2 || size > UIPC_RB_MAX_SIZE) {
    APPL_TRACE_ERROR("uipc_rb_open bad size:%d", (int)size);
    return -1;
  }
  pthread_mutex_lock(&rb_desc_lock);
  int desc = -1;
  for (int i = 0; i < UIPC_RB_MAX; i++) {
    if (!uipc_rb_cb.rb_desc[i].in_use) {
      desc = i;
      break;
    }
  }
  if (desc < 0) {
    pthread_mutex_unlock(&rb_desc_lock);
    APPL_TRACE_ERROR("uipc_rb_open mode no more RingBuffer descriptor free");
    return -1;
  }
  tUIPC_RB *p_rb = &uipc_rb_cb.rb_desc[desc];
  rb_desc_clear(p_rb);
  p_rb->open_gen = p_rb->open_gen + 1;
  p_rb->in_use = TRUE;
  p_rb->channel_id = channel_id;
  p_rb->size = size;
  p_rb->flags = flags & (UIPC_RB_MODE_RD | UIPC_RB_MODE_WR);
  snprintf(p_rb->rb_name, sizeof(p_rb->rb_name), "%s", rb_name ? rb_name : "");

  const char *prefix = uipc_rb_cb.p_cfg ? uipc_rb_cb.p_cfg : "./";
  key_t key = ftok(prefix, channel_id);
  const char *fail = NULL;
  BOOLEAN locked = FALSE;
  void *p_shm = NULL;
  int id;
  if (key == (key_t)-1) {
    fail = "uipc_rb_open ftok fail";
  } else if ((id = uipc_sema_create(key, 1)) < 0) {
    fail = "uipc_rb_open uipc_sema_create (semid) fail";
  } else if ((p_rb->semid = id, id = uipc_sema_create(key + 1, (int)size - 1)) < 0) {
    fail = "uipc_rb_open uipc_sema_create (wr_lockid) fail";
  } else if ((p_rb->wr_lockid = id, id = uipc_sema_create(key + 2, 0)) < 0) {
    fail = "uipc_rb_open uipc_sema_create (rd_lockid) fail";
  } else if ((p_rb->rd_lockid = id, rb_mutex_lock(p_rb->semid, UIPC_RB_CTRL_WAIT_MS)) < 0) {
    /* Any local client can name the lock: one that takes it while the ring is set up holds
     * the task for no longer than this bounded wait, and the open fails. */
    fail = "ERROR uipc_rb_open: the ring lock is not free";
  } else if ((locked = TRUE, id = uipc_shm_create(key + 2, size + UIPC_RB_HDR_SIZE, &p_shm)) < 0) {
    fail = "uipc_rb_open shm get/create failed";
  }
  if (fail != NULL) {
    APPL_TRACE_ERROR("%s", fail);
    if (locked)
      uipc_sema_unlock(p_rb->semid, 1);
    APPL_TRACE_API("uipc_rb_close desc:%d", desc);
    rb_release(p_rb);
    pthread_mutex_unlock(&rb_desc_lock);
    return -1;
  }
  p_rb->shmid = id;
  tUIPC_RB_HDR *p_hdr = (tUIPC_RB_HDR *)p_shm;
  p_rb->shm = (UINT8 *)p_shm + UIPC_RB_HDR_SIZE;
  p_rb->shm_e = p_rb->shm + size;
  p_hdr->flags = p_rb->flags;
  p_hdr->size = size;
  p_hdr->r_idx = 0;
  p_hdr->w_idx = 0;
  p_rb->p_hdr = p_hdr;
  uipc_sema_set_val(p_rb->wr_lockid, (int)size - 1);
  uipc_sema_unlock(p_rb->semid, 1);
  APPL_TRACE_DEBUG("uipc_rb_open: Size = %lu", (unsigned long)size);
  APPL_TRACE_DEBUG("uipc_rb_open: Buffer = %p", (void *)p_rb->shm);
  APPL_TRACE_DEBUG("uipc_rb_open: semid = %d", (int)p_rb->semid);
  APPL_TRACE_DEBUG("uipc_rb_open: wr_lockid = %d", (int)p_rb->wr_lockid);
  APPL_TRACE_DEBUG("uipc_rb_open: wr_lockid.val = %d", uipc_sema_get_val(p_rb->wr_lockid));
  pthread_mutex_unlock(&rb_desc_lock);
  return desc;
}

BOOLEAN uipc_rb_close(tUIPC_RB_DESC desc) {
  APPL_TRACE_API("uipc_rb_close desc:%d", (int)desc);
  if (desc < 0 || desc >= UIPC_RB_MAX) {
    APPL_TRACE_ERROR("uipc_rb_close bad RB desc:%d", (int)desc);
    return FALSE;
  }
  pthread_mutex_lock(&rb_desc_lock);
  tUIPC_RB *p_rb = &uipc_rb_cb.rb_desc[desc];
  if (!p_rb->in_use) {
    pthread_mutex_unlock(&rb_desc_lock);
    APPL_TRACE_ERROR("uipc_rb_close RB desc not in use:%d", (int)desc);
    return FALSE;
  }
  if (!rb_claim(p_rb)) {
    /* The fatal-signal clean-up is removing it. */
    pthread_mutex_unlock(&rb_desc_lock);
    return TRUE;
  }
  /* The use lock keeps every reader and writer of this process out while the segment goes
   * away. The ring's semaphore is taken as well when the client lets it go in time; a client
   * that keeps it does not stop the close, which goes on without it (removing the semaphores
   * then wakes whoever waits on them with an error). */
  pthread_mutex_lock(&rb_use_lock[desc]);
  if (rb_mutex_lock(p_rb->semid, UIPC_RB_CTRL_WAIT_MS) < 0)
    APPL_TRACE_ERROR("uipc_rb_close: the ring lock stays taken: closing without it");
  rb_release(p_rb);
  pthread_mutex_unlock(&rb_use_lock[desc]);
  pthread_mutex_unlock(&rb_desc_lock);
  return TRUE;
}

/* Checks a descriptor for the ring operations; NULL with the caller's traces when bad. *p_gen
 * gets the open the checks are about, for rb_use_begin. */
static tUIPC_RB *rb_get(tUIPC_RB_DESC desc, const char *bad_fmt, const char *unused_fmt,
                        UINT32 *p_gen) {
  if (desc < 0 || desc >= UIPC_RB_MAX) {
    APPL_TRACE_ERROR(bad_fmt, (int)desc);
    return NULL;
  }
  tUIPC_RB *p_rb = &uipc_rb_cb.rb_desc[desc];
  /* Read before in_use: a close and open after this read make the two differ later. */
  *p_gen = p_rb->open_gen;
  if (!p_rb->in_use) {
    APPL_TRACE_ERROR(unused_fmt, (int)desc);
    return NULL;
  }
  return p_rb;
}

/* Takes the ring's use lock for an operation whose checks were made on the open `gen`. FALSE,
 * without the lock, when the descriptor was closed meanwhile (and perhaps opened again for
 * another ring): the operation must not run on what the descriptor holds now. Once the lock is
 * held no close can run, so the ring stays the one checked. */
static BOOLEAN rb_use_begin(tUIPC_RB_DESC desc, UINT32 gen, const char *p_op) {
  UIPC_RB_TEST_HOOK(desc);
  pthread_mutex_lock(&rb_use_lock[desc]);
  const tUIPC_RB *p_rb = &uipc_rb_cb.rb_desc[desc];
  if (p_rb->in_use && p_rb->open_gen == gen)
    return TRUE;
  pthread_mutex_unlock(&rb_use_lock[desc]);
  APPL_TRACE_ERROR("ERROR %s: ring %d was closed meanwhile", p_op, (int)desc);
  return FALSE;
}

static INT32 rb_write_in(tUIPC_RB *p_rb, const UINT8 *buf, UINT32 len, BOOLEAN block);

INT32 uipc_rb_write(tUIPC_RB_DESC desc, const UINT8 *buf, UINT32 len) {
  if (len == 0 || buf == NULL) {
    APPL_TRACE_ERROR("ERROR uipc_rb_write: len = 0");
    uipc_rb_cb.rb_errno = UIPC_RB_ERR_WRITE;
    return -1;
  }
  UINT32 gen;
  tUIPC_RB *p_rb =
      rb_get(desc, "uipc_rb_write bad RB desc:%d", "uipc_rb_write RB desc not in use:%d", &gen);
  if (p_rb == NULL) {
    uipc_rb_cb.rb_errno = UIPC_RB_ERR_WRITE;
    return -1;
  }
  if (!(p_rb->flags & UIPC_RB_MODE_WR)) {
    APPL_TRACE_ERROR("ERROR uipc_rb_write: flags wrong");
    uipc_rb_cb.rb_errno = UIPC_RB_ERR_WRITE;
    return -1;
  }
  tUIPC_RB_HDR *p_hdr = p_rb->p_hdr;
  if (p_hdr == NULL) {
    APPL_TRACE_ERROR("ERROR uipc_rb_write: shared memory detached");
    uipc_rb_cb.rb_errno = UIPC_RB_ERR_WRITE;
    return -1;
  }
  UINT32 size = p_rb->size; /* our own copy: the header's can be changed by the client */
  BOOLEAN block = (p_rb->flags & UIPC_RB_FLAG_BLOCK) != 0;
  if (block) {
    if (len >= size) {
      APPL_TRACE_ERROR("ERROR uipc_rb_write: wrong size");
      uipc_rb_cb.rb_errno = UIPC_RB_ERR_WRITE;
      return -1;
    }
    if (uipc_sema_lock(p_rb->wr_lockid, (int)len) < 0) {
      APPL_TRACE_ERROR("ERROR uipc_rb_write: uipc_sema_lock (wr_lockid) fail");
      uipc_rb_cb.rb_errno = UIPC_RB_ERR_WRITE;
      return -1;
    }
  } else if (len > size) {
    APPL_TRACE_WARNING("uipc_rb_write: Too much data added at once (%lu), data will be lost",
                       (unsigned long)len);
  }
  if (!rb_use_begin(desc, gen, "uipc_rb_write")) {
    uipc_rb_cb.rb_errno = UIPC_RB_ERR_WRITE;
    return -1;
  }
  INT32 ret = rb_write_in(p_rb, buf, len, block);
  pthread_mutex_unlock(&rb_use_lock[desc]);
  return ret;
}

/* The copy of a write, under the ring's use lock. */
static INT32 rb_write_in(tUIPC_RB *p_rb, const UINT8 *buf, UINT32 len, BOOLEAN block) {
  UINT32 size = p_rb->size;
  if (rb_mutex_lock(p_rb->semid) < 0) {
    APPL_TRACE_ERROR("ERROR uipc_rb_write: uipc_sema_lock (semid) fail");
    if (block)
      uipc_sema_unlock(p_rb->wr_lockid, (int)len);
    uipc_rb_cb.rb_errno = UIPC_RB_ERR_WRITE;
    return -1;
  }
  tUIPC_RB_HDR *p_hdr = p_rb->p_hdr; /* closed meanwhile? */
  if (p_hdr == NULL) {
    uipc_sema_unlock(p_rb->semid, 1);
    uipc_rb_cb.rb_errno = UIPC_RB_ERR_WRITE;
    return -1;
  }
  UINT32 written = 0;
  UINT32 remaining = len;
  UINT32 r = 0, w = 0;
  while (remaining > 0) {
    r = p_hdr->r_idx;
    w = p_hdr->w_idx;
    if (r >= size || w >= size) {
      APPL_TRACE_ERROR("uipc_rb_write bad write index");
      uipc_rb_cb.rb_errno = UIPC_RB_ERR_WRITE;
      break;
    }
    UINT32 free_bytes = (size + r - w - 1) % size;
    if (free_bytes == 0) {
      uipc_rb_cb.rb_errno = UIPC_RB_ERR_DATA_LOST;
      if (block) {
        APPL_TRACE_ERROR("uipc_rb_write Write Semaphore/Indexes value mismatch: data lost");
        APPL_TRACE_ERROR("uipc_rb_write r=%lu w=%lu s=%lu m=%lu", (unsigned long)r,
                         (unsigned long)w, (unsigned long)size, (unsigned long)remaining);
      } else {
        APPL_TRACE_WARNING("uipc_rb_write: no more space available, data will be lost");
        APPL_TRACE_WARNING("uipc_rb_write r=%lu w=%lu s=%lu m=%lu", (unsigned long)r,
                           (unsigned long)w, (unsigned long)size, (unsigned long)remaining);
      }
      break;
    }
    UINT32 n = remaining < free_bytes ? remaining : free_bytes;
    if (w + n <= size) {
      memcpy(p_rb->shm + w, buf + written, n);
      w += n;
      if (w == size)
        w = 0;
    } else {
      UINT32 first = size - w;
      memcpy(p_rb->shm + w, buf + written, first);
      memcpy(p_rb->shm, buf + written + first, n - first);
      w = n - first;
    }
    p_hdr->w_idx = w;
    written += n;
    remaining -= n;
  }
  r = p_hdr->r_idx;
  w = p_hdr->w_idx;
  UINT32 avail = (r < size && w < size) ? (size + w - r) % size : 0;
  if (block) {
    int expect = (int)((size + r - w - 1) % size);
    int cur = uipc_sema_get_val(p_rb->wr_lockid);
    if (cur >= 0 && cur != expect) {
      APPL_TRACE_WARNING("uipc_rb_write wr_lockid sem was not correct cur:%d expect:%d", cur,
                         expect);
      uipc_sema_set_val(p_rb->wr_lockid, expect);
    }
  }
  uipc_sema_set_val(p_rb->rd_lockid, (int)avail);
  uipc_sema_unlock(p_rb->semid, 1);
  return (INT32)written;
}

static INT32 rb_read_in(tUIPC_RB *p_rb, UINT8 *buf, UINT32 len);

INT32 uipc_rb_read(tUIPC_RB_DESC desc, UINT8 *buf, UINT32 len) {
  if (len == 0 || buf == NULL) {
    APPL_TRACE_ERROR("ERROR uipc_rb_read: len = 0");
    return -1;
  }
  UINT32 gen;
  tUIPC_RB *p_rb =
      rb_get(desc, "uipc_rb_read bad RB desc:%d", "uipc_rb_read RB desc not in use:%d", &gen);
  if (p_rb == NULL)
    return -1;
  if (!(p_rb->flags & UIPC_RB_MODE_RD)) {
    APPL_TRACE_ERROR("ERROR uipc_rb_read: flags wrong");
    return -1;
  }
  if (p_rb->p_hdr.load() == NULL)
    return -1;
  if (!rb_use_begin(desc, gen, "uipc_rb_read"))
    return -1;
  INT32 ret = rb_read_in(p_rb, buf, len);
  pthread_mutex_unlock(&rb_use_lock[desc]);
  return ret;
}

/* The copy of a read, under the ring's use lock. */
static INT32 rb_read_in(tUIPC_RB *p_rb, UINT8 *buf, UINT32 len) {
  if (rb_mutex_lock(p_rb->semid) < 0) {
    APPL_TRACE_ERROR("ERROR uipc_rb_read: uipc_sema_lock (semid) fail");
    return -1;
  }
  tUIPC_RB_HDR *p_hdr = p_rb->p_hdr;
  if (p_hdr == NULL) {
    uipc_sema_unlock(p_rb->semid, 1);
    return -1;
  }
  UINT32 size = p_rb->size;
  UINT32 r = p_hdr->r_idx;
  UINT32 w = p_hdr->w_idx;
  if (r >= size || w >= size) {
    APPL_TRACE_ERROR("uipc_rb_write bad read index");
    uipc_sema_unlock(p_rb->semid, 1);
    return -1;
  }
  UINT32 avail = (size + w - r) % size;
  if (avail < len) {
    APPL_TRACE_WARNING("uipc_rb_read: no enough data available");
    APPL_TRACE_WARNING("uipc_rb_read r=%lu w=%lu s=%lu av=%lu", (unsigned long)r, (unsigned long)w,
                       (unsigned long)size, (unsigned long)avail);
  }
  UINT32 n = avail < len ? avail : len;
  if (r + n <= size) {
    memcpy(buf, p_rb->shm + r, n);
    r += n;
    if (r == size)
      r = 0;
  } else {
    UINT32 first = size - r;
    memcpy(buf, p_rb->shm + r, first);
    memcpy(buf + first, p_rb->shm, n - first);
    r = n - first;
  }
  p_hdr->r_idx = r;
  if (p_hdr->flags & UIPC_RB_FLAG_BLOCK)
    uipc_sema_unlock(p_rb->wr_lockid, (int)n);
  uipc_sema_unlock(p_rb->semid, 1);
  return (INT32)n;
}

INT32 uipc_rb_select(tUIPC_RB_DESC desc, UINT32 len) {
  if (len == 0) {
    APPL_TRACE_ERROR("ERROR uipc_rb_select: len = 0");
    return -1;
  }
  UINT32 gen;
  tUIPC_RB *p_rb =
      rb_get(desc, "uipc_rb_select bad RB desc:%d", "uipc_rb_select RB desc not in use:%d", &gen);
  if (p_rb == NULL)
    return -1;
  int rd = p_rb->rd_lockid;
  if (rd < 0 || uipc_sema_lock(rd, (int)len) < 0) {
    APPL_TRACE_ERROR("ERROR uipc_rb_select: uipc_sema_lock (rd_lockid) fail");
    return -1;
  }
  /* The count is read under the use lock: a close on another task detaches the segment only
   * while holding it. The ring's mutex is waited for briefly; when the client keeps it, the
   * watermark just taken from the data count is what is known to be there. */
  if (!rb_use_begin(desc, gen, "uipc_rb_select"))
    return -1;
  INT32 avail = -1;
  tUIPC_RB_HDR *p_hdr = p_rb->p_hdr;
  int semid = p_rb->semid;
  if (p_hdr != NULL && semid >= 0) {
    if (rb_mutex_lock(semid) == 0) {
      UINT32 size = p_rb->size, r = p_hdr->r_idx, w = p_hdr->w_idx;
      avail = (r < size && w < size) ? (INT32)((size + w - r) % size) : 0;
      uipc_sema_unlock(semid, 1);
    } else if (errno == EAGAIN) {
      avail = (INT32)len;
    }
  }
  pthread_mutex_unlock(&rb_use_lock[desc]);
  return avail;
}

/* Empties the ring. The caller holds the ring's mutex. */
static void rb_flush(tUIPC_RB *p_rb) {
  tUIPC_RB_HDR *p_hdr = p_rb->p_hdr;
  if (p_hdr != NULL) {
    p_hdr->r_idx = 0;
    p_hdr->w_idx = 0;
  }
  uipc_sema_set_val(p_rb->rd_lockid, 0);
  uipc_sema_set_val(p_rb->wr_lockid, (int)p_rb->size - 1);
}

static BOOLEAN rb_ioctl_in(tUIPC_RB *p_rb, UINT32 request, void *param);

BOOLEAN uipc_rb_ioctl(tUIPC_RB_DESC desc, UINT32 request, void *param) {
  UINT32 gen;
  tUIPC_RB *p_rb =
      rb_get(desc, "uipc_rb_ioctl bad RB desc:%d", "uipc_rb_ioctl RB desc not in use:%d", &gen);
  if (p_rb == NULL)
    return 0xFF;
  /* Every request, the reader's wake-up included, runs on the ring it was checked against. */
  if (!rb_use_begin(desc, gen, "uipc_rb_ioctl"))
    return 0xFF;
  BOOLEAN ret = rb_ioctl_in(p_rb, request, param);
  pthread_mutex_unlock(&rb_use_lock[desc]);
  return ret;
}

/* The requests, under the ring's use lock. A flush or a mode change that cannot take the ring's
 * mutex in time gives up with 0xFF. */
static BOOLEAN rb_ioctl_in(tUIPC_RB *p_rb, UINT32 request, void *param) {
  switch (request) {
    case UIPC_RESET:
      /* Frees the lock whoever holds it (a client that died while holding it). */
      uipc_sema_set_val(p_rb->semid, 1);
      [[fallthrough]];
    case UIPC_REQ_TX_FLUSH:
    case UIPC_REQ_RX_FLUSH:
      if (rb_mutex_lock(p_rb->semid, UIPC_RB_CTRL_WAIT_MS) < 0) {
        APPL_TRACE_ERROR("ERROR uipc_rb_ioctl NBL: uipc_sema_lock (semid) fail");
        return 0xFF;
      }
      rb_flush(p_rb);
      uipc_sema_unlock(p_rb->semid, 1);
      return 1;
    case UIPC_WRITE_BLOCK:
    case UIPC_WRITE_NONBLOCK: {
      if (!(p_rb->flags & UIPC_RB_MODE_WR)) {
        APPL_TRACE_ERROR("ERROR uipc_rb_ioctl: not WR side");
        return 0;
      }
      if (rb_mutex_lock(p_rb->semid, UIPC_RB_CTRL_WAIT_MS) < 0) {
        if (request == UIPC_WRITE_BLOCK)
          APPL_TRACE_ERROR("ERROR uipc_rb_ioctl BL: uipc_sema_lock (semid) fail");
        else
          APPL_TRACE_ERROR("ERROR uipc_rb_ioctl NBL: uipc_sema_lock (semid) fail");
        return 0xFF;
      }
      rb_flush(p_rb);
      tUIPC_RB_HDR *p_hdr = p_rb->p_hdr;
      if (request == UIPC_WRITE_BLOCK) {
        p_rb->flags |= UIPC_RB_FLAG_BLOCK;
        if (p_hdr != NULL)
          p_hdr->flags = p_hdr->flags | UIPC_RB_FLAG_BLOCK;
      } else {
        p_rb->flags &= ~(UINT32)UIPC_RB_FLAG_BLOCK;
        if (p_hdr != NULL)
          p_hdr->flags = p_hdr->flags & ~(UINT32)UIPC_RB_FLAG_BLOCK;
      }
      uipc_sema_unlock(p_rb->semid, 1);
      return 1;
    }
    case UIPC_REG_CBACK:
      if (!(p_rb->flags & UIPC_RB_MODE_RD)) {
        APPL_TRACE_ERROR("ERROR uipc_rb_ioctl: not read side");
        return 0;
      }
      uipc_sema_unlock(p_rb->rd_lockid, (int)(uintptr_t)param);
      return 1;
    case UIPC_READ_ERROR:
      if (param == NULL)
        return 0;
      if (rb_mutex_lock(p_rb->semid, UIPC_RB_CTRL_WAIT_MS) < 0) {
        APPL_TRACE_ERROR("ERROR uipc_rb_ioctl NBL: uipc_sema_lock (semid) fail");
        return 0;
      }
      *(UINT16 *)param = uipc_rb_cb.rb_errno;
      uipc_sema_unlock(p_rb->semid, 1);
      return 1;
    default:
      APPL_TRACE_ERROR("ERROR uipc_rb_ioctl: unsupported IOCTL request %d", (int)request);
      return 0;
  }
}

/* Fatal-signal clean-up: every ring in use is emptied (with its lock forced free first, since
 * the signal may have hit a holder) and closed, so no segment or semaphore stays behind. Takes
 * no process lock. */
/* How long the fatal-signal clean-up gives a task that is closing a ring to finish. */
#define UIPC_RB_TERMINATE_WAIT_MS 1000

void uipc_rb_terminate(void) {
  for (int i = 0; i < UIPC_RB_MAX; i++) {
    tUIPC_RB *p_rb = &uipc_rb_cb.rb_desc[i];
    if (!p_rb->in_use)
      continue;
    if (!rb_claim(p_rb)) {
      if (p_rb->releaser != gettid()) {
        /* A task is closing the ring: the mutex it may be waiting for is freed (a client may
         * hold it) and the task finishes the removal. */
        int semid = p_rb->semid;
        if (semid >= 0)
          uipc_sema_set_val(semid, 1);
        struct timespec ms = {0, 1000000L};
        for (int t = 0; t < UIPC_RB_TERMINATE_WAIT_MS && p_rb->in_use; t++)
          nanosleep(&ms, NULL);
        if (!p_rb->in_use)
          continue;
      }
      /* The close was interrupted on this very thread, or does not finish: what it has not
       * removed yet is removed here. */
      APPL_TRACE_API("uipc_rb_close desc:%d", i);
      rb_release(p_rb);
      continue;
    }
    uipc_sema_set_val(p_rb->semid, 1);
    /* Never wait here: a client may take the lock again at this very moment. */
    struct sembuf op = {0, -1, IPC_NOWAIT};
    if (semop(p_rb->semid, &op, 1) == 0) {
      rb_flush(p_rb);
    } else {
      APPL_TRACE_ERROR("ERROR uipc_rb_ioctl NBL: uipc_sema_lock (semid) fail");
    }
    APPL_TRACE_API("uipc_rb_close desc:%d", i);
    rb_release(p_rb);
  }
}
