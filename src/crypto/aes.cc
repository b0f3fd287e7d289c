/* AES (FIPS-197), byte oriented: every output byte of a round comes from one table lookup per
 * input byte. The tables are computed at compile time from the field arithmetic of GF(2^8). */
#include "crypto/aes.h"

#include <array>
#include <string.h>

namespace {

// Encrypts and decrypts 16-byte AES blocks, with round keys either expanded once into a context by
// aes_set_key or stepped on the fly in the caller's o_key. Tables built at compile time feed the
// round helpers, which both kinds of cipher function share. Encryption adds a key, runs full
// rounds and ends with one that mixes no columns; decryption undoes this from the last key back.
// The CBC functions chain the context-based block calls through iv. Apart from the constant
// tables, all state belongs to the caller.
typedef std::array<uint_8t, 256> Table;

/* Multiplication by x modulo the AES polynomial x^8 + x^4 + x^3 + x + 1. */
constexpr uint_8t xtime(uint_8t a) {
  // The cast drops the bit shifted out and 0x1B replaces it: 0x80 becomes 0x1B.
  return (uint_8t)((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
}

// Shift-and-add multiplication in which addition is XOR: 0x57 times 3 is 0x57 ^ 0xAE = 0xF9.
constexpr uint_8t gf_mul(uint_8t a, uint_8t b) {
  uint_8t r = 0;
  while (b) {
    if (b & 1)
      r ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return r;
}

constexpr Table make_sbox() {
  /* Powers of the generator 3 give the inverse of every non-zero element. */
  std::array<uint_8t, 256> exp{}, log{};
  uint_8t x = 1;
  // The powers of 3 run through all 255 non-zero bytes before repeating, so only log[0] is left
  // unset, and zero is handled apart below.
  for (int i = 0; i < 255; i++) {
    exp[i] = x;
    log[x] = (uint_8t)i;
    x = gf_mul(x, 3);
  }
  Table s{};
  for (int i = 0; i < 256; i++) {
    // The inverse of 3^n is 3^(255 - n); the modulo brings i = 1, whose log is 0, back to exp[0].
    // Zero has no inverse and maps to itself.
    uint_8t inv = i ? exp[(255 - log[i]) % 255] : 0;
    uint_8t r = inv;
    // XORs the inverse with its left rotations by 1 to 4 bits. For i = 1 this gives 0x1F, and 0x1F
    // ^ 0x63 = 0x7C.
    for (int k = 1; k < 5; k++)
      r ^= (uint_8t)((inv << k) | (inv >> (8 - k)));
    s[i] = r ^ 0x63;
  }
  return s;
}

constexpr Table sbox = make_sbox();

// The S-box is a permutation, so this fills every entry exactly once.
constexpr Table make_isbox() {
  Table t{};
  for (int i = 0; i < 256; i++)
    t[sbox[i]] = (uint_8t)i;
  return t;
}

// Merges SubBytes with a MixColumns factor, so an encryption round needs no separate
// multiplication.
constexpr Table make_sbox_mul(uint_8t m) {
  Table t{};
  for (int i = 0; i < 256; i++)
    t[i] = gf_mul(sbox[i], m);
  return t;
}

// Multiplies without substituting, because decryption undoes the column mix before it applies the
// inverse S-box.
constexpr Table make_mul(uint_8t m) {
  Table t{};
  for (int i = 0; i < 256; i++)
    t[i] = gf_mul((uint_8t)i, m);
  return t;
}

constexpr Table isbox = make_isbox();
constexpr Table gfm2_sbox = make_sbox_mul(2);
constexpr Table gfm3_sbox = make_sbox_mul(3);
constexpr Table gfmul_9 = make_mul(9);
constexpr Table gfmul_b = make_mul(11);
constexpr Table gfmul_d = make_mul(13);
constexpr Table gfmul_e = make_mul(14);

// Stops the build if the table arithmetic breaks one of these known S-box values.
static_assert(sbox[0x00] == 0x63 && sbox[0x53] == 0xED && sbox[0xFF] == 0x16);

inline void xor_block(uint_8t *d, const uint_8t *s) {
  for (int i = 0; i < N_BLOCK; i++)
    d[i] ^= s[i];
}

inline void copy_and_key(uint_8t *d, const uint_8t *s, const uint_8t *k) {
  for (int i = 0; i < N_BLOCK; i++)
    d[i] = s[i] ^ k[i];
}

/* SubBytes and ShiftRows of the final round. Byte 4c + r of the state is row r, column c;
 * row r moves left by r columns. */
inline void shift_sub_rows(uint_8t st[N_BLOCK]) {
  // The rows move across columns, so writing straight into st would overwrite bytes still to be
  // read.
  uint_8t t[N_BLOCK];
  for (int c = 0; c < 4; c++)
    for (int r = 0; r < 4; r++)
      t[4 * c + r] = sbox[st[4 * ((c + r) & 3) + r]];
  memcpy(st, t, N_BLOCK);
}

/* Inverse ShiftRows and inverse SubBytes. */
inline void inv_shift_sub_rows(uint_8t st[N_BLOCK]) {
  uint_8t t[N_BLOCK];
  for (int c = 0; c < 4; c++)
    for (int r = 0; r < 4; r++)
      t[4 * ((c + r) & 3) + r] = isbox[st[4 * c + r]];
  memcpy(st, t, N_BLOCK);
}

/* SubBytes, ShiftRows and MixColumns of one full round, then the round key. */
inline void mix_sub_columns_key(uint_8t dt[N_BLOCK], const uint_8t st[N_BLOCK],
                                const uint_8t k[N_BLOCK]) {
  for (int c = 0; c < 4; c++) {
    // Reading row r from column c + r performs ShiftRows: column 0 takes bytes 0, 5, 10 and 15. dt
    // must not overlap st, as later columns still read it.
    const uint_8t a0 = st[4 * c], a1 = st[4 * ((c + 1) & 3) + 1], a2 = st[4 * ((c + 2) & 3) + 2],
                  a3 = st[4 * ((c + 3) & 3) + 3];
    dt[4 * c + 0] = gfm2_sbox[a0] ^ gfm3_sbox[a1] ^ sbox[a2] ^ sbox[a3] ^ k[4 * c + 0];
    dt[4 * c + 1] = sbox[a0] ^ gfm2_sbox[a1] ^ gfm3_sbox[a2] ^ sbox[a3] ^ k[4 * c + 1];
    dt[4 * c + 2] = sbox[a0] ^ sbox[a1] ^ gfm2_sbox[a2] ^ gfm3_sbox[a3] ^ k[4 * c + 2];
    dt[4 * c + 3] = gfm3_sbox[a0] ^ sbox[a1] ^ sbox[a2] ^ gfm2_sbox[a3] ^ k[4 * c + 3];
  }
}

// Undoes MixColumns with the factors 14, 11, 13 and 9, then substitutes back and stores each byte
// in its unshifted place: column 0 goes to bytes 0, 5, 10 and 15. The caller must already have
// XORed in the round key, and dt must not overlap st.
inline void inv_mix_sub_columns_to(uint_8t dt[N_BLOCK], const uint_8t st[N_BLOCK]) {
  for (int c = 0; c < 4; c++) {
    const uint_8t a0 = st[4 * c], a1 = st[4 * c + 1], a2 = st[4 * c + 2], a3 = st[4 * c + 3];
    dt[4 * c] = isbox[gfmul_e[a0] ^ gfmul_b[a1] ^ gfmul_d[a2] ^ gfmul_9[a3]];
    dt[4 * ((c + 1) & 3) + 1] = isbox[gfmul_9[a0] ^ gfmul_e[a1] ^ gfmul_b[a2] ^ gfmul_d[a3]];
    dt[4 * ((c + 2) & 3) + 2] = isbox[gfmul_d[a0] ^ gfmul_9[a1] ^ gfmul_e[a2] ^ gfmul_b[a3]];
    dt[4 * ((c + 3) & 3) + 3] = isbox[gfmul_b[a0] ^ gfmul_d[a1] ^ gfmul_9[a2] ^ gfmul_e[a3]];
  }
}

/* The inverse of xtime for the round constants that the schedule uses. */
inline uint_8t inv_xtime(uint_8t a) {
  // A reduced xtime result is odd because 0x1B is, so an odd value gets the polynomial back before
  // halving: 0x1B ^ 0x11B = 0x100, giving 0x80.
  return (uint_8t)((a & 1) ? ((a ^ 0x11B) >> 1) : (a >> 1));
}

// Turns one round key into the next in place. The first word takes the last word rotated by a
// byte, substituted and XORed with *rc; each later word then XORs the new word before it, so the
// loop must ascend.
void update_encrypt_key_128(uint_8t k[N_BLOCK], uint_8t *rc) {
  k[0] ^= sbox[k[13]] ^ *rc;
  k[1] ^= sbox[k[14]];
  k[2] ^= sbox[k[15]];
  k[3] ^= sbox[k[12]];
  *rc = xtime(*rc);
  for (int c = 4; c < 16; c++)
    k[c] ^= k[c - 4];
}

/* Steps the 128-bit schedule back by one round key; *rc is the constant that produced the
 * current key and becomes the one before it. */
void update_decrypt_key_128(uint_8t k[N_BLOCK], uint_8t *rc) {
  // Descends so that k[c - 4] still holds the newer key's byte. The first word comes last because
  // it needs bytes 12 to 15 already restored.
  for (int c = 15; c > 3; c--)
    k[c] ^= k[c - 4];
  k[0] ^= sbox[k[13]] ^ *rc;
  k[1] ^= sbox[k[14]];
  k[2] ^= sbox[k[15]];
  k[3] ^= sbox[k[12]];
  *rc = inv_xtime(*rc);
}

// Runs the steps of update_encrypt_key_256 backwards. Bytes 16 to 19 must be undone while bytes 12
// to 15 are still the newer ones, and bytes 0 to 3 only after bytes 28 to 31 are restored.
void update_decrypt_key_256(uint_8t k[2 * N_BLOCK], uint_8t *rc) {
  for (int c = 31; c > 19; c--)
    k[c] ^= k[c - 4];
  k[16] ^= sbox[k[12]];
  k[17] ^= sbox[k[13]];
  k[18] ^= sbox[k[14]];
  k[19] ^= sbox[k[15]];
  for (int c = 15; c > 3; c--)
    k[c] ^= k[c - 4];
  k[0] ^= sbox[k[29]] ^ *rc;
  k[1] ^= sbox[k[30]];
  k[2] ^= sbox[k[31]];
  k[3] ^= sbox[k[28]];
  *rc = inv_xtime(*rc);
}

}  // namespace

void update_encrypt_key_256(uint_8t k[2 * N_BLOCK], uint_8t *rc) {
  k[0] ^= sbox[k[29]] ^ *rc;
  k[1] ^= sbox[k[30]];
  k[2] ^= sbox[k[31]];
  k[3] ^= sbox[k[28]];
  *rc = xtime(*rc);
  for (int c = 4; c < 16; c++)
    k[c] ^= k[c - 4];
  // The second half starts from the new bytes 12 to 15, substituted but neither rotated nor XORed
  // with a constant.
  k[16] ^= sbox[k[12]];
  k[17] ^= sbox[k[13]];
  k[18] ^= sbox[k[14]];
  k[19] ^= sbox[k[15]];
  for (int c = 20; c < 32; c++)
    k[c] ^= k[c - 4];
}

void inv_mix_sub_columns(uint_8t dt[N_BLOCK]) {
  uint_8t st[N_BLOCK];
  // The inverse round cannot work in place, so it reads from a copy.
  memcpy(st, dt, N_BLOCK);
  inv_mix_sub_columns_to(dt, st);
}

return_type aes_set_key(const unsigned char key[], length_type keylen, aes_context ctx[1]) {
  int nk;
  switch (keylen) {
    case 16:
    case 128:
      nk = 4;
      break;
    case 24:
    case 192:
      nk = 6;
      break;
    // There is no bit-count form here: 256 does not fit the 8-bit length_type and would arrive as
    // 0.
    case 32:
      nk = 8;
      break;
    default:
      ctx->rnd = 0;
      return (return_type)-1;
  }
  uint_8t *w = ctx->ksch;
  memcpy(w, key, 4 * nk);
  // Key words of 4, 6 or 8 give 10, 12 or 14 rounds and 44, 52 or 60 schedule words; 60 words fill
  // ksch exactly.
  const int nr = nk + 6;
  const int words = 4 * (nr + 1);
  uint_8t rc = 1;
  for (int i = nk; i < words; i++) {
    uint_8t t[4] = {w[4 * i - 4], w[4 * i - 3], w[4 * i - 2], w[4 * i - 1]};
    if (i % nk == 0) {
      // Saved because t[0] is overwritten before the rotation needs it for t[3].
      const uint_8t t0 = t[0];
      t[0] = sbox[t[1]] ^ rc;
      t[1] = sbox[t[2]];
      t[2] = sbox[t[3]];
      t[3] = sbox[t0];
      rc = xtime(rc);
    } else if (nk > 6 && i % nk == 4) {
      // Only 32-byte keys have this extra substitution, halfway through each group of eight words.
      for (int b = 0; b < 4; b++)
        t[b] = sbox[t[b]];
    }
    for (int b = 0; b < 4; b++)
      w[4 * i + b] = w[4 * (i - nk) + b] ^ t[b];
  }
  ctx->rnd = (uint_8t)nr;
  return 0;
}

return_type aes_encrypt(const unsigned char in[N_BLOCK], unsigned char out[N_BLOCK],
                        const aes_context ctx[1]) {
  const int nr = ctx->rnd;
  // The round count indexes the schedule, so any other value is refused before a key is read.
  if (nr != 10 && nr != 12 && nr != 14)
    return (return_type)-1;
  uint_8t s1[N_BLOCK], s2[N_BLOCK];
  const uint_8t *k = ctx->ksch;
  copy_and_key(s1, in, k);
  /* Two rounds per pass: s1 -> s2 -> s1. */
  int r = 1;
  // Every round count is even, which leaves an odd number of full rounds: with 10, four passes do
  // rounds 1 to 8 and the loop below does round 9.
  for (; r + 1 < nr; r += 2) {
    mix_sub_columns_key(s2, s1, k + r * N_BLOCK);
    mix_sub_columns_key(s1, s2, k + (r + 1) * N_BLOCK);
  }
  for (; r < nr; r++) {
    mix_sub_columns_key(s2, s1, k + r * N_BLOCK);
    memcpy(s1, s2, N_BLOCK);
  }
  shift_sub_rows(s1);
  copy_and_key(out, s1, k + nr * N_BLOCK);
  return 0;
}

return_type aes_decrypt(const unsigned char in[N_BLOCK], unsigned char out[N_BLOCK],
                        const aes_context ctx[1]) {
  const int nr = ctx->rnd;
  if (nr != 10 && nr != 12 && nr != 14)
    return (return_type)-1;
  uint_8t s1[N_BLOCK], s2[N_BLOCK];
  const uint_8t *k = ctx->ksch;
  copy_and_key(s1, in, k + nr * N_BLOCK);
  inv_shift_sub_rows(s1);
  for (int r = nr - 1; r > 0; r--) {
    // Each pass removes a round key before undoing the mixing, the reverse of the order in
    // mix_sub_columns_key.
    xor_block(s1, k + r * N_BLOCK);
    inv_mix_sub_columns_to(s2, s1);
    memcpy(s1, s2, N_BLOCK);
  }
  copy_and_key(out, s1, k);
  return 0;
}

return_type aes_cbc_encrypt(const unsigned char *in, unsigned char *out, int n_block,
                            unsigned char iv[N_BLOCK], const aes_context ctx[1]) {
  // Refuses before iv is changed.
  if (ctx->rnd == 0)
    return 1;
  for (int b = 0; b < n_block; b++) {
    // iv doubles as the working block and, once encrypted, as the chaining value for the next. in
    // is read before out is written, so both may be the same blocks.
    xor_block(iv, in);
    if (aes_encrypt(iv, iv, ctx) != 0)
      return 1;
    memcpy(out, iv, N_BLOCK);
    in += N_BLOCK;
    out += N_BLOCK;
  }
  return 0;
}

return_type aes_cbc_decrypt(const unsigned char *in, unsigned char *out, int n_block,
                            unsigned char iv[N_BLOCK], const aes_context ctx[1]) {
  if (ctx->rnd == 0)
    return 1;
  for (int b = 0; b < n_block; b++) {
    uint_8t tmp[N_BLOCK];
    memcpy(tmp, in, N_BLOCK); /* in and out may be the same blocks */
    if (aes_decrypt(in, out, ctx) != 0)
      return 1;
    // iv must still hold the previous cipher block here; the saved one replaces it only
    // afterwards.
    xor_block(out, iv);
    memcpy(iv, tmp, N_BLOCK);
    in += N_BLOCK;
    out += N_BLOCK;
  }
  return 0;
}

void aes_encrypt_128(const unsigned char in[N_BLOCK], unsigned char out[N_BLOCK],
                     const unsigned char key[N_BLOCK], unsigned char o_key[N_BLOCK]) {
  uint_8t s1[N_BLOCK], s2[N_BLOCK], rc = 1;
  if (o_key != key)
    memcpy(o_key, key, N_BLOCK);
  copy_and_key(s1, in, o_key);
  for (int r = 1; r < 10; r++) {
    update_encrypt_key_128(o_key, &rc);
    mix_sub_columns_key(s2, s1, o_key);
    memcpy(s1, s2, N_BLOCK);
  }
  shift_sub_rows(s1);
  // The tenth step, leaving the last round key in o_key.
  update_encrypt_key_128(o_key, &rc);
  copy_and_key(out, s1, o_key);
}

void aes_decrypt_128(const unsigned char in[N_BLOCK], unsigned char out[N_BLOCK],
                     const unsigned char key[N_BLOCK], unsigned char o_key[N_BLOCK]) {
  uint_8t s1[N_BLOCK], s2[N_BLOCK], rc = 0x36; /* the constant of the last round key */
  if (o_key != key)
    memcpy(o_key, key, N_BLOCK);
  copy_and_key(s1, in, o_key);
  inv_shift_sub_rows(s1);
  for (int r = 9; r > 0; r--) {
    // o_key holds the key of the round after r, so it steps back before use; the tenth step, after
    // the loop, restores the cipher key.
    update_decrypt_key_128(o_key, &rc);
    xor_block(s1, o_key);
    inv_mix_sub_columns_to(s2, s1);
    memcpy(s1, s2, N_BLOCK);
  }
  update_decrypt_key_128(o_key, &rc);
  copy_and_key(out, s1, o_key);
}

void aes_encrypt_256(const unsigned char in[N_BLOCK], unsigned char out[N_BLOCK],
                     const unsigned char key[2 * N_BLOCK], unsigned char o_key[2 * N_BLOCK]) {
  uint_8t s1[N_BLOCK], s2[N_BLOCK], rc = 1;
  if (o_key != key)
    memcpy(o_key, key, 2 * N_BLOCK);
  copy_and_key(s1, in, o_key);
  for (int r = 1; r < 14; r++) {
    // o_key holds two round keys: odd rounds use the second half, even rounds step the schedule
    // and use the first. Round 1 thus uses key bytes 16 to 31 unchanged.
    if (r & 1) {
      mix_sub_columns_key(s2, s1, o_key + N_BLOCK);
    } else {
      update_encrypt_key_256(o_key, &rc);
      mix_sub_columns_key(s2, s1, o_key);
    }
    memcpy(s1, s2, N_BLOCK);
  }
  shift_sub_rows(s1);
  update_encrypt_key_256(o_key, &rc);
  copy_and_key(out, s1, o_key);
}

void aes_decrypt_256(const unsigned char in[N_BLOCK], unsigned char out[N_BLOCK],
                     const unsigned char key[2 * N_BLOCK], unsigned char o_key[2 * N_BLOCK]) {
  uint_8t s1[N_BLOCK], s2[N_BLOCK], rc = 0x40; /* the constant of the last schedule step */
  if (o_key != key)
    memcpy(o_key, key, 2 * N_BLOCK);
  copy_and_key(s1, in, o_key);
  inv_shift_sub_rows(s1);
  for (int r = 13; r > 0; r--) {
    // Stepping back on odd rounds gives seven steps for rounds 13 to 1. The last restores the
    // cipher key, whose first half is the final XOR, so no step follows the loop.
    if (r & 1) {
      update_decrypt_key_256(o_key, &rc);
      xor_block(s1, o_key + N_BLOCK);
    } else {
      xor_block(s1, o_key);
    }
    inv_mix_sub_columns_to(s2, s1);
    memcpy(s1, s2, N_BLOCK);
  }
  copy_and_key(out, s1, o_key);
}
