/* Every server module at once: one client enables each profile on the control socket (the audio
 * source with cover art and the audio sink, the audio gateway and the hands-free unit, serial
 * data, PAN in every role, both file transfer roles, both phonebook roles, both object push
 * roles, the message client and its notification server, both SIM access roles, the health
 * module with three applications, FM, LE with a GATT client and a GATT server, the mesh, and
 * one of the HID roles, which share their PSMs), checks that every enable and registration
 * succeeded and that a peer finds every service record, then disables them all and checks the
 * buffer pools back at their counts before the first enable. A second round, with the other
 * HID role, shows that the tables the first one used were given back. Uses the fixed port: run
 * in a private network namespace. */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "control_client.h"
#include "ctrl_sim_fm.h"
#include "daemon_fixture.h"
#include "hl_client.h"
#include "l2cap_peer.h"
#include "sdp_peer.h"
#include "sdp_server.h"

using namespace std::chrono_literals;
using namespace zivo::test;
namespace s = zivo::sdp;

namespace {

CtlBytes Named(size_t size, size_t at, const std::string &name) {
  CtlBytes p(size, 0);
  std::memcpy(&p[at], name.data(), name.size());
  return p;
}
void Put16(CtlBytes &p, size_t at, uint16_t v) {
  p[at] = uint8_t(v);
  p[at + 1] = uint8_t(v >> 8);
}
void Put32(CtlBytes &p, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++)
    p[at + size_t(i)] = uint8_t(v >> (8 * i));
}

/* ---- the requests of each module, as its own end-to-end test sends them ---- */

CtlBytes AvEnable() { /* features: target and cover art */
  CtlBytes p(26, 0);
  Put16(p, 2, 0x4001);
  return p;
}
CtlBytes AvRegister() {
  CtlBytes p = Named(130, 2, "src");
  p[0] = 0x40;
  return p;
}
CtlBytes AvkEnable() {
  return {0, 0, 0x05, 0x00, 0x0B, 0x00};
}
CtlBytes AvkRegister() {
  CtlBytes p = Named(140, 0, "zivo sink");
  p[129] = 1; /* SBC */
  return p;
}
CtlBytes AgRegister() {
  CtlBytes p = Named(312, 8, "Voice gateway");
  std::strcpy(reinterpret_cast<char *>(&p[158]), "Handsfree gateway");
  p[0] = 0x60;
  return p;
}
CtlBytes HsRegister() {
  CtlBytes p = Named(316, 11, "Car kit headset");
  Put32(p, 0, 0x00600000); /* headset and hands-free unit */
  p[8] = 9;
  p[9] = 7;
  std::strcpy(reinterpret_cast<char *>(&p[161]), "Car kit");
  return p;
}
CtlBytes DgListen() {
  CtlBytes p = Named(60, 2, "Serial");
  p[0] = 1; /* serial port */
  return p;
}
CtlBytes PanRoles() {
  CtlBytes p(112, 0);
  p[0] = 1 | 2 | 4; /* PANU, GN, NAP */
  for (int i = 0; i < 3; i++)
    p[size_t(1 + 37 * i + 35)] = uint8_t(i + 1);
  return p;
}
CtlBytes FtsEnable(const std::string &root) {
  CtlBytes p = Named(520, 1, "OBEX File Transfer");
  std::memcpy(&p[151], root.data(), root.size());
  std::strcpy(reinterpret_cast<char *>(&p[407]), "zivo");
  return p;
}
CtlBytes PbsEnable(const std::string &root) {
  CtlBytes p = Named(516, 1, "Phonebook");
  std::memcpy(&p[151], root.data(), root.size());
  Put32(p, 508, 0x0C);
  p[512] = 0x03;
  return p;
}
CtlBytes OpsEnable() {
  CtlBytes p = Named(168, 3, "OBEX Object Push");
  p[2] = 0x41;
  return p;
}
CtlBytes OpcEnable() {
  CtlBytes p(24, 0);
  p[16] = 1;
  return p;
}
CtlBytes MnsStart() {
  CtlBytes p = Named(156, 0, "MAP MNS");
  p[152] = 0x7F;
  return p;
}
CtlBytes ScEnable() {
  CtlBytes p = Named(176, 1, "SIM Access");
  Put16(p, 156, 100);
  Put16(p, 158, 300);
  return p;
}
CtlBytes FmEnable() {
  CtlBytes p(24, 0);
  p[16] = 0x10;
  p[17] = 1;
  return p;
}
CtlBytes GattClientRegister() {
  CtlBytes p(32, 0);
  Put16(p, 0, 16);
  std::fill(p.begin() + 4, p.begin() + 20, 0x5A);
  return p;
}
CtlBytes GattServerRegister() {
  CtlBytes p(32, 0);
  Put16(p, 0, 2);
  Put16(p, 4, 0xABCD);
  return p;
}

