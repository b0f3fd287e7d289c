/* The server security module end to end: the real daemon on the controller simulator, which
 * plays the peer's side of pairing; a control-socket client is the security client. Checked on
 * the H4 line (the daemon's answers to the peer), on the control socket (requests, replies,
 * events) and on disk (the LE local key file). Uses the fixed port: run in a private network
 * namespace. */
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "att_peer.h"
#include "control_client.h"
#include "daemon_fixture.h"
#include "l2cap_peer.h"

using namespace std::chrono_literals;
using namespace zivo::test;

namespace {

/* The peer as the HCI carries it (least significant byte first) and as the client gives it. */
const Bytes kPeerHci = {0x33, 0x22, 0x11, 0xDC, 0x1B, 0x00};
const Bytes kPeer = {0x00, 0x1B, 0xDC, 0x11, 0x22, 0x33};

Bytes Cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Key() {
  Bytes key;
  for (int i = 0; i < 16; i++)
    key.push_back(uint8_t(0xC1 + i * 5));
  return key;
}

/* Request 300. */
Bytes SetSec(uint8_t io_cap, uint8_t auth_req, bool ssp_debug = false) {
  return {io_cap, auth_req, 0x0D, uint8_t(ssp_debug)};
}

/* Request 303 (32 bytes). */
Bytes PinReply(uint8_t len, const std::string &pin) {
  Bytes b = kPeer;
  Bytes code(16, 0);
  std::copy(pin.begin(), pin.end(), code.begin());
  b = Cat(b, code);
  b.push_back(len);
  b.resize(32, 0);
  return b;
}

/* Request 307 (416 bytes) for a BR/EDR device with a link key. */
Bytes AddDev(const Bytes &key) {
  Bytes b(416, 0);
  std::copy(kPeer.begin(), kPeer.end(), b.begin());
  std::copy(key.begin(), key.end(), b.begin() + 9);
  b[25] = 1;  /* link_key_present */
  b[33] = 4;  /* key_type */
  b[34] = 3;  /* io_cap */
  b[293] = 1; /* device_type BR/EDR */
  return b;
}

/* The key in no common text form in the trace. */
void ExpectNotInTrace(const std::string &trace, const Bytes &key) {
  for (const char *fmt : {"%02x%02x%02x", "%02X%02X%02X", "%02x:%02x:%02x", "%02X:%02X:%02X",
                          "%02x %02x %02x", "%02X %02X %02X", "0x%02x 0x%02x 0x%02x"}) {
    for (int rev = 0; rev < 2; rev++) {
      Bytes k = key;
      if (rev)
        std::reverse(k.begin(), k.end());
      char s[40];
      snprintf(s, sizeof(s), fmt, k[4], k[5], k[6]);
      EXPECT_EQ(trace.find(s), std::string::npos) << s;
    }
  }
}

class SecE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Daemon::Options o;
    o.connectable = true;
    ASSERT_TRUE(daemon_.Start(o)) << daemon_.trace();
    ASSERT_TRUE(daemon_.WaitTrace("BTM_IsDeviceUp() is true!", 20s)) << daemon_.trace();
    sim_ = daemon_.sim();
    ASSERT_TRUE(a_.Connect(daemon_.socket_path()));
  }
  Bytes Params(uint16_t opcode, std::chrono::milliseconds timeout = 5s) {
    auto c = sim_->WaitCommand(opcode, timeout);
    return c ? c->params() : Bytes{0xEE};
  }
  int Status(ControlClient &c, uint16_t id, const Bytes &payload) {
    auto r = c.Request(id, payload);
    return r ? r->status() : -1;
  }
  void PeerLink() {
    ASSERT_TRUE(sim_->SendEvent(0x03, Cat(Cat({0x00, 0x01, 0x00}, kPeerHci), {0x01, 0x00})));
  }
  /* Answers the daemon's remote name request for the peer with "peer-a". */
  void AnswerName() {
    ASSERT_EQ(Params(0x0419).size() > 6, true);
    Bytes name(248, 0);
    memcpy(name.data(), "peer-a", 6);
    ASSERT_TRUE(sim_->SendEvent(0x07, Cat(Cat({0x00}, kPeerHci), name)));
  }
  Daemon daemon_;
  CtrlSim *sim_ = nullptr;
  ControlClient a_;
};

/* Request 300 checks the IO capability and makes the sender the security client; while that
 * client is connected the requests that answer pairings or manage keys are its own (205 to
 * others), bond stays open to all; the out-of-band requests are not implemented. */
