// Helpers shared by the crypto tests: hex strings, byte reversal and the OpenSSL references.
#ifndef TESTS_CRYPTO_CRYPTO_TEST_UTIL_H
#define TESTS_CRYPTO_CRYPTO_TEST_UTIL_H

#include <openssl/rand.h>
#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

inline Bytes Hex(const std::string &s) {
  Bytes out;
  // Holds the first digit of a pair, or -1 when none is waiting. Separators leave it alone, so a
  // pair may even be split by a space, and a last digit without a partner is dropped.
  int hi = -1;
  for (char ch : s) {
    int v;
    if (ch >= '0' && ch <= '9')
      v = ch - '0';
    else if (ch >= 'a' && ch <= 'f')
      v = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F')
      v = ch - 'A' + 10;
    else
      continue;  // spaces between groups
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back((uint8_t)(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

inline std::string ToHex(const uint8_t *p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}
inline std::string ToHex(const Bytes &b) {
  return ToHex(b.data(), b.size());
}

// Takes its argument by value, so the caller's bytes keep their order.
inline Bytes Reversed(Bytes b) {
  std::reverse(b.begin(), b.end());
  return b;
}

inline Bytes RandomBytes(size_t n) {
  Bytes b(n);
  // An empty request returns an empty vector without calling RAND_bytes.
  if (n)
    RAND_bytes(b.data(), (int)n);
  return b;
}

#endif  // TESTS_CRYPTO_CRYPTO_TEST_UTIL_H
