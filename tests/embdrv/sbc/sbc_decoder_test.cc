// SBC decoder: stream handling (sync search, CRC, incomplete frames), saturation, hostile
// input, and two decoders at once.
#include <gtest/gtest.h>

#include <random>

#include "sbc_test_util.h"

using namespace sbctest;

namespace {

// CRC-8 of the A2DP specification written out bit by bit (polynomial 0x1D, initial 0x0F),
// over the given number of bits of `bytes`.
uint8_t Crc8Bits(const std::vector<uint8_t> &bytes, int nbits) {
  uint8_t crc = 0x0F;
  for (int i = 0; i < nbits; i++) {
    const int bit = (bytes[i / 8] >> (7 - i % 8)) & 1;
    const int top = crc >> 7;
    crc = static_cast<uint8_t>(crc << 1);
    if (top ^ bit)
      crc ^= 0x1D;
  }
  return crc;
}

// Writes a frame by hand: header byte, bit pool, join flags, scale factors, then `sample_bits`
// raw bits all set to `fill`.
struct FrameWriter {
  std::vector<uint8_t> bytes;
  int nbits = 0;
  void Put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; i--) {
      if (nbits % 8 == 0)
        bytes.push_back(0);
      if ((v >> i) & 1)
        bytes.back() |= static_cast<uint8_t>(0x80 >> (nbits % 8));
      nbits++;
    }
  }
};

std::vector<uint8_t> HandFrame(uint8_t hdr, uint8_t bitpool, int nsb, int nch, bool joint,
                               uint8_t join_flags, int sf, int sample_bits, int fill) {
  FrameWriter w;
  w.Put(0x9C, 8);
  w.Put(hdr, 8);
  w.Put(bitpool, 8);
  w.Put(0, 8);
  if (joint)
    w.Put(join_flags, nsb);
  for (int i = 0; i < nsb * nch; i++)
    w.Put(static_cast<uint32_t>(sf), 4);
  // CRC over bytes 1, 2 and the join flags and scale factors.
  std::vector<uint8_t> covered = {w.bytes[1], w.bytes[2]};
  covered.insert(covered.end(), w.bytes.begin() + 4, w.bytes.end());
  w.bytes[3] = Crc8Bits(covered, 16 + (joint ? nsb : 0) + 4 * nsb * nch);
  for (int i = 0; i < sample_bits; i++)
    w.Put(fill, 1);
  return w.bytes;
}

std::vector<uint8_t> MusicStream(const Cfg &c, int frames) {
  const int per = c.nsb * c.nblk;
  return OurEncode(c, MusicSignal(Channels(c), FreqHz(c.freq), per * frames));
}

const Cfg kJoint = {2, 3, 8, 16, 0, 35};

TEST(SbcDecoder, MissingRecordOrMemory) {
  EXPECT_EQ(SBC_Decoder_Init(nullptr), SBC_MEM_FAILURE);
  EXPECT_EQ(SBC_Decoder(nullptr), SBC_MEM_FAILURE);
  OurDecoder d;
  d.p.s32ScartchMem = nullptr;
  EXPECT_EQ(SBC_Decoder_Init(&d.p), SBC_MEM_FAILURE);
  EXPECT_EQ(SBC_Decoder(&d.p), SBC_MEM_FAILURE);
  // A decoder whose initialisation found no frame does not run.
  OurDecoder e;
  StartFeed({});
  EXPECT_EQ(SBC_Decoder_Init(&e.p), SBC_SYNC_FAILURE);
  EXPECT_EQ(SBC_Decoder(&e.p), SBC_MEM_FAILURE);
}

TEST(SbcDecoder, InitResults) {
  const std::vector<uint8_t> s = MusicStream(kJoint, 2);
  struct {
    std::vector<uint8_t> bytes;
    SINT16 want;
  } cases[] = {
      {{0x00, 0x11, 0x22}, SBC_SYNC_FAILURE},
      {{0x00, 0x9C, 0xBD, 35}, SBC_EMPTY_FAILURE},      // three bytes from the sync byte
      {{s.begin(), s.begin() + 8}, SBC_EMPTY_FAILURE},  // scale factors incomplete
      {s, SBC_SUCCESS},
  };
  for (auto &c : cases) {
    StartFeed(c.bytes);
    OurDecoder d;
    EXPECT_EQ(SBC_Decoder_Init(&d.p), c.want) << c.bytes.size();
  }
  std::vector<uint8_t> bad = s;
  bad[3] ^= 0x01;
  StartFeed(bad);
  OurDecoder d;
  EXPECT_EQ(SBC_Decoder_Init(&d.p), SBC_CRC_FAILURE);
}

