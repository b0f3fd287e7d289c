/* GATT client procedures: the requests each discovery, read and write sends, the parsing of
 * every response, notification and indication, the chaining of long procedures, and the
 * sending of a link's queued requests. Every length from the peer is checked before use. */
#include <algorithm>
#include <cstring>

#include "stack/btu/btu.h"
#include "stack/gatt/gatt_int.h"
#include "stack/l2cap/l2c_int.h"

// Indexed by discovery type. Entry 0 is no discovery, and its opcode 0 makes gatt_act_discovery
// end at once. gatt_proc_disc_error_rsp uses the same table to recognise an error that answers the
// discovery's own request.
static const UINT8 disc_type_to_att_opcode[GATT_DISC_MAX] = {0,
                                                             GATT_REQ_READ_BY_GRP_TYPE,
                                                             GATT_REQ_FIND_TYPE_VALUE,
                                                             GATT_REQ_READ_BY_TYPE,
                                                             GATT_REQ_READ_BY_TYPE,
                                                             GATT_REQ_FIND_INFO};

// Indexed like the opcode table. Included services and characteristics share one opcode, and this
// attribute type is what tells their requests apart. The last 0 is there because Find Information
// carries no type.
static const UINT16 disc_type_to_uuid[GATT_DISC_MAX] = {0,
                                                        GATT_UUID_PRI_SERVICE,
                                                        GATT_UUID_PRI_SERVICE,
                                                        GATT_UUID_INCLUDE_SERVICE,
                                                        GATT_UUID_CHAR_DECLARE,
                                                        0};

/* A request went out or waits its turn in the link's queue. A congested channel has still
 * taken it, so its answer is awaited as well. */
static BOOLEAN gatt_req_started(tGATT_STATUS st) {
  return st == GATT_SUCCESS || st == GATT_CMD_STARTED || st == GATT_CONGESTED;
}

static UINT16 gatt_next_start(UINT16 handle) {
  return handle == 0 ? 0 : (UINT16)(handle + 1); /* 0xFFFF wraps to 0: the range is done */
}

/* A discovery entry is taken only where the procedure has still to look: at or above `floor`
 * (the request's start, then past the entry taken before it) and not past the request's end.
 * Entries a server repeats, or that lie behind or outside the range, would make the procedure
 * report them again or walk backwards. */
static BOOLEAN gatt_disc_handle_ok(const tGATT_CLCB *p_clcb, UINT32 floor, UINT16 handle) {
  // floor is 32 bits wide so that it can reach 0x10000, above any handle, once an entry has ended
  // at 0xFFFF.
  if (handle >= floor && handle <= p_clcb->e_handle)
    return TRUE;
  GATT_TRACE_WARNING("discovery entry at handle 0x%04x outside 0x%04x-0x%04x: dropped", handle,
                     floor, p_clcb->e_handle);
  return FALSE;
}

tGATT_STATUS gatt_send_write_msg(tGATT_TCB *p_tcb, UINT16 clcb_idx, UINT8 op_code, UINT16 handle,
                                 UINT16 len, UINT16 offset, UINT8 *p_data) {
  tGATT_CL_MSG msg;
  msg.attr_value.handle = handle;
  // The copy below goes into a fixed array, so the length is cut to its size first. The bytes are
  // copied, and p_data need not outlive the call.
  msg.attr_value.len = std::min<UINT16>(len, GATT_MAX_ATTR_LEN);
  msg.attr_value.offset = offset;
  memcpy(msg.attr_value.value, p_data, msg.attr_value.len);
  return attp_send_cl_msg(p_tcb, clcb_idx, op_code, &msg);
}

static tGATT_STATUS gatt_act_send_browse(tGATT_TCB *p_tcb, UINT16 index, UINT8 op, UINT16 s_handle,
                                         UINT16 e_handle, tBT_UUID uuid) {
  tGATT_CL_MSG msg;
  // Clears just the member used here; the union also holds a full attribute value, which is far
  // larger.
  memset(&msg, 0, sizeof(msg.browse));
  msg.browse.s_handle = s_handle;
  msg.browse.e_handle = e_handle;
  msg.browse.uuid = uuid;
  return attp_send_cl_msg(p_tcb, index, op, &msg);
}

/* Discovery. */
void gatt_act_discovery(tGATT_CLCB *p_clcb) {
  // The modulo keeps the index inside the table.
  UINT8 op_code = disc_type_to_att_opcode[p_clcb->op_subtype % GATT_DISC_MAX];
  tGATT_STATUS st;
  // This is also the normal end of a chained discovery: gatt_next_start gives 0 after handle
  // 0xFFFF, and an exhausted range leaves the start above the end. That is why the status is
  // success.
  if (p_clcb->s_handle == 0 || p_clcb->s_handle > p_clcb->e_handle || op_code == 0) {
    gatt_end_operation(p_clcb, GATT_SUCCESS, NULL);
    return;
  }
  if (op_code == GATT_REQ_FIND_TYPE_VALUE) {
    tGATT_CL_MSG msg;
    memset(&msg.find_type_value, 0, sizeof(msg.find_type_value));
    // The attribute type sought is the primary service declaration, and the value to match is the
    // UUID of the wanted service.
    msg.find_type_value.uuid.len = LEN_UUID_16;
    msg.find_type_value.uuid.uu.uuid16 = disc_type_to_uuid[p_clcb->op_subtype];
    msg.find_type_value.s_handle = p_clcb->s_handle;
    msg.find_type_value.e_handle = p_clcb->e_handle;
    UINT8 *p = msg.find_type_value.value;
    msg.find_type_value.value_len = gatt_build_uuid_to_stream(&p, p_clcb->uuid);
    st = attp_send_cl_msg(p_clcb->p_tcb, p_clcb->clcb_idx, op_code, &msg);
  } else {
    tBT_UUID uuid;
    memset(&uuid, 0, sizeof(uuid));
    // With no type in the table the UUID keeps length 0 from the memset.
    if (disc_type_to_uuid[p_clcb->op_subtype] != 0) {
      uuid.len = LEN_UUID_16;
      uuid.uu.uuid16 = disc_type_to_uuid[p_clcb->op_subtype];
    }
    st = gatt_act_send_browse(p_clcb->p_tcb, p_clcb->clcb_idx, op_code, p_clcb->s_handle,
                              p_clcb->e_handle, uuid);
  }
  if (!gatt_req_started(st))
    gatt_end_operation(p_clcb, GATT_ERROR, NULL);
}

static void gatt_report_disc(tGATT_CLCB *p_clcb, tGATT_DISC_RES *p_res) {
  // The result callback is optional. The result is a local of the parsing function, so the
  // application gets it only for the duration of the call.
  if (p_clcb->p_reg->app_cb.p_disc_res_cb != NULL)
    (*p_clcb->p_reg->app_cb.p_disc_res_cb)(p_clcb->conn_id, p_clcb->op_subtype, p_res);
}

