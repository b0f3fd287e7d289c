/* The audio source service's call-outs: the end points offered, each peer's sinks and the
 * configuration sent to or accepted from it, the start check, content protection, the one
 * audio configuration the client chose, and the next media buffer. They run in the stack
 * task; the server module reads and sets the shared configuration from the server task, so
 * both sides take the process-wide lock around it. */
#include <string.h>

#include "bta/av/bta_av_co.h"
#include "bta/av/bta_av_sbc.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/av/zivo_sv_av.h"
#include "server/avk/zivo_sv_avk_relay.h"
#include "server/sys/zivo_media.h"
#include "server/sys/zivo_sv_owner.h"
#include "server/sys/zivo_task.h"
#include "stack/btu/btu.h"
#include "stack/vdp/vdp_api.h"

#define BTA_AV_CO_NUM_PEERS 6
#define BTA_AV_CO_MAX_SNKS 3
#define BTA_AV_CO_VENDOR_CMP_LEN 9 /* what identifies a vendor codec element */
#define BTA_AV_CO_MAX_BITPOOL 53
#define BTA_AV_CO_MIN_BITPOOL 2

/* AVDTP service categories named in configuration answers. */
#define BTA_AV_CO_CAT_PROTECT 4
#define BTA_AV_CO_CAT_CODEC 7
/* Refusals of a peer's configuration. */
#define BTA_AV_CO_ERR_BAD_PEER 11
#define BTA_AV_CO_ERR_CODEC 13
#define BTA_AV_CO_ERR_CP 0xE0
/* Video answers. */
#define BTA_AV_CO_VDP_BAD_CODEC 193
#define BTA_AV_CO_VDP_NS_CODEC 194
#define BTA_AV_CO_VDP_BAD_LEVEL 195
#define BTA_AV_CO_VDP_NO_CFG 196
#define BTA_AV_CO_VDP_BAD_INFO 12

/* Statuses toward the client. */
#define BTA_AV_CO_ZIVO_BAD_CP 200
#define BTA_AV_CO_ZIVO_REFUSED 701
#define BTA_AV_CO_ZIVO_BAD_CAPS 709

/* A sink kept from a peer's discovery. */
typedef struct {
  UINT8 sep_info_idx;
  UINT8 seid;
  tBTA_AV_CODEC codec_type;
  UINT8 codec_caps[AVDT_CODEC_SIZE];
  UINT8 num_protect;
  UINT8 protect_info[AVDT_PROTECT_SIZE];
} tBTA_AV_CO_SINK;

typedef struct {
  BD_ADDR addr;
  tBTA_AV_CO_SINK snks[BTA_AV_CO_MAX_SNKS];
  UINT8 num_snks;
  UINT8 num_seps;
  UINT8 num_rx_snks;
  UINT8 num_sup_snks;
  struct {
    UINT8 codec[AVDT_CODEC_SIZE];
    UINT8 seid;
    UINT16 cp_id;
    UINT8 scms_flag;
  } cfg;
  BOOLEAN acp;
  BOOLEAN opened;
  BOOLEAN caps_ok;
  UINT16 mtu;
  /* A reconfiguration of the stream that no buffer carried: `cfg` still says what the stream
   * carries, and the reconfiguration is worked out again and posted once a buffer is free. It
   * goes with the record, which the stream's close clears. */
  BOOLEAN rcfg_owed;
  /* The start check waits on that reconfiguration: when it is no longer needed, the start is
   * forwarded then. The stream's stop ends the wait. */
  BOOLEAN start_owed;
} tBTA_AV_CO_PEER;

typedef struct {
  UINT16 id;
  UINT8 scms_flag;
} tBTA_AV_CO_CP;

typedef struct {
  tBTA_AV_CO_PEER peers[BTA_AV_CO_NUM_PEERS];
  tZIVO_AV_CODEC_INFO aptx_caps;
  tZIVO_AV_CODEC_INFO sec_caps;
  struct {
    BOOLEAN active;
    tZIVO_AV_CODEC_INFO codec;
    tBTA_AV_CO_CP cp;
  } cfg;
} tBTA_AV_CO_CB;

static tBTA_AV_CO_CB bta_av_co_cb;

/* The SBC capability offered: 44.1 and 48 kHz, every channel mode and block length, 8
 * sub-bands, loudness, bit pool 2 to 53. */
static const tA2D_SBC_CIE bta_av_co_sbc_caps = {
    0x30, 0x0F, 0xF0, 0x04, 0x01, BTA_AV_CO_MAX_BITPOOL, BTA_AV_CO_MIN_BITPOOL};
/* What the configuration is before the client starts: 48 kHz joint stereo, 16 blocks. */
static const tA2D_SBC_CIE zivo_av_sbc_default_config = {
    0x10, 0x01, 0x10, 0x04, 0x01, BTA_AV_CO_MAX_BITPOOL, BTA_AV_CO_MIN_BITPOOL};

/* The two vendor codecs: length, media type, vendor codec, vendor id (LE), codec id (LE), and
 * the frequency and channel-mode mask (not compared). */
static const UINT8 bta_av_co_aptx_fmt[AVDT_CODEC_SIZE] = {0x09, 0x00, 0xFF, 0x4F, 0x00,
                                                          0x00, 0x00, 0x01, 0x00, 0xFF};
static const UINT8 bta_av_co_sec_fmt[AVDT_CODEC_SIZE] = {0x09, 0x00, 0xFF, 0x75, 0x00,
                                                         0x00, 0x00, 0x01, 0x00, 0x7A};
/* The SCMS-T protection element: length 2, type 0x0002. */
static UINT8 bta_av_co_cp_scmst[AVDT_PROTECT_SIZE] = {0x02, 0x02, 0x00};

/* ---- helpers ---- */

static tBTA_AV_CO_PEER *bta_av_co_get_peer(tBTA_AV_HNDL hndl) {
  UINT8 index = (UINT8)((hndl & BTA_AV_HNDL_MSK) - 1);
  if (index >= BTA_AV_CO_NUM_PEERS) {
    APPL_TRACE_ERROR("bta_av_co_get_peer peer index out of bounds:%d", index);
    return NULL;
  }
  return &bta_av_co_cb.peers[index];
}

static BOOLEAN bta_av_co_is_aptx(const UINT8 *p_info) {
  return memcmp(p_info, bta_av_co_aptx_fmt, BTA_AV_CO_VENDOR_CMP_LEN) == 0;
}
static BOOLEAN bta_av_co_is_sec(const UINT8 *p_info) {
  return memcmp(p_info, bta_av_co_sec_fmt, BTA_AV_CO_VENDOR_CMP_LEN) == 0;
}

/* TRUE when the protection elements (as received: a length byte, then that many bytes, the
 * first two the type) hold an SCMS-T element. Elements are walked within the field only. */
static BOOLEAN bta_av_co_has_scmst(UINT8 num_protect, const UINT8 *p_protect) {
  size_t pos = 0;
  for (UINT8 i = 0; i < num_protect && pos < AVDT_PROTECT_SIZE; i++) {
    UINT8 len = p_protect[pos];
    if (len >= 2 && pos + 2 < AVDT_PROTECT_SIZE &&
        (p_protect[pos + 1] | (p_protect[pos + 2] << 8)) == ZIVO_AV_CP_ID_SCMS)
      return TRUE;
    pos += 1 + (size_t)len;
  }
  return FALSE;
}

