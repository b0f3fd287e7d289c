/* The local SDP database: records, their attributes and the record builders, the search that
 * the server runs over it, and the local Device Identification record. */
#include <string.h>

#include "stack/sdp/sdp_int.h"

// Records sit in creation order in a fixed array in sdp_cb.server_db, and each one holds an
// attribute table sorted by id plus a pad with the value bytes. The list builders write big-endian
// data elements into a work buffer, and sdp_add_seq_attr passes it to SDP_AddAttribute, which
// copies the value into the pad and is the one place where attributes are inserted. A record must
// exist before attributes can be added, since calls find it by handle. Creating, adding and
// deleting raise the shared changes counter, because slots and values can move. The Device
// Identification record is an ordinary record whose handle is also kept in di_primary_handle.
#define SDP_FIRST_RECORD_HANDLE 0x00010000

// Searches the used slots only. The result points into the array, so it must not be kept across
// SDP_DeleteRecord, which may move another record into that slot.
tSDP_RECORD *sdp_db_find_record(UINT32 handle) {
  tSDP_DB *p_db = &sdp_cb.server_db;
  for (UINT16 i = 0; i < p_db->num_records; i++) {
    if (p_db->record[i].record_handle == handle)
      return &p_db->record[i];
  }
  return NULL;
}

// Both ends of the range are included. As the table is sorted by id, the first hit is the lowest
// id in the range; passing the same id twice looks up exactly that attribute.
tSDP_ATTRIBUTE *sdp_db_find_attr_in_rec(tSDP_RECORD *p_rec, UINT16 start_attr, UINT16 end_attr) {
  for (UINT16 i = 0; i < p_rec->num_attributes; i++) {
    tSDP_ATTRIBUTE *p_attr = &p_rec->attribute[i];
    if (p_attr->id >= start_attr && p_attr->id <= end_attr)
      return p_attr;
  }
  return NULL;
}

/* Looks for a UUID in the contents of a sequence at the given nesting level. */
static BOOLEAN find_uuid_in_seq(UINT8 *p, UINT32 seq_len, UINT8 *p_uuid, UINT16 uuid_len,
                                int nest_level) {
  UINT8 *p_end = p + seq_len;
  while (p < p_end) {
    UINT8 type = *p++;
    UINT32 len;
    p = sdpu_get_len_from_type(p, p_end, type, &len);
    // An element whose length cannot be read ends the search of this sequence as no match, as
    // there is no way to find where the next element starts.
    if (p == NULL)
      return FALSE;
    if (SDP_DE_TYPE(type) == UUID_DESC_TYPE) {
      if (sdpu_compare_uuid_arrays(p, len, p_uuid, uuid_len))
        return TRUE;
    } else if (SDP_DE_TYPE(type) == DATA_ELE_SEQ_DESC_TYPE) {
      // The level starts at 0 for an attribute's own sequence. A sequence nested past the limit is
      // stepped over, not entered, which bounds the recursion.
      if (nest_level < SDP_MAX_SEARCH_NESTING &&
          find_uuid_in_seq(p, len, p_uuid, uuid_len, nest_level + 1))
        return TRUE;
    }
    // Steps over the whole element, including a nested sequence that was just searched without a
    // match.
    p += len;
  }
  return FALSE;
}

// The UUID may be anywhere in the record: as an attribute's direct value or inside a sequence, so
// a protocol or browse group UUID matches as well as a service class.
static BOOLEAN sdp_rec_has_uuid(tSDP_RECORD *p_rec, tUID_ENT *p_uid) {
  for (UINT16 i = 0; i < p_rec->num_attributes; i++) {
    tSDP_ATTRIBUTE *p_attr = &p_rec->attribute[i];
    if (p_attr->type == UUID_DESC_TYPE) {
      if (sdpu_compare_uuid_arrays(p_attr->value_ptr, p_attr->len, p_uid->value, p_uid->len))
        return TRUE;
    } else if (p_attr->type == DATA_ELE_SEQ_DESC_TYPE) {
      if (find_uuid_in_seq(p_attr->value_ptr, p_attr->len, p_uid->value, p_uid->len, 0))
        return TRUE;
    }
  }
  return FALSE;
}

