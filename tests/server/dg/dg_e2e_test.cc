// The data gateway end to end: the real daemon against the controller simulator (run in a
// private network namespace: it uses 127.0.0.1:54321), a control client owning the module
// (requests 1200-1207, events 1208-1211), socket clients of "bt-dg-socket<n>" and the
// serial-port peer: records and searches both ways, server and client connections, the bytes
// of each connection in order both ways with flow control, and the owner leaving.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "control_client.h"
#include "daemon_fixture.h"
#include "l2cap_peer.h"
#include "serial_peer.h"
#include "shell.h"

using namespace zivo::test;
using namespace std::chrono_literals;
namespace sdp = zivo::sdp;

namespace {

constexpr uint16_t kEnable = 1200, kDisable = 1201, kListen = 1202, kOpen = 1203, kClose = 1204,
                   kShutdown = 1205, kFind = 1206, kGetSdp = 1207;
constexpr uint16_t kOpenEvt = 1208, kCloseEvt = 1209, kFindEvt = 1210, kSdpEvt = 1211;
constexpr uint16_t kSetConfig = 101;

uint16_t U16(const CtlBytes &b, size_t off) {
  return uint16_t(b[off] | b[off + 1] << 8);
}

CtlBytes ListenReq(uint8_t service, const std::string &name, uint16_t uuid_len = 0) {
  CtlBytes p(60, 0);
  p[0] = service;
  std::memcpy(&p[2], name.data(), std::min<size_t>(name.size(), 35));
  p[40] = uint8_t(uuid_len);
  p[41] = uint8_t(uuid_len >> 8);
  return p;
}

CtlBytes OpenReq(const std::array<uint8_t, 6> &addr, uint8_t service, const std::string &name) {
  CtlBytes p(64, 0);
  std::copy(addr.begin(), addr.end(), p.begin());
  p[6] = service;
  std::memcpy(&p[8], name.data(), std::min<size_t>(name.size(), 35));
  return p;
}

CtlBytes AddrUuid16(const std::array<uint8_t, 6> &addr, size_t size, size_t uuid_off,
                    uint16_t uuid) {
  CtlBytes p(size, 0);
  std::copy(addr.begin(), addr.end(), p.begin());
  p[uuid_off] = uint8_t(uuid);
  p[uuid_off + 1] = uint8_t(uuid >> 8);
  return p;
}

std::string Text(const CtlBytes &b, size_t off, size_t max) {
  std::string s;
  for (size_t i = off; i < off + max && i < b.size() && b[i] != 0; i++)
    s += char(b[i]);
  return s;
}

// A client of one connection's socket server.
class DgSocket {
 public:
  ~DgSocket() { Close(); }
  bool Connect(const std::string &path, std::chrono::milliseconds timeout = 5s) {
    Close();
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::snprintf(a.sun_path, sizeof(a.sun_path), "%s", path.c_str());
      if (connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0) {
        fcntl(fd_, F_SETFL, O_NONBLOCK);
        return true;
      }
      close(fd_);
      fd_ = -1;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  void Close() {
    if (fd_ >= 0)
      close(fd_);
    fd_ = -1;
  }
  // Writes what the socket takes now.
  size_t WriteSome(const std::string &s) {
    ssize_t n = send(fd_, s.data(), s.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return n > 0 ? size_t(n) : 0;
  }
  bool Write(const std::string &s, std::chrono::milliseconds timeout = 5s) {
    size_t done = 0;
    auto end = std::chrono::steady_clock::now() + timeout;
    while (done < s.size() && std::chrono::steady_clock::now() < end) {
      done += WriteSome(s.substr(done));
      if (done < s.size()) {
        pollfd p{fd_, POLLOUT, 0};
        poll(&p, 1, 20);
      }
    }
    return done == s.size();
  }
  // Reads until n bytes arrived or the time is over.
  std::string Read(size_t n, std::chrono::milliseconds timeout = 5s) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
      ssize_t r = recv(fd_, buf, std::min(sizeof(buf), n - out.size()), MSG_DONTWAIT);
      if (r > 0) {
        out.append(buf, size_t(r));
        continue;
      }
      if (r == 0)
        break;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      poll(&p, 1, int(std::clamp<long long>(left.count(), 0, 20)));
    }
    return out;
  }
  // True once the daemon closed its end.
  bool WaitEof(std::chrono::milliseconds timeout = 5s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    char c;
    while (std::chrono::steady_clock::now() < end) {
      ssize_t r = recv(fd_, &c, 1, MSG_DONTWAIT);
      if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
        return true;
      pollfd p{fd_, POLLIN, 0};
      poll(&p, 1, 20);
    }
    return false;
  }

