// A2DP service records (through a recording SDP layer), the search of a peer's records, the
// codec information elements and the SBC media payload header.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "sdp_recorder.h"
#include "stack/a2dp/a2d_api.h"
#include "stack/a2dp/a2d_int.h"

namespace {

using sdprec::g;

// SetUp empties the recorder before A2D_Init runs, so calls left by an earlier test never count.
// Derived fixtures that override SetUp have to call this one first.
class A2dpRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    sdprec::Reset();
    A2D_Init();
  }
};

// The recorded calls are compared by position, so reordering the additions in A2D_AddRecord breaks
// this test even when the attributes stay the same.
TEST_F(A2dpRecord, SourceRecordHoldsEveryAttributeInOrder) {
  ASSERT_EQ(A2D_AddRecord(0x110A, "Audio Source", "Maker", 0x0102, 0x10005), A2D_SUCCESS);
  // Four fixed lists plus features, provider name and service name make seven. ASSERT stops the
  // test here, because the lines below index g.calls up to 6.
  ASSERT_EQ(g.calls.size(), 7u);
  for (const auto &c : g.calls)
    EXPECT_EQ(c.handle, 0x10005u);

  EXPECT_EQ(g.calls[0].fn, "SDP_AddServiceClassIdList");
  EXPECT_EQ(g.calls[0].uuids, std::vector<uint16_t>{0x110A});

  ASSERT_EQ(g.calls[1].fn, "SDP_AddProtocolList");
  ASSERT_EQ(g.calls[1].elems.size(), 2u);
  EXPECT_EQ(g.calls[1].elems[0].protocol_uuid, 0x0100);  // L2CAP
  EXPECT_EQ(g.calls[1].elems[0].num_params, 1);
  EXPECT_EQ(g.calls[1].elems[0].params[0], 0x0019);  // AVDTP PSM
  EXPECT_EQ(g.calls[1].elems[1].protocol_uuid, 0x0019);
  EXPECT_EQ(g.calls[1].elems[1].num_params, 1);
  EXPECT_EQ(g.calls[1].elems[1].params[0], 0x0103);

  EXPECT_EQ(g.calls[2].fn, "SDP_AddProfileDescriptorList");
  EXPECT_EQ(g.calls[2].profile, 0x110D);
  EXPECT_EQ(g.calls[2].version, 0x0103);

  EXPECT_EQ(g.calls[3].fn, "SDP_AddAttribute");
  EXPECT_EQ(g.calls[3].attr_id, 0x0311);
  EXPECT_EQ(g.calls[3].type, UINT_DESC_TYPE);
  EXPECT_EQ(g.calls[3].value, (std::vector<uint8_t>{0x01, 0x02}));  // most significant first

  EXPECT_EQ(g.calls[4].attr_id, 0x0102);  // provider name before service name
  EXPECT_EQ(g.calls[4].type, TEXT_STR_DESC_TYPE);
  // The terminating zero is part of the stored text: "Maker" takes 5 + 1 = 6 bytes, "Audio Source"
  // 12 + 1 = 13.
  EXPECT_EQ(g.calls[4].value, (std::vector<uint8_t>{'M', 'a', 'k', 'e', 'r', 0}));
  EXPECT_EQ(g.calls[5].attr_id, 0x0100);
  EXPECT_EQ(g.calls[5].value.size(), strlen("Audio Source") + 1);

  // The public browse group comes last, after the optional attributes.
  EXPECT_EQ(g.calls[6].fn, "SDP_AddUuidSequence");
  EXPECT_EQ(g.calls[6].attr_id, 0x0005);
  EXPECT_EQ(g.calls[6].uuids, std::vector<uint16_t>{0x1002});
}

