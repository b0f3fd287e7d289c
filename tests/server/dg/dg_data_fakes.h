// The neighbours of the server data gateway module's data path, replaced at link level
// (dg_wraps.cmake): an RFCOMM port whose receive queue the test fills and whose writes it
// keeps, the stack task's execute-callback run at once, the service's receive-ready call-in
// recorded (and, while the peer lets us send, answered by the receive path as the service
// does), and the IPC threads' forwarded events queued for the test's thread, which plays the
// server task. The socket servers themselves are real.
#ifndef TESTS_SERVER_DG_DG_DATA_FAKES_H
#define TESTS_SERVER_DG_DG_DATA_FAKES_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "include/bt_types.h"

namespace dgfake {

struct State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<BT_HDR *> port_rx; /* what PORT_Read hands out, oldest first */
  int read_rc = 0;              /* PORT_Read's result while not 0 */
  int clear_errors = 0;
  bool keep_writes = true; /* keep the bytes written, else only count them */
  std::string written;
  uint64_t write_bytes = 0;
  size_t writes = 0, max_write = 0;
  bool bad_offset = false; /* a write without room for the headers */
  int rx_ready = 0;
  /* The next execute-callbacks and receive-ready call-ins that find no buffer (nothing posted),
   * and how many did. */
  int exec_fails = 0, exec_failed = 0;
  int rx_ready_fails = 0, rx_ready_failed = 0;
  /* While set, the receive-ready call-in runs the receive path (the peer lets us send). */
  bool peer_allows = true;
  uint8_t app_id = 0;
  uint16_t mtu = 330;
  /* Whether the service still holds the connection's link open (the port of a link handle). */
  bool link_open = true;
  std::deque<std::pair<uint16_t, uint8_t>> uipc; /* forwarded events: event, channel */
};
State &S();
void Reset();

/* Queues a received buffer on the port (18 bytes of offset, as RFCOMM leaves them). */
void PortRx(const std::string &bytes);
/* Runs the forwarded IPC events on this thread until pred holds or the time is over. */
bool Pump(const std::function<bool()> &pred,
          std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
/* Runs the events that are there now. */
void PumpNow();

}  // namespace dgfake

#endif
