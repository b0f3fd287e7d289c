// The AVDTP test fixture: registration, end points, a peer that opens signalling, media and
// reporting channels through the fake L2CAP, and the record of every callback.
#ifndef AVDT_HARNESS_H
#define AVDT_HARNESS_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "avdt_fakes.h"
#include "fake_gki.h"
#include "stack/btu/btu.h"

namespace avdt_test {

inline const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
inline const BD_ADDR kPeer2 = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
constexpr uint8_t kPeerSeid = 3;

using Bytes = std::vector<uint8_t>;

struct Ev {
  uint8_t handle;
  bool has_addr;
  uint8_t event;
  tAVDT_EVT_HDR hdr;
  uint16_t peer_mtu;
  uint16_t lcid;
  uint8_t int_seid;
  uint16_t delay;
  tAVDT_CFG cfg;
  uint8_t num_seps;
  tAVDTC_CTRL conf;
};

struct Media {
  uint8_t handle;
  Bytes payload;
  uint32_t time_stamp;
  uint16_t seq;
  uint8_t pt_or_mpt;
  uint8_t marker;
};

struct Report {
  uint8_t handle;
  uint8_t type;
  tAVDT_REPORT_DATA data;
};

inline std::vector<Ev> g_ev;
inline std::vector<Media> g_media;
inline std::vector<Report> g_reports;
inline tAVDT_SEP_INFO g_seps[8];
inline tAVDT_CFG g_cap;

inline void CtrlCb(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL *p) {
  Ev e{};
  e.handle = handle;
  e.has_addr = bd_addr != nullptr;
  e.event = event;
  if (p != nullptr) {
    e.hdr = p->hdr;
    switch (event) {
      case AVDT_OPEN_CFM_EVT:
      case AVDT_OPEN_IND_EVT:
        e.peer_mtu = p->open_cfm.peer_mtu;
        e.lcid = p->open_cfm.lcid;
        break;
      case AVDT_CONFIG_IND_EVT:
        e.int_seid = p->config_ind.int_seid;
        e.cfg = *p->config_ind.p_cfg;
        break;
      case AVDT_GETCAP_CFM_EVT:
      case AVDT_RECONFIG_CFM_EVT:
        if (p->getcap_cfm.p_cfg != nullptr)
          e.cfg = *p->getcap_cfm.p_cfg;
        break;
      case AVDT_DISCOVER_CFM_EVT:
        e.num_seps = p->discover_cfm.num_seps;
        break;
      case AVDT_DELAY_REPORT_EVT:
        e.delay = p->delay_rpt_cmd.delay;
        break;
      default:
        break;
    }
  }
  g_ev.push_back(e);
}

inline void ConfCb(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDTC_CTRL *p) {
  Ev e{};
  e.handle = handle;
  e.has_addr = bd_addr != nullptr;
  e.event = event;
  if (p != nullptr) {
    e.hdr = p->hdr;
    e.conf = *p;
  }
  g_ev.push_back(e);
}

inline void DataCb(UINT8 handle, BT_HDR *p_pkt, UINT32 time_stamp, UINT8 m_pt) {
  const uint8_t *d = (const uint8_t *)(p_pkt + 1) + p_pkt->offset;
  g_media.push_back(
      {handle, Bytes(d, d + p_pkt->len), time_stamp, (uint16_t)p_pkt->layer_specific, m_pt, 0});
  GKI_freebuf(p_pkt);
}

inline void MediaCb(UINT8 handle, UINT8 *p_payload, UINT32 len, UINT32 time_stamp, UINT16 seq,
                    UINT8 pt, UINT8 marker) {
  g_media.push_back({handle, Bytes(p_payload, p_payload + len), time_stamp, seq, pt, marker});
}

inline void ReportCb(UINT8 handle, AVDT_REPORT_TYPE type, tAVDT_REPORT_DATA *p) {
  g_reports.push_back({handle, type, *p});
}

// Events of one kind recorded so far.
inline std::vector<Ev> Events(uint8_t event) {
  std::vector<Ev> out;
  for (auto &e : g_ev)
    if (e.event == event)
      out.push_back(e);
  return out;
}

// A codec element: media-type byte, codec type, four codec bytes.
inline void SetCodec(tAVDT_CFG *p_cfg, uint8_t media_byte, uint8_t codec_type) {
  const uint8_t codec[] = {6, media_byte, codec_type, 0x21, 0x15, 2, 0x35};
  memcpy(p_cfg->codec_info, codec, sizeof(codec));
  p_cfg->num_codec = 1;
}

// The parameters of that codec element as it travels: [7][6][media][type][4 bytes].
inline Bytes CodecElem(uint8_t media_byte = 0x00, uint8_t codec_type = 0x00) {
  return {7, 6, media_byte, codec_type, 0x21, 0x15, 2, 0x35};
}

inline Bytes Cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class AvdtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    fl2c::Reset();
    g_ev.clear();
    g_media.clear();
    g_reports.clear();
    tAVDT_REG reg{};
    reg.ctrl_mtu = 672;
    reg.ret_tout = 4;
    reg.sig_tout = 5;
    reg.sec_mask = 0x12;
    AVDT_Register(&reg, CtrlCb);
  }

  void TearDown() override { ReleaseAll(); }

  // Frees what AVDTP still holds, before its tables are cleared by the next registration.
  static void ReleaseAll() {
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

  UINT8 CreateSep(uint8_t tsep, uint16_t psc = AVDT_PSC_TRANS, uint16_t nsc = 0,
                  uint8_t media_byte = 0x00, uint8_t codec_type = 0x00) {
    tAVDT_CS cs{};
    SetCodec(&cs.cfg, media_byte, codec_type);
    cs.cfg.psc_mask = psc;
    if (psc & AVDT_PSC_MUX) {
      cs.cfg.mux_tsid_media = 1;
      cs.cfg.mux_tsid_report = 2;
    }
    cs.p_ctrl_cback = CtrlCb;
    cs.p_report_cback = ReportCb;
    cs.mtu = 672;
    cs.flush_to = 0xFFFF;
    cs.tsep = tsep;
    cs.media_type = (uint8_t)(media_byte >> 4);
    cs.nsc_mask = nsc;
    UINT8 h = 0;
    EXPECT_EQ(AVDT_CreateStream(&h, &cs), AVDT_SUCCESS);
    return h;
  }

  // Both configuration directions of a channel; the peer's request without an MTU option
  // when mtu is 0.
  static void Configure(uint16_t lcid, uint16_t mtu) {
    tL2CAP_CFG_INFO cfg{};
    cfg.mtu_present = mtu != 0;
    cfg.mtu = mtu;
    fl2c::g.appl.pL2CA_ConfigInd_Cb(lcid, &cfg);
    tL2CAP_CFG_INFO cfm{};
    fl2c::g.appl.pL2CA_ConfigCfm_Cb(lcid, &cfm);
  }

  // The peer opens the signalling channel.
  uint16_t PeerConnectsSig(uint16_t mtu = 0, const BD_ADDR addr = kPeer, uint16_t lcid = 0x50) {
    fl2c::g.appl.pL2CA_ConnectInd_Cb((UINT8 *)addr, lcid, AVDT_PSM, 7);
    Configure(lcid, mtu);
    sig_ = lcid;
    return lcid;
  }

  // A received packet in a buffer of exactly its size, or with room to spare.
  static void Rx(uint16_t lcid, const Bytes &b, uint16_t room = 0) {
    BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(BT_HDR_SIZE + b.size() + room));
    p->offset = 0;
    p->len = (UINT16)b.size();
    p->event = 0;
    p->layer_specific = 0;
    if (!b.empty())
      memcpy(p + 1, b.data(), b.size());
    fl2c::g.appl.pL2CA_DataInd_Cb(lcid, p);
  }

  std::vector<Bytes> Sig() { return fl2c::Take(sig_); }

  // Opens a stream as initiator up to OPEN: Set Configuration, Open and the media channel
  // (and the reporting channel when configured). Returns the media channel.
  uint16_t OpenStream(UINT8 h, uint16_t psc = AVDT_PSC_TRANS, uint16_t media_mtu = 895) {
    if (sig_ == 0)
      PeerConnectsSig();
    tAVDT_CFG cfg{};
    SetCodec(&cfg, avdt_cb.scb[h - 1].cs.cfg.codec_info[1],
             avdt_cb.scb[h - 1].cs.cfg.codec_info[2]);
    cfg.psc_mask = psc;
    EXPECT_EQ(AVDT_OpenReq(h, (UINT8 *)kPeer, kPeerSeid, &cfg), AVDT_SUCCESS);
    auto set = Sig();
    EXPECT_EQ(set.size(), 1u);
    Rx(sig_, {(uint8_t)(set[0][0] | 2), AVDT_SIG_SETCONFIG});
    auto open = Sig();
    EXPECT_EQ(open.size(), 1u);
    Rx(sig_, {(uint8_t)(open[0][0] | 2), AVDT_SIG_OPEN});
    uint16_t media = fl2c::g.connect_reqs.back().second;
    fl2c::g.appl.pL2CA_ConnectCfm_Cb(media, L2CAP_CONN_OK);
    Configure(media, media_mtu);
    if (psc & AVDT_PSC_REPORT) {
      uint16_t report = fl2c::g.connect_reqs.back().second;
      fl2c::g.appl.pL2CA_ConnectCfm_Cb(report, L2CAP_CONN_OK);
      Configure(report, 0);
    }
    return media;
  }

  // The peer on signalling channel `lcid` configures end point h (with reporting when asked),
  // we accept, the peer opens it and connects the media channel `media`.
  void PeerOpensStream(uint16_t lcid, UINT8 h, bool report = false, const BD_ADDR addr = kPeer,
                       uint16_t media = 0x4F) {
    Bytes caps = report ? Bytes{1, 0, 2, 0} : Bytes{1, 0};
    Rx(lcid, Cat(Cat({0x00, AVDT_SIG_SETCONFIG, (uint8_t)(h << 2), 4 << 2}, caps), CodecElem()));
    ASSERT_EQ(AVDT_ConfigRsp(h, 0, 0, 0), AVDT_SUCCESS);
    Rx(lcid, {0x10, AVDT_SIG_OPEN, (uint8_t)(h << 2)});
    fl2c::g.appl.pL2CA_ConnectInd_Cb((UINT8 *)addr, media, AVDT_PSM, 2);
    Configure(media, 0);
    ASSERT_EQ(avdt_cb.scb[h - 1].state, AVDT_SCB_OPEN_ST);
  }

  // Opens and starts a stream.
  uint16_t StreamingStream(UINT8 h, uint16_t psc = AVDT_PSC_TRANS, uint16_t media_mtu = 895) {
    uint16_t media = OpenStream(h, psc, media_mtu);
    EXPECT_EQ(AVDT_StartReq(&h, 1), AVDT_SUCCESS);
    auto start = Sig();
    EXPECT_EQ(start.size(), 1u);
    Rx(sig_, {(uint8_t)(start[0][0] | 2), AVDT_SIG_START});
    EXPECT_EQ(avdt_cb.scb[h - 1].state, AVDT_SCB_STREAM_ST);
    return media;
  }

  uint16_t sig_ = 0;
};

}  // namespace avdt_test

#endif  // AVDT_HARNESS_H