// Null names and features of 0 leave their attributes out altogether instead of storing empty
// ones, so four of the seven calls remain.
TEST_F(A2dpRecord, SinkWithoutNamesOrFeaturesAndChangedAvdtpVersion) {
  // Has to come before A2D_AddRecord, which puts the version in force at that moment into the
  // protocol list.
  a2d_set_avdt_sdp_ver(0x0102);
  ASSERT_EQ(A2D_AddRecord(0x110B, nullptr, nullptr, 0, 0x10001), A2D_SUCCESS);
  std::vector<uint16_t> ids;
  for (const auto &c : g.calls)
    ids.push_back(c.attr_id);
  EXPECT_EQ(ids, (std::vector<uint16_t>{0x0001, 0x0004, 0x0009, 0x0005}));
  EXPECT_EQ(g.calls[0].uuids, std::vector<uint16_t>{0x110B});
  EXPECT_EQ(g.calls[1].elems[1].params[0], 0x0102);
}

// A service other than source (0x110A) or sink (0x110B) and a handle of 0 are both refused before
// the first SDP call, so no half-built record is left behind.
TEST_F(A2dpRecord, InvalidParametersAddNothing) {
  EXPECT_EQ(A2D_AddRecord(0x1108, "x", "y", 1, 0x10000), A2D_INVALID_PARAMS);
  EXPECT_EQ(A2D_AddRecord(0x110A, "x", "y", 1, 0), A2D_INVALID_PARAMS);
  EXPECT_TRUE(g.calls.empty());
}

// The recorder logs a call before it reports failure, so the failed one counts too: four fixed
// lists plus the service name give 5. One failure is enough to turn the final status into
// A2D_FAIL.
TEST_F(A2dpRecord, FailedAdditionGivesFailAndTheRestIsStillAdded) {
  g.fail_fn = "SDP_AddProtocolList";
  EXPECT_EQ(A2D_AddRecord(0x110A, "S", nullptr, 0, 0x10000), A2D_FAIL);
  ASSERT_EQ(g.calls.size(), 5u);
  EXPECT_EQ(g.calls.back().fn, "SDP_AddUuidSequence");
}

// 0xFF asks for the level without changing it: the last query still gives the 2 set just before.
TEST_F(A2dpRecord, TraceLevel) {
  EXPECT_EQ(A2D_SetTraceLevel(0xFF), 6);
  EXPECT_EQ(A2D_SetTraceLevel(2), 2);
  EXPECT_EQ(A2D_SetTraceLevel(0xFF), 2);
}

// Search.
struct FindResult {
  int calls = 0;
  BOOLEAN found = FALSE;
  tA2D_Service service{};
  // When set, FindCback starts another search from inside the callback.
  bool restart = false;
  // Starts at a value other than A2D_SUCCESS, so a restart that never ran cannot pass as a
  // successful one.
  tA2D_STATUS restart_status = 0xFF;
};
// The find callback has no context argument, so its results have to go through file-scope
// variables.
FindResult g_find;
tSDP_DISCOVERY_DB g_db;
tA2D_SDP_DB_PARAMS g_again;

// Reads p_service without a check, so A2D must pass a valid structure even when nothing was found.
// The copy is shallow: the name pointers still lead into the attribute memory, which must outlive
// the checks.
void FindCback(BOOLEAN found, tA2D_Service *p_service) {
  g_find.calls++;
  g_find.found = found;
  g_find.service = *p_service;
  if (g_find.restart) {
    BD_ADDR peer = {1, 2, 3, 4, 5, 6};
    g_again = {sizeof(g_db), 0, &g_db, nullptr};
    // This does not recurse, because the recorder only stores the callback and leaves calling it
    // to the test.
    g_find.restart_status = A2D_FindService(0x110B, peer, &g_again, FindCback);
  }
}

class A2dpFind : public A2dpRecord {
 protected:
  void SetUp() override {
    A2dpRecord::SetUp();
    g_find = FindResult();
    // No attributes of its own (count 0, null list), which makes A2D_FindService fill in its
    // default list.
    params_ = {sizeof(g_db), 0, &g_db, nullptr};
  }
  // Some tests end with a search still open. Clearing the UUID drops it, so it is not carried into
  // the next test.
  void TearDown() override { a2d_cb.find.service_uuid = 0; }
  tA2D_SDP_DB_PARAMS params_;
  BD_ADDR peer_ = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
};

