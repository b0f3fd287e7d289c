/* GATT link security: before a client read or write goes out, the security it asks for is
 * compared with the link's; the operation is sent, signed, or parked in the link's
 * pending-encryption queue until the device manager reports the end of encryption. Received
 * Signed Write Commands are verified here before the server sees them. */
#include <cstring>

#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_int.h"
#include "stack/gatt/gatt_int.h"

/* The device manager's security flags of a link. */
#define GATT_LINK_AUTHENTICATED 0x02
#define GATT_LINK_ENCRYPTED 0x04
// This bit without GATT_LINK_ENCRYPTED describes a peer that has a key while the current link is
// not encrypted.
#define GATT_LINK_KEY_KNOWN 0x10
#define GATT_LINK_KEY_AUTHED 0x20

// 4 bytes of counter and 8 of authentication code.
#define GATT_AUTH_SIGN_LEN 12      /* counter and message authentication code */
// 1 byte of opcode, 2 of handle and 12 of signature.
#define GATT_AUTH_SIGN_OVERHEAD 15 /* opcode, handle and signature */
#define GATT_AUTH_MAC_LEN 8

/* Encryption requests for the actions 3, 4 and 5; the device manager keeps the pointer. */
static tBTM_BLE_SEC_ACT gatt_enc_requests[3] = {BTM_BLE_SEC_ENCRYPT, BTM_BLE_SEC_ENCRYPT_NO_MITM,
                                                BTM_BLE_SEC_ENCRYPT_MITM};

void gatt_set_sec_act(tGATT_TCB *p_tcb, tGATT_SEC_ACTION sec_act) {
  if (p_tcb != NULL)
    p_tcb->sec_act = sec_act;
}

// The action is kept per link, not per operation. It tells later operations whether an encryption
// is already under way, and tells gatt_enc_cmpl_cback what kind was asked for.
tGATT_SEC_ACTION gatt_get_sec_act(tGATT_TCB *p_tcb) {
  return p_tcb != NULL ? p_tcb->sec_act : (tGATT_SEC_ACTION)GATT_SEC_NONE;
}

// The entry holds a pointer to the operation's block and does not own it. The operation may end
// while it is queued, which is why the code that takes entries out tests in_use first.
tGATT_PENDING_ENC_CLCB *gatt_add_pending_enc_channel_clcb(tGATT_TCB *p_tcb, tGATT_CLCB *p_clcb) {
  GATT_TRACE_DEBUG("gatt_add_pending_enc_channel_clcb");
  tGATT_PENDING_ENC_CLCB *p_buf =
      (tGATT_PENDING_ENC_CLCB *)GKI_getbuf(sizeof(tGATT_PENDING_ENC_CLCB));
  if (p_buf == NULL)
    return NULL;
  GATT_TRACE_DEBUG("enqueue a new pending encryption channel clcb");
  p_buf->p_clcb = p_clcb;
  GKI_enqueue(&p_tcb->pending_enc_clcb, p_buf);
  return p_buf;
}

// Frees the entries only; the operations they name are not ended here.
void gatt_free_pending_enc_queue(tGATT_TCB *p_tcb) {
  while (!GKI_queue_is_empty(&p_tcb->pending_enc_clcb))
    GKI_freebuf(GKI_dequeue(&p_tcb->pending_enc_clcb));
}

static UINT8 gatt_link_sec_flags(tGATT_TCB *p_tcb) {
  // Starts at 0, so if the lookup fills in nothing the link counts as neither encrypted nor
  // authenticated.
  UINT8 sec_flag = 0;
  BTM_GetSecurityFlagsByTransport(p_tcb->peer_bda, &sec_flag, p_tcb->transport);
  return sec_flag;
}

/* Signs a Write Command: the value is cut so that opcode, handle, value and signature fit the
 * MTU, and the 12-byte signature is written after it. */
