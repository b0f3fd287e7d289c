/* The OBEX engine on the real lower layers: the stack (task service, serial driver, H4
 * transport, stack task, L2CAP, SDP, RFCOMM, the engine, GOEP) runs in a child process against
 * the controller simulator. The child registers a file-transfer-like server on channel 5 (its
 * target, its GOEP record, no security) whose profile answers every request: Puts are taken,
 * a Get is served 20 KB in parts. The simulator's L2CAP peer carries SDP and the RFCOMM DLC,
 * which carries the OBEX peer's packets. The server machine's entry is wrapped at link level
 * (see CMakeLists) and the profile's callback logs too: the child writes one line per event,
 * which the test reads. tshark then reads the capture. In its other role the child is an OBEX
 * client that connects over an L2CAP channel in enhanced retransmission mode to a server the
 * simulator's L2CAP peer scripts. Uses the fixed port: run in a private network namespace. */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "gki/gki.h"
#include "goep_fs_user.h"
#include "l2cap_peer.h"
#include "obex_peer.h"
#include "rfcomm_peer.h"
#include "sdp_peer.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/goep/goep_api.h"
#include "stack/obx/obx_int.h"
#include "stack/opp/opp_api.h"
#include "stack_child.h"

using namespace zivo::test;
using namespace std::chrono_literals;

namespace {

const std::array<uint8_t, 6> kPeer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x0B};
constexpr char kChildVar[] = "ZIVO_OBX_E2E_CAPTURE";
constexpr uint8_t kScn = 5;

const uint8_t kTarget[16] = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                             0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};
constexpr uint16_t kFtpClass = 0x1106;
/* A second server on its own channel answers the phonebook target. */
constexpr uint8_t kPbScn = 6;
const uint8_t kPbTarget[16] = {0x79, 0x61, 0x35, 0xF0, 0xF0, 0xC5, 0x11, 0xD8,
                               0x09, 0x66, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};
constexpr size_t kObjectSize = 20 * 1024;
constexpr UINT16 kGetPart = 8000;

/* The object the peer puts and gets back. */
obxpeer::Bytes Object() {
  obxpeer::Bytes body(kObjectSize);
  for (size_t i = 0; i < body.size(); i++)
    body[i] = static_cast<uint8_t>(i * 31);
  return body;
}

/* ---- in the child's stack task ---- */

std::string g_machine_log, g_profile_log;
size_t g_get_offset = 0;

void LogLine(const std::string &path, int a, int b) {
  FILE *f = fopen(path.c_str(), "a");
  if (f != nullptr) {
    fprintf(f, "%d %d\n", a, b);
    fclose(f);
  }
}

/* The next part of the object, the last one final. */
void SendGetPart(tOBX_HANDLE h) {
  static const obxpeer::Bytes object = Object();
  size_t n = std::min<size_t>(kGetPart, object.size() - g_get_offset);
  bool last = g_get_offset + n == object.size();
  BT_HDR *p = OBX_HdrInit(h, OBX_MAX_MTU + BT_HDR_SIZE);
  OBX_AddBodyHdr(p, const_cast<UINT8 *>(object.data()) + g_get_offset, (UINT16)n, last);
  g_get_offset += n;
  OBX_GetRsp(h, last ? OBX_RSP_OK : OBX_RSP_CONTINUE, p);
}

/* The profile: logs each event with its packet's length and answers it. */
void ServerCback(tOBX_HANDLE h, tOBX_EVENT event, tOBX_EVT_PARAM param, BT_HDR *p_pkt) {
  LogLine(g_profile_log, event, p_pkt ? p_pkt->len : -1);
  if (p_pkt != nullptr)
    GKI_freebuf(p_pkt);
  switch (event) {
    case OBX_CONNECT_REQ_EVT:
      OBX_ConnectRsp(h, OBX_RSP_OK, nullptr);
      break;
    case OBX_PUT_REQ_EVT:
      OBX_PutRsp(h, param.put.final ? OBX_RSP_OK : OBX_RSP_CONTINUE, nullptr);
      break;
    case OBX_GET_REQ_EVT:
      if (p_pkt != nullptr)
        g_get_offset = 0;
      SendGetPart(h);
      break;
    case OBX_DISCONNECT_REQ_EVT:
      OBX_DisconnectRsp(h, OBX_RSP_OK, nullptr);
      break;
    default:
      break;
  }
}

void Register(BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
  GOEP_SetSecurityLevel(FALSE, (char *)"OBX", 7, BTM_SEC_NONE, kScn);
  UINT32 record = 0;
  UINT16 cls = kFtpClass;
  GOEP_Register((char *)"OBEX File Transfer", &record, kScn, 1, &cls, kFtpClass, 0x0102);
  tOBX_TARGET target;
  target.len = sizeof(kTarget);
  memcpy(target.target, kTarget, sizeof(kTarget));
  tOBX_StartParams params{};
  params.p_target = &target;
  params.scn = kScn;
  params.mtu = OBX_MAX_MTU;
  params.max_sessions = 1;
  params.srm = TRUE;
  params.p_cback = ServerCback;
  tOBX_HANDLE h;
  OBX_StartServer(&params, &h);
  GOEP_SetSecurityLevel(FALSE, (char *)"OBX", 8, BTM_SEC_NONE, kPbScn);
  memcpy(target.target, kPbTarget, sizeof(kPbTarget));
  params.scn = kPbScn;
  OBX_StartServer(&params, &h);
  BTM_SetConnectability(BTM_CONNECTABLE, 18, 2048);
  BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 18, 2048);
}

/* ---- the client child: a client over L2CAP in enhanced retransmission mode ---- */

