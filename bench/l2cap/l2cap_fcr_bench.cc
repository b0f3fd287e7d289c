/* Enhanced retransmission throughput. FCS: the table-driven CRC over 1 MB next to a bitwise
 * reference in the same run (goal: 200 MB/s for the table). Channel: 1691-octet SDUs written to
 * a channel in enhanced retransmission mode with tx_mps 1011 (a start and an end segment each),
 * the controller's credits given back at once and the peer acknowledging every max_held_acks
 * frames with an RR (goal: 50 MB/s of SDU bytes). */
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "fake_gki.h"
#include "l2cap_bench_stack.h"
#include "include/bt_trace.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"

namespace {

const size_t kFcsBytes = 1 << 20;

UINT16 BitwiseFcs(const UINT8 *p, size_t n) {
  UINT16 crc = 0;
  for (size_t i = 0; i < n; i++)
    for (int b = 0; b < 8; b++) {
      bool bit = ((crc ^ (p[i] >> b)) & 1) != 0;
      crc >>= 1;
      if (bit)
        crc ^= 0xA001;
    }
  return crc;
}

std::vector<UINT8> Megabyte() {
  std::vector<UINT8> v(kFcsBytes);
  for (size_t i = 0; i < v.size(); i++)
    v[i] = UINT8(i * 7 + 3);
  return v;
}

void BM_FcsTable(benchmark::State &state) {
  std::vector<UINT8> data = Megabyte();
  if (BitwiseFcs(data.data(), 4096) != l2c_fcr_updcrc(0, data.data(), 4096))
    state.SkipWithError("table and reference differ");
  for (auto _ : state) {
    UINT16 crc = 0;
    for (size_t off = 0; off < data.size(); off += 0x8000)
      crc = l2c_fcr_updcrc(crc, data.data() + off, 0x8000);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFcsBytes));
}
BENCHMARK(BM_FcsTable);

void BM_FcsBitwiseReference(benchmark::State &state) {
  std::vector<UINT8> data = Megabyte();
  for (auto _ : state)
    benchmark::DoNotOptimize(BitwiseFcs(data.data(), data.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFcsBytes));
}
BENCHMARK(BM_FcsBitwiseReference);

/* An RR from the peer acknowledging everything up to `req_seq`. */
BT_HDR *PeerRr(UINT16 lcid, UINT8 req_seq) {
  BT_HDR *p = (BT_HDR *)GKI_getpoolbuf(HCI_ACL_POOL_ID);
  UINT8 *d = (UINT8 *)(p + 1);
  UINT8 frame[6] = {4, 0, UINT8(lcid), UINT8(lcid >> 8), 0x01, req_seq};
  memcpy(d, frame, 6);
  UINT16 fcs = l2c_fcr_updcrc(0, d, 6);
  d[6] = UINT8(fcs);
  d[7] = UINT8(fcs >> 8);
  p->offset = 4;
  p->len = 4;
  p->layer_specific = 0;
  return p;
}

void BM_ErtmChannel(benchmark::State &state) {
  SetUpL2capStack();

  UINT16 psm = RegisterSink();
  BD_ADDR a = {0, 1, 2, 3, 4, 5};
  UINT16 cid = L2CA_LocalLoopbackReq(psm, 0x0001, a);
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(nullptr, cid);
  p_ccb->peer_cfg.mtu = kSdu;
  p_ccb->peer_cfg.fcr.mode = L2CAP_FCR_ERTM_MODE;
  p_ccb->our_cfg.fcr.mode = L2CAP_FCR_ERTM_MODE;
  p_ccb->peer_cfg.fcr.tx_win_sz = 10;
  p_ccb->our_cfg.fcr.tx_win_sz = 10;
  p_ccb->peer_cfg.fcr.max_transmit = 3;
  p_ccb->our_cfg.fcr.rtrans_tout = 2000;
  p_ccb->our_cfg.fcr.mon_tout = 12000;
  p_ccb->fcrb.max_held_acks = 3;
  p_ccb->tx_mps = 1011;
  p_ccb->max_rx_mtu = kSdu;
  p_ccb->ertm_info.user_rx_pool_id = HCI_ACL_POOL_ID;
  p_ccb->ertm_info.fcr_rx_pool_id = HCI_ACL_POOL_ID;
  p_ccb->ertm_info.fcr_tx_pool_id = HCI_ACL_POOL_ID;
  p_ccb->chnl_state = CST_OPEN;
  p_ccb->buff_quota = 0;

  UINT8 ncp[] = {1, 0x01, 0, 2, 0};
  size_t n = 0;
  for (auto _ : state) {
    BT_HDR *p = (BT_HDR *)GKI_getpoolbuf(HCI_ACL_POOL_ID);
    p->offset = L2CAP_MIN_OFFSET;
    p->len = kSdu;
    p->layer_specific = 0;
    p->event = 0;
    if (L2CA_DataWrite(cid, p) == L2CAP_DW_FAILED)
      state.SkipWithError("write refused");
    l2c_link_process_num_completed_pkts(ncp);
    if (p_ccb->fcrb.waiting_for_ack_q.count >= p_ccb->fcrb.max_held_acks)
      l2c_fcr_proc_pdu(p_ccb, PeerRr(cid, p_ccb->fcrb.next_tx_seq));
    n++;
  }
  if (p_ccb->fcrb.waiting_for_ack_q.count > p_ccb->fcrb.max_held_acks + 2)
    state.SkipWithError("frames left unacknowledged");
  state.SetBytesProcessed(int64_t(n) * kSdu);
  l2cu_release_lcb(p_ccb->p_lcb);
}
BENCHMARK(BM_ErtmChannel);

}  // namespace
