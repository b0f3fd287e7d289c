/* The HCI event hook on a Number Of Completed Packets event (audio brings hundreds a second):
 * at HCI level 6 with the trace written to /dev/null, and at level 0 (capture only, no
 * capture file open). Goal: under 30 us per event at level 6.
 * The OBEX decoder on a 32 KB Put (Connection ID, Name, Body) with OBEX tracing off: it still
 * runs for every packet to keep its connection memory. Goal: under 1 us per packet. */
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "disp/hcidisp.h"
#include "include/bt_trace.h"
#include "stack/obx/obx_int.h"

#include <vector>

static void RunEvt(benchmark::State &state, UINT8 level) {
  /* The trace sink writes to standard output: send it to /dev/null for the run. */
  fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, STDOUT_FILENO);
  UINT8 saved_level = hci_trace_level;
  hci_trace_level = level;
  alignas(BT_HDR) UINT8 buf[sizeof(BT_HDR) + 16];
  BT_HDR *p = (BT_HDR *)buf;
  const UINT8 evt[] = {0x13, 0x05, 0x01, 0x42, 0x00, 0x03, 0x00};
  p->event = 0;
  p->offset = 0;
  p->len = sizeof(evt);
  p->layer_specific = 0;
  memcpy(p + 1, evt, sizeof(evt));
  for (auto _ : state)
    DispHciEvt(p);
  hci_trace_level = saved_level;
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(null_fd);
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
  std::vector<UINT8> buf(sizeof(BT_HDR) + pkt.size());
  BT_HDR *p = (BT_HDR *)buf.data();
  p->event = 0;
  p->offset = 0;
  p->len = (UINT16)pkt.size();
  p->layer_specific = 0;
  memcpy(p + 1, pkt.data(), pkt.size());
  UINT8 saved_level = obx_cb.trace_level;
  obx_cb.trace_level = BT_TRACE_LEVEL_NONE;
  for (auto _ : state)
    DispObxMsg(p, (BOOLEAN)4);
  obx_cb.trace_level = saved_level;
}
BENCHMARK(BM_ObxPut32kLevel0);
