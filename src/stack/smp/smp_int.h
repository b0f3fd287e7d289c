/* SMP internals: PDU codes and lengths, the control block, and the cryptographic functions of
 * legacy and Secure Connections pairing. Every 16- and 32-byte value is least significant byte
 * first, as it travels in SMP PDUs; BD_ADDR is most significant byte first. */
#ifndef SMP_INT_H
#define SMP_INT_H

#include "gki/gki.h"
#include "include/bt_trace.h"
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
/* The public key of a given private key (which must be valid). */
void smp_calc_public_key(const BT_OCTET32 private_key, tSMP_PUBLIC_KEY *p_pub);
/* TRUE when both coordinates are below p and y^2 = x^3 - 3x + b (mod p). */
BOOLEAN smp_check_publ_key_on_curve(const tSMP_PUBLIC_KEY *p_key);
/* The peer's public key is on the curve and is not the local key reflected back. */
BOOLEAN smp_check_peer_publ_key(tSMP_CB *p_cb);
/* The x coordinate of private_key * peer. */
void smp_calc_dhkey(const BT_OCTET32 private_key, const tSMP_PUBLIC_KEY *p_peer, BT_OCTET32 dhkey);

#endif /* SMP_INT_H */
