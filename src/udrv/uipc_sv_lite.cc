/* The lite channel (IPC channel 1): frames to and from the lite stack through the Bluetooth
 * USB driver's lite file, "<driver dir><serial device base name>/lite". Each frame is a
 * little-endian length (2 + payload), the BT_HDR event code and the payload. A reader thread
 * "UIPC Lite" reassembles incoming frames into pool buffers and hands each whole frame to the
 * callback given at open; sends and the close run in the stack task. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "disp/hcidisp.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "udrv/uipc_int.h"
#include "udrv/uipc_thread.h"
#include "udrv/userial.h"

#define UIPC_LITE_HDR_LEN 4
/* The driver file's path: at most this many characters. */
#define UIPC_LITE_PATH_MAX 39
/* Pools of the frames that have one. */
#define UIPC_LITE_EVT_POOL_ID 2
#define UIPC_LITE_ACL_POOL_ID 3
#define UIPC_LITE_SCO_POOL_ID 6
/* The largest buffer GKI_getbuf hands out, for the frames of the other events: that of the
 * largest public pool (pools 5 and up give buffers only to callers that name them). */
#define UIPC_LITE_MAX_GETBUF_SIZE GKI_BUF4_SIZE
static_assert(GKI_BUF4_SIZE >= GKI_BUF0_SIZE && GKI_BUF4_SIZE >= GKI_BUF1_SIZE &&
                  GKI_BUF4_SIZE >= GKI_BUF2_SIZE && GKI_BUF4_SIZE >= GKI_BUF3_SIZE,
              "pool 4 is the largest public pool");
/* How often a received frame that found no buffer looks for one again. */
#define UIPC_LITE_BUF_WAIT_MS 10

typedef struct {
  std::atomic<int> fd;
  std::atomic<tUIPC_RCV_CBACK *> p_cback;
  tTHREAD thread;
  BT_HDR *p_rx_msg;
  UINT8 rx_header[UIPC_LITE_HDR_LEN];
  UINT8 rx_header_len;
  UINT16 rx_len;
  int sockpair[2];
  /* Beyond the frame state: payload bytes of a frame too big for its buffer, still to be
   * read and dropped, and whether a reader thread still runs. */
  UINT16 rx_discard;
  /* A frame waits for a buffer (its wait traced once). */
  BOOLEAN rx_buf_wait;
  std::atomic<BOOLEAN> reader_running;
  /* The driver file of the running reader, set before it starts; fd is -1 once closed. */
  int reader_fd;
  /* The reader's life: a close returns once the reader has left the user's callback. */
  tUIPC_THREAD_LIFE life;
} tUIPC_SV_LITE_CB;

static tUIPC_SV_LITE_CB uipc_sv_lite_cb;

#ifdef ZIVO_TEST_HOOKS
/* Test builds: a function the reader calls just before each wait, so that a test can close the
 * channel between the reader's check of the file and its wait. */
static std::atomic<void (*)(void)> uipc_sv_lite_test_hook;
void uipc_sv_lite_set_test_hook(void (*p_hook)(void)) {
  uipc_sv_lite_test_hook = p_hook;
}
#endif

static const char *uipc_sv_lite_driver_dir = "/proc/driver/btusb/";

#ifdef ZIVO_TEST_HOOKS
/* Test builds: the driver directory may be replaced by a temporary one. */
static char uipc_sv_lite_test_dir[UIPC_LITE_PATH_MAX + 1];
void uipc_sv_lite_set_driver_dir(const char *p_dir) {
  snprintf(uipc_sv_lite_test_dir, sizeof(uipc_sv_lite_test_dir), "%s", p_dir);
  uipc_sv_lite_driver_dir = uipc_sv_lite_test_dir;
}
#endif

