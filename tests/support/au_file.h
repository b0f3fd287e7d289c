/* Sun audio files of 16-bit big-endian PCM for the SBC tools (sbcenc reads them, sbcdec
 * writes them): the samples of one, and one written from samples. */
#ifndef ZIVO_TESTS_SUPPORT_AU_FILE_H
#define ZIVO_TESTS_SUPPORT_AU_FILE_H

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zivo::test {

/* The samples of a Sun audio file (24-byte header or longer, big-endian 16-bit). */
inline std::vector<int16_t> AuSamples(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<int16_t> out;
  if (b.size() < 24)
    return out;
  size_t off = size_t(b[4]) << 24 | size_t(b[5]) << 16 | size_t(b[6]) << 8 | b[7];
  for (size_t i = off; i + 1 < b.size(); i += 2)
    out.push_back(int16_t(b[i] << 8 | b[i + 1]));
  return out;
}

/* A Sun audio file of 16-bit linear PCM at the rate and channel count given. */
inline void WriteAu(const std::string &path, const std::vector<int16_t> &pcm, uint32_t rate,
                    uint32_t channels) {
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](uint32_t v) {
    char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    f.write(b, 4);
  };
  u32(0x2E736E64); /* ".snd" */
  u32(24);
  u32(uint32_t(pcm.size() * 2));
  u32(3); /* 16-bit linear */
  u32(rate);
  u32(channels);
  for (int16_t v : pcm) {
    char b[2] = {char(uint16_t(v) >> 8), char(v)};
    f.write(b, 2);
  }
}

}  // namespace zivo::test

#endif  // ZIVO_TESTS_SUPPORT_AU_FILE_H
