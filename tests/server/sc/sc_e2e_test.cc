// SIM access end to end: the real daemon against the controller simulator (in a private network
// namespace: it uses 127.0.0.1:54321) and control clients. As a SIM Access server (requests
// 2000-2003) it serves a simulated client the emulated SIM; as a client (2050-2058) it uses a
// simulated server found by service discovery, with APDU and ATR bytes on channel 46. Last, two
// paired daemons on the independent controller emulator, one the other's SIM Access client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "at_peer.h"
#include "control_client.h"
#include "daemon_fixture.h"
#include "emulator_pair.h"
#include "l2cap_peer.h"
#include "rfcomm_peer.h"
#include "rfcomm_session.h"
#include "sdp_peer.h"
#include "shell.h"

using namespace zivo::test;
using namespace std::chrono_literals;
namespace sap = rfcpeer::sap;

namespace {

constexpr uint16_t kScEnable = 2000, kScDisable = 2001, kScClose = 2002, kScSet = 2003;
constexpr uint16_t kScEnableEvt = 2004, kScOpenEvt = 2006, kScCloseEvt = 2007, kScSetEvt = 2008;
constexpr uint16_t kSacEnable = 2050, kSacDisable = 2051, kSacConnect = 2052, kSacDisconnect = 2053,
                   kSacApdu = 2054, kSacAtr = 2055, kSacSetSim = 2056;
constexpr uint16_t kSacEnableEvt = 2059, kSacDisableEvt = 2060, kSacConnectEvt = 2061,
                   kSacDisconnectEvt = 2062, kSacApduEvt = 2063, kSacAtrEvt = 2064,
                   kSacSetSimEvt = 2065, kSacDiscIndEvt = 2068, kSacStatusIndEvt = 2069;

// Message and parameter ids on the air.
constexpr uint8_t kConnectReq = 0x00, kConnectResp = 0x01, kDisconnectReq = 0x02,
                  kDisconnectInd = 0x04, kApduReq = 0x05, kApduResp = 0x06, kAtrReq = 0x07,
                  kAtrResp = 0x08, kPowerOffReq = 0x09, kPowerOffResp = 0x0A, kPowerOnReq = 0x0B,
                  kPowerOnResp = 0x0C, kResetReq = 0x0D, kResetResp = 0x0E, kReaderReq = 0x0F,
                  kReaderResp = 0x10, kStatusInd = 0x11, kErrorResp = 0x12, kSetProtoReq = 0x13;
constexpr uint8_t kMaxMsgSize = 0x00, kConnStatus = 0x01, kResultCode = 0x02, kDiscType = 0x03,
                  kCommandApdu = 0x04, kResponseApdu = 0x05, kAtr = 0x06, kReaderStatus = 0x07,
                  kStatusChange = 0x08, kTransportProtocol = 0x09;

const Bytes kSimAtr = {0x01, 0x03, 0x3F, 0x00, 0xC0};
const Bytes kSelectMf = {0xA0, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};

uint16_t U16(const CtlBytes &b, size_t off) {
  return off + 1 < b.size() ? uint16_t(b[off] | b[off + 1] << 8) : 0xFFFF;
}

CtlBytes ScEnableReq(uint16_t min, uint16_t max) {
  CtlBytes p(176, 0);
  std::strcpy(reinterpret_cast<char *>(&p[1]), "SIM Access");
  p[156] = uint8_t(min);
  p[157] = uint8_t(min >> 8);
  p[158] = uint8_t(max);
  p[159] = uint8_t(max >> 8);
  return p;
}

CtlBytes SacConnectReq(const std::array<uint8_t, 6> &addr, uint16_t max) {
  CtlBytes p(10, 0);
  std::copy(addr.begin(), addr.end(), p.begin());
  p[8] = uint8_t(max);
  p[9] = uint8_t(max >> 8);
  return p;
}

CtlBytes SacApduReq(uint16_t handle, uint16_t len) {
  CtlBytes p(24, 0);
  p[0] = uint8_t(handle);
  p[1] = uint8_t(handle >> 8);
  p[16] = uint8_t(len);
  p[17] = uint8_t(len >> 8);
  return p;
}

CtlBytes Handle(uint16_t handle, std::optional<uint8_t> extra = std::nullopt) {
  CtlBytes p = {uint8_t(handle), uint8_t(handle >> 8)};
  if (extra)
    p.push_back(*extra);
  return p;
}

/* Channel 46 as the client application sees it: command APDUs written to one FIFO, answers
 * read from the other, both under the daemon's directory once the SAC module is enabled. */
struct SacChannel {
  int rx = -1, tx = -1;
  ~SacChannel() {
    if (rx >= 0)
      close(rx);
    if (tx >= 0)
      close(tx);
  }
  bool Open(const std::string &daemon_dir) {
    std::string dir = daemon_dir + "/./";
    for (int i = 0; i < 200 && (rx < 0 || tx < 0); i++) {
      if (rx < 0)
        rx = open((dir + "bt-sac-rx-fifo").c_str(), O_RDONLY | O_NONBLOCK);
      if (tx < 0)
        tx = open((dir + "bt-sac-tx-fifo").c_str(), O_WRONLY | O_NONBLOCK);
      if (rx < 0 || tx < 0)
        std::this_thread::sleep_for(10ms);
    }
    return rx >= 0 && tx >= 0;
  }
  Bytes Read(size_t n, std::chrono::milliseconds timeout = 2s) {
    Bytes out;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
      uint8_t buf[256];
      ssize_t got = read(rx, buf, sizeof(buf));
      if (got > 0)
        out.insert(out.end(), buf, buf + got);
      else
        std::this_thread::sleep_for(5ms);
    }
    return out;
  }
  bool Write(const Bytes &b) { return write(tx, b.data(), b.size()) == ssize_t(b.size()); }
};