static BOOLEAN bta_av_co_sink_has_scmst(const tBTA_AV_CO_SINK *p_snk) {
  return bta_av_co_has_scmst(p_snk->num_protect, p_snk->protect_info);
}

/* The codec type of the configuration: SBC, or vendor for aptX and SEC. */
static tBTA_AV_CODEC bta_av_co_cfg_codec_type(void) {
  return bta_av_co_cb.cfg.codec.id == ZIVO_AV_CODEC_SBC ? BTA_AV_CODEC_SBC : BTA_AV_CODEC_VENDOR;
}

/* The configuration element the sinks are matched against and sent: the relayed stream's while
 * the sink relays one, else the client's. Under the lock. */
static const UINT8 *bta_av_co_ref_info(void) {
  if (bta_avk_co_should_relay_audio() && g_bRelaySBCCIESet)
    return g_relay_codec_info;
  return bta_av_co_cb.cfg.codec.info;
}

/* The vendor codecs' byte 9 holds two fields, the sampling frequencies (high half) and the
 * channel modes (low half): each must share a value. */
static BOOLEAN bta_av_co_vendor_fields_share(UINT8 a, UINT8 b) {
  return (a & b & 0xF0) != 0 && (a & b & 0x0F) != 0;
}

/* The bit pools an SBC configuration toward this peer may name: the sink's capability within
 * the reference's range and within the range every other opened peer was configured with (one
 * encoder feeds every stream). FALSE when no bit pool is left. */
static BOOLEAN bta_av_co_sbc_bitpools(const tBTA_AV_CO_PEER *p_peer, const tA2D_SBC_CIE *p_caps,
                                      const tA2D_SBC_CIE *p_ref, UINT8 *p_min, UINT8 *p_max) {
  UINT8 lo = p_caps->min_bitpool > p_ref->min_bitpool ? p_caps->min_bitpool : p_ref->min_bitpool;
  UINT8 hi = p_caps->max_bitpool < p_ref->max_bitpool ? p_caps->max_bitpool : p_ref->max_bitpool;
  for (int i = 0; i < BTA_AV_CO_NUM_PEERS; i++) {
    const tBTA_AV_CO_PEER *p_other = &bta_av_co_cb.peers[i];
    if (p_other == p_peer || !p_other->opened || p_other->cfg.codec[2] != A2D_MEDIA_CT_SBC)
      continue;
    if (p_other->cfg.codec[5] > lo)
      lo = p_other->cfg.codec[5];
    if (p_other->cfg.codec[6] < hi)
      hi = p_other->cfg.codec[6];
  }
  *p_min = lo;
  *p_max = hi;
  return lo <= hi;
}

/* TRUE when a sink's capability element can carry the configuration (or the relayed one): for
 * SBC every field (sampling frequency, channel mode, block length, sub-bands, allocation) on
 * its own, and a common bit-pool range, given in *p_min and *p_max. Under the lock. */
static BOOLEAN bta_av_co_audio_codec_match(const tBTA_AV_CO_PEER *p_peer, const UINT8 *p_codec_caps,
                                           UINT8 *p_min = NULL, UINT8 *p_max = NULL) {
  const UINT8 *p_ref = bta_av_co_ref_info();
  switch (bta_av_co_cb.cfg.codec.id) {
    case ZIVO_AV_CODEC_SBC: {
      tA2D_SBC_CIE caps, ref;
      if (A2D_ParsSbcInfo(&caps, p_codec_caps, TRUE) != A2D_SUCCESS ||
          A2D_ParsSbcInfo(&ref, p_ref, TRUE) != A2D_SUCCESS)
        return FALSE;
      if (!(caps.samp_freq & ref.samp_freq) || !(caps.ch_mode & ref.ch_mode) ||
          !(caps.block_len & ref.block_len) || !(caps.num_subbands & ref.num_subbands) ||
          !(caps.alloc_mthd & ref.alloc_mthd))
        return FALSE;
      UINT8 lo = 0, hi = 0;
      if (!bta_av_co_sbc_bitpools(p_peer, &caps, &ref, &lo, &hi))
        return FALSE;
      if (p_min != NULL)
        *p_min = lo;
      if (p_max != NULL)
        *p_max = hi;
      return TRUE;
    }
    case ZIVO_AV_CODEC_APTX:
    case ZIVO_AV_CODEC_SEC:
      return bta_av_co_vendor_fields_share(p_codec_caps[9], p_ref[9]);
    default:
      APPL_TRACE_ERROR("bta_av_co_audio_codec_cfg_matches_caps: unsupported codec id %d",
                       bta_av_co_cb.cfg.codec.id);
      return FALSE;
  }
}

#define BTA_AV_CO_NO_SINK 0xFF

/* The kept sink the configuration goes to: with a CP id, SBC sinks with SCMS-T first. */
static UINT8 bta_av_co_audio_find_peer_matching_sep(const tBTA_AV_CO_PEER *p_peer) {
  tBTA_AV_CODEC type = bta_av_co_cfg_codec_type();
  int passes = (bta_av_co_cb.cfg.cp.id != ZIVO_AV_CP_ID_NONE) ? 2 : 1;
  for (int pass = 0; pass < passes; pass++) {
    BOOLEAN scms_only = (passes == 2 && pass == 0);
    for (UINT8 i = 0; i < p_peer->num_sup_snks && i < BTA_AV_CO_MAX_SNKS; i++) {
      const tBTA_AV_CO_SINK *p_snk = &p_peer->snks[i];
      if (p_snk->codec_type != type)
        continue;
      if (type == BTA_AV_CODEC_VENDOR) {
        BOOLEAN is_ours = (bta_av_co_cb.cfg.codec.id == ZIVO_AV_CODEC_APTX)
                              ? bta_av_co_is_aptx(p_snk->codec_caps)
                              : bta_av_co_is_sec(p_snk->codec_caps);
        if (is_ours)
          return bta_av_co_audio_codec_match(p_peer, p_snk->codec_caps) ? i : BTA_AV_CO_NO_SINK;
        continue;
      }
      if (scms_only && !bta_av_co_sink_has_scmst(p_snk))
        continue;
      if (bta_av_co_audio_codec_match(p_peer, p_snk->codec_caps))
        return i;
    }
  }
  return BTA_AV_CO_NO_SINK;
}

/* The configuration sent to a sink: the chosen one (or the relayed one), for SBC with the bit
 * pools that both ends and every other opened peer take. FALSE for a configuration of no known
 * codec, or one the sink cannot carry. Under the lock. */
static BOOLEAN bta_av_co_build_cfg(const tBTA_AV_CO_PEER *p_peer, const tBTA_AV_CO_SINK *p_snk,
                                   UINT8 *p_cfg) {
  memcpy(p_cfg, bta_av_co_ref_info(), AVDT_CODEC_SIZE);
  switch (bta_av_co_cb.cfg.codec.id) {
    case ZIVO_AV_CODEC_SBC:
      return bta_av_co_audio_codec_match(p_peer, p_snk->codec_caps, &p_cfg[5], &p_cfg[6]);
    case ZIVO_AV_CODEC_APTX:
    case ZIVO_AV_CODEC_SEC:
      return TRUE;
    default:
      return FALSE;
  }
}

/* Content protection of the configuration sent to a sink: SCMS-T when configured and the sink
 * has it. The element count is written when p_num_protect is given. */
