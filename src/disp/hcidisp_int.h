/* What the HCI decoder's files share: the masks of its lines, the decoding cursor and the
 * field formatters.
 *
 * A packet is decoded through a cursor that knows how many of the packet's bytes the buffer
 * really holds. Every formatter advances the read point over its field whether or not the
 * bytes are there (so that the length checks see a layout that runs past the parameters),
 * but prints a field only when all its bytes are present, and never reads past them.
 *
 * Key material (link keys, PIN codes, passkeys, OOB values, LE keys) is printed as its label
 * and a fixed mask; the bytes are remembered and read as 00 in every hex dump of the same
 * packet, raw dump included. */
#ifndef HCIDISP_INT_H
#define HCIDISP_INT_H

#include <atomic>

#include "include/bt_trace.h"
#include "include/bt_types.h"

/* Separators, headers, field and error lines; the error colour; the dump layer arguments. */
#define HCID_LINE (TRACE_LAYER_HCI | TRACE_ORG_PROTO_DISP | TRACE_TYPE_DEBUG)
#define HCID_ERR (TRACE_LAYER_HCI | TRACE_ORG_PROTO_DISP | TRACE_TYPE_ERROR)
#define HCID_FIELD_DUMP (TRACE_LAYER_HCI | TRACE_ORG_PROTO_DISP | TRACE_TYPE_DEBUG)
#define HCID_PARAM_DUMP TRACE_LAYER_HCI

/* The type byte of the HCI hex dumps: 14 after a sent packet, 17 after a received one. Sender
 * and receiver threads write it without a lock; it only colours dump lines. */
#define HCID_TYPE_SENT 14
#define HCID_TYPE_RCVD 17
extern std::atomic<UINT8> hci_trace_type;

/* The raw dump shows at most this many bytes of a packet. */
#define HCID_RAW_MAX 48
#define HCID_MAX_HIDDEN 12

typedef struct {
  const UINT8 *pkt; /* the packet's first byte (header included) */
  UINT16 avail;     /* bytes of the packet that may be read */
  UINT32 pos;       /* read point, from pkt; may pass avail and end */
  UINT32 end;       /* end of the parameters or of the region being decoded */
  UINT32 line_mask; /* mask of the field lines; HCID_LINE unless a decoder sets its own */
  UINT32 dump_type; /* type of the dumps; HCID_DUMP_TYPE_HCI: the current hci_trace_type */
  UINT8 n_hidden;
  UINT32 hidden_from; /* everything from here is masked too (more ranges than slots) */
  struct {
    UINT32 off;
    UINT32 len;
  } hidden[HCID_MAX_HIDDEN];
} tHCID;

void hcid_init(tHCID *c, const UINT8 *pkt, UINT16 avail, UINT32 start, UINT32 end);
/* Another decoder reading through the cursor: the mask of its field lines and the type of its
 * dumps. */
#define HCID_DUMP_TYPE_HCI 0xFFFFFFFFu
void hcid_set_style(tHCID *c, UINT32 line_mask, UINT32 dump_type);
/* TRUE when n bytes from the read point are present. */
BOOLEAN hcid_has(const tHCID *c, UINT32 n);
/* Bytes present between the read point and the region's end. */
UINT32 hcid_left(const tHCID *c);
/* Bytes between the read point and the region's end, whether present or not. */
UINT32 hcid_region_left(const tHCID *c);
/* Reads without printing (0 when absent); the read point always advances. */
UINT8 hcid_get8(tHCID *c);
UINT16 hcid_get16(tHCID *c);
UINT32 hcid_get32(tHCID *c);
/* Marks n bytes from the read point as key material. */
void hcid_hide(tHCID *c, UINT32 n);
/* Copies n present bytes from offset off into out with the hidden bytes cleared; TRUE when
 * every byte was hidden. */
BOOLEAN hcid_copy_masked(const tHCID *c, UINT32 off, UINT32 n, UINT8 *out);
/* A hex dump of n present bytes from offset off of the packet, hidden bytes read as 00. */
void hcid_dump_at(tHCID *c, UINT32 off, UINT32 n, const char *title, UINT32 layer);
/* The raw dump of the packet's first len bytes (at most 48 shown). */
void hcid_raw_frame(tHCID *c, UINT32 len, BOOLEAN is_rcv);

/* Field lines (mask 0x70205 unless the cursor has its own), one per formatter; each advances
 * over its field. */
