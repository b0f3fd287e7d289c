/* Builders of AVRCP metadata and browsing messages: records serialised into pool buffers
 * that AVRC_MsgReq sends. Every write is bounded by the buffer (and for browsing responses by
 * the browsing MTU); counts from the records are cut to their arrays. */
#include <string.h>

#include "stack/avrc/avrc_int.h"

// Buffer sizes count everything in the buffer: the BT_HDR, the offset gap and the message. A
// 660-byte command buffer therefore holds fewer than 660 - 23 = 637 message bytes.
#define AVRC_CMD_BUF_SIZE 660
#define AVRC_BROWSE_BUF_SIZE 4096
// Offsets leave a gap between the BT_HDR and the message, so that lower layers can put their
// headers in front without moving the data. In browsing responses the first two bytes of that gap
// also carry the length limit.
#define AVRC_VENDOR_OFFSET 23
#define AVRC_BROWSE_OFFSET 17
#define AVRC_PASS_OFFSET 25

/* Where a packet's parameters are and how many there are already. */
typedef struct {
  BT_HDR *p_pkt;
  // Points at the big-endian parameter length, which fills the last two bytes of the header in
  // both layouts.
  UINT8 *p_plen;
  UINT8 *p_params;
  // Parameter length found when the packet was opened. It is not updated while writing; the cursor
  // in w is what counts then.
  UINT16 plen;
  UINT8 hdr_len;
  tAVRC_WR w;
} tAVRC_BLD;

static UINT8 *avrc_pkt_data(BT_HDR *p) {
  // The offset is counted from the end of the BT_HDR, not from the start of the buffer.
  return (UINT8 *)(p + 1) + p->offset;
}

/* Opens a packet for writing: `append` continues after what is there. `limit` bounds the
 * message length (0: the buffer only). */
static void avrc_bld_open(tAVRC_BLD *b, BT_HDR *p_pkt, BOOLEAN append, UINT16 limit) {
  // The header must already be initialised, because its length field is read here. Pass-through
  // packets have no such header, so both PDU builders branch off before opening one.
  b->p_pkt = p_pkt;
  b->hdr_len = p_pkt->event == AVRC_OP_BROWSE ? 3 : 4;
  UINT8 *data = avrc_pkt_data(p_pkt);
  b->p_plen = data + b->hdr_len - 2;
  b->plen = (UINT16)((b->p_plen[0] << 8) | b->p_plen[1]);
  b->p_params = data + b->hdr_len;
  UINT8 *end = (UINT8 *)p_pkt + GKI_get_buf_size(p_pkt);
  // A limit can only bring the end closer; one that reaches past the buffer is ignored in favour
  // of the real buffer end.
  if (limit != 0 && data + limit < end)
    end = data + limit;
  // With 6 parameter bytes present, append starts at p_params + 6; without append the cursor
  // returns to the first parameter and old content is overwritten.
  b->w.p = b->p_params + (append ? b->plen : 0);
  b->w.end = end;
  // A packet that is already longer than the limit starts in the failed state, so nothing is added
  // to it.
  b->w.ok = b->w.p <= end;
}

static void avrc_bld_close(tAVRC_BLD *b) {
  // The length is taken from the cursor, so appended and earlier parameters are both covered. One
  // parameter byte in a metadata packet gives plen 1 and len 4 + 1 = 5. Until this runs, the
  // packet keeps the length it had before.
  UINT16 plen = (UINT16)(b->w.p - b->p_params);
  b->p_plen[0] = (UINT8)(plen >> 8);
  b->p_plen[1] = (UINT8)plen;
  b->p_pkt->len = (UINT16)(b->hdr_len + plen);
}

static BT_HDR *avrc_bld_init_buffer(UINT8 pdu, UINT8 opcode, UINT16 size) {
  BT_HDR *p_pkt = (BT_HDR *)GKI_getbuf(size);
  if (p_pkt == NULL)
    return NULL;
  // The event field remembers the opcode, and later calls on the same packet use it to find the
  // header layout and the kind of message.
  p_pkt->event = opcode;
  p_pkt->layer_specific = opcode == AVRC_OP_BROWSE ? AVCT_DATA_BROWSE : AVCT_DATA_CTRL;
  UINT8 *p;
  switch (opcode) {
    case AVRC_OP_PASS_THRU:
      p_pkt->offset = AVRC_PASS_OFFSET;
      // No header bytes are written for pass-through; the group navigation builders supply the
      // whole message.
      p_pkt->len = 0;
      break;
    case AVRC_OP_BROWSE:
      p_pkt->offset = AVRC_BROWSE_OFFSET;
      p = avrc_pkt_data(p_pkt);
      p[0] = pdu;
      p[1] = p[2] = 0;
      p_pkt->len = 3;
      break;
    default:
      p_pkt->offset = AVRC_VENDOR_OFFSET;
      p = avrc_pkt_data(p_pkt);
      p[0] = pdu;
      // Packets start as a single, unfragmented message with zero parameters, which is also a
      // complete message for PDUs that have none.
      p[1] = AVRC_PKT_SINGLE;
      p[2] = p[3] = 0;
      p_pkt->len = 4;
      break;
  }
  return p_pkt;
}

/* ---- Commands ---- */

