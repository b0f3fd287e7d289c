/* The SDP client: searches a peer's records over a channel of its own, either with one
 * ServiceSearchAttribute series or with ServiceSearch followed by one ServiceAttribute series
 * per handle, and parses every returned record into the caller's discovery database. */
#include <string.h>

#include "stack/btu/btu.h"
#include "stack/sdp/sdp_int.h"

/* Nodes carved from the caller's block keep pointer alignment. */
#define SDP_DISC_ALIGN (sizeof(void *))
// Rounds n up to a multiple of the pointer size, which must be a power of two for the mask to
// work. With 8-byte pointers, 13 becomes 20 & ~7 = 16, and 16 stays 16.
static UINT32 sdp_disc_round(UINT32 n) {
  return (n + SDP_DISC_ALIGN - 1) & ~(UINT32)(SDP_DISC_ALIGN - 1);
}

// Lays out the caller's block as a header followed by one free area that add_record and add_attr
// carve from the front. The block stays the caller's. Nodes are never freed one by one, so calling
// this again is how a database is emptied, and pointers into the old records are then stale.
BOOLEAN SDP_InitDiscoveryDb(tSDP_DISCOVERY_DB *p_db, UINT32 len, UINT16 num_uuid,
                            tBT_UUID *p_uuid_list, UINT16 num_attr, UINT16 *p_attr_list) {
  // The size test must come before mem_size is computed, because len is unsigned and a block
  // shorter than the header would wrap to a huge free size. A NULL list is accepted only when its
  // count is 0.
  if (p_db == NULL || sizeof(tSDP_DISCOVERY_DB) > len || num_uuid > SDP_MAX_UUID_FILTERS ||
      num_attr > SDP_MAX_ATTR_FILTERS || (num_uuid > 0 && p_uuid_list == NULL) ||
      (num_attr > 0 && p_attr_list == NULL)) {
    SDP_TRACE_ERROR(
        "SDP_InitDiscoveryDb Illegal param: p_db 0x%x, len %d, num_uuid %d, num_attr %d",
        (UINT32)(uintptr_t)p_db, len, num_uuid, num_attr);
    return FALSE;
  }
  // Clears the header as well as the node area, so raw_data and p_first_rec start out NULL. A
  // caller that wants the raw bytes has to set its raw buffer after this call.
  memset(p_db, 0, (size_t)len);
  p_db->mem_size = len - sizeof(tSDP_DISCOVERY_DB);
  p_db->mem_free = p_db->mem_size;
  // Nodes start right behind the header. The block itself has to be pointer-aligned, since later
  // steps only keep the alignment they start with.
  p_db->p_free_mem = (UINT8 *)(p_db + 1);
  for (UINT16 i = 0; i < num_uuid; i++)
    p_db->uuid_filters[i] = p_uuid_list[i];
  for (UINT16 i = 0; i < num_attr; i++)
    p_db->attr_filters[i] = p_attr_list[i];
  sdpu_sort_attr_list(num_attr, p_db);
  p_db->num_uuid_filters = num_uuid;
  p_db->num_attr_filters = num_attr;
  return TRUE;
}

// Opens the channel and records what to do with it; no request goes out from here. TRUE means only
// that the connection was started, and sdp_disc_connected sends the first request. The control
// block keeps p_db as a pointer and responses write through it, so the database must stay in place
// until the search has ended.
static BOOLEAN sdp_start_search(UINT8 *p_bd_addr, tSDP_DISCOVERY_DB *p_db, tSDP_DISC_CMPL_CB *p_cb,
                                BOOLEAN is_attr_search) {
  if (p_bd_addr == NULL || p_db == NULL)
    return FALSE;
  tCONN_CB *p_ccb = sdp_conn_originate(p_bd_addr);
  if (p_ccb == NULL)
    return FALSE;
  p_ccb->disc_state = SDP_DISC_WAIT_CONN;
  p_ccb->p_db = p_db;
  p_ccb->p_cb = p_cb;
  // Selects the request series in sdp_disc_connected: TRUE for the combined search, FALSE for
  // handles first and then attributes per handle.
  p_ccb->is_attr_search = is_attr_search;
  return TRUE;
}

BOOLEAN SDP_ServiceSearchRequest(UINT8 *p_bd_addr, tSDP_DISCOVERY_DB *p_db,
                                 tSDP_DISC_CMPL_CB *p_cb) {
  return sdp_start_search(p_bd_addr, p_db, p_cb, FALSE);
}

BOOLEAN SDP_ServiceSearchAttributeRequest(UINT8 *p_bd_addr, tSDP_DISCOVERY_DB *p_db,
                                          tSDP_DISC_CMPL_CB *p_cb) {
  return sdp_start_search(p_bd_addr, p_db, p_cb, TRUE);
}

// Finds the running search by its database pointer, so the caller must pass the same p_db it
// started with. Returns FALSE when no control block uses it.
BOOLEAN SDP_CancelServiceSearch(tSDP_DISCOVERY_DB *p_db) {
  tCONN_CB *p_ccb = sdpu_find_ccb_by_db(p_db);
  if (p_ccb == NULL)
    return FALSE;
  // The state has to change before the disconnect, as it makes sdp_disc_server_rsp drop responses
  // that still arrive while the channel closes, leaving the database as it is.
  p_ccb->disc_state = SDP_DISC_WAIT_CANCEL;
  sdp_disconnect(p_ccb, SDP_CANCEL);
  return TRUE;
}

// Prepares p_db with the PnP Information class as its only UUID filter and no attribute filter,
// then starts the handle-based search. Earlier contents of p_db are lost. SDP_SUCCESS says that
// the search has started, not that a record was found.
UINT16 SDP_DiDiscover(UINT8 *remote_device, tSDP_DISCOVERY_DB *p_db, UINT32 len,
                      tSDP_DISC_CMPL_CB *p_cb) {
  tBT_UUID uuid;
  memset(&uuid, 0, sizeof(uuid));
  uuid.len = LEN_UUID_16;
  uuid.uu.uuid16 = UUID_SERVCLASS_PNP_INFORMATION;
  if (!SDP_InitDiscoveryDb(p_db, len, 1, &uuid, 0, NULL))
    return SDP_DI_DISC_FAILED;
  if (!SDP_ServiceSearchRequest(remote_device, p_db, p_cb))
    return SDP_DI_DISC_FAILED;
  return SDP_SUCCESS;
}

/* Requests. */

