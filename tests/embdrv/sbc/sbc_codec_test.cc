// SBC encoder: bit pool from bit rate, frame layout, scale factors, quantiser, joint stereo,
// several frames per call, frames of bit pool 0, and the analysis filter bank.
#include <gtest/gtest.h>

#include <cmath>

#include "embdrv/sbc/sbc_tables.h"
#include "sbc_test_util.h"

using namespace sbctest;

namespace {

SBC_ENC_PARAMS InitEncoder(int freq, int mode, int nsb, int nblk, int alloc, int rate) {
  SBC_ENC_PARAMS p;
  memset(&p, 0, sizeof(p));
  p.s16SamplingFreq = static_cast<SINT16>(freq);
  p.s16ChannelMode = static_cast<SINT16>(mode);
  p.s16NumOfSubBands = static_cast<SINT16>(nsb);
  p.s16NumOfBlocks = static_cast<SINT16>(nblk);
  p.s16AllocationMethod = static_cast<SINT16>(alloc);
  p.u16BitRate = static_cast<UINT16>(rate);
  SBC_Encoder_Init(&p);
  return p;
}

TEST(SbcEncoderInit, BitPoolFromBitRate) {
  struct {
    int freq, mode, nsb, nblk, rate, bitpool, frame_len;
  } cases[] = {
      {3, 3, 8, 16, 250, 35, 83}, {2, 3, 8, 16, 250, 39, 91},  {2, 3, 8, 16, 220, 33, 79},
      {2, 3, 8, 16, 180, 26, 65}, {2, 3, 8, 16, 200, 29, 71},  {3, 3, 8, 16, 100, 10, 33},
      {0, 0, 4, 4, 10, 0, 6},     {2, 0, 8, 16, 1000, 128, 0}, {2, 2, 4, 16, 2000, 128, 0},
      {2, 2, 4, 16, 1000, 86, 0},
  };
  const std::vector<int16_t> pcm = MusicSignal(2, 44100, 256);
  for (const auto &c : cases) {
    SBC_ENC_PARAMS p = InitEncoder(c.freq, c.mode, c.nsb, c.nblk, 0, c.rate);
    EXPECT_EQ(p.s16BitPool, c.bitpool) << c.freq << " " << c.rate;
    EXPECT_EQ(p.u8NumPacketToEncode, 1);
    if (c.frame_len == 0)
      continue;
    const int n = c.nsb * c.nblk * p.s16NumOfChannels;
    memcpy(p.as16PcmBuffer, pcm.data(), n * sizeof(int16_t));
    uint8_t frame[SBC_MAX_PACKET_LENGTH];
    p.pu8Packet = frame;
    SBC_Encoder(&p);
    EXPECT_EQ(p.u16PacketLength, c.frame_len) << c.freq << " " << c.rate;
    EXPECT_EQ(frame[0], 0x9C);
    EXPECT_EQ(frame[2], c.bitpool);
  }
}

TEST(SbcEncoderInit, FrameHeaderAndShiftLimit) {
  SBC_ENC_PARAMS p = InitEncoder(2, 3, 8, 16, 0, 250);
  EXPECT_EQ(p.FrameHeader, 0xBD);  // 44.1 kHz, 16 blocks, joint stereo, loudness, 8 subbands
  EXPECT_EQ(p.s16NumOfChannels, 2);
  EXPECT_EQ(p.EncMaxShiftCounter, 32);
  p = InitEncoder(0, 0, 4, 4, 1, 100);
  EXPECT_EQ(p.FrameHeader, 0x02);
  EXPECT_EQ(p.s16NumOfChannels, 1);
  EXPECT_EQ(p.EncMaxShiftCounter, 184);
  EXPECT_EQ(InitEncoder(0, 1, 4, 4, 1, 100).EncMaxShiftCounter, 72);
  EXPECT_EQ(InitEncoder(0, 0, 8, 4, 1, 100).EncMaxShiftCounter, 144);
}

TEST(SbcEncoder, ScaleFactorBoundaries) {
  struct {
    SINT32 x;
    SINT16 sf;
  } cases[] = {
      {0, 0},
      {0x8000, 0},
      {-0x8000, 0},
      {0x8001, 1},
      {-0x8001, 1},
      {0x10000, 1},
      {0x8000 << 14, 14},
      {-(0x8000 << 14), 14},
      {(0x8000 << 14) + 1, 15},
      {INT32_MAX, 15},
      {INT32_MIN, 15},
  };
  for (const auto &c : cases)
    EXPECT_EQ(sbc_scale_factor(sbc_mag_bits(c.x)), c.sf) << c.x;
  // The scale factor of a subband is that of its largest magnitude.
  EXPECT_EQ(sbc_scale_factor(sbc_mag_bits(5) | sbc_mag_bits(-0x20000) | sbc_mag_bits(0x100)), 2);
}

// Reads the samples of a mono 4-subband frame with every subband given b bits.
std::vector<uint32_t> ReadSamples(const uint8_t *frame, int nsb, int nblk, int b) {
  std::vector<uint32_t> out;
  int bit = (4 + nsb / 2) * 8;
  for (int i = 0; i < nsb * nblk; i++) {
    uint32_t v = 0;
    for (int k = 0; k < b; k++, bit++)
      v = (v << 1) | ((frame[bit / 8] >> (7 - bit % 8)) & 1);
    out.push_back(v);
  }
  return out;
}

TEST(SbcEncoder, QuantiserMapsScaleFactorRangeOntoLevels) {
  SBC_ENC_PARAMS p = InitEncoder(0, 0, 4, 4, 1, 100);
  uint8_t frame[SBC_MAX_PACKET_LENGTH];
  for (int c : {0, 3, 15}) {
    for (int b : {2, 5, 16}) {
      p.pu8NextPacket = frame;
      const SINT32 top = static_cast<SINT32>(std::min<int64_t>((int64_t)1 << (c + 15), INT32_MAX));
      const SINT32 vals[4] = {top, -top, 0, top / 2};
      for (int blk = 0; blk < 4; blk++)
        for (int sb = 0; sb < 4; sb++)
          p.s32SbBuffer[blk * 4 + sb] = vals[blk];
      for (int sb = 0; sb < 4; sb++) {
        p.as16ScaleFactor[sb] = static_cast<SINT16>(c);
        p.as16Bits[sb] = static_cast<SINT16>(b);
      }
      EncPacking(&p);
      const std::vector<uint32_t> q = ReadSamples(frame, 4, 4, b);
      const uint32_t levels = (1u << b) - 1;
      for (int sb = 0; sb < 4; sb++) {
        EXPECT_EQ(q[0 * 4 + sb], levels) << c << " " << b;
        EXPECT_EQ(q[1 * 4 + sb], 0u);
        EXPECT_NEAR(static_cast<double>(q[2 * 4 + sb]), levels / 2.0, 0.5);
      }
      EXPECT_EQ(p.u16PacketLength, 4 + 2 + (16 * b + 7) / 8);
    }
  }
}

TEST(SbcEncoder, IdenticalChannelsJoinEveryLowerSubband) {
  for (int nsb : {4, 8}) {
    SBC_ENC_PARAMS p = InitEncoder(2, 3, nsb, 16, 1, 300);
    uint32_t seed = 7;
    uint8_t frame[SBC_MAX_PACKET_LENGTH];
    for (int f = 0; f < 3; f++) {
      for (int n = 0; n < nsb * 16; n++) {
        seed = seed * 1103515245u + 12345u;
        const int16_t v = static_cast<int16_t>((seed >> 16) & 0x3FFF) - 0x2000;
        p.as16PcmBuffer[2 * n] = p.as16PcmBuffer[2 * n + 1] = v;
      }
      p.pu8Packet = frame;
      SBC_Encoder(&p);
    }
    const uint8_t flags = nsb == 8 ? frame[4] : (frame[4] >> 4);
    EXPECT_EQ(flags, nsb == 8 ? 0xFE : 0x0E) << nsb;
    for (int sb = 0; sb < nsb - 1; sb++) {
      EXPECT_EQ(p.as16Join[sb], 1);
      EXPECT_EQ(p.as16ScaleFactor[nsb + sb], 0);  // the difference is zero
    }
    EXPECT_EQ(p.as16Join[nsb - 1], 0);
  }
}

TEST(SbcEncoder, SeveralFramesPerCallAreWrittenBackToBack) {
  const std::vector<int16_t> pcm = MusicSignal(1, 32000, 256);
  SBC_ENC_PARAMS two = InitEncoder(1, 0, 8, 8, 0, 128);
  SBC_ENC_PARAMS one = InitEncoder(1, 0, 8, 8, 0, 128);
  memcpy(two.as16PcmBuffer, pcm.data(), 128 * sizeof(int16_t));
  uint8_t out2[2 * SBC_MAX_PACKET_LENGTH];
  two.pu8Packet = out2;
  two.u8NumPacketToEncode = 2;
  SBC_Encoder(&two);
  const int len = two.u16PacketLength;
  EXPECT_EQ(two.pu8NextPacket, out2 + 2 * len);
  EXPECT_EQ(two.u8NumPacketToEncode, 1);

  uint8_t a[SBC_MAX_PACKET_LENGTH];
  for (int f = 0; f < 2; f++) {
    memcpy(one.as16PcmBuffer, pcm.data() + 64 * f, 64 * sizeof(int16_t));
    one.pu8Packet = a;
    SBC_Encoder(&one);
    ASSERT_EQ(one.u16PacketLength, len);
    EXPECT_EQ(0, memcmp(a, out2 + f * len, len)) << f;
  }

  // More frames than the PCM buffer holds: only those that fit are encoded.
  SBC_ENC_PARAMS many = InitEncoder(1, 0, 8, 16, 0, 128);
  std::vector<uint8_t> big(8 * SBC_MAX_PACKET_LENGTH);
  many.pu8Packet = big.data();
  many.u8NumPacketToEncode = 5;
  SBC_Encoder(&many);
  EXPECT_EQ(many.pu8NextPacket, big.data() + 2 * many.u16PacketLength);
}

TEST(SbcEncoder, InitRestartsTheFilterHistory) {
  const std::vector<int16_t> pcm = MusicSignal(2, 48000, 512);
  SBC_ENC_PARAMS p = InitEncoder(3, 2, 8, 16, 0, 300);
  uint8_t first[SBC_MAX_PACKET_LENGTH], again[SBC_MAX_PACKET_LENGTH];
  memcpy(p.as16PcmBuffer, pcm.data(), 256 * sizeof(int16_t));
  p.pu8Packet = first;
  SBC_Encoder(&p);
  memcpy(p.as16PcmBuffer, pcm.data() + 256, 256 * sizeof(int16_t));
  p.pu8Packet = again;
  SBC_Encoder(&p);
  EXPECT_NE(0, memcmp(first, again, p.u16PacketLength));
  SBC_Encoder_Init(&p);
  memcpy(p.as16PcmBuffer, pcm.data(), 256 * sizeof(int16_t));
  p.pu8Packet = again;
  SBC_Encoder(&p);
  EXPECT_EQ(0, memcmp(first, again, p.u16PacketLength));
}

TEST(SbcEncoder, UnknownSettingsEncodeNothing) {
  SBC_ENC_PARAMS p = InitEncoder(2, 3, 6, 16, 0, 200);
  uint8_t frame[SBC_MAX_PACKET_LENGTH] = {};
  p.pu8Packet = frame;
  SBC_Encoder(&p);
  EXPECT_EQ(p.u16PacketLength, 0);
  EXPECT_EQ(frame[0], 0);
}

// A bit rate too low for the frame overhead gives bit pool 0: the frames carry the header and
// the scale factors only, and follow each other without a gap.
TEST(SbcEncoder, BitPoolZeroFramesDecode) {
  SBC_ENC_PARAMS p = InitEncoder(0, 0, 4, 4, 1, 10);
  ASSERT_EQ(p.s16BitPool, 0);
  const std::vector<int16_t> pcm = MusicSignal(1, 16000, 16 * 20);
  std::vector<uint8_t> stream;
  uint8_t frame[SBC_MAX_PACKET_LENGTH];
  for (int f = 0; f < 20; f++) {
    memcpy(p.as16PcmBuffer, pcm.data() + 16 * f, 16 * sizeof(int16_t));
    p.pu8Packet = frame;
    SBC_Encoder(&p);
    ASSERT_EQ(p.u16PacketLength, 6);
    stream.insert(stream.end(), frame, frame + 6);
  }
  EXPECT_EQ(OurDecode(stream).size(), 20u * 16);
  EXPECT_EQ(RefDecode(stream).size(), 20u * 16);
}

// The analysis against the filter bank computed directly in doubles from the same 16-bit
// prototype: S[k] = 1/2 sum cos((k + 1/2)(n mod 2M - M/2) pi / M) C[n] X[n] over the 10M newest
// samples, X[0] the newest. Over several frames the history wraps around its storage; the
// inputs are a music-like signal, full-scale noise, and blocks whose window is full scale with
// the signs that drive one subband to its extreme (the largest sums the analysis meets). The
// weights are rounded, so each sample may differ by a bound far below any real fault.
TEST(SbcAnalysis, SubbandSamplesFollowTheFilterBank) {
  struct Case {
    int nsb, nch, nblk;
  };
  const Case cases[] = {{8, 2, 16}, {8, 1, 16}, {4, 2, 16}, {4, 1, 8}, {8, 2, 4}, {4, 2, 12}};
  for (const Case &c : cases) {
    for (int input = 0; input < 3; input++) {
      SCOPED_TRACE(testing::Message() << "nsb " << c.nsb << " nch " << c.nch << " nblk " << c.nblk
                                      << " input " << input);
      const int M = c.nsb, W = 10 * M, frames = 6;
      const int per_ch = frames * c.nblk * M;
      std::vector<int16_t> pcm = MusicSignal(c.nch, 44100, per_ch);
      uint32_t seed = 99;
      if (input == 1) {
        for (auto &v : pcm) {
          seed = seed * 1664525u + 1013904223u;
          v = int16_t(seed >> 16);
        }
      }
      const SINT16 *proto = M == 8 ? sbc_proto_8 : sbc_proto_4;
      auto factor = [&](int k, int n) {
        return 0.5 * std::cos((k + 0.5) * (n % (2 * M) - M / 2) * M_PI / M) * proto[n];
      };
      if (input == 2) {
        // Every third block of the last four frames ends a window of extreme signs for
        // subband (block % M), in both channels.
        for (int g = 2 * c.nblk; g < per_ch / M; g += 3)
          for (int n = 0; n < W; n++) {
            const int t = g * M + M - 1 - n;
            for (int ch = 0; t >= 0 && ch < c.nch; ch++)
              pcm[size_t(t) * c.nch + ch] = factor(g % M, n) > 0 ? -32768 : 32767;
          }
      }
      SBC_ENC_PARAMS p = InitEncoder(2, c.nch == 1 ? 0 : 2, M, c.nblk, 0, 200);
      double worst = 0;
      for (int f = 0; f < frames; f++) {
        const size_t n_in = size_t(c.nblk) * M * c.nch;
        memcpy(p.as16PcmBuffer, &pcm[f * n_in], n_in * sizeof(int16_t));
        p.ps16NextPcmBuffer = p.as16PcmBuffer;
        if (M == 8)
          SbcAnalysisFilter8(&p);
        else
          SbcAnalysisFilter4(&p);
        for (int blk = 0; blk < c.nblk; blk++) {
          const int g = f * c.nblk + blk;
          for (int ch = 0; ch < c.nch; ch++)
            for (int k = 0; k < M; k++) {
              double want = 0;
              for (int n = 0; n < W; n++) {
                const int t = g * M + M - 1 - n;
                if (t >= 0)
                  want += factor(k, n) * pcm[size_t(t) * c.nch + ch];
              }
              const SINT32 got = p.s32SbBuffer[(blk * c.nch + ch) * M + k];
              worst = std::max(worst, std::fabs(want));
              ASSERT_NEAR(got, want, W * 0.125 * 32768 + 2) << "block " << g << " ch " << ch
                                                             << " k " << k;
            }
        }
      }
      if (input == 2) {
        EXPECT_GT(worst, 0.75 * (1 << 30));  // the extreme windows were met
      }
    }
  }
}

}  // namespace
