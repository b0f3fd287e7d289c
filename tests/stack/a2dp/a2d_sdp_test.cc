// A2DP's service record as the real SDP database stores it and a peer reads it.
#include <gtest/gtest.h>

#include <vector>

#include "fake_gki.h"
#include "sdp_fakes.h"
#include "sdp_disc_record.h"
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

// A peer's sink record read for its names, features and AVDTP version: names count only as
// texts and the features only as a 16-bit unsigned integer. Another kind of element reads as
// an absent attribute (no name, features 0), never as another member of the stored value.
TEST(A2dpSdpRecord, AttributesOfAnotherTypeCountAsAbsent) {
  for (const auto &w : sdptest::kWrongForms) {
    SCOPED_TRACE(w.what);
    sdptest::DiscRecord r(0x110B, std::nullopt, 0x110D, 0x0103);
    r.AddWrong(0x0311, w.form, 2, 0x000F);
    if (w.form != sdptest::Wrong::kText) {
      r.AddWrong(0x0100, w.form, 2, 0x4142);
      r.AddWrong(0x0102, w.form, 2, 0x4142);
    }
    tSDP_DISCOVERY_DB db = {};
    sdptest::DiscRecord::Fill(&db, {&r});
    tA2D_Service svc;
    ASSERT_TRUE(a2d_read_service(&db, 0x110B, &svc));
    EXPECT_EQ(svc.features, 0);
    EXPECT_EQ(svc.p_service_name, nullptr);
    EXPECT_EQ(svc.service_len, 0);
    EXPECT_EQ(svc.p_provider_name, nullptr);
    EXPECT_EQ(svc.provider_len, 0);
  }
}

}  // namespace
