/* The audio sink service's call-outs: this platform offers one SBC end point with SCMS-T
 * content protection, accepts any SBC configuration inside its capability and refuses every
 * other codec. Received packets of the streaming device go to the media task (the SCMS-T
 * header byte taken off), the others are dropped; each step is forwarded to the server's
 * audio sink module. They run in the stack task. */
#include <string.h>

#include "bta/avk/bta_avk_co.h"
#include "bta/avk/bta_avk_sbc.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/av/zivo_sv_av.h"
#include "server/avk/zivo_sv_avk.h"
#include "server/avk/zivo_sv_avk_relay.h"
#include "server/sys/zivo_media.h"
#include "server/sys/zivo_task.h"
#include "stack/btu/btu.h"

// Each connection handle selects one entry of a static table, and the call-outs hand their results
// to one another through it. Init resets the entry and offers the capability, discovery restarts
// the end point count, getconfig collects the source's end points and picks one, and setconfig
// judges the final configuration and prepares the decoder. Open repeats that preparation with the
// real MTU; start, data and stop then work on the protection state and the packets. The decoder
// and receive queue are shared by all connections, so they are touched only after asking the audio
// sink module which device streams.
#define BTA_AVK_CO_MAX_SEPS 2
#define BTA_AVK_CO_ERR_CODEC 0x0D
#define BTA_AVK_CO_ERR_CP 0xE0
// The two categories name the part of the configuration that was refused; setconfig sends one
// along with the error status, and 0 when it accepts.
#define BTA_AVK_CO_CAT_PROTECT 4
#define BTA_AVK_CO_CAT_CODEC 7
#define BTA_AVK_CO_CP_SCMS_T 0x0002

// Content protection of one connection. An accepted setconfig decides enabled and cp_id together,
// the data path keeps the last header byte seen, and cp_state_changed marks a report still to be
// forwarded.
typedef struct {
  BOOLEAN enabled;
  tZIVO_AVK_CP_ID cp_id;
  BOOLEAN cp_state_changed;
  tZIVO_AVK_CP_SCMS_FLAG cp_scmst_flag;
} tBTA_AVK_CO_CP;

// One end point of the source: getconfig first stores the capability here, then has it turned into
// the configuration that is handed back.
typedef struct {
  UINT8 codec_info[AVDT_CODEC_SIZE];
  UINT8 seid;
  UINT8 sep_idx;
} tBTA_AVK_CO_SEP;

// State of one connection. It lives in a static array, so a pointer to it stays valid as the
// context of a kept delay report.
typedef struct {
  BD_ADDR addr;
  tBTA_AVK_CO_SEP sep[BTA_AVK_CO_MAX_SEPS];
  UINT8 num_seps;
  UINT8 num_src;
  UINT8 num_good;
  // Number of end points stored since the last discovery or setconfig, and so the slot the next
  // one takes.
  UINT8 idx;
  // Slot of the last end point that suited the sink; it means something only while
  // sep_info_idx_temp is not 0.
  UINT8 use;
  tBTA_AVK_CO_CP cp;
  UINT8 curr_codec_info[AVDT_CODEC_SIZE];
  // Slot of the chosen end point plus one, so that 0 can mean that none suited: slot 0 is kept as
  // 1.
  UINT8 sep_info_idx_temp;
  UINT16 mtu;
  BOOLEAN codec_configured;
  BOOLEAN delay_owed; /* a delay report no buffer carried yet */
  UINT16 delay;
} tBTA_AVK_CO_SRC;

// Indexed by the connection handle; the delay report turns an entry's address back into its
// handle.
static tBTA_AVK_CO_SRC bta_avk_co_src[BTA_AVK_NUM_CONN];

/* What the sink takes: every SBC mode, bit pool 2 to 89. */
static const tA2D_SBC_CIE bta_avk_co_sbc_cap = {0xF0, 0x0F, 0xF0, 0x0C, 0x03, 89, 2};
/* What it prefers when it chooses: 44.1 kHz, joint stereo, 16 blocks, 8 sub-bands, loudness. */
static const tA2D_SBC_CIE bta_avk_co_sbc_pref = {A2D_SBC_IE_SAMP_FREQ_44,
                                                 A2D_SBC_IE_CH_MD_JOINT,
                                                 A2D_SBC_IE_BLOCKS_16,
                                                 A2D_SBC_IE_SUBBAND_8,
                                                 A2D_SBC_IE_ALLOC_MD_L,
                                                 0,
                                                 0};
