/* The server's audio source module over a faked audio source service: the service's API, the
 * call-outs, the media task's requests, audio routing, the sink module's hooks and the control
 * socket are replaced at link level by recorders, so that a test sees every call the module
 * makes and feeds it the service's events. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bta/av/bta_av_int.h"
#include "bta/dm/bta_dm_api.h"
#include "bta/rt/bta_rt_api.h"
#include "fake_gki.h"
#include "include/bt_trace.h"
#include "server/av/zivo_sv_av_int.h"
#include "server/dm/zivo_sv_dm.h"
#include "server/sys/zivo_media.h"
#include "server/sys/zivo_sv_modules.h"

UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;

namespace {

struct Sent {
  tZIVO_CONN_ID conn;
  UINT16 id;
  std::vector<UINT8> data;
};

struct Fakes {
  std::vector<std::string> calls;
  std::vector<Sent> sent;
  BOOLEAN cfg_ok = TRUE;
  tA2D_SBC_CIE sbc = {0x20, 0x01, 0x10, 0x04, 0x01, 53, 2}; /* 44.1 kHz joint stereo 16/8 */
  UINT16 mtu = 895;
  tBTA_AV_SCB scb;
};
Fakes f;

void Call(const std::string &s) {
  f.calls.push_back(s);
}

}  // namespace

/* ---- the service ---- */
void BTA_AvEnable(UINT8, tBTA_AV_FEAT, tBTA_AV_CBACK *) {
  Call("BTA_AvEnable");
}
void BTA_AvDisable(void) {
  Call("BTA_AvDisable");
}
void BTA_AvRegister(tBTA_AV_CHNL, const char *, UINT8) {
  Call("BTA_AvRegister");
}
void BTA_AvDeregister(tBTA_AV_HNDL h) {
  Call("BTA_AvDeregister " + std::to_string(h));
}
void BTA_AvOpen(BD_ADDR, tBTA_AV_HNDL h, BOOLEAN, UINT8) {
  Call("BTA_AvOpen " + std::to_string(h));
}
void BTA_AvClose(tBTA_AV_HNDL h) {
  Call("BTA_AvClose " + std::to_string(h));
}
void BTA_AvStart(void) {
  Call("BTA_AvStart");
}
void BTA_AvStop(BOOLEAN suspend) {
  Call(std::string("BTA_AvStop ") + (suspend ? "1" : "0"));
}
void BTA_AvCoverArtEnableServer(UINT8 sec_mask, tBTA_AV_CAS_CBACK *, UINT8) {
  Call("BTA_AvCoverArtEnableServer " + std::to_string(sec_mask));
}
void BTA_AvCoverArtDisableServer(void) {
  Call("BTA_AvCoverArtDisableServer");
}
void BTA_AvCoverArtImagePropertiesRsp(UINT8, const tBIP_IMAGE_PROPERTIES *p) {
  Call("BTA_AvCoverArtImagePropertiesRsp " + std::to_string(p->num_variant));
}
void BTA_AvCoverArtGetImageRsp(UINT8, const char *p_name) {
  Call(std::string("BTA_AvCoverArtGetImageRsp ") + (p_name ? p_name : "-"));
}
void BTA_AvCoverArtGetThumbRsp(UINT8, const char *p_name) {
  Call(std::string("BTA_AvCoverArtGetThumbRsp ") + (p_name ? p_name : "-"));
}
tBTA_AV_SCB *bta_av_hndl_to_scb(tBTA_AV_HNDL h) {
  return h == 0x41 ? &f.scb : nullptr;
}
void AVDTC_GetConfigReq(UINT8 h) {
  Call("AVDTC_GetConfigReq " + std::to_string(h));
}
UINT16 AVDT_AbortReq(UINT8 h) {
  Call("AVDT_AbortReq " + std::to_string(h));
  return 0;
}
BOOLEAN bta_dmexecutecallback(tBTA_DM_EXEC_CBACK *p_cback, void *p_param) {
  p_cback(p_param); /* the stack task's work, at once */
  return TRUE;
}

