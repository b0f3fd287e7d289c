/* An LE peer played on the controller simulator: its link comes up with an LE Connection
 * Complete event, and ATT PDUs travel on the link's channel 4. */
#ifndef ZIVO_TESTS_SUPPORT_ATT_PEER_H
#define ZIVO_TESTS_SUPPORT_ATT_PEER_H

#include <array>
#include <chrono>

#include "ctrl_sim.h"

namespace zivo::test {

/* LE Connection Complete for `handle` from the public address `addr` (least significant byte
 * first, as on the wire), with the daemon as slave (role 1) or master (0): interval 24,
 * latency 0, supervision time-out 700. */
bool SendLeConnected(CtrlSim *sim, uint16_t handle, const std::array<uint8_t, 6> &addr,
                     uint8_t role = 1);

/* The LE link of SendLeConnected, fully up: when the daemon, as slave, reads the peer's LE
 * features first, they are answered (none), so that its fixed channels open. */
bool ConnectLePeer(CtrlSim *sim, uint16_t handle, const std::array<uint8_t, 6> &addr);

/* The next ATT PDU the daemon sends on the link's channel 4 (empty: none in time). */
Bytes NextAtt(CtrlSim *sim, uint16_t handle,
              std::chrono::milliseconds timeout = std::chrono::seconds(2));

/* One ATT PDU to the daemon on the link's channel 4. */
bool SendAtt(CtrlSim *sim, uint16_t handle, const Bytes &pdu);

}  // namespace zivo::test

#endif  // ZIVO_TESTS_SUPPORT_ATT_PEER_H
