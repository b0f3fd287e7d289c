/* Parsers of received AVRCP metadata and browsing messages into records. Every read is
 * checked against the message: a count or length that runs past it gives status 3 with what
 * was read. Variable parts go into the caller's scratch buffer, arrays first. */
#include <string.h>

#include "stack/avrc/avrc_int.h"

/* The caller's scratch buffer: fixed-size records first, variable data after them. */
typedef struct {
  // Next free byte. Only avrc_place_array() and avrc_scratch_copy() move it, and only forward, so
  // data already handed out is not overwritten.
  UINT8 *p;
  // One past the last usable byte; p may reach it but not pass it.
  UINT8 *end;
} tAVRC_SCRATCH;

/* Places an array of `count` records of `size` bytes at the start of the scratch buffer, at
 * the records' alignment. NULL when it does not fit (below `buf_len`, as the records must
 * leave room for their data). */
static void *avrc_place_array(tAVRC_SCRATCH *s, UINT32 count, UINT32 size, UINT32 align) {
  // Rounds the address up to the next multiple of align, which must be a power of two for the mask
  // to work. With align 8, an address ending in 0x2d becomes one ending in 0x30.
  uintptr_t a = ((uintptr_t)s->p + align - 1) & ~(uintptr_t)(align - 1);
  // The first test catches rounding that went past the end and keeps the subtraction from
  // wrapping. The product is taken in 64 bits so a large count cannot wrap to a small size. With
  // 32 aligned bytes left, two 16-byte records are refused, since no byte would remain for their
  // data; one is accepted.
  if (a > (uintptr_t)s->end || (UINT64)count * size >= (UINT64)((uintptr_t)s->end - a))
    return NULL;
  // Variable data and later arrays start right behind the records, so an array must be placed
  // before the strings its records point to.
  s->p = (UINT8 *)a + count * size;
  return (void *)a;
}

// Gives 0 when nothing is left, and also for a NULL buffer of length 0.
static UINT32 avrc_scratch_left(const tAVRC_SCRATCH *s) {
  return s->p < s->end ? (UINT32)(s->end - s->p) : 0;
}

/* Copies `len` bytes of the message into the scratch buffer, cut to the room left. Returns
 * the bytes copied; *p_dst is where they went. */
static UINT32 avrc_scratch_copy(tAVRC_SCRATCH *s, tAVRC_RD *r, UINT32 len, UINT8 **p_dst) {
  // With len 20 and 12 bytes of room, 12 are copied, 8 are skipped and 12 is returned. Callers
  // tell two failures apart: r->ok cleared means the message ended early, while a short return
  // with r->ok still set means the buffer was too small.
  UINT32 n = len;
  if (n > avrc_scratch_left(s))
    n = avrc_scratch_left(s);
  *p_dst = s->p;
  // A message with fewer than n bytes left copies nothing and leaves s->p in place; *p_dst is set
  // all the same, so the length must be checked before it is read.
  if (!avrc_rd_n(r, s->p, n))
    return 0;
  // Only the copied bytes are claimed; no terminator is added, so strings stored here are known by
  // their length alone.
  s->p += n;
  /* What did not fit is skipped in the message. */
  avrc_rd_n(r, NULL, len - n);
  // If the skip ran past the message, r->ok is now FALSE although n bytes were copied.
  return n;
}

// Stores through memcpy because the attribute id lists begin at p_buf itself, without the rounding
// avrc_place_array() does, so the address may not suit a UINT32.
static void avrc_put_u32(UINT32 *p_dst, UINT32 v) {
  memcpy(p_dst, &v, sizeof(v));
}

/* ---- Commands ---- */

