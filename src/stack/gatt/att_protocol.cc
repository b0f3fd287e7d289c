/* ATT PDUs: one builder per PDU shape, each PDU cut to the link's MTU behind 13 bytes of
 * headroom; the send-or-queue step of client requests; UUIDs in PDUs; opcode names. */
#include <cstring>

#include "stack/gatt/gatt_int.h"
#include "stack/l2cap/l2c_api.h"

// Turns GATT client and server messages into ATT PDUs and passes them to L2CAP. A client message
// enters at attp_send_cl_msg, which checks it, picks a builder and hands the buffer to
// attp_cl_send_cmd; a server message takes two calls, attp_build_sr_msg and then attp_send_sr_msg.
// Both paths end in attp_send_msg_to_l2cap. The builders share attp_alloc and attp_data and return
// NULL when no buffer is to be had. The link's tGATT_TCB supplies the payload size, the channel
// and the two queue indexes that show whether a client request is outstanding. UUIDs are held
// low-order byte first, and short ones are widened over base_uuid.
static const UINT8 base_uuid[LEN_UUID_128] = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80,
                                              0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Indexed by the low six bits of an opcode, so the order is fixed and the "Reserved" entries must
// stay: they keep ATT_HANDLE_VALUE_NOTIF at index 0x1B.
static const char *const op_code_name[] = {"UNKNOWN",
                                           "ATT_RSP_ERROR",
                                           "ATT_REQ_MTU",
                                           "ATT_RSP_MTU",
                                           "ATT_REQ_READ_INFO",
                                           "ATT_RSP_READ_INFO",
                                           "ATT_REQ_FIND_TYPE_VALUE",
                                           "ATT_RSP_FIND_TYPE_VALUE",
                                           "ATT_REQ_READ_BY_TYPE",
                                           "ATT_RSP_READ_BY_TYPE",
                                           "ATT_REQ_READ",
                                           "ATT_RSP_READ",
                                           "ATT_REQ_READ_BLOB",
                                           "ATT_RSP_READ_BLOB",
                                           "GATT_REQ_READ_MULTI",
                                           "GATT_RSP_READ_MULTI",
                                           "GATT_REQ_READ_BY_GRP_TYPE",
                                           "GATT_RSP_READ_BY_GRP_TYPE",
                                           "ATT_REQ_WRITE",
                                           "ATT_RSP_WRITE",
                                           "ATT_CMD_WRITE",
                                           "ATT_SIGN_CMD_WRITE",
                                           "ATT_REQ_PREPARE_WRITE",
                                           "ATT_RSP_PREPARE_WRITE",
                                           "ATT_REQ_EXEC_WRITE",
                                           "ATT_RSP_EXEC_WRITE",
                                           "Reserved",
                                           "ATT_HANDLE_VALUE_NOTIF",
                                           "Reserved",
                                           "ATT_HANDLE_VALUE_IND",
                                           "ATT_HANDLE_VALUE_CONF",
                                           "ATT_OP_CODE_MAX"};

const char *gatt_dbg_op_name(UINT8 op_code) {
  UINT8 pseudo = op_code & 0x3F;
  // The two write commands are tested on the full opcode because masking loses their high bits:
  // 0x52 and 0xD2 both become 0x12, which the table names ATT_REQ_WRITE.
  if (op_code == GATT_CMD_WRITE)
    return "ATT_CMD_WRITE";
  if (op_code == GATT_SIGN_CMD_WRITE)
    return "ATT_SIGN_CMD_WRITE";
  if (pseudo > GATT_OP_CODE_MAX)
    return "Exceeds Max Op Code";
  return op_code_name[pseudo];
}

