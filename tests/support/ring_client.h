// The client's side of a shared-memory ring, written from the ring format alone: attach by
// the keys ftok(prefix, channel) K (mutex), K+1 (free space), K+2 (data and segment), then
// read or write under the mutex semaphore. Plain System V calls, nothing of the daemon's.
#pragma once

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <cerrno>
#include <string>

#include "udrv/uipc_rb.h"

namespace chtest {

struct RingClient {
  int semid = -1, wr_lockid = -1, rd_lockid = -1, shmid = -1;
  tUIPC_RB_HDR *hdr = nullptr;
  UINT8 *data = nullptr;

  static int Op(int id, int delta) {
    struct sembuf op = {0, static_cast<short>(delta), 0};
    int r;
    do {
      r = semop(id, &op, 1);
    } while (r < 0 && errno == EINTR);
    return r;
  }
  static void SetVal(int id, int v) {
    union {
      int val;
      struct semid_ds *buf;
      unsigned short *array;
    } arg;
    arg.val = v;
    semctl(id, 0, SETVAL, arg);
  }

  bool Attach(const std::string &prefix, int channel, UINT32 size) {
    key_t k = ftok(prefix.c_str(), channel);
    if (k == -1)
      return false;
    semid = semget(k, 1, 0);
    wr_lockid = semget(k + 1, 1, 0);
    rd_lockid = semget(k + 2, 1, 0);
    shmid = shmget(k + 2, size + UIPC_RB_HDR_SIZE, 0);
    if (semid < 0 || wr_lockid < 0 || rd_lockid < 0 || shmid < 0)
      return false;
    void *p = shmat(shmid, nullptr, 0);
    if (p == (void *)-1)
      return false;
    hdr = (tUIPC_RB_HDR *)p;
    data = (UINT8 *)p + UIPC_RB_HDR_SIZE;
    return true;
  }
  void Detach() {
    if (hdr)
      shmdt(hdr);
    hdr = nullptr;
  }
  // Takes the ring's mutex and keeps it (a client that stalls while holding it).
  bool Hold() { return Op(semid, -1) == 0; }
  void Release() { Op(semid, 1); }
  // Bytes waiting to be read.
  UINT32 Available() const {
    UINT32 s = hdr->size;
    return (s + hdr->w_idx - hdr->r_idx) % s;
  }
  // Writes what fits, sets the data semaphore to the bytes available.
  UINT32 Write(const UINT8 *buf, UINT32 len) {
    if (Op(semid, -1) < 0)
      return 0;
    UINT32 s = hdr->size, n = 0;
    while (n < len) {
      UINT32 r = hdr->r_idx, w = hdr->w_idx;
      if ((s + r - w - 1) % s == 0)
        break;
      data[w] = buf[n++];
      hdr->w_idx = (w + 1) % s;
    }
    SetVal(rd_lockid, (int)((s + hdr->w_idx - hdr->r_idx) % s));
    Op(semid, 1);
    return n;
  }
  UINT32 Read(UINT8 *buf, UINT32 len) {
    if (Op(semid, -1) < 0)
      return 0;
    UINT32 s = hdr->size, n = 0;
    while (n < len && hdr->r_idx != hdr->w_idx) {
      buf[n++] = data[hdr->r_idx];
      hdr->r_idx = (hdr->r_idx + 1) % s;
    }
    Op(semid, 1);
    return n;
  }
};

}  // namespace chtest
