/* The 3D display end to end: a client's 3D mask in a set-configuration request, the vendor
 * commands, broadcast commands and EIR it gives at the simulated controller, the service record
 * and announcements a pair of glasses meets over L2CAP, and the client's event. Uses the fixed
 * port: run in a private network namespace. */
#include "control_client.h"
#include "daemon_fixture.h"
#include "l2cap_peer.h"
#include "sdp_peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using namespace zivo::test;
namespace s = zivo::sdp;

namespace {

constexpr uint16_t k3dGetConfig = 100, k3dSetConfig = 101, kAnnouncementEvt = 104;
constexpr uint16_t kVsc3dMode = 0xFCB7, kVsc3dTiming = 0xFCD6, kWriteEir = 0x0C52,
                   kSetReservedLtAddr = 0x0C74, kSetClb = 0x0441, kSetClbData = 0x0C76,
                   kStartSyncTrain = 0x0443, kDisconnect = 0x0406;
constexpr uint8_t kCompanyLo = 0x31, kCompanyHi = 0x01; /* the build's company identifier */

/* Offsets in the 928-byte configuration record. */
constexpr size_t kOffMaster = 267, kOffThreshold = 273, kOffQlmr = 298, kOffTxData = 502;

struct Timing {
  uint16_t lo, lc, ro, rc, delay;
  uint8_t dual_view;
};

/* A set-configuration request carrying only the 3D item. */
CtlBytes Config3d(uint16_t qlmr, std::array<uint8_t, 6> master = {}, uint8_t threshold = 0,
                  Timing t = {}) {
  CtlBytes b(928, 0);
  b[0] = 0x20; /* the 3D item */
  b[4] = 1;    /* enabled */
  std::copy(master.begin(), master.end(), b.begin() + kOffMaster);
  b[kOffThreshold] = threshold;
  b[kOffQlmr] = uint8_t(qlmr);
  b[kOffQlmr + 1] = uint8_t(qlmr >> 8);
  const uint16_t v[5] = {t.lo, t.lc, t.ro, t.rc, t.delay};
  for (int i = 0; i < 5; i++) {
    b[kOffTxData + 2 * i] = uint8_t(v[i]);
    b[kOffTxData + 2 * i + 1] = uint8_t(v[i] >> 8);
  }
  b[kOffTxData + 10] = t.dual_view;
  return b;
}

bool Contains(const Bytes &hay, const Bytes &needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

/* Waits for an EIR write holding every one of the elements. */
std::optional<Bytes> WaitEirWith(CtrlSim &sim, std::initializer_list<Bytes> elements) {
  std::optional<HciPacket> w;
  while ((w = sim.WaitCommand(kWriteEir, 5s))) {
    Bytes p = w->params();
    if (std::all_of(elements.begin(), elements.end(),
                    [&](const Bytes &e) { return Contains(p, e); }))
      return p;
  }
  return std::nullopt;
}

/* A shutter timing and its 11 bytes on the wire: offsets little-endian, then dual view. */
const Timing kTiming = {0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 1};
const Bytes kTimingWire = {0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07, 0x0A, 0x09, 0x01};

Bytes Cat(Bytes head, const Bytes &tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

const std::array<uint8_t, 6> kMaster = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const Bytes kMasterWire = {0x55, 0x44, 0x33, 0x22, 0x11, 0x00};

Bytes ModeCmd(uint8_t value, const Bytes &addr_wire) {
  return Cat({value}, addr_wire);
}

/* Legacy 3D (the default): each mode change waits for the controller's answer to its vendor
 * command (two of them through idle), the EIR carries the 3D status, the timing has its own
 * command, and a refused mode command fails the request without leaving the mode half set. */
TEST(Dm3dLegacyE2e, ModeChangesTimingAndRefusal) {
  Daemon d;
  ASSERT_TRUE(d.Start()) << d.trace();
  CtrlSim &sim = *d.sim();
  ControlClient a;
  ASSERT_TRUE(a.Connect(d.socket_path()));
  /* At start the controller is told idle. */
  auto init = sim.WaitCommand(kVsc3dMode, 10s);
  ASSERT_TRUE(init);
  EXPECT_EQ(init->params(), Bytes(7, 0));

  /* Master, remote association, 3D capable. */
  sim.SetSilent(kVsc3dMode);
  ASSERT_TRUE(a.Send(k3dSetConfig, Config3d(0x025, kMaster, 0x3C)));
  auto master = sim.WaitCommand(kVsc3dMode, 10s);
  ASSERT_TRUE(master);
  EXPECT_EQ(master->params(), ModeCmd(0x03, kMasterWire));
  EXPECT_FALSE(a.WaitReply(k3dSetConfig, 300ms));
  ASSERT_TRUE(sim.SendCommandComplete(kVsc3dMode, {0x00}));
  auto r = a.WaitReply(k3dSetConfig, 10s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 0);
  EXPECT_TRUE(WaitEirWith(sim, {{0x06, 0xFF, kCompanyLo, kCompanyHi, 0x00, 0x0D, 0x3C}}));
  auto g = a.Request(k3dGetConfig);
  ASSERT_TRUE(g);
  const uint8_t *c = &g->payload[8];
  EXPECT_TRUE(std::equal(kMaster.begin(), kMaster.end(), c + kOffMaster));
  EXPECT_EQ(c[kOffThreshold], 0x3C);
  EXPECT_EQ(c[kOffQlmr] | c[kOffQlmr + 1] << 8, 0x025);

  /* Slave from master goes through idle; the reply waits for both answers. */
  ASSERT_TRUE(a.Send(k3dSetConfig, Config3d(0x022, kMaster, 0x3C)));
  for (uint8_t value : {0x00, 0x02}) {
    auto cmd = sim.WaitCommand(kVsc3dMode, 10s);
    ASSERT_TRUE(cmd);
    EXPECT_EQ(cmd->params(), ModeCmd(value, kMasterWire));
    EXPECT_FALSE(a.WaitReply(k3dSetConfig, 300ms));
    ASSERT_TRUE(sim.SendCommandComplete(kVsc3dMode, {0x00}));
  }
  r = a.WaitReply(k3dSetConfig, 10s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 0);
  sim.SetSilent(kVsc3dMode, false);

  /* The shutter timing: offsets little-endian, then dual view. */
  EXPECT_EQ(a.Request(k3dSetConfig, Config3d(0x080, {}, 0, kTiming), 10s)->status(), 0);
  auto timing = sim.WaitCommand(kVsc3dTiming, 5s);
  ASSERT_TRUE(timing);
  EXPECT_EQ(timing->params(), Cat({0x00}, kTimingWire));

  /* A refused mode command: the request fails, and the next one is not held up by it. */
  sim.SetStatus(kVsc3dMode, 0x0C, true);
  EXPECT_EQ(a.Request(k3dSetConfig, Config3d(0x021, kMaster), 10s)->status(), 209);
  EXPECT_EQ(a.Request(k3dSetConfig, Config3d(0x021, kMaster), 10s)->status(), 0);
  std::optional<HciPacket> last;
  while (auto cmd = sim.WaitCommand(kVsc3dMode, 1s))
    last = cmd;
  ASSERT_TRUE(last);
  EXPECT_EQ(last->params(), ModeCmd(0x03, kMasterWire));
}

/* Without broadcast support in the controller the 3D profile stays off: no reserved
 * transport address, and a 3D mask is refused. */
TEST(Dm3dsUnsupportedE2e, ControllerWithoutBroadcastRefusesTheMask) {
  Daemon d;
  Daemon::Options o;
  o.args = {"-3d", "3ds"};
  ASSERT_TRUE(d.Start(o)) << d.trace();
  ASSERT_TRUE(d.WaitTrace("BTA_3DS_ENABLE_EVT status:3"));
  ControlClient a;
  ASSERT_TRUE(a.Connect(d.socket_path()));
  EXPECT_EQ(a.Request(k3dSetConfig, Config3d(0x020), 10s)->status(), 200);
  EXPECT_EQ(d.sim()->CountCommands(kSetReservedLtAddr), 0u);
}

/* The 3D synchronisation profile on a controller with broadcast and train support. */
class Dm3dsE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_.SetExtendedFeatures(2, {0x05}); /* broadcast master, synchronization train */
    ASSERT_TRUE(sim_.Start());
    Daemon::Options o;
    o.start_sim = false;
    o.connectable = true;
    o.args = {"-3d", "3ds"};
    ASSERT_TRUE(d_.Start(o)) << d_.trace();
    ASSERT_TRUE(d_.WaitTrace("BTA_3DS_ENABLE_EVT status:0"));
    ASSERT_TRUE(a_.Connect(d_.socket_path()));
  }
  /* Client a makes the device the 3D master. */
  void StartMaster() {
    size_t clb = sim_.CountCommands(kSetClb);
    EXPECT_EQ(a_.Request(k3dSetConfig, Config3d(0x021, {}, 0x3C), 10s)->status(), 0);
    EXPECT_EQ(sim_.CountCommands(kSetClb), clb + 1);
  }
  CtrlSim sim_;
  Daemon d_;
  ControlClient a_;
};

/* Enable reserves LT_ADDR 1 and registers the record; master starts the broadcast and sets
 * the EIR; a timing-only mask sends only the broadcast data; the 3D client leaving stops the
 * broadcast, and the next client can start it again. */
TEST_F(Dm3dsE2e, RecordBroadcastTimingAndClientLeaving) {
  auto lt = sim_.WaitCommand(kSetReservedLtAddr, 5s);
  ASSERT_TRUE(lt);
  EXPECT_EQ(lt->params(), Bytes{0x01});

  /* The "3D Display" record, as a peer's search finds it. */
  L2capPeer peer(sim_);
  ASSERT_TRUE(peer.ConnectIncoming());
  auto cid = peer.Open(0x0001);
  ASSERT_TRUE(cid);
  ASSERT_TRUE(
      peer.SendSdu(*cid, s::ServiceSearchAttrReq(1, s::Seq({s::Uuid16(0x1137)}), 0xFFFF,
                                                 s::Seq({s::AttrRange(0, 0xFFFF)}), s::NoCont())));
  auto sdu = peer.WaitSdu(*cid);
  ASSERT_TRUE(sdu);
  s::AttrRspPiece piece = s::ParseAttrRsp(s::ParsePdu(*sdu));
  ASSERT_TRUE(piece.ok);
  s::Element lists;
  ASSERT_TRUE(s::ParseWhole(piece.list, &lists));
  ASSERT_EQ(lists.children.size(), 1u);
  const s::Element &rec = lists.children[0];
  const s::Element *classes = s::FindAttr(rec, 0x0001);
  ASSERT_TRUE(classes);
  EXPECT_EQ(classes->value, s::Uuid16(0x1137));
  const s::Element *profiles = s::FindAttr(rec, 0x0009);
  ASSERT_TRUE(profiles);
  EXPECT_EQ(profiles->value, s::Seq({s::Uuid16(0x1139), s::Uint16(0x0100)}));
  const s::Element *name = s::FindAttr(rec, 0x0100);
  ASSERT_TRUE(name);
  EXPECT_EQ(name->value, Bytes({'3', 'D', ' ', 'D', 'i', 's', 'p', 'l', 'a', 'y', 0}));

  /* Master: the broadcast, then the controller's mode with no address, then the reply. */
  StartMaster();
  auto clb = sim_.WaitCommand(kSetClb, 1s);
  ASSERT_TRUE(clb);
  Bytes clb_params = clb->params();
  ASSERT_GE(clb_params.size(), 3u);
  EXPECT_EQ(Bytes(clb_params.begin(), clb_params.begin() + 3), (Bytes{0x01, 0x01, 0x01}));
  auto mode = sim_.WaitCommand(kVsc3dMode, 1s);
  while (mode && mode->params() != ModeCmd(0x03, Bytes(6, 0)))
    mode = sim_.WaitCommand(kVsc3dMode, 1s);
  EXPECT_TRUE(mode);
  EXPECT_TRUE(WaitEirWith(
      sim_, {{0x06, 0xFF, kCompanyLo, kCompanyHi, 0x00, 0x01, 0x3C}, {0x03, 0x3D, 0x07, 0x3C}}));

  /* Only the timing: new broadcast data and nothing else. */
  size_t modes = sim_.CountCommands(kVsc3dMode), clbs = sim_.CountCommands(kSetClb),
         eirs = sim_.CountCommands(kWriteEir);
  EXPECT_EQ(a_.Request(k3dSetConfig, Config3d(0x100, {}, 0, kTiming), 10s)->status(), 0);
  auto data = sim_.WaitCommand(kSetClbData, 5s);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->params(), Cat({0x01, 0x03, 0x0B}, kTimingWire));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sim_.CountCommands(kVsc3dMode), modes);
  EXPECT_EQ(sim_.CountCommands(kSetClb), clbs);
  EXPECT_EQ(sim_.CountCommands(kWriteEir), eirs);

  /* 3D_Test marks the 3D element; the same mask again sends nothing; without 3D_Cap the
   * manufacturer data loses its bit and the element goes. */
  EXPECT_EQ(a_.Request(k3dSetConfig, Config3d(0x061, {}, 0x3C), 10s)->status(), 0);
  EXPECT_TRUE(WaitEirWith(sim_, {{0x03, 0x3D, 0x87, 0x3C}}));
  modes = sim_.CountCommands(kVsc3dMode);
  eirs = sim_.CountCommands(kWriteEir);
  EXPECT_EQ(a_.Request(k3dSetConfig, Config3d(0x061, {}, 0x3C), 10s)->status(), 0);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sim_.CountCommands(kVsc3dMode), modes);
  EXPECT_EQ(sim_.CountCommands(kSetClb), clbs);
  EXPECT_EQ(sim_.CountCommands(kWriteEir), eirs);
  EXPECT_EQ(a_.Request(k3dSetConfig, Config3d(0x001, {}, 0x3C), 10s)->status(), 0);
  auto eir = WaitEirWith(sim_, {{0x06, 0xFF, kCompanyLo, kCompanyHi, 0x00, 0x00, 0x3C}});
  ASSERT_TRUE(eir);
  EXPECT_FALSE(Contains(*eir, {0x03, 0x3D}));

  /* A client that never set 3D leaving changes nothing; the 3D client leaving stops it. */
  ControlClient b;
  ASSERT_TRUE(b.Connect(d_.socket_path()));
  ASSERT_TRUE(d_.WaitTrace("zivo_sv_client_connection_hdlr: c=1 registered"));
  b.Close();
  ASSERT_TRUE(d_.WaitTrace("zivo_sv_dm_client_disconnected: c=1"));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sim_.CountCommands(kSetClb), clbs);
  a_.Close();
  auto stop = sim_.WaitCommand(kSetClb, 5s);
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->params().at(0), 0x00);
  EXPECT_EQ(sim_.CountCommands(kSetClb), clbs + 1);
  ASSERT_TRUE(d_.WaitTrace("[3DS]CurrentState:Master(1) NewState:Idle(0)"));
  ASSERT_TRUE(a_.Connect(d_.socket_path()));
  StartMaster();
}

