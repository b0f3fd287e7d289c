/* P-256 point doubling and mixed addition in Jacobian coordinates (a = -3), and the scalar
 * multiplication by a non-adjacent-form double-and-add. A Jacobian point (x, y, z) stands for
 * the affine point (x / z^2, y / z^3); z = 0 is the point at infinity. */
#include "crypto/p_256_ecc_pp.h"

#include <string.h>

#define P256_WORDS KEY_LENGTH_DWORDS_P256
/* Digits of the non-adjacent form of a 256-bit scalar: at most 257, four to a byte. */
#define P256_NAF_BYTES 65

void InitPoint(Point *q) {
  memset(q, 0, sizeof(*q));
}

void CopyPoint(Point *q, const Point *p) {
  if (q != p)
    memcpy(q, p, sizeof(*q));
}

int isBitOne(const DWORD *n, UINT32 i) {
  return (int)((n[i / DWORD_BITS] >> (i % DWORD_BITS)) & 1);
}

void ECC_Double(Point *q, Point *p, UINT32 keyLength) {
  if (keyLength != P256_WORDS)
    return;
  if (MP_isZero(p->z, keyLength)) {
    MP_Init(q->z, keyLength);
    return;
  }
  DWORD t1[P256_WORDS], t2[P256_WORDS], t3[P256_WORDS];
  const DWORD *x1 = p->x, *y1 = p->y, *z1 = p->z;
  DWORD *x3 = q->x, *y3 = q->y, *z3 = q->z;

  MP_MersennsSquaMod(t1, z1, keyLength); /* t1 = z1^2 */
  MP_SubMod(t2, x1, t1, keyLength);      /* t2 = x1 - z1^2 */
  MP_AddMod(t1, x1, t1, keyLength);      /* t1 = x1 + z1^2 */
  MP_MersennsMultMod(t2, t1, t2, keyLength);
  MP_LShiftMod(t3, t2, keyLength);
  MP_AddMod(t2, t3, t2, keyLength); /* t2 = 3 (x1 - z1^2)(x1 + z1^2) */
  MP_MersennsMultMod(z3, y1, z1, keyLength);
  MP_LShiftMod(z3, z3, keyLength); /* z3 = 2 y1 z1 */
  MP_MersennsSquaMod(y3, y1, keyLength);
  MP_LShiftMod(y3, y3, keyLength); /* y3 = 2 y1^2 */
  MP_MersennsMultMod(t3, y3, x1, keyLength);
  MP_LShiftMod(t3, t3, keyLength); /* t3 = 4 x1 y1^2 */
  MP_MersennsSquaMod(y3, y3, keyLength);
  MP_LShiftMod(y3, y3, keyLength); /* y3 = 8 y1^4 */
  MP_MersennsSquaMod(x3, t2, keyLength);
  MP_SubMod(x3, x3, t3, keyLength);
  MP_SubMod(x3, x3, t3, keyLength); /* x3 = t2^2 - 2 t3 */
  MP_SubMod(t1, t3, x3, keyLength);
  MP_MersennsMultMod(t1, t2, t1, keyLength);
  MP_SubMod(y3, t1, y3, keyLength); /* y3 = t2 (t3 - x3) - 8 y1^4 */
}

void ECC_Add(Point *r, Point *p, Point *q, UINT32 keyLength) {
  if (keyLength != P256_WORDS)
    return;
  if (MP_isZero(q->z, keyLength)) {
    CopyPoint(r, p);
    return;
  }
  if (MP_isZero(p->z, keyLength)) {
    CopyPoint(r, q);
    return;
  }
  DWORD t1[P256_WORDS], t2[P256_WORDS], h[P256_WORDS], rr[P256_WORDS];
  const DWORD *x1 = p->x, *y1 = p->y, *z1 = p->z, *x2 = q->x, *y2 = q->y;

  MP_MersennsSquaMod(t1, z1, keyLength);     /* t1 = z1^2 */
  MP_MersennsMultMod(t2, t1, z1, keyLength); /* t2 = z1^3 */
  MP_MersennsMultMod(h, x2, t1, keyLength);
  MP_SubMod(h, h, x1, keyLength); /* H = x2 z1^2 - x1 */
  MP_MersennsMultMod(rr, y2, t2, keyLength);
  MP_SubMod(rr, rr, y1, keyLength); /* R = y2 z1^3 - y1 */

  if (MP_isZero(h, keyLength)) {
    if (MP_isZero(rr, keyLength)) {
      /* The same point: double the affine one. */
      Point tmp;
      CopyPoint(&tmp, q);
      ECC_Double(r, &tmp, keyLength);
    } else {
      /* p = -q: the sum is the point at infinity. */
      InitPoint(r);
    }
    return;
  }

  DWORD h2[P256_WORDS], h3[P256_WORDS], u[P256_WORDS], x3[P256_WORDS], y3[P256_WORDS],
      z3[P256_WORDS];
  MP_MersennsMultMod(z3, z1, h, keyLength); /* z3 = z1 H */
  MP_MersennsSquaMod(h2, h, keyLength);
  MP_MersennsMultMod(h3, h2, h, keyLength);
  MP_MersennsMultMod(u, x1, h2, keyLength); /* u = x1 H^2 */
  MP_MersennsSquaMod(x3, rr, keyLength);
  MP_SubMod(x3, x3, u, keyLength);
  MP_SubMod(x3, x3, u, keyLength);
  MP_SubMod(x3, x3, h3, keyLength); /* x3 = R^2 - 2 x1 H^2 - H^3 */
  MP_SubMod(t1, u, x3, keyLength);
  MP_MersennsMultMod(y3, rr, t1, keyLength);
  MP_MersennsMultMod(t2, y1, h3, keyLength);
  MP_SubMod(y3, y3, t2, keyLength); /* y3 = R (x1 H^2 - x3) - y1 H^3 */
  MP_Copy(r->x, x3, keyLength);
  MP_Copy(r->y, y3, keyLength);
  MP_Copy(r->z, z3, keyLength);
}

