/* L2CAP throughput. Send: 1691-octet SDUs through L2CA_DataWrite on two links, the
 * controller's credits given back at once. Receive: L2CAP packets of 1691 octets arriving as
 * a 1021-octet first fragment and a continuation, joined by the transport's reassembly hooks.
 * Reported as SDU bytes per second (goal: at least 50 MB/s each way). */
#include <benchmark/benchmark.h>
#include <string.h>

#include "fake_gki.h"
#include "l2cap_bench_stack.h"
#include "include/bt_trace.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"
#include "udrv/uipc.h"

UINT8 appl_trace_level = BT_TRACE_LEVEL_NONE;
UINT8 l2c_trace_level = BT_TRACE_LEVEL_NONE;
UINT8 rfc_trace_level = BT_TRACE_LEVEL_NONE;
UINT8 sdp_trace_level = BT_TRACE_LEVEL_NONE;

void zem_hcisu_send(BT_HDR *p_msg, UINT16 event) {
  /* The transport: the packet is on the air at once. */
  GKI_freebuf(p_msg);
}
void ZEM_InitStack(void) {}
void PLATFORM_DisableHciTransport(BOOLEAN) {}
void bta_sys_dev_init(void) {}
/* The lite channel is never opened here. */
BOOLEAN UIPC_Open(tUIPC_CH_ID, tUIPC_RCV_CBACK *) {
  return FALSE;
}
void UIPC_Close(tUIPC_CH_ID) {}
BOOLEAN UIPC_Send(tUIPC_CH_ID, UINT16, UINT8 *, UINT16) {
  return FALSE;
}
BOOLEAN UIPC_SendBuf(tUIPC_CH_ID, BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
  return FALSE;
}
/* No transport task here: packets handed over on the controller-peer road are not traced. */
void zem_hcisu_disp_sent(BT_HDR *) {}
/* The server's SDP check of the security manager: no channel here needs it. */
BOOLEAN zivo_sv_check_auth_for_sdp(BD_ADDR) {
  return FALSE;
}

namespace {

void Nop(UINT16, tL2CAP_CFG_INFO *) {}
void NopDisc(UINT16, BOOLEAN) {}
void FreeData(UINT16, BT_HDR *p) {
  GKI_freebuf(p);
}

}  // namespace

void SetUpL2capStack() {
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(BTU_TASK);
  ZEM_Init();
  btu_cb.trace_level = BT_TRACE_LEVEL_NONE;
  btu_cb.hcit_acl_data_size = 1021;
  btu_cb.hcit_acl_pkt_size = 1025;
  memset(&btm_cb, 0, sizeof(btm_cb));
  btm_cb.devcb.state = BTM_DEV_STATE_READY;
  l2c_init();
  l2c_link_processs_num_bufs(8);
}

UINT16 RegisterSink() {
  static tL2CAP_APPL_INFO appl = {};
  appl.pL2CA_ConfigInd_Cb = Nop;
  appl.pL2CA_ConfigCfm_Cb = Nop;
  appl.pL2CA_DisconnectInd_Cb = NopDisc;
  appl.pL2CA_DataInd_Cb = FreeData;
  return L2CA_Register(0x1003, &appl); /* outgoing only: a virtual PSM */
}

namespace {

void BM_DataWriteTwoLinks(benchmark::State &state) {
  SetUpL2capStack();
  UINT16 psm = RegisterSink();
  BD_ADDR a1 = {0, 1, 2, 3, 4, 5}, a2 = {0, 1, 2, 3, 4, 6};
  UINT16 cids[2] = {L2CA_LocalLoopbackReq(psm, 0x0001, a1), L2CA_LocalLoopbackReq(psm, 0x0002, a2)};
  for (UINT16 cid : cids)
    l2cu_find_ccb_by_cid(nullptr, cid)->peer_cfg.mtu = kSdu;
  UINT8 ncp[] = {1, 0, 0, 0, 0};
  size_t n = 0;
  for (auto _ : state) {
    UINT16 cid = cids[n & 1];
    BT_HDR *p = (BT_HDR *)GKI_getpoolbuf(HCI_ACL_POOL_ID);
    p->offset = L2CAP_MIN_OFFSET;
    p->len = kSdu;
    p->layer_specific = 0;
    if (L2CA_DataWrite(cid, p) == L2CAP_DW_FAILED)
      state.SkipWithError("write refused");
    /* Credits back at once: two segments of the packet. */
    ncp[1] = UINT8(1 + (n & 1));
    ncp[3] = 2;
    l2c_link_process_num_completed_pkts(ncp);
    n++;
  }
  state.SetBytesProcessed(int64_t(n) * kSdu);
}
BENCHMARK(BM_DataWriteTwoLinks);

BT_HDR *Fragment(UINT16 handle, UINT8 pb, UINT16 len, bool l2cap_header) {
  BT_HDR *p = (BT_HDR *)GKI_getpoolbuf(HCI_ACL_POOL_ID);
  p->offset = 0;
  p->layer_specific = 0;
  UINT8 *d = (UINT8 *)(p + 1);
  d[0] = UINT8(handle);
  d[1] = UINT8(pb << 4);
  d[2] = UINT8(len);
  d[3] = UINT8(len >> 8);
  if (l2cap_header) {
    d[4] = UINT8(kSdu);
    d[5] = UINT8(kSdu >> 8);
    d[6] = 0x40;
    d[7] = 0x00;
  }
  p->len = UINT16(4 + len);
  return p;
}

void BM_ReassemblyHooks(benchmark::State &state) {
  SetUpL2capStack();
  BD_ADDR a = {0, 1, 2, 3, 4, 5};
  tL2C_LCB *p_lcb = l2cu_allocate_lcb(a, FALSE, BT_TRANSPORT_BR_EDR);
  p_lcb->handle = 0x0001;
  p_lcb->link_state = LST_CONNECTED;
  size_t n = 0;
  for (auto _ : state) {
    BT_HDR *p = l2cap_link_chk_pkt_start(Fragment(0x0001, 2, 1021, true));
    l2cap_link_chk_pkt_end();
    p = l2cap_link_chk_pkt_start(Fragment(0x0001, 1, kSdu + 4 - 1021, false));
    if (!l2cap_link_chk_pkt_end() || p == nullptr)
      state.SkipWithError("packet not complete");
    GKI_freebuf(p);
    n++;
  }
  state.SetBytesProcessed(int64_t(n) * kSdu);
}
BENCHMARK(BM_ReassemblyHooks);

}  // namespace