TEST_F(A2dpFind, InvalidParametersAndBusy) {
  EXPECT_EQ(A2D_FindService(0x110A, peer_, nullptr, FindCback), A2D_INVALID_PARAMS);
  EXPECT_EQ(A2D_FindService(0x1108, peer_, &params_, FindCback), A2D_INVALID_PARAMS);
  EXPECT_EQ(A2D_FindService(0x110A, peer_, &params_, nullptr), A2D_INVALID_PARAMS);
  // A length of 100 does not help when the database pointer is null.
  tA2D_SDP_DB_PARAMS no_db = {100, 0, nullptr, nullptr};
  EXPECT_EQ(A2D_FindService(0x110A, peer_, &no_db, FindCback), A2D_INVALID_PARAMS);
  // None of the refused calls got as far as preparing a discovery database.
  EXPECT_EQ(g.init_calls, 0);

  EXPECT_EQ(A2D_FindService(0x110A, peer_, &params_, FindCback), A2D_SUCCESS);
  // The first search stays open because nobody has called its callback, and a second one is
  // refused even for another service.
  EXPECT_EQ(A2D_FindService(0x110B, peer_, &params_, FindCback), A2D_BUSY);
}

TEST_F(A2dpFind, DefaultAttributesAndOneUuidFilter) {
  ASSERT_EQ(A2D_FindService(0x110B, peer_, &params_, FindCback), A2D_SUCCESS);
  // The comparison includes the order in which the attributes are requested.
  EXPECT_EQ(g.init_attrs, (std::vector<uint16_t>{0x0001, 0x0009, 0x0311, 0x0100, 0x0004, 0x0102}));
  // The count is written back into the caller's structure, which held 0 before the call.
  EXPECT_EQ(params_.num_attr, 6);
  ASSERT_EQ(g.init_uuids.size(), 1u);
  EXPECT_EQ(g.init_uuids[0].len, 2);
  EXPECT_EQ(g.init_uuids[0].uu.uuid16, 0x110B);
  EXPECT_EQ(g.init_len, sizeof(g_db));
}

TEST_F(A2dpFind, RequestRefusedLeavesSearchIdle) {
  g.init_result = FALSE;  // the database block is refused
  EXPECT_EQ(A2D_FindService(0x110A, peer_, &params_, FindCback), A2D_FAIL);
  g.init_result = TRUE;
  g.request_result = FALSE;
  // A2D_FAIL instead of A2D_BUSY also shows that the refusal before it released the search. The
  // A2D_SUCCESS below shows the same for a refused request.
  EXPECT_EQ(A2D_FindService(0x110A, peer_, &params_, FindCback), A2D_FAIL);
  g.request_result = TRUE;
  EXPECT_EQ(A2D_FindService(0x110A, peer_, &params_, FindCback), A2D_SUCCESS);
}