static const char *uipc_sv_lite_evt_name(UINT16 event) {
  switch (event) {
    case 0x1000:
      return "BT_EVT_TO_BTU_HCI_EVT";
    case 0x1200:
      return "BT_EVT_TO_BTU_HCI_SCO";
    case 0x2000:
      return "BT_EVT_TO_LM_HCI_CMD";
    case 0x2100:
      return "BT_EVT_TO_LM_HCI_ACL";
    case 0x2C00:
      return "BT_EVT_TO_LM_DIAG";
    case 0x9000:
      return "BT_EVT_BTU_IPC_LOGMSG_EVT";
    case 0x9001:
      return "BT_EVT_BTU_IPC_ACL_EVT";
    case 0x9002:
      return "BT_EVT_BTU_IPC_BTU_EVT";
    case 0x9003:
      return "BT_EVT_BTU_IPC_L2C_EVT";
    case 0x9004:
      return "BT_EVT_BTU_IPC_L2C_MSG_EVT";
    case 0x9005:
      return "BT_EVT_BTU_IPC_BTM_EVT";
    case 0x9006:
      return "BT_EVT_BTU_IPC_AVDT_EVT";
    case 0x9007:
      return "BT_EVT_BTU_IPC_SLIP_EVT";
    case 0x9008:
      return "BT_EVT_BTU_IPC_MGMT_EVT";
    case 0x9009:
      return "BT_EVT_BTU_IPC_BTTRC_EVT";
    case 0x900A:
      return "BT_EVT_BTU_IPC_BURST_EVT";
    default:
      return "Unknown";
  }
}

static void close_fd(int *p_fd) {
  if (*p_fd >= 0)
    close(*p_fd);
  *p_fd = -1;
}

/* Writes the whole block; FALSE with errno set on failure. */
static BOOLEAN write_all(int fd, const UINT8 *p, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, p, len);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      if (errno == EAGAIN) {
        fd_set wfds;
        FD_ZERO(&wfds);
        FD_SET(fd, &wfds);
        select(fd + 1, NULL, &wfds, NULL, NULL);
        continue;
      }
      return FALSE;
    }
    p += n;
    len -= (size_t)n;
  }
  return TRUE;
}

void uipc_sv_lite_init(void) {
  uipc_sv_lite_cb.fd = -1;
  uipc_sv_lite_cb.p_cback = NULL;
  uipc_sv_lite_cb.p_rx_msg = NULL;
  uipc_sv_lite_cb.rx_header_len = 0;
  uipc_sv_lite_cb.rx_len = 0;
  uipc_sv_lite_cb.rx_discard = 0;
  uipc_sv_lite_cb.rx_buf_wait = FALSE;
  uipc_sv_lite_cb.sockpair[0] = uipc_sv_lite_cb.sockpair[1] = -1;
}

/* ---- Reader ---- */

/* The buffer of a frame whose header is complete; NULL without one. *p_too_big is set when no
 * buffer the frame may get can hold it (its event's pool, or for the other events the largest
 * public pool): such a frame would wait for good, holding every frame after it. */
static BT_HDR *uipc_sv_lite_alloc(UINT16 event, UINT16 payload_len, BOOLEAN *p_too_big) {
  int pool = -1;
  switch (event) {
    case 0x1000:
      pool = UIPC_LITE_EVT_POOL_ID;
      break;
    case 0x9001:
      pool = UIPC_LITE_ACL_POOL_ID;
      break;
    case 0x2200:
      pool = UIPC_LITE_SCO_POOL_ID;
      break;
  }
  UINT32 need = (UINT32)payload_len + sizeof(BT_HDR);
  UINT32 room = pool >= 0 ? GKI_get_pool_bufsize((UINT8)pool) : UIPC_LITE_MAX_GETBUF_SIZE;
  *p_too_big = need > room;
  if (*p_too_big)
    return NULL;
  BT_HDR *p = (BT_HDR *)(pool >= 0 ? GKI_getpoolbuf((UINT8)pool) : GKI_getbuf((UINT16)need));
  if (p != NULL) {
    p->event = event;
    p->len = 0;
    p->offset = 0;
    p->layer_specific = 0;
  }
  return p;
}