/* ---- the call-outs ---- */
void bta_av_co_init(void) {
  Call("bta_av_co_init");
}
tZIVO_STATUS bta_av_co_set_aptx_caps(const tZIVO_AV_CODEC_INFO *) {
  return 0;
}
tZIVO_STATUS bta_av_co_set_sec_caps(const tZIVO_AV_CODEC_INFO *) {
  return 0;
}
BOOLEAN bta_av_co_audio_cfg_set(const tZIVO_AV_MEDIA_FEEDINGS *, tZIVO_AV_CP_ID cp_id, UINT8,
                                tZIVO_STATUS *p_status) {
  *p_status = f.cfg_ok ? 0 : 701;
  return f.cfg_ok;
}
void bta_av_co_audio_cfg_reset(void) {
  Call("bta_av_co_audio_cfg_reset");
}
BOOLEAN bta_av_co_audio_get_sbc_config(tA2D_SBC_CIE *p_sbc, UINT16 *p_mtu) {
  *p_sbc = f.sbc;
  *p_mtu = f.mtu;
  return TRUE;
}
void bta_av_co_audio_hndl_discard_cfg(tBTA_AV_HNDL h) {
  Call("bta_av_co_audio_hndl_discard_cfg " + std::to_string(h));
}
void bta_av_co_audio_relay_reconfig_codec(tBTA_AV_HNDL, tBTA_AV_CODEC, UINT8 *) {}
void bta_av_co_audio_start(tBTA_AV_HNDL h, tBTA_AV_CODEC, UINT8 *, BOOLEAN *) {
  Call("bta_av_co_audio_start " + std::to_string(h));
}
BOOLEAN bta_av_co_peer_cp_supported(tBTA_AV_HNDL) {
  return FALSE;
}
BOOLEAN bta_av_co_peer_aptx_supported(tBTA_AV_HNDL) {
  return FALSE;
}
BOOLEAN bta_av_co_peer_aptx_cp_supported(tBTA_AV_HNDL) {
  return FALSE;
}
BOOLEAN bta_av_co_peer_sec_supported(tBTA_AV_HNDL) {
  return TRUE;
}
tZIVO_AV_CP_ID bta_av_co_cp_get_configured_id(void) {
  return 0;
}
UINT8 bta_av_co_cp_get_flag(void) {
  return 2;
}

/* ---- the media task ---- */
UINT8 zivo_media_task_aa_get_sbc_bitpool(void) {
  return 35;
}
BOOLEAN zivo_media_task_aa_tx_flush_req(void) {
  Call("tx_flush");
  return TRUE;
}
BOOLEAN zivo_media_task_start_aa_req(void) {
  Call("media_start");
  return TRUE;
}
BOOLEAN zivo_media_task_stop_aa_req(void) {
  Call("media_stop");
  return TRUE;
}
BOOLEAN zivo_media_task_enc_init_req(tZIVO_MEDIA_INIT_AUDIO *p) {
  Call("enc_init freq " + std::to_string(p->SamplingFreq) + " mtu " + std::to_string(p->MtuSize));
  return TRUE;
}
BOOLEAN zivo_media_task_enc_update_req(tZIVO_MEDIA_UPDATE_AUDIO *p) {
  Call("enc_update " + std::to_string(p->MinBitPool) + ".." + std::to_string(p->MaxBitPool) +
       " level " + std::to_string(p->BusyLevel));
  return TRUE;
}
BOOLEAN zivo_media_task_audio_feeding_init_req(tZIVO_MEDIA_INIT_AUDIO_FEEDING *p) {
  Call("feeding_init latency " + std::to_string(p->latency));
  return TRUE;
}

