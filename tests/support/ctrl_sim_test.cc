/* The controller simulator against a plain TCP client: exact bytes both ways. */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "ctrl_sim.h"

using namespace zivo::test;
using namespace std::chrono_literals;

namespace {

// Blocking loopback TCP client that owns its socket from constructor to destructor. Reads are
// bounded by poll, so an answer that never comes shows up as a short result instead of a hung
// test.
class Client {
 public:
  // A fatal gtest assertion cannot be used in a constructor, so the outcome of connect is kept for
  // the caller to check with ok().
  explicit Client(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
  }
  ~Client() { close(fd_); }
  bool ok() const { return ok_; }
  // ASSERT_EQ returns from Send only; after a failed write the calling test is marked failed but
  // still runs on.
  void Send(const Bytes &b) { ASSERT_EQ(write(fd_, b.data(), b.size()), ssize_t(b.size())); }
  /* Reads exactly n bytes (or fewer at end of stream / after the timeout). */
  Bytes Read(size_t n, int timeout_ms = 5000) {
    Bytes out;
    while (out.size() < n) {
      pollfd pf{fd_, POLLIN, 0};
      // The timeout starts anew for each chunk, so a peer that trickles bytes can keep Read going
      // longer than timeout_ms in all.
      if (poll(&pf, 1, timeout_ms) <= 0)
        break;
      uint8_t buf[1024];
      // The cap leaves bytes beyond n in the socket. Tests read one packet after another, so
      // taking more here would lose the start of the next one.
      ssize_t r = read(fd_, buf, std::min(sizeof(buf), n - out.size()));
      if (r <= 0)
        break;
      out.insert(out.end(), buf, buf + r);
    }
    return out;
  }
  /* True when the peer closed the stream. */
  bool Eof(int timeout_ms = 5000) {
    pollfd pf{fd_, POLLIN, 0};
    if (poll(&pf, 1, timeout_ms) <= 0)
      return false;
    uint8_t b;
    // Poll also wakes for a closed stream, where read gives 0. If data is pending instead, the
    // result is false and one byte of it is consumed.
    return read(fd_, &b, 1) == 0;
  }

 private:
  int fd_;
  bool ok_;
};

class CtrlSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.Start());
    client = std::make_unique<Client>(sim.port());
    ASSERT_TRUE(client->ok());
    // connect() can succeed as soon as the kernel has the connection queued, before the simulator
    // has taken it up. Tests that let the simulator send first depend on this wait.
    ASSERT_TRUE(sim.WaitConnected(5s));
  }
  // Builds an H4 command: type 1, opcode low byte first, a one-byte length, then the parameters.
  // Cmd(0x0C56, {0x01}) gives 01 56 0C 01 01. The length is cut to 8 bits, so params must not
  // exceed 255 bytes.
  Bytes Cmd(uint16_t op, const Bytes &params) {
    Bytes b{0x01};
    PutU16(b, op);
    PutU8(b, uint8_t(params.size()));
    PutBytes(b, params);
    return b;
  }
  // Built with port 0, so the port to connect to is known only from sim.port() after Start.
  // Declared before client, it is destroyed after it.
  CtrlSim sim{0};
  std::unique_ptr<Client> client;
};

TEST_F(CtrlSimTest, ResetIsAnsweredAndRecorded) {
  client->Send({0x01, 0x03, 0x0C, 0x00});
  EXPECT_EQ(client->Read(7), (Bytes{0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}));
  auto c = sim.WaitCommand(0x0C03, 1s);
  ASSERT_TRUE(c);
  // A recorded command starts at the opcode, without the H4 type byte; RawReceived keeps that
  // byte.
  EXPECT_EQ(c->bytes, (Bytes{0x03, 0x0C, 0x00}));
  EXPECT_EQ(sim.RawReceived(), (Bytes{0x01, 0x03, 0x0C, 0x00}));
}

