/* Named FIFO channels. Each FIFO has a thread that performs the blocking open, so that no
 * caller waits for a missing client; a FIFO read in callback mode keeps its thread, which
 * reads the FIFO and delivers the bytes as receive events. */
#include "udrv/uipc_fifo.h"

#include "gki/gki.h"
#include "include/bt_trace.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

tUIPC_FIFO uipc_fifo_cb;

/* Guards the records' ownership fields (gen, thread_active, closing) and the hand-over of
 * descriptors between the FIFO threads and the callers. Never held while a callback runs or
 * while a thread waits in open. */
static pthread_mutex_t fifo_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t fifo_cond;
static pthread_once_t fifo_cond_once = PTHREAD_ONCE_INIT;

/* How long uipc_fifo_close waits for a reading thread to deliver its close event. */
#define UIPC_FIFO_CLOSE_WAIT_MS 1000

static void fifo_cond_init(void) {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&fifo_cond, &attr);
  pthread_condattr_destroy(&attr);
}

static void fifo_rec_clear(tUIPC_FIFO_REC *p_rec) {
  p_rec->in_use = FALSE;
  p_rec->channel_id = 0;
  p_rec->fd = -1;
  p_rec->p_uipc_callback = NULL;
  p_rec->mode = 0;
  p_rec->fifo_name[0] = 0;
  p_rec->sockpair[0] = -1;
  p_rec->sockpair[1] = -1;
  p_rec->created = FALSE;
  p_rec->thread_active = FALSE;
  p_rec->closing = FALSE;
  p_rec->in_cback = FALSE;
}

BOOLEAN uipc_fifo_init(const char *p_data) {
  pthread_once(&fifo_cond_once, fifo_cond_init);
  pthread_mutex_lock(&fifo_lock);
  for (int i = 0; i < UIPC_FIFO_MAX; i++) {
    fifo_rec_clear(&uipc_fifo_cb.descs[i]);
    uipc_fifo_cb.descs[i].gen++;
  }
  uipc_fifo_cb.p_data = p_data;
  pthread_mutex_unlock(&fifo_lock);
  return TRUE;
}

/* Makes the FIFO file, or reuses one that is a FIFO of ours. Anything else at the path is
 * removed when it belongs to us and refused otherwise; a symbolic link is never followed.
 * Returns 0 (with *p_created telling whether the file is new) or -1. */
static int fifo_make(const char *path, BOOLEAN *p_created) {
  *p_created = FALSE;
  for (int attempt = 0; attempt < 2; attempt++) {
    if (mkfifo(path, 0660) == 0) {
      *p_created = TRUE;
      /* The umask may have taken the group's write bit: owner and group read and write. */
      struct stat st;
      if (lstat(path, &st) == 0 && S_ISFIFO(st.st_mode) && (st.st_mode & 0777) != 0660)
        fchmodat(AT_FDCWD, path, 0660, 0);
      return 0;
    }
    int err = errno;
    if (err != EEXIST) {
      APPL_TRACE_ERROR("uipc_fifo_open fails to create FIFO (named pipe) status:%d errno:%d => %s",
                       -1, err, strerror(err));
      return -1;
    }
    struct stat st;
    if (lstat(path, &st) != 0)
      continue; /* gone meanwhile: try again */
    if (st.st_uid != geteuid()) {
      APPL_TRACE_ERROR("uipc_fifo_open %s exists and belongs to another user: refused", path);
      return -1;
    }
    if (S_ISFIFO(st.st_mode)) {
      APPL_TRACE_WARNING("FIFO already exist => let's work with it");
      /* A file left by an older run may be open to everybody: owner and group only. */
      if ((st.st_mode & 0777) != 0660 && fchmodat(AT_FDCWD, path, 0660, 0) != 0) {
        APPL_TRACE_ERROR("uipc_fifo_open cannot set the mode of %s: %s", path, strerror(errno));
        return -1;
      }
      return 0;
    }
    if (S_ISDIR(st.st_mode)) {
      APPL_TRACE_ERROR("uipc_fifo_open %s is a directory: refused", path);
      return -1;
    }
    /* Ours but not a FIFO (a regular file or a symbolic link): remove it and create. */
    APPL_TRACE_WARNING("uipc_fifo_open %s is not a FIFO: removed", path);
    if (unlink(path) != 0 && errno != ENOENT) {
      APPL_TRACE_ERROR("uipc_fifo_open cannot remove %s: %s", path, strerror(errno));
      return -1;
    }
  }
  APPL_TRACE_ERROR("uipc_fifo_open fails to create FIFO (named pipe) status:%d errno:%d => %s", -1,
                   EEXIST, strerror(EEXIST));
  return -1;
}

