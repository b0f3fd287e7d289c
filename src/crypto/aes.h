/* AES block cipher (FIPS-197) for 128, 192 and 256-bit keys: a key-schedule context, one-block
 * encryption and decryption, CBC mode, and one-block forms with the key schedule computed on
 * the fly. Blocks and keys are in FIPS-197 byte order: byte 0 is the first byte. */
#ifndef CRYPTO_AES_H
#define CRYPTO_AES_H

#include <stdint.h>

typedef uint8_t uint_8t;
typedef uint8_t length_type;
/* 0 success; 255 (-1 as an unsigned byte) or 1 for CBC on failure. */
typedef uint8_t return_type;

#define N_BLOCK 16
#define N_MAX_ROUNDS 14
#define KSCH_SIZE ((N_MAX_ROUNDS + 1) * N_BLOCK)

typedef struct {
  uint_8t ksch[KSCH_SIZE]; /* round keys, 16 bytes each, in order */
  uint_8t rnd;             /* number of rounds; 0 = no key set */
} aes_context;

/* Expands a key of 16, 24 or 32 bytes (128 and 192 are accepted as bit counts). Any other
 * length leaves a context that every cipher call refuses and returns 255. */
return_type aes_set_key(const unsigned char key[], length_type keylen, aes_context ctx[1]);

/* One block; in and out may be the same array. 255 without touching out when no key is set. */
return_type aes_encrypt(const unsigned char in[N_BLOCK], unsigned char out[N_BLOCK],
                        const aes_context ctx[1]);
return_type aes_decrypt(const unsigned char in[N_BLOCK], unsigned char out[N_BLOCK],
                        const aes_context ctx[1]);

/* CBC over n_block blocks; iv is updated in place and ends holding the last cipher block.
 * 1 when no key is set. */
return_type aes_cbc_encrypt(const unsigned char *in, unsigned char *out, int n_block,
                            unsigned char iv[N_BLOCK], const aes_context ctx[1]);
return_type aes_cbc_decrypt(const unsigned char *in, unsigned char *out, int n_block,
                            unsigned char iv[N_BLOCK], const aes_context ctx[1]);

/* One block with a 16-byte key and the schedule computed on the fly. The key is first copied
 * to o_key (they may be the same array). Encryption leaves the last round key in o_key;
 * decryption takes that last round key as key and leaves the cipher key in o_key. */
void aes_encrypt_128(const unsigned char in[N_BLOCK], unsigned char out[N_BLOCK],
                     const unsigned char key[N_BLOCK], unsigned char o_key[N_BLOCK]);
void aes_decrypt_128(const unsigned char in[N_BLOCK], unsigned char out[N_BLOCK],
                     const unsigned char key[N_BLOCK], unsigned char o_key[N_BLOCK]);

/* The same for 32-byte keys. Encryption leaves in o_key the 32-byte schedule step whose first
 * half is the last round key; decryption takes that and leaves the cipher key in o_key. */
void aes_encrypt_256(const unsigned char in[N_BLOCK], unsigned char out[N_BLOCK],
                     const unsigned char key[2 * N_BLOCK], unsigned char o_key[2 * N_BLOCK]);
void aes_decrypt_256(const unsigned char in[N_BLOCK], unsigned char out[N_BLOCK],
                     const unsigned char key[2 * N_BLOCK], unsigned char o_key[2 * N_BLOCK]);

/* Advances the 256-bit on-the-fly schedule by one step (two round keys) and the round
 * constant with it. */
void update_encrypt_key_256(uint_8t k[2 * N_BLOCK], uint_8t *rc);

/* Inverse mix-columns, inverse substitution and inverse row shift of one state, in place. */
void inv_mix_sub_columns(uint_8t dt[N_BLOCK]);

#endif /* CRYPTO_AES_H */
