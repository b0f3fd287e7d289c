// The audio source's streams as peers and the client drive them, over the real stack: AVDTP
// events of any kind, with any error and any result (discovered end points, capabilities,
// configurations, media MTUs) reach one of three streams through its AVDTP callback, mixed
// with the client's open, close, codec choice, start, stop and reconfiguration, the call-outs'
// answers (some given while the pools are held: each is posted once they return, and so is a
// reconfiguration the start check asks for meanwhile), the
// end of the sink search, signalling channels coming and going, role changes, SCO links, media
// data, time passing, a disable followed at once by an enable, and a lite stack taking the
// streams over and answering for them. Each step runs what it posted (a signalling channel's
// change may wait behind the next step's); after it, the pending timer runs while a peer whose
// channel came in holds it without a stream and is still owed its report, and a stream that
// waits on its collision timer has that timer running. An enable that follows a disable finds
// no stream block, end point, record or pending timer of the last enable left.
#include <cstdint>
#include <cstring>

#include "bta/ar/bta_ar_api.h"
#include "bta/av/bta_av_int.h"
#include "bta/dm/bta_dm_int.h"
#include "bta/sys/bta_sys.h"
#include "fake_gki.h"
#include "fuzz_input.h"
#include "pool_drain.h"
#include "sdp_search_end.h"
#include "server/av/zivo_sv_av.h"
#include "server/avk/zivo_sv_avk_relay.h"
#include "server/sys/zivo_media.h"
#include "stack/a2dp/a2d_int.h"
#include "stack/avrc/avrc_api.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_int.h"
#include "stack/avrc/avrc_int.h"
#include "stack/avdt/avdt_int.h"
#include "stack/sdp/sdp_int.h"
#include "stack/vdp/vdp_api.h"

// The call-outs' neighbours: the media task hands out what the input queued, the sink relays
// nothing.
namespace {
BT_HDR *g_media[4];
int g_media_n = 0;
}  // namespace
BT_HDR *zivo_media_aa_readbuf(void) {
  return g_media_n > 0 ? g_media[--g_media_n] : NULL;
}
BOOLEAN bta_avk_co_should_relay_audio(void) {
  return FALSE;
}
BOOLEAN bta_avk_co_relay_audio_ready(void) {
  return TRUE;
}
UINT8 g_relay_codec_info[AVDT_CODEC_SIZE];
tA2D_SBC_CIE g_relay_sbc_cie;
BOOLEAN g_bRelaySBCCIESet = FALSE;
UINT8 zivo_sv_av_get_busy_level(void) {
  return 0;
}

namespace {

using zivo::fuzz::Bytes;
using zivo::fuzz::Input;

constexpr int kStreams = 3;
BD_ADDR kPeers[2] = {{0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x01}, {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x02}};

void Cback(tBTA_AV_EVT, tBTA_AV *) {}

void Run() {
  for (int guard = 0; guard < 256; guard++) {
    BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2);
    if (p == NULL)
      return;
    bta_sys_event(p);
  }
  /* A loop that keeps posting: drop the rest. */
  while (BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2))
    GKI_freebuf(p);
}

void Fixed(const Bytes &in, UINT8 *out, size_t n) {
  memset(out, 0, n);
  if (!in.empty())
    memcpy(out, in.data(), in.size() < n ? in.size() : n);
}

