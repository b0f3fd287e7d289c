/* Serial driver: UART through termios, the Bluetooth USB character device and a TCP
 * connection to the local host, with the real-time reader thread "hci_rx". */
#include "udrv/userial.h"

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "udrv/uipc_thread.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

tUSERIAL_CB userial_cb = {};

/* The hand-over lock and condition variable live as long as the process: a reader thread
 * may still be waiting on them while the port is closed and opened again. */
static pthread_mutex_t userial_read_protection = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t userial_read_cv = PTHREAD_COND_INITIALIZER;

#define USERIAL_OPEN_RETRY_MS 100
#define USERIAL_OPEN_TRACE_EVERY 10
#define USERIAL_READER_PRIORITY 90
#define USERIAL_WRITE_WAIT_MS 1000

static const UINT32 userial_baud_tbl[USERIAL_NUM_BAUD] = {
    300,    600,    1200,   2400,    9600,    19200,   57600,   115200,  230400,
    460800, 500000, 921600, 1000000, 1500000, 2000000, 2500000, 3000000, 4000000};

/* Termios speed of each line-speed code; 0 where the UART set-up refuses the code. */
static const speed_t userial_termios_speed[USERIAL_NUM_BAUD] = {
    0,       B600,    B1200,   0,        B9600,    B19200,   B57600,   B115200,  B230400,
    B460800, B500000, B921600, B1000000, B1500000, B2000000, B2500000, B3000000, B4000000};

/* Feature numbers the driver reports as supported. */
static const UINT8 userial_features[] = {0,  1,  2,  3,  6,  7,  9,  10, 11, 12, 16, 18,
                                         19, 20, 21, 22, 23, 24, 25, 27, 29, 38, 39};

static const char *userial_op_name(tUSERIAL_OP op) {
  switch (op) {
    case USERIAL_OP_BREAK_OFF:
      return "USERIAL_OP_BREAK_OFF";
    case USERIAL_OP_BREAK_ON:
      return "USERIAL_OP_BREAK_ON";
    case USERIAL_OP_SCO_UP:
      return "USERIAL_OP_SCO_UP";
    case USERIAL_OP_SCO_DOWN:
      return "USERIAL_OP_SCO_DOWN";
    default:
      return "";
  }
}

/* UART set-up; FALSE on success. */
static BOOLEAN serial_configure(int fd, const tUSERIAL_OPEN_CFG *p_cfg) {
  speed_t speed = 0;
  if (p_cfg->baud < USERIAL_NUM_BAUD) {
    speed = userial_termios_speed[p_cfg->baud];
  }
  if (speed == 0) {
    APPL_TRACE_ERROR("ERROR : serial_configure bad baudrate:%d", p_cfg->baud);
    return TRUE;
  }

  tcflag_t size;
  if (p_cfg->fmt & USERIAL_DATABITS_8) {
    size = CS8;
  } else if (p_cfg->fmt & USERIAL_DATABITS_7) {
    size = CS7;
  } else if (p_cfg->fmt & USERIAL_DATABITS_6) {
    size = CS6;
  } else if (p_cfg->fmt & USERIAL_DATABITS_5) {
    size = CS5;
  } else {
    APPL_TRACE_ERROR("ERROR: serial_configure bad size format:0x%x", p_cfg->fmt);
    return TRUE;
  }

  tcflag_t parity;
  if (p_cfg->fmt & USERIAL_PARITY_NONE) {
    parity = 0;
  } else if (p_cfg->fmt & USERIAL_PARITY_EVEN) {
    parity = PARENB;
  } else if (p_cfg->fmt & USERIAL_PARITY_ODD) {
    parity = PARENB | PARODD;
  } else {
    APPL_TRACE_ERROR("ERROR: serial_configure bad parity format:0x%x", p_cfg->fmt);
    return TRUE;
  }

  tcflag_t stop;
  if (p_cfg->fmt & USERIAL_STOPBITS_1) {
    stop = 0;
  } else if (p_cfg->fmt & USERIAL_STOPBITS_2) {
    stop = CSTOPB;
  } else {
    APPL_TRACE_ERROR("ERROR: serial_configure bad stop format:0x%x", p_cfg->fmt);
    return TRUE;
  }

  struct termios termios;
  tcflush(fd, TCIOFLUSH);
  if (tcgetattr(fd, &termios) < 0) {
    return TRUE;
  }
  cfmakeraw(&termios);
  termios.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  termios.c_cflag |= CLOCAL | CREAD | size | parity | stop;
  if (p_cfg->fc == USERIAL_FC_HW) {
    termios.c_cflag |= CRTSCTS;
  }
  if (tcsetattr(fd, TCSANOW, &termios) < 0) {
    return TRUE;
  }
  tcflush(fd, TCIOFLUSH);
  tcsetattr(fd, TCSANOW, &termios);
  tcflush(fd, TCIOFLUSH);
  tcflush(fd, TCIOFLUSH);
  cfsetospeed(&termios, speed);
  cfsetispeed(&termios, speed);
  if (tcsetattr(fd, TCSANOW, &termios) < 0) {
    return TRUE;
  }
  return FALSE;
}

