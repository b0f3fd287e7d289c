// AVDTP media throughput with L2CAP faked at link level: 700-byte payloads through
// AVDT_WriteReq (RTP header, the waiting packet, the write) and 700-byte RTP packets through
// the receive path (avdt_scb_hdl_pkt to the data callback). Items per second are packets per
// second; the goal is above 100,000 each way.
#include <benchmark/benchmark.h>
#include <string.h>

#include "avdt_fakes.h"
#include "fake_gki.h"

namespace {

constexpr UINT16 kPayload = 700;
constexpr UINT16 kMediaLcid = 0x41;
const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

void CtrlCb(UINT8, BD_ADDR, UINT8, tAVDT_CTRL *) {}

void DataCb(UINT8, BT_HDR *p_pkt, UINT32, UINT8) {
  GKI_freebuf(p_pkt);
}

// A stream in STREAM with its media channel, set up directly in the control blocks.
tAVDT_SCB *StreamingStream() {
  zivo::fake::Reset();
  fl2c::Reset();
  tAVDT_REG reg{};
  reg.ctrl_mtu = 672;
  reg.ret_tout = 4;
  reg.sig_tout = 4;
  AVDT_Register(&reg, CtrlCb);
  AVDT_SetTraceLevel(0);
  tAVDT_CS cs{};
  cs.cfg.codec_info[0] = 6;
  cs.cfg.num_codec = 1;
  cs.cfg.psc_mask = AVDT_PSC_TRANS;
  cs.p_ctrl_cback = CtrlCb;
  cs.p_data_cback = DataCb;
  cs.mtu = 895;
  UINT8 h = 0;
  AVDT_CreateStream(&h, &cs);
  tAVDT_SCB *p_scb = avdt_scb_by_hdl(h);
  p_scb->p_ccb = avdt_ccb_alloc((UINT8 *)kPeer);
  p_scb->state = AVDT_SCB_STREAM_ST;
  avdt_cb.ad.rt_tbl[0][avdt_ad_type_to_tcid(AVDT_CHAN_MEDIA, p_scb)].lcid = kMediaLcid;
  return p_scb;
}

void BM_AvdtWriteReq(benchmark::State &state) {
  tAVDT_SCB *p_scb = StreamingStream();
  UINT8 h = avdt_scb_to_hdl(p_scb);
  for (auto _ : state) {
    BT_HDR *p = (BT_HDR *)GKI_getbuf(BT_HDR_SIZE + AVDT_MEDIA_OFFSET + kPayload);
    p->offset = AVDT_MEDIA_OFFSET;
    p->len = kPayload;
    p->layer_specific = 0;
    AVDT_WriteReq(h, p, 1234, 0x60);
    if (fl2c::g.sent.size() >= 1024) {
      state.PauseTiming();
      fl2c::g.sent.clear();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
  fl2c::g.sent.clear();
}
BENCHMARK(BM_AvdtWriteReq);

void BM_AvdtHdlPkt(benchmark::State &state) {
  tAVDT_SCB *p_scb = StreamingStream();
  UINT8 pkt[12 + kPayload] = {0x80, 0x60, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (auto _ : state) {
    BT_HDR *p = (BT_HDR *)GKI_getbuf(BT_HDR_SIZE + sizeof(pkt));
    p->offset = 0;
    p->len = sizeof(pkt);
    p->layer_specific = AVDT_CHAN_MEDIA;
    memcpy(p + 1, pkt, sizeof(pkt));
    tAVDT_SCB_EVT evt;
    evt.p_pkt = p;
    avdt_scb_hdl_pkt(p_scb, &evt);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AvdtHdlPkt);

}  // namespace