static void gatt_sign_data(tGATT_CLCB *p_clcb) {
  tGATT_TCB *p_tcb = p_clcb->p_tcb;
  tGATT_VALUE *p_attr = (tGATT_VALUE *)p_clcb->p_attr_buf;
  gatt_set_sec_act(p_tcb, GATT_SEC_OK);
  if (p_attr == NULL) {
    gatt_end_operation(p_clcb, GATT_INTERNAL_ERROR, NULL);
    return;
  }
  // At an MTU of 23 the value may have 8 bytes: 1 + 2 + 8 + 12 = 23.
  UINT16 max_len = (UINT16)(p_tcb->payload_size - GATT_AUTH_SIGN_OVERHEAD);
  if (p_attr->len > max_len)
    p_attr->len = max_len;
  // The signature is written into the same array behind the value, so 12 of its bytes must stay
  // free whatever the MTU.
  if (p_attr->len > GATT_MAX_ATTR_LEN - GATT_AUTH_SIGN_LEN)
    p_attr->len = GATT_MAX_ATTR_LEN - GATT_AUTH_SIGN_LEN;
  // The signature covers opcode, handle and value as they go over the air, so those are laid out
  // in a temporary buffer; 3 is the size of opcode and handle.
  UINT8 *p_data = (UINT8 *)GKI_getbuf((UINT16)(p_attr->len + 3));
  if (p_data == NULL) {
    gatt_end_operation(p_clcb, GATT_NO_RESOURCES, NULL);
    return;
  }
  UINT8 *p = p_data;
  UINT8_TO_STREAM(p, GATT_SIGN_CMD_WRITE);
  UINT16_TO_STREAM(p, p_attr->handle);
  memcpy(p, p_attr->value, p_attr->len);
  BOOLEAN signed_ok = BTM_BleDataSignature(p_tcb->peer_bda, p_data, (UINT16)(p_attr->len + 3),
                                           p_attr->value + p_attr->len);
  GKI_freebuf(p_data);
  if (!signed_ok) {
    gatt_end_operation(p_clcb, GATT_INTERNAL_ERROR, NULL);
    return;
  }
  // The length now includes the signature, and gatt_act_write sends value and signature as one run
  // of bytes: 8 + 12 = 20 at an MTU of 23.
  p_attr->len = (UINT16)(p_attr->len + GATT_AUTH_SIGN_LEN);
  gatt_set_ch_state(p_tcb, GATT_CH_OPEN);
  gatt_act_write(p_clcb, GATT_SEC_SIGN_DATA);
}

// Decides and sends nothing. The order matters: a missing or too weak key is dealt with first,
// then an encrypted link settles the matter, and only then is signing considered.
tGATT_SEC_ACTION gatt_determine_sec_act(tGATT_CLCB *p_clcb) {
  tGATT_TCB *p_tcb = p_clcb->p_tcb;
  tGATT_AUTH_REQ auth_req = p_clcb->auth_req;
  if (auth_req == GATT_AUTH_REQ_NONE)
    return GATT_SEC_OK;
  UINT8 sec_flag = gatt_link_sec_flags(p_tcb);
  tBTM_BLE_SEC_REQ_ACT sec_req_act = 0;
  btm_ble_link_sec_check(p_tcb->peer_bda, auth_req, &sec_req_act);
  // The operation is to wait for a security procedure that GATT does not start itself;
  // gatt_notify_enc_cmpl restarts it.
  if (sec_req_act == BTM_BLE_SEC_REQ_ACT_DISCARD)
    return GATT_SEC_ENC_PENDING;
  BOOLEAN encrypted = (sec_flag & GATT_LINK_ENCRYPTED) != 0;
  BOOLEAN authenticated = (sec_flag & GATT_LINK_AUTHENTICATED) != 0;
  BOOLEAN is_le = p_tcb->transport == BT_TRANSPORT_LE;

  // Neither encrypted nor a known key: even a signed write asks for encryption here, as there is
  // no key to sign with.
  if ((sec_flag & (GATT_LINK_ENCRYPTED | GATT_LINK_KEY_KNOWN)) == 0) {
    switch (auth_req) {
      case GATT_AUTH_REQ_NO_MITM:
      case GATT_AUTH_REQ_SIGNED_NO_MITM:
        return GATT_SEC_ENCRYPT_NO_MITM;
      case GATT_AUTH_REQ_MITM:
      case GATT_AUTH_REQ_SIGNED_MITM:
        return GATT_SEC_ENCRYPT_MITM;
      default:
        if (!is_le)
          return GATT_SEC_ENCRYPT;
        break;
    }
  } else {
    if (auth_req == GATT_AUTH_REQ_NO_MITM && !encrypted)
      return GATT_SEC_ENCRYPT_NO_MITM;
    // Being encrypted is not enough for MITM protection. Flags 0x14, encrypted with a known key,
    // lack 0x02 and lead to GATT_SEC_ENCRYPT_MITM.
    if (auth_req == GATT_AUTH_REQ_MITM && !authenticated)
      return GATT_SEC_ENCRYPT_MITM;
    // An authenticated key is enough for a signed write, even when the link is not encrypted.
    if (auth_req == GATT_AUTH_REQ_SIGNED_MITM && !(sec_flag & GATT_LINK_KEY_AUTHED) &&
        !(encrypted && authenticated))
      return GATT_SEC_ENCRYPT_MITM;
  }
  // An encrypted link takes precedence over signing, so a signed request goes out as a plain one.
  if (encrypted)
    return GATT_SEC_OK;
  if (!is_le)
    return GATT_SEC_ENCRYPT;
  UINT8 key_types = 0;
  // Signing is for a write without response, and only when the local signing key exists. Anything
  // else on an unencrypted LE link gets encryption.
  if (p_clcb->operation == GATTC_OPTYPE_WRITE && p_clcb->op_subtype == GATT_WRITE_NO_RSP &&
      (auth_req == GATT_AUTH_REQ_SIGNED_NO_MITM || auth_req == GATT_AUTH_REQ_SIGNED_MITM) &&
      btm_ble_get_enc_key_type(p_tcb->peer_bda, &key_types) && (key_types & BTM_LE_KEY_LCSRK))
    return GATT_SEC_SIGN_DATA;
  return GATT_SEC_ENCRYPT;
}

