/* Two daemons on the independent controller emulator (a standard virtual controller per TCP
 * client on 127.0.0.1:54321; the controllers of one emulator see each other). A's client
 * discovers B and bonds with it, over BR/EDR and over LE; both clients are security agents that
 * can show a number and answer yes or no. Each daemon writes a btsnoop capture, read back at the
 * end, and tshark decodes the captures. Skipped when the emulator cannot run here. Uses the
 * fixed port: run in a private network namespace. */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "btsnoop_capture.h"
#include "control_client.h"
#include "daemon_fixture.h"
#include "emulator_pair.h"
#include "hl_client.h"
#include "shell.h"

using namespace std::chrono_literals;
using namespace zivo::test;

namespace {

constexpr uint16_t kSetConfig = 101, kDiscStart = 200, kDiscNewEvt = 203, kDiscCmplEvt = 204,
                   kBond = 301, kAddDev = 307, kAuthCmplEvt = 316, kAuthorizeReply = 306,
                   kAuthorizeEvt = 318;
constexpr uint8_t kLeService = 31;

Bytes Cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

/* A successful Encryption Change event that turned encryption on. */
bool HasEncryptionOn(const std::vector<CapturedPacket> &cap) {
  for (const auto &pk : cap) {
    const Bytes &p = pk.data;
    if (p.size() >= 7 && p[0] == 0x04 && p[1] == 0x08 && p[3] == 0x00 && p[6] != 0)
      return true;
  }
  return false;
}

/* An SMP PDU (fixed channel 6 of an unfragmented ACL packet) sent by the daemon that starts
 * with the given bytes. */
bool SentSmp(const std::vector<CapturedPacket> &cap, const Bytes &start) {
  for (const auto &pk : cap) {
    const Bytes &p = pk.data;
    if (pk.received || p.size() < 9 + start.size() || p[0] != 0x02 || p[7] != 0x06 || p[8] != 0)
      continue;
    if (std::equal(start.begin(), start.end(), p.begin() + 9))
      return true;
  }
  return false;
}

/* B advertises connectable: its last Set Advertising Parameters asked for connectable
 * undirected advertising, and advertising was enabled after it. */
bool AdvertisesConnectable(const std::vector<CapturedPacket> &cap) {
  bool connectable = false, enabled = false;
  for (const auto &pk : cap) {
    const Bytes &p = pk.data;
    if (pk.received || p.size() < 5 || p[0] != 0x01)
      continue;
    if (p[1] == 0x06 && p[2] == 0x20 && p.size() >= 9)
      connectable = p[8] == 0x00, enabled = false;
    else if (p[1] == 0x0A && p[2] == 0x20)
      enabled = p[4] == 0x01;
  }
  return connectable && enabled;
}

/* Request 101 (928 bytes): Bluetooth on, with the given mask, and the callers' items. */
Bytes Config(uint32_t mask, const std::function<void(Bytes &)> &items) {
  Bytes b(928, 0);
  for (int i = 0; i < 4; i++)
    b[i] = uint8_t(mask >> (8 * i));
  b[4] = 1;
  items(b);
  return b;
}

/* B's controller holds B's extended inquiry response with the complete local name "zivo-b":
 * what an inquiry that finds B reports of it. */
bool EirNamesB(const std::vector<CapturedPacket> &cap) {
  const Bytes name = {0x07, 0x09, 'z', 'i', 'v', 'o', '-', 'b'};
  for (const auto &pk : cap) {
    const Bytes &p = pk.data;
    if (!pk.received && p.size() > 5 + name.size() && p[0] == 0x01 && p[1] == 0x52 &&
        p[2] == 0x0C && std::search(p.begin() + 5, p.end(), name.begin(), name.end()) != p.end())
      return true;
  }
  return false;
}

/* B is visible under a name of its own; A's search finds it and reports that name. A search
 * that ends without B's name is made again, as a user would, until the limit: on a loaded
 * machine one search of 3.84 s can end before B answers. */
TEST_F(EmulatorPair, DiscoveryFindsThePeerWithItsName) {
  ASSERT_EQ(Status(cb_, kSetConfig, Config(0x4, [](Bytes &b) { memcpy(&b[13], "zivo-b", 6); })), 0);
  /* B is visible under the name once its controller answers inquiries with it. */
  ASSERT_TRUE(WaitCapture(dir_ + "/b.cap", EirNamesB)) << b_.trace();
  Bytes start(40, 0);
  start[0] = 3;  /* duration: 3 x 1.28 s */
  start[32] = 1; /* BR/EDR */
  std::optional<ControlMsg> found;
  int searches = 0;
  auto deadline = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < deadline &&
         !(found && std::string((const char *)&found->payload[9]) == "zivo-b")) {
    ASSERT_EQ(Status(ca_, kDiscStart, start), 0);
    searches++;
    /* This search's results until its completion (a search lasts 3.84 s and its names). */
    while (std::chrono::steady_clock::now() < deadline) {
      auto e = ca_.WaitEvent(kDiscNewEvt, 1s);
      if (e && e->payload.size() >= 9 + 249 &&
          Bytes(e->payload.begin(), e->payload.begin() + 6) == b_addr_) {
        found = e;
        if (std::string((const char *)&e->payload[9]) == "zivo-b")
          break;
      }
      if (!e && ca_.WaitEvent(kDiscCmplEvt, 0ms))
        break;
    }
  }
  ASSERT_TRUE(found) << searches << " searches\n" << a_.trace();
  EXPECT_EQ(found->payload.size(), 524u);
  EXPECT_EQ(std::string((const char *)&found->payload[9]), "zivo-b") << searches << " searches";
}

