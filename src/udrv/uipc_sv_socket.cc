/* Unix-domain stream-socket servers. Each running server has one thread that waits with
 * select on its listening socket, its wake-up socket pair and its clients, accepts clients
 * into free slots and delivers their data (or a notice that data is waiting) to the user's
 * callback. Sends run on the callers' threads. */
#include "udrv/uipc_sv_socket.h"

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "udrv/uipc_terminate.h"
#include "udrv/uipc_thread.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

/* Bytes written to the socket pair to wake the server thread. */
#define UIPC_SV_SOCKET_WAKE_STOP 1
#define UIPC_SV_SOCKET_WAKE_IND 2

/* How long a send to a client of a blocking server waits for the client to take more bytes.
 * A client that takes nothing for that long is disconnected: the sender (the server task,
 * under the control channel's send mutex) must never wait for ever on one client. */
#define UIPC_SV_SOCKET_STALL_MS 5000

/* How soon an event that found no pool buffer (a client's departure or arrival) is tried again,
 * and data that found none is read again. */
#define UIPC_SV_SOCKET_RETRY_MS 5

typedef struct {
  std::atomic<BOOLEAN> in_use;
  std::atomic<BOOLEAN> disconnect;
  std::atomic<BOOLEAN> tx_ready_request;
  std::atomic<BOOLEAN> rx_ready_request;
  /* The user asked to let a client go (UIPC_RESET): per slot, the connection to let go. */
  std::atomic<BOOLEAN> drop_request;
  std::atomic<UINT16> drop_gen[UIPC_SV_SOCKET_MAX_CLIENT];
  /* Per slot: the connection the user's last read, send that reached a client or question
   * about the client's end met (its count; the slot's count between two clients when none was
   * there). A reset that names no connection lets that one go and no other: a client that took
   * the slot since then stays. */
  std::atomic<UINT16> seen_gen[UIPC_SV_SOCKET_MAX_CLIENT];
  int sock;
  std::atomic<int> connectlist[UIPC_SV_SOCKET_MAX_CLIENT];
  int max_client;
  fd_set socks_rd;
  fd_set socks_wr;
  int highsock;
  tTHREAD read_thread;
  tUIPC_SV_SOCKET_MODE mode;
  std::atomic<tUIPC_RCV_CBACK *> p_uipc_callback;
  char socket_name[UIPC_SV_SOCKET_NAME_LEN];
  int sockpair[2];
  /* The server thread's life, from the start until it has closed its sockets and ended: a slot
   * is never reused while its old thread or descriptors are still live, and a stop returns only
   * once the thread has left the user's callback. */
  tUIPC_THREAD_LIFE life;
  /* Per client slot: counts each connection and each disconnection, changed under the slot's
   * lock together with its socket (never 0 once used, kept across restarts of the server). */
  std::atomic<UINT16> conn_gen[UIPC_SV_SOCKET_MAX_CLIENT];
  /* Mode RX_USER: the descriptor the server thread signals when a client came or the clients
   * must go (an eventfd the user waits on), the request to let them go, and per slot the
   * connection the user has been told of (0: none; the user's task alone touches it). */
  int notice_fd;
  std::atomic<BOOLEAN> user_drop;
  UINT16 user_gen[UIPC_SV_SOCKET_MAX_CLIENT];
  /* Mode RX_USER: the user's task kept a client's arrival or departure for want of a buffer;
   * the server thread wakes it again after UIPC_SV_SOCKET_RETRY_MS. */
  std::atomic<BOOLEAN> user_retry;
  /* Other modes, per slot (server thread only): the client has gone but its departure could
   * not be reported for want of a buffer. The slot takes no new client until it is. */
  BOOLEAN close_pending[UIPC_SV_SOCKET_MAX_CLIENT];
} tUIPC_SV_SOCKET_SERVER;

typedef struct {
  const char *p_data;
  tUIPC_SV_SOCKET_SERVER server[UIPC_SV_SOCKET_SERVER_MAX];
} tUIPC_SV_SOCKET_CB;

static tUIPC_SV_SOCKET_CB uipc_sv_socket_cb;

/* One lock per client slot: a sender holds it while it writes to the slot's socket, and the
 * server thread takes it (after shutting the socket down, which ends a blocked write) before
 * it closes the socket, and again when it gives the slot to a new client, so that no send ever
 * writes to a descriptor that was closed and handed out again, and a send addressed to one
 * connection of the slot never reaches the next. */
static std::mutex uipc_sv_client_lock[UIPC_SV_SOCKET_SERVER_MAX][UIPC_SV_SOCKET_MAX_CLIENT];

#ifdef ZIVO_TEST_HOOKS
/* Test builds: a function called on a sender's thread before it takes a slot's lock to write,
 * and on the server thread once a new client holds a slot (before its open event goes out). */
static std::atomic<void (*)(int point, int slot)> uipc_sv_socket_test_hook;
void uipc_sv_socket_set_test_hook(void (*p_hook)(int point, int slot)) {
  uipc_sv_socket_test_hook = p_hook;
}
static void uipc_sv_socket_run_test_hook(int point, int slot) {
  void (*p_hook)(int, int) = uipc_sv_socket_test_hook;
  if (p_hook != NULL)
    p_hook(point, slot);
}
#define UIPC_SV_SOCKET_TEST_HOOK(point, slot) uipc_sv_socket_run_test_hook(point, slot)
#else
#define UIPC_SV_SOCKET_TEST_HOOK(point, slot)
#endif
#define UIPC_SV_SOCKET_HOOK_SEND 1
#define UIPC_SV_SOCKET_HOOK_ACCEPT 2

/* The server a server thread serves (each server has its own thread); none on other threads. */
static thread_local int uipc_sv_socket_thread_desc = UIPC_SV_SOCKET_SERVER_MAX;
/* While a user's task serves a server of mode RX_USER: the connections it was told of, which
 * its events belong to. */
static thread_local const UINT16 *uipc_sv_socket_user_event_gens = NULL;

/* Mode RX_USER: wakes the user's task to look at the clients. */
static void uipc_sv_socket_notify_user(tUIPC_SV_SOCKET_SERVER *p) {
  UINT64 one = 1;
  ssize_t n;
  do {
    n = write(p->notice_fd, &one, sizeof(one));
  } while (n < 0 && errno == EINTR);
}

/* The slot's next connection count, under the slot's lock; 0 is skipped (no connection). */
static void uipc_sv_socket_next_gen(std::atomic<UINT16> *p_gen) {
  UINT16 gen = (UINT16)(*p_gen + 1);
  *p_gen = gen == 0 ? 1 : gen;
}

/* Serialises the choice of a free slot between callers that start servers. */
static std::mutex uipc_sv_start_lock;

static void uipc_sv_socket_clear(tUIPC_SV_SOCKET_SERVER *p) {
  p->in_use = FALSE;
  p->disconnect = FALSE;
  p->tx_ready_request = FALSE;
  p->rx_ready_request = FALSE;
  p->drop_request = FALSE;
  for (auto &g : p->drop_gen)
    g = 0;
  for (auto &g : p->seen_gen)
    g = 0;
  p->sock = -1;
  for (auto &c : p->connectlist)
    c = 0;
  p->max_client = 0;
  FD_ZERO(&p->socks_rd);
  FD_ZERO(&p->socks_wr);
  p->highsock = 0;
  p->read_thread = tTHREAD();
  p->mode = 0;
  p->p_uipc_callback = NULL;
  p->socket_name[0] = 0;
  p->sockpair[0] = -1;
  p->sockpair[1] = -1;
  p->notice_fd = -1;
  p->user_drop = FALSE;
  for (auto &g : p->user_gen)
    g = 0;
  p->user_retry = FALSE;
  for (auto &c : p->close_pending)
    c = FALSE;
}

