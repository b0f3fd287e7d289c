/* Multi-precision integers and the field arithmetic modulo the P-256 prime
 * p = 2^256 - 2^224 + 2^192 + 2^96 - 1, with the fast reduction of FIPS 186-4 (D.2.3) and an
 * inversion by shifts and subtractions. */
#include "crypto/p_256_multprecision.h"

#include <string.h>

static const DWORD modp[KEY_LENGTH_DWORDS_P256] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000000,
                                                   0x00000000, 0x00000000, 0x00000001, 0xFFFFFFFF};

/* Fixed-length forms of the word operations for the field arithmetic: with the length known,
 * the compiler unrolls them. */
static inline DWORD p256_add8(DWORD *c, const DWORD *a, const DWORD *b) {
  UINT64 carry = 0;
#pragma GCC unroll 8
  for (int i = 0; i < KEY_LENGTH_DWORDS_P256; i++) {
    carry += (UINT64)a[i] + b[i];
    c[i] = (DWORD)carry;
    carry >>= 32;
  }
  return (DWORD)carry;
}

static inline DWORD p256_sub8(DWORD *c, const DWORD *a, const DWORD *b) {
  DWORD borrow = 0;
#pragma GCC unroll 8
  for (int i = 0; i < KEY_LENGTH_DWORDS_P256; i++) {
    const UINT64 d = (UINT64)a[i] - b[i] - borrow;
    c[i] = (DWORD)d;
    borrow = (DWORD)(d >> 63);
  }
  return borrow;
}

/* TRUE when a >= p. */
static inline BOOLEAN p256_ge_p(const DWORD *a) {
  DWORD t[KEY_LENGTH_DWORDS_P256];
  return p256_sub8(t, a, modp) == 0;
}

void MP_Init(DWORD *c, UINT32 keyLength) {
  for (UINT32 i = 0; i < keyLength; i++)
    c[i] = 0;
}

void MP_Copy(DWORD *c, const DWORD *a, UINT32 keyLength) {
  for (UINT32 i = 0; i < keyLength; i++)
    c[i] = a[i];
}

int MP_CMP(const DWORD *a, const DWORD *b, UINT32 keyLength) {
  for (UINT32 i = keyLength; i-- > 0;) {
    if (a[i] > b[i])
      return 1;
    if (a[i] < b[i])
      return -1;
  }
  return 0;
}

int MP_isZero(const DWORD *a, UINT32 keyLength) {
  for (UINT32 i = 0; i < keyLength; i++)
    if (a[i])
      return 0;
  return 1;
}

UINT32 MP_DWORDBits(DWORD a) {
  UINT32 i = 0;
  while (a) {
    a >>= 1;
    i++;
  }
  return i;
}

UINT32 MP_MostSignDWORDs(const DWORD *a, UINT32 keyLength) {
  for (UINT32 i = keyLength; i > 0; i--)
    if (a[i - 1])
      return i;
  return 0;
}

UINT32 MP_MostSignBits(const DWORD *a, UINT32 keyLength) {
  const UINT32 words = MP_MostSignDWORDs(a, keyLength);
  if (words == 0)
    return 0;
  return (words - 1) * DWORD_BITS + MP_DWORDBits(a[words - 1]);
}

DWORD MP_Add(DWORD *c, const DWORD *a, const DWORD *b, UINT32 keyLength) {
  UINT64 carry = 0;
  for (UINT32 i = 0; i < keyLength; i++) {
    carry += (UINT64)a[i] + b[i];
    c[i] = (DWORD)carry;
    carry >>= 32;
  }
  return (DWORD)carry;
}

DWORD MP_Sub(DWORD *c, const DWORD *a, const DWORD *b, UINT32 keyLength) {
  DWORD borrow = 0;
  for (UINT32 i = 0; i < keyLength; i++) {
    const UINT64 d = (UINT64)a[i] - b[i] - borrow;
    c[i] = (DWORD)d;
    borrow = (DWORD)(d >> 63);
  }
  return borrow;
}

DWORD MP_LShift(DWORD *c, const DWORD *a, UINT32 keyLength) {
  DWORD carry = 0;
  for (UINT32 i = 0; i < keyLength; i++) {
    const DWORD w = a[i];
    c[i] = (w << 1) | carry;
    carry = w >> 31;
  }
  return carry;
}

void MP_RShift(DWORD *c, const DWORD *a, UINT32 keyLength) {
  DWORD carry = 0;
  for (UINT32 i = keyLength; i-- > 0;) {
    const DWORD w = a[i];
    c[i] = (w >> 1) | carry;
    carry = w << 31;
  }
}

/* The 256-bit product, column by column. The low and high halves of a column's 32x32-bit
 * partial products are summed apart (at most 8 of each, so no sum overflows 64 bits), which
 * keeps the additions free of carry chains; the column's high sum and the carry of its low
 * sum go into the next column. */
