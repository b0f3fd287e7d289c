/* Foundation message builders: opcode first (most significant octet first), then the fields,
 * little-endian; key index pairs packed in 3 octets; a model identifier of 2 octets for a SIG
 * model (company 0xFFFF), company and model for a vendor one. */
#include "mesh/core/foundation_crt_msg.h"

#include <string.h>

#include "mesh/core/mesh_core_api.h"

// Every message takes one path through the buffer: mesh_core_op2be writes the opcode at p_msg and
// yields the position behind it, the helpers append fields and hand on the advanced pointer, and
// crt_done turns the last position into the length. A builder therefore has to keep p_msg
// unchanged, since the length is the distance from it. Functions whose names end in an underscore
// hold a layout shared by several messages, and thin wrappers choose the opcode for them. No state
// is kept between calls, and range checks on the fields are left to the caller.
static UINT16 crt_done(const UINT8 *p_msg, const UINT8 *p) {
  const UINT16 len = (UINT16)(p - p_msg);
  // The level is tested first so that the hex dump, not only the text line, is skipped below level
  // 4.
  if (mesh_core_trace_level[MESH_CORE_FID_FOUNDATION_MSG] >= 4) {
    MESH_CORE_TRACE(MESH_CORE_FID_FOUNDATION_MSG, 4, "foundation_crt: len:%d ", len);
    mesh_dump_hex(p_msg, len);
  }
  return len;
}

// Shifts instead of a UINT16 store keep the octet order independent of the processor and let p be
// odd: 0x1234 becomes 34 12.
static UINT8 *crt_le16(UINT8 *p, UINT16 v) {
  *p++ = (UINT8)v;
  *p++ = (UINT8)(v >> 8);
  return p;
}

// Company 0xFFFF is a marker and is not written. SIG model 0x1000 becomes 00 10, while model
// 0x0001 of company 0x1234 becomes 34 12 01 00.
static UINT8 *crt_model(UINT8 *p, UINT16 company_id, UINT16 model_id) {
  if (company_id != 0xFFFF)
    p = crt_le16(p, company_id);
  return crt_le16(p, model_id);
}

// The middle octet holds the top four bits of idx1 below the low four bits of idx2. For 0x123 and
// 0x456 the octets are 23 61 45. Bits above the twelfth are dropped from both indexes.
UINT8 *foundation_put_key_idx_pair(UINT8 *p, UINT16 idx1, UINT16 idx2) {
  *p++ = (UINT8)idx1;
  *p++ = (UINT8)(((idx1 >> 8) & 0x0F) | ((idx2 & 0x0F) << 4));
  *p++ = (UINT8)(idx2 >> 4);
  return p;
}

// The size is 3 octets for each full pair plus 2 for a leftover, so five indexes take 3 + 3 + 2 =
// 8. With count 0 the list is not read and the result is 0.
UINT16 foundation_pack_key_idxs(UINT8 *p, const UINT16 *idxs, UINT16 count) {
  UINT8 *start = p;
  UINT16 i = 0;
  // Both members of a pair must exist, so a count of 0 or 1 skips the loop.
  for (; i + 1 < count; i += 2)
    p = foundation_put_key_idx_pair(p, idxs[i], idxs[i + 1]);
  // The mask leaves the top four bits of the leftover's two octets zero.
  if (i < count)
    p = crt_le16(p, (UINT16)(idxs[i] & 0x0FFF));
  return (UINT16)(p - start);
}

// The result is the number of significant bits, which rounds down to a power of two: 1 gives 1, 2
// and 3 give 2, 5 gives 3. The publication counterpart in the heartbeat code rounds up instead, so
// the two can't be exchanged.
UINT8 foundation_heartbeat_subscription_count_to_log(UINT16 count) {
  if (count == 0)
    return 0;
  // Sixteen significant bits give 0x10, the highest result.
  if (count >= 0x8000)
    return 0x10;
  UINT8 n = 0;
  // For 5 the value runs 5, 2, 1, 0 and n ends at 3. Only the local copy of count is shifted.
  while (count != 0) {
    n++;
    count >>= 1;
  }
  return n;
}

