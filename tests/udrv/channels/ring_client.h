// The client's side of a shared-memory ring, written from the ring format alone: attach by
// the keys ftok(prefix, channel) K, K+1, K+2, then read or write under the mutex semaphore.
#pragma once

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <string>

#include "udrv/uipc_rb.h"

namespace chtest {

struct RingClient {
  int semid = -1, wr_lockid = -1, rd_lockid = -1, shmid = -1;
  tUIPC_RB_HDR *hdr = nullptr;
  UINT8 *data = nullptr;

  bool Attach(const std::string &prefix, int channel, UINT32 size) {
    key_t k = ftok(prefix.c_str(), channel);
    if (k == -1)
      return false;
    semid = uipc_sema_get(k);
    wr_lockid = uipc_sema_get(k + 1);
    rd_lockid = uipc_sema_get(k + 2);
    void *p = nullptr;
    shmid = uipc_shm_get(k + 2, size + UIPC_RB_HDR_SIZE, &p);
    if (semid < 0 || wr_lockid < 0 || rd_lockid < 0 || shmid < 0)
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
  // Writes what fits, sets the data semaphore to the bytes available.
  UINT32 Write(const UINT8 *buf, UINT32 len) {
    if (uipc_sema_lock(semid, 1) < 0)
      return 0;
    UINT32 s = hdr->size, n = 0;
    while (n < len) {
      UINT32 r = hdr->r_idx, w = hdr->w_idx;
      if ((s + r - w - 1) % s == 0)
        break;
      data[w] = buf[n++];
      hdr->w_idx = (w + 1) % s;
    }
    uipc_sema_set_val(rd_lockid, (int)((s + hdr->w_idx - hdr->r_idx) % s));
    uipc_sema_unlock(semid, 1);
    return n;
  }
  UINT32 Read(UINT8 *buf, UINT32 len) {
    if (uipc_sema_lock(semid, 1) < 0)
      return 0;
    UINT32 s = hdr->size, n = 0;
    while (n < len && hdr->r_idx != hdr->w_idx) {
      buf[n++] = data[hdr->r_idx];
      hdr->r_idx = (hdr->r_idx + 1) % s;
    }
    uipc_sema_unlock(semid, 1);
    return n;
  }
};

}  // namespace chtest