/* ---- routing, the sink module, channels ---- */
void BTA_RtRegister(tBTA_RT_CBACK *) {
  Call("BTA_RtRegister");
}
void BTA_RtDeregister(UINT16 h) {
  Call("BTA_RtDeregister " + std::to_string(h));
}
void BTA_RtSetAudioCodec(UINT16, tAUDIO_CODEC_TYPE t, tCODEC_INFO *p) {
  Call("BTA_RtSetAudioCodec " + std::to_string(t) + " bitpool " + std::to_string(p->sbc.bitpool_size));
}
void BTA_RtSetAudioRoute(UINT16, UINT8 src, UINT8 src_sf, UINT8 out, UINT8, UINT8, UINT8) {
  Call("BTA_RtSetAudioRoute " + std::to_string(src) + " " + std::to_string(src_sf) + " " +
       std::to_string(out));
}
BOOLEAN bta_avk_co_should_relay_audio(void) {
  return FALSE;
}
UINT8 g_relay_codec_info[AVDT_CODEC_SIZE];
tA2D_SBC_CIE g_relay_sbc_cie;
BOOLEAN g_bRelaySBCCIESet = FALSE;
BOOLEAN zivo_sv_avk_is_relay_audio_enabled(void) {
  return FALSE;
}
void zivo_sv_avk_av_stop_relay_task(void) {}
BOOLEAN zivo_sv_avk_get_dev_handle(BD_ADDR, UINT8 *) {
  return FALSE;
}
void zivo_sv_avk_sig_close(BD_ADDR, UINT8) {}
BOOLEAN UIPC_Open(tUIPC_CH_ID ch_id, tUIPC_RCV_CBACK *) {
  Call("UIPC_Open " + std::to_string(ch_id));
  return TRUE;
}
void UIPC_Close(tUIPC_CH_ID ch_id) {
  Call("UIPC_Close " + std::to_string(ch_id));
}
BOOLEAN UIPC_Ioctl(tUIPC_CH_ID ch_id, UINT32 request, void *) {
  Call("UIPC_Ioctl " + std::to_string(ch_id) + " " + std::to_string(request));
  return TRUE;
}
BOOLEAN zivo_sv_fs_service_file(const char *, const char *p_name, char *p_path, size_t size) {
  snprintf(p_path, size, "/cover-art/%s", p_name);
  return std::string(p_name).find("..") == std::string::npos;
}

/* ---- the server ---- */
BOOLEAN zivo_sv_dm_is_bluetooth_enable(void) {
  return TRUE;
}
tZIVO_CONN_ID zivo_sv_client_conn_id(tZIVO_CLIENT_NB client) {
  return (tZIVO_CONN_ID)(100 + client);
}
void zivo_sv_cback_forward(tZIVO_MODULE_ID, UINT16, void *, UINT16) {}
BOOLEAN zivo_sv_check_req_length(tZIVO_CLIENT_NB client, tZIVO_MSG_ID msg_id, UINT16 length,
                                 UINT16 expected) {
  if (length >= expected)
    return TRUE;
  f.sent.push_back({zivo_sv_client_conn_id(client), (UINT16)(msg_id | 0x8000), {200, 0}});
  return FALSE;
}
tZIVO_STATUS zivo_sv_send_control_data_to_conn(tZIVO_CONN_ID conn, tZIVO_MSG_ID id, void *p,
                                               UINT16 len) {
  f.sent.push_back({conn, id, std::vector<UINT8>((UINT8 *)p, (UINT8 *)p + len)});
  return 0;
}
tZIVO_STATUS zivo_sv_send_control_status_to_conn(tZIVO_CONN_ID conn, tZIVO_MSG_ID id,
                                                 tZIVO_STATUS status) {
  f.sent.push_back({conn, id, {(UINT8)status, (UINT8)(status >> 8)}});
  return 0;
}
tZIVO_STATUS zivo_sv_send_control_status_to_client(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id,
                                                   tZIVO_STATUS status) {
  return zivo_sv_send_control_status_to_conn(zivo_sv_client_conn_id(client), id, status);
}

