// Interoperability with an independent SBC implementation (the reference library and its
// command-line tools): each direction's round-trip quality must match the reference's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "sbc_test_util.h"

using namespace sbctest;

namespace {

// One parameter set for the round trips; the same settings and the same signal go to both
// encoders, so a difference in SNR comes from the codec and not from the input.
struct InteropCase {
  Cfg cfg;
  const char *name;
  // Passed to MusicSignal to scale the input; 0.01 gives a signal 40 dB down, where coding low
  // levels is put to the test.
  double gain;
  /* Our encoder + the reference decoder as measured for these settings (dB): a change of the
   * encoder may not lower it by more than 0.2 dB. */
  double enc_snr_recorded;
};

class SbcInterop : public ::testing::TestWithParam<InteropCase> {};

// Our encoder + their decoder and their encoder + our decoder, each within 1 dB of their
// encoder + their decoder, on a second of a music-like signal.
TEST_P(SbcInterop, RoundTripSnrMatchesReference) {
  const Cfg c = GetParam().cfg;
  const int nch = Channels(c);
  const std::vector<int16_t> pcm =
      MusicSignal(nch, FreqHz(c.freq), FreqHz(c.freq), GetParam().gain);

  const std::vector<uint8_t> ours = OurEncode(c, pcm);
  const std::vector<uint8_t> theirs = RefEncode(c, pcm);
  ASSERT_FALSE(ours.empty());
  ASSERT_FALSE(theirs.empty());

  // The reference's own round trip is the baseline. The next two lines swap in one of our halves
  // at a time, so a drop points at the encoder or the decoder.
  const double ref_snr = Snr(pcm, RefDecode(theirs), nch);
  const double enc_snr = Snr(pcm, RefDecode(ours), nch);
  const double dec_snr = Snr(pcm, OurDecode(theirs), nch);
  // Printed for information only; no expectation uses it.
  const double own_snr = Snr(pcm, OurDecode(ours), nch);
  RecordProperty("ref_snr", std::to_string(ref_snr));
  std::printf("%-28s ref %.2f dB  ours->ref %.2f dB  ref->ours %.2f dB  ours->ours %.2f dB\n",
              GetParam().name, ref_snr, enc_snr, dec_snr, own_snr);
  // An absolute floor, since the relative checks below would also pass if the reference round trip
  // itself were ruined. It is low because the case with bit pool 2 reaches only about 6 dB.
  EXPECT_GT(ref_snr, 3.0);
  EXPECT_GE(enc_snr, ref_snr - 1.0);
  // Tighter than the 1 dB margin: with 50.98 recorded, anything under 50.78 dB fails even if the
  // reference is no better.
  EXPECT_GE(enc_snr, GetParam().enc_snr_recorded - 0.2);
  EXPECT_GE(dec_snr, ref_snr - 1.0);
  // Our frames are the size the reference computes for the same settings.
  EXPECT_EQ(ours.size(), theirs.size());
}

// Cfg reads frequency code, channel mode, subbands, blocks, allocation, bit pool. Frequency codes
// 0 to 3 are 16, 32, 44.1 and 48 kHz; modes 0 to 3 are mono, dual, stereo and joint; allocation 0
// is loudness and 1 is SNR.
const InteropCase kCases[] = {
    {{2, 3, 8, 16, 0, 53}, "44k1_joint_8sb_loud_53", 1.0, 50.98},
    {{2, 3, 8, 16, 1, 35}, "44k1_joint_8sb_snr_35", 1.0, 44.44},
    {{3, 2, 8, 16, 0, 53}, "48k_stereo_8sb_loud_53", 1.0, 45.75},
    {{3, 2, 4, 8, 1, 30}, "48k_stereo_4sb_snr_30", 1.0, 47.78},
    {{2, 1, 8, 16, 0, 32}, "44k1_dual_8sb_loud_32", 1.0, 49.08},
    {{1, 1, 4, 12, 1, 20}, "32k_dual_4sb_snr_20", 1.0, 53.06},
    {{0, 0, 8, 16, 0, 31}, "16k_mono_8sb_loud_31", 1.0, 38.74},
    {{0, 0, 4, 4, 1, 12}, "16k_mono_4sb_snr_12", 1.0, 37.64},
    {{1, 0, 8, 8, 1, 64}, "32k_mono_8sb_snr_64", 1.0, 66.49},
    {{2, 3, 4, 16, 0, 30}, "44k1_joint_4sb_loud_30", 1.0, 48.57},
    {{3, 3, 4, 4, 1, 18}, "48k_joint_4sb_snr_18", 1.0, 44.58},
    {{2, 2, 8, 12, 1, 250}, "44k1_stereo_8sb_snr_250", 1.0, 68.15},
    {{3, 3, 8, 16, 0, 2}, "48k_joint_8sb_loud_2", 1.0, 5.97},
    {{2, 0, 4, 8, 0, 64}, "44k1_mono_4sb_loud_64", 1.0, 63.70},
    {{2, 3, 8, 16, 0, 53}, "44k1_joint_8sb_loud_53_quiet", 0.01, 36.89},  // -40 dB
    {{1, 0, 4, 16, 1, 40}, "32k_mono_4sb_snr_40_quiet", 0.01, 38.35},
};

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Settings, SbcInterop, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The reference's command-line tools on files.
class SbcTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be a writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/sbc_tools_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string Path(const char *name) const { return dir_ + "/" + name; }