/* One content-protection entry: length 2, SCMS-T. */
static const UINT8 bta_avk_co_cp_scmst[] = {2, 2, 0};

// Handles at or above BTA_AVK_NUM_CONN give NULL, so each caller has to check before it uses the
// entry.
static tBTA_AVK_CO_SRC *bta_avk_co_get_src(tBTA_AVK_HNDL hndl) {
  return hndl < BTA_AVK_NUM_CONN ? &bta_avk_co_src[hndl] : NULL;
}

/* The SBC element of the sink's capability. */
static void bta_avk_co_sbc_cap_info(UINT8 *p_info) {
  A2D_BldSbcInfo(AVDT_MEDIA_AUDIO, &bta_avk_co_sbc_cap, p_info);
}

/* Tells the media task how to decode an SBC configuration, while no device streams: the
 * streaming device's decoder is left alone. */
static void bta_avk_co_audio_open_sbc(const UINT8 *p_codec_info, UINT16 mtu) {
  tA2D_SBC_CIE sbc;
  memset(&sbc, 0, sizeof(sbc));
  // The parse comes before the streaming check, so a malformed element is logged even while a
  // device streams.
  tA2D_STATUS status = A2D_ParsSbcInfo(&sbc, p_codec_info, FALSE);
  if (status != A2D_SUCCESS) {
    APPL_TRACE_ERROR("ERROR bta_avk_co_audio_open_sbc->A2D_ParsSbcInfo failed %d", status);
    return;
  }
  if (zivo_sv_avk_is_streaming())
    return;
  tZIVO_MEDIA_INIT_AUDIO msg;
  memset(&msg, 0, sizeof(msg));
  // The media task takes an index, not the capability bit: 16, 32, 44.1 and 48 kHz become 0, 1, 2
  // and 3, with 48 kHz reached through the default.
  switch (sbc.samp_freq) {
    case A2D_SBC_IE_SAMP_FREQ_16:
      msg.SamplingFreq = 0;
      break;
    case A2D_SBC_IE_SAMP_FREQ_32:
      msg.SamplingFreq = 1;
      break;
    case A2D_SBC_IE_SAMP_FREQ_44:
      msg.SamplingFreq = 2;
      break;
    default:
      msg.SamplingFreq = 3;
      break;
  }
  // Mono, dual, stereo and joint stereo become 0 to 3 in the same way, joint stereo being the
  // default.
  switch (sbc.ch_mode) {
    case A2D_SBC_IE_CH_MD_MONO:
      msg.ChannelMode = 0;
      break;
    case A2D_SBC_IE_CH_MD_DUAL:
      msg.ChannelMode = 1;
      break;
    case A2D_SBC_IE_CH_MD_STEREO:
      msg.ChannelMode = 2;
      break;
    default:
      msg.ChannelMode = 3;
      break;
  }
  // Sub-bands and blocks are passed as real counts, unlike the indexes above.
  msg.NumOfSubBands = sbc.num_subbands == A2D_SBC_IE_SUBBAND_4 ? 4 : 8;
  switch (sbc.block_len) {
    case A2D_SBC_IE_BLOCKS_4:
      msg.NumOfBlocks = 4;
      break;
    case A2D_SBC_IE_BLOCKS_8:
      msg.NumOfBlocks = 8;
      break;
    case A2D_SBC_IE_BLOCKS_12:
      msg.NumOfBlocks = 12;
      break;
    default:
      msg.NumOfBlocks = 16;
      break;
  }
  // Loudness is 0 and SNR is 1.
  msg.AllocationMethod = sbc.alloc_mthd == A2D_SBC_IE_ALLOC_MD_L ? 0 : 1;
  msg.MtuSize = mtu;
  zivo_media_task_sbc_dec_init_req(&msg);
}

/* The receive queue and the decoder are the streaming device's: another connection's stop,
 * close or start leaves them alone, unless no device streams. */
