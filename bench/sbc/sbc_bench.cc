// SBC encode and decode throughput next to the reference library, on the same PCM and the
// same settings: 44.1 kHz joint stereo, 8 subbands (and 4 for the encoder: Encoder4), 16 blocks,
// loudness, bit pool 53.
// Counters: frames per second and times real time; compare ours with Ref* for the ratios.
// Each benchmark runs in short repetitions, interleaved at random with the other benchmarks'
// (set in main), and its fastest repetition counts: on a machine shared with other work it is
// the one least disturbed, and both codecs are measured the same way.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "bta/av/bta_av_sbc.h"
#include "gki/gki.h"
#include "sbc_test_util.h"
#include "server/sys/zivo_media_int.h"
#include "udrv/uipc.h"

using namespace sbctest;

namespace {

const Cfg kCfg = {2, 3, 8, 16, 0, 53};
const Cfg kCfg4 = {2, 3, 4, 16, 0, 53};  // the same with 4 subbands

const std::vector<int16_t> &Pcm() {
  static const std::vector<int16_t> pcm = MusicSignal(2, 44100, 44100);
  return pcm;
}

void SetCounters(benchmark::State &state, int64_t frames, int samples_per_frame = 8 * 16) {
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(frames) * samples_per_frame / 44100.0, benchmark::Counter::kIsRate);
}

double Fastest(const std::vector<double> &v) {
  return *std::min_element(v.begin(), v.end());
}
#define CODEC_BENCHMARK(fn)                                                                   \
  BENCHMARK(fn)->Repetitions(9)->MinTime(0.05)->ComputeStatistics("min", Fastest)           \
      ->ReportAggregatesOnly(true)

// Our encoder and the reference on the same PCM with the same settings but the subbands.
void OurEncoder(benchmark::State &state, const Cfg &cfg) {
  const std::vector<int16_t> &pcm = Pcm();
  SBC_ENC_PARAMS p;
  std::memset(&p, 0, sizeof(p));
  p.s16SamplingFreq = SINT16(cfg.freq);
  p.s16ChannelMode = SINT16(cfg.mode);
  p.s16NumOfSubBands = SINT16(cfg.nsb);
  p.s16NumOfBlocks = SINT16(cfg.nblk);
  p.s16AllocationMethod = SINT16(cfg.alloc);
  p.u16BitRate = 200;
  SBC_Encoder_Init(&p);
  p.s16BitPool = SINT16(cfg.bitpool);
  uint8_t frame[SBC_MAX_PACKET_LENGTH];
  const size_t per = size_t(cfg.nsb) * cfg.nblk * 2;
  size_t pos = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    if (pos + per > pcm.size())
      pos = 0;
    std::memcpy(p.as16PcmBuffer, &pcm[pos], per * sizeof(int16_t));
    pos += per;
    p.pu8Packet = frame;
    SBC_Encoder(&p);
    benchmark::DoNotOptimize(frame[p.u16PacketLength - 1]);
    frames++;
  }
  SetCounters(state, frames, cfg.nsb * cfg.nblk);
}

void RefEncoder(benchmark::State &state, const Cfg &cfg) {
  const std::vector<int16_t> &pcm = Pcm();
  sbc_t s;
  RefSetup(&s, cfg);
  const size_t code = sbc_get_codesize(&s);
  const uint8_t *in = reinterpret_cast<const uint8_t *>(pcm.data());
  uint8_t frame[1024];
  size_t pos = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    if (pos + code > pcm.size() * 2)
      pos = 0;
    ssize_t written = 0;
    pos += static_cast<size_t>(sbc_encode(&s, in + pos, code, frame, sizeof(frame), &written));
    benchmark::DoNotOptimize(frame[written - 1]);
    frames++;
  }
  sbc_finish(&s);
  SetCounters(state, frames, cfg.nsb * cfg.nblk);
}

void BM_OurEncoder(benchmark::State &state) {
  OurEncoder(state, kCfg);
}
CODEC_BENCHMARK(BM_OurEncoder);
void BM_RefEncoder(benchmark::State &state) {
  RefEncoder(state, kCfg);
}
CODEC_BENCHMARK(BM_RefEncoder);
void BM_OurEncoder4(benchmark::State &state) {
  OurEncoder(state, kCfg4);
}
CODEC_BENCHMARK(BM_OurEncoder4);
void BM_RefEncoder4(benchmark::State &state) {
  RefEncoder(state, kCfg4);
}
CODEC_BENCHMARK(BM_RefEncoder4);