/* A bonds with B by address over BR/EDR: both are asked to compare the same number, both
 * accept, and both get the same new link key. */
TEST_F(EmulatorPair, BrEdrBondByAddressComparesNumbers) {
  Agents();
  ASSERT_EQ(Status(ca_, kBond, b_addr_), 0);
  CompareNumbers(false, true);
  if (HasFatalFailure())
    return;
  auto done_a = ca_.WaitEvent(kAuthCmplEvt, 30s);
  auto done_b = cb_.WaitEvent(kAuthCmplEvt, 30s);
  ASSERT_TRUE(done_a && done_b);
  EXPECT_EQ(done_a->payload[273], 1);
  EXPECT_EQ(done_b->payload[273], 1);
  EXPECT_EQ(done_a->payload[255], 1);
  EXPECT_EQ(Bytes(done_a->payload.begin() + 256, done_a->payload.begin() + 272),
            Bytes(done_b->payload.begin() + 256, done_b->payload.begin() + 272));
}

/* A bonds with B over LE (B advertises, A knows it as an LE device): Secure Connections with
 * numeric comparison. Accepted on both sides, both complete with success over an encrypted
 * link; refused by B, B sends Pairing Failed (numeric comparison failed) and A's bond fails.
 * tshark finds no malformed packet in either capture. */
class EmulatorLePairing : public EmulatorPair, public ::testing::WithParamInterface<bool> {};

