/* The OBEX engine on the real lower layers: the stack (task service, serial driver, H4
 * transport, stack task, L2CAP, RFCOMM, the engine) runs in a child process against the
 * controller simulator with a listening OBEX server port on channel 5 and no security. The
 * simulator's L2CAP peer carries the RFCOMM DLC, which carries the OBEX peer's Connect and a
 * 20 KB Put in frames of 7, 990 and 1 bytes, then a packet whose length field is 4. The server
 * machine's entry is wrapped at link level (see CMakeLists): the child writes one line per
 * event it receives, which the test reads. tshark then reads the capture. Uses the fixed port:
 * run in a private network namespace. */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "gki/gki.h"
#include "l2cap_peer.h"
#include "obex_peer.h"
#include "rfcomm_peer.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/obx/obx_int.h"
#include "stack_child.h"

using namespace zivo::test;
using namespace std::chrono_literals;

namespace {

const std::array<uint8_t, 6> kPeer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x0B};
constexpr char kChildVar[] = "ZIVO_OBX_E2E_CAPTURE";
constexpr uint8_t kScn = 5;

/* ---- in the child's stack task ---- */

std::string g_machine_log;

void ServerCback(tOBX_HANDLE, tOBX_EVENT, tOBX_EVT_PARAM, BT_HDR *p_pkt) {
  if (p_pkt != nullptr)
    GKI_freebuf(p_pkt);
}

void Register(BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
  BTM_SetSecurityLevel(FALSE, "OBX", 7, BTM_SEC_NONE, 3, 3, kScn);
  tOBX_StartParams params{};
  params.scn = kScn;
  params.mtu = OBX_MAX_MTU;
  params.max_sessions = 1;
  params.p_cback = ServerCback;
  tOBX_HANDLE h = obx_sr_alloc_cb(&params);
  obx_cb.server[(h & 0xFF) - 1].p_cback = ServerCback;
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(h);
  BD_ADDR any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  obx_open_port(&p_scb->ll_cb.port, any, kScn);
  p_scb->state = OBX_SS_NOT_CONNECTED;
  BTM_SetConnectability(BTM_CONNECTABLE, 18, 2048);
  BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 18, 2048);
}

[[maybe_unused]] const bool g_child = [] {
  const char *capture = getenv(kChildVar);
  if (capture != nullptr) {
    g_machine_log = std::string(capture) + ".machine";
    RunStackChild(capture, Register);
  }
  return false;
}();

}  // namespace

/* The server machine's entry: one line per event (event, packet length, first byte), then the
 * machine itself. */
extern "C" void __real__Z13obx_ssm_eventP15tOBX_SR_SESS_CBhP6BT_HDR(tOBX_SR_SESS_CB *, UINT8,
                                                                    BT_HDR *);
extern "C" void __wrap__Z13obx_ssm_eventP15tOBX_SR_SESS_CBhP6BT_HDR(tOBX_SR_SESS_CB *p_scb,
                                                                    UINT8 event, BT_HDR *p_msg) {
  if (!g_machine_log.empty()) {
    FILE *f = fopen(g_machine_log.c_str(), "a");
    if (f != nullptr) {
      fprintf(f, "%d %d %d\n", event, p_msg ? p_msg->len : 0,
              p_msg ? ((UINT8 *)(p_msg + 1))[p_msg->offset] : 0);
      fclose(f);
    }
  }
  __real__Z13obx_ssm_eventP15tOBX_SR_SESS_CBhP6BT_HDR(p_scb, event, p_msg);
}