/* The next request starts past the last entry taken. A response that gave no usable entry would
 * be asked for again and again: the procedure ends there with what it found. */
static void gatt_disc_continue(tGATT_CLCB *p_clcb, BOOLEAN taken, UINT16 last) {
  if (!taken) {
    GATT_TRACE_WARNING("discovery response without an entry in range: discovery ends");
    gatt_end_operation(p_clcb, GATT_SUCCESS, NULL);
    return;
  }
  // An entry taken last at 0x0005 makes the next request start at 0x0006. After 0xFFFF the start
  // is 0, and gatt_act_discovery ends the procedure.
  p_clcb->s_handle = gatt_next_start(last);
  gatt_act_discovery(p_clcb);
}

static void gatt_process_find_type_value_rsp(tGATT_TCB *p_tcb, tGATT_CLCB *p_clcb, UINT16 len,
                                             UINT8 *p_data) {
  // The pending request was matched by opcode alone, so the operation itself is checked here
  // before its fields are used.
  if (p_clcb->operation != GATTC_OPTYPE_DISCOVERY || p_clcb->op_subtype != GATT_DISC_SRVC_BY_UUID) {
    gatt_end_operation(p_clcb, GATT_ERROR, NULL);
    return;
  }
  if (len < 4) {
    gatt_end_operation(p_clcb, GATT_SUCCESS, NULL);
    return;
  }
  tGATT_DISC_RES result;
  UINT32 floor = p_clcb->s_handle;
  UINT16 last = 0;
  BOOLEAN taken = FALSE;
  // Each entry is 4 bytes, a start and an end handle; a shorter remainder is ignored. The second
  // test stops the loop once an entry has reached 0xFFFF.
  while (len >= 4 && floor <= 0xFFFF) {
    memset(&result, 0, sizeof(result));
    result.group_value.service_type = p_clcb->uuid;
    STREAM_TO_UINT16(result.group_value.s_handle, p_data);
    STREAM_TO_UINT16(result.group_value.e_handle, p_data);
    // Reading the two handles has moved p_data on, and the length is reduced before the test, so a
    // dropped entry is stepped over and the loop still ends.
    len -= 4;
    if (!gatt_disc_handle_ok(p_clcb, floor, result.group_value.s_handle) ||
        result.group_value.e_handle < result.group_value.s_handle)
      continue;
    // The end of the group counts, not its start, as the next search must begin behind the whole
    // service. After a service 0x0010 to 0x0015 the floor is 0x0016, and a repeat of that entry is
    // dropped.
    last = result.group_value.e_handle;
    floor = (UINT32)last + 1;
    taken = TRUE;
    gatt_report_disc(p_clcb, &result);
  }
  gatt_disc_continue(p_clcb, taken, last);
}

static void gatt_process_read_info_rsp(tGATT_TCB *p_tcb, tGATT_CLCB *p_clcb, UINT16 len,
                                       UINT8 *p_data) {
  if (p_clcb->operation != GATTC_OPTYPE_DISCOVERY || p_clcb->op_subtype != GATT_DISC_CHAR_DSCPT ||
      len < 1) {
    gatt_end_operation(p_clcb, GATT_ERROR, NULL);
    return;
  }
  UINT8 format = *p_data++;
  len--;
  /* Only the two formats exist: any other byte would have the rest read as entries of a shape
   * the server never said. */
  if (format != 1 && format != 2) {
    GATT_TRACE_ERROR("Find Information Response of format %d: refused", format);
    gatt_end_operation(p_clcb, GATT_ERROR, NULL);
    return;
  }
  // Entries are 4 bytes long with 16-bit UUIDs and 18 with 128-bit ones.
  UINT16 uuid_len = format == 1 ? LEN_UUID_16 : LEN_UUID_128;
  UINT32 floor = p_clcb->s_handle;
  UINT16 handle = 0, last = 0;
  BOOLEAN taken = FALSE;
  while (len >= 2 + uuid_len && floor <= 0xFFFF) {
    tGATT_DISC_RES result;
    memset(&result, 0, sizeof(result));
    STREAM_TO_UINT16(handle, p_data);
    result.char_descr_info.handle = handle;
    if (!gatt_parse_uuid_from_cmd(&result.char_descr_info.type, uuid_len, &p_data))
      break;
    len -= (UINT16)(2 + uuid_len);
    if (!gatt_disc_handle_ok(p_clcb, floor, handle))
      continue;
    // A descriptor is a single attribute, so the search goes on right behind its own handle.
    last = handle;
    floor = (UINT32)last + 1;
    taken = TRUE;
    gatt_report_disc(p_clcb, &result);
  }
  gatt_disc_continue(p_clcb, taken, last);
}

// Turns a read by type into a read by handle. The caller has set s_handle to the attribute and
// counter to the length of the part already received; err_status is reported if that part cannot
// be stored.
static void gatt_read_long_start(tGATT_CLCB *p_clcb, UINT8 *p_value, UINT16 err_status) {
  /* The value filled the PDU: continue with Read Blob Requests into a 600-byte area. */
  p_clcb->op_subtype = GATT_READ_BY_HANDLE;
  if (p_clcb->p_attr_buf == NULL)
    p_clcb->p_attr_buf = (UINT8 *)GKI_getbuf(GATT_MAX_ATTR_LEN);
  // The second test keeps the copy below inside the buffer.
  if (p_clcb->p_attr_buf == NULL || p_clcb->counter > GATT_MAX_ATTR_LEN) {
    gatt_end_operation(p_clcb, (tGATT_STATUS)err_status, NULL);
    return;
  }
  memcpy(p_clcb->p_attr_buf, p_value, p_clcb->counter);
  // As counter is not 0, gatt_act_read sends a Read Blob Request that starts where the stored part
  // ends.
  gatt_act_read(p_clcb, p_clcb->counter);
}