static tAVRC_STS avrc_pars_vendor_cmd(tAVRC_MSG_VENDOR *p_msg, tAVRC_COMMAND *p_result,
                                      UINT8 *p_buf, UINT16 buf_len) {
  // The metadata header is PDU id, packet type and a big-endian parameter length. A command must
  // match that length exactly, whereas avrc_pars_vendor_rsp() accepts extra bytes after the
  // parameters.
  const UINT8 *d = p_msg->p_vendor_data;
  if (d == NULL || p_msg->vendor_len < AVRC_MIN_META_HDR_SIZE)
    return AVRC_STS_INTERNAL_ERR;
  // Set before any further check, so a refused command still tells the caller which PDU it was.
  p_result->pdu = d[0];
  AVRC_TRACE_DEBUG("avrc_pars_vendor_cmd() pdu:0x%x", d[0]);
  UINT16 L = (UINT16)((d[2] << 8) | d[3]);
  // The sum is formed in 32 bits: a length of 65535 gives 65539 and cannot wrap round to match a
  // short message.
  BOOLEAN len_ok = (UINT32)L + 4 == p_msg->vendor_len;
  // A wrong command type is reported as BAD_CMD only when the length is consistent; with both
  // wrong, the length error wins.
  if (!AVRC_IsValidAvcType(p_result->pdu, p_msg->hdr.ctype)) {
    AVRC_TRACE_DEBUG("avrc_pars_vendor_cmd() detects wrong AV/C type!");
    return len_ok ? AVRC_STS_BAD_CMD : AVRC_STS_INTERNAL_ERR;
  }
  if (!len_ok)
    return AVRC_STS_INTERNAL_ERR;

  // The reader covers the parameters only. Since len_ok holds, its end is also the end of the
  // message.
  tAVRC_RD r = {d + 4, d + 4 + L, TRUE};
  tAVRC_STS status = AVRC_STS_NO_ERROR;
  switch (p_result->pdu) {
    case AVRC_PDU_GET_CAPABILITIES:
      p_result->get_caps.capability_id = (UINT8)avrc_rd_be(&r, 1);
      // An unknown capability is reported ahead of a wrong length, so the sender gets the more
      // specific reason.
      if (p_result->get_caps.capability_id != AVRC_CAP_COMPANY_ID &&
          p_result->get_caps.capability_id != AVRC_CAP_EVENTS_SUPPORTED)
        status = AVRC_STS_BAD_PARAM;
      else if (L != 1)
        status = AVRC_STS_INTERNAL_ERR;
      break;
    case AVRC_PDU_LIST_PLAYER_APP_ATTR:
    case AVRC_PDU_GET_PLAY_STATUS:
      if (L != 0)
        status = AVRC_STS_INTERNAL_ERR;
      break;
    case AVRC_PDU_LIST_PLAYER_APP_VALUES:
      p_result->list_app_values.attr_id = (UINT8)avrc_rd_be(&r, 1);
      // As with the capability id, the value is judged before the length.
      if (p_result->list_app_values.attr_id > 4)
        status = AVRC_STS_BAD_PARAM;
      else if (L != 1)
        status = AVRC_STS_INTERNAL_ERR;
      break;
    case AVRC_PDU_GET_CUR_PLAYER_APP_VALUE:
    case AVRC_PDU_GET_PLAYER_APP_ATTR_TEXT: {
      tAVRC_GET_CUR_APP_VALUE_CMD *c = &p_result->get_cur_app_val;
      c->num_attr = (UINT8)avrc_rd_be(&r, 1);
      // The sum is an int, so a count of 255 is compared as 256 and does not wrap to 0.
      if (L != c->num_attr + 1) {
        status = AVRC_STS_INTERNAL_ERR;
        break;
      }
      // Ids that fail the check are dropped and the rest closed up: if the second of three is
      // refused, attrs holds the first and third and num_attr becomes 2. Ids beyond the array size
      // are dropped as well. The command is refused only when nothing is left.
      UINT8 stored = 0;
      for (UINT8 i = 0, n = c->num_attr; i < n; i++) {
        UINT8 id = (UINT8)avrc_rd_be(&r, 1);
        if (AVRC_IsValidPlayerAttr(id) && stored < AVRC_MAX_APP_ATTR_SIZE)
          c->attrs[stored++] = id;
      }
      c->num_attr = stored;
      if (stored == 0)
        status = AVRC_STS_BAD_PARAM;
      break;
    }
    case AVRC_PDU_SET_PLAYER_APP_VALUE: {
      tAVRC_SET_APP_VALUE_CMD *c = &p_result->set_app_val;
      c->num_val = (UINT8)avrc_rd_be(&r, 1);
      // Each setting takes two bytes after the count byte, so three settings need L to be 7. The
      // check uses the count as sent, before any cut to the buffer.
      if (p_buf == NULL || L != c->num_val * 2 + 1) {
        AVRC_TRACE_ERROR("AVRC_PDU_SET_PLAYER_APP_VALUE NULL decode buffer or bad len");
        status = AVRC_STS_INTERNAL_ERR;
        break;
      }
      // The settings are written straight into the caller's buffer, which must therefore live as
      // long as p_result is used.
      c->p_vals = (tAVRC_APP_SETTING *)p_buf;
      UINT16 max = (UINT16)(buf_len / sizeof(tAVRC_APP_SETTING));
      UINT8 n = c->num_val;
      // A small buffer shortens the list but leaves the status alone; num_val tells how many
      // settings were really stored. As n is above max here, max is below 255 and the cast to
      // UINT8 loses nothing.
      if (n > max) {
        AVRC_TRACE_ERROR("AVRC_PDU_SET_PLAYER_APP_VALUE not enough room:%d orig num_val:%d", max,
                         n);
        n = (UINT8)max;
      }
      c->num_val = n;
      for (UINT8 i = 0; i < n; i++) {
        c->p_vals[i].attr_id = (UINT8)avrc_rd_be(&r, 1);
        c->p_vals[i].attr_val = (UINT8)avrc_rd_be(&r, 1);
        // A bad pair marks the whole command but does not stop the loop, so every stored entry is
        // filled in.
        if (!avrc_is_valid_player_attrib_value(c->p_vals[i].attr_id, c->p_vals[i].attr_val))
          status = AVRC_STS_BAD_PARAM;
      }
      break;
    }
    case AVRC_PDU_GET_PLAYER_APP_VALUE_TEXT: {
      tAVRC_GET_APP_VAL_TXT_CMD *c = &p_result->get_app_val_txt;
      c->attr_id = (UINT8)avrc_rd_be(&r, 1);
      c->num_val = (UINT8)avrc_rd_be(&r, 1);
      // At least one value is required: attribute id, count and one value make L 3. The comparison
      // has to come before num_val is cut to the array size, or a long but correct command would
      // look malformed.
      if (!(L > 2 && L == c->num_val + 2)) {
        status = AVRC_STS_INTERNAL_ERR;
        break;
      }
      if (c->attr_id > 4) {
        status = AVRC_STS_BAD_PARAM;
        break;
      }
      if (c->num_val > AVRC_MAX_APP_ATTR_SIZE)
        c->num_val = AVRC_MAX_APP_ATTR_SIZE;
      for (UINT8 i = 0; i < c->num_val; i++) {
        c->vals[i] = (UINT8)avrc_rd_be(&r, 1);
        // The first bad value ends the loop and later entries of vals are not written, though
        // num_val keeps its count. Use vals only when the status is NO_ERROR.
        if (!avrc_is_valid_player_attrib_value(c->attr_id, c->vals[i])) {
          status = AVRC_STS_BAD_PARAM;
          break;
        }
      }
      break;
    }
    case AVRC_PDU_INFORM_DISPLAY_CHARSET: {
      tAVRC_INFORM_CHARSET_CMD *c = &p_result->inform_charset;
      // The count as sent is kept apart from the stored one: the length check needs the former,
      // the array bound the latter. Three charsets take 2 bytes each plus the count byte, so L
      // must be 7.
      UINT8 uncut = (UINT8)avrc_rd_be(&r, 1);
      c->num_id = uncut > AVRC_MAX_CHARSET_SIZE ? AVRC_MAX_CHARSET_SIZE : uncut;
      if (!(L > 2 && L == uncut * 2 + 1)) {
        status = AVRC_STS_INTERNAL_ERR;
        break;
      }
      for (UINT8 i = 0; i < c->num_id; i++)
        c->charsets[i] = (UINT16)avrc_rd_be(&r, 2);
      break;
    }
    case AVRC_PDU_INFORM_BATTERY_STAT_OF_CT:
      p_result->inform_battery_status.battery_status = (UINT8)avrc_rd_be(&r, 1);
      if (L != 1)
        status = AVRC_STS_INTERNAL_ERR;
      else if (p_result->inform_battery_status.battery_status >= 5)
        status = AVRC_STS_BAD_PARAM;
      break;
    case AVRC_PDU_GET_ELEMENT_ATTR: {
      tAVRC_GET_ELEM_ATTRS_CMD *c = &p_result->get_elem_attrs;
      // Eight identifier bytes and the count byte are the minimum, so anything under 9 is
      // malformed.
      if (L <= 8) {
        status = AVRC_STS_INTERNAL_ERR;
        break;
      }
      UINT8 id[AVRC_UID_SIZE] = {0};
      avrc_rd_n(&r, id, AVRC_UID_SIZE);
      static const UINT8 zero[AVRC_UID_SIZE] = {0};
      // Only the all-zero identifier is accepted, which in AVRCP stands for the track now playing;
      // any other is answered with NOT_FOUND before the attribute list is read.
      if (memcmp(id, zero, AVRC_UID_SIZE) != 0) {
        status = AVRC_STS_NOT_FOUND;
        break;
      }
      UINT8 uncut = (UINT8)avrc_rd_be(&r, 1);
      c->num_attr = uncut > AVRC_MAX_ELEM_ATTR_SIZE ? AVRC_MAX_ELEM_ATTR_SIZE : uncut;
      for (UINT8 i = 0; i < c->num_attr; i++)
        c->attrs[i] = avrc_rd_be(&r, 4);
      // Checked against the uncut count: two attributes need 2 * 4 + 9 = 17 bytes. A count of 0
      // with L 9 passes and leaves num_attr 0.
      if (L != uncut * 4 + 9)
        status = AVRC_STS_INTERNAL_ERR;
      break;
    }
    case AVRC_PDU_REGISTER_NOTIFICATION:
      // One byte of event id and four of parameter; the parameter is present for every event,
      // which is why L must be 5.
      p_result->reg_notif.event_id = (UINT8)avrc_rd_be(&r, 1);
      p_result->reg_notif.param = avrc_rd_be(&r, 4);
      if (L != 5)
        status = AVRC_STS_INTERNAL_ERR;
      break;
    case AVRC_PDU_SET_ABSOLUTE_VOLUME:
      p_result->volume.volume = (UINT8)avrc_rd_be(&r, 1);
      if (L != 1)
        status = AVRC_STS_INTERNAL_ERR;
      break;
    case AVRC_PDU_SET_ADDRESSED_PLAYER:
      p_result->addr_player.player_id = (UINT16)avrc_rd_be(&r, 2);
      if (L != 2)
        status = AVRC_STS_INTERNAL_ERR;
      break;
    case AVRC_PDU_PLAY_ITEM:
    case AVRC_PDU_ADD_TO_NOW_PLAYING:
      p_result->play_item.scope = (UINT8)avrc_rd_be(&r, 1);
      avrc_rd_n(&r, p_result->play_item.uid, AVRC_UID_SIZE);
      p_result->play_item.uid_counter = (UINT16)avrc_rd_be(&r, 2);
      // A scope of 4 or more is reported ahead of a wrong length. The expected 11 bytes are scope
      // 1, UID 8 and UID counter 2.
      if (p_result->play_item.scope >= 4)
        status = AVRC_STS_BAD_SCOPE;
      else if (L != 11)
        status = AVRC_STS_INTERNAL_ERR;
      break;
    // Returns at once, with pdu already filled in for the caller's rejection.
    default:
      return AVRC_STS_BAD_CMD;
  }
  // A reader that ran out turns success into an error but does not replace a reason already found.
  // The browsing parser differs here.
  if (!r.ok && status == AVRC_STS_NO_ERROR)
    status = AVRC_STS_INTERNAL_ERR;
  return status;
}

