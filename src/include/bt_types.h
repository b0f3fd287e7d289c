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
  /* The receiver takes the high byte with BT_EVT_MASK and the sub-code with BT_SUB_EVT_MASK, so
     0x2101 splits into receiver 0x2100 and sub-code 0x01. */
  UINT16 event;
  UINT16 len;
  /* Counted from the end of this header, not from its start. A nonzero offset leaves room in front
     of the payload where a lower layer can put its own header without moving the data. */
  UINT16 offset;
  UINT16 layer_specific;
} BT_HDR;

/* Four UINT16 members make 8 bytes. A buffer must hold at least BT_HDR_SIZE + offset + len bytes:
   with offset 4 and len 10, that is 22. */
#define BT_HDR_SIZE (sizeof(BT_HDR))

#define BT_EVT_MASK 0xFF00
#define BT_SUB_EVT_MASK 0x00FF

/* Device address: most significant byte first in memory, reversed on the HCI wire. */
#define BD_ADDR_LEN 6
/* As an array type it decays to a pointer when it is a function parameter, so sizeof on such a
   parameter gives the pointer size. Use BD_ADDR_LEN for lengths. */
typedef UINT8 BD_ADDR[BD_ADDR_LEN];
typedef UINT8 *BD_ADDR_PTR;

#define DEV_CLASS_LEN 3
typedef UINT8 DEV_CLASS[DEV_CLASS_LEN];
typedef UINT8 *DEV_CLASS_PTR;

/* The length excludes the terminator, so a name of the full 248 bytes still fits the 249-byte
   array as a C string. */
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

#define BT_EVENT_MASK_LEN 8
typedef UINT8 BT_EVENT_MASK[BT_EVENT_MASK_LEN];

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
  /* Tells which union member is valid: 2 for uuid16, 4 for uuid32, 16 for uuid128. Set it together
     with the member, because the union itself does not record which one was written. */
  UINT16 len;
  union {
    UINT16 uuid16;
    UINT32 uuid32;
    UINT8 uuid128[MAX_UUID_SIZE];
  } uu;
} tBT_UUID;

/* Device address helpers. */
static inline void bdcpy(BD_ADDR a, const BD_ADDR b) { memcpy(a, b, BD_ADDR_LEN); }
/* Returns 0 for equal addresses and 1 for different ones. The sign of memcmp is dropped, so the
   result cannot be used for sorting. */
static inline int bdcmp(const BD_ADDR a, const BD_ADDR b) {
  return memcmp(a, b, BD_ADDR_LEN) != 0;
}

/* Little-endian stream macros: p is a UINT8 pointer that advances. */
#define UINT8_TO_STREAM(p, u8) \
  { *(p)++ = (UINT8)(u8); }
/* Writes 0x1234 as 34 12. The value is evaluated once per byte and p is modified, so p must be a
   plain pointer variable and the value must have no side effects. */
#define UINT16_TO_STREAM(p, u16)    \
  {                                 \
    *(p)++ = (UINT8)(u16);          \
    *(p)++ = (UINT8)((u16) >> 8);   \
  }
/* Sends the low 24 bits only: 0x00123456 goes out as 56 34 12, and the top byte of a wider value
   is dropped. */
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
/* Keeps the byte order of the array. len is evaluated on each pass, and the loop variable ijk
   would hide a caller's variable of that name used in an argument. */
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
/* An address held as 11 22 33 44 55 66 goes out as 66 55 44 33 22 11. STREAM_TO_BDADDR undoes
   this. */
#define BDADDR_TO_STREAM(p, a) REVERSE_ARRAY_TO_STREAM(p, a, BD_ADDR_LEN)
#define DEVCLASS_TO_STREAM(p, a) REVERSE_ARRAY_TO_STREAM(p, a, DEV_CLASS_LEN)
#define LAP_TO_STREAM(p, a) REVERSE_ARRAY_TO_STREAM(p, a, LAP_LEN)
#define ARRAY8_TO_STREAM(p, a) REVERSE_ARRAY_TO_STREAM(p, a, BT_OCTET8_LEN)
/* Reverses the 16 bytes. For data that must keep its order, use ARRAY_TO_STREAM with a length of
   16. */
#define ARRAY16_TO_STREAM(p, a) REVERSE_ARRAY_TO_STREAM(p, a, BT_OCTET16_LEN)

