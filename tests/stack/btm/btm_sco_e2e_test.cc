// Incoming voice links end to end: the real daemon on the controller simulator (127.0.0.1:54321,
// run in a private network namespace) rejects a request nobody listens for.
#include <gtest/gtest.h>

#include "ctrl_sim.h"
#include "daemon_fixture.h"

namespace {

using namespace std::chrono_literals;
using zivo::test::Bytes;
using zivo::test::CtrlSim;
using zivo::test::Daemon;

// Connection Request {address (wire order), class of device, link type}.
Bytes ConnRequest(uint8_t link_type) {
  return {0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x04, 0x04, 0x20, link_type};
}

void ExpectRejected(CtrlSim &sim, uint8_t link_type, uint16_t reject_opcode) {
  ASSERT_TRUE(sim.SendEvent(0x04, ConnRequest(link_type)));
  auto cmd = sim.WaitCommand(reject_opcode, 10s);
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->params(), (Bytes{0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x0D}));
}

TEST(ScoE2e, SynchronousRequestNobodyListensForIsRejected) {
  Daemon d;
  ASSERT_TRUE(d.Start()) << d.trace();
  ExpectRejected(*d.sim(), 0x02, 0x042A); /* Reject Synchronous Connection Request */
  EXPECT_TRUE(d.WaitTrace("btm_sco_conn_req: No one wants this SCO connection; rejecting it"));
}

TEST(ScoE2e, ControllerWithoutEscoRejectsWithRejectConnectionRequest) {
  CtrlSim sim;
  /* Page 0 features without EV3, EV4 and EV5. */
  sim.SetReturnParams(0x1003, {0x00, 0xFF, 0xFF, 0x8F, 0x7E, 0xD8, 0xFF, 0x5B, 0x87});
  ASSERT_TRUE(sim.Start());
  Daemon d;
  Daemon::Options o;
  o.start_sim = false;
  ASSERT_TRUE(d.Start(o)) << d.trace();
  ExpectRejected(sim, 0x00, 0x040A); /* Reject Connection Request */
  EXPECT_EQ(sim.CountCommands(0x042A), 0u);
}

}  // namespace
