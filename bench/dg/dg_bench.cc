// MB/s of the server data gateway module's data path, each way, with 330-byte frames: peer
// frames taken from the port and written to the connection's socket while a client reads it,
// and socket bytes read into frames and written to the port while a client keeps the socket
// full. One server task carries all twenty connections and every other module, so the goal is
// 10 MB/s, many times what an EDR link carries.
#include <benchmark/benchmark.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "dg_data_fakes.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/dg/zivo_sv_dg.h"
#include "server/sys/zivo_sv_modules.h"
#include "udrv/uipc.h"

namespace {

using dgfake::S;

constexpr UINT16 kPort = 3;
constexpr size_t kFrame = 330;
constexpr int kBatch = 64;

struct Conn {
  std::string dir;
  tZIVO_SV_DG_CON *con = nullptr;
  int fd = -1;
};

Conn Up() {
  static std::once_flag once;
  std::call_once(once, [] {
    GKI_init();
    /* The data path's own cost, not the trace sink's. */
    global_trace_disable = TRUE;
  });
  Conn c;
  char tmpl[] = "/tmp/zivo_dgb_XXXXXX";
  c.dir = std::string(mkdtemp(tmpl)) + "/";
  UIPC_Init((void *)c.dir.c_str());
  dgfake::Reset();
  S().keep_writes = false;
  zivo_sv_dg_init();
  c.con = zivo_sv_dg_configure_connection(ZIVO_SV_DG_ROLE_SERVER, 1);
  S().app_id = c.con->app_id;
  tZIVO_SV_DG_CO_OPEN_MSG open = {kPort, c.con->app_id, 1, kFrame};
  zivo_sv_dg_data_co_open(&open);
  c.fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof(a.sun_path), "%sbt-dg-socket0", c.dir.c_str());
  connect(c.fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
  dgfake::Pump([&] { return c.con->p_uipc->state == ZIVO_SV_DG_UIPC_STATE_CONNECTED; });
  return c;
}

void Down(Conn &c) {
  shutdown(c.fd, SHUT_RDWR);
  close(c.fd);
  zivo_sv_dg_init();
  dgfake::PumpNow();
  dgfake::Reset();
  std::string cmd = "rm -rf " + c.dir;
  (void)system(cmd.c_str());
}

size_t PortQueued() {
  std::lock_guard<std::mutex> l(S().mu);
  return S().port_rx.size();
}

// Peer to client: batches of frames from the port to the socket, a client thread reading.
void BM_PeerToClient(benchmark::State &state) {
  Conn c = Up();
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    char buf[65536];
    while (!stop) {
      pollfd p{c.fd, POLLIN, 0};
      if (poll(&p, 1, 10) > 0 && read(c.fd, buf, sizeof(buf)) <= 0)
        break;
    }
  });
  const std::string frame(kFrame, 'p');
  for (auto _ : state) {
    for (int i = 0; i < kBatch; i++)
      dgfake::PortRx(frame);
    zivo_sv_dg_data_co_tx_path(kPort, c.con->app_id);
    dgfake::Pump([] { return PortQueued() == 0; });
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBatch * kFrame);
  stop = true;
  reader.join();
  Down(c);
}
BENCHMARK(BM_PeerToClient)->UseRealTime();

// Client to peer: the receive path as the service runs it after each write, a client thread
// keeping the socket full.
void BM_ClientToPeer(benchmark::State &state) {
  Conn c = Up();
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const std::string chunk(65536, 'c');
    while (!stop) {
      pollfd p{c.fd, POLLOUT, 0};
      if (poll(&p, 1, 10) > 0 && send(c.fd, chunk.data(), chunk.size(), MSG_DONTWAIT) < 0 &&
          errno != EAGAIN)
        break;
    }
  });
  uint64_t start = 0;
  for (auto _ : state) {
    start = S().write_bytes;
    while (S().write_bytes - start < kBatch * kFrame) {
      zivo_sv_dg_data_co_rx_path(kPort, c.con->app_id, kFrame);
      dgfake::PumpNow();
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBatch * kFrame);
  state.counters["max_frame"] = double(S().max_write);
  stop = true;
  writer.join();
  Down(c);
}
BENCHMARK(BM_ClientToPeer)->UseRealTime();

}  // namespace
