// The audio sink service with its call-outs and the remote-control service as peers reach them:
// AVDTP events of a source (configurations with any codec and protection elements, some answered
// while the pools are held, opens, starts, suspends, closes, security data, delay-report answers,
// signalling changes) and its media packets, AVRCP connection events and messages (metadata
// commands with any vendor data, pass-through, UNIT INFO), between the client's requests (opens
// whose source searches may find the finder busy with another's) and the end of the running search,
// a disable among them (after which the service is enabled and registered again), and the
// remote-control service's own search ending or its disable and enable while it runs, an enable
// while the sink's disable still waits, and time passing (close guards running out). With relaying
// on, the packets of a run (each of its own size and payload header, at an offset the input may
// move as a header extension does) go to the media task's real relay repacking toward a sink of the
// MTU the input sets and changes (as a new encoder or an update following the sinks' smallest MTU),
// whose channel takes some buffers now and then. Checks after each step: the connection blocks keep
// their handles and a free block holds no stream and no running close guard; an answer to a peer's
// configuration given while the pools were held reaches AVDTP once they return; the transmit queue
// never holds more than 16 buffers; a disable without a connection completes at once, and a
// completed one left no registration and no record behind.
#include <cstdint>
#include <cstring>

#include "bta/avk/bta_avk_int.h"
#include "bta/rc/bta_rc_int.h"
#include "btm_test_util.h"
#include "fake_gki.h"
#include "fuzz_input.h"
#include "pool_drain.h"
#include "sdp_search_end.h"
#include "server/avk/zivo_sv_avk.h"
#include "server/sys/zivo_media_int.h"
#include "stack/a2dp/a2d_api.h"
#include "stack/a2dp/a2d_int.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_int.h"
#include "stack/avrc/avrc_int.h"
#include "stack/sdp/sdp_int.h"
#include "udrv/uipc.h"

// The call-outs' neighbours: the media task is the real one (its channels are the device
// manager's test links, which record what is written, and a ring that gives nothing), one
// source streams, and relaying follows the input.
static BD_ADDR g_streaming;
static bool g_relay;
UINT32 UIPC_Read(tUIPC_CH_ID, UINT16 *, UINT8 *, UINT32) {
  return 0;
}
BOOLEAN UIPC_Ioctl(tUIPC_CH_ID, UINT32, void *) {
  return TRUE;
}
BOOLEAN zivo_sv_avk_get_streaming_bda(BD_ADDR bda_out) {
  bdcpy(bda_out, g_streaming);
  static const BD_ADDR zero = {};
  return bdcmp(bda_out, (UINT8 *)zero) != 0;
}
BOOLEAN zivo_sv_avk_is_streaming(void) {
  BD_ADDR b;
  return zivo_sv_avk_get_streaming_bda(b);
}
void zivo_sv_avk_new_device_streaming(BD_ADDR bda, tZIVO_STATUS) {
  bdcpy(g_streaming, bda);
}
BOOLEAN zivo_sv_avk_should_relay_audio(void) {
  return g_relay;
}
BOOLEAN zivo_sv_avk_is_relay_audio_enabled(void) {
  return g_relay;
}
BOOLEAN zivo_sv_av_is_streaming(void) {
  return g_relay;
}
/* The audio source service is not part of this target: relayed data waits on the queue. */
void bta_av_ci_src_data_ready(tBTA_AV_CHNL) {}

/* The sink's answers to a peer's configuration and reconfiguration, counted on their way to
 * AVDTP. */
static int g_cfg_rsps;
extern "C" {
UINT16 __real__Z14AVDT_ConfigRsphhhh(UINT8, UINT8, UINT8, UINT8);
UINT16 __wrap__Z14AVDT_ConfigRsphhhh(UINT8 handle, UINT8 label, UINT8 err, UINT8 cat) {
  g_cfg_rsps++;
  return __real__Z14AVDT_ConfigRsphhhh(handle, label, err, cat);
}
UINT16 __real__Z16AVDT_ReconfigRsphhhh(UINT8, UINT8, UINT8, UINT8);
UINT16 __wrap__Z16AVDT_ReconfigRsphhhh(UINT8 handle, UINT8 label, UINT8 err, UINT8 cat) {
  g_cfg_rsps++;
  return __real__Z16AVDT_ReconfigRsphhhh(handle, label, err, cat);
}
}

