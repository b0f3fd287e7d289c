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

SBC_VECTOR_CLONES void EncPacking(SBC_ENC_PARAMS *p) {
  const int nsb = p->s16NumOfSubBands, nch = p->s16NumOfChannels, nblk = p->s16NumOfBlocks;
  const bool joint = (p->s16ChannelMode == SBC_JOINT_STEREO);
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
  for (int i = 0; i < nch * nsb; i++)
    w.put((UINT32)p->as16ScaleFactor[i], 4);

  /* q = ((2^b - 1) * ((x >> 2) + 2^(c+13))) >> (c + 14): the sample mapped from
   * [-2^(c+15), 2^(c+15)] onto 0 .. 2^b - 1. The subbands that carry bits are listed once. */
  int idx[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
  int nbits[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
  int shift[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
  SINT64 levels[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
  SINT64 bias[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
  int used = 0;
  for (int i = 0; i < nch * nsb; i++) {
    const int b = p->as16Bits[i];
    if (b == 0)
      continue;
    const int c = p->as16ScaleFactor[i];
    idx[used] = i;
    nbits[used] = b;
    shift[used] = c + 14;
    levels[used] = ((SINT64)1 << b) - 1;
    bias[used] = (SINT64)1 << (c + 13);
    used++;
  }
  /* Samples go out two at a time so that the bit accumulator is updated half as often. */
  for (int blk = 0; blk < nblk; blk++) {
    const SINT32 *sb_sample = &p->s32SbBuffer[blk * nch * nsb];
    int k = 0;
    for (; k + 1 < used; k += 2) {
      /* The scale factor bounds the sample, so q is within 0 .. 2^b - 1. */
      const SINT64 q0 = (levels[k] * ((SINT64)(sb_sample[idx[k]] >> 2) + bias[k])) >> shift[k];
      const SINT64 q1 =
          (levels[k + 1] * ((SINT64)(sb_sample[idx[k + 1]] >> 2) + bias[k + 1])) >> shift[k + 1];
      w.put((UINT32)((q0 << nbits[k + 1]) | q1), nbits[k] + nbits[k + 1]);
    }
    if (k < used) {
      const SINT64 q0 = (levels[k] * ((SINT64)(sb_sample[idx[k]] >> 2) + bias[k])) >> shift[k];
      w.put((UINT32)q0, nbits[k]);
    }
  }
  w.flush();

  frame[3] = sbc_frame_crc(frame, nsb, nch, joint);
  p->u16PacketLength = (UINT16)(w.p - frame);
  p->pu8NextPacket = w.p;
}