/* Task reads: asked for by the user; in force for the current open (a TCP line). */
static std::atomic<bool> userial_task_reads_wanted{false};
static std::atomic<bool> userial_task_reads{false};
/* Task reads: the line was read in this turn of the task (one read per turn, so that a line
 * that never runs dry does not keep the task from its mailbox). A read that returns nothing
 * ends the turn. */
static bool userial_task_turn_read = false;

void USERIAL_SetTaskReads(BOOLEAN on) {
  userial_task_reads_wanted.store(on != FALSE);
}

int USERIAL_TaskReadFd(void) {
  return userial_task_reads.load() ? userial_cb.fd.load() : -1;
}

/* Task reads: takes what the line holds into rx_buf without waiting (nothing when it holds
 * nothing). A controller that closed the connection ends the daemon, as the reader does. */
static void userial_task_refill(void) {
  const int fd = userial_cb.fd.load();
  ssize_t n;
  do {
    n = recv(fd, userial_cb.rx_buf, sizeof(userial_cb.rx_buf), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    userial_cb.rx_offset.store(0);
    userial_cb.rx_len.store((UINT16)n);
    return;
  }
  if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
    APPL_TRACE_DEBUG("USERIAL_Read: the controller's connection ended (%d)", (int)n);
    APPL_TRACE_DEBUG("Kill ZIVO Server");
    GKI_exit_task(GKI_get_taskid());
  }
}

/* The reader serves the open it was started for, as long as the port stays open. */
static bool userial_still_open(UINT32 gen) {
  return userial_cb.open_gen.load() == gen && userial_cb.fd.load() != -1;
}

/* Hands the current chunk to the receiver and waits until it has been consumed (or the
 * port was closed). */
static void userial_deliver_chunk(UINT32 gen) {
  tUSERIAL_CBACK *p_cback = userial_cb.ser_cb.load();
  if (p_cback != NULL) {
    p_cback(userial_cb.port, USERIAL_RX_READY_EVT, NULL);
  }
  pthread_mutex_lock(&userial_read_protection);
  while (userial_cb.rx_len.load() != 0 && userial_cb.open_gen.load() == gen) {
    pthread_cond_wait(&userial_read_cv, &userial_read_protection);
  }
  pthread_mutex_unlock(&userial_read_protection);
}

/* One read of the device into rx_buf: the byte count, 0 for nothing, below 0 for an error. */
static ssize_t userial_read_dev(int fd, UINT8 devicetype) {
  switch (devicetype) {
    case USERIAL_DEV_USB: {
      fd_set rd;
      FD_ZERO(&rd);
      FD_SET(fd, &rd);
      int ret = select(fd + 1, &rd, NULL, NULL, NULL);
      if (ret <= 0) {
        return ret;
      }
      return read(fd, userial_cb.rx_buf, sizeof(userial_cb.rx_buf));
    }
    case USERIAL_DEV_TCP:
      return recv(fd, userial_cb.rx_buf, sizeof(userial_cb.rx_buf), 0);
    default:
      return read(fd, userial_cb.rx_buf, sizeof(userial_cb.rx_buf));
  }
}