// Returns the next record that holds all the UUIDs of p_seq. Pass NULL to start and the previous
// hit to go on. An empty UUID list matches whichever record comes next.
tSDP_RECORD *sdp_db_service_search(tSDP_RECORD *p_rec, tSDP_UUID_SEQ *p_seq) {
  tSDP_DB *p_db = &sdp_cb.server_db;
  UINT16 i = 0;
  if (p_rec != NULL) {
    // The pointer must lie inside the record array before the subtraction below can turn it into
    // an index.
    if (p_rec < &p_db->record[0] || p_rec >= &p_db->record[SDP_MAX_RECORDS])
      return NULL;
    // Goes on one slot after the previous hit: a hit in slot 2 resumes at slot 3. This relies on
    // no record having moved between the calls.
    i = (UINT16)(p_rec - &p_db->record[0] + 1);
  }
  for (; i < p_db->num_records; i++) {
    tSDP_RECORD *p = &p_db->record[i];
    BOOLEAN all = TRUE;
    for (UINT16 u = 0; all && u < p_seq->num_uids; u++)
      all = sdp_rec_has_uuid(p, &p_seq->uuid_entry[u]);
    if (all)
      return p;
  }
  return NULL;
}

// Returns the new handle, or 0 when the array is full. The new record already holds its own handle
// as its first attribute.
UINT32 SDP_CreateRecord(void) {
  tSDP_DB *p_db = &sdp_cb.server_db;
  if (p_db->num_records >= SDP_MAX_RECORDS) {
    SDP_TRACE_ERROR("SDP_CreateRecord fail, exceed maximum records:%d", SDP_MAX_RECORDS);
    return 0;
  }
  tSDP_RECORD *p_rec = &p_db->record[p_db->num_records];
  memset(p_rec, 0, sizeof(*p_rec));
  p_db->changes++;
  // One above the last record's handle. Deletion keeps the order, so the last handle is the
  // highest and the new one is unique. With 0x10000, 0x10001 and 0x10002 present, deleting the
  // middle one still gives 0x10003 next, while deleting the last one lets 0x10002 be used again.
  UINT32 handle = (p_db->num_records == 0) ? SDP_FIRST_RECORD_HANDLE
                                           : p_db->record[p_db->num_records - 1].record_handle + 1;
  // The count and the handle must be set before SDP_AddAttribute below, which looks the record up
  // among the used slots.
  p_db->num_records++;
  p_rec->record_handle = handle;
  UINT8 val[4];
  UINT8 *p = val;
  UINT32_TO_BE_STREAM(p, handle);
  SDP_AddAttribute(handle, ATTR_ID_SERVICE_RECORD_HDL, UINT_DESC_TYPE, 4, val);
  return handle;
}

/* Moves a record to another slot; its value pointers follow into the new slot's pad. */
static void sdp_move_record(tSDP_RECORD *p_dst, tSDP_RECORD *p_src) {
  // The copied pointers still aim at the source pad, which the next move may overwrite. The loop
  // gives each the same offset in the new pad: a value at offset 12 of the old pad is found at
  // offset 12 of the new one.
  memcpy(p_dst, p_src, sizeof(*p_dst));
  for (UINT16 i = 0; i < p_dst->num_attributes; i++) {
    if (p_dst->attribute[i].value_ptr != NULL)
      p_dst->attribute[i].value_ptr =
          p_dst->attr_pad + (p_dst->attribute[i].value_ptr - p_src->attr_pad);
  }
}

// Handle 0 deletes all records. An empty database gives TRUE for any handle; otherwise an unknown
// handle gives FALSE.
BOOLEAN SDP_DeleteRecord(UINT32 handle) {
  tSDP_DB *p_db = &sdp_cb.server_db;
  /* Later records move down a slot: a continuation under way must not go on over them. */
  p_db->changes++;
  if (handle == 0 || p_db->num_records == 0) {
    p_db->num_records = 0;
    p_db->di_primary_handle = 0;
    p_db->qlmr_di_registered = FALSE;
    return TRUE;
  }
  tSDP_RECORD *p_rec = sdp_db_find_record(handle);
  if (p_rec == NULL)
    return FALSE;
  UINT16 idx = (UINT16)(p_rec - &p_db->record[0]);
  // Runs upwards so that each record is copied out of its slot before the next one lands there. It
  // also keeps the handles ascending, which SDP_CreateRecord relies on.
  for (UINT16 i = idx; i + 1 < p_db->num_records; i++)
    sdp_move_record(&p_db->record[i], &p_db->record[i + 1]);
  p_db->num_records--;
  // With the primary handle forgotten, the next primary registration creates a new record.
  if (handle == p_db->di_primary_handle) {
    p_db->di_primary_handle = 0;
    p_db->qlmr_di_registered = FALSE;
  }
  return TRUE;
}

