/* SMP's actions for the feature exchange, the association model, legacy pairing, encryption,
 * key distribution and the end of a pairing. Every failure is raised as AUTH_CMPL_EVT with a
 * reason; the state machine turns it into a Pairing Failed PDU and one completion event. */
#include <string.h>

#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/smp/smp_int.h"

namespace {

/* [role][responder's IO capability][initiator's IO capability] */
const UINT8 smp_association_table[2][5][5] = {
    {{0, 0, 1, 0, 1}, {0, 0, 1, 0, 1}, {3, 3, 1, 0, 3}, {0, 0, 0, 0, 0}, {3, 3, 1, 0, 3}},
    {{0, 0, 3, 0, 3}, {0, 0, 3, 0, 3}, {1, 1, 1, 0, 1}, {0, 0, 0, 0, 0}, {1, 1, 3, 0, 1}}};
// Indexed like the table above, and used when both sides set SMP_SC_SUPPORT_BIT. The two halves
// complement each other: with responder capability 2 and initiator capability 0 the master reads 7
// and the slave 6. Capability 3 on either side gives 4 whatever the other side has. A changed
// entry needs its counterpart in the other half changed too, or the two ends run different models.
const UINT8 smp_association_table_sc[2][5][5] = {
    {{4, 4, 6, 4, 6}, {4, 5, 6, 4, 5}, {7, 7, 6, 4, 7}, {4, 4, 4, 4, 4}, {7, 5, 6, 4, 5}},
    {{4, 4, 7, 4, 7}, {4, 5, 7, 4, 5}, {6, 6, 6, 4, 6}, {4, 4, 4, 4, 4}, {6, 5, 7, 4, 5}}};

// Gates the storing of the encryption and identity keys: the PDUs are sent and accepted anyway,
// but those records are kept only when both sides asked to bond.
BOOLEAN smp_both_bond(const tSMP_CB *p_cb) {
  return (p_cb->loc_auth_req & SMP_AUTH_BOND) && (p_cb->peer_auth_req & SMP_AUTH_BOND);
}

/* A key sent by the local side is the responder's on the slave and the initiator's on the
 * master; a received key the other way round. The Secure Connections LTK counts for both. */
void smp_clear_key_bit(tSMP_CB *p_cb, UINT8 key, BOOLEAN sent) {
  // Under Secure Connections both ends compute the same LTK, so one call settles the bit in both
  // masks, whatever the value of sent.
  if (p_cb->le_sc_mode_is_used && key == SMP_SEC_KEY_TYPE_ENC) {
    p_cb->loc_i_key &= ~key;
    p_cb->loc_r_key &= ~key;
  } else if ((p_cb->role == SMP_ROLE_SLAVE) == (sent == TRUE)) {
    p_cb->loc_r_key &= ~key;
  } else {
    p_cb->loc_i_key &= ~key;
  }
}

// Takes the caller's record and wipes it after handing it on, so a caller that stores a second key
// must fill the record again. The flag lets smp_proc_pairing_cmpl remove the stored keys if the
// pairing fails later.
void smp_save_key(tSMP_CB *p_cb, tBTM_LE_KEY_TYPE type, tBTM_LE_KEY_VALUE *p_key) {
  p_cb->flags |= SMP_PAIR_FLAG_KEYS_SAVED;
  btm_sec_save_le_key(p_cb->pairing_bda, type, p_key, TRUE);
  memset(p_key, 0, sizeof(*p_key));
}

/* Key-distribution PDUs have fixed lengths; a shorter one is refused. */
BOOLEAN smp_key_pdu_short(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  // Only a shorter PDU is refused here; a longer one passes and its extra bytes are not read. On
  // TRUE the failure event has already been raised, so the caller must simply return.
  if (p_data == NULL || p_cb->rcvd_cmd_len < smp_cmd_size(p_cb->rcvd_cmd_code)) {
    SMP_TRACE_WARNING("Rcvd cmd 0x%02x too short (0x%02x)", p_cb->rcvd_cmd_code,
                      p_cb->rcvd_cmd_len);
    smp_fail(p_cb, SMP_INVALID_PARAMETERS);
    return TRUE;
  }
  return FALSE;
}

// The order matters: the timer is stopped before its entry is wiped with the block, and both L2CAP
// calls need pairing_bda, which smp_cb_cleanup clears.
void smp_reset_control_value(tSMP_CB *p_cb) {
  btu_stop_timer(&p_cb->rsp_timer_ent);
  p_cb->flags = 0;
  L2CA_SetIdleTimeoutByBdAddr(p_cb->pairing_bda, 3, BT_TRANSPORT_LE);
  L2CA_RemoveFixedChnl(L2CAP_SMP_CID, p_cb->pairing_bda);
  smp_cb_cleanup(p_cb);
}

// Starts one key at a time, in the order ENC, ID, CSRK. The send functions clear their own bit and
// call smp_key_distribution again, which comes back here for the next one. With ID and CSRK set,
// the identity goes out first and the CSRK follows on the second pass.
void smp_key_pick_key(tSMP_CB *p_cb, UINT8 keys) {
  if (keys & SMP_SEC_KEY_TYPE_ENC)
    smp_generate_ltk(p_cb, NULL);
  else if (keys & SMP_SEC_KEY_TYPE_ID)
    smp_send_id_info(p_cb, NULL);
  else if (keys & SMP_SEC_KEY_TYPE_CSRK)
    smp_generate_csrk(p_cb, NULL);
}

}  // namespace

// Wipes keys, flags, counters and the peer's address together, and carries only the registered
// callback and the trace level over to the next pairing.
void smp_cb_cleanup(tSMP_CB *p_cb) {
  tSMP_CALLBACK *p_callback = p_cb->p_callback;
  UINT8 trace_level = p_cb->trace_level;
  memset(p_cb, 0, sizeof(*p_cb));
  p_cb->p_callback = p_callback;
  p_cb->trace_level = trace_level;
}

/* ---- Device manager requests ---- */

