// The server health module end to end: the real daemon against the controller simulator,
// whose peer serves a health record and speaks MCAP; checked on the control socket, on the
// data sockets and on what the peer receives. Uses the fixed port: run in a private network
// namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "control_client.h"
#include "daemon_fixture.h"
#include "hl_client.h"
#include "l2cap_peer.h"
#include "mcap_peer.h"
#include "sdp_peer.h"
#include "sdp_server.h"
#include "shell.h"

using namespace std::chrono_literals;
using namespace zivo::test;
namespace hl = zivo::test::hl;

namespace {

const hl::Addr kPeer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x01};
constexpr uint16_t kPeerCtrlPsm = 0x1005, kPeerDataPsm = 0x1007;
constexpr uint8_t kPeerSink = 2; /* the peer's sink endpoint */
constexpr uint16_t kPeerMps = 1000;
constexpr uint16_t kSetConfig = 101;

hl::Bytes Pattern(size_t n, uint8_t seed) {
  hl::Bytes b(n);
  for (size_t i = 0; i < n; i++)
    b[i] = uint8_t(i * 7 + seed);
  return b;
}

class HlE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    Daemon::Options o;
    o.args = {"-b", "hl.cap"};
    o.connectable = true;
    ASSERT_TRUE(daemon_.Start(o)) << daemon_.trace();
    ASSERT_TRUE(c_.Connect(daemon_.socket_path()));
    peer_ = std::make_unique<L2capPeer>(*daemon_.sim(), kPeer);
    peer_->SetOurMtu(4096);
    zivo::sdp::Hdp h;
    h.ctrl_psm = kPeerCtrlPsm;
    h.data_psm = kPeerDataPsm;
    h.classes = {0x1402};
    h.name = "Peer";
    h.mdeps = {{kPeerSink, 0x1004, 1, "ECG"}};
    sdp_ = std::make_unique<SdpServer>(
        *peer_, std::vector<zivo::sdp::Record>{zivo::sdp::HdpRecord(0x10001, h)});
    mcap_ = std::make_unique<McapPeer>(*peer_, kPeerCtrlPsm, kPeerDataPsm);
    /* The links the module opens ask for authentication and encryption: the controller
     * grants both at once. */
    uint8_t lo = uint8_t(peer_->handle() & 0xFF), hi = uint8_t(peer_->handle() >> 8);
    daemon_.sim()->SetFollowUp(0x0411, {{0x06, 0x03, 0x00, lo, hi}});
    daemon_.sim()->SetFollowUp(0x0413, {{0x08, 0x04, 0x00, lo, hi, 0x01}});
    daemon_.sim()->CompletePowerModes(peer_->handle());
  }

  static int Status(ControlClient &c, uint16_t id, const hl::Bytes &req) {
    auto r = c.Request(id, req, 10s);
    return r ? r->status() : -1;
  }

  /* Enabled, with one source endpoint for data type 0x1004 registered; its register reply. */
  hl::RegisterRsp EnableAndRegister(std::vector<std::pair<int, hl::MdlCfg>> saved = {}) {
    EXPECT_EQ(0, Status(c_, hl::kEnable, hl::EnableReq()));
    return Register(std::move(saved));
  }
  hl::RegisterRsp Register(std::vector<std::pair<int, hl::MdlCfg>> saved = {}) {
    EXPECT_EQ(
        0, Status(c_, hl::kMdepCfg, hl::MdepCfgReq(0, hl::kSource, {{0x1004, 1024, 1024, "ECG"}})));
    auto r = c_.Request(hl::kRegister,
                        hl::RegisterReq(1, "Health", "Desc", "Maker", 0, true, saved), 10s);
    EXPECT_TRUE(r);
    auto rsp = r ? hl::ParseRegisterRsp(r->payload) : std::nullopt;
    EXPECT_TRUE(rsp);
    EXPECT_EQ(0, rsp ? rsp->status : -1);
    return rsp.value_or(hl::RegisterRsp{});
  }

  /* A data channel opened by the daemon to the peer's sink, the peer accepting in enhanced
   * retransmission mode; the open event and the peer's channel. */
  struct Opened {
    hl::OpenEvt evt;
    uint16_t cid = 0;
    std::optional<hl::SaveMdlEvt> saved;
  };
  Opened Open(const hl::RegisterRsp &reg, bool first = true) {
    Opened o;
    EXPECT_EQ(0, Status(c_, hl::kOpen,
                        hl::OpenReq(reg.app_handle, kPeer, kPeerCtrlPsm, kPeerSink,
                                    uint8_t(reg.mdep_ids[0]), hl::kCfgReliable)));
    if (first) {
      EXPECT_TRUE(mcap_->WaitControl(20s));
    }
    auto create = mcap_->AcceptCreate(McapPeer::DataMode(3, kPeerMps), 10s);
    EXPECT_TRUE(create);
    auto cid = mcap_->WaitData(10s);
    EXPECT_TRUE(cid);
    o.cid = cid.value_or(0);
    auto save = c_.WaitEvent(hl::kSaveMdlEvt, 10s);
    if (save)
      o.saved = hl::ParseSaveMdl(save->payload);
    auto open = c_.WaitEvent(hl::kOpenEvt, 10s);
    EXPECT_TRUE(open);
    if (open) {
      auto e = hl::ParseOpen(open->payload);
      EXPECT_TRUE(e);
      o.evt = e.value_or(hl::OpenEvt{});
      if (create) {
        EXPECT_EQ(create->mdl_id.value_or(0), o.evt.mdl_id);
      }
    }
    return o;
  }

  std::optional<hl::SendCfmEvt> SendCfm() {
    auto m = c_.WaitEvent(hl::kSendDataCfmEvt, 10s);
    return m ? hl::ParseSendCfm(m->payload) : std::nullopt;
  }

  /* The capture decodes without a malformed packet, MCAP read on the peer's control PSM. */
  void CheckCapture() {
    if (Shell("which tshark | wc -l").find('1') == std::string::npos)
      GTEST_SKIP() << "tshark missing";
    std::this_thread::sleep_for(300ms);
    char rule[64];
    snprintf(rule, sizeof(rule), "btl2cap.psm==0x%04x,btmcap", kPeerCtrlPsm);
    /* tshark takes a start segment's whole SDU from that one frame: those frames are left
     * out, as the MCAP tests do. */
    EXPECT_EQ(
        "", TsharkMalformedLines(daemon_.dir() + "/hl.cap", "!(btl2cap.control_sar == 1)", {rule}));
  }

  Daemon daemon_;
  ControlClient c_;
  std::unique_ptr<L2capPeer> peer_;
  std::unique_ptr<SdpServer> sdp_;
  std::unique_ptr<McapPeer> mcap_;
};