TEST(SbcDecoder, ReadsTheConfigurationFromTheFirstHeader) {
  const std::vector<uint8_t> dual = MusicStream({1, 1, 4, 12, 1, 20}, 1);
  const std::vector<uint8_t> mono8 = MusicStream({0, 0, 8, 4, 0, 20}, 1);
  const std::vector<uint8_t> mono4 = MusicStream({0, 0, 4, 4, 0, 20}, 1);
  StartFeed(dual);
  OurDecoder d;
  ASSERT_EQ(SBC_Decoder_Init(&d.p), SBC_SUCCESS);
  EXPECT_EQ(d.p.samplingFreq, 1);
  EXPECT_EQ(d.p.channelMode, 1);
  EXPECT_EQ(d.p.numOfSubBands, 4);
  EXPECT_EQ(d.p.numOfChannels, 2);
  EXPECT_EQ(d.p.numOfBlocks, 12);
  EXPECT_EQ(d.p.allocationMethod, 1);
  EXPECT_EQ(d.p.DecMaxShiftCounter, 80);
  StartFeed(mono8);
  ASSERT_EQ(SBC_Decoder_Init(&d.p), SBC_SUCCESS);
  EXPECT_EQ(d.p.DecMaxShiftCounter, 320);
  StartFeed(mono4);
  ASSERT_EQ(SBC_Decoder_Init(&d.p), SBC_SUCCESS);
  EXPECT_EQ(d.p.DecMaxShiftCounter, 400);
}

TEST(SbcDecoder, JunkBeforeTheSyncByteIsSkipped) {
  const std::vector<uint8_t> clean = MusicStream(kJoint, 10);
  const std::vector<int16_t> want = OurDecode(clean);
  ASSERT_EQ(want.size(), 10u * 256);
  std::vector<uint8_t> junk = {0x00, 0x12, 0xFF, 0x9B, 0x55};
  junk.insert(junk.end(), clean.begin(), clean.end());
  EXPECT_EQ(OurDecode(junk), want);
}

TEST(SbcDecoder, WrongCrcRejectsTheFrameAndMovesOnByOneByte) {
  std::vector<uint8_t> s = MusicStream(kJoint, 3);
  const size_t len = s.size() / 3;
  s[len + 3] ^= 0x40;  // CRC of the second frame
  StartFeed(s);
  OurDecoder d;
  ASSERT_EQ(SBC_Decoder_Init(&d.p), SBC_SUCCESS);
  EXPECT_EQ(SBC_Decoder(&d.p), SBC_SUCCESS);
  EXPECT_EQ(g_feed.out.size(), 256u);
  EXPECT_EQ(SBC_Decoder(&d.p), SBC_CRC_FAILURE);
  EXPECT_EQ(g_feed.out.size(), 256u);
  EXPECT_EQ(d.p.u16PrevPacLen, 1);
  EXPECT_EQ(SBC_Decoder(&d.p), SBC_SYNC_FAILURE);  // the byte after the sync byte
  EXPECT_EQ(g_feed.out.size(), 256u);
  // Byte by byte the decoder finds the third frame again.
  int calls = 0;
  while (g_feed.out.size() == 256u && calls++ < 200)
    SBC_Decoder(&d.p);
  EXPECT_EQ(g_feed.out.size(), 512u);
}