static void bta_avk_co_rx_flush_for(const tBTA_AVK_CO_SRC *p_src) {
  BD_ADDR streaming;
  // With a NULL entry there is no address to compare, so the queue is kept whenever some device
  // streams.
  if (zivo_sv_avk_get_streaming_bda(streaming) &&
      (p_src == NULL || bdcmp(streaming, p_src->addr) != 0)) {
    APPL_TRACE_DEBUG("bta_avk_co: the streaming device's audio is not flushed");
    return;
  }
  zivo_media_task_aa_rx_flush_req();
}

// Called with an index for each end point wanted; only index 0 gets TRUE, which limits the sink to
// one. The protection state is reset on every call, the configuration state only for index 0.
static BOOLEAN bta_avk_co_audio_init(tBTA_AVK_HNDL hndl, tBTA_AVK_CODEC *p_codec_type,
                                     UINT8 *p_codec_info, UINT8 *p_num_protect,
                                     UINT8 *p_protect_info, UINT8 index) {
  tBTA_AVK_CO_SRC *p_src = bta_avk_co_get_src(hndl);
  if (p_src == NULL)
    return FALSE;
  *p_num_protect = 1;
  memcpy(p_protect_info, bta_avk_co_cp_scmst, sizeof(bta_avk_co_cp_scmst));
  p_src->cp.enabled = FALSE;
  p_src->cp.cp_id = ZIVO_AVK_CP_ID_NONE;
  p_src->cp.cp_state_changed = FALSE;
  p_src->cp.cp_scmst_flag = ZIVO_AVK_CP_SCMS_NONE;
  if (index != 0)
    return FALSE;
  p_src->num_good = 0;
  memset(p_src->curr_codec_info, 0, sizeof(p_src->curr_codec_info));
  p_src->sep_info_idx_temp = 0;
  p_src->mtu = 0;
  p_src->codec_configured = FALSE;
  *p_codec_type = BTA_AVK_CODEC_SBC;
  bta_avk_co_sbc_cap_info(p_codec_info);
  return TRUE;
}

// Starts a new round of end point collection: with idx back at 0, getconfig overwrites the slots
// of the previous discovery.
static void bta_avk_co_audio_disc_res(tBTA_AVK_HNDL hndl, UINT8 num_seps, UINT8 num_src,
                                      BD_ADDR addr) {
  tBTA_AVK_CO_SRC *p_src = bta_avk_co_get_src(hndl);
  if (p_src == NULL)
    return;
  p_src->num_seps = num_seps;
  p_src->num_src = num_src;
  bdcpy(p_src->addr, addr);
  p_src->num_good = 0;
  p_src->idx = 0;
  p_src->use = 0;
  tZIVO_SV_AVK_AA_CO_DISC_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.num_seps = num_seps;
  msg.num_src = num_src;
  bdcpy(msg.bd_addr, addr);
  zivo_sv_co_forward(ZIVO_SV_MODULE_AVK, ZIVO_SV_AVK_A_CO_DISC, &msg, sizeof(msg));
}

