// VDP: the video codec information elements, the H.263 payload header and the search of a
// peer's records (through the A2DP tests' recording SDP layer).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdp_recorder.h"
#include "stack/vdp/vdp_api.h"
#include "stack/vdp/vdp_int.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sdprec::g;

TEST(VdpCodecInfo, BuildAndParseStandardElements) {
  struct Case {
    uint8_t codec_type, mask;
    Bytes element;
  } cases[] = {
      {VDP_CODEC_H263_BASELINE, 0x40, {0x03, 0x10, 0x01, 0xC0}},
      {VDP_CODEC_MPEG4_SP, 0x30, {0x03, 0x10, 0x02, 0xB0}},
      {VDP_CODEC_H263_P3, 0x00, {0x03, 0x10, 0x03, 0x80}},
      {VDP_CODEC_H263_P8, 0xE0, {0x03, 0x10, 0x04, 0xE0}},
  };
  for (const auto &c : cases) {
    UINT8 ie[4] = {};
    ASSERT_EQ(VDP_SetCodecInfo(ie, VDP_MEDIA_TYPE_VIDEO, c.codec_type, c.mask), VDP_SUCCESS);
    EXPECT_EQ(Bytes(ie, ie + 4), c.element);
    UINT8 media = 0, type = 0, levels = 0;
    ASSERT_EQ(VDP_GetCodecInfo(ie, &media, &type, &levels), VDP_SUCCESS);
    EXPECT_EQ(media, VDP_MEDIA_TYPE_VIDEO);
    EXPECT_EQ(type, c.codec_type);
    EXPECT_EQ(levels, c.element[3]);
  }
  // Destinations are optional.
  const UINT8 ie[4] = {0x03, 0x10, 0x01, 0xC0};
  EXPECT_EQ(VDP_GetCodecInfo(ie, nullptr, nullptr, nullptr), VDP_SUCCESS);
}

