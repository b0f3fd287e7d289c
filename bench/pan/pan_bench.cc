// Frames per second of the PAN data path, each way, with 1500-byte frames: a client's records
// cut out of 1546-byte reads by the server's decoder, handed to the PAN service and through PAN
// and BNEP to L2CAP (faked); and frames from BNEP through PAN and the PAN service's queue to
// the call-out, one per stack-task event as in the daemon. The goal is above 5,000 frames/s.
#include <benchmark/benchmark.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "bta/pan/bta_pan_ci.h"
#include "fake_gki.h"
#include "pan_fakes.h"
#include "server/pan/zivo_pan_util.h"
#include "stack/bnep/bnep_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_int.h"
#include "stack/pan/pan_int.h"
#include "stack/sdp/sdp_int.h"

namespace {

const BD_ADDR kUs = {0xC0, 0xFF, 0xEE, 0x00, 0x00, 0x01};
BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x01};
constexpr uint16_t kCid = 0x40;
constexpr size_t kFrame = 1500;

/* The link handle the PAN service reported the connection by: the one its requests name. */
UINT16 g_link;

void Cback(tBTA_PAN_EVT event, tBTA_PAN *p_data) {
  if (event == BTA_PAN_OPEN_EVT && p_data->open.status == BTA_PAN_SUCCESS)
    g_link = p_data->open.handle;
}

using panfake::Run;

/* The stack as a NAP with one PANU connected. */
void Up() {
  g_link = 0;
  panfake::StackUp(Cback, false);
  panfake::S().keep_writes = false;
  panfake::S().keep_tx = false;
  tBTA_PAN_ROLE_INFO info = {"", 3, 0};
  BTA_PanSetRole(BTA_PAN_ROLE_NAP, nullptr, nullptr, &info);
  Run();
  panfake::PeerOpens(kPeer, kCid);
  const UINT8 setup[] = {0x01, 0x01, 0x02, 0x11, 0x16, 0x11, 0x15};
  panfake::PeerSends(kCid, setup, sizeof(setup));
}

void Down() {
  panfake::StackDown();
  zivo::fake::Reset();
}

/* Client to peer: each 1546-byte read holds one record and the start of the next. */
void BM_ClientToPeer(benchmark::State &state) {
  Up();
  Run();
  UINT16 handle = pan_cb.pcb[0].handle;
  std::vector<uint8_t> rec = {
      0, 0, uint8_t(18 + kFrame), uint8_t((18 + kFrame) >> 8), uint8_t(handle), 0};
  rec.insert(rec.end(), kUs, kUs + 6);
  rec.insert(rec.end(), kPeer, kPeer + 6);
  rec.insert(rec.end(), {0x00, 0x08, 0, 0});
  rec.resize(4 + 18 + kFrame, 0x5A);
  std::vector<uint8_t> stream;
  for (int i = 0; i < 64; i++)
    stream.insert(stream.end(), rec.begin(), rec.end());
  BUFFER_Q q;
  GKI_init_q(&q);
  size_t pos = 0;
  for (auto _ : state) {
    BT_HDR *p_msg;
    BOOLEAN too_long;
    while ((p_msg = zivo_pan_util_uipc_get_msg(&q, 1709, &too_long)) == nullptr) {
      BT_HDR *p = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + 1546);
      size_t n = std::min<size_t>(1546, stream.size() - pos);
      p->offset = 0;
      p->len = uint16_t(n);
      memcpy(p + 1, stream.data() + pos, n);
      pos = (pos + n) % stream.size();
      GKI_enqueue(&q, p);
    }
    UINT8 hdr[18];
    zivo_pan_util_get_header(p_msg, hdr, sizeof(hdr));
    bta_pan_ci_rx_writebuf(g_link, kPeer, (UINT8 *)kUs, 0x0800, p_msg, FALSE);
    Run();
  }
  if (panfake::S().write_count == 0)
    state.SkipWithError("no frame reached the peer");
  state.counters["frames/s"] =
      benchmark::Counter(double(panfake::S().write_count), benchmark::Counter::kIsRate);
  while (!GKI_IS_QUEUE_EMPTY(&q))
    GKI_freebuf(GKI_dequeue(&q));
  Down();
}
BENCHMARK(BM_ClientToPeer);

/* Peer to client: compressed frames from the peer, one handed up per stack-task event. */
void BM_PeerToClient(benchmark::State &state) {
  Up();
  std::vector<uint8_t> frame = {0x02, 0x08, 0x00};
  frame.resize(3 + kFrame, 0xA5);
  for (auto _ : state)
    panfake::PeerSends(kCid, frame.data(), frame.size());
  state.counters["frames/s"] =
      benchmark::Counter(double(panfake::S().tx_count), benchmark::Counter::kIsRate);
  Down();
}
BENCHMARK(BM_PeerToClient);

}  // namespace
