/* SBC analysis filter bank of the encoder: the input history of each channel, the windowing
 * with the prototype filter and the matrixing into subband samples (scaled by 2^14). */
#include <string.h>

#include "embdrv/sbc/sbc_encoder.h"
#include "embdrv/sbc/sbc_tables.h"

void SbcAnalysisInit(SBC_ENC_PARAMS *p) {
  memset(p->s32X, 0, sizeof(p->s32X));
  memset(p->s32LRDiff, 0, sizeof(p->s32LRDiff));
  memset(p->s32LRSum, 0, sizeof(p->s32LRSum));
  p->ShiftCounter = 0;
}

/* The matrixing S[k] = 1/2 * sum_i cos((k + 1/2)(i - nsb/2) pi / nsb) * Y[i], i = 0 .. 2nsb-1.
 * The cosine is even around i = nsb/2 and odd around i = 5nsb/2 (and 0 at i = 3nsb/2), so the
 * 2nsb inputs fold to nsb values: a[0] = Y[nsb/2], a[t] = Y[nsb/2 + t] + Y[nsb/2 - t] for
 * t <= nsb/2 and a[t] = Y[nsb/2 + t] - Y[5nsb/2 - t] above. What is left,
 * sum_t cos((2k + 1) t pi / (2nsb)) * a[t], is split into its even and odd t halves
 * (S[k] = E[k] + O[k], S[nsb-1-k] = E[k] - O[k]) with the cosines scaled by 2^15. */
__attribute__((always_inline)) static inline void sbc_fast_idct4(const SINT32 *y, SINT32 *out) {
  const SINT64 a0 = y[2], a1 = (SINT64)y[3] + y[1], a2 = (SINT64)y[4] + y[0];
  const SINT64 a3 = (SINT64)y[5] - y[7];
  const SINT64 e0 = a0 * 32768 + a2 * 23170, e1 = a0 * 32768 - a2 * 23170;
  const SINT64 o0 = a1 * 30274 + a3 * 12540, o1 = a1 * 12540 - a3 * 30274;
  /* >> 16: the 2^15 of the cosines and the factor 1/2 */
  out[0] = (SINT32)((e0 + o0) >> 16);
  out[3] = (SINT32)((e0 - o0) >> 16);
  out[1] = (SINT32)((e1 + o1) >> 16);
  out[2] = (SINT32)((e1 - o1) >> 16);
}

__attribute__((always_inline)) static inline void sbc_fast_idct8(const SINT32 *y, SINT32 *out) {
  const SINT64 a0 = y[4], a1 = (SINT64)y[5] + y[3], a2 = (SINT64)y[6] + y[2];
  const SINT64 a3 = (SINT64)y[7] + y[1], a4 = (SINT64)y[8] + y[0];
  const SINT64 a5 = (SINT64)y[9] - y[15], a6 = (SINT64)y[10] - y[14], a7 = (SINT64)y[11] - y[13];
  const SINT64 eep = a0 * 32768 + a4 * 23170, eem = a0 * 32768 - a4 * 23170;
  const SINT64 eo0 = a2 * 30274 + a6 * 12540, eo1 = a2 * 12540 - a6 * 30274;
  const SINT64 e0 = eep + eo0, e1 = eem + eo1, e2 = eem - eo1, e3 = eep - eo0;
  /* Odd half, O[k] = sum over t = 1, 3, 5, 7 of cos((2k + 1) t pi / 16) * a[t], factored to
   * 12 products with c_n = cos(n pi / 16): the sums of pairs carry the shared parts. */
  const SINT64 z1 = a7 + a1, z2 = a5 + a3, z3 = a7 + a3, z4 = a5 + a1;
  const SINT64 z5 = (z3 + z4) * 27246;             /* c3 */
  const SINT64 p1 = z1 * -20853, p2 = z2 * -59384; /* c7 - c3, -c1 - c3 */
  const SINT64 p3 = z3 * -45451 + z5;              /* -c3 - c5 */
  const SINT64 p4 = z4 * -9041 + z5;               /* c5 - c3 */
  const SINT64 o3 = a7 * 6919 + p1 + p3;           /* -c1 + c3 + c5 - c7 */
  const SINT64 o2 = a5 * 47572 + p2 + p4;          /* c1 + c3 - c5 + c7 */
  const SINT64 o1 = a3 * 71196 + p2 + p3;          /* c1 + c3 + c5 - c7 */
  const SINT64 o0 = a1 * 34786 + p1 + p4;          /* c1 + c3 - c5 - c7 */
  out[0] = (SINT32)((e0 + o0) >> 16);
  out[7] = (SINT32)((e0 - o0) >> 16);
  out[1] = (SINT32)((e1 + o1) >> 16);
  out[6] = (SINT32)((e1 - o1) >> 16);
  out[2] = (SINT32)((e2 + o2) >> 16);
  out[5] = (SINT32)((e2 - o2) >> 16);
  out[3] = (SINT32)((e3 + o3) >> 16);
  out[4] = (SINT32)((e3 - o3) >> 16);
}