 private:
  int fd_ = -1;
};

class DgE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    Daemon::Options o;
    o.args = {"-b", "dg.cap"};
    o.connectable = true;
    ASSERT_TRUE(d_.Start(o)) << d_.trace();
    ASSERT_TRUE(c_.Connect(d_.socket_path()));
    l2_ = std::make_unique<L2capPeer>(*d_.sim());
    d_.sim()->CompletePowerModes(l2_->handle());
    ASSERT_TRUE(l2_->ConnectIncoming());
    peer_ = std::make_unique<SerialPeer>(*l2_);
  }

  int Status(ControlClient &c, uint16_t id, const CtlBytes &p = {}) {
    auto r = c.Request(id, p, 10s);
    return r ? r->status() : -1;
  }
  void Enable() { ASSERT_EQ(0, Status(c_, kEnable, {0, 0, 0, 0})) << d_.trace(); }
  // 1202: {status, handle}.
  std::pair<int, int> Listen(ControlClient &c, uint8_t service, const std::string &name,
                             uint16_t uuid_len = 0) {
    auto r = c.Request(kListen, ListenReq(service, name, uuid_len), 10s);
    if (!r || r->payload.size() != 4)
      return {-1, -1};
    return {r->status(), U16(r->payload, 2)};
  }
  std::string SocketPath(int slot) { return d_.dir() + "/bt-dg-socket" + std::to_string(slot); }
  // The daemon's serial record of the name; its channel.
  uint8_t ChannelOf(uint16_t uuid, const std::string &name) {
    for (const auto &rec : peer_->SearchDaemon(uuid)) {
      const sdp::Element *n = sdp::FindAttr(rec, 0x0100);
      if (n && std::string(n->value.begin(), n->value.end()) == name + std::string(1, '\0'))
        return SerialPeer::Scn(rec);
    }
    return 0;
  }
  // Waits for 1208 and checks it: {status, peer, service, handle, channel}.
  void ExpectOpen(int status, uint8_t service, int handle, uint8_t channel) {
    auto e = c_.WaitEvent(kOpenEvt, 15s);
    ASSERT_TRUE(e) << d_.trace();
    ASSERT_EQ(e->payload.size(), 252u);
    EXPECT_EQ(U16(e->payload, 0), status);
    EXPECT_TRUE(std::equal(l2_->addr().begin(), l2_->addr().end(), e->payload.begin() + 2));
    EXPECT_EQ(e->payload[8], service);
    if (handle >= 0) {
      EXPECT_EQ(U16(e->payload, 10), handle);
    }
    EXPECT_EQ(e->payload[12], channel);
  }
  void ExpectClose(int handle) {
    auto e = c_.WaitEvent(kCloseEvt, 10s);
    ASSERT_TRUE(e) << d_.trace();
    ASSERT_EQ(e->payload.size(), 252u);
    EXPECT_EQ(U16(e->payload, 0), handle);
  }

  Daemon d_;
  ControlClient c_;
  std::unique_ptr<L2capPeer> l2_;
  std::unique_ptr<SerialPeer> peer_;
};

