// AVDTP signalling and the channels of a stream: four stream end points (SBC sources and sinks,
// one of each multiplexed) wait for a peer that opens the signalling channel. Each record of
// the input is one step, chosen by its first byte: a signalling packet of the current peer, a
// further L2CAP channel to the AVDTP PSM opened by the peer (media, reporting), a packet on
// the last such channel, a running timer expiring, a command or media write of ours with a
// transaction label taken from the input (so that the peer's answers find it outstanding), the
// peer taking the channel we asked for last, another of five peers opening its signalling
// channel (or becoming the current one), or a channel ending: the current peer's signalling,
// the last channel, or one we asked to close. Five peers' signalling and their streams'
// channels fill the six channel entries; a peer that leaves frees its signalling block for the
// next. The application accepts every configuration; the record's top bit refuses the peer's
// Reconfigure and Security Control. A signalling packet may come while no buffer carries an
// answer, and the pools may stay dry for the next steps: kept answers of a peer never share a
// label, and every answer kept is queued or sent once buffers return. After each step no channel
// entry is held for a stream that has ended.
#include <cstdint>
#include <cstring>

#include "avdt_fakes.h"
#include "fake_gki.h"
#include "fuzz_input.h"
#include "stack/avdt/avdt_api.h"
#include "stack/avdt/avdt_int.h"
#include "stack/btu/btu.h"

namespace {

bool g_refuse;  // the application refuses the peer's Reconfigure and Security Control

void CtrlCb(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL *p) {
  if (p == nullptr)
    return;
  if (event == AVDT_CONFIG_IND_EVT)
    AVDT_ConfigRsp(handle, p->hdr.label, 0, 0);
  else if (event == AVDT_RECONFIG_IND_EVT)
    AVDT_ReconfigRsp(handle, p->hdr.label, g_refuse ? AVDT_ERR_UNSUP_CFG : 0, 0);
  else if (event == AVDT_SECURITY_IND_EVT)
    AVDT_SecurityRsp(handle, p->hdr.label, g_refuse ? AVDT_ERR_NSC : 0, nullptr, 0);
}
void ReportCb(UINT8 handle, AVDT_REPORT_TYPE type, tAVDT_REPORT_DATA *p) {}
void DataCb(UINT8 handle, BT_HDR *p_pkt, UINT32 time_stamp, UINT8 m_pt) {
  GKI_freebuf(p_pkt);
}
void MediaCb(UINT8, UINT8 *, UINT32, UINT32, UINT16, UINT8, UINT8) {}

constexpr uint8_t kNumSeps = 4;
constexpr uint8_t kNumPeers = AVDT_NUM_LINKS;

// The peers, their signalling channels (0x50 down) and the one the steps speak for.
BD_ADDR g_peers[kNumPeers];
uint8_t g_cur;
uint16_t PeerSig(uint8_t p) {
  return (uint16_t)(0x50 - p);
}
UINT8 *Peer() {
  return g_peers[g_cur];
}

// Where our Discover and Get Capabilities results go, the multiplexed sink's media buffer,
// and the frame a fragmented write cuts from: all live as long as AVDTP may use them.
tAVDT_SEP_INFO g_seps[8];
tAVDT_CFG g_cap;
uint8_t g_media_buf[1024];
uint8_t g_frame[4096];

UINT8 CreateSep(uint8_t tsep, uint16_t psc) {
  tAVDT_CS cs{};
  const uint8_t codec[] = {6, 0x00, 0x00, 0xFF, 0xFF, 2, 0x35};
  memcpy(cs.cfg.codec_info, codec, sizeof(codec));
  cs.cfg.num_codec = 1;
  cs.cfg.psc_mask = psc;
  if (psc & AVDT_PSC_MUX) {
    cs.cfg.mux_tsid_media = 1;
    cs.cfg.mux_tsid_report = 2;
  }
  cs.p_ctrl_cback = CtrlCb;
  cs.p_report_cback = ReportCb;
  if (tsep == AVDT_TSEP_SNK) {
    if (psc & AVDT_PSC_MUX)
      cs.p_media_cback = MediaCb;
    else
      cs.p_data_cback = DataCb;
  }
  cs.mtu = 672;
  cs.flush_to = 0xFFFF;
  cs.tsep = tsep;
  cs.media_type = 0;
  UINT8 h = 0;
  AVDT_CreateStream(&h, &cs);
  return h;
}

// One command or media write of ours: [kind: label << 4 | what][end point and SEID][rest].
void OurStep(const zivo::fuzz::Bytes &body) {
  uint8_t kind = body.size() > 0 ? body[0] : 0;
  uint8_t arg = body.size() > 1 ? body[1] : 0;
  zivo::fuzz::Bytes rest(body.begin() + (body.size() > 2 ? 2 : body.size()), body.end());
  if (tAVDT_CCB *p_ccb = avdt_ccb_by_bd(Peer()))
    p_ccb->label = kind >> 4;
  UINT8 h = (UINT8)(1 + arg % kNumSeps);
  UINT8 seid = (UINT8)(arg >> 2);
  tAVDT_CFG cfg{};
  if (tAVDT_SCB *p_scb = avdt_scb_by_hdl(h)) {
    cfg = p_scb->cs.cfg;
    if (!rest.empty())
      cfg.psc_mask &= (UINT16)(rest[0] | AVDT_PSC_TRANS);
  }
  switch (kind & 0x0F) {
    case 0:
      AVDT_DiscoverReq(Peer(), g_seps, (UINT8)(1 + seid % 8), CtrlCb);
      break;
    case 1:
      AVDT_GetCapReq(Peer(), seid, &g_cap, CtrlCb);
      break;
    case 2:
      AVDT_GetAllCapReq(Peer(), seid, &g_cap, CtrlCb);
      break;
    case 3:
      AVDT_OpenReq(h, Peer(), seid, &cfg);
      break;
    case 4:
    case 5: {
      UINT8 handles[AVDT_NUM_SEPS];
      UINT8 n = 0;
      for (uint8_t b : rest)
        if (n < AVDT_NUM_SEPS)
          handles[n++] = (UINT8)(1 + b % kNumSeps);
      if (n == 0)
        handles[n++] = h;
      if ((kind & 0x0F) == 4)
        AVDT_StartReq(handles, n);
      else
        AVDT_SuspendReq(handles, n);
      break;
    }
    case 6:
      AVDT_CloseReq(h);
      break;
    case 7:
      AVDT_AbortReq(h);
      break;
    case 8:
      AVDT_ReconfigReq(h, &cfg);
      break;
    case 9:
      AVDT_SecurityReq(h, rest.empty() ? nullptr : rest.data(), (UINT16)rest.size());
      break;
    case 10:
      AVDT_DelayReport(h, seid, (UINT16)(rest.size() * 100));
      break;
    case 11:
      AVDT_DisconnectReq(Peer(), CtrlCb);
      break;
    case 12: {
      BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(BT_HDR_SIZE + AVDT_MEDIA_OFFSET + rest.size()));
      if (p == nullptr)
        break;
      p->offset = AVDT_MEDIA_OFFSET;
      p->len = (UINT16)rest.size();
      p->event = 0;
      p->layer_specific = 0;
      if (!rest.empty())
        memcpy((uint8_t *)(p + 1) + p->offset, rest.data(), rest.size());
      AVDT_WriteReq(h, p, 99, 0x60);
      break;
    }
    case 13:
      memset(g_frame, seid, sizeof(g_frame));
      AVDT_WriteDataReq(h, g_frame, (UINT32)(rest.size() * 16 % sizeof(g_frame)), 99, 0x60, 1);
      break;
    default:
      break;
  }
}