/* A whole frame: to the decoders as received, then to the callback, which owns it. */
static void uipc_sv_lite_deliver(void) {
  tUIPC_SV_LITE_CB *p_cb = &uipc_sv_lite_cb;
  BT_HDR *p_msg = p_cb->p_rx_msg;
  p_cb->p_rx_msg = NULL;
  p_cb->rx_header_len = 0;
  APPL_TRACE_DEBUG("uipc_sv_lite_read_task Full buffer Event=%s (0x%X) length=%d received",
                   uipc_sv_lite_evt_name(p_msg->event), p_msg->event, p_msg->len);
  switch (p_msg->event) {
    case 0x1000:
      DispHciEvt(p_msg);
      break;
    case 0x2200:
      DispHciScoData(p_msg, TRUE);
      break;
    case 0x2C00:
      DispLMDiagEvent(p_msg);
      break;
    case 0x9001:
      DispHciAclData(p_msg, TRUE);
      DispL2CCmd(p_msg, TRUE);
      break;
  }
  tUIPC_RCV_CBACK *cb = p_cb->p_cback.load();
  if (cb != NULL)
    cb(p_msg);
  else
    GKI_freebuf(p_msg);
}

/* TRUE while a frame whose header has been read waits for a buffer: its payload stays in the
 * driver file until one is free (the reader looks again every UIPC_LITE_BUF_WAIT_MS). */
static BOOLEAN uipc_sv_lite_waits_for_buffer(void) {
  tUIPC_SV_LITE_CB *p_cb = &uipc_sv_lite_cb;
  return p_cb->rx_header_len == UIPC_LITE_HDR_LEN && p_cb->p_rx_msg == NULL &&
         p_cb->rx_discard == 0;
}

/* The header of a frame is complete: takes a buffer for its payload. A frame that finds none
 * is not dropped: it waits, and this is called again. FALSE ends the reader. */
static BOOLEAN uipc_sv_lite_begin_frame(void) {
  tUIPC_SV_LITE_CB *p_cb = &uipc_sv_lite_cb;
  UINT16 length = (UINT16)(p_cb->rx_header[0] | (p_cb->rx_header[1] << 8));
  UINT16 event = (UINT16)(p_cb->rx_header[2] | (p_cb->rx_header[3] << 8));
  if (length < 2) {
    /* No room for the event field: the stream cannot be followed any further. */
    APPL_TRACE_ERROR("uipc_sv_lite_read_task bad frame length %d", length);
    return FALSE;
  }
  p_cb->rx_len = (UINT16)(length - 2);
  BOOLEAN too_big;
  p_cb->p_rx_msg = uipc_sv_lite_alloc(event, p_cb->rx_len, &too_big);
  if (too_big) {
    APPL_TRACE_ERROR("uipc_sv_lite_read_task Event=0x%x len=%d too long: dropped", event,
                     p_cb->rx_len);
    p_cb->rx_discard = p_cb->rx_len;
    p_cb->rx_len = 0;
    if (p_cb->rx_discard == 0)
      p_cb->rx_header_len = 0;
    return TRUE;
  }
  if (p_cb->p_rx_msg == NULL) {
    if (!p_cb->rx_buf_wait)
      APPL_TRACE_ERROR("uipc_sv_lite_read_task no buffer for Event=0x%x len=%d: waiting", event,
                       p_cb->rx_len + 8);
    p_cb->rx_buf_wait = TRUE;
    return TRUE;
  }
  p_cb->rx_buf_wait = FALSE;
  if (p_cb->rx_len == 0)
    uipc_sv_lite_deliver();
  return TRUE;
}