/* Default answers carry the lengths and values the bring-up reads. */
TEST_F(CtrlSimTest, DefaultTable) {
  // Two answer forms occur: in Command Complete (0x0E) the status follows credits and opcode,
  // while in Command Status (0x0F), as for 0x0401, it comes first.
  struct Case {
    uint16_t op;
    Bytes params;
    Bytes expect; /* whole event after the H4 byte */
  } cases[] = {
      {0x1005, {}, {0x0E, 0x0B, 0x01, 0x05, 0x10, 0x00, 0xFD, 0x03, 0x40, 0x08, 0x00, 0x00, 0x00}},
      {0x1009, {}, {0x0E, 0x0A, 0x01, 0x09, 0x10, 0x00, 0x01, 0x00, 0x00, 0xEE, 0xFF, 0xC0}},
      {0x0401, {0x33, 0x8B, 0x9E, 0x08, 0x00}, {0x0F, 0x04, 0x00, 0x01, 0x01, 0x04}},
      {0xFC4E, {0x01}, {0x0E, 0x04, 0x01, 0x4E, 0xFC, 0x00}},
      {0x2002, {}, {0x0E, 0x07, 0x01, 0x02, 0x20, 0x00, 0xFB, 0x00, 0x08}},
      {0x080C, {0x42, 0x00}, {0x0E, 0x08, 0x01, 0x0C, 0x08, 0x00, 0x42, 0x00, 0x0F, 0x00}},
  };
  for (auto &c : cases) {
    client->Send(Cmd(c.op, c.params));
    Bytes got = client->Read(c.expect.size() + 1);
    Bytes want{0x04};
    PutBytes(want, c.expect);
    EXPECT_EQ(got, want) << std::hex << c.op << ": " << Hex(got);
  }
  /* Version 5.0, all commands, features with SSP and LE. */
  client->Send(Cmd(0x1001, {}));
  Bytes v = client->Read(14);
  ASSERT_EQ(v.size(), 14u);
  EXPECT_GE(v[7], 2);
  client->Send(Cmd(0x1003, {}));
  Bytes f = client->Read(15);
  ASSERT_EQ(f.size(), 15u);
  EXPECT_TRUE(f[7 + 6] & 0x08); /* Secure Simple Pairing */
  EXPECT_TRUE(f[7 + 4] & 0x40); /* LE supported */
}

/* The host-support bits written by the host come back in extended features page 1. */
TEST_F(CtrlSimTest, HostFeaturesFollowWrites) {
  client->Send(Cmd(0x0C56, {0x01}));
  // The answers to both writes must be drained, or they would be taken for the start of the
  // features answer.
  client->Read(7);
  client->Send(Cmd(0x0C6D, {0x01, 0x00}));
  client->Read(7);
  client->Send(Cmd(0x1004, {0x01}));
  Bytes r = client->Read(17);
  ASSERT_EQ(r.size(), 17u);
  EXPECT_EQ(r[7], 1);    /* page */
  EXPECT_EQ(r[9], 0x03); /* SSP host and LE host */
}