static void close_fd(int fd) {
  if (fd >= 0)
    close(fd);
}

/* Ends the thread of record idx started for generation gen. fd is the FIFO descriptor the
 * thread opened and still owns (-1 when none or when it was handed to the record), sp the
 * socket pair the thread watched. */
static void *fifo_task_end(int idx, UINT32 gen, int fd, const int sp[2]) {
  tUIPC_FIFO_REC *p_rec = &uipc_fifo_cb.descs[idx];
  pthread_mutex_lock(&fifo_lock);
  if (p_rec->gen == gen) {
    p_rec->thread_active = FALSE;
    p_rec->sockpair[0] = -1;
    p_rec->sockpair[1] = -1;
    pthread_cond_broadcast(&fifo_cond);
  }
  close_fd(sp[0]);
  close_fd(sp[1]);
  close_fd(fd);
  pthread_mutex_unlock(&fifo_lock);
  uipc_thread_stop(pthread_self());
  return NULL;
}

/* Hands a buffer to the FIFO's callback, which owns it from then on: only while the record is
 * still the opening the thread was started for, and data only while no close is under way. The
 * close waits for a callback under way to return, so that once it has returned nothing of that
 * opening reaches the user (a late event would speak for the channel's next opening). */
static void fifo_deliver(tUIPC_FIFO_REC *p_rec, UINT32 gen, tUIPC_RCV_CBACK *p_cback,
                         BT_HDR *p_buf) {
  if (p_cback == NULL) {
    APPL_TRACE_ERROR("ERROR uipc_fifo_task no callback");
    GKI_freebuf(p_buf);
    return;
  }
  pthread_mutex_lock(&fifo_lock);
  BOOLEAN ours = p_rec->gen == gen && (!p_rec->closing || p_buf->event == UIPC_EVT_CLOSE);
  if (ours)
    p_rec->in_cback = TRUE;
  pthread_mutex_unlock(&fifo_lock);
  if (!ours) {
    APPL_TRACE_WARNING("uipc_fifo_task event %d of a closed FIFO dropped", p_buf->event);
    GKI_freebuf(p_buf);
    return;
  }
  p_cback(p_buf);
  pthread_mutex_lock(&fifo_lock);
  if (p_rec->gen == gen) {
    p_rec->in_cback = FALSE;
    pthread_cond_broadcast(&fifo_cond);
  }
  pthread_mutex_unlock(&fifo_lock);
}

