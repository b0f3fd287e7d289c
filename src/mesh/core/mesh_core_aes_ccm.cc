/* The mesh security toolbox (mesh_core_aes_ccm.h). AES-CMAC of the crypto library works least
 * significant octet first: every call here reverses key and message into that order and the
 * tag back. Nothing here allocates or keeps state; key material, secrets and plaintext are
 * wiped from the stack before a function returns and never traced. */
#include "mesh/core/mesh_core_aes_ccm.h"

#include <string.h>

#include "crypto/aes.h"
#include "crypto/aes_cmac.h"
#include "crypto/ccm.h"
#include "crypto/crypto_ct.h"
#include "mesh/core/ecdh.h"
#include "mesh/core/foundation.h"
#include "mesh/core/iv_updt.h"
#include "mesh/core/mesh_util.h"
#include "mesh/core/network_layer.h"
#include "stack/smp/smp_int.h"

#define AES_CCM_ERR(...) MESH_CORE_TRACE(MESH_CORE_FID_AES_CCM, 2, __VA_ARGS__)
#define AES_CCM_DBG(...) MESH_CORE_TRACE(MESH_CORE_FID_AES_CCM, 4, __VA_ARGS__)

// Calls for the shared secret go through this pointer, so another implementation can be put in its
// place. A replacement must write 32 octets for the peer key and private key it is given and
// return nonzero on success. While it is null, mesh_core_pb_calc_authentication returns FALSE.
mesh_ecdh_calc_secret_t ecdh_calc_secret_ptr = ecdh_calc_secret;

// dst and src must not overlap: reversing {1, 2, 3} in place would give {3, 2, 3}, because the
// front is overwritten before it is read as the tail.
static void mesh_reverse(UINT8 *dst, const UINT8 *src, UINT16 len) {
  for (UINT16 i = 0; i < len; i++)
    dst[i] = src[len - 1 - i];
}

static void mesh_put_be16(UINT8 *p, UINT16 v) {
  p[0] = (UINT8)(v >> 8);
  p[1] = (UINT8)v;
}

static void mesh_put_be32(UINT8 *p, UINT32 v) {
  p[0] = (UINT8)(v >> 24);
  p[1] = (UINT8)(v >> 16);
  p[2] = (UINT8)(v >> 8);
  p[3] = (UINT8)v;
}

/* AES-CMAC in over-the-air order: 16-octet tag of m under key. */
static BOOLEAN mesh_cmac(const UINT8 *key, const UINT8 *m, UINT16 len, UINT8 *out) {
  // This bound keeps the reversed copy inside rmsg. The largest input built here is the 145-octet
  // provisioning input, so MESH_CMAC_MAX_MSG has to stay at least that large. A null m is accepted
  // when len is 0.
  if (len > MESH_CMAC_MAX_MSG || (len != 0 && m == NULL))
    return FALSE;
  UINT8 rkey[16];
  UINT8 rmsg[MESH_CMAC_MAX_MSG];
  UINT8 tag[16];
  mesh_reverse(rkey, key, 16);
  mesh_reverse(rmsg, m, len);
  BOOLEAN ok = AES_CMAC(rkey, len ? rmsg : NULL, len, 16, tag);
  // out is written last and only on success. The message was already copied by then, so out may be
  // the same buffer as m, and a failed call leaves out as it was.
  if (ok)
    mesh_reverse(out, tag, 16);
  explicit_bzero(rkey, sizeof(rkey));
  // Only the first len octets of rmsg were ever written, so only those need wiping.
  explicit_bzero(rmsg, len);
  explicit_bzero(tag, sizeof(tag));
  return ok;
}

/* One AES-128 block in over-the-air order. */
static BOOLEAN mesh_aes(const UINT8 *key, const UINT8 *in, UINT8 *out) {
  aes_context ctx;
  // Unlike the CMAC, the block cipher takes key and data in over-the-air order, so nothing is
  // reversed here. A failed key setup skips the encryption.
  BOOLEAN ok = aes_set_key(key, 16, &ctx) == 0 && aes_encrypt(in, out, &ctx) == 0;
  explicit_bzero(&ctx, sizeof(ctx));
  return ok;
}

/* ---- key derivation ---- */

BOOLEAN mesh_core_s1(const UINT8 *m, UINT16 m_len, UINT8 *out) {
  static const UINT8 zero[16] = {0};
  return mesh_cmac(zero, m, m_len, out);
}

// Two chained CMACs: the salt keys the first one over n, and the resulting T keys the second one
// over p. If the first fails, the second is skipped and out stays untouched.
BOOLEAN mesh_core_k1(const UINT8 *n, UINT16 n_len, const UINT8 *salt, UINT8 salt_len,
                     const UINT8 *p, UINT16 p_len, UINT8 *out) {
  UINT8 s[16] = {0};
  UINT8 t[16];
  // A salt shorter than 16 octets is padded with zeros at its end, and a longer one is cut to its
  // first 16.
  memcpy(s, salt, salt_len < 16 ? salt_len : 16);
  BOOLEAN ok = mesh_cmac(s, n, n_len, t) && mesh_cmac(t, p, p_len, out);
  explicit_bzero(t, sizeof(t));
  return ok;
}

/* s1 of a short text. */
static BOOLEAN mesh_salt(const char *text, UINT8 *salt) {
  return mesh_core_s1((const UINT8 *)text, (UINT16)strlen(text), salt);
}

/* T = AES-CMAC(s1(salt_text), n). */
static BOOLEAN mesh_salted_t(const char *salt_text, const UINT8 *n, UINT8 *t) {
  UINT8 salt[16];
  return mesh_salt(salt_text, salt) && mesh_cmac(salt, n, 16, t);
}

