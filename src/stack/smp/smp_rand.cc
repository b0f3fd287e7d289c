/* SMP's random numbers and the local legacy keys. Every random value is drawn eight bytes at a
 * time with the controller's LE Rand; each result is XORed with eight bytes from the kernel, so
 * that what crossed the HCI line does not give the value away. The pending step of the chain
 * is rand_enc_proc. */
#include <string.h>

#include "include/hcidefs.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_int.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/smp/smp_int.h"

namespace {

// Turns the device's encryption root and p_cb->div into the legacy LTK, then asks for the Rand
// value that goes with it. The div must already be set, either by smp_generate_ltk from a stored
// value or by smp_rand_back from fresh bytes. The chain resumes when the controller answers:
// smp_rand_back stores enc_rand and calls smp_process_ediv, which reports the finished key. A
// failed encryption ends the pairing here, and the root is wiped from the stack before the result
// is even looked at.
void smp_generate_ltk_cont(tSMP_CB *p_cb) {
  BT_OCTET16 er, div = {0};
  BTM_GetDeviceEncRoot(er);
  div[0] = (UINT8)p_cb->div;
  div[1] = (UINT8)(p_cb->div >> 8);
  tSMP_ENC out;
  const BOOLEAN ok = SMP_Encrypt(er, BT_OCTET16_LEN, div, 2, &out);
  memset(er, 0, sizeof(er));
  if (!ok) {
    smp_fail(p_cb, SMP_PAIR_FAIL_UNKNOWN);
    return;
  }
  memcpy(p_cb->ltk, out.param_buf, BT_OCTET16_LEN);
  memset(&out, 0, sizeof(out));
  // The key is masked in place before the next draw, because smp_process_ediv later hands this
  // same buffer to the state machine as the finished LTK.
  smp_mask_enc_key(p_cb->loc_enc_size, p_cb->ltk);
  smp_issue_rand(p_cb, SMP_GEN_RAND_V);
}

/* EDIV = DIV XOR the low 16 bits of e(DHK, Rand). */
void smp_process_ediv(tSMP_CB *p_cb) {
  BT_OCTET16 dhk;
  BTM_GetDeviceDHK(dhk);
  tSMP_ENC out;
  const BOOLEAN ok = SMP_Encrypt(dhk, BT_OCTET16_LEN, p_cb->enc_rand, BT_OCTET8_LEN, &out);
  memset(dhk, 0, sizeof(dhk));
  if (!ok) {
    smp_fail(p_cb, SMP_PAIR_FAIL_UNKNOWN);
    return;
  }
  // The first output byte is the low one. With DIV 0x1234 and output bytes 0x78 0x56 the mask is
  // 0x5678, so EDIV becomes 0x444C.
  p_cb->ediv = (UINT16)(p_cb->div ^ (out.param_buf[0] | (out.param_buf[1] << 8)));
  memset(&out, 0, sizeof(out));
  tSMP_INT_DATA data;
  data.key.key_type = SMP_KEY_TYPE_LTK;
  data.key.p_data = p_cb->ltk;
  smp_sm_event(p_cb, SMP_KEY_READY_EVT, &data);
}

// Shares the root and the DIV with the LTK; the extra bytes 0x01 0x00 keep the two inputs apart.
// DIV 0x1234 gives the input 34 12 01 00. No further draw follows, so the key goes straight to
// smp_send_csrk_info.
void smp_compute_csrk(tSMP_CB *p_cb) {
  BT_OCTET16 er;
  UINT8 plain[4] = {(UINT8)p_cb->div, (UINT8)(p_cb->div >> 8), 0x01, 0x00};
  BTM_GetDeviceEncRoot(er);
  tSMP_ENC out;
  const BOOLEAN ok = SMP_Encrypt(er, BT_OCTET16_LEN, plain, sizeof(plain), &out);
  memset(er, 0, sizeof(er));
  if (!ok) {
    smp_fail(p_cb, SMP_PAIR_FAIL_UNKNOWN);
    return;
  }
  memcpy(p_cb->csrk, out.param_buf, BT_OCTET16_LEN);
  memset(&out, 0, sizeof(out));
  smp_send_csrk_info(p_cb, NULL);
}

void smp_proc_passkey(tSMP_CB *p_cb, const UINT8 *p_rand) {
  const UINT32 passkey = smp_passkey_from_rand(p_rand);
  memset(p_cb->tk, 0, BT_OCTET16_LEN);
  smp_convert_string_to_tk(p_cb->tk, passkey);
  if (p_cb->p_callback != NULL) {
    tSMP_EVT_DATA evt;
    memset(&evt, 0, sizeof(evt));
    evt.passkey = passkey;
    p_cb->p_callback(SMP_PASSKEY_NOTIF_EVT, p_cb->pairing_bda, &evt);
  }
  tSMP_INT_DATA data;
  // The event carries the number itself for the Secure Connections model, since
  // smp_start_passk_verif builds its values from it; otherwise it points to the TK just filled.
  if (p_cb->assoc_model_selected == SMP_MODEL_SEC_CONN_PASSKEY_DISP) {
    data.passkey = passkey;
  } else {
    data.key.key_type = SMP_KEY_TYPE_TK;
    data.key.p_data = p_cb->tk;
  }
  smp_sm_event(p_cb, SMP_KEY_READY_EVT, &data);
}

/* The key pair: a private key of zero or not below the curve order is no key, so it is drawn
 * again. */
void smp_proc_priv_key(tSMP_CB *p_cb) {
  if (!smp_priv_key_valid(p_cb->private_key)) {
    // Restarts at the first eight bytes, so the whole key is replaced and not just its last part.
    smp_issue_rand(p_cb, SMP_GEN_PRIV_KEY_0_7);
    return;
  }
  smp_calc_public_key(p_cb->private_key, &p_cb->loc_publ_key);
  p_cb->flags |= SMP_PAIR_FLAG_HAVE_LOCAL_PUBL_KEY;
  smp_sm_event(p_cb, SMP_LOC_PUBL_KEY_CRTD_EVT, NULL);
}

}  // namespace

