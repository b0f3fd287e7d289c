/* Packing of one SBC frame: header, join flags, scale factors, quantised samples, CRC. */
#include "embdrv/sbc/sbc_encoder.h"
#include "embdrv/sbc/sbc_tables.h"

namespace {

/* Most significant bit first bit writer. */
struct BitWriter {
  UINT8 *p;
  UINT32 acc;
  int n;
  void put(UINT32 v, int bits) {
    acc = (acc << bits) | v;
    n += bits;
    while (n >= 8) {
      n -= 8;
      *p++ = (UINT8)(acc >> n);
    }
  }
  /* Writes the last partial byte, padded with zero bits. */
  void flush() {
    if (n > 0)
      *p++ = (UINT8)(acc << (8 - n));
    n = 0;
  }
};

}  // namespace

void EncPacking(SBC_ENC_PARAMS *p) {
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
   * [-2^(c+15), 2^(c+15)] onto 0 .. 2^b - 1. */
  const SINT32 *sb_sample = p->s32SbBuffer;
  for (int blk = 0; blk < nblk; blk++) {
    for (int ch = 0; ch < nch; ch++) {
      const SINT16 *bits = &p->as16Bits[ch * nsb];
      const SINT16 *sf = &p->as16ScaleFactor[ch * nsb];
      for (int sb = 0; sb < nsb; sb++, sb_sample++) {
        const int b = bits[sb];
        if (b == 0)
          continue;
        const int c = sf[sb];
        const SINT64 levels = ((SINT64)1 << b) - 1;
        SINT64 q = (levels * ((SINT64)(*sb_sample >> 2) + ((SINT64)1 << (c + 13)))) >> (c + 14);
        if (q < 0)
          q = 0;
        if (q > levels)
          q = levels;
        w.put((UINT32)q, b);
      }
    }
  }
  w.flush();

  frame[3] = sbc_frame_crc(frame, nsb, nch, joint);
  p->u16PacketLength = (UINT16)(w.p - frame);
  p->pu8NextPacket = w.p;
}
