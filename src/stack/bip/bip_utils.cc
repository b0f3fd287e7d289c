/* Tables of the imaging layer (services, operations, parameter sizes) and the helpers both
 * machines use: channel messages, the image handle header, the application parameters. */
#include <string.h>

#include "stack/bip/bip_int.h"

/* Functions each service may use, on either side. */
const tBIP_FUNCTION_FLAGS bip_ir_max_funcs[BIP_MAX_SERVICE - 1] = {
    0x000F, 0x07E1, 0x10801, 0x12000, 0x41C0, 0x01C0, 0x003B, 0x1000, 0x07E1};
// The values equal those of bip_ir_max_funcs row for row, so a change that applies to both sides
// of a service must be made in both tables.
const tBIP_FUNCTION_FLAGS bip_rr_max_funcs[BIP_MAX_SERVICE - 1] = {
    0x000F, 0x07E1, 0x10801, 0x12000, 0x41C0, 0x01C0, 0x003B, 0x1000, 0x07E1};

/* OBEX targets of the services. */
const UINT8 bip_target_servers[BIP_MAX_SERVICE - 1][BIP_TARGET_LEN] = {
    {0xE3, 0x3D, 0x95, 0x45, 0x83, 0x74, 0x4A, 0xD7, 0x9E, 0xC5, 0xC1, 0x6B, 0xE3, 0x1E, 0xDE, 0x8E},
    {0x8E, 0xE9, 0xB3, 0xD0, 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E},
    {0x92, 0x35, 0x33, 0x50, 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E},
    {0x94, 0x01, 0x26, 0xC0, 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E},
    {0x94, 0x7E, 0x74, 0x20, 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E},
    {0x71, 0x63, 0xDD, 0x54, 0x4A, 0x7E, 0x11, 0xE2, 0xB4, 0x7C, 0x00, 0x50, 0xC2, 0x49, 0x00, 0x48},
    {0x94, 0xC7, 0xCD, 0x20, 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E},
    {0x8E, 0x61, 0xF9, 0x5D, 0x1A, 0x79, 0x11, 0xD4, 0x8E, 0xA4, 0x00, 0x80, 0x5F, 0x9B, 0x98, 0x34},
    {0x8E, 0x61, 0xF9, 0x5E, 0x1A, 0x79, 0x11, 0xD4, 0x8E, 0xA4, 0x00, 0x80, 0x5F, 0x9B, 0x98, 0x34},
};

/* The responder feature a peer must offer for a service; 0: none qualifies. */
const tBIP_FEATURE_FLAGS bip_service_features[BIP_MAX_SERVICE - 1] = {0, 0, 0x20, 0, 0, 0x10, 0,
                                                                       0, 0};

// Whole size of each application parameter, tag and length bytes included, indexed by tag - 1. Tag
// 1 has size 4, so its value takes two bytes and its length byte must read 2; tag 9 has size 18
// and a 16-byte value.
const UINT8 bip_aph_size[BIP_APH_MAX] = {4, 4, 3, 6, 6, 6, 3, 3, 18, 3};