static UINT8 *sdp_build_pattern(UINT8 *p, tSDP_DISCOVERY_DB *p_db) {
  // The length byte is remembered here and filled in last, once the elements are written. A 16-bit
  // UUID takes 3 bytes, a 32-bit one 5 and a 128-bit one 17, so two 16-bit UUIDs and one 128-bit
  // UUID give a length of 3 + 3 + 17 = 23.
  UINT8 *p_len = p + 1;
  UINT8_TO_BE_STREAM(p, (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_BYTE);
  p++;
  UINT8 *p_start = p;
  for (UINT16 i = 0; i < p_db->num_uuid_filters; i++) {
    tBT_UUID *p_uuid = &p_db->uuid_filters[i];
    if (p_uuid->len == LEN_UUID_16) {
      UINT8_TO_BE_STREAM(p, (UUID_DESC_TYPE << 3) | SIZE_TWO_BYTES);
      UINT16_TO_BE_STREAM(p, p_uuid->uu.uuid16);
    } else if (p_uuid->len == LEN_UUID_32) {
      UINT8_TO_BE_STREAM(p, (UUID_DESC_TYPE << 3) | SIZE_FOUR_BYTES);
      UINT32_TO_BE_STREAM(p, p_uuid->uu.uuid32);
    } else {
      // Any length other than 2 or 4 is sent as a full 128-bit UUID, copied without byte swapping,
      // so the filter must already hold it in wire order.
      UINT8_TO_BE_STREAM(p, (UUID_DESC_TYPE << 3) | SIZE_SIXTEEN_BYTES);
      memcpy(p, p_uuid->uu.uuid128, LEN_UUID_128);
      p += LEN_UUID_128;
    }
  }
  *p_len = (UINT8)(p - p_start);
  return p;
}

/* Builds and sends one request; the search ends with 0x0006 when no buffer is free. */
static void sdp_send_req(tCONN_CB *p_ccb, UINT8 pdu_id, UINT8 cont_len, UINT8 *p_cont) {
  // When no buffer is free the search is ended inside this function and nothing is returned to
  // tell the caller. Callers therefore make the request their last step and do not touch the
  // search afterwards.
  BT_HDR *p_buf = (BT_HDR *)GKI_getpoolbuf(SDP_POOL_ID);
  if (p_buf == NULL) {
    sdp_disconnect(p_ccb, SDP_NO_RESOURCES);
    return;
  }
  p_buf->offset = L2CAP_MIN_OFFSET;
  UINT8 *p_start = (UINT8 *)(p_buf + 1) + p_buf->offset;
  UINT8 *p = p_start;
  UINT8_TO_BE_STREAM(p, pdu_id);
  UINT16_TO_BE_STREAM(p, p_ccb->transaction_id);
  // Each request takes a new id, including the ones that only continue an earlier response.
  p_ccb->transaction_id++;
  // Leaves room for the parameter length, which is known only when the whole request has been
  // built.
  p += 2;
  tSDP_DISCOVERY_DB *p_db = p_ccb->p_db;
  if (pdu_id == SDP_PDU_SERVICE_SEARCH_REQ) {
    p = sdp_build_pattern(p, p_db);
    UINT16_TO_BE_STREAM(p, sdp_cb.max_recs_per_search);
  } else {
    if (pdu_id == SDP_PDU_SERVICE_SEARCH_ATTR_REQ) {
      p = sdp_build_pattern(p, p_db);
    } else {
      // The handle comes from cur_handle, so a continuation request names the same record as the
      // request before it as long as cur_handle has not moved.
      UINT32_TO_BE_STREAM(p, p_ccb->handles[p_ccb->cur_handle]);
    }
    UINT16_TO_BE_STREAM(p, sdp_cb.max_attr_list_size);
    p = sdpu_build_attrib_seq(p, p_db->attr_filters, p_db->num_attr_filters);
  }
  UINT8_TO_BE_STREAM(p, cont_len);
  // p_cont points into the response being processed, so the continuation state must be copied now.
  // It is sent back exactly as the peer gave it.
  if (cont_len > 0) {
    memcpy(p, p_cont, cont_len);
    p += cont_len;
  }
  // The length field sits after the one-byte PDU id and the two-byte transaction id. It counts
  // only what follows the 5-byte header: a request of 20 bytes in total carries 15 here.
  UINT8 *p_len = p_start + 3;
  UINT16_TO_BE_STREAM(p_len, (UINT16)(p - p_start - SDP_PDU_HDR_LEN));
  p_buf->len = (UINT16)(p - p_start);
  DispSdp(p_buf, FALSE, FALSE);
  L2CA_DataWrite(p_ccb->connection_id, p_buf);
  // Restarted for each request and stopped by sdp_disc_server_rsp, so it measures the wait for a
  // single response and not the length of the whole search.
  btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_SDP, SDP_INACT_TIMEOUT);
}

static void sdp_snd_service_search_req(tCONN_CB *p_ccb, UINT8 cont_len, UINT8 *p_cont) {
  sdp_send_req(p_ccb, SDP_PDU_SERVICE_SEARCH_REQ, cont_len, p_cont);
}

static void continue_service_search_attr(tCONN_CB *p_ccb, UINT8 cont_len, UINT8 *p_cont) {
  sdp_send_req(p_ccb, SDP_PDU_SERVICE_SEARCH_ATTR_REQ, cont_len, p_cont);
}

// Entered once the channel is ready. The state is set before the request is sent, because
// sdp_disc_server_rsp accepts a response only in the state that belongs to it.
void sdp_disc_connected(tCONN_CB *p_ccb) {
  if (p_ccb->is_attr_search) {
    p_ccb->disc_state = SDP_DISC_WAIT_SEARCH_ATTR;
    continue_service_search_attr(p_ccb, 0, NULL);
  } else {
    // Handles are accumulated over several ServiceSearch responses, so the count has to start at
    // 0.
    p_ccb->num_handles = 0;
    p_ccb->disc_state = SDP_DISC_WAIT_HANDLES;
    sdp_snd_service_search_req(p_ccb, 0, NULL);
  }
}

/* Storing records. */

static tSDP_DISC_REC *add_record(tSDP_DISCOVERY_DB *p_db, BD_ADDR p_bda) {
  UINT32 size = sdp_disc_round(sizeof(tSDP_DISC_REC));
  if (p_db->mem_free < size)
    return NULL;
  tSDP_DISC_REC *p_rec = (tSDP_DISC_REC *)p_db->p_free_mem;
  p_db->p_free_mem += size;
  p_db->mem_free -= size;
  p_rec->p_first_attr = NULL;
  p_rec->p_next_rec = NULL;
  p_rec->time_read = 0;
  memcpy(p_rec->remote_bd_addr, p_bda, BD_ADDR_LEN);
  tSDP_DISC_REC **pp = &p_db->p_first_rec;
  while (*pp != NULL)
    pp = &(*pp)->p_next_rec;
  *pp = p_rec;
  return p_rec;
}

/* A data element length that does not fit the received bytes: a 4-byte length ends the search
 * as a PDU of the wrong size, others as a record the database refuses. */
static void sdp_bad_len(UINT8 type_byte, UINT16 *p_err) {
  if (SDP_DE_SIZE(type_byte) == SIZE_IN_NEXT_LONG)
    *p_err = SDP_INVALID_PDU_SIZE;
}

/* Stores one value below p_parent (or as a top-level attribute of p_rec). in_addl: the value
 * lies inside an AdditionalProtocolDescriptorLists attribute, where an unsigned 0x0004 takes
 * the element after it as its child. Returns the position after the value (and that element),
 * or NULL when the database is full or the value runs past p_end (*p_err then says which). */
