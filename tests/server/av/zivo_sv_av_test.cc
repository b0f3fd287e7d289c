/* The server's audio source module over a faked audio source service: the service's API, the
 * call-outs, the media task's requests, audio routing and the sink module's hooks are replaced
 * at link level by recorders (the shared faked service of sv_module_test.h), the control socket
 * is the shared recorder, so that a test sees every call the module makes and feeds it the
 * service's events. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bta/av/bta_av_int.h"
#include "bta/dm/bta_dm_api.h"
#include "bta/rc/bta_rc_api.h"
#include "bta/rt/bta_rt_api.h"
#include "fake_gki.h"
#include "include/bt_trace.h"
#include "server/av/zivo_sv_av_int.h"
#include "server/avk/zivo_sv_avk_int.h"
#include "server/dm/zivo_sv_dm.h"
#include "server/sys/zivo_media.h"
#include "server/sys/zivo_sv_modules.h"
#include "stack/btu/btu.h"
#include "sv_module_test.h"

UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;

namespace {

using zivo::fake::sv_service;
using Sent = zivo::fake::SvSent;

struct Fakes {
  BOOLEAN cfg_ok = TRUE;
  tA2D_SBC_CIE sbc = {0x20, 0x01, 0x10, 0x04, 0x01, 53, 2}; /* 44.1 kHz joint stereo 16/8 */
  UINT16 mtu = 895;
  tBTA_AV_SCB scb;
  /* AVRCP: what the parser gives, what the builder was handed (with the texts it points
   * at) and whether it builds. */
  tAVRC_STS parse_sts = AVRC_STS_NO_ERROR;
  tAVRC_COMMAND cmd = {};
  UINT32 cmd_attrs[16] = {};
  BOOLEAN bld_ok = TRUE;
  std::vector<tAVRC_RESPONSE> built;
  std::vector<std::vector<std::string>> built_texts;
  tBTA_STATUS rt_posted = BTA_SUCCESS;
  std::vector<UINT8> rt_tasks; /* the task of every routing request tried */
};
Fakes f;

void Call(const std::string &s) {
  sv_service.calls.push_back(s);
}

}  // namespace

/* ---- the service ---- */
/* The requests the module waits on are posted, or not, as the test says; only a posted one is
 * recorded. */
