/* SBC encoder: initialisation from the stream settings and a bit rate, and the per-frame
 * steps (analysis, scale factors, joint-stereo decision, bit allocation, packing). */
#include "embdrv/sbc/sbc_encoder.h"

#include "embdrv/sbc/sbc_tables.h"

static const SINT32 sbc_freq_hz[4] = {16000, 32000, 44100, 48000};

void SBC_Encoder_Init(SBC_ENC_PARAMS *p) {
  const SINT32 fs = sbc_freq_hz[p->s16SamplingFreq & 3];
  const SINT32 nsb = p->s16NumOfSubBands;
  const SINT32 nblk = p->s16NumOfBlocks;
  const SINT32 rate = p->u16BitRate;

  p->u8NumPacketToEncode = 1;
  p->s16NumOfChannels = (p->s16ChannelMode == SBC_MONO) ? 1 : 2;
  const SINT32 nch = p->s16NumOfChannels;

  SINT16 bitpool;
  if (p->s16ChannelMode == SBC_MONO || p->s16ChannelMode == SBC_DUAL) {
    bitpool = (SINT16)((nsb * rate * 1000) / (nch * fs) - (32 / nch + 4 * nsb) / nblk);
    if (bitpool > 16 * nsb)
      bitpool = (SINT16)(16 * nsb);
  } else {
    const SINT32 join = (p->s16ChannelMode == SBC_JOINT_STEREO) ? nsb : 0;
    bitpool = (SINT16)((nsb * rate * 1000) / fs - (32 + 8 * nsb + join) / nblk);
    const SINT16 frame_len = (SINT16)(4 + nsb + (join + nblk * bitpool) / 8);
    const SINT16 real_rate = (SINT16)((8 * frame_len * fs) / (nsb * nblk * 1000));
    if (real_rate > rate)
      bitpool--;
    if (nsb == 8) {
      if (bitpool > 255)
        bitpool = 255;
    } else if (bitpool > 128) {
      bitpool = 128;
    }
  }
  if (bitpool < 0)
    bitpool = 0;
  p->s16BitPool = bitpool;

  p->FrameHeader = (UINT16)(((p->s16SamplingFreq & 3) << 6) | ((((nblk - 4) / 4) & 3) << 4) |
                            ((p->s16ChannelMode & 3) << 2) | ((p->s16AllocationMethod & 1) << 1) |
                            (nsb == 8 ? 1 : 0));

  /* Room in a channel's history area beyond the 10 * nsb samples of the filter window. */
  if (nsb == 4)
    p->EncMaxShiftCounter = (nch == 1) ? 184 : 72;
  else
    p->EncMaxShiftCounter = (nch == 1) ? 144 : 32;

  SbcAnalysisInit(p);
}

template <int n>
__attribute__((always_inline)) static inline void sbc_enc_scale_factors(SBC_ENC_PARAMS *p) {
  const int nblk = p->s16NumOfBlocks;
  UINT32 acc[n] = {0};
  const SINT32 *s = p->s32SbBuffer;
  for (int blk = 0; blk < nblk; blk++, s += n)
    for (int i = 0; i < n; i++)
      acc[i] |= sbc_mag_bits(s[i]);
  SINT16 max_sf = 0;
  for (int i = 0; i < n; i++) {
    const SINT16 c = sbc_scale_factor(acc[i]);
    p->as16ScaleFactor[i] = c;
    if (c > max_sf)
      max_sf = c;
  }
  p->s16MaxBitNeed = max_sf;
}

/* Joint stereo: a subband is coded as sum and difference, (L + R) / 2 and (L - R) / 2, when
 * that needs smaller scale factors. The highest subband is never joined. The bit patterns of
 * left, right, sum and difference are gathered together; the samples stay left and right, and
 * the packing codes the joined subbands from them (as16Join). Subband samples stay below 2^30
 * in magnitude, so L + R fits 32 bits. */