/* Removes one attribute: later values move down over its value, their pointers follow. */
static void sdp_remove_attr(tSDP_RECORD *p_rec, UINT16 index) {
  sdp_cb.server_db.changes++;
  tSDP_ATTRIBUTE *p_attr = &p_rec->attribute[index];
  UINT8 *p_val = p_attr->value_ptr;
  UINT32 len = p_attr->len;
  // An empty value takes no pad bytes and may share its address with the value stored after it, so
  // only its table entry goes.
  if (len > 0) {
    for (UINT16 i = 0; i < p_rec->num_attributes; i++) {
      // Values lie in the pad in the order they were added, not by id, so the whole table is
      // tested. Removing 2 bytes at offset 4 from a pad with 20 in use moves bytes 6 to 19 down to
      // 4, lowers the pointers above offset 4 by 2 and leaves 18 in use.
      if (p_rec->attribute[i].value_ptr != NULL && p_rec->attribute[i].value_ptr > p_val)
        p_rec->attribute[i].value_ptr -= len;
    }
    UINT8 *p_pad_end = p_rec->attr_pad + p_rec->free_pad_ptr;
    memmove(p_val, p_val + len, (size_t)(p_pad_end - (p_val + len)));
    p_rec->free_pad_ptr -= len;
  }
  for (UINT16 i = index; i + 1 < p_rec->num_attributes; i++)
    p_rec->attribute[i] = p_rec->attribute[i + 1];
  p_rec->num_attributes--;
}

BOOLEAN SDP_DeleteAttribute(UINT32 handle, UINT16 attr_id) {
  tSDP_RECORD *p_rec = sdp_db_find_record(handle);
  if (p_rec == NULL)
    return FALSE;
  SDP_TRACE_API("Deleting attr_id 0x%04x for handle 0x%x", attr_id, handle);
  for (UINT16 i = 0; i < p_rec->num_attributes; i++) {
    // An id occurs at most once in a record, since SDP_AddAttribute replaces an existing one, so
    // the search can stop after this removal.
    if (p_rec->attribute[i].id == attr_id) {
      sdp_remove_attr(p_rec, i);
      return TRUE;
    }
  }
  return FALSE;
}

/* Adds or replaces one attribute. Room is checked before anything changes, so a refused
 * value leaves the record exactly as it was, a replaced value included. */
BOOLEAN SDP_AddAttribute(UINT32 handle, UINT16 attr_id, UINT8 attr_type, UINT32 attr_len,
                         UINT8 *p_val) {
  tSDP_RECORD *p_rec = sdp_db_find_record(handle);
  if (p_rec == NULL)
    return FALSE;
  sdp_cb.server_db.changes++;

  // Signed and wider than the index, so that -1 can mean that the id is not in the record yet.
  INT32 same = -1;
  for (UINT16 i = 0; i < p_rec->num_attributes; i++) {
    if (p_rec->attribute[i].id == attr_id) {
      same = i;
      break;
    }
  }
  // A full table still accepts a replacement, which frees one entry before it takes one.
  if (same < 0 && p_rec->num_attributes >= SDP_MAX_REC_ATTR)
    return FALSE;

  /* Pad in use once the old value of the same id is gone. */
  UINT32 used = p_rec->free_pad_ptr;
  if (same >= 0)
    used -= p_rec->attribute[same].len;
  UINT32 store_len = attr_len;
  // A NULL value is refused even when its length is 0.
  BOOLEAN refused = (p_val == NULL);
  // Other types must leave at least one pad byte free, while text is cut to fill the pad exactly.
  // In a pad of 100 with 90 in use, a text of 20 is stored as 10 bytes, but a sequence of 10 is
  // refused. A cut sequence or number would no longer be a valid value; a URL is not cut either.
  if (!refused && attr_len > 0 && used + attr_len >= SDP_MAX_PAD_LEN) {
    if (attr_type == TEXT_STR_DESC_TYPE) {
      store_len = SDP_MAX_PAD_LEN - used;
      SDP_TRACE_WARNING("SDP_AddAttribute: attr_len:%d too long. truncate to (%d)", attr_len,
                        store_len);
    } else {
      refused = TRUE;
    }
  }
  if (refused) {
    SDP_TRACE_ERROR("SDP_AddAttribute fail, length exceed maximum: ID %d: attr_len:%d ", attr_id,
                    attr_len);
    return FALSE;
  }

  // The removal closes the gap in the pad, so the new value can go at the end. It also moves pad
  // bytes, so p_val must not point into this record's own pad.
  if (same >= 0)
    sdp_remove_attr(p_rec, (UINT16)same);
  // Finds the place that keeps the ids ascending, which range lookups depend on: adding 0x0004 to
  // 0x0000, 0x0001 and 0x0100 gives position 2. The entries from there on then move up, last one
  // first.
  UINT16 pos = 0;
  while (pos < p_rec->num_attributes && p_rec->attribute[pos].id < attr_id)
    pos++;
  for (UINT16 i = p_rec->num_attributes; i > pos; i--)
    p_rec->attribute[i] = p_rec->attribute[i - 1];
  tSDP_ATTRIBUTE *p_attr = &p_rec->attribute[pos];
  p_attr->id = attr_id;
  p_attr->type = attr_type;
  p_attr->len = store_len;
  p_attr->value_ptr = &p_rec->attr_pad[p_rec->free_pad_ptr];
  memcpy(p_attr->value_ptr, p_val, store_len);
  p_rec->free_pad_ptr += store_len;
  p_rec->num_attributes++;
  // Takes effect only once the record is registered as primary, because the handle is compared
  // with di_primary_handle. SDP_DeleteRecord clears the flag again.
  if (handle == sdp_cb.server_db.di_primary_handle && attr_id == ATTR_ID_EXT_VERSION)
    sdp_cb.server_db.qlmr_di_registered = TRUE;
  return TRUE;
}

