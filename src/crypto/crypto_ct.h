/* Comparison of authentication values (tags, MICs, confirm values) in constant time: the time
 * taken does not depend on where the first differing byte is. */
#ifndef CRYPTO_CRYPTO_CT_H
#define CRYPTO_CRYPTO_CT_H

#include "include/data_types.h"

/* TRUE when the len bytes at a and b are equal. */
static inline BOOLEAN crypto_ct_equal(const UINT8 *a, const UINT8 *b, UINT32 len) {
  volatile UINT8 diff = 0;
  for (UINT32 i = 0; i < len; i++)
    diff = (UINT8)(diff | (a[i] ^ b[i]));
  return diff == 0;
}

#endif /* CRYPTO_CRYPTO_CT_H */
