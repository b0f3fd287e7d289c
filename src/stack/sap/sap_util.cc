/* SIM Access messages: formatting into pool buffers, the incremental parser, the checks of a
 * parsed request, and the server's disconnection timer. */
#include <string.h>

#include "stack/btu/btu.h"
#include "stack/sap/sap_int.h"

// Converts between tSAP_MSG_DATA and the bytes on the RFCOMM channel, where a message is a 4-byte
// header followed by parameters, each with a 4-byte header and a value padded to a multiple of 4.
// Outgoing, a message becomes one GKI buffer that is handed to sap_rfc_send_msg. Incoming, the
// parser takes one byte at a time and keeps its place in a tSAP_PARSER_CB, so a message may be
// split over reads at any point. Data values travel as GKI buffers owned through p_buf, which is
// cleared when the buffer moves on. After a parsing error the parser skips everything until
// sap_util_parse_reset.
static const char *const sap_util_msgid_names[] = {"CONNECT_REQ",
                                                   "CONNECT_RESP",
                                                   "DISCONNECT_REQ",
                                                   "DISCONNECT_RESP",
                                                   "DISCONNECT_IND",
                                                   "TRANSFER_APDU_REQ",
                                                   "TRANSFER_APDU_RESP",
                                                   "TRANSFER_ATR_REQ",
                                                   "TRANSFER_ATR_RESP",
                                                   "POWER_SIM_OFF_REQ",
                                                   "POWER_SIM_OFF_RESP",
                                                   "POWER_SIM_ON_REQ",
                                                   "POWER_SIM_ON_RESP",
                                                   "RESET_SIM_REQ",
                                                   "RESET_SIM_RESP",
                                                   "TRANSFER_CARD_READER_STATUS_REQ",
                                                   "TRANSFER_CARD_READER_STATUS_RESP",
                                                   "STATUS_IND",
                                                   "ERROR_RESP",
                                                   "SET_TRANSPORT_PROTOCOL_REQ",
                                                   "SET_TRANSPORT_PROTOCOL_RESP"};

const char *sap_util_msgid_str(tSAP_MSGID id) {
  // The names are indexed by message id, and a received id is not checked by the parser, so the
  // bound is needed here.
  if (id <= SAP_MSGID_MAX)
    return sap_util_msgid_names[id];
  return "UNKNOWN";
}

// Formatter and parser both use this to choose between p_buf and val, so a new data parameter must
// be added here as well as to sap_util_param_len.
static BOOLEAN sap_util_is_buf_param(tSAP_PARAMID id) {
  return id == SAP_PARAM_COMMAND_APDU || id == SAP_PARAM_RESPONSE_APDU || id == SAP_PARAM_ATR ||
         id == SAP_PARAM_COMMAND_APDU_7816;
}

// Gives the value's length without padding: 0 stands for data of variable length, 255 for an
// unknown id.
UINT8 sap_util_param_len(tSAP_PARAMID id) {
  switch (id) {
    case SAP_PARAM_MAX_MSG_SIZE:
      return 2;
    case SAP_PARAM_CONN_STATUS:
    case SAP_PARAM_RESULT_CODE:
    case SAP_PARAM_DISCONNECT_TYPE:
    case SAP_PARAM_CARD_READER_STATUS:
    case SAP_PARAM_STATUS_CHANGE:
    case SAP_PARAM_TRANSPORT_PROTOCOL:
      return 1;
    case SAP_PARAM_COMMAND_APDU:
    case SAP_PARAM_RESPONSE_APDU:
    case SAP_PARAM_ATR:
    case SAP_PARAM_COMMAND_APDU_7816:
      return 0;
    default:
      SAP_TRACE_ERROR("Unrecognized parameter id: 0x%02x", id);
      return 255;
  }
}

void sap_util_msg1(tSAP_MSG_DATA *p_msg, tSAP_MSGID msg_id, tSAP_PARAMID id, UINT32 val) {
  // Clears every p_buf too; a message on the stack would otherwise hand stray pointers to
  // sap_util_free_msg_bufs.
  memset(p_msg, 0, sizeof(*p_msg));
  p_msg->msg_id = msg_id;
  if (id != SAP_NO_PARAM)
    sap_util_add_param(p_msg, id, val, NULL);
}

void sap_util_add_param(tSAP_MSG_DATA *p_msg, tSAP_PARAMID id, UINT32 val, BT_HDR *p_buf) {
  if (p_msg->num_params >= SAP_MAX_PARAMS)
    return;
  tSAP_MSGPARAM *p = &p_msg->param[p_msg->num_params++];
  p->id = id;
  p->val = val;
  p->p_buf = p_buf;
}

