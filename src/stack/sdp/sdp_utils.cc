/* SDP helpers shared by the database, the server and the client: data element lengths,
 * UUID comparison, attribute entries, request parsing and the error response. */
#include <string.h>

#include "stack/sdp/sdp_int.h"

static const UINT8 sdp_base_uuid[MAX_UUID_SIZE] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                   0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

/* Reads the length of a data element whose header byte (type) stands just before p. Returns
 * the position of the value, or NULL when the length bytes or the value run past p_end. A
 * four-byte length is taken whole, so one that does not fit the data is refused rather than
 * cut to its low 16 bits. */
UINT8 *sdpu_get_len_from_type(UINT8 *p, UINT8 *p_end, UINT8 type, UINT32 *p_len) {
  UINT32 len = 0;
  switch (SDP_DE_SIZE(type)) {
    case SIZE_ONE_BYTE:
      /* A nil element carries no value bytes. */
      len = (SDP_DE_TYPE(type) == NULL_DESC_TYPE) ? 0 : 1;
      break;
    case SIZE_TWO_BYTES:
      len = 2;
      break;
    case SIZE_FOUR_BYTES:
      len = 4;
      break;
    case SIZE_EIGHT_BYTES:
      len = 8;
      break;
    case SIZE_SIXTEEN_BYTES:
      len = 16;
      break;
    case SIZE_IN_NEXT_BYTE:
      if (p_end - p < 1)
        return NULL;
      len = *p++;
      break;
    case SIZE_IN_NEXT_WORD:
      if (p_end - p < 2)
        return NULL;
      BE_STREAM_TO_UINT16(len, p);
      break;
    default:
      if (p_end - p < 4)
        return NULL;
      BE_STREAM_TO_UINT32(len, p);
      break;
  }
  if (p > p_end || len > (UINT32)(p_end - p))
    return NULL;
  *p_len = len;
  return p;
}

BOOLEAN sdpu_is_base_uuid(UINT8 *p_uuid) {
  return memcmp(p_uuid + 4, sdp_base_uuid + 4, MAX_UUID_SIZE - 4) == 0;
}

/* Widens a 2- or 4-byte UUID into the Base UUID. */
static void sdpu_expand_uuid(const UINT8 *p_uuid, UINT32 len, UINT8 *p_out) {
  memcpy(p_out, sdp_base_uuid, MAX_UUID_SIZE);
  if (len == LEN_UUID_16)
    memcpy(p_out + 2, p_uuid, 2);
  else
    memcpy(p_out, p_uuid, 4);
}

BOOLEAN sdpu_compare_uuid_arrays(UINT8 *p_uuid1, UINT32 len1, UINT8 *p_uuid2, UINT16 len2) {
  if (len1 != LEN_UUID_16 && len1 != LEN_UUID_32 && len1 != LEN_UUID_128)
    return FALSE;
  if (len2 != LEN_UUID_16 && len2 != LEN_UUID_32 && len2 != LEN_UUID_128)
    return FALSE;
  if (len1 == len2)
    return memcmp(p_uuid1, p_uuid2, len1) == 0;
  if (len1 > len2) {
    UINT8 *p = p_uuid1;
    p_uuid1 = p_uuid2;
    p_uuid2 = p;
    UINT32 l = len1;
    len1 = len2;
    len2 = (UINT16)l;
  }
  /* p_uuid1 is now the shorter one. */
  if (len2 == LEN_UUID_32)
    return p_uuid2[0] == 0 && p_uuid2[1] == 0 && memcmp(p_uuid2 + 2, p_uuid1, 2) == 0;
  UINT8 wide[MAX_UUID_SIZE];
  sdpu_expand_uuid(p_uuid1, len1, wide);
  return memcmp(wide, p_uuid2, MAX_UUID_SIZE) == 0;
}

BOOLEAN sdpu_compare_bt_uuids(tBT_UUID *p_uuid1, tBT_UUID *p_uuid2) {
  if (p_uuid1->len != p_uuid2->len)
    return FALSE;
  if (p_uuid1->len == LEN_UUID_16)
    return p_uuid1->uu.uuid16 == p_uuid2->uu.uuid16;
  if (p_uuid1->len == LEN_UUID_32)
    return p_uuid1->uu.uuid32 == p_uuid2->uu.uuid32;
  if (p_uuid1->len == LEN_UUID_128)
    return memcmp(p_uuid1->uu.uuid128, p_uuid2->uu.uuid128, LEN_UUID_128) == 0;
  return FALSE;
}

/* Texts, sequences, alternatives and URLs always carry an explicit length. */
static BOOLEAN sdpu_has_explicit_len(UINT8 type) {
  return type == TEXT_STR_DESC_TYPE || type == DATA_ELE_SEQ_DESC_TYPE ||
         type == DATA_ELE_ALT_DESC_TYPE || type == URL_DESC_TYPE;
}