void smp_send_app_cback(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  // cb_evt names the question to put to the application; 0 means there is none. The functions that
  // choose the question only set cb_evt, and the callback is called from here.
  if (p_cb->p_callback != NULL && p_cb->cb_evt != 0) {
    tSMP_EVT_DATA cb_data;
    memset(&cb_data, 0, sizeof(cb_data));
    switch (p_cb->cb_evt) {
      // The structure is filled with defaults that the application may overwrite. The key masks
      // offered were set earlier, by smp_proc_sec_req or from the peer's request in
      // smp_proc_pair_cmd.
      case SMP_IO_CAP_REQ_EVT:
        cb_data.io_req.io_cap = SMP_IO_CAP_KBDISP;
        cb_data.io_req.oob_data = SMP_OOB_NONE;
        cb_data.io_req.auth_req = p_cb->peer_auth_req;
        cb_data.io_req.max_key_size = SMP_ENCR_KEY_SIZE_MAX;
        cb_data.io_req.init_keys = p_cb->loc_i_key;
        cb_data.io_req.resp_keys = p_cb->loc_r_key;
        break;
      case SMP_NC_REQ_EVT:
        cb_data.passkey = p_data != NULL ? p_data->passkey : 0;
        break;
      default:
        break;
    }
    UINT8 rc = p_cb->p_callback(p_cb->cb_evt, p_cb->pairing_bda, &cb_data);
    // cb_evt is read again after the call because an answer given from inside the callback clears
    // it through smp_take_answer. The application's values are taken only for the IO capability
    // question, and only if it returned SMP_SUCCESS.
    if (rc == SMP_SUCCESS && p_cb->cb_evt == SMP_IO_CAP_REQ_EVT) {
      p_cb->loc_io_caps = cb_data.io_req.io_cap;
      p_cb->loc_oob_flag = cb_data.io_req.oob_data;
      p_cb->loc_auth_req = cb_data.io_req.auth_req;
      /* The key size stays within what a pairing may negotiate: never below 7 bytes. */
      p_cb->loc_enc_size = cb_data.io_req.max_key_size;
      // An out-of-range size becomes the maximum, not the nearest bound: an answer of 5 gives
      // SMP_ENCR_KEY_SIZE_MAX rather than 7.
      if (p_cb->loc_enc_size < SMP_ENCR_KEY_SIZE_MIN || p_cb->loc_enc_size > SMP_ENCR_KEY_SIZE_MAX)
        p_cb->loc_enc_size = SMP_ENCR_KEY_SIZE_MAX;
      p_cb->loc_i_key = cb_data.io_req.init_keys;
      p_cb->loc_r_key = cb_data.io_req.resp_keys;
      // Without bonding the keys would not be kept, so both masks are emptied and
      // smp_check_auth_req can end the pairing as soon as the link is encrypted.
      if (!(p_cb->loc_auth_req & SMP_AUTH_BOND)) {
        SMP_TRACE_WARNING("Non bonding: No keys will be exchanged");
        p_cb->loc_i_key = p_cb->loc_r_key = 0;
      }
      p_cb->sc_only_mode_required = BTM_GetSecurityMode() == SMP_SEC_MODE_SC_ONLY;
      // This mode overrides the application's choice: the Secure Connections bit is set even if
      // the answer left it out.
      if (p_cb->sc_only_mode_required)
        p_cb->loc_auth_req |= SMP_SC_SUPPORT_BIT;
      // Keypress notifications belong to Secure Connections passkey entry, so that bit is not
      // offered alone. This test has to follow the line that may add the Secure Connections bit.
      if (!(p_cb->loc_auth_req & SMP_SC_SUPPORT_BIT))
        p_cb->loc_auth_req &= ~SMP_KP_SUPPORT_BIT;
      SMP_TRACE_WARNING("Note: CROSS TRANSPORT KEY DERIVATION IS NOT SUPPORTED");
      p_cb->loc_i_key &= ~SMP_SEC_KEY_TYPE_LK;
      p_cb->loc_r_key &= ~SMP_SEC_KEY_TYPE_LK;
      // Raised last, because the steps that follow choose the model and build PDUs from the loc_
      // fields settled above.
      smp_sm_event(p_cb, SMP_IO_RSP_EVT, NULL);
    }
  }
  // A request marked for discard by smp_proc_sec_req is dropped here, once no question is left
  // open. The mark is cleared first so that the event is raised once.
  if (p_cb->cb_evt == 0 && p_cb->discard_sec_req) {
    p_cb->discard_sec_req = FALSE;
    smp_sm_event(p_cb, SMP_DISCARD_SEC_REQ_EVT, NULL);
  }
}

// Sorts a slave's Security Request into three outcomes: encrypt with existing keys, pair anew, or
// discard. Pairing and discarding are only marked in the block, for smp_send_app_cback to act on;
// encryption is raised as an event at once.
void smp_proc_sec_req(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  tBTM_BLE_SEC_REQ_ACT act = 0;
  p_cb->cb_evt = 0;
  /* An unknown peer, or a request too short to carry its auth_req, is dropped. */
  if (btm_find_dev(p_cb->pairing_bda) == NULL || p_data == NULL ||
      p_cb->rcvd_cmd_len < smp_cmd_size(SMP_OPCODE_SEC_REQ)) {
    p_cb->discard_sec_req = TRUE;
    return;
  }
  const UINT8 auth_req = *p_data->p_data;
  btm_ble_link_sec_check(p_cb->pairing_bda, auth_req, &act);
  switch (act) {
    case BTM_BLE_SEC_REQ_ACT_ENCRYPT:
      smp_sm_event(p_cb, SMP_ENC_REQ_EVT, NULL);
      break;
    case BTM_BLE_SEC_REQ_ACT_PAIR:
      p_cb->sc_only_mode_required = BTM_GetSecurityMode() == SMP_SEC_MODE_SC_ONLY;
      // In Secure-Connections-only mode a request without the Secure Connections bit fails here,
      // before the application is asked anything.
      if (!p_cb->sc_only_mode_required || (auth_req & SMP_SC_SUPPORT_BIT)) {
        p_cb->peer_auth_req = auth_req;
        p_cb->cb_evt = SMP_SEC_REQUEST_EVT;
        // All four low key bits are offered as a starting point; the application may narrow them
        // in its IO capability answer.
        p_cb->loc_i_key = p_cb->loc_r_key = 0x0F;
      } else {
        smp_fail(p_cb, SMP_PAIR_AUTH_FAIL);
      }
      break;
    case BTM_BLE_SEC_REQ_ACT_DISCARD:
      p_cb->discard_sec_req = TRUE;
      break;
    default:
      break;
  }
}

void smp_proc_sec_grant(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  // A missing answer counts as a refusal, not as consent.
  const UINT8 res = p_data != NULL ? p_data->reason : SMP_PAIR_FAIL_UNKNOWN;
  if (res != SMP_SUCCESS)
    smp_fail(p_cb, res);
  else
    p_cb->cb_evt = SMP_IO_CAP_REQ_EVT;
}

// A locally started pairing keeps its block, because the reset would wipe its address and flags
// and drop its channel.
void smp_proc_discard(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  if (!(p_cb->flags & SMP_PAIR_FLAGS_WE_STARTED_DD))
    smp_reset_control_value(p_cb);
}