static void gatt_process_read_by_type_rsp(tGATT_TCB *p_tcb, tGATT_CLCB *p_clcb, UINT8 op_code,
                                          UINT16 len, UINT8 *p_data) {
  if (len < 1) {
    gatt_end_operation(p_clcb, GATT_ERROR, NULL);
    return;
  }
  UINT8 value_len = *p_data;
  // The first byte gives the length of every pair, handle included. It must fit the MTU and the
  // bytes received, and hold at least the handle. At an MTU of 23 the largest is 21. Being at
  // least 2, it also guarantees that the loop below makes progress.
  if (value_len >= p_tcb->payload_size - 1 || value_len >= len || value_len < 2) {
    GATT_TRACE_ERROR(
        "gatt_process_read_by_type_rsp: Discard response op_code=%d vale_len=%d > (MTU-2=%d or "
        "msg_len-1=%d)",
        op_code, value_len, p_tcb->payload_size - 2, len - 1);
    gatt_end_operation(p_clcb, GATT_ERROR, NULL);
    return;
  }
  p_data++;
  len--;
  BOOLEAN is_disc = p_clcb->operation == GATTC_OPTYPE_DISCOVERY;
  UINT8 sub = p_clcb->op_subtype;
  // The response must fit the procedure: a group response belongs to the discovery of all
  // services, a Read By Type Response to included services, to characteristics, or to one of the
  // two reads that search by type.
  if ((is_disc && op_code == GATT_RSP_READ_BY_GRP_TYPE && sub != GATT_DISC_SRVC_ALL) ||
      (is_disc && op_code == GATT_RSP_READ_BY_TYPE && sub != GATT_DISC_INC_SRVC &&
       sub != GATT_DISC_CHAR) ||
      (!is_disc && (p_clcb->operation != GATTC_OPTYPE_READ || op_code != GATT_RSP_READ_BY_TYPE ||
                    (sub != GATT_READ_BY_TYPE && sub != GATT_READ_CHAR_VALUE)))) {
    gatt_end_operation(p_clcb, GATT_ERROR, NULL);
    return;
  }

  UINT32 floor = p_clcb->s_handle;
  UINT16 handle = 0, last = 0;
  BOOLEAN taken = FALSE;
  // The data pointer moves in the loop header and the length is reduced at the top of the body, so
  // a continue anywhere steps cleanly to the next pair.
  for (; len >= value_len && floor <= 0xFFFF; p_data += value_len) {
    UINT8 *p = p_data;
    len -= value_len;
    tGATT_DISC_RES result;
    memset(&result, 0, sizeof(result));
    STREAM_TO_UINT16(handle, p);
    if (handle == 0) {
      gatt_end_operation(p_clcb, GATT_INVALID_HANDLE, NULL);
      return;
    }

    if (!is_disc && sub == GATT_READ_BY_TYPE) {
      /* The first pair's value is the answer. A value as long as a pair can carry (MTU - 4,
       * and at most what the one-octet pair length allows) may go on: read the rest. */
      p_clcb->s_handle = handle;
      p_clcb->counter = (UINT16)(value_len - 2);
      // At an MTU of 23 a value of 19 bytes may be cut short and is read further, while one of 18
      // is complete and ends the read.
      if (p_clcb->counter ==
          std::min<UINT16>((UINT16)(p_tcb->payload_size - 4), GATT_MAX_READ_BY_TYPE_VALUE))
        gatt_read_long_start(p_clcb, p, GATT_INTERNAL_ERROR);
      else
        gatt_end_operation(p_clcb, GATT_SUCCESS, p);
      return;
    }
    // The verdict is only noted here. The fields are still checked first, so a malformed entry
    // ends the procedure even when its handle is out of range.
    BOOLEAN in_range = gatt_disc_handle_ok(p_clcb, floor, handle);

    if (is_disc && sub == GATT_DISC_SRVC_ALL) {
      if (value_len < 4) {
        gatt_end_operation(p_clcb, GATT_ERROR, NULL);
        return;
      }
      result.group_value.s_handle = handle;
      STREAM_TO_UINT16(result.group_value.e_handle, p);
      if (result.group_value.e_handle == 0) {
        gatt_end_operation(p_clcb, GATT_INVALID_HANDLE, NULL);
        return;
      }
      if (!in_range || result.group_value.e_handle < handle)
        continue;
      // The group counts as taken before its UUID is parsed. If the UUID cannot be read, the rest
      // of the response is given up and the discovery goes on behind this group.
      last = result.group_value.e_handle;
      floor = (UINT32)last + 1;
      taken = TRUE;
      // What follows the two handles is the UUID: 2 bytes when value_len is 6, 16 when it is 20.
      if (!gatt_parse_uuid_from_cmd(&result.group_value.service_type, (UINT16)(value_len - 4),
                                    &p)) {
        GATT_TRACE_ERROR("discover all service response parsing failure");
        break;
      }
      gatt_report_disc(p_clcb, &result);
    } else if (is_disc && sub == GATT_DISC_INC_SRVC) {
      result.incl_service.handle = handle;
      // Eight bytes are the declaration handle, the start and end of the included service and its
      // 16-bit UUID; six bytes are the same without the UUID.
      if (value_len == 8) {
        STREAM_TO_UINT16(result.incl_service.s_handle, p);
        STREAM_TO_UINT16(result.incl_service.e_handle, p);
        result.incl_service.service_type.len = LEN_UUID_16;
        STREAM_TO_UINT16(result.incl_service.service_type.uu.uuid16, p);
        if (result.incl_service.s_handle == 0 || result.incl_service.e_handle == 0) {
          gatt_end_operation(p_clcb, GATT_INVALID_HANDLE, NULL);
          return;
        }
        if (!in_range || result.incl_service.e_handle < result.incl_service.s_handle)
          continue;
        // The declaration's own handle counts here. The range of the included service lies
        // elsewhere and says nothing about where the next declaration is.
        last = handle;
        floor = (UINT32)last + 1;
        taken = TRUE;
        gatt_report_disc(p_clcb, &result);
      } else if (value_len == 6) {
        STREAM_TO_UINT16(result.incl_service.s_handle, p);
        STREAM_TO_UINT16(result.incl_service.e_handle, p);
        if (result.incl_service.s_handle == 0 || result.incl_service.e_handle == 0) {
          gatt_end_operation(p_clcb, GATT_INVALID_HANDLE, NULL);
          return;
        }
        if (!in_range || result.incl_service.e_handle < result.incl_service.s_handle)
          continue;
        /* The 128-bit UUID is not in the PDU: read it from the included service. */
        p_clcb->read_uuid128.result = result;
        // s_handle is about to be used for the read, so the place to resume is kept here. After a
        // declaration at 0xFFFF this wraps to 0, which ends the discovery.
        p_clcb->read_uuid128.next_disc_start_hdl = (UINT16)(handle + 1);
        // Lets gatt_process_read_rsp accept a Read Response in the middle of a discovery.
        p_clcb->read_uuid128.wait_for_read_rsp = TRUE;
        p_clcb->s_handle = result.incl_service.s_handle;
        p_clcb->op_subtype = GATT_READ_INC_SRV_UUID128;
        p_clcb->counter = 0;
        gatt_act_read(p_clcb, 0);
        // Pairs left in this response are not lost: the discovery resumes behind this declaration,
        // and the server is asked for them again.
        return;
      } else {
        GATT_TRACE_ERROR(
            "gatt_process_read_by_type_rsp INCL_SRVC failed with invalid data value_len=%d",
            value_len);
        gatt_end_operation(p_clcb, GATT_INVALID_PDU, NULL);
        return;
      }
    } else {
      /* A characteristic declaration: discovery, or the first step of a value read. */
      if (value_len < 5) {
        gatt_end_operation(p_clcb, GATT_ERROR, NULL);
        return;
      }
      result.dclr_value.handle = handle;
      STREAM_TO_UINT8(result.dclr_value.char_prop, p);
      STREAM_TO_UINT16(result.dclr_value.val_handle, p);
      if (result.dclr_value.val_handle == 0) {
        gatt_end_operation(p_clcb, GATT_INVALID_HANDLE, NULL);
        return;
      }
      /* The value follows its declaration inside the range: a value handle elsewhere would
       * have the descriptors of other services sought under this characteristic. */
      if (!in_range || result.dclr_value.val_handle <= handle ||
          result.dclr_value.val_handle > p_clcb->e_handle) {
        GATT_TRACE_WARNING("characteristic at 0x%04x with value handle 0x%04x: dropped", handle,
                           result.dclr_value.val_handle);
        continue;
      }
      // Set for a declaration of another type too, so that the search moves past it.
      last = handle;
      floor = (UINT32)last + 1;
      taken = TRUE;
      if (!gatt_parse_uuid_from_cmd(&result.dclr_value.char_uuid, (UINT16)(value_len - 5), &p)) {
        gatt_end_operation(p_clcb, GATT_SUCCESS, NULL);
        return;
      }
      if (gatt_uuid_compare(p_clcb->uuid, result.dclr_value.char_uuid)) {
        if (!is_disc) {
          // The first step of a value read is done. The declaration gave the handle of the value,
          // and with counter 0 the next request is a plain Read of that handle.
          p_clcb->s_handle = result.dclr_value.val_handle;
          p_clcb->op_subtype = GATT_READ_CHAR_VALUE_HDL;
          p_clcb->counter = 0;
          gatt_act_read(p_clcb, 0);
          return;
        }
        gatt_report_disc(p_clcb, &result);
      }
    }
  }

  if (is_disc) {
    gatt_disc_continue(p_clcb, taken, last);
    return;
  }
  // No declaration in this response had the wanted UUID. The subtype is unchanged, so
  // gatt_act_read asks for more declarations behind the last one taken; with none taken the read
  // ends as not found.
  p_clcb->s_handle = taken ? gatt_next_start(last) : 0;
  if (p_clcb->s_handle == 0 || p_clcb->s_handle > p_clcb->e_handle)
    gatt_end_operation(p_clcb, GATT_NOT_FOUND, NULL); /* no declaration of that type */
  else
    gatt_act_read(p_clcb, 0);
}