static UINT8 *add_attr(UINT8 *p, UINT8 *p_end, tSDP_DISCOVERY_DB *p_db, tSDP_DISC_REC *p_rec,
                       UINT16 attr_id, tSDP_DISC_ATTR *p_parent, UINT8 nest_level, BOOLEAN in_addl,
                       UINT16 *p_err) {
  if (p >= p_end)
    return NULL;
  UINT8 type_byte = *p++;
  UINT32 attr_len;
  p = sdpu_get_len_from_type(p, p_end, type_byte, &attr_len);
  if (p == NULL) {
    sdp_bad_len(type_byte, p_err);
    return NULL;
  }
  UINT8 type = SDP_DE_TYPE(type_byte);
  // The start of the next element is fixed before the value is read. The read macros move p, but
  // the position returned never depends on how much of the value was consumed.
  UINT8 *p_next = p + attr_len;

  // A UUID of another length is skipped without a node, and parsing goes on after it. Code that
  // reads the database relies on this: a stored UUID node has length 2, 4 or 16.
  if (type == UUID_DESC_TYPE && attr_len != LEN_UUID_16 && attr_len != LEN_UUID_32 &&
      attr_len != LEN_UUID_128) {
    SDP_TRACE_WARNING("SDP - bad len in UUID attr: %d", attr_len);
    return p_next;
  }
  if (type == BOOLEAN_DESC_TYPE && attr_len != 1) {
    SDP_TRACE_WARNING("SDP - bad len in boolean attr: %d", attr_len);
    return p_next;
  }
  BOOLEAN is_seq = (type == DATA_ELE_SEQ_DESC_TYPE || type == DATA_ELE_ALT_DESC_TYPE);
  // Top-level attributes have level 0. A sequence at the limit is skipped as a whole, contents
  // included, which bounds the recursion however deeply the peer nests its data.
  if (is_seq && nest_level >= SDP_MAX_ATTR_NESTING) {
    SDP_TRACE_ERROR("SDP - attr nesting too deep");
    return p_next;
  }

  // The node itself already has room for 4 value bytes, so only the excess is added: a 10-byte
  // string needs 6 more bytes before rounding. A sequence needs none, as its children become nodes
  // of their own.
  UINT32 total = sizeof(tSDP_DISC_ATTR);
  if (!is_seq && attr_len > 4)
    total += attr_len - 4;
  total = sdp_disc_round(total);
  if (p_db->mem_free < total)
    return NULL;
  tSDP_DISC_ATTR *p_attr = (tSDP_DISC_ATTR *)p_db->p_free_mem;
  p_db->p_free_mem += total;
  p_db->mem_free -= total;
  p_attr->p_next_attr = NULL;
  p_attr->attr_id = attr_id;
  // Type and length share 16 bits: the type in the top 4, the length in the low 12. A 5-byte
  // string of type 4 is stored as 0x4005. The value copies below apply the same 0x0FFF mask, so
  // the bytes copied agree with the stored length.
  p_attr->attr_len_type = (UINT16)((type << 12) | (attr_len & 0x0FFF));
  p_attr->attr_value.v.u32 = 0;

  switch (type) {
    case UINT_DESC_TYPE:
    case TWO_COMP_INT_DESC_TYPE:
      if (attr_len == 1) {
        p_attr->attr_value.v.u8 = *p;
      } else if (attr_len == 2) {
        BE_STREAM_TO_UINT16(p_attr->attr_value.v.u16, p);
        if (in_addl && p_attr->attr_value.v.u16 == ATTR_ID_PROTOCOL_DESC_LIST && p_next < p_end) {
          // The child pointer shares its storage with the number just read, so the number is
          // replaced by the link. The recursive call passes FALSE for in_addl, so the element
          // taken as a child does not start further pairs inside itself.
          p_attr->attr_value.v.p_sub_attr = NULL;
          p_next = add_attr(p_next, p_end, p_db, p_rec, ATTR_ID_PROTOCOL_DESC_LIST, p_attr,
                            (UINT8)(nest_level + 1), FALSE, p_err);
          if (p_next == NULL)
            return NULL;
        }
      } else if (attr_len == 4) {
        BE_STREAM_TO_UINT32(p_attr->attr_value.v.u32, p);
      } else if (attr_len > 0) {
        memcpy(p_attr->attr_value.v.array, p, attr_len & 0x0FFF);
      }
      break;
    // UUIDs are stored in their shortest form so that later lookups by 16-bit value match however
    // the peer encoded them. A 32-bit 0x0000110B is kept as 16-bit 0x110B, while 0x12345678 stays
    // 32-bit.
    case UUID_DESC_TYPE:
      if (attr_len == LEN_UUID_16) {
        BE_STREAM_TO_UINT16(p_attr->attr_value.v.u16, p);
      } else if (attr_len == LEN_UUID_32) {
        UINT32 v;
        BE_STREAM_TO_UINT32(v, p);
        if (v < 0x10000) {
          p_attr->attr_len_type = (UINT16)((UUID_DESC_TYPE << 12) | LEN_UUID_16);
          p_attr->attr_value.v.u16 = (UINT16)v;
        } else {
          p_attr->attr_value.v.u32 = v;
        }
      } else if (sdpu_is_base_uuid(p)) {
        // In a UUID built on the Bluetooth base, the first four bytes hold the short value. If the
        // first two are zero, bytes 2 and 3 are the 16-bit UUID; otherwise all four form a 32-bit
        // one.
        if (p[0] == 0 && p[1] == 0) {
          p_attr->attr_len_type = (UINT16)((UUID_DESC_TYPE << 12) | LEN_UUID_16);
          p += 2;
          BE_STREAM_TO_UINT16(p_attr->attr_value.v.u16, p);
        } else {
          p_attr->attr_len_type = (UINT16)((UUID_DESC_TYPE << 12) | LEN_UUID_32);
          BE_STREAM_TO_UINT32(p_attr->attr_value.v.u32, p);
        }
      } else {
        memcpy(p_attr->attr_value.v.array, p, LEN_UUID_128);
      }
      break;
    case TEXT_STR_DESC_TYPE:
    case URL_DESC_TYPE:
      memcpy(p_attr->attr_value.v.array, p, attr_len & 0x0FFF);
      break;
    case BOOLEAN_DESC_TYPE:
      p_attr->attr_value.v.u8 = *p;
      break;
    case DATA_ELE_SEQ_DESC_TYPE:
    case DATA_ELE_ALT_DESC_TYPE:
      p_attr->attr_value.v.p_sub_attr = NULL;
      // The flag is switched on by the top-level attribute and then handed down to every sequence
      // below it. Nested elements carry attribute id 0, so they could not find this out for
      // themselves.
      in_addl = in_addl || (p_parent == NULL && attr_id == ATTR_ID_ADDITION_PROTO_DESC_LISTS);
      while (p < p_next) {
        // Children are parsed against the end of this sequence, not the end of the record, and
        // each one links itself below p_attr.
        p = add_attr(p, p_next, p_db, p_rec, 0, p_attr, (UINT8)(nest_level + 1), in_addl, p_err);
        if (p == NULL)
          return NULL;
      }
      break;
    // Other types, such as nil, still get a node, with its value left at 0.
    default:
      break;
  }

  // The node is linked only after its value and children are complete. When a child fails, the
  // function returns earlier and the unfinished subtree never becomes reachable, though its memory
  // stays used.
  tSDP_DISC_ATTR **pp =
      (p_parent == NULL) ? &p_rec->p_first_attr : &p_parent->attr_value.v.p_sub_attr;
  while (*pp != NULL)
    pp = &(*pp)->p_next_attr;
  *pp = p_attr;
  return p_next;
}

