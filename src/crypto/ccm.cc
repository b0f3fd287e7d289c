/* AES-CCM (NIST SP 800-38C). The CBC-MAC runs over B0, the length-prefixed associated data
 * (zero-padded to a block) and the payload (zero-padded); the payload is encrypted with the
 * counter blocks 1, 2, ...; the tag is the CBC-MAC XOR the encrypted counter block 0. Data may
 * be supplied in pieces of any size: a partial block carries over between calls. */
#include "crypto/ccm.h"

#include <string.h>

#include "crypto/crypto_ct.h"

/* Records an error in the context so that every later step of the operation fails with it. */
static ret_type ccm_fail(ccm_ctx *ctx, ret_type code) {
  ctx->state = code;
  return code;
}

/* Length of the counter field, L = 15 - nonce length; the flags octets carry L - 1. */
static UINT32 ccm_counter_len(const ccm_ctx *ctx) {
  return (UINT32)(ctx->ctr_val[0] & 7) + 1;
}

static void ccm_set_counter(ccm_ctx *ctx, UINT32 value) {
  const UINT32 l = ccm_counter_len(ctx);
  for (UINT32 i = 0; i < l; i++) {
    ctx->ctr_val[CCM_BLOCK_SIZE - 1 - i] = (UINT8)(i < 4 ? value >> (8 * i) : 0);
  }
}

/* XORs n octets into the CBC-MAC at stream position *pos, encrypting each completed block. */
static void ccm_mac_absorb(ccm_ctx *ctx, const UINT8 *p, UINT32 n, UINT32 *pos) {
  UINT32 off = *pos % CCM_BLOCK_SIZE;
  while (n > 0) {
    if (off == 0 && n >= CCM_BLOCK_SIZE) {
      for (int i = 0; i < CCM_BLOCK_SIZE; i++)
        ctx->cbc_buf[i] ^= p[i];
      aes_encrypt(ctx->cbc_buf, ctx->cbc_buf, &ctx->aes);
      p += CCM_BLOCK_SIZE;
      n -= CCM_BLOCK_SIZE;
      *pos += CCM_BLOCK_SIZE;
      continue;
    }
    ctx->cbc_buf[off++] ^= *p++;
    n--;
    (*pos)++;
    if (off == CCM_BLOCK_SIZE) {
      aes_encrypt(ctx->cbc_buf, ctx->cbc_buf, &ctx->aes);
      off = 0;
    }
  }
}

/* Ends the associated data phase before the first payload step. */
static ret_type ccm_start_payload(ccm_ctx *ctx) {
  if (ctx->state < 0)
    return ctx->state;
  if (ctx->state == CCM_STATE_DATA)
    return CCM_OK;
  if (ctx->state != CCM_STATE_AUTH)
    return ccm_fail(ctx, CCM_ERROR); /* no message started */
  if (ctx->cnt < ctx->hdr_lim)
    return ccm_fail(ctx, CCM_AUTH_LENGTH_ERROR);
  if (ctx->cnt % CCM_BLOCK_SIZE)
    aes_encrypt(ctx->cbc_buf, ctx->cbc_buf, &ctx->aes);
  ctx->cnt = 0;
  ctx->txt_acnt = 0;
  ctx->state = CCM_STATE_DATA;
  return CCM_OK;
}

ret_type ccm_init_and_key(const unsigned char key[], UINT32 key_len, ccm_ctx ctx[1]) {
  memset(ctx, 0, sizeof(*ctx));
  if ((key_len != 16 && key_len != 24 && key_len != 32) ||
      aes_set_key(key, (length_type)key_len, &ctx->aes) != 0) {
    ctx->state = CCM_BAD_KEY;
    return CCM_OK;
  }
  ctx->state = CCM_STATE_KEYED;
  return CCM_OK;
}