class ScE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.Start());
    // The link gets authenticated and encrypted as soon as the daemon asks.
    sim_.SetFollowUp(0x0411, {{0x06, 0x03, 0x00, 0x42, 0x00}});
    sim_.SetFollowUp(0x0413, {{0x08, 0x04, 0x00, 0x42, 0x00, 0x01}});
    Daemon::Options o;
    o.start_sim = false;
    o.connectable = true;
    o.args = {"-b", "sc.cap"};
    ASSERT_TRUE(d_.Start(o)) << d_.trace();
    ASSERT_TRUE(c_.Connect(d_.socket_path()));
    l2_ = std::make_unique<L2capPeer>(sim_);
  }

  /* ---- the simulated SIM Access client of the daemon's server ---- */

  // SC enabled with sizes 100..300; the peer pages the daemon, finds the record and connects.
  void ConnectToDaemonServer() {
    auto r = c_.Request(kScEnable, ScEnableReq(100, 300));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status(), 0);
    auto e = c_.WaitEvent(kScEnableEvt);
    ASSERT_TRUE(e) << d_.trace();
    ASSERT_EQ(e->status(), 0);
    ASSERT_TRUE(l2_->ConnectIncoming());
    at_ = std::make_unique<AtPeer>(*l2_);
    auto rec = at_->SearchDaemon(0x112D);
    ASSERT_TRUE(rec) << d_.trace();
    const zivo::sdp::Element *cls = zivo::sdp::FindAttr(*rec, 0x0001);
    ASSERT_TRUE(cls && cls->children.size() == 2);
    EXPECT_EQ(cls->children[1].UintValue(), 0x1204u);
    uint8_t scn = AtPeer::Scn(*rec);
    ASSERT_NE(scn, 0);
    ASSERT_TRUE(at_->Connect(scn)) << d_.trace();
    auto open = c_.WaitEvent(kScOpenEvt);
    ASSERT_TRUE(open) << d_.trace();
    ASSERT_EQ(open->payload.size(), 8u);
    EXPECT_TRUE(std::equal(l2_->addr().begin(), l2_->addr().end(), open->payload.begin()));
    EXPECT_EQ(U16(open->payload, 6), 0);
  }
  RfcommSession &Rfc() { return at_ != nullptr ? at_->session() : *server_rfc_; }
  void Send(const Bytes &msg) { ASSERT_TRUE(Rfc().Send(std::string(msg.begin(), msg.end()))); }
  // The next SIM Access message from the daemon.
  std::optional<sap::Msg> Next(std::chrono::milliseconds timeout = 5s) {
    std::optional<sap::Msg> m;
    Rfc().WaitUntil(
        [&] {
          stream_.insert(stream_.end(), Rfc().rx().begin(), Rfc().rx().end());
          Rfc().rx().clear();
          m = sap::Take(stream_);
          return m.has_value();
        },
        timeout);
    return m;
  }
  std::optional<sap::Msg> Exchange(const Bytes &msg) {
    Send(msg);
    return Next();
  }
  // The ResultCode of the answer to a request without parameters.
  int Result(uint8_t req, uint8_t rsp) {
    auto m = Exchange(sap::Build(req));
    if (!m || m->id != rsp)
      return -1;
    return m->Byte(kResultCode);
  }

  /* ---- the simulated SIM Access server of the daemon's client ---- */

  // The peer's records: a SIM Access server on channel 4, or nothing.
  void ServeRecords(bool with_sap) {
    using namespace zivo::sdp;
    if (with_sap) {
      Record r;
      r.handle = 0x00010005;
      r.attrs = {{0x0000, Uint32(0x00010005)},
                 {0x0001, Seq({Uuid16(0x112D), Uuid16(0x1204)})},
                 {0x0004, Seq({Seq({Uuid16(0x0100)}), Seq({Uuid16(0x0003), Uint8(4)})})},
                 {0x0009, Seq({Seq({Uuid16(0x112D), Uint16(0x0102)})})}};
      records_ = {r};
    }
    l2_->Listen(1);
    l2_->Listen(3);
    server_rfc_ = std::make_unique<RfcommSession>(*l2_);
    server_rfc_->SetOtherSdu([this] {
      if (sdp_cid_ == 0) {
        auto cid = l2_->WaitIncoming(1, 0ms);
        if (!cid)
          return;
        sdp_cid_ = *cid;
      }
      for (auto sdu = l2_->WaitSdu(sdp_cid_, 0ms); sdu; sdu = l2_->WaitSdu(sdp_cid_, 0ms))
        l2_->SendSdu(sdp_cid_, zivo::sdp::AnswerRequest(records_, *sdu));
    });
  }
  void EnableSac() {
    auto r = c_.Request(kSacEnable);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status(), 0);
    auto e = c_.WaitEvent(kSacEnableEvt);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->status(), 0);
    ASSERT_TRUE(ch46_.Open(d_.dir()));
  }
  // The daemon connects to the peer: CONNECT_REQ with `first` (answered "size not supported,
  // 200" when it is above 200), then accepted with `status`. Returns the connection handle.
  uint16_t ConnectDaemonClient(uint16_t proposed, uint8_t status) {
    EXPECT_EQ(c_.Request(kSacConnect, SacConnectReq(l2_->addr(), proposed))->status(), 0);
    EXPECT_TRUE(server_rfc_->Accept(10s)) << d_.trace();
    auto m = Next();
    EXPECT_TRUE(m && m->id == kConnectReq);
    if (!m)
      return 0;
    const sap::Param *size = m->Find(kMaxMsgSize);
    EXPECT_TRUE(size && size->value == (Bytes{uint8_t(proposed >> 8), uint8_t(proposed)}));
    if (proposed > 200) {
      Send(sap::Build(kConnectResp, {sap::U8(kConnStatus, 2), sap::U16(kMaxMsgSize, 200)}));
      m = Next();
      EXPECT_TRUE(m && m->id == kConnectReq);
      size = m ? m->Find(kMaxMsgSize) : nullptr;
      EXPECT_TRUE(size && size->value == (Bytes{0x00, 0xC8}));
    }
    // A STATUS_IND before the acceptance is not reported.
    Send(sap::Build(kStatusInd, {sap::U8(kStatusChange, 1)}));
    Send(sap::Build(kConnectResp, {sap::U8(kConnStatus, status)}));
    auto e = c_.WaitEvent(kSacConnectEvt);
    EXPECT_TRUE(e) << d_.trace();
    if (!e)
      return 0;
    EXPECT_EQ(e->payload.size(), 8u);
    EXPECT_EQ(U16(e->payload, 0), 0);
    EXPECT_EQ(e->payload[2], status);
    EXPECT_EQ(U16(e->payload, 6), std::min<uint16_t>(proposed, 200));
    EXPECT_FALSE(c_.WaitEvent(kSacStatusIndEvt, 300ms));
    return U16(e->payload, 4);
  }
  Bytes ReadChannel(size_t n, std::chrono::milliseconds timeout = 2s) {
    return ch46_.Read(n, timeout);
  }
  void WriteChannel(const Bytes &b) { ASSERT_TRUE(ch46_.Write(b)); }

  CtrlSim sim_;
  Daemon d_;
  ControlClient c_;
  std::unique_ptr<L2capPeer> l2_;
  std::unique_ptr<AtPeer> at_;
  std::unique_ptr<RfcommSession> server_rfc_;
  std::vector<zivo::sdp::Record> records_;
  uint16_t sdp_cid_ = 0;
  Bytes stream_;
  SacChannel ch46_;
};

