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
 * The cosine is even around i = nsb/2 and odd around i = 5nsb/2, so the 2nsb inputs fold to
 * nsb values a[t] = sum of the Y whose cosine argument reduces to t, and the product becomes a
 * square nsb x nsb one. */
template <int M>
static inline void sbc_fast_idct(const SINT32 *y, SINT32 *out, const SINT32 (*cosm)[M]) {
  SINT32 a[M];
  a[0] = y[M / 2];
  for (int t = 1; t <= M / 2; t++)
    a[t] = y[M / 2 + t] + y[M / 2 - t];
  for (int t = M / 2 + 1; t < M; t++)
    a[t] = y[M / 2 + t] - y[5 * M / 2 - t];
  for (int k = 0; k < M; k++) {
    SINT64 s = 0;
    for (int t = 0; t < M; t++)
      s += (SINT64)cosm[k][t] * a[t];
    out[k] = (SINT32)(s >> 16); /* 2^15 of the cosines and the factor 1/2 */
  }
}

void SBC_FastIDCT4(const SINT32 *y, SINT32 *out) {
  sbc_fast_idct<4>(y, out, sbc_cos_4);
}
void SBC_FastIDCT8(const SINT32 *y, SINT32 *out) {
  sbc_fast_idct<8>(y, out, sbc_cos_8);
}

/* All blocks of one frame. Each channel's history area holds its newest samples first: a
 * block's nsb samples are written just below the previous ones (newest lowest), and the
 * filter window X[0 .. 10nsb-1] starts at the write position. When the write position would
 * leave the area, the newest 9nsb samples are copied back to its top. */
template <int M>
static void sbc_analysis(SBC_ENC_PARAMS *p, const SINT16 *proto, const SINT32 (*cosm)[M]) {
  const int nch = p->s16NumOfChannels, nblk = p->s16NumOfBlocks;
  const int area = 224 / nch;
  constexpr int W = 10 * M;
  const SINT16 *pcm = p->ps16NextPcmBuffer;

  for (int blk = 0; blk < nblk; blk++) {
    if (p->ShiftCounter + M > p->EncMaxShiftCounter) {
      const int old_start = area - W - p->ShiftCounter;
      for (int ch = 0; ch < nch; ch++) {
        SINT16 *x = &p->s16X[ch * area];
        memmove(&x[area - (W - M)], &x[old_start], (W - M) * sizeof(SINT16));
      }
      p->ShiftCounter = 0;
    } else {
      p->ShiftCounter = (SINT16)(p->ShiftCounter + M);
    }
    const int start = area - W - p->ShiftCounter;

    for (int ch = 0; ch < nch; ch++) {
      SINT16 *x = &p->s16X[ch * area + start];
      for (int n = 0; n < M; n++)
        x[M - 1 - n] = pcm[n * nch + ch];

      SINT32 *y = p->s32DCTY;
      for (int i = 0; i < 2 * M; i++) {
        SINT32 s = 0;
        for (int j = 0; j < 5; j++)
          s += (SINT32)proto[i + 2 * M * j] * x[i + 2 * M * j];
        y[i] = s;
      }
      sbc_fast_idct<M>(y, &p->s32SbBuffer[(blk * nch + ch) * M], cosm);
    }
    pcm += M * nch;
  }
  p->ps16NextPcmBuffer = (SINT16 *)pcm;
}

void SbcAnalysisFilter4(SBC_ENC_PARAMS *p) {
  sbc_analysis<4>(p, sbc_proto_4, sbc_cos_4);
}
void SbcAnalysisFilter8(SBC_ENC_PARAMS *p) {
  sbc_analysis<8>(p, sbc_proto_8, sbc_cos_8);
}