// Formats the UUID by its length for the debug trace; a length other than 2, 4 or 16 bytes prints
// a fixed text.
void gatt_dbg_display_uuid(tBT_UUID bt_uuid) {
  char str[40];
  if (bt_uuid.len == LEN_UUID_16) {
    snprintf(str, sizeof(str), "0x%04x", bt_uuid.uu.uuid16);
  } else if (bt_uuid.len == LEN_UUID_32) {
    snprintf(str, sizeof(str), "0x%08x", (unsigned)bt_uuid.uu.uuid32);
  } else if (bt_uuid.len == LEN_UUID_128) {
    int x = 0;
    // Bytes are stored low-order first, so the loop runs backwards to print the usual reading
    // order. Sixteen bytes give 32 digits and a terminator, 33 characters in a buffer of 40.
    for (int i = LEN_UUID_128 - 1; i >= 0; i--)
      x += snprintf(&str[x], sizeof(str) - x, "%02x", bt_uuid.uu.uuid128[i]);
  } else {
    snprintf(str, sizeof(str), "Unknown UUID 0");
  }
  GATT_TRACE_DEBUG("UUID=[%s]", str);
}

/* UUIDs. */
void gatt_convert_uuid16_to_uuid128(UINT8 uuid_128[LEN_UUID_128], UINT16 uuid_16) {
  memcpy(uuid_128, base_uuid, LEN_UUID_128);
  // Bytes 12 and 13 take the short value, low byte first: 0x180F is stored as 0F 18. Bytes 14 and
  // 15 keep the zeros of base_uuid, by which gatt_parse_uuid_from_cmd later recognises a 16-bit
  // UUID.
  uuid_128[12] = (UINT8)uuid_16;
  uuid_128[13] = (UINT8)(uuid_16 >> 8);
}

void gatt_convert_uuid32_to_uuid128(UINT8 uuid_128[LEN_UUID_128], UINT32 uuid_32) {
  memcpy(uuid_128, base_uuid, LEN_UUID_128);
  uuid_128[12] = (UINT8)uuid_32;
  uuid_128[13] = (UINT8)(uuid_32 >> 8);
  uuid_128[14] = (UINT8)(uuid_32 >> 16);
  uuid_128[15] = (UINT8)(uuid_32 >> 24);
}

// Any length other than 2 or 4 is copied as a full 16 bytes, so the caller must rule out an empty
// UUID first, as gatt_uuid_compare does.
static void gatt_uuid_to_128(const tBT_UUID &u, UINT8 out[LEN_UUID_128]) {
  if (u.len == LEN_UUID_16)
    gatt_convert_uuid16_to_uuid128(out, u.uu.uuid16);
  else if (u.len == LEN_UUID_32)
    gatt_convert_uuid32_to_uuid128(out, u.uu.uuid32);
  else
    memcpy(out, u.uu.uuid128, LEN_UUID_128);
}

// Tells whether two UUIDs name the same thing whatever form each is in: equal short forms are
// compared directly, any other pair is widened to 128 bits first. A 16-bit 0x2800 therefore equals
// its own 128-bit form.
BOOLEAN gatt_uuid_compare(tBT_UUID src, tBT_UUID tar) {
  // An empty UUID on either side acts as a wildcard and matches everything.
  if (src.len == 0 || tar.len == 0)
    return TRUE;
  if (src.len == tar.len && src.len == LEN_UUID_16)
    return src.uu.uuid16 == tar.uu.uuid16;
  if (src.len == tar.len && src.len == LEN_UUID_32)
    return src.uu.uuid32 == tar.uu.uuid32;
  UINT8 a[LEN_UUID_128], b[LEN_UUID_128];
  gatt_uuid_to_128(src, a);
  gatt_uuid_to_128(tar, b);
  return memcmp(a, b, LEN_UUID_128) == 0;
}

