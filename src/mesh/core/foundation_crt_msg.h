/* Builders of foundation messages: each writes one message (opcode most significant octet
 * first, then the parameters, multi-octet fields little-endian) into the caller's buffer, which
 * holds at least 29 octets, and returns its length. */
#ifndef MESH_FOUNDATION_CRT_MSG_H
#define MESH_FOUNDATION_CRT_MSG_H

#include "server/mesh/tavra_port.h"

/* Two 12-bit key indexes in 3 octets; the position behind them. */
UINT8 *foundation_put_key_idx_pair(UINT8 *p, UINT16 idx1, UINT16 idx2);
/* Packs a list of key indexes, two per 3 octets and 2 for an odd last one; the octets written. */
UINT16 foundation_pack_key_idxs(UINT8 *p, const UINT16 *idxs, UINT16 count);
/* CountLog of a heartbeat subscription count. */
UINT8 foundation_heartbeat_subscription_count_to_log(UINT16 count);

/* For requests without parameters; the returned length is that of the opcode. */
UINT16 foundation_crt_get_msg(UINT8 *p_msg, UINT16 opcode);
UINT16 foundation_crt_compos_data_get_msg(UINT8 *p_msg, UINT8 page);
/* The opcode is not checked against the payload, so pass one that takes exactly one state octet. */
UINT16 foundation_crt_set_msg(UINT8 *p_msg, UINT16 opcode, UINT8 state);
/* Pass retransmit as the finished octet; no packing or clamping takes place. */
UINT16 foundation_crt_relay_set_msg(UINT8 *p_msg, UINT8 relay, UINT8 retransmit);
UINT16 foundation_crt_config_lpn_poll_timeout_get_msg(UINT8 *p_msg, UINT16 lpn_addr);
/* Shared by the three calls below, which are the simpler way in. Indexes are cut to 12 bits. */
UINT16 foundation_crt_appkey_msg_(UINT8 *p_msg, UINT16 opcode, UINT16 net_key_idx,
                                  UINT16 app_key_idx, const UINT8 *key);
/* The 16 key octets are copied into the message during the call, so the caller's key need not
   outlive it. */
UINT16 foundation_crt_appkey_add_msg(UINT8 *p_msg, UINT16 net_key_idx, UINT16 app_key_idx,
                                     const UINT8 *key);
UINT16 foundation_crt_appkey_update_msg(UINT8 *p_msg, UINT16 net_key_idx, UINT16 app_key_idx,
                                        const UINT8 *key);
/* Returns 5: opcode 2, packed indexes 3. */
UINT16 foundation_crt_appkey_del_msg(UINT8 *p_msg, UINT16 net_key_idx, UINT16 app_key_idx);
UINT16 foundation_crt_appkey_get_msg(UINT8 *p_msg, UINT16 net_key_idx);
/* Unlike the application key form, the index is written as given, without cutting it to 12 bits. */
UINT16 foundation_crt_netkey_msg_(UINT8 *p_msg, UINT16 opcode, UINT16 net_key_idx,
                                  const UINT8 *key);
/* Returns 20 with the two-octet opcode, as does the update below. */
UINT16 foundation_crt_netkey_add_msg(UINT8 *p_msg, UINT16 net_key_idx, const UINT8 *key);
UINT16 foundation_crt_netkey_update_msg(UINT8 *p_msg, UINT16 net_key_idx, const UINT8 *key);
UINT16 foundation_crt_netkey_del_msg(UINT8 *p_msg, UINT16 net_key_idx);
/* A company_id of 0xFFFF marks a SIG model and shortens the message by two octets: 6 instead of 8. */
UINT16 foundation_crt_pub_get_msg(UINT8 *p_msg, UINT16 elem_addr, UINT16 company_id,
                                  UINT16 model_id);
/* retransmit_count and retransmit_interval_steps are plain numbers starting at 1, not encoded
   field values. */
UINT16 foundation_crt_pub_set_msg_(UINT8 *p_msg, UINT16 elem_addr, const UINT8 *pub_addr,
                                   UINT8 pub_addr_len, UINT16 app_key_idx, UINT8 ttl, UINT8 period,
                                   UINT16 company_id, UINT16 model_id, UINT8 credential_flag,
                                   UINT8 retransmit_count, UINT8 retransmit_interval_steps);
/* Any nonzero credential_flag sets the flag. A SIG model gives 1 + 2 + 2 + 2 + 3 + 2 = 12 octets. */
UINT16 foundation_crt_pub_set_msg(UINT8 *p_msg, UINT16 elem_addr, UINT16 pub_addr,
                                  UINT16 app_key_idx, UINT8 ttl, UINT8 period, UINT16 company_id,
                                  UINT16 model_id, UINT8 credential_flag, UINT8 retransmit_count,
                                  UINT8 retransmit_interval_steps);
/* label_uuid must point to 16 octets. A vendor model fills the full 29 octets of the buffer. */
UINT16 foundation_crt_pub_virt_addr_set_msg(UINT8 *p_msg, UINT16 elem_addr, const UINT8 *label_uuid,
                                            UINT16 app_key_idx, UINT8 ttl, UINT8 period,
                                            UINT16 company_id, UINT16 model_id,
                                            UINT8 credential_flag, UINT8 retransmit_count,
                                            UINT8 retransmit_interval_steps);
/* Pair addr_len 2 with 0x801B, 0x801C or 0x801E, and 16 with 0x8020 to 0x8022. */
UINT16 foundation_crt_subs_add_del_ovr_msg_(UINT8 *p_msg, UINT16 opcode, UINT16 elem_addr,
                                            const UINT8 *addr, UINT8 addr_len, UINT16 company_id,
                                            UINT16 model_id);
