// Test helpers: a music-like test signal, drivers for our encoder and decoder and for the
// reference library, and the signal-to-noise ratio of a round trip.
#ifndef SBC_TEST_UTIL_H
#define SBC_TEST_UTIL_H

#include <sbc/sbc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "embdrv/sbc/sbc_decoder.h"
#include "embdrv/sbc/sbc_encoder.h"

namespace sbctest {

struct Cfg {
  int freq;   // 0..3
  int mode;   // 0 mono, 1 dual, 2 stereo, 3 joint
  int nsb;    // 4 or 8
  int nblk;   // 4, 8, 12, 16
  int alloc;  // 0 loudness, 1 SNR
  int bitpool;
};

inline int Channels(const Cfg &c) {
  return c.mode == 0 ? 1 : 2;
}
inline int FreqHz(int code) {
  static const int hz[4] = {16000, 32000, 44100, 48000};
  return hz[code];
}

// A music-like signal: two voices of harmonic tones with vibrato, note changes and decaying
// envelopes, a little noise; the channels share some content so that joint stereo has work.
inline std::vector<int16_t> MusicSignal(int nch, int fs, int frames, double gain = 1.0) {
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * nch);
  uint32_t seed = 12345;
  const double notes[] = {220.0, 277.18, 329.63, 440.0, 392.0, 293.66, 246.94, 523.25};
  for (int n = 0; n < frames; n++) {
    double t = static_cast<double>(n) / fs;
    int note = static_cast<int>(t * 4) % 8;
    double tn = std::fmod(t, 0.25);
    double env = std::exp(-tn * 6.0);
    double f0 = notes[note] * (1.0 + 0.004 * std::sin(2 * M_PI * 5.5 * t));
    double f1 = notes[(note + 3) % 8] * 0.5;
    double a = 0, b = 0;
    for (int h = 1; h <= 8; h++) {
      if (f0 * h < fs / 2.0)
        a += std::sin(2 * M_PI * f0 * h * t + h) / h;
      if (f1 * h < fs / 2.0)
        b += std::sin(2 * M_PI * f1 * h * t + 0.3 * h) / (h * h);
    }
    seed = seed * 1664525u + 1013904223u;
    double noise = (static_cast<double>(seed >> 8) / (1 << 24) - 0.5) * 0.01;
    double l = 0.45 * env * a + 0.35 * b + noise;
    double r = 0.25 * env * a + 0.45 * b - noise;
    pcm[static_cast<size_t>(n) * nch] = static_cast<int16_t>(std::lround(l * 16000 * gain));
    if (nch == 2)
      pcm[static_cast<size_t>(n) * 2 + 1] = static_cast<int16_t>(std::lround(r * 16000 * gain));
  }
  return pcm;
}

// Our encoder, with the bit pool set after initialisation.
inline std::vector<uint8_t> OurEncode(const Cfg &c, const std::vector<int16_t> &pcm) {
  SBC_ENC_PARAMS p;
  std::memset(&p, 0, sizeof(p));
  p.s16SamplingFreq = static_cast<SINT16>(c.freq);
  p.s16ChannelMode = static_cast<SINT16>(c.mode);
  p.s16NumOfSubBands = static_cast<SINT16>(c.nsb);
  p.s16NumOfBlocks = static_cast<SINT16>(c.nblk);
  p.s16AllocationMethod = static_cast<SINT16>(c.alloc);
  p.u16BitRate = 200;
  SBC_Encoder_Init(&p);
  p.s16BitPool = static_cast<SINT16>(c.bitpool);
  const size_t per = static_cast<size_t>(c.nsb) * c.nblk * Channels(c);
  std::vector<uint8_t> out;
  uint8_t frame[SBC_MAX_PACKET_LENGTH];
  for (size_t pos = 0; pos + per <= pcm.size(); pos += per) {
    std::memcpy(p.as16PcmBuffer, &pcm[pos], per * sizeof(int16_t));
    p.pu8Packet = frame;
    SBC_Encoder(&p);
    out.insert(out.end(), frame, frame + p.u16PacketLength);
  }
  return out;
}

inline void RefSetup(sbc_t *s, const Cfg &c) {
  sbc_init(s, 0);
  s->frequency = static_cast<uint8_t>(c.freq);
  s->mode = static_cast<uint8_t>(c.mode);
  s->subbands = c.nsb == 8 ? SBC_SB_8 : SBC_SB_4;
  s->blocks = static_cast<uint8_t>(c.nblk / 4 - 1);
  s->allocation = c.alloc == 1 ? SBC_AM_SNR : SBC_AM_LOUDNESS;
  s->bitpool = static_cast<uint8_t>(c.bitpool);
  s->endian = SBC_LE;
}