// Writes the UUID at *p_dst, moves *p_dst past it and returns the number of bytes written, which
// the builders add to the PDU length. An empty or unknown length writes nothing and returns 0. The
// destination needs room for up to 16 bytes.
UINT8 gatt_build_uuid_to_stream(UINT8 **p_dst, tBT_UUID uuid) {
  UINT8 *p = *p_dst;
  UINT8 len = 0;
  if (uuid.len == LEN_UUID_16) {
    UINT16_TO_STREAM(p, uuid.uu.uuid16);
    len = LEN_UUID_16;
  } else if (uuid.len == LEN_UUID_32) {
    // ATT carries UUIDs of 2 or 16 bytes only, so a 32-bit one goes out in its 128-bit form and
    // the returned length is 16, not 4.
    gatt_convert_uuid32_to_uuid128(p, uuid.uu.uuid32);
    p += LEN_UUID_128;
    len = LEN_UUID_128;
  } else if (uuid.len == LEN_UUID_128) {
    memcpy(p, uuid.uu.uuid128, LEN_UUID_128);
    p += LEN_UUID_128;
    len = LEN_UUID_128;
  }
  *p_dst = p;
  return len;
}

// Reads a UUID of uuid_size bytes and reduces it to its shortest form. *p_data moves only past a
// UUID that was read; a rejected size leaves it in place and the record zeroed. The sizes are not
// checked against the end of the PDU here, so the caller must know that uuid_size bytes are
// present.
BOOLEAN gatt_parse_uuid_from_cmd(tBT_UUID *p_uuid_rec, UINT16 uuid_size, UINT8 **p_data) {
  UINT8 *p_uuid = *p_data;
  memset(p_uuid_rec, 0, sizeof(tBT_UUID));
  switch (uuid_size) {
    case LEN_UUID_16:
      p_uuid_rec->len = uuid_size;
      STREAM_TO_UINT16(p_uuid_rec->uu.uuid16, p_uuid);
      *p_data += LEN_UUID_16;
      return TRUE;
    case LEN_UUID_128:
      // The first 12 bytes decide whether the UUID is a widened short one; the last four then hold
      // its value, low byte first.
      if (memcmp(p_uuid, base_uuid, LEN_UUID_128 - 4) == 0) {
        // A nonzero upper half means the value needs 32 bits. The tail 0F 18 00 00 becomes the
        // 16-bit 0x180F, while 00 00 01 00 becomes the 32-bit 0x00010000.
        if (p_uuid[LEN_UUID_128 - 1] || p_uuid[LEN_UUID_128 - 2]) {
          p_uuid_rec->len = LEN_UUID_32;
          p_uuid += (LEN_UUID_128 - 4);
          STREAM_TO_UINT32(p_uuid_rec->uu.uuid32, p_uuid);
        } else {
          p_uuid_rec->len = LEN_UUID_16;
          p_uuid += (LEN_UUID_128 - 4);
          STREAM_TO_UINT16(p_uuid_rec->uu.uuid16, p_uuid);
        }
      } else {
        p_uuid_rec->len = LEN_UUID_128;
        memcpy(p_uuid_rec->uu.uuid128, p_uuid, LEN_UUID_128);
      }
      *p_data += LEN_UUID_128;
      return TRUE;
    case LEN_UUID_32:
      GATT_TRACE_ERROR("DO NOT ALLOW 32 BITS UUID IN ATT PDU");
      GATT_TRACE_WARNING("gatt_parse_uuid_from_cmd invalid uuid size");
      return FALSE;
    // Size 0 is accepted with a warning: the record stays empty, which gatt_uuid_compare treats as
    // matching any UUID.
    case 0:
      GATT_TRACE_WARNING("gatt_parse_uuid_from_cmd invalid uuid size");
      return TRUE;
    default:
      GATT_TRACE_WARNING("gatt_parse_uuid_from_cmd invalid uuid size");
      return FALSE;
  }
}