// Shorthand for the event columns of the two tables below; it is undefined after them so that the
// one-letter name cannot disturb later code.
#define N BIP_NO_EVT
// Row order is fixed by the operation codes: bip_find_get_op returns the row index plus one, so a
// row inserted or moved here shifts the code of those after it.
const tBIP_GET_OP bip_get_op_array[BIP_OP_GET_LAST] = {
    {"x-bt/img-capabilities", BIP_FN_GET_CAPABILITIES, 0, sizeof(tBIP_IMAGING_CAPS),
     sizeof(tBIP_IMAGING_CAPS), 0, {10, 8, 10, 8}},
    {"x-bt/img-listing", BIP_FN_GET_IMG_LIST, sizeof(tBIP_IMG_LIST_REQ), sizeof(tBIP_IMG_LIST_RSP),
     sizeof(tBIP_LIST_RSP_EVT), sizeof(tBIP_LIST_REQ_EVT), {11, 9, 11, 9}},
    {"x-bt/img-properties", BIP_FN_GET_IMG_PROPTIES, sizeof(tBIP_IMG_HDL_STR),
     sizeof(tBIP_IMG_PROPS_RSP), sizeof(tBIP_IMAGE_PROPERTIES), sizeof(tBIP_IMG_HDL_STR),
     {12, 10, 12, 10}},
    {"x-bt/img-img", BIP_FN_GET_IMG, sizeof(tBIP_GET_IMG_REQ), sizeof(tBIP_GET_OBJ_RSP),
     sizeof(UINT32), sizeof(tBIP_GET_IMG_REQ_EVT), {13, 11, 13, 11}},
    {"x-bt/img-thm", BIP_FN_GET_THUMBNAIL, sizeof(tBIP_GET_THUMB_REQ), sizeof(tBIP_GET_OBJ_RSP), 0,
     sizeof(tBIP_IMG_HDL_STR), {14, 12, 14, 12}},
    {"x-bt/img-attachment", BIP_FN_GET_ATTACHMENT, sizeof(tBIP_GET_ATTACH_REQ),
     sizeof(tBIP_GET_OBJ_RSP), 0, sizeof(tBIP_GET_ATTACH_EVT), {15, 13, 15, 13}},
    {"x-bt/img-partial", BIP_FN_GET_PARTIAL_IMG, sizeof(tBIP_GET_PART_REQ),
     sizeof(tBIP_GET_OBJ_RSP), sizeof(tBIP_GET_PART_RSP_EVT), sizeof(tBIP_GET_PART_REQ_EVT),
     {N, 14, 16, N}},
    {"x-bt/img-monitoring", BIP_FN_GET_MONITOR_IMG, sizeof(tBIP_GET_MONITOR_REQ),
     sizeof(tBIP_GET_MONITOR_RSP), sizeof(void *), sizeof(BOOLEAN), {16, N, N, 16}},
    {"x-bt/img-status", BIP_FN_GET_STATUS, 0, sizeof(tOBX_RSP_CODE), sizeof(tOBX_RSP_CODE), 0,
     {17, N, N, 17}},
};

// Row i belongs to operation BIP_OP_PUT_FIRST + i. The type x-bt/img-img stands twice, for storing
// and for deleting an image, and bip_find_put_op tells them apart by the kind of PUT. The last row
// has no type string and must stay out of any string comparison.
const tBIP_PUT_OP bip_put_op_array[BIP_OP_PUT_LAST - BIP_OP_PUT_FIRST + 1] = {
    {"x-bt/img-img", BIP_FN_PUT_IMAGE, sizeof(tBIP_PUT_IMAGE_REQ), sizeof(tBIP_PUT_IMAGE_RSP),
     sizeof(tBIP_PUT_IMAGE_EVT), 18},
    {"x-bt/img-thm", BIP_FN_PUT_THUMBNAIL, sizeof(tBIP_PUT_THUMB_REQ), sizeof(tOBX_RSP_CODE),
     sizeof(tBIP_IMG_HDL_STR), 19},
    {"x-bt/img-attachment", BIP_FN_PUT_ATTACHMENT, sizeof(tBIP_PUT_ATTACH_REQ),
     sizeof(tOBX_RSP_CODE), sizeof(tBIP_PUT_ATTACH_EVT), 20},
    {"x-bt/img-display", BIP_FN_REMOTE_DISPLAY, sizeof(tBIP_RMT_DISP_REQ),
     sizeof(tBIP_PUT_IMAGE_RSP), sizeof(tBIP_RMT_DISP_REQ), 21},
    {"x-bt/img-img", BIP_FN_DELETE_IMAGE, sizeof(tBIP_IMG_HDL_STR), sizeof(tOBX_RSP_CODE),
     sizeof(tBIP_IMG_HDL_STR), 15},
    {"x-bt/img-print", BIP_FN_START_PRINT, sizeof(tBIP_START_PR_REQ), sizeof(tOBX_RSP_CODE),
     BIP_SERVICE_ID_LEN + 1, 22},
    {"x-bt/img-archive", BIP_FN_START_ARCHIVE, sizeof(tBIP_SERVICE_ID), sizeof(tOBX_RSP_CODE),
     BIP_SERVICE_ID_LEN + 1, 23},
    {NULL, 0, BIP_NO_FIXED_REC, BIP_NO_FIXED_REC, 0, N},
};
#undef N

