// AVDTP media at the L2CAP boundary: RTP headers, SCMS-T, the packet that waits under
// congestion, received payloads, reports, multiplexing fragments both ways, and malformed
// packets of every kind.
#include "avdt_harness.h"

namespace avdt_test {
namespace {

// A media buffer with `offset` bytes of room before the payload.
BT_HDR *MediaBuf(uint16_t offset, const Bytes &payload) {
  BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(BT_HDR_SIZE + offset + payload.size()));
  p->offset = offset;
  p->len = (UINT16)payload.size();
  p->event = 0;
  p->layer_specific = 0;
  memcpy((uint8_t *)(p + 1) + offset, payload.data(), payload.size());
  return p;
}

class AvdtMediaTest : public AvdtTest {
 protected:
  void SetUp() override {
    AvdtTest::SetUp();
    // Media-type byte 0x10 and codec type 0x02: the SSRC's last byte is 0x12.
    src_ = CreateSep(AVDT_TSEP_SRC, AVDT_PSC_TRANS, 0, 0x10, 0x02);
    media_ = StreamingStream(src_);
    Sig();
    g_ev.clear();
  }
  UINT8 src_ = 0;
  uint16_t media_ = 0;
};

TEST_F(AvdtMediaTest, RtpHeaderSequenceAndWriteConfirm) {
  ASSERT_EQ(AVDT_WriteReq(src_, MediaBuf(30, {0xAA, 0xBB}), 0x01020304, 0xE0), AVDT_SUCCESS);
  ASSERT_EQ(AVDT_WriteReq(src_, MediaBuf(12, {0xCC}), 0x01020305, 0x60), AVDT_SUCCESS);
  auto out = fl2c::Take(media_);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (Bytes{0x80, 0xE0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0x12, 0xAA, 0xBB}));
  EXPECT_EQ(out[1], (Bytes{0x80, 0x60, 0, 1, 1, 2, 3, 5, 0, 0, 0, 0x12, 0xCC}));
  auto cfm = Events(AVDT_WRITE_CFM_EVT);
  ASSERT_EQ(cfm.size(), 2u);
  EXPECT_EQ(cfm[0].hdr.err_code, 0);
  EXPECT_FALSE(cfm[0].has_addr);
  BT_HDR *kept = MediaBuf(12, {1});
  EXPECT_EQ(AVDT_WriteReq(9, kept, 0, 0), AVDT_BAD_HANDLE);  // the caller keeps the buffer
  GKI_freebuf(kept);
}

TEST_F(AvdtMediaTest, OffsetOptionAndScms) {
  // Offset 11 has no room for the header: dropped. Without RTP it goes bare, and the
  // sequence still advances.
  AVDT_WriteReq(src_, MediaBuf(11, {1, 2}), 0, 0x60);
  EXPECT_TRUE(fl2c::Take(media_).empty());
  AVDT_WriteReqOpt(src_, MediaBuf(11, {1, 2}), 0, 0x60, AVDT_DATA_OPT_NO_RTP);
  AVDT_WriteReq(src_, MediaBuf(12, {3}), 7, 0x60);
  auto out = fl2c::Take(media_);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (Bytes{1, 2}));
  EXPECT_EQ(out[1][3], 1);  // sequence 1: the bare packet counted

  // SCMS-T: RTP header, then the SCMS-T byte, then the payload.
  ASSERT_EQ(AVDT_SecuritySetScms(src_, TRUE, 0x5A), AVDT_SUCCESS);
  AVDT_WriteReq(src_, MediaBuf(13, {9}), 7, 0x60);
  out = fl2c::Take(media_);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (Bytes{0x80, 0x60, 0, 2, 0, 0, 0, 7, 0, 0, 0, 0x12, 0x5A, 9}));
  AVDT_WriteReq(src_, MediaBuf(0, {9}), 7, 0x60);
  EXPECT_TRUE(fl2c::Take(media_).empty());
}