// Holds back connection parameter updates while the pairing runs; smp_pairing_cmpl allows them
// again.
void smp_fast_conn_param(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  L2CA_EnableUpdateBleConnParams(p_cb->pairing_bda, FALSE);
}

/* ---- Feature exchange and the association model ---- */

void smp_send_pair_req(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  // Keys from an earlier pairing are dropped before the new request goes out. A peer without a
  // device record has none to drop, and the request is sent all the same.
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(p_cb->pairing_bda);
  if (p_dev_rec != NULL)
    btm_sec_clear_ble_keys(p_dev_rec);
  smp_send_cmd(SMP_OPCODE_PAIRING_REQ, p_cb);
}

// Picks the model from the exchanged features in a fixed order: Secure Connections or legacy, then
// OOB, then whether anyone wants MITM protection, and only then the IO capabilities. It also sets
// the two le_sc_ fields, so it must run after both sides' features are known.
tSMP_ASSO_MODEL smp_select_assoc_model(tSMP_CB *p_cb) {
  p_cb->le_sc_mode_is_used = FALSE;
  p_cb->le_sc_kp_notif_is_used = FALSE;
  const UINT8 both = p_cb->peer_auth_req & p_cb->loc_auth_req;
  // Capabilities such as Secure Connections need both sides' bits, but one side asking for MITM
  // protection is enough: with the local bit set and the peer's clear, mitm is still TRUE.
  const BOOLEAN mitm = ((p_cb->peer_auth_req | p_cb->loc_auth_req) & SMP_AUTH_YN_BIT) != 0;
  const BOOLEAN master = p_cb->role == SMP_ROLE_MASTER;
  // The tables are indexed by responder and initiator, not by local and peer. The master is the
  // initiator, so the two capabilities swap places with the role.
  const UINT8 resp_io = master ? p_cb->peer_io_caps : p_cb->loc_io_caps;
  const UINT8 init_io = master ? p_cb->loc_io_caps : p_cb->peer_io_caps;
  const UINT8 role = master ? 0 : 1;
  if (both & SMP_SC_SUPPORT_BIT) {
    p_cb->le_sc_mode_is_used = TRUE;
    if (both & SMP_KP_SUPPORT_BIT)
      p_cb->le_sc_kp_notif_is_used = TRUE;
    // One side holding OOB data is enough here, whereas legacy pairing below needs it on both
    // sides.
    if (p_cb->peer_oob_flag == SMP_OOB_PRESENT || p_cb->loc_oob_flag == SMP_OOB_PRESENT)
      return SMP_MODEL_SEC_CONN_OOB;
    if (!mitm)
      return SMP_MODEL_SEC_CONN_JUSTWORKS;
    // Keeps the table index in range. The peer's value was checked on receipt, but the local one
    // is whatever the application answered.
    if (resp_io > SMP_IO_CAP_MAX || init_io > SMP_IO_CAP_MAX)
      return SMP_MODEL_OUT_OF_RANGE;
    return smp_association_table_sc[role][resp_io][init_io];
  }
  if (p_cb->peer_oob_flag == SMP_OOB_PRESENT && p_cb->loc_oob_flag == SMP_OOB_PRESENT)
    return SMP_MODEL_OOB;
  // With no MITM request the IO capabilities play no part, so they are not range-checked on this
  // path.
  if (!mitm)
    return SMP_MODEL_ENCRYPTION_ONLY;
  if (resp_io > SMP_IO_CAP_MAX || init_io > SMP_IO_CAP_MAX)
    return SMP_MODEL_OUT_OF_RANGE;
  // With responder capability 2 and initiator capability 0, the master reads 3 and the slave reads
  // 1, the two halves of one exchange.
  return smp_association_table[role][resp_io][init_io];
}

/* Secure-Connections-only mode refuses legacy pairing and Just Works. */
static BOOLEAN smp_sc_only_unmet(tSMP_CB *p_cb) {
  // Reads the stored model, so callers must assign assoc_model_selected before asking.
  return p_cb->sc_only_mode_required &&
         (!p_cb->le_sc_mode_is_used || p_cb->assoc_model_selected == SMP_MODEL_SEC_CONN_JUSTWORKS);
}

// Turns the selected model into the first step of the pairing. Models that need the user set
// cb_evt and wait for an answer, legacy pairing without MITM protection has its TK at once, and
// the Secure Connections models go on to the public key exchange.
void smp_decide_asso_model(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  tSMP_INT_DATA data;
  SMP_TRACE_EVENT("smp_decide_asso_model: association model = %d", p_cb->assoc_model_selected);
  switch (p_cb->assoc_model_selected) {
    case SMP_MODEL_ENCRYPTION_ONLY:
      // The table can end in this model although the peer asked for MITM protection, for example
      // with capability 3 on one side. A master that did not ask for it itself then refuses, as
      // the peer's demand cannot be met.
      if (p_cb->role == SMP_ROLE_MASTER && (p_cb->peer_auth_req & SMP_AUTH_YN_BIT) &&
          !(p_cb->loc_auth_req & SMP_AUTH_YN_BIT)) {
        SMP_TRACE_ERROR("IO capability does not meet authentication requirement");
        smp_fail(p_cb, SMP_PAIR_AUTH_FAIL);
        return;
      }
      p_cb->sec_level = SMP_SEC_UNAUTHENTICATE;
      memset(p_cb->tk, 0, BT_OCTET16_LEN);
      data.key.key_type = SMP_KEY_TYPE_TK;
      data.key.p_data = p_cb->tk;
      // No user is involved, so the TK is reported ready straight away; smp_proc_sl_key answers a
      // TK by starting the confirm value.
      smp_sm_event(p_cb, SMP_KEY_READY_EVT, &data);
      break;
    case SMP_MODEL_PASSKEY:
      p_cb->sec_level = SMP_SEC_AUTHENTICATED;
      // The question is set before the event, because smp_send_app_cback reads it and
      // SMP_PasskeyReply is accepted only while it stands.
      p_cb->cb_evt = SMP_PASSKEY_REQ_EVT;
      smp_sm_event(p_cb, SMP_TK_REQ_EVT, NULL);
      break;
    case SMP_MODEL_OOB:
      p_cb->sec_level = SMP_SEC_AUTHENTICATED;
      p_cb->cb_evt = SMP_OOB_REQ_EVT;
      smp_sm_event(p_cb, SMP_TK_REQ_EVT, NULL);
      break;
    case SMP_MODEL_KEY_NOTIF:
      p_cb->sec_level = SMP_SEC_AUTHENTICATED;
      // The local side draws the passkey itself here, so no TK is requested from the application.
      smp_generate_passkey(p_cb);
      break;
    case SMP_MODEL_SEC_CONN_OOB:
      /* No Secure Connections OOB data can be had: fail now instead of waiting for the timer. */
      smp_fail(p_cb, SMP_OOB_FAIL);
      break;
    case SMP_MODEL_SEC_CONN_JUSTWORKS:
    case SMP_MODEL_SEC_CONN_NUM_COMP:
    case SMP_MODEL_SEC_CONN_PASSKEY_ENT:
    case SMP_MODEL_SEC_CONN_PASSKEY_DISP:
      smp_sm_event(p_cb, SMP_PUBL_KEY_EXCH_REQ_EVT, NULL);
      break;
    default:
      SMP_TRACE_ERROR("Association Model = %d is not used in LE pairing",
                      p_cb->assoc_model_selected);
      smp_fail(p_cb, SMP_UNKNOWN_IO_CAP);
      break;
  }
}