static tAVRC_STS avrc_bld_cmd_pdu(tAVRC_COMMAND *p_cmd, BT_HDR *p_pkt) {
  tAVRC_BLD b;
  UINT8 pdu = p_cmd->pdu;
  // Must come before avrc_bld_open, which would otherwise read a length from bytes nobody has set
  // in a pass-through packet.
  if (p_cmd->cmd.opcode == AVRC_OP_PASS_THRU)
    return avrc_bld_group_navigation_cmd(pdu, p_pkt);

  // Only these PDUs can be continued in a packet that already has parameters. Any other PDU handed
  // an existing packet is written again from the first parameter.
  BOOLEAN list = pdu == 0x13 || pdu == 0x14 || pdu == 0x15 || pdu == 0x16;
  avrc_bld_open(&b, p_pkt, FALSE, 0);
  // The first open is needed just to learn the present length; if there is something to continue,
  // the second open moves the cursor behind it.
  BOOLEAN append = list && b.plen != 0;
  if (append)
    avrc_bld_open(&b, p_pkt, TRUE, 0);
  tAVRC_WR *w = &b.w;

  switch (pdu) {
    case AVRC_PDU_GET_CAPABILITIES:
      if (p_cmd->get_caps.capability_id != AVRC_CAP_COMPANY_ID &&
          p_cmd->get_caps.capability_id != AVRC_CAP_EVENTS_SUPPORTED) {
        AVRC_TRACE_ERROR("avrc_bld_get_capability_cmd bad capability_id:0x%x",
                         p_cmd->get_caps.capability_id);
        return AVRC_STS_BAD_PARAM;
      }
      avrc_wr_be(w, p_cmd->get_caps.capability_id, 1);
      break;
    case AVRC_PDU_LIST_PLAYER_APP_ATTR:
    case AVRC_PDU_GET_PLAY_STATUS:
      break;
    case AVRC_PDU_LIST_PLAYER_APP_VALUES:
      if (!AVRC_IsValidPlayerAttr(p_cmd->list_app_values.attr_id)) {
        AVRC_TRACE_ERROR("avrc_bld_list_app_settings_values_cmd bad attr:0x%x",
                         p_cmd->list_app_values.attr_id);
        return AVRC_STS_BAD_PARAM;
      }
      avrc_wr_be(w, p_cmd->list_app_values.attr_id, 1);
      break;
    case AVRC_PDU_GET_CUR_PLAYER_APP_VALUE:
    case AVRC_PDU_GET_PLAYER_APP_ATTR_TEXT: {
      // The count comes before the entries but is known only after filtering, so a zero holds its
      // place and the real number is stored at the end. When appending, counting resumes from the
      // number already there.
      UINT8 *p_count = b.p_params;
      UINT8 count = append ? *p_count : 0;
      if (!append)
        avrc_wr_be(w, 0, 1);
      // Both PDUs are read through get_cur_app_val, so an attribute text request must be filled in
      // with that same layout.
      UINT8 n = p_cmd->get_cur_app_val.num_attr;
      if (n > AVRC_MAX_APP_ATTR_SIZE)
        n = AVRC_MAX_APP_ATTR_SIZE;
      for (UINT8 i = 0; i < n; i++) {
        // Invalid attributes are left out of the message and of the count: three entries with a
        // bad one in the middle give a count of 2.
        if (AVRC_IsValidPlayerAttr(p_cmd->get_cur_app_val.attrs[i])) {
          avrc_wr_be(w, p_cmd->get_cur_app_val.attrs[i], 1);
          count++;
        }
      }
      if (w->ok)
        *p_count = count;
      break;
    }
    case AVRC_PDU_SET_PLAYER_APP_VALUE: {
      if (p_cmd->set_app_val.p_vals == NULL) {
        AVRC_TRACE_ERROR("avrc_bld_set_app_setting_value_cmd NULL parameter");
        return AVRC_STS_BAD_PARAM;
      }
      UINT8 *p_count = b.p_params;
      UINT8 count = append ? *p_count : 0;
      if (!append)
        avrc_wr_be(w, 0, 1);
      // There is no cap on num_val here; the bounds check in the writer is what stops an overlong
      // list, and the command then fails as a whole.
      for (UINT8 i = 0; i < p_cmd->set_app_val.num_val; i++) {
        tAVRC_APP_SETTING *v = &p_cmd->set_app_val.p_vals[i];
        if (avrc_is_valid_player_attrib_value(v->attr_id, v->attr_val)) {
          avrc_wr_be(w, v->attr_id, 1);
          avrc_wr_be(w, v->attr_val, 1);
          count++;
        }
      }
      if (w->ok)
        *p_count = count;
      break;
    }
    case AVRC_PDU_GET_PLAYER_APP_VALUE_TEXT: {
      UINT8 n = p_cmd->get_app_val_txt.num_val;
      if (n > AVRC_MAX_APP_ATTR_SIZE)
        n = AVRC_MAX_APP_ATTR_SIZE;
      UINT8 count = 0;
      if (!append) {
        avrc_wr_be(w, p_cmd->get_app_val_txt.attr_id, 1);
        avrc_wr_be(w, 0, 1);
      } else {
        // The layout is attribute id, count, values. On append the id is not written again, so the
        // new record must concern the same attribute as the first. A count of 3 followed by two
        // more values becomes 5.
        count = b.p_params[1];
      }
      for (UINT8 i = 0; i < n; i++)
        avrc_wr_be(w, p_cmd->get_app_val_txt.vals[i], 1);
      if (w->ok)
        b.p_params[1] = (UINT8)(count + n);
      break;
    }
    case AVRC_PDU_INFORM_DISPLAY_CHARSET: {
      // Ids beyond the array size are dropped before the count is written, so count and list
      // agree. Two charsets take 1 + 2 * 2 = 5 parameter bytes.
      UINT8 n = p_cmd->inform_charset.num_id;
      if (n > AVRC_MAX_CHARSET_SIZE)
        n = AVRC_MAX_CHARSET_SIZE;
      avrc_wr_be(w, n, 1);
      for (UINT8 i = 0; i < n; i++)
        avrc_wr_be(w, p_cmd->inform_charset.charsets[i], 2);
      break;
    }
    case AVRC_PDU_INFORM_BATTERY_STAT_OF_CT:
      if (p_cmd->inform_battery_status.battery_status > 4) {
        AVRC_TRACE_ERROR("avrc_bld_inform_battery_status_cmd bad battery_status:0x%x",
                         p_cmd->inform_battery_status.battery_status);
        return AVRC_STS_BAD_PARAM;
      }
      avrc_wr_be(w, p_cmd->inform_battery_status.battery_status, 1);
      break;
    case AVRC_PDU_GET_ELEMENT_ATTR: {
      avrc_wr_n(w, NULL, AVRC_UID_SIZE);
      UINT8 *p_count = w->p;
      avrc_wr_be(w, 0, 1);
      // The number of attributes is cut to the array, then ids outside 1 to 8 are filtered out. A
      // count of 0 asks for all attributes in AVRCP.
      UINT8 n = p_cmd->get_elem_attrs.num_attr;
      if (n > AVRC_MAX_ELEM_ATTR_SIZE)
        n = AVRC_MAX_ELEM_ATTR_SIZE;
      UINT8 count = 0;
      for (UINT8 i = 0; i < n; i++) {
        UINT32 id = p_cmd->get_elem_attrs.attrs[i];
        if (id >= 1 && id <= 8) {
          avrc_wr_be(w, id, 4);
          count++;
        }
      }
      if (w->ok)
        *p_count = count;
      break;
    }
    case AVRC_PDU_REGISTER_NOTIFICATION:
      if (p_cmd->reg_notif.event_id == 0 || p_cmd->reg_notif.event_id > AVRC_NUM_NOTIF_EVENTS) {
        AVRC_TRACE_ERROR("avrc_bld_notify_cmd bad event_id:0x%x", p_cmd->reg_notif.event_id);
        return AVRC_STS_BAD_PARAM;
      }
      avrc_wr_be(w, p_cmd->reg_notif.event_id, 1);
      // The four-byte parameter is sent for every event, so this command has a fixed 1 + 4 = 5
      // parameter bytes.
      avrc_wr_be(w, p_cmd->reg_notif.param, 4);
      break;
    case AVRC_PDU_REQUEST_CONTINUATION_RSP:
    case AVRC_PDU_ABORT_CONTINUATION_RSP:
      avrc_wr_be(w, p_cmd->continu.target_pdu, 1);
      break;
    case AVRC_PDU_SET_ABSOLUTE_VOLUME:
      // Absolute volume has seven bits, and the top bit is masked off rather than refused: 0x85
      // goes out as 0x05.
      avrc_wr_be(w, p_cmd->volume.volume & 0x7F, 1);
      break;
    case AVRC_PDU_SET_ADDRESSED_PLAYER:
    case AVRC_PDU_SET_BROWSED_PLAYER:
      avrc_wr_be(w, p_cmd->addr_player.player_id, 2);
      break;
    case AVRC_PDU_PLAY_ITEM:
    case AVRC_PDU_ADD_TO_NOW_PLAYING:
      avrc_wr_be(w, p_cmd->play_item.scope, 1);
      avrc_wr_n(w, p_cmd->play_item.uid, AVRC_UID_SIZE);
      avrc_wr_be(w, p_cmd->play_item.uid_counter, 2);
      break;
    case AVRC_PDU_GET_FOLDER_ITEMS: {
      tAVRC_GET_ITEMS_CMD *c = &p_cmd->get_items;
      // Equal start and end are valid and ask for one item; only a start beyond the end is
      // refused.
      if (c->scope > 3 || c->start_item > c->end_item) {
        AVRC_TRACE_ERROR("bad scope:0x%x or range (%d-%d)", c->scope, c->start_item, c->end_item);
        return AVRC_STS_BAD_PARAM;
      }
      // For scope 0 the attribute count is forced to 0, whatever the record says. The value 0xFF
      // is a marker for no attributes rather than a length, so no list follows and p_attr_list may
      // be NULL. Two attributes give 1 + 4 + 4 + 1 + 2 * 4 = 18 parameter bytes.
      UINT8 count = c->scope == 0 ? 0 : c->attr_count;
      if (count != 0 && count != 0xFF && c->p_attr_list == NULL) {
        AVRC_TRACE_ERROR("attr_count:%d but NULL p_attr_list", count);
        return AVRC_STS_BAD_PARAM;
      }
      avrc_wr_be(w, c->scope, 1);
      avrc_wr_be(w, c->start_item, 4);
      avrc_wr_be(w, c->end_item, 4);
      avrc_wr_be(w, count, 1);
      if (count != 0xFF)
        for (UINT8 i = 0; i < count; i++)
          avrc_wr_be(w, c->p_attr_list[i], 4);
      break;
    }
    case AVRC_PDU_CHANGE_PATH:
      if (p_cmd->chg_path.direction > 1) {
        AVRC_TRACE_ERROR("AVRC_BldChangePathCmd bad direction:%d", p_cmd->chg_path.direction);
        return AVRC_STS_BAD_PARAM;
      }
      avrc_wr_be(w, p_cmd->chg_path.uid_counter, 2);
      avrc_wr_be(w, p_cmd->chg_path.direction, 1);
      avrc_wr_n(w, p_cmd->chg_path.folder_uid, AVRC_UID_SIZE);
      break;
    case AVRC_PDU_GET_ITEM_ATTRIBUTES: {
      tAVRC_GET_ATTRS_CMD *c = &p_cmd->get_attrs;
      if (c->scope > 3) {
        AVRC_TRACE_ERROR("bad scope:%d", c->scope);
        return AVRC_STS_BAD_PARAM;
      }
      avrc_wr_be(w, c->scope, 1);
      avrc_wr_n(w, c->uid, AVRC_UID_SIZE);
      avrc_wr_be(w, c->uid_counter, 2);
      UINT8 *p_count = w->p;
      avrc_wr_be(w, 0, 1);
      UINT8 count = 0;
      // Unlike the folder items command, a missing list is only logged here and the command still
      // goes out with a count of 0.
      if (c->attr_count != 0 && c->p_attr_list == NULL) {
        AVRC_TRACE_ERROR("attr_count:%d, NULL p_attr_list", c->attr_count);
      } else {
        for (UINT8 i = 0; i < c->attr_count; i++) {
          if (c->p_attr_list[i] >= 1 && c->p_attr_list[i] <= 8) {
            avrc_wr_be(w, c->p_attr_list[i], 4);
            count++;
          } else {
            AVRC_TRACE_ERROR("invalid attr id:%d", c->p_attr_list[i]);
          }
        }
      }
      if (w->ok)
        *p_count = count;
      break;
    }
    case AVRC_PDU_GET_TOTAL_NUM_OF_ITEMS:
      avrc_wr_be(w, p_cmd->get_num_of_items.scope, 1);
      break;
    case AVRC_PDU_SEARCH:
      // Only a NULL pointer is refused; an empty string with a valid pointer is sent with length
      // 0.
      if (p_cmd->search.string.p_str == NULL) {
        AVRC_TRACE_ERROR("null string");
        return AVRC_STS_BAD_PARAM;
      }
      avrc_wr_be(w, p_cmd->search.string.charset_id, 2);
      avrc_wr_be(w, p_cmd->search.string.str_len, 2);
      avrc_wr_n(w, p_cmd->search.string.p_str, p_cmd->search.string.str_len);
      break;
    default:
      /* An unknown PDU keeps the initial bytes only. */
      return AVRC_STS_NO_ERROR;
  }
  // Leaving before the close keeps the old header length. For a list being continued the count is
  // unchanged too, so a caller's packet still describes the entries it had before this call.
  if (!w->ok)
    return AVRC_STS_INTERNAL_ERR;
  avrc_bld_close(&b);
  return AVRC_STS_NO_ERROR;
}

