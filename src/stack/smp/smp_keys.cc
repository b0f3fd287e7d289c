/* The cryptographic functions of LE pairing: c1 and s1 of legacy pairing on AES-128, f4, f5,
 * f6, g2 and h6 of Secure Connections on AES-CMAC, and the P-256 key pair, public-key check and
 * Diffie-Hellman key. Operands are least significant byte first; each CMAC message is laid out
 * from its least significant end, so its fields appear in reverse of the textbook order. */
#include <string.h>
#include <sys/random.h>

#include "crypto/p_256_ecc_pp.h"
#include "stack/smp/smp_int.h"

namespace {

/* The order n of the P-256 base point, least significant word first. */
const DWORD kCurveOrder[KEY_LENGTH_DWORDS_P256] = {0xFC632551, 0xF3B9CAC2, 0xA7179E84, 0xBCE6FAAD,
                                                   0xFFFFFFFF, 0xFFFFFFFF, 0x00000000, 0xFFFFFFFF};

/* The key of f5's first step, least significant byte first. */
const UINT8 kF5Salt[BT_OCTET16_LEN] = {0xBE, 0x83, 0x60, 0x5A, 0xDB, 0x0B, 0x37, 0x60,
                                       0x38, 0xA5, 0xF5, 0xAA, 0x91, 0x83, 0x88, 0x6C};

/* f5's keyID "btle", least significant byte first. */
const UINT8 kF5KeyId[4] = {0x65, 0x6C, 0x74, 0x62};

BOOLEAN smp_aes(const BT_OCTET16 k, const BT_OCTET16 in, BT_OCTET16 out) {
  tSMP_ENC enc;
  BT_OCTET16 key, pt;
  memcpy(key, k, BT_OCTET16_LEN);
  memcpy(pt, in, BT_OCTET16_LEN);
  BOOLEAN ok = SMP_Encrypt(key, BT_OCTET16_LEN, pt, BT_OCTET16_LEN, &enc);
  if (ok)
    memcpy(out, enc.param_buf, BT_OCTET16_LEN);
  memset(&enc, 0, sizeof(enc));
  memset(key, 0, sizeof(key));
  memset(pt, 0, sizeof(pt));
  return ok;
}

BOOLEAN smp_cmac(const UINT8 *key, UINT8 *msg, UINT16 len, UINT8 *out) {
  BT_OCTET16 k;
  memcpy(k, key, BT_OCTET16_LEN);
  BOOLEAN ok = AES_CMAC(k, msg, len, BT_OCTET16_LEN, out);
  memset(k, 0, sizeof(k));
  return ok;
}

void copy_to_words(DWORD *w, const UINT8 *p) {
  memcpy(w, p, BT_OCTET32_LEN);
}

}  // namespace

void smp_xor_128(BT_OCTET16 a, const BT_OCTET16 b) {
  for (int i = 0; i < BT_OCTET16_LEN; i++)
    a[i] ^= b[i];
}

void smp_mask_enc_key(UINT8 loc_enc_size, UINT8 *p_data) {
  if (loc_enc_size < BT_OCTET16_LEN)
    memset(p_data + loc_enc_size, 0, BT_OCTET16_LEN - loc_enc_size);
}

UINT32 smp_passkey_from_rand(const UINT8 *p_rand) {
  UINT32 passkey = ((UINT32)p_rand[0] | (UINT32)p_rand[1] << 8 | (UINT32)p_rand[2] << 16) & 0xFFFFF;
  if (passkey > SMP_MAX_PASSKEY)
    passkey >>= 1;
  return passkey;
}

void smp_convert_string_to_tk(BT_OCTET16 tk, UINT32 passkey) {
  for (int i = 0; i < 4; i++)
    tk[i] = (UINT8)(passkey >> (8 * i));
}

/* p1 = iat, rat, the Pairing Request (opcode first), the Pairing Response. The initiator's
 * fields are the local ones for the master and the peer's for the slave. */
void smp_gen_p1_4_confirm(tSMP_CB *p_cb, BT_OCTET16 p1, UINT8 peer_addr_type) {
  UINT8 loc[7] = {0,
                  p_cb->loc_io_caps,
                  p_cb->loc_oob_flag,
                  p_cb->loc_auth_req,
                  p_cb->loc_enc_size,
                  p_cb->loc_i_key,
                  p_cb->loc_r_key};
  UINT8 peer[7] = {0,
                   p_cb->peer_io_caps,
                   p_cb->peer_oob_flag,
                   p_cb->peer_auth_req,
                   p_cb->peer_enc_size,
                   p_cb->peer_i_key,
                   p_cb->peer_r_key};
  const BOOLEAN master = p_cb->role == SMP_ROLE_MASTER;
  p1[0] = master ? p_cb->addr_type : peer_addr_type;
  p1[1] = master ? peer_addr_type : p_cb->addr_type;
  UINT8 *preq = master ? loc : peer, *pres = master ? peer : loc;
  preq[0] = SMP_OPCODE_PAIRING_REQ;
  pres[0] = SMP_OPCODE_PAIRING_RSP;
  memcpy(p1 + 2, preq, 7);
  memcpy(p1 + 9, pres, 7);
}