void smp_send_pair_rsp(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  // Each mask is cut to what the request allows before the response is built from it: a local mask
  // of ID and CSRK against a request for ENC and ID leaves ID.
  p_cb->loc_i_key &= p_cb->peer_i_key;
  p_cb->loc_r_key &= p_cb->peer_r_key;
  // The model is started only if the response went out; otherwise the features are not marked as
  // exchanged.
  if (smp_send_cmd(SMP_OPCODE_PAIRING_RSP, p_cb)) {
    p_cb->flags |= SMP_PAIR_FLAG_FEATURES_DONE;
    smp_decide_asso_model(p_cb, NULL);
  }
}

// Handles the Pairing Request on the slave and the Pairing Response on the master. Both carry the
// same six fields in the same order, so the parsing is shared and the roles part afterwards.
void smp_proc_pair_cmd(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  if (p_cb->role == SMP_ROLE_SLAVE) {
    tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(p_cb->pairing_bda);
    if (p_dev_rec != NULL)
      btm_sec_clear_ble_keys(p_dev_rec);
  }
  // Marks that the coming encryption uses a key from this pairing. smp_check_auth_req and
  // smp_pairing_key_sec_level depend on it.
  p_cb->flags |= SMP_PAIR_FLAG_ENC_AFTER_PAIR;
  // The required length of 7 counts the opcode, while p_data starts after it, so p[0] to p[5] are
  // the six fields. If the PDU is shorter the peer fields keep their old values, but the check
  // below then refuses it by its length.
  if (p_data != NULL && p_cb->rcvd_cmd_len >= smp_cmd_size(SMP_OPCODE_PAIRING_REQ)) {
    const UINT8 *p = p_data->p_data;
    p_cb->peer_io_caps = p[0];
    p_cb->peer_oob_flag = p[1];
    p_cb->peer_auth_req = p[2];
    p_cb->peer_enc_size = p[3];
    p_cb->peer_i_key = p[4];
    p_cb->peer_r_key = p[5];
  }
  if (smp_find_cmd_inval_params(p_cb)) {
    smp_fail(p_cb, SMP_INVALID_PARAMETERS);
    return;
  }
  /* The peer's fields stay as they came (a keypress bit without Secure Connections too): the
   * legacy confirm covers the PDU as sent, and keypresses count only where both sides set both
   * bits (smp_select_assoc_model). */
  if (p_cb->sc_only_mode_required && !(p_cb->peer_auth_req & SMP_SC_SUPPORT_BIT)) {
    SMP_TRACE_ERROR(
        "fail pairing when in secure connections only mode and the peer doesn't support secure "
        "connections");
    smp_fail(p_cb, SMP_PAIR_AUTH_FAIL);
    return;
  }
  if (p_cb->role == SMP_ROLE_SLAVE) {
    // When the peer began the pairing, the application has not been asked yet. The peer's key
    // masks become the proposal, and the model is chosen later, in smp_proc_io_rsp.
    if (!(p_cb->flags & SMP_PAIR_FLAGS_WE_STARTED_DD)) {
      p_cb->loc_i_key = p_cb->peer_i_key;
      p_cb->loc_r_key = p_cb->peer_r_key;
      p_cb->cb_evt = SMP_SEC_REQUEST_EVT;
    } else {
      p_cb->assoc_model_selected = smp_select_assoc_model(p_cb);
      smp_send_pair_rsp(p_cb, NULL);
    }
    return;
  }
  p_cb->assoc_model_selected = smp_select_assoc_model(p_cb);
  if (smp_sc_only_unmet(p_cb)) {
    SMP_TRACE_ERROR(
        "Master requires secure connection only mode but it can't be provided -> Master fails "
        "pairing");
    smp_fail(p_cb, SMP_PAIR_AUTH_FAIL);
    return;
  }
  // The master's key masks are not yet cut to the response here; smp_proc_compare does that once
  // the confirm values have been checked.
  p_cb->flags |= SMP_PAIR_FLAG_FEATURES_DONE;
  smp_decide_asso_model(p_cb, NULL);
}

void smp_proc_io_rsp(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  // When the local side started the pairing there is no request to answer yet: it sends a Security
  // Request and waits for the master's Pairing Request. The state is set before the PDU goes out.
  if (p_cb->flags & SMP_PAIR_FLAGS_WE_STARTED_DD) {
    smp_set_state(SMP_ST_SEC_REQ_PENDING);
    smp_send_cmd(SMP_OPCODE_SEC_REQ, p_cb);
    return;
  }
  // Here the master's request is already in the peer fields, so the model can be chosen and the
  // response sent. The mode check comes first, so an unacceptable pairing is refused before any
  // response leaves.
  p_cb->assoc_model_selected = smp_select_assoc_model(p_cb);
  if (smp_sc_only_unmet(p_cb)) {
    SMP_TRACE_ERROR("Slave requires secure connection only mode but it can't be provided");
    smp_fail(p_cb, SMP_PAIR_AUTH_FAIL);
    return;
  }
  smp_send_pair_rsp(p_cb, NULL);
}

/* ---- Legacy pairing ---- */

void smp_send_confirm(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  smp_send_cmd(SMP_OPCODE_CONFIRM, p_cb);
}

void smp_send_rand(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  smp_send_cmd(SMP_OPCODE_RAND, p_cb);
}

void smp_generate_confirm(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  smp_issue_rand(p_cb, SMP_GEN_SRAND_MRAND);
}