constexpr char kRoleVar[] = "ZIVO_OBX_E2E_ROLE";
constexpr UINT16 kClPsm = 0x1005;
std::string g_client_log;

/* The client's events: (event, the server's MTU for a Connect answer, else the code). */
void ClientCback(tOBX_HANDLE h, tOBX_EVENT event, UINT8 code, tOBX_EVT_PARAM param,
                 BT_HDR *p_pkt) {
  LogLine(g_client_log, event, event == OBX_CONNECT_RSP_EVT ? param.conn.mtu : code);
  if (p_pkt != nullptr)
    GKI_freebuf(p_pkt);
  if (event == OBX_CONNECT_RSP_EVT && code == OBX_RSP_OK)
    OBX_DisconnectReq(h, nullptr);
}

void StartClient(BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
  tOBX_HANDLE h = 0;
  UINT16 psm = kClPsm;
  if (OBX_AllocSession(nullptr, 0, &psm, ClientCback, &h) != OBX_SUCCESS)
    return;
  BTM_SetSecurityLevel(TRUE, "OBXC", 40, BTM_SEC_NONE, psm, 0, 0);
  BD_ADDR peer;
  memcpy(peer, kPeer.data(), BD_ADDR_LEN);
  BT_HDR *p = OBX_HdrInit(h, 100);
  OBX_AddTargetHdr(p, const_cast<UINT8 *>(kTarget), sizeof(kTarget));
  OBX_CreateSession(peer, OBX_MAX_MTU, FALSE, 0, h, p);
}

/* ---- the object push child: the stack's own object push server with a small user ---- */

/* "opp": every format (0x40 widens to all); "opp-vcard": vCard 2.1 only. */
std::string g_opp_log, g_opp_dir;
UINT8 g_opp_formats = 0;

void OppLog(const std::string &line) {
  FILE *f = fopen(g_opp_log.c_str(), "a");
  if (f != nullptr) {
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
  }
}

/* The user: logs each event; pushes land in the test's folder (those named "forbid..." are
 * refused, those named "slow..." are written slowly), a pull gets card/me.vcf there. */
void OppUser(tOPP_SRVR_HANDLE h, UINT8 event, tOPP_SRVR *p) {
  switch (event) {
    case OPP_SRVR_ENABLE_EVT:
      OppLog("enable " + std::to_string(p->enable.status) + " " + std::to_string(p->enable.scn) +
             " " + std::to_string(p->enable.num_handles) + " " +
             std::to_string(p->enable.handle[0]) + " " + std::to_string(p->enable.handle[1]) +
             " " + std::to_string(p->enable.handle[2]));
      OPP_SrvrRegisterSDP((UINT8 *)"OBEX Object Push", 16);
      break;
    case OPP_SRVR_SDP_EVT:
      OppLog("sdp " + std::to_string(p->sdp_handle != 0));
      BTM_SetConnectability(BTM_CONNECTABLE, 18, 2048);
      BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 18, 2048);
      break;
    case OPP_SRVR_ACCESS_EVT: {
      std::string name = p->access.p_name != nullptr ? p->access.p_name : "";
      std::string type = p->access.p_type != nullptr ? p->access.p_type : "";
      OppLog("access " + std::to_string(h) + " " + std::to_string(p->access.oper) + " " +
             std::to_string(p->access.format) + " " + name);
      if (p->access.oper == OPP_OPER_PULL) {
        OPP_SrvrAccessRsp(h, OPP_OPER_PULL, OPP_ACCESS_ALLOW,
                          (char *)(g_opp_dir + "/card/me.vcf").c_str());
      } else if (name.rfind("forbid", 0) == 0) {
        OPP_SrvrAccessRsp(h, OPP_OPER_PUSH, OPP_ACCESS_FORBID, nullptr);
      } else {
        goepfs::settings.write_delay_ms = name.rfind("slow", 0) == 0 ? 1500 : 0;
        OPP_SrvrAccessRsp(h, OPP_OPER_PUSH, OPP_ACCESS_ALLOW, (char *)(g_opp_dir + "/" + name).c_str());
      }
      break;
    }
    case OPP_SRVR_OBJECT_EVT:
      OppLog("object " + std::to_string(p->object.format) + " " + p->object.p_name);
      break;
    default:
      OppLog("event " + std::to_string(event));
      break;
  }
}

void StartOpp(BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
  tOPP_GOEP_CBACKS cbs = goepfs::OppCallbacks();
  OPP_SetFsCbacks(&cbs);
  tOPP_SRVR_ENABLE info{};
  info.p_cback = OppUser;
  info.formats = g_opp_formats;
  info.sec_mask = BTM_SEC_NONE;
  info.max_sessions = 5;
  info.app_id = 1;
  OPP_SrvrEnable(&info);
}