const std::vector<uint8_t> &Stream() {
  static const std::vector<uint8_t> sbc = RefEncode(kCfg, Pcm());
  return sbc;
}

// Our decoder pulls from a looping source.
size_t g_pos;
UINT16 LoopFill(UINT8 *dst, UINT16 max) {
  const std::vector<uint8_t> &s = Stream();
  size_t n = 0;
  while (n < max) {
    if (g_pos == s.size())
      g_pos = 0;
    size_t k = std::min<size_t>(max - n, s.size() - g_pos);
    std::memcpy(dst + n, &s[g_pos], k);
    g_pos += k;
    n += k;
  }
  return static_cast<UINT16>(n);
}
int16_t g_sink;
UINT16 Sink(SINT16 *pcm, UINT16 count) {
  g_sink = pcm[count - 1];
  return count;
}

void BM_OurDecoder(benchmark::State &state) {
  Stream();
  g_pos = 0;
  OurDecoder d;
  d.p.FillBufferFP = LoopFill;
  d.p.EmptyBufferFP = Sink;
  if (SBC_Decoder_Init(&d.p) != 1)
    state.SkipWithError("init");
  int64_t frames = 0;
  for (auto _ : state) {
    if (SBC_Decoder(&d.p) != 1)
      state.SkipWithError("decode");
    frames++;
  }
  benchmark::DoNotOptimize(g_sink);
  SetCounters(state, frames);
}
CODEC_BENCHMARK(BM_OurDecoder);

void BM_RefDecoder(benchmark::State &state) {
  const std::vector<uint8_t> &s = Stream();
  sbc_t ref;
  sbc_init(&ref, 0);
  ref.endian = SBC_LE;
  uint8_t out[4096];
  size_t pos = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    if (pos >= s.size())
      pos = 0;
    size_t written = 0;
    ssize_t used = sbc_decode(&ref, &s[pos], s.size() - pos, out, sizeof(out), &written);
    if (used <= 0)
      state.SkipWithError("decode");
    pos += static_cast<size_t>(used);
    benchmark::DoNotOptimize(out[written - 1]);
    frames++;
  }
  sbc_finish(&ref);
  SetCounters(state, frames);
}
CODEC_BENCHMARK(BM_RefDecoder);

// ---- one transmit tick of the media task at 48 kHz ----
// 15 frames of stereo PCM read from a ring (here a loop over the signal), encoded at bit pool
// 53 joint stereo and packed into media buffers under a 4063-byte MTU; next to the reference
// encoding the same 15 frames.

const std::vector<int16_t> &Pcm48() {
  static const std::vector<int16_t> pcm = MusicSignal(2, 48000, 48000);
  return pcm;
}
size_t g_ring_pos;

void TickSetup() {
  zivo_media_task_init();
  tZIVO_MEDIA_INIT_AUDIO enc = {};
  enc.hdr.event = ZIVO_MEDIA_SBC_ENC_INIT;
  enc.SamplingFreq = 3;
  enc.ChannelMode = 3;
  enc.NumOfSubBands = 8;
  enc.NumOfBlocks = 16;
  enc.MtuSize = 4063;
  zivo_media_task_handle_cmd(&enc.hdr);
  tZIVO_MEDIA_UPDATE_AUDIO upd = {};
  upd.hdr.event = ZIVO_MEDIA_SBC_ENC_UPDATE;
  upd.MinMtuSize = 4063;
  upd.MinBitPool = 53;
  upd.MaxBitPool = 53;
  zivo_media_task_handle_cmd(&upd.hdr);
  tZIVO_MEDIA_INIT_AUDIO_FEEDING feed = {};
  feed.hdr.event = ZIVO_MEDIA_AUDIO_FEEDING_INIT;
  feed.feeding.format = ZIVO_AV_CODEC_PCM;
  feed.feeding.cfg.pcm.sampling_freq = 48000;
  feed.feeding.cfg.pcm.num_channel = 2;
  feed.feeding.cfg.pcm.bit_per_sample = 16;
  feed.latency = 40;
  zivo_media_task_handle_cmd(&feed.hdr);
  /* Started as the timer-paced start does, without the task's timer. */
  bta_av_sbc_init_up_sample(48000, 48000, 16, 2);
  zivo_media_cb.is_tx_started = TRUE;
}