/* Reads. */
void gatt_act_read(tGATT_CLCB *p_clcb, UINT16 offset) {
  tGATT_TCB *p_tcb = p_clcb->p_tcb;
  tGATT_STATUS rt;
  tGATT_CL_MSG msg;
  UINT8 op_code;
  memset(&msg, 0, sizeof(msg.read_multi));
  switch (p_clcb->op_subtype) {
    case GATT_READ_CHAR_VALUE:
    case GATT_READ_BY_TYPE: {
      // Works on a copy: p_clcb->uuid has to keep the wanted characteristic, against which the
      // declarations in the response are compared.
      tBT_UUID uuid = p_clcb->uuid;
      if (p_clcb->op_subtype == GATT_READ_CHAR_VALUE) {
        uuid.len = LEN_UUID_16;
        uuid.uu.uuid16 = GATT_UUID_CHAR_DECLARE;
      }
      rt = gatt_act_send_browse(p_tcb, p_clcb->clcb_idx, GATT_REQ_READ_BY_TYPE, p_clcb->s_handle,
                                p_clcb->e_handle, uuid);
      break;
    }
    case GATT_READ_CHAR_VALUE_HDL:
    case GATT_READ_BY_HANDLE:
      // counter is the number of bytes already received. At 0 the first request is a Read, and
      // after that a Read Blob at the given offset.
      if (p_clcb->counter == 0) {
        op_code = GATT_REQ_READ;
        msg.handle = p_clcb->s_handle;
      } else {
        op_code = GATT_REQ_READ_BLOB;
        msg.read_blob.handle = p_clcb->s_handle;
        msg.read_blob.offset = offset;
      }
      // The top bit has served its purpose once the request is chosen, and the response handlers
      // see the subtype without it.
      p_clcb->op_subtype &= ~0x80;
      rt = attp_send_cl_msg(p_tcb, p_clcb->clcb_idx, op_code, &msg);
      break;
    case GATT_READ_PARTIAL:
      // A partial read is a single Read Blob at the caller's offset. Its response is passed on as
      // it is, with no further requests.
      msg.read_blob.handle = p_clcb->s_handle;
      msg.read_blob.offset = offset;
      rt = attp_send_cl_msg(p_tcb, p_clcb->clcb_idx, GATT_REQ_READ_BLOB, &msg);
      break;
    case GATT_READ_MULTIPLE:
      if (p_clcb->p_attr_buf == NULL) {
        gatt_end_operation(p_clcb, GATT_INTERNAL_ERROR, NULL);
        return;
      }
      memcpy(&msg.read_multi, p_clcb->p_attr_buf, sizeof(tGATT_READ_MULTI));
      rt = attp_send_cl_msg(p_tcb, p_clcb->clcb_idx, GATT_REQ_READ_MULTI, &msg);
      break;
    case GATT_READ_INC_SRV_UUID128:
      msg.handle = p_clcb->s_handle;
      // The response arrives while the operation is still a discovery, and gatt_process_read_rsp
      // expects the subtype to be GATT_DISC_INC_SRVC again.
      p_clcb->op_subtype &= 0x07;
      rt = attp_send_cl_msg(p_tcb, p_clcb->clcb_idx, GATT_REQ_READ, &msg);
      break;
    default:
      GATT_TRACE_ERROR("Unknown read type: %d", p_clcb->op_subtype);
      rt = GATT_INTERNAL_ERROR;
      break;
  }
  // The operation ends here, since a request that did not go out has no response that could end
  // it.
  if (!gatt_req_started(rt))
    gatt_end_operation(p_clcb, rt, NULL);
}