TEST_F(SecE2eTest, SecurityClientOwnsItsRequests) {
  EXPECT_EQ(Status(a_, 300, SetSec(5, 0)), 200);
  EXPECT_EQ(Status(a_, 300, SetSec(1, 0, true)), 0);
  EXPECT_EQ(Params(0x1804), Bytes{0x01}); /* Write Simple Pairing Debug Mode */

  ControlClient b;
  ASSERT_TRUE(b.Connect(daemon_.socket_path()));
  struct {
    uint16_t id;
    Bytes payload;
    int status;
  } cases[] = {
      {300, SetSec(1, 0), 205},
      {303, PinReply(4, "1234"), 205},
      {305, Cat(kPeer, {1, 0}), 205},
      {307, AddDev(Key()), 205},
      {308, kPeer, 205},
      {311, Cat(kPeer, {1}), 205},
      {309, {}, 204},
      {310, {}, 204},
      {312, kPeer, 303},  /* open to all; no link */
      {300, {1, 0}, 205}, /* refused before its length is looked at */
  };
  for (const auto &c : cases)
    EXPECT_EQ(Status(b, c.id, c.payload), c.status) << c.id;
  EXPECT_EQ(Status(a_, 308, kPeer), 301); /* the owner: no link to the peer */
  EXPECT_EQ(Status(a_, 303, PinReply(4, "1234")), 0);
  EXPECT_EQ(Status(a_, 300, {1, 0}), 200); /* short */

  /* The security client leaves: the next request 300 takes over. */
  const char kGone[] = "zivo_sv_client_disconnection_hdlr: unregistered";
  size_t gone = daemon_.CountTrace(kGone); /* the start's probe wrote it once already */
  a_.Close();
  ASSERT_TRUE(daemon_.WaitTraceCount(kGone, gone + 1));
  EXPECT_EQ(Status(b, 300, SetSec(1, 0)), 0);
}

/* A peer-started simple pairing with the security client as agent: link key refused, the
 * client's IO capability answered, the comparison (after the name) confirmed by the client, and
 * the new key delivered to it in 316 and to no trace. */
TEST_F(SecE2eTest, PeerStartedSimplePairingGoesThroughTheClient) {
  ASSERT_EQ(Status(a_, 300, SetSec(1, 3)), 0);
  PeerLink();
  ASSERT_TRUE(sim_->SendEvent(0x17, kPeerHci)); /* Link Key Request */
  EXPECT_EQ(Params(0x040C), kPeerHci);
  ASSERT_TRUE(sim_->SendEvent(0x32, Cat(kPeerHci, {0x01, 0x00, 0x03})));
  ASSERT_TRUE(sim_->SendEvent(0x31, kPeerHci));
  EXPECT_EQ(Params(0x042B), Cat(kPeerHci, {0x01, 0x00, 0x03}));
  ASSERT_TRUE(sim_->SendEvent(0x33, Cat(kPeerHci, {0x40, 0xE2, 0x01, 0x00}))); /* 123456 */
  AnswerName();
  auto cfm = a_.WaitEvent(319);
  ASSERT_TRUE(cfm);
  ASSERT_EQ(cfm->payload.size(), 268u);
  EXPECT_EQ(Bytes(cfm->payload.begin(), cfm->payload.begin() + 6), kPeer);
  EXPECT_EQ(std::string((char *)cfm->payload.data() + 9), "peer-a");
  EXPECT_EQ(Bytes(cfm->payload.begin() + 260, cfm->payload.begin() + 264),
            (Bytes{0x40, 0xE2, 0x01, 0x00}));
  EXPECT_EQ(cfm->payload[264], 0); /* both sides can show a number: not just works */
  EXPECT_EQ(cfm->payload[265], 0); /* BR/EDR */
  EXPECT_EQ(Status(a_, 305, Cat(kPeer, {1, 0})), 0);
  EXPECT_EQ(Params(0x042C), kPeerHci);

  ASSERT_TRUE(sim_->SendEvent(0x36, Cat({0x00}, kPeerHci)));
  Bytes key = Key();
  ASSERT_TRUE(sim_->SendEvent(0x18, Cat(Cat(kPeerHci, key), {0x05})));
  auto done = a_.WaitEvent(316);
  ASSERT_TRUE(done);
  ASSERT_EQ(done->payload.size(), 275u);
  EXPECT_EQ(done->payload[255], 1); /* key_present */
  /* The client holds the key in the host's order: reversed from the wire. */
  std::reverse(key.begin(), key.end());
  EXPECT_EQ(Bytes(done->payload.begin() + 256, done->payload.begin() + 272), key);
  EXPECT_EQ(done->payload[272], 5);
  EXPECT_EQ(done->payload[273], 1);
  EXPECT_EQ(done->payload[274], 0);
  ExpectNotInTrace(daemon_.trace(), key);
}