// Browsing commands have a three-byte header, PDU id and parameter length, with no packet type.
// The reader is bounded by browse_len and the length field is not consulted, so bytes left over
// after the fields are ignored.
static tAVRC_STS avrc_pars_browsing_cmd(tAVRC_MSG_BROWSE *p_msg, tAVRC_COMMAND *p_result,
                                        UINT8 *p_buf, UINT16 buf_len) {
  const UINT8 *d = p_msg->p_browse_data;
  if (d == NULL || p_msg->browse_len < 3)
    return AVRC_STS_INTERNAL_ERR;
  p_result->pdu = d[0];
  AVRC_TRACE_DEBUG("avrc_pars_browsing_cmd() pdu:0x%x", d[0]);
  tAVRC_RD r = {d + 3, d + p_msg->browse_len, TRUE};
  tAVRC_STS status = AVRC_STS_NO_ERROR;
  switch (p_result->pdu) {
    case AVRC_PDU_SET_BROWSED_PLAYER:
      p_result->br_player.player_id = (UINT16)avrc_rd_be(&r, 2);
      break;
    case AVRC_PDU_GET_FOLDER_ITEMS: {
      tAVRC_GET_ITEMS_CMD *c = &p_result->get_items;
      c->scope = (UINT8)avrc_rd_be(&r, 1);
      c->start_item = avrc_rd_be(&r, 4);
      c->end_item = avrc_rd_be(&r, 4);
      c->attr_count = (UINT8)avrc_rd_be(&r, 1);
      // Cleared first, because the list is set only when the count calls for one and a buffer was
      // given. Callers must test the pointer and not rely on attr_count alone.
      c->p_attr_list = NULL;
      // In AVRCP a count of 0 asks for all attributes and 255 for none; neither is followed by a
      // list, and both values are passed on unchanged.
      if (c->attr_count >= 1 && c->attr_count <= 254 && p_buf != NULL) {
        // Four bytes are needed per id, so a 10-byte buffer takes two. The count is lowered to
        // what was stored, without a change of status.
        UINT16 max = (UINT16)(buf_len / 4);
        UINT8 n = c->attr_count > max ? (UINT8)max : c->attr_count;
        c->p_attr_list = (UINT32 *)p_buf;
        for (UINT8 i = 0; i < n; i++)
          avrc_put_u32(&c->p_attr_list[i], avrc_rd_be(&r, 4));
        c->attr_count = n;
      }
      // A reversed range is reported ahead of a bad scope. Equal start and end are valid and name
      // one item.
      if (c->end_item < c->start_item)
        status = AVRC_STS_BAD_RANGE;
      else if (c->scope >= 4)
        status = AVRC_STS_BAD_SCOPE;
      break;
    }
    case AVRC_PDU_CHANGE_PATH:
      p_result->chg_path.uid_counter = (UINT16)avrc_rd_be(&r, 2);
      p_result->chg_path.direction = (UINT8)avrc_rd_be(&r, 1);
      avrc_rd_n(&r, p_result->chg_path.folder_uid, AVRC_UID_SIZE);
      // Only 0 and 1 are directions.
      if (p_result->chg_path.direction > 1)
        status = AVRC_STS_BAD_DIR;
      break;
    case AVRC_PDU_GET_ITEM_ATTRIBUTES: {
      tAVRC_GET_ATTRS_CMD *c = &p_result->get_attrs;
      c->scope = (UINT8)avrc_rd_be(&r, 1);
      avrc_rd_n(&r, c->uid, AVRC_UID_SIZE);
      c->uid_counter = (UINT16)avrc_rd_be(&r, 2);
      c->attr_count = (UINT8)avrc_rd_be(&r, 1);
      c->p_attr_list = NULL;
      // Remembered before filtering, so that a request without a list can be told from one whose
      // ids were all unusable.
      BOOLEAN given = c->attr_count != 0;
      if (p_buf != NULL && given) {
        UINT16 max = (UINT16)(buf_len / 4);
        UINT8 n = c->attr_count > max ? (UINT8)max : c->attr_count;
        c->p_attr_list = (UINT32 *)p_buf;
        UINT8 stored = 0;
        for (UINT8 i = 0; i < n; i++) {
          UINT32 id = avrc_rd_be(&r, 4);
          // Ids outside 1 to 8 are dropped and the rest closed up. A list of 5 and 12 is stored as
          // 5 alone with attr_count 1; a list of 12 and 20 leaves 0 and ends as BAD_PARAM below.
          if (id >= 1 && id <= 8)
            avrc_put_u32(&c->p_attr_list[stored++], id);
        }
        c->attr_count = stored;
      }
      if (c->scope >= 4)
        status = AVRC_STS_BAD_SCOPE;
      else if (given && c->attr_count == 0)
        status = AVRC_STS_BAD_PARAM;
      break;
    }
    case AVRC_PDU_GET_TOTAL_NUM_OF_ITEMS:
      p_result->get_num_of_items.scope = (UINT8)avrc_rd_be(&r, 1);
      if (p_result->get_num_of_items.scope >= 4)
        status = AVRC_STS_BAD_SCOPE;
      break;
    case AVRC_PDU_SEARCH: {
      tAVRC_FULL_NAME *s = &p_result->search.string;
      s->charset_id = (UINT16)avrc_rd_be(&r, 2);
      s->str_len = (UINT16)avrc_rd_be(&r, 2);
      // The search text goes to the start of the caller's buffer. It is not terminated, so str_len
      // is the only mark of its end.
      s->p_str = p_buf;
      if (p_buf == NULL) {
        status = AVRC_STS_INTERNAL_ERR;
        break;
      }
      tAVRC_SCRATCH sc = {p_buf, p_buf + buf_len};
      UINT8 *p_dst;
      // str_len changes from the length sent to the length stored. A text longer than buf_len is
      // cut with no change of status, as long as the message really holds it all.
      s->str_len = (UINT16)avrc_scratch_copy(&sc, &r, s->str_len, &p_dst);
      break;
    }
    default:
      return AVRC_STS_BAD_CMD;
  }
  // A message that ended early overrides any other status here, since the fields judged above may
  // be the zeros that failed reads return.
  if (!r.ok)
    status = AVRC_STS_INTERNAL_ERR;
  return status;
}