TEST_P(EmulatorLePairing, SecureConnectionsNumericComparison) {
  const bool b_accepts = GetParam();
  Agents();
  /* LE discoverable and connectable. */
  ASSERT_EQ(Status(cb_, kSetConfig, Config(0x2000, [](Bytes &b) { b[521] = b[522] = 1; })), 0);
  ASSERT_TRUE(WaitCapture(dir_ + "/b.cap", AdvertisesConnectable));
  Bytes dev(416, 0);
  std::copy(b_addr_.begin(), b_addr_.end(), dev.begin());
  dev[292] = 0; /* public address */
  dev[293] = 2; /* LE only */
  ASSERT_EQ(Status(ca_, kAddDev, dev), 0);
  ASSERT_EQ(Status(ca_, kBond, b_addr_), 0);
  /* B's client grants the peer's LE pairing request (the LE service). */
  auto grant = cb_.WaitEvent(kAuthorizeEvt, 30s);
  ASSERT_TRUE(grant) << b_.trace();
  ASSERT_GE(grant->payload.size(), 256u);
  EXPECT_EQ(Bytes(grant->payload.begin(), grant->payload.begin() + 6), a_addr_);
  EXPECT_EQ(grant->payload[255], kLeService);
  ASSERT_EQ(Status(cb_, kAuthorizeReply, Cat(a_addr_, {kLeService, 0})), 0);
  CompareNumbers(true, b_accepts);
  if (HasFatalFailure())
    return;
  auto done_a = ca_.WaitEvent(kAuthCmplEvt, 30s);
  ASSERT_TRUE(done_a) << a_.trace();
  EXPECT_EQ(done_a->payload[273], b_accepts ? 1 : 0);
  EXPECT_EQ(Bytes(done_a->payload.begin(), done_a->payload.begin() + 6), b_addr_);
  if (b_accepts) {
    auto done_b = cb_.WaitEvent(kAuthCmplEvt, 30s);
    ASSERT_TRUE(done_b) << b_.trace();
    EXPECT_EQ(done_b->payload[273], 1);
  }
  ca_.Close();
  cb_.Close();
  a_.Stop();
  b_.Stop();
  auto cap_a = ReadCapture(dir_ + "/a.cap"), cap_b = ReadCapture(dir_ + "/b.cap");
  EXPECT_EQ(HasEncryptionOn(cap_a), b_accepts);
  EXPECT_EQ(HasEncryptionOn(cap_b), b_accepts);
  EXPECT_EQ(SentSmp(cap_b, {0x05, 0x0C}), !b_accepts);
  if (Shell("command -v tshark").empty())
    GTEST_SKIP() << "tshark missing";
  for (const char *cap : {"/a.cap", "/b.cap"}) {
    EXPECT_NE(Shell("tshark -r '" + dir_ + cap + "' -Y btsmp 2>&1 | wc -l"), "0\n") << cap;
    EXPECT_EQ(TsharkMalformedLines(dir_ + cap), "") << cap;
  }
}