// The message is the opcode alone, so the position behind it is already the end.
UINT16 foundation_crt_get_msg(UINT8 *p_msg, UINT16 opcode) {
  return crt_done(p_msg, mesh_core_op2be(p_msg, opcode));
}

// Page 0 gives 80 08 00.
UINT16 foundation_crt_compos_data_get_msg(UINT8 *p_msg, UINT8 page) {
  UINT8 *p = mesh_core_op2be(p_msg, 0x8008);
  *p++ = page;
  return crt_done(p_msg, p);
}

// Fits a message whose sole parameter is one octet; the relay state needs two and has its own
// builder.
UINT16 foundation_crt_set_msg(UINT8 *p_msg, UINT16 opcode, UINT8 state) {
  UINT8 *p = mesh_core_op2be(p_msg, opcode);
  *p++ = state;
  return crt_done(p_msg, p);
}

// The retransmit octet goes out as passed, already packed by the caller, unlike the publication
// builder, which packs its own.
UINT16 foundation_crt_relay_set_msg(UINT8 *p_msg, UINT8 relay, UINT8 retransmit) {
  UINT8 *p = mesh_core_op2be(p_msg, 0x8027);
  *p++ = relay;
  *p++ = retransmit;
  return crt_done(p_msg, p);
}

// The nested calls run from the inside out: opcode, then address, then length.
UINT16 foundation_crt_config_lpn_poll_timeout_get_msg(UINT8 *p_msg, UINT16 lpn_addr) {
  return crt_done(p_msg, crt_le16(mesh_core_op2be(p_msg, 0x802D), lpn_addr));
}

// The network key index goes in as the first of the pair, which fixes the packing; swapping the
// two would name different keys.
UINT16 foundation_crt_appkey_msg_(UINT8 *p_msg, UINT16 opcode, UINT16 net_key_idx,
                                  UINT16 app_key_idx, const UINT8 *key) {
  UINT8 *p = foundation_put_key_idx_pair(mesh_core_op2be(p_msg, opcode), net_key_idx, app_key_idx);
  // Deletion names the keys without sending one, so key is not touched for 0x8000. Any other
  // opcode reads 16 octets from it.
  if (opcode != 0x8000) {
    memcpy(p, key, 16);
    p += 16;
  }
  return crt_done(p_msg, p);
}

// Opcode 0x00 takes a single octet in the mesh opcode format, so the message is 1 + 3 + 16 = 20
// octets.
UINT16 foundation_crt_appkey_add_msg(UINT8 *p_msg, UINT16 net_key_idx, UINT16 app_key_idx,
                                     const UINT8 *key) {
  return foundation_crt_appkey_msg_(p_msg, 0x00, net_key_idx, app_key_idx, key);
}

UINT16 foundation_crt_appkey_update_msg(UINT8 *p_msg, UINT16 net_key_idx, UINT16 app_key_idx,
                                        const UINT8 *key) {
  return foundation_crt_appkey_msg_(p_msg, 0x01, net_key_idx, app_key_idx, key);
}

// NULL is allowed here because 0x8000 is the value that skips the key copy.
UINT16 foundation_crt_appkey_del_msg(UINT8 *p_msg, UINT16 net_key_idx, UINT16 app_key_idx) {
  return foundation_crt_appkey_msg_(p_msg, 0x8000, net_key_idx, app_key_idx, NULL);
}

// A lone index is not packed: it takes two octets, not the three of a pair.
UINT16 foundation_crt_appkey_get_msg(UINT8 *p_msg, UINT16 net_key_idx) {
  return crt_done(p_msg, crt_le16(mesh_core_op2be(p_msg, 0x8001), net_key_idx));
}

// Same scheme as the application key messages, but with one index in two octets in place of the
// packed pair.
UINT16 foundation_crt_netkey_msg_(UINT8 *p_msg, UINT16 opcode, UINT16 net_key_idx,
                                  const UINT8 *key) {
  UINT8 *p = crt_le16(mesh_core_op2be(p_msg, opcode), net_key_idx);
  // 0x8041 deletes and ends after the index; the other opcodes need 16 key octets.
  if (opcode != 0x8041) {
    memcpy(p, key, 16);
    p += 16;
  }
  return crt_done(p_msg, p);
}

