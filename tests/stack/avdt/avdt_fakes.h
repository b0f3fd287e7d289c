// The neighbours of AVDTP for its unit tests: the recording L2CAP of tests/support (the test
// plays the peer through the registered callbacks), the security manager's access check, the
// stack task's timers and the lite-stack state.
#ifndef AVDT_FAKES_H
#define AVDT_FAKES_H

#include "l2cap_recorder.h"
#include "stack/avdt/avdt_int.h"

namespace fl2c {

// Fires a running timer as the stack task would.
void Expire(TIMER_LIST_ENT *p_tle);

}  // namespace fl2c

#endif  // AVDT_FAKES_H
