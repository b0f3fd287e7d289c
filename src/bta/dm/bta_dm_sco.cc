/* PCM sample-rate converter for SCO. The three rates 44100, 22050 and 11025 are low-pass
 * filtered (25 symmetric taps) while decimating; any other rate is only decimated. The filtered
 * path keeps the last 96 bytes of each block so that the taps around a block boundary see the
 * neighbouring block: every input frame is visited once, in order, whatever the block sizes. */
#include "bta/dm/bta_dm_sco.h"

#include <string.h>

tBTA_DM_PCM_RESAMPLE_CB bta_dm_pcm_cb;

namespace {

constexpr INT32 kBtSps = 8000;
constexpr INT32 kFilterDiv = 30000;
constexpr int kTaps = 12; /* taps on each side of the centre */

/* One input frame as a signed 16-bit value, per input format. */
struct Fmt8M {
  static constexpr UINT32 kBytes = 1;
  static INT32 at(const UINT8 *p, INT32 i) { return ((INT32)p[i] - 128) * 256; }
};
struct Fmt16M {
  static constexpr UINT32 kBytes = 2;
  static INT32 at(const UINT8 *p, INT32 i) {
    INT16 s;
    memcpy(&s, p + i * 2, 2);
    return s;
  }
};
struct Fmt8S {
  static constexpr UINT32 kBytes = 2;
  static INT32 at(const UINT8 *p, INT32 i) {
    return (((INT32)p[i * 2] - 128) + ((INT32)p[i * 2 + 1] - 128)) * 128;
  }
};
struct Fmt16S {
  static constexpr UINT32 kBytes = 4;
  static INT32 at(const UINT8 *p, INT32 i) {
    INT16 s[2];
    memcpy(s, p + i * 4, 4);
    return (s[0] >> 1) + (s[1] >> 1);
  }
};

/* Filter taps by rate; the sign and group of each tap follow the rate's table: each group's sum
 * is divided by 30000 on its own and the quotients are combined. */
struct Rate44 {
  static INT32 filter(const INT32 *s) { /* s[k] = x[c - k] + x[c + k], s[0] = x[c] */
    INT32 a = 1587 * s[0] + 1522 * s[1] + 1337 * s[2] + 1058 * s[3];
    INT32 b = 725 * s[4] + 384 * s[5] + 79 * s[6];
    INT32 c = 156 * s[7] + 298 * s[8] + 345 * s[9];
    INT32 d = 306 * s[10] + 207 * s[11] + 78 * s[12];
    return a / kFilterDiv + b / kFilterDiv - c / kFilterDiv - d / kFilterDiv;
  }
};
struct Rate22 {
  static INT32 filter(const INT32 *s) {
    INT32 a = 2993 * s[0] + 2568 * s[1] + 1509 * s[2] + 331 * s[3];
    INT32 b = 454 * s[4] + 620 * s[5] + 305 * s[6];
    INT32 c = 127 * s[7] + 350 * s[8] + 265 * s[9] + 6 * s[10];
    INT32 d = 201 * s[11];
    return a / kFilterDiv - b / kFilterDiv + c / kFilterDiv - d / kFilterDiv;
  }
};
struct Rate11 {
  static INT32 filter(const INT32 *s) {
    INT32 a = 6349 * s[0] + 2874 * s[1] - 1148 * s[2] - 287 * s[3] + 675 * s[4] - 258 * s[5] -
              206 * s[6] + 266 * s[7];
    return a / kFilterDiv;
  }
};

/* Output for the frame at `pos` (centre pos - 1) of `p`. */
template <class F, class R>
INT16 filtered_sample(const UINT8 *p, INT32 pos) {
  INT32 c = pos - 1;
  INT32 s[kTaps + 1];
  s[0] = F::at(p, c);
  for (int k = 1; k <= kTaps; k++)
    s[k] = F::at(p, c - k) + F::at(p, c + k);
  return (INT16)R::filter(s);
}

/* Walks frames [first, last] of `p`, producing a filtered sample where the accumulator
 * falls below zero. */
template <class F, class R>
INT16 *filter_walk(const UINT8 *p, INT32 first, INT32 last, UINT32 src_sps, INT32 *p_acc,
                   INT16 *p_out) {
  INT32 acc = *p_acc;
  for (INT32 pos = first; pos <= last; pos++) {
    acc -= kBtSps;
    if (acc < 0) {
      *p_out++ = filtered_sample<F, R>(p, pos);
      acc += (INT32)src_sps;
    }
  }
  *p_acc = acc;
  return p_out;
}

template <class F, class R>
INT32 convert_filtered(UINT8 *p_src, void *p_dst, UINT32 src_frames, UINT32 src_sps,
                       INT32 *p_cur_pos, UINT8 *p_overlap) {
  constexpr INT32 h = BTA_DM_PCM_HALF_OVERLAP / F::kBytes; /* frames in 96 bytes */
  INT32 n = (INT32)src_frames;
  if (n < h)
    return 0;
  INT16 *p_out = (INT16 *)p_dst;
  INT16 *p_start = p_out;
  memcpy(p_overlap + BTA_DM_PCM_HALF_OVERLAP, p_src, BTA_DM_PCM_HALF_OVERLAP);
  p_out = filter_walk<F, R>(p_overlap, h / 2 + 1, 3 * h / 2, src_sps, p_cur_pos, p_out);
  p_out = filter_walk<F, R>(p_src, h / 2 + 1, n - h / 2, src_sps, p_cur_pos, p_out);
  memcpy(p_overlap, p_src + (size_t)n * F::kBytes - BTA_DM_PCM_HALF_OVERLAP,
         BTA_DM_PCM_HALF_OVERLAP);
  return (INT32)(p_out - p_start);
}

template <class F>
INT32 convert_nofilter(void *p_src, void *p_dst, UINT32 src_frames, UINT32 src_sps) {
  const UINT8 *p = (const UINT8 *)p_src;
  INT16 *p_out = (INT16 *)p_dst;
  /* 64 bits: below 8000 samples/s the accumulator only falls. */
  INT64 acc = src_sps / 2;
  INT32 count = 0;
  for (UINT32 i = 0; i < src_frames; i++) {
    acc -= kBtSps;
    if (acc < 0) {
      p_out[count++] = (INT16)F::at(p, (INT32)i);
      acc += src_sps;
    }
  }
  return count;
}

/* The filtered converter of one format, unrolled per rate. */
template <class F>
INT32 convert_filtered_rate(UINT8 *p_src, void *p_dst, UINT32 frames, UINT32 sps,
                            INT32 *p_cur_pos, UINT8 *p_overlap) {
  if (sps == 44100)
    return convert_filtered<F, Rate44>(p_src, p_dst, frames, sps, p_cur_pos, p_overlap);
  if (sps == 22050)
    return convert_filtered<F, Rate22>(p_src, p_dst, frames, sps, p_cur_pos, p_overlap);
  return convert_filtered<F, Rate11>(p_src, p_dst, frames, sps, p_cur_pos, p_overlap);
}

} // namespace