/* Builders. */
static BT_HDR *attp_alloc(UINT16 pdu_len, BOOLEAN from_pool) {
  BT_HDR *p_buf;
  if (from_pool)
    p_buf = (BT_HDR *)GKI_getpoolbuf(GKI_POOL_ID_3);
  else
    p_buf = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + GATT_HDR_OFFSET + pdu_len));
  // The offset leaves headroom in front of the PDU for the headers of lower layers. pdu_len sizes
  // only a buffer from GKI_getbuf; a pool buffer has the pool's fixed size, so its user must
  // measure the room itself.
  if (p_buf != NULL) {
    p_buf->offset = GATT_HDR_OFFSET;
    p_buf->len = 0;
    p_buf->event = 0;
    p_buf->layer_specific = 0;
  }
  return p_buf;
}

// The first PDU byte lies behind the buffer header and the current offset, so the offset must be
// set before this is called.
static UINT8 *attp_data(BT_HDR *p_buf) {
  return (UINT8 *)(p_buf + 1) + p_buf->offset;
}

BT_HDR *attp_build_mtu_cmd(UINT8 op_code, UINT16 rx_mtu) {
  BT_HDR *p_buf = attp_alloc(3, FALSE);
  if (p_buf == NULL)
    return NULL;
  UINT8 *p = attp_data(p_buf);
  UINT8_TO_STREAM(p, op_code);
  UINT16_TO_STREAM(p, rx_mtu);
  p_buf->len = 3;
  return p_buf;
}

BT_HDR *attp_build_exec_write_cmd(UINT8 op_code, UINT8 flag) {
  BT_HDR *p_buf = attp_alloc(2, TRUE);
  if (p_buf == NULL)
    return NULL;
  UINT8 *p = attp_data(p_buf);
  UINT8_TO_STREAM(p, op_code);
  // Only the execute bit goes out; a flag without it becomes 0, which in ATT cancels the prepared
  // writes.
  UINT8_TO_STREAM(p, (UINT8)(flag & GATT_PREP_WRITE_EXEC));
  p_buf->len = 2;
  return p_buf;
}

// cmd_code is the opcode of the request that failed and travels as data; the PDU's own opcode is
// the error response.
BT_HDR *attp_build_err_cmd(UINT8 cmd_code, UINT16 err_handle, UINT8 reason) {
  BT_HDR *p_buf = attp_alloc(5, FALSE);
  if (p_buf == NULL)
    return NULL;
  UINT8 *p = attp_data(p_buf);
  UINT8_TO_STREAM(p, GATT_RSP_ERROR);
  UINT8_TO_STREAM(p, cmd_code);
  UINT16_TO_STREAM(p, err_handle);
  UINT8_TO_STREAM(p, reason);
  p_buf->len = 5;
  return p_buf;
}

// The buffer is sized for the longest UUID, 21 bytes in all. An empty UUID adds nothing and leaves
// the 5-byte form that holds just the opcode and the handle range.
BT_HDR *attp_build_browse_cmd(UINT8 op_code, UINT16 s_hdl, UINT16 e_hdl, tBT_UUID uuid) {
  BT_HDR *p_buf = attp_alloc(5 + LEN_UUID_128, FALSE);
  if (p_buf == NULL)
    return NULL;
  UINT8 *p = attp_data(p_buf);
  UINT8_TO_STREAM(p, op_code);
  UINT16_TO_STREAM(p, s_hdl);
  UINT16_TO_STREAM(p, e_hdl);
  p_buf->len = (UINT16)(5 + gatt_build_uuid_to_stream(&p, uuid));
  return p_buf;
}

