/* SMP's state machine: one machine for both roles. Each state has a table of rows per role; a
 * row names up to two actions and the next state, which is set before the actions run (actions
 * raise further events synchronously, and those run in the state the outer row set). Three
 * rows are shared by both roles: a received Pairing Failed, an internal failure and the loss
 * of the channel. */
#include "stack/smp/smp_int.h"

namespace {

struct SmpRow {
  UINT8 event;
  tSMP_ACT act1;
  tSMP_ACT act2;
  tSMP_STATE next;
};

struct SmpTable {
  const SmpRow *rows;
  UINT8 n;
};

#define SMP_TBL(t) \
  { t, (UINT8)(sizeof(t) / sizeof(t[0])) }

const SmpRow smp_all_table[] = {
    {SMP_PAIRING_FAILED_EVT, smp_proc_pair_fail, smp_pairing_cmpl, SMP_ST_IDLE},
    {SMP_AUTH_CMPL_EVT, smp_send_pair_fail, smp_pairing_cmpl, SMP_ST_IDLE},
    {SMP_L2CAP_DISCONN_EVT, smp_pair_terminate, NULL, SMP_ST_IDLE},
};

/* ---- Master ---- */
const SmpRow smp_ma_idle_table[] = {
    {SMP_L2CAP_CONN_EVT, smp_send_app_cback, NULL, SMP_ST_WAIT_APP_RSP},
    {SMP_SECURITY_REQ_EVT, smp_proc_sec_req, smp_send_app_cback, SMP_ST_WAIT_APP_RSP},
    {SMP_L2CAP_DISCONN_EVT, smp_idle_terminate, NULL, SMP_ST_IDLE},
    {SMP_AUTH_CMPL_EVT, smp_pairing_cmpl, NULL, SMP_ST_IDLE},
    {SMP_CR_LOC_SC_OOB_DATA_EVT, smp_create_priv_key, NULL, SMP_ST_CR_LOC_SC_OOB_DATA},
};
const SmpRow smp_ma_wait_app_rsp_table[] = {
    {SMP_API_SEC_GRANT_EVT, smp_proc_sec_grant, smp_send_app_cback, SMP_ST_WAIT_APP_RSP},
    {SMP_IO_RSP_EVT, smp_send_pair_req, smp_fast_conn_param, SMP_ST_PAIR_REQ_RSP},
    {SMP_KEY_READY_EVT, smp_generate_confirm, NULL, SMP_ST_WAIT_CONFIRM},
    {SMP_ENC_REQ_EVT, smp_start_enc, smp_fast_conn_param, SMP_ST_ENC_PENDING},
    {SMP_DISCARD_SEC_REQ_EVT, smp_proc_discard, NULL, SMP_ST_IDLE},
    {SMP_SC_NC_OK_EVT, smp_move_to_phase2, NULL, SMP_ST_SC_PHS2_STRT},
    {SMP_SC_KEY_READY_EVT, smp_start_passk_verif, NULL, SMP_ST_SC_PHS1_STRT},
    {SMP_PAIR_KEYPR_NOTIF_EVT, smp_proc_keypr_notif, NULL, SMP_ST_WAIT_APP_RSP},
    {SMP_KEYPR_NOTIF_EVT, smp_send_keypr_notif, NULL, SMP_ST_WAIT_APP_RSP},
    {SMP_SC_OOB_DATA_EVT, smp_use_oob_priv_key, NULL, SMP_ST_PUBL_KEY_EXCH},
};
const SmpRow smp_ma_pair_req_rsp_table[] = {
    {SMP_PAIRING_RSP_EVT, smp_proc_pair_cmd, NULL, SMP_ST_PAIR_REQ_RSP},
    {SMP_TK_REQ_EVT, smp_send_app_cback, NULL, SMP_ST_WAIT_APP_RSP},
    {SMP_KEY_READY_EVT, smp_generate_confirm, NULL, SMP_ST_WAIT_CONFIRM},
    {SMP_PUBL_KEY_EXCH_REQ_EVT, smp_create_priv_key, NULL, SMP_ST_PUBL_KEY_EXCH},
};
const SmpRow smp_ma_wait_confirm_table[] = {
    {SMP_KEY_READY_EVT, smp_send_confirm, NULL, SMP_ST_CONFIRM},
};
const SmpRow smp_ma_confirm_table[] = {
    {SMP_CONFIRM_EVT, smp_proc_confirm, smp_send_rand, SMP_ST_RAND},
};
const SmpRow smp_ma_rand_table[] = {
    {SMP_RAND_EVT, smp_proc_rand, smp_generate_compare, SMP_ST_RAND},
    {SMP_KEY_READY_EVT, smp_proc_compare, NULL, SMP_ST_RAND},
    {SMP_ENC_REQ_EVT, smp_generate_stk, NULL, SMP_ST_ENC_PENDING},
};
const SmpRow smp_ma_publ_key_exch_tbl[] = {
    {SMP_LOC_PUBL_KEY_CRTD_EVT, smp_send_pair_publ_key, NULL, SMP_ST_PUBL_KEY_EXCH},
    {SMP_PAIR_PUBLIC_KEY_EVT, smp_proc_pair_publ_key, NULL, SMP_ST_PUBL_KEY_EXCH},
    {SMP_BOTH_PUBL_KEYS_RCVD_EVT, smp_have_both_publ_keys, NULL, SMP_ST_SC_PHS1_STRT},
};
/* Stage 1 of Secure Connections, the nonce wait and local OOB data creation have the same
 * rows in both roles. */
const SmpRow smp_sc_phs1_strt_tbl[] = {
    {SMP_SC_DHKEY_CMPLT_EVT, smp_start_sc_phase1, NULL, SMP_ST_SC_PHS1_STRT},
    {SMP_HAVE_LOC_NONCE_EVT, smp_proc_loc_nonce, NULL, SMP_ST_WAIT_COMMITM},
    {SMP_TK_REQ_EVT, smp_send_app_cback, NULL, SMP_ST_WAIT_APP_RSP},
    {SMP_KEY_READY_EVT, smp_start_passk_verif, NULL, SMP_ST_SC_PHS1_STRT},
    {SMP_PAIR_KEYPR_NOTIF_EVT, smp_proc_keypr_notif, NULL, SMP_ST_SC_PHS1_STRT},
    {SMP_PAIR_COMMITM_EVT, smp_proc_commitm, NULL, SMP_ST_SC_PHS1_STRT},
};
const SmpRow smp_ma_wait_commitm_table[] = {
    {SMP_PAIR_COMMITM_EVT, smp_proc_commitm, smp_send_rand, SMP_ST_WAIT_NONCE},
    {SMP_PAIR_KEYPR_NOTIF_EVT, smp_proc_keypr_notif, NULL, SMP_ST_WAIT_COMMITM},
};
const SmpRow smp_wait_nonce_table[] = {
    {SMP_RAND_EVT, smp_proc_rand, smp_proc_peer_nonce, SMP_ST_SC_PHS2_STRT},
    {SMP_SC_CALC_NC_EVT, smp_calc_num_to_disp_nc, NULL, SMP_ST_WAIT_NONCE},
    {SMP_SC_DSPL_NC_EVT, smp_send_app_cback, NULL, SMP_ST_WAIT_APP_RSP},
};
const SmpRow smp_ma_sc_phs2_strt_tbl[] = {
    {SMP_SC_PHASE1_CMPLT_EVT, smp_calc_loc_dhkey_chck, smp_send_dhkey_chck, SMP_ST_WAIT_DHK_CHCK},
};
const SmpRow smp_ma_wait_dhk_chck_tbl[] = {
    {SMP_PAIR_DHKEY_CHCK_EVT, smp_proc_dhkey_chck, smp_calc_peer_dhkey_chck, SMP_ST_DHK_CHCK},
};
const SmpRow smp_ma_dhk_chck_tbl[] = {
    {SMP_SC_KEY_READY_EVT, smp_match_dhkey_chcks, NULL, SMP_ST_DHK_CHCK},
    {SMP_ENC_REQ_EVT, smp_generate_stk, NULL, SMP_ST_ENC_PENDING},
};
/* Both BOND_REQ_EVT and DISCARD_SEC_REQ_EVT start key distribution. */
const SmpRow smp_ma_enc_pending_table[] = {
    {SMP_KEY_READY_EVT, smp_start_enc, NULL, SMP_ST_ENC_PENDING},
    {SMP_ENCRYPTED_EVT, smp_check_auth_req, NULL, SMP_ST_ENC_PENDING},
    {SMP_BOND_REQ_EVT, smp_key_distribution, NULL, SMP_ST_BOND_PENDING},
    {SMP_DISCARD_SEC_REQ_EVT, smp_key_distribution, NULL, SMP_ST_BOND_PENDING},
};
const SmpRow smp_ma_bond_pending_table[] = {
    {SMP_ENCRPTION_INFO_EVT, smp_proc_enc_info, NULL, SMP_ST_BOND_PENDING},
    {SMP_ID_INFO_EVT, smp_proc_id_info, NULL, SMP_ST_BOND_PENDING},
    {SMP_SIGN_INFO_EVT, smp_proc_srk_info, NULL, SMP_ST_BOND_PENDING},
    {SMP_MASTER_ID_EVT, smp_proc_master_id, NULL, SMP_ST_BOND_PENDING},
    {SMP_ID_ADDR_EVT, smp_proc_id_addr, NULL, SMP_ST_BOND_PENDING},
    {SMP_KEY_READY_EVT, smp_send_enc_info, NULL, SMP_ST_BOND_PENDING},
};
const SmpRow smp_cr_loc_sc_oob_data[] = {
    {SMP_LOC_PUBL_KEY_CRTD_EVT, smp_set_loc_oob_keys, NULL, SMP_ST_CR_LOC_SC_OOB_DATA},
    {SMP_HAVE_LOC_NONCE_EVT, smp_set_loc_oob_rand_comm, NULL, SMP_ST_IDLE},
};

/* ---- Slave ---- */
/* A failing responder whose Pairing Failed was still unacknowledged completes here when the
 * transmission is reported (the completion arrives after the shared row went idle), or when
 * the link goes. */
const SmpRow smp_sl_idle_table[] = {
    {SMP_L2CAP_CONN_EVT, smp_send_app_cback, NULL, SMP_ST_WAIT_APP_RSP},
    {SMP_PAIRING_REQ_EVT, smp_proc_pair_cmd, smp_send_app_cback, SMP_ST_WAIT_APP_RSP},
    {SMP_CR_LOC_SC_OOB_DATA_EVT, smp_create_priv_key, NULL, SMP_ST_CR_LOC_SC_OOB_DATA},
    {SMP_AUTH_CMPL_EVT, smp_pairing_cmpl, NULL, SMP_ST_IDLE},
    {SMP_L2CAP_DISCONN_EVT, smp_idle_terminate, NULL, SMP_ST_IDLE},
};
/* A master's confirm that arrives before the slave's own is ready is kept and the state stays
 * (here and in the Pairing Request/Response state): it is answered when the slave's confirm is
 * ready (smp_proc_sl_key). Only the state reached by sending that confirm takes the master's
 * random value. */
const SmpRow smp_sl_wait_app_rsp_table[] = {
    {SMP_IO_RSP_EVT, smp_proc_io_rsp, smp_fast_conn_param, SMP_ST_PAIR_REQ_RSP},
    {SMP_API_SEC_GRANT_EVT, smp_proc_sec_grant, smp_send_app_cback, SMP_ST_WAIT_APP_RSP},
    {SMP_KEY_READY_EVT, smp_proc_sl_key, NULL, SMP_ST_WAIT_APP_RSP},
    {SMP_CONFIRM_EVT, smp_proc_confirm, NULL, SMP_ST_WAIT_APP_RSP},
    {SMP_PAIR_DHKEY_CHCK_EVT, smp_proc_dhkey_chck, NULL, SMP_ST_WAIT_APP_RSP},
    {SMP_SC_NC_OK_EVT, smp_move_to_phase2, NULL, SMP_ST_SC_PHS2_STRT},
    {SMP_SC_KEY_READY_EVT, smp_start_passk_verif, NULL, SMP_ST_SC_PHS1_STRT},
    {SMP_PAIR_COMMITM_EVT, smp_proc_commitm, NULL, SMP_ST_WAIT_APP_RSP},
    {SMP_PAIR_KEYPR_NOTIF_EVT, smp_proc_keypr_notif, NULL, SMP_ST_WAIT_APP_RSP},
    {SMP_KEYPR_NOTIF_EVT, smp_send_keypr_notif, NULL, SMP_ST_WAIT_APP_RSP},
    {SMP_SC_OOB_DATA_EVT, smp_send_pair_rsp, NULL, SMP_ST_PAIR_REQ_RSP},
};
const SmpRow smp_sl_sec_request_table[] = {
    {SMP_PAIRING_REQ_EVT, smp_proc_pair_cmd, NULL, SMP_ST_PAIR_REQ_RSP},
    {SMP_ENCRYPTED_EVT, smp_enc_cmpl, NULL, SMP_ST_PAIR_REQ_RSP},
};
const SmpRow smp_sl_pair_req_rsp_table[] = {
    {SMP_CONFIRM_EVT, smp_proc_confirm, NULL, SMP_ST_PAIR_REQ_RSP},
    {SMP_TK_REQ_EVT, smp_send_app_cback, NULL, SMP_ST_WAIT_APP_RSP},
    {SMP_KEY_READY_EVT, smp_proc_sl_key, NULL, SMP_ST_PAIR_REQ_RSP},
    {SMP_PUBL_KEY_EXCH_REQ_EVT, smp_create_priv_key, NULL, SMP_ST_PUBL_KEY_EXCH},
    {SMP_PAIR_PUBLIC_KEY_EVT, smp_proc_pair_publ_key, NULL, SMP_ST_PAIR_REQ_RSP},
};
const SmpRow smp_sl_wait_confirm_table[] = {
    {SMP_CONFIRM_EVT, smp_proc_confirm, smp_send_confirm, SMP_ST_CONFIRM},
    {SMP_KEY_READY_EVT, smp_proc_sl_key, NULL, SMP_ST_WAIT_CONFIRM},
};
const SmpRow smp_sl_confirm_table[] = {
    {SMP_RAND_EVT, smp_proc_rand, smp_generate_compare, SMP_ST_RAND},
    {SMP_KEY_READY_EVT, smp_proc_sl_key, NULL, SMP_ST_CONFIRM},
};
const SmpRow smp_sl_rand_table[] = {
    {SMP_KEY_READY_EVT, smp_proc_compare, NULL, SMP_ST_RAND},
    {SMP_RAND_EVT, smp_send_rand, NULL, SMP_ST_ENC_PENDING},
};
const SmpRow smp_sl_publ_key_exch_tbl[] = {
    {SMP_LOC_PUBL_KEY_CRTD_EVT, smp_wait_both_publ_keys, NULL, SMP_ST_PUBL_KEY_EXCH},
    {SMP_PAIR_PUBLIC_KEY_EVT, smp_proc_pair_publ_key, NULL, SMP_ST_PUBL_KEY_EXCH},
    {SMP_BOTH_PUBL_KEYS_RCVD_EVT, smp_have_both_publ_keys, NULL, SMP_ST_SC_PHS1_STRT},
};
const SmpRow smp_sl_wait_commitm_table[] = {
    {SMP_PAIR_COMMITM_EVT, smp_proc_commitm, smp_send_commitm, SMP_ST_WAIT_NONCE},
    {SMP_PAIR_KEYPR_NOTIF_EVT, smp_proc_keypr_notif, NULL, SMP_ST_WAIT_COMMITM},
};
const SmpRow smp_sl_sc_phs2_strt_tbl[] = {
    {SMP_SC_PHASE1_CMPLT_EVT, smp_calc_loc_dhkey_chck, smp_2_dhkey_chks_pres, SMP_ST_WAIT_DHK_CHCK},
    {SMP_PAIR_DHKEY_CHCK_EVT, smp_proc_dhkey_chck, NULL, SMP_ST_SC_PHS2_STRT},
};
const SmpRow smp_sl_wait_dhk_chck_tbl[] = {
    {SMP_PAIR_DHKEY_CHCK_EVT, smp_proc_dhkey_chck, smp_calc_peer_dhkey_chck, SMP_ST_DHK_CHCK},
    {SMP_SC_2_DHCK_CHKS_PRES_EVT, smp_calc_peer_dhkey_chck, NULL, SMP_ST_DHK_CHCK},
};
const SmpRow smp_sl_dhk_chck_tbl[] = {
    {SMP_SC_KEY_READY_EVT, smp_match_dhkey_chcks, NULL, SMP_ST_DHK_CHCK},
    {SMP_PAIR_DHKEY_CHCK_EVT, smp_send_dhkey_chck, NULL, SMP_ST_ENC_PENDING},
};
const SmpRow smp_sl_enc_pending_table[] = {
    {SMP_ENC_REQ_EVT, smp_generate_stk, NULL, SMP_ST_ENC_PENDING},
    {SMP_KEY_READY_EVT, smp_send_ltk_reply, NULL, SMP_ST_ENC_PENDING},
    {SMP_ENCRYPTED_EVT, smp_check_auth_req, NULL, SMP_ST_ENC_PENDING},
    {SMP_BOND_REQ_EVT, smp_key_distribution, NULL, SMP_ST_BOND_PENDING},
};
const SmpRow smp_sl_bond_pending_table[] = {
    {SMP_KEY_READY_EVT, smp_send_enc_info, NULL, SMP_ST_BOND_PENDING},
    {SMP_SIGN_INFO_EVT, smp_proc_srk_info, NULL, SMP_ST_BOND_PENDING},
    {SMP_ENCRPTION_INFO_EVT, smp_proc_enc_info, NULL, SMP_ST_BOND_PENDING},
    {SMP_ID_INFO_EVT, smp_proc_id_info, NULL, SMP_ST_BOND_PENDING},
    {SMP_MASTER_ID_EVT, smp_proc_master_id, NULL, SMP_ST_BOND_PENDING},
    {SMP_ID_ADDR_EVT, smp_proc_id_addr, NULL, SMP_ST_BOND_PENDING},
};

const SmpTable smp_state_table[SMP_ST_MAX][2] = {
    {SMP_TBL(smp_ma_idle_table), SMP_TBL(smp_sl_idle_table)},
    {SMP_TBL(smp_ma_wait_app_rsp_table), SMP_TBL(smp_sl_wait_app_rsp_table)},
    {{NULL, 0}, SMP_TBL(smp_sl_sec_request_table)},
    {SMP_TBL(smp_ma_pair_req_rsp_table), SMP_TBL(smp_sl_pair_req_rsp_table)},
    {SMP_TBL(smp_ma_wait_confirm_table), SMP_TBL(smp_sl_wait_confirm_table)},
    {SMP_TBL(smp_ma_confirm_table), SMP_TBL(smp_sl_confirm_table)},
    {SMP_TBL(smp_ma_rand_table), SMP_TBL(smp_sl_rand_table)},
    {SMP_TBL(smp_ma_publ_key_exch_tbl), SMP_TBL(smp_sl_publ_key_exch_tbl)},
    {SMP_TBL(smp_sc_phs1_strt_tbl), SMP_TBL(smp_sc_phs1_strt_tbl)},
    {SMP_TBL(smp_ma_wait_commitm_table), SMP_TBL(smp_sl_wait_commitm_table)},
    {SMP_TBL(smp_wait_nonce_table), SMP_TBL(smp_wait_nonce_table)},
    {SMP_TBL(smp_ma_sc_phs2_strt_tbl), SMP_TBL(smp_sl_sc_phs2_strt_tbl)},
    {SMP_TBL(smp_ma_wait_dhk_chck_tbl), SMP_TBL(smp_sl_wait_dhk_chck_tbl)},
    {SMP_TBL(smp_ma_dhk_chck_tbl), SMP_TBL(smp_sl_dhk_chck_tbl)},
    {SMP_TBL(smp_ma_enc_pending_table), SMP_TBL(smp_sl_enc_pending_table)},
    {SMP_TBL(smp_ma_bond_pending_table), SMP_TBL(smp_sl_bond_pending_table)},
    {SMP_TBL(smp_cr_loc_sc_oob_data), SMP_TBL(smp_cr_loc_sc_oob_data)},
};

const char *const smp_state_name[] = {"SMP_STATE_IDLE",
                                      "SMP_STATE_WAIT_APP_RSP",
                                      "SMP_STATE_SEC_REQ_PENDING",
                                      "SMP_STATE_PAIR_REQ_RSP",
                                      "SMP_STATE_WAIT_CONFIRM",
                                      "SMP_STATE_CONFIRM",
                                      "SMP_STATE_RAND",
                                      "SMP_STATE_PUBLIC_KEY_EXCH",
                                      "SMP_STATE_SC_PHASE1_STARTED",
                                      "SMP_STATE_WAIT_COMMITMENT",
                                      "SMP_STATE_WAIT_NONCE",
                                      "SMP_STATE_SC_PHASE2_STARTED",
                                      "SMP_STATE_WAIT_DHKEY_CHECK",
                                      "SMP_STATE_DHKEY_CHECK",
                                      "SMP_STATE_ENCRYPTION_PENDING",
                                      "SMP_STATE_BOND_PENDING",
                                      "SMP_STATE_CREATE_LOCAL_SEC_CONN_OOB_DATA",
                                      "SMP_ST_MAX"};

const char *const smp_event_name[] = {"PAIRING_REQ_EVT",
                                      "PAIRING_RSP_EVT",
                                      "CONFIRM_EVT",
                                      "RAND_EVT",
                                      "PAIRING_FAILED_EVT",
                                      "ENC_INFO_EVT",
                                      "MASTER_ID_EVT",
                                      "ID_INFO_EVT",
                                      "ID_ADDR_EVT",
                                      "SIGN_INFO_EVT",
                                      "SECURITY_REQ_EVT",
                                      "PAIR_PUBLIC_KEY_EVT",
                                      "PAIR_DHKEY_CHECK_EVT",
                                      "PAIR_KEYPRESS_NOTIFICATION_EVT",
                                      "PAIR_COMMITMENT_EVT",
                                      "KEY_READY_EVT",
                                      "ENCRYPTED_EVT",
                                      "L2CAP_CONN_EVT",
                                      "L2CAP_DISCONN_EVT",
                                      "API_IO_RSP_EVT",
                                      "API_SEC_GRANT_EVT",
                                      "TK_REQ_EVT",
                                      "AUTH_CMPL_EVT",
                                      "ENC_REQ_EVT",
                                      "BOND_REQ_EVT",
                                      "DISCARD_SEC_REQ_EVT",
                                      "PUBLIC_KEY_EXCHANGE_REQ_EVT",
                                      "LOCAL_PUBLIC_KEY_CRTD_EVT",
                                      "BOTH_PUBLIC_KEYS_RCVD_EVT",
                                      "SEC_CONN_DHKEY_COMPLETE_EVT",
                                      "HAVE_LOCAL_NONCE_EVT",
                                      "SEC_CONN_PHASE1_COMPLETE_EVT",
                                      "SEC_CONN_CALC_NC_EVT",
                                      "SEC_CONN_DISPLAY_NC_EVT",
                                      "SEC_CONN_OK_EVT",
                                      "SEC_CONN_2_DHCK_CHECKS_PRESENT_EVT",
                                      "SEC_CONN_KEY_READY_EVT",
                                      "KEYPRESS_NOTIFICATION_EVT",
                                      "SEC_CONN_OOB_DATA_EVT",
                                      "CREATE_LOCAL_SEC_CONN_OOB_DATA_EVT",
                                      "OUT_OF_RANGE_EVT"};

/* The shared rows: every state but idle, local OOB data creation and the master's Security
 * Request state; a received Pairing Failed is ignored once key distribution may have begun
 * (the master's encryption and bonding states, the slave's bonding state). */
const SmpRow *smp_shared_row(tSMP_STATE state, UINT8 role, tSMP_EVENT event) {
  if (state == SMP_ST_IDLE || state == SMP_ST_CR_LOC_SC_OOB_DATA)
    return NULL;
  if (role == SMP_ROLE_MASTER && state == SMP_ST_SEC_REQ_PENDING)
    return NULL;
  switch (event) {
    case SMP_PAIRING_FAILED_EVT:
      if (state == SMP_ST_BOND_PENDING || (role == SMP_ROLE_MASTER && state == SMP_ST_ENC_PENDING))
        return NULL;
      return &smp_all_table[0];
    case SMP_AUTH_CMPL_EVT:
      return &smp_all_table[1];
    case SMP_L2CAP_DISCONN_EVT:
      return &smp_all_table[2];
    default:
      return NULL;
  }
}

const SmpRow *smp_find_row(tSMP_STATE state, UINT8 role, tSMP_EVENT event) {
  const SmpTable &tbl = smp_state_table[state][role];
  for (UINT8 i = 0; i < tbl.n; i++)
    if (tbl.rows[i].event == event)
      return &tbl.rows[i];
  return smp_shared_row(state, role, event);
}

UINT8 smp_role_of(const tSMP_CB *p_cb) {
  return p_cb->role == SMP_ROLE_MASTER ? SMP_ROLE_MASTER : SMP_ROLE_SLAVE;
}

/* Keys arrive in one order: the responder's first, then the initiator's; in each, Encryption
 * Information, Master Identification, Identity Information, Identity Address Information,
 * Signing Information, and only the kinds still expected. A key PDU out of that order is not
 * taken: a Master Identification without its Encryption Information would store whatever LTK
 * the control block holds as the peer's, an Identity Address without its Identity Information
 * the TK as the peer's IRK. */
BOOLEAN smp_key_pdu_in_order(const tSMP_CB *p_cb, tSMP_EVENT event) {
  const BOOLEAN slave = smp_role_of(p_cb) == SMP_ROLE_SLAVE;
  if (slave && p_cb->loc_r_key != 0)
    return FALSE;
  const UINT8 expected = slave ? p_cb->loc_i_key : p_cb->loc_r_key;
  const BOOLEAN enc = (expected & SMP_SEC_KEY_TYPE_ENC) != 0;
  const BOOLEAN id = (expected & SMP_SEC_KEY_TYPE_ID) != 0;
  switch (event) {
    case SMP_ENCRPTION_INFO_EVT:
      return enc && !(p_cb->flags & SMP_PAIR_FLAG_HAVE_ENC_INFO);
    case SMP_MASTER_ID_EVT:
      return enc && (p_cb->flags & SMP_PAIR_FLAG_HAVE_ENC_INFO);
    case SMP_ID_INFO_EVT:
      return !enc && id && !(p_cb->flags & SMP_PAIR_FLAG_HAVE_ID_INFO);
    case SMP_ID_ADDR_EVT:
      return !enc && id && (p_cb->flags & SMP_PAIR_FLAG_HAVE_ID_INFO);
    case SMP_SIGN_INFO_EVT:
      return !enc && !id && (expected & SMP_SEC_KEY_TYPE_CSRK);
    default:
      return TRUE;
  }
}

}  // namespace