/* The named converters, one per input format. */
INT32 Convert_8M_ToBT_NoFilter(void *p_src, void *p_dst, UINT32 frames, UINT32 sps) {
  return convert_nofilter<Fmt8M>(p_src, p_dst, frames, sps);
}
INT32 Convert_16M_ToBT_NoFilter(void *p_src, void *p_dst, UINT32 frames, UINT32 sps) {
  return convert_nofilter<Fmt16M>(p_src, p_dst, frames, sps);
}
INT32 Convert_8S_ToBT_NoFilter(void *p_src, void *p_dst, UINT32 frames, UINT32 sps) {
  return convert_nofilter<Fmt8S>(p_src, p_dst, frames, sps);
}
INT32 Convert_16S_ToBT_NoFilter(void *p_src, void *p_dst, UINT32 frames, UINT32 sps) {
  return convert_nofilter<Fmt16S>(p_src, p_dst, frames, sps);
}
INT32 Convert_8M_ToBT_Filtered(UINT8 *p_src, void *p_dst, UINT32 frames, UINT32 sps,
                               INT32 *p_cur_pos, UINT8 *p_overlap) {
  return convert_filtered_rate<Fmt8M>(p_src, p_dst, frames, sps, p_cur_pos, p_overlap);
}
INT32 Convert_16M_ToBT_Filtered(UINT8 *p_src, void *p_dst, UINT32 frames, UINT32 sps,
                                INT32 *p_cur_pos, UINT8 *p_overlap) {
  return convert_filtered_rate<Fmt16M>(p_src, p_dst, frames, sps, p_cur_pos, p_overlap);
}
INT32 Convert_8S_ToBT_Filtered(UINT8 *p_src, void *p_dst, UINT32 frames, UINT32 sps,
                               INT32 *p_cur_pos, UINT8 *p_overlap) {
  return convert_filtered_rate<Fmt8S>(p_src, p_dst, frames, sps, p_cur_pos, p_overlap);
}
INT32 Convert_16S_ToBT_Filtered(UINT8 *p_src, void *p_dst, UINT32 frames, UINT32 sps,
                                INT32 *p_cur_pos, UINT8 *p_overlap) {
  return convert_filtered_rate<Fmt16S>(p_src, p_dst, frames, sps, p_cur_pos, p_overlap);
}