BT_HDR *attp_build_read_by_type_value_cmd(UINT16 payload_size,
                                          tGATT_FIND_TYPE_VALUE *p_value_type) {
  BT_HDR *p_buf = attp_alloc(payload_size, FALSE);
  if (p_buf == NULL)
    return NULL;
  UINT8 *p = attp_data(p_buf);
  UINT8_TO_STREAM(p, GATT_REQ_FIND_TYPE_VALUE);
  UINT16_TO_STREAM(p, p_value_type->s_handle);
  UINT16_TO_STREAM(p, p_value_type->e_handle);
  // Opcode and handle range take 5 bytes and the UUID 2 or 16. With a payload size of 23 and a
  // 16-bit UUID the header is 7 bytes, so at most 16 bytes of value follow.
  UINT16 len = (UINT16)(5 + gatt_build_uuid_to_stream(&p, p_value_type->uuid));
  UINT16 value_len = p_value_type->value_len;
  if (value_len > sizeof(p_value_type->value))
    value_len = sizeof(p_value_type->value);
  // Testing the header first keeps the unsigned subtraction below from wrapping when the header
  // alone exceeds the payload.
  if (len > payload_size)
    value_len = 0;
  else if (value_len > payload_size - len)
    value_len = (UINT16)(payload_size - len);
  memcpy(p, p_value_type->value, value_len);
  p_buf->len = (UINT16)(len + value_len);
  return p_buf;
}

BT_HDR *attp_build_read_multi_cmd(UINT16 payload_size, UINT16 num_handle, UINT16 *p_handle) {
  BT_HDR *p_buf = attp_alloc(1 + 2 * GATT_MAX_READ_MULTI_HANDLES, FALSE);
  if (p_buf == NULL)
    return NULL;
  UINT8 *p = attp_data(p_buf);
  UINT8_TO_STREAM(p, GATT_REQ_READ_MULTI);
  p_buf->len = 1;
  // Handles that don't fit are dropped without an error. A payload size of 23 holds 11 of them (1
  // + 2 * 11 = 23), if the fixed cap allows that many.
  for (UINT16 i = 0;
       i < num_handle && i < GATT_MAX_READ_MULTI_HANDLES && p_buf->len + 2 <= payload_size; i++) {
    UINT16_TO_STREAM(p, p_handle[i]);
    p_buf->len += 2;
  }
  return p_buf;
}

BT_HDR *attp_build_handle_cmd(UINT8 op_code, UINT16 handle, UINT16 offset) {
  BT_HDR *p_buf = attp_alloc(5, FALSE);
  if (p_buf == NULL)
    return NULL;
  UINT8 *p = attp_data(p_buf);
  UINT8_TO_STREAM(p, op_code);
  UINT16_TO_STREAM(p, handle);
  p_buf->len = 3;
  // Only a blob read carries an offset, making 5 bytes instead of 3.
  if (op_code == GATT_REQ_READ_BLOB) {
    UINT16_TO_STREAM(p, offset);
    p_buf->len += 2;
  }
  return p_buf;
}

BT_HDR *attp_build_opcode_cmd(UINT8 op_code) {
  BT_HDR *p_buf = attp_alloc(1, FALSE);
  if (p_buf == NULL)
    return NULL;
  UINT8 *p = attp_data(p_buf);
  UINT8_TO_STREAM(p, op_code);
  p_buf->len = 1;
  return p_buf;
}