static void bta_av_co_set_sink_cp(tBTA_AV_HNDL hndl, tBTA_AV_CO_PEER *p_peer,
                                  const tBTA_AV_CO_SINK *p_snk, UINT8 *p_num_protect,
                                  UINT8 *p_protect_info) {
  if (bta_av_co_cb.cfg.cp.id == ZIVO_AV_CP_ID_SCMS && bta_av_co_sink_has_scmst(p_snk)) {
    bta_av_ci_cp_scms(hndl, TRUE, bta_av_co_cb.cfg.cp.scms_flag);
    if (p_num_protect != NULL) {
      *p_num_protect = 1;
      memcpy(p_protect_info, bta_av_co_cp_scmst, AVDT_PROTECT_SIZE);
    }
    p_peer->cfg.cp_id = ZIVO_AV_CP_ID_SCMS;
    p_peer->cfg.scms_flag = bta_av_co_cb.cfg.cp.scms_flag;
  } else {
    bta_av_ci_cp_scms(hndl, FALSE, 0);
    if (p_num_protect != NULL)
      *p_num_protect = 0;
    p_peer->cfg.cp_id = ZIVO_AV_CP_ID_NONE;
    p_peer->cfg.scms_flag = ZIVO_AV_CP_SCMS_COPY_FREE;
  }
}

static void bta_av_co_forward(UINT16 event, void *p_data, UINT16 len) {
  zivo_sv_cback_forward(ZIVO_SV_MODULE_AV, event, p_data, len);
}

static void bta_av_co_forward_start(tBTA_AV_HNDL hndl, tBTA_AV_STATUS status) {
  tZIVO_SV_AV_CO_START start;
  memset(&start, 0, sizeof(start));
  start.chnl = BTA_AV_CHNL_AUDIO;
  start.hndl = hndl;
  start.status = status;
  bta_av_co_forward(ZIVO_SV_AV_CO_START_EVT, &start, sizeof(start));
}

/* ---- the audio table ---- */

BOOLEAN bta_av_co_audio_init(tBTA_AV_CODEC *p_codec_type, UINT8 *p_codec_info, UINT8 *p_num_protect,
                             UINT8 *p_protect_info, UINT8 index) {
  switch (index) {
    case 0:
      *p_codec_type = BTA_AV_CODEC_SBC;
      A2D_BldSbcInfo((UINT8)(AVDT_MEDIA_AUDIO << 4), &bta_av_co_sbc_caps, p_codec_info);
      *p_num_protect = 1;
      memcpy(p_protect_info, bta_av_co_cp_scmst, AVDT_PROTECT_SIZE);
      return TRUE;
    case 1:
      if (bta_av_co_cb.aptx_caps.id != ZIVO_AV_CODEC_APTX)
        return FALSE;
      *p_codec_type = BTA_AV_CODEC_VENDOR;
      memcpy(p_codec_info, bta_av_co_cb.aptx_caps.info, AVDT_CODEC_SIZE);
      *p_num_protect = 1;
      memcpy(p_protect_info, bta_av_co_cp_scmst, AVDT_PROTECT_SIZE);
      return TRUE;
    case 2:
      if (bta_av_co_cb.sec_caps.id != ZIVO_AV_CODEC_SEC)
        return FALSE;
      *p_codec_type = BTA_AV_CODEC_VENDOR;
      memcpy(p_codec_info, bta_av_co_cb.sec_caps.info, AVDT_CODEC_SIZE);
      *p_num_protect = 0;
      return TRUE;
    default:
      return FALSE;
  }
}

void bta_av_co_audio_disc_res(tBTA_AV_HNDL hndl, UINT8 num_seps, UINT8 num_snk, BD_ADDR addr) {
  tBTA_AV_CO_PEER *p_peer = bta_av_co_get_peer(hndl);
  if (p_peer == NULL)
    return;
  if (p_peer->opened) {
    APPL_TRACE_ERROR("bta_av_co_audio_disc_res peer already opened");
  } else {
    /* A new stream: a reconfiguration the last one owed is not its. */
    GKI_disable();
    p_peer->rcfg_owed = FALSE;
    p_peer->start_owed = FALSE;
    GKI_enable();
  }
  if (addr != NULL)
    bdcpy(p_peer->addr, addr);
  p_peer->num_snks = num_snk;
  p_peer->num_seps = num_seps;
  p_peer->num_rx_snks = 0;
  p_peer->num_sup_snks = 0;
}

UINT8 bta_av_co_audio_getconfig(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type, UINT8 *p_codec_info,
                                UINT8 *p_sep_info_idx, UINT8 seid, UINT8 *p_num_protect,
                                UINT8 *p_protect_info) {
  tBTA_AV_CO_PEER *p_peer = bta_av_co_get_peer(hndl);
  if (p_peer == NULL)
    return BTA_AV_CO_CFG_FAIL;
  p_peer->num_rx_snks++;

  BOOLEAN supported = (codec_type == BTA_AV_CODEC_SBC) ||
                      (codec_type == BTA_AV_CODEC_VENDOR &&
                       (bta_av_co_is_aptx(p_codec_info) || bta_av_co_is_sec(p_codec_info)));
  if (supported && p_peer->num_sup_snks < BTA_AV_CO_MAX_SNKS) {
    tBTA_AV_CO_SINK *p_snk = &p_peer->snks[p_peer->num_sup_snks++];
    p_snk->codec_type = codec_type;
    memcpy(p_snk->codec_caps, p_codec_info, AVDT_CODEC_SIZE);
    p_snk->sep_info_idx = *p_sep_info_idx;
    p_snk->seid = seid;
    p_snk->num_protect = *p_num_protect;
    memcpy(p_snk->protect_info, p_protect_info, AVDT_PROTECT_SIZE);
  }

  if (p_peer->num_rx_snks < p_peer->num_snks && p_peer->num_sup_snks < BTA_AV_CO_MAX_SNKS)
    return BTA_AV_CO_CFG_FAIL;

  UINT8 result = BTA_AV_CO_CFG_FAIL;
  if (p_peer->acp) {
    /* The peer configured us: no configuration of ours goes out. */
    *p_sep_info_idx = p_peer->num_seps;
  } else {
    GKI_disable();
    UINT8 idx = bta_av_co_audio_find_peer_matching_sep(p_peer);
    UINT8 cfg[AVDT_CODEC_SIZE];
    if (idx != BTA_AV_CO_NO_SINK && bta_av_co_build_cfg(p_peer, &p_peer->snks[idx], cfg)) {
      const tBTA_AV_CO_SINK *p_snk = &p_peer->snks[idx];
      memcpy(p_peer->cfg.codec, cfg, AVDT_CODEC_SIZE);
      p_peer->cfg.seid = p_snk->seid;
      bta_av_co_set_sink_cp(hndl, p_peer, p_snk, p_num_protect, p_protect_info);
      *p_sep_info_idx = p_snk->sep_info_idx;
      memcpy(p_codec_info, cfg, AVDT_CODEC_SIZE);
      result = BTA_AV_CO_CFG_OK;
    }
    GKI_enable();
  }

  p_peer->caps_ok = TRUE;
  tBTA_AV_OPEN open;
  memset(&open, 0, sizeof(open));
  open.chnl = BTA_AV_CHNL_AUDIO;
  open.hndl = hndl;
  bdcpy(open.bd_addr, p_peer->addr);
  open.status = BTA_AV_SUCCESS;
  bta_av_co_forward(ZIVO_SV_AV_CO_CAPS_DONE_EVT, &open, sizeof(open));
  return result;
}

