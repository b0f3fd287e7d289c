/* Appending headers to a packet under construction. Each header is written at offset + len
 * after BT_HDR; len grows and layer_specific (the room left) shrinks by the encoded length. A
 * header that does not fit, a null packet or an identifier of the wrong encoding leaves the
 * packet as it was. */
#include <string.h>

#include "stack/obx/obx_int.h"

/* Where a header of `need` bytes with this identifier goes, or NULL when it may not. */
static UINT8 *obx_add_start(BT_HDR *p_pkt, UINT8 id, UINT8 type, UINT32 need) {
  // need is 32 bits wide so that a length past 0xFFFF is refused here instead of wrapping. Nothing
  // is changed until obx_add_done.
  if (p_pkt == NULL || (id & OBX_HI_TYPE_MASK) != type || need > p_pkt->layer_specific)
    return NULL;
  return OBX_PKT_DATA(p_pkt) + p_pkt->len;
}

// Moves n bytes from room to content, so len plus layer_specific stays constant: 10 and 20 become
// 15 and 15 for n = 5. The room must have been checked before.
static void obx_add_done(BT_HDR *p_pkt, UINT16 n) {
  p_pkt->len += n;
  p_pkt->layer_specific -= n;
}

BOOLEAN OBX_Add1ByteHdr(BT_HDR *p_pkt, UINT8 id, UINT8 data) {
  UINT8 *p = obx_add_start(p_pkt, id, OBX_HI_TYPE_BYTE, 2);
  if (p == NULL)
    return FALSE;
  p[0] = id;
  p[1] = data;
  obx_add_done(p_pkt, 2);
  return TRUE;
}

BOOLEAN OBX_Add4ByteHdr(BT_HDR *p_pkt, UINT8 id, UINT32 data) {
  UINT8 *p = obx_add_start(p_pkt, id, OBX_HI_TYPE_INT, 5);
  if (p == NULL)
    return FALSE;
  *p++ = id;
  UINT32_TO_BE_STREAM(p, data);
  obx_add_done(p_pkt, 5);
  return TRUE;
}

BOOLEAN OBX_AddByteStrHdr(BT_HDR *p_pkt, UINT8 id, UINT8 *p_data, UINT16 len) {
  // Widened before adding: a len of 0xFFFF gives 0x10002, which does not fit, rather than 2.
  UINT32 hlen = (UINT32)len + 3;
  UINT8 *p = obx_add_start(p_pkt, id, OBX_HI_TYPE_ARRAY, hlen);
  if (p == NULL)
    return FALSE;
  *p++ = id;
  UINT16_TO_BE_STREAM(p, hlen);
  /* Without data the value is already in place (filled after OBX_AddByteStrStart). */
  if (p_data != NULL && len != 0)
    memmove(p, p_data, len);
  obx_add_done(p_pkt, (UINT16)hlen);
  return TRUE;
}

BOOLEAN OBX_AddUnicodeHdr(BT_HDR *p_pkt, UINT8 id, UINT16 *p_data, UINT16 len) {
  UINT32 hlen = 2 * (UINT32)len + 3;
  // The length field has 16 bits, so the longest text is 32766 units: 2 * 32766 + 3 = 65535.
  if (hlen > 0xFFFF)
    return FALSE;
  UINT8 *p = obx_add_start(p_pkt, id, OBX_HI_TYPE_UNIC, hlen);
  // Unlike OBX_AddByteStrHdr, missing data is accepted only for an empty text, since the units are
  // always read from p_data.
  if (p == NULL || (p_data == NULL && len != 0))
    return FALSE;
  *p++ = id;
  UINT16_TO_BE_STREAM(p, hlen);
  for (UINT16 i = 0; i < len; i++) {
    UINT16_TO_BE_STREAM(p, p_data[i]);
  }
  obx_add_done(p_pkt, (UINT16)hlen);
  return TRUE;
}

BOOLEAN OBX_AddTriplet(BT_HDR *p_pkt, UINT8 id, tOBX_TRIPLET *p_triplet, UINT8 num) {
  UINT32 hlen = 3;
  // Each triplet costs its data plus a tag and a length byte: data of 4 and 1 bytes gives 3 + 6 +
  // 3 = 12. The limit below can be reached, as 255 triplets of 255 bytes need 65538.
  for (UINT8 i = 0; i < num; i++)
    hlen += (UINT32)p_triplet[i].len + 2;
  if (hlen > 0xFFFF)
    return FALSE;
  UINT8 *p = obx_add_start(p_pkt, id, OBX_HI_TYPE_ARRAY, hlen);
  if (p == NULL)
    return FALSE;
  *p++ = id;
  UINT16_TO_BE_STREAM(p, hlen);
  for (UINT8 i = 0; i < num; i++) {
    *p++ = p_triplet[i].tag;
    *p++ = p_triplet[i].len;
    // An empty triplet may therefore have a null p_array.
    if (p_triplet[i].len != 0)
      memcpy(p, p_triplet[i].p_array, p_triplet[i].len);
    p += p_triplet[i].len;
  }
  obx_add_done(p_pkt, (UINT16)hlen);
  return TRUE;
}

BOOLEAN OBX_AddTypeHdr(BT_HDR *p_pkt, char *p_type) {
  if (p_type == NULL)
    return FALSE;
  // The terminating zero is sent as part of the value: "abc" takes 4 bytes and makes a header of
  // 7.
  size_t n = strlen(p_type) + 1;
  if (n > 0xFFFF - 3)
    return FALSE;
  return OBX_AddByteStrHdr(p_pkt, OBX_HI_TYPE, (UINT8 *)p_type, (UINT16)n);
}

