/* Requests 1600 and 1601 through the daemon's control socket. The daemon's HID host knows no
 * device yet, so every HID interface is refused and port 1 stays free. */
#include "control_client.h"
#include "daemon_fixture.h"

#include <gtest/gtest.h>

using namespace zivo::test;

namespace {

constexpr uint16_t kAddIf = 1600, kRemoveIf = 1601;

CtlBytes AddIf(uint8_t type) {
  return {type, 0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C, 0x21, 0x22, 0x00};
}

TEST(NsaE2e, AddAndRemoveInterfaceAnswers) {
  Daemon daemon;
  ASSERT_TRUE(daemon.Start()) << daemon.trace();
  ControlClient c;
  ASSERT_TRUE(c.Connect(daemon.socket_path()));
  struct {
    uint8_t type;
    CtlBytes reply;
  } adds[] = {
      {2, {204, 0, 0xFF, 0}}, /* HCI interface: not implemented */
      {1, {200, 0, 0xFF, 0}}, /* no such type */
      {3, {200, 0, 0xFF, 0}}, /* a HID device the HID host does not know */
      {3, {200, 0, 0xFF, 0}}, /* port 1 was freed again: not 206 */
  };
  for (auto &a : adds) {
    SCOPED_TRACE(a.type);
    auto r = c.Request(kAddIf, AddIf(a.type));
    ASSERT_TRUE(r);
    EXPECT_EQ(0x8640, r->id);
    EXPECT_EQ(a.reply, r->payload);
  }
  auto r = c.Request(kRemoveIf, {2});
  ASSERT_TRUE(r);
  EXPECT_EQ(0x8641, r->id);
  EXPECT_EQ(205, r->status());
  r = c.Request(kRemoveIf, {1});
  ASSERT_TRUE(r);
  EXPECT_EQ(200, r->status());
}

}  // namespace
