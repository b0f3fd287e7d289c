/* SBC analysis filter bank of the encoder: the input history of each channel, and the
 * windowing with the prototype filter and the matrixing into subband samples (scaled by 2^14)
 * done together by one set of weights. */
#include <string.h>

#include "embdrv/sbc/sbc_encoder.h"
#include "embdrv/sbc/sbc_tables.h"

void SbcAnalysisInit(SBC_ENC_PARAMS *p) {
  memset(p->s32X, 0, sizeof(p->s32X));
  memset(p->s32LRDiff, 0, sizeof(p->s32LRDiff));
  memset(p->s32LRSum, 0, sizeof(p->s32LRSum));
  p->ShiftCounter = 0;
}

/* The matrixing on its own, from the windowed partial sums Y (s32DCTY) of one block and channel;
 * the filter below folds it into its weights instead.
 * S[k] = 1/2 * sum_i cos((k + 1/2)(i - nsb/2) pi / nsb) * Y[i], i = 0 .. 2nsb-1.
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

/* The weighted sums of one block and channel, as plain multiply-accumulate loops with one
 * accumulator per sum, which compilers turn into multiply-add instructions on sample pairs
 * (16 x 16 bits into 32). For k < nsb/2: the sums over the samples of the two parities, whose
 * sum and difference are S[k] and S[nsb-1-k]. Each of them stays within 32 bits; their sum and
 * difference are taken in 64 bits before the shift back to the scale of 2^14. */
__attribute__((always_inline)) static inline void sbc_sums8(const SINT16 (*w)[2][40],
                                                            const SINT16 *x0, const SINT16 *x1,
                                                            SINT32 *out) {
  SINT32 e0 = 0, e1 = 0, e2 = 0, e3 = 0, o0 = 0, o1 = 0, o2 = 0, o3 = 0;
  for (int m = 0; m < 40; m++) {
    e0 += (SINT32)w[0][0][m] * x0[m];
    e1 += (SINT32)w[1][0][m] * x0[m];
    e2 += (SINT32)w[2][0][m] * x0[m];
    e3 += (SINT32)w[3][0][m] * x0[m];
    o0 += (SINT32)w[0][1][m] * x1[m];
    o1 += (SINT32)w[1][1][m] * x1[m];
    o2 += (SINT32)w[2][1][m] * x1[m];
    o3 += (SINT32)w[3][1][m] * x1[m];
  }
  out[0] = (SINT32)(((SINT64)e0 + o0) >> 2);
  out[7] = (SINT32)(((SINT64)e0 - o0) >> 2);
  out[1] = (SINT32)(((SINT64)e1 + o1) >> 2);
  out[6] = (SINT32)(((SINT64)e1 - o1) >> 2);
  out[2] = (SINT32)(((SINT64)e2 + o2) >> 2);
  out[5] = (SINT32)(((SINT64)e2 - o2) >> 2);
  out[3] = (SINT32)(((SINT64)e3 + o3) >> 2);
  out[4] = (SINT32)(((SINT64)e3 - o3) >> 2);
}

/* 4 subbands: each half's window is 20 samples; the sums run over 24, whole vectors, with
 * zero weights on 4 samples beside the window: after it for the odd half (x0), before it for
 * the even half (x1 - 4). Those samples lie in the neighbouring half's storage (the odd half
 * comes first in each channel's area), so every read stays within the history. */
__attribute__((always_inline)) static inline void sbc_sums4(const SINT16 (*w)[2][24],
                                                            const SINT16 *x0, const SINT16 *x1,
                                                            SINT32 *out) {
  const SINT16 *x1p = x1 - 4;
  SINT32 e0 = 0, e1 = 0, o0 = 0, o1 = 0;
  for (int m = 0; m < 24; m++) {
    e0 += (SINT32)w[0][0][m] * x0[m];
    e1 += (SINT32)w[1][0][m] * x0[m];
    o0 += (SINT32)w[0][1][m] * x1p[m];
    o1 += (SINT32)w[1][1][m] * x1p[m];
  }
  out[0] = (SINT32)(((SINT64)e0 + o0) >> 2);
  out[3] = (SINT32)(((SINT64)e0 - o0) >> 2);
  out[1] = (SINT32)(((SINT64)e1 + o1) >> 2);
  out[2] = (SINT32)(((SINT64)e1 - o1) >> 2);
}