static void uipc_sv_socket_build_path(const char *name, char *path, size_t path_size) {
  const char *prefix = uipc_sv_socket_cb.p_data ? uipc_sv_socket_cb.p_data : "";
  /* Prefix (at most 107 characters) followed by the name, the whole within 107. */
  snprintf(path, path_size, "%.107s%s", prefix, name);
  path[UIPC_SV_SOCKET_PATH_MAX] = 0;
}

static void uipc_sv_socket_remove(const char *name) {
  char path[UIPC_SV_SOCKET_PATH_MAX + 1 + UIPC_SV_SOCKET_NAME_LEN];
  uipc_sv_socket_build_path(name, path, sizeof(path));
  if (unlink(path) == 0)
    APPL_TRACE_DEBUG("uipc_sv_socket_remove: [%s] deleted", path);
}

BOOLEAN uipc_sv_socket_init(const char *p_data) {
  uipc_sv_socket_cb.p_data = p_data;
  for (auto &s : uipc_sv_socket_cb.server) {
    /* A server stopped a moment ago may still be ending on its thread: its slot is left to it
     * (it frees the slot itself) rather than wiped under it. */
    if (uipc_thread_live(&s.life))
      continue;
    uipc_sv_socket_clear(&s);
    for (auto &g : s.conn_gen)
      g = 0;
  }
  return TRUE;
}

/* Creates, binds and listens on the server's socket. Returns FALSE after closing it. */
static BOOLEAN uipc_sv_socket_create(tUIPC_SV_SOCKET_SERVER *p) {
  p->sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (p->sock < 0) {
    APPL_TRACE_ERROR("uipc_sv_socket_create: socket failed(%s)", strerror(errno));
    return FALSE;
  }
  APPL_TRACE_DEBUG("uipc_sv_socket_create: fd %d created", p->sock);

  int on = 1;
  if (setsockopt(p->sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) < 0)
    APPL_TRACE_DEBUG("uipc_sv_socket_create: setsockopt error errno:%d", errno);

  if (p->mode & UIPC_SV_SOCKET_MODE_NONBLOCK) {
    APPL_TRACE_DEBUG("uipc_sv_socket_create: set NonBlocking");
    int flags = fcntl(p->sock, F_GETFL, 0);
    if (flags < 0 || fcntl(p->sock, F_SETFL, flags | O_NONBLOCK) < 0) {
      perror(flags < 0 ? "fcntl(F_GETFL)" : "fcntl(F_SETFL)");
      close(p->sock);
      p->sock = -1;
      return FALSE;
    }
  } else {
    APPL_TRACE_DEBUG("uipc_sv_socket_create: leave Blocking");
  }

  struct sockaddr_un addr;
  memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  char path[UIPC_SV_SOCKET_PATH_MAX + 1 + UIPC_SV_SOCKET_NAME_LEN];
  uipc_sv_socket_build_path(p->socket_name, path, sizeof(path));
  memcpy(addr.sun_path, path, strlen(path) + 1);

  /* Another server listening there keeps its path. */
  int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe >= 0) {
    int r = connect(probe, (struct sockaddr *)&addr, sizeof(addr));
    close(probe);
    if (r == 0) {
      APPL_TRACE_ERROR("uipc_sv_socket_create: %s already in use", path);
      close(p->sock);
      p->sock = -1;
      return FALSE;
    }
  }

  /* A stale socket of ours is replaced; anything else at the path is left alone. */
  struct stat st;
  if (lstat(path, &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
      APPL_TRACE_ERROR("uipc_sv_socket_create: %s is not our socket", path);
      close(p->sock);
      p->sock = -1;
      return FALSE;
    }
    if (unlink(path) == 0)
      APPL_TRACE_WARNING("uipc_sv_socket_create: removed old file:%s", path);
  }

  /* Only the owner and the group may connect: the socket's own mode is set before bind so
   * that the file is never created wider than that, then the file gets exactly 0660. */
  (void)fchmod(p->sock, 0660);
#ifdef ZIVO_TEST_HOOKS
  /* Test builds: ZIVO_TEST_BIND_PAUSE_MS holds the creation before bind. */
  const char *p_pause = getenv("ZIVO_TEST_BIND_PAUSE_MS");
  if (p_pause != NULL) {
    APPL_TRACE_DEBUG("uipc_sv_socket_create: pause before bind");
    GKI_delay((UINT32)strtoul(p_pause, NULL, 10));
  }
#endif
  if (bind(p->sock, (struct sockaddr *)&addr, sizeof(addr)) < 0) {
    APPL_TRACE_ERROR("uipc_sv_socket_create: bind failed(%s)", strerror(errno));
    close(p->sock);
    p->sock = -1;
    return FALSE;
  }
  /* A fatal signal's clean-up may have run before the file existed: it is removed here and the
   * start fails, as the process is ending. */
  if (GKI_is_terminating()) {
    APPL_TRACE_ERROR("uipc_sv_socket_create: terminating, %s removed", path);
    unlink(path);
    close(p->sock);
    p->sock = -1;
    return FALSE;
  }
  if (lstat(path, &st) == 0 && S_ISSOCK(st.st_mode))
    (void)chmod(path, 0660);

  if (listen(p->sock, 5) < 0) {
    APPL_TRACE_ERROR("uipc_sv_socket_create: listen failed(%s)", strerror(errno));
    unlink(path);
    close(p->sock);
    p->sock = -1;
    return FALSE;
  }
  return TRUE;
}

static void uipc_sv_socket_close_pair(tUIPC_SV_SOCKET_SERVER *p) {
  if (p->sockpair[0] >= 0)
    close(p->sockpair[0]);
  if (p->sockpair[1] >= 0)
    close(p->sockpair[1]);
  p->sockpair[0] = -1;
  p->sockpair[1] = -1;
  if (p->notice_fd >= 0)
    close(p->notice_fd);
  p->notice_fd = -1;
}

static void *uipc_sv_socket_read_task(void *arg);

