/* btsnoop capture writer. The capture holds link keys, PIN codes and LTKs in the clear (it is
 * byte-exact by design), so it is written only into a regular file of the daemon's own user,
 * made or set owner-only, and never through a symbolic link. */
#include "server/sys/btsnoop_disp.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include "gki/gki.h"
#include "include/hcidefs.h"

/* Microseconds from the year 0 to 1970, the btsnoop time base. */
#define BTSNOOP_EPOCH_DELTA 0x00DCDDB30F2F8000ULL

/* Record flags. */
#define BTSNOOP_FLAG_SENT 0
#define BTSNOOP_FLAG_RCVD 1
#define BTSNOOP_FLAG_CMD 2
#define BTSNOOP_FLAG_EVT 3

int hci_btsnoop_fd = -1;

static void btsnoop_put_be32(UINT8 *p, UINT32 v) {
  p[0] = (UINT8)(v >> 24);
  p[1] = (UINT8)(v >> 16);
  p[2] = (UINT8)(v >> 8);
  p[3] = (UINT8)v;
}

/* Monotonic time plus the local zone's offset from UTC, in microseconds from year 0. */
static UINT64 btsnoop_timestamp(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  time_t sec = ts.tv_sec;
  struct tm tm_utc;
  gmtime_r(&sec, &tm_utc);
  tm_utc.tm_isdst = 0;
  time_t as_local = mktime(&tm_utc);
  INT64 zone = (as_local == (time_t)-1) ? 0 : (INT64)(sec - as_local);
  return (UINT64)((INT64)sec + zone) * 1000000ULL + (UINT64)(ts.tv_nsec / 1000) +
         BTSNOOP_EPOCH_DELTA;
}

/* Serialises the records. A lock of its own, taken last: records are written by tasks that
 * hold the H4 line's lock, and by callers that hold the critical section. */
static pthread_mutex_t btsnoop_mutex = PTHREAD_MUTEX_INITIALIZER;

/* The length of the file's whole records (with its header): where the next record starts. */
static off_t btsnoop_end;

/* Appends one record: 24-byte record header, the H4 type byte, then the packet (pkt_len bytes
 * of a packet orig_len long: less when it was cut before it reached the capture). Records of
 * different threads never interleave: the whole record is written under the capture's lock,
 * and in one call. A record the file takes only in part (a full disk, a size limit) is cut off
 * again, so that every later record is read where it lies; the record is lost, the capture goes
 * on. When the part cannot be cut off the capture stops and says why. */
static void btsnoop_write_record(UINT8 type, UINT32 flags, UINT8 *p, UINT32 pkt_len,
                                 UINT32 orig_len) {
  if (hci_btsnoop_fd < 0)
    return;
  UINT8 hdr[BTSNOOP_RECORD_HEADER_LEN + 1];
  UINT64 stamp = btsnoop_timestamp();
  btsnoop_put_be32(&hdr[0], orig_len + 1);
  btsnoop_put_be32(&hdr[4], pkt_len + 1);
  btsnoop_put_be32(&hdr[8], flags);
  btsnoop_put_be32(&hdr[12], 0);
  btsnoop_put_be32(&hdr[16], (UINT32)(stamp >> 32));
  btsnoop_put_be32(&hdr[20], (UINT32)stamp);
  hdr[24] = type;
  struct iovec iov[2] = {{hdr, sizeof(hdr)}, {p, pkt_len}};
  pthread_mutex_lock(&btsnoop_mutex);
  if (hci_btsnoop_fd < 0) { /* stopped meanwhile */
    pthread_mutex_unlock(&btsnoop_mutex);
    return;
  }
  ssize_t n = writev(hci_btsnoop_fd, iov, 2);
  if (n == (ssize_t)(sizeof(hdr) + pkt_len)) {
    btsnoop_end += n;
  } else if (ftruncate(hci_btsnoop_fd, btsnoop_end) != 0 ||
             lseek(hci_btsnoop_fd, btsnoop_end, SEEK_SET) != btsnoop_end) {
    fprintf(stderr, "btsnoop capture stopped: a cut record cannot be removed: %s\n",
            strerror(errno));
    close(hci_btsnoop_fd);
    hci_btsnoop_fd = -1;
  }
  pthread_mutex_unlock(&btsnoop_mutex);
}

void DispBtSnoopInit(const char *p_btsnoop) {
  static const UINT8 header[BTSNOOP_HEADER_LEN] = {'b', 't', 's', 'n', 'o', 'o', 'p',  0,
                                                   0,   0,   0,   1,   0,   0,   0x03, 0xEA};
  if (p_btsnoop == NULL)
    return;
  /* Opened without truncating, following no link and without blocking (a FIFO there would
   * hold the start for good); only then, once the file is known to be a regular file of the
   * daemon's own user, cut and made owner-only. Anything else is left as it is and the start
   * stops, as it does when the file cannot be opened. */
  int fd = open(p_btsnoop, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  const char *p_why = NULL;
  int err = 0;
  struct stat st;
  if (fd < 0) {
    p_why = "cannot be opened";
    err = errno;
  } else if (fstat(fd, &st) != 0) {
    p_why = "cannot be examined";
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    p_why = "is not a regular file";
  } else if (st.st_uid != geteuid()) {
    p_why = "belongs to another user";
  } else if (fchmod(fd, 0600) != 0 || ftruncate(fd, 0) != 0 ||
             fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    p_why = "cannot be made owner-only and empty";
    err = errno;
  } else if (write(fd, header, sizeof(header)) != (ssize_t)sizeof(header)) {
    p_why = "cannot be written";
    err = errno;
  }
  if (p_why != NULL) {
    fprintf(stderr, "btsnoop capture %s refused: the file %s%s%s\n", p_btsnoop, p_why,
            err != 0 ? ": " : "", err != 0 ? strerror(err) : "");
    exit(-1);
  }
  btsnoop_end = sizeof(header);
  hci_btsnoop_fd = fd;
}

void DispBtSnoopCmd(UINT8 *p) {
  btsnoop_write_record(HCIT_TYPE_COMMAND, BTSNOOP_FLAG_CMD, p, 3 + (UINT32)p[2], 3 + (UINT32)p[2]);
}

void DispBtSnoopEvt(UINT8 *p) {
  btsnoop_write_record(HCIT_TYPE_EVENT, BTSNOOP_FLAG_EVT, p, 2 + (UINT32)p[1], 2 + (UINT32)p[1]);
}

void DispBtSnoopAclData(UINT8 *p, BOOLEAN is_rcvd) {
  UINT32 len = (UINT32)p[2] | ((UINT32)p[3] << 8);
  btsnoop_write_record(HCIT_TYPE_ACL_DATA, is_rcvd ? BTSNOOP_FLAG_RCVD : BTSNOOP_FLAG_SENT, p,
                       4 + len, 4 + len);
}

void DispBtSnoopAclCut(UINT8 *p, BOOLEAN is_rcvd) {
  UINT32 len = (UINT32)p[2] | ((UINT32)p[3] << 8);
  btsnoop_write_record(HCIT_TYPE_ACL_DATA, is_rcvd ? BTSNOOP_FLAG_RCVD : BTSNOOP_FLAG_SENT, p, 4,
                       4 + len);
}

void DispBtSnoopScoData(UINT8 *p, BOOLEAN is_rcvd) {
  btsnoop_write_record(HCIT_TYPE_SCO_DATA, is_rcvd ? BTSNOOP_FLAG_RCVD : BTSNOOP_FLAG_SENT, p,
                       3 + (UINT32)p[2], 3 + (UINT32)p[2]);
}