BOOLEAN mesh_core_k2(const UINT8 *n, const UINT8 *p, UINT8 p_len, UINT8 *nid,
                     UINT8 *encryption_key, UINT8 *privacy_key) {
  // The upper limit keeps the longest input, 16 octets of T plus 16 of P plus the counter octet,
  // within the 33 octets of buf.
  if (p_len < 1 || p_len > 16)
    return FALSE;
  UINT8 t[16];
  UINT8 t1[16], t2[16], t3[16];
  UINT8 buf[16 + 16 + 1];
  BOOLEAN ok = mesh_salted_t("smk2", n, t);
  /* T1 = CMAC(T, P || 0x01), Tn = CMAC(T, Tn-1 || P || n). */
  memcpy(buf, p, p_len);
  buf[p_len] = 0x01;
  ok = ok && mesh_cmac(t, buf, (UINT16)(p_len + 1), t1);
  // The previous T now goes in front, so P has to be written again at offset 16 with its counter
  // octet after it.
  memcpy(buf, t1, 16);
  memcpy(buf + 16, p, p_len);
  buf[16 + p_len] = 0x02;
  ok = ok && mesh_cmac(t, buf, (UINT16)(16 + p_len + 1), t2);
  // P is still in place at offset 16 from the round before. Just the leading T and the counter
  // octet change.
  memcpy(buf, t2, 16);
  buf[16 + p_len] = 0x03;
  ok = ok && mesh_cmac(t, buf, (UINT16)(16 + p_len + 1), t3);
  // The outputs are written only when the whole chain succeeded, so a caller does not get a NID
  // without its keys. The NID is the low seven bits of the last octet of T1: 0xE8 gives 0x68.
  if (ok) {
    *nid = t1[15] & 0x7F;
    memcpy(encryption_key, t2, 16);
    memcpy(privacy_key, t3, 16);
  }
  explicit_bzero(t, sizeof(t));
  explicit_bzero(t1, sizeof(t1));
  explicit_bzero(t2, sizeof(t2));
  explicit_bzero(t3, sizeof(t3));
  explicit_bzero(buf, sizeof(buf));
  return ok;
}

BOOLEAN mesh_core_k3(const UINT8 *n, UINT8 *out) {
  static const UINT8 id64[] = {'i', 'd', '6', '4', 0x01};
  UINT8 t[16], r[16];
  BOOLEAN ok = mesh_salted_t("smk3", n, t) && mesh_cmac(t, id64, sizeof(id64), r);
  // The result is the last eight octets of the CMAC, not the first eight as in the beacon
  // authentication value.
  if (ok)
    memcpy(out, r + 8, 8);
  explicit_bzero(t, sizeof(t));
  return ok;
}

BOOLEAN mesh_core_k4(const UINT8 *n, UINT8 *out) {
  static const UINT8 id6[] = {'i', 'd', '6', 0x01};
  UINT8 t[16], r[16];
  BOOLEAN ok = mesh_salted_t("smk4", n, t) && mesh_cmac(t, id6, sizeof(id6), r);
  // Six bits of the last octet remain, so the result lies between 0 and 0x3F: 0xE6 gives 0x26.
  // Different keys can therefore share a value.
  if (ok)
    *out = r[15] & 0x3F;
  explicit_bzero(t, sizeof(t));
  return ok;
}

/* k1(NetKey, s1(salt_text), "id128" || 0x01): the identity, beacon and proxy keys. */
static BOOLEAN mesh_id128_key(const UINT8 *net_key, const char *salt_text, UINT8 *out) {
  // This text is the same for the identity, beacon and proxy keys. Only the salt text keeps the
  // three apart, so two uses must not share one.
  static const UINT8 id128[] = {'i', 'd', '1', '2', '8', 0x01};
  UINT8 salt[16];
  return mesh_salt(salt_text, salt) &&
         mesh_core_k1(net_key, 16, salt, 16, id128, sizeof(id128), out);
}

// The steps run in order and stop at the first failure. Outputs of the steps before it are already
// written then, so on FALSE the whole set has to be discarded.
BOOLEAN mesh_core_calc_net_security(const UINT8 *net_key, UINT8 *nid, UINT8 *encr_key,
                                    UINT8 *privacy_key, UINT8 *network_id, UINT8 *identity_key,
                                    UINT8 *beacon_key, UINT8 *proxy_key) {
  // The one-octet P of 0x00 keeps these credentials apart from the friendship ones, whose
  // nine-octet P starts with 0x01, although both come from the same network key.
  static const UINT8 p_flooding = 0x00;
  return mesh_core_k2(net_key, &p_flooding, 1, nid, encr_key, privacy_key) &&
         mesh_core_k3(net_key, network_id) && mesh_id128_key(net_key, "nkik", identity_key) &&
         mesh_id128_key(net_key, "nkbk", beacon_key) && mesh_id128_key(net_key, "nkpk", proxy_key);
}

BOOLEAN mesh_core_calc_net_security_friend(UINT16 lpn_addr, UINT16 friend_addr,
                                           UINT16 lpn_counter, UINT16 friend_counter,
                                           const UINT8 *net_key, UINT8 *nid, UINT8 *encr_key,
                                           UINT8 *privacy_key) {
  // One marker octet and four 16-bit values make up the nine octets. Both sides must pass
  // addresses and counters in the same roles, since swapping two of them gives another NID and
  // other keys.
  UINT8 p[9];
  p[0] = 0x01;
  mesh_put_be16(p + 1, lpn_addr);
  mesh_put_be16(p + 3, friend_addr);
  mesh_put_be16(p + 5, lpn_counter);
  mesh_put_be16(p + 7, friend_counter);
  return mesh_core_k2(net_key, p, sizeof(p), nid, encr_key, privacy_key);
}

// The low 14 bits of the hash are kept and the top two bits are set to 10. A hash ending in 0x7A
// 0xBC gives 0x7ABC & 0x3FFF = 0x3ABC, and so 0xBABC. Results lie in 0x8000 to 0xBFFF, which
// leaves 0 free to report failure. addr may be null.
UINT16 mesh_core_calc_virt_addr(const UINT8 *virtual_label_uuid, UINT16 *addr) {
  UINT8 hash[16];
  UINT16 a = 0;
  if (mesh_salted_t("vtad", virtual_label_uuid, hash))
    a = (UINT16)(0x8000 | (((hash[14] << 8) | hash[15]) & 0x3FFF));
  if (addr != NULL)
    *addr = a;
  return a;
}

// The hash is the first four octets of s1. len can reach 255, but the CMAC takes at most
// MESH_CMAC_MAX_MSG octets, so a URI of 161 octets or more returns FALSE.
BOOLEAN tavra_bt_mesh_core_calc_uri_hash(const UINT8 *uri, UINT8 len, UINT8 *hash) {
  UINT8 s[16];
  if (!mesh_core_s1(uri, len, s))
    return FALSE;
  memcpy(hash, s, 4);
  return TRUE;
}

/* ---- nonces and payload protection ---- */