/* The emulated SIM served to a simulated client: answers before and during the negotiation,
 * the card's state through power and reset, and what the server answers at once. */
TEST_F(ScE2e, ServerNegotiatesAndServesTheEmulatedSim) {
  ConnectToDaemonServer();
  // Before the connection: an APDU is answered at once and never reaches the SIM.
  Send(sap::Build(kApduReq, {{kCommandApdu, kSelectMf}}));
  auto m = Next();
  ASSERT_TRUE(m);
  EXPECT_EQ(sap::Build(m->id, m->params),
            (Bytes{0x06, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00}));
  // Sizes below and above the range, then one inside it.
  m = Exchange(sap::Build(kConnectReq, {sap::U16(kMaxMsgSize, 50)}));
  ASSERT_TRUE(m && m->id == kConnectResp);
  EXPECT_EQ(m->Byte(kConnStatus), 3);
  EXPECT_EQ(m->Find(kMaxMsgSize)->value, (Bytes{0x00, 100}));
  m = Exchange(sap::Build(kConnectReq, {sap::U16(kMaxMsgSize, 400)}));
  ASSERT_TRUE(m && m->id == kConnectResp);
  EXPECT_EQ(m->Byte(kConnStatus), 2);
  EXPECT_EQ(m->Find(kMaxMsgSize)->value, (Bytes{0x01, 0x2C}));
  m = Exchange(sap::Build(kConnectReq, {sap::U16(kMaxMsgSize, 256)}));
  ASSERT_TRUE(m && m->id == kConnectResp);
  EXPECT_EQ(m->Byte(kConnStatus), 0);
  EXPECT_EQ(m->Find(kMaxMsgSize), nullptr);
  m = Next();
  ASSERT_TRUE(m && m->id == kStatusInd);
  EXPECT_EQ(m->Byte(kStatusChange), 1);
  EXPECT_FALSE(d_.trace().find("ZIVO_APP: Received APDU") != std::string::npos);

  m = Exchange(sap::Build(kAtrReq));
  ASSERT_TRUE(m && m->id == kAtrResp);
  EXPECT_EQ(m->Byte(kResultCode), 0);
  ASSERT_TRUE(m->Find(kAtr));
  EXPECT_EQ(m->Find(kAtr)->value, kSimAtr);
  m = Exchange(sap::Build(kApduReq, {{kCommandApdu, kSelectMf}}));
  ASSERT_TRUE(m && m->id == kApduResp);
  EXPECT_EQ(m->Byte(kResultCode), 6);
  EXPECT_EQ(m->Find(kResponseApdu), nullptr);
  m = Exchange(sap::Build(kApduReq, {{kCommandApdu, {0x00, 0xA4, 0x00, 0x00}}}));
  ASSERT_TRUE(m && m->id == kApduResp);
  EXPECT_EQ(m->Byte(kResultCode), 1);
  // A one-byte APDU has no instruction: error without reason.
  m = Exchange(sap::Build(kApduReq, {{kCommandApdu, {0xA0}}}));
  ASSERT_TRUE(m && m->id == kApduResp);
  EXPECT_EQ(m->Byte(kResultCode), 1);

  EXPECT_EQ(Result(kPowerOffReq, kPowerOffResp), 0);
  EXPECT_EQ(Result(kAtrReq, kAtrResp), 3);
  EXPECT_EQ(Result(kPowerOnReq, kPowerOnResp), 0);
  EXPECT_EQ(Result(kPowerOnReq, kPowerOnResp), 5);
  m = Exchange(sap::Build(kReaderReq));
  ASSERT_TRUE(m && m->id == kReaderResp);
  EXPECT_EQ(m->Byte(kResultCode), 0);
  EXPECT_EQ(m->Byte(kReaderStatus), 0xD0);
  m = Exchange(sap::Build(kSetProtoReq, {sap::U8(kTransportProtocol, 1)}));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, kErrorResp);
  EXPECT_TRUE(m->params.empty());

  // A second CONNECT_REQ on the active connection gets no answer.
  Send(sap::Build(kConnectReq, {sap::U16(kMaxMsgSize, 256)}));
  EXPECT_FALSE(Next(500ms));

  // APDU, ATR and reset together: the ATR is answered at once, the reset reaches the SIM.
  Bytes three = sap::Build(kApduReq, {{kCommandApdu, kSelectMf}});
  for (const Bytes &b : {sap::Build(kAtrReq), sap::Build(kResetReq)})
    three.insert(three.end(), b.begin(), b.end());
  Send(three);
  std::vector<std::pair<uint8_t, int>> answers;
  for (int i = 0; i < 3; i++) {
    m = Next();
    ASSERT_TRUE(m) << i;
    answers.push_back({m->id, m->Byte(kResultCode)});
  }
  EXPECT_EQ(answers,
            (std::vector<std::pair<uint8_t, int>>{{kAtrResp, 1}, {kApduResp, 6}, {kResetResp, 0}}));

  // The owner's card status 7 is reported as 0; reader status 1 makes the card inaccessible.
  auto r = c_.Request(kScSet, {0, 7, 0});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 0);
  auto set = c_.WaitEvent(kScSetEvt);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->payload, (CtlBytes{0, 0, 0, 0}));
  m = Next();
  ASSERT_TRUE(m && m->id == kStatusInd);
  EXPECT_EQ(m->Byte(kStatusChange), 0);
  EXPECT_EQ(c_.Request(kScSet, {1, 0, 1})->status(), 0);
  m = Next();
  ASSERT_TRUE(m && m->id == kStatusInd);
  EXPECT_EQ(m->Byte(kStatusChange), 2);
  EXPECT_EQ(Result(kAtrReq, kAtrResp), 2);
  EXPECT_EQ(c_.Request(kScSet, {2, 0, 0})->status(), 205);

  // The owner closes at once: DISCONNECT_IND immediate, and 2 s later the daemon closes.
  EXPECT_EQ(c_.Request(kScClose, {1})->status(), 0);
  EXPECT_EQ(c_.Request(kScClose, {1})->status(), 1902);
  m = Next();
  ASSERT_TRUE(m && m->id == kDisconnectInd);
  EXPECT_EQ(m->Byte(kDiscType), 1);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(Rfc().WaitUntil([&] { return Rfc().closed_by_daemon(); }, 5s));
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, 1500ms);
  EXPECT_TRUE(c_.WaitEvent(kScCloseEvt)) << d_.trace();
  // The trace shows no APDU bytes.
  EXPECT_EQ(d_.trace().find("A0 A4"), std::string::npos);
}

