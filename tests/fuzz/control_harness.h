// The server task and its control channel on the single-threaded task service (see
// control_harness.cc): clients' socket events in, the daemon's answers out.
#ifndef ZIVO_TESTS_FUZZ_CONTROL_HARNESS_H
#define ZIVO_TESTS_FUZZ_CONTROL_HARNESS_H

#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "gki/gki.h"

namespace zivo::fuzz {

// What the daemon sent to a client's socket.
struct ControlSent {
  int slot;
  Bytes bytes;
};

// Starts the server modules and the control channel from nothing, Bluetooth up.
void ControlStart();
// A socket event of client slot (UIPC_EVT_OPEN, UIPC_EVT_CLOSE, UIPC_EVT_RX_DATA with bytes).
void ControlSocketEvent(UINT16 event, UINT16 slot, const Bytes &bytes);
// Runs the server task and what it hands to the application task until both are idle.
void ControlRun();
// While held, ControlRun leaves the application task's messages waiting (its answers are held);
// letting go runs them on the next ControlRun.
void ControlHoldAppTask(bool hold);
// Every client goes, and the control channel stops; the caller then resets the task service.
void ControlStop();
// What the daemon sent since the last call.
std::vector<ControlSent> ControlTakeSent();

}  // namespace zivo::fuzz

#endif