tAVRC_STS AVRC_BldCommand(tAVRC_COMMAND *p_cmd, BT_HDR **pp_pkt) {
  if (p_cmd == NULL || pp_pkt == NULL)
    return AVRC_STS_BAD_PARAM;
  AVRC_TRACE_API("AVRC_BldCommand: pdu=%x status=%x", p_cmd->cmd.pdu, p_cmd->cmd.status);
  UINT8 opcode = avrc_opcode_from_pdu(p_cmd->pdu);
  // The opcode must be stored before avrc_bld_cmd_pdu runs, since that method tests it to
  // recognise pass-through commands. Whatever the caller had put there is overwritten.
  p_cmd->cmd.opcode = opcode;
  BOOLEAN alloc = FALSE;
  if (*pp_pkt == NULL) {
    *pp_pkt = avrc_bld_init_buffer(
        p_cmd->pdu, opcode, opcode == AVRC_OP_BROWSE ? AVRC_BROWSE_BUF_SIZE : AVRC_CMD_BUF_SIZE);
    if (*pp_pkt == NULL) {
      AVRC_TRACE_API("AVRC_BldCommand: Failed to initialize command buffer");
      return AVRC_STS_INTERNAL_ERR;
    }
    alloc = TRUE;
  }
  tAVRC_STS status = avrc_bld_cmd_pdu(p_cmd, *pp_pkt);
  // Only a packet allocated in this call is released on failure; one passed in still belongs to
  // the caller.
  if (status != AVRC_STS_NO_ERROR && alloc) {
    GKI_freebuf(*pp_pkt);
    *pp_pkt = NULL;
  }
  AVRC_TRACE_API("AVRC_BldCommand: returning %d", status);
  return status;
}

