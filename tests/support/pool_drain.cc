/* See pool_drain.h. */
#include "pool_drain.h"

#include <algorithm>

#include "fake_gki.h"

namespace zivo::fake {

void PoolDrain::Hold() {
  if (held_)
    return;
  held_ = true;
  for (UINT8 id = 0; id < kPublicPools; id++) {
    saved_limit_[id] = PoolLimit(id);
    /* The pool's real size, or what is out already when that is more. */
    int cap =
        saved_limit_[id] >= 0 ? saved_limit_[id] : std::max<int>(GKI_poolcount(id), PoolUsed(id));
    SetPoolLimit(id, cap);
    while (void *p = GKI_getpoolbuf(id))
      bufs_.push_back(p);
  }
  SetGetbufFails(true);
}

void PoolDrain::Release() {
  if (!held_)
    return;
  held_ = false;
  SetGetbufFails(false);
  for (void *p : bufs_)
    GKI_freebuf(p);
  bufs_.clear();
  for (UINT8 id = 0; id < kPublicPools; id++)
    SetPoolLimit(id, saved_limit_[id]);
}

}  // namespace zivo::fake