/* p2 = ra, ia (each least significant byte first), then four zero bytes. */
void smp_gen_p2_4_confirm(tSMP_CB *p_cb, BT_OCTET16 p2, const BD_ADDR peer_bda) {
  const BOOLEAN master = p_cb->role == SMP_ROLE_MASTER;
  const UINT8 *ia = master ? p_cb->local_bda : peer_bda;
  const UINT8 *ra = master ? peer_bda : p_cb->local_bda;
  memset(p2, 0, BT_OCTET16_LEN);
  for (int i = 0; i < BD_ADDR_LEN; i++) {
    p2[i] = ra[BD_ADDR_LEN - 1 - i];
    p2[BD_ADDR_LEN + i] = ia[BD_ADDR_LEN - 1 - i];
  }
}

BOOLEAN smp_calc_c1(const BT_OCTET16 k, const BT_OCTET16 r, const BT_OCTET16 p1,
                    const BT_OCTET16 p2, BT_OCTET16 c1) {
  BT_OCTET16 t;
  memcpy(t, r, BT_OCTET16_LEN);
  smp_xor_128(t, p1);
  BOOLEAN ok = smp_aes(k, t, t);
  if (ok) {
    smp_xor_128(t, p2);
    ok = smp_aes(k, t, c1);
  }
  memset(t, 0, sizeof(t));
  return ok;
}

BOOLEAN smp_calc_s1(const BT_OCTET16 k, const BT_OCTET16 r1, const BT_OCTET16 r2, BT_OCTET16 stk) {
  BT_OCTET16 r;
  memcpy(r, r2, 8);
  memcpy(r + 8, r1, 8);
  BOOLEAN ok = smp_aes(k, r, stk);
  memset(r, 0, sizeof(r));
  return ok;
}

/* f4(U, V, X, Z): CMAC under X over Z, V, U. */
BOOLEAN smp_calc_f4(const UINT8 *u, const UINT8 *v, const UINT8 *x, UINT8 z, UINT8 *c) {
  UINT8 msg[1 + 2 * BT_OCTET32_LEN];
  msg[0] = z;
  memcpy(msg + 1, v, BT_OCTET32_LEN);
  memcpy(msg + 1 + BT_OCTET32_LEN, u, BT_OCTET32_LEN);
  return smp_cmac(x, msg, sizeof(msg), c);
}

/* g2(U, V, X, Y): CMAC under X over Y, V, U; the low 32 bits modulo 10^6. */
UINT32 smp_calc_g2(const UINT8 *u, const UINT8 *v, const UINT8 *x, const UINT8 *y) {
  UINT8 msg[BT_OCTET16_LEN + 2 * BT_OCTET32_LEN];
  memcpy(msg, y, BT_OCTET16_LEN);
  memcpy(msg + BT_OCTET16_LEN, v, BT_OCTET32_LEN);
  memcpy(msg + BT_OCTET16_LEN + BT_OCTET32_LEN, u, BT_OCTET32_LEN);
  UINT8 out[BT_OCTET16_LEN];
  if (!smp_cmac(x, msg, sizeof(msg), out))
    return SMP_MAX_PASSKEY + 1;
  UINT32 v32 = (UINT32)out[0] | (UINT32)out[1] << 8 | (UINT32)out[2] << 16 | (UINT32)out[3] << 24;
  return v32 % (SMP_MAX_PASSKEY + 1);
}

/* f5: T = CMAC(SALT, W); MacKey and LTK = CMAC(T, Length, A2, A1, N2, N1, keyID, Counter)
 * with the counter 0 and 1. */
BOOLEAN smp_calc_f5(const UINT8 *w, const UINT8 *n1, const UINT8 *n2, const UINT8 *a1,
                    const UINT8 *a2, UINT8 *mac_key, UINT8 *ltk) {
  UINT8 t[BT_OCTET16_LEN];
  UINT8 dh[BT_OCTET32_LEN];
  memcpy(dh, w, BT_OCTET32_LEN);
  BOOLEAN ok = smp_cmac(kF5Salt, dh, BT_OCTET32_LEN, t);
  memset(dh, 0, sizeof(dh));
  UINT8 msg[2 + 7 + 7 + 16 + 16 + 4 + 1];
  UINT8 *p = msg;
  *p++ = 0x00; /* Length 256, least significant byte first */
  *p++ = 0x01;
  memcpy(p, a2, 7), p += 7;
  memcpy(p, a1, 7), p += 7;
  memcpy(p, n2, 16), p += 16;
  memcpy(p, n1, 16), p += 16;
  memcpy(p, kF5KeyId, 4), p += 4;
  for (UINT8 counter = 0; ok && counter < 2; counter++) {
    *p = counter;
    ok = smp_cmac(t, msg, sizeof(msg), counter == 0 ? mac_key : ltk);
  }
  memset(t, 0, sizeof(t));
  return ok;
}