void mesh_core_build_nonce(UINT8 *nonce, UINT8 type, const UINT8 *iv_index,
                           const UINT8 *seq_src_dst, UINT8 ttl, UINT8 ctl, UINT8 aszmic) {
  nonce[0] = type;
  switch (type) {
    case MESH_NONCE_NETWORK:
      // CTL takes the top bit and the TTL the other seven: ctl 1 with ttl 5 gives 0x85. aszmic has
      // no effect for this type.
      nonce[1] = (UINT8)((ctl ? 0x80 : 0x00) | (ttl & 0x7F));
      break;
    case MESH_NONCE_APPLICATION:
    case MESH_NONCE_DEVICE:
      // The MIC size is part of the nonce, so both ends must agree on it. ttl and ctl are ignored
      // for these two types.
      nonce[1] = aszmic ? 0x80 : 0x00;
      break;
    default:
      nonce[1] = 0x00;
      break;
  }
  // These five octets are the 3-octet sequence number and the 2-octet source address.
  memcpy(nonce + 2, seq_src_dst, 5);
  // The destination is read for these two types only. For the others the caller may pass just five
  // octets, as tavra_bt_mesh_core_crypt does with seq_src.
  if (type == MESH_NONCE_APPLICATION || type == MESH_NONCE_DEVICE) {
    nonce[7] = seq_src_dst[5];
    nonce[8] = seq_src_dst[6];
  } else {
    nonce[7] = 0;
    nonce[8] = 0;
  }
  // The IV index closes the nonce: 2 + 5 + 2 + 4 = 13 octets, so every octet of it has been set.
  memcpy(nonce + 9, iv_index, 4);
}

/* AES-CCM under key; the CCM result code, 0 on success. */
static int mesh_ccm(BOOLEAN enc, const UINT8 *key, const UINT8 *nonce, UINT8 *payload,
                    UINT16 payload_len, UINT8 mic_len, const UINT8 *aad, UINT8 aad_len) {
  ccm_ctx ctx;
  ccm_init_and_key(key, 16, &ctx);
  // The result of the key setup is taken from the context, and a failed setup skips the cipher but
  // still reaches ccm_end.
  int ret = ctx.state;
  if (ret == CCM_OK) {
    // In both directions the MIC sits directly behind the payload. For encryption the buffer
    // therefore needs mic_len spare octets after payload_len, and for decryption payload_len must
    // not count the MIC.
    if (enc)
      ret = ccm_encrypt_message(nonce, MESH_NONCE_LEN, aad, aad_len, payload, payload_len,
                                payload + payload_len, mic_len, &ctx);
    else
      ret = ccm_decrypt_message(nonce, MESH_NONCE_LEN, aad, aad_len, payload, payload_len,
                                payload + payload_len, mic_len, &ctx);
  }
  ccm_end(&ctx);
  return ret;
}

BOOLEAN mesh_core_ccm_crypt_nonce(BOOLEAN enc, const UINT8 *key, const UINT8 *nonce,
                                  UINT8 *payload, UINT16 payload_len, UINT8 mic_len,
                                  const UINT8 *label_uuid) {
  int ret = mesh_ccm(enc, key, nonce, payload, payload_len, mic_len, label_uuid,
                     label_uuid != NULL ? 16 : 0);
  if (ret != CCM_OK) {
    AES_CCM_ERR("mesh_core_ccm_crypt_nonce: ccm init/encrypt/decrypt failed, ret = %d", ret);
    return FALSE;
  }
  return TRUE;
}

// The pointer returned leads into foundation_virt_addr itself, so it is good only while that table
// entry stays unchanged. Different labels can share one 14-bit address. The first match wins, and
// a caller with several candidates can try each through mesh_core_ccm_crypt_label.
const UINT8 *mesh_core_ccm_find_virt_addr(UINT16 virt_addr) {
  UINT8 num = foundation_virt_addr.num;
  // The stored count is capped so that a value above the maximum cannot lead the loop past it.
  if (num > FOUNDATION_VIRT_ADDR_MAX)
    num = FOUNDATION_VIRT_ADDR_MAX;
  for (UINT8 i = 0; i < num; i++) {
    if (foundation_virt_addr.addr[i].short_val == virt_addr)
      return foundation_virt_addr.addr[i].long_val;
  }
  return NULL;
}

BOOLEAN mesh_core_ccm_crypt(BOOLEAN enc, UINT8 type, const UINT8 *iv_index,
                            const UINT8 *seq_src_dst, UINT8 ttl, UINT8 ctl, BOOLEAN szmic,
                            const UINT8 *key, UINT8 *payload, UINT16 payload_len) {
  const UINT8 *label = NULL;
  // The destination is read here whatever the nonce type, so this function needs all seven octets
  // of seq_src_dst.
  const UINT16 dst = (UINT16)((seq_src_dst[5] << 8) | seq_src_dst[6]);
  if (MESH_ADDR_IS_VIRTUAL(dst)) {
    label = mesh_core_ccm_find_virt_addr(dst);
    // Without its label the message cannot be processed as the peer would do it, so an unknown
    // virtual address fails before the payload is touched.
    if (label == NULL) {
      AES_CCM_ERR("mesh_core_ccm_crypt: unknown virt addr:%x", dst);
      return FALSE;
    }
  }
  return mesh_core_ccm_crypt_label(enc, type, iv_index, seq_src_dst, ttl, ctl, szmic, key, payload,
                                   payload_len, label);
}

BOOLEAN mesh_core_ccm_crypt_label(BOOLEAN enc, UINT8 type, const UINT8 *iv_index,
                                  const UINT8 *seq_src_dst, UINT8 ttl, UINT8 ctl, BOOLEAN szmic,
                                  const UINT8 *key, UINT8 *payload, UINT16 payload_len,
                                  const UINT8 *label) {
  UINT8 nonce[MESH_NONCE_LEN];
  // szmic acts twice, in the nonce octet and in the choice of an 8- or 4-octet MIC below. The
  // buffer must have room for the longer one when it is set.
  mesh_core_build_nonce(nonce, type, iv_index, seq_src_dst, ttl, ctl, szmic ? 1 : 0);
  AES_CCM_DBG("mesh_core_ccm_crypt: enc:%d type:%d len:%d szmic:%d", enc, type, payload_len,
              szmic);
  return mesh_core_ccm_crypt_nonce(enc, key, nonce, payload, payload_len, szmic ? 8 : 4, label);
}

/* ---- network PDUs ---- */

