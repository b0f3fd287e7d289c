/* Finding and decoding the headers of a received packet. Every reader walks the headers
 * inside the packet's length; what lies past a malformed header reads as absent. Pointers
 * returned point into the packet. */
#include <string.h>

#include "stack/obx/obx_int.h"

// Turns the headers of a received OBEX packet into values for the caller, in two layers. The
// generic readers check that the identifier's type bits match their encoding, find the header and
// decode it; the named readers supply a fixed identifier and unpack the result further where
// needed. Integers and text are copied out, while byte strings are returned as pointers and so
// last only as long as the packet. Most failures give FALSE, but OBX_ReadBodyHdr returns a count
// instead.
BOOLEAN OBX_Read1ByteHdr(BT_HDR *p_pkt, UINT8 id, UINT8 *p_data) {
  UINT8 *ph = OBX_CheckHdr(p_pkt, id);
  if (ph == NULL || (id & OBX_HI_TYPE_MASK) != OBX_HI_TYPE_BYTE)
    return FALSE;
  *p_data = ph[1];
  return TRUE;
}

BOOLEAN OBX_Read4ByteHdr(BT_HDR *p_pkt, UINT8 id, UINT32 *p_data) {
  UINT8 *ph = OBX_CheckHdr(p_pkt, id);
  if (ph == NULL || (id & OBX_HI_TYPE_MASK) != OBX_HI_TYPE_INT)
    return FALSE;
  ph++;
  BE_STREAM_TO_UINT32(*p_data, ph);
  return TRUE;
}

// Picks one header out of a run with the same identifier, counting from 0. For headers A A B A,
// next 1 gives the second A and next 2 fails at B. An absent header sets *p_len to 0, while a run
// that is too short leaves both outputs alone. The encoded length includes the 3 bytes of
// identifier and length, so a header of 10 yields 7 data bytes.
BOOLEAN OBX_ReadByteStrHdr(BT_HDR *p_pkt, UINT8 id, UINT8 **p_data, UINT16 *p_len, UINT8 next) {
  tOBX_WALK walk;
  UINT8 *ph = NULL;
  // On the wrong encoding ph stays NULL, and the function returns before the unset walk is used.
  if ((id & OBX_HI_TYPE_MASK) == OBX_HI_TYPE_ARRAY && obx_walk_init(p_pkt, &walk))
    ph = obx_walk_find(&walk, id);
  if (ph == NULL) {
    *p_len = 0;
    return FALSE;
  }
  if (next == 0xFF)
    return FALSE;
  /* The next-th of the run of adjacent headers with this identifier. */
  for (UINT8 i = 0; i < next; i++) {
    ph = obx_walk_next(&walk);
    if (ph == NULL || ph[0] != id)
      return FALSE;
  }
  *p_data = ph + 3;
  *p_len = (UINT16)(obx_read_header_len(ph) - 3);
  return TRUE;
}

// On entry *p_len is the room in p_data in 16-bit units, on return the number stored. Text beyond
// the room is cut off and the result is still TRUE. No terminator is added.
BOOLEAN OBX_ReadUnicodeHdr(BT_HDR *p_pkt, UINT8 id, UINT16 *p_data, UINT16 *p_len) {
  UINT16 max = *p_len, count = 0;
  UINT8 *ph = NULL;
  if ((id & OBX_HI_TYPE_MASK) == OBX_HI_TYPE_UNIC)
    ph = OBX_CheckHdr(p_pkt, id);
  if (ph == NULL) {
    *p_len = 0;
    return FALSE;
  }
  /* A long text may be split over several headers with the same identifier: join them. */
  while (ph != NULL && count < max) {
    UINT16 hlen = obx_read_header_len(ph);
    // A header of 9 bytes holds (9 - 3) / 2 = 3 units; an odd last byte is dropped.
    UINT16 units = (UINT16)((hlen - 3) / 2);
    UINT8 *p = ph + 3;
    for (UINT16 i = 0; i < units && count < max; i++) {
      BE_STREAM_TO_UINT16(p_data[count], p);
      count++;
    }
    ph = OBX_CheckNext(p_pkt, ph + hlen, id);
  }
  *p_len = count;
  return TRUE;
}