TEST_F(A2dpFind, FoundRecordReportsNamesFeaturesAndVersion) {
  // The peer's record as the discovery database holds it: names in place, unterminated.
  alignas(tSDP_DISC_ATTR) uint8_t name_mem[sizeof(tSDP_DISC_ATTR) + 16] = {};
  // The 9 characters may run past the structure's own array, so name_mem keeps 16 spare bytes
  // behind it.
  auto *name = reinterpret_cast<tSDP_DISC_ATTR *>(name_mem);
  name->attr_id = 0x0100;
  // The type sits in the top four bits and the length in the low twelve, here 9 for the text and 2
  // for the features.
  name->attr_len_type = (TEXT_STR_DESC_TYPE << 12) | 9;
  memcpy(name->attr_value.v.array, "Sink Name", 9);
  tSDP_DISC_ATTR features = {};
  features.attr_id = 0x0311;
  features.attr_len_type = (UINT_DESC_TYPE << 12) | 2;
  features.attr_value.v.u16 = 0x000B;
  g.has_record = true;
  g.record_uuid = 0x110B;
  g.attrs = {name, &features};
  g.has_avdtp = true;
  g.avdtp_version = 0x0103;

  ASSERT_EQ(A2D_FindService(0x110B, peer_, &params_, FindCback), A2D_SUCCESS);
  ASSERT_NE(g.p_cb, nullptr);
  g_find.restart = true;  // the callback may start the next search at once
  // Plays the part of SDP ending the discovery. Until this call the search is only pending.
  g.p_cb(SDP_SUCCESS);
  // Still 1 although the callback started a second search, since that one is never completed.
  EXPECT_EQ(g_find.calls, 1);
  EXPECT_TRUE(g_find.found);
  EXPECT_EQ(g_find.service.service_len, 9);
  // Built from pointer and length, because the stored name carries no terminator to rely on.
  EXPECT_EQ(std::string(g_find.service.p_service_name, 9), "Sink Name");
  // The peer's record has no attribute 0x0102, which reads as a null pointer with length 0.
  EXPECT_EQ(g_find.service.provider_len, 0);
  EXPECT_EQ(g_find.service.p_provider_name, nullptr);
  EXPECT_EQ(g_find.service.features, 0x000B);
  EXPECT_EQ(g_find.service.avdt_version, 0x0103);
  // A2D_BUSY here would mean that the search was still marked as running while its callback ran.
  // The state has to be released before the callback is called.
  EXPECT_EQ(g_find.restart_status, A2D_SUCCESS);
}

TEST_F(A2dpFind, FailureOrMissingRecordReportsNotFound) {
  g.has_record = true;
  g.record_uuid = 0x110A;
  ASSERT_EQ(A2D_FindService(0x110B, peer_, &params_, FindCback), A2D_SUCCESS);
  g.p_cb(SDP_SUCCESS);  // the peer has only a source record
  EXPECT_EQ(g_find.calls, 1);
  EXPECT_FALSE(g_find.found);

  ASSERT_EQ(A2D_FindService(0x110A, peer_, &params_, FindCback), A2D_SUCCESS);
  // The record would match this time, but a status other than SDP_SUCCESS is reported as not found
  // without using it.
  g.p_cb(0xFFF4);
  EXPECT_EQ(g_find.calls, 2);
  EXPECT_FALSE(g_find.found);
  EXPECT_EQ(g_find.service.features, 0);
}

// Codec elements.
TEST(A2dpSbcInfo, BuildAndParseRoundTrip) {
  // One bit per field, as a configuration needs: the parse below passes FALSE and would refuse
  // several.
  const tA2D_SBC_CIE cie = {A2D_SBC_IE_SAMP_FREQ_44,
                            A2D_SBC_IE_CH_MD_JOINT,
                            A2D_SBC_IE_BLOCKS_16,
                            A2D_SBC_IE_SUBBAND_8,
                            A2D_SBC_IE_ALLOC_MD_L,
                            53,
                            2};
  uint8_t ie[7];
  // Two fields share a byte or more: 0x20 | 0x01 = 0x21 for frequency and channel mode, 0x10 |
  // 0x04 | 0x01 = 0x15 for blocks, subbands and allocation. The minimum bit pool goes out before
  // the maximum, the reverse of the structure's order.
  ASSERT_EQ(A2D_BldSbcInfo(0x00, &cie, ie), A2D_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(ie, ie + 7),
            (std::vector<uint8_t>{6, 0x00, 0x00, 0x21, 0x15, 2, 53}));
  tA2D_SBC_CIE out;
  ASSERT_EQ(A2D_ParsSbcInfo(&out, ie, FALSE), A2D_SUCCESS);
  EXPECT_EQ(0, memcmp(&out, &cie, sizeof(cie)));
}