// The step is recorded before the command goes out, because rand_enc_proc is all that tells
// smp_rand_back what the bytes are for. When this returns FALSE the pairing has already been
// failed, so callers need no error handling of their own.
BOOLEAN smp_issue_rand(tSMP_CB *p_cb, UINT8 step) {
  p_cb->rand_enc_proc = step;
  if (!btsnd_hcic_ble_rand(smp_rand_back)) {
    SMP_TRACE_ERROR("smp: LE Rand could not be issued (step %d)", step);
    smp_fail(p_cb, SMP_PAIR_FAIL_UNKNOWN);
    return FALSE;
  }
  return TRUE;
}

void smp_rand_back(tBTM_RAND_ENC *p_rand) {
  tSMP_CB *p_cb = &smp_cb;
  const UINT8 step = p_cb->rand_enc_proc & 0x7F;
  if (step < SMP_GEN_DIV_LTK || step > SMP_GEN_NONCE_8_15 || step == SMP_GEN_CONFIRM)
    return; /* no random step of a pairing is pending */
  if (p_rand == NULL || p_rand->status != HCI_SUCCESS || p_rand->opcode != HCI_BLE_RAND ||
      p_rand->param_len < BT_OCTET8_LEN) {
    SMP_TRACE_ERROR("smp_rand_back: LE Rand failed (step %d)", step);
    p_cb->rand_enc_proc = 0;
    smp_fail(p_cb, SMP_PAIR_FAIL_UNKNOWN);
    return;
  }
  UINT8 r[BT_OCTET8_LEN];
  btm_ble_mix_random(r, p_rand->param_buf);
  switch (step) {
    case SMP_GEN_DIV_LTK:
    case SMP_GEN_DIV_CSRK:
      // Little-endian: r[0] = 0x34 and r[1] = 0x12 give DIV 0x1234.
      p_cb->div = (UINT16)(r[0] | (r[1] << 8));
      if (step == SMP_GEN_DIV_LTK)
        smp_generate_ltk_cont(p_cb);
      else
        smp_compute_csrk(p_cb);
      break;
    case SMP_GEN_RAND_V:
      memcpy(p_cb->enc_rand, r, BT_OCTET8_LEN);
      smp_process_ediv(p_cb);
      break;
    case SMP_GEN_TK:
      smp_proc_passkey(p_cb, r);
      break;
    case SMP_GEN_SRAND_MRAND:
      memcpy(p_cb->rand, r, BT_OCTET8_LEN);
      smp_issue_rand(p_cb, SMP_GEN_SRAND_MRAND_CONT);
      break;
    case SMP_GEN_SRAND_MRAND_CONT:
      memcpy(p_cb->rand + BT_OCTET8_LEN, r, BT_OCTET8_LEN);
      // Set before the calculation starts, so that a random result arriving while the confirm
      // value is pending is dropped by the check at the top.
      p_cb->rand_enc_proc = SMP_GEN_CONFIRM;
      smp_calculate_comfirm(p_cb, p_cb->rand);
      break;
    case SMP_GEN_PRIV_KEY_0_7:
    case SMP_GEN_PRIV_KEY_8_15:
    case SMP_GEN_PRIV_KEY_16_23:
    case SMP_GEN_PRIV_KEY_24_31:
      // The four key steps must stay consecutive: both this offset and step + 1 rely on it.
      // SMP_GEN_PRIV_KEY_16_23 is two past the first, so its bytes land at offset 16.
      memcpy(p_cb->private_key + (step - SMP_GEN_PRIV_KEY_0_7) * BT_OCTET8_LEN, r, BT_OCTET8_LEN);
      if (step == SMP_GEN_PRIV_KEY_24_31)
        smp_proc_priv_key(p_cb);
      else
        smp_issue_rand(p_cb, (UINT8)(step + 1));
      break;
    case SMP_GEN_NONCE_0_7:
      memcpy(p_cb->rand, r, BT_OCTET8_LEN);
      smp_issue_rand(p_cb, SMP_GEN_NONCE_8_15);
      break;
    case SMP_GEN_NONCE_8_15:
      memcpy(p_cb->rand + BT_OCTET8_LEN, r, BT_OCTET8_LEN);
      smp_sm_event(p_cb, SMP_HAVE_LOC_NONCE_EVT, NULL);
      break;
    default:
      break;
  }
  memset(r, 0, sizeof(r));
}