// Logs the caller's message on failure. The buffer belongs to the caller until it is freed or
// handed to sdp_add_seq_attr.
static UINT8 *sdp_get_work_buf(UINT16 size, const char *p_err) {
  UINT8 *p_buf = (UINT8 *)GKI_getbuf(size);
  if (p_buf == NULL)
    SDP_TRACE_ERROR("%s", p_err);
  return p_buf;
}

// Takes over p_buf and frees it whether or not the attribute is accepted. The buffer holds only
// the contents of the sequence; the outer sequence is expressed by the attribute's type and
// length, so builders write no outer header.
static BOOLEAN sdp_add_seq_attr(UINT32 handle, UINT16 attr_id, UINT8 *p_buf, UINT8 *p_end) {
  BOOLEAN ok =
      SDP_AddAttribute(handle, attr_id, DATA_ELE_SEQ_DESC_TYPE, (UINT32)(p_end - p_buf), p_buf);
  GKI_freebuf(p_buf);
  return ok;
}

// Values are copied as they are, so the caller must supply multi-byte numbers in big-endian order.
// TRUE can also mean that a shortened list was stored.
BOOLEAN SDP_AddSequence(UINT32 handle, UINT16 attr_id, UINT16 num_elem, UINT8 type[], UINT8 len[],
                        UINT8 *p_val[]) {
  UINT8 *p_buf = sdp_get_work_buf(SDP_MAX_ATTR_FILTER_LEN, "SDP_AddSequence cannot get a buffer!");
  if (p_buf == NULL)
    return FALSE;
  UINT8 *p = p_buf;
  for (UINT16 i = 0; i < num_elem; i++) {
    /* An element that would take the value past 256 bytes is dropped before it is written. */
    BOOLEAN fixed = (len[i] == 1 || len[i] == 2 || len[i] == 4 || len[i] == 8 || len[i] == 16);
    // Sizes with their own size code need one header byte, others need a second for the length.
    // After 240 bytes, a 16-byte element would end at 257 and is dropped along with those after
    // it. As the first element, only one of 255 bytes is too long.
    if ((p - p_buf) + (fixed ? 1 : 2) + len[i] > 256) {
      if (i == 0) {
        SDP_TRACE_ERROR("SDP_AddSequence - too long(attribute is not added)!!");
        GKI_freebuf(p_buf);
        return FALSE;
      }
      SDP_TRACE_ERROR("SDP_AddSequence - too long, add %d elements of %d", i, num_elem);
      break;
    }
    // The header byte has the type in its high 5 bits and the size code in its low 3. A length of
    // 0 takes the default branch and is written as a header with a zero length byte.
    switch (len[i]) {
      case 1:
        UINT8_TO_BE_STREAM(p, (type[i] << 3) | SIZE_ONE_BYTE);
        break;
      case 2:
        UINT8_TO_BE_STREAM(p, (type[i] << 3) | SIZE_TWO_BYTES);
        break;
      case 4:
        UINT8_TO_BE_STREAM(p, (type[i] << 3) | SIZE_FOUR_BYTES);
        break;
      case 8:
        UINT8_TO_BE_STREAM(p, (type[i] << 3) | SIZE_EIGHT_BYTES);
        break;
      case 16:
        UINT8_TO_BE_STREAM(p, (type[i] << 3) | SIZE_SIXTEEN_BYTES);
        break;
      default:
        UINT8_TO_BE_STREAM(p, (type[i] << 3) | SIZE_IN_NEXT_BYTE);
        UINT8_TO_BE_STREAM(p, len[i]);
        break;
    }
    memcpy(p, p_val[i], len[i]);
    p += len[i];
  }
  return sdp_add_seq_attr(handle, attr_id, p_buf, p);
}