// Called once for each SBC end point of the source. A2D_FAIL also means that more are awaited:
// with num_src 2 and both suitable, the first call stores slot 0 and fails, the second stores slot
// 1, and slot 1 is returned. If the second does not suit, use stays 0 and the first one is
// returned by that second call.
static UINT8 bta_avk_co_audio_getconfig(tBTA_AVK_HNDL hndl, tBTA_AVK_CODEC codec_type,
                                        UINT8 *p_codec_info, UINT8 *p_sep_info_idx, UINT8 seid,
                                        UINT8 *p_num_protect, UINT8 *p_protect_info) {
  tBTA_AVK_CO_SRC *p_src = bta_avk_co_get_src(hndl);
  if (p_src == NULL || codec_type != BTA_AVK_CODEC_SBC)
    return A2D_FAIL;
  if (p_src->idx < BTA_AVK_CO_MAX_SEPS) {
    tBTA_AVK_CO_SEP *p_sep = &p_src->sep[p_src->idx];
    memcpy(p_sep->codec_info, p_codec_info, AVDT_CODEC_SIZE);
    p_sep->seid = seid;
    p_sep->sep_idx = *p_sep_info_idx;
    UINT8 cap[AVDT_CODEC_SIZE];
    bta_avk_co_sbc_cap_info(cap);
    // A copy is passed because the shared preference is const and the function takes a pointer it
    // may write through.
    tA2D_SBC_CIE pref = bta_avk_co_sbc_pref;
    if (bta_avk_sbc_cfg_for_cap(p_sep->codec_info, cap, &pref) == A2D_SUCCESS) {
      p_src->num_good++;
      p_src->use = p_src->idx;
      p_src->sep_info_idx_temp = (UINT8)(p_src->idx + 1);
    }
    p_src->idx++;
  }
  // Nothing is chosen before the last end point has been seen, nor when none of them suited.
  if (p_src->idx < p_src->num_src || p_src->sep_info_idx_temp == 0)
    return A2D_FAIL;
  tBTA_AVK_CO_SEP *p_use = &p_src->sep[p_src->use];
  // The output arguments held the end point of this call; they are replaced by those of the chosen
  // one, which may have come earlier.
  memcpy(p_codec_info, p_use->codec_info, AVDT_CODEC_SIZE);
  *p_sep_info_idx = p_use->sep_idx;
  *p_num_protect = 0;
  // Protection is asked for only if an earlier setconfig on this connection enabled it and no init
  // has cleared it since.
  if (p_src->cp.enabled) {
    *p_num_protect = 1;
    memcpy(p_protect_info, bta_avk_co_cp_scmst, sizeof(bta_avk_co_cp_scmst));
  }
  // The choice is used up; another call needs a new suitable end point before it can succeed.
  p_src->sep_info_idx_temp = 0;
  tZIVO_SV_AVK_AA_CO_GET_CFG_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.codec_type = codec_type;
  memcpy(msg.codec_info, p_codec_info, AVDT_CODEC_SIZE);
  msg.sep_info_idx = *p_sep_info_idx;
  msg.seid = p_use->seid;
  zivo_sv_co_forward(ZIVO_SV_MODULE_AVK, ZIVO_SV_AVK_A_CO_GET_CFG, &msg, sizeof(msg));
  return A2D_SUCCESS;
}

/* TRUE when the first protection entry is SCMS-T. */
static BOOLEAN bta_avk_co_cp_is_scmst(const UINT8 *p_protect_info) {
  // The length byte counts what follows it, and the id alone takes two bytes.
  if (p_protect_info[0] < 2)
    return FALSE;
  // The id is little-endian: bytes 2 and 0 give 2 | 0 << 8, which is 0x0002.
  UINT16 id = (UINT16)(p_protect_info[1] | p_protect_info[2] << 8);
  if (id != BTA_AVK_CO_CP_SCMS_T) {
    APPL_TRACE_DEBUG("bta_avk_co_cp_is_scmst: Wrong CP id: %d", id);
    return FALSE;
  }
  APPL_TRACE_DEBUG("bta_avk_co_cp_is_scmst: SCMS-T found");
  return TRUE;
}