UINT16 foundation_crt_netkey_add_msg(UINT8 *p_msg, UINT16 net_key_idx, const UINT8 *key) {
  return foundation_crt_netkey_msg_(p_msg, 0x8040, net_key_idx, key);
}

UINT16 foundation_crt_netkey_update_msg(UINT8 *p_msg, UINT16 net_key_idx, const UINT8 *key) {
  return foundation_crt_netkey_msg_(p_msg, 0x8045, net_key_idx, key);
}

// The opcode passed must stay equal to the one tested in the shared builder, or NULL would be
// copied from.
UINT16 foundation_crt_netkey_del_msg(UINT8 *p_msg, UINT16 net_key_idx) {
  return foundation_crt_netkey_msg_(p_msg, 0x8041, net_key_idx, NULL);
}

// Element 0x0002 with SIG model 0x1000 gives 80 18 02 00 00 10.
UINT16 foundation_crt_pub_get_msg(UINT8 *p_msg, UINT16 elem_addr, UINT16 company_id,
                                  UINT16 model_id) {
  UINT8 *p = crt_le16(mesh_core_op2be(p_msg, 0x8018), elem_addr);
  return crt_done(p_msg, crt_model(p, company_id, model_id));
}

/* PublishRetransmit: count field in bits 5-7, interval steps in bits 0-4, each clamped. */
static UINT8 crt_retransmit(UINT8 count, UINT8 steps) {
  // The field holds count minus one: 1 gives 0 and 8 gives 7. Zero is treated like 1, and anything
  // above 8 is held at 7, the largest value of three bits.
  const UINT8 c = count == 0 ? 0 : (count <= 8 ? (UINT8)(count - 1) : 7);
  // Steps follow the same rule with five bits: 32 gives 31, and larger values stay there.
  const UINT8 s = steps == 0 ? 0 : (steps <= 32 ? (UINT8)(steps - 1) : 31);
  return (UINT8)((c << 5) | s);
}

// pub_addr must already be in transmission order, because it is copied as it stands: 2 octets for
// a plain address, 16 for a label.
UINT16 foundation_crt_pub_set_msg_(UINT8 *p_msg, UINT16 elem_addr, const UINT8 *pub_addr,
                                   UINT8 pub_addr_len, UINT16 app_key_idx, UINT8 ttl, UINT8 period,
                                   UINT16 company_id, UINT16 model_id, UINT8 credential_flag,
                                   UINT8 retransmit_count, UINT8 retransmit_interval_steps) {
  // The address length also picks the opcode, so the two can't disagree.
  UINT8 *p = crt_le16(mesh_core_op2be(p_msg, pub_addr_len == 2 ? 0x03 : 0x801A), elem_addr);
  memcpy(p, pub_addr, pub_addr_len);
  p += pub_addr_len;
  // The index fills bits 0 to 11 and the flag is bit 12. Index 0x123 with the flag set becomes
  // 0x1123, sent as 23 11. Without the mask, a stray high bit of the index could switch the flag
  // on.
  p = crt_le16(p, (UINT16)((app_key_idx & 0x0FFF) | (credential_flag ? 0x1000 : 0)));
  *p++ = ttl;
  *p++ = period;
  *p++ = crt_retransmit(retransmit_count, retransmit_interval_steps);
  // The longest case, a label and a vendor model, is 2 + 2 + 16 + 2 + 3 + 4 = 29 octets.
  return crt_done(p_msg, crt_model(p, company_id, model_id));
}

UINT16 foundation_crt_pub_set_msg(UINT8 *p_msg, UINT16 elem_addr, UINT16 pub_addr,
                                  UINT16 app_key_idx, UINT8 ttl, UINT8 period, UINT16 company_id,
                                  UINT16 model_id, UINT8 credential_flag, UINT8 retransmit_count,
                                  UINT8 retransmit_interval_steps) {
  // The shared builder copies raw octets, so the address is laid out low octet first here: 0xC001
  // becomes 01 C0.
  UINT8 a[2] = {(UINT8)pub_addr, (UINT8)(pub_addr >> 8)};
  return foundation_crt_pub_set_msg_(p_msg, elem_addr, a, 2, app_key_idx, ttl, period, company_id,
                                     model_id, credential_flag, retransmit_count,
                                     retransmit_interval_steps);
}