static void gatt_process_read_rsp(tGATT_TCB *p_tcb, tGATT_CLCB *p_clcb, UINT8 op_code, UINT16 len,
                                  UINT8 *p_data) {
  if (p_clcb->operation == GATTC_OPTYPE_DISCOVERY) {
    // In a discovery the one Read Response expected is the 128-bit UUID of an included service,
    // asked for by gatt_process_read_by_type_rsp.
    if (p_clcb->op_subtype != GATT_DISC_INC_SRVC || !p_clcb->read_uuid128.wait_for_read_rsp ||
        op_code != GATT_RSP_READ) {
      gatt_end_operation(p_clcb, GATT_ERROR, NULL);
      return;
    }
    if (len != LEN_UUID_128) {
      gatt_end_operation(p_clcb, GATT_INVALID_PDU, NULL);
      return;
    }
    tGATT_DISC_RES result = p_clcb->read_uuid128.result;
    result.incl_service.service_type.len = LEN_UUID_128;
    memcpy(result.incl_service.service_type.uu.uuid128, p_data, LEN_UUID_128);
    // Reset before the discovery goes on, or a later error would be taken for a failed UUID read
    // and Attribute Not Found would no longer end the discovery with success.
    p_clcb->read_uuid128.wait_for_read_rsp = FALSE;
    gatt_report_disc(p_clcb, &result);
    // Back to the place behind the include declaration, as s_handle was used for the read.
    p_clcb->s_handle = p_clcb->read_uuid128.next_disc_start_hdl;
    gatt_act_discovery(p_clcb);
    return;
  }
  if (p_clcb->operation != GATTC_OPTYPE_READ) {
    gatt_end_operation(p_clcb, GATT_ERROR, NULL);
    return;
  }
  if (p_clcb->op_subtype == GATT_READ_BY_HANDLE) {
    // The buffer is allocated with the first response. Later parts are added at counter.
    if (p_clcb->p_attr_buf == NULL && p_clcb->counter == 0)
      p_clcb->p_attr_buf = (UINT8 *)GKI_getbuf(GATT_MAX_ATTR_LEN);
    if (p_clcb->p_attr_buf == NULL || p_clcb->counter >= GATT_MAX_ATTR_LEN) {
      GATT_TRACE_ERROR("attr offset = %d p_attr_buf = %d ", p_clcb->counter,
                       p_clcb->p_attr_buf != NULL);
      gatt_end_operation(p_clcb, GATT_NO_RESOURCES, NULL);
      return;
    }
    // The last part is cut to the space left: with 590 bytes stored and 22 received, 10 are kept.
    UINT16 n = std::min<UINT16>(len, (UINT16)(GATT_MAX_ATTR_LEN - p_clcb->counter));
    memcpy(p_clcb->p_attr_buf + p_clcb->counter, p_data, n);
    UINT16 old = p_clcb->counter;
    p_clcb->counter = (UINT16)(p_clcb->counter + n);
    // A response that fills the PDU may not be the whole value. At an MTU of 23 a value of 50
    // bytes comes as 22, 22 and 6, read at offsets 0, 22 and 44. If the value ends exactly with a
    // full response, the next request brings either an empty part or an Invalid Offset error, and
    // both end the read with success.
    if (len == p_tcb->payload_size - 1 && p_clcb->counter < GATT_MAX_ATTR_LEN) {
      GATT_TRACE_DEBUG(
          "full pkt issue read blob for remianing bytes old offset=%d len=%d new offset=%d", old,
          len, p_clcb->counter);
      gatt_act_read(p_clcb, p_clcb->counter);
    } else {
      gatt_end_operation(p_clcb, GATT_SUCCESS, p_clcb->p_attr_buf);
    }
    return;
  }
  // Other reads consist of one response, handed over straight from the received PDU with its
  // length in counter.
  p_clcb->counter = len;
  gatt_end_operation(p_clcb, GATT_SUCCESS, p_data);
}

/* Writes. */
void gatt_send_queue_write_cancel(tGATT_TCB *p_tcb, tGATT_CLCB *p_clcb, tGATT_EXEC_FLAG flag) {
  tGATT_CL_MSG msg;
  msg.exec_write = flag;
  // The operation stays open until the Execute Write Response, which ends it with p_clcb->status.
  // The caller must therefore set that status before asking for an execute or a cancel.
  tGATT_STATUS rt = attp_send_cl_msg(p_tcb, p_clcb->clcb_idx, GATT_REQ_EXEC_WRITE, &msg);
  if (!gatt_req_started(rt))
    gatt_end_operation(p_clcb, rt, NULL);
}

void gatt_send_prepare_write(tGATT_TCB *p_tcb, tGATT_CLCB *p_clcb) {
  tGATT_VALUE *p_attr = (tGATT_VALUE *)p_clcb->p_attr_buf;
  // p_attr->offset is the number of bytes the server has already echoed correctly, so the part
  // starts there.
  UINT16 to_send = p_attr->len > p_attr->offset ? (UINT16)(p_attr->len - p_attr->offset) : 0;
  // Opcode, handle and offset take 5 bytes. At an MTU of 23 a part has 18 bytes, and a value of 40
  // goes out as 18, 18 and 4 at offsets 0, 18 and 36.
  UINT16 room = p_tcb->payload_size > 5 ? (UINT16)(p_tcb->payload_size - 5) : 0;
  if (to_send > room)
    to_send = room;
  UINT16 offset = p_attr->offset;
  // Only the offset sent to the server is shifted by start_offset; the bytes are still taken from
  // the start of the local value.
  if (p_clcb->op_subtype == GATT_WRITE_PREPARE)
    offset = (UINT16)(offset + p_clcb->start_offset);
  p_clcb->s_handle = p_attr->handle;
  // Kept so that the echo can be checked against the length of this part.
  p_clcb->counter = to_send;
  tGATT_STATUS rt =
      gatt_send_write_msg(p_tcb, p_clcb->clcb_idx, GATT_REQ_PREPARE_WRITE, p_attr->handle, to_send,
                          offset, p_attr->value + p_attr->offset);
  if (!gatt_req_started(rt))
    gatt_end_operation(p_clcb, rt, NULL);
}

void gatt_act_write(tGATT_CLCB *p_clcb, UINT8 sec_act) {
  tGATT_TCB *p_tcb = p_clcb->p_tcb;
  tGATT_VALUE *p_attr = (tGATT_VALUE *)p_clcb->p_attr_buf;
  if (p_attr == NULL) {
    gatt_end_operation(p_clcb, GATT_INTERNAL_ERROR, NULL);
    return;
  }
  tGATT_STATUS rt;
  switch (p_clcb->op_subtype) {
    case GATT_WRITE_NO_RSP: {
      p_clcb->s_handle = p_attr->handle;
      // For a signed command the value already ends with the signature that gatt_sign_data
      // appended.
      UINT8 op_code = sec_act == GATT_SEC_SIGN_DATA ? GATT_SIGN_CMD_WRITE : GATT_CMD_WRITE;
      rt = gatt_send_write_msg(p_tcb, p_clcb->clcb_idx, op_code, p_attr->handle, p_attr->len, 0,
                               p_attr->value);
      if (rt == GATT_CMD_STARTED)
        return; /* ends once the queued command is sent */
      if (rt != GATT_SUCCESS)
        GATT_TRACE_ERROR("gatt_act_write() failed op_code=0x%x", op_code);
      gatt_end_operation(p_clcb, rt, NULL);
      return;
    }
    case GATT_WRITE:
      // Opcode and handle take 3 bytes. At an MTU of 23 a value of 20 bytes fits one Write
      // Request, while one of 21 is sent in prepared parts.
      if (p_attr->len <= p_tcb->payload_size - 3) {
        p_clcb->s_handle = p_attr->handle;
        rt = gatt_send_write_msg(p_tcb, p_clcb->clcb_idx, GATT_REQ_WRITE, p_attr->handle,
                                 p_attr->len, 0, p_attr->value);
        if (!gatt_req_started(rt))
          gatt_end_operation(p_clcb, rt, NULL);
      } else {
        gatt_send_prepare_write(p_tcb, p_clcb);
      }
      return;
    case GATT_WRITE_PREPARE:
      gatt_send_prepare_write(p_tcb, p_clcb);
      return;
    default:
      GATT_TRACE_ERROR("Unknown write type: %d", p_clcb->op_subtype);
      gatt_end_operation(p_clcb, GATT_INTERNAL_ERROR, NULL);
      return;
  }
}

