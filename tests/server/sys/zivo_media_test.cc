/* The media task on the single-threaded task service: its commands are posted by the real
 * request functions and run one by one, its timer ticks are called by hand. The ring "rb_av"
 * and the FIFO "./bt-avk-fifo" are replaced at link level by a fake that records what the task
 * reads, writes and asks. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

#include "embdrv/sbc/sbc_encoder.h"
#include "fake_gki.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_media_int.h"
#include "udrv/uipc.h"

UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;

namespace {

/* ---- the fake channels ---- */
struct FakeChannels {
  std::deque<UINT8> ring;    /* what the client fed into "rb_av" */
  bool ring_endless = false; /* reads always get what they ask (silence) */
  std::vector<UINT32> reads; /* sizes asked of the ring */
  std::vector<std::pair<UINT32, uintptr_t>> ioctls;
  std::vector<UINT8> fifo; /* bytes the FIFO took */
  int fifo_take = -1;      /* bytes the next pointer write takes (-1: all) */
  bool fifo_send_fails = false;
  std::vector<std::vector<UINT8>> sends; /* UIPC_Send payloads */
  int data_ready = 0;
  bool relay = false;
};
FakeChannels ch;

}  // namespace

BOOLEAN UIPC_Open(tUIPC_CH_ID, tUIPC_RCV_CBACK *) {
  return TRUE;
}
UINT32 UIPC_Read(tUIPC_CH_ID ch_id, UINT16 *, UINT8 *p_buf, UINT32 len) {
  ch.reads.push_back(len);
  if (ch.ring_endless) {
    memset(p_buf, 0, len);
    return len;
  }
  UINT32 n = 0;
  while (n < len && !ch.ring.empty()) {
    p_buf[n++] = ch.ring.front();
    ch.ring.pop_front();
  }
  return n;
}
BOOLEAN UIPC_Ioctl(tUIPC_CH_ID, UINT32 request, void *param) {
  ch.ioctls.push_back({request, (uintptr_t)param});
  return TRUE;
}
BOOLEAN UIPC_Send(tUIPC_CH_ID, UINT16, UINT8 *p_buf, UINT16 len) {
  if (ch.fifo_send_fails)
    return FALSE;
  ch.sends.emplace_back(p_buf, p_buf + len);
  ch.fifo.insert(ch.fifo.end(), p_buf, p_buf + len);
  return TRUE;
}
/* The pointer form: the data area holds the address of the samples. */
BOOLEAN UIPC_SendBuf(tUIPC_CH_ID, BT_HDR *p_msg) {
  UINT8 *p_data;
  memcpy(&p_data, p_msg + 1, sizeof(p_data));
  UINT16 take = p_msg->len;
  if (ch.fifo_take >= 0 && ch.fifo_take < take)
    take = (UINT16)ch.fifo_take;
  ch.fifo_take = -1;
  ch.fifo.insert(ch.fifo.end(), p_data + p_msg->offset, p_data + p_msg->offset + take);
  if (take < p_msg->len) {
    p_msg->offset = (UINT16)(p_msg->offset + take);
    p_msg->len = (UINT16)(p_msg->len - take);
    p_msg->layer_specific = 1;
    return FALSE;
  }
  GKI_freebuf(p_msg);
  return TRUE;
}
void bta_av_ci_src_data_ready(tBTA_AV_CHNL) {
  ch.data_ready++;
}
BOOLEAN zivo_sv_avk_is_relay_audio_enabled(void) {
  return ch.relay;
}