tUIPC_SV_SOCKET_SERVER_DESC uipc_sv_socket_start_server(const char *socket_name,
                                                        tUIPC_RCV_CBACK *p_uipc_callback,
                                                        int max_client, tUIPC_SV_SOCKET_MODE mode) {
  APPL_TRACE_DEBUG("uipc_sv_socket_start_server: socket=%s mode=0x%x",
                   socket_name ? socket_name : "(null)", mode);
  if (socket_name == NULL || socket_name[0] == 0) {
    APPL_TRACE_ERROR("uipc_sv_socket_start_server: bad socket name");
    return UIPC_SV_SOCKET_SERVER_MAX;
  }
  if (p_uipc_callback == NULL) {
    APPL_TRACE_ERROR("uipc_sv_socket_start_server: null callback");
    return UIPC_SV_SOCKET_SERVER_MAX;
  }
  if (max_client < 1)
    max_client = 1;
  if (max_client > UIPC_SV_SOCKET_MAX_CLIENT)
    max_client = UIPC_SV_SOCKET_MAX_CLIENT;

  std::lock_guard<std::mutex> guard(uipc_sv_start_lock);
  int idx;
  for (idx = 0; idx < UIPC_SV_SOCKET_SERVER_MAX; idx++) {
    tUIPC_SV_SOCKET_SERVER *s = &uipc_sv_socket_cb.server[idx];
    if (!s->in_use && !uipc_thread_live(&s->life))
      break;
  }
  if (idx == UIPC_SV_SOCKET_SERVER_MAX) {
    APPL_TRACE_ERROR("uipc_sv_socket_start_server: could not find free socket");
    return UIPC_SV_SOCKET_SERVER_MAX;
  }

  tUIPC_SV_SOCKET_SERVER *p = &uipc_sv_socket_cb.server[idx];
  uipc_sv_socket_clear(p);
  p->in_use = TRUE;
  p->mode = mode;
  p->max_client = max_client;
  p->p_uipc_callback = p_uipc_callback;
  snprintf(p->socket_name, sizeof(p->socket_name), "%s", socket_name);
  if ((mode & UIPC_SV_SOCKET_MODE_RX_MASK) == UIPC_SV_SOCKET_MODE_RX_NOTIFY)
    p->rx_ready_request = TRUE;

  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p->sockpair) < 0) {
    APPL_TRACE_ERROR("uipc_sv_socket_start: socketpair failed(%s)", strerror(errno));
    uipc_sv_socket_clear(p);
    return UIPC_SV_SOCKET_SERVER_MAX;
  }
  if ((mode & UIPC_SV_SOCKET_MODE_RX_MASK) == UIPC_SV_SOCKET_MODE_RX_USER) {
    p->notice_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (p->notice_fd < 0) {
      APPL_TRACE_ERROR("uipc_sv_socket_start: eventfd failed(%s)", strerror(errno));
      uipc_sv_socket_close_pair(p);
      uipc_sv_socket_clear(p);
      return UIPC_SV_SOCKET_SERVER_MAX;
    }
  }

  if (!uipc_sv_socket_create(p)) {
    APPL_TRACE_ERROR("uipc_sv_socket_start_server: uipc_sv_socket_create failed");
    uipc_sv_socket_close_pair(p);
    uipc_sv_socket_clear(p);
    return UIPC_SV_SOCKET_SERVER_MAX;
  }

  p->highsock = p->sock;
  int status = uipc_thread_start(&p->life, uipc_sv_socket_read_task, p->socket_name,
                                 &p->read_thread, (void *)(uintptr_t)idx);
  if (status != 0) {
    APPL_TRACE_ERROR("uipc_sv_socket_start_server: uipc_thread_create failed (%d)", status);
    uipc_sv_socket_remove(p->socket_name);
    close(p->sock);
    uipc_sv_socket_close_pair(p);
    uipc_sv_socket_clear(p);
    return UIPC_SV_SOCKET_SERVER_MAX;
  }
  return (tUIPC_SV_SOCKET_SERVER_DESC)idx;
}

BOOLEAN uipc_sv_socket_stop_server(tUIPC_SV_SOCKET_SERVER_DESC socket_desc,
                                   const char *socket_name) {
  if (socket_desc >= UIPC_SV_SOCKET_SERVER_MAX) {
    APPL_TRACE_ERROR("uipc_sv_socket_stop_server: bad socket %d", socket_desc);
    return FALSE;
  }
  tUIPC_SV_SOCKET_SERVER *p = &uipc_sv_socket_cb.server[socket_desc];
  {
    /* No start may take the slot until this stop has finished with it (a start also waits for
     * the old thread to end). */
    std::lock_guard<std::mutex> guard(uipc_sv_start_lock);
    if (!p->in_use) {
      APPL_TRACE_ERROR("uipc_sv_socket_stop_server: socket %d not used", socket_desc);
      return FALSE;
    }
    APPL_TRACE_DEBUG("uipc_sv_socket_stop_server: server=%d", socket_desc);
    p->in_use = FALSE;
    /* Nothing more reaches the user from here on; a callback under way is waited for below. */
    p->p_uipc_callback = NULL;
    p->disconnect = TRUE;
    UINT8 b = UIPC_SV_SOCKET_WAKE_STOP;
    if (write(p->sockpair[1], &b, 1) != 1)
      APPL_TRACE_ERROR("uipc_sv_socket_stop_server: socketpair write failed(%s)", strerror(errno));
    uipc_sv_socket_remove(p->socket_name);
    p->socket_name[0] = 0;
  }
  /* The thread closes the clients and its sockets on its way out; the stop returns once it has
   * left, so that no event of the stopped server reaches the user after the stop. Called from
   * the thread's own callback it cannot wait for itself: the callback is cut off, and the thread
   * ends once it returns. The start lock is not held meanwhile: the thread's callback may start
   * or stop another server. */
  uipc_thread_wait_end(&p->life);
  return TRUE;
}

void uipc_sv_socket_terminate(void) {
  for (auto &s : uipc_sv_socket_cb.server) {
    if (s.in_use)
      uipc_sv_socket_remove(s.socket_name);
  }
}

/* The write step shared by the sends. Writes the whole block, given in up to two parts,
 * unless the client goes away or the socket of a non-blocking server is full: that server
 * never waits on its client, so what the socket does not take at once stays with the caller,
 * which sends it on transmit-ready. Returns the bytes written, or -1 when the send was refused
 * or nothing could be written. A conn_gen other than 0 names the connection meant: when the slot
 * serves another one by the time the slot's lock is held, nothing is written. The parts leave
 * in one system call where the socket takes them, so that the client is woken once per block.
 * With `if_room`, a block the socket has no room for at once is not waited for: 0 is returned
 * and nothing written (a block taken in part is completed as any other). */
static int uipc_sv_socket_write(tUIPC_SV_SOCKET_SERVER_DESC socket_desc, int num_client,
                                UINT16 conn_gen, const UINT8 *p_buf, int length,
                                const UINT8 *p_buf2 = NULL, int length2 = 0,
                                BOOLEAN if_room = FALSE) {
  if (socket_desc >= UIPC_SV_SOCKET_SERVER_MAX) {
    APPL_TRACE_ERROR("uipc_sv_socket_write: bad socket %d", socket_desc);
    return -1;
  }
  if (num_client < 0 || num_client >= UIPC_SV_SOCKET_MAX_CLIENT) {
    APPL_TRACE_ERROR("uipc_sv_socket_write: bad client %d", num_client);
    return -1;
  }
  tUIPC_SV_SOCKET_SERVER *p = &uipc_sv_socket_cb.server[socket_desc];
  if (!p->in_use) {
    APPL_TRACE_ERROR("uipc_sv_socket_write: socket %d not running", socket_desc);
    return -1;
  }
  UIPC_SV_SOCKET_TEST_HOOK(UIPC_SV_SOCKET_HOOK_SEND, num_client);
  std::lock_guard<std::mutex> guard(uipc_sv_client_lock[socket_desc][num_client]);
  if (conn_gen != 0 && p->conn_gen[num_client] != conn_gen) {
    APPL_TRACE_WARNING("uipc_sv_socket_write: socket %d, client %d: connection %d has gone",
                       socket_desc, num_client, conn_gen);
    return -1;
  }
  int fd = p->connectlist[num_client];
  if (fd == 0) {
    APPL_TRACE_ERROR("uipc_sv_socket_write: socket %d, client %d not connected:%d", socket_desc,
                     num_client, fd);
    return -1;
  }
  /* Only a send that reaches a client meets it: a refused one leaves the user's last meeting
   * as it was. */
  p->seen_gen[num_client] = p->conn_gen[num_client].load();
  /* Sends never block without limit: on a blocking server the wait for room is bounded too. */
  BOOLEAN blocking = !(p->mode & UIPC_SV_SOCKET_MODE_NONBLOCK);
  BOOLEAN would_block = FALSE;
  int send_flags = MSG_NOSIGNAL | (blocking ? MSG_DONTWAIT : 0);
  const int total = length + length2;
  int done = 0;
  while (done < total) {
    struct iovec iov[2];
    int iovcnt = 0;
    if (done < length) {
      iov[iovcnt].iov_base = (void *)(p_buf + done);
      iov[iovcnt++].iov_len = (size_t)(length - done);
    }
    if (length2 > 0) {
      const int skip = done > length ? done - length : 0;
      iov[iovcnt].iov_base = (void *)(p_buf2 + skip);
      iov[iovcnt++].iov_len = (size_t)(length2 - skip);
    }
    struct msghdr msg;
    memset(&msg, 0, sizeof(msg));
    msg.msg_iov = iov;
    msg.msg_iovlen = (size_t)iovcnt;
    ssize_t n = sendmsg(fd, &msg, send_flags);
    if (n > 0) {
      done += (int)n;
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (if_room && done == 0)
        return 0;
      if (!blocking) {
        would_block = TRUE;
        break;
      }
      struct pollfd pfd = {fd, POLLOUT, 0};
      int r = poll(&pfd, 1, UIPC_SV_SOCKET_STALL_MS);
      if (r < 0 && errno == EINTR)
        continue;
      if (r > 0 && !(pfd.revents & (POLLERR | POLLHUP)))
        continue;
      if (r == 0) {
        /* The client reads nothing: it is let go. The server thread then sees the end of its
         * stream and reports the client closed. */
        APPL_TRACE_ERROR("uipc_sv_socket_write: socket %d client %d takes no data: disconnected",
                         socket_desc, num_client);
        shutdown(fd, SHUT_RDWR);
      }
      break;
    }
    if (n < 0) {
      APPL_TRACE_ERROR("uipc_sv_socket_write: write failed(%s)", strerror(errno));
      return done > 0 ? done : -1;
    }
    break;
  }
  if (done < total) {
    APPL_TRACE_ERROR("uipc_sv_socket_write: wrote %d but only %d succeeded", total, done);
    /* Nothing taken by a client that is still there (it reads nothing for now) is not a
     * failure: the caller keeps its data and tries again when the socket is writable. */
    if (done == 0 && !would_block)
      return -1;
  }
  return done;
}

