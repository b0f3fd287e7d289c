/* The trace sink and the trace mask. Every diagnostic line goes through LogMsg. The call
 * site tests its layer's level first: a message of type t is written when the layer's level
 * is above t. */
#ifndef BT_TRACE_H
#define BT_TRACE_H

#include <atomic>

#include "include/data_types.h"

/* Layer, bits 16-23 of the mask. */
#define TRACE_LAYER_NONE 0x00000000
#define TRACE_LAYER_LM 0x00060000
#define TRACE_LAYER_HCI 0x00070000
#define TRACE_LAYER_L2CAP 0x00080000
#define TRACE_LAYER_RFCOMM 0x00090000
#define TRACE_LAYER_SDP 0x000a0000
#define TRACE_LAYER_OBEX 0x000b0000
#define TRACE_LAYER_BTM 0x000c0000
#define TRACE_LAYER_GAP 0x000d0000
#define TRACE_LAYER_DUN 0x000e0000
#define TRACE_LAYER_GOEP 0x000f0000
#define TRACE_LAYER_FTP 0x00130000
#define TRACE_LAYER_OPP 0x00140000
#define TRACE_LAYER_IPC 0x00150000
#define TRACE_LAYER_GKI 0x00160000
#define TRACE_LAYER_BNEP 0x00170000
#define TRACE_LAYER_PAN 0x00180000
#define TRACE_LAYER_HID 0x001a0000
#define TRACE_LAYER_BIP 0x001b0000
#define TRACE_LAYER_AVP 0x001c0000
#define TRACE_LAYER_A2D 0x001d0000
#define TRACE_LAYER_SAP 0x001e0000
#define TRACE_LAYER_MCA 0x001f0000
#define TRACE_LAYER_ATT 0x00200000
#define TRACE_LAYER_SMP 0x00210000
#define TRACE_GET_LAYER(x) (((UINT32)(x) >> 16) & 0xff)

/* Origin, bits 8-15. */
#define TRACE_ORG_STACK 0x00000000
#define TRACE_ORG_PROTO_DISP 0x00000200
#define TRACE_ORG_GKI 0x00000400
#define TRACE_ORG_APPL 0x00000500

/* Message type, bits 0-7. */
#define TRACE_TYPE_ERROR 0x00000000
#define TRACE_TYPE_WARNING 0x00000001
#define TRACE_TYPE_CUSTOM 0x00000002
#define TRACE_TYPE_API 0x00000003
#define TRACE_TYPE_EVENT 0x00000004
#define TRACE_TYPE_DEBUG 0x00000005
#define TRACE_TYPE_TX 0x00000006
#define TRACE_TYPE_RX 0x00000007
#define TRACE_GET_TYPE(x) ((UINT32)(x) & 0xff)

/* Trace levels. */
#define BT_TRACE_LEVEL_NONE 0
#define BT_TRACE_LEVEL_ERROR 1
#define BT_TRACE_LEVEL_WARNING 2
#define BT_TRACE_LEVEL_CUSTOM 3
#define BT_TRACE_LEVEL_API 4
#define BT_TRACE_LEVEL_EVENT 5
#define BT_TRACE_LEVEL_DEBUG 6

/* The sink. LogMsg_0 .. LogMsg_6 take pointer-sized integer arguments. */
void LogMsg(UINT32 trace_set_mask, const char *fmt_str, ...) __attribute__((format(printf, 2, 3)));
void LogMsg_0(UINT32 trace_set_mask, const char *fmt_str);
void LogMsg_1(UINT32 trace_set_mask, const char *fmt_str, uintptr_t p1);
void LogMsg_2(UINT32 trace_set_mask, const char *fmt_str, uintptr_t p1, uintptr_t p2);
void LogMsg_3(UINT32 trace_set_mask, const char *fmt_str, uintptr_t p1, uintptr_t p2, uintptr_t p3);
void LogMsg_4(UINT32 trace_set_mask, const char *fmt_str, uintptr_t p1, uintptr_t p2, uintptr_t p3,
              uintptr_t p4);
void LogMsg_5(UINT32 trace_set_mask, const char *fmt_str, uintptr_t p1, uintptr_t p2, uintptr_t p3,
              uintptr_t p4, uintptr_t p5);
void LogMsg_6(UINT32 trace_set_mask, const char *fmt_str, uintptr_t p1, uintptr_t p2, uintptr_t p3,
              uintptr_t p4, uintptr_t p5, uintptr_t p6);

/* Hex dump through the sink (origin 2); returns the pointer past the dumped bytes. */
UINT8 *scru_dump_hex(UINT8 *p_data, const char *p_title, UINT16 len, UINT32 trace_layer,
                     UINT32 trace_type);