namespace {

namespace fake = zivo::fake;

class MediaTask : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    fake::SetCurrentTask(MEDIA_TASK);
    ch = FakeChannels();
    zivo_media_task_init();
  }
  void TearDown() override {
    zivo_media_task_init();
    Drain();
    fake::Reset();
  }
  /* Runs every command waiting in the task's mailbox 0, as the task loop does. */
  void Run() {
    while (BT_HDR *p = fake::ReadMbox(MEDIA_TASK, TASK_MBOX_0)) {
      zivo_media_task_handle_cmd(p);
      GKI_freebuf(p);
    }
  }
  /* The events of the commands waiting, without running them. */
  std::vector<UINT16> Pending() {
    std::vector<UINT16> ev;
    while (BT_HDR *p = fake::ReadMbox(MEDIA_TASK, TASK_MBOX_0)) {
      ev.push_back(p->event);
      GKI_freebuf(p);
    }
    return ev;
  }
  /* The transmit queue, taken off. */
  std::vector<BT_HDR *> Take() {
    std::vector<BT_HDR *> v;
    while (BT_HDR *p = zivo_media_aa_readbuf())
      v.push_back(p);
    return v;
  }
  void Drain() {
    for (BT_HDR *p : Take())
      GKI_freebuf(p);
  }
  void EncInit(UINT16 freq, UINT16 mtu, UINT8 mode = SBC_JOINT_STEREO) {
    tZIVO_MEDIA_INIT_AUDIO m = {};
    m.SamplingFreq = freq;
    m.ChannelMode = mode;
    m.NumOfSubBands = 8;
    m.NumOfBlocks = 16;
    m.AllocationMethod = SBC_LOUDNESS;
    m.MtuSize = mtu;
    ASSERT_TRUE(zivo_media_task_enc_init_req(&m));
    Run();
  }
  void EncUpdate(UINT8 min_bp, UINT8 max_bp, UINT16 mtu = 4063, UINT8 level = 0) {
    tZIVO_MEDIA_UPDATE_AUDIO u = {};
    u.MinMtuSize = mtu;
    u.MinBitPool = min_bp;
    u.MaxBitPool = max_bp;
    u.BusyLevel = level;
    ASSERT_TRUE(zivo_media_task_enc_update_req(&u));
    Run();
  }
  void FeedPcm(UINT16 rate, UINT16 channels, UINT8 bits, UINT32 latency = 40,
               UINT8 mode = ZIVO_MEDIA_FEEDING_TIMER) {
    tZIVO_MEDIA_INIT_AUDIO_FEEDING f = {};
    f.feeding_mode = mode;
    f.feeding.format = ZIVO_AV_CODEC_PCM;
    f.feeding.cfg.pcm.sampling_freq = rate;
    f.feeding.cfg.pcm.num_channel = channels;
    f.feeding.cfg.pcm.bit_per_sample = bits;
    f.latency = latency;
    ASSERT_TRUE(zivo_media_task_audio_feeding_init_req(&f));
    Run();
  }
  void FeedVendor(UINT8 format, UINT16 rate, UINT8 ch_mode) {
    tZIVO_MEDIA_INIT_AUDIO_FEEDING f = {};
    f.feeding.format = format;
    f.feeding.cfg.aptx.sampling_freq = rate;
    f.feeding.cfg.aptx.ch_mode = ch_mode;
    f.latency = 40;
    ASSERT_TRUE(zivo_media_task_audio_feeding_init_req(&f));
    Run();
  }
  void Start() {
    ASSERT_TRUE(zivo_media_task_start_aa_req());
    Run();
  }
  /* The last watermark asked of the ring. */
  uintptr_t Watermark() {
    for (auto it = ch.ioctls.rbegin(); it != ch.ioctls.rend(); ++it)
      if (it->first == UIPC_SET_RX_WM)
        return it->second;
    return 0;
  }
  static UINT32 Stamp(BT_HDR *p) {
    UINT32 ts;
    memcpy(&ts, p + 1, sizeof(ts));
    return ts;
  }
};

/* 44.1 kHz: 441 frames in 32 ticks, 7 ticks of 13 then 25 of 14; each tick is one packet
 * under the default MTU, offset 25, frame count in layer_specific, the running time stamp (128
 * samples a frame) in the first 4 data bytes; the source is told data is ready each tick. */
TEST_F(MediaTask, TicksAt44kBudget441FramesIn32Ticks) {
  EncInit(SBC_SF44100, 4063);
  FeedPcm(44100, 2, 16);
  ch.ring_endless = true;
  Start();
  EXPECT_TRUE(fake::TimerRunning(MEDIA_TASK, TIMER_0));
  EXPECT_EQ(fake::TimerTicks(MEDIA_TASK, TIMER_0), 4);
  UINT32 total = 0, ts = 0;
  for (int tick = 0; tick < 32; tick++) {
    zivo_media_task_handle_timer();
    std::vector<BT_HDR *> pkts = Take();
    UINT32 frames = 0;
    for (BT_HDR *p : pkts) {
      EXPECT_EQ(p->offset, ZIVO_MEDIA_SBC_OFFSET);
      frames += p->layer_specific;
      ts += 128 * p->layer_specific;
      EXPECT_EQ(Stamp(p), ts);
      GKI_freebuf(p);
    }
    EXPECT_EQ(frames, tick < 7 ? 13u : 14u) << "tick " << tick;
    total += frames;
  }
  EXPECT_EQ(total, 441u);
  EXPECT_EQ(ch.data_ready, 32);
}

/* What a frame reads from the ring: at 22050 Hz the encoder moves to 44.1 kHz and 64 samples
 * are read per frame; at 8000 Hz 21 samples, one more every third frame; at 16000 Hz 42, one
 * more on two frames of three; each tick still gives its whole frame budget. */
TEST_F(MediaTask, FeedingRatesSetTheEncoderAndTheBytesRead) {
  struct Case {
    UINT16 rate;
    UINT16 channels;
    SINT16 sbc_freq;
    std::vector<UINT32> reads; /* the first three frames */
  };
  const Case cases[] = {
      {22050, 2, SBC_SF44100, {256, 256, 256}},
      {8000, 1, SBC_SF48000, {42, 42, 44}},
      {16000, 2, SBC_SF48000, {168, 172, 172}},
      {48000, 2, SBC_SF48000, {512, 512, 512}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rate);
    EncInit(c.rate == 22050 ? SBC_SF48000 : SBC_SF44100, 4063);
    FeedPcm(c.rate, c.channels, 16);
    EXPECT_EQ(zivo_media_cb.encoder.s16SamplingFreq, c.sbc_freq);
    ch.ring_endless = true;
    ch.reads.clear();
    Start();
    zivo_media_task_handle_timer();
    ASSERT_GE(ch.reads.size(), 3u);
    EXPECT_EQ(std::vector<UINT32>(ch.reads.begin(), ch.reads.begin() + 3), c.reads);
    /* Rates that do not divide evenly still fill the tick's whole budget. */
    UINT32 frames = 0;
    for (BT_HDR *p : Take()) {
      frames += p->layer_specific;
      GKI_freebuf(p);
    }
    EXPECT_EQ(frames, c.sbc_freq == SBC_SF48000 ? 15u : 13u);
    ASSERT_TRUE(zivo_media_task_stop_aa_req());
    Run();
    EXPECT_FALSE(fake::TimerRunning(MEDIA_TASK, TIMER_0));
  }
}