[[maybe_unused]] const bool g_child = [] {
  const char *capture = getenv(kChildVar);
  if (capture != nullptr) {
    g_machine_log = std::string(capture) + ".machine";
    g_profile_log = std::string(capture) + ".profile";
    g_client_log = std::string(capture) + ".client";
    const char *role = getenv(kRoleVar);
    std::string r = role != nullptr ? role : "";
    if (r == "opp" || r == "opp-vcard") {
      g_opp_log = std::string(capture) + ".opp";
      g_opp_dir = std::filesystem::path(capture).parent_path().string();
      g_opp_formats = r == "opp" ? OPP_VCARD21_MASK | OPP_ANY_MASK : OPP_VCARD21_MASK;
      RunStackChild(capture, StartOpp);
    }
    RunStackChild(capture, r == "client" ? StartClient : Register);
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

/* The request events (those of received packets) of the machine log. */
std::vector<MachineEvent> Requests(const std::vector<MachineEvent> &all) {
  std::vector<MachineEvent> r;
  for (const MachineEvent &e : all)
    if (e.event <= OBX_ABORT_REQ_SEVT || e.event == OBX_PORT_CLOSE_SEVT)
      r.push_back(e);
  return r;
}

std::vector<MachineEvent> WaitMachineEvents(const std::string &path, size_t n,
                                            std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  std::vector<MachineEvent> events;
  while ((events = Requests(ReadMachineLog(path))).size() < n &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  return events;
}

/* The profile's events: (event, packet length or -1). */
std::vector<std::pair<int, int>> ReadProfileLog(const std::string &path) {
  std::vector<std::pair<int, int>> events;
  std::ifstream in(path);
  int e, len;
  while (in >> e >> len)
    events.push_back({e, len});
  return events;
}

bool WaitProfileEvent(const std::string &path, int event, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (auto [e, len] : ReadProfileLog(path))
      if (e == event)
        return true;
    if (std::chrono::steady_clock::now() >= end)
      return false;
    std::this_thread::sleep_for(20ms);
  }
}

/* The simulator, the stack child and the peer's link, as every test here starts them. */
class ObxE2e : public ::testing::Test {
 protected:
  /* The child's role: empty for the file-transfer-like server. */
  virtual std::string Role() const { return ""; }
  void SetUp() override {
    char tmpl[] = "/tmp/zivo_obx_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    capture_ = dir_ + "/obx.cap";
    ASSERT_TRUE(sim_.Start()) << "port 54321 busy: run in a private network namespace";
    l2_ = std::make_unique<L2capPeer>(sim_, kPeer);
    if (!Role().empty())
      setenv(kRoleVar, Role().c_str(), 1);
    child_ = SpawnStackChild(kChildVar, capture_, dir_ + "/trace.txt");
    unsetenv(kRoleVar);
    ASSERT_GE(child_, 0);
    ASSERT_TRUE(sim_.WaitConnected(20s));
    ASSERT_TRUE(sim_.WaitCommand(0x0C1A, 20s));  // connectable: the registration is in
    ASSERT_TRUE(l2_->ConnectIncoming(10s));
  }
  void TearDown() override {
    if (HasFailure())  // the child's last trace lines tell where it stopped
      fprintf(stderr, "%s\n", Shell("tail -60 " + dir_ + "/trace.txt").c_str());
    dlc_.reset();
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    l2_.reset();
    sim_.Stop();
    std::filesystem::remove_all(dir_);
  }
  /* Opens the DLC of a server channel over a new L2CAP channel. */
  bool OpenDlc(uint8_t scn) {
    std::optional<uint16_t> cid = l2_->OpenOnceListening(3);
    if (!cid)
      return false;
    uint16_t c = *cid;
    dlc_ = std::make_unique<rfcpeer::Dlc>(
        [this, c](const rfcpeer::Bytes &b) { return l2_->SendSdu(c, b); },
        [this, c](std::chrono::milliseconds t) { return l2_->WaitSdu(c, t); });
    return dlc_->Open(scn * 2, 1000);
  }
  /* The next OBEX packet from the server. */
  std::optional<obxpeer::Bytes> Receive(std::chrono::milliseconds timeout = 10s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto p = asm_.Next())
        return p;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left <= 0ms)
        return std::nullopt;
      auto frame = dlc_->Receive(left);
      if (!frame)
        return std::nullopt;
      asm_.Feed(*frame);
    }
  }
  /* Runs tshark over the capture once the child is gone: its OBEX lines and flagged lines. */
  /* `rule`: a decode-as rule, or none. */
  bool Tshark(const std::string &rule, std::string *obex, std::string *bad,
              const std::string &filter = "") {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
    child_ = -1;
    if (Shell("which tshark").empty())
      return false;
    std::string d = rule.empty() ? "" : " -d '" + rule + "'";
    *obex = Shell("tshark -r " + capture_ + d + " -Y obex 2>&1");
    std::vector<std::string> rules;
    if (!rule.empty())
      rules.push_back(rule);
    *bad = TsharkMalformedLines(capture_, filter, rules);
    return true;
  }

  std::string dir_, capture_;
  CtrlSim sim_;
  std::unique_ptr<L2capPeer> l2_;
  std::unique_ptr<rfcpeer::Dlc> dlc_;
  obxpeer::Assembler asm_;
  pid_t child_ = -1;
};