static inline void p256_mult8(DWORD *c, const DWORD *a, const DWORD *b) {
  UINT64 carry = 0;
#pragma GCC unroll 15
  for (int k = 0; k < 15; k++) {
    const int lo = k < 8 ? 0 : k - 7, hi = k < 8 ? k : 7;
    UINT64 sum_lo = 0, sum_hi = 0;
#pragma GCC unroll 8
    for (int i = lo; i <= hi; i++) {
      const UINT64 pp = (UINT64)a[i] * b[k - i];
      sum_lo += (DWORD)pp;
      sum_hi += pp >> 32;
    }
    const UINT64 t = sum_lo + carry;
    c[k] = (DWORD)t;
    carry = (t >> 32) + sum_hi;
  }
  c[15] = (DWORD)carry;
}

/* The square: each cross product a[i] a[j] (i < j) is taken once and counted twice. */
static inline void p256_sqr8(DWORD *c, const DWORD *a) {
  UINT64 carry = 0;
#pragma GCC unroll 15
  for (int k = 0; k < 15; k++) {
    const int lo = k < 8 ? 0 : k - 7;
    UINT64 sum_lo = 0, sum_hi = 0;
#pragma GCC unroll 4
    for (int i = lo; i < k - i; i++) {
      const UINT64 pp = (UINT64)a[i] * a[k - i];
      sum_lo += (DWORD)pp;
      sum_hi += pp >> 32;
    }
    sum_lo <<= 1;
    sum_hi <<= 1;
    if (!(k & 1)) {
      const UINT64 pp = (UINT64)a[k / 2] * a[k / 2];
      sum_lo += (DWORD)pp;
      sum_hi += pp >> 32;
    }
    const UINT64 t = sum_lo + carry;
    c[k] = (DWORD)t;
    carry = (t >> 32) + sum_hi;
  }
  c[15] = (DWORD)carry;
}

void MP_Mult(DWORD *c, const DWORD *a, const DWORD *b, UINT32 keyLength) {
  if (keyLength == KEY_LENGTH_DWORDS_P256) {
    p256_mult8(c, a, b);
    return;
  }
  MP_Init(c, 2 * keyLength);
  for (UINT32 i = 0; i < keyLength; i++) {
    UINT64 carry = 0;
    const UINT64 ai = a[i];
    for (UINT32 j = 0; j < keyLength; j++) {
      carry += ai * b[j] + c[i + j];
      c[i + j] = (DWORD)carry;
      carry >>= 32;
    }
    c[i + keyLength] = (DWORD)carry;
  }
}

/* c = c - p when c >= p or when the operation that produced c carried out of the top word. */
static inline void p256_reduce_once(DWORD *c, DWORD carry) {
  if (carry || p256_ge_p(c))
    p256_sub8(c, c, modp);
}

void MP_AddMod(DWORD *c, const DWORD *a, const DWORD *b, UINT32 keyLength) {
  if (keyLength != KEY_LENGTH_DWORDS_P256)
    return;
  p256_reduce_once(c, p256_add8(c, a, b));
}

void MP_SubMod(DWORD *c, const DWORD *a, const DWORD *b, UINT32 keyLength) {
  if (keyLength != KEY_LENGTH_DWORDS_P256)
    return;
  if (p256_sub8(c, a, b))
    p256_add8(c, c, modp);
}

void MP_LShiftMod(DWORD *c, const DWORD *a, UINT32 keyLength) {
  if (keyLength != KEY_LENGTH_DWORDS_P256)
    return;
  p256_reduce_once(c, p256_add8(c, a, a));
}

void MP_FastMod_P256(DWORD *c, const DWORD *a) {
  const INT64 A0 = a[0], A1 = a[1], A2 = a[2], A3 = a[3], A4 = a[4], A5 = a[5], A6 = a[6],
              A7 = a[7], A8 = a[8], A9 = a[9], A10 = a[10], A11 = a[11], A12 = a[12], A13 = a[13],
              A14 = a[14], A15 = a[15];
  /* s1 + 2 s2 + 2 s3 + s4 + s5 - s6 - s7 - s8 - s9, word by word, with a signed carry. */
  INT64 acc = A0 + A8 + A9 - A11 - A12 - A13 - A14;
  c[0] = (DWORD)acc;
  acc >>= 32;
  acc += A1 + A9 + A10 - A12 - A13 - A14 - A15;
  c[1] = (DWORD)acc;
  acc >>= 32;
  acc += A2 + A10 + A11 - A13 - A14 - A15;
  c[2] = (DWORD)acc;
  acc >>= 32;
  acc += A3 + 2 * A11 + 2 * A12 + A13 - A15 - A8 - A9;
  c[3] = (DWORD)acc;
  acc >>= 32;
  acc += A4 + 2 * A12 + 2 * A13 + A14 - A9 - A10;
  c[4] = (DWORD)acc;
  acc >>= 32;
  acc += A5 + 2 * A13 + 2 * A14 + A15 - A10 - A11;
  c[5] = (DWORD)acc;
  acc >>= 32;
  acc += A6 + 3 * A14 + 2 * A15 + A13 - A8 - A9;
  c[6] = (DWORD)acc;
  acc >>= 32;
  acc += A7 + 3 * A15 + A8 - A10 - A11 - A12 - A13;
  c[7] = (DWORD)acc;
  acc >>= 32;

  /* The value is acc * 2^256 + c. Fold the overflow word back with additions or subtractions
   * of p; each one changes acc by the carry or borrow it produces, so the loops end when the
   * value is within [0, 2^256). */
  INT64 u = acc;
  while (u < 0)
    u += p256_add8(c, c, modp);
  while (u > 0)
    u -= p256_sub8(c, c, modp);
  if (p256_ge_p(c))
    p256_sub8(c, c, modp);
}