/* PASS THROUGH and unknown opcodes, alike for commands and responses. */
static tAVRC_STS avrc_pars_other(tAVRC_MSG *p_msg, UINT8 *p_pdu) {
  if (p_msg->hdr.opcode != AVRC_OP_PASS_THRU) {
    AVRC_TRACE_ERROR("AVRC_ParsCommand() unknown opcode:0x%x", p_msg->hdr.opcode);
    return AVRC_STS_INTERNAL_ERR;
  }
  // Stays 0 unless avrc_pars_pass_thru() stores an id.
  UINT16 id = 0;
  tAVRC_STS status = avrc_pars_pass_thru(&p_msg->pass, &id);
  // On success the low byte of the id is given as the PDU; on failure *p_pdu is left untouched.
  if (status == AVRC_STS_NO_ERROR)
    *p_pdu = (UINT8)id;
  return status;
}

// Picks the parser by opcode and gives the status both in p_result and as the return value. Lists
// and strings in p_result point into p_buf, not into the message, so the message may go once this
// returns but p_buf must be kept. With a NULL message or result nothing is written.
tAVRC_STS AVRC_ParsCommand(tAVRC_MSG *p_msg, tAVRC_COMMAND *p_result, UINT8 *p_buf,
                           UINT16 buf_len) {
  if (p_msg == NULL || p_result == NULL)
    return AVRC_STS_INTERNAL_ERR;
  tAVRC_STS status;
  // Set before parsing, so it is valid even when the status is an error.
  p_result->cmd.opcode = p_msg->hdr.opcode;
  if (p_msg->hdr.opcode == AVRC_OP_VENDOR)
    status = avrc_pars_vendor_cmd(&p_msg->vendor, p_result, p_buf, buf_len);
  else if (p_msg->hdr.opcode == AVRC_OP_BROWSE)
    status = avrc_pars_browsing_cmd(&p_msg->browse, p_result, p_buf, buf_len);
  else
    status = avrc_pars_other(p_msg, &p_result->pdu);
  p_result->cmd.status = status;
  AVRC_TRACE_DEBUG("AVRC_ParsCommand() return status:0x%x", status);
  return status;
}

/* ---- Responses ---- */

/* An attribute list (attr_id 4, charset 2, length 2, value) into entries and the scratch
 * buffer; a value cut to the room left ends the list with status 3. */
static tAVRC_STS avrc_pars_attr_list(tAVRC_RD *r, tAVRC_SCRATCH *s, tAVRC_ATTR_ENTRY *p_list,
                                     UINT8 *p_count, const char *what) {
  // The loop needs the count as sent, while *p_count is rewritten on failure to the number of
  // entries that may be read. Of three entries, a third with a broken header gives 2; a third
  // whose value is cut gives 3, the last one shortened.
  UINT8 orig = *p_count;
  for (UINT8 i = 0; i < orig; i++) {
    tAVRC_ATTR_ENTRY *a = &p_list[i];
    a->attr_id = avrc_rd_be(r, 4);
    a->name.charset_id = (UINT16)avrc_rd_be(r, 2);
    UINT16 len = (UINT16)avrc_rd_be(r, 2);
    // Without a complete header the entry has no usable value pointer, so it is not counted.
    if (!r->ok) {
      *p_count = i;
      return AVRC_STS_INTERNAL_ERR;
    }
    UINT32 got = avrc_scratch_copy(s, r, len, &a->name.p_str);
    a->name.str_len = (UINT16)got;
    // The header was good but the message ended inside the value. The entry counts, with str_len
    // covering only what was copied, possibly 0.
    if (!r->ok) {
      *p_count = (UINT8)(i + 1);
      return AVRC_STS_INTERNAL_ERR;
    }
    // The message was fine but the buffer is full; the list stops here because later values would
    // find no room either.
    if (got < len) {
      AVRC_TRACE_ERROR("%s not enough room:[%d] len orig/left: %d/%d, orig attr_count:%d", what, i,
                       len, got, orig);
      *p_count = (UINT8)(i + 1);
      return AVRC_STS_INTERNAL_ERR;
    }
  }
  return AVRC_STS_NO_ERROR;
}

// *p_cut is set whenever less than the full name was stored, whether the buffer or the message ran
// short. A failure in the four header bytes leaves it FALSE and shows only in r->ok, so callers
// test both.
static void avrc_pars_full_name(tAVRC_RD *r, tAVRC_SCRATCH *s, tAVRC_FULL_NAME *n, BOOLEAN *p_cut) {
  n->charset_id = (UINT16)avrc_rd_be(r, 2);
  UINT16 len = (UINT16)avrc_rd_be(r, 2);
  UINT32 got = avrc_scratch_copy(s, r, len, &n->p_str);
  n->str_len = (UINT16)got;
  *p_cut = got < len;
}

