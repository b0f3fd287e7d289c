/* Point arithmetic on the NIST curve P-256 (FIPS 186-4; the curve of LE Secure Connections and
 * mesh provisioning) in Jacobian coordinates, with a non-adjacent-form scalar multiplication.
 * Scalars and coordinates are arrays of 8 words, word 0 least significant; a 32-byte value
 * stored least significant byte first copies straight into one.
 *
 * Timing: the scalar multiplication adds only for the non-zero digits of the scalar, so its
 * running time depends on the scalar. */
#ifndef CRYPTO_P_256_ECC_PP_H
#define CRYPTO_P_256_ECC_PP_H

#include "crypto/p_256_multprecision.h"

typedef struct _point {
  DWORD x[KEY_LENGTH_DWORDS_P256];
  DWORD y[KEY_LENGTH_DWORDS_P256];
  DWORD z[KEY_LENGTH_DWORDS_P256];
} Point;

typedef struct {
  DWORD a[KEY_LENGTH_DWORDS_P256];
  DWORD b[KEY_LENGTH_DWORDS_P256];
  int a_minus3; /* 1: a = -3, the only case the arithmetic handles */
  DWORD p[KEY_LENGTH_DWORDS_P256];
  DWORD omega[KEY_LENGTH_DWORDS_P256];
  Point G;
} EC;

/* The P-256 domain parameters; G is affine (z = 1). */
extern EC curve_p256;

/* The P-256 record for keyLength 8 (filled at build time, never rewritten); NULL for any
 * other length. */
EC *p_256_init_curve(UINT32 keyLength);

/* q = n * p. p is affine (its z is set to 1); n is consumed (left zero). q comes back with
 * the affine x and y; a result at infinity comes back as x = y = 0. */
void ECC_PM_B_NAF(Point *q, Point *p, DWORD *n, UINT32 keyLength);
/* q = 2p, both Jacobian, distinct. */
void ECC_Double(Point *q, Point *p, UINT32 keyLength);
/* r = p + q for a Jacobian p and an affine q (z = 1) or q at infinity. */
void ECC_Add(Point *r, Point *p, Point *q, UINT32 keyLength);
/* The non-adjacent form of k OR-ed into the cleared naf array (two bits a digit: 1 = +1,
 * 3 = -1, least significant digit first); k is consumed. */
void ECC_NAF(UINT8 *naf, UINT32 *NumNAF, DWORD *k, UINT32 keyLength);

void InitPoint(Point *q);
void CopyPoint(Point *q, const Point *p);
int isBitOne(const DWORD *n, UINT32 i);

#endif /* CRYPTO_P_256_ECC_PP_H */