BOOLEAN uipc_sv_socket_send(tUIPC_SV_SOCKET_SERVER_DESC socket_desc, int num_client,
                            const UINT8 *p_buffer, UINT16 length) {
  if (length == 0) {
    APPL_TRACE_DEBUG("uipc_sv_socket_write: len = 0");
    return TRUE;
  }
  if (p_buffer == NULL) {
    APPL_TRACE_ERROR("uipc_sv_socket_write: NULL ptr");
    return TRUE;
  }
  /* Only a block written whole counts as sent: a frame is never cut silently. */
  return uipc_sv_socket_write(socket_desc, num_client, 0, p_buffer, length) == (int)length;
}

/* A frame to one connection of a client, written whole or not at all; with if_room, only when
 * the socket takes it at once. */
static BOOLEAN uipc_sv_socket_send_conn_frame(tUIPC_SV_SOCKET_SERVER_DESC socket_desc,
                                              int num_client, UINT16 conn_gen, const UINT8 *p_head,
                                              UINT16 head_len, const UINT8 *p_buffer, UINT16 length,
                                              BOOLEAN if_room) {
  if (conn_gen == 0 || (head_len != 0 && p_head == NULL) || (length != 0 && p_buffer == NULL))
    return FALSE;
  if (head_len == 0 && length == 0)
    return TRUE;
  return uipc_sv_socket_write(socket_desc, num_client, conn_gen, p_head, head_len, p_buffer, length,
                              if_room) == (int)head_len + (int)length;
}

BOOLEAN uipc_sv_socket_send_conn(tUIPC_SV_SOCKET_SERVER_DESC socket_desc, int num_client,
                                 UINT16 conn_gen, const UINT8 *p_head, UINT16 head_len,
                                 const UINT8 *p_buffer, UINT16 length) {
  return uipc_sv_socket_send_conn_frame(socket_desc, num_client, conn_gen, p_head, head_len,
                                        p_buffer, length, FALSE);
}

BOOLEAN uipc_sv_socket_send_conn_if_room(tUIPC_SV_SOCKET_SERVER_DESC socket_desc, int num_client,
                                         UINT16 conn_gen, const UINT8 *p_head, UINT16 head_len,
                                         const UINT8 *p_buffer, UINT16 length) {
  return uipc_sv_socket_send_conn_frame(socket_desc, num_client, conn_gen, p_head, head_len,
                                        p_buffer, length, TRUE);
}

UINT16 uipc_sv_socket_event_conn_gen(int num_client) {
  if (uipc_sv_socket_user_event_gens != NULL)
    return num_client >= 0 && num_client < UIPC_SV_SOCKET_MAX_CLIENT
               ? uipc_sv_socket_user_event_gens[num_client]
               : 0;
  return uipc_sv_socket_conn_gen((tUIPC_SV_SOCKET_SERVER_DESC)uipc_sv_socket_thread_desc,
                                 num_client);
}

UINT16 uipc_sv_socket_conn_gen(tUIPC_SV_SOCKET_SERVER_DESC socket_desc, int num_client) {
  if (socket_desc >= UIPC_SV_SOCKET_SERVER_MAX || num_client < 0 ||
      num_client >= UIPC_SV_SOCKET_MAX_CLIENT)
    return 0;
  return uipc_sv_socket_cb.server[socket_desc].conn_gen[num_client];
}

/* Common part of the two buffer sends. p_data points at the first byte to send. */
static BOOLEAN uipc_sv_socket_send_data(tUIPC_SV_SOCKET_SERVER_DESC socket_desc, int num_client,
                                        BT_HDR *p_msg, const UINT8 *p_data, const char *p_warn) {
  int req = p_msg->len;
  int sent = uipc_sv_socket_write(socket_desc, num_client, 0, p_data, req);
  if (sent < 0) {
    APPL_TRACE_ERROR("uipc_sv_socket_send_buf: uipc_sv_socket_write failed");
    p_msg->layer_specific = 1;
    return FALSE;
  }
  if (sent == req) {
    GKI_freebuf(p_msg);
    return TRUE;
  }
  APPL_TRACE_WARNING(p_warn, req, sent);
  p_msg->len = (UINT16)(p_msg->len - sent);
  p_msg->offset = (UINT16)(p_msg->offset + sent);
  p_msg->layer_specific = 0;
  return FALSE;
}

BOOLEAN uipc_sv_socket_send_buf(tUIPC_SV_SOCKET_SERVER_DESC socket_desc, int num_client,
                                BT_HDR *p_msg) {
  if (p_msg->len == 0) {
    GKI_freebuf(p_msg);
    return TRUE;
  }
  return uipc_sv_socket_send_data(socket_desc, num_client, p_msg,
                                  (const UINT8 *)(p_msg + 1) + p_msg->offset,
                                  "uipc_sv_socket_send_buf: partial req:%d sent:%d");
}

BOOLEAN uipc_sv_socket_send_pbuf(tUIPC_SV_SOCKET_SERVER_DESC socket_desc, int num_client,
                                 BT_HDR *p_msg) {
  if (p_msg->len == 0) {
    GKI_freebuf(p_msg);
    return TRUE;
  }
  const UINT8 *p_base;
  memcpy(&p_base, p_msg + 1, sizeof(p_base));
  if (p_base == NULL) {
    APPL_TRACE_ERROR("uipc_sv_socket_send_buf: uipc_sv_socket_write failed");
    p_msg->layer_specific = 1;
    return FALSE;
  }
  return uipc_sv_socket_send_data(socket_desc, num_client, p_msg, p_base + p_msg->offset,
                                  "uipc_sv_socket_send_buf: partial write req:%d sent:%d");
}