void bta_av_co_audio_setconfig(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type, UINT8 *p_codec_info,
                               UINT8 seid, BD_ADDR addr, UINT8 num_protect, UINT8 *p_protect_info) {
  (void)addr;
  tBTA_AV_CO_PEER *p_peer = bta_av_co_get_peer(hndl);
  if (p_peer == NULL) {
    bta_av_ci_setconfig(hndl, BTA_AV_CO_ERR_BAD_PEER, BTA_AV_CO_CAT_CODEC, 0, NULL, FALSE);
    return;
  }
  /* A new stream: nothing the last one owed is left (the server task may be trying it). */
  GKI_disable();
  memset(p_peer, 0, sizeof(*p_peer));
  GKI_enable();

  UINT8 status = 0, category = 0;
  if (num_protect != 0 && !(num_protect == 1 && bta_av_co_has_scmst(1, p_protect_info))) {
    status = BTA_AV_CO_ERR_CP;
    category = BTA_AV_CO_CAT_PROTECT;
  }
  if (status == 0) {
    BOOLEAN ok = FALSE;
    if (codec_type == BTA_AV_CODEC_SBC) {
      UINT8 caps[AVDT_CODEC_SIZE];
      A2D_BldSbcInfo((UINT8)(AVDT_MEDIA_AUDIO << 4), &bta_av_co_sbc_caps, caps);
      UINT8 r = bta_av_sbc_cfg_in_cap(p_codec_info, caps);
      ok = (r == A2D_SUCCESS || r == A2D_NS_MIN_BITPOOL);
      /* One encoder feeds every stream: the bit pools must meet those every opened peer was
       * configured with (this peer's record is cleared, so it is not among them). */
      tA2D_SBC_CIE cfg;
      if (ok && A2D_ParsSbcInfo(&cfg, p_codec_info, FALSE) == A2D_SUCCESS) {
        UINT8 lo = 0, hi = 0;
        GKI_disable();
        ok = bta_av_co_sbc_bitpools(p_peer, &cfg, &cfg, &lo, &hi);
        GKI_enable();
      }
    } else if (codec_type == BTA_AV_CODEC_VENDOR) {
      GKI_disable();
      if (bta_av_co_is_aptx(p_codec_info) && bta_av_co_cb.aptx_caps.id == ZIVO_AV_CODEC_APTX)
        ok = bta_av_co_vendor_fields_share(p_codec_info[9], bta_av_co_cb.aptx_caps.info[9]);
      else if (bta_av_co_is_sec(p_codec_info) && bta_av_co_cb.sec_caps.id == ZIVO_AV_CODEC_SEC)
        ok = bta_av_co_vendor_fields_share(p_codec_info[9], bta_av_co_cb.sec_caps.info[9]);
      GKI_enable();
    }
    if (!ok) {
      status = BTA_AV_CO_ERR_CODEC;
      category = BTA_AV_CO_CAT_CODEC;
    }
  }
  if (status != 0) {
    bta_av_ci_setconfig(hndl, status, category, 0, NULL, FALSE);
    return;
  }

  memcpy(p_peer->cfg.codec, p_codec_info, AVDT_CODEC_SIZE);
  p_peer->cfg.seid = seid;
  if (num_protect != 0) {
    bta_av_ci_cp_scms(hndl, TRUE, bta_av_co_cb.cfg.cp.scms_flag);
    p_peer->cfg.cp_id = ZIVO_AV_CP_ID_SCMS;
    p_peer->cfg.scms_flag = bta_av_co_cb.cfg.cp.scms_flag;
  } else {
    bta_av_ci_cp_scms(hndl, FALSE, 0);
    p_peer->cfg.cp_id = ZIVO_AV_CP_ID_NONE;
    p_peer->cfg.scms_flag = ZIVO_AV_CP_SCMS_COPY_FREE;
  }
  p_peer->acp = TRUE;
  bta_av_ci_setconfig(hndl, 0, 0, 0, NULL, FALSE);
}

void bta_av_co_audio_open(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type, UINT8 *p_codec_info,
                          UINT16 mtu) {
  tBTA_AV_CO_PEER *p_peer = bta_av_co_get_peer(hndl);
  if (p_peer == NULL)
    return;
  p_peer->opened = TRUE;
  p_peer->mtu = mtu;
}

void bta_av_co_audio_close(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type, UINT16 mtu) {
  tBTA_AV_CO_PEER *p_peer = bta_av_co_get_peer(hndl);
  if (p_peer == NULL)
    return;
  /* A reconfiguration still owed goes with the stream: the server task may be trying it. */
  GKI_disable();
  memset(p_peer, 0, sizeof(*p_peer));
  GKI_enable();
}

/* What a peer's stream needs to carry the chosen (or relayed) configuration. */
#define BTA_AV_CO_RCFG_NONE 0   /* nothing: it carries it, or no kept sink does */
#define BTA_AV_CO_RCFG_POSTED 1 /* a reconfiguration, posted */
#define BTA_AV_CO_RCFG_NO_BUF 2 /* a reconfiguration, and no buffer carried it */

/* Posts the reconfiguration the peer's stream needs, if any. The record takes the new
 * configuration only once the reconfiguration is posted, so that it never says what the stream
 * will not carry. *p_status: the start's outcome (BTA_AV_FAIL when no kept sink fits). Under the
 * lock. */
static UINT8 bta_av_co_post_reconfig(tBTA_AV_HNDL hndl, tBTA_AV_CO_PEER *p_peer,
                                     tBTA_AV_STATUS *p_status) {
  *p_status = BTA_AV_SUCCESS;
  UINT8 idx = bta_av_co_audio_find_peer_matching_sep(p_peer);
  UINT8 cfg[AVDT_CODEC_SIZE];
  if (idx == BTA_AV_CO_NO_SINK || !bta_av_co_build_cfg(p_peer, &p_peer->snks[idx], cfg)) {
    *p_status = BTA_AV_FAIL;
    return BTA_AV_CO_RCFG_NONE;
  }
  const tBTA_AV_CO_SINK *p_snk = &p_peer->snks[idx];

  size_t cmp_len = 5; /* SBC: up to the bit pools */
  if (bta_av_co_cb.cfg.codec.id == ZIVO_AV_CODEC_APTX)
    cmp_len = AVDT_CODEC_SIZE;
  else if (bta_av_co_cb.cfg.codec.id == ZIVO_AV_CODEC_SEC)
    cmp_len = BTA_AV_CO_VENDOR_CMP_LEN;

  BOOLEAN suspend;
  if (p_snk->seid != p_peer->cfg.seid || memcmp(cfg, p_peer->cfg.codec, cmp_len) != 0)
    suspend = TRUE;
  else if (bta_av_co_sink_has_scmst(p_snk) &&
           (p_peer->cfg.cp_id != bta_av_co_cb.cfg.cp.id ||
            p_peer->cfg.scms_flag != bta_av_co_cb.cfg.cp.scms_flag))
    suspend = FALSE;
  else
    return BTA_AV_CO_RCFG_NONE;

  UINT8 num_protect =
      (bta_av_co_cb.cfg.cp.id == ZIVO_AV_CP_ID_SCMS && bta_av_co_sink_has_scmst(p_snk)) ? 1 : 0;
  if (BTA_AvReconfig(hndl, suspend, p_snk->sep_info_idx, cfg, num_protect, bta_av_co_cp_scmst) !=
      BTA_SUCCESS)
    return BTA_AV_CO_RCFG_NO_BUF;
  memcpy(p_peer->cfg.codec, cfg, AVDT_CODEC_SIZE);
  p_peer->cfg.seid = p_snk->seid;
  bta_av_co_set_sink_cp(hndl, p_peer, p_snk, NULL, NULL);
  return BTA_AV_CO_RCFG_POSTED;
}