/* A peer MTU of 895 with joint-stereo 8/16 frames at bit pool 53 (119 bytes): packets of 7
 * frames, 833 bytes (an eighth frame would reach 952); 15 frames at 48 kHz give 7, 7, 1. */
TEST_F(MediaTask, PacketsStayBelowTheMtu) {
  EncInit(SBC_SF48000, 895);
  EncUpdate(53, 53, 895);
  EXPECT_EQ(zivo_media_task_aa_get_sbc_bitpool(), 53);
  FeedPcm(48000, 2, 16);
  ch.ring_endless = true;
  Start();
  zivo_media_task_handle_timer();
  std::vector<BT_HDR *> pkts = Take();
  ASSERT_EQ(pkts.size(), 3u);
  EXPECT_EQ(pkts[0]->layer_specific, 7);
  EXPECT_EQ(pkts[0]->len, 833);
  EXPECT_EQ(pkts[1]->len, 833);
  EXPECT_EQ(pkts[2]->layer_specific, 1);
  UINT8 *p_frame = (UINT8 *)(pkts[0] + 1) + pkts[0]->offset;
  EXPECT_EQ(p_frame[0], SBC_SYNC_WORD);
  EXPECT_EQ(p_frame[2], 53); /* the frame header's bit pool */
  for (BT_HDR *p : pkts)
    GKI_freebuf(p);
}

/* The queue is held to 16 buffers: nothing is built while 16 wait; underrun in timer-paced
 * mode is silence, in client-paced mode the frames that came. */
TEST_F(MediaTask, QueueLimitAndUnderrun) {
  EncInit(SBC_SF48000, 300); /* two 119-byte frames a packet */
  EncUpdate(53, 53, 300);
  FeedPcm(48000, 2, 16);
  ch.ring_endless = true;
  Start();
  zivo_media_task_handle_timer(); /* 15 frames: 8 packets */
  zivo_media_task_handle_timer(); /* 8 more: 16 */
  EXPECT_EQ(zivo_txq_size(), 16);
  ch.reads.clear();
  zivo_media_task_handle_timer();
  EXPECT_EQ(zivo_txq_size(), 16);
  EXPECT_TRUE(ch.reads.empty());
  Drain();

  /* Timer-paced with an empty ring: full frames of silence. */
  ch.ring_endless = false;
  zivo_media_task_handle_timer();
  EXPECT_EQ(zivo_txq_size(), 8);
  EXPECT_TRUE(fake::HasTrace("UIPC empty"));
  Drain();

  /* Client-paced: three frames' worth of PCM give three frames. */
  ASSERT_TRUE(zivo_media_task_stop_aa_req());
  Run();
  FeedPcm(48000, 2, 16, 40, ZIVO_MEDIA_FEEDING_CLIENT);
  Start();
  ch.ring.assign(3 * 512, 0);
  BT_HDR *p_note = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR));
  p_note->event = UIPC_EVT_RX_DATA;
  zivo_media_task_uipc_cback(p_note);
  Run();
  std::vector<BT_HDR *> pkts = Take();
  UINT32 frames = 0;
  for (BT_HDR *p : pkts) {
    frames += p->layer_specific;
    GKI_freebuf(p);
  }
  EXPECT_EQ(frames, 3u);
  EXPECT_FALSE(fake::TimerRunning(MEDIA_TASK, TIMER_0));
}

/* Client-paced 48 kHz PCM that comes in pieces cut anywhere (inside a frame, inside a sample)
 * gives the same frames as the same PCM that comes whole: the bytes of a short read wait for
 * the rest of their frame and are neither lost nor doubled. */
TEST_F(MediaTask, ClientPacedPcmInPiecesEncodesAsWhole) {
  std::vector<UINT8> pcm(4 * 512);
  for (size_t i = 0; i < pcm.size(); i++)
    pcm[i] = (UINT8)(i * 37 + (i >> 7));
  auto encode = [&](const std::vector<size_t> &pieces) {
    zivo_media_task_init();
    EncInit(SBC_SF48000, 4063);
    FeedPcm(48000, 2, 16, 40, ZIVO_MEDIA_FEEDING_CLIENT);
    Start();
    std::vector<UINT8> out;
    size_t pos = 0;
    for (size_t n : pieces) {
      ch.ring.insert(ch.ring.end(), pcm.begin() + (long)pos, pcm.begin() + (long)(pos + n));
      pos += n;
      BT_HDR *p_note = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR));
      p_note->event = UIPC_EVT_RX_DATA;
      zivo_media_task_uipc_cback(p_note);
      Run();
      for (BT_HDR *p : Take()) {
        const UINT8 *d = (const UINT8 *)(p + 1) + p->offset;
        out.insert(out.end(), d, d + p->len);
        GKI_freebuf(p);
      }
    }
    EXPECT_EQ(pos, pcm.size());
    return out;
  };
  const std::vector<UINT8> whole = encode({pcm.size()});
  ASSERT_FALSE(whole.empty());
  for (const std::vector<size_t> &pieces :
       {std::vector<size_t>{700, 1, 300, 535, 512}, std::vector<size_t>{3, 510, 1023, 512},
        std::vector<size_t>{511, 1, 511, 1, 1024}})
    EXPECT_EQ(encode(pieces), whole) << pieces[0] << " " << pieces[1];
}

