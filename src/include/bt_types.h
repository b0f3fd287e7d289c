/* Types shared by every layer: the message header, addresses, keys, UUIDs, and the macros
 * that move little- and big-endian fields in and out of byte streams. */
#ifndef BT_TYPES_H
#define BT_TYPES_H

#include <string.h>

#include "include/data_types.h"

/* Header of every message and data buffer. The payload starts `offset` bytes after the
 * header and is `len` bytes long. The high byte of `event` selects the receiver, the low
 * byte is a sub-code. */
typedef struct {
  UINT16 event;
  UINT16 len;
  UINT16 offset;
  UINT16 layer_specific;
} BT_HDR;

#define BT_HDR_SIZE (sizeof(BT_HDR))

#define BT_EVT_MASK 0xFF00
#define BT_SUB_EVT_MASK 0x00FF

/* Device address: most significant byte first in memory, reversed on the HCI wire. */
#define BD_ADDR_LEN 6
typedef UINT8 BD_ADDR[BD_ADDR_LEN];
typedef UINT8 *BD_ADDR_PTR;

#define DEV_CLASS_LEN 3
typedef UINT8 DEV_CLASS[DEV_CLASS_LEN];
typedef UINT8 *DEV_CLASS_PTR;

#define BD_NAME_LEN 248
typedef UINT8 BD_NAME[BD_NAME_LEN + 1]; /* with terminator */
typedef UINT8 *BD_NAME_PTR;

#define BT_OCTET8_LEN 8
typedef UINT8 BT_OCTET8[BT_OCTET8_LEN];
#define BT_OCTET16_LEN 16
typedef UINT8 BT_OCTET16[BT_OCTET16_LEN];
#define BT_OCTET32_LEN 32
typedef UINT8 BT_OCTET32[BT_OCTET32_LEN];

#define LINK_KEY_LEN 16
typedef UINT8 LINK_KEY[LINK_KEY_LEN];

#define PIN_CODE_LEN 16
typedef UINT8 PIN_CODE[PIN_CODE_LEN];
typedef UINT8 *PIN_CODE_PTR;

#define BD_FEATURES_LEN 8
typedef UINT8 BD_FEATURES[BD_FEATURES_LEN];

#define LAP_LEN 3
typedef UINT8 LAP[LAP_LEN];

#define ACO_LEN 12
typedef UINT8 ACO[ACO_LEN];

/* A UUID of 2, 4 or 16 bytes. */
#define LEN_UUID_16 2
#define LEN_UUID_32 4
#define LEN_UUID_128 16
#define MAX_UUID_SIZE 16

typedef struct {
  UINT16 len;
  union {
    UINT16 uuid16;
    UINT32 uuid32;
    UINT8 uuid128[MAX_UUID_SIZE];
  } uu;
} tBT_UUID;

/* Device address helpers. */
static inline void bdcpy(BD_ADDR a, const BD_ADDR b) { memcpy(a, b, BD_ADDR_LEN); }
static inline int bdcmp(const BD_ADDR a, const BD_ADDR b) {
  return memcmp(a, b, BD_ADDR_LEN) != 0;
}

/* Little-endian stream macros: p is a UINT8 pointer that advances. */
#define UINT8_TO_STREAM(p, u8) \
  { *(p)++ = (UINT8)(u8); }
#define UINT16_TO_STREAM(p, u16)    \
  {                                 \
    *(p)++ = (UINT8)(u16);          \
    *(p)++ = (UINT8)((u16) >> 8);   \
  }
#define UINT24_TO_STREAM(p, u24)    \
  {                                 \
    *(p)++ = (UINT8)(u24);          \
    *(p)++ = (UINT8)((u24) >> 8);   \
    *(p)++ = (UINT8)((u24) >> 16);  \
  }
#define UINT32_TO_STREAM(p, u32)    \
  {                                 \
    *(p)++ = (UINT8)(u32);          \
    *(p)++ = (UINT8)((u32) >> 8);   \
    *(p)++ = (UINT8)((u32) >> 16);  \
    *(p)++ = (UINT8)((u32) >> 24);  \
  }
#define INT8_TO_STREAM(p, u8) \
  { *(p)++ = (INT8)(u8); }
#define ARRAY_TO_STREAM(p, a, len)               \
  {                                              \
    for (int ijk = 0; ijk < (int)(len); ijk++)   \
      *(p)++ = (UINT8)(a)[ijk];                  \
  }
/* Reverses the bytes: for addresses, classes of device and keys that travel reversed. */
#define REVERSE_ARRAY_TO_STREAM(p, a, len)       \
  {                                              \
    for (int ijk = 0; ijk < (int)(len); ijk++)   \
      *(p)++ = (UINT8)(a)[(len) - 1 - ijk];      \
  }