TEST_F(ObxE2e, PacketsReachTheMachineOnceWhateverTheFramingAndABadLengthClosesTheChannel) {
  ASSERT_TRUE(OpenDlc(kScn));
  // A Connect and a 20 KB Put as the server's MTU allows, in frames of 7, 990 and 1 bytes, each
  // answered by the profile. Each packet starts a frame with its 3-byte prefix whole, so that
  // tshark can put it together from the frames as the engine does.
  obxpeer::Client client(8192);
  obxpeer::Bytes connect =
      client.Connect({obxpeer::HdrBytes(obxpeer::kTarget, obxpeer::Bytes(kTarget, kTarget + 16))});
  ASSERT_TRUE(dlc_->Send(connect, {7, 990, 1}, 20s));
  std::optional<obxpeer::Bytes> rsp = Receive();
  ASSERT_TRUE(rsp);
  client.OnConnectRsp(*rsp);
  ASSERT_TRUE(client.conn_id());
  std::vector<obxpeer::Bytes> pkts{connect};
  for (const obxpeer::Bytes &p : client.PutObject("big.bin", Object())) {
    pkts.push_back(p);
    ASSERT_TRUE(dlc_->Send(p, {7, 990, 1}, 20s));
    rsp = Receive();
    ASSERT_TRUE(rsp);
    EXPECT_EQ((*rsp)[0], pkts.size() == 4 ? obxpeer::kOk : obxpeer::kContinue);
  }
  ASSERT_EQ(pkts.size(), 4u);
  std::string log = capture_ + ".machine";
  std::vector<MachineEvent> events = WaitMachineEvents(log, pkts.size(), 20s);
  ASSERT_EQ(events.size(), pkts.size());
  for (size_t i = 0; i < pkts.size(); i++) {
    EXPECT_EQ(events[i].event, i == 0 ? OBX_CONNECT_REQ_SEVT : OBX_PUT_REQ_SEVT) << i;
    EXPECT_EQ(events[i].len, static_cast<int>(pkts[i].size())) << i;
    EXPECT_EQ(events[i].first, pkts[i][0]) << i;
  }

  // A length field of 4: the link is dropped before any header is read.
  ASSERT_TRUE(dlc_->Send({0x82, 0x00, 0x04, 0x48}, {4}));
  EXPECT_TRUE(dlc_->WaitClosed(10s));
  // The machine learns it once: from the engine, and not again from RFCOMM as the port closes
  // (a second close would show within the time given).
  events = WaitMachineEvents(log, pkts.size() + 1, 10s);
  ASSERT_EQ(events.size(), pkts.size() + 1);
  EXPECT_EQ(events.back().event, OBX_PORT_CLOSE_SEVT);
  EXPECT_EQ(events.back().len, 0);
  EXPECT_EQ(WaitMachineEvents(log, pkts.size() + 2, 2s).size(), pkts.size() + 1);

  std::string ts, bad;
  const std::string rule = "btrfcomm.dlci==" + std::to_string(kScn * 2) + ",obex";
  if (!Tshark(rule, &ts, &bad, "!(obex.pkt_len == 4)"))
    GTEST_SKIP() << "tshark missing";
  EXPECT_NE(ts.find("Connect"), std::string::npos) << ts;
  size_t puts = 0;
  for (size_t pos = ts.find("Put"); pos != std::string::npos; pos = ts.find("Put", pos + 1))
    puts++;
  EXPECT_GE(puts, 3u) << ts;
  EXPECT_EQ(bad, "") << ts;
}

TEST_F(ObxE2e, APeerFindsTheServerOverSdpPutsAndGetsAnObjectAndLeaves) {
  namespace s = zivo::sdp;
  // The server's channel from its record.
  std::optional<uint16_t> sdp = l2_->OpenOnceListening(1);
  ASSERT_TRUE(sdp);
  ASSERT_TRUE(
      l2_->SendSdu(*sdp, s::ServiceSearchAttrReq(1, s::Seq({s::Uuid16(kFtpClass)}), 0xFFFF,
                                                 s::Seq({s::AttrRange(0, 0xFFFF)}), s::NoCont())));
  std::optional<s::Bytes> answer = l2_->WaitSdu(*sdp, 10s);
  ASSERT_TRUE(answer);
  s::AttrRspPiece piece = s::ParseAttrRsp(s::ParsePdu(*answer));
  ASSERT_TRUE(piece.ok);
  EXPECT_TRUE(piece.cont.empty());
  s::Element lists;
  ASSERT_TRUE(s::ParseWhole(piece.list, &lists));
  ASSERT_EQ(lists.children.size(), 1u);
  const s::Element *proto = s::FindAttr(lists.children[0], 0x0004);
  ASSERT_NE(proto, nullptr);
  ASSERT_EQ(proto->children.size(), 3u);
  ASSERT_EQ(proto->children[1].children.size(), 2u);
  uint8_t scn = static_cast<uint8_t>(proto->children[1].children[1].UintValue());
  EXPECT_EQ(scn, kScn);
  EXPECT_EQ(proto->children[2].children[0].value, (s::Bytes{0x00, 0x08}));  // OBEX
  ASSERT_TRUE(OpenDlc(scn));

  // Connect: answered with the connection id and the server's target.
  obxpeer::Client client(8192);
  obxpeer::Bytes target(kTarget, kTarget + 16);
  ASSERT_TRUE(dlc_->Send(client.Connect({obxpeer::HdrBytes(obxpeer::kTarget, target)}), {1000}));
  std::optional<obxpeer::Bytes> rsp = Receive();
  ASSERT_TRUE(rsp);
  obxpeer::Bytes want = {0xA0, 0x00, 0x1F, 0x10, 0x00, 0x1F, 0xD9, 0xCB,
                         0x00, 0x00, 0x00, 0x02, 0x4A, 0x00, 0x13};
  want.insert(want.end(), target.begin(), target.end());
  EXPECT_EQ(*rsp, want);
  client.OnConnectRsp(*rsp);

  // A 20 KB Put in three packets.
  std::vector<obxpeer::Bytes> puts = client.PutObject("big.bin", Object());
  ASSERT_EQ(puts.size(), 3u);
  for (size_t i = 0; i < puts.size(); i++) {
    ASSERT_TRUE(dlc_->Send(puts[i], {1000}, 20s));
    rsp = Receive();
    ASSERT_TRUE(rsp);
    EXPECT_EQ((*rsp)[0], i + 1 == puts.size() ? obxpeer::kOk : obxpeer::kContinue) << i;
  }

  // A Get under single response mode: one request, the parts follow without asking.
  ASSERT_TRUE(
      dlc_->Send(client.Get(true, {obxpeer::HdrText(obxpeer::kName, "big.bin")}, true), {1000}));
  obxpeer::Bytes got;
  std::vector<uint8_t> codes;
  while (codes.empty() || codes.back() == obxpeer::kContinue) {
    rsp = Receive();
    ASSERT_TRUE(rsp) << codes.size();
    obxpeer::Parsed p = obxpeer::Parse(*rsp);
    ASSERT_TRUE(p.valid);
    codes.push_back(p.code);
    if (codes.size() == 1) {
      ASSERT_NE(p.Find(obxpeer::kSrm), nullptr);
      EXPECT_EQ(p.Find(obxpeer::kSrm)->number, 1u);
    }
    for (uint8_t id : {obxpeer::kBody, obxpeer::kEndOfBody})
      if (const obxpeer::Header *h = p.Find(id))
        got.insert(got.end(), h->value.begin(), h->value.end());
  }
  EXPECT_EQ(codes, (std::vector<uint8_t>{obxpeer::kContinue, obxpeer::kContinue, obxpeer::kOk}));
  EXPECT_EQ(got, Object());

  // Disconnect, then the peer closes the DLC: the profile learns the end.
  ASSERT_TRUE(dlc_->Send(client.Disconnect(), {1000}));
  rsp = Receive();
  ASSERT_TRUE(rsp);
  EXPECT_EQ((*rsp)[0], obxpeer::kOk);
  ASSERT_TRUE(dlc_->Close());
  std::string plog = capture_ + ".profile";
  EXPECT_TRUE(WaitProfileEvent(plog, OBX_CLOSE_IND_EVT, 10s));
  std::vector<int> seen;
  for (auto [e, len] : ReadProfileLog(plog))
    seen.push_back(e);
  EXPECT_EQ(seen, (std::vector<int>{OBX_CONNECT_REQ_EVT, OBX_PUT_REQ_EVT, OBX_PUT_REQ_EVT,
                                    OBX_PUT_REQ_EVT, OBX_GET_REQ_EVT, OBX_GET_REQ_EVT,
                                    OBX_GET_REQ_EVT, OBX_DISCONNECT_REQ_EVT, OBX_CLOSE_IND_EVT}));

  // tshark finds the channel in the SDP exchange and decodes the OBEX packets on it.
  std::string ts, bad;
  if (!Tshark("", &ts, &bad))
    GTEST_SKIP() << "tshark missing";
  EXPECT_NE(ts.find("Connect"), std::string::npos) << ts;
  EXPECT_NE(ts.find("Get"), std::string::npos) << ts;
  EXPECT_NE(ts.find("Disconnect"), std::string::npos) << ts;
  EXPECT_EQ(bad, "") << ts;
}

