// The RDS decoder through its entry points: groups built block by block as a receiver delivers
// them, the events recorded with copies of the texts their records point to.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bta/fm/bta_rds_int.h"
#include "rds_encoder.h"

namespace {

using zivo::test::rds::Bytes;
using zivo::test::rds::Group;
using zivo::test::rds::Make;
using zivo::test::rds::Station;

constexpr uint16_t kPi = 0x1234;

struct Ev {
  tBTA_RDS_EVT event;
  tBTA_FM_RDS data;
  std::string text;
  UINT8 app_id;
};
std::vector<Ev> evs;

void Record(tBTA_RDS_EVT event, tBTA_FM_RDS *p, UINT8 app_id) {
  Ev e{event, *p, "", app_id};
  switch (event) {
    case BTA_RDS_PS_EVT:
    case BTA_RDS_PTYN_EVT:
      e.text = reinterpret_cast<const char *>(p->p_data);
      break;
    case BTA_RDS_RT_EVT:
      e.text = reinterpret_cast<const char *>(p->rt.p_data);
      break;
    case BTA_RDS_PTY_EVT:
      e.text = p->pty.p_str;
      break;
    case BTA_RDS_EON_EVT:
      if (p->eon.sub_code == BTA_RDS_EON_PS || p->eon.sub_code == BTA_RDS_EON_PTY)
        e.text = reinterpret_cast<const char *>(p->eon.data.p_data);
      break;
    default:
      break;
  }
  evs.push_back(e);
}

std::vector<Ev> second_app;
void RecordSecond(tBTA_RDS_EVT event, tBTA_FM_RDS *p, UINT8 app_id) {
  second_app.push_back({event, *p, "", app_id});
}

// Group 4A: clock time, raised for every group.
Group Ct(uint32_t mjd, uint8_t hour, uint8_t minute, bool negative = false, uint8_t offset = 0) {
  return Make(kPi, 4, false, false, 0, uint8_t(mjd >> 15),
              uint16_t((mjd & 0x7FFF) << 1 | hour >> 4),
              uint16_t((hour & 15) << 12 | minute << 6 | (negative ? 1 : 0) << 5 | offset));
}

// Group 0A with an AF pair in block C.
Group Af(uint8_t b1, uint8_t b2, int seg = 0) {
  return Make(kPi, 0, false, false, 0, uint8_t(seg), uint16_t(b1 << 8 | b2), 0x2020);
}

Group RtPlus(bool toggle, bool running, uint8_t c1, uint8_t s1, uint8_t l1, uint8_t c2, uint8_t s2,
             uint8_t l2) {
  uint8_t low5 = uint8_t((toggle ? 1 : 0) << 4 | (running ? 1 : 0) << 3 | (c1 >> 3));
  return Make(kPi, 11, false, false, 0, low5,
              uint16_t((c1 & 7) << 13 | s1 << 7 | l1 << 1 | (c2 >> 5)),
              uint16_t((c2 & 31) << 11 | s2 << 5 | l2));
}

class RdsTest : public ::testing::Test {
 protected:
  void SetUp() override { Register(BTA_FM_RDS); }
  void Register(tBTA_FM_RDS_B mode) {
    BTA_FmRDSInitDecoder();
    ASSERT_EQ(BTA_FmRDSRegister(mode, BTA_RDS_FEAT_ALL, Record, 1), BTA_RDS_OK);
    ASSERT_EQ(BTA_FmRDSResetDecoder(1), BTA_RDS_OK);
    evs.clear();
    second_app.clear();
  }
  // Each call hands the decoder a buffer of exactly the run's size, so that a read past it is
  // caught by the address sanitizer.
  tBTA_RDS_STATUS Feed(const Bytes &b, UINT8 app = 1) {
    std::vector<uint8_t> copy(b);
    return BTA_FmRDSDecode(app, copy.empty() ? nullptr : copy.data(), uint16_t(copy.size()));
  }
  void Feed(const std::vector<Group> &gs) {
    for (const Group &g : gs)
      Feed(g.Tuples());
  }
  static std::vector<Ev> Of(tBTA_RDS_EVT e) {
    std::vector<Ev> out;
    for (const Ev &x : evs)
      if (x.event == e)
        out.push_back(x);
    return out;
  }
  // The events other than the statistics.
  static std::vector<tBTA_RDS_EVT> Items() {
    std::vector<tBTA_RDS_EVT> out;
    for (const Ev &x : evs)
      if (x.event != BTA_RDS_STATS_EVT)
        out.push_back(x.event);
    return out;
  }
};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Slice(const Bytes &b, size_t from, size_t n) {
  return Bytes(b.begin() + long(from), b.begin() + long(from + n));
}

// ---- Input and group assembly ----

TEST_F(RdsTest, RunsAreCutIntoGroups) {
  Bytes x = Ct(60000, 10, 30).Tuples(), y = Ct(60001, 11, 45).Tuples();
  struct Case {
    const char *name;
    std::vector<Bytes> runs;
    std::vector<uint8_t> ct_hours;  // the clock-time events, in order
  };
  std::vector<Case> cases = {
      {"two groups in one run", {Cat({x, y})}, {10, 11}},
      {"A B ending a run, C D starting the next", {Slice(x, 0, 6), Cat({Slice(x, 6, 6), y})},
       {10, 11}},
      {"a run starting with block A drops the kept bytes", {Slice(x, 0, 6), y}, {11}},
      {"A, four non-A, A: the first is dropped", {Cat({x, Slice(x, 9, 3), y})}, {11}},
      {"A, two non-A, A", {Cat({Slice(x, 0, 9), y})}, {11}},
      {"kept bytes and prefix reaching the store's size", {Slice(x, 0, 6),
        Cat({Slice(x, 6, 6), Slice(x, 3, 9), Slice(x, 3, 3)})}, {}},
      {"a trailing part of a tuple is not read or kept", {Cat({x, {0x00, 0x12}}), Slice(y, 3, 9)},
       {10}},
      {"a run of only non-A tuples", {Slice(x, 3, 9)}, {}},
      {"a group split over three runs", {Slice(x, 0, 3), Slice(x, 3, 3), Slice(x, 6, 6)}, {10}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Register(BTA_FM_RDS);
    for (const Bytes &r : c.runs)
      EXPECT_EQ(Feed(r), BTA_RDS_OK);
    std::vector<uint8_t> hours;
    for (const Ev &e : Of(BTA_RDS_CT_EVT))
      hours.push_back(e.data.ct.hour);
    EXPECT_EQ(hours, c.ct_hours);
    EXPECT_EQ(Of(BTA_RDS_STATS_EVT).size(), c.runs.size());  // one per call
  }
}

TEST_F(RdsTest, StatisticsCountEveryAssembledBlock) {
  EXPECT_EQ(Feed(Bytes{}), BTA_RDS_OK);
  EXPECT_TRUE(evs.empty());  // length 0: not even statistics

  Feed(Cat({Ct(60000, 1, 2).Tuples(), Ct(60000, 1, 3).State(2, 1).State(3, 2).Tuples()}));
  ASSERT_EQ(evs.back().event, BTA_RDS_STATS_EVT);
  EXPECT_EQ(Items(), (std::vector<tBTA_RDS_EVT>{BTA_RDS_CT_EVT}));  // the second: C, D damaged
  const UINT32 *s = evs.back().data.stats;
  EXPECT_EQ((std::vector<UINT32>{s[0], s[1], s[2], s[3]}), (std::vector<UINT32>{6, 1, 1, 0}));

  // Block B at correction state 1: counted, then dropped before PI, PTY and TP.
  evs.clear();
  Station st{kPi, 5, true};
  st.ps = "ABCDEFGH";
  for (int i = 0; i < 3; i++)
    Feed(zivo::test::rds::Ps0A(st, 0).State(1, 1).Tuples());
  EXPECT_TRUE(Items().empty());
  s = evs.back().data.stats;
  EXPECT_EQ((std::vector<UINT32>{s[0], s[1], s[2], s[3]}), (std::vector<UINT32>{15, 4, 1, 0}));
}

// ---- Registration ----

TEST_F(RdsTest, Registration) {
  EXPECT_EQ(BTA_FmRDSRegister(BTA_FM_RDS, BTA_RDS_FEAT_ALL, nullptr, 2), BTA_RDS_ERR);
  EXPECT_TRUE(evs.empty());

  EXPECT_EQ(BTA_FmRDSRegister(BTA_FM_RDS, BTA_RDS_FEAT_ALL, RecordSecond, 2), BTA_RDS_ERR);
  ASSERT_EQ(second_app.size(), 1u);
  EXPECT_EQ(second_app[0].event, BTA_RDS_REG_EVT);
  EXPECT_EQ(second_app[0].data.status, BTA_RDS_ERR);
  EXPECT_EQ(second_app[0].app_id, 2);

  Bytes g = Ct(60000, 1, 2).Tuples();
  EXPECT_EQ(Feed(g, 2), BTA_RDS_ERR_BAD_AID);
  EXPECT_EQ(BTA_FmRDSResetDecoder(2), BTA_RDS_ERR_BAD_AID);
  EXPECT_TRUE(evs.empty());
  EXPECT_EQ(Feed(g, 1), BTA_RDS_OK);  // application 1 stays registered
  EXPECT_EQ(Items(), (std::vector<tBTA_RDS_EVT>{BTA_RDS_CT_EVT}));
  EXPECT_EQ(evs[0].app_id, 1);

  // Only the wanted features are reported: REG, RPTOR and STATS always.
  BTA_FmRDSInitDecoder();
  evs.clear();
  EXPECT_EQ(BTA_FmRDSRegister(BTA_FM_RDS, BTA_RDS_FEAT_PI, Record, 3), BTA_RDS_OK);
  BTA_FmRDSResetDecoder(3);
  Feed(g, 3);
  EXPECT_EQ(Items(), (std::vector<tBTA_RDS_EVT>{BTA_RDS_REG_EVT}));
  EXPECT_EQ(Of(BTA_RDS_STATS_EVT).size(), 1u);

  // After init, before any registration, the decoder's id is 0 and it has no callback.
  BTA_FmRDSInitDecoder();
  evs.clear();
  EXPECT_EQ(Feed(g, 0), BTA_RDS_OK);
  EXPECT_TRUE(evs.empty());
}

// ---- Programme data ----

TEST_F(RdsTest, PiPtyAndTrafficFlagsAreConfirmedOnTheThirdReception) {
  Station st{kPi, 5, true, true};
  st.ps = "TEST FM ";
  std::vector<size_t> pi_after;
  for (int i = 0; i < 4; i++) {
    Feed(zivo::test::rds::Ps0A(st, i).Tuples());
    pi_after.push_back(Of(BTA_RDS_PI_EVT).size());
  }
  EXPECT_EQ(pi_after, (std::vector<size_t>{0, 0, 1, 1}));
  EXPECT_EQ(Of(BTA_RDS_PI_EVT)[0].data.pi_code, kPi);
  ASSERT_EQ(Of(BTA_RDS_PTY_EVT).size(), 1u);
  EXPECT_EQ(Of(BTA_RDS_PTY_EVT)[0].text, "Educate ");
  ASSERT_EQ(Of(BTA_RDS_TP_EVT).size(), 1u);
  EXPECT_EQ(Of(BTA_RDS_TP_EVT)[0].data.ta_tp, 0x11);
  // 2A carries no TA: the held TA stays and nothing changes.
  for (int i = 0; i < 3; i++)
    Feed(zivo::test::rds::Rt2A(st, 0).Tuples());
  EXPECT_EQ(Of(BTA_RDS_TP_EVT).size(), 1u);

  // A version-B group whose block A is damaged takes the PI from block C'; a version-A group
  // with a damaged block A leaves it alone.
  Register(BTA_FM_RBDS);
  for (int i = 0; i < 3; i++)
    Feed(Make(0x5678, 0, true, false, 5, 0, 0, 0x4142).State(0, 2).Tuples());
  ASSERT_EQ(Of(BTA_RDS_PI_EVT).size(), 1u);
  EXPECT_EQ(Of(BTA_RDS_PI_EVT)[0].data.pi_code, 0x5678);
  EXPECT_EQ(Of(BTA_RDS_PTY_EVT)[0].text, "Rock    ");
  for (int i = 0; i < 3; i++)
    Feed(Make(0x9999, 0, false, false, 5, 0, 0, 0x4142).State(0, 1).Tuples());
  EXPECT_EQ(Of(BTA_RDS_PI_EVT).size(), 1u);
}

TEST_F(RdsTest, DecoderIdentificationAndMusicSpeech) {
  Station st{kPi, 0, false, false, false};
  st.di = 0x9;  // d3 and d0
  st.ps = "ABCDEFGH";
  for (int round = 0; round < 3; round++)
    for (int s = 0; s < 4; s++)
      Feed(zivo::test::rds::Ps0A(st, s).Tuples());
  ASSERT_EQ(Of(BTA_RDS_DI_EVT).size(), 1u);
  EXPECT_EQ(Of(BTA_RDS_DI_EVT)[0].data.data8, 0x9);
  ASSERT_EQ(Of(BTA_RDS_MS_EVT).size(), 1u);
  EXPECT_EQ(Of(BTA_RDS_MS_EVT)[0].data.m_s, BTA_RDS_SPEECH);
}

TEST_F(RdsTest, ProgrammeServiceName) {
  Station st{kPi};
  st.ps = "TEST FM ";
  auto seg = [&](int s) { Feed(zivo::test::rds::Ps0A(st, s).Tuples()); };
  for (int s : {2, 0, 3, 1})
    seg(s);
  ASSERT_EQ(Of(BTA_RDS_PS_EVT).size(), 1u);
  EXPECT_EQ(Of(BTA_RDS_PS_EVT)[0].text, "TEST FM ");
  seg(2);  // a repeat
  EXPECT_EQ(Of(BTA_RDS_PS_EVT).size(), 1u);
  st.ps = "TEST XY ";
  for (int s : {2, 0, 1})
    seg(s);
  EXPECT_EQ(Of(BTA_RDS_PS_EVT).size(), 1u);  // a change: again after all four
  seg(3);
  ASSERT_EQ(Of(BTA_RDS_PS_EVT).size(), 2u);
  EXPECT_EQ(Of(BTA_RDS_PS_EVT)[1].text, "TEST XY ");

  // A repertoire designation in segment 0 is not text; a 0B segment restarts the name.
  Feed(Make(kPi, 0, false, false, 0, 0, 0, 0x0F0F).Tuples());
  ASSERT_EQ(Of(BTA_RDS_RPTOR_EVT).size(), 1u);
  EXPECT_EQ(Of(BTA_RDS_RPTOR_EVT)[0].data.rptor_set, BTA_RDS_RPTOR_SI);
  Feed(Make(kPi, 0, true, false, 0, 0, 0, 0x4142).Tuples());
  for (int s = 1; s < 4; s++)
    Feed(Make(kPi, 0, false, false, 0, uint8_t(s), 0, 0x4142).Tuples());
  EXPECT_EQ(Of(BTA_RDS_PS_EVT).size(), 2u);
  // The 0A segments began the name anew: segment 0 is missing.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(bta_rds_cb.stream_cb.ps), 8),
            std::string("\0\0ABABAB", 8));
}

TEST_F(RdsTest, RadioText) {
  Station st{kPi};
  st.rt = "HELLO";
  Feed(zivo::test::rds::Rt2A(st, 0).Tuples());
  Feed(zivo::test::rds::Rt2A(st, 1).State(3, 3).Tuples());
  ASSERT_EQ(Of(BTA_RDS_RT_EVT).size(), 2u);
  EXPECT_EQ(Of(BTA_RDS_RT_EVT)[1].text, "HELLO");
  EXPECT_EQ(Of(BTA_RDS_RT_EVT)[1].data.rt.g_type, 0x2A);
  EXPECT_TRUE(Of(BTA_RDS_RT_EVT)[1].data.rt.complete);
  EXPECT_FALSE(Of(BTA_RDS_RT_EVT)[0].data.rt.complete);

  // The A/B flag toggles: 64 spaces, then the new segment.
  st.rt_ab = true;
  st.rt = std::string(64, 'x').replace(4, 4, "ABCD");
  Feed(zivo::test::rds::Rt2A(st, 1).Tuples());
  EXPECT_EQ(Of(BTA_RDS_RT_EVT).back().text, std::string(4, ' ') + "ABCD" + std::string(56, ' '));

  // Quality: state 1 does not replace state 0; the same pair twice at state 1 lowers the
  // descriptor to 0, after which another state-1 pair is refused.
  auto pair = [&](uint16_t chars, uint8_t state) {
    size_t n = Of(BTA_RDS_RT_EVT).size();
    Feed(Make(kPi, 2, false, false, 0, 0x12, chars, 0).State(2, state).State(3, 3).Tuples());
    return Of(BTA_RDS_RT_EVT).size() > n;
  };
  EXPECT_TRUE(pair(0x4142, 0));
  EXPECT_FALSE(pair(0x4344, 1));
  EXPECT_TRUE(pair(0x4546, 0));  // state 0 over state 0
  EXPECT_FALSE(pair(0x4748, 1));
  // A fresh pair: written at 1, then the same at 1, then a different one at 1 is refused.
  auto pair4 = [&](uint16_t chars, uint8_t state) {
    size_t n = Of(BTA_RDS_RT_EVT).size();
    Feed(Make(kPi, 2, false, false, 0, 0x14, chars, 0).State(2, state).State(3, 3).Tuples());
    return Of(BTA_RDS_RT_EVT).size() > n;
  };
  EXPECT_TRUE(pair4(0x3132, 1));
  EXPECT_TRUE(pair4(0x3132, 1));
  EXPECT_FALSE(pair4(0x3334, 1));
  EXPECT_EQ(Of(BTA_RDS_RT_EVT).back().text.substr(16, 2), "12");

  // 2B: two characters per segment, the end rule alike.
  Register(BTA_FM_RDS);
  Feed(Make(kPi, 2, true, false, 0, 0, 0, 0x4F4B).Tuples());
  Feed(Make(kPi, 2, true, false, 0, 1, 0, 0x0D20).Tuples());
  ASSERT_EQ(Of(BTA_RDS_RT_EVT).size(), 2u);
  EXPECT_EQ(Of(BTA_RDS_RT_EVT)[1].text, "OK");
  EXPECT_EQ(Of(BTA_RDS_RT_EVT)[1].data.rt.g_type, 0x2B);
  EXPECT_TRUE(Of(BTA_RDS_RT_EVT)[1].data.rt.complete);
}

TEST_F(RdsTest, PtynPinAndClockTime) {
  Feed(Make(kPi, 10, false, false, 0, 0, 0x4142, 0x4344).Tuples());
  Feed(Make(kPi, 10, false, false, 0, 1, 0x4546, 0x4748).Tuples());
  ASSERT_EQ(Of(BTA_RDS_PTYN_EVT).size(), 1u);
  EXPECT_EQ(Of(BTA_RDS_PTYN_EVT)[0].text, "ABCDEFGH");

  auto pin = [](uint8_t day, uint8_t hour, uint8_t minute) {
    return Make(kPi, 1, true, false, 0, 0, 0, uint16_t(day << 11 | hour << 6 | minute));
  };
  Feed({pin(5, 24, 0), pin(0, 1, 1), pin(5, 1, 60), pin(5, 23, 59), pin(5, 23, 59)});
  ASSERT_EQ(Of(BTA_RDS_PIN_EVT).size(), 1u);
  EXPECT_EQ(Of(BTA_RDS_PIN_EVT)[0].data.pin.hour, 23);

  Feed({Ct(58000, 23, 59, true, 4), Ct(58000, 23, 59, true, 4)});
  ASSERT_EQ(Of(BTA_RDS_CT_EVT).size(), 2u);
  tBTA_RDS_CT ct = Of(BTA_RDS_CT_EVT)[1].data.ct;
  EXPECT_EQ(ct.day, 58000u);
  EXPECT_EQ(ct.hour, 23);
  EXPECT_EQ(ct.minute, 59);
  EXPECT_EQ(ct.sense, 1);
  EXPECT_EQ(ct.offset, 4);
}

// ---- Alternate frequencies, other networks ----

std::vector<UINT16> List(const tBTA_RDS_AF_LIST &l, size_t n) {
  return std::vector<UINT16>(l.af_list, l.af_list + n);
}

TEST_F(RdsTest, AlternateFrequenciesMethodA) {
  Feed({Af(225, 10)});  // a list of one sets method A at once
  ASSERT_EQ(Of(BTA_RDS_AF_EVT).size(), 1u);
  EXPECT_EQ(Of(BTA_RDS_AF_EVT)[0].data.af_data.num_af, 1);
  EXPECT_EQ(Of(BTA_RDS_AF_EVT)[0].data.af_data.af_list[0], 8850);

  Feed({Af(228, 1), Af(2, 3), Af(4, 205)});
  ASSERT_EQ(Of(BTA_RDS_AF_EVT).size(), 2u);
  tBTA_RDS_AF_LIST l = Of(BTA_RDS_AF_EVT)[1].data.af_data;
  EXPECT_EQ(l.num_af, 4);
  EXPECT_EQ(l.method, BTA_RDS_AF_M_A);
  EXPECT_EQ(List(l, 4), (std::vector<UINT16>{8760, 8770, 8780, 8790}));

  // The header comes round before the list is complete: the three gathered are reported.
  Feed({Af(229, 1), Af(2, 3), Af(229, 1)});
  ASSERT_EQ(Of(BTA_RDS_AF_EVT).size(), 3u);
  EXPECT_EQ(Of(BTA_RDS_AF_EVT)[2].data.af_data.num_af, 3);

  // An LF/MF marker: the next code is a long- or medium-wave frequency.
  Feed({Af(226, 100), Af(250, 5)});
  ASSERT_EQ(Of(BTA_RDS_AF_EVT).size(), 4u);
  l = Of(BTA_RDS_AF_EVT)[3].data.af_data;
  EXPECT_EQ(l.af_type[1], BTA_FM_AF_LF);
  EXPECT_EQ(l.af_list[1], 5 * 9 + 144);
}

TEST_F(RdsTest, AlternateFrequenciesMethodB) {
  // t = 50 (92.5 MHz) tuned; a2 below it, a1 and a3 above. The first round only teaches the
  // method; the second gives the list, the tuned frequency first.
  std::vector<Group> round = {Af(231, 50), Af(50, 60), Af(40, 50), Af(50, 70)};
  Feed(round);
  EXPECT_TRUE(Of(BTA_RDS_AF_EVT).empty());
  Feed(round);
  ASSERT_EQ(Of(BTA_RDS_AF_EVT).size(), 1u);
  tBTA_RDS_AF_LIST l = Of(BTA_RDS_AF_EVT)[0].data.af_data;
  EXPECT_EQ(l.method, BTA_RDS_AF_M_B);
  EXPECT_EQ(l.num_af, 4);
  EXPECT_EQ(List(l, 4), (std::vector<UINT16>{9250, 9350, 9150, 9450}));

  // A descending pair (a regional variant) is not listed and one fewer is expected.
  Register(BTA_FM_RDS);
  round[3] = Af(70, 50);
  Feed(round);
  Feed(round);
  ASSERT_EQ(Of(BTA_RDS_AF_EVT).size(), 1u);
  l = Of(BTA_RDS_AF_EVT)[0].data.af_data;
  EXPECT_EQ(l.num_af, 3);
  EXPECT_EQ(List(l, 3), (std::vector<UINT16>{9250, 9350, 9150}));
}

TEST_F(RdsTest, AfMethodChangesOnTheSixthDisagreeingDeduction) {
  tBTA_RDS_AF_CB af;
  memset(&af, 0, sizeof(af));
  af.af_info.method = BTA_RDS_AF_M_B;
  uint8_t held[4] = {10, 11, 12, 13};  // no code in common: each deduction says A
  memcpy(af.first_grps, held, 4);
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(af.af_info.method, BTA_RDS_AF_M_B) << i;
    bta_rds_deduce_method(&af, uint8_t(20 + 2 * i), uint8_t(21 + 2 * i));
  }
  EXPECT_EQ(af.af_info.method, BTA_RDS_AF_M_A);
  // An agreeing deduction in between starts the count again.
  af.af_info.method = BTA_RDS_AF_M_B;
  af.m_filter = 0;
  for (int i = 0; i < 5; i++)
    bta_rds_deduce_method(&af, uint8_t(40 + 2 * i), uint8_t(41 + 2 * i));
  uint8_t b_held[4] = {232, 60, 60, 61};
  memcpy(af.first_grps, b_held, 4);
  bta_rds_deduce_method(&af, 62, 60);  // says B
  EXPECT_EQ(af.m_filter, 0);
  bta_rds_deduce_method(&af, 90, 91);
  EXPECT_EQ(af.af_info.method, BTA_RDS_AF_M_B);
}

