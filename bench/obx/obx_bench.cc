// The OBEX engine's receive path, RFCOMM replaced at link level by a fake port:
//   BM_ReadData/990 and /1: obx_read_data assembling 8153-byte Put packets from reads of 990
//   bytes and of 1 byte (each read one PORT_ReadData call).
//   BM_HeaderWalk: finding the last of 30 headers in a received packet.
// Bytes per second are packet bytes. The goal is 200 MB/s at 990-byte reads: the stack task
// serves every link.
#include <benchmark/benchmark.h>

#include <cstring>

#include "obx_ports.h"
#include "stack/btu/btu.h"

namespace {

using obxpeer::Bytes;

void Fresh() {
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(BTU_TASK);
  memset(&btu_cb.timer_queue, 0, sizeof(btu_cb.timer_queue));
  obxtest::ResetPorts();
  OBX_Init();
  OBX_SetTraceLevel(0);
}

void BM_ReadData(benchmark::State &state) {
  Fresh();
  tOBX_CL_CB *p_cb = obx_cl_alloc_cb();
  p_cb->ll_cb.comm.rx_mtu = OBX_MAX_MTU;
  BD_ADDR addr = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  obx_open_port(&p_cb->ll_cb.port, addr, 3);
  uint16_t ph = p_cb->ll_cb.port.port_handle;
  obxtest::FakePort &port = obxtest::Port(ph);
  port.read_limit = static_cast<int>(state.range(0));
  Bytes put = obxpeer::Request(0x02, {obxpeer::HdrBytes(0x48, Bytes(OBX_MAX_MTU - 6, 0x5A))});
  for (auto _ : state) {
    port.rx.insert(port.rx.end(), put.begin(), put.end());
    BT_HDR *p = obx_read_data(&p_cb->ll_cb.port, obx_verify_request);
    if (p == nullptr) {
      state.SkipWithError("no packet");
      break;
    }
    GKI_freebuf(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * put.size());
  obx_cl_free_cb(p_cb);
}
BENCHMARK(BM_ReadData)->Arg(990)->Arg(1);

void BM_HeaderWalk(benchmark::State &state) {
  Fresh();
  std::vector<Bytes> hdrs;
  for (int i = 0; i < 29; i++)
    hdrs.push_back(obxpeer::HdrBytes(0x4C, Bytes(20, static_cast<uint8_t>(i))));
  hdrs.push_back(obxpeer::Hdr4(0xCB, 7));
  Bytes pkt = obxpeer::Request(0x82, hdrs);
  BT_HDR *p =
      static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(sizeof(BT_HDR) + 31 + pkt.size())));
  p->event = OBX_PUT_REQ_EVT;
  p->offset = 31;
  p->len = static_cast<UINT16>(pkt.size());
  memcpy(reinterpret_cast<UINT8 *>(p + 1) + 31, pkt.data(), pkt.size());
  for (auto _ : state) {
    UINT32 v = 0;
    benchmark::DoNotOptimize(OBX_Read4ByteHdr(p, 0xCB, &v));
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * pkt.size());
  GKI_freebuf(p);
}
BENCHMARK(BM_HeaderWalk);

}  // namespace