/* ---- Responses ---- */

static tAVRC_STS avrc_bld_rejected_rsp(tAVRC_RSP *p_rsp, BT_HDR *p_pkt) {
  AVRC_TRACE_API("avrc_bld_rejected_rsp: status=%d, pdu:x%x", p_rsp->status, p_rsp->pdu);
  // The reject is written over whatever parameters the packet held, leaving a single status byte:
  // four bytes in total for browsing, five for metadata.
  UINT8 *p = avrc_pkt_data(p_pkt);
  if (p_pkt->event == AVRC_OP_BROWSE) {
    // A PDU that does not belong to the browsing channel cannot be echoed there, so the answer
    // becomes a general reject.
    if (avrc_opcode_from_pdu(p[0]) != AVRC_OP_BROWSE)
      p[0] = AVRC_PDU_GENERAL_REJECT;
    p[1] = 0;
    p[2] = 1;
    p[3] = p_rsp->status;
    p_pkt->len = 4;
  } else {
    p[2] = 0;
    p[3] = 1;
    p[4] = p_rsp->status;
    p_pkt->len = 5;
  }
  return AVRC_STS_NO_ERROR;
}

/* Writes one text or name entry for a list with a room limit: `need` bytes or nothing. */
static BOOLEAN avrc_fits(const tAVRC_WR *w, UINT32 need) {
  // Only tests for room and writes nothing. Callers test first and write afterwards, so that an
  // entry goes in whole or not at all.
  return w->ok && avrc_wr_left(w) >= need;
}

static tAVRC_STS avrc_bld_app_setting_text_rsp(tAVRC_GET_APP_ATTR_TXT_RSP *r, tAVRC_BLD *b,
                                               BOOLEAN append) {
  if (r->p_attrs == NULL) {
    AVRC_TRACE_ERROR("avrc_bld_app_setting_text_rsp NULL parameter");
    return AVRC_STS_BAD_PARAM;
  }
  tAVRC_WR *w = &b->w;
  UINT8 count = append ? b->p_params[0] : 0;
  if (!append)
    avrc_wr_be(w, 0, 1);
  tAVRC_STS status = AVRC_STS_NO_ERROR;
  UINT8 written = 0;
  for (UINT8 i = 0; i < r->num_attr; i++) {
    tAVRC_APP_SETTING_TEXT *t = &r->p_attrs[i];
    // Entries without text are skipped and not counted, and the loop carries on with the next one.
    if (t->str_len == 0 || t->p_str == NULL) {
      AVRC_TRACE_ERROR("avrc_bld_app_setting_text_rsp NULL attr text[%d]", i);
      continue;
    }
    // The 4 covers attribute id (1), charset (2) and string length (1), so a 10-byte text needs 14
    // bytes.
    if (!avrc_fits(w, (UINT32)t->str_len + 4)) {
      AVRC_TRACE_ERROR("avrc_bld_app_setting_text_rsp out of room (str_len:%d, left:%d)",
                       t->str_len, avrc_wr_left(w));
      // Tells the caller how many entries this call wrote, skipped ones not included. The packet
      // stays usable: the count below and the close in avrc_bld_rsp_pdu cover the entries that did
      // fit.
      r->num_attr = written;
      status = AVRC_STS_INTERNAL_ERR;
      break;
    }
    avrc_wr_be(w, t->attr_id, 1);
    avrc_wr_be(w, t->charset_id, 2);
    avrc_wr_be(w, t->str_len, 1);
    avrc_wr_n(w, t->p_str, t->str_len);
    written++;
  }
  if (w->ok)
    b->p_params[0] = (UINT8)(count + written);
  return status;
}

/* One attribute value of a GetElementAttributes or GetItemAttributes response, cut to the
 * room left after its 8-byte header; the cut length is stored back. */
