/* P-256 for provisioning: key pairs, ECDH and the public key check, on the same point
 * arithmetic as LE Secure Connections. Keys and coordinates are big-endian octet strings
 * (public keys X || Y, 64 octets; private keys and secrets 32). Stack task only. */
#ifndef MESH_ECDH_H
#define MESH_ECDH_H

#include "include/data_types.h"

void ecdh_init_curve(void);
/* pub_key = priv_key x G. */
void ecdh_create_pub_key(const UINT8 *priv_key, UINT8 *pub_key);
/* The X coordinate of priv_key x the peer's point. FALSE for a peer key off the curve or a
 * zero secret (nothing written then). */
BOOLEAN ecdh_calc_secret(const UINT8 *peer_pub_key, const UINT8 *priv_key, UINT8 *secret);
/* TRUE when 0 <= x < p, 0 <= y < p and y^2 = x^3 - 3x + b (mod p). */
BOOLEAN ecdh_validate_pub_key(const UINT8 *pub_key);

#endif /* MESH_ECDH_H */