/* A PDU is taken only where the state has a row for it and the pairing has reached the point
 * where the PDU belongs. Before the feature exchange is over nothing but its own PDUs count:
 * a confirm or random value computed over an unanswered exchange would pair with a key of
 * nothing. A keypress counts only where both sides agreed keypress notifications (Secure
 * Connections). In legacy pairing the slave keeps a master's early confirm for later, but a
 * random value before the slave's own confirm went out would let the master check its confirm
 * against a TK not yet known (zero), so it ends the pairing. */
UINT8 smp_check_rcvd_pdu(const tSMP_CB *p_cb, tSMP_EVENT event) {
  const UINT8 role = smp_role_of(p_cb);
  const tSMP_STATE state = p_cb->state;
  if (state >= SMP_ST_MAX)
    return SMP_PDU_IGNORED;
  const BOOLEAN exchange = event == SMP_PAIRING_REQ_EVT || event == SMP_PAIRING_RSP_EVT ||
                           event == SMP_PAIRING_FAILED_EVT || event == SMP_SECURITY_REQ_EVT;
  if (!exchange) {
    if (!(p_cb->flags & SMP_PAIR_FLAG_FEATURES_DONE))
      return SMP_PDU_IGNORED;
    if (event == SMP_PAIR_KEYPR_NOTIF_EVT && !p_cb->le_sc_kp_notif_is_used)
      return SMP_PDU_IGNORED;
    if (role == SMP_ROLE_SLAVE && !p_cb->le_sc_mode_is_used) {
      if (event == SMP_CONFIRM_EVT && (p_cb->flags & SMP_PAIR_FLAG_HAVE_PEER_CONFIRM))
        return SMP_PDU_IGNORED;
      if (event == SMP_RAND_EVT && (state == SMP_ST_WAIT_APP_RSP || state == SMP_ST_PAIR_REQ_RSP ||
                                    state == SMP_ST_WAIT_CONFIRM))
        return SMP_PDU_UNEXPECTED;
    }
    if (state == SMP_ST_BOND_PENDING && !smp_key_pdu_in_order(p_cb, event))
      return SMP_PDU_IGNORED;
  }
  return smp_find_row(state, role, event) != NULL ? SMP_PDU_TAKEN : SMP_PDU_IGNORED;
}