static void *uipc_fifo_task(void *arg) {
  uintptr_t a = (uintptr_t)arg;
  int idx = (int)(a & 0xFF);
  UINT32 gen = (UINT32)(a >> 8);
  int sp[2] = {-1, -1};
  tUIPC_FIFO_REC *p_rec = &uipc_fifo_cb.descs[idx];

  APPL_TRACE_API("uipc_fifo_task thread started");

  /* Copy what the thread needs: the record may be closed and reused while it waits. */
  char name[UIPC_FIFO_NAME_LEN];
  pthread_mutex_lock(&fifo_lock);
  if (p_rec->gen != gen || p_rec->closing) {
    pthread_mutex_unlock(&fifo_lock);
    return fifo_task_end(idx, gen, -1, sp);
  }
  UIPC_FIFO_MODE mode = p_rec->mode;
  tUIPC_CH_ID channel_id = p_rec->channel_id;
  tUIPC_RCV_CBACK *p_cback = p_rec->p_uipc_callback;
  memcpy(name, p_rec->fifo_name, sizeof(name));
  sp[0] = p_rec->sockpair[0];
  sp[1] = p_rec->sockpair[1];
  pthread_mutex_unlock(&fifo_lock);

  BOOLEAN rx_cback = (mode & UIPC_FIFO_MODE_RX) && (mode & UIPC_FIFO_MODE_RX_CBACK);
  int flags = O_NOFOLLOW | O_CLOEXEC;
  if (mode & UIPC_FIFO_MODE_TX)
    flags |= O_WRONLY;
  else if (mode & UIPC_FIFO_MODE_RX_POLL)
    flags |= O_RDONLY | O_NONBLOCK;
  else
    flags |= O_RDONLY;

  int fd;
  do {
    fd = open(name, flags);
  } while (fd < 0 && errno == EINTR);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))) {
    close(fd);
    fd = -1;
    errno = EINVAL;
  }
  if (fd < 0) {
    APPL_TRACE_ERROR("ERROR uipc_fifo_task fails to open fifo with errorcode %d", errno);
    pthread_mutex_lock(&fifo_lock);
    if (p_rec->gen == gen && !p_rec->closing) {
      /* The record is freed; the user's close then reports it as not in use. */
      p_rec->in_use = FALSE;
      p_rec->gen++;
      fifo_rec_clear(p_rec);
    }
    pthread_mutex_unlock(&fifo_lock);
    return fifo_task_end(idx, gen, -1, sp);
  }

  if ((mode & UIPC_FIFO_MODE_TX) && !(mode & UIPC_FIFO_MODE_TX_BLOCK)) {
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) {
      APPL_TRACE_ERROR("uipc_fifo_task fcntl failed with errorcode %d", errno);
      return fifo_task_end(idx, gen, fd, sp);
    }
  }

  /* Store the descriptor only when the record is still the one this thread was started for;
   * a late open of a closed or reused record is closed and never used. */
  pthread_mutex_lock(&fifo_lock);
  BOOLEAN ours = (p_rec->gen == gen && !p_rec->closing);
  if (ours)
    p_rec->fd = fd;
  pthread_mutex_unlock(&fifo_lock);
  if (!ours) {
    APPL_TRACE_WARNING("uipc_fifo_task FIFO %s closed while opening: descriptor dropped", name);
    return fifo_task_end(idx, gen, fd, sp);
  }
  APPL_TRACE_DEBUG("uipc_fifo_task fifo opened");

  if (!rx_cback) {
    APPL_TRACE_DEBUG("uipc_fifo_task stop read thread");
    return fifo_task_end(idx, gen, -1, sp);
  }

  APPL_TRACE_DEBUG("uipc_fifo_task read thread will now read fifo");
  for (;;) {
    BT_HDR *p_buf = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + UIPC_FIFO_RX_MAX);
    if (p_buf == NULL) {
      APPL_TRACE_ERROR("ERROR uipc_fifo_task no more GKI buffer");
      if (p_rec->fd.load() == -1)
        break;
      struct timespec ts = {0, 10 * 1000 * 1000};
      nanosleep(&ts, NULL);
      continue;
    }
    p_buf->event = 0;
    p_buf->len = 0;
    p_buf->offset = 0;
    p_buf->layer_specific = channel_id;

    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(sp[0], &rd);
    FD_SET(fd, &rd);
    int high = sp[0] > fd ? sp[0] : fd;
    int ret = select(high + 1, &rd, NULL, NULL, NULL);
    BOOLEAN closing = FALSE;
    if (ret < 0) {
      if (errno == EINTR) {
        GKI_freebuf(p_buf);
        continue;
      }
      APPL_TRACE_ERROR("uipc_fifo_task select fail:%s", strerror(errno));
      closing = TRUE;
    } else if (FD_ISSET(sp[0], &rd)) {
      APPL_TRACE_DEBUG("uipc_fifo_task socketpair rx indication");
      closing = TRUE;
    } else if (FD_ISSET(fd, &rd)) {
      ssize_t n;
      for (;;) {
        n = read(fd, (UINT8 *)(p_buf + 1), UIPC_FIFO_RX_MAX);
        if (n >= 0)
          break;
        int err = errno;
        if (err == EINTR) {
          APPL_TRACE_DEBUG("uipc_fifo_task: after calling read(), EINTR");
        } else if (err == EAGAIN) {
          APPL_TRACE_DEBUG("uipc_fifo_task: after calling read(), EAGAIN");
        } else {
          APPL_TRACE_DEBUG("uipc_fifo_task: after calling read(), Error: length:%d, save_errno:%d",
                           (int)n, err);
          APPL_TRACE_WARNING("uipc_fifo_task FIFO read return:%d, errno:%d", (int)n, err);
          break;
        }
        if (err == EAGAIN) {
          /* Readable but nothing there: back to select. */
          n = -2;
          break;
        }
      }
      if (n == -2) {
        GKI_freebuf(p_buf);
        continue;
      }
      if (n < 0) {
        closing = TRUE;
      } else if (n == 0) {
        APPL_TRACE_DEBUG("uipc_fifo_task: read() returned zero, save_errno:%d", errno);
        APPL_TRACE_WARNING("uipc_fifo_task FIFO read return:%d, errno:%d", -1, errno);
        closing = TRUE;
      } else {
        p_buf->event = UIPC_EVT_RX_DATA;
        p_buf->len = (UINT16)n;
        fifo_deliver(p_rec, gen, p_cback, p_buf);
        continue;
      }
    } else {
      GKI_freebuf(p_buf);
      continue;
    }

    if (closing) {
      APPL_TRACE_DEBUG("uipc_fifo_task closing FIFO");
      p_buf->event = UIPC_EVT_CLOSE;
      p_buf->len = 0;
      fifo_deliver(p_rec, gen, p_cback, p_buf);
      break;
    }
  }

  /* The descriptor stays with the record when the writer went away on its own (the user's
   * close closes it); when a close is under way the thread gives it back itself. */
  pthread_mutex_lock(&fifo_lock);
  BOOLEAN keep = (p_rec->gen == gen && !p_rec->closing && p_rec->fd == fd);
  pthread_mutex_unlock(&fifo_lock);
  return fifo_task_end(idx, gen, keep ? -1 : fd, sp);
}