/* One step: a request whose reply carries status 0 (at `status_at`), and an event it raises
 * with status 0 too (when given). */
struct Step {
  const char *what;
  uint16_t id;
  CtlBytes payload;
  uint16_t event = 0;
  size_t status_at = 0;
};

class AllModulesE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    Daemon::Options o;
    o.connectable = true;
    o.args = {"-b", "all.cap"};
    ASSERT_TRUE(d_.Start(o)) << d_.trace();
    fm_ = std::make_unique<FmReceiver>(*d_.sim());
    ASSERT_TRUE(c_.Connect(d_.socket_path()));
    root_ = d_.dir() + "/root";
    mkdir(root_.c_str(), 0700);
  }

  /* Every module but the HID roles, which share their PSMs: each round adds one of them. */
  std::vector<Step> EnableSteps() {
    const hl::DataType ecg{0x1004, 1024, 1024, "ECG"};
    std::vector<Step> steps = {
        /* The sink comes first: the audio source refuses a sink enabled after it. */
        {"audio sink", 700, AvkEnable()},
        {"audio sink registration", 702, AvkRegister(), 744},
        {"audio source", 600, AvEnable()},
        {"audio source registration", 602, AvRegister()},
        {"cover art", 615, CtlBytes(16, 0)},
        {"audio gateway", 1300, {}},
        {"audio gateway registration", 1302, AgRegister(), 0, 2}, /* {handle, status, ..} */
        {"hands-free unit", 1100, {}},
        {"hands-free unit registration", 1102, HsRegister(), 1137},
        {"serial data", 1200, {0, 0, 0, 0}},
        {"serial data port", 1202, DgListen()},
        {"PAN", 2100, {}},
        {"PAN roles", 2102, PanRoles()},
        {"file transfer server", 500, FtsEnable(root_)},
        {"file transfer client", 550, CtlBytes(8, 0)},
        {"phonebook server", 800, PbsEnable(root_)},
        {"phonebook client", 850, CtlBytes(8, 0)},
        {"object push server", 900, OpsEnable()},
        {"object push client", 950, OpcEnable()},
        {"message client", 1950, CtlBytes(1, 0)},
        {"message notification server", 1952, MnsStart(), 1964},
        {"SIM access server", 2000, ScEnable(), 2004},
        {"SIM access client", 2050, {}, 2059},
        {"health", hl::kEnable, hl::EnableReq()},
        {"FM", 2150, FmEnable(), 2172},
        {"LE", 1700, CtlBytes(8, 0)},
        {"GATT client", 1708, GattClientRegister()},
        {"GATT server", 1725, GattServerRegister()},
        {"mesh", 2300, {0, 0}},
    };
    /* The health module's three applications, each with its endpoint. */
    for (uint8_t app = 0; app < 3; app++) {
      steps.push_back({"health endpoint", hl::kMdepCfg, hl::MdepCfgReq(0, hl::kSource, {ecg})});
      steps.push_back({"health application", hl::kRegister,
                       hl::RegisterReq(1, "Health " + std::to_string(app))});
    }
    return steps;
  }

  /* Disabling everything EnableSteps() enabled, with the registrations taken back first. */
  std::vector<Step> DisableSteps() {
    std::vector<Step> steps;
    for (const auto &[handle, what] : hl_apps_)
      steps.push_back({"health application gone", hl::kDeregister, hl::DeregisterReq(handle)});
    const std::vector<Step> modules = {
        {"health off", hl::kDisable, hl::DisableReq()},
        {"audio source off", 601, {}},
        {"audio sink off", 701, {}},
        {"audio gateway off", 1301, {}},
        {"hands-free unit off", 1101, {}},
        {"serial data off", 1201, {}},
        {"PAN off", 2101, {}},
        {"file transfer server off", 501, {}},
        {"file transfer client off", 551, {0, 0}},
        {"phonebook server off", 801, {}},
        {"phonebook client off", 851, {}},
        {"object push server off", 901, {}},
        {"object push client off", 951, {}},
        {"message client off", 1951, CtlBytes(4, 0)},
        {"SIM access server off", 2001, {}},
        {"SIM access client off", 2051, {}},
        {"FM off", 2171, {}},
        {"LE off", 1701, CtlBytes(4, 0)},
        {"mesh off", 2301, {0, 0, 0, 0}},
    };
    steps.insert(steps.end(), modules.begin(), modules.end());
    return steps;
  }

  /* Runs the steps in order; each must be answered with status 0 (and its event, when it has
   * one, with status 0 too). */
  void Run(const std::vector<Step> &steps) {
    for (const Step &st : steps) {
      SCOPED_TRACE(st.what);
      auto r = c_.Request(st.id, st.payload, 10s);
      ASSERT_TRUE(r) << "no answer: " << d_.trace();
      ASSERT_GE(r->payload.size(), st.status_at + 2);
      EXPECT_EQ(r->payload[st.status_at] | r->payload[st.status_at + 1] << 8, 0);
      if (st.id == hl::kRegister) {
        auto rsp = hl::ParseRegisterRsp(r->payload);
        ASSERT_TRUE(rsp);
        hl_apps_.push_back({rsp->app_handle, st.what});
      }
      if (st.event != 0) {
        auto e = c_.WaitEvent(st.event, 10s);
        ASSERT_TRUE(e) << "no event " << st.event;
        EXPECT_EQ(e->status(), 0);
      }
    }
  }

  /* A peer pages the daemon and finds as many records of each of these service classes as
   * given (the class in the record's class list: a record naming it elsewhere, as a profile
   * it belongs to, does not count). */
  void ExpectRecords(const std::map<uint16_t, size_t> &classes) {
    fm_.reset(); /* the peer takes the simulator's command hook meanwhile */
    {
      L2capPeer peer(*d_.sim());
      ASSERT_TRUE(peer.ConnectIncoming(10s));
      for (const auto &[uuid, count] : classes) {
        auto lists = SearchDaemon(peer, uuid, 10s);
        ASSERT_TRUE(lists) << std::hex << uuid;
        const Bytes uuid16 = {0x19, uint8_t(uuid >> 8), uint8_t(uuid)};
        size_t n = 0;
        for (const s::Element &rec : lists->children) {
          const s::Element *cls = s::FindAttr(rec, 0x0001);
          if (cls != nullptr && std::search(cls->value.begin(), cls->value.end(), uuid16.begin(),
                                            uuid16.end()) != cls->value.end())
            n++;
        }
        EXPECT_EQ(n, count) << std::hex << uuid;
      }
      ASSERT_TRUE(peer.DropLink());
      ASSERT_TRUE(d_.WaitTraceCount("btm_sec_disconnected", links_seen_ + 1, 10s));
      links_seen_++;
    }
    fm_ = std::make_unique<FmReceiver>(*d_.sim());
  }

  Daemon d_;
  std::unique_ptr<FmReceiver> fm_;
  ControlClient c_;
  std::string root_;
  std::vector<std::pair<uint8_t, std::string>> hl_apps_;
  size_t links_seen_ = 0;
};

