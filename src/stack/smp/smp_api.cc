/* SMP's control block, start-up, trace level and registration. */
#include <string.h>

#include "crypto/p_256_ecc_pp.h"
#include "stack/smp/smp_int.h"

/* The layer traces at level 6 from the start: the crypto toolbox reports through it before
 * the stack starts. */
tSMP_CB smp_cb = {.trace_level = 6};

void SMP_Init(void) {
  memset(&smp_cb, 0, sizeof(smp_cb));
  smp_cb.trace_level = 6;
  p_256_init_curve(KEY_LENGTH_DWORDS_P256);
}

UINT8 SMP_SetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF)
    zivo_trace_level_store(smp_cb.trace_level, new_level);
  return zivo_trace_level_load(smp_cb.trace_level);
}

BOOLEAN SMP_Register(tSMP_CALLBACK *p_cback) {
  if (smp_cb.p_callback != NULL)
    SMP_TRACE_ERROR("SMP_Register: duplicate registration, overwrite it");
  smp_cb.p_callback = p_cback;
  return TRUE;
}

BOOLEAN SMP_IsLeScSuppLocally(void) {
  return TRUE;
}

/* Validity of received PDUs: the payload length (opcode included) each code requires. */
static const UINT8 smp_cmd_size_per_spec[SMP_OPCODE_MAX + 1] = {0,  7, 7,  17, 17, 2,  17, 11,
                                                                17, 8, 17, 2,  65, 17, 2,  17};

UINT8 smp_cmd_size(UINT8 code) {
  return code <= SMP_OPCODE_MAX ? smp_cmd_size_per_spec[code] : 0;
}

/* The Pairing Request/Response fields, already copied into the peer fields. */
static BOOLEAN smp_pair_req_rsp_par_valid(tSMP_CB *p_cb) {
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
  if (p_cb->peer_enc_size < SMP_ENCR_KEY_SIZE_MIN || p_cb->peer_enc_size > SMP_ENCR_KEY_SIZE_MAX) {
    SMP_TRACE_WARNING(
        "Rcvd from the peer cmd 0x%02x with Maximum Encryption Key value (0x%02x) out of range",
        p_cb->rcvd_cmd_code, p_cb->peer_enc_size);
    return FALSE;
  }
  return TRUE;
}

BOOLEAN smp_find_cmd_inval_params(tSMP_CB *p_cb) {
  const UINT8 code = p_cb->rcvd_cmd_code;
  if (code == 0 || code > SMP_OPCODE_MAX) {
    SMP_TRACE_WARNING("Somehow received command with the RESERVED code 0x%02x", code);
    return TRUE;
  }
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
