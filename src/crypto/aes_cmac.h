/* AES-128 in the stack's byte order (SMP_Encrypt) and AES-CMAC (RFC 4493, NIST SP 800-38B).
 * Keys, plain texts, cipher texts, messages and tags are all least significant byte first, as
 * every BT_OCTET16 value travels in SMP PDUs: byte 0 is the last octet of the standards'
 * octet strings. */
#ifndef CRYPTO_AES_CMAC_H
#define CRYPTO_AES_CMAC_H

#include "include/bt_types.h"

/* The result of SMP_Encrypt, laid out as an HCI LE Encrypt completion. */
typedef struct {
  UINT8 status;
  UINT8 param_len;
  UINT16 opcode;
  UINT8 param_buf[BT_OCTET16_LEN];
} tSMP_ENC;

#define SMP_ENCRYT_KEY_SIZE 16
#define SMP_ENCRYT_DATA_SIZE 16
/* The HCI LE Encrypt opcode, reported in tSMP_ENC.opcode. */
#define SMP_ENC_HCI_OPCODE 0x2017

/* AES-128 of the first min(pt_len, 16) bytes of plain_text, zero-padded to 16, under a 16-byte
 * key. FALSE (nothing written) without p_out, for a key length other than 16, or when no
 * 64-byte pool buffer is available. */
BOOLEAN SMP_Encrypt(UINT8 *key, UINT8 key_len, UINT8 *plain_text, UINT8 pt_len, tSMP_ENC *p_out);

/* The CMAC tag of length bytes at input under key; the tlen (1 to 16) most significant tag
 * bytes are written to p_signature, least significant first. FALSE (nothing written) for a
 * tlen out of range, when no pool buffer holds the padded message, or when an encryption
 * fails. Not re-entrant: stack task only. */
BOOLEAN AES_CMAC(BT_OCTET16 key, UINT8 *input, UINT16 length, UINT16 tlen, UINT8 *p_signature);

/* Trace hook for a named 16-byte value; key material is never traced, so it prints nothing. */
void print128(BT_OCTET16 x, const UINT8 *key_name);

#endif /* CRYPTO_AES_CMAC_H */