TEST_F(RdsTest, OtherNetworks) {
  const uint16_t on = 0xC0DE;
  auto eon = [&](uint8_t v, uint16_t c, uint16_t pi_on = 0xC0DE) {
    return Make(kPi, 14, false, false, 0, v, c, pi_on);
  };
  Feed({eon(0, 0x4142), eon(13, uint16_t(5 << 11 | 1)), eon(14, uint16_t(3 << 11 | 7 << 6 | 30)),
        eon(5, 0x0A14), eon(12, 0xA5C3), eon(4, uint16_t(225 << 8 | 10))});
  std::vector<Ev> e = Of(BTA_RDS_EON_EVT);
  ASSERT_EQ(e.size(), 7u);
  EXPECT_EQ(e[0].data.eon.pi_eon, on);
  EXPECT_EQ(e[0].text, "AB      ");
  EXPECT_EQ(e[1].data.eon.sub_code, BTA_RDS_EON_PTY);
  EXPECT_EQ(e[1].text, "Educate ");
  EXPECT_EQ(e[2].data.eon.sub_code, BTA_RDS_EON_TA);
  EXPECT_EQ(e[2].data.eon.data.ta, 1);
  EXPECT_EQ(e[3].data.eon.data.pin.hour, 7);
  EXPECT_EQ(e[3].data.eon.data.pin.minute, 30);
  EXPECT_EQ(e[4].data.eon.data.map_freq.tn_freq, 10 + 875);
  EXPECT_EQ(e[4].data.eon.data.map_freq.on_freq, 20 + 875);
  EXPECT_EQ(e[5].data.eon.data.linkage.la, 1);
  EXPECT_EQ(e[5].data.eon.data.linkage.lsn_ci, 5);
  EXPECT_EQ(e[5].data.eon.data.linkage.lsn_li, 0xC3);
  EXPECT_EQ(e[6].data.eon.sub_code, BTA_RDS_EON_AF);
  EXPECT_EQ(e[6].data.eon.data.af_data.af_list[0], 8850);

  // Another network's name starts from spaces.
  Feed({eon(1, 0x4344, 0xBEEF)});
  EXPECT_EQ(Of(BTA_RDS_EON_EVT).back().text, "  CD    ");

  // 14B: the same PI(ON) and flags three times: one TA_B.
  auto b14 = [&](bool tp, bool ta) {
    return Make(kPi, 14, true, false, 0, uint8_t((tp ? 1 : 0) << 4 | (ta ? 1 : 0) << 3), 0, on);
  };
  evs.clear();
  Feed({b14(true, true), b14(true, true), b14(true, true), b14(true, true)});
  ASSERT_EQ(Of(BTA_RDS_EON_EVT).size(), 1u);
  EXPECT_EQ(Of(BTA_RDS_EON_EVT)[0].data.eon.sub_code, BTA_RDS_EON_TA_B);
  EXPECT_EQ(Of(BTA_RDS_EON_EVT)[0].data.eon.data.ta_tp, 0x11);
}