static void *userial_read_thread(void *arg) {
  const UINT32 gen = (UINT32)(uintptr_t)arg;
  const UINT8 devicetype = userial_cb.devicetype;
  const int fd = userial_cb.fd.load();

  APPL_TRACE_DEBUG("userial_read_thread started %p", (void *)(uintptr_t)pthread_self());

  if (userial_cb.rx_len.load() != 0) {
    userial_deliver_chunk(gen);
  }

  while (userial_still_open(gen)) {
    userial_cb.rx_offset.store(0);
    ssize_t ret = userial_read_dev(fd, devicetype);
    int err = errno;
    if (!userial_still_open(gen)) {
      break;
    }
    if (ret > 0) {
      userial_cb.rx_len.store((UINT16)ret);
      userial_deliver_chunk(gen);
      continue;
    }
    if (ret < 0 && (err == EINTR || err == EAGAIN)) {
      /* Interrupted by a signal, or a spurious wake-up of the non-blocking device. */
      continue;
    }
    if (ret < 0 || devicetype == USERIAL_DEV_TCP) {
      /* A failed read, or a TCP peer that closed the connection: the controller is gone. */
      APPL_TRACE_DEBUG("userial_read_thread userial_read_dev return: %d", (int)ret);
      APPL_TRACE_DEBUG("Kill ZIVO Server");
      GKI_exit_task(GKI_get_taskid());
      break;
    }
    /* Nothing read: pause briefly so that a line that keeps returning nothing does not
     * spin at real-time priority. */
    GKI_delay(10);
  }

  APPL_TRACE_DEBUG("userial_read_thread exited");
  uipc_thread_stop(pthread_self());
  return NULL;
}

void USERIAL_Init(void *p_opaque) {
  memset(userial_cb.devname, 0, sizeof(userial_cb.devname));
  userial_cb.port = 0;
  userial_cb.fd.store(-1);
  userial_cb.devicetype = USERIAL_DEV_UART;
  memset(&userial_cb.cfg, 0, sizeof(userial_cb.cfg));
  userial_cb.ser_cb.store(NULL);
  userial_cb.rx_offset.store(0);
  userial_cb.rx_len.store(0);
  userial_cb.p_device = (const char *)p_opaque;
}