/* The client closing first stops the server's disconnection timer; the next client is served
 * again on the same channel. */
TEST_F(ScE2e, ClientThatClosesFirstEndsTheConnection) {
  ConnectToDaemonServer();
  auto m = Exchange(sap::Build(kConnectReq, {sap::U16(kMaxMsgSize, 256)}));
  ASSERT_TRUE(m && m->id == kConnectResp);
  ASSERT_TRUE(Next());  // STATUS_IND
  EXPECT_EQ(c_.Request(kScClose, {1})->status(), 0);
  m = Next();
  ASSERT_TRUE(m && m->id == kDisconnectInd);
  ASSERT_TRUE(Rfc().Disconnect());
  EXPECT_TRUE(c_.WaitEvent(kScCloseEvt)) << d_.trace();
  // With no client connected nothing would answer a close: it is refused at once, and
  // leaves nothing pending.
  EXPECT_EQ(c_.Request(kScClose, {0})->status(), 1901);
  EXPECT_EQ(c_.Request(kScClose, {1})->status(), 1901);
  EXPECT_EQ(c_.Request(kScDisable)->status(), 0);
}

/* Ownership and payloads of both modules. */
TEST_F(ScE2e, ModulesServeTheirOwnerOnly) {
  auto r = c_.Request(kScEnable, CtlBytes(100, 0));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 200);
  ASSERT_EQ(c_.Request(kScEnable, ScEnableReq(100, 300))->status(), 0);
  ASSERT_TRUE(c_.WaitEvent(kScEnableEvt));
  ControlClient other;
  ASSERT_TRUE(other.Connect(d_.socket_path()));
  EXPECT_EQ(other.Request(kScEnable, ScEnableReq(100, 300))->status(), 203);
  EXPECT_EQ(other.Request(kScClose, {1})->status(), 205);
  EXPECT_EQ(other.Request(kScSet, {0, 1, 0})->status(), 205);
  EXPECT_EQ(other.Request(kScDisable)->status(), 205);
  // A non-owner's close is refused as such; the owner's, with no client connected, as a close
  // of nothing.
  EXPECT_EQ(c_.Request(kScClose, {0})->status(), 1901);
  EXPECT_EQ(other.Request(kScClose, {0})->status(), 205);

  EnableSac();
  EXPECT_EQ(other.Request(kSacEnable)->status(), 203);
  EXPECT_EQ(other.Request(kSacAtr, Handle(1))->status(), 205);
  EXPECT_EQ(c_.Request(kSacConnect, CtlBytes(6, 0))->status(), 200);
  EXPECT_EQ(c_.Request(kSacSetSim, Handle(1, 3))->status(), 200);
  // A disconnect without a connection.
  EXPECT_EQ(c_.Request(kSacDisconnect, Handle(1))->status(), 0);
  auto e = c_.WaitEvent(kSacDisconnectEvt);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status(), 1957);
  // An APDU whose bytes are not all on the channel is refused and nothing is sent.
  WriteChannel({0xA0, 0xF2});
  EXPECT_EQ(c_.Request(kSacApdu, SacApduReq(1, 3))->status(), 1950);
  EXPECT_TRUE(other.Request(kSacDisable)->status() == 205);
  // The owner leaves: both modules are free for the other client.
  c_.Close();
  bool sc_free = false, sac_free = false;
  for (int i = 0; i < 50 && !(sc_free && sac_free); i++) {
    std::this_thread::sleep_for(20ms);
    if (!sc_free)
      sc_free = other.Request(kScEnable, ScEnableReq(100, 300))->status() == 0;
    if (!sac_free)
      sac_free = other.Request(kSacEnable)->status() == 0;
  }
  EXPECT_TRUE(sc_free && sac_free);
}