// The trace of the OBEX engine: the phonebook connection's application parameters are named
// from the connect response it remembered, and every packet shows the opcode or response code
// and the header ids that tshark reads, each direction in order.
TEST_F(ObxE2e, TraceNamesPhonebookTagsAndShowsPacketsAsTsharkReadsThem) {
  ASSERT_TRUE(OpenDlc(kPbScn));
  obxpeer::Client client(8192);
  obxpeer::Bytes target(kPbTarget, kPbTarget + 16);
  ASSERT_TRUE(dlc_->Send(client.Connect({obxpeer::HdrBytes(obxpeer::kTarget, target)}), {1000}));
  std::optional<obxpeer::Bytes> rsp = Receive();
  ASSERT_TRUE(rsp);
  ASSERT_EQ((*rsp)[0], obxpeer::kOk);
  client.OnConnectRsp(*rsp);
  ASSERT_TRUE(client.conn_id());
  std::string type = "x-bt/phonebook";
  ASSERT_TRUE(dlc_->Send(
      client.Get(true,
                 {obxpeer::HdrBytes(obxpeer::kType, obxpeer::Bytes(type.begin(), type.end() + 1)),
                  obxpeer::HdrTriplets(obxpeer::kAppParams, {{4, {0x00, 0x0A}}, {7, {0x01}}})},
                 true),
      {1000}));
  std::vector<uint8_t> codes;
  while (codes.empty() || codes.back() == obxpeer::kContinue) {
    rsp = Receive();
    ASSERT_TRUE(rsp) << codes.size();
    codes.push_back((*rsp)[0]);
  }
  ASSERT_TRUE(dlc_->Send(client.Disconnect(), {1000}));
  ASSERT_TRUE(Receive());

  std::string trace = Shell("cat " + dir_ + "/trace.txt");
  EXPECT_NE(trace.find("(1): Tag :   4 (0x04) (MaxListCount)"), std::string::npos) << trace;
  EXPECT_NE(trace.find("(2): Tag :   7 (0x07) (Format)"), std::string::npos) << trace;
  if (Shell("which tshark | wc -l").find('1') == std::string::npos)
    GTEST_SKIP() << "tshark missing";
  kill(child_, SIGKILL);
  waitpid(child_, nullptr, 0);
  child_ = -1;
  // The engine's packets as tshark reads them: [0] sent by the engine, [1] received.
  const std::string rule = "btrfcomm.dlci==" + std::to_string(kPbScn * 2) + ",obex";
  std::array<std::vector<std::vector<unsigned long>>, 2> from_ts, from_trace;
  for (const TsharkRow &row : TsharkFields(capture_, "obex", {"hci_h4.direction", "obex.opcode",
                                                              "obex.resp_code", "obex.header.id"},
                                           {rule})) {
    if (row[0].empty() || (row[1].empty() && row[2].empty()))
      continue;  // a frame that only carries part of a packet
    std::vector<unsigned long> t;
    t.push_back(std::stoul(!row[1].empty() ? row[1][0] : row[2][0], nullptr, 0));
    for (const std::string &id : row[3])
      t.push_back(std::stoul(id, nullptr, 0));
    from_ts[std::stoul(row[0][0], nullptr, 0) != 0].push_back(t);
  }
  // From the trace: the code line, then each header's id from its name and encoding lines.
  std::istringstream in(trace);
  std::regex code_re(R"(OBX (RECV|SEND) .* \((0x[0-9a-f]{2})\))");
  std::regex name_re(R"(Header name : (.*))"), enc_re(R"(Header encoding : (.*))");
  const std::vector<std::string> names = {
      "Count", "Name", "Type", "Length", "Time", "Description", "Target", "HTTP", "Body",
      "End of Body", "Who", "Connection ID", "App. Parameters", "Auth Challenge",
      "Auth Response", "Creator ID", "WAN UUID", "Obj Class", "Session Params", "Session SN",
      "Action ID", "Dest Name", "Permission", "SRM", "SRM Params"};
  const std::vector<std::string> encodings = {"UNICODE", "BYTE SEQ", "UINT8", "UINT32"};
  std::vector<unsigned long> *cur = nullptr;
  unsigned long number = 0;
  for (std::string line; std::getline(in, line);) {
    // The trace's colour codes end each line.
    line = line.substr(0, line.find('\x1b', 1));
    std::smatch m;
    if (std::regex_search(line, m, code_re)) {
      /* tshark's code fields leave out the final bit. */
      from_trace[m[1].str() == "RECV"].push_back({std::stoul(m[2].str(), nullptr, 0) & 0x7F});
      cur = &from_trace[m[1].str() == "RECV"].back();
    } else if (cur != nullptr && std::regex_search(line, m, name_re)) {
      auto it = std::find(names.begin(), names.end(), m[1].str());
      number = it == names.end() ? 0xFF : (unsigned long)(it - names.begin());
    } else if (cur != nullptr && std::regex_search(line, m, enc_re)) {
      auto it = std::find(encodings.begin(), encodings.end(), m[1].str());
      cur->push_back((it == encodings.end() ? 0 : (it - encodings.begin()) << 6) | number);
    }
  }
  for (int dir : {0, 1}) {
    EXPECT_GE(from_ts[dir].size(), 3u);
    EXPECT_EQ(from_ts[dir], from_trace[dir]) << "direction " << dir;
  }
}

