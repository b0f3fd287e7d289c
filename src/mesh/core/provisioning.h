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

/* The device role's callbacks to the application: a device context began; it ended (result 0
 * success with the address, key index and new device key, else a failure code); the
 * application will answer the capabilities; an OOB value is needed (TRUE when the request was
 * taken); a PB-GATT segment to send to the provisioner. */
typedef void (*tavra_bt_mesh_core_provision_started_cb_t)(UINT32 conn_id);
typedef void (*tavra_bt_mesh_core_provision_end_cb_t)(UINT32 conn_id, UINT16 addr,
                                                      UINT16 net_key_idx, UINT8 result,
                                                      const UINT8 *dev_key);
typedef tavra_bool_t (*tavra_bt_mesh_core_provision_get_capabilities_cb_t)(UINT32 conn_id);
typedef tavra_bool_t (*tavra_bt_mesh_core_provision_get_oob_cb_t)(UINT32 conn_id, UINT8 type,
                                                                  UINT8 size, UINT16 action);
typedef void (*tavra_bt_mesh_core_provision_gatt_send_cb_t)(UINT16 conn_id, const UINT8 *packet,
                                                            UINT32 len);
/* The device's capabilities as the application gives them. */
typedef struct {
  UINT8 elements_num;
  UINT16 algorithms;
  UINT8 pub_key_type;
  UINT8 static_oob_type;
  UINT8 output_oob_size;
  UINT16 output_oob_action;
  UINT8 input_oob_size;
  UINT16 input_oob_action;
} tavra_bt_mesh_core_provision_capabilities_t;
/* Algorithm bit of FIPS P-256 elliptic curve. */
#define MESH_PROVISION_ALG_FIPS_P256 0x0001

tavra_bool_t tavra_bt_mesh_core_provision_server_init(
    const UINT8 *priv_key, tavra_bt_mesh_core_provision_started_cb_t started_cb,
    tavra_bt_mesh_core_provision_end_cb_t end_cb,
    tavra_bt_mesh_core_provision_get_capabilities_cb_t get_capabilities_cb,
    tavra_bt_mesh_core_provision_get_oob_cb_t get_oob_cb,
    tavra_bt_mesh_core_provision_gatt_send_cb_t gatt_send_cb);
void tavra_bt_mesh_core_provision_set_capabilities(
    UINT32 conn_id, const tavra_bt_mesh_core_provision_capabilities_t *capabilities);
tavra_bool_t tavra_bt_mesh_core_provision_set_oob(const UINT8 *value, UINT8 len);

/* Whether a Start's algorithm, public key use and authentication fit the device's
 * capabilities (the 11 octets of its Capabilities PDU). */
BOOLEAN check_start(const UINT8 *capabilities, UINT8 algorithm, UINT8 public_key_oob_available,
                    UINT8 auth_method, UINT8 auth_action, UINT8 auth_size);

#endif /* MESH_PROVISIONING_H */
