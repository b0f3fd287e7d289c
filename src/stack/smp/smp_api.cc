/* SMP's control block, start-up, trace level and registration. */
#include <string.h>

#include "crypto/p_256_ecc_pp.h"
#include "stack/btm/btm_int.h"
#include "stack/smp/smp_int.h"

/* The layer traces at level 6 from the start: the crypto toolbox reports through it before
 * the stack starts. */
tSMP_CB smp_cb = {.trace_level = 6};

// Clears the whole block, including any registered callback, so SMP_Register has to come after it.
// The trace level is set again at once because the memset cleared it.
void SMP_Init(void) {
  memset(&smp_cb, 0, sizeof(smp_cb));
  smp_cb.trace_level = 6;
  smp_l2cap_if_init();
  p_256_init_curve(KEY_LENGTH_DWORDS_P256);
}

// 0xFF only queries: the level stays as it is, and the current value is returned in both cases.
UINT8 SMP_SetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF)
    zivo_trace_level_store(smp_cb.trace_level, new_level);
  return zivo_trace_level_load(smp_cb.trace_level);
}

// The last registration wins, and a duplicate is logged but not refused. Passing NULL removes the
// callback, and a pairing then completes without a report.
BOOLEAN SMP_Register(tSMP_CALLBACK *p_cback) {
  if (smp_cb.p_callback != NULL)
    SMP_TRACE_ERROR("SMP_Register: duplicate registration, overwrite it");
  smp_cb.p_callback = p_cback;
  return TRUE;
}

BOOLEAN SMP_IsLeScSuppLocally(void) {
  return TRUE;
}

namespace {

BOOLEAN smp_is_pairing_peer(const BD_ADDR bd_addr) {
  return memcmp(bd_addr, smp_cb.pairing_bda, BD_ADDR_LEN) == 0;
}

/* A user's answer is taken once, and only while the pairing with that device waits for the user
 * with this very question: the question is cleared as the answer is taken. An answer given
 * again (or late, or to another question) would raise the pairing's events where they mean
 * something else: a TK ready during key distribution reads as the local LTK being ready. */
BOOLEAN smp_take_answer(const BD_ADDR bd_addr, UINT8 cb_evt) {
  // The question is cleared only when all three checks pass, so an answer with the wrong address
  // or for another question leaves the real one open.
  if (smp_cb.state != SMP_ST_WAIT_APP_RSP || smp_cb.cb_evt != cb_evt ||
      !smp_is_pairing_peer(bd_addr))
    return FALSE;
  smp_cb.cb_evt = 0;
  return TRUE;
}

}  // namespace

/* Busy also while an ended pairing waits for its last PDUs: its block is not cleared yet, and
 * its completion must not run inside the new pairing. */
UINT8 SMP_Pair(BD_ADDR bd_addr) {
  tSMP_CB *p_cb = &smp_cb;
  SMP_TRACE_EVENT("SMP_Pair state=%d flag=0x%x", p_cb->state, p_cb->flags);
  if (p_cb->state != SMP_ST_IDLE || (p_cb->flags & SMP_PAIR_FLAGS_WE_STARTED_DD) ||
      smp_cmpl_pending(p_cb))
    return SMP_BUSY;
  // Assigned rather than added, so no flag of an earlier procedure survives. The flag and the
  // address are in place before the connect, since a link lost while connecting is handled through
  // them in smp_idle_terminate.
  p_cb->flags = SMP_PAIR_FLAGS_WE_STARTED_DD;
  memcpy(p_cb->pairing_bda, bd_addr, BD_ADDR_LEN);
  if (!L2CA_ConnectFixedChnl(L2CAP_SMP_CID, bd_addr)) {
    SMP_TRACE_ERROR("SMP_Pair: L2C connect fixed channel failed.");
    p_cb->status = SMP_PAIR_INTERNAL_ERR;
    smp_fail(p_cb, SMP_PAIR_INTERNAL_ERR);
    return SMP_PAIR_INTERNAL_ERR;
  }
  // Means only that the channel is being set up; the outcome arrives later as SMP_COMPLT_EVT.
  return SMP_STARTED;
}