/* An APDU length that no buffer can hold (before a connection nothing else bounds it) is refused
 * for want of a buffer, its bytes leave the channel, and the owner goes on being served. */
TEST_F(ScE2e, ApduLongerThanAnyBufferIsRefused) {
  EnableSac();
  for (uint16_t len : {uint16_t(0xFFFA), uint16_t(0xFFFF), uint16_t(9500)}) {
    WriteChannel(Bytes(8000, 0xA0));
    auto r = c_.Request(kSacApdu, SacApduReq(1, len));
    ASSERT_TRUE(r) << std::hex << len << d_.trace();
    EXPECT_EQ(r->status(), 1952) << std::hex << len;
    ASSERT_TRUE(d_.running()) << d_.trace();
  }
  // Nothing of those bytes is left: a short APDU finds only its own on the channel.
  WriteChannel({0xA0, 0xF2});
  EXPECT_EQ(c_.Request(kSacApdu, SacApduReq(1, 3))->status(), 1950);
  auto r = c_.Request(kSacAtr, Handle(1));
  ASSERT_TRUE(r) << d_.trace();
  EXPECT_EQ(r->status(), 0);
  EXPECT_TRUE(c_.WaitEvent(kSacAtrEvt)) << d_.trace();
}

/* An owner leaves with its enable or its session under way and another client enables at once,
 * retrying while the module is still released: the new owner hears its own enable event and
 * nothing of the departed owner's session, and is served. Both modules, many rounds each, so
 * that the race shows on a loaded machine. */