INSTANTIATE_TEST_SUITE_P(BothAcceptOrBRefuses, EmulatorLePairing, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Accepted" : "Refused"; });

/* Health between the two daemons: A registers a source and B a sink endpoint for the same data
 * type; A finds B's record with a query, opens a data channel to B's sink, B's client accepts
 * it; a frame written on A's data socket comes out of B's as its bytes alone, and one from B
 * comes back to A. Both captures decode cleanly with MCAP on B's control PSM. */
TEST_F(EmulatorPair, HealthSourceOpensToSinkAndFramesCross) {
  namespace hl = zivo::test::hl;
  Agents();
  auto enable_register = [&](ControlClient &c, uint8_t role) {
    EXPECT_EQ(Status(c, hl::kEnable, hl::EnableReq()), 0);
    EXPECT_EQ(Status(c, hl::kMdepCfg, hl::MdepCfgReq(0, role, {{0x1007, 512, 512, "BP"}})), 0);
    auto r =
        c.Request(hl::kRegister, hl::RegisterReq(1, role == hl::kSource ? "Cuff" : "Monitor"), 10s);
    auto rsp = r ? hl::ParseRegisterRsp(r->payload) : std::nullopt;
    EXPECT_TRUE(rsp && rsp->status == 0);
    return rsp.value_or(hl::RegisterRsp{});
  };
  hl::RegisterRsp reg_a = enable_register(ca_, hl::kSource);
  hl::RegisterRsp reg_b = enable_register(cb_, hl::kSink);
  hl::Addr b_addr;
  std::copy(b_addr_.begin(), b_addr_.end(), b_addr.begin());

  ASSERT_EQ(Status(ca_, hl::kSdpQuery, hl::SdpQueryReq(b_addr)), 0);
  auto app_msg = ca_.WaitEvent(hl::kSdpAppEvt, 30s);
  ASSERT_TRUE(app_msg) << a_.trace();
  auto app = hl::ParseSdpApp(app_msg->payload);
  ASSERT_TRUE(app);
  ASSERT_EQ(app->status, 0);
  ASSERT_EQ(app->num_mdeps, 1);
  EXPECT_EQ(app->name, "Monitor");
  auto mdep_msg = ca_.WaitEvent(hl::kSdpMdepEvt, 5s);
  ASSERT_TRUE(mdep_msg);
  auto mdep = hl::ParseSdpMdep(mdep_msg->payload);
  ASSERT_TRUE(mdep);
  EXPECT_EQ(mdep->role, hl::kSink);
  EXPECT_EQ(mdep->mdep_id, reg_b.mdep_ids[0]);

  ASSERT_EQ(Status(ca_, hl::kOpen,
                   hl::OpenReq(reg_a.app_handle, b_addr, app->ctrl_psm, mdep->mdep_id,
                               uint8_t(reg_a.mdep_ids[0]), hl::kCfgReliable)),
            0);
  /* The channel asks for security: the agents compare numbers when the link is not yet
   * bonded. */
  if (auto cfm_a = ca_.WaitEvent(kCfmReqEvt, 15s)) {
    auto cfm_b = cb_.WaitEvent(kCfmReqEvt, 15s);
    ASSERT_TRUE(cfm_b);
    for (auto [c, cfm] : {std::pair{&ca_, &*cfm_a}, std::pair{&cb_, &*cfm_b}}) {
      Bytes ans(cfm->payload.begin(), cfm->payload.begin() + 6);
      ans.push_back(1);
      ans.push_back(cfm->payload[265]);
      EXPECT_EQ(Status(*c, kCfmReply, ans), 0);
    }
  }
  auto req_msg = cb_.WaitEvent(hl::kOpenReqEvt, 30s);
  ASSERT_TRUE(req_msg) << b_.trace();
  auto req = hl::ParseOpenReq(req_msg->payload);
  ASSERT_TRUE(req);
  EXPECT_EQ(Status(cb_, hl::kOpenRsp,
                   hl::OpenRspReq(req->app_handle, req->mcl_handle, req->addr, req->local_mdep_id,
                                  hl::kCfgReliable, req->mdl_id, 0)),
            0);
  auto open_a = ca_.WaitEvent(hl::kOpenEvt, 30s);
  auto open_b = cb_.WaitEvent(hl::kOpenEvt, 30s);
  ASSERT_TRUE(open_a && open_b) << a_.trace() << b_.trace();
  auto ea = hl::ParseOpen(open_a->payload), eb = hl::ParseOpen(open_b->payload);
  ASSERT_TRUE(ea && eb);
  ASSERT_EQ(ea->status, 0);
  ASSERT_EQ(eb->status, 0);
  EXPECT_EQ(ea->mdl_id, eb->mdl_id);

  hl::HlSocket sa, sb;
  ASSERT_TRUE(sa.Connect(hl::HlSocket::Path(a_.dir(), ea->uipc_channel)));
  ASSERT_TRUE(sb.Connect(hl::HlSocket::Path(b_.dir(), eb->uipc_channel)));
  /* A connect returns once the socket's backlog holds the client; an APDU that reaches a
   * daemon before its server thread has taken the client goes to nobody. Each daemon takes its
   * client before a frame is sent. */
  ASSERT_TRUE(a_.WaitTrace("UIPC_OPEN_EVT", 30s)) << a_.trace();
  ASSERT_TRUE(b_.WaitTrace("UIPC_OPEN_EVT", 30s)) << b_.trace();
  Bytes apdu(300);
  for (size_t i = 0; i < apdu.size(); i++)
    apdu[i] = uint8_t(i * 3 + 1);
  ASSERT_TRUE(sa.SendFrame(apdu));
  EXPECT_EQ(sb.Receive(apdu.size(), 10s), apdu);
  auto cfm = ca_.WaitEvent(hl::kSendDataCfmEvt, 10s);
  ASSERT_TRUE(cfm);
  EXPECT_EQ(cfm->status(), 0);
  Bytes back(apdu.rbegin(), apdu.rend());
  ASSERT_TRUE(sb.SendFrame(back));
  EXPECT_EQ(sa.Receive(back.size(), 10s), back);

  ca_.Close();
  cb_.Close();
  a_.Stop();
  b_.Stop();
  if (Shell("command -v tshark").empty())
    GTEST_SKIP() << "tshark missing";
  char rule[64];
  snprintf(rule, sizeof(rule), "btl2cap.psm==0x%04x,btmcap", app->ctrl_psm);
  for (const char *cap : {"/a.cap", "/b.cap"})
    EXPECT_EQ(TsharkMalformedLines(dir_ + cap, "!(btl2cap.control_sar == 1)", {rule}), "") << cap;
}

}  // namespace