UINT32 uipc_sv_socket_read(tUIPC_SV_SOCKET_SERVER_DESC socket_desc, int num_client, UINT8 *p_buf,
                           UINT32 length, UINT16 *p_conn_gen) {
  if (p_conn_gen != NULL)
    *p_conn_gen = 0; /* no connection */
  if (length == 0) {
    APPL_TRACE_ERROR("uipc_sv_socket_read: length=0");
    return 0;
  }
  if (p_buf == NULL) {
    APPL_TRACE_ERROR("uipc_sv_socket_read: NULL pointer");
    return 0;
  }
  if (socket_desc >= UIPC_SV_SOCKET_SERVER_MAX) {
    APPL_TRACE_ERROR("uipc_sv_socket_read: bad socket %d", socket_desc);
    return 0;
  }
  if (num_client < 0 || num_client >= UIPC_SV_SOCKET_MAX_CLIENT) {
    APPL_TRACE_ERROR("uipc_sv_socket_read: bad num_client %d", num_client);
    return 0;
  }
  tUIPC_SV_SOCKET_SERVER *p = &uipc_sv_socket_cb.server[socket_desc];
  if (!p->in_use) {
    APPL_TRACE_ERROR("uipc_sv_socket_read: socket %d not running", socket_desc);
    return 0;
  }
  if (!(p->mode & UIPC_SV_SOCKET_MODE_NONBLOCK)) {
    APPL_TRACE_ERROR("uipc_sv_socket_read: not allowed (Socket Blocking)");
    return 0;
  }
  std::lock_guard<std::mutex> guard(uipc_sv_client_lock[socket_desc][num_client]);
  p->seen_gen[num_client] = p->conn_gen[num_client].load();
  if (p_conn_gen != NULL)
    *p_conn_gen = p->seen_gen[num_client];
  int fd = p->connectlist[num_client];
  if (fd == 0) {
    APPL_TRACE_ERROR("uipc_sv_socket_read: socket %d client %d not connected", socket_desc,
                     num_client);
    return 0;
  }
  ssize_t n = read(fd, p_buf, length);
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      APPL_TRACE_ERROR("uipc_sv_socket_read: write failed(%s)", strerror(errno));
    return 0;
  }
  return (UINT32)n;
}

BOOLEAN uipc_sv_socket_ioctl(tUIPC_SV_SOCKET_SERVER_DESC socket_desc, UINT32 request, void *param) {
  if (socket_desc >= UIPC_SV_SOCKET_SERVER_MAX) {
    APPL_TRACE_ERROR("uipc_sv_socket_ioctl: bad socket %d", socket_desc);
    return FALSE;
  }
  tUIPC_SV_SOCKET_SERVER *p = &uipc_sv_socket_cb.server[socket_desc];
  if (!p->in_use) {
    APPL_TRACE_ERROR("uipc_sv_socket_ioctl: socket %d not in use", socket_desc);
    return FALSE;
  }
  switch (request) {
    case UIPC_REQ_TX_READY:
      APPL_TRACE_DEBUG("uipc_sv_socket_ioctl: socket_desc %d UIPC_REQ_TX_READY", socket_desc);
      p->tx_ready_request = TRUE;
      break;
    case UIPC_REQ_RX_READY:
      APPL_TRACE_DEBUG("uipc_sv_socket_ioctl: socket %d UIPC_REQ_RX_READY", socket_desc);
      p->rx_ready_request = TRUE;
      break;
    case UIPC_READ_ERROR: {
      /* Whether the first slot's client has gone (its stream ended, or none is connected):
       * param (UINT16) 1, else 0. A read that found nothing tells the user no more than that
       * nothing was there. */
      if (param == NULL)
        return FALSE;
      UINT16 ended = 1;
      {
        std::lock_guard<std::mutex> guard(uipc_sv_client_lock[socket_desc][0]);
        p->seen_gen[0] = p->conn_gen[0].load();
        int fd = p->connectlist[0];
        if (fd != 0) {
          UINT8 b;
          ssize_t n = recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
          if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)))
            ended = 0;
        }
      }
      *(UINT16 *)param = ended;
      return TRUE;
    }
    case UIPC_RESET:
      APPL_TRACE_DEBUG("uipc_sv_socket_ioctl: socket %d UIPC_RESET", socket_desc);
      if ((p->mode & UIPC_SV_SOCKET_MODE_RX_MASK) == UIPC_SV_SOCKET_MODE_RX_USER) {
        /* The user's task reads and closes the clients: it lets them go itself. */
        p->user_drop = TRUE;
        uipc_sv_socket_notify_user(p);
        return TRUE;
      }
      /* The connection the user found gone or unfit is let go, not one that took its slot
       * since: the server thread may have closed it and accepted the next client before it
       * sees this request. param (UINT16, when given) names the first slot's connection, as a
       * read gave it, for a user that judges what it read in a later turn: what it met since
       * (a send to the slot's next client) does not change which connection goes. Else the
       * connection the user's last read, send or question about the client's end met. */
      for (int i = 0; i < UIPC_SV_SOCKET_MAX_CLIENT; i++)
        p->drop_gen[i] = p->seen_gen[i].load();
      if (param != NULL)
        p->drop_gen[0] = *(const UINT16 *)param;
      p->drop_request = TRUE;
      break;
    default:
      APPL_TRACE_ERROR("uipc_sv_socket_ioctl: bad request %d", (int)request);
      return FALSE;
  }
  UINT8 b = UIPC_SV_SOCKET_WAKE_IND;
  if (write(p->sockpair[1], &b, 1) != 1) {
    APPL_TRACE_ERROR("uipc_sv_socket_ioctl: write socketpair failed(%s)", strerror(errno));
    return FALSE;
  }
  return TRUE;
}

/* Closes one client socket under its slot lock. shutdown first ends any write blocked on it. */
static void uipc_sv_socket_close_client(int desc, tUIPC_SV_SOCKET_SERVER *p, int slot) {
  int fd = p->connectlist[slot];
  if (fd == 0)
    return;
  shutdown(fd, SHUT_RDWR);
  std::lock_guard<std::mutex> guard(uipc_sv_client_lock[desc][slot]);
  /* A user's task reading the clients may have closed it meanwhile. */
  if (p->connectlist[slot] != fd)
    return;
  close(fd);
  p->connectlist[slot] = 0;
  uipc_sv_socket_next_gen(&p->conn_gen[slot]);
}

static BT_HDR *uipc_sv_socket_evt_buf(UINT16 event, UINT16 layer_specific) {
  BT_HDR *p_msg = (BT_HDR *)GKI_getbuf(BT_HDR_SIZE);
  if (p_msg != NULL) {
    p_msg->event = event;
    p_msg->len = 0;
    p_msg->offset = 0;
    p_msg->layer_specific = layer_specific;
  }
  return p_msg;
}

static void uipc_sv_socket_deliver(tUIPC_SV_SOCKET_SERVER *p, BT_HDR *p_msg) {
  tUIPC_RCV_CBACK *p_cback = p->p_uipc_callback;
  if (p_cback != NULL)
    p_cback(p_msg);
  else
    GKI_freebuf(p_msg);
}

/* Tells the user that the slot's client has gone (event 2, layer_specific = the slot), on the
 * server thread. Without a buffer the departure is kept (the slot stays taken) and reported by
 * a later pass of the thread, before any new client of the slot. */
static void uipc_sv_socket_report_close(tUIPC_SV_SOCKET_SERVER *p, int slot) {
  BT_HDR *p_msg = uipc_sv_socket_evt_buf(UIPC_EVT_CLOSE, (UINT16)slot);
  if (p_msg == NULL) {
    if (!p->close_pending[slot])
      APPL_TRACE_ERROR("uipc_sv_socket_report_close: no buffer: departure of client %d kept", slot);
    p->close_pending[slot] = TRUE;
    return;
  }
  p->close_pending[slot] = FALSE;
  uipc_sv_socket_deliver(p, p_msg);
}

/* Closes a client's socket and tells the user. */
static void uipc_sv_socket_drop_client(int desc, tUIPC_SV_SOCKET_SERVER *p, int slot) {
  uipc_sv_socket_close_client(desc, p, slot);
  uipc_sv_socket_report_close(p, slot);
}

/* TRUE while a departure of the server's clients waits for a buffer. */
static BOOLEAN uipc_sv_socket_close_waits(const tUIPC_SV_SOCKET_SERVER *p) {
  for (BOOLEAN c : p->close_pending)
    if (c)
      return TRUE;
  return FALSE;
}