#define BDADDR_TO_STREAM(p, a) REVERSE_ARRAY_TO_STREAM(p, a, BD_ADDR_LEN)
#define DEVCLASS_TO_STREAM(p, a) REVERSE_ARRAY_TO_STREAM(p, a, DEV_CLASS_LEN)
#define LAP_TO_STREAM(p, a) REVERSE_ARRAY_TO_STREAM(p, a, LAP_LEN)
#define ARRAY8_TO_STREAM(p, a) REVERSE_ARRAY_TO_STREAM(p, a, BT_OCTET8_LEN)
#define ARRAY16_TO_STREAM(p, a) REVERSE_ARRAY_TO_STREAM(p, a, BT_OCTET16_LEN)

#define STREAM_TO_UINT8(u8, p) \
  {                            \
    (u8) = (UINT8)(*(p));      \
    (p) += 1;                  \
  }
#define STREAM_TO_INT8(i8, p) \
  {                           \
    (i8) = (INT8)(*(p));      \
    (p) += 1;                 \
  }
#define STREAM_TO_UINT16(u16, p)                                    \
  {                                                                 \
    (u16) = (UINT16)((UINT16)(*(p)) + (((UINT16)(*((p) + 1))) << 8)); \
    (p) += 2;                                                       \
  }
#define STREAM_TO_UINT24(u32, p)                                                   \
  {                                                                                \
    (u32) = (((UINT32)(*(p))) + ((((UINT32)(*((p) + 1)))) << 8) +                   \
             ((((UINT32)(*((p) + 2)))) << 16));                                    \
    (p) += 3;                                                                      \
  }
#define STREAM_TO_UINT32(u32, p)                                                   \
  {                                                                                \
    (u32) = (((UINT32)(*(p))) + ((((UINT32)(*((p) + 1)))) << 8) +                   \
             ((((UINT32)(*((p) + 2)))) << 16) + ((((UINT32)(*((p) + 3)))) << 24));   \
    (p) += 4;                                                                      \
  }
#define STREAM_TO_ARRAY(a, p, len)              \
  {                                             \
    for (int ijk = 0; ijk < (int)(len); ijk++)  \
      ((UINT8 *)(a))[ijk] = *(p)++;             \
  }
#define REVERSE_STREAM_TO_ARRAY(a, p, len)      \
  {                                             \
    for (int ijk = 0; ijk < (int)(len); ijk++)  \
      ((UINT8 *)(a))[(len) - 1 - ijk] = *(p)++; \
  }
#define STREAM_TO_BDADDR(a, p) REVERSE_STREAM_TO_ARRAY(a, p, BD_ADDR_LEN)
#define STREAM_TO_DEVCLASS(a, p) REVERSE_STREAM_TO_ARRAY(a, p, DEV_CLASS_LEN)
#define STREAM_TO_LAP(a, p) REVERSE_STREAM_TO_ARRAY(a, p, LAP_LEN)
#define STREAM_TO_ARRAY8(a, p) REVERSE_STREAM_TO_ARRAY(a, p, BT_OCTET8_LEN)
#define STREAM_TO_ARRAY16(a, p) REVERSE_STREAM_TO_ARRAY(a, p, BT_OCTET16_LEN)

/* Big-endian stream macros (SDP, OBEX, AVDTP and other protocols that send MSB first). */
#define UINT8_TO_BE_STREAM(p, u8) \
  { *(p)++ = (UINT8)(u8); }
#define UINT16_TO_BE_STREAM(p, u16) \
  {                                 \
    *(p)++ = (UINT8)((u16) >> 8);   \
    *(p)++ = (UINT8)(u16);          \
  }
#define UINT24_TO_BE_STREAM(p, u24) \
  {                                 \
    *(p)++ = (UINT8)((u24) >> 16);  \
    *(p)++ = (UINT8)((u24) >> 8);   \
    *(p)++ = (UINT8)(u24);          \
  }
#define UINT32_TO_BE_STREAM(p, u32) \
  {                                 \
    *(p)++ = (UINT8)((u32) >> 24);  \
    *(p)++ = (UINT8)((u32) >> 16);  \
    *(p)++ = (UINT8)((u32) >> 8);   \
    *(p)++ = (UINT8)(u32);          \
  }
#define BE_STREAM_TO_UINT8(u8, p) STREAM_TO_UINT8(u8, p)
#define BE_STREAM_TO_UINT16(u16, p)                                         \
  {                                                                         \
    (u16) = (UINT16)(((UINT16)(*(p)) << 8) + (UINT16)(*((p) + 1)));         \
    (p) += 2;                                                               \
  }
#define BE_STREAM_TO_UINT24(u32, p)                                                         \
  {                                                                                         \
    (u32) = (((UINT32)(*((p) + 2))) + ((UINT32)(*((p) + 1)) << 8) + ((UINT32)(*(p)) << 16)); \
    (p) += 3;                                                                               \
  }
#define BE_STREAM_TO_UINT32(u32, p)                                                     \
  {                                                                                     \
    (u32) = ((UINT32)(*((p) + 3)) + ((UINT32)(*((p) + 2)) << 8) +                        \
             ((UINT32)(*((p) + 1)) << 16) + ((UINT32)(*(p)) << 24));                     \
    (p) += 4;                                                                           \
  }

#endif /* BT_TYPES_H */