inline std::vector<uint8_t> RefEncode(const Cfg &c, const std::vector<int16_t> &pcm) {
  sbc_t s;
  RefSetup(&s, c);
  const size_t code = sbc_get_codesize(&s);
  std::vector<uint8_t> out;
  uint8_t frame[1024];
  const uint8_t *in = reinterpret_cast<const uint8_t *>(pcm.data());
  const size_t bytes = pcm.size() * 2;
  for (size_t pos = 0; pos + code <= bytes;) {
    ssize_t written = 0;
    ssize_t used = sbc_encode(&s, in + pos, code, frame, sizeof(frame), &written);
    if (used <= 0)
      break;
    pos += static_cast<size_t>(used);
    out.insert(out.end(), frame, frame + written);
  }
  sbc_finish(&s);
  return out;
}

inline std::vector<int16_t> RefDecode(const std::vector<uint8_t> &sbc) {
  sbc_t s;
  sbc_init(&s, 0);
  s.endian = SBC_LE;
  std::vector<int16_t> out;
  std::vector<uint8_t> buf(8192);
  for (size_t pos = 0; pos < sbc.size();) {
    size_t written = 0;
    ssize_t used =
        sbc_decode(&s, sbc.data() + pos, sbc.size() - pos, buf.data(), buf.size(), &written);
    if (used <= 0)
      break;
    pos += static_cast<size_t>(used);
    const int16_t *w = reinterpret_cast<const int16_t *>(buf.data());
    out.insert(out.end(), w, w + written / 2);
  }
  sbc_finish(&s);
  return out;
}

// The byte source and sample sink of our decoder (its callbacks take no context).
struct Feed {
  const uint8_t *data = nullptr;
  size_t len = 0;
  size_t pos = 0;
  size_t chunk = 100000;  // largest delivery per fill call
  size_t overfill = 0;    // extra count claimed by a misbehaving fill callback
  std::vector<int16_t> out;
  int fill_calls = 0;
};
inline Feed g_feed;

inline UINT16 FeedFill(UINT8 *dst, UINT16 max) {
  g_feed.fill_calls++;
  size_t n = std::min<size_t>({static_cast<size_t>(max), g_feed.len - g_feed.pos, g_feed.chunk});
  if (n)
    std::memcpy(dst, g_feed.data + g_feed.pos, n);
  g_feed.pos += n;
  return static_cast<UINT16>(n + g_feed.overfill);
}
inline UINT16 FeedEmpty(SINT16 *pcm, UINT16 count) {
  g_feed.out.insert(g_feed.out.end(), pcm, pcm + count);
  return count;
}

// Our decoder with its two memory areas.
struct OurDecoder {
  SBC_DEC_PARAMS p;
  SINT32 scratch[SBC_DEC_SCRATCH_MEM_BYTES / 4];
  SINT32 stat[SBC_DEC_STATIC_MEM_BYTES / 4];
  OurDecoder() {
    std::memset(&p, 0, sizeof(p));
    p.FillBufferFP = FeedFill;
    p.EmptyBufferFP = FeedEmpty;
    p.s32ScartchMem = scratch;
    p.s32StaticMem = stat;
  }
};

inline void StartFeed(const std::vector<uint8_t> &data, size_t chunk = 100000) {
  g_feed = Feed();
  g_feed.data = data.data();
  g_feed.len = data.size();
  g_feed.chunk = chunk;
}

// Decodes a whole stream with our decoder; stops at the first error.
inline std::vector<int16_t> OurDecode(const std::vector<uint8_t> &sbc) {
  StartFeed(sbc);
  OurDecoder d;
  if (SBC_Decoder_Init(&d.p) != 1)
    return {};
  for (int i = 0; i < 100000; i++) {
    size_t before = g_feed.out.size();
    SINT16 r = SBC_Decoder(&d.p);
    if (r != 1)
      break;
    if (g_feed.out.size() == before && g_feed.pos == g_feed.len)
      break;
  }
  return g_feed.out;
}

// SNR in dB of `out` against `ref` (interleaved, nch channels), at the best delay of out
// behind ref within 0..400 samples, over the samples away from both ends.
inline double Snr(const std::vector<int16_t> &ref, const std::vector<int16_t> &out, int nch,
                  int *best_lag = nullptr) {
  const long frames = static_cast<long>(std::min(ref.size(), out.size()) / nch);
  double best = -1e9;
  for (int lag = 0; lag <= 400; lag++) {
    double sig = 0, err = 0;
    for (long n = 1000; n + lag < frames - 200; n++) {
      for (int ch = 0; ch < nch; ch++) {
        double a = ref[n * nch + ch], b = out[(n + lag) * nch + ch];
        sig += a * a;
        err += (a - b) * (a - b);
      }
    }
    double snr = 10 * std::log10(sig / std::max(err, 1e-9));
    if (snr > best) {
      best = snr;
      if (best_lag)
        *best_lag = lag;
    }
  }
  return best;
}

}  // namespace sbctest

#endif  // SBC_TEST_UTIL_H
