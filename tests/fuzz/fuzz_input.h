// Cuts a fuzz input into the pieces a target feeds: single bytes for choices, and records
// (a 16-bit little-endian length, then that many bytes, cut short at the end of the input);
// and the check of the invariants a target verifies as it goes.
#ifndef ZIVO_TESTS_FUZZ_FUZZ_INPUT_H
#define ZIVO_TESTS_FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// An invariant a target checks after each input step: a broken one is a finding, reported as
// a crash so that the fuzzer keeps the input.
#define ZIVO_FUZZ_CHECK(cond)                                                            \
  do {                                                                                   \
    if (!(cond)) {                                                                       \
      fprintf(stderr, "fuzz invariant broken: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      abort();                                                                           \
    }                                                                                    \
  } while (0)

namespace zivo::fuzz {

using Bytes = std::vector<uint8_t>;

class Input {
 public:
  Input(const uint8_t *data, size_t size) : p_(data), n_(size) {}
  bool Empty() const { return pos_ >= n_; }
  uint8_t Byte() { return Empty() ? 0 : p_[pos_++]; }
  Bytes Record(size_t max_len) {
    size_t len = Byte();
    len |= size_t(Byte()) << 8;
    if (len > max_len)
      len = max_len;
    if (len > n_ - pos_)
      len = n_ - pos_;
    Bytes r(p_ + pos_, p_ + pos_ + len);
    pos_ += len;
    return r;
  }
  Bytes Rest() {
    Bytes r(p_ + pos_, p_ + n_);
    pos_ = n_;
    return r;
  }

 private:
  const uint8_t *p_;
  size_t n_;
  size_t pos_ = 0;
};

/* A heap buffer of a BT_HDR and exactly len bytes copied from data (offset 0, event and
 * layer_specific 0), so that a read past the packet trips the address sanitizer; free it
 * with free(). T is BT_HDR: the header stays a template so that this file needs no stack
 * header. */
template <typename T>
T *ExactBuffer(const uint8_t *data, size_t len) {
  T *p = (T *)malloc(sizeof(T) + len);
  p->event = 0;
  p->offset = 0;
  p->len = (uint16_t)len;
  p->layer_specific = 0;
  if (len)
    memcpy(p + 1, data, len);
  return p;
}

}  // namespace zivo::fuzz

#endif
