/* What the security toolbox needs of provisioning: the control block of one provisioning
 * exchange, the node's provisioning key pair and the ECDH function. */
#ifndef MESH_PROVISIONING_H
#define MESH_PROVISIONING_H

#include "server/mesh/tavra_port.h"

/* Authentication methods and the alphanumeric actions of the Start PDU. */
#define MESH_PB_AUTH_OUTPUT_OOB 2
#define MESH_PB_AUTH_INPUT_OOB 3
#define MESH_PB_OUTPUT_ACTION_ALPHANUMERIC 4
#define MESH_PB_INPUT_ACTION_ALPHANUMERIC 3

typedef struct {
  UINT16 node_id;                                /* unicast address handed out */
  UINT8 identify_duration;                       /* the Invite PDU value */
  UINT8 capabilities[11];                        /* the Capabilities PDU, in PDU order */
  UINT8 start[5];                                /* algorithm, public key, method, action, size */
  UINT8 peer_public_key_or_ecdh_secret[64];      /* peer X || Y, then the ECDH secret */
  UINT8 conf_key_or_dev_key[16];                 /* ConfirmationKey */
  UINT8 confirmation[16];                        /* local, then the peer's confirmation */
  UINT8 prov_salt[16];                           /* ConfirmationSalt, then ProvisioningSalt */
  UINT8 session_key[16];
  UINT8 random[16];                              /* the local random */
  UINT8 oob_value[16];
  UINT8 oob_value_len;
  UINT16 net_key_idx; /* global index of the key handed out; 0xFFFF: the lowest slot's */
} mesh_core_provision_cb_t;

/* The node's provisioning key pair: public X || Y (64 octets), private (32 octets). */
extern UINT8 *p_pb_public_key;
extern UINT8 *p_pb_priv_key;

/* P-256 ECDH: (peer public key X || Y, own private key, 32-octet secret out); FALSE when the
 * secret could not be computed. */
typedef BOOLEAN (*mesh_ecdh_calc_secret_t)(const UINT8 *peer_public_key, const UINT8 *priv_key,
                                           UINT8 *secret);
extern mesh_ecdh_calc_secret_t ecdh_calc_secret_ptr;

#endif /* MESH_PROVISIONING_H */
