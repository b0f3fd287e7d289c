// AVDTP signalling and the channels of a stream: two stream end points (an SBC source and an
// SBC sink) wait for a peer that opens the signalling channel. Each record of the input is
// one step of the peer, chosen by its first byte: a signalling packet, a further L2CAP
// channel to the AVDTP PSM (media, reporting), a packet on the last such channel, or a
// running timer expiring. The application accepts every configuration and security request.
#include <cstdint>
#include <cstring>

#include "avdt_fakes.h"
#include "fake_gki.h"
#include "fuzz_input.h"
#include "stack/avdt/avdt_api.h"
#include "stack/avdt/avdt_int.h"
#include "stack/btu/btu.h"

namespace {

void CtrlCb(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL *p) {
  if (p == nullptr)
    return;
  if (event == AVDT_CONFIG_IND_EVT || event == AVDT_RECONFIG_IND_EVT)
    AVDT_ConfigRsp(handle, p->hdr.label, 0, 0);
  else if (event == AVDT_SECURITY_IND_EVT)
    AVDT_SecurityRsp(handle, p->hdr.label, 0, nullptr, 0);
}
void ReportCb(UINT8 handle, AVDT_REPORT_TYPE type, tAVDT_REPORT_DATA *p) {}
void DataCb(UINT8 handle, BT_HDR *p_pkt, UINT32 time_stamp, UINT8 m_pt) {
  GKI_freebuf(p_pkt);
}

void CreateSep(uint8_t tsep, uint16_t psc) {
  tAVDT_CS cs{};
  const uint8_t codec[] = {6, 0x00, 0x00, 0xFF, 0xFF, 2, 0x35};
  memcpy(cs.cfg.codec_info, codec, sizeof(codec));
  cs.cfg.num_codec = 1;
  cs.cfg.psc_mask = psc;
  cs.p_ctrl_cback = CtrlCb;
  cs.p_report_cback = ReportCb;
  if (tsep == AVDT_TSEP_SNK)
    cs.p_data_cback = DataCb;
  cs.mtu = 672;
  cs.flush_to = 0xFFFF;
  cs.tsep = tsep;
  cs.media_type = 0;
  UINT8 h = 0;
  AVDT_CreateStream(&h, &cs);
}

void Open(uint16_t lcid, uint16_t mtu) {
  BD_ADDR peer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  fl2c::g.appl.pL2CA_ConnectInd_Cb(peer, lcid, AVDT_PSM, 7);
  tL2CAP_CFG_INFO cfg{};
  cfg.mtu_present = mtu != 0;
  cfg.mtu = mtu;
  fl2c::g.appl.pL2CA_ConfigInd_Cb(lcid, &cfg);
  tL2CAP_CFG_INFO cfm{};
  fl2c::g.appl.pL2CA_ConfigCfm_Cb(lcid, &cfm);
}

void Rx(uint16_t lcid, const zivo::fuzz::Bytes &b) {
  BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(BT_HDR_SIZE + b.size()));
  p->offset = 0;
  p->len = (UINT16)b.size();
  p->event = 0;
  p->layer_specific = 0;
  if (!b.empty())
    memcpy(p + 1, b.data(), b.size());
  fl2c::g.appl.pL2CA_DataInd_Cb(lcid, p);
}

// Frees what AVDTP still holds before the next registration clears its tables.
void ReleaseAll() {
  for (auto &ccb : avdt_cb.ccb) {
    for (BT_HDR *p : {ccb.p_curr_cmd, ccb.p_curr_msg, ccb.p_rx_msg})
      if (p != nullptr)
        GKI_freebuf(p);
    ccb.p_curr_cmd = ccb.p_curr_msg = ccb.p_rx_msg = nullptr;
    while (void *p = GKI_dequeue(&ccb.cmd_q))
      GKI_freebuf(p);
    while (void *p = GKI_dequeue(&ccb.rsp_q))
      GKI_freebuf(p);
  }
  for (auto &scb : avdt_cb.scb) {
    if (scb.p_pkt != nullptr)
      GKI_freebuf(scb.p_pkt);
    scb.p_pkt = nullptr;
    while (void *p = GKI_dequeue(&scb.frag_q))
      GKI_freebuf(p);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zivo::fake::Reset();
  fl2c::Reset();
  tAVDT_REG reg{};
  reg.ctrl_mtu = 672;
  reg.ret_tout = 4;
  reg.sig_tout = 5;
  reg.sec_mask = 0x12;
  AVDT_Register(&reg, CtrlCb);
  CreateSep(AVDT_TSEP_SRC, AVDT_PSC_TRANS | AVDT_PSC_REPORT | AVDT_PSC_DELAY_RPT);
  CreateSep(AVDT_TSEP_SNK, AVDT_PSC_TRANS);
  zivo::fuzz::Input in(data, size);
  const uint16_t sig = 0x50;
  Open(sig, uint16_t(in.Byte() * 3));
  uint16_t last = sig;
  while (!in.Empty()) {
    zivo::fuzz::Bytes rec = in.Record(1000);
    uint8_t what = rec.empty() ? 0 : rec[0];
    zivo::fuzz::Bytes body(rec.begin() + (rec.empty() ? 0 : 1), rec.end());
    switch (what & 3) {
      case 0:
        Rx(sig, body);
        break;
      case 1:
        if (last < 0x58)
          Open(++last, uint16_t(body.size() * 8));
        break;
      case 2:
        Rx(last, body);
        break;
      default: {
        static const uint16_t types[] = {BTU_TTYPE_AVDT_CCB_RET, BTU_TTYPE_AVDT_CCB_RSP,
                                         BTU_TTYPE_AVDT_CCB_IDLE, BTU_TTYPE_AVDT_SCB_TC};
        if (TIMER_LIST_ENT *t = fl2c::Timer(types[(what >> 2) & 3]))
          fl2c::Expire(t);
        break;
      }
    }
    fl2c::g.sent.clear();
  }
  ReleaseAll();
  zivo::fake::Reset();
  return 0;
}