/* One attempt to open the device; the descriptor or -1. */
static int userial_open_dev(void) {
  switch (userial_cb.devicetype) {
    case USERIAL_DEV_USB:
      return open(userial_cb.devname, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    case USERIAL_DEV_UBT:
      /* This kind of device cannot be opened on this platform. */
      errno = ENODEV;
      return -1;
    case USERIAL_DEV_TCP: {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) {
        APPL_TRACE_ERROR("ERROR: socket failed");
        return -1;
      }
      struct sockaddr_in addr = {};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(USERIAL_TCP_PORT);
      inet_pton(AF_INET, USERIAL_TCP_ADDR, &addr.sin_addr);
      if (connect(fd, (struct sockaddr *)&addr, sizeof(addr)) < 0) {
        int err = errno;
        APPL_TRACE_ERROR("ERROR: connect failed");
        close(fd);
        errno = err;
        return -1;
      }
      /* H4 packets are small and each one is awaited: send them at once. */
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      return fd;
    }
    default:
      return open(userial_cb.devname, O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
}

void USERIAL_Open(tUSERIAL_PORT port, tUSERIAL_OPEN_CFG *p_cfg, tUSERIAL_CBACK *p_cback) {
  userial_cb.port = port;
  if (p_cfg != NULL) {
    userial_cb.cfg = *p_cfg;
  }
  userial_cb.ser_cb.store(p_cback);

  const char *p_name = (userial_cb.p_device != NULL) ? userial_cb.p_device : USERIAL_DEFAULT_DEVICE;
  memset(userial_cb.devname, 0, sizeof(userial_cb.devname));
  strncpy(userial_cb.devname, p_name, sizeof(userial_cb.devname) - 1);

  if (strstr(userial_cb.devname, "btusb") != NULL) {
    userial_cb.devicetype = USERIAL_DEV_USB;
  } else if (strstr(userial_cb.devname, "ubt") != NULL) {
    userial_cb.devicetype = USERIAL_DEV_UBT;
  } else if (strstr(userial_cb.devname, "sock") != NULL) {
    userial_cb.devicetype = USERIAL_DEV_TCP;
  } else {
    userial_cb.devicetype = USERIAL_DEV_UART;
  }
  APPL_TRACE_DEBUG("Bluetooth port used:%s", userial_cb.devname);

  /* Wait for the device to appear: there is no limit. */
  int fd;
  int failures = 0;
  while ((fd = userial_open_dev()) < 0) {
    int err = errno;
    if (++failures % USERIAL_OPEN_TRACE_EVERY == 0) {
      APPL_TRACE_ERROR("ERROR: open(%s) failed(%d), errno=%d", userial_cb.devname, fd, err);
    }
    GKI_delay(USERIAL_OPEN_RETRY_MS);
  }

  if (userial_cb.devicetype == USERIAL_DEV_UART && serial_configure(fd, &userial_cb.cfg)) {
    APPL_TRACE_ERROR("ERROR: serial_configure failed");
    userial_cb.ser_cb.store(NULL);
    close(fd);
    return;
  }

  const UINT32 gen = userial_cb.open_gen.fetch_add(1) + 1;
  userial_cb.fd.store(fd);
  userial_task_reads.store(userial_task_reads_wanted.load() &&
                           userial_cb.devicetype == USERIAL_DEV_TCP);
  userial_task_turn_read = false;
  if (userial_task_reads.load()) {
    APPL_TRACE_DEBUG("USERIAL_Open: the line is read by its task");
    return;
  }

  if (uipc_thread_create(userial_read_thread, "hci_rx", NULL, 0, &userial_cb.read_thread,
                         (void *)(uintptr_t)gen) < 0) {
    APPL_TRACE_ERROR("ERROR: uipc_thread_create failed!");
    return;
  }

  /* The reader runs at real-time priority so that a fast line is drained in time; without
   * the privilege it goes on at the default policy. */
  struct sched_param param = {};
  param.sched_priority = USERIAL_READER_PRIORITY;
  int ret = pthread_setschedparam(userial_cb.read_thread, SCHED_FIFO, &param);
  if (ret != 0) {
    APPL_TRACE_WARNING("USERIAL_Open: real-time priority %d not set, error %d",
                       USERIAL_READER_PRIORITY, ret);
  }
}

UINT16 USERIAL_Read(tUSERIAL_PORT port, UINT8 *p_data, UINT16 len) {
  if (userial_cb.fd.load() == -1) {
    APPL_TRACE_WARNING("USERIAL_Read(%d) -> port close", port);
    return 0;
  }
  UINT16 avail = userial_cb.rx_len.load();
  if (userial_task_reads.load()) {
    /* No reader to hand the chunk back to: the line itself is read once the chunk is used. */
    if (avail == 0) {
      if (userial_task_turn_read) {
        userial_task_turn_read = false;
        return 0;
      }
      userial_task_refill();
      avail = userial_cb.rx_len.load();
      userial_task_turn_read = avail != 0;
    }
    UINT16 count = (len < avail) ? len : avail;
    UINT16 offset = userial_cb.rx_offset.load();
    if (count > 0) {
      memcpy(p_data, &userial_cb.rx_buf[offset], count);
      userial_cb.rx_offset.store((UINT16)(offset + count));
      userial_cb.rx_len.store((UINT16)(avail - count));
    }
    return count;
  }
  UINT16 count = (len < avail) ? len : avail;
  UINT16 offset = userial_cb.rx_offset.load();
  if (count > 0) {
    memcpy(p_data, &userial_cb.rx_buf[offset], count);
    userial_cb.rx_offset.store((UINT16)(offset + count));
    userial_cb.rx_len.store((UINT16)(avail - count));
  }
  if (avail == count && count != 0) {
    /* The chunk is consumed: let the reader read the next one. */
    pthread_mutex_lock(&userial_read_protection);
    pthread_cond_signal(&userial_read_cv);
    pthread_mutex_unlock(&userial_read_protection);
  }
  return count;
}

/* Waits until a non-blocking line takes data again; FALSE when it does not in time. */
static BOOLEAN userial_wait_writable(int fd) {
  struct pollfd pfd = {fd, POLLOUT, 0};
  return poll(&pfd, 1, USERIAL_WRITE_WAIT_MS) > 0;
}

/* ACL data the stack task writes on a TCP line waits here (USERIAL_WriteHeld) until the task
 * waits (USERIAL_Flush) or a write that is not held follows: one send then carries a burst of
 * packets, where each packet alone cost a system call and a wake-up of the controller. */
#define USERIAL_HOLD_SIZE 16384
static pthread_mutex_t userial_hold_mutex = PTHREAD_MUTEX_INITIALIZER;
static UINT8 userial_hold_buf[USERIAL_HOLD_SIZE];
static UINT16 userial_hold_len;

/* Sends the held bytes and then len bytes of p_data in one call where the line takes them;
 * the caller holds userial_hold_mutex. Returns how many of p_data's bytes were written. */
static UINT16 userial_send_held(int fd, const UINT8 *p_data, UINT16 len, int flags) {
  struct iovec iov[2] = {{userial_hold_buf, userial_hold_len}, {(void *)p_data, len}};
  const size_t held = userial_hold_len;
  size_t sent = 0;
  int first = held != 0 ? 0 : 1;
  userial_hold_len = 0;
  while (first < 2) {
    struct msghdr msg = {};
    msg.msg_iov = &iov[first];
    msg.msg_iovlen = (size_t)(2 - first);
    ssize_t ret = sendmsg(fd, &msg, MSG_NOSIGNAL | flags);
    if (ret < 0 && (errno == EINTR || (errno == EAGAIN && userial_wait_writable(fd))))
      continue;
    if (ret <= 0) {
      APPL_TRACE_ERROR("USERIAL_Write len %d, ret %d, errno %d", (int)(held + len), (int)ret,
                       errno);
      break;
    }
    sent += (size_t)ret;
    /* Steps over what was sent: whole vectors, then into the first one left. */
    while (first < 2 && (size_t)ret >= iov[first].iov_len) {
      ret -= (ssize_t)iov[first].iov_len;
      first++;
    }
    if (first < 2) {
      iov[first].iov_base = (UINT8 *)iov[first].iov_base + ret;
      iov[first].iov_len -= (size_t)ret;
    }
  }
  return sent > held ? (UINT16)(sent - held) : 0;
}

/* Writes len bytes; `more` holds them back on a TCP line until the next write without it. */
static UINT16 userial_write(UINT8 *p_data, UINT16 len, BOOLEAN more) {
  const int fd = userial_cb.fd.load();
  if (userial_cb.devicetype == USERIAL_DEV_TCP) {
    pthread_mutex_lock(&userial_hold_mutex);
    UINT16 n = userial_send_held(fd, p_data, len, more ? MSG_MORE : 0);
    pthread_mutex_unlock(&userial_hold_mutex);
    return n;
  }
  UINT16 total = 0;
  while (total < len) {
    ssize_t ret = write(fd, p_data + total, len - total);
    /* The USB device is non-blocking: wait until it takes data again. */
    if (ret < 0 && (errno == EINTR || (errno == EAGAIN && userial_wait_writable(fd))))
      continue;
    if (ret <= 0) {
      APPL_TRACE_ERROR("USERIAL_Write len %d, ret %d, errno %d", len, (int)ret, errno);
      return total;
    }
    total = (UINT16)(total + ret);
  }
  return len;
}

UINT16 USERIAL_Write(tUSERIAL_PORT port, UINT8 *p_data, UINT16 len) {
  return userial_write(p_data, len, FALSE);
}

UINT16 USERIAL_WritePart(tUSERIAL_PORT port, UINT8 *p_data, UINT16 len) {
  return userial_write(p_data, len, TRUE);
}

UINT16 USERIAL_WriteHeld(tUSERIAL_PORT port, UINT8 *p_data, UINT16 len) {
  if (userial_cb.devicetype != USERIAL_DEV_TCP)
    return userial_write(p_data, len, FALSE);
  pthread_mutex_lock(&userial_hold_mutex);
  if (userial_hold_len + len <= USERIAL_HOLD_SIZE) {
    memcpy(userial_hold_buf + userial_hold_len, p_data, len);
    userial_hold_len = (UINT16)(userial_hold_len + len);
  } else {
    len = userial_send_held(userial_cb.fd.load(), p_data, len, 0);
  }
  pthread_mutex_unlock(&userial_hold_mutex);
  return len;
}

void USERIAL_Flush(tUSERIAL_PORT port) {
  pthread_mutex_lock(&userial_hold_mutex);
  if (userial_hold_len != 0)
    userial_send_held(userial_cb.fd.load(), NULL, 0, 0);
  pthread_mutex_unlock(&userial_hold_mutex);
}

void USERIAL_Ioctl(tUSERIAL_PORT port, tUSERIAL_OP op, tUSERIAL_IOCTL_DATA *p_data) {
  const int fd = userial_cb.fd.load();
  switch (op) {
    case USERIAL_OP_BREAK_OFF:
    case USERIAL_OP_BREAK_ON:
      APPL_TRACE_DEBUG("USERIAL_Ioctl: Received %s", userial_op_name(op));
      if (ioctl(fd, (op == USERIAL_OP_BREAK_ON) ? TIOCSBRK : TIOCCBRK) < 0) {
        APPL_TRACE_DEBUG("USERIAL_Ioctl: %s failed", userial_op_name(op));
      }
      break;

    case USERIAL_OP_BAUD_WR:
      if (p_data == NULL) {
        break;
      }
      APPL_TRACE_DEBUG("USERIAL_Ioctl: Received USERIAL_OP_BAUD_WR ioctl baudrate:%d",
                       p_data->baud);
      if (userial_cb.devicetype == USERIAL_DEV_UART) {
        userial_cb.cfg.baud = p_data->baud;
        if (serial_configure(fd, &userial_cb.cfg)) {
          APPL_TRACE_ERROR("ERROR: serial_change_rate, serial_configure failed!");
        }
      }
      break;

    case USERIAL_OP_SCO_UP:
    case USERIAL_OP_SCO_DOWN: {
      if (p_data == NULL) {
        break;
      }
      APPL_TRACE_DEBUG("USERIAL_Ioctl: Received %s ioctl, sco handle 0x%04x", userial_op_name(op),
                       p_data->sco_handle);
      if (userial_cb.devicetype != USERIAL_DEV_USB) {
        break;
      }
      tUSB_SCO_CONTROL sco = {};
      sco.sco_handle = p_data->sco_handle;
      sco.burst = (op == USERIAL_OP_SCO_UP) ? USB_SCO_BURST : 0;
      unsigned long req = (op == USERIAL_OP_SCO_UP) ? USB_SCO_CONTROL_UP : USB_SCO_CONTROL_DOWN;
      if (ioctl(fd, req, &sco) < 0) {
        APPL_TRACE_DEBUG("USERIAL_Ioctl: %s failed", userial_op_name(op));
      }
      break;
    }

    default:
      break;
  }
}

void USERIAL_Close(tUSERIAL_PORT port) {
  APPL_TRACE_DEBUG("USERIAL_Close(%d): closing transport fd %d", port, userial_cb.fd.load());
  int fd = userial_cb.fd.exchange(-1);
  if (fd == -1) {
    return;
  }
  userial_cb.ser_cb.store(NULL);
  /* What was held for the closed line is dropped with it. */
  pthread_mutex_lock(&userial_hold_mutex);
  userial_hold_len = 0;
  pthread_mutex_unlock(&userial_hold_mutex);
  /* Release a reader waiting for its chunk to be consumed; it sees the port closed. */
  pthread_mutex_lock(&userial_read_protection);
  userial_cb.open_gen.fetch_add(1);
  pthread_cond_broadcast(&userial_read_cv);
  pthread_mutex_unlock(&userial_read_protection);
  if (userial_cb.devicetype == USERIAL_DEV_TCP) {
    /* Ends a receive in progress in the reader. */
    shutdown(fd, SHUT_RDWR);
  }
  close(fd);
}

void USERIAL_Reopen(void) {
  APPL_TRACE_DEBUG("USERIAL_Reopen enter");
  tUSERIAL_PORT port = userial_cb.port;
  tUSERIAL_OPEN_CFG cfg = userial_cb.cfg;
  tUSERIAL_CBACK *p_cback = userial_cb.ser_cb.load();
  USERIAL_Close(port);
  APPL_TRACE_DEBUG("USERIAL_Reopen sleeping");
  GKI_delay(1000);
  APPL_TRACE_DEBUG("USERIAL_Reopen start reopening port");
  USERIAL_Open(port, &cfg, p_cback);
  APPL_TRACE_DEBUG("USERIAL_Reopen exit");
}

UINT32 USERIAL_GetLineSpeed(UINT8 baud) {
  return (baud < USERIAL_NUM_BAUD) ? userial_baud_tbl[baud] : 0;
}

UINT8 USERIAL_GetBaud(UINT32 line_speed) {
  for (UINT8 i = 0; i < USERIAL_NUM_BAUD; i++) {
    if (userial_baud_tbl[i] == line_speed) {
      return i;
    }
  }
  return USERIAL_BAUD_AUTO;
}

BOOLEAN USERIAL_Feature(tUSERIAL_FEATURE feature) {
  for (UINT8 f : userial_features) {
    if (f == feature) {
      return TRUE;
    }
  }
  return FALSE;
}

char *userial_get_dev_name(void) {
  return userial_cb.devname;
}

void USERIAL_ReadBuf(tUSERIAL_PORT port, void **p_buf) {}

BOOLEAN USERIAL_WriteBuf(tUSERIAL_PORT port, void *p_buf) {
  return FALSE;
}

void parse_cmd(char *p_cmd) {}

void log_to_file(UINT8 *p_data, UINT16 len) {}
