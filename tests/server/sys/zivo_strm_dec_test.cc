/* The control protocol's stream decoder: frames cut out of a byte stream split anywhere,
 * bad lengths dropped or flushed. */
#include "server/sys/zivo_strm_dec.h"

#include "include/bt_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Msg {
  int id;
  Bytes payload;
  // Lets EXPECT_EQ compare single messages and, in Decode, whole vectors of them.
  bool operator==(const Msg &o) const { return id == o.id && payload == o.payload; }
};

/* Feeds the chunks in turn, as the control channel does, and collects the messages. */
std::vector<Msg> DecodeWith(tZIVO_RX_STREAM *p, const std::vector<Bytes> &chunks, bool in_place) {
  std::vector<Msg> out;
  for (const Bytes &c : chunks) {
    Bytes copy = c;
    UINT8 *p_in = copy.data();
    int len = int(copy.size());
    // One chunk may hold several frames, so decoding goes on until its bytes are used up. A result
    // other than 1 means no message is complete yet; the partial frame stays in *p for the next
    // chunk.
    while (len > 0) {
      if ((in_place ? zivo_strm_dec_in_place(p, &p_in, &len) : zivo_strm_dec(p, &p_in, &len)) != 1)
        break;
      // The copying decoder gathers the payload in p->data, while the in-place one reports where
      // it lies through p_payload.
      const UINT8 *payload = in_place ? p->p_payload : p->data;
      // The bytes are copied out here because an in-place payload may point into the chunk's copy,
      // which is gone after this iteration.
      out.push_back({p->decoded_msg_id, Bytes(payload, payload + p->decoded_length)});
      zivo_strm_dec_init(p);
    }
  }
  return out;
}

/* Decodes with the copying decoder and, from the same state, with the one that leaves whole
 * messages where they lie; both must give the same messages and end in the same state. */
std::vector<Msg> Decode(tZIVO_RX_STREAM *p, const std::vector<Bytes> &chunks) {
  // Taken before the first run, which moves *p on; the second run must start from the same state.
  tZIVO_RX_STREAM q = *p;
  std::vector<Msg> out = DecodeWith(p, chunks, false);
  EXPECT_EQ(DecodeWith(&q, chunks, true), out);
  EXPECT_EQ(q.state, p->state);
  EXPECT_EQ(q.flush_data, p->flush_data);
  return out;
}

// Builds a frame: length, then id, both low byte first, then the payload. The length counts the
// two id bytes, so Frame(7, {0x55}) gives 03 00 07 00 55. A len_field of zero or more replaces the
// computed length, which lets a test state a bad one.
Bytes Frame(uint16_t id, const Bytes &payload, int len_field = -1) {
  int len = len_field >= 0 ? len_field : int(payload.size()) + 2;
  Bytes f = {uint8_t(len), uint8_t(len >> 8), uint8_t(id), uint8_t(id >> 8)};
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

class StrmDecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    appl_trace_level = BT_TRACE_LEVEL_DEBUG;
    ASSERT_EQ(0, zivo_strm_dec_init(&strm_));
  }
  tZIVO_RX_STREAM strm_;
};

TEST_F(StrmDecTest, InitRejectsNull) {
  EXPECT_EQ(-1, zivo_strm_dec_init(nullptr));
}

TEST_F(StrmDecTest, WholeFramesInOneChunk) {
  auto got = Decode(&strm_, {{0x04, 0x00, 0x01, 0x00, 0xAA, 0xBB, 0x02, 0x00, 0x02, 0x00}});
  // ASSERT rather than EXPECT: the lines below index got, which must not happen when messages are
  // lacking.
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ((Msg{1, {0xAA, 0xBB}}), got[0]);
  EXPECT_EQ((Msg{2, {}}), got[1]);
}

TEST_F(StrmDecTest, FrameSplitAtEveryPositionReassembles) {
  // With 300 bytes the length field is 302, 0x012E, so both its bytes matter, as do both bytes of
  // id 0x0123.
  Bytes payload(300);
  for (size_t i = 0; i < payload.size(); i++)
    payload[i] = uint8_t(i * 7);
  Bytes stream = Frame(0x0123, payload);
  Bytes second = Frame(7, {0x55});
  stream.insert(stream.end(), second.begin(), second.end());
  // The stream is 304 + 5 = 309 bytes, so cut runs from 1 to 308 and neither chunk is empty. The
  // cuts fall inside the length, the id and the payload, and at 304 between the frames.
  for (size_t cut = 1; cut < stream.size(); cut++) {
    zivo_strm_dec_init(&strm_);
    auto got = Decode(&strm_, {Bytes(stream.begin(), stream.begin() + long(cut)),
                               Bytes(stream.begin() + long(cut), stream.end())});
    ASSERT_EQ(2u, got.size()) << "cut after byte " << cut;
    EXPECT_EQ((Msg{0x0123, payload}), got[0]) << "cut after byte " << cut;
    EXPECT_EQ((Msg{7, {0x55}}), got[1]) << "cut after byte " << cut;
  }
  /* One byte at a time. */
  zivo_strm_dec_init(&strm_);
  std::vector<Bytes> singles;
  for (uint8_t b : stream)
    singles.push_back({b});
  auto got = Decode(&strm_, singles);
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(payload, got[0].payload);
}

TEST_F(StrmDecTest, LargestPayloadIsDeliveredWhole) {
  // 2046 payload bytes and the id make a length field of 2048.
  Bytes payload(2046, 0x5A);
  auto got = Decode(&strm_, {Frame(1700, payload)});
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(payload, got[0].payload);
}

TEST_F(StrmDecTest, OverLongFrameIsSkippedAndNextFrameDelivered) {
  /* 0x0900 = 2304: the id and 2302 bytes follow and are discarded. */
  Bytes bad = Frame(9, Bytes(2302, 0xEE), 0x0900);
  Bytes good = Frame(1, {0x01, 0x02});
  Bytes stream = bad;
  stream.insert(stream.end(), good.begin(), good.end());
  testing::internal::CaptureStdout();
  // The cut falls inside the bad frame: 998 of the 2304 bytes to discard are in the first chunk
  // and 1306 in the second, so the skipping must carry over between calls.
  auto got = Decode(&strm_, {Bytes(stream.begin(), stream.begin() + 1000),
                             Bytes(stream.begin() + 1000, stream.end())});
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ((Msg{1, {0x01, 0x02}}), got[0]);
  EXPECT_NE(std::string::npos, out.find("zivo_strm_dec ERROR bad len:2304"));
}

TEST_F(StrmDecTest, LengthBelowTwoRestartsOnNextByte) {
  /* Length 1 is dropped; the following 04 00 is then a new header. */
  testing::internal::CaptureStdout();
  auto got = Decode(&strm_, {{0x01, 0x00, 0x04, 0x00, 0x03, 0x00, 0x10, 0x20}});
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ((Msg{3, {0x10, 0x20}}), got[0]);
  EXPECT_NE(std::string::npos, out.find("zivo_strm_dec ERROR bad len:1"));
}

TEST_F(StrmDecTest, BadStateIsTracedAndConsumesNothing) {
  strm_.state = tRX_STREAM_STATE(9);
  Bytes in = {1, 2, 3};
  UINT8 *p = in.data();
  int len = 3;
  testing::internal::CaptureStdout();
  // Called directly, since DecodeWith doesn't pass on the return value.
  EXPECT_EQ(0, zivo_strm_dec(&strm_, &p, &len));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("zivo_strm_dec bad state:9"));
}

}  // namespace