/* A client that sends pings and reads none of the replies, until the server task blocks on its
 * full socket (the server task then waits up to 5 s before it lets that client go). */
int StallServerTask(const std::string &path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
    return -1;
  CtlBytes ping = ControlClient::Frame(1, CtlBytes(996, 0x5A));
  const size_t reply = 4 + 998;
  for (size_t n = 1; n < 4096; n++) {
    if (send(fd, ping.data(), ping.size(), MSG_NOSIGNAL) != ssize_t(ping.size()))
      break;
    /* Each reply arrives at once while there is room; one that does not, the server task
     * is writing and waiting. */
    auto deadline = std::chrono::steady_clock::now() + 300ms;
    int queued = 0;
    while ((ioctl(fd, FIONREAD, &queued) != 0 || size_t(queued) < n * reply) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    if (size_t(queued) < n * reply)
      return fd;
  }
  close(fd);
  return -1;
}

/* The security client leaves while the server task is blocked on another client's full socket
 * and a new client comes: the link events queued for it before it left (a link up, and
 * an authentication with its link key) reach nobody, and the key is in no trace. */
TEST_F(SecE2eTest, EventsQueuedForASecurityClientThatLeftReachNobody) {
  ASSERT_EQ(Status(a_, 300, SetSec(1, 0)), 0);
  int stalled = StallServerTask(daemon_.socket_path());
  ASSERT_GE(stalled, 0);
  PeerLink();
  ASSERT_TRUE(sim_->WaitCommand(0x041B, 5s)); /* the peer's features: the link is then up */
  ASSERT_TRUE(sim_->SendEvent(0x0B, Cat({0x00, 0x01, 0x00}, Bytes(8, 0))));
  Bytes key = Key();
  ASSERT_TRUE(sim_->SendEvent(0x18, Cat(Cat(kPeerHci, key), {0x05})));
  AnswerName();
  /* Both events wait in the server task's mailbox. */
  ASSERT_TRUE(daemon_.WaitTrace("zivo_sv_cback_forward: m=4 e=5")); /* link up */
  ASSERT_TRUE(daemon_.WaitTrace("zivo_sv_cback_forward: m=4 e=3")); /* authentication */
  a_.Close();
  ControlClient c;
  ASSERT_TRUE(c.Connect(daemon_.socket_path()));
  ASSERT_TRUE(daemon_.WaitTrace("client 1 takes no data: disconnected", 10s));
  /* The authentication went to the connection that left: dropped, or refused by its closed
   * socket (the server task had not yet read the end of that client's stream). It follows the
   * link up in the mailbox, so once it is handled nothing more is on its way to the new client. */
  auto dropped = [&] {
    std::string t = daemon_.trace();
    if (t.find("gone, msg 316 dropped") != std::string::npos)
      return true;
    size_t sent = t.find("Msg_id:316(ASync)");
    return sent != std::string::npos &&
           t.find("zivo_sv_send_control_data_to_client fail to send data", sent) !=
               std::string::npos;
  };
  for (auto end = std::chrono::steady_clock::now() + 20s;
       !dropped() && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(dropped());
  EXPECT_FALSE(c.WaitEvent(313, 500ms));
  EXPECT_FALSE(c.WaitEvent(316, 10ms));
  std::reverse(key.begin(), key.end());
  ExpectNotInTrace(daemon_.trace(), key);
  close(stalled);
}

/* Without a security client a comparison is refused at once. */
TEST_F(SecE2eTest, ComparisonWithoutSecurityClientIsRefused) {
  PeerLink();
  ASSERT_TRUE(sim_->SendEvent(0x32, Cat(kPeerHci, {0x01, 0x00, 0x03})));
  ASSERT_TRUE(sim_->SendEvent(0x31, kPeerHci));
  EXPECT_EQ(Params(0x042B), Cat(kPeerHci, {0x03, 0x00, 0x03})); /* the module's defaults */
  ASSERT_TRUE(sim_->SendEvent(0x33, Cat(kPeerHci, {0x40, 0xE2, 0x01, 0x00})));
  AnswerName();
  EXPECT_EQ(Params(0x042D), kPeerHci); /* User Confirmation Request Negative Reply */
}

/* Legacy pairing: the PIN request reaches the client (after the name); a PIN of 17 bytes is a
 * bad parameter, length 0 refuses, a PIN of 4 is sent; the PIN is in no trace. */
TEST_F(SecE2eTest, PinRequestAndReplies) {
  ASSERT_EQ(Status(a_, 300, SetSec(1, 0)), 0);
  PeerLink();
  ASSERT_TRUE(sim_->SendEvent(0x16, kPeerHci));
  AnswerName();
  auto req = a_.WaitEvent(315);
  ASSERT_TRUE(req);
  ASSERT_EQ(req->payload.size(), 258u);
  EXPECT_EQ(Bytes(req->payload.begin(), req->payload.begin() + 6), kPeer);
  EXPECT_EQ(std::string((char *)req->payload.data() + 6), "peer-a");
  EXPECT_EQ(Status(a_, 303, PinReply(17, "1234")), 200);
  EXPECT_EQ(Status(a_, 303, PinReply(4, "9731")), 0);
  Bytes pin = Cat(Cat(kPeerHci, {0x04}), {'9', '7', '3', '1'});
  pin.resize(6 + 1 + 16, 0);
  EXPECT_EQ(Params(0x040D), pin);
  std::string trace = daemon_.trace();
  EXPECT_EQ(trace.find("9731"), std::string::npos);

  ASSERT_TRUE(sim_->SendEvent(0x16, kPeerHci));
  ASSERT_TRUE(a_.WaitEvent(315));
  EXPECT_EQ(Status(a_, 303, PinReply(0, "")), 0);
  EXPECT_EQ(Params(0x040E), kPeerHci);
}

/* A device added with its key: the peer's link-key request is answered with it. */
TEST_F(SecE2eTest, AddedDeviceKeyAnswersLinkKeyRequest) {
  ASSERT_EQ(Status(a_, 300, SetSec(1, 0)), 0);
  Bytes key = Key();
  EXPECT_EQ(Status(a_, 307, AddDev(key)), 0);
  /* The reply comes before the stack task has added the device. */
  ASSERT_TRUE(daemon_.WaitTrace("bta_dm_add_device key:1"));
  PeerLink();
  ASSERT_TRUE(sim_->SendEvent(0x17, kPeerHci));
  Bytes wire = key;
  std::reverse(wire.begin(), wire.end());
  EXPECT_EQ(Params(0x040B), Cat(kPeerHci, wire));
  ExpectNotInTrace(daemon_.trace(), key);
}

/* Request 307 by device type: BR/EDR only, LE only, or both for a dual-mode device found by
 * an LE inquiry; the LE keys are added in the order PENC, PID, PCSRK, LCSRK, LENC. */
TEST_F(SecE2eTest, AddDeviceByDeviceType) {
  ASSERT_EQ(Status(a_, 300, SetSec(1, 0)), 0);
  struct {
    uint8_t device_type, inq_result_type;
    bool bredr, le;
  } cases[] = {{1, 0, true, false}, {2, 0, false, true}, {3, 2, true, true}, {3, 0, true, false}};
  uint8_t last = 0x40;
  for (const auto &c : cases) {
    Bytes dev = AddDev(Key());
    dev[5] = ++last; /* a device of its own */
    dev[293] = c.device_type;
    dev[294] = c.inq_result_type;
    dev[295] = 1; /* LE keys present, each of them given */
    for (size_t at : {296u, 328u, 355u, 372u, 396u})
      dev[at] = 0x5A;
    size_t before = daemon_.trace().size();
    EXPECT_EQ(Status(a_, 307, dev), 0);
    /* The stack task adds what was posted: wait for its last step. */
    const char *last = c.le ? "bta_dm_add_blekey key type:0x10" : "bta_dm_add_device key:1";
    std::string t;
    for (int i = 0; i < 100 && t.find(last) == std::string::npos; i++) {
      std::this_thread::sleep_for(50ms);
      t = daemon_.trace().substr(before);
    }
    EXPECT_EQ(t.find("bta_dm_add_device key:1") != std::string::npos, c.bredr)
        << int(c.device_type);
    EXPECT_EQ(t.find("BTM_SecAddBleDevice dev_type=0x") != std::string::npos, c.le);
    size_t pos = 0;
    for (const char *type : {"0x01", "0x02", "0x04", "0x40", "0x10"}) {
      size_t p = t.find(std::string("bta_dm_add_blekey key type:") + type, pos);
      EXPECT_EQ(p != std::string::npos, c.le) << type;
      if (p != std::string::npos)
        pos = p;
    }
  }
}

/* A device added with its LE keys marked present: only the parts the record gives are held.
 * Given only the peer's LTK, the daemon holds no LTK of its own for the peer: an LTK request
 * on the peer's link is refused, not answered with the sixteen zero bytes of the absent part. */
TEST_F(SecE2eTest, AddedLeKeysHoldOnlyThePartsGiven) {
  ASSERT_EQ(Status(a_, 300, SetSec(1, 0)), 0);
  Bytes dev = AddDev(Key());
  dev[293] = 2; /* LE only */
  dev[295] = 1; /* LE keys present */
  Bytes ltk = Key();
  std::copy(ltk.begin(), ltk.end(), dev.begin() + 296); /* the peer's LTK, nothing else */
  dev[296 + 26] = 4;                                    /* its security level */
  dev[296 + 27] = 16;                                   /* its key size */
  EXPECT_EQ(Status(a_, 307, dev), 0);
  ASSERT_TRUE(daemon_.WaitTrace("bta_dm_add_blekey key type:0x01")) << daemon_.trace();
  ASSERT_TRUE(daemon_.WaitTrace("BTM_SecAddBleDevice"));
  std::array<uint8_t, 6> peer_lsb;
  std::copy(kPeerHci.begin(), kPeerHci.end(), peer_lsb.begin());
  ASSERT_TRUE(SendLeConnected(sim_, 0x0040, peer_lsb, /*role=*/1));
  ASSERT_TRUE(sim_->SendLeMeta(0x05, {0x40, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0x34, 0x12}));
  auto reply = sim_->WaitCommand(0x201B, 5s);
  ASSERT_TRUE(reply) << daemon_.trace();
  EXPECT_EQ(reply->params(), (Bytes{0x40, 0x00}));
  EXPECT_EQ(sim_->CountCommands(0x201A), 0u);
  /* The parts not given reached the stack as zeros and were not loaded. */
  for (const char *type : {"0x02", "0x04", "0x40", "0x10"})
    EXPECT_NE(daemon_.trace().find(std::string("key type ") + type + " holds no key: not loaded"),
              std::string::npos)
        << type;
}

/* Request 307 for an LE device (public address `addr`, most significant byte first) with its
 * LE keys present: the client holds the key records named in `records` (made up, each key
 * with bytes of its own, at level `level`), and sends the others all zero, as a client that
 * holds only what its pairing produced does. */
enum : unsigned { kPenc = 1, kPid = 2, kPcsrk = 4, kLcsrk = 8, kLenc = 16 };
Bytes AddLeDev(const Bytes &addr, unsigned records, uint8_t level) {
  Bytes b(416, 0);
  std::copy(addr.begin(), addr.end(), b.begin());
  b[293] = 2; /* LE */
  b[295] = 1; /* LE keys present */
  auto fill = [&](size_t at, size_t n, uint8_t first) {
    for (size_t i = 0; i < n; i++)
      b[at + i] = uint8_t(first + i);
  };
  if (records & kPenc) {
    fill(296, 16, 0xA0); /* LTK */
    fill(312, 8, 0x10);  /* Rand */
    b[320] = 0x34;       /* EDIV */
    b[321] = 0x12;
    b[322] = level;
    b[323] = 16;
  }
  if (records & kPcsrk) {
    fill(328, 16, 0xB0);
    b[344] = level;
  }
  if (records & kLcsrk) {
    b[352] = 1;
    b[354] = level;
    fill(355, 16, 0xC0);
  }
  if (records & kPid) {
    fill(372, 16, 0xD0);
    std::copy(addr.begin(), addr.end(), b.begin() + 389);
  }
  if (records & kLenc) {
    fill(396, 16, 0xE0); /* the key the daemon gives as slave */
    b[412] = 1;
    b[414] = 16;
    b[415] = level;
  }
  return b;
}

/* Adds an LE device by 307 and waits until the stack task has taken its last key record. */
void AddLeDevice(Daemon &d, ControlClient &c, const Bytes &dev) {
  size_t before = d.trace().size();
  auto r = c.Request(307, dev);
  ASSERT_TRUE(r && r->status() == 0);
  for (int i = 0; i < 100; i++) {
    if (d.trace().substr(before).find("bta_dm_add_blekey key type:0x10") != std::string::npos)
      return;
    std::this_thread::sleep_for(50ms);
  }
  FAIL() << "the keys were not added";
}

/* A bonded LE peer loaded by 307 connects as master and asks for encryption: the daemon
 * answers with the local key the client held, and refuses (0x201B) when the client held none;
 * a record the client did not hold (sent all zero) is no key: never an LTK of zeros, and a
 * missing identity key leaves the device under its own address. */
TEST_F(SecE2eTest, AbsentLeKeyRecordsAreNotLoaded) {
  ASSERT_EQ(Status(a_, 300, SetSec(1, 0)), 0);
  struct {
    unsigned records;
    bool answered;
  } cases[] = {
      {kPenc | kPid | kPcsrk, false}, /* no local key */
      {kPenc | kLenc, true},          /* no identity key */
      {kPenc | kPid | kPcsrk | kLcsrk | kLenc, true},
  };
  uint16_t handle = 0x0040;
  for (const auto &c : cases) {
    std::array<uint8_t, 6> lsb = {uint8_t(0x50 + handle), 0x22, 0x33, 0x44, 0x55, 0x66};
    const Bytes addr(lsb.rbegin(), lsb.rend());
    AddLeDevice(daemon_, a_, AddLeDev(addr, c.records, 1));
    sim_->ClearReceived();
    ASSERT_TRUE(zivo::test::SendLeConnected(sim_, handle, lsb, /*role=*/1));
    ASSERT_TRUE(sim_->SendLeMeta(
        0x05, {uint8_t(handle), uint8_t(handle >> 8), 1, 2, 3, 4, 5, 6, 7, 8, 0x34, 0x12}));
    std::optional<HciPacket> answer;
    for (int i = 0; i < 50 && !answer; i++) {
      auto cmd = sim_->WaitAnyCommand(5s);
      if (!cmd)
        break;
      if (cmd->opcode() == 0x201A || cmd->opcode() == 0x201B)
        answer = cmd;
    }
    ASSERT_TRUE(answer) << c.records << daemon_.trace();
    Bytes h = {uint8_t(handle), uint8_t(handle >> 8)};
    if (c.answered) {
      Bytes ltk(16);
      for (int i = 0; i < 16; i++)
        ltk[i] = uint8_t(0xE0 + i);
      EXPECT_EQ(answer->opcode(), 0x201A) << c.records;
      EXPECT_EQ(answer->params(), Cat(h, ltk)) << c.records;
    } else {
      EXPECT_EQ(answer->opcode(), 0x201B) << c.records;
      EXPECT_EQ(answer->params(), h) << c.records;
    }
    handle++;
  }
}

/* A MITM bond loaded by 307 without local and signing keys: the peer (slave) asks for MITM
 * security, and the daemon encrypts with the stored key, authenticated as loaded, instead of
 * asking the client for a new pairing (318). */
TEST_F(SecE2eTest, AbsentRecordsLeaveALoadedAuthenticatedKeyAlone) {
  constexpr uint16_t kHandle = 0x0040, kSmpCid = 0x0006;
  const std::array<uint8_t, 6> lsb = {0x71, 0x22, 0x33, 0x44, 0x55, 0x66};
  const Bytes addr(lsb.rbegin(), lsb.rend());
  ASSERT_EQ(Status(a_, 300, SetSec(1, 0)), 0);
  AddLeDevice(daemon_, a_, AddLeDev(addr, kPenc | kPid, 4));
  sim_->ClearReceived();
  ASSERT_TRUE(zivo::test::SendLeConnected(sim_, kHandle, lsb, /*role=*/0));
  ASSERT_TRUE(zivo::test::SendLeFixed(sim_, kHandle, kSmpCid, {0x0B, 0x05}));
  auto enc = sim_->WaitCommand(0x2019, 5s);
  ASSERT_TRUE(enc) << daemon_.trace();
  Bytes expect = {uint8_t(kHandle), uint8_t(kHandle >> 8)};
  for (int i = 0; i < 8; i++)
    expect.push_back(uint8_t(0x10 + i));
  expect.insert(expect.end(), {0x34, 0x12});
  for (int i = 0; i < 16; i++)
    expect.push_back(uint8_t(0xA0 + i));
  EXPECT_EQ(enc->params(), expect);
  EXPECT_FALSE(a_.WaitEvent(318, 500ms));
}

/* A bond runs for one request at a time: a second 301 is refused with 300 until the first
 * one's 316; a client of its own may bond meanwhile no more than the first. */
TEST_F(SecE2eTest, OneBondAtATime) {
  ASSERT_EQ(Status(a_, 300, SetSec(1, 0)), 0);
  EXPECT_EQ(Status(a_, 301, kPeer), 0);
  ASSERT_TRUE(sim_->WaitCommand(0x0419, 5s)); /* the bond pages the peer for its name */
  ControlClient b;
  ASSERT_TRUE(b.Connect(daemon_.socket_path()));
  EXPECT_EQ(Status(b, 301, kPeer), 300);
  EXPECT_EQ(Status(a_, 301, kPeer), 300);
  /* The page fails: the bond ends with 316, and a new bond may start. */
  ASSERT_TRUE(sim_->SendEvent(0x07, Cat(Cat({0x04}, kPeerHci), Bytes(248, 0))));
  auto done = a_.WaitEvent(316);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->payload[273], 0);
  EXPECT_EQ(Status(b, 301, kPeer), 0);
}

/* A bond cancelled while its name request runs ends with 317 alone: the bond is over, and the
 * next 301, from any client, starts a new one. */
TEST_F(SecE2eTest, CancelledBondLetsTheNextBondStart) {
  ASSERT_EQ(Status(a_, 300, SetSec(1, 0)), 0);
  EXPECT_EQ(Status(a_, 301, kPeer), 0);
  ASSERT_TRUE(sim_->WaitCommand(0x0419, 5s));
  EXPECT_EQ(Status(a_, 302, kPeer), 0);
  ASSERT_TRUE(sim_->WaitCommand(0x041A, 5s)) << daemon_.trace(); /* Remote Name Request Cancel */
  /* The cancelled name request completes with Unknown Connection Identifier. */
  ASSERT_TRUE(sim_->SendEvent(0x07, Cat(Cat({0x02}, kPeerHci), Bytes(248, 0))));
  auto cancelled = a_.WaitEvent(317);
  ASSERT_TRUE(cancelled) << daemon_.trace();
  EXPECT_EQ(cancelled->payload, (Bytes{0x00, 0x00}));
  ControlClient b;
  ASSERT_TRUE(b.Connect(daemon_.socket_path()));
  sim_->ClearReceived();
  EXPECT_EQ(Status(b, 301, kPeer), 0);
  EXPECT_TRUE(sim_->WaitCommand(0x0419, 5s)); /* and the new bond runs */
}

/* A peer without a key gets SDP without security and the client hears of it (329); once the
 * client lists the peer as platform 1, the peer must authenticate first. */
TEST_F(SecE2eTest, SdpOfKeylessPeer) {
  ASSERT_EQ(Status(a_, 300, SetSec(1, 0)), 0);
  {
    L2capPeer peer(*sim_);
    ASSERT_TRUE(peer.ConnectIncoming());
    auto cid = peer.Open(0x0001);
    ASSERT_TRUE(cid);
    auto unknown = a_.WaitEvent(329);
    ASSERT_TRUE(unknown);
    Bytes addr(peer.addr().begin(), peer.addr().end());
    EXPECT_EQ(unknown->payload, addr);
  }
  sim_->ClearReceived();
  L2capPeer second(*sim_, {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x02}, 0x0043);
  Bytes addr(second.addr().begin(), second.addr().end());
  EXPECT_EQ(Status(a_, 311, Cat(addr, {1})), 0);
  ASSERT_TRUE(second.ConnectIncoming());
  sim_->ClearReceived();
  second.Open(0x0001, 3000ms); /* stays waiting for the authentication */
  auto auth = sim_->WaitCommand(0x0411, 5s);
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->params(), (Bytes{0x43, 0x00}));
}