void smp_generate_compare(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  // Set before the calculation, which decides by this field whether its result is the local
  // confirm or the check value for the peer's.
  p_cb->rand_enc_proc = SMP_GEN_COMPARE;
  smp_calculate_comfirm(p_cb, p_cb->rrand);
}

// Computes the legacy confirm c1 from the TK, a random value and two blocks, p1 and p2, built from
// the pairing features and the addresses. Run with the local random it gives the value to send;
// run with the peer's random it gives what the peer should have sent.
void smp_calculate_comfirm(tSMP_CB *p_cb, const BT_OCTET16 rand) {
  BD_ADDR peer_bda;
  tBLE_ADDR_TYPE peer_addr_type = 0;
  if (!BTM_ReadRemoteConnectionAddr(p_cb->pairing_bda, peer_bda, &peer_addr_type)) {
    SMP_TRACE_ERROR("can not generate confirm for unknown device");
    smp_fail(p_cb, SMP_PAIR_FAIL_UNKNOWN);
    return;
  }
  // Fills in the local address and its type before p1 and p2 are built, as the confirm covers the
  // addresses of both ends on this connection.
  BTM_ReadConnectionAddr(p_cb->pairing_bda, p_cb->local_bda, &p_cb->addr_type);
  BT_OCTET16 p1, p2, c1;
  smp_gen_p1_4_confirm(p_cb, p1, peer_addr_type);
  smp_gen_p2_4_confirm(p_cb, p2, peer_bda);
  const BOOLEAN ok = smp_calc_c1(p_cb->tk, rand, p1, p2, c1);
  memset(p1, 0, sizeof(p1));
  if (!ok) {
    smp_fail(p_cb, SMP_PAIR_FAIL_UNKNOWN);
    return;
  }
  tSMP_INT_DATA data;
  if (p_cb->rand_enc_proc == SMP_GEN_CONFIRM) {
    // The local confirm is kept in the block because it is sent later and smp_proc_confirm
    // compares the peer's value with it.
    memcpy(p_cb->confirm, c1, BT_OCTET16_LEN);
    data.key.key_type = SMP_KEY_TYPE_CFM;
    data.key.p_data = p_cb->confirm;
    smp_sm_event(p_cb, SMP_KEY_READY_EVT, &data);
  } else if (p_cb->rand_enc_proc == SMP_GEN_COMPARE) {
    data.key.key_type = SMP_KEY_TYPE_CMP;
    // Points at a local buffer that is wiped right after the event, so the handler must use the
    // value during the call and not keep the pointer.
    data.key.p_data = c1;
    smp_sm_event(p_cb, SMP_KEY_READY_EVT, &data);
  }
  memset(c1, 0, sizeof(c1));
}

// A peer that sends back the local value has proved no knowledge of the TK, so the pairing ends.
// TRUE means that the failure has already been raised. Both pointers must cover 16 bytes.
BOOLEAN smp_value_reflected(tSMP_CB *p_cb, const UINT8 *p_peer, const UINT8 *p_own) {
  if (memcmp(p_peer, p_own, BT_OCTET16_LEN) != 0)
    return FALSE;
  SMP_TRACE_WARNING("the peer's value 0x%02x equals the local one", p_cb->rcvd_cmd_code);
  p_cb->failure = SMP_CONFIRM_VALUE_ERR;
  smp_fail(p_cb, SMP_CONFIRM_VALUE_ERR);
  return TRUE;
}

/* The slave keeps a master's confirm that comes before its own is ready and checks it here
 * again (without data) once its own is. */
void smp_proc_confirm(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  if (smp_find_cmd_inval_params(p_cb)) {
    smp_fail(p_cb, SMP_INVALID_PARAMETERS);
    return;
  }
  if (p_data != NULL) {
    memcpy(p_cb->rconfirm, p_data->p_data, BT_OCTET16_LEN);
    // Lets smp_proc_sl_key know that the peer's confirm is already here when the local one becomes
    // ready.
    p_cb->flags |= SMP_PAIR_FLAG_HAVE_PEER_CONFIRM;
  }
  smp_value_reflected(p_cb, p_cb->rconfirm, p_cb->confirm);
}

void smp_proc_rand(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  if (smp_find_cmd_inval_params(p_cb)) {
    smp_fail(p_cb, SMP_INVALID_PARAMETERS);
    return;
  }
  // The peer's random is kept because it is used twice: to recompute the peer's confirm and,
  // later, to derive the STK.
  if (p_data != NULL)
    memcpy(p_cb->rrand, p_data->p_data, BT_OCTET16_LEN);
  smp_value_reflected(p_cb, p_cb->rrand, p_cb->rand);
}

void smp_proc_compare(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  // The event data holds the confirm recomputed from the peer's random. A mismatch means that the
  // TKs differ or that the peer changed its random after committing to it.
  if (p_data == NULL || memcmp(p_cb->rconfirm, p_data->key.p_data, BT_OCTET16_LEN) != 0) {
    SMP_TRACE_ERROR("Confirm value check failed");
    p_cb->failure = SMP_CONFIRM_VALUE_ERR;
    smp_fail(p_cb, SMP_CONFIRM_VALUE_ERR);
    return;
  }
  // Both ends settle on the smaller size: 16 here and 10 at the peer gives 10. It must be done
  // before smp_generate_stk masks the key to loc_enc_size.
  if (p_cb->peer_enc_size < p_cb->loc_enc_size)
    p_cb->loc_enc_size = p_cb->peer_enc_size;
  if (p_cb->role == SMP_ROLE_MASTER) {
    /* The responder's key fields, cut to what the request offered and asked for. */
    p_cb->loc_i_key &= p_cb->peer_i_key;
    p_cb->loc_r_key &= p_cb->peer_r_key;
    // The master goes on to encryption. The slave's masks need no cutting here, since
    // smp_send_pair_rsp did it before the response was sent.
    smp_sm_event(p_cb, SMP_ENC_REQ_EVT, NULL);
  } else {
    smp_sm_event(p_cb, SMP_RAND_EVT, NULL);
  }
}

void smp_proc_sl_key(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  if (p_data == NULL)
    return;
  // A finished TK starts the confirm; a finished confirm moves on to waiting for the peer's. Other
  // key types are ignored.
  if (p_data->key.key_type == SMP_KEY_TYPE_TK) {
    smp_generate_confirm(p_cb, NULL);
  } else if (p_data->key.key_type == SMP_KEY_TYPE_CFM) {
    // The state changes first, so that a confirm kept from earlier is replayed in the state that
    // expects one.
    smp_set_state(SMP_ST_WAIT_CONFIRM);
    if (p_cb->flags & SMP_PAIR_FLAG_HAVE_PEER_CONFIRM)
      smp_sm_event(p_cb, SMP_CONFIRM_EVT, NULL);
  }
}