static BOOLEAN uipc_sv_socket_transient(int err) {
  return err == ECONNABORTED || err == EMFILE || err == ENFILE || err == EINTR || err == EAGAIN ||
         err == EWOULDBLOCK || err == ENOBUFS || err == ENOMEM || err == EPROTO;
}

static void uipc_sv_socket_handle_new_connection(int desc, tUIPC_SV_SOCKET_SERVER *p) {
  APPL_TRACE_DEBUG("uipc_sv_socket_handle_new_connection: p_sock_cb:%p", (void *)p);
  int fd = accept4(p->sock, NULL, NULL, SOCK_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    APPL_TRACE_ERROR("uipc_sv_socket_handle_new_connection accept fail");
    if (uipc_sv_socket_transient(err)) {
      /* Out of descriptors or memory: the pending connection stays and would wake select at
       * once; give the process a moment before trying again. */
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        struct timespec ts = {0, 10 * 1000 * 1000};
        nanosleep(&ts, NULL);
      }
      return;
    }
    exit(1);
  }
  /* A client slot holding 0 is free, so descriptor 0 is never used for a client. */
  if (fd == 0) {
    int nfd = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    close(fd);
    if (nfd < 0) {
      APPL_TRACE_ERROR("uipc_sv_socket_handle_new_connection accept fail");
      return;
    }
    fd = nfd;
  }
  APPL_TRACE_DEBUG("uipc_sv_socket_handle_new_connection: connection %d", fd);
  if (p->mode & UIPC_SV_SOCKET_MODE_NONBLOCK) {
    APPL_TRACE_DEBUG("uipc_sv_socket_handle_new_connection: set NonBlocking");
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
      perror(flags < 0 ? "fcntl(F_GETFL)" : "fcntl(F_SETFL)");
      close(fd);
      return;
    }
  } else {
    APPL_TRACE_DEBUG("uipc_sv_socket_handle_new_connection: leave Blocking");
  }

  int slot = -1;
  int connected = 0;
  for (int i = 0; i < UIPC_SV_SOCKET_MAX_CLIENT; i++) {
    /* A slot whose client's departure is not yet reported is still held. */
    if (p->connectlist[i] != 0 || p->close_pending[i])
      connected++;
    else if (slot < 0 && i < p->max_client)
      slot = i;
  }
  BOOLEAN user_reads = (p->mode & UIPC_SV_SOCKET_MODE_RX_MASK) == UIPC_SV_SOCKET_MODE_RX_USER;
  if (user_reads && connected < p->max_client && slot >= 0) {
    /* The user's task tells its user of the client when it next looks at the slots. */
    {
      std::lock_guard<std::mutex> guard(uipc_sv_client_lock[desc][slot]);
      p->connectlist[slot] = fd;
      uipc_sv_socket_next_gen(&p->conn_gen[slot]);
    }
    UIPC_SV_SOCKET_TEST_HOOK(UIPC_SV_SOCKET_HOOK_ACCEPT, slot);
    uipc_sv_socket_notify_user(p);
    return;
  }
  BT_HDR *p_msg = NULL;
  if (connected < p->max_client && slot >= 0) {
    p_msg = uipc_sv_socket_evt_buf(UIPC_EVT_OPEN, (UINT16)slot);
    if (p_msg == NULL)
      APPL_TRACE_ERROR("uipc_sv_socket_handle_new_connection: GKI_getbuf failed");
  } else {
    APPL_TRACE_ERROR("uipc_sv_socket_handle_new_connection: maximum client reached %d",
                     p->max_client);
  }
  if (p_msg == NULL) {
    APPL_TRACE_ERROR("uipc_sv_socket_handle_new_connection: %d refused", fd);
    close(fd);
    return;
  }
  APPL_TRACE_DEBUG("uipc_sv_socket_handle_new_connection: accepted %d client_num=%d", fd, slot);
  {
    std::lock_guard<std::mutex> guard(uipc_sv_client_lock[desc][slot]);
    p->connectlist[slot] = fd;
    uipc_sv_socket_next_gen(&p->conn_gen[slot]);
  }
  UIPC_SV_SOCKET_TEST_HOOK(UIPC_SV_SOCKET_HOOK_ACCEPT, slot);
  uipc_sv_socket_deliver(p, p_msg);
}

/* Returns TRUE when the stop byte was read. */
static BOOLEAN uipc_sv_socket_read_socks(tUIPC_SV_SOCKET_SERVER *p) {
  APPL_TRACE_DEBUG("uipc_sv_socket_read_socks: socketpair");
  UINT8 b;
  ssize_t n = read(p->sockpair[0], &b, 1);
  if (n != 1) {
    APPL_TRACE_ERROR("uipc_sv_socket_read_socks: socketpair failed(%d)", (int)n);
    return FALSE;
  }
  if (b == UIPC_SV_SOCKET_WAKE_STOP) {
    APPL_TRACE_DEBUG("uipc_sv_socket_read_socks: read Stop event");
    return TRUE;
  }
  if (b == UIPC_SV_SOCKET_WAKE_IND)
    APPL_TRACE_DEBUG("uipc_sv_socket_read_socks: read Ind event");
  else
    APPL_TRACE_ERROR("uipc_sv_socket_read_socks: read wrong data:0x%x", b);
  return FALSE;
}

/* Makes the receive-ready or transmit-ready report the user asked for (*p_request set). The
 * report's buffer is had before the request is taken: without one the request stays and FALSE
 * asks the thread to try again shortly, since the user reads or sends nothing more until the
 * report comes. */
static BOOLEAN uipc_sv_socket_ready_report(tUIPC_SV_SOCKET_SERVER *p, UINT16 event,
                                           std::atomic<BOOLEAN> *p_request) {
  BT_HDR *p_msg = uipc_sv_socket_evt_buf(event, 0);
  if (p_msg == NULL)
    return FALSE;
  if (p_request->exchange(FALSE)) {
    uipc_sv_socket_deliver(p, p_msg);
  } else {
    GKI_freebuf(p_msg);
    APPL_TRACE_ERROR("uipc_sv_socket_ready_report: event %d not asked for", event);
  }
  return TRUE;
}

/* Returns FALSE when no buffer was available (the data or the report waits). */
static BOOLEAN uipc_sv_socket_deal_with_data(int desc, tUIPC_SV_SOCKET_SERVER *p, int slot) {
  if ((p->mode & UIPC_SV_SOCKET_MODE_RX_MASK) == UIPC_SV_SOCKET_MODE_RX_NOTIFY) {
    /* A client that left reads as the end of its stream: it is closed and reported, rather
     * than announced as data the user would find empty again and again. */
    UINT8 b;
    ssize_t n = recv(p->connectlist[slot], &b, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      uipc_sv_socket_drop_client(desc, p, slot);
      return TRUE;
    }
    return uipc_sv_socket_ready_report(p, UIPC_EVT_RX_READY, &p->rx_ready_request);
  }
  BT_HDR *p_msg = (BT_HDR *)GKI_getbuf(BT_HDR_SIZE + UIPC_SV_SOCKET_RX_MAX);
  if (p_msg == NULL)
    return FALSE;
  int fd = p->connectlist[slot];
  ssize_t n;
  do {
    n = read(fd, (UINT8 *)(p_msg + 1), UIPC_SV_SOCKET_RX_MAX);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    GKI_freebuf(p_msg);
    return TRUE;
  }
  p_msg->offset = 0;
  p_msg->layer_specific = (UINT16)slot;
  if (n > 0) {
    p_msg->event = UIPC_EVT_RX_DATA;
    p_msg->len = (UINT16)n;
  } else {
    uipc_sv_socket_close_client(desc, p, slot);
    p_msg->event = UIPC_EVT_CLOSE;
    p_msg->len = 0;
  }
  uipc_sv_socket_deliver(p, p_msg);
  return TRUE;
}