tUIPC_FIFO_DESC uipc_fifo_open(const char *fifo_name, tUIPC_CH_ID channel_id,
                               tUIPC_RCV_CBACK *uipc_callback, UIPC_FIFO_MODE mode) {
  pthread_once(&fifo_cond_once, fifo_cond_init);
  APPL_TRACE_DEBUG("uipc_fifo_open enter FIFO:%s", fifo_name ? fifo_name : "");
  const char *prefix = uipc_fifo_cb.p_data ? uipc_fifo_cb.p_data : "";
  if (fifo_name == NULL || strlen(prefix) + strlen(fifo_name) >= UIPC_FIFO_NAME_LEN) {
    APPL_TRACE_ERROR("uipc_fifo_open FIFO full name exceeds max length ('%s' + '%s')", prefix,
                     fifo_name ? fifo_name : "");
    return -1;
  }
  if ((mode & UIPC_FIFO_MODE_RX) && (mode & UIPC_FIFO_MODE_TX)) {
    APPL_TRACE_ERROR("uipc_fifo_open mode cannot be Rx and Tx");
    return -1;
  }
  if ((mode & UIPC_FIFO_MODE_RX) && !(mode & (UIPC_FIFO_MODE_RX_CBACK | UIPC_FIFO_MODE_RX_POLL))) {
    APPL_TRACE_ERROR("uipc_fifo_open bad Rx mode not specified");
    return -1;
  }
  if ((mode & UIPC_FIFO_MODE_RX) && (mode & UIPC_FIFO_MODE_RX_CBACK) && uipc_callback == NULL) {
    APPL_TRACE_ERROR("uipc_fifo_open no callback for read mode");
    return -1;
  }

  pthread_mutex_lock(&fifo_lock);
  int idx = -1;
  for (int i = 0; i < UIPC_FIFO_MAX; i++) {
    if (!uipc_fifo_cb.descs[i].in_use) {
      idx = i;
      break;
    }
  }
  if (idx < 0) {
    pthread_mutex_unlock(&fifo_lock);
    APPL_TRACE_ERROR("uipc_fifo_open mode no more FIFO descriptor free");
    return -1;
  }
  tUIPC_FIFO_REC *p_rec = &uipc_fifo_cb.descs[idx];
  fifo_rec_clear(p_rec);
  p_rec->gen++;
  p_rec->in_use = TRUE;
  p_rec->channel_id = channel_id;
  p_rec->p_uipc_callback = uipc_callback;
  p_rec->mode = mode;
  snprintf(p_rec->fifo_name, sizeof(p_rec->fifo_name), "%s%s", prefix, fifo_name);
  UINT32 gen = p_rec->gen;

  if (mode & UIPC_FIFO_MODE_CREATE) {
    BOOLEAN created;
    if (fifo_make(p_rec->fifo_name, &created) != 0) {
      fifo_rec_clear(p_rec);
      pthread_mutex_unlock(&fifo_lock);
      return -1;
    }
    p_rec->created = created;
  }

  if ((mode & UIPC_FIFO_MODE_RX) && (mode & UIPC_FIFO_MODE_RX_CBACK)) {
    int sp[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) != 0) {
      APPL_TRACE_ERROR("uipc_fifo_open socketpair fail: %s", strerror(errno));
      if (p_rec->created)
        unlink(p_rec->fifo_name);
      fifo_rec_clear(p_rec);
      pthread_mutex_unlock(&fifo_lock);
      return -1;
    }
    p_rec->sockpair[0] = sp[0];
    p_rec->sockpair[1] = sp[1];
  }

  p_rec->thread_active = TRUE;
  uintptr_t arg = ((uintptr_t)gen << 8) | (uintptr_t)idx;
  /* The thread starts by taking the lock, so it sees the record complete. */
  if (uipc_thread_create(uipc_fifo_task, p_rec->fifo_name, NULL, 0, &p_rec->fifo_thread,
                         (void *)arg) != 0) {
    APPL_TRACE_ERROR("uipc_fifo_open fails to create server thread");
    if (p_rec->created)
      unlink(p_rec->fifo_name);
    close_fd(p_rec->sockpair[0]);
    close_fd(p_rec->sockpair[1]);
    fifo_rec_clear(p_rec);
    pthread_mutex_unlock(&fifo_lock);
    return -1;
  }
  pthread_mutex_unlock(&fifo_lock);
  return idx;
}