TEST_F(CtrlSimTest, StreamSplitAnywhereAndBadTypeBytes) {
  // 0x09 is no packet type the simulator accepts: it must be skipped alone, counted once, and the
  // next byte taken as a new type. In the ACL header, 01 20 is 0x2001: handle 0x001 in the low 12
  // bits, boundary flags 2 above them.
  Bytes all = {0x09};
  PutBytes(all, Cmd(0x0C03, {}));
  PutBytes(all, {0x02, 0x01, 0x20, 0x03, 0x00, 0xAA, 0xBB, 0xCC});
  for (uint8_t b : all) {
    client->Send({b});
    std::this_thread::yield();
  }
  ASSERT_TRUE(sim.WaitCommand(0x0C03, 2s));
  auto acl = sim.WaitAcl(2s);
  ASSERT_TRUE(acl);
  EXPECT_EQ(acl->handle(), 0x001);
  EXPECT_EQ(acl->pb_flags(), 2);
  EXPECT_EQ(acl->acl_data(), (Bytes{0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(sim.bad_type_bytes(), 1u);
  /* Reset answer, then the automatic completed-packets credit for the ACL packet. */
  EXPECT_EQ(client->Read(7 + 8), (Bytes{0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00, 0x04, 0x13, 0x05,
                                        0x01, 0x01, 0x00, 0x01, 0x00}));
}

TEST_F(CtrlSimTest, SilenceErrorsReplacementsAndFollowUps) {
  sim.SetSilent(0x0C14);
  sim.SetStatus(0x0405, 0x0C, /*once=*/true);
  sim.SetStatus(0x1005, 0x01);
  sim.SetReturnParams(0xFC6E, {0x00, 0x11, 0x22});
  sim.SetFollowUp(0x0406, {{0x05, 0x04, 0x00, 0x01, 0x00, 0x16}});
  sim.SetCommandCredits(3);

  client->Send(Cmd(0x0C14, {}));
  // No answer will show that this command arrived, so the test waits for its record. The next read
  // then has to begin with the answer to 0x0405, which proves the silence.
  ASSERT_TRUE(sim.WaitCommand(0x0C14, 2s));
  client->Send(Cmd(0x0405, Bytes(13, 0)));
  EXPECT_EQ(client->Read(7), (Bytes{0x04, 0x0F, 0x04, 0x0C, 0x03, 0x05, 0x04}));
  client->Send(Cmd(0x0405, Bytes(13, 0)));
  EXPECT_EQ(client->Read(7), (Bytes{0x04, 0x0F, 0x04, 0x00, 0x03, 0x05, 0x04}));
  client->Send(Cmd(0x1005, {}));
  // An error status keeps the answer's usual length: the seven bytes after status 0x01 are zero.
  EXPECT_EQ(client->Read(14),
            (Bytes{0x04, 0x0E, 0x0B, 0x03, 0x05, 0x10, 0x01, 0, 0, 0, 0, 0, 0, 0}));
  client->Send(Cmd(0xFC6E, {}));
  EXPECT_EQ(client->Read(9), (Bytes{0x04, 0x0E, 0x06, 0x03, 0x6E, 0xFC, 0x00, 0x11, 0x22}));
  client->Send(Cmd(0x0406, {0x01, 0x00, 0x13}));
  EXPECT_EQ(client->Read(7 + 7), (Bytes{0x04, 0x0F, 0x04, 0x00, 0x03, 0x06, 0x04, 0x04, 0x05, 0x04,
                                        0x00, 0x01, 0x00, 0x16}));
  EXPECT_EQ(sim.CountCommands(0x0405), 2u);
}

/* A packet sent cut into pieces keeps the line: the answer to a command that arrives in a pause
 * follows the last piece. */
TEST_F(CtrlSimTest, CutPacketKeepsTheLineUntilItsLastPiece) {
  ASSERT_TRUE(sim.SendCut({{0x04}, {0x13, 0x05, 0x01}, {0x42, 0x00, 0x01, 0x00}}, 20ms, [&] {
    client->Send(Cmd(0x0C03, {}));
    // Waiting here makes sure the Reset has arrived while the event is still incomplete; otherwise
    // its answer might simply come late and prove nothing.
    ASSERT_TRUE(sim.WaitCommand(0x0C03, 2s));
  }));
  EXPECT_EQ(client->Read(8 + 7), (Bytes{0x04, 0x13, 0x05, 0x01, 0x42, 0x00, 0x01, 0x00, 0x04,
                                        0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}));
}

TEST_F(CtrlSimTest, InjectedTraffic) {
  ASSERT_TRUE(sim.SendAcl(0x0040, 2, {1, 2, 3}));
  EXPECT_EQ(client->Read(8), (Bytes{0x02, 0x40, 0x20, 0x03, 0x00, 1, 2, 3}));
  ASSERT_TRUE(sim.SendLeMeta(0x03, {0x00, 0x40, 0x00}));
  EXPECT_EQ(client->Read(7), (Bytes{0x04, 0x3E, 0x04, 0x03, 0x00, 0x40, 0x00}));
  ASSERT_TRUE(sim.SendTruncatedEvent(0x03, Bytes(11, 0x11), 4));
  EXPECT_EQ(client->Read(7), (Bytes{0x04, 0x03, 0x04, 0x11, 0x11, 0x11, 0x11}));
  // The length byte claims 4 parameters but one is sent. The client counts raw bytes and does not
  // parse, so the SCO check below still starts at the right place.
  ASSERT_TRUE(sim.SendEventWithLength(0x05, 0x04, {0x00}));
  EXPECT_EQ(client->Read(4), (Bytes{0x04, 0x05, 0x04, 0x00}));
  ASSERT_TRUE(sim.SendSco(0x0007, {9, 9}));
  EXPECT_EQ(client->Read(6), (Bytes{0x03, 0x07, 0x00, 0x02, 9, 9}));
}

// The diagnostic stream: nothing while off; the script on F0 01, padded to 63 bytes; a
// script set while on goes out at once; F0 00 stops it.
TEST_F(CtrlSimTest, DiagnosticStreamFollowsItsSwitch) {
  Bytes lmp = CtrlSim::DiagLmp(0, 0x4F, {0xFF, 0x0F, 0x07});
  EXPECT_EQ(lmp, (Bytes{0, 0, 0, 0x12, 0x34, 0, 0, 0x56, 0x78, 0, 0x4F, 0xFF, 0x0F, 0x07}));
  sim.SetDiagScript({lmp});
  // Proving that nothing comes costs the full 200 ms, hence the short timeout.
  EXPECT_TRUE(client->Read(1, 200).empty());
  client->Send({0x07, 0xF0, 0x01});
  Bytes got = client->Read(64);
  Bytes want = {0x07};
  PutBytes(want, lmp);
  want.resize(64, 0);
  EXPECT_EQ(got, want);
  EXPECT_TRUE(sim.diag_stream_on());
  Bytes le = sim.DiagLe(0x81, 3, {0x0C, 0x09});
  EXPECT_EQ(Bytes(le.begin(), le.begin() + 5), (Bytes{0x81, 0, 0, 0, 7}));
  EXPECT_EQ(le[5], 0x01); /* the address, least significant byte first */
  sim.SetDiagScript({le});
  EXPECT_EQ(client->Read(64).size(), 64u);
  client->Send({0x07, 0xF0, 0x00, 0x07, 0xC1});
  // The switch-off has no answer to wait for, so the flag is polled for about a second at most.
  for (int i = 0; i < 100 && sim.diag_stream_on(); i++)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(sim.diag_stream_on());
  sim.SetDiagScript({lmp});
  EXPECT_TRUE(client->Read(1, 200).empty());
  auto all = sim.Received();
  // The three records are the switch on, the switch off and C1, each without its 0x07 type byte.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].bytes, (Bytes{0xC1}));
}

TEST_F(CtrlSimTest, HookAnswersInsteadOfDefault) {
  sim.SetCommandHook([](CtrlSim &s, const HciPacket &p) {
    if (p.opcode() != 0x0419)
      return false;
    s.SendCommandStatus(0x0419, 0);
    Bytes e{0x00};
    // Both iterators below must come from one object, so the parameters are held in a local first.
    Bytes cp = p.params();
    PutBytes(e, Bytes(cp.begin(), cp.begin() + 6));
    PutBytes(e, {'p', 'e', 'e', 'r'});
    s.SendEvent(0x07, e);
    return true;
  });
  client->Send(Cmd(0x0419, {1, 2, 3, 4, 5, 6, 1, 0, 0, 0}));
  Bytes got = client->Read(7 + 14);
  EXPECT_EQ(got, (Bytes{0x04, 0x0F, 0x04, 0x00, 0x01, 0x19, 0x04, 0x04, 0x07, 0x0B, 0x00,
                        1,    2,    3,    4,    5,    6,    'p',  'e',  'e',  'r'}));
}

/* FIPS-197 appendix C.1, given as the host sends it (least significant byte first). */
TEST_F(CtrlSimTest, LeEncryptIsAes128) {
  Bytes p;
  // The key goes first, 0F down to 00, then the plaintext, FF down to 00 (15 * 0x11 = 0xFF).
  for (int i = 15; i >= 0; i--)
    p.push_back(uint8_t(i));
  for (int i = 15; i >= 0; i--)
    p.push_back(uint8_t(i * 0x11));
  client->Send(Cmd(0x2017, p));
  Bytes r = client->Read(23);
  ASSERT_EQ(r.size(), 23u);
  // Walking back 16 bytes restores the standard's byte order and stops just short of the status at
  // r[6].
  Bytes ct(r.rbegin(), r.rbegin() + 16);
  EXPECT_EQ(Hex(ct), "69 C4 E0 D8 6A 7B 04 30 D8 CD B7 80 70 B4 C5 5A");
}

TEST_F(CtrlSimTest, DropAndReconnect) {
  sim.DropConnection();
  EXPECT_TRUE(client->Eof());
  ASSERT_TRUE(sim.WaitDisconnected(5s));
  // With no connection the event is refused, not queued: the second client's first bytes are its
  // own Reset answer.
  EXPECT_FALSE(sim.SendEvent(0x10, {0x00}));
  Client second(sim.port());
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(sim.WaitConnected(5s));
  EXPECT_EQ(sim.connection_count(), 2);
  second.Send({0x01, 0x03, 0x0C, 0x00});
  EXPECT_EQ(second.Read(7), (Bytes{0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}));
}

TEST_F(CtrlSimTest, WaitTimesOutAndWalksInOrder) {
  EXPECT_FALSE(sim.WaitAnyCommand(50ms));
  client->Send(Cmd(0x0C03, {}));
  client->Send(Cmd(0x1005, {}));
  auto a = sim.WaitAnyCommand(2s);
  auto b = sim.WaitAnyCommand(2s);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->opcode(), 0x0C03);
  EXPECT_EQ(b->opcode(), 0x1005);
  EXPECT_LT(a->seq, b->seq);
  // The count still includes the 0x1005 that WaitAnyCommand has already handed out.
  EXPECT_TRUE(sim.WaitCommandCount(0x1005, 1, 1s));
}

}  // namespace
