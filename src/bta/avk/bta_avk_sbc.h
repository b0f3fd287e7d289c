/* The audio sink's codec helpers: the choice of one configuration within a source's
 * capabilities (the sink's preference first, then a fixed fallback order), the check of a
 * configuration against the sink's capabilities, for SBC and for AAC; and, as the audio source
 * has them, the PCM up-sampler and the SBC media payload header. */
#ifndef BTA_AVK_SBC_H
#define BTA_AVK_SBC_H

#include "include/bt_types.h"
#include "stack/a2dp/a2d_api.h"

/* The up-sampler (output 16-bit stereo at dst_sps) and one conversion; see the source's. */
void bta_avk_sbc_init_up_sample(UINT32 src_sps, UINT32 dst_sps, UINT16 bits, UINT16 n_channels);
int bta_avk_sbc_up_sample(void *p_src, void *p_dst, UINT32 src_samples, UINT32 dst_samples,
                          UINT32 *p_ret);
/* 0 when the SBC configuration element lies within the capability element, else the A2DP
 * error of the first field that does not (0xC4, 0xC6, 0xDD, 0xC8, 0xCA, 0xCE, 0xCC). */
UINT8 bta_avk_sbc_cfg_in_cap(UINT8 *p_cfg, UINT8 *p_cap);
/* Rewrites the peer's SBC capability element in place into one configuration within the peer's
 * and the sink's (p_cap) capabilities: each field the preference's value when both take it,
 * else the first both take in the fallback order; 0, or the A2DP error of a field without a
 * common value. */
UINT8 bta_avk_sbc_cfg_for_cap(UINT8 *p_peer, UINT8 *p_cap, tA2D_SBC_CIE *p_pref);
/* The AAC counterparts: object type (0xD7), sampling frequency (0xC4), channels (0xC6) and
 * variable bit rate (0xD3). */
UINT8 bta_avk_m24_cfg_in_cap(UINT8 *p_cfg, UINT8 *p_cap);
UINT8 bta_avk_m24_cfg_for_cap(UINT8 *p_peer, UINT8 *p_cap, tA2D_M24_CIE *p_pref);
/* Prepends the one-byte SBC payload header (frame count) to a packet of frames. */
void bta_avk_sbc_bld_hdr(BT_HDR *p_buf, UINT16 fr_per_pkt);

#endif /* BTA_AVK_SBC_H */
