/* PCM sample-rate converter for SCO: any source rate, 8 or 16 bits, mono or stereo, down to the
 * 8000 samples/s, 16-bit mono PCM a CVSD link carries. One stream at a time (static state). */
#ifndef BTA_DM_SCO_H
#define BTA_DM_SCO_H

#include "include/bt_types.h"

/* Converts `src_frames` frames at `src_sps` into `p_dst`; returns the output samples. */
typedef INT32 (*PCONVERT_TO_BT_NOFILTER)(void *p_src, void *p_dst, UINT32 src_frames,
                                         UINT32 src_sps);
/* The same through the 25-tap low-pass filter, carrying the decimation accumulator and the
 * 192-byte overlap area from block to block. */
typedef INT32 (*PCONVERT_TO_BT_FILTERED)(UINT8 *p_src, void *p_dst, UINT32 src_frames,
                                         UINT32 src_sps, INT32 *p_cur_pos, UINT8 *p_overlap);

#define BTA_DM_PCM_OVERLAP_SIZE 192
/* Bytes of input kept across a block boundary (half the overlap area). */
#define BTA_DM_PCM_HALF_OVERLAP 96

typedef struct {
  UINT8 overlap_area[BTA_DM_PCM_OVERLAP_SIZE];
  UINT32 cur_pos;
  UINT32 src_sps;
  PCONVERT_TO_BT_FILTERED filter;
  PCONVERT_TO_BT_NOFILTER nofilter;
  UINT32 bits;
  UINT32 n_channels;
  UINT32 sample_size;
  UINT32 can_be_filtered;
  UINT32 divisor;
} tBTA_DM_PCM_RESAMPLE_CB;

extern tBTA_DM_PCM_RESAMPLE_CB bta_dm_pcm_cb;

/* The converters, per input format. */
INT32 Convert_8M_ToBT_NoFilter(void *p_src, void *p_dst, UINT32 frames, UINT32 sps);
INT32 Convert_16M_ToBT_NoFilter(void *p_src, void *p_dst, UINT32 frames, UINT32 sps);
INT32 Convert_8S_ToBT_NoFilter(void *p_src, void *p_dst, UINT32 frames, UINT32 sps);
INT32 Convert_16S_ToBT_NoFilter(void *p_src, void *p_dst, UINT32 frames, UINT32 sps);
INT32 Convert_8M_ToBT_Filtered(UINT8 *p_src, void *p_dst, UINT32 frames, UINT32 sps,
                               INT32 *p_cur_pos, UINT8 *p_overlap);
INT32 Convert_16M_ToBT_Filtered(UINT8 *p_src, void *p_dst, UINT32 frames, UINT32 sps,
                                INT32 *p_cur_pos, UINT8 *p_overlap);
INT32 Convert_8S_ToBT_Filtered(UINT8 *p_src, void *p_dst, UINT32 frames, UINT32 sps,
                               INT32 *p_cur_pos, UINT8 *p_overlap);
INT32 Convert_16S_ToBT_Filtered(UINT8 *p_src, void *p_dst, UINT32 frames, UINT32 sps,
                                INT32 *p_cur_pos, UINT8 *p_overlap);

/* Starts a stream: `bits` 8 (unsigned, 128 = zero) or else 16 (signed, host order);
 * `n_channels` 1 mono, else stereo (left then right). */
void BTA_DmPcmInitSamples(UINT32 src_sps, UINT32 bits, UINT32 n_channels);
/* Converts the next block of `in_bytes` bytes; returns the bytes written to `p_dst` (room for
 * frames * 8000 / rate + 1 samples). Blocks of the filtered rates (44100, 22050, 11025) must
 * hold at least 96 bytes: a shorter one gives nothing. A trailing partial frame is ignored. */
INT32 BTA_DmPcmResample(void *p_src, UINT32 in_bytes, void *p_dst);

#endif /* BTA_DM_SCO_H */