void smp_set_state(tSMP_STATE state) {
  if (state < SMP_ST_MAX) {
    SMP_TRACE_DEBUG("State change: %s(%d) ==> %s(%d)", smp_get_state_name(smp_cb.state),
                    smp_cb.state, smp_get_state_name(state), state);
    smp_cb.state = state;
  } else {
    SMP_TRACE_DEBUG("smp_set_state invalid state =%d", state);
  }
}

tSMP_STATE smp_get_state(void) {
  return smp_cb.state;
}

const char *smp_get_state_name(tSMP_STATE state) {
  return smp_state_name[state < SMP_ST_MAX ? state : (UINT8)SMP_ST_MAX];
}

const char *smp_get_event_name(tSMP_EVENT event) {
  if (event == 0 || event > SMP_MAX_EVT)
    return smp_event_name[SMP_MAX_EVT];
  return smp_event_name[event - 1];
}

void smp_sm_event(tSMP_CB *p_cb, tSMP_EVENT event, void *p_data) {
  const tSMP_STATE curr_state = p_cb->state;
  const UINT8 role = smp_role_of(p_cb);
  if (curr_state >= SMP_ST_MAX) {
    SMP_TRACE_DEBUG("Invalid state: %d", curr_state);
    return;
  }
  if (event == 0 || event > SMP_MAX_EVT)
    return;
  SMP_TRACE_EVENT("SMP Role: %s State: [%s (%d)], Event: [%s (%d)]",
                  role == SMP_ROLE_MASTER ? "Master" : "Slave", smp_get_state_name(curr_state),
                  curr_state, smp_get_event_name(event), event);

  const SmpRow *row = smp_find_row(curr_state, role, event);
  if (row == NULL) {
    SMP_TRACE_DEBUG("Ignore event [%s (%d)] in state [%s (%d)]", smp_get_event_name(event), event,
                    smp_get_state_name(curr_state), curr_state);
    return;
  }
  smp_set_state(row->next);
  if (row->act1 != NULL)
    row->act1(p_cb, (tSMP_INT_DATA *)p_data);
  /* When the first action ended the pairing (the machine went idle through a failure), the
   * second would act for a pairing that is over: send a PDU after Pairing Failed, or to a
   * cleared address. */
  if (row->act2 != NULL && !(p_cb->state == SMP_ST_IDLE && row->next != SMP_ST_IDLE))
    row->act2(p_cb, (tSMP_INT_DATA *)p_data);
}

void smp_fail(tSMP_CB *p_cb, UINT8 reason) {
  tSMP_INT_DATA data;
  data.reason = reason;
  smp_sm_event(p_cb, SMP_AUTH_CMPL_EVT, &data);
}