static int sdpu_size_index(UINT32 len) {
  switch (len) {
    case 1:
      return SIZE_ONE_BYTE;
    case 2:
      return SIZE_TWO_BYTES;
    case 4:
      return SIZE_FOUR_BYTES;
    case 8:
      return SIZE_EIGHT_BYTES;
    case 16:
      return SIZE_SIXTEEN_BYTES;
    default:
      return -1;
  }
}

UINT16 sdpu_get_attrib_entry_len(tSDP_ATTRIBUTE *p_attr) {
  UINT32 len = p_attr->len;
  if (sdpu_has_explicit_len(p_attr->type))
    return (UINT16)(len + (len > 255 ? 6 : 5));
  return (UINT16)(len + (sdpu_size_index(len) >= 0 ? 4 : 5));
}

UINT8 *sdpu_build_attrib_entry(UINT8 *p_out, tSDP_ATTRIBUTE *p_attr) {
  UINT8_TO_BE_STREAM(p_out, (UINT_DESC_TYPE << 3) | SIZE_TWO_BYTES);
  UINT16_TO_BE_STREAM(p_out, p_attr->id);
  UINT32 len = p_attr->len;
  if (sdpu_has_explicit_len(p_attr->type)) {
    if (len > 255) {
      UINT8_TO_BE_STREAM(p_out, (p_attr->type << 3) | SIZE_IN_NEXT_WORD);
      UINT16_TO_BE_STREAM(p_out, len);
    } else {
      UINT8_TO_BE_STREAM(p_out, (p_attr->type << 3) | SIZE_IN_NEXT_BYTE);
      UINT8_TO_BE_STREAM(p_out, len);
    }
  } else {
    int idx = sdpu_size_index(len);
    if (idx >= 0) {
      UINT8_TO_BE_STREAM(p_out, (p_attr->type << 3) | idx);
    } else {
      UINT8_TO_BE_STREAM(p_out, (p_attr->type << 3) | SIZE_IN_NEXT_BYTE);
      UINT8_TO_BE_STREAM(p_out, len);
    }
  }
  if (len > 0 && p_attr->value_ptr != NULL) {
    memcpy(p_out, p_attr->value_ptr, len);
    p_out += len;
  }
  return p_out;
}

/* Writes the next part of an attribute entry, at most len bytes from *offset. The entry is
 * built whole in a scratch buffer first; only entries shorter than that buffer are ever sent
 * in parts, and a pending offset is never read past the entry's own end. NULL when no scratch
 * buffer can be had or the entry does not fit it. */
UINT8 *sdpu_build_partial_attrib_entry(UINT8 *p_out, tSDP_ATTRIBUTE *p_attr, UINT16 len,
                                       UINT16 *offset) {
  UINT16 entry_len = sdpu_get_attrib_entry_len(p_attr);
  if (entry_len > SDP_MAX_SHORT_BUILD_LEN)
    return NULL;
  UINT8 *p_scratch = (UINT8 *)GKI_getbuf(SDP_MAX_SHORT_BUILD_LEN);
  if (p_scratch == NULL) {
    SDP_TRACE_ERROR("sdpu_build_partial_attrib_entry cannot get a buffer!");
    return NULL;
  }
  sdpu_build_attrib_entry(p_scratch, p_attr);
  UINT16 left = (*offset < entry_len) ? (UINT16)(entry_len - *offset) : 0;
  UINT16 n = (len < left) ? len : left;
  memcpy(p_out, p_scratch + *offset, n);
  *offset = (UINT16)(*offset + n);
  GKI_freebuf(p_scratch);
  return p_out + n;
}

/* Parses a search pattern: a sequence of at most 15 UUIDs of 2, 4 or 16 bytes. */
UINT8 *sdpu_extract_uid_seq(UINT8 *p, UINT16 param_len, tSDP_UUID_SEQ *p_seq) {
  UINT8 *p_end = p + param_len;
  p_seq->num_uids = 0;
  if (param_len < 1)
    return NULL;
  UINT8 descr = *p++;
  if (SDP_DE_TYPE(descr) != DATA_ELE_SEQ_DESC_TYPE)
    return NULL;
  UINT8 size = SDP_DE_SIZE(descr);
  if (size == SIZE_ONE_BYTE || size == SIZE_EIGHT_BYTES)
    return NULL;
  UINT32 seq_len;
  p = sdpu_get_len_from_type(p, p_end, descr, &seq_len);
  /* The sequence must leave room for what follows it in the request. */
  if (p == NULL || seq_len >= param_len)
    return NULL;
  UINT8 *p_seq_end = p + seq_len;
  while (p < p_seq_end) {
    descr = *p++;
    if (SDP_DE_TYPE(descr) != UUID_DESC_TYPE)
      return NULL;
    UINT32 uuid_len;
    p = sdpu_get_len_from_type(p, p_seq_end, descr, &uuid_len);
    if (p == NULL ||
        (uuid_len != LEN_UUID_16 && uuid_len != LEN_UUID_32 && uuid_len != LEN_UUID_128))
      return NULL;
    if (p_seq->num_uids >= MAX_UUIDS_PER_SEQ - 1)
      return NULL;
    tUID_ENT *p_ent = &p_seq->uuid_entry[p_seq->num_uids++];
    p_ent->len = (UINT16)uuid_len;
    memcpy(p_ent->value, p, uuid_len);
    p += uuid_len;
  }
  return (p == p_seq_end) ? p : NULL;
}

