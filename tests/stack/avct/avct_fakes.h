// The neighbours of AVCTP (and AVRCP above it) for their unit tests: the recording L2CAP of
// tests/support, through which the test plays the peer on PSM 0x17 and 0x1B, the security
// registration and the stack task's timers.
#ifndef AVCT_FAKES_H
#define AVCT_FAKES_H

#include <cstdint>
#include <vector>

#include "l2cap_recorder.h"
#include "stack/avct/avct_int.h"

namespace fav {

using Bytes = std::vector<uint8_t>;
using fl2c::g;
using fl2c::Reset;
using fl2c::State;
// Packets written on a channel since the last call, taken out of the record.
using fl2c::Take;
// The running timer of this type, or null.
using fl2c::Timer;
// The stack task's settle run over the posts kept for want of a buffer.
using fl2c::Settle;

// Fires a running timer as the stack task would.
void Expire(TIMER_LIST_ENT *p_tle);

// The peer's side of a channel.
tL2CAP_APPL_INFO &Appl(uint16_t psm);
// Both configuration directions; the peer's request names `mtu` (none when 0).
void Configure(uint16_t psm, uint16_t lcid, uint16_t mtu);
// A received packet in a buffer of its size plus `room`.
void Rx(uint16_t psm, uint16_t lcid, const Bytes &b, uint16_t room = 0);

}  // namespace fav

#endif  // AVCT_FAKES_H
