/* A drained pool for tests and fuzz targets on the single-threaded task service: Hold() takes
 * every buffer of the public pools (0 to 4) and makes GKI_getbuf fail, as a peer's flood or data
 * nobody reads would leave them; Release() gives them all back. The restricted pools stay as
 * they are: only callers that name them get their buffers. A buffer the code frees while the
 * pools are held goes back to its pool and can be taken again, as in the real service. */
#ifndef ZIVO_TESTS_SUPPORT_POOL_DRAIN_H
#define ZIVO_TESTS_SUPPORT_POOL_DRAIN_H

#include <vector>

#include "gki/gki.h"

namespace zivo::fake {

class PoolDrain {
 public:
  PoolDrain() = default;
  PoolDrain(const PoolDrain &) = delete;
  PoolDrain &operator=(const PoolDrain &) = delete;
  ~PoolDrain() { Release(); }

  void Hold();
  void Release();
  bool held() const { return held_; }

 private:
  static constexpr int kPublicPools = 5;
  bool held_ = false;
  int saved_limit_[kPublicPools] = {};
  std::vector<void *> bufs_;
};

}  // namespace zivo::fake

#endif
