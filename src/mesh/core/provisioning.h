/* Provisioning: the control block of one exchange, the key pair and ECDH function the security
 * toolbox uses, the device role's callbacks and the functions of the three roles. */
#ifndef MESH_PROVISIONING_H
#define MESH_PROVISIONING_H

#include "server/mesh/tavra_port.h"

/* Authentication methods and the alphanumeric actions of the Start PDU. */
#define MESH_PB_AUTH_OUTPUT_OOB 2
#define MESH_PB_AUTH_INPUT_OOB 3
#define MESH_PB_OUTPUT_ACTION_ALPHANUMERIC 4
#define MESH_PB_INPUT_ACTION_ALPHANUMERIC 3

/* Client callback of the client and self roles: (event, data, length). */
#define MESH_PROVISION_CLIENT_EVT_LINK_UP 0   /* mesh_core_provision_link_up_t */
#define MESH_PROVISION_CLIENT_EVT_LINK_DOWN 1 /* mesh_core_provision_link_down_t */
#define MESH_PROVISION_CLIENT_EVT_PDU 2       /* the PDU octets from the device */
#define MESH_PROVISION_CLIENT_EVT_PDU_SENT 3  /* mesh_core_provision_outbound_pdu_sent_t */
typedef void (*mesh_core_provision_client_cb_t)(UINT8 event, const UINT8 *p_data, UINT16 len);
typedef struct {
  UINT16 conn_id;
} mesh_core_provision_link_up_t;
typedef struct {
  UINT16 conn_id;
  UINT8 reason;
} mesh_core_provision_link_down_t;
typedef struct {
  UINT16 conn_id;
} mesh_core_provision_outbound_pdu_sent_t;

/* Roles of a context. */
#define MESH_PROVISION_TYPE_DEVICE 0
#define MESH_PROVISION_TYPE_CLIENT 1
#define MESH_PROVISION_TYPE_SELF 2
/* Bearers of a context. */
#define MESH_PROVISION_PB_GATT 0
#define MESH_PROVISION_PB_ADV 1

/* Context states. */
#define MESH_PROVISION_STATE_CREATED 0
#define MESH_PROVISION_STATE_LINK_OPENING 1
#define MESH_PROVISION_STATE_LINK_OPEN 2
#define MESH_PROVISION_STATE_INVITE 3
#define MESH_PROVISION_STATE_CAPABILITIES 4
#define MESH_PROVISION_STATE_START 5
#define MESH_PROVISION_STATE_PUB_KEY_SENT 6
#define MESH_PROVISION_STATE_OOB 7
#define MESH_PROVISION_STATE_CONFIRMATION 8
#define MESH_PROVISION_STATE_CONFIRMATION_SENT 9
#define MESH_PROVISION_STATE_RANDOM_SENT 10
#define MESH_PROVISION_STATE_COMPLETE 11
#define MESH_PROVISION_STATE_FAILED 12

/* Provisioning PDU types. */
#define MESH_PROVISION_PDU_INVITE 0
#define MESH_PROVISION_PDU_CAPABILITIES 1
#define MESH_PROVISION_PDU_START 2
#define MESH_PROVISION_PDU_PUBLIC_KEY 3
#define MESH_PROVISION_PDU_INPUT_COMPLETE 4
#define MESH_PROVISION_PDU_CONFIRMATION 5
#define MESH_PROVISION_PDU_RANDOM 6
#define MESH_PROVISION_PDU_DATA 7
#define MESH_PROVISION_PDU_COMPLETE 8
#define MESH_PROVISION_PDU_FAILED 9

/* Failed PDU error codes. */
#define MESH_PROVISION_ERR_INVALID_PDU 1
#define MESH_PROVISION_ERR_INVALID_FORMAT 2
#define MESH_PROVISION_ERR_UNEXPECTED_PDU 3
#define MESH_PROVISION_ERR_CONFIRMATION_FAILED 4
#define MESH_PROVISION_ERR_OUT_OF_RESOURCES 5
#define MESH_PROVISION_ERR_DECRYPTION_FAILED 6

/* Results of a device context's end: success, failure; a PB-ADV Link Close reason is passed
 * through as it is. */
#define MESH_PROVISION_RESULT_SUCCESS 0
#define MESH_PROVISION_RESULT_FAILED 2

