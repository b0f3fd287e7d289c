// The RDS decoder against an independent one (Debian's RDS library, when it is installed): a
// station whose name and RadioText change, the text's A/B flag toggling with each new text,
// sent as some thousand groups with damaged blocks among them; both decoders must end with the
// same PI, PTY, TP, name and text. And random runs of bytes, each from a buffer of exactly its
// size, never make the decoder read past a run (the address sanitizer watches).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bta/fm/bta_rds_api.h"
#include "rds_encoder.h"

#if ZIVO_HAVE_V4L2RDS
#include <libv4l2rds.h>
#include <linux/videodev2.h>
#endif

namespace {

namespace rds = zivo::test::rds;

struct Final {
  int pi = -1, pty = -1, tp = -1;
  std::string ps, rt;
} ours;

void Cback(tBTA_RDS_EVT event, tBTA_FM_RDS *p, UINT8) {
  switch (event) {
    case BTA_RDS_PI_EVT:
      ours.pi = p->pi_code;
      break;
    case BTA_RDS_PTY_EVT:
      ours.pty = p->pty.pty_val;
      break;
    case BTA_RDS_TP_EVT:
      ours.tp = p->ta_tp & BTA_RDS_TP_BIT;
      break;
    case BTA_RDS_PS_EVT:
      ours.ps = reinterpret_cast<const char *>(p->p_data);
      break;
    case BTA_RDS_RT_EVT:
      ours.rt = reinterpret_cast<const char *>(p->rt.p_data);
      break;
    default:
      break;
  }
}

void Decode(const std::vector<uint8_t> &run) {
  std::vector<uint8_t> own(run);  // exactly the run's size
  BTA_FmRDSDecode(7, own.empty() ? nullptr : own.data(), uint16_t(own.size()));
}

class RdsOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    ours = Final();
    BTA_FmRDSInitDecoder();
    ASSERT_EQ(BTA_FmRDSRegister(BTA_FM_RDS, BTA_RDS_FEAT_ALL, Cback, 7), BTA_RDS_OK);
    BTA_FmRDSResetDecoder(7);
  }
};

// The broadcast: ten names and texts in turn, the last one long enough for both decoders to
// settle; 5 % of blocks at correction state 1 and 2 % uncorrectable.
std::vector<rds::Group> Broadcast() {
  static const char *names[] = {"RADIO 1 ", "NEWS 24 ", "JAZZ FM ", "ROCK  98", "CLASSIC "};
  static const char *texts[] = {
      "Now playing: the morning show with traffic and weather",
      "Short text",
      "A RadioText of exactly sixty-four characters, filling all blocks",
      "Call 555 0199 to win",
      "Evening news at seven, followed by the late-night jazz programme",
  };
  std::mt19937 rng(20261215);
  std::uniform_real_distribution<double> u(0, 1);
  rds::Station st;
  st.pi = 0x2F4C;
  st.pty = 9;
  st.tp = true;
  std::vector<rds::Group> out;
  for (int epoch = 0; epoch < 10; epoch++) {
    st.ps = names[epoch % 5];
    st.rt = texts[(epoch * 3) % 5];
    st.rt_ab = epoch % 2;
    int rounds = epoch == 9 ? 20 : 5;
    for (int r = 0; r < rounds; r++)
      for (rds::Group g : rds::Round(st)) {
        for (int b = 0; b < 4; b++) {
          double x = u(rng);
          g.state[b] = x < 0.02 ? 3 : x < 0.07 ? 1 : 0;
        }
        out.push_back(g);
      }
  }
  return out;
}

TEST_F(RdsOracle, SameProgrammeAsAnIndependentDecoder) {
#if !ZIVO_HAVE_V4L2RDS
  GTEST_SKIP() << "the RDS library (libv4l-dev) is not installed";
#else
  std::vector<rds::Group> groups = Broadcast();
  ASSERT_GT(groups.size(), 1000u);

  // Ours: the tuples in runs of random lengths, cut anywhere between tuples.
  std::vector<uint8_t> all = rds::Tuples(groups);
  std::mt19937 rng(7);
  for (size_t pos = 0; pos < all.size();) {
    size_t n = std::min(all.size() - pos, size_t(3 * (1 + rng() % 80)));
    Decode(std::vector<uint8_t>(all.begin() + long(pos), all.begin() + long(pos + n)));
    pos += n;
  }

  // Theirs: block by block, the correction state as their flags.
  struct v4l2_rds *lib = v4l2_rds_create(false);
  ASSERT_NE(lib, nullptr);
  for (const rds::Group &g : groups) {
    for (int b = 0; b < 4; b++) {
      struct v4l2_rds_data d;
      d.msb = uint8_t(g.blk[b] >> 8);
      d.lsb = uint8_t(g.blk[b]);
      d.block = uint8_t(b == 2 && g.VersionB() ? V4L2_RDS_BLOCK_C_ALT : b);
      if (g.state[b] == 3)
        d.block |= V4L2_RDS_BLOCK_ERROR;
      else if (g.state[b] != 0)
        d.block |= V4L2_RDS_BLOCK_CORRECTED;
      v4l2_rds_add(lib, &d);
    }
  }
  const uint32_t want = V4L2_RDS_PI | V4L2_RDS_PTY | V4L2_RDS_TP | V4L2_RDS_PS | V4L2_RDS_RT;
  EXPECT_EQ(lib->valid_fields & want, want);
  EXPECT_EQ(ours.pi, lib->pi);
  EXPECT_EQ(ours.pty, lib->pty);
  EXPECT_EQ(ours.tp, lib->tp ? 1 : 0);
  EXPECT_EQ(ours.ps, std::string(reinterpret_cast<const char *>(lib->ps)));
  EXPECT_EQ(ours.rt, std::string(reinterpret_cast<const char *>(lib->rt)));
  EXPECT_EQ(ours.ps, "CLASSIC ");
  EXPECT_EQ(ours.rt, "A RadioText of exactly sixty-four characters, filling all blocks");
  v4l2_rds_destroy(lib);
#endif
}

TEST_F(RdsOracle, RandomRunsStayWithinTheirBytes) {
  std::mt19937 rng(99);
  for (int i = 0; i < 3000; i++) {
    std::vector<uint8_t> run(rng() % 64);
    for (uint8_t &b : run) {
      b = uint8_t(rng());
      if (rng() % 2)
        b &= 0x3C;  // mostly valid control bytes
    }
    Decode(run);
    if (i % 500 == 0)
      BTA_FmRDSResetDecoder(7);
  }
  SUCCEED();
}

}  // namespace