/* Parses one record's attribute list. Returns the position after it, or NULL with the result
 * the search ends with in *p_err. */
static UINT8 *save_attr_seq(tCONN_CB *p_ccb, UINT8 *p, UINT8 *p_msg_end, UINT16 *p_err) {
  *p_err = SDP_DB_FULL;
  if (p >= p_msg_end)
    return NULL;
  // The list must be one data element sequence holding pairs of attribute id and value. A
  // different type ends the search with the default result set above.
  UINT8 type = *p++;
  if (SDP_DE_TYPE(type) != DATA_ELE_SEQ_DESC_TYPE) {
    SDP_TRACE_WARNING("SDP - Wrong type: 0x%02x in attr_rsp", type);
    return NULL;
  }
  UINT32 seq_len;
  UINT8 *p_val = sdpu_get_len_from_type(p, p_msg_end, type, &seq_len);
  if (p_val == NULL) {
    SDP_TRACE_WARNING("SDP - Bad len in attr_rsp %d", (int)(p_msg_end - p));
    sdp_bad_len(type, p_err);
    return NULL;
  }
  p = p_val;
  UINT8 *p_seq_end = p + seq_len;
  tSDP_DISC_REC *p_rec = add_record(p_ccb->p_db, p_ccb->device_address);
  if (p_rec == NULL) {
    SDP_TRACE_WARNING("SDP - DB full add_record");
    return NULL;
  }
  while (p < p_seq_end) {
    type = *p++;
    UINT32 id_len;
    p = sdpu_get_len_from_type(p, p_seq_end, type, &id_len);
    // An attribute id must be an unsigned 16-bit integer, so comparing the whole header byte
    // checks both type and size. Only a failed length lookup may change *p_err; a wrong type keeps
    // the default result.
    if (p == NULL || type != ((UINT_DESC_TYPE << 3) | SIZE_TWO_BYTES)) {
      SDP_TRACE_WARNING("SDP - Bad type: 0x%02x or len: %d in attr_rsp", type, id_len);
      if (p == NULL)
        sdp_bad_len(type, p_err);
      return NULL;
    }
    UINT16 attr_id;
    BE_STREAM_TO_UINT16(attr_id, p);
    // The value is stored as a top-level attribute: no parent, level 0. It ends at p_seq_end, so
    // it is not meant to reach into the next record's list.
    p = add_attr(p, p_seq_end, p_ccb->p_db, p_rec, attr_id, NULL, 0, FALSE, p_err);
    if (p == NULL) {
      SDP_TRACE_WARNING("SDP - DB full add_attr");
      return NULL;
    }
  }
  return p_seq_end;
}

/* Responses. */

static void process_service_search_rsp(tCONN_CB *p_ccb, UINT8 *p, UINT8 *p_end) {
  if (p_end - p < 4) {
    sdp_disconnect(p_ccb, SDP_INVALID_PDU_SIZE);
    return;
  }
  p += 2; /* TotalServiceRecordCount is not used */
  UINT16 cur;
  BE_STREAM_TO_UINT16(cur, p);
  // The handles take 4 bytes each and one continuation length byte must follow, so 3 handles need
  // at least 13 bytes. This also covers the read of cont_len after the loop.
  if ((UINT32)cur * 4 + 1 > (UINT32)(p_end - p)) {
    sdp_disconnect(p_ccb, SDP_INVALID_PDU_SIZE);
    return;
  }
  UINT16 orig = p_ccb->num_handles;
  UINT32 num = (UINT32)orig + cur;
  // Tests the sum, so an empty response ends the search with no match only if earlier responses
  // brought no handles either.
  if (num == 0) {
    SDP_TRACE_WARNING("SDP - Rcvd ServiceSearchRsp, no matches");
    sdp_disconnect(p_ccb, SDP_NO_RECS_MATCH);
    return;
  }
  // Handles beyond the limit are dropped. With a limit of 21, 15 handles already held and 10
  // arriving, the count becomes 21: the first 6 are stored and the other 4 are only stepped over,
  // so that p still reaches the continuation length.
  if (num > sdp_cb.max_recs_per_search)
    num = sdp_cb.max_recs_per_search;
  p_ccb->num_handles = (UINT16)num;
  for (UINT16 i = 0; i < cur; i++) {
    // The read macro expands to a complete statement. A semicolon after it would end the if and
    // leave the else without a partner.
    if (orig + i < p_ccb->num_handles)
      BE_STREAM_TO_UINT32(p_ccb->handles[orig + i], p)
    else
      p += 4;
  }
  UINT8 cont_len = *p++;
  if (cont_len > SDP_MAX_CONTINUATION_LEN) {
    sdp_disconnect(p_ccb, SDP_INVALID_CONT_STATE);
    return;
  }
  if (cont_len > p_end - p) {
    sdp_disconnect(p_ccb, SDP_INVALID_PDU_SIZE);
    return;
  }
  // A non-zero continuation length means the peer has more handles. The state stays
  // SDP_DISC_WAIT_HANDLES and the next response adds to the same array.
  if (cont_len != 0) {
    sdp_snd_service_search_req(p_ccb, cont_len, p);
    return;
  }
  p_ccb->disc_state = SDP_DISC_WAIT_ATTR;
  p_ccb->cur_handle = 0;
  sdp_send_req(p_ccb, SDP_PDU_SERVICE_ATTR_REQ, 0, NULL);
}

/* Appends one piece of an attribute list to the reassembly buffer. Returns TRUE with the
 * continuation state when the piece was taken; FALSE after ending the search. */