/* OOB kinds asked of the application. */
#define MESH_PROVISION_GET_OOB_INPUT 4
#define MESH_PROVISION_GET_OOB_OUTPUT 6
#define MESH_PROVISION_GET_OOB_STATIC 8

/* Seconds a context lives after its last send. */
#define MESH_PROVISION_TIMEOUT_S 60

/* One provisioning exchange. The device role and the self role run the device side here; the
 * provisioner's side uses the same record with its own key pair. */
typedef struct {
  UINT32 conn_id;        /* PB-ADV link number or GATT connection id */
  UINT8 state;           /* MESH_PROVISION_STATE_* */
  UINT8 client_pdu_sent; /* client role: a PDU waits for its acknowledgement */
  UINT8 pb_type;         /* MESH_PROVISION_PB_GATT or MESH_PROVISION_PB_ADV */
  UINT16 node_id;        /* unicast address handed out */
  UINT32 timeout;        /* deadline in seconds of the mesh clock; 0: none */
  UINT8 identify_duration;                       /* the Invite PDU value */
  UINT8 type;                                    /* MESH_PROVISION_TYPE_* */
  UINT8 capabilities[11];                        /* the Capabilities PDU, in PDU order */
  UINT8 start[5];                                /* algorithm, public key, method, action, size */
  UINT8 peer_public_key_or_ecdh_secret[64];      /* peer X || Y, then the ECDH secret */
  UINT8 conf_key_or_dev_key[16];                 /* ConfirmationKey, then the device key */
  UINT8 confirmation[16];                        /* local, then the peer's confirmation */
  UINT8 prov_salt[16];                           /* ConfirmationSalt, then ProvisioningSalt */
  UINT8 session_key[16];
  UINT8 random[16];                              /* the local random */
  UINT8 oob_value[16];
  UINT8 oob_value_len;
  UINT16 net_key_idx; /* global index of the key handed out; 0xFFFF: the lowest slot's */
  mesh_core_provision_client_cb_t client_cb; /* client and self roles */
} mesh_core_provision_cb_t;

/* The one context, or null. */
extern mesh_core_provision_cb_t *p_provisioning_cb;

/* The key pair the security functions use for this node's side of an exchange: public X || Y
 * (64 octets), private (32 octets). Core initialisation and every device-role exchange point
 * them at the device's own pair below; a provisioner run points them at its own. */
extern UINT8 *p_pb_public_key;
extern UINT8 *p_pb_priv_key;
extern UINT8 pb_priv_key[32];
extern UINT8 pb_public_key[64];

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

/* Set-up and the device role. */
tavra_bool_t provisioning_init(const UINT8 *priv_key);
void provisioning_reset(void);
/* Points the security functions at the device's own key pair and the ECDH function. */
void provisioning_use_own_keys(void);
void tavra_bt_mesh_core_provision_gatt_packet(tavra_bool_t is_notification, UINT32 conn_id,
                                              const UINT8 *packet, UINT32 len);
BOOLEAN provisioning_on_gatt_disconnect(UINT16 conn_id);

/* Client and self roles (the remote provisioning server). */
tavra_bool_t provision_link_open(UINT32 conn_id, const UINT8 *uuid,
                                 mesh_core_provision_client_cb_t callback);
tavra_bool_t provision_link_close(UINT32 conn_id, UINT8 reason);
tavra_bool_t provision_send_packet(const UINT8 *packet, UINT16 len);
tavra_bool_t provision_gatt_link_opened(UINT32 conn_id, mesh_core_provision_client_cb_t callback);
tavra_bool_t provision_gatt_link_closed(UINT32 conn_id);
/* Sends one provisioning PDU through the proxy SAR, each segment to gatt_send_cb. */
tavra_bool_t pb_gatt_send_packet(tavra_bt_mesh_core_provision_gatt_send_cb_t gatt_send_cb,
                                 const UINT8 *packet, UINT16 len);
/* One proxy PDU segment of type provisioning (header and data) from the proxy SAR. */
void pb_transport_gatt_split_cb(const UINT8 *p_data, UINT16 len);

/* Bearer events from PB-ADV. */
tavra_bool_t pb_adv_link_opened(UINT32 conn_id);
void pb_adv_link_closed(UINT32 conn_id, UINT8 reason);
void pb_adv_packet_sent(UINT32 conn_id);
void pb_transport_received_packet(UINT32 conn_id, const UINT8 *packet, UINT16 len);

#endif /* MESH_PROVISIONING_H */