/* Written nothing while TRUE (all levels set to 0). */
extern BOOLEAN global_trace_disable;

/* Lines written so far; the next line's number is this + 1. Every thread traces. */
extern std::atomic<INT32> log_msg_count;

/* Levels kept as globals by the start-up code; other layers keep theirs in their control
 * blocks. */
extern UINT8 appl_trace_level;
extern UINT8 hci_trace_level;
extern UINT8 l2c_trace_level;
extern UINT8 sdp_trace_level;
extern UINT8 rfc_trace_level;

/* Layer levels are set by the main thread while the tasks already trace: the level test reads
 * them, and their setters write them, as relaxed atomics (a late level only takes effect a
 * little later). A level given as a value is read as is. */
static inline UINT8 zivo_trace_level_load(UINT8 &level) {
  return std::atomic_ref<UINT8>(level).load(std::memory_order_relaxed);
}
static inline UINT8 zivo_trace_level_load(const UINT8 &level) {
  return level;
}
static inline void zivo_trace_level_store(UINT8 &level, UINT8 value) {
  std::atomic_ref<UINT8>(level).store(value, std::memory_order_relaxed);
}

/* ZIVO_TRACE(level, layer|origin, type, fmt, ...): the level test and the call in one. */
#define ZIVO_TRACE(level, layer_org, type, ...)        \
  do {                                                 \
    if (zivo_trace_level_load(level) > (type)) LogMsg((layer_org) | (type), __VA_ARGS__); \
  } while (0)

#define HCI_TRACE_ERROR(...) ZIVO_TRACE(hci_trace_level, TRACE_LAYER_HCI | TRACE_ORG_STACK, TRACE_TYPE_ERROR, __VA_ARGS__)
#define HCI_TRACE_WARNING(...) ZIVO_TRACE(hci_trace_level, TRACE_LAYER_HCI | TRACE_ORG_STACK, TRACE_TYPE_WARNING, __VA_ARGS__)
#define HCI_TRACE_EVENT(...) ZIVO_TRACE(hci_trace_level, TRACE_LAYER_HCI | TRACE_ORG_STACK, TRACE_TYPE_EVENT, __VA_ARGS__)
#define HCI_TRACE_DEBUG(...) ZIVO_TRACE(hci_trace_level, TRACE_LAYER_HCI | TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

#define APPL_TRACE_ERROR(...) ZIVO_TRACE(appl_trace_level, TRACE_LAYER_NONE | TRACE_ORG_APPL, TRACE_TYPE_ERROR, __VA_ARGS__)
#define APPL_TRACE_WARNING(...) ZIVO_TRACE(appl_trace_level, TRACE_LAYER_NONE | TRACE_ORG_APPL, TRACE_TYPE_WARNING, __VA_ARGS__)
#define APPL_TRACE_API(...) ZIVO_TRACE(appl_trace_level, TRACE_LAYER_NONE | TRACE_ORG_APPL, TRACE_TYPE_API, __VA_ARGS__)
#define APPL_TRACE_EVENT(...) ZIVO_TRACE(appl_trace_level, TRACE_LAYER_NONE | TRACE_ORG_APPL, TRACE_TYPE_EVENT, __VA_ARGS__)
#define APPL_TRACE_DEBUG(...) ZIVO_TRACE(appl_trace_level, TRACE_LAYER_NONE | TRACE_ORG_APPL, TRACE_TYPE_DEBUG, __VA_ARGS__)

#define L2CAP_TRACE_ERROR(...) ZIVO_TRACE(l2c_trace_level, TRACE_LAYER_L2CAP | TRACE_ORG_STACK, TRACE_TYPE_ERROR, __VA_ARGS__)
#define L2CAP_TRACE_WARNING(...) ZIVO_TRACE(l2c_trace_level, TRACE_LAYER_L2CAP | TRACE_ORG_STACK, TRACE_TYPE_WARNING, __VA_ARGS__)
#define L2CAP_TRACE_API(...) ZIVO_TRACE(l2c_trace_level, TRACE_LAYER_L2CAP | TRACE_ORG_STACK, TRACE_TYPE_API, __VA_ARGS__)
#define L2CAP_TRACE_EVENT(...) ZIVO_TRACE(l2c_trace_level, TRACE_LAYER_L2CAP | TRACE_ORG_STACK, TRACE_TYPE_EVENT, __VA_ARGS__)
#define L2CAP_TRACE_DEBUG(...) ZIVO_TRACE(l2c_trace_level, TRACE_LAYER_L2CAP | TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

/* Key material is never written in the clear: trace this in its place. */
#define ZIVO_TRACE_HIDDEN_KEY "<16 bytes hidden>"

#endif /* BT_TRACE_H */