static BOOLEAN sdp_take_piece(tCONN_CB *p_ccb, UINT8 *p, UINT8 *p_end, UINT8 *p_cont_len,
                              UINT8 **pp_cont) {
  if (p_end - p < 2) {
    sdp_disconnect(p_ccb, SDP_INVALID_PDU_SIZE);
    return FALSE;
  }
  UINT16 n;
  BE_STREAM_TO_UINT16(n, p);
  // The piece must be followed by its continuation length byte: a count of 50 needs 51 more bytes.
  if ((UINT32)n + 1 > (UINT32)(p_end - p)) {
    sdp_disconnect(p_ccb, SDP_INVALID_PDU_SIZE);
    return FALSE;
  }
  /* A reassembled list may be as large as the caller's database (what it can hold), never
   * below SDP_MAX_LIST_BYTE_COUNT, and no larger than the largest buffer. */
  UINT32 bound = p_ccb->p_db != NULL ? p_ccb->p_db->mem_size : 0;
  // The bound is worked out again for every piece, while the buffer is allocated with the value
  // from the first. The two agree only as long as the database's mem_size does not change during a
  // search.
  if (bound < SDP_MAX_LIST_BYTE_COUNT)
    bound = SDP_MAX_LIST_BYTE_COUNT;
  if (bound > GKI_MAX_BUF_SIZE)
    bound = GKI_MAX_BUF_SIZE;
  if ((UINT32)p_ccb->list_len + n > bound) {
    sdp_disconnect(p_ccb, SDP_INVALID_PDU_SIZE);
    return FALSE;
  }
  // Allocated once at full size, so later pieces are appended without moving the earlier ones. The
  // buffer is kept for the following handles.
  if (p_ccb->rsp_list == NULL) {
    p_ccb->rsp_list = (UINT8 *)GKI_getbuf((UINT16)bound);
    if (p_ccb->rsp_list == NULL) {
      SDP_TRACE_ERROR("SDP - no gki buf to save rsp");
      sdp_disconnect(p_ccb, SDP_NO_RESOURCES);
      return FALSE;
    }
  }
  memcpy(p_ccb->rsp_list + p_ccb->list_len, p, n);
  p_ccb->list_len = (UINT16)(p_ccb->list_len + n);
  p += n;
  UINT8 cont_len = *p++;
  if (cont_len > SDP_MAX_CONTINUATION_LEN) {
    sdp_disconnect(p_ccb, SDP_INVALID_CONT_STATE);
    return FALSE;
  }
  if (cont_len > p_end - p) {
    sdp_disconnect(p_ccb, SDP_INVALID_PDU_SIZE);
    return FALSE;
  }
  *p_cont_len = cont_len;
  *pp_cont = p;
  return TRUE;
}

// Keeps a copy of the received bytes if the caller has supplied a raw buffer. What does not fit is
// cut off silently and does not fail the search: with 100 bytes of room, a 150-byte list leaves
// its first 100 bytes. Later lists are appended behind earlier ones.
static void sdp_copy_raw(tSDP_DISCOVERY_DB *p_db, UINT8 *p, UINT32 len) {
  if (p_db->raw_data == NULL || p_db->raw_used >= p_db->raw_size)
    return;
  UINT32 room = p_db->raw_size - p_db->raw_used;
  UINT32 n = len < room ? len : room;
  memcpy(p_db->raw_data + p_db->raw_used, p, n);
  p_db->raw_used += n;
}

// Handles one response for the current handle. The record is parsed only when its list is
// complete, because a piece may end in the middle of an element.
static void process_service_attr_rsp(tCONN_CB *p_ccb, UINT8 *p, UINT8 *p_end, BOOLEAN several) {
  UINT8 cont_len;
  UINT8 *p_cont;
  if (!sdp_take_piece(p_ccb, p, p_end, &cont_len, &p_cont))
    return;
  if (cont_len != 0) {
    // cur_handle has not moved yet, so this asks for the rest of the same record.
    sdp_send_req(p_ccb, SDP_PDU_SERVICE_ATTR_REQ, cont_len, p_cont);
    return;
  }
  if (several)
    DispSdpFullList(p_ccb->rsp_list, p_ccb->list_len, TRUE);
  SDP_TRACE_WARNING("process_service_attr_rsp");
  sdp_copy_raw(p_ccb->p_db, p_ccb->rsp_list, p_ccb->list_len);
  UINT16 err;
  if (save_attr_seq(p_ccb, p_ccb->rsp_list, p_ccb->rsp_list + p_ccb->list_len, &err) == NULL) {
    sdp_disconnect(p_ccb, err);
    return;
  }
  // Emptying the list before the next request makes the next record overwrite this one in the
  // buffer. It also makes sdp_disc_server_rsp treat the next response as a first piece.
  p_ccb->list_len = 0;
  p_ccb->cur_handle++;
  if (p_ccb->cur_handle >= p_ccb->num_handles) {
    sdp_disconnect(p_ccb, SDP_SUCCESS);
    return;
  }
  sdp_send_req(p_ccb, SDP_PDU_SERVICE_ATTR_REQ, 0, NULL);
}

// Collects the single list that holds the records of all matches, then parses it in one go. Here
// the records are nested in an outer sequence, which is checked and removed first.
static void process_service_search_attr_rsp(tCONN_CB *p_ccb, UINT8 *p, UINT8 *p_end,
                                            BOOLEAN several) {
  UINT8 cont_len;
  UINT8 *p_cont;
  if (!sdp_take_piece(p_ccb, p, p_end, &cont_len, &p_cont))
    return;
  if (cont_len != 0) {
    continue_service_search_attr(p_ccb, cont_len, p_cont);
    return;
  }
  if (several)
    DispSdpFullList(p_ccb->rsp_list, p_ccb->list_len, TRUE);
  SDP_TRACE_WARNING("process_service_search_attr_rsp");

  UINT8 *p_list = p_ccb->rsp_list;
  UINT8 *p_list_end = p_list + p_ccb->list_len;
  if (p_ccb->list_len == 0 || SDP_DE_TYPE(p_list[0]) != DATA_ELE_SEQ_DESC_TYPE) {
    SDP_TRACE_WARNING("SDP - Wrong type: 0x%02x in attr_rsp", p_ccb->list_len ? p_list[0] : 0);
    sdp_disconnect(p_ccb, SDP_GENERIC_ERROR);
    return;
  }
  UINT8 type = *p_list++;
  UINT32 seq_len;
  p_list = sdpu_get_len_from_type(p_list, p_list_end, type, &seq_len);
  // The outer sequence must fill the reassembled bytes exactly. With 100 bytes collected and a
  // 2-byte header, its length has to be 98.
  if (p_list == NULL || p_list + seq_len != p_list_end) {
    UINT16 err = SDP_INVALID_CONT_STATE;
    if (p_list == NULL)
      sdp_bad_len(type, &err);
    sdp_disconnect(p_ccb, err);
    return;
  }
  sdp_copy_raw(p_ccb->p_db, p_list, seq_len);
  // Each pass stores one record and moves to the next. An empty outer sequence skips the loop and
  // ends with SDP_SUCCESS and no new records, unlike the handle search, which reports
  // SDP_NO_RECS_MATCH. Records stored before a failure stay in the database.
  while (p_list < p_list_end) {
    UINT16 err;
    p_list = save_attr_seq(p_ccb, p_list, p_list_end, &err);
    if (p_list == NULL) {
      sdp_disconnect(p_ccb, err);
      return;
    }
  }
  sdp_disconnect(p_ccb, SDP_SUCCESS);
}