  static void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  }
  static std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
  }
  // Returns the command's standard output. The status is left untouched if popen fails, so callers
  // preset it to -1 to make that case fail their check for 0.
  static std::string Run(const std::string &cmd, int *status) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
      return out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
      out.append(buf, n);
    *status = pclose(p);
    return out;
  }
  // Sun audio file: 24-byte header, 16-bit linear PCM, big-endian samples.
  static std::vector<uint8_t> Au(const std::vector<int16_t> &pcm, int rate, int nch) {
    std::vector<uint8_t> out;
    auto be32 = [&out](uint32_t v) {
      for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<uint8_t>(v >> s));
    };
    be32(0x2e736e64);
    // Offset of the first sample: six 4-byte fields, 24 bytes.
    be32(24);
    be32(static_cast<uint32_t>(pcm.size() * 2));
    be32(3);
    be32(static_cast<uint32_t>(rate));
    be32(static_cast<uint32_t>(nch));
    for (int16_t v : pcm) {
      // High byte first; -2 is 0xFFFE and is written as FF FE.
      out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
      out.push_back(static_cast<uint8_t>(v));
    }
    return out;
  }
  static std::vector<int16_t> AuSamples(const std::vector<uint8_t> &au) {
    std::vector<int16_t> pcm;
    if (au.size() < 24)
      return pcm;
    // The offset is taken from the header and not assumed to be 24, as the format allows extra
    // text before the samples. Widening to size_t keeps the shift by 24 out of the sign bit of
    // int.
    const size_t off = (size_t{au[4]} << 24) | (size_t{au[5]} << 16) | (size_t{au[6]} << 8) | au[7];
    // Reads to the end of the file without using the header's size field; an odd last byte is
    // dropped, and an offset past the end gives no samples.
    for (size_t i = off; i + 1 < au.size(); i += 2)
      pcm.push_back(static_cast<int16_t>((au[i] << 8) | au[i + 1]));
    return pcm;
  }

  std::string dir_;
};

const Cfg kToolCfg = {2, 3, 8, 16, 0, 53};

TEST_F(SbcTools, SbcinfoReadsOurHeaders) {
  // A frame holds 8 * 16 = 128 samples per channel, so this makes the 100 frames expected below.
  const std::vector<uint8_t> ours = OurEncode(kToolCfg, MusicSignal(2, 44100, 128 * 100));
  WriteFile(Path("ours.sbc"), ours);
  int status = -1;
  const std::string info = Run("sbcinfo '" + Path("ours.sbc") + "'", &status);
  EXPECT_EQ(status, 0) << info;
  EXPECT_NE(info.find("Subbands\t\t8"), std::string::npos) << info;
  EXPECT_NE(info.find("Block length\t\t16"), std::string::npos) << info;
  EXPECT_NE(info.find("44.1 kHz"), std::string::npos) << info;
  EXPECT_NE(info.find("Joint Stereo"), std::string::npos) << info;
  EXPECT_NE(info.find("Loudness"), std::string::npos) << info;
  EXPECT_NE(info.find("Bitpool\t\t\t53"), std::string::npos) << info;
  EXPECT_NE(info.find("Number of frames\t100"), std::string::npos) << info;
  // 4 header bytes, 1 of join flags, 8 of scale factors (16 of 4 bits) and 16 * 53 bits = 106
  // bytes of samples make 119.
  EXPECT_NE(info.find("Frame length\t\t119 Bytes"), std::string::npos) << info;
}

TEST_F(SbcTools, SbcdecDecodesOurFrames) {
  const std::vector<int16_t> pcm = MusicSignal(2, 44100, 44100);
  WriteFile(Path("ours.sbc"), OurEncode(kToolCfg, pcm));
  int status = -1;
  const std::string log =
      Run("sbcdec -f '" + Path("out.au") + "' '" + Path("ours.sbc") + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << log;
  const std::vector<int16_t> decoded = AuSamples(ReadFile(Path("out.au")));
  const double ref = Snr(pcm, RefDecode(RefEncode(kToolCfg, pcm)), 2);
  EXPECT_GE(Snr(pcm, decoded, 2), ref - 1.0);
}

TEST_F(SbcTools, OurDecoderDecodesSbcenc) {
  const std::vector<int16_t> pcm = MusicSignal(2, 44100, 44100);
  WriteFile(Path("in.au"), Au(pcm, 44100, 2));
  int status = -1;
  // These options spell out the settings of kToolCfg and must be kept in step with it. The stream
  // goes to a file through the shell, so the returned string is not needed.
  Run("sbcenc -s 8 -B 16 -b 53 -j '" + Path("in.au") + "' > '" + Path("theirs.sbc") + "'", &status);
  ASSERT_EQ(status, 0);
  const std::vector<uint8_t> theirs = ReadFile(Path("theirs.sbc"));
  ASSERT_GT(theirs.size(), 1000u);
  // Both decoders get the same bytes, so the loss in sbcenc is common to both figures and only the
  // decoders are compared.
  const double ref = Snr(pcm, RefDecode(theirs), 2);
  EXPECT_GT(ref, 30.0);
  EXPECT_GE(Snr(pcm, OurDecode(theirs), 2), ref - 1.0);
}

}  // namespace