/* Brings the peer's stream to the configuration, for the start check (`start`) or not, and
 * settles what the record owes: a reconfiguration no buffer carried is owed, and so is the start
 * that waits on it. When no reconfiguration is needed, a start (this one, or one that waited) is
 * forwarded here, under the lock that decided it: the stream's stop, which ends a start's wait
 * under the same lock before the service reports it, can neither come between and be overtaken
 * by the start it ended, nor leave it forwarded after. After a posted reconfiguration the
 * service's reconfiguration event goes on with the stream. Under the lock. */
static void bta_av_co_reconfig_step(tBTA_AV_HNDL hndl, tBTA_AV_CO_PEER *p_peer, BOOLEAN start) {
  tBTA_AV_STATUS status = BTA_AV_SUCCESS;
  UINT8 r = bta_av_co_post_reconfig(hndl, p_peer, &status);
  if (r == BTA_AV_CO_RCFG_NO_BUF) {
    p_peer->rcfg_owed = TRUE;
    p_peer->start_owed = p_peer->start_owed || start;
    return;
  }
  BOOLEAN forward = r == BTA_AV_CO_RCFG_NONE && (start || p_peer->start_owed);
  p_peer->rcfg_owed = FALSE;
  p_peer->start_owed = FALSE;
  if (forward)
    bta_av_co_forward_start(hndl, status);
}

/* The reconfigurations owed by every peer, tried again: TRUE when none is left owed. */
static BOOLEAN bta_av_co_post_owed_reconfigs(void *) {
  BOOLEAN left = FALSE;
  GKI_disable();
  for (int i = 0; i < BTA_AV_CO_NUM_PEERS; i++) {
    tBTA_AV_CO_PEER *p_peer = &bta_av_co_cb.peers[i];
    if (!p_peer->rcfg_owed)
      continue;
    bta_av_co_reconfig_step((tBTA_AV_HNDL)(BTA_AV_CHNL_AUDIO | (i + 1)), p_peer, FALSE);
    left = left || p_peer->rcfg_owed;
  }
  GKI_enable();
  return !left;
}

/* The reconfiguration the configuration asks of the peer's stream, now; one that no buffer
 * carried is kept by the task that asked (the stack task's call-out or the server task's relay
 * and start events), tried again until a buffer carries it or the stream no longer needs it. */
static void bta_av_co_reconfig(tBTA_AV_HNDL hndl, tBTA_AV_CO_PEER *p_peer, BOOLEAN start) {
  GKI_disable();
  bta_av_co_reconfig_step(hndl, p_peer, start);
  BOOLEAN owed = p_peer->rcfg_owed;
  GKI_enable();
  if (!owed)
    return;
  APPL_TRACE_WARNING("bta_av_co_reconfig hndl:0x%x no buffer, kept", hndl);
  if (GKI_get_taskid() == ZIVO_SV_TASK)
    zivo_sv_post_or_keep(bta_av_co_post_owed_reconfigs, NULL);
  else
    btu_post_or_keep(bta_av_co_post_owed_reconfigs, NULL);
}

void bta_av_co_audio_start(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type, UINT8 *p_codec_info,
                           BOOLEAN *p_no_rtp_hdr) {
  GKI_disable();
  BOOLEAN active = bta_av_co_cb.cfg.active;
  GKI_enable();
  if (!active) {
    BTA_AvStop(TRUE);
    return;
  }
  tBTA_AV_CO_PEER *p_peer = bta_av_co_get_peer(hndl);
  if (p_peer == NULL)
    return;
  if (p_peer->caps_ok)
    bta_av_co_reconfig(hndl, p_peer, TRUE);
  if (codec_type == BTA_AV_CODEC_VENDOR && p_codec_info != NULL &&
      bta_av_co_is_aptx(p_codec_info) && p_peer->cfg.cp_id == ZIVO_AV_CP_ID_NONE &&
      p_no_rtp_hdr != NULL)
    *p_no_rtp_hdr = TRUE;
}

void bta_av_co_audio_relay_reconfig_codec(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type,
                                          UINT8 *p_codec_info) {
  tBTA_AV_CO_PEER *p_peer = bta_av_co_get_peer(hndl);
  if (p_peer == NULL || !p_peer->caps_ok)
    return;
  bta_av_co_reconfig(hndl, p_peer, FALSE);
}

void bta_av_co_audio_stop(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type) {
  APPL_TRACE_DEBUG("bta_av_co_audio_stop hndl:0x%x", hndl);
  tBTA_AV_CO_PEER *p_peer = bta_av_co_get_peer(hndl);
  if (p_peer == NULL)
    return;
  /* A start that waited on a kept reconfiguration has ended. */
  GKI_disable();
  p_peer->start_owed = FALSE;
  GKI_enable();
}

void *bta_av_co_audio_src_data_path(tBTA_AV_CODEC codec_type, UINT32 *p_len, UINT32 *p_timestamp) {
  (void)p_len;
  BT_HDR *p_buf = zivo_media_aa_readbuf();
  if (p_buf == NULL)
    return NULL;
  if (codec_type == BTA_AV_CODEC_SBC) {
    /* The media task keeps each packet's time stamp in the first bytes of its data area. */
    memcpy(p_timestamp, p_buf + 1, sizeof(UINT32));
    if (bta_avk_co_should_relay_audio()) {
      *p_timestamp = p_buf->layer_specific;
    } else if (p_buf->offset == 0) {
      APPL_TRACE_ERROR("bta_av_co_audio_src_data_path no room for the media header");
      GKI_freebuf(p_buf);
      return NULL;
    } else {
      bta_av_sbc_bld_hdr(p_buf, p_buf->layer_specific);
    }
  } else if (codec_type == BTA_AV_CODEC_VENDOR) {
    if (p_buf->layer_specific == ZIVO_AV_CODEC_APTX || p_buf->layer_specific == ZIVO_AV_CODEC_SEC)
      memcpy(p_timestamp, p_buf + 1, sizeof(UINT32));
    else
      APPL_TRACE_ERROR("bta_av_co_audio_src_data_path bad vendor codec id:%d",
                       p_buf->layer_specific);
  }
  return p_buf;
}

void bta_av_co_audio_delay(tBTA_AV_HNDL hndl, UINT16 delay) {
  tZIVO_SV_AV_CO_DELAY rpt;
  memset(&rpt, 0, sizeof(rpt));
  rpt.chnl = BTA_AV_CHNL_AUDIO;
  rpt.hndl = hndl;
  rpt.delay = delay;
  bta_av_co_forward(ZIVO_SV_AV_CO_DELAY_EVT, &rpt, sizeof(rpt));
}