namespace {

using zivo::fuzz::Bytes;
using zivo::fuzz::Input;

void AvkCback(tBTA_AVK_EVT, tBTA_AVK *) {}
void RcCback(tBTA_RC_EVT, UINT8, tBTA_RC *) {}

// The media task's commands, run as its loop does.
void RunMedia() {
  while (BT_HDR *p = zivo::fake::ReadMbox(MEDIA_TASK, TASK_MBOX_0)) {
    zivo_media_task_handle_cmd(p);
    GKI_freebuf(p);
  }
}

// A media packet of the stream's source: the input's payload behind room for the headers
// (more room when a header extension moved the payload).
void SendMedia(UINT8 avdt, const Bytes &pkt, UINT16 offset = 16) {
  BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + offset + pkt.size()));
  if (p == NULL)
    return;
  p->offset = offset;
  p->len = (UINT16)pkt.size();
  p->layer_specific = 1;
  if (!pkt.empty())
    memcpy((UINT8 *)(p + 1) + offset, pkt.data(), pkt.size());
  bta_avk_data_cback(avdt, p, 0, 0x60);
}

// Relaying: on or off, the sink's MTU, the sink's channel taking buffers, and a run of
// packets of varying sizes (the payload header first, then frame bytes).
void RelayOp(UINT8 op, Input &in, UINT8 avdt) {
  switch (op & 0x0C) {
    case 0x00:
      g_relay = (op & 1) != 0;
      BTA_AvkRelayAudio(g_relay);
      break;
    case 0x04: {
      UINT16 mtu = UINT16(in.Byte() | (in.Byte() & 0x0F) << 8);
      if (op & 2) {
        /* The relay sinks' smallest MTU moves. */
        tZIVO_MEDIA_UPDATE_AUDIO upd = {};
        upd.MinMtuSize = mtu;
        upd.MinBitPool = 2;
        upd.MaxBitPool = 53;
        zivo_media_task_enc_update_req(&upd);
        break;
      }
      tZIVO_MEDIA_INIT_AUDIO enc = {};
      enc.SamplingFreq = 2;
      enc.ChannelMode = 3;
      enc.NumOfSubBands = 8;
      enc.NumOfBlocks = 16;
      enc.MtuSize = mtu;
      zivo_media_task_enc_init_req(&enc);
      break;
    }
    case 0x08:
      for (UINT8 n = in.Byte() % 20; n > 0; n--) {
        BT_HDR *p = zivo_media_aa_readbuf();
        if (p == NULL)
          break;
        GKI_freebuf(p);
      }
      break;
    default: {
      UINT8 count = in.Byte() % 40;
      UINT8 fill = in.Byte();
      for (UINT8 k = 0; k < count && !in.Empty(); k++) {
        Bytes pkt(size_t(in.Byte()) * 4 + (in.Byte() & 3), fill++);
        if (!pkt.empty())
          pkt[0] = in.Byte();
        SendMedia(avdt, pkt, (op & 2) ? UINT16(16 + in.Byte() * 12) : UINT16(16));
        ZIVO_FUZZ_CHECK(zivo_txq_size() <= ZIVO_MEDIA_TXQ_MAX);
      }
      break;
    }
  }
}

void Run() {
  for (int guard = 0; guard < 64; guard++) {
    BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2);
    if (p == NULL)
      return;
    bta_sys_event(p);
  }
  while (BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2))
    GKI_freebuf(p);
}

// Lets seconds pass on the application timer list, running what they post.
void Seconds(int n) {
  for (int s = 0; s < n; s++) {
    for (int k = 0; k < 99; k++)
      GKI_get_tick_count();
    if (zivo::fake::TimerRunning(BTU_TASK, TIMER_1))
      bta_sys_timer_update();
    Run();
    RunMedia();
  }
}