BOOLEAN SDP_AddUuidSequence(UINT32 handle, UINT16 attr_id, UINT16 num_uuids, UINT16 *p_uuids) {
  UINT8 *p_buf =
      sdp_get_work_buf(SDP_MAX_ATTR_FILTER_LEN, "SDP_AddUuidSequence cannot get a buffer!");
  if (p_buf == NULL)
    return FALSE;
  UINT8 *p = p_buf;
  for (UINT16 i = 0; i < num_uuids; i++) {
    UINT8_TO_BE_STREAM(p, (UUID_DESC_TYPE << 3) | SIZE_TWO_BYTES);
    UINT16_TO_BE_STREAM(p, p_uuids[i]);
    // Tested after writing, at 3 bytes per UUID: 84 UUIDs make 252 bytes and the loop goes on, the
    // 85th makes 255 and ends it. A longer list is cut, not refused.
    if (p - p_buf > 253) {
      SDP_TRACE_WARNING("SDP_AddUuidSequence - too long, add %d uuids of %d", i, num_uuids);
      break;
    }
  }
  return sdp_add_seq_attr(handle, attr_id, p_buf, p);
}

/* One protocol descriptor list; NULL when it would not fit before p_limit. */
static UINT8 *sdp_compose_proto_list(UINT8 *p, UINT8 *p_limit, UINT16 num_elem,
                                     tSDP_PROTOCOL_ELEM *p_elem_list) {
  for (UINT16 i = 0; i < num_elem; i++) {
    tSDP_PROTOCOL_ELEM *p_elem = &p_elem_list[i];
    // params has room for two entries, so a higher count would read past it.
    if (p_elem->num_params > 2)
      return NULL;
    BOOLEAN is_rfcomm = (p_elem->protocol_uuid == UUID_PROTOCOL_RFCOMM);
    // Contents of one descriptor: 3 bytes for the UUID, then 2 per RFCOMM parameter or 3 per
    // parameter of another protocol. L2CAP with one parameter gives 6 and RFCOMM with one gives 5;
    // with their 2-byte headers the pair takes 15 bytes.
    UINT8 len = (UINT8)(3 + p_elem->num_params * (is_rfcomm ? 2 : 3));
    if (p_limit - p < 2 + len)
      return NULL;
    UINT8_TO_BE_STREAM(p, (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_BYTE);
    UINT8_TO_BE_STREAM(p, len);
    UINT8_TO_BE_STREAM(p, (UUID_DESC_TYPE << 3) | SIZE_TWO_BYTES);
    UINT16_TO_BE_STREAM(p, p_elem->protocol_uuid);
    for (UINT16 j = 0; j < p_elem->num_params; j++) {
      // RFCOMM parameters are written in one byte, so they must be below 256; those of other
      // protocols take two.
      if (is_rfcomm) {
        UINT8_TO_BE_STREAM(p, (UINT_DESC_TYPE << 3) | SIZE_ONE_BYTE);
        UINT8_TO_BE_STREAM(p, p_elem->params[j]);
      } else {
        UINT8_TO_BE_STREAM(p, (UINT_DESC_TYPE << 3) | SIZE_TWO_BYTES);
        UINT16_TO_BE_STREAM(p, p_elem->params[j]);
      }
    }
  }
  return p;
}

BOOLEAN SDP_AddProtocolList(UINT32 handle, UINT16 num_elem, tSDP_PROTOCOL_ELEM *p_elem_list) {
  UINT8 *p_buf =
      sdp_get_work_buf(SDP_MAX_ATTR_FILTER_LEN, "SDP_AddProtocolList cannot get a buffer!");
  if (p_buf == NULL)
    return FALSE;
  UINT8 *p = sdp_compose_proto_list(p_buf, p_buf + SDP_MAX_ATTR_FILTER_LEN, num_elem, p_elem_list);
  // One descriptor that is refused drops the whole list, and the record is left unchanged. An
  // empty list is accepted and stored as an empty sequence.
  if (p == NULL) {
    GKI_freebuf(p_buf);
    return FALSE;
  }
  return sdp_add_seq_attr(handle, ATTR_ID_PROTOCOL_DESC_LIST, p_buf, p);
}

BOOLEAN SDP_AddAdditionProtoLists(UINT32 handle, UINT16 num_elem,
                                  tSDP_PROTO_LIST_ELEM *p_proto_list) {
  UINT8 *p_buf =
      sdp_get_work_buf(SDP_MAX_ATTR_FILTER_LEN, "SDP_AddAdditionProtoLists cannot get a buffer!");
  if (p_buf == NULL)
    return FALSE;
  UINT8 *p_limit = p_buf + SDP_MAX_ATTR_FILTER_LEN;
  UINT8 *p = p_buf;
  for (UINT16 i = 0; p != NULL && i < num_elem; i++) {
    // Room is needed for this list's own 2-byte header, and the count must stay within the
    // list_elem array.
    if (p_limit - p < 2 || p_proto_list[i].num_elems > SDP_MAX_LIST_ELEMS) {
      p = NULL;
      break;
    }
    // The length is known only after the descriptors are composed, so its place is remembered,
    // skipped and filled in afterwards.
    UINT8 *p_len = p + 1;
    UINT8_TO_BE_STREAM(p, (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_BYTE);
    p++;
    UINT8 *p_next =
        sdp_compose_proto_list(p, p_limit, p_proto_list[i].num_elems, p_proto_list[i].list_elem);
    // The length has to fit in its one byte. With at most 3 descriptors of at most 11 bytes each,
    // a list comes to 33; the test matters if those limits are raised.
    if (p_next == NULL || p_next - p > 255) {
      p = NULL;
      break;
    }
    *p_len = (UINT8)(p_next - p);
    p = p_next;
  }
  if (p == NULL) {
    GKI_freebuf(p_buf);
    return FALSE;
  }
  return sdp_add_seq_attr(handle, ATTR_ID_ADDITION_PROTO_DESC_LISTS, p_buf, p);
}

BOOLEAN SDP_AddProfileDescriptorList(UINT32 handle, UINT16 profile_uuid, UINT16 version) {
  UINT8 *p_buf = sdp_get_work_buf(SDP_MAX_SHORT_BUILD_LEN,
                                  "SDP_AddProfileDescriptorList cannot get a buffer!");
  if (p_buf == NULL)
    return FALSE;
  UINT8 *p = p_buf;
  UINT8_TO_BE_STREAM(p, (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_BYTE);
  // Counts the two elements that follow, 3 bytes each: the UUID and the version. A record holds
  // one such list, so a second call replaces the first profile.
  UINT8_TO_BE_STREAM(p, 6);
  UINT8_TO_BE_STREAM(p, (UUID_DESC_TYPE << 3) | SIZE_TWO_BYTES);
  UINT16_TO_BE_STREAM(p, profile_uuid);
  UINT8_TO_BE_STREAM(p, (UINT_DESC_TYPE << 3) | SIZE_TWO_BYTES);
  UINT16_TO_BE_STREAM(p, version);
  return sdp_add_seq_attr(handle, ATTR_ID_BT_PROFILE_DESC_LIST, p_buf, p);
}

BOOLEAN SDP_AddLanguageBaseAttrIDList(UINT32 handle, UINT16 lang, UINT16 char_enc, UINT16 base_id) {
  UINT8 *p_buf = sdp_get_work_buf(SDP_MAX_SHORT_BUILD_LEN,
                                  "SDP_AddLanguageBaseAttrIDList cannot get a buffer!");
  if (p_buf == NULL)
    return FALSE;
  UINT8 *p = p_buf;
  // The three numbers follow each other directly in the attribute's sequence, 9 bytes in all,
  // without a nested sequence around them.
  UINT8_TO_BE_STREAM(p, (UINT_DESC_TYPE << 3) | SIZE_TWO_BYTES);
  UINT16_TO_BE_STREAM(p, lang);
  UINT8_TO_BE_STREAM(p, (UINT_DESC_TYPE << 3) | SIZE_TWO_BYTES);
  UINT16_TO_BE_STREAM(p, char_enc);
  UINT8_TO_BE_STREAM(p, (UINT_DESC_TYPE << 3) | SIZE_TWO_BYTES);
  UINT16_TO_BE_STREAM(p, base_id);
  return sdp_add_seq_attr(handle, ATTR_ID_LANGUAGE_BASE_ATTR_ID_LIST, p_buf, p);
}

BOOLEAN SDP_AddServiceClassIdList(UINT32 handle, UINT16 num_services, UINT16 *p_service_uuids) {
  UINT8 *p_buf =
      sdp_get_work_buf(SDP_MAX_ATTR_FILTER_LEN, "SDP_AddServiceClassIdList cannot get a buffer!");
  if (p_buf == NULL)
    return FALSE;
  // A list that does not fit is refused whole, unlike in SDP_AddUuidSequence, which cuts it. The
  // product is computed in unsigned int, so the largest UINT16 count does not wrap.
  if (3u * num_services > SDP_MAX_ATTR_FILTER_LEN) {
    GKI_freebuf(p_buf);
    return FALSE;
  }
  UINT8 *p = p_buf;
  for (UINT16 i = 0; i < num_services; i++) {
    UINT8_TO_BE_STREAM(p, (UUID_DESC_TYPE << 3) | SIZE_TWO_BYTES);
    UINT16_TO_BE_STREAM(p, p_service_uuids[i]);
  }
  return sdp_add_seq_attr(handle, ATTR_ID_SERVICE_CLASS_ID_LIST, p_buf, p);
}

// Writes the record as one data element sequence. The result is -1 on failure, otherwise the
// offset in p_data, 0 or 1, at which the sequence starts. p_data_len gives the room on entry and
// the sequence's size, header included, on success.
INT32 SDP_ReadRecord(UINT32 handle, UINT8 *p_data, INT32 *p_data_len) {
  if (p_data == NULL || p_data_len == NULL)
    return -1;
  tSDP_RECORD *p_rec = sdp_db_find_record(handle);
  if (p_rec == NULL)
    return -1;
  INT32 room = *p_data_len;
  if (room < 3)
    return -1;
  // Leaves space for the longest header used here, a type byte and a two-byte length, as the final
  // length is not known yet.
  UINT8 *p = p_data + 3;
  for (UINT16 i = 0; i < p_rec->num_attributes; i++) {
    tSDP_ATTRIBUTE *p_attr = &p_rec->attribute[i];
    INT32 left = room - (INT32)(p - p_data);
    if (left < 0)
      left = 0;
    // Besides the value, 6 bytes are kept for the attribute id and the value's header. The first
    // attribute that does not fit ends the copy, so a small buffer yields the lower ids and still
    // counts as success.
    if (left < (INT32)p_attr->len + 6)
      break;
    p = sdpu_build_attrib_entry(p, p_attr);
  }
  INT32 n = (INT32)(p - p_data);
  // n includes the 3 reserved bytes. With n at 300 the header fills all three, the length field is
  // 297 and the result is 0. With n at 100 the 2-byte header starts at offset 1, the length field
  // is 97, the size is 99 and the result is 1.
  if (n > 255) {
    UINT8 *p_hdr = p_data;
    UINT8_TO_BE_STREAM(p_hdr, (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_WORD);
    UINT16_TO_BE_STREAM(p_hdr, n - 3);
    *p_data_len = n;
    return 0;
  }
  UINT8 *p_hdr = p_data + 1;
  UINT8_TO_BE_STREAM(p_hdr, (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_BYTE);
  UINT8_TO_BE_STREAM(p_hdr, n - 3);
  *p_data_len = n - 1;
  return 1;
}

/* Adds a DI string attribute when the string is not empty; the terminating zero is stored. */
static BOOLEAN sdp_add_di_string(UINT32 handle, UINT16 attr_id, UINT8 type, const char *p_str) {
  size_t n = strnlen(p_str, SDP_MAX_ATTR_LEN);
  if (n == 0)
    return TRUE;
  // No zero within the 256 bytes means the string is not terminated, and it is refused. The
  // longest accepted string has 255 characters and is stored as 256 bytes.
  if (n + 1 > SDP_MAX_ATTR_LEN)
    return FALSE;
  return SDP_AddAttribute(handle, attr_id, type, (UINT32)(n + 1), (UINT8 *)p_str);
}

static BOOLEAN sdp_add_di_u16(UINT32 handle, UINT16 attr_id, UINT16 value) {
  UINT8 val[2];
  UINT8 *p = val;
  UINT16_TO_BE_STREAM(p, value);
  return SDP_AddAttribute(handle, attr_id, UINT_DESC_TYPE, 2, val);
}

// Creates a record or updates the registered primary one, and returns its handle through p_handle.
// A record that is not primary gets a new handle on each call.
UINT16 SDP_SetLocalDiRecord(tSDP_DI_RECORD *p_device_info, UINT32 *p_handle) {
  if (p_handle == NULL)
    return SDP_ILLEGAL_PARAMETER;
  *p_handle = 0;
  if (p_device_info == NULL)
    return SDP_ILLEGAL_PARAMETER;

  tSDP_DB *p_db = &sdp_cb.server_db;
  UINT32 handle;
  if (p_device_info->primary_record && p_db->di_primary_handle != 0 &&
      sdp_db_find_record(p_db->di_primary_handle) != NULL) {
    handle = p_db->di_primary_handle;
  } else {
    handle = SDP_CreateRecord();
    if (handle == 0)
      return SDP_NO_RESOURCES;
  }
  *p_handle = handle;

  UINT16 service_class = UUID_SERVCLASS_PNP_INFORMATION;
  // Each later step runs only if the ones before it succeeded, so the first failure decides the
  // outcome.
  BOOLEAN ok = SDP_AddServiceClassIdList(handle, 1, &service_class);
  ok = ok && sdp_add_di_u16(handle, ATTR_ID_SPECIFICATION_ID, DI_SPECIFICATION_ID);
  ok = ok && sdp_add_di_string(handle, ATTR_ID_CLIENT_EXE_URL, URL_DESC_TYPE,
                               p_device_info->client_executable_url);
  ok = ok && sdp_add_di_string(handle, ATTR_ID_SERVICE_DESCRIPTION, TEXT_STR_DESC_TYPE,
                               p_device_info->service_description);
  ok = ok && sdp_add_di_string(handle, ATTR_ID_DOCUMENTATION_URL, URL_DESC_TYPE,
                               p_device_info->documentation_url);
  ok = ok && sdp_add_di_u16(handle, ATTR_ID_VENDOR_ID, p_device_info->vendor);
  ok = ok && sdp_add_di_u16(handle, ATTR_ID_PRODUCT_ID, p_device_info->product);
  ok = ok && sdp_add_di_u16(handle, ATTR_ID_PRODUCT_VERSION, p_device_info->version);
  UINT8 primary = p_device_info->primary_record ? TRUE : FALSE;
  ok = ok && SDP_AddAttribute(handle, ATTR_ID_PRIMARY_RECORD, BOOLEAN_DESC_TYPE, 1, &primary);
  ok = ok && sdp_add_di_u16(handle, ATTR_ID_VENDOR_ID_SOURCE, p_device_info->vendor_id_source);
  // A partly filled record is not kept. When the primary record was being updated, its earlier
  // registration goes with it, and SDP_DeleteRecord also clears di_primary_handle.
  if (!ok) {
    SDP_DeleteRecord(handle);
    return SDP_DI_REG_FAILED;
  }
  if (p_device_info->primary_record)
    p_db->di_primary_handle = handle;
  return SDP_SUCCESS;
}

// Reads a big-endian number: bytes 0x01 0x03 give 0x0103. An absent attribute or one shorter than
// 2 bytes reads as 0, which callers cannot tell from a stored 0.
static UINT16 sdp_attr_u16(tSDP_RECORD *p_rec, UINT16 attr_id) {
  tSDP_ATTRIBUTE *p_attr = sdp_db_find_attr_in_rec(p_rec, attr_id, attr_id);
  if (p_attr == NULL || p_attr->value_ptr == NULL || p_attr->len < 2)
    return 0;
  return (UINT16)((p_attr->value_ptr[0] << 8) | p_attr->value_ptr[1]);
}

// Leaves p_out untouched when the attribute is absent, so the caller must have cleared it. p_out
// must have room for SDP_MAX_ATTR_LEN characters.
static void sdp_attr_string(tSDP_RECORD *p_rec, UINT16 attr_id, char *p_out) {
  tSDP_ATTRIBUTE *p_attr = sdp_db_find_attr_in_rec(p_rec, attr_id, attr_id);
  if (p_attr == NULL || p_attr->value_ptr == NULL)
    return;
  // Copies at most 255 bytes so that the terminator fits in the 256-byte field. A value need not
  // bring its own zero, as attributes can also be set through SDP_AddAttribute.
  UINT32 n = p_attr->len < SDP_MAX_ATTR_LEN ? p_attr->len : SDP_MAX_ATTR_LEN - 1;
  memcpy(p_out, p_attr->value_ptr, n);
  p_out[n] = 0;
}

// A handle of 0 on entry asks for the primary record, and its handle is returned. Any existing
// record's handle is accepted; fields it lacks come back as zero or empty.
UINT16 SDP_GetLocalDiRecord(tSDP_DI_GET_RECORD *p_device_info, UINT32 *p_handle) {
  if (p_device_info == NULL || p_handle == NULL)
    return SDP_ILLEGAL_PARAMETER;
  if (*p_handle == 0)
    *p_handle = sdp_cb.server_db.di_primary_handle;
  tSDP_RECORD *p_rec = (*p_handle != 0) ? sdp_db_find_record(*p_handle) : NULL;
  if (p_rec == NULL) {
    *p_handle = 0;
    return SDP_NO_DI_RECORD_FOUND;
  }
  // Needed because the string and boolean reads below write nothing for an absent attribute.
  memset(p_device_info, 0, sizeof(*p_device_info));
  p_device_info->spec_id = sdp_attr_u16(p_rec, ATTR_ID_SPECIFICATION_ID);
  p_device_info->rec.vendor = sdp_attr_u16(p_rec, ATTR_ID_VENDOR_ID);
  p_device_info->rec.product = sdp_attr_u16(p_rec, ATTR_ID_PRODUCT_ID);
  p_device_info->rec.version = sdp_attr_u16(p_rec, ATTR_ID_PRODUCT_VERSION);
  p_device_info->rec.vendor_id_source = sdp_attr_u16(p_rec, ATTR_ID_VENDOR_ID_SOURCE);
  tSDP_ATTRIBUTE *p_attr =
      sdp_db_find_attr_in_rec(p_rec, ATTR_ID_PRIMARY_RECORD, ATTR_ID_PRIMARY_RECORD);
  if (p_attr != NULL && p_attr->value_ptr != NULL && p_attr->len >= 1)
    p_device_info->rec.primary_record = p_attr->value_ptr[0];
  sdp_attr_string(p_rec, ATTR_ID_CLIENT_EXE_URL, p_device_info->rec.client_executable_url);
  sdp_attr_string(p_rec, ATTR_ID_SERVICE_DESCRIPTION, p_device_info->rec.service_description);
  sdp_attr_string(p_rec, ATTR_ID_DOCUMENTATION_URL, p_device_info->rec.documentation_url);
  return SDP_SUCCESS;
}