/* Mode RX_USER: TRUE when every slot holds a client and one of them has left (its end of the
 * stream not yet read by the user's task). */
static BOOLEAN uipc_sv_socket_full_with_leaver(tUIPC_SV_SOCKET_SERVER *p) {
  struct pollfd fds[UIPC_SV_SOCKET_MAX_CLIENT];
  int n = 0;
  for (int i = 0; i < p->max_client; i++) {
    int fd = p->connectlist[i];
    if (fd == 0)
      return FALSE;
    fds[n++] = {fd, POLLRDHUP, 0};
  }
  if (poll(fds, (nfds_t)n, 0) <= 0)
    return FALSE;
  for (int i = 0; i < n; i++)
    if (fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))
      return TRUE;
  return FALSE;
}

/* Other modes: TRUE when every slot is held and the departure of one of their clients waits
 * for a buffer. A client that comes then waits to be accepted until it is reported. */
static BOOLEAN uipc_sv_socket_full_with_departure(tUIPC_SV_SOCKET_SERVER *p) {
  if (!uipc_sv_socket_close_waits(p))
    return FALSE;
  for (int i = 0; i < p->max_client; i++)
    if (p->connectlist[i] == 0 && !p->close_pending[i])
      return FALSE;
  return TRUE;
}

/* Milliseconds of the monotonic clock. */
static long long uipc_sv_socket_now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* Mode RX_USER: wakes the server thread after the user's task freed a slot. */
static void uipc_sv_socket_wake_thread(tUIPC_SV_SOCKET_SERVER *p) {
  UINT8 b = UIPC_SV_SOCKET_WAKE_IND;
  if (write(p->sockpair[1], &b, 1) != 1)
    APPL_TRACE_ERROR("uipc_sv_socket_wake_thread: socketpair write failed(%s)", strerror(errno));
}

static void *uipc_sv_socket_read_task(void *arg) {
  uintptr_t desc = (uintptr_t)arg;
  if (desc >= UIPC_SV_SOCKET_SERVER_MAX) {
    APPL_TRACE_ERROR("uipc_sv_socket_read_task: bad socket_desc %u", (unsigned)desc);
    return NULL;
  }
  APPL_TRACE_DEBUG("uipc_sv_socket_read_task: socket_desc:%u", (unsigned)desc);
  tUIPC_SV_SOCKET_SERVER *p = &uipc_sv_socket_cb.server[desc];
  uipc_sv_socket_thread_desc = (int)desc;

  /* The thread ends once it has read the stop byte (written after `disconnect` is set), so
   * the stopping caller never writes to a socket pair that is already closed. */
  BOOLEAN stop_read = FALSE;
  /* When the user's task is next woken to try again an event it kept (0: none kept). */
  long long user_retry_at = 0;
  for (;;) {
    if (stop_read && p->disconnect) {
      for (int i = 0; i < p->max_client; i++) {
        if (p->connectlist[i] != 0) {
          APPL_TRACE_DEBUG("uipc_sv_socket_read_task: closing Client Sock:%d",
                           (int)p->connectlist[i]);
          uipc_sv_socket_close_client((int)desc, p, i);
        }
      }
      close(p->sock);
      p->sock = -1;
      uipc_sv_socket_close_pair(p);
      p->in_use = FALSE;
      APPL_TRACE_DEBUG("uipc_sv_socket_read_task: exit");
      return NULL;
    }

    UINT8 rx_mode = p->mode & UIPC_SV_SOCKET_MODE_RX_MASK;
    FD_ZERO(&p->socks_rd);
    FD_ZERO(&p->socks_wr);
    /* A client that came while every slot is held by one that has already left waits to be
     * accepted until the user's task has closed that one (it wakes this thread then). */
    BOOLEAN hold_back = rx_mode == UIPC_SV_SOCKET_MODE_RX_USER
                            ? uipc_sv_socket_full_with_leaver(p)
                            : uipc_sv_socket_full_with_departure(p);
    if (!hold_back)
      FD_SET(p->sock, &p->socks_rd);
    FD_SET(p->sockpair[0], &p->socks_rd);
    p->highsock = p->sock > p->sockpair[0] ? p->sock : p->sockpair[0];
    /* In mode RX_USER the user's task watches the clients itself. */
    BOOLEAN watch_clients =
        rx_mode == 0 || (rx_mode == UIPC_SV_SOCKET_MODE_RX_NOTIFY && p->rx_ready_request);
    for (int i = 0; i < UIPC_SV_SOCKET_MAX_CLIENT; i++) {
      int fd = p->connectlist[i];
      if (fd != 0 && watch_clients) {
        FD_SET(fd, &p->socks_rd);
        if (fd > p->highsock)
          p->highsock = fd;
      }
    }
    int fd0 = p->connectlist[0];
    if ((p->mode & UIPC_SV_SOCKET_MODE_TX_NOTIFY) && p->tx_ready_request && fd0 != 0) {
      FD_SET(fd0, &p->socks_wr);
      if (fd0 > p->highsock)
        p->highsock = fd0;
    }

    /* While an event waits for a buffer, the thread looks again after a short while. The
     * user's task is woken UIPC_SV_SOCKET_RETRY_MS after it kept one, counted from then, so
     * that clients keeping this thread busy do not put the retry off. */
    long long retry_ms = UIPC_SV_SOCKET_RETRY_MS;
    if (p->user_retry) {
      long long now = uipc_sv_socket_now_ms();
      if (user_retry_at == 0)
        user_retry_at = now + UIPC_SV_SOCKET_RETRY_MS;
      retry_ms = user_retry_at > now ? user_retry_at - now : 0;
    }
    struct timeval retry_tv = {0, (suseconds_t)(retry_ms * 1000)};
    BOOLEAN retry = uipc_sv_socket_close_waits(p) || p->user_retry;
    int r = select(p->highsock + 1, &p->socks_rd, &p->socks_wr, NULL, retry ? &retry_tv : NULL);
    if (r < 0) {
      if (errno == EINTR)
        continue;
      APPL_TRACE_ERROR("uipc_sv_socket_read_task: select failed (%d)", errno);
      return NULL;
    }
    /* A departure kept for want of a buffer goes out first: before anything else of this
     * pass, and before the next client of its slot. */
    for (int i = 0; i < UIPC_SV_SOCKET_MAX_CLIENT; i++)
      if (p->close_pending[i])
        uipc_sv_socket_report_close(p, i);
    if (user_retry_at != 0 && uipc_sv_socket_now_ms() >= user_retry_at) {
      user_retry_at = 0;
      if (p->user_retry.exchange(FALSE))
        uipc_sv_socket_notify_user(p);
    }
    if (r == 0)
      continue;

    if (FD_ISSET(p->sockpair[0], &p->socks_rd)) {
      if (uipc_sv_socket_read_socks(p))
        stop_read = TRUE;
      if (stop_read && p->disconnect)
        continue;
    }
    if (p->drop_request.exchange(FALSE)) {
      for (int i = 0; i < UIPC_SV_SOCKET_MAX_CLIENT; i++)
        if (p->connectlist[i] != 0 && p->conn_gen[i] == p->drop_gen[i])
          uipc_sv_socket_drop_client((int)desc, p, i);
    }
    /* The clients are read before a new one is accepted: one that left in the same pass gives
     * up its slot (its departure reported first) instead of the newcomer being turned away. */
    BOOLEAN starved = FALSE;
    for (int i = 0; i < UIPC_SV_SOCKET_MAX_CLIENT; i++) {
      int fd = p->connectlist[i];
      if (fd != 0 && FD_ISSET(fd, &p->socks_rd) && fd != p->sock) {
        if (!uipc_sv_socket_deal_with_data((int)desc, p, i))
          starved = TRUE;
      }
    }
    if (FD_ISSET(p->sock, &p->socks_rd) &&
        !(rx_mode == UIPC_SV_SOCKET_MODE_RX_USER ? uipc_sv_socket_full_with_leaver(p)
                                                 : uipc_sv_socket_full_with_departure(p)))
      uipc_sv_socket_handle_new_connection((int)desc, p);
    fd0 = p->connectlist[0];
    if ((p->mode & UIPC_SV_SOCKET_MODE_TX_NOTIFY) && fd0 != 0 && FD_ISSET(fd0, &p->socks_wr)) {
      if (!uipc_sv_socket_ready_report(p, UIPC_EVT_TX_READY, &p->tx_ready_request))
        starved = TRUE;
    }
    if (starved) {
      /* No pool buffer: the data or the report waits; retry shortly rather than spin. */
      struct timespec ts = {0, 5 * 1000 * 1000};
      nanosleep(&ts, NULL);
    }
  }
}