TEST(SbcDecoder, IncompleteFrameWaitsForItsBytes) {
  // Forty frames are more than the decoder's buffer holds, so that frames also lie across
  // its end whatever the chunks.
  const std::vector<uint8_t> s = MusicStream(kJoint, 40);
  ASSERT_GT(s.size(), 3u * SBC_DEC_PACKET_BUFFER_SIZE);
  const std::vector<int16_t> want = OurDecode(s);
  ASSERT_EQ(want.size(), 40u * 256);
  // Initialisation needs the header and scale factors (13 bytes); after it the bytes may
  // come one at a time.
  for (size_t init_chunk : {13u, 50u, 90u}) {
    for (size_t chunk : {1u, 7u, 90u}) {
      StartFeed(s, init_chunk);
      OurDecoder d;
      ASSERT_EQ(SBC_Decoder_Init(&d.p), SBC_SUCCESS);
      g_feed.chunk = chunk;
      for (int i = 0; i < 100000 && g_feed.out.size() < want.size(); i++)
        ASSERT_EQ(SBC_Decoder(&d.p), SBC_SUCCESS);
      EXPECT_EQ(g_feed.out, want) << init_chunk << " " << chunk;
    }
  }
  // Two bytes buffered: nothing is done.
  StartFeed(s, 40);
  OurDecoder d;
  ASSERT_EQ(SBC_Decoder_Init(&d.p), SBC_SUCCESS);
  d.p.u16PrevPacLen = 38;
  g_feed.len = g_feed.pos;  // nothing more comes
  EXPECT_EQ(SBC_Decoder(&d.p), SBC_SUCCESS);
  EXPECT_EQ(d.p.u16ReaminingBytes, 2);
  EXPECT_TRUE(g_feed.out.empty());
}

TEST(SbcDecoder, TruncatedStreamOutputsOnlyWholeFrames) {
  const std::vector<uint8_t> s = MusicStream(kJoint, 4);
  const size_t len = s.size() / 4;
  for (size_t cut : {len * 2 + 5, len * 2 + 13, len * 4 - 1}) {
    std::vector<uint8_t> t(s.begin(), s.begin() + cut);
    StartFeed(t);
    OurDecoder d;
    ASSERT_EQ(SBC_Decoder_Init(&d.p), SBC_SUCCESS);
    for (int i = 0; i < 10; i++)
      EXPECT_EQ(SBC_Decoder(&d.p), SBC_SUCCESS);
    EXPECT_EQ(g_feed.out.size(), 256u * (cut / len)) << cut;
  }
}

TEST(SbcDecoder, OutputSaturates) {
  // Mono, 8 subbands, 16 blocks, SNR: every subband at scale factor 15 and its largest
  // positive (then largest negative) value drives the synthesis far beyond 16 bits.
  const uint8_t hdr = (3 << 6) | (3 << 4) | (0 << 2) | (1 << 1) | 1;
  std::vector<uint8_t> s;
  for (int fill : {1, 0, 1}) {
    const std::vector<uint8_t> f = HandFrame(hdr, 128, 8, 1, false, 0, 15, 16 * 128, fill);
    s.insert(s.end(), f.begin(), f.end());
  }
  const std::vector<int16_t> out = OurDecode(s);
  ASSERT_EQ(out.size(), 3u * 128);
  EXPECT_NE(std::find(out.begin(), out.end(), 32767), out.end());
  EXPECT_NE(std::find(out.begin(), out.end(), -32768), out.end());
}