BOOLEAN OBX_AddLengthHdr(BT_HDR *p_pkt, UINT32 len) {
  return OBX_Add4ByteHdr(p_pkt, OBX_HI_LENGTH, len);
}

BOOLEAN OBX_AddTargetHdr(BT_HDR *p_pkt, UINT8 *p_target, UINT16 len) {
  // Needed here because len is read before OBX_AddByteStrHdr makes its own null check.
  if (p_pkt == NULL)
    return FALSE;
  /* Target must come first; only a session sequence number may precede it. */
  if (p_pkt->len != 0 && !(p_pkt->len == 2 && OBX_PKT_DATA(p_pkt)[0] == OBX_HI_SESSION_SN)) {
    OBX_TRACE_ERROR("Target header must be the first:%d", p_pkt->len);
    return FALSE;
  }
  return OBX_AddByteStrHdr(p_pkt, OBX_HI_TARGET, p_target, len);
}

BOOLEAN OBX_AddBodyHdr(BT_HDR *p_pkt, UINT8 *p_body, UINT16 len, BOOLEAN end) {
  return OBX_AddByteStrHdr(p_pkt, end ? OBX_HI_BODY_END : OBX_HI_BODY, p_body, len);
}

BOOLEAN OBX_AddWhoHdr(BT_HDR *p_pkt, UINT8 *p_who, UINT16 len) {
  return OBX_AddByteStrHdr(p_pkt, OBX_HI_WHO, p_who, len);
}

BOOLEAN OBX_AddAppParamHdr(BT_HDR *p_pkt, tOBX_TRIPLET *p_triplet, UINT8 num) {
  return OBX_AddTriplet(p_pkt, OBX_HI_APP_PARMS, p_triplet, num);
}

BOOLEAN OBX_AddPermissionHdr(BT_HDR *p_pkt, UINT8 user, UINT8 group, UINT8 other) {
  // The layout OBX_ReadPermissionHdr expects: 7, 5 and 4 become 0x00070504.
  return OBX_Add4ByteHdr(p_pkt, OBX_HI_PERMISSION,
                         ((UINT32)user << 16) | ((UINT32)group << 8) | other);
}

BOOLEAN OBX_AddNameHdr(BT_HDR *p_pkt, UINT16 *p_name, UINT16 len) {
  return OBX_AddUnicodeHdr(p_pkt, OBX_HI_NAME, p_name, len);
}

BOOLEAN OBX_AddDescrHdr(BT_HDR *p_pkt, UINT16 *p_descr, UINT16 len) {
  return OBX_AddUnicodeHdr(p_pkt, OBX_HI_DESCRIPTION, p_descr, len);
}

BOOLEAN OBX_AddDestNameHdr(BT_HDR *p_pkt, UINT16 *p_dest, UINT16 len) {
  return OBX_AddUnicodeHdr(p_pkt, OBX_HI_DEST_NAME, p_dest, len);
}

BOOLEAN OBX_AddTimeHdr(BT_HDR *p_pkt, char *p_time) {
  if (p_time == NULL)
    return FALSE;
  // Unlike the type header, the terminator is not sent: 16 characters make a header of 19 bytes.
  size_t n = strlen(p_time);
  if (n > 0xFFFF - 3)
    return FALSE;
  return OBX_AddByteStrHdr(p_pkt, OBX_HI_TIME, (UINT8 *)p_time, (UINT16)n);
}

BOOLEAN OBX_AddHttpHdr(BT_HDR *p_pkt, UINT8 *p_http, UINT16 len) {
  return OBX_AddByteStrHdr(p_pkt, OBX_HI_HTTP, p_http, len);
}

// Lets the caller write the value straight into the packet, leaving a gap of 3 bytes for
// identifier and length. A *p_len of 0 asks for all the room, and too large a request is cut: with
// room 100, both 0 and 98 become 97, while 50 stays. The packet is unchanged until OBX_AddBodyEnd,
// or OBX_AddByteStrHdr with null data, completes the header.
UINT8 *OBX_AddByteStrStart(BT_HDR *p_pkt, UINT16 *p_len) {
  UINT16 room = p_pkt->layer_specific;
  // A pointer is returned even then, so the caller must look at *p_len before writing.
  if (room < 3) {
    *p_len = 0;
  } else if (*p_len == 0 || *p_len >= room - 2) {
    *p_len = (UINT16)(room - 3);
  }
  return OBX_PKT_DATA(p_pkt) + p_pkt->len + 3;
}

UINT8 *OBX_AddBodyStart(BT_HDR *p_pkt, UINT16 *p_len) {
  return OBX_AddByteStrStart(p_pkt, p_len);
}

// p must be the pointer from OBX_AddBodyStart and len no more than the length it granted, as the
// room is not checked again. No other header may be added in between, since it would be written to
// the same place.
void OBX_AddBodyEnd(BT_HDR *p_pkt, UINT8 *p, UINT16 len, BOOLEAN end) {
  UINT16 hlen = (UINT16)(len + 3);
  // Steps back into the gap left for the identifier and length.
  p -= 3;
  *p++ = end ? OBX_HI_BODY_END : OBX_HI_BODY;
  UINT16_TO_BE_STREAM(p, hlen);
  obx_add_done(p_pkt, hlen);
}
