/* Stand-ins for the provisioning exchange and the remote provisioning server until they are
 * built: the P-256 key operations and the Start check the provisioner uses, and a server that
 * takes no message and uses no advert. */
#include <string.h>

#include "crypto/p_256_ecc_pp.h"
#include "mesh/core/ecdh.h"
#include "mesh/core/provisioning.h"
#include "mesh/models/remote_provision_server.h"

// Turns 32 big-endian octets into eight 32-bit words, least significant word first, the order the
// P-256 routines work on. be[31] = 1 with all else zero gives w[0] = 1. Each octet is widened
// before its shift so that the top one does not land in a signed int's sign bit.
static void standin_to_words(DWORD *w, const UINT8 *be) {
  for (int i = 0; i < 8; i++)
    w[i] = (DWORD)be[31 - 4 * i] | ((DWORD)be[30 - 4 * i] << 8) | ((DWORD)be[29 - 4 * i] << 16) |
           ((DWORD)be[28 - 4 * i] << 24);
}

// The inverse of standin_to_words: w[0] goes to be[28..31], w[7] to be[0..3].
static void standin_from_words(UINT8 *be, const DWORD *w) {
  for (int i = 0; i < 8; i++) {
    be[31 - 4 * i] = (UINT8)w[i];
    be[30 - 4 * i] = (UINT8)(w[i] >> 8);
    be[29 - 4 * i] = (UINT8)(w[i] >> 16);
    be[28 - 4 * i] = (UINT8)(w[i] >> 24);
  }
}

// Multiplies the curve's base point by the private key. The 64-octet result is X then Y, each 32
// octets big-endian.
void ecdh_create_pub_key(const UINT8 *priv_key, UINT8 *pub_key) {
  DWORD k[KEY_LENGTH_DWORDS_P256];
  Point q;
  standin_to_words(k, priv_key);
  ECC_PM_B_NAF(&q, &curve_p256.G, k, KEY_LENGTH_DWORDS_P256);
  standin_from_words(pub_key, q.x);
  standin_from_words(pub_key + 32, q.y);
}

BOOLEAN ecdh_validate_pub_key(const UINT8 *pub_key) {
  DWORD x[8], y[8], lhs[8], rhs[8], t[8];
  standin_to_words(x, pub_key);
  standin_to_words(y, pub_key + 32);
  // Coordinates must be reduced: a value of p or more would name the same field element twice.
  if (MP_CMP(x, curve_p256.p, 8) >= 0 || MP_CMP(y, curve_p256.p, 8) >= 0)
    return FALSE;
  MP_MersennsSquaMod(lhs, y, 8);
  MP_MersennsSquaMod(t, x, 8);
  MP_MersennsMultMod(rhs, t, x, 8);
  // x is subtracted three times for the -3x term, so rhs becomes x^3 - 3x + b, which must equal
  // y^2 for a point on the curve.
  MP_SubMod(rhs, rhs, x, 8);
  MP_SubMod(rhs, rhs, x, 8);
  MP_SubMod(rhs, rhs, x, 8);
  MP_AddMod(rhs, rhs, curve_p256.b, 8);
  return MP_CMP(lhs, rhs, 8) == 0;
}

BOOLEAN check_start(const UINT8 *capabilities, UINT8 algorithm, UINT8 public_key_oob_available,
                    UINT8 auth_method, UINT8 auth_action, UINT8 auth_size) {
  const UINT16 algorithms = (UINT16)((capabilities[1] << 8) | capabilities[2]);
  // Only algorithm 0 passes, and only when the device offers exactly that one.
  if (algorithm != 0 || algorithms != 0x0001)
    return FALSE;
  if (public_key_oob_available > 1 || (public_key_oob_available == 1 && capabilities[3] != 1))
    return FALSE;
  switch (auth_method) {
    case 0:
      return auth_action == 0 && auth_size == 0;
    case 1:
      return auth_action == 0 && auth_size == 0 && (capabilities[4] & 1);
    case 2:
    case 3: {
      const UINT8 size = auth_method == 2 ? capabilities[5] : capabilities[8];
      const UINT16 actions = auth_method == 2 ? (UINT16)((capabilities[6] << 8) | capabilities[7])
                                              : (UINT16)((capabilities[9] << 8) | capabilities[10]);
      // The action bound comes before the shift. With actions 0x0008 only action 3 passes, and
      // with a capability size of 6 an auth_size of 7 fails.
      return auth_size >= 1 && auth_size <= 8 && auth_action < 16 &&
             (actions & (1u << auth_action)) != 0 && size >= auth_size;
    }
    default:
      return FALSE;
  }
}

void tavra_bt_mesh_remote_provisioning_server_init(void) {}

tavra_bool_t tavra_bt_mesh_remote_provisioning_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len) {
  return FALSE;
}

tavra_bool_t tavra_bt_mesh_remote_provisioning_adv_packet(const tBTM_BLE_SCAN_RESULT *p_adv_report,
                                                          const UINT8 *p_adv_data) {
  return FALSE;
}
