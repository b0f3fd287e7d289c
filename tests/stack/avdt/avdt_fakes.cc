#include "avdt_fakes.h"

#include "stack/btu/btu.h"

#include <vector>

namespace fl2c {

static std::vector<tBTU_SETTLE_CBACK *> &Settles() {
  static std::vector<tBTU_SETTLE_CBACK *> s;
  return s;
}

void Settle() {
  for (tBTU_SETTLE_CBACK *p : Settles())
    p();
}

void Expire(TIMER_LIST_ENT *p_tle) {
  Fire(p_tle);
  avdt_process_timeout(p_tle);
}

}  // namespace fl2c

void btu_register_settle(tBTU_SETTLE_CBACK *p_cb) {
  for (tBTU_SETTLE_CBACK *p : fl2c::Settles())
    if (p == p_cb)
      return;
  fl2c::Settles().push_back(p_cb);
}

/* The next settle run is the test's (fl2c::Settle). */
void btu_pend_retry(void) {}