// ---- Open data, RadioText Plus, TDC, slow labelling codes, emergency warning ----

Group Announce(uint8_t group, bool version_b, uint16_t aid, uint16_t msg = 0x1357) {
  return Make(kPi, 3, false, false, 0, uint8_t(group << 1 | (version_b ? 1 : 0)), msg, aid);
}

TEST_F(RdsTest, OpenDataApplications) {
  Feed({Announce(8, false, 0xCD46), Make(kPi, 8, false, false, 0, 0x15, 0x1111, 0x2222)});
  std::vector<Ev> t = Of(BTA_RDS_TMC_EVT);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].data.oda.grp_type, 0x3A);
  EXPECT_EQ(t[0].data.oda.data_info.sys_info, 0x1357);
  EXPECT_EQ(t[1].data.oda.grp_type, 0x8A);
  EXPECT_EQ(t[1].data.oda.data_info.msg_body.data_5b, 0x15);
  EXPECT_EQ(t[1].data.oda.data_info.msg_body.data_16b_1, 0x1111);
  EXPECT_EQ(t[1].data.oda.data_info.msg_body.data_16b_2, 0x2222);

  // 5A: TDC until an application is announced on it; a version-B data group has no block C.
  Feed({Make(kPi, 5, false, false, 0, 7, 0x0102, 0x0304)});
  ASSERT_EQ(Of(BTA_RDS_TDC_EVT).size(), 1u);
  tBTA_RDS_TDC_DATA tdc = Of(BTA_RDS_TDC_EVT)[0].data.tdc_data;
  EXPECT_EQ(tdc.chnl_num, 7);
  EXPECT_EQ(tdc.len, 4);
  EXPECT_EQ(Bytes(tdc.tdc_seg, tdc.tdc_seg + 4), (Bytes{1, 2, 3, 4}));
  Feed({Announce(5, false, 0x1234), Make(kPi, 5, false, false, 0, 7, 0x0102, 0x0304),
        Announce(6, true, 0x4321), Make(kPi, 6, true, false, 0, 1, 0, 0x0506)});
  EXPECT_EQ(Of(BTA_RDS_TDC_EVT).size(), 1u);
  std::vector<Ev> o = Of(BTA_RDS_ODA_EVT);
  ASSERT_EQ(o.size(), 4u);
  EXPECT_EQ(o[1].data.oda.grp_type, 0x5A);
  EXPECT_EQ(o[3].data.oda.grp_type, 0x6B);
  EXPECT_EQ(o[3].data.oda.data_info.msg_body.data_16b_1, 0);

  // Groups outside 3-13 are refused; 9A without an application is an emergency warning.
  evs.clear();
  Feed({Announce(14, false, 0x7777), Announce(2, false, 0x7777),
        Make(kPi, 9, false, false, 0, 3, 0xAAAA, 0xBBBB)});
  EXPECT_EQ(Items(), (std::vector<tBTA_RDS_EVT>{BTA_RDS_EWS_EVT}));
  EXPECT_EQ(Of(BTA_RDS_EWS_EVT)[0].data.seg_data.data_16b_2, 0xBBBB);
}