ret_type ccm_init_message(const unsigned char iv[], UINT32 iv_len, UINT32 hdr_len, UINT32 msg_len,
                          UINT32 tag_len, ccm_ctx ctx[1]) {
  if (ctx->state < 0)
    return ctx->state;
  if (tag_len < 4 || tag_len > 16 || (tag_len & 1))
    return ccm_fail(ctx, CCM_BAD_AUTH_FIELD_LENGTH);
  if (iv_len != 0 && (iv_len < 7 || iv_len > 13))
    return ccm_fail(ctx, CCM_BAD_NONCE_LENGTH);

  UINT32 l, nonce_len;
  if (iv_len == 0) {
    /* No nonce given: the counter field is sized for the payload and the nonce octets are 0. */
    l = msg_len < 0x10000 ? 2 : msg_len < 0x1000000 ? 3 : 4;
    nonce_len = 0;
  } else {
    l = 15 - iv_len;
    nonce_len = iv_len;
  }
  /* The payload length must fit the counter field, the associated data its 2-octet prefix. */
  if (l < 4 && (msg_len >> (8 * l)) != 0)
    return ccm_fail(ctx, CCM_ERROR);
  if (hdr_len > CCM_MAX_HDR_LEN)
    return ccm_fail(ctx, CCM_ERROR);

  ctx->iv_len = iv_len;
  ctx->tag_len = tag_len;
  ctx->hdr_len = hdr_len;
  ctx->msg_len = msg_len;
  ctx->txt_acnt = 0;

  memset(ctx->ctr_val, 0, sizeof(ctx->ctr_val));
  ctx->ctr_val[0] = (UINT8)(l - 1);
  if (nonce_len)
    memcpy(ctx->ctr_val + 1, iv, nonce_len);

  /* B0: flags, nonce, payload length; its encryption starts the CBC-MAC. */
  memcpy(ctx->cbc_buf, ctx->ctr_val, CCM_BLOCK_SIZE);
  ctx->cbc_buf[0] = (UINT8)((hdr_len ? 0x40 : 0) | (((tag_len - 2) / 2) << 3) | (l - 1));
  for (UINT32 i = 0; i < l && i < 4; i++)
    ctx->cbc_buf[CCM_BLOCK_SIZE - 1 - i] = (UINT8)(msg_len >> (8 * i));
  aes_encrypt(ctx->cbc_buf, ctx->cbc_buf, &ctx->aes);

  if (hdr_len) {
    ctx->cbc_buf[0] ^= (UINT8)(hdr_len >> 8);
    ctx->cbc_buf[1] ^= (UINT8)hdr_len;
    ctx->cnt = 2;
    ctx->hdr_lim = hdr_len + 2;
  } else {
    ctx->cnt = 0;
    ctx->hdr_lim = 0;
  }
  ctx->state = CCM_STATE_AUTH;
  return CCM_OK;
}

ret_type ccm_auth_header(const unsigned char hdr[], UINT32 hdr_len, ccm_ctx ctx[1]) {
  if (ctx->state < 0)
    return ctx->state;
  if (ctx->state != CCM_STATE_AUTH)
    return ccm_fail(ctx, CCM_BAD_AUTH_CALL);
  if (hdr_len == 0)
    return CCM_OK;
  if ((UINT64)ctx->cnt + hdr_len > ctx->hdr_lim)
    return ccm_fail(ctx, CCM_AUTH_LENGTH_ERROR);
  ccm_mac_absorb(ctx, hdr, hdr_len, &ctx->cnt);
  return CCM_OK;
}

ret_type ccm_auth_data(const unsigned char data[], UINT32 data_len, ccm_ctx ctx[1]) {
  const ret_type rc = ccm_start_payload(ctx);
  if (rc != CCM_OK)
    return rc;
  if ((UINT64)ctx->txt_acnt + data_len > ctx->msg_len)
    return ccm_fail(ctx, CCM_MSG_LENGTH_ERROR);
  ccm_mac_absorb(ctx, data, data_len, &ctx->txt_acnt);
  return CCM_OK;
}

ret_type ccm_crypt_data(unsigned char data[], UINT32 data_len, ccm_ctx ctx[1]) {
  const ret_type rc = ccm_start_payload(ctx);
  if (rc != CCM_OK)
    return rc;
  if ((UINT64)ctx->cnt + data_len > ctx->msg_len)
    return ccm_fail(ctx, CCM_MSG_LENGTH_ERROR);
  for (UINT32 i = 0; i < data_len; i++) {
    const UINT32 off = ctx->cnt % CCM_BLOCK_SIZE;
    if (off == 0) {
      ccm_set_counter(ctx, ctx->cnt / CCM_BLOCK_SIZE + 1);
      aes_encrypt(ctx->ctr_val, ctx->enc_ctr, &ctx->aes);
    }
    data[i] ^= ctx->enc_ctr[off];
    ctx->cnt++;
  }
  return CCM_OK;
}