BOOLEAN SMP_PairCancel(BD_ADDR bd_addr) {
  tSMP_CB *p_cb = &smp_cb;
  if (p_cb->state == SMP_ST_IDLE || !smp_is_pairing_peer(bd_addr))
    return FALSE;
  // Set before the failure is raised, because completion copies it into the report and then wipes
  // the block.
  p_cb->is_pair_cancel = TRUE;
  SMP_TRACE_DEBUG("Cancel Pairing: set fail reason Unknown");
  smp_fail(p_cb, SMP_PAIR_FAIL_UNKNOWN);
  return TRUE;
}

void SMP_SecurityGrant(BD_ADDR bd_addr, UINT8 res) {
  tSMP_CB *p_cb = &smp_cb;
  if (!smp_take_answer(bd_addr, SMP_SEC_REQUEST_EVT)) {
    SMP_TRACE_WARNING("SMP_SecurityGrant: no pending security request");
    return;
  }
  tSMP_INT_DATA data;
  // The user's decision travels in the reason field, where smp_proc_sec_grant reads it:
  // SMP_SUCCESS grants, and another value becomes the failure reason.
  data.reason = res;
  smp_sm_event(p_cb, SMP_API_SEC_GRANT_EVT, &data);
}

void SMP_PasskeyReply(BD_ADDR bd_addr, UINT8 res, UINT32 passkey) {
  tSMP_CB *p_cb = &smp_cb;
  // The device is looked up first, so an answer for an unknown device does not use up the open
  // question.
  if (btm_find_dev(bd_addr) == NULL || !smp_take_answer(bd_addr, SMP_PASSKEY_REQ_EVT)) {
    SMP_TRACE_ERROR("SMP_PasskeyReply: no pending passkey request for this device");
    return;
  }
  if (res != SMP_SUCCESS || passkey > SMP_MAX_PASSKEY) {
    SMP_TRACE_WARNING("SMP_PasskeyReply() - Wrong key or passkey entry refused");
    smp_fail(p_cb, SMP_PASSKEY_ENTRY_FAIL);
    return;
  }
  tSMP_INT_DATA data;
  // Secure Connections passes on the number itself, while legacy pairing turns it into the 16-byte
  // TK and reports that key as ready.
  if (p_cb->assoc_model_selected == SMP_MODEL_SEC_CONN_PASSKEY_ENT) {
    data.passkey = passkey;
    smp_sm_event(p_cb, SMP_SC_KEY_READY_EVT, &data);
  } else {
    smp_convert_string_to_tk(p_cb->tk, passkey);
    data.key.key_type = SMP_KEY_TYPE_TK;
    data.key.p_data = p_cb->tk;
    smp_sm_event(p_cb, SMP_KEY_READY_EVT, &data);
  }
}

void SMP_ConfirmReply(BD_ADDR bd_addr, UINT8 res) {
  tSMP_CB *p_cb = &smp_cb;
  if (btm_find_dev(bd_addr) == NULL || !smp_take_answer(bd_addr, SMP_NC_REQ_EVT)) {
    SMP_TRACE_ERROR("SMP_ConfirmReply: no pending numeric comparison for this device");
    return;
  }
  // The question is already taken at this point, so a refusal cannot be changed by a second
  // answer.
  if (res != SMP_SUCCESS) {
    smp_fail(p_cb, SMP_NUMERIC_COMPAR_FAIL);
    return;
  }
  smp_sm_event(p_cb, SMP_SC_NC_OK_EVT, NULL);
}

/* The address is compared as for the other replies: OOB data meant for another device must
 * not become this pairing's key. */
