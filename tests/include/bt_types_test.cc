// Byte-order helpers shared by every layer.
#include <gtest/gtest.h>

#include "include/bt_types.h"

TEST(BtTypes, LittleEndianStreamRoundTrip) {
  UINT8 buf[16] = {};
  UINT8 *p = buf;
  UINT16_TO_STREAM(p, 0x0C03);
  UINT24_TO_STREAM(p, 0x9E8B33);
  UINT32_TO_STREAM(p, 0xDDBADDBAu);
  // Each write macro moves p past what it wrote, so the widths add up: 2 + 3 + 4 = 9.
  EXPECT_EQ(p - buf, 9);
  const UINT8 want[] = {0x03, 0x0C, 0x33, 0x8B, 0x9E, 0xBA, 0xDD, 0xBA, 0xDD};
  EXPECT_EQ(0, memcmp(buf, want, sizeof(want)));

  UINT16 u16;
  UINT32 u24, u32;
  // The writes left p at buf + 9, so it must be rewound before reading back.
  p = buf;
  STREAM_TO_UINT16(u16, p);
  STREAM_TO_UINT24(u24, p);
  STREAM_TO_UINT32(u32, p);
  EXPECT_EQ(u16, 0x0C03);
  EXPECT_EQ(u24, 0x9E8B33u);
  EXPECT_EQ(u32, 0xDDBADDBAu);
}

TEST(BtTypes, AddressesAreReversedOnTheWire) {
  const BD_ADDR addr = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  UINT8 wire[6];
  UINT8 *p = wire;
  BDADDR_TO_STREAM(p, addr);
  const UINT8 want[] = {0x55, 0x44, 0x33, 0x22, 0x11, 0x00};
  EXPECT_EQ(0, memcmp(wire, want, 6));

  BD_ADDR back;
  p = wire;
  STREAM_TO_BDADDR(back, p);
  EXPECT_EQ(0, bdcmp(back, addr));
  BD_ADDR copy;
  bdcpy(copy, addr);
  EXPECT_EQ(0, bdcmp(copy, addr));
  // Changes only the last octet, 0x55 to 0x54, so a compare that stopped before the sixth byte
  // would fail here.
  copy[5] ^= 1;
  EXPECT_NE(0, bdcmp(copy, addr));
}

TEST(BtTypes, BigEndianStream) {
  UINT8 buf[8];
  UINT8 *p = buf;
  UINT16_TO_BE_STREAM(p, 0x0103);
  UINT32_TO_BE_STREAM(p, 0x0000110Au);
  const UINT8 want[] = {0x01, 0x03, 0x00, 0x00, 0x11, 0x0A};
  // Compares just the 2 + 4 bytes written; the last two of buf are never initialised.
  EXPECT_EQ(0, memcmp(buf, want, sizeof(want)));
  UINT16 u16;
  UINT32 u32;
  p = buf;
  BE_STREAM_TO_UINT16(u16, p);
  BE_STREAM_TO_UINT32(u32, p);
  EXPECT_EQ(u16, 0x0103);
  EXPECT_EQ(u32, 0x110Au);
}