/* A ring that runs short in the middle of a sample: the silence that fills the tick is made of
 * whole samples and the sample's first bytes wait for the rest, so the client's samples stay
 * aligned (left = -right in this feed) when the client catches up. */
TEST_F(MediaTask, UnderrunKeepsSamplesAligned) {
  EncInit(SBC_SF44100, 4063);
  FeedPcm(44100, 2, 16);
  Start();
  INT16 next = 1;
  auto feed = [&](size_t bytes) {
    static std::vector<UINT8> pending;
    while (pending.size() < bytes) {
      INT16 l = next++, r = (INT16)-l;
      pending.insert(pending.end(),
                     {UINT8(l), UINT8(UINT16(l) >> 8), UINT8(r), UINT8(UINT16(r) >> 8)});
    }
    ch.ring.insert(ch.ring.end(), pending.begin(), pending.begin() + bytes);
    pending.erase(pending.begin(), pending.begin() + bytes);
  };
  feed(510); /* a frame and a half sample short */
  zivo_media_task_handle_timer();
  Drain();
  feed(13 * 512 - 2 + 13 * 512); /* the next two ticks' 13 frames, exactly */
  zivo_media_task_handle_timer();
  zivo_media_task_handle_timer();
  Drain();
  const SINT16 *pcm = zivo_media_cb.encoder.as16PcmBuffer;
  for (int i = 0; i < 128; i++) {
    EXPECT_EQ(pcm[2 * i], -pcm[2 * i + 1]) << i;
    if (i > 0) {
      EXPECT_EQ(pcm[2 * i], pcm[2 * i - 2] + 1) << i;
    }
  }
  EXPECT_EQ(pcm[2 * 127], next - 1);
}

/* The receive watermark: latency x bits x channels x rate / 8000, computed wide and kept
 * below the ring's size. */
TEST_F(MediaTask, WatermarkFromTheFeeding) {
  FeedPcm(44100, 2, 16, 40);
  EXPECT_EQ(Watermark(), 7056u);
  FeedPcm(48000, 2, 16, 4000000);
  EXPECT_EQ(Watermark(), 20000u);
  FeedVendor(ZIVO_AV_CODEC_APTX, 44100, 2);
  EXPECT_EQ(Watermark(), 44100u * 40 * 2 / 2000);
}

/* The bit-pool fit: 44.1 kHz joint stereo at busy level 0 and a range of 2 to 35 gives 39 at
 * 250, 37 at 240 and 35 at 230 kbit/s; a range no rate reaches stops at the first turn and is
 * clamped into it; a minimum above the maximum gives the maximum. */
TEST_F(MediaTask, BitpoolFitFollowsThePeersRange) {
  EncInit(SBC_SF44100, 4063);
  EncUpdate(2, 35);
  EXPECT_EQ(zivo_media_cb.encoder.s16BitPool, 35);
  EXPECT_EQ(zivo_media_cb.encoder.u16BitRate, 230);
  EXPECT_TRUE(fake::HasTrace("computed bitpool too large (39)"));
  EXPECT_TRUE(fake::HasTrace("computed bitpool too large (37)"));

  fake::ClearTraces();
  EncUpdate(38, 38);
  EXPECT_TRUE(fake::HasTrace("could not find bitpool in range"));
  EXPECT_EQ(zivo_media_cb.encoder.s16BitPool, 38);

  EncUpdate(40, 30);
  EXPECT_EQ(zivo_media_cb.encoder.s16BitPool, 30);

  /* Busy level 5 (and anything above) runs at 100 kbit/s. */
  EncUpdate(2, 250, 4063, 9);
  EXPECT_EQ(zivo_media_cb.busy_level, 5);
  EXPECT_EQ(zivo_media_cb.encoder.u16BitRate, 100);
}

/* aptX 44.1 kHz stereo: 1764 bytes a tick, 2 then 3 frames of 668 bytes, each buffer one frame
 * at offset 24 with the codec id and the running byte stamp; SEC at 16 kHz gives no frame. */