TEST(A2dpSbcInfo, BuildRefusesInvalidFields) {
  const tA2D_SBC_CIE good = {0xF0, 0x0F, 0xF0, 0x0C, 0x03, 250, 2};  // capabilities build too
  uint8_t ie[7];
  EXPECT_EQ(A2D_BldSbcInfo(0, &good, ie), A2D_SUCCESS);
  EXPECT_EQ(A2D_BldSbcInfo(0, nullptr, ie), A2D_INVALID_PARAMS);
  EXPECT_EQ(A2D_BldSbcInfo(0, &good, nullptr), A2D_INVALID_PARAMS);
  // Each case spoils one rule: a mask with bits outside its own field, a bit pool outside 2 to
  // 250, or a minimum above the maximum (60 over 53).
  struct {
    void (*mutate)(tA2D_SBC_CIE &);
  } cases[] = {
      {[](tA2D_SBC_CIE &c) { c.samp_freq = 0x11; }},
      {[](tA2D_SBC_CIE &c) { c.ch_mode = 0x10; }},
      {[](tA2D_SBC_CIE &c) { c.block_len = 0x18; }},
      {[](tA2D_SBC_CIE &c) { c.num_subbands = 0x02; }},
      {[](tA2D_SBC_CIE &c) { c.alloc_mthd = 4; }},
      {[](tA2D_SBC_CIE &c) { c.max_bitpool = 251; }},
      {[](tA2D_SBC_CIE &c) { c.min_bitpool = 1; }},
      {[](tA2D_SBC_CIE &c) { c.min_bitpool = 251; }},
      {[](tA2D_SBC_CIE &c) { c.min_bitpool = 60, c.max_bitpool = 53; }},
  };
  for (auto &k : cases) {
    // A fresh copy for each case, so one change cannot hide the effect of the next.
    tA2D_SBC_CIE c = good;
    k.mutate(c);
    EXPECT_EQ(A2D_BldSbcInfo(0, &c, ie), A2D_INVALID_PARAMS);
  }
}

TEST(A2dpSbcInfo, ParseStatuses) {
  // b3 holds the frequency in its high half and the channel mode in its low half; b4 holds blocks,
  // subbands and allocation. With caps TRUE several bits per field are allowed, with FALSE exactly
  // one: 0x31 has two frequency bits and passes only as capabilities.
  struct {
    uint8_t b3, b4, min, max;
    BOOLEAN caps;
    tA2D_STATUS want;
  } cases[] = {
      {0x21, 0x15, 2, 250, FALSE, A2D_SUCCESS},
      {0x21, 0x15, 2, 251, FALSE, A2D_BAD_MAX_BITPOOL},
      {0x21, 0x15, 1, 53, FALSE, A2D_BAD_MIN_BITPOOL},
      {0x21, 0x15, 60, 53, FALSE, A2D_BAD_MAX_BITPOOL},
      {0x21, 0x15, 2, 1, TRUE, A2D_BAD_MAX_BITPOOL},
      // Two frequencies and two allocation methods: the allocation check comes last.
      {0x31, 0x17, 2, 53, FALSE, A2D_BAD_ALLOC_MTHD},
      {0x31, 0x17, 2, 53, TRUE, A2D_SUCCESS},
      {0x31, 0x15, 2, 53, FALSE, A2D_BAD_SAMP_FREQ},
      {0x23, 0x15, 2, 53, FALSE, A2D_BAD_CH_MODE},
      {0x21, 0x35, 2, 53, FALSE, A2D_BAD_BLOCK_LEN},
      {0x21, 0x1D, 2, 53, FALSE, A2D_BAD_SUBBANDS},
      {0x21, 0x14, 2, 53, FALSE, A2D_BAD_ALLOC_MTHD},
      // A configuration failure wins over the bit pool status.
      {0x21, 0x14, 1, 53, FALSE, A2D_BAD_ALLOC_MTHD},
  };
  // The bit pool limits hold in both modes: a maximum of 1 under a minimum of 2 fails even for
  // capabilities.
  for (const auto &c : cases) {
    const uint8_t ie[7] = {6, 0, 0, c.b3, c.b4, c.min, c.max};
    tA2D_SBC_CIE out;
    EXPECT_EQ(A2D_ParsSbcInfo(&out, ie, c.caps), c.want)
        << std::hex << int(c.b3) << " " << int(c.b4) << " " << int(c.min) << " " << int(c.max);
  }
  // Wrong in one byte each: long_ie gives a length of 7 instead of 6, m12 a codec type of 1
  // instead of 0.
  const uint8_t long_ie[8] = {7, 0, 0, 0x21, 0x15, 2, 53, 0};
  const uint8_t m12[7] = {6, 0, 1, 0x21, 0x15, 2, 53};
  tA2D_SBC_CIE out;
  EXPECT_EQ(A2D_ParsSbcInfo(&out, long_ie, FALSE), A2D_WRONG_CODEC);
  EXPECT_EQ(A2D_ParsSbcInfo(&out, m12, TRUE), A2D_WRONG_CODEC);
  // The null check comes first, otherwise m12 would give A2D_WRONG_CODEC here.
  EXPECT_EQ(A2D_ParsSbcInfo(nullptr, m12, TRUE), A2D_INVALID_PARAMS);
  EXPECT_EQ(A2D_ParsSbcInfo(&out, nullptr, TRUE), A2D_INVALID_PARAMS);
}