void ECC_NAF(UINT8 *naf, UINT32 *NumNAF, DWORD *k, UINT32 keyLength) {
  if (keyLength != P256_WORDS) {
    *NumNAF = 0;
    return;
  }
  /* One extra word takes the carry of k + 1 for a scalar just below 2^256. */
  DWORD w[P256_WORDS + 1];
  MP_Copy(w, k, keyLength);
  w[keyLength] = 0;
  MP_Init(k, keyLength);
  UINT32 i = 0;
  while (!MP_isZero(w, keyLength + 1)) {
    UINT8 digit = 0;
    if (w[0] & 1) {
      if ((w[0] & 3) == 1) {
        digit = 1; /* +1: k = k - 1 clears bit 0 */
        w[0] &= ~(DWORD)1;
      } else {
        digit = 3; /* -1: k = k + 1, the carry running up the words */
        for (UINT32 j = 0; j <= keyLength; j++)
          if (++w[j] != 0)
            break;
      }
    }
    naf[i / 4] |= (UINT8)(digit << (2 * (i % 4)));
    MP_RShift(w, w, keyLength + 1);
    i++;
  }
  *NumNAF = i;
}

void ECC_PM_B_NAF(Point *q, Point *p, DWORD *n, UINT32 keyLength) {
  if (keyLength != P256_WORDS)
    return;
  static const DWORD zero[P256_WORDS] = {0};
  Point minus_p, tmp;
  UINT8 naf[P256_NAF_BYTES] = {0};
  UINT32 num_naf = 0;

  /* p is affine: z = 1. Written only when it differs, so that the shared generator record is
   * never written. */
  if (p->z[0] != 1 || !MP_isZero(p->z + 1, keyLength - 1)) {
    MP_Init(p->z, keyLength);
    p->z[0] = 1;
  }
  InitPoint(q);

  MP_Copy(minus_p.x, p->x, keyLength);
  MP_SubMod(minus_p.y, zero, p->y, keyLength);
  MP_Init(minus_p.z, keyLength);
  minus_p.z[0] = 1;

  ECC_NAF(naf, &num_naf, n, keyLength);

  for (UINT32 i = num_naf; i-- > 0;) {
    CopyPoint(&tmp, q);
    ECC_Double(q, &tmp, keyLength);
    const UINT8 digit = (UINT8)((naf[i / 4] >> (2 * (i % 4))) & 3);
    if (digit == 1) {
      CopyPoint(&tmp, q);
      ECC_Add(q, &tmp, p, keyLength);
    } else if (digit == 3) {
      CopyPoint(&tmp, q);
      ECC_Add(q, &tmp, &minus_p, keyLength);
    }
  }

  /* The digits spell the scalar. */
  explicit_bzero(naf, sizeof(naf));

  /* Back to affine: x = x / z^2, y = y / z^3; infinity (z = 0) gives x = y = 0. */
  DWORD w[P256_WORDS], w2[P256_WORDS];
  MP_Copy(tmp.z, q->z, keyLength);
  MP_InvMod(w, tmp.z, keyLength);
  MP_MersennsSquaMod(w2, w, keyLength);
  MP_Copy(q->z, w2, keyLength);
  MP_MersennsMultMod(q->x, q->x, w2, keyLength);
  MP_MersennsMultMod(q->z, w2, w, keyLength);
  MP_MersennsMultMod(q->y, q->y, q->z, keyLength);
}
