/*
 * Lets tests expire a timer and run AVDTP's timeout handling synchronously.
 */
#include "avdt_fakes.h"

namespace fl2c {

void Expire(TIMER_LIST_ENT *p_tle) {
  Fire(p_tle);
  avdt_process_timeout(p_tle);
}

}  // namespace fl2c