TEST(A2dpM12Info, BuildParseAndChecks) {
  const tA2D_M12_CIE cie = {A2D_M12_IE_LAYER3, TRUE, 0x01, TRUE, 0x02, FALSE, 0x0200};
  uint8_t ie[7];
  // Layer, CRC and channel mode pack into 0x20 | 0x10 | 0x01 = 0x31, the mpf flag and frequency
  // into 0x40 | 0x02 = 0x42. The bit rate follows high byte first, with the VBR flag as its top
  // bit.
  ASSERT_EQ(A2D_BldM12Info(0x00, &cie, ie), A2D_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(ie, ie + 7),
            (std::vector<uint8_t>{6, 0x00, 0x01, 0x31, 0x42, 0x02, 0x00}));
  tA2D_M12_CIE out;
  ASSERT_EQ(A2D_ParsM12Info(&out, ie, FALSE), A2D_SUCCESS);
  EXPECT_EQ(out.layer, cie.layer);
  EXPECT_EQ(out.crc, cie.crc);
  EXPECT_EQ(out.ch_mode, cie.ch_mode);
  EXPECT_EQ(out.mpf, cie.mpf);
  EXPECT_EQ(out.samp_freq, cie.samp_freq);
  EXPECT_EQ(out.vbr, cie.vbr);
  EXPECT_EQ(out.bitrate, cie.bitrate);

  tA2D_M12_CIE bad = cie;
  // Each bad value would spill into a neighbouring field: layer 0x10 and channel mode 0x10 land on
  // the CRC bit, frequency 64 on the mpf bit and bit rate 0x8000 on the VBR bit.
  bad.layer = 0x10;
  EXPECT_EQ(A2D_BldM12Info(0, &bad, ie), A2D_INVALID_PARAMS);
  bad = cie;
  bad.samp_freq = 64;
  EXPECT_EQ(A2D_BldM12Info(0, &bad, ie), A2D_INVALID_PARAMS);
  bad = cie;
  bad.bitrate = 0x8000;
  EXPECT_EQ(A2D_BldM12Info(0, &bad, ie), A2D_INVALID_PARAMS);
  bad = cie;
  bad.ch_mode = 0x10;
  EXPECT_EQ(A2D_BldM12Info(0, &bad, ie), A2D_INVALID_PARAMS);

  // b5 and b6 form one bit-rate mask, so its bits are counted across both: 0x01 and 0x01 make two
  // and fail. The bit rate is checked before the layer.
  struct {
    uint8_t b3, b4, b5, b6;
    tA2D_STATUS want;
  } cases[] = {
      {0x21, 0x02, 0x80, 0x03, A2D_SUCCESS},       // VBR: any bit-rate mask
      {0xE1, 0x02, 0x00, 0x03, A2D_BAD_BIT_RATE},  // two bits, layer also invalid
      {0x21, 0x02, 0x01, 0x01, A2D_BAD_BIT_RATE},  // one bit in each byte
      {0x21, 0x02, 0x00, 0x00, A2D_BAD_BIT_RATE},  // none
      {0x21, 0x03, 0x80, 0x00, A2D_BAD_SAMP_FREQ}, {0x23, 0x02, 0x80, 0x00, A2D_BAD_CH_MODE},
      {0x61, 0x02, 0x80, 0x00, A2D_BAD_LAYER},     {0x21, 0x02, 0x40, 0x00, A2D_SUCCESS},
  };
  for (const auto &c : cases) {
    const uint8_t e[7] = {6, 0, 1, c.b3, c.b4, c.b5, c.b6};
    EXPECT_EQ(A2D_ParsM12Info(&out, e, FALSE), c.want) << std::hex << int(c.b3) << int(c.b5);
  }
  // Two frequencies and two bit rates, fine for capabilities.
  const uint8_t two_freqs[7] = {6, 0, 1, 0x21, 0x03, 0x00, 0x03};
  EXPECT_EQ(A2D_ParsM12Info(&out, two_freqs, TRUE), A2D_SUCCESS);
  const uint8_t sbc[7] = {6, 0, 0, 0x21, 0x02, 0x80, 0x00};
  EXPECT_EQ(A2D_ParsM12Info(&out, sbc, FALSE), A2D_WRONG_CODEC);
}