static void avrc_bld_attr_entry(tAVRC_WR *w, tAVRC_ATTR_ENTRY *a) {
  UINT32 left = avrc_wr_left(w);
  UINT16 len = a->name.p_str != NULL ? a->name.str_len : 0;
  if (left < 8) {
    w->ok = FALSE;
    return;
  }
  // With 20 bytes left, a 30-byte value is cut to 20 - 8 = 12 bytes and fills the remaining room
  // exactly.
  if (len > left - 8)
    len = (UINT16)(left - 8);
  // A NULL name is sent as a value of length 0, but the length in the record is then left as it
  // was.
  a->name.str_len = a->name.p_str != NULL ? len : a->name.str_len;
  avrc_wr_be(w, a->attr_id, 4);
  avrc_wr_be(w, a->name.charset_id, 2);
  avrc_wr_be(w, len, 2);
  avrc_wr_n(w, a->name.p_str, len);
}

static tAVRC_STS avrc_bld_folder_item(tAVRC_WR *w, tAVRC_ITEM *it) {
  avrc_wr_be(w, it->item_type, 1);
  // The item length goes in front of the body and is filled in at the end. Returns taken before
  // that leave a half-written item behind, which the caller removes by moving the cursor back.
  UINT8 *p_len = w->p;
  avrc_wr_be(w, 0, 2);
  UINT8 *p_body = w->p;
  switch (it->item_type) {
    case AVRC_ITEM_PLAYER: {
      tAVRC_ITEM_PLAYER *pl = &it->u.player;
      // Valid play states are 0 to 4 and 255, and only the two lowest bits of sub_type may be set.
      if (pl->name.p_str == NULL || pl->major_type > 15 || (pl->sub_type & 0xFC) ||
          (pl->play_status >= 5 && pl->play_status <= 254))
        return AVRC_STS_INTERNAL_ERR;
      avrc_wr_be(w, pl->player_id, 2);
      avrc_wr_be(w, pl->major_type, 1);
      avrc_wr_be(w, pl->sub_type, 4);
      avrc_wr_be(w, pl->play_status, 1);
      avrc_wr_n(w, pl->features, sizeof(pl->features));
      avrc_wr_be(w, pl->name.charset_id, 2);
      avrc_wr_be(w, pl->name.str_len, 2);
      avrc_wr_n(w, pl->name.p_str, pl->name.str_len);
      break;
    }
    case AVRC_ITEM_FOLDER: {
      tAVRC_ITEM_FOLDER *f = &it->u.folder;
      if (f->name.p_str == NULL || f->type > 6 || f->playable > 1)
        return AVRC_STS_INTERNAL_ERR;
      // The fixed part of a folder body is 8 + 1 + 1 + 2 + 2 = 14 bytes, so a folder named with 5
      // bytes has an item length of 19.
      avrc_wr_n(w, f->uid, AVRC_UID_SIZE);
      avrc_wr_be(w, f->type, 1);
      avrc_wr_be(w, f->playable, 1);
      avrc_wr_be(w, f->name.charset_id, 2);
      avrc_wr_be(w, f->name.str_len, 2);
      avrc_wr_n(w, f->name.p_str, f->name.str_len);
      break;
    }
    case AVRC_ITEM_MEDIA: {
      tAVRC_ITEM_MEDIA *m = &it->u.media;
      if (m->name.p_str == NULL || m->type > 1)
        return AVRC_STS_INTERNAL_ERR;
      avrc_wr_n(w, m->uid, AVRC_UID_SIZE);
      avrc_wr_be(w, m->type, 1);
      avrc_wr_be(w, m->name.charset_id, 2);
      avrc_wr_be(w, m->name.str_len, 2);
      avrc_wr_n(w, m->name.p_str, m->name.str_len);
      UINT8 *p_count = w->p;
      avrc_wr_be(w, 0, 1);
      UINT8 count = 0;
      for (UINT8 i = 0; w->ok && m->p_attr_list != NULL && i < m->attr_count; i++) {
        tAVRC_ATTR_ENTRY *a = &m->p_attr_list[i];
        if (avrc_wr_left(w) <= 8)
          break;
        // A value that does not fit whole is skipped, not cut, and a shorter one after it may
        // still go in. With 20 bytes left, a 15-byte value needs 23 and is passed over, while a
        // 10-byte value needs 18 and is written.
        if (a->name.p_str == NULL || a->attr_id < 1 || a->attr_id > 8 ||
            avrc_wr_left(w) < (UINT32)a->name.str_len + 8)
          continue;
        avrc_bld_attr_entry(w, a);
        count++;
      }
      if (w->ok)
        *p_count = count;
      break;
    }
    default:
      break;
  }
  if (!w->ok)
    return AVRC_STS_BAD_PARAM;
  // Counts the body only, without the item type and the two length bytes themselves.
  UINT16 item_len = (UINT16)(w->p - p_body);
  p_len[0] = (UINT8)(item_len >> 8);
  p_len[1] = (UINT8)item_len;
  return AVRC_STS_NO_ERROR;
}