TEST_F(AvdtMediaTest, OnePacketWaitsWhileCongested) {
  fl2c::g.appl.pL2CA_CongestionStatus_Cb(media_, TRUE);
  AVDT_WriteReq(src_, MediaBuf(12, {1}), 0, 0x60);
  AVDT_WriteReq(src_, MediaBuf(12, {2}), 0, 0x60);
  EXPECT_TRUE(fl2c::Take(media_).empty());
  EXPECT_TRUE(Events(AVDT_WRITE_CFM_EVT).empty());
  fl2c::g.appl.pL2CA_CongestionStatus_Cb(media_, FALSE);
  auto out = fl2c::Take(media_);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].back(), 2);
  EXPECT_EQ(Events(AVDT_WRITE_CFM_EVT).size(), 1u);

  // Suspend drops what waits and tells the user.
  fl2c::g.appl.pL2CA_CongestionStatus_Cb(media_, TRUE);
  AVDT_WriteReq(src_, MediaBuf(12, {3}), 0, 0x60);
  g_ev.clear();
  Rx(sig_, {0x70, AVDT_SIG_SUSPEND, (uint8_t)(src_ << 2)});
  auto cfm = Events(AVDT_WRITE_CFM_EVT);
  ASSERT_EQ(cfm.size(), 1u);
  EXPECT_EQ(cfm[0].hdr.err_code, AVDT_ERR_BAD_STATE);
  // Writes outside STREAM are refused the same way.
  AVDT_WriteReq(src_, MediaBuf(12, {4}), 0, 0x60);
  EXPECT_EQ(Events(AVDT_WRITE_CFM_EVT).size(), 2u);
}