TEST_F(MediaTask, VendorFramesPassThrough) {
  FeedVendor(ZIVO_AV_CODEC_APTX, 44100, 2);
  ch.ring_endless = true;
  Start();
  EXPECT_EQ(zivo_media_cb.media_feeding_state.vendor.bytes_per_tick, 1764u);
  zivo_media_task_handle_timer();
  std::vector<BT_HDR *> first = Take();
  zivo_media_task_handle_timer();
  std::vector<BT_HDR *> second = Take();
  EXPECT_EQ(first.size(), 2u);
  EXPECT_EQ(second.size(), 3u);
  UINT32 ts = 0;
  for (auto *v : {&first, &second}) {
    for (BT_HDR *p : *v) {
      EXPECT_EQ(p->len, 668);
      EXPECT_EQ(p->offset, ZIVO_MEDIA_VENDOR_OFFSET);
      EXPECT_EQ(p->layer_specific, ZIVO_MEDIA_TRSCD_APTX);
      ts += 668;
      EXPECT_EQ(Stamp(p), ts);
      GKI_freebuf(p);
    }
  }

  ASSERT_TRUE(zivo_media_task_stop_aa_req());
  Run();
  FeedVendor(ZIVO_AV_CODEC_SEC, 16000, 2);
  Start();
  zivo_media_task_handle_timer();
  EXPECT_EQ(zivo_txq_size(), 0);
  EXPECT_TRUE(fake::HasTrace("ERROR zivo_get_num_aa_frame unsupported sampling freq 0x3e80"));
}

/* ---- sink side ---- */

/* SBC frames of a 1 kHz stereo tone at 44.1 kHz made with the encoder, and the tone. */
struct Tone {
  std::vector<SINT16> pcm; /* interleaved */
  std::vector<std::vector<UINT8>> frames;
};
Tone MakeTone(int nframes) {
  Tone t;
  static SBC_ENC_PARAMS enc;
  memset(&enc, 0, sizeof(enc));
  enc.s16SamplingFreq = SBC_SF44100;
  enc.s16ChannelMode = SBC_JOINT_STEREO;
  enc.s16NumOfSubBands = 8;
  enc.s16NumOfBlocks = 16;
  enc.s16AllocationMethod = SBC_LOUDNESS;
  enc.u16BitRate = 328;
  SBC_Encoder_Init(&enc);
  int n = 0;
  for (int f = 0; f < nframes; f++) {
    for (int i = 0; i < 128; i++, n++) {
      SINT16 s = (SINT16)(12000 * std::sin(2 * M_PI * 1000.0 * n / 44100));
      enc.as16PcmBuffer[2 * i] = s;
      enc.as16PcmBuffer[2 * i + 1] = s;
      t.pcm.push_back(s);
      t.pcm.push_back(s);
    }
    UINT8 out[SBC_MAX_PACKET_LENGTH];
    enc.pu8Packet = out;
    SBC_Encoder(&enc);
    t.frames.emplace_back(out, out + enc.u16PacketLength);
  }
  return t;
}

/* A received media packet: payload header (frame count), then the frames. */
BT_HDR *Packet(const std::vector<std::vector<UINT8>> &frames, size_t first, size_t count,
               UINT16 offset = 20) {
  BT_HDR *p = (BT_HDR *)GKI_getpoolbuf(GKI_POOL_ID_3);
  p->offset = offset;
  UINT8 *d = (UINT8 *)(p + 1) + p->offset;
  d[0] = (UINT8)count;
  p->len = 1;
  for (size_t i = first; i < first + count; i++) {
    memcpy(d + p->len, frames[i].data(), frames[i].size());
    p->len = (UINT16)(p->len + frames[i].size());
  }
  return p;
}

/* The best signal-to-noise ratio in dB of `got` against `want` over a range of delays. */
double BestSnr(const std::vector<SINT16> &want, const std::vector<SINT16> &got) {
  double best = -100;
  for (size_t delay = 0; delay < 400 && delay < got.size(); delay += 2) {
    double sig = 0, noise = 0;
    for (size_t i = 1000; i + delay < got.size() && i < want.size(); i++) {
      double e = (double)got[i + delay] - want[i];
      sig += (double)want[i] * want[i];
      noise += e * e;
    }
    if (noise > 0)
      best = std::max(best, 10 * std::log10(sig / noise));
  }
  return best;
}

/* Received SBC packets (payload header skipped) come out of the FIFO as the decoder's PCM: the
 * tone itself; the queue going from empty to one asks the task to decode. */
TEST_F(MediaTask, ReceivedSbcIsDecodedIntoTheFifo) {
  tZIVO_MEDIA_INIT_AUDIO_RECEIVING r = {};
  r.RxTranscoding = ZIVO_MEDIA_TRSCD_SBC_2_PCM;
  ASSERT_TRUE(zivo_media_task_audio_receiving_init_req(&r));
  Run();
  Tone tone = MakeTone(40);
  for (size_t i = 0; i < 40; i += 5) {
    zivo_media_aa_writebuf(Packet(tone.frames, i, 5), (UINT32)(i * 128), (UINT16)i);
    EXPECT_EQ(Pending(), std::vector<UINT16>{ZIVO_MEDIA_AA_RX_RDY});
    zivo_media_rx_ready();
  }
  ASSERT_EQ(ch.fifo.size(), 40u * 128 * 4);
  std::vector<SINT16> pcm(ch.fifo.size() / 2);
  memcpy(pcm.data(), ch.fifo.data(), ch.fifo.size());
  EXPECT_GT(BestSnr(tone.pcm, pcm), 30.0);
}

/* A FIFO that takes 3 bytes of a 512-byte block: 4 count as written, the fourth byte is held
 * and written first with the next block. */
