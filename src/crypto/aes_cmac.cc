/* SMP_Encrypt: AES-128 with the stack's least-significant-byte-first order around the FIPS-197
 * cipher. AES_CMAC: RFC 4493 over the same stack-order
 * encryption, with the key expanded once per tag. The message is laid out reversed in a pool
 * buffer, so bytes 0 to 15 hold the last block and block i (1-based, in RFC order) sits at
 * bytes 16 (n - i) to 16 (n - i) + 15. */
#include "crypto/aes_cmac.h"

#include <string.h>

#include "crypto/aes.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

/* SMP's trace level (SMP keeps it in its control block; 0xFF reads without changing it). */
UINT8 SMP_SetTraceLevel(UINT8 new_level);

#define CMAC_BLOCK 16

/* The one CMAC computation in progress. */
typedef struct {
  UINT8 *text;  /* the message, zero-padded at the front to a multiple of 16 bytes */
  UINT16 len;   /* message length (0 when no message was given) */
  UINT16 round; /* number of 16-byte blocks, at least 1 */
} tCMAC_CB;

static tCMAC_CB cmac_cb;

/* Rb of RFC 4493, least significant byte first. */
static const BT_OCTET16 const_Rb = {0x87, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

void print128(BT_OCTET16 x, const UINT8 *key_name) {}

static void smp_reverse_copy(UINT8 *dst, const UINT8 *src, UINT32 len) {
  for (UINT32 i = 0; i < len; i++)
    dst[i] = src[len - 1 - i];
}

/* The scratch of one SMP encryption: a 64-byte pool buffer holding the FIPS-order key, plain
 * text and cipher text, and the key schedule. */
typedef struct {
  UINT8 *p_start;
  aes_context ctx;
} tSMP_ENC_WORK;

/* Takes the pool buffer and expands the key (16 bytes, least significant first). */
static BOOLEAN smp_enc_open(tSMP_ENC_WORK *w, const UINT8 *key) {
  w->p_start = (UINT8 *)GKI_getbuf(SMP_ENCRYT_DATA_SIZE * 4);
  if (w->p_start == NULL)
    return FALSE;
  UINT8 *p_rev_key = w->p_start;
  smp_reverse_copy(p_rev_key, key, SMP_ENCRYT_KEY_SIZE);
  return aes_set_key(p_rev_key, SMP_ENCRYT_KEY_SIZE, &w->ctx) == 0;
}

/* One block, both sides least significant byte first; in and out may be the same. */
static BOOLEAN smp_enc_block(tSMP_ENC_WORK *w, const UINT8 *in, UINT8 *out) {
  UINT8 *p_rev_data = w->p_start + SMP_ENCRYT_DATA_SIZE;
  UINT8 *p_rev_output = w->p_start + 2 * SMP_ENCRYT_DATA_SIZE;
  smp_reverse_copy(p_rev_data, in, SMP_ENCRYT_DATA_SIZE);
  if (aes_encrypt(p_rev_data, p_rev_output, &w->ctx) != 0)
    return FALSE;
  smp_reverse_copy(out, p_rev_output, SMP_ENCRYT_DATA_SIZE);
  return TRUE;
}

/* The key schedule and the reversed key must not linger. */
static void smp_enc_close(tSMP_ENC_WORK *w) {
  explicit_bzero(&w->ctx, sizeof(w->ctx));
  if (w->p_start != NULL) {
    memset(w->p_start, 0, SMP_ENCRYT_DATA_SIZE * 4);
    GKI_freebuf(w->p_start);
    w->p_start = NULL;
  }
}

BOOLEAN SMP_Encrypt(UINT8 *key, UINT8 key_len, UINT8 *plain_text, UINT8 pt_len, tSMP_ENC *p_out) {
  if (p_out == NULL || key == NULL || key_len != SMP_ENCRYT_KEY_SIZE)
    return FALSE;
  UINT8 p_plain[SMP_ENCRYT_DATA_SIZE] = {0};
  if (pt_len > SMP_ENCRYT_DATA_SIZE)
    pt_len = SMP_ENCRYT_DATA_SIZE;
  if (pt_len && plain_text)
    memcpy(p_plain, plain_text, pt_len);

  tSMP_ENC_WORK w;
  UINT8 result[SMP_ENCRYT_DATA_SIZE];
  BOOLEAN ok = smp_enc_open(&w, key) && smp_enc_block(&w, p_plain, result);
  smp_enc_close(&w);
  if (ok) {
    p_out->status = 0;
    p_out->param_len = SMP_ENCRYT_DATA_SIZE;
    p_out->opcode = SMP_ENC_HCI_OPCODE;
    memcpy(p_out->param_buf, result, SMP_ENCRYT_DATA_SIZE);
  }
  explicit_bzero(p_plain, sizeof(p_plain));
  return ok;
}

/* y = x shifted left by one bit (byte 15 most significant), XOR Rb when the top bit fell out. */
static void cmac_subkey_shift(UINT8 *y, const UINT8 *x) {
  UINT8 carry = 0;
  for (int i = 0; i < CMAC_BLOCK; i++) {
    y[i] = (UINT8)((x[i] << 1) | carry);
    carry = x[i] >> 7;
  }
  if (carry)
    for (int i = 0; i < CMAC_BLOCK; i++)
      y[i] ^= const_Rb[i];
}

static void cmac_xor_128(UINT8 *a, const UINT8 *b) {
  for (int i = 0; i < CMAC_BLOCK; i++)
    a[i] ^= b[i];
}

/* Derives K1 and K2 and prepares the last block (bytes 0 to 15 of the work buffer). */
static BOOLEAN cmac_prepare_last_block(tSMP_ENC_WORK *w) {
  UINT8 l[CMAC_BLOCK] = {0};
  if (!smp_enc_block(w, l, l))
    return FALSE;
  BT_OCTET16 k1, k2;
  cmac_subkey_shift(k1, l);
  cmac_subkey_shift(k2, k1);
  explicit_bzero(l, sizeof(l));

  const BOOLEAN complete = cmac_cb.len != 0 && (cmac_cb.len % CMAC_BLOCK) == 0;
  if (complete) {
    cmac_xor_128(cmac_cb.text, k1);
  } else {
    /* Pad: 0x80 after the r message bytes of the partial block (which occupy bytes 16 - r to
     * 15), zeros below it. */
    const int r = cmac_cb.len % CMAC_BLOCK;
    cmac_cb.text[CMAC_BLOCK - 1 - r] = 0x80;
    for (int i = 0; i < CMAC_BLOCK - 1 - r; i++)
      cmac_cb.text[i] = 0;
    cmac_xor_128(cmac_cb.text, k2);
  }
  explicit_bzero(k1, sizeof(k1));
  explicit_bzero(k2, sizeof(k2));
  return TRUE;
}

BOOLEAN AES_CMAC(BT_OCTET16 key, UINT8 *input, UINT16 length, UINT16 tlen, UINT8 *p_signature) {
  if (tlen == 0 || tlen > CMAC_BLOCK || p_signature == NULL)
    return FALSE;
  const UINT32 n = length ? ((UINT32)length + CMAC_BLOCK - 1) / CMAC_BLOCK : 1;
  const UINT32 size = n * CMAC_BLOCK;
  /* GKI_getbuf takes a 16-bit size: a rounded message beyond that fits no pool either. */
  UINT8 *p_buf = size <= 0xFFFF ? (UINT8 *)GKI_getbuf((UINT16)size) : NULL;
  if (p_buf == NULL) {
    ZIVO_TRACE(SMP_SetTraceLevel(0xFF), TRACE_LAYER_SMP | TRACE_ORG_STACK, TRACE_TYPE_ERROR,
               "No resources");
    return FALSE;
  }

  memset(p_buf, 0, size);
  cmac_cb.text = p_buf;
  cmac_cb.round = (UINT16)n;
  if (length > 0 && input != NULL) {
    memcpy(p_buf + size - length, input, length);
    cmac_cb.len = length;
  } else {
    cmac_cb.len = 0;
  }

  /* One key schedule and one encryption scratch serve the n + 1 block encryptions. */
  tSMP_ENC_WORK w;
  BOOLEAN ok = smp_enc_open(&w, key) && cmac_prepare_last_block(&w);
  UINT8 x[CMAC_BLOCK] = {0};
  for (UINT32 i = 1; ok && i <= n; i++) {
    UINT8 *block = p_buf + CMAC_BLOCK * (n - i);
    cmac_xor_128(block, x);
    ok = smp_enc_block(&w, block, x);
  }
  smp_enc_close(&w);
  if (ok)
    memcpy(p_signature, &x[CMAC_BLOCK - tlen], tlen);

  explicit_bzero(x, sizeof(x));
  memset(p_buf, 0, size);
  GKI_freebuf(p_buf);
  memset(&cmac_cb, 0, sizeof(cmac_cb));
  return ok;
}