/* The records every round finds: the audio source and sink, the remote control target twice
 * (the source's and the sink's) and its controller, both voice gateways and both voice units,
 * the serial port, the three PAN roles, file transfer, phonebook, object push, message
 * notification, SIM access and the three health applications. */
const std::map<uint16_t, size_t> kRecords = {
    {0x110A, 1}, {0x110B, 1}, {0x110C, 2}, {0x110E, 1}, {0x111F, 1}, {0x1112, 1},
    {0x111E, 1}, {0x1108, 1}, {0x1101, 1}, {0x1115, 1}, {0x1116, 1}, {0x1117, 1},
    {0x1106, 1}, {0x112F, 1}, {0x1105, 1}, {0x1133, 1}, {0x112D, 1}, {0x1401, 3}};

TEST_F(AllModulesE2e, EveryModuleAtOnceAndAgain) {
  PoolWatch pools(c_);
  ASSERT_EQ(pools.baseline().size(), 10u);

  /* First round with the HID host. The HID device is then refused: both roles use the HID
   * PSMs, and the host keeps them. */
  std::vector<Step> round = EnableSteps();
  round.push_back({"HID host", 400, {0}});
  Run(round);
  if (HasFatalFailure())
    return;
  auto hd = c_.Request(1800, {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 10s);
  ASSERT_TRUE(hd);
  EXPECT_NE(hd->status(), 0) << "the HID device took the host's PSMs";
  ExpectRecords(kRecords);
  std::vector<Step> off = DisableSteps();
  off.push_back({"HID host off", 401, {}});
  Run(off);
  std::vector<int> back = pools.WaitBack();
  EXPECT_EQ(pools.baseline(), back);

  /* Second round with the HID device: every table the first round used was given back. A new
   * client runs it: the object push modules keep their owner after a disable until it leaves. */
  c_.Close();
  ASSERT_TRUE(c_.Connect(d_.socket_path()));
  hl_apps_.clear();
  round = EnableSteps();
  round.push_back({"HID device", 1800, {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}});
  Run(round);
  if (HasFatalFailure())
    return;
  std::map<uint16_t, size_t> records = kRecords;
  records[0x1124] = 1;
  ExpectRecords(records);
  off = DisableSteps();
  off.push_back({"HID device off", 1801, {0, 0, 0, 0}});
  Run(off);
  back = pools.WaitBack();
  EXPECT_EQ(pools.baseline(), back);
}

}  // namespace