/* A long write's echo: the next part, the execute, or the cancel when the echo differs. */
static void gatt_check_write_long_terminate(tGATT_TCB *p_tcb, tGATT_CLCB *p_clcb,
                                            tGATT_VALUE *p_rsp_value) {
  tGATT_VALUE *p_attr = (tGATT_VALUE *)p_clcb->p_attr_buf;
  /* The server queues the part where its echo says: an echo at another offset would have the
   * Execute Write commit the bytes in the wrong place. */
  if (p_rsp_value->handle == p_attr->handle && p_rsp_value->offset == p_attr->offset &&
      p_rsp_value->len == p_clcb->counter &&
      memcmp(p_rsp_value->value, p_attr->value + p_attr->offset, p_rsp_value->len) == 0) {
    // This is the status the operation ends with when the Execute Write Response arrives.
    p_clcb->status = GATT_SUCCESS;
    p_attr->offset = (UINT16)(p_attr->offset + p_clcb->counter);
    // With a value of 40 bytes the echo of the third part brings the offset to 40, and the queued
    // parts are executed.
    if (p_attr->offset >= p_attr->len)
      gatt_send_queue_write_cancel(p_tcb, p_clcb, GATT_PREP_WRITE_EXEC);
    else
      gatt_send_prepare_write(p_tcb, p_clcb);
    return;
  }
  // The error is only remembered here. The operation ends with it when the server has answered the
  // cancel.
  p_clcb->status = GATT_ERROR;
  gatt_send_queue_write_cancel(p_tcb, p_clcb, GATT_PREP_WRITE_CANCEL);
}

static void gatt_process_prep_write_rsp(tGATT_TCB *p_tcb, tGATT_CLCB *p_clcb, UINT8 op_code,
                                        UINT16 len, UINT8 *p_data) {
  // Handle and offset take 4 bytes. p_attr_buf is needed because the echo is compared with the
  // value kept there.
  if (len < 4 || p_clcb->operation != GATTC_OPTYPE_WRITE || p_clcb->p_attr_buf == NULL ||
      (p_clcb->op_subtype != GATT_WRITE && p_clcb->op_subtype != GATT_WRITE_PREPARE)) {
    gatt_end_operation(p_clcb, GATT_ERROR, NULL);
    return;
  }
  tGATT_VALUE value;
  memset(&value, 0, sizeof(value));
  STREAM_TO_UINT16(value.handle, p_data);
  STREAM_TO_UINT16(value.offset, p_data);
  value.len = std::min<UINT16>((UINT16)(len - 4), GATT_MAX_ATTR_LEN);
  memcpy(value.value, p_data, value.len);
  GATT_TRACE_DEBUG("value resp op_code = %s len = %d", gatt_dbg_op_name(op_code), value.len);
  // A single prepare ends with its echo handed to the application. No execute or cancel follows
  // from here, so the part stays in the server's queue until one is sent.
  if (p_clcb->op_subtype == GATT_WRITE_PREPARE) {
    p_clcb->status = GATT_SUCCESS;
    gatt_end_operation(p_clcb, GATT_SUCCESS, &value);
  } else {
    gatt_check_write_long_terminate(p_tcb, p_clcb, &value);
  }
}

/* Error Responses. Attribute Not Found ends a discovery with success only when it answers the
 * request the discovery sent: naming another request it is an error like any other. */
static void gatt_proc_disc_error_rsp(tGATT_CLCB *p_clcb, UINT8 opcode, UINT8 reason) {
  // The request that failed was a Read, which the opcode table does not list for this discovery.
  // This branch skips the comparison, and the whole discovery ends with the server's reason.
  if (p_clcb->read_uuid128.wait_for_read_rsp) {
    /* The read of an included service's UUID failed. */
  } else if (opcode != disc_type_to_att_opcode[p_clcb->op_subtype % GATT_DISC_MAX]) {
    GATT_TRACE_ERROR("Incorrect discovery opcode %04x", opcode);
  } else if (reason == GATT_NOT_FOUND) {
    GATT_TRACE_DEBUG("Discovery completed");
    gatt_end_operation(p_clcb, GATT_SUCCESS, NULL);
    return;
  }
  gatt_end_operation(p_clcb, reason, NULL);
}

static void gatt_process_error_rsp(tGATT_TCB *p_tcb, tGATT_CLCB *p_clcb, UINT16 len,
                                   UINT8 *p_data) {
  if (len < 4) {
    gatt_end_operation(p_clcb, GATT_ERROR, NULL);
    return;
  }
  UINT8 opcode, reason;
  UINT16 handle;
  STREAM_TO_UINT8(opcode, p_data);
  STREAM_TO_UINT16(handle, p_data);
  STREAM_TO_UINT8(reason, p_data);
  tGATT_VALUE *p_attr = (tGATT_VALUE *)p_clcb->p_attr_buf;

  if (p_clcb->operation == GATTC_OPTYPE_DISCOVERY) {
    gatt_proc_disc_error_rsp(p_clcb, opcode, reason);
  } else if (p_clcb->operation == GATTC_OPTYPE_WRITE && p_clcb->op_subtype == GATT_WRITE &&
             p_attr != NULL && handle == p_attr->handle) {
    // An error already recorded is kept: after a wrong echo the operation still ends with
    // GATT_ERROR, even if the server also refuses the cancel.
    if (p_clcb->status == GATT_SUCCESS)
      p_clcb->status = reason;
    // An offset other than 0 means that earlier parts are queued at the server and must be
    // cancelled. When the first part is refused there is nothing to cancel.
    if (opcode == GATT_REQ_PREPARE_WRITE && p_attr->offset != 0)
      gatt_send_queue_write_cancel(p_tcb, p_clcb, GATT_PREP_WRITE_CANCEL);
    else
      gatt_end_operation(p_clcb, p_clcb->status, NULL);
  } else if (p_clcb->operation == GATTC_OPTYPE_READ && opcode == GATT_REQ_READ_BLOB &&
             reason == GATT_INVALID_OFFSET &&
             (p_clcb->op_subtype == GATT_READ_BY_HANDLE ||
              p_clcb->op_subtype == GATT_READ_CHAR_VALUE_HDL)) {
    // The previous part ended exactly at the end of the value, so the offset behind it is refused.
    // What has been gathered is the complete value, and counter holds its length.
    gatt_end_operation(p_clcb, GATT_SUCCESS, p_clcb->p_attr_buf);
  } else {
    gatt_end_operation(p_clcb, reason, NULL);
  }
}

