/* SMP internals: PDU codes and lengths, the control block, and the cryptographic functions of
 * legacy and Secure Connections pairing. Every 16- and 32-byte value is least significant byte
 * first, as it travels in SMP PDUs; BD_ADDR is most significant byte first. */
#ifndef SMP_INT_H
#define SMP_INT_H

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/smp/smp_api.h"

/* PDU codes; 0x0F is the local name of a Secure Connections commitment (sent as 0x03). */
#define SMP_OPCODE_PAIRING_REQ 0x01
#define SMP_OPCODE_PAIRING_RSP 0x02
#define SMP_OPCODE_CONFIRM 0x03
#define SMP_OPCODE_RAND 0x04
#define SMP_OPCODE_PAIRING_FAILED 0x05
#define SMP_OPCODE_ENCRYPT_INFO 0x06
#define SMP_OPCODE_MASTER_ID 0x07
#define SMP_OPCODE_IDENTITY_INFO 0x08
#define SMP_OPCODE_ID_ADDR 0x09
#define SMP_OPCODE_SIGN_INFO 0x0A
#define SMP_OPCODE_SEC_REQ 0x0B
#define SMP_OPCODE_PAIR_PUBLIC_KEY 0x0C
#define SMP_OPCODE_PAIR_DHKEY_CHECK 0x0D
#define SMP_OPCODE_PAIR_KEYPR_NOTIF 0x0E
#define SMP_OPCODE_PAIR_COMMITM 0x0F
#define SMP_OPCODE_MAX SMP_OPCODE_PAIR_COMMITM

#define SMP_ROLE_MASTER 0
#define SMP_ROLE_SLAVE 1

#define SMP_MAX_PASSKEY 999999

typedef UINT8 tSMP_ASSO_MODEL;

/* The single control block (fields in the documented order). */
typedef struct {
  tSMP_CALLBACK *p_callback;
  TIMER_LIST_ENT rsp_timer_ent;
  UINT8 trace_level;
  BD_ADDR pairing_bda;
  UINT8 state;
  UINT8 failure;
  UINT8 status;
  UINT8 role;
  UINT16 flags;
  UINT8 cb_evt;
  tSMP_SEC_LEVEL sec_level;
  BOOLEAN connect_initialized;
  BT_OCTET16 confirm;
  BT_OCTET16 rconfirm;
  BT_OCTET16 rrand;
  BT_OCTET16 rand;
  BT_OCTET32 private_key;
  BT_OCTET32 dhkey;
  BT_OCTET16 commitm;
  BT_OCTET16 rcommitm;
  BT_OCTET16 loc_random;
  BT_OCTET16 peer_random;
  BT_OCTET16 dhkey_check;
  BT_OCTET16 rdhkey_check;
  tSMP_PUBLIC_KEY loc_publ_key;
  tSMP_PUBLIC_KEY peer_publ_key;
  tSMP_IO_CAP peer_io_caps;
  tSMP_IO_CAP loc_io_caps;
  tSMP_OOB_FLAG peer_oob_flag;
  tSMP_OOB_FLAG loc_oob_flag;
  tSMP_AUTH_REQ peer_auth_req;
  tSMP_AUTH_REQ loc_auth_req;
  BOOLEAN sc_only_mode_required;
  tSMP_ASSO_MODEL assoc_model_selected;
  BOOLEAN le_sc_mode_is_used;
  BOOLEAN le_sc_kp_notif_is_used;
  tSMP_SC_KEY_TYPE loc_keypr_notif;
  tSMP_SC_KEY_TYPE peer_keypr_notif;
  UINT8 round;
  UINT32 num_to_displ;
  BT_OCTET16 mac_key;
  UINT8 peer_enc_size;
  UINT8 loc_enc_size;
  UINT8 peer_i_key;
  UINT8 peer_r_key;
  UINT8 loc_i_key;
  UINT8 loc_r_key;
  BT_OCTET16 tk;
  BT_OCTET16 ltk;
  UINT16 div;
  BT_OCTET16 csrk;
  UINT16 ediv;
  BT_OCTET8 enc_rand;
  UINT8 rand_enc_proc;
  UINT8 addr_type;
  BD_ADDR local_bda;
  BOOLEAN is_pair_cancel;
  BOOLEAN discard_sec_req;
  UINT8 rcvd_cmd_code;
  UINT8 rcvd_cmd_len;
  UINT16 total_tx_unacked;
  BOOLEAN wait_4_auth_cmpl;
} tSMP_CB;

extern tSMP_CB smp_cb;