namespace {

namespace fake = zivo::fake;

constexpr tZIVO_CLIENT_NB kOwner = 1, kOther = 2;

class SvAv : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    f = Fakes();
    zivo_sv_av_init();
    Req(ZIVO_AV_MSGID_ENABLE_CMD, std::vector<UINT8>(26, 0));
    Evt(BTA_AV_ENABLE_EVT, tBTA_AV{});
    tBTA_AV reg = {};
    reg.registr.chnl = 0x40;
    reg.registr.hndl = 0x41;
    Evt(BTA_AV_REGISTER_EVT, reg);
    f.calls.clear();
    f.sent.clear();
  }
  void TearDown() override {
    zivo_sv_av_client_disconnected(kOwner);
    fake::Reset();
  }
  void Req(UINT16 id, std::vector<UINT8> payload, tZIVO_CLIENT_NB client = kOwner) {
    zivo_sv_av_hdlr(client, id, payload.data(), (UINT16)payload.size());
  }
  template <class T>
  void Evt(UINT16 event, const T &rec) {
    zivo_sv_av_bta_av_evt_hdlr(event, (void *)&rec, sizeof(rec));
  }
  /* The status of the last reply to a request. */
  int Status(UINT16 id) {
    for (auto it = f.sent.rbegin(); it != f.sent.rend(); ++it)
      if (it->id == (id | 0x8000) && it->data.size() >= 2)
        return it->data[0] | it->data[1] << 8;
    return -1;
  }
  /* The events of this id sent so far. */
  std::vector<Sent> Events(UINT16 id) {
    std::vector<Sent> v;
    for (const Sent &s : f.sent)
      if (s.id == (id | 0x4000))
        v.push_back(s);
    return v;
  }
  size_t Count(const std::string &call) {
    size_t n = 0;
    for (const std::string &c : f.calls)
      n += c == call;
    return n;
  }
  /* A sink opened on the handle: the service's open event and the capabilities done. */
  void Open(UINT8 handle) {
    tBTA_AV av = {};
    av.open.chnl = 0x40;
    av.open.hndl = handle;
    av.open.bd_addr[5] = handle;
    Evt(BTA_AV_OPEN_EVT, av);
    EXPECT_TRUE(Events(ZIVO_AV_MSGID_OPEN_EVT).empty() ||
                Events(ZIVO_AV_MSGID_OPEN_EVT).back().data[3] != handle);
    Evt(ZIVO_SV_AV_CO_CAPS_DONE_EVT, av);
    ASSERT_FALSE(Events(ZIVO_AV_MSGID_OPEN_EVT).empty());
    const Sent e = Events(ZIVO_AV_MSGID_OPEN_EVT).back();
    std::vector<UINT8> want = {0, 0, 0x40, handle, 0, 0, 0, 0, 0, handle, 0, 0, 0, 1};
    EXPECT_EQ(e.data, want);
    EXPECT_EQ(e.conn, 100 + kOwner);
  }
  std::vector<UINT8> StartReq() {
    std::vector<UINT8> b(28, 0);
    b[0] = ZIVO_AV_CODEC_PCM;
    b[4] = 0x44;
    b[5] = 0xAC;
    b[6] = 2;
    b[8] = 16;
    b[20] = 40;
    b[27] = 5;
    return b;
  }
  void Confirm(UINT8 handle, UINT8 status = 0) {
    tZIVO_SV_AV_CO_START s = {0x40, handle, status};
    Evt(ZIVO_SV_AV_CO_START_EVT, s);
  }
  void StartFail(UINT8 handle) {
    tBTA_AV av = {};
    av.start.chnl = 0x40;
    av.start.hndl = handle;
    av.start.status = BTA_AV_FAIL;
    Evt(BTA_AV_START_EVT, av);
  }
  /* Two sinks streaming. */
  void StreamTwo() {
    Open(0x41);
    Open(0x42);
    Req(ZIVO_AV_MSGID_START_CMD, StartReq());
    Confirm(0x41);
    Confirm(0x42);
    ASSERT_EQ(zivo_sv_av_cb.stream_state, ZIVO_SV_AV_STREAM_STARTED);
    f.calls.clear();
    f.sent.clear();
  }
};

