/* RDS groups as a receiver delivers them: four blocks of 16 information bits laid out as the
 * broadcast standard lays out each group type, each block a tuple {identity << 4 | correction
 * state << 2, MSB, LSB} (identity 0 A, 1 B, 2 C or C', 3 D; state 0 clean to 3 uncorrectable).
 * Builders for the group types the tests send, and a station's programme (PS, RadioText, PTY,
 * traffic flags) cycled into a run of groups. */
#ifndef ZIVO_TESTS_SUPPORT_RDS_ENCODER_H
#define ZIVO_TESTS_SUPPORT_RDS_ENCODER_H

#include <cstdint>
#include <string>
#include <vector>

namespace zivo::test::rds {

using Bytes = std::vector<uint8_t>;

struct Group {
  uint16_t blk[4] = {0, 0, 0, 0};
  uint8_t state[4] = {0, 0, 0, 0}; /* correction state per block */
  uint8_t id[4] = {0, 1, 2, 3};    /* identity per block */

  /* The 12 bytes of the group. */
  Bytes Tuples() const {
    Bytes out;
    for (int i = 0; i < 4; i++) {
      out.push_back(uint8_t(id[i] << 4 | (state[i] & 3) << 2));
      out.push_back(uint8_t(blk[i] >> 8));
      out.push_back(uint8_t(blk[i]));
    }
    return out;
  }
  Group &State(int i, uint8_t s) {
    state[i] = s;
    return *this;
  }
  /* Group type and version as the group carries them in block B. */
  int Type() const { return blk[1] >> 12; }
  bool VersionB() const { return (blk[1] >> 11) & 1; }
};

/* Block B: group type, version, TP, PTY and the type's five low bits. */
inline uint16_t BlockB(int type, bool version_b, bool tp, uint8_t pty, uint8_t low5) {
  return uint16_t(type << 12 | (version_b ? 1 : 0) << 11 | (tp ? 1 : 0) << 10 | (pty & 31) << 5 |
                  (low5 & 31));
}

/* A group of any type; version B groups repeat the PI in block C'. */
inline Group Make(uint16_t pi, int type, bool version_b, bool tp, uint8_t pty, uint8_t low5,
                  uint16_t c, uint16_t d) {
  Group g;
  g.blk[0] = pi;
  g.blk[1] = BlockB(type, version_b, tp, pty, low5);
  g.blk[2] = version_b ? pi : c;
  g.blk[3] = d;
  return g;
}

struct Station {
  uint16_t pi = 0;
  uint8_t pty = 0;
  bool tp = false;
  bool ta = false;
  bool music = true;
  uint8_t di = 0;  /* d3..d0 */
  std::string ps;  /* 8 characters (padded with spaces) */
  std::string rt;  /* up to 64 characters; a shorter one ends with a carriage return */
  bool rt_ab = false;
  std::vector<uint8_t> af; /* codes of method A: count code, frequencies */
};

/* Group 0A segment s (0-3): two PS characters, DI bit, M/S, TA, and an AF pair in block C. */
inline Group Ps0A(const Station &st, int s, uint8_t af1 = 224, uint8_t af2 = 205) {
  std::string ps = st.ps;
  ps.resize(8, ' ');
  uint8_t di_bit = (st.di >> (3 - s)) & 1;
  uint8_t low5 = uint8_t((st.ta ? 1 : 0) << 4 | (st.music ? 1 : 0) << 3 | di_bit << 2 | (s & 3));
  return Make(st.pi, 0, false, st.tp, st.pty, low5, uint16_t(af1 << 8 | af2),
              uint16_t(uint8_t(ps[2 * s]) << 8 | uint8_t(ps[2 * s + 1])));
}

/* Group 2A segment s (0-15): four RadioText characters from position 4s. */
inline Group Rt2A(const Station &st, int s) {
  std::string rt = st.rt;
  if (rt.size() < 64)
    rt += '\r';
  rt.resize(64, ' ');
  uint8_t low5 = uint8_t((st.rt_ab ? 1 : 0) << 4 | (s & 15));
  const char *t = &rt[4 * s];
  return Make(st.pi, 2, false, st.tp, st.pty, low5,
              uint16_t(uint8_t(t[0]) << 8 | uint8_t(t[1])),
              uint16_t(uint8_t(t[2]) << 8 | uint8_t(t[3])));
}

/* The RadioText segments a receiver needs: up to the one holding the carriage return. */
inline int RtSegments(const Station &st) {
  return st.rt.size() >= 64 ? 16 : int(st.rt.size() + 1 + 3) / 4;
}

/* One round of the station's programme: the four PS segments (with the AF list's pairs in
 * block C, when it has one) and the RadioText segments. */
inline std::vector<Group> Round(const Station &st) {
  std::vector<Group> out;
  size_t pair = 0;
  for (int s = 0; s < 4; s++) {
    uint8_t a1 = 224, a2 = 205;
    if (!st.af.empty()) {
      a1 = st.af[pair % st.af.size()];
      a2 = pair + 1 < st.af.size() ? st.af[pair + 1] : 205;
      pair = pair + 2 >= st.af.size() ? 0 : pair + 2;
    }
    out.push_back(Ps0A(st, s, a1, a2));
  }
  for (int s = 0; s < RtSegments(st); s++)
    out.push_back(Rt2A(st, s));
  return out;
}

inline Bytes Tuples(const std::vector<Group> &groups) {
  Bytes out;
  for (const Group &g : groups) {
    Bytes b = g.Tuples();
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

}  // namespace zivo::test::rds

#endif  // ZIVO_TESTS_SUPPORT_RDS_ENCODER_H