// The link's action is cleared only when no other operation is still queued for encryption. The
// action passed on lets gatt_act_write choose between the signed and the plain command.
void gatt_sec_check_complete(BOOLEAN sec_check_ok, tGATT_CLCB *p_clcb, UINT8 sec_act) {
  if (p_clcb != NULL && p_clcb->p_tcb != NULL &&
      GKI_queue_is_empty(&p_clcb->p_tcb->pending_enc_clcb))
    gatt_set_sec_act(p_clcb->p_tcb, GATT_SEC_NONE);
  if (!sec_check_ok) {
    gatt_end_operation(p_clcb, GATT_AUTH_FAIL, NULL);
  } else if (p_clcb->operation == GATTC_OPTYPE_WRITE) {
    gatt_act_write(p_clcb, sec_act);
  } else if (p_clcb->operation == GATTC_OPTYPE_READ) {
    gatt_act_read(p_clcb, p_clcb->counter);
  }
}

/* TRUE when an entry of the link's pending-encryption queue names the block. */
static BOOLEAN gatt_is_enc_pending(tGATT_TCB *p_tcb, tGATT_CLCB *p_clcb) {
  for (tGATT_PENDING_ENC_CLCB *p = (tGATT_PENDING_ENC_CLCB *)GKI_getfirst(&p_tcb->pending_enc_clcb);
       p != NULL; p = (tGATT_PENDING_ENC_CLCB *)GKI_getnext(p)) {
    if (p->p_clcb == p_clcb)
      return TRUE;
  }
  return FALSE;
}

void gatt_remove_enc_pending(tGATT_TCB *p_tcb, tGATT_CLCB *p_clcb) {
  for (tGATT_PENDING_ENC_CLCB *p = (tGATT_PENDING_ENC_CLCB *)GKI_getfirst(&p_tcb->pending_enc_clcb);
       p != NULL; p = (tGATT_PENDING_ENC_CLCB *)GKI_getnext(p)) {
    if (p->p_clcb == p_clcb) {
      // The entry is freed here, so the loop must not step on from it; the return ends the search
      // at the first match.
      GKI_freebuf(GKI_remove_from_queue(&p_tcb->pending_enc_clcb, p));
      return;
    }
  }
}