// All items share one scratch buffer: the item array first, then, item by item, each name and, for
// media, its attribute array and values.
static tAVRC_STS avrc_pars_folder_items(tAVRC_RD *r, tAVRC_GET_ITEMS_RSP *rsp, UINT8 *p_buf,
                                        UINT16 buf_len) {
  // Stays NULL with NO_ERROR when there is no buffer or no room for the array, while item_count
  // keeps the number sent. Callers must test the pointer before walking the items.
  rsp->p_item_list = NULL;
  if (rsp->item_count == 0 || p_buf == NULL)
    return AVRC_STS_NO_ERROR;
  tAVRC_SCRATCH s = {p_buf, p_buf + buf_len};
  tAVRC_ITEM *items =
      (tAVRC_ITEM *)avrc_place_array(&s, rsp->item_count, sizeof(tAVRC_ITEM), alignof(tAVRC_ITEM));
  if (items == NULL)
    return AVRC_STS_NO_ERROR;
  rsp->p_item_list = items;
  UINT16 orig = rsp->item_count;
  for (UINT16 i = 0; i < orig; i++) {
    tAVRC_ITEM *it = &items[i];
    // Failed reads leave byte arrays untouched, and a media item cut at its name never reaches its
    // attributes. Clearing first makes those fields zero and p_attr_list NULL, not leftovers of
    // the buffer.
    memset(it, 0, sizeof(*it));
    it->item_type = (UINT8)avrc_rd_be(r, 1);
    // Has to be read all the same, to move the reader on to the item's own fields.
    avrc_rd_be(r, 2); /* item length: not used for parsing */
    AVRC_TRACE_DEBUG("[%d] type:%d len left:%d", i, it->item_type, avrc_rd_left(r));
    BOOLEAN cut = FALSE;
    switch (it->item_type) {
      case AVRC_ITEM_PLAYER: {
        tAVRC_ITEM_PLAYER *p = &it->u.player;
        p->player_id = (UINT16)avrc_rd_be(r, 2);
        p->major_type = (UINT8)avrc_rd_be(r, 1);
        p->sub_type = avrc_rd_be(r, 4);
        p->play_status = (UINT8)avrc_rd_be(r, 1);
        avrc_rd_n(r, p->features, sizeof(p->features));
        avrc_pars_full_name(r, &s, &p->name, &cut);
        if (cut)
          AVRC_TRACE_ERROR(
              "GET_FOLDER_ITEMS player not enough room:[%d] len orig/left: %d/%d, orig item "
              "count:%d",
              i, p->name.str_len, avrc_scratch_left(&s), orig);
        break;
      }
      case AVRC_ITEM_FOLDER: {
        tAVRC_ITEM_FOLDER *f = &it->u.folder;
        avrc_rd_n(r, f->uid, AVRC_UID_SIZE);
        f->type = (UINT8)avrc_rd_be(r, 1);
        f->playable = (UINT8)avrc_rd_be(r, 1);
        avrc_pars_full_name(r, &s, &f->name, &cut);
        if (cut)
          AVRC_TRACE_ERROR(
              "GET_FOLDER_ITEMS folder not enough room:[%d] len orig/left: %d/%d, orig item "
              "count:%d",
              i, f->name.str_len, avrc_scratch_left(&s), orig);
        break;
      }
      case AVRC_ITEM_MEDIA: {
        tAVRC_ITEM_MEDIA *m = &it->u.media;
        avrc_rd_n(r, m->uid, AVRC_UID_SIZE);
        m->type = (UINT8)avrc_rd_be(r, 1);
        avrc_pars_full_name(r, &s, &m->name, &cut);
        // Leaves the switch before the attributes, whose count is still 0 from the memset.
        if (cut) {
          AVRC_TRACE_ERROR(
              "GET_FOLDER_ITEMS media not enough room:[%d] len orig/left: %d/%d, orig item "
              "count:%d",
              i, m->name.str_len, avrc_scratch_left(&s), orig);
          break;
        }
        m->attr_count = (UINT8)avrc_rd_be(r, 1);
        if (m->attr_count == 0 || !r->ok)
          break;
        // The names before it have odd lengths, so the array is aligned afresh: if the name ends
        // at offset 45 of an aligned buffer and the records need 8, they start at 48. Their values
        // then follow in the same buffer.
        m->p_attr_list = (tAVRC_ATTR_ENTRY *)avrc_place_array(
            &s, m->attr_count, sizeof(tAVRC_ATTR_ENTRY), alignof(tAVRC_ATTR_ENTRY));
        if (m->p_attr_list == NULL) {
          AVRC_TRACE_ERROR(
              "GET_FOLDER_ITEMS media not enough room:[%d] attr_count orig/left: %d/%d, orig "
              "item count:%d",
              i, m->attr_count, avrc_scratch_left(&s), orig);
          // Keeps the item consistent: no array, so no entries to walk.
          m->attr_count = 0;
          cut = TRUE;
          break;
        }
        // On failure attr_count has already been lowered to the entries that can be read, so the
        // item stays usable up to that point.
        if (avrc_pars_attr_list(r, &s, m->p_attr_list, &m->attr_count,
                                "GET_FOLDER_ITEMS media attr name") != AVRC_STS_NO_ERROR)
          cut = TRUE;
        break;
      }
      default:
        break;
    }
    // The item that failed is counted too: a failure at index 2 gives item_count 3, the last one
    // incomplete. Parsing stops, as the reader or the buffer is used up.
    if (!r->ok || cut) {
      rsp->item_count = (UINT16)(i + 1);
      return AVRC_STS_INTERNAL_ERR;
    }
  }
  return AVRC_STS_NO_ERROR;
}

