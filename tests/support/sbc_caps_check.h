/* The check of an SBC configuration against SBC capabilities that the tests share: both given
 * as bytes 3 to 6 of their codec element (sampling frequencies and channel modes; block
 * lengths, sub-bands and allocation methods; minimum and maximum bit pool). */
#ifndef ZIVO_TESTS_SUPPORT_SBC_CAPS_CHECK_H
#define ZIVO_TESTS_SUPPORT_SBC_CAPS_CHECK_H

#include <cstdint>

namespace zivo::test {

/* TRUE when the configuration names exactly one value of each field, each among the
 * capabilities', and a bit-pool range within theirs. */
inline bool SbcConfigWithinCaps(const uint8_t *cfg, const uint8_t *caps) {
  const uint8_t fields[5][2] = {{0, 0xF0}, {0, 0x0F}, {1, 0xF0}, {1, 0x0C}, {1, 0x03}};
  for (const auto &f : fields) {
    uint8_t v = cfg[f[0]] & f[1];
    if (v == 0 || (v & (v - 1)) != 0 || (v & caps[f[0]]) != v)
      return false;
  }
  return cfg[2] >= caps[2] && cfg[3] <= caps[3] && cfg[2] <= cfg[3];
}

}  // namespace zivo::test

#endif