// A serial-port server: its record as a peer reads it, a peer's connection with its bytes both
// ways in order, the socket client arriving after the first bytes, frames within the negotiated
// size, the peer leaving and coming back on the same handle; the capture decodes cleanly.
TEST_F(DgE2e, ServerRecordConnectionAndBytes) {
  Enable();
  ControlClient other;
  ASSERT_TRUE(other.Connect(d_.socket_path()));
  EXPECT_EQ(205, Status(other, kEnable));

  ASSERT_EQ(Listen(c_, 1, "Serial Test"), std::make_pair(0, 1));
  auto recs = peer_->SearchDaemon(0x1101);
  ASSERT_EQ(recs.size(), 1u) << d_.trace();
  const sdp::Element &rec = recs[0];
  const sdp::Element *cls = sdp::FindAttr(rec, 0x0001);
  ASSERT_TRUE(cls && cls->children.size() == 1);
  EXPECT_EQ(cls->children[0].UintValue(), 0x1101u);
  const sdp::Element *pdl = sdp::FindAttr(rec, 0x0004);
  ASSERT_TRUE(pdl && pdl->children.size() == 2);
  EXPECT_EQ(pdl->children[0].children[0].UintValue(), 0x0100u);
  uint8_t scn = SerialPeer::Scn(rec);
  EXPECT_NE(scn, 0);
  const sdp::Element *name = sdp::FindAttr(rec, 0x0100);
  ASSERT_TRUE(name);
  EXPECT_EQ(std::string(name->value.begin(), name->value.end()), std::string("Serial Test", 12));
  const sdp::Element *browse = sdp::FindAttr(rec, 0x0005);
  ASSERT_TRUE(browse && browse->children.size() == 1);
  EXPECT_EQ(browse->children[0].UintValue(), 0x1002u);
  const sdp::Element *prof = sdp::FindAttr(rec, 0x0009);
  ASSERT_TRUE(prof && prof->children.size() == 1 && prof->children[0].children.size() == 2);
  EXPECT_EQ(prof->children[0].children[0].UintValue(), 0x1101u);
  EXPECT_EQ(prof->children[0].children[1].UintValue(), 0x0102u);
  EXPECT_EQ(sdp::FindAttr(rec, 0x0305), nullptr);

  // The peer asks for large frames: the daemon's 330 holds.
  peer_->session().SetPnMtu(1000);
  ASSERT_TRUE(peer_->Connect(scn)) << d_.trace();
  const std::string first = SerialPeer::Pattern(300, 1);
  ASSERT_TRUE(peer_->Send(first));
  ExpectOpen(0, 1, 1, 11);
  // The client of the socket comes after the bytes: they waited in RFCOMM.
  peer_->Take(300ms);
  DgSocket sock;
  ASSERT_TRUE(sock.Connect(SocketPath(0)));
  EXPECT_EQ(sock.Read(300), first) << d_.trace();
  const std::string more = SerialPeer::Pattern(4000, 2);
  ASSERT_TRUE(peer_->Send(more));
  std::string got;
  for (int i = 0; i < 200 && got.size() < more.size(); i++) {
    peer_->session().Pump(10ms);
    got += sock.Read(more.size() - got.size(), 10ms);
  }
  EXPECT_EQ(got, more);

  const std::string up = SerialPeer::Pattern(5000, 3);
  ASSERT_TRUE(sock.Write(up));
  auto rx = peer_->Receive(up.size(), 10s);
  ASSERT_TRUE(rx) << d_.trace();
  EXPECT_EQ(*rx, up);
  EXPECT_EQ(peer_->session().mtu(), 330);
  EXPECT_EQ(peer_->session().max_rx_info(), 330u);

  // The peer leaves: 1209; it comes back on the same server, handle and channel.
  ASSERT_TRUE(peer_->Disconnect());
  ExpectClose(1);
  EXPECT_TRUE(sock.WaitEof());
  ASSERT_TRUE(peer_->Connect(scn)) << d_.trace();
  ExpectOpen(0, 1, 1, 11);
  ASSERT_TRUE(sock.Connect(SocketPath(0)));
  ASSERT_TRUE(sock.Write("ATZ\r"));
  rx = peer_->Receive(4);
  ASSERT_TRUE(rx);
  EXPECT_EQ(*rx, "ATZ\r");
  ASSERT_TRUE(peer_->Send("OK\r\n"));
  EXPECT_EQ(sock.Read(4), "OK\r\n");

  c_.Close();
  d_.Stop();
  if (Shell("which tshark btmon | wc -l").find('2') == std::string::npos)
    return;
  std::string cap = d_.dir() + "/dg.cap";
  EXPECT_NE(Shell("tshark -r " + cap + " -Y btrfcomm 2>&1 | wc -l"), "0\n");
  EXPECT_EQ(TsharkMalformedLines(cap), "");
  std::string bm = Shell("btmon -r " + cap + " 2>&1");
  EXPECT_EQ(bm.find("alformed"), std::string::npos);
  EXPECT_EQ(bm.find("invalid"), std::string::npos);
}