// One AVDTP event on a stream, its record filled from the input the way AVDTP fills it.
void AvdtEvent(Input &in, tBTA_AV_SCB *p_scb, int slot) {
  static tAVDT_CFG cfg;
  UINT8 event = in.Byte() % 22;
  tAVDT_CTRL ctrl;
  memset(&ctrl, 0, sizeof(ctrl));
  UINT8 how = in.Byte();
  ctrl.hdr.err_code = (how & 0x80) ? in.Byte() : 0;
  ctrl.hdr.err_param = in.Byte() & 1;
  ctrl.hdr.label = in.Byte() & 0x0F;
  switch (event) {
    case AVDT_DISCOVER_CFM_EVT: {
      UINT8 n = in.Byte() % (BTA_AV_NUM_SEP_INFO + 1);
      for (UINT8 i = 0; i < n; i++) {
        UINT8 b = in.Byte();
        p_scb->sep_info[i].seid = (UINT8)(in.Byte() & 0x3F);
        p_scb->sep_info[i].in_use = b & 1;
        p_scb->sep_info[i].tsep = (b >> 1) & 1;
        p_scb->sep_info[i].media_type = (b >> 2) & 3;
      }
      ctrl.discover_cfm.num_seps = n;
      ctrl.discover_cfm.p_sep_info = p_scb->sep_info;
      break;
    }
    case AVDT_GETCAP_CFM_EVT:
      if (p_scb->p_cap != NULL) {
        Fixed(in.Record(AVDT_CODEC_SIZE), p_scb->p_cap->codec_info, AVDT_CODEC_SIZE);
        p_scb->p_cap->num_codec = in.Byte() & 1;
        p_scb->p_cap->psc_mask = (UINT16)(in.Byte() | (in.Byte() & 1) << 8);
        p_scb->p_cap->num_protect = in.Byte() & 1;
        p_scb->p_cap->mux_mask = in.Byte();
      }
      ctrl.getcap_cfm.p_cfg = p_scb->p_cap;
      break;
    case AVDT_CONFIG_IND_EVT:
      memset(&cfg, 0, sizeof(cfg));
      Fixed(in.Record(AVDT_CODEC_SIZE), cfg.codec_info, AVDT_CODEC_SIZE);
      Fixed(in.Record(AVDT_PROTECT_SIZE), cfg.protect_info, AVDT_PROTECT_SIZE);
      cfg.num_codec = in.Byte() & 1;
      cfg.num_protect = in.Byte() & 1;
      cfg.psc_mask = (UINT16)(in.Byte() | (in.Byte() & 1) << 8);
      ctrl.config_ind.p_cfg = &cfg;
      ctrl.config_ind.int_seid = in.Byte();
      break;
    case AVDT_OPEN_CFM_EVT:
    case AVDT_OPEN_IND_EVT:
      ctrl.open_cfm.peer_mtu = (UINT16)(in.Byte() | in.Byte() << 8);
      break;
    case AVDT_RECONFIG_CFM_EVT:
      ctrl.reconfig_cfm.p_cfg = p_scb->p_cap;
      break;
    case AVDT_SECURITY_IND_EVT:
    case AVDT_SECURITY_CFM_EVT: {
      static Bytes sec;
      sec = in.Record(64);
      ctrl.security_ind.p_data = sec.empty() ? NULL : sec.data();
      ctrl.security_ind.len = (UINT16)sec.size();
      break;
    }
    case AVDT_DELAY_REPORT_EVT:
      ctrl.delay_rpt_cmd.delay = (UINT16)(in.Byte() | in.Byte() << 8);
      break;
    default:
      break;
  }
  bta_av_dt_cback[slot](p_scb->avdt_handle, kPeers[how & 1], event, &ctrl);
}

