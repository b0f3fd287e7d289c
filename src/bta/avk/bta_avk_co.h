/* The audio sink service's call-outs (the platform's codec policy and media sink) and the
 * call-ins by which they answer. The call-outs run in the stack task. */
#ifndef BTA_AVK_CO_H
#define BTA_AVK_CO_H

#include "bta/avk/bta_avk_api.h"

typedef BOOLEAN(tBTA_AVK_CO_INIT)(tBTA_AVK_HNDL hndl, tBTA_AVK_CODEC *p_codec_type,
                                  UINT8 *p_codec_info, UINT8 *p_num_protect,
                                  UINT8 *p_protect_info, UINT8 index);
typedef void(tBTA_AVK_CO_DISC_RES)(tBTA_AVK_HNDL hndl, UINT8 num_seps, UINT8 num_src,
                                   BD_ADDR addr);
typedef UINT8(tBTA_AVK_CO_GETCFG)(tBTA_AVK_HNDL hndl, tBTA_AVK_CODEC codec_type,
                                  UINT8 *p_codec_info, UINT8 *p_sep_info_idx, UINT8 seid,
                                  UINT8 *p_num_protect, UINT8 *p_protect_info);
typedef void(tBTA_AVK_CO_SETCFG)(tBTA_AVK_HNDL hndl, tBTA_AVK_CODEC codec_type,
                                 UINT8 *p_codec_info, UINT8 seid, BD_ADDR addr,
                                 UINT8 num_protect, UINT8 *p_protect_info);
typedef void(tBTA_AVK_CO_OPEN)(tBTA_AVK_HNDL hndl, tBTA_AVK_CODEC codec_type,
                               UINT8 *p_codec_info, UINT16 mtu);
typedef void(tBTA_AVK_CO_CLOSE)(tBTA_AVK_HNDL hndl);
typedef void(tBTA_AVK_CO_START)(tBTA_AVK_HNDL hndl, tBTA_AVK_CODEC codec_type);
typedef void(tBTA_AVK_CO_STOP)(tBTA_AVK_HNDL hndl);
typedef void(tBTA_AVK_CO_DATA)(tBTA_AVK_HNDL hndl, BD_ADDR addr, tBTA_AVK_CODEC codec_type,
                               BT_HDR *p_pkt, UINT32 timestamp, UINT16 seq_num, UINT8 m_pt);
typedef void(tBTA_AVK_CO_DELAY)(tBTA_AVK_HNDL hndl, UINT16 delay, UINT8 err);

typedef struct {
  tBTA_AVK_CO_INIT *init;
  tBTA_AVK_CO_DISC_RES *disc_res;
  tBTA_AVK_CO_GETCFG *getcfg;
  tBTA_AVK_CO_SETCFG *setcfg;
  tBTA_AVK_CO_OPEN *open;
  tBTA_AVK_CO_CLOSE *close;
  tBTA_AVK_CO_START *start;
  tBTA_AVK_CO_STOP *stop;
  tBTA_AVK_CO_DATA *data;
  tBTA_AVK_CO_DELAY *delay;
} tBTA_AVK_CO_FUNCTS;

/* The platform's table (server/call-out/bta_avk_co.cc). */
extern const tBTA_AVK_CO_FUNCTS bta_avk_a2d_cos;

/* Call-ins: the answer to a configuration (err_code 0 accepts; otherwise the A2DP or AVDTP
 * error and its service category), and the SCMS-T header of sent media. */
void bta_avk_ci_setconfig(tBTA_AVK_HNDL hndl, UINT8 err_code, UINT8 category, BD_ADDR bd_addr);
void bta_avk_ci_cp_scms(tBTA_AVK_HNDL hndl, BOOLEAN enable, UINT8 scms_hdr);

/* Relay hooks of the call-outs. */
BOOLEAN bta_avk_co_should_relay_audio(void);
BOOLEAN bta_avk_co_relay_audio_ready(void);
void bta_avk_co_media_aa_sbc_buf_cb(BT_HDR *p_pkt);
BOOLEAN bta_avk_co_cp_is_enabled(tBTA_AVK_HNDL hndl);
UINT8 bta_avk_co_get_sep_info_idx(tBTA_AVK_HNDL hndl, tBTA_AVK_CODEC codec_type);

#endif /* BTA_AVK_CO_H */