// A dial-up client: the search of the peer, the first record with an RFCOMM element, its
// channel opened; a record of another name or none usable fails the open and frees the slot.
TEST_F(DgE2e, ClientSearchesThePeerAndOpensItsChannel) {
  Enable();
  SerialPeer::Service no_rfc{0x1103, 0, "Dial-up", {}};
  SerialPeer::Service dun{0x1103, 5, "Dial-up", {}};
  peer_->SetRecords({SerialPeer::Record(0x10000, no_rfc), SerialPeer::Record(0x10001, dun)});
  EXPECT_EQ(0, Status(c_, kOpen, OpenReq(l2_->addr(), 2, "")));
  ASSERT_TRUE(peer_->Accept(15s)) << d_.trace();
  EXPECT_EQ(peer_->session().dlci(), 5 * 2) << "the daemon opened the second record's channel";
  EXPECT_EQ(peer_->LastSearchUuids(), std::vector<uint32_t>{0x1103});
  EXPECT_EQ(peer_->LastSearchAttrs(), (std::vector<uint16_t>{0x0001, 0x0004, 0x0009, 0x0100}));
  ExpectOpen(0, 2, -1, 11);
  DgSocket sock;
  ASSERT_TRUE(sock.Connect(SocketPath(0)));
  ASSERT_TRUE(sock.Write("ATD*99#\r"));
  auto rx = peer_->Receive(8);
  ASSERT_TRUE(rx) << d_.trace();
  EXPECT_EQ(*rx, "ATD*99#\r");
  ASSERT_TRUE(peer_->Disconnect());
  auto e = c_.WaitEvent(kCloseEvt, 10s);
  ASSERT_TRUE(e);

  // A name that is not the record's: the walk ends without a record.
  EXPECT_EQ(0, Status(c_, kOpen, OpenReq(l2_->addr(), 2, "Dial")));
  ExpectOpen(1500, 0, -1, 255);
  // No record with RFCOMM.
  peer_->SetRecords({SerialPeer::Record(0x10000, no_rfc)});
  EXPECT_EQ(0, Status(c_, kOpen, OpenReq(l2_->addr(), 2, "")));
  ExpectOpen(1500, 0, -1, 255);
  // The slot is free again: the next open takes channel 11.
  peer_->SetRecords({SerialPeer::Record(0x10001, dun)});
  EXPECT_EQ(0, Status(c_, kOpen, OpenReq(l2_->addr(), 2, "Dial-up")));
  ASSERT_TRUE(peer_->Accept(15s)) << d_.trace();
  ExpectOpen(0, 2, -1, 11);
}