// Builds every PDU that carries an attribute value: the opcode decides which header fields precede
// the value, and the value is cut to the space left. The offset is only written as a field and
// never applied to p_data, so for a blob response p_data must already start at the wanted offset.
BT_HDR *attp_build_value_cmd(UINT16 payload_size, UINT8 op_code, UINT16 handle, UINT16 offset,
                             UINT16 len, UINT8 *p_data) {
  BT_HDR *p_buf = attp_alloc(0, TRUE);
  if (p_buf == NULL)
    return NULL;
  // The pool buffer may be smaller than the link's payload size, so the smaller of the two limits
  // the PDU.
  UINT16 room = (UINT16)(GKI_get_buf_size(p_buf) - sizeof(BT_HDR) - GATT_HDR_OFFSET);
  if (payload_size > room)
    payload_size = room;
  UINT8 *p = attp_data(p_buf);
  UINT8 *p_pair_len = NULL;
  UINT8_TO_STREAM(p, op_code);
  p_buf->len = 1;
  if (op_code == GATT_RSP_READ_BY_TYPE) {
    p_pair_len = p++; /* written once the value's length is known */
    p_buf->len += 1;
  }
  // Read and blob responses carry the bare value, since the client knows which handle it asked
  // for.
  if (op_code != GATT_RSP_READ_BLOB && op_code != GATT_RSP_READ) {
    UINT16_TO_STREAM(p, handle);
    p_buf->len += 2;
  }
  if (op_code == GATT_REQ_PREPARE_WRITE || op_code == GATT_RSP_PREPARE_WRITE) {
    UINT16_TO_STREAM(p, offset);
    p_buf->len += 2;
  }
  if (len > GATT_MAX_ATTR_LEN)
    len = GATT_MAX_ATTR_LEN;
  // With a payload size of 23 a write request (3 header bytes) has room for 20 bytes of value, a
  // prepare write (5) for 18 and a read response (1) for 22. A header that already fills the
  // payload leaves 0 instead of wrapping.
  UINT16 fit = payload_size > p_buf->len ? (UINT16)(payload_size - p_buf->len) : 0;
  /* A Read By Type pair announces its size (handle and value) in one octet. */
  if (p_pair_len != NULL && fit > GATT_MAX_READ_BY_TYPE_VALUE)
    fit = GATT_MAX_READ_BY_TYPE_VALUE;
  if (len > fit) {
    len = fit;
    GATT_TRACE_WARNING("attribute value too long, to be truncated to %d", len);
  }
  // Filled in after the cut, so that it matches what is sent: a 19-byte value gives a pair length
  // of 21, handle included.
  if (p_pair_len != NULL)
    *p_pair_len = (UINT8)(len + 2);
  if (len > 0 && p_data != NULL)
    memcpy(p, p_data, len);
  p_buf->len += len;
  return p_buf;
}

/* Hand a PDU to L2CAP on the link's channel. */
tGATT_STATUS attp_send_msg_to_l2cap(tGATT_TCB *p_tcb, BT_HDR *p_toL2CAP) {
  // The opcode is read now because the buffer belongs to L2CAP after the call, while the traces
  // below still need it.
  UINT8 op = *attp_data(p_toL2CAP);
  UINT16 l2cap_ret;
  /* Nothing goes out on a bearer that is closed or closing (an answer that comes after the
   * time-out, a notification): on LE, sending would bring the channel back. */
  if (gatt_bearer_closing(p_tcb)) {
    GATT_TRACE_ERROR("ATT   bearer not open: msg:0x%0x dropped", op);
    GKI_freebuf(p_toL2CAP);
    return GATT_INTERNAL_ERROR;
  }
  // The fixed ATT channel is addressed by the peer's address, any other channel by its own id.
  if (p_tcb->att_lcid == L2CAP_ATT_CID)
    l2cap_ret = L2CA_SendFixedChnlData(L2CAP_ATT_CID, p_tcb->peer_bda, p_toL2CAP);
  else
    l2cap_ret = (UINT16)L2CA_DataWrite(p_tcb->att_lcid, p_toL2CAP);
  if (l2cap_ret == L2CAP_DW_FAILED) {
    GATT_TRACE_ERROR("ATT   failed to pass msg:0x%0x to L2CAP", op);
    return GATT_INTERNAL_ERROR;
  }
  // Congestion is not a failure: the PDU was accepted and must not be sent again.
  if (l2cap_ret == L2CAP_DW_CONGESTED) {
    GATT_TRACE_DEBUG("ATT congested, message accepted");
    return GATT_CONGESTED;
  }
  return GATT_SUCCESS;
}

