/* SMP's Secure Connections actions: the public-key exchange and check, the DHKey,
 * authentication stage 1 (commitments, nonces, numeric comparison, twenty passkey rounds) and
 * stage 2 (MacKey and LTK, the DHKey checks). Secure Connections OOB is not supported. */
#include <string.h>

#include "stack/btm/btm_ble_api.h"
#include "stack/smp/smp_int.h"

namespace {

// The two predicates here split the association models into the two stage 1 protocols, and the
// commitment and nonce handlers below branch on them. Keys are exchanged first, then the DHKey is
// computed, stage 1 trades commitments and nonces, and stage 2 derives the MacKey and LTK and
// compares the DHKey checks. Steps are joined by events to the state machine, with p_cb holding
// everything shared: rand and rrand are the local and peer nonces, commitm and rcommitm the
// commitments, and flags records which peer messages have arrived early.
BOOLEAN smp_is_passkey_model(const tSMP_CB *p_cb) {
  return p_cb->assoc_model_selected == SMP_MODEL_SEC_CONN_PASSKEY_ENT ||
         p_cb->assoc_model_selected == SMP_MODEL_SEC_CONN_PASSKEY_DISP;
}

BOOLEAN smp_is_jw_nc_model(const tSMP_CB *p_cb) {
  return p_cb->assoc_model_selected == SMP_MODEL_SEC_CONN_JUSTWORKS ||
         p_cb->assoc_model_selected == SMP_MODEL_SEC_CONN_NUM_COMP;
}

// The byte order, IO capability, OOB flag, then authentication requirements, is part of the f6
// input; both sides must build it alike or the DHKey checks differ.
void smp_collect_loc_iocap(const tSMP_CB *p_cb, UINT8 *p) {
  p[0] = p_cb->loc_io_caps;
  p[1] = p_cb->loc_oob_flag;
  p[2] = p_cb->loc_auth_req;
}

void smp_collect_peer_iocap(const tSMP_CB *p_cb, UINT8 *p) {
  p[0] = p_cb->peer_io_caps;
  p[1] = p_cb->peer_oob_flag;
  p[2] = p_cb->peer_auth_req;
}

/* f4 of the local (or the peer's) side for the current model and round. */
BOOLEAN smp_calc_commitm(tSMP_CB *p_cb, BOOLEAN local, UINT8 *p_out) {
  // Whoever made the commitment puts its own key first. Swapping all four values by side lets one
  // function both produce the local commitment and recompute the peer's from the nonce it
  // revealed.
  const UINT8 *own = local ? p_cb->loc_publ_key.x : p_cb->peer_publ_key.x;
  const UINT8 *other = local ? p_cb->peer_publ_key.x : p_cb->loc_publ_key.x;
  const UINT8 *nonce = local ? p_cb->rand : p_cb->rrand;
  const UINT8 *random = local ? p_cb->loc_random : p_cb->peer_random;
  if (smp_is_jw_nc_model(p_cb))
    return smp_calc_f4(own, other, nonce, 0, p_out);
  // The last input depends on the current round, so a commitment has to be made and checked before
  // round is advanced.
  if (smp_is_passkey_model(p_cb))
    return smp_calc_f4(own, other, nonce, smp_calc_ri(random, p_cb->round), p_out);
  SMP_TRACE_ERROR("Association Model = %d is not used for a commitment",
                  p_cb->assoc_model_selected);
  return FALSE;
}

/* Computes and sends the local commitment; FALSE when the pairing failed on the way. */
BOOLEAN smp_send_loc_commitm(tSMP_CB *p_cb) {
  if (!smp_calc_commitm(p_cb, TRUE, p_cb->commitm)) {
    smp_fail(p_cb, SMP_PAIR_FAIL_UNKNOWN);
    return FALSE;
  }
  return smp_send_cmd(SMP_OPCODE_PAIR_COMMITM, p_cb);
}

// Can only run once the peer's nonce is in rrand; until then the commitment in rcommitm cannot be
// recomputed. A calculation that fails counts as a mismatch.
BOOLEAN smp_check_commitment(tSMP_CB *p_cb) {
  BT_OCTET16 expected;
  BOOLEAN ok = smp_calc_commitm(p_cb, FALSE, expected) &&
               memcmp(expected, p_cb->rcommitm, BT_OCTET16_LEN) == 0;
  memset(expected, 0, sizeof(expected));
  if (!ok)
    SMP_TRACE_WARNING("Commitment check fails");
  return ok;
}

/* MacKey and LTK by f5: N1/A1 the initiator's nonce and address, N2/A2 the responder's. */
BOOLEAN smp_calc_f5_mackey_and_ltk(tSMP_CB *p_cb) {
  UINT8 loc_addr[7], peer_addr[7];
  smp_collect_loc_le_addr(p_cb, loc_addr);
  if (!smp_collect_peer_le_addr(p_cb, peer_addr))
    return FALSE;
  // The order follows the role and not the side, so both devices feed f5 the same input and reach
  // the same keys. A slave passes rrand as N1 and its own rand as N2.
  const BOOLEAN master = p_cb->role == SMP_ROLE_MASTER;
  return smp_calc_f5(p_cb->dhkey, master ? p_cb->rand : p_cb->rrand,
                     master ? p_cb->rrand : p_cb->rand, master ? loc_addr : peer_addr,
                     master ? peer_addr : loc_addr, p_cb->mac_key, p_cb->ltk);
}

}  // namespace