void BM_OurTick48k(benchmark::State &state) {
  TickSetup();
  int64_t frames = 0;
  for (auto _ : state) {
    zivo_media_task_handle_timer();
    while (BT_HDR *p = zivo_media_aa_readbuf()) {
      frames += p->layer_specific;
      GKI_freebuf(p);
    }
  }
  state.counters["frames/tick"] =
      benchmark::Counter(static_cast<double>(frames) / static_cast<double>(state.iterations()));
}
CODEC_BENCHMARK(BM_OurTick48k)->Unit(benchmark::kMicrosecond);

void BM_RefTick48k(benchmark::State &state) {
  const std::vector<int16_t> &pcm = Pcm48();
  Cfg cfg = kCfg;
  cfg.freq = 3;
  sbc_t s;
  RefSetup(&s, cfg);
  const size_t code = sbc_get_codesize(&s);
  const uint8_t *in = reinterpret_cast<const uint8_t *>(pcm.data());
  uint8_t out[4096];
  size_t pos = 0;
  for (auto _ : state) {
    size_t len = 0;
    for (int f = 0; f < 15; f++) {
      if (pos + code > pcm.size() * 2)
        pos = 0;
      ssize_t written = 0;
      pos += static_cast<size_t>(sbc_encode(&s, in + pos, code, out + len, sizeof(out) - len, &written));
      len += static_cast<size_t>(written);
      if (len + 200 > sizeof(out))
        len = 0;
    }
    benchmark::DoNotOptimize(out[0]);
  }
  sbc_finish(&s);
}
CODEC_BENCHMARK(BM_RefTick48k)->Unit(benchmark::kMicrosecond);

}  // namespace

/* The ring the media task reads (the signal, looped), its other channel calls and the source
 * service's data-ready call, replaced at link level (see CMakeLists.txt). */
extern "C" UINT32 __wrap__Z9UIPC_ReadhPtPhj(tUIPC_CH_ID, UINT16 *, UINT8 *p_buf, UINT32 len) {
  const std::vector<int16_t> &pcm = Pcm48();
  const uint8_t *src = reinterpret_cast<const uint8_t *>(pcm.data());
  size_t total = pcm.size() * 2;
  for (UINT32 n = 0; n < len;) {
    if (g_ring_pos == total)
      g_ring_pos = 0;
    size_t k = std::min<size_t>(len - n, total - g_ring_pos);
    std::memcpy(p_buf + n, src + g_ring_pos, k);
    g_ring_pos += k;
    n += static_cast<UINT32>(k);
  }
  return len;
}
extern "C" BOOLEAN __wrap__Z10UIPC_IoctlhjPv(tUIPC_CH_ID, UINT32, void *) {
  return TRUE;
}
extern "C" BOOLEAN __wrap__Z9UIPC_OpenhPFvP6BT_HDRE(tUIPC_CH_ID, tUIPC_RCV_CBACK *) {
  return TRUE;
}
extern "C" void __wrap__Z24bta_av_ci_src_data_readyh(tBTA_AV_CHNL) {}

// After the runs: each codec's speed relative to the reference (above 1: ours is faster).
namespace {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      /* The fastest repetition; a plain run when repetitions were turned off. */
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "min")
        continue;
      std::string name = r.run_name.function_name;
      /* CPU time: on a machine shared with other work it is what the codec itself spent. */
      times_[name] = r.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    for (const char *what : {"Encoder", "Encoder4", "Decoder", "Tick48k"}) {
      auto ours = times_.find(std::string("BM_Our") + what);
      auto ref = times_.find(std::string("BM_Ref") + what);
      if (ours == times_.end() || ref == times_.end() || ours->second <= 0)
        continue;
      const char *unit = std::string(what) == "Tick48k" ? "us/tick" : "ns/frame";
      std::printf("%s: ours %.0f %s, reference %.0f %s, speed ratio %.2f\n", what, ours->second,
                  unit, ref->second, unit, ref->second / ours->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char **argv) {
  GKI_init();
  /* Repetitions interleaved unless the command line says otherwise (later flags win). */
  std::vector<char *> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int nargs = static_cast<int>(args.size());
  benchmark::Initialize(&nargs, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