TEST(SbcDecoder, LastSubbandIsNeverJoined) {
  // Joint stereo, 4 subbands: the same frame with and without the last subband's join flag
  // decodes alike.
  const uint8_t hdr = (2 << 6) | (0 << 4) | (3 << 2) | (1 << 1) | 0;
  auto decode = [&](uint8_t flags) {
    return OurDecode(HandFrame(hdr, 32, 4, 2, true, flags, 10, 4 * 32, 1));
  };
  const std::vector<int16_t> a = decode(0x0E), b = decode(0x0F), c = decode(0x00);
  ASSERT_EQ(a.size(), 32u);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

TEST(SbcDecoder, LaterHeadersDoNotChangeTheConfiguration) {
  std::vector<uint8_t> s = MusicStream({2, 2, 8, 16, 0, 40}, 2);
  const size_t len = s.size() / 2;
  // The second frame says loudness -> SNR; its CRC is made to cover the new header.
  s[len + 1] |= 0x02;
  std::vector<uint8_t> covered = {s[len + 1], s[len + 2]};
  covered.insert(covered.end(), s.begin() + len + 4, s.begin() + len + 12);
  s[len + 3] = Crc8Bits(covered, 16 + 64);
  StartFeed(s);
  OurDecoder d;
  ASSERT_EQ(SBC_Decoder_Init(&d.p), SBC_SUCCESS);
  EXPECT_EQ(SBC_Decoder(&d.p), SBC_SUCCESS);
  EXPECT_EQ(SBC_Decoder(&d.p), SBC_SUCCESS);
  EXPECT_EQ(g_feed.out.size(), 512u);
  EXPECT_EQ(d.p.allocationMethod, 0);
}

TEST(SbcDecoder, OversizedBitPoolEndsAllocation) {
  // Mono, 4 subbands: bit pool 255 asks for more than 16 bits per subband.
  const uint8_t hdr = (0 << 6) | (0 << 4) | (0 << 2) | (1 << 1) | 0;
  const std::vector<int16_t> out = OurDecode(HandFrame(hdr, 255, 4, 1, false, 0, 3, 16 * 16, 0));
  EXPECT_EQ(out.size(), 16u);
}

// Random bytes, damaged and cut streams, and a fill callback that claims more than it was
// allowed: the decoder returns its codes and never reads or writes out of its buffers.
TEST(SbcDecoder, HostileInput) {
  std::mt19937 rng(99);
  const std::vector<uint8_t> clean = MusicStream(kJoint, 8);
  for (int iter = 0; iter < 300; iter++) {
    std::vector<uint8_t> s;
    if (iter % 3 == 0) {
      s.resize(rng() % 3000);
      for (auto &b : s)
        b = static_cast<uint8_t>(rng() % 4 == 0 ? 0x9C : rng());
    } else {
      s = clean;
      s.resize(rng() % s.size());
      for (int k = 0; k < 10; k++)
        if (!s.empty())
          s[rng() % s.size()] = static_cast<uint8_t>(rng());
      if (iter % 3 == 2 && !s.empty())
        s[1] = static_cast<uint8_t>(rng());  // any header
    }
    StartFeed(s, 1 + rng() % 700);
    g_feed.overfill = iter % 5 == 0 ? 3 : 0;
    OurDecoder d;
    SINT16 r = SBC_Decoder_Init(&d.p);
    ASSERT_TRUE(r == 1 || r == -1 || r == -2 || r == -3);
    if (r != 1)
      continue;
    for (int i = 0; i < 400; i++) {
      r = SBC_Decoder(&d.p);
      ASSERT_TRUE(r == 1 || r == -1 || r == -2) << r;
      ASSERT_LE(d.p.u16ReaminingBytes, SBC_DEC_PACKET_BUFFER_SIZE);
    }
  }
}

// Two decoders with different configurations run side by side.
Feed g_second;
UINT16 SecondFill(UINT8 *dst, UINT16 max) {
  size_t n = std::min<size_t>(max, g_second.len - g_second.pos);
  memcpy(dst, g_second.data + g_second.pos, n);
  g_second.pos += n;
  return static_cast<UINT16>(n);
}
UINT16 SecondEmpty(SINT16 *pcm, UINT16 count) {
  g_second.out.insert(g_second.out.end(), pcm, pcm + count);
  return count;
}

TEST(SbcDecoder, TwoDecodersAtOnce) {
  const std::vector<uint8_t> mono = MusicStream({0, 0, 4, 8, 1, 20}, 30);
  const std::vector<uint8_t> stereo = MusicStream(kJoint, 30);
  const std::vector<int16_t> want_mono = OurDecode(mono), want_stereo = OurDecode(stereo);

  StartFeed(stereo);
  g_second = Feed();
  g_second.data = mono.data();
  g_second.len = mono.size();
  OurDecoder a, b;
  b.p.FillBufferFP = SecondFill;
  b.p.EmptyBufferFP = SecondEmpty;
  ASSERT_EQ(SBC_Decoder_Init(&a.p), SBC_SUCCESS);
  ASSERT_EQ(SBC_Decoder_Init(&b.p), SBC_SUCCESS);
  for (int i = 0; i < 30; i++) {
    ASSERT_EQ(SBC_Decoder(&a.p), SBC_SUCCESS);
    ASSERT_EQ(SBC_Decoder(&b.p), SBC_SUCCESS);
  }
  EXPECT_EQ(g_feed.out, want_stereo);
  EXPECT_EQ(g_second.out, want_mono);
}

}  // namespace