TEST_F(RdsTest, RadioTextPlus) {
  Station st{kPi};
  st.rt = "Artist - Title here";
  for (int s = 0; s < zivo::test::rds::RtSegments(st); s++)
    Feed(zivo::test::rds::Rt2A(st, s).Tuples());
  Feed({Announce(11, false, 0x4BD7)});
  EXPECT_TRUE(Of(BTA_RDS_ODA_EVT).empty());
  EXPECT_TRUE(Of(BTA_RDS_RTP_EVT).empty());

  // Item tags 4 (artist) and 1 (title); then 1 moves; then 4 ends at a space: both go.
  Feed({RtPlus(false, true, 4, 0, 5, 1, 9, 9)});
  tBTA_RDS_RTP r = Of(BTA_RDS_RTP_EVT).back().data.rtplus;
  EXPECT_EQ(r.tag_num, 2);
  EXPECT_TRUE(r.running);
  EXPECT_EQ(r.tag[0].content_type, 4);
  EXPECT_EQ(r.tag[1].start, 9);
  Feed({RtPlus(false, true, 1, 10, 9, 0, 0, 0)});
  r = Of(BTA_RDS_RTP_EVT).back().data.rtplus;
  EXPECT_EQ(r.tag_num, 2);
  EXPECT_EQ(r.tag[1].start, 10);
  Feed({RtPlus(false, true, 4, 6, 0, 0, 0, 0)});  // position 6 is a space
  r = Of(BTA_RDS_RTP_EVT).back().data.rtplus;
  EXPECT_EQ(r.tag_num, 0);
  EXPECT_EQ(r.tag[0].content_type, 0);

  // A new item (the toggle) clears the tags.
  Feed({RtPlus(false, true, 12, 1, 2, 0, 0, 0), RtPlus(true, false, 0, 0, 0, 0, 0, 0)});
  r = Of(BTA_RDS_RTP_EVT).back().data.rtplus;
  EXPECT_EQ(r.tag_num, 0);
  EXPECT_EQ(r.tag_toggle, 1);
}

TEST_F(RdsTest, SlowLabellingCodes) {
  struct Case {
    uint8_t variant;
    uint16_t bits;
    uint8_t type;
  } cases[] = {{0, 0x3E1, BTA_RDS_SLC_ECC}, {3, 0x123, BTA_RDS_SLC_LAG},
               {5, 0xABC, BTA_RDS_SLC_UNASSIGNED}, {7, 0x00F, BTA_RDS_SLC_EWS}};
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.variant));
    evs.clear();
    Feed({Make(kPi, 1, false, false, 0, 0, uint16_t(c.variant << 12 | c.bits), 0)});
    ASSERT_EQ(Of(BTA_RDS_SLC_EVT).size(), 1u);
    tBTA_RDS_SLC_DATA s = Of(BTA_RDS_SLC_EVT)[0].data.slc;
    EXPECT_EQ(s.slc_type, c.type);
    if (c.variant == 0) {
      EXPECT_EQ(s.data.ecc.paging, 3);
      EXPECT_EQ(s.data.ecc.ecc_code, 0xE1);
    } else {
      EXPECT_EQ(s.data.other, c.bits);
    }
  }
}

}  // namespace