void SMP_OobDataReply(BD_ADDR bd_addr, UINT8 res, UINT8 len, UINT8 *p_data) {
  tSMP_CB *p_cb = &smp_cb;
  if (!smp_take_answer(bd_addr, SMP_OOB_REQ_EVT)) {
    SMP_TRACE_ERROR("SMP_OobDataReply: no pending OOB request for this device");
    return;
  }
  if (res != SMP_SUCCESS || len == 0 || p_data == NULL) {
    smp_fail(p_cb, SMP_OOB_FAIL);
    return;
  }
  // The copy is capped at the size of tk: of 20 bytes only the first 16 are used.
  memcpy(p_cb->tk, p_data, len > BT_OCTET16_LEN ? BT_OCTET16_LEN : len);
  tSMP_INT_DATA data;
  data.key.key_type = SMP_KEY_TYPE_TK;
  data.key.p_data = p_cb->tk;
  smp_sm_event(p_cb, SMP_KEY_READY_EVT, &data);
}

void SMP_SCOobDataReply(UINT8 *p_data) {}

BOOLEAN SMP_CrLocScOobData(BD_ADDR addr_to_send_to) {
  SMP_TRACE_ERROR("SMP Secure Connections OOB is not supported");
  return FALSE;
}

BOOLEAN SMP_KeyprNotif(BD_ADDR bd_addr, UINT8 value) {
  tSMP_CB *p_cb = &smp_cb;
  if (!smp_is_pairing_peer(bd_addr) || btm_find_dev(bd_addr) == NULL) {
    SMP_TRACE_ERROR("SMP_KeyprNotif: wrong device or unknown peer");
    return FALSE;
  }
  // Keypresses are reported only by the end that types the passkey, and below only if both sides
  // agreed to notifications. A refusal returns FALSE and leaves the pairing untouched.
  if (p_cb->loc_io_caps != SMP_IO_CAP_IN ||
      p_cb->assoc_model_selected != SMP_MODEL_SEC_CONN_PASSKEY_ENT) {
    SMP_TRACE_ERROR("SMP_KeyprNotif: not a passkey entry on a keyboard");
    return FALSE;
  }
  if (!p_cb->le_sc_kp_notif_is_used)
    return FALSE;
  if (value > SMP_SC_KEY_COMPLT) {
    SMP_TRACE_ERROR("SMP_KeyprNotif: value %d out of range", value);
    return FALSE;
  }
  tSMP_INT_DATA data;
  data.reason = value;
  smp_sm_event(p_cb, SMP_KEYPR_NOTIF_EVT, &data);
  return TRUE;
}

void smp_link_encrypted(BD_ADDR bd_addr, UINT8 encr_enable) {
  tSMP_CB *p_cb = &smp_cb;
  if (!smp_is_pairing_peer(bd_addr))
    return;
  // A size of 0 means that no pairing has set one, so the stored value is left alone. The update
  // precedes the event, because handling the event may end the pairing and clear loc_enc_size.
  if (p_cb->loc_enc_size != 0 && encr_enable)
    BTM_BleUpdateLtkSize(bd_addr, p_cb->loc_enc_size);
  tSMP_INT_DATA data;
  data.enabled = encr_enable;
  smp_sm_event(p_cb, SMP_ENCRYPTED_EVT, &data);
}

// Gives the level of the key this pairing is about to encrypt with. Outside that moment, for
// another device, or when an existing key is used, the answer is SMP_SEC_NONE.
UINT8 smp_pairing_key_sec_level(BD_ADDR bd_addr) {
  if (smp_cb.state != SMP_ST_ENC_PENDING || !(smp_cb.flags & SMP_PAIR_FLAG_ENC_AFTER_PAIR) ||
      !smp_is_pairing_peer(bd_addr))
    return SMP_SEC_NONE;
  return smp_cb.sec_level;
}

// TRUE means the pairing has taken over the controller's key request. FALSE means no pairing with
// this device is at that step, so the caller has to deal with it.
BOOLEAN smp_proc_ltk_request(BD_ADDR bd_addr) {
  if (smp_cb.state != SMP_ST_ENC_PENDING || !smp_is_pairing_peer(bd_addr))
    return FALSE;
  smp_sm_event(&smp_cb, SMP_ENC_REQ_EVT, NULL);
  return TRUE;
}