/* The glasses' connection announcements arrive as connectionless data on PSM 0x21: the client
 * gets event 104, the train restarts, the link is closed, whatever the packet held; a
 * connection-oriented channel on that PSM is refused. */
TEST_F(Dm3dsE2e, AnnouncementsAndRefusedChannel) {
  StartMaster();
  L2capPeer peer(sim_);
  const auto &addr = peer.addr();
  struct Case {
    const char *name;
    Bytes payload;
    std::optional<CtlBytes> event; /* after the address */
  } cases[] = {
      {"flags, battery and 5 bytes",
       {0x00, 0x01, 0x55, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5},
       CtlBytes{0x01, 0x55, 0x05, 0x00, 0xA1, 0xA2}},
      {"no additional information", {0x00, 0x02, 0xFF}, CtlBytes{0x02, 0xFF, 0x00, 0x00, 0, 0}},
      {"too short", {0x00, 0x01}, std::nullopt},
      {"unknown opcode", {0x01, 0x01, 0x55}, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(peer.ConnectIncoming());
    size_t trains = sim_.CountCommands(kStartSyncTrain);
    Bytes ucd = {0x21, 0x00};
    ucd.insert(ucd.end(), c.payload.begin(), c.payload.end());
    ASSERT_TRUE(peer.SendPdu(0x0002, ucd));
    auto disc = sim_.WaitCommand(kDisconnect, 5s);
    ASSERT_TRUE(disc);
    EXPECT_EQ(disc->params().at(0) | disc->params().at(1) << 8, peer.handle());
    auto e = a_.WaitEvent(kAnnouncementEvt, c.event ? 5s : 300ms);
    if (c.event) {
      ASSERT_TRUE(e);
      CtlBytes want(addr.begin(), addr.end());
      want.insert(want.end(), c.event->begin(), c.event->end());
      EXPECT_EQ(e->payload, want);
      EXPECT_TRUE(sim_.WaitCommandCount(kStartSyncTrain, trains + 1, 5s));
    } else {
      EXPECT_FALSE(e);
    }
    ASSERT_TRUE(peer.DropLink(0x16));
  }

  ASSERT_TRUE(peer.ConnectIncoming());
  ASSERT_TRUE(peer.SendSig(kSigConnReq, 0x20, {0x21, 0x00, 0x41, 0x00}));
  /* A pending answer may come first. */
  auto rsp = peer.WaitSig(kSigConnRsp);
  while (rsp && rsp->u16(4) == 0x0001)
    rsp = peer.WaitSig(kSigConnRsp);
  ASSERT_TRUE(rsp);
  EXPECT_EQ(rsp->u16(2), 0x0041);
  EXPECT_EQ(rsp->u16(4), 0x0100);
}

/* Bluetooth off and on again: the 3D profile comes back with it. */
TEST_F(Dm3dsE2e, ComesBackAfterDisableAndEnable) {
  CtlBytes off(928, 0), on(928, 0);
  on[4] = 1;
  size_t enables = d_.CountTrace("BTA_3DS_ENABLE_EVT status:0");
  ASSERT_EQ(a_.Request(k3dSetConfig, off, 10s)->status(), 0);
  ASSERT_TRUE(a_.WaitEvent(1001, 10s));
  ASSERT_EQ(a_.Request(k3dSetConfig, on, 10s)->status(), 0);
  EXPECT_TRUE(d_.WaitTraceCount("BTA_3DS_ENABLE_EVT status:0", enables + 1, 10s)) << d_.trace();
  StartMaster();
}
}  // namespace
