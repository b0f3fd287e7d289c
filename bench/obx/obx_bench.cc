// The OBEX engine's receive path, RFCOMM replaced at link level by a fake port:
//   BM_ReadData/990 and /1: obx_read_data assembling 8153-byte Put packets from reads of 990
//   bytes and of 1 byte (each read one PORT_ReadData call).
//   BM_HeaderWalk: finding the last of 30 headers in a received packet.
//   BM_SrmGetResponse: a server streaming a Get under single response mode: each iteration the
//   profile builds an 8117-byte body in a packet of its own (OBX_AddBodyStart, no copy) and
//   gives it to OBX_GetRsp; the machine sends it on a port that takes it at once and asks the
//   profile for the next part. Items per second are packets; the goal is 20,000 (160 MB/s).
//   BM_ClientSrmGet: a client over L2CAP (the unit tests' fake at link level) pulling a 10 MB
//   object under single response mode in 8117-byte bodies, the server answering at once: each
//   response arrives as one SDU, the client reports it (the body stays in the received buffer)
//   and its next Get releases the next response. Bytes per second are body bytes; the goal is
//   100 MB/s.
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

bool g_next_asked = false;

void BenchSrCback(tOBX_HANDLE, tOBX_EVENT event, tOBX_EVT_PARAM, BT_HDR *p_pkt) {
  if (p_pkt != nullptr)
    GKI_freebuf(p_pkt);
  if (event == OBX_GET_REQ_EVT)
    g_next_asked = true;
}

void BM_SrmGetResponse(benchmark::State &state) {
  Fresh();
  tOBX_StartParams params{};
  params.scn = 5;
  params.mtu = OBX_MAX_MTU;
  params.max_sessions = 1;
  params.srm = TRUE;
  params.p_cback = BenchSrCback;
  tOBX_HANDLE h = 0;
  OBX_StartServer(&params, &h);
  uint16_t ph = obx_sr_get_scb(h)->ll_cb.port.port_handle;
  BD_ADDR addr = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  obxtest::PeerConnects(ph, addr);
  obxtest::PeerSends(ph, obxpeer::ConnectReq(OBX_MAX_MTU));
  OBX_ConnectRsp(h, OBX_RSP_OK, nullptr);
  obxtest::PeerSends(ph, obxpeer::Request(0x83, {obxpeer::Hdr1(0x97, 1)}));
  obxtest::FakePort &port = obxtest::Port(ph);
  port.discard = true;
  port.write_bytes = 0;
  g_next_asked = true;
  for (auto _ : state) {
    if (!g_next_asked) {
      state.SkipWithError("the next part was not asked for");
      break;
    }
    g_next_asked = false;
    BT_HDR *p = OBX_HdrInit(h, OBX_MAX_MTU + BT_HDR_SIZE);
    UINT16 room = 0;
    UINT8 *p_body = OBX_AddBodyStart(p, &room);
    if (p_body == nullptr || room < 8117) {
      state.SkipWithError("no room for the body");
      GKI_freebuf(p);
      break;
    }
    OBX_AddBodyEnd(p, p_body, 8117, FALSE);
    OBX_GetRsp(h, OBX_RSP_CONTINUE, p);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(port.write_bytes));
  obx_sr_free_cb(h);
}
BENCHMARK(BM_SrmGetResponse);

constexpr UINT16 kClPsm = 0x1001;
constexpr size_t kBodyLen = 8117;
tOBX_HANDLE g_cl = 0;
size_t g_body_bytes = 0;
bool g_cl_ready = false;

void BenchClCback(tOBX_HANDLE h, tOBX_EVENT event, UINT8 code, tOBX_EVT_PARAM, BT_HDR *p_pkt) {
  if (p_pkt != nullptr) {
    UINT8 *p_body = nullptr;
    UINT16 len = 0;
    BOOLEAN end = FALSE;
    if (OBX_ReadBodyHdr(p_pkt, &p_body, &len, &end))
      g_body_bytes += len;
    GKI_freebuf(p_pkt);
  }
  g_cl_ready = event == OBX_GET_RSP_EVT && code == OBX_RSP_CONTINUE;
}

void BM_ClientSrmGet(benchmark::State &state) {
  Fresh();
  BD_ADDR addr = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  UINT16 psm = kClPsm;
  OBX_AllocSession(nullptr, 0, &psm, BenchClCback, &g_cl);
  OBX_CreateSession(addr, OBX_MAX_MTU, TRUE, 0, g_cl, nullptr);
  const tL2CAP_APPL_INFO &appl = obxtest::L2cAppl(kClPsm);
  UINT16 lcid = obx_cl_get_cb(g_cl)->ll_cb.l2c.lcid;
  appl.pL2CA_ConnectCfm_Cb(lcid, L2CAP_CONN_OK);
  tL2CAP_CFG_INFO cfg{};
  appl.pL2CA_ConfigInd_Cb(lcid, &cfg);
  appl.pL2CA_ConfigCfm_Cb(lcid, &cfg);
  obxtest::RunStack();
  obxtest::L2cPeerSends(kClPsm, lcid, obxpeer::ConnectRsp(0xA0, OBX_MAX_MTU));
  OBX_GetReq(g_cl, TRUE, nullptr);
  Bytes first = obxpeer::Response(0x90, {obxpeer::Hdr1(0x97, 1),
                                         obxpeer::HdrBytes(0x48, Bytes(kBodyLen, 0x5A))});
  Bytes next = obxpeer::Response(0x90, {obxpeer::HdrBytes(0x48, Bytes(kBodyLen, 0x5A))});
  const size_t per_get = (10u << 20) / kBodyLen;
  obxtest::L2cPeerSends(kClPsm, lcid, first);
  g_body_bytes = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < per_get; i++) {
      if (!g_cl_ready) {
        state.SkipWithError("no response reported");
        break;
      }
      g_cl_ready = false;
      OBX_GetReq(g_cl, TRUE, nullptr);
      obxtest::L2cPeerSends(kClPsm, lcid, next);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(g_body_bytes));
  obx_cl_free_cb(obx_cl_get_cb(g_cl));
  obxtest::L2cTake(lcid);
}
BENCHMARK(BM_ClientSrmGet)->Unit(benchmark::kMillisecond);

}  // namespace