// Maps a server opcode to its builder and the matching member of the message union. An unknown
// opcode or a lack of buffers gives NULL, which attp_send_sr_msg answers with GATT_NO_RESOURCES.
BT_HDR *attp_build_sr_msg(tGATT_TCB *p_tcb, UINT8 op_code, tGATT_SR_MSG *p_msg) {
  BT_HDR *p_cmd = NULL;
  switch (op_code) {
    case GATT_RSP_READ_BLOB:
    case GATT_RSP_PREPARE_WRITE:
      GATT_TRACE_EVENT("ATT_RSP_READ_BLOB/GATT_RSP_PREPARE_WRITE: len = %d offset = %d",
                       p_msg->attr_value.len, p_msg->attr_value.offset);
      p_cmd = attp_build_value_cmd(p_tcb->payload_size, op_code, p_msg->attr_value.handle,
                                   p_msg->attr_value.offset, p_msg->attr_value.len,
                                   p_msg->attr_value.value);
      break;
    case GATT_RSP_READ_BY_TYPE:
    case GATT_RSP_READ:
    case GATT_HANDLE_VALUE_NOTIF:
    case GATT_HANDLE_VALUE_IND:
      p_cmd = attp_build_value_cmd(p_tcb->payload_size, op_code, p_msg->attr_value.handle, 0,
                                   p_msg->attr_value.len, p_msg->attr_value.value);
      break;
    case GATT_RSP_WRITE:
    case GATT_RSP_EXEC_WRITE:
      p_cmd = attp_build_opcode_cmd(op_code);
      break;
    case GATT_RSP_ERROR:
      p_cmd = attp_build_err_cmd(p_msg->error.cmd_code, p_msg->error.handle, p_msg->error.reason);
      break;
    case GATT_RSP_MTU:
      p_cmd = attp_build_mtu_cmd(op_code, p_msg->mtu);
      break;
    default:
      GATT_TRACE_DEBUG("attp_build_sr_msg: unknown op code = %d", op_code);
      return NULL;
  }
  if (p_cmd == NULL)
    GATT_TRACE_ERROR("No resources");
  return p_cmd;
}

tGATT_STATUS attp_send_sr_msg(tGATT_TCB *p_tcb, BT_HDR *p_msg) {
  if (p_tcb == NULL || p_msg == NULL)
    return GATT_NO_RESOURCES;
  // The PDU is read from this offset, which is where the builders put it.
  p_msg->offset = GATT_HDR_OFFSET;
  return attp_send_msg_to_l2cap(p_tcb, p_msg);
}

/* Send at once when nothing waits for an answer on the link, else queue behind it. */
tGATT_STATUS attp_cl_send_cmd(tGATT_TCB *p_tcb, UINT16 clcb_idx, UINT8 cmd_code, BT_HDR *p_cmd) {
  // Clears the signature bit in the local copy only, the PDU being already built. A signed write,
  // 0xD2, becomes 0x52 and is then handled as a write command that expects no answer.
  cmd_code &= 0x7F;
  // Differing indexes mean that a request is outstanding, and ATT allows one at a time. A
  // confirmation skips the queue because it answers the peer's indication and is no request of
  // ours.
  if (p_tcb->pending_cl_req != p_tcb->next_slot_inq && cmd_code != GATT_HANDLE_VALUE_CONF) {
    // Once queued, the buffer belongs to the queue; when that fails it is freed here, so the
    // caller must not touch it after either result.
    if (!gatt_cmd_enq(p_tcb, clcb_idx, TRUE, cmd_code, p_cmd)) {
      GKI_freebuf(p_cmd);
      return GATT_NO_RESOURCES;
    }
    return GATT_CMD_STARTED;
  }
  tGATT_STATUS att_ret = attp_send_msg_to_l2cap(p_tcb, p_cmd);
  if (att_ret == GATT_SUCCESS || att_ret == GATT_CONGESTED) {
    // A sent request starts the response timer and enters the queue without a buffer, which makes
    // the indexes differ and holds back later requests. Write commands and confirmations get no
    // response, so an entry for them would block the queue.
    if (cmd_code != GATT_CMD_WRITE && cmd_code != GATT_HANDLE_VALUE_CONF) {
      gatt_start_rsp_timer(p_tcb);
      gatt_cmd_enq(p_tcb, clcb_idx, FALSE, cmd_code, NULL);
    }
  }
  return att_ret;
}

