/* The audio source service's call-outs (the platform side: which end points to offer, the
 * configuration of each peer, the next media buffer) and the call-ins that answer them. */
#ifndef BTA_AV_CO_H
#define BTA_AV_CO_H

#include "bta/av/bta_av_api.h"

/* Results of the get-configuration call-out. */
#define BTA_AV_CO_CFG_OK 0
#define BTA_AV_CO_CFG_FAIL 10 /* no configuration (yet) */

/* Codec information the lite stack is given. */
typedef struct {
  tBTA_AV_CODEC codec_type;
  /* Sized like the codec_info of a reconfigure message, AVDT_CODEC_SIZE bytes. */
  UINT8 codec_info[AVDT_CODEC_SIZE];
  UINT16 bit_rate;
  UINT16 bit_rate_busy;
  UINT16 bit_rate_swampd;
  UINT8 busy_level;
} tBTA_AV_AUDIO_CODEC_INFO;

/* Takes an index instead of a stream handle, so the answer cannot depend on a peer; the codec and
   protection data come back through the pointers. */
typedef BOOLEAN(tBTA_AV_CO_INIT)(tBTA_AV_CODEC *p_codec_type, UINT8 *p_codec_info,
                                 UINT8 *p_num_protect, UINT8 *p_protect_info, UINT8 index);
typedef void(tBTA_AV_CO_DISC_RES)(tBTA_AV_HNDL hndl, UINT8 num_seps, UINT8 num_snk,
                                  BD_ADDR addr);
/* Returns a BTA_AV_CO_CFG_ value. A failure can mean only that no configuration exists yet, so it
   need not be final for the stream. */
typedef UINT8(tBTA_AV_CO_GETCFG)(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type, UINT8 *p_codec_info,
                                 UINT8 *p_sep_info_idx, UINT8 seid, UINT8 *p_num_protect,
                                 UINT8 *p_protect_info);
/* Returns nothing: the platform gives its verdict through bta_av_ci_setconfig, so the peer's
   configuration stays unanswered until that call-in. */
typedef void(tBTA_AV_CO_SETCFG)(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type, UINT8 *p_codec_info,
                                UINT8 seid, BD_ADDR addr, UINT8 num_protect,
                                UINT8 *p_protect_info);
typedef void(tBTA_AV_CO_OPEN)(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type, UINT8 *p_codec_info,
                              UINT16 mtu);
typedef void(tBTA_AV_CO_CLOSE)(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type, UINT16 mtu);
/* Sets *p_no_rtp_hdr to tell the caller whether media packets go out without the RTP header. The
   leave to start is a separate call-in, bta_av_ci_startok. */
typedef void(tBTA_AV_CO_START)(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type, UINT8 *p_codec_info,
                               BOOLEAN *p_no_rtp_hdr);
typedef void(tBTA_AV_CO_STOP)(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type);
/* Gets the codec type but no handle, so the platform cannot tell which stream is asking; length
   and timestamp come back through the pointers. */
typedef void *(tBTA_AV_CO_DATAPATH)(tBTA_AV_CODEC codec_type, UINT32 *p_len,
                                    UINT32 *p_timestamp);
/* AVDTP counts a reported delay in tenths of a millisecond: 1500 in a report means 150 ms. */
typedef void(tBTA_AV_CO_DELAY)(tBTA_AV_HNDL hndl, UINT16 delay);
typedef UINT8(tBTA_AV_CO_CP_FN)(tBTA_AV_HNDL hndl, UINT8 *p_num_protect, UINT8 *p_protect_info);

/* One table per media type, slots in this order. */
typedef struct {
  /* The typedefs above name function types, not pointers, hence the star on each slot. No two
     slots share a signature, so in C++ a function put in the wrong slot does not compile; a
     misplaced NULL would. */
  tBTA_AV_CO_INIT *init;
  tBTA_AV_CO_DISC_RES *disc_res;
  tBTA_AV_CO_GETCFG *getcfg;
  tBTA_AV_CO_SETCFG *setcfg;
  tBTA_AV_CO_OPEN *open;
  tBTA_AV_CO_CLOSE *close;
  tBTA_AV_CO_START *start;
  tBTA_AV_CO_STOP *stop;
  tBTA_AV_CO_DATAPATH *data;
  tBTA_AV_CO_DELAY *delay;
  tBTA_AV_CO_CP_FN *cp;
} tBTA_AV_CO_FUNCTS;