/* The child's client opens an L2CAP channel in enhanced retransmission mode to the peer's
 * scripted server and connects; the peer answers with its MTU. */
class ObxE2eClient : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zivo_obxc_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    capture_ = dir_ + "/obx.cap";
    ASSERT_TRUE(sim_.Start()) << "port 54321 busy: run in a private network namespace";
    l2_ = std::make_unique<L2capPeer>(sim_, kPeer);
    L2capPeer::Mode ertm;
    ertm.mode = 3;
    ertm.mps = 1000;
    l2_->SetMode(kClPsm, ertm);
    l2_->Listen(kClPsm);
    setenv(kRoleVar, "client", 1);
    child_ = SpawnStackChild(kChildVar, capture_, dir_ + "/trace.txt");
    unsetenv(kRoleVar);
    ASSERT_GE(child_, 0);
  }
  void TearDown() override {
    if (HasFailure())
      fprintf(stderr, "%s\n", Shell("tail -60 " + dir_ + "/trace.txt").c_str());
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    l2_.reset();
    sim_.Stop();
    std::filesystem::remove_all(dir_);
  }
  std::string dir_, capture_;
  CtrlSim sim_;
  std::unique_ptr<L2capPeer> l2_;
  pid_t child_ = -1;
};

TEST_F(ObxE2eClient, AClientConnectsOverAnErtmChannelAndLearnsTheServersMtu) {
  std::optional<uint16_t> cid = l2_->WaitIncoming(kClPsm, 30s);
  ASSERT_TRUE(cid);
  std::optional<L2capPeer::Channel> ch = l2_->channel(*cid);
  ASSERT_TRUE(ch);
  EXPECT_EQ(ch->mode.mode, 3);
  EXPECT_EQ(ch->their_mtu, OBX_MAX_MTU);
  // The Connect arrives as one SDU once the channel is configured both ways.
  std::optional<obxpeer::Bytes> sdu = l2_->WaitSdu(*cid, 10s);
  ASSERT_TRUE(sdu);
  obxpeer::Bytes target(kTarget, kTarget + 16);
  EXPECT_EQ(*sdu, obxpeer::ConnectReq(OBX_MAX_MTU, {obxpeer::HdrBytes(obxpeer::kTarget, target)}));
  obxpeer::Server server(2000, 0x31);
  server.OnConnectReq(*sdu);
  ASSERT_TRUE(l2_->SendSdu(*cid, server.ConnectRsp(obxpeer::kOk, {obxpeer::HdrBytes(0x4A, target)})));
  // The client reports the Connect with the MTU it may send, then disconnects.
  sdu = l2_->WaitSdu(*cid, 10s);
  ASSERT_TRUE(sdu);
  EXPECT_EQ(*sdu, obxpeer::Request(obxpeer::kDisconnect, {obxpeer::Hdr4(obxpeer::kConnectionId, 0x31)}));
  ASSERT_TRUE(l2_->SendSdu(*cid, obxpeer::Response(obxpeer::kOk)));
  EXPECT_TRUE(l2_->WaitClosed(*cid, 10s));
  std::string log = capture_ + ".client";
  EXPECT_TRUE(WaitProfileEvent(log, OBX_CLOSE_IND_EVT, 10s));
  std::vector<std::pair<int, int>> events = ReadProfileLog(log);
  // The server offered 2000 but its channel takes the default 672: packets stay within that.
  EXPECT_EQ(events, (std::vector<std::pair<int, int>>{{OBX_CONNECT_RSP_EVT, 672},
                                                      {OBX_DISCONNECT_RSP_EVT, OBX_RSP_OK},
                                                      {OBX_CLOSE_IND_EVT, 0}}));
  // tshark decodes the frames and the OBEX packets in them, nothing flagged.
  kill(child_, SIGKILL);
  waitpid(child_, nullptr, 0);
  child_ = -1;
  if (Shell("which tshark").empty())
    GTEST_SKIP() << "tshark missing";
  std::string rule = "btl2cap.psm==" + std::to_string(kClPsm) + ",obex";
  std::string ts = Shell("tshark -r " + capture_ + " -d '" + rule + "' -Y obex 2>&1");
  EXPECT_NE(ts.find("Connect"), std::string::npos) << ts;
  EXPECT_NE(ts.find("Disconnect"), std::string::npos) << ts;
  EXPECT_EQ(TsharkMalformedLines(capture_, "", {rule}), "") << ts;
}

}  // namespace