/* A registration while another is pending is refused at once, its own channel echoed; the
 * pending one is answered when the service reports it. */
TEST_F(SvAv, RegistrationWhileAnotherPendsIsRefused) {
  std::vector<UINT8> one(130, 0), two(130, 0);
  one[0] = 0x40;
  two[0] = 0x80;
  Req(ZIVO_AV_MSGID_REGISTER_CMD, one);
  Req(ZIVO_AV_MSGID_REGISTER_CMD, two);
  EXPECT_EQ(Count("BTA_AvRegister"), 1u);
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0].data, (std::vector<UINT8>{0xBE, 0x02, 0x80, 0x00, 0xFF, 0x00}));
  tBTA_AV reg = {};
  reg.registr.chnl = 0x40;
  reg.registr.hndl = 0x42;
  Evt(BTA_AV_REGISTER_EVT, reg);
  ASSERT_EQ(f.sent.size(), 2u);
  ASSERT_GE(f.sent[1].data.size(), 4u);
  EXPECT_EQ(Status(ZIVO_AV_MSGID_REGISTER_CMD), 0);
  EXPECT_EQ(f.sent[1].data[2], 0x40);
  EXPECT_EQ(f.sent[1].data[3], 0x42);
}

/* Two sinks: one start moves both records to CHANGING with one BTA_AvStart; the client hears
 * one 625, once the last of them has started, and the media task starts then. */
TEST_F(SvAv, TwoSinksStartTogether) {
  Open(0x41);
  Open(0x42);
  Req(ZIVO_AV_MSGID_START_CMD, StartReq());
  EXPECT_EQ(Status(ZIVO_AV_MSGID_START_CMD), 0);
  EXPECT_EQ(zivo_sv_av_cb.audio_con[0].state, ZIVO_SV_AV_CON_CHANGING);
  EXPECT_EQ(zivo_sv_av_cb.audio_con[1].state, ZIVO_SV_AV_CON_CHANGING);
  EXPECT_EQ(Count("BTA_AvStart"), 1u);
  EXPECT_EQ(Count("enc_init freq 2 mtu 895"), 1u);
  EXPECT_EQ(Count("feeding_init latency 40"), 1u);
  Confirm(0x41);
  EXPECT_TRUE(Events(ZIVO_AV_MSGID_START_EVT).empty());
  EXPECT_EQ(Count("enc_update 2..53 level 0"), 1u);
  Confirm(0x42);
  auto started = Events(ZIVO_AV_MSGID_START_EVT);
  ASSERT_EQ(started.size(), 1u);
  std::vector<UINT8> want = {0, 0, 0x40, 5};
  std::vector<UINT8> rec = StartReq();
  want.insert(want.end(), rec.begin(), rec.begin() + 16);
  want.insert(want.end(), {0, 2, 0, 0});
  EXPECT_EQ(started[0].data, want);
  EXPECT_EQ(Count("media_start"), 1u);
  /* Started: a second start waits its turn. */
  Req(ZIVO_AV_MSGID_START_CMD, StartReq());
  EXPECT_EQ(Status(ZIVO_AV_MSGID_START_CMD), 702);
}

/* A sink that refuses to start three times: the third failure reports 709 and the stream goes
 * back to IDLE with the transmit queue flushed and the configuration reset. */