TEST(A2dpM24Info, BuildParseAndChecks) {
  const tA2D_M24_CIE cie = {0x80, 0x0100, 0x04, TRUE, 320000};
  uint8_t ie[9];
  // Frequency 0x0100 splits into 0x01 and 0x00, and the second byte also takes the channels,
  // giving 0x04. Bit rate 320000 is 0x04E200, and VBR sets the top bit of its first byte: 0x84
  // 0xE2 0x00.
  ASSERT_EQ(A2D_BldM24Info(0x00, &cie, ie), A2D_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(ie, ie + 9),
            (std::vector<uint8_t>{8, 0x00, 0x02, 0x80, 0x01, 0x04, 0x84, 0xE2, 0x00}));
  tA2D_M24_CIE out;
  ASSERT_EQ(A2D_ParsM24Info(&out, ie, FALSE), A2D_SUCCESS);
  EXPECT_EQ(out.obj_type, cie.obj_type);
  EXPECT_EQ(out.samp_freq, cie.samp_freq);
  EXPECT_EQ(out.chnl, cie.chnl);
  EXPECT_EQ(out.vbr, cie.vbr);
  EXPECT_EQ(out.bitrate, cie.bitrate);

  tA2D_M24_CIE bad = cie;
  // One above the 23 bits left for the rate, on the VBR bit.
  bad.bitrate = 0x800000;
  EXPECT_EQ(A2D_BldM24Info(0, &bad, ie), A2D_INVALID_PARAMS);
  bad = cie;
  bad.obj_type = 0x08;
  EXPECT_EQ(A2D_BldM24Info(0, &bad, ie), A2D_INVALID_PARAMS);
  bad = cie;
  // The low four bits of the frequency belong to the channel byte, so 0x08 there would read as a
  // channel.
  bad.samp_freq = 0x0108;
  EXPECT_EQ(A2D_BldM24Info(0, &bad, ie), A2D_INVALID_PARAMS);
  bad = cie;
  bad.chnl = 0x02;
  EXPECT_EQ(A2D_BldM24Info(0, &bad, ie), A2D_INVALID_PARAMS);

  // The frequency bits are all of b4 and the high half of b5: 0x00 with 0x84 holds one frequency
  // and one channel, 0x01 with 0x84 two frequencies. The checks run channel, frequency, object
  // type.
  struct {
    uint8_t b3, b4, b5;
    tA2D_STATUS want;
  } cases[] = {
      {0x80, 0x01, 0x04, A2D_SUCCESS},
      {0x80, 0x00, 0x84, A2D_SUCCESS},
      {0xC0, 0x03, 0x0C, A2D_BAD_CHANNEL},  // channels are checked first
      {0xC0, 0x03, 0x04, A2D_BAD_SAMP_FREQ},
      {0xC0, 0x01, 0x84, A2D_BAD_SAMP_FREQ},  // one bit in each byte
      {0xC0, 0x01, 0x04, A2D_BAD_OBJ_TYPE},
  };
  for (const auto &c : cases) {
    const uint8_t e[9] = {8, 0, 2, c.b3, c.b4, c.b5, 0, 0, 0};  // bit rate 0 is accepted
    EXPECT_EQ(A2D_ParsM24Info(&out, e, FALSE), c.want) << std::hex << int(c.b3) << int(c.b4);
  }
  const uint8_t caps[9] = {8, 0, 2, 0xF0, 0xFF, 0xFC, 0x80, 0, 0};
  EXPECT_EQ(A2D_ParsM24Info(&out, caps, TRUE), A2D_SUCCESS);
  // The array has all nine bytes; only the length byte is wrong, 6 instead of 8.
  const uint8_t short_ie[9] = {6, 0, 2, 0x80, 0x01, 0x04, 0, 0, 0};
  EXPECT_EQ(A2D_ParsM24Info(&out, short_ie, FALSE), A2D_WRONG_CODEC);
}

