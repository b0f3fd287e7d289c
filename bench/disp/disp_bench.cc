/* The HCI event hook on a Number Of Completed Packets event (audio brings hundreds a second):
 * at HCI level 6 with the trace written to /dev/null, and at level 0 (capture only, no
 * capture file open). Goal: under 30 us per event at level 6.
 * The OBEX decoder on a 32 KB Put (Connection ID, Name, Body) with OBEX tracing off: it still
 * runs for every packet to keep its connection memory. Goal: under 1 us per packet.
 * The BNEP decoder on a 1500-byte IPv4/TCP frame at BNEP level 6, the trace written to
 * /dev/null. Goal: under 30 us per frame, so that a 3 Mbit/s PAN link (about 250 full frames
 * a second) is not held up at the default level. */
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "disp/hcidisp.h"
#include "include/bt_trace.h"
#include "stack/bnep/bnep_api.h"
#include "stack/obx/obx_int.h"

#include <vector>

/* The trace sink writes to standard output: it goes to /dev/null while this lives. */
class StdoutToNull {
 public:
  StdoutToNull() {
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    null_fd_ = open("/dev/null", O_WRONLY);
    dup2(null_fd_, STDOUT_FILENO);
  }
  ~StdoutToNull() {
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    close(null_fd_);
  }

 private:
  int saved_, null_fd_;
};

/* A buffer holding the packet right after its header. */
static BT_HDR *PacketBuffer(std::vector<UINT8> &buf, const std::vector<UINT8> &pkt) {
  buf.assign(sizeof(BT_HDR) + pkt.size(), 0);
  BT_HDR *p = (BT_HDR *)buf.data();
  p->len = (UINT16)pkt.size();
  memcpy(p + 1, pkt.data(), pkt.size());
  return p;
}

static void RunEvt(benchmark::State &state, UINT8 level) {
  StdoutToNull quiet;
  UINT8 saved_level = hci_trace_level;
  hci_trace_level = level;
  std::vector<UINT8> buf;
  BT_HDR *p = PacketBuffer(buf, {0x13, 0x05, 0x01, 0x42, 0x00, 0x03, 0x00});
  for (auto _ : state)
    DispHciEvt(p);
  hci_trace_level = saved_level;
}

static void BM_NumCompletedPacketsLevel6(benchmark::State &state) {
  RunEvt(state, BT_TRACE_LEVEL_DEBUG);
}
static void BM_NumCompletedPacketsLevel0(benchmark::State &state) {
  RunEvt(state, BT_TRACE_LEVEL_NONE);
}
BENCHMARK(BM_NumCompletedPacketsLevel6);
BENCHMARK(BM_NumCompletedPacketsLevel0);

static void BM_ObxPut32kLevel0(benchmark::State &state) {
  const size_t body = 32 * 1024;
  const UINT8 name[] = {0x00, 'a', 0x00, '.', 0x00, 'b', 0x00, 'i', 0x00, 'n', 0x00, 0x00};
  std::vector<UINT8> pkt = {0x82, 0, 0, 0xCB, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00,
                            (UINT8)(3 + sizeof(name))};
  pkt.insert(pkt.end(), name, name + sizeof(name));
  pkt.insert(pkt.end(), {0x49, (UINT8)((body + 3) >> 8), (UINT8)(body + 3)});
  pkt.resize(pkt.size() + body, 0x5A);
  pkt[1] = (UINT8)(pkt.size() >> 8);
  pkt[2] = (UINT8)pkt.size();
  std::vector<UINT8> buf;
  BT_HDR *p = PacketBuffer(buf, pkt);
  UINT8 saved_level = obx_cb.trace_level;
  obx_cb.trace_level = BT_TRACE_LEVEL_NONE;
  for (auto _ : state)
    DispObxMsg(p, (BOOLEAN)4);
  obx_cb.trace_level = saved_level;
}
BENCHMARK(BM_ObxPut32kLevel0);

static void BM_BnepIpv4Tcp1500Level6(benchmark::State &state) {
  StdoutToNull quiet;
  /* General Ethernet, IPv4 (20 bytes), TCP (20 bytes), payload to 1500 bytes of IP. */
  std::vector<UINT8> pkt = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xAA, 0xBB,
                            0xCC, 0xDD, 0xEE, 0xFF, 0x08, 0x00};
  const UINT8 ip[] = {0x45, 0x00, 0x05, 0xDC, 0x12, 0x34, 0x40, 0x00, 0x40, 0x06,
                      0x00, 0x00, 192,  168,  1,    2,    192,  168,  1,    1};
  const UINT8 tcp[] = {0x1F, 0x90, 0x00, 0x50, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00,
                       0x01, 0x23, 0x50, 0x18, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
  pkt.insert(pkt.end(), ip, ip + sizeof(ip));
  pkt.insert(pkt.end(), tcp, tcp + sizeof(tcp));
  pkt.resize(15 + 1500, 0x5A);
  std::vector<UINT8> buf;
  BT_HDR *p = PacketBuffer(buf, pkt);
  UINT8 saved_level = BNEP_SetTraceLevel(0xFF);
  BNEP_SetTraceLevel(BT_TRACE_LEVEL_DEBUG);
  for (auto _ : state)
    DispBnep(p, TRUE);
  BNEP_SetTraceLevel(saved_level);
}
BENCHMARK(BM_BnepIpv4Tcp1500Level6);