TEST_F(SvAv, ThreeRefusedStartsFail) {
  Open(0x41);
  Req(ZIVO_AV_MSGID_START_CMD, StartReq());
  StartFail(0x41);
  StartFail(0x41);
  EXPECT_TRUE(Events(ZIVO_AV_MSGID_START_EVT).empty());
  StartFail(0x41);
  EXPECT_EQ(Count("BTA_AvStart"), 3u);
  auto started = Events(ZIVO_AV_MSGID_START_EVT);
  ASSERT_EQ(started.size(), 1u);
  std::vector<UINT8> want(24, 0);
  want[0] = 709 & 0xFF;
  want[1] = 709 >> 8;
  want[2] = 0x40;
  want[3] = 5;
  EXPECT_EQ(started[0].data, want);
  EXPECT_EQ(zivo_sv_av_cb.stream_state, ZIVO_SV_AV_STREAM_IDLE);
  EXPECT_GE(Count("tx_flush"), 1u);
  EXPECT_GE(Count("bta_av_co_audio_cfg_reset"), 1u);
  EXPECT_EQ(Count("media_start"), 0u);
}

/* A peer suspends while both stream: 626 with pause, the stream PAUSED, one BTA_AvStop(TRUE)
 * for the other sink, the media task stopped; a start from PAUSED is taken. */
TEST_F(SvAv, PeerSuspendPausesAllAndStartResumes) {
  StreamTwo();
  tBTA_AV av = {};
  av.suspend.chnl = 0x40;
  av.suspend.hndl = 0x41;
  Evt(BTA_AV_SUSPEND_EVT, av);
  EXPECT_EQ(Count("BTA_AvStop 1"), 1u);
  auto stopped = Events(ZIVO_AV_MSGID_STOP_EVT);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].data, (std::vector<UINT8>{0, 0, 0x40, 1, 5, 0}));
  EXPECT_EQ(zivo_sv_av_cb.stream_state, ZIVO_SV_AV_STREAM_PAUSED);
  EXPECT_EQ(Count("media_stop"), 1u);
  EXPECT_EQ(zivo_sv_av_cb.audio_con[0].state, ZIVO_SV_AV_CON_OPENED);
  EXPECT_EQ(zivo_sv_av_cb.audio_con[1].state, ZIVO_SV_AV_CON_OPENED);

  Req(ZIVO_AV_MSGID_START_CMD, StartReq());
  EXPECT_EQ(Status(ZIVO_AV_MSGID_START_CMD), 0);
  EXPECT_EQ(Count("BTA_AvStart"), 1u);
  EXPECT_EQ(zivo_sv_av_cb.stream_state, ZIVO_SV_AV_STREAM_STARTING);
}

/* The client's stop: pause keeps the stream PAUSED, a stop ends it; nothing streaming: 704. */
TEST_F(SvAv, ClientStopAndPause) {
  StreamTwo();
  Req(ZIVO_AV_MSGID_STOP_CMD, {0, 5});
  EXPECT_EQ(Status(ZIVO_AV_MSGID_STOP_CMD), 0);
  EXPECT_EQ(Count("BTA_AvStop 1"), 1u);
  auto stopped = Events(ZIVO_AV_MSGID_STOP_EVT);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].data[3], 0);
  EXPECT_EQ(zivo_sv_av_cb.stream_state, ZIVO_SV_AV_STREAM_IDLE);
  Req(ZIVO_AV_MSGID_STOP_CMD, {1, 5});
  EXPECT_EQ(Status(ZIVO_AV_MSGID_STOP_CMD), 704);
  Req(ZIVO_AV_MSGID_STOP_CMD, {1, 6});
  EXPECT_EQ(Status(ZIVO_AV_MSGID_STOP_CMD), 210);
}

/* Reconfiguration while started: done restarts the stream; failed discards the peer's choice
 * and suspends. */