TEST_F(MediaTask, PartialFifoWriteHoldsTheOddByte) {
  tZIVO_MEDIA_INIT_AUDIO_RECEIVING r = {};
  r.RxTranscoding = ZIVO_MEDIA_TRSCD_SBC_2_PCM;
  ASSERT_TRUE(zivo_media_task_audio_receiving_init_req(&r));
  Run();
  Tone tone = MakeTone(2);
  ch.fifo_take = 3;
  zivo_media_aa_writebuf(Packet(tone.frames, 0, 2), 0, 0);
  Pending();
  zivo_media_rx_ready();
  ASSERT_EQ(ch.sends.size(), 1u);
  ASSERT_EQ(ch.sends[0].size(), 1u);
  ASSERT_EQ(ch.fifo.size(), 3u + 1 + 512);
  std::vector<UINT8> partial = ch.fifo;

  /* The same packet decoded afresh into a FIFO that takes everything. */
  ch.fifo.clear();
  ASSERT_TRUE(zivo_media_task_sbc_dec_init_req(NULL));
  Run();
  zivo_media_aa_writebuf(Packet(tone.frames, 0, 2), 0, 0);
  Pending();
  zivo_media_rx_ready();
  ASSERT_EQ(ch.fifo.size(), 1024u);
  /* The first block's 3 bytes, its fourth (held back, then sent alone), the second block. */
  EXPECT_EQ(std::vector<UINT8>(partial.begin(), partial.begin() + 4),
            std::vector<UINT8>(ch.fifo.begin(), ch.fifo.begin() + 4));
  EXPECT_EQ(std::vector<UINT8>(partial.begin() + 4, partial.end()),
            std::vector<UINT8>(ch.fifo.begin() + 512, ch.fifo.end()));
}

/* Six packets while the decoder is blocked: the first asks for decoding, the fifth (and
 * sixth) for a flush, which drops everything queued. */
TEST_F(MediaTask, ReceiveOverrunFlushes) {
  tZIVO_MEDIA_INIT_AUDIO_RECEIVING r = {};
  r.RxTranscoding = ZIVO_MEDIA_TRSCD_SBC_2_PCM;
  ASSERT_TRUE(zivo_media_task_audio_receiving_init_req(&r));
  Run();
  Tone tone = MakeTone(6);
  std::vector<UINT16> ev;
  for (size_t i = 0; i < 6; i++) {
    zivo_media_aa_writebuf(Packet(tone.frames, i, 1), 0, 0);
    for (UINT16 e : Pending())
      ev.push_back(e);
    if (i == 4) {
      EXPECT_TRUE(fake::HasTrace("too many buffer in rxQ 5"));
    }
  }
  EXPECT_EQ(ev, (std::vector<UINT16>{ZIVO_MEDIA_AA_RX_RDY, ZIVO_MEDIA_FLUSH_AA_RX,
                                     ZIVO_MEDIA_FLUSH_AA_RX}));
  ASSERT_TRUE(zivo_media_task_aa_rx_flush_req());
  Run();
  EXPECT_EQ(zivo_media_cb.RxAaQ.count, 0);
  /* Dropping: nothing is queued. */
  zivo_media_task_aa_rx_drop_buffer(TRUE);
  zivo_media_aa_writebuf(Packet(tone.frames, 0, 1), 0, 0);
  EXPECT_EQ(zivo_media_cb.RxAaQ.count, 0);
  zivo_media_task_aa_rx_drop_buffer(FALSE);
}

/* A flush drops what was queued when it was asked for, not what came after: the stopped
 * device's packets go, the packets of the device streaming next (queued before the task ran
 * the flush) reach the FIFO; also where the received buffers' numbering wraps between them,
 * and with a second flush asked for while the first waits. */
TEST_F(MediaTask, FlushKeepsPacketsQueuedAfterTheRequest) {
  Tone tone = MakeTone(6);
  for (UINT16 first : {0x0000, 0x7FFE, 0xFFFE, 0xFFFF}) {
    SCOPED_TRACE(first);
    zivo_media_task_init();
    ch = FakeChannels();
    zivo_media_cb.RxSeq = first;
    tZIVO_MEDIA_INIT_AUDIO_RECEIVING r = {};
    r.RxTranscoding = ZIVO_MEDIA_TRSCD_SBC;
    ASSERT_TRUE(zivo_media_task_audio_receiving_init_req(&r));
    Run();
    zivo_media_aa_writebuf(Packet(tone.frames, 0, 1), 0, 0);
    zivo_media_aa_writebuf(Packet(tone.frames, 1, 1), 0, 0);
    Pending();
    ASSERT_TRUE(zivo_media_task_aa_rx_flush_req());
    std::vector<std::vector<UINT8>> next;
    for (size_t i = 2; i < 5; i++) {
      BT_HDR *p = Packet(tone.frames, i, 1);
      next.emplace_back((UINT8 *)(p + 1) + p->offset, (UINT8 *)(p + 1) + p->offset + p->len);
      zivo_media_aa_writebuf(p, 0, 0);
      if (i == 2) {
        ASSERT_TRUE(zivo_media_task_aa_rx_flush_req());
      }
    }
    Run();
    /* The first flush sends on what it kept (the third packet); the second flush finds the
     * queue empty then. */
    ASSERT_EQ(ch.sends.size(), 3u);
    EXPECT_EQ(ch.sends, next);
    EXPECT_EQ(zivo_media_cb.RxAaQ.count, 0);
  }
}