void smp_generate_passkey(tSMP_CB *p_cb) {
  smp_issue_rand(p_cb, SMP_GEN_TK);
}

void smp_start_gener_nonce(tSMP_CB *p_cb) {
  smp_issue_rand(p_cb, SMP_GEN_NONCE_0_7);
}

void smp_generate_ltk(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  if (p_cb->le_sc_mode_is_used) {
    smp_proc_sc_ltk(p_cb);
    return;
  }
  UINT16 div = 0;
  // A DIV already kept for this peer is used again, so its LTK and CSRK derive from the same
  // value. Zero counts as none and leads to a fresh draw.
  if (btm_get_local_div(p_cb->pairing_bda, &div) && div != 0) {
    p_cb->div = div;
    smp_generate_ltk_cont(p_cb);
  } else {
    smp_issue_rand(p_cb, SMP_GEN_DIV_LTK);
  }
}

void smp_generate_csrk(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  UINT16 div = 0;
  if (btm_get_local_div(p_cb->pairing_bda, &div) && div != 0) {
    p_cb->div = div;
    smp_compute_csrk(p_cb);
  } else {
    smp_issue_rand(p_cb, SMP_GEN_DIV_CSRK);
  }
}

void smp_create_priv_key(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  smp_issue_rand(p_cb, SMP_GEN_PRIV_KEY_0_7);
}
