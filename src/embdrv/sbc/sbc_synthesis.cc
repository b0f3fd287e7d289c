/* SBC synthesis filter bank of the decoder: joint-stereo reconstruction, the matrixing into
 * the history V and the windowing into 16-bit PCM. */
#include <string.h>

#include "embdrv/sbc/sbc_decoder.h"
#include "embdrv/sbc/sbc_tables.h"

static inline SINT32 sbc_clamp32(SINT64 v) {
  if (v > 2147483647)
    return 2147483647;
  if (v < -2147483647)
    return -2147483647;
  return (SINT32)v;
}

/* V[i] = sum_k cos((i + nsb/2)(2k + 1) pi / (2nsb)) * S[k], i = 0 .. 2nsb-1. With
 * u = i + nsb/2 the cosine is odd around u = nsb and around u = 2nsb, so the nsb sums
 * c[u] = sum_k cos((k + 1/2) u pi / nsb) * S[k], u = 0 .. nsb-1, give all 2nsb values;
 * V[nsb/2] is always 0. */
template <int M>
static inline void sbc_fast_dct(const SINT32 *s, SINT32 *v, const SINT32 (*cosm)[M]) {
  SINT32 c[M];
  for (int u = 0; u < M; u++) {
    SINT64 sum = 0;
    for (int k = 0; k < M; k++)
      sum += (SINT64)cosm[k][u] * s[k];
    c[u] = sbc_clamp32(sum >> 15);
  }
  for (int i = 0; i < M / 2; i++)
    v[i] = c[i + M / 2];
  v[M / 2] = 0;
  for (int i = M / 2 + 1; i <= 3 * M / 2; i++)
    v[i] = -c[3 * M / 2 - i];
  for (int i = 3 * M / 2 + 1; i < 2 * M; i++)
    v[i] = -c[i - 3 * M / 2];
}

void SBC_FastDCT4(const SINT32 *s, SINT32 *v) {
  sbc_fast_dct<4>(s, v, sbc_cos_4);
}
void SBC_FastDCT8(const SINT32 *s, SINT32 *v) {
  sbc_fast_dct<8>(s, v, sbc_cos_8);
}

/* Each channel's history holds the 10 newest blocks of V, newest first: a block's 2nsb values
 * are written just below the previous ones; when the write position would pass
 * DecMaxShiftCounter, the newest 18nsb values are copied back to the top of the area. Output
 * sample j = -nsb * sum over m of C[j + nsb m] * U[j + nsb m], U being the even blocks' first
 * halves and the odd blocks' second halves of V. */
template <int M>
static void sbc_synthesis(SBC_DEC_PARAMS *p, const SINT16 *proto, const SINT32 (*cosm)[M]) {
  const int nch = p->numOfChannels, nblk = p->numOfBlocks;
  const int area = 480 / nch;
  constexpr int H = 20 * M;
  constexpr int shift = (M == 4) ? 11 : 10;

  for (int blk = 0; blk < nblk; blk++) {
    for (int ch = 0; ch < nch; ch++) {
      SINT32 *vx = &p->VX[ch * area];
      if (p->ShiftCounter[ch] + 2 * M > p->DecMaxShiftCounter) {
        const int old_start = area - H - p->ShiftCounter[ch];
        memmove(&vx[area - (H - 2 * M)], &vx[old_start], (H - 2 * M) * sizeof(SINT32));
        p->ShiftCounter[ch] = 0;
      } else {
        p->ShiftCounter[ch] += 2 * M;
      }
      SINT32 *v = &vx[area - H - p->ShiftCounter[ch]];
      sbc_fast_dct<M>(&p->sbBuffer[(blk * nch + ch) * M], v, cosm);

      SINT16 *pcm = &p->pcmBuffer[blk * M * nch + ch];
      for (int j = 0; j < M; j++) {
        SINT64 sum = 0;
        for (int i = 0; i < 5; i++) {
          sum += ((SINT64)proto[j + 2 * i * M] * v[4 * i * M + j]) >> 16;
          sum += ((SINT64)proto[j + 2 * i * M + M] * v[4 * i * M + 3 * M + j]) >> 16;
        }
        SINT64 x = -(sum >> shift);
        if (x > 32767)
          x = 32767;
        if (x < -32768)
          x = -32768;
        pcm[j * nch] = (SINT16)x;
      }
    }
  }
}

void SbcSynthesisFilter4sb(SBC_DEC_PARAMS *p) {
  sbc_synthesis<4>(p, sbc_proto_4, sbc_cos_4);
}
void SbcSynthesisFilter8sb(SBC_DEC_PARAMS *p) {
  sbc_synthesis<8>(p, sbc_proto_8, sbc_cos_8);
}

void SbcSynthesisFilter(SBC_DEC_PARAMS *p) {
  const int nsb = p->numOfSubBands, nblk = p->numOfBlocks;
  if (p->channelMode == 3) {
    for (int sb = 0; sb < nsb; sb++) {
      if (!p->join[sb])
        continue;
      for (int blk = 0; blk < nblk; blk++) {
        SINT32 *s0 = &p->sbBuffer[(blk * 2) * nsb + sb];
        SINT32 *s1 = &p->sbBuffer[(blk * 2 + 1) * nsb + sb];
        const SINT64 sum = *s0, diff = *s1;
        *s0 = sbc_clamp32(sum + diff);
        *s1 = sbc_clamp32(sum - diff);
      }
    }
  }
  if (nsb == 4)
    SbcSynthesisFilter4sb(p);
  else
    SbcSynthesisFilter8sb(p);
}
