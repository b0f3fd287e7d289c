/* The L2CAP benchmarks' stack: the single-threaded task service, a ready device with eight
 * controller buffers, and a protocol that takes every SDU and frees it. */
#ifndef ZIVO_BENCH_L2CAP_STACK_H
#define ZIVO_BENCH_L2CAP_STACK_H

#include "include/bt_types.h"

/* Every SDU is 1691 octets: the largest a BR/EDR channel carries by default. */
constexpr UINT16 kSdu = 1691;

void SetUpL2capStack();
/* Registers the sink protocol and returns its (virtual) PSM. */
UINT16 RegisterSink();

#endif