ret_type ccm_compute_tag(unsigned char tag[], UINT32 tag_len, ccm_ctx ctx[1]) {
  const ret_type rc = ccm_start_payload(ctx);
  if (rc != CCM_OK)
    return rc;
  if (tag_len != ctx->tag_len)
    return ccm_fail(ctx, CCM_BAD_AUTH_FIELD_LENGTH);
  if (ctx->txt_acnt != ctx->msg_len)
    return ccm_fail(ctx, CCM_MSG_LENGTH_ERROR);

  /* Finish the MAC on a copy, so that the context is not changed by the tag. */
  UINT8 mac[CCM_BLOCK_SIZE], s0[CCM_BLOCK_SIZE], ctr[CCM_BLOCK_SIZE];
  memcpy(mac, ctx->cbc_buf, CCM_BLOCK_SIZE);
  if (ctx->txt_acnt % CCM_BLOCK_SIZE)
    aes_encrypt(mac, mac, &ctx->aes);
  memcpy(ctr, ctx->ctr_val, CCM_BLOCK_SIZE);
  memset(ctr + CCM_BLOCK_SIZE - ccm_counter_len(ctx), 0, ccm_counter_len(ctx));
  aes_encrypt(ctr, s0, &ctx->aes);
  for (UINT32 i = 0; i < tag_len; i++)
    tag[i] = mac[i] ^ s0[i];
  explicit_bzero(mac, sizeof(mac));
  explicit_bzero(s0, sizeof(s0));
  return CCM_OK;
}

ret_type ccm_encrypt(unsigned char data[], UINT32 data_len, ccm_ctx ctx[1]) {
  ret_type rc = ccm_auth_data(data, data_len, ctx);
  if (rc == CCM_OK)
    rc = ccm_crypt_data(data, data_len, ctx);
  return rc;
}

ret_type ccm_decrypt(unsigned char data[], UINT32 data_len, ccm_ctx ctx[1]) {
  ret_type rc = ccm_crypt_data(data, data_len, ctx);
  if (rc == CCM_OK)
    rc = ccm_auth_data(data, data_len, ctx);
  return rc;
}

ret_type ccm_end(ccm_ctx ctx[1]) {
  explicit_bzero(ctx, sizeof(*ctx));
  return CCM_OK;
}

/* Starts a message and absorbs its associated data. */
static ret_type ccm_start_message(const unsigned char iv[], UINT32 iv_len,
                                  const unsigned char hdr[], UINT32 hdr_len, UINT32 msg_len,
                                  UINT32 tag_len, ccm_ctx *ctx) {
  if (ccm_init_message(iv, iv_len, hdr_len, msg_len, tag_len, ctx) != CCM_OK)
    return CCM_ERROR;
  if (ccm_auth_header(hdr, hdr_len, ctx) != CCM_OK)
    return CCM_ERROR;
  return ccm_start_payload(ctx) == CCM_OK ? CCM_OK : CCM_ERROR;
}

ret_type ccm_encrypt_message(const unsigned char iv[], UINT32 iv_len, const unsigned char hdr[],
                             UINT32 hdr_len, unsigned char msg[], UINT32 msg_len,
                             unsigned char tag[], UINT32 tag_len, ccm_ctx ctx[1]) {
  if (ccm_start_message(iv, iv_len, hdr, hdr_len, msg_len, tag_len, ctx) != CCM_OK)
    return CCM_ERROR;
  /* Block by block: each block is authenticated and encrypted while it is in the cache. */
  for (UINT32 pos = 0; pos < msg_len; pos += CCM_BLOCK_SIZE) {
    const UINT32 n = msg_len - pos < CCM_BLOCK_SIZE ? msg_len - pos : CCM_BLOCK_SIZE;
    if (ccm_encrypt(msg + pos, n, ctx) != CCM_OK)
      return CCM_ERROR;
  }
  return ccm_compute_tag(tag, tag_len, ctx) == CCM_OK ? CCM_OK : CCM_ERROR;
}

ret_type ccm_decrypt_message(const unsigned char iv[], UINT32 iv_len, const unsigned char hdr[],
                             UINT32 hdr_len, unsigned char msg[], UINT32 msg_len,
                             const unsigned char tag[], UINT32 tag_len, ccm_ctx ctx[1]) {
  if (ccm_start_message(iv, iv_len, hdr, hdr_len, msg_len, tag_len, ctx) != CCM_OK)
    return CCM_ERROR;
  ret_type rc = CCM_OK;
  for (UINT32 pos = 0; pos < msg_len && rc == CCM_OK; pos += CCM_BLOCK_SIZE) {
    const UINT32 n = msg_len - pos < CCM_BLOCK_SIZE ? msg_len - pos : CCM_BLOCK_SIZE;
    rc = ccm_decrypt(msg + pos, n, ctx);
  }
  UINT8 calc[CCM_BLOCK_SIZE];
  if (rc == CCM_OK)
    rc = ccm_compute_tag(calc, tag_len, ctx);
  if (rc == CCM_OK && !crypto_ct_equal(calc, tag, tag_len))
    rc = CCM_ERROR;
  explicit_bzero(calc, sizeof(calc));
  if (rc != CCM_OK) {
    /* Unauthenticated plaintext is never handed back. */
    if (msg_len)
      memset(msg, 0, msg_len);
    return CCM_ERROR;
  }
  return CCM_OK;
}