/* Decoded audio: a packet queued after a flush was asked for is begun by the decoding round
 * that runs before the flush (the decoder takes 1000 bytes, more than the first packet). The
 * flush resets the decoder; what was kept and what comes after decode as whole frames of the
 * tone: nothing is cut inside a frame, and no byte of the old stream reaches the FIFO. */
TEST_F(MediaTask, FlushAfterAPacketIsBegunLeavesWholeFrames) {
  tZIVO_MEDIA_INIT_AUDIO_RECEIVING r = {};
  r.RxTranscoding = ZIVO_MEDIA_TRSCD_SBC_2_PCM;
  ASSERT_TRUE(zivo_media_task_audio_receiving_init_req(&r));
  Run();
  Tone tone = MakeTone(30);
  ASSERT_GT(tone.frames[0].size() * 5, 500u); /* the first fill reaches into the second packet */
  zivo_media_aa_writebuf(Packet(tone.frames, 0, 5), 0, 0);
  ASSERT_TRUE(zivo_media_task_aa_rx_flush_req());
  zivo_media_aa_writebuf(Packet(tone.frames, 5, 5), 0, 0);
  zivo_media_aa_writebuf(Packet(tone.frames, 10, 5), 0, 0);
  Run();
  EXPECT_EQ(zivo_media_cb.RxAaQ.count, 0);
  EXPECT_EQ(ch.fifo.size(), 15u * 512);
  /* A second flush, then more packets: they decode as by a decoder started afresh. */
  ASSERT_TRUE(zivo_media_task_aa_rx_flush_req());
  Run();
  auto after = [&] {
    for (size_t i = 15; i < 30; i += 5) {
      zivo_media_aa_writebuf(Packet(tone.frames, i, 5), 0, 0);
      Run();
    }
  };
  ch.fifo.clear();
  after();
  std::vector<UINT8> got = ch.fifo;
  ch.fifo.clear();
  ASSERT_TRUE(zivo_media_task_sbc_dec_init_req(NULL));
  Run();
  after();
  EXPECT_EQ(got.size(), 15u * 512);
  EXPECT_EQ(got, ch.fifo);
}

/* Passed-through codecs: the payload is written as it came, header and all. */
TEST_F(MediaTask, PassThroughWritesThePayload) {
  tZIVO_MEDIA_INIT_AUDIO_RECEIVING r = {};
  r.RxTranscoding = ZIVO_MEDIA_TRSCD_SBC;
  ASSERT_TRUE(zivo_media_task_audio_receiving_init_req(&r));
  Run();
  Tone tone = MakeTone(2);
  BT_HDR *p = Packet(tone.frames, 0, 2);
  std::vector<UINT8> payload((UINT8 *)(p + 1) + p->offset, (UINT8 *)(p + 1) + p->offset + p->len);
  zivo_media_aa_writebuf(p, 0, 0);
  Pending();
  zivo_media_rx_ready();
  ASSERT_EQ(ch.sends.size(), 1u);
  EXPECT_EQ(ch.sends[0], payload);
}

/* While the sink relays, a received packet larger than the sink's MTU is cut into packets
 * that fit, each with its own frame count; the rest waits for the next packet's frames. */
TEST_F(MediaTask, RelayRepacksToTheMtu) {
  ch.relay = true;
  EncInit(SBC_SF44100, 300);
  Tone tone = MakeTone(8);
  size_t fl = tone.frames[0].size();
  ASSERT_LT(2 * fl + 1, 300u);
  ASSERT_GE(3 * fl + 1, 300u);
  zivo_media_aa_enqueue_sbc_buf(Packet(tone.frames, 0, 5));
  std::vector<BT_HDR *> pkts = Take();
  ASSERT_EQ(pkts.size(), 2u); /* 2 + 2 frames; the fifth waits */
  for (BT_HDR *p : pkts) {
    UINT8 *d = (UINT8 *)(p + 1) + p->offset;
    EXPECT_EQ(d[0], 2);
    EXPECT_EQ(p->len, 1 + 2 * fl);
    GKI_freebuf(p);
  }
  EXPECT_EQ(pkts.size(), 2u);
  /* A short packet joins the waiting one; a packet without frames is sent as it is. */
  zivo_media_aa_enqueue_sbc_buf(Packet(tone.frames, 5, 1));
  pkts = Take();
  ASSERT_EQ(pkts.size(), 1u);
  EXPECT_EQ(((UINT8 *)(pkts[0] + 1) + pkts[0]->offset)[0], 2);
  GKI_freebuf(pkts[0]);
  BT_HDR *p_bad = Packet(tone.frames, 0, 3);
  ((UINT8 *)(p_bad + 1) + p_bad->offset)[0] = 0x80 | 3; /* fragmented */
  zivo_media_aa_enqueue_sbc_buf(p_bad);
  pkts = Take();
  ASSERT_EQ(pkts.size(), 1u);
  EXPECT_EQ(pkts[0], p_bad);
  GKI_freebuf(pkts[0]);
  EXPECT_GT(ch.data_ready, 0);
}