UINT8 bta_av_co_audio_cp(tBTA_AV_HNDL hndl, UINT8 *p_num_protect, UINT8 *p_protect_info) {
  GKI_disable();
  UINT8 flag = bta_av_co_cb.cfg.cp.scms_flag;
  GKI_enable();
  if (*p_num_protect == 1 && bta_av_co_peer_cp_supported(hndl) &&
      bta_av_co_has_scmst(1, p_protect_info)) {
    bta_av_ci_cp_scms(hndl, TRUE, flag);
  } else {
    bta_av_ci_cp_scms(hndl, FALSE, flag);
    *p_num_protect = 0;
    p_protect_info[0] = 0;
  }
  return 0;
}

void bta_av_co_audio_drop(tBTA_AV_HNDL hndl) {
  APPL_TRACE_ERROR("bta_av_co_audio_drop dropped: %d", hndl);
}

void bta_av_co_audio_starting(tBTA_AV_HNDL hndl) {
  bta_av_ci_startok(hndl);
}

void bta_av_co_audio_getcodec(tBTA_AV_HNDL hndl, tBTA_AV_AUDIO_CODEC_INFO *p_info) {
  static const UINT16 sbc_rates[] = {250, 250, 220, 180, 180};
  static const UINT16 sec_rates[] = {348, 300, 250, 200, 150};
  UINT8 level = zivo_sv_av_get_busy_level();
  GKI_disable();
  memcpy(p_info->codec_info, bta_av_co_cb.cfg.codec.info, AVDT_CODEC_SIZE);
  UINT8 id = bta_av_co_cb.cfg.codec.id;
  GKI_enable();
  p_info->bit_rate_busy = 200;
  p_info->bit_rate_swampd = 0;
  p_info->busy_level = 0;
  if (id == ZIVO_AV_CODEC_SBC) {
    p_info->codec_type = BTA_AV_CODEC_SBC;
    p_info->bit_rate = level < 5 ? sbc_rates[level] : 100;
  } else if (id == ZIVO_AV_CODEC_SEC) {
    p_info->codec_type = BTA_AV_CODEC_VENDOR;
    p_info->bit_rate = level < 5 ? sec_rates[level] : 100;
  }
}

void bta_av_co_update_ai_state(UINT8 from, UINT8 to) {
  APPL_TRACE_DEBUG("bta_av_co_update_ai_state %d -> %d", from, to);
}

const tBTA_AV_CO_FUNCTS bta_av_a2d_cos = {
    bta_av_co_audio_init,      bta_av_co_audio_disc_res, bta_av_co_audio_getconfig,
    bta_av_co_audio_setconfig, bta_av_co_audio_open,     bta_av_co_audio_close,
    bta_av_co_audio_start,     bta_av_co_audio_stop,     bta_av_co_audio_src_data_path,
    bta_av_co_audio_delay,     bta_av_co_audio_cp};

/* ---- the video table ---- */

#define BTA_AV_CO_VIDEO_LEVEL 0x80

BOOLEAN bta_av_co_video_init(tBTA_AV_CODEC *p_codec_type, UINT8 *p_codec_info, UINT8 *p_num_protect,
                             UINT8 *p_protect_info, UINT8 index) {
  *p_codec_type = BTA_AV_CODEC_H263_P0;
  VDP_SetCodecInfo(p_codec_info, AVDT_MEDIA_VIDEO, BTA_AV_CODEC_H263_P0, BTA_AV_CO_VIDEO_LEVEL);
  *p_num_protect = 1;
  static const UINT8 cp[] = {6, '1', '2', '3', '4', '5', '6'};
  memcpy(p_protect_info, cp, sizeof(cp));
  return TRUE;
}

static void bta_av_co_video_disc_res(tBTA_AV_HNDL hndl, UINT8 num_seps, UINT8 num_snk,
                                     BD_ADDR addr) {}

static UINT8 bta_av_co_video_getconfig(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type,
                                       UINT8 *p_codec_info, UINT8 *p_sep_info_idx, UINT8 seid,
                                       UINT8 *p_num_protect, UINT8 *p_protect_info) {
  if (codec_type != BTA_AV_CODEC_H263_P0)
    return BTA_AV_CO_VDP_NS_CODEC;
  UINT8 media_type = 0, type = 0, levels = 0;
  if (VDP_GetCodecInfo(p_codec_info, &media_type, &type, &levels) != 0)
    return BTA_AV_CO_VDP_BAD_INFO;
  if (!(levels & BTA_AV_CO_VIDEO_LEVEL))
    return BTA_AV_CO_VDP_NO_CFG;
  VDP_SetCodecInfo(p_codec_info, AVDT_MEDIA_VIDEO, BTA_AV_CODEC_H263_P0, BTA_AV_CO_VIDEO_LEVEL);
  *p_num_protect = 0;
  return 0;
}

static void bta_av_co_video_setconfig(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type,
                                      UINT8 *p_codec_info, UINT8 seid, BD_ADDR addr,
                                      UINT8 num_protect, UINT8 *p_protect_info) {
  UINT8 err = 0, category = 0;
  UINT8 media_type = 0, type = 0, levels = 0;
  if (num_protect != 0) {
    err = BTA_AV_CO_ERR_CP;
    category = BTA_AV_CO_CAT_PROTECT;
  } else if (codec_type == BTA_AV_CODEC_H263_P0) {
    if (VDP_GetCodecInfo(p_codec_info, &media_type, &type, &levels) != 0 ||
        !(levels & BTA_AV_CO_VIDEO_LEVEL)) {
      err = BTA_AV_CO_VDP_BAD_LEVEL;
      category = BTA_AV_CO_CAT_CODEC;
    }
  } else {
    err = BTA_AV_CO_VDP_BAD_CODEC;
    category = BTA_AV_CO_CAT_CODEC;
  }
  bta_av_ci_setconfig(hndl, err, category, 0, NULL, FALSE);
}

static void bta_av_co_video_open(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type, UINT8 *p_codec_info,
                                 UINT16 mtu) {
  APPL_TRACE_DEBUG("bta_av_co_video_open hndl:0x%x mtu:%d", hndl, mtu);
}
static void bta_av_co_video_close(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type, UINT16 mtu) {
  APPL_TRACE_DEBUG("bta_av_co_video_close hndl:0x%x", hndl);
}
static void bta_av_co_video_start(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type, UINT8 *p_codec_info,
                                  BOOLEAN *p_no_rtp_hdr) {
  APPL_TRACE_DEBUG("bta_av_co_video_start hndl:0x%x", hndl);
}
static void bta_av_co_video_stop(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type) {
  APPL_TRACE_DEBUG("bta_av_co_video_stop hndl:0x%x", hndl);
}
static void *bta_av_co_video_src_data_path(tBTA_AV_CODEC codec_type, UINT32 *p_len,
                                           UINT32 *p_timestamp) {
  return NULL;
}
static void bta_av_co_video_delay(tBTA_AV_HNDL hndl, UINT16 delay) {
  APPL_TRACE_DEBUG("bta_av_co_video_delay hndl:0x%x delay:%d", hndl, delay);
}
static UINT8 bta_av_co_video_cp(tBTA_AV_HNDL hndl, UINT8 *p_num_protect, UINT8 *p_protect_info) {
  p_protect_info[0] = 0;
  return 0;
}