// Checks protection first, then the codec, then the SBC values, and keeps the first error. The
// decoder and the stored state change only on acceptance, but the answer and the forwarded message
// go out either way.
static void bta_avk_co_audio_setconfig(tBTA_AVK_HNDL hndl, tBTA_AVK_CODEC codec_type,
                                       UINT8 *p_codec_info, UINT8 seid, BD_ADDR addr,
                                       UINT8 num_protect, UINT8 *p_protect_info) {
  tBTA_AVK_CO_SRC *p_src = bta_avk_co_get_src(hndl);
  if (p_src == NULL)
    return;
  p_src->delay_owed = FALSE; /* a new configuration: the last one's delay report is moot */
  tBTA_AVK_CO_CP *p_cp = &p_src->cp;
  UINT8 status = A2D_SUCCESS, category = 0;
  p_cp->cp_state_changed = FALSE;
  /* The protection the configuration asks for; it takes effect only if it is accepted. */
  BOOLEAN scmst = FALSE;
  if (num_protect > 0) {
    scmst = bta_avk_co_cp_is_scmst(p_protect_info);
    if (!scmst) {
      APPL_TRACE_ERROR("bta_avk_co_audio_setconfig wrong CP configuration");
      status = BTA_AVK_CO_ERR_CP;
      category = BTA_AVK_CO_CAT_PROTECT;
    }
  }
  if (status == A2D_SUCCESS) {
    if (codec_type != BTA_AVK_CODEC_SBC) {
      status = BTA_AVK_CO_ERR_CODEC;
      category = BTA_AVK_CO_CAT_CODEC;
    } else {
      UINT8 cap[AVDT_CODEC_SIZE];
      bta_avk_co_sbc_cap_info(cap);
      // Any result other than A2D_SUCCESS is passed on unchanged as the status of the refusal.
      status = bta_avk_sbc_cfg_in_cap(p_codec_info, cap);
      if (status != A2D_SUCCESS) {
        category = BTA_AVK_CO_CAT_CODEC;
      } else {
        // The MTU is the one known so far, 0 after an init; open sets the decoder up again with
        // the negotiated one.
        bta_avk_co_audio_open_sbc(p_codec_info, p_src->mtu);
        p_src->codec_configured = TRUE;
      }
    }
  }
  // Only a real change is marked for reporting: SCMS-T accepted twice in a row leaves
  // cp_state_changed FALSE the second time.
  if (status == A2D_SUCCESS && p_cp->enabled != scmst) {
    APPL_TRACE_DEBUG("bta_avk_co_audio_setconfig - CP %s", scmst ? "enabled" : "disabled");
    p_cp->enabled = scmst;
    p_cp->cp_id = scmst ? ZIVO_AVK_CP_ID_SCMS : ZIVO_AVK_CP_ID_NONE;
    p_cp->cp_state_changed = TRUE;
  }
  if (status == A2D_SUCCESS)
    memcpy(p_src->curr_codec_info, p_codec_info, AVDT_CODEC_SIZE);
  bdcpy(p_src->addr, addr);
  p_src->idx = 0;
  // This answers the stack, so it is called for refusals too, with the category that failed.
  bta_avk_ci_setconfig(hndl, status, category, addr);

  tZIVO_SV_AVK_AA_CO_SET_CFG_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.codec_type = codec_type;
  memcpy(msg.codec_info, p_codec_info, AVDT_CODEC_SIZE);
  msg.seid = seid;
  bdcpy(msg.bd_addr, addr);
  msg.status = status;
  zivo_sv_co_forward(ZIVO_SV_MODULE_AVK, ZIVO_SV_AVK_A_CO_SET_CFG, &msg, sizeof(msg));
}

// The MTU is known only now, so the decoder is prepared again with it, and it is kept for a later
// setconfig.
static void bta_avk_co_audio_open(tBTA_AVK_HNDL hndl, tBTA_AVK_CODEC codec_type,
                                  UINT8 *p_codec_info, UINT16 mtu) {
  tBTA_AVK_CO_SRC *p_src = bta_avk_co_get_src(hndl);
  if (p_src == NULL)
    return;
  if (codec_type == BTA_AVK_CODEC_SBC) {
    bta_avk_co_audio_open_sbc(p_codec_info, mtu);
    p_src->mtu = mtu;
  }
  tZIVO_SV_AVK_AA_CO_OPEN_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.codec_type = codec_type;
  memcpy(msg.codec_info, p_codec_info, AVDT_CODEC_SIZE);
  msg.mtu = mtu;
  bdcpy(msg.bd_addr, p_src->addr);
  zivo_sv_co_forward(ZIVO_SV_MODULE_AVK, ZIVO_SV_AVK_A_CO_OPEN, &msg, sizeof(msg));
}

// Clearing codec_configured makes a start that comes without a new setconfig flush the old audio
// first.
static void bta_avk_co_audio_close(tBTA_AVK_HNDL hndl) {
  tBTA_AVK_CO_SRC *p_src = bta_avk_co_get_src(hndl);
  if (p_src != NULL) {
    p_src->codec_configured = FALSE;
    p_src->delay_owed = FALSE; /* a delay report still kept was the closed stream's */
  }
  bta_avk_co_rx_flush_for(p_src);
  zivo_sv_co_forward(ZIVO_SV_MODULE_AVK, ZIVO_SV_AVK_A_CO_CLOSE, NULL, 0);
}