/* Returns 8 for a SIG model and 10 for a vendor one, as do the delete and overwrite calls. */
UINT16 foundation_crt_subs_add_msg(UINT8 *p_msg, UINT16 elem_addr, UINT16 addr, UINT16 company_id,
                                   UINT16 model_id);
UINT16 foundation_crt_subs_del_msg(UINT8 *p_msg, UINT16 elem_addr, UINT16 addr, UINT16 company_id,
                                   UINT16 model_id);
UINT16 foundation_crt_subs_ovr_msg(UINT8 *p_msg, UINT16 elem_addr, UINT16 addr, UINT16 company_id,
                                   UINT16 model_id);
/* The label makes this 14 octets longer than the plain form: 22 or 24. */
UINT16 foundation_crt_subs_virt_addr_add_msg(UINT8 *p_msg, UINT16 elem_addr,
                                             const UINT8 *label_uuid, UINT16 company_id,
                                             UINT16 model_id);
UINT16 foundation_crt_subs_virt_addr_del_msg(UINT8 *p_msg, UINT16 elem_addr,
                                             const UINT8 *label_uuid, UINT16 company_id,
                                             UINT16 model_id);
UINT16 foundation_crt_subs_virt_addr_ovr_msg(UINT8 *p_msg, UINT16 elem_addr,
                                             const UINT8 *label_uuid, UINT16 company_id,
                                             UINT16 model_id);
/* Needs no address, so the length is 6 or 8. */
UINT16 foundation_crt_subs_del_all_msg(UINT8 *p_msg, UINT16 elem_addr, UINT16 company_id,
                                       UINT16 model_id);
/* The reported kind of model follows company_id, so 0xFFFF must not be passed for a vendor model. */
UINT16 foundation_crt_subs_get_msg(UINT8 *p_msg, UINT16 elem_addr, UINT16 company_id,
                                   UINT16 model_id);
UINT16 foundation_crt_prov_node_reset_msg(UINT8 *p_msg);
/* Expects the opcode of a bind or an unbind; both have the same fields and return 8 or 10. */
UINT16 foundation_crt_prov_model_app_bind_unbind_msg_(UINT8 *p_msg, UINT16 opcode, UINT16 elem_addr,
                                                      UINT16 app_key_idx, UINT16 company_id,
                                                      UINT16 model_id);
UINT16 foundation_crt_prov_model_app_bind_msg(UINT8 *p_msg, UINT16 elem_addr, UINT16 app_key_idx,
                                              UINT16 company_id, UINT16 model_id);
UINT16 foundation_crt_prov_model_app_unbind_msg(UINT8 *p_msg, UINT16 elem_addr, UINT16 app_key_idx,
                                                UINT16 company_id, UINT16 model_id);
/* Asks by element and model, with no key index. */
UINT16 foundation_crt_prov_model_app_get_msg(UINT8 *p_msg, UINT16 elem_addr, UINT16 company_id,
                                             UINT16 model_id);
UINT16 foundation_crt_node_identity_get_msg(UINT8 *p_msg, UINT16 net_key_idx);
/* One octet longer than the get message, 5 in all; identity is written unchecked. */
UINT16 foundation_crt_node_identity_set_msg(UINT8 *p_msg, UINT16 net_key_idx, UINT8 identity);
/* Returns 6, with status ahead of the index. */
UINT16 foundation_crt_node_identity_status_msg(UINT8 *p_msg, UINT8 status, UINT16 net_key_idx,
                                               UINT8 identity);
/* count_log and period_log are sent as given, so convert plain values first. Returns 11. */
UINT16 foundation_heartbeat_crt_publication_set(UINT8 *p_msg, UINT16 dst, UINT8 count_log,
                                                UINT8 period_log, UINT8 ttl, UINT16 features,
                                                UINT16 net_key_idx);
/* Also 11 octets: the shorter opcode makes up for the added status. */
UINT16 foundation_heartbeat_crt_publication_status(UINT8 *p_msg, UINT8 status, UINT16 dst,
                                                   UINT8 count_log, UINT8 period_log, UINT8 ttl,
                                                   UINT16 features, UINT16 net_key_idx);
UINT16 foundation_heartbeat_crt_subs_set(UINT8 *p_msg, UINT16 src, UINT16 dst, UINT8 period_log);
/* count is the plain number of heartbeats, unlike period_log beside it. Returns 11. */
UINT16 foundation_heartbeat_crt_subs_status(UINT8 *p_msg, UINT8 status, UINT16 src, UINT16 dst,
                                            UINT8 period_log, UINT16 count, UINT8 min_hops,
                                            UINT8 max_hops);
/* company_id is always written, so the result is 5 even for 0xFFFF. */
UINT16 health_crt_fault_test(UINT8 *p_msg, UINT8 unacknowledged, UINT8 test_id, UINT16 company_id);
UINT16 key_refresh_crt_key_refresh_phase_get_msg(UINT8 *p_msg, UINT16 net_key_idx);
/* transition is passed through without a check; returns 5. */
UINT16 key_refresh_crt_key_refresh_phase_set_msg(UINT8 *p_msg, UINT16 net_key_idx,
                                                 UINT8 transition);
/* Returns 6; phase is the last octet. */
UINT16 key_refresh_crt_key_refresh_phase_status_msg(UINT8 *p_msg, UINT8 status, UINT16 net_key_idx,
                                                    UINT8 phase);

#endif /* MESH_FOUNDATION_CRT_MSG_H */