void Seconds(int n) {
  for (int s = 0; s < n; s++) {
    for (int k = 0; k < 99; k++)
      GKI_get_tick_count();
    if (zivo::fake::TimerRunning(BTU_TASK, TIMER_1))
      bta_sys_timer_update();
    Run();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(BTU_TASK);
  ZEM_Init();
  btm_init();
  l2c_init();
  sdp_init();
  A2D_Init();
  VDP_Init();
  AVRC_Init();
  bta_sys_init();
  bta_av_co_init();
  memset(&bta_av_cb, 0, sizeof(bta_av_cb));
  bta_ar_kept_clear(&bta_av_kept);
  bta_dm_cb.switched_to_lite = 0;
  g_media_n = 0;

  Input in(data, size);
  tBTA_AV_FEAT features = (tBTA_AV_FEAT)(in.Byte() | in.Byte() << 8);
  BTA_AvEnable(0, features, Cback);
  Run();
  for (int i = 0; i < kStreams; i++) {
    BTA_AvRegister(BTA_AV_CHNL_AUDIO, "src", 1);
    Run();
  }

  bool hold = false;
  while (!in.Empty()) {
    UINT8 op = in.Byte();
    int slot = in.Byte() % kStreams;
    tBTA_AV_SCB *p_scb = bta_av_cb.p_scb[slot];
    tBTA_AV_HNDL hndl = (tBTA_AV_HNDL)(BTA_AV_CHNL_AUDIO | (slot + 1));
    BD_ADDR peer;
    bdcpy(peer, kPeers[op >> 7]);
    switch (op % 18) {
      case 0:
      case 1:
      case 2:
        if (p_scb != NULL) {
          /* With 0x40 no buffer carries the report: it is kept, in order with what follows,
           * until a settle run (0x20 after a step, and at the end). */
          zivo::fake::PoolDrain drain;
          if (op & 0x40)
            drain.Hold();
          AvdtEvent(in, p_scb, slot);
        }
        break;
      case 3:
        BTA_AvOpen(peer, hndl, in.Byte() & 1, 0);
        break;
      case 4:
        BTA_AvClose(hndl);
        break;
      case 5: {
        UINT8 b = in.Byte();
        if (b & 1) {
          /* The client's codec choice first, as the server module makes it: the call-outs'
           * start check then reconfigures a stream the choice does not fit (kept when the
           * pools are held at that start). */
          if (b & 2) {
            tZIVO_AV_MEDIA_FEEDINGS f = {};
            f.format = ZIVO_AV_CODEC_PCM;
            f.cfg.pcm.sampling_freq = (b & 4) ? 48000 : 44100;
            f.cfg.pcm.num_channel = 2;
            f.cfg.pcm.bit_per_sample = 16;
            tZIVO_STATUS status;
            bta_av_co_audio_cfg_set(&f, 0, 0, &status);
          }
          BTA_AvStart();
        } else {
          BTA_AvStop(in.Byte() & 1);
        }
        break;
      }
      case 6: {
        UINT8 codec[AVDT_CODEC_SIZE], protect[AVDT_PROTECT_SIZE];
        Fixed(in.Record(AVDT_CODEC_SIZE), codec, sizeof(codec));
        Fixed(in.Record(AVDT_PROTECT_SIZE), protect, sizeof(protect));
        UINT8 b = in.Byte();
        BTA_AvReconfig(hndl, b & 1, in.Byte(), codec, (b >> 1) & 1, (b & 4) ? protect : NULL);
        break;
      }
      case 7:
      case 8: {
        /* The call-outs' answers; with the pools held (and the stack task's settle run finding
         * none either) each is kept, and handed to the stream by that settle run. */
        const bool dry = (op & 0x40) != 0;
        const size_t queued = zivo::fake::MboxCount(BTU_TASK, TASK_MBOX_2);
        zivo::fake::PoolDrain drain;
        if (dry)
          drain.Hold();
        if (op % 18 == 8) {
          bta_av_ci_startok(hndl);
        } else {
          UINT8 err = in.Byte();
          UINT8 seids[4] = {1, 2, 3, 4};
          UINT8 category = in.Byte(), num = dry ? 0 : in.Byte() % 5;
          if (dry && (err & 0x40))
            bta_av_ci_cp_scms(hndl, err & 1, category);
          bta_av_ci_setconfig(hndl, (err & 0x80) ? err : 0, category, num, seids, in.Byte() & 1);
        }
        if (dry) {
          btu_process_pend();
          ZIVO_FUZZ_CHECK(zivo::fake::MboxCount(BTU_TASK, TASK_MBOX_2) == queued);
          ZIVO_FUZZ_CHECK(!bta_sys_ci_kept());
          drain.Release();
          btu_process_pend();
        }
        break;
      }
      case 9: {
        /* The sink search ends (failed, or over an empty database), or the stream hears that
         * the sink was found with the input's AVDTP version. */
        UINT8 b = in.Byte();
        if (b & 1) {
          if (a2d_cb.find.service_uuid != 0)
            a2d_sdp_cback((b & 2) ? SDP_SUCCESS : SDP_CONN_FAILED);
        } else {
          tBTA_AV_SDP_RES *p = (tBTA_AV_SDP_RES *)GKI_getbuf(sizeof(tBTA_AV_SDP_RES));
          if (p != NULL) {
            memset(p, 0, sizeof(*p));
            p->hdr.event = (b & 2) ? BTA_AV_SDP_DISC_OK_EVT : BTA_AV_SDP_DISC_FAIL_EVT;
            p->hdr.layer_specific = hndl;
            if (p_scb != NULL)
              p_scb->avdt_version = (b & 4) ? 0x0103 : 0x0102;
            bta_sys_sendmsg(p);
          }
        }
        break;
      }
      case 10: {
        tAVDT_CTRL c;
        memset(&c, 0, sizeof(c));
        UINT8 b = in.Byte();
        c.hdr.err_param = b & 1;
        /* The channel's message may wait in the mailbox behind the next step's (another
         * channel's, or a timer running out as time passes). */
        hold = (b & 0x40) != 0;
        UINT8 which = in.Byte() % 3;
        UINT8 ev = which == 0   ? AVDT_CONNECT_IND_EVT
                   : which == 1 ? AVDT_DISCONNECT_IND_EVT
                                : BTA_AR_AVDT_CONN_EVT;
        zivo::fake::PoolDrain drain;
        if (b & 0x20)
          drain.Hold();
        bta_av_conn_cback(0, peer, ev, &c);
        break;
      }
      case 11:
        bta_sys_notify_role_chg(peer, in.Byte() & 1, in.Byte());
        break;
      case 12:
        bta_av_sco_chg_cback(BTA_SYS_SCO_OPEN, in.Byte() & 1, 0, peer);
        break;
      case 13:
        if (g_media_n < 4) {
          UINT16 len = (UINT16)(in.Byte() + 1);
          BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 16 + len));
          if (p != NULL) {
            memset(p, 0, sizeof(BT_HDR) + 16 + len);
            p->offset = 16;
            p->len = len;
            g_media[g_media_n++] = p;
          }
        }
        bta_av_ci_src_data_ready(BTA_AV_CHNL_AUDIO);
        break;
      case 14:
        Seconds(1 + in.Byte() % 9);
        break;
      case 15: {
        BT_HDR *p = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR));
        if (p != NULL) {
          memset(p, 0, sizeof(*p));
          UINT8 b = in.Byte();
          if (b & 2) {
            /* A disable, and at once (as the server lets a client) an enable while the
             * disable may still wait for streams to close: the last enable's registrations
             * are ended before the new one starts. */
            GKI_freebuf(p);
            BTA_AvDisable();
            Run();
            BTA_AvEnable(0, features, Cback);
            Run();
            for (int i = 0; i < BTA_AV_NUM_STRS; i++)
              ZIVO_FUZZ_CHECK(bta_av_cb.p_scb[i] == NULL);
            for (int i = 0; i < AVDT_NUM_SEPS; i++)
              ZIVO_FUZZ_CHECK(!avdt_cb.scb[i].allocated);
            ZIVO_FUZZ_CHECK(bta_av_cb.sdp_a2d_handle == 0 && !bta_av_cb.sig_tmr.in_use);
            for (int i = 0; i < kStreams; i++)
              BTA_AvRegister(BTA_AV_CHNL_AUDIO, "src", 1);
            break;
          }
          p->event = (b & 1) ? BTA_AV_API_DEREGISTER_EVT : BTA_AV_SYNC_REQ_EVT;
          p->layer_specific =
              (p->event == BTA_AV_SYNC_REQ_EVT) ? (UINT16)(in.Byte() << 8 | in.Byte()) : hndl;
          bta_sys_sendmsg(p);
        }
        break;
      }
      case 16:
        /* A lite stack takes over the streams, or gives them back. */
        bta_dm_cb.switched_to_lite = in.Byte() % 3;
        break;
      case 17: {
        /* A lite stack's message, with its IPC status. */
        UINT8 status = (in.Byte() & 0x80) ? 1 : 0;
        Bytes msg = in.Record(24);
        BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + msg.size() + 1));
        if (p != NULL) {
          p->event = 0;
          p->offset = 0;
          p->len = (UINT16)msg.size();
          p->layer_specific = status;
          if (!msg.empty())
            memcpy(p + 1, msg.data(), msg.size());
          bta_av_ipc_evt_hdlr(p);
          GKI_freebuf(p);
        }
        break;
      }
    }
    if (hold) {
      hold = false;
      continue;
    }
    Run();
    if (op & 0x20) {
      btu_process_pend();
      Run();
      ZIVO_FUZZ_CHECK(!bta_sys_kept_waiting(&bta_av_kept));
    }
    for (int i = 0; i < BTA_AV_NUM_LINKS; i++) {
      const tBTA_AV_LCB *p_lcb = &bta_av_cb.lcb[i];
      if ((bta_av_cb.conn_lcb & (1 << i)) && p_lcb->pend_rpt && p_lcb->conn_msk == 0)
        ZIVO_FUZZ_CHECK(bta_av_cb.sig_tmr.in_use);
    }
    for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
      const tBTA_AV_SCB *p = bta_av_cb.p_scb[i];
      if (p != NULL && (p->coll_mask & BTA_AV_COLL_INC_TMR))
        ZIVO_FUZZ_CHECK(p->acp_sig_tmr.in_use);
    }
  }

  /* What is kept reaches the streams; a search left running ends, so that nothing outlives
   * the input. */
  btu_process_pend();
  Run();
  ZIVO_FUZZ_CHECK(!bta_sys_kept_waiting(&bta_av_kept));
  if (a2d_cb.find.service_uuid != 0)
    a2d_sdp_cback(SDP_CONN_FAILED);
  Run();
  btu_process_pend();
  Run();
  for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
    tBTA_AV_SCB *p = bta_av_cb.p_scb[i];
    if (p == NULL)
      continue;
    if (p->q_tag == BTA_AV_Q_TAG_STREAM)
      while (void *b = GKI_dequeue(&p->q_info.a2d))
        GKI_freebuf(b);
    utl_freebuf((void **)&p->p_cap);
    bta_sdp_search_release(&p->disc);
    GKI_freebuf(p);
    bta_av_cb.p_scb[i] = NULL;
  }
  // The module lets its remote-control search go and waits for the finder no more; a search
  // left running then ends, so that nothing outlives the input.
  bta_av_rc_disc_clear();
  if (avrc_cb.service_uuid != 0)
    zivo::fuzz::EndSdpSearch(avrc_cb.p_db, SDP_CONN_FAILED);
  Run();
  while (g_media_n > 0)
    GKI_freebuf(g_media[--g_media_n]);
  zivo::fake::Reset();
  return 0;
}
