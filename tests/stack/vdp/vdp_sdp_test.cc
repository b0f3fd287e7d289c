// The VDP service record as the real SDP database stores it and a peer reads it.
#include <gtest/gtest.h>

#include <vector>

#include "fake_gki.h"
#include "sdp_fakes.h"
#include "sdp_peer.h"
#include "stack/sdp/sdp_int.h"
#include "stack/vdp/vdp_api.h"

namespace {

using zivo::sdp::Bytes;

TEST(VdpSdpRecord, SourceRecordReadBackFromTheDatabase) {
  zivo::fake::Reset();
  sdpfake::Reset();
  sdp_init();
  VDP_Init();
  UINT32 h = SDP_CreateRecord();
  ASSERT_EQ(VDP_AddRecord(0x1303, "Video", "Maker", h), VDP_SUCCESS);

  UINT8 buf[300];
  // len goes in as the room in buf and comes back as the record's length, which the comparison
  // below uses.
  INT32 len = sizeof(buf);
  INT32 off = SDP_ReadRecord(h, buf, &len);
  // The record starts at this offset in buf, so a negative result must stop the test before it is
  // used to form a pointer.
  ASSERT_GE(off, 0);
  // Attributes stand in ascending ID order, and each text length counts the closing zero: "Video"
  // takes 6 bytes.
  Bytes body = zivo::sdp::Cat({
      {0x09, 0x00, 0x00, 0x0A, 0x00, 0x01, 0x00, 0x00},
      {0x09, 0x00, 0x01, 0x35, 0x03, 0x19, 0x13, 0x03},
      {0x09, 0x00, 0x04, 0x35, 0x10, 0x35, 0x06, 0x19, 0x01, 0x00, 0x09,
       0x00, 0x19, 0x35, 0x06, 0x19, 0x00, 0x19, 0x09, 0x01, 0x03},
      {0x09, 0x00, 0x05, 0x35, 0x03, 0x19, 0x10, 0x02},
      {0x09, 0x00, 0x09, 0x35, 0x08, 0x35, 0x06, 0x19, 0x13, 0x05, 0x09, 0x01, 0x00},
      {0x09, 0x01, 0x00, 0x25, 0x06, 'V', 'i', 'd', 'e', 'o', 0},
      {0x09, 0x01, 0x02, 0x25, 0x06, 'M', 'a', 'k', 'e', 'r', 0},
  });
  // The one-byte length form holds for bodies up to 255 bytes; these seven attributes take 80,
  // giving 0x35 0x50.
  Bytes want = zivo::sdp::Cat({{0x35, uint8_t(body.size())}, body});
  EXPECT_EQ(Bytes(buf + off, buf + off + len), want);

  // Neither a video class nor a record: refused, the record unchanged.
  EXPECT_EQ(VDP_AddRecord(0x1302, "Video", nullptr, h), VDP_INVALID_PARAMS);
  EXPECT_EQ(VDP_AddRecord(0x1304, "Video", nullptr, 0), VDP_INVALID_PARAMS);
  // The first read left the record's length here, so the full room is restored.
  len = sizeof(buf);
  off = SDP_ReadRecord(h, buf, &len);
  EXPECT_EQ(Bytes(buf + off, buf + off + len), want);
  EXPECT_EQ(zivo::fake::Outstanding(), 0);
}

}  // namespace
