/* H4 receive path: a stream of 1021-byte ACL packets handed to the receiver in serial chunks
 * of up to 8192 bytes (the serial driver's chunk), reassembled into buffers and posted to the
 * stack task; with and without the btsnoop capture. Reported as bytes per second of H4
 * stream (goal: at least 50 MB/s, 100 times a 4 Mbit/s line). */
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fake_gki.h"
#include "hcis/hcisu.h"
#include "server/sys/btsnoop_disp.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_int.h"
#include "udrv/userial.h"

tBTU_CB btu_cb;
static const UINT8 *g_data;
static size_t g_len, g_pos, g_chunk_end;
static const size_t kChunk = 8192;

// The HCI hooks are the real ones, at trace level 0 (capture only).
UINT8 hci_trace_level = BT_TRACE_LEVEL_NONE;
UINT8 l2c_trace_level = BT_TRACE_LEVEL_NONE;
// Diagnostic packets are not decoded here.
void DispLMDiagEvent(BT_HDR *) {}
void USERIAL_Open(tUSERIAL_PORT, tUSERIAL_OPEN_CFG *, tUSERIAL_CBACK *) {}
UINT16 USERIAL_Read(tUSERIAL_PORT, UINT8 *p, UINT16 len) {
  size_t n = std::min<size_t>(len, g_chunk_end - g_pos);
  memcpy(p, g_data + g_pos, n);
  g_pos += n;
  return (UINT16)n;
}
UINT16 USERIAL_Write(tUSERIAL_PORT, UINT8 *, UINT16 len) {
  return len;
}
UINT16 USERIAL_WritePart(tUSERIAL_PORT, UINT8 *, UINT16 len) {
  return len;
}
UINT16 USERIAL_WriteHeld(tUSERIAL_PORT, UINT8 *, UINT16 len) {
  return len;
}
void USERIAL_Flush(tUSERIAL_PORT) {}
BT_HDR *l2cap_link_chk_pkt_start(BT_HDR *p) {
  return p;
}
BOOLEAN l2cap_link_chk_pkt_end(void) {
  return TRUE;
}
void l2cap_link_drop_pkt(UINT16) {}

static std::vector<UINT8> MakeStream(int packets) {
  std::vector<UINT8> s;
  for (int i = 0; i < packets; i++) {
    s.insert(s.end(), {0x02, 0x41, 0x20, 0xFD, 0x03});
    for (int j = 0; j < 1021; j++)
      s.push_back((UINT8)j);
  }
  return s;
}

static void RunReceive(benchmark::State &state, bool capture) {
  zivo::fake::Reset();
  memset(&btu_cb, 0, sizeof(btu_cb));
  btu_cb.trace_level = 6;
  std::string path;
  if (capture) {
    char tmpl[] = "/tmp/zivo_bench_XXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    path = tmpl;
    DispBtSnoopInit(path.c_str());
  }
  tHCIS_H4_CFG cfg = {0, 7, FALSE, 7, 0x0209, 1};
  hcisu_h4_init(BTU_TASK, HCISU_TASK, HCISU_EVT);
  hcisu_h4_open(&cfg);
  std::vector<UINT8> stream = MakeStream(64);
  g_data = stream.data();
  g_len = stream.size();
  for (auto _ : state) {
    for (g_pos = 0; g_pos < g_len;) {
      g_chunk_end = std::min(g_len, g_pos + kChunk);
      hcisu_h4_receive_msg(&hcisu_h4_cb);
      for (BT_HDR *p; (p = zivo::fake::ReadMbox(BTU_TASK, 0)) != nullptr;)
        GKI_freebuf(p);
    }
    if (capture) {
      /* Keep the file small: start again after the header. */
      if (ftruncate(hci_btsnoop_fd, BTSNOOP_HEADER_LEN) == 0)
        lseek(hci_btsnoop_fd, BTSNOOP_HEADER_LEN, SEEK_SET);
    }
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)g_len);
  if (capture) {
    close(hci_btsnoop_fd);
    hci_btsnoop_fd = -1;
    unlink(path.c_str());
  }
}

static void BM_H4ReceiveAcl1021(benchmark::State &state) {
  RunReceive(state, false);
}
static void BM_H4ReceiveAcl1021WithCapture(benchmark::State &state) {
  RunReceive(state, true);
}
BENCHMARK(BM_H4ReceiveAcl1021);
BENCHMARK(BM_H4ReceiveAcl1021WithCapture);