void Fixed(const Bytes &in, UINT8 *out, size_t n) {
  memset(out, 0, n);
  if (!in.empty())
    memcpy(out, in.data(), in.size() < n ? in.size() : n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(BTU_TASK);
  memset(g_streaming, 0, sizeof(g_streaming));
  g_relay = false;
  g_cfg_rsps = 0;
  zivo_media_task_init();
  ZEM_Init();
  btm_init();
  l2c_init();
  sdp_init();
  A2D_Init();
  AVRC_Init();
  bta_sys_init();
  memset(&bta_avk_cb, 0, sizeof(bta_avk_cb));
  bta_ar_kept_clear(&bta_avk_kept);
  Input in(data, size);
  const tBTA_AVK_FEAT features = (tBTA_AVK_FEAT)(in.Byte() & 0x07);
  BTA_AvkEnable(0, features, AvkCback);
  tBTA_RC_FEAT rc_features = in.Byte() & 0x3F;
  BTA_RcEnable(0, rc_features, RcCback);
  Run();
  for (int i = 0; i < 3; i++)
    BTA_AvkRegister("sink", 1);
  BTA_RcOpenAcceptor(3);
  Run();
  while (!in.Empty()) {
    UINT8 op = in.Byte();
    BD_ADDR peer = {0, 0x1B, 0xDC, 0x0F, 0, UINT8(in.Byte() % 4)};
    UINT8 hndl = in.Byte() % 4;
    UINT8 avdt = bta_avk_cb.p_scb[0] != NULL ? bta_avk_cb.p_scb[0]->seps[0].av_handle : 1;
    tAVDT_CTRL ctrl;
    memset(&ctrl, 0, sizeof(ctrl));
    if (op >= 0xF0) {
      RelayOp(op, in, avdt);
      Run();
      RunMedia();
      ZIVO_FUZZ_CHECK(zivo_txq_size() <= ZIVO_MEDIA_TXQ_MAX);
      continue;
    }
    switch (op % 12) {
      case 0: {
        ctrl.hdr.err_param = in.Byte() & 1;
        bta_avk_conn_cback(0, peer, (op & 0x10) ? AVDT_DISCONNECT_IND_EVT : AVDT_CONNECT_IND_EVT,
                           &ctrl);
        break;
      }
      case 1: {
        tAVDT_CFG cfg;
        memset(&cfg, 0, sizeof(cfg));
        Fixed(in.Record(AVDT_CODEC_SIZE), cfg.codec_info, AVDT_CODEC_SIZE);
        Fixed(in.Record(AVDT_PROTECT_SIZE), cfg.protect_info, AVDT_PROTECT_SIZE);
        cfg.num_codec = in.Byte() & 1;
        cfg.num_protect = in.Byte() & 1;
        cfg.psc_mask = UINT16(in.Byte() << 8 | in.Byte());
        ctrl.config_ind.p_cfg = &cfg;
        ctrl.config_ind.int_seid = in.Byte();
        ctrl.hdr.label = in.Byte();
        /* With 0x20 the sink and its call-out answer with the pools held, and with 0x40 they
         * are held already when AVDTP reports the request: the stack task's settle run, the
         * pools still held, hands every report kept to the sink and every answer kept to
         * AVDTP, and leaves nothing kept. */
        zivo::fake::PoolDrain drain;
        if ((op & 0x60) == 0x60)
          drain.Hold();
        bta_avk_audio_ctrl_cback(avdt, peer,
                                 (op & 0x10) ? AVDT_RECONFIG_IND_EVT : AVDT_CONFIG_IND_EVT, &ctrl);
        if (op & 0x20) {
          drain.Hold();
          Run();
          btu_process_pend();
          ZIVO_FUZZ_CHECK(!bta_sys_ci_kept());
          ZIVO_FUZZ_CHECK(!bta_sys_kept_waiting(&bta_avk_kept));
          drain.Release();
          Run();
          btu_process_pend();
          Run();
          ZIVO_FUZZ_CHECK(!bta_sys_kept_waiting(&bta_avk_kept));
        }
        break;
      }
      case 2: {
        ctrl.hdr.err_code = (op & 0x10) ? in.Byte() : 0;
        ctrl.open_ind.peer_mtu = UINT16(in.Byte() << 8 | in.Byte());
        bta_avk_audio_ctrl_cback(avdt, peer, in.Byte() % 22, &ctrl);
        break;
      }
      case 3: {
        Bytes sec = in.Record(600);
        ctrl.security_ind.p_data = sec.empty() ? NULL : sec.data();
        ctrl.security_ind.len = UINT16(sec.size() + (in.Byte() & 0x40));
        if (ctrl.security_ind.p_data == NULL || ctrl.security_ind.len > sec.size())
          ctrl.security_ind.len = UINT16(sec.size());
        bta_avk_audio_ctrl_cback(
            avdt, peer, (op & 0x10) ? AVDT_SECURITY_CFM_EVT : AVDT_SECURITY_IND_EVT, &ctrl);
        break;
      }
      case 4:
        SendMedia(avdt, in.Record(1000));
        break;
      case 5: {
        if (op & 0x20) {
          BOOLEAN idle = TRUE;
          for (const tBTA_AVK_CCB &ccb : bta_avk_cb.ccb)
            idle = idle && ccb.state == BTA_AVK_INIT_SST;
          BTA_AvkDisable();
          Run();
          /* Without a connection nothing keeps the disable waiting. */
          ZIVO_FUZZ_CHECK(!idle || !bta_avk_cb.is_enabled);
          if (!bta_avk_cb.is_enabled) {
            ZIVO_FUZZ_CHECK(bta_avk_cb.sdp_a2d_handle == 0);
            for (const tBTA_AVK_CCB &ccb : bta_avk_cb.ccb)
              ZIVO_FUZZ_CHECK(ccb.p_scb == NULL);
            BTA_AvkEnable(0, features, AvkCback);
            for (int i = 0; i < 3; i++)
              BTA_AvkRegister("sink", 1);
          } else if (op & 0x40) {
            /* The server lets a client enable again while the disable still waits. */
            BTA_AvkEnable(0, features, AvkCback);
            Run();
            ZIVO_FUZZ_CHECK(bta_avk_cb.is_enabled && bta_avk_cb.sdp_a2d_handle == 0);
            for (int i = 0; i < 3; i++)
              BTA_AvkRegister("sink", 1);
          }
          break;
        }
        switch (in.Byte() % 8) {
          case 0:
            BTA_AvkStart(hndl);
            break;
          case 1:
            BTA_AvkStop(hndl, in.Byte() & 1);
            break;
          case 2:
            BTA_AvkCloseSig(hndl);
            break;
          case 3:
            BTA_AvkCloseStr(hndl);
            break;
          case 4:
            BTA_AvkDelayReport(hndl, UINT16(in.Byte() << 8));
            break;
          case 5:
            BTA_AvkOpenSig(peer, 0);
            break;
          case 6:
            BTA_AvkAbortReq(hndl);
            break;
          default:
            BTA_AvkDeregister(hndl);
            break;
        }
        break;
      }
      case 6:
        bta_rc_avrc_ctrl_cback(UINT8(7 + in.Byte() % 4), in.Byte() % 9, in.Byte(), peer);
        break;
      case 7:
      case 8: {
        Bytes body = in.Record(600);
        tAVRC_MSG msg;
        memset(&msg, 0, sizeof(msg));
        msg.hdr.ctype = in.Byte() & 0x0F;
        msg.hdr.subunit_type = in.Byte() & 0x1F;
        UINT8 opcode = (op % 12 == 7) ? AVRC_OP_VENDOR : (in.Byte() & 1 ? AVRC_OP_PASS_THRU : 0x30);
        msg.hdr.opcode = opcode;
        if (opcode == AVRC_OP_VENDOR) {
          msg.vendor.company_id = (in.Byte() & 1) ? AVRC_CO_METADATA : 0x123456;
          msg.vendor.p_vendor_data = body.empty() ? NULL : body.data();
          msg.vendor.vendor_len = UINT16(body.size());
        } else if (opcode == AVRC_OP_PASS_THRU) {
          msg.pass.op_id = in.Byte();
          msg.pass.p_pass_data = body.empty() ? NULL : body.data();
          msg.pass.pass_len = UINT8(body.size() > 255 ? 255 : body.size());
        }
        UINT8 avrc = UINT8(7 + in.Byte() % 4), label = in.Byte() & 0x0F;
        {
          /* Perhaps while the pools are held: the message is kept in order behind the
           * connection's events and handed on by the stack task's settle run. */
          zivo::fake::PoolDrain drain;
          if ((op / 12) & 1)
            drain.Hold();
          bta_rc_avrc_msg_cback(avrc, label, opcode, &msg);
        }
        btu_process_pend();
        break;
      }
      case 9:
        if (op & 0x10) {
          /* With the pools held, the remote control's connect and the answers the sink gives
           * on its own say they were not posted, and nothing reaches the service. */
          zivo::fake::PoolDrain drain;
          drain.Hold();
          UINT8 data[4] = {in.Byte(), in.Byte(), in.Byte(), in.Byte()};
          ZIVO_FUZZ_CHECK(BTA_RcConnect(peer, in.Byte() & 3) == BTA_NO_RESOURCES);
          ZIVO_FUZZ_CHECK(BTA_RcVendorRsp(hndl, in.Byte() & 0x0F, AVRC_RSP_NOT_IMPL,
                                          AVRC_CO_METADATA, AVRC_SUB_PANEL, 0, data,
                                          sizeof(data)) == BTA_NO_RESOURCES);
          ZIVO_FUZZ_CHECK(BTA_RcUnitInfoRsp(hndl, in.Byte() & 0x0F, 9, 0) == BTA_NO_RESOURCES);
          ZIVO_FUZZ_CHECK(zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2) == NULL);
        } else {
          BTA_RcConnect(peer, in.Byte() & 3);
        }
        break;
      case 10:
        if (op & 0x10) {
          /* The source search the finder runs ends (another connection's may have failed to
           * start meanwhile). */
          if (a2d_cb.find.service_uuid != 0)
            a2d_sdp_cback((in.Byte() & 1) ? SDP_SUCCESS : SDP_CONN_FAILED);
        } else if (op & 0x20) {
          /* The remote-control service is disabled and enabled again, its search perhaps
           * still running. */
          BTA_RcDisable();
          Run();
          BTA_RcEnable(0, rc_features, RcCback);
          BTA_RcOpenAcceptor(3);
        } else if (avrc_cb.service_uuid != 0) {
          /* The remote-control search the SDP client runs ends. */
          zivo::fuzz::EndSdpSearch(avrc_cb.p_db, in.Byte() & 1 ? SDP_SUCCESS : SDP_CONN_FAILED);
        }
        break;
      default:
        if (op & 0x10)
          Seconds(1 + in.Byte() % 5);
        else
          BTA_RcDisconnect(hndl);
        break;
    }
    Run();
    RunMedia();
    ZIVO_FUZZ_CHECK(zivo_txq_size() <= ZIVO_MEDIA_TXQ_MAX);
    for (int i = 0; i < BTA_AVK_NUM_CONN; i++) {
      const tBTA_AVK_CCB *p_ccb = &bta_avk_cb.ccb[i];
      ZIVO_FUZZ_CHECK(p_ccb->ccb_handle == i);
      ZIVO_FUZZ_CHECK(p_ccb->in_use || !p_ccb->is_str_active);
      ZIVO_FUZZ_CHECK(p_ccb->in_use || !p_ccb->close_guard.in_use);
      ZIVO_FUZZ_CHECK(p_ccb->state < BTA_AVK_NUM_SST);
    }
  }
  /* The remote-control service lets its search go and waits for the finder no more; a search
   * left running then ends, so that nothing outlives the input. */
  BTA_RcDisable();
  Run();
  if (a2d_cb.find.service_uuid != 0)
    a2d_sdp_cback(SDP_CONN_FAILED);
  if (avrc_cb.service_uuid != 0)
    zivo::fuzz::EndSdpSearch(avrc_cb.p_db, SDP_CONN_FAILED);
  Run();
  for (int i = 0; i < BTA_AVK_NUM_STRS; i++) {
    if (bta_avk_cb.p_scb[i] != NULL) {
      bta_sdp_search_release(&bta_avk_cb.p_scb[i]->disc);
      GKI_freebuf(bta_avk_cb.p_scb[i]);
    }
  }
  memset(&bta_avk_cb, 0, sizeof(bta_avk_cb));
  bta_ar_kept_clear(&bta_avk_kept);
  bta_sdp_search_release(&bta_rc_cb.search);
  memset(&bta_rc_cb, 0, sizeof(bta_rc_cb));
  zivo_media_task_init(); /* frees what the queues hold */
  LiteFrames().clear();
  zivo::fake::Reset();
  return 0;
}
