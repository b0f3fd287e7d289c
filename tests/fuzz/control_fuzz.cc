// The control socket: what five clients write, cut into frames by the control channel's
// stream decoder and run by the server task, every server module's request handler
// included (control_harness.cc). The input says which client connects, goes away, or writes
// which bytes (each write a record of the input, so a frame may span writes), and when the
// application task's work (and so the answers it makes) is held or let go (with the pools dry
// or not), the controller's answers to LE filter and PHY requests coming at the next letting go:
// clients leave and come back between requests and while answers are held. A reply that reaches a
// connection which never asked for it ends the run, and so does a device the security client added
// (request 307) that holds a key of zeros, or an address of zeros no client asked for: a key
// record the client sends all zero is one it does not hold.
#include <cstdint>

#include "control_harness.h"
#include "fake_gki.h"
#include "fuzz_input.h"
#include "pool_drain.h"
#include "server/sys/zivo_sv_owner.h"
#include "server/sys/zivo_task.h"
#include "stack/btm/btm_int.h"
#include "udrv/uipc_msg.h"
#include "udrv/uipc_sv_socket.h"

namespace {

bool Zero(const UINT8 *p, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (p[i] != 0)
      return false;
  return true;
}

/* No device record holds a key it was not given. */
void CheckDeviceRecords() {
  for (const tBTM_SEC_DEV_REC &r : btm_cb.sec_dev_rec) {
    if (!(r.sec_flags & BTM_SEC_FLAG_IN_USE))
      continue;
    /* A record at the zero address is one a client asked for, or one the stack wrote wrong. */
    if (!zivo::fuzz::ControlZeroAddressAsked())
      ZIVO_FUZZ_CHECK(!Zero(r.bd_addr, BD_ADDR_LEN));
    const tBTM_SEC_BLE_KEYS &k = r.ble.keys;
    if (r.ble.key_type & BTM_LE_KEY_PENC)
      ZIVO_FUZZ_CHECK(!Zero(k.pltk, BT_OCTET16_LEN));
    if (r.ble.key_type & BTM_LE_KEY_LENC)
      ZIVO_FUZZ_CHECK(!Zero(k.lltk, BT_OCTET16_LEN));
    if (r.ble.key_type & BTM_LE_KEY_PID)
      ZIVO_FUZZ_CHECK(!Zero(k.irk, BT_OCTET16_LEN));
    if (r.ble.key_type & BTM_LE_KEY_PCSRK)
      ZIVO_FUZZ_CHECK(!Zero(k.pcsrk, BT_OCTET16_LEN));
    if (r.ble.key_type & BTM_LE_KEY_LCSRK)
      ZIVO_FUZZ_CHECK(!Zero(k.lcsrk, BT_OCTET16_LEN));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zivo::fuzz;
  ControlStart();
  Input in(data, size);
  int dry_steps = 0;
  while (!in.Empty()) {
    uint8_t op = in.Byte();
    if (op >= 0xF0) {
      /* 0xF0-0xF7 hold the application task's work, 0xF8-0xFF let it go, and the controller
       * answers the LE filter and PHY requests it was given before. */
      ControlHoldAppTask(op < 0xF8);
      /* 0xFC-0xFF: the pools are dry while the application task answers, so what the services
       * report finds no buffer on its way to the server task: it is run all the same. Holding
       * every pool buffer is slow: a few such steps per input. */
      zivo::fake::PoolDrain drain;
      if (op >= 0xFC && dry_steps < 4) {
        dry_steps++;
        drain.Hold();
      }
      if (op >= 0xF8)
        ControlControllerAnswers();
      ControlRun();
      ZIVO_FUZZ_CHECK(zivo_sv_forward_kept() == 0);
      drain.Release();
      zivo_sv_owner_retry_ends();
      ControlRun();
      ControlTakeSent();
      CheckDeviceRecords();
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
    CheckDeviceRecords();
  }
  ControlStop();
  zivo::fake::Reset();
  return 0;
}