// TRUE means the operation has been dealt with: sent, queued, or already ended with an error.
// FALSE means the device manager refused, and the operation is left for the caller to end.
BOOLEAN gatt_security_check_start(tGATT_CLCB *p_clcb) {
  tGATT_TCB *p_tcb = p_clcb->p_tcb;
  tGATT_SEC_ACTION old_sec_act = gatt_get_sec_act(p_tcb);
  tGATT_SEC_ACTION gatt_sec_act = gatt_determine_sec_act(p_clcb);
  GATT_TRACE_DEBUG("gatt_security_check_start: gatt_sec_act = %d", gatt_sec_act);
  // An action already set is left alone, because gatt_enc_cmpl_cback judges the running encryption
  // by it.
  if (old_sec_act == GATT_SEC_NONE)
    gatt_set_sec_act(p_tcb, gatt_sec_act);
  switch (gatt_sec_act) {
    case GATT_SEC_SIGN_DATA:
      gatt_sign_data(p_clcb);
      return TRUE;
    case GATT_SEC_ENCRYPT:
    case GATT_SEC_ENCRYPT_NO_MITM:
    case GATT_SEC_ENCRYPT_MITM:
    case GATT_SEC_ENC_PENDING:
      /* Queued before the device manager is asked: it may report the result from inside
       * BTM_SetEncryption, and that report must find the operation. */
      if (gatt_add_pending_enc_channel_clcb(p_tcb, p_clcb) == NULL) {
        // Undoes the action only if this call was the one that set it.
        if (old_sec_act == GATT_SEC_NONE)
          gatt_set_sec_act(p_tcb, GATT_SEC_NONE);
        gatt_end_operation(p_clcb, GATT_NO_RESOURCES, NULL);
        return TRUE;
      }
      // One encryption request at a time per link: an operation that comes while one is running is
      // only queued.
      if (gatt_sec_act != GATT_SEC_ENC_PENDING && old_sec_act < GATT_SEC_ENCRYPT) {
        GATT_TRACE_DEBUG("gatt_security_check_start: Encrypt now or key upgreade first");
        // Actions 3, 4 and 5 select entries 0, 1 and 2, so GATT_SEC_ENCRYPT_MITM takes 5 - 3 = 2.
        tBTM_STATUS btm_status =
            BTM_SetEncryption(p_tcb->peer_bda, p_tcb->transport, gatt_enc_cmpl_cback,
                              &gatt_enc_requests[gatt_sec_act - GATT_SEC_ENCRYPT]);
        if (btm_status != BTM_SUCCESS && btm_status != BTM_CMD_STARTED) {
          GATT_TRACE_ERROR("gatt_security_check_start BTM_SetEncryption failed btm_status=%d",
                           btm_status);
          /* A refusal reported through the callback already ended the operation. */
          if (!gatt_is_enc_pending(p_tcb, p_clcb))
            return TRUE;
          gatt_remove_enc_pending(p_tcb, p_clcb);
          gatt_set_sec_act(p_tcb, GATT_SEC_NONE);
          gatt_set_ch_state(p_tcb, GATT_CH_OPEN);
          return FALSE;
        }
      }
      return TRUE;
    default:
      gatt_sec_check_complete(TRUE, p_clcb, gatt_sec_act);
      return TRUE;
  }
}

void gatt_enc_cmpl_cback(BD_ADDR bd_addr, UINT8 transport, void *p_ref_data, tBTM_STATUS result) {
  GATT_TRACE_DEBUG("gatt_enc_cmpl_cback");
  tGATT_TCB *p_tcb = gatt_find_tcb_by_addr(bd_addr, transport);
  if (p_tcb == NULL || !p_tcb->in_use) {
    GATT_TRACE_ERROR("enc callback for unknown bd_addr");
    return;
  }
  // In this state the queued operations wait for gatt_notify_enc_cmpl, so they stay in the queue.
  if (gatt_get_sec_act(p_tcb) == GATT_SEC_ENC_PENDING)
    return;
  tGATT_PENDING_ENC_CLCB *p_buf = (tGATT_PENDING_ENC_CLCB *)GKI_dequeue(&p_tcb->pending_enc_clcb);
  if (p_buf == NULL) {
    GATT_TRACE_ERROR("Unknown operation encryption completed");
    return;
  }
  tGATT_SEC_ACTION sec_act = gatt_get_sec_act(p_tcb);
  BOOLEAN status = FALSE;
  if (result == BTM_SUCCESS) {
    status = TRUE;
    // A successful encryption can still be too weak. If MITM protection was asked for and the link
    // is not authenticated, the operation fails.
    if (sec_act == GATT_SEC_ENCRYPT_MITM && !(gatt_link_sec_flags(p_tcb) & GATT_LINK_AUTHENTICATED))
      status = FALSE;
  }
  tGATT_CLCB *p_clcb = p_buf->p_clcb;
  GKI_freebuf(p_buf);
  if (p_clcb != NULL && p_clcb->in_use)
    gatt_sec_check_complete(status, p_clcb, sec_act);
  /* The others decide anew; after a failed encryption those that still need one end like the
   * first instead of waiting for an encryption nobody asked for. */
  while ((p_buf = (tGATT_PENDING_ENC_CLCB *)GKI_dequeue(&p_tcb->pending_enc_clcb)) != NULL) {
    p_clcb = p_buf->p_clcb;
    GKI_freebuf(p_buf);
    if (p_clcb == NULL || !p_clcb->in_use)
      continue;
    tGATT_SEC_ACTION act = gatt_determine_sec_act(p_clcb);
    if (!status && act >= GATT_SEC_ENCRYPT && act <= GATT_SEC_ENCRYPT_MITM)
      gatt_sec_check_complete(FALSE, p_clcb, act);
    else
      gatt_security_check_start(p_clcb);
  }
}