/* A stream block reaches its table through p_cos, which lets the same stream code serve audio and
   video. */
extern const tBTA_AV_CO_FUNCTS bta_av_a2d_cos;
extern const tBTA_AV_CO_FUNCTS bta_av_vdp_cos;

/* Audio call-outs. */
BOOLEAN bta_av_co_audio_init(tBTA_AV_CODEC *p_codec_type, UINT8 *p_codec_info,
                             UINT8 *p_num_protect, UINT8 *p_protect_info, UINT8 index);
void bta_av_co_audio_disc_res(tBTA_AV_HNDL hndl, UINT8 num_seps, UINT8 num_snk, BD_ADDR addr);
UINT8 bta_av_co_audio_getconfig(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type, UINT8 *p_codec_info,
                                UINT8 *p_sep_info_idx, UINT8 seid, UINT8 *p_num_protect,
                                UINT8 *p_protect_info);
void bta_av_co_audio_setconfig(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type, UINT8 *p_codec_info,
                               UINT8 seid, BD_ADDR addr, UINT8 num_protect, UINT8 *p_protect_info);
void bta_av_co_audio_open(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type, UINT8 *p_codec_info,
                          UINT16 mtu);
void bta_av_co_audio_close(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type, UINT16 mtu);
void bta_av_co_audio_start(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type, UINT8 *p_codec_info,
                           BOOLEAN *p_no_rtp_hdr);
void bta_av_co_audio_stop(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type);
/* Fits the data slot despite its different name. */
void *bta_av_co_audio_src_data_path(tBTA_AV_CODEC codec_type, UINT32 *p_len, UINT32 *p_timestamp);
void bta_av_co_audio_delay(tBTA_AV_HNDL hndl, UINT16 delay);
UINT8 bta_av_co_audio_cp(tBTA_AV_HNDL hndl, UINT8 *p_num_protect, UINT8 *p_protect_info);
/* This function and the three after it match no slot of tBTA_AV_CO_FUNCTS, so they are called by
   name and not through p_cos. */
void bta_av_co_audio_drop(tBTA_AV_HNDL hndl);
void bta_av_co_audio_starting(tBTA_AV_HNDL hndl);
void bta_av_co_audio_getcodec(tBTA_AV_HNDL hndl, tBTA_AV_AUDIO_CODEC_INFO *p_info);
void bta_av_co_update_ai_state(UINT8 from, UINT8 to);

/* Video call-outs. */
BOOLEAN bta_av_co_video_init(tBTA_AV_CODEC *p_codec_type, UINT8 *p_codec_info,
                             UINT8 *p_num_protect, UINT8 *p_protect_info, UINT8 index);
/* Takes the AVDTP handle, not the tBTA_AV_HNDL of the other call-outs; both are small integers, so
   a mix-up is easy to miss. */
void bta_av_co_video_report_conn(BOOLEAN open, UINT8 avdt_handle);
void bta_av_co_video_report_rr(UINT32 packet_lost);

/* Call-ins. */
void bta_av_ci_src_data_ready(tBTA_AV_CHNL chnl);
/* The answer to setcfg. On a refusal, err_code and category are what an AVDTP configuration reject
   carries; p_seid points to num_seid entries. */
void bta_av_ci_setconfig(tBTA_AV_HNDL hndl, UINT8 err_code, UINT8 category, UINT8 num_seid,
                         UINT8 *p_seid, BOOLEAN recfg_needed);
void bta_av_ci_startok(tBTA_AV_HNDL hndl);
/* Each of these three answers has its own key per stream: for handle 0x41 the low parts are 0x141
   for this one, 0x241 for the configuration and 0x341 for the start, so they are told apart while
   kept. */
void bta_av_ci_cp_scms(tBTA_AV_HNDL hndl, BOOLEAN enable, UINT8 scms_hdr);

#endif /* BTA_AV_CO_H */