// Entry point for each message received during a search. It checks the common header, then hands
// the parameters to the function for the current state; those functions either send the next
// request or end the search.
void sdp_disc_server_rsp(tCONN_CB *p_ccb, BT_HDR *p_msg) {
  UINT8 *p = (UINT8 *)(p_msg + 1) + p_msg->offset;
  UINT8 *p_end = p + p_msg->len;
  /* A cancelled search waits for its channel to close. */
  if (p_ccb->disc_state == SDP_DISC_WAIT_CANCEL)
    return;
  // Bytes already collected mean that this message continues a list. It must be read before the
  // message is processed, since that changes list_len; it is used for the protocol display.
  BOOLEAN is_segment = p_ccb->list_len > 0;
  DispSdp(p_msg, TRUE, is_segment);
  btu_stop_timer(&p_ccb->timer_entry);

  if (p_msg->len < SDP_PDU_HDR_LEN) {
    sdp_disconnect(p_ccb, SDP_INVALID_PDU_SIZE);
    return;
  }
  UINT8 rsp_pdu;
  UINT16 param_len;
  BE_STREAM_TO_UINT8(rsp_pdu, p);
  p += 2; /* the transaction id is not compared with the request's */
  BE_STREAM_TO_UINT16(param_len, p);
  if (param_len > p_end - p) {
    sdp_disconnect(p_ccb, SDP_INVALID_PDU_SIZE);
    return;
  }
  // Parsing stops at the length the PDU declares. Bytes after that are ignored.
  p_end = p + param_len;

  // The PDU type and the state must both fit. A valid response of the wrong kind ends the search
  // with SDP_GENERIC_ERROR.
  if (rsp_pdu == SDP_PDU_SERVICE_SEARCH_RSP && p_ccb->disc_state == SDP_DISC_WAIT_HANDLES) {
    process_service_search_rsp(p_ccb, p, p_end);
  } else if (rsp_pdu == SDP_PDU_SERVICE_ATTR_RSP && p_ccb->disc_state == SDP_DISC_WAIT_ATTR) {
    process_service_attr_rsp(p_ccb, p, p_end, is_segment);
  } else if (rsp_pdu == SDP_PDU_SERVICE_SEARCH_ATTR_RSP &&
             p_ccb->disc_state == SDP_DISC_WAIT_SEARCH_ATTR) {
    process_service_search_attr_rsp(p_ccb, p, p_end, is_segment);
  } else {
    SDP_TRACE_WARNING("SDP - Unexp. PDU: %d in state: %d", rsp_pdu, p_ccb->disc_state);
    sdp_disconnect(p_ccb, SDP_GENERIC_ERROR);
  }
}

/* Reading the discovery database. */

static BOOLEAN sdp_is_uuid16(tSDP_DISC_ATTR *p_attr) {
  return SDP_DISC_ATTR_TYPE(p_attr->attr_len_type) == UUID_DESC_TYPE &&
         SDP_DISC_ATTR_LEN(p_attr->attr_len_type) == LEN_UUID_16;
}

static BOOLEAN sdp_is_seq(tSDP_DISC_ATTR *p_attr) {
  return SDP_DISC_ATTR_TYPE(p_attr->attr_len_type) == DATA_ELE_SEQ_DESC_TYPE;
}

/* Does a UUID node offer the wanted service? top: an element right inside the service class
 * list (where service 0 takes a UUID of any length). */
typedef BOOLEAN(tSDP_SERVICE_MATCH)(tSDP_DISC_ATTR *p_attr, const void *p_want, BOOLEAN top);

static BOOLEAN sdp_match_uuid16(tSDP_DISC_ATTR *p_attr, const void *p_want, BOOLEAN top) {
  UINT16 service_uuid = *(const UINT16 *)p_want;
  if (SDP_DISC_ATTR_TYPE(p_attr->attr_len_type) != UUID_DESC_TYPE)
    return FALSE;
  // Service 0 is a wildcard. Directly in the class list it accepts any UUID; in a nested sequence
  // or as ServiceID it accepts only one stored with 16 bits.
  if (service_uuid == 0 && top)
    return TRUE;
  return sdp_is_uuid16(p_attr) && (service_uuid == 0 || p_attr->attr_value.v.u16 == service_uuid);
}

static BOOLEAN sdp_match_bt_uuid(tSDP_DISC_ATTR *p_attr, const void *p_want, BOOLEAN top) {
  return SDP_DISC_ATTR_TYPE(p_attr->attr_len_type) == UUID_DESC_TYPE &&
         sdpu_compare_uuid_with_attr((tBT_UUID *)p_want, p_attr);
}

/* The next record after p_start_rec whose service class list (first 0x0001 holding a
 * sequence; with nested, also sequences inside it) or ServiceID offers the service. */
static tSDP_DISC_REC *sdp_find_service(tSDP_DISCOVERY_DB *p_db, tSDP_DISC_REC *p_start_rec,
                                       tSDP_SERVICE_MATCH *match, const void *p_want,
                                       BOOLEAN nested) {
  if (p_db == NULL)
    return NULL;
  // The search starts behind p_start_rec, so passing back the last result walks through all
  // matches. NULL starts at the first record.
  tSDP_DISC_REC *p_rec = (p_start_rec == NULL) ? p_db->p_first_rec : p_start_rec->p_next_rec;
  for (; p_rec != NULL; p_rec = p_rec->p_next_rec) {
    for (tSDP_DISC_ATTR *p_attr = p_rec->p_first_attr; p_attr != NULL;
         p_attr = p_attr->p_next_attr) {
      if (p_attr->attr_id == ATTR_ID_SERVICE_CLASS_ID_LIST && sdp_is_seq(p_attr)) {
        for (tSDP_DISC_ATTR *p_s = p_attr->attr_value.v.p_sub_attr; p_s != NULL;
             p_s = p_s->p_next_attr) {
          if (match(p_s, p_want, TRUE))
            return p_rec;
          if (!nested || !sdp_is_seq(p_s))
            continue;
          for (tSDP_DISC_ATTR *p_ss = p_s->attr_value.v.p_sub_attr; p_ss != NULL;
               p_ss = p_ss->p_next_attr)
            if (match(p_ss, p_want, FALSE))
              return p_rec;
        }
        // The first class list that is a sequence decides for the record. Attributes after it, a
        // ServiceID among them, are not looked at; a ServiceID stored before it has already been
        // tested.
        break;
      }
      if (p_attr->attr_id == ATTR_ID_SERVICE_ID && match(p_attr, p_want, FALSE))
        return p_rec;
    }
  }
  return NULL;
}

// Matches on the stored 16-bit form, so services the peer sent as 32-bit or base 128-bit UUIDs are
// found too once add_attr has shortened them. Passing 0 finds the next record with a suitable UUID
// of any value.
tSDP_DISC_REC *SDP_FindServiceInDb(tSDP_DISCOVERY_DB *p_db, UINT16 service_uuid,
                                   tSDP_DISC_REC *p_start_rec) {
  return sdp_find_service(p_db, p_start_rec, sdp_match_uuid16, &service_uuid, TRUE);
}