void gatt_notify_enc_cmpl(BD_ADDR bd_addr) {
  tGATT_TCB *p_tcb = gatt_find_tcb_by_addr(bd_addr, BT_TRANSPORT_LE);
  if (p_tcb == NULL || !p_tcb->in_use) {
    GATT_TRACE_DEBUG("notify GATT for encryption completion of unknown device");
    return;
  }
  if (gatt_get_sec_act(p_tcb) != GATT_SEC_ENC_PENDING)
    return;
  // Cleared before the operations restart, so that each check sees an idle link and may ask for
  // encryption itself.
  gatt_set_sec_act(p_tcb, GATT_SEC_NONE);
  tGATT_PENDING_ENC_CLCB *p_buf;
  UINT16 count = p_tcb->pending_enc_clcb.count;
  /* Only the entries present now: a restarted check may queue itself again. */
  while (count-- && (p_buf = (tGATT_PENDING_ENC_CLCB *)GKI_dequeue(&p_tcb->pending_enc_clcb))) {
    tGATT_CLCB *p_clcb = p_buf->p_clcb;
    GKI_freebuf(p_buf);
    if (p_clcb != NULL && p_clcb->in_use)
      gatt_security_check_start(p_clcb);
  }
}

tGATT_STATUS gatt_get_link_encrypt_status(tGATT_TCB *p_tcb) {
  UINT8 sec_flag = gatt_link_sec_flags(p_tcb);
  tGATT_STATUS status = GATT_NOT_ENCRYPTED;
  // Both bits are required: 0x04 alone gives GATT_NOT_ENCRYPTED, 0x14 gives GATT_ENCRYPED_NO_MITM
  // and 0x16 gives GATT_ENCRYPED_MITM.
  if ((sec_flag & GATT_LINK_ENCRYPTED) && (sec_flag & GATT_LINK_KEY_KNOWN)) {
    status = GATT_ENCRYPED_NO_MITM;
    if (sec_flag & GATT_LINK_AUTHENTICATED)
      status = GATT_ENCRYPED_MITM;
  }
  GATT_TRACE_DEBUG("gatt_get_link_encrypt_status status=0x%x", status);
  return status;
}

void gatt_verify_signature(tGATT_TCB *p_tcb, BT_HDR *p_buf) {
  UINT16 cmd_len = p_buf->len;
  // The length includes the opcode. Anything under 15 bytes cannot hold opcode, handle and
  // signature, and the subtractions below rely on this test.
  if (cmd_len < GATT_AUTH_SIGN_OVERHEAD) {
    GATT_TRACE_ERROR("signed write command too short: %d", cmd_len);
    return;
  }
  UINT8 *p_orig = (UINT8 *)(p_buf + 1) + p_buf->offset;
  // In a 23-byte command the signature starts at byte 11, with the counter in bytes 11 to 14 and
  // the code in 15 to 22. The code is checked over the first 15 bytes, counter included.
  UINT8 *p = p_orig + cmd_len - GATT_AUTH_SIGN_LEN;
  UINT32 counter;
  STREAM_TO_UINT32(counter, p);
  if (BTM_BleVerifySignature(p_tcb->peer_bda, p_orig, (UINT16)(cmd_len - GATT_AUTH_MAC_LEN),
                             counter, p)) {
    // The server gets the parameters without the opcode, but still with the 12 signature bytes at
    // the end.
    gatt_server_handle_client_req(p_tcb, GATT_SIGN_CMD_WRITE, (UINT16)(cmd_len - 1), p_orig + 1);
  } else {
    GATT_TRACE_ERROR("Signature Verification Failed, data ignored");
  }
}
