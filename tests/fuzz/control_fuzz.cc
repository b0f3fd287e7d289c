// The control socket: what five clients write, cut into frames by the control channel's
// stream decoder and run by the server task, every server module's request handler
// included (control_harness.cc). The input says which client connects, goes away, or writes
// which bytes (each write a record of the input, so a frame may span writes), and when the
// application task's work (and so the answers it makes) is held or let go: clients leave and
// come back between requests and while answers are held. A reply that reaches a connection
// which never asked for it ends the run.
#include <cstdint>

#include "control_harness.h"
#include "fake_gki.h"
#include "fuzz_input.h"
#include "udrv/uipc_msg.h"
#include "udrv/uipc_sv_socket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zivo::fuzz;
  ControlStart();
  Input in(data, size);
  while (!in.Empty()) {
    uint8_t op = in.Byte();
    if (op >= 0xF0) {
      /* 0xF0-0xF7 hold the application task's work, 0xF8-0xFF let it go. */
      ControlHoldAppTask(op < 0xF8);
      ControlRun();
      ControlTakeSent();
      continue;
    }
    UINT16 slot = UINT16((op >> 2) % UIPC_SV_SOCKET_MAX_CLIENT);
    switch (op & 3) {
      case 0:
        ControlSocketEvent(UIPC_EVT_OPEN, slot, {});
        break;
      case 1:
        ControlSocketEvent(UIPC_EVT_CLOSE, slot, {});
        break;
      default:
        ControlSocketEvent(UIPC_EVT_RX_DATA, slot, in.Record(UIPC_SV_SOCKET_RX_MAX));
        break;
    }
    ControlRun();
    ControlTakeSent();
  }
  ControlStop();
  zivo::fake::Reset();
  return 0;
}