/* Parses an attribute id list: a sequence of at most 15 ids (2 bytes) or ranges (4 bytes). */
UINT8 *sdpu_extract_attr_seq(UINT8 *p, UINT16 param_len, tSDP_ATTR_SEQ *p_seq) {
  UINT8 *p_end = p + param_len;
  p_seq->num_attr = 0;
  if (param_len < 1)
    return NULL;
  UINT8 descr = *p++;
  UINT8 size = SDP_DE_SIZE(descr);
  if (SDP_DE_TYPE(descr) != DATA_ELE_SEQ_DESC_TYPE || size < SIZE_IN_NEXT_BYTE)
    return NULL;
  UINT32 list_len;
  p = sdpu_get_len_from_type(p, p_end, descr, &list_len);
  if (p == NULL)
    return NULL;
  UINT8 *p_list_end = p + list_len;
  while (p < p_list_end) {
    descr = *p++;
    /* Only attribute ids and ranges belong in the list: anything else refuses it, so that
     * nothing inside the list is taken for the continuation state. */
    if (SDP_DE_TYPE(descr) != UINT_DESC_TYPE)
      return NULL;
    UINT32 attr_len;
    size = SDP_DE_SIZE(descr);
    if (size == SIZE_TWO_BYTES) {
      attr_len = 2;
    } else if (size == SIZE_FOUR_BYTES) {
      attr_len = 4;
    } else if (size >= SIZE_IN_NEXT_BYTE) {
      p = sdpu_get_len_from_type(p, p_list_end, descr, &attr_len);
      if (p == NULL || (attr_len != 2 && attr_len != 4))
        return NULL;
    } else {
      return NULL;
    }
    if (attr_len > (UINT32)(p_list_end - p))
      return NULL;
    if (p_seq->num_attr >= MAX_ATTR_PER_SEQ - 1)
      return NULL;
    tATT_ENT *p_ent = &p_seq->attr_entry[p_seq->num_attr++];
    if (attr_len == 2) {
      BE_STREAM_TO_UINT16(p_ent->start, p);
      p_ent->end = p_ent->start;
    } else {
      BE_STREAM_TO_UINT16(p_ent->start, p);
      BE_STREAM_TO_UINT16(p_ent->end, p);
    }
  }
  return p;
}

/* The attribute entries of a record that an id list selects, ranges in request order. The
 * walk stops at the last id of a range so that a range ending at 0xFFFF does not wrap. */
static UINT32 sdpu_attrib_seq_len32(tSDP_RECORD *p_rec, tSDP_ATTR_SEQ *attr_seq) {
  UINT32 len = 0;
  for (UINT16 i = 0; i < attr_seq->num_attr; i++) {
    UINT32 start = attr_seq->attr_entry[i].start;
    UINT16 end = attr_seq->attr_entry[i].end;
    while (start <= end) {
      tSDP_ATTRIBUTE *p_attr = sdp_db_find_attr_in_rec(p_rec, (UINT16)start, end);
      if (p_attr == NULL)
        break;
      len += sdpu_get_attrib_entry_len(p_attr);
      start = (UINT32)p_attr->id + 1;
    }
  }
  return len;
}

UINT16 sdpu_get_attrib_seq_len(tSDP_RECORD *p_rec, tSDP_ATTR_SEQ *attr_seq) {
  UINT32 len = sdpu_attrib_seq_len32(p_rec, attr_seq);
  return (UINT16)(len > 0xFFFF ? 0xFFFF : len);
}

UINT16 sdpu_get_list_len(tSDP_UUID_SEQ *uid_seq, tSDP_ATTR_SEQ *attr_seq) {
  UINT32 len = 0;
  for (tSDP_RECORD *p_rec = sdp_db_service_search(NULL, uid_seq); p_rec != NULL;
       p_rec = sdp_db_service_search(p_rec, uid_seq)) {
    UINT32 rec_len = sdpu_attrib_seq_len32(p_rec, attr_seq);
    if (rec_len != 0)
      len += 3 + rec_len;
  }
  return (UINT16)(len > 0xFFFF ? 0xFFFF : len);
}