/* All blocks of one frame, inlined into the entry points below so that their x86-64 copies
 * (SBC_VECTOR_CLONES) cover it. A channel's history area is split in two halves: the samples at
 * odd time positions of each block, and those at even ones. Each half gets the nsb/2 samples
 * of every block, in time order, just below the previous block's (newest block lowest); the
 * window, 5nsb samples of each half, starts at the write position, which moves down by nsb/2
 * per block while ShiftCounter grows by nsb. When it would leave the area, the newest 9 blocks
 * of each half are copied back to its top. */
template <int M, int nch>
__attribute__((always_inline)) static inline void sbc_analysis(SBC_ENC_PARAMS *p) {
  const int nblk = p->s16NumOfBlocks;
  constexpr int half = 224 / nch / 2; /* samples per half */
  constexpr int B = M / 2;            /* samples of one block in a half */
  constexpr int HW = 10 * B;          /* window samples in a half */
  const SINT16 *pcm = p->ps16NextPcmBuffer;

  for (int blk = 0; blk < nblk;) {
    if (p->ShiftCounter + M > p->EncMaxShiftCounter) {
      const int old_start = half - HW - p->ShiftCounter / 2;
      for (int h = 0; h < 2 * nch; h++) {
        /* The two ranges overlap; a fixed-size copy through a buffer stays inline. */
        SINT16 *x = &p->s16X[h * half];
        SINT16 keep[HW - B];
        memcpy(keep, &x[old_start], sizeof(keep));
        memcpy(&x[half - (HW - B)], keep, sizeof(keep));
      }
      p->ShiftCounter = 0;
    } else {
      p->ShiftCounter = (SINT16)(p->ShiftCounter + M);
    }
    /* This block and the ones after it until the write position goes back to the top: their
     * samples are all stored first, so that no sum loads a sample that was just stored (a
     * wide load of narrow stores still in flight waits for them). */
    int run = 1 + (p->EncMaxShiftCounter - p->ShiftCounter) / M;
    if (run > nblk - blk)
      run = nblk - blk;
    const int start = half - HW - p->ShiftCounter / 2;
    for (int i = 0; i < run; i++) {
      const SINT16 *in = &pcm[(blk + i) * M * nch];
      for (int ch = 0; ch < nch; ch++) {
        SINT16 *x = &p->s16X[2 * ch * half + start - i * B];
        for (int s = 0; s < B; s++) {
          x[s] = in[(2 * s + 1) * nch + ch];
          x[half + s] = in[2 * s * nch + ch];
        }
      }
    }
    for (int i = 0; i < run; i++) {
      for (int ch = 0; ch < nch; ch++) {
        const SINT16 *x = &p->s16X[2 * ch * half + start - i * B];
        SINT32 *out = &p->s32SbBuffer[((blk + i) * nch + ch) * M];
        if (M == 8)
          sbc_sums8(sbc_enc_win_8, x, x + half, out);
        else
          sbc_sums4(sbc_enc_win_4, x, x + half, out);
      }
    }
    p->ShiftCounter = (SINT16)(p->ShiftCounter + (run - 1) * M);
    blk += run;
  }
  pcm += nblk * M * nch;
  p->ps16NextPcmBuffer = (SINT16 *)pcm;
}

SBC_VECTOR_CLONES void SbcAnalysisFilter4(SBC_ENC_PARAMS *p) {
  if (p->s16NumOfChannels == 1)
    sbc_analysis<4, 1>(p);
  else
    sbc_analysis<4, 2>(p);
}

SBC_VECTOR_CLONES void SbcAnalysisFilter8(SBC_ENC_PARAMS *p) {
  if (p->s16NumOfChannels == 1)
    sbc_analysis<8, 1>(p);
  else
    sbc_analysis<8, 2>(p);
}
