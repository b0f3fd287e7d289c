// The AVRCP service records read back from the SDP database, and the service search's
// argument checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "../sdp/sdp_fakes.h"
#include "fake_gki.h"
#include "stack/avrc/avrc_int.h"
#include "stack/sdp/sdp_int.h"

// Registers a controller and a target record through AVRC_AddRecord, then reads the raw attribute
// bytes back from the SDP database and searches them for expected encoded elements. Each test
// starts from reset fakes, a fresh sdp_init and a zeroed avrc_cb, the control block defined here.
// A second test checks only which arguments AVRC_FindService turns down.
tAVRC_CB avrc_cb;

namespace {

using Bytes = std::vector<uint8_t>;

// Passing id as both ends of the range limits the lookup to that one attribute. A missing record
// and a missing attribute both give an empty result, so callers can't tell them apart.
Bytes Value(UINT32 handle, UINT16 id) {
  tSDP_RECORD *p_rec = sdp_db_find_record(handle);
  tSDP_ATTRIBUTE *p_attr = p_rec ? sdp_db_find_attr_in_rec(p_rec, id, id) : nullptr;
  if (p_attr == nullptr)
    return {};
  return Bytes(p_attr->value_ptr, p_attr->value_ptr + p_attr->len);
}

// An empty hay never matches, so a missing attribute fails an EXPECT_TRUE but would satisfy an
// EXPECT_FALSE.
bool Has(const Bytes &hay, const Bytes &needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

class AvrcSdp : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    sdpfake::Reset();
    sdp_init();
    memset(&avrc_cb, 0, sizeof(avrc_cb));
  }
};

TEST_F(AvrcSdp, RecordsOfBothRoles) {
  UINT32 ct = SDP_CreateRecord();
  UINT32 tg = SDP_CreateRecord();
  char name[] = "Remote";
  ASSERT_EQ(AVRC_AddRecord(0x110E, name, nullptr, 0x0001, ct, 0), AVRC_SUCCESS);
  ASSERT_EQ(AVRC_AddRecord(0x110C, nullptr, name, 0x0042, tg, 0x1005), AVRC_SUCCESS);
  for (UINT32 h : {ct, tg}) {
    SCOPED_TRACE(h);
    // L2CAP with PSM 0x0017, AVCTP version 0x0104.
    EXPECT_TRUE(Has(Value(h, ATTR_ID_PROTOCOL_DESC_LIST),
                    {0x35, 0x06, 0x19, 0x01, 0x00, 0x09, 0x00, 0x17, 0x35, 0x06, 0x19, 0x00, 0x17,
                     0x09, 0x01, 0x04}));
    // Profile 0x110E version 0x0106.
    EXPECT_TRUE(Has(Value(h, ATTR_ID_BT_PROFILE_DESC_LIST),
                    {0x35, 0x06, 0x19, 0x11, 0x0E, 0x09, 0x01, 0x06}));
    // Browsing on PSM 0x001B.
    EXPECT_TRUE(Has(Value(h, 0x000D), {0x35, 0x06, 0x19, 0x01, 0x00, 0x09, 0x00, 0x1B, 0x35, 0x06,
                                       0x19, 0x00, 0x17, 0x09, 0x01, 0x04}));
    EXPECT_TRUE(Has(Value(h, ATTR_ID_BROWSE_GROUP_LIST), {0x19, 0x10, 0x02}));
  }
  // Features are stored high byte first: 0x0001 reads back as 00 01.
  EXPECT_EQ(Value(ct, ATTR_ID_SUPPORTED_FEATURES), (Bytes{0x00, 0x01}));
  EXPECT_EQ(Value(tg, ATTR_ID_SUPPORTED_FEATURES), (Bytes{0x00, 0x42}));
  EXPECT_TRUE(Has(Value(ct, ATTR_ID_SERVICE_CLASS_ID_LIST), {0x19, 0x11, 0x0E, 0x19, 0x11, 0x0F}));
  EXPECT_TRUE(Has(Value(tg, ATTR_ID_SERVICE_CLASS_ID_LIST), {0x19, 0x11, 0x0C}));
  // The target's cover-art list: L2CAP with the given PSM, then OBEX.
  EXPECT_TRUE(Has(Value(tg, 0x000D), {0x09, 0x10, 0x05, 0x35, 0x03, 0x19, 0x00, 0x08}));
  // The loop above has already found browsing data in this attribute, so this can't pass merely
  // because the list is absent.
  EXPECT_FALSE(Has(Value(ct, 0x000D), {0x19, 0x00, 0x08}));
  EXPECT_EQ(Value(ct, ATTR_ID_SERVICE_NAME), (Bytes{'R', 'e', 'm', 'o', 't', 'e', 0}));
  EXPECT_TRUE(Value(ct, ATTR_ID_PROVIDER_NAME).empty());
  // Six letters of "Remote" plus the terminating zero make 7.
  EXPECT_EQ(Value(tg, ATTR_ID_PROVIDER_NAME).size(), 7u);
  EXPECT_EQ(AVRC_AddRecord(0x1234, nullptr, nullptr, 0, ct, 0), AVRC_BAD_PARAM);
}

TEST_F(AvrcSdp, FindServiceChecksArguments) {
  BD_ADDR addr = {1, 2, 3, 4, 5, 6};
  tAVRC_SDP_DB_PARAMS params{};
  auto cb = [](UINT16) {};
  EXPECT_EQ(AVRC_FindService(0x1234, addr, &params, cb), AVRC_BAD_PARAM);
  // The UUID is now the target's own, leaving the zeroed params as the reason for refusal.
  EXPECT_EQ(AVRC_FindService(0x110C, addr, &params, cb), AVRC_BAD_PARAM);
  EXPECT_EQ(AVRC_FindService(0x110C, addr, nullptr, cb), AVRC_BAD_PARAM);
}

}  // namespace