tSDP_DISC_REC *SDP_FindServiceUUIDInDb(tSDP_DISCOVERY_DB *p_db, tBT_UUID *p_uuid,
                                       tSDP_DISC_REC *p_start_rec) {
  if (p_uuid == NULL)
    return NULL;
  return sdp_find_service(p_db, p_start_rec, sdp_match_bt_uuid, p_uuid, FALSE);
}

// Looks at top-level attributes only and returns the first with this id. The result points into
// the database and is valid only as long as that memory is.
tSDP_DISC_ATTR *SDP_FindAttributeInRec(tSDP_DISC_REC *p_rec, UINT16 attr_id) {
  if (p_rec == NULL)
    return NULL;
  for (tSDP_DISC_ATTR *p_attr = p_rec->p_first_attr; p_attr != NULL; p_attr = p_attr->p_next_attr)
    if (p_attr->attr_id == attr_id)
      return p_attr;
  return NULL;
}

tSDP_DISC_REC *SDP_FindAttributeInDb(tSDP_DISCOVERY_DB *p_db, UINT16 attr_id,
                                     tSDP_DISC_REC *p_start_rec) {
  if (p_db == NULL)
    return NULL;
  tSDP_DISC_REC *p_rec = (p_start_rec == NULL) ? p_db->p_first_rec : p_start_rec->p_next_rec;
  for (; p_rec != NULL; p_rec = p_rec->p_next_rec)
    if (SDP_FindAttributeInRec(p_rec, attr_id) != NULL)
      return p_rec;
  return NULL;
}

// Copies in the stored, possibly shortened, form: a peer's 128-bit UUID on the Bluetooth base
// comes out with length 2 or 4. The last branch relies on the node holding a full 16 bytes.
static void sdp_copy_uuid(tSDP_DISC_ATTR *p_attr, tBT_UUID *p_uuid) {
  UINT16 len = SDP_DISC_ATTR_LEN(p_attr->attr_len_type);
  p_uuid->len = len;
  if (len == LEN_UUID_16)
    p_uuid->uu.uuid16 = p_attr->attr_value.v.u16;
  else if (len == LEN_UUID_32)
    p_uuid->uu.uuid32 = p_attr->attr_value.v.u32;
  else
    memcpy(p_uuid->uu.uuid128, p_attr->attr_value.v.array, LEN_UUID_128);
}

// p_uuid is an output here, not a search key: it receives the first UUID found in the class list,
// one nested level included, or else the ServiceID. It is left unchanged when FALSE is returned.
BOOLEAN SDP_FindServiceUUIDInRec(tSDP_DISC_REC *p_rec, tBT_UUID *p_uuid) {
  if (p_rec == NULL || p_uuid == NULL)
    return FALSE;
  for (tSDP_DISC_ATTR *p_attr = p_rec->p_first_attr; p_attr != NULL; p_attr = p_attr->p_next_attr) {
    if (p_attr->attr_id == ATTR_ID_SERVICE_CLASS_ID_LIST && sdp_is_seq(p_attr)) {
      for (tSDP_DISC_ATTR *p_s = p_attr->attr_value.v.p_sub_attr; p_s != NULL;
           p_s = p_s->p_next_attr) {
        if (SDP_DISC_ATTR_TYPE(p_s->attr_len_type) == UUID_DESC_TYPE) {
          sdp_copy_uuid(p_s, p_uuid);
          return TRUE;
        }
        if (sdp_is_seq(p_s)) {
          for (tSDP_DISC_ATTR *p_ss = p_s->attr_value.v.p_sub_attr; p_ss != NULL;
               p_ss = p_ss->p_next_attr) {
            if (SDP_DISC_ATTR_TYPE(p_ss->attr_len_type) == UUID_DESC_TYPE) {
              sdp_copy_uuid(p_ss, p_uuid);
              return TRUE;
            }
          }
        }
      }
      // A class list without a UUID ends the lookup; a ServiceID stored after it is not used
      // instead.
      return FALSE;
    }
    if (p_attr->attr_id == ATTR_ID_SERVICE_ID &&
        SDP_DISC_ATTR_TYPE(p_attr->attr_len_type) == UUID_DESC_TYPE) {
      sdp_copy_uuid(p_attr, p_uuid);
      return TRUE;
    }
  }
  return FALSE;
}