// A browsing response has a fourth header byte, the peer's status. Anything but success is
// returned as it came, and then only pdu is filled in.
static tAVRC_STS avrc_pars_browsing_rsp(tAVRC_MSG_BROWSE *p_msg, tAVRC_RESPONSE *p_result,
                                        UINT8 *p_buf, UINT16 buf_len) {
  const UINT8 *d = p_msg->p_browse_data;
  if (d == NULL || p_msg->browse_len < 4)
    return AVRC_STS_INTERNAL_ERR;
  p_result->pdu = d[0];
  tAVRC_STS status = d[3];
  AVRC_TRACE_DEBUG("avrc_pars_browsing_rsp() pdu:0x%x, len:%d/0x%x, status:0x%x", d[0],
                   p_msg->browse_len, p_msg->browse_len, status);
  if (status != AVRC_STS_NO_ERROR)
    return status;
  tAVRC_RD r = {d + 4, d + p_msg->browse_len, TRUE};
  switch (p_result->pdu) {
    case AVRC_PDU_SET_BROWSED_PLAYER: {
      tAVRC_SET_BR_PLAYER_RSP *b = &p_result->br_player;
      b->uid_counter = (UINT16)avrc_rd_be(&r, 2);
      b->num_items = avrc_rd_be(&r, 4);
      b->charset_id = (UINT16)avrc_rd_be(&r, 2);
      b->folder_depth = (UINT8)avrc_rd_be(&r, 1);
      b->p_folders = NULL;
      // With no folders, or a reader that already failed, the check after the switch settles the
      // status.
      if (b->folder_depth == 0 || !r.ok)
        break;
      tAVRC_SCRATCH s = {p_buf, p_buf + buf_len};
      b->p_folders = p_buf == NULL
                         ? NULL
                         : (tAVRC_NAME *)avrc_place_array(&s, b->folder_depth, sizeof(tAVRC_NAME),
                                                          alignof(tAVRC_NAME));
      // folder_depth still holds the depth sent, so p_folders must be tested before it is used.
      if (b->p_folders == NULL) {
        AVRC_TRACE_ERROR("SET_BROWSED_PLAYER not enough room:len: %d needed for struct: %d",
                         buf_len, b->folder_depth * (int)sizeof(tAVRC_NAME));
        return AVRC_STS_INTERNAL_ERR;
      }
      UINT8 orig = b->folder_depth;
      for (UINT8 i = 0; i < orig; i++) {
        UINT16 len = (UINT16)avrc_rd_be(&r, 2);
        UINT32 got = avrc_scratch_copy(&s, &r, len, &b->p_folders[i].p_str);
        b->p_folders[i].str_len = (UINT16)got;
        if (!r.ok || got < len) {
          AVRC_TRACE_ERROR(
              "SET_BROWSED_PLAYER not enough room:[%d] len orig/left: %d/%d, orig depth:%d", i, len,
              got, orig);
          // Counts the folder that failed, whose str_len covers just the bytes stored.
          b->folder_depth = (UINT8)(i + 1);
          return AVRC_STS_INTERNAL_ERR;
        }
      }
      break;
    }
    case AVRC_PDU_GET_FOLDER_ITEMS:
      p_result->get_items.uid_counter = (UINT16)avrc_rd_be(&r, 2);
      p_result->get_items.item_count = (UINT16)avrc_rd_be(&r, 2);
      // Stops before the item parser, which would act on counts that were not read.
      if (!r.ok)
        break;
      status = avrc_pars_folder_items(&r, &p_result->get_items, p_buf, buf_len);
      break;
    case AVRC_PDU_CHANGE_PATH:
      p_result->chg_path.num_items = avrc_rd_be(&r, 4);
      break;
    case AVRC_PDU_GET_ITEM_ATTRIBUTES: {
      tAVRC_GET_ATTRS_RSP *a = &p_result->get_attrs;
      a->attr_count = (UINT8)avrc_rd_be(&r, 1);
      a->p_attr_list = NULL;
      // Without a buffer the count is reported with a NULL list and no error; the same holds when
      // the array does not fit.
      if (a->attr_count == 0 || p_buf == NULL || !r.ok)
        break;
      tAVRC_SCRATCH s = {p_buf, p_buf + buf_len};
      a->p_attr_list = (tAVRC_ATTR_ENTRY *)avrc_place_array(
          &s, a->attr_count, sizeof(tAVRC_ATTR_ENTRY), alignof(tAVRC_ATTR_ENTRY));
      if (a->p_attr_list == NULL)
        break;
      status = avrc_pars_attr_list(&r, &s, a->p_attr_list, &a->attr_count, "GET_ITEM_ATTRIBUTES");
      break;
    }
    // Both answers carry a UID counter and a 32-bit item count, so one set of fields serves them.
    case AVRC_PDU_GET_TOTAL_NUM_OF_ITEMS:
    case AVRC_PDU_SEARCH:
      p_result->search.uid_counter = (UINT16)avrc_rd_be(&r, 2);
      p_result->search.num_items = avrc_rd_be(&r, 4);
      break;
    default:
      return AVRC_STS_BAD_CMD;
  }
  if (!r.ok)
    status = AVRC_STS_INTERNAL_ERR;
  return status;
}

