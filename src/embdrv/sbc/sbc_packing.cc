/* Packing of one SBC frame: header, join flags, scale factors, quantised samples, CRC. */
#include "embdrv/sbc/sbc_encoder.h"
#include "embdrv/sbc/sbc_tables.h"

namespace {

/* Most significant bit first bit writer; whole 32-bit words leave the accumulator at once. */
struct BitWriter {
  UINT8 *p;
  UINT64 acc;
  int n;
  /* Up to 32 bits at a time. */
  inline void put(UINT32 v, int bits) {
    acc = (acc << bits) | v;
    n += bits;
    if (n >= 32) {
      n -= 32;
      const UINT32 w = (UINT32)(acc >> n);
      p[0] = (UINT8)(w >> 24);
      p[1] = (UINT8)(w >> 16);
      p[2] = (UINT8)(w >> 8);
      p[3] = (UINT8)w;
      p += 4;
    }
  }
  /* Writes what is left, the last partial byte padded with zero bits. */
  void flush() {
    while (n >= 8) {
      n -= 8;
      *p++ = (UINT8)(acc >> n);
    }
    if (n > 0)
      *p++ = (UINT8)(acc << (8 - n));
    n = 0;
  }
};

}  // namespace

/* Quantisation of all subband samples of a frame, N = channels * subbands per block:
 * q = ((2^b - 1) * y) >> s with y = (x >> 2) + 2^(c+13) and s = c + 14, the sample mapped
 * from [-2^(c+15), 2^(c+15)] onto 0 .. 2^b - 1. It is taken in double precision, as
 * y * ((2^b - 1) / 2^s) truncated: the factor is exact (16 significant bits times a power of
 * two), and so is the product (y < 2^30, so fewer than 47 significant bits), so the
 * truncation is the integer result. One multiply per sample, the same for every subband,
 * vectorises with any instruction set (a per-subband shift would not on baseline x86-64).
 * The scale factor bounds the sample, so 0 <= y <= 2^s; y is held to that range (in
 * unsigned, where a negative y is large) only so that samples breaking the bound still
 * convert to a defined value. Joint stereo: a joined subband carries
 * (L + R) / 2 and (L - R) / 2 of the left and right samples. */
template <int N, bool joint>
__attribute__((always_inline)) static inline void sbc_quantise(const SBC_ENC_PARAMS *p, int nblk,
                                                               UINT32 *q) {
  constexpr int M = N / 2;
  SINT32 bias[N];
  UINT32 top[N];
  double factor[N];
  for (int i = 0; i < N; i++) {
    const int bits = p->as16Bits[i], s = p->as16ScaleFactor[i] + 14;
    bias[i] = (SINT32)1 << (s - 1);
    top[i] = (UINT32)1 << s;
    factor[i] = (double)(((SINT32)1 << bits) - 1) / (double)((SINT32)1 << s);
  }
  SINT32 join[M]; /* all ones where the subband is joined */
  for (int i = 0; joint && i < M; i++)
    join[i] = -(SINT32)(p->as16Join[i] != 0);
  const SINT32 *x = p->s32SbBuffer;
  for (int blk = 0; blk < nblk; blk++, x += N, q += N) {
    SINT32 v[N];
    for (int i = 0; i < N; i++)
      v[i] = x[i];
    if (joint) {
      for (int i = 0; i < M; i++) {
        const SINT32 l = x[i], r = x[M + i];
        const SINT32 sum = (l + r) >> 1, diff = (l - r) >> 1;
        v[i] = (sum & join[i]) | (l & ~join[i]);
        v[M + i] = (diff & join[i]) | (r & ~join[i]);
      }
    }
    for (int i = 0; i < N; i++) {
      UINT32 y = (UINT32)((v[i] >> 2) + bias[i]);
      y = y < top[i] ? y : top[i];
      q[i] = (UINT32)(SINT32)((double)(SINT32)y * factor[i]);
    }
  }
}

SBC_VECTOR_CLONES void EncPacking(SBC_ENC_PARAMS *p) {
  const int nsb = p->s16NumOfSubBands, nch = p->s16NumOfChannels, nblk = p->s16NumOfBlocks;
  const bool joint = (p->s16ChannelMode == SBC_JOINT_STEREO);
  const int n = nch * nsb;
  UINT8 *frame = p->pu8NextPacket;

  frame[0] = SBC_SYNC_WORD;
  frame[1] = (UINT8)p->FrameHeader;
  frame[2] = (UINT8)p->s16BitPool;
  frame[3] = 0;
  BitWriter w = {frame + 4, 0, 0};

  if (joint) {
    UINT32 flags = 0;
    for (int sb = 0; sb < nsb; sb++)
      flags = (flags << 1) | (p->as16Join[sb] ? 1 : 0);
    w.put(flags, nsb);
  }
  for (int i = 0; i < n; i++)
    w.put((UINT32)p->as16ScaleFactor[i], 4);

  UINT32 q[SBC_MAX_NUM_OF_BLOCKS * SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
  if (joint) {
    if (n == 8)
      sbc_quantise<8, true>(p, nblk, q);
    else
      sbc_quantise<16, true>(p, nblk, q);
  } else if (n == 4) {
    sbc_quantise<4, false>(p, nblk, q);
  } else if (n == 8) {
    sbc_quantise<8, false>(p, nblk, q);
  } else {
    sbc_quantise<16, false>(p, nblk, q);
  }

  /* The subbands that carry bits, listed once; their samples go out two at a time so that
   * the bit accumulator is updated half as often. */
  int idx[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
  int nbits[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
  int used = 0;
  for (int i = 0; i < n; i++) {
    if (p->as16Bits[i] == 0)
      continue;
    idx[used] = i;
    nbits[used] = p->as16Bits[i];
    used++;
  }
  const UINT32 *qb = q;
  for (int blk = 0; blk < nblk; blk++, qb += n) {
    int k = 0;
    for (; k + 1 < used; k += 2)
      w.put((qb[idx[k]] << nbits[k + 1]) | qb[idx[k + 1]], nbits[k] + nbits[k + 1]);
    if (k < used)
      w.put(qb[idx[k]], nbits[k]);
  }
  w.flush();

  frame[3] = sbc_frame_crc(frame, nsb, nch, joint);
  p->u16PacketLength = (UINT16)(w.p - frame);
  p->pu8NextPacket = w.p;
}
