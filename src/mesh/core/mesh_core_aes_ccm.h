/* The mesh security toolbox: key derivation (s1, k1 to k4 and everything a network key yields),
 * the nonces, network PDU encryption, obfuscation and decryption, upper transport encryption
 * with label UUIDs, secure network beacons, the proxy service advert and node identity, virtual
 * addresses and the URI hash, the provisioning confirmation, session key and data, and a small
 * data-block cipher. Keys, messages and results are in over-the-air order (most significant
 * octet first). Synchronous, stack task only, no state of its own. */
#ifndef MESH_CORE_AES_CCM_H
#define MESH_CORE_AES_CCM_H

#include "mesh/core/mesh_node.h"
#include "mesh/core/provisioning.h"

/* The longest message the CMAC-based functions take. */
#define MESH_CMAC_MAX_MSG 160

/* Key derivation. Each returns FALSE when a CMAC could not be computed; the outputs are then
 * not to be used. */
BOOLEAN mesh_core_s1(const UINT8 *m, UINT16 m_len, UINT8 *out);
BOOLEAN mesh_core_k1(const UINT8 *n, UINT16 n_len, const UINT8 *salt, UINT8 salt_len,
                     const UINT8 *p, UINT16 p_len, UINT8 *out);
BOOLEAN mesh_core_k2(const UINT8 *n, const UINT8 *p, UINT8 p_len, UINT8 *nid,
                     UINT8 *encryption_key, UINT8 *privacy_key);
BOOLEAN mesh_core_k3(const UINT8 *n, UINT8 *out);
BOOLEAN mesh_core_k4(const UINT8 *n, UINT8 *out);
BOOLEAN mesh_core_calc_net_security(const UINT8 *net_key, UINT8 *nid, UINT8 *encr_key,
                                    UINT8 *privacy_key, UINT8 *network_id, UINT8 *identity_key,
                                    UINT8 *beacon_key, UINT8 *proxy_key);
BOOLEAN mesh_core_calc_net_security_friend(UINT16 lpn_addr, UINT16 friend_addr,
                                           UINT16 lpn_counter, UINT16 friend_counter,
                                           const UINT8 *net_key, UINT8 *nid, UINT8 *encr_key,
                                           UINT8 *privacy_key);
/* The virtual address of a label UUID, stored in *addr and returned; 0 when it could not be
 * computed. */
UINT16 mesh_core_calc_virt_addr(const UINT8 *virtual_label_uuid, UINT16 *addr);
BOOLEAN tavra_bt_mesh_core_calc_uri_hash(const UINT8 *uri, UINT8 len, UINT8 *hash);

/* Nonces. */
#define MESH_NONCE_LEN 13
#define MESH_NONCE_NETWORK 0
#define MESH_NONCE_APPLICATION 1
#define MESH_NONCE_DEVICE 2
#define MESH_NONCE_PROXY 3
void mesh_core_build_nonce(UINT8 *nonce, UINT8 type, const UINT8 *iv_index,
                           const UINT8 *seq_src_dst, UINT8 ttl, UINT8 ctl, UINT8 aszmic);

/* AES-CCM in place with a 13-octet nonce; label_uuid (16 octets) is the additional data. */
BOOLEAN mesh_core_ccm_crypt_nonce(BOOLEAN enc, const UINT8 *key, const UINT8 *nonce,
                                  UINT8 *payload, UINT16 payload_len, UINT8 mic_len,
                                  const UINT8 *label_uuid);
/* Upper transport encryption (payload_len without the TransMIC) or decryption (payload_len
 * without the TransMIC that follows). A virtual destination's label UUID is the additional data:
 * the first label of that address in the node's table. */
BOOLEAN mesh_core_ccm_crypt(BOOLEAN enc, UINT8 type, const UINT8 *iv_index,
                            const UINT8 *seq_src_dst, UINT8 ttl, UINT8 ctl, BOOLEAN szmic,
                            const UINT8 *key, UINT8 *payload, UINT16 payload_len);
/* The same with the label UUID given (null: none). */
BOOLEAN mesh_core_ccm_crypt_label(BOOLEAN enc, UINT8 type, const UINT8 *iv_index,
                                  const UINT8 *seq_src_dst, UINT8 ttl, UINT8 ctl, BOOLEAN szmic,
                                  const UINT8 *key, UINT8 *payload, UINT16 payload_len,
                                  const UINT8 *label_uuid);
