// The audio source call-outs as peers reach them through AVDTP: a sink's capabilities after
// discovery, a peer's configuration (codec and protection elements), protection set on an open
// stream, opens, starts and closes, for handles in and out of range, while the client's codec
// choice changes between steps, the sink side's relay and its codec change (the server task's
// reconfiguration), and the pools run dry and fill again. Checks after each step: the common SBC
// configuration stays within the bit pools offered; an SBC configuration chosen for a peer names
// one value of each field that the chosen sink offered, and bit pools within both ends' ranges;
// once the pools are free, one try of the server task's kept posts leaves none kept.
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "bta/av/bta_av_int.h"
#include "bta/sys/bta_sys.h"
#include "fake_gki.h"
#include "fuzz_input.h"
#include "pool_drain.h"
#include "sbc_caps_check.h"
#include "server/av/zivo_sv_av.h"
#include "server/avk/zivo_sv_avk_relay.h"
#include "server/sys/zivo_media.h"
#include "server/sys/zivo_sv_owner.h"
#include "stack/a2dp/a2d_api.h"
#include "stack/btu/btu.h"

// The call-outs' neighbours: nothing is encoded; the sink relays as the input says.
static BOOLEAN g_relay = FALSE;
BT_HDR *zivo_media_aa_readbuf(void) {
  return NULL;
}
BOOLEAN bta_avk_co_should_relay_audio(void) {
  return g_relay;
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

void Fixed(const Bytes &in, UINT8 *out, size_t n) {
  memset(out, 0, n);
  if (!in.empty())
    memcpy(out, in.data(), in.size() < n ? in.size() : n);
}

// The capabilities of each end point shown to the sink choice since the handle's last
// discovery, with the end-point index they were shown under.
std::map<UINT8, std::vector<std::pair<UINT8, Bytes>>> g_shown;

// An SBC configuration the sink choice returned for the end point at idx: within what one of
// the end points shown under that index offered, and within the source's 2..53.
void CheckChosen(UINT8 h, UINT8 idx, const UINT8 *p_cfg) {
  bool within = false;
  for (const auto &s : g_shown[h])
    within = within || (s.first == idx && s.second[2] == A2D_MEDIA_CT_SBC &&
                        zivo::test::SbcConfigWithinCaps(p_cfg + 3, s.second.data() + 3));
  ZIVO_FUZZ_CHECK(within);
  ZIVO_FUZZ_CHECK(p_cfg[5] >= 2 && p_cfg[6] <= 53);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(BTU_TASK);
  bta_av_co_init();
  g_shown.clear();
  g_relay = FALSE;
  g_bRelaySBCCIESet = FALSE;
  zivo::fake::PoolDrain drain;
  Input in(data, size);
  static const UINT16 rates[] = {8000, 22050, 44100, 48000, 64000};
  while (!in.Empty()) {
    UINT8 op = in.Byte();
    tBTA_AV_HNDL h = (tBTA_AV_HNDL)(BTA_AV_CHNL_AUDIO | (in.Byte() % 8));
    UINT8 codec[AVDT_CODEC_SIZE], protect[AVDT_PROTECT_SIZE];
    switch (op % 10) {
      case 0: {
        tZIVO_AV_MEDIA_FEEDINGS f = {};
        UINT8 how = in.Byte();
        f.format = (how & 1) ? ZIVO_AV_CODEC_APTX : ZIVO_AV_CODEC_PCM;
        f.cfg.pcm.sampling_freq = rates[(how >> 1) % 5];
        f.cfg.pcm.num_channel = 2;
        f.cfg.pcm.bit_per_sample = 16;
        if (f.format == ZIVO_AV_CODEC_APTX)
          f.cfg.aptx.ch_mode = 2;
        tZIVO_STATUS status;
        bta_av_co_audio_cfg_set(&f, (how & 0x80) ? ZIVO_AV_CP_ID_SCMS : 0, 0, &status);
        break;
      }
      case 1: {
        tZIVO_AV_CODEC_INFO caps = {};
        caps.id = in.Byte();
        Fixed(in.Record(AVDT_CODEC_SIZE), caps.info, AVDT_CODEC_SIZE);
        bta_av_co_set_aptx_caps(&caps);
        break;
      }
      case 2: {
        BD_ADDR addr = {1, 2, 3, 4, 5, 6};
        UINT8 seps = in.Byte();
        bta_av_co_audio_disc_res(h, seps, in.Byte(), addr);
        g_shown[h].clear();
        break;
      }
      case 3: {
        UINT8 type = in.Byte(), idx = in.Byte(), seid = in.Byte(), num_protect = in.Byte();
        Fixed(in.Record(AVDT_CODEC_SIZE), codec, sizeof(codec));
        Fixed(in.Record(AVDT_PROTECT_SIZE), protect, sizeof(protect));
        g_shown[h].push_back({idx, Bytes(codec, codec + AVDT_CODEC_SIZE)});
        UINT8 r = bta_av_co_audio_getconfig(h, type, codec, &idx, seid, &num_protect, protect);
        if (r == 0 && codec[2] == A2D_MEDIA_CT_SBC)
          CheckChosen(h, idx, codec);
        break;
      }
      case 4: {
        BD_ADDR addr = {1, 2, 3, 4, 5, 6};
        UINT8 type = in.Byte(), seid = in.Byte(), num_protect = in.Byte();
        Fixed(in.Record(AVDT_CODEC_SIZE), codec, sizeof(codec));
        Fixed(in.Record(AVDT_PROTECT_SIZE), protect, sizeof(protect));
        bta_av_co_audio_setconfig(h, type, codec, seid, addr, num_protect, protect);
        break;
      }
      case 5: {
        UINT8 num_protect = in.Byte();
        Fixed(in.Record(AVDT_PROTECT_SIZE), protect, sizeof(protect));
        bta_av_co_audio_cp(h, &num_protect, protect);
        break;
      }
      case 6: {
        Fixed(in.Record(AVDT_CODEC_SIZE), codec, sizeof(codec));
        UINT16 mtu = UINT16(in.Byte() << 8 | in.Byte());
        bta_av_co_audio_open(h, in.Byte(), codec, mtu);
        break;
      }
      case 8: {
        /* The sink side relays (or stops) a stream of this codec: the server task reconfigures
         * the handle's stream toward it. Like the sink side, only an SBC configuration that
         * parses (one value of each field, bit pools in range) replaces the relayed one. */
        UINT8 how = in.Byte();
        UINT8 relayed[AVDT_CODEC_SIZE];
        Fixed(in.Record(AVDT_CODEC_SIZE), relayed, AVDT_CODEC_SIZE);
        tA2D_SBC_CIE parsed;
        if (A2D_ParsSbcInfo(&parsed, relayed, FALSE) == A2D_SUCCESS) {
          memcpy(g_relay_codec_info, relayed, AVDT_CODEC_SIZE);
          g_relay_sbc_cie = parsed;
          g_bRelaySBCCIESet = TRUE;
        }
        g_relay = how & 1;
        zivo::fake::SetCurrentTask(ZIVO_SV_TASK);
        bta_av_co_audio_relay_reconfig_codec(h, BTA_AV_CODEC_SBC, g_relay_codec_info);
        zivo::fake::SetCurrentTask(BTU_TASK);
        break;
      }
      case 9:
        /* The pools run dry, or fill again and the kept posts of both tasks are tried. */
        if (!drain.held()) {
          drain.Hold();
          break;
        }
        drain.Release();
        zivo::fake::SetCurrentTask(ZIVO_SV_TASK);
        zivo_sv_owner_retry_ends();
        ZIVO_FUZZ_CHECK(!zivo_sv_owner_ends_owed());
        zivo::fake::SetCurrentTask(BTU_TASK);
        btu_process_pend();
        break;
      default: {
        Fixed(in.Record(AVDT_CODEC_SIZE), codec, sizeof(codec));
        BOOLEAN no_rtp = FALSE;
        if (in.Byte() & 1)
          bta_av_co_audio_start(h, in.Byte(), codec, &no_rtp);
        else
          bta_av_co_audio_close(h, 0, 0);
        break;
      }
    }
    tA2D_SBC_CIE sbc;
    UINT16 mtu;
    if (bta_av_co_audio_get_sbc_config(&sbc, &mtu)) {
      ZIVO_FUZZ_CHECK(sbc.min_bitpool >= 2);
      ZIVO_FUZZ_CHECK(sbc.max_bitpool <= 53);
    }
    /* What the call-outs posted to the service goes. */
    while (BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2))
      GKI_freebuf(p);
  }
  /* What is still kept goes with this input. */
  drain.Release();
  zivo::fake::SetCurrentTask(ZIVO_SV_TASK);
  zivo_sv_owner_retry_ends();
  zivo::fake::SetCurrentTask(BTU_TASK);
  btu_process_pend();
  while (BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2))
    GKI_freebuf(p);
  zivo::fake::Reset();
  return 0;
}