// Handle 0 is not valid in ATT, and a range must not run backwards; a single handle, such as 5 to
// 5, is allowed.
static BOOLEAN attp_browse_ok(const tGATT_READ_BY_TYPE &b) {
  return b.s_handle != 0 && b.e_handle != 0 && b.s_handle <= b.e_handle;
}

// Checks a client message, builds its PDU and sends or queues it. Invalid parameters are rejected
// before a buffer is allocated, so those returns leave nothing to free. GATT_CMD_STARTED means the
// request waits behind another one.
tGATT_STATUS attp_send_cl_msg(tGATT_TCB *p_tcb, UINT16 clcb_idx, UINT8 op_code,
                              tGATT_CL_MSG *p_msg) {
  BT_HDR *p_cmd = NULL;
  if (p_tcb == NULL) {
    GATT_TRACE_ERROR("Peer device not connected");
    return GATT_NO_RESOURCES;
  }
  switch (op_code) {
    case GATT_REQ_MTU:
      /* The link keeps its MTU until the answer comes (gatt_cl.cc). */
      if (p_msg->mtu > GATT_MAX_MTU_SIZE)
        return GATT_ILLEGAL_PARAMETER;
      p_cmd = attp_build_mtu_cmd(GATT_REQ_MTU, p_msg->mtu);
      break;
    case GATT_REQ_FIND_INFO:
    case GATT_REQ_READ_BY_TYPE:
    case GATT_REQ_READ_BY_GRP_TYPE:
      if (!attp_browse_ok(p_msg->browse))
        return GATT_ILLEGAL_PARAMETER;
      p_cmd = attp_build_browse_cmd(op_code, p_msg->browse.s_handle, p_msg->browse.e_handle,
                                    p_msg->browse.uuid);
      break;
    case GATT_REQ_FIND_TYPE_VALUE:
      p_cmd = attp_build_read_by_type_value_cmd(p_tcb->payload_size, &p_msg->find_type_value);
      break;
    case GATT_REQ_READ:
      if (p_msg->handle == 0)
        return GATT_ILLEGAL_PARAMETER;
      p_cmd = attp_build_handle_cmd(op_code, p_msg->handle, 0);
      break;
    case GATT_REQ_READ_BLOB:
      if (p_msg->read_blob.handle == 0)
        return GATT_ILLEGAL_PARAMETER;
      p_cmd = attp_build_handle_cmd(op_code, p_msg->read_blob.handle, p_msg->read_blob.offset);
      break;
    case GATT_REQ_READ_MULTI:
      p_cmd = attp_build_read_multi_cmd(p_tcb->payload_size, p_msg->read_multi.num_handles,
                                        p_msg->read_multi.handles);
      break;
    case GATT_REQ_WRITE:
    case GATT_CMD_WRITE:
    case GATT_SIGN_CMD_WRITE:
    case GATT_REQ_PREPARE_WRITE:
      if (p_msg->attr_value.handle == 0)
        return GATT_ILLEGAL_PARAMETER;
      // Only a prepare write has an offset field, so the other writes pass 0.
      p_cmd = attp_build_value_cmd(
          p_tcb->payload_size, op_code, p_msg->attr_value.handle,
          op_code == GATT_REQ_PREPARE_WRITE ? p_msg->attr_value.offset : (UINT16)0,
          p_msg->attr_value.len, p_msg->attr_value.value);
      break;
    case GATT_REQ_EXEC_WRITE:
      p_cmd = attp_build_exec_write_cmd(op_code, p_msg->exec_write);
      break;
    case GATT_HANDLE_VALUE_CONF:
      p_cmd = attp_build_opcode_cmd(op_code);
      break;
    default:
      return GATT_NO_RESOURCES;
  }
  if (p_cmd == NULL)
    return GATT_NO_RESOURCES;
  return attp_cl_send_cmd(p_tcb, clcb_idx, op_code, p_cmd);
}
