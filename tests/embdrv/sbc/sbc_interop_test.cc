// Interoperability with an independent SBC implementation (the reference library and its
// command-line tools): each direction's round-trip quality must match the reference's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "sbc_test_util.h"

using namespace sbctest;

namespace {

struct InteropCase {
  Cfg cfg;
  const char *name;
};

class SbcInterop : public ::testing::TestWithParam<InteropCase> {};

// Our encoder + their decoder and their encoder + our decoder, each within 1 dB of their
// encoder + their decoder, on a second of a music-like signal.
TEST_P(SbcInterop, RoundTripSnrMatchesReference) {
  const Cfg c = GetParam().cfg;
  const int nch = Channels(c);
  const std::vector<int16_t> pcm = MusicSignal(nch, FreqHz(c.freq), FreqHz(c.freq));

  const std::vector<uint8_t> ours = OurEncode(c, pcm);
  const std::vector<uint8_t> theirs = RefEncode(c, pcm);
  ASSERT_FALSE(ours.empty());
  ASSERT_FALSE(theirs.empty());

  const double ref_snr = Snr(pcm, RefDecode(theirs), nch);
  const double enc_snr = Snr(pcm, RefDecode(ours), nch);
  const double dec_snr = Snr(pcm, OurDecode(theirs), nch);
  const double own_snr = Snr(pcm, OurDecode(ours), nch);
  RecordProperty("ref_snr", std::to_string(ref_snr));
  std::printf("%-28s ref %.2f dB  ours->ref %.2f dB  ref->ours %.2f dB  ours->ours %.2f dB\n",
              GetParam().name, ref_snr, enc_snr, dec_snr, own_snr);
  EXPECT_GT(ref_snr, 3.0);
  EXPECT_GE(enc_snr, ref_snr - 1.0);
  EXPECT_GE(dec_snr, ref_snr - 1.0);
  // Our frames are the size the reference computes for the same settings.
  EXPECT_EQ(ours.size(), theirs.size());
}

const InteropCase kCases[] = {
    {{2, 3, 8, 16, 0, 53}, "44k1_joint_8sb_loud_53"},
    {{2, 3, 8, 16, 1, 35}, "44k1_joint_8sb_snr_35"},
    {{3, 2, 8, 16, 0, 53}, "48k_stereo_8sb_loud_53"},
    {{3, 2, 4, 8, 1, 30}, "48k_stereo_4sb_snr_30"},
    {{2, 1, 8, 16, 0, 32}, "44k1_dual_8sb_loud_32"},
    {{1, 1, 4, 12, 1, 20}, "32k_dual_4sb_snr_20"},
    {{0, 0, 8, 16, 0, 31}, "16k_mono_8sb_loud_31"},
    {{0, 0, 4, 4, 1, 12}, "16k_mono_4sb_snr_12"},
    {{1, 0, 8, 8, 1, 64}, "32k_mono_8sb_snr_64"},
    {{2, 3, 4, 16, 0, 30}, "44k1_joint_4sb_loud_30"},
    {{3, 3, 4, 4, 1, 18}, "48k_joint_4sb_snr_18"},
    {{2, 2, 8, 12, 1, 250}, "44k1_stereo_8sb_snr_250"},
    {{3, 3, 8, 16, 0, 2}, "48k_joint_8sb_loud_2"},
    {{2, 0, 4, 8, 0, 64}, "44k1_mono_4sb_loud_64"},
};

INSTANTIATE_TEST_SUITE_P(Settings, SbcInterop, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