// The full 16-octet label is sent, not a 16-bit address standing for it.
UINT16 foundation_crt_pub_virt_addr_set_msg(UINT8 *p_msg, UINT16 elem_addr, const UINT8 *label_uuid,
                                            UINT16 app_key_idx, UINT8 ttl, UINT8 period,
                                            UINT16 company_id, UINT16 model_id,
                                            UINT8 credential_flag, UINT8 retransmit_count,
                                            UINT8 retransmit_interval_steps) {
  return foundation_crt_pub_set_msg_(p_msg, elem_addr, label_uuid, 16, app_key_idx, ttl, period,
                                     company_id, model_id, credential_flag, retransmit_count,
                                     retransmit_interval_steps);
}

// Adding, deleting and overwriting differ in the opcode alone. The opcode is not derived from
// addr_len here, so the caller has to pass a matching pair.
UINT16 foundation_crt_subs_add_del_ovr_msg_(UINT8 *p_msg, UINT16 opcode, UINT16 elem_addr,
                                            const UINT8 *addr, UINT8 addr_len, UINT16 company_id,
                                            UINT16 model_id) {
  UINT8 *p = crt_le16(mesh_core_op2be(p_msg, opcode), elem_addr);
  memcpy(p, addr, addr_len);
  p += addr_len;
  return crt_done(p_msg, crt_model(p, company_id, model_id));
}

// Turns a 16-bit address into the octets the shared builder copies; label addresses bypass this
// step.
static UINT16 crt_subs(UINT8 *p_msg, UINT16 opcode, UINT16 elem_addr, UINT16 addr,
                       UINT16 company_id, UINT16 model_id) {
  UINT8 a[2] = {(UINT8)addr, (UINT8)(addr >> 8)};
  return foundation_crt_subs_add_del_ovr_msg_(p_msg, opcode, elem_addr, a, 2, company_id, model_id);
}

UINT16 foundation_crt_subs_add_msg(UINT8 *p_msg, UINT16 elem_addr, UINT16 addr, UINT16 company_id,
                                   UINT16 model_id) {
  return crt_subs(p_msg, 0x801B, elem_addr, addr, company_id, model_id);
}

// 0x801D, the next opcode, removes all addresses and carries none, so it has a separate builder.
UINT16 foundation_crt_subs_del_msg(UINT8 *p_msg, UINT16 elem_addr, UINT16 addr, UINT16 company_id,
                                   UINT16 model_id) {
  return crt_subs(p_msg, 0x801C, elem_addr, addr, company_id, model_id);
}

UINT16 foundation_crt_subs_ovr_msg(UINT8 *p_msg, UINT16 elem_addr, UINT16 addr, UINT16 company_id,
                                   UINT16 model_id) {
  return crt_subs(p_msg, 0x801E, elem_addr, addr, company_id, model_id);
}

// Labels use opcodes of their own, 0x8020 to 0x8022, because the address field is 16 octets
// instead of 2.
UINT16 foundation_crt_subs_virt_addr_add_msg(UINT8 *p_msg, UINT16 elem_addr,
                                             const UINT8 *label_uuid, UINT16 company_id,
                                             UINT16 model_id) {
  return foundation_crt_subs_add_del_ovr_msg_(p_msg, 0x8020, elem_addr, label_uuid, 16, company_id,
                                              model_id);
}

UINT16 foundation_crt_subs_virt_addr_del_msg(UINT8 *p_msg, UINT16 elem_addr,
                                             const UINT8 *label_uuid, UINT16 company_id,
                                             UINT16 model_id) {
  return foundation_crt_subs_add_del_ovr_msg_(p_msg, 0x8021, elem_addr, label_uuid, 16, company_id,
                                              model_id);
}

UINT16 foundation_crt_subs_virt_addr_ovr_msg(UINT8 *p_msg, UINT16 elem_addr,
                                             const UINT8 *label_uuid, UINT16 company_id,
                                             UINT16 model_id) {
  return foundation_crt_subs_add_del_ovr_msg_(p_msg, 0x8022, elem_addr, label_uuid, 16, company_id,
                                              model_id);
}