/* ---- the stack's own object push server ---- */

namespace {

std::vector<std::string> ReadLines(const std::string &path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

/* The child enables the object push server with 5 sessions and a user (OppUser above). */
class OppE2e : public ObxE2e {
 protected:
  std::string Role() const override { return "opp"; }
  std::string Log() const { return capture_ + ".opp"; }
  /* Waits for a log line that starts with `prefix`. */
  std::optional<std::string> WaitLog(const std::string &prefix, std::chrono::milliseconds t = 10s) {
    auto end = std::chrono::steady_clock::now() + t;
    do {
      for (const std::string &l : ReadLines(Log()))
        if (l.rfind(prefix, 0) == 0)
          return l;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
  }
  /* The channel from the enable event: 3 sessions started, handles 1 to 3. */
  uint8_t Enabled() {
    std::optional<std::string> e = WaitLog("enable ");
    EXPECT_TRUE(e);
    if (!e)
      return 0;
    int status, scn, num, h0, h1, h2;
    EXPECT_EQ(sscanf(e->c_str(), "enable %d %d %d %d %d %d", &status, &scn, &num, &h0, &h1, &h2), 6);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(num, 3);
    EXPECT_EQ((std::vector<int>{h0, h1, h2}), (std::vector<int>{1, 2, 3}));
    return (uint8_t)scn;
  }
  void ConnectObex(uint8_t scn) {
    ASSERT_TRUE(OpenDlc(scn));
    ASSERT_TRUE(dlc_->Send(client_.Connect(), {1000}));
    std::optional<obxpeer::Bytes> rsp = Receive();
    ASSERT_TRUE(rsp);
    ASSERT_EQ((*rsp)[0], obxpeer::kOk);
    client_.OnConnectRsp(*rsp);
  }
  /* Sends a packet; the code of the next response (0 when none). */
  uint8_t Ask(const obxpeer::Bytes &pkt) {
    if (!dlc_->Send(pkt, {1000}))
      return 0;
    std::optional<obxpeer::Bytes> rsp = Receive();
    return rsp ? (*rsp)[0] : 0;
  }
  /* A whole object in one final Put. */
  uint8_t Push(const std::string &name, const std::string &text) {
    return Ask(client_.Put(true, {obxpeer::HdrText(obxpeer::kName, name),
                                  obxpeer::Hdr4(obxpeer::kLength, (uint32_t)text.size()),
                                  obxpeer::HdrBytes(obxpeer::kEndOfBody,
                                                    obxpeer::Bytes(text.begin(), text.end()))}));
  }
  obxpeer::Bytes TypeHdr(const std::string &type) {
    return obxpeer::HdrBytes(obxpeer::kType, obxpeer::Bytes(type.begin(), type.end() + 1));
  }
  std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  obxpeer::Client client_{8192};
};

TEST_F(OppE2e, RecordPushesPullsAndAnAbortThatMeetsAWrite) {
  uint8_t scn = Enabled();
  ASSERT_NE(scn, 0);
  ASSERT_TRUE(WaitLog("sdp 1"));

  // The record, as a peer's search finds it.
  namespace s = zivo::sdp;
  std::optional<uint16_t> sdp = l2_->OpenOnceListening(1);
  ASSERT_TRUE(sdp);
  ASSERT_TRUE(l2_->SendSdu(*sdp, s::ServiceSearchAttrReq(1, s::Seq({s::Uuid16(0x1105)}), 0xFFFF,
                                                         s::Seq({s::AttrRange(0, 0xFFFF)}),
                                                         s::NoCont())));
  std::optional<s::Bytes> answer = l2_->WaitSdu(*sdp, 10s);
  ASSERT_TRUE(answer);
  s::AttrRspPiece piece = s::ParseAttrRsp(s::ParsePdu(*answer));
  ASSERT_TRUE(piece.ok);
  s::Element lists;
  ASSERT_TRUE(s::ParseWhole(piece.list, &lists));
  ASSERT_EQ(lists.children.size(), 1u);
  const s::Element &rec = lists.children[0];
  auto value = [&](uint16_t id) {
    const s::Element *e = s::FindAttr(rec, id);
    return e == nullptr ? s::Bytes{} : e->value;
  };
  EXPECT_EQ(value(0x0001), (s::Bytes{0x19, 0x11, 0x05}));
  EXPECT_EQ(value(0x0009), (s::Bytes{0x35, 0x06, 0x19, 0x11, 0x05, 0x09, 0x01, 0x00}));
  EXPECT_EQ(value(0x0006), (s::Bytes{0x09, 0x65, 0x6E, 0x09, 0x00, 0x6A, 0x09, 0x01, 0x00}));
  EXPECT_EQ(value(0x0100), (s::Bytes{'O', 'B', 'E', 'X', ' ', 'O', 'b', 'j', 'e', 'c', 't', ' ',
                                     'P', 'u', 's', 'h'}));
  // Every format: the seven bytes of the supported formats list.
  EXPECT_EQ(value(0x0303), (s::Bytes{0x08, 0x01, 0x08, 0x02, 0x08, 0x03, 0x08, 0x04, 0x08, 0x05,
                                     0x08, 0x06, 0x08, 0xFF}));
  const s::Element *proto = s::FindAttr(rec, 0x0004);
  ASSERT_NE(proto, nullptr);
  ASSERT_EQ(proto->children.size(), 3u);
  EXPECT_EQ(proto->children[1].children[1].UintValue(), scn);

  ConnectObex(scn);
  // Any name is taken, as format 255.
  EXPECT_EQ(Push("photo.JPG", "jpeg bytes"), obxpeer::kOk);
  EXPECT_EQ(ReadFile(dir_ + "/photo.JPG"), "jpeg bytes");
  EXPECT_TRUE(WaitLog("object 255 " + dir_ + "/photo.JPG"));
  // Refused by the user: 0xC1 and no file.
  EXPECT_EQ(Push("forbid.vcf", "x"), obxpeer::kUnauthorized);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/forbid.vcf"));
  // Names that would choose where the file lands.
  for (const std::string name : {"../up.vcf", "a/b.vcf", "a\\b.vcf", ".."})
    EXPECT_EQ(Push(name, "x"), obxpeer::kBadRequest) << name;
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir_).parent_path() / "up.vcf"));

