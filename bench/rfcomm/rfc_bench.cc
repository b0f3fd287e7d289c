// RFCOMM data paths at MTU 1685 with credit flow, L2CAP replaced at link level:
//   BM_WriteData: PORT_WriteData to UIH frames, the peer granting credits at once.
//   BM_ReadData: received UIH frames through the receive queue to PORT_ReadData (credits go
//   back as the application reads).
// Bytes per second are the port's payload. The goal is 50 MB/s each way.
#include <benchmark/benchmark.h>

#include <string>

#include "rfc_links.h"

namespace {

constexpr uint16_t kMtu = 1685;
constexpr uint8_t kDlci = 10;

struct Session {
  uint16_t handle = 0;
  uint16_t lcid = 0;
};

Session Open() {
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(BTU_TASK);
  rfctest::ResetFakes();
  RFCOMM_Init();
  PORT_SetTraceLevel(0);
  BD_ADDR addr = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  Session s;
  s.handle = rfctest::OpenClientPort(addr, 5, kMtu, true, 7, 0x1101, 0, &s.lcid);
  rfcpeer::Peer peer(false);
  rfctest::DeliverTo(s.lcid, peer.Msc(kDlci, true, 0x8C));
  rfctest::DeliverTo(s.lcid, peer.Msc(kDlci, false, 0x8C));
  rfctest::l2.keep_sent = false;
  std::lock_guard<std::mutex> g(rfctest::l2.sent_lock);
  rfctest::l2.sent.clear();
  return s;
}

void BM_WriteData(benchmark::State &state) {
  Session s = Open();
  if (s.handle == 0) {
    state.SkipWithError("port did not open");
    return;
  }
  tPORT *p_port = &rfc_cb.port.port[s.handle - 1];
  std::string data(kMtu * 8, 'w');
  for (auto _ : state) {
    UINT16 len = 0;
    PORT_WriteData(s.handle, data.data(), static_cast<UINT16>(data.size()), &len);
    // The peer grants at once what was used.
    if (p_port->credit_tx < 8)
      rfc_inc_credit(p_port, 32);
    benchmark::DoNotOptimize(len);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * data.size());
}
BENCHMARK(BM_WriteData);

void BM_ReadData(benchmark::State &state) {
  Session s = Open();
  if (s.handle == 0) {
    state.SkipWithError("port did not open");
    return;
  }
  rfcpeer::Peer peer(false);
  rfcpeer::Bytes frame = peer.Uih(kDlci, rfcpeer::Bytes(kMtu, 0x72));
  std::string out(kMtu * 4, '\0');
  for (auto _ : state) {
    for (int i = 0; i < 4; i++)
      rfctest::DeliverTo(s.lcid, frame);
    UINT16 len = 0;
    PORT_ReadData(s.handle, out.data(), static_cast<UINT16>(out.size()), &len);
    benchmark::DoNotOptimize(len);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * out.size());
}
BENCHMARK(BM_ReadData);

}  // namespace