/* Looks for a protocol layer in one protocol descriptor list (a sequence of sequences). */
static BOOLEAN sdp_fill_proto_elem(tSDP_DISC_ATTR *p_list, UINT16 layer_uuid,
                                   tSDP_PROTOCOL_ELEM *p_elem) {
  for (tSDP_DISC_ATTR *p_attr = p_list->attr_value.v.p_sub_attr; p_attr != NULL;
       p_attr = p_attr->p_next_attr) {
    // A list element that is not a sequence ends the lookup for this list, even if the wanted
    // layer comes later.
    if (!sdp_is_seq(p_attr))
      return FALSE;
    for (tSDP_DISC_ATTR *p_s = p_attr->attr_value.v.p_sub_attr; p_s != NULL;
         p_s = p_s->p_next_attr) {
      if (!sdp_is_uuid16(p_s) || p_s->attr_value.v.u16 != layer_uuid)
        continue;
      /* The parameters (a channel, a PSM, a version): the 8- and 16-bit unsigned integers
       * that follow the protocol's UUID. The slots past the count read 0. */
      p_elem->protocol_uuid = layer_uuid;
      p_elem->num_params = 0;
      memset(p_elem->params, 0, sizeof(p_elem->params));
      // Going on with p_s is fine because the function returns right after this loop. For a list
      // holding {L2CAP} and {RFCOMM, 3}, asking for RFCOMM gives num_params 1 and params 3, 0. The
      // first element that is not a 16- or 8-bit unsigned integer ends the parameters.
      for (p_s = p_s->p_next_attr; p_s != NULL && p_elem->num_params < 2; p_s = p_s->p_next_attr) {
        UINT32 v;
        if (!sdp_disc_attr_uint(p_s, 2, &v) && !sdp_disc_attr_uint(p_s, 1, &v))
          break;
        p_elem->params[p_elem->num_params++] = (UINT16)v;
      }
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN SDP_FindProtocolListElemInRec(tSDP_DISC_REC *p_rec, UINT16 layer_uuid,
                                      tSDP_PROTOCOL_ELEM *p_elem) {
  if (p_rec == NULL || p_elem == NULL)
    return FALSE;
  for (tSDP_DISC_ATTR *p_attr = p_rec->p_first_attr; p_attr != NULL; p_attr = p_attr->p_next_attr) {
    // The first protocol list that is a sequence gives the final answer, found or not.
    if (p_attr->attr_id == ATTR_ID_PROTOCOL_DESC_LIST && sdp_is_seq(p_attr))
      return sdp_fill_proto_elem(p_attr, layer_uuid, p_elem);
  }
  return FALSE;
}

BOOLEAN SDP_FindAddProtoListsElemInRec(tSDP_DISC_REC *p_rec, UINT16 layer_uuid,
                                       tSDP_PROTOCOL_ELEM *p_elem) {
  if (p_rec == NULL || p_elem == NULL)
    return FALSE;
  for (tSDP_DISC_ATTR *p_attr = p_rec->p_first_attr; p_attr != NULL; p_attr = p_attr->p_next_attr) {
    if (p_attr->attr_id != ATTR_ID_ADDITION_PROTO_DESC_LISTS || !sdp_is_seq(p_attr))
      continue;
    for (tSDP_DISC_ATTR *p_list = p_attr->attr_value.v.p_sub_attr; p_list != NULL;
         p_list = p_list->p_next_attr) {
      // Each additional list is a complete protocol descriptor list, so they are tried in order
      // until one holds the layer. Only the first such attribute is searched.
      if (sdp_is_seq(p_list) && sdp_fill_proto_elem(p_list, layer_uuid, p_elem))
        return TRUE;
    }
    return FALSE;
  }
  return FALSE;
}

BOOLEAN SDP_FindProfileVersionInRec(tSDP_DISC_REC *p_rec, UINT16 profile_uuid, UINT16 *p_version) {
  if (p_rec == NULL || p_version == NULL)
    return FALSE;
  for (tSDP_DISC_ATTR *p_attr = p_rec->p_first_attr; p_attr != NULL; p_attr = p_attr->p_next_attr) {
    if (p_attr->attr_id != ATTR_ID_BT_PROFILE_DESC_LIST || !sdp_is_seq(p_attr))
      continue;
    for (tSDP_DISC_ATTR *p_s = p_attr->attr_value.v.p_sub_attr; p_s != NULL;
         p_s = p_s->p_next_attr) {
      if (!sdp_is_seq(p_s))
        return FALSE;
      for (tSDP_DISC_ATTR *p_ss = p_s->attr_value.v.p_sub_attr; p_ss != NULL;
           p_ss = p_ss->p_next_attr) {
        // The version has to be the element directly after the profile's UUID, as a 16-bit
        // unsigned integer. For {0x111E, 0x0107}, asking for 0x111E gives 0x0107. A matching UUID
        // without such a version returns FALSE and does not try later entries.
        if (sdp_is_uuid16(p_ss) && p_ss->attr_value.v.u16 == profile_uuid) {
          UINT32 v;
          if (!sdp_disc_attr_uint(p_ss->p_next_attr, 2, &v))
            return FALSE;
          *p_version = (UINT16)v;
          return TRUE;
        }
      }
    }
    return FALSE;
  }
  return FALSE;
}

// Walks the PnP records the same way as SDP_GetDiRecord, so a result of 2 means that indexes 1 and
// 2 can be read there.
UINT8 SDP_GetNumDiRecords(tSDP_DISCOVERY_DB *p_db) {
  UINT8 n = 0;
  for (tSDP_DISC_REC *p_rec = SDP_FindServiceInDb(p_db, UUID_SERVCLASS_PNP_INFORMATION, NULL);
       p_rec != NULL; p_rec = SDP_FindServiceInDb(p_db, UUID_SERVCLASS_PNP_INFORMATION, p_rec))
    n++;
  return n;
}

/* A DI string: at most 255 characters and a terminating zero; empty when absent. */
static void sdp_get_di_string(tSDP_DISC_REC *p_rec, UINT16 attr_id, char *p_out) {
  p_out[0] = 0;
  const char *p_text;
  UINT16 len;
  if (!sdp_disc_attr_text(SDP_FindAttributeInRec(p_rec, attr_id), &p_text, &len))
    return;
  // Longer text is cut, not refused. One byte stays free for the terminating zero, so p_out must
  // have room for SDP_MAX_ATTR_LEN bytes.
  if (len > SDP_MAX_ATTR_LEN - 1)
    len = SDP_MAX_ATTR_LEN - 1;
  memcpy(p_out, p_text, len);
  p_out[len] = 0;
}

/* A DI number: a 16-bit unsigned integer, else missing (FALSE, the field untouched). */
static BOOLEAN sdp_get_di_u16(tSDP_DISC_REC *p_rec, UINT16 attr_id, UINT16 *p_out) {
  UINT32 v;
  if (!sdp_disc_attr_uint(SDP_FindAttributeInRec(p_rec, attr_id), 2, &v))
    return FALSE;
  *p_out = (UINT16)v;
  return TRUE;
}

// Reads the DI record with the given index, counted from 1. Index 0 never enters the search loop
// and is reported as not found, like an index past the last record.
UINT16 SDP_GetDiRecord(UINT8 get_record_index, tSDP_DI_GET_RECORD *p_device_info,
                       tSDP_DISCOVERY_DB *p_db) {
  if (p_device_info == NULL)
    return SDP_NO_DI_RECORD_FOUND;
  tSDP_DISC_REC *p_rec = NULL;
  for (UINT8 i = 0; i < get_record_index; i++) {
    p_rec = SDP_FindServiceInDb(p_db, UUID_SERVCLASS_PNP_INFORMATION, p_rec);
    // Stopping here matters: passing NULL on as the start record would begin again at the first
    // one, so with 2 records index 4 would wrongly return record 1.
    if (p_rec == NULL)
      break;
  }
  if (p_rec == NULL)
    return SDP_NO_DI_RECORD_FOUND;

  tSDP_DI_RECORD *p_di = &p_device_info->rec;
  sdp_get_di_string(p_rec, ATTR_ID_CLIENT_EXE_URL, p_di->client_executable_url);
  sdp_get_di_string(p_rec, ATTR_ID_SERVICE_DESCRIPTION, p_di->service_description);
  sdp_get_di_string(p_rec, ATTR_ID_DOCUMENTATION_URL, p_di->documentation_url);
  BOOLEAN all = TRUE;
  // Using &= and not && lets every getter run after one has failed. The caller thus gets all
  // fields that are present even with SDP_ERR_ATTR_NOT_PRESENT. The three strings are optional and
  // do not affect the result.
  all &= sdp_get_di_u16(p_rec, ATTR_ID_SPECIFICATION_ID, &p_device_info->spec_id);
  all &= sdp_get_di_u16(p_rec, ATTR_ID_VENDOR_ID, &p_di->vendor);
  all &= sdp_get_di_u16(p_rec, ATTR_ID_VENDOR_ID_SOURCE, &p_di->vendor_id_source);
  all &= sdp_get_di_u16(p_rec, ATTR_ID_PRODUCT_ID, &p_di->product);
  all &= sdp_get_di_u16(p_rec, ATTR_ID_PRODUCT_VERSION, &p_di->version);
  all &= sdp_disc_attr_bool(SDP_FindAttributeInRec(p_rec, ATTR_ID_PRIMARY_RECORD),
                            &p_di->primary_record);
  return all ? SDP_SUCCESS : SDP_ERR_ATTR_NOT_PRESENT;
}
