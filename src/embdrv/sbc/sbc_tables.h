/* Tables and steps shared by the SBC encoder and decoder: the prototype filter, the loudness
 * offsets, the frame CRC and the bit allocation. */
#ifndef SBC_TABLES_H
#define SBC_TABLES_H

#include "embdrv/sbc/sbc_types.h"

/* Prototype filter of the SBC analysis and synthesis (with its sign changes), scaled by 2^15. */
extern const SINT16 (&sbc_proto_4)[40];
extern const SINT16 (&sbc_proto_8)[80];

/* Weights of the encoder's analysis, windowing and matrixing in one, [k][half][m] for the
 * subbands k < nsb/2 (their layout is described in sbc_tables.cc). */
extern const SINT16 (&sbc_enc_win_4)[2][2][24];
extern const SINT16 (&sbc_enc_win_8)[4][2][40];

/* Loudness offsets, rows by sampling frequency code, columns by subband. */
extern const SINT16 sbc_enc_as16Offset4[4][4];
extern const SINT16 sbc_enc_as16Offset8[4][8];

/* cos((k + 1/2) * t * pi / nsb) scaled by 2^15, [k][t]: the analysis matrix folded to nsb
 * inputs, and (transposed) the synthesis matrix before its sign copies. */
extern const SINT32 sbc_cos_4[4][4];
extern const SINT32 sbc_cos_8[8][8];

/* CRC-8 of a frame (polynomial 0x1D, initial value 0x0F, most significant bit first) over
 * bytes 1 and 2, the join flags and the scale factors. The caller has checked that the frame
 * holds sbc_hdr_bytes() bytes. */
UINT8 sbc_frame_crc(const UINT8 *frame, int nsb, int nch, bool joint);

/* Scale factors without a search per sample: a sample x needs scale factor c when
 * |x| - 1 < 2^(15+c), so each sample contributes the bit pattern of |x| - 1 (for x > 0
 * x - 1, else ~x), the patterns of a subband are ORed, and the scale factor is the bit length
 * of the result above 15 (0 .. 14, else 15). */
inline UINT32 sbc_mag_bits(SINT32 x) {
  return (UINT32)((x + ((x > 0) ? -1 : 0)) ^ (x >> 31));
}

inline SINT16 sbc_scale_factor(UINT32 bits) {
  const int len = bits ? 32 - __builtin_clz(bits) : 0;
  const int c = len - 15;
  return (SINT16)(c < 0 ? 0 : (c > 15 ? 15 : c));
}

/* Bytes from the sync byte up to and including the last scale factor bit. */
inline int sbc_hdr_bytes(int nsb, int nch, bool joint) {
  return (32 + (joint ? nsb : 0) + 4 * nsb * nch + 7) / 8;
}

/* Bit allocation of one group (one channel, or both channels of a stereo frame). Scale
 * factors, bit needs and bits are indexed channel * nsb + subband for nch channels; the spare
 * bits are handed out subband by subband, channel 0 then channel 1. */
void sbc_bit_alloc(const SINT16 *scale_factor, SINT16 *bitneed, SINT16 *bits, int nch, int nsb,
                   int bitpool, int alloc_method, int freq);

#endif /* SBC_TABLES_H */