static tAVRC_STS avrc_bld_rsp_pdu(tAVRC_RESPONSE *p_rsp, BT_HDR *p_pkt) {
  UINT8 pdu = p_rsp->pdu;
  if (p_pkt->event == AVRC_OP_PASS_THRU)
    return avrc_bld_group_navigation_rsp(pdu, p_pkt);

  tAVRC_BLD b;
  UINT16 limit = 0;
  if (p_pkt->event == AVRC_OP_BROWSE) {
    // AVRC_BldResponse leaves the limit in the gap before the message when it allocates the
    // packet. Because it travels with the packet, later calls that append are held to the same
    // limit.
    UINT8 *p_mtu = (UINT8 *)(p_pkt + 1);
    limit = (UINT16)((p_mtu[0] << 8) | p_mtu[1]);
  }
  // These PDUs can be filled over several calls. The remaining ones, element attributes among
  // them, are written from the first parameter each time.
  BOOLEAN list = pdu == 0x10 || pdu == 0x11 || pdu == 0x12 || pdu == 0x13 || pdu == 0x15 ||
                 pdu == 0x16 || pdu == 0x70 || pdu == 0x71 || pdu == 0x73;
  avrc_bld_open(&b, p_pkt, FALSE, limit);
  BOOLEAN append = list && b.plen != 0;
  if (append)
    avrc_bld_open(&b, p_pkt, TRUE, limit);
  tAVRC_WR *w = &b.w;
  tAVRC_STS status = AVRC_STS_NO_ERROR;

  switch (pdu) {
    case AVRC_PDU_GET_CAPABILITIES: {
      tAVRC_GET_CAPS_RSP *r = &p_rsp->get_caps;
      if (r->capability_id != AVRC_CAP_COMPANY_ID &&
          r->capability_id != AVRC_CAP_EVENTS_SUPPORTED) {
        AVRC_TRACE_ERROR("avrc_bld_get_capability_rsp bad parameter. p_rsp: %x", r->capability_id);
        return AVRC_STS_BAD_PARAM;
      }
      UINT8 count = 0;
      if (!append) {
        avrc_wr_be(w, r->capability_id, 1);
        avrc_wr_be(w, 0, 1);
      } else {
        // On append the capability id is not written again, yet it still selects the entry size
        // below, so it must match the first call.
        count = b.p_params[1];
      }
      if (r->capability_id == AVRC_CAP_COMPANY_ID) {
        // Company ids take three bytes each, so two of them give 2 + 2 * 3 = 8 parameter bytes.
        // Event ids take one byte each and are filtered to the known range.
        UINT8 n = r->count > AVRC_CAP_MAX_NUM_COMP_ID ? AVRC_CAP_MAX_NUM_COMP_ID : r->count;
        for (UINT8 i = 0; i < n; i++, count++)
          avrc_wr_be(w, r->param.company_id[i], 3);
      } else {
        UINT8 n = r->count > AVRC_CAP_MAX_NUM_EVT_ID ? AVRC_CAP_MAX_NUM_EVT_ID : r->count;
        for (UINT8 i = 0; i < n; i++) {
          UINT8 e = r->param.event_id[i];
          if (e >= 1 && e <= AVRC_NUM_NOTIF_EVENTS) {
            avrc_wr_be(w, e, 1);
            count++;
          }
        }
      }
      if (w->ok)
        b.p_params[1] = count;
      break;
    }
    case AVRC_PDU_LIST_PLAYER_APP_ATTR:
    case AVRC_PDU_LIST_PLAYER_APP_VALUES: {
      UINT8 count = append ? b.p_params[0] : 0;
      if (!append)
        avrc_wr_be(w, 0, 1);
      UINT8 n = p_rsp->list_app_attr.num_attr;
      if (n > AVRC_MAX_APP_ATTR_SIZE)
        n = AVRC_MAX_APP_ATTR_SIZE;
      for (UINT8 i = 0; i < n; i++) {
        UINT8 v = p_rsp->list_app_attr.attrs[i];
        // Only attribute ids can be checked here. Valid values depend on an attribute that this
        // response does not carry, so they pass through unchecked.
        if (pdu == AVRC_PDU_LIST_PLAYER_APP_VALUES || AVRC_IsValidPlayerAttr(v)) {
          avrc_wr_be(w, v, 1);
          count++;
        }
      }
      if (w->ok)
        b.p_params[0] = count;
      break;
    }
    case AVRC_PDU_GET_CUR_PLAYER_APP_VALUE: {
      tAVRC_GET_CUR_APP_VALUE_RSP *r = &p_rsp->get_cur_app_val;
      if (r->p_vals == NULL) {
        AVRC_TRACE_ERROR("avrc_bld_get_cur_app_setting_value_rsp NULL parameter");
        return AVRC_STS_BAD_PARAM;
      }
      UINT8 count = append ? b.p_params[0] : 0;
      if (!append)
        avrc_wr_be(w, 0, 1);
      for (UINT8 i = 0; i < r->num_val; i++) {
        if (avrc_is_valid_player_attrib_value(r->p_vals[i].attr_id, r->p_vals[i].attr_val)) {
          avrc_wr_be(w, r->p_vals[i].attr_id, 1);
          avrc_wr_be(w, r->p_vals[i].attr_val, 1);
          count++;
        }
      }
      if (w->ok)
        b.p_params[0] = count;
      break;
    }
    case AVRC_PDU_GET_PLAYER_APP_ATTR_TEXT:
    case AVRC_PDU_GET_PLAYER_APP_VALUE_TEXT:
      status = avrc_bld_app_setting_text_rsp(&p_rsp->get_app_attr_txt, &b, append);
      // A missing list ends the call with the packet length unchanged. Running out of room instead
      // falls through to the close, so that the entries already written are kept.
      if (status == AVRC_STS_BAD_PARAM)
        return status;
      break;
    // These responses have no parameters; the close still runs and sets a parameter length of 0.
    case AVRC_PDU_SET_PLAYER_APP_VALUE:
    case AVRC_PDU_INFORM_DISPLAY_CHARSET:
    case AVRC_PDU_INFORM_BATTERY_STAT_OF_CT:
    case AVRC_PDU_REQUEST_CONTINUATION_RSP:
    case AVRC_PDU_ABORT_CONTINUATION_RSP:
      break;
    case AVRC_PDU_GET_ELEMENT_ATTR: {
      tAVRC_GET_ELEM_ATTRS_RSP *r = &p_rsp->get_elem_attrs;
      if (r->p_attrs == NULL) {
        AVRC_TRACE_ERROR("avrc_bld_get_elem_attrs_rsp NULL parameter");
        return AVRC_STS_BAD_PARAM;
      }
      UINT8 *p_count = w->p;
      avrc_wr_be(w, 0, 1);
      UINT8 count = 0;
      // An entry needs its 8-byte header and at least one more byte of room. The last value that
      // fits may be cut, and attributes after it are left out of the count.
      for (UINT8 i = 0; i < r->num_attr && avrc_wr_left(w) > 8; i++) {
        tAVRC_ATTR_ENTRY *a = &r->p_attrs[i];
        if (a->attr_id < 1 || a->attr_id > 8) {
          AVRC_TRACE_ERROR("avrc_bld_get_elem_attrs_rsp invalid attr id[%d]: %d", i, a->attr_id);
          continue;
        }
        avrc_bld_attr_entry(w, a);
        count++;
      }
      if (w->ok)
        *p_count = count;
      break;
    }
    case AVRC_PDU_GET_PLAY_STATUS:
      avrc_wr_be(w, p_rsp->get_play_status.song_len, 4);
      avrc_wr_be(w, p_rsp->get_play_status.song_pos, 4);
      avrc_wr_be(w, p_rsp->get_play_status.play_status, 1);
      break;
    case AVRC_PDU_REGISTER_NOTIFICATION: {
      tAVRC_REG_NOTIF_RSP *r = &p_rsp->reg_notif;
      if (r->event_id == 0 || r->event_id > AVRC_NUM_NOTIF_EVENTS) {
        AVRC_TRACE_ERROR("unknown event_id");
        return AVRC_STS_BAD_PARAM;
      }
      avrc_wr_be(w, r->event_id, 1);
      switch (r->event_id) {
        case AVRC_EVT_PLAY_STATUS_CHANGE:
          // The same play states as for a player item: 0 to 4, or 255.
          if (r->param.play_status >= 5 && r->param.play_status <= 254) {
            AVRC_TRACE_ERROR("bad play state");
            return AVRC_STS_BAD_PARAM;
          }
          avrc_wr_be(w, r->param.play_status, 1);
          break;
        case AVRC_EVT_TRACK_CHANGE:
          avrc_wr_n(w, r->param.track, AVRC_UID_SIZE);
          break;
        case AVRC_EVT_PLAY_POS_CHANGED:
          avrc_wr_be(w, r->param.play_pos, 4);
          break;
        case AVRC_EVT_BATTERY_STATUS_CHANGE:
          if (r->param.battery_status >= 5) {
            AVRC_TRACE_ERROR("bad battery status");
            return AVRC_STS_BAD_PARAM;
          }
          avrc_wr_be(w, r->param.battery_status, 1);
          break;
        case AVRC_EVT_SYSTEM_STATUS_CHANGE:
          if (r->param.system_status >= 3) {
            AVRC_TRACE_ERROR("bad system status");
            return AVRC_STS_BAD_PARAM;
          }
          avrc_wr_be(w, r->param.system_status, 1);
          break;
        case AVRC_EVT_APP_SETTING_CHANGE: {
          tAVRC_PLAYER_APP_PARAM *s = &r->param.player_setting;
          // The cut number is stored back in the caller's record, and the count byte and the loop
          // both rely on it.
          if (s->num_attr > AVRC_MAX_APP_SETTINGS)
            s->num_attr = AVRC_MAX_APP_SETTINGS;
          if (s->num_attr == 0)
            return AVRC_STS_BAD_PARAM;
          avrc_wr_be(w, s->num_attr, 1);
          for (UINT8 i = 0; i < s->num_attr; i++) {
            // One bad pair fails the whole notification, unlike the current-values response, which
            // drops bad pairs and sends the others.
            if (!avrc_is_valid_player_attrib_value(s->attr_id[i], s->attr_value[i])) {
              AVRC_TRACE_ERROR("bad player app seeting attribute or value");
              return AVRC_STS_BAD_PARAM;
            }
            avrc_wr_be(w, s->attr_id[i], 1);
            avrc_wr_be(w, s->attr_value[i], 1);
          }
          break;
        }
        case AVRC_EVT_ADDR_PLAYER_CHANGE:
          avrc_wr_be(w, r->param.addr_player.player_id, 2);
          avrc_wr_be(w, r->param.addr_player.uid_counter, 2);
          break;
        case AVRC_EVT_UIDS_CHANGE:
          avrc_wr_be(w, r->param.uid_counter, 2);
          break;
        case AVRC_EVT_VOLUME_CHANGE:
          avrc_wr_be(w, r->param.volume & 0x7F, 1);
          break;
        default:
          // Events without a case of their own are answered with the event id alone.
          break;
      }
      break;
    }
    case AVRC_PDU_SET_ABSOLUTE_VOLUME:
      avrc_wr_be(w, p_rsp->volume.volume & 0x7F, 1);
      break;
    case AVRC_PDU_SET_ADDRESSED_PLAYER:
    case AVRC_PDU_PLAY_ITEM:
    case AVRC_PDU_ADD_TO_NOW_PLAYING:
      // The status is AVRC_STS_NO_ERROR at this point, because AVRC_BldResponse sends any other
      // status to avrc_bld_rejected_rsp.
      avrc_wr_be(w, p_rsp->rsp.status, 1);
      break;
    case AVRC_PDU_SET_BROWSED_PLAYER: {
      tAVRC_SET_BR_PLAYER_RSP *r = &p_rsp->br_player;
      UINT8 depth = 0;
      if (!append) {
        avrc_wr_be(w, r->status, 1);
        avrc_wr_be(w, r->uid_counter, 2);
        avrc_wr_be(w, r->num_items, 4);
        avrc_wr_be(w, r->charset_id, 2);
        avrc_wr_be(w, 0, 1);
      } else {
        // The depth byte follows status (1), UID counter (2), item count (4) and charset (2),
        // hence index 9. On append those fields keep the values of the first call.
        depth = b.p_params[9];
      }
      for (UINT8 i = 0; r->p_folders != NULL && i < r->folder_depth; i++) {
        // A folder name that is too long is passed over and shorter ones after it are still tried.
        // The comparison keeps one byte spare: with 20 bytes left, a 17-byte name goes in and an
        // 18-byte name does not.
        if ((UINT32)r->p_folders[i].str_len + 2 >= avrc_wr_left(w))
          continue;
        avrc_wr_be(w, r->p_folders[i].str_len, 2);
        avrc_wr_n(w, r->p_folders[i].p_str, r->p_folders[i].str_len);
        depth++;
      }
      if (w->ok)
        b.p_params[9] = depth;
      break;
    }
    case AVRC_PDU_GET_FOLDER_ITEMS: {
      tAVRC_GET_ITEMS_RSP *r = &p_rsp->get_items;
      UINT16 count = 0;
      if (!append) {
        avrc_wr_be(w, r->status, 1);
        avrc_wr_be(w, r->uid_counter, 2);
        avrc_wr_be(w, 0, 2);
      } else {
        // The 16-bit item count sits at index 3, after the status and the UID counter.
        count = (UINT16)((b.p_params[3] << 8) | b.p_params[4]);
      }
      UINT16 written = 0;
      for (UINT16 i = 0; r->p_item_list != NULL && i < r->item_count; i++) {
        // A folder or an attribute-free media item with a one-byte name takes exactly 18 bytes,
        // type and length included.
        if (avrc_wr_left(w) < 18)
          break;
        UINT8 *mark = w->p;
        tAVRC_STS s = avrc_bld_folder_item(w, &r->p_item_list[i]);
        if (s != AVRC_STS_NO_ERROR) {
          // Removes the half-written item and clears the failure, so that the items before it can
          // still be closed into a valid packet.
          w->p = mark;
          w->ok = TRUE;
          status = s;
          break;
        }
        written++;
      }
      if (written != r->item_count) {
        // If 6 of 10 items fit, item_count becomes 6 and the status AVRC_STS_INTERNAL_ERR, while
        // the packet holds those 6. The caller can read from the record where to continue.
        r->item_count = written;
        if (status == AVRC_STS_NO_ERROR)
          status = AVRC_STS_INTERNAL_ERR;
      }
      count = (UINT16)(count + written);
      b.p_params[3] = (UINT8)(count >> 8);
      b.p_params[4] = (UINT8)count;
      break;
    }
    case AVRC_PDU_CHANGE_PATH:
      avrc_wr_be(w, p_rsp->chg_path.status, 1);
      avrc_wr_be(w, p_rsp->chg_path.num_items, 4);
      break;
    case AVRC_PDU_GET_ITEM_ATTRIBUTES: {
      tAVRC_GET_ATTRS_RSP *r = &p_rsp->get_attrs;
      // Room is required for the status and count, an 8-byte attribute header and at least one
      // byte of value.
      if (avrc_wr_left(w) <= 10)
        return AVRC_STS_INTERNAL_ERR;
      if (r->p_attr_list == NULL) {
        AVRC_TRACE_ERROR("NULL p_attr_list");
        return AVRC_STS_BAD_PARAM;
      }
      // The whole list is checked before the first write, so a refused list leaves the packet
      // untouched.
      for (UINT8 i = 0; i < r->attr_count; i++) {
        tAVRC_ATTR_ENTRY *a = &r->p_attr_list[i];
        if (a->name.p_str == NULL || a->attr_id < 1 || a->attr_id > 8) {
          AVRC_TRACE_ERROR("[%d] NULL p_attr_list str or bad attr_id:%d", i, a->attr_id);
          return AVRC_STS_BAD_PARAM;
        }
      }
      UINT8 count = 0;
      if (!append) {
        avrc_wr_be(w, r->status, 1);
        avrc_wr_be(w, 0, 1);
      } else {
        count = b.p_params[1];
      }
      // Values are cut to the room left, and the loop ends once fewer than 10 bytes remain. Only
      // entries really written reach the count.
      for (UINT8 i = 0; i < r->attr_count && avrc_wr_left(w) > 9; i++, count++)
        avrc_bld_attr_entry(w, &r->p_attr_list[i]);
      if (w->ok)
        b.p_params[1] = count;
      break;
    }
    case AVRC_PDU_GET_TOTAL_NUM_OF_ITEMS:
    case AVRC_PDU_SEARCH:
      // Both PDUs are read through the search record and have a fixed 1 + 2 + 4 = 7 parameter
      // bytes.
      avrc_wr_be(w, p_rsp->search.status, 1);
      avrc_wr_be(w, p_rsp->search.uid_counter, 2);
      avrc_wr_be(w, p_rsp->search.num_items, 4);
      break;
    default:
      return AVRC_STS_NO_ERROR;
  }
  if (!w->ok)
    return AVRC_STS_INTERNAL_ERR;
  avrc_bld_close(&b);
  // May be an error even though the packet was closed, which is how a partly filled list is
  // reported.
  return status;
}