static void bta_avk_co_audio_start(tBTA_AVK_HNDL hndl, tBTA_AVK_CODEC codec_type) {
  tBTA_AVK_CO_SRC *p_src = bta_avk_co_get_src(hndl);
  if (p_src == NULL)
    return;
  /* The first packet after a start always reports the protection state. */
  p_src->cp.cp_state_changed = TRUE;
  p_src->cp.cp_scmst_flag = ZIVO_AVK_CP_SCMS_NONE;
  // True after a close with no setconfig since: packets still queued belong to the earlier stream.
  if (codec_type == BTA_AVK_CODEC_SBC && !p_src->codec_configured) {
    bta_avk_co_rx_flush_for(p_src);
    p_src->codec_configured = TRUE;
  }
  tZIVO_SV_AVK_AA_CO_START_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.codec_type = codec_type;
  zivo_sv_co_forward(ZIVO_SV_MODULE_AVK, ZIVO_SV_AVK_A_CO_START, &msg, sizeof(msg));
}

// The flag is reset so that the next stream's header byte is compared with a fresh value.
static void bta_avk_co_audio_stop(tBTA_AVK_HNDL hndl) {
  tBTA_AVK_CO_SRC *p_src = bta_avk_co_get_src(hndl);
  if (p_src != NULL)
    p_src->cp.cp_scmst_flag = ZIVO_AVK_CP_SCMS_NONE;
  bta_avk_co_rx_flush_for(p_src);
  zivo_sv_co_forward(ZIVO_SV_MODULE_AVK, ZIVO_SV_AVK_A_CO_STOP, NULL, 0);
}

// Takes over the packet: each path either frees it or hands it to the media task, so the caller
// must not touch it afterwards.
static void bta_avk_co_audio_data(tBTA_AVK_HNDL hndl, BD_ADDR addr, tBTA_AVK_CODEC codec_type,
                                  BT_HDR *p_pkt, UINT32 timestamp, UINT16 seq_num, UINT8 m_pt) {
  tBTA_AVK_CO_SRC *p_src = bta_avk_co_get_src(hndl);
  if (p_src == NULL) {
    GKI_freebuf(p_pkt);
    return;
  }
  BD_ADDR streaming;
  BOOLEAN has = zivo_sv_avk_get_streaming_bda(streaming);
  if (!has || bdcmp(streaming, addr) != 0) {
    // Another device holds the stream. When nobody does, the sender becomes the streaming device
    // and this packet is still played.
    if (has) {
      APPL_TRACE_DEBUG("bta_avk_co_audio_data current data DROPPED!");
      GKI_freebuf(p_pkt);
      return;
    }
    APPL_TRACE_DEBUG("current streaming is null, now streaming %02X:%02X:%02X:%02X:%02X:%02X",
                     addr[0], addr[1], addr[2], addr[3], addr[4], addr[5]);
    zivo_sv_avk_new_device_streaming(addr, ZIVO_SUCCESS);
  }
  tBTA_AVK_CO_CP *p_cp = &p_src->cp;
  if (p_cp->enabled && p_cp->cp_id == ZIVO_AVK_CP_ID_SCMS) {
    // Without this check there would be no header byte to read, and the decrement below would wrap
    // the length.
    if (p_pkt->len == 0) {
      GKI_freebuf(p_pkt);
      return;
    }
    // The payload starts offset bytes after the BT_HDR. Taking the byte off moves no data: offset
    // 12 and length 101 become 13 and 100.
    UINT8 scms = *((UINT8 *)(p_pkt + 1) + p_pkt->offset);
    if (scms != p_cp->cp_scmst_flag) {
      p_cp->cp_scmst_flag = scms;
      p_cp->cp_state_changed = TRUE;
    }
    p_pkt->offset++;
    p_pkt->len--;
  }
  if (p_cp->cp_state_changed) {
    APPL_TRACE_DEBUG("flag = %d id = %d", p_cp->cp_scmst_flag, p_cp->cp_id);
    tZIVO_SV_AVK_AA_CO_CP_MSG msg;
    memset(&msg, 0, sizeof(msg));
    msg.id = p_cp->cp_id;
    msg.info = p_cp->cp_scmst_flag;
    zivo_sv_co_forward(ZIVO_SV_MODULE_AVK, ZIVO_SV_AVK_A_CO_CP, &msg, sizeof(msg));
    // Cleared once forwarded, so packets with the same header byte do not repeat the report.
    p_cp->cp_state_changed = FALSE;
  }
  if (codec_type == BTA_AVK_CODEC_SBC || codec_type == BTA_AVK_CODEC_VEND)
    zivo_media_aa_writebuf(p_pkt, timestamp, seq_num);
  else
    GKI_freebuf(p_pkt);
}