/* Completes the open a FIFO thread is waiting in, by opening the other end for a moment, so
 * that the thread ends at once instead of waiting for a client. */
static void fifo_kick_open(const char *path, UIPC_FIFO_MODE mode) {
  int flags = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
  flags |= (mode & UIPC_FIFO_MODE_TX) ? O_RDONLY : O_WRONLY;
  int fd = open(path, flags);
  if (fd >= 0)
    close(fd);
}

BOOLEAN uipc_fifo_close(tUIPC_FIFO_DESC uipc_desc, BOOLEAN del) {
  APPL_TRACE_API("uipc_fifo_close");
  if (uipc_desc < 0 || uipc_desc >= UIPC_FIFO_MAX) {
    APPL_TRACE_ERROR("ERROR uipc_fifo_close bad FIFO desc:%d", (int)uipc_desc);
    return FALSE;
  }
  pthread_once(&fifo_cond_once, fifo_cond_init);
  tUIPC_FIFO_REC *p_rec = &uipc_fifo_cb.descs[uipc_desc];
  pthread_mutex_lock(&fifo_lock);
  if (!p_rec->in_use || p_rec->closing) {
    pthread_mutex_unlock(&fifo_lock);
    APPL_TRACE_ERROR("ERROR uipc_fifo_close FIFO desc not in use:%d", (int)uipc_desc);
    return FALSE;
  }
  p_rec->closing = TRUE;
  int fd = p_rec->fd.exchange(-1);
  BOOLEAN rx = (p_rec->mode & UIPC_FIFO_MODE_RX) != 0;
  BOOLEAN reader = rx && (p_rec->mode & UIPC_FIFO_MODE_RX_CBACK);
  /* A reading thread that still runs keeps using the descriptor: it closes it itself once it
   * sees the close. Otherwise the descriptor is the record's and is closed here. */
  BOOLEAN thread_owns_fd = reader && p_rec->thread_active;

  if (fd < 0)
    APPL_TRACE_WARNING("WARNING uipc_fifo_close FIFO desc not open:%d", (int)uipc_desc);
  if (p_rec->thread_active) {
    /* Stop the thread: a reader delivers its close event first; a thread still waiting in
     * the open is released by opening the other end for a moment. */
    if (fd >= 0 && reader && p_rec->sockpair[1] >= 0) {
      APPL_TRACE_DEBUG("uipc_fifo_close writing to socketpair");
      char q = 'q';
      if (write(p_rec->sockpair[1], &q, 1) != 1)
        APPL_TRACE_ERROR("uipc_fifo_close cannot write in socketpair:%s", strerror(errno));
    }
    if (fd < 0)
      fifo_kick_open(p_rec->fifo_name, p_rec->mode);
    BOOLEAN self = pthread_equal(pthread_self(), p_rec->fifo_thread);
    /* A callback under way is waited for without a limit (it only hands the event on): the
     * record is never given back while its thread may still deliver an event of it. From that
     * callback itself the close cannot wait: the thread finds the record gone once it returns. */
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += UIPC_FIFO_CLOSE_WAIT_MS / 1000;
    while (!self && (p_rec->in_cback || p_rec->thread_active)) {
      if (p_rec->in_cback) {
        pthread_cond_wait(&fifo_cond, &fifo_lock);
        continue;
      }
      if (pthread_cond_timedwait(&fifo_cond, &fifo_lock, &until) == ETIMEDOUT && !p_rec->in_cback)
        break;
    }
  } else if (fd >= 0 && rx) {
    APPL_TRACE_DEBUG("uipc_fifo_close read thread already dead.");
  }
  if (fd >= 0 && !thread_owns_fd)
    close(fd);

  if (del)
    unlink(p_rec->fifo_name);
  p_rec->gen++;
  /* A thread still running (it did not end in time) keeps its socket pair and closes it. */
  fifo_rec_clear(p_rec);
  pthread_mutex_unlock(&fifo_lock);
  return TRUE;
}

