// L2CAP over LE on the real bytes: the daemon against the controller simulator. An LE
// Connection Complete makes a link, the peer's first packet makes it usable, and the peer's
// Connection Parameter Update Requests on CID 5 are answered (and, when accepted as master,
// passed to the controller as LE Connection Update). Uses the fixed port: run in a private
// network namespace.
#include <gtest/gtest.h>

#include "daemon_fixture.h"

using namespace zivo::test;
using namespace std::chrono_literals;

namespace {

const uint16_t kHandle = 0x0040;

class L2capLeE2e : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(daemon_.Start()) << daemon_.trace(); }
  /* LE Connection Complete with the daemon in `role`: interval 24, latency 0, timeout 700. */
  void Connect(uint8_t role) {
    Bytes e = {0x00,
               uint8_t(kHandle),
               uint8_t(kHandle >> 8),
               role,
               0x00,
               0x01,
               0x00,
               0x0F,
               0xDC,
               0x1B,
               0x00,  // peer address, least significant first
               24,
               0,
               0,
               0,
               0xBC,
               0x02,
               0x00};
    ASSERT_TRUE(daemon_.sim()->SendLeMeta(0x01, e));
  }
  bool SendLeSig(const Bytes &cmd) {
    Bytes l2 = {uint8_t(cmd.size()), uint8_t(cmd.size() >> 8), 0x05, 0x00};
    l2.insert(l2.end(), cmd.begin(), cmd.end());
    return daemon_.sim()->SendAcl(kHandle, 2, l2);
  }
  /* The next LE signalling command the daemon sends, as `code id len data` (empty: none). */
  Bytes NextLeSig(std::chrono::milliseconds timeout = 2s) {
    while (auto p = daemon_.sim()->WaitAcl(timeout)) {
      Bytes d = p->acl_data();
      if (p->handle() == kHandle && d.size() >= 8 && d[2] == 0x05 && d[3] == 0x00)
        return Bytes(d.begin() + 4, d.end());
    }
    return {};
  }
  Daemon daemon_;
};

// As master: an acceptable request is accepted and passed to the controller; values out of
// range are rejected with no command; a command longer than its PDU gets nothing; an unknown
// code gets Command Reject.
TEST_F(L2capLeE2e, MasterJudgesParameterRequests) {
  Connect(0x00);
  struct Case {
    Bytes cmd;
    Bytes answer;
  } cases[] = {
      {{0x12, 0x11, 0x08, 0x00, 0x06, 0x00, 0x80, 0x0C, 0xF4, 0x01, 0x80, 0x0C},
       {0x13, 0x11, 0x02, 0x00, 0x00, 0x00}},
      {{0x12, 0x12, 0x08, 0x00, 0x06, 0x00, 0x81, 0x0C, 0xF4, 0x01, 0x80, 0x0C},
       {0x13, 0x12, 0x02, 0x00, 0x01, 0x00}},
      {{0x12, 0x13, 0x08, 0x00, 0x06, 0x00, 0x80, 0x0C, 0xF5, 0x01, 0x80, 0x0C},
       {0x13, 0x13, 0x02, 0x00, 0x01, 0x00}},
      {{0x12, 0x14, 0x08, 0x00, 0x06, 0x00, 0x80, 0x0C, 0xF4, 0x01, 0x09, 0x00},
       {0x13, 0x14, 0x02, 0x00, 0x01, 0x00}},
      {{0x12, 0x15, 0x08, 0x00, 0x08, 0x00, 0x07, 0x00, 0x00, 0x00, 0x80, 0x0C},
       {0x13, 0x15, 0x02, 0x00, 0x01, 0x00}},
      {{0x14, 0x16, 0x00, 0x00}, {0x01, 0x16, 0x02, 0x00, 0x00, 0x00}},
  };
  for (auto &c : cases) {
    ASSERT_TRUE(SendLeSig(c.cmd));
    EXPECT_EQ(c.answer, NextLeSig()) << Hex(c.cmd);
  }
  auto upd = daemon_.sim()->WaitCommand(0x2013, 2s);
  ASSERT_TRUE(upd);
  EXPECT_EQ((Bytes{0x40, 0x00, 0x06, 0x00, 0x80, 0x0C, 0xF4, 0x01, 0x80, 0x0C, 0, 0, 0, 0}),
            upd->params());
  EXPECT_FALSE(daemon_.sim()->WaitCommand(0x2013, 300ms)); /* only the accepted one */

  ASSERT_TRUE(SendLeSig({0x12, 0x17, 0x08, 0x00, 0x06, 0x00}));
  EXPECT_TRUE(NextLeSig(300ms).empty());
}

// As slave: the request is not ours to judge.
TEST_F(L2capLeE2e, SlaveRejectsParameterRequests) {
  Connect(0x01);
  ASSERT_TRUE(SendLeSig({0x12, 0x21, 0x08, 0x00, 0x06, 0x00, 0x80, 0x0C, 0xF4, 0x01, 0x80, 0x0C}));
  EXPECT_EQ((Bytes{0x01, 0x21, 0x02, 0x00, 0x00, 0x00}), NextLeSig());
}

}  // namespace
