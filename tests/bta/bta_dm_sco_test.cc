// The SCO PCM converter: sample values by input format, the decimation rate across blocks, the
// filter's gain per rate, and that block boundaries do not change the filtered output.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bta/dm/bta_dm_sco.h"

namespace {

// Converts `in` in blocks of the given byte sizes (the last size repeats) and returns the
// output samples.
std::vector<INT16> Convert(UINT32 sps, UINT32 bits, UINT32 ch, const std::vector<UINT8> &in,
                           std::vector<size_t> blocks) {
  BTA_DmPcmInitSamples(sps, bits, ch);
  std::vector<INT16> out;
  size_t pos = 0, bi = 0;
  while (pos < in.size()) {
    size_t n = std::min(blocks[std::min(bi++, blocks.size() - 1)], in.size() - pos);
    std::vector<UINT8> blk(in.begin() + pos, in.begin() + pos + n);
    std::vector<INT16> dst(n + 2);
    INT32 bytes = BTA_DmPcmResample(blk.data(), (UINT32)n, dst.data());
    EXPECT_EQ(bytes % 2, 0);
    out.insert(out.end(), dst.begin(), dst.begin() + bytes / 2);
    pos += n;
  }
  return out;
}

std::vector<UINT8> Pcm16(const std::vector<INT16> &s) {
  std::vector<UINT8> b(s.size() * 2);
  memcpy(b.data(), s.data(), b.size());
  return b;
}

std::vector<UINT8> Ramp16(size_t frames, UINT32 ch) {
  std::vector<INT16> s;
  for (size_t i = 0; i < frames; i++)
    for (UINT32 c = 0; c < ch; c++)
      s.push_back((INT16)((i * 7919 + c * 1000) % 60000 - 30000));
  return Pcm16(s);
}

struct Case {
  const char *name;
  UINT32 sps, bits, ch;
  std::vector<UINT8> in;
  std::vector<size_t> blocks;
  size_t out_samples;        // expected count
  std::vector<INT16> expect; // expected leading samples after `skip`
  size_t skip;
};

TEST(BtaDmScoTest, SampleValuesAndCounts) {
  std::vector<INT16> ramp;
  for (int i = 0; i < 160; i++)
    ramp.push_back((INT16)i);
  const Case cases[] = {
      // 16 kHz keeps every second frame (the second of each pair).
      {"16k_16bit_mono", 16000, 16, 1, Pcm16(ramp), {320}, 80, {1, 3, 5, 7}, 0},
      {"8bit_mono_zero", 16000, 8, 1, std::vector<UINT8>(20, 128), {20}, 10, {0, 0}, 0},
      {"8bit_mono_max", 16000, 8, 1, std::vector<UINT8>(20, 255), {20}, 10, {32512}, 0},
      // Both channels at the top: the average, not a value wrapped past 16 bits.
      {"8bit_stereo_max", 16000, 8, 2, std::vector<UINT8>(40, 255), {40}, 10, {32512}, 0},
      {"16bit_stereo_avg", 16000, 16, 2, Pcm16(std::vector<INT16>(40, -3)), {80}, 10, {-4}, 0},
      // 48 kHz is not one of the filtered rates: a plain one-in-six pick.
      {"48k_unfiltered", 48000, 16, 1, Pcm16(ramp), {320}, 27, {3, 9, 15}, 0},
      // A constant through the filter settles at the filter's gain once the window has left
      // the zero history (the output trails the input by half of the 96 kept bytes).
      {"44k_constant", 44100, 16, 1, Pcm16(std::vector<INT16>(4410, 10000)), {882}, 800,
       {3006, 3006}, 40},
      {"22k_constant", 22050, 16, 1, Pcm16(std::vector<INT16>(2205, 10000)), {882}, 800,
       {3381, 3381}, 40},
      {"11k_constant", 11025, 8, 2,
       [] {
         std::vector<UINT8> b(2 * 1100);
         for (size_t i = 0; i < b.size(); i += 2) {
           b[i] = 128 + 39; // (39 + 39) * 128 = 9984
           b[i + 1] = 128 + 39;
         }
         return b;
       }(),
       {200}, 798, {3388}, 40},
      // A filtered block under 96 bytes gives nothing; a trailing partial frame is ignored.
      {"44k_short_block", 44100, 16, 1, std::vector<UINT8>(94, 0), {94}, 0, {}, 0},
      {"16k_partial_frame", 16000, 16, 1, std::vector<UINT8>(7, 0), {7}, 1, {0}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<INT16> out = Convert(c.sps, c.bits, c.ch, c.in, c.blocks);
    if (c.sps == 44100 || c.sps == 22050 || c.sps == 11025) {
      // Every input frame is visited once: the count is the exact rate, within a sample.
      EXPECT_NEAR((double)out.size(), (double)c.out_samples, 1.0);
    } else {
      EXPECT_EQ(out.size(), c.out_samples);
    }
    for (size_t i = 0; i < c.expect.size(); i++) {
      ASSERT_LT(c.skip + i, out.size());
      EXPECT_EQ(out[c.skip + i], c.expect[i]) << "sample " << c.skip + i;
    }
  }
}

// Blocks of 441 frames at 44.1 kHz: 80 samples each on average, so 100 blocks give one second
// at 8 kHz with no sample lost or repeated at the boundaries.
TEST(BtaDmScoTest, FilteredRateIsExactAcrossBlocks) {
  std::vector<UINT8> in = Ramp16(44100, 1);
  std::vector<INT16> out = Convert(44100, 16, 1, in, {882});
  EXPECT_NEAR((double)out.size(), 8000.0, 1.0);
}

// The filtered output does not depend on how the input is cut, as long as each block holds
// 96 bytes or more.
TEST(BtaDmScoTest, BlockSplitDoesNotChangeOutput) {
  struct Fmt {
    UINT32 sps, bits, ch;
  } fmts[] = {{44100, 16, 1}, {22050, 16, 2}, {11025, 8, 1}, {44100, 8, 2}};
  for (const Fmt &f : fmts) {
    SCOPED_TRACE(testing::Message() << f.sps << "/" << f.bits << "/" << f.ch);
    std::vector<UINT8> in = Ramp16(3000, 2); // 12000 bytes: the last block stays >= 96
    size_t frame = f.bits / 8 * f.ch;
    in.resize(in.size() / frame * frame);
    std::vector<INT16> whole = Convert(f.sps, f.bits, f.ch, in, {in.size()});
    std::vector<INT16> mixed = Convert(f.sps, f.bits, f.ch, in, {96, 400, 96 + 4 * frame, 1000});
    ASSERT_GT(whole.size(), 100u);
    EXPECT_EQ(whole, mixed);
  }
}

} // namespace