void smp_generate_stk(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  BT_OCTET16 key;
  /* A key size below 7 means the feature exchange never set it: masking would leave a key of
   * zeros. */
  if (p_cb->loc_enc_size < SMP_ENCR_KEY_SIZE_MIN) {
    SMP_TRACE_ERROR("smp_generate_stk: no negotiated key size");
    smp_fail(p_cb, SMP_PAIR_FAIL_UNKNOWN);
    return;
  }
  // The Secure Connections LTK is masked in place, so the copy that smp_proc_sc_ltk stores later
  // has the same reduced size as the key used on the link.
  if (p_cb->le_sc_mode_is_used) {
    smp_mask_enc_key(p_cb->loc_enc_size, p_cb->ltk);
    memcpy(key, p_cb->ltk, BT_OCTET16_LEN);
  } else {
    // s1 takes the two randoms by role, not by origin: the master's own random is mrand, while on
    // the slave it is srand. Both ends therefore pass the same values in the same order.
    const UINT8 *mrand = p_cb->role == SMP_ROLE_MASTER ? p_cb->rand : p_cb->rrand;
    const UINT8 *srand = p_cb->role == SMP_ROLE_MASTER ? p_cb->rrand : p_cb->rand;
    if (!smp_calc_s1(p_cb->tk, srand, mrand, key)) {
      smp_fail(p_cb, SMP_PAIR_FAIL_UNKNOWN);
      return;
    }
    smp_mask_enc_key(p_cb->loc_enc_size, key);
  }
  tSMP_INT_DATA data;
  // The Secure Connections LTK is reported under this type as well, and smp_is_link_key accepts
  // it.
  data.key.key_type = SMP_KEY_TYPE_STK;
  data.key.p_data = key;
  smp_sm_event(p_cb, SMP_KEY_READY_EVT, &data);
  memset(key, 0, sizeof(key));
}

/* ---- Encryption ---- */

/* A key ready for the link: the STK or LTK the pairing computed. A temporary key handed in
 * late (a passkey answered after the pairing moved on) never encrypts the link. */
static BOOLEAN smp_is_link_key(const tSMP_INT_DATA *p_data) {
  return p_data->key.key_type == SMP_KEY_TYPE_STK || p_data->key.key_type == SMP_KEY_TYPE_LTK;
}

// With key data the link is encrypted with that key; without data the call passes no key and
// leaves the choice to the security manager. BTM_BUSY is not treated as a failure.
void smp_start_enc(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  tBTM_STATUS cmd;
  if (p_data != NULL && !smp_is_link_key(p_data))
    return;
  if (p_data != NULL)
    cmd = btm_ble_start_encrypt(p_cb->pairing_bda, TRUE, p_data->key.p_data);
  else
    cmd = btm_ble_start_encrypt(p_cb->pairing_bda, FALSE, NULL);
  if (cmd != BTM_CMD_STARTED && cmd != BTM_BUSY)
    smp_fail(p_cb, SMP_ENC_FAIL);
}

void smp_send_ltk_reply(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  // Without a link key nothing is sent here, so a late TK event does not answer the controller's
  // request.
  if (p_data != NULL && smp_is_link_key(p_data))
    btm_ble_ltk_request_reply(p_cb->pairing_bda, TRUE, p_data->key.p_data);
}

// Decides what follows an encryption change during pairing: key distribution if any keys are left
// to exchange, success if none are, and failure if encryption did not come on. A value other than
// 0 or 1 only trims the masks.
void smp_check_auth_req(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  const UINT8 enc_enable = p_data != NULL ? p_data->enabled : 0;
  p_cb->loc_i_key &= 0x0F;
  p_cb->loc_r_key &= 0x0F;
  if (enc_enable == 1) {
    if (p_cb->le_sc_mode_is_used) {
      // The ENC bit stands for the computed LTK and keeps the masks from being empty, so the
      // pairing goes through the bonding step, where that key can be stored. The master keeps it
      // only in loc_i_key, as it waits for loc_r_key to empty before sending its own keys.
      p_cb->loc_i_key |= SMP_SEC_KEY_TYPE_ENC;
      p_cb->loc_r_key |= SMP_SEC_KEY_TYPE_ENC;
      if (p_cb->role == SMP_ROLE_MASTER)
        p_cb->loc_r_key &= (SMP_SEC_KEY_TYPE_ID | SMP_SEC_KEY_TYPE_CSRK);
    }
    /* No step distributes a link key: a bit left set would keep the pairing from completing. */
    p_cb->loc_i_key &= ~SMP_SEC_KEY_TYPE_LK;
    p_cb->loc_r_key &= ~SMP_SEC_KEY_TYPE_LK;
    // Ending with SMP_SUCCESS through smp_fail is the normal end: the same event carries success
    // and failure.
    if (p_cb->loc_i_key || p_cb->loc_r_key)
      smp_sm_event(p_cb, SMP_BOND_REQ_EVT, NULL);
    else
      smp_fail(p_cb, SMP_SUCCESS);
  } else if (enc_enable == 0) {
    // A slave that was only re-encrypting with an existing key is left alone here.
    if ((p_cb->flags & SMP_PAIR_FLAG_ENC_AFTER_PAIR) || p_cb->role == SMP_ROLE_MASTER)
      smp_fail(p_cb, SMP_ENC_FAIL);
  }
}

// Ends a procedure that only switched encryption on: no keys are distributed, and the outcome
// follows directly from the link's state.
void smp_enc_cmpl(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  const UINT8 enc_enable = p_data != NULL ? p_data->enabled : 0;
  smp_fail(p_cb, enc_enable ? SMP_SUCCESS : SMP_ENC_FAIL);
}

/* ---- Key distribution ---- */

void smp_key_distribution(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  // The slave sends first. The master holds its own keys back until loc_r_key is empty, that is,
  // until all the responder's keys have arrived.
  if (p_cb->role == SMP_ROLE_SLAVE) {
    if (p_cb->loc_r_key)
      smp_key_pick_key(p_cb, p_cb->loc_r_key);
  } else if (p_cb->loc_r_key == 0 && p_cb->loc_i_key) {
    smp_key_pick_key(p_cb, p_cb->loc_i_key);
  }
  // Runs on each pass, so whichever key empties the last mask ends the pairing. If PDUs are still
  // unacknowledged, only the wait is marked and completion comes when they are reported sent.
  if (p_cb->loc_i_key == 0 && p_cb->loc_r_key == 0 && p_cb->state == SMP_ST_BOND_PENDING) {
    if (p_cb->total_tx_unacked != 0)
      p_cb->wait_4_auth_cmpl = TRUE;
    else
      smp_fail(p_cb, SMP_SUCCESS);
  }
}