BOOLEAN uipc_fifo_send(tUIPC_FIFO_DESC uipc_desc, const UINT8 *buffer, UINT16 length) {
  if (uipc_desc < 0 || uipc_desc >= UIPC_FIFO_MAX) {
    APPL_TRACE_ERROR("ERROR uipc_fifo_send bad fifo desc:%d", (int)uipc_desc);
    return FALSE;
  }
  if (length == 0)
    return TRUE;
  if (buffer == NULL) {
    APPL_TRACE_ERROR("ERROR uipc_fifo_send write fail ret:%d", -1);
    return FALSE;
  }
  pthread_once(&fifo_cond_once, fifo_cond_init);
  tUIPC_FIFO_REC *p_rec = &uipc_fifo_cb.descs[uipc_desc];
  /* The record's lock is held across the write, so that a close in another task cannot take
   * the descriptor (and the number be reused) under it. Writers that hold it write without
   * blocking. */
  pthread_mutex_lock(&fifo_lock);
  if (!p_rec->in_use) {
    pthread_mutex_unlock(&fifo_lock);
    APPL_TRACE_ERROR("ERROR uipc_fifo_send fifo desc not in use:%d", (int)uipc_desc);
    return FALSE;
  }
  int fd = p_rec->fd;
  if (fd < 0) {
    pthread_mutex_unlock(&fifo_lock);
    APPL_TRACE_ERROR("ERROR uipc_fifo_send fifo desc not open:%d", (int)uipc_desc);
    return FALSE;
  }
  ssize_t ret;
  do {
    ret = write(fd, buffer, length);
  } while (ret < 0 && errno == EINTR);
  int err = errno;
  pthread_mutex_unlock(&fifo_lock);
  if (ret != (ssize_t)length) {
    if (ret < 0 && (err == EAGAIN || err == EWOULDBLOCK))
      APPL_TRACE_WARNING("uipc_fifo_send reader full: %d bytes dropped", length);
    else
      APPL_TRACE_ERROR("ERROR uipc_fifo_send write fail ret:%d", (int)ret);
    return FALSE;
  }
  return TRUE;
}

