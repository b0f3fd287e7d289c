/* P-256 for provisioning. The point arithmetic works on values stored least significant octet
 * first (SMP's order): every key is reversed on the way in and out. */
#include "mesh/core/ecdh.h"

#include <string.h>

#include "crypto/crypto_ct.h"
#include "crypto/p_256_ecc_pp.h"
#include "stack/smp/smp_int.h"

// Turns provisioning keys round between their big-endian octets and the octet order of the SMP
// point arithmetic, and derives public keys and shared secrets with it. A peer's point passes the
// curve check before it is multiplied, and temporary copies of private keys and secrets are wiped
// before return.
static void ecdh_reverse(UINT8 *to, const UINT8 *from, UINT32 len) {
  for (UINT32 i = 0; i < len; i++)
    to[i] = from[len - 1 - i];
}

static void ecdh_to_point(tSMP_PUBLIC_KEY *p, const UINT8 *pub_key) {
  ecdh_reverse(p->x, pub_key, 32);
  ecdh_reverse(p->y, pub_key + 32, 32);
}

void ecdh_init_curve(void) {
  p_256_init_curve(KEY_LENGTH_DWORDS_P256);
}

void ecdh_create_pub_key(const UINT8 *priv_key, UINT8 *pub_key) {
  BT_OCTET32 priv;
  tSMP_PUBLIC_KEY pub;
  ecdh_reverse(priv, priv_key, 32);
  smp_calc_public_key(priv, &pub);
  ecdh_reverse(pub_key, pub.x, 32);
  ecdh_reverse(pub_key + 32, pub.y, 32);
  explicit_bzero(priv, sizeof(priv));
}

BOOLEAN ecdh_validate_pub_key(const UINT8 *pub_key) {
  tSMP_PUBLIC_KEY p;
  ecdh_to_point(&p, pub_key);
  return smp_check_publ_key_on_curve(&p);
}

BOOLEAN ecdh_calc_secret(const UINT8 *peer_pub_key, const UINT8 *priv_key, UINT8 *secret) {
  tSMP_PUBLIC_KEY peer;
  ecdh_to_point(&peer, peer_pub_key);
  // This return comes before the private key is copied, so nothing secret is left on the stack
  // here.
  if (!smp_check_publ_key_on_curve(&peer))
    return FALSE;
  BT_OCTET32 priv, dhkey;
  ecdh_reverse(priv, priv_key, 32);
  smp_calc_dhkey(priv, &peer, dhkey);
  static const UINT8 zero[32] = {0};
  const BOOLEAN ok = !crypto_ct_equal(dhkey, zero, 32);
  if (ok)
    ecdh_reverse(secret, dhkey, 32);
  // Both outcomes reach the wipes, because a zero secret is recorded in ok instead of returning
  // early.
  explicit_bzero(priv, sizeof(priv));
  explicit_bzero(dhkey, sizeof(dhkey));
  return ok;
}