TEST_F(ScE2e, OwnerEnablingAfterAnOwnerLeftHearsOnlyItsOwnSession) {
  struct Module {
    uint16_t enable, enable_evt, disable, disable_evt;
    CtlBytes enable_req;
    uint16_t served, served_evt;
    CtlBytes served_req;
    uint16_t served_status;
  } modules[] = {
      {kSacEnable,
       kSacEnableEvt,
       kSacDisable,
       kSacDisableEvt,
       {},
       kSacDisconnect,
       kSacDisconnectEvt,
       Handle(1),
       1957},
      {kScEnable,
       kScEnableEvt,
       kScDisable,
       2005,
       ScEnableReq(100, 300),
       kScSet,
       kScSetEvt,
       {0, 1, 0},
       0},
  };
  ControlClient b;
  ASSERT_TRUE(b.Connect(d_.socket_path()));
  for (auto &m : modules) {
    for (int round = 0; round < 24; round++) {
      {
        ControlClient a;
        ASSERT_TRUE(a.Connect(d_.socket_path()));
        ASSERT_EQ(a.Request(m.enable, m.enable_req)->status(), 0) << m.enable << " " << round;
        if (round % 2 == 1) {
          ASSERT_TRUE(a.WaitEvent(m.enable_evt)) << m.enable << " " << round;
        }
      }
      std::optional<ControlMsg> r;
      for (int i = 0; i < 1000 && (!r || r->status() == 203); i++)
        r = b.Request(m.enable, m.enable_req);
      ASSERT_TRUE(r && r->status() == 0) << m.enable << " " << round << d_.trace();
      auto e = b.WaitEvent(m.enable_evt);
      ASSERT_TRUE(e) << m.enable << " " << round;
      EXPECT_EQ(e->status(), 0) << m.enable << " " << round;
      ASSERT_EQ(b.Request(m.served, m.served_req)->status(), 0) << m.enable << " " << round;
      auto d = b.WaitEvent(m.served_evt);
      ASSERT_TRUE(d) << m.enable << " " << round;
      EXPECT_EQ(d->status(), m.served_status) << m.enable << " " << round;
      ASSERT_EQ(b.Request(m.disable)->status(), 0) << m.enable << " " << round;
      ASSERT_TRUE(b.WaitEvent(m.disable_evt)) << m.enable << " " << round;
      for (auto &msg : b.pending())
        ADD_FAILURE() << m.enable << " round " << round << ": message " << (msg.id & 0x3FFF)
                      << " not asked for";
      ASSERT_TRUE(b.pending().empty());
    }
  }
}

/* The daemon's client against a simulated server: negotiation of the size, APDU answers, an
 * immediate disconnection, power answers, and disable while connected. */
TEST_F(ScE2e, ClientNegotiatesAndReportsTheServer) {
  ServeRecords(true);
  EnableSac();
  uint16_t h = ConnectDaemonClient(300, 0);
  ASSERT_NE(h, 0);
  // An APDU longer than the negotiated size is refused, and its bytes leave the channel.
  WriteChannel(Bytes(201, 0xA0));
  EXPECT_EQ(c_.Request(kSacApdu, SacApduReq(h, 201))->status(), 200);
  // An APDU while an ATR request waits: refused, and its bytes leave the channel.
  EXPECT_EQ(c_.Request(kSacAtr, Handle(h))->status(), 0);
  auto m = Next();
  ASSERT_TRUE(m && m->id == kAtrReq);
  WriteChannel({0xA0, 0xC0, 0x00, 0x00, 0x0F});
  EXPECT_EQ(c_.Request(kSacApdu, SacApduReq(h, 5))->status(), 1951);
  Send(sap::Build(kAtrResp, {sap::U8(kResultCode, 0), {kAtr, kSimAtr}}));
  auto e = c_.WaitEvent(kSacAtrEvt);
  ASSERT_TRUE(e);
  EXPECT_EQ(U16(e->payload, 0), 0);
  EXPECT_EQ(U16(e->payload, 16), 5);
  EXPECT_EQ(ReadChannel(5), kSimAtr);
  // An APDU answered "card not accessible": the event says so and nothing reaches channel 46;
  // the command bytes sent are this request's own.
  WriteChannel(kSelectMf);
  EXPECT_EQ(c_.Request(kSacApdu, SacApduReq(h, 7))->status(), 0);
  m = Next();
  ASSERT_TRUE(m && m->id == kApduReq);
  EXPECT_EQ(m->Find(kCommandApdu)->value, kSelectMf);
  Send(sap::Build(kApduResp, {sap::U8(kResultCode, 2)}));
  e = c_.WaitEvent(kSacApduEvt);
  ASSERT_TRUE(e);
  ASSERT_EQ(e->payload.size(), 24u);
  EXPECT_EQ(U16(e->payload, 0), 0);
  EXPECT_EQ(e->payload[2], 2);
  EXPECT_EQ(U16(e->payload, 16), 0);
  EXPECT_TRUE(ReadChannel(1, 200ms).empty());
  // An answer with data: its bytes come on channel 46 before the event.
  WriteChannel({0xA0, 0xF2, 0x00, 0x00, 0x16});
  EXPECT_EQ(c_.Request(kSacApdu, SacApduReq(h, 5))->status(), 0);
  ASSERT_TRUE(Next());
  Send(sap::Build(kApduResp, {sap::U8(kResultCode, 0), {kResponseApdu, {0x90, 0x00}}}));
  e = c_.WaitEvent(kSacApduEvt);
  ASSERT_TRUE(e);
  EXPECT_EQ(U16(e->payload, 16), 2);
  EXPECT_EQ(ReadChannel(2), (Bytes{0x90, 0x00}));
  // A power-off answer carries set_sim 1.
  EXPECT_EQ(c_.Request(kSacSetSim, Handle(h, 1))->status(), 0);
  m = Next();
  ASSERT_TRUE(m && m->id == kPowerOffReq);
  Send(sap::Build(kPowerOffResp, {sap::U8(kResultCode, 0)}));
  e = c_.WaitEvent(kSacSetSimEvt);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->payload, (CtlBytes{0, 0, 0, 1}));
  // After an immediate DISCONNECT_IND the disconnect closes the channel without a request.
  Send(sap::Build(kDisconnectInd, {sap::U8(kDiscType, 1)}));
  e = c_.WaitEvent(kSacDiscIndEvt);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->payload, (CtlBytes{1}));
  EXPECT_EQ(c_.Request(kSacDisconnect, Handle(h))->status(), 0);
  EXPECT_TRUE(server_rfc_->WaitUntil([&] { return server_rfc_->closed_by_daemon(); }, 5s));
  EXPECT_TRUE(stream_.empty() && server_rfc_->rx().empty());  // no DISCONNECT_REQ
  e = c_.WaitEvent(kSacDisconnectEvt);
  ASSERT_TRUE(e) << d_.trace();
  EXPECT_EQ(e->status(), 0);
}