static tBTA_STATUS Posted(const std::string &s) {
  return sv_service.Call(s);
}
tBTA_STATUS BTA_AvEnable(UINT8, tBTA_AV_FEAT, tBTA_AV_CBACK *) {
  return Posted("BTA_AvEnable");
}
tBTA_STATUS BTA_AvDisable(void) {
  return Posted("BTA_AvDisable");
}
tBTA_STATUS BTA_AvRegister(tBTA_AV_CHNL, const char *, UINT8) {
  return Posted("BTA_AvRegister");
}
tBTA_STATUS BTA_AvDeregister(tBTA_AV_HNDL h) {
  return Posted("BTA_AvDeregister " + std::to_string(h));
}
tBTA_STATUS BTA_AvOpen(BD_ADDR, tBTA_AV_HNDL h, BOOLEAN, UINT8) {
  return Posted("BTA_AvOpen " + std::to_string(h));
}
tBTA_STATUS BTA_AvClose(tBTA_AV_HNDL h) {
  return Posted("BTA_AvClose " + std::to_string(h));
}
tBTA_STATUS BTA_AvStart(void) {
  return Posted("BTA_AvStart");
}
tBTA_STATUS BTA_AvStop(BOOLEAN suspend) {
  return Posted(std::string("BTA_AvStop ") + (suspend ? "1" : "0"));
}
tBTA_STATUS BTA_AvCoverArtEnableServer(UINT8 sec_mask, tBTA_AV_CAS_CBACK *, UINT8) {
  return Posted("BTA_AvCoverArtEnableServer " + std::to_string(sec_mask));
}
tBTA_STATUS BTA_AvCoverArtDisableServer(void) {
  return Posted("BTA_AvCoverArtDisableServer");
}
tBTA_STATUS BTA_AvCoverArtImagePropertiesRsp(UINT8, const tBIP_IMAGE_PROPERTIES *p) {
  return Posted("BTA_AvCoverArtImagePropertiesRsp " + std::to_string(p->num_variant));
}
tBTA_STATUS BTA_AvCoverArtGetImageRsp(UINT8, const char *p_name) {
  return Posted(std::string("BTA_AvCoverArtGetImageRsp ") + (p_name ? p_name : "-"));
}
tBTA_STATUS BTA_AvCoverArtGetThumbRsp(UINT8, const char *p_name) {
  return Posted(std::string("BTA_AvCoverArtGetThumbRsp ") + (p_name ? p_name : "-"));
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
tBTA_STATUS BTA_AvRemoteCmd(UINT8 h, UINT8 label, UINT8 rc_id, UINT8 key_state) {
  return Posted("BTA_AvRemoteCmd " + std::to_string(h) + " " + std::to_string(label) + " " +
                std::to_string(rc_id) + " " + std::to_string(key_state));
}
tBTA_STATUS BTA_AvVendorCmd(UINT8 h, UINT8, UINT8 code, UINT8 *, UINT16 len, UINT32 company) {
  return Posted("BTA_AvVendorCmd " + std::to_string(h) + " " + std::to_string(code) + " " +
                std::to_string(len) + " " + std::to_string(company));
}
tBTA_STATUS BTA_AvVendorRsp(UINT8 h, UINT8, UINT8 code, UINT8 *, UINT16 len, UINT32 company) {
  return Posted("BTA_AvVendorRsp " + std::to_string(h) + " " + std::to_string(code) + " " +
                std::to_string(len) + " " + std::to_string(company));
}
tBTA_STATUS BTA_AvCloseRc(UINT8 h) {
  return Posted("BTA_AvCloseRc " + std::to_string(h));
}
tBTA_STATUS BTA_AvMetaRsp(UINT8 h, UINT8 label, UINT8 code, BT_HDR *p_pkt) {
  GKI_freebuf(p_pkt); /* the service's, also when not posted */
  return Posted("BTA_AvMetaRsp " + std::to_string(h) + " " + std::to_string(label) + " " +
                std::to_string(code));
}
tBTA_STATUS BTA_RcMetaRsp(UINT8 h, UINT8 label, UINT8 code, BT_HDR *p_pkt) {
  Call("BTA_RcMetaRsp " + std::to_string(h) + " " + std::to_string(label) + " " +
       std::to_string(code));
  GKI_freebuf(p_pkt);
  return BTA_SUCCESS;
}
static const UINT32 test_co_ids[] = {0x001958, 0x00ABCD};
const tBTA_AV_CFG *p_bta_av_cfg = [] {
  static tBTA_AV_CFG cfg = {};
  cfg.num_co_ids = 2;
  cfg.p_meta_co_ids = test_co_ids;
  return &cfg;
}();
tAVRC_STS AVRC_ParsCommand(tAVRC_MSG *, tAVRC_COMMAND *p_result, UINT8 *, UINT16) {
  *p_result = f.cmd;
  if (f.cmd.pdu == AVRC_PDU_GET_ITEM_ATTRIBUTES)
    p_result->get_attrs.p_attr_list = f.cmd_attrs;
  return f.parse_sts;
}
tAVRC_STS AVRC_BldResponse(UINT8, tAVRC_RESPONSE *p_rsp, BT_HDR **pp_pkt) {
  f.built.push_back(*p_rsp);
  std::vector<std::string> texts;
  auto add = [&texts](const tAVRC_FULL_NAME &n) {
    texts.push_back(std::string((const char *)n.p_str, n.str_len));
  };
  if (p_rsp->pdu == AVRC_PDU_GET_ELEMENT_ATTR && p_rsp->rsp.status == AVRC_STS_NO_ERROR)
    for (int i = 0; i < p_rsp->get_elem_attrs.num_attr; i++)
      add(p_rsp->get_elem_attrs.p_attrs[i].name);
  if (p_rsp->pdu == AVRC_PDU_GET_FOLDER_ITEMS && p_rsp->rsp.status == AVRC_STS_NO_ERROR &&
      p_rsp->get_items.item_count > 0) {
    const tAVRC_ITEM &it = p_rsp->get_items.p_item_list[0];
    if (it.item_type == AVRC_ITEM_MEDIA) {
      add(it.u.media.name);
      for (int i = 0; i < it.u.media.attr_count; i++)
        add(it.u.media.p_attr_list[i].name);
    } else if (it.item_type == AVRC_ITEM_PLAYER) {
      add(it.u.player.name);
    }
  }
  f.built_texts.push_back(texts);
  if (!f.bld_ok)
    return AVRC_STS_INTERNAL_ERR;
  *pp_pkt = (BT_HDR *)GKI_getbuf(16);
  return AVRC_STS_NO_ERROR;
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
/* The sink module beside it parses no codec element: no delivered format is chosen. */
tA2D_STATUS A2D_ParsSbcInfo(tA2D_SBC_CIE *, const UINT8 *, BOOLEAN) {
  return A2D_FAIL;
}
tA2D_STATUS A2D_ParsM24Info(tA2D_M24_CIE *, const UINT8 *, BOOLEAN) {
  return A2D_FAIL;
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
static tBTA_RT_CBACK *rt_cback;
tBTA_STATUS BTA_RtRegister(tBTA_RT_CBACK *p_cback) {
  rt_cback = p_cback;
  return Posted("BTA_RtRegister");
}
tBTA_STATUS BTA_RtDeregister(UINT16 h) {
  return Posted("BTA_RtDeregister " + std::to_string(h));
}
/* The stack task's kept posts: kept here, tried again by the test (the stack task's settle run
 * would, a second apart). */
static std::vector<std::pair<tBTU_KEPT_POST *, void *>> btu_kept;
void btu_post_or_keep(tBTU_KEPT_POST *p_post, void *p_ctx) {
  if (p_post(p_ctx))
    return;
  for (const auto &k : btu_kept)
    if (k.first == p_post && k.second == p_ctx)
      return;
  btu_kept.push_back({p_post, p_ctx});
}
static void BtuRetryKept() {
  auto kept = std::move(btu_kept);
  btu_kept.clear();
  for (const auto &k : kept)
    btu_post_or_keep(k.first, k.second);
}
/* Routing's codec and route requests are posted, or not, as f.rt_posted says. */
static tBTA_STATUS RtPosted(const std::string &s) {
  f.rt_tasks.push_back(GKI_get_taskid());
  if (f.rt_posted == BTA_SUCCESS)
    Call(s);
  return f.rt_posted;
}
tBTA_STATUS BTA_RtSetAudioCodec(UINT16, tAUDIO_CODEC_TYPE t, tCODEC_INFO *p) {
  return RtPosted("BTA_RtSetAudioCodec " + std::to_string(t) + " bitpool " +
                  std::to_string(p->sbc.bitpool_size));
}
tBTA_STATUS BTA_RtSetAudioRoute(UINT16, UINT8 src, UINT8 src_sf, UINT8 out, UINT8, UINT8, UINT8) {
  return RtPosted("BTA_RtSetAudioRoute " + std::to_string(src) + " " + std::to_string(src_sf) +
                  " " + std::to_string(out));
}
BOOLEAN bta_avk_co_should_relay_audio(void) {
  return FALSE;
}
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

/* ---- the audio sink module's neighbours: the real module runs beside this one, so that a
 * remote-control event reaches whichever of the two it concerns ---- */
/* (the audio sink service, the parsers, the media task's receive side: avk_service_stubs.cc) */
tBTA_STATUS BTA_RcEnable(tBTA_SEC, tBTA_RC_FEAT, tBTA_RC_CBACK *) {
  return BTA_SUCCESS;
}
tBTA_STATUS BTA_RcDisable(void) {
  return BTA_SUCCESS;
}
tBTA_STATUS BTA_RcOpenAcceptor(tBTA_RC_FEAT) {
  return BTA_SUCCESS;
}
tBTA_STATUS BTA_RcCloseAcceptor(UINT8) {
  return BTA_SUCCESS;
}
tBTA_STATUS BTA_RcConnect(BD_ADDR, tBTA_RC_FEAT) {
  return BTA_SUCCESS;
}
tBTA_STATUS BTA_RcDisconnect(UINT8) {
  return BTA_SUCCESS;
}
tBTA_STATUS BTA_RcMetaCmd(UINT8, UINT8, UINT8, BT_HDR *p) {
  GKI_freebuf(p);
  return BTA_SUCCESS;
}
tBTA_STATUS BTA_RcPassThroughCmd(UINT8, UINT8, UINT8, UINT8, UINT8 *, UINT16) {
  return BTA_SUCCESS;
}
tBTA_STATUS BTA_RcPassThroughRsp(UINT8, UINT8, UINT8, UINT8, UINT8, UINT8 *, UINT16) {
  return BTA_SUCCESS;
}
tBTA_STATUS BTA_RcVendorCmd(UINT8, UINT8, UINT8, UINT32, UINT8, UINT8, UINT8 *, UINT16) {
  return BTA_SUCCESS;
}
tBTA_STATUS BTA_RcVendorRsp(UINT8, UINT8, UINT8, UINT32, UINT8, UINT8, UINT8 *, UINT16) {
  return BTA_SUCCESS;
}
tBTA_STATUS BTA_RcCoverArtEnableClient(tBTA_RC_CAC_CBACK *, UINT8) {
  return BTA_SUCCESS;
}
void BTA_RcCoverArtDisableClient(void) {}
tBTA_STATUS BTA_RcCoverArtOpen(UINT8, UINT8) {
  return BTA_SUCCESS;
}
tBTA_STATUS BTA_RcCoverArtClose(UINT8) {
  return BTA_SUCCESS;
}
tBTA_STATUS BTA_RcCoverArtGetImageProperties(UINT8, const UINT8 *) {
  return BTA_SUCCESS;
}
tBTA_STATUS BTA_RcCoverArtGetImage(UINT8, const UINT8 *, const char *, const tBIP_IMAGE_DESC *) {
  return BTA_SUCCESS;
}
tBTA_STATUS BTA_RcCoverArtGetThumbnail(UINT8, const UINT8 *, const char *) {
  return BTA_SUCCESS;
}
tBTA_STATUS BTA_RcCoverArtAbort(UINT8) {
  return BTA_SUCCESS;
}
UINT8 bta_rc_cac_handle_of(UINT8) {
  return BTA_RC_HANDLE_NONE;
}
tAVRC_STS AVRC_BldCommand(tAVRC_COMMAND *, BT_HDR **) {
  return AVRC_STS_INTERNAL_ERR;
}
tAVRC_STS AVRC_ParsResponse(tAVRC_MSG *, tAVRC_RESPONSE *, UINT8 *, UINT16) {
  return AVRC_STS_INTERNAL_ERR;
}
BOOLEAN zivo_sv_fs_service_new_file(const char *, const char *, char *, size_t) {
  return FALSE;
}

/* ---- the server ---- */
BOOLEAN zivo_sv_dm_is_bluetooth_enable(void) {
  return TRUE;
}
namespace {

namespace fake = zivo::fake;

/* The sink module's forwarded events reach it after each request and event, as the server task
 * would hand them. */
void DeliverToSink() {
  fake::SvDeliver(ZIVO_SV_MODULE_AVK, zivo_sv_bta_avk_evt_hdlr);
}

class SvAv : public fake::SvModuleTest<zivo_sv_av_hdlr, zivo_sv_av_bta_av_evt_hdlr, tBTA_AV> {
 protected:
  void SetUp() override {
    SvModuleTest::SetUp();
    f = Fakes();
    zivo_sv_av_init();
    Req(ZIVO_AV_MSGID_ENABLE_CMD, std::vector<UINT8>(26, 0));
    Evt(BTA_AV_ENABLE_EVT, tBTA_AV{});
    tBTA_AV reg = {};
    reg.registr.chnl = 0x40;
    reg.registr.hndl = 0x41;
    Evt(BTA_AV_REGISTER_EVT, reg);
    Forget();
  }
  void TearDown() override {
    zivo_sv_av_client_disconnected(kOwner);
    SvModuleTest::TearDown();
  }
  static void Req(UINT16 id, std::vector<UINT8> payload, tZIVO_CLIENT_NB client = kOwner) {
    SvModuleTest::Req(id, std::move(payload), client);
    DeliverToSink();
  }
  template <class T>
  static void Evt(UINT16 event, const T &rec) {
    zivo_sv_av_bta_av_evt_hdlr(event, (void *)&rec, sizeof(rec));
    DeliverToSink();
  }
  /* The events of this id sent so far. */
  static std::vector<Sent> Events(UINT16 id) {
    std::vector<Sent> v;
    for (const Sent &s : fake::sv_sent)
      if (s.id == (id | ZIVO_MSGID_EVENT))
        v.push_back(s);
    return v;
  }
  size_t Count(const std::string &call) {
    size_t n = 0;
    for (const std::string &c : sv_service.calls)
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
    EXPECT_EQ(e.conn, zivo_sv_client_conn_id(kOwner));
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
    sv_service.calls.clear();
    fake::sv_sent.clear();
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
  ASSERT_EQ(fake::sv_sent.size(), 1u);
  EXPECT_EQ(fake::sv_sent[0].data, (std::vector<UINT8>{0xBE, 0x02, 0x80, 0x00, 0xFF, 0x00}));
  tBTA_AV reg = {};
  reg.registr.chnl = 0x40;
  reg.registr.hndl = 0x42;
  Evt(BTA_AV_REGISTER_EVT, reg);
  ASSERT_EQ(fake::sv_sent.size(), 2u);
  ASSERT_GE(fake::sv_sent[1].data.size(), 4u);
  EXPECT_EQ(Status(ZIVO_AV_MSGID_REGISTER_CMD), 0);
  EXPECT_EQ(fake::sv_sent[1].data[2], 0x40);
  EXPECT_EQ(fake::sv_sent[1].data[3], 0x42);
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

/* A peer suspends while both stream: one BTA_AvStop(TRUE) for the other sink; once that one
 * has suspended too, one 626 with pause, the stream PAUSED, the media task stopped; a start
 * from PAUSED is taken. */
TEST_F(SvAv, PeerSuspendPausesAllAndStartResumes) {
  StreamTwo();
  tBTA_AV av = {};
  av.suspend.chnl = 0x40;
  av.suspend.hndl = 0x41;
  Evt(BTA_AV_SUSPEND_EVT, av);
  EXPECT_EQ(Count("BTA_AvStop 1"), 1u);
  EXPECT_TRUE(Events(ZIVO_AV_MSGID_STOP_EVT).empty());
  EXPECT_EQ(zivo_sv_av_cb.audio_con[0].state, ZIVO_SV_AV_CON_OPENED);
  EXPECT_EQ(zivo_sv_av_cb.audio_con[1].state, ZIVO_SV_AV_CON_CHANGING);
  av.suspend.hndl = 0x42;
  Evt(BTA_AV_SUSPEND_EVT, av);
  auto stopped = Events(ZIVO_AV_MSGID_STOP_EVT);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].data, (std::vector<UINT8>{0, 0, 0x40, 1, 5, 0}));
  EXPECT_EQ(zivo_sv_av_cb.stream_state, ZIVO_SV_AV_STREAM_PAUSED);
  EXPECT_EQ(Count("media_stop"), 1u);
  EXPECT_EQ(Count("BTA_AvStop 1"), 1u);
  EXPECT_EQ(zivo_sv_av_cb.audio_con[1].state, ZIVO_SV_AV_CON_OPENED);

  Req(ZIVO_AV_MSGID_START_CMD, StartReq());
  EXPECT_EQ(Status(ZIVO_AV_MSGID_START_CMD), 0);
  EXPECT_EQ(Count("BTA_AvStart"), 1u);
  EXPECT_EQ(zivo_sv_av_cb.stream_state, ZIVO_SV_AV_STREAM_STARTING);
}

/* The client's stop: 626 once, when both sinks have reported their stop or suspend (a second
 * stop and a start meanwhile are refused), and the stream ends IDLE; nothing streaming: 704. */
TEST_F(SvAv, ClientStopAndPause) {
  StreamTwo();
  Req(ZIVO_AV_MSGID_STOP_CMD, {0, 5});
  EXPECT_EQ(Status(ZIVO_AV_MSGID_STOP_CMD), 0);
  EXPECT_EQ(Count("BTA_AvStop 1"), 1u);
  EXPECT_TRUE(Events(ZIVO_AV_MSGID_STOP_EVT).empty());
  EXPECT_EQ(Count("media_stop"), 0u);
  Req(ZIVO_AV_MSGID_STOP_CMD, {0, 5});
  EXPECT_EQ(Status(ZIVO_AV_MSGID_STOP_CMD), 704);
  Req(ZIVO_AV_MSGID_START_CMD, StartReq());
  EXPECT_EQ(Status(ZIVO_AV_MSGID_START_CMD), 702);
  /* A video stream's suspend is not an audio record's. */
  tBTA_AV av = {};
  av.suspend.chnl = 0x80;
  av.suspend.hndl = 0x81;
  Evt(BTA_AV_SUSPEND_EVT, av);
  EXPECT_EQ(zivo_sv_av_cb.audio_con[0].state, ZIVO_SV_AV_CON_CHANGING);
  av.suspend.chnl = 0x40;
  av.suspend.hndl = 0x42;
  Evt(BTA_AV_SUSPEND_EVT, av);
  EXPECT_TRUE(Events(ZIVO_AV_MSGID_STOP_EVT).empty());
  av.close.hndl = 0x41;
  Evt(BTA_AV_STOP_EVT, av);
  auto stopped = Events(ZIVO_AV_MSGID_STOP_EVT);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].data, (std::vector<UINT8>{0, 0, 0x40, 0, 5, 0}));
  EXPECT_EQ(Count("media_stop"), 1u);
  EXPECT_EQ(zivo_sv_av_cb.stream_state, ZIVO_SV_AV_STREAM_IDLE);
  Req(ZIVO_AV_MSGID_STOP_CMD, {1, 5});
  EXPECT_EQ(Status(ZIVO_AV_MSGID_STOP_CMD), 704);
  Req(ZIVO_AV_MSGID_STOP_CMD, {1, 6});
  EXPECT_EQ(Status(ZIVO_AV_MSGID_STOP_CMD), 210);
}

/* A start or stop of the client that no buffer carried is refused "no resources" and the stream
 * stays as it was (records and stream state; a refused start leaves the configuration reset);
 * asked again, each is posted once and served. */
TEST_F(SvAv, AStartOrStopNotPostedIsRefusedAndLeavesTheStreamAsItWas) {
  Open(0x41);
  sv_service.posted = BTA_NO_RESOURCES;
  Req(ZIVO_AV_MSGID_START_CMD, StartReq());
  EXPECT_EQ(Status(ZIVO_AV_MSGID_START_CMD), ZIVO_AV_NO_RESOURCES);
  EXPECT_EQ(zivo_sv_av_cb.stream_state, ZIVO_SV_AV_STREAM_IDLE);
  EXPECT_EQ(zivo_sv_av_cb.audio_con[0].state, ZIVO_SV_AV_CON_OPENED);
  EXPECT_GE(Count("bta_av_co_audio_cfg_reset"), 1u);
  EXPECT_TRUE(Events(ZIVO_AV_MSGID_START_EVT).empty());
  sv_service.posted = BTA_SUCCESS;
  Req(ZIVO_AV_MSGID_START_CMD, StartReq());
  EXPECT_EQ(Status(ZIVO_AV_MSGID_START_CMD), 0);
  EXPECT_EQ(Count("BTA_AvStart"), 1u);
  Confirm(0x41);
  ASSERT_EQ(zivo_sv_av_cb.stream_state, ZIVO_SV_AV_STREAM_STARTED);

  sv_service.posted = BTA_NO_RESOURCES;
  Req(ZIVO_AV_MSGID_STOP_CMD, {0, 5});
  EXPECT_EQ(Status(ZIVO_AV_MSGID_STOP_CMD), ZIVO_AV_NO_RESOURCES);
  EXPECT_EQ(zivo_sv_av_cb.stream_state, ZIVO_SV_AV_STREAM_STARTED);
  EXPECT_EQ(zivo_sv_av_cb.audio_con[0].state, ZIVO_SV_AV_CON_STARTED);
  sv_service.posted = BTA_SUCCESS;
  RetryKept();
  EXPECT_EQ(Count("BTA_AvStop 1"), 0u);
  Req(ZIVO_AV_MSGID_STOP_CMD, {0, 5});
  EXPECT_EQ(Status(ZIVO_AV_MSGID_STOP_CMD), 0);
  EXPECT_EQ(Count("BTA_AvStop 1"), 1u);
  EXPECT_EQ(zivo_sv_av_cb.audio_con[0].state, ZIVO_SV_AV_CON_CHANGING);
}

/* A peer suspends while the pools are dry: the stop of the other sink is made once a buffer is
 * free (the stream would wait for it for good), and the pause is reported once both stopped. */
TEST_F(SvAv, AStopTheModuleMakesWhileThePoolsAreDryIsMadeOnceABufferIsFree) {
  StreamTwo();
  tBTA_AV av = {};
  av.suspend.chnl = 0x40;
  av.suspend.hndl = 0x41;
  MadeWhileDry([&] { Evt(BTA_AV_SUSPEND_EVT, av); });
  RetryKept();
  EXPECT_EQ(Count("BTA_AvStop 1"), 1u);
  EXPECT_FALSE(zivo_sv_owner_ends_owed());
  av.suspend.hndl = 0x42;
  Evt(BTA_AV_SUSPEND_EVT, av);
  EXPECT_EQ(Events(ZIVO_AV_MSGID_STOP_EVT).size(), 1u);
  EXPECT_EQ(zivo_sv_av_cb.stream_state, ZIVO_SV_AV_STREAM_PAUSED);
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

/* The suspend a failed reconfiguration asks for, kept while the pools are dry, is not made once
 * the client has stopped the stream and started it again: it belonged to the stream that ended. */
TEST_F(SvAv, ARestartOrSuspendKeptAfterAReconfigurationEndsWithTheStream) {
  StreamTwo();
  tBTA_AV av = {};
  av.reconfig.chnl = 0x40;
  av.reconfig.hndl = 0x41;
  av.reconfig.status = BTA_AV_FAIL;
  sv_service.posted = BTA_NO_RESOURCES;
  Evt(BTA_AV_RECONFIG_EVT, av);
  sv_service.posted = BTA_SUCCESS;
  Req(ZIVO_AV_MSGID_STOP_CMD, {0, 5});
  EXPECT_EQ(Status(ZIVO_AV_MSGID_STOP_CMD), 0);
  av = {};
  av.suspend.chnl = 0x40;
  av.suspend.hndl = 0x41;
  Evt(BTA_AV_SUSPEND_EVT, av);
  av.suspend.hndl = 0x42;
  Evt(BTA_AV_SUSPEND_EVT, av);
  ASSERT_EQ(zivo_sv_av_cb.stream_state, ZIVO_SV_AV_STREAM_IDLE);
  Req(ZIVO_AV_MSGID_START_CMD, StartReq());
  EXPECT_EQ(Status(ZIVO_AV_MSGID_START_CMD), 0);
  sv_service.calls.clear();
  RetryKept();
  EXPECT_EQ(Count("BTA_AvStop 1"), 0u);
  EXPECT_FALSE(zivo_sv_owner_ends_owed());
}

/* The owner leaves while streaming: transmission stops, the service is disabled, channel 5 is
 * reset and closed, and the module is free for another client. */
TEST_F(SvAv, OwnerLeavingTearsDown) {
  StreamTwo();
  zivo_sv_av_client_disconnected(kOther);
  EXPECT_TRUE(sv_service.calls.empty());
  zivo_sv_av_client_disconnected(kOwner);
  std::vector<std::string> want = {"media_stop", "BTA_AvDisable", "bta_av_co_init",
                                   "UIPC_Ioctl 5 9", "UIPC_Close 5"};
  std::vector<std::string> got;
  for (const std::string &c : sv_service.calls)
    if (c != "bta_av_co_audio_cfg_reset")
      got.push_back(c);
  EXPECT_EQ(got, want);
  EXPECT_FALSE(zivo_sv_owner_taken(&zivo_sv_av_cb.owner));
  EXPECT_EQ(zivo_sv_av_cb.audio_con[0].state, ZIVO_SV_AV_CON_FREE);
  Req(ZIVO_AV_MSGID_START_CMD, StartReq(), kOther);
  EXPECT_EQ(Status(ZIVO_AV_MSGID_START_CMD, kOther), 700);
}

/* A request that no buffer carried to the service is answered 712 and leaves the module as it
 * was: no request in progress, the session held (a disable too); the next request is served. */
TEST_F(SvAv, ARequestThatFindsNoBufferIsAnsweredNoResourcesAndLeavesNothingPending) {
  std::vector<UINT8> reg(130, 0), open = {1, 2, 3, 4, 5, 6, 0x41, 0, 0};
  reg[0] = 0x40;
  sv_service.posted = BTA_NO_RESOURCES;
  Req(ZIVO_AV_MSGID_REGISTER_CMD, reg);
  EXPECT_EQ(Status(ZIVO_AV_MSGID_REGISTER_CMD), ZIVO_AV_NO_RESOURCES);
  EXPECT_EQ(zivo_sv_av_cb.state, ZIVO_SV_AV_IDLE);
  Req(ZIVO_AV_MSGID_OPEN_CMD, open);
  EXPECT_EQ(Status(ZIVO_AV_MSGID_OPEN_CMD), ZIVO_AV_NO_RESOURCES);
  EXPECT_EQ(zivo_sv_av_cb.state, ZIVO_SV_AV_IDLE);
  sv_service.posted = BTA_SUCCESS;
  Req(ZIVO_AV_MSGID_OPEN_CMD, open);
  EXPECT_EQ(Status(ZIVO_AV_MSGID_OPEN_CMD), 0);
  EXPECT_EQ(Count("BTA_AvOpen 65"), 1u);
  Open(0x41);
  EXPECT_EQ(zivo_sv_av_cb.state, ZIVO_SV_AV_IDLE);
  sv_service.posted = BTA_NO_RESOURCES;
  Req(ZIVO_AV_MSGID_CLOSE_CMD, {0x41});
  EXPECT_EQ(Status(ZIVO_AV_MSGID_CLOSE_CMD), ZIVO_AV_NO_RESOURCES);
  EXPECT_EQ(zivo_sv_av_cb.state, ZIVO_SV_AV_IDLE);
  Req(ZIVO_AV_MSGID_DISABLE_CMD, {});
  EXPECT_EQ(Status(ZIVO_AV_MSGID_DISABLE_CMD), ZIVO_AV_NO_RESOURCES);
  EXPECT_EQ(zivo_sv_av_owner_status(kOwner), ZIVO_SUCCESS);
  EXPECT_EQ(zivo_sv_av_cb.audio_con[0].state, ZIVO_SV_AV_CON_OPENED);
  EXPECT_EQ(Count("UIPC_Close 5"), 0u);
  sv_service.posted = BTA_SUCCESS;
  Req(ZIVO_AV_MSGID_CLOSE_CMD, {0x41});
  EXPECT_EQ(Status(ZIVO_AV_MSGID_CLOSE_CMD), 0);
  EXPECT_EQ(Count("BTA_AvClose 65"), 1u);
}

/* A close that no buffer carried puts back the request state it found: a registration still
 * under way stays in progress, and a second one is still refused busy until it is answered. */
TEST_F(SvAv, ACloseThatFindsNoBufferLeavesTheRequestUnderWayInProgress) {
  Open(0x41);
  std::vector<UINT8> one(130, 0), two(130, 0);
  one[0] = 0x40;
  two[0] = 0x80;
  Req(ZIVO_AV_MSGID_REGISTER_CMD, one);
  ASSERT_EQ(zivo_sv_av_cb.state, ZIVO_SV_AV_REGISTERING);
  sv_service.posted = BTA_NO_RESOURCES;
  Req(ZIVO_AV_MSGID_CLOSE_CMD, {0x41});
  EXPECT_EQ(Status(ZIVO_AV_MSGID_CLOSE_CMD), ZIVO_AV_NO_RESOURCES);
  EXPECT_EQ(zivo_sv_av_cb.state, ZIVO_SV_AV_REGISTERING);
  sv_service.posted = BTA_SUCCESS;
  Req(ZIVO_AV_MSGID_REGISTER_CMD, two);
  EXPECT_EQ(Status(ZIVO_AV_MSGID_REGISTER_CMD), ZIVO_AV_BUSY);
  EXPECT_EQ(Count("BTA_AvRegister"), 1u);
}

/* An enable that no buffer carried is answered 712 and takes nothing; the next is served. */
TEST_F(SvAv, AnEnableThatFindsNoBufferTakesNothing) {
  Req(ZIVO_AV_MSGID_DISABLE_CMD, {});
  ASSERT_FALSE(zivo_sv_owner_taken(&zivo_sv_av_cb.owner));
  sv_service.calls.clear();
  sv_service.posted = BTA_NO_RESOURCES;
  Req(ZIVO_AV_MSGID_ENABLE_CMD, std::vector<UINT8>(26, 0), kOther);
  EXPECT_EQ(Status(ZIVO_AV_MSGID_ENABLE_CMD, kOther), ZIVO_AV_NO_RESOURCES);
  EXPECT_FALSE(zivo_sv_owner_taken(&zivo_sv_av_cb.owner));
  EXPECT_EQ(zivo_sv_av_cb.state, ZIVO_SV_AV_IDLE);
  EXPECT_EQ(Count("UIPC_Open 5"), Count("UIPC_Close 5"));
  sv_service.posted = BTA_SUCCESS;
  Req(ZIVO_AV_MSGID_ENABLE_CMD, std::vector<UINT8>(26, 0), kOther);
  EXPECT_EQ(Count("BTA_AvEnable"), 1u);
  EXPECT_EQ(zivo_sv_av_cb.state, ZIVO_SV_AV_ENABLING);
  EXPECT_TRUE(zivo_sv_owner_taken(&zivo_sv_av_cb.owner));
}

/* The owner leaves and the service's disable finds no buffer: the module is not free (an enable
 * is refused 203, so that it cannot reach the service ahead of the disable) until the server
 * task's retry has posted the disable; then the next client's enable is served. */
TEST_F(SvAv, ADepartureDisableThatFindsNoBufferIsTriedAgainUntilPosted) {
  sv_service.posted = BTA_NO_RESOURCES;
  zivo_sv_av_client_disconnected(kOwner);
  EXPECT_TRUE(zivo_sv_owner_taken(&zivo_sv_av_cb.owner));
  EXPECT_TRUE(zivo_sv_owner_ends_owed());
  sv_service.posted = BTA_SUCCESS;
  Req(ZIVO_AV_MSGID_ENABLE_CMD, std::vector<UINT8>(26, 0), kOther);
  EXPECT_EQ(Status(ZIVO_AV_MSGID_ENABLE_CMD, kOther), ZIVO_AV_ALREADY_OWNED);
  sv_service.posted = BTA_NO_RESOURCES;
  zivo_sv_owner_retry_ends();
  EXPECT_TRUE(zivo_sv_owner_ends_owed());
  EXPECT_TRUE(zivo_sv_owner_taken(&zivo_sv_av_cb.owner));
  sv_service.posted = BTA_SUCCESS;
  zivo_sv_owner_retry_ends();
  EXPECT_FALSE(zivo_sv_owner_ends_owed());
  EXPECT_EQ(Count("BTA_AvDisable"), 1u);
  EXPECT_FALSE(zivo_sv_owner_taken(&zivo_sv_av_cb.owner));
  Req(ZIVO_AV_MSGID_ENABLE_CMD, std::vector<UINT8>(26, 0), kOther);
  EXPECT_EQ(Count("BTA_AvEnable"), 1u);
  EXPECT_EQ(zivo_sv_av_cb.state, ZIVO_SV_AV_ENABLING);
  zivo_sv_av_client_disconnected(kOther);
}

/* While a departed owner's disable waits for a buffer the service is still on below: what it
 * reports then (a registration still under way, a peer's connection) is the departed session's
 * and reaches no session record, so the next owner starts with none of it. */
TEST_F(SvAv, WhatTheServiceReportsWhileADepartedDisableIsKeptIsNotTheNextSessions) {
  sv_service.posted = BTA_NO_RESOURCES;
  zivo_sv_av_client_disconnected(kOwner);
  ASSERT_TRUE(zivo_sv_owner_ends_owed());
  tBTA_AV reg = {};
  reg.registr.chnl = 0x40;
  reg.registr.hndl = 0x42;
  Evt(BTA_AV_REGISTER_EVT, reg);
  tBTA_AV av = {};
  av.open.chnl = 0x40;
  av.open.hndl = 0x42;
  Evt(BTA_AV_OPEN_EVT, av);
  Evt(ZIVO_SV_AV_CO_CAPS_DONE_EVT, av);
  sv_service.posted = BTA_SUCCESS;
  zivo_sv_owner_retry_ends();
  ASSERT_FALSE(zivo_sv_owner_taken(&zivo_sv_av_cb.owner));

  Req(ZIVO_AV_MSGID_ENABLE_CMD, std::vector<UINT8>(26, 0), kOther);
  Evt(BTA_AV_ENABLE_EVT, tBTA_AV{});
  ASSERT_EQ(Status(ZIVO_AV_MSGID_ENABLE_CMD, kOther), 0);
  EXPECT_EQ(zivo_sv_av_cb.nb_registered, 0);
  EXPECT_EQ(zivo_sv_av_cb.audio_con[1].state, ZIVO_SV_AV_CON_FREE);
  Req(ZIVO_AV_MSGID_CLOSE_CMD, {0x42}, kOther);
  EXPECT_EQ(Status(ZIVO_AV_MSGID_CLOSE_CMD, kOther), ZIVO_AV_BAD_HANDLE);
  EXPECT_EQ(Count("BTA_AvClose 66"), 0u);
  zivo_sv_av_client_disconnected(kOther);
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
  EXPECT_EQ(Status(ZIVO_AV_MSGID_DEREGISTER_CMD), 104);
  Req(ZIVO_AV_MSGID_DEREGISTER_CMD, {0x41});
  EXPECT_EQ(Status(ZIVO_AV_MSGID_DEREGISTER_CMD), 0);
  EXPECT_EQ(Count("BTA_AvDeregister 65"), 1u);
  EXPECT_EQ(fake::sv_sent.back().conn, zivo_sv_client_conn_id(kOwner));
  Req(ZIVO_AV_MSGID_DEREGISTER_CMD, {0x41});
  EXPECT_EQ(Status(ZIVO_AV_MSGID_DEREGISTER_CMD), 209);
}

/* A deregistration that no buffer carried is refused and leaves the registration as it was, so
 * that the client can deregister the stream again; posted, it is forgotten. */
TEST_F(SvAv, ADeregistrationNotPostedIsRefusedAndKeepsTheRegistration) {
  ExpectRefusedThenPosted({ZIVO_AV_MSGID_DEREGISTER_CMD, {0x41}, "BTA_AvDeregister 65"},
                          ZIVO_AV_NO_RESOURCES, [] {
                            EXPECT_EQ(zivo_sv_av_cb.nb_registered, 1);
                            EXPECT_EQ(zivo_sv_av_cb.reg_hndl[0], 0x41);
                          });
  EXPECT_EQ(zivo_sv_av_cb.nb_registered, 0);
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
  EXPECT_EQ(Status(ZIVO_AV_MSGID_CAS_DISABLE_CMD, kOther), 205);

  /* A cover-art enable or disable that no buffer carried is refused, so the client may ask
   * again. */
  ExpectRefusedThenPosted({ZIVO_AV_MSGID_CAS_ENABLE_CMD, en, "BTA_AvCoverArtEnableServer 18"},
                          ZIVO_AV_NO_RESOURCES);
  ExpectRefusedThenPosted({ZIVO_AV_MSGID_CAS_DISABLE_CMD, {}, "BTA_AvCoverArtDisableServer"},
                          ZIVO_AV_NO_RESOURCES);
  /* So is an answer to the peer's request (617-619), which the client gives again. */
  memcpy(&img[1], "a.jpg", 6);
  prop[2] = 2;
  ExpectRefusedThenPosted(
      {ZIVO_AV_MSGID_CAS_GET_IMAGE_PROP_RSP_CMD, prop, "BTA_AvCoverArtImagePropertiesRsp 2"},
      ZIVO_AV_NO_RESOURCES);
  ExpectRefusedThenPosted(
      {ZIVO_AV_MSGID_CAS_GET_IMAGE_RSP_CMD, img, "BTA_AvCoverArtGetImageRsp /cover-art/a.jpg"},
      ZIVO_AV_NO_RESOURCES);
  ExpectRefusedThenPosted(
      {ZIVO_AV_MSGID_CAS_GET_THUMB_RSP_CMD, img, "BTA_AvCoverArtGetThumbRsp /cover-art/a.jpg"},
      ZIVO_AV_NO_RESOURCES);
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

/* Routing's requests that no buffer carried, one table: the codec at the client's start refuses
 * the start (712) and leaves the stream as it was, the start asked again sets it; the route at
 * the start's report and the codec and route cleared at the stop are owed to routing and made
 * once a buffer is free, never reported as made before. */
TEST_F(SvAv, RoutingRequestsNotPostedAreRefusedOrMadeOnceABufferIsFree) {
  enum class Dry { kStartCodec, kRoute, kStop };
  for (Dry dry : {Dry::kStartCodec, Dry::kRoute, Dry::kStop}) {
    SCOPED_TRACE((int)dry);
    TearDown();
    SetUp();
    zivo_sv_av_dual_stack_changed_ind(2);
    Open(0x41);
    if (dry == Dry::kStartCodec) {
      f.rt_posted = BTA_NO_RESOURCES;
      Req(ZIVO_AV_MSGID_START_CMD, StartReq());
      f.rt_posted = BTA_SUCCESS;
      EXPECT_EQ(Status(ZIVO_AV_MSGID_START_CMD), ZIVO_AV_NO_RESOURCES);
      EXPECT_EQ(Count("BTA_AvStart"), 0u);
      EXPECT_EQ(zivo_sv_av_cb.stream_state, ZIVO_SV_AV_STREAM_IDLE);
      EXPECT_EQ(zivo_sv_av_cb.audio_con[0].state, ZIVO_SV_AV_CON_OPENED);
    }
    Req(ZIVO_AV_MSGID_START_CMD, StartReq());
    EXPECT_EQ(Status(ZIVO_AV_MSGID_START_CMD), 0);
    EXPECT_EQ(Count("BTA_RtSetAudioCodec 1 bitpool 35"), 1u);
    f.rt_posted = dry == Dry::kRoute ? BTA_NO_RESOURCES : BTA_SUCCESS;
    Confirm(0x41);
    f.rt_posted = BTA_SUCCESS;
    ASSERT_EQ(zivo_sv_av_cb.stream_state, ZIVO_SV_AV_STREAM_STARTED);
    if (dry == Dry::kRoute) {
      EXPECT_EQ(Count("BTA_RtSetAudioRoute 1 3 1"), 0u);
      RetryKept();
    }
    EXPECT_EQ(Count("BTA_RtSetAudioRoute 1 3 1"), 1u);
    Req(ZIVO_AV_MSGID_STOP_CMD, {0, 5});
    tBTA_AV av = {};
    av.suspend.chnl = 0x40;
    av.suspend.hndl = 0x41;
    f.rt_posted = dry == Dry::kStop ? BTA_NO_RESOURCES : BTA_SUCCESS;
    Evt(BTA_AV_STOP_EVT, av);
    f.rt_posted = BTA_SUCCESS;
    ASSERT_EQ(Events(ZIVO_AV_MSGID_STOP_EVT).size(), 1u);
    if (dry == Dry::kStop) {
      EXPECT_EQ(Count("BTA_RtSetAudioRoute 128 255 128"), 0u);
      RetryKept();
    }
    EXPECT_EQ(Count("BTA_RtSetAudioCodec 0 bitpool 0"), 1u);
    EXPECT_EQ(Count("BTA_RtSetAudioRoute 128 255 128"), 1u);
    RetryKept();
    EXPECT_EQ(Count("BTA_RtSetAudioRoute 128 255 128"), 1u) << "made once";
  }
}

/* The stream's routing requests are made, and tried again, by the server task alone: the
 * service's events reach the module through the server task's mailbox, so its callback in the
 * stack task makes none of them, and a kept route never runs beside the module's handler. The
 * route at the start, then the clearing at the stop (codec, route) keep their order. */
TEST_F(SvAv, TheStreamsRoutingRequestsAreMadeByTheServerTaskAlone) {
  fake::SetCurrentTask(BTU_TASK);
  zivo_sv_av_dual_stack_changed_ind(2);
  fake::SetCurrentTask(ZIVO_SV_TASK);
  Open(0x41);
  Req(ZIVO_AV_MSGID_START_CMD, StartReq());
  Confirm(0x41);
  Req(ZIVO_AV_MSGID_STOP_CMD, {0, 5});
  tBTA_AV av = {};
  av.suspend.chnl = 0x40;
  av.suspend.hndl = 0x41;
  f.rt_posted = BTA_NO_RESOURCES;
  fake::SetCurrentTask(BTU_TASK);
  zivo_sv_av_cback(BTA_AV_STOP_EVT, &av);
  fake::SetCurrentTask(ZIVO_SV_TASK);
  EXPECT_TRUE(fake::SvDeliver(ZIVO_SV_MODULE_AV, zivo_sv_av_bta_av_evt_hdlr));
  ASSERT_EQ(Events(ZIVO_AV_MSGID_STOP_EVT).size(), 1u);
  f.rt_posted = BTA_SUCCESS;
  RetryKept();
  std::vector<std::string> rt;
  for (const std::string &c : sv_service.calls)
    if (c.rfind("BTA_RtSetAudio", 0) == 0)
      rt.push_back(c);
  EXPECT_EQ(rt, (std::vector<std::string>{
                    "BTA_RtSetAudioCodec 1 bitpool 35", "BTA_RtSetAudioRoute 1 3 1",
                    "BTA_RtSetAudioCodec 0 bitpool 0", "BTA_RtSetAudioRoute 128 255 128"}));
  EXPECT_EQ(f.rt_tasks, std::vector<UINT8>(f.rt_tasks.size(), ZIVO_SV_TASK));
}

/* A stop's clearing of the route that no buffer carried stays ahead of the next start's codec:
 * made after it, it would leave the new stream routed with no codec. The start that cannot make
 * the clearing first is refused as a start whose codec was not posted. */
TEST_F(SvAv, AStopsClearingStillOwedGoesAheadOfTheNextStartsCodec) {
  auto last = [](const std::string &prefix) {
    std::string l;
    for (const std::string &c : sv_service.calls)
      if (c.rfind(prefix, 0) == 0)
        l = c;
    return l;
  };
  zivo_sv_av_dual_stack_changed_ind(2);
  Open(0x41);
  Req(ZIVO_AV_MSGID_START_CMD, StartReq());
  Confirm(0x41);
  ASSERT_EQ(zivo_sv_av_cb.stream_state, ZIVO_SV_AV_STREAM_STARTED);
  Req(ZIVO_AV_MSGID_STOP_CMD, {0, 5});
  tBTA_AV av = {};
  av.suspend.chnl = 0x40;
  av.suspend.hndl = 0x41;
  f.rt_posted = BTA_NO_RESOURCES;
  Evt(BTA_AV_STOP_EVT, av);
  ASSERT_EQ(Count("BTA_RtSetAudioCodec 0 bitpool 0"), 0u);
  /* Still dry: the start is refused, and nothing of it is posted. */
  fake::sv_sent.clear();
  Req(ZIVO_AV_MSGID_START_CMD, StartReq());
  EXPECT_EQ(Status(ZIVO_AV_MSGID_START_CMD), ZIVO_AV_NO_RESOURCES);
  EXPECT_EQ(Count("BTA_AvStart"), 1u);
  f.rt_posted = BTA_SUCCESS;
  fake::sv_sent.clear();
  Req(ZIVO_AV_MSGID_START_CMD, StartReq());
  ASSERT_EQ(Status(ZIVO_AV_MSGID_START_CMD), 0);
  RetryKept();
  Confirm(0x41);
  EXPECT_EQ(last("BTA_RtSetAudioCodec"), "BTA_RtSetAudioCodec 1 bitpool 35");
  EXPECT_EQ(last("BTA_RtSetAudioRoute"), "BTA_RtSetAudioRoute 1 3 1");
  EXPECT_EQ(Count("BTA_RtSetAudioCodec 0 bitpool 0"), 1u);
  EXPECT_EQ(Count("BTA_RtSetAudioRoute 128 255 128"), 1u);
}

/* The route a started stream owes routing while no buffer carries it is the session's: once the
 * owner disables or leaves, nothing routes the audio of a stream that is gone. */
TEST_F(SvAv, ARouteOwedByAnEndedSessionIsNotSetLater) {
  for (bool depart : {false, true}) {
    SCOPED_TRACE(depart ? "owner leaves" : "owner disables");
    TearDown();
    SetUp();
    zivo_sv_av_dual_stack_changed_ind(2);
    Open(0x41);
    Req(ZIVO_AV_MSGID_START_CMD, StartReq());
    ASSERT_EQ(Status(ZIVO_AV_MSGID_START_CMD), 0);
    f.rt_posted = BTA_NO_RESOURCES;
    Confirm(0x41);
    f.rt_posted = BTA_SUCCESS;
    ASSERT_EQ(Count("BTA_RtSetAudioRoute 1 3 1"), 0u);
    if (depart) {
      zivo_sv_av_client_disconnected(kOwner);
    } else {
      Req(ZIVO_AV_MSGID_DISABLE_CMD, {});
      ASSERT_EQ(Status(ZIVO_AV_MSGID_DISABLE_CMD), 0);
    }
    RetryKept();
    EXPECT_EQ(Count("BTA_RtSetAudioRoute 1 3 1"), 0u);
  }
}

/* The routing registration follows the dual-stack mode: one that no buffer carried is made once
 * a buffer is free (not when the mode went back meanwhile), and the registration outlives the
 * session, so that leaving the mode after the client's disable still deregisters it. */
TEST_F(SvAv, RoutingRegistrationFollowsTheModeWhateverThePools) {
  auto switch_while_dry = [](tZIVO_DM_DUAL_STACK_MODE mode) {
    sv_service.posted = BTA_NO_RESOURCES;
    zivo_sv_av_dual_stack_changed_ind(mode);
    sv_service.posted = BTA_SUCCESS;
  };
  switch_while_dry(2);
  switch_while_dry(0);
  BtuRetryKept();
  EXPECT_TRUE(sv_service.calls.empty());

  switch_while_dry(2);
  EXPECT_TRUE(sv_service.calls.empty());
  BtuRetryKept();
  EXPECT_EQ(sv_service.calls, std::vector<std::string>{"BTA_RtRegister"});
  ASSERT_NE(rt_cback, nullptr);
  tBTA_RT reg = {};
  reg.reg.status = BTA_RT_SUCCESS;
  reg.reg.rt_handle = 7;
  rt_cback(BTA_RT_REGISTER_EVT, &reg);
  BtuRetryKept();
  EXPECT_EQ(Count("BTA_RtRegister"), 1u);

  Req(ZIVO_AV_MSGID_DISABLE_CMD, {});
  EXPECT_EQ(Status(ZIVO_AV_MSGID_DISABLE_CMD), 0);
  switch_while_dry(0);
  EXPECT_EQ(Count("BTA_RtDeregister 7"), 0u);
  BtuRetryKept();
  EXPECT_EQ(Count("BTA_RtDeregister 7"), 1u);
}

/* ---- remote control ---- */

/* The client's pass-through, vendor and close requests reach the service; a vendor length
 * beyond its field and a request of another client are refused. */
TEST_F(SvAv, RemoteControlRequests) {
  Req(ZIVO_AV_MSGID_RC_CMD_CMD, {2, 5, 0x44, 0});
  EXPECT_EQ(Count("BTA_AvRemoteCmd 2 5 68 0"), 1u);
  std::vector<UINT8> ven(508, 0);
  ven[0] = 2;
  ven[506] = 10;
  Req(ZIVO_AV_MSGID_VD_CMD_CMD, ven);
  Req(ZIVO_AV_MSGID_VD_RSP_CMD, ven);
  EXPECT_EQ(Count("BTA_AvVendorCmd 2 0 10 6488"), 1u);
  EXPECT_EQ(Count("BTA_AvVendorRsp 2 0 10 6488"), 1u);
  ven[506] = 503 & 0xFF;
  ven[507] = 503 >> 8;
  Req(ZIVO_AV_MSGID_VD_CMD_CMD, ven);
  EXPECT_EQ(Status(ZIVO_AV_MSGID_VD_CMD_CMD), 200);
  Req(ZIVO_AV_MSGID_RC_CLOSE_CMD, {2}, kOther);
  EXPECT_EQ(Status(ZIVO_AV_MSGID_RC_CLOSE_CMD, kOther), 205);
  Req(ZIVO_AV_MSGID_RC_CLOSE_CMD, {2});
  EXPECT_EQ(Count("BTA_AvCloseRc 2"), 1u);
  EXPECT_EQ(Status(ZIVO_AV_MSGID_RC_CLOSE_CMD), 0);
}

/* The service's events: open gives the connection record its handle and 622; a vendor command
 * of 600 bytes goes as 629 with its length and no data; features reach 633. */
TEST_F(SvAv, RemoteControlEvents) {
  Open(0x41);
  tBTA_AV av = {};
  av.rc_open.rc_handle = 3;
  av.rc_open.peer_features = 0x0049;
  av.rc_open.peer_addr[5] = 0x41;
  Evt(BTA_AV_RC_OPEN_EVT, av);
  ASSERT_EQ(Events(ZIVO_AV_MSGID_RC_OPEN_EVT).size(), 1u);
  EXPECT_EQ(Events(ZIVO_AV_MSGID_RC_OPEN_EVT)[0].data,
            (std::vector<UINT8>{0, 0, 3, 0, 0x49, 0, 0, 0, 0, 0, 0, 0x41}));
  EXPECT_EQ(zivo_sv_av_cb.audio_con[0].rc_handle, 3);

  std::vector<UINT8> big(600, 0xAB);
  tZIVO_AV_VENDOR_CMD_MSG rec;
  zivo_sv_av_fill_vendor_msg(&rec, 3, 600, 1, 0, 0x123456, big.data());
  Evt(BTA_AV_VENDOR_CMD_EVT, rec);
  ASSERT_EQ(Events(ZIVO_AV_MSGID_VENDOR_CMD_EVT).size(), 1u);
  const std::vector<UINT8> e = Events(ZIVO_AV_MSGID_VENDOR_CMD_EVT)[0].data;
  ASSERT_EQ(e.size(), 516u);
  EXPECT_EQ(e[2] | e[3] << 8, 600);
  EXPECT_EQ(e[12], 0);

  tBTA_AV feat = {};
  feat.rc_feat.rc_handle = 3;
  feat.rc_feat.peer_features = 0x0259;
  feat.rc_feat.tg = {0x0104, 0x0040};
  Evt(BTA_AV_RC_FEAT_EVT, feat);
  ASSERT_EQ(Events(ZIVO_AV_MSGID_FEAT_EVT).size(), 1u);
  EXPECT_EQ(Events(ZIVO_AV_MSGID_FEAT_EVT)[0].data,
            (std::vector<UINT8>{3, 0, 0x59, 0x02, 0x04, 0x01, 0x40, 0, 0, 0, 0, 0}));
}

/* The audio sink module beside the source, enabled and registered by its own client before the
 * source registers (which then takes the low AVCTP handles). */
class SvAvWithSink : public SvAv {
 protected:
  static constexpr tZIVO_CLIENT_NB kSinkClient = 3;
  void SetUp() override {
    fake::Reset();
    zivo_sv_av_init();
    zivo_sv_avk_init();
    Sink(700, std::vector<UINT8>(6, 0));
    tBTA_AVK enabled = {};
    zivo_sv_bta_avk_evt_hdlr(BTA_AVK_ENABLE_EVT, &enabled, sizeof(enabled));
    std::vector<UINT8> reg(140, 0);
    reg[128] = 1; /* PCM */
    Sink(702, reg);
    SvAv::SetUp();
  }
  void TearDown() override {
    zivo_sv_avk_client_disconnected(kSinkClient);
    SvAv::TearDown();
  }
  void Sink(UINT16 id, std::vector<UINT8> payload) {
    zivo_sv_avk_hdlr(kSinkClient, id, payload.data(), (UINT16)payload.size());
    DeliverToSink();
  }
  /* The remote-control service's event, as its callback gets it. */
  static void Rc(tBTA_RC_EVT event, UINT8 handle, tBTA_RC *p_data) {
    zivo_sv_rc_cback(event, handle, p_data);
    DeliverToSink();
  }
  /* The events of this id sent to one client. */
  size_t EventsTo(tZIVO_CLIENT_NB client, UINT16 id) {
    size_t n = 0;
    for (const Sent &e : Events(id))
      n += e.conn == zivo_sv_client_conn_id(client);
    return n;
  }
};

/* The headset's remote control on the source's own AVRCP handle 0, a phone's on the
 * remote-control service's block 0: the phone's play key reaches the sink's client as 754 and
 * nothing reaches the source's; its disconnection gives 749 to the sink's client and leaves the
 * headset's handle alone, whose own key still reaches the source's client. */
TEST_F(SvAvWithSink, RemoteControlHandlesOfTheTwoServicesKeptApart) {
  Open(0x41);
  tBTA_AV av = {};
  av.rc_open.rc_handle = 0;
  av.rc_open.peer_addr[5] = 0x41;
  Evt(BTA_AV_RC_OPEN_EVT, av);
  fake::sv_sent.clear();

  BD_ADDR phone = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
  tBTA_RC rc = {};
  rc.connected.rc_status = BTA_RC_SUCCESS;
  memcpy(rc.connected.bd_addr, phone, BD_ADDR_LEN);
  rc.connected.peer_feat.roles = BTA_RC_FEAT_CONTROL;
  Rc(BTA_RC_CONNECTED_EVT, 0, &rc);
  EXPECT_EQ(EventsTo(kSinkClient, 747), 1u);
  tBTA_RC key = {};
  key.pass_thru_cmd.op_id = 0x44; /* play, pressed */
  Rc(BTA_RC_PASS_THRU_CMD_EVT, 0, &key);
  EXPECT_EQ(EventsTo(kSinkClient, 754), 1u);
  tBTA_RC gone = {};
  Rc(BTA_RC_DISCONNECTED_EVT, 0, &gone);
  EXPECT_EQ(EventsTo(kSinkClient, 749), 1u);
  EXPECT_TRUE(Events(ZIVO_AV_MSGID_REMOTE_CMD_EVT).empty());
  EXPECT_TRUE(Events(ZIVO_AV_MSGID_RC_CLOSE_EVT).empty());
  EXPECT_TRUE(Events(ZIVO_AV_MSGID_RC_OPEN_EVT).empty());

  tBTA_AV own = {};
  own.remote_cmd.rc_handle = 0;
  own.remote_cmd.rc_id = 0x44;
  Evt(BTA_AV_REMOTE_CMD_EVT, own);
  EXPECT_EQ(EventsTo(kOwner, ZIVO_AV_MSGID_REMOTE_CMD_EVT), 1u);
  EXPECT_EQ(zivo_sv_av_cb.audio_con[0].rc_handle, 0);
}

class SvAvMeta : public SvAv {
 protected:
  /* A metadata command of the peer on handle 3 with label 7 (or `label`). */
  void Command(UINT8 pdu, UINT8 code = AVRC_CMD_STATUS, UINT8 label = 7) {
    f.cmd.pdu = pdu;
    tAVRC_MSG msg = {};
    msg.hdr.opcode = AVRC_OP_VENDOR;
    UINT8 data[8] = {pdu, 0, 0, 1, 0};
    msg.vendor.p_vendor_data = data;
    msg.vendor.vendor_len = 5;
    tBTA_AV_META_MSG meta = {};
    meta.rc_handle = 3;
    meta.label = label;
    meta.code = code;
    meta.company_id = AVRC_CO_METADATA;
    meta.p_msg = &msg;
    zivo_sv_av_meta_msg(&meta);
  }
  std::vector<UINT8> MetaRsp(UINT8 pdu) {
    std::vector<UINT8> b(896, 0);
    b[0] = 3;
    b[1] = pdu;
    b[2] = 7;
    return b;
  }
};

/* Commands of the peer: GetElementAttributes with 10 ids reaches the client with the first 8,
 * RegisterNotification with its event and interval; an unknown PDU is answered NOT
 * IMPLEMENTED; a failed parse of a listed PDU is REJECTED with the parse status. */
TEST_F(SvAvMeta, CommandsReachTheClient) {
  f.cmd.get_elem_attrs.num_attr = 10;
  for (int i = 0; i < 8; i++)
    f.cmd.get_elem_attrs.attrs[i] = i + 1;
  Command(AVRC_PDU_GET_ELEMENT_ATTR);
  ASSERT_EQ(Events(ZIVO_AV_MSGID_META_MSG_EVT).size(), 1u);
  std::vector<UINT8> e = Events(ZIVO_AV_MSGID_META_MSG_EVT)[0].data;
  ASSERT_EQ(e.size(), 60u);
  EXPECT_EQ(e[0], 3);
  EXPECT_EQ(e[2], AVRC_PDU_GET_ELEMENT_ATTR);
  EXPECT_EQ(e[3], 7);
  EXPECT_EQ(e[12], AVRC_PDU_GET_ELEMENT_ATTR);
  EXPECT_EQ(e[14], 8); /* num_attr */
  EXPECT_EQ(e[16 + 4 * 7], 8);

  f.cmd = {};
  f.cmd.reg_notif.event_id = 0x0D;
  f.cmd.reg_notif.param = 1000;
  Command(AVRC_PDU_REGISTER_NOTIFICATION, AVRC_CMD_NOTIF);
  e = Events(ZIVO_AV_MSGID_META_MSG_EVT).back().data;
  EXPECT_EQ(e[12], 0x0D);
  EXPECT_EQ(e[16] | e[17] << 8, 1000);

  Command(0x75);
  EXPECT_EQ(Count("BTA_AvMetaRsp 3 7 8"), 1u);
  ASSERT_FALSE(f.built.empty());
  EXPECT_EQ(f.built.back().pdu, 0x75);

  f.parse_sts = AVRC_STS_INTERNAL_ERR;
  Command(AVRC_PDU_GET_PLAY_STATUS);
  EXPECT_EQ(Count("BTA_AvMetaRsp 3 7 10"), 1u);
  EXPECT_EQ(f.built.back().rsp.status, AVRC_STS_INTERNAL_ERR);
  Command(0x15);
  EXPECT_EQ(f.built.back().pdu, AVRC_PDU_GENERAL_REJECT);
  EXPECT_EQ(Events(ZIVO_AV_MSGID_META_MSG_EVT).size(), 2u);
}

/* GetCapabilities of a connection this module answers itself carries the capability asked:
 * company ids, the 8 events, or REJECTED status 1; the connection of the standalone module is
 * answered through it. */
TEST_F(SvAvMeta, GetCapabilitiesAnsweredHere) {
  Open(0x41);
  zivo_sv_av_cb.audio_con[0].rc_svc_handle = 3; /* the remote-control service's block 3 */
  zivo_sv_av_cb.audio_con[0].events_forwarded_from_avk = TRUE;
  struct {
    UINT8 cap;
    UINT8 code;
    UINT8 count;
  } cases[] = {{2, 12, 2}, {3, 12, 8}, {4, 10, 0}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.cap);
    sv_service.calls.clear();
    f.cmd.get_caps.capability_id = c.cap;
    Command(AVRC_PDU_GET_CAPABILITIES);
    EXPECT_EQ(Count("BTA_RcMetaRsp 3 7 " + std::to_string(c.code)), 1u);
    EXPECT_EQ(f.built.back().get_caps.capability_id, c.cap);
    EXPECT_EQ(f.built.back().get_caps.count, c.count);
  }
  EXPECT_EQ(f.built[0].get_caps.param.company_id[1], 0x00ABCDu);
  EXPECT_EQ(f.built[1].get_caps.param.event_id[7], 0x0C);
  EXPECT_EQ(f.built[2].rsp.status, AVRC_STS_BAD_PARAM);
  EXPECT_EQ(Count("BTA_AvMetaRsp 3 7 12"), 0u);
  EXPECT_TRUE(Events(ZIVO_AV_MSGID_META_MSG_EVT).empty());
}

/* The client's answers (611), one table: the response code and status built, and the texts. */
TEST_F(SvAvMeta, ClientAnswersBuildResponses) {
  struct Case {
    const char *name;
    std::vector<UINT8> req;
    int reply;
    int code; /* -1: nothing sent */
    UINT8 status;
    std::vector<std::string> texts;
  };
  auto elem = [this](int n) {
    std::vector<UINT8> b = MetaRsp(AVRC_PDU_GET_ELEMENT_ATTR);
    b[9] = (UINT8)n;
    const char *texts[] = {"Title", "Artist"};
    for (int i = 0; i < n && i < 2; i++) {
      size_t at = 8 + 8 + 96 * i;
      b[at] = (UINT8)(i + 1);
      memcpy(&b[at + 26], texts[i], strlen(texts[i]));
    }
    return b;
  };
  auto notif = [this](UINT8 event, UINT8 code) {
    std::vector<UINT8> b = MetaRsp(AVRC_PDU_REGISTER_NOTIFICATION);
    b[10] = event;
    b[12] = 0x40;
    b[32] = code;
    return b;
  };
  std::vector<UINT8> long_name = MetaRsp(AVRC_PDU_GET_FOLDER_ITEMS);
  long_name[10] = 1; /* scope: file system */
  long_name[14] = 1; /* num_items */
  long_name[16] = AVRC_ITEM_MEDIA;
  long_name[16 + 8 + 16 + 2] = 200; /* the name's length, beyond its 64-byte text */
  memset(&long_name[16 + 816], 'n', 64);
  std::vector<UINT8> no_items = MetaRsp(AVRC_PDU_GET_FOLDER_ITEMS);
  no_items[2 + 8] = 1;
  std::vector<Case> cases = {
      {"two entries", elem(2), 0, 12, AVRC_STS_NO_ERROR, {"Title", "Artist"}},
      {"no entry", elem(0), 0, 10, AVRC_STS_NOT_FOUND, {}},
      {"interim", notif(0x0D, 15), 0, 15, AVRC_STS_NO_ERROR, {}},
      {"changed", notif(0x0D, 13), 0, 13, AVRC_STS_NO_ERROR, {}},
      {"event 14", notif(14, 15), 0, 8, AVRC_STS_BAD_PARAM, {}},
      {"name cut at its text", long_name, 0, 12, AVRC_STS_NO_ERROR, {std::string(64, 'n')}},
      {"no items", no_items, 0, 10, AVRC_STS_BAD_RANGE, {}},
      {"unknown pdu", MetaRsp(0x55), 104, -1, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sv_service.calls.clear();
    f.built.clear();
    f.built_texts.clear();
    Req(ZIVO_AV_MSGID_META_RSP_CMD, c.req);
    EXPECT_EQ(Status(ZIVO_AV_MSGID_META_RSP_CMD), c.reply);
    if (c.code < 0) {
      EXPECT_TRUE(f.built.empty());
      continue;
    }
    EXPECT_EQ(Count("BTA_AvMetaRsp 3 7 " + std::to_string(c.code)), 1u);
    ASSERT_EQ(f.built.size(), 1u);
    EXPECT_EQ(f.built[0].rsp.status, c.status);
    EXPECT_EQ(f.built_texts[0], c.texts);
  }
  /* An answer that no buffer built is refused "no resources" too: the client may give it again. */
  f.bld_ok = FALSE;
  Req(ZIVO_AV_MSGID_META_RSP_CMD, elem(1));
  EXPECT_EQ(Status(ZIVO_AV_MSGID_META_RSP_CMD), ZIVO_AV_NO_RESOURCES);
}

/* The module's own answers to the peer's commands (NOT IMPLEMENTED, the capabilities) that no
 * buffer built or carried reach the peer once a buffer is free, once each; one kept for a link
 * that closed, or for a label the peer used again for a new command, is not sent. */
TEST_F(SvAvMeta, ItsOwnAnswersMadeWhileDryReachThePeerOnceABufferIsFree) {
  enum class Then { kNothing, kClosed, kLabelReused };
  for (int built : {0, 1})
    for (Then then : {Then::kNothing, Then::kClosed, Then::kLabelReused}) {
      SCOPED_TRACE(testing::Message() << "built " << (int)built << " then " << (int)then);
      TearDown();
      SetUp();
      Open(0x41);
      tBTA_AV rc = {};
      rc.rc_open.rc_handle = 3;
      rc.rc_open.peer_addr[5] = 0x41;
      Evt(BTA_AV_RC_OPEN_EVT, rc);
      sv_service.calls.clear();
      if (built)
        sv_service.posted = BTA_NO_RESOURCES;
      else
        f.bld_ok = FALSE;
      Command(0x75, AVRC_CMD_STATUS, 6);
      f.cmd.get_caps.capability_id = AVRC_CAP_COMPANY_ID;
      Command(AVRC_PDU_GET_CAPABILITIES);
      RetryKept();
      EXPECT_TRUE(sv_service.calls.empty());
      sv_service.posted = BTA_SUCCESS;
      f.bld_ok = TRUE;
      if (then == Then::kClosed) {
        tBTA_AV close = {};
        close.rc_close.rc_handle = 3;
        close.rc_close.peer_addr[5] = 0x41;
        Evt(BTA_AV_RC_CLOSE_EVT, close);
      } else if (then == Then::kLabelReused) {
        f.cmd = {};
        Command(AVRC_PDU_GET_PLAY_STATUS, AVRC_CMD_STATUS, 6); /* the client's to answer */
        Command(AVRC_PDU_GET_PLAY_STATUS);
      }
      RetryKept();
      size_t n = then == Then::kNothing ? 1u : 0u;
      EXPECT_EQ(Count("BTA_AvMetaRsp 3 6 8"), n);
      EXPECT_EQ(Count("BTA_AvMetaRsp 3 7 12"), n);
      RetryKept();
      EXPECT_EQ(sv_service.calls.size(), 2 * n) << "each once";
      EXPECT_FALSE(zivo_sv_owner_ends_owed());
    }
}

// The owner's remote-control requests that no buffer carried (pass-through, vendor command and
// answer, close, metadata answer) are answered "no resources", not success; asked again they
// are posted.
TEST_F(SvAvMeta, ARemoteControlRequestNotPostedIsRefused) {
  std::vector<UINT8> ven(508, 0);
  ven[0] = 2;
  ven[506] = 10;
  const Posted cases[] = {
      {ZIVO_AV_MSGID_RC_CMD_CMD, {2, 5, 0x44, 0}, "BTA_AvRemoteCmd 2 5 68 0"},
      {ZIVO_AV_MSGID_VD_CMD_CMD, ven, "BTA_AvVendorCmd 2 0 10 6488"},
      {ZIVO_AV_MSGID_VD_RSP_CMD, ven, "BTA_AvVendorRsp 2 0 10 6488"},
      {ZIVO_AV_MSGID_RC_CLOSE_CMD, {2}, "BTA_AvCloseRc 2"},
      {ZIVO_AV_MSGID_META_RSP_CMD, MetaRsp(AVRC_PDU_GET_ELEMENT_ATTR), "BTA_AvMetaRsp 3 7 10"},
  };
  for (const Posted &c : cases)
    ExpectRefusedThenPosted(c, ZIVO_AV_NO_RESOURCES, [] {});
}

}  // namespace