BOOLEAN uipc_fifo_send_pbuf(tUIPC_FIFO_DESC uipc_desc, int num_client, BT_HDR *p_msg) {
  if (uipc_desc < 0 || uipc_desc >= UIPC_FIFO_MAX) {
    APPL_TRACE_ERROR("ERROR uipc_fifo_send_pbuf bad fifo desc:%d", (int)uipc_desc);
    return FALSE;
  }
  pthread_once(&fifo_cond_once, fifo_cond_init);
  tUIPC_FIFO_REC *p_rec = &uipc_fifo_cb.descs[uipc_desc];
  UINT8 *p_data = NULL;
  if (p_msg != NULL)
    memcpy(&p_data, (UINT8 *)(p_msg + 1), sizeof(p_data));
  /* Held across the write as in uipc_fifo_send: a close in another task cannot take the
   * descriptor, and its number be given to another FIFO, under the write. */
  pthread_mutex_lock(&fifo_lock);
  if (!p_rec->in_use) {
    pthread_mutex_unlock(&fifo_lock);
    APPL_TRACE_ERROR("ERROR uipc_fifo_send_pbuf fifo desc not in use:%d", (int)uipc_desc);
    return FALSE;
  }
  if (p_rec->fd < 0 || p_msg == NULL || p_data == NULL) {
    pthread_mutex_unlock(&fifo_lock);
    APPL_TRACE_ERROR("ERROR uipc_fifo_send_pbuf fifo desc not open:%d", (int)uipc_desc);
    return FALSE;
  }
  if (p_msg->len == 0) {
    pthread_mutex_unlock(&fifo_lock);
    p_msg->layer_specific = 0;
    GKI_freebuf(p_msg);
    return TRUE;
  }
  int fd = p_rec->fd;
  ssize_t ret;
  do {
    ret = write(fd, p_data + p_msg->offset, p_msg->len);
  } while (ret < 0 && errno == EINTR);
  int err = errno;
  pthread_mutex_unlock(&fifo_lock);
  if (ret < 0) {
    APPL_TRACE_ERROR("ERROR uipc_fifo_send_pbuf write fail ret:%d", err);
    p_msg->layer_specific = 0;
    return FALSE;
  }
  if (ret < (ssize_t)p_msg->len) {
    APPL_TRACE_WARNING("uipc_fifo_send_pbuf partial write req:%d sent:%d", p_msg->len, (int)ret);
    p_msg->len = (UINT16)(p_msg->len - ret);
    p_msg->offset = (UINT16)(p_msg->offset + ret);
    p_msg->layer_specific = 1;
    return FALSE;
  }
  p_msg->len = 0;
  p_msg->offset = (UINT16)(p_msg->offset + ret);
  p_msg->layer_specific = 0;
  GKI_freebuf(p_msg);
  return TRUE;
}

UINT32 uipc_fifo_read(tUIPC_FIFO_DESC uipc_desc, UINT8 *buffer, UINT16 length) {
  if (uipc_desc < 0 || uipc_desc >= UIPC_FIFO_MAX) {
    APPL_TRACE_ERROR("ERROR uipc_fifo_read bad FIFO desc:%d", (int)uipc_desc);
    return 0;
  }
  if (buffer == NULL || length == 0) {
    APPL_TRACE_ERROR("ERROR uipc_fifo_read read fail ret:%d", -1);
    return 0;
  }
  pthread_once(&fifo_cond_once, fifo_cond_init);
  tUIPC_FIFO_REC *p_rec = &uipc_fifo_cb.descs[uipc_desc];
  /* Held across the read as in uipc_fifo_send (the FIFOs read on request are opened without
   * blocking). */
  pthread_mutex_lock(&fifo_lock);
  if (!p_rec->in_use) {
    pthread_mutex_unlock(&fifo_lock);
    APPL_TRACE_ERROR("ERROR uipc_fifo_read FIFO desc not in use:%d", (int)uipc_desc);
    return 0;
  }
  if (p_rec->fd < 0) {
    pthread_mutex_unlock(&fifo_lock);
    APPL_TRACE_ERROR("ERROR uipc_fifo_read FIFO desc not open:%d", (int)uipc_desc);
    return 0;
  }
  int fd = p_rec->fd;
  ssize_t ret;
  do {
    ret = read(fd, buffer, length);
  } while (ret < 0 && errno == EINTR);
  pthread_mutex_unlock(&fifo_lock);
  if (ret < 0) {
    APPL_TRACE_ERROR("ERROR uipc_fifo_read read fail ret:%d", (int)ret);
    return 0;
  }
  if (ret < (ssize_t)length)
    APPL_TRACE_WARNING("uipc_fifo_read read fail ret:%d expect:%d", (int)ret, length);
  return (UINT32)ret;
}

/* Fatal-signal clean-up: removes the file of every FIFO in use. Takes no lock (the signal may
 * have interrupted a holder); only unlink and the trace are called. */
void uipc_fifo_terminate(void) {
  for (int i = 0; i < UIPC_FIFO_MAX; i++) {
    tUIPC_FIFO_REC *p_rec = &uipc_fifo_cb.descs[i];
    if (p_rec->in_use && p_rec->fifo_name[0] != 0) {
      unlink(p_rec->fifo_name);
      APPL_TRACE_DEBUG("FIFO [%s] deleted", p_rec->fifo_name);
    }
  }
}
