/* Multi-precision unsigned integers of keyLength 32-bit words (word 0 least significant) and
 * the field arithmetic modulo the P-256 prime. Every modular operation expects operands below
 * the prime and returns results below it. Only keyLength 8 (P-256) is built: the modular
 * operations leave their result untouched for any other length. */
#ifndef CRYPTO_P_256_MULTPRECISION_H
#define CRYPTO_P_256_MULTPRECISION_H

#include "include/data_types.h"

typedef UINT32 DWORD;

#define DWORD_BITS 32
#define DWORD_BYTES 4
#define DWORD_BITS_SHIFT 5

#define KEY_LENGTH_DWORDS_P256 8

void MP_Init(DWORD *c, UINT32 keyLength);
void MP_Copy(DWORD *c, const DWORD *a, UINT32 keyLength);
int MP_CMP(const DWORD *a, const DWORD *b, UINT32 keyLength);
int MP_isZero(const DWORD *a, UINT32 keyLength);
UINT32 MP_DWORDBits(DWORD a);
UINT32 MP_MostSignDWORDs(const DWORD *a, UINT32 keyLength);
UINT32 MP_MostSignBits(const DWORD *a, UINT32 keyLength);

DWORD MP_Add(DWORD *c, const DWORD *a, const DWORD *b, UINT32 keyLength);
DWORD MP_Sub(DWORD *c, const DWORD *a, const DWORD *b, UINT32 keyLength);
DWORD MP_LShift(DWORD *c, const DWORD *a, UINT32 keyLength);
void MP_RShift(DWORD *c, const DWORD *a, UINT32 keyLength);
/* c (2 * keyLength words, distinct from a and b) = a * b. */
void MP_Mult(DWORD *c, const DWORD *a, const DWORD *b, UINT32 keyLength);

void MP_AddMod(DWORD *c, const DWORD *a, const DWORD *b, UINT32 keyLength);
void MP_SubMod(DWORD *c, const DWORD *a, const DWORD *b, UINT32 keyLength);
void MP_LShiftMod(DWORD *c, const DWORD *a, UINT32 keyLength);
void MP_MersennsMultMod(DWORD *c, const DWORD *a, const DWORD *b, UINT32 keyLength);
void MP_MersennsSquaMod(DWORD *c, const DWORD *a, UINT32 keyLength);
/* aminus = u^-1 mod p (0 for u = 0); u is consumed. */
void MP_InvMod(DWORD *aminus, DWORD *u, UINT32 keyLength);
/* c (8 words) = a (16 words) mod p. */
void MP_FastMod_P256(DWORD *c, const DWORD *a);

/* Big-endian bytes to words: returns the number of words written (at most ndigits). */
int mpConvFromOctets(DWORD *a, int ndigits, const unsigned char *c, int nbytes);
/* Hexadecimal text of at most 48 characters to words; returns 0 for a longer text (nothing
 * converted, the ndigits words cleared), else 6. Never writes beyond ndigits words. */
int mpConvFromHex(DWORD *a, int ndigits, const char *s);

#endif /* CRYPTO_P_256_MULTPRECISION_H */