UINT16 foundation_crt_subs_del_all_msg(UINT8 *p_msg, UINT16 elem_addr, UINT16 company_id,
                                       UINT16 model_id) {
  UINT8 *p = crt_le16(mesh_core_op2be(p_msg, 0x801D), elem_addr);
  return crt_done(p_msg, crt_model(p, company_id, model_id));
}

UINT16 foundation_crt_subs_get_msg(UINT8 *p_msg, UINT16 elem_addr, UINT16 company_id,
                                   UINT16 model_id) {
  // The same 0xFFFF test decides the opcode here and the identifier length in crt_model; change
  // them together, or the opcode would announce the wrong kind of model.
  UINT8 *p = crt_le16(mesh_core_op2be(p_msg, company_id == 0xFFFF ? 0x8029 : 0x802B), elem_addr);
  return crt_done(p_msg, crt_model(p, company_id, model_id));
}

UINT16 foundation_crt_prov_node_reset_msg(UINT8 *p_msg) {
  return foundation_crt_get_msg(p_msg, 0x8049);
}

UINT16 foundation_crt_prov_model_app_bind_unbind_msg_(UINT8 *p_msg, UINT16 opcode, UINT16 elem_addr,
                                                      UINT16 app_key_idx, UINT16 company_id,
                                                      UINT16 model_id) {
  // The inner call writes the element address and the outer one the key index, which takes two
  // unpacked octets.
  UINT8 *p = crt_le16(crt_le16(mesh_core_op2be(p_msg, opcode), elem_addr), app_key_idx);
  return crt_done(p_msg, crt_model(p, company_id, model_id));
}

UINT16 foundation_crt_prov_model_app_bind_msg(UINT8 *p_msg, UINT16 elem_addr, UINT16 app_key_idx,
                                              UINT16 company_id, UINT16 model_id) {
  return foundation_crt_prov_model_app_bind_unbind_msg_(p_msg, 0x803D, elem_addr, app_key_idx,
                                                        company_id, model_id);
}

UINT16 foundation_crt_prov_model_app_unbind_msg(UINT8 *p_msg, UINT16 elem_addr, UINT16 app_key_idx,
                                                UINT16 company_id, UINT16 model_id) {
  return foundation_crt_prov_model_app_bind_unbind_msg_(p_msg, 0x803F, elem_addr, app_key_idx,
                                                        company_id, model_id);
}

UINT16 foundation_crt_prov_model_app_get_msg(UINT8 *p_msg, UINT16 elem_addr, UINT16 company_id,
                                             UINT16 model_id) {
  // As with the subscription query, SIG and vendor models have separate opcodes, chosen by the
  // test that also sets the identifier length.
  UINT8 *p = crt_le16(mesh_core_op2be(p_msg, company_id == 0xFFFF ? 0x804B : 0x804D), elem_addr);
  return crt_done(p_msg, crt_model(p, company_id, model_id));
}

UINT16 foundation_crt_node_identity_get_msg(UINT8 *p_msg, UINT16 net_key_idx) {
  return crt_done(p_msg, crt_le16(mesh_core_op2be(p_msg, 0x8046), net_key_idx));
}

UINT16 foundation_crt_node_identity_set_msg(UINT8 *p_msg, UINT16 net_key_idx, UINT8 identity) {
  UINT8 *p = crt_le16(mesh_core_op2be(p_msg, 0x8047), net_key_idx);
  *p++ = identity;
  return crt_done(p_msg, p);
}

// The status octet comes before the index, so the remaining fields keep the order of the set
// message.
UINT16 foundation_crt_node_identity_status_msg(UINT8 *p_msg, UINT8 status, UINT16 net_key_idx,
                                               UINT8 identity) {
  UINT8 *p = mesh_core_op2be(p_msg, 0x8048);
  *p++ = status;
  p = crt_le16(p, net_key_idx);
  *p++ = identity;
  return crt_done(p_msg, p);
}

