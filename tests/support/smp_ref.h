// The peer's side of SMP's legacy pairing values, computed with OpenSSL as an independent
// reference: every value least significant byte first, as SMP carries it.
#ifndef ZIVO_TESTS_SUPPORT_SMP_REF_H
#define ZIVO_TESTS_SUPPORT_SMP_REF_H

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace zivo::test::smp {

using Bytes = std::vector<uint8_t>;

Bytes Rev(Bytes b);
Bytes Cat(std::initializer_list<Bytes> parts);
Bytes Xor(Bytes a, const Bytes &b);
// AES-128 of a 16-byte block.
Bytes Aes(const Bytes &key, const Bytes &plain);
// AES-CMAC of a message of any length.
Bytes Cmac(const Bytes &key, const Bytes &msg);
// The confirm value c1: p1 = initiator's and responder's address types, pairing request and
// response; p2 = initiator's and responder's addresses and four zero bytes.
Bytes C1(const Bytes &tk, const Bytes &r, const Bytes &p1, const Bytes &p2);
// The short-term key s1: the first eight bytes of r1 then of r2.
Bytes S1(const Bytes &tk, const Bytes &r1, const Bytes &r2);

}  // namespace zivo::test::smp

#endif