BOOLEAN mesh_core_obfuscation(UINT8 *FMT, const UINT8 *encDST, const UINT8 *iv_index,
                              const UINT8 *privacy_key) {
  // The block is five zero octets, the 4-octet IV index and seven octets of ciphertext, 16 in all.
  // encDST must point at encrypted data, since sender and receiver have to feed in the same
  // octets.
  UINT8 block[16] = {0};
  UINT8 pecb[16];
  memcpy(block + 5, iv_index, 4);
  memcpy(block + 9, encDST, 7);
  if (!mesh_aes(privacy_key, block, pecb))
    return FALSE;
  // The six octets hold CTL and TTL, the sequence number and the source. As this is an XOR with a
  // stream that does not depend on them, the same call hides and restores them.
  for (int i = 0; i < 6; i++)
    FMT[i] ^= pecb[i];
  return TRUE;
}

BOOLEAN mesh_core_ccm_encrypt_net(const mesh_sec_material_t *sec_material, UINT8 nonce_type,
                                  const UINT8 *iv_index, UINT8 *msg, UINT8 msg_len) {
  if (msg_len < MESH_NET_HDR_LEN + 1)
    return FALSE;
  // CTL and TTL are read while the header is still in clear, because the last step overwrites
  // msg[1]. CTL also decides how long the NetMIC is, and the caller's buffer must have room for it
  // after msg_len.
  const UINT8 ctl = msg[1] >> 7;
  const UINT8 mic_len = ctl ? MESH_NET_MIC_LEN_CTL : MESH_NET_MIC_LEN_ACCESS;
  UINT8 nonce[MESH_NONCE_LEN];
  mesh_core_build_nonce(nonce, nonce_type, iv_index, msg + 2, msg[1] & 0x7F, ctl, ctl);
  // Encryption starts at the destination address, offset 7. The first seven octets, from the NID
  // to the source, stay outside it.
  if (!mesh_core_ccm_crypt_nonce(TRUE, sec_material->encr_key, nonce, msg + 7,
                                 (UINT16)(msg_len - 7), mic_len, NULL))
    return FALSE;
  // This has to come last: it samples the ciphertext that the step before left at msg + 7, which
  // is what the receiver sees.
  return mesh_core_obfuscation(msg + 1, msg + 7, iv_index, sec_material->privacy_key);
}

BOOLEAN mesh_core_sec_material_decrypt(BOOLEAN proxy_nonce,
                                       const mesh_sec_material_t *p_sec_material,
                                       const UINT8 *adv_data, UINT8 adv_len, UINT8 *msg,
                                       const UINT8 *p_iv_index) {
  // The 7-bit NID is a cheap filter that spares the cipher work for most foreign PDUs. It does not
  // prove the key, since different keys can share a NID.
  if (p_sec_material == NULL || adv_len < MESH_NET_MIN_PDU_LEN ||
      (adv_data[0] & 0x7F) != p_sec_material->nid)
    return FALSE;
  // Work is done on a copy, so adv_data stays intact for the next key that mesh_core_net_decrypt
  // tries. msg needs room for adv_len octets, and its contents mean nothing when the result is
  // FALSE.
  memcpy(msg, adv_data, adv_len);
  if (!mesh_core_obfuscation(msg + 1, msg + 7, p_iv_index, p_sec_material->privacy_key))
    return FALSE;
  // CTL is readable only after the header has been restored, so the MIC length and the exact
  // length check have to wait until here.
  const UINT8 ctl = msg[1] >> 7;
  const UINT8 mic_len = ctl ? MESH_NET_MIC_LEN_CTL : MESH_NET_MIC_LEN_ACCESS;
  /* DST and at least one octet of transport PDU before the NetMIC. */
  if (adv_len < 7 + 2 + 1 + mic_len)
    return FALSE;
  UINT8 nonce[MESH_NONCE_LEN];
  if (proxy_nonce)
    mesh_core_build_nonce(nonce, MESH_NONCE_PROXY, p_iv_index, msg + 2, 0, 0, 0);
  else
    mesh_core_build_nonce(nonce, MESH_NONCE_NETWORK, p_iv_index, msg + 2, msg[1] & 0x7F, ctl,
                          0);
  int ret = mesh_ccm(FALSE, p_sec_material->encr_key, nonce, msg + 7,
                     (UINT16)(adv_len - 7 - mic_len), mic_len, NULL, 0);
  // With a wrong key of the same NID this is an ordinary outcome, and the caller simply goes on to
  // its next key.
  if (ret != CCM_OK) {
    AES_CCM_DBG("mesh_core_sec_material_decrypt: ccm init/decrypt failed, ret = %d", ret);
    return FALSE;
  }
  return TRUE;
}

BOOLEAN mesh_core_net_decrypt(BOOLEAN proxy_nonce, const UINT8 *adv_data, UINT8 adv_len,
                              UINT8 *msg, UINT8 *p_iv_index, UINT8 *p_net_key_idx,
                              int *p_sec_type) {
  if (node_nv_net_key == NULL || adv_len < MESH_NET_MIN_PDU_LEN)
    return FALSE;
  // The PDU carries just the lowest bit of its IV index. If that differs from ours, the sender is
  // taken to be one behind: with a current index of 6 and a received bit of 1, 5 is used.
  UINT32 iv = mesh_core_get_iv_index();
  if ((UINT32)(adv_data[0] >> 7) != (iv & 1))
    iv -= 1;
  // The index is stored before the keys are tried, so p_iv_index changes even when no key matches.
  mesh_put_be32(p_iv_index, iv);
  const UINT8 nid = adv_data[0] & 0x7F;
  // Slots are tracked in a 64-bit mask, and a shift by 64 or more would be undefined, hence the
  // second limit.
  for (UINT8 i = 0; i < tavra_bt_mesh_core_net_key_max_num && i < 64; i++) {
    if (!(node_nv_data.state.net_key_bitmask & ((UINT64)1 << i)))
      continue;
    const MeshNvNetKey *k = &node_nv_net_key[i];
    if (nid == k->sec_material.nid &&
        mesh_core_sec_material_decrypt(proxy_nonce, &k->sec_material, adv_data, adv_len, msg,
                                       p_iv_index)) {
      *p_net_key_idx = i;
      *p_sec_type = MESH_SEC_TYPE_NET;
      return TRUE;
    }
    // The slot's second set of credentials is tried when the first has another NID or fails its
    // MIC. p_sec_type tells the caller which set matched, and p_net_key_idx receives the slot
    // number, not the global key index.
    if (nid == k->df_sec_material.nid &&
        mesh_core_sec_material_decrypt(proxy_nonce, &k->df_sec_material, adv_data, adv_len, msg,
                                       p_iv_index)) {
      *p_net_key_idx = i;
      *p_sec_type = MESH_SEC_TYPE_DF;
      return TRUE;
    }
  }
  return FALSE;
}