template <int M>
__attribute__((always_inline)) static inline void sbc_fast_idct(const SINT32 *y, SINT32 *out) {
  if (M == 4)
    sbc_fast_idct4(y, out);
  else
    sbc_fast_idct8(y, out);
}

void SBC_FastIDCT4(const SINT32 *y, SINT32 *out) {
  sbc_fast_idct<4>(y, out);
}
void SBC_FastIDCT8(const SINT32 *y, SINT32 *out) {
  sbc_fast_idct<8>(y, out);
}

/* All blocks of one frame. Each channel's history area holds its newest samples first: a
 * block's nsb samples are written just below the previous ones (newest lowest), and the
 * filter window X[0 .. 10nsb-1] starts at the write position. When the write position would
 * leave the area, the newest 9nsb samples are copied back to its top. */
template <int M, int nch>
static void sbc_analysis(SBC_ENC_PARAMS *p, const SINT16 *proto) {
  const int nblk = p->s16NumOfBlocks;
  constexpr int area = 224 / nch;
  constexpr int W = 10 * M;
  const SINT16 *pcm = p->ps16NextPcmBuffer;

  /* The frame's samples per channel, each block's newest first, as they go into the
   * history; copying them as whole blocks lets the windowing load them back at once. */
  SINT16 rev[SBC_MAX_NUM_OF_CHANNELS][SBC_MAX_NUM_OF_BLOCKS * M];
  for (int blk = 0; blk < nblk; blk++)
    for (int n = 0; n < M; n++)
      for (int ch = 0; ch < nch; ch++)
        rev[ch][blk * M + M - 1 - n] = pcm[(blk * M + n) * nch + ch];

  for (int blk = 0; blk < nblk; blk++) {
    if (p->ShiftCounter + M > p->EncMaxShiftCounter) {
      const int old_start = area - W - p->ShiftCounter;
      for (int ch = 0; ch < nch; ch++) {
        /* The two ranges overlap; a fixed-size copy through a buffer stays inline. */
        SINT16 *x = &p->s16X[ch * area];
        SINT16 keep[W - M];
        memcpy(keep, &x[old_start], sizeof(keep));
        memcpy(&x[area - (W - M)], keep, sizeof(keep));
      }
      p->ShiftCounter = 0;
    } else {
      p->ShiftCounter = (SINT16)(p->ShiftCounter + M);
    }
    const int start = area - W - p->ShiftCounter;

    for (int ch = 0; ch < nch; ch++) {
      SINT16 *x = &p->s16X[ch * area + start];
      memcpy(x, &rev[ch][blk * M], M * sizeof(SINT16));

      SINT32 y[2 * M];
      for (int i = 0; i < 2 * M; i++)
        y[i] = (SINT32)proto[i] * x[i] + (SINT32)proto[i + 2 * M] * x[i + 2 * M] +
               (SINT32)proto[i + 4 * M] * x[i + 4 * M] + (SINT32)proto[i + 6 * M] * x[i + 6 * M] +
               (SINT32)proto[i + 8 * M] * x[i + 8 * M];
      sbc_fast_idct<M>(y, &p->s32SbBuffer[(blk * nch + ch) * M]);
    }
  }
  pcm += nblk * M * nch;
  p->ps16NextPcmBuffer = (SINT16 *)pcm;
}

void SbcAnalysisFilter4(SBC_ENC_PARAMS *p) {
  if (p->s16NumOfChannels == 1)
    sbc_analysis<4, 1>(p, sbc_proto_4);
  else
    sbc_analysis<4, 2>(p, sbc_proto_4);
}

void SbcAnalysisFilter8(SBC_ENC_PARAMS *p) {
  if (p->s16NumOfChannels == 1)
    sbc_analysis<8, 1>(p, sbc_proto_8);
  else
    sbc_analysis<8, 2>(p, sbc_proto_8);
}