void bta_av_co_video_report_conn(BOOLEAN open, UINT8 avdt_handle) {
  APPL_TRACE_DEBUG("bta_av_co_video_report_conn open:%d avdt_handle:%d", open, avdt_handle);
}

void bta_av_co_video_report_rr(UINT32 packet_lost) {
  APPL_TRACE_DEBUG("bta_av_co_video_report_rr lost:%d", packet_lost);
}

const tBTA_AV_CO_FUNCTS bta_av_vdp_cos = {
    bta_av_co_video_init,      bta_av_co_video_disc_res, bta_av_co_video_getconfig,
    bta_av_co_video_setconfig, bta_av_co_video_open,     bta_av_co_video_close,
    bta_av_co_video_start,     bta_av_co_video_stop,     bta_av_co_video_src_data_path,
    bta_av_co_video_delay,     bta_av_co_video_cp};

/* ---- what the server module calls ---- */

void bta_av_co_audio_cfg_reset(void) {
  GKI_disable();
  bta_av_co_cb.cfg.active = FALSE;
  bta_av_co_cb.cfg.codec.id = ZIVO_AV_CODEC_SBC;
  if (A2D_BldSbcInfo((UINT8)(AVDT_MEDIA_AUDIO << 4), &zivo_av_sbc_default_config,
                     bta_av_co_cb.cfg.codec.info) != A2D_SUCCESS)
    APPL_TRACE_ERROR("bta_av_co_audio_cfg_reset A2D_BldSbcInfo failed");
  bta_av_co_cb.cfg.cp.id = ZIVO_AV_CP_ID_NONE;
  bta_av_co_cb.cfg.cp.scms_flag = ZIVO_AV_CP_SCMS_COPY_FREE;
  GKI_enable();
}

void bta_av_co_init(void) {
  GKI_disable();
  memset(&bta_av_co_cb, 0, sizeof(bta_av_co_cb));
  GKI_enable();
  bta_av_co_audio_cfg_reset();
}

static tZIVO_STATUS bta_av_co_set_vendor_caps(tZIVO_AV_CODEC_INFO *p_dst,
                                              const tZIVO_AV_CODEC_INFO *p_caps) {
  if ((p_caps->id == ZIVO_AV_CODEC_APTX && !bta_av_co_is_aptx(p_caps->info)) ||
      (p_caps->id == ZIVO_AV_CODEC_SEC && !bta_av_co_is_sec(p_caps->info)))
    return BTA_AV_CO_ZIVO_BAD_CAPS;
  GKI_disable();
  *p_dst = *p_caps;
  GKI_enable();
  return 0;
}

tZIVO_STATUS bta_av_co_set_aptx_caps(const tZIVO_AV_CODEC_INFO *p_caps) {
  return bta_av_co_set_vendor_caps(&bta_av_co_cb.aptx_caps, p_caps);
}

tZIVO_STATUS bta_av_co_set_sec_caps(const tZIVO_AV_CODEC_INFO *p_caps) {
  return bta_av_co_set_vendor_caps(&bta_av_co_cb.sec_caps, p_caps);
}

/* The vendor codec's frequency bit for a feeding rate; 0 for a rate it does not take. */
static UINT8 bta_av_co_vendor_freq(UINT16 rate) {
  switch (rate) {
    case 16000:
      return 0x80;
    case 32000:
      return 0x40;
    case 44100:
      return 0x20;
    case 48000:
      return 0x10;
    default:
      return 0;
  }
}

BOOLEAN bta_av_co_audio_cfg_set(const tZIVO_AV_MEDIA_FEEDINGS *p_feeding, tZIVO_AV_CP_ID cp_id,
                                UINT8 scms_flag, tZIVO_STATUS *p_status) {
  if (cp_id == ZIVO_AV_CP_ID_NONE) {
    scms_flag = ZIVO_AV_CP_SCMS_COPY_FREE;
  } else if (cp_id != ZIVO_AV_CP_ID_SCMS) {
    APPL_TRACE_ERROR("bta_av_co_audio_cfg_set Unsupported CP Id=%d", cp_id);
    *p_status = BTA_AV_CO_ZIVO_BAD_CP;
    return FALSE;
  }
  *p_status = BTA_AV_CO_ZIVO_REFUSED;

  tZIVO_AV_CODEC_INFO codec;
  memset(&codec, 0, sizeof(codec));
  BOOLEAN ok = FALSE;
  switch (p_feeding->format) {
    case ZIVO_AV_CODEC_PCM: {
      const tZIVO_AV_MEDIA_FEED_CFG_PCM *p_pcm = &p_feeding->cfg.pcm;
      if ((p_pcm->num_channel != 1 && p_pcm->num_channel != 2) ||
          (p_pcm->bit_per_sample != 8 && p_pcm->bit_per_sample != 16))
        break;
      tA2D_SBC_CIE sbc = zivo_av_sbc_default_config;
      sbc.samp_freq = zivo_av_pcm_sbc_freq(p_pcm->sampling_freq);
      if (sbc.samp_freq == 0) {
        APPL_TRACE_ERROR("bta_av_co_audio_cfg_set PCM sampling frequency unsupported");
        break;
      }
      codec.id = ZIVO_AV_CODEC_SBC;
      ok = A2D_BldSbcInfo((UINT8)(AVDT_MEDIA_AUDIO << 4), &sbc, codec.info) == A2D_SUCCESS;
      break;
    }
    case ZIVO_AV_CODEC_APTX:
    case ZIVO_AV_CODEC_SEC: {
      BOOLEAN aptx = (p_feeding->format == ZIVO_AV_CODEC_APTX);
      GKI_disable();
      tZIVO_AV_CODEC_INFO caps = aptx ? bta_av_co_cb.aptx_caps : bta_av_co_cb.sec_caps;
      GKI_enable();
      if (caps.id != p_feeding->format) {
        if (aptx)
          APPL_TRACE_ERROR("bta_av_co_audio_cfg_set apt-X codec is not advertised in media source");
        else
          APPL_TRACE_ERROR("bta_av_co_audio_set_codec SEC codec is not advertised in media source");
        break;
      }
      const tZIVO_AV_MEDIA_FEED_CFG_VENDOR *p_v = aptx ? &p_feeding->cfg.aptx : &p_feeding->cfg.sec;
      UINT8 freq = bta_av_co_vendor_freq(p_v->sampling_freq);
      UINT8 mode = p_v->ch_mode;
      if (freq == 0 || (mode != 1 && mode != 2 && mode != 4 && mode != 8))
        break;
      codec = caps;
      codec.info[9] = (UINT8)(freq | mode);
      ok = TRUE;
      break;
    }
    default:
      APPL_TRACE_ERROR("bta_av_co_audio_cfg_set Feeding format unsupported");
      break;
  }
  if (!ok)
    return FALSE;

  GKI_disable();
  bta_av_co_cb.cfg.active = TRUE;
  bta_av_co_cb.cfg.codec = codec;
  bta_av_co_cb.cfg.cp.id = cp_id;
  bta_av_co_cb.cfg.cp.scms_flag = scms_flag;
  GKI_enable();
  *p_status = 0;

  if (!bta_av_co_audio_cfg_supported(p_status)) {
    bta_av_co_audio_cfg_reset();
    return FALSE;
  }
  return TRUE;
}

/* Every opened peer must have a kept sink that carries the configuration: the start check then
 * streams to it (reconfiguring when it is not the configured one). */