/* Validity of received PDUs: the payload length (opcode included) each code requires. */
static const UINT8 smp_cmd_size_per_spec[SMP_OPCODE_MAX + 1] = {0,  7, 7,  17, 17, 2,  17, 11,
                                                                17, 8, 17, 2,  65, 17, 2,  17};

// Returns 0 for an unknown code, so a test for "shorter than required" never fires for it;
// smp_find_cmd_inval_params refuses such codes separately. Code 1 gives 7: the opcode and the six
// fields read by smp_proc_pair_cmd.
UINT8 smp_cmd_size(UINT8 code) {
  return code <= SMP_OPCODE_MAX ? smp_cmd_size_per_spec[code] : 0;
}

/* The Pairing Request/Response fields, already copied into the peer fields. */
static BOOLEAN smp_pair_req_rsp_par_valid(tSMP_CB *p_cb) {
  // This bound also protects smp_select_assoc_model, which uses the value as a table index.
  if (p_cb->peer_io_caps > SMP_IO_CAP_MAX) {
    SMP_TRACE_WARNING(
        "Rcvd from the peer cmd 0x%02x with IO Capability value (0x%02x) out of range",
        p_cb->rcvd_cmd_code, p_cb->peer_io_caps);
    return FALSE;
  }
  if (p_cb->peer_oob_flag > SMP_OOB_PRESENT) {
    SMP_TRACE_WARNING(
        "Rcvd from the peer cmd 0x%02x with OOB data flag value (0x%02x) out of range",
        p_cb->rcvd_cmd_code, p_cb->peer_oob_flag);
    return FALSE;
  }
  if (p_cb->peer_auth_req & SMP_AUTH_BOND_RESERVED) {
    SMP_TRACE_WARNING(
        "Rcvd from the peer cmd 0x%02x with Bonding_Flags value (0x%02x) out of range",
        p_cb->rcvd_cmd_code, p_cb->peer_auth_req);
    return FALSE;
  }
  // A size below the minimum is refused rather than raised, because the negotiation takes the
  // smaller of the two sizes and would carry it into the link key.
  if (p_cb->peer_enc_size < SMP_ENCR_KEY_SIZE_MIN || p_cb->peer_enc_size > SMP_ENCR_KEY_SIZE_MAX) {
    SMP_TRACE_WARNING(
        "Rcvd from the peer cmd 0x%02x with Maximum Encryption Key value (0x%02x) out of range",
        p_cb->rcvd_cmd_code, p_cb->peer_enc_size);
    return FALSE;
  }
  return TRUE;
}

// Returns TRUE when the last received PDU must be refused. It reads only the block, so the code,
// the length and any peer fields must be stored before the call.
BOOLEAN smp_find_cmd_inval_params(tSMP_CB *p_cb) {
  const UINT8 code = p_cb->rcvd_cmd_code;
  // Checked first, since the code is used as an index into the size table below.
  if (code == 0 || code > SMP_OPCODE_MAX) {
    SMP_TRACE_WARNING("Somehow received command with the RESERVED code 0x%02x", code);
    return TRUE;
  }
  // The length must match exactly, unlike the minimum used for key PDUs: a confirm of 16 or 18
  // bytes is refused where 17 is required.
  if (p_cb->rcvd_cmd_len != smp_cmd_size_per_spec[code]) {
    SMP_TRACE_WARNING(
        "Rcvd from the peer cmd 0x%02x with invalid length 0x%02x (the command's length is "
        "0x%02x).",
        code, p_cb->rcvd_cmd_len, smp_cmd_size_per_spec[code]);
    return TRUE;
  }
  if (code == SMP_OPCODE_PAIRING_REQ || code == SMP_OPCODE_PAIRING_RSP)
    return !smp_pair_req_rsp_par_valid(p_cb);
  if (code == SMP_OPCODE_PAIR_KEYPR_NOTIF && p_cb->peer_keypr_notif > SMP_SC_KEY_COMPLT) {
    SMP_TRACE_WARNING(
        "Rcvd from the peer cmd 0x%02x with Passkey Notification Type value (0x%02x) out of range",
        code, p_cb->peer_keypr_notif);
    return TRUE;
  }
  return FALSE;
}
