/* AES-CCM (NIST SP 800-38C): one-shot and incremental authenticated encryption over the AES
 * block cipher. The mesh protects its network, transport and provisioning PDUs with it. */
#ifndef CRYPTO_CCM_H
#define CRYPTO_CCM_H

#include "crypto/aes.h"
#include "include/data_types.h"

typedef int ret_type;

#define CCM_BLOCK_SIZE 16

/* Return codes; an error stays in ctx->state and makes every later step fail with it. */
#define CCM_OK 0
#define CCM_ERROR -1                 /* general failure, also a tag mismatch */
#define CCM_BAD_KEY -2               /* key length not 16, 24 or 32 */
#define CCM_BAD_AUTH_FIELD_LENGTH -3 /* tag length not an even number from 4 to 16 */
#define CCM_BAD_NONCE_LENGTH -4      /* nonce length not 0 or 7 to 13 */
#define CCM_BAD_AUTH_CALL -5         /* associated data supplied in the wrong state */
#define CCM_AUTH_LENGTH_ERROR -6     /* associated data over its declared length, or incomplete */
#define CCM_MSG_LENGTH_ERROR -7 /* payload over its declared length, or tag before the payload */

/* States. */
#define CCM_STATE_KEYED 0
#define CCM_STATE_AUTH 11 /* absorbing associated data */
#define CCM_STATE_DATA 12 /* processing the payload */

/* The largest associated data (it always takes the 2-octet length prefix). */
#define CCM_MAX_HDR_LEN 0xFEFF

typedef struct {
  UINT8 ctr_val[CCM_BLOCK_SIZE]; /* counter block: flags, nonce, counter */
  UINT8 enc_ctr[CCM_BLOCK_SIZE]; /* encrypted counter block (key stream) */
  UINT8 cbc_buf[CCM_BLOCK_SIZE]; /* running CBC-MAC */
  aes_context aes;
  UINT32 hdr_len;  /* declared associated data length */
  UINT32 msg_len;  /* declared payload length */
  UINT32 hdr_lim;  /* associated data length plus its length prefix */
  UINT32 cnt;      /* octets processed in the current phase */
  UINT32 txt_acnt; /* payload octets authenticated */
  UINT32 iv_len;
  UINT32 tag_len;
  int state;
} ccm_ctx;

/* Expands the key; ctx->state becomes 0, or -2 for a key length other than 16, 24 or 32.
 * Returns 0 in every case. */
ret_type ccm_init_and_key(const unsigned char key[], UINT32 key_len, ccm_ctx ctx[1]);
ret_type ccm_init_message(const unsigned char iv[], UINT32 iv_len, UINT32 hdr_len, UINT32 msg_len,
                          UINT32 tag_len, ccm_ctx ctx[1]);
ret_type ccm_auth_header(const unsigned char hdr[], UINT32 hdr_len, ccm_ctx ctx[1]);
ret_type ccm_auth_data(const unsigned char data[], UINT32 data_len, ccm_ctx ctx[1]);
ret_type ccm_crypt_data(unsigned char data[], UINT32 data_len, ccm_ctx ctx[1]);
ret_type ccm_compute_tag(unsigned char tag[], UINT32 tag_len, ccm_ctx ctx[1]);
ret_type ccm_encrypt(unsigned char data[], UINT32 data_len, ccm_ctx ctx[1]);
ret_type ccm_decrypt(unsigned char data[], UINT32 data_len, ccm_ctx ctx[1]);
ret_type ccm_end(ccm_ctx ctx[1]);

/* One call: msg is encrypted in place and the tag written to tag. 0, or -1 on any error. */
ret_type ccm_encrypt_message(const unsigned char iv[], UINT32 iv_len, const unsigned char hdr[],
                             UINT32 hdr_len, unsigned char msg[], UINT32 msg_len,
                             unsigned char tag[], UINT32 tag_len, ccm_ctx ctx[1]);
/* One call: msg is decrypted in place and the tag checked in constant time. 0 only when the
 * tags are equal; on a mismatch msg is cleared (no unauthenticated plaintext is released) and
 * -1 returned. -1 as well on any other error, msg then left as it was given. */
ret_type ccm_decrypt_message(const unsigned char iv[], UINT32 iv_len, const unsigned char hdr[],
                             UINT32 hdr_len, unsigned char msg[], UINT32 msg_len,
                             const unsigned char tag[], UINT32 tag_len, ccm_ctx ctx[1]);

#endif /* CRYPTO_CCM_H */