// Also refreshes local_bda and addr_type in the control block from the connection. The output is
// seven bytes: the address reversed, then its type. An address stored as 11 22 33 44 55 66 with
// type 1 becomes 66 55 44 33 22 11 01.
void smp_collect_loc_le_addr(tSMP_CB *p_cb, UINT8 *p_addr) {
  BTM_ReadConnectionAddr(p_cb->pairing_bda, p_cb->local_bda, &p_cb->addr_type);
  for (int i = 0; i < BD_ADDR_LEN; i++)
    p_addr[i] = p_cb->local_bda[BD_ADDR_LEN - 1 - i];
  p_addr[BD_ADDR_LEN] = p_cb->addr_type;
}

// Same seven-byte layout as the local address. FALSE means the connection's peer address is not
// known; the output is then untouched and the caller must not use it.
BOOLEAN smp_collect_peer_le_addr(tSMP_CB *p_cb, UINT8 *p_addr) {
  BD_ADDR bda;
  tBLE_ADDR_TYPE type = 0;
  if (!BTM_ReadRemoteConnectionAddr(p_cb->pairing_bda, bda, &type)) {
    SMP_TRACE_ERROR("can not collect the peer's LE address for an unknown device");
    return FALSE;
  }
  for (int i = 0; i < BD_ADDR_LEN; i++)
    p_addr[i] = bda[BD_ADDR_LEN - 1 - i];
  p_addr[BD_ADDR_LEN] = type;
  return TRUE;
}

/* ---- Public keys and the DHKey ---- */