// Clearing each pointer makes a second call harmless, which happens: sap_ssm_execute releases a
// received message and sap_rfc_read does so again.
void sap_util_free_msg_bufs(tSAP_MSG_DATA *p_msg) {
  for (int i = 0; i < SAP_MAX_PARAMS; i++) {
    if (p_msg->param[i].p_buf != NULL) {
      GKI_freebuf(p_msg->param[i].p_buf);
      p_msg->param[i].p_buf = NULL;
    }
  }
}

static UINT32 sap_pad4(UINT32 n) {
  // Rounds up to a multiple of 4: 5 gives 8, 8 stays 8, 0 stays 0. In 32 bits a length of 65535
  // becomes 65536 instead of wrapping to 0.
  return (n + 3) & ~(UINT32)3;
}

/* Makes sure the buffer `*pp_buf` holds `room` bytes in front of its data and the padding after
 * it; copies the data into a new buffer when it does not (the old one is then freed). The buffer
 * returned is taken from `*pp_buf`. None when no buffer is free: `*pp_buf` is left as it was,
 * for the caller to keep or free; or when no buffer could ever hold the message: `*pp_buf` is
 * then freed, since no later try could send it. */
static BT_HDR *sap_util_make_room(BT_HDR **pp_buf, UINT16 room) {
  BT_HDR *p_buf = *pp_buf;
  UINT32 padded = sap_pad4(p_buf->len);
  UINT32 size = GKI_get_buf_size(p_buf);
  // The offset may exceed the room needed; the headers are then written directly in front of the
  // data and the bytes before them stay unused.
  if (p_buf->offset >= room && BT_HDR_SIZE + (UINT32)p_buf->offset + padded <= size) {
    *pp_buf = NULL;
    return p_buf;
  }
  UINT32 need = BT_HDR_SIZE + room + padded;
  // Must come before the cast to UINT16 below, which would cut an oversized sum down to a small
  // one.
  if (need > GKI_MAX_BUF_SIZE) {
    GKI_freebuf(p_buf);
    *pp_buf = NULL;
    return NULL;
  }
  BT_HDR *p_new = (BT_HDR *)GKI_getbuf((UINT16)need);
  if (p_new != NULL) {
    memset(p_new, 0, BT_HDR_SIZE);
    p_new->offset = room;
    p_new->len = p_buf->len;
    memcpy((UINT8 *)(p_new + 1) + room, (UINT8 *)(p_buf + 1) + p_buf->offset, p_buf->len);
    GKI_freebuf(p_buf);
    *pp_buf = NULL;
  }
  return p_new;
}

// Writes the id, a zero byte and the big-endian length. The stream macro advances p, so the
// pointer returned is where the value starts.
static UINT8 *sap_util_put_param_hdr(UINT8 *p, tSAP_PARAMID id, UINT16 len) {
  *p++ = id;
  *p++ = 0;
  UINT16_TO_BE_STREAM(p, len);
  return p;
}