// The requests' checks, in one table; the owner's disable and departure.
TEST_F(DgE2e, RequestChecksAndTheOwnerLeaving) {
  // Before enable, nobody owns the module.
  EXPECT_EQ(Listen(c_, 1, "COM"), std::make_pair(205, 0));
  Enable();
  ControlClient other;
  ASSERT_TRUE(other.Connect(d_.socket_path()));
  struct Case {
    const char *what;
    ControlClient *c;
    uint16_t id;
    CtlBytes payload;
    int status;
  } cases[] = {
      {"listen fax", &c_, kListen, ListenReq(3, "Fax"), 200},
      {"listen short", &c_, kListen, CtlBytes(59, 1), 200},
      {"listen uuid length 4", &c_, kListen, ListenReq(1, "COM", 4), 200},
      {"listen by another", &other, kListen, ListenReq(1, "COM"), 205},
      {"open short", &c_, kOpen, CtlBytes(63, 0), 200},
      {"open by another", &other, kOpen, OpenReq(l2_->addr(), 1, ""), 205},
      {"close unknown", &c_, kClose, {9, 0}, 200},
      {"close by another", &other, kClose, {1, 0}, 205},
      {"shutdown unknown", &c_, kShutdown, {9, 0}, 200},
      {"shutdown by another", &other, kShutdown, {1, 0}, 205},
      {"find short", &c_, kFind, CtlBytes(31, 0), 200},
      {"find by another", &other, kFind, CtlBytes(32, 0), 205},
      {"get sdp short", &c_, kGetSdp, CtlBytes(7, 0), 200},
      {"get sdp by another", &other, kGetSdp, CtlBytes(8, 0), 205},
  };
  for (const auto &t : cases)
    EXPECT_EQ(t.status, Status(*t.c, t.id, t.payload)) << t.what;

  // Twenty connections at once; a 21st has no slot.
  for (int i = 1; i <= 20; i++)
    ASSERT_EQ(Listen(c_, 1, "COM" + std::to_string(i)), std::make_pair(0, i)) << d_.trace();
  EXPECT_EQ(Listen(c_, 2, "DUN"), std::make_pair(206, 0));
  EXPECT_EQ(206, Status(c_, kOpen, OpenReq(l2_->addr(), 1, "")));
  // Another client's disable changes nothing: the servers stay (used below).
  EXPECT_EQ(205, Status(other, kDisable));

  // A connected server cannot be shut down; closed, it can.
  uint8_t scn = ChannelOf(0x1101, "COM1");
  ASSERT_NE(scn, 0);
  ASSERT_TRUE(peer_->Connect(scn)) << d_.trace();
  ExpectOpen(0, 1, 1, 11);
  EXPECT_EQ(1501, Status(c_, kShutdown, {1, 0}));
  EXPECT_EQ(0, Status(c_, kClose, {1, 0}));
  ExpectClose(1);
  EXPECT_EQ(0, Status(c_, kShutdown, {1, 0}));
  EXPECT_EQ(ChannelOf(0x1101, "COM1"), 0) << "its record is gone";

  // The owner leaves with a peer connected: the DLC closes, the socket goes, the service is
  // disabled and the next client may own it.
  scn = ChannelOf(0x1101, "COM2");
  ASSERT_NE(scn, 0);
  ASSERT_TRUE(peer_->Connect(scn)) << d_.trace();
  ExpectOpen(0, 1, 2, 12);
  DgSocket sock;
  ASSERT_TRUE(sock.Connect(SocketPath(1)));
  c_.Close();
  EXPECT_TRUE(peer_->session().WaitUntil([&] { return !peer_->session().open(); }, 10s))
      << d_.trace();
  EXPECT_TRUE(sock.WaitEof());
  EXPECT_TRUE(peer_->SearchDaemon(0x1101).empty()) << "every record is gone";
  EXPECT_EQ(0, Status(other, kEnable));

  // Disabled by its owner; with Bluetooth off it cannot be enabled.
  EXPECT_EQ(0, Status(other, kDisable));
  ASSERT_EQ(0, Status(other, kSetConfig, CtlBytes(928, 0)));
  ASSERT_TRUE(other.WaitEvent(1001, 10s));
  EXPECT_EQ(208, Status(other, kEnable));
}

// Two listens of one service and name share the channel and the record; the first shutdown
// keeps them for the second, the second removes them.
TEST_F(DgE2e, ServersOfOneNameShareChannelAndRecord) {
  Enable();
  ASSERT_EQ(Listen(c_, 1, "Shared"), std::make_pair(0, 1));
  ASSERT_EQ(Listen(c_, 1, "Shared"), std::make_pair(0, 2));
  auto recs = peer_->SearchDaemon(0x1101);
  ASSERT_EQ(recs.size(), 1u);
  uint8_t scn = SerialPeer::Scn(recs[0]);
  EXPECT_EQ(0, Status(c_, kShutdown, {1, 0}));
  recs = peer_->SearchDaemon(0x1101);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(SerialPeer::Scn(recs[0]), scn);
  ASSERT_TRUE(peer_->Connect(scn)) << d_.trace();
  ExpectOpen(0, 1, 2, 12);
  EXPECT_EQ(0, Status(c_, kClose, {2, 0}));
  ExpectClose(2);
  EXPECT_EQ(0, Status(c_, kShutdown, {2, 0}));
  EXPECT_TRUE(peer_->SearchDaemon(0x1101).empty());
  ASSERT_FALSE(peer_->Connect(scn, 3s)) << "nobody listens on the channel any more";
}