TEST(A2dpSbcMplHdr, BuildAndParse) {
  uint8_t h = 0;
  // Fragmented, start and last are the top three bits and the count the low four: 0x80 | 0x40 | 3
  // = 0xC3.
  A2D_BldSbcMplHdr(&h, TRUE, TRUE, FALSE, 3);
  EXPECT_EQ(h, 0xC3);
  A2D_BldSbcMplHdr(&h, FALSE, FALSE, TRUE, 0x13);  // the count keeps its low four bits
  EXPECT_EQ(h, 0x23);
  // Passes by returning without a write through the null pointer.
  A2D_BldSbcMplHdr(nullptr, TRUE, TRUE, TRUE, 1);

  BOOLEAN f, s, l;
  UINT8 n;
  const uint8_t in = 0xBF;  // bit 4 set: ignored
  A2D_ParsSbcMplHdr(&in, &f, &s, &l, &n);
  EXPECT_TRUE(f);
  EXPECT_FALSE(s);
  EXPECT_TRUE(l);
  EXPECT_EQ(n, 15);
  // Four bits cannot give 99, so any write to n by the call without a source would show.
  n = 99;
  A2D_ParsSbcMplHdr(&in, &f, &s, &l, nullptr);
  A2D_ParsSbcMplHdr(nullptr, &f, &s, &l, &n);
  EXPECT_EQ(n, 99);
}

// The count stops at 2, enough to tell none, one and several apart: 0xFF has eight bits and still
// gives 2.
TEST(A2dpBitsSet, CountsNoneOneOrMore) {
  EXPECT_EQ(A2D_BitsSet(0), 0);
  EXPECT_EQ(A2D_BitsSet(0x80), 1);
  EXPECT_EQ(A2D_BitsSet(0x01), 1);
  EXPECT_EQ(A2D_BitsSet(0x81), 2);
  EXPECT_EQ(A2D_BitsSet(0xFF), 2);
}

}  // namespace
