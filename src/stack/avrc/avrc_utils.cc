/* Validity checks that the builders and the parsers share. */
#include "stack/avrc/avrc_int.h"

// Classifies AVRCP PDUs, opcodes, player settings and command types, and reads and writes the
// two-byte group navigation id carried in pass-through messages. The checks are stateless and work
// on their arguments alone. Here, a PDU not listed counts as a vendor command, so callers get one
// of the three opcodes that avrc_is_valid_opcode accepts even for an unknown PDU.
UINT8 avrc_opcode_from_pdu(UINT8 pdu) {
  switch (pdu) {
    case AVRC_PDU_NEXT_GROUP:
    case AVRC_PDU_PREV_GROUP:
      return AVRC_OP_PASS_THRU;
    case AVRC_PDU_SET_BROWSED_PLAYER:
    case AVRC_PDU_GET_FOLDER_ITEMS:
    case AVRC_PDU_CHANGE_PATH:
    case AVRC_PDU_GET_ITEM_ATTRIBUTES:
    case AVRC_PDU_GET_TOTAL_NUM_OF_ITEMS:
    case AVRC_PDU_SEARCH:
    case AVRC_PDU_GENERAL_REJECT:
      return AVRC_OP_BROWSE;
    default:
      return AVRC_OP_VENDOR;
  }
}

BOOLEAN avrc_is_valid_opcode(UINT8 opcode) {
  return opcode == AVRC_OP_VENDOR || opcode == AVRC_OP_PASS_THRU || opcode == AVRC_OP_BROWSE;
}

BOOLEAN AVRC_IsValidPlayerAttr(UINT8 attr) {
  return (attr >= 1 && attr <= 4) || attr >= 0x80;
}

// Attributes 1 to 4 have fixed value ranges starting at 1, while from 0x80 up any value passes.
// For example, attribute 2 takes 4 but attribute 3 does not; 0 and 5 to 0x7F fail with every
// value.
BOOLEAN avrc_is_valid_player_attrib_value(UINT8 attrib, UINT8 value) {
  BOOLEAN ok = FALSE;
  if (attrib == 1)
    ok = value >= 1 && value <= 2;
  else if (attrib == 2)
    ok = value >= 1 && value <= 4;
  else if (attrib == 3 || attrib == 4)
    ok = value >= 1 && value <= 3;
  else if (attrib >= 0x80)
    ok = TRUE;
  if (!ok)
    AVRC_TRACE_ERROR(
        "avrc_is_valid_player_attrib_value() found not matching attrib(x%x)-value(x%x) pair!",
        attrib, value);
  return ok;
}

BOOLEAN AVRC_IsValidAvcType(UINT8 pdu_id, UINT8 avc_type) {
  // Response codes are accepted for any PDU, even one the switch does not know; only commands are
  // matched against the PDU.
  if (avc_type >= AVRC_RSP_NOT_IMPL && avc_type <= AVRC_RSP_INTERIM)
    return TRUE;
  switch (pdu_id) {
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x15:
    case 0x16:
    case 0x20:
    case 0x30:
      return avc_type == AVRC_CMD_STATUS;
    case 0x14:
    case 0x17:
    case 0x18:
    case 0x40:
    case 0x41:
    case 0x50:
    case 0x60:
    case 0x74:
    case 0x90:
      return avc_type == AVRC_CMD_CTRL;
    case 0x31:
      return avc_type == AVRC_CMD_NOTIF;
    default:
      return FALSE;
  }
}

// Accepts exactly five bytes: a three-byte company id and a two-byte operation, both big-endian. A
// tail of 00 01 gives operation 1. *p_vendor_unique_id is written only on success.
tAVRC_STS avrc_pars_pass_thru(tAVRC_MSG_PASS *p_msg, UINT16 *p_vendor_unique_id) {
  if (p_msg->op_id != AVRC_ID_VENDOR || p_msg->pass_len != 5 || p_msg->p_pass_data == NULL)
    return AVRC_STS_BAD_CMD;
  const UINT8 *p = p_msg->p_pass_data;
  UINT32 company = ((UINT32)p[0] << 16) | ((UINT32)p[1] << 8) | p[2];
  UINT16 op = (UINT16)((p[3] << 8) | p[4]);
  if (company != AVRC_CO_METADATA || op > 1)
    return AVRC_STS_BAD_CMD;
  *p_vendor_unique_id = op;
  return AVRC_STS_NO_ERROR;
}

static tAVRC_STS avrc_bld_group_navigation(UINT16 navi_id, BT_HDR *p_pkt, const char *who) {
  if (navi_id > 1) {
    AVRC_TRACE_ERROR("%s bad navigation op id: %d", who, navi_id);
    return AVRC_STS_BAD_PARAM;
  }
  // The payload starts offset bytes behind the header, so the caller must have set offset and left
  // room for two bytes. The high byte is 0 because navi_id is at most 1.
  UINT8 *p = (UINT8 *)(p_pkt + 1) + p_pkt->offset;
  *p++ = 0;
  *p = (UINT8)navi_id;
  p_pkt->len = 2;
  return AVRC_STS_NO_ERROR;
}

tAVRC_STS avrc_bld_group_navigation_cmd(UINT16 navi_id, BT_HDR *p_pkt) {
  return avrc_bld_group_navigation(navi_id, p_pkt, "avrc_bld_group_navigation_cmd");
}

tAVRC_STS avrc_bld_group_navigation_rsp(UINT16 navi_id, BT_HDR *p_pkt) {
  return avrc_bld_group_navigation(navi_id, p_pkt, "avrc_bld_group_navigation_rsp");
}