// These nine octets are shared by the set and status messages. Their order must match the offsets
// read by foundation_heartbeat_handle_publication_set: destination 0, count 2, period 3, ttl 4,
// features 5, key index 7.
static UINT8 *crt_hb_pub(UINT8 *p, UINT16 dst, UINT8 count_log, UINT8 period_log, UINT8 ttl,
                         UINT16 features, UINT16 net_key_idx) {
  p = crt_le16(p, dst);
  *p++ = count_log;
  *p++ = period_log;
  *p++ = ttl;
  p = crt_le16(p, features);
  return crt_le16(p, net_key_idx);
}

UINT16 foundation_heartbeat_crt_publication_set(UINT8 *p_msg, UINT16 dst, UINT8 count_log,
                                                UINT8 period_log, UINT8 ttl, UINT16 features,
                                                UINT16 net_key_idx) {
  UINT8 *p = mesh_core_op2be(p_msg, 0x8039);
  return crt_done(p_msg, crt_hb_pub(p, dst, count_log, period_log, ttl, features, net_key_idx));
}

// The opcode takes one octet and the status another, so the whole message is 1 + 1 + 9 = 11
// octets.
UINT16 foundation_heartbeat_crt_publication_status(UINT8 *p_msg, UINT8 status, UINT16 dst,
                                                   UINT8 count_log, UINT8 period_log, UINT8 ttl,
                                                   UINT16 features, UINT16 net_key_idx) {
  UINT8 *p = mesh_core_op2be(p_msg, 0x06);
  *p++ = status;
  return crt_done(p_msg, crt_hb_pub(p, dst, count_log, period_log, ttl, features, net_key_idx));
}

// The five parameter octets are the exact length that foundation_heartbeat_handle_subs_set
// accepts.
UINT16 foundation_heartbeat_crt_subs_set(UINT8 *p_msg, UINT16 src, UINT16 dst, UINT8 period_log) {
  UINT8 *p = crt_le16(crt_le16(mesh_core_op2be(p_msg, 0x803B), src), dst);
  *p++ = period_log;
  return crt_done(p_msg, p);
}

// The count arrives as a plain number and is converted here, while period_log must already be a
// log value.
UINT16 foundation_heartbeat_crt_subs_status(UINT8 *p_msg, UINT8 status, UINT16 src, UINT16 dst,
                                            UINT8 period_log, UINT16 count, UINT8 min_hops,
                                            UINT8 max_hops) {
  UINT8 *p = mesh_core_op2be(p_msg, 0x803C);
  *p++ = status;
  p = crt_le16(crt_le16(p, src), dst);
  *p++ = period_log;
  *p++ = foundation_heartbeat_subscription_count_to_log(count);
  *p++ = min_hops;
  *p++ = max_hops;
  return crt_done(p_msg, p);
}

// A nonzero unacknowledged selects 0x8033, otherwise 0x8032. The company is written directly, so
// 0xFFFF has no special meaning here.
UINT16 health_crt_fault_test(UINT8 *p_msg, UINT8 unacknowledged, UINT8 test_id, UINT16 company_id) {
  UINT8 *p = mesh_core_op2be(p_msg, unacknowledged ? 0x8033 : 0x8032);
  *p++ = test_id;
  return crt_done(p_msg, crt_le16(p, company_id));
}

UINT16 key_refresh_crt_key_refresh_phase_get_msg(UINT8 *p_msg, UINT16 net_key_idx) {
  return crt_done(p_msg, crt_le16(mesh_core_op2be(p_msg, 0x8015), net_key_idx));
}

// The request carries a transition, while the status message below reports a phase in the same
// position after the index.
UINT16 key_refresh_crt_key_refresh_phase_set_msg(UINT8 *p_msg, UINT16 net_key_idx,
                                                 UINT8 transition) {
  UINT8 *p = crt_le16(mesh_core_op2be(p_msg, 0x8016), net_key_idx);
  *p++ = transition;
  return crt_done(p_msg, p);
}

UINT16 key_refresh_crt_key_refresh_phase_status_msg(UINT8 *p_msg, UINT8 status, UINT16 net_key_idx,
                                                    UINT8 phase) {
  UINT8 *p = mesh_core_op2be(p_msg, 0x8017);
  *p++ = status;
  p = crt_le16(p, net_key_idx);
  *p++ = phase;
  return crt_done(p_msg, p);
}