/* The parameter length of a response whose size is fixed, or -1 where it varies. A response
 * of any other length is malformed, shorter or longer. */
static int gatt_fixed_rsp_len(UINT8 op_code) {
  // The lengths leave out the opcode, like the len of the caller.
  switch (op_code) {
    case GATT_RSP_ERROR:
      return 4;
    case GATT_RSP_MTU:
      return 2;
    case GATT_RSP_WRITE:
    case GATT_RSP_EXEC_WRITE:
      return 0;
    default:
      return -1;
  }
}

/* MTU exchange: the link takes the smaller of the two MTUs, never below 23, only now. */
static void gatt_process_mtu_rsp(tGATT_TCB *p_tcb, tGATT_CLCB *p_clcb, UINT16 len, UINT8 *p_data) {
  if (p_clcb->operation != GATTC_OPTYPE_CONFIG || len < 2) {
    gatt_end_operation(p_clcb, GATT_ERROR, NULL);
    return;
  }
  UINT16 mtu;
  STREAM_TO_UINT16(mtu, p_data);
  // For this operation counter holds the MTU that was requested. Asking for 517, an answer of 185
  // gives 185 and an answer of 10 gives 23; asking for 100, an answer of 517 gives 100.
  UINT16 requested = p_clcb->counter;
  p_tcb->payload_size = std::min<UINT16>(requested, std::max<UINT16>(GATT_DEF_BLE_MTU_SIZE, mtu));
  // L2CAP has to learn the new size as well, so that its data length for the ATT channel matches.
  l2cble_set_fix_chnl_tx_data_len(p_tcb->peer_bda, L2CAP_ATT_CID, p_tcb->payload_size);
  gatt_end_operation(p_clcb, p_clcb->status, NULL);
}

/* Notifications and indications. */
static void gatt_process_notification(tGATT_TCB *p_tcb, UINT8 op_code, UINT16 len, UINT8 *p_data) {
  if (len < 2) {
    GATT_TRACE_ERROR("invalid notification or indication length %d, ignore", len);
    return;
  }
  tGATT_VALUE value;
  memset(&value, 0, sizeof(value));
  STREAM_TO_UINT16(value.handle, p_data);
  value.len = std::min<UINT16>((UINT16)(len - 2), GATT_MAX_ATTR_LEN);
  memcpy(value.value, p_data, value.len);

  // No attribute has handle 0, so no application hears of it. An indication is confirmed all the
  // same, because the peer may not send another before the confirmation.
  if (value.handle == 0) {
    if (op_code == GATT_HANDLE_VALUE_IND)
      attp_send_cl_msg(p_tcb, 0, GATT_HANDLE_VALUE_CONF, NULL);
    return;
  }
  // The vendor handler sees the value before the applications do, and a TRUE from it ends the
  // processing here. p_msg points into a local variable and is valid only during the call.
  if (btu_cb.p_vs_evt_hdlr != NULL) {
    tBTU_TBFC_LE_NOTIFY_PARAM param;
    memcpy(param.bd_addr, p_tcb->peer_bda, BD_ADDR_LEN);
    param.len = value.len;
    param.handle = value.handle;
    param.p_msg = value.value;
    if (btu_cb.p_vs_evt_hdlr(BTU_VS_LE_NOTIFY_EVT, &param))
      return;
  }
  if (op_code == GATT_HANDLE_VALUE_IND) {
    // The previous indication is still waiting for acknowledgements. The count starts afresh, so
    // that old and new ones are not added up.
    if (p_tcb->ind_count) {
      GATT_TRACE_ERROR("gatt_process_notification rcv Ind. but ind_count=%d (will reset ind_count)",
                       p_tcb->ind_count);
      p_tcb->ind_count = 0;
    }
    // Every application that will be called below owes an acknowledgement. They are counted in a
    // pass of their own, so the number is complete before the first callback runs. With no such
    // application the confirmation goes out at once.
    for (auto &reg : gatt_cb.cl_rcb) {
      if (reg.in_use && reg.app_cb.p_cmpl_cb != NULL)
        p_tcb->ind_count++;
    }
    if (p_tcb->ind_count > 0)
      gatt_start_ind_ack_timer(p_tcb);
    else
      attp_send_cl_msg(p_tcb, 0, GATT_HANDLE_VALUE_CONF, NULL);
  }
  // The status handed to the applications is the link's encryption state, not the outcome of an
  // operation.
  tGATT_STATUS encrypt_status = gatt_get_link_encrypt_status(p_tcb);
  UINT8 event =
      op_code == GATT_HANDLE_VALUE_NOTIF ? GATTC_OPTYPE_NOTIFICATION : GATTC_OPTYPE_INDICATION;
  tGATT_CL_COMPLETE gatt_cl_complete;
  for (auto &reg : gatt_cb.cl_rcb) {
    if (reg.in_use && reg.app_cb.p_cmpl_cb != NULL) {
      // Rebuilt for each application, so a change one of them makes to the value does not reach
      // the next.
      memset(&gatt_cl_complete, 0, sizeof(gatt_cl_complete));
      gatt_cl_complete.att_value = value;
      UINT16 conn_id = GATT_CREATE_CONN_ID(p_tcb->link_id, reg.gatt_if);
      (*reg.app_cb.p_cmpl_cb)(conn_id, event, encrypt_status, &gatt_cl_complete);
    }
  }
}