namespace {

struct MachineEvent {
  int event, len, first;
};

std::vector<MachineEvent> ReadMachineLog(const std::string &path) {
  std::vector<MachineEvent> events;
  std::ifstream in(path);
  MachineEvent e;
  while (in >> e.event >> e.len >> e.first)
    events.push_back(e);
  return events;
}

std::vector<MachineEvent> WaitMachineEvents(const std::string &path, size_t n,
                                            std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  std::vector<MachineEvent> events;
  while ((events = ReadMachineLog(path)).size() < n && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  return events;
}

TEST(ObxE2e, PacketsReachTheMachineOnceWhateverTheFramingAndABadLengthClosesTheChannel) {
  char tmpl[] = "/tmp/zivo_obx_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::string capture = dir + "/obx.cap";
  CtrlSim sim;
  ASSERT_TRUE(sim.Start()) << "port 54321 busy: run in a private network namespace";
  auto l2 = std::make_unique<L2capPeer>(sim, kPeer);
  pid_t child = SpawnStackChild(kChildVar, capture);
  ASSERT_GE(child, 0);
  ASSERT_TRUE(sim.WaitConnected(20s));
  ASSERT_TRUE(sim.WaitCommand(0x0C1A, 20s));  // connectable: the registration is in

  ASSERT_TRUE(l2->ConnectIncoming(10s));
  std::optional<uint16_t> cid;
  for (int i = 0; i < 50 && !cid; i++)
    cid = l2->Open(3, 200ms);
  ASSERT_TRUE(cid);
  rfcpeer::Dlc dlc([&](const rfcpeer::Bytes &b) { return l2->SendSdu(*cid, b); },
                   [&](std::chrono::milliseconds t) { return l2->WaitSdu(*cid, t); });
  ASSERT_TRUE(dlc.Open(kScn * 2, 1000));

  // A Connect and a 20 KB Put as the server's MTU allows, in frames of 7, 990 and 1 bytes. The
  // server gives no connection id (its machine is not built yet): the Puts carry none.
  obxpeer::Client client(8192);
  client.OnConnectRsp(obxpeer::ConnectRsp(obxpeer::kOk, OBX_MAX_MTU));
  obxpeer::Bytes body(20 * 1024);
  for (size_t i = 0; i < body.size(); i++)
    body[i] = static_cast<uint8_t>(i * 31);
  std::vector<obxpeer::Bytes> pkts{client.Connect()};
  for (const obxpeer::Bytes &p : client.PutObject("big.bin", body))
    pkts.push_back(p);
  ASSERT_EQ(pkts.size(), 4u);
  // Each packet starts a frame with its 3-byte prefix whole, so that tshark can put it
  // together from the frames as the engine does.
  for (const obxpeer::Bytes &p : pkts)
    ASSERT_TRUE(dlc.Send(p, {7, 990, 1}, 20s));

  std::string log = capture + ".machine";
  std::vector<MachineEvent> events = WaitMachineEvents(log, pkts.size(), 20s);
  ASSERT_EQ(events.size(), pkts.size());
  for (size_t i = 0; i < pkts.size(); i++) {
    EXPECT_EQ(events[i].event, i == 0 ? OBX_CONNECT_REQ_SEVT : OBX_PUT_REQ_SEVT) << i;
    EXPECT_EQ(events[i].len, static_cast<int>(pkts[i].size())) << i;
    EXPECT_EQ(events[i].first, pkts[i][0]) << i;
  }

  // A length field of 4: the link is dropped before any header is read.
  ASSERT_TRUE(dlc.Send({0x82, 0x00, 0x04, 0x48}, {4}));
  EXPECT_TRUE(dlc.WaitClosed(10s));
  // The machine learns it from the engine, and again from RFCOMM as the port closes.
  events = WaitMachineEvents(log, pkts.size() + 1, 10s);
  ASSERT_GT(events.size(), pkts.size());
  for (size_t i = pkts.size(); i < events.size(); i++) {
    EXPECT_EQ(events[i].event, OBX_PORT_CLOSE_SEVT);
    EXPECT_EQ(events[i].len, 0);
  }

  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  l2.reset();
  sim.Stop();
  bool have_tshark = !Shell("which tshark").empty();
  std::string ts, bad;
  const std::string rule = "btrfcomm.dlci==" + std::to_string(kScn * 2) + ",obex";
  if (have_tshark) {
    ts = Shell("tshark -r " + capture + " -d '" + rule + "' -Y obex 2>&1");
    bad = TsharkMalformedLines(capture, "!(obex.pkt_len == 4)", {rule});
  }
  std::filesystem::remove_all(dir);
  if (!have_tshark)
    GTEST_SKIP() << "tshark missing";
  EXPECT_NE(ts.find("Connect"), std::string::npos) << ts;
  size_t puts = 0;
  for (size_t pos = ts.find("Put"); pos != std::string::npos; pos = ts.find("Put", pos + 1))
    puts++;
  EXPECT_GE(puts, 3u) << ts;
  EXPECT_EQ(bad, "") << ts;
}

}  // namespace
