// The SBC helpers of the audio source: the up-sampler, the configuration checks and the
// payload header.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bta/av/bta_av_sbc.h"

namespace {

using Frames = std::vector<std::pair<int16_t, int16_t>>;

std::vector<uint8_t> Stereo16(const Frames &f) {
  std::vector<uint8_t> b;
  for (auto [l, r] : f)
    for (int16_t v : {l, r}) {
      b.push_back(uint8_t(v));
      b.push_back(uint8_t(uint16_t(v) >> 8));
    }
  return b;
}
Frames Out(const std::vector<uint8_t> &b, int bytes) {
  Frames f;
  for (int i = 0; i + 4 <= bytes; i += 4)
    f.push_back({int16_t(b[i] | b[i + 1] << 8), int16_t(b[i + 2] | b[i + 3] << 8)});
  return f;
}

TEST(AvSbc, ConvertingBeforeInitialisationWritesNothing) {
  std::vector<uint8_t> src(64, 1), dst(64, 0);
  UINT32 used = 99;
  EXPECT_EQ(bta_av_sbc_up_sample(src.data(), dst.data(), 64, 64, &used), 0);
  EXPECT_EQ(used, 0u);
}

// 32 kHz to 48 kHz: each source frame written 2, 1, 2, 1 times; a repetition left at the end
// of a call is finished at the start of the next with the last frame of the previous call.
TEST(AvSbc, StereoUpSamplingRepeatsAndCarriesThePosition) {
  bta_av_sbc_init_up_sample(32000, 48000, 16, 2);
  Frames a = {{1, -1}, {2, -2}, {3, -3}, {4, -4}};
  std::vector<uint8_t> src = Stereo16(a), dst(400, 0);
  UINT32 used = 0;
  int n = bta_av_sbc_up_sample(src.data(), dst.data(), src.size(), dst.size(), &used);
  EXPECT_EQ(used, 16u);
  EXPECT_EQ(Out(dst, n), (Frames{{1, -1}, {1, -1}, {2, -2}, {3, -3}, {3, -3}, {4, -4}}));

  /* Three frames: the third's second copy is still owed when the call ends. */
  src = Stereo16({{5, 5}, {6, 6}, {7, 7}});
  n = bta_av_sbc_up_sample(src.data(), dst.data(), src.size(), dst.size(), &used);
  EXPECT_EQ(Out(dst, n), (Frames{{5, 5}, {5, 5}, {6, 6}, {7, 7}, {7, 7}}));
  src = Stereo16({{8, 8}, {9, 9}});
  n = bta_av_sbc_up_sample(src.data(), dst.data(), src.size(), dst.size(), &used);
  EXPECT_EQ(used, 8u);
  EXPECT_EQ(Out(dst, n), (Frames{{7, 7}, {8, 8}, {8, 8}, {9, 9}}));
}

// 8-bit samples are unsigned around 0x80; mono goes to both channels.
TEST(AvSbc, EightBitMonoWidens) {
  bta_av_sbc_init_up_sample(48000, 48000, 8, 1);
  uint8_t src[] = {0x80, 0xFF, 0x00};
  std::vector<uint8_t> dst(64, 0xAA);
  UINT32 used = 0;
  int n = bta_av_sbc_up_sample(src, dst.data(), sizeof(src), dst.size(), &used);
  EXPECT_EQ(used, 3u);
  EXPECT_EQ(Out(dst, n), (Frames{{0, 0}, {0x7F00, 0x7F00}, {-0x8000, -0x8000}}));
}

// Without room for one output frame nothing is written or consumed; the room is never passed.
TEST(AvSbc, NoRoomNoOutput) {
  struct {
    UINT16 bits, channels;
    UINT32 room;
  } cases[] = {{16, 2, 0}, {16, 2, 3}, {8, 1, 3}, {16, 1, 0}};
  for (const auto &c : cases) {
    bta_av_sbc_init_up_sample(16000, 48000, c.bits, c.channels);
    std::vector<uint8_t> src(32, 0x11), dst(16, 0xAA);
    UINT32 used = 99;
    EXPECT_EQ(bta_av_sbc_up_sample(src.data(), dst.data(), src.size(), c.room, &used), 0);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(dst, std::vector<uint8_t>(16, 0xAA));
  }
  /* 16 kHz to 48 kHz into room for four frames: the fourth is the second frame's first copy. */
  bta_av_sbc_init_up_sample(16000, 48000, 16, 2);
  std::vector<uint8_t> src = Stereo16({{1, 1}, {2, 2}, {3, 3}}), dst(20, 0xAA);
  UINT32 used = 0;
  EXPECT_EQ(bta_av_sbc_up_sample(src.data(), dst.data(), src.size(), 16, &used), 16);
  EXPECT_EQ(used, 8u);
  EXPECT_EQ(dst[16], 0xAA);
}

UINT8 kCap35[] = {6, 0, 0, 0x3F, 0xFF, 2, 35, 0, 0, 0};

TEST(AvSbc, ConfigurationWithinCapabilities) {
  struct {
    UINT8 cfg[10];
    UINT8 result;
  } cases[] = {
      {{6, 0, 0, 0x21, 0x15, 2, 35}, 0},
      {{6, 0, 0, 0x21, 0x15, 2, 53}, 0xCE},  /* maximum bit pool above the capability's */
      {{6, 0, 0, 0x81, 0x15, 2, 35}, 0xC4},  /* 16 kHz */
      {{6, 0, 0, 0x31, 0x15, 2, 35}, 0xC3},  /* two frequencies: not a configuration */
      {{6, 0, 1, 0x21, 0x15, 2, 35}, 0x0D},  /* not SBC */
  };
  for (auto &c : cases)
    EXPECT_EQ(bta_av_sbc_cfg_in_cap(c.cfg, kCap35), c.result) << std::hex << int(c.cfg[3]);
  UINT8 cap_min10[] = {6, 0, 0, 0x3F, 0xFF, 10, 53};
  UINT8 cfg_min5[] = {6, 0, 0, 0x21, 0x15, 5, 53};
  EXPECT_EQ(bta_av_sbc_cfg_in_cap(cfg_min5, cap_min10), 0xCC);
}

// The peer's capabilities narrowed to one preferred configuration, or 10 when a field lacks it.
TEST(AvSbc, CapabilitiesNarrowedToThePreference) {
  tA2D_SBC_CIE pref = {0x20, 0x01, 0x10, 0x04, 0x01, 30, 5};
  UINT8 peer[] = {6, 0, 0, 0x3F, 0xFF, 2, 35, 0, 0, 0};
  EXPECT_EQ(bta_av_sbc_cfg_for_cap(peer, NULL, &pref), 0);
  EXPECT_EQ(std::vector<UINT8>(peer, peer + 7), (std::vector<UINT8>{6, 0, 0, 0x21, 0x15, 5, 30}));
  UINT8 mono_only[] = {6, 0, 0, 0x38, 0xFF, 2, 35, 0, 0, 0};
  EXPECT_EQ(bta_av_sbc_cfg_for_cap(mono_only, NULL, &pref), 10);
  EXPECT_EQ(mono_only[3], 0x38);
}

TEST(AvSbc, PayloadHeaderPrepended) {
  alignas(8) UINT8 buf[sizeof(BT_HDR) + 32] = {};
  BT_HDR *p = (BT_HDR *)buf;
  p->offset = 10;
  p->len = 20;
  bta_av_sbc_bld_hdr(p, 7);
  EXPECT_EQ(p->offset, 9);
  EXPECT_EQ(p->len, 21);
  EXPECT_EQ(buf[sizeof(BT_HDR) + 9], 0x07);
}

}  // namespace