/* Only the local LTK drawn for distribution (smp_generate_ltk) sends it: any other key event
 * in the bonding state would send and store whatever the block holds. */
void smp_send_enc_info(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  if (p_data == NULL || p_data->key.key_type != SMP_KEY_TYPE_LTK)
    return;
  // The bit is cleared before sending, because smp_key_distribution at the end would otherwise
  // pick the same key again.
  smp_clear_key_bit(p_cb, SMP_SEC_KEY_TYPE_ENC, TRUE);
  if (!smp_send_cmd(SMP_OPCODE_ENCRYPT_INFO, p_cb) || !smp_send_cmd(SMP_OPCODE_MASTER_ID, p_cb))
    return;
  if (smp_both_bond(p_cb)) {
    tBTM_LE_KEY_VALUE key;
    memset(&key, 0, sizeof(key));
    memcpy(key.lenc_key.ltk, p_cb->ltk, BT_OCTET16_LEN);
    // div is stored with the LTK as part of the local record; the peer's record holds ediv and
    // rand instead.
    key.lenc_key.div = p_cb->div;
    key.lenc_key.key_size = p_cb->loc_enc_size;
    key.lenc_key.sec_level = p_cb->sec_level;
    smp_save_key(p_cb, BTM_LE_KEY_LENC, &key);
  }
  smp_key_distribution(p_cb, NULL);
}

void smp_send_id_info(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  smp_clear_key_bit(p_cb, SMP_SEC_KEY_TYPE_ID, TRUE);
  // The identity takes two PDUs, and if either cannot be sent nothing is stored and the
  // distribution does not go on from here.
  if (!smp_send_cmd(SMP_OPCODE_IDENTITY_INFO, p_cb) || !smp_send_cmd(SMP_OPCODE_ID_ADDR, p_cb))
    return;
  if (smp_both_bond(p_cb)) {
    tBTM_LE_KEY_VALUE key;
    memset(&key, 0, sizeof(key));
    smp_save_key(p_cb, BTM_LE_KEY_LID, &key);
  }
  smp_key_distribution(p_cb, NULL);
}

void smp_send_csrk_info(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  smp_clear_key_bit(p_cb, SMP_SEC_KEY_TYPE_CSRK, TRUE);
  if (!smp_send_cmd(SMP_OPCODE_SIGN_INFO, p_cb))
    return;
  tBTM_LE_KEY_VALUE key;
  memset(&key, 0, sizeof(key));
  // The signing key's record carries the same div and security level as the pairing's other keys.
  key.lcsrk_key.div = p_cb->div;
  key.lcsrk_key.sec_level = p_cb->sec_level;
  memcpy(key.lcsrk_key.csrk, p_cb->csrk, BT_OCTET16_LEN);
  smp_save_key(p_cb, BTM_LE_KEY_LCSRK, &key);
  smp_key_distribution(p_cb, NULL);
}

void smp_proc_sc_ltk(tSMP_CB *p_cb) {
  tBTM_LE_KEY_VALUE key;
  memset(&key, 0, sizeof(key));
  memcpy(key.lenc_key.ltk, p_cb->ltk, BT_OCTET16_LEN);
  key.lenc_key.key_size = p_cb->loc_enc_size;
  key.lenc_key.sec_level = p_cb->sec_level;
  smp_save_key(p_cb, BTM_LE_KEY_LENC, &key);
  // The one shared key is stored as both the local and the peer's LTK. The record has to be filled
  // again because smp_save_key wiped it; its ediv and rand stay 0, as a Secure Connections LTK has
  // neither.
  memcpy(key.penc_key.ltk, p_cb->ltk, BT_OCTET16_LEN);
  key.penc_key.sec_level = p_cb->sec_level;
  key.penc_key.key_size = p_cb->loc_enc_size;
  smp_save_key(p_cb, BTM_LE_KEY_PENC, &key);
  smp_clear_key_bit(p_cb, SMP_SEC_KEY_TYPE_ENC, TRUE);
  smp_key_distribution(p_cb, NULL);
}

void smp_proc_enc_info(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  if (smp_key_pdu_short(p_cb, p_data))
    return;
  // The LTK comes first and its ediv and rand follow in a second PDU, so the key is only parked in
  // the block. The ENC bit stays set until smp_proc_master_id, which keeps the pairing from
  // completing between the two.
  p_cb->flags |= SMP_PAIR_FLAG_HAVE_ENC_INFO;
  memcpy(p_cb->ltk, p_data->p_data, BT_OCTET16_LEN);
  smp_key_distribution(p_cb, NULL);
}

void smp_proc_master_id(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  if (smp_key_pdu_short(p_cb, p_data))
    return;
  const UINT8 *p = p_data->p_data;
  smp_clear_key_bit(p_cb, SMP_SEC_KEY_TYPE_ENC, FALSE);
  if (smp_both_bond(p_cb)) {
    tBTM_LE_KEY_VALUE key;
    memset(&key, 0, sizeof(key));
    memcpy(key.penc_key.ltk, p_cb->ltk, BT_OCTET16_LEN);
    // Sent low byte first: 0x34 then 0x12 gives ediv 0x1234. The 8 random bytes follow at offset
    // 2, which with the opcode makes the required 11 bytes.
    key.penc_key.ediv = (UINT16)(p[0] | (p[1] << 8));
    memcpy(key.penc_key.rand, p + 2, BT_OCTET8_LEN);
    key.penc_key.sec_level = p_cb->sec_level;
    key.penc_key.key_size = p_cb->loc_enc_size;
    smp_save_key(p_cb, BTM_LE_KEY_PENC, &key);
  }
  smp_key_distribution(p_cb, NULL);
}

void smp_proc_id_info(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  if (smp_key_pdu_short(p_cb, p_data))
    return;
  p_cb->flags |= SMP_PAIR_FLAG_HAVE_ID_INFO;
  // The IRK is parked in tk, which is free by now because the link is already encrypted. The ID
  // bit stays set until the address arrives in smp_proc_id_addr.
  memcpy(p_cb->tk, p_data->p_data, BT_OCTET16_LEN);
  smp_key_distribution(p_cb, NULL);
}

