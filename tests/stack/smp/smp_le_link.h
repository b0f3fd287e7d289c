// The LE link under SMP in its link-level tests and fuzz target: the device manager's two
// address reads are replaced (-Wl,--wrap) so that c1 and f5 see one fixed pair of addresses.
#ifndef ZIVO_TESTS_STACK_SMP_SMP_LE_LINK_H
#define ZIVO_TESTS_STACK_SMP_SMP_LE_LINK_H

#include "include/bt_types.h"

// The local connection address, public; the peer's is its own address, random.
extern const BD_ADDR kSmpLocalAddr;

#endif