tAVRC_STS AVRC_BldResponse(UINT8 handle, tAVRC_RESPONSE *p_rsp, BT_HDR **pp_pkt) {
  if (p_rsp == NULL || pp_pkt == NULL) {
    AVRC_TRACE_API("AVRC_BldResponse. Invalid parameters passed. p_rsp=%p, pp_pkt=%p", p_rsp,
                   pp_pkt);
    return AVRC_STS_BAD_PARAM;
  }
  UINT8 opcode = avrc_opcode_from_pdu(p_rsp->pdu);
  // A reject may keep the opcode the caller recorded, so that it goes out in the form of the
  // message it answers even when the PDU maps to another opcode. Successful responses use the
  // opcode of the PDU.
  if (p_rsp->rsp.status != AVRC_STS_NO_ERROR && avrc_is_valid_opcode(p_rsp->rsp.opcode) &&
      p_rsp->rsp.opcode != opcode) {
    AVRC_TRACE_API("opcode=%x", p_rsp->rsp.opcode);
    opcode = p_rsp->rsp.opcode;
  }
  p_rsp->rsp.opcode = opcode;
  BOOLEAN alloc = FALSE;
  if (*pp_pkt == NULL) {
    // Element attributes can carry long texts, so that response gets the large buffer although it
    // is a metadata message.
    UINT16 size = (opcode == AVRC_OP_BROWSE || p_rsp->pdu == AVRC_PDU_GET_ELEMENT_ATTR)
                      ? AVRC_BROWSE_BUF_SIZE
                      : AVRC_CMD_BUF_SIZE;
    *pp_pkt = avrc_bld_init_buffer(p_rsp->pdu, opcode, size);
    if (*pp_pkt == NULL) {
      AVRC_TRACE_API("AVRC_BldResponse: Failed to initialize response buffer");
      return AVRC_STS_INTERNAL_ERR;
    }
    if (opcode == AVRC_OP_BROWSE) {
      // The stored limit covers the message with its own 3-byte header. An MTU of 335 gives a
      // limit of 332 and so at most 329 parameter bytes.
      UINT16 mtu = (UINT16)(AVCT_GetBrowseMtu(handle) - 3);
      UINT8 *p = (UINT8 *)(*pp_pkt + 1);
      p[0] = (UINT8)(mtu >> 8);
      p[1] = (UINT8)mtu;
    }
    alloc = TRUE;
  }
  tAVRC_STS status;
  if (p_rsp->rsp.status != AVRC_STS_NO_ERROR)
    status = avrc_bld_rejected_rsp(&p_rsp->rsp, *pp_pkt);
  else
    status = avrc_bld_rsp_pdu(p_rsp, *pp_pkt);
  // AVRC_STS_INTERNAL_ERR is exempt because the packet may hold the part of a list that fitted;
  // the caller then has to send or free it.
  if (alloc && status != AVRC_STS_NO_ERROR && status != AVRC_STS_INTERNAL_ERR) {
    GKI_freebuf(*pp_pkt);
    *pp_pkt = NULL;
  }
  return status;
}