/* ---- beacons and proxy adverts ---- */

static const MeshNvNetKey *mesh_key_slot(UINT8 net_key_idx) {
  // The range tests must come before the shift and the array access. A clear bit marks a slot as
  // not in use, so loops can call this for every slot and skip the null results.
  if (node_nv_net_key == NULL || net_key_idx >= tavra_bt_mesh_core_net_key_max_num ||
      net_key_idx >= 64 || !(node_nv_data.state.net_key_bitmask & ((UINT64)1 << net_key_idx)))
    return NULL;
  return &node_nv_net_key[net_key_idx];
}

/* The whole CMAC over Flags || Network ID || IV Index under the slot's beacon key. */
static BOOLEAN mesh_beacon_cmac(UINT8 net_key_idx, UINT8 flags, const UINT8 *iv_index,
                                UINT8 *tag) {
  const MeshNvNetKey *k = mesh_key_slot(net_key_idx);
  if (k == NULL)
    return FALSE;
  // Flags, the 8-octet network ID and the IV index make 1 + 8 + 4 = 13 octets.
  UINT8 m[13];
  m[0] = flags;
  memcpy(m + 1, k->network_id, 8);
  memcpy(m + 9, iv_index, 4);
  return mesh_cmac(k->beacon_key, m, sizeof(m), tag);
}

BOOLEAN mesh_core_calc_beacon_auth(UINT8 net_key_idx, UINT8 flags, const UINT8 *iv_index,
                                   UINT8 *auth) {
  UINT8 tag[16];
  if (!mesh_beacon_cmac(net_key_idx, flags, iv_index, tag))
    return FALSE;
  // Just the first eight of the sixteen tag octets are sent in a beacon.
  memcpy(auth, tag, MESH_BEACON_AUTH_LEN);
  return TRUE;
}

BOOLEAN mesh_core_check_beacon_auth(UINT8 net_key_idx, UINT8 flags, const UINT8 *iv_index,
                                    const UINT8 *auth) {
  UINT8 tag[16];
  // When the CMAC fails the comparison is skipped, so an unset tag is not compared.
  return mesh_beacon_cmac(net_key_idx, flags, iv_index, tag) &&
         crypto_ct_equal(tag, auth, MESH_BEACON_AUTH_LEN);
}

UINT8 mesh_core_create_secure_network_beacon(UINT8 net_key_idx, BOOLEAN kr, BOOLEAN is_iv_update,
                                             UINT8 *adv) {
  const MeshNvNetKey *k = mesh_key_slot(net_key_idx);
  if (k == NULL)
    return 0;
  // The layout is type, flags, network ID at 2, IV index at 10 and authentication value at 14: 1 +
  // 1 + 8 + 4 + 8 = 22 octets.
  adv[0] = 0x01;
  adv[1] = (UINT8)((kr ? 0x01 : 0x00) | (is_iv_update ? 0x02 : 0x00));
  memcpy(adv + 2, k->network_id, 8);
  memcpy(adv + 10, node_nv_data.state.net_iv_index, 4);
  // The flags and IV index are passed from the beacon being built, so the tag covers exactly the
  // octets that go out.
  if (!mesh_core_calc_beacon_auth(net_key_idx, adv[1], adv + 10, adv + 14))
    return 0;
  return MESH_SECURE_BEACON_LEN;
}

UINT8 mesh_core_create_secure_network_advert(UINT8 net_key_idx, UINT8 enc_net_key_idx,
                                             BOOLEAN iv_updt, UINT8 *adv) {
  // One phase test picks both the key slot and the key refresh flag, so the two agree.
  // enc_net_key_idx is used in phase 2 only.
  const BOOLEAN phase2 = key_refresh_is_phase2(net_key_idx);
  // The length octet counts the type octet but not itself: 22 + 1 = 23. With the length octet the
  // advert takes 24.
  adv[0] = MESH_SECURE_BEACON_LEN + 1;
  adv[1] = MESH_AD_TYPE_BEACON;
  if (mesh_core_create_secure_network_beacon(phase2 ? enc_net_key_idx : net_key_idx, phase2,
                                             iv_updt, adv + 2) == 0)
    return 0;
  return MESH_SECURE_BEACON_ADV_LEN;
}

/* Hash = the last eight octets of AES(IdentityKey, six zero octets || random || address). */
static BOOLEAN mesh_identity_hash(const UINT8 *identity_key, const UINT8 *random, UINT16 addr,
                                  UINT8 *hash) {
  UINT8 block[16] = {0};
  UINT8 out[16];
  memcpy(block + 6, random, 8);
  mesh_put_be16(block + 14, addr);
  if (!mesh_aes(identity_key, block, out))
    return FALSE;
  memcpy(hash, out + 8, 8);
  return TRUE;
}

UINT8 mesh_core_create_proxy_svc_advert(BOOLEAN identity, UINT8 net_key_idx, UINT8 *adv) {
  static const UINT8 head[] = {0x02, 0x01, 0x06, 0x03, 0x03, 0x28, 0x18};
  const MeshNvNetKey *k = mesh_key_slot(net_key_idx);
  if (k == NULL)
    return 0;
  memcpy(adv, head, sizeof(head));
  // The length covers what follows it. The identity form is 1 + 2 + 1 + 8 + 8 = 20 octets (0x14),
  // the network ID form 1 + 2 + 1 + 8 = 12 (0x0C). With the seven head octets and the length
  // itself that makes 28 and 20.
  adv[7] = identity ? 0x14 : 0x0C;
  adv[8] = 0x16;
  adv[9] = 0x28;
  adv[10] = 0x18;
  adv[11] = identity ? 0x01 : 0x00;
  if (!identity) {
    memcpy(adv + 12, k->network_id, 8);
    return MESH_PROXY_ADV_NETWORK_ID_LEN;
  }
  UINT32 r[2];
  tavra_hal_rand_gen_num_array(r, 2);
  // The random goes in first, behind the space for the hash, because the hash at offset 12 is
  // computed over it.
  memcpy(adv + 20, r, 8);
  if (!mesh_identity_hash(k->identity_key, adv + 20, node_nv_data.state.node_id, adv + 12))
    return 0;
  return MESH_PROXY_ADV_NODE_IDENTITY_LEN;
}