/* One read of the driver file for the frame in progress. FALSE ends the reader. */
static BOOLEAN uipc_sv_lite_read_step(int fd) {
  tUIPC_SV_LITE_CB *p_cb = &uipc_sv_lite_cb;
  if (p_cb->rx_header_len < UIPC_LITE_HDR_LEN) {
    ssize_t n =
        read(fd, p_cb->rx_header + p_cb->rx_header_len, UIPC_LITE_HDR_LEN - p_cb->rx_header_len);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      return TRUE;
    if (n < 0) {
      APPL_TRACE_ERROR("uipc_sv_lite_read_task Header read error. errno=%d", errno);
      return FALSE;
    }
    if (n == 0) {
      /* Readable with nothing to read: the peer is gone. */
      APPL_TRACE_ERROR("uipc_sv_lite_read_task: end of file");
      return FALSE;
    }
    p_cb->rx_header_len = (UINT8)(p_cb->rx_header_len + n);
    if (p_cb->rx_header_len < UIPC_LITE_HDR_LEN)
      return TRUE;
    return uipc_sv_lite_begin_frame();
  }
  if (uipc_sv_lite_waits_for_buffer())
    return uipc_sv_lite_begin_frame();

  if (p_cb->rx_discard > 0) {
    UINT8 scratch[256];
    size_t want = p_cb->rx_discard < sizeof(scratch) ? p_cb->rx_discard : sizeof(scratch);
    ssize_t n = read(fd, scratch, want);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      return TRUE;
    if (n <= 0) {
      APPL_TRACE_ERROR("uipc_sv_lite_read_task Payload read error. errno=%d", n < 0 ? errno : 0);
      return FALSE;
    }
    p_cb->rx_discard = (UINT16)(p_cb->rx_discard - n);
    if (p_cb->rx_discard == 0)
      p_cb->rx_header_len = 0;
    return TRUE;
  }

  BT_HDR *p_msg = p_cb->p_rx_msg;
  UINT8 *p = (UINT8 *)(p_msg + 1) + p_msg->offset + p_msg->len;
  ssize_t n = read(fd, p, p_cb->rx_len);
  if (n < 0 && (errno == EINTR || errno == EAGAIN))
    return TRUE;
  if (n <= 0) {
    APPL_TRACE_ERROR("uipc_sv_lite_read_task Payload read error. errno=%d", n < 0 ? errno : 0);
    return FALSE;
  }
  p_msg->len = (UINT16)(p_msg->len + n);
  p_cb->rx_len = (UINT16)(p_cb->rx_len - n);
  if (p_cb->rx_len == 0)
    uipc_sv_lite_deliver();
  return TRUE;
}

static void *uipc_sv_lite_read_task(void *arg) {
  tUIPC_SV_LITE_CB *p_cb = &uipc_sv_lite_cb;
  /* The driver file and the socket pair this reader was started with (a later open makes its
   * own). The file is the reader's to close: a close only takes it from the control block and
   * writes the stop byte, so the reader never waits on a descriptor that was closed (or, worse,
   * reused by another open) under it. */
  uintptr_t a = (uintptr_t)arg;
  int sock_rd = (int)(a & 0xFFFF), sock_wr = (int)((a >> 16) & 0xFFFF);
  const int fd = p_cb->reader_fd;
  for (;;) {
    if (p_cb->fd.load() != fd) {
      /* Closed before this reader first waited, or while it was reading. */
      APPL_TRACE_DEBUG("uipc_sv_lite_read_task: channel closed. Stop Read Thread");
      break;
    }
#ifdef ZIVO_TEST_HOOKS
    if (void (*p_hook)(void) = uipc_sv_lite_test_hook.load())
      p_hook();
#endif
    fd_set rfds;
    FD_ZERO(&rfds);
    FD_SET(fd, &rfds);
    FD_SET(sock_rd, &rfds);
    /* A frame waiting for a buffer is tried again after a while, readable or not. */
    BOOLEAN waiting = uipc_sv_lite_waits_for_buffer();
    struct timeval wait_tv = {0, UIPC_LITE_BUF_WAIT_MS * 1000};
    int r = select((fd > sock_rd ? fd : sock_rd) + 1, &rfds, NULL, NULL, waiting ? &wait_tv : NULL);
    if (r < 0) {
      if (errno == EINTR)
        continue;
      APPL_TRACE_ERROR("uipc_sv_lite_read_task: select failed (%d)", errno);
      break;
    }
    if (FD_ISSET(sock_rd, &rfds)) {
      APPL_TRACE_DEBUG("uipc_sv_lite_read_task: Socketpair indication. Stop Read Thread");
      break;
    }
    if ((waiting || FD_ISSET(fd, &rfds)) && !uipc_sv_lite_read_step(fd))
      break;
  }
  /* Ending by itself, the reader closes the channel; after uipc_sv_lite_close the channel is
   * already closed (the control block no longer holds this file). */
  int expected = fd;
  if (p_cb->fd.compare_exchange_strong(expected, -1)) {
    p_cb->p_cback = NULL;
    /* Nobody will write the stop byte: the writing end is the reader's to close. */
    close(sock_wr);
  }
  close(fd);
  if (p_cb->p_rx_msg != NULL) {
    GKI_freebuf(p_cb->p_rx_msg);
    p_cb->p_rx_msg = NULL;
  }
  p_cb->rx_header_len = 0;
  p_cb->rx_len = 0;
  p_cb->rx_discard = 0;
  p_cb->rx_buf_wait = FALSE;
  close(sock_rd);
  p_cb->reader_running = FALSE;
  return NULL;
}

