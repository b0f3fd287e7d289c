/* SBC helpers of the audio source: the PCM up-sampler the media task feeds the encoder with,
 * the check of an SBC configuration against capabilities, the narrowing of a peer's
 * capabilities to one configuration, and the media payload header. */
#ifndef BTA_AV_SBC_H
#define BTA_AV_SBC_H

#include "include/bt_types.h"
#include "stack/a2dp/a2d_api.h"

/* Sets the up-sampler for a source format; the output is 16-bit stereo at dst_sps. */
void bta_av_sbc_init_up_sample(UINT32 src_sps, UINT32 dst_sps, UINT16 bits, UINT16 n_channels);
/* Converts src_samples bytes of source into at most dst_samples bytes of output; returns the
 * bytes written and stores the source bytes consumed in *p_ret. */
int bta_av_sbc_up_sample(void *p_src, void *p_dst, UINT32 src_samples, UINT32 dst_samples,
                         UINT32 *p_ret);
/* 0 when the configuration element lies within the capability element, else the A2DP error. */
UINT8 bta_av_sbc_cfg_in_cap(UINT8 *p_cfg, UINT8 *p_cap);
/* Rewrites the peer's capability element into the one configuration of the preference. */
UINT8 bta_av_sbc_cfg_for_cap(UINT8 *p_peer, UINT8 *p_cap, tA2D_SBC_CIE *p_pref);
/* Prepends the one-byte SBC payload header (frame count) to a packet of frames. */
void bta_av_sbc_bld_hdr(BT_HDR *p_buf, UINT16 fr_per_pkt);

#endif /* BTA_AV_SBC_H */