void sdpu_build_n_send_error(tCONN_CB *p_ccb, UINT16 trans_num, UINT16 error_code,
                             char *p_error_text) {
  SDP_TRACE_WARNING("SDP - sdpu_build_n_send_error  code: 0x%x  CID: 0x%x", error_code,
                    p_ccb->connection_id);
  BT_HDR *p_buf = (BT_HDR *)GKI_getpoolbuf(SDP_POOL_ID);
  if (p_buf == NULL) {
    SDP_TRACE_ERROR("SDP - no buf for err msg");
    return;
  }
  p_buf->offset = L2CAP_MIN_OFFSET;
  UINT8 *p_start = (UINT8 *)(p_buf + 1) + p_buf->offset;
  UINT8 *p = p_start;
  UINT16 text_len = 0;
  if (p_error_text != NULL) {
    size_t n = strlen(p_error_text);
    UINT16 room =
        (UINT16)(GKI_get_buf_size(p_buf) - sizeof(BT_HDR) - p_buf->offset - SDP_PDU_HDR_LEN - 2);
    text_len = (UINT16)(n < room ? n : room);
  }
  UINT8_TO_BE_STREAM(p, SDP_PDU_ERROR_RESPONSE);
  UINT16_TO_BE_STREAM(p, trans_num);
  UINT16_TO_BE_STREAM(p, 2 + text_len);
  UINT16_TO_BE_STREAM(p, error_code);
  if (text_len > 0) {
    memcpy(p, p_error_text, text_len);
    p += text_len;
  }
  p_buf->len = (UINT16)(p - p_start);
  DispSdp(p_buf, FALSE, FALSE);
  L2CA_DataWrite(p_ccb->connection_id, p_buf);
}

/* The attribute id list of a client request: every id, or one range over all. */
UINT8 *sdpu_build_attrib_seq(UINT8 *p_out, UINT16 *p_attr, UINT16 num_attrs) {
  if (p_attr == NULL || num_attrs == 0) {
    UINT8_TO_BE_STREAM(p_out, (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_BYTE);
    UINT8_TO_BE_STREAM(p_out, 5);
    UINT8_TO_BE_STREAM(p_out, (UINT_DESC_TYPE << 3) | SIZE_FOUR_BYTES);
    UINT16_TO_BE_STREAM(p_out, 0x0000);
    UINT16_TO_BE_STREAM(p_out, 0xFFFF);
    return p_out;
  }
  UINT16 len = (UINT16)(3 * num_attrs);
  if (len < 256) {
    UINT8_TO_BE_STREAM(p_out, (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_BYTE);
    UINT8_TO_BE_STREAM(p_out, len);
  } else {
    UINT8_TO_BE_STREAM(p_out, (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_WORD);
    UINT16_TO_BE_STREAM(p_out, len);
  }
  for (UINT16 i = 0; i < num_attrs; i++) {
    UINT8_TO_BE_STREAM(p_out, (UINT_DESC_TYPE << 3) | SIZE_TWO_BYTES);
    UINT16_TO_BE_STREAM(p_out, p_attr[i]);
  }
  return p_out;
}

/* A pairwise exchange sort that starts again from the front after every exchange. */
void sdpu_sort_attr_list(UINT16 num_attr, tSDP_DISCOVERY_DB *p_db) {
  UINT16 i = 0;
  while (num_attr > 1 && i < num_attr - 1) {
    if (p_db->attr_filters[i] > p_db->attr_filters[i + 1]) {
      UINT16 t = p_db->attr_filters[i];
      p_db->attr_filters[i] = p_db->attr_filters[i + 1];
      p_db->attr_filters[i + 1] = t;
      i = 0;
    } else {
      i++;
    }
  }
}

/* A caller's UUID against a stored one: equal lengths only; 16-byte values byte for byte. */
BOOLEAN sdpu_compare_uuid_with_attr(tBT_UUID *p_btuuid, tSDP_DISC_ATTR *p_attr) {
  UINT16 len = SDP_DISC_ATTR_LEN(p_attr->attr_len_type);
  if (p_btuuid->len != len)
    return FALSE;
  if (len == LEN_UUID_16)
    return p_btuuid->uu.uuid16 == p_attr->attr_value.v.u16;
  if (len == LEN_UUID_32)
    return p_btuuid->uu.uuid32 == p_attr->attr_value.v.u32;
  if (len == LEN_UUID_128)
    return memcmp(p_btuuid->uu.uuid128, p_attr->attr_value.v.array, LEN_UUID_128) == 0;
  return FALSE;
}