// The caller owns the buffer returned. On success a data buffer has left p_msg, so such a message
// can be formatted only once; after NULL it can be tried again as long as sap_util_msg_can_send
// holds.
BT_HDR *sap_util_fmt_msg(tSAP_MSG_DATA *p_msg) {
  /* A buffer parameter is always the last one; its data gets the headers in front of it. */
  tSAP_MSGPARAM *p_bufparam = NULL;
  UINT8 num_fixed = 0;
  for (int i = 0; i < p_msg->num_params && i < SAP_MAX_PARAMS; i++) {
    if (sap_util_is_buf_param(p_msg->param[i].id))
      p_bufparam = &p_msg->param[i];
    else
      num_fixed++;
  }
  BT_HDR *p_buf;
  UINT16 data_len = 0;
  if (p_bufparam != NULL) {
    if (p_bufparam->p_buf == NULL)
      return NULL;
    // The message header, 8 bytes for each fixed parameter and the data's own header: with one
    // ResultCode in front of the data this is 4 + 8 + 4 = 16.
    UINT16 room = (UINT16)(4 + 8 * num_fixed + 4);
    p_buf = sap_util_make_room(&p_bufparam->p_buf, room);
    if (p_buf == NULL)
      return NULL;
    data_len = p_buf->len;
    UINT8 *p_data = (UINT8 *)(p_buf + 1) + p_buf->offset;
    // The padding is sent too, so it must not carry old buffer contents; sap_util_make_room has
    // made sure that it fits.
    memset(p_data + data_len, 0, sap_pad4(data_len) - data_len);
    // Moves the start back from the data to the message header. With a room of 16 and 5 data
    // bytes, len becomes 16 + 8 = 24.
    p_buf->offset = (UINT16)(p_buf->offset - room);
    p_buf->len = (UINT16)(room + sap_pad4(data_len));
  } else {
    // 20 bytes hold the message header and two fixed parameters of 8 bytes each.
    p_buf = (BT_HDR *)GKI_getbuf(BT_HDR_SIZE + 20);
    if (p_buf == NULL)
      return NULL;
    memset(p_buf, 0, BT_HDR_SIZE + 20);
    p_buf->len = (UINT16)(4 + 8 * num_fixed);
  }
  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
  *p++ = p_msg->msg_id;
  *p++ = p_msg->num_params;
  *p++ = 0;
  *p++ = 0;
  for (int i = 0; i < p_msg->num_params && i < SAP_MAX_PARAMS; i++) {
    tSAP_MSGPARAM *p_param = &p_msg->param[i];
    if (p_param == p_bufparam) {
      /* The value length counts the data only, not its padding; the data is in place. */
      p = sap_util_put_param_hdr(p, p_param->id, data_len);
      // Here p stays in front of the data, so a parameter written after this one would overwrite
      // it; hence the rule that the buffer parameter comes last.
      continue;
    }
    /* A fixed value: its length, then the value padded to 4 bytes. */
    UINT8 len = sap_util_param_len(p_param->id);
    if (len != 1 && len != 2)
      continue;
    p = sap_util_put_param_hdr(p, p_param->id, len);
    if (len == 2) {
      UINT16_TO_BE_STREAM(p, (UINT16)p_param->val);
    } else {
      *p++ = (UINT8)p_param->val;
    }
    // One value byte gets 3 zeros and two get 2, so that each fixed parameter fills the 8 bytes
    // counted for it above.
    memset(p, 0, 4 - len);
    p += 4 - len;
  }
  return p_buf;
}

// Tells a passing lack of buffers from a message that can never go out: sap_util_make_room clears
// p_buf when the data is too long. sap_ssm_keep relies on this, since such a message at the head
// of its list would hold up all behind it.
BOOLEAN sap_util_msg_can_send(const tSAP_MSG_DATA *p_msg) {
  for (int i = 0; i < p_msg->num_params && i < SAP_MAX_PARAMS; i++)
    if (sap_util_is_buf_param(p_msg->param[i].id) && p_msg->param[i].p_buf == NULL)
      return FALSE;
  return TRUE;
}

// FALSE leaves the message with the caller, to keep or release. TRUE means only that the buffer
// was handed to the transmit queue, which may still drop it if the port fails.
BOOLEAN sap_util_fmt_and_send_msg(UINT16 handle, tSAP_MSG_DATA *p_msg) {
  BT_HDR *p_buf = sap_util_fmt_msg(p_msg);
  if (p_buf == NULL) {
    SAP_TRACE_ERROR("Unable to allocate buffer for outgoing message (MsgID %i)", p_msg->msg_id);
    return FALSE;
  }
  SAP_TRACE_DEBUG("Sending SIM Access %s message.", sap_util_msgid_str(p_msg->msg_id));
  sap_rfc_send_msg(handle, p_buf);
  return TRUE;
}

/* ---- parsing ---- */

void sap_util_parse_reset(tSAP_PARSER_CB *p_parser) {
  // Must precede the memset, which would lose a half-received buffer. The pointers in the parser
  // therefore have to be valid or NULL before any reset.
  sap_util_free_msg_bufs(&p_parser->msg);
  memset(p_parser, 0, sizeof(*p_parser));
  p_parser->state = SAP_PARSE_ST_MSGID;
}

// Checks the count and ids of a request's parameters, so that sap_ssm_to_app can read param[0]
// without looking. Other message ids pass, and it is left to the role's machine to judge them.
BOOLEAN sap_util_validate_msg(const tSAP_MSG_DATA *p_msg) {
  switch (p_msg->msg_id) {
    case SAP_CONNECT_REQ:
      return p_msg->num_params == 1 && p_msg->param[0].id == SAP_PARAM_MAX_MSG_SIZE;
    case SAP_TRANSFER_APDU_REQ:
      return p_msg->num_params == 1 && (p_msg->param[0].id == SAP_PARAM_COMMAND_APDU ||
                                        p_msg->param[0].id == SAP_PARAM_COMMAND_APDU_7816);
    case SAP_DISCONNECT_REQ:
    case SAP_TRANSFER_ATR_REQ:
    case SAP_POWER_SIM_OFF_REQ:
    case SAP_POWER_SIM_ON_REQ:
    case SAP_RESET_SIM_REQ:
    case SAP_TRANSFER_CARD_READER_STATUS_REQ:
      return p_msg->num_params == 0;
    default:
      return TRUE;
  }
}