/* The LE root keys: created in a new 0600 file of 64 bytes (identity keys at 0, ER at 48) and
 * loaded at the next start without being made again. */
TEST(SecKeyFileE2e, RootKeysPersist) {
  char tmpl[] = "/tmp/zivo_keyfile_XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  std::string dir = tmpl;
  std::string path = dir + "/keys";
  auto read_file = [&](const std::string &p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  };
  Bytes first;
  {
    Daemon daemon;
    Daemon::Options o;
    o.args = {"-k", path};
    ASSERT_TRUE(daemon.Start(o)) << daemon.trace();
    ASSERT_TRUE(daemon.WaitTrace("zivo_sv_sec_store_ble_local_keys: type 2 stored", 20s))
        << daemon.trace();
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    first = read_file(path);
    ASSERT_EQ(first.size(), 64u);
    EXPECT_NE(Bytes(first.begin(), first.begin() + 16), Bytes(16, 0)); /* IR */
    EXPECT_NE(Bytes(first.begin() + 48, first.end()), Bytes(16, 0));   /* ER */
    ExpectNotInTrace(daemon.trace(), Bytes(first.begin(), first.begin() + 16));
    ExpectNotInTrace(daemon.trace(), Bytes(first.begin() + 48, first.end()));
  }
  {
    /* Another mode on a file of ours is put back to 0600; the keys load. */
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    Daemon daemon;
    Daemon::Options o;
    o.args = {"-k", path};
    ASSERT_TRUE(daemon.Start(o)) << daemon.trace();
    ASSERT_TRUE(daemon.WaitTrace("BTM_IsDeviceUp() is true!", 20s));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(daemon.trace().find("zivo_sv_sec_store_ble_local_keys"), std::string::npos);
    EXPECT_EQ(read_file(path), first);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  {
    /* A 40-byte file loads nothing: new keys are made and the file written whole. */
    Bytes short_file(40, 0xAB);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write((const char *)short_file.data(), short_file.size());
    Daemon daemon;
    Daemon::Options o;
    o.args = {"-k", path};
    ASSERT_TRUE(daemon.Start(o)) << daemon.trace();
    ASSERT_TRUE(daemon.WaitTrace("zivo_sv_sec_store_ble_local_keys: type 2 stored", 20s));
    Bytes now = read_file(path);
    ASSERT_EQ(now.size(), 64u);
    EXPECT_NE(now, first);
  }
  {
    /* A symbolic link there is not followed: its target stays as it was. */
    std::string target = dir + "/target";
    std::ofstream(target) << "untouched";
    unlink(path.c_str());
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    Daemon daemon;
    Daemon::Options o;
    o.args = {"-k", path};
    ASSERT_TRUE(daemon.Start(o)) << daemon.trace();
    ASSERT_TRUE(daemon.WaitTrace("BLE Local Key open err", 20s)) << daemon.trace();
    std::ifstream f(target);
    std::string content((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(content, "untouched");
    unlink(target.c_str());
  }
  unlink(path.c_str());
  rmdir(dir.c_str());
}

/* The controller fails the LE Rand commands after the two that make the identity root: the
 * key file holds the identity part and no encryption root. The next start, on a sound
 * controller, keeps the identity part and makes the encryption root: what it stores is not
 * all zero. */
TEST(SecKeyFileE2e, AnEncryptionRootNeverStoredIsMadeAtTheNextStart) {
  char tmpl[] = "/tmp/zivo_keyfile_XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  std::string dir = tmpl;
  std::string path = dir + "/keys";
  auto read_file = [&](const std::string &p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  };
  Bytes first;
  {
    Daemon daemon;
    Daemon::Options o;
    o.args = {"-k", path};
    auto rands = std::make_shared<int>(0);
    o.sim_setup = [rands](CtrlSim &sim) {
      sim.SetCommandHook([rands](CtrlSim &s, const HciPacket &pkt) {
        if (pkt.opcode() != 0x2018 || ++*rands <= 2)
          return false;
        s.SendCommandComplete(0x2018, {0x1F});
        return true;
      });
    };
    ASSERT_TRUE(daemon.Start(o)) << daemon.trace();
    ASSERT_TRUE(daemon.WaitTrace("zivo_sv_sec_store_ble_local_keys: type 1 stored", 20s))
        << daemon.trace();
    ASSERT_TRUE(daemon.sim()->WaitCommandCount(0x2018, 3, 20s));
    ASSERT_TRUE(daemon.Stop());
    first = read_file(path);
    ASSERT_EQ(first.size(), 64u);
    ASSERT_NE(Bytes(first.begin(), first.begin() + 16), Bytes(16, 0));
    ASSERT_EQ(Bytes(first.begin() + 48, first.end()), Bytes(16, 0));
  }
  {
    Daemon daemon;
    Daemon::Options o;
    o.args = {"-k", path};
    ASSERT_TRUE(daemon.Start(o)) << daemon.trace();
    EXPECT_TRUE(daemon.WaitTrace("zivo_sv_sec_store_ble_local_keys: type 2 stored", 20s))
        << daemon.trace();
    EXPECT_EQ(daemon.trace().find("zivo_sv_sec_store_ble_local_keys: type 1 stored"),
              std::string::npos);
    Bytes now = read_file(path);
    ASSERT_EQ(now.size(), 64u);
    EXPECT_EQ(Bytes(now.begin(), now.begin() + 48), Bytes(first.begin(), first.begin() + 48));
    EXPECT_NE(Bytes(now.begin() + 48, now.end()), Bytes(16, 0));
    ExpectNotInTrace(daemon.trace(), Bytes(now.begin() + 48, now.end()));
  }
  unlink(path.c_str());
  rmdir(dir.c_str());
}

}  // namespace