/* Relayed frames of 100 bytes, each filled with its number (1 on). */
std::vector<std::vector<UINT8>> NumberedFrames(int n) {
  std::vector<std::vector<UINT8>> v;
  for (int i = 1; i <= n; i++)
    v.push_back(std::vector<UINT8>(100, (UINT8)i));
  return v;
}

/* The numbers of the 100-byte frames the buffers carry, in order, each buffer's payload header
 * skipped; the buffers are freed. */
std::vector<int> FrameNumbers(const std::vector<BT_HDR *> &pkts) {
  std::vector<int> v;
  for (BT_HDR *p : pkts) {
    const UINT8 *d = (UINT8 *)(p + 1) + p->offset;
    for (UINT16 off = 1; off + 100 <= p->len; off += 100)
      v.push_back(d[off]);
    GKI_freebuf(p);
  }
  return v;
}

/* While the sink relays, a packet the repacking declines while a partly filled buffer waits
 * (one of exactly the MTU, a fragmented one, one that counts no frames) goes out behind the
 * waiting buffer's frames: with an MTU of 301 and 100-byte frames, four frames leave one
 * waiting, and the next three follow it. */
TEST_F(MediaTask, RelayKeepsTheFramesInOrder) {
  ch.relay = true;
  EncInit(SBC_SF44100, 301);
  const std::vector<std::vector<UINT8>> frames = NumberedFrames(9);
  for (UINT8 declined_hdr : {0x03, 0x80 | 0x03, 0x00}) {
    SCOPED_TRACE(declined_hdr);
    zivo_media_aa_enqueue_sbc_buf(Packet(frames, 0, 4));
    BT_HDR *p_declined = Packet(frames, 4, 3);
    ((UINT8 *)(p_declined + 1) + p_declined->offset)[0] = declined_hdr;
    zivo_media_aa_enqueue_sbc_buf(p_declined);
    zivo_media_aa_enqueue_sbc_buf(Packet(frames, 7, 2));
    EXPECT_EQ(FrameNumbers(Take()), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  }
}

/* While the sink relays, a packet whose header extension put its payload far into the buffer
 * leaves its last frames waiting at that offset; the sink's MTU then changes before the next
 * packet, at the usual offset. Grown, the waiting buffer goes out before the next packet's
 * fifteen 250-byte frames, which fill a buffer of their own; shrunk below the waiting buffer,
 * the waiting frames are dropped. Every buffer stays within its pool buffer and the MTU. */
TEST_F(MediaTask, RelayAcrossAnMtuChange) {
  ch.relay = true;
  std::vector<std::vector<UINT8>> frames = NumberedFrames(6);
  for (int i = 7; i <= 21; i++)
    frames.push_back(std::vector<UINT8>(250, (UINT8)i));
  struct Case {
    UINT16 new_mtu;
    size_t first_count, next_first, next_count;
    std::vector<int> want; /* after the MTU change */
  };
  const Case cases[] = {
      {4063, 4, 6, 15, {4, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}},
      {150, 5, 5, 1, {6}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.new_mtu);
    EncInit(SBC_SF44100, 301);
    zivo_media_aa_enqueue_sbc_buf(Packet(frames, 0, c.first_count, 1000));
    EXPECT_EQ(FrameNumbers(Take()), (std::vector<int>{1, 2, 3}));
    EncUpdate(2, 53, c.new_mtu);
    zivo_media_aa_enqueue_sbc_buf(Packet(frames, c.next_first, c.next_count));
    std::vector<int> got;
    for (BT_HDR *p : Take()) {
      EXPECT_LE(sizeof(BT_HDR) + p->offset + p->len, GKI_get_buf_size(p));
      EXPECT_LE(p->len, c.new_mtu);
      const UINT8 *d = (UINT8 *)(p + 1) + p->offset;
      const UINT16 fl = d[1] <= 6 ? 100 : 250;
      EXPECT_EQ(p->len, 1 + fl * (d[0] & 0x0F));
      for (UINT16 off = 1; off + fl <= p->len; off += fl)
        got.push_back(d[off]);
      GKI_freebuf(p);
    }
    EXPECT_EQ(got, c.want);
    zivo_media_relay_reset();
  }
}

/* While the sink relays and the source's channel takes nothing, the packets the repacking
 * declines (shorter than the MTU with nothing waiting) keep the transmit queue at 16 buffers,
 * the oldest dropped: after 200 packets it holds the last 16, after 50 more still 16. */
TEST_F(MediaTask, RelayQueueHeldToSixteen) {
  ch.relay = true;
  EncInit(SBC_SF44100, 301);
  const std::vector<std::vector<UINT8>> frames = NumberedFrames(250);
  size_t most = 0;
  for (int i = 0; i < 200; i++) {
    zivo_media_aa_enqueue_sbc_buf(Packet(frames, i, 1));
    most = std::max<size_t>(most, zivo_txq_size());
  }
  EXPECT_EQ(most, 16u);
  for (int i = 200; i < 250; i++) {
    zivo_media_aa_enqueue_sbc_buf(Packet(frames, i, 1));
    most = std::max<size_t>(most, zivo_txq_size());
  }
  EXPECT_EQ(most, 16u);
  std::vector<int> want;
  for (int i = 235; i <= 250; i++)
    want.push_back(i);
  EXPECT_EQ(FrameNumbers(Take()), want);
}

}  // namespace