  // An Abort while the write of the first part is still under way: answered once the write
  // returns, and the part written goes.
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(dlc_->Send(
      client_.Put(false, {obxpeer::HdrText(obxpeer::kName, "slow.vcf"), obxpeer::Hdr4(obxpeer::kLength, 100),
                          obxpeer::HdrBytes(obxpeer::kBody, obxpeer::Bytes(50, 'a'))}),
      {1000}));
  ASSERT_TRUE(WaitLog("access 1 1 1 slow.vcf"));
  ASSERT_TRUE(dlc_->Send(client_.Abort(), {1000}));
  std::vector<uint8_t> codes;
  while (codes.empty() || codes.back() != obxpeer::kOk) {
    std::optional<obxpeer::Bytes> rsp = Receive(5s);
    ASSERT_TRUE(rsp) << codes.size();
    codes.push_back((*rsp)[0]);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/slow.vcf"));

  // The default card: pulled with the type in any case; its Name is the file's last component.
  std::filesystem::create_directory(dir_ + "/card");
  std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Lee;Ann\r\nEND:VCARD\r\n";
  std::ofstream(dir_ + "/card/me.vcf", std::ios::binary) << card;
  ASSERT_TRUE(dlc_->Send(client_.Get(true, {TypeHdr("TEXT/X-VCARD")}), {1000}));
  std::string got;
  for (int i = 0; i < 10; i++) {
    std::optional<obxpeer::Bytes> rsp = Receive();
    ASSERT_TRUE(rsp);
    obxpeer::Parsed p = obxpeer::Parse(*rsp);
    ASSERT_TRUE(p.valid);
    if (i == 0) {
      ASSERT_NE(p.Find(obxpeer::kName), nullptr);
      EXPECT_EQ(obxpeer::UnicodeOf(p.Find(obxpeer::kName)->value), std::u16string(u"me.vcf") + u'\0');
      ASSERT_NE(p.Find(obxpeer::kLength), nullptr);
      EXPECT_EQ(p.Find(obxpeer::kLength)->number, card.size());
    }
    for (uint8_t id : {obxpeer::kBody, obxpeer::kEndOfBody})
      if (const obxpeer::Header *h = p.Find(id))
        got.append(h->value.begin(), h->value.end());
    if (p.code == obxpeer::kOk)
      break;
    ASSERT_EQ(p.code, obxpeer::kContinue);
    ASSERT_TRUE(dlc_->Send(client_.Get(true, {}), {1000}));
  }
  EXPECT_EQ(got, card);
  // With a Name it is no pull of the default card.
  EXPECT_EQ(Ask(client_.Get(true, {TypeHdr("text/x-vcard"), obxpeer::HdrText(obxpeer::kName, "x.vcf")})),
            obxpeer::kForbidden);
  EXPECT_EQ(Ask(client_.Disconnect()), obxpeer::kOk);

  std::string ts, bad;
  const std::string rule = "btrfcomm.dlci==" + std::to_string(scn * 2) + ",obex";
  if (!Tshark(rule, &ts, &bad))
    GTEST_SKIP() << "tshark missing";
  EXPECT_NE(ts.find("Put"), std::string::npos) << ts;
  EXPECT_EQ(bad, "") << ts;
}

class OppVcardE2e : public OppE2e {
 protected:
  std::string Role() const override { return "opp-vcard"; }
};

TEST_F(OppVcardE2e, AnObjectOutsideTheFormatsIsRefused) {
  uint8_t scn = Enabled();
  ASSERT_NE(scn, 0);
  ConnectObex(scn);
  EXPECT_EQ(Push("photo.JPG", "jpeg bytes"), 0xCF);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/photo.JPG"));
  EXPECT_EQ(Push("me.VCF", "BEGIN:VCARD"), obxpeer::kOk);
  EXPECT_TRUE(WaitLog("object 1 " + dir_ + "/me.VCF"));
}

}  // namespace