void BTA_DmPcmInitSamples(UINT32 src_sps, UINT32 bits, UINT32 n_channels) {
  tBTA_DM_PCM_RESAMPLE_CB *p_cb = &bta_dm_pcm_cb;
  memset(p_cb, 0, sizeof(*p_cb));
  p_cb->cur_pos = src_sps / 2;
  p_cb->src_sps = src_sps;
  p_cb->bits = bits;
  p_cb->n_channels = n_channels;
  p_cb->sample_size = 2;
  p_cb->can_be_filtered = (src_sps == 44100 || src_sps == 22050 || src_sps == 11025);

  if (n_channels == 1) {
    if (bits == 8) {
      p_cb->nofilter = Convert_8M_ToBT_NoFilter;
      p_cb->filter = Convert_8M_ToBT_Filtered;
      p_cb->divisor = 1;
    } else {
      p_cb->nofilter = Convert_16M_ToBT_NoFilter;
      p_cb->filter = Convert_16M_ToBT_Filtered;
      p_cb->divisor = 2;
    }
  } else {
    if (bits == 8) {
      p_cb->nofilter = Convert_8S_ToBT_NoFilter;
      p_cb->filter = Convert_8S_ToBT_Filtered;
      p_cb->divisor = 2;
    } else {
      p_cb->nofilter = Convert_16S_ToBT_NoFilter;
      p_cb->filter = Convert_16S_ToBT_Filtered;
      p_cb->divisor = 4;
    }
  }
}

INT32 BTA_DmPcmResample(void *p_src, UINT32 in_bytes, void *p_dst) {
  tBTA_DM_PCM_RESAMPLE_CB *p_cb = &bta_dm_pcm_cb;
  if (p_cb->divisor == 0 || p_cb->src_sps == 0)
    return 0;
  UINT32 frames = in_bytes / p_cb->divisor;
  INT32 samples;
  if (p_cb->can_be_filtered) {
    INT32 cur_pos = (INT32)p_cb->cur_pos;
    samples = p_cb->filter((UINT8 *)p_src, p_dst, frames, p_cb->src_sps, &cur_pos,
                           p_cb->overlap_area);
    p_cb->cur_pos = (UINT32)cur_pos;
  } else {
    samples = p_cb->nofilter(p_src, p_dst, frames, p_cb->src_sps);
  }
  return samples * (INT32)p_cb->sample_size;
}
