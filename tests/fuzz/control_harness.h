// The server task and its control channel on the single-threaded task service (see
// control_harness.cc): clients' socket events in, the daemon's answers out.
#ifndef ZIVO_TESTS_FUZZ_CONTROL_HARNESS_H
#define ZIVO_TESTS_FUZZ_CONTROL_HARNESS_H

#include <cstdint>
#include <cstddef>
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
// A client asked in this run for a device (or a key of one) at address 00:00:00:00:00:00.
bool ControlZeroAddressAsked();
// The controller answers the LE filter and PHY requests the application task passed it so far
// (in their order), and what the answers set off runs.
void ControlControllerAnswers();
// Every client goes, and the control channel stops; the caller then resets the task service.
void ControlStop();
// What the daemon sent since the last call.
std::vector<ControlSent> ControlTakeSent();

// The health data sockets (channels 31 to 34) as the fake socket server keeps them: what the
// daemon wrote, what its reads take, how much a write may take before the socket is full, and
// the notifications asked for.
struct HlSocketFake {
  bool open = false;
  Bytes to_read;
  Bytes written;
  size_t room = SIZE_MAX;
  int rx_ready = 0, tx_ready = 0, resets = 0;
  /* let go by a reset, or gone with a close: its unread bytes went with it, and reads and
   * writes find no client until one connects again */
  bool dropped = false;
  /* the client is there and has sent nothing: a read finds nothing, but its stream has not
   * ended (otherwise a read that finds nothing is the end of the client's stream) */
  bool idle = false;
  size_t read_total = 0; /* bytes the server has read, over every client */
};
HlSocketFake &ControlHlSocket(int index);
// A socket event of health data socket index (UIPC_EVT_OPEN, _CLOSE, _RX_READY, _TX_READY).
void ControlHlSocketEvent(int index, UINT16 event);
// A message the application task was given: its event and the bytes after its header.
struct AppMsg {
  UINT16 event;
  Bytes body;
};
// The messages of the health module the application task took since the last call.
std::vector<AppMsg> ControlTakeHlAppMsgs();

// The health module's set-up as client 0 and the stack task would make it, its confirmations
// forwarded as the stack task's callbacks do: enabled, one source endpoint for data type 0x1004
// registered as application kHlApp with the stored configurations `saved` (16 x 18 bytes).
constexpr UINT8 kHlApp = 5, kHlMcl = 7, kHlLocalMdep = 1;
constexpr UINT16 kHlMdl = 0x21, kHlMdlId = 0x0100;
void ControlHlRequest(UINT16 id, const Bytes &payload);
void ControlHlForward(UINT16 event, const void *p_rec, UINT16 len);
void ControlHlRegister(const Bytes &saved);
// ... and data channel kHlMdl open on data socket 0 with its client connected. False when the
// open event does not name channel 31.
bool ControlHlOpenChannel();

}  // namespace zivo::fuzz

#endif