#define SMP_TRACE_ERROR(...) \
  ZIVO_TRACE(smp_cb.trace_level, TRACE_LAYER_SMP | TRACE_ORG_STACK, TRACE_TYPE_ERROR, __VA_ARGS__)
#define SMP_TRACE_WARNING(...) \
  ZIVO_TRACE(smp_cb.trace_level, TRACE_LAYER_SMP | TRACE_ORG_STACK, TRACE_TYPE_WARNING, __VA_ARGS__)
#define SMP_TRACE_EVENT(...) \
  ZIVO_TRACE(smp_cb.trace_level, TRACE_LAYER_SMP | TRACE_ORG_STACK, TRACE_TYPE_EVENT, __VA_ARGS__)
#define SMP_TRACE_DEBUG(...) \
  ZIVO_TRACE(smp_cb.trace_level, TRACE_LAYER_SMP | TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

/* The response timer: type 50, 30 seconds. */
#define BTU_TTYPE_SMP_PAIRING_CMD 50
#define SMP_WAIT_FOR_RSP_TOUT 30

void smp_rsp_timeout(TIMER_LIST_ENT *p_tle);

/* ---- PDU validity ---- */
/* TRUE when the PDU described by rcvd_cmd_code and rcvd_cmd_len (and, for a Pairing
 * Request/Response, the peer fields already copied) is invalid. */
BOOLEAN smp_find_cmd_inval_params(tSMP_CB *p_cb);
/* The required payload length (opcode included) of a PDU code, 0 for an unknown one. */
UINT8 smp_cmd_size(UINT8 code);

/* The PDU for a code (0x0F: a commitment, sent as a Pairing Confirm) in a new pool buffer at
 * offset 13; NULL for an unknown code or without a buffer. */
BT_HDR *smp_build_cmd(UINT8 code, tSMP_CB *p_cb);

/* ---- Legacy pairing ---- */
/* p1 of c1 from the role, the address types and both sides' pairing fields. */
void smp_gen_p1_4_confirm(tSMP_CB *p_cb, BT_OCTET16 p1, UINT8 peer_addr_type);
/* p2 of c1: the responder's address, the initiator's address, four zero bytes. */
void smp_gen_p2_4_confirm(tSMP_CB *p_cb, BT_OCTET16 p2, const BD_ADDR peer_bda);
/* c1 = e(k, e(k, r ^ p1) ^ p2); FALSE when a cipher step fails. */
BOOLEAN smp_calc_c1(const BT_OCTET16 k, const BT_OCTET16 r, const BT_OCTET16 p1,
                    const BT_OCTET16 p2, BT_OCTET16 c1);
/* s1(k, r1, r2) = e(k, r1[0..7] as high half, r2[0..7] as low half). */
BOOLEAN smp_calc_s1(const BT_OCTET16 k, const BT_OCTET16 r1, const BT_OCTET16 r2, BT_OCTET16 stk);
/* Bytes enc_size to 15 of key become zero (nothing for 16 or more). */
void smp_mask_enc_key(UINT8 loc_enc_size, UINT8 *p_data);
void smp_xor_128(BT_OCTET16 a, const BT_OCTET16 b);
/* The passkey of three random bytes: the low 20 bits, halved while above 999999. */
UINT32 smp_passkey_from_rand(const UINT8 *p_rand);
/* The first four bytes of tk least significant first, from a passkey. */
void smp_convert_string_to_tk(BT_OCTET16 tk, UINT32 passkey);

/* ---- Secure Connections ---- */
BOOLEAN smp_calc_f4(const UINT8 *u, const UINT8 *v, const UINT8 *x, UINT8 z, UINT8 *c);
/* The six-digit value (0 to 999999); 1000000 when the CMAC fails. */
UINT32 smp_calc_g2(const UINT8 *u, const UINT8 *v, const UINT8 *x, const UINT8 *y);
/* a1, a2: 7 bytes (address least significant byte first, then its type). */
BOOLEAN smp_calc_f5(const UINT8 *w, const UINT8 *n1, const UINT8 *n2, const UINT8 *a1,
                    const UINT8 *a2, UINT8 *mac_key, UINT8 *ltk);
/* iocap: 3 bytes (IO capability, OOB flag, auth_req). */
BOOLEAN smp_calc_f6(const UINT8 *w, const UINT8 *n1, const UINT8 *n2, const UINT8 *r,
                    const UINT8 *iocap, const UINT8 *a1, const UINT8 *a2, UINT8 *c);
BOOLEAN smp_calc_h6(const UINT8 *w, const UINT8 *keyid, UINT8 *c);
/* 0x80 | bit `round` of the 20-bit passkey held in random. */
UINT8 smp_calc_ri(const UINT8 *random, UINT8 round);

/* A private key below the curve order and not zero, drawn from the kernel, and its public key.
 * FALSE when no random bytes could be had. */
BOOLEAN smp_create_key_pair(BT_OCTET32 private_key, tSMP_PUBLIC_KEY *p_pub);
/* The private key is not zero and below the curve order. */
BOOLEAN smp_priv_key_valid(const BT_OCTET32 private_key);
/* The public key of a given private key (which must be valid). */
void smp_calc_public_key(const BT_OCTET32 private_key, tSMP_PUBLIC_KEY *p_pub);
/* TRUE when both coordinates are below p and y^2 = x^3 - 3x + b (mod p). */
BOOLEAN smp_check_publ_key_on_curve(const tSMP_PUBLIC_KEY *p_key);
/* A confirm, commitment or random value of the peer's that equals the local one fails the
 * pairing with 0x04 (TRUE): sent back unchanged, it would pass a check that compares the local
 * value with itself (c1 over the master's own random is the master's own confirm), whatever
 * the key. */
BOOLEAN smp_value_reflected(tSMP_CB *p_cb, const UINT8 *p_peer, const UINT8 *p_own);
/* The peer's public key is on the curve and is not the local key reflected back. */
BOOLEAN smp_check_peer_publ_key(tSMP_CB *p_cb);
/* The x coordinate of private_key * peer. */
void smp_calc_dhkey(const BT_OCTET32 private_key, const tSMP_PUBLIC_KEY *p_peer, BT_OCTET32 dhkey);

/* ---- State machine ---- */
enum {
  SMP_ST_IDLE,
  SMP_ST_WAIT_APP_RSP,
  SMP_ST_SEC_REQ_PENDING,
  SMP_ST_PAIR_REQ_RSP,
  SMP_ST_WAIT_CONFIRM,
  SMP_ST_CONFIRM,
  SMP_ST_RAND,
  SMP_ST_PUBL_KEY_EXCH,
  SMP_ST_SC_PHS1_STRT,
  SMP_ST_WAIT_COMMITM,
  SMP_ST_WAIT_NONCE,
  SMP_ST_SC_PHS2_STRT,
  SMP_ST_WAIT_DHK_CHCK,
  SMP_ST_DHK_CHCK,
  SMP_ST_ENC_PENDING,
  SMP_ST_BOND_PENDING,
  SMP_ST_CR_LOC_SC_OOB_DATA,
  SMP_ST_MAX
};
typedef UINT8 tSMP_STATE;

/* Events 1 to 15 are received PDUs by opcode (15: a commitment). */
enum {
  SMP_PAIRING_REQ_EVT = 1,
  SMP_PAIRING_RSP_EVT,
  SMP_CONFIRM_EVT,
  SMP_RAND_EVT,
  SMP_PAIRING_FAILED_EVT,
  SMP_ENCRPTION_INFO_EVT,
  SMP_MASTER_ID_EVT,
  SMP_ID_INFO_EVT,
  SMP_ID_ADDR_EVT,
  SMP_SIGN_INFO_EVT,
  SMP_SECURITY_REQ_EVT,
  SMP_PAIR_PUBLIC_KEY_EVT,
  SMP_PAIR_DHKEY_CHCK_EVT,
  SMP_PAIR_KEYPR_NOTIF_EVT,
  SMP_PAIR_COMMITM_EVT,
  SMP_KEY_READY_EVT,
  SMP_ENCRYPTED_EVT,
  SMP_L2CAP_CONN_EVT,
  SMP_L2CAP_DISCONN_EVT,
  SMP_IO_RSP_EVT,
  SMP_API_SEC_GRANT_EVT,
  SMP_TK_REQ_EVT,
  SMP_AUTH_CMPL_EVT,
  SMP_ENC_REQ_EVT,
  SMP_BOND_REQ_EVT,
  SMP_DISCARD_SEC_REQ_EVT,
  SMP_PUBL_KEY_EXCH_REQ_EVT,
  SMP_LOC_PUBL_KEY_CRTD_EVT,
  SMP_BOTH_PUBL_KEYS_RCVD_EVT,
  SMP_SC_DHKEY_CMPLT_EVT,
  SMP_HAVE_LOC_NONCE_EVT,
  SMP_SC_PHASE1_CMPLT_EVT,
  SMP_SC_CALC_NC_EVT,
  SMP_SC_DSPL_NC_EVT,
  SMP_SC_NC_OK_EVT,
  SMP_SC_2_DHCK_CHKS_PRES_EVT,
  SMP_SC_KEY_READY_EVT,
  SMP_KEYPR_NOTIF_EVT,
  SMP_SC_OOB_DATA_EVT,
  SMP_CR_LOC_SC_OOB_DATA_EVT,
  SMP_MAX_EVT = SMP_CR_LOC_SC_OOB_DATA_EVT
};
typedef UINT8 tSMP_EVENT;

/* Association models. */
#define SMP_MODEL_ENCRYPTION_ONLY 0
#define SMP_MODEL_PASSKEY 1
#define SMP_MODEL_OOB 2
#define SMP_MODEL_KEY_NOTIF 3
#define SMP_MODEL_SEC_CONN_JUSTWORKS 4
#define SMP_MODEL_SEC_CONN_NUM_COMP 5
#define SMP_MODEL_SEC_CONN_PASSKEY_ENT 6
#define SMP_MODEL_SEC_CONN_PASSKEY_DISP 7
#define SMP_MODEL_SEC_CONN_OOB 8
#define SMP_MODEL_OUT_OF_RANGE 9

/* Key types carried by KEY_READY_EVT. */
#define SMP_KEY_TYPE_TK 0
#define SMP_KEY_TYPE_CFM 1
#define SMP_KEY_TYPE_CMP 2
#define SMP_KEY_TYPE_PEER_DHK_CHCK 3
#define SMP_KEY_TYPE_STK 4
#define SMP_KEY_TYPE_LTK 5
typedef struct {
  UINT8 key_type;
  UINT8 *p_data;
} tSMP_KEY;

/* The data travelling with a state-machine event. */
typedef union {
  UINT8 *p_data;
  tSMP_KEY key;
  UINT8 reason;
  UINT32 passkey;
  BOOLEAN enabled;
} tSMP_INT_DATA;

/* Pending random-number or cipher step. */
#define SMP_GEN_COMPARE 1
#define SMP_GEN_CONFIRM 2
#define SMP_GEN_DIV_LTK 3
#define SMP_GEN_DIV_CSRK 4
#define SMP_GEN_RAND_V 5
#define SMP_GEN_TK 6
#define SMP_GEN_SRAND_MRAND 7
#define SMP_GEN_SRAND_MRAND_CONT 8
#define SMP_GEN_PRIV_KEY_0_7 9
#define SMP_GEN_PRIV_KEY_8_15 10
#define SMP_GEN_PRIV_KEY_16_23 11
#define SMP_GEN_PRIV_KEY_24_31 12
#define SMP_GEN_NONCE_0_7 13
#define SMP_GEN_NONCE_8_15 14

/* Progress bits in flags. */
#define SMP_PAIR_FLAGS_WE_STARTED_DD 0x0001
#define SMP_PAIR_FLAG_ENC_AFTER_PAIR 0x0010
#define SMP_PAIR_FLAG_HAVE_PEER_DHK_CHK 0x0020
#define SMP_PAIR_FLAG_HAVE_PEER_PUBL_KEY 0x0040
#define SMP_PAIR_FLAG_HAVE_PEER_COMM 0x0080
#define SMP_PAIR_FLAG_HAVE_LOCAL_PUBL_KEY 0x0100
#define SMP_PAIR_FLAG_HAVE_PEER_CONFIRM 0x0008
/* A key of this pairing has been handed to the device manager. */
#define SMP_PAIR_FLAG_KEYS_SAVED 0x0200
/* The feature exchange is over: the slave's Pairing Response went out, or the master took the
 * peer's. Until then only the feature exchange's own PDUs are taken. */
#define SMP_PAIR_FLAG_FEATURES_DONE 0x0400
/* The peer's Encryption Information and Identity Information have arrived (their second PDUs,
 * Master Identification and Identity Address Information, are taken only after them). */
#define SMP_PAIR_FLAG_HAVE_ENC_INFO 0x0800
#define SMP_PAIR_FLAG_HAVE_ID_INFO 0x1000

/* The device manager's security mode that asks for Secure Connections only. */
#define SMP_SEC_MODE_SC_ONLY 6

#define SMP_PASSKEY_ROUNDS 20

typedef void (*tSMP_ACT)(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);

void smp_sm_event(tSMP_CB *p_cb, tSMP_EVENT event, void *p_data);
/* What becomes of a PDU (event 1 to 15) received from the pairing peer in the current state. */
#define SMP_PDU_TAKEN 0
#define SMP_PDU_IGNORED 1
#define SMP_PDU_UNEXPECTED 2 /* ends the pairing */
UINT8 smp_check_rcvd_pdu(const tSMP_CB *p_cb, tSMP_EVENT event);
void smp_set_state(tSMP_STATE state);
tSMP_STATE smp_get_state(void);
const char *smp_get_state_name(tSMP_STATE state);
const char *smp_get_event_name(tSMP_EVENT event);
/* Raises AUTH_CMPL_EVT with a reason. */
void smp_fail(tSMP_CB *p_cb, UINT8 reason);

/* ---- The fixed channel ---- */
void smp_l2cap_if_init(void);
BOOLEAN smp_send_cmd(UINT8 cmd_code, tSMP_CB *p_cb);
/* Sends a PDU; one to the pairing peer counts in total_tx_unacked until it is reported sent. */
BOOLEAN smp_send_msg_to_L2CAP(BD_ADDR rem_bda, BT_HDR *p_toL2CAP);
void smp_reject_unexp_pair_cmd(BD_ADDR bd_addr);
void smp_data_ind(BD_ADDR bd_addr, BT_HDR *p_buf);
/* A pairing has ended and its completion waits for its last PDUs to be reported sent: the
 * block is not yet cleared, so nothing new may start on it. */
BOOLEAN smp_cmpl_pending(const tSMP_CB *p_cb);
void smp_connect_cback(BD_ADDR bd_addr, BOOLEAN connected, UINT16 reason, tBT_TRANSPORT transport);
/* PDUs to bd_addr left L2CAP's queue: only the pairing peer's count (total_tx_unacked). */
void smp_tx_complete_cback(BD_ADDR bd_addr, UINT16 cid, UINT16 num_pkt);
void smp_restart_rsp_timer(tSMP_CB *p_cb);

/* ---- Random numbers and legacy keys ---- */
/* Issues an LE Rand for a step of the random chain; FALSE (pairing failed with 0x08) when it
 * cannot be issued. */
BOOLEAN smp_issue_rand(tSMP_CB *p_cb, UINT8 step);
void smp_rand_back(tBTM_RAND_ENC *p_rand);
void smp_generate_passkey(tSMP_CB *p_cb);
void smp_calculate_comfirm(tSMP_CB *p_cb, const BT_OCTET16 rand);
void smp_generate_ltk(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_generate_csrk(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_send_csrk_info(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_start_gener_nonce(tSMP_CB *p_cb);
tSMP_ASSO_MODEL smp_select_assoc_model(tSMP_CB *p_cb);
void smp_key_distribution(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_proc_pairing_cmpl(tSMP_CB *p_cb);
void smp_cb_cleanup(tSMP_CB *p_cb);
void smp_proc_sc_ltk(tSMP_CB *p_cb);
/* The 7-byte address (least significant byte first, then the type) of each side; FALSE when
 * the peer's connection address cannot be read. */
void smp_collect_loc_le_addr(tSMP_CB *p_cb, UINT8 *p_addr);
BOOLEAN smp_collect_peer_le_addr(tSMP_CB *p_cb, UINT8 *p_addr);

/* State-machine actions. */
void smp_proc_sec_req(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_send_pair_req(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_send_pair_rsp(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_send_confirm(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_send_pair_fail(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_send_rand(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_send_enc_info(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_send_id_info(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_send_ltk_reply(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_proc_pair_cmd(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_proc_pair_fail(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_proc_confirm(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_proc_rand(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_proc_enc_info(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_proc_master_id(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_proc_id_info(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_proc_id_addr(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_proc_srk_info(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_proc_sec_grant(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_proc_sl_key(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_proc_compare(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_proc_io_rsp(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_generate_compare(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_generate_confirm(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_generate_stk(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_start_enc(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_pairing_cmpl(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_decide_asso_model(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_send_app_cback(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_check_auth_req(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_pair_terminate(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_enc_cmpl(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_proc_discard(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_create_priv_key(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_use_oob_priv_key(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_send_pair_publ_key(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_proc_pair_publ_key(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_have_both_publ_keys(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_start_sc_phase1(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_proc_loc_nonce(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_send_commitm(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_proc_commitm(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_proc_peer_nonce(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_calc_loc_dhkey_chck(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_send_dhkey_chck(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_proc_dhkey_chck(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_calc_peer_dhkey_chck(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_match_dhkey_chcks(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_calc_num_to_disp_nc(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_move_to_phase2(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_2_dhkey_chks_pres(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_wait_both_publ_keys(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_start_passk_verif(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_send_keypr_notif(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_proc_keypr_notif(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_proc_sc_oob_data(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_set_loc_oob_keys(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_set_loc_oob_rand_comm(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_idle_terminate(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);
void smp_fast_conn_param(tSMP_CB *p_cb, tSMP_INT_DATA *p_data);

#endif /* SMP_INT_H */