void smp_use_oob_priv_key(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {}
void smp_proc_sc_oob_data(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {}
void smp_set_loc_oob_keys(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {}
void smp_set_loc_oob_rand_comm(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {}

void smp_send_pair_publ_key(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  smp_send_cmd(SMP_OPCODE_PAIR_PUBLIC_KEY, p_cb);
}

void smp_proc_pair_publ_key(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  if (smp_find_cmd_inval_params(p_cb) || p_data == NULL) {
    smp_fail(p_cb, SMP_INVALID_PARAMETERS);
    return;
  }
  // The command body is the 32 bytes of x followed by the 32 bytes of y.
  memcpy(p_cb->peer_publ_key.x, p_data->p_data, BT_OCTET32_LEN);
  memcpy(p_cb->peer_publ_key.y, p_data->p_data + BT_OCTET32_LEN, BT_OCTET32_LEN);
  p_cb->flags |= SMP_PAIR_FLAG_HAVE_PEER_PUBL_KEY;
  // The point is checked before the both-keys event can be raised, so smp_have_both_publ_keys does
  // not compute a DHKey from a key that failed the check.
  if (!smp_check_peer_publ_key(p_cb)) {
    smp_fail(p_cb, SMP_INVALID_PARAMETERS);
    return;
  }
  smp_wait_both_publ_keys(p_cb, NULL);
}

// The local key and the peer's can be ready in either order. The event is raised only when both
// flags are set, so a call that comes too early does nothing.
void smp_wait_both_publ_keys(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  const UINT16 both = SMP_PAIR_FLAG_HAVE_PEER_PUBL_KEY | SMP_PAIR_FLAG_HAVE_LOCAL_PUBL_KEY;
  if ((p_cb->flags & both) == both)
    smp_sm_event(p_cb, SMP_BOTH_PUBL_KEYS_RCVD_EVT, NULL);
}

void smp_have_both_publ_keys(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  smp_calc_dhkey(p_cb->private_key, &p_cb->peer_publ_key, p_cb->dhkey);
  // The slave answers with its own public key only now, after the master's has been received and
  // used. It must go out before the completion event, which moves on to stage 1. If sending fails,
  // the chain stops here.
  if (p_cb->role == SMP_ROLE_SLAVE && !smp_send_cmd(SMP_OPCODE_PAIR_PUBLIC_KEY, p_cb))
    return;
  smp_sm_event(p_cb, SMP_SC_DHKEY_CMPLT_EVT, NULL);
}

/* ---- Stage 1 ---- */

void smp_start_sc_phase1(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  switch (p_cb->assoc_model_selected) {
    case SMP_MODEL_SEC_CONN_JUSTWORKS:
    case SMP_MODEL_SEC_CONN_NUM_COMP:
      p_cb->sec_level = p_cb->assoc_model_selected == SMP_MODEL_SEC_CONN_JUSTWORKS
                            ? SMP_SEC_UNAUTHENTICATE
                            : SMP_SEC_AUTHENTICATED;
      // These models have no passkey, and loc_random later goes into the f6 check expected from
      // the peer, so it has to be zero.
      memset(p_cb->loc_random, 0, BT_OCTET16_LEN);
      smp_start_gener_nonce(p_cb);
      break;
    case SMP_MODEL_SEC_CONN_PASSKEY_ENT:
      p_cb->sec_level = SMP_SEC_AUTHENTICATED;
      // cb_evt names the question for the user and is set before the event that leads to asking
      // it.
      p_cb->cb_evt = SMP_PASSKEY_REQ_EVT;
      smp_sm_event(p_cb, SMP_TK_REQ_EVT, NULL);
      break;
    case SMP_MODEL_SEC_CONN_PASSKEY_DISP:
      p_cb->sec_level = SMP_SEC_AUTHENTICATED;
      smp_generate_passkey(p_cb);
      break;
    default:
      SMP_TRACE_ERROR("Association Model = %d is not used in LE SC", p_cb->assoc_model_selected);
      break;
  }
}

// Both sides are taken to hold the same passkey, so it fills loc_random and peer_random alike. A
// wrong entry shows up as a commitment mismatch in one of the rounds. Round counting starts at
// zero here, and each round begins with a fresh nonce.
void smp_start_passk_verif(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  const UINT32 passkey = p_data != NULL ? p_data->passkey : 0;
  smp_convert_string_to_tk(p_cb->loc_random, passkey);
  smp_convert_string_to_tk(p_cb->peer_random, passkey);
  p_cb->round = 0;
  smp_start_gener_nonce(p_cb);
}

void smp_proc_loc_nonce(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  if (smp_is_jw_nc_model(p_cb)) {
    // Without a passkey only the slave commits. It sends its commitment at once and then waits for
    // the master's nonce.
    if (p_cb->role == SMP_ROLE_SLAVE) {
      if (smp_send_loc_commitm(p_cb))
        smp_set_state(SMP_ST_WAIT_NONCE);
    } else if (p_cb->flags & SMP_PAIR_FLAG_HAVE_PEER_COMM) {
      // The master may reveal its nonce only after holding the slave's commitment. If that came
      // first, the nonce goes out now; otherwise nothing is sent from here.
      SMP_TRACE_EVENT("the slave's commitment arrived before the local nonce");
      p_cb->flags &= ~SMP_PAIR_FLAG_HAVE_PEER_COMM;
      if (smp_send_cmd(SMP_OPCODE_RAND, p_cb))
        smp_set_state(SMP_ST_WAIT_NONCE);
    }
  } else if (smp_is_passkey_model(p_cb)) {
    // In a passkey round both sides commit and the master goes first. The slave replies at once if
    // the master's commitment is already here; if not, it only computes its own, leaving it in
    // commitm for smp_send_commitm to send later.
    if (p_cb->role == SMP_ROLE_MASTER) {
      smp_send_loc_commitm(p_cb);
    } else if (p_cb->flags & SMP_PAIR_FLAG_HAVE_PEER_COMM) {
      if (smp_send_loc_commitm(p_cb))
        smp_set_state(SMP_ST_WAIT_NONCE);
    } else if (!smp_calc_commitm(p_cb, TRUE, p_cb->commitm)) {
      smp_fail(p_cb, SMP_PAIR_FAIL_UNKNOWN);
    }
  } else {
    SMP_TRACE_ERROR("Association Model = %d is not used in LE SC", p_cb->assoc_model_selected);
  }
}

// Sends what commitm already holds without computing it, so smp_proc_loc_nonce must have filled it
// for the current round.
void smp_send_commitm(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  smp_send_cmd(SMP_OPCODE_PAIR_COMMITM, p_cb);
}

void smp_proc_commitm(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  if (smp_find_cmd_inval_params(p_cb) || p_data == NULL) {
    smp_fail(p_cb, SMP_INVALID_PARAMETERS);
    return;
  }
  // The flag lets smp_proc_loc_nonce see that the commitment overtook the local nonce, which is
  // still being drawn from the controller.
  p_cb->flags |= SMP_PAIR_FLAG_HAVE_PEER_COMM;
  memcpy(p_cb->rcommitm, p_data->p_data, BT_OCTET16_LEN);
  smp_value_reflected(p_cb, p_cb->rcommitm, p_cb->commitm);
}

void smp_proc_peer_nonce(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  const BOOLEAN slave = p_cb->role == SMP_ROLE_SLAVE;
  if (smp_is_jw_nc_model(p_cb)) {
    // Only the master has something to check here, since in these models the slave received no
    // commitment.
    if (!slave && !smp_check_commitment(p_cb)) {
      p_cb->failure = SMP_CONFIRM_VALUE_ERR;
      smp_fail(p_cb, SMP_CONFIRM_VALUE_ERR);
      return;
    }
    // The slave reveals its nonce only in reply to the master's, by which time its commitment has
    // long bound it to that value.
    if (slave && !smp_send_cmd(SMP_OPCODE_RAND, p_cb))
      return;
    if (p_cb->assoc_model_selected == SMP_MODEL_SEC_CONN_JUSTWORKS) {
      smp_sm_event(p_cb, SMP_SC_PHASE1_CMPLT_EVT, NULL);
    } else {
      smp_set_state(SMP_ST_WAIT_NONCE);
      smp_sm_event(p_cb, SMP_SC_CALC_NC_EVT, NULL);
    }
  } else if (smp_is_passkey_model(p_cb)) {
    // Both roles check, and the slave does so before sending its nonce, so a master that fails the
    // round does not learn it.
    if (!smp_check_commitment(p_cb)) {
      p_cb->failure = SMP_CONFIRM_VALUE_ERR;
      smp_fail(p_cb, SMP_CONFIRM_VALUE_ERR);
      return;
    }
    if (slave && !smp_send_cmd(SMP_OPCODE_RAND, p_cb))
      return;
    // Counts finished rounds. With twenty rounds, round goes from 0 to 19 while nonces are traded;
    // on reaching 20 stage 1 is complete.
    p_cb->round++;
    if (p_cb->round < SMP_PASSKEY_ROUNDS) {
      smp_set_state(SMP_ST_SC_PHS1_STRT);
      // Cleared before the next nonce is requested; left set, it would make the slave take the old
      // round's commitment for the new one.
      p_cb->flags &= ~SMP_PAIR_FLAG_HAVE_PEER_COMM;
      smp_start_gener_nonce(p_cb);
    } else {
      smp_sm_event(p_cb, SMP_SC_PHASE1_CMPLT_EVT, NULL);
    }
  } else {
    SMP_TRACE_ERROR("Association Model = %d is not used in LE SC", p_cb->assoc_model_selected);
  }
}

// Keys and nonces are ordered by role, master first, so both devices compute the same number for
// the users to compare.
void smp_calc_num_to_disp_nc(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  const BOOLEAN master = p_cb->role == SMP_ROLE_MASTER;
  const UINT32 value =
      smp_calc_g2(master ? p_cb->loc_publ_key.x : p_cb->peer_publ_key.x,
                  master ? p_cb->peer_publ_key.x : p_cb->loc_publ_key.x,
                  master ? p_cb->rand : p_cb->rrand, master ? p_cb->rrand : p_cb->rand);
  p_cb->num_to_displ = value;
  if (value > SMP_MAX_PASSKEY) {
    p_cb->failure = SMP_PAIR_FAIL_UNKNOWN;
    smp_fail(p_cb, SMP_PAIR_FAIL_UNKNOWN);
    return;
  }
  // Set before the display event, so that the pending question is in place when the state machine
  // acts on it.
  p_cb->cb_evt = SMP_NC_REQ_EVT;
  tSMP_INT_DATA data;
  data.passkey = value;
  smp_sm_event(p_cb, SMP_SC_DSPL_NC_EVT, &data);
}

// Raises the same event that Just Works and the last passkey round raise directly.
void smp_move_to_phase2(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  smp_sm_event(p_cb, SMP_SC_PHASE1_CMPLT_EVT, NULL);
}

/* The peer's keypress reaches the device manager only while the peer types a passkey the local
 * side displays. It is passed on directly: the question pending to the local user (cb_evt)
 * stays, or the user's answer would be refused. */
void smp_proc_keypr_notif(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  // Starts out of range, so a command too short to carry a value leaves an invalid one behind
  // instead of that of an earlier keypress.
  p_cb->peer_keypr_notif = SMP_SC_KEY_OUT_OF_RANGE;
  if (p_data != NULL && p_cb->rcvd_cmd_len >= smp_cmd_size(SMP_OPCODE_PAIR_KEYPR_NOTIF))
    p_cb->peer_keypr_notif = *p_data->p_data;
  if (smp_find_cmd_inval_params(p_cb)) {
    smp_fail(p_cb, SMP_INVALID_PARAMETERS);
    return;
  }
  if (p_cb->p_callback == NULL || !p_cb->le_sc_kp_notif_is_used ||
      p_cb->peer_io_caps != SMP_IO_CAP_IN || p_cb->loc_io_caps == SMP_IO_CAP_IN ||
      p_cb->loc_io_caps == SMP_IO_CAP_NONE) {
    SMP_TRACE_WARNING("the peer's keypress is not passed on");
    return;
  }
  tSMP_EVT_DATA cb_data;
  memset(&cb_data, 0, sizeof(cb_data));
  cb_data.keypr_notif = p_cb->peer_keypr_notif;
  p_cb->p_callback(SMP_PEER_KEYPR_NOT_EVT, p_cb->pairing_bda, &cb_data);
}

void smp_send_keypr_notif(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  // The keypress value travels in the reason field of the event data.
  p_cb->loc_keypr_notif = p_data != NULL ? p_data->reason : 0;
  smp_send_cmd(SMP_OPCODE_PAIR_KEYPR_NOTIF, p_cb);
}

/* ---- Stage 2 ---- */

void smp_calc_loc_dhkey_chck(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  UINT8 iocap[3], loc_addr[7], peer_addr[7];
  // Must come first: f5 writes the mac_key that both this check and smp_calc_peer_dhkey_chck use,
  // and the LTK along with it.
  if (!smp_calc_f5_mackey_and_ltk(p_cb)) {
    SMP_TRACE_ERROR("MacKey and LTK could not be derived");
    smp_fail(p_cb, SMP_PAIR_FAIL_UNKNOWN);
    return;
  }
  smp_collect_loc_iocap(p_cb, iocap);
  smp_collect_loc_le_addr(p_cb, loc_addr);
  // For the local check the local nonce, IO capabilities and address come first, combined with the
  // peer's random value. smp_calc_peer_dhkey_chck mirrors each of these, which is why the two
  // devices' results can be compared.
  if (!smp_collect_peer_le_addr(p_cb, peer_addr) ||
      !smp_calc_f6(p_cb->mac_key, p_cb->rand, p_cb->rrand, p_cb->peer_random, iocap, loc_addr,
                   peer_addr, p_cb->dhkey_check)) {
    SMP_TRACE_ERROR("the local DHKey check could not be computed");
    smp_fail(p_cb, SMP_PAIR_FAIL_UNKNOWN);
  }
}

void smp_send_dhkey_chck(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  smp_send_cmd(SMP_OPCODE_PAIR_DHKEY_CHECK, p_cb);
}

// Covers a peer check that arrived before the local side was ready for it; if it is not here yet,
// nothing happens.
void smp_2_dhkey_chks_pres(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  if (p_cb->flags & SMP_PAIR_FLAG_HAVE_PEER_DHK_CHK)
    smp_sm_event(p_cb, SMP_SC_2_DHCK_CHKS_PRES_EVT, NULL);
}

void smp_proc_dhkey_chck(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  if (p_data == NULL)
    return;
  if (smp_find_cmd_inval_params(p_cb)) {
    smp_fail(p_cb, SMP_INVALID_PARAMETERS);
    return;
  }
  // Only stored and flagged. The comparison waits for smp_match_dhkey_chcks, as the value to
  // compare with may not have been computed yet.
  memcpy(p_cb->rdhkey_check, p_data->p_data, BT_OCTET16_LEN);
  p_cb->flags |= SMP_PAIR_FLAG_HAVE_PEER_DHK_CHK;
}

// Computes what the peer should have sent, using the MacKey left by smp_calc_loc_dhkey_chck, which
// therefore has to run earlier.
void smp_calc_peer_dhkey_chck(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  UINT8 iocap[3], loc_addr[7], peer_addr[7];
  BT_OCTET16 expected;
  smp_collect_peer_iocap(p_cb, iocap);
  smp_collect_loc_le_addr(p_cb, loc_addr);
  if (!smp_collect_peer_le_addr(p_cb, peer_addr) ||
      !smp_calc_f6(p_cb->mac_key, p_cb->rrand, p_cb->rand, p_cb->loc_random, iocap, peer_addr,
                   loc_addr, expected)) {
    smp_fail(p_cb, SMP_PAIR_FAIL_UNKNOWN);
    return;
  }
  tSMP_INT_DATA data;
  data.key.key_type = SMP_KEY_TYPE_PEER_DHK_CHCK;
  data.key.p_data = expected;
  // The event data points into this stack frame and is wiped right after, so the handler has to
  // finish the comparison within the call and must not keep the pointer.
  smp_sm_event(p_cb, SMP_SC_KEY_READY_EVT, &data);
  memset(expected, 0, sizeof(expected));
}

void smp_match_dhkey_chcks(tSMP_CB *p_cb, tSMP_INT_DATA *p_data) {
  if (p_data == NULL || memcmp(p_data->key.p_data, p_cb->rdhkey_check, BT_OCTET16_LEN) != 0) {
    SMP_TRACE_WARNING("DHKey check failed");
    p_cb->failure = SMP_DHKEY_CHK_FAIL;
    smp_fail(p_cb, SMP_DHKEY_CHK_FAIL);
    return;
  }
  // The smaller of the two key sizes wins: 16 here and 7 at the peer gives 7, while a larger peer
  // size changes nothing.
  if (p_cb->peer_enc_size < p_cb->loc_enc_size)
    p_cb->loc_enc_size = p_cb->peer_enc_size;
  // The slave still has to send its own check, while the master already did so and can go on to
  // encrypt the link.
  if (p_cb->role == SMP_ROLE_SLAVE) {
    smp_sm_event(p_cb, SMP_PAIR_DHKEY_CHCK_EVT, NULL);
  } else {
    /* The responder's key fields, cut to what the request offered and asked for. */
    p_cb->loc_i_key &= p_cb->peer_i_key;
    // Keeps only the bits set on both sides: 0x03 with 0x01 leaves 0x01.
    p_cb->loc_r_key &= p_cb->peer_r_key;
    smp_sm_event(p_cb, SMP_ENC_REQ_EVT, NULL);
  }
}