static tAVRC_STS avrc_pars_vendor_rsp(tAVRC_MSG_VENDOR *p_msg, tAVRC_RESPONSE *p_result,
                                      UINT8 *p_buf, UINT16 buf_len) {
  const UINT8 *d = p_msg->p_vendor_data;
  if (d == NULL || p_msg->vendor_len < AVRC_MIN_META_HDR_SIZE)
    return AVRC_STS_INTERNAL_ERR;
  p_result->pdu = d[0];
  UINT16 L = (UINT16)((d[2] << 8) | d[3]);
  AVRC_TRACE_DEBUG("avrc_pars_vendor_rsp() ctype:0x%x pdu:0x%x, len:%d/0x%x", p_msg->hdr.ctype,
                   d[0], L, L);
  // A rejection carries its reason in the byte after the header, and that byte becomes the status
  // unchanged. A rejection of just four bytes has no reason to give and is status 3.
  if (p_msg->hdr.ctype == AVRC_RSP_REJ)
    return p_msg->vendor_len > 4 ? d[4] : AVRC_STS_INTERNAL_ERR;
  if (p_msg->hdr.ctype == AVRC_RSP_NOT_IMPL)
    return AVRC_STS_BAD_CMD;

  /* Reads stop at the parameter length or at the end of the message, whichever is first. */
  UINT32 avail = p_msg->vendor_len - 4u;
  // With L 9 but only 5 bytes present, reads stop after 5 and the check at the end reports the
  // mismatch. With L 2 and 20 bytes present, reads stop after 2 and the rest is ignored.
  tAVRC_RD r = {d + 4, d + 4 + (L < avail ? L : avail), TRUE};
  tAVRC_STS status = AVRC_STS_NO_ERROR;
  switch (p_result->pdu) {
    case AVRC_PDU_GET_CAPABILITIES: {
      tAVRC_GET_CAPS_RSP *c = &p_result->get_caps;
      c->capability_id = (UINT8)avrc_rd_be(&r, 1);
      // Set before the early exits, so a result without a list never shows a stale count.
      c->count = 0;
      if (c->capability_id != AVRC_CAP_COMPANY_ID &&
          c->capability_id != AVRC_CAP_EVENTS_SUPPORTED) {
        status = AVRC_STS_BAD_PARAM;
        break;
      }
      // An answer holding only the capability id is taken as an empty list, not as an error.
      if (L == 1)
        break;
      UINT8 count = (UINT8)avrc_rd_be(&r, 1);
      if (c->capability_id == AVRC_CAP_COMPANY_ID) {
        // Cut to the size of the result array; further ids are left unread and the status is not
        // affected. Company ids are three bytes each on the wire, event ids one.
        c->count = count > AVRC_CAP_MAX_NUM_COMP_ID ? AVRC_CAP_MAX_NUM_COMP_ID : count;
        for (UINT8 i = 0; i < c->count; i++)
          c->param.company_id[i] = avrc_rd_be(&r, 3);
      } else {
        c->count = count > AVRC_CAP_MAX_NUM_EVT_ID ? AVRC_CAP_MAX_NUM_EVT_ID : count;
        for (UINT8 i = 0; i < c->count; i++)
          c->param.event_id[i] = (UINT8)avrc_rd_be(&r, 1);
      }
      break;
    }
    case AVRC_PDU_LIST_PLAYER_APP_ATTR: {
      tAVRC_LIST_APP_ATTR_RSP *a = &p_result->list_app_attr;
      UINT8 n = (UINT8)avrc_rd_be(&r, 1);
      if (n > AVRC_MAX_APP_ATTR_SIZE)
        n = AVRC_MAX_APP_ATTR_SIZE;
      UINT8 stored = 0;
      for (UINT8 i = 0; i < n; i++) {
        UINT8 id = (UINT8)avrc_rd_be(&r, 1);
        // A failed read returns 0, so r.ok is tested as well to keep ids that were never received
        // out of the list.
        if (r.ok && AVRC_IsValidPlayerAttr(id))
          a->attrs[stored++] = id;
      }
      a->num_attr = stored;
      break;
    }
    case AVRC_PDU_LIST_PLAYER_APP_VALUES: {
      tAVRC_LIST_APP_VALUES_RSP *v = &p_result->list_app_values;
      v->num_val = (UINT8)avrc_rd_be(&r, 1);
      if (v->num_val > AVRC_MAX_APP_ATTR_SIZE)
        v->num_val = AVRC_MAX_APP_ATTR_SIZE;
      for (UINT8 i = 0; i < v->num_val; i++)
        v->vals[i] = (UINT8)avrc_rd_be(&r, 1);
      break;
    }
    case AVRC_PDU_GET_CUR_PLAYER_APP_VALUE: {
      tAVRC_GET_CUR_APP_VALUE_RSP *v = &p_result->get_cur_app_val;
      v->num_val = (UINT8)avrc_rd_be(&r, 1);
      // Assigned before the check, so it is NULL when there is no buffer; num_val then still shows
      // the number sent.
      v->p_vals = (tAVRC_APP_SETTING *)p_buf;
      if (p_buf == NULL) {
        AVRC_TRACE_ERROR("GET_CUR_PLAYER_APP_VALUE not enough room:len: %d needed for struct: %d",
                         buf_len, v->num_val * 2);
        status = AVRC_STS_INTERNAL_ERR;
        break;
      }
      UINT16 max = (UINT16)(buf_len / sizeof(tAVRC_APP_SETTING));
      // As for the SET command, a small buffer shortens the list and lowers num_val without
      // setting an error.
      UINT8 n = v->num_val > max ? (UINT8)max : v->num_val;
      if (n < v->num_val)
        AVRC_TRACE_ERROR("GET_CUR_PLAYER_APP_VALUE not enough room:%d orig num_val:%d", n,
                         v->num_val);
      for (UINT8 i = 0; i < n; i++) {
        v->p_vals[i].attr_id = (UINT8)avrc_rd_be(&r, 1);
        v->p_vals[i].attr_val = (UINT8)avrc_rd_be(&r, 1);
      }
      v->num_val = n;
      break;
    }
    case AVRC_PDU_SET_PLAYER_APP_VALUE:
    case AVRC_PDU_INFORM_DISPLAY_CHARSET:
    case AVRC_PDU_INFORM_BATTERY_STAT_OF_CT:
    case AVRC_PDU_ABORT_CONTINUATION_RSP:
      if (L != 0)
        status = AVRC_STS_INTERNAL_ERR;
      break;
    // Attribute texts and value texts have the same layout, so both are stored through
    // get_app_attr_txt.
    case AVRC_PDU_GET_PLAYER_APP_ATTR_TEXT:
    case AVRC_PDU_GET_PLAYER_APP_VALUE_TEXT: {
      tAVRC_GET_APP_ATTR_TXT_RSP *t = &p_result->get_app_attr_txt;
      t->num_attr = (UINT8)avrc_rd_be(&r, 1);
      t->p_attrs = NULL;
      if (t->num_attr == 0)
        break;
      tAVRC_SCRATCH s = {p_buf, p_buf + buf_len};
      t->p_attrs = p_buf == NULL ? NULL
                                 : (tAVRC_APP_SETTING_TEXT *)avrc_place_array(
                                       &s, t->num_attr, sizeof(tAVRC_APP_SETTING_TEXT),
                                       alignof(tAVRC_APP_SETTING_TEXT));
      if (t->p_attrs == NULL) {
        AVRC_TRACE_ERROR("GET_CUR_PLAYER_APP_VALUE not enough room:len: %d needed for struct: %d",
                         buf_len, t->num_attr * (int)sizeof(tAVRC_APP_SETTING_TEXT));
        status = AVRC_STS_INTERNAL_ERR;
        break;
      }
      UINT8 orig = t->num_attr;
      for (UINT8 i = 0; i < orig; i++) {
        tAVRC_APP_SETTING_TEXT *e = &t->p_attrs[i];
        e->attr_id = (UINT8)avrc_rd_be(&r, 1);
        e->charset_id = (UINT16)avrc_rd_be(&r, 2);
        // The length is a single byte here, unlike the two bytes of the other text fields, so the
        // stored length always fits the UINT8 str_len.
        UINT8 len = (UINT8)avrc_rd_be(&r, 1);
        UINT32 got = avrc_scratch_copy(&s, &r, len, &e->p_str);
        e->str_len = (UINT8)got;
        // Covers both a message that ended early and a full buffer. The entry is counted, and the
        // break leaves only the loop.
        if (!r.ok || got < len) {
          AVRC_TRACE_ERROR(
              "GET_CUR_PLAYER_APP_VALUE not enough room:[%d] len orig/left: %d/%d, orig "
              "num_attr:%d",
              i, len, got, orig);
          t->num_attr = (UINT8)(i + 1);
          status = AVRC_STS_INTERNAL_ERR;
          break;
        }
      }
      break;
    }
    case AVRC_PDU_GET_ELEMENT_ATTR: {
      tAVRC_GET_ELEM_ATTRS_RSP *e = &p_result->get_elem_attrs;
      e->num_attr = (UINT8)avrc_rd_be(&r, 1);
      e->p_attrs = NULL;
      if (e->num_attr == 0)
        break;
      tAVRC_SCRATCH s = {p_buf, p_buf + buf_len};
      e->p_attrs = p_buf == NULL
                       ? NULL
                       : (tAVRC_ATTR_ENTRY *)avrc_place_array(
                             &s, e->num_attr, sizeof(tAVRC_ATTR_ENTRY), alignof(tAVRC_ATTR_ENTRY));
      if (e->p_attrs == NULL) {
        AVRC_TRACE_ERROR("GET_ELEMENT_ATTR not enough room:len: %d needed for struct: %d", buf_len,
                         e->num_attr * (int)sizeof(tAVRC_ATTR_ENTRY));
        status = AVRC_STS_INTERNAL_ERR;
        break;
      }
      status = avrc_pars_attr_list(&r, &s, e->p_attrs, &e->num_attr, "GET_ELEMENT_ATTR");
      break;
    }
    case AVRC_PDU_GET_PLAY_STATUS:
      p_result->get_play_status.song_len = avrc_rd_be(&r, 4);
      p_result->get_play_status.song_pos = avrc_rd_be(&r, 4);
      p_result->get_play_status.play_status = (UINT8)avrc_rd_be(&r, 1);
      // Two 32-bit times and the status byte make 9.
      if (L != 9)
        status = AVRC_STS_INTERNAL_ERR;
      break;
    case AVRC_PDU_REGISTER_NOTIFICATION: {
      tAVRC_REG_NOTIF_RSP *n = &p_result->reg_notif;
      n->event_id = (UINT8)avrc_rd_be(&r, 1);
      // The event id decides which member of param is filled; read only the one that matches
      // event_id.
      switch (n->event_id) {
        case AVRC_EVT_PLAY_STATUS_CHANGE:
          n->param.play_status = (UINT8)avrc_rd_be(&r, 1);
          // 0 to 4 are play states, and 255 is let through as the value AVRCP uses for an error.
          if (n->param.play_status >= 5 && n->param.play_status <= 254)
            status = AVRC_STS_BAD_PARAM;
          break;
        case AVRC_EVT_TRACK_CHANGE:
          avrc_rd_n(&r, n->param.track, AVRC_UID_SIZE);
          break;
        case AVRC_EVT_PLAY_POS_CHANGED:
          n->param.play_pos = avrc_rd_be(&r, 4);
          break;
        case AVRC_EVT_BATTERY_STATUS_CHANGE:
          n->param.battery_status = (UINT8)avrc_rd_be(&r, 1);
          if (n->param.battery_status >= 5)
            status = AVRC_STS_BAD_PARAM;
          break;
        case AVRC_EVT_SYSTEM_STATUS_CHANGE:
          n->param.system_status = (UINT8)avrc_rd_be(&r, 1);
          if (n->param.system_status >= 3)
            status = AVRC_STS_BAD_PARAM;
          break;
        case AVRC_EVT_APP_SETTING_CHANGE: {
          tAVRC_PLAYER_APP_PARAM *s = &n->param.player_setting;
          s->num_attr = (UINT8)avrc_rd_be(&r, 1);
          // Cut before the loop, as attr_id and attr_value are fixed arrays.
          if (s->num_attr > AVRC_MAX_APP_SETTINGS)
            s->num_attr = AVRC_MAX_APP_SETTINGS;
          for (UINT8 i = 0; i < s->num_attr; i++) {
            s->attr_id[i] = (UINT8)avrc_rd_be(&r, 1);
            s->attr_value[i] = (UINT8)avrc_rd_be(&r, 1);
            // The break ends the loop and not the switch; entries after the bad one are not
            // written although num_attr counts them.
            if (!avrc_is_valid_player_attrib_value(s->attr_id[i], s->attr_value[i])) {
              status = AVRC_STS_BAD_PARAM;
              break;
            }
          }
          break;
        }
        case AVRC_EVT_ADDR_PLAYER_CHANGE:
          n->param.addr_player.player_id = (UINT16)avrc_rd_be(&r, 2);
          n->param.addr_player.uid_counter = (UINT16)avrc_rd_be(&r, 2);
          break;
        case AVRC_EVT_UIDS_CHANGE:
          n->param.uid_counter = (UINT16)avrc_rd_be(&r, 2);
          break;
        case AVRC_EVT_VOLUME_CHANGE:
          n->param.volume = (UINT8)avrc_rd_be(&r, 1);
          break;
        // Events with nothing after the id. They are listed so that they do not fall into the
        // default and count as unknown.
        case 3:
        case 4:
        case 9:
        case 10:
          break;
        default:
          status = AVRC_STS_BAD_PARAM;
          break;
      }
      break;
    }
    case AVRC_PDU_SET_ABSOLUTE_VOLUME:
    case AVRC_PDU_SET_ADDRESSED_PLAYER:
    case AVRC_PDU_PLAY_ITEM:
    case AVRC_PDU_ADD_TO_NOW_PLAYING:
      // Each of these four answers is a single byte, and volume.volume receives it whichever PDU
      // it belongs to.
      p_result->volume.volume = (UINT8)avrc_rd_be(&r, 1);
      if (L != 1)
        status = AVRC_STS_INTERNAL_ERR;
      break;
    default:
      return AVRC_STS_BAD_CMD;
  }
  // Applies even if every field was read: a message shorter than its own length field is
  // incomplete. It also replaces a BAD_PARAM found above, which may rest on zeros from failed
  // reads.
  if (!r.ok || (UINT32)L > avail)
    status = AVRC_STS_INTERNAL_ERR;
  return status;
}

// Counterpart of AVRC_ParsCommand(), with the same rule that p_buf must outlive p_result. The
// status may be the peer's own, taken from a rejection or a browsing answer, as well as one found
// while parsing. After status 3 the counts may cover a last entry that is incomplete.
tAVRC_STS AVRC_ParsResponse(tAVRC_MSG *p_msg, tAVRC_RESPONSE *p_result, UINT8 *p_buf,
                            UINT16 buf_len) {
  if (p_msg == NULL || p_result == NULL)
    return AVRC_STS_INTERNAL_ERR;
  tAVRC_STS status;
  p_result->rsp.opcode = p_msg->hdr.opcode;
  if (p_msg->hdr.opcode == AVRC_OP_VENDOR)
    status = avrc_pars_vendor_rsp(&p_msg->vendor, p_result, p_buf, buf_len);
  else if (p_msg->hdr.opcode == AVRC_OP_BROWSE)
    status = avrc_pars_browsing_rsp(&p_msg->browse, p_result, p_buf, buf_len);
  else
    status = avrc_pars_other(p_msg, &p_result->pdu);
  p_result->rsp.status = status;
  return status;
}