// Requests naming a handle that is not the connection's are refused by their own event (1950)
// with nothing sent and nothing left pending: the next request on the right handle is served.
// An APDU is bound by the message that carries it: the agreed 200 bytes hold the message of a
// 192-byte APDU (8 header bytes), not of a 193-byte one (padded to 196).
TEST_F(ScE2e, ClientRefusesAnotherHandleAndAnApduPastTheAgreedSize) {
  ServeRecords(true);
  EnableSac();
  uint16_t h = ConnectDaemonClient(300, 0);
  ASSERT_NE(h, 0);
  const struct {
    uint16_t req;
    CtlBytes payload;
    uint16_t evt;
  } wrong[] = {
      {kSacAtr, Handle(h + 1), kSacAtrEvt},
      {kSacSetSim, Handle(h + 1, 1), kSacSetSimEvt},
      {2057, Handle(h + 1), 2066},
      {2058, Handle(h + 1, 0), 2067},
      {kSacApdu, SacApduReq(h + 1, 7), kSacApduEvt},
  };
  for (const auto &w : wrong) {
    SCOPED_TRACE(w.req);
    if (w.req == kSacApdu)
      WriteChannel(kSelectMf);
    EXPECT_EQ(c_.Request(w.req, w.payload)->status(), 0);
    auto e = c_.WaitEvent(w.evt);
    ASSERT_TRUE(e) << d_.trace();
    EXPECT_EQ(U16(e->payload, 0), 1950);
  }
  EXPECT_FALSE(Next(300ms));
  EXPECT_EQ(c_.Request(kSacAtr, Handle(h))->status(), 0);
  auto m = Next();
  ASSERT_TRUE(m && m->id == kAtrReq);
  Send(sap::Build(kAtrResp, {sap::U8(kResultCode, 0), {kAtr, kSimAtr}}));
  auto e = c_.WaitEvent(kSacAtrEvt);
  ASSERT_TRUE(e);
  EXPECT_EQ(U16(e->payload, 0), 0);
  EXPECT_EQ(ReadChannel(5), kSimAtr);

  WriteChannel(Bytes(193, 0xA0));
  EXPECT_EQ(c_.Request(kSacApdu, SacApduReq(h, 193))->status(), 200);
  WriteChannel(Bytes(192, 0xA0));
  EXPECT_EQ(c_.Request(kSacApdu, SacApduReq(h, 192))->status(), 0);
  m = Next();
  ASSERT_TRUE(m && m->id == kApduReq);
  EXPECT_EQ(m->Find(kCommandApdu)->value, Bytes(192, 0xA0));
}

TEST_F(ScE2e, ClientAcceptsOngoingCallAndDisableWhileConnected) {
  ServeRecords(true);
  EnableSac();
  uint16_t h = ConnectDaemonClient(150, 4);
  ASSERT_NE(h, 0);
  EXPECT_EQ(c_.Request(kSacDisable)->status(), 0);
  EXPECT_TRUE(c_.WaitEvent(kSacDisableEvt, 5s)) << d_.trace();
  EXPECT_FALSE(c_.WaitEvent(kSacDisconnectEvt, 300ms));
}

