// A2DP's service record as the real SDP database stores it and a peer reads it.
#include <gtest/gtest.h>

#include <vector>

#include "fake_gki.h"
#include "sdp_fakes.h"
#include "sdp_peer.h"
#include "stack/a2dp/a2d_api.h"
#include "stack/sdp/sdp_int.h"

namespace {

using zivo::sdp::Bytes;

TEST(A2dpSdpRecord, SourceRecordReadBackFromTheDatabase) {
  zivo::fake::Reset();
  sdpfake::Reset();
  sdp_init();
  A2D_Init();
  UINT32 h = SDP_CreateRecord();
  ASSERT_EQ(A2D_AddRecord(0x110A, "Audio Source", "Maker", 0x0102, h), A2D_SUCCESS);

  UINT8 buf[300];
  INT32 len = sizeof(buf);
  INT32 off = SDP_ReadRecord(h, buf, &len);
  ASSERT_GE(off, 0);
  Bytes body = zivo::sdp::Cat({
      {0x09, 0x00, 0x00, 0x0A, 0x00, 0x01, 0x00, 0x00},
      {0x09, 0x00, 0x01, 0x35, 0x03, 0x19, 0x11, 0x0A},
      {0x09, 0x00, 0x04, 0x35, 0x10, 0x35, 0x06, 0x19, 0x01, 0x00, 0x09,
       0x00, 0x19, 0x35, 0x06, 0x19, 0x00, 0x19, 0x09, 0x01, 0x03},
      {0x09, 0x00, 0x05, 0x35, 0x03, 0x19, 0x10, 0x02},
      {0x09, 0x00, 0x09, 0x35, 0x08, 0x35, 0x06, 0x19, 0x11, 0x0D, 0x09, uint8_t(A2D_VERSION >> 8),
       uint8_t(A2D_VERSION)},
      {0x09, 0x01, 0x00, 0x25, 0x0D, 'A', 'u', 'd', 'i', 'o', ' ', 'S', 'o', 'u', 'r', 'c', 'e', 0},
      {0x09, 0x01, 0x02, 0x25, 0x06, 'M', 'a', 'k', 'e', 'r', 0},
      {0x09, 0x03, 0x11, 0x09, 0x01, 0x02},
  });
  Bytes want = zivo::sdp::Cat({{0x35, uint8_t(body.size())}, body});
  EXPECT_EQ(Bytes(buf + off, buf + off + len), want);
  EXPECT_EQ(zivo::fake::Outstanding(), 0);
}

}  // namespace