const UINT8 *mesh_core_ccm_find_virt_addr(UINT16 virt_addr);

/* Network PDUs. msg_len counts the PDU without its NetMIC, which is appended. */
BOOLEAN mesh_core_ccm_encrypt_net(const mesh_sec_material_t *sec_material, UINT8 nonce_type,
                                  const UINT8 *iv_index, UINT8 *msg, UINT8 msg_len);
BOOLEAN mesh_core_obfuscation(UINT8 *FMT, const UINT8 *encDST, const UINT8 *iv_index,
                              const UINT8 *privacy_key);
/* Credential kinds a decryption reports. */
#define MESH_SEC_TYPE_NET (-2)
#define MESH_SEC_TYPE_DF (-3)
#define MESH_SEC_TYPE_LPN (-1)
BOOLEAN mesh_core_net_decrypt(BOOLEAN proxy_nonce, const UINT8 *adv_data, UINT8 adv_len,
                              UINT8 *msg, UINT8 *p_iv_index, UINT8 *p_net_key_idx,
                              int *p_sec_type);
BOOLEAN mesh_core_sec_material_decrypt(BOOLEAN proxy_nonce,
                                       const mesh_sec_material_t *p_sec_material,
                                       const UINT8 *adv_data, UINT8 adv_len, UINT8 *msg,
                                       const UINT8 *p_iv_index);

/* Beacons and proxy adverts. */
#define MESH_BEACON_AUTH_LEN 8
#define MESH_SECURE_BEACON_LEN 22
#define MESH_SECURE_BEACON_ADV_LEN 24
#define MESH_PROXY_ADV_NETWORK_ID_LEN 20
#define MESH_PROXY_ADV_NODE_IDENTITY_LEN 28
#define MESH_AD_TYPE_BEACON 0x2B
BOOLEAN mesh_core_calc_beacon_auth(UINT8 net_key_idx, UINT8 flags, const UINT8 *iv_index,
                                   UINT8 *auth);
/* TRUE when the 8-octet authentication value matches the key slot's. */
BOOLEAN mesh_core_check_beacon_auth(UINT8 net_key_idx, UINT8 flags, const UINT8 *iv_index,
                                    const UINT8 *auth);
UINT8 mesh_core_create_secure_network_beacon(UINT8 net_key_idx, BOOLEAN kr, BOOLEAN is_iv_update,
                                             UINT8 *adv);
UINT8 mesh_core_create_secure_network_advert(UINT8 net_key_idx, UINT8 enc_net_key_idx,
                                             BOOLEAN iv_updt, UINT8 *adv);
UINT8 mesh_core_create_proxy_svc_advert(BOOLEAN identity, UINT8 net_key_idx, UINT8 *adv);
tavra_bool_t tavra_bt_mesh_core_check_node_identity(UINT16 addr, const UINT8 *data, UINT8 len,
                                                    UINT16 *p_net_key_idx);
BOOLEAN mesh_core_iv_update_active(void);
void mesh_core_update_beacon(void);

/* Provisioning. */
BOOLEAN mesh_core_pb_calc_authentication(mesh_core_provision_cb_t *p_cb, BOOLEAN provisioner);
BOOLEAN mesh_core_pb_calc_confirmation(const mesh_core_provision_cb_t *p_cb, const UINT8 *random,
                                       UINT8 *confirmation);
BOOLEAN mesh_core_pb_calc_session_key(mesh_core_provision_cb_t *p_cb, const UINT8 *peer_random,
                                      BOOLEAN provisioner);
BOOLEAN mesh_core_pb_check_confirmation(mesh_core_provision_cb_t *p_cb, const UINT8 *random,
                                        BOOLEAN provisioner);
BOOLEAN mesh_core_pb_create_provisioning_data(mesh_core_provision_cb_t *p_cb,
                                              UINT8 *provisioning_data);
/* The application's data-block cipher. */
UINT16 tavra_bt_mesh_core_crypt(tavra_bool_t encrypt, const UINT8 *p_in_data, UINT16 in_data_len,
                                UINT8 *p_out_buf, UINT16 out_buf_len);

#endif /* MESH_CORE_AES_CCM_H */