// Event code c has its name at index c - 1; the seventeenth entry is the fallback for codes
// outside 1 to 16.
static const char *const bip_evt_names[] = {
    "CI_OPEN",  "CI_READ",  "CI_WRITE", "OBX_CONN",  "OBX_PSWD",  "OBX_CLOSE",
    "OBX_EVT",  "CLOSE_CMPL", "API_START", "API_STOP", "API_AUTH", "API_GET",
    "API_PUT",  "API_ABORT", "SND_ABORT", "SDP_RESULT", "Over"};

const char *bip_evt_name(UINT8 cmd) {
  // Testing for 0 as well keeps cmd - 1 from becoming a negative index. Code 16 gives index 15,
  // SDP_RESULT.
  if (cmd >= 1 && cmd <= 16)
    return bip_evt_names[cmd - 1];
  return bip_evt_names[16];
}

// The size covers the whole buffer, BT_HDR included, and all of it is zeroed. The result is NULL
// when no buffer can be had, which callers must check before bip_send_msg, since that writes to
// the message at once.
BT_HDR *bip_get_msg(UINT16 size) {
  BT_HDR *p = (BT_HDR *)GKI_getbuf(size);
  if (p != NULL)
    memset(p, 0, size);
  return p;
}

void bip_send_msg(tBIP_CCB_HANDLE inst, UINT8 role, UINT8 cmd, BT_HDR *p_msg) {
  // Role and command share one event word with the base, so a command must not reach into the role
  // bits at BIP_ROLE_SHIFT.
  p_msg->event = (UINT16)(BIP_EVT_BASE | (role << BIP_ROLE_SHIFT) | cmd);
  p_msg->layer_specific = inst;
  // The buffer belongs to the receiving task from here on; the sender must neither touch nor free
  // it.
  GKI_send_msg(BTU_TASK, TASK_MBOX_0, p_msg);
}

// Builds the same kind of event word as bip_send_msg, but takes a mask already in position instead
// of a role number to shift.
UINT16 bip_fs_event(UINT16 sme_mask, UINT8 cmd) {
  return (UINT16)(BIP_EVT_BASE | sme_mask | cmd);
}

// Copies at most size - 1 characters and terminates the result: with size 5, "abcdefg" becomes
// "abcd". A NULL source gives an empty string, and size 0 writes nothing.
void bip_copy_str(UINT8 *p_dst, const UINT8 *p_src, UINT16 size) {
  if (size == 0)
    return;
  if (p_src == NULL) {
    p_dst[0] = 0;
    return;
  }
  UINT16 n = 0;
  // The bound is tested before the character is read, so a source without a terminator is read for
  // no more than size - 1 bytes.
  while (n + 1 < size && p_src[n] != 0)
    n++;
  memmove(p_dst, p_src, n);
  p_dst[n] = 0;
}

// Each byte is widened before its shift, because a first byte of 0x80 or more would overflow a
// signed int. The bytes 00 01 02 03 give 0x00010203.
UINT32 bip_be32(const UINT8 *p) {
  return ((UINT32)p[0] << 24) | ((UINT32)p[1] << 16) | ((UINT32)p[2] << 8) | p[3];
}

UINT16 bip_be16(const UINT8 *p) {
  return (UINT16)((p[0] << 8) | p[1]);
}

// The handle first goes through a bounded local copy, so the conversion always sees a terminated
// string; a longer handle is cut to BIP_IMG_HDL_LEN - 1 characters and a NULL one becomes empty.
BOOLEAN bip_add_img_hdl(BT_HDR *p_pkt, const UINT8 *p_hdl) {
  UINT16 w[BIP_IMG_HDL_LEN];
  char a[BIP_IMG_HDL_LEN];
  bip_copy_str((UINT8 *)a, p_hdl, sizeof(a));
  /* the count includes the 16-bit terminator, which the header carries */
  UINT16 n = OBX_CharToWchar(w, a, BIP_IMG_HDL_LEN);
  return OBX_AddUnicodeHdr(p_pkt, BIP_HI_IMG_HDL, w, n);
}