tavra_bool_t tavra_bt_mesh_core_check_node_identity(UINT16 addr, const UINT8 *data, UINT8 len,
                                                    UINT16 *p_net_key_idx) {
  // The data is taken from the service UUID on: 2 octets of UUID, 1 of kind, 8 of hash at 3 and 8
  // of random at 11, 19 in all.
  if (data == NULL || len != 19 || data[0] != 0x28 || data[1] != 0x18 || data[2] != 0x01)
    return FALSE;
  for (UINT8 i = 0; i < tavra_bt_mesh_core_net_key_max_num && i < 64; i++) {
    const MeshNvNetKey *k = mesh_key_slot(i);
    UINT8 hash[8];
    if (k == NULL || !mesh_identity_hash(k->identity_key, data + 11, addr, hash))
      continue;
    // The advert does not say which network key it belongs to, so the hash is recomputed under
    // each slot's identity key until one fits.
    if (crypto_ct_equal(hash, data + 3, 8)) {
      // The caller receives the global key index without its flag bits, not the slot number, and
      // may pass null if it does not need it.
      if (p_net_key_idx != NULL)
        *p_net_key_idx = k->global_idx & MESH_KEY_IDX_MASK;
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN mesh_core_iv_update_active(void) {
  // This one test sets flag 0x02 in both the beacon and the provisioning data, so the two report
  // the same state.
  return node_nv_data.state.iv_update_state == 1;
}

void mesh_core_update_beacon(void) {
  // Running adverts are stopped before anything else, even if the mesh has not started. Each call
  // then builds the set anew from the current state, so it can be repeated after a change.
  tavra_bt_mesh_core_stop_advert();
  if (!mesh_core_mesh_started || node_nv_net_key == NULL)
    return;
  for (UINT8 slot = 0; slot < MESH_CORE_ADV_INSTANCES && slot < tavra_bt_mesh_core_net_key_max_num;
       slot++) {
    const MeshNvNetKey *k = mesh_key_slot(slot);
    // A slot holding the new key of a refresh gets no adverts of its own. It is reached through
    // the slot of the old key, by way of use below.
    if (k == NULL || (k->global_idx & MESH_KEY_IDX_NEW_KEY))
      continue;
    UINT8 use = slot;
    if (k->global_idx & MESH_KEY_IDX_KR_PHASE2) {
      if (!find_netkey_((UINT16)((k->global_idx & MESH_KEY_IDX_MASK) | MESH_KEY_IDX_NEW_KEY),
                        &use)) {
        // The old key is chosen again explicitly, whatever the failed search left in use.
        use = slot;
        AES_CCM_DBG("Update Bbeacon: no new key in phase 2 for net_key_idx:%x use old one",
                    k->global_idx);
      }
    }
    // Sized for the node identity advert, the longest of the three built here. The beacon advert
    // later reuses it.
    UINT8 adv[MESH_PROXY_ADV_NODE_IDENTITY_LEN];
    // The proxy service is advertised only while there is no connection.
    if (mesh_core_conn_id == 0) {
      // 254 turns node identity on for every slot and 253 for slot 0 alone. Below 253 each slot's
      // own state decides, and 255 selects none.
      const UINT8 ni = foundation_node_identity_timer_net_key_idx;
      const BOOLEAN identity =
          ni == 254 || (ni == 253 && slot == 0) ||
          (ni < 253 && (k->state & MESH_NODE_IDENTITY_MASK) == MESH_NODE_IDENTITY_RUNNING);
      BOOLEAN network_id = !identity && node_nv_data.state.state_gatt_proxy == MESH_STATE_ON;
      // With on-demand adverts configured, the network ID goes out only for the requested key,
      // which is marked with the top bit: slot 2 is requested as 0x82.
      if (network_id && tavra_bt_mesh_core_proxy_on_demand_advert_to != 0)
        network_id = ni == (use | 0x80);
      if (identity || network_id) {
        UINT8 len = mesh_core_create_proxy_svc_advert(identity, use, adv);
        if (len != 0) {
          mesh_set_adv_params(0, MESH_ADV_REPEAT_ENDLESS, mesh_core_proxy_adv_interval, 3, 0, 0);
          mesh_core_proxy_adv_instance[slot] =
              mesh_start_adv(adv, len, BTM_BLE_ADVERT_UNDIRECTED_HIGH, TRUE, NULL, NULL);
        }
      }
    }
    // slot supplies the refresh phase and use the key to send with. The two differ only when a
    // phase 2 search found the new key.
    if (node_nv_data.state.state_sec_net_beacon == MESH_STATE_ON &&
        mesh_core_create_secure_network_advert(slot, use, mesh_core_iv_update_active(), adv) ==
            MESH_SECURE_BEACON_ADV_LEN) {
      mesh_set_adv_params(0, MESH_ADV_REPEAT_ENDLESS, mesh_core_beacon_interval, 5, 0, 0);
      mesh_core_beacon_instance[slot] = mesh_start_adv(adv, MESH_SECURE_BEACON_ADV_LEN,
                                                       BTM_BLE_ADVERT_NONCONN_HIGH, FALSE, NULL,
                                                       NULL);
      // A connected peer gets the same beacon over the proxy link, starting two octets in because
      // the advert's length and type octets do not belong to it.
      if (mesh_core_conn_id != 0 &&
          (mesh_core_connected_to_proxy || node_nv_data.state.state_gatt_proxy == MESH_STATE_ON))
        split_proxy(MESH_PROXY_PDU_BEACON, adv + 2, MESH_SECURE_BEACON_LEN);
      else
        AES_CCM_DBG("Update Bbeacon: don't send to GATT");
    }
  }
}

/* ---- provisioning ---- */

BOOLEAN mesh_core_pb_calc_confirmation(const mesh_core_provision_cb_t *p_cb, const UINT8 *random,
                                       UINT8 *confirmation) {
  UINT8 m[32] = {0};
  memcpy(m, random, 16);
  // The OOB value is cut to the 16 octets left after the random. With no value the second half
  // stays zero.
  UINT8 len = p_cb->oob_value_len > 16 ? 16 : p_cb->oob_value_len;
  if (len != 0) {
    const UINT8 method = p_cb->start[2];
    const UINT8 action = p_cb->start[3];
    const BOOLEAN text =
        (method == MESH_PB_AUTH_OUTPUT_OOB && action == MESH_PB_OUTPUT_ACTION_ALPHANUMERIC) ||
        (method == MESH_PB_AUTH_INPUT_OOB && action == MESH_PB_INPUT_ACTION_ALPHANUMERIC);
    // Text is aligned to the left and numbers and keys to the right of the 16-octet half. A
    // 2-octet text lands at offsets 16 and 17, a 2-octet number at 30 and 31.
    memcpy(m + 16 + (text ? 0 : 16 - len), p_cb->oob_value, len);
  }
  BOOLEAN ok = mesh_cmac(p_cb->conf_key_or_dev_key, m, sizeof(m), confirmation);
  explicit_bzero(m, sizeof(m));
  return ok;
}

BOOLEAN mesh_core_pb_calc_authentication(mesh_core_provision_cb_t *p_cb, BOOLEAN provisioner) {
  static const UINT8 prck[] = {'p', 'r', 'c', 'k'};
  if (p_pb_public_key == NULL || p_pb_priv_key == NULL || ecdh_calc_secret_ptr == NULL)
    return FALSE;
  // The octets exchanged so far are joined in a fixed order, 1 + 11 + 5 + 64 + 64 = 145, so that
  // both sides reach the same salt.
  UINT8 inputs[1 + 11 + 5 + 64 + 64];
  inputs[0] = p_cb->identify_duration;
  memcpy(inputs + 1, p_cb->capabilities, 11);
  memcpy(inputs + 12, p_cb->start, 5);
  // The provisioner's public key comes first on both sides, so each role puts its own and the
  // peer's key in opposite places.
  memcpy(inputs + 17, provisioner ? p_pb_public_key : p_cb->peer_public_key_or_ecdh_secret, 64);
  memcpy(inputs + 81, provisioner ? p_cb->peer_public_key_or_ecdh_secret : p_pb_public_key, 64);
  // Results are gathered in locals, and p_cb is changed only after all three steps succeed.
  UINT8 salt[16], secret[32], conf_key[16];
  BOOLEAN ok = mesh_core_s1(inputs, sizeof(inputs), salt) &&
               ecdh_calc_secret_ptr(p_cb->peer_public_key_or_ecdh_secret, p_pb_priv_key, secret) &&
               mesh_core_k1(secret, 32, salt, 16, prck, sizeof(prck), conf_key);
  if (ok) {
    memcpy(p_cb->prov_salt, salt, 16);
    // The secret replaces the first 32 octets of the peer's public key in the shared field. The
    // key is gone after that, so this function can run only once per received key, and the later
    // steps read the secret from here.
    memcpy(p_cb->peer_public_key_or_ecdh_secret, secret, 32);
    memcpy(p_cb->conf_key_or_dev_key, conf_key, 16);
    UINT32 r[4];
    tavra_hal_rand_gen_num_array(r, 4);
    memcpy(p_cb->random, r, 16);
    explicit_bzero(r, sizeof(r));
    // The confirmation needs both the key and the random, so they are stored in p_cb first.
    ok = mesh_core_pb_calc_confirmation(p_cb, p_cb->random, p_cb->confirmation);
  }
  explicit_bzero(secret, sizeof(secret));
  explicit_bzero(conf_key, sizeof(conf_key));
  AES_CCM_DBG("mesh_core_pb_calc_authentication: provisioner:%d ok:%d", provisioner, ok);
  return ok;
}

// This expects prov_salt to hold the salt from mesh_core_pb_calc_authentication and replaces it
// with the new one. A second call would start from the replaced salt and give another key.
BOOLEAN mesh_core_pb_calc_session_key(mesh_core_provision_cb_t *p_cb, const UINT8 *peer_random,
                                      BOOLEAN provisioner) {
  static const UINT8 prsk[] = {'p', 'r', 's', 'k'};
  UINT8 m[48];
  memcpy(m, p_cb->prov_salt, 16);
  // The provisioner's random comes first on both sides, whichever role this device has.
  memcpy(m + 16, provisioner ? p_cb->random : peer_random, 16);
  memcpy(m + 32, provisioner ? peer_random : p_cb->random, 16);
  UINT8 salt[16], session_key[16];
  BOOLEAN ok = mesh_core_s1(m, sizeof(m), salt) &&
               mesh_core_k1(p_cb->peer_public_key_or_ecdh_secret, 32, salt, 16, prsk,
                            sizeof(prsk), session_key);
  if (ok) {
    memcpy(p_cb->prov_salt, salt, 16);
    memcpy(p_cb->session_key, session_key, 16);
  }
  explicit_bzero(session_key, sizeof(session_key));
  return ok;
}

// p_cb->confirmation must hold the peer's value by now, in place of our own. The session key and
// salt are derived and stored before the comparison, so they have changed even when the result is
// FALSE.
BOOLEAN mesh_core_pb_check_confirmation(mesh_core_provision_cb_t *p_cb, const UINT8 *random,
                                        BOOLEAN provisioner) {
  UINT8 expected[16];
  return mesh_core_pb_calc_session_key(p_cb, random, provisioner) &&
         mesh_core_pb_calc_confirmation(p_cb, random, expected) &&
         crypto_ct_equal(expected, p_cb->confirmation, 16);
}

BOOLEAN mesh_core_pb_create_provisioning_data(mesh_core_provision_cb_t *p_cb,
                                              UINT8 *provisioning_data) {
  static const UINT8 prsn[] = {'p', 'r', 's', 'n'};
  UINT8 slot;
  // An index of 0xFFFF asks for the first network key instead of a particular one.
  if (node_nv_net_key == NULL ||
      !find_netkey_(p_cb->net_key_idx == 0xFFFF ? MESH_NETKEY_FIND_FIRST : p_cb->net_key_idx,
                    &slot)) {
    AES_CCM_ERR("create_provisioning_data: unknown net_key_idx:%x", p_cb->net_key_idx);
    return FALSE;
  }
  UINT16 gi = node_nv_net_key[slot].global_idx;
  BOOLEAN kr = FALSE;
  // A key in this range is in phase 2 of a refresh, so the new device is given the new key if
  // there is one, along with the refresh flag.
  if (gi >= 0x8000 && gi <= 0xBFFF) {
    kr = TRUE;
    UINT8 new_slot;
    if (find_netkey_((UINT16)((gi & MESH_KEY_IDX_MASK) | MESH_KEY_IDX_NEW_KEY), &new_slot))
      slot = new_slot;
    else
      AES_CCM_ERR(" no new key in phase 2 for net_key_idx:%x use old one", gi);
  }
  const MeshNvNetKey *k = &node_nv_net_key[slot];
  UINT8 *d = provisioning_data;
  memcpy(d, k->key, 16);
  // The mask drops the flag bits and leaves a 12-bit key index: 0x8123 is sent as 0x01 0x23.
  d[16] = (UINT8)((k->global_idx >> 8) & 0x0F);
  d[17] = (UINT8)k->global_idx;
  d[18] = (UINT8)((kr ? 0x01 : 0x00) | (mesh_core_iv_update_active() ? 0x02 : 0x00));
  memcpy(d + 19, node_nv_data.state.net_iv_index, 4);
  mesh_put_be16(d + 23, p_cb->node_id);
  UINT8 nonce[16];
  // The salt must be the one left by mesh_core_pb_calc_session_key. The cipher nonce is the last
  // 13 of the 16 derived octets, hence nonce + 3. The data is 16 + 2 + 1 + 4 + 2 = 25 octets, and
  // the 8-octet MIC brings it to 33, which the caller must provide.
  BOOLEAN ok = mesh_core_k1(p_cb->peer_public_key_or_ecdh_secret, 32, p_cb->prov_salt, 16, prsn,
                            sizeof(prsn), nonce) &&
               mesh_core_ccm_crypt_nonce(TRUE, p_cb->session_key, nonce + 3, d, 25, 8, NULL);
  explicit_bzero(nonce, sizeof(nonce));
  // The buffer may still hold the network key in clear at this point, so all 33 octets are wiped
  // on failure.
  if (!ok)
    explicit_bzero(d, 33);
  return ok;
}

/* ---- the application's data cipher ---- */

UINT16 tavra_bt_mesh_core_crypt(tavra_bool_t encrypt, const UINT8 *p_in_data, UINT16 in_data_len,
                                UINT8 *p_out_buf, UINT16 out_buf_len) {
  // A node without an address passes data through unchanged, with no header or MIC. memmove allows
  // the two buffers to overlap.
  if (node_nv_data.state.node_id == 0) {
    if (out_buf_len < in_data_len)
      return 0;
    memmove(p_out_buf, p_in_data, in_data_len);
    return in_data_len;
  }
  const MeshNvNetKey *k = mesh_key_slot(0);
  if (k == NULL)
    return 0;
  UINT8 seq_src[5];
  if (encrypt) {
    // A block carries 5 octets of sequence number and source in front and a 4-octet MIC behind, so
    // 20 octets become 29. As the total must fit out_buf_len, it also fits the 16-bit result.
    if (in_data_len == 0 || (UINT32)out_buf_len < (UINT32)in_data_len + 9)
      return 0;
    // The sequence number is taken after the size checks, so a rejected call does not use one up.
    // Each block needs a fresh one, because it is the part of the nonce that changes from block to
    // block.
    const UINT32 seq = mesh_core_take_seq();
    seq_src[0] = (UINT8)(seq >> 16);
    seq_src[1] = (UINT8)(seq >> 8);
    seq_src[2] = (UINT8)seq;
    mesh_put_be16(seq_src + 3, node_nv_data.state.node_id);
    // The data is moved before the header is written. With input and output in the same buffer,
    // the header would otherwise overwrite its first five octets.
    memmove(p_out_buf + 5, p_in_data, in_data_len);
    memcpy(p_out_buf, seq_src, 5);
  } else {
    // At least one octet of data must remain after the 9 of overhead, so a return value of 0
    // always means failure here.
    if (in_data_len <= 9 || out_buf_len < in_data_len - 9)
      return 0;
    // The header is saved before the output is written, since the output may be the input buffer.
    memcpy(seq_src, p_in_data, 5);
  }
  UINT8 nonce[MESH_NONCE_LEN];
  // The IV index is not carried in the block, so both ends must hold the same one for decryption
  // to succeed.
  mesh_core_build_nonce(nonce, MESH_NONCE_NETWORK, node_nv_data.state.net_iv_index, seq_src, 0, 0,
                        0);
  if (encrypt) {
    int ret = mesh_ccm(TRUE, k->sec_material.encr_key, nonce, p_out_buf + 5, in_data_len, 4,
                       NULL, 0);
    if (ret != CCM_OK) {
      AES_CCM_ERR("tavra_bt_mesh_core_crypt: ccm init/encrypt failed, ret = %d", ret);
      return 0;
    }
    return (UINT16)(in_data_len + 9);
  }
  /* The output may be shorter than ciphertext and MIC together: the ciphertext is decrypted in
   * the output and the tag compared with the input's MIC. */
  const UINT16 plain_len = (UINT16)(in_data_len - 9);
  memmove(p_out_buf, p_in_data + 5, plain_len);
  UINT8 mic[4], tag[4];
  memcpy(mic, p_in_data + 5 + plain_len, 4);
  ccm_ctx ctx;
  ccm_init_and_key(k->sec_material.encr_key, 16, &ctx);
  int ret = ctx.state;
  // The single steps are used instead of ccm_decrypt_message, which is given the MIC directly
  // behind the payload and would need four more octets in the output. The tag is computed after
  // the data has been decrypted.
  if (ret == CCM_OK)
    ret = ccm_init_message(nonce, MESH_NONCE_LEN, 0, plain_len, 4, &ctx);
  if (ret == CCM_OK)
    ret = ccm_decrypt(p_out_buf, plain_len, &ctx);
  if (ret == CCM_OK)
    ret = ccm_compute_tag(tag, 4, &ctx);
  if (ret == CCM_OK && !crypto_ct_equal(tag, mic, 4))
    ret = CCM_ERROR;
  ccm_end(&ctx);
  if (ret != CCM_OK) {
    // The output already holds decrypted data before the tag is checked, so it is wiped when the
    // check or any earlier step fails.
    explicit_bzero(p_out_buf, plain_len);
    AES_CCM_ERR("tavra_bt_mesh_core_crypt: ccm init/decrypt failed, ret = %d", ret);
    return 0;
  }
  return plain_len;
}