TEST_F(ScE2e, ClientToAPeerWithoutSimAccess) {
  ServeRecords(false);
  EnableSac();
  EXPECT_EQ(c_.Request(kSacConnect, SacConnectReq(l2_->addr(), 300))->status(), 0);
  std::optional<ControlMsg> e;
  server_rfc_->WaitUntil([&] { return (e = c_.WaitEvent(kSacConnectEvt, 20ms)).has_value(); }, 10s);
  ASSERT_TRUE(e) << d_.trace();
  EXPECT_EQ(e->payload, (CtlBytes{0, 0, 1, 0, 0xFF, 0xFF, 0, 0}));
}

/* Two paired daemons on the independent controller emulator: B's client uses the emulated SIM
 * of A's server. tshark decodes every SIM Access message of both captures. */
class ScEmulator : public EmulatorPair {};

TEST_F(ScEmulator, ClientUsesThePeersEmulatedSim) {
  Agents();
  ASSERT_EQ(Status(ca_, kScEnable, ScEnableReq(100, 300)), 0);
  auto e = ca_.WaitEvent(kScEnableEvt, 10s);
  ASSERT_TRUE(e && e->status() == 0) << a_.trace();
  ASSERT_EQ(Status(cb_, kSacEnable, {}), 0);
  ASSERT_TRUE(cb_.WaitEvent(kSacEnableEvt, 10s));
  SacChannel ch46;
  ASSERT_TRUE(ch46.Open(b_.dir()));

  CtlBytes conn(10, 0);
  std::copy(a_addr_.begin(), a_addr_.end(), conn.begin());
  conn[8] = 300 & 0xFF;
  conn[9] = 300 >> 8;
  ASSERT_EQ(Status(cb_, kSacConnect, conn), 0);
  // The SIM Access link needs authentication: both clients compare the number.
  CompareNumbers(false, true);
  if (HasFatalFailure())
    return;
  auto open = ca_.WaitEvent(kScOpenEvt, 30s);
  ASSERT_TRUE(open) << a_.trace();
  EXPECT_EQ(Bytes(open->payload.begin(), open->payload.begin() + 6), b_addr_);
  EXPECT_EQ(U16(open->payload, 6), 0);
  auto connected = cb_.WaitEvent(kSacConnectEvt, 30s);
  ASSERT_TRUE(connected) << b_.trace();
  EXPECT_EQ(U16(connected->payload, 0), 0);
  EXPECT_EQ(connected->payload[2], 0);
  uint16_t h = U16(connected->payload, 4);
  EXPECT_EQ(U16(connected->payload, 6), 300);

  ASSERT_EQ(Status(cb_, kSacAtr, Handle(h)), 0);
  EXPECT_EQ(ch46.Read(5, 10s), kSimAtr);
  auto atr = cb_.WaitEvent(kSacAtrEvt, 10s);
  ASSERT_TRUE(atr);
  EXPECT_EQ(U16(atr->payload, 0), 0);
  EXPECT_EQ(U16(atr->payload, 16), 5);

  ASSERT_TRUE(ch46.Write(kSelectMf));
  ASSERT_EQ(Status(cb_, kSacApdu, SacApduReq(h, 7)), 0);
  auto apdu = cb_.WaitEvent(kSacApduEvt, 10s);
  ASSERT_TRUE(apdu);
  EXPECT_EQ(U16(apdu->payload, 0), 0);
  EXPECT_EQ(apdu->payload[2], 6);
  EXPECT_EQ(U16(apdu->payload, 16), 0);

  ASSERT_EQ(Status(cb_, kSacDisconnect, Handle(h)), 0);
  auto gone = cb_.WaitEvent(kSacDisconnectEvt, 10s);
  ASSERT_TRUE(gone) << b_.trace();
  EXPECT_EQ(gone->status(), 0);
  EXPECT_TRUE(ca_.WaitEvent(kScCloseEvt, 10s)) << a_.trace();

  // A's server channel names the DLCI (B started the multiplexer: direction bit 0).
  std::string trace = a_.trace();
  size_t at = trace.find("SAP_StartServer scn=");
  ASSERT_NE(at, std::string::npos);
  int scn = std::atoi(trace.c_str() + at + strlen("SAP_StartServer scn="));
  ca_.Close();
  cb_.Close();
  a_.Stop();
  b_.Stop();
  if (Shell("command -v tshark").empty())
    GTEST_SKIP() << "tshark missing";
  std::string rule = "btrfcomm.dlci==" + std::to_string(scn * 2) + ",btsap";
  for (const char *cap : {"/a.cap", "/b.cap"}) {
    std::string path = dir_ + cap;
    EXPECT_NE(Shell("tshark -r '" + path + "' -d " + rule + " -Y btsap 2>&1 | wc -l"), "0\n")
        << cap;
    EXPECT_EQ(TsharkMalformedLines(path, "", {rule}), "") << cap;
  }
}

}  // namespace