TEST_F(SvAv, ReconfigurationWhileStarted) {
  StreamTwo();
  tBTA_AV av = {};
  av.reconfig.chnl = 0x40;
  av.reconfig.hndl = 0x41;
  Evt(BTA_AV_RECONFIG_EVT, av);
  EXPECT_EQ(Count("BTA_AvStart"), 1u);
  av.reconfig.status = BTA_AV_FAIL;
  Evt(BTA_AV_RECONFIG_EVT, av);
  EXPECT_EQ(Count("bta_av_co_audio_hndl_discard_cfg 65"), 1u);
  EXPECT_EQ(Count("BTA_AvStop 1"), 1u);
}

/* The owner leaves while streaming: transmission stops, the service is disabled, channel 5 is
 * reset and closed, and the module is free for another client. */
TEST_F(SvAv, OwnerLeavingTearsDown) {
  StreamTwo();
  zivo_sv_av_client_disconnected(kOther);
  EXPECT_TRUE(f.calls.empty());
  zivo_sv_av_client_disconnected(kOwner);
  std::vector<std::string> want = {"media_stop",   "BTA_AvDisable", "bta_av_co_init",
                                   "UIPC_Ioctl 5 9", "UIPC_Close 5"};
  std::vector<std::string> got;
  for (const std::string &c : f.calls)
    if (c != "bta_av_co_audio_cfg_reset")
      got.push_back(c);
  EXPECT_EQ(got, want);
  EXPECT_EQ(zivo_sv_av_cb.client_num, -1);
  EXPECT_EQ(zivo_sv_av_cb.audio_con[0].state, ZIVO_SV_AV_CON_FREE);
  Req(ZIVO_AV_MSGID_START_CMD, StartReq(), kOther);
  EXPECT_EQ(Status(ZIVO_AV_MSGID_START_CMD), 700);
}

/* A failed open frees the record and reports status + 708; a close frees it, flushes and sends
 * 621; deregistration runs in the stack task and answers the requester: 200 for a handle the
 * service does not know. */
TEST_F(SvAv, OpenFailureCloseAndDeregistration) {
  tBTA_AV av = {};
  av.open.chnl = 0x40;
  av.open.hndl = 0x42;
  av.open.status = BTA_AV_FAIL_SDP;
  Evt(BTA_AV_OPEN_EVT, av);
  auto opened = Events(ZIVO_AV_MSGID_OPEN_EVT);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].data[0], (708 + 2) & 0xFF);
  EXPECT_EQ(zivo_sv_av_cb.audio_con[1].state, ZIVO_SV_AV_CON_FREE);

  Open(0x41);
  tBTA_AV cl = {};
  cl.close.chnl = 0x40;
  cl.close.hndl = 0x41;
  Evt(BTA_AV_CLOSE_EVT, cl);
  auto closed = Events(ZIVO_AV_MSGID_CLOSE_EVT);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].data, (std::vector<UINT8>{0, 0, 0x40, 0x41}));
  EXPECT_EQ(zivo_sv_av_cb.audio_con[0].state, ZIVO_SV_AV_CON_FREE);
  EXPECT_GE(Count("tx_flush"), 1u);

  Req(ZIVO_AV_MSGID_DEREGISTER_CMD, {0x45});
  EXPECT_EQ(Status(ZIVO_AV_MSGID_DEREGISTER_CMD), 200);
  Req(ZIVO_AV_MSGID_DEREGISTER_CMD, {0x41});
  EXPECT_EQ(Status(ZIVO_AV_MSGID_DEREGISTER_CMD), 0);
  EXPECT_EQ(Count("BTA_AvDeregister 65"), 1u);
  EXPECT_EQ(f.sent.back().conn, 100 + kOwner);
  Req(ZIVO_AV_MSGID_DEREGISTER_CMD, {0x41});
  EXPECT_EQ(Status(ZIVO_AV_MSGID_DEREGISTER_CMD), 209);
}

/* Cover art: the client's security mask is passed; file names travel in the request, must end
 * inside their field and stay inside the cover-art folder; property counts are bounded. */