void Configure(uint16_t lcid, uint16_t mtu) {
  tL2CAP_CFG_INFO cfg{};
  cfg.mtu_present = mtu != 0;
  cfg.mtu = mtu;
  fl2c::g.appl.pL2CA_ConfigInd_Cb(lcid, &cfg);
  tL2CAP_CFG_INFO cfm{};
  fl2c::g.appl.pL2CA_ConfigCfm_Cb(lcid, &cfm);
}

void Open(uint16_t lcid, uint16_t mtu) {
  fl2c::g.appl.pL2CA_ConnectInd_Cb(Peer(), lcid, AVDT_PSM, 7);
  Configure(lcid, mtu);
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

// No channel entry is held for a stream that has ended (or an end point that is gone).
void CheckEntries() {
  for (const auto &tc : avdt_cb.ad.tc_tbl) {
    if (tc.state == AVDT_AD_ST_UNUSED || tc.tcid == 0)
      continue;
    tAVDT_SCB *p_scb = avdt_scb_by_hdl((UINT8)((tc.tcid + 1) / 2));
    ZIVO_FUZZ_CHECK(p_scb != nullptr && p_scb->state != AVDT_SCB_IDLE_ST);
  }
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
  UINT8 mux = CreateSep(AVDT_TSEP_SNK, AVDT_PSC_TRANS | AVDT_PSC_MUX | AVDT_PSC_REPORT);
  AVDT_SetMediaBuf(mux, g_media_buf, sizeof(g_media_buf));
  CreateSep(AVDT_TSEP_SRC, AVDT_PSC_TRANS | AVDT_PSC_MUX);
  zivo::fuzz::Input in(data, size);
  for (uint8_t p = 0; p < kNumPeers; p++) {
    const BD_ADDR a = {0x00, 0x11, 0x22, 0x33, 0x44, (uint8_t)(0x55 + p)};
    memcpy(g_peers[p], a, BD_ADDR_LEN);
  }
  g_cur = 0;
  Open(PeerSig(0), uint16_t(in.Byte() * 3));
  uint16_t last = PeerSig(0);
  size_t confirmed = 0;  // disconnect requests of ours the peer has answered
  while (!in.Empty()) {
    zivo::fuzz::Bytes rec = in.Record(1000);
    uint8_t what = rec.empty() ? 0 : rec[0];
    zivo::fuzz::Bytes body(rec.begin() + (rec.empty() ? 0 : 1), rec.end());
    g_refuse = (what & 0x80) != 0;
    switch (what & 3) {
      case 0:
        if (what & 0x40) {
          /* The packet comes while no buffer carries an answer: each is kept, and once
           * buffers return the settle run queues or sends every one. */
          zivo::fake::SetPoolLimit(AVDT_CMD_POOL_ID, 0);
          Rx(PeerSig(g_cur), body);
          size_t owed = 0;
          for (const tAVDT_CCB &ccb : avdt_cb.ccb) {
            ZIVO_FUZZ_CHECK(ccb.num_owed <= AVDT_OWED_MAX);
            owed += ccb.num_owed;
            /* A peer's command with a kept answer's label drops that answer: no two kept
             * answers of a peer share a label. */
            for (UINT8 i = 0; i < ccb.num_owed; i++)
              for (UINT8 j = (UINT8)(i + 1); j < ccb.num_owed; j++)
                ZIVO_FUZZ_CHECK((ccb.owed[i].hdr >> 4) != (ccb.owed[j].hdr >> 4));
          }
          if (what & 0x20)
            break; /* the pools stay dry for the next steps, until a dry packet without it */
          zivo::fake::SetPoolLimit(AVDT_CMD_POOL_ID, -1);
          fl2c::g.sent.clear();
          fl2c::Settle();
          size_t out = fl2c::g.sent.size();
          for (tAVDT_CCB &ccb : avdt_cb.ccb) {
            ZIVO_FUZZ_CHECK(ccb.num_owed == 0);
            out += ccb.rsp_q.count + (ccb.p_curr_msg != nullptr ? 1 : 0);
          }
          ZIVO_FUZZ_CHECK(out >= owed);
        } else {
          Rx(PeerSig(g_cur), body);
        }
        break;
      case 1:
        if (last < 0x58)
          Open(++last, uint16_t(body.size() * 8));
        break;
      case 2:
        Rx(last, body);
        break;
      default: {
        if ((what & 0x30) == 0x20) {
          uint8_t arg = body.empty() ? 0 : body[0];
          if (!(what & 0x40)) {
            /* Another peer opens its signalling channel, or becomes the current one. */
            g_cur = (uint8_t)(arg % kNumPeers);
            if (avdt_ccb_by_bd(Peer()) == nullptr)
              Open(PeerSig(g_cur), uint16_t(body.size() * 8));
            break;
          }
          /* A channel ends: the current peer's signalling or the last channel, as the peer
           * disconnects it, or one we asked to close, as the peer answers. */
          if (arg % 3 == 0) {
            fl2c::g.appl.pL2CA_DisconnectInd_Cb(PeerSig(g_cur), TRUE);
          } else if (arg % 3 == 1) {
            fl2c::g.appl.pL2CA_DisconnectInd_Cb(last, TRUE);
          } else if (confirmed < fl2c::g.disconnect_reqs.size()) {
            fl2c::g.appl.pL2CA_DisconnectCfm_Cb(fl2c::g.disconnect_reqs[confirmed++], 0);
          }
          break;
        }
        if (what & 0x10) {
          if (!(what & 0x20)) {
            OurStep(body);
          } else if (!fl2c::g.connect_reqs.empty()) {
            /* The peer takes (or refuses) the channel we asked for last. */
            last = fl2c::g.connect_reqs.back().second;
            bool ok = body.empty() || !(body[0] & 1);
            fl2c::g.appl.pL2CA_ConnectCfm_Cb(last, ok ? L2CAP_CONN_OK : L2CAP_CONN_NO_RESOURCES);
            if (ok)
              Configure(last, uint16_t(body.size() * 8));
          }
          break;
        }
        static const uint16_t types[] = {BTU_TTYPE_AVDT_CCB_RET, BTU_TTYPE_AVDT_CCB_RSP,
                                         BTU_TTYPE_AVDT_CCB_IDLE, BTU_TTYPE_AVDT_SCB_TC};
        if (TIMER_LIST_ENT *t = fl2c::Timer(types[(what >> 2) & 3]))
          fl2c::Expire(t);
        break;
      }
    }
    fl2c::g.sent.clear();
    CheckEntries();
  }
  ReleaseAll();
  zivo::fake::Reset();
  return 0;
}