// Callers here set *p_num to the size of their array before the call and read the number of
// triplets from it afterwards.
BOOLEAN OBX_ReadTriplet(BT_HDR *p_pkt, UINT8 id, tOBX_TRIPLET *p_triplet, UINT8 *p_num) {
  UINT8 *ph = NULL;
  if ((id & OBX_HI_TYPE_MASK) == OBX_HI_TYPE_ARRAY)
    ph = OBX_CheckHdr(p_pkt, id);
  if (ph == NULL) {
    *p_num = 0;
    return FALSE;
  }
  obx_read_triplets(ph, p_triplet, p_num);
  return TRUE;
}

BOOLEAN OBX_ReadTypeHdr(BT_HDR *p_pkt, UINT8 **p_type, UINT16 *p_len) {
  return OBX_ReadByteStrHdr(p_pkt, OBX_HI_TYPE, p_type, p_len, 0);
}

BOOLEAN OBX_ReadLengthHdr(BT_HDR *p_pkt, UINT32 *p_len) {
  return OBX_Read4ByteHdr(p_pkt, OBX_HI_LENGTH, p_len);
}

BOOLEAN OBX_ReadTargetHdr(BT_HDR *p_pkt, UINT8 **p_target, UINT16 *p_len, UINT8 next) {
  return OBX_ReadByteStrHdr(p_pkt, OBX_HI_TARGET, p_target, p_len, next);
}

// Returns how many of the two kinds were found, 0 to 2. A Body header wins over End of Body, so
// *p_end is TRUE only when End of Body stands alone.
UINT8 OBX_ReadBodyHdr(BT_HDR *p_pkt, UINT8 **p_body, UINT16 *p_len, BOOLEAN *p_end) {
  UINT8 *p_b = NULL, *p_e = NULL;
  UINT16 len_b = 0, len_e = 0;
  UINT8 num = 0;
  if (OBX_ReadByteStrHdr(p_pkt, OBX_HI_BODY, &p_b, &len_b, 0))
    num++;
  if (OBX_ReadByteStrHdr(p_pkt, OBX_HI_BODY_END, &p_e, &len_e, 0))
    num++;
  *p_end = FALSE;
  // Tests the pointer rather than the length, so an empty Body still counts as present.
  if (p_b != NULL) {
    *p_body = p_b;
    *p_len = len_b;
  } else if (p_e != NULL) {
    *p_body = p_e;
    *p_len = len_e;
    *p_end = TRUE;
  } else {
    *p_body = NULL;
    *p_len = 0;
  }
  return num;
}

BOOLEAN OBX_ReadWhoHdr(BT_HDR *p_pkt, UINT8 **p_who, UINT16 *p_len) {
  return OBX_ReadByteStrHdr(p_pkt, OBX_HI_WHO, p_who, p_len, 0);
}

BOOLEAN OBX_ReadAppParamHdr(BT_HDR *p_pkt, UINT8 *p_tag, UINT8 **p_app_param, UINT8 *p_len,
                            UINT8 next) {
  tOBX_TRIPLET triplet[3];
  UINT8 num = 3;
  // num now holds the count found, so next can reach at most the third triplet.
  if (!OBX_ReadTriplet(p_pkt, OBX_HI_APP_PARMS, triplet, &num) || next >= num)
    return FALSE;
  *p_tag = triplet[next].tag;
  *p_app_param = triplet[next].p_array;
  *p_len = triplet[next].len;
  OBX_TRACE_DEBUG("OBX_ReadAppParamHdr: next: %d, tag: %x, len: %d", next, *p_tag, *p_len);
  return TRUE;
}

// Takes one byte per class and ignores the top one: 0x00070504 gives user 7, group 5, other 4.
BOOLEAN OBX_ReadPermissionHdr(BT_HDR *p_pkt, UINT8 *p_user, UINT8 *p_group, UINT8 *p_other) {
  UINT32 v;
  if (!OBX_Read4ByteHdr(p_pkt, OBX_HI_PERMISSION, &v))
    return FALSE;
  *p_user = (UINT8)(v >> 16);
  *p_group = (UINT8)(v >> 8);
  *p_other = (UINT8)v;
  return TRUE;
}