void smp_proc_id_addr(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  if (smp_key_pdu_short(p_cb, p_data))
    return;
  const UINT8 *p = p_data->p_data;
  smp_clear_key_bit(p_cb, SMP_SEC_KEY_TYPE_ID, FALSE);
  if (smp_both_bond(p_cb)) {
    tBTM_LE_KEY_VALUE key;
    memset(&key, 0, sizeof(key));
    memcpy(key.pid_key.irk, p_cb->tk, BT_OCTET16_LEN);
    key.pid_key.addr_type = p[0];
    // p[0] is the address type and the address follows low byte first, so it is turned round:
    // static_addr[0] comes from p[6] and static_addr[5] from p[1].
    for (int i = 0; i < BD_ADDR_LEN; i++)
      key.pid_key.static_addr[i] = p[BD_ADDR_LEN - i];
    smp_save_key(p_cb, BTM_LE_KEY_PID, &key);
  }
  smp_key_distribution(p_cb, NULL);
}

void smp_proc_srk_info(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  if (smp_key_pdu_short(p_cb, p_data))
    return;
  // The signing key fits in one PDU, so its bit is cleared and its record stored in the same step,
  // with no parking in the block.
  smp_clear_key_bit(p_cb, SMP_SEC_KEY_TYPE_CSRK, FALSE);
  if (smp_both_bond(p_cb)) {
    tBTM_LE_KEY_VALUE key;
    memset(&key, 0, sizeof(key));
    memcpy(key.pcsrk_key.csrk, p_data->p_data, BT_OCTET16_LEN);
    key.pcsrk_key.sec_level = p_cb->sec_level;
    smp_save_key(p_cb, BTM_LE_KEY_PCSRK, &key);
  }
  smp_key_distribution(p_cb, NULL);
}

/* ---- The end of a pairing ---- */

/* The Pairing Failed PDU is sent directly: a failure to send it only means the pairing ends
 * without waiting for its transmission. */
void smp_send_pair_fail(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  const UINT8 reason = p_data != NULL ? p_data->reason : SMP_PAIR_FAIL_UNKNOWN;
  p_cb->status = p_cb->failure = reason;
  // Only reasons within the protocol's range are told to the peer. Success and local reasons
  // outside it are recorded in status, but no PDU is built for them.
  if (reason >= SMP_PASSKEY_ENTRY_FAIL && reason <= SMP_XTRANS_DERIVE_NOT_ALLOW) {
    BT_HDR *p_buf = smp_build_cmd(SMP_OPCODE_PAIRING_FAILED, p_cb);
    if (p_buf != NULL && smp_send_msg_to_L2CAP(p_cb->pairing_bda, p_buf))
      p_cb->wait_4_auth_cmpl = TRUE;
  }
}

/* The peer's reason becomes the pairing's status; reason 0x00 is reserved, and taken as it
 * stands it would read as success and complete the pairing at the level it was heading for. */
void smp_proc_pair_fail(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  // The status is only recorded here. A PDU too short to carry its reason still leaves a failure
  // status, never success.
  if (p_data != NULL && p_cb->rcvd_cmd_len >= smp_cmd_size(SMP_OPCODE_PAIRING_FAILED))
    p_cb->status = *p_data->p_data != SMP_SUCCESS ? *p_data->p_data : SMP_PAIR_FAIL_UNKNOWN;
  else
    p_cb->status = SMP_INVALID_PARAMETERS;
}

void smp_pair_terminate(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  // Calls smp_proc_pairing_cmpl directly, because smp_pairing_cmpl could wait for PDUs that the
  // lost link can no longer carry.
  p_cb->status = SMP_CONN_TOUT;
  smp_proc_pairing_cmpl(p_cb);
}

/* The link went while the block was idle: a pairing that ended and waits for its last PDUs
 * (freed with the link, never reported sent) completes with its own reason, whoever started it;
 * a local start still waiting for its link fails. */
void smp_idle_terminate(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  if (p_cb->wait_4_auth_cmpl) {
    // Without this the call below would see unacknowledged PDUs and start waiting again.
    p_cb->total_tx_unacked = 0;
    smp_pairing_cmpl(p_cb, NULL);
  } else if (p_cb->flags & SMP_PAIR_FLAGS_WE_STARTED_DD) {
    p_cb->status = SMP_FAIL;
    smp_proc_pairing_cmpl(p_cb);
  }
}

/* With PDUs to the peer still unacknowledged the completion waits for their transmission; the
 * wait is marked whatever the reason, so that a pairing ending with a local reason (a refused
 * encryption) still completes when the earlier PDUs are reported sent. The wait lasts no
 * longer than the response timer (smp_rsp_timeout) or the link (smp_idle_terminate); a
 * pairing the timer ended does not wait again. */
void smp_pairing_cmpl(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  if (p_cb->total_tx_unacked != 0 && p_cb->status != SMP_RSP_TIMEOUT) {
    p_cb->wait_4_auth_cmpl = TRUE;
    smp_restart_rsp_timer(p_cb);
    return;
  }
  // Undoes smp_fast_conn_param. It has to come before the completion, which wipes pairing_bda.
  L2CA_EnableUpdateBleConnParams(p_cb->pairing_bda, TRUE);
  smp_proc_pairing_cmpl(p_cb);
}

// Reports the result and frees the block. Everything the callback needs is copied out first, the
// block is reset, and the callback comes last, so an application may start a new pairing from
// inside it.
void smp_proc_pairing_cmpl(tSMP_CB *p_cb) {
  tSMP_EVT_DATA evt_data;
  memset(&evt_data, 0, sizeof(evt_data));
  evt_data.cmplt.reason = p_cb->status;
  // A failed pairing reports no security level, even though sec_level may already hold the one it
  // was heading for.
  evt_data.cmplt.sec_level = p_cb->status == SMP_SUCCESS ? p_cb->sec_level : SMP_SEC_NONE;
  evt_data.cmplt.is_pair_cancel = p_cb->is_pair_cancel;
  evt_data.cmplt.smp_over_br = FALSE;
  BD_ADDR pairing_bda;
  memcpy(pairing_bda, p_cb->pairing_bda, BD_ADDR_LEN);
  /* Keys of a pairing that failed after distribution began are not kept. */
  if (p_cb->status != SMP_SUCCESS && (p_cb->flags & SMP_PAIR_FLAG_KEYS_SAVED)) {
    tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(pairing_bda);
    if (p_dev_rec != NULL)
      btm_sec_clear_ble_keys(p_dev_rec);
  }
  tSMP_CALLBACK *p_callback = p_cb->p_callback;
  smp_reset_control_value(p_cb);
  if (p_callback != NULL)
    p_callback(SMP_COMPLT_EVT, pairing_bda, &evt_data);
}