/* A complete message leaves the parser: copied out, checked, the parser back at MSGID. */
static tSAP_PARSE_STATUS sap_util_parse_done(tSAP_PARSER_CB *p_parser, tSAP_MSG_DATA *p_msg) {
  *p_msg = p_parser->msg;
  // The copy now owns the buffers; left here as well, they would be freed a second time by the
  // next reset.
  memset(&p_parser->msg, 0, sizeof(p_parser->msg));
  p_parser->state = SAP_PARSE_ST_MSGID;
  p_parser->p_parambuf = NULL;
  return sap_util_validate_msg(p_msg) ? SAP_PARSE_STATUS_OK : SAP_PARSE_STATUS_BAD_PARAM;
}

/* One parameter is complete: the next one, or the whole message. */
static BOOLEAN sap_util_param_done(tSAP_PARSER_CB *p_parser) {
  // With two parameters the index goes to 1 and the parser returns to PARAMID, then to 2 and the
  // message is complete. Only the write pointer is cleared; the buffer stays in msg.
  p_parser->param_idx++;
  p_parser->p_parambuf = NULL;
  if (p_parser->param_idx < p_parser->msg.num_params) {
    p_parser->state = SAP_PARSE_ST_PARAMID;
    return FALSE;
  }
  return TRUE;
}

// After a bad header there is no telling where the next message starts, so the parser stays in
// IGNORE, holding no buffers, until it is reset.
static tSAP_PARSE_STATUS sap_util_parse_ignore(tSAP_PARSER_CB *p_parser) {
  sap_util_free_msg_bufs(&p_parser->msg);
  p_parser->p_parambuf = NULL;
  p_parser->state = SAP_PARSE_ST_IGNORE;
  return SAP_PARSE_STATUS_ERROR;
}