// Flow both ways: a socket client that stops reading holds the peer through RFCOMM's credits,
// and a peer that grants no credit stops the reading of the socket; nothing is lost, repeated or
// reordered.
TEST_F(DgE2e, FlowControlBothWays) {
  Enable();
  ASSERT_EQ(Listen(c_, 1, "Flow"), std::make_pair(0, 1));
  uint8_t scn = ChannelOf(0x1101, "Flow");
  ASSERT_NE(scn, 0);
  peer_->session().SetPnMtu(1000);
  ASSERT_TRUE(peer_->Connect(scn)) << d_.trace();
  ExpectOpen(0, 1, 1, 11);
  DgSocket sock;
  ASSERT_TRUE(sock.Connect(SocketPath(0)));

  // The socket client reads nothing: the peer runs out of credits with data still to send.
  const std::string down = SerialPeer::Pattern(300000, 4);
  ASSERT_TRUE(peer_->Send(down));
  size_t last = SIZE_MAX;
  for (int i = 0; i < 100; i++) {
    peer_->session().Pump(100ms);
    size_t now = peer_->session().tx_pending();
    if (now == last && peer_->session().tx_credits() == 0)
      break;
    last = now;
  }
  EXPECT_EQ(peer_->session().tx_credits(), 0) << d_.trace();
  EXPECT_GT(peer_->session().tx_pending(), 0u) << "the daemon stopped taking the peer's bytes";
  // Reading again: everything, in order.
  std::string got;
  for (int i = 0; i < 6000 && got.size() < down.size(); i++) {
    peer_->session().Pump(2ms);
    got += sock.Read(down.size() - got.size(), 1ms);
  }
  ASSERT_EQ(got.size(), down.size());
  EXPECT_TRUE(got == down) << "bytes lost, repeated or reordered";

  // The peer grants no credit: once the daemon's credits are spent the socket is not read.
  peer_->WithholdCredits(true);
  const std::string up = SerialPeer::Pattern(1000000, 5);
  size_t written = 0;
  for (int i = 0; i < 300; i++) {
    size_t n = sock.WriteSome(up.substr(written, 65536));
    written += n;
    peer_->session().Pump(10ms);
    if (n == 0 && i > 50)
      break;
  }
  ASSERT_LT(written, up.size()) << "the socket filled up";
  std::string early = peer_->Take(300ms);
  EXPECT_LE(early.size(), size_t(7 * 330)) << "no more than the credits the peer gave";
  // Credits again: the rest comes, in order.
  peer_->WithholdCredits(false);
  std::string rx = early;
  for (int i = 0; i < 6000 && rx.size() < up.size(); i++) {
    if (written < up.size())
      written += sock.WriteSome(up.substr(written, 65536));
    peer_->session().Pump(2ms);
    rx += peer_->session().rx();
    peer_->session().rx().clear();
  }
  ASSERT_EQ(rx.size(), up.size()) << d_.trace();
  EXPECT_TRUE(rx == up) << "bytes lost, repeated or reordered";
}