TEST(VdpCodecInfo, RefusedParametersWriteNothing) {
  struct Case {
    uint8_t media, codec_type, mask;
  } cases[] = {
      {1, VDP_CODEC_MPEG4_SP, 0x08},       // MPEG-4 levels in bits 3..0
      {1, VDP_CODEC_H263_BASELINE, 0x10},  // H.263 levels in bits 4..0
      {1, VDP_CODEC_H263_P8, 0x01},
      {3, VDP_CODEC_H263_BASELINE, 0x40},  // media type above 2
      {1, 0, 0x40},                        // not a codec type
      {1, 5, 0x40},
      {1, VDP_CODEC_VENDOR, 0x40},
  };
  for (const auto &c : cases) {
    UINT8 ie[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(VDP_SetCodecInfo(ie, c.media, c.codec_type, c.mask), VDP_INVALID_PARAMS);
    EXPECT_EQ(Bytes(ie, ie + 4), Bytes(4, 0xEE));
  }
  EXPECT_EQ(VDP_SetCodecInfo(nullptr, 1, VDP_CODEC_H263_BASELINE, 0x40), VDP_INVALID_PARAMS);
  EXPECT_EQ(VDP_GetCodecInfo(nullptr, nullptr, nullptr, nullptr), VDP_INVALID_PARAMS);
}

TEST(VdpCodecInfo, MalformedElements) {
  const Bytes bad[] = {
      {0x04, 0x10, 0x01, 0xC0},                            // length byte other than 3
      {0x03, 0x30, 0x01, 0xC0},                            // media type above 2
      {0x03, 0x10, 0x05, 0xC0},                            // codec type
      {0x03, 0x10, 0x00, 0xC0}, {0x03, 0x10, 0x01, 0x40},  // first level missing
      {0x03, 0x10, 0x01, 0x81},                            // H.263 level bits below bit 5
      {0x03, 0x10, 0x02, 0x88},                            // MPEG-4 level bits below bit 4
  };
  for (const auto &b : bad) {
    UINT8 media = 0xEE, type = 0xEE, levels = 0xEE;
    EXPECT_EQ(VDP_GetCodecInfo(b.data(), &media, &type, &levels), VDP_INVALID_ELEMENT)
        << testing::PrintToString(b);
    EXPECT_EQ(media, 0xEE);
  }
}

TEST(VdpVsInfo, BuildAndParseWithinTheBuffers) {
  const UINT8 value[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  UINT8 ie[13] = {};
  ASSERT_EQ(VDP_SetVsInfo(ie, sizeof(ie), VDP_MEDIA_TYPE_VIDEO, 0x1234, value, 4), VDP_SUCCESS);
  EXPECT_EQ(Bytes(ie, ie + 13),
            (Bytes{12, 0x10, 0xFF, 0, 0, 0, 0, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF}));

  UINT8 media = 0, got[8] = {}, got_len = 0;
  UINT32 co_id = 0xFFFFFFFF;
  UINT16 codec_id = 0;
  ASSERT_EQ(VDP_GetVsInfo(ie, sizeof(ie), &media, &co_id, &codec_id, got, sizeof(got), &got_len),
            VDP_SUCCESS);
  EXPECT_EQ(media, 1);
  EXPECT_EQ(co_id, 0u);
  EXPECT_EQ(codec_id, 0x1234);
  EXPECT_EQ(got_len, 4);
  EXPECT_EQ(Bytes(got, got + 4), Bytes(value, value + 4));

  // No value: length byte 8; a missing value pointer counts as none.
  UINT8 bare[9] = {};
  ASSERT_EQ(VDP_SetVsInfo(bare, sizeof(bare), 2, 7, nullptr, 4), VDP_SUCCESS);
  EXPECT_EQ(bare[0], 8);
  ASSERT_EQ(VDP_GetVsInfo(bare, sizeof(bare), nullptr, &co_id, &codec_id, nullptr, 0, &got_len),
            VDP_SUCCESS);
  EXPECT_EQ(got_len, 0);

  // Too small a buffer for the element, or no buffer: 12 and nothing written.
  UINT8 small[12];
  memset(small, 0xEE, sizeof(small));
  EXPECT_EQ(VDP_SetVsInfo(small, sizeof(small), 1, 0x1234, value, 4), VDP_INVALID_PARAMS);
  EXPECT_EQ(Bytes(small, small + 12), Bytes(12, 0xEE));
  EXPECT_EQ(VDP_SetVsInfo(nullptr, 20, 1, 0x1234, value, 4), VDP_INVALID_PARAMS);
  EXPECT_EQ(VDP_GetVsInfo(ie, sizeof(ie), &media, nullptr, &codec_id, got, 8, &got_len),
            VDP_INVALID_PARAMS);
  EXPECT_EQ(VDP_GetVsInfo(ie, sizeof(ie), &media, &co_id, nullptr, got, 8, &got_len),
            VDP_INVALID_PARAMS);
}

TEST(VdpVsInfo, MalformedElementsAndShortBuffers) {
  // {element, the buffer size the caller gives, the value room}
  struct Case {
    Bytes ie;
    uint16_t size;
    uint8_t room;
  } cases[] = {
      {{12, 0x10, 0xFF, 0, 0, 0, 0, 0x12, 0x34, 1, 2, 3}, 12, 8},      // promises one byte more
      {{200, 0x10, 0xFF, 0, 0, 0, 0, 0x12, 0x34, 1, 2, 3, 4}, 13, 8},  // promises far more
      {{12, 0x10, 0xFF, 0, 0, 0, 0, 0x12, 0x34, 1, 2, 3, 4}, 13, 3},   // value room too small
      {{12, 0x10, 0xFF, 0, 0, 0, 0, 0x12}, 8, 8},                      // not even the fixed part
      {{7, 0x10, 0xFF, 0, 0, 0, 0, 0x12, 0x34}, 9, 8},                 // length byte below 8
      {{8, 0x00, 0xFF, 0, 0, 0, 0, 0x12, 0x34}, 9, 8},                 // media type 0
      {{8, 0x30, 0xFF, 0, 0, 0, 0, 0x12, 0x34}, 9, 8},                 // media type 3
      {{8, 0x10, 0x01, 0, 0, 0, 0, 0x12, 0x34}, 9, 8},                 // not the vendor type
  };
  for (const auto &c : cases) {
    UINT8 media = 0, got_len = 0xEE;
    UINT8 *value = new UINT8[c.room];  // exactly the room, for the sanitizer
    UINT32 co_id = 0;
    UINT16 codec_id = 0;
    EXPECT_EQ(
        VDP_GetVsInfo(c.ie.data(), c.size, &media, &co_id, &codec_id, value, c.room, &got_len),
        VDP_INVALID_ELEMENT)
        << testing::PrintToString(c.ie);
    EXPECT_EQ(got_len, 0xEE);
    delete[] value;
  }
}

TEST(VdpH263Hdr, Build) {
  struct Case {
    bool p, v;
    uint8_t plen, pebit, ret;
    Bytes hdr;
  } cases[] = {
      {true, false, 0, 5, 2, {0x04, 0x00}},  // PLEN 0 ignores PEBIT
      {false, true, 3, 5, 2, {0x02, 0x1D}},   {true, true, 63, 7, 2, {0x07, 0xFF}},
      {false, false, 64, 0, 0, {0xEE, 0xEE}}, {false, false, 1, 8, 0, {0xEE, 0xEE}},
  };
  for (const auto &c : cases) {
    UINT8 b[2] = {0xEE, 0xEE};
    EXPECT_EQ(VDP_BldH263MplHdr(b, c.p, c.v, c.plen, c.pebit), c.ret);
    EXPECT_EQ(Bytes(b, b + 2), c.hdr);
  }
  EXPECT_EQ(VDP_BldH263MplHdr(nullptr, 0, 0, 0, 0), 0);
}

TEST(VdpH263Hdr, Parse) {
  // P set, no V, no extra header, a picture start byte: the omitted zeros are restored.
  Bytes pkt = {0x04, 0x00, 0x80, 0x02};
  BOOLEAN p = 0, v = 0;
  UINT8 plen = 0xEE, pebit = 0xEE;
  EXPECT_EQ(VDP_PrsH263MplHdr(pkt.data(), (UINT16)pkt.size(), &p, &v, &plen, &pebit), 0);
  EXPECT_EQ(pkt, (Bytes{0x00, 0x00, 0x80, 0x02}));
  EXPECT_TRUE(p);
  EXPECT_FALSE(v);
  EXPECT_EQ(plen, 0);

  // V set, PLEN 3, P clear: header, VRC byte and three bytes of picture header.
  pkt = {0x02, 0x1D, 0xAA, 1, 2, 3, 0x55};
  EXPECT_EQ(VDP_PrsH263MplHdr(pkt.data(), (UINT16)pkt.size(), &p, &v, &plen, &pebit), 6);
  EXPECT_FALSE(p);
  EXPECT_TRUE(v);
  EXPECT_EQ(plen, 3);
  EXPECT_EQ(pebit, 5);
  EXPECT_EQ(pkt[4], 2);  // nothing restored without P

  // P set but no picture start: the header stays and counts whole.
  pkt = {0x04, 0x00, 0x7F};
  EXPECT_EQ(VDP_PrsH263MplHdr(pkt.data(), (UINT16)pkt.size(), nullptr, nullptr, nullptr, nullptr),
            2);
  EXPECT_EQ(pkt, (Bytes{0x04, 0x00, 0x7F}));
}

TEST(VdpH263Hdr, MalformedHeadersGiveZero) {
  const Bytes bad[] = {
      {0x08, 0x00, 0x55},          // a reserved bit
      {0x80, 0x00, 0x55}, {0x02},  // shorter than the header
      {0x00, 0x18, 1, 2},          // PLEN 3 runs past the payload
      {0x02, 0x00},                // the VRC byte is missing
      {0x04, 0x00},                // P set: the inspected byte is missing
      {0x04, 0x08, 0x01},          // P set, PLEN 1: the same
  };
  for (const auto &b : bad) {
    // Exactly the payload on the heap, so the sanitizer sees any read past it.
    UINT8 *buf = new UINT8[b.size()];
    memcpy(buf, b.data(), b.size());
    EXPECT_EQ(VDP_PrsH263MplHdr(buf, (UINT16)b.size(), nullptr, nullptr, nullptr, nullptr), 0)
        << testing::PrintToString(b);
    delete[] buf;
  }
  EXPECT_EQ(VDP_PrsH263MplHdr(nullptr, 4, nullptr, nullptr, nullptr, nullptr), 0);
}

/* ---- Search ---- */

struct FindResult {
  int calls = 0;
  BOOLEAN found = FALSE;
  tVDP_Service service{};
};
FindResult g_find;
tSDP_DISCOVERY_DB g_db;

void FindCback(BOOLEAN found, tVDP_Service *p_service) {
  g_find.calls++;
  g_find.found = found;
  g_find.service = *p_service;
}

class VdpFind : public ::testing::Test {
 protected:
  void SetUp() override {
    sdprec::Reset();
    VDP_Init();
    g_find = FindResult();
    params_ = {sizeof(g_db), 0, &g_db, nullptr};
  }
  void TearDown() override { vdp_cb.find.service_uuid = 0; }
  tVDP_SDP_DB_PARAMS params_;
  BD_ADDR peer_ = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
};

TEST_F(VdpFind, DefaultAttributesParametersAndBusy) {
  EXPECT_EQ(VDP_FindService(0x110A, peer_, &params_, FindCback), VDP_INVALID_PARAMS);
  EXPECT_EQ(VDP_FindService(0x1303, peer_, nullptr, FindCback), VDP_INVALID_PARAMS);
  EXPECT_EQ(VDP_FindService(0x1303, peer_, &params_, nullptr), VDP_INVALID_PARAMS);
  EXPECT_EQ(g.init_calls, 0);

  ASSERT_EQ(VDP_FindService(0x1304, peer_, &params_, FindCback), VDP_SUCCESS);
  EXPECT_EQ(g.init_attrs, (std::vector<uint16_t>{0x0001, 0x0009, 0x0100, 0x0004, 0x0102}));
  ASSERT_EQ(g.init_uuids.size(), 1u);
  EXPECT_EQ(g.init_uuids[0].uu.uuid16, 0x1304);
  EXPECT_EQ(VDP_FindService(0x1303, peer_, &params_, FindCback), VDP_BUSY);
}

TEST_F(VdpFind, FoundRecordReportsNameAndVersion) {
  alignas(tSDP_DISC_ATTR) uint8_t name_mem[sizeof(tSDP_DISC_ATTR) + 16] = {};
  auto *name = reinterpret_cast<tSDP_DISC_ATTR *>(name_mem);
  name->attr_id = 0x0100;
  name->attr_len_type = (TEXT_STR_DESC_TYPE << 12) | 6;
  memcpy(name->attr_value.v.array, "Screen", 6);
  g.has_record = true;
  g.record_uuid = 0x1304;
  g.attrs = {name};
  g.has_avdtp = true;
  g.avdtp_version = 0x0103;

  ASSERT_EQ(VDP_FindService(0x1304, peer_, &params_, FindCback), VDP_SUCCESS);
  ASSERT_NE(g.p_cb, nullptr);
  g.p_cb(SDP_SUCCESS);
  EXPECT_EQ(g_find.calls, 1);
  EXPECT_TRUE(g_find.found);
  EXPECT_EQ(std::string(g_find.service.p_service_name, g_find.service.service_len), "Screen");
  EXPECT_EQ(g_find.service.avdt_version, 0x0103);
  // Idle again: the next search may start; a failed one reports nothing found.
  ASSERT_EQ(VDP_FindService(0x1303, peer_, &params_, FindCback), VDP_SUCCESS);
  g.p_cb(0xFFF4);
  EXPECT_EQ(g_find.calls, 2);
  EXPECT_FALSE(g_find.found);
}

}  // namespace