/* Like the other reading macros, it takes bytes without knowing where the stream ends. The caller
   must make sure beforehand that enough bytes remain. */
#define STREAM_TO_UINT8(u8, p) \
  {                            \
    (u8) = (UINT8)(*(p));      \
    (p) += 1;                  \
  }
/* The cast restores the sign, so byte 0xFF gives -1. */
#define STREAM_TO_INT8(i8, p) \
  {                           \
    (i8) = (INT8)(*(p));      \
    (p) += 1;                 \
  }
/* Bytes 34 12 give 0x1234. Both bytes are read before p moves by 2, so no alignment of p is
   needed. */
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
/* Each byte is widened to UINT32 before its shift. Without that, a byte of 0x80 or more shifted by
   24 would run into the sign bit of int. */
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
/* The first stream byte lands in the last array element, so a and the stream must not overlap. */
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
/* Writes 0x1234 as 12 34, the opposite order of UINT16_TO_STREAM. */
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
/* Bytes 12 34 give 0x1234. */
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


/* Flow specification (QoS Setup Complete, Flow Specification). */
typedef struct {
  /* Two single bytes followed by a UINT32 normally leave padding in memory, so this struct is not
     an image of the wire format. Move its fields one by one with the stream macros. */
  UINT8 qos_flags;
  UINT8 service_type;
  UINT32 token_rate;
  UINT32 token_bucket_size;
  UINT32 peak_bandwidth;
  UINT32 latency;
  UINT32 delay_variation;
} FLOW_SPEC;

/* Codes of BT_HDR.event for HCI traffic between the stack task and the transport task; the
 * low byte is the controller id (0 BR/EDR, 1 LE). */
#define BT_EVT_TO_BTU_HCI_EVT 0x1000
#define BT_EVT_TO_BTU_HCI_ACL 0x1100
#define BT_EVT_TO_BTU_HCI_SCO 0x1200
#define BT_EVT_TO_BTU_HCIT_ERR 0x1300
#define BT_EVT_TO_BTU_HCI_CMD 0x1600
#define BT_EVT_TO_BTU_L2C_SEG_XMIT 0x1900
#define BT_EVT_TO_LM_HCI_CMD 0x2000
#define BT_EVT_TO_LM_HCI_ACL 0x2100
/* Equals BT_EVT_TO_LM_HCI_ACL with LOCAL_BLE_CONTROLLER_ID in the low byte. After BT_EVT_MASK both
   ACL codes are 0x2100, so one receiver handles both and the sub-code picks the controller. */
#define BT_EVT_TO_LM_HCI_ACL_BLE 0x2101
#define BT_EVT_TO_LM_HCI_SCO 0x2200
#define BT_EVT_TO_LM_DIAG 0x2C00
#define BT_EVT_TO_NFC_NCI 0x4000
#define BT_EVT_TO_START_TIMER 0x3C00
#define BT_EVT_TO_STOP_TIMER 0x3D00
#define BT_EVT_TO_START_QUICK_TIMER 0x3E00
#define BT_EVT_TO_HCISU_START_QUICK_TIMER 0x500A
/* The IPC codes share the high byte 0x90 and differ only in the low byte, 0x00 to 0x0A. Code that
   tells them apart must compare the whole event, not the masked one. */
#define BT_EVT_BTU_IPC_LOGMSG_EVT 0x9000
#define BT_EVT_BTU_IPC_ACL_EVT 0x9001
#define BT_EVT_BTU_IPC_BTU_EVT 0x9002
#define BT_EVT_BTU_IPC_L2C_EVT 0x9003
#define BT_EVT_BTU_IPC_L2C_MSG_EVT 0x9004
#define BT_EVT_BTU_IPC_BTM_EVT 0x9005
#define BT_EVT_BTU_IPC_AVDT_EVT 0x9006
#define BT_EVT_BTU_IPC_SLIP_EVT 0x9007
#define BT_EVT_BTU_IPC_MGMT_EVT 0x9008
#define BT_EVT_BTU_IPC_BTTRC_EVT 0x9009
#define BT_EVT_BTU_IPC_BURST_EVT 0x900A

#define LOCAL_BR_EDR_CONTROLLER_ID 0
#define LOCAL_BLE_CONTROLLER_ID 1

#endif /* BT_TYPES_H */
