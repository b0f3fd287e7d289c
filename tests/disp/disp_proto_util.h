// What the protocol decoders' tests share: a decoder run on bytes in a buffer of exactly
// their size (a read past them trips the address sanitizer), its lines and their masks.
#ifndef ZIVO_TESTS_DISP_PROTO_UTIL_H
#define ZIVO_TESTS_DISP_PROTO_UTIL_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fake_gki.h"
#include "include/bt_types.h"

namespace disp_proto {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
using Decoder = std::function<void(BT_HDR *)>;

inline Lines RunDecoder(const Decoder &d, const Bytes &pkt, UINT16 layer_specific = 0) {
  BT_HDR *p = (BT_HDR *)malloc(sizeof(BT_HDR) + 2 + pkt.size());
  p->event = 0;
  p->offset = 2;
  p->len = (UINT16)pkt.size();
  p->layer_specific = layer_specific;
  if (!pkt.empty())
    memcpy((UINT8 *)(p + 1) + 2, pkt.data(), pkt.size());
  zivo::fake::ClearTraces();
  d(p);
  free(p);
  return zivo::fake::Traces();
}

/* The mask of the first line equal to s in the last run, 0xFFFFFFFF when none is. */
inline UINT32 MaskOf(const std::string &s) {
  auto &l = zivo::fake::Traces();
  for (size_t i = 0; i < l.size(); i++)
    if (l[i] == s)
      return zivo::fake::TraceMasks()[i];
  return 0xFFFFFFFF;
}

/* A field line with its label right-aligned in 40 columns. */
inline std::string F40(const std::string &label, const std::string &value) {
  return std::string(label.size() < 40 ? 40 - label.size() : 0, ' ') + label + " : " + value;
}

inline bool HasPart(const Lines &l, const std::string &s) {
  for (auto &x : l)
    if (x.find(s) != std::string::npos)
      return true;
  return false;
}

/* The lines of want appear in l in this order (others may come between). */
inline ::testing::AssertionResult InOrder(const Lines &l, const Lines &want) {
  size_t at = 0;
  for (auto &w : want) {
    while (at < l.size() && l[at] != w)
      at++;
    if (at == l.size()) {
      std::string all;
      for (auto &x : l)
        all += "[" + x + "]\n";
      return ::testing::AssertionFailure() << "missing or out of order: [" << w << "] in\n" << all;
    }
    at++;
  }
  return ::testing::AssertionSuccess();
}

inline Bytes Cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline Bytes Seq(size_t n, uint8_t first = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++)
    b[i] = (uint8_t)(first + i);
  return b;
}
/* Hex digits "%02x " of each byte. */
inline std::string Hex(const Bytes &b) {
  std::string s;
  char t[4];
  for (auto x : b) {
    snprintf(t, sizeof(t), "%02x ", x);
    s += t;
  }
  return s;
}

/* A field label as the decoders print it: right-aligned in 40 columns. */
inline std::string R(const std::string &label) {
  return std::string(40 - label.size(), ' ') + label;
}

}  // namespace disp_proto

#endif