TEST_F(AvdtMediaTest, ReceivedPayloadsLoseHeaderAndPadding) {
  avdt_cb.scb[src_ - 1].cs.p_data_cback = DataCb;
  // Padding bit with a last byte of 3: three bytes fewer.
  Rx(media_, {0xA0, 0x60, 0x12, 0x34, 0, 0, 1, 0, 0, 0, 0, 1, 'a', 'b', 'c', 0, 0, 3});
  // A CSRC and an extension of one word are skipped.
  Rx(media_, {0x91, 0x61, 0,   1,    0,    0, 0, 9,   0,   0,   0,   1,  0xC,
              0xC,  0xC,  0xC, 0xBE, 0xDE, 0, 1, 0xE, 0xE, 0xE, 0xE, 'x'});
  Rx(media_, Bytes(11, 0x80));
  ASSERT_EQ(g_media.size(), 2u);
  EXPECT_EQ(g_media[0].payload, (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(g_media[0].seq, 0x1234);
  EXPECT_EQ(g_media[0].time_stamp, 256u);
  EXPECT_EQ(g_media[0].pt_or_mpt, 0x60);
  EXPECT_EQ(g_media[1].payload, (Bytes{'x'}));

  // Without a data callback the payload is copied into the media buffer.
  avdt_cb.scb[src_ - 1].cs.p_data_cback = nullptr;
  avdt_cb.scb[src_ - 1].cs.p_media_cback = MediaCb;
  uint8_t buf[16];
  ASSERT_EQ(AVDT_SetMediaBuf(src_, buf, sizeof(buf)), AVDT_SUCCESS);
  Rx(media_, {0x80, 0xE0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 1, 'z'});
  ASSERT_EQ(g_media.size(), 3u);
  EXPECT_EQ(g_media[2].payload, (Bytes{'z'}));
  EXPECT_EQ(g_media[2].pt_or_mpt, 0x60);
  EXPECT_EQ(g_media[2].marker, 1);
}

class AvdtReportTest : public AvdtTest {};

TEST_F(AvdtReportTest, ReceiverReportAndSourceDescriptionOnTheReportingChannel) {
  UINT8 snk = CreateSep(AVDT_TSEP_SNK, AVDT_PSC_TRANS | AVDT_PSC_REPORT, 0, 0x10, 0x02);
  StreamingStream(snk, AVDT_PSC_TRANS | AVDT_PSC_REPORT);
  uint16_t report = fl2c::g.connect_reqs.back().second;
  EXPECT_EQ(Events(AVDT_REPORT_CONN_EVT).size(), 1u);

  tAVDT_REPORT_DATA rr{};
  rr.rr.frag_lost = 7;
  rr.rr.packet_lost = 0x12345678;
  rr.rr.seq_num_rcvd = 0x01020304;
  rr.rr.jitter = 5;
  rr.rr.lsr = 6;
  rr.rr.dlsr = 0x0A0B0C0D;
  ASSERT_EQ(AVDT_SendReport(snk, AVDT_RTCP_PT_RR, &rr), AVDT_SUCCESS);
  EXPECT_EQ(rr.rr.packet_lost, 0x345678u);
  EXPECT_EQ(AVDT_SendReport(snk, AVDT_RTCP_PT_SR, &rr), AVDT_BAD_PARAMS);  // a sink's

  tAVDT_REPORT_DATA sdes{};
  memset(sdes.cname, 'n', sizeof(sdes.cname));  // longer than a name may be: 28 go
  ASSERT_EQ(AVDT_SendReport(snk, AVDT_RTCP_PT_SDES, &sdes), AVDT_SUCCESS);

  auto out = fl2c::Take(report);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (Bytes{0x81, 201, 0, 27, 0, 0, 0, 0x12, 7, 0x34, 0x56, 0x78, 1,    2,
                           3,    4,   0, 0,  0, 5, 0, 0,    0, 6,    0x0A, 0x0B, 0x0C, 0x0D}));
  ASSERT_EQ(out[1].size(), 38u);
  EXPECT_EQ(out[1][3], 37);
  EXPECT_EQ(out[1][8], AVDT_RTCP_SDES_CNAME);
  EXPECT_EQ(out[1][9], 28);

  // Received reports reach the report callback; a name longer than the report is cut.
  Rx(report, out[0]);
  Rx(report, {0x81, 202, 0, 20, 0, 0, 0, 1, 1, 40, 'a', 'b', 'c'});
  ASSERT_EQ(g_reports.size(), 2u);
  EXPECT_EQ(g_reports[0].type, AVDT_RTCP_PT_RR);
  EXPECT_EQ(g_reports[0].data.rr.packet_lost, 0x345678u);
  EXPECT_EQ(g_reports[0].data.rr.dlsr, 0x0A0B0C0Du);
  EXPECT_STREQ((const char *)g_reports[1].data.cname, "abc");
}

TEST_F(AvdtReportTest, MultiplexedFramesGoInBatchesAndAreReassembled) {
  UINT8 src = CreateSep(AVDT_TSEP_SRC, AVDT_PSC_TRANS | AVDT_PSC_MUX);
  UINT8 snk = CreateSep(AVDT_TSEP_SNK, AVDT_PSC_TRANS | AVDT_PSC_MUX);
  uint16_t m_src = StreamingStream(src, AVDT_PSC_TRANS | AVDT_PSC_MUX, 200);
  uint16_t m_snk = StreamingStream(snk, AVDT_PSC_TRANS | AVDT_PSC_MUX, 200);
  Sig();
  avdt_cb.scb[snk - 1].cs.p_media_cback = MediaCb;
  static uint8_t rx_buf[8192];
  ASSERT_EQ(AVDT_SetMediaBuf(snk, rx_buf, sizeof(rx_buf)), AVDT_SUCCESS);

  Bytes frame(5000);
  for (size_t i = 0; i < frame.size(); i++)
    frame[i] = (uint8_t)(i * 7);

  // L2CAP holds 15 buffers: nothing can be cut.
  fl2c::g.queued = 15;
  EXPECT_EQ(AVDT_WriteDataReq(src, frame.data(), (UINT32)frame.size(), 99, 0x60, 1),
            AVDT_WRITE_NO_FRAG);

  // Every write congests the channel: the first batch holds 15 fragments, one goes out.
  fl2c::g.queued = 0;
  fl2c::g.write_result = L2CAP_DW_CONGESTED;
  ASSERT_EQ(AVDT_WriteDataReq(src, frame.data(), (UINT32)frame.size(), 99, 0x60, 1), AVDT_SUCCESS);
  EXPECT_EQ(fl2c::Take(m_src).size(), 1u);
  EXPECT_EQ(avdt_cb.scb[src - 1].frag_q.count, 14);
  EXPECT_EQ(AVDT_WriteDataReq(src, frame.data(), (UINT32)frame.size(), 99, 0x60, 1),
            AVDT_WRITE_PENDING);

  // Congestion over: the rest goes, batch after batch, and one confirmation ends the frame.
  fl2c::g.write_result = L2CAP_DW_SUCCESS;
  g_ev.clear();
  fl2c::g.appl.pL2CA_CongestionStatus_Cb(m_src, FALSE);
  EXPECT_EQ(Events(AVDT_WRITE_CFM_EVT).size(), 1u);
  fl2c::g.sent.clear();

  // A whole frame through the receiving stream.
  ASSERT_EQ(AVDT_WriteDataReq(src, frame.data(), (UINT32)frame.size(), 99, 0x60, 1), AVDT_SUCCESS);
  auto out = fl2c::Take(m_src);
  ASSERT_GT(out.size(), 15u);
  for (auto &pkt : out) {
    EXPECT_LE(pkt.size(), 200u);
    EXPECT_EQ(pkt[0] >> 3, 1);  // media TSID
  }
  EXPECT_EQ(out[0][0] & 0x04, 0);
  EXPECT_EQ(out[1][0] & 0x04, 0x04);
  for (auto &pkt : out)
    Rx(m_snk, pkt);
  ASSERT_EQ(g_media.size(), 1u);
  EXPECT_EQ(g_media[0].payload, frame);
  EXPECT_EQ(g_media[0].time_stamp, 99u);
  EXPECT_EQ(g_media[0].marker, 1);
  EXPECT_EQ(g_media[0].pt_or_mpt, 0x60);
}

// One multiplexed packet may carry a whole media packet followed by another AL-PDU: the media
// packet is delivered and the walk goes on to the report behind it.
TEST_F(AvdtReportTest, MultiplexedPacketCarriesWholeMediaPacketAndReport) {
  UINT8 mux = CreateSep(AVDT_TSEP_SNK, AVDT_PSC_TRANS | AVDT_PSC_MUX | AVDT_PSC_REPORT);
  uint16_t m_mux = StreamingStream(mux, AVDT_PSC_TRANS | AVDT_PSC_MUX | AVDT_PSC_REPORT);
  avdt_cb.scb[mux - 1].cs.p_media_cback = MediaCb;
  static uint8_t rx_buf[512];
  ASSERT_EQ(AVDT_SetMediaBuf(mux, rx_buf, sizeof(rx_buf)), AVDT_SUCCESS);
  const Bytes rtp = {0x80, 0xE0, 0, 7, 0, 0, 0, 9, 0, 0, 0, 1, 'a', 'b', 'c'};
  const Bytes rr = Cat({0x81, 201, 0, 27, 0, 0, 0, 1, 4, 0, 0, 5}, Bytes(16, 0));
  // Media TSID 1 and reporting TSID 2, each with an 8-bit length.
  Rx(m_mux, Cat(Cat({1 << 3 | 2, (uint8_t)rtp.size()}, rtp), Cat({2 << 3 | 2, 28}, rr)));
  ASSERT_EQ(g_media.size(), 1u);
  EXPECT_EQ(g_media[0].payload, (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(g_media[0].seq, 7);
  EXPECT_EQ(g_media[0].time_stamp, 9u);
  EXPECT_EQ(g_media[0].marker, 1);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].type, AVDT_RTCP_PT_RR);
  EXPECT_EQ(g_reports[0].data.rr.frag_lost, 4);
  EXPECT_EQ(g_reports[0].data.rr.packet_lost, 5u);
}

// Malformed packets are dropped without reading past them (the sanitizers watch every read:
// each packet sits in a buffer of exactly its size).
TEST_F(AvdtReportTest, MalformedPacketsAreDropped) {
  UINT8 plain = CreateSep(AVDT_TSEP_SNK, AVDT_PSC_TRANS | AVDT_PSC_REPORT);
  UINT8 mux = CreateSep(AVDT_TSEP_SNK, AVDT_PSC_TRANS | AVDT_PSC_MUX | AVDT_PSC_REPORT);
  uint16_t m_plain = StreamingStream(plain, AVDT_PSC_TRANS | AVDT_PSC_REPORT);
  uint16_t r_plain = fl2c::g.connect_reqs.back().second;
  uint16_t m_mux = StreamingStream(mux, AVDT_PSC_TRANS | AVDT_PSC_MUX | AVDT_PSC_REPORT);
  avdt_cb.scb[plain - 1].cs.p_data_cback = DataCb;
  avdt_cb.scb[mux - 1].cs.p_media_cback = MediaCb;
  static uint8_t rx_buf[512];
  AVDT_SetMediaBuf(mux, rx_buf, sizeof(rx_buf));
  Sig();
  g_ev.clear();
  int outstanding = zivo::fake::Outstanding();

  struct Case {
    const char *name;
    int chan;  // 0 signalling, 1 plain media, 2 plain report, 3 multiplexed media
    Bytes pkt;
  };
  const Case cases[] = {
      {"empty signalling packet", 0, {}},
      {"single of one byte", 0, {0x00}},
      {"start of two bytes", 0, {0x04, 2}},
      {"end without start", 0, {0x0C, 1, 2}},
      {"codec element beyond the packet",
       0,
       {0x10, AVDT_SIG_SETCONFIG, (uint8_t)(plain << 2), 1 << 2, 1, 0, 7, 200, 0, 0}},
      {"discover accept with nothing outstanding", 0, {0x02, AVDT_SIG_DISCOVER, 4, 0}},
      {"media of 11 bytes", 1, Bytes(11, 0x80)},
      {"CSRC count beyond the packet", 1, {0x8F, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2}},
      {"extension beyond the packet",
       1,
       {0x90, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0xFF, 0xFF, 1}},
      {"extension header cut", 1, {0x90, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE}},
      {"padding beyond the payload", 1, {0xA0, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 200}},
      {"sender report of 10 bytes", 2, {0x80, 200, 0, 9, 0, 0, 0, 1, 0, 0}},
      {"receiver report of 20 bytes", 2, Cat({0x81, 201, 0, 27}, Bytes(16, 0))},
      {"report of 7 bytes", 2, {0x81, 201, 0, 6, 0, 0, 0}},
      {"AL-PDU of 3 bytes", 3, {0x08, 0, 1}},
      {"AL length beyond the packet", 3, {0x09, 0x01, 0x00, 0x80, 0x60, 0, 0}},
      {"continuation without a first fragment", 3, {0x0D, 0, 4, 1, 2, 3, 4}},
      {"escaped TSID at the end", 3, {0x01, 1, 0, 5}},
      {"first fragment shorter than a header", 3, {0x09, 0, 4, 1, 2, 3, 4}},
      {"unknown TSID", 3, {0x79, 0, 4, 1, 2, 3, 4}},
      {"whole packet with an extension beyond it",
       3,
       {0x09, 0, 14, 0x90, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t lcid = c.chan == 0 ? sig_ : c.chan == 1 ? m_plain : c.chan == 2 ? r_plain : m_mux;
    Rx(lcid, c.pkt);
  }
  EXPECT_TRUE(g_media.empty());
  EXPECT_TRUE(g_reports.empty());
  EXPECT_TRUE(Events(AVDT_CONFIG_IND_EVT).empty());
  // Only the answers to the malformed commands were built.
  auto answers = Sig();
  EXPECT_EQ(answers.size(), 1u);
  for (auto &a : answers)
    EXPECT_EQ(a[0] & 3, AVDT_MSG_TYPE_REJ);
  EXPECT_EQ(zivo::fake::Outstanding(), outstanding);
}

}  // namespace
}  // namespace avdt_test