/* Mode RX_USER. */

int uipc_sv_socket_user_fds(tUIPC_SV_SOCKET_SERVER_DESC socket_desc, struct pollfd *p_fds,
                            int max) {
  if (socket_desc >= UIPC_SV_SOCKET_SERVER_MAX || p_fds == NULL || max < UIPC_SV_SOCKET_USER_FDS)
    return 0;
  tUIPC_SV_SOCKET_SERVER *p = &uipc_sv_socket_cb.server[socket_desc];
  if (!p->in_use || (p->mode & UIPC_SV_SOCKET_MODE_RX_MASK) != UIPC_SV_SOCKET_MODE_RX_USER ||
      p->notice_fd < 0)
    return 0;
  p_fds[0] = {p->notice_fd, POLLIN, 0};
  for (int i = 0; i < UIPC_SV_SOCKET_MAX_CLIENT; i++) {
    /* Only the connection the user was told of: a slot whose departure is not yet reported
     * may already hold the next client, which is not read before it is announced. */
    int fd = p->connectlist[i];
    if (p->user_gen[i] == 0 || p->conn_gen[i] != p->user_gen[i])
      fd = 0;
    p_fds[1 + i] = {fd != 0 ? fd : -1, POLLIN, 0};
  }
  return UIPC_SV_SOCKET_USER_FDS;
}

/* Tells the user of a slot's new client or of its departure, on the user's task, and records
 * the connection the user now knows of (0 after a departure). FALSE when no buffer could be
 * had: nothing changes, and the server thread wakes the task to try again shortly (the user's
 * mailbox, served by the same task, is what frees the buffers). */
static BOOLEAN uipc_sv_socket_user_event(tUIPC_SV_SOCKET_SERVER *p, UINT16 event, int slot,
                                         UINT16 gen) {
  BT_HDR *p_msg = uipc_sv_socket_evt_buf(event, (UINT16)slot);
  if (p_msg == NULL) {
    if (!p->user_retry.exchange(TRUE)) {
      APPL_TRACE_ERROR("uipc_sv_socket_user_serve: no buffer: event %d of client %d kept", event,
                       slot);
      uipc_sv_socket_wake_thread(p);
    }
    return FALSE;
  }
  /* The callback may ask which connection the event is about: the new one, or the one gone. */
  if (event == UIPC_EVT_OPEN)
    p->user_gen[slot] = gen;
  uipc_sv_socket_deliver(p, p_msg);
  if (event == UIPC_EVT_CLOSE)
    p->user_gen[slot] = 0;
  return TRUE;
}

/* Reads what one client sent, on the user's task, under the slot's lock so that the socket is
 * never closed under the read. Returns FALSE when the client has gone (its socket then closed
 * here, unless the server had already let it go). */
static BOOLEAN uipc_sv_socket_user_read(int desc, tUIPC_SV_SOCKET_SERVER *p, int slot,
                                        tUIPC_SV_SOCKET_DATA_CBACK *p_data) {
  UINT8 buf[UIPC_SV_SOCKET_RX_MAX];
  ssize_t n;
  {
    std::lock_guard<std::mutex> guard(uipc_sv_client_lock[desc][slot]);
    int fd = p->connectlist[slot];
    if (fd == 0 || p->conn_gen[slot] != p->user_gen[slot])
      return FALSE;
    do {
      n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return TRUE;
    if (n <= 0) {
      shutdown(fd, SHUT_RDWR);
      close(fd);
      p->connectlist[slot] = 0;
      uipc_sv_socket_next_gen(&p->conn_gen[slot]);
    }
  }
  if (n <= 0) {
    uipc_sv_socket_wake_thread(p);
    return FALSE;
  }
  if (p_data != NULL)
    p_data(slot, buf, (int)n);
  /* What a client sends may carry keys: the bytes read do not stay on the stack. */
  explicit_bzero(buf, (size_t)n);
  return TRUE;
}

void uipc_sv_socket_user_serve(tUIPC_SV_SOCKET_SERVER_DESC socket_desc, const struct pollfd *p_fds,
                               int nfds, tUIPC_SV_SOCKET_DATA_CBACK *p_data) {
  if (socket_desc >= UIPC_SV_SOCKET_SERVER_MAX)
    return;
  tUIPC_SV_SOCKET_SERVER *p = &uipc_sv_socket_cb.server[socket_desc];
  if (!p->in_use || (p->mode & UIPC_SV_SOCKET_MODE_RX_MASK) != UIPC_SV_SOCKET_MODE_RX_USER)
    return;
  int desc = (int)socket_desc;
  if (p_fds != NULL && nfds > 0 && p_fds[0].revents != 0) {
    UINT64 count;
    (void)!read(p->notice_fd, &count, sizeof(count));
  }
  uipc_sv_socket_user_event_gens = p->user_gen;
  if (p->user_drop.exchange(FALSE)) {
    for (int i = 0; i < UIPC_SV_SOCKET_MAX_CLIENT; i++) {
      std::lock_guard<std::mutex> guard(uipc_sv_client_lock[desc][i]);
      int fd = p->connectlist[i];
      /* Only the clients the user was told of: one that came since is not the user's to let
       * go (it is told of below). */
      if (fd != 0 && p->user_gen[i] != 0 && p->conn_gen[i] == p->user_gen[i]) {
        shutdown(fd, SHUT_RDWR);
        close(fd);
        p->connectlist[i] = 0;
        uipc_sv_socket_next_gen(&p->conn_gen[i]);
      }
    }
    uipc_sv_socket_wake_thread(p);
  }
  for (int i = 0; i < UIPC_SV_SOCKET_MAX_CLIENT; i++) {
    int fd;
    UINT16 gen;
    {
      std::lock_guard<std::mutex> guard(uipc_sv_client_lock[desc][i]);
      fd = p->connectlist[i];
      gen = p->conn_gen[i];
    }
    /* The connection the user knows has gone: it hears of that before of the next one, and
     * nothing of the slot goes on until it has (a departure is never dropped). */
    if (p->user_gen[i] != 0 && (fd == 0 || gen != p->user_gen[i]) &&
        !uipc_sv_socket_user_event(p, UIPC_EVT_CLOSE, i, 0))
      continue;
    BOOLEAN ready = FALSE;
    if (p->user_gen[i] == 0 && fd != 0) {
      if (!uipc_sv_socket_user_event(p, UIPC_EVT_OPEN, i, gen))
        continue;
      ready = TRUE; /* bytes sent before the user waited on the socket */
    } else if (p->user_gen[i] != 0 && p_fds != NULL && nfds > 1 + i && p_fds[1 + i].fd == fd &&
               p_fds[1 + i].revents != 0) {
      ready = TRUE;
    }
    /* A client found gone here is reported now, or by a later pass when no buffer is free. */
    if (ready && !uipc_sv_socket_user_read(desc, p, i, p_data))
      uipc_sv_socket_user_event(p, UIPC_EVT_CLOSE, i, 0);
  }
  uipc_sv_socket_user_event_gens = NULL;
}