/* ---- Open, close, send ---- */
BOOLEAN uipc_sv_lite_open(tUIPC_CH_ID channel_id, tUIPC_RCV_CBACK *p_cback) {
  tUIPC_SV_LITE_CB *p_cb = &uipc_sv_lite_cb;
  if (p_cback == NULL) {
    APPL_TRACE_ERROR("uipc_sv_lite_open fail p_cback NULL");
    return FALSE;
  }
  if (channel_id != UIPC_CH_ID_LITE) {
    APPL_TRACE_ERROR("uipc_sv_lite_open wrong ChannelId:%d", channel_id);
    return FALSE;
  }
  /* A reader stopped by a close just before may still be leaving: give it a moment. */
  for (int i = 0; i < 100 && p_cb->fd == -1 && p_cb->reader_running; i++)
    GKI_delay(10);
  if (p_cb->fd != -1 || p_cb->reader_running) {
    APPL_TRACE_ERROR("uipc_sv_lite_open ChannelId:%d already open", channel_id);
    return FALSE;
  }
  int sp[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) < 0) {
    APPL_TRACE_ERROR("uipc_sv_lite_open: socketpair failed");
    return FALSE;
  }
  p_cb->sockpair[0] = sp[0];
  p_cb->sockpair[1] = sp[1];

  const char *p_dev = userial_get_dev_name();
  const char *p_slash = strrchr(p_dev, '/');
  char path[UIPC_LITE_PATH_MAX + 1];
  int fd = -1;
  if (p_slash == NULL) {
    APPL_TRACE_ERROR("uipc_sv_lite_open: no '/' found in device %s", p_dev);
  } else if (p_slash[1] == '\0') {
    APPL_TRACE_ERROR("uipc_sv_lite_open: no device after last '/' found in device %s", p_dev);
  } else if (snprintf(path, sizeof(path), "%s%s%s", uipc_sv_lite_driver_dir, p_slash + 1, "/lite") >
             UIPC_LITE_PATH_MAX) {
    /* A cut path would name another file. */
    APPL_TRACE_ERROR("uipc_sv_lite_open: path too long for device %s", p_dev);
  } else {
    APPL_TRACE_DEBUG("uipc_sv_lite_open filename=%s", path);
    fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
      APPL_TRACE_ERROR("open failed errno=%d ", errno);
  }
  if (fd >= 0) {
    p_cb->p_rx_msg = NULL;
    p_cb->rx_header_len = 0;
    p_cb->rx_len = 0;
    p_cb->rx_discard = 0;
    p_cb->rx_buf_wait = FALSE;
    p_cb->p_cback = p_cback;
    p_cb->fd = fd;
    p_cb->reader_running = TRUE;
    p_cb->reader_fd = fd;
    uintptr_t arg = (uintptr_t)(sp[0] & 0xFFFF) | ((uintptr_t)(sp[1] & 0xFFFF) << 16);
    if (sp[0] <= 0xFFFF && sp[1] <= 0xFFFF &&
        uipc_thread_start(&p_cb->life, uipc_sv_lite_read_task, "UIPC Lite", &p_cb->thread,
                          (void *)arg) == 0)
      return TRUE;
    APPL_TRACE_ERROR("uipc_sv_lite_open: reader thread not started");
    p_cb->reader_running = FALSE;
    p_cb->fd = -1;
    p_cb->p_cback = NULL;
    close(fd);
  }
  close_fd(&p_cb->sockpair[0]);
  close_fd(&p_cb->sockpair[1]);
  return FALSE;
}