BOOLEAN OBX_ReadActionIdHdr(BT_HDR *p_pkt, UINT8 *p_data) {
  UINT8 v;
  if (!OBX_Read1ByteHdr(p_pkt, OBX_HI_ACTION_ID, &v) || v > OBX_ACT_PERMISSION)
    return FALSE;
  *p_data = v;
  return TRUE;
}

BOOLEAN OBX_ReadNameHdr(BT_HDR *p_pkt, UINT16 *p_name, UINT16 *p_len) {
  return OBX_ReadUnicodeHdr(p_pkt, OBX_HI_NAME, p_name, p_len);
}

BOOLEAN OBX_ReadDescrHdr(BT_HDR *p_pkt, UINT16 *p_descr, UINT16 *p_len) {
  return OBX_ReadUnicodeHdr(p_pkt, OBX_HI_DESCRIPTION, p_descr, p_len);
}

BOOLEAN OBX_ReadDestNameHdr(BT_HDR *p_pkt, UINT16 *p_dest, UINT16 *p_len) {
  return OBX_ReadUnicodeHdr(p_pkt, OBX_HI_DEST_NAME, p_dest, p_len);
}

// The value is not terminated by this reader, so use *p_len and not a string function.
BOOLEAN OBX_ReadTimeHdr(BT_HDR *p_pkt, UINT8 **p_time, UINT16 *p_len) {
  return OBX_ReadByteStrHdr(p_pkt, OBX_HI_TIME, p_time, p_len, 0);
}

BOOLEAN OBX_ReadHttpHdr(BT_HDR *p_pkt, UINT8 **p_http, UINT16 *p_len, UINT8 next) {
  return OBX_ReadByteStrHdr(p_pkt, OBX_HI_HTTP, p_http, p_len, next);
}

BOOLEAN OBX_ReadChallenge(BT_HDR *p_pkt, tOBX_CHARSET *p_charset, UINT8 **p_realm, UINT8 *p_len,
                          tOBX_AUTH_OPT *p_option) {
  tOBX_TRIPLET triplet[3];
  UINT8 num = 3;
  *p_charset = 0;
  *p_realm = NULL;
  *p_len = 0;
  *p_option = OBX_AO_NONE;
  if (!OBX_ReadTriplet(p_pkt, OBX_HI_CHALLENGE, triplet, &num))
    return FALSE;
  for (UINT8 i = 0; i < num; i++) {
    // An empty triplet has no first byte to read below.
    if (triplet[i].len == 0)
      continue;
    if (triplet[i].tag == OBX_OPTIONS_CHLLNG_TAG) {
      *p_option = triplet[i].p_array[0];
    } else if (triplet[i].tag == OBX_REALM_CHLLNG_TAG) {
      *p_charset = triplet[i].p_array[0];
      *p_realm = triplet[i].p_array + 1;
      *p_len = (UINT8)(triplet[i].len - 1);
    }
  }
  // The realm's first byte is its character set, so a length of 5 leaves 4 bytes of text. TRUE
  // means only that the header was found; a missing option or realm keeps its default.
  return TRUE;
}

BOOLEAN OBX_ReadAuthParams(BT_HDR *p_pkt, UINT8 **p_userid, UINT8 *p_len, BOOLEAN *is_challenged,
                           tOBX_AUTH_OPT *p_option) {
  tOBX_TRIPLET triplet[3];
  UINT8 num = 3;
  *p_userid = NULL;
  *p_len = 0;
  *is_challenged = FALSE;
  *p_option = OBX_AO_NONE;
  if (!OBX_ReadTriplet(p_pkt, OBX_HI_AUTH_RSP, triplet, &num))
    return FALSE;
  UINT8 i = obx_read_triplet(triplet, num, OBX_USERID_RSP_TAG);
  if (i < num) {
    *p_userid = triplet[i].p_array;
    *p_len = triplet[i].len;
  }
  // The first read replaced num with its own count, so the capacity must be restored. Reusing the
  // array is fine, as the user id was already taken out of it.
  num = 3;
  if (OBX_ReadTriplet(p_pkt, OBX_HI_CHALLENGE, triplet, &num)) {
    *is_challenged = TRUE;
    i = obx_read_triplet(triplet, num, OBX_OPTIONS_CHLLNG_TAG);
    if (i < num && triplet[i].len != 0)
      *p_option = triplet[i].p_array[0];
  }
  return TRUE;
}
