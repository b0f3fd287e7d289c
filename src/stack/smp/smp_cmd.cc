/* Building the SMP PDUs the local side sends, from the control block. Each PDU sits in a pool
 * buffer after 13 bytes of headroom for the lower layers; multi-byte values are written least
 * significant byte first, 16- and 32-byte values as the control block holds them. */
#include <string.h>

#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_int.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/smp/smp_int.h"

namespace {

// len counts the opcode, so the caller has len - 1 bytes to fill from *pp. With len 17, the opcode
// lands at offset 13 and *pp at 14, leaving 16 bytes. On NULL, *pp stays unset and must not be
// used.
BT_HDR *smp_new_pdu(UINT8 code, UINT16 len, UINT8 **pp) {
  BT_HDR *p_buf = (BT_HDR *)GKI_getbuf((UINT16)(BT_HDR_SIZE + L2CAP_MIN_OFFSET + len));
  if (p_buf == NULL)
    return NULL;
  p_buf->offset = L2CAP_MIN_OFFSET;
  p_buf->len = len;
  *pp = (UINT8 *)(p_buf + 1) + L2CAP_MIN_OFFSET;
  **pp = code == SMP_OPCODE_PAIR_COMMITM ? SMP_OPCODE_CONFIRM : code;
  (*pp)++;
  return p_buf;
}

// The 17 bytes are the opcode and one 16-byte value, copied without reversal because the control
// block already holds it in wire order.
BT_HDR *smp_build_16(UINT8 code, const UINT8 *p_val) {
  UINT8 *p;
  BT_HDR *p_buf = smp_new_pdu(code, 17, &p);
  if (p_buf != NULL)
    memcpy(p, p_val, BT_OCTET16_LEN);
  return p_buf;
}

}  // namespace

// Only reads p_cb, so the value to send must be stored there first, such as failure before a
// Pairing Failed. The caller owns the returned buffer.
BT_HDR *smp_build_cmd(UINT8 code, tSMP_CB *p_cb) {
  UINT8 *p;
  BT_HDR *p_buf = NULL;
  switch (code) {
    case SMP_OPCODE_PAIRING_REQ:
    case SMP_OPCODE_PAIRING_RSP:
      // Opcode plus six one-byte fields, whose order is fixed by the PDU layout.
      if ((p_buf = smp_new_pdu(code, 7, &p)) != NULL) {
        *p++ = p_cb->loc_io_caps;
        *p++ = p_cb->loc_oob_flag;
        *p++ = p_cb->loc_auth_req;
        *p++ = p_cb->loc_enc_size;
        *p++ = p_cb->loc_i_key;
        *p = p_cb->loc_r_key;
      }
      return p_buf;
    case SMP_OPCODE_CONFIRM:
      return smp_build_16(code, p_cb->confirm);
    case SMP_OPCODE_RAND:
      return smp_build_16(code, p_cb->rand);
    case SMP_OPCODE_PAIRING_FAILED:
      if ((p_buf = smp_new_pdu(code, 2, &p)) != NULL)
        *p = p_cb->failure;
      return p_buf;
    case SMP_OPCODE_ENCRYPT_INFO:
      return smp_build_16(code, p_cb->ltk);
    case SMP_OPCODE_MASTER_ID:
      // Opcode, two bytes of ediv and eight of enc_rand; an ediv of 0x1234 goes out as 0x34, 0x12.
      if ((p_buf = smp_new_pdu(code, 11, &p)) != NULL) {
        *p++ = (UINT8)p_cb->ediv;
        *p++ = (UINT8)(p_cb->ediv >> 8);
        memcpy(p, p_cb->enc_rand, BT_OCTET8_LEN);
      }
      return p_buf;
    case SMP_OPCODE_IDENTITY_INFO: {
      // The identity root is fetched through BTM rather than read from p_cb, so it passes through
      // a local array.
      BT_OCTET16 irk;
      BTM_GetDeviceIDRoot(irk);
      p_buf = smp_build_16(code, irk);
      memset(irk, 0, sizeof(irk));
      return p_buf;
    }
    case SMP_OPCODE_ID_ADDR:
      if ((p_buf = smp_new_pdu(code, 8, &p)) != NULL) {
        BD_ADDR addr;
        BTM_GetLocalDeviceAddr(addr);
        *p++ = 0; /* public */
        // BD_ADDR is most significant byte first, so it is reversed here: 11:22:33:44:55:66 is
        // written starting with 66.
        for (int i = 0; i < BD_ADDR_LEN; i++)
          *p++ = addr[BD_ADDR_LEN - 1 - i];
      }
      return p_buf;
    case SMP_OPCODE_SIGN_INFO:
      return smp_build_16(code, p_cb->csrk);
    case SMP_OPCODE_SEC_REQ:
      if ((p_buf = smp_new_pdu(code, 2, &p)) != NULL)
        *p = p_cb->loc_auth_req;
      return p_buf;
    case SMP_OPCODE_PAIR_PUBLIC_KEY:
      // Opcode, then 32 bytes each of x and y.
      if ((p_buf = smp_new_pdu(code, 65, &p)) != NULL) {
        memcpy(p, p_cb->loc_publ_key.x, BT_OCTET32_LEN);
        memcpy(p + BT_OCTET32_LEN, p_cb->loc_publ_key.y, BT_OCTET32_LEN);
      }
      return p_buf;
    case SMP_OPCODE_PAIR_DHKEY_CHECK:
      return smp_build_16(code, p_cb->dhkey_check);
    case SMP_OPCODE_PAIR_KEYPR_NOTIF:
      if ((p_buf = smp_new_pdu(code, 2, &p)) != NULL)
        *p = p_cb->loc_keypr_notif;
      return p_buf;
    // The code stays 0x0F up to smp_new_pdu, which writes 0x03 instead; it serves here to pick
    // commitm over confirm.
    case SMP_OPCODE_PAIR_COMMITM:
      return smp_build_16(code, p_cb->commitm);
    default:
      return NULL;
  }
}

// loc_publ_key must already be filled in, or the second comparison proves nothing. FALSE neither
// sets failure nor raises an event, which leaves ending the pairing to the caller.
BOOLEAN smp_check_peer_publ_key(tSMP_CB *p_cb) {
  if (!smp_check_publ_key_on_curve(&p_cb->peer_publ_key)) {
    SMP_TRACE_WARNING("peer public key is not on the curve");
    return FALSE;
  }
  /* A peer that reflects our own key would share a DHKey it need not know. */
  if (memcmp(&p_cb->peer_publ_key, &p_cb->loc_publ_key, sizeof(tSMP_PUBLIC_KEY)) == 0) {
    SMP_TRACE_WARNING("peer public key equals the local one");
    return FALSE;
  }
  return TRUE;
}