/* The delay report the service asks for once a configuration is accepted: kept while no buffer
 * carries it (the source waits for it), until posted or no longer wanted (the connection's
 * stream closed or it was configured anew). One per connection. */
static BOOLEAN bta_avk_co_post_delay(void *p_ctx) {
  tBTA_AVK_CO_SRC *p_src = (tBTA_AVK_CO_SRC *)p_ctx;
  if (!p_src->delay_owed)
    return TRUE;
  // The handle is the entry's position in the table. FALSE keeps the report for another try, while
  // TRUE ends it, whether it was sent or is no longer owed.
  if (BTA_AvkDelayReport((tBTA_AVK_HNDL)(p_src - bta_avk_co_src), p_src->delay) != BTA_SUCCESS)
    return FALSE;
  p_src->delay_owed = FALSE;
  return TRUE;
}

// Only a delay without error is reported to the source, and a newer value overwrites one still
// waiting; the server is told in both cases.
static void bta_avk_co_audio_delay(tBTA_AVK_HNDL hndl, UINT16 delay, UINT8 err) {
  tBTA_AVK_CO_SRC *p_src = bta_avk_co_get_src(hndl);
  if (err == 0 && p_src != NULL) {
    p_src->delay = delay;
    p_src->delay_owed = TRUE;
    btu_post_or_keep(bta_avk_co_post_delay, p_src);
  }
  tZIVO_SV_AVK_AA_CO_DELAY_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.hndl = hndl;
  msg.err = err;
  zivo_sv_co_forward(ZIVO_SV_MODULE_AVK, ZIVO_SV_AVK_A_CO_DELAY, &msg, sizeof(msg));
}

// The entries are matched by position, so their order must follow the members of
// tBTA_AVK_CO_FUNCTS.
const tBTA_AVK_CO_FUNCTS bta_avk_a2d_cos = {bta_avk_co_audio_init,      bta_avk_co_audio_disc_res,
                                            bta_avk_co_audio_getconfig, bta_avk_co_audio_setconfig,
                                            bta_avk_co_audio_open,      bta_avk_co_audio_close,
                                            bta_avk_co_audio_start,     bta_avk_co_audio_stop,
                                            bta_avk_co_audio_data,      bta_avk_co_audio_delay};

/* ---- relay hooks and queries ---- */

BOOLEAN bta_avk_co_should_relay_audio(void) {
  return zivo_sv_avk_should_relay_audio();
}

// With relaying off there is nothing to wait for, so the answer is TRUE. With it on, the source
// side must be streaming and have at least one packet queued.
BOOLEAN bta_avk_co_relay_audio_ready(void) {
  if (!zivo_sv_avk_is_relay_audio_enabled())
    return TRUE;
  if (!zivo_sv_av_is_streaming())
    return FALSE;
  if (zivo_txq_size() > 0)
    return TRUE;
  APPL_TRACE_DEBUG("bta_av_data_path() tx queue empty");
  return FALSE;
}

void bta_avk_co_media_aa_sbc_buf_cb(BT_HDR *p_pkt) {
  zivo_media_aa_enqueue_sbc_buf(p_pkt);
}

BOOLEAN bta_avk_co_cp_is_enabled(tBTA_AVK_HNDL hndl) {
  tBTA_AVK_CO_SRC *p_src = bta_avk_co_get_src(hndl);
  return p_src != NULL && p_src->cp.enabled;
}

// Searches the slots filled since idx was last reset, comparing the codec type in the element's
// third byte. A bad handle or no match gives 0.
UINT8 bta_avk_co_get_sep_info_idx(tBTA_AVK_HNDL hndl, tBTA_AVK_CODEC codec_type) {
  tBTA_AVK_CO_SRC *p_src = bta_avk_co_get_src(hndl);
  if (p_src == NULL)
    return 0;
  for (UINT8 i = 0; i < p_src->idx && i < BTA_AVK_CO_MAX_SEPS; i++)
    if (p_src->sep[i].codec_info[2] == codec_type)
      return p_src->sep[i].sep_idx;
  return 0;
}