void MP_MersennsMultMod(DWORD *c, const DWORD *a, const DWORD *b, UINT32 keyLength) {
  if (keyLength != KEY_LENGTH_DWORDS_P256)
    return;
  DWORD cc[2 * KEY_LENGTH_DWORDS_P256];
  p256_mult8(cc, a, b);
  MP_FastMod_P256(c, cc);
}

void MP_MersennsSquaMod(DWORD *c, const DWORD *a, UINT32 keyLength) {
  if (keyLength != KEY_LENGTH_DWORDS_P256)
    return;
  DWORD cc[2 * KEY_LENGTH_DWORDS_P256];
  p256_sqr8(cc, a);
  MP_FastMod_P256(c, cc);
}

/* a = a / 2 mod p for a < p: an odd a gets p added first; the carry of that addition
 * becomes the top bit of the halved value. */
static void p256_half_mod(DWORD *a) {
  DWORD carry = 0;
  if (a[0] & 1)
    carry = p256_add8(a, a, modp);
  MP_RShift(a, a, KEY_LENGTH_DWORDS_P256);
  if (carry)
    a[KEY_LENGTH_DWORDS_P256 - 1] |= 0x80000000u;
}

void MP_InvMod(DWORD *aminus, DWORD *u, UINT32 keyLength) {
  if (keyLength != KEY_LENGTH_DWORDS_P256)
    return;
  DWORD v[KEY_LENGTH_DWORDS_P256], A[KEY_LENGTH_DWORDS_P256], C[KEY_LENGTH_DWORDS_P256];
  MP_Copy(v, modp, keyLength);
  MP_Init(A, keyLength);
  MP_Init(C, keyLength);
  A[0] = 1;
  /* Invariants: A * x = u and C * x = v (mod p) for the input x. */
  while (!MP_isZero(u, keyLength)) {
    while (!(u[0] & 1)) {
      MP_RShift(u, u, keyLength);
      p256_half_mod(A);
    }
    while (!(v[0] & 1)) {
      MP_RShift(v, v, keyLength);
      p256_half_mod(C);
    }
    if (MP_CMP(u, v, keyLength) >= 0) {
      MP_Sub(u, u, v, keyLength);
      MP_SubMod(A, A, C, keyLength);
    } else {
      MP_Sub(v, v, u, keyLength);
      MP_SubMod(C, C, A, keyLength);
    }
  }
  if (MP_CMP(C, modp, keyLength) >= 0)
    MP_Sub(aminus, C, modp, keyLength);
  else
    MP_Copy(aminus, C, keyLength);
}

int mpConvFromOctets(DWORD *a, int ndigits, const unsigned char *c, int nbytes) {
  if (ndigits <= 0 || nbytes <= 0 || c == NULL)
    return 0;
  int words = 0;
  int i = nbytes;
  while (i > 0 && words < ndigits) {
    DWORD w = 0;
    for (int k = 0; k < 4 && i > 0; k++)
      w |= (DWORD)c[--i] << (8 * k);
    a[words++] = w;
  }
  return words;
}

static int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9')
    return ch - '0';
  if (ch >= 'a' && ch <= 'f')
    return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F')
    return ch - 'A' + 10;
  return -1;
}

#define MP_HEX_MAX_CHARS 48

int mpConvFromHex(DWORD *a, int ndigits, const char *s) {
  if (ndigits > 0)
    MP_Init(a, (UINT32)ndigits);
  const size_t len = s ? strlen(s) : 0;
  /* The work area holds 24 bytes: a longer text would not fit and is refused. */
  if (len > MP_HEX_MAX_CHARS)
    return 0;
  if (len < 2 || ndigits <= 0)
    return 6;

  unsigned char work[MP_HEX_MAX_CHARS / 2] = {0};
  const int nbytes = (int)(len / 2);
  for (size_t i = 0; i < len; i++) {
    const int d = hex_digit(s[i]);
    if (d < 0)
      continue;
    /* Shift the big-endian work area up by one digit and put the new digit at the bottom. */
    for (int k = 0; k < nbytes - 1; k++)
      work[k] = (unsigned char)((work[k] << 4) | (work[k + 1] >> 4));
    work[nbytes - 1] = (unsigned char)((work[nbytes - 1] << 4) | d);
  }
  const int words = mpConvFromOctets(a, ndigits, work, nbytes);
  for (int k = words; k < 6 && k < ndigits; k++)
    a[k] = 0;
  return 6;
}