/* f6: CMAC under W over A2, A1, IOcap, R, N2, N1. */
BOOLEAN smp_calc_f6(const UINT8 *w, const UINT8 *n1, const UINT8 *n2, const UINT8 *r,
                    const UINT8 *iocap, const UINT8 *a1, const UINT8 *a2, UINT8 *c) {
  UINT8 msg[7 + 7 + 3 + 16 + 16 + 16];
  UINT8 *p = msg;
  memcpy(p, a2, 7), p += 7;
  memcpy(p, a1, 7), p += 7;
  memcpy(p, iocap, 3), p += 3;
  memcpy(p, r, 16), p += 16;
  memcpy(p, n2, 16), p += 16;
  memcpy(p, n1, 16);
  return smp_cmac(w, msg, sizeof(msg), c);
}

BOOLEAN smp_calc_h6(const UINT8 *w, const UINT8 *keyid, UINT8 *c) {
  UINT8 msg[4];
  memcpy(msg, keyid, 4);
  return smp_cmac(w, msg, sizeof(msg), c);
}

UINT8 smp_calc_ri(const UINT8 *random, UINT8 round) {
  return (UINT8)(0x80 | ((random[round / 8] >> (round % 8)) & 0x01));
}

void smp_calc_public_key(const BT_OCTET32 private_key, tSMP_PUBLIC_KEY *p_pub) {
  Point q;
  DWORD k[KEY_LENGTH_DWORDS_P256];
  copy_to_words(k, private_key);
  ECC_PM_B_NAF(&q, &curve_p256.G, k, KEY_LENGTH_DWORDS_P256);
  memcpy(p_pub->x, q.x, BT_OCTET32_LEN);
  memcpy(p_pub->y, q.y, BT_OCTET32_LEN);
  memset(k, 0, sizeof(k));
  memset(&q, 0, sizeof(q));
}

BOOLEAN smp_priv_key_valid(const BT_OCTET32 private_key) {
  DWORD k[KEY_LENGTH_DWORDS_P256];
  copy_to_words(k, private_key);
  const BOOLEAN ok =
      !MP_isZero(k, KEY_LENGTH_DWORDS_P256) && MP_CMP(k, kCurveOrder, KEY_LENGTH_DWORDS_P256) < 0;
  memset(k, 0, sizeof(k));
  return ok;
}

BOOLEAN smp_create_key_pair(BT_OCTET32 private_key, tSMP_PUBLIC_KEY *p_pub) {
  /* Draw again while the value is zero or not below the order: such a value is no key. */
  for (int tries = 0; tries < 64; tries++) {
    size_t got = 0;
    while (got < BT_OCTET32_LEN) {
      ssize_t n = getrandom(private_key + got, BT_OCTET32_LEN - got, 0);
      if (n <= 0)
        break;
      got += (size_t)n;
    }
    if (got < BT_OCTET32_LEN)
      break;
    if (smp_priv_key_valid(private_key)) {
      smp_calc_public_key(private_key, p_pub);
      return TRUE;
    }
  }
  memset(private_key, 0, BT_OCTET32_LEN);
  return FALSE;
}

BOOLEAN smp_check_publ_key_on_curve(const tSMP_PUBLIC_KEY *p_key) {
  DWORD x[KEY_LENGTH_DWORDS_P256], y[KEY_LENGTH_DWORDS_P256];
  copy_to_words(x, p_key->x);
  copy_to_words(y, p_key->y);
  const UINT32 len = KEY_LENGTH_DWORDS_P256;
  if (MP_CMP(x, curve_p256.p, len) >= 0 || MP_CMP(y, curve_p256.p, len) >= 0)
    return FALSE;
  DWORD y2[KEY_LENGTH_DWORDS_P256], x2[KEY_LENGTH_DWORDS_P256], x3[KEY_LENGTH_DWORDS_P256];
  DWORD three_x[KEY_LENGTH_DWORDS_P256], rhs[KEY_LENGTH_DWORDS_P256];
  MP_MersennsSquaMod(y2, y, len);
  MP_MersennsSquaMod(x2, x, len);
  MP_MersennsMultMod(x3, x2, x, len);
  MP_AddMod(three_x, x, x, len);
  MP_AddMod(three_x, three_x, x, len);
  MP_SubMod(rhs, x3, three_x, len);
  MP_AddMod(rhs, rhs, curve_p256.b, len);
  return MP_CMP(y2, rhs, len) == 0;
}

void smp_calc_dhkey(const BT_OCTET32 private_key, const tSMP_PUBLIC_KEY *p_peer, BT_OCTET32 dhkey) {
  Point peer, q;
  DWORD k[KEY_LENGTH_DWORDS_P256];
  InitPoint(&peer);
  copy_to_words(peer.x, p_peer->x);
  copy_to_words(peer.y, p_peer->y);
  copy_to_words(k, private_key);
  ECC_PM_B_NAF(&q, &peer, k, KEY_LENGTH_DWORDS_P256);
  memcpy(dhkey, q.x, BT_OCTET32_LEN);
  memset(k, 0, sizeof(k));
  memset(&q, 0, sizeof(q));
}