/* Sends the link's queued requests until one waits for its answer. */
void gatt_cl_send_next_cmd_inq(tGATT_TCB *p_tcb) {
  // The queue is a ring: pending_cl_req is the oldest entry, next_slot_inq the next free one, and
  // equal indexes mean empty. in_use is tested on every round, since the operations ended below
  // call out to applications.
  while (p_tcb->in_use && p_tcb->pending_cl_req != p_tcb->next_slot_inq) {
    tGATT_CMD_Q *p_cmd = &p_tcb->cl_cmd_q[p_tcb->pending_cl_req];
    // An entry with to_send FALSE has gone out and waits for its response. ATT allows one
    // outstanding request, so nothing behind it may be sent yet.
    if (!p_cmd->to_send || p_cmd->p_cmd == NULL)
      break;
    BT_HDR *p_buf = p_cmd->p_cmd;
    // The buffer is taken out of the entry before it is sent or freed, so no later pass can use it
    // a second time.
    p_cmd->p_cmd = NULL;
    UINT8 op;
    if (p_cmd->clcb_idx >= GATT_CL_MAX_LCB) {
      /* Its operation has ended: the request is not sent. */
      GKI_freebuf(p_buf);
      gatt_cmd_dequeue(p_tcb, &op);
      continue;
    }
    tGATT_STATUS att_ret = attp_send_msg_to_l2cap(p_tcb, p_buf);
    // Taken while the entry still holds its index, as the failure branch below wipes the entry.
    tGATT_CLCB *p_clcb = &gatt_cb.clcb[p_cmd->clcb_idx];
    if (att_ret == GATT_SUCCESS || att_ret == GATT_CONGESTED) {
      p_cmd->to_send = FALSE;
      // A request stops the loop here, with the timer running until its response. A plain Write
      // Command has no response, so its entry is removed and its operation ends right away.
      if (p_cmd->op_code != GATT_CMD_WRITE) {
        gatt_start_rsp_timer(p_tcb);
        break;
      }
      gatt_cmd_dequeue(p_tcb, &op);
      if (p_clcb->in_use)
        gatt_end_operation(p_clcb, att_ret, NULL);
      // The channel took this command but is full; the rest stays queued.
      if (att_ret == GATT_CONGESTED)
        break;
    } else {
      GATT_TRACE_ERROR("gatt_cl_send_next_cmd_inq: L2CAP sent error");
      memset(p_cmd, 0, sizeof(tGATT_CMD_Q));
      // Moves on by hand to the next slot of the ring, wrapping to 0 after the last, and the loop
      // tries the next request.
      p_tcb->pending_cl_req = (UINT8)((p_tcb->pending_cl_req + 1) % GATT_CL_MAX_LCB);
      /* The refused request's operation ends now instead of waiting for the link to go. */
      if (p_clcb->in_use)
        gatt_end_operation(p_clcb, GATT_INTERNAL_ERROR, NULL);
    }
  }
}

/* Every odd opcode received. */
void gatt_client_handle_server_rsp(tGATT_TCB *p_tcb, UINT8 op_code, UINT16 len, UINT8 *p_data) {
  tGATT_CLCB *p_clcb = NULL;
  if (op_code != GATT_HANDLE_VALUE_IND && op_code != GATT_HANDLE_VALUE_NOTIF) {
    /* Match against the pending request without taking it: a stray PDU is dropped and the
     * request keeps waiting for its own answer. */
    tGATT_CMD_Q *p_pending = &p_tcb->cl_cmd_q[p_tcb->pending_cl_req];
    UINT8 rsp_code = gatt_cmd_to_rsp_code(p_pending->op_code);
    // Refused are a response with an empty queue, one to a request that has not been sent, and one
    // whose opcode does not fit. A pending Read Request accepts a Read Response or an Error
    // Response, not a Write Response.
    if (p_tcb->pending_cl_req == p_tcb->next_slot_inq || p_pending->to_send ||
        (op_code != rsp_code && op_code != GATT_RSP_ERROR)) {
      GATT_TRACE_WARNING("ATT - Ignore wrong response. Receives (%02x) Request(%02x) Ignored",
                         op_code, rsp_code);
      return;
    }
    UINT8 cmd_code;
    // The entry is taken out before the response is processed, because the handlers send the
    // follow-up requests of long procedures themselves and need the old request out of the way.
    p_clcb = gatt_cmd_dequeue(p_tcb, &cmd_code);
    // The timer stops only once the response has been matched, so a stray PDU does not end the
    // wait.
    btu_stop_timer(&p_tcb->rsp_timer_ent);
    if (p_clcb == NULL || !p_clcb->in_use) {
      gatt_cl_send_next_cmd_inq(p_tcb); /* its operation is gone; move on */
      return;
    }
  }

  const int fixed_len = gatt_fixed_rsp_len(op_code);
  // len leaves out the opcode, so at an MTU of 23 the longest that passes is 22.
  if (len >= p_tcb->payload_size) {
    GATT_TRACE_ERROR("invalid response/indicate pkt size: %d, PDU size: %d", len + 1,
                     p_tcb->payload_size);
    // Notifications and indications belong to no operation; p_clcb is NULL for them and an
    // oversized one is just dropped.
    if (p_clcb != NULL)
      gatt_end_operation(p_clcb, GATT_ERROR, NULL);
  } else if (fixed_len >= 0 && len != fixed_len) {
    GATT_TRACE_ERROR("response 0x%02x of %d bytes, not %d: malformed", op_code, len + 1,
                     fixed_len + 1);
    // Fixed lengths exist only for responses, so p_clcb is set whenever this branch is reached.
    gatt_end_operation(p_clcb, GATT_ERROR, NULL);
  } else {
    switch (op_code) {
      case GATT_RSP_ERROR:
        gatt_process_error_rsp(p_tcb, p_clcb, len, p_data);
        break;
      case GATT_RSP_MTU:
        gatt_process_mtu_rsp(p_tcb, p_clcb, len, p_data);
        break;
      case GATT_RSP_EXEC_WRITE:
        // The status was decided earlier, by the echo check or by an error, so a cancelled write
        // does not end as a success.
        gatt_end_operation(p_clcb, p_clcb->status, NULL);
        break;
      case GATT_RSP_FIND_INFO:
        gatt_process_read_info_rsp(p_tcb, p_clcb, len, p_data);
        break;
      case GATT_RSP_FIND_TYPE_VALUE:
        gatt_process_find_type_value_rsp(p_tcb, p_clcb, len, p_data);
        break;
      case GATT_RSP_READ_BY_TYPE:
      case GATT_RSP_READ_BY_GRP_TYPE:
        gatt_process_read_by_type_rsp(p_tcb, p_clcb, op_code, len, p_data);
        break;
      case GATT_RSP_READ:
      case GATT_RSP_READ_BLOB:
      case GATT_RSP_READ_MULTI:
        gatt_process_read_rsp(p_tcb, p_clcb, op_code, len, p_data);
        break;
      case GATT_RSP_WRITE:
        gatt_end_operation(p_clcb, GATT_SUCCESS, NULL);
        break;
      case GATT_RSP_PREPARE_WRITE:
        gatt_process_prep_write_rsp(p_tcb, p_clcb, op_code, len, p_data);
        break;
      case GATT_HANDLE_VALUE_NOTIF:
      case GATT_HANDLE_VALUE_IND:
        gatt_process_notification(p_tcb, op_code, len, p_data);
        break;
      default:
        GATT_TRACE_ERROR("Unknown opcode = %d", op_code);
        break;
    }
  }
  // The answered request has left the queue and the next may go. If a handler has already sent a
  // follow-up, the loop there finds it waiting and stops. Notifications and indications answer no
  // request, so they leave the queue alone.
  if (op_code != GATT_HANDLE_VALUE_IND && op_code != GATT_HANDLE_VALUE_NOTIF)
    gatt_cl_send_next_cmd_inq(p_tcb);
}