template <int M>
__attribute__((always_inline)) static inline void sbc_enc_joint(SBC_ENC_PARAMS *p) {
  const int nblk = p->s16NumOfBlocks;
  UINT32 acc_lr[2 * M] = {0}, acc_sum[M] = {0}, acc_diff[M] = {0};
  if (M == 8) {
    for (int blk = 0; blk < nblk; blk++) {
      const SINT32 *l = &p->s32SbBuffer[blk * 2 * M], *r = l + M;
      for (int sb = 0; sb < M; sb++) {
        acc_lr[sb] |= sbc_mag_bits(l[sb]);
        acc_lr[M + sb] |= sbc_mag_bits(r[sb]);
        acc_sum[sb] |= sbc_mag_bits((l[sb] + r[sb]) >> 1);
        acc_diff[sb] |= sbc_mag_bits((l[sb] - r[sb]) >> 1);
      }
    }
  } else {
    /* With 4 subbands two passes measure faster: vectors as wide as a block's 8 samples,
     * where one pass would have the compiler vectorise across blocks. */
    for (int blk = 0; blk < nblk; blk++) {
      const SINT32 *x = &p->s32SbBuffer[blk * 2 * M];
      for (int i = 0; i < 2 * M; i++)
        acc_lr[i] |= sbc_mag_bits(x[i]);
    }
    for (int blk = 0; blk < nblk; blk++) {
      const SINT32 *l = &p->s32SbBuffer[blk * 2 * M], *r = l + M;
      for (int sb = 0; sb < M; sb++) {
        acc_sum[sb] |= sbc_mag_bits((l[sb] + r[sb]) >> 1);
        acc_diff[sb] |= sbc_mag_bits((l[sb] - r[sb]) >> 1);
      }
    }
  }
  /* The choice is made lane by lane without branches: it is too irregular to predict. */
  SINT32 max_sf = 0;
  for (int sb = 0; sb < M; sb++) {
    const SINT32 sf_l = sbc_scale_factor(acc_lr[sb]), sf_r = sbc_scale_factor(acc_lr[M + sb]);
    const SINT32 sf_sum = sbc_scale_factor(acc_sum[sb]), sf_diff = sbc_scale_factor(acc_diff[sb]);
    const SINT32 join = (sb < M - 1) & (sf_l + sf_r > sf_sum + sf_diff);
    const SINT32 out_l = join ? sf_sum : sf_l, out_r = join ? sf_diff : sf_r;
    p->as16Join[sb] = (SINT16)join;
    p->as16ScaleFactor[sb] = (SINT16)out_l;
    p->as16ScaleFactor[M + sb] = (SINT16)out_r;
    max_sf = out_l > max_sf ? out_l : max_sf;
    max_sf = out_r > max_sf ? out_r : max_sf;
  }
  p->s16MaxBitNeed = (SINT16)max_sf;
}

/* The settings the encoder knows; anything else is not encoded, so that no table or buffer is
 * indexed out of its bounds. */
static bool sbc_enc_settings_valid(const SBC_ENC_PARAMS *p) {
  const int nsb = p->s16NumOfSubBands, nblk = p->s16NumOfBlocks;
  return (nsb == 4 || nsb == 8) && (nblk == 4 || nblk == 8 || nblk == 12 || nblk == 16) &&
         p->s16SamplingFreq >= 0 && p->s16SamplingFreq <= 3 && p->s16ChannelMode >= 0 &&
         p->s16ChannelMode <= 3 && p->s16NumOfChannels == (p->s16ChannelMode == SBC_MONO ? 1 : 2);
}

SBC_VECTOR_CLONES void SBC_Encoder(SBC_ENC_PARAMS *p) {
  p->ps16NextPcmBuffer = p->as16PcmBuffer;
  p->pu8NextPacket = p->pu8Packet;
  int frames = p->u8NumPacketToEncode;
  p->u8NumPacketToEncode = 1;
  if (!sbc_enc_settings_valid(p)) {
    p->u16PacketLength = 0;
    return;
  }
  /* Encode no more frames than the PCM buffer holds. */
  const int per_frame = p->s16NumOfBlocks * p->s16NumOfSubBands * p->s16NumOfChannels;
  if (frames * per_frame > SBC_MAX_PCM_BUFFER_SIZE)
    frames = SBC_MAX_PCM_BUFFER_SIZE / per_frame;

  for (int f = 0; f < frames; f++) {
    if (p->s16NumOfSubBands == 4)
      SbcAnalysisFilter4(p);
    else
      SbcAnalysisFilter8(p);
    if (p->s16ChannelMode == SBC_JOINT_STEREO) {
      if (p->s16NumOfSubBands == 4)
        sbc_enc_joint<4>(p);
      else
        sbc_enc_joint<8>(p);
    } else {
      switch (p->s16NumOfSubBands * p->s16NumOfChannels) {
        case 4:
          sbc_enc_scale_factors<4>(p);
          break;
        case 8:
          sbc_enc_scale_factors<8>(p);
          break;
        default:
          sbc_enc_scale_factors<16>(p);
          break;
      }
    }
    if (p->s16ChannelMode == SBC_MONO || p->s16ChannelMode == SBC_DUAL)
      sbc_enc_bit_alloc_mono(p);
    else
      sbc_enc_bit_alloc_ste(p);
    EncPacking(p);
  }
}

void sbc_enc_bit_alloc_mono(SBC_ENC_PARAMS *p) {
  const int nsb = p->s16NumOfSubBands;
  for (int ch = 0; ch < p->s16NumOfChannels; ch++)
    sbc_bit_alloc(&p->as16ScaleFactor[ch * nsb], &p->s16ScartchMemForBitAlloc[ch * nsb],
                  &p->as16Bits[ch * nsb], 1, nsb, p->s16BitPool, p->s16AllocationMethod,
                  p->s16SamplingFreq);
}

void sbc_enc_bit_alloc_ste(SBC_ENC_PARAMS *p) {
  sbc_bit_alloc(p->as16ScaleFactor, p->s16ScartchMemForBitAlloc, p->as16Bits, 2,
                p->s16NumOfSubBands, p->s16BitPool, p->s16AllocationMethod, p->s16SamplingFreq);
}