BOOLEAN bta_av_co_audio_cfg_supported(tZIVO_STATUS *p_status) {
  BOOLEAN supported = TRUE;
  GKI_disable();
  for (int i = 0; i < BTA_AV_CO_NUM_PEERS && supported; i++) {
    const tBTA_AV_CO_PEER *p_peer = &bta_av_co_cb.peers[i];
    if (!p_peer->opened)
      continue;
    supported = bta_av_co_audio_find_peer_matching_sep(p_peer) != BTA_AV_CO_NO_SINK;
    if (!supported)
      APPL_TRACE_ERROR("bta_av_co_audio_cfg_supported index %d does NOT support codec", i);
  }
  GKI_enable();
  *p_status = supported ? 0 : BTA_AV_CO_ZIVO_REFUSED;
  return supported;
}

BOOLEAN bta_av_co_audio_get_sbc_config(tA2D_SBC_CIE *p_sbc_config, UINT16 *p_minmtu) {
  BOOLEAN result = FALSE;
  *p_minmtu = 0xFFFF;
  GKI_disable();
  if (bta_av_co_cb.cfg.codec.id == ZIVO_AV_CODEC_SBC &&
      A2D_ParsSbcInfo(p_sbc_config, bta_av_co_cb.cfg.codec.info, FALSE) == A2D_SUCCESS) {
    for (int i = 0; i < BTA_AV_CO_NUM_PEERS; i++) {
      const tBTA_AV_CO_PEER *p_peer = &bta_av_co_cb.peers[i];
      if (!p_peer->opened)
        continue;
      if (p_peer->mtu < *p_minmtu)
        *p_minmtu = p_peer->mtu;
      /* Frames must fit the range this peer was configured with, equal bounds or not (a
       * peer's minimum below the smallest bit pool, which is accepted, counts as that one). */
      UINT8 cfg_min = p_peer->cfg.codec[5], cfg_max = p_peer->cfg.codec[6];
      if (cfg_min < BTA_AV_CO_MIN_BITPOOL)
        cfg_min = BTA_AV_CO_MIN_BITPOOL;
      if (p_peer->cfg.codec[2] == A2D_MEDIA_CT_SBC && cfg_min <= cfg_max) {
        if (cfg_min > p_sbc_config->min_bitpool)
          p_sbc_config->min_bitpool = cfg_min;
        if (cfg_max < p_sbc_config->max_bitpool)
          p_sbc_config->max_bitpool = cfg_max;
      }
      /* And the capability of the kept SBC sink it was configured on (not merely the first
       * kept one: another sink's range may lie apart from the configured one). */
      for (UINT8 s = 0; s < p_peer->num_sup_snks && s < BTA_AV_CO_MAX_SNKS; s++) {
        const tBTA_AV_CO_SINK *p_snk = &p_peer->snks[s];
        if (p_snk->codec_type != BTA_AV_CODEC_SBC || p_snk->seid != p_peer->cfg.seid)
          continue;
        tA2D_SBC_CIE caps;
        if (A2D_ParsSbcInfo(&caps, p_snk->codec_caps, TRUE) == A2D_SUCCESS) {
          if (caps.min_bitpool > p_sbc_config->min_bitpool)
            p_sbc_config->min_bitpool = caps.min_bitpool;
          if (caps.max_bitpool < p_sbc_config->max_bitpool)
            p_sbc_config->max_bitpool = caps.max_bitpool;
        }
        break;
      }
    }
    result = TRUE;
  }
  GKI_enable();
  if (!result)
    *p_sbc_config = zivo_av_sbc_default_config;
  return result;
}

void bta_av_co_audio_hndl_discard_cfg(tBTA_AV_HNDL hndl) {
  tBTA_AV_CO_PEER *p_peer = bta_av_co_get_peer(hndl);
  if (p_peer != NULL)
    p_peer->cfg.seid = 0;
}

/* The first kept sink of the peer of type vendor that carries the codec of `is_ours`. */
static const tBTA_AV_CO_SINK *bta_av_co_vendor_sink(const tBTA_AV_CO_PEER *p_peer,
                                                    BOOLEAN (*is_ours)(const UINT8 *)) {
  for (UINT8 s = 0; s < p_peer->num_sup_snks && s < BTA_AV_CO_MAX_SNKS; s++) {
    const tBTA_AV_CO_SINK *p_snk = &p_peer->snks[s];
    if (p_snk->codec_type == BTA_AV_CODEC_VENDOR && is_ours(p_snk->codec_caps))
      return p_snk;
  }
  return NULL;
}

BOOLEAN bta_av_co_peer_cp_supported(tBTA_AV_HNDL hndl) {
  tBTA_AV_CO_PEER *p_peer = bta_av_co_get_peer(hndl);
  if (p_peer == NULL)
    return FALSE;
  BOOLEAN found = FALSE;
  GKI_disable();
  for (UINT8 s = 0; s < p_peer->num_sup_snks && s < BTA_AV_CO_MAX_SNKS && !found; s++)
    found = p_peer->snks[s].codec_type == BTA_AV_CODEC_SBC &&
            bta_av_co_sink_has_scmst(&p_peer->snks[s]);
  GKI_enable();
  return found;
}

static BOOLEAN bta_av_co_peer_vendor_supported(tBTA_AV_HNDL hndl, BOOLEAN aptx, BOOLEAN with_cp) {
  tBTA_AV_CO_PEER *p_peer = bta_av_co_get_peer(hndl);
  if (p_peer == NULL)
    return FALSE;
  BOOLEAN result = FALSE;
  GKI_disable();
  const tZIVO_AV_CODEC_INFO *p_caps = aptx ? &bta_av_co_cb.aptx_caps : &bta_av_co_cb.sec_caps;
  const tBTA_AV_CO_SINK *p_snk =
      bta_av_co_vendor_sink(p_peer, aptx ? bta_av_co_is_aptx : bta_av_co_is_sec);
  if (p_snk != NULL && p_caps->id == (aptx ? ZIVO_AV_CODEC_APTX : ZIVO_AV_CODEC_SEC)) {
    if (with_cp)
      result = bta_av_co_sink_has_scmst(p_snk);
    else
      result = bta_av_co_vendor_fields_share(p_snk->codec_caps[9], p_caps->info[9]);
  }
  GKI_enable();
  return result;
}

BOOLEAN bta_av_co_peer_aptx_supported(tBTA_AV_HNDL hndl) {
  return bta_av_co_peer_vendor_supported(hndl, TRUE, FALSE);
}

BOOLEAN bta_av_co_peer_aptx_cp_supported(tBTA_AV_HNDL hndl) {
  return bta_av_co_peer_vendor_supported(hndl, TRUE, TRUE);
}

BOOLEAN bta_av_co_peer_sec_supported(tBTA_AV_HNDL hndl) {
  return bta_av_co_peer_vendor_supported(hndl, FALSE, FALSE);
}

tZIVO_AV_CP_ID bta_av_co_cp_get_configured_id(void) {
  GKI_disable();
  tZIVO_AV_CP_ID id = bta_av_co_cb.cfg.cp.id;
  GKI_enable();
  return id;
}

UINT8 bta_av_co_cp_get_flag(void) {
  GKI_disable();
  UINT8 flag = bta_av_co_cb.cfg.cp.scms_flag;
  GKI_enable();
  return flag;
}