void uipc_sv_lite_close(tUIPC_CH_ID channel_id) {
  tUIPC_SV_LITE_CB *p_cb = &uipc_sv_lite_cb;
  if (channel_id != UIPC_CH_ID_LITE) {
    APPL_TRACE_ERROR("uipc_sv_lite_close wrong ChannelId:%d", channel_id);
    return;
  }
  int fd = p_cb->fd.exchange(-1);
  if (fd == -1) {
    APPL_TRACE_ERROR("uipc_sv_lite_close ChannelId:%d already closed", channel_id);
    return;
  }
  APPL_TRACE_DEBUG("uipc_sv_lite_close");
  p_cb->p_cback = NULL;
  /* The reader closes the file on its way out, woken by the stop byte. The writing end of the
   * socket pair is ours to close once the stop byte is written (a reader that has already left
   * makes the write fail quietly). */
  UINT8 stop = 0;
  if (send(p_cb->sockpair[1], &stop, 1, MSG_NOSIGNAL) != 1 && errno != EPIPE)
    APPL_TRACE_ERROR("uipc_sv_lite_close: socketpair write failed");
  close_fd(&p_cb->sockpair[1]);
  /* No frame reaches the user after the close: a callback under way is waited for (unless the
   * close comes from it, on the reader itself, which then leaves on return). */
  uipc_thread_wait_end(&p_cb->life);
}

/* Writes one frame: the header, then the payload. */
static BOOLEAN uipc_sv_lite_write(const char *p_fn, int fd, UINT16 event, const UINT8 *p,
                                  UINT16 len) {
  UINT16 flen = (UINT16)(len + 2);
  UINT8 hdr[UIPC_LITE_HDR_LEN] = {(UINT8)flen, (UINT8)(flen >> 8), (UINT8)event,
                                  (UINT8)(event >> 8)};
  if (!write_all(fd, hdr, sizeof(hdr))) {
    APPL_TRACE_ERROR("%s Header write error errno=%d", p_fn, errno);
    return FALSE;
  }
  if (len > 0 && !write_all(fd, p, len)) {
    APPL_TRACE_ERROR("%s Payload write error errno=%d", p_fn, errno);
    return FALSE;
  }
  return TRUE;
}

BOOLEAN uipc_sv_lite_send(tUIPC_CH_ID channel_id, UINT16 msg_evt, UINT8 *p_buf, UINT16 msg_len) {
  APPL_TRACE_DEBUG("uipc_sv_lite_send ChannelId:%d length=%d Event=%s (0x%X)", channel_id, msg_len,
                   uipc_sv_lite_evt_name(msg_evt), msg_evt);
  if (channel_id != UIPC_CH_ID_LITE) {
    APPL_TRACE_ERROR("uipc_sv_lite_send wrong ChannelId:%d", channel_id);
    return FALSE;
  }
  int fd = uipc_sv_lite_cb.fd.load();
  if (fd == -1) {
    APPL_TRACE_ERROR("uipc_sv_lite_send ChannelId:%d not opened", channel_id);
    return FALSE;
  }
  /* The frame's length field must hold the payload and the event. */
  if (msg_len > 0xFFFD || (msg_len > 0 && p_buf == NULL))
    return FALSE;
  return uipc_sv_lite_write("uipc_sv_lite_send", fd, msg_evt, p_buf, msg_len);
}

BOOLEAN uipc_sv_lite_send_buf(tUIPC_CH_ID channel_id, BT_HDR *p_msg) {
  APPL_TRACE_DEBUG("uipc_sv_lite_send_buf ChannelId:%d length=%d Event=%s (0x%X)", channel_id,
                   p_msg->len, uipc_sv_lite_evt_name(p_msg->event), p_msg->event);
  BOOLEAN ok = FALSE;
  int fd = uipc_sv_lite_cb.fd.load();
  if (channel_id != UIPC_CH_ID_LITE) {
    APPL_TRACE_ERROR("uipc_sv_lite_send_buf wrong ChannelId:%d", channel_id);
  } else if (fd == -1) {
    APPL_TRACE_ERROR("uipc_sv_lite_send_buf ChannelId:%d not opened", channel_id);
  } else if (p_msg->len <= 0xFFFD) {
    switch (p_msg->event) {
      case 0x2000:
        DispHciCmd(p_msg);
        break;
      case 0x2100:
      case 0x2101:
        DispL2CCmd(p_msg, FALSE);
        DispHciAclData(p_msg, FALSE);
        break;
      case 0x2200:
        DispHciScoData(p_msg, FALSE);
        break;
    }
    ok = uipc_sv_lite_write("uipc_sv_lite_send_buf", fd, p_msg->event,
                            (UINT8 *)(p_msg + 1) + p_msg->offset, p_msg->len);
  }
  GKI_freebuf(p_msg);
  return ok;
}