// Returns at the end of the first complete message, with *p_consumed marking where the next one
// begins, so the caller must call again for the remaining bytes. If the input ends inside a
// message the result is PARTIAL and the next call carries on from there.
tSAP_PARSE_STATUS sap_util_parse_msg(tSAP_PARSER_CB *p_parser, const UINT8 *p_data, UINT16 len,
                                     UINT16 *p_consumed, tSAP_MSG_DATA *p_msg) {
  UINT16 i = 0;
  tSAP_PARSE_STATUS status = SAP_PARSE_STATUS_PARTIAL;
  while (i < len) {
    UINT8 b = p_data[i++];
    // After the last parameter the index equals num_params until the next MSGID byte clears it;
    // the clamp keeps the pointer inside the array meanwhile.
    tSAP_MSGPARAM *p_param = &p_parser->msg.param[p_parser->param_idx < SAP_MAX_PARAMS
                                                      ? p_parser->param_idx
                                                      : SAP_MAX_PARAMS - 1];
    switch (p_parser->state) {
      case SAP_PARSE_ST_MSGID:
        memset(&p_parser->msg, 0, sizeof(p_parser->msg));
        p_parser->param_idx = 0;
        p_parser->msg.msg_id = b;
        p_parser->state = SAP_PARSE_ST_NUM_PARMS;
        break;
      case SAP_PARSE_ST_NUM_PARMS:
        if (b >= 3) {
          SAP_TRACE_DEBUG("Parsing error: number of parameters invalid (%i)", b);
          status = sap_util_parse_ignore(p_parser);
          break;
        }
        p_parser->msg.num_params = b;
        p_parser->state = SAP_PARSE_ST_MSG_HDR_PAD1;
        break;
      case SAP_PARSE_ST_MSG_HDR_PAD1:
        p_parser->state = SAP_PARSE_ST_MSG_HDR_PAD2;
        break;
      case SAP_PARSE_ST_MSG_HDR_PAD2:
        if (p_parser->msg.num_params > 0) {
          p_parser->state = SAP_PARSE_ST_PARAMID;
          break;
        }
        *p_consumed = i;
        return sap_util_parse_done(p_parser, p_msg);
      case SAP_PARSE_ST_PARAMID:
        // COMMAND_APDU_7816 lies above the run of the other ids and so needs its own test.
        if (b > SAP_PARAM_TRANSPORT_PROTOCOL && b != SAP_PARAM_COMMAND_APDU_7816) {
          SAP_TRACE_ERROR("Unrecognized parameter id: 0x%02x", b);
          SAP_TRACE_DEBUG("Parsing error: invalid param type (%i)", b);
          status = sap_util_parse_ignore(p_parser);
          break;
        }
        p_param->id = b;
        p_parser->param_is_buf = sap_util_is_buf_param(b);
        p_parser->state = SAP_PARSE_ST_PARAM_HDR_PAD;
        break;
      case SAP_PARSE_ST_PARAM_HDR_PAD:
        p_parser->state = SAP_PARSE_ST_PARAMLEN1;
        break;
      case SAP_PARSE_ST_PARAMLEN1:
        // The high byte comes first: 0x01 then 0x05 gives 261, which is padded to 264.
        p_parser->param_len = (UINT16)(b << 8);
        p_parser->state = SAP_PARSE_ST_PARAMLEN2;
        break;
      case SAP_PARSE_ST_PARAMLEN2:
        p_parser->param_len = (UINT16)(p_parser->param_len | b);
        p_parser->cnt = 0;
        p_parser->param_len_padded = sap_pad4(p_parser->param_len);
        p_param->val = 0;
        p_param->p_buf = NULL;
        p_parser->p_parambuf = NULL;
        if (p_parser->param_is_buf) {
          UINT32 size = BT_HDR_SIZE + p_parser->param_len_padded;
          BT_HDR *p_buf = size <= GKI_MAX_BUF_SIZE ? (BT_HDR *)GKI_getbuf((UINT16)size) : NULL;
          // Parsing goes on without a buffer: the value's bytes are counted and dropped, which
          // keeps the parser in step with the stream, and p_buf stays NULL.
          if (p_buf == NULL) {
            SAP_TRACE_ERROR("Unable to allocate buffer for incoming message parameter.");
          } else {
            memset(p_buf, 0, BT_HDR_SIZE);
            p_buf->len = p_parser->param_len;
            p_param->p_buf = p_buf;
            p_parser->p_parambuf = (UINT8 *)(p_buf + 1);
          }
        } else if (p_parser->param_len_padded > 4) {
          // A fixed value is collected in val and may take 4 bytes at most; a length of 5 pads to
          // 8 and is refused.
          SAP_TRACE_ERROR("Parsing error: invalid param len (%i)", p_parser->param_len);
          status = sap_util_parse_ignore(p_parser);
          break;
        }
        p_parser->state = SAP_PARSE_ST_PARAMVAL;
        /* A value of length 0 has no bytes to wait for. */
        if (p_parser->param_len_padded == 0 && sap_util_param_done(p_parser)) {
          *p_consumed = i;
          return sap_util_parse_done(p_parser, p_msg);
        }
        break;
      case SAP_PARSE_ST_PARAMVAL:
        // Padding is counted but not stored. A MaxMsgSize of length 2 with the bytes 0x01 0x2C
        // 0x00 0x00 leaves val at 300.
        if (p_parser->cnt < p_parser->param_len) {
          if (p_parser->param_is_buf) {
            if (p_parser->p_parambuf != NULL)
              p_parser->p_parambuf[p_parser->cnt] = b;
          } else {
            p_param->val = (p_param->val << 8) | b;
          }
        }
        p_parser->cnt++;
        if (p_parser->cnt >= p_parser->param_len_padded && sap_util_param_done(p_parser)) {
          *p_consumed = i;
          return sap_util_parse_done(p_parser, p_msg);
        }
        break;
      case SAP_PARSE_ST_IGNORE:
      default:
        status = SAP_PARSE_STATUS_ERROR;
        break;
    }
  }
  *p_consumed = i;
  if (p_parser->state == SAP_PARSE_ST_IGNORE)
    return SAP_PARSE_STATUS_ERROR;
  return status;
}

/* ---- the server's disconnection timer ---- */

void sap_util_start_disc_timer(void) {
  SAP_TRACE_DEBUG("Starting disconnection timer");
  // The link stays up until this runs out, leaving time for a queued response or indication to go
  // out.
  btu_start_timer(&sap_cb.scb.tle, BTU_TTYPE_SAP_TO, SAP_DISC_TIMEOUT);
}

// Runs whenever a connection ends, even if no timer was started; a timer left running would close
// the port under the next client.
void sap_util_stop_disc_timer(void) {
  SAP_TRACE_DEBUG("Stopping disconnection timer");
  btu_stop_timer(&sap_cb.scb.tle);
}

// Only asks for the port to be closed: the machine keeps its state until the port reports the end
// as an RFC_CLOSE event. Without a connection the machine ignores the timeout.
void sap_process_timeout(TIMER_LIST_ENT *p_tle) {
  SAP_TRACE_DEBUG("Disconnection timer expired");
  if (sap_cb.scb.in_use)
    sap_ssm_execute(SAP_SSM_TIMEOUT_EVT, NULL);
}