TEST_F(SvAv, CoverArtRequests) {
  std::vector<UINT8> en(16, 0);
  en[0] = 0x12;
  Req(ZIVO_AV_MSGID_CAS_ENABLE_CMD, en);
  EXPECT_EQ(Count("BTA_AvCoverArtEnableServer 18"), 1u);
  EXPECT_EQ(Status(ZIVO_AV_MSGID_CAS_ENABLE_CMD), 0);

  std::vector<UINT8> img(sizeof(tZIVO_AV_CAS_GET_IMAGE_RSP), 0);
  img[0] = 0xA0;
  memcpy(&img[1], "a.jpg", 5);
  Req(ZIVO_AV_MSGID_CAS_GET_IMAGE_RSP_CMD, img);
  EXPECT_EQ(Count("BTA_AvCoverArtGetImageRsp /cover-art/a.jpg"), 1u);
  memcpy(&img[1], "../a.j", 6);
  Req(ZIVO_AV_MSGID_CAS_GET_THUMB_RSP_CMD, img);
  EXPECT_EQ(Status(ZIVO_AV_MSGID_CAS_GET_THUMB_RSP_CMD), 200);
  memset(&img[1], 'x', img.size() - 1); /* no terminator */
  Req(ZIVO_AV_MSGID_CAS_GET_IMAGE_RSP_CMD, img);
  EXPECT_EQ(Status(ZIVO_AV_MSGID_CAS_GET_IMAGE_RSP_CMD), 200);
  Req(ZIVO_AV_MSGID_CAS_GET_IMAGE_RSP_CMD, std::vector<UINT8>(10, 0));
  EXPECT_EQ(Status(ZIVO_AV_MSGID_CAS_GET_IMAGE_RSP_CMD), 200);

  std::vector<UINT8> prop(sizeof(tZIVO_AV_CAS_GET_IMAGE_PROP_RSP), 0);
  prop[2] = 2;
  Req(ZIVO_AV_MSGID_CAS_GET_IMAGE_PROP_RSP_CMD, prop);
  EXPECT_EQ(Count("BTA_AvCoverArtImagePropertiesRsp 2"), 1u);
  prop[2] = ZIVO_AV_CAS_MAX_VARIANTS + 1;
  Req(ZIVO_AV_MSGID_CAS_GET_IMAGE_PROP_RSP_CMD, prop);
  EXPECT_EQ(Status(ZIVO_AV_MSGID_CAS_GET_IMAGE_PROP_RSP_CMD), 200);
  Req(ZIVO_AV_MSGID_CAS_DISABLE_CMD, {}, kOther);
  EXPECT_EQ(Status(ZIVO_AV_MSGID_CAS_DISABLE_CMD), 205);
}

/* Dual-stack mode 2: routing registers, a start sets the routing codec and the route instead
 * of the media task, which a PCM feeding alone may use; leaving the mode deregisters. */
TEST_F(SvAv, DualStackRouting) {
  zivo_sv_av_dual_stack_changed_ind(2);
  EXPECT_EQ(Count("BTA_RtRegister"), 1u);
  std::vector<UINT8> sec = StartReq();
  sec[0] = ZIVO_AV_CODEC_SEC;
  Req(ZIVO_AV_MSGID_START_CMD, sec);
  EXPECT_EQ(Status(ZIVO_AV_MSGID_START_CMD), 701);
  Open(0x41);
  Req(ZIVO_AV_MSGID_START_CMD, StartReq());
  EXPECT_EQ(Count("feeding_init latency 40"), 0u);
  EXPECT_EQ(Count("BTA_RtSetAudioCodec 1 bitpool 35"), 1u);
  Confirm(0x41);
  EXPECT_EQ(Count("BTA_RtSetAudioRoute 1 3 1"), 1u);
  EXPECT_EQ(Count("media_start"), 0u);
  zivo_sv_av_dual_stack_changed_ind(0);
  EXPECT_EQ(Count("BTA_RtDeregister 0"), 1u);
}

}  // namespace