// The caller's buffer must hold BIP_IMG_HDL_LEN bytes. It is emptied first, so a missing packet or
// header leaves an empty string.
void bip_read_img_hdl(BT_HDR *p_pkt, UINT8 *p_hdl) {
  UINT16 w[BIP_IMG_HDL_LEN];
  UINT16 len = BIP_IMG_HDL_LEN;
  p_hdl[0] = 0;
  if (p_pkt == NULL || !OBX_ReadUnicodeHdr(p_pkt, BIP_HI_IMG_HDL, w, &len))
    return;
  if (len > BIP_IMG_HDL_LEN)
    len = BIP_IMG_HDL_LEN;
  // The array starts uninitialised, so the text is ended right after the units received; when they
  // fill the array, the write to the last slot below ends it instead.
  if (len < BIP_IMG_HDL_LEN)
    w[len] = 0;
  w[BIP_IMG_HDL_LEN - 1] = 0;
  OBX_WcharToChar((char *)p_hdl, w, BIP_IMG_HDL_LEN);
}

/* Walks the application parameters in the order they stand, storing for each expected tag a
 * pointer to its value. A value counts only when its length byte equals the tag's size and it
 * lies wholly inside the header; the walk stops at the first triplet that is not so. */
UINT8 bip_read_app_params(BT_HDR *p_pkt, const UINT8 *p_tags, UINT8 **pp_values) {
  UINT8 *p_data = NULL;
  UINT16 len = 0;
  if (p_pkt == NULL || !OBX_ReadByteStrHdr(p_pkt, OBX_HI_APP_PARMS, &p_data, &len, 0) ||
      p_data == NULL)
    return 0;
  UINT8 n = 0;
  UINT16 pos = 0;
  // Both the tag and the length byte must lie inside the header before either is read.
  while (p_tags[n] != 0 && pos + 2 <= len) {
    UINT8 tag = p_data[pos];
    // This range check keeps tag - 1 inside bip_aph_size.
    if (tag < 1 || tag > BIP_APH_MAX)
      break;
    UINT8 size = bip_aph_size[tag - 1];
    if (p_data[pos + 1] != size - 2 || pos + size > len)
      break;
    // The stored pointer leads into the packet itself, so it is good only as long as the packet is
    // kept.
    pp_values[n++] = &p_data[pos + 2];
    pos = (UINT16)(pos + size);
  }
  return n;
}

tBIP_OP bip_find_get_op(const UINT8 *p_type, UINT16 len) {
  /* the Type header's text may carry its terminator */
  while (len > 0 && p_type[len - 1] == 0)
    len--;
  for (UINT8 i = 0; i < BIP_OP_GET_LAST; i++) {
    const char *t = bip_get_op_array[i].type;
    // Lengths are compared first, so the received text needs no terminator and a mere prefix does
    // not match. "x-bt/img-thm" with its terminator is 13 bytes, trimmed to 12, and matches row 4,
    // giving operation 5.
    if (strlen(t) == len && memcmp(t, p_type, len) == 0)
      return (tBIP_OP)(i + 1);
  }
  return BIP_OP_NONE;
}

tBIP_OP bip_find_put_op(const UINT8 *p_type, UINT16 len, tOBX_PUT_TYPE put_type) {
  while (len > 0 && p_type[len - 1] == 0)
    len--;
  // The bound stops one short of the table's end, leaving out the row whose type is NULL, which
  // strlen could not take.
  for (UINT8 i = 0; i < BIP_OP_PUT_LAST - BIP_OP_PUT_FIRST; i++) {
    const char *t = bip_put_op_array[i].type;
    if (strlen(t) != len || memcmp(t, p_type, len) != 0)
      continue;
    tBIP_OP op = (tBIP_OP)(BIP_OP_PUT_FIRST + i);
    // The search meets the storing row of x-bt/img-img first, so a delete is recognised here and
    // not by its own row. For the other types the kind of PUT makes no difference.
    if (op == BIP_OP_PUT_IMAGE && put_type == OBX_PT_DELETE)
      return BIP_OP_DEL_IMAGE;
    return op;
  }
  return BIP_OP_NONE;
}