void hcid_u8(tHCID *c, const char *label);
void hcid_i8(tHCID *c, const char *label);
void hcid_u16(tHCID *c, const char *label);
void hcid_s32(tHCID *c, const char *label);
void hcid_addr(tHCID *c, const char *label);
void hcid_3b(tHCID *c, const char *label);
void hcid_name(tHCID *c, const char *label);
/* A hex dump of n bytes titled by the label (field dump, or parameter dump with layer). */
void hcid_dump(tHCID *c, const char *label, UINT32 n);
void hcid_pdump(tHCID *c, const char *label, UINT32 n);
/* Key material: the label and a fixed mask; the bytes are hidden in the packet's dumps. */
void hcid_key(tHCID *c, const char *label, UINT32 n);
/* The rest of the region as a parameter dump: at most 48 bytes, titled "<title> (truncated)"
 * when longer, "<title> " otherwise (vendor commands, completions and events). */
void hcid_pdump_rest48(tHCID *c, const char *title);

/* Name and bit formatters. */
const char *hcid_status_name(UINT8 status);
void hcid_status(tHCID *c);
void hcid_mode(tHCID *c, const char *label);
void hcid_mfr(tHCID *c, const char *label);
void hcid_addr_type(tHCID *c, const char *label);
void hcid_io_cap(tHCID *c, const char *label);
void hcid_mitm(tHCID *c, const char *label);
void hcid_keypress(tHCID *c, const char *label);
void hcid_pkt_type(tHCID *c, const char *label);
void hcid_esco_pkt_type(tHCID *c, const char *label);
void hcid_link_policy(tHCID *c, const char *label);
void hcid_evt_filter(tHCID *c);
void hcid_link_key_notification(tHCID *c);
void hcid_lmp_feature(tHCID *c, const char *label);
void hcid_ext_lmp_feature(tHCID *c, const char *label, int page);
void hcid_ble_feature(tHCID *c, const char *label);
void hcid_supp_commands(tHCID *c, const char *label);

/* Appends text at pos of a 200-byte line buffer, never past its last byte; returns the new
 * end. A position outside the buffer is reported and restarts at 0. */
#define HCID_LINE_LEN 200
int HCIDispStrNCat(char *p_buf, int pos, const char *p_text);

/* Table-driven layouts: one entry per field, in wire order. */
enum {
  HF_U8,
  HF_I8,
  HF_U16,
  HF_S32,
  HF_ADDR,
  HF_3B,
  HF_NAME,
  HF_DUMP,
  HF_KEY,
  HF_STATUS,
  HF_PKT,
  HF_ESCO,
  HF_LP,
  HF_MFR,
  HF_MODE,
  HF_ATYPE,
  HF_IOCAP,
  HF_MITM,
  HF_KEYPRESS,
  HF_LMP,
  HF_EXTLMP1,
  HF_BLEFEAT,
  HF_SUPPCMD,
};
typedef struct {
  UINT8 kind;
  UINT8 n; /* dump and key sizes */
  const char *label;
} tHCID_FIELD;
typedef struct {
  UINT16 code;
  UINT8 n_fields;
  const tHCID_FIELD *fields;
} tHCID_LAYOUT;
#define HCID_LAYOUT(code, f) {code, (UINT8)(sizeof(f) / sizeof((f)[0])), f}

void hcid_fields(tHCID *c, const tHCID_FIELD *f, UINT8 n);
/* A count byte printed as a u8 field; returns the count (0 when absent). */
UINT8 hcid_count(tHCID *c, const char *label);
BOOLEAN hcid_in(const UINT16 *list, size_t n, UINT16 code);
/* count groups of one or two fields whose labels carry the index from 1 (fmt_b NULL: one);
 * kinds HF_ADDR, HF_3B or HF_U16, and HF_KEY of key_len bytes for the second. */
void hcid_counted_pair(tHCID *c, UINT8 count, UINT32 kind_a, const char *fmt_a, UINT32 kind_b,
                       const char *fmt_b, UINT32 key_len);
const tHCID_LAYOUT *hcid_find_layout(const tHCID_LAYOUT *table, size_t n, UINT16 code);

/* Event codes the decoder names (0x00 to 0x57); vendor and loopback events. */
#define HCID_LAST_EVT 0x57
#define HCID_VENDOR_EVT 0xFF
#define HCID_LOOPBACK_EVT 0x19
const char *hcid_evt_name(UINT8 code);

/* Decoders of the other files. */
void hcid_cmd_params(tHCID *c, UINT16 opcode, UINT8 param_len, BOOLEAN *p_check);
void hcid_evt_params(tHCID *c, UINT8 code, UINT8 param_len);
void hcid_cmd_complete(tHCID *c, UINT8 param_len);
void hcid_vendor_cmd(tHCID *c, UINT16 opcode, UINT32 len);
void hcid_vendor_cplt(tHCID *c, UINT16 opcode, UINT32 len);
void hcid_vendor_evt(tHCID *c, UINT8 sub_code, UINT32 len);
void hcid_uipc_over_hci(tHCID *c, UINT32 len, BOOLEAN is_cmd);

#endif /* HCIDISP_INT_H */