// Searches: the UUIDs of the peer's records ten at a time, then each record of the UUID with
// the rest, then the end; the find-service result; a second search while one runs; a failure.
TEST_F(DgE2e, ServiceSearches) {
  Enable();
  SerialPeer::Service a{0x1101, 3, "Port A", {0x1200, 0x1201, 0x1202, 0x1203, 0x1204}};
  SerialPeer::Service b{0x1101, 7, "Port B", {0x1205, 0x1206, 0x1207, 0x1208, 0x1209}};
  peer_->SetRecords({SerialPeer::Record(0x10000, a), SerialPeer::Record(0x10001, b)});

  EXPECT_EQ(0, Status(c_, kGetSdp, AddrUuid16(l2_->addr(), 8, 6, 0x1101)));
  EXPECT_EQ(209, Status(c_, kGetSdp, AddrUuid16(l2_->addr(), 8, 6, 0x1101)))
      << "one search at a time";
  auto e = c_.WaitEvent(kSdpEvt, 15s);
  ASSERT_TRUE(e) << d_.trace();
  ASSERT_EQ(e->payload.size(), 252u);
  EXPECT_EQ(e->payload[47], 0) << "not complete";
  EXPECT_EQ(U16(e->payload, 248), 10);
  const uint16_t want[12] = {0x1101, 0x1200, 0x1201, 0x1202, 0x1203, 0x1204,
                             0x1101, 0x1205, 0x1206, 0x1207, 0x1208, 0x1209};
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(U16(e->payload, 48 + 20 * i), 2) << i;
    EXPECT_EQ(U16(e->payload, 48 + 20 * i + 4), want[i]) << i;
  }
  const struct {
    uint8_t scn;
    const char *name;
  } per_rec[] = {{3, "Port A"}, {7, "Port B"}};
  for (const auto &r : per_rec) {
    e = c_.WaitEvent(kSdpEvt, 5s);
    ASSERT_TRUE(e);
    EXPECT_EQ(U16(e->payload, 0), 0);
    EXPECT_TRUE(std::equal(l2_->addr().begin(), l2_->addr().end(), e->payload.begin() + 2));
    EXPECT_EQ(e->payload[8], 1) << "found";
    EXPECT_EQ(e->payload[9], r.scn);
    EXPECT_EQ(U16(e->payload, 10), 0x0003);
    EXPECT_EQ(Text(e->payload, 12, 35), r.name);
    EXPECT_EQ(e->payload[47], 0);
    ASSERT_EQ(U16(e->payload, 248), 2);
    EXPECT_EQ(U16(e->payload, 48 + 4), want[10]);
    EXPECT_EQ(U16(e->payload, 68 + 4), want[11]);
  }
  e = c_.WaitEvent(kSdpEvt, 5s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->payload[47], 1) << "complete";

  CtlBytes find = AddrUuid16(l2_->addr(), 32, 8, 2);
  find[12] = 0x01;
  find[13] = 0x11;
  EXPECT_EQ(0, Status(c_, kFind, find));
  e = c_.WaitEvent(kFindEvt, 15s);
  ASSERT_TRUE(e) << d_.trace();
  ASSERT_EQ(e->payload.size(), 252u);
  EXPECT_EQ(U16(e->payload, 0), 0);
  EXPECT_EQ(e->payload[28], 1);
  EXPECT_EQ(e->payload[29], 7) << "the last record's channel";
  EXPECT_EQ(Text(e->payload, 30, 35), "Port B");
  EXPECT_FALSE(c_.WaitEvent(kFindEvt, 300ms)) << "one result";
  // The module is free again by the time a search's last event arrives: a client that answers
  // it with the next search at once is never refused as busy.
  for (int i = 0; i < 20; i++) {
    ASSERT_EQ(0, Status(c_, kFind, find)) << "search " << i << " refused";
    e = c_.WaitEvent(kFindEvt, 15s);
    ASSERT_TRUE(e) << d_.trace();
    EXPECT_EQ(e->payload[29], 7) << i;
  }

  // The peer cannot be reached: found FALSE.
  size_t pages = d_.sim()->CountCommands(0x0405);
  l2_->SetAcceptCreateConnection(false);
  ASSERT_TRUE(l2_->DropLink());
  EXPECT_EQ(0, Status(c_, kFind, find));
  ASSERT_TRUE(d_.sim()->WaitCommandCount(0x0405, pages + 1, 10s)) << d_.trace();
  Bytes cc = {0x04, 0x00, 0x00};
  cc.insert(cc.end(), l2_->addr().rbegin(), l2_->addr().rend());
  cc.insert(cc.end(), {0x01, 0x00});
  ASSERT_TRUE(d_.sim()->SendEvent(0x03, cc));
  e = c_.WaitEvent(kFindEvt, 15s);
  ASSERT_TRUE(e) << d_.trace();
  EXPECT_EQ(e->payload[28], 0);
}

}  // namespace