// One owner at a time: refusals before enabling, to other clients and to malformed
// registrations; the owner's departure frees the module; Bluetooth off refuses the enable.
TEST_F(HlE2e, OwnershipAndRegistrationRefusals) {
  ControlClient b;
  ASSERT_TRUE(b.Connect(daemon_.socket_path()));
  auto r = b.Request(hl::kDisable, hl::DisableReq());
  ASSERT_TRUE(r);
  EXPECT_EQ(0x85DD, r->id);
  EXPECT_EQ(1400, r->status());
  EXPECT_EQ(1400, Status(c_, hl::kDisable, hl::DisableReq()));

  ASSERT_EQ(0, Status(c_, hl::kEnable, hl::EnableReq()));
  EXPECT_EQ(203, Status(c_, hl::kEnable, hl::EnableReq()));
  EXPECT_EQ(205, Status(b, hl::kEnable, hl::EnableReq()));
  EXPECT_EQ(205, Status(b, hl::kMdepCfg, hl::MdepCfgReq(0, hl::kSource, {{0x1004, 1, 1, ""}})));
  EXPECT_EQ(205, Status(b, hl::kSdpQuery, hl::SdpQueryReq(kPeer)));
  EXPECT_EQ(205, Status(b, hl::kDisable, hl::DisableReq()));
  auto reg = b.Request(hl::kRegister, hl::RegisterReq(1), 10s);
  ASSERT_TRUE(reg);
  EXPECT_EQ((hl::Bytes{205, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), reg->payload);
  EXPECT_EQ(1401, Status(c_, hl::kSdpQuery, hl::SdpQueryReq(kPeer)));

  /* Register replies of refused requests: {status, 0xFF}. */
  auto reg_status = [&](const hl::Bytes &req) {
    auto m = c_.Request(hl::kRegister, req, 10s);
    auto rsp = m ? hl::ParseRegisterRsp(m->payload) : std::nullopt;
    EXPECT_TRUE(rsp);
    EXPECT_EQ(0xFF, rsp ? rsp->app_handle : 0);
    return rsp ? int(rsp->status) : -1;
  };
  EXPECT_EQ(200, reg_status(hl::RegisterReq(0)));
  EXPECT_EQ(200, reg_status(hl::RegisterReq(6)));
  EXPECT_EQ(200, Status(c_, hl::kMdepCfg, hl::MdepCfgReq(5, hl::kSource, {{0x1004, 1, 1, ""}})));
  std::vector<hl::DataType> five(5, {0x1004, 1, 1, ""});
  EXPECT_EQ(200, Status(c_, hl::kMdepCfg, hl::MdepCfgReq(0, hl::kSource, five)));
  /* Five data endpoints: MCAP holds four beside the echo endpoint. */
  EXPECT_EQ(1411, reg_status(hl::RegisterReq(5)));

  for (int i = 0; i < 3; i++)
    Register();
  EXPECT_EQ(206, Status(c_, hl::kMdepCfg, hl::MdepCfgReq(0, hl::kSource, {{0x1004, 1, 1, ""}})));
  EXPECT_EQ(206, reg_status(hl::RegisterReq(1)));

  /* The owner leaves: the next client may enable. */
  c_.Close();
  int st = -1;
  for (int i = 0; i < 50 && st != 0; i++) {
    st = Status(b, hl::kEnable, hl::EnableReq());
    if (st != 0)
      std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(0, st);
  EXPECT_EQ(0, Status(b, hl::kDisable, hl::DisableReq()));
  ASSERT_EQ(0, Status(b, kSetConfig, hl::Bytes(928, 0))); /* Bluetooth off */
  ASSERT_TRUE(b.WaitEvent(1001, 10s));
  EXPECT_EQ(208, Status(b, hl::kEnable, hl::EnableReq()));
}

// An enable sent again before the first is answered is refused and never reaches the service:
// the first is answered 0, and the service can be disabled and enabled again.
TEST_F(HlE2e, RepeatedEnableWhileTheFirstIsOutstandingIsRefused) {
  ASSERT_TRUE(c_.Send(hl::kEnable, hl::EnableReq()));
  ASSERT_TRUE(c_.Send(hl::kEnable, hl::EnableReq()));
  std::vector<int> replies;
  for (int i = 0; i < 2; i++) {
    auto r = c_.WaitReply(hl::kEnable, 10s);
    ASSERT_TRUE(r) << daemon_.trace();
    replies.push_back(r->status());
  }
  std::sort(replies.begin(), replies.end());
  EXPECT_EQ((std::vector<int>{0, 203}), replies);
  EXPECT_EQ(0, Status(c_, hl::kDisable, hl::DisableReq())) << daemon_.trace();
  EXPECT_EQ(0, Status(c_, hl::kEnable, hl::EnableReq()));
  EXPECT_EQ(0, Status(c_, hl::kDisable, hl::DisableReq()));
}

// An owner leaves with its enable (or, once enabled, a registration) under way; another client
// enables at once, retrying while the module is being released: it gets its own enable reply
// and registration and never the departed owner's. Many rounds, so that the race shows on a
// loaded machine.
TEST_F(HlE2e, OwnerEnablingAfterAnOwnerLeftHearsOnlyItsOwnSession) {
  auto enable = [&](ControlClient &c) {
    std::optional<ControlMsg> r;
    for (int i = 0; i < 1000 && (!r || r->status() == 203 || r->status() == 205); i++)
      r = c.Request(hl::kEnable, hl::EnableReq(), 10s);
    return r;
  };
  for (int round = 0; round < 24; round++) {
    {
      ControlClient a;
      ASSERT_TRUE(a.Connect(daemon_.socket_path()));
      if (round % 2 == 0) {
        ASSERT_TRUE(a.Send(hl::kEnable, hl::EnableReq()));
      } else {
        auto r = enable(a);
        ASSERT_TRUE(r && r->status() == 0) << round;
        ASSERT_EQ(0, Status(a, hl::kMdepCfg,
                            hl::MdepCfgReq(0, hl::kSource, {{0x1004, 1024, 1024, "ECG"}})));
        ASSERT_TRUE(
            a.Send(hl::kRegister, hl::RegisterReq(1, "Health", "Desc", "Maker", 0, true, {})));
      }
    }
    auto r = enable(c_);
    ASSERT_TRUE(r && r->status() == 0) << round << daemon_.trace();
    hl::RegisterRsp reg = Register();
    EXPECT_NE(0xFF, reg.app_handle) << round;
    ASSERT_EQ(0, Status(c_, hl::kDisable, hl::DisableReq())) << round;
    for (auto &m : c_.pending())
      ADD_FAILURE() << "round " << round << ": message " << (m.id & 0x3FFF) << " not asked for";
    ASSERT_TRUE(c_.pending().empty());
  }
}

// An open to a new peer: the reply, the stored configuration, the open event; frames written
// on the data socket leave as APDUs (whole, a header byte by byte, two at once), a refused
// frame is flushed and the next goes intact, the peer's APDU reaches the socket unframed.
TEST_F(HlE2e, OpenCarriesFramesBothWays) {
  hl::RegisterRsp reg = EnableAndRegister();
  ASSERT_NE(0xFF, reg.app_handle);
  ASSERT_EQ(0, Status(c_, hl::kOpen,
                      hl::OpenReq(reg.app_handle, kPeer, kPeerCtrlPsm, kPeerSink,
                                  uint8_t(reg.mdep_ids[0]), hl::kCfgReliable)));
  /* A second open while the first runs. */
  EXPECT_EQ(1402, Status(c_, hl::kOpen,
                         hl::OpenReq(reg.app_handle, kPeer, kPeerCtrlPsm, kPeerSink,
                                     uint8_t(reg.mdep_ids[0]), hl::kCfgReliable)));
  ASSERT_TRUE(mcap_->WaitControl(20s));
  auto create = mcap_->AcceptCreate(McapPeer::DataMode(3, kPeerMps), 10s);
  ASSERT_TRUE(create);
  EXPECT_EQ(kPeerSink, create->mdep_id);
  auto cid = mcap_->WaitData(10s);
  ASSERT_TRUE(cid);
  auto save = c_.WaitEvent(hl::kSaveMdlEvt, 10s);
  ASSERT_TRUE(save);
  auto saved = hl::ParseSaveMdl(save->payload);
  ASSERT_TRUE(saved);
  EXPECT_EQ(reg.app_handle, saved->app_handle);
  EXPECT_EQ(create->mdl_id, saved->mdl_id());
  auto open_msg = c_.WaitEvent(hl::kOpenEvt, 10s);
  ASSERT_TRUE(open_msg);
  EXPECT_EQ(0x45E7, open_msg->id);
  auto open = hl::ParseOpen(open_msg->payload);
  ASSERT_TRUE(open);
  EXPECT_EQ(0, open->status);
  EXPECT_EQ(kPeer, open->addr);
  EXPECT_EQ(reg.app_handle, open->app_handle);
  EXPECT_EQ(reg.mdep_ids[0], open->local_mdep_id);
  EXPECT_EQ(0, open->channel_mode);
  EXPECT_EQ(31, open->uipc_channel);
  EXPECT_GT(open->mtu, 0);
  EXPECT_EQ(create->mdl_id, open->mdl_id);
  EXPECT_NE(0, open->data_handle);

  hl::HlSocket s;
  ASSERT_TRUE(s.Connect(hl::HlSocket::Path(daemon_.dir(), open->uipc_channel)));
  /* 10 00 and 16 bytes: one APDU of 16. */
  hl::Bytes sixteen = Pattern(16, 1);
  ASSERT_TRUE(s.SendFrame(sixteen));
  EXPECT_EQ(sixteen, peer_->WaitSdu(*cid));
  auto cfm = SendCfm();
  ASSERT_TRUE(cfm);
  EXPECT_EQ(0, cfm->status);
  EXPECT_EQ(open->data_handle, cfm->data_handle);
  EXPECT_EQ(31, cfm->uipc_channel);

  /* The header a byte at a time. */
  hl::Bytes mid = Pattern(300, 2);
  hl::Bytes f = hl::HlSocket::Frame(mid);
  ASSERT_TRUE(s.Send({f[0]}));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(s.Send({f[1]}));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(s.Send(hl::Bytes(f.begin() + 2, f.end())));
  EXPECT_EQ(mid, peer_->WaitSdu(*cid));
  ASSERT_TRUE(SendCfm());

  /* Two frames at once leave in order. */
  hl::Bytes a = Pattern(40, 3), b = Pattern(900, 4);
  hl::Bytes two = hl::HlSocket::Frame(a), fb = hl::HlSocket::Frame(b);
  two.insert(two.end(), fb.begin(), fb.end());
  ASSERT_TRUE(s.Send(two));
  EXPECT_EQ(a, peer_->WaitSdu(*cid));
  EXPECT_EQ(b, peer_->WaitSdu(*cid));
  ASSERT_TRUE(SendCfm());
  ASSERT_TRUE(SendCfm());

  /* A frame longer than the peer's MTU of 4096 (one byte over, or 0xFFFF bytes) is refused
   * and flushed, and nothing of it reaches the peer; the next goes intact. */
  for (size_t len : {size_t(4097), size_t(0xFFFF)}) {
    SCOPED_TRACE(len);
    hl::Bytes huge = hl::HlSocket::Frame(hl::Bytes(len, 0xAA));
    hl::Bytes after = Pattern(20, 5);
    hl::Bytes fa = hl::HlSocket::Frame(after);
    huge.insert(huge.end(), fa.begin(), fa.end());
    ASSERT_TRUE(s.Send(huge));
    cfm = SendCfm();
    ASSERT_TRUE(cfm);
    EXPECT_EQ(1404, cfm->status);
    EXPECT_EQ(after, peer_->WaitSdu(*cid));
    cfm = SendCfm();
    ASSERT_TRUE(cfm);
    EXPECT_EQ(0, cfm->status);
  }

  /* The peer's APDU arrives as its bytes alone. */
  hl::Bytes theirs = Pattern(1500, 6);
  ASSERT_TRUE(peer_->SendSdu(*cid, theirs));
  EXPECT_EQ(theirs, s.Receive(theirs.size()));
  EXPECT_TRUE(s.Quiet(200ms));

  /* The client closes its socket: nothing keeps the module busy, and a new client is served. */
  s.Close();
  std::this_thread::sleep_for(300ms);
  size_t reads = daemon_.CountTrace("UIPC_REQ_RX_READY");
  std::this_thread::sleep_for(500ms);
  EXPECT_LE(daemon_.CountTrace("UIPC_REQ_RX_READY"), reads + 1);
  ASSERT_TRUE(s.Connect(hl::HlSocket::Path(daemon_.dir(), open->uipc_channel)));
  ASSERT_TRUE(s.SendFrame(sixteen));
  EXPECT_EQ(sixteen, peer_->WaitSdu(*cid));
  CheckCapture();
}

// Refusals on the data path: an APDU before the client connects is refused to the health
// module; four channels fill the tables and a fifth open is refused before the peer hears
// of it; closing one of two channels keeps the control channel, closing the last ends it.
TEST_F(HlE2e, DataChannelLimitsAndClosing) {
  hl::RegisterRsp reg = EnableAndRegister();
  Opened first = Open(reg);
  ASSERT_EQ(31, first.evt.uipc_channel);
  size_t refused = daemon_.CountTrace(
      "bta_hl_ci_put_rx_data mdl_handle=" + std::to_string(first.evt.data_handle) + " status=1");
  ASSERT_TRUE(peer_->SendSdu(first.cid, Pattern(10, 1)));
  EXPECT_TRUE(daemon_.WaitTraceCount(
      "bta_hl_ci_put_rx_data mdl_handle=" + std::to_string(first.evt.data_handle) + " status=1",
      refused + 1));

  std::vector<Opened> more;
  for (int i = 0; i < 3; i++) {
    more.push_back(Open(reg, false));
    EXPECT_EQ(32 + i, more.back().evt.uipc_channel);
  }
  EXPECT_EQ(206, Status(c_, hl::kOpen,
                        hl::OpenReq(reg.app_handle, kPeer, kPeerCtrlPsm, kPeerSink,
                                    uint8_t(reg.mdep_ids[0]), hl::kCfgReliable)));
  EXPECT_TRUE(mcap_->Quiet(500ms));

  /* Close all but one: the control channel stays; the last takes it along. */
  hl::HlSocket s;
  ASSERT_TRUE(s.Connect(hl::HlSocket::Path(daemon_.dir(), 31)));
  for (auto *o : {&more[0], &more[1], &more[2]}) {
    EXPECT_EQ(0, Status(c_, hl::kClose, hl::CloseReq(o->evt.data_handle)));
    auto close = c_.WaitEvent(hl::kCloseEvt, 10s);
    ASSERT_TRUE(close);
    auto e = hl::ParseClose(close->payload);
    ASSERT_TRUE(e);
    EXPECT_EQ(o->evt.data_handle, e->data_handle);
    EXPECT_EQ(1, e->intentional);
    EXPECT_TRUE(peer_->WaitClosed(o->cid));
  }
  EXPECT_FALSE(peer_->WaitClosed(mcap_->ctrl_cid(), 500ms));
  EXPECT_EQ(0, Status(c_, hl::kClose, hl::CloseReq(first.evt.data_handle)));
  ASSERT_TRUE(c_.WaitEvent(hl::kCloseEvt, 10s));
  EXPECT_TRUE(s.WaitClosed(5s));
  EXPECT_TRUE(peer_->WaitClosed(first.cid));
  EXPECT_TRUE(peer_->WaitClosed(mcap_->ctrl_cid(), 10s));
}

// The peer's side: its create request reaches the client, whose acceptance opens the channel;
// its delete of a stored MDL frees the client's slot; its records are reported per endpoint.
// Then a stored configuration handed back with the registration reconnects the channel.
TEST_F(HlE2e, PeerCreatesDeletesAndIsQueried) {
  hl::RegisterRsp reg = EnableAndRegister();
  ASSERT_TRUE(peer_->ConnectIncoming(10s));
  auto lists = SearchDaemon(*peer_, 0x1400, 5000ms);
  ASSERT_TRUE(lists);
  ASSERT_EQ(1u, lists->children.size());
  const zivo::sdp::Element *proto = zivo::sdp::FindAttr(lists->children[0], 0x0004);
  ASSERT_TRUE(proto);
  uint16_t ctrl_psm = uint16_t(proto->children.at(0).children.at(1).UintValue());
  const zivo::sdp::Element *add = zivo::sdp::FindAttr(lists->children[0], 0x000D);
  ASSERT_TRUE(add);
  uint16_t data_psm = uint16_t(add->children.at(0).children.at(0).children.at(1).UintValue());

  ASSERT_TRUE(mcap_->Connect(ctrl_psm, 5s));
  ASSERT_TRUE(mcap_->Send(McapCreateReq(0x0021, uint8_t(reg.mdep_ids[0]), hl::kCfgReliable)));
  auto req_msg = c_.WaitEvent(hl::kOpenReqEvt, 10s);
  ASSERT_TRUE(req_msg);
  auto req = hl::ParseOpenReq(req_msg->payload);
  ASSERT_TRUE(req);
  EXPECT_EQ(kPeer, req->addr);
  EXPECT_EQ(0x0021, req->mdl_id);
  EXPECT_EQ(hl::kCfgReliable, req->channel_cfg);
  EXPECT_EQ(0, Status(c_, hl::kOpenRsp,
                      hl::OpenRspReq(req->app_handle, req->mcl_handle, kPeer, req->local_mdep_id,
                                     hl::kCfgReliable, req->mdl_id, 0)));
  auto rsp = mcap_->Next(10s);
  ASSERT_TRUE(rsp);
  EXPECT_EQ(kMcapCreateRsp, rsp->op);
  EXPECT_EQ(0, rsp->rsp_code);
  auto cid = mcap_->OpenData(data_psm, McapPeer::DataMode(3, kPeerMps), 10s);
  ASSERT_TRUE(cid);
  auto save = c_.WaitEvent(hl::kSaveMdlEvt, 10s);
  ASSERT_TRUE(save);
  auto saved = hl::ParseSaveMdl(save->payload);
  ASSERT_TRUE(saved);
  auto open_msg = c_.WaitEvent(hl::kOpenEvt, 10s);
  ASSERT_TRUE(open_msg);
  auto open = hl::ParseOpen(open_msg->payload);
  ASSERT_TRUE(open);
  EXPECT_EQ(0, open->status);
  EXPECT_EQ(0x0021, open->mdl_id);
  EXPECT_EQ(31, open->uipc_channel);

  /* The peer deletes the stored MDL: the slot is emptied, then the delete event. */
  const std::string cch_closed = "Event [BTA_HL_CCH_CLOSE_CMPL_EVT]";
  const size_t cch_closes = daemon_.CountTrace(cch_closed);
  auto del = mcap_->Request(McapReq(kMcapDeleteReq, 0x0021), 10s);
  ASSERT_TRUE(del);
  EXPECT_EQ(0, del->rsp_code);
  auto cleared = c_.WaitEvent(hl::kSaveMdlEvt, 10s);
  ASSERT_TRUE(cleared);
  auto empty = hl::ParseSaveMdl(cleared->payload);
  ASSERT_TRUE(empty);
  EXPECT_EQ(saved->mdl_index, empty->mdl_index);
  EXPECT_EQ(hl::MdlCfg{}, empty->cfg);
  auto deleted = c_.WaitEvent(hl::kDeleteMdlEvt, 10s);
  ASSERT_TRUE(deleted);
  auto d = hl::ParseDeleteMdl(deleted->payload);
  ASSERT_TRUE(d);
  EXPECT_EQ(0x0021, d->mdl_id);
  /* The deleted MDL's channel closes, and with it the control channel it was the last on. */
  ASSERT_TRUE(c_.WaitEvent(hl::kCloseEvt, 10s));
  EXPECT_TRUE(peer_->WaitClosed(*cid));
  EXPECT_TRUE(peer_->WaitClosed(mcap_->ctrl_cid(), 10s));
  /* A query made while the module still ends that control connection would find its record
   * gone when the search returns: wait until the module has let it go. */
  EXPECT_TRUE(daemon_.WaitTraceCount(cch_closed, cch_closes + 1, 10s));

  /* The peer's records: MDEP 1 a source of three data types, MDEP 2 a sink. */
  zivo::sdp::Hdp h;
  h.ctrl_psm = kPeerCtrlPsm;
  h.data_psm = kPeerDataPsm;
  h.name = "Multi";
  h.mdeps = {{1, 0x1004, 0, "Pulse"},
             {1, 0x1007, 0, "Pressure"},
             {1, 0x1008, 0, "Temp"},
             {2, 0x100F, 1, "Scale"}};
  sdp_->SetRecords({zivo::sdp::HdpRecord(0x10001, h)});
  EXPECT_EQ(0, Status(c_, hl::kSdpQuery, hl::SdpQueryReq(kPeer)));
  auto app_msg = c_.WaitEvent(hl::kSdpAppEvt, 15s);
  ASSERT_TRUE(app_msg);
  auto app = hl::ParseSdpApp(app_msg->payload);
  ASSERT_TRUE(app);
  EXPECT_EQ(0, app->status);
  EXPECT_EQ(1, app->num_records);
  EXPECT_EQ(2, app->num_mdeps);
  EXPECT_EQ(kPeerCtrlPsm, app->ctrl_psm);
  EXPECT_EQ("Multi", app->name);
  auto m0 = c_.WaitEvent(hl::kSdpMdepEvt, 5s);
  auto m1 = c_.WaitEvent(hl::kSdpMdepEvt, 5s);
  ASSERT_TRUE(m0 && m1);
  auto e0 = hl::ParseSdpMdep(m0->payload), e1 = hl::ParseSdpMdep(m1->payload);
  ASSERT_TRUE(e0 && e1);
  EXPECT_EQ(1, e0->mdep_id);
  EXPECT_EQ(0, e0->role);
  ASSERT_EQ(3, e0->num_types);
  EXPECT_EQ(0x1007, e0->types[1].type);
  EXPECT_EQ("Pressure", e0->types[1].desc);
  EXPECT_EQ(2, e1->mdep_id);
  EXPECT_EQ(1, e1->role);
  EXPECT_EQ(1, e1->num_types);
}

// A stored configuration handed in with the registration: the client's reconnect (1507)
// reopens that data channel, reported as event 1513.
TEST_F(HlE2e, StoredConfigurationReconnects) {
  hl::RegisterRsp reg = EnableAndRegister();
  Opened o = Open(reg);
  ASSERT_TRUE(o.saved);
  EXPECT_EQ(0, Status(c_, hl::kClose, hl::CloseReq(o.evt.data_handle)));
  ASSERT_TRUE(c_.WaitEvent(hl::kCloseEvt, 10s));
  ASSERT_TRUE(peer_->WaitClosed(mcap_->ctrl_cid(), 10s));

  /* Deregistered, registered again with the configuration it kept. */
  EXPECT_EQ(0, Status(c_, hl::kDeregister, hl::DeregisterReq(reg.app_handle)));
  hl::RegisterRsp again = Register({{o.saved->mdl_index, o.saved->cfg}});
  peer_->SetMode(kPeerDataPsm, McapPeer::DataMode(3, kPeerMps));
  EXPECT_EQ(0, Status(c_, hl::kReconnect,
                      hl::ReconnectReq(again.app_handle, kPeer, kPeerCtrlPsm, o.evt.mdl_id)));
  ASSERT_TRUE(mcap_->WaitControl(20s));
  auto rc = mcap_->Next(10s);
  ASSERT_TRUE(rc);
  EXPECT_EQ(kMcapReconnectReq, rc->op);
  EXPECT_EQ(o.evt.mdl_id, rc->mdl_id);
  ASSERT_TRUE(mcap_->Send(McapRsp(kMcapReconnectRsp, 0, o.evt.mdl_id)));
  auto cid = mcap_->WaitData(10s);
  ASSERT_TRUE(cid);
  auto m = c_.WaitEvent(hl::kReconnectEvt, 10s);
  ASSERT_TRUE(m);
  EXPECT_EQ(0x45E9, m->id);
  auto e = hl::ParseOpen(m->payload);
  ASSERT_TRUE(e);
  EXPECT_EQ(0, e->status);
  EXPECT_EQ(o.evt.mdl_id, e->mdl_id);
  EXPECT_EQ(31, e->uipc_channel);
  hl::HlSocket s;
  ASSERT_TRUE(s.Connect(hl::HlSocket::Path(daemon_.dir(), e->uipc_channel)));
  hl::Bytes x = Pattern(64, 9);
  ASSERT_TRUE(s.SendFrame(x));
  EXPECT_EQ(x, peer_->WaitSdu(*cid));
}

}  // namespace
